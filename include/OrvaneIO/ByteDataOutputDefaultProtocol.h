#pragma once

#include <OrvaneIO/IByteDataOutputEx.h>
#include <OrvaneIO/IByteDataOutputProtocol.h>

#include <cstdint>

namespace Orvane {
namespace Core {

// Repeats raw writes until the request is complete or one fails, and returns
// the bytes moved: a request is whole unless the stream ends first.
// A copy is bound to the same stream as its original, and destroying a
// protocol leaves the stream alone. Unbound, every call logs one ERROR line
// and returns 0. Exceptions from the raw calls pass through.
class ORVANEIO_API ByteDataOutputDefaultProtocol : public virtual IByteDataOutputProtocol {
public:
    ByteDataOutputDefaultProtocol() = default;
    ByteDataOutputDefaultProtocol(const ByteDataOutputDefaultProtocol&) = default;
    ByteDataOutputDefaultProtocol& operator=(const ByteDataOutputDefaultProtocol&) = default;
    ~ByteDataOutputDefaultProtocol() override;

    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override;
    void SetByteDataOutput(IByteDataOutputEx* output) override;

private:
    IByteDataOutputEx* byteDataOutput = nullptr;
};

} // namespace Core
} // namespace Orvane
