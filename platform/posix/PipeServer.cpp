#include "PipeServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ErrorCodes.h"
#include "SysCall.h"

namespace Orvane::Platform {

namespace {

// Takes the whole file's lock without waiting: 0, or the errno.
int LockWhole(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &whole) == 0 ? 0 : errno;
}

// Whether the name `name` in the folder is still the file open as `fd`.
bool StillNamed(const PrivateFolder& folder, const std::string& name, int fd) {
    struct stat held, named;
    return ::fstat(fd, &held) == 0 && ::fstatat(folder.Fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Takes the name's lock, or reports ERROR_PIPE_BUSY when a live server holds
// it. A dead server's files go first, so that a server never lives on in
// another's lock file. A lock file unlinked (by a closing server, or by
// whoever removed a dead one's) between our open and our lock is not the
// name's lock any more, so the name is checked to still be it. A new name
// (the usual case) has no files: its lock file is made at once, and only a
// name that has one already is looked at for a dead server's.
DWORD TakeLock(const PrivateFolder& folder, const PipePaths& paths, UniqueFd* lock) {
    const std::string& name = paths.lockFile;
    for (int attempt = 0; attempt < 16; ++attempt) {
        UniqueFd fd(::openat(folder.Fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.Valid() && errno == EEXIST) {
            PipeServer::RemoveLeftovers(folder, paths);
            fd.Reset(::openat(folder.Fd(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        }
        if (!fd.Valid())
            return Win32ErrorFromErrno(errno);
        const int locked = LockWhole(fd.Get());
        if (locked == EAGAIN || locked == EACCES) {
            // Held by whoever is removing a dead server's files, which then
            // unlinks this one: the name has gone on, and so does the start.
            if (!StillNamed(folder, name, fd.Get()))
                continue;
            return ERROR_PIPE_BUSY;
        }
        if (locked != 0)
            return Win32ErrorFromErrno(locked);
        if (StillNamed(folder, name, fd.Get())) {
            *lock = std::move(fd);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_PIPE_BUSY;
}

// Binds and listens on `file` in the folder, with room for `backlog` clients.
DWORD Listen(const PrivateFolder& folder, const std::string& file, int backlog, UniqueFd* listener) {
    sockaddr_un address;
    const DWORD formed = folder.SocketAddress(file, &address);
    if (formed != ERROR_SUCCESS)
        return formed;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        return Win32ErrorFromErrno(errno);
    // Holding the lock, any socket file still there is a dead server's.
    const auto bound = [&] { return ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0; };
    if (!bound()) {
        if (errno != EADDRINUSE)
            return Win32ErrorFromErrno(errno);
        if (::unlinkat(folder.Fd(), file.c_str(), 0) != 0 && errno != ENOENT)
            return Win32ErrorFromErrno(errno);
        if (!bound())
            return Win32ErrorFromErrno(errno);
    }
    // A backlog of n queues n + 1 clients: the next one is told the pipe is busy.
    if (::listen(fd.Get(), backlog - 1) != 0) {
        const int failure = errno;
        ::unlinkat(folder.Fd(), file.c_str(), 0);
        return Win32ErrorFromErrno(failure);
    }
    *listener = std::move(fd);
    return ERROR_SUCCESS;
}

} // namespace

DWORD PipeServer::Claim(const PipePaths& paths, int backlog, PrivateFolder* folder, UniqueFd* lock, UniqueFd* listener,
                        std::string* refusal) {
    DWORD error = folder->Prepare(paths.folder, refusal);
    if (error != ERROR_SUCCESS)
        return error;
    error = TakeLock(*folder, paths, lock);
    if (error != ERROR_SUCCESS)
        return error;
    // Before the socket exists: a client that reaches it can read the mark.
    PipeTransport::MarkServer(lock->Get());
    error = Listen(*folder, paths.file, backlog, listener);
    if (error != ERROR_SUCCESS) {
        // The lock is ours: no server is left to need the file.
        ::unlinkat(folder->Fd(), paths.lockFile.c_str(), 0);
        lock->Reset();
    }
    return error;
}

std::shared_ptr<PipeServer> PipeServer::Create(const PipePaths& paths, bool canRead, bool canWrite, DWORD* error,
                                               std::string* refusal) {
    PrivateFolder folder;
    UniqueFd lock, listener;
    *error = Claim(paths, 1, &folder, &lock, &listener, refusal);
    if (*error != ERROR_SUCCESS)
        return nullptr;
    return std::shared_ptr<PipeServer>(
        new PipeServer(paths, std::move(folder), std::move(lock), std::move(listener), canRead, canWrite));
}

bool PipeServer::RemoveLeftovers(const PrivateFolder& folder, const PipePaths& paths) {
    // Looked at before it is opened: opening a device or a FIFO planted
    // there could do something of its own.
    struct stat found;
    if (::fstatat(folder.Fd(), paths.lockFile.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(found.st_mode))
        return false;
    UniqueFd fd(::openat(folder.Fd(), paths.lockFile.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.Valid() || LockWhole(fd.Get()) != 0 || !StillNamed(folder, paths.lockFile, fd.Get()))
        return false;
    // The socket first: while the lock file is there and held, no server can
    // be binding the name; once it has gone, a new server may start.
    if (::unlinkat(folder.Fd(), paths.file.c_str(), 0) != 0 && errno != ENOENT)
        return false;
    return ::unlinkat(folder.Fd(), paths.lockFile.c_str(), 0) == 0;
}

PipeServer::PipeServer(const PipePaths& paths, PrivateFolder folder, UniqueFd lock, UniqueFd listener, bool canRead,
                       bool canWrite)
    : StreamObject(canRead, canWrite),
      paths_(paths),
      creator_(::getpid()),
      folder_(std::move(folder)),
      lock_(std::move(lock)),
      listener_(std::move(listener)) {}

PipeServer::~PipeServer() {
    // A server dropped without a close leaves no files either.
    RemoveFiles();
    int connection = connection_.load();
    if (connection >= 0)
        ::close(connection);
}

void PipeServer::OnHandleClosed() {
    StreamObject::OnHandleClosed();
    if (connected_.load())
        transport_->OnHandleClosed();
    RemoveFiles();
}

void PipeServer::RemoveFiles() {
    if (::getpid() != creator_ || filesRemoved_.exchange(true))
        return;
    RemoveFiles(folder_, paths_);
}

void PipeServer::RemoveFiles(const PrivateFolder& folder, const PipePaths& paths) {
    ::unlinkat(folder.Fd(), paths.file.c_str(), 0);
    ::unlinkat(folder.Fd(), paths.lockFile.c_str(), 0);
}

IoResult PipeServer::AcceptOwnUser(int listener, UniqueFd* client) {
    for (;;) {
        UniqueFd accepted(
            RetryOnSignal([&] { return ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }));
        if (!accepted.Valid()) {
            // A client that gave up while it waited: the next one, if any.
            if (errno == ECONNABORTED)
                continue;
            if (WouldBlock(errno))
                return IoResult::WouldBlock();
            return IoResult::Failed(Win32ErrorFromErrno(errno));
        }
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(accepted.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid())
            continue; // another user's client is turned away; keep waiting
        *client = std::move(accepted);
        return IoResult::Done(0);
    }
}

IoResult PipeServer::AcceptClient() {
    std::lock_guard<std::mutex> lock(acceptMutex_);
    if (connected_.load())
        return IoResult::Done(0);
    if (connection_.load() < 0) {
        UniqueFd client;
        const IoResult accepted = AcceptOwnUser(listener_.Get(), &client);
        if (accepted.status != IoResult::Status::Done)
            return accepted;
        connection_.store(client.Release());
        // One client only: stop listening, and turn away any that queued up
        // meanwhile, so that they see a refusal rather than silence.
        ::shutdown(listener_.Get(), SHUT_RDWR);
        for (;;) {
            int extra = ::accept4(listener_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (extra < 0)
                break;
            ::close(extra);
        }
    }
    // A client of the library sends its offer right after connecting; until
    // it is in, the connect is still under way. Any other client gets the
    // socket as it is.
    const IoResult taken = PipeTransport::Serve(connection_.load(), &transport_);
    if (taken.status != IoResult::Status::Done)
        return taken;
    connected_.store(true);
    return IoResult::Done(0);
}

IoResult PipeServer::Attempt(OpKind kind, std::uint8_t* buffer, DWORD size) {
    if (!connected_.load()) {
        IoResult accepted = AcceptClient();
        if (kind == OpKind::Connect)
            return accepted;
        if (accepted.status == IoResult::Status::WouldBlock)
            // A client accepted whose offer is on its way is as good as there.
            return connection_.load() >= 0 ? accepted : IoResult::Failed(ERROR_PIPE_LISTENING);
        if (accepted.status == IoResult::Status::Failed)
            return accepted;
    }
    if (kind == OpKind::Connect)
        return IoResult::Done(0);
    return transport_->Transfer(kind, buffer, size);
}

PollTarget PipeServer::PollTargetFor(OpKind kind) const {
    if (connected_.load())
        return transport_->PollTargetFor(kind);
    // Waiting for a client, or for the offer of the one accepted.
    const int connection = connection_.load();
    return PollTarget{connection >= 0 ? connection : listener_.Get(), POLLIN};
}

bool PipeServer::ArmReads() {
    return connected_.load() && transport_->ArmReads();
}

} // namespace Orvane::Platform
