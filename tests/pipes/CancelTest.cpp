/*
 * Checks what a Cancel from another thread does to a transfer: it ends one that waits, for a
 * client, for data or for room, and is forgotten when nothing waits. The tests start the transfer
 * through Async, use StillWaiting to make sure it really blocks, cancel it, and only then collect
 * its result. A transfer cut short returns the bytes it moved so far, and the next one on that
 * pipe throws. CancelHold is the variant that stays in force until it is released.
 */
#include "Internal/CancelHold.h"
#include "support/PipeTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace Orvane::Core;
using namespace OrvaneTest;

namespace {

// Exactly one line may match, so a warning logged twice fails as well. The ASSERT also guards
// lines[0], but it leaves only this helper: the calling test goes on.
void ExpectWarning(const LogCapture& log, const std::string& text, const std::string& file) {
    const auto lines = log.Matching(text);
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_EQ(lines[0].severity, google::GLOG_WARNING);
    EXPECT_EQ(lines[0].file, file);
}

TEST(PipeCancel, EndsAReadWaitingForItsClient) {
    LogCapture log;
    auto server = DataInputPipe::Create(UniquePipeName("cancel-connect-in"), true);
    auto reading = Async([&] { return ReadText(*server, 4); });
    ASSERT_TRUE(StillWaiting(reading));
    server->Cancel();
    ASSERT_TRUE(Finishes(reading));
    EXPECT_EQ(reading.get(), "");
    const auto connect = log.Matching("Cannot connect the pipe, error 996.");
    ASSERT_EQ(connect.size(), 1u);
    EXPECT_EQ(connect[0].severity, google::GLOG_ERROR);
    // With no client yet, the cancelled read is reported as a closed other end; "io was canceled"
    // is what EndsAWaitingRead expects once a client is connected.
    ExpectWarning(log, "Other end of pipe is closed", "DataInputPipe.cpp");
    EXPECT_THROW(ReadText(*server, 1), std::invalid_argument);
}

TEST(PipeCancel, EndsAWriteWaitingForItsClient) {
    LogCapture log;
    auto server = DataOutputPipe::Create(UniquePipeName("cancel-connect-out"), true);
    auto writing = Async([&] { return WriteText(*server, "lost"); });
    ASSERT_TRUE(StillWaiting(writing));
    server->Cancel();
    ASSERT_TRUE(Finishes(writing));
    EXPECT_EQ(writing.get(), 0u);
    EXPECT_EQ(log.Matching("Cannot connect the pipe, error 996.").size(), 1u);
    ExpectWarning(log, "io was canceled", "DataOutputPipe.cpp");
    EXPECT_THROW(WriteText(*server, "x"), std::invalid_argument);
}

TEST(PipeCancel, EndsAWaitingRead) {
    LogCapture log;
    const std::string name = UniquePipeName("cancel-read");
    auto server = DataInputPipe::Create(name, true);
    auto client = DataOutputPipe::Create(name, false);
    WriteText(*client, "ab");
    auto reading = Async([&] { return ReadText(*server, 10); });
    ASSERT_TRUE(StillWaiting(reading));
    server->Cancel();
    ASSERT_TRUE(Finishes(reading));
    EXPECT_EQ(reading.get(), "ab"); // what the Default protocol gathered before
    ExpectWarning(log, "io was canceled", "DataInputPipe.cpp");
    EXPECT_THROW(ReadText(*server, 1), std::invalid_argument);
}

TEST(PipeCancel, EndsAWaitingWrite) {
    LogCapture log;
    const std::string name = UniquePipeName("cancel-write");
    auto server = DataOutputPipe::Create(name, true);
    auto client = DataInputPipe::Create(name, false);
    // Far more than any system buffer, with nobody reading.
    const std::string data(64 * 1024 * 1024, 'w');
    auto writing = Async([&] { return WriteText(*server, data); });
    ASSERT_TRUE(StillWaiting(writing));
    server->Cancel();
    ASSERT_TRUE(Finishes(writing));
    // Only an upper bound can be checked: the system may have buffered part of the data before the
    // Cancel.
    EXPECT_LT(writing.get(), data.size());
    ExpectWarning(log, "io was canceled", "DataOutputPipe.cpp");
    EXPECT_THROW(WriteText(*server, "x"), std::invalid_argument);
}

TEST(PipeCancel, ACancelMadeWhileNothingWaitsIsForgotten) {
    const std::string name = UniquePipeName("cancel-early");
    auto server = DataInputPipe::Create(name, true);
    auto client = DataOutputPipe::Create(name, false);
    server->Cancel();
    client->Cancel();
    EXPECT_EQ(WriteText(*client, "still"), 5u);
    EXPECT_EQ(ReadText(*server, 5), "still");
    // This Cancel also precedes its read. The read must still block and then get all of "on!"; a
    // remembered Cancel would end it with fewer than 3 bytes.
    server->Cancel();
    auto reading = Async([&] { return ReadText(*server, 3); });
    EXPECT_TRUE(StillWaiting(reading));
    WriteText(*client, "on!");
    ASSERT_TRUE(Finishes(reading));
    EXPECT_EQ(reading.get(), "on!");
}

// A held Cancel is not forgotten by the transfers that start after it, as a
// plain one is: the transfer that has to wait ends at once. Released, the
// pipe goes on as after a plain Cancel.
TEST(PipeCancel, AHeldCancelEndsEveryTransferThatWouldWaitUntilReleased) {
    const std::string data(64 * 1024 * 1024, 'w'); // far more than any system buffer
    for (const bool reading : {true, false}) {
        SCOPED_TRACE(reading ? "a read" : "a write");
        const std::string name = UniquePipeName("cancel-held");
        boost::intrusive_ptr<IByteDataInput> input;
        boost::intrusive_ptr<IByteDataOutput> output;
        if (reading) {
            input = DataInputPipe::Create(name, true);
            output = DataOutputPipe::Create(name, false);
        } else {
            output = DataOutputPipe::Create(name, true);
            input = DataInputPipe::Create(name, false);
        }
        // A borrowed pointer to the server end, the one whose transfer will wait: input when
        // reading, output when writing. That end must outlive every use of held.
        CancelHold* const held =
            reading ? dynamic_cast<CancelHold*>(input.get()) : dynamic_cast<CancelHold*>(output.get());
        ASSERT_NE(held, nullptr);
        // Released before any transfer: nothing of it is left.
        held->HoldCancelled(true);
        held->HoldCancelled(false);
        ASSERT_EQ(WriteText(*output, "ab"), 2u);
        ASSERT_EQ(ReadText(*input, 2), "ab");

        // Set before the transfer starts, so no StillWaiting is needed: whenever the transfer
        // comes to wait, the hold is already there.
        held->HoldCancelled(true);
        auto transfer = Async([&] { return reading ? ReadText(*input, 10).size() : WriteText(*output, data); });
        const bool ended = Finishes(transfer);
        // Ten bytes complete the 10-byte read. A write is freed by dropping its reader instead,
        // which leaves held valid because it then belongs to output.
        if (!ended) {
            // Free the transfer, so that the case fails instead of hanging.
            if (reading)
                WriteText(*output, std::string(10, 'x'));
            else
                input.reset();
        }
        ASSERT_TRUE(ended) << "the held Cancel was forgotten";
        EXPECT_LT(transfer.get(), reading ? 10u : data.size());
        held->HoldCancelled(false);
    }
}

TEST(PipeCancel, DestroyingAPipeAfterACancelledTransferIsClean) {
    for (int round = 0; round < 20; ++round) {
        const std::string name = UniquePipeName("cancel-destroy");
        auto server = DataInputPipe::Create(name, true);
        auto client = DataOutputPipe::Create(name, false);
        auto reading = Async([&] { return ReadText(*server, 10); });
        // The delay grows from 0 to 950 microseconds over the 20 rounds, so that the first Cancel
        // meets the read at different stages of its start.
        std::this_thread::sleep_for(std::chrono::microseconds(round * 50));
        // A cancel that lands before the read starts is forgotten by it, so
        // keep cancelling until the read has ended.
        for (int tries = 0; tries < 5000; ++tries) {
            server->Cancel();
            if (reading.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready)
                break;
        }
        // The read uses the server through a captured reference, so it must have ended before the
        // reset below drops that pointer.
        ASSERT_TRUE(Finishes(reading));
        server.reset();
        client.reset();
    }
}

} // namespace
