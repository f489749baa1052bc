// What only the Windows build can check, against the system's own API under
// Wine: the impersonation a pipe client allows, codes the POSIX backend has
// no call for, what Wine does not enforce, and the standard handles a
// parent passes with STARTF_USESTDHANDLES.
#include <Basalt/Exception.h>
#include <OrvaneIO/DataInputPipe.h>
#include <OrvaneIO/DataOutputPipe.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "../TestSupport.h"
#include "support/LogCapture.h"

using namespace PlatformTest;

namespace {

bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The impersonation level a plain Win32 server gets from the client that
// `open` makes; -1 when the server could not impersonate at all.
template <typename Open>
int ServerImpersonationLevel(const std::string& name, Open open) {
    const HANDLE server =
        CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    EXPECT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    auto client = open();
    // The server must have read from the pipe before it may impersonate.
    char byte = 0;
    DWORD count = 0;
    EXPECT_TRUE(ReadFile(server, &byte, 1, &count, nullptr)) << GetLastError();
    int level = -1;
    if (ImpersonateNamedPipeClient(server)) {
        HANDLE token = nullptr;
        if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
            SECURITY_IMPERSONATION_LEVEL got{};
            DWORD size = 0;
            if (GetTokenInformation(token, TokenImpersonationLevel, &got, sizeof got, &size))
                level = got;
            CloseHandle(token);
        } else if (GetLastError() == ERROR_CANT_OPEN_ANONYMOUS) {
            level = SecurityAnonymous;
        }
        RevertToSelf();
    }
    client.reset();
    CloseHandle(server);
    return level;
}

struct PlainClient {
    HANDLE handle;
    void reset() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
};

// The flags the library opens client ends with, seen by replacing this
// program's import of CreateFileA (CreateFileW for a UTF-8 name) for the
// duration of one open.
DWORD recordedFlags = 0;
decltype(&CreateFileA) realCreateFileA = nullptr;
decltype(&CreateFileW) realCreateFileW = nullptr;

HANDLE WINAPI RecordingCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                   DWORD disposition, DWORD flags, HANDLE model) {
    recordedFlags = flags;
    return realCreateFileA(name, access, share, security, disposition, flags, model);
}

HANDLE WINAPI RecordingCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                   DWORD disposition, DWORD flags, HANDLE model) {
    recordedFlags = flags;
    return realCreateFileW(name, access, share, security, disposition, flags, model);
}

// The import slot of the system function `function` in this program, or
// null. The library is linked in statically: its calls go through it.
void** ImportSlot(const char* function) {
    auto* base = reinterpret_cast<std::uint8_t*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); module->Name;
         ++module) {
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
                return reinterpret_cast<void**>(&slots->u1.Function);
        }
    }
    return nullptr;
}

void SetImport(void** slot, void* target) {
    DWORD old = 0;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
    *slot = target;
    VirtualProtect(slot, sizeof *slot, old, &old);
}

TEST(Win32OnlyTest, ClientEndsAllowTheServerToIdentifyOnly) {
    const struct {
        const char* call;
        void* recording;
        void** real;
        bool utf8;
    } cases[] = {
        {"CreateFileA", reinterpret_cast<void*>(&RecordingCreateFileA), reinterpret_cast<void**>(&realCreateFileA),
         false},
        {"CreateFileW", reinterpret_cast<void*>(&RecordingCreateFileW), reinterpret_cast<void**>(&realCreateFileW),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        void** slot = ImportSlot(c.call);
        ASSERT_NE(slot, nullptr);
        *c.real = *slot;
        const std::string name = UniquePipeName("flags");
        const HANDLE server =
            CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED, 0, 1, 4096, 4096, 0, nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        SetImport(slot, c.recording);
        recordedFlags = 0;
        boost::intrusive_ptr<Orvane::Core::IByteDataOutputEx> client;
        try {
            client = c.utf8 ? Orvane::Core::DataOutputPipe::Create(Orvane::Core::PipeName::Utf8(name), false)
                            : Orvane::Core::DataOutputPipe::Create(name, false);
        } catch (...) {
        }
        SetImport(slot, *c.real);
        ASSERT_TRUE(client);
        EXPECT_EQ(recordedFlags & SECURITY_SQOS_PRESENT, static_cast<DWORD>(SECURITY_SQOS_PRESENT));
        EXPECT_EQ(recordedFlags & 0x30000, static_cast<DWORD>(SECURITY_IDENTIFICATION));
        client.reset();
        CloseHandle(server);
    }
}

// A UTF-8 name as the library takes it, and the same name as a program of
// the wide calls spells it: "orvane-été" and a unique tail.
struct WideCallName {
    std::string utf8;
    std::wstring wide;
};

WideCallName Ete(const std::string& tag) {
    const std::string tail = UniquePipeName(tag).substr(std::strlen("\\\\.\\pipe\\"));
    return {"\\\\.\\pipe\\orvane-\xC3\xA9t\xC3\xA9-" + tail,
            L"\\\\.\\pipe\\orvane-\u00e9t\u00e9-" + std::wstring(tail.begin(), tail.end())};
}

const std::string kEteBytes = "\xC3\xA9t\xC3\xA9, byte for byte";

// A server of the library named in UTF-8 is the pipe a plain client of the
// wide calls opens by the same characters. The same bytes given as a
// narrow name are read in the ANSI code page: another name, no server.
TEST(Win32OnlyTest, AUtf8NamedServerIsOpenedByAWideCallClient) {
    const WideCallName name = Ete("wide-client");
    auto server = Orvane::Core::DataInputPipe::Create(Orvane::Core::PipeName::Utf8(name.utf8), true);
    if (GetACP() != CP_UTF8) {
        EXPECT_THROW(Orvane::Core::DataOutputPipe::Create(name.utf8, false), Orvane::Core::IOException);
        EXPECT_EQ(Orvane::Core::GetLastPipeError().code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
    }
    const HANDLE client = CreateFileW(name.wide.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(client, kEteBytes.data(), static_cast<DWORD>(kEteBytes.size()), &written, nullptr));
    CloseHandle(client);
    std::string read(kEteBytes.size(), '\0');
    read.resize(server->Read(reinterpret_cast<std::uint8_t*>(&read[0]), read.size()));
    EXPECT_EQ(read, kEteBytes);
}

// The other way round: a plain server of the wide calls, a client of the
// library with the name in UTF-8.
TEST(Win32OnlyTest, AUtf8NamedClientOpensAWideCallServer) {
    const WideCallName name = Ete("wide-server");
    const HANDLE server =
        CreateNamedPipeW(name.wide.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    {
        auto client = Orvane::Core::DataOutputPipe::Create(Orvane::Core::PipeName::Utf8(name.utf8), false);
        EXPECT_EQ(client->Write(reinterpret_cast<const std::uint8_t*>(kEteBytes.data()), kEteBytes.size()),
                  kEteBytes.size());
    }
    std::string read(kEteBytes.size(), '\0');
    DWORD count = 0;
    EXPECT_TRUE(ReadFile(server, &read[0], static_cast<DWORD>(read.size()), &count, nullptr)) << GetLastError();
    read.resize(count);
    EXPECT_EQ(read, kEteBytes);
    CloseHandle(server);
}

HANDLE WINAPI FailingCreateEventW(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

// A pipe end whose events could not be created (only logged: it works until
// it must wait): the wait of a pending read fails at once. That is an error
// of the read, logged and thrown, not a cancel that quietly ends the data.
TEST(Win32OnlyTest, AWaitThatFailsIsAnErrorNotACancel) {
    void** slot = ImportSlot("CreateEventW");
    ASSERT_NE(slot, nullptr);
    void* const real = *slot;
    const std::string name = UniquePipeName("no-events");
    OrvaneTest::LogCapture log;
    SetImport(slot, reinterpret_cast<void*>(&FailingCreateEventW));
    boost::intrusive_ptr<Orvane::Core::IByteDataInputEx> server;
    try {
        server = Orvane::Core::DataInputPipe::Create(name, true);
    } catch (...) {
    }
    SetImport(slot, real);
    ASSERT_TRUE(server);
    EXPECT_EQ(log.Matching("while creating the overlapped event").size(), 1u);
    const HANDLE client = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();

    std::uint8_t byte = 0;
    EXPECT_THROW(server->Read(&byte, 1), Orvane::Core::IOException);
    EXPECT_EQ(log.Matching("Error 6 while waiting for the pipe.").size(), 1u);
    EXPECT_TRUE(log.Matching("io was canceled").empty());
    server.reset();
    CloseHandle(client);
}

// What the flags are for: a server that squats the name can learn who the
// client is, never act as the client. Wine grants SecurityImpersonation
// whatever the client asked for (docs/windows-toolchain.md): the case skips
// where a client that asked for identification only is impersonated anyway.
TEST(Win32OnlyTest, ASquattingServerCannotActAsTheLibrarysClient) {
    const std::string plainName = UniquePipeName("sqos-plain");
    const int askedLevel = ServerImpersonationLevel(plainName, [&] {
        PlainClient client{CreateFileA(plainName.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr)};
        DWORD count = 0;
        EXPECT_TRUE(WriteFile(client.handle, "x", 1, &count, nullptr));
        return client;
    });
    if (askedLevel == SecurityImpersonation && UnderWine())
        GTEST_SKIP() << "Wine ignores the impersonation level a pipe client asks for";

    const std::string name = UniquePipeName("sqos");
    const int level = ServerImpersonationLevel(name, [&] {
        auto client = Orvane::Core::DataOutputPipe::Create(name, false);
        EXPECT_EQ(client->Write(reinterpret_cast<const std::uint8_t*>("x"), 1), 1u);
        return client;
    });
    EXPECT_GE(level, 0) << "the server could not even identify the client";
    EXPECT_LT(level, SecurityImpersonation);
}

// ERROR_PIPE_NOT_CONNECTED (233): a server that disconnected its client.
// The POSIX backend has no DisconnectNamedPipe, so only Windows gives it.
TEST(Win32OnlyTest, AfterDisconnectTransfersFailWithNotConnected) {
    const std::string name = UniquePipeName("disconnect");
    const HANDLE server =
        CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, 0, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const HANDLE client = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(DisconnectNamedPipe(server));
    Overlapped ov;
    DWORD count = 0;
    char buffer[4];
    SetLastError(0);
    EXPECT_FALSE(WriteFile(server, "x", 1, &count, ov.get()));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
    SetLastError(0);
    EXPECT_FALSE(ReadFile(server, buffer, sizeof buffer, &count, ov.get()));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
    // The client learns it on its next transfer.
    SetLastError(0);
    EXPECT_FALSE(WriteFile(client, "x", 1, &count, ov.get()));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
    CloseHandle(client);
    CloseHandle(server);
}

// Windows refuses a second server on a name whose first was made with
// FILE_FLAG_FIRST_PIPE_INSTANCE; Wine makes it a second instance when the
// open modes agree (docs/windows-toolchain.md).
TEST(Win32OnlyTest, FirstPipeInstanceRefusesASecondServer) {
    const std::string name = UniquePipeName("first");
    const DWORD mode = PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
    const HANDLE first = CreateNamedPipeA(name.c_str(), mode, 0, 2, 4096, 4096, 0, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    SetLastError(0);
    const HANDLE second = CreateNamedPipeA(name.c_str(), mode, 0, 2, 4096, 4096, 0, nullptr);
    const DWORD error = GetLastError();
    if (second != INVALID_HANDLE_VALUE)
        CloseHandle(second);
    CloseHandle(first);
    if (second != INVALID_HANDLE_VALUE && UnderWine())
        GTEST_SKIP() << "Wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE when the open modes agree";
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
}

// Windows refuses a client that the pipe's DACL does not admit; Wine checks
// no pipe DACL (docs/windows-toolchain.md).
TEST(Win32OnlyTest, APipeDaclIsEnforced) {
    const std::string name = UniquePipeName("dacl");
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ACL empty;
    ASSERT_TRUE(InitializeAcl(&empty, sizeof empty, ACL_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, &empty, FALSE)); // admits no one
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    const HANDLE server =
        CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED, 0, 1, 4096, 4096, 0, &attributes);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    SetLastError(0);
    const HANDLE client = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const DWORD error = GetLastError();
    if (client != INVALID_HANDLE_VALUE)
        CloseHandle(client);
    CloseHandle(server);
    if (client != INVALID_HANDLE_VALUE && UnderWine())
        GTEST_SKIP() << "Wine enforces no pipe DACL";
    EXPECT_EQ(client, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
}

// ---- Standard handles passed by a parent --------------------------------

std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

std::string TempPath(const std::string& tag) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + "orvane-" + tag + "-" + std::to_string(GetCurrentProcessId()) + ".txt";
}

HANDLE Inheritable(HANDLE handle) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

// An inheritable anonymous pipe; the parent's end is not inherited.
void MakePipe(HANDLE* readEnd, HANDLE* writeEnd) {
    ASSERT_TRUE(CreatePipe(readEnd, writeEnd, nullptr, 0));
}

// Starts the probe with exactly these standard handles.
struct Probe {
    Probe(const std::vector<std::string>& arguments, HANDLE in, HANDLE out, HANDLE err) {
        std::wstring line = L"\"" + Widen(ORVANE_STD_PROBE_PATH) + L"\"";
        for (const std::string& argument : arguments)
            line += L" \"" + Widen(argument) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION info{};
        started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
        if (started) {
            CloseHandle(info.hThread);
            process = info.hProcess;
        }
    }
    ~Probe() {
        if (process) {
            TerminateProcess(process, 97);
            WaitForSingleObject(process, kWaitMs);
            CloseHandle(process);
        }
    }
    // The exit code, or -1 when the probe did not end in time.
    int Wait() {
        DWORD code = 0;
        if (WaitForSingleObject(process, kWaitMs) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code))
            return -1;
        return static_cast<int>(code);
    }
    bool Running() { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }
    void Kill() {
        TerminateProcess(process, 97);
        WaitForSingleObject(process, kWaitMs);
    }

    BOOL started = FALSE;
    HANDLE process = nullptr;
};

std::string FileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Reads `pipe` to its end on another thread; the result is had once the
// end comes or not at all within the wait.
std::future<std::string> ReadToEnd(HANDLE pipe) {
    return std::async(std::launch::async, [pipe] {
        std::string all;
        char buffer[256];
        DWORD count = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0)
            all.append(buffer, count);
        return all;
    });
}

// Each write of the probe lands after what was written before it through
// the same handle, by the parent, the C runtime or the stream, and on an
// append-only handle at the file's end.
TEST(Win32OnlyTest, StandardOutputToAFileKeepsEveryWriter) {
    struct Case {
        const char* label;
        DWORD access;
    };
    const Case cases[] = {{"write access", GENERIC_WRITE}, {"append only", FILE_APPEND_DATA | SYNCHRONIZE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = TempPath("interleave");
        {
            std::ofstream seed(path, std::ios::binary);
            seed << "seed\n";
        }
        const HANDLE file = CreateFileA(path.c_str(), c.access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // Past the seed, as `>>` leaves it; the append-only handle gets there anyway.
        LARGE_INTEGER end{};
        SetFilePointerEx(file, LARGE_INTEGER{}, &end, FILE_END);
        DWORD count = 0;
        ASSERT_TRUE(WriteFile(file, "parent\n", 7, &count, nullptr));
        const HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        {
            Probe probe({"interleave"}, Inheritable(null), Inheritable(file), Inheritable(file));
            ASSERT_TRUE(probe.started);
            EXPECT_EQ(probe.Wait(), 0);
        }
        ASSERT_TRUE(WriteFile(file, "parent again\n", 13, &count, nullptr));
        CloseHandle(file);
        CloseHandle(null);
        EXPECT_EQ(
            FileText(path),
            "seed\nparent\nprintf 1\nstream 1\nprintf 2\nstream 2\nprintf 3\nstream 3\nplain\nlast\nparent again\n");
        DeleteFileA(path.c_str());
    }
}

// Standard input from a file: the stream, the child's plain reads and the
// parent's read before it all move one position.
TEST(Win32OnlyTest, StandardInputFromAFileSharesThePosition) {
    const std::string path = TempPath("share-input");
    {
        std::ofstream seed(path, std::ios::binary);
        seed << "abcdefgh";
    }
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char taken[2];
    DWORD count = 0;
    ASSERT_TRUE(ReadFile(file, taken, 2, &count, nullptr));
    const HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    {
        Probe probe({"share-input"}, Inheritable(file), Inheritable(null), Inheritable(null));
        ASSERT_TRUE(probe.started);
        EXPECT_EQ(probe.Wait(), 0);
    }
    CloseHandle(null);
    CloseHandle(file);
    DeleteFileA(path.c_str());
}

// One pipe handle passed as standard output and standard error: releasing
// the stream leaves standard error working on it, puts standard output on
// the null device, and the parent sees the end only when the child is gone.
// Passed as standard output only: the parent sees the end at the release.
TEST(Win32OnlyTest, ReleasingStandardOutputLeavesItsSlotOnTheNullDevice) {
    for (const bool sharedWithError : {true, false}) {
        SCOPED_TRACE(sharedWithError ? "standard output = standard error" : "standard output alone");
        HANDLE outRead, outWrite, inRead, inWrite;
        MakePipe(&outRead, &outWrite);
        MakePipe(&inRead, &inWrite);
        const HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        const std::string unrelated = TempPath("unrelated");
        Probe probe({"release-output", unrelated}, Inheritable(inRead), Inheritable(outWrite),
                    Inheritable(sharedWithError ? outWrite : null));
        ASSERT_TRUE(probe.started);
        CloseHandle(outWrite);
        CloseHandle(inRead);
        CloseHandle(null);
        std::future<std::string> output = ReadToEnd(outRead);
        if (sharedWithError) {
            // The child still holds standard error until it ends.
            EXPECT_EQ(output.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
            CloseHandle(inWrite);
            EXPECT_EQ(probe.Wait(), 0);
        } else {
            // The end comes while the child still lives.
            EXPECT_EQ(output.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
            EXPECT_TRUE(probe.Running());
            CloseHandle(inWrite);
            EXPECT_EQ(probe.Wait(), 0);
        }
        if (output.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready) {
            ADD_FAILURE() << "the output pipe never ended";
            probe.Kill();
        }
        EXPECT_EQ(output.get(), sharedWithError
                                    ? "through the stream\nthrough standard error\nthrough the runtime's stderr\n"
                                    : "through the stream\n");
        EXPECT_EQ(FileText(unrelated), "");
        CloseHandle(outRead);
        DeleteFileA(unrelated.c_str());
    }
}

// One file handle passed as standard input and standard output: releasing
// the output leaves the input open (the runtime would close it with the
// descriptor).
TEST(Win32OnlyTest, ReleasingStandardOutputKeepsAHandleStandardInputAlsoHolds) {
    const std::string path = TempPath("in-and-out");
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const std::string unrelated = TempPath("unrelated-in-out");
    {
        Probe probe({"release-output", unrelated}, Inheritable(file), Inheritable(file), Inheritable(null));
        ASSERT_TRUE(probe.started);
        EXPECT_EQ(probe.Wait(), 0);
    }
    CloseHandle(file);
    CloseHandle(null);
    EXPECT_EQ(FileText(path), "through the stream\n");
    EXPECT_EQ(FileText(unrelated), "");
    DeleteFileA(path.c_str());
    DeleteFileA(unrelated.c_str());
}

// Releasing standard input closes the pipe (the parent's writes then fail)
// and leaves the slot and descriptor on the null device.
TEST(Win32OnlyTest, ReleasingStandardInputLeavesItsSlotOnTheNullDevice) {
    HANDLE inRead, inWrite;
    MakePipe(&inRead, &inWrite);
    const HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    Probe probe({"release-input"}, Inheritable(inRead), Inheritable(null), Inheritable(null));
    ASSERT_TRUE(probe.started);
    CloseHandle(inRead);
    CloseHandle(null);
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(inWrite, "abc", 3, &count, nullptr));
    bool gone = false;
    for (int i = 0; i < 500 && !gone && probe.Running(); ++i) {
        gone = !WriteFile(inWrite, "", 0, &count, nullptr) || !WriteFile(inWrite, "x", 1, &count, nullptr);
        if (!gone)
            Sleep(20);
    }
    EXPECT_TRUE(gone) << "the child's standard input stayed open";
    EXPECT_TRUE(probe.Running()) << "the probe failed at step " << probe.Wait();
    CloseHandle(inWrite);
}

} // namespace
