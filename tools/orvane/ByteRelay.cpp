#include "ByteRelay.h"

#include "Cli.h"
#include "StdStreams.h"
#include "SystemTools.h"
#include "ToolLog.h"

#include <string>
#include <thread>
#include <vector>

namespace Orvane::Tool {
namespace {

constexpr std::uint64_t kChunk = 4096;

} // namespace

int RunByteRelay(ByteRelayEnds ends) {
    StdStreams stdio = OpenStdStreams();
    std::string upstreamProblem, downstreamProblem;

    std::thread upstream([&] {
        std::vector<std::uint8_t> buffer(kChunk);
        std::uint64_t sent = 0;
        try {
            for (;;) {
                const std::uint64_t count = ReadSome(stdio, buffer.data(), kChunk);
                if (count == 0)
                    break;
                if (ends.output->Write(buffer.data(), count) != count) {
                    upstreamProblem = "the peer closed the pipe before all of standard input was sent (" +
                                      std::to_string(sent) + " bytes went through)";
                    break;
                }
                sent += count;
            }
            // A server end accepts its client on its first write: writing
            // nothing makes sure the client has come before the pipe closes,
            // so that a server with nothing to say does not vanish first.
            if (upstreamProblem.empty())
                ends.output->Write(buffer.data(), 0);
        } catch (const std::exception& error) {
            upstreamProblem = "sending failed: " + ErrorText(error);
        }
        if (!ends.duplex)
            ends.output.reset();
    });

    std::vector<std::uint8_t> buffer(kChunk);
    for (;;) {
        std::uint64_t count = 0;
        try {
            count = ends.input->Read(buffer.data(), kChunk);
        } catch (const std::exception& error) {
            downstreamProblem = "receiving failed: " + ErrorText(error);
            break;
        }
        if (count == 0)
            break;
        try {
            if (!WriteAll(*stdio.output, buffer.data(), count)) {
                downstreamProblem = "standard output was closed";
                break;
            }
        } catch (const std::exception& error) {
            downstreamProblem = "writing standard output failed: " + StdOutputErrorText(error);
            break;
        }
    }
    if (!ends.duplex)
        ends.input.reset();
    // Nothing more comes: whoever reads standard output sees its end now,
    // not once standard input has ended too.
    EndSharedStandardOutput();
    stdio.output.reset();

    upstream.join();
    for (const std::string* problem : {&upstreamProblem, &downstreamProblem})
        if (!problem->empty())
            Say(*problem);
    return upstreamProblem.empty() && downstreamProblem.empty() ? 0 : 1;
}

} // namespace Orvane::Tool
