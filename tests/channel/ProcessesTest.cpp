// Channels between two processes: this test holds the server ends, the peer
// program (tests/peers/channel_peer.cpp) the client ends and echoes every
// message. Over Default-protocol pipes (whole transfers), Raw-protocol pipes
// and a duplex pipe (one chunk a call), and the child's standard streams.
#include "ChannelTestSupport.h"

#include "support/ChildProcess.h"
#include "support/LogCapture.h"

#include <atomic>
#include <future>
#include <memory>
#include <random>

using namespace ChannelTest;
using OrvaneTest::ChildProcess;

namespace {

constexpr std::chrono::seconds kExchangeLimit{45};

std::string ChannelPeerPath() {
    return ORVANE_CHANNEL_PEER_PATH;
}

// A few hundred sizes from 1 byte to 100 KiB: the edges of the length, the
// pipe buffer, the reader's growth steps, the shared ring and a large
// transfer, then sizes spread evenly on a log scale, in a fixed
// pseudo-random order.
std::vector<std::size_t> MessageSizes(std::size_t count) {
    std::vector<std::size_t> sizes = {1,    2,     7,     8,     9,      100,    4095,   4096,    4097,   8191,
                                      8192, 65535, 65536, 65537, 102400, 262143, 262145, 1048577, 3145733};
    std::mt19937 random(20261222);
    std::uniform_real_distribution<double> exponent(0.0, std::log(102400.0));
    while (sizes.size() < count)
        sizes.push_back(static_cast<std::size_t>(std::exp(exponent(random))));
    std::shuffle(sizes.begin() + 4, sizes.end(), random);
    return sizes;
}

// Sends every message from a second thread while this one reads the echoes,
// so that neither side's pipe fills while the other waits; then sends the
// end of the stream and expects the peer's.
void ExchangeAndCheck(boost::intrusive_ptr<IByteDataInput> input, boost::intrusive_ptr<IByteDataOutput> output,
                      std::size_t count) {
    const std::vector<std::size_t> sizes = MessageSizes(count);
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        messages.push_back(Pattern(sizes[i], static_cast<unsigned>(i)));

    Watchdog watchdog("an exchange between two processes", kExchangeLimit);
    auto channel = CommunicationChannel::Create(std::move(input), std::move(output), true);
    RecordingListener listener;
    channel->SetListener(&listener);
    auto sending = std::async(std::launch::async, [&] {
        std::uint64_t sent = 0;
        for (const std::string& message : messages)
            sent += channel->Write(Bytes(message), message.size());
        channel->Write(nullptr, 0);
        return sent;
    });
    std::size_t intact = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string echo = ReadMessage(*channel, messages[i].size());
        if (echo == messages[i])
            ++intact;
        else
            ADD_FAILURE() << "message " << i << " of " << messages[i].size() << " bytes came back as " << echo.size()
                          << " bytes" << (echo.size() == messages[i].size() ? ", altered" : "");
    }
    EXPECT_EQ(intact, messages.size());
    // The peer's end of the stream ends our reader: no further message.
    std::uint8_t byte;
    EXPECT_EQ(channel->Read(&byte, 1), 0u);
    std::uint64_t total = 0;
    for (const std::string& message : messages)
        total += message.size();
    EXPECT_EQ(sending.get(), total);
    channel->SetListener(nullptr);
    std::vector<std::uint64_t> expected(sizes.begin(), sizes.end());
    EXPECT_EQ(listener.Sizes(), expected);
}

std::unique_ptr<IByteDataInputProtocol> InputProtocol(const std::string& protocol) {
    if (protocol == "raw")
        return std::make_unique<ByteDataInputRawProtocol>();
    return std::make_unique<ByteDataInputDefaultProtocol>();
}

std::unique_ptr<IByteDataOutputProtocol> OutputProtocol(const std::string& protocol) {
    if (protocol == "raw")
        return std::make_unique<ByteDataOutputRawProtocol>();
    return std::make_unique<ByteDataOutputDefaultProtocol>();
}

class ChannelOverPipes : public testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Protocols, ChannelOverPipes, testing::Values("default", "raw"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// The typical exchange: the server ends here, the client ends in the child,
// one pipe each way, a channel with a reader and a listener on each side.
TEST_P(ChannelOverPipes, TwoProcessesExchangeHundredsOfMessagesIntact) {
    const std::string toChild = GeneratePipeName(), fromChild = GeneratePipeName();
    auto output = DataOutputPipe::Create(toChild, OutputProtocol(GetParam()), true);
    auto input = DataInputPipe::Create(fromChild, InputProtocol(GetParam()), true);
    ChildProcess child(ChannelPeerPath(), {"echo", GetParam(), toChild, fromChild});
    ExchangeAndCheck(input, output, 300);
    input.reset();
    output.reset();
    EXPECT_EQ(child.Wait(kPatience), 0);
}

// Counts what the reader takes from the input it wraps.
class CountingInput final : public RefCounted<IByteDataInput> {
public:
    explicit CountingInput(boost::intrusive_ptr<IByteDataInput> inner) : inner(std::move(inner)) {}
    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        const std::uint64_t count = inner->Read(buffer, size);
        taken += count;
        return count;
    }
    void Cancel() override { inner->Cancel(); }
    std::atomic<std::uint64_t> taken{0};

private:
    boost::intrusive_ptr<IByteDataInput> inner;
};

// A peer that dies inside a frame: the frame is not published, a consumer
// gets 0 at once, and nothing hangs.
TEST_P(ChannelOverPipes, PeerDyingInsideAFrameEndsTheReaderWithoutAMessage) {
    OrvaneTest::LogCapture log;
    const std::string fromChild = GeneratePipeName();
    boost::intrusive_ptr<CountingInput> input(
        new CountingInput(DataInputPipe::Create(fromChild, InputProtocol(GetParam()), true)));
    ChildProcess child(ChannelPeerPath(), {"half-frame", fromChild});
    std::string written;
    auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&written), true);
    RecordingListener listener;
    channel->SetListener(&listener);
    // The length of 1000 has arrived; the reader waits inside the payload.
    ASSERT_TRUE(WaitUntil([&] { return input->taken >= 8; }));
    child.Kill();
    {
        Watchdog watchdog("a Read after the peer died");
        std::uint8_t buffer[1000];
        EXPECT_EQ(channel->Read(buffer, sizeof buffer), 0u);
    }
    EXPECT_FALSE(channel->IsDataAvailable());
    EXPECT_TRUE(listener.Sizes().empty());
    channel->SetListener(nullptr);
    // A Default protocol reports the end as a short count, so the reader's
    // next Read meets the closed pipe: at most one ERROR line of the channel.
    std::size_t channelErrors = 0;
    for (const auto& line : log.Lines())
        channelErrors += line.file == "CommunicationChannel.cpp" && line.severity == google::GLOG_ERROR;
    EXPECT_LE(channelErrors, 1u);
}

// The same cut seen in the log: over a Default protocol the pipe closes
// itself and refuses the reader's next Read, which is the end of the input,
// not a failure. At most one WARNING of the channel, naming the cut (10 of
// the 1000 payload bytes), and no ERROR or call stack anywhere.
TEST_P(ChannelOverPipes, PeerCuttingAFrameShortLogsOneWarningAndNoStack) {
    OrvaneTest::LogCapture log;
    const std::string fromChild = GeneratePipeName();
    boost::intrusive_ptr<CountingInput> input(
        new CountingInput(DataInputPipe::Create(fromChild, InputProtocol(GetParam()), true)));
    ChildProcess child(ChannelPeerPath(), {"half-frame", fromChild});
    std::string written;
    auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&written), true);
    // The peer wrote the 18 bytes at once; a Default protocol hands out the
    // payload only when the frame is whole, a Raw one as it comes.
    const std::uint64_t seen = GetParam() == "default" ? 8 : 18;
    ASSERT_TRUE(WaitUntil([&] { return input->taken >= seen; }));
    child.Kill();
    {
        Watchdog watchdog("a Read after the peer cut a frame");
        std::uint8_t buffer[1000];
        EXPECT_EQ(channel->Read(buffer, sizeof buffer), 0u);
    }
    std::vector<OrvaneTest::LogLine> warnings;
    for (const auto& line : log.Lines()) {
        EXPECT_NE(line.severity, google::GLOG_ERROR) << line.file << ": " << line.message;
        EXPECT_EQ(line.message.find('\n'), std::string::npos) << line.message;
        if (line.file == "CommunicationChannel.cpp")
            warnings.push_back(line);
    }
    ASSERT_LE(warnings.size(), 1u);
    if (GetParam() == "default") {
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].severity, google::GLOG_WARNING);
        EXPECT_NE(warnings[0].message.find("10 of 1000"), std::string::npos) << warnings[0].message;
    }
}

// Both directions over one pipe: the duplex pipe moves one chunk a call each
// way, and is read by the reader thread while the sender writes.
TEST(ChannelOverDuplexPipe, TwoProcessesExchangeHundredsOfMessagesIntact) {
    const std::string name = GeneratePipeName(), readyName = GeneratePipeName();
    std::uint64_t bufferSize = 0;
    auto duplex = DataInputOutputPipe::Create(name, true, bufferSize);
    auto ready = DataInputPipe::Create(readyName, true);
    ChildProcess child(ChannelPeerPath(), {"echo-duplex", name, readyName});
    {
        // The duplex server end does not wait for its client: start only
        // once the child has opened it.
        Watchdog watchdog("the child opening the duplex pipe");
        std::uint8_t byte = 0;
        ASSERT_EQ(ready->Read(&byte, 1), 1u);
    }
    ExchangeAndCheck(duplex, duplex, 300);
    duplex.reset();
    EXPECT_EQ(child.Wait(kPatience), 0);
}

// The child's standard input and output carry the frames (Raw protocols).
TEST(ChannelOverStandardStreams, ChildEchoesEveryMessageIntact) {
    const std::vector<std::size_t> sizes = MessageSizes(60);
    std::string wire;
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        messages.push_back(Pattern(sizes[i], static_cast<unsigned>(i)));
        wire += Frame(messages.back());
    }
    wire += Length(0);
    ChildProcess::Options pipes;
    pipes.pipeStdin = true;
    pipes.pipeStdout = true;
    ChildProcess child(ChannelPeerPath(), {"echo-std"}, pipes);
    // Fed from a second thread: the child answers while it reads.
    auto feeding = std::async(std::launch::async, [&] {
        const bool fed = child.WriteStdin(wire);
        child.CloseStdin();
        return fed;
    });
    const std::string answer = child.ReadStdoutToEnd(kExchangeLimit);
    EXPECT_TRUE(feeding.get());
    EXPECT_EQ(child.Wait(kPatience), 0);
    std::string expected;
    for (const std::string& message : messages)
        expected += Frame(message);
    expected += Length(0);
    EXPECT_EQ(answer.size(), expected.size());
    EXPECT_TRUE(answer == expected);
}

} // namespace
