// The outcome of one nonblocking attempt at a transfer.
#pragma once

#include "OrvanePlatform/Win32.h"

namespace Orvane::Platform {

enum class OpKind { Read, Write, Connect };

struct IoResult {
    enum class Status { Done, WouldBlock, Failed };
    Status status;
    DWORD count;
    DWORD error;

    static IoResult Done(DWORD count) { return {Status::Done, count, ERROR_SUCCESS}; }
    static IoResult WouldBlock() { return {Status::WouldBlock, 0, ERROR_IO_PENDING}; }
    static IoResult Failed(DWORD error) { return {Status::Failed, 0, error}; }
};

// What to poll() for until an attempt that would block can go on.
struct PollTarget {
    int fd = -1;
    short events = 0;
    // Polled beside `fd` for its hang-up or error alone (a connection whose
    // end is the peer's death while the data goes elsewhere), or -1.
    int hangUp = -1;
};

} // namespace Orvane::Platform
