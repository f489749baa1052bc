#pragma once

#include <Basalt/RefCount.h>
#include <OrvaneIO/Export.h>

#include <cstdint>

namespace Orvane {
namespace Core {

// A sequential sink of bytes.
class ORVANEIO_API IByteDataOutput : public virtual IRefCountable {
public:
    // Writes at most `size` bytes from `data` and returns how many it wrote;
    // less than `size` (for pipes: 0) when the sink has ended. What it throws
    // is the stream's (see each class).
    virtual std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) = 0;

    // Asks the stream to give up a transfer that is waiting. Streams that
    // never wait do nothing.
    virtual void Cancel();

protected:
    IByteDataOutput();
    ~IByteDataOutput() override;
};

} // namespace Core
} // namespace Orvane
