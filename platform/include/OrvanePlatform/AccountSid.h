// Windows accounts by SID: whose a process is, and how to name it in a log.
#pragma once

#ifdef _WIN32

#include "OrvanePlatform/Win32.h"

#include <string>
#include <vector>

namespace Orvane::Platform {

// Copies the user SID of `process`'s token into `*sid`. ERROR_SUCCESS, or the
// error of the call that failed (OpenProcessToken refuses another user's
// process with ERROR_ACCESS_DENIED).
DWORD ProcessUserSid(HANDLE process, std::vector<unsigned char>* sid);

// "DOMAIN\name (S-1-...)", or the SID's string alone when it names no
// account on this machine; UTF-8.
std::string DescribeAccount(PSID sid);

} // namespace Orvane::Platform

#endif
