#include <OrvaneIO/DataInputPipe.h>

#include <OrvaneIO/ByteDataInputDefaultProtocol.h>

#include "Internal/PipeEnd.h"

#include <iterator>

namespace Orvane {
namespace Core {
namespace {

// Beyond the ends both directions share: a file, or a device or shell pipe
// under Wine, reports its end as ERROR_HANDLE_EOF when read with an
// OVERLAPPED, and a read on a server end without its client
// (ERROR_PIPE_LISTENING) ends too. An abort can only be met on completion.
const PipeEnd::EndOfData inputEnds[] = {
    {ERROR_HANDLE_EOF, PipeEnd::closedByPeer},
    {ERROR_PIPE_LISTENING, "Other end of pipe is closed"},
    {ERROR_OPERATION_ABORTED, "Operation aborted", true},
};

const PipeEnd::Direction input = {
    "data input pipe", "reading from", PIPE_ACCESS_INBOUND, GENERIC_READ, inputEnds, std::size(inputEnds), true,
};

} // namespace

ORVANE_DEFINE_PIPE(DataInputPipe, IByteDataInputEx, IByteDataInputProtocol, ByteDataInputDefaultProtocol, input, Read,
                   ReadRaw, std::uint8_t*, ReadFile, NothingHeld)

} // namespace Core
} // namespace Orvane
