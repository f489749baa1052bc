/*
 * Starts a child process and exchanges data with it under time limits. The constructor turns the
 * options into three stream choices and starts the child; the other methods then work on the one
 * Subprocess held in `child`. Both Finish and ReadStdoutToEnd turn a time-out into a fixed
 * deadline and collect through CollectUntil, which repeats ReadUntil until the data ends or the
 * deadline passes. Finish then passes the time that is left to Wait, which kills a child that
 * overstays.
 */
#include "support/ChildProcess.h"

#include <OrvaneIO/DataOutputPipe.h>

#include <boost/exception/get_error_info.hpp>

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <stdexcept>
#include <thread>

namespace OrvaneTest {
namespace {

using Orvane::Core::Subprocess;
using Clock = std::chrono::steady_clock;

// The first choice that applies wins: pipe, then file, then handle. `closed` therefore counts only
// when none of these is set, and with nothing set the child shares the parent's stream.
Subprocess::Stream StreamOf(bool pipe, const std::string& file, ChildProcess::NativeHandle handle, bool closed) {
    if (pipe)
        return Subprocess::Stream::Pipe();
    if (!file.empty())
        return Subprocess::Stream::File(file);
    if (handle != ChildProcess::kNoHandle)
        return Subprocess::Stream::Handle(handle);
    return closed ? Subprocess::Stream::Closed() : Subprocess::Stream::Inherit();
}

// Under Wine, a process start fails now and then with ERROR_INTERNAL_ERROR
// (1359) when many children start in a row on a loaded machine (seen in the
// fault suites); the next attempt succeeds. Any other failure is final.
boost::intrusive_ptr<Subprocess> Start(const std::string& executable, const std::vector<std::string>& arguments,
                                       const Subprocess::Options& options) {
    // The pauses are 50, 100, 200, 400 and 800 ms; by the sixth attempt `pause` is 1600, so its
    // failure is thrown on. That makes 1550 ms of sleep at most.
    for (int pause = 50;; pause *= 2) {
        try {
            return Subprocess::Create(executable, arguments, options);
        } catch (const Orvane::Core::IOException& error) {
            // The pointer is null when the exception carries no system error; such a failure is
            // passed on at once.
            const std::uint32_t* code = boost::get_error_info<Subprocess::TagSystemError>(error);
            if (!code || *code != 1359 || pause > 800)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
}

// Negative once the deadline has passed. The cast cuts towards zero, so less than a millisecond
// left counts as 0.
std::chrono::milliseconds LeftUntil(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

// One read of what has come on the parent's end of a child's pipe, at most
// `size` bytes: the count, 0 when nothing came by `deadline`, -1 at the end
// of the data. Through the system's own calls on the pipe's handle rather
// than the library's pipe, whose end of the data is a WARNING line that
// tests counting the library's lines would find.
long ReadUntil(Orvane::Core::NativeHandle handle, char* buffer, std::size_t size, Clock::time_point deadline) {
    const std::chrono::milliseconds left = LeftUntil(deadline);
    if (left.count() <= 0)
        return 0;
#if defined(_WIN32)
    // The parent's end is overlapped.
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD count = 0;
    long result = -1;
    // A read that completes at once and one that is pending both get their count from
    // GetOverlappedResult below. Any other failure leaves `result` at -1, the end of the data.
    if (ReadFile(handle, buffer, static_cast<DWORD>(size), nullptr, &overlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(left.count())) != WAIT_OBJECT_0)
            CancelIo(handle);
        // Waits even after CancelIo, because the system may use `buffer` and `overlapped` until
        // the read is over. A read that completed just before the cancel still delivers its bytes;
        // only an aborted one counts as 0.
        if (GetOverlappedResult(handle, &overlapped, &count, TRUE))
            result = static_cast<long>(count);
        else if (GetLastError() == ERROR_OPERATION_ABORTED)
            result = 0;
    }
    CloseHandle(overlapped.hEvent);
    return result;
#else
    pollfd ready{handle, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    // An interrupted call counts as "nothing yet": CollectUntil checks the clock and tries again.
    if (polled < 0 && errno == EINTR)
        return 0;
    if (polled == 0)
        return 0;
    // poll also returns when the writing end is closed; read then gives 0, which becomes -1 below.
    const ssize_t got = read(handle, buffer, size);
    if (got < 0 && errno == EINTR)
        return 0;
    return got > 0 ? static_cast<long>(got) : -1;
#endif
}

// What the pipe `input` gives until its end or `deadline`.
std::string CollectUntil(const boost::intrusive_ptr<Orvane::Core::IByteDataInputEx>& input,
                         Clock::time_point deadline) {
    std::string text;
    if (!input)
        return text;
    const Orvane::Core::NativeHandle handle = Orvane::Core::NativeHandleOf(*input);
    char buffer[65536];
    while (Clock::now() < deadline) {
        const long got = ReadUntil(handle, buffer, sizeof buffer, deadline);
        if (got < 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

} // namespace

ChildProcess::ChildProcess(const std::string& executable, const std::vector<std::string>& arguments, Options options) {
    Subprocess::Options streams;
    streams.input = StreamOf(options.pipeStdin, options.stdinFile, options.stdinHandle, options.closeStdin);
    streams.output = StreamOf(options.pipeStdout, options.stdoutFile, options.stdoutHandle, false);
    // Standard error has no file, handle or closed choice: it is a pipe or the parent's own.
    streams.error = StreamOf(options.pipeStderr, "", kNoHandle, false);
    child = Start(executable, arguments, streams);
}

ChildProcess::~ChildProcess() = default;

bool ChildProcess::WriteStdin(const std::string& data) {
    const auto input = child->Input();
    try {
        return input && input->Write(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()) == data.size();
    } catch (const std::exception&) {
        return false; // the child's end has gone before
    }
}

void ChildProcess::CloseStdin() {
    child->CloseInput();
}

std::string ChildProcess::ReadStdoutToEnd(std::chrono::milliseconds timeout) {
    return CollectUntil(child->Output(), Clock::now() + timeout);
}

bool ChildProcess::Running() {
    return !child->ExitCode();
}

void ChildProcess::Kill() {
    child->Kill();
}

// After a time-out the second wait has no limit, so the killed child has ended before this
// returns.
int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const std::optional<int> code = child->Wait(timeout);
    if (!code) {
        child->Kill();
        child->Wait(Orvane::Core::NoTimeout);
        return -1;
    }
    return child->TerminatingSignal() == 0 ? *code : -1;
}

#if !defined(_WIN32)
void ChildProcess::Signal(int signal) {
    child->Signal(signal);
}
#endif

// One deadline covers everything: with 5 s given and streams that end after 2 s, Wait gets the
// remaining 3 s. Standard input is not closed here, so a child that reads a piped input to its end
// needs CloseStdin first.
ChildProcess::Result ChildProcess::Finish(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    Result result;
    const auto error = child->Error();
    // Both pipes are drained at the same time: read one after the other, a child that fills the
    // second pipe would block and never end the first. `result.err` belongs to this thread until
    // the join.
    std::thread errors([&] { result.err = CollectUntil(error, deadline); });
    result.out = CollectUntil(child->Output(), deadline);
    errors.join();
    const std::chrono::milliseconds left = LeftUntil(deadline);
    result.exitCode = Wait(left.count() > 0 ? left : std::chrono::milliseconds(0));
    return result;
}

std::string ThisProgramPath() {
#if defined(_WIN32)
    wchar_t path[MAX_PATH];
    const DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A path that does not fit is cut and reported as MAX_PATH, so that size counts as a failure.
    if (size == 0 || size >= MAX_PATH)
        throw std::runtime_error("cannot find this program's path");
    // The first call only measures. As `size` leaves out the terminating null, so does `bytes`.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(size), &utf8[0], bytes, nullptr, nullptr);
    return utf8;
#else
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    // readlink cuts a long path without an error and adds no terminating null, so a full buffer is
    // refused and the string is built from the length.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path)
        throw std::runtime_error("cannot find this program's path");
    return std::string(path, static_cast<std::size_t>(length));
#endif
}

} // namespace OrvaneTest
