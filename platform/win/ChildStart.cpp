// The Windows backend of ChildStart.h: CreateProcessW with the child's
// command line quoted for its C runtime, and only the child's standard
// handles inherited (PROC_THREAD_ATTRIBUTE_HANDLE_LIST). A pipe to a child
// is a one-instance named pipe: the parent's end is overlapped, so that its
// transfers can be cancelled and timed out, the child's is a plain
// synchronous handle, as CreatePipe would give it.
#include "OrvanePlatform/ChildStart.h"

#include "OrvanePlatform/PipeHandles.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

namespace Orvane::Platform {
namespace {

const char* const kSlotNames[3] = {"standard input", "standard output", "standard error"};
const DWORD kSlots[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

// What TerminateProcess leaves as the exit code: 128 + SIGKILL, as a shell
// tells a killed child on POSIX.
constexpr UINT kKilledExitCode = 128 + 9;

std::wstring Widen(const std::string& text) {
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], size);
    return wide;
}

std::string SystemText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide(text ? text : L"", length);
    LocalFree(text);
    while (!wide.empty() &&
           (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' || wide.back() == L'.'))
        wide.pop_back();
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], size, nullptr, nullptr);
    return utf8.empty() ? "error " + std::to_string(error) : utf8;
}

ChildStarted Failed(DWORD error, std::string step) {
    ChildStarted started;
    started.error = error;
    started.reason = SystemText(error);
    started.step = std::move(step);
    return started;
}

// The program's name as the first word of the command line: the C runtime
// takes everything between two quotes as it is there (a path holds no
// quote).
void AppendProgram(std::wstring& line, const std::wstring& program) {
    if (!program.empty() && program.find_first_of(L" \t") == std::wstring::npos) {
        line += program;
        return;
    }
    line += L'"' + program + L'"';
}

// One argument quoted so that the child's C runtime (and
// CommandLineToArgvW) splits the line back into exactly this argument:
// backslashes are literal except before a quote, where they are doubled,
// and the quote is escaped.
void AppendArgument(std::wstring& line, const std::wstring& argument) {
    line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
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

// Closes the handle it holds when it goes.
class OwnedHandle {
public:
    OwnedHandle() = default;
    ~OwnedHandle() { Reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    HANDLE Get() const { return handle; }
    HANDLE Release() { return std::exchange(handle, nullptr); }
    void Reset(HANDLE value = nullptr) {
        if (handle)
            CloseHandle(handle);
        handle = value == INVALID_HANDLE_VALUE ? nullptr : value;
    }

private:
    HANDLE handle = nullptr;
};

HANDLE InheritableCopy(HANDLE own) {
    HANDLE copy = nullptr;
    if (!own || own == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// A name no other pipe of this user has: the process, a count and a random
// part; FILE_FLAG_FIRST_PIPE_INSTANCE refuses one that someone made first.
std::string ChildPipeName() {
    static std::atomic<unsigned> count{0};
    std::random_device random;
    char name[96];
    std::snprintf(name, sizeof name, "\\\\.\\pipe\\orvane-child-%lu-%u-%08x%08x",
                  static_cast<unsigned long>(GetCurrentProcessId()), count++, random(), random());
    return name;
}

// The two ends of a pipe to the child; 0, or the system's code.
DWORD MakeChildPipe(bool childReads, OwnedHandle& parentEnd, OwnedHandle& childEnd) {
    for (int attempt = 0;; ++attempt) {
        const std::string name = ChildPipeName();
        SetLastError(0);
        parentEnd.Reset(CreatePipeServer(name, childReads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND, 4096));
        if (!parentEnd.Get()) {
            const DWORD error = GetLastError();
            if ((error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) && attempt < 8)
                continue;
            return error;
        }
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        // Besides the data, the attributes: a child may ask for the pipe's
        // state, or set it, as it may with CreatePipe's ends.
        const DWORD access = (childReads ? GENERIC_READ : GENERIC_WRITE) | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
        childEnd.Reset(CreateFileA(name.c_str(), access, 0, &inherit, OPEN_EXISTING, 0, nullptr));
        return childEnd.Get() ? 0 : GetLastError();
    }
}

// The child's copy of one of its standard streams; 0, or the system's code.
DWORD ChildHandleFor(int slot, const ChildStdio& stdio, OwnedHandle& childEnd, OwnedHandle& parentEnd) {
    const bool reads = slot == 0;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    switch (stdio.kind) {
    case ChildStdio::Kind::Inherit:
        // A parent without the stream gives none.
        childEnd.Reset(InheritableCopy(GetStdHandle(kSlots[slot])));
        return 0;
    case ChildStdio::Kind::Closed:
        return 0;
    case ChildStdio::Kind::Null:
        childEnd.Reset(CreateFileW(L"NUL", reads ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr));
        break;
    case ChildStdio::Kind::File:
        childEnd.Reset(CreateFileW(Widen(stdio.path).c_str(), reads ? GENERIC_READ : GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, reads ? OPEN_EXISTING : CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
        break;
    case ChildStdio::Kind::Handle:
        if (!stdio.handle || stdio.handle == INVALID_HANDLE_VALUE)
            return ERROR_INVALID_HANDLE;
        childEnd.Reset(InheritableCopy(stdio.handle));
        break;
    case ChildStdio::Kind::Pipe:
        return MakeChildPipe(reads, parentEnd, childEnd);
    }
    return childEnd.Get() ? 0 : GetLastError();
}

// "NAME=value" entries as the UTF-16 block CreateProcessW takes.
std::wstring EnvironmentBlock(const std::vector<std::string>& entries) {
    std::wstring block;
    for (const std::string& entry : entries) {
        block += Widen(entry);
        block += L'\0';
    }
    // An empty block still ends with two zeros.
    if (block.empty())
        block += L'\0';
    block += L'\0';
    return block;
}

// The attribute list that names the only handles the child inherits.
class HandleList {
public:
    explicit HandleList(std::vector<HANDLE> handles) : handles(std::move(handles)) {}
    ~HandleList() {
        if (ready)
            DeleteProcThreadAttributeList(List());
    }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;

    // 0, or the system's code.
    DWORD Make() {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage.resize(size);
        if (!InitializeProcThreadAttributeList(List(), 1, 0, &size))
            return GetLastError();
        ready = true;
        if (!UpdateProcThreadAttribute(List(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                       handles.size() * sizeof(HANDLE), nullptr, nullptr))
            return GetLastError();
        return 0;
    }

    LPPROC_THREAD_ATTRIBUTE_LIST List() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data()); }

private:
    std::vector<HANDLE> handles;
    std::vector<unsigned char> storage;
    bool ready = false;
};

} // namespace

void CloseNative(Core::NativeHandle handle) {
    if (handle && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
}

ChildStarted StartChild(const ChildLaunch& launch) {
    OwnedHandle childEnds[3];
    OwnedHandle parentEnds[3];
    for (int slot = 0; slot < 3; ++slot) {
        if (const DWORD error = ChildHandleFor(slot, launch.stdio[slot], childEnds[slot], parentEnds[slot])) {
            const ChildStdio& stdio = launch.stdio[slot];
            const std::string what = stdio.kind == ChildStdio::Kind::File   ? "opening " + stdio.path
                                     : stdio.kind == ChildStdio::Kind::Pipe ? std::string("making a pipe")
                                     : stdio.kind == ChildStdio::Kind::Null ? std::string("opening the null device")
                                                                            : std::string("passing a handle");
            return Failed(error, what + " for the child's " + kSlotNames[slot]);
        }
    }
    std::vector<HANDLE> inherited;
    for (const OwnedHandle& end : childEnds)
        if (end.Get())
            inherited.push_back(end.Get());
    HandleList list(inherited);
    if (!inherited.empty())
        if (const DWORD error = list.Make())
            return Failed(error, "starting the program " + launch.program);

    std::wstring commandLine;
    AppendProgram(commandLine, Widen(launch.program));
    for (const std::string& argument : launch.arguments)
        AppendArgument(commandLine, Widen(argument));
    std::wstring environment;
    if (launch.environment)
        environment = EnvironmentBlock(*launch.environment);
    const std::wstring folder = Widen(launch.folder);

    // A slot without a stream is a null handle: GetStdHandle gives null in
    // the child, as in a process started without one.
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = inherited.empty() ? sizeof startup.StartupInfo : sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = childEnds[0].Get();
    startup.StartupInfo.hStdOutput = childEnds[1].Get();
    startup.StartupInfo.hStdError = childEnds[2].Get();
    if (!inherited.empty())
        startup.lpAttributeList = list.List();
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    if (!inherited.empty())
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, inherited.empty() ? FALSE : TRUE, flags,
                        launch.environment ? &environment[0] : nullptr, folder.empty() ? nullptr : folder.c_str(),
                        &startup.StartupInfo, &info))
        return Failed(GetLastError(), "starting the program " + launch.program);
    CloseHandle(info.hThread);

    ChildStarted started;
    started.child.reset(new StartedChild(info.hProcess, info.dwProcessId));
    for (int slot = 0; slot < 3; ++slot)
        if (parentEnds[slot].Get())
            started.parentEnds[slot] = parentEnds[slot].Release();
    return started;
}

StartedChild::StartedChild(HANDLE process, DWORD id) : process(process), id(id) {}

StartedChild::~StartedChild() {
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
        TerminateProcess(process, kKilledExitCode);
        WaitForSingleObject(process, INFINITE);
    }
    CloseHandle(process);
}

std::uint64_t StartedChild::Id() const {
    return id;
}

std::optional<int> StartedChild::Wait(Clock::time_point deadline) {
    for (;;) {
        const Clock::time_point now = Clock::now();
        DWORD wait = INFINITE;
        if (deadline != Clock::time_point::max())
            wait = now >= deadline
                       ? 0
                       : static_cast<DWORD>(std::min<std::int64_t>(
                             std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count(), INFINITE - 1));
        const DWORD result = WaitForSingleObject(process, wait);
        if (result == WAIT_OBJECT_0) {
            ended.store(true);
            DWORD code = 0;
            if (!GetExitCodeProcess(process, &code))
                return -1;
            return static_cast<int>(code);
        }
        if (result != WAIT_TIMEOUT || Clock::now() >= deadline)
            return std::nullopt;
    }
}

void StartedChild::Kill() {
    // Only a child that still ran was ended by it.
    if (TerminateProcess(process, kKilledExitCode))
        killed.store(true);
}

bool StartedChild::Signal(int signal) {
    if (signal != 9 || WaitForSingleObject(process, 0) == WAIT_OBJECT_0)
        return false;
    Kill();
    return true;
}

// A child that had exited by itself keeps its own code.
int StartedChild::TerminatingSignal() const {
    DWORD code = 0;
    return killed.load() && ended.load() && GetExitCodeProcess(process, &code) && code == kKilledExitCode ? 9 : 0;
}

} // namespace Orvane::Platform
