// The C++ end of the binding tests (Python through ctypes, C# through
// P/Invoke): opens the client ends of NAME.in and NAME.out, which the test
// created through the C interface, and answers each message of the channel
// with its bytes reversed until the end-of-stream frame.
//   binding_peer NAME
// or, where a runtime mangles backslashes in arguments (Mono does), with
// NAME in the environment variable ORVANE_BINDING_PIPE.
// Exit codes: 0 done, 4 an exception, 5 bad arguments.
#include <OrvaneIO/OrvaneIO.h>

#include <glog/logging.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

using namespace Orvane::Core;

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    const char* given = argc == 2 ? argv[1] : std::getenv("ORVANE_BINDING_PIPE");
    if (argc > 2 || !given)
        return 5;
    try {
        const std::string name = given;
        auto output = DataOutputPipe::Create(name + ".in", false);
        auto input = DataInputPipe::Create(name + ".out", false);
        auto channel = CommunicationChannel::Create(input, output, true);
        std::vector<std::uint8_t> message(1 << 20);
        int answered = 0;
        for (std::uint64_t size; (size = channel->Read(message.data(), message.size())) != 0; ++answered) {
            std::reverse(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(size));
            if (channel->Write(message.data(), size) != size)
                break;
        }
        channel->Write(nullptr, 0);
        std::fprintf(stderr, "binding_peer: answered %d messages\n", answered);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "binding_peer: %s\n", error.what());
        return 4;
    }
}
