#pragma once

// The system's own handle of a pipe, a file, an event or a process, in the
// one type each platform has for it: a HANDLE on Windows, a file descriptor
// elsewhere. What the library hands out this way stays the library's unless
// the call that hands it out says otherwise; a caller closes only what it
// owns.

#include <OrvaneIO/Export.h>

namespace Orvane {

class IRefCountable;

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

// Who owns a handle or descriptor given to the library (the pipes'
// CreateFromNative).
enum class HandleOwnership {
    // It stays the caller's: the stream works on a copy of its own (dup,
    // DuplicateHandle), and the caller closes the original whenever it
    // likes, also while the stream goes on.
    Kept,
    // It is the stream's from the call on, which closes it when it goes (or
    // ends); it is made close-on-exec (not inheritable). When the call
    // throws it is still the caller's.
    Taken,
};

// The handle (a descriptor on POSIX) that `stream` moves its bytes through:
// a pipe's end (on POSIX only a pipe made around a descriptor or a
// standard stream: a named pipe's end has no one descriptor), a standard
// stream, a file input or output. It stays the stream's: valid while the
// stream lives and has not ended, never to be closed by the caller.
// Reading or writing through it beside the stream mixes the two streams
// of bytes; a file's stream buffers ahead of its descriptor's position.
// kNoNativeHandle for any other stream, and once the stream has ended.
ORVANEIO_API NativeHandle NativeHandleOf(const IRefCountable& stream);

} // namespace Core
} // namespace Orvane
