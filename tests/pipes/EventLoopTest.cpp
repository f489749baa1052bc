// A pipe's input watched by an event loop: its wait handle is signalled
// when data may be read, when a client may be accepted and once the pipe has
// ended; TryRead takes what has come, at most a chunk, without waiting,
// beside Read, Cancel and the time-outs. No byte is lost or read twice.
// Every wait is bounded by a time-out of its own or by Soon.
#include "support/PipeTestSupport.h"
#include "support/WaitHandle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

using namespace Orvane::Core;
using namespace OrvaneTest;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kQuiet{100};
constexpr milliseconds kLong = std::chrono::duration_cast<milliseconds>(Soon);

struct Tried {
    TryReadResult result;
    std::string bytes;
};

Tried TryReadText(IByteDataInput& pipe, std::size_t size) {
    std::string buffer(size, '\0');
    std::uint64_t count = 99;
    const TryReadResult result = DataInputPipe::TryRead(pipe, reinterpret_cast<std::uint8_t*>(&buffer[0]), size, count);
    buffer.resize(static_cast<std::size_t>(count));
    return {result, buffer};
}

// Runs the loop's round until the handle stays quiet: each time it is
// signalled, TryRead must find nothing (no data was sent). False when it
// does not settle, which a loop would spin on.
bool Settles(IByteDataInput& pipe, NativeHandle handle) {
    for (int round = 0; round < 50; ++round) {
        if (!SignalledWithin(handle, kQuiet))
            return true;
        const Tried tried = TryReadText(pipe, 16);
        EXPECT_EQ(tried.result, TryReadResult::NothingYet);
        if (tried.result != TryReadResult::NothingYet)
            return false;
    }
    return false;
}

// Takes `size` bytes as a loop does: waits for the handle, then TryReads
// until NothingYet. Every TryRead moves at most one chunk.
std::string LoopUntil(IByteDataInput& pipe, NativeHandle handle, std::size_t size) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + Soon;
    while (got.size() < size && std::chrono::steady_clock::now() < deadline) {
        if (!SignalledWithin(handle, milliseconds(500)))
            continue;
        for (;;) {
            const Tried tried = TryReadText(pipe, 10000);
            EXPECT_LE(tried.bytes.size(), 4096u);
            if (tried.result != TryReadResult::Read)
                break;
            got += tried.bytes;
        }
    }
    return got;
}

std::string Data(std::size_t size, int seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed) * 13 + (i >> 9)) & 0xff);
    return text;
}

// The ends of one direction, the input watched. A server input watched
// from before its client comes; a client input watched from before its
// first byte, whose data may change the descriptor it comes by on the way.
struct Ends {
    boost::intrusive_ptr<IByteDataInput> input;
    boost::intrusive_ptr<IByteDataOutput> output;
};

Ends ServerInput(const std::string& name, NativeHandle* handle, bool* quietBeforeTheClient) {
    Ends ends;
    ends.input = DataInputPipe::Create(name, true);
    *handle = DataInputPipe::WaitHandleOf(*ends.input);
    EXPECT_EQ(TryReadText(*ends.input, 16).result, TryReadResult::NothingYet);
    *quietBeforeTheClient = !SignalledWithin(*handle, kQuiet);
    ends.output = DataOutputPipe::Create(name, false);
    return ends;
}

Ends ClientInput(const std::string& name, NativeHandle* handle, bool* quiet) {
    Ends ends;
    auto server = DataOutputPipe::Create(name, true);
    ends.input = DataInputPipe::Create(name, false);
    *handle = DataInputPipe::WaitHandleOf(*ends.input);
    *quiet = true;
    ends.output = server;
    return ends;
}

TEST(PipeEventLoop, TheHandleTellsOfDataAndTryReadTakesItWithoutWaiting) {
    struct Case {
        const char* what;
        Ends (*make)(const std::string&, NativeHandle*, bool*);
        // The first bytes are taken by a blocking Read, which connects a
        // server end and settles where a client's data comes from.
        bool readFirst;
    };
    const Case cases[] = {
        {"server input", ServerInput, false},
        {"client input", ClientInput, false},
        {"server input, read first", ServerInput, true},
        {"client input, read first", ClientInput, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NativeHandle handle = kNoNativeHandle;
        bool quietFirst = false;
        Ends ends = c.make(UniquePipeName("loop-data"), &handle, &quietFirst);
        ASSERT_NE(handle, kNoNativeHandle);
        EXPECT_TRUE(quietFirst);
        EXPECT_EQ(DataInputPipe::WaitHandleOf(*ends.input), handle);
        if (c.readFirst) {
            auto writing = Async([&] { return WriteText(*ends.output, "go"); });
            EXPECT_EQ(ReadText(*ends.input, 2), "go");
            ASSERT_TRUE(Finishes(writing));
        }
        EXPECT_TRUE(Settles(*ends.input, handle));

        // More than two chunks: the loop gets them all, a chunk at most per
        // TryRead, and the handle is quiet once they are taken.
        const std::string first = Data(10000, 1);
        auto writing = Async([&] { return WriteText(*ends.output, first); });
        EXPECT_EQ(LoopUntil(*ends.input, handle, first.size()), first);
        ASSERT_TRUE(Finishes(writing));
        EXPECT_TRUE(Settles(*ends.input, handle));

        // TryRead and a blocking Read share the bytes: what one takes the
        // other does not see, in order.
        const std::string second = Data(300, 2);
        EXPECT_EQ(WriteText(*ends.output, second), second.size());
        ASSERT_TRUE(SignalledWithin(handle, kLong));
        const Tried head = TryReadText(*ends.input, 100);
        EXPECT_EQ(head.result, TryReadResult::Read);
        EXPECT_EQ(head.bytes, second.substr(0, head.bytes.size()));
        EXPECT_EQ(ReadText(*ends.input, second.size() - head.bytes.size()), second.substr(head.bytes.size()));

        // After blocking Reads alone the handle still follows the data.
        const std::string third = Data(50, 3);
        EXPECT_EQ(WriteText(*ends.output, third), third.size());
        EXPECT_EQ(LoopUntil(*ends.input, handle, third.size()), third);

        // The writer goes: the handle is set for good and TryRead tells the
        // end each time it is asked.
        ends.output.reset();
        ASSERT_TRUE(SignalledWithin(handle, kLong));
        for (int again = 0; again < 2; ++again) {
            const Tried told = TryReadText(*ends.input, 16);
            EXPECT_EQ(told.result, TryReadResult::Ended);
            EXPECT_EQ(told.bytes, "");
            EXPECT_TRUE(Signalled(handle));
        }
        EXPECT_EQ(DataInputPipe::EndingOf(*ends.input), PipeEnding::EndOfData);
    }
}

// A Cancel ends a Read that waits beside the handle: the handle is set and
// TryRead says Cancelled. A time-out bounds Read only: TryRead never waits.
TEST(PipeEventLoop, CancelAndTimeOutsWorkBesideIt) {
    const std::string name = UniquePipeName("loop-cancel");
    auto input = DataInputPipe::Create(name, true);
    auto output = DataOutputPipe::Create(name, false);
    const NativeHandle handle = DataInputPipe::WaitHandleOf(*input);
    WriteText(*output, "x");
    ASSERT_TRUE(SignalledWithin(handle, kLong));
    EXPECT_EQ(TryReadText(*input, 16).bytes, "x");

    ASSERT_TRUE(DataInputPipe::SetTimeout(*input, milliseconds(50)));
    EXPECT_EQ(TryReadText(*input, 16).result, TryReadResult::NothingYet);
    EXPECT_THROW(ReadText(*input, 1), TimeoutException);
    WriteText(*output, "after");
    EXPECT_EQ(LoopUntil(*input, handle, 5), "after");
    ASSERT_TRUE(DataInputPipe::SetTimeout(*input, NoTimeout));

    EXPECT_TRUE(Settles(*input, handle));
    auto reading = Async([&] { return ReadText(*input, 10); });
    ASSERT_TRUE(StillWaiting(reading));
    // A Cancel that comes before the Read waits is forgotten: repeat it.
    const auto deadline = std::chrono::steady_clock::now() + Soon;
    while (reading.wait_for(milliseconds(20)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
        input->Cancel();
    ASSERT_TRUE(Finishes(reading));
    EXPECT_EQ(reading.get(), "");
    EXPECT_TRUE(SignalledWithin(handle, kLong));
    EXPECT_EQ(TryReadText(*input, 16).result, TryReadResult::Cancelled);
    EXPECT_EQ(DataInputPipe::EndingOf(*input), PipeEnding::Cancelled);
}

// A duplex pipe's input has them too; its writes go on meanwhile.
TEST(PipeEventLoop, ADuplexPipesInputHasThem) {
    const std::string name = UniquePipeName("loop-duplex");
    std::uint64_t chunk = 0;
    auto server = DataInputOutputPipe::Create(name, true, chunk);
    auto client = DataInputOutputPipe::Create(name, false, chunk);
    const NativeHandle handle = DataInputPipe::WaitHandleOf(*server);
    ASSERT_NE(handle, kNoNativeHandle);
    EXPECT_TRUE(Settles(*server, handle));
    EXPECT_EQ(WriteText(*client, "ping"), 4u);
    EXPECT_EQ(LoopUntil(*server, handle, 4), "ping");
    EXPECT_EQ(WriteText(*server, "pong"), 4u);
    EXPECT_EQ(ReadText(*client, 4), "pong");
    EXPECT_TRUE(Settles(*server, handle));
    client.reset();
    ASSERT_TRUE(SignalledWithin(handle, kLong));
    EXPECT_EQ(TryReadText(*server, 16).result, TryReadResult::Ended);
}

// One thread reads two pipes through their handles while their writers
// write at once from threads of their own.
TEST(PipeEventLoop, OneThreadReadsTwoPipes) {
    constexpr std::size_t kSize = 200000;
    std::vector<boost::intrusive_ptr<IByteDataInputEx>> inputs;
    std::vector<std::future<void>> writers;
    std::vector<std::string> sent;
    for (int i = 0; i < 2; ++i) {
        const std::string name = UniquePipeName("loop-two");
        inputs.push_back(DataInputPipe::Create(name, true));
        sent.push_back(Data(kSize, 10 + i));
        writers.push_back(Async([name, data = sent.back()] {
            auto output = DataOutputPipe::Create(name, false);
            // In pieces, with the reader's loop between them.
            for (std::size_t at = 0; at < data.size(); at += 7000)
                output->Write(Bytes(data) + at, std::min<std::size_t>(7000, data.size() - at));
        }));
    }
    std::vector<NativeHandle> handles = {DataInputPipe::WaitHandleOf(*inputs[0]),
                                         DataInputPipe::WaitHandleOf(*inputs[1])};
    std::vector<std::string> got(2);
    std::vector<bool> ended(2, false);
    const auto deadline = std::chrono::steady_clock::now() + Soon;
    while (!(ended[0] && ended[1]) && std::chrono::steady_clock::now() < deadline) {
        std::vector<NativeHandle> waited;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < 2; ++i)
            if (!ended[i]) {
                waited.push_back(handles[i]);
                which.push_back(i);
            }
        const int ready = WaitForAny(waited, milliseconds(500));
        if (ready < 0)
            continue;
        const std::size_t i = which[static_cast<std::size_t>(ready)];
        for (;;) {
            const Tried tried = TryReadText(*inputs[i], 4096);
            if (tried.result == TryReadResult::Read) {
                got[i] += tried.bytes;
                continue;
            }
            ended[i] = tried.result == TryReadResult::Ended;
            break;
        }
    }
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(Finishes(writers[i]));
        EXPECT_TRUE(ended[i]);
        EXPECT_EQ(got[i].size(), kSize);
        EXPECT_TRUE(got[i] == sent[i]);
    }
}

TEST(PipeEventLoop, OnlyPipeInputsHaveThem) {
    std::string text = "abc";
    auto other = DataInputString::Create(&text);
    EXPECT_EQ(DataInputPipe::WaitHandleOf(*other), kNoNativeHandle);
    std::uint8_t byte = 0;
    std::uint64_t count = 0;
    EXPECT_THROW(DataInputPipe::TryRead(*other, &byte, 1, count), std::invalid_argument);
}

} // namespace
