#pragma once

// Offered by the streams whose waits may have a time-out: the reading side
// by the input pipe, the duplex pipe and the standard input, the writing
// side by the output pipe, the duplex pipe and the standard output.

#include <chrono>

namespace Orvane {
namespace Core {

class ReadTimeoutSetting {
public:
    // Negative: no time-out.
    virtual void SetReadTimeout(std::chrono::milliseconds timeout) = 0;

protected:
    ~ReadTimeoutSetting() = default;
};

class WriteTimeoutSetting {
public:
    virtual void SetWriteTimeout(std::chrono::milliseconds timeout) = 0;

protected:
    ~WriteTimeoutSetting() = default;
};

// Sets the time-out of `stream`'s reads or writes where it has one; false
// for a stream without.
template <class Stream>
bool SetReadTimeoutOf(Stream& stream, std::chrono::milliseconds timeout) {
    auto* const setting = dynamic_cast<ReadTimeoutSetting*>(&stream);
    if (setting)
        setting->SetReadTimeout(timeout);
    return setting != nullptr;
}

template <class Stream>
bool SetWriteTimeoutOf(Stream& stream, std::chrono::milliseconds timeout) {
    auto* const setting = dynamic_cast<WriteTimeoutSetting*>(&stream);
    if (setting)
        setting->SetWriteTimeout(timeout);
    return setting != nullptr;
}

} // namespace Core
} // namespace Orvane
