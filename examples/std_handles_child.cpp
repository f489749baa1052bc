// A parent and a child talking over the child's standard handles. The
// parent starts this program again with --child, its standard input and
// output joined to pipes; the child reads them with DataStdInput and answers
// with DataStdOutput, and sees the end of the data when the parent closes.
#include <OrvaneIO/OrvaneIO.h>

#include <glog/logging.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cstdio>
#include <string>

#if !defined(_WIN32)
extern char** environ;
#endif

using namespace Orvane::Core;

namespace {

// The child: upper-cases whatever comes, chunk by chunk, until the end.
int Child() {
    // The pipe logs the end of the parent's data as a WARNING; here that end
    // is the expected one.
    FLAGS_minloglevel = google::GLOG_ERROR;
    std::uint64_t inChunk = 0, outChunk = 0;
    auto input = DataStdInput::Create(inChunk);
    auto output = DataStdOutput::Create(outChunk);
    if (!input || !output)
        return 3;
    std::uint8_t buffer[4096];
    std::uint64_t total = 0;
    // Read returns 0 once the parent has closed its end.
    for (std::uint64_t count; (count = input->Read(buffer, sizeof buffer)) != 0;) {
        for (std::uint64_t i = 0; i < count; ++i)
            buffer[i] = static_cast<std::uint8_t>(std::toupper(buffer[i]));
        for (std::uint64_t done = 0; done < count;) {
            const std::uint64_t written = output->Write(buffer + done, count - done);
            if (written == 0)
                return 1; // the parent stopped reading
            done += written;
        }
        total += count;
    }
    std::fprintf(stderr, "child: answered %llu bytes, then the parent closed its end\n",
                 static_cast<unsigned long long>(total));
    return 0;
}

// Short enough to fit the pipe, so writing all before reading is safe.
const std::string kText = "hello from the parent\nover the standard handles\n";

#if defined(_WIN32)
// The parent: plain anonymous pipes on its side, the library on the child's.
int Parent(const char* self) {
    // The child's ends are inheritable, the parent's are not: the child must
    // not hold the parent's end of its input, or it would never see its end.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childIn = nullptr, toChild = nullptr, fromChild = nullptr, childOut = nullptr;
    if (!CreatePipe(&childIn, &toChild, &inherit, 0) || !CreatePipe(&fromChild, &childOut, &inherit, 0))
        return 1;
    SetHandleInformation(toChild, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(fromChild, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::string line = std::string("\"") + self + "\" --child";
    PROCESS_INFORMATION info{};
    const BOOL spawned =
        CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    CloseHandle(childIn);
    CloseHandle(childOut);
    if (!spawned) {
        std::fprintf(stderr, "parent: cannot start %s\n", self);
        return 1;
    }
    CloseHandle(info.hThread);
    std::printf("parent sends:\n%s", kText.c_str());
    std::fflush(stdout);
    DWORD written = 0;
    const bool sent = WriteFile(toChild, kText.data(), static_cast<DWORD>(kText.size()), &written, nullptr) &&
                      written == kText.size();
    CloseHandle(toChild); // the child's Read returns 0 from here on
    std::string answer;
    char buffer[4096];
    for (DWORD n = 0; ReadFile(fromChild, buffer, sizeof buffer, &n, nullptr) && n > 0;)
        answer.append(buffer, n);
    CloseHandle(fromChild);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    std::printf("child answered:\n%s", answer.c_str());
    const bool ok = sent && code == 0 && answer.size() == kText.size();
    std::printf("%s\n", ok ? "done" : "something went wrong");
    return ok ? 0 : 1;
}
#else
// The parent: plain POSIX pipes on its side, the library on the child's.
int Parent(const char* self) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0)
        return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    for (const int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    char* arguments[] = {const_cast<char*>(self), const_cast<char*>("--child"), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    if (spawned != 0) {
        std::fprintf(stderr, "parent: cannot start %s\n", self);
        return 1;
    }
    const std::string& text = kText;
    std::printf("parent sends:\n%s", text.c_str());
    std::fflush(stdout);
    const bool sent = write(toChild[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(toChild[1]); // the child's Read returns 0 from here on
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = read(fromChild[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    close(fromChild[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::printf("child answered:\n%s", answer.c_str());
    const bool ok = sent && WIFEXITED(status) && WEXITSTATUS(status) == 0 && answer.size() == text.size();
    std::printf("%s\n", ok ? "done" : "something went wrong");
    return ok ? 0 : 1;
}
#endif

} // namespace

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    if (argc == 2 && std::string(argv[1]) == "--child")
        return Child();
    return Parent(argv[0]);
}
