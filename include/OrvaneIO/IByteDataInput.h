#pragma once

#include <Basalt/RefCount.h>
#include <OrvaneIO/Export.h>

#include <cstdint>

namespace Orvane {
namespace Core {

// A sequential source of bytes.
class ORVANEIO_API IByteDataInput : public virtual IRefCountable {
public:
    // Copies at most `size` bytes into `buffer` and returns how many it
    // copied; 0 means nothing was read (for most streams: the end of data).
    // What it throws is the stream's (see each class).
    virtual std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) = 0;

    // Asks the stream to give up a transfer that is waiting. Streams that
    // never wait do nothing.
    virtual void Cancel();

protected:
    ~IByteDataInput() override;
};

} // namespace Core
} // namespace Orvane
