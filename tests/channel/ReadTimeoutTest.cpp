// A channel Read with a time-out: it gives up while the peer is silent,
// takes nothing, and the channel goes on. The time-outs are short; every
// wait for what must come is bounded by the suite's patience.
#include "ChannelTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace Orvane::Core;
using namespace ChannelTest;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds Short{150};

bool TimesOut(IByteDataInput& channel, std::uint64_t size) {
    std::string buffer(static_cast<std::size_t>(size), '\0');
    try {
        channel.Read(reinterpret_cast<std::uint8_t*>(&buffer[0]), size);
    } catch (const TimeoutException& timeout) {
        EXPECT_EQ(TransferredBefore(timeout), 0u);
        return true;
    }
    return false;
}

// Small messages (which a consumer spins for) and one larger than a pipe
// buffer (which the reader may put straight into a waiting buffer).
TEST(ChannelReadTimeout, TimesOutWhileThePeerIsSilentThenGetsTheMessage) {
    for (const std::size_t size : {std::size_t(5), std::size_t(20000)}) {
        SCOPED_TRACE(size);
        boost::intrusive_ptr<FeedInput> input(new FeedInput());
        boost::intrusive_ptr<RecordingOutput> output(new RecordingOutput());
        auto channel = CommunicationChannel::Create(input, output, true);
        ASSERT_TRUE(CommunicationChannel::SetReadTimeout(*channel, Short));
        EXPECT_TRUE(TimesOut(*channel, size));
        EXPECT_TRUE(TimesOut(*channel, size));
        const std::string message = Pattern(size, 7);
        input->Push(Frame(message));
        ASSERT_TRUE(
            CommunicationChannel::SetReadTimeout(*channel, std::chrono::duration_cast<milliseconds>(kPatience)));
        EXPECT_EQ(ReadMessage(*channel, size), message);
        // Nothing was taken by the reads that timed out.
        input->Push(Frame("next"));
        EXPECT_EQ(ReadMessage(*channel, 4), "next");
        input->Close();
    }
}

// A time-out throws and leaves the channel going; a Cancel and the end of
// the input make Read return 0, as they always have.
TEST(ChannelReadTimeout, IsToldApartFromACancelAndTheEnd) {
    struct Case {
        const char* what;
        void (*cause)(IDataChannel&, FeedInput&);
        bool timesOut;
    };
    const Case cases[] = {
        {"time-out", [](IDataChannel&, FeedInput&) {}, true},
        {"cancel", [](IDataChannel& channel, FeedInput&) { static_cast<IByteDataInput&>(channel).Cancel(); }, false},
        {"end", [](IDataChannel&, FeedInput& input) { input.Close(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boost::intrusive_ptr<FeedInput> input(new FeedInput());
        boost::intrusive_ptr<RecordingOutput> output(new RecordingOutput());
        auto channel = CommunicationChannel::Create(input, output, true);
        ASSERT_TRUE(CommunicationChannel::SetReadTimeout(*channel, Short));
        c.cause(*channel, *input);
        std::uint8_t byte = 0;
        bool timedOut = false;
        std::uint64_t count = 99;
        try {
            count = channel->Read(&byte, 1);
        } catch (const TimeoutException&) {
            timedOut = true;
        }
        EXPECT_EQ(timedOut, c.timesOut);
        if (!timedOut) {
            EXPECT_EQ(count, 0u);
        }
        input->Close();
    }
}

TEST(ChannelReadTimeout, OnlyAChannelWithAReaderTakesOne) {
    boost::intrusive_ptr<FeedInput> input(new FeedInput());
    boost::intrusive_ptr<RecordingOutput> output(new RecordingOutput());
    auto direct = CommunicationChannel::Create(input, output, false);
    EXPECT_FALSE(CommunicationChannel::SetReadTimeout(*direct, Short));
    input->Close();
}

} // namespace
