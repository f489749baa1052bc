#pragma once

#include <OrvaneIO/IByteDataOutputEx.h>
#include <OrvaneIO/IByteDataOutputProtocol.h>

#include <cstdint>

namespace Orvane {
namespace Core {

// Makes exactly one raw write: at most one buffer's worth, 0 when it fails.
// A copy is bound to the same stream as its original, and destroying a
// protocol leaves the stream alone. Unbound, every call logs one ERROR line
// and returns 0. Exceptions from the raw calls pass through.
class ORVANEIO_API ByteDataOutputRawProtocol : public virtual IByteDataOutputProtocol {
public:
    ByteDataOutputRawProtocol() = default;
    ByteDataOutputRawProtocol(const ByteDataOutputRawProtocol&) = default;
    ByteDataOutputRawProtocol& operator=(const ByteDataOutputRawProtocol&) = default;
    ~ByteDataOutputRawProtocol() override;

    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override;
    void SetByteDataOutput(IByteDataOutputEx* output) override;

private:
    IByteDataOutputEx* byteDataOutput = nullptr;
};

} // namespace Core
} // namespace Orvane
