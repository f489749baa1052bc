#pragma once

#include <OrvaneIO/IByteDataOutputEx.h>
#include <OrvaneIO/IByteDataOutputProtocol.h>
#include <OrvaneIO/PipeErrors.h>

#include <boost/intrusive_ptr.hpp>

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
class ORVANEIO_API DataOutputPipe : public virtual IByteDataOutputEx {
public:
    // The server end (isServer) or client end of the pipe `name`. Throws
    // IOException when the pipe cannot be created or opened; a client end
    // is refused so (and an ERROR logged) when the pipe's server runs as
    // another user.
    static boost::intrusive_ptr<IByteDataOutputEx> Create(const std::string& name,
                                                          std::unique_ptr<IByteDataOutputProtocol> protocol,
                                                          bool isServer);
    // The same, with a ByteDataOutputDefaultProtocol.
    static boost::intrusive_ptr<IByteDataOutputEx> Create(const std::string& name, bool isServer);
    // Around an existing pipe handle, which stays the caller's.
    static boost::intrusive_ptr<IByteDataOutputEx> Create(void* handle,
                                                          std::unique_ptr<IByteDataOutputProtocol> protocol);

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
