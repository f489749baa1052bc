#include "support/ChildProcess.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdexcept>
#include <thread>

namespace OrvaneTest {
namespace {

std::wstring Widen(const std::string& text) {
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], size);
    return wide;
}

// Quotes one argument so that the child's C runtime splits the command line
// back into exactly this argument: backslashes are literal except before a
// quote, where they are doubled.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
    if (!line.empty())
        line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

void Close(void*& handle) {
    if (handle)
        CloseHandle(handle);
    handle = nullptr;
}

// An anonymous pipe whose child end is inheritable and whose parent end is
// not: the child must not hold the parent's end, or it would never see the
// end of its input.
void CreateChildPipe(HANDLE& parentEnd, HANDLE& childEnd, bool childReads) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        throw std::runtime_error("CreatePipe failed");
    parentEnd = childReads ? writeEnd : readEnd;
    childEnd = childReads ? readEnd : writeEnd;
    SetHandleInformation(parentEnd, HANDLE_FLAG_INHERIT, 0);
}

// An inheritable copy of a handle of this process's, or null.
HANDLE InheritableCopy(HANDLE own) {
    HANDLE copy = nullptr;
    if (own && own != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return copy;
    return nullptr;
}

// An inheritable handle of a file for the child's standard input (an
// existing file) or output (created or emptied); synchronous, as a shell's
// redirection gives it.
HANDLE InheritableFile(const std::string& path, bool forOutput) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE file =
        CreateFileW(Widen(path).c_str(), forOutput ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, forOutput ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + path + " for the child");
    return file;
}

} // namespace

ChildProcess::ChildProcess(const std::string& executable, const std::vector<std::string>& arguments, Options options) {
    std::wstring commandLine;
    AppendQuoted(commandLine, Widen(executable));
    for (const std::string& argument : arguments)
        AppendQuoted(commandLine, Widen(argument));

    HANDLE childIn = nullptr, childOut = nullptr;
    if (options.pipeStdin)
        CreateChildPipe(stdinPipe, childIn, true);
    else if (!options.stdinFile.empty())
        childIn = InheritableFile(options.stdinFile, false);
    else if (options.stdinHandle)
        childIn = InheritableCopy(options.stdinHandle);
    else if (!options.closeStdin)
        childIn = InheritableCopy(GetStdHandle(STD_INPUT_HANDLE));
    if (options.pipeStdout)
        CreateChildPipe(stdoutPipe, childOut, false);
    else if (!options.stdoutFile.empty())
        childOut = InheritableFile(options.stdoutFile, true);
    else if (options.stdoutHandle)
        childOut = InheritableCopy(options.stdoutHandle);
    else
        childOut = InheritableCopy(GetStdHandle(STD_OUTPUT_HANDLE));
    HANDLE childErr = InheritableCopy(GetStdHandle(STD_ERROR_HANDLE));

    // A closed standard input is a null handle: GetStdHandle gives null in
    // the child, as for a process started without one.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = childErr;
    PROCESS_INFORMATION info{};
    // Under Wine, a process start fails now and then with
    // ERROR_INTERNAL_ERROR when many children start in a row on a loaded
    // machine (seen in the fault suites); the next attempt succeeds. Any
    // other failure is final.
    BOOL started = FALSE;
    DWORD error = 0;
    for (DWORD pause = 50; !started; pause *= 2) {
        started =
            CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
        error = started ? 0 : GetLastError();
        if (started || error != ERROR_INTERNAL_ERROR || pause > 800)
            break;
        Sleep(pause);
    }
    // The child holds its own copies now.
    for (HANDLE handle : {childIn, childOut, childErr})
        if (handle)
            CloseHandle(handle);
    if (!started) {
        Close(stdinPipe);
        Close(stdoutPipe);
        throw std::runtime_error("CreateProcess failed for " + executable + ": error " + std::to_string(error));
    }
    CloseHandle(info.hThread);
    process = info.hProcess;
}

ChildProcess::~ChildProcess() {
    CloseStdin();
    Close(stdoutPipe);
    if (process) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 10000);
        Close(process);
    }
}

bool ChildProcess::WriteStdin(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(data.size() - done < 65536 ? data.size() - done : 65536);
        if (!stdinPipe || !WriteFile(stdinPipe, data.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

void ChildProcess::CloseStdin() {
    Close(stdinPipe);
}

// Anonymous pipes have no overlapped reads: poll for data until the
// deadline, so that a child that hangs cannot hang the test.
std::string ChildProcess::ReadStdoutToEnd(std::chrono::milliseconds timeout) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (stdoutPipe && std::chrono::steady_clock::now() < deadline) {
        DWORD available = 0;
        if (!PeekNamedPipe(stdoutPipe, nullptr, 0, nullptr, &available, nullptr))
            break; // the child closed its end: all data is in
        if (available == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        DWORD n = 0;
        if (!ReadFile(stdoutPipe, buffer, available < sizeof buffer ? available : sizeof buffer, &n, nullptr) || n == 0)
            break;
        text.append(buffer, n);
    }
    return text;
}

bool ChildProcess::Running() {
    return process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

// The exit code Kill gives: Wait reports it as -1, as a signal's end is on
// POSIX, so a test tells a killed child from one that exited.
constexpr UINT kKilledExitCode = 0xDEAD;

void ChildProcess::Kill() {
    if (process)
        TerminateProcess(process, kKilledExitCode);
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (!process)
        return -1;
    int code = -1;
    if (WaitForSingleObject(process, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        if (GetExitCodeProcess(process, &exitCode) && exitCode != kKilledExitCode)
            code = static_cast<int>(exitCode);
    } else {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 10000);
    }
    Close(process);
    return code;
}

std::string ThisProgramPath() {
    wchar_t path[MAX_PATH];
    const DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (size == 0 || size >= MAX_PATH)
        throw std::runtime_error("cannot find this program's path");
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(size), &utf8[0], bytes, nullptr, nullptr);
    return utf8;
}

} // namespace OrvaneTest
