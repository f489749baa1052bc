#include <OrvaneIO/ByteDataOutputDefaultProtocol.h>

#include <glog/logging.h>

namespace Orvane {
namespace Core {

ByteDataOutputDefaultProtocol::~ByteDataOutputDefaultProtocol() = default;

std::uint64_t ByteDataOutputDefaultProtocol::Write(const std::uint8_t* data, std::uint64_t size) {
    if (!byteDataOutput) {
        LOG(ERROR) << "Implementation IByteDataOutputEx not defined";
        return 0;
    }
    // One raw call even for a size of 0; a raw call that moves 0 bytes does
    // not end the loop, only a failure or a complete request does.
    std::uint64_t total = 0;
    do {
        std::uint64_t count = 0; // a failed raw call leaves it untouched
        if (!byteDataOutput->WriteRaw(data + total, size - total, &count))
            break;
        total += count;
    } while (total < size);
    return total;
}

void ByteDataOutputDefaultProtocol::SetByteDataOutput(IByteDataOutputEx* output) {
    byteDataOutput = output;
}

} // namespace Core
} // namespace Orvane
