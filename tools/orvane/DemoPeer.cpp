// orvane demo-peer NAME_AB NAME_BA COUNT: process B of orvane demo, started
// by A. It opens the client ends, checks each message against the bytes
// its index stands for, echoes it, and answers A's end of stream with its
// own. Not listed in the help: a user has no reason to start it.
#include "Commands.h"
#include "DemoExchange.h"
#include "MessageChannel.h"

#include <OrvaneIO/DataInputPipe.h>
#include <OrvaneIO/DataOutputPipe.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace Orvane::Tool {
namespace {

using Demo::Step;

int RunDemoPeer(const Arguments& arguments) {
    const std::string& nameAB = arguments.Positionals()[0];
    const std::string& nameBA = arguments.Positionals()[1];
    std::uint64_t count = 0;
    if (!ParseDecimal(arguments.Positionals()[2], count) || count == 0)
        throw UsageError("COUNT must be a positive whole number");

    boost::intrusive_ptr<Core::IByteDataInputEx> input = Core::DataInputPipe::Create(nameAB, false);
    boost::intrusive_ptr<Core::IByteDataOutputEx> output = Core::DataOutputPipe::Create(nameBA, false);
    Step('B', "2. B opens the client ends: an input pipe on A to B, an output pipe on B to A");

    std::uint64_t received = 0, intact = 0, announced = 0;
    bool echoed = true;
    {
        MessageChannel channel(input, output);
        Step('B', "3. B builds its CommunicationChannel with a reader thread and sets its listener");
        std::vector<std::uint8_t> message;
        while (channel.Next(message)) {
            if (received == 0)
                Step('B', "5. B's reader thread has read message 1 (8 bytes of length, then the " +
                              std::to_string(message.size()) + "-byte payload); the listener was told of it");
            if (received < count && message == Demo::MessageBytes(received, count))
                ++intact;
            ++received;
            if (!channel.Send(message.data(), message.size())) {
                echoed = false;
                break;
            }
        }
        announced = channel.Announced();
        Step('B', "7. B's reader thread has read A's zero-length frame and ended: " + std::to_string(received) +
                      " messages, " + std::to_string(intact) + " as expected, " + std::to_string(announced) +
                      " announced to the listener");
        channel.End();
        Step('B', "7. B answers with its own zero-length frame and releases its channel");
    }

    // A releases its pipes once it has read B's end of stream: the next read
    // here ends (the library logs a WARNING) and the pipe closes itself.
    std::uint8_t byte = 0;
    std::uint64_t got = 0;
    const bool more = input->ReadRaw(&byte, 1, &got);
    std::string after;
    try {
        input->ReadRaw(&byte, 1, &got);
        after = "no exception";
    } catch (const std::invalid_argument& error) {
        const std::string text = error.what();
        after = "std::invalid_argument \"" + text.substr(0, text.find('\n')) + "\"";
    }
    Step('B', std::string("7. once A has closed its end, B's next raw read returns ") + (more ? "true" : "false") +
                  "; using the pipe again throws " + after);
    return echoed && !more && received == count && intact == count && announced == count ? 0 : 1;
}

} // namespace

Command DemoPeerCommand() {
    CommandSpec usage;
    usage.name = "demo-peer";
    usage.arguments = "NAME_AB NAME_BA COUNT";
    usage.minPositionals = usage.maxPositionals = 3;
    usage.summary = "process B of orvane demo (started by it)";
    usage.hidden = true;
    return {usage, RunDemoPeer};
}

} // namespace Orvane::Tool
