/*
 * Repeats WriteRaw until all `size` bytes have gone or a call fails; a short count means a failure
 * or, at 0, perhaps no bound stream.
 */
#include <OrvaneIO/ByteDataOutputDefaultProtocol.h>

#include "ProtocolPolicies.h"

#include <glog/logging.h>

namespace Orvane {
namespace Core {

std::uint64_t ByteDataOutputDefaultProtocol::Write(const std::uint8_t* data, std::uint64_t size) {
    if (!stream) {
        LOG(ERROR) << "Implementation IByteDataOutputEx not defined";
        return 0;
    }
    return Protocols::RepeatUntilWhole(*stream, &IByteDataOutputEx::WriteRaw, data, size);
}

} // namespace Core
} // namespace Orvane
