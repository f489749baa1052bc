#pragma once

// The system's own handle of a pipe, a file, an event or a process, in the
// one type each platform has for it: a HANDLE on Windows, a file descriptor
// elsewhere. What the library hands out this way stays the library's unless
// the call that hands it out says otherwise; a caller closes only what it
// owns.

namespace Orvane {
namespace Core {

#if defined(_WIN32)
using NativeHandle = void*; // a HANDLE
#else
using NativeHandle = int; // a file descriptor
#endif

// No handle: what a stream without one of the system's reports.
#if defined(_WIN32)
constexpr NativeHandle kNoNativeHandle = nullptr;
#else
constexpr NativeHandle kNoNativeHandle = -1;
#endif

} // namespace Core
} // namespace Orvane
