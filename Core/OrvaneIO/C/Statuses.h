// Why a call failed, and the status each reason gives, listed once: the
// reasons, the statuses and their names all come from this table.
#pragma once

#include <OrvaneIO/orvane.h>

// X(reason, status)
#define ORVANE_STATUS_MAP(X)                      \
    X(None, ORVANE_OK)                            \
    X(InvalidArgument, ORVANE_E_INVALID_ARGUMENT) \
    X(Io, ORVANE_E_IO)                            \
    X(BrokenPipe, ORVANE_E_BROKEN_PIPE)           \
    X(Cancelled, ORVANE_E_CANCELLED)              \
    X(Closed, ORVANE_E_CLOSED)                    \
    X(NoMemory, ORVANE_E_NO_MEMORY)               \
    X(Unsupported, ORVANE_E_UNSUPPORTED)          \
    X(Unavailable, ORVANE_E_UNAVAILABLE)          \
    X(Failed, ORVANE_E_FAILED)                    \
    X(NoServer, ORVANE_E_NO_SERVER)               \
    X(Busy, ORVANE_E_BUSY)                        \
    X(AccessDenied, ORVANE_E_ACCESS_DENIED)       \
    X(BadName, ORVANE_E_BAD_NAME)                 \
    X(TimedOut, ORVANE_E_TIMED_OUT)               \
    X(WouldBlock, ORVANE_E_WOULD_BLOCK)

namespace Orvane {
namespace Core {
namespace CApi {

enum class Reason {
#define ORVANE_REASON(reason, status) reason,
    ORVANE_STATUS_MAP(ORVANE_REASON)
#undef ORVANE_REASON
};

constexpr int StatusOf(Reason reason) {
    switch (reason) {
#define ORVANE_REASON_STATUS(reason, status) \
    case Reason::reason:                     \
        return status;
        ORVANE_STATUS_MAP(ORVANE_REASON_STATUS)
#undef ORVANE_REASON_STATUS
    }
    return ORVANE_E_FAILED;
}

// "ORVANE_E_IO", or null for a value that is no status.
inline const char* StatusName(int status) {
#define ORVANE_STATUS_NAME(reason, code) \
    if (status == (code))                \
        return #code;
    ORVANE_STATUS_MAP(ORVANE_STATUS_NAME)
#undef ORVANE_STATUS_NAME
    return nullptr;
}

} // namespace CApi
} // namespace Core
} // namespace Orvane
