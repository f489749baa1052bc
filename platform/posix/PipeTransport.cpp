#include "PipeTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "ErrorCodes.h"
#include "SocketIo.h"

namespace Orvane::Platform {

namespace {

// What the offer byte says comes with it, in this order: the shared block,
// then the read end of the pipe to the server, then the write end of the
// pipe to the client and a read end of it for the server to keep.
constexpr std::uint8_t kPipeToServer = 1;
constexpr std::uint8_t kPipeToClient = 2;
constexpr int kMostDescriptors = 4;

// What a Unix socket buffers by default, near enough.
constexpr int kGrownPipeBytes = 256 * 1024;

int DescriptorsFor(std::uint8_t flags) {
    if (flags == 0)
        return 1;
    return 1 + ((flags & kPipeToServer) ? 1 : 0) + ((flags & kPipeToClient) ? 2 : 0);
}

bool IsPipeEnd(int fd, int access) {
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode))
        return false;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) != access)
        return false;
    // Ours are nonblocking already; the flag belongs to both ends' shared
    // description, so it is set again rather than trusted.
    return (flags & O_NONBLOCK) || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool MakePipe(UniqueFd* readEnd, UniqueFd* writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    readEnd->Reset(fds[0]);
    writeEnd->Reset(fds[1]);
    return true;
}

bool SendOffer(int socket, std::uint8_t flags, const int* fds, int count) {
    iovec part{&flags, 1};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostDescriptors)] = {};
    if (count > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * count);
        std::memcpy(CMSG_DATA(header), fds, sizeof(int) * count);
    }
    for (;;) {
        ssize_t sent = ::sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == 1)
            return true;
        if (sent < 0 && errno == EINTR)
            continue;
        return false;
    }
}

} // namespace

constexpr char PipeTransport::kServerMark[];
constexpr char PipeTransport::kClientMark[];

bool PipeTransport::MarkServer(int lockFd) {
    const size_t length = sizeof kServerMark - 1;
    return ::ftruncate(lockFd, 0) == 0 && ::pwrite(lockFd, kServerMark, length, 0) == static_cast<ssize_t>(length);
}

bool PipeTransport::MarkClient(int socket) {
    static std::atomic<unsigned> serial{0};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int length = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "%s%d-%u-%llx", kClientMark,
                                     static_cast<int>(::getpid()), serial++,
                                     static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&address)));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof address.sun_path - 1)
        return false;
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    return ::bind(socket, reinterpret_cast<sockaddr*>(&address), size) == 0;
}

bool PipeTransport::ServerTakesOffers(int lockFd) {
    char text[sizeof kServerMark] = {};
    const ssize_t got = ::pread(lockFd, text, sizeof text - 1, 0);
    return got == static_cast<ssize_t>(sizeof kServerMark - 1) && std::memcmp(text, kServerMark, got) == 0;
}

bool PipeTransport::ClientMakesOffer(int socket) {
    sockaddr_un address{};
    socklen_t size = sizeof address;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return false;
    const size_t mark = sizeof kClientMark - 1;
    return size >= offsetof(sockaddr_un, sun_path) + 1 + mark && address.sun_path[0] == '\0' &&
           std::memcmp(address.sun_path + 1, kClientMark, mark) == 0;
}

std::unique_ptr<PipeTransport> PipeTransport::Plain(int socket, bool isServer) {
    return std::unique_ptr<PipeTransport>(new PipeTransport(socket, isServer));
}

PipeTransport::PipeTransport(int socket, bool isServer) : socket_(socket), isServer_(isServer), creator_(::getpid()) {}

PipeTransport::~PipeTransport() {
    if (shared_)
        ::munmap(shared_, sizeof(Shared));
}

bool PipeTransport::MapShared(int memory) {
    void* block = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    if (block == MAP_FAILED)
        return false;
    shared_ = static_cast<Shared*>(block);
    return true;
}

bool PipeTransport::WatchOutput() {
    UniqueFd watch(::epoll_create1(EPOLL_CLOEXEC));
    if (!watch.Valid())
        return false;
    epoll_event room{};
    room.events = EPOLLOUT;
    epoll_event closed{};
    closed.events = EPOLLRDHUP; // hang-ups and errors are always reported
    if (::epoll_ctl(watch.Get(), EPOLL_CTL_ADD, output_.Get(), &room) != 0 ||
        ::epoll_ctl(watch.Get(), EPOLL_CTL_ADD, socket_, &closed) != 0)
        return false;
    outputWait_ = std::move(watch);
    return true;
}

std::unique_ptr<PipeTransport> PipeTransport::Offer(int socket, bool canRead, bool canWrite) {
    std::unique_ptr<PipeTransport> transport(new PipeTransport(socket, false));
    UniqueFd memory(::memfd_create("orvane-pipe", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    UniqueFd serverRead, clientWrite; // to the server
    UniqueFd clientRead, serverWrite; // to the client
    bool ready = memory.Valid() && ::ftruncate(memory.Get(), sizeof(Shared)) == 0 &&
                 ::fcntl(memory.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0 &&
                 transport->MapShared(memory.Get());
    if (ready && canWrite)
        ready = MakePipe(&serverRead, &clientWrite);
    if (ready && canRead)
        ready = MakePipe(&clientRead, &serverWrite);
    std::uint8_t flags = 0;
    int fds[kMostDescriptors];
    int count = 0;
    if (ready && (canRead || canWrite)) {
        fds[count++] = memory.Get();
        if (canWrite) {
            flags |= kPipeToServer;
            fds[count++] = serverRead.Get();
        }
        if (canRead) {
            flags |= kPipeToClient;
            fds[count++] = serverWrite.Get();
            fds[count++] = clientRead.Get();
        }
        transport->output_ = std::move(clientWrite);
        transport->outputKeep_ = std::move(serverRead); // sent, and kept
        transport->input_ = std::move(clientRead);      // sent, and kept
        if (transport->output_.Valid() && !transport->WatchOutput())
            flags = 0;
    }
    if (flags != 0 && SendOffer(socket, flags, fds, count))
        return transport;
    // The socket alone, said with an offer of no pipes. It carries a
    // descriptor all the same (the socket's own, which needs no new one),
    // as only that tells an offer from a first byte of data.
    SendOffer(socket, 0, &socket, 1);
    return Plain(socket, false);
}

IoResult PipeTransport::Take(int socket, std::unique_ptr<PipeTransport>* transport) {
    std::uint8_t flags = 0;
    iovec part{&flags, 1};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostDescriptors)];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do
        got = ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return IoResult::WouldBlock();

    // A byte without descriptors is not an offer but the first byte of data.
    if (got == 1 && !CMSG_FIRSTHDR(&message) && !(message.msg_flags & MSG_CTRUNC)) {
        transport->reset(new PipeTransport(socket, true));
        (*transport)->heldByte_ = flags;
        return IoResult::Done(0);
    }
    UniqueFd fds[kMostDescriptors];
    int count = 0;
    bool wellFormed = got == 1 && !(message.msg_flags & MSG_CTRUNC);
    if (got == 1) {
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
                wellFormed = false;
                continue;
            }
            const size_t n = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < n; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                if (count < kMostDescriptors)
                    fds[count++].Reset(fd);
                else {
                    ::close(fd);
                    wellFormed = false;
                }
            }
        }
    }
    transport->reset(new PipeTransport(socket, true));
    // A client that left before its offer, or one that offered nothing or
    // something else: the socket carries the data, and shows its end.
    if (!wellFormed || (flags & ~(kPipeToServer | kPipeToClient)) != 0 || flags == 0 || count != DescriptorsFor(flags))
        return IoResult::Done(0);

    PipeTransport& taken = **transport;
    int next = 1;
    struct stat info;
    int seals = ::fcntl(fds[0].Get(), F_GET_SEALS);
    // A block the client could still shrink would fault this process.
    bool valid = ::fstat(fds[0].Get(), &info) == 0 && info.st_size >= static_cast<off_t>(sizeof(Shared)) &&
                 seals >= 0 && (seals & F_SEAL_SHRINK);
    if (valid && (flags & kPipeToServer)) {
        valid = IsPipeEnd(fds[next].Get(), O_RDONLY);
        taken.input_ = std::move(fds[next++]);
    }
    if (valid && (flags & kPipeToClient)) {
        // The read end kept here must be of the very pipe written to, or a
        // write could meet a pipe without readers.
        struct stat written, kept;
        valid = IsPipeEnd(fds[next].Get(), O_WRONLY) && IsPipeEnd(fds[next + 1].Get(), O_RDONLY) &&
                ::fstat(fds[next].Get(), &written) == 0 && ::fstat(fds[next + 1].Get(), &kept) == 0 &&
                written.st_dev == kept.st_dev && written.st_ino == kept.st_ino;
        taken.output_ = std::move(fds[next]);
        taken.outputKeep_ = std::move(fds[next + 1]);
    }
    valid = valid && taken.MapShared(fds[0].Get()) && (!taken.output_.Valid() || taken.WatchOutput());
    if (!valid)
        transport->reset(new PipeTransport(socket, true));
    return IoResult::Done(0);
}

bool PipeTransport::PeerClosedSocket() const {
    std::uint8_t byte;
    ssize_t got;
    do
        got = ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

IoResult PipeTransport::Receive(std::uint8_t* buffer, DWORD size) {
    if (heldByte_ >= 0 && size > 0) {
        buffer[0] = static_cast<std::uint8_t>(heldByte_);
        heldByte_ = -1;
        return IoResult::Done(1);
    }
    // Data is there: a read of 0 bytes completes.
    if (heldByte_ >= 0)
        return IoResult::Done(0);
    if (!input_.Valid())
        return ReceiveNow(socket_, buffer, size);
    if (size == 0)
        return ReceiveNothingNow(input_.Get(), false);
    for (;;) {
        ssize_t got = ::read(input_.Get(), buffer, size);
        if (got > 0)
            return IoResult::Done(static_cast<DWORD>(got));
        if (got == 0)
            return IoResult::Failed(ERROR_BROKEN_PIPE);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return IoResult::WouldBlock();
        return IoResult::Failed(Win32ErrorFromErrno(errno));
    }
}

IoResult PipeTransport::Send(const std::uint8_t* data, DWORD size) {
    if (!output_.Valid())
        return SendNow(socket_, data, size);
    if (size == 0)
        return IoResult::Done(0);
    const int direction = isServer_ ? kToClient : kToServer;
    if (shared_->readerGone[direction].load(std::memory_order_acquire))
        return IoResult::Failed(ERROR_NO_DATA);
    for (;;) {
        ssize_t written = ::write(output_.Get(), data, size);
        if (written >= 0)
            return IoResult::Done(static_cast<DWORD>(written));
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A pipe that fills up gets about the room a socket has, once:
            // peers that read only after they have written much (a relay
            // that waits for its output to be read) then go on as they did
            // over the socket, and pipes that never fill cost no more.
            if (!outputGrown_) {
                outputGrown_ = true;
                if (::fcntl(output_.Get(), F_SETPIPE_SZ, kGrownPipeBytes) > 0)
                    continue;
            }
            return PeerClosedSocket() ? IoResult::Failed(ERROR_NO_DATA) : IoResult::WouldBlock();
        }
        if (errno == EPIPE)
            return IoResult::Failed(ERROR_NO_DATA);
        return IoResult::Failed(Win32ErrorFromErrno(errno));
    }
}

PollTarget PipeTransport::PollTargetFor(OpKind kind) const {
    switch (kind) {
    case OpKind::Read:
        return input_.Valid() ? PollTarget{input_.Get(), POLLIN} : PollTarget{socket_, POLLIN};
    case OpKind::Write:
        return output_.Valid() ? PollTarget{outputWait_.Get(), POLLIN} : PollTarget{socket_, POLLOUT};
    case OpKind::Connect:
        break;
    }
    return PollTarget{};
}

void PipeTransport::OnHandleClosed() {
    if (!input_.Valid() || !shared_ || ::getpid() != creator_)
        return;
    const int direction = isServer_ ? kToServer : kToClient;
    shared_->readerGone[direction].store(1, std::memory_order_release);
}

} // namespace Orvane::Platform
