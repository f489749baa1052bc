#include <OrvanePlatform/CFile.h>

#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

namespace Orvane {
namespace Platform {

FileHandle OpenFile(const ioPath& path, const char* mode) {
    // A name given in bytes that are not UTF-8 names no file: refused, as
    // the system refuses a name it cannot take, instead of opening the name
    // with U+FFFD in their place.
    if (!path.is_convertible()) {
        errno = EILSEQ;
        return FileHandle();
    }
    // _wfopen takes the mode in wide characters too; the modes are ASCII.
    // It refuses a folder itself (EACCES).
    const std::string narrow(mode);
    const std::wstring wideMode(narrow.begin(), narrow.end());
    return FileHandle(_wfopen(path.wstring().c_str(), wideMode.c_str()));
}

Core::NativeHandle NativeHandleOfFile(std::FILE* file) {
    const intptr_t handle = file ? _get_osfhandle(_fileno(file)) : -1;
    return handle == -1 ? Core::kNoNativeHandle : reinterpret_cast<Core::NativeHandle>(handle);
}

int SeekFile(std::FILE* file, std::uint64_t offset, int origin) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<__int64>::max())) {
        errno = EINVAL;
        return -1;
    }
    return _fseeki64(file, static_cast<__int64>(offset), origin);
}

std::int64_t TellFile(std::FILE* file) {
    return _ftelli64(file);
}

// The runtime's seek empties its buffer and moves the handle's pointer.
void SettleFile(std::FILE* file) {
    const __int64 at = _ftelli64(file);
    if (at >= 0)
        _fseeki64(file, at, SEEK_SET);
}

int ResizeFile(std::FILE* file, std::uint64_t size) {
    if (size > static_cast<std::uint64_t>(std::numeric_limits<__int64>::max())) {
        errno = EFBIG;
        return -1;
    }
    // _chsize_s returns the error number instead of setting errno.
    const errno_t error = _chsize_s(_fileno(file), static_cast<__int64>(size));
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

} // namespace Platform
} // namespace Orvane
