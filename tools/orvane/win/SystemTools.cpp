#include "SystemTools.h"

#include "Cli.h"

#include <windows.h>

#include <io.h>

#include <thread>

namespace Orvane::Tool {
namespace {

std::wstring Widen(const std::string& text) {
    if (text.empty())
        return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty())
        return {};
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &text[0], length, nullptr, nullptr);
    return text;
}

// One argument quoted the way the C runtime splits a command line again.
std::wstring Quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

HANDLE AsHandle(void* handle) {
    return static_cast<HANDLE>(handle);
}

} // namespace

// Windows has no SIGPIPE: a write to a closed pipe fails by itself.
void IgnoreBrokenPipeSignal() {}

// A console interrupt ends the process without running destructors; a
// partial file may then be left behind.
void RemoveOnInterrupt(const std::string&) {}

bool IsTerminal(int fd) {
    return ::_isatty(fd) != 0;
}

int ProcessId() {
    return static_cast<int>(::GetCurrentProcessId());
}

std::string ExecutablePath() {
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size())
        throw Failure("cannot find the tool's own executable");
    path.resize(length);
    return Narrow(path);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments, Output output) {
    std::wstring commandLine = Quoted(Widen(program));
    for (const std::string& argument : arguments)
        commandLine += L" " + Quoted(Widen(argument));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    HANDLE nul = INVALID_HANDLE_VALUE;
    if (output == Output::Shared) {
        startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    } else if (output == Output::ToStandardError) {
        startup.hStdOutput = startup.hStdError;
    } else {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        nul = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
        startup.hStdOutput = nul;
    }
    PROCESS_INFORMATION info = {};
    const BOOL started = ::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                          &startup, &info);
    const DWORD error = ::GetLastError();
    if (nul != INVALID_HANDLE_VALUE)
        ::CloseHandle(nul);
    if (!started)
        throw Failure("cannot start " + program + ": error " + std::to_string(error));
    ::CloseHandle(info.hThread);
    process = info.hProcess;
    pid = static_cast<int>(info.dwProcessId);
}

ChildProcess::~ChildProcess() {
    if (!exitCode && process) {
        ::TerminateProcess(AsHandle(process), 1);
        ::WaitForSingleObject(AsHandle(process), INFINITE);
    }
    if (process)
        ::CloseHandle(AsHandle(process));
}

std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds timeout) {
    if (!exitCode && ::WaitForSingleObject(AsHandle(process), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0) {
        DWORD code = 0;
        exitCode = ::GetExitCodeProcess(AsHandle(process), &code) ? static_cast<int>(code) : -1;
    }
    return exitCode;
}

int ChildProcess::Wait() {
    while (!WaitFor(std::chrono::hours(1)))
        continue;
    return *exitCode;
}

void ChildProcess::Kill() {
    if (!exitCode)
        ::TerminateProcess(AsHandle(process), 1);
}

} // namespace Orvane::Tool
