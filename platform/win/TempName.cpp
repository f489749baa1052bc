#include <OrvanePlatform/TempName.h>

#include <OrvanePlatform/Win32.h>

#include <stdio.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace Orvane {
namespace Platform {
namespace {

// True when the file name part of `path` begins with the whole `prefix`.
bool KeepsPrefix(const char* path, const char* prefix) {
    const char* file = path;
    for (const char* c = path; *c; ++c)
        if (*c == '\\' || *c == '/' || *c == ':')
            file = c + 1;
    return std::strncmp(file, prefix, std::strlen(prefix)) == 0;
}

bool Exists(const std::string& path) {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The system's temporary folder (TMP, TEMP, the profile folder, then the
// Windows folder) when it exists, else the current folder as _tempnam
// would; with a trailing separator. Empty when there is none.
std::string UsableFolder() {
    char folder[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof folder, folder);
    if (length > 0 && length <= MAX_PATH && IsFolder(std::string(folder, length)))
        return std::string(folder, length);
    length = GetCurrentDirectoryA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH)
        return std::string();
    std::string current(folder, length);
    if (current.back() != '\\' && current.back() != '/')
        current += '\\';
    return current;
}

// The same kind of name as the POSIX layer gives: the prefix, then ".tmp"
// or "-<n>.tmp" when that is taken.
char* SystemTempName(const char* prefix) {
    const std::string folder = UsableFolder();
    if (folder.empty())
        return nullptr;
    const std::string base = folder + prefix;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = attempt == 0 ? base + ".tmp" : base + "-" + std::to_string(attempt) + ".tmp";
        if (!Exists(candidate))
            return _strdup(candidate.c_str());
    }
    return nullptr;
}

} // namespace

char* TempName(const char* prefix) {
    // No folder: the runtime picks TMP, then its own fallbacks, by its rules.
    char* name = _tempnam(nullptr, prefix);
    if (name && KeepsPrefix(name, prefix))
        return name;
    // Some runtimes (Wine's) keep only 3 characters of the prefix, which
    // loses the unique part of the name, and give nothing without TMP.
    std::free(name);
    return SystemTempName(prefix);
}

} // namespace Platform
} // namespace Orvane
