// Starting this program again as a second process, for the examples that
// need two. Not part of the library: just enough to start a child, with the
// standard input and output given, and to wait for it.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include <cerrno>
#include <string>
#include <vector>

namespace Example {

#if defined(_WIN32)
using Process = HANDLE;
using Stream = HANDLE; // the child's copy is inherited: make it inheritable
const Stream kInherit = nullptr;
#else
using Process = pid_t;
using Stream = int; // the caller's own descriptors should be close-on-exec
const Stream kInherit = -1;
#endif

// Starts `self` with `arguments` (words without spaces or quotes); its
// standard input and output are `in` and `out`, or this program's own.
// Returns 0 (null) when it cannot.
inline Process StartSelf(const char* self, const std::vector<std::string>& arguments, Stream in = kInherit,
                         Stream out = kInherit) {
#if defined(_WIN32)
    std::string line = std::string("\"") + self + "\"";
    for (const std::string& argument : arguments)
        line += " " + argument;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in ? in : GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out ? out : GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
#else
    std::vector<char*> argv{const_cast<char*>(self)};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in != kInherit)
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out != kInherit)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : 0;
#endif
}

// Waits for the child; true when it ended with status 0.
inline bool Succeeded(Process process) {
#if defined(_WIN32)
    WaitForSingleObject(process, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code == 0;
#else
    int status = 0;
    while (waitpid(process, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

} // namespace Example
