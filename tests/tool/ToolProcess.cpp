#include "ToolProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace OrvaneTest {
namespace {

void WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // the program closed its input; it is not our failure
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

ToolProcess::ToolProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    outFd = out[0];
    errFd = err[0];
    // SIGPIPE would end the test when the program leaves input unread.
    signal(SIGPIPE, SIG_IGN);
    const int inFd = in[1];
    feeder = std::thread([inFd, input] {
        WriteAll(inFd, input);
        close(inFd);
    });
}

ToolProcess::~ToolProcess() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (feeder.joinable())
        feeder.join();
    if (outFd >= 0)
        close(outFd);
    if (errFd >= 0)
        close(errFd);
}

void ToolProcess::Signal(int signal) {
    if (pid > 0)
        kill(pid, signal);
}

ToolResult ToolProcess::Finish(std::chrono::milliseconds timeout) {
    ToolResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool outOpen = true, errOpen = true, exited = false, killed = false;
    int status = 0;
    char buffer[65536];
    while ((outOpen || errOpen || !exited)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            if (exited || killed)
                break;  // a child of the program may still hold the streams
            kill(pid, SIGKILL);
            killed = true;
        }
        if (!exited && waitpid(pid, &status, WNOHANG) == pid)
            exited = true;
        pollfd fds[2] = {{outOpen ? outFd : -1, POLLIN, 0}, {errOpen ? errFd : -1, POLLIN, 0}};
        const int polled = poll(fds, 2, 20);
        if (polled < 0 && errno != EINTR)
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
    pid = -1;
    result.exitCode = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ToolResult RunTool(const std::string& program, const std::vector<std::string>& arguments, const std::string& input,
                   std::chrono::milliseconds timeout) {
    ToolProcess process(program, arguments, input);
    return process.Finish(timeout);
}

std::string OrvanePath() {
    return ORVANE_TOOL_PATH;
}

std::string ChannelPeerPath() {
    return ORVANE_CHANNEL_PEER_PATH;
}

} // namespace OrvaneTest
