#pragma once

#include <OrvaneIO/IByteDataOutput.h>
#include <OrvaneIO/Timeout.h>

#include <boost/intrusive_ptr.hpp>

#include <chrono>
#include <cstdint>

namespace Orvane {
namespace Core {

// The process's standard output as a byte output: each Write moves at most
// one chunk (4096 bytes) and returns the count taken. When the reader has
// gone, Write returns 0 and the next Write throws std::invalid_argument "Pipe
// is invalid"; no SIGPIPE is raised. Cancel does nothing.
// Destroying the stream closes the process's standard output.
class ORVANEIO_API DataStdOutput : public virtual IByteDataOutput {
public:
    // Empty when the process has no standard output; otherwise `bufferSize`
    // receives the chunk size (4096). It is left alone when the result is
    // empty.
    static boost::intrusive_ptr<IByteDataOutput> Create(std::uint64_t& bufferSize);

    // How long each Write of `stream` may wait, as the pipes' SetTimeout
    // says: past it, TimeoutException, and the stream stays usable. A disk
    // file never waits. On Windows only a handle opened for overlapped
    // transfers (a named pipe's end made so) waits with a time-out; others
    // (an anonymous pipe, a console) are transferred as the system does,
    // without one. False for a stream that is none of the standard streams.
    static bool SetTimeout(IByteDataOutput& stream, std::chrono::milliseconds timeout);

protected:
    DataStdOutput();
    ~DataStdOutput() override;
};

} // namespace Core
} // namespace Orvane
