#include "SpinWait.h"

#include <OrvanePlatform/CpuCount.h>

#include <atomic>
#include <chrono>

namespace Orvane {
namespace Core {
namespace {

unsigned LookUpCpus() {
    long long quota = -1;
    long long period = 100000;
    Platform::CpuQuota(quota, period);
    return CpusWithin(Platform::AffinityCpuCount(), quota, period);
}

} // namespace

unsigned CpusWithin(unsigned affinityCpus, long long quota, long long period) {
    unsigned cpus = affinityCpus ? affinityCpus : 1;
    if (quota > 0 && period > 0) {
        // A quota of 1.5 CPUs lets two threads run at once for part of the
        // time, which is not enough for a spin to pay: round down, but to
        // at least one.
        const long long allowed = quota / period;
        if (allowed < static_cast<long long>(cpus))
            cpus = allowed > 0 ? static_cast<unsigned>(allowed) : 1;
    }
    return cpus;
}

unsigned UsableCpus() {
    using Clock = std::chrono::steady_clock;
    static std::atomic<unsigned> cpus{0};
    static std::atomic<Clock::rep> nextLookUp{0};
    const Clock::rep now = Clock::now().time_since_epoch().count();
    const unsigned known = cpus.load(std::memory_order_relaxed);
    Clock::rep due = nextLookUp.load(std::memory_order_relaxed);
    if (known != 0 && now < due)
        return known;
    // Whoever moves the next look-up on does this one; the others go on
    // with what is known.
    const Clock::rep next = now + std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count();
    if (!nextLookUp.compare_exchange_strong(due, next, std::memory_order_relaxed) && known != 0)
        return known;
    const unsigned found = LookUpCpus();
    cpus.store(found, std::memory_order_relaxed);
    return found;
}

} // namespace Core
} // namespace Orvane
