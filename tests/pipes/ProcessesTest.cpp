// Pipes and standard streams between real processes.
#include "pipes/PipeTestSupport.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Orvane::Core;
using namespace OrvaneTest;

namespace {

TEST(PipesBetweenProcesses, AClientProcessWritesToTheServer) {
    const std::string name = UniquePipeName("process-write");
    auto server = DataInputPipe::Create(name, true);
    ChildProcess child(PipePeerPath(), {"write", name, "from the child"});
    auto reading = Async([&] { return ReadText(*server, 14); });
    ASSERT_TRUE(Finishes(reading));
    EXPECT_EQ(reading.get(), "from the child");
    EXPECT_EQ(child.Wait(Soon), 0);
}

TEST(PipesBetweenProcesses, AClientProcessReadsFromTheServer) {
    const std::string name = UniquePipeName("process-read");
    auto server = DataOutputPipe::Create(name, true);
    ChildProcess child(PipePeerPath(), {"read", name, "5"}, {false, true, false});
    auto writing = Async([&] { return WriteText(*server, "hello"); });
    ASSERT_TRUE(Finishes(writing));
    EXPECT_EQ(child.ReadStdoutToEnd(Soon), "hello");
    EXPECT_EQ(child.Wait(Soon), 0);
}

TEST(PipesBetweenProcesses, AWriterKilledMidTransferEndsTheReadWithWhatArrived) {
    LogCapture log;
    const std::string name = UniquePipeName("process-killed");
    auto server = DataInputPipe::Create(name, true);
    ChildProcess::Options options;
    options.pipeStdout = true;
    ChildProcess child(PipePeerPath(), {"write-and-hang", name, "1000"}, options);
    auto reading = Async([&] { return ReadText(*server, 5000); });
    // Killed only once its write is done: a child killed before it connects
    // would leave the server waiting for a client, rightly.
    child.ReadStdoutToEnd(Soon);
    ASSERT_TRUE(StillWaiting(reading));
    child.Kill();
    ASSERT_TRUE(Finishes(reading));
    EXPECT_EQ(reading.get(), std::string(1000, 'k'));
    EXPECT_EQ(log.Matching("The pipe has been closed from the other side.").size(), 1u);
    EXPECT_THROW(ReadText(*server, 1), std::invalid_argument);
}

TEST(StandardStreams, StandardInputMovesOneChunkPerReadAndEndsWhenTheParentCloses) {
    ChildProcess child(PipePeerPath(), {"std-echo-counts"}, {true, true, false});
    ASSERT_TRUE(child.WriteStdin(std::string(10000, 's')));
    child.CloseStdin();
    std::istringstream lines(child.ReadStdoutToEnd(Soon));
    EXPECT_EQ(child.Wait(Soon), 0);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "buffer 4096");
    std::uint64_t total = 0;
    bool ended = false;
    while (std::getline(lines, line) && line.rfind("read ", 0) == 0) {
        const std::uint64_t n = std::stoull(line.substr(5));
        EXPECT_LE(n, 4096u);
        total += n;
        if (n == 0) {
            ended = true;
            break;
        }
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(total, 10000u);
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "then: Pipe is invalid");
}

TEST(StandardStreams, StandardInputFromAFileEndsAtTheEndOfTheFile) {
    char path[] = "/tmp/orvane-stdin-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    close(fd);
    ChildProcess child("/bin/sh", {"-c", "exec \"$0\" std-echo-counts < \"$1\"", PipePeerPath(), path},
                       {false, true, false});
    const std::string output = child.ReadStdoutToEnd(Soon);
    EXPECT_EQ(child.Wait(Soon), 0);
    unlink(path);
    EXPECT_EQ(output, "buffer 4096\nread 10\nread 0\nthen: Pipe is invalid\n");
}

TEST(StandardStreams, AProcessWithoutStandardInputGetsNoStream) {
    ChildProcess child(PipePeerPath(), {"std-no-input"}, {false, false, true});
    EXPECT_EQ(child.Wait(Soon), 0);
}

TEST(StandardStreams, DestroyingTheStandardOutputClosesIt) {
    ChildProcess child(PipePeerPath(), {"std-close-output", "bye"}, {false, true, false});
    EXPECT_EQ(child.ReadStdoutToEnd(Soon), "bye");
    // The end came from the close: the child lingers long after it.
    EXPECT_TRUE(child.Running());
}

} // namespace
