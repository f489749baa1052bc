// The pipes a named pipe's data travels through: what a client must offer
// before the server trusts them, and who may say that a reader has gone.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <future>
#include <string>

#include "OrvanePlatform/PipeSocketPath.h"
#include "PipeTransport.h"
#include "TestSupport.h"

using namespace PlatformTest;

namespace {

class PipeTransportTest : public RuntimeDirFixture {
protected:
    void SetUp() override {
        RuntimeDirFixture::SetUp();
        name_ = UniquePipeName("transport");
    }

    static HANDLE Server(const std::string& name) {
        return CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, 0, 1, 4096, 4096, 0, nullptr);
    }
    static HANDLE Client(const std::string& name) {
        return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                           nullptr);
    }

    // A client that speaks to the socket itself: as another program would,
    // or, `marked`, as one that says it makes offers (as the library's do).
    int RawClient(bool marked = true) {
        const std::string path = Orvane::Platform::PipeSocketPath(name_);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    static std::string ReadAll(HANDLE server, DWORD* error) {
        EXPECT_EQ(Accept(server).kind, PipeResult::Kind::Done);
        std::string all;
        char buffer[4096];
        for (;;) {
            const PipeResult read = ReadSome(server, buffer, sizeof buffer);
            if (read.kind != PipeResult::Kind::Done) {
                *error = read.error;
                return all;
            }
            all.append(buffer, read.count);
        }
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE server = Server(name_);
        ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
        int raw = RawClient();
        ASSERT_GE(raw, 0);
        ASSERT_TRUE(SendWithDescriptors(raw, c.flags, c.descriptors()));
        ASSERT_EQ(::send(raw, "tail", 4, MSG_NOSIGNAL), 4);
        ::close(raw);
        DWORD error = 0;
        EXPECT_EQ(ReadAll(server, &error), "tail");
        EXPECT_EQ(error, ERROR_BROKEN_PIPE);
        CloseHandle(server);
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::close(unsealed);
    ::close(sealed);
}

// The read end a server keeps of the pipe it writes must be of that very
// pipe: with another, a write could meet a pipe without readers (and raise
// SIGPIPE). Such an offer is refused, and the server writes to the socket.
TEST_F(PipeTransportTest, AKeptReadEndOfAnotherPipeIsRefused) {
    int written[2], other[2];
    ASSERT_EQ(::pipe2(written, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(::pipe2(other, O_CLOEXEC | O_NONBLOCK), 0);
    const int block = ::memfd_create("block", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(block, 0);
    ASSERT_EQ(::ftruncate(block, 4096), 0);
    ASSERT_EQ(::fcntl(block, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
    HANDLE server = Server(name_);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    int raw = RawClient();
    ASSERT_GE(raw, 0);
    ASSERT_TRUE(SendWithDescriptors(raw, 2, {block, written[1], other[0]}));
    ASSERT_EQ(Accept(server).kind, PipeResult::Kind::Done);
    const PipeResult wrote = Write(server, "back");
    ASSERT_EQ(wrote.kind, PipeResult::Kind::Done) << wrote.error;
    char got[4];
    EXPECT_EQ(::read(written[0], got, 4), -1) << "the offered pipe was written";
    ASSERT_EQ(::recv(raw, got, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(got, 4), "back");
    ::close(raw);
    CloseHandle(server);
    for (const int fd : {written[0], written[1], other[0], other[1], block})
        ::close(fd);
}

// A client that connects and leaves before it has offered anything is a
// client that came and went: the server's read ends as for a closed pipe.
TEST_F(PipeTransportTest, AClientGoneBeforeItsOfferEndsTheServersRead) {
    HANDLE server = Server(name_);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    int raw = RawClient();
    ASSERT_GE(raw, 0);
    ::close(raw);
    DWORD error = 0;
    EXPECT_EQ(ReadAll(server, &error), "");
    EXPECT_EQ(error, ERROR_BROKEN_PIPE);
    CloseHandle(server);
}

// Until the offer is in, the client is not there yet: the connect waits
// for it rather than reporting a client whose pipes it does not have.
TEST_F(PipeTransportTest, TheConnectWaitsForTheOffer) {
    HANDLE server = Server(name_);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    int raw = RawClient();
    ASSERT_GE(raw, 0);
    const auto serverEnd = PipeChannel::Around(server, false);
    std::promise<PipeResult> accepted;
    std::thread accepting([&] { accepted.set_value(serverEnd->Connect()); });
    auto waited = accepted.get_future();
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_TRUE(SendWithDescriptors(raw, 0, {raw})); // an offer of no pipes: the socket carries the data
    if (waited.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready)
        serverEnd->Cancel();
    accepting.join();
    EXPECT_EQ(waited.get().kind, PipeResult::Kind::Done);
    ASSERT_EQ(::send(raw, "data", 4, MSG_NOSIGNAL), 4);
    ::close(raw);
    DWORD error = 0;
    EXPECT_EQ(ReadAll(server, &error), "data");
    CloseHandle(server);
}

// Only the reader's own process says that the reader has gone: a forked
// child closing its copy of the handle leaves the parent's pipe working.
TEST_F(PipeTransportTest, AForkedChildClosingTheReadersHandleLeavesTheWriterGoing) {
    HANDLE server = Server(name_);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE client = Client(name_);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    Accept(server);
    ASSERT_EQ(RunInChild([&] { return CloseHandle(client) ? 0 : 1; }), 0);
    ASSERT_EQ(Write(server, "still").kind, PipeResult::Kind::Done);
    char buffer[8];
    const PipeResult read = ReadSome(client, buffer, sizeof buffer);
    ASSERT_EQ(read.kind, PipeResult::Kind::Done) << read.error;
    EXPECT_EQ(std::string(buffer, read.count), "still");
    // The reader's own close does tell the writer, at once.
    CloseHandle(client);
    const PipeResult wrote = Write(server, "x");
    EXPECT_EQ(wrote.kind, PipeResult::Kind::End);
    EXPECT_EQ(wrote.error, ERROR_NO_DATA);
    CloseHandle(server);
}

// Programs that are not the library (socat, a script) get the socket as a
// plain byte stream at either end: the server takes their first byte as
// data, and a client offers nothing to a server whose lock file does not
// say that it takes offers.
TEST_F(PipeTransportTest, AnotherProgramAtEitherEndGetsThePlainSocket) {
    HANDLE server = Server(name_);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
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
    CloseHandle(server);

    // A listening socket of another program where a server would be.
    const std::string path = Orvane::Platform::PipeSocketPath(name_);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    HANDLE client = Client(name_);
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_EQ(Write(client, "data").kind, PipeResult::Kind::Done);
    int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    char got[4];
    ASSERT_EQ(::recv(accepted, got, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(got, 4), "data");
    ::close(accepted);
    CloseHandle(client);
    ::close(listener);
    ::unlink(path.c_str());
}

} // namespace
