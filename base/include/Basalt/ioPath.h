#pragma once

#include <Basalt/Export.h>

#include <filesystem>
#include <string>

namespace Orvane {

// A file-system path. Narrow strings are UTF-8 on every platform; the wide
// form is what the Windows file functions take. On Windows a narrow string
// that is not UTF-8 names no file: the path keeps it with U+FFFD for each
// bad sequence, reports itself unconvertible, and create_directories and
// the file streams refuse it (EILSEQ) instead of using the changed name.
// On POSIX every byte string is a path.
class BASALT_API ioPath {
public:
    ioPath() = default;
    ioPath(const std::string& utf8);
    ioPath(const char* utf8);
    ioPath(const std::wstring& wide);
    ioPath(const std::filesystem::path& path);

    std::string utf8string() const;
    std::wstring wstring() const;
    const std::filesystem::path& native() const { return path; }

    ioPath parent_path() const;
    bool empty() const { return path.empty(); }
    // False for a narrow string that the platform cannot take as a path
    // (Windows: not UTF-8). Its parent paths are unconvertible too.
    bool is_convertible() const { return convertible; }

    // Creates the folder and its missing ancestors. An empty path names the
    // current folder, which exists: nothing to create, and true. Never
    // throws; a failure gives false and shows when the caller opens a file.
    static bool create_directories(const ioPath& folder);

    friend bool operator==(const ioPath& a, const ioPath& b) {
        return a.path == b.path && a.convertible == b.convertible;
    }
    friend bool operator!=(const ioPath& a, const ioPath& b) { return !(a == b); }

private:
    std::filesystem::path path;
    bool convertible = true;
};

} // namespace Orvane
