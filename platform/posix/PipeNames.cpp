#include "PipeNames.h"

#include <limits.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

#include "OrvanePlatform/PipeSocketPath.h"
#include "Sha256.h"

namespace Orvane::Platform {

namespace {

constexpr char kPrefix[] = "\\\\.\\pipe\\";
constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
constexpr size_t kMaxNameLength = 256; // as Windows allows
constexpr size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;
constexpr size_t kMaxPath = PATH_MAX - 1; // what a system call takes

char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `name`, read as `encoding` says, is no longer than Windows allows:
// in characters of the narrow name, in UTF-16 units of a UTF-8 one (what the
// W calls get). False too for a UTF-8 name that is not UTF-8.
bool FitsWindows(const std::string& name, NameEncoding encoding) {
    if (encoding == NameEncoding::Ansi)
        return name.size() <= kMaxNameLength;
    std::u16string units;
    return Utf8ToUtf16(name, units) && units.size() <= kMaxNameLength;
}

// The folded part after the prefix, or false when the name is not a pipe name.
bool PipeKey(const std::string& name, NameEncoding encoding, std::string* key) {
    if (name.size() <= kPrefixLength || !FitsWindows(name, encoding))
        return false;
    for (size_t i = 0; i < kPrefixLength; ++i)
        if (Fold(name[i]) != kPrefix[i])
            return false;
    key->clear();
    for (size_t i = kPrefixLength; i < name.size(); ++i) {
        auto byte = static_cast<unsigned char>(name[i]);
        // A narrow name is text in a code page that cannot be known here,
        // and Windows folds its letters by it: refusing them keeps equal
        // names on one socket. A UTF-8 name keeps its other characters
        // unfolded, each byte spelled out.
        if (byte == 0 || (byte >= 0x80 && encoding == NameEncoding::Ansi))
            return false;
        key->push_back(Fold(name[i]));
    }
    return true;
}

// '_' is escaped too, so two keys never share a spelling: "a_b" gives "a_5fb". '/' becomes "_2f",
// which keeps the file inside the folder.
std::string SpellOut(const std::string& key) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : key) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
            out.push_back(c);
        } else {
            auto byte = static_cast<unsigned char>(c);
            out.push_back('_');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0xf]);
        }
    }
    return out;
}

// Empty for an unset or relative value; "/run/" gives "/run", while "/" stays.
std::string AbsoluteDirectory(const char* value) {
    if (!value || value[0] != '/')
        return std::string();
    std::string path(value);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string PipeFolder() {
    std::string runtime = AbsoluteDirectory(std::getenv("XDG_RUNTIME_DIR"));
    if (!runtime.empty())
        return (runtime == "/" ? "" : runtime) + "/orvane";
    std::string temp = AbsoluteDirectory(std::getenv("TMPDIR"));
    if (temp.empty())
        temp = "/tmp";
    return (temp == "/" ? "" : temp) + "/orvane-" + std::to_string(::geteuid());
}

DWORD ResolvePipePaths(const std::string& name, PipePaths* paths, NameEncoding encoding) {
    std::string key;
    if (!PipeKey(name, encoding, &key))
        return ERROR_INVALID_NAME;
    paths->folder = PipeFolder();
    std::string file = SpellOut(key);
    if (paths->folder.size() + 1 + file.size() > kMaxSocketPath)
        file = "~" + Sha256Hex(key);
    const std::string lockFile = file + ".lock";
    // Bind and connect reach the socket through the folder's descriptor, so
    // the folder's path may be longer than a socket address holds; the
    // files' paths must still be paths that a system call takes.
    if (paths->folder.size() + 1 + lockFile.size() > kMaxPath)
        return ERROR_FILENAME_EXCED_RANGE;
    paths->file = file;
    paths->lockFile = lockFile;
    paths->socket = paths->folder + "/" + file;
    return ERROR_SUCCESS;
}

std::string PipeSocketPath(const std::string& name, NameEncoding encoding) {
    PipePaths paths;
    DWORD error = ResolvePipePaths(name, &paths, encoding);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return std::string();
    }
    return paths.socket;
}

} // namespace Orvane::Platform
