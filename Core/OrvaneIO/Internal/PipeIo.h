#pragma once

// The steps of an overlapped pipe transfer that the input, output, duplex
// and standard pipes share: opening by name, the two events, waiting, and
// cancelling a transfer so that the system is done with its OVERLAPPED and
// buffer before they are reused or freed.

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

// An unnamed manual-reset event, initially not signalled; null on failure.
HANDLE CreateManualResetEvent();

// Releases an event; a null one is nothing to release.
void CloseEvent(HANDLE& event);

// Readies `overlapped` for a new transfer: everything the previous one left
// (its status, count and offset) is cleared, and the file offset it starts
// at is set (only files use it; pipes ignore it). The event is kept:
// ReadFile and WriteFile reset it themselves when they start.
void Prepare(OVERLAPPED& overlapped, std::uint64_t offset = 0);

// Waits, without a time-out, until the interrupt event or the operation's
// event is signalled. False when the wait itself failed (an event is
// missing, say), with the thread's last error: the operation is then still
// under way and must be cancelled and reaped.
bool WaitForEither(HANDLE interruptEvent, OVERLAPPED& overlapped);

// Abandons the operation under way on `overlapped` and waits until the
// system has let go of it (its OVERLAPPED and buffer may then be reused).
void CancelAndReap(HANDLE pipe, OVERLAPPED& overlapped);

// Accepts the client of a server end: returns 0 once a client is there, or
// the failure's code. A wait ended by the interrupt event gives
// ERROR_IO_INCOMPLETE, a wait that failed its own code, each after the
// connect has been abandoned and reaped.
DWORD Connect(HANDLE pipe, OVERLAPPED& overlapped, HANDLE interruptEvent);

// True when `handle` is a pipe (or socket), false for a file or a terminal:
// there a successful read of 0 bytes is the end of the data.
bool IsPipe(HANDLE handle);

// True when `handle` is a disk file. A transfer with an OVERLAPPED on a file
// happens at the OVERLAPPED's offset, not at the file's position, so the
// caller must carry the offset from one transfer to the next.
bool IsDiskFile(HANDLE handle);

// Where the next transfer on a disk file starts: its current position (a
// parent may have read or written part of a file it passed on).
std::uint64_t CurrentOffset(HANDLE file);

} // namespace PipeIo
} // namespace Core
} // namespace Orvane
