#pragma once

// Waiting on the native handles the library hands to event loops, as a
// plain loop does: poll on POSIX, WaitForMultipleObjects on Windows.

#include <OrvaneIO/NativeHandle.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#endif

#include <chrono>
#include <vector>

namespace OrvaneTest {

// The index of a signalled handle among `handles`, or -1 when none was
// signalled within `limit`.
inline int WaitForAny(const std::vector<Orvane::Core::NativeHandle>& handles, std::chrono::milliseconds limit) {
#if defined(_WIN32)
    const DWORD waited = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                                static_cast<DWORD>(limit.count()));
    if (waited >= WAIT_OBJECT_0 && waited < WAIT_OBJECT_0 + handles.size())
        return static_cast<int>(waited - WAIT_OBJECT_0);
    return -1;
#else
    std::vector<pollfd> fds;
    for (const int handle : handles)
        fds.push_back(pollfd{handle, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), static_cast<int>(limit.count())) <= 0)
        return -1;
    for (std::size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents != 0)
            return static_cast<int>(i);
    return -1;
#endif
}

inline bool SignalledWithin(Orvane::Core::NativeHandle handle, std::chrono::milliseconds limit) {
    return WaitForAny({handle}, limit) == 0;
}

// Signalled now, without waiting.
inline bool Signalled(Orvane::Core::NativeHandle handle) {
    return SignalledWithin(handle, std::chrono::milliseconds(0));
}

} // namespace OrvaneTest
