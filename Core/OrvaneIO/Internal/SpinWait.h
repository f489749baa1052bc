#pragma once

// A short, bounded spin for a hand-off between two threads that is about to
// complete. Blocking on a condition variable costs a sleep and a cross-CPU
// wake-up (tens of microseconds); when the other side answers within a few
// microseconds, watching a flag first avoids both. The spin gives up after a
// fixed time, so an idle waiter blocks as usual and never burns a core.

#include <chrono>
#include <thread>

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <intrin.h>
#endif

namespace Orvane {
namespace Core {

// Tells the CPU that this is a spin loop (saves power and frees the sibling
// hyper-thread); a plain yield where there is no such instruction.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    std::this_thread::yield();
#endif
}

// How long a waiter watches before it blocks: longer than a typical answer
// from a thread that is running, far shorter than anything a user could
// call idle.
constexpr std::chrono::microseconds kSpinLimit{50};

// Returns true as soon as `done()` holds, false once the limit has passed.
// On a single CPU the other side cannot run while we spin, so it returns at
// once.
template <class Done>
bool SpinUntil(Done done) {
    static const bool worthSpinning = std::thread::hardware_concurrency() > 1;
    if (!worthSpinning)
        return done();
    const auto deadline = std::chrono::steady_clock::now() + kSpinLimit;
    for (unsigned round = 1;; ++round) {
        if (done())
            return true;
        CpuRelax();
        // Reading the clock costs more than a relax; look at it now and then.
        if (round % 64 == 0 && std::chrono::steady_clock::now() >= deadline)
            return done();
    }
}

} // namespace Core
} // namespace Orvane
