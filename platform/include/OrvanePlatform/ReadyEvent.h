// What an event loop waits on, and a flag it can wait for: a descriptor
// that polls readable (POSIX: an eventfd) or a manual-reset event
// (Windows), signalled while the flag is set.
#pragma once

#include "OrvanePlatform/Win32.h"

#include <cstdint>
#include <memory>

namespace Orvane::Platform {

// A HANDLE on Windows, a file descriptor elsewhere: the library's
// NativeHandle.
#if defined(_WIN32)
using Waitable = HANDLE;
constexpr Waitable kNoWaitable = nullptr;
#else
using Waitable = int;
constexpr Waitable kNoWaitable = -1;
#endif

class ReadyEvent {
public:
    // Clear at first; null, with the system's code in *error, when it
    // cannot be made.
    static std::unique_ptr<ReadyEvent> Create(std::uint32_t* error);
    ~ReadyEvent();
    ReadyEvent(const ReadyEvent&) = delete;
    ReadyEvent& operator=(const ReadyEvent&) = delete;

    // Owned by the flag, closed with it.
    Waitable Handle() const { return handle_; }
    // Both may be repeated; any thread may call them, one at a time.
    void Set();
    void Clear();

private:
    explicit ReadyEvent(Waitable handle) : handle_(handle) {}
    const Waitable handle_;
};

} // namespace Orvane::Platform
