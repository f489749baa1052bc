#pragma once

#include <OrvaneIO/IByteDataOutput.h>

#include <cstdint>

namespace Orvane {
namespace Core {

// An output that offers single chunked transfers besides Write.
class ORVANEIO_API IByteDataOutputEx : public virtual IByteDataOutput {
public:
    // One transfer of at most min(size, GetBufferSize()) bytes, with the
    // result rules of IByteDataInputEx::ReadRaw.
    virtual bool WriteRaw(const std::uint8_t* data, std::uint64_t size, std::uint64_t* bytesWritten) = 0;
    // The most one WriteRaw moves.
    virtual std::uint64_t GetBufferSize() = 0;

protected:
    ~IByteDataOutputEx() override;
};

} // namespace Core
} // namespace Orvane
