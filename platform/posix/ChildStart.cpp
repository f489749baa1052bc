// The POSIX backend of ChildStart.h: posix_spawn, which reports a program
// that cannot run as its own failure rather than as a child exiting with
// 127, and a pidfd to wait for the child's end.
#include "OrvanePlatform/ChildStart.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include "ErrorCodes.h"
#include "SysCall.h"
#include "UniqueFd.h"

extern char** environ;

namespace Orvane::Platform {
namespace {

// posix_spawn's parts, released however the start ends.
struct SpawnParts {
    SpawnParts() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnParts() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnParts(const SpawnParts&) = delete;
    SpawnParts& operator=(const SpawnParts&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

const char* const kSlotNames[3] = {"standard input", "standard output", "standard error"};

ChildStarted Failed(int error, std::string step) {
    ChildStarted started;
    started.error = Win32ErrorFromErrno(error);
    started.reason = std::strerror(error);
    started.step = std::move(step);
    return started;
}

// A descriptor of 3 or above for the child's slot, so that no dup2 onto a
// standard slot can overwrite the source of another.
int AboveStandard(UniqueFd& fd) {
    if (fd.Valid() && fd.Get() < 3)
        fd.Reset(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 3));
    return fd.Get();
}

int OpenExitNotice(pid_t child) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
#else
    (void)child;
    return -1;
#endif
}

} // namespace

void CloseNative(Core::NativeHandle handle) {
    if (handle >= 0)
        ::close(handle);
}

ChildStarted StartChild(const ChildLaunch& launch) {
    SpawnParts parts;
    // What the child gets a copy of; the parent's copies go when the start
    // is over, and the parent's ends of the pipes go unless it succeeds.
    UniqueFd childEnds[3];
    UniqueFd parentEnds[3];
    for (int slot = 0; slot < 3; ++slot) {
        const ChildStdio& stdio = launch.stdio[slot];
        const bool reads = slot == 0;
        switch (stdio.kind) {
        case ChildStdio::Kind::Inherit:
            continue;
        case ChildStdio::Kind::Closed:
            posix_spawn_file_actions_addclose(&parts.actions, slot);
            continue;
        case ChildStdio::Kind::Null:
            posix_spawn_file_actions_addopen(&parts.actions, slot, "/dev/null", reads ? O_RDONLY : O_WRONLY, 0);
            continue;
        case ChildStdio::Kind::Pipe: {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0)
                return Failed(errno, std::string("making a pipe for the child's ") + kSlotNames[slot]);
            childEnds[slot].Reset(fds[reads ? 0 : 1]);
            parentEnds[slot].Reset(fds[reads ? 1 : 0]);
            break;
        }
        case ChildStdio::Kind::File:
            childEnds[slot].Reset(RetryOnSignal([&] {
                return ::open(stdio.path.c_str(),
                              reads ? O_RDONLY | O_CLOEXEC : O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            }));
            if (!childEnds[slot].Valid())
                return Failed(errno, "opening " + stdio.path + " for the child's " + kSlotNames[slot]);
            break;
        case ChildStdio::Kind::Handle:
            childEnds[slot].Reset(::fcntl(stdio.handle, F_DUPFD_CLOEXEC, 3));
            if (!childEnds[slot].Valid())
                return Failed(errno, std::string("passing a descriptor as the child's ") + kSlotNames[slot]);
            break;
        }
        if (AboveStandard(childEnds[slot]) < 0)
            return Failed(errno, std::string("passing a descriptor as the child's ") + kSlotNames[slot]);
        posix_spawn_file_actions_adddup2(&parts.actions, childEnds[slot].Get(), slot);
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Whatever another thread opened meanwhile without close-on-exec stays
    // behind too.
    posix_spawn_file_actions_addclosefrom_np(&parts.actions, 3);
#endif
    if (!launch.folder.empty()) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
        posix_spawn_file_actions_addchdir_np(&parts.actions, launch.folder.c_str());
#else
        return Failed(ENOSYS, "starting the program " + launch.program + " in " + launch.folder);
#endif
    }
    // The child starts with no signal blocked, and with SIGPIPE and SIGXFSZ
    // as a program expects them, whatever the parent ignores.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&parts.attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    sigaddset(&signals, SIGXFSZ);
    posix_spawnattr_setsigdefault(&parts.attributes, &signals);
    posix_spawnattr_setflags(&parts.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(launch.program.c_str()));
    for (const std::string& argument : launch.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (launch.environment) {
        for (const std::string& entry : *launch.environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }
    char** const environment = launch.environment ? envp.data() : environ;

    pid_t pid = -1;
    const bool searched = launch.program.find('/') == std::string::npos;
    const int error =
        searched
            ? ::posix_spawnp(&pid, launch.program.c_str(), &parts.actions, &parts.attributes, argv.data(), environment)
            : ::posix_spawn(&pid, launch.program.c_str(), &parts.actions, &parts.attributes, argv.data(), environment);
    if (error != 0)
        return Failed(error, "starting the program " + launch.program);

    ChildStarted started;
    started.child.reset(new StartedChild(pid, OpenExitNotice(pid)));
    for (int slot = 0; slot < 3; ++slot)
        started.parentEnds[slot] = parentEnds[slot].Release();
    return started;
}

StartedChild::StartedChild(int pid, int exitNotice) : pid(pid), exitNotice(exitNotice) {}

StartedChild::~StartedChild() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!reaped) {
            SendLocked(SIGKILL);
            ReapIfEnded(true);
        }
    }
    if (exitNotice >= 0)
        ::close(exitNotice);
}

std::uint64_t StartedChild::Id() const {
    return static_cast<std::uint64_t>(pid);
}

bool StartedChild::ReapIfEnded(bool block) {
    if (reaped)
        return true;
    int result = 0;
    const pid_t done = RetryOnSignal([&] { return ::waitpid(pid, &result, block ? 0 : WNOHANG); });
    if (done == pid) {
        status = result;
        statusKnown = true;
        reaped = true;
    } else if (done < 0) {
        // Reaped by the system (SIGCHLD ignored) or by someone else.
        reaped = true;
    }
    return reaped;
}

std::optional<int> StartedChild::Wait(Clock::time_point deadline) {
    // Without a pidfd the wait looks again now and then, less often as it
    // goes on.
    std::chrono::milliseconds pause(1);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (ReapIfEnded(false)) {
                if (!statusKnown)
                    return -1;
                if (WIFSIGNALED(status))
                    return 128 + WTERMSIG(status);
                return WEXITSTATUS(status);
            }
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return std::nullopt;
        const std::int64_t left = deadline == Clock::time_point::max()
                                      ? -1
                                      : std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        if (exitNotice >= 0) {
            pollfd notice{exitNotice, POLLIN, 0};
            const int timeout = static_cast<int>(std::min<std::int64_t>(
                left < 0 ? std::numeric_limits<int>::max() : left, std::numeric_limits<int>::max()));
            ::poll(&notice, 1, left < 0 ? -1 : timeout);
        } else {
            std::this_thread::sleep_for(left < 0 ? pause : std::min(pause, std::chrono::milliseconds(left)));
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    }
}

void StartedChild::Kill() {
    Signal(SIGKILL);
}

// Under the lock, so that a pid is never signalled once reaped: the system
// may have given it to another process since.
bool StartedChild::Signal(int signal) {
    std::lock_guard<std::mutex> lock(mutex);
    if (reaped)
        return false;
    return SendLocked(signal);
}

// Through the pidfd where there is one: it names this child alone, even one
// the system reaped itself (SIGCHLD ignored) whose pid went to another.
bool StartedChild::SendLocked(int signal) {
#ifdef SYS_pidfd_send_signal
    if (exitNotice >= 0)
        return ::syscall(SYS_pidfd_send_signal, exitNotice, signal, nullptr, 0) == 0;
#endif
    return ::kill(pid, signal) == 0;
}

int StartedChild::TerminatingSignal() const {
    std::lock_guard<std::mutex> lock(mutex);
    return statusKnown && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

} // namespace Orvane::Platform
