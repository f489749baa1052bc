#include "SystemTools.h"

#include "Cli.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace Orvane::Tool {
namespace {

// The first call measures and the second fills. Empty text returns early because the conversion
// treats a length of zero as an error.
std::wstring Widen(const std::string& text) {
    if (text.empty())
        return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

// UTF-8 of `wide`; with `strict`, false for what is not text (a lone
// surrogate), which otherwise becomes U+FFFD.
bool ToUtf8(const std::wstring& wide, std::string& text, bool strict) {
    text.clear();
    if (wide.empty())
        return true;
    const DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
    const int size = static_cast<int>(wide.size());
    const int length = ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return false;
    text.assign(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), size, &text[0], length, nullptr, nullptr);
    return true;
}

std::string Narrow(const std::wstring& wide) {
    std::string text;
    ToUtf8(wide, text, false);
    return text;
}

// 16 hex digits from the system's random source.
std::string RandomText() {
    std::random_device source;
    const std::uint64_t value = (static_cast<std::uint64_t>(source()) << 32) ^ source();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

// Windows has no SIGPIPE: a write to a closed pipe fails by itself.
void HoldMissingStandardStreams() {}

bool HadStandardOutput() {
    return true;
}

// Windows has no SIGPIPE: a write to a closed pipe fails by itself.
void IgnoreBrokenPipeSignal() {}

std::vector<std::string> CommandLineArguments(int, char**) {
    int count = 0;
    LPWSTR* const words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!words)
        throw Failure("cannot read the command line: error " + std::to_string(::GetLastError()));
    std::vector<std::string> arguments;
    std::string text;
    bool valid = true;
    for (int i = 1; i < count && valid; ++i) {
        valid = ToUtf8(words[i], text, true);
        arguments.push_back(text);
    }
    ::LocalFree(words);
    if (!valid)
        throw Failure("argument " + std::to_string(arguments.size()) + " is not valid text (a lone UTF-16 surrogate)");
    return arguments;
}

// A console interrupt ends the process without running destructors; a
// part file may then be left behind (an open file cannot be removed from
// the handler's thread anyway), and the system removes a pipe with the
// last handle to it.
RemovedOnInterrupt::RemovedOnInterrupt(const std::string&) {}

RemovedOnInterrupt::~RemovedOnInterrupt() = default;

InterruptsHeld::InterruptsHeld() = default;
InterruptsHeld::~InterruptsHeld() = default;

PartFile::PartFile(const std::string& folder, const std::string& stem) {
    const std::string where = folder.empty() ? std::string(".") : folder;
    int error = 0;
    // Only a name collision is worth another attempt; any other error would just repeat.
    // _O_NOINHERIT keeps the handle out of children started meanwhile, since one holding it open
    // could block the later rename or delete.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = where + "\\" + stem + RandomText() + ".part";
        // _O_EXCL: CREATE_NEW, which refuses any name that exists, a link
        // too. Read-only for the runtime means nothing here: the file's
        // access is its folder's inherited ACL.
        error = ::_wsopen_s(&fd, Widen(candidate).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                            _SH_DENYWR, _S_IREAD | _S_IWRITE);
        if (error == 0) {
            path = candidate;
            return;
        }
        fd = -1;
        if (error != EEXIST)
            break;
    }
    throw Failure("cannot create a file in " + where + ": " + std::strerror(error));
}

PartFile::~PartFile() {
    // The file must be closed before it can be deleted. After PutInPlace, fd is already -1.
    if (fd >= 0)
        ::_close(fd);
    if (!placed)
        ::_wunlink(Widen(path).c_str());
}

bool PartFile::Write(const void* data, std::uint64_t size, std::string& problem) {
    const char* bytes = static_cast<const char*>(data);
    while (size != 0) {
        // _write reports its count as an int, so a piece is at most 1 GiB: 3 GiB takes at least
        // three calls.
        const unsigned piece = static_cast<unsigned>(std::min<std::uint64_t>(size, 1u << 30));
        const int written = ::_write(fd, bytes, piece);
        // Zero counts as failure too, otherwise the loop might never end. A short write just
        // continues from where it stopped.
        if (written <= 0) {
            problem = written < 0 ? std::strerror(errno) : "the file system took no bytes";
            return false;
        }
        bytes += written;
        size -= static_cast<std::uint64_t>(written);
    }
    return true;
}

bool PartFile::PutInPlace(const std::string& destination, std::string& problem) {
    // Closing comes first because an open file cannot be renamed here, and it may report a late
    // write error. fd is cleared even on failure so the destructor does not close it twice.
    const bool closed = ::_close(fd) == 0;
    fd = -1;
    if (!closed) {
        problem = std::strerror(errno);
        return false;
    }
    // The replaced file's attributes and ACL go with it: the new one has
    // its folder's, as any new file there.
    if (!::MoveFileExW(Widen(path).c_str(), Widen(destination).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        problem = "error " + std::to_string(::GetLastError());
        return false;
    }
    // From here on the destructor must leave the file system alone.
    placed = true;
    return true;
}

void EndSharedStandardOutput() {}

bool IsTerminal(int fd) {
    return ::_isatty(fd) != 0;
}

std::string ExecutablePath() {
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    // A result equal to the buffer size means the path was cut off.
    if (length == 0 || length >= path.size())
        throw Failure("cannot find the tool's own executable");
    path.resize(length);
    return Narrow(path);
}

Core::NativeHandle StandardErrorHandle() {
    const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    return handle == INVALID_HANDLE_VALUE ? Core::kNoNativeHandle : handle;
}

} // namespace Orvane::Tool
