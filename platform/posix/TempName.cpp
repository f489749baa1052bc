#include <OrvanePlatform/TempName.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Orvane {
namespace Platform {
namespace {

bool IsUsableFolder(const char* folder) {
    struct stat info;
    return folder != nullptr && *folder != '\0' && stat(folder, &info) == 0 && S_ISDIR(info.st_mode) &&
           access(folder, W_OK | X_OK) == 0;
}

// The folder the C library's temporary-name functions would choose.
const char* TempFolder() {
    const char* fromEnvironment = std::getenv("TMPDIR");
    if (IsUsableFolder(fromEnvironment))
        return fromEnvironment;
    if (IsUsableFolder("/tmp"))
        return "/tmp";
    return nullptr;
}

bool Exists(const std::string& path) {
    struct stat info;
    // lstat: a dangling symbolic link is a name that exists too.
    return lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

} // namespace

char* TempName(const char* prefix) {
    const char* folder = TempFolder();
    if (folder == nullptr)
        return nullptr;
    std::string base(folder);
    if (base.back() != '/')
        base += '/';
    base += prefix;
    // The prefix is a fresh UUID, so the first candidate is free unless
    // something raced us to it; a few others cover that case.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = attempt == 0 ? base + ".tmp" : base + "-" + std::to_string(attempt) + ".tmp";
        if (!Exists(candidate))
            return strdup(candidate.c_str());
    }
    return nullptr;
}

} // namespace Platform
} // namespace Orvane
