#pragma once

// The C runtime's buffered files with 64-bit offsets. Windows opens by the
// wide path and seeks with _fseeki64; POSIX opens by the UTF-8 path and
// seeks with fseeko. Every call leaves errno as the runtime set it, so the
// caller can read it straight after a failure.

#include <Basalt/ioPath.h>
#include <OrvaneIO/NativeHandle.h>

#include <cstdint>
#include <cstdio>
#include <memory>

namespace Orvane {
namespace Platform {

// Closes the file it owns; the result of the close is not looked at.
struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// The one owner of an open file.
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// fopen with a mode such as "rb" or "wb"; empty on failure. A folder is
// refused with EISDIR whatever the mode (POSIX would open one for reading,
// and every read of it would then fail). The file is not inherited by
// child processes (close-on-exec).
FileHandle OpenFile(const ioPath& path, const char* mode);

// The descriptor (on Windows, the handle) under `file`.
Core::NativeHandle NativeHandleOfFile(std::FILE* file);

// fseek with a 64-bit offset. 0 on success. An offset beyond the largest
// signed 64-bit value fails with EINVAL instead of wrapping to a negative one.
int SeekFile(std::FILE* file, std::uint64_t offset, int origin);

// ftell with a 64-bit result; -1 on failure.
std::int64_t TellFile(std::FILE* file);

// Puts the offset of the descriptor (the handle) under `file` where the
// stream stands and drops what the runtime read ahead of it, before
// another user of the descriptor (a child) reads on from there.
void SettleFile(std::FILE* file);

// Cuts or zero-extends the file to `size` bytes. The caller flushes first.
// 0 on success, -1 with errno set on failure. The stream position is not moved.
int ResizeFile(std::FILE* file, std::uint64_t size);

} // namespace Platform
} // namespace Orvane
