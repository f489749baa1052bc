// The per-user folder that holds pipe sockets, checked before every use.
//
// It must be a real directory (not a symbolic link) owned by this user and
// writable by no one else; otherwise another user could plant or watch
// sockets in it. The folder is opened once and checked through that
// descriptor, and everything inside it is reached through the descriptor
// too, so a folder renamed or replaced after the check (its parent may be a
// shared TMPDIR that anyone can write) is never the one used. A folder that
// fails the checks is refused, nothing is created inside it, and a refusal
// text says what is wrong with it.
#pragma once

#include <sys/un.h>

#include <string>

#include "OrvanePlatform/Win32.h"
#include "UniqueFd.h"

namespace Orvane::Platform {

class PrivateFolder {
public:
    // Server side: creates the folder (mode 0700) when missing, then opens
    // and checks it. ERROR_SUCCESS, ERROR_ACCESS_DENIED for an unsafe folder
    // (with the text for the log in `*refusal`), or the failure of mkdir
    // (ERROR_PATH_NOT_FOUND when its parent is missing).
    DWORD Prepare(const std::string& path, std::string* refusal);
    // Client side: opens and checks only. ERROR_FILE_NOT_FOUND when there is
    // no folder (so no pipe), ERROR_ACCESS_DENIED when it is unsafe.
    DWORD Open(const std::string& path, std::string* refusal);

    int Fd() const { return fd_.Get(); }

    // The address by which bind and connect, which take no descriptor,
    // reach `file` in this folder: /proc/self/fd/N/file, which resolves
    // through the open descriptor and, for a hashed name, fits a socket
    // address whatever the folder's length. Only where /proc is missing or
    // that path does not fit (a long spelled-out name) is it the folder's own
    // path (the server's user is still checked on the connected socket);
    // ERROR_FILENAME_EXCED_RANGE when neither fits.
    DWORD SocketAddress(const std::string& file, sockaddr_un* address) const;

private:
    DWORD OpenChecked(bool created, std::string* refusal);

    UniqueFd fd_;
    std::string path_;
    std::string procPath_; // empty when /proc does not lead to the folder
};

// "name (uid N)", or "uid N" for a user without a name, for messages.
std::string DescribeUser(uid_t uid);

} // namespace Orvane::Platform
