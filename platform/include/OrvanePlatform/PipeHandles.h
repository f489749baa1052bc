// The handles of a named pipe's ends, made by name, and where a file handle
// given as a pipe stands.
#pragma once

#include "OrvanePlatform/Win32.h"

#include <cstdint>
#include <string>

namespace Orvane::Platform {

// The server end of a one-instance byte pipe, overlapped, with buffers of
// `bufferSize` bytes; open mode is PIPE_ACCESS_INBOUND, _OUTBOUND or
// _DUPLEX. Only this user may open or squat the name (on Windows by the
// end's security, elsewhere by the peer's credentials).
// INVALID_HANDLE_VALUE on failure, with the thread's last error and, where
// the system's code alone would not say what to do (an unsafe pipe folder),
// a text for the log in `*refusal`.
HANDLE CreatePipeServer(const std::string& name, DWORD openMode, DWORD bufferSize, std::string* refusal);

// The client end of an existing pipe, overlapped; access is GENERIC_READ,
// GENERIC_WRITE or both. A server of another user is refused with
// ERROR_ACCESS_DENIED and a text in `*refusal`; otherwise as above.
HANDLE OpenPipeClient(const std::string& name, DWORD access, std::string* refusal);

// Where the next transfer on the disk file `file` starts when the transfer
// names its offset: its current position (a parent may have read or written
// part of a file it passed on). 0 where transfers ignore the offset and go
// at the descriptor's own position (POSIX).
std::uint64_t CurrentFileOffset(HANDLE file);

} // namespace Orvane::Platform
