// The child of the Windows standard-stream tests: it uses the standard
// handles its parent gave it (STARTF_USESTDHANDLES) through the library and
// through plain calls, and reports the first step that went wrong as its
// exit code (0: all went as expected).
//   std_probe interleave      printf and DataStdOutput writes, alternating
//   std_probe share-input     DataStdInput reads and plain reads, alternating
//   std_probe release-output  writes, releases DataStdOutput, checks the slots
//   std_probe release-input   reads, releases DataStdInput, checks the slots
#include <OrvaneIO/DataStdInput.h>
#include <OrvaneIO/DataStdOutput.h>

#include <OrvanePlatform/Win32.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

using namespace Orvane::Core;

namespace {

bool Write(IByteDataOutput& out, const char* text) {
    const std::uint64_t size = std::strlen(text);
    return out.Write(reinterpret_cast<const std::uint8_t*>(text), size) == size;
}

std::string Read(IByteDataInput& in, std::uint64_t size) {
    std::string got(size, '\0');
    got.resize(in.Read(reinterpret_cast<std::uint8_t*>(&got[0]), size));
    return got;
}

bool IsNullDevice(HANDLE handle) {
    // The null device is a character device that takes every write and
    // gives no data.
    DWORD count = 0;
    char byte;
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
           WriteFile(handle, "x", 1, &count, nullptr) && count == 1 && ReadFile(handle, &byte, 1, &count, nullptr) &&
           count == 0;
}

// Standard output and its C runtime descriptor are both on the null device,
// and a file opened now receives nothing meant for standard output.
int CheckOutputSlot(const std::string& unrelated) {
    if (!IsNullDevice(GetStdHandle(STD_OUTPUT_HANDLE)))
        return 20;
    if (!IsNullDevice(reinterpret_cast<HANDLE>(_get_osfhandle(1))))
        return 21;
    const HANDLE file =
        CreateFileA(unrelated.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 22;
    std::printf("stray printf\n");
    std::fflush(stdout);
    DWORD count = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "stray write\n", 12, &count, nullptr);
    LARGE_INTEGER size{};
    const bool empty = GetFileSizeEx(file, &size) && size.QuadPart == 0;
    CloseHandle(file);
    return empty ? 0 : 23;
}

int Interleave() {
    std::uint64_t bufferSize = 0;
    boost::intrusive_ptr<IByteDataOutput> out = DataStdOutput::Create(bufferSize);
    if (!out)
        return 2;
    for (int round = 1; round <= 3; ++round) {
        std::printf("printf %d\n", round);
        std::fflush(stdout);
        if (!Write(*out, ("stream " + std::to_string(round) + "\n").c_str()))
            return 3;
    }
    DWORD count = 0;
    if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "plain\n", 6, &count, nullptr))
        return 4;
    return Write(*out, "last\n") ? 0 : 5;
}

int ShareInput() {
    std::uint64_t bufferSize = 0;
    boost::intrusive_ptr<IByteDataInput> in = DataStdInput::Create(bufferSize);
    if (!in)
        return 2;
    if (Read(*in, 3) != "cde")
        return 3;
    char byte = 0;
    DWORD count = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, nullptr) || count != 1 || byte != 'f')
        return 4;
    if (Read(*in, 10) != "gh")
        return 5;
    if (Read(*in, 10) != "")
        return 6;
    return 0;
}

// Standard input is a pipe from the parent that stays open: the child waits
// on it after the release until the parent closes it.
void WaitForParent() {
    char byte;
    DWORD count = 0;
    ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, nullptr);
}

// From here on, closing a handle that is protected from closing, or one
// that is not open, raises an exception that ends the process (Windows 8
// and later; Wine accepts the call and checks nothing).
void StrictHandleChecks() {
    using SetPolicy = BOOL(WINAPI*)(int, PVOID, SIZE_T);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto set = kernel ? reinterpret_cast<SetPolicy>(
                                  reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetProcessMitigationPolicy")))
                            : nullptr;
    constexpr int kStrictHandleCheckPolicy = 3;
    DWORD flags = 0x1 | 0x2; // raise on a bad handle, for good
    if (set)
        set(kStrictHandleCheckPolicy, &flags, sizeof flags);
}

int ReleaseOutput(const std::string& unrelated) {
    const HANDLE given = GetStdHandle(STD_OUTPUT_HANDLE);
    const bool sharedWithError = GetStdHandle(STD_ERROR_HANDLE) == given;
    const bool sharedWithInput = GetStdHandle(STD_INPUT_HANDLE) == given;
    // Standard output and standard error on one handle are let go of without
    // any refused close. (A handle that standard input holds too is kept
    // open by refusing the runtime's close: the runtime has no other way.)
    if (!sharedWithInput)
        StrictHandleChecks();
    {
        std::uint64_t bufferSize = 0;
        boost::intrusive_ptr<IByteDataOutput> out = DataStdOutput::Create(bufferSize);
        if (!out)
            return 2;
        if (!Write(*out, "through the stream\n"))
            return 3;
    }
    if (const int failed = CheckOutputSlot(unrelated))
        return failed;
    // A handle that was standard error too is still open there.
    if (sharedWithError) {
        DWORD count = 0;
        if (GetStdHandle(STD_ERROR_HANDLE) != given)
            return 30;
        if (!WriteFile(given, "through standard error\n", 23, &count, nullptr) || count != 23)
            return 31;
        std::fprintf(stderr, "through the runtime's stderr\n");
        std::fflush(stderr);
    }
    // A file handle that was standard input too is still open there.
    if (sharedWithInput) {
        char text[7];
        DWORD count = 0;
        if (GetStdHandle(STD_INPUT_HANDLE) != given || _get_osfhandle(0) != reinterpret_cast<std::intptr_t>(given))
            return 32;
        if (SetFilePointer(given, 0, nullptr, FILE_BEGIN) != 0 || !ReadFile(given, text, 7, &count, nullptr) ||
            std::string(text, count) != "through")
            return 33;
        return 0;
    }
    WaitForParent();
    return 0;
}

int ReleaseInput() {
    {
        std::uint64_t bufferSize = 0;
        boost::intrusive_ptr<IByteDataInput> in = DataStdInput::Create(bufferSize);
        if (!in)
            return 2;
        if (Read(*in, 3) != "abc")
            return 3;
    }
    if (!IsNullDevice(GetStdHandle(STD_INPUT_HANDLE)))
        return 4;
    if (!IsNullDevice(reinterpret_cast<HANDLE>(_get_osfhandle(0))))
        return 5;
    // The parent sees its pipe without a reader; it then ends this process.
    Sleep(20000);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "interleave")
            return Interleave();
        if (mode == "share-input")
            return ShareInput();
        if (mode == "release-output" && argc > 2)
            return ReleaseOutput(argv[2]);
        if (mode == "release-input")
            return ReleaseInput();
    } catch (...) {
        return 98;
    }
    return 99;
}
