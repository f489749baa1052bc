// A consumer already waiting in Read with room for the whole next message
// gets its payload read straight into its buffer by the reader thread; the
// ways out of that fill: Cancel, destruction, a frame cut short, an
// interrupted consumer, a throwing listener, consumers with other buffers.
#include "ChannelTestSupport.h"
#include "support/LogCapture.h"

#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstring>
#include <future>

using namespace ChannelTest;

namespace {

constexpr std::size_t kLength = 65536;

// Declared after a test's consumers: a test that stops early cancels the
// channel, so that the Reads still waiting return and nothing hangs.
struct CancelOnExit {
    boost::intrusive_ptr<IDataChannel>& channel;
    ~CancelOnExit() {
        if (channel)
            static_cast<IByteDataInput&>(*channel).Cancel();
    }
};

// Sends the start of a frame of `payload.size()` bytes and then more of it,
// a little at a time, until the reader waits to write the rest into `buffer`
// (a consumer that comes while the reader fills its own buffer gets the
// rest). Returns the count of payload bytes sent, or 0 when that never
// happened.
std::size_t SendUntilFilling(ChunkInput& input, const std::string& payload, const std::vector<std::uint8_t>& buffer) {
    input.Push(Length(payload.size()) + payload.substr(0, 100));
    std::size_t sent = 100;
    const std::uint8_t* begin = buffer.data();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!input.WaitingInto(begin, begin + buffer.size())) {
        if (sent + 20000 >= payload.size() || std::chrono::steady_clock::now() > deadline)
            return 0;
        input.Push(payload.substr(sent, 1000));
        sent += 1000;
    }
    return sent;
}

TEST(ChannelDirectRead, AWaitingConsumersBufferIsFilledInPlaceAfterTheListenerIsTold) {
    boost::intrusive_ptr<ChunkInput> input(new ChunkInput);
    std::string unused;
    RecordingListener listener;
    auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&unused), true);
    channel->SetListener(&listener);
    const std::string payload = Pattern(kLength, 1);
    std::vector<std::uint8_t> buffer(kLength + 100);
    std::vector<std::uint64_t> heard;
    auto read = std::async(std::launch::async, [&] {
        const std::uint64_t count = channel->Read(buffer.data(), buffer.size());
        heard = listener.Sizes();
        return count;
    });
    CancelOnExit cancelOnExit{channel};
    const std::size_t sent = SendUntilFilling(*input, payload, buffer);
    ASSERT_NE(sent, 0u) << "the reader never read into the waiting consumer's buffer";
    input->Push(payload.substr(sent));
    Watchdog watchdog("a consumer whose buffer is filled in place");
    // A larger buffer gets the message, which is then taken.
    ASSERT_EQ(read.get(), kLength);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + kLength), payload);
    EXPECT_EQ(heard, std::vector<std::uint64_t>{kLength});
    EXPECT_FALSE(channel->IsDataAvailable());
    input->Push(Frame("next"));
    EXPECT_EQ(ReadMessage(*channel, 4), "next");
    channel->SetListener(nullptr);
}

// Whatever ends the fill, the consumer gets 0, its buffer is no longer
// written once Read has returned, and the channel ends cleanly; a message
// read before stays intact. The input writes late on a Cancel, so a Read
// that returned early would see its buffer change afterwards.
TEST(ChannelDirectRead, AFillEndedByCancelDestructionOrACutFrameGivesTheConsumerZero) {
    enum class End { Cancel, Destroy, Cut };
    const struct {
        const char* what;
        End end;
        std::size_t warnings;
    } cases[] = {
        {"Cancel", End::Cancel, 0},
        {"destruction", End::Destroy, 0},
        {"the input closing inside the payload", End::Cut, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OrvaneTest::LogCapture log;
        boost::intrusive_ptr<ChunkInput> input(new ChunkInput);
        std::string unused;
        auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&unused), true);
        input->Push(Frame("before"));
        ASSERT_EQ(ReadMessage(*channel, 6), "before");
        std::vector<std::uint8_t> buffer(kLength);
        std::atomic<bool> returned{false};
        IDataChannel* raw = channel.get();
        auto read = std::async(std::launch::async, [&, raw] {
            const std::uint64_t count = raw->Read(buffer.data(), buffer.size());
            returned = true;
            std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xee});
            return count;
        });
        CancelOnExit cancelOnExit{channel};
        const std::size_t sent = SendUntilFilling(*input, Pattern(kLength, 2), buffer);
        ASSERT_NE(sent, 0u) << "the reader never read into the waiting consumer's buffer";
        input->LateOnCancel(std::string(4096, 'L'));
        Watchdog watchdog("ending a fill in progress");
        switch (c.end) {
        case End::Cancel:
            static_cast<IByteDataInput&>(*channel).Cancel();
            break;
        case End::Destroy:
            channel.reset();
            break;
        case End::Cut:
            input->Close();
            break;
        }
        EXPECT_EQ(read.get(), 0u);
        if (channel) {
            std::uint8_t byte;
            EXPECT_EQ(channel->Read(&byte, 1), 0u);
            EXPECT_FALSE(channel->IsDataAvailable());
            channel.reset();
        }
        EXPECT_TRUE(returned.load());
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), std::uint8_t{0xee}), static_cast<std::ptrdiff_t>(kLength))
            << "the reader wrote into the buffer after Read had returned";
        EXPECT_EQ(log.Matching("The channel's input closed inside a frame's payload").size(), c.warnings);
        EXPECT_EQ(input->GetRefCount(), 1u);
    }
}

// A buffer too small for the next message gets its first piece as before;
// one that holds it gets it in place, even while a smaller one waits too.
TEST(ChannelDirectRead, ConsumersWithDifferentBuffersEachGetTheirOwnMessage) {
    boost::intrusive_ptr<ChunkInput> input(new ChunkInput);
    std::string unused;
    auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&unused), true);
    const std::string first = Pattern(kLength, 3), second = Pattern(kLength, 4), third = Pattern(50, 5);

    std::vector<std::uint8_t> small(100);
    auto readSmall = [&] { return std::async(std::launch::async, [&] { return channel->Read(small.data(), 100); }); };
    // Only the small one waits: the message is published, and it gets the
    // first 100 bytes.
    auto smallRead = readSmall();
    std::future<std::uint64_t> largeRead;
    CancelOnExit cancelOnExit{channel};
    input->Push(Frame(first));
    ASSERT_EQ(smallRead.get(), 100u);
    EXPECT_EQ(std::string(small.begin(), small.end()), first.substr(0, 100));
    EXPECT_EQ(ReadMessage(*channel, kLength - 100), first.substr(100));

    // Both wait: the large one gets the large message in place.
    smallRead = readSmall();
    std::vector<std::uint8_t> large(kLength);
    largeRead = std::async(std::launch::async, [&] { return channel->Read(large.data(), large.size()); });
    const std::size_t sent = SendUntilFilling(*input, second, large);
    ASSERT_NE(sent, 0u) << "the reader never read into the large buffer";
    input->Push(second.substr(sent));
    Watchdog watchdog("consumers with different buffers");
    ASSERT_EQ(largeRead.get(), kLength);
    EXPECT_EQ(std::string(large.begin(), large.end()), second);
    // The small one still waits, for the next message, which fits it.
    EXPECT_EQ(smallRead.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    input->Push(Frame(third));
    ASSERT_EQ(smallRead.get(), third.size());
    EXPECT_EQ(std::string(small.begin(), small.begin() + 50), third);
}

// A consumer interrupted while it waits in Read throws thread_interrupted,
// and the message meant for it goes whole to the next Read, whatever stage
// the reader was at: no frame yet, filling the consumer's buffer in place
// (the consumer leaves only once the reader is done with it), or telling
// the listener of a message already in that buffer.
TEST(ChannelDirectRead, AnInterruptedConsumerLeavesTheMessageToTheNextRead) {
    enum class Stage { BeforeTheFrame, DuringTheFill, InTheListener };
    const struct {
        const char* what;
        Stage stage;
    } cases[] = {
        {"before the frame", Stage::BeforeTheFrame},
        {"during the fill", Stage::DuringTheFill},
        {"in the listener, after the fill", Stage::InTheListener},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boost::intrusive_ptr<ChunkInput> input(new ChunkInput);
        std::string unused;
        RecordingListener listener;
        std::mutex mutex;
        std::condition_variable condition;
        bool inListener = false, released = c.stage != Stage::InTheListener;
        listener.OnCall([&](std::uint64_t) {
            std::unique_lock<std::mutex> guard(mutex);
            inListener = true;
            condition.notify_all();
            condition.wait_for(guard, kPatience, [&] { return released; });
        });
        auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&unused), true);
        channel->SetListener(&listener);
        const std::string payload = Pattern(kLength, 6);
        std::vector<std::uint8_t> buffer(kLength);
        std::atomic<bool> interrupted{false}, left{false};
        boost::thread consumer([&] {
            try {
                channel->Read(buffer.data(), buffer.size());
            } catch (const boost::thread_interrupted&) {
                interrupted = true;
            }
            left = true;
        });
        struct JoinOnExit {
            boost::intrusive_ptr<IDataChannel>& channel;
            boost::thread& thread;
            ~JoinOnExit() {
                if (thread.joinable()) {
                    static_cast<IByteDataInput&>(*channel).Cancel();
                    thread.join();
                }
            }
        } joinOnExit{channel, consumer};
        switch (c.stage) {
        case Stage::BeforeTheFrame:
            // Long enough for the consumer to be waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            consumer.interrupt();
            ASSERT_TRUE(WaitUntil([&] { return left.load(); }));
            input->Push(Frame(payload));
            break;
        case Stage::DuringTheFill: {
            const std::size_t sent = SendUntilFilling(*input, payload, buffer);
            ASSERT_NE(sent, 0u) << "the reader never read into the consumer's buffer";
            consumer.interrupt();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            EXPECT_FALSE(left.load()) << "the consumer left while the reader was writing into its buffer";
            input->Push(payload.substr(sent));
            break;
        }
        case Stage::InTheListener: {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            input->Push(Frame(payload));
            std::unique_lock<std::mutex> guard(mutex);
            ASSERT_TRUE(condition.wait_for(guard, kPatience, [&] { return inListener; }));
            consumer.interrupt();
            released = true;
            condition.notify_all();
            break;
        }
        }
        {
            Watchdog watchdog("the interrupted consumer");
            consumer.join();
        }
        EXPECT_TRUE(interrupted.load());
        ASSERT_TRUE(WaitUntil([&] { return channel->IsDataAvailable(); })) << "the message was lost";
        EXPECT_EQ(ReadMessage(*channel, kLength), payload);
        // Once only: the next Read gets the next message.
        input->Push(Frame("next"));
        EXPECT_EQ(ReadMessage(*channel, 4), "next");
        EXPECT_EQ(listener.Sizes(), (std::vector<std::uint64_t>{kLength, 4}));
        channel->SetListener(nullptr);
    }
}

// Interrupts landing anywhere in a stream of messages read in place: each
// message reaches the consumer once, in order, whether the Read it was meant
// for returned it or threw.
TEST(ChannelDirectRead, InterruptsAnywhereInAStreamLoseNoMessage) {
    constexpr int kMessages = 200;
    constexpr std::size_t kSize = 16384;
    boost::intrusive_ptr<ChunkInput> input(new ChunkInput);
    std::string unused;
    auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&unused), true);
    std::mutex mutex;
    std::vector<std::string> got;
    std::atomic<int> interrupts{0};
    boost::thread consumer([&] {
        std::vector<std::uint8_t> buffer(kSize);
        for (;;) {
            try {
                const std::uint64_t count = channel->Read(buffer.data(), buffer.size());
                if (count == 0)
                    return;
                std::lock_guard<std::mutex> guard(mutex);
                got.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
            } catch (const boost::thread_interrupted&) {
                ++interrupts;
            }
        }
    });
    struct JoinOnExit {
        boost::intrusive_ptr<IDataChannel>& channel;
        boost::thread& thread;
        ~JoinOnExit() {
            static_cast<IByteDataInput&>(*channel).Cancel();
            Watchdog watchdog("the consumer of the interrupted stream");
            thread.join();
        }
    } joinOnExit{channel, consumer};
    const auto received = [&] {
        std::lock_guard<std::mutex> guard(mutex);
        return got.size();
    };
    for (int m = 0; m < kMessages; ++m) {
        input->Push(Frame(Pattern(kSize, static_cast<unsigned>(m))));
        // Anywhere from at once to well after the fill.
        const auto pause = std::chrono::microseconds((m * 37) % 200);
        const auto until = std::chrono::steady_clock::now() + pause;
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        consumer.interrupt();
        ASSERT_TRUE(WaitUntil([&] { return received() == static_cast<std::size_t>(m) + 1; }, std::chrono::seconds(2)))
            << "message " << m << " was lost (" << received() << " received)";
    }
    std::lock_guard<std::mutex> guard(mutex);
    for (int m = 0; m < kMessages; ++m)
        ASSERT_EQ(got[static_cast<std::size_t>(m)], Pattern(kSize, static_cast<unsigned>(m))) << "message " << m;
    EXPECT_GT(interrupts.load(), 0);
}

// A listener that throws ends the reader; the consumer whose buffer holds
// the message it was told of still gets it.
TEST(ChannelDirectRead, AThrowingListenerStillLetsTheConsumerHaveItsMessage) {
    OrvaneTest::LogCapture log;
    boost::intrusive_ptr<ChunkInput> input(new ChunkInput);
    std::string unused;
    RecordingListener listener;
    listener.OnCall([](std::uint64_t) { throw std::runtime_error("listener failed"); });
    auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&unused), true);
    channel->SetListener(&listener);
    const std::string payload = Pattern(kLength, 7);
    std::vector<std::uint8_t> buffer(kLength);
    auto read = std::async(std::launch::async, [&] { return channel->Read(buffer.data(), buffer.size()); });
    CancelOnExit cancelOnExit{channel};
    const std::size_t sent = SendUntilFilling(*input, payload, buffer);
    ASSERT_NE(sent, 0u) << "the reader never read into the consumer's buffer";
    input->Push(payload.substr(sent) + Frame("never"));
    Watchdog watchdog("a consumer whose listener throws");
    ASSERT_EQ(read.get(), kLength);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), payload);
    std::uint8_t byte;
    EXPECT_EQ(channel->Read(&byte, 1), 0u);
    EXPECT_EQ(log.Matching("listener failed").size(), 1u);
    channel->SetListener(nullptr);
}

} // namespace
