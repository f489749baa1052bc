// Writing frames, the channel without a reader thread, and Cancel.
#include "ChannelTestSupport.h"

using namespace ChannelTest;

namespace {

TEST(ChannelWrite, PutsTheLengthThenThePayloadAndReturnsThePayloadCount) {
    // The output reports one byte fewer than asked: Write passes on what
    // the output says of the payload.
    boost::intrusive_ptr<RecordingOutput> output(
        new RecordingOutput([](std::uint64_t size) { return size == 8 ? 8 : size - 1; }));
    std::string empty;
    auto channel = CommunicationChannel::Create(DataInputString::Create(&empty), output, false);
    const std::string data = "hello";
    EXPECT_EQ(channel->Write(Bytes(data), data.size()), 4u);
    const std::vector<std::string> expected = {std::string("\x05\0\0\0\0\0\0\0", 8), "hello"};
    EXPECT_EQ(output->Writes(), expected);
}

TEST(ChannelWrite, LengthIsLittleEndianOverAllEightBytes) {
    boost::intrusive_ptr<RecordingOutput> output(new RecordingOutput);
    std::string empty;
    auto channel = CommunicationChannel::Create(DataInputString::Create(&empty), output, false);
    const std::string data = Pattern(0x10203, 3);
    channel->Write(Bytes(data), data.size());
    ASSERT_EQ(output->Writes().size(), 2u);
    EXPECT_EQ(output->Writes()[0], std::string("\x03\x02\x01\0\0\0\0\0", 8));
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
    auto channel = CommunicationChannel::Create(DataInputString::Create(&wire), DataOutputString::Create(&written), false);
    ASSERT_EQ(channel->ReadDataSize(), 5u);
    EXPECT_EQ(ReadMessage(*channel, 5), "first");
    ASSERT_EQ(channel->ReadDataSize(), 300u);
    EXPECT_EQ(ReadMessage(*channel, 300), Pattern(300, 2));
    EXPECT_EQ(channel->ReadDataSize(), 0u);
    EXPECT_FALSE(channel->IsDataAvailable());
}

// A length that arrives in pieces is gathered; one cut short is no length.
TEST(ChannelDirect, ReadDataSizeGathersShortReadsAndReportsACutLengthAsTheEnd) {
    boost::intrusive_ptr<ShortReadInput> input(new ShortReadInput(Length(0x0102030405060708ull) + Length(9).substr(0, 5), 3));
    std::string written;
    auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&written), false);
    EXPECT_EQ(channel->ReadDataSize(), 0x0102030405060708ull);
    EXPECT_EQ(channel->ReadDataSize(), 0u);
}

TEST(ChannelCancel, ThroughEitherFaceCancelsTheInputOnly) {
    boost::intrusive_ptr<FeedInput> input(new FeedInput);
    boost::intrusive_ptr<RecordingOutput> output(new RecordingOutput);
    auto channel = CommunicationChannel::Create(input, output, false);
    IByteDataOutput& asOutput = *channel;
    IByteDataInput& asInput = *channel;
    asOutput.Cancel();
    EXPECT_EQ(input->CancelCalls(), 1);
    asInput.Cancel();
    EXPECT_EQ(input->CancelCalls(), 2);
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
    boost::intrusive_ptr<ThrowingInput> input(
        new ThrowingInput("", [] { BOOST_THROW_EXCEPTION(IOException()); }));
    boost::intrusive_ptr<RecordingOutput> output(
        new RecordingOutput([](std::uint64_t) -> std::uint64_t { throw std::runtime_error("output failed"); }));
    auto channel = CommunicationChannel::Create(input, output, false);
    std::uint8_t buffer[4];
    EXPECT_THROW(channel->Read(buffer, sizeof buffer), IOException);
    EXPECT_THROW(channel->ReadDataSize(), IOException);
    EXPECT_THROW(channel->Write(buffer, sizeof buffer), std::runtime_error);
}

} // namespace
