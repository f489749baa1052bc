/*
 * Makes one nonblocking attempt to receive, to wait for data without taking it, or to send, and
 * turns errno into a Windows code. Calls cut short by a signal are repeated. WouldBlock means that
 * nothing moved, so the caller can poll and try again. No state is kept between calls, and the
 * descriptor's own flags stay as they are.
 */
#include "SocketIo.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "ErrorCodes.h"

namespace Orvane::Platform {

IoResult ReceiveNow(int fd, std::uint8_t* buffer, DWORD size) {
    // recv of 0 bytes returns 0, which the check below would take for the end of data.
    if (size == 0)
        return ReceiveNothingNow(fd, true);
    for (;;) {
        ssize_t got = ::recv(fd, buffer, size, MSG_DONTWAIT);
        if (got > 0)
            return IoResult::Done(static_cast<DWORD>(got));
        if (got == 0)
            return IoResult::Failed(ERROR_BROKEN_PIPE);
        switch (errno) {
        case EINTR:
            continue;
        // Where both names have one value, a second case label would not compile.
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return IoResult::WouldBlock();
        // A peer that died with our data unread resets the connection;
        // the data it sent us is still delivered first.
        case ECONNRESET:
        case EPIPE:
            return IoResult::Failed(ERROR_BROKEN_PIPE);
        default:
            return IoResult::Failed(Win32ErrorFromErrno(errno));
        }
    }
}

// recv works on sockets only, so a pipe is examined with poll and FIONREAD instead.
IoResult ReceiveNothingNow(int fd, bool isSocket) {
    if (isSocket) {
        // A peek of one byte tells data from the end without taking either.
        std::uint8_t byte;
        for (;;) {
            const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (got > 0)
                return IoResult::Done(0);
            if (got == 0)
                return IoResult::Failed(ERROR_BROKEN_PIPE);
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return IoResult::WouldBlock();
            if (errno == ECONNRESET || errno == EPIPE)
                return IoResult::Failed(ERROR_BROKEN_PIPE);
            return IoResult::Failed(Win32ErrorFromErrno(errno));
        }
    }
    // A pipe that polls readable with nothing in it has lost its writer.
    pollfd readable{fd, POLLIN, 0};
    int polled;
    do
        polled = ::poll(&readable, 1, 0);
    while (polled < 0 && errno == EINTR);
    if (polled < 0)
        return IoResult::Failed(Win32ErrorFromErrno(errno));
    if (polled == 0)
        return IoResult::WouldBlock();
    // poll also reports a hangup, so the count decides: 5 bytes left by a gone writer give
    // Done(0), none left gives ERROR_BROKEN_PIPE.
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0)
        return IoResult::Failed(Win32ErrorFromErrno(errno));
    return waiting > 0 ? IoResult::Done(0) : IoResult::Failed(ERROR_BROKEN_PIPE);
}

IoResult SendNow(int fd, const std::uint8_t* data, DWORD size) {
    if (size == 0)
        return IoResult::Done(0);
    for (;;) {
        ssize_t sent = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        // This may be less than `size`: with 10000 bytes and room for 4000 it is Done(4000), and
        // the rest is left to the caller.
        if (sent >= 0)
            return IoResult::Done(static_cast<DWORD>(sent));
        switch (errno) {
        case EINTR:
            continue;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return IoResult::WouldBlock();
        case ECONNRESET:
        case EPIPE:
        case ENOTCONN:
            return IoResult::Failed(ERROR_NO_DATA);
        default:
            return IoResult::Failed(Win32ErrorFromErrno(errno));
        }
    }
}

} // namespace Orvane::Platform
