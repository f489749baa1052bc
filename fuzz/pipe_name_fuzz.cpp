// The POSIX mapping from a pipe name to its socket, with arbitrary names
// and pipe folders of three lengths (short, one that forces hashed file
// names, one too long for any name to fit a socket address). A path is
// always a single file directly in the pipe folder, longer than a socket
// address holds only with a hashed name (the ends reach it through the
// folder's descriptor); names share a socket exactly when Windows would take
// them for one pipe (ASCII case-insensitive; the other characters of a
// UTF-8 name as they are); valid names are the ones a plain reading of the
// rules accepts, for a narrow name and for one read as UTF-8.
#include <OrvanePlatform/PipeSocketPath.h>
#include <OrvanePlatform/Win32.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <sys/un.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void Fail(const char* what, const std::string& name) {
    std::fprintf(stderr, "pipe_name_fuzz: %s (name of %zu bytes)\n", what, name.size());
    std::abort();
}

char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Folded(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        c = Fold(c);
    return out;
}

bool EqualAsWindowsCompares(const std::string& a, const std::string& b) {
    return Folded(a) == Folded(b);
}

// The UTF-16 length of `text` when it is UTF-8 (each code point decoded,
// then checked against the range its length may hold); -1 when not.
long Utf16Length(const std::string& text) {
    static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    long units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        if (lead < 0x80)
            length = 1;
        else if ((lead >> 5) == 0x6)
            length = 2;
        else if ((lead >> 4) == 0xE)
            length = 3;
        else if ((lead >> 3) == 0x1E)
            length = 4;
        if (length == 0 || i + length > text.size())
            return -1;
        std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return -1;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return -1;
        units += code >= 0x10000 ? 2 : 1;
        i += length;
    }
    return units;
}

// "\\.\pipe\" in any case, then 1 to 247 ASCII characters other than NUL;
// read as UTF-8, any characters other than NUL, 256 UTF-16 units in all.
bool IsPipeName(const std::string& name, bool utf8) {
    static const std::string prefix = "\\\\.\\pipe\\";
    if (name.size() <= prefix.size() || name.find('\0') != std::string::npos)
        return false;
    if (Folded(name.substr(0, prefix.size())) != prefix)
        return false;
    if (utf8) {
        const long units = Utf16Length(name);
        return units >= 0 && units <= 256;
    }
    if (name.size() > 256)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (static_cast<unsigned char>(name[i]) >= 0x80)
            return false;
    return true;
}

const char* const kRuntimeFolders[] = {
    "/run/user/4242",
    "/run/user/4242/a-folder-that-is-rather-long",                           // hashed names only
    "/run/user/4242/a-folder-far-too-long-for-the-hashed-file-names-to-fit", // hashed, too long for an address
};

// Checks one name's path; returns it.
std::string Resolve(const std::string& name, const std::string& folder, bool utf8) {
    SetLastError(ERROR_SUCCESS);
    const std::string path = Orvane::Platform::PipeSocketPath(name, utf8 ? Orvane::Platform::NameEncoding::Utf8
                                                                         : Orvane::Platform::NameEncoding::Ansi);
    if (path.empty()) {
        const DWORD error = GetLastError();
        if (error != ERROR_INVALID_NAME && error != ERROR_FILENAME_EXCED_RANGE)
            Fail("no path, and an unexpected error", name);
        if (error == ERROR_INVALID_NAME && IsPipeName(name, utf8))
            Fail("a valid pipe name refused", name);
        // Only a path longer than PATH_MAX is out of range, and these
        // folders are far shorter.
        if (error == ERROR_FILENAME_EXCED_RANGE)
            Fail("a pipe name out of range in a folder of an ordinary length", name);
        return path;
    }
    if (!IsPipeName(name, utf8))
        Fail("an invalid pipe name mapped to a socket", name);
    if (path.compare(0, folder.size() + 1, folder + "/") != 0)
        Fail("a socket path outside the pipe folder", name);
    const std::string file = path.substr(folder.size() + 1);
    const bool hashed = file.size() == 65 && file[0] == '~';
    if (path.size() >= sizeof(sockaddr_un::sun_path) && !hashed)
        Fail("a spelled-out socket path longer than a socket address holds", name);
    if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos ||
        file.find('\0') != std::string::npos)
        Fail("a socket file name that is not a single plain name", name);
    return path;
}

// A copy of `name` with the case of some ASCII letters flipped.
std::string FlipCase(const std::string& name, FuzzedDataProvider& provider) {
    std::string out = name;
    for (char& c : out) {
        if (provider.remaining_bytes() == 0 || !provider.ConsumeBool())
            continue;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string folderBase = kRuntimeFolders[provider.ConsumeIntegralInRange<int>(0, 2)];
    setenv("XDG_RUNTIME_DIR", folderBase.c_str(), 1);
    const std::string folder = folderBase + "/orvane";

    // Most inputs start from the prefix, so that the fuzzer spends its time
    // on the part after it.
    const std::string prefix = provider.ConsumeBool() ? "\\\\.\\pipe\\" : "";
    const std::string first = prefix + provider.ConsumeRandomLengthString(300);
    const std::string second =
        provider.ConsumeBool() ? FlipCase(first, provider) : prefix + provider.ConsumeRandomLengthString(300);

    // Each read narrow or as UTF-8. A name valid both ways (ASCII) is one
    // pipe both ways; one valid only as UTF-8 has no path as a narrow name.
    const bool firstUtf8 = provider.ConsumeBool();
    const bool secondUtf8 = provider.ConsumeBool();
    const std::string firstPath = Resolve(first, folder, firstUtf8);
    const std::string secondPath = Resolve(second, folder, secondUtf8);
    if (EqualAsWindowsCompares(first, second)) {
        const bool bothMapped = !firstPath.empty() && !secondPath.empty();
        if (firstPath != secondPath && (firstUtf8 == secondUtf8 || bothMapped))
            Fail("names equal as Windows compares them on different sockets", first);
    } else if (!firstPath.empty() && firstPath == secondPath) {
        Fail("two different names on one socket", first);
    }
    return 0;
}
