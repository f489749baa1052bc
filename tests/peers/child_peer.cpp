// The child of the child-process tests, a plain program without the
// library:
//   child_peer args A B ...      prints each argument's bytes (UTF-8) in hex, one a line
//   child_peer exit N            exits with N
//   child_peer say OUT ERR       writes OUT to standard output and ERR to standard error
//   child_peer cat               copies standard input to standard output; exits 3 without one
//   child_peer sleep             waits to be killed
//   child_peer env NAME          prints NAME's value, or "(unset)"
//   child_peer cwd               prints the current folder
//   child_peer handles [H ...]   POSIX: prints every descriptor above 2 it has. Windows: prints each
//                                handle value H (hex) that it holds as an inherited handle
#if defined(_WIN32)
#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

#if defined(_WIN32)
std::string Utf8(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], size, nullptr, nullptr);
    return text;
}

// The arguments as the system's own splitting gives them, in UTF-8: the
// narrow argv would be in the ANSI code page.
std::vector<std::string> Arguments(int, char**) {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(Utf8(words[i]));
    LocalFree(words);
    return arguments;
}
#else
std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}
#endif

int PrintArguments(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::string hex = "[";
        for (const unsigned char c : arguments[i]) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", c);
            hex += digits;
        }
        std::printf("%s]\n", hex.c_str());
    }
    return 0;
}

int Cat() {
#if defined(_WIN32)
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!input || input == INVALID_HANDLE_VALUE)
        return 3;
#else
    if (fcntl(0, F_GETFD) < 0)
        return 3;
#endif
    char buffer[65536];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin);
        if (n == 0)
            break;
        std::fwrite(buffer, 1, n, stdout);
    }
    return std::ferror(stdin) ? 4 : 0;
}

int Handles(const std::vector<std::string>& arguments) {
#if defined(_WIN32)
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const HANDLE handle =
            reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(arguments[i].c_str(), nullptr, 16)));
        // An inherited handle keeps the inherit flag, which the child's own
        // handles do not have.
        DWORD flags = 0;
        if (GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT))
            std::printf("%s\n", arguments[i].c_str());
    }
#else
    (void)arguments;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return 3;
    const int own = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd <= 2 || fd == own)
            continue;
        char target[256] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        std::printf("%d %s\n", fd, length > 0 ? target : "?");
    }
    closedir(folder);
#endif
    return 0;
}

int PrintFolder() {
#if defined(_WIN32)
    wchar_t folder[32768];
    if (!GetCurrentDirectoryW(32768, folder))
        return 3;
    std::printf("%s", Utf8(folder).c_str());
#else
    char folder[4096];
    if (!getcwd(folder, sizeof folder))
        return 3;
    std::printf("%s", folder);
#endif
    return 0;
}

} // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // The tests compare the bytes: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    const std::vector<std::string> arguments = Arguments(argc, argv);
    const std::string mode = arguments.empty() ? "" : arguments[0];
    if (mode == "args")
        return PrintArguments(arguments);
    if (mode == "exit" && arguments.size() == 2)
        return std::atoi(arguments[1].c_str());
    if (mode == "say" && arguments.size() == 3) {
        std::fputs(arguments[1].c_str(), stdout);
        std::fputs(arguments[2].c_str(), stderr);
        return 0;
    }
    if (mode == "cat")
        return Cat();
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 2;
    }
    if (mode == "env" && arguments.size() == 2) {
        const char* value = std::getenv(arguments[1].c_str());
        std::printf("%s", value ? value : "(unset)");
        return 0;
    }
    if (mode == "cwd")
        return PrintFolder();
    if (mode == "handles")
        return Handles(arguments);
    std::fprintf(stderr, "child_peer: bad arguments\n");
    return 5;
}
