/*
 * Maps errno values to Win32 codes through one switch, in which related causes share a code.
 */
#include "ErrorCodes.h"

#include <cerrno>

namespace Orvane::Platform {

DWORD Win32ErrorFromErrno(int error) {
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
    case ENOBUFS:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    // EPIPE comes from writing to a pipe or socket whose reader has gone, hence the write-side
    // code.
    case EPIPE:
        return ERROR_NO_DATA;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EIO:
        return ERROR_IO_DEVICE;
    case EOPNOTSUPP:
        return ERROR_NOT_SUPPORTED;
    // EAGAIN and EINTR also land here, so a caller that wants to wait or retry must test for them
    // before translating.
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace Orvane::Platform
