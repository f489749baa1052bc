#pragma once

#include <OrvaneIO/Subprocess.h>

#include <boost/intrusive_ptr.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace OrvaneTest {

// A child process of a test or a benchmark, started from an executable with
// arguments: the library's Subprocess, with what the tests add to it (a
// whole stream fed or read with a bound, both output streams collected
// together, a wait that kills at its end). Its standard input and output
// may be pipes to the caller, files, descriptors (handles) of the caller's,
// or its standard input closed. The destructor kills a child that is still
// running and reaps it, so that no run leaves a process behind. Needs no
// GoogleTest.
class ChildProcess {
public:
    using NativeHandle = Orvane::Core::NativeHandle;
    static constexpr NativeHandle kNoHandle = Orvane::Core::kNoNativeHandle;

    struct Options {
        bool pipeStdin = false;
        bool pipeStdout = false;
        bool closeStdin = false;
        // When not empty: standard input read from this existing file, or
        // standard output written to this file (created or emptied), as a
        // shell's redirection would give them.
        std::string stdinFile;
        std::string stdoutFile;
        // Standard error a pipe to the test too (read by Finish).
        bool pipeStderr = false;
        // When given: the child's standard input or output is this
        // descriptor (handle) of the caller's, which stays the caller's to
        // close; the child gets its own copy.
        NativeHandle stdinHandle = kNoHandle;
        NativeHandle stdoutHandle = kNoHandle;
    };

    // What a finished child gave.
    struct Result {
        int exitCode = -1; // -1: killed at its time-out, or ended by a signal
        std::string out;
        std::string err;
    };

    ChildProcess(const std::string& executable, const std::vector<std::string>& arguments, Options options);
    ChildProcess(const std::string& executable, const std::vector<std::string>& arguments)
        : ChildProcess(executable, arguments, Options()) {}
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Writes all of `data` to the child's standard input.
    bool WriteStdin(const std::string& data);
    void CloseStdin();
    // Reads the child's standard output until it ends or `timeout` passes.
    std::string ReadStdoutToEnd(std::chrono::milliseconds timeout);

    // True while the child has not ended.
    bool Running();
    void Kill();
    // The exit code, or -1 when the child did not end in time (it is then
    // killed) or was ended by a signal.
    int Wait(std::chrono::milliseconds timeout);

#if !defined(_WIN32)
    // Sends the child `signal` (SIGINT: as Ctrl-C does).
    void Signal(int signal);
#endif

    // Collects the piped standard output and error until the child has
    // ended and both are closed, and reaps it. At `timeout` the child is
    // killed, and the collecting stops even if a child of its own still
    // holds the streams.
    Result Finish(std::chrono::milliseconds timeout);

private:
    boost::intrusive_ptr<Orvane::Core::Subprocess> child;
};

// The path of the running program, to start it again as its own peer.
std::string ThisProgramPath();

// The helper executable that plays the other end of the pipe tests.
std::string PipePeerPath();

} // namespace OrvaneTest
