#pragma once

#include <OrvaneIO/ByteDataProtocolBase.h>

#include <cstdint>

namespace Orvane {
namespace Core {

// Repeats raw reads until the request is complete or one fails, and returns
// the bytes moved: a request is whole unless the stream ends first.
// Exceptions from the raw calls pass through.
class ORVANEIO_API ByteDataInputDefaultProtocol : public ByteDataInputProtocolBase {
public:
    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override;
};

} // namespace Core
} // namespace Orvane
