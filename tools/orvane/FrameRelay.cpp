#include "FrameRelay.h"

#include "Cli.h"
#include "MessageChannel.h"
#include "StdStreams.h"
#include "SystemTools.h"
#include "ToolLog.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::Tool {
namespace {

constexpr std::uint64_t kChunk = 4096;

// Cuts standard input into lines and hands each non-empty one on; the last
// line needs no line feed.
template <class Send>
void SendLines(StdStreams& stdio, Send send) {
    std::vector<std::uint8_t> chunk(kChunk);
    std::vector<std::uint8_t> line;
    for (;;) {
        const std::uint64_t count = ReadSome(stdio, chunk.data(), kChunk);
        if (count == 0)
            break;
        auto from = chunk.begin();
        const auto end = chunk.begin() + static_cast<std::ptrdiff_t>(count);
        for (auto feed = std::find(from, end, '\n'); feed != end; feed = std::find(from, end, '\n')) {
            line.insert(line.end(), from, feed);
            if (!line.empty() && !send(line))
                return;
            line.clear();
            from = feed + 1;
        }
        line.insert(line.end(), from, end);
    }
    if (!line.empty())
        send(line);
}

} // namespace

bool WriteMessage(StdStreams& stdio, const std::vector<std::uint8_t>& message, FrameRelayOptions options) {
    const std::uint8_t feed = '\n';
    return WriteAll(*stdio.output, message.data(), message.size()) &&
           (options.whole || WriteAll(*stdio.output, &feed, 1));
}

void SendInput(StdStreams& stdio, FrameRelayOptions options,
               const std::function<bool(const std::vector<std::uint8_t>&)>& send) {
    if (!options.whole) {
        SendLines(stdio, send);
        return;
    }
    std::vector<std::uint8_t> all, chunk(kChunk);
    for (std::uint64_t count; (count = ReadSome(stdio, chunk.data(), kChunk)) != 0;)
        all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
    if (!all.empty())
        send(all);
}

int RunFrameRelay(FrameRelayEnds ends, FrameRelayOptions options) {
    StdStreams stdio = OpenStdStreams();
    MessageChannel channel(ends.input, ends.output);
    ends = FrameRelayEnds();

    std::string downstreamProblem;
    bool endedByPeer = false;
    std::thread downstream([&] {
        std::vector<std::uint8_t> message;
        for (;;) {
            try {
                if (!channel.Next(message))
                    break;
            } catch (const std::exception& error) {
                downstreamProblem = "receiving failed: " + ErrorText(error);
                break;
            }
            try {
                if (!WriteMessage(stdio, message, options)) {
                    downstreamProblem = "standard output was closed";
                    break;
                }
            } catch (const std::exception& error) {
                downstreamProblem = "writing standard output failed: " + StdOutputErrorText(error);
                break;
            }
        }
        endedByPeer = channel.EndedByPeer();
        // Nothing more comes: whoever reads standard output sees its end
        // now, not once standard input has ended too.
        EndSharedStandardOutput();
        stdio.output.reset();
    });

    std::string upstreamProblem;
    std::uint64_t sent = 0;
    auto send = [&](const std::vector<std::uint8_t>& message) {
        if (channel.Send(message.data(), message.size())) {
            ++sent;
            return true;
        }
        upstreamProblem = "the peer closed the pipe after " + std::to_string(sent) + " messages";
        return false;
    };
    try {
        SendInput(stdio, options, send);
        if (upstreamProblem.empty())
            channel.End();
    } catch (const std::exception& error) {
        upstreamProblem = "sending failed: " + ErrorText(error);
    }
    if (!upstreamProblem.empty())
        // Nothing more will be sent; the peer's messages may still come, but
        // a peer that has gone must not keep the relay waiting.
        channel.Cancel();
    downstream.join();
    // Read gives 0 both for the peer's end of stream and for a pipe that
    // ended under the reader, a frame cut short with it; only the first is
    // a clean end.
    if (upstreamProblem.empty() && downstreamProblem.empty() && !endedByPeer)
        downstreamProblem = "the peer went without ending its stream (its last message may have been cut short)";
    for (const std::string* problem : {&upstreamProblem, &downstreamProblem})
        if (!problem->empty())
            Say(*problem);
    return upstreamProblem.empty() && downstreamProblem.empty() ? 0 : 1;
}

} // namespace Orvane::Tool
