#pragma once

// What the input, output, duplex and standard pipes share below their end:
// the chunk size and opening a named pipe's ends by name.

#include <OrvanePlatform/Win32.h>

#include <cstdint>
#include <string>

namespace Orvane {
namespace Core {
namespace PipeIo {

// The buffer size of every pipe, and the most one raw transfer moves.
constexpr std::uint64_t BufferSize = 4096;

// The count of one platform transfer: at most one buffer.
inline DWORD ChunkOf(std::uint64_t size) {
    return static_cast<DWORD>(size < BufferSize ? size : BufferSize);
}

// The server end of a one-instance byte pipe with 4096-byte buffers; open
// mode is PIPE_ACCESS_INBOUND, _OUTBOUND or _DUPLEX. Only the creating user
// may open or squat the name. INVALID_HANDLE_VALUE on failure, with the
// thread's last error.
HANDLE CreateServer(const std::string& name, DWORD openMode);

// The client end of an existing pipe; access is GENERIC_READ, GENERIC_WRITE
// or both. INVALID_HANDLE_VALUE on failure, with the thread's last error.
HANDLE OpenClient(const std::string& name, DWORD access);

} // namespace PipeIo
} // namespace Core
} // namespace Orvane
