#include "StdStream.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ErrorCodes.h"
#include "PrivateReopen.h"
#include "SocketIo.h"
#include "OrvanePlatform/StdHandles.h"

namespace Orvane::Platform {

namespace {

// PIPE_BUF: a pipe write up to this size after POLLOUT does not block.
constexpr DWORD kAtomicPipeWrite = 4096;

bool WouldBlockErrno(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

sigset_t PipeSignal() {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    return pipeSignal;
}

// This thread's SigpipeHold: how deep; whether a write within it has put
// SIGPIPE in the thread's mask, and whether the outermost hold takes it out
// again (it was not there before); and whether no SIGPIPE of the thread's
// own can be pending, known since the mask took it with none pending, or
// since the last look, with only writes in between that did not wait.
struct HoldState {
    int depth = 0;
    bool blocking = false;
    bool unblock = false;
    bool noneOwnPending = false;
};
thread_local HoldState hold;

// Whether a SIGPIPE is pending for this thread itself, not for the process.
// The system tells only the two together, except in the thread's status;
// where that cannot be read, a pending one is taken for the thread's.
bool SigpipePendingForThread() {
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 0)
        return false;
    const UniqueFd status(::open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC));
    if (!status.Valid())
        return true;
    char text[4096];
    ssize_t size;
    do
        size = ::read(status.Get(), text, sizeof text - 1);
    while (size < 0 && errno == EINTR);
    text[size > 0 ? size : 0] = '\0';
    // "SigPnd:" is the thread's own set (ShdPnd the process's), in hex.
    const char* line = std::strstr(text, "\nSigPnd:");
    if (line == nullptr)
        return true;
    const unsigned long long set = std::strtoull(line + 8, nullptr, 16);
    return (set >> (SIGPIPE - 1) & 1) != 0;
}

// A write with SIGPIPE in this thread's mask. When it fails with EPIPE, the
// SIGPIPE it raised for this thread is taken back, unless one was pending
// for the thread before: the two are then one, and it is the
// application's. A SIGPIPE pending for the process waits behind the
// thread's own and is never taken.
ssize_t WriteSigpipeBlocked(int fd, const void* data, size_t size) {
    for (;;) {
        if (!hold.noneOwnPending)
            hold.noneOwnPending = !SigpipePendingForThread();
        const ssize_t written = ::write(fd, data, size);
        if (written >= 0 || errno != EINTR) {
            if (written < 0 && errno == EPIPE && hold.noneOwnPending) {
                const sigset_t pipeSignal = PipeSignal();
                timespec none{0, 0};
                while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
                }
                errno = EPIPE;
            }
            return written;
        }
        // A handler ran on this thread, and may have raised SIGPIPE.
        hold.noneOwnPending = false;
    }
}

// write() that a signal does not cut short.
ssize_t WriteRetrying(int fd, const void* data, size_t size) {
    ssize_t written;
    do
        written = ::write(fd, data, size);
    while (written < 0 && errno == EINTR);
    return written;
}

// pwritev2's flag for a write that raises no SIGPIPE (RWF_NOSIGNAL, Linux
// 6.18), and whether the system may take it, until it refuses once.
constexpr int kNoSignalWrite = 0x100;
std::atomic<bool> noSignalWrites{true};

// write() to a pipe without a SIGPIPE of it ever being delivered, whatever
// the process does with the signal meanwhile. Where the system takes the
// flag, it raises none. Elsewhere SIGPIPE is put in this thread's mask
// first, where it is not already, and taken out again when the hold (a
// hold of its own outside one) ends, after the write took back what it
// raised. Nothing of the signal's state is remembered between holds, so an
// application that changes the disposition or the mask at any moment, from
// any thread, finds it as it left it.
ssize_t WriteWithoutSigpipe(int fd, const void* data, size_t size) {
    if (noSignalWrites.load(std::memory_order_relaxed)) {
        iovec chunk{const_cast<void*>(data), size};
        ssize_t written;
        do
            written = ::pwritev2(fd, &chunk, 1, -1, kNoSignalWrite);
        while (written < 0 && errno == EINTR);
        if (written >= 0 || errno == EPIPE || WouldBlockErrno(errno))
            return written;
        // Any other failure may be the call refused (an older system refuses
        // the flag with EOPNOTSUPP, a sandbox may refuse pwritev2 itself):
        // from now on write() says what the pipe gives.
        noSignalWrites.store(false, std::memory_order_relaxed);
    }
    const SigpipeHold ownHold;
    if (!hold.blocking) {
        const sigset_t pipeSignal = PipeSignal();
        sigset_t previous;
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
        hold.blocking = true;
        hold.unblock = sigismember(&previous, SIGPIPE) == 0;
        // Unblocked until now, none can be pending for the thread: it would
        // have been delivered, or dropped while ignored.
        hold.noneOwnPending = hold.unblock;
    }
    return WriteSigpipeBlocked(fd, data, size);
}

// The caller waits before the next write, and meanwhile the application
// may raise a SIGPIPE of its own for this thread: the next write looks
// again.
void SigpipeWaitAhead() {
    hold.noneOwnPending = false;
}

} // namespace

SigpipeHold::SigpipeHold() {
    ++hold.depth;
}

SigpipeHold::~SigpipeHold() {
    if (--hold.depth > 0 || !hold.blocking)
        return;
    hold.blocking = false;
    if (!hold.unblock)
        return;
    // Only SIGPIPE was added to the mask, and only when it was not in it.
    const int error = errno;
    const sigset_t pipeSignal = PipeSignal();
    pthread_sigmask(SIG_UNBLOCK, &pipeSignal, nullptr);
    errno = error;
}

void StdStream::UseNoSignalWrites(bool use) {
    noSignalWrites.store(use, std::memory_order_relaxed);
}

std::shared_ptr<StdStream> StdStream::Open(int fd) {
    struct stat info;
    if (::fcntl(fd, F_GETFD) < 0 || ::fstat(fd, &info) != 0)
        return nullptr;
    Medium medium = Medium::File;
    DWORD fileType = FILE_TYPE_DISK;
    if (S_ISSOCK(info.st_mode)) {
        medium = Medium::Socket;
        fileType = FILE_TYPE_PIPE;
    } else if (S_ISFIFO(info.st_mode)) {
        medium = Medium::Fifo;
        fileType = FILE_TYPE_PIPE;
    } else if (S_ISCHR(info.st_mode)) {
        medium = Medium::Terminal;
        fileType = FILE_TYPE_CHAR;
    } else if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
        fileType = FILE_TYPE_UNKNOWN;
    }
    const int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
    std::shared_ptr<StdStream> stream(new StdStream(fd, medium, fileType, access));
    if (medium == Medium::Fifo)
        stream->private_ = OpenPrivately(fd, access);
    return stream;
}

StdStream::StdStream(int fd, Medium medium, DWORD fileType, int access)
    : StreamObject(access != O_WRONLY, access != O_RDONLY), fd_(fd), medium_(medium), fileType_(fileType) {}

bool StdStream::Ready(short events) const {
    if (medium_ == Medium::File)
        return true;
    pollfd fd{fd_.Get(), events, 0};
    int polled;
    do
        polled = ::poll(&fd, 1, 0);
    while (polled < 0 && errno == EINTR);
    return polled != 0; // an error is left for the transfer to report
}

IoResult StdStream::Attempt(OpKind kind, std::uint8_t* buffer, DWORD size) {
    switch (kind) {
    case OpKind::Read:
        return ReadNow(buffer, size);
    case OpKind::Write:
        return WriteNow(buffer, size);
    case OpKind::Connect:
        break;
    }
    return IoResult::Failed(ERROR_INVALID_FUNCTION);
}

IoResult StdStream::ReadNow(std::uint8_t* buffer, DWORD size) {
    if (medium_ == Medium::Socket)
        return ReceiveNow(fd_.Get(), buffer, size);
    if (size == 0)
        return medium_ == Medium::Fifo ? ReceiveNothingNow(TransferFd(), false) : IoResult::Done(0);
    if (!private_.Valid() && !Ready(POLLIN))
        return IoResult::WouldBlock();
    for (;;) {
        ssize_t got = ::read(TransferFd(), buffer, size);
        if (got > 0)
            return IoResult::Done(static_cast<DWORD>(got));
        if (got == 0)
            return medium_ == Medium::Fifo ? IoResult::Failed(ERROR_BROKEN_PIPE) : IoResult::Done(0);
        if (errno == EINTR)
            continue;
        if (WouldBlockErrno(errno))
            return IoResult::WouldBlock();
        // A terminal that hung up has no more data.
        if (errno == EIO && medium_ == Medium::Terminal)
            return IoResult::Done(0);
        return IoResult::Failed(Win32ErrorFromErrno(errno));
    }
}

IoResult StdStream::WriteNow(const std::uint8_t* data, DWORD size) {
    if (medium_ == Medium::Socket)
        return SendNow(fd_.Get(), data, size);
    if (size == 0)
        return IoResult::Done(0);
    if (!private_.Valid() && !Ready(POLLOUT)) {
        if (medium_ == Medium::Fifo)
            SigpipeWaitAhead();
        return IoResult::WouldBlock();
    }
    ssize_t written;
    if (medium_ == Medium::Fifo) {
        written = WriteWithoutSigpipe(TransferFd(), data, size < kAtomicPipeWrite ? size : kAtomicPipeWrite);
    } else {
        written = WriteRetrying(fd_.Get(), data, size);
    }
    if (written >= 0)
        return IoResult::Done(static_cast<DWORD>(written));
    if (WouldBlockErrno(errno)) {
        if (medium_ == Medium::Fifo)
            SigpipeWaitAhead();
        return IoResult::WouldBlock();
    }
    if (errno == EPIPE)
        return IoResult::Failed(ERROR_NO_DATA);
    return IoResult::Failed(Win32ErrorFromErrno(errno));
}

PollTarget StdStream::PollTargetFor(OpKind kind) const {
    return PollTarget{TransferFd(), static_cast<short>(kind == OpKind::Write ? POLLOUT : POLLIN)};
}

} // namespace Orvane::Platform
