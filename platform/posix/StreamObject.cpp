#include "StreamObject.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "SysCall.h"

namespace Orvane::Platform {

StreamObject::StreamObject(bool canRead, bool canWrite)
    : canRead_(canRead), canWrite_(canWrite), closedWake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void StreamObject::OnHandleClosed() {
    closed_.store(true);
    if (closedWake_.Valid()) {
        const std::uint64_t one = 1;
        RetryOnSignal([&] { return ::write(closedWake_.Get(), &one, sizeof one); });
    }
}

} // namespace Orvane::Platform
