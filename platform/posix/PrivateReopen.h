// The same pipe as a descriptor, opened again for this process alone.
//
// File status flags (O_NONBLOCK above all) belong to an open file
// description, which every process holding a copy of the descriptor shares:
// any of them can make a read or write on it block. A description opened
// here through /proc/self/fd is this process's own, and its flags stay as set.
#pragma once

#include "UniqueFd.h"

namespace Orvane::Platform {

// `fd` opened again nonblocking and close-on-exec with `access` (O_RDONLY or
// O_WRONLY); invalid where the system does not allow it (no /proc, no free
// descriptor, a FIFO without a reader yet) or the path no longer leads to
// the same pipe.
UniqueFd OpenPrivately(int fd, int access);

} // namespace Orvane::Platform
