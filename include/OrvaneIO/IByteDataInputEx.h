#pragma once

#include <OrvaneIO/IByteDataInput.h>

#include <cstdint>

namespace Orvane {
namespace Core {

// An input that offers single chunked transfers besides Read.
class ORVANEIO_API IByteDataInputEx : public virtual IByteDataInput {
public:
    // One transfer of at most min(size, GetBufferSize()) bytes. true: the
    // transfer succeeded and *bytesRead holds its count (maybe short, maybe
    // 0). false: the stream has ended, broken or been cancelled, and
    // *bytesRead is left untouched.
    virtual bool ReadRaw(std::uint8_t* buffer, std::uint64_t size, std::uint64_t* bytesRead) = 0;
    // The most one ReadRaw moves.
    virtual std::uint64_t GetBufferSize() = 0;

protected:
    ~IByteDataInputEx() override;
};

} // namespace Core
} // namespace Orvane
