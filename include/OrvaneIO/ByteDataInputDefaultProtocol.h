#pragma once

#include <OrvaneIO/IByteDataInputEx.h>
#include <OrvaneIO/IByteDataInputProtocol.h>

#include <cstdint>

namespace Orvane {
namespace Core {

// Repeats raw reads until the request is complete or one fails, and returns
// the bytes moved: a request is whole unless the stream ends first.
// A copy is bound to the same stream as its original, and destroying a
// protocol leaves the stream alone. Unbound, every call logs one ERROR line
// and returns 0. Exceptions from the raw calls pass through.
class ORVANEIO_API ByteDataInputDefaultProtocol : public virtual IByteDataInputProtocol {
public:
    ByteDataInputDefaultProtocol() = default;
    ByteDataInputDefaultProtocol(const ByteDataInputDefaultProtocol&) = default;
    ByteDataInputDefaultProtocol& operator=(const ByteDataInputDefaultProtocol&) = default;
    ~ByteDataInputDefaultProtocol() override;

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override;
    void SetByteDataInput(IByteDataInputEx* input) override;

private:
    IByteDataInputEx* byteDataInput = nullptr;
};

} // namespace Core
} // namespace Orvane
