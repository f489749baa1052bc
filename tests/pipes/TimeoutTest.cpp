// Waits with a time-out: a client's open for its server, a server's for its
// client, and the transfers of the pipes. Each time-out is short and each
// wait for something that must come is bounded by Soon; no test measures how
// long anything took.
#include "support/LogCapture.h"
#include "support/PipeTestSupport.h"

#include "Internal/LargeTransfers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

using namespace Orvane::Core;
using namespace OrvaneTest;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds Short{150};
constexpr milliseconds Long = std::chrono::duration_cast<milliseconds>(Soon);

// The bytes a call moved before it timed out, or -1 when it did not time out.
template <class Call>
long long TimedOutAfter(Call call) {
    try {
        call();
    } catch (const TimeoutException& timeout) {
        return static_cast<long long>(TransferredBefore(timeout));
    }
    return -1;
}

TEST(PipeOpenWait, ClientWaitsForAServerStartedLater) {
    const std::string name = UniquePipeName("wait-late-server");
    auto opening = Async(
        [&] { return DataInputPipe::Create(name, std::make_unique<ByteDataInputDefaultProtocol>(), false, Long); });
    ASSERT_TRUE(StillWaiting(opening));
    auto server = DataOutputPipe::Create(name, true);
    ASSERT_TRUE(Finishes(opening));
    auto client = opening.get();
    EXPECT_EQ(WriteText(*server, "late"), 4u);
    EXPECT_EQ(ReadText(*client, 4), "late");
}

// A server that already has its client is busy; a new server on the name,
// once that one has gone, takes the waiting client.
TEST(PipeOpenWait, ClientWaitsWhileTheServerIsBusy) {
    const std::string name = UniquePipeName("wait-busy-then-free");
    auto busyServer = DataInputPipe::Create(name, true);
    auto firstClient = DataOutputPipe::Create(name, false);
    WriteText(*firstClient, "1");
    ASSERT_EQ(ReadText(*busyServer, 1), "1");
    auto opening = Async(
        [&] { return DataInputPipe::Create(name, std::make_unique<ByteDataInputDefaultProtocol>(), false, Long); });
    ASSERT_TRUE(StillWaiting(opening));
    firstClient.reset();
    busyServer.reset();
    auto server = DataOutputPipe::Create(name, true);
    ASSERT_TRUE(Finishes(opening));
    auto client = opening.get();
    EXPECT_EQ(WriteText(*server, "2"), 1u);
    EXPECT_EQ(ReadText(*client, 1), "2");
}

// No server at all, and a server that has its client already (busy): both
// are waited for, and neither comes in time.
TEST(PipeOpenWait, ClientTimesOutWhenNoServerComes) {
    const std::string busyName = UniquePipeName("wait-busy");
    auto busyServer = DataInputPipe::Create(busyName, true);
    auto firstClient = DataOutputPipe::Create(busyName, false);
    WriteText(*firstClient, "x");
    ASSERT_EQ(ReadText(*busyServer, 1), "x");

    struct Case {
        const char* what;
        std::string name;
        const char* line;
    };
    const std::string absentName = UniquePipeName("wait-absent");
    for (const Case& c : {Case{"no server", absentName, "Error 2 while opening the pipe "},
                          Case{"busy", busyName, "Error 231 while opening the pipe "}}) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        EXPECT_EQ(TimedOutAfter([&] {
                      DataInputPipe::Create(c.name, std::make_unique<ByteDataInputDefaultProtocol>(), false, Short);
                  }),
                  0);
        // The tries before the last log nothing; the last logs as an open
        // without a wait does.
        EXPECT_EQ(log.Matching(c.line).size(), 1u);
        EXPECT_EQ(TimedOutAfter([&] {
                      DataOutputPipe::Create(c.name, std::make_unique<ByteDataOutputDefaultProtocol>(), false, Short);
                  }),
                  0);
        std::uint64_t bufferSize = 0;
        EXPECT_EQ(TimedOutAfter([&] {
                      DataInputOutputPipe::Create(c.name, std::make_unique<ByteDataInputRawProtocol>(),
                                                  std::make_unique<ByteDataOutputRawProtocol>(), false, bufferSize,
                                                  Short);
                  }),
                  0);
        EXPECT_EQ(bufferSize, 0u);
    }
    // Without a wait nothing changes: an IOException, not a time-out.
    EXPECT_EQ(TimedOutAfter([&] { EXPECT_THROW(DataInputPipe::Create(absentName, false), IOException); }), -1);
}

TEST(PipeOpenWait, ServerWhoseClientNeverComesTimesOutAndStillListens) {
    const std::string inName = UniquePipeName("wait-client-in");
    auto reader = DataInputPipe::Create(inName, std::make_unique<ByteDataInputDefaultProtocol>(), true, Short);
    EXPECT_EQ(TimedOutAfter([&] { ReadText(*reader, 2); }), 0);

    const std::string outName = UniquePipeName("wait-client-out");
    auto writer = DataOutputPipe::Create(outName, std::make_unique<ByteDataOutputDefaultProtocol>(), true, Short);
    EXPECT_EQ(TimedOutAfter([&] { WriteText(*writer, "hi"); }), 0);

    // The ends still wait for a client, and take the one that comes.
    auto readersClient = DataOutputPipe::Create(inName, false);
    auto writersClient = DataInputPipe::Create(outName, false);
    EXPECT_EQ(WriteText(*readersClient, "ok"), 2u);
    EXPECT_EQ(ReadText(*reader, 2), "ok");
    EXPECT_EQ(WriteText(*writer, "hi"), 2u);
    EXPECT_EQ(ReadText(*writersClient, 2), "hi");
}

TEST(PipeOpenWait, DuplexServerWaitsForItsClientInCreate) {
    const std::string name = UniquePipeName("wait-duplex");
    // Each end its own, as the two run on two threads.
    auto create = [&](bool isServer, milliseconds wait, std::uint64_t& bufferSize) {
        return DataInputOutputPipe::Create(name, std::make_unique<ByteDataInputRawProtocol>(),
                                           std::make_unique<ByteDataOutputRawProtocol>(), isServer, bufferSize, wait);
    };
    std::uint64_t serverBuffer = 0, clientBuffer = 0;
    EXPECT_EQ(TimedOutAfter([&] { create(true, Short, serverBuffer); }), 0);
    EXPECT_EQ(serverBuffer, 0u);

    auto serving = Async([&] { return create(true, Long, serverBuffer); });
    auto client = create(false, Long, clientBuffer);
    ASSERT_TRUE(Finishes(serving));
    auto server = serving.get();
    EXPECT_EQ(serverBuffer, 4096u);
    EXPECT_EQ(WriteText(*client, "duplex"), 6u);
    EXPECT_EQ(ReadText(*server, 6), "duplex");
}

struct Connected {
    boost::intrusive_ptr<IByteDataInputEx> reader;
    boost::intrusive_ptr<IByteDataOutputEx> writer;
};

Connected Connect(const char* what) {
    const std::string name = UniquePipeName(what);
    Connected pair;
    pair.reader = DataInputPipe::Create(name, true);
    pair.writer = DataOutputPipe::Create(name, false);
    WriteText(*pair.writer, "!");
    EXPECT_EQ(ReadText(*pair.reader, 1), "!");
    return pair;
}

TEST(PipeTimeout, ReadTimesOutWhileThePeerIsSilentAndWorksAfter) {
    LogCapture log;
    Connected pair = Connect("timeout-read");
    ASSERT_TRUE(DataInputPipe::SetTimeout(*pair.reader, Short));
    EXPECT_EQ(TimedOutAfter([&] { ReadText(*pair.reader, 3); }), 0);
    // A Read of the Default protocol keeps what came before the time ran
    // out, in the caller's buffer, and says how much.
    WriteText(*pair.writer, "ab");
    std::string buffer(4, '\0');
    EXPECT_EQ(TimedOutAfter([&] { pair.reader->Read(reinterpret_cast<std::uint8_t*>(&buffer[0]), 4); }), 2);
    EXPECT_EQ(buffer.substr(0, 2), "ab");
    // A raw read times out as one.
    std::uint64_t moved = 99;
    EXPECT_EQ(TimedOutAfter([&] { pair.reader->ReadRaw(reinterpret_cast<std::uint8_t*>(&buffer[0]), 4, &moved); }), 0);
    EXPECT_EQ(moved, 99u);
    // The pipe is as it was: the data that comes next is read.
    WriteText(*pair.writer, "cd");
    EXPECT_EQ(ReadText(*pair.reader, 2), "cd");
    // No time-out: the read waits again for as long as it takes.
    ASSERT_TRUE(DataInputPipe::SetTimeout(*pair.reader, NoTimeout));
    auto reading = Async([&] { return ReadText(*pair.reader, 2); });
    ASSERT_TRUE(StillWaiting(reading));
    WriteText(*pair.writer, "ef");
    ASSERT_TRUE(Finishes(reading));
    EXPECT_EQ(reading.get(), "ef");
    // A time-out is no end of the data and no fault: it is not logged.
    EXPECT_TRUE(log.Matching("closed from the other side").empty());
    EXPECT_TRUE(log.Matching("io was canceled").empty());
    EXPECT_TRUE(log.Matching("while reading from the pipe").empty());
}

TEST(PipeTimeout, WriteTimesOutWhileThePeerDoesNotReadAndGoesOnAfter) {
    Connected pair = Connect("timeout-write");
    ASSERT_TRUE(DataOutputPipe::SetTimeout(*pair.writer, Short));
    // Far more than any system buffer holds, with nobody reading.
    const std::string data(4 * 1024 * 1024, 'w');
    const long long gone = TimedOutAfter([&] { WriteText(*pair.writer, data); });
    ASSERT_GE(gone, 0);
    ASSERT_LT(gone, static_cast<long long>(data.size()));
    // Exactly what was reported gone reaches the reader, then what is
    // written after: nothing lost, nothing twice.
    ASSERT_TRUE(DataOutputPipe::SetTimeout(*pair.writer, NoTimeout));
    auto writing = Async([&] { return WriteText(*pair.writer, "end"); });
    EXPECT_EQ(ReadText(*pair.reader, static_cast<std::uint64_t>(gone)), data.substr(0, gone));
    EXPECT_EQ(ReadText(*pair.reader, 3), "end");
    ASSERT_TRUE(Finishes(writing));
    EXPECT_EQ(writing.get(), 3u);
}

// One deadline for a whole Write across its transfers, and the count of all
// of them when it passes: the reader takes the first part and then stops.
// The same for the large transfers the channel writes its frames with.
TEST(PipeTimeout, AWriteTimedOutAfterSomeTransfersTellsAllThatWent) {
    const struct {
        const char* what;
        bool large;
    } cases[] = {{"Write", false}, {"a large write", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Connected pair = Connect("timeout-transfers");
        ASSERT_TRUE(DataOutputPipe::SetTimeout(*pair.writer, Short));
        std::string data(4 * 1024 * 1024, '\0');
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 7 % 251);
        constexpr std::size_t kTaken = 1536 * 1024;
        auto reading = Async([&] { return ReadText(*pair.reader, kTaken); });
        const long long gone = TimedOutAfter([&] {
            if (c.large)
                dynamic_cast<LargeOutput&>(*pair.writer)
                    .WriteLarge(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
            else
                WriteText(*pair.writer, data);
        });
        ASSERT_TRUE(Finishes(reading));
        EXPECT_TRUE(reading.get() == data.substr(0, kTaken));
        ASSERT_GE(gone, static_cast<long long>(kTaken));
        ASSERT_LT(gone, static_cast<long long>(data.size()));
        ASSERT_TRUE(DataOutputPipe::SetTimeout(*pair.writer, NoTimeout));
        auto writing = Async([&] { return WriteText(*pair.writer, "end"); });
        EXPECT_TRUE(ReadText(*pair.reader, static_cast<std::uint64_t>(gone) - kTaken) ==
                    data.substr(kTaken, static_cast<std::size_t>(gone) - kTaken));
        EXPECT_EQ(ReadText(*pair.reader, 3), "end");
        ASSERT_TRUE(Finishes(writing));
    }
}

// A time-out throws and leaves the pipe open; the end of the data and a
// Cancel return a short count, as they always have, and close it.
TEST(PipeTimeout, IsToldApartFromTheEndAndFromACancel) {
    struct Case {
        const char* what;
        std::function<void(Connected&)> cause;
        bool timesOut;
    };
    const Case cases[] = {
        {"time-out", [](Connected&) {}, true},
        {"cancel",
         [](Connected& pair) {
             std::thread([reader = pair.reader] {
                 std::this_thread::sleep_for(milliseconds(50));
                 reader->Cancel();
             }).detach();
         },
         false},
        {"end", [](Connected& pair) { pair.writer.reset(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Connected pair = Connect("timeout-apart");
        // Long enough for the Cancel to come first.
        ASSERT_TRUE(DataInputPipe::SetTimeout(*pair.reader, c.timesOut ? Short : Long));
        c.cause(pair);
        std::string got = "unset";
        const long long timedOut = TimedOutAfter([&] { got = ReadText(*pair.reader, 2); });
        EXPECT_EQ(timedOut >= 0, c.timesOut);
        if (c.timesOut) {
            WriteText(*pair.writer, "ok");
            EXPECT_EQ(ReadText(*pair.reader, 2), "ok");
        } else {
            EXPECT_EQ(got, "");
            EXPECT_THROW(ReadText(*pair.reader, 1), std::invalid_argument);
        }
    }
}

TEST(PipeTimeout, DuplexDirectionsHaveTheirOwn) {
    const std::string name = UniquePipeName("timeout-duplex");
    std::uint64_t bufferSize = 0;
    auto server = DataInputOutputPipe::Create(name, true, bufferSize);
    auto client = DataInputOutputPipe::Create(name, false, bufferSize);
    ASSERT_TRUE(DataInputOutputPipe::SetTimeout(*client, Short));
    EXPECT_EQ(TimedOutAfter([&] { ReadText(*client, 1); }), 0);
    // The reading direction alone, through the input class.
    ASSERT_TRUE(DataInputPipe::SetTimeout(*server, Short));
    EXPECT_EQ(TimedOutAfter([&] { ReadText(*server, 1); }), 0);
    EXPECT_EQ(WriteText(*client, "c"), 1u);
    EXPECT_EQ(ReadText(*server, 1), "c");
    EXPECT_EQ(WriteText(*server, "s"), 1u);
    EXPECT_EQ(ReadText(*client, 1), "s");
}

TEST(PipeTimeout, OnlyPipesAndStandardStreamsTakeOne) {
    const std::string text = "abc";
    auto memory = DataInputMemory::Create(Bytes(text), text.size());
    EXPECT_FALSE(DataInputPipe::SetTimeout(*memory, Short));
    EXPECT_FALSE(DataStdInput::SetTimeout(*memory, Short));
    std::string sink;
    auto string = DataOutputString::Create(&sink);
    EXPECT_FALSE(DataOutputPipe::SetTimeout(*string, Short));
    EXPECT_FALSE(DataStdOutput::SetTimeout(*string, Short));
}

// A time-out longer than the clock can count from now (the largest there
// is, say) is no time-out: each wait lasts until what it waits for comes,
// rather than ending at once.
TEST(PipeTimeout, OneTooLongForTheClockWaitsAsNoneDoes) {
    constexpr milliseconds Endless = milliseconds::max();
    const char* const cases[] = {"a client's open",  "a server's wait for its client",
                                 "a read",           "a duplex server's Create",
                                 "a channel's read", "an accept",
                                 "a child's end"};
    for (const std::string what : cases) {
        SCOPED_TRACE(what);
        const std::string name = UniquePipeName("endless");
        // What waits (true when it ended as it should), and what ends it.
        std::function<bool()> waits;
        std::function<void()> ends;
        boost::intrusive_ptr<IByteDataInputEx> input;
        boost::intrusive_ptr<IByteDataOutputEx> output;
        boost::intrusive_ptr<IByteDataInputOutput> duplex;
        boost::intrusive_ptr<IDataChannel> channel;
        boost::intrusive_ptr<PipeAcceptor> acceptor;
        boost::intrusive_ptr<Subprocess> child;
        std::string sink;
        const auto openDuplex = [&](bool isServer, milliseconds wait) {
            // Its own: the two ends open on two threads.
            std::uint64_t bufferSize = 0;
            return DataInputOutputPipe::Create(name, std::make_unique<ByteDataInputRawProtocol>(),
                                               std::make_unique<ByteDataOutputRawProtocol>(), isServer, bufferSize,
                                               wait);
        };
        if (what == "a client's open") {
            waits = [&] {
                return DataInputPipe::Create(name, std::make_unique<ByteDataInputDefaultProtocol>(), false, Endless) !=
                       nullptr;
            };
            ends = [&] { output = DataOutputPipe::Create(name, true); };
        } else if (what == "a server's wait for its client") {
            input = DataInputPipe::Create(name, std::make_unique<ByteDataInputDefaultProtocol>(), true, Endless);
            waits = [&] { return ReadText(*input, 1) == "c"; };
            ends = [&] {
                output = DataOutputPipe::Create(name, false);
                WriteText(*output, "c");
            };
        } else if (what == "a read") {
            Connected pair = Connect("endless-read");
            input = pair.reader;
            output = pair.writer;
            ASSERT_TRUE(DataInputPipe::SetTimeout(*input, Endless));
            waits = [&] { return ReadText(*input, 1) == "r"; };
            ends = [&] { WriteText(*output, "r"); };
        } else if (what == "a duplex server's Create") {
            waits = [&] { return openDuplex(true, Endless) != nullptr; };
            ends = [&] { duplex = openDuplex(false, NoTimeout); };
        } else if (what == "a channel's read") {
            Connected pair = Connect("endless-channel");
            output = pair.writer;
            channel = CommunicationChannel::Create(pair.reader, DataOutputString::Create(&sink), true);
            ASSERT_TRUE(CommunicationChannel::SetReadTimeout(*channel, Endless));
            waits = [&] {
                std::uint8_t message[8];
                return channel->Read(message, sizeof message) == 1;
            };
            // One frame: its length as 8 little-endian bytes, then its byte.
            ends = [&] { WriteText(*output, std::string("\x01\0\0\0\0\0\0\0m", 9)); };
        } else if (what == "an accept") {
            acceptor = PipeAcceptor::Create(name);
            waits = [&] { return acceptor->Accept(Endless) != nullptr; };
            ends = [&] { duplex = openDuplex(false, NoTimeout); };
        } else {
            child = Subprocess::Create(ORVANE_CHILD_PEER_PATH, {"sleep"});
            waits = [&] { return child->Wait(Endless) == 128 + 9; };
            ends = [&] { child->Kill(); };
        }
        auto waiting = Async(waits);
        EXPECT_TRUE(StillWaiting(waiting)) << "it ended at once";
        ends();
        ASSERT_TRUE(Finishes(waiting));
        EXPECT_NO_THROW(EXPECT_TRUE(waiting.get()));
    }
}

} // namespace
