#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace OrvaneTest {

ChildProcess::ChildProcess(const std::string& executable, const std::vector<std::string>& arguments, Options options) {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if ((options.pipeStdin && pipe2(in, O_CLOEXEC) != 0) || (options.pipeStdout && pipe2(out, O_CLOEXEC) != 0) ||
        (options.pipeStderr && pipe2(err, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe2 failed");
    const int inFile = options.stdinFile.empty() ? -1 : open(options.stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
    const int outFile = options.stdoutFile.empty()
                            ? -1
                            : open(options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if ((!options.stdinFile.empty() && inFile < 0) || (!options.stdoutFile.empty() && outFile < 0))
        throw std::runtime_error("cannot open the child's redirection files");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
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
        execv(executable.c_str(), argv.data());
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
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

bool ChildProcess::WriteStdin(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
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
    if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
    }
    return true;
}

void ChildProcess::Kill() {
    if (pid > 0)
        kill(pid, SIGKILL);
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid > 0) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

void ChildProcess::Signal(int signal) {
    if (pid > 0)
        kill(pid, signal);
}

ChildProcess::Result ChildProcess::Finish(std::chrono::milliseconds timeout) {
    Result result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool outOpen = stdoutFd >= 0, errOpen = stderrFd >= 0, exited = pid <= 0, killed = false;
    int status = 0;
    char buffer[65536];
    while (outOpen || errOpen || !exited) {
        if (std::chrono::steady_clock::now() >= deadline) {
            if (exited || killed)
                break; // a child of the child may still hold the streams
            kill(pid, SIGKILL);
            killed = true;
        }
        if (!exited && waitpid(pid, &status, WNOHANG) == pid)
            exited = true;
        pollfd fds[2] = {{outOpen ? stdoutFd : -1, POLLIN, 0}, {errOpen ? stderrFd : -1, POLLIN, 0}};
        if (poll(fds, 2, 20) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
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
    result.exitCode = ran && !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string PipePeerPath() {
    return ORVANE_PIPE_PEER_PATH;
}

} // namespace OrvaneTest
