// Writing frames, the channel without a reader thread, and Cancel.
#include "ChannelTestSupport.h"

using namespace ChannelTest;

namespace {

// Takes at most one 4096-byte chunk of each Write, as a pipe does, and
// records where each Write's bytes came from.
class ChunkRecordingOutput final : public RefCounted<IByteDataOutput> {
public:
    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override {
        const std::uint64_t count = std::min<std::uint64_t>(size, 4096);
        writes.push_back({data, count});
        taken.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
        return count;
    }

    struct Chunk {
        const std::uint8_t* from;
        std::uint64_t size;
    };
    std::vector<Chunk> writes;
    std::string taken;
};

// A frame that fits in one chunk goes out in one Write with its length. A
// longer one goes with its length up to the first chunk boundary of the
// sender's buffer, so that each later chunk is read from one page of it,
// wherever the buffer starts; the bytes on the wire are the same.
TEST(ChannelWrite, ChunksFollowTheSendersPageBoundaries) {
    const struct {
        std::uint64_t size;
        std::uint64_t offset; // of the data within its page
        std::vector<std::uint64_t> writes;
    } cases[] = {
        {5, 0, {13}},
        {4088, 0, {4096}},
        {4088, 100, {4096}},
        {4089, 0, {8, 4089}},
        {4089, 4000, {104, 3993}},
        {10000, 0, {8, 4096, 4096, 1808}},
        {10000, 16, {4088, 4096, 1824}},
        {10000, 4090, {14, 4096, 4096, 1802}},
        {10000, 3, {4096, 5, 4096, 1811}}, // the length and the head are more than one chunk
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes at " << c.offset);
        std::vector<std::uint8_t> storage(static_cast<std::size_t>(c.size + 2 * 4096));
        const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
        std::uint8_t* const data = storage.data() + (4096 - address % 4096) % 4096 + c.offset;
        const std::string payload = Pattern(static_cast<std::size_t>(c.size), 7);
        std::memcpy(data, payload.data(), payload.size());
        boost::intrusive_ptr<ChunkRecordingOutput> output(new ChunkRecordingOutput);
        std::string empty;
        auto channel = CommunicationChannel::Create(DataInputString::Create(&empty), output, false);
        EXPECT_EQ(channel->Write(data, c.size), c.size);
        std::vector<std::uint64_t> sizes;
        for (const auto& write : output->writes) {
            sizes.push_back(write.size);
            if (write.from >= data && write.from < data + c.size) {
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(write.from) % 4096, 0u)
                    << "a chunk read from " << write.from - data << " bytes into the data";
            }
        }
        EXPECT_EQ(sizes, c.writes);
        EXPECT_EQ(output->taken, Frame(payload));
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
