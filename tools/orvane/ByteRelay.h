// Standard input and output joined to a pipe's two directions, byte for
// byte, in the manner of nc: what arrives on standard input is sent, what
// arrives from the pipe is written to standard output.
#pragma once

#include <OrvaneIO/IByteDataInput.h>
#include <OrvaneIO/IByteDataOutput.h>

#include <boost/intrusive_ptr.hpp>

namespace Orvane::Tool {

struct ByteRelayEnds {
    // Reads give what has arrived, and 0 at the end of the data.
    boost::intrusive_ptr<Core::IByteDataInput> input;
    boost::intrusive_ptr<Core::IByteDataOutput> output;
    // One duplex pipe for both directions: the end of standard input cannot
    // end the sending direction alone; it only stops sending.
    bool duplex = false;
};

// With a pair of pipes, the end of standard input closes the sending pipe
// (the peer sees the end of its data). Standard output is closed as soon as
// the incoming direction has ended. The relay ends once standard input has
// ended and the peer has closed its side, as nc does. Returns the exit
// code: 1, after saying why, when the peer went before all of standard
// input was sent or standard output failed.
int RunByteRelay(ByteRelayEnds ends);

} // namespace Orvane::Tool
