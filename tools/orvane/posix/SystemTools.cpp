#include "SystemTools.h"

#include "Cli.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace Orvane::Tool {
namespace {

int ExitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// The file to remove, in a form a signal handler may read.
char interruptPath[4096];
volatile sig_atomic_t interruptPathSet = 0;

void RemoveAndReraise(int signal) {
    if (interruptPathSet)
        ::unlink(interruptPath);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

void RemoveOnInterrupt(const std::string& path) {
    interruptPathSet = 0;
    if (path.empty() || path.size() >= sizeof interruptPath)
        return;
    std::memcpy(interruptPath, path.c_str(), path.size() + 1);
    interruptPathSet = 1;
    static const bool installed = [] {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            ::signal(signal, RemoveAndReraise);
        return true;
    }();
    (void)installed;
}

void IgnoreBrokenPipeSignal() {
    ::signal(SIGPIPE, SIG_IGN);
}

bool IsTerminal(int fd) {
    return ::isatty(fd) == 1;
}

int ProcessId() {
    return static_cast<int>(::getpid());
}

std::string ExecutablePath() {
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", &path[0], path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size())
        throw Failure("cannot find the tool's own executable (/proc/self/exe)");
    path.resize(static_cast<std::size_t>(length));
    return path;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments, Output output) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (output == Output::ToStandardError)
        ::posix_spawn_file_actions_adddup2(&actions, 2, 1);
    else if (output == Output::Discarded)
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int error = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw Failure("cannot start " + program + ": " + std::strerror(error));
    pid = child;
}

ChildProcess::~ChildProcess() {
    if (!exitCode && pid > 0) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exitCode) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            exitCode = ExitCodeOf(status);
        else if (done < 0 && errno != EINTR)
            exitCode = -1;
        else if (std::chrono::steady_clock::now() >= deadline)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exitCode;
}

int ChildProcess::Wait() {
    while (!exitCode) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, 0);
        if (done == pid)
            exitCode = ExitCodeOf(status);
        else if (done < 0 && errno != EINTR)
            exitCode = -1;
    }
    return *exitCode;
}

void ChildProcess::Kill() {
    if (!exitCode)
        ::kill(pid, SIGKILL);
}

} // namespace Orvane::Tool
