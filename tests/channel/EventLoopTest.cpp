// A channel watched by an event loop: its wait handle is signalled while a
// message is pending or none will come, and clear otherwise; TryRead hands
// out what is pending without waiting, beside Read, Cancel and the
// time-outs. Every wait is bounded: by a time-out of its own, the suite's
// patience or a watchdog.
#include "ChannelTestSupport.h"

#include "support/PipeTestSupport.h"
#include "support/WaitHandle.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <set>
#include <stdexcept>

using namespace ChannelTest;
using OrvaneTest::Signalled;
using OrvaneTest::SignalledWithin;
using OrvaneTest::WaitForAny;
using std::chrono::milliseconds;

namespace {

// Long enough for a handle that should stay quiet to show it does not.
constexpr milliseconds kQuiet{100};
constexpr milliseconds kSoon = std::chrono::duration_cast<milliseconds>(kPatience);

struct Tried {
    TryReadResult result;
    std::string bytes;
};

Tried TryReadText(IDataChannel& channel, std::size_t size) {
    std::string buffer(size, '\0');
    std::uint64_t count = 99;
    const TryReadResult result =
        CommunicationChannel::TryRead(channel, reinterpret_cast<std::uint8_t*>(&buffer[0]), size, count);
    buffer.resize(static_cast<std::size_t>(count));
    return {result, buffer};
}

struct Fed {
    boost::intrusive_ptr<FeedInput> input{new FeedInput()};
    boost::intrusive_ptr<RecordingOutput> output{new RecordingOutput()};
    boost::intrusive_ptr<IDataChannel> channel = CommunicationChannel::Create(input, output, true);
    NativeHandle handle = CommunicationChannel::WaitHandleOf(*channel);
    ~Fed() { input->Close(); }
};

// Frames that came in one read of a pipe: the consumer that takes one makes
// the next pending from the reader's look-ahead, and the handle says so for
// each of them.
TEST(ChannelEventLoop, FramesThatCameInOneReadSetTheHandleForEach) {
    boost::intrusive_ptr<ChunkInput> input(new ChunkInput);
    auto channel = CommunicationChannel::Create(input, new RecordingOutput(), true);
    const NativeHandle handle = CommunicationChannel::WaitHandleOf(*channel);
    ASSERT_NE(handle, kNoNativeHandle);
    ASSERT_TRUE(input->WaitForBlockedRead(1));
    input->Push(Frame("one") + Frame("two") + Frame("three"));
    for (const char* expected : {"one", "two", "three"}) {
        ASSERT_TRUE(SignalledWithin(handle, kSoon)) << expected;
        const Tried got = TryReadText(*channel, 100);
        EXPECT_EQ(got.result, TryReadResult::Read);
        EXPECT_EQ(got.bytes, expected);
    }
    EXPECT_FALSE(SignalledWithin(handle, kQuiet));
    input->Close();
}

TEST(ChannelEventLoop, TheHandleIsSetWhileAMessageIsPendingAndClearedWhenItIsRead) {
    Fed fed;
    ASSERT_NE(fed.handle, kNoNativeHandle);
    // Asked again, the same handle.
    EXPECT_EQ(CommunicationChannel::WaitHandleOf(*fed.channel), fed.handle);
    // Nothing comes: a loop waiting with a time-out stays asleep.
    EXPECT_FALSE(SignalledWithin(fed.handle, kQuiet));
    EXPECT_EQ(TryReadText(*fed.channel, 10).result, TryReadResult::NothingYet);

    fed.input->Push(Frame("hello"));
    ASSERT_TRUE(SignalledWithin(fed.handle, kSoon));
    Tried first = TryReadText(*fed.channel, 2);
    EXPECT_EQ(first.result, TryReadResult::Read);
    EXPECT_EQ(first.bytes, "he");
    // The rest is still pending.
    EXPECT_TRUE(Signalled(fed.handle));
    Tried rest = TryReadText(*fed.channel, 100);
    EXPECT_EQ(rest.result, TryReadResult::Read);
    EXPECT_EQ(rest.bytes, "llo");
    EXPECT_FALSE(Signalled(fed.handle));
    EXPECT_EQ(TryReadText(*fed.channel, 10).result, TryReadResult::NothingYet);
    EXPECT_FALSE(SignalledWithin(fed.handle, kQuiet));

    // Two messages at once: one at a time, in order, the handle set for each.
    fed.input->Push(Frame("one") + Frame("two"));
    for (const char* expected : {"one", "two"}) {
        ASSERT_TRUE(SignalledWithin(fed.handle, kSoon)) << expected;
        const Tried got = TryReadText(*fed.channel, 100);
        EXPECT_EQ(got.result, TryReadResult::Read);
        EXPECT_EQ(got.bytes, expected);
    }
    EXPECT_FALSE(SignalledWithin(fed.handle, kQuiet));
}

// Once no message will come the handle stays set and every TryRead says
// why; a message pending when the end comes is handed out first.
TEST(ChannelEventLoop, TheEndSetsTheHandleAndTryReadTellsIt) {
    struct Case {
        const char* what;
        void (*end)(Fed&);
        TryReadResult told;
    };
    const Case cases[] = {
        {"the peer's end of the stream", [](Fed& fed) { fed.input->Push(Frame("")); }, TryReadResult::Ended},
        {"the end of the input", [](Fed& fed) { fed.input->Close(); }, TryReadResult::Ended},
        {"a Cancel", [](Fed& fed) { fed.channel->Cancel(); }, TryReadResult::Cancelled},
    };
    for (const Case& c : cases) {
        for (const bool messageFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (messageFirst ? ", a message pending" : ""));
            Fed fed;
            if (messageFirst) {
                fed.input->Push(Frame("last"));
                ASSERT_TRUE(WaitUntil([&] { return fed.channel->IsDataAvailable(); }));
            }
            c.end(fed);
            if (messageFirst) {
                ASSERT_TRUE(SignalledWithin(fed.handle, kSoon));
                const Tried last = TryReadText(*fed.channel, 100);
                EXPECT_EQ(last.result, TryReadResult::Read);
                EXPECT_EQ(last.bytes, "last");
            }
            ASSERT_TRUE(SignalledWithin(fed.handle, kSoon));
            for (int again = 0; again < 2; ++again) {
                const Tried told = TryReadText(*fed.channel, 100);
                EXPECT_EQ(told.result, c.told);
                EXPECT_EQ(told.bytes, "");
                EXPECT_TRUE(Signalled(fed.handle));
            }
        }
    }
}

// A handle asked for after the message came, or after the end, starts in
// the state the channel is in.
TEST(ChannelEventLoop, AHandleAskedForLateStartsSignalled) {
    boost::intrusive_ptr<FeedInput> input(new FeedInput());
    boost::intrusive_ptr<RecordingOutput> output(new RecordingOutput());
    auto channel = CommunicationChannel::Create(input, output, true);
    input->Push(Frame("early"));
    ASSERT_TRUE(WaitUntil([&] { return channel->IsDataAvailable(); }));
    const NativeHandle handle = CommunicationChannel::WaitHandleOf(*channel);
    EXPECT_TRUE(Signalled(handle));
    EXPECT_EQ(TryReadText(*channel, 100).bytes, "early");
    EXPECT_FALSE(Signalled(handle));
    input->Close();
}

// Read, Cancel and the read time-out beside the handle: a message a Read
// waits for is that Read's and leaves the handle clear; a Cancel ends the
// waiting Read and sets the handle; TryRead never times out.
TEST(ChannelEventLoop, BlockingReadCancelAndTimeOutsWorkBesideIt) {
    Fed fed;
    {
        Watchdog watchdog("a Read beside the wait handle");
        auto reading = OrvaneTest::Async([&] { return ReadMessage(*fed.channel, 100); });
        EXPECT_TRUE(OrvaneTest::StillWaiting(reading));
        fed.input->Push(Frame("for the reader"));
        ASSERT_TRUE(OrvaneTest::Finishes(reading));
        EXPECT_EQ(reading.get(), "for the reader");
        EXPECT_FALSE(SignalledWithin(fed.handle, kQuiet));
        EXPECT_EQ(TryReadText(*fed.channel, 100).result, TryReadResult::NothingYet);
    }

    ASSERT_TRUE(CommunicationChannel::SetReadTimeout(*fed.channel, milliseconds(50)));
    EXPECT_EQ(TryReadText(*fed.channel, 100).result, TryReadResult::NothingYet);
    EXPECT_THROW(ReadMessage(*fed.channel, 100), TimeoutException);
    fed.input->Push(Frame("after the time-out"));
    ASSERT_TRUE(SignalledWithin(fed.handle, kSoon));
    EXPECT_EQ(TryReadText(*fed.channel, 100).bytes, "after the time-out");
    ASSERT_TRUE(CommunicationChannel::SetReadTimeout(*fed.channel, NoTimeout));

    Watchdog watchdog("a Read ended by a Cancel");
    auto waiting = OrvaneTest::Async([&] { return ReadMessage(*fed.channel, 100); });
    EXPECT_TRUE(OrvaneTest::StillWaiting(waiting));
    fed.channel->Cancel();
    ASSERT_TRUE(OrvaneTest::Finishes(waiting));
    EXPECT_EQ(waiting.get(), "");
    EXPECT_TRUE(SignalledWithin(fed.handle, kSoon));
    EXPECT_EQ(TryReadText(*fed.channel, 100).result, TryReadResult::Cancelled);
}

TEST(ChannelEventLoop, OnlyAChannelWithAReaderThreadHasThem) {
    boost::intrusive_ptr<FeedInput> input(new FeedInput());
    boost::intrusive_ptr<RecordingOutput> output(new RecordingOutput());
    auto direct = CommunicationChannel::Create(input, output, false);
    EXPECT_EQ(CommunicationChannel::WaitHandleOf(*direct), kNoNativeHandle);
    std::uint8_t byte = 0;
    std::uint64_t count = 0;
    EXPECT_THROW(CommunicationChannel::TryRead(*direct, &byte, 1, count), std::invalid_argument);
    input->Close();
}

// The messages of one sender: numbered, of sizes from 1 byte to several
// pipe buffers, each one's bytes telling its number.
std::vector<std::string> Messages(unsigned sender, std::size_t count) {
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = 1 + (i * 7919 + sender * 31) % 20000;
        messages.push_back(Pattern(size, static_cast<unsigned>(sender * 1000 + i)));
    }
    return messages;
}

// The client ends of a channel over a pair of named pipes, in a thread of
// its own: sends its messages from one thread, reads the echoes on another,
// then ends the stream and waits for the loop's end. True when every echo
// came back whole, in order.
bool Peer(const std::string& name, const std::vector<std::string>& messages) {
    auto channel = CommunicationChannel::Create(DataInputPipe::Create(name + ".down", false),
                                                DataOutputPipe::Create(name + ".up", false), true);
    auto sending = OrvaneTest::Async([&] {
        for (const std::string& message : messages)
            channel->Write(Bytes(message), message.size());
    });
    bool intact = true;
    for (const std::string& message : messages)
        intact = ReadMessage(*channel, message.size()) == message && intact;
    sending.get();
    channel->Write(nullptr, 0);
    // The loop ends its side in turn: the reader ends on that, not on a
    // Cancel when the channel goes.
    return ReadMessage(*channel, 1).empty() && intact;
}

// One thread serves two channels, each with its peer on another thread:
// it waits for either handle, drains each with TryRead and echoes what it
// gets. No message is lost, doubled or reordered, and each channel's end is
// told once its peer has ended the stream.
TEST(ChannelEventLoop, OneThreadServesTwoChannelsThroughTheirHandles) {
    constexpr unsigned kChannels = 2;
    constexpr std::size_t kMessages = 120;
    Watchdog watchdog("two channels served from one thread", std::chrono::seconds(60));
    std::vector<boost::intrusive_ptr<IDataChannel>> channels;
    std::vector<NativeHandle> handles;
    std::vector<std::future<bool>> peers;
    std::vector<std::vector<std::string>> sent;
    for (unsigned i = 0; i < kChannels; ++i) {
        const std::string name = OrvaneTest::UniquePipeName("event-loop");
        channels.push_back(CommunicationChannel::Create(DataInputPipe::Create(name + ".up", true),
                                                        DataOutputPipe::Create(name + ".down", true), true));
        handles.push_back(CommunicationChannel::WaitHandleOf(*channels.back()));
        sent.push_back(Messages(i, kMessages));
        peers.push_back(OrvaneTest::Async([name, messages = sent.back()] { return Peer(name, messages); }));
    }

    std::vector<std::vector<std::string>> received(kChannels);
    std::vector<bool> ended(kChannels, false);
    // The channels still watched: an ended one stays signalled.
    std::vector<std::size_t> watched = {0, 1};
    std::vector<std::uint8_t> buffer(1 << 16);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    while (!watched.empty() && std::chrono::steady_clock::now() < deadline) {
        std::vector<NativeHandle> waited;
        for (const std::size_t i : watched)
            waited.push_back(handles[i]);
        const int ready = WaitForAny(waited, milliseconds(1000));
        if (ready < 0)
            continue;
        const std::size_t which = watched[static_cast<std::size_t>(ready)];
        IDataChannel& channel = *channels[which];
        for (;;) {
            std::uint64_t count = 0;
            const TryReadResult result = CommunicationChannel::TryRead(channel, buffer.data(), buffer.size(), count);
            if (result == TryReadResult::Read) {
                received[which].emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
                channel.Write(buffer.data(), count);
                continue;
            }
            if (result == TryReadResult::Ended) {
                ended[which] = true;
                watched.erase(watched.begin() + ready);
                channel.Write(nullptr, 0);
            }
            EXPECT_NE(result, TryReadResult::Cancelled);
            break;
        }
    }
    for (unsigned i = 0; i < kChannels; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(ended[i]);
        EXPECT_EQ(received[i] == sent[i], true) << received[i].size() << " of " << sent[i].size() << " messages";
        ASSERT_TRUE(OrvaneTest::Finishes(peers[i]));
        EXPECT_TRUE(peers[i].get());
    }
}

// Several threads on one channel at once: some waiting on its handle and
// taking messages with TryRead, one reading with Read. Each message reaches
// one of them, whole, and each thread sees its messages in the order sent.
TEST(ChannelEventLoop, SeveralThreadsTakeEachMessageOnce) {
    constexpr int kMessages = 2000;
    constexpr int kLoopThreads = 3;
    Watchdog watchdog("several threads on one channel", std::chrono::seconds(60));
    Fed fed;
    std::vector<std::vector<int>> seen(kLoopThreads + 1);
    auto number = [](const std::string& bytes) { return std::stoi(bytes); };
    std::vector<std::future<void>> threads;
    for (int t = 0; t < kLoopThreads; ++t) {
        threads.push_back(OrvaneTest::Async([&, t] {
            char buffer[64];
            for (;;) {
                if (!SignalledWithin(fed.handle, milliseconds(20)))
                    continue;
                std::uint64_t count = 0;
                const TryReadResult result = CommunicationChannel::TryRead(
                    *fed.channel, reinterpret_cast<std::uint8_t*>(buffer), sizeof buffer, count);
                if (result == TryReadResult::Read)
                    seen[t].push_back(number(std::string(buffer, count)));
                else if (result != TryReadResult::NothingYet)
                    return;
            }
        }));
    }
    threads.push_back(OrvaneTest::Async([&] {
        for (;;) {
            const std::string message = ReadMessage(*fed.channel, 64);
            if (message.empty())
                return;
            seen[kLoopThreads].push_back(number(message));
        }
    }));
    for (int i = 0; i < kMessages; ++i)
        fed.input->Push(Frame(std::to_string(i)));
    fed.input->Push(Frame(""));
    for (auto& thread : threads)
        ASSERT_TRUE(OrvaneTest::Finishes(thread));
    std::vector<int> all;
    for (const std::vector<int>& mine : seen) {
        EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
        all.insert(all.end(), mine.begin(), mine.end());
    }
    std::sort(all.begin(), all.end());
    std::vector<int> expected(kMessages);
    for (int i = 0; i < kMessages; ++i)
        expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(all, expected);
}

} // namespace
