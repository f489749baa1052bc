#include "LazyWake.h"

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "SysCall.h"

namespace Orvane::Platform {

namespace {

// How many of the lowest free descriptors below the limit are never taken.
constexpr rlim_t kLeftToTheCaller = 16;

int MakeEventFd() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return -1;
    // Descriptors are handed out lowest first: one this close to the limit
    // means that at most that many are left.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(fd) + kLeftToTheCaller >= limit.rlim_cur) {
        ::close(fd);
        errno = EMFILE;
        return -1;
    }
    return fd;
}

} // namespace

LazyWake::~LazyWake() {
    if (const int fd = fd_.load(); fd >= 0)
        ::close(fd);
}

int LazyWake::Get() {
    int fd = fd_.load();
    if (fd >= 0)
        return fd;
    const int made = MakeEventFd();
    if (made < 0)
        return -1;
    if (fd_.compare_exchange_strong(fd, made))
        return made;
    ::close(made);
    return fd;
}

void LazyWake::Signal() const {
    if (const int fd = fd_.load(); fd >= 0) {
        const std::uint64_t one = 1;
        RetryOnSignal([&] { return ::write(fd, &one, sizeof one); });
    }
}

} // namespace Orvane::Platform
