/*
 * Runs the library's named-pipe streams in pairs, a server end and a client end on a fresh name,
 * and checks the bytes moved, the log lines and the exceptions. A call that may block goes to
 * another thread through Async; the test then asserts that it still waits, acts on the other end,
 * and asserts that it finishes before taking its result. Read and Write go through the pipe's
 * protocol, while the raw and large calls bypass it. The last test, on POSIX only, lowers the
 * process's descriptor limit and has to put it back.
 */
#include "support/PipeTestSupport.h"
#include "support/ExceptionItems.h"
#include "support/LogCapture.h"

#include "Internal/LargeTransfers.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace Orvane;
using namespace Orvane::Core;
using namespace OrvaneTest;

namespace {

// Writes through the Default policy and records the count of every raw
// transfer, so that a test sees how a Write was cut.
class CountingOutputProtocol final : public IByteDataOutputProtocol {
public:
    // The vector belongs to the test and is written through on every transfer, so it must outlive
    // the pipe that owns this protocol.
    explicit CountingOutputProtocol(std::vector<std::uint64_t>* counts) : counts(counts) {}
    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override {
        std::uint64_t total = 0;
        // The body runs before the test, so a Write of size 0 still makes one raw transfer and
        // records its count.
        do {
            std::uint64_t count = 0;
            // A failed transfer ends the loop unrecorded; the caller gets the bytes moved before
            // it, a total below size.
            if (!output->WriteRaw(data + total, size - total, &count))
                break;
            counts->push_back(count);
            total += count;
        } while (total < size);
        return total;
    }
    void SetByteDataOutput(IByteDataOutputEx* bound) override { output = bound; }

private:
    std::vector<std::uint64_t>* counts;
    // Bound through SetByteDataOutput. Write uses it without a null check, so binding has to come
    // first.
    IByteDataOutputEx* output = nullptr;
};

// Runs a use of a pipe that has already ended. Only std::invalid_argument is caught, so an
// exception of another type leaves this helper and fails the test that called it.
void ExpectInvalid(const std::function<void()>& use) {
    try {
        use();
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        // rfind with position 0 can match only at the start, so this is a prefix test: the text
        // after the first line of the message is free to differ.
        EXPECT_EQ(std::string(e.what()).rfind("Pipe is invalid\n", 0), 0u) << e.what();
    }
}

TEST(Pipes, AServerReadWaitsForItsClient) {
    const std::string name = UniquePipeName("read-waits");
    // Creating the server returns with no client there; the wait for one falls to the first read.
    auto server = DataInputPipe::Create(name, true);
    auto reading = Async([&] { return ReadText(*server, 5); });
    EXPECT_TRUE(StillWaiting(reading));
    auto client = DataOutputPipe::Create(name, false);
    EXPECT_TRUE(StillWaiting(reading)); // connected, no data yet
    EXPECT_EQ(WriteText(*client, "hello"), 5u);
    // get() would block on a read that never ended, so the bounded check comes first.
    ASSERT_TRUE(Finishes(reading));
    EXPECT_EQ(reading.get(), "hello");
}

TEST(Pipes, AServerWriteWaitsForItsClient) {
    const std::string name = UniquePipeName("write-waits");
    auto server = DataOutputPipe::Create(name, true);
    auto writing = Async([&] { return WriteText(*server, "greetings"); });
    EXPECT_TRUE(StillWaiting(writing));
    auto client = DataInputPipe::Create(name, false);
    EXPECT_EQ(ReadText(*client, 9), "greetings");
    ASSERT_TRUE(Finishes(writing));
    EXPECT_EQ(writing.get(), 9u);
}

TEST(Pipes, AClientThatCameFirstIsAcceptedWithoutWaiting) {
    const std::string name = UniquePipeName("client-first");
    auto server = DataInputPipe::Create(name, true);
    auto client = DataOutputPipe::Create(name, false);
    // The server has not read yet, so these three bytes wait in the pipe until it does.
    EXPECT_EQ(WriteText(*client, "abc"), 3u);
    auto reading = Async([&] { return ReadText(*server, 3); });
    ASSERT_TRUE(Finishes(reading));
    EXPECT_EQ(reading.get(), "abc");
}

TEST(Pipes, RawReadReturnsWhatArrivedDefaultReadWaitsForTheRest) {
    const std::string rawName = UniquePipeName("raw");
    auto rawServer = DataInputPipe::Create(rawName, std::make_unique<ByteDataInputRawProtocol>(), true);
    auto rawClient = DataOutputPipe::Create(rawName, false);
    WriteText(*rawClient, "abc");
    // Ten bytes are asked for and three have arrived: the raw protocol returns those three at
    // once.
    EXPECT_EQ(ReadText(*rawServer, 10), "abc");

    const std::string name = UniquePipeName("default");
    auto server = DataInputPipe::Create(name, true);
    auto client = DataOutputPipe::Create(name, false);
    WriteText(*client, "abc");
    auto reading = Async([&] { return ReadText(*server, 10); });
    // Three of the ten bytes are there, and the default protocol holds them back until the next
    // write brings the other seven.
    EXPECT_TRUE(StillWaiting(reading));
    WriteText(*client, "defghij");
    ASSERT_TRUE(Finishes(reading));
    EXPECT_EQ(reading.get(), "abcdefghij");
}

TEST(Pipes, ADefaultWriteIsCutIntoChunksOfTheBufferSize) {
    const std::string name = UniquePipeName("chunks");
    std::vector<std::uint64_t> counts;
    // The counting protocol replaces the default one on the writing side only; the client keeps
    // the default and so gathers all 10000 bytes in one ReadText.
    auto server = DataOutputPipe::Create(name, std::make_unique<CountingOutputProtocol>(&counts), true);
    EXPECT_EQ(server->GetBufferSize(), 4096u);
    auto client = DataInputPipe::Create(name, false);
    auto reading = Async([&] { return ReadText(*client, 10000); });
    const std::string data(10000, 'q');
    EXPECT_EQ(WriteText(*server, data), 10000u);
    ASSERT_TRUE(Finishes(reading));
    EXPECT_EQ(reading.get(), data);
    // 10000 = 4096 + 4096 + 1808: two full buffers and the rest. The writes ran on this thread, so
    // the vector can be read here without a lock.
    EXPECT_EQ(counts, (std::vector<std::uint64_t>{4096, 4096, 1808}));
}

// The channel's large transfers, beside the raw ones whose chunk the
// protocols' callers rely on: a large write goes in whole, and where the
// system's pipe already holds it (on POSIX it takes far more than a buffer
// without a reader), a large read takes it in one call; a raw read still
// takes one buffer.
TEST(Pipes, LargeTransfersMoveMoreThanOneBufferACallWhereRawOnesKeepToOne) {
    const struct {
        const char* what;
        bool large;
    } cases[] = {{"ReadRaw", false}, {"ReadLarge", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = UniquePipeName("large-transfers");
        auto server = DataOutputPipe::Create(name, true);
        auto client = DataInputPipe::Create(name, false);
        // Large transfers are a separate interface of the same object. The cast gives null where a
        // stream lacks it, and the pointer owns nothing: server and client must stay alive while
        // it is used.
        auto* const largeOutput = dynamic_cast<LargeOutput*>(server.get());
        auto* const largeInput = dynamic_cast<LargeInput*>(client.get());
        ASSERT_TRUE(largeOutput && largeInput);
        ASSERT_TRUE(largeOutput->WritesThroughDefaultProtocol());
        // Three buffers and 5 bytes, 12293 in all, so one raw read cannot take everything and the
        // last piece is a short one.
        std::string data(3 * 4096 + 5, '\0');
        // The pattern repeats every 251 bytes, which does not divide 4096, so a lost or swapped
        // buffer shows: byte 0 is 0, while byte 4096 is 58.
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 7 % 251);
        auto writing = Async(
            [&] { return largeOutput->WriteLarge(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()); });
#ifndef _WIN32
        // The write ends before anything is read, so all the data is already in the system's pipe.
        // The exact counts below depend on that; on Windows it is not asserted, and the count is
        // only bounded from above.
        ASSERT_TRUE(Finishes(writing));
#endif
        std::string got(data.size(), '\0');
        auto* const into = reinterpret_cast<std::uint8_t*>(&got[0]);
        std::uint64_t count = 0;
        ASSERT_TRUE(c.large ? largeInput->ReadLarge(into, got.size(), &count)
                            : client->ReadRaw(into, got.size(), &count));
#ifndef _WIN32
        EXPECT_EQ(count, c.large ? data.size() : 4096u);
#else
        EXPECT_LE(count, c.large ? data.size() : 4096u);
#endif
        // count is both the result of the last call and the step of the loop. After a raw read of
        // 4096, the large reads start at that offset with 8197 bytes to go.
        for (std::uint64_t done = count; done < got.size(); done += count)
            ASSERT_TRUE(largeInput->ReadLarge(into + done, got.size() - done, &count));
        EXPECT_EQ(got, data);
        ASSERT_TRUE(Finishes(writing));
        EXPECT_EQ(writing.get(), data.size());
    }
}

TEST(Pipes, ALargeTransferArrivesIntact) {
    const std::string name = UniquePipeName("large");
    auto server = DataOutputPipe::Create(name, true);
    auto client = DataInputPipe::Create(name, false);
    // 3145745 bytes are too many to rely on the pipe holding them, so the write runs on its own
    // thread while this one drains it. The odd 17 leave a last piece that fills no buffer.
    std::string data(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 2654435761u) >> 13);
    auto writing = Async([&] { return WriteText(*server, data); });
    EXPECT_EQ(ReadText(*client, data.size()), data);
    ASSERT_TRUE(Finishes(writing));
    EXPECT_EQ(writing.get(), data.size());
}

TEST(Pipes, TheWriterClosingEndsTheReadWithWhatArrived) {
    LogCapture log;
    const std::string name = UniquePipeName("writer-closes");
    auto server = DataInputPipe::Create(name, true);
    auto client = DataOutputPipe::Create(name, false);
    auto reading = Async([&] { return ReadText(*server, 100); });
    WriteText(*client, std::string(30, 'x'));
    // Thirty of the hundred bytes are in; this shows that it is the close below, not the data,
    // that ends the read.
    EXPECT_TRUE(StillWaiting(reading));
    client.reset();
    ASSERT_TRUE(Finishes(reading));
    EXPECT_EQ(reading.get(), std::string(30, 'x'));
    const auto lines = log.Matching("The pipe has been closed from the other side.");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].severity, google::GLOG_WARNING);
    EXPECT_EQ(lines[0].file, "DataInputPipe.cpp");
    // The end is reported once, by the short read. From then on the pipe is invalid, and using it
    // throws instead of returning 0.
    ExpectInvalid([&] { ReadText(*server, 1); });
    // A marker value: if it is still 99 afterwards, the raw read threw before it stored a count.
    std::uint64_t untouched = 99;
    ExpectInvalid([&] {
        std::uint8_t byte;
        server->ReadRaw(&byte, 1, &untouched);
    });
    EXPECT_EQ(untouched, 99u);
}

TEST(Pipes, TheReaderGoneEndsTheWrite) {
    LogCapture log;
    const std::string name = UniquePipeName("reader-gone");
    auto server = DataOutputPipe::Create(name, true);
    auto client = DataInputPipe::Create(name, false);
    EXPECT_EQ(WriteText(*server, "first"), 5u);
    EXPECT_EQ(ReadText(*client, 5), "first");
    client.reset();
    // The first writes may still land in the system's buffer; the gone
    // reader shows within a bounded number of them.
    bool ended = false;
    // At most 1000 writes of 4096 bytes, so a write that never notices the missing reader fails
    // the test instead of looping for good. A count below 4096 marks the end.
    for (int i = 0; i < 1000 && !ended; ++i)
        ended = WriteText(*server, std::string(4096, 'z')) < 4096;
    ASSERT_TRUE(ended);
    const auto lines = log.Matching("The pipe has been closed from the other side.");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].severity, google::GLOG_WARNING);
    EXPECT_EQ(lines[0].file, "DataOutputPipe.cpp");
    ExpectInvalid([&] { WriteText(*server, "more"); });
}

TEST(Pipes, OpeningAMissingPipeLogsCodeTwoAndThrows) {
    LogCapture log;
    const std::string name = UniquePipeName("missing");
    for (int kind = 0; kind < 2; ++kind) {
        // Each pass expects exactly one line, so the line of the pass before must go.
        log.Clear();
        try {
            if (kind == 0)
                DataInputPipe::Create(name, false);
            else
                DataOutputPipe::Create(name, false);
            ADD_FAILURE() << "no exception";
        } catch (const IOException& e) {
            // The call stack is the only item expected on the exception; the error code and the
            // name appear in the log line alone.
            ExceptionItems expected;
            expected.callStack = true;
            EXPECT_EQ(ExceptionItems::Of(e), expected);
            ExpectLocation(e, "Pipe", kind == 0 ? "DataInputPipe.cpp" : "DataOutputPipe.cpp");
        }
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].severity, google::GLOG_ERROR);
        EXPECT_EQ(lines[0].message, "Error 2 while opening the pipe " + name + ".");
    }
}

TEST(Pipes, APipeHasOneInstanceAndOneClient) {
    LogCapture log;
    const std::string name = UniquePipeName("one-instance");
    auto server = DataInputPipe::Create(name, true);
    // The name is taken whatever the direction: a second input server and an output server are
    // both refused, which makes the two log lines counted below.
    EXPECT_THROW(DataInputPipe::Create(name, true), IOException);
    EXPECT_THROW(DataOutputPipe::Create(name, true), IOException);
    EXPECT_EQ(log.Matching("Error 231 while creating the pipe " + name + ".").size(), 2u);
    auto client = DataOutputPipe::Create(name, false);
    // Bytes still pass, so the refused servers did no harm to the first one, and its only client
    // place is now in use.
    WriteText(*client, "x");
    EXPECT_EQ(ReadText(*server, 1), "x");
    EXPECT_THROW(DataOutputPipe::Create(name, false), IOException);
    EXPECT_EQ(log.Matching("Error 231 while opening the pipe " + name + ".").size(), 1u);
}

TEST(Pipes, NamesOutsideThePipeNamespaceAreRefused) {
    LogCapture log;
    // The log is not cleared between passes; each message contains its own name, so the count of
    // one still holds.
    for (const std::string name : {"/tmp/orvane-not-a-pipe", "C:\\temp\\file", "\\\\.\\pipes\\x", ""}) {
        EXPECT_THROW(DataInputPipe::Create(name, true), IOException) << name;
#if defined(_WIN32)
        // The system says 123 (a bad name) or, for a name in the device
        // namespace that is no pipe and for the empty name, 3 (no such path).
        EXPECT_EQ(log.Matching("Error 123 while creating the pipe " + name + ".").size() +
                      log.Matching("Error 3 while creating the pipe " + name + ".").size(),
                  1u)
            << name;
#else
        EXPECT_EQ(log.Matching("Error 123 while creating the pipe " + name + ".").size(), 1u) << name;
#endif
    }
}

TEST(Pipes, ThePipePrefixIsCaseInsensitive) {
    const std::string name = UniquePipeName("case");
    std::string shouted = name;
    // Skips the four characters before the word pipe and replaces just that word, so the unique
    // part of the name keeps its case.
    shouted.replace(4, 4, "PIPE");
    auto server = DataInputPipe::Create(name, true);
    auto client = DataOutputPipe::Create(shouted, false);
    WriteText(*client, "ok");
    EXPECT_EQ(ReadText(*server, 2), "ok");
}

TEST(Pipes, WithoutAProtocolReadAndWriteLogAndMoveNothing) {
    LogCapture log;
    const std::string name = UniquePipeName("no-protocol");
    auto server = DataInputPipe::Create(name, nullptr, true);
    auto client = DataOutputPipe::Create(name, nullptr, false);
    std::uint8_t buffer[4];
    // Nothing has been written, yet this returns at once: without a protocol the call never gets
    // as far as waiting for data.
    EXPECT_EQ(server->Read(buffer, 4), 0u);
    EXPECT_EQ(client->Write(buffer, 4), 0u);
    const auto lines = log.Matching("Protocol not defined.");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].severity, google::GLOG_ERROR);
    EXPECT_EQ(lines[0].file, "DataInputPipe.cpp");
    EXPECT_EQ(lines[1].file, "DataOutputPipe.cpp");
    // The raw faces still work.
    std::uint64_t count = 0;
    ASSERT_TRUE(client->WriteRaw(Bytes("raw"), 3, &count));
    EXPECT_EQ(count, 3u);
    // Four bytes are asked for and three come back, as a raw read does not wait to fill the
    // buffer.
    ASSERT_TRUE(server->ReadRaw(buffer, 4, &count));
    EXPECT_EQ(count, 3u);
}

#ifndef _WIN32
// A Read on its own thread; one function, so that every case's is of one type.
std::future<std::uint64_t> ReadLater(IByteDataInput& input, std::uint8_t* buffer, std::uint64_t size) {
    // Only the reference and the pointer are captured, so the stream and the buffer must outlive
    // the read. The future of std::async also waits in its destructor, so a read that never ends
    // would hang there.
    return std::async(std::launch::async, [&input, buffer, size] { return input.Read(buffer, size); });
}

// A pipe makes the descriptor that a Cancel wakes (the interrupt event's
// part) only once a transfer waits, and none from the last descriptors a
// process has: with none left, pipes are made without a word in the log,
// and a read that has to wait is still ended by a Cancel from another
// thread, and then by its writer's end.
TEST(Pipes, WithNoDescriptorLeftAPipeIsMadeAndItsWaitsStillEnd) {
    // Both pipes are opened now, because no descriptor can be had once the limit is lowered.
    int cancelled[2], ended[2];
    ASSERT_EQ(pipe(cancelled), 0);
    ASSERT_EQ(pipe(ended), 0);
    // The sanitizers check each type once, through a descriptor of their
    // own: the same calls are made once here, while they can.
    LOG(INFO) << "descriptors run out in " << 1 << " step";
    {
        // Kept leaves cancelled[0] open when this stream goes, as the first case below takes the
        // same descriptor.
        auto first = DataInputPipe::CreateFromNative(cancelled[0], HandleOwnership::Kept);
        IByteDataInput& input = *first;
        std::uint8_t byte = 0;
        auto read = ReadLater(input, &byte, 1);
        // Gives the other thread time to get into its wait, so that the Cancel meets a waiting
        // read.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        input.Cancel();
        EXPECT_EQ(read.get(), 0u);
    }
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free number, and closing it frees that number again. Every number
    // below it is in use, and the limit is one above the highest number allowed: if 10 is the
    // lowest free, a limit of 10 leaves 0 to 9, all taken.
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    LogCapture log;
    // Only the soft limit changes. The hard one is copied as it was, which lets the process raise
    // the soft limit again at the end.
    struct rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    // Each stream takes over its read end, while the writer stays a plain descriptor that the loop
    // has to close itself.
    const struct {
        const char* what;
        boost::intrusive_ptr<IByteDataInputEx> pipe;
        int writer;
    } cases[] = {{"cancelled", DataInputPipe::CreateFromNative(cancelled[0], HandleOwnership::Taken), cancelled[1]},
                 {"the writer gone", DataInputPipe::CreateFromNative(ended[0], HandleOwnership::Taken), ended[1]}};
    EXPECT_TRUE(log.Lines().empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.pipe);
        IByteDataInput& input = *c.pipe;
        std::uint8_t buffer[4];
        auto read = ReadLater(input, buffer, sizeof buffer);
        EXPECT_EQ(read.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "it did not wait";
        // The writer tells the cases apart. The first read is ended by a Cancel with its writer
        // still open, the second by the close of its writer alone.
        if (c.writer == cancelled[1])
            input.Cancel();
        else
            close(c.writer);
        // A bounded wait, so that a stuck read is reported before get() blocks on it.
        const bool done = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(done) << "the read still waits";
        // A read left waiting still sees its writer go.
        if (c.writer == cancelled[1])
            close(c.writer);
        EXPECT_EQ(read.get(), 0u);
    }
    // The limit holds for the whole process, so tests that run later could open nothing without
    // this.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}
#endif

} // namespace
