// Signals at a thread that waits in a pipe transfer: every signal cuts the
// wait short (poll is never restarted, SA_RESTART or not), and the transfer
// must carry on as if nothing had happened.
#include <pthread.h>
#include <signal.h>

#include <OrvaneIO/OrvaneIO.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "support/PipeTestSupport.h"

using namespace PlatformTest;
using namespace Orvane::Core;
using OrvaneTest::Bytes;
using OrvaneTest::ReadText;

namespace {

constexpr int kSignals = 300;
std::atomic<int> handled{0};

void CountSignal(int) {
    handled.fetch_add(1);
}

// Installs the counting handler on SIGUSR2 while it lives.
class SignalHandler {
public:
    explicit SignalHandler(int flags) {
        struct sigaction action {};
        action.sa_handler = CountSignal;
        action.sa_flags = flags;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR2, &action, &old_);
    }
    ~SignalHandler() { ::sigaction(SIGUSR2, &old_, nullptr); }

private:
    struct sigaction old_ {};
};

// Sends the signals one at a time, each once the one before has been handled,
// so that none merges with another; false when one was not handled in time.
bool Pelt(pthread_t thread) {
    handled.store(0);
    for (int i = 0; i < kSignals; ++i) {
        if (::pthread_kill(thread, SIGUSR2) != 0)
            return false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (handled.load() <= i) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
    }
    return true;
}

std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
    return data;
}

// A thread that runs one transfer; its id is known once it has started. A
// test that fails early cancels the transfer, and the thread is always joined.
class Worker {
public:
    template <class Work>
    Worker(Work work, std::function<void()> cancel) : cancel_(std::move(cancel)) {
        std::promise<pthread_t> started;
        std::future<pthread_t> id = started.get_future();
        std::packaged_task<std::string()> task(std::move(work));
        result_ = task.get_future();
        thread_ = std::thread([&started, task = std::move(task)]() mutable {
            started.set_value(::pthread_self());
            task();
        });
        id_ = id.get();
        // Time to get into the wait; signals sent earlier are harmless anyway.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~Worker() {
        if (result_.valid() && result_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            cancel_();
        thread_.join();
    }

    pthread_t Id() const { return id_; }
    // The transfer's result; throws what the transfer threw.
    bool Finished() { return result_.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }
    std::string Result() { return result_.get(); }

private:
    std::function<void()> cancel_;
    std::future<std::string> result_;
    std::thread thread_;
    pthread_t id_{};
};

enum class Blocked { ReadForClient, ReadForData, WriteForClient, WriteForRoom };

struct Case {
    const char* what;
    Blocked blocked;
    int flags;
};

class SignalTest : public RuntimeDirFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(SignalTest, TheTransferCompletesWithTheRightBytes) {
    const Case c = GetParam();
    SignalHandler handler(c.flags);
    const std::string name = UniquePipeName("signal");
    // More than the socket buffers hold, so that a writer has to wait.
    const std::string data = Pattern(c.blocked == Blocked::WriteForRoom ? 4 << 20 : 100000);

    if (c.blocked == Blocked::ReadForClient || c.blocked == Blocked::ReadForData) {
        boost::intrusive_ptr<IByteDataInputEx> server = DataInputPipe::Create(name, true);
        boost::intrusive_ptr<IByteDataOutputEx> client;
        if (c.blocked == Blocked::ReadForData)
            client = DataOutputPipe::Create(name, false);
        Worker reader([&] { return ReadText(*server, data.size()); }, [&] { server->Cancel(); });
        ASSERT_TRUE(Pelt(reader.Id()));
        if (!client)
            client = DataOutputPipe::Create(name, false);
        EXPECT_EQ(client->Write(Bytes(data), data.size()), data.size());
        ASSERT_TRUE(reader.Finished());
        EXPECT_TRUE(reader.Result() == data);
        return;
    }
    boost::intrusive_ptr<IByteDataOutputEx> server = DataOutputPipe::Create(name, true);
    boost::intrusive_ptr<IByteDataInputEx> client;
    if (c.blocked == Blocked::WriteForRoom)
        client = DataInputPipe::Create(name, false);
    Worker writer([&] { return std::to_string(server->Write(Bytes(data), data.size())); }, [&] { server->Cancel(); });
    ASSERT_TRUE(Pelt(writer.Id()));
    if (!client)
        client = DataInputPipe::Create(name, false);
    EXPECT_TRUE(ReadText(*client, data.size()) == data);
    ASSERT_TRUE(writer.Finished());
    EXPECT_EQ(writer.Result(), std::to_string(data.size()));
}

INSTANTIATE_TEST_SUITE_P(Waits, SignalTest,
                         ::testing::Values(Case{"ReadForClient", Blocked::ReadForClient, 0},
                                           Case{"ReadForClientRestart", Blocked::ReadForClient, SA_RESTART},
                                           Case{"ReadForData", Blocked::ReadForData, 0},
                                           Case{"ReadForDataRestart", Blocked::ReadForData, SA_RESTART},
                                           Case{"WriteForClient", Blocked::WriteForClient, 0},
                                           Case{"WriteForClientRestart", Blocked::WriteForClient, SA_RESTART},
                                           Case{"WriteForRoom", Blocked::WriteForRoom, 0},
                                           Case{"WriteForRoomRestart", Blocked::WriteForRoom, SA_RESTART}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

} // namespace
