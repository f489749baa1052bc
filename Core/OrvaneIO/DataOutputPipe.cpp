#include <OrvaneIO/DataOutputPipe.h>

#include <OrvaneIO/ByteDataOutputDefaultProtocol.h>

#include "Internal/PipeEnd.h"

#include <OrvanePlatform/StdHandles.h>

#include <glog/logging.h>

namespace Orvane {
namespace Core {
namespace {

// Only the ends both directions share: a write on a server end without its
// client is an error, and a write of nothing that moves nothing is no end.
const PipeEnd::Direction output = {
    "data output pipe", "writing to", PIPE_ACCESS_OUTBOUND, GENERIC_WRITE, nullptr, 0, false,
};

class OutputPipe final : public PipeStream<DataOutputPipe, IByteDataOutputProtocol> {
public:
    OutputPipe(const std::string& name, bool isServer) : PipeStream(BOOST_CURRENT_LOCATION, output, name, isServer) {}
    explicit OutputPipe(HANDLE handle) : PipeStream(BOOST_CURRENT_LOCATION, output, handle) {}

    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override {
        if (!protocol) {
            LOG(ERROR) << "Protocol not defined.";
            return 0;
        }
        // A standard output's guard against SIGPIPE is raised once for all
        // the chunks, not around each.
        const Platform::SigpipeHold sigpipeHold;
        return protocol->Write(data, size);
    }

    bool WriteRaw(const std::uint8_t* data, std::uint64_t size, std::uint64_t* bytesWritten) override {
        return end.Transfer(BOOST_CURRENT_LOCATION, size, bytesWritten,
                            [data](HANDLE pipe, DWORD request, DWORD* count, OVERLAPPED* overlapped) {
                                return WriteFile(pipe, data, request, count, overlapped);
                            });
    }
};

} // namespace

ORVANE_DEFINE_PIPE_FACTORIES(DataOutputPipe, IByteDataOutputEx, IByteDataOutputProtocol, ByteDataOutputDefaultProtocol,
                             OutputPipe)

} // namespace Core
} // namespace Orvane
