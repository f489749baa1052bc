// From a pipe name to the files that stand for it.
//
// "\\.\pipe\X" (prefix in any case) is the Unix socket FOLDER/F, where
// FOLDER is $XDG_RUNTIME_DIR/orvane when XDG_RUNTIME_DIR is an absolute path,
// else ${TMPDIR:-/tmp}/orvane-UID, and F spells X folded to lower case:
// a-z, 0-9 and '-' stand for themselves, every other byte is '_' and two hex
// digits. When FOLDER/F would not fit a socket address, F is '~' and the
// SHA-256 of the folded X in hex. FOLDER itself may be longer than a socket
// address holds: the ends reach the socket through the folder's descriptor
// (PrivateFolder::SocketAddress), and F never depends on how they do, so
// every process finds the same file. X is 1 to 247 ASCII characters other
// than NUL; a UTF-8 name may hold any character but NUL, its bytes above
// 0x7f spelled out like the others and never folded, up to 256 UTF-16 units
// in all (as a wide name on Windows). Names equal under ASCII case folding
// share a socket; different names never do ('~' never occurs in a
// spelled-out name). Beside the socket, F.lock is held locked by the live
// server.
#pragma once

#include <string>

#include "OrvanePlatform/PipeNameEncoding.h"
#include "OrvanePlatform/Win32.h"

namespace Orvane::Platform {

struct PipePaths {
    std::string folder;
    std::string file;     // the socket's name in the folder
    std::string lockFile; // file.lock, beside it
    std::string socket;   // folder/file
};

// The folder for this user's pipes, from the environment; no checks.
std::string PipeFolder();

// ERROR_SUCCESS, ERROR_INVALID_NAME, or ERROR_FILENAME_EXCED_RANGE when the
// lock file's path would be longer than PATH_MAX.
DWORD ResolvePipePaths(const std::string& name, PipePaths* paths, NameEncoding encoding = NameEncoding::Ansi);

} // namespace Orvane::Platform
