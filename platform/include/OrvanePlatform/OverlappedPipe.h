// The steps of an overlapped Win32 pipe transfer: the events, waiting, and
// cancelling a transfer so that the system is done with its OVERLAPPED and
// buffer before they are reused or freed. The Windows backend of
// PipeChannel is made of them.
#pragma once

#include "OrvanePlatform/Win32.h"

#include <cstdint>

namespace Orvane::Platform::Overlapped {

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

// The same for at most `milliseconds` (INFINITE for no limit):
// WaitForMultipleObjects' own result, WAIT_TIMEOUT when the time ran out
// with the operation still under way, WAIT_FAILED with the thread's last
// error when the wait itself failed.
DWORD WaitForEither(HANDLE interruptEvent, OVERLAPPED& overlapped, DWORD milliseconds);

// Abandons the operation under way on `overlapped` and waits until the
// system has let go of it (its OVERLAPPED and buffer may then be reused).
void CancelAndReap(HANDLE pipe, OVERLAPPED& overlapped);

// Accepts the client of a server end: returns 0 once a client is there, or
// the failure's code. A wait ended by the interrupt event gives
// ERROR_IO_INCOMPLETE, one that outlasted `milliseconds` WAIT_TIMEOUT, a
// wait that failed its own code, each after the connect has been abandoned
// and reaped; the end is still listening then, and may connect again.
DWORD Connect(HANDLE pipe, OVERLAPPED& overlapped, HANDLE interruptEvent, DWORD milliseconds = INFINITE);

} // namespace Orvane::Platform::Overlapped
