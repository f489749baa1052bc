#pragma once

#include <OrvaneIO/IByteDataInputEx.h>
#include <OrvaneIO/IByteDataInputProtocol.h>

#include <cstdint>

namespace Orvane {
namespace Core {

// Makes exactly one raw read: at most one buffer's worth, 0 when it fails.
// A copy is bound to the same stream as its original, and destroying a
// protocol leaves the stream alone. Unbound, every call logs one ERROR line
// and returns 0. Exceptions from the raw calls pass through.
class ORVANEIO_API ByteDataInputRawProtocol : public virtual IByteDataInputProtocol {
public:
    ByteDataInputRawProtocol() = default;
    ByteDataInputRawProtocol(const ByteDataInputRawProtocol&) = default;
    ByteDataInputRawProtocol& operator=(const ByteDataInputRawProtocol&) = default;
    ~ByteDataInputRawProtocol() override;

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override;
    void SetByteDataInput(IByteDataInputEx* input) override;

private:
    IByteDataInputEx* byteDataInput = nullptr;
};

} // namespace Core
} // namespace Orvane
