#include "StdStream.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "ErrorCodes.h"
#include "SocketIo.h"

namespace Orvane::Platform {

namespace {

// PIPE_BUF: a pipe write up to this size after POLLOUT does not block.
constexpr DWORD kAtomicPipeWrite = 4096;

bool WouldBlockErrno(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// write() to a pipe with SIGPIPE blocked for this thread; a SIGPIPE that
// this write raised is taken back before the mask is restored.
ssize_t WriteWithoutSigpipe(int fd, const void* data, size_t size) {
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t written;
    do written = ::write(fd, data, size);
    while (written < 0 && errno == EINTR);
    const int error = errno;
    if (written < 0 && error == EPIPE && !alreadyPending) {
        timespec none{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

}  // namespace

std::shared_ptr<StdStream> StdStream::Open(int fd) {
    struct stat info;
    if (::fcntl(fd, F_GETFD) < 0 || ::fstat(fd, &info) != 0) return nullptr;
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
    return std::shared_ptr<StdStream>(new StdStream(fd, medium, fileType, access));
}

StdStream::StdStream(int fd, Medium medium, DWORD fileType, int access)
    : StreamObject(access != O_WRONLY, access != O_RDONLY),
      fd_(fd),
      medium_(medium),
      fileType_(fileType) {}

bool StdStream::Ready(short events) const {
    if (medium_ == Medium::File) return true;
    pollfd fd{fd_.Get(), events, 0};
    int polled;
    do polled = ::poll(&fd, 1, 0);
    while (polled < 0 && errno == EINTR);
    return polled != 0;  // an error is left for the transfer to report
}

IoResult StdStream::Attempt(OpKind kind, std::uint8_t* buffer, DWORD size) {
    switch (kind) {
        case OpKind::Read: return ReadNow(buffer, size);
        case OpKind::Write: return WriteNow(buffer, size);
        case OpKind::Connect: break;
    }
    return IoResult::Failed(ERROR_INVALID_FUNCTION);
}

IoResult StdStream::ReadNow(std::uint8_t* buffer, DWORD size) {
    if (medium_ == Medium::Socket) return ReceiveNow(fd_.Get(), buffer, size);
    if (size == 0) return IoResult::Done(0);
    if (!Ready(POLLIN)) return IoResult::WouldBlock();
    for (;;) {
        ssize_t got = ::read(fd_.Get(), buffer, size);
        if (got > 0) return IoResult::Done(static_cast<DWORD>(got));
        if (got == 0)
            return medium_ == Medium::Fifo ? IoResult::Failed(ERROR_BROKEN_PIPE) : IoResult::Done(0);
        if (errno == EINTR) continue;
        if (WouldBlockErrno(errno)) return IoResult::WouldBlock();
        // A terminal that hung up has no more data.
        if (errno == EIO && medium_ == Medium::Terminal) return IoResult::Done(0);
        return IoResult::Failed(Win32ErrorFromErrno(errno));
    }
}

IoResult StdStream::WriteNow(const std::uint8_t* data, DWORD size) {
    if (medium_ == Medium::Socket) return SendNow(fd_.Get(), data, size);
    if (size == 0) return IoResult::Done(0);
    if (!Ready(POLLOUT)) return IoResult::WouldBlock();
    ssize_t written;
    if (medium_ == Medium::Fifo) {
        written = WriteWithoutSigpipe(fd_.Get(), data, size < kAtomicPipeWrite ? size : kAtomicPipeWrite);
    } else {
        do written = ::write(fd_.Get(), data, size);
        while (written < 0 && errno == EINTR);
    }
    if (written >= 0) return IoResult::Done(static_cast<DWORD>(written));
    if (WouldBlockErrno(errno)) return IoResult::WouldBlock();
    if (errno == EPIPE) return IoResult::Failed(ERROR_NO_DATA);
    return IoResult::Failed(Win32ErrorFromErrno(errno));
}

PollTarget StdStream::PollTargetFor(OpKind kind) const {
    return PollTarget{fd_.Get(), static_cast<short>(kind == OpKind::Write ? POLLOUT : POLLIN)};
}

}  // namespace Orvane::Platform
