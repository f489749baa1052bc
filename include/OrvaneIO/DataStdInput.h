#pragma once

#include <OrvaneIO/IByteDataInput.h>
#include <OrvaneIO/Timeout.h>

#include <boost/intrusive_ptr.hpp>

#include <chrono>
#include <cstdint>

namespace Orvane {
namespace Core {

// The process's standard input as a byte input: each Read moves at most one
// chunk (4096 bytes). When the data ends (the parent closed its end, or a
// file or terminal reached its end) Read returns 0, and the next Read throws
// std::invalid_argument "Pipe is invalid". Cancel does nothing: a Read
// waits until data comes or the other end closes.
// Destroying the stream closes the process's standard input.
class ORVANEIO_API DataStdInput : public virtual IByteDataInput {
public:
    // Empty when the process has no standard input; otherwise `bufferSize`
    // receives the chunk size (4096). It is left alone when the result is
    // empty.
    static boost::intrusive_ptr<IByteDataInput> Create(std::uint64_t& bufferSize);

    // How long each Read of `stream` may wait, as the pipes' SetTimeout
    // says: past it, TimeoutException, and the stream stays usable. A disk
    // file never waits. On Windows only a handle opened for overlapped
    // transfers (a named pipe's end made so) waits with a time-out; others
    // (an anonymous pipe, a console) are transferred as the system does,
    // without one. False for a stream that is none of the standard streams.
    static bool SetTimeout(IByteDataInput& stream, std::chrono::milliseconds timeout);

protected:
    DataStdInput();
    ~DataStdInput() override;
};

} // namespace Core
} // namespace Orvane
