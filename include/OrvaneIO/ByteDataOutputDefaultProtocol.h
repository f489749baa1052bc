#pragma once

#include <OrvaneIO/ByteDataProtocolBase.h>

#include <cstdint>

namespace Orvane {
namespace Core {

// Repeats raw writes until the request is complete or one fails, and returns
// the bytes moved: a request is whole unless the stream ends first.
// Exceptions from the raw calls pass through.
class ORVANEIO_API ByteDataOutputDefaultProtocol : public ByteDataOutputProtocolBase {
public:
    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override;
};

} // namespace Core
} // namespace Orvane
