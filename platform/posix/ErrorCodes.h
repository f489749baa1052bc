// Translation of errno values into the Win32 codes the pipe code expects.
#pragma once

#include "OrvanePlatform/Win32.h"

namespace Orvane::Platform {

// The nearest Win32 code for an errno value of a general call.
DWORD Win32ErrorFromErrno(int error);

// Sets the last error and returns FALSE, the usual failure tail.
inline BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

} // namespace Orvane::Platform
