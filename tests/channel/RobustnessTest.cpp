// The reader over inputs that misbehave: short counts, frames cut short,
// lying lengths, exceptions; and consumers that must never wait for ever.
#include "ChannelTestSupport.h"

#include "support/LogCapture.h"

#include <new>
#include <stdexcept>

using namespace ChannelTest;

namespace {

boost::intrusive_ptr<IDataChannel> ReaderOver(boost::intrusive_ptr<IByteDataInput> input, std::string& written) {
    return CommunicationChannel::Create(std::move(input), DataOutputString::Create(&written), true);
}

// An input that returns at most 3 bytes a call still yields whole messages.
TEST(ChannelRobustness, ShortReadsStillDeliverWholeMessages) {
    const std::size_t sizes[] = {1, 2, 3, 4, 8, 100, 70001};
    std::string wire;
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        wire += Frame(Pattern(sizes[i], static_cast<unsigned>(i)));
    std::string written;
    auto channel = ReaderOver(new ShortReadInput(wire + Length(0), 3), written);
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        ASSERT_EQ(ReadMessage(*channel, sizes[i]), Pattern(sizes[i], static_cast<unsigned>(i))) << "message " << i;
    std::uint8_t buffer[1];
    EXPECT_EQ(channel->Read(buffer, 1), 0u);
}

// A frame cut short by the end of the input is dropped, never announced
// with stale or zero bytes, and the reader ends.
TEST(ChannelRobustness, FrameCutShortIsNotPublished) {
    const struct {
        const char* what;
        std::string tail;
    } cases[] = {
        {"a length of 5 bytes", Length(10).substr(0, 5)},
        {"a length alone", Length(10)},
        {"4 of 10 payload bytes", Length(10) + "abcd"},
        {"9 of 10 payload bytes", Length(10) + "abcdefghi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingListener listener;
        // A first, whole message of the same length, so that stale bytes in
        // the reader's buffer would show.
        boost::intrusive_ptr<FeedInput> input(new FeedInput(3));
        std::string written;
        auto channel = ReaderOver(input, written);
        channel->SetListener(&listener);
        input->Push(Frame("0123456789") + c.tail);
        input->Close();
        EXPECT_EQ(ReadMessage(*channel, 10), "0123456789");
        std::uint8_t buffer[10];
        EXPECT_EQ(channel->Read(buffer, sizeof buffer), 0u);
        EXPECT_FALSE(channel->IsDataAvailable());
        EXPECT_EQ(listener.Sizes(), std::vector<std::uint64_t>{10});
        channel->SetListener(nullptr);
    }
}

// The announced length is not allocated up front: a frame that announces
// far more than memory and sends ten bytes ends with the input, with no
// allocation failure (which would be logged) and no message.
TEST(ChannelRobustness, LyingLengthCostsNoMemory) {
    for (const std::uint64_t length : {std::uint64_t(1) << 62, std::uint64_t(1) << 40, ~std::uint64_t(0)}) {
        SCOPED_TRACE(length);
        OrvaneTest::LogCapture log;
        RecordingListener listener;
        std::string written;
        auto channel = ReaderOver(new ShortReadInput(Length(length) + "0123456789", 4), written);
        channel->SetListener(&listener);
        std::uint8_t buffer[16];
        EXPECT_EQ(channel->Read(buffer, sizeof buffer), 0u);
        EXPECT_TRUE(listener.Sizes().empty());
        EXPECT_TRUE(log.Lines().empty()) << log.Lines().front().message;
        channel->SetListener(nullptr);
    }
}

// An exception inside the reader thread ends the reader with one ERROR line
// carrying its text, never the process; a consumer then gets 0.
TEST(ChannelRobustness, ExceptionInTheReaderEndsItWithOneErrorLine) {
    const struct {
        const char* what;
        std::function<void()> thrower;
        std::string text;
    } cases[] = {
        {"std::runtime_error", [] { throw std::runtime_error("the disk is on fire"); }, "the disk is on fire"},
        {"std::bad_alloc", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
        {"IOException", [] { BOOST_THROW_EXCEPTION(IOException()); }, IOException().what()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OrvaneTest::LogCapture log;
        std::string written;
        // One whole message first, then the throw inside the next length.
        auto channel = ReaderOver(new ThrowingInput(Frame("ok") + "abc", c.thrower), written);
        EXPECT_EQ(ReadMessage(*channel, 2), "ok");
        std::uint8_t buffer[4];
        EXPECT_EQ(channel->Read(buffer, sizeof buffer), 0u);
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].severity, google::GLOG_ERROR);
        EXPECT_EQ(lines[0].file, "CommunicationChannel.cpp");
        EXPECT_NE(lines[0].message.find(c.text), std::string::npos) << lines[0].message;
        // The channel still writes.
        EXPECT_EQ(channel->Write(buffer, 2), 2u);
    }
}

// A listener that throws ends the reader the same way; the message it was
// told of stays readable.
TEST(ChannelRobustness, ThrowingListenerEndsTheReaderNotTheProcess) {
    OrvaneTest::LogCapture log;
    RecordingListener listener;
    listener.OnCall([](std::uint64_t) { throw std::runtime_error("listener failed"); });
    boost::intrusive_ptr<FeedInput> input(new FeedInput);
    std::string written;
    auto channel = ReaderOver(input, written);
    channel->SetListener(&listener);
    input->Push(Frame("kept") + Frame("never"));
    EXPECT_EQ(ReadMessage(*channel, 4), "kept");
    std::uint8_t buffer[8];
    EXPECT_EQ(channel->Read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(log.Matching("listener failed").size(), 1u);
    channel->SetListener(nullptr);
}

// A Read waiting for a message wakes and returns 0 when the reader ends.
TEST(ChannelRobustness, WaitingConsumerWakesWhenTheInputEnds) {
    boost::intrusive_ptr<FeedInput> input(new FeedInput);
    std::string written;
    auto channel = ReaderOver(input, written);
    std::uint64_t result = 1;
    std::thread consumer([&] {
        std::uint8_t buffer[4];
        result = channel->Read(buffer, sizeof buffer);
    });
    ASSERT_TRUE(input->WaitForBlockedRead(1));
    input->Push(Length(4).substr(0, 2));
    input->Close();
    {
        Watchdog watchdog("a consumer waiting on an ended reader");
        consumer.join();
    }
    EXPECT_EQ(result, 0u);
    // And every later Read returns at once.
    std::uint8_t buffer[4];
    EXPECT_EQ(channel->Read(buffer, sizeof buffer), 0u);
}

// A Read asking for more than is left hands out the rest and completes the
// message, so the next one comes.
TEST(ChannelRobustness, ReadBeyondTheMessageHandsOutWhatIsLeft) {
    std::string wire = Frame("hello") + Frame("world!");
    std::string written;
    auto channel = ReaderOver(DataInputString::Create(&wire), written);
    std::uint8_t buffer[100];
    ASSERT_EQ(channel->Read(buffer, 2), 2u);
    ASSERT_EQ(channel->Read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "llo");
    ASSERT_EQ(channel->Read(buffer, sizeof buffer), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 6), "world!");
    EXPECT_FALSE(channel->IsDataAvailable());
}

} // namespace
