#pragma once

// What the input, output, duplex and standard pipes share below their end:
// the chunk size and opening a named pipe's ends by name.

#include <OrvaneIO/PipeName.h>

#include <OrvanePlatform/PipeChannel.h>
#include <OrvanePlatform/PipeClientQueue.h>
#include <OrvanePlatform/Win32.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace Orvane {
namespace Core {
namespace PipeIo {

// The buffer size of every pipe, and the most one raw transfer moves.
constexpr std::uint64_t BufferSize = 4096;

// The most one large transfer moves (LargeTransfers.h): the channel's own
// frames need not go one buffer at a time. On Windows a write stays one
// buffer: an overlapped write that a time-out cancels after the reader has
// taken part of it reports nothing of that part (under Wine), so the count
// of what went would be short by up to a whole transfer.
constexpr std::uint64_t LargeRead = 1 << 20;
#if defined(_WIN32)
constexpr std::uint64_t LargeWrite = BufferSize;
#else
constexpr std::uint64_t LargeWrite = 1 << 20;
#endif

// The count of one platform transfer: at most one buffer, or `most`.
inline DWORD ChunkOf(std::uint64_t size, std::uint64_t most = BufferSize) {
    return static_cast<DWORD>(size < most ? size : most);
}

// How the platform reads a name of `encoding`.
inline Platform::NameEncoding PlatformEncoding(PipeNameEncoding encoding) {
    return encoding == PipeNameEncoding::Utf8 ? Platform::NameEncoding::Utf8 : Platform::NameEncoding::Ansi;
}

// The server end (a one-instance byte pipe with 4096-byte buffers, which
// only the creating user may open or squat) or the client end of the pipe
// `name`, read as `encoding` says. A refusal's text is logged here; the
// caller logs the code.
Platform::PipeOpened Open(const std::string& name, bool isServer, Platform::PipeDirection direction,
                          PipeNameEncoding encoding = PipeNameEncoding::Ansi);

// The server side of `name` served to several clients, `backlog` of them
// waiting at once at most, with the buffers and security of a server end.
// A refusal's text is logged here; the caller logs the code.
Platform::PipeClientQueue::Opened OpenQueue(const std::string& name, std::uint32_t backlog, PipeNameEncoding encoding);

// Whether a client end's open failed only because no server was there yet
// (ERROR_FILE_NOT_FOUND) or its server was busy (ERROR_PIPE_BUSY), which
// waiting may mend.
inline bool ServerNotThereYet(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PIPE_BUSY;
}

// A client end's open, tried again while the server is not there yet, until
// `wait` has passed (negative: tried once).
Platform::PipeOpened OpenClient(const std::string& name, Platform::PipeDirection direction,
                                std::chrono::milliseconds wait, PipeNameEncoding encoding = PipeNameEncoding::Ansi);

} // namespace PipeIo
} // namespace Core
} // namespace Orvane
