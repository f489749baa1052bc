/*
 * Writes through repeated WriteRaw calls, each resuming after the bytes already counted.
 */
#include <OrvaneIO/ByteDataOutputDefaultProtocol.h>

#include "ProtocolMembers.h"

namespace Orvane {
namespace Core {

ORVANE_DEFINE_OUTPUT_PROTOCOL(ByteDataOutputDefaultProtocol, RepeatUntilWhole)

} // namespace Core
} // namespace Orvane
