// Where a file handle given as a pipe stands.
#pragma once

#include "OrvanePlatform/Win32.h"

#include <cstdint>

namespace Orvane::Platform {

// Where the next transfer on the disk file `file` starts when the transfer
// names its offset: its current position (a parent may have read or written
// part of a file it passed on). 0 where transfers ignore the offset and go
// at the descriptor's own position (POSIX).
std::uint64_t CurrentFileOffset(HANDLE file);

} // namespace Orvane::Platform
