/*
 * Counts the CPUs in the process's affinity mask, never fewer than 1; the quota and period are
 * constants.
 */
#include <OrvanePlatform/CpuCount.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <thread>

namespace Orvane {
namespace Platform {

unsigned AffinityCpuCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) {
        const unsigned machine = std::thread::hardware_concurrency();
        // hardware_concurrency gives 0 when it cannot tell.
        return machine ? machine : 1;
    }
    unsigned count = 0;
    // Each pass clears the lowest set bit: 1011, 1010, 1000, 0 counts 3.
    for (; process; process &= process - 1)
        ++count;
    return count;
}

void CpuQuota(long long& quota, long long& period) {
    quota = -1;
    period = 100000;
}

} // namespace Platform
} // namespace Orvane
