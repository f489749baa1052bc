#include <OrvaneIO/ByteDataInputRawProtocol.h>

#include <glog/logging.h>

namespace Orvane {
namespace Core {

ByteDataInputRawProtocol::~ByteDataInputRawProtocol() = default;

std::uint64_t ByteDataInputRawProtocol::Read(std::uint8_t* buffer, std::uint64_t size) {
    if (!byteDataInput) {
        LOG(ERROR) << "Implementation IByteDataInputEx not defined";
        return 0;
    }
    // The result is not needed: a failed raw call leaves the count at 0.
    std::uint64_t count = 0;
    byteDataInput->ReadRaw(buffer, size, &count);
    return count;
}

void ByteDataInputRawProtocol::SetByteDataInput(IByteDataInputEx* input) {
    byteDataInput = input;
}

} // namespace Core
} // namespace Orvane
