// The POSIX ready flag: an eventfd, readable while its count is not 0.
#include "OrvanePlatform/ReadyEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "ErrorCodes.h"
#include "SysCall.h"

namespace Orvane::Platform {

std::unique_ptr<ReadyEvent> ReadyEvent::Create(std::uint32_t* error) {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        *error = Win32ErrorFromErrno(errno);
        return nullptr;
    }
    return std::unique_ptr<ReadyEvent>(new ReadyEvent(fd));
}

ReadyEvent::~ReadyEvent() {
    ::close(handle_);
}

void ReadyEvent::Set() {
    const std::uint64_t one = 1;
    RetryOnSignal([&] { return ::write(handle_, &one, sizeof one); });
}

// Reading takes the whole count; a flag already clear has nothing to read.
void ReadyEvent::Clear() {
    std::uint64_t count = 0;
    RetryOnSignal([&] { return ::read(handle_, &count, sizeof count); });
}

} // namespace Orvane::Platform
