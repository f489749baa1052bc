// orvane.exe as Windows starts it: arguments beyond the ANSI code page, and
// the version resource and manifest that the system reads from the file.
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <windows.h>
// After <windows.h>, which they need.
#include <winver.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string kTool = ORVANE_TOOL_PATH;

struct ToolRun {
    int exitCode;
    std::string out;
};

ToolRun Tool(const std::vector<std::string>& arguments) {
    OrvaneTest::ChildProcess::Options options;
    options.pipeStdout = true;
    OrvaneTest::ChildProcess tool(kTool, arguments, options);
    ToolRun run;
    run.out = tool.ReadStdoutToEnd(std::chrono::seconds(30));
    run.exitCode = tool.Wait(std::chrono::seconds(30));
    return run;
}

// A path is handed on as it was typed, whatever the ANSI code page holds of
// it: Windows gives programs their ANSI argv with question marks for what the
// page lacks ("日本") and the page's own bytes for the rest ("ü").
class ToolArgument : public testing::TestWithParam<const char*> {
protected:
    OrvaneTest::TempFolder temp;
};

TEST_P(ToolArgument, ReachesTheLibraryAsTyped) {
    const fs::path file = temp / GetParam();
    std::ofstream(file) << "x";
    ASSERT_TRUE(fs::exists(file));
    const ToolRun run = Tool({"created", file.u8string()});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(std::regex_match(run.out, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\r?\n"))) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Names, ToolArgument, testing::Values("Zürich.txt", "Zürich-日本.txt"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return info.index == 0 ? std::string("InsideTheAnsiCodePage")
                                                    : std::string("OutsideTheAnsiCodePage");
                         });

// Paths beyond MAX_PATH: the manifest makes the tool long-path aware, which
// the system honours only where long paths are enabled (Windows 10 1607 and
// later, LongPathsEnabled). Elsewhere, Wine included, there is nothing to show.
TEST(ToolLongPath, IsTakenWhereTheSystemAllowsLongPaths) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    using Enabled = BOOLEAN(WINAPI*)();
    const auto enabled =
        ntdll ? reinterpret_cast<Enabled>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlAreLongPathsEnabled")))
              : nullptr;
    if (!enabled || !enabled())
        GTEST_SKIP() << "the system does not allow long paths here";
    OrvaneTest::TempFolder temp;
    fs::path folder = temp.Path();
    while (folder.native().size() < 300)
        folder /= std::string(40, 'd');
    fs::create_directories(folder);
    const fs::path file = folder / "file.txt";
    std::ofstream(file) << "x";
    const ToolRun run = Tool({"created", file.u8string()});
    EXPECT_EQ(run.exitCode, 0) << run.out;
}

std::wstring Wide(const std::string& text) {
    return fs::u8path(text).wstring();
}

// A pipe name is handed on as typed too, to the wide calls: `orvane connect`
// with a name beyond the ANSI code page reaches a plain server of the wide
// calls that names its pipes with the same characters, and the bytes go
// both ways.
TEST(ToolPipeName, ConnectReachesAWideCallServerOfTheSameName) {
    const std::string tail = std::to_string(GetCurrentProcessId());
    const std::string name = "orvane-\xC3\xA9t\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC-" + tail;
    const std::wstring wide = L"\\\\.\\pipe\\orvane-\u00e9t\u00e9-\u65e5\u672c-" + Wide(tail);
    // The client writes NAME.in and reads NAME.out.
    const HANDLE in = CreateNamedPipeW((wide + L".in").c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                       4096, 4096, 0, nullptr);
    const HANDLE out = CreateNamedPipeW((wide + L".out").c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                        4096, 4096, 0, nullptr);
    ASSERT_NE(in, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_NE(out, INVALID_HANDLE_VALUE) << GetLastError();
    OrvaneTest::ChildProcess::Options options;
    options.pipeStdin = true;
    options.pipeStdout = true;
    OrvaneTest::ChildProcess tool(kTool, {"connect", name, "--wait", "20"}, options);

    // A transfer on a server end fails at once while no client has opened
    // it: the client has opened both once a write goes through.
    const std::string toClient = "from the server\n";
    DWORD count = 0;
    bool written = false;
    for (int attempt = 0; attempt < 400 && !written && tool.Running(); ++attempt) {
        written = WriteFile(out, toClient.data(), static_cast<DWORD>(toClient.size()), &count, nullptr);
        if (!written)
            Sleep(50);
    }
    ASSERT_TRUE(written) << GetLastError();
    FlushFileBuffers(out);
    CloseHandle(out);

    const std::string toServer = "to the server\n";
    tool.WriteStdin(toServer);
    tool.CloseStdin();
    std::string received;
    char buffer[256];
    while (ReadFile(in, buffer, sizeof buffer, &count, nullptr) && count > 0)
        received.append(buffer, count);
    CloseHandle(in);
    EXPECT_EQ(received, toServer);
    EXPECT_EQ(tool.ReadStdoutToEnd(std::chrono::seconds(20)), toClient);
    EXPECT_EQ(tool.Wait(std::chrono::seconds(20)), 0);
}

// What Explorer and installers read: the project's version.
TEST(ToolResources, CarryTheProjectsVersion) {
    const std::wstring tool = Wide(kTool);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(tool.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(tool.c_str(), 0, size, data.data()));
    wchar_t* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                               reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), Wide(ORVANE_EXPECTED_VERSION));
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\OriginalFilename",
                               reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), L"orvane.exe");
}

// The manifest the loader reads when the tool starts: long paths on, and no
// ANSI code page of its own.
TEST(ToolResources, CarryAManifestThatTakesLongPaths) {
    const HMODULE image = LoadLibraryExW(Wide(kTool).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr) << GetLastError();
    const HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    std::string manifest;
    if (found) {
        const HGLOBAL loaded = LoadResource(image, found);
        manifest.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(image, found));
    }
    FreeLibrary(image);
    ASSERT_FALSE(manifest.empty()) << "no manifest";
    EXPECT_TRUE(std::regex_search(manifest, std::regex("<ws2:longPathAware>true</ws2:longPathAware>"))) << manifest;
    EXPECT_NE(manifest.find("requestedExecutionLevel level=\"asInvoker\""), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("<activeCodePage"), std::string::npos) << manifest;
}

} // namespace
