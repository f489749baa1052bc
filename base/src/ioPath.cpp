#include <Basalt/ioPath.h>

#if defined(_WIN32)
#include "win/Windows.h"
#endif

#include <cstdint>
#include <cstring>
#include <system_error>

namespace Orvane {
namespace {

#if defined(_WIN32)
// Native paths are wide: the standard conversions are exact.
std::filesystem::path FromWide(const std::wstring& wide) {
    return std::filesystem::path(wide);
}
std::wstring ToWide(const std::filesystem::path& path) {
    return path.wstring();
}

// UTF-8 to the native wide form. std::filesystem::u8path would throw
// filesystem_error for bytes that are not UTF-8 (a name in the ANSI code
// page, say): such text keeps U+FFFD in their place, and `convertible`
// becomes false, so that nothing opens or creates the changed name.
std::filesystem::path FromUtf8(const char* utf8, std::size_t size, bool& convertible) {
    convertible = true;
    if (size == 0)
        return std::filesystem::path();
    const int length = static_cast<int>(size);
    int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, length, nullptr, 0);
    DWORD flags = MB_ERR_INVALID_CHARS;
    if (wideLength <= 0) {
        convertible = false;
        flags = 0;
        wideLength = MultiByteToWideChar(CP_UTF8, 0, utf8, length, nullptr, 0);
    }
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, flags, utf8, length, &wide[0], wideLength);
    return std::filesystem::path(wide);
}
#else
// Native paths are UTF-8 bytes and wchar_t holds UTF-32. The standard
// library would convert through the C locale and fail on any non-ASCII
// character, so convert here. Invalid sequences become U+FFFD.
std::filesystem::path FromWide(const std::wstring& wide) {
    std::string utf8;
    utf8.reserve(wide.size());
    for (wchar_t wc : wide) {
        auto c = static_cast<std::uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (c >> 18));
            utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return std::filesystem::path(utf8);
}

std::wstring ToWide(const std::filesystem::path& path) {
    const std::string& utf8 = path.native();
    std::wstring wide;
    wide.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        int extra = -1; // continuation bytes after the lead byte
        std::uint32_t c = 0;
        if (lead < 0x80) {
            extra = 0;
            c = lead;
        } else if ((lead >> 5) == 0x6) {
            extra = 1;
            c = lead & 0x1F;
        } else if ((lead >> 4) == 0xE) {
            extra = 2;
            c = lead & 0x0F;
        } else if ((lead >> 3) == 0x1E) {
            extra = 3;
            c = lead & 0x07;
        }
        bool valid = extra >= 0 && i + static_cast<std::size_t>(extra) < utf8.size();
        for (int k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80)
                valid = false;
            else
                c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            wide += L'\uFFFD';
            ++i;
            continue;
        }
        wide += static_cast<wchar_t>(c);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return wide;
}
#endif

} // namespace

#if defined(_WIN32)
// The plain narrow constructor of std::filesystem::path would read the ANSI
// code page. Set in the body: the member initialiser of `convertible` would
// otherwise undo what the conversion found.
ioPath::ioPath(const std::string& utf8) {
    path = FromUtf8(utf8.data(), utf8.size(), convertible);
}

ioPath::ioPath(const char* utf8) {
    path = FromUtf8(utf8 ? utf8 : "", utf8 ? std::strlen(utf8) : 0, convertible);
}
#else
// std::filesystem::u8path keeps the bytes: every byte string is a path.
ioPath::ioPath(const std::string& utf8) : path(std::filesystem::u8path(utf8)) {}

ioPath::ioPath(const char* utf8) : path(std::filesystem::u8path(utf8 ? utf8 : "")) {}
#endif

ioPath::ioPath(const std::wstring& wide) : path(FromWide(wide)) {}

ioPath::ioPath(const std::filesystem::path& path) : path(path) {}

std::string ioPath::utf8string() const {
    return path.u8string();
}

std::wstring ioPath::wstring() const {
    return ToWide(path);
}

ioPath ioPath::parent_path() const {
    ioPath parent(path.parent_path());
    parent.convertible = convertible;
    return parent;
}

bool ioPath::create_directories(const ioPath& folder) {
    if (!folder.convertible)
        return false;
    if (folder.empty())
        return true;
    std::error_code error;
    std::filesystem::create_directories(folder.path, error);
    return !error && std::filesystem::is_directory(folder.path, error);
}

} // namespace Orvane
