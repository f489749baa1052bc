// Calls the header allows, made the way a careless or hostile user makes
// them: consumers left waiting in Read while the channel goes, a listener
// that writes to a peer that never reads, asks for the data size, cancels,
// or drops the last reference. None may crash, hang or corrupt the stream.
#include "ChannelTestSupport.h"

#include "support/LogCapture.h"

#include <atomic>
#include <future>

using namespace ChannelTest;

namespace {

template <class T>
bool EndsWithin(std::future<T>& future, std::chrono::milliseconds limit = kPatience) {
    return future.wait_for(limit) == std::future_status::ready;
}

// A server input pipe whose client end, held here, sends what the test asks
// and otherwise stays silent and open.
struct SilentPeer {
    SilentPeer() : name(GeneratePipeName()), server(DataInputPipe::Create(name, true)) {
        client = DataOutputPipe::Create(name, false);
    }
    void Send(const std::string& bytes) { ASSERT_EQ(client->Write(Bytes(bytes), bytes.size()), bytes.size()); }

    std::string name;
    boost::intrusive_ptr<IByteDataInput> server;
    boost::intrusive_ptr<IByteDataOutput> client;
};

// The consumers were woken by the destructor and must have left the
// channel's lock and conditions before they are destroyed; a crash (a
// failed lock, a condition destroyed with waiters) ends the child process.
TEST(ChannelHostileCalls, ConsumersWaitingInReadWhenTheChannelIsDestroyed) {
    // The child starts afresh: this process has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int consumers : {1, 2, 3}) {
        SCOPED_TRACE(consumers);
        EXPECT_EXIT(
            {
                Watchdog watchdog("destroying channels with waiting consumers", std::chrono::seconds(30));
                for (int round = 0; round < 20; ++round) {
                    SilentPeer peer;
                    std::string written;
                    auto channel = CommunicationChannel::Create(peer.server, DataOutputString::Create(&written), true);
                    IDataChannel* raw = channel.get();
                    std::atomic<int> entered{0};
                    std::vector<std::future<std::uint64_t>> reads;
                    for (int i = 0; i < consumers; ++i)
                        reads.push_back(std::async(std::launch::async, [raw, &entered] {
                            std::uint8_t buffer[4];
                            ++entered;
                            return raw->Read(buffer, sizeof buffer);
                        }));
                    while (entered.load() != consumers)
                        std::this_thread::yield();
                    // Long enough for every consumer to be waiting: the
                    // channel waits only for calls already in progress.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    channel.reset();
                    for (auto& read : reads)
                        if (read.get() != 0)
                            std::exit(2);
                }
                std::exit(0);
            },
            testing::ExitedWithCode(0), "");
    }
}

// The listener writes 1 MiB toward a peer that takes nothing, and blocks
// with the channel's lock held; another caller waits for that lock.
// Destruction must still return: it cancels the output first.
TEST(ChannelHostileCalls, ListenerWritingToAPeerThatDoesNotReadCannotBlockDestruction) {
    const std::string name = GeneratePipeName();
    auto toPeer = DataOutputPipe::Create(name, true);
    auto peer = DataInputPipe::Create(name, false); // never read
    boost::intrusive_ptr<FeedInput> input(new FeedInput);
    auto channel = CommunicationChannel::Create(input, toPeer, true);
    IDataChannel* raw = channel.get();
    const std::string big = Pattern(1 << 20, 3);
    std::atomic<bool> writing{false};
    std::atomic<std::uint64_t> wrote{~std::uint64_t(0)};
    RecordingListener listener;
    listener.OnCall([&](std::uint64_t) {
        writing = true;
        wrote = raw->Write(Bytes(big), big.size());
    });
    channel->SetListener(&listener);
    input->Push(Frame("go"));
    ASSERT_TRUE(WaitUntil([&] { return writing.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A caller that holds no reference, waiting for the listener's lock. It
    // must be inside before the destructor starts (the channel only waits
    // for calls in progress), hence the pause.
    std::atomic<bool> asked{false};
    auto asking = std::async(std::launch::async, [raw, &asked] {
        asked = true;
        return raw->IsDataAvailable();
    });
    ASSERT_TRUE(WaitUntil([&] { return asked.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto destroying = std::async(std::launch::async, [&] { channel.reset(); });
    const bool ended = EndsWithin(destroying);
    if (!ended)
        peer.reset(); // frees the Write, so that the case fails instead of hanging
    ASSERT_TRUE(ended) << "the destructor waited for the listener's Write";
    EXPECT_TRUE(EndsWithin(asking));
    EXPECT_LT(wrote.load(), big.size());
}

// ReadDataSize, from the listener or any thread, tells the pending
// message's length and leaves the input to the reader.
TEST(ChannelHostileCalls, ReadDataSizeWithAReaderTellsThePendingLength) {
    const std::vector<std::string> messages = {"first", "second-message", "third"};
    boost::intrusive_ptr<FeedInput> input(new FeedInput);
    std::string written;
    auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&written), true);
    IDataChannel* raw = channel.get();
    ASSERT_TRUE(input->WaitForBlockedRead(1));
    {
        // Nothing pending: 0, at once.
        auto asking = std::async(std::launch::async, [raw] { return raw->ReadDataSize(); });
        const bool answered = EndsWithin(asking);
        if (!answered)
            input->Push(Length(0)); // frees a ReadDataSize waiting in the input
        ASSERT_TRUE(answered) << "ReadDataSize waited in the reader's input";
        EXPECT_EQ(asking.get(), 0u);
    }
    std::mutex mutex;
    std::vector<std::uint64_t> toldInListener;
    RecordingListener listener;
    listener.OnCall([&](std::uint64_t) {
        const std::uint64_t size = raw->ReadDataSize();
        std::lock_guard<std::mutex> guard(mutex);
        toldInListener.push_back(size);
    });
    channel->SetListener(&listener);
    std::string wire;
    for (const std::string& message : messages)
        wire += Frame(message);
    input->Push(wire + Length(0));

    auto consuming = std::async(std::launch::async, [&] {
        std::vector<std::string> got;
        std::vector<std::uint64_t> toldHere;
        for (const std::string& message : messages) {
            if (!WaitUntil([&] { return raw->IsDataAvailable(); }))
                break;
            toldHere.push_back(raw->ReadDataSize());
            got.push_back(ReadMessage(*raw, message.size()));
        }
        return std::make_pair(got, toldHere);
    });
    const bool ended = EndsWithin(consuming);
    if (!ended)
        input->Close(); // ends a reader lost in the stream
    ASSERT_TRUE(ended) << "the consumer waited for ever";
    const auto result = consuming.get();
    EXPECT_EQ(result.first, messages);
    const std::vector<std::uint64_t> lengths = {5, 14, 5};
    EXPECT_EQ(result.second, lengths);
    std::uint8_t byte;
    EXPECT_EQ(channel->Read(&byte, 1), 0u); // the end-of-stream frame was read as such
    EXPECT_EQ(channel->ReadDataSize(), 0u);
    channel->SetListener(nullptr);
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(toldInListener, lengths);
    EXPECT_EQ(listener.Sizes(), lengths);
}

// A Cancel made while the reader is not inside a pipe read (from the
// listener, or while a message is pending) is not forgotten: the message can
// still be read, then every Read returns 0, over a peer that stays silent.
TEST(ChannelHostileCalls, CancelOutsideAPipeReadSticks) {
    for (const bool fromListener : {true, false}) {
        SCOPED_TRACE(fromListener ? "from the listener" : "while a message is pending");
        SilentPeer peer;
        std::string written;
        auto channel = CommunicationChannel::Create(peer.server, DataOutputString::Create(&written), true);
        IDataChannel* raw = channel.get();
        RecordingListener listener;
        if (fromListener)
            listener.OnCall([raw](std::uint64_t) { static_cast<IByteDataInput*>(raw)->Cancel(); });
        channel->SetListener(&listener);
        peer.Send(Frame("first"));
        ASSERT_TRUE(WaitUntil([&] { return channel->IsDataAvailable(); }));
        if (!fromListener)
            static_cast<IByteDataInput&>(*channel).Cancel();
        auto reading = std::async(std::launch::async, [raw] {
            std::vector<std::string> got;
            got.push_back(ReadMessage(*raw, 5));
            got.push_back(ReadMessage(*raw, 5));
            got.push_back(ReadMessage(*raw, 5));
            return got;
        });
        const bool ended = EndsWithin(reading);
        if (!ended)
            peer.client.reset(); // the peer's end closes: the reader's read ends
        ASSERT_TRUE(ended) << "a Read waited for ever after Cancel";
        EXPECT_EQ(reading.get(), (std::vector<std::string>{"first", "", ""}));
        channel->SetListener(nullptr);
        Watchdog watchdog("destroying a cancelled channel");
        channel.reset();
    }
}

// The listener holds the only reference and drops it: the destructor runs
// on the reader thread, which cannot join itself. It must say so and end the
// process, not deadlock in silence.
TEST(ChannelHostileCalls, ListenerDroppingTheLastReferenceEndsTheProcessWithAnError) {
    // The child starts afresh: this process has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            FLAGS_stderrthreshold = google::GLOG_ERROR;
            boost::intrusive_ptr<FeedInput> input(new FeedInput);
            std::string written;
            struct Dropper : IByteDataInputListener {
                boost::intrusive_ptr<IDataChannel> channel;
                void OnDataAvailable(std::uint64_t) override { channel.reset(); }
            } dropper;
            dropper.channel = CommunicationChannel::Create(input, DataOutputString::Create(&written), true);
            dropper.channel->SetListener(&dropper);
            input->Push(Frame("bye"));
            Watchdog watchdog("the listener dropping the last reference");
            std::this_thread::sleep_for(kPatience * 2);
        },
        // The line names the channel's own file, as all of its lines do (no
        // bracket expression: gtest on Windows has only simple expressions).
        "CommunicationChannel\\.cpp:.*The channel was destroyed on its own reader thread");
}

// From inside the listener, Read, IsDataAvailable and SetListener would wait
// for the lock the reader holds while it calls the listener: each says so
// and ends the process instead of deadlocking in silence.
TEST(ChannelHostileCalls, ListenerCallingWhatTakesTheLockEndsTheProcessWithAnError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* what;
        std::function<void(IDataChannel&)> call;
    } cases[] = {
        {"Read",
         [](IDataChannel& channel) {
             std::uint8_t buffer[3];
             channel.Read(buffer, sizeof buffer);
         }},
        {"IsDataAvailable", [](IDataChannel& channel) { channel.IsDataAvailable(); }},
        {"SetListener", [](IDataChannel& channel) { channel.SetListener(nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(
            {
                FLAGS_stderrthreshold = google::GLOG_ERROR;
                boost::intrusive_ptr<FeedInput> input(new FeedInput);
                std::string written;
                auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&written), true);
                IDataChannel* raw = channel.get();
                RecordingListener listener;
                listener.OnCall([&c, raw](std::uint64_t) { c.call(*raw); });
                channel->SetListener(&listener);
                input->Push(Frame("abc"));
                Watchdog watchdog("a listener calling what takes the channel's lock", std::chrono::seconds(5));
                std::this_thread::sleep_for(kPatience);
            },
            std::string("CommunicationChannel\\.cpp:.*The channel's ") + c.what +
                " was called from inside its own listener");
    }
}

} // namespace
