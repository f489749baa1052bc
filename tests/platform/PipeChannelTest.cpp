// The POSIX backend at the pipe-end interface: what each connect and
// transfer comes to (done, end, cancelled, failed with the code), a Cancel
// that is never lost while it is not forgotten, and waits that signals cut
// short without ending them.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "NamedPipeFixture.h"
#include "OrvanePlatform/PipeChannel.h"

using namespace PlatformTest;
using Orvane::Platform::PipeChannel;
using Orvane::Platform::PipeResult;
using Kind = PipeResult::Kind;
using Stage = PipeResult::Stage;

namespace {

class PipeChannelTest : public NamedPipeTest {
protected:
    // A server end and its connected client, each in a channel that owns it.
    void Pair() {
        server = Server(name_);
        ASSERT_TRUE(server) << GetLastError();
        client = Client(name_);
        ASSERT_TRUE(client) << GetLastError();
        const PipeResult connected = server->Connect();
        ASSERT_EQ(connected.kind, Kind::Done) << connected.error;
    }

    // `body` on another thread, bounded: a hang fails the test instead.
    template <class Body>
    static PipeResult Bounded(std::future<PipeResult>& pending, const Body& unblock) {
        if (pending.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready)
            ADD_FAILURE() << "finished before it was unblocked";
        unblock();
        if (pending.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready) {
            ADD_FAILURE() << "still waiting";
            std::abort(); // the thread cannot be joined
        }
        return pending.get();
    }

    End server;
    End client;
};

TEST_F(PipeChannelTest, MovesAChunkEachWayAndReadsWhatIsThere) {
    Pair();
    std::string data(4096, 'x');
    PipeResult wrote = client->Write(reinterpret_cast<const std::uint8_t*>(data.data()), 4096);
    ASSERT_EQ(wrote.kind, Kind::Done);
    EXPECT_EQ(wrote.count, 4096u);
    std::uint8_t buffer[8192];
    std::uint32_t got = 0;
    while (got < 4096) {
        const PipeResult read = server->Read(buffer + got, sizeof buffer - got);
        ASSERT_EQ(read.kind, Kind::Done) << read.error;
        got += read.count;
    }
    EXPECT_EQ(got, 4096u);
    EXPECT_EQ(std::memcmp(buffer, data.data(), 4096), 0);
    wrote = server->Write(reinterpret_cast<const std::uint8_t*>("back"), 4);
    ASSERT_EQ(wrote.kind, Kind::Done);
    const PipeResult read = client->Read(buffer, sizeof buffer);
    ASSERT_EQ(read.kind, Kind::Done);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), read.count), "back");
    EXPECT_TRUE(server->IsPipe());
}

// A gone writer ends the data only after its last byte; a gone reader ends
// every write; neither is a failure.
TEST_F(PipeChannelTest, AGonePeerIsTheEndOfTheDataAfterItsLastByte) {
    Pair();
    ASSERT_EQ(client->Write(reinterpret_cast<const std::uint8_t*>("last"), 4).kind, Kind::Done);
    EXPECT_EQ(client->Close(), 0u);
    std::uint8_t buffer[16];
    PipeResult read = server->Read(buffer, sizeof buffer);
    ASSERT_EQ(read.kind, Kind::Done);
    EXPECT_EQ(read.count, 4u);
    read = server->Read(buffer, sizeof buffer);
    EXPECT_EQ(read.kind, Kind::End);
    EXPECT_EQ(read.error, static_cast<std::uint32_t>(ERROR_BROKEN_PIPE));

    const PipeResult wrote = server->Write(reinterpret_cast<const std::uint8_t*>("x"), 1);
    EXPECT_EQ(wrote.kind, Kind::End);
    EXPECT_EQ(wrote.error, static_cast<std::uint32_t>(ERROR_NO_DATA));
}

TEST_F(PipeChannelTest, RefusalsCarryTheirCodeAndStage) {
    std::uint8_t buffer[4];
    server = Server(name_, PipeDirection::Inbound);
    ASSERT_TRUE(server);
    const struct {
        const char* what;
        PipeResult result;
        DWORD error;
    } cases[] = {
        {"a read on a server without its client", server->Read(buffer, 4), ERROR_PIPE_LISTENING},
        {"a write on an inbound server", server->Write(buffer, 4), ERROR_ACCESS_DENIED},
        {"a read on no handle", PipeChannel::Around(nullptr, false)->Read(buffer, 4), ERROR_INVALID_HANDLE},
        {"a connect on no handle", PipeChannel::Around(nullptr, false)->Connect(), ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result.kind, Kind::Failed);
        EXPECT_EQ(c.result.error, static_cast<std::uint32_t>(c.error));
        EXPECT_EQ(c.result.stage, Stage::Start);
    }
}

TEST_F(PipeChannelTest, CancelEndsAWaitingReadAndAWaitingConnect) {
    server = Server(name_);
    ASSERT_TRUE(server);
    auto connect = std::async(std::launch::async, [&] { return server->Connect(); });
    PipeResult result = Bounded(connect, [&] { server->Cancel(); });
    EXPECT_EQ(result.kind, Kind::Cancelled);
    server->ForgetCancel();

    client = Client(name_);
    ASSERT_TRUE(client);
    ASSERT_EQ(server->Connect().kind, Kind::Done);
    std::uint8_t buffer[16];
    auto read = std::async(std::launch::async, [&] { return server->Read(buffer, sizeof buffer); });
    result = Bounded(read, [&] { server->Cancel(); });
    EXPECT_EQ(result.kind, Kind::Cancelled);
    // Nothing was taken: the pipe goes on.
    server->ForgetCancel();
    ASSERT_EQ(client->Write(reinterpret_cast<const std::uint8_t*>("go"), 2).kind, Kind::Done);
    result = server->Read(buffer, sizeof buffer);
    ASSERT_EQ(result.kind, Kind::Done);
    EXPECT_EQ(result.count, 2u);
}

// A Cancel made before a transfer starts is never lost: the next transfer
// that has to wait ends at once, unless the Cancel was forgotten. A transfer
// that need not wait completes.
TEST_F(PipeChannelTest, ACancelBeforeTheTransferEndsItsWaitUnlessForgotten) {
    Pair();
    std::uint8_t buffer[16];
    server->Cancel();
    EXPECT_EQ(server->Read(buffer, sizeof buffer).kind, Kind::Cancelled);
    EXPECT_EQ(server->Read(buffer, sizeof buffer).kind, Kind::Cancelled);

    ASSERT_EQ(client->Write(reinterpret_cast<const std::uint8_t*>("ready"), 5).kind, Kind::Done);
    EXPECT_EQ(server->Read(buffer, sizeof buffer).kind, Kind::Done);

    server->ForgetCancel();
    auto read = std::async(std::launch::async, [&] { return server->Read(buffer, sizeof buffer); });
    const PipeResult result = Bounded(
        read, [&] { ASSERT_EQ(client->Write(reinterpret_cast<const std::uint8_t*>("late"), 4).kind, Kind::Done); });
    EXPECT_EQ(result.kind, Kind::Done);
    EXPECT_EQ(result.count, 4u);
}

// The owner closing the end on another thread ends a transfer that waits on
// a channel beside it, as closing a handle does on Windows, and every
// transfer after it is refused.
TEST_F(PipeChannelTest, ClosingTheEndAbortsAWaitingTransferBesideItAndRefusesTheNext) {
    server = Server(name_);
    ASSERT_TRUE(server);
    client = Client(name_);
    ASSERT_TRUE(client);
    const auto unowned = server->Beside();
    ASSERT_EQ(unowned->Connect().kind, Kind::Done);
    std::uint8_t buffer[16];
    auto read = std::async(std::launch::async, [&] { return unowned->Read(buffer, sizeof buffer); });
    PipeResult result = Bounded(read, [&] { ASSERT_TRUE(Close(server)); });
    EXPECT_EQ(result.kind, Kind::Failed);
    EXPECT_EQ(result.error, static_cast<std::uint32_t>(ERROR_OPERATION_ABORTED));
    result = unowned->Read(buffer, sizeof buffer);
    EXPECT_EQ(result.kind, Kind::Failed);
    EXPECT_EQ(result.error, static_cast<std::uint32_t>(ERROR_INVALID_HANDLE));
}

void Ignore(int) {}

// Signals cut the poll short; the transfer carries on to the right bytes.
TEST_F(PipeChannelTest, SignalsNeverEndAWait) {
    Pair();
    struct sigaction action {};
    struct sigaction saved {};
    action.sa_handler = Ignore; // without SA_RESTART: every call sees EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
    std::uint8_t buffer[16];
    std::promise<pthread_t> reader;
    auto read = std::async(std::launch::async, [&] {
        reader.set_value(pthread_self());
        return server->Read(buffer, sizeof buffer);
    });
    const pthread_t thread = reader.get_future().get();
    const PipeResult result = Bounded(read, [&] {
        for (int i = 0; i < 50; ++i) {
            pthread_kill(thread, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(client->Write(reinterpret_cast<const std::uint8_t*>("through"), 7).kind, Kind::Done);
    });
    sigaction(SIGUSR1, &saved, nullptr);
    ASSERT_EQ(result.kind, Kind::Done);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), result.count), "through");
}

} // namespace
