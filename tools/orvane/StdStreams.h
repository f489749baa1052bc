// The process's standard input and output as the library's byte streams.
#pragma once

#include <OrvaneIO/IByteDataInput.h>
#include <OrvaneIO/IByteDataOutput.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <string>

namespace Orvane::Tool {

struct StdStreams {
    // Empty when the process has no standard input: it reads as ended.
    boost::intrusive_ptr<Core::IByteDataInput> input;
    boost::intrusive_ptr<Core::IByteDataOutput> output;
};

// Failure when there is no standard output.
StdStreams OpenStdStreams();

// Reads from standard input: what has arrived, 0 at its end (and after).
std::uint64_t ReadSome(StdStreams& streams, std::uint8_t* buffer, std::uint64_t size);

// Writes everything, one chunk after the other; false when the reader has
// gone. Exceptions pass through.
bool WriteAll(Core::IByteDataOutput& output, const std::uint8_t* data, std::uint64_t size);

} // namespace Orvane::Tool
