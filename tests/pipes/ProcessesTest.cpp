// Pipes and standard streams between real processes.
#include "support/PipeTestSupport.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace Orvane::Core;
using namespace OrvaneTest;

namespace {

ChildProcess::Options Streams(bool pipeStdin, bool pipeStdout, bool closeStdin) {
    ChildProcess::Options options;
    options.pipeStdin = pipeStdin;
    options.pipeStdout = pipeStdout;
    options.closeStdin = closeStdin;
    return options;
}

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
    ChildProcess child(PipePeerPath(), {"read", name, "5"}, Streams(false, true, false));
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
    ChildProcess child(PipePeerPath(), {"std-echo-counts"}, Streams(true, true, false));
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

std::string FileContents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(StandardStreams, StandardInputFromAFileEndsAtTheEndOfTheFile) {
    TempFolder temp;
    const auto path = temp / "input.txt";
    std::ofstream(path, std::ios::binary) << "0123456789";
    ChildProcess::Options options;
    options.pipeStdout = true;
    options.stdinFile = path.string();
    ChildProcess child(PipePeerPath(), {"std-echo-counts"}, options);
    const std::string output = child.ReadStdoutToEnd(Soon);
    EXPECT_EQ(child.Wait(Soon), 0);
    EXPECT_EQ(output, "buffer 4096\nread 10\nread 0\nthen: Pipe is invalid\n");
}

// Files redirected in and out, over several chunks: each transfer must go
// on where the last one ended. On Windows a transfer with an OVERLAPPED on
// a file happens at the OVERLAPPED's offset, so a pipe that did not carry
// the offset would read the first chunk again and again, and write every
// chunk over the first.
TEST(StandardStreams, FilesAsStandardInputAndOutputAreCopiedWhole) {
    TempFolder temp;
    std::string data(10000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 % 251); // no period of 4096
    const auto input = temp / "in.bin";
    const auto output = temp / "out.bin";
    std::ofstream(input, std::ios::binary) << data;
    ChildProcess::Options options;
    options.stdinFile = input.string();
    options.stdoutFile = output.string();
    ChildProcess child(PipePeerPath(), {"std-copy"}, options);
    EXPECT_EQ(child.Wait(Soon), 0);
    EXPECT_TRUE(FileContents(output) == data) << FileContents(output).size() << " bytes";
}

// On Windows the child's standard input is an anonymous pipe, which has no
// time-out there.
#if !defined(_WIN32)
TEST(StandardStreams, StandardInputReadTimesOutThenReadsWhatComes) {
    const std::string name = UniquePipeName("std-timeout");
    auto told = DataInputPipe::Create(name, true);
    ChildProcess child(PipePeerPath(), {"std-read-timeout", name}, Streams(true, true, false));
    auto hearing = Async([&] { return ReadText(*told, 1); });
    if (!Finishes(hearing)) {
        told->Cancel();
        FAIL() << "the child's read did not time out";
    }
    EXPECT_EQ(hearing.get(), "t");
    ASSERT_TRUE(child.WriteStdin("after"));
    EXPECT_EQ(child.ReadStdoutToEnd(Soon), "after");
    EXPECT_EQ(child.Wait(Soon), 0);
}
#endif

TEST(StandardStreams, AProcessWithoutStandardInputGetsNoStream) {
    ChildProcess child(PipePeerPath(), {"std-no-input"}, Streams(false, false, true));
    EXPECT_EQ(child.Wait(Soon), 0);
}

TEST(StandardStreams, DestroyingTheStandardOutputClosesIt) {
    ChildProcess child(PipePeerPath(), {"std-close-output", "bye"}, Streams(false, true, false));
    EXPECT_EQ(child.ReadStdoutToEnd(Soon), "bye");
    // The end came from the close: the child lingers long after it.
    EXPECT_TRUE(child.Running());
}

} // namespace
