/*
 * Reads through repeated ReadRaw calls; a short total means one failed or no stream is bound.
 */
#include <OrvaneIO/ByteDataInputDefaultProtocol.h>

#include "ProtocolMembers.h"

namespace Orvane {
namespace Core {

ORVANE_DEFINE_INPUT_PROTOCOL(ByteDataInputDefaultProtocol, RepeatUntilWhole)

} // namespace Core
} // namespace Orvane
