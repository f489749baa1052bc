// Standard streams on pipes: transfers are tried on a private nonblocking
// descriptor of the same pipe, which leaves the descriptor the process
// shares with its parent as it was and keeps the interrupt event working;
// SIGPIPE stays off whatever the process does with it. Each case runs in a
// forked child with its descriptors set up.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <OrvaneIO/ByteDataOutputDefaultProtocol.h>
#include <OrvaneIO/DataOutputPipe.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <vector>

#include "StdStream.h"
#include "TestSupport.h"

using namespace PlatformTest;

namespace {

// The two ways a pipe write keeps SIGPIPE off: the system's flag for a
// write that raises none (where the system lacks it, both are the mask),
// and the calling thread's signal mask.
struct Guard {
    const char* what;
    bool noSignalWrites;
};
constexpr Guard kGuards[] = {{"flag", true}, {"mask", false}};

sigset_t PipeSignal() {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    return pipeSignal;
}

// A write of `size` bytes to standard output whose reader has gone, by one
// WriteFile or by a pipe's Write (whose guard spans all its chunks): true
// when it failed as such a write must.
bool WriteFailsOnGoneReader(bool throughPipe, std::size_t size) {
    HANDLE stdOut = GetStdHandle(STD_OUTPUT_HANDLE);
    const std::vector<std::uint8_t> data(size, 'w');
    if (throughPipe) {
        auto pipe = Orvane::Core::DataOutputPipe::Create(
            stdOut, std::make_unique<Orvane::Core::ByteDataOutputDefaultProtocol>());
        return pipe->Write(data.data(), data.size()) == 0;
    }
    Overlapped ov;
    DWORD count = 0;
    return !WriteFile(stdOut, data.data(), static_cast<DWORD>(size), &count, ov.get()) &&
           GetLastError() == ERROR_NO_DATA;
}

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
    for (const Guard g : kGuards) {
        for (const Case c : {Case{"default", Setup::Default}, Case{"ignored", Setup::Ignored},
                             Case{"blocked", Setup::Blocked}, Case{"caught", Setup::Handled}}) {
            SCOPED_TRACE(std::string(g.what) + ", " + c.what);
            static volatile sig_atomic_t caught = 0;
            EXPECT_EQ(RunWithStdoutToGoneReader([&] {
                          Orvane::Platform::StdStream::UseNoSignalWrites(g.noSignalWrites);
                          const sigset_t pipeSignal = PipeSignal();
                          ::signal(SIGPIPE, SIG_DFL);
                          if (c.setup == Setup::Ignored)
                              ::signal(SIGPIPE, SIG_IGN);
                          if (c.setup == Setup::Blocked)
                              pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
                          if (c.setup == Setup::Handled)
                              ::signal(SIGPIPE, [](int) { caught = 1; });
                          for (int i = 0; i < 3; ++i) {
                              if (!WriteFailsOnGoneReader(false, 1))
                                  return 1;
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
        }
    }
}

// What the rest of the process does with SIGPIPE at the same moment cannot
// let a write's SIGPIPE through: one thread keeps switching it between
// ignored, default and caught, and its own mask, while another writes to a
// reader that has gone, blocking SIGPIPE itself for some writes and
// unblocking it right after. The process lives, the handler never runs, and
// nothing is left pending or blocked.
TEST(StdStreamTest, NoWriteLetsSigpipeThroughWhileTheProcessChangesItsHandling) {
    static std::atomic<int> caught{0};
    for (const Guard g : kGuards) {
        SCOPED_TRACE(g.what);
        EXPECT_EQ(RunWithStdoutToGoneReader([g] {
                      Orvane::Platform::StdStream::UseNoSignalWrites(g.noSignalWrites);
                      const sigset_t pipeSignal = PipeSignal();
                      std::atomic<bool> done{false};
                      std::thread changer([&] {
                          for (unsigned i = 0; !done.load(); ++i) {
                              struct sigaction action {};
                              action.sa_handler = i % 3 == 0 ? SIG_IGN : i % 3 == 1 ? SIG_DFL : [](int) { ++caught; };
                              ::sigaction(SIGPIPE, &action, nullptr);
                              pthread_sigmask(i % 2 ? SIG_BLOCK : SIG_UNBLOCK, &pipeSignal, nullptr);
                          }
                      });
                      int failure = 0;
                      for (int round = 0; round < 3000 && failure == 0; ++round) {
                          const bool blocks = round % 4 >= 2;
                          if (blocks)
                              pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
                          if (!WriteFailsOnGoneReader(round % 2 == 1, 3 * 4096))
                              failure = 1;
                          else if (blocks && SigpipePending())
                              failure = 2;
                          if (blocks)
                              pthread_sigmask(SIG_UNBLOCK, &pipeSignal, nullptr);
                      }
                      done = true;
                      changer.join();
                      ::signal(SIGPIPE, SIG_DFL);
                      if (failure != 0)
                          return failure;
                      if (caught.load() != 0)
                          return 3;
                      if (SigpipePending() || SigpipeBlocked())
                          return 4;
                      return 0;
                  }),
                  0);
    }
}

// A SIGPIPE of the application's own, pending while it blocks the signal,
// is still pending, once, after a write that failed on a gone reader; the
// one the write raised is not. Sent to the thread (raise, pthread_kill or
// pthread_sigqueue, from the thread or another) the write's own merges with
// it; sent to the process (kill, sigqueue), it waits beside the thread's,
// and what is left is the application's, with the value it was sent with.
TEST(StdStreamTest, AnApplicationsPendingSigpipeOutlivesAFailedWrite) {
    enum class Sender { Raise, KillFromThread, QueueFromThread, KillProcess, QueueProcess };
    struct Case {
        const char* what;
        Sender sender;
    };
    constexpr int kValue = 4242;
    for (const Guard g : kGuards) {
        for (const bool throughPipe : {false, true}) {
            for (const Case c : {Case{"raise", Sender::Raise}, Case{"pthread_kill", Sender::KillFromThread},
                                 Case{"pthread_sigqueue", Sender::QueueFromThread}, Case{"kill", Sender::KillProcess},
                                 Case{"sigqueue", Sender::QueueProcess}}) {
                SCOPED_TRACE(std::string(g.what) + ", " + c.what + (throughPipe ? ", pipe Write" : ", WriteFile"));
                EXPECT_EQ(RunWithStdoutToGoneReader([&] {
                              Orvane::Platform::StdStream::UseNoSignalWrites(g.noSignalWrites);
                              ::signal(SIGPIPE, SIG_DFL);
                              const sigset_t pipeSignal = PipeSignal();
                              pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
                              const pthread_t self = pthread_self();
                              sigval value{};
                              value.sival_int = kValue;
                              switch (c.sender) {
                              case Sender::Raise:
                                  ::raise(SIGPIPE);
                                  break;
                              case Sender::KillFromThread:
                                  std::thread([self] { pthread_kill(self, SIGPIPE); }).join();
                                  break;
                              case Sender::QueueFromThread:
                                  std::thread([self, value] { pthread_sigqueue(self, SIGPIPE, value); }).join();
                                  break;
                              case Sender::KillProcess:
                                  ::kill(::getpid(), SIGPIPE);
                                  break;
                              case Sender::QueueProcess:
                                  ::sigqueue(::getpid(), SIGPIPE, value);
                                  break;
                              }
                              if (!SigpipePending())
                                  return 1;
                              if (!WriteFailsOnGoneReader(throughPipe, 4096))
                                  return 2;
                              if (!SigpipeBlocked())
                                  return 3;
                              siginfo_t info{};
                              timespec none{0, 0};
                              if (sigtimedwait(&pipeSignal, &info, &none) != SIGPIPE)
                                  return 4;
                              const bool queued =
                                  c.sender == Sender::QueueFromThread || c.sender == Sender::QueueProcess;
                              if (queued && (info.si_code != SI_QUEUE || info.si_value.sival_int != kValue))
                                  return 5;
                              if (sigtimedwait(&pipeSignal, &info, &none) >= 0)
                                  return 6;
                              return 0;
                          }),
                          0);
            }
        }
    }
}

// A Write that waits for room holds SIGPIPE off for its thread all the
// while; a SIGPIPE the application sends that thread meanwhile is its own,
// and reaches its handler once the Write has ended on the reader going.
TEST(StdStreamTest, ASigpipeSentWhileAWriteWaitsReachesTheHandlerAfterIt) {
    static std::atomic<int> caught{0};
    for (const Guard g : kGuards) {
        SCOPED_TRACE(g.what);
        EXPECT_EQ(RunInChild([g] {
                      Orvane::Platform::StdStream::UseNoSignalWrites(g.noSignalWrites);
                      ::signal(SIGPIPE, [](int) { ++caught; });
                      int out[2];
                      if (::pipe(out) != 0 || ::dup2(out[1], 1) != 1)
                          return 1;
                      ::close(out[1]);
                      const int room = ::fcntl(out[0], F_GETPIPE_SZ);
                      constexpr std::size_t kWhole = 1 << 20;
                      std::atomic<std::uint64_t> written{kWhole};
                      std::thread writer([&] {
                          auto pipe = Orvane::Core::DataOutputPipe::Create(
                              GetStdHandle(STD_OUTPUT_HANDLE),
                              std::make_unique<Orvane::Core::ByteDataOutputDefaultProtocol>());
                          const std::vector<std::uint8_t> data(kWhole, 'w');
                          written = pipe->Write(data.data(), data.size());
                      });
                      // Full: the Write waits, or is about to.
                      int queued = 0;
                      for (int i = 0; i < 2000 && queued < room; ++i) {
                          std::this_thread::sleep_for(std::chrono::milliseconds(5));
                          ::ioctl(out[0], FIONREAD, &queued);
                      }
                      pthread_kill(writer.native_handle(), SIGPIPE);
                      ::close(out[0]);
                      writer.join();
                      if (queued < room)
                          return 2;
                      if (written.load() >= kWhole)
                          return 3;
                      if (caught.load() != 1)
                          return 10 + caught.load();
                      return SigpipePending() ? 4 : 0;
                  }),
                  0);
    }
}

// A system that refuses the write that raises no SIGPIPE (an older one
// refuses its flag with EOPNOTSUPP, a sandbox the call with EPERM) still
// gets every byte, and a gone reader still ends a write with no SIGPIPE:
// the signal mask takes over.
TEST(StdStreamTest, WritesGoOnTheMaskWhereTheSystemRefusesTheNoSignalWrite) {
    for (const int refusal : {EOPNOTSUPP, EPERM}) {
        SCOPED_TRACE(refusal == EPERM ? "EPERM" : "EOPNOTSUPP");
        EXPECT_EQ(RunInChild([refusal] {
                      ::signal(SIGPIPE, SIG_DFL);
                      int out[2];
                      if (::pipe(out) != 0 || ::dup2(out[1], 1) != 1)
                          return 1;
                      ::close(out[1]);
                      sock_filter refuse[] = {
                          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pwritev2, 0, 1),
                          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(refusal)),
                          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                      };
                      sock_fprog program{static_cast<unsigned short>(std::size(refuse)), refuse};
                      if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                          ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
                          return 2;
                      HANDLE stdOut = GetStdHandle(STD_OUTPUT_HANDLE);
                      Overlapped ov;
                      DWORD count = 0;
                      if (!WriteFile(stdOut, "abc", 3, &count, ov.get()) || count != 3)
                          return 3;
                      char got[4] = {};
                      if (::read(out[0], got, sizeof got) != 3 || std::strcmp(got, "abc") != 0)
                          return 4;
                      ::close(out[0]);
                      if (!WriteFailsOnGoneReader(false, 1) || !WriteFailsOnGoneReader(true, 3 * 4096))
                          return 5;
                      return SigpipePending() ? 6 : 0;
                  }),
                  0);
    }
}

} // namespace
