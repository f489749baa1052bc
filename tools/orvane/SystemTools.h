// What the tool needs from the operating system beyond the library: a
// terminal test, its own process id and executable, and child processes.
// One backend per platform (posix/, win/).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace Orvane::Tool {

// Once, at the start: a write to a closed pipe or terminal fails instead of
// ending the process, so that the tool can say what happened.
void IgnoreBrokenPipeSignal();

// While set, an interrupt or termination signal removes the file at `path`
// before it ends the process as it would have; an empty path clears it.
// One file at a time.
void RemoveOnInterrupt(const std::string& path);

// True when the standard stream `fd` (0, 1, 2) is a terminal.
bool IsTerminal(int fd);

// This process's id.
int ProcessId();

// The full path of the running executable.
std::string ExecutablePath();

// A program started with arguments; it shares the tool's standard input
// and standard error. The destructor kills a child that is still running
// and reaps it.
class ChildProcess {
public:
    // Where the child's standard output goes.
    enum class Output { Shared, ToStandardError, Discarded };

    // Failure when it cannot be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 Output output = Output::Shared);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int Id() const { return pid; }

    // The exit code once it has ended (128 + the signal when a signal ended
    // it), or nothing when it is still running after `timeout`.
    std::optional<int> WaitFor(std::chrono::milliseconds timeout);
    // Waits as long as it takes.
    int Wait();
    void Kill();

private:
    int pid = -1;
    [[maybe_unused]] void* process = nullptr;  // the process handle, where the platform has one
    std::optional<int> exitCode;
};

} // namespace Orvane::Tool
