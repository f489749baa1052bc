// The channel with a reader thread: one pending message at a time, the
// listener's calls, and reading a message in pieces.
#include "Channel/Mailbox.h"
#include "ChannelTestSupport.h"

#include <algorithm>
#include <future>

using namespace ChannelTest;

namespace {

// Runs a channel over in-memory strings whose whole input is there from the start, so a reader
// thread may take the first message before the constructor returns. The input and output keep
// pointers to the struct's own strings, hence `&this->wire` and not the moved-from parameter of
// the same name. The strings are declared first so that they are destroyed last, after the channel
// and the streams that use them.
struct OverString {
    explicit OverString(std::string wire, bool useReaderThread = true)
        : wire(std::move(wire)),
          input(DataInputString::Create(&this->wire)),
          output(DataOutputString::Create(&written)) {
        channel = CommunicationChannel::Create(input, output, useReaderThread);
    }
    std::string wire, written;
    boost::intrusive_ptr<IDataInput> input;
    boost::intrusive_ptr<IDataOutput> output;
    boost::intrusive_ptr<IDataChannel> channel;
};

// The listener is set before anything is pushed, so the first message can't slip past it. A string
// input, readable at once, would leave that to chance.
TEST(ChannelReader, AnnouncesAMessageOnceAndHandsItOut) {
    RecordingListener listener;
    boost::intrusive_ptr<FeedInput> input(new FeedInput);
    std::string written;
    auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&written), true);
    channel->SetListener(&listener);
    input->Push(Frame("abc") + Length(0));

    ASSERT_TRUE(WaitUntil([&] { return channel->IsDataAvailable(); }));
    // Checked without a wait: the listener must have been called by the time the message shows as
    // available.
    EXPECT_EQ(listener.Sizes(), std::vector<std::uint64_t>{3});
    EXPECT_EQ(ReadMessage(*channel, 3), "abc");
    EXPECT_FALSE(channel->IsDataAvailable());

    // The reader then takes the zero length and ends: no further call, and
    // a Read finds no message rather than waiting.
    ASSERT_TRUE(WaitUntil([&] { return input->Consumed() == 8 + 3 + 8; }));
    std::uint8_t buffer[4];
    // The buffer has room and the channel is still open, so only the reader's end makes this
    // return 0. The zero length is neither a message nor an announcement, and the listener's list
    // stays at one entry.
    EXPECT_EQ(channel->Read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(listener.Sizes(), std::vector<std::uint64_t>{3});
    channel->SetListener(nullptr);
}

// Reads a message of 10 bytes as 4 and then 6. In between, the message still counts as pending and
// the input stands at 18, the 8 bytes of length plus the 10 of payload: a partly read message must
// hold the reader back just as an unread one does.
TEST(ChannelReader, MessageReadInPiecesKeepsTheNextFrameInTheInput) {
    const std::string first = "0123456789";
    OverString s(Frame(first) + Frame("next"));
    std::uint8_t buffer[10];
    ASSERT_EQ(s.channel->Read(buffer, 4), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "0123");
    EXPECT_TRUE(s.channel->IsDataAvailable());
    EXPECT_EQ(s.input->GetPosition(), 8u + first.size());
    ASSERT_EQ(s.channel->Read(buffer, 6), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 6), "456789");
    EXPECT_EQ(ReadMessage(*s.channel, 4), "next");
}

// All four frames are pushed at once, so nothing but the unread message keeps the reader from
// going on. The consumed count must stop at 11, 25, 34 and 5042 bytes, which is 8 more than the
// payload for each frame.
TEST(ChannelReader, ListenerHearsEachMessageInOrderAndOnlyAfterTheLastWasRead) {
    RecordingListener listener;
    boost::intrusive_ptr<FeedInput> input(new FeedInput);
    std::string written;
    auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&written), true);
    channel->SetListener(&listener);
    const std::vector<std::string> messages = {"one", "second", "x", Pattern(5000, 1)};
    std::string wire;
    for (const auto& message : messages)
        wire += Frame(message);
    input->Push(wire);

    std::vector<std::uint64_t> expected;
    std::uint64_t consumedSoFar = 0;
    for (const auto& message : messages) {
        consumedSoFar += 8 + message.size();
        expected.push_back(message.size());
        // The reader works on its own thread after each read, so the test waits for the
        // announcement before it looks at the byte count.
        ASSERT_TRUE(WaitUntil([&] { return listener.Sizes().size() == expected.size(); }));
        // One pending message: the reader has not touched the next frame.
        EXPECT_EQ(input->Consumed(), consumedSoFar);
        EXPECT_EQ(listener.Sizes(), expected);
        EXPECT_EQ(ReadMessage(*channel, message.size()), message);
    }
    channel->SetListener(nullptr);
}

// The wait for the first message comes before SetListener, so that message is already pending and
// is not announced afterwards. Only the 7 bytes of the second are heard.
TEST(ChannelReader, ListenerSetWhileAMessageIsPendingHearsOnlyTheNext) {
    OverString s(Frame("first") + Frame("second!"));
    ASSERT_TRUE(WaitUntil([&] { return s.channel->IsDataAvailable(); }));
    RecordingListener listener;
    s.channel->SetListener(&listener);
    EXPECT_EQ(ReadMessage(*s.channel, 5), "first");
    EXPECT_EQ(ReadMessage(*s.channel, 7), "second!");
    EXPECT_EQ(listener.Sizes(), std::vector<std::uint64_t>{7});
    // The listener is declared after the channel's holder and so is destroyed before it. It has to
    // be detached here, or the channel would be left with a dangling pointer.
    s.channel->SetListener(nullptr);
}

TEST(ChannelReader, RemovedListenerIsNotCalledAndTheMessageStillArrives) {
    RecordingListener listener;
    boost::intrusive_ptr<FeedInput> input(new FeedInput);
    std::string written;
    auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&written), true);
    channel->SetListener(&listener);
    channel->SetListener(nullptr);
    input->Push(Frame("quiet"));
    EXPECT_EQ(ReadMessage(*channel, 5), "quiet");
    EXPECT_TRUE(listener.Sizes().empty());
}

// The listener runs before a waiting consumer is woken: when Read returns,
// the listener has been told.
TEST(ChannelReader, ListenerRunsBeforeTheWaitingConsumerWakes) {
    RecordingListener listener;
    boost::intrusive_ptr<FeedInput> input(new FeedInput);
    std::string written;
    auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&written), true);
    channel->SetListener(&listener);
    std::string received;
    std::vector<std::uint64_t> heardBeforeWake;
    std::thread consumer([&] {
        received = ReadMessage(*channel, 4);
        // Taken on the consumer's thread straight after Read returns. A look from the main thread
        // after the join could also pass if the listener had run too late.
        heardBeforeWake = listener.Sizes();
    });
    ASSERT_TRUE(input->WaitForBlockedRead(1));
    input->Push(Frame("wake"));
    {
        Watchdog watchdog("the consumer's Read");
        consumer.join();
    }
    EXPECT_EQ(received, "wake");
    EXPECT_EQ(heardBeforeWake, std::vector<std::uint64_t>{4});
    channel->SetListener(nullptr);
}

// Consumers waiting together, each with a buffer smaller than the message:
// the one woken reads its piece and leaves the rest to the next, and so on
// until the message has been read to its end.
TEST(ChannelReader, APartialReadWakesTheNextWaitingConsumerForTheRest) {
    boost::intrusive_ptr<FeedInput> input(new FeedInput);
    std::string written;
    auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&written), true);
    IDataChannel* raw = channel.get();
    const std::string payload = Pattern(250, 9);
    std::vector<std::future<std::string>> pieces;
    for (int i = 0; i < 3; ++i)
        pieces.push_back(std::async(std::launch::async, [raw] {
            std::string piece(100, '\0');
            piece.resize(static_cast<std::size_t>(raw->Read(reinterpret_cast<std::uint8_t*>(&piece[0]), 100)));
            return piece;
        }));
    // Declared after the futures so that it is destroyed before them. The destructor of a future
    // from std::async waits for its task, so a failed assertion would hang on a consumer still in
    // Read unless the Cancel came first.
    struct CancelOnExit {
        IDataChannel* channel;
        ~CancelOnExit() { static_cast<IByteDataInput*>(channel)->Cancel(); }
    } cancelOnExit{raw};
    // Long enough for all three to be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    input->Push(Frame(payload));
    std::vector<std::string> got;
    for (auto& piece : pieces) {
        ASSERT_EQ(piece.wait_for(kPatience), std::future_status::ready) << "a piece of the message was left unread";
        got.push_back(piece.get());
    }
    // In the order they were taken: by size, as the last piece is short.
    std::sort(got.begin(), got.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], payload.substr(200));
    // The two full pieces are equal in size, so the sort can't tell which was taken first, and
    // either order is accepted.
    EXPECT_TRUE((got[0] + got[1] == payload.substr(0, 200)) || (got[1] + got[0] == payload.substr(0, 200)));
    EXPECT_FALSE(channel->IsDataAvailable());
}

// Consumers waiting together: a message wakes only a consumer that takes it
// (read in pieces, that one and then the next for the rest), not every
// consumer waiting. The mailbox is driven as the reader thread drives it.
TEST(ChannelReader, EachMessageWakesOnlyAConsumerThatTakesIt) {
    constexpr std::size_t kConsumers = 8;
    constexpr std::uint64_t kLength = 64;
    const struct {
        const char* what;
        std::uint64_t buffer;
    } cases[] = {
        {"filled into the consumer's buffer", kLength},
        {"read in halves from the message buffer", kLength / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelParts::Mailbox mailbox;
        // Sized before the threads start, and each thread writes only its own element, so no lock
        // is needed. The main thread reads it after the joins.
        std::vector<std::uint64_t> counts(kConsumers, 0);
        std::vector<std::thread> consumers;
        StopConsumersOnExit<ChannelParts::Mailbox> stopOnExit{mailbox, consumers};
        for (std::size_t i = 0; i < kConsumers; ++i)
            consumers.emplace_back([&mailbox, &counts, &c, i] {
                std::vector<std::uint8_t> buffer(static_cast<std::size_t>(c.buffer));
                counts[i] = mailbox.Take(buffer.data(), c.buffer);
            });
        // All consumers must be asleep before the first message: one that arrived later could find
        // a message pending and take it without a wake-up, which would spoil the count.
        ASSERT_TRUE(WaitUntil([&] { return mailbox.WaitingConsumers() == kConsumers; }));
        const auto source = [](std::uint8_t* bytes, std::uint64_t size) {
            std::memset(bytes, 0x5a, static_cast<std::size_t>(size));
            ChannelParts::Arrival arrival;
            arrival.count = size;
            return arrival;
        };
        for (std::uint64_t message = 0; message < kConsumers * c.buffer / kLength; ++message) {
            ChannelParts::Mailbox::Claim claim(mailbox);
            ASSERT_EQ(mailbox.ReceivePayload(source, kLength, claim).count, kLength);
            mailbox.Deliver(claim, kLength);
            // The next message may be received only once this one is used up, in the second case
            // by two consumers.
            mailbox.WaitUntilTaken();
        }
        {
            Watchdog watchdog("the consumers' Reads");
            for (std::thread& consumer : consumers)
                consumer.join();
        }
        consumers.clear();
        EXPECT_EQ(counts, std::vector<std::uint64_t>(kConsumers, c.buffer));
        EXPECT_EQ(mailbox.ConsumerWakeups(), kConsumers);
    }
}

// Write takes no lock, so the listener may answer from inside its call.
TEST(ChannelReader, ListenerMayWriteOnTheSameChannel) {
    boost::intrusive_ptr<FeedInput> input(new FeedInput);
    std::string written;
    auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&written), true);
    IDataChannel* raw = channel.get();
    RecordingListener listener;
    listener.OnCall([raw](std::uint64_t) {
        const std::string reply = "pong";
        raw->Write(Bytes(reply), reply.size());
    });
    channel->SetListener(&listener);
    input->Push(Frame("ping"));
    EXPECT_EQ(ReadMessage(*channel, 4), "ping");
    // The string has no lock. It can be read here because the listener's call, and the Write
    // inside it, finished before ReadMessage returned.
    EXPECT_EQ(written, Frame("pong"));
    channel->SetListener(nullptr);
}

TEST(ChannelReader, InputAlreadyAtItsEndEndsTheReaderAtOnce) {
    OverString s("");
    RecordingListener listener;
    s.channel->SetListener(&listener);
    std::uint8_t buffer[8];
    EXPECT_EQ(s.channel->Read(buffer, sizeof buffer), 0u);
    EXPECT_FALSE(s.channel->IsDataAvailable());
    const std::string text = "still";
    // The end of the input closes only the reading side. Write still works and returns the 5
    // payload bytes, without the 8 bytes of length that also reach the output.
    EXPECT_EQ(s.channel->Write(Bytes(text), text.size()), text.size());
    EXPECT_EQ(s.written, Frame("still"));
    EXPECT_TRUE(listener.Sizes().empty());
    s.channel->SetListener(nullptr);
}

// Messages of many sizes written by one channel arrive whole through
// another, including sizes around the reader's chunk and growth steps.
TEST(ChannelReader, MessagesOfManySizesRoundTrip) {
    // Short messages also follow the megabyte ones, so a large message must leave nothing behind
    // that shows up in the next.
    const std::size_t sizes[] = {1, 2, 7, 8, 9, 255, 4096, 65535, 65536, 65537, 200000, 1 << 20, 3, 1 << 20, 10};
    std::string wire;
    {
        // Made without a reader thread because its input is the very string it writes to: a reader
        // would take the frames while they are being appended.
        auto writer =
            CommunicationChannel::Create(DataInputString::Create(&wire), DataOutputString::Create(&wire), false);
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            const std::string message = Pattern(sizes[i], static_cast<unsigned>(i));
            ASSERT_EQ(writer->Write(Bytes(message), message.size()), message.size());
        }
        writer->Write(nullptr, 0);
    }
    OverString s(wire);
    // Stops at the first mismatch, since after one wrong length the later messages would no longer
    // line up with their sizes.
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        ASSERT_EQ(ReadMessage(*s.channel, sizes[i]), Pattern(sizes[i], static_cast<unsigned>(i))) << "message " << i;
    std::uint8_t buffer[1];
    EXPECT_EQ(s.channel->Read(buffer, 1), 0u);
}

} // namespace
