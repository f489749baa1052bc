// What the tool needs from the operating system beyond the library: a
// terminal test, its own executable, its standard error's handle, clean-up
// on a signal and private files.
// One backend per platform (posix/, win/).
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

#include <OrvaneIO/NativeHandle.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Orvane::Tool {

// First of all: each standard stream (0, 1, 2) the tool was started
// without gets the null device in its place, so that no descriptor the tool
// or the library opens later takes that number and is then read or written
// as the stream. HadStandardOutput tells whether there was an output. On
// Windows nothing: a handle made later never becomes a standard one.
void HoldMissingStandardStreams();
bool HadStandardOutput();

// Once, at the start: a write to a closed pipe or terminal fails instead of
// ending the process, so that the tool can say what happened.
void IgnoreBrokenPipeSignal();

// The arguments the tool was started with, after its own name, in UTF-8 as
// the library takes paths and names. POSIX: `argv` as given. Windows: read
// from the wide command line (GetCommandLineW, CommandLineToArgvW), since
// `argv` holds the ANSI code page's bytes, and question marks for anything
// outside it; an argument that is not text (a lone UTF-16 surrogate) is a
// Failure rather than a changed name.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// While it lives, an interrupt, termination or hang-up signal removes the
// file at `path` before it ends the process as it would have (a few such
// files at a time; beyond that, nothing is registered). A signal that was
// ignored when the tool started stays ignored, so nohup still works. On
// Windows a console interrupt removes nothing.
class RemovedOnInterrupt {
public:
    explicit RemovedOnInterrupt(const std::string& path);
    ~RemovedOnInterrupt();
    RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;

private:
    int slot = -1;
};

// While it lives, the signals that remove registered files wait on this
// thread: making a server's files and registering them for removal is then
// one step, so a signal in between cannot leave them behind. On Windows it
// does nothing.
class InterruptsHeld {
public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
#ifndef _WIN32
    sigset_t previous;
#endif
};

// A new file of the tool's own beside `destination`, written with plain
// system calls: created exclusively under a random name (never through a
// link, never over an existing file), readable and writable by its owner
// only until it is put in place. Removed by the destructor unless it was
// put in place, and by an interrupt while it exists.
class PartFile {
public:
    // `folder`/`stem`RANDOM.part. Failure naming the system's reason when
    // it cannot be created.
    PartFile(const std::string& folder, const std::string& stem);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    const std::string& Path() const { return path; }
    // False, with the system's reason in `problem`, unless all was written.
    bool Write(const void* data, std::uint64_t size, std::string& problem);
    // Gives the file the permissions of an existing regular file at
    // `destination` (else, a link there too, those a new file gets), closes
    // it and renames it over `destination`.
    bool PutInPlace(const std::string& destination, std::string& problem);

private:
    std::string path;
    int fd = -1;
    std::optional<RemovedOnInterrupt> cleanUp;
    bool placed = false;
};

// Before standard output is closed: when standard input and output are one
// socket (socat EXEC gives its child one end of a socket pair), closing
// standard output does not end what the peer reads, since standard input
// keeps the socket open; its sending direction is then shut down. Nothing
// otherwise (a socket shared with other writers, such as a journal's, is
// left alone), nothing on Windows.
void EndSharedStandardOutput();

// True when the standard stream `fd` (0, 1, 2) is a terminal.
bool IsTerminal(int fd);

// The full path of the running executable.
std::string ExecutablePath();

// The tool's standard error, as the system's handle (descriptor 2 on
// POSIX); kNoNativeHandle when it has none.
Core::NativeHandle StandardErrorHandle();

} // namespace Orvane::Tool
