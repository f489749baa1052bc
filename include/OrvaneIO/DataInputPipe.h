#pragma once

#include <OrvaneIO/EventLoop.h>
#include <OrvaneIO/IByteDataInputEx.h>
#include <OrvaneIO/IByteDataInputProtocol.h>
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

// The receiving end of a named pipe. Read goes through the pipe's protocol
// (Default: waits until the request is whole or the pipe ends; Raw: one
// chunk of at most 4096 bytes); ReadRaw is one overlapped read of at most
// 4096 bytes. A server end accepts its client on the first read.
//
// The end of the data, a broken pipe and a Cancel (from any thread) are
// logged at WARNING and end ReadRaw with false; the pipe has then closed
// itself, and every later ReadRaw (so every Read) throws
// std::invalid_argument "Pipe is invalid". Unexpected platform errors are
// logged at ERROR and thrown as IOException with TagCallStack; the pipe stays
// usable. A pipe made around a handle never closes that handle.
//
// Time-outs (none unless asked for): a wait given to Create bounds the wait
// for the other end, and SetTimeout bounds each Read (all the raw reads its
// protocol makes, together) and each ReadRaw. A time-out throws
// TimeoutException (an IOException), is not logged, and leaves the pipe as
// it was: still open, its connect still to come if no client had come, the
// bytes read before it in the caller's buffer (TagTransferred says how
// many). It is neither the end of the data nor a Cancel, which still end
// the pipe as they always have.
class ORVANEIO_API DataInputPipe : public virtual IByteDataInputEx {
public:
    // The server end (isServer) or client end of the pipe `name`. Throws
    // IOException when the pipe cannot be created or opened; a client end
    // is refused so (and an ERROR logged) when the pipe's server runs as
    // another user.
    static boost::intrusive_ptr<IByteDataInputEx> Create(const std::string& name,
                                                         std::unique_ptr<IByteDataInputProtocol> protocol,
                                                         bool isServer);
    // The same, waiting up to `wait` for the other end: a client end for its
    // server to create the pipe (or, while the server is busy with another
    // client, to be free), then TimeoutException; a server end for its
    // client, on its first read and on each one after until a client has
    // come, each throwing TimeoutException when no client came in time (the
    // end then still waits for one). A negative `wait` is the form above.
    static boost::intrusive_ptr<IByteDataInputEx> Create(const std::string& name,
                                                         std::unique_ptr<IByteDataInputProtocol> protocol,
                                                         bool isServer, std::chrono::milliseconds wait);
    // The same, with a ByteDataInputDefaultProtocol.
    static boost::intrusive_ptr<IByteDataInputEx> Create(const std::string& name, bool isServer);
    // Around an existing pipe handle, which stays the caller's.
    static boost::intrusive_ptr<IByteDataInputEx> Create(void* handle,
                                                         std::unique_ptr<IByteDataInputProtocol> protocol);
    // The forms above that take a name, read as `name` says (PipeName.h):
    // PipeName::Utf8 for UTF-8 text, on Windows through the wide calls. The
    // std::string forms read a name as PipeNameEncoding::Ansi does.
    static boost::intrusive_ptr<IByteDataInputEx> Create(const PipeName& name,
                                                         std::unique_ptr<IByteDataInputProtocol> protocol,
                                                         bool isServer, std::chrono::milliseconds wait = NoTimeout);
    static boost::intrusive_ptr<IByteDataInputEx> Create(const PipeName& name, bool isServer);

    // Around `handle`, a system descriptor (a HANDLE on Windows) to read
    // from: a pipe's read end (pipe(2), CreatePipe, a named pipe's end made
    // elsewhere), a socket, a file or a terminal. `ownership` says whose it
    // is (see HandleOwnership); NativeHandleOf gives the one the pipe reads.
    // No client is awaited. Its data ends as a pipe's: after the writer's
    // last byte once every writer has gone, or with an empty read of a file
    // or terminal. Any protocol serves Read (Default when none is given).
    //
    // Its flags are left as they are. On POSIX a pipe is read through a
    // description of its own, opened again through /proc/self/fd and
    // nonblocking, so that nobody's O_NONBLOCK (set or cleared on the
    // caller's or a peer's copy) makes a read outlast a Cancel or a
    // time-out; where that cannot be opened, each read waits with poll
    // first. A socket is read with MSG_DONTWAIT. On Windows a handle opened
    // with FILE_FLAG_OVERLAPPED is read overlapped, so that Cancel and
    // SetTimeout end a read that waits; any other (CreatePipe's, a console)
    // is read as the system reads it: such a read waits for data or the end.
    //
    // A value that names nothing open throws IOException, with an ERROR line
    // whose code (6, ERROR_INVALID_HANDLE) GetLastPipeError gives.
    static boost::intrusive_ptr<IByteDataInputEx> CreateFromNative(NativeHandle handle, HandleOwnership ownership,
                                                                   std::unique_ptr<IByteDataInputProtocol> protocol);
    static boost::intrusive_ptr<IByteDataInputEx> CreateFromNative(NativeHandle handle, HandleOwnership ownership);

    // How long each Read or ReadRaw of `pipe` (a pipe of this class, the
    // input of a DataInputOutputPipe, or a DataStdInput) may wait; NoTimeout
    // (any negative value), the default, waits as long as it takes. Any
    // thread may set it; it holds from the next read on. False, and nothing
    // set, for any other stream.
    static bool SetTimeout(IByteDataInput& pipe, std::chrono::milliseconds timeout);

    // Why the data of `pipe` (a pipe of this class, or the input of a
    // DataInputOutputPipe) ended: EndOfData, Broken or Cancelled once a
    // transfer has ended it, None before and for any other stream. What Read
    // and ReadRaw return is the same in each case.
    static PipeEnding EndingOf(const IByteDataInput& pipe);

    // For event loops (EventLoop.h), on `pipe`: a pipe of this class or the
    // input of a DataInputOutputPipe. WaitHandleOf gives kNoNativeHandle for
    // any other stream, and throws IOException when the handle cannot be
    // made (no descriptor or event left). The handle is a hint: it is
    // signalled when data may be read (on a server end still without its
    // client: when one may be accepted), may be so with nothing there, and
    // is signalled for good once the pipe has ended. On POSIX it follows
    // the data (readable while some is there); on Windows, a waiting
    // zero-byte read that takes nothing sets it, and it stays set until a
    // TryRead finds nothing.
    static NativeHandle WaitHandleOf(IByteDataInput& pipe);
    // One ReadRaw that does not wait: what has come, at most
    // min(size, 4096) bytes, whatever the pipe's protocol (Read keeps its
    // own). NothingYet when nothing is there (a server end accepts a client
    // that is there, and leaves its connect for later when none is); Ended
    // or Cancelled, as EndingOf says, once the pipe has ended, on this call
    // or before it: a TryRead then tells it again instead of throwing
    // "Pipe is invalid". Throws IOException on an unexpected error, as
    // ReadRaw does, and std::invalid_argument for a stream that is none of
    // the above. Reads one at a time: TryRead, Read, ReadRaw and
    // WaitHandleOf of one pipe are not called on two threads at once;
    // Cancel and waiting on the handle may come from any thread.
    static TryReadResult TryRead(IByteDataInput& pipe, std::uint8_t* buffer, std::uint64_t size, std::uint64_t& count);

protected:
    DataInputPipe();
    ~DataInputPipe() override;
};

} // namespace Core
} // namespace Orvane
