#include <OrvaneIO/ByteDataInputRawProtocol.h>

#include "ProtocolMembers.h"

namespace Orvane {
namespace Core {

ORVANE_DEFINE_INPUT_PROTOCOL(ByteDataInputRawProtocol, ExactlyOnce)

} // namespace Core
} // namespace Orvane
