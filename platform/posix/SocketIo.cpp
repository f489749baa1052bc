#include "SocketIo.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "ErrorCodes.h"
#include "SysCall.h"

namespace Orvane::Platform {

namespace {

// A peer that died with our data unread resets the connection; the data it
// sent us is still delivered first.
DWORD ReceiveFailure(int error) {
    return error == ECONNRESET || error == EPIPE ? ERROR_BROKEN_PIPE : Win32ErrorFromErrno(error);
}

} // namespace

IoResult ReceiveNow(int fd, std::uint8_t* buffer, DWORD size) {
    if (size == 0)
        return ReceiveNothingNow(fd, true);
    IoResult result = Attempted([&] { return ::recv(fd, buffer, size, MSG_DONTWAIT); }, ReceiveFailure);
    if (result.status == IoResult::Status::Done && result.count == 0)
        return IoResult::Failed(ERROR_BROKEN_PIPE);
    return result;
}

IoResult ReceiveNothingNow(int fd, bool isSocket) {
    if (isSocket) {
        // A peek of one byte tells data from the end without taking either.
        std::uint8_t byte;
        const IoResult peek = Attempted([&] { return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT); }, ReceiveFailure);
        if (peek.status == IoResult::Status::Done)
            return peek.count > 0 ? IoResult::Done(0) : IoResult::Failed(ERROR_BROKEN_PIPE);
        return peek;
    }
    // A pipe that polls readable with nothing in it has lost its writer.
    pollfd readable{fd, POLLIN, 0};
    const int polled = RetryOnSignal([&] { return ::poll(&readable, 1, 0); });
    if (polled < 0)
        return IoResult::Failed(Win32ErrorFromErrno(errno));
    if (polled == 0)
        return IoResult::WouldBlock();
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0)
        return IoResult::Failed(Win32ErrorFromErrno(errno));
    return waiting > 0 ? IoResult::Done(0) : IoResult::Failed(ERROR_BROKEN_PIPE);
}

IoResult SendNow(int fd, const std::uint8_t* data, DWORD size) {
    if (size == 0)
        return IoResult::Done(0);
    return Attempted([&] { return ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL); },
                     [](int error) {
                         return error == ECONNRESET || error == EPIPE || error == ENOTCONN ? ERROR_NO_DATA
                                                                                           : Win32ErrorFromErrno(error);
                     });
}

} // namespace Orvane::Platform
