#pragma once

// What the system tells of the CPUs this process may use: the CPUs of its
// affinity mask, and a CPU quota that allows less (a control group's, as a
// container has). No allocation: the look-up may run inside code that
// counts them.

namespace Orvane {
namespace Platform {

// The CPUs in this process's affinity mask, at least 1; the machine's count
// when the mask cannot be read.
unsigned AffinityCpuCount();

// The CPU quota of this process, `quota` microseconds of CPU time per
// `period` microseconds; quota <= 0 when there is none or it cannot be read
// (on Windows: always none).
void CpuQuota(long long& quota, long long& period);

} // namespace Platform
} // namespace Orvane
