// The per-user folder that holds pipe sockets, checked before every use.
//
// It must be a real directory (not a symbolic link) owned by this user and
// writable by no one else; otherwise another user could plant or watch
// sockets in it. A folder that fails the checks is refused and nothing is
// created inside it.
#pragma once

#include <string>

#include "OrvanePlatform/Win32.h"

namespace Orvane::Platform {

// Server side: creates the folder (mode 0700) when missing, then checks it.
// ERROR_SUCCESS, ERROR_ACCESS_DENIED for an unsafe folder, or the failure of
// mkdir (ERROR_PATH_NOT_FOUND when its parent is missing).
DWORD PreparePrivateFolder(const std::string& folder);

// Client side: checks only. ERROR_FILE_NOT_FOUND when there is no folder
// (so no pipe), ERROR_ACCESS_DENIED when it is unsafe.
DWORD CheckPrivateFolder(const std::string& folder);

}  // namespace Orvane::Platform
