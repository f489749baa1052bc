// Why a pipe failed or ended, as a caller learns it without the log: the
// system code of the thread's last pipe failure, and each pipe's ending.
#include "support/LogCapture.h"
#include "support/PipeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace Orvane::Core;
using namespace OrvaneTest;

namespace {

// Makes pipes fail or end in known ways and checks what a caller can learn afterwards without the
// log. The first tests provoke failed opens and compare the thread's last pipe error with its
// description and with the logged line. The later table runs reads and writes to an ending and
// compares the value the pipe reports for it. Both tables hold lambdas that are given a fresh pipe
// name by the loop below them, so one case cannot meet the pipes of another.
struct FailedOpen {
    const char* what;
    // Has to let the IOException out, since the loop expects it. Pipes held in the lambda's locals
    // are released as the exception unwinds.
    std::function<void(const std::string& name)> open;
    std::uint32_t code;
    // Where the system may report the same cause so too; 0 when not.
    std::uint32_t otherCode = 0;
};

// The code is the one the log line shows, whichever way the open failed.
TEST(LastPipeError, IsTheCodeOfTheLineOfEachFailedOpen) {
    // Shared by the duplex lambdas, which capture it by reference, so it must outlive the loop
    // that runs them.
    std::uint64_t size = 0;
    const FailedOpen cases[] = {
        {"a client of a name no server has", [](const std::string& name) { DataInputPipe::Create(name, false); }, 2},
        {"a duplex client of a name no server has",
         [&](const std::string& name) { DataInputOutputPipe::Create(name, false, size); }, 2},
        {"a second client of a server that has its client",
         [](const std::string& name) {
             // Both pipes are kept in locals so that the server is alive and taken when the last
             // Create runs. Unheld, they would close at once and the failure would be a different
             // one.
             auto server = DataInputPipe::Create(name, true);
             auto first = DataOutputPipe::Create(name, false);
             DataOutputPipe::Create(name, false);
         },
         231},
#ifdef _WIN32
        // Windows refuses a second first instance as access denied, Wine as
        // busy.
        {"a second server",
         [](const std::string& name) {
             auto server = DataInputPipe::Create(name, true);
             // Opened in the other direction on purpose: the name alone is what is already taken.
             DataOutputPipe::Create(name, true);
         },
         5, 231},
        {"a client that would read an inbound pipe",
         [](const std::string& name) {
             auto server = DataInputPipe::Create(name, true);
             DataInputPipe::Create(name, false);
         },
         5},
#else
        {"a second server",
         [](const std::string& name) {
             auto server = DataInputPipe::Create(name, true);
             DataOutputPipe::Create(name, true);
         },
         231},
        {"a name that is not ASCII",
         [](const std::string& name) { DataInputPipe::Create(name + "-caf\xC3\xA9", true); }, 123},
#endif
        {"a name with a NUL",
         [](const std::string& name) { DataOutputPipe::Create(name + std::string(1, '\0'), false); }, 123},
        {"a UTF-8 name that is not UTF-8",
         [](const std::string& name) { DataInputPipe::Create(PipeName::Utf8(name + "-caf\xE9"), true); }, 123},
        {"a UTF-8 duplex name cut inside a character",
         [&](const std::string& name) { DataInputOutputPipe::Create(PipeName::Utf8(name + "-\xE6\x97"), false, size); },
         123},
    };
    for (const FailedOpen& failed : cases) {
        SCOPED_TRACE(failed.what);
        // Set up before the open so that its line is caught, and made anew for each case so that
        // the count below covers one failure.
        LogCapture log;
        EXPECT_THROW(failed.open(UniquePipeName("last-error")), IOException);
        const PipeError error = GetLastPipeError();
        // The second code is accepted only if the case has one and it was the one reported. With 5
        // and 231, a reported 231 is compared with 231, while a reported 2 is compared with 5 and
        // fails.
        const std::uint32_t code = failed.otherCode && error.code == failed.otherCode ? failed.otherCode : failed.code;
        EXPECT_EQ(error.code, code);
        EXPECT_STREQ(error.name, DescribePipeError(code).name);
        EXPECT_STRNE(error.name, "");
        EXPECT_STRNE(error.text, "");
        // The word after the number keeps code 2 from matching a line about 231. Exactly one line
        // is wanted, so a failure logged twice fails too.
        EXPECT_EQ(log.Matching("Error " + std::to_string(code) + " while ").size(), 1u);
    }
}

TEST(LastPipeError, BelongsToItsThreadAndOutlivesLaterSuccesses) {
    EXPECT_THROW(DataInputPipe::Create(UniquePipeName("thread"), false), IOException);
    // Starts at 1 so that the 0 expected below can only have come from the new thread.
    std::uint32_t elsewhere = 1;
    std::thread([&] { elsewhere = GetLastPipeError().code; }).join();
    EXPECT_EQ(elsewhere, 0u);
    const std::string name = UniquePipeName("thread-ok");
    auto server = DataInputPipe::Create(name, true);
    auto client = DataOutputPipe::Create(name, false);
    // Still the 2 of the failed client above: the two successful opens since then do not reset it.
    EXPECT_EQ(GetLastPipeError().code, 2u);
}

TEST(LastPipeError, NamesKnownCodesAndDescribesOthers) {
    EXPECT_STREQ(DescribePipeError(231).name, "ERROR_PIPE_BUSY");
    EXPECT_STREQ(DescribePipeError(0).text, "");
    // An unknown code is kept and gets a text but no name, whereas 0 has an empty text.
    const PipeError unknown = DescribePipeError(4242);
    EXPECT_EQ(unknown.code, 4242u);
    EXPECT_STREQ(unknown.name, "");
    EXPECT_STRNE(unknown.text, "");
}

struct Ended {
    const char* what;
    // Runs the ending and gives how the pipe tells it.
    std::function<PipeEnding(const std::string& name)> run;
    PipeEnding expected;
};

// Read gives the same short count in every case; only the ending tells them
// apart.
TEST(PipeEnding, TellsTheEndOfDataABreakAndACancelApart) {
    const Ended cases[] = {
        {"a read whose writer closed",
         [](const std::string& name) {
             auto server = DataInputPipe::Create(name, true);
             // The returned client is not held, so it closes at the end of this statement, before
             // the read starts.
             DataOutputPipe::Create(name, false);
             EXPECT_EQ(ReadText(*server, 4), "");
             return DataInputPipe::EndingOf(*server);
         },
         PipeEnding::EndOfData},
        {"a read cancelled while it waited",
         [](const std::string& name) {
             auto server = DataInputPipe::Create(name, true);
             // Held open so that the read can end only through Cancel, not because its writer
             // went.
             auto client = DataOutputPipe::Create(name, false);
             auto reading = Async([&] { return ReadText(*server, 4); });
             // Makes sure the read is really blocked before Cancel is called; otherwise the case
             // would not test a waiting read.
             EXPECT_TRUE(StillWaiting(reading));
             server->Cancel();
             EXPECT_TRUE(Finishes(reading));
             EXPECT_EQ(reading.get(), "");
             return DataInputPipe::EndingOf(*server);
         },
         PipeEnding::Cancelled},
        {"a read cancelled while it waited for its client",
         [](const std::string& name) {
             auto server = DataInputPipe::Create(name, true);
             // No client is ever made here, so Cancel has to end the wait for a connection.
             auto reading = Async([&] { return ReadText(*server, 4); });
             EXPECT_TRUE(StillWaiting(reading));
             server->Cancel();
             EXPECT_TRUE(Finishes(reading));
             return DataInputPipe::EndingOf(*server);
         },
         PipeEnding::Cancelled},
        {"a write whose reader went",
         [](const std::string& name) {
             auto server = DataOutputPipe::Create(name, true);
             DataInputPipe::Create(name, false);
             // Bounded: the gone reader ends the first write that meets it.
             for (int i = 0; i < 1000 && DataOutputPipe::EndingOf(*server) == PipeEnding::None; ++i)
                 WriteText(*server, std::string(4096, 'x'));
             // Early writes may still be buffered, so the loop goes by the ending, not the count.
             // After 1000 writes of 4096 bytes, 4,096,000 in all, it gives up, and the None
             // returned fails the case.
             return DataOutputPipe::EndingOf(*server);
         },
         PipeEnding::Broken},
        {"a write cancelled while it waited for its client",
         [](const std::string& name) {
             auto server = DataOutputPipe::Create(name, true);
             auto writing = Async([&] { return WriteText(*server, "lost"); });
             EXPECT_TRUE(StillWaiting(writing));
             server->Cancel();
             EXPECT_TRUE(Finishes(writing));
             EXPECT_EQ(writing.get(), 0u);
             return DataOutputPipe::EndingOf(*server);
         },
         PipeEnding::Cancelled},
        {"a duplex pipe's read cancelled",
         [](const std::string& name) {
             std::uint64_t size = 0;
             auto server = DataInputOutputPipe::Create(name, true, size);
             auto client = DataInputOutputPipe::Create(name, false, size);
             auto reading = Async([&] { return ReadText(*server, 4); });
             EXPECT_TRUE(StillWaiting(reading));
             // The cast picks the input side's Cancel; the output side must stay unaffected, as
             // the None below checks.
             static_cast<IByteDataInput&>(*server).Cancel();
             EXPECT_TRUE(Finishes(reading));
             EXPECT_EQ(DataInputOutputPipe::OutputEndingOf(*server), PipeEnding::None);
             EXPECT_EQ(DataInputPipe::EndingOf(*server), PipeEnding::Cancelled);
             return DataInputOutputPipe::InputEndingOf(*server);
         },
         PipeEnding::Cancelled},
        {"a duplex pipe's read whose peer went",
         [](const std::string& name) {
             std::uint64_t size = 0;
             auto server = DataInputOutputPipe::Create(name, true, size);
             DataInputOutputPipe::Create(name, false, size);
             EXPECT_EQ(ReadText(*server, 4), "");
             return DataInputOutputPipe::InputEndingOf(*server);
         },
         PipeEnding::EndOfData},
        {"a pipe still going",
         [](const std::string& name) {
             auto server = DataInputPipe::Create(name, true);
             auto client = DataOutputPipe::Create(name, false);
             WriteText(*client, "go");
             // Asks for just the two bytes sent, so the read completes without meeting an end.
             EXPECT_EQ(ReadText(*server, 2), "go");
             EXPECT_EQ(DataOutputPipe::EndingOf(*client), PipeEnding::None);
             return DataInputPipe::EndingOf(*server);
         },
         PipeEnding::None},
        {"a stream that is no pipe",
         [](const std::string&) {
             const std::string text = "abc";
             // Takes the address of the text, which is declared first and so destroyed after the
             // input.
             auto input = DataInputString::Create(&text);
             return DataInputPipe::EndingOf(*input);
         },
         PipeEnding::None},
    };
    for (const Ended& ended : cases) {
        SCOPED_TRACE(ended.what);
        EXPECT_EQ(ended.run(UniquePipeName("ending")), ended.expected);
    }
}

} // namespace
