#pragma once

#include <OrvaneIO/IByteDataInputOutput.h>
#include <OrvaneIO/IByteDataInputProtocol.h>
#include <OrvaneIO/IByteDataOutputProtocol.h>
#include <OrvaneIO/PipeErrors.h>

#include <boost/intrusive_ptr.hpp>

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
// handle is closed once, when this object goes.
class ORVANEIO_API DataInputOutputPipe : public virtual IByteDataInputOutput {
public:
    // The server end (isServer) or client end of the duplex pipe `name`;
    // `bufferSize` receives the chunk size (4096) on success and is left
    // alone when the pipe cannot be created or opened (IOException).
    static boost::intrusive_ptr<IByteDataInputOutput> Create(const std::string& name,
                                                             std::unique_ptr<IByteDataInputProtocol> inputProtocol,
                                                             std::unique_ptr<IByteDataOutputProtocol> outputProtocol,
                                                             bool isServer, std::uint64_t& bufferSize);
    // The same with Raw protocols: each Read or Write moves one chunk.
    static boost::intrusive_ptr<IByteDataInputOutput> Create(const std::string& name, bool isServer,
                                                             std::uint64_t& bufferSize);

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
