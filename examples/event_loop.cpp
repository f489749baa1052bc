// One thread serves a pipe name and the message channel of each client it
// accepts, through their wait handles: a plain poll loop on POSIX,
// WaitForMultipleObjects on Windows. Each client, on a thread of its own (it
// could as well be another process), opens the name, sends a few messages
// and ends its stream. The loop waits for any handle: the acceptor's says a
// client waits, and it is taken with TryAccept; a channel's, and every
// message there is taken with TryRead and answered; once a client has ended
// its stream the loop ends its own and stops watching that channel.
#include <OrvaneIO/OrvaneIO.h>

#include <glog/logging.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#endif

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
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

// A client of the pipe the loop serves: its messages go there, and the
// answers come back, over one duplex pipe.
bool Client(const std::string& name, const std::string& who) {
    std::uint64_t bufferSize = 0;
    auto pipe = DataInputOutputPipe::Create(name, std::make_unique<ByteDataInputDefaultProtocol>(),
                                            std::make_unique<ByteDataOutputDefaultProtocol>(), false, bufferSize,
                                            std::chrono::seconds(10));
    auto channel = CommunicationChannel::Create(pipe, pipe, true);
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
        const std::string name = GeneratePipeName();
        auto acceptor = PipeAcceptor::Create(name);
        std::vector<std::thread> clients;
        std::vector<int> answered(who.size(), 0);
        for (std::size_t i = 0; i < who.size(); ++i)
            clients.emplace_back([name, &who, &answered, i] { answered[i] = Client(name, who[i]); });

        // The channels still watched, each with the client it serves: the
        // channel owns its handle, and an ended channel's stays signalled;
        // the acceptor's handle comes first.
        std::vector<boost::intrusive_ptr<IDataChannel>> open;
        std::size_t accepted = 0, ended = 0;
        std::uint8_t buffer[4096];
        while (ended < who.size()) {
            std::vector<NativeHandle> handles = {acceptor->GetWaitHandle()};
            for (const auto& channel : open)
                handles.push_back(CommunicationChannel::WaitHandleOf(*channel));
            const std::size_t ready = WaitForOne(handles);
            if (ready == 0) {
                while (auto client = acceptor->TryAccept()) {
                    std::printf("loop: client %zu has come\n", ++accepted);
                    open.push_back(CommunicationChannel::Create(client, client, true));
                }
                continue;
            }
            IDataChannel& channel = *open[ready - 1];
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
                std::printf("loop: a client has ended\n");
                channel.Write(nullptr, 0);
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(ready - 1));
                ++ended;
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
