/*
 * Runs a child by fork and execv and keeps its pid and the parent's pipe ends, with -1 meaning
 * none. A pid above 0 means a child not yet reaped; whichever of Running, Wait and Finish reaps it
 * sets pid to -1, so no later signal can reach a reused number. Wait and Finish leave standard
 * input open, so a child that reads to the end of its input needs CloseStdin first.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <thread>

namespace OrvaneTest {

ChildProcess::ChildProcess(const std::string& executable, const std::vector<std::string>& arguments, Options options) {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    // Close-on-exec keeps the raw pipe ends out of the new program. If the child kept the write
    // end of its own input, it would never see that input end. The copies dup2 makes on 0, 1 and 2
    // do not carry the flag.
    if ((options.pipeStdin && pipe2(in, O_CLOEXEC) != 0) || (options.pipeStdout && pipe2(out, O_CLOEXEC) != 0) ||
        (options.pipeStderr && pipe2(err, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe2 failed");
    const int inFile = options.stdinFile.empty() ? -1 : open(options.stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
    const int outFile = options.stdoutFile.empty()
                            ? -1
                            : open(options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if ((!options.stdinFile.empty() && inFile < 0) || (!options.stdoutFile.empty() && outFile < 0))
        throw std::runtime_error("cannot open the child's redirection files");
    // Built before the fork, because in a child forked from a threaded process allocating could
    // hang on a lock another thread held. The pointers borrow from the caller's strings.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Later redirections win: a file replaces a pipe, and a caller's descriptor replaces both.
        if (options.pipeStdin)
            dup2(in[0], 0);
        if (options.closeStdin)
            close(0);
        if (options.pipeStdout)
            dup2(out[1], 1);
        if (options.pipeStderr)
            dup2(err[1], 2);
        if (inFile >= 0)
            dup2(inFile, 0);
        if (outFile >= 0)
            dup2(outFile, 1);
        if (options.stdinHandle >= 0)
            dup2(options.stdinHandle, 0);
        if (options.stdoutHandle >= 0)
            dup2(options.stdoutHandle, 1);
        execv(executable.c_str(), argv.data());
        // Reached only when execv fails, so the caller sees exit code 127 and no exception. _exit
        // skips exit handlers and stdio buffers inherited from the parent.
        _exit(127);
    }
    if (inFile >= 0)
        close(inFile);
    if (outFile >= 0)
        close(outFile);
    if (options.pipeStdin) {
        close(in[0]);
        stdinFd = in[1];
    }
    if (options.pipeStdout) {
        // While the parent held this write end, reading the output could never reach its end.
        close(out[1]);
        stdoutFd = out[0];
    }
    if (options.pipeStderr) {
        close(err[1]);
        stderrFd = err[0];
    }
}

ChildProcess::~ChildProcess() {
    CloseStdin();
    if (stdoutFd >= 0)
        close(stdoutFd);
    if (stderrFd >= 0)
        close(stderrFd);
    if (pid > 0) {
        // The kill comes first so that the blocking waitpid returns. A child that has already
        // ended stays a zombie until then, so its pid is still its own.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

bool ChildProcess::WriteStdin(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // A pipe may take only part of the data, so done advances by what was written.
        const ssize_t n = write(stdinFd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void ChildProcess::CloseStdin() {
    if (stdinFd >= 0)
        close(stdinFd);
    stdinFd = -1;
}

std::string ChildProcess::ReadStdoutToEnd(std::chrono::milliseconds timeout) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd fd{stdoutFd, POLLIN, 0};
        // A time-out or a poll error ends the reading, and the text gathered so far is returned.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            break;
        const ssize_t n = read(stdoutFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

bool ChildProcess::Running() {
    if (pid <= 0)
        return false;
    int status = 0;
    // WNOHANG gives 0 while the child runs; the pid comes back only once it has ended, and this
    // same call reaps it.
    if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
    }
    return true;
}

void ChildProcess::Kill() {
    // Leaves pid set, so the child can still be reaped by a later call.
    if (pid > 0)
        kill(pid, SIGKILL);
}

namespace {

// A descriptor that becomes readable when `child` ends, or -1 where the
// system has none (then Wait polls).
int OpenExitNotice(pid_t child) {
#ifdef SYS_pidfd_open
    // A kernel without this call makes syscall return -1, which selects the sleeping branch in
    // Wait.
    return static_cast<int>(syscall(SYS_pidfd_open, child, 0));
#else
    (void)child;
    return -1;
#endif
}

} // namespace

// Waits on the child's exit notice rather than in fixed sleeps, so that a
// benchmark timing a transfer up to the child's exit does not count a tick.
int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const int notice = OpenExitNotice(pid);
    int code = -1;
    for (;;) {
        int status = 0;
        // Checked before the deadline, so a child that has already ended gives its code even with
        // a time-out of 0.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (done < 0 && errno != EINTR)
            break; // reaped already
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        if (notice >= 0) {
            pollfd exit{notice, POLLIN, 0};
            // The cap keeps the value within an int; a longer wait just goes round the loop again.
            poll(&exit, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
        }
    }
    if (notice >= 0)
        close(notice);
    pid = -1;
    return code;
}

void ChildProcess::Signal(int signal) {
    if (pid > 0)
        kill(pid, signal);
}

// Both streams are drained in one loop, because a child blocked on a full error pipe would never
// finish its output.
ChildProcess::Result ChildProcess::Finish(std::chrono::milliseconds timeout) {
    Result result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool outOpen = stdoutFd >= 0, errOpen = stderrFd >= 0, exited = pid <= 0, killed = false;
    int status = 0;
    char buffer[65536];
    while (outOpen || errOpen || !exited) {
        // The first pass beyond the deadline kills the child but still reads once what the pipes
        // hold; the next pass leaves the loop.
        if (std::chrono::steady_clock::now() >= deadline) {
            if (exited || killed)
                break; // a child of the child may still hold the streams
            kill(pid, SIGKILL);
            killed = true;
        }
        if (!exited && waitpid(pid, &status, WNOHANG) == pid)
            exited = true;
        // poll ignores a negative descriptor and clears its revents. With both streams closed, it
        // serves as a 20 ms pause between exit checks.
        pollfd fds[2] = {{outOpen ? stdoutFd : -1, POLLIN, 0}, {errOpen ? stderrFd : -1, POLLIN, 0}};
        if (poll(fds, 2, 20) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up can arrive with data still buffered, so the stream counts as closed only
            // when read gives 0 or a real error.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                (i == 0 ? outOpen : errOpen) = false;
        }
        if (killed && !exited && waitpid(pid, &status, 0) == pid)
            exited = true;
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    const bool ran = pid > 0;
    pid = -1;
    // A child killed at the deadline reports -1, as does one that was reaped before the call.
    result.exitCode = ran && !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string ThisProgramPath() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    // readlink cuts a long path silently and adds no null, so a completely filled buffer is
    // treated as too small.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path)
        throw std::runtime_error("cannot find this program's path");
    return std::string(path, static_cast<std::size_t>(length));
}

} // namespace OrvaneTest
