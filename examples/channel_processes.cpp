// A message channel between two processes. The parent creates the server
// ends of a pair of pipes under a fresh name and starts this program again
// as the client; each side builds a CommunicationChannel with a reader thread
// and a listener that hears of every message as it arrives. The client
// echoes each message; a zero-length frame ends each direction.
#include <OrvaneIO/OrvaneIO.h>

#include <glog/logging.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

using namespace Orvane::Core;

namespace {

// Runs on the channel's reader thread, with the channel's lock held: it
// only takes note, and must not read the channel from here.
class Announcer : public IByteDataInputListener {
public:
    explicit Announcer(const char* who) : who(who) {}
    void OnDataAvailable(std::uint64_t size) override {
        std::printf("%s: listener: a message of %llu bytes has arrived\n", who, static_cast<unsigned long long>(size));
    }

private:
    const char* who;
};

// Waits for the next message: a Read of more than any message takes one
// whole message; 0 once the peer has sent the zero-length frame.
std::string Next(IDataChannel& channel) {
    std::string message(1 << 16, '\0');
    message.resize(channel.Read(reinterpret_cast<std::uint8_t*>(&message[0]), message.size()));
    return message;
}

void Send(IDataChannel& channel, const std::string& message) {
    channel.Write(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
}

int Client(const std::string& name) {
    // The client writes NAME.in and reads NAME.out.
    auto output = DataOutputPipe::Create(name + ".in", false);
    auto input = DataInputPipe::Create(name + ".out", false);
    auto channel = CommunicationChannel::Create(input, output, true);
    Announcer announcer("client");
    channel->SetListener(&announcer);
    for (std::string message; !(message = Next(*channel)).empty();)
        Send(*channel, "echo: " + message);
    channel->SetListener(nullptr);
    channel->Write(nullptr, 0);
    return 0;
}

int Parent(const char* self) {
    const std::string name = GeneratePipeName();
    auto input = DataInputPipe::Create(name + ".in", true);
    auto output = DataOutputPipe::Create(name + ".out", true);
    std::printf("parent: created the server ends of %s.in and .out\n", name.c_str());

    // Throws IOException when it cannot be started.
    auto client = Subprocess::Create(self, {"--client", name});
    auto channel = CommunicationChannel::Create(input, output, true);
    Announcer announcer("parent");
    channel->SetListener(&announcer);
    int intact = 0;
    const std::vector<std::string> messages = {"first", "a second, longer message", std::string(5000, 'x')};
    for (const std::string& message : messages) {
        Send(*channel, message);
        const std::string answer = Next(*channel);
        std::printf("parent: sent %zu bytes, got back %zu\n", message.size(), answer.size());
        intact += answer == "echo: " + message;
    }
    channel->Write(nullptr, 0); // the end of the stream
    const bool ended = Next(*channel).empty();
    channel->SetListener(nullptr);
    const bool clientOk = client->Wait(std::chrono::seconds(30)) == 0;
    const bool ok = ended && intact == static_cast<int>(messages.size()) && clientOk;
    std::printf("parent: %d of %zu echoes intact; %s\n", intact, messages.size(), ok ? "done" : "FAILED");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    // Both processes write to one terminal: a line at a time keeps them apart.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        if (argc == 3 && std::string(argv[1]) == "--client")
            return Client(argv[2]);
        return Parent(argv[0]);
    } catch (const std::exception& error) {
        // IOException when a pipe cannot be created or opened.
        std::fprintf(stderr, "channel_processes: %s\n", error.what());
        return 1;
    }
}
