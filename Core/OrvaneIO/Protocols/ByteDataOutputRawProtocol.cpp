/*
 * Writes with one WriteRaw call, so callers must handle a short count.
 */
#include <OrvaneIO/ByteDataOutputRawProtocol.h>

#include "ProtocolMembers.h"

namespace Orvane {
namespace Core {

ORVANE_DEFINE_OUTPUT_PROTOCOL(ByteDataOutputRawProtocol, ExactlyOnce)

} // namespace Core
} // namespace Orvane
