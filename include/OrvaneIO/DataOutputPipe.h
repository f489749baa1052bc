#pragma once

#include <OrvaneIO/IByteDataOutputEx.h>
#include <OrvaneIO/IByteDataOutputProtocol.h>
#include <OrvaneIO/NativeHandle.h>
#include <OrvaneIO/Timeout.h>
#include <OrvaneIO/PipeErrors.h>
#include <OrvaneIO/PipeName.h>

#include <boost/intrusive_ptr.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace Orvane {
namespace Core {

// The sending end of a named pipe. Write goes through the pipe's protocol
// (Default: until everything is written or the pipe ends; Raw: one chunk of
// at most 4096 bytes); WriteRaw is one overlapped write of at most 4096
// bytes. A server end accepts its client on the first write.
//
// A reader that has gone and a Cancel (from any thread) are logged at
// WARNING and end WriteRaw with false; the pipe has then closed itself, and
// every later WriteRaw (so every Write) throws std::invalid_argument "Pipe is
// invalid". Unexpected platform errors are logged at ERROR and thrown as
// IOException with TagCallStack; the pipe stays usable. A write never raises
// SIGPIPE. A pipe made around a handle never closes that handle.
//
// Time-outs (none unless asked for): a wait given to Create bounds the wait
// for the other end, and SetTimeout bounds each Write (all the raw writes
// its protocol makes, together) and each WriteRaw. A time-out throws
// TimeoutException (an IOException), is not logged, and leaves the pipe
// open; TagTransferred says how many bytes had gone to the peer before it,
// a part of a chunk included (on Windows a write cancelled part way reports
// what the system had taken of it). A Write after it goes on from there.
// It is neither the end of the reader nor a Cancel.
class ORVANEIO_API DataOutputPipe : public virtual IByteDataOutputEx {
public:
    // The server end (isServer) or client end of the pipe `name`. Throws
    // IOException when the pipe cannot be created or opened; a client end
    // is refused so (and an ERROR logged) when the pipe's server runs as
    // another user.
    static boost::intrusive_ptr<IByteDataOutputEx> Create(const std::string& name,
                                                          std::unique_ptr<IByteDataOutputProtocol> protocol,
                                                          bool isServer);
    // The same, waiting up to `wait` for the other end: a client end for its
    // server to create the pipe (or to be free of another client), then
    // TimeoutException; a server end for its client, on its first write and
    // on each one after until a client has come, each throwing
    // TimeoutException when none came in time. A negative `wait` is the form
    // above.
    static boost::intrusive_ptr<IByteDataOutputEx> Create(const std::string& name,
                                                          std::unique_ptr<IByteDataOutputProtocol> protocol,
                                                          bool isServer, std::chrono::milliseconds wait);
    // The same, with a ByteDataOutputDefaultProtocol.
    static boost::intrusive_ptr<IByteDataOutputEx> Create(const std::string& name, bool isServer);
    // Around an existing pipe handle, which stays the caller's.
    static boost::intrusive_ptr<IByteDataOutputEx> Create(void* handle,
                                                          std::unique_ptr<IByteDataOutputProtocol> protocol);
    // The forms above that take a name, read as `name` says (PipeName.h):
    // PipeName::Utf8 for UTF-8 text, on Windows through the wide calls. The
    // std::string forms read a name as PipeNameEncoding::Ansi does.
    static boost::intrusive_ptr<IByteDataOutputEx> Create(const PipeName& name,
                                                          std::unique_ptr<IByteDataOutputProtocol> protocol,
                                                          bool isServer, std::chrono::milliseconds wait = NoTimeout);
    static boost::intrusive_ptr<IByteDataOutputEx> Create(const PipeName& name, bool isServer);

    // Around `handle`, a system descriptor (a HANDLE on Windows) to write
    // to: a pipe's write end, a socket, a file or a terminal, as
    // DataInputPipe::CreateFromNative says for reading (ownership, flags,
    // protocols, failures). A reader that has gone ends it; a write never
    // raises SIGPIPE.
    static boost::intrusive_ptr<IByteDataOutputEx> CreateFromNative(NativeHandle handle, HandleOwnership ownership,
                                                                    std::unique_ptr<IByteDataOutputProtocol> protocol);
    static boost::intrusive_ptr<IByteDataOutputEx> CreateFromNative(NativeHandle handle, HandleOwnership ownership);

    // How long each Write or WriteRaw of `pipe` (a pipe of this class, the
    // output of a DataInputOutputPipe, or a DataStdOutput) may wait; NoTimeout
    // (any negative value), the default, waits as long as it takes. Any
    // thread may set it; it holds from the next write on. False, and nothing
    // set, for any other stream.
    static bool SetTimeout(IByteDataOutput& pipe, std::chrono::milliseconds timeout);

    // Why `pipe` (a pipe of this class, or the output of a
    // DataInputOutputPipe) stopped taking data: Broken when its reader went,
    // Cancelled after a Cancel, None before and for any other stream. What
    // Write and WriteRaw return is the same in each case.
    static PipeEnding EndingOf(const IByteDataOutput& pipe);

protected:
    DataOutputPipe();
    ~DataOutputPipe() override;
};

} // namespace Core
} // namespace Orvane
