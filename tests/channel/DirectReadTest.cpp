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

// An interrupted consumer whose buffer is being filled leaves only once the
// reader is done with it, and the message is then published for the next
// Read instead of being lost.
TEST(ChannelDirectRead, AnInterruptedConsumerLeavesTheMessageToTheNextRead) {
    boost::intrusive_ptr<ChunkInput> input(new ChunkInput);
    std::string unused;
    RecordingListener listener;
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
    const std::size_t sent = SendUntilFilling(*input, payload, buffer);
    ASSERT_NE(sent, 0u) << "the reader never read into the consumer's buffer";
    consumer.interrupt();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(left.load()) << "the consumer left while the reader was writing into its buffer";
    input->Push(payload.substr(sent));
    {
        Watchdog watchdog("the interrupted consumer");
        consumer.join();
    }
    EXPECT_TRUE(interrupted.load());
    ASSERT_TRUE(WaitUntil([&] { return channel->IsDataAvailable(); }));
    EXPECT_EQ(ReadMessage(*channel, kLength), payload);
    EXPECT_EQ(listener.Sizes(), std::vector<std::uint64_t>{kLength});
    channel->SetListener(nullptr);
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
