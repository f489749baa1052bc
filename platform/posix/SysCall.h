// How a system call of this layer meets signals and a descriptor that is
// not ready, in one place: a signal never ends a call (it is made again),
// and EAGAIN (or EWOULDBLOCK) is "would block", never a failure.
#pragma once

#include <cerrno>
#include <cstdint>

#include "IoResult.h"

namespace Orvane::Platform {

// The result of `call`, made again for as long as a signal cut it short.
template <class Call>
auto RetryOnSignal(const Call& call) -> decltype(call()) {
    for (;;) {
        const auto result = call();
        if (!(result < 0 && errno == EINTR))
            return result;
    }
}

inline bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// One nonblocking transfer (`call` returns a count, or -1 with errno), made
// again through signals: Done with the count, WouldBlock when the
// descriptor is not ready, else Failed with `failure(errno)`.
template <class Call, class Failure>
IoResult Attempted(const Call& call, const Failure& failure) {
    const auto result = RetryOnSignal(call);
    if (result >= 0)
        return IoResult::Done(static_cast<DWORD>(result));
    if (WouldBlock(errno))
        return IoResult::WouldBlock();
    return IoResult::Failed(failure(errno));
}

} // namespace Orvane::Platform
