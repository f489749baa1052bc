#include <OrvanePlatform/CpuCount.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <thread>

namespace Orvane {
namespace Platform {
namespace {

// Reads a small file whole into `text` (NUL-terminated). No allocation: the
// look-up may run inside code that counts them.
bool ReadSmallFile(const char* path, char* text, std::size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t used = 0;
    for (;;) {
        const ssize_t got = ::read(fd, text + used, size - 1 - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        used += static_cast<std::size_t>(got);
        if (used == size - 1)
            break;
    }
    ::close(fd);
    text[used] = '\0';
    return used > 0;
}

// The process's control group for the CPU controller, from
// /proc/self/cgroup: the unified hierarchy's ("0::/path") or the first
// version's ("N:...cpu...:/path").
bool CgroupPath(bool unified, char* path, std::size_t size) {
    char text[4096];
    if (!ReadSmallFile("/proc/self/cgroup", text, sizeof text))
        return false;
    for (char* line = text; *line;) {
        char* end = std::strchr(line, '\n');
        if (end)
            *end = '\0';
        char* first = std::strchr(line, ':');
        char* second = first ? std::strchr(first + 1, ':') : nullptr;
        bool match = false;
        if (second) {
            *second = '\0';
            const char* controllers = first + 1;
            if (unified) {
                match = first == line + 1 && line[0] == '0' && *controllers == '\0';
            } else {
                for (const char* name = controllers; *name && !match;) {
                    const char* comma = std::strchr(name, ',');
                    const std::size_t length = comma ? static_cast<std::size_t>(comma - name) : std::strlen(name);
                    match = length == 3 && std::strncmp(name, "cpu", 3) == 0;
                    name = comma ? comma + 1 : name + length;
                }
            }
        }
        if (match && std::strlen(second + 1) < size) {
            std::strcpy(path, second + 1);
            return true;
        }
        if (!end)
            break;
        line = end + 1;
    }
    return false;
}

// Reads numbers from a file: "max 100000" reads as -1 then 100000.
int ReadNumbers(const char* path, long long* numbers, int count) {
    char text[256];
    if (!ReadSmallFile(path, text, sizeof text))
        return 0;
    int found = 0;
    for (char* at = text; found < count;) {
        while (*at == ' ' || *at == '\n' || *at == '\t')
            ++at;
        if (*at == '\0')
            break;
        if (std::strncmp(at, "max", 3) == 0) {
            numbers[found++] = -1;
            at += 3;
            continue;
        }
        char* end = nullptr;
        const long long value = std::strtoll(at, &end, 10);
        if (end == at)
            break;
        numbers[found++] = value;
        at = end;
    }
    return found;
}

} // namespace

// The group's own files are read where they are visible, else those at the
// root of the mount (what a container sees of its own group).
void CpuQuota(long long& quota, long long& period) {
    quota = -1;
    period = 100000;
    char group[1024];
    char file[1200];
    if (CgroupPath(true, group, sizeof group)) {
        for (const char* dir : {static_cast<const char*>(group), ""}) {
            std::snprintf(file, sizeof file, "/sys/fs/cgroup%s/cpu.max", dir);
            long long numbers[2];
            if (ReadNumbers(file, numbers, 2) == 2) {
                quota = numbers[0];
                period = numbers[1];
                return;
            }
        }
    }
    if (CgroupPath(false, group, sizeof group)) {
        for (const char* root : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
            for (const char* dir : {static_cast<const char*>(group), ""}) {
                long long quotaValue = 0;
                long long periodValue = 0;
                std::snprintf(file, sizeof file, "%s%s/cpu.cfs_quota_us", root, dir);
                if (ReadNumbers(file, &quotaValue, 1) != 1)
                    continue;
                std::snprintf(file, sizeof file, "%s%s/cpu.cfs_period_us", root, dir);
                if (ReadNumbers(file, &periodValue, 1) != 1)
                    continue;
                quota = quotaValue;
                period = periodValue;
                return;
            }
        }
    }
}

unsigned AffinityCpuCount() {
    // Large enough for any machine this runs on; the kernel rejects a mask
    // smaller than its own, so grow until it fits.
    for (int cpus = 1024; cpus <= 65536; cpus *= 4) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set)
            break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            const int count = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            return count > 0 ? static_cast<unsigned>(count) : 1;
        }
        CPU_FREE(set);
    }
    const unsigned machine = std::thread::hardware_concurrency();
    return machine ? machine : 1;
}

} // namespace Platform
} // namespace Orvane
