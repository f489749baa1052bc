#include "support/ChildProcess.h"

#include <OrvaneIO/DataInputPipe.h>
#include <OrvaneIO/DataOutputPipe.h>

#include <boost/exception/get_error_info.hpp>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <stdexcept>
#include <thread>

namespace OrvaneTest {
namespace {

using Orvane::Core::Subprocess;
using Clock = std::chrono::steady_clock;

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
    for (int pause = 50;; pause *= 2) {
        try {
            return Subprocess::Create(executable, arguments, options);
        } catch (const Orvane::Core::IOException& error) {
            const std::uint32_t* code = boost::get_error_info<Subprocess::TagSystemError>(error);
            if (!code || *code != 1359 || pause > 800)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
}

std::chrono::milliseconds LeftUntil(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

// What `input` gives until its end or `deadline`, one chunk a read.
std::string CollectUntil(Orvane::Core::IByteDataInputEx* input, Clock::time_point deadline) {
    std::string text;
    std::uint8_t buffer[4096];
    while (input) {
        const std::chrono::milliseconds left = LeftUntil(deadline);
        if (left.count() <= 0)
            break;
        Orvane::Core::DataInputPipe::SetTimeout(*input, left);
        std::uint64_t moved = 0;
        try {
            if (!input->ReadRaw(buffer, sizeof buffer, &moved))
                break;
        } catch (const std::exception&) {
            break; // the time is up, or the pipe has ended before
        }
        text.append(reinterpret_cast<const char*>(buffer), moved);
    }
    return text;
}

} // namespace

ChildProcess::ChildProcess(const std::string& executable, const std::vector<std::string>& arguments, Options options) {
    Subprocess::Options streams;
    streams.input = StreamOf(options.pipeStdin, options.stdinFile, options.stdinHandle, options.closeStdin);
    streams.output = StreamOf(options.pipeStdout, options.stdoutFile, options.stdoutHandle, false);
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
    return CollectUntil(child->Output().get(), Clock::now() + timeout);
}

bool ChildProcess::Running() {
    return !child->ExitCode();
}

void ChildProcess::Kill() {
    child->Kill();
}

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

ChildProcess::Result ChildProcess::Finish(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    Result result;
    const auto error = child->Error();
    std::thread errors([&] { result.err = CollectUntil(error.get(), deadline); });
    result.out = CollectUntil(child->Output().get(), deadline);
    errors.join();
    const std::chrono::milliseconds left = LeftUntil(deadline);
    result.exitCode = Wait(left.count() > 0 ? left : std::chrono::milliseconds(0));
    return result;
}

std::string ThisProgramPath() {
#if defined(_WIN32)
    wchar_t path[MAX_PATH];
    const DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (size == 0 || size >= MAX_PATH)
        throw std::runtime_error("cannot find this program's path");
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(size), &utf8[0], bytes, nullptr, nullptr);
    return utf8;
#else
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path)
        throw std::runtime_error("cannot find this program's path");
    return std::string(path, static_cast<std::size_t>(length));
#endif
}

} // namespace OrvaneTest
