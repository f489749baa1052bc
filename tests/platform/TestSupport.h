// Helpers for the platform tests: a private pipe folder per test, bounded
// transfers (on Windows overlapped blocks with their events) and forked
// children.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "OrvanePlatform/PipeChannel.h"
#include "OrvanePlatform/Win32.h"

namespace PlatformTest {

// Long enough for any healthy wait, short enough to fail before ctest does.
constexpr DWORD kWaitMs = 10000;

inline std::string UniquePipeName(const std::string& tag) {
    static std::atomic<int> counter{0};
#ifdef _WIN32
    const unsigned long process = GetCurrentProcessId();
#else
    const long process = ::getpid();
#endif
    return "\\\\.\\pipe\\" + tag + "-" + std::to_string(process) + "-" + std::to_string(counter.fetch_add(1));
}

#ifdef _WIN32
// Windows keeps its pipes in its own namespace: nothing to set up.
class RuntimeDirFixture : public ::testing::Test {};
#else
// Points XDG_RUNTIME_DIR at a fresh folder for the test's lifetime.
class RuntimeDirFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvane-platform-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtimeDir_ = pattern;
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        hadOld_ = old != nullptr;
        if (old)
            old_ = old;
        ::setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
    }
    void TearDown() override {
        if (hadOld_)
            ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDir_, ignored);
    }
    std::string PipeFolderPath() const { return runtimeDir_ + "/orvane"; }

    std::string runtimeDir_;

private:
    bool hadOld_ = false;
    std::string old_;
};
#endif

#ifdef _WIN32
// An OVERLAPPED with its own manual-reset event.
struct Overlapped {
    Overlapped() {
        std::memset(&block, 0, sizeof block);
        block.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~Overlapped() { CloseHandle(block.hEvent); }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;

    OVERLAPPED* get() { return &block; }
    HANDLE event() const { return block.hEvent; }

    OVERLAPPED block;
};

// An event the tests use as the pipe code uses its interrupt event.
struct Event {
    Event() : handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() { CloseHandle(handle); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE handle;
};

// The pipe code's wait: the interrupt event first, the overlapped event second.
inline DWORD WaitBoth(HANDLE interrupt, HANDLE overlappedEvent, DWORD ms = kWaitMs) {
    HANDLE handles[2] = {interrupt, overlappedEvent};
    return WaitForMultipleObjects(2, handles, FALSE, ms);
}

// Waits for a pending operation and fetches its result, as the pipe code does.
inline BOOL CompletePending(HANDLE pipe, Overlapped& ov, HANDLE interrupt, DWORD* count) {
    DWORD waited = WaitBoth(interrupt, ov.event());
    EXPECT_NE(waited, WAIT_TIMEOUT);
    EXPECT_NE(waited, WAIT_FAILED);
    return GetOverlappedResult(pipe, ov.get(), count, FALSE);
}
#endif

#ifndef _WIN32
using Orvane::Platform::PipeChannel;
using Orvane::Platform::PipeDirection;
using Orvane::Platform::PipeResult;

// `transfer` on `channel`, cancelled when it has not ended within kWaitMs:
// a transfer that hangs fails the case instead of stalling it.
template <class Transfer>
PipeResult Within(PipeChannel& channel, const Transfer& transfer) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!ended.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return done; })) {
            ADD_FAILURE() << "a transfer still waited after " << kWaitMs << " ms";
            channel.Cancel();
        }
    });
    const PipeResult result = transfer();
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    ended.notify_one();
    watchdog.join();
    return result;
}

// One write of all of `data` through the pipe-end interface, bounded.
inline PipeResult Write(PipeChannel& channel, const std::string& data) {
    return Within(channel, [&] {
        return channel.Write(reinterpret_cast<const std::uint8_t*>(data.data()),
                             static_cast<std::uint32_t>(data.size()));
    });
}

// One read of at most `size` bytes, bounded.
inline PipeResult ReadSome(PipeChannel& channel, char* buffer, DWORD size) {
    return Within(channel, [&] { return channel.Read(reinterpret_cast<std::uint8_t*>(buffer), size); });
}

// Accepts the client of a server end, bounded.
inline PipeResult Accept(PipeChannel& server) {
    return Within(server, [&] { return server.Connect(); });
}

// A named pipe's end as the tests hold it: the channel that owns it.
using End = std::unique_ptr<PipeChannel>;

// The end of `name` opened as its server or a client; null when the open
// failed, with the open's code as the thread's last error for the checks.
inline End Open(const std::string& name, bool server, PipeDirection direction) {
    Orvane::Platform::PipeOpened opened =
        server ? PipeChannel::OpenServer(name, direction, 4096) : PipeChannel::OpenClient(name, direction);
    if (!opened.channel)
        SetLastError(opened.error);
    return std::move(opened.channel);
}

// Closes an end: true when it was open and closed cleanly.
inline bool Close(const End& end) {
    return end && end->Close() == 0;
}

// The same on an end and on a handle, the handle through a pipe end of its own.
inline PipeResult Write(const End& end, const std::string& data) {
    return Write(*end, data);
}

inline PipeResult ReadSome(const End& end, char* buffer, DWORD size) {
    return ReadSome(*end, buffer, size);
}

inline PipeResult Accept(const End& server) {
    return Accept(*server);
}

inline PipeResult Write(HANDLE handle, const std::string& data) {
    return Write(*PipeChannel::Around(handle, false), data);
}

// Whether a SIGPIPE is pending (for this thread or the process), and
// whether this thread blocks SIGPIPE: what a write kept from raising it must
// leave as it found them.
inline bool SigpipePending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

inline bool SigpipeBlocked() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

// Forks a child that runs `body` and exits with its result.
inline pid_t StartChild(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    return pid;
}

// The child's exit code, -signal when a signal ended it, or -1000 when it
// had to be killed for taking too long.
inline int WaitChild(pid_t pid, int seconds = 20) {
    if (pid < 0)
        return -2000;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? -WTERMSIG(status) : -3000;
}

// A child of another user (uid 65534) that connects to the socket at `path`
// and sends a few bytes: it exits with 0 once the server hangs up on it.
inline pid_t StartStranger(const std::string& path) {
    return StartChild([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 1;
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return 2;
        ::send(fd, "evil", 4, MSG_NOSIGNAL);
        char byte;
        // The server hangs up on us (a reset, as it left our bytes unread).
        return ::recv(fd, &byte, 1, 0) <= 0 ? 0 : 3;
    });
}

inline int RunInChild(const std::function<int()>& body, int seconds = 20) {
    return WaitChild(StartChild(body), seconds);
}

// Runs `body` in a child whose standard output is a pipe that nobody reads
// any more: every write to it fails on the gone reader.
inline int RunWithStdoutToGoneReader(const std::function<int()>& body) {
    int out[2];
    if (::pipe(out) != 0)
        return -4000;
    ::close(out[0]);
    const int code = RunInChild([&] {
        ::dup2(out[1], 1);
        ::close(out[1]);
        return body();
    });
    ::close(out[1]);
    return code;
}
#endif

} // namespace PlatformTest
