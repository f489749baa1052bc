#include <OrvaneIO/DataOutputPipe.h>

#include <OrvaneIO/ByteDataOutputDefaultProtocol.h>

#include "Internal/PipeEnd.h"

#include <OrvanePlatform/StdHandles.h>

namespace Orvane {
namespace Core {
namespace {

// Only the ends both directions share: a write on a server end without its
// client is an error, and a write of nothing that moves nothing is no end.
const PipeEnd::Direction output = {
    "data output pipe", "writing to", PIPE_ACCESS_OUTBOUND, GENERIC_WRITE, nullptr, 0, false,
};

} // namespace

// A standard output's guard against SIGPIPE is raised once for all the
// chunks of one Write, not around each.
ORVANE_DEFINE_PIPE(DataOutputPipe, IByteDataOutputEx, IByteDataOutputProtocol, ByteDataOutputDefaultProtocol, output,
                   Write, WriteRaw, const std::uint8_t*, WriteFile, Platform::SigpipeHold)

} // namespace Core
} // namespace Orvane
