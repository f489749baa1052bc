#include <OrvaneIO/ByteDataInputDefaultProtocol.h>

#include <glog/logging.h>

namespace Orvane {
namespace Core {

ByteDataInputDefaultProtocol::~ByteDataInputDefaultProtocol() = default;

std::uint64_t ByteDataInputDefaultProtocol::Read(std::uint8_t* buffer, std::uint64_t size) {
    if (!byteDataInput) {
        LOG(ERROR) << "Implementation IByteDataInputEx not defined";
        return 0;
    }
    // One raw call even for a size of 0; a raw call that moves 0 bytes does
    // not end the loop, only a failure or a complete request does.
    std::uint64_t total = 0;
    do {
        std::uint64_t count = 0; // a failed raw call leaves it untouched
        if (!byteDataInput->ReadRaw(buffer + total, size - total, &count))
            break;
        total += count;
    } while (total < size);
    return total;
}

void ByteDataInputDefaultProtocol::SetByteDataInput(IByteDataInputEx* input) {
    byteDataInput = input;
}

} // namespace Core
} // namespace Orvane
