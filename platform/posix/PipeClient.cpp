#include "PipeClient.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "ErrorCodes.h"
#include "PipeServer.h"
#include "PrivateFolder.h"

namespace Orvane::Platform {

namespace {

// The server's lock file, opened only to be looked at. Nonblocking: a FIFO
// put in its place would hold the open until a writer came.
UniqueFd OpenLockFile(const PrivateFolder& folder, const std::string& lockName) {
    return UniqueFd(::openat(folder.Fd(), lockName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
}

// A refused connection means either a dead server's socket or a live server
// that stopped listening because it has its client; its lock tells which.
// The lock is only tested, never taken, so a server starting now is not
// turned away.
bool ServerAlive(const PrivateFolder& folder, const std::string& lockName) {
    const UniqueFd lock = OpenLockFile(folder, lockName);
    if (!lock.Valid())
        return false;
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(lock.Get(), F_OFD_GETLK, &probe) != 0)
        return false;
    return probe.l_type != F_UNLCK;
}

bool ServerTakesOffers(const PrivateFolder& folder, const std::string& lockName, bool* rings) {
    const UniqueFd lock = OpenLockFile(folder, lockName);
    return lock.Valid() && PipeTransport::ServerTakesOffers(lock.Get(), rings);
}

DWORD ConnectError(int error, const PrivateFolder& folder, const PipePaths& paths) {
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case EAGAIN:
        return ERROR_PIPE_BUSY; // a client is already queued
    case ECONNREFUSED:
        if (ServerAlive(folder, paths.lockFile))
            return ERROR_PIPE_BUSY;
        // A dead server's socket: its files are of no use to anyone.
        PipeServer::RemoveLeftovers(folder, paths);
        return ERROR_FILE_NOT_FOUND;
    default:
        return Win32ErrorFromErrno(error);
    }
}

} // namespace

std::shared_ptr<PipeClient> PipeClient::Connect(const PipePaths& paths, bool canRead, bool canWrite, DWORD* error,
                                                std::string* refusal) {
    PrivateFolder folder;
    *error = folder.Open(paths.folder, refusal);
    if (*error != ERROR_SUCCESS)
        return nullptr;

    // Pipes are offered only to a server of the library, which its lock
    // file tells; any other gets the socket as it is. The file is read
    // before the socket is marked: a marked client always makes its offer,
    // and one that cannot read the file stays unmarked, so no server waits.
    bool rings = false;
    const bool offers = ServerTakesOffers(folder, paths.lockFile, &rings);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        *error = Win32ErrorFromErrno(errno);
        return nullptr;
    }
    const bool marked = offers && PipeTransport::MarkClient(fd.Get());
    sockaddr_un address;
    *error = folder.SocketAddress(paths.file, &address);
    if (*error != ERROR_SUCCESS)
        return nullptr;
    // A nonblocking Unix connect does not wait, so no signal should cut it
    // short; if one did, the connection goes on, and a second call says so.
    int result = ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    while (result != 0 && errno == EINTR) {
        result = ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (result != 0 && errno == EISCONN)
            result = 0;
    }
    if (result != 0) {
        *error = ConnectError(errno, folder, paths);
        return nullptr;
    }
    // Whoever listens there must be this user: a server of another user
    // (in a folder swapped in after the checks, say) would read what this
    // end writes and feed it what it reads.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        *error = Win32ErrorFromErrno(errno);
        return nullptr;
    }
    if (peer.uid != ::geteuid()) {
        *refusal = "The pipe " + paths.socket + " is refused: its server runs as " + DescribeUser(peer.uid) +
                   ", not as " + DescribeUser(::geteuid()) + ".";
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    std::unique_ptr<PipeTransport> transport =
        marked ? PipeTransport::Offer(fd.Get(), canRead, canWrite, rings) : PipeTransport::Plain(fd.Get(), false);
    if (!transport) {
        // The server waits for an offer that did not go; closing tells it.
        *error = Win32ErrorFromErrno(errno);
        return nullptr;
    }
    return std::shared_ptr<PipeClient>(new PipeClient(std::move(fd), std::move(transport), canRead, canWrite));
}

PipeClient::PipeClient(UniqueFd fd, std::unique_ptr<PipeTransport> transport, bool canRead, bool canWrite)
    : StreamObject(canRead, canWrite), fd_(std::move(fd)), transport_(std::move(transport)) {}

IoResult PipeClient::Attempt(OpKind kind, std::uint8_t* buffer, DWORD size) {
    return transport_->Transfer(kind, buffer, size);
}

PollTarget PipeClient::PollTargetFor(OpKind kind) const {
    return transport_->PollTargetFor(kind);
}

bool PipeClient::ArmReads() {
    return transport_->ArmReads();
}

void PipeClient::OnHandleClosed() {
    StreamObject::OnHandleClosed();
    transport_->OnHandleClosed();
}

} // namespace Orvane::Platform
