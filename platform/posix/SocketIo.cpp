#include "SocketIo.h"

#include <sys/socket.h>

#include <cerrno>

#include "ErrorCodes.h"

namespace Orvane::Platform {

IoResult ReceiveNow(int fd, std::uint8_t* buffer, DWORD size) {
    if (size == 0)
        return IoResult::Done(0);
    for (;;) {
        ssize_t got = ::recv(fd, buffer, size, MSG_DONTWAIT);
        if (got > 0)
            return IoResult::Done(static_cast<DWORD>(got));
        if (got == 0)
            return IoResult::Failed(ERROR_BROKEN_PIPE);
        switch (errno) {
        case EINTR:
            continue;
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

IoResult SendNow(int fd, const std::uint8_t* data, DWORD size) {
    if (size == 0)
        return IoResult::Done(0);
    for (;;) {
        ssize_t sent = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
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
