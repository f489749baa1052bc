// Destroying a channel in each state of its reader.
#include "ChannelTestSupport.h"
#include "Internal/CancelHold.h"

#include <atomic>
#include <future>

using namespace ChannelTest;

namespace {

TEST(ChannelShutdown, ReaderBlockedInTheInputIsCancelledAndJoined) {
    boost::intrusive_ptr<FeedInput> input(new FeedInput);
    RecordingListener listener;
    {
        std::string written;
        auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&written), true);
        channel->SetListener(&listener);
        ASSERT_TRUE(input->WaitForBlockedRead(1));
        Watchdog watchdog("destroying a channel whose reader is blocked");
        channel.reset();
    }
    EXPECT_EQ(input->CancelCalls(), 1);
    EXPECT_EQ(input->GetRefCount(), 1u);
    EXPECT_TRUE(listener.Sizes().empty());
}

// The reader leaves its wait for the consumer; the message is dropped and
// the next frame stays in the input.
TEST(ChannelShutdown, UnreadMessageIsDroppedAndTheListenerNotCalledAgain) {
    boost::intrusive_ptr<FeedInput> input(new FeedInput);
    RecordingListener listener;
    {
        std::string written;
        auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&written), true);
        channel->SetListener(&listener);
        input->Push(Frame("unread") + Frame("later"));
        ASSERT_TRUE(WaitUntil([&] { return channel->IsDataAvailable(); }));
        Watchdog watchdog("destroying a channel with a pending message");
        channel.reset();
    }
    EXPECT_EQ(input->Consumed(), 8u + 6u);
    EXPECT_EQ(listener.Sizes(), std::vector<std::uint64_t>{6});
}

TEST(ChannelShutdown, EndedReaderAndNoReaderDestroyAtOnce) {
    for (const bool useReaderThread : {true, false}) {
        SCOPED_TRACE(useReaderThread);
        std::string wire = Frame("x") + Length(0), written;
        auto input = DataInputString::Create(&wire);
        auto output = DataOutputString::Create(&written);
        auto channel = CommunicationChannel::Create(input, output, useReaderThread);
        if (useReaderThread) {
            EXPECT_EQ(ReadMessage(*channel, 1), "x");
        }
        Watchdog watchdog("destroying a channel");
        channel.reset();
        // The channel let go of both streams.
        EXPECT_EQ(input->GetRefCount(), 1u);
        EXPECT_EQ(output->GetRefCount(), 1u);
    }
}

// Channels created and dropped at once, in every state the reader can be
// caught in; the sanitizers watch for races and leaks.
TEST(ChannelShutdown, CreateAndDropRepeatedly) {
    Watchdog watchdog("creating and dropping channels", std::chrono::seconds(30));
    for (int round = 0; round < 200; ++round) {
        boost::intrusive_ptr<FeedInput> input(new FeedInput(round % 7 + 1));
        if (round % 3 != 0)
            input->Push(Frame(Pattern(static_cast<std::size_t>(round), 1)) + Frame("y"));
        std::string written;
        auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&written), true);
        if (round % 5 == 0 && round % 3 != 0) {
            EXPECT_EQ(ReadMessage(*channel, static_cast<std::uint64_t>(round)),
                      Pattern(static_cast<std::size_t>(round), 1));
        }
    }
}

} // namespace

namespace {

// An input that behaves as a pipe under a Default protocol: one Read is made
// of several waits, each of which forgets a plain Cancel made before it
// began, though not a held one. `betweenWaits` runs once, after the first
// wait of a Read has taken bytes and before the next wait starts: the
// moment a plain Cancel is lost.
class ForgetfulInput final : public RefCounted<IByteDataInput>, public ScriptedBytes, public CancelHold {
public:
    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        std::uint64_t done = 0;
        while (done < size) {
            if (done != 0 && betweenWaits) {
                auto hook = std::move(betweenWaits);
                betweenWaits = nullptr;
                hook();
            }
            std::unique_lock<std::mutex> guard(mutex);
            interrupted = held; // a plain Cancel made before this wait is forgotten
            condition.wait(guard, [this] { return !data.empty() || interrupted || closed; });
            if (data.empty())
                return done;
            const std::uint64_t count = std::min<std::uint64_t>(size - done, data.size());
            std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(count), buffer + done);
            data.erase(0, static_cast<std::size_t>(count));
            done += count;
        }
        return done;
    }
    void Cancel() override {
        std::lock_guard<std::mutex> guard(mutex);
        interrupted = true;
        ++cancelCalls;
        condition.notify_all();
    }
    void HoldCancelled(bool hold) override {
        std::lock_guard<std::mutex> guard(mutex);
        held = hold;
        if (!hold)
            return;
        interrupted = true;
        ++cancelCalls;
        condition.notify_all();
    }
    int CancelCalls() {
        std::lock_guard<std::mutex> guard(mutex);
        return cancelCalls;
    }

    std::function<void()> betweenWaits;

private:
    bool interrupted = false;
    bool held = false;
    int cancelCalls = 0;
};

// The destructor's Cancel lands between two waits of one Read, from a peer
// that then sends nothing more: a plain Cancel would be forgotten there, and
// the channel's own stop flag cannot reach inside that Read. The destructor
// holds the Cancel, and returns.
TEST(ChannelShutdown, TheDestructorsCancelHoldsInsideOneReadOfTheInput) {
    boost::intrusive_ptr<ForgetfulInput> input(new ForgetfulInput);
    std::string written;
    auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&written), true);
    std::future<void> destroying;
    std::atomic<bool> started{false};
    input->betweenWaits = [&] {
        destroying = std::async(std::launch::async, [&] { channel.reset(); });
        started = true;
        WaitUntil([&] { return input->CancelCalls() >= 1; });
    };
    // Half of a 100-byte payload, then silence.
    input->Push(Length(100) + std::string(50, 'x'));
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    const bool ended = destroying.wait_for(kPatience) == std::future_status::ready;
    if (!ended)
        input->Close(); // frees the reader, so that the case fails instead of hanging
    EXPECT_TRUE(ended) << "the destructor waited for ever on a forgotten Cancel";
    destroying.get();
    EXPECT_EQ(input->GetRefCount(), 1u);
}

} // namespace
