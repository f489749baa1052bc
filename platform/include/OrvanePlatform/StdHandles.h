// Letting go of a standard handle without leaving its slot dangling.
#pragma once

#include "OrvanePlatform/Win32.h"

namespace Orvane::Platform {

// Closes `handle`, the one GetStdHandle(`slot`) gave (STD_INPUT_HANDLE or
// STD_OUTPUT_HANDLE), and leaves the slot on the null device: the standard
// handle and the C runtime's descriptor then name the null device, so a
// later write through them is dropped instead of reaching whatever reuses
// the freed value, and the peer sees the end of the data once no other slot
// holds the same object. A handle that another standard slot also holds
// (standard output passed as standard error too) stays open for that slot:
// the slot gets a duplicate, or, where the C runtime's descriptor holds it,
// the handle stays open (see the platform README for how).
// Standard output's C stream is flushed first, so what the program printed
// before lands where it was meant to.
#ifndef _WIN32
__attribute__((visibility("hidden")))
#endif
void ReleaseStdHandle(DWORD slot, HANDLE handle);

// True when `handle` is a disk file open for synchronous transfers, whose
// reads and writes without an OVERLAPPED go through the handle's own file
// pointer (shared with everyone who holds the handle, appending on an
// append-only handle). Always false on POSIX, whose standard handles already
// read and write at the descriptor's own position.
#ifndef _WIN32
__attribute__((visibility("hidden")))
#endif
bool HasSharedFilePointer(HANDLE handle);

// Keeps this thread's guard against SIGPIPE up across the chunks of one
// Write. A write to a standard output that is a pipe raises no SIGPIPE
// where the system has a flag for that (Linux 6.18 and later), and the hold
// has nothing to do. Elsewhere it always holds SIGPIPE off for the calling
// thread, by its signal mask, whatever the process's disposition (another
// thread may change it at any moment); within a hold the mask is changed at
// the first such write and put back when the outermost hold ends, instead
// of around every chunk. A SIGPIPE that a write raised is taken back at
// once, so none is left to strike when the mask is put back; one that was
// already pending for the thread (the application's own: the write's
// merges with it) or for the process is left pending. Costs nothing where
// no such write happens. Nothing to do on Windows.
class SigpipeHold {
public:
#ifdef _WIN32
    SigpipeHold() {}
#else
    __attribute__((visibility("hidden"))) SigpipeHold();
    __attribute__((visibility("hidden"))) ~SigpipeHold();
#endif
    SigpipeHold(const SigpipeHold&) = delete;
    SigpipeHold& operator=(const SigpipeHold&) = delete;
};

} // namespace Orvane::Platform
