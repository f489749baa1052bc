#include "PrivateFolder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "ErrorCodes.h"

namespace Orvane::Platform {

namespace {

constexpr size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

std::string OctalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Null when the folder is fit for this user's pipes, else what is wrong.
const char* Unsafe(const struct stat& info) {
    if (S_ISLNK(info.st_mode))
        return "it is a symbolic link";
    if (!S_ISDIR(info.st_mode))
        return "it is not a folder";
    if (info.st_uid != ::geteuid())
        return "it belongs to another user";
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return "others may write to it";
    return nullptr;
}

} // namespace

std::string DescribeUser(uid_t uid) {
    const std::string id = "uid " + std::to_string(uid);
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return std::string(found->pw_name) + " (" + id + ")";
    return id;
}

DWORD PrivateFolder::Open(const std::string& path, std::string* refusal) {
    path_ = path;
    // O_PATH: the folder of another user is examined even when its mode
    // keeps us out, so that the refusal can say whose it is.
    fd_.Reset(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_.Valid())
        return errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno);
    return OpenChecked(false, refusal);
}

DWORD PrivateFolder::Prepare(const std::string& path, std::string* refusal) {
    path_ = path;
    // Made only when it is missing, which it is only for the user's first server.
    fd_.Reset(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    bool created = false;
    if (!fd_.Valid() && errno == ENOENT) {
        // mkdir never follows a symbolic link in the last component.
        created = ::mkdir(path.c_str(), 0700) == 0;
        if (!created && errno != EEXIST)
            return errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno);
        fd_.Reset(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!fd_.Valid())
        return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno);
    return OpenChecked(created, refusal);
}

DWORD PrivateFolder::OpenChecked(bool created, std::string* refusal) {
    struct stat info;
    if (::fstat(fd_.Get(), &info) != 0)
        return Win32ErrorFromErrno(errno);
    // /proc/self/fd/N leads to what the descriptor holds, whatever has
    // become of the path since; it is used only once it is seen to.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_.Get());
    struct stat viaProc;
    if (::stat(proc.c_str(), &viaProc) == 0 && viaProc.st_dev == info.st_dev && viaProc.st_ino == info.st_ino)
        procPath_ = proc;
    const char* problem = Unsafe(info);
    if (!problem && created) {
        // The umask may have taken bits the owner needs.
        const std::string& target = procPath_.empty() ? path_ : procPath_;
        if (::chmod(target.c_str(), 0700) != 0 || ::fstat(fd_.Get(), &info) != 0)
            return Win32ErrorFromErrno(errno);
        problem = Unsafe(info);
    }
    if (!problem)
        return ERROR_SUCCESS;
    *refusal = "The pipe folder " + path_ + " is refused: " + problem + "; owner " + DescribeUser(info.st_uid) +
               ", mode " + OctalMode(info.st_mode) + ". Pipes need a folder of " + DescribeUser(::geteuid()) +
               " that no one else may write to: set XDG_RUNTIME_DIR, or TMPDIR, to a folder of this user's own.";
    fd_.Reset();
    return ERROR_ACCESS_DENIED;
}

DWORD PrivateFolder::SocketAddress(const std::string& file, sockaddr_un* address) const {
    // Through the descriptor wherever that fits, which a hashed name always
    // does: the folder's own path may be too long for an address.
    std::string path = procPath_.empty() ? std::string() : procPath_ + "/" + file;
    if (path.empty() || path.size() > kMaxSocketPath)
        path = path_ + "/" + file;
    if (path.size() > kMaxSocketPath)
        return ERROR_FILENAME_EXCED_RANGE;
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return ERROR_SUCCESS;
}

} // namespace Orvane::Platform
