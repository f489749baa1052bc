#include "OrvanePlatform/PipeSocketPath.h"

#include <cctype>

namespace Orvane::Platform {

// Windows reaches the pipe by its name; only the form is checked, and that
// a UTF-8 name is UTF-8.
std::string PipeSocketPath(const std::string& name, NameEncoding encoding) {
    static const char prefix[] = "\\\\.\\pipe\\";
    const size_t prefixLength = sizeof(prefix) - 1;
    std::wstring units;
    bool valid = name.size() > prefixLength && name.find('\0') == std::string::npos &&
                 (encoding == NameEncoding::Ansi || Utf8ToUtf16(name, units));
    for (size_t i = 0; valid && i < prefixLength; ++i)
        valid = std::tolower(static_cast<unsigned char>(name[i])) == prefix[i];
    if (!valid) {
        SetLastError(ERROR_INVALID_NAME);
        return std::string();
    }
    return name;
}

} // namespace Orvane::Platform
