#pragma once

#include <OrvaneIO/ByteDataProtocolBase.h>

#include <cstdint>

namespace Orvane {
namespace Core {

// Makes exactly one raw read: at most one buffer's worth, 0 when it fails.
// Exceptions from the raw calls pass through.
class ORVANEIO_API ByteDataInputRawProtocol : public ByteDataInputProtocolBase {
public:
    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override;
};

} // namespace Core
} // namespace Orvane
