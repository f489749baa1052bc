#include <OrvanePlatform/CFile.h>

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

static_assert(sizeof(off_t) == 8, "the file streams need 64-bit file offsets");

namespace Orvane {
namespace Platform {

std::FILE* OpenFile(const ioPath& path, const char* mode) {
    // Native POSIX paths are the UTF-8 bytes themselves.
    return std::fopen(path.native().c_str(), mode);
}

int SeekFile(std::FILE* file, std::uint64_t offset, int origin) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        errno = EINVAL;
        return -1;
    }
    return fseeko(file, static_cast<off_t>(offset), origin);
}

std::int64_t TellFile(std::FILE* file) {
    return ftello(file);
}

int ResizeFile(std::FILE* file, std::uint64_t size) {
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        errno = EFBIG;
        return -1;
    }
    return ftruncate(fileno(file), static_cast<off_t>(size));
}

} // namespace Platform
} // namespace Orvane
