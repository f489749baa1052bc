#include <OrvanePlatform/TempName.h>

#include <OrvanePlatform/Win32.h>

#include <stdio.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace Orvane {
namespace Platform {
namespace {

// True when the file name part of `path` begins with the whole `prefix`.
bool KeepsPrefix(const wchar_t* path, const std::wstring& prefix) {
    const wchar_t* file = path;
    for (const wchar_t* c = path; *c; ++c)
        if (*c == L'\\' || *c == L'/' || *c == L':')
            file = c + 1;
    return std::wcsncmp(file, prefix.c_str(), prefix.size()) == 0;
}

bool Exists(const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// What a call of the GetTempPathW kind writes, however long it is; empty
// when it fails.
template <typename Call>
std::wstring AskForPath(Call call) {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD length = call(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0)
            return std::wstring();
        if (length < buffer.size())
            return std::wstring(buffer.data(), length);
        buffer.resize(length + 1);
    }
}

// The system's temporary folder (TMP, TEMP, the profile folder, then the
// Windows folder) when it exists, else the current folder as _wtempnam
// would; with a trailing separator. Empty when there is none.
std::wstring UsableFolder() {
    const std::wstring temp = AskForPath([](DWORD size, wchar_t* to) { return GetTempPathW(size, to); });
    if (!temp.empty() && IsFolder(temp))
        return temp;
    std::wstring current = AskForPath([](DWORD size, wchar_t* to) { return GetCurrentDirectoryW(size, to); });
    if (current.empty())
        return current;
    if (current.back() != L'\\' && current.back() != L'/')
        current += L'\\';
    return current;
}

// The same kind of name as the POSIX layer gives: the prefix, then ".tmp"
// or "-<n>.tmp" when that is taken.
std::wstring SystemTempName(const std::wstring& prefix) {
    const std::wstring folder = UsableFolder();
    if (folder.empty())
        return folder;
    const std::wstring base = folder + prefix;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring candidate = attempt == 0 ? base + L".tmp" : base + L"-" + std::to_wstring(attempt) + L".tmp";
        if (!Exists(candidate))
            return candidate;
    }
    return std::wstring();
}

// A malloc'd UTF-8 copy, or null. A name the system holds that is no text
// (a lone surrogate) has no UTF-8 form: no name rather than a wrong one.
char* Utf8Copy(const std::wstring& wide) {
    if (wide.empty())
        return nullptr;
    const int size = static_cast<int>(wide.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return nullptr;
    char* const text = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (!text)
        return nullptr;
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, text, length, nullptr, nullptr);
    text[length] = '\0';
    return text;
}

} // namespace

char* TempName(const char* prefix) {
    // The prefix is ASCII (a UUID's text), so widening it is exact.
    const std::wstring widePrefix(prefix, prefix + std::strlen(prefix));
    // The wide form of the runtime's call: the same rules (TMP first, then
    // its fallbacks), but a folder outside the ANSI code page is found as it
    // is instead of as question marks, and the name is handed on in the
    // UTF-8 that the library's paths take.
    wchar_t* name = _wtempnam(nullptr, widePrefix.c_str());
    if (name && KeepsPrefix(name, widePrefix)) {
        char* const text = Utf8Copy(name);
        std::free(name);
        return text;
    }
    // Some runtimes (Wine's) keep only 3 characters of the prefix, which
    // loses the unique part of the name, and give nothing without TMP.
    std::free(name);
    return Utf8Copy(SystemTempName(widePrefix));
}

} // namespace Platform
} // namespace Orvane
