// Starting a child process with its standard streams where the caller says,
// and waiting for it, one backend per platform: posix_spawn on POSIX,
// CreateProcessW on Windows. No shell is involved on either.
//
// Only the child's standard streams reach it: on POSIX every other
// descriptor is closed in the child before the program runs (besides the
// close-on-exec flag the library sets on its own), on Windows the child
// inherits only the handles listed for it (PROC_THREAD_ATTRIBUTE_HANDLE_LIST),
// whatever other threads make inheritable meanwhile.
#pragma once

#include "OrvanePlatform/Win32.h"

#include <OrvaneIO/NativeHandle.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Orvane::Platform {

// Where one of the child's standard streams goes.
struct ChildStdio {
    enum class Kind {
        Inherit, // the parent's own
        Closed,  // none at all
        Null,    // the null device
        Pipe,    // a new pipe, whose other end the parent gets
        File,    // `path`: read from its start, or created (emptied) to be written
        Handle,  // a copy of `handle`, which stays the caller's
    };
    Kind kind = Kind::Inherit;
    std::string path;
    Core::NativeHandle handle = Core::kNoNativeHandle;
};

struct ChildLaunch {
    // UTF-8. A program without a folder in its name is looked for as the
    // system's shell would (PATH on POSIX; on Windows CreateProcess's search).
    std::string program;
    std::vector<std::string> arguments;
    // The child's whole environment ("NAME=value"); null: the parent's.
    const std::vector<std::string>* environment = nullptr;
    // Where it starts; empty: the parent's current folder.
    std::string folder;
    // Standard input, output and error.
    ChildStdio stdio[3];
};

class StartedChild;

// What a start came to.
struct ChildStarted {
    std::unique_ptr<StartedChild> child;
    // The parent's ends of the pipes asked for, which the caller now owns
    // (close-on-exec, not inheritable; on Windows overlapped); none for
    // the other streams.
    Core::NativeHandle parentEnds[3] = {Core::kNoNativeHandle, Core::kNoNativeHandle, Core::kNoNativeHandle};
    // Failed (no child): the system's code, in Windows numbering, its text,
    // and what was being done ("starting the program P", "opening F for the
    // child's standard output").
    std::uint32_t error = 0;
    std::string reason;
    std::string step;
};

ChildStarted StartChild(const ChildLaunch& launch);

// Closes a handle or descriptor the caller owns.
void CloseNative(Core::NativeHandle handle);

// A started child. Any thread may wait for it, kill it or signal it, also
// at once. The destructor kills a child that is still running and reaps it.
class StartedChild {
public:
    using Clock = std::chrono::steady_clock;

    ~StartedChild();
    StartedChild(const StartedChild&) = delete;
    StartedChild& operator=(const StartedChild&) = delete;

    std::uint64_t Id() const;
    // The exit code once the child has ended (and on POSIX been reaped),
    // nothing when it still runs at `deadline` (Clock::time_point::max():
    // no limit). A child ended by a signal gives 128 + the signal, one the
    // system reaped itself (SIGCHLD ignored) -1.
    std::optional<int> Wait(Clock::time_point deadline);
    // Ends it at once (SIGKILL; TerminateProcess with 128 + 9).
    void Kill();
    // POSIX: sends `signal`; false once the child has been reaped. Windows:
    // only SIGKILL (9), which is Kill.
    bool Signal(int signal);
    // The signal that ended it, 0 when none did (or not yet); on Windows 9
    // when Kill ended it.
    int TerminatingSignal() const;

private:
    friend ChildStarted StartChild(const ChildLaunch& launch);
#ifdef _WIN32
    StartedChild(HANDLE process, DWORD id);
    HANDLE process;
    DWORD id;
    std::atomic<bool> killed{false};
    std::atomic<bool> ended{false};
#else
    StartedChild(int pid, int exitNotice);
    // Takes the child's status when it has ended; under `mutex`.
    bool ReapIfEnded(bool block);
    // Sends `signal` to the child; under `mutex`, before it is reaped.
    bool SendLocked(int signal);
    const int pid;
    // Readable once the child has ended (a pidfd); -1 where the system has none.
    const int exitNotice;
    mutable std::mutex mutex;
    bool reaped = false;
    int status = 0;
    bool statusKnown = false;
#endif
};

} // namespace Orvane::Platform
