// A pipe name served to several clients, what only the POSIX backend has:
// the listening socket's files and lock, clients whose offer is slow,
// another user's clients, and an end with two owners.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <future>

#include "OrvanePlatform/PipeClientQueue.h"
#include "OrvanePlatform/PipeSocketPath.h"
#include "PipeTransport.h"
#include "TestSupport.h"

using namespace PlatformTest;
using Orvane::Platform::PipeClientQueue;

namespace {

class ClientQueueTest : public RuntimeDirFixture {
protected:
    void SetUp() override {
        RuntimeDirFixture::SetUp();
        name_ = UniquePipeName("queue");
    }

    std::unique_ptr<PipeClientQueue> Queue(std::uint32_t backlog = 4) {
        PipeClientQueue::Opened opened = PipeClientQueue::Open(name_, 4096, backlog);
        EXPECT_TRUE(opened.queue) << opened.error;
        return std::move(opened.queue);
    }

    static PipeClientQueue::Taken TakeSoon(PipeClientQueue& queue, unsigned owners = 1) {
        return queue.Take(PipeChannel::Clock::now() + std::chrono::milliseconds(kWaitMs), owners);
    }

    static PipeClientQueue::Taken TakeWaiting(PipeClientQueue& queue) {
        return queue.Take(PipeChannel::Clock::now(), 1);
    }

    static bool Ready(const PipeClientQueue& queue) {
        pollfd ready{queue.Ready(), POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1;
    }

    // A client that says it makes offers, as the library's do, and then
    // makes none until told.
    int SlowClient() {
        const std::string path = Orvane::Platform::PipeSocketPath(name_);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (!Orvane::Platform::PipeTransport::MarkClient(fd) ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Whether the child has not ended yet; it is left to be reaped.
    static bool Running(pid_t child) {
        siginfo_t info{};
        return ::waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }

    std::string name_;
};

TEST_F(ClientQueueTest, AClientWhoseOfferIsSlowHoldsUpNoOther) {
    auto queue = Queue();
    const int slow = SlowClient();
    ASSERT_GE(slow, 0);
    End client = Open(name_, false, PipeDirection::Duplex);
    ASSERT_TRUE(client);
    PipeClientQueue::Taken taken = TakeSoon(*queue);
    ASSERT_EQ(taken.result.kind, PipeResult::Kind::Done);
    ASSERT_EQ(Write(client, "the quick one").kind, PipeResult::Kind::Done);
    char buffer[16];
    const PipeResult read = ReadSome(*taken.ends[0], buffer, sizeof buffer);
    ASSERT_EQ(read.kind, PipeResult::Kind::Done);
    EXPECT_EQ(std::string(buffer, read.count), "the quick one");
    // The slow one is not there until its offer is.
    EXPECT_FALSE(Ready(*queue));
    EXPECT_EQ(TakeWaiting(*queue).result.kind, PipeResult::Kind::TimedOut);
    const std::uint8_t noPipes = 0;
    ASSERT_EQ(::send(slow, &noPipes, 1, MSG_NOSIGNAL), 1);
    PipeClientQueue::Taken late = TakeSoon(*queue);
    ASSERT_EQ(late.result.kind, PipeResult::Kind::Done);
    EXPECT_FALSE(Ready(*queue));
    // What it sends once taken is its own end's, not the queue's.
    ASSERT_EQ(::send(slow, "late", 4, MSG_NOSIGNAL), 4);
    EXPECT_FALSE(Ready(*queue));
    const PipeResult lateRead = ReadSome(*late.ends[0], buffer, sizeof buffer);
    ASSERT_EQ(lateRead.kind, PipeResult::Kind::Done);
    EXPECT_EQ(std::string(buffer, lateRead.count), "late");
    ::close(slow);
    Close(client);
}

TEST_F(ClientQueueTest, AnotherUsersClientIsTurnedAway) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    auto queue = Queue();
    // Open the way to the socket for the other user, as a careless setup might.
    const std::string path = Orvane::Platform::PipeSocketPath(name_);
    ASSERT_EQ(::chmod(runtimeDir_.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(PipeFolderPath().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    const pid_t stranger = StartStranger(path);
    // Taken off the socket and hung up on, never handed out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (Running(stranger) && std::chrono::steady_clock::now() < deadline) {
        EXPECT_EQ(queue->Take(PipeChannel::Clock::now() + std::chrono::milliseconds(20), 1).result.kind,
                  PipeResult::Kind::TimedOut);
    }
    EXPECT_EQ(WaitChild(stranger), 0);
    EXPECT_FALSE(Ready(*queue));
    End client = Open(name_, false, PipeDirection::Duplex);
    ASSERT_TRUE(client);
    EXPECT_EQ(TakeSoon(*queue).result.kind, PipeResult::Kind::Done);
    Close(client);
}

// The name's socket and lock are a one-client server's: no second server
// while the queue lives, none of its files once it has gone, and a killed
// queue's files taken over by the next server.
TEST_F(ClientQueueTest, TheNamesFilesAreAServersFiles) {
    const std::string path = Orvane::Platform::PipeSocketPath(name_);
    {
        auto queue = Queue();
        EXPECT_TRUE(std::filesystem::is_socket(path));
        SetLastError(0);
        EXPECT_FALSE(Open(name_, true, PipeDirection::Duplex));
        EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
        EXPECT_EQ(PipeClientQueue::Open(name_, 4096, 4).error, static_cast<std::uint32_t>(ERROR_PIPE_BUSY));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".lock"));

    ASSERT_EQ(RunInChild([&] {
                  const PipeClientQueue::Opened opened = PipeClientQueue::Open(name_, 4096, 4);
                  if (!opened.queue)
                      return 1;
                  ::raise(SIGKILL);
                  return 2;
              }),
              -SIGKILL);
    EXPECT_TRUE(std::filesystem::is_socket(path));
    auto queue = Queue();
    ASSERT_TRUE(queue);
    End client = Open(name_, false, PipeDirection::Duplex);
    ASSERT_TRUE(client);
    EXPECT_EQ(TakeSoon(*queue).result.kind, PipeResult::Kind::Done);
    Close(client);
}

// A client taken with two owners ends when the second closes, not the
// first: until then it moves data both ways through either.
TEST_F(ClientQueueTest, AnEndWithTwoOwnersClosesWithTheLast) {
    auto queue = Queue();
    End client = Open(name_, false, PipeDirection::Duplex);
    ASSERT_TRUE(client);
    PipeClientQueue::Taken taken = TakeSoon(*queue, 2);
    ASSERT_EQ(taken.result.kind, PipeResult::Kind::Done);
    ASSERT_EQ(taken.ends.size(), 2u);
    EXPECT_EQ(taken.ends[0]->Close(), 0u);
    ASSERT_EQ(Write(client, "to the second").kind, PipeResult::Kind::Done);
    char buffer[16];
    PipeResult read = ReadSome(*taken.ends[1], buffer, sizeof buffer);
    ASSERT_EQ(read.kind, PipeResult::Kind::Done);
    EXPECT_EQ(std::string(buffer, read.count), "to the second");
    ASSERT_EQ(Write(*taken.ends[1], "back").kind, PipeResult::Kind::Done);
    read = ReadSome(client, buffer, sizeof buffer);
    ASSERT_EQ(read.kind, PipeResult::Kind::Done);
    EXPECT_EQ(std::string(buffer, read.count), "back");
    EXPECT_EQ(taken.ends[1]->Close(), 0u);
    // The client's writes now fail: its reader has gone.
    const PipeResult wrote = Write(client, "gone");
    EXPECT_EQ(wrote.kind, PipeResult::Kind::End);
    EXPECT_EQ(wrote.error, ERROR_NO_DATA);
    Close(client);
}

} // namespace
