#pragma once

#include <OrvaneIO/IByteDataInputEx.h>
#include <OrvaneIO/IByteDataInputProtocol.h>
#include <OrvaneIO/PipeErrors.h>

#include <boost/intrusive_ptr.hpp>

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
class ORVANEIO_API DataInputPipe : public virtual IByteDataInputEx {
public:
    // The server end (isServer) or client end of the pipe `name`. Throws
    // IOException when the pipe cannot be created or opened; a client end
    // is refused so (and an ERROR logged) when the pipe's server runs as
    // another user.
    static boost::intrusive_ptr<IByteDataInputEx> Create(const std::string& name,
                                                         std::unique_ptr<IByteDataInputProtocol> protocol,
                                                         bool isServer);
    // The same, with a ByteDataInputDefaultProtocol.
    static boost::intrusive_ptr<IByteDataInputEx> Create(const std::string& name, bool isServer);
    // Around an existing pipe handle, which stays the caller's.
    static boost::intrusive_ptr<IByteDataInputEx> Create(void* handle,
                                                         std::unique_ptr<IByteDataInputProtocol> protocol);

    // Why the data of `pipe` (a pipe of this class, or the input of a
    // DataInputOutputPipe) ended: EndOfData, Broken or Cancelled once a
    // transfer has ended it, None before and for any other stream. What Read
    // and ReadRaw return is the same in each case.
    static PipeEnding EndingOf(const IByteDataInput& pipe);

protected:
    DataInputPipe();
    ~DataInputPipe() override;
};

} // namespace Core
} // namespace Orvane
