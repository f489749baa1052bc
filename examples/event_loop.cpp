// One thread serves two message channels through their wait handles: a
// plain poll loop on POSIX, WaitForMultipleObjects on Windows. Each channel
// runs over a pair of named pipes to a client on a thread of its own (it
// could as well be another process), which sends a few messages and ends
// its stream. The loop waits for either handle, takes every message there
// with TryRead, answers it, and once a client has ended its stream ends its
// own and stops watching that channel.
#include <OrvaneIO/OrvaneIO.h>

#include <glog/logging.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#endif

#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane::Core;

namespace {

void Send(IDataChannel& channel, const std::string& message) {
    channel.Write(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
}

std::string Next(IDataChannel& channel) {
    std::string message(4096, '\0');
    message.resize(channel.Read(reinterpret_cast<std::uint8_t*>(&message[0]), message.size()));
    return message;
}

// A client: NAME.in carries its messages to the loop, NAME.out the answers.
bool Client(const std::string& name, const std::string& who) {
    auto channel = CommunicationChannel::Create(DataInputPipe::Create(name + ".out", false),
                                                DataOutputPipe::Create(name + ".in", false), true);
    bool answered = true;
    for (int i = 1; i <= 3; ++i) {
        const std::string message = who + " #" + std::to_string(i);
        Send(*channel, message);
        answered = Next(*channel) == "got " + message && answered;
    }
    channel->Write(nullptr, 0);                // the end of this client's stream
    return Next(*channel).empty() && answered; // and the loop's
}

// Waits for one of `handles`; its index.
std::size_t WaitForOne(const std::vector<NativeHandle>& handles) {
#if defined(_WIN32)
    const DWORD waited = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
    return waited - WAIT_OBJECT_0;
#else
    std::vector<pollfd> fds;
    for (const NativeHandle handle : handles)
        fds.push_back(pollfd{handle, POLLIN, 0});
    while (::poll(fds.data(), fds.size(), -1) < 0) {
    }
    std::size_t ready = 0;
    while (fds[ready].revents == 0)
        ++ready;
    return ready;
#endif
}

} // namespace

int main(int, char** argv) {
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    // The loop's lines and the log's in the order they happen.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        const std::vector<std::string> who = {"alpha", "beta"};
        std::vector<boost::intrusive_ptr<IDataChannel>> channels;
        std::vector<std::thread> clients;
        std::vector<int> answered(who.size(), 0);
        for (std::size_t i = 0; i < who.size(); ++i) {
            const std::string name = GeneratePipeName();
            channels.push_back(CommunicationChannel::Create(DataInputPipe::Create(name + ".in", true),
                                                            DataOutputPipe::Create(name + ".out", true), true));
            clients.emplace_back([name, &who, &answered, i] { answered[i] = Client(name, who[i]); });
        }

        // The channels still watched, and their handles: the channel owns
        // each handle, and an ended channel's stays signalled.
        std::vector<std::size_t> open = {0, 1};
        std::uint8_t buffer[4096];
        while (!open.empty()) {
            std::vector<NativeHandle> handles;
            for (const std::size_t i : open)
                handles.push_back(CommunicationChannel::WaitHandleOf(*channels[i]));
            const std::size_t ready = WaitForOne(handles);
            IDataChannel& channel = *channels[open[ready]];
            std::uint64_t count = 0;
            TryReadResult result;
            // Every message there, then back to waiting.
            while ((result = CommunicationChannel::TryRead(channel, buffer, sizeof buffer, count)) ==
                   TryReadResult::Read) {
                const std::string message(reinterpret_cast<const char*>(buffer), count);
                std::printf("loop: \"%s\"\n", message.c_str());
                Send(channel, "got " + message);
            }
            if (result == TryReadResult::Ended || result == TryReadResult::Cancelled) {
                std::printf("loop: %s has ended\n", who[open[ready]].c_str());
                channel.Write(nullptr, 0);
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(ready));
            }
        }
        for (std::thread& client : clients)
            client.join();
        const bool ok = answered[0] && answered[1];
        std::printf("loop: %s\n", ok ? "done" : "FAILED");
        return ok ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "event_loop: %s\n", error.what());
        return 1;
    }
}
