#include <OrvanePlatform/CFile.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>

static_assert(sizeof(off_t) == 8, "the file streams need 64-bit file offsets");

namespace Orvane {
namespace Platform {

FileHandle OpenFile(const ioPath& path, const char* mode) {
    // Native POSIX paths are the UTF-8 bytes themselves; "e" is O_CLOEXEC.
    const std::string closeOnExec = std::string(mode) + "e";
    FileHandle file(std::fopen(path.native().c_str(), closeOnExec.c_str()));
    struct stat status;
    if (file && ::fstat(fileno(file.get()), &status) == 0 && S_ISDIR(status.st_mode)) {
        file.reset();
        errno = EISDIR;
    }
    return file;
}

Core::NativeHandle NativeHandleOfFile(std::FILE* file) {
    return file ? fileno(file) : Core::kNoNativeHandle;
}

int SeekFile(std::FILE* file, std::uint64_t offset, int origin) {
    // The largest off_t is 2^63 - 1, so an offset of 2^63 stops here.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        errno = EINVAL;
        return -1;
    }
    return fseeko(file, static_cast<off_t>(offset), origin);
}

std::int64_t TellFile(std::FILE* file) {
    return ftello(file);
}

// On an input stream, fflush does just that (POSIX); a seek within the
// buffer would not reach the descriptor.
void SettleFile(std::FILE* file) {
    std::fflush(file);
}

int ResizeFile(std::FILE* file, std::uint64_t size) {
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        errno = EFBIG;
        return -1;
    }
    // This works on the descriptor beneath the stream, so bytes still buffered would be written
    // after the cut and could lengthen the file again.
    return ftruncate(fileno(file), static_cast<off_t>(size));
}

} // namespace Platform
} // namespace Orvane
