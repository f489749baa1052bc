#include "PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ErrorCodes.h"

namespace Orvane::Platform {

DWORD CheckPrivateFolder(const std::string& folder) {
    struct stat info;
    if (::lstat(folder.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno);
    if (!S_ISDIR(info.st_mode)) return ERROR_ACCESS_DENIED;  // symbolic link or other
    if (info.st_uid != ::geteuid()) return ERROR_ACCESS_DENIED;
    if (info.st_mode & (S_IWGRP | S_IWOTH)) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

DWORD PreparePrivateFolder(const std::string& folder) {
    // mkdir never follows a symbolic link in the last component.
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // The umask may have taken bits the owner needs.
        if (::chmod(folder.c_str(), 0700) != 0) return Win32ErrorFromErrno(errno);
    } else if (errno != EEXIST) {
        return errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno);
    }
    DWORD error = CheckPrivateFolder(folder);
    return error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error;
}

}  // namespace Orvane::Platform
