#pragma once

// A short, bounded spin for a hand-off between two threads that is about to
// complete. Blocking on a condition variable costs a sleep and a cross-CPU
// wake-up (tens of microseconds); when the other side answers within a few
// microseconds, watching a flag first avoids both. The spin gives up after a
// fixed time, so an idle waiter blocks as usual and never burns a core.
//
// Spinning pays only when the other side runs at the same time on another
// CPU. So it is left out when this process may use only one CPU (its
// affinity mask, or a CPU quota such as a container's), and each call site
// stops spinning for a while when its spins keep running out.

#include <atomic>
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

// How many CPUs this process may keep busy at once: the CPUs of its affinity
// mask, fewer when a CPU quota allows less. Looked up again now and then, as
// either may change while the process runs.
unsigned UsableCpus();

// Computes the CPU count behind UsableCpus from the size of the affinity
// mask and a quota of `quota` microseconds per `period` (quota <= 0: none).
unsigned CpusWithin(unsigned affinityCpus, long long quota, long long period);

// Whether spinning pays at one call site: after a few spins in a row that
// ran out, the site blocks at once for a number of calls that doubles with
// each further run-out (up to a limit), then tries a spin again. One spin
// that succeeds restores it.
class SpinGate {
public:
    bool ShouldSpin() {
        unsigned skip = skipLeft.load(std::memory_order_relaxed);
        if (skip == 0)
            return true;
        skipLeft.store(skip - 1, std::memory_order_relaxed);
        return false;
    }

    void Record(bool succeeded) {
        if (succeeded) {
            misses.store(0, std::memory_order_relaxed);
            backoff.store(0, std::memory_order_relaxed);
            return;
        }
        const unsigned missed = misses.load(std::memory_order_relaxed) + 1;
        misses.store(missed, std::memory_order_relaxed);
        if (missed < kMissesBeforeBackoff)
            return;
        const unsigned current = backoff.load(std::memory_order_relaxed);
        const unsigned next = current == 0 ? kFirstBackoff : (current >= kMaxBackoff ? kMaxBackoff : 2 * current);
        backoff.store(next, std::memory_order_relaxed);
        skipLeft.store(next, std::memory_order_relaxed);
    }

private:
    static constexpr unsigned kMissesBeforeBackoff = 4;
    static constexpr unsigned kFirstBackoff = 16;
    static constexpr unsigned kMaxBackoff = 1024;

    // Hints only: a lost update between threads just shifts when the next
    // spin is tried.
    std::atomic<unsigned> misses{0};
    std::atomic<unsigned> backoff{0};
    std::atomic<unsigned> skipLeft{0};
};

// Returns true as soon as `done()` holds, false once the limit has passed.
// Where the other side cannot run while we spin, or the gate says spins do
// not pay here, it only looks once.
template <class Done>
bool SpinUntil(SpinGate& gate, Done done) {
    if (UsableCpus() <= 1 || !gate.ShouldSpin())
        return done();
    const auto deadline = std::chrono::steady_clock::now() + kSpinLimit;
    for (unsigned round = 1;; ++round) {
        if (done()) {
            gate.Record(true);
            return true;
        }
        CpuRelax();
        // Reading the clock costs more than a relax; look at it now and then.
        if (round % 64 == 0 && std::chrono::steady_clock::now() >= deadline) {
            const bool succeeded = done();
            gate.Record(succeeded);
            return succeeded;
        }
    }
}

// The same with one gate per call site (each lambda is its own type).
template <class Done>
bool SpinUntil(Done done) {
    static SpinGate gate;
    return SpinUntil(gate, done);
}

} // namespace Core
} // namespace Orvane
