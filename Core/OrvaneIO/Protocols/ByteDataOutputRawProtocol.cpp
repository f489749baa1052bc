/*
 * Makes one WriteRaw call per Write, so the count may fall short of `size` without a failure and
 * the caller must send the rest.
 */
#include <OrvaneIO/ByteDataOutputRawProtocol.h>

#include "ProtocolPolicies.h"

#include <glog/logging.h>

namespace Orvane {
namespace Core {

std::uint64_t ByteDataOutputRawProtocol::Write(const std::uint8_t* data, std::uint64_t size) {
    if (!stream) {
        LOG(ERROR) << "Implementation IByteDataOutputEx not defined";
        return 0;
    }
    return Protocols::ExactlyOnce(*stream, &IByteDataOutputEx::WriteRaw, data, size);
}

} // namespace Core
} // namespace Orvane
