#pragma once

#include <OrvaneIO/ByteDataProtocolBase.h>

#include <cstdint>

namespace Orvane {
namespace Core {

// Makes exactly one raw write: at most one buffer's worth, 0 when it fails.
// Exceptions from the raw calls pass through.
class ORVANEIO_API ByteDataOutputRawProtocol : public ByteDataOutputProtocolBase {
public:
    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override;
};

} // namespace Core
} // namespace Orvane
