// Writing frames, the channel without a reader thread, and Cancel.
#include "ChannelTestSupport.h"

using namespace ChannelTest;

namespace {

// The length and as much of the payload as fits in one chunk go out in one
// Write: a small message is one transfer on a pipe, a large one costs none
// for its length.
TEST(ChannelWrite, TheLengthGoesOutWithTheFirstChunkOfThePayload) {
    const struct {
        std::uint64_t size;
        std::vector<std::uint64_t> writes;
    } cases[] = {
        {5, {13}},
        {4088, {4096}},
        {4089, {4096, 1}},
        {10000, {4096, 5912}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        boost::intrusive_ptr<RecordingOutput> output(new RecordingOutput);
        std::string empty;
        auto channel = CommunicationChannel::Create(DataInputString::Create(&empty), output, false);
        const std::string data = Pattern(c.size, 7);
        EXPECT_EQ(channel->Write(Bytes(data), data.size()), c.size);
        std::vector<std::uint64_t> sizes;
        for (const std::string& write : output->Writes())
            sizes.push_back(write.size());
        EXPECT_EQ(sizes, c.writes);
        EXPECT_EQ(output->Taken(), Frame(data));
    }
}

// An output that takes part of each request (a Raw protocol moves one chunk
// a call) still gets whole frames; one that stops taking bytes ends the
// frame there, and a frame without its whole length sends no payload.
TEST(ChannelWrite, ShortWritesAreCompletedAndAnEndedOutputStopsTheFrame) {
    const std::string data = Pattern(10000, 4);
    const struct {
        const char* what;
        std::function<std::uint64_t(std::uint64_t)> taking; // of each request, given the bytes taken so far
        std::uint64_t stopAfter;                            // the output takes nothing past this many bytes
        std::uint64_t result;
        std::string wire;
    } cases[] = {
        {"all at once", nullptr, UINT64_MAX, 10000, Frame(data)},
        {"3 bytes a call", [](std::uint64_t) { return 3; }, UINT64_MAX, 10000, Frame(data)},
        {"4096 bytes a call", [](std::uint64_t) { return 4096; }, UINT64_MAX, 10000, Frame(data)},
        {"ends inside the payload", nullptr, 8 + 5000, 5000, Frame(data).substr(0, 8 + 5000)},
        {"ends inside the length", nullptr, 5, 0, Length(10000).substr(0, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint64_t sent = 0;
        boost::intrusive_ptr<RecordingOutput> output(new RecordingOutput([&](std::uint64_t size) {
            std::uint64_t count = c.taking ? std::min(size, c.taking(sent)) : size;
            count = std::min(count, c.stopAfter - std::min(c.stopAfter, sent));
            sent += count;
            return count;
        }));
        std::string empty;
        auto channel = CommunicationChannel::Create(DataInputString::Create(&empty), output, false);
        EXPECT_EQ(channel->Write(Bytes(data), data.size()), c.result);
        EXPECT_EQ(output->Taken(), c.wire);
    }
}

TEST(ChannelWrite, LengthIsLittleEndianOverAllEightBytes) {
    boost::intrusive_ptr<RecordingOutput> output(new RecordingOutput);
    std::string empty;
    auto channel = CommunicationChannel::Create(DataInputString::Create(&empty), output, false);
    const std::string data = Pattern(0x10203, 3);
    channel->Write(Bytes(data), data.size());
    EXPECT_EQ(output->Taken().substr(0, 8), std::string("\x03\x02\x01\0\0\0\0\0", 8));
}

TEST(ChannelWrite, ZeroSizeSendsTheEndOfStreamThatStopsAPeerReader) {
    std::string wire;
    auto writer = CommunicationChannel::Create(DataInputString::Create(&wire), DataOutputString::Create(&wire), false);
    EXPECT_EQ(writer->Write(nullptr, 0), 0u);
    EXPECT_EQ(wire, std::string(8, '\0'));
    const std::string after = "never read";
    writer->Write(Bytes(after), after.size());

    RecordingListener listener;
    boost::intrusive_ptr<FeedInput> input(new FeedInput);
    std::string unused;
    auto reader = CommunicationChannel::Create(input, DataOutputString::Create(&unused), true);
    reader->SetListener(&listener);
    input->Push(wire);
    std::uint8_t buffer[16];
    EXPECT_EQ(reader->Read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(input->Consumed(), 8u);
    EXPECT_TRUE(listener.Sizes().empty());
    reader->SetListener(nullptr);
}

TEST(ChannelDirect, ReadGoesStraightToTheInput) {
    const std::string wire = Frame("abcdefg");
    boost::intrusive_ptr<ShortReadInput> input(new ShortReadInput(wire, 3));
    std::string written;
    auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&written), false);
    RecordingListener listener;
    channel->SetListener(&listener);
    std::uint8_t buffer[32];
    // Exactly the input's counts, framing bytes included.
    EXPECT_EQ(channel->Read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), wire.substr(0, 3));
    EXPECT_FALSE(channel->IsDataAvailable());
    EXPECT_TRUE(listener.Sizes().empty());
}

TEST(ChannelDirect, ReadDataSizeThenReadTakesOneFrame) {
    std::string wire = Frame("first") + Frame(Pattern(300, 2)) + Length(0);
    std::string written;
    auto channel =
        CommunicationChannel::Create(DataInputString::Create(&wire), DataOutputString::Create(&written), false);
    ASSERT_EQ(channel->ReadDataSize(), 5u);
    EXPECT_EQ(ReadMessage(*channel, 5), "first");
    ASSERT_EQ(channel->ReadDataSize(), 300u);
    EXPECT_EQ(ReadMessage(*channel, 300), Pattern(300, 2));
    EXPECT_EQ(channel->ReadDataSize(), 0u);
    EXPECT_FALSE(channel->IsDataAvailable());
}

// A length that arrives in pieces is gathered; one cut short is no length.
TEST(ChannelDirect, ReadDataSizeGathersShortReadsAndReportsACutLengthAsTheEnd) {
    boost::intrusive_ptr<ShortReadInput> input(
        new ShortReadInput(Length(0x0102030405060708ull) + Length(9).substr(0, 5), 3));
    std::string written;
    auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&written), false);
    EXPECT_EQ(channel->ReadDataSize(), 0x0102030405060708ull);
    EXPECT_EQ(channel->ReadDataSize(), 0u);
}

TEST(ChannelCancel, ThroughEitherFaceOrTheChannelCancelsTheInputOnly) {
    boost::intrusive_ptr<FeedInput> input(new FeedInput);
    boost::intrusive_ptr<RecordingOutput> output(new RecordingOutput);
    auto channel = CommunicationChannel::Create(input, output, false);
    IByteDataOutput& asOutput = *channel;
    IByteDataInput& asInput = *channel;
    asOutput.Cancel();
    EXPECT_EQ(input->CancelCalls(), 1);
    asInput.Cancel();
    EXPECT_EQ(input->CancelCalls(), 2);
    channel->Cancel();
    EXPECT_EQ(input->CancelCalls(), 3);
    EXPECT_EQ(output->CancelCalls(), 0);
}

// Cancel does not stop the reader: an input that gives up one read returns
// 0 there, which the reader takes for the end of the input.
TEST(ChannelCancel, ReachesAReaderBlockedInTheInput) {
    boost::intrusive_ptr<FeedInput> input(new FeedInput);
    boost::intrusive_ptr<RecordingOutput> output(new RecordingOutput);
    auto channel = CommunicationChannel::Create(input, output, true);
    ASSERT_TRUE(input->WaitForBlockedRead(1));
    static_cast<IByteDataOutput&>(*channel).Cancel();
    std::uint8_t buffer[4];
    EXPECT_EQ(channel->Read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(output->CancelCalls(), 0);
}

TEST(ChannelDirect, ExceptionsOfTheStreamsReachTheCaller) {
    boost::intrusive_ptr<ThrowingInput> input(new ThrowingInput("", [] { BOOST_THROW_EXCEPTION(IOException()); }));
    boost::intrusive_ptr<RecordingOutput> output(
        new RecordingOutput([](std::uint64_t) -> std::uint64_t { throw std::runtime_error("output failed"); }));
    auto channel = CommunicationChannel::Create(input, output, false);
    std::uint8_t buffer[4];
    EXPECT_THROW(channel->Read(buffer, sizeof buffer), IOException);
    EXPECT_THROW(channel->ReadDataSize(), IOException);
    EXPECT_THROW(channel->Write(buffer, sizeof buffer), std::runtime_error);
}

} // namespace
