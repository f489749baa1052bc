// Where a file handle given as a pipe stands and, on Windows, the handles of
// a named pipe's ends made by name, which its pipe ends are opened around.
#pragma once

#include "OrvanePlatform/PipeNameEncoding.h"
#include "OrvanePlatform/Win32.h"

#include <cstdint>
#include <string>

namespace Orvane::Platform {

#ifdef _WIN32
// The server end of a one-instance byte pipe, overlapped, with buffers of
// `bufferSize` bytes; open mode is PIPE_ACCESS_INBOUND, _OUTBOUND or
// _DUPLEX. Only this user may open or squat the name: the end's security
// admits no one else. INVALID_HANDLE_VALUE on failure, with the thread's
// last error. A narrow name goes to CreateNamedPipeA as it is, a UTF-8 one
// to CreateNamedPipeW in UTF-16 (ERROR_INVALID_NAME when it is not UTF-8);
// the same for the client's CreateFileA and CreateFileW. A pipe of several
// `instances` (PIPE_UNLIMITED_INSTANCES: no limit) is made one instance a
// call: the `first` fails when the name exists already; a later one joins
// whatever pipe has the name, so it is made only while an instance of the
// caller's own still holds it.
HANDLE CreatePipeServer(const std::string& name, DWORD openMode, DWORD bufferSize,
                        NameEncoding encoding = NameEncoding::Ansi, DWORD instances = 1, bool first = true);

// The client end of an existing pipe, overlapped; access is GENERIC_READ,
// GENERIC_WRITE or both. A server of another user is refused with
// ERROR_ACCESS_DENIED and a text for the log in `*refusal`.
HANDLE OpenPipeClient(const std::string& name, DWORD access, std::string* refusal,
                      NameEncoding encoding = NameEncoding::Ansi);
#endif

// Where the next transfer on the disk file `file` starts when the transfer
// names its offset: its current position (a parent may have read or written
// part of a file it passed on). Windows only: on POSIX transfers go at the
// descriptor's own position.
std::uint64_t CurrentFileOffset(HANDLE file);

} // namespace Orvane::Platform
