#include "StdStream.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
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

// Whether a SIGPIPE raised on this thread now would be harmless: the
// process ignores it or the thread blocks it. Asking costs two system calls,
// so the answer is kept for a millisecond, during which a thousand chunks
// may go; a disposition changed in that time is seen by the next look.
bool SigpipeHarmless(bool* blocked) {
    using Clock = std::chrono::steady_clock;
    thread_local Clock::time_point due{};
    thread_local bool ignoredKnown = false;
    thread_local bool blockedKnown = false;
    const Clock::time_point now = Clock::now();
    if (now >= due) {
        struct sigaction current {};
        ignoredKnown = ::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
        sigset_t mask;
        blockedKnown = pthread_sigmask(SIG_BLOCK, nullptr, &mask) == 0 && sigismember(&mask, SIGPIPE) == 1;
        due = now + std::chrono::milliseconds(1);
    }
    *blocked = blockedKnown && !ignoredKnown;
    return ignoredKnown || blockedKnown;
}

sigset_t PipeSignal() {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    return pipeSignal;
}

// Takes back the SIGPIPE that a failed write raised on this thread while
// the signal was blocked.
void TakeBackSigpipe() {
    const sigset_t pipeSignal = PipeSignal();
    timespec none{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
    }
}

// This thread's SigpipeHold: how deep, and whether a write within it has
// blocked SIGPIPE, to be unblocked when the outermost one ends.
struct HoldState {
    int depth = 0;
    bool blocking = false;
};
thread_local HoldState hold;

// write() that a signal does not cut short.
ssize_t WriteRetrying(int fd, const void* data, size_t size) {
    ssize_t written;
    do
        written = ::write(fd, data, size);
    while (written < 0 && errno == EINTR);
    return written;
}

// A write with SIGPIPE blocked for this thread; a SIGPIPE it raised is taken
// back before anyone unblocks it. When the blocking is the library's, no
// SIGPIPE of this thread was pending before; a process-wide one waits
// behind this thread's own.
ssize_t WriteSigpipeBlocked(int fd, const void* data, size_t size) {
    const ssize_t written = WriteRetrying(fd, data, size);
    // Left pending, it would come once the thread unblocks it.
    if (written < 0 && errno == EPIPE) {
        TakeBackSigpipe();
        errno = EPIPE;
    }
    return written;
}

// write() to a pipe without SIGPIPE ending the process: a plain write where
// the signal would be harmless, else one with SIGPIPE blocked for this
// thread, whose SIGPIPE is taken back before the mask is restored (within a
// SigpipeHold, when the hold ends).
ssize_t WriteWithoutSigpipe(int fd, const void* data, size_t size) {
    // Blocked by the hold: the look below would take that for the
    // application's own block and remember it past the hold.
    if (hold.blocking)
        return WriteSigpipeBlocked(fd, data, size);
    bool blocked = false;
    if (SigpipeHarmless(&blocked)) {
        return blocked ? WriteSigpipeBlocked(fd, data, size) : WriteRetrying(fd, data, size);
    }
    const sigset_t pipeSignal = PipeSignal();
    if (hold.depth > 0) {
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        hold.blocking = true;
        return WriteSigpipeBlocked(fd, data, size);
    }
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const ssize_t written = WriteSigpipeBlocked(fd, data, size);
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

} // namespace

SigpipeHold::SigpipeHold() {
    ++hold.depth;
}

SigpipeHold::~SigpipeHold() {
    if (--hold.depth > 0 || !hold.blocking)
        return;
    // Only SIGPIPE was added to the mask, and only when it was not in it.
    const int error = errno;
    const sigset_t pipeSignal = PipeSignal();
    pthread_sigmask(SIG_UNBLOCK, &pipeSignal, nullptr);
    hold.blocking = false;
    errno = error;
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
    if (!private_.Valid() && !Ready(POLLOUT))
        return IoResult::WouldBlock();
    ssize_t written;
    if (medium_ == Medium::Fifo) {
        written = WriteWithoutSigpipe(TransferFd(), data, size < kAtomicPipeWrite ? size : kAtomicPipeWrite);
    } else {
        written = WriteRetrying(fd_.Get(), data, size);
    }
    if (written >= 0)
        return IoResult::Done(static_cast<DWORD>(written));
    if (WouldBlockErrno(errno))
        return IoResult::WouldBlock();
    if (errno == EPIPE)
        return IoResult::Failed(ERROR_NO_DATA);
    return IoResult::Failed(Win32ErrorFromErrno(errno));
}

PollTarget StdStream::PollTargetFor(OpKind kind) const {
    return PollTarget{TransferFd(), static_cast<short>(kind == OpKind::Write ? POLLOUT : POLLIN)};
}

} // namespace Orvane::Platform
