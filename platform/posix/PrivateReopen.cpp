/*
 * Opens a descriptor's /proc/self/fd path again and returns the result only when fstat finds the
 * same device and inode on both.
 */
#include "PrivateReopen.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

namespace Orvane::Platform {

UniqueFd OpenPrivately(int fd, int access) {
    if (access != O_RDONLY && access != O_WRONLY)
        return UniqueFd();
    // At most 26 bytes are needed: 14 for the prefix, 11 for an int, 1 for the terminator.
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // O_NONBLOCK also keeps the open itself from waiting for a FIFO's other end.
    UniqueFd reopened(::open(path, access | O_NONBLOCK | O_CLOEXEC));
    struct stat original, again;
    if (!reopened.Valid() || ::fstat(fd, &original) != 0 || ::fstat(reopened.Get(), &again) != 0 ||
        original.st_dev != again.st_dev || original.st_ino != again.st_ino)
        return UniqueFd();
    return reopened;
}

} // namespace Orvane::Platform
