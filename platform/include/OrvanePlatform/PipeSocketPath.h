// Where a pipe name lives on this system.
#pragma once

#include <string>

#include "OrvanePlatform/PipeNameEncoding.h"
#include "OrvanePlatform/Win32.h"

namespace Orvane::Platform {

// The path a pipe name "\\.\pipe\X", read as `encoding` says, stands for:
// on POSIX the Unix socket in this user's pipe folder, on Windows the name
// itself. Returns an empty string and sets the thread's last error
// (ERROR_INVALID_NAME, or ERROR_FILENAME_EXCED_RANGE when the path would be
// longer than PATH_MAX) when there is none. Creates and checks nothing. The
// path is the socket's real one: in a deep folder it is longer than a socket
// address holds (the ends reach it through the folder's descriptor; another
// program connects from inside the folder).
#ifndef _WIN32
__attribute__((visibility("hidden")))
#endif
std::string
PipeSocketPath(const std::string& name, NameEncoding encoding = NameEncoding::Ansi);

} // namespace Orvane::Platform
