// The pipes a named pipe's data travels through: what a client must offer
// before the server trusts them, what the server answers, who may say that a
// reader has gone, and what a peer of the same user cannot do to this end.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "OrvanePlatform/PipeSocketPath.h"
#include "PipeTransport.h"
#include "SharedRing.h"
#include "TestSupport.h"

using namespace PlatformTest;
using Orvane::Platform::PipeTransport;
using Orvane::Platform::SharedRing;
using Orvane::Platform::UniqueFd;

namespace {

// Messages between the test and a forked child, one per step, each waited
// for with a bound.
class Steps {
public:
    Steps() { ok_ = ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends_) == 0; }
    ~Steps() {
        ::close(ends_[0]);
        ::close(ends_[1]);
    }
    Steps(const Steps&) = delete;
    Steps& operator=(const Steps&) = delete;

    bool Ok() const { return ok_; }
    void ToChild(const std::string& message) const { Tell(ends_[0], message); }
    void ToTest(const std::string& message) const { Tell(ends_[1], message); }
    // The next message, or "" when none came in time.
    std::string FromChild() const { return Hear(ends_[0]); }
    std::string FromTest() const { return Hear(ends_[1]); }

private:
    static void Tell(int end, const std::string& message) { ::send(end, message.data(), message.size(), MSG_NOSIGNAL); }
    static std::string Hear(int end) {
        pollfd ready{end, POLLIN, 0};
        char message[256];
        if (::poll(&ready, 1, kWaitMs) != 1)
            return "";
        const ssize_t got = ::recv(end, message, sizeof message, 0);
        return got > 0 ? std::string(message, static_cast<size_t>(got)) : "";
    }

    int ends_[2] = {-1, -1};
    bool ok_ = false;
};

// A forked child that is killed and reaped, should the case fail before it
// has ended on its own.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            WaitChild(pid_);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    int Wait() { return WaitChild(std::exchange(pid_, -1)); }

private:
    pid_t pid_;
};

// Leaves exactly `count` descriptors for this process to open: the gaps
// below the highest one in use are filled, and the limit set above it.
bool LeaveFreeDescriptors(int count) {
    int highest = -1;
    DIR* listing = ::opendir("/proc/self/fd");
    if (!listing)
        return false;
    while (const dirent* entry = ::readdir(listing)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != ::dirfd(listing) && fd > highest)
            highest = fd;
    }
    ::closedir(listing);
    for (;;) {
        const int filler = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (filler < 0)
            return false;
        if (filler > highest) {
            ::close(filler);
            break;
        }
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    limit.rlim_cur = static_cast<rlim_t>(highest + 1 + count);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// ORVANE_PIPE_RING as a case sets it, put back after it.
class RingSwitch {
public:
    explicit RingSwitch(const char* value) {
        const char* old = std::getenv("ORVANE_PIPE_RING");
        had_ = old != nullptr;
        if (old)
            old_ = old;
        ::setenv("ORVANE_PIPE_RING", value, 1);
    }
    ~RingSwitch() {
        if (had_)
            ::setenv("ORVANE_PIPE_RING", old_.c_str(), 1);
        else
            ::unsetenv("ORVANE_PIPE_RING");
    }
    RingSwitch(const RingSwitch&) = delete;
    RingSwitch& operator=(const RingSwitch&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

// Whether this process maps a ring's block.
bool RingMapped() {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps)
        return false;
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, maps))
        found = std::strstr(line, "memfd:orvane-ring") != nullptr;
    std::fclose(maps);
    return found;
}

// A ring's block as the library seals it, for a hand-made offer; `seals`
// leaves some out.
UniqueFd RingBlock(int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) {
    UniqueFd block(::memfd_create("ring", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!block.Valid() || ::ftruncate(block.Get(), SharedRing::kHeaderBytes + SharedRing::kMinCapacity) != 0 ||
        ::fcntl(block.Get(), F_ADD_SEALS, seals) != 0)
        return UniqueFd();
    return block;
}

// A block for the offer, sealed as the library's client seals its own.
UniqueFd SealedBlock() {
    UniqueFd block(::memfd_create("block", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!block.Valid() || ::ftruncate(block.Get(), 4096) != 0 ||
        ::fcntl(block.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)
        return UniqueFd();
    return block;
}

// What a hostile peer of the same user does to the ends it shares with the
// library's end: their transfers would then sleep in read(2) or write(2).
void MakeBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

// The server's answer to an offer, when it has come: -1 when it has not.
int AnswerNow(int socket) {
    std::uint8_t answer = 0;
    return ::recv(socket, &answer, 1, MSG_DONTWAIT) == 1 ? answer : -1;
}

// How a case ends a transfer that waits.
enum class Ending { Cancel, Close, PeerGone };

const char* Describe(Ending ending) {
    switch (ending) {
    case Ending::Cancel:
        return "cancelled";
    case Ending::Close:
        return "closed";
    case Ending::PeerGone:
        return "the peer gone";
    }
    return "";
}

// The library end's part of a case, in a child: starts a transfer that has
// to wait, says so, and has it end as `ending` says. 0 when everything went
// as it must.
int WaitThenEnd(const End& pipe, bool reading, Ending ending, const Steps& steps) {
    const auto end = pipe->Beside();
    std::vector<std::uint8_t> buffer(64 * 1024, 'w');
    std::promise<PipeResult> ended;
    auto result = ended.get_future();
    std::thread transfer([&] {
        if (reading) {
            ended.set_value(end->Read(buffer.data(), 4096));
            return;
        }
        // Until a write has to wait, and that one ends.
        for (int written = 0; written <= 1000; ++written) {
            const PipeResult wrote = end->Write(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
            if (wrote.kind != PipeResult::Kind::Done) {
                ended.set_value(wrote);
                return;
            }
        }
        ended.set_value(PipeResult::Moved(0));
    });
    // Bounded: a transfer that does not end is cancelled and fails the case.
    const auto join = [&](int late) {
        const bool inTime = result.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
        if (!inTime)
            end->Cancel();
        transfer.join();
        return inTime ? 0 : late;
    };
    if (result.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) {
        transfer.join();
        return reading ? 10 : 12;
    }
    steps.ToTest("waiting");
    switch (ending) {
    case Ending::Cancel: {
        end->Cancel();
        if (const int late = join(20))
            return late;
        return result.get().kind == PipeResult::Kind::Cancelled ? 0 : 21;
    }
    case Ending::Close: {
        // Closing the end aborts the transfer that waits on it.
        Close(pipe);
        if (const int late = join(30))
            return late;
        const PipeResult closed = result.get();
        return closed.kind == PipeResult::Kind::Failed && closed.error == ERROR_OPERATION_ABORTED ? 0 : 31;
    }
    case Ending::PeerGone: {
        if (const int late = join(40))
            return late;
        const PipeResult gone = result.get();
        const DWORD code = reading ? ERROR_BROKEN_PIPE : ERROR_NO_DATA;
        return gone.kind == PipeResult::Kind::End && gone.error == code ? 0 : 41;
    }
    }
    return 50;
}

class PipeTransportTest : public RuntimeDirFixture {
protected:
    void SetUp() override {
        RuntimeDirFixture::SetUp();
        name_ = UniquePipeName("transport");
    }

    static End Server(const std::string& name, PipeDirection direction = PipeDirection::Duplex) {
        return Open(name, true, direction);
    }
    static End Client(const std::string& name, PipeDirection direction = PipeDirection::Duplex) {
        return Open(name, false, direction);
    }

    // A client that speaks to the socket itself: as another program would,
    // or, `marked`, as one that says it makes offers (as the library's do).
    int RawClient(bool marked = true) {
        const std::string path = Orvane::Platform::PipeSocketPath(name_);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Its blocking reads are bounded too.
        const timeval bound{kWaitMs / 1000, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        if (marked && !Orvane::Platform::PipeTransport::MarkClient(fd)) {
            ::close(fd);
            return -1;
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static bool SendWithDescriptors(int socket, std::uint8_t flags, const std::vector<int>& fds) {
        iovec part{&flags, 1};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)] = {};
        if (!fds.empty()) {
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
        }
        return ::sendmsg(socket, &message, MSG_NOSIGNAL) == 1;
    }

    // Accepts the client and reads what it sent, to the end; the code of
    // the failure that ended it is left in *error.
    static std::string ReadAll(const End& server, DWORD* error) {
        const auto end = server->Beside();
        EXPECT_EQ(Accept(*end).kind, PipeResult::Kind::Done);
        return ReadToEnd(*end, error);
    }

    // The undefined-behaviour sanitizer checks an object's type once per
    // type, through a pipe of its own: a process about to run short of
    // descriptors makes the calls of a transfer once, both ways, while it can.
    static void TransferOnceEachWay() {
        const std::string name = UniquePipeName("types");
        End server = Server(name);
        End client = Client(name);
        Accept(server);
        char byte = 't';
        for (PipeChannel* from : {client.get(), server.get()}) {
            Write(*from, std::string(1, byte));
            ReadSome(from == client.get() ? *server : *client, &byte, 1);
        }
        Close(client);
        Close(server);
    }

    // Reads until a read does not complete, each wait bounded; its code is
    // left in *error.
    static std::string ReadToEnd(PipeChannel& end, DWORD* error) {
        std::string all;
        char buffer[4096];
        for (;;) {
            const PipeResult read = ReadSome(end, buffer, sizeof buffer);
            if (read.kind != PipeResult::Kind::Done) {
                *error = read.error;
                return all;
            }
            all.append(buffer, read.count);
        }
    }

    // A server of another program that says, in its lock file, that it
    // takes offers of pipes as the library's servers do, and with `rings`
    // offers of rings too.
    class FakeServer {
    public:
        explicit FakeServer(const std::string& name, bool rings = false)
            : path_(Orvane::Platform::PipeSocketPath(name)) {
            ::mkdir(path_.substr(0, path_.rfind('/')).c_str(), 0700);
            UniqueFd lock(::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            listener_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
            ok_ = lock.Valid() && PipeTransport::MarkServer(lock.Get()) &&
                  ::fchmod(lock.Get(), rings ? 0700 : 0600) == 0 &&
                  ::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::listen(listener_.Get(), 1) == 0;
        }
        ~FakeServer() {
            ::unlink(path_.c_str());
            ::unlink((path_ + ".lock").c_str());
        }
        bool Ok() const { return ok_; }
        UniqueFd Accept() const {
            pollfd ready{listener_.Get(), POLLIN, 0};
            if (::poll(&ready, 1, kWaitMs) != 1)
                return UniqueFd();
            return UniqueFd(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        }

    private:
        std::string path_;
        UniqueFd listener_;
        bool ok_ = false;
    };

    // A client's offer as a server receives it: its byte and descriptors.
    struct ReceivedOffer {
        int flags = -1;
        std::vector<UniqueFd> fds;
    };
    static ReceivedOffer TakeOffer(int socket) {
        ReceivedOffer offer;
        pollfd ready{socket, POLLIN, 0};
        if (::poll(&ready, 1, kWaitMs) != 1)
            return offer;
        std::uint8_t flags = 0;
        iovec part{&flags, 1};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(socket, &message, MSG_CMSG_CLOEXEC) != 1)
            return offer;
        offer.flags = flags;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            const size_t n = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < n; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                offer.fds.emplace_back(fd);
            }
        }
        return offer;
    }

    std::string name_;
};

// Offers that do not hold what they claim are not taken: the server reads
// the socket instead, and neither crashes nor hangs. The worst is a shared
// block the client could shrink afterwards, which would fault the server.
TEST_F(PipeTransportTest, AnOfferThatDoesNotHoldWhatItClaimsIsRefused) {
    struct Case {
        const char* what;
        std::function<std::vector<int>()> descriptors;
        std::uint8_t flags;
    };
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const int unsealed = ::memfd_create("unsealed", MFD_CLOEXEC);
    ASSERT_GE(unsealed, 0);
    ASSERT_EQ(::ftruncate(unsealed, 4096), 0);
    const int sealed = ::memfd_create("sealed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(sealed, 0);
    ASSERT_EQ(::ftruncate(sealed, 4096), 0);
    ASSERT_EQ(::fcntl(sealed, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
    const UniqueFd ring = RingBlock();
    const UniqueFd shrinkingRing = RingBlock(F_SEAL_GROW | F_SEAL_SEAL);
    ASSERT_TRUE(ring.Valid() && shrinkingRing.Valid());
    int bell[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, bell), 0);
    const Case cases[] = {
        {"a block that can shrink",
         [&] {
             return std::vector<int>{unsealed, pipeFds[0]};
         },
         1},
        {"a write end where a read end belongs",
         [&] {
             return std::vector<int>{sealed, pipeFds[1]};
         },
         1},
        {"a block where a pipe belongs",
         [&] {
             return std::vector<int>{sealed, sealed};
         },
         1},
        {"fewer descriptors than announced", [&] { return std::vector<int>{sealed}; }, 3},
        {"more descriptors than announced",
         [&] {
             return std::vector<int>{sealed, pipeFds[0], pipeFds[0]};
         },
         1},
        {"flags that mean nothing",
         [&] {
             return std::vector<int>{sealed, pipeFds[0]};
         },
         0x81},
        {"a descriptor where a block belongs",
         [&] {
             return std::vector<int>{pipeFds[0], pipeFds[0]};
         },
         1},
        {"a ring's block that can shrink",
         [&] {
             return std::vector<int>{shrinkingRing.Get(), bell[0]};
         },
         5},
        {"a pipe where a ring's bell belongs",
         [&] {
             return std::vector<int>{ring.Get(), pipeFds[0]};
         },
         5},
        {"a ring without its bell", [&] { return std::vector<int>{ring.Get()}; }, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        End server = Server(name_);
        ASSERT_TRUE(server) << GetLastError();
        int raw = RawClient();
        ASSERT_GE(raw, 0);
        ASSERT_TRUE(SendWithDescriptors(raw, c.flags, c.descriptors()));
        ASSERT_EQ(::send(raw, "tail", 4, MSG_NOSIGNAL), 4);
        // Still there for the answer, which must say that nothing was taken.
        ::shutdown(raw, SHUT_WR);
        DWORD error = 0;
        EXPECT_EQ(ReadAll(server, &error), "tail");
        EXPECT_EQ(error, ERROR_BROKEN_PIPE);
        EXPECT_EQ(AnswerNow(raw), 0);
        ::close(raw);
        Close(server);
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::close(unsealed);
    ::close(sealed);
    ::close(bell[0]);
    ::close(bell[1]);
}

// Two ends of the library move their bytes through rings, unless the
// switch is off at either end; either way the bytes and the end are as
// over the pipes. A server whose switch is off takes no ring even from a
// client that offers one.
TEST_F(PipeTransportTest, TwoEndsOfTheLibraryMeetOnRingsUnlessSwitchedOff) {
    for (const char* setting : {"1", "0"}) {
        SCOPED_TRACE(std::string("ORVANE_PIPE_RING=") + setting);
        RingSwitch rings(setting);
        name_ = UniquePipeName("rings");
        End server = Server(name_);
        ASSERT_TRUE(server);
        End client = Client(name_);
        ASSERT_TRUE(client);
        ASSERT_EQ(Write(client, "to the server").kind, PipeResult::Kind::Done);
        ASSERT_EQ(Accept(server).kind, PipeResult::Kind::Done);
        ASSERT_EQ(Write(server, "to the client").kind, PipeResult::Kind::Done);
        char buffer[64];
        PipeResult read = ReadSome(server, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, read.count), "to the server");
        read = ReadSome(client, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, read.count), "to the client");
        EXPECT_EQ(RingMapped(), std::strcmp(setting, "1") == 0);
        Close(client);
        read = ReadSome(server, buffer, sizeof buffer);
        EXPECT_EQ(read.kind, PipeResult::Kind::End);
        EXPECT_EQ(read.error, ERROR_BROKEN_PIPE);
        Close(server);
        EXPECT_FALSE(RingMapped());
    }

    RingSwitch off("0");
    name_ = UniquePipeName("rings-off");
    End server = Server(name_);
    ASSERT_TRUE(server);
    const int raw = RawClient();
    ASSERT_GE(raw, 0);
    UniqueFd ring = RingBlock();
    int bell[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, bell), 0);
    UniqueFd kept(bell[1]);
    ASSERT_TRUE(SendWithDescriptors(raw, 5, {ring.Get(), bell[0]}));
    ::close(bell[0]);
    ASSERT_EQ(::send(raw, "tail", 4, MSG_NOSIGNAL), 4);
    ::shutdown(raw, SHUT_WR);
    DWORD error = 0;
    EXPECT_EQ(ReadAll(server, &error), "tail");
    EXPECT_EQ(AnswerNow(raw), 0) << "the ring was taken";
    ::close(raw);
    Close(server);
}

// A server marked for rings gets them offered, in place of pipes: a block
// and a bell per direction. One marked for pipes alone, or a client whose
// switch is off, gets the pipes.
TEST_F(PipeTransportTest, OnlyAServerMarkedForRingsIsOfferedThem) {
    const struct {
        const char* what;
        bool markedForRings;
        const char* setting;
        int flags;
    } cases[] = {
        {"marked for rings", true, "1", 7},
        {"marked for pipes", false, "1", 3},
        {"marked for rings, the client's switch off", true, "0", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RingSwitch rings(c.setting);
        name_ = UniquePipeName("ring-mark");
        FakeServer fake(name_, c.markedForRings);
        ASSERT_TRUE(fake.Ok());
        End client = Client(name_);
        ASSERT_TRUE(client) << GetLastError();
        UniqueFd accepted = fake.Accept();
        ASSERT_TRUE(accepted.Valid());
        const ReceivedOffer offer = TakeOffer(accepted.Get());
        EXPECT_EQ(offer.flags, c.flags);
        ASSERT_EQ(offer.fds.size(), 4u);
        if (c.flags & 4) {
            EXPECT_GT(::fcntl(offer.fds[0].Get(), F_GET_SEALS), 0);
            struct stat bell {};
            EXPECT_EQ(::fstat(offer.fds[1].Get(), &bell), 0);
            EXPECT_TRUE(S_ISSOCK(bell.st_mode));
        }
        Close(client);
    }
}

// The read end a server keeps of the pipe it writes must be of that very
// pipe: with another, a write could meet a pipe without readers (and raise
// SIGPIPE). Such an offer is refused, the answer says so, and the server
// writes to the socket.
TEST_F(PipeTransportTest, AKeptReadEndOfAnotherPipeIsRefused) {
    int written[2], other[2];
    ASSERT_EQ(::pipe2(written, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(::pipe2(other, O_CLOEXEC | O_NONBLOCK), 0);
    const int block = ::memfd_create("block", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(block, 0);
    ASSERT_EQ(::ftruncate(block, 4096), 0);
    ASSERT_EQ(::fcntl(block, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
    End server = Server(name_);
    ASSERT_TRUE(server);
    int raw = RawClient();
    ASSERT_GE(raw, 0);
    ASSERT_TRUE(SendWithDescriptors(raw, 2, {block, written[1], other[0]}));
    ASSERT_EQ(Accept(server).kind, PipeResult::Kind::Done);
    const PipeResult wrote = Write(server, "back");
    ASSERT_EQ(wrote.kind, PipeResult::Kind::Done) << wrote.error;
    char got[4];
    EXPECT_EQ(::read(written[0], got, 4), -1) << "the offered pipe was written";
    EXPECT_EQ(AnswerNow(raw), 0) << "the offer was taken";
    ASSERT_EQ(::recv(raw, got, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(got, 4), "back");
    ::close(raw);
    Close(server);
    for (const int fd : {written[0], written[1], other[0], other[1], block})
        ::close(fd);
}

// A client that connects and leaves before it has offered anything is a
// client that came and went: the server's read ends as for a closed pipe.
TEST_F(PipeTransportTest, AClientGoneBeforeItsOfferEndsTheServersRead) {
    End server = Server(name_);
    ASSERT_TRUE(server);
    int raw = RawClient();
    ASSERT_GE(raw, 0);
    ::close(raw);
    DWORD error = 0;
    EXPECT_EQ(ReadAll(server, &error), "");
    EXPECT_EQ(error, ERROR_BROKEN_PIPE);
    Close(server);
}

// Until the offer is in, the client is not there yet: the connect waits
// for it rather than reporting a client whose pipes it does not have.
TEST_F(PipeTransportTest, TheConnectWaitsForTheOffer) {
    End server = Server(name_);
    ASSERT_TRUE(server);
    int raw = RawClient();
    ASSERT_GE(raw, 0);
    const auto serverEnd = server->Beside();
    std::promise<PipeResult> accepted;
    std::thread accepting([&] { accepted.set_value(serverEnd->Connect()); });
    auto waited = accepted.get_future();
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_TRUE(SendWithDescriptors(raw, 0, {})); // an offer of no pipes: the socket carries the data
    if (waited.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready)
        serverEnd->Cancel();
    accepting.join();
    EXPECT_EQ(waited.get().kind, PipeResult::Kind::Done);
    EXPECT_EQ(AnswerNow(raw), 0);
    ASSERT_EQ(::send(raw, "data", 4, MSG_NOSIGNAL), 4);
    ::close(raw);
    DWORD error = 0;
    EXPECT_EQ(ReadAll(server, &error), "data");
    Close(server);
}

// Only the reader's own process says that the reader has gone: a forked
// child closing its copy of the end leaves the parent's pipe working.
TEST_F(PipeTransportTest, AForkedChildClosingTheReadersHandleLeavesTheWriterGoing) {
    End server = Server(name_);
    ASSERT_TRUE(server);
    End client = Client(name_);
    ASSERT_TRUE(client);
    Accept(server);
    ASSERT_EQ(RunInChild([&] { return Close(client) ? 0 : 1; }), 0);
    ASSERT_EQ(Write(server, "still").kind, PipeResult::Kind::Done);
    char buffer[8];
    const PipeResult read = ReadSome(client, buffer, sizeof buffer);
    ASSERT_EQ(read.kind, PipeResult::Kind::Done) << read.error;
    EXPECT_EQ(std::string(buffer, read.count), "still");
    // The reader's own close does tell the writer, at once.
    Close(client);
    const PipeResult wrote = Write(server, "x");
    EXPECT_EQ(wrote.kind, PipeResult::Kind::End);
    EXPECT_EQ(wrote.error, ERROR_NO_DATA);
    Close(server);
}

// Programs that are not the library (socat, a script) get the socket as a
// plain byte stream at either end: the server takes their first byte as
// data, and a client offers nothing to a server whose lock file does not
// say that it takes offers.
TEST_F(PipeTransportTest, AnotherProgramAtEitherEndGetsThePlainSocket) {
    End server = Server(name_);
    ASSERT_TRUE(server);
    int raw = RawClient(false);
    ASSERT_GE(raw, 0);
    // The server speaks first: it must not wait for an offer that never comes.
    ASSERT_EQ(Accept(server).kind, PipeResult::Kind::Done);
    ASSERT_EQ(Write(server, "hi").kind, PipeResult::Kind::Done);
    char reply[2];
    ASSERT_EQ(::recv(raw, reply, 2, MSG_WAITALL), 2);
    EXPECT_EQ(std::string(reply, 2), "hi");
    ASSERT_EQ(::send(raw, "hello", 5, MSG_NOSIGNAL), 5);
    ::close(raw);
    DWORD error = 0;
    EXPECT_EQ(ReadAll(server, &error), "hello");
    Close(server);

    // A listening socket of another program where a server would be.
    const std::string path = Orvane::Platform::PipeSocketPath(name_);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    End client = Client(name_);
    ASSERT_TRUE(client) << GetLastError();
    ASSERT_EQ(Write(client, "data").kind, PipeResult::Kind::Done);
    int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    char got[4];
    ASSERT_EQ(::recv(accepted, got, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(got, 4), "data");
    ::close(accepted);
    Close(client);
    ::close(listener);
    ::unlink(path.c_str());
}

// What a client writes before the server has accepted it goes over the
// socket, as the server reads the socket first; what it writes once the
// server has answered goes through the pipe. The server reads both, in order.
TEST_F(PipeTransportTest, BytesWrittenBeforeTheAnswerComeFirst) {
    End server = Server(name_);
    ASSERT_TRUE(server);
    End client = Client(name_);
    ASSERT_TRUE(client);
    ASSERT_EQ(Write(client, "early ").kind, PipeResult::Kind::Done);
    // The client came first: the connect has it at once.
    EXPECT_EQ(server->Beside()->Connect().kind, PipeResult::Kind::Done);
    ASSERT_EQ(Write(client, "late").kind, PipeResult::Kind::Done);
    Close(client);
    DWORD error = 0;
    EXPECT_EQ(ReadAll(server, &error), "early late");
    EXPECT_EQ(error, ERROR_BROKEN_PIPE);
    Close(server);
}

// A client of the same user shares the open file description of each pipe
// end it hands over, and so its flags. Made blocking there, the server's
// transfer must still wait in the library, where a Cancel, a Close or the
// client's going ends it, and not asleep in read(2) or write(2).
TEST_F(PipeTransportTest, AClientThatMakesTheEndsItSentBlockingCannotHoldUpTheServer) {
    for (const bool reading : {true, false}) {
        for (const Ending ending : {Ending::Cancel, Ending::Close, Ending::PeerGone}) {
            SCOPED_TRACE(std::string(reading ? "a read" : "a write") + ", " + Describe(ending));
            name_ = UniquePipeName("hostile-client");
            Steps steps;
            ASSERT_TRUE(steps.Ok());
            Child child(StartChild([&] {
                End server = Server(name_);
                if (!server)
                    return 1;
                steps.ToTest("ready");
                if (Accept(server).kind != PipeResult::Kind::Done)
                    return 2;
                steps.ToTest("connected");
                if (steps.FromTest() != "go")
                    return 3;
                return WaitThenEnd(server, reading, ending, steps);
            }));
            ASSERT_EQ(steps.FromChild(), "ready");
            UniqueFd raw(RawClient());
            ASSERT_TRUE(raw.Valid());
            UniqueFd block = SealedBlock();
            int ends[2];
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
            UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
            const std::uint8_t flags = reading ? 1 : 2;
            ASSERT_TRUE(SendWithDescriptors(raw.Get(), flags,
                                            reading ? std::vector<int>{block.Get(), readEnd.Get()}
                                                    : std::vector<int>{block.Get(), writeEnd.Get(), readEnd.Get()}));
            ASSERT_EQ(steps.FromChild(), "connected");
            EXPECT_EQ(AnswerNow(raw.Get()), flags) << "the pipes were not taken";
            MakeBlocking(readEnd.Get());
            MakeBlocking(writeEnd.Get());
            // As a client of the library says that it goes on with the pipe.
            if (reading)
                ::shutdown(raw.Get(), SHUT_WR);
            steps.ToChild("go");
            ASSERT_EQ(steps.FromChild(), "waiting") << "the transfer sleeps in the system";
            if (ending == Ending::PeerGone) {
                raw.Reset();
                block.Reset();
                readEnd.Reset();
                writeEnd.Reset();
            }
            EXPECT_EQ(child.Wait(), 0);
        }
    }
}

// The same from a server of the same user that makes the client's ends
// blocking: the client's transfer waits where Cancel, Close and the server's
// going reach it.
TEST_F(PipeTransportTest, AServerThatMakesTheClientsEndsBlockingCannotHoldUpTheClient) {
    for (const bool reading : {true, false}) {
        for (const Ending ending : {Ending::Cancel, Ending::Close, Ending::PeerGone}) {
            SCOPED_TRACE(std::string(reading ? "a read" : "a write") + ", " + Describe(ending));
            name_ = UniquePipeName("hostile-server");
            FakeServer fake(name_);
            ASSERT_TRUE(fake.Ok());
            Steps steps;
            ASSERT_TRUE(steps.Ok());
            Child child(StartChild([&] {
                End client = Client(name_, reading ? PipeDirection::Inbound : PipeDirection::Outbound);
                if (!client)
                    return 1;
                steps.ToTest("connected");
                if (steps.FromTest() != "go")
                    return 3;
                return WaitThenEnd(client, reading, ending, steps);
            }));
            UniqueFd accepted = fake.Accept();
            ASSERT_TRUE(accepted.Valid());
            ASSERT_EQ(steps.FromChild(), "connected");
            ReceivedOffer offer = TakeOffer(accepted.Get());
            ASSERT_EQ(offer.flags, reading ? 2 : 1);
            ASSERT_EQ(offer.fds.size(), reading ? 3u : 2u);
            const std::uint8_t answer = static_cast<std::uint8_t>(offer.flags);
            ASSERT_EQ(::send(accepted.Get(), &answer, 1, MSG_NOSIGNAL), 1);
            for (size_t i = 1; i < offer.fds.size(); ++i)
                MakeBlocking(offer.fds[i].Get());
            steps.ToChild("go");
            ASSERT_EQ(steps.FromChild(), "waiting") << "the transfer sleeps in the system";
            if (ending == Ending::PeerGone) {
                accepted.Reset();
                offer.fds.clear();
            }
            EXPECT_EQ(child.Wait(), 0);
        }
    }
}

// A client's read started before the answer waits for it on the socket. A
// write that comes once the answer is in must leave the byte there for that
// read: taken by the write, it would leave the read asleep on a socket the
// server no longer writes to, while the data waits in the pipe.
TEST_F(PipeTransportTest, AWriteAfterTheAnswerLeavesItForTheWaitingRead) {
    FakeServer fake(name_);
    ASSERT_TRUE(fake.Ok());
    End client = Client(name_);
    ASSERT_TRUE(client);
    UniqueFd accepted = fake.Accept();
    ASSERT_TRUE(accepted.Valid());
    ReceivedOffer offer = TakeOffer(accepted.Get());
    ASSERT_EQ(offer.flags, 3);
    ASSERT_EQ(offer.fds.size(), 4u);
    const auto reader = client->Beside();
    char buffer[16] = {};
    std::promise<PipeResult> read;
    std::thread reading([&] { read.set_value(reader->Read(reinterpret_cast<std::uint8_t*>(buffer), sizeof buffer)); });
    auto waited = read.get_future();
    // Until the read has joined, a failed step is only noted.
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    const std::uint8_t answer = 3;
    EXPECT_EQ(::send(accepted.Get(), &answer, 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(Write(client, "up").kind, PipeResult::Kind::Done);
    EXPECT_EQ(::write(offer.fds[2].Get(), "down", 4), 4);
    const bool inTime = waited.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
    if (!inTime)
        reader->Cancel();
    reading.join();
    ASSERT_TRUE(inTime) << "the read missed the answer";
    const PipeResult got = waited.get();
    ASSERT_EQ(got.kind, PipeResult::Kind::Done) << got.error;
    EXPECT_EQ(std::string(buffer, got.count), "down");
    // The write went through the pipe, after the end of the socket's data.
    char up[4] = {};
    EXPECT_EQ(::read(offer.fds[1].Get(), up, sizeof up), 2);
    EXPECT_EQ(::recv(accepted.Get(), up, sizeof up, MSG_DONTWAIT), 0);
    Close(client);
}

// A server with few descriptors left when the offer comes cannot take all
// the ends offered; the system passes what fits and drops the rest. It then
// answers that it takes none, and the data goes over the socket: all of it
// arrives, whichever way it goes, and the reader never mistakes the lost
// pipes for the end of the data.
TEST_F(PipeTransportTest, AServerShortOfDescriptorsForTheOfferLosesNoByte) {
    const std::string data = "twenty-one bytes sent";
    for (const bool toServer : {true, false}) {
        for (int free = 1; free <= 7; ++free) {
            SCOPED_TRACE(std::string(toServer ? "to the server" : "to the client") + ", " + std::to_string(free) +
                         " descriptors free");
            name_ = UniquePipeName("short-server");
            Steps steps;
            ASSERT_TRUE(steps.Ok());
            Child child(StartChild([&] {
                End server = Server(name_, toServer ? PipeDirection::Inbound : PipeDirection::Outbound);
                if (!server)
                    return 1;
                const auto end = std::move(server);
                TransferOnceEachWay();
                if (!LeaveFreeDescriptors(free))
                    return 2;
                steps.ToTest("ready");
                const PipeResult accepted = Accept(*end);
                if (accepted.kind != PipeResult::Kind::Done) {
                    steps.ToTest("connect failed " + std::to_string(accepted.error));
                    return 0;
                }
                if (toServer) {
                    DWORD error = 0;
                    const std::string got = ReadToEnd(*end, &error);
                    steps.ToTest(got + " " + std::to_string(error));
                    return 0;
                }
                const PipeResult wrote = Write(*end, data);
                steps.ToTest(wrote.kind == PipeResult::Kind::Done ? "written"
                                                                  : "write failed " + std::to_string(wrote.error));
                end->Close();
                return 0;
            }));
            ASSERT_EQ(steps.FromChild(), "ready");
            End client = Client(name_, toServer ? PipeDirection::Outbound : PipeDirection::Inbound);
            ASSERT_TRUE(client) << GetLastError();
            const auto end = std::move(client);
            if (toServer) {
                const PipeResult wrote = Write(*end, data);
                EXPECT_EQ(wrote.kind, PipeResult::Kind::Done) << wrote.error;
                end->Close();
                EXPECT_EQ(steps.FromChild(), data + " " + std::to_string(ERROR_BROKEN_PIPE));
            } else {
                DWORD error = 0;
                const std::string got = ReadToEnd(*end, &error);
                end->Close();
                EXPECT_EQ(steps.FromChild(), "written");
                EXPECT_EQ(got, data);
                EXPECT_EQ(error, ERROR_BROKEN_PIPE);
            }
            EXPECT_EQ(child.Wait(), 0);
        }
    }
}

// An end whose process has no descriptor left makes none to wait with: its
// transfers still wait (over the ring and over the pipes, reading and
// writing), and a Cancel, a Close and the peer's going still end them.
TEST_F(PipeTransportTest, AnEndWithNoDescriptorLeftStillWaitsAndIsEnded) {
    for (const char* ring : {"1", "0"}) {
        for (const bool reading : {true, false}) {
            for (const Ending ending : {Ending::Cancel, Ending::Close, Ending::PeerGone}) {
                SCOPED_TRACE(std::string("ORVANE_PIPE_RING=") + ring + ", " + (reading ? "a read" : "a write") + ", " +
                             Describe(ending));
                RingSwitch rings(ring);
                name_ = UniquePipeName("no-descriptor");
                Steps steps;
                ASSERT_TRUE(steps.Ok());
                Child child(StartChild([&] {
                    TransferOnceEachWay();
                    End server = Server(name_);
                    if (!server)
                        return 1;
                    steps.ToTest("ready");
                    if (Accept(server).kind != PipeResult::Kind::Done)
                        return 2;
                    if (!LeaveFreeDescriptors(0))
                        return 3;
                    return WaitThenEnd(server, reading, ending, steps);
                }));
                ASSERT_EQ(steps.FromChild(), "ready");
                End client = Client(name_);
                ASSERT_TRUE(client) << GetLastError();
                ASSERT_EQ(steps.FromChild(), "waiting");
                if (ending == Ending::PeerGone)
                    Close(client);
                EXPECT_EQ(child.Wait(), 0);
            }
        }
    }
}

// A client with few descriptors left may fail to open the server's lock
// file, and so not know whether the server takes offers. It must not leave
// the server waiting for an offer: a client that only reads would wait for
// the server in turn. Either the open fails at once (no descriptor for the
// socket), or the client is served.
TEST_F(PipeTransportTest, AClientShortOfDescriptorsLeavesNoServerWaitingForItsOffer) {
    for (int free = 0; free <= 7; ++free) {
        SCOPED_TRACE(std::to_string(free) + " descriptors free");
        name_ = UniquePipeName("short-client");
        End server = Server(name_, PipeDirection::Outbound);
        ASSERT_TRUE(server);
        Steps steps;
        ASSERT_TRUE(steps.Ok());
        Child child(StartChild([&] {
            TransferOnceEachWay();
            rlimit saved{};
            if (::getrlimit(RLIMIT_NOFILE, &saved) != 0 || !LeaveFreeDescriptors(free))
                return 2;
            End client = Client(name_, PipeDirection::Inbound);
            if (!client) {
                steps.ToTest("open failed " + std::to_string(GetLastError()));
                return 0;
            }
            // The open was the case; the read that follows has room again.
            if (::setrlimit(RLIMIT_NOFILE, &saved) != 0)
                return 3;
            steps.ToTest("opened");
            const auto end = client->Beside();
            DWORD error = 0;
            const std::string got = ReadToEnd(*end, &error);
            steps.ToTest(got + " " + std::to_string(error));
            return 0;
        }));
        // The server waits for its client while the client opens the pipe.
        const auto end = std::move(server);
        std::promise<PipeResult> accepted;
        std::thread accepting([&] { accepted.set_value(end->Connect()); });
        auto waited = accepted.get_future();
        const std::string opened = steps.FromChild();
        if (opened != "opened" || waited.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready)
            end->Cancel();
        accepting.join();
        const PipeResult connect = waited.get();
        if (opened != "opened") {
            EXPECT_EQ(opened, "open failed " + std::to_string(ERROR_TOO_MANY_OPEN_FILES));
        } else {
            ASSERT_EQ(connect.kind, PipeResult::Kind::Done) << "the server waits for an offer";
            ASSERT_EQ(Write(*end, "hello").kind, PipeResult::Kind::Done);
            end->Close();
            EXPECT_EQ(steps.FromChild(), "hello " + std::to_string(ERROR_BROKEN_PIPE));
        }
        end->Close();
        EXPECT_EQ(child.Wait(), 0);
    }
}

// The abstract name a client binds to is listed, for every user, in
// /proc/net/unix: it must not give away where the client's stack lies. No
// run of hex or decimal digits in it reads as an address in the calling
// thread's stack.
TEST_F(PipeTransportTest, AClientsAbstractNameHoldsNoAddressOfItsStack) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    void* stack = nullptr;
    size_t stackSize = 0;
    ASSERT_EQ(pthread_attr_getstack(&attributes, &stack, &stackSize), 0);
    pthread_attr_destroy(&attributes);
    const auto low = reinterpret_cast<std::uintptr_t>(stack);
    const std::uintptr_t high = low + stackSize;

    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(PipeTransport::MarkClient(socket.Get()));
    sockaddr_un address{};
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    const size_t length = size - offsetof(sockaddr_un, sun_path);
    ASSERT_GT(length, 1u);
    ASSERT_EQ(address.sun_path[0], '\0');
    const std::string name(address.sun_path + 1, length - 1);
    const std::string mark = PipeTransport::kClientMark;
    ASSERT_EQ(name.compare(0, mark.size(), mark), 0) << name;
    const std::string rest = name.substr(mark.size());
    for (const int base : {16, 10}) {
        const char* digits = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
        for (size_t start = 0; start < rest.size(); ++start) {
            for (size_t end = start + 1; end <= rest.size() && end - start <= 20; ++end) {
                const std::string run = rest.substr(start, end - start);
                if (run.find_first_not_of(digits) != std::string::npos)
                    break;
                const auto value = static_cast<std::uintptr_t>(std::strtoull(run.c_str(), nullptr, base));
                EXPECT_FALSE(value >= low && value < high) << name << " holds a stack address: " << run;
            }
        }
    }
}

// A server's lock file says that it takes offers with nothing written to
// it, so closing it has no data block to write back or discard; a client
// reads that, and the text servers of this form wrote before, alike, and
// offers nothing where the text is of an earlier form or missing.
TEST_F(PipeTransportTest, TheLockFileMarksAServerWithoutAnyDataOfItsOwn) {
    End server = Server(name_);
    ASSERT_TRUE(server);
    struct stat lock {};
    ASSERT_EQ(::stat((Orvane::Platform::PipeSocketPath(name_) + ".lock").c_str(), &lock), 0);
    EXPECT_EQ(lock.st_size, static_cast<off_t>(sizeof PipeTransport::kServerMark - 1));
    EXPECT_EQ(lock.st_blocks, 0) << "the mark was written as data";
    Close(server);

    const struct {
        const char* what;
        std::string text; // empty: a hole as long as the mark
        bool offers;
    } cases[] = {
        {"a hole as long as the mark", "", true},
        {"the mark's text, as servers of this form wrote it", PipeTransport::kServerMark, true},
        {"the text of an earlier form", "orvane pipe offers 1\n", false},
        {"the mark's text cut short", "orvane pipe offers 2", false},
        {"zeros longer than the mark", std::string(sizeof PipeTransport::kServerMark, '\0'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        name_ = UniquePipeName("lock-mark");
        FakeServer fake(name_);
        ASSERT_TRUE(fake.Ok());
        UniqueFd lockFd(
            ::open((Orvane::Platform::PipeSocketPath(name_) + ".lock").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        ASSERT_TRUE(lockFd.Valid());
        if (c.text.empty())
            ASSERT_EQ(::ftruncate(lockFd.Get(), sizeof PipeTransport::kServerMark - 1), 0);
        else
            ASSERT_EQ(::write(lockFd.Get(), c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
        End client = Client(name_);
        ASSERT_TRUE(client) << GetLastError();
        ASSERT_EQ(Write(client, "data").kind, PipeResult::Kind::Done);
        UniqueFd accepted = fake.Accept();
        ASSERT_TRUE(accepted.Valid());
        const ReceivedOffer first = TakeOffer(accepted.Get());
        if (c.offers) {
            EXPECT_EQ(first.flags, 3);
            EXPECT_FALSE(first.fds.empty());
        } else {
            EXPECT_EQ(first.flags, 'd');
            EXPECT_TRUE(first.fds.empty());
        }
        Close(client);
    }
}

// Ends of the earlier form of the offer, which neither waited for an answer
// nor sent one, meet this form over the plain socket: neither waits for the
// other, and no byte of the offer or the answer is taken for data.
TEST_F(PipeTransportTest, EndsOfTheEarlierFormGetThePlainSocket) {
    // A client bound to the earlier mark, which does not offer to this server.
    End server = Server(name_);
    ASSERT_TRUE(server);
    // Its form: the mark, the process id, a count and an address.
    const std::string earlierName = "orvane-pipe-offer-" + std::to_string(::getpid()) + "-0-7f00";
    sockaddr_un earlier{};
    earlier.sun_family = AF_UNIX;
    std::memcpy(earlier.sun_path + 1, earlierName.data(), earlierName.size());
    int raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(raw, reinterpret_cast<sockaddr*>(&earlier),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + earlierName.size())),
              0);
    const std::string path = Orvane::Platform::PipeSocketPath(name_);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(raw, "hello", 5, MSG_NOSIGNAL), 5);
    ::close(raw);
    DWORD error = 0;
    EXPECT_EQ(ReadAll(server, &error), "hello");
    Close(server);

    // A server whose lock file has the earlier mark: no offer is made to it.
    name_ = UniquePipeName("earlier-server");
    FakeServer fake(name_);
    ASSERT_TRUE(fake.Ok());
    const std::string lock = Orvane::Platform::PipeSocketPath(name_) + ".lock";
    UniqueFd lockFd(::open(lock.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    ASSERT_TRUE(lockFd.Valid());
    const char earlierServerMark[] = "orvane pipe offers 1\n";
    ASSERT_EQ(::write(lockFd.Get(), earlierServerMark, sizeof earlierServerMark - 1),
              static_cast<ssize_t>(sizeof earlierServerMark - 1));
    End client = Client(name_);
    ASSERT_TRUE(client) << GetLastError();
    ASSERT_EQ(Write(client, "data").kind, PipeResult::Kind::Done);
    UniqueFd accepted = fake.Accept();
    ASSERT_TRUE(accepted.Valid());
    ReceivedOffer first = TakeOffer(accepted.Get());
    EXPECT_EQ(first.flags, 'd');
    EXPECT_TRUE(first.fds.empty());
    Close(client);
}

} // namespace
