#include "StdStreams.h"

#include "Cli.h"
#include "SystemTools.h"

#include <OrvaneIO/DataStdInput.h>
#include <OrvaneIO/DataStdOutput.h>

namespace Orvane::Tool {

StdStreams OpenStdStreams() {
    StdStreams streams;
    std::uint64_t chunk = 0;
    streams.input = Core::DataStdInput::Create(chunk);
    if (HadStandardOutput())
        streams.output = Core::DataStdOutput::Create(chunk);
    if (!streams.output)
        throw Failure("there is no standard output");
    return streams;
}

std::uint64_t ReadSome(StdStreams& streams, std::uint8_t* buffer, std::uint64_t size) {
    if (!streams.input)
        return 0;
    const std::uint64_t count = streams.input->Read(buffer, size);
    // The stream throws once it has ended; it is not asked again.
    if (count == 0)
        streams.input.reset();
    return count;
}

// A Write may take less than it was given: if it takes 4 of 10 bytes, the next call gets data + 4
// and 6. With size 0 nothing is written and the result is true.
bool WriteAll(Core::IByteDataOutput& output, const std::uint8_t* data, std::uint64_t size) {
    std::uint64_t done = 0;
    while (done < size) {
        const std::uint64_t count = output.Write(data + done, size - done);
        if (count == 0)
            return false;
        done += count;
    }
    return true;
}

} // namespace Orvane::Tool
