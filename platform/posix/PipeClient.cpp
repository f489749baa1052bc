#include "PipeClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "ErrorCodes.h"
#include "PrivateFolder.h"
#include "SocketIo.h"

namespace Orvane::Platform {

namespace {

// A refused connection means either a dead server's socket or a live server
// that stopped listening because it has its client; its lock tells which.
// The lock is only tested, never taken, so a server starting now is not
// turned away.
bool ServerAlive(const std::string& lockPath) {
    UniqueFd lock(::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!lock.Valid()) return false;
    struct flock probe{};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(lock.Get(), F_OFD_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

}  // namespace

std::shared_ptr<PipeClient> PipeClient::Connect(const PipePaths& paths, bool canRead,
                                                bool canWrite, DWORD* error) {
    *error = CheckPrivateFolder(paths.folder);
    if (*error != ERROR_SUCCESS) return nullptr;

    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        *error = Win32ErrorFromErrno(errno);
        return nullptr;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, paths.socket.c_str(), paths.socket.size() + 1);
    int result;
    do result = ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        switch (errno) {
            case ENOENT: *error = ERROR_FILE_NOT_FOUND; break;
            case EAGAIN: *error = ERROR_PIPE_BUSY; break;  // a client is already queued
            case ECONNREFUSED:
                *error = ServerAlive(paths.lock) ? ERROR_PIPE_BUSY : ERROR_FILE_NOT_FOUND;
                break;
            default: *error = Win32ErrorFromErrno(errno); break;
        }
        return nullptr;
    }
    return std::shared_ptr<PipeClient>(new PipeClient(std::move(fd), canRead, canWrite));
}

PipeClient::PipeClient(UniqueFd fd, bool canRead, bool canWrite)
    : StreamObject(canRead, canWrite), fd_(std::move(fd)) {}

IoResult PipeClient::Attempt(OpKind kind, std::uint8_t* buffer, DWORD size) {
    switch (kind) {
        case OpKind::Read: return ReceiveNow(fd_.Get(), buffer, size);
        case OpKind::Write: return SendNow(fd_.Get(), buffer, size);
        case OpKind::Connect: break;
    }
    return IoResult::Failed(ERROR_INVALID_FUNCTION);
}

PollTarget PipeClient::PollTargetFor(OpKind kind) const {
    return PollTarget{fd_.Get(), static_cast<short>(kind == OpKind::Write ? POLLOUT : POLLIN)};
}

}  // namespace Orvane::Platform
