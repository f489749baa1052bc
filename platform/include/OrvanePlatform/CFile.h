#pragma once

// The C runtime's buffered files with 64-bit offsets. Windows opens by the
// wide path and seeks with _fseeki64; POSIX opens by the UTF-8 path and
// seeks with fseeko. Every call leaves errno as the runtime set it, so the
// caller can read it straight after a failure.

#include <Basalt/ioPath.h>

#include <cstdint>
#include <cstdio>

namespace Orvane {
namespace Platform {

// fopen with a mode such as "rb" or "wb"; null on failure.
std::FILE* OpenFile(const ioPath& path, const char* mode);

// fseek with a 64-bit offset. 0 on success. An offset beyond the largest
// signed 64-bit value fails with EINVAL instead of wrapping to a negative one.
int SeekFile(std::FILE* file, std::uint64_t offset, int origin);

// ftell with a 64-bit result; -1 on failure.
std::int64_t TellFile(std::FILE* file);

// Cuts or zero-extends the file to `size` bytes. The caller flushes first.
// 0 on success, -1 with errno set on failure. The stream position is not moved.
int ResizeFile(std::FILE* file, std::uint64_t size);

} // namespace Platform
} // namespace Orvane
