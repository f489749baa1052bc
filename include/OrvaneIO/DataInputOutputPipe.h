#pragma once

#include <OrvaneIO/IByteDataInputOutput.h>
#include <OrvaneIO/IByteDataInputProtocol.h>
#include <OrvaneIO/IByteDataOutputProtocol.h>
#include <OrvaneIO/NativeHandle.h>
#include <OrvaneIO/Timeout.h>
#include <OrvaneIO/PipeErrors.h>
#include <OrvaneIO/PipeName.h>

#include <boost/intrusive_ptr.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Orvane {
namespace Core {

// Both directions over one named pipe: an input pipe and an output pipe
// around the same handle, with their own events, so that one thread may
// read while another writes. Cancel reaches the reading direction only.
// The server end does not wait for its client: the client must have opened
// the pipe before the first transfer (an earlier read ends the input
// direction; an earlier write throws IOException). Once a direction has
// ended, its transfers throw std::invalid_argument "Pipe is invalid"; the
// handle is closed once, when this object goes. Time-outs are those of the
// inner pipes (DataInputPipe, DataOutputPipe), set for both directions by
// SetTimeout here or for one by those classes' SetTimeout.
class ORVANEIO_API DataInputOutputPipe : public virtual IByteDataInputOutput {
public:
    // The server end (isServer) or client end of the duplex pipe `name`;
    // `bufferSize` receives the chunk size (4096) on success and is left
    // alone when the pipe cannot be created or opened (IOException).
    static boost::intrusive_ptr<IByteDataInputOutput> Create(const std::string& name,
                                                             std::unique_ptr<IByteDataInputProtocol> inputProtocol,
                                                             std::unique_ptr<IByteDataOutputProtocol> outputProtocol,
                                                             bool isServer, std::uint64_t& bufferSize);
    // The same, waiting up to `wait` for the other end: a client end for its
    // server to create the pipe (or to be free of another client), a server
    // end, before Create returns, for its client to open the pipe; either
    // throws TimeoutException when the other end did not come in time (no
    // object results, and `bufferSize` is left alone). A negative `wait` is
    // the form above.
    static boost::intrusive_ptr<IByteDataInputOutput> Create(const std::string& name,
                                                             std::unique_ptr<IByteDataInputProtocol> inputProtocol,
                                                             std::unique_ptr<IByteDataOutputProtocol> outputProtocol,
                                                             bool isServer, std::uint64_t& bufferSize,
                                                             std::chrono::milliseconds wait);
    // The same with Raw protocols: each Read or Write moves one chunk.
    static boost::intrusive_ptr<IByteDataInputOutput> Create(const std::string& name, bool isServer,
                                                             std::uint64_t& bufferSize);
    // The forms above, the name read as `name` says (PipeName.h):
    // PipeName::Utf8 for UTF-8 text, on Windows through the wide calls. The
    // std::string forms read a name as PipeNameEncoding::Ansi does.
    static boost::intrusive_ptr<IByteDataInputOutput> Create(const PipeName& name,
                                                             std::unique_ptr<IByteDataInputProtocol> inputProtocol,
                                                             std::unique_ptr<IByteDataOutputProtocol> outputProtocol,
                                                             bool isServer, std::uint64_t& bufferSize,
                                                             std::chrono::milliseconds wait = NoTimeout);
    static boost::intrusive_ptr<IByteDataInputOutput> Create(const PipeName& name, bool isServer,
                                                             std::uint64_t& bufferSize);

    // Both directions over `handle`, a system descriptor or HANDLE that
    // reads and writes (a socket of socketpair, a duplex named pipe's end),
    // as DataInputPipe::CreateFromNative says (ownership, flags, failures);
    // the handle is closed once, when this object goes.
    static boost::intrusive_ptr<IByteDataInputOutput> CreateFromNative(
        NativeHandle handle, HandleOwnership ownership, std::unique_ptr<IByteDataInputProtocol> inputProtocol,
        std::unique_ptr<IByteDataOutputProtocol> outputProtocol, std::uint64_t& bufferSize);
    // The same with Raw protocols.
    static boost::intrusive_ptr<IByteDataInputOutput> CreateFromNative(NativeHandle handle, HandleOwnership ownership,
                                                                       std::uint64_t& bufferSize);

    // How long each Read and each Write of `pipe` may wait, as
    // DataInputPipe::SetTimeout and DataOutputPipe::SetTimeout say. False for
    // a stream that is no duplex pipe.
    static bool SetTimeout(IByteDataInputOutput& pipe, std::chrono::milliseconds timeout);
    // Why each direction of `pipe` ended, as DataInputPipe::EndingOf and
    // DataOutputPipe::EndingOf tell it: None while it goes on, and for any
    // other stream.
    static PipeEnding InputEndingOf(const IByteDataInputOutput& pipe);
    static PipeEnding OutputEndingOf(const IByteDataInputOutput& pipe);

protected:
    DataInputOutputPipe();
    ~DataInputOutputPipe() override;
};

} // namespace Core
} // namespace Orvane
