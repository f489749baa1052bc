#include "PipeTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ErrorCodes.h"
#include "PrivateReopen.h"
#include "SharedRing.h"
#include "SocketIo.h"
#include "SysCall.h"

namespace Orvane::Platform {

namespace {

// What the offer byte says comes with it, in this order: the shared block,
// then the read end of the pipe to the server, then the write end of the
// pipe to the client and a read end of it for the server to keep. An offer
// of no pipes is the byte 0 alone. The answer is the offer's byte when the
// server took the pipes, else 0. An offer of rings (to a server whose lock
// file says it takes them) has the ring bit beside the directions, and for
// each direction a block and the server's bell instead of the pipes.
constexpr std::uint8_t kPipeToServer = 1;
constexpr std::uint8_t kPipeToClient = 2;
constexpr std::uint8_t kRings = 4;
constexpr int kMostDescriptors = 4;

// What a Unix socket buffers by default, near enough.
constexpr int kGrownPipeBytes = 256 * 1024;

int DescriptorsFor(std::uint8_t flags) {
    if (flags & kRings)
        return ((flags & kPipeToServer) ? 2 : 0) + ((flags & kPipeToClient) ? 2 : 0);
    return 1 + ((flags & kPipeToServer) ? 1 : 0) + ((flags & kPipeToClient) ? 2 : 0);
}

// ORVANE_PIPE_RING=0 keeps the pipes between two ends of the library.
bool RingsOn() {
    const char* setting = std::getenv("ORVANE_PIPE_RING");
    return !setting || std::strcmp(setting, "0") != 0;
}

// Only the type and the access mode are looked at: the file status flags
// belong to the peer too, and the end used is opened again privately.
bool IsPipeEnd(int fd, int access) {
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode))
        return false;
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) == access;
}

bool SameFile(int one, int other) {
    struct stat a, b;
    return ::fstat(one, &a) == 0 && ::fstat(other, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
    return RetryOnSignal([&] { return ::sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL); }) == 1;
}

bool PeerGone(int error) {
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN;
}

// The server's answer: the first byte it sends. Nothing is in the socket's
// buffer before it, so only a client gone or a system short of memory can
// refuse it.
bool SendAnswer(int socket, std::uint8_t answer) {
    return RetryOnSignal([&] { return ::send(socket, &answer, 1, MSG_DONTWAIT | MSG_NOSIGNAL); }) == 1;
}

} // namespace

constexpr char PipeTransport::kServerMark[];
constexpr char PipeTransport::kClientMark[];

bool PipeTransport::MarkServer(int lockFd) {
    // The owner's execute bit says that rings are taken too: ends that know
    // only the length never look at the mode.
    return ::ftruncate(lockFd, sizeof kServerMark - 1) == 0 && ::fchmod(lockFd, RingsOn() ? 0700 : 0600) == 0;
}

bool PipeTransport::MarkClient(int socket) {
    // Random, so that the name (which every user can read in
    // /proc/net/unix) says nothing about this process, and so that clients
    // in other PID namespaces sharing the abstract names do not meet.
    const size_t mark = sizeof kClientMark - 1;
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::uint8_t random[16];
        if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random))
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, kClientMark, mark);
        char* hex = address.sun_path + 1 + mark;
        for (const std::uint8_t byte : random) {
            *hex++ = "0123456789abcdef"[byte >> 4];
            *hex++ = "0123456789abcdef"[byte & 15];
        }
        const socklen_t size = static_cast<socklen_t>(hex - reinterpret_cast<char*>(&address));
        if (::bind(socket, reinterpret_cast<sockaddr*>(&address), size) == 0)
            return true;
        if (errno != EADDRINUSE)
            return false;
    }
    return false;
}

bool PipeTransport::ServerTakesOffers(int lockFd, bool* rings) {
    struct stat info;
    if (::fstat(lockFd, &info) != 0 || info.st_size != static_cast<off_t>(sizeof kServerMark - 1))
        return false;
    *rings = RingsOn() && (info.st_mode & S_IXUSR);
    // A hole, as the mark is made, is told without a read, which would put
    // a page of zeros in the cache of a file about to be unlinked.
    if (::lseek(lockFd, 0, SEEK_DATA) < 0 && errno == ENXIO)
        return true;
    char text[sizeof kServerMark] = {};
    const ssize_t got = ::pread(lockFd, text, sizeof text, 0);
    if (got != static_cast<ssize_t>(sizeof kServerMark - 1))
        return false;
    const char hole[sizeof kServerMark] = {};
    return std::memcmp(text, hole, got) == 0 || std::memcmp(text, kServerMark, got) == 0;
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
    return std::unique_ptr<PipeTransport>(new PipeTransport(socket, isServer, Route::Socket, Route::Socket));
}

PipeTransport::PipeTransport(int socket, bool isServer, Route input, Route output)
    : socket_(socket), isServer_(isServer), creator_(::getpid()), inputRoute_(input), outputRoute_(output) {}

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

std::unique_ptr<PipeTransport> PipeTransport::Offer(int socket, bool canRead, bool canWrite, bool rings) {
    std::unique_ptr<PipeTransport> transport(new PipeTransport(socket, false, Route::Unanswered, Route::Unanswered));
    if (rings && (canRead || canWrite) && transport->OfferRings(canRead, canWrite))
        return transport;
    transport.reset(new PipeTransport(socket, false, Route::Unanswered, Route::Unanswered));
    UniqueFd memory(::memfd_create("orvane-pipe", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    UniqueFd serverRead, clientWrite; // to the server
    UniqueFd clientRead, serverWrite; // to the client
    bool ready = memory.Valid() && ::ftruncate(memory.Get(), sizeof(Shared)) == 0 &&
                 ::fcntl(memory.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0 &&
                 transport->MapShared(memory.Get());
    if (ready && canWrite)
        ready = MakePipe(&serverRead, &clientWrite);
    if (ready && canRead) {
        // The read end sent to the server shares its description with it;
        // this end reads through one of its own.
        ready = MakePipe(&clientRead, &serverWrite);
        if (ready)
            transport->input_ = OpenPrivately(clientRead.Get(), O_RDONLY);
        ready = ready && transport->input_.Valid();
    }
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
        transport->output_ = std::move(clientWrite);    // never sent: ours alone
        transport->outputKeep_ = std::move(serverRead); // sent, and kept
    }
    if (flags != 0 && SendOffer(socket, flags, fds, count)) {
        transport->offered_ = flags;
        return transport;
    }
    // The socket alone, said with an offer of no pipes.
    transport.reset(new PipeTransport(socket, false, Route::Unanswered, Route::Unanswered));
    if (SendOffer(socket, 0, nullptr, 0))
        return transport;
    // A server that has gone waits for nothing: its end shows on the socket.
    if (PeerGone(errno))
        return transport;
    return nullptr;
}

bool PipeTransport::OfferRings(bool canRead, bool canWrite) {
    UniqueFd ends[kMostDescriptors];
    int fds[kMostDescriptors];
    int count = 0;
    std::uint8_t flags = kRings;
    if (canWrite) {
        outRing_ = SharedRing::Create(SharedRing::Side::Writer, SharedRing::kDefaultCapacity, socket_, &ends[count],
                                      &ends[count + 1]);
        if (!outRing_)
            return false;
        flags |= kPipeToServer;
        count += 2;
    }
    if (canRead) {
        inRing_ = SharedRing::Create(SharedRing::Side::Reader, SharedRing::kDefaultCapacity, socket_, &ends[count],
                                     &ends[count + 1]);
        if (!inRing_)
            return false;
        flags |= kPipeToClient;
        count += 2;
    }
    for (int i = 0; i < count; ++i)
        fds[i] = ends[i].Get();
    if (!SendOffer(socket_, flags, fds, count))
        return false;
    offered_ = flags;
    return true;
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
    const ssize_t got = RetryOnSignal([&] { return ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC); });
    if (got < 0 && WouldBlock(errno))
        return IoResult::WouldBlock();

    // Short of descriptors, the system passes fewer than were sent and says
    // so (MSG_CTRUNC): the pipes are then not taken, and the answer says it.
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
    // A client that left before its offer, one that offered no pipes, or
    // one whose offer does not hold what it says: the socket carries the
    // data, and shows its end.
    std::unique_ptr<PipeTransport> taken(
        new PipeTransport(socket, true, (flags & kPipeToServer) ? Route::SocketThenPipe : Route::Socket,
                          (flags & kPipeToClient) ? Route::Pipe : Route::Socket));
    const bool rings = (flags & kRings) != 0;
    const bool piped = wellFormed && (flags & (kPipeToServer | kPipeToClient)) != 0 &&
                       (flags & ~(kPipeToServer | kPipeToClient | kRings)) == 0 && (!rings || RingsOn()) &&
                       count == DescriptorsFor(flags) &&
                       (rings ? taken->AdoptRings(flags, fds) : taken->Adopt(flags, fds));
    if (!piped)
        taken = Plain(socket, true);
    if (!SendAnswer(socket, piped ? flags : 0)) {
        // A client gone needs no answer; one still there must not wait for
        // it for ever, so the connection ends on both sides.
        ::shutdown(socket, SHUT_RDWR);
        taken = Plain(socket, true);
    }
    *transport = std::move(taken);
    return IoResult::Done(0);
}

IoResult PipeTransport::Serve(int socket, std::unique_ptr<PipeTransport>* transport) {
    if (ClientMakesOffer(socket))
        return Take(socket, transport);
    *transport = Plain(socket, true);
    return IoResult::Done(0);
}

bool PipeTransport::Adopt(std::uint8_t flags, UniqueFd* fds) {
    struct stat info;
    int seals = ::fcntl(fds[0].Get(), F_GET_SEALS);
    // A block the client could still shrink would fault this process.
    if (::fstat(fds[0].Get(), &info) != 0 || info.st_size < static_cast<off_t>(sizeof(Shared)) || seals < 0 ||
        !(seals & F_SEAL_SHRINK) || !MapShared(fds[0].Get()))
        return false;
    fds[0].Reset(); // the mapping holds the block
    int next = 1;
    if (flags & kPipeToServer) {
        if (!IsPipeEnd(fds[next].Get(), O_RDONLY))
            return false;
        input_ = OpenPrivately(fds[next].Get(), O_RDONLY);
        fds[next++].Reset();
        if (!input_.Valid())
            return false;
    }
    if (flags & kPipeToClient) {
        // The read end kept here must be of the very pipe written to, or a
        // write could meet a pipe without readers.
        if (!IsPipeEnd(fds[next].Get(), O_WRONLY) || !IsPipeEnd(fds[next + 1].Get(), O_RDONLY) ||
            !SameFile(fds[next].Get(), fds[next + 1].Get()))
            return false;
        output_ = OpenPrivately(fds[next].Get(), O_WRONLY);
        fds[next].Reset();
        outputKeep_ = std::move(fds[next + 1]); // never read: its flags do not matter
        if (!output_.Valid())
            return false;
    }
    return true;
}

bool PipeTransport::AdoptRings(std::uint8_t flags, UniqueFd* fds) {
    int next = 0;
    if (flags & kPipeToServer) {
        inRing_ = SharedRing::Adopt(SharedRing::Side::Reader, fds[next].Get(), std::move(fds[next + 1]), socket_);
        next += 2;
        if (!inRing_)
            return false;
    }
    if (flags & kPipeToClient) {
        outRing_ = SharedRing::Adopt(SharedRing::Side::Writer, fds[next].Get(), std::move(fds[next + 1]), socket_);
        if (!outRing_)
            return false;
    }
    return true;
}

void PipeTransport::TakeAnswerLocked(bool take) {
    if (answered_ && !take)
        return;
    std::uint8_t answer = 0;
    const ssize_t got =
        RetryOnSignal([&] { return ::recv(socket_, &answer, 1, MSG_DONTWAIT | (take ? 0 : MSG_PEEK)); });
    if (got < 0 && WouldBlock(errno))
        return;
    if (answered_)
        return;
    // Anything but the pipes offered, the end included, leaves the socket.
    answered_ = true;
    piped_ = got == 1 && offered_ != 0 && answer == offered_;
}

bool PipeTransport::PeerClosedSocket() const {
    // A hang-up: the peer's socket is closed. A client that has shut down
    // its sending side only is still there.
    pollfd peer{socket_, 0, 0};
    const int polled = RetryOnSignal([&] { return ::poll(&peer, 1, 0); });
    return polled > 0 && (peer.revents & (POLLHUP | POLLERR));
}

IoResult PipeTransport::Receive(std::uint8_t* buffer, DWORD size) {
    switch (inputRoute_.load(std::memory_order_acquire)) {
    case Route::Unanswered: {
        // The server writes nothing before its answer.
        std::lock_guard<std::mutex> lock(answerMutex_);
        TakeAnswerLocked(true);
        if (!answered_)
            return IoResult::WouldBlock();
        const bool piped = piped_ && (offered_ & kPipeToClient);
        inputRoute_.store(piped ? Route::Pipe : Route::Socket, std::memory_order_release);
        break;
    }
    case Route::SocketThenPipe: {
        IoResult onSocket = size == 0 ? ReceiveNothingNow(socket_, true) : ReceiveNow(socket_, buffer, size);
        if (onSocket.status != IoResult::Status::Failed || onSocket.error != ERROR_BROKEN_PIPE)
            return onSocket;
        // The client has moved on to the pipe, or gone, which the pipe shows.
        inputRoute_.store(Route::Pipe, std::memory_order_release);
        break;
    }
    case Route::Socket:
    case Route::Pipe:
        break;
    }
    if (inputRoute_.load(std::memory_order_acquire) == Route::Socket)
        return ReceiveNow(socket_, buffer, size);
    return ReceiveOnPipe(buffer, size);
}

IoResult PipeTransport::Transfer(OpKind kind, std::uint8_t* buffer, DWORD size) {
    switch (kind) {
    case OpKind::Read:
        return Receive(buffer, size);
    case OpKind::Write:
        return Send(buffer, size);
    case OpKind::Connect:
        break;
    }
    return IoResult::Failed(ERROR_INVALID_FUNCTION);
}

IoResult PipeTransport::ReceiveOnPipe(std::uint8_t* buffer, DWORD size) {
    if (inRing_)
        return inRing_->Receive(buffer, size);
    if (size == 0)
        return ReceiveNothingNow(input_.Get(), false);
    const IoResult got = Attempted([&] { return ::read(input_.Get(), buffer, size); }, Win32ErrorFromErrno);
    // The writer has gone, after its last byte.
    if (got.status == IoResult::Status::Done && got.count == 0)
        return IoResult::Failed(ERROR_BROKEN_PIPE);
    return got;
}

IoResult PipeTransport::Send(const std::uint8_t* data, DWORD size) {
    Route route = outputRoute_.load(std::memory_order_acquire);
    if (route == Route::Unanswered) {
        // Held across the socket write, so that the switch below never cuts
        // one short on another thread.
        std::lock_guard<std::mutex> lock(answerMutex_);
        route = outputRoute_.load(std::memory_order_relaxed);
        if (route == Route::Unanswered) {
            TakeAnswerLocked(false);
            // Before the answer the server reads the socket, whatever it does later.
            if (!answered_)
                return SendNow(socket_, data, size);
            route = Route::Socket;
            if (piped_ && (offered_ & kPipeToServer)) {
                // The end of the socket's data tells the server to go on with the pipe.
                if (::shutdown(socket_, SHUT_WR) == 0)
                    route = Route::Pipe;
                else if (!PeerGone(errno))
                    return IoResult::Failed(Win32ErrorFromErrno(errno));
            }
            outputRoute_.store(route, std::memory_order_release);
        }
    }
    if (route == Route::Socket)
        return SendNow(socket_, data, size);
    return SendOnPipe(data, size);
}

IoResult PipeTransport::SendOnPipe(const std::uint8_t* data, DWORD size) {
    if (outRing_)
        return outRing_->Send(data, size);
    if (size == 0)
        return IoResult::Done(0);
    const int direction = isServer_ ? kToClient : kToServer;
    if (shared_->readerGone[direction].load(std::memory_order_acquire))
        return IoResult::Failed(ERROR_NO_DATA);
    for (;;) {
        const ssize_t written = RetryOnSignal([&] { return ::write(output_.Get(), data, size); });
        if (written >= 0)
            return IoResult::Done(static_cast<DWORD>(written));
        if (WouldBlock(errno)) {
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
    // Until it is on the pipe, a read waits on the socket: for the server's
    // answer, for data, or for the end of the client's data there.
    switch (kind) {
    case OpKind::Read:
        if (inputRoute_.load(std::memory_order_acquire) != Route::Pipe)
            return PollTarget{socket_, POLLIN};
        return inRing_ ? inRing_->WaitTarget() : PollTarget{input_.Get(), POLLIN};
    case OpKind::Write:
        if (outputRoute_.load(std::memory_order_acquire) != Route::Pipe)
            return PollTarget{socket_, POLLOUT};
        // Beside the pipe, the socket for its hang-up alone: a client's
        // shut-down sending side does not mean that it has gone.
        return outRing_ ? outRing_->WaitTarget() : PollTarget{output_.Get(), POLLOUT, socket_};
    case OpKind::Connect:
        break;
    }
    return PollTarget{};
}

bool PipeTransport::ArmReads() {
    if (inputRoute_.load(std::memory_order_acquire) != Route::Pipe || !inRing_)
        return false;
    return inRing_->ArmReader();
}

void PipeTransport::OnHandleClosed() {
    if (::getpid() != creator_)
        return;
    // No transfer follows: the peer's reads end after what was written, its
    // writes fail.
    if (outRing_)
        outRing_->Close();
    if (inRing_)
        inRing_->Close();
    if (!input_.Valid() || !shared_)
        return;
    const int direction = isServer_ ? kToServer : kToClient;
    shared_->readerGone[direction].store(1, std::memory_order_release);
}

} // namespace Orvane::Platform
