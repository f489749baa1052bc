/*
 * Repeats ReadRaw until `size` bytes are in or a call fails, so a short count means a failure or,
 * at 0, perhaps no bound stream.
 */
#include <OrvaneIO/ByteDataInputDefaultProtocol.h>

#include "ProtocolPolicies.h"

#include <glog/logging.h>

namespace Orvane {
namespace Core {

std::uint64_t ByteDataInputDefaultProtocol::Read(std::uint8_t* buffer, std::uint64_t size) {
    if (!stream) {
        LOG(ERROR) << "Implementation IByteDataInputEx not defined";
        return 0;
    }
    return Protocols::RepeatUntilWhole(*stream, &IByteDataInputEx::ReadRaw, buffer, size);
}

} // namespace Core
} // namespace Orvane
