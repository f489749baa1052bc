// The reader thread over an input that offers single chunked transfers (a
// pipe): what has arrived is taken in one raw read, frames that came
// together are parsed from it, and they are still published one at a time.
#include "Channel/Mailbox.h"
#include "ChannelTestSupport.h"
#include "support/LogCapture.h"

#include <algorithm>

using namespace ChannelTest;

namespace {

TEST(ChannelReadAhead, SmallFramesThatArriveTogetherCostOneRawReadAndComeOneAtATime) {
    boost::intrusive_ptr<ChunkInput> input(new ChunkInput);
    std::string unused;
    RecordingListener listener;
    auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&unused), true);
    channel->SetListener(&listener);
    ASSERT_TRUE(input->WaitForBlockedRead(1));
    input->Push(Frame("a") + Frame("bb") + Frame("ccc"));
    // The first is pending and the others wait their turn in the reader.
    ASSERT_TRUE(WaitUntil([&] { return channel->IsDataAvailable(); }));
    EXPECT_EQ(listener.Sizes(), std::vector<std::uint64_t>{1});
    EXPECT_EQ(ReadMessage(*channel, 1), "a");
    EXPECT_EQ(ReadMessage(*channel, 2), "bb");
    EXPECT_EQ(ReadMessage(*channel, 3), "ccc");
    // One read took all three; the next waits for more.
    ASSERT_TRUE(input->WaitForBlockedRead(2));
    EXPECT_EQ(input->RawCalls(), 2);
    EXPECT_EQ(listener.Sizes(), (std::vector<std::uint64_t>{1, 2, 3}));
    channel->SetListener(nullptr);
}

TEST(ChannelReadAhead, FramesCutAnywhereArriveWholeAndInOrder) {
    const std::vector<std::string> messages = {Pattern(1, 1),     Pattern(4087, 2), Pattern(4088, 3),  Pattern(4096, 4),
                                               Pattern(10000, 5), Pattern(3, 6),    Pattern(70000, 7), Pattern(9, 8)};
    std::string wire;
    for (const std::string& message : messages)
        wire += Frame(message);
    for (const std::size_t cut :
         {std::size_t{1}, std::size_t{5}, std::size_t{8}, std::size_t{4095}, std::size_t{4097}, wire.size()}) {
        SCOPED_TRACE(cut);
        boost::intrusive_ptr<ChunkInput> input(new ChunkInput);
        std::string unused;
        auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&unused), true);
        std::thread feeder([&] {
            for (std::size_t at = 0; at < wire.size(); at += cut)
                input->Push(wire.substr(at, cut));
        });
        for (const std::string& message : messages)
            EXPECT_EQ(ReadMessage(*channel, message.size()), message);
        feeder.join();
    }
}

TEST(ChannelReadAhead, AnInputThatEndsInsideAFrameDropsItWithOneWarning) {
    const struct {
        const char* what;
        std::string wire;
        std::size_t warnings;
    } cases[] = {
        {"at a frame's end", Frame("whole"), 0},
        {"inside the length", Frame("whole") + Length(9).substr(0, 3), 1},
        {"inside the payload", Frame("whole") + Length(9) + "abc", 1},
        {"right after the length", Frame("whole") + Length(9), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OrvaneTest::LogCapture log;
        boost::intrusive_ptr<ChunkInput> input(new ChunkInput);
        std::string unused;
        RecordingListener listener;
        auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&unused), true);
        channel->SetListener(&listener);
        input->Push(c.wire);
        input->Close();
        EXPECT_EQ(ReadMessage(*channel, 5), "whole");
        // The reader ends: no message follows.
        std::uint8_t byte;
        EXPECT_EQ(channel->Read(&byte, 1), 0u);
        EXPECT_EQ(listener.Sizes(), std::vector<std::uint64_t>{5});
        EXPECT_EQ(log.Matching("The channel's input closed inside").size(), c.warnings);
        channel->SetListener(nullptr);
    }
}

// Frames that came in the reader's last read behind the message it
// delivered: the consumer that takes a message makes the next one pending
// from the look-ahead, as the reader would have, so the reader sleeps until
// all of them are taken, and a consumer asleep is woken for each. With a
// listener, which only the reader thread calls, each waits for the reader.
// The mailbox is driven as the reader thread drives it.
TEST(ChannelReadAhead, TheConsumerTakingAMessagePublishesTheNextWholeFrameBehindIt) {
    const struct {
        const char* what;
        std::size_t consumers;
        int readsEach;
        bool listener;
        std::vector<std::string> taken;
    } cases[] = {
        {"one consumer", 1, 3, false, {"a", "bb", "ccc"}},
        {"three consumers, one message each", 3, 1, false, {"a", "bb", "ccc"}},
        {"with a listener", 1, 3, true, {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelParts::Mailbox mailbox;
        RecordingListener listener;
        if (c.listener)
            mailbox.SetListener(&listener);
        const std::string behind = Frame("bb") + Frame("ccc");
        ChannelParts::Lookahead ahead;
        const ChannelParts::Mailbox::Lending lending(mailbox, ahead);
        std::memcpy(ahead.bytes, behind.data(), behind.size());
        ahead.end = behind.size();

        std::mutex mutex;
        std::vector<std::string> taken;
        std::vector<std::thread> consumers;
        StopConsumersOnExit<ChannelParts::Mailbox> stopOnExit{mailbox, consumers};
        for (std::size_t i = 0; i < c.consumers; ++i)
            consumers.emplace_back([&] {
                for (int read = 0; read < c.readsEach; ++read) {
                    std::uint8_t buffer[16];
                    const std::uint64_t count = mailbox.Take(buffer, sizeof buffer);
                    if (count == 0)
                        return;
                    std::lock_guard<std::mutex> guard(mutex);
                    taken.emplace_back(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(count));
                }
            });
        ASSERT_TRUE(WaitUntil([&] { return mailbox.WaitingConsumers() == c.consumers; }));
        const auto source = [](std::uint8_t* bytes, std::uint64_t size) {
            std::memset(bytes, 'a', static_cast<std::size_t>(size));
            ChannelParts::Arrival arrival;
            arrival.count = size;
            return arrival;
        };
        {
            ChannelParts::Mailbox::Claim claim(mailbox);
            ASSERT_EQ(mailbox.ReceivePayload(source, 1, claim).count, 1u);
            mailbox.Deliver(claim, 1);
        }
        {
            Watchdog watchdog("the reader's wait for its message to be taken");
            mailbox.WaitUntilTaken();
        }
        EXPECT_FALSE(mailbox.Pending());
        // What was taken is gone from the look-ahead; the rest is the reader's.
        EXPECT_EQ(ahead.begin, c.listener ? 0u : behind.size());
        const std::size_t expected = c.taken.size();
        EXPECT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> guard(mutex);
            return taken.size() >= expected;
        }));
        stopOnExit.Stop();
        std::sort(taken.begin(), taken.end(),
                  [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
        EXPECT_EQ(taken, c.taken);
        if (c.listener) {
            EXPECT_EQ(listener.Sizes(), std::vector<std::uint64_t>{1});
            mailbox.SetListener(nullptr);
        }
    }
}

// Cancel sticks while a message is pending, with the next frames already in
// the reader's own buffer: the pending message stays readable, intact, and
// nothing follows it.
TEST(ChannelReadAhead, ACancelWhileAMessageIsPendingLeavesItIntact) {
    boost::intrusive_ptr<ChunkInput> input(new ChunkInput);
    std::string unused;
    auto channel = CommunicationChannel::Create(input, DataOutputString::Create(&unused), true);
    const std::string pending = Pattern(1000, 1);
    input->Push(Frame(pending) + Frame(Pattern(1000, 2)) + Frame("c"));
    ASSERT_TRUE(WaitUntil([&] { return channel->IsDataAvailable(); }));
    static_cast<IByteDataInput&>(*channel).Cancel();
    // Time for a reader that would go on to the buffered frames to do so.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ReadMessage(*channel, pending.size()), pending);
    std::uint8_t byte;
    EXPECT_EQ(channel->Read(&byte, 1), 0u);
}

// A pipe made with a caller's own protocol is read through that protocol:
// the raw transfers are taken directly only under the library's own
// protocols. Here the protocol undoes a mask on every byte, so that a
// channel reading past it sees a length of petabytes and never a message.
template <class Base>
class UnmaskingProtocol final : public Base {
public:
    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        std::uint64_t total = 0;
        std::uint64_t count = 0;
        while (total < size && this->stream->ReadRaw(buffer + total, size - total, &count))
            total += count;
        for (std::uint64_t i = 0; i < total; ++i)
            buffer[i] ^= kMask;
        return total;
    }
    static constexpr std::uint8_t kMask = 0x5a;
};

TEST(ChannelReadAhead, APipeWithTheCallersOwnProtocolIsReadThroughIt) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<IByteDataInputProtocol>()> make;
    };
    const Case cases[] = {
        {"on the protocol base", [] { return std::make_unique<UnmaskingProtocol<ByteDataInputProtocolBase>>(); }},
        {"derived from the Default protocol",
         [] { return std::make_unique<UnmaskingProtocol<ByteDataInputDefaultProtocol>>(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = GeneratePipeName();
        auto server = DataInputPipe::Create(name, c.make(), true);
        auto client = DataOutputPipe::Create(name, false);
        std::string wire = Frame("hello") + Frame("world!");
        for (char& byte : wire)
            byte = static_cast<char>(byte ^ UnmaskingProtocol<ByteDataInputProtocolBase>::kMask);
        ASSERT_EQ(client->Write(Bytes(wire), wire.size()), wire.size());
        std::string unused;
        auto channel = CommunicationChannel::Create(server, DataOutputString::Create(&unused), true);
        ASSERT_TRUE(WaitUntil([&] { return channel->IsDataAvailable(); }));
        EXPECT_EQ(channel->ReadDataSize(), 5u);
        EXPECT_EQ(ReadMessage(*channel, 5), "hello");
        EXPECT_EQ(ReadMessage(*channel, 6), "world!");
    }
}

// The same for the output: a channel's frames go through the caller's
// protocol, large ones too, not through the pipe's own large transfers.
template <class Base>
class MaskingProtocol final : public Base {
public:
    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override {
        std::vector<std::uint8_t> masked(data, data + size);
        for (std::uint8_t& byte : masked)
            byte ^= UnmaskingProtocol<ByteDataInputProtocolBase>::kMask;
        std::uint64_t total = 0;
        std::uint64_t count = 0;
        while (total < size && this->stream->WriteRaw(masked.data() + total, size - total, &count))
            total += count;
        return total;
    }
};

TEST(ChannelReadAhead, APipeWithTheCallersOwnProtocolIsWrittenThroughIt) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<IByteDataOutputProtocol>()> make;
    };
    const Case cases[] = {
        {"on the protocol base", [] { return std::make_unique<MaskingProtocol<ByteDataOutputProtocolBase>>(); }},
        {"derived from the Default protocol",
         [] { return std::make_unique<MaskingProtocol<ByteDataOutputDefaultProtocol>>(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = GeneratePipeName();
        auto server = DataOutputPipe::Create(name, c.make(), true);
        auto client = DataInputPipe::Create(name, false);
        std::string none;
        auto channel = CommunicationChannel::Create(DataInputString::Create(&none), server, false);
        const std::string large = Pattern(70000, 9);
        std::string wire = Frame("hello") + Frame(large);
        std::thread writer([&] {
            channel->Write(Bytes("hello"), 5);
            channel->Write(Bytes(large), large.size());
        });
        std::string got(wire.size(), '\0');
        const std::uint64_t count = client->Read(reinterpret_cast<std::uint8_t*>(&got[0]), got.size());
        writer.join();
        ASSERT_EQ(count, got.size());
        for (char& byte : got)
            byte = static_cast<char>(byte ^ UnmaskingProtocol<ByteDataInputProtocolBase>::kMask);
        EXPECT_TRUE(got == wire);
    }
}

} // namespace
