// Standard input and output joined to a CommunicationChannel, so that a
// shell can talk to a program that uses the channel: each line of standard
// input (or the whole of it) goes out as one message, each message that
// arrives is written to standard output followed by a line feed (or as it
// is). The end of standard input sends the zero-length frame that ends the
// stream.
#pragma once

#include <OrvaneIO/IByteDataInput.h>
#include <OrvaneIO/IByteDataOutput.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <functional>
#include <vector>

namespace Orvane::Tool {

struct FrameRelayEnds {
    // Reads deliver whole requests, as the channel wants.
    boost::intrusive_ptr<Core::IByteDataInput> input;
    boost::intrusive_ptr<Core::IByteDataOutput> output;
};

struct FrameRelayOptions {
    // All of standard input as one message; messages written as they are.
    bool whole = false;
};

// Empty lines are not sent: a message of no bytes would end the stream.
// Standard output is closed as soon as the peer has ended its stream (or
// closed the pipe). The relay ends once standard input has ended too.
// Returns the exit code: 1, after saying why, when the peer went before
// every message was sent or standard output failed.
int RunFrameRelay(FrameRelayEnds ends, FrameRelayOptions options);

struct StdStreams;

// Writes one message that arrived to standard output, with a line feed
// after it unless `whole`; false when standard output was closed.
bool WriteMessage(StdStreams& stdio, const std::vector<std::uint8_t>& message, FrameRelayOptions options);

// Hands standard input on as messages: each non-empty line, or all of it
// with `whole` (when not empty), until `send` gives false.
void SendInput(StdStreams& stdio, FrameRelayOptions options,
               const std::function<bool(const std::vector<std::uint8_t>&)>& send);

} // namespace Orvane::Tool
