#pragma once

// What the input, output, duplex and standard pipes share below their end:
// the chunk size and opening a named pipe's ends by name.

#include <OrvanePlatform/PipeChannel.h>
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

// The server end (a one-instance byte pipe with 4096-byte buffers, which
// only the creating user may open or squat) or the client end of the pipe
// `name`. A refusal's text is logged here; the caller logs the code.
Platform::PipeOpened Open(const std::string& name, bool isServer, Platform::PipeDirection direction);

} // namespace PipeIo
} // namespace Core
} // namespace Orvane
