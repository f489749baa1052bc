#pragma once

// The deadline of a wait given a time-out in milliseconds.

#include <chrono>

namespace Orvane {
namespace Core {

// `timeout` from now. None (the clock's end, which every wait takes for no
// deadline) for a negative time-out, and for one longer than the clock can
// count from now: added, it would overflow into the past and end the wait
// at once.
inline std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    if (timeout.count() < 0 ||
        timeout >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now))
        return Clock::time_point::max();
    return now + timeout;
}

} // namespace Core
} // namespace Orvane
