#pragma once

// Offered by the library's pipe inputs that an event loop can watch: the
// input pipe, and the duplex pipe for its reading side (EventLoop.h).

#include <OrvaneIO/EventLoop.h>

#include <cstdint>

namespace Orvane {
namespace Core {

class ReadyInput {
public:
    virtual NativeHandle ReadWaitHandle() = 0;
    virtual TryReadResult TryReadNow(std::uint8_t* buffer, std::uint64_t size, std::uint64_t& count) = 0;

protected:
    ~ReadyInput() = default;
};

} // namespace Core
} // namespace Orvane
