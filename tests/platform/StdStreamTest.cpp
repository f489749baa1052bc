// Standard streams on pipes: transfers are tried on a private nonblocking
// descriptor of the same pipe, which leaves the descriptor the process
// shares with its parent as it was and keeps the interrupt event working;
// SIGPIPE stays off whatever the process does with it. Each case runs in a
// forked child with its descriptors set up.
#include <fcntl.h>
#include <poll.h>

#include <cstring>

#include "TestSupport.h"

using namespace PlatformTest;

namespace {

bool SharedIsBlocking(int fd) {
    return (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
}

// A read bounded by a watchdog, so that a child stuck in its transfer fails
// the case instead of stalling it. 0 at the end, -1 on the time-out.
ssize_t ReadWithin(int fd, char* buffer, size_t size) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 10000) != 1)
        return -1;
    return ::read(fd, buffer, size);
}

TEST(StdStreamTest, AWaitingStdinReadLeavesTheSharedDescriptorAndEndsOnTheInterrupt) {
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = StartChild([&] {
        ::dup2(in[0], 0);
        ::close(in[0]);
        ::close(in[1]);
        HANDLE stdIn = GetStdHandle(STD_INPUT_HANDLE);
        Overlapped ov;
        Event interrupt;
        char buffer[16];
        DWORD count = 0;
        if (ReadFile(stdIn, buffer, sizeof buffer, &count, ov.get()) || GetLastError() != ERROR_IO_PENDING)
            return 1;
        if (!SharedIsBlocking(0))
            return 2;
        SetEvent(interrupt.handle);
        if (WaitBoth(interrupt.handle, ov.event()) != WAIT_OBJECT_0)
            return 3;
        CancelIo(stdIn);
        GetOverlappedResult(stdIn, ov.get(), &count, TRUE);
        ResetEvent(interrupt.handle);
        // The abandoned read took nothing: what comes now is read whole.
        if (::write(ready[1], "r", 1) != 1)
            return 4;
        BOOL ok = ReadFile(stdIn, buffer, sizeof buffer, &count, ov.get());
        if (!ok && GetLastError() == ERROR_IO_PENDING)
            ok = CompletePending(stdIn, ov, interrupt.handle, &count);
        if (!ok || std::string(buffer, count) != "late")
            return 5;
        return SharedIsBlocking(0) ? 0 : 6;
    });
    ::close(in[0]);
    ::close(ready[1]);
    char byte;
    if (ReadWithin(ready[0], &byte, 1) == 1) {
        EXPECT_EQ(::write(in[1], "late", 4), 4);
    }
    EXPECT_EQ(WaitChild(child), 0);
    ::close(in[1]);
    ::close(ready[0]);
}

TEST(StdStreamTest, AStdoutWriteIntoAFullPipePendsAndCompletesInFull) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t child = StartChild([&] {
        ::dup2(out[1], 1);
        ::close(out[1]);
        ::close(out[0]);
        HANDLE stdOut = GetStdHandle(STD_OUTPUT_HANDLE);
        Overlapped ov;
        Event interrupt;
        const std::string chunk(4096, 'f');
        DWORD count = 0;
        int written = 0;
        for (;;) {
            if (!WriteFile(stdOut, chunk.data(), 4096, &count, ov.get()))
                break;
            ++written;
        }
        if (GetLastError() != ERROR_IO_PENDING)
            return 1;
        if (!SharedIsBlocking(1))
            return 2;
        if (!CompletePending(stdOut, ov, interrupt.handle, &count) || count != 4096)
            return 3;
        CloseHandle(stdOut);
        return written > 0 ? 0 : 4;
    });
    ::close(out[1]);
    // Drain slowly enough that the child's write has to wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = ReadWithin(out[0], buffer, sizeof buffer)) > 0)
        got.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(WaitChild(child), 0);
    EXPECT_FALSE(got.empty());
    EXPECT_EQ(got.size() % 4096, 0u);
    EXPECT_EQ(got.find_first_not_of('f'), std::string::npos);
    ::close(out[0]);
}

// However the process treats SIGPIPE, a write to a gone reader fails with
// ERROR_NO_DATA, the process lives on, and no SIGPIPE is left pending to
// strike later; the thread's mask and the disposition are as they were.
TEST(StdStreamTest, AGoneReaderGivesNoDataWhateverTheProcessDoesWithSigpipe) {
    enum class Setup { Default, Ignored, Blocked, Handled };
    struct Case {
        const char* what;
        Setup setup;
    };
    for (const Case c : {Case{"default", Setup::Default}, Case{"ignored", Setup::Ignored},
                         Case{"blocked", Setup::Blocked}, Case{"caught", Setup::Handled}}) {
        SCOPED_TRACE(c.what);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        ::close(out[0]);
        static volatile sig_atomic_t caught = 0;
        EXPECT_EQ(RunInChild([&] {
                      sigset_t pipeSignal;
                      sigemptyset(&pipeSignal);
                      sigaddset(&pipeSignal, SIGPIPE);
                      ::signal(SIGPIPE, SIG_DFL);
                      if (c.setup == Setup::Ignored)
                          ::signal(SIGPIPE, SIG_IGN);
                      if (c.setup == Setup::Blocked)
                          pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
                      if (c.setup == Setup::Handled)
                          ::signal(SIGPIPE, [](int) { caught = 1; });
                      ::dup2(out[1], 1);
                      ::close(out[1]);
                      HANDLE stdOut = GetStdHandle(STD_OUTPUT_HANDLE);
                      Overlapped ov;
                      DWORD count = 0;
                      for (int i = 0; i < 3; ++i) {
                          if (WriteFile(stdOut, "x", 1, &count, ov.get()))
                              return 1;
                          if (GetLastError() != ERROR_NO_DATA)
                              return 2;
                      }
                      if (SigpipePending())
                          return 3;
                      if (SigpipeBlocked() != (c.setup == Setup::Blocked))
                          return 4;
                      if (caught)
                          return 5;
                      return 0;
                  }),
                  0);
        ::close(out[1]);
    }
}

} // namespace
