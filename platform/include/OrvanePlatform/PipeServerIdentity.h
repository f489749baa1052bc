// Who serves the pipe a client end has opened (Windows only).
#pragma once

#ifdef _WIN32

#include "OrvanePlatform/Win32.h"

#include <string>
#include <vector>

namespace Orvane::Platform {

// The process that serves a pipe, and its account.
struct ServerAccount {
    ULONG processId = 0;            // 0 when not known
    std::vector<unsigned char> sid; // its token's user; empty when not known
};

// How the account of the server of the client end `pipe` is found.
// ERROR_SUCCESS with `account` complete, or the error of the step that
// failed, with as much of `account` as was found.
using ServerAccountLookup = DWORD (*)(HANDLE pipe, ServerAccount* account);

// The real lookup: GetNamedPipeServerProcessId, then that process's token
// (OpenProcess with PROCESS_QUERY_LIMITED_INFORMATION, OpenProcessToken).
// The token of another user's process is normally closed to this user:
// ERROR_ACCESS_DENIED.
DWORD LookUpServerAccount(HANDLE pipe, ServerAccount* account);

// Whether the server of the client end `pipe`, opened by `name`, runs as
// this process's user, as the POSIX layer checks a socket's peer: whoever
// created the name first would otherwise read all this end writes.
// ERROR_SUCCESS when it does; else ERROR_ACCESS_DENIED (another account), or
// the lookup's error (an account that cannot be read is refused too), with
// `*refusal` saying whose the server is, for the log.
DWORD CheckPipeServer(HANDLE pipe, const std::string& name, std::string* refusal);

// For tests: makes CheckPipeServer use `lookup` (null: the real one again),
// so that another account's server can be forged. Returns the lookup it
// replaces. Not exported from the DLL.
ServerAccountLookup ReplaceServerAccountLookup(ServerAccountLookup lookup);

} // namespace Orvane::Platform

#endif
