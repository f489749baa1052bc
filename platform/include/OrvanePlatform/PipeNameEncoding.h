// How the bytes of a pipe's name are read, on both platforms.
#pragma once

#include <cstddef>
#include <string>

namespace Orvane::Platform {

enum class NameEncoding {
    // The bytes as they are: on Windows a narrow string in the ANSI code
    // page, for the A calls; on POSIX ASCII only.
    Ansi,
    // UTF-8 text: on Windows turned into UTF-16 for the W calls; on POSIX
    // any character, its bytes spelled out in the socket's name.
    Utf8,
};

// The UTF-16 code units of the UTF-8 text `text`, in `units`. False for
// bytes that are not UTF-8 as the standard defines it: a stray or missing
// continuation byte, an overlong form, a surrogate, a code point beyond
// U+10FFFF. A NUL is a character like any other here.
template <class Char>
bool Utf8ToUtf16(const std::string& text, std::basic_string<Char>& units) {
    units.clear();
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            units.push_back(static_cast<Char>(lead));
            ++i;
            continue;
        }
        // The range of the first continuation byte is narrower after some
        // leads: that rules out overlong forms, surrogates and what lies
        // beyond U+10FFFF.
        std::size_t extra = 0;
        char32_t code = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            code = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : low;
            high = lead == 0xED ? 0x9F : high;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            code = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : low;
            high = lead == 0xF4 ? 0x8F : high;
        } else {
            return false;
        }
        if (size - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < low || next > high)
                return false;
            low = 0x80;
            high = 0xBF;
            code = (code << 6) | (next & 0x3F);
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            units.push_back(static_cast<Char>(0xD800 + (code >> 10)));
            units.push_back(static_cast<Char>(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back(static_cast<Char>(code));
        }
        i += extra + 1;
    }
    return true;
}

} // namespace Orvane::Platform
