// Destroying a channel in each state of its reader.
#include "ChannelTestSupport.h"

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
