#include <OrvaneIO/ByteDataOutputRawProtocol.h>

#include <glog/logging.h>

namespace Orvane {
namespace Core {

ByteDataOutputRawProtocol::~ByteDataOutputRawProtocol() = default;

std::uint64_t ByteDataOutputRawProtocol::Write(const std::uint8_t* data, std::uint64_t size) {
    if (!byteDataOutput) {
        LOG(ERROR) << "Implementation IByteDataOutputEx not defined";
        return 0;
    }
    // The result is not needed: a failed raw call leaves the count at 0.
    std::uint64_t count = 0;
    byteDataOutput->WriteRaw(data, size, &count);
    return count;
}

void ByteDataOutputRawProtocol::SetByteDataOutput(IByteDataOutputEx* output) {
    byteDataOutput = output;
}

} // namespace Core
} // namespace Orvane
