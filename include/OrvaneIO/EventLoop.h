#pragma once

// Fitting a channel or a pipe's input into an event loop (poll, epoll,
// WaitForMultipleObjects, Qt, libuv, Asio): a native handle the loop
// watches, and a read that never waits. Both are asked of the object with
// its class's functions:
//
//   CommunicationChannel::WaitHandleOf / TryRead   a channel with a reader thread
//   DataInputPipe::WaitHandleOf / TryRead          an input pipe, or the input
//                                                  of a DataInputOutputPipe
//
// The handle: a file descriptor that polls readable (POSIX) or an event
// HANDLE that is signalled (Windows). It is the object's: the caller never
// closes it, and it is valid until the object is destroyed (stop watching it
// first). Any number of threads may wait on it. Watch it for reading only
// (POLLIN, EPOLLIN, QSocketNotifier::Read, UV_READABLE).
//
// The loop's round: wait for the handle, then call TryRead until it says
// NothingYet, then wait again. What a signalled handle promises is told by
// each class; on both a TryRead after the wait finds what there is, and once
// the object has ended the handle stays signalled and every TryRead tells
// the end again.
//
// TryRead beside the blocking calls: Read, Cancel and the time-outs
// (Timeout.h) work as before, and TryRead neither waits nor has a time-out.
// What one read takes, the other does not see: no byte or message is
// delivered twice or lost between them.

#include <OrvaneIO/NativeHandle.h>

namespace Orvane {
namespace Core {

// What a TryRead came to. The count it reports is 0 but for Read.
enum class TryReadResult {
    Read,       // bytes were read: the count says how many
    NothingYet, // nothing is there now, and more may come: wait again
    Ended,      // nothing more will come: the data or the stream has ended
    Cancelled,  // a Cancel has ended it
};

} // namespace Core
} // namespace Orvane
