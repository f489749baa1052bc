// orvane run: a program whose standard streams the tool joins to its own
// through the library's pipes; its exit code, a time-out, a program that
// is not there, and the other kinds of stream.
#include "ToolTestSupport.h"

#include "support/RawPipe.h"
#include "support/TempFolder.h"

#include <string>
#include <vector>

using namespace OrvaneTest;

namespace {

struct RunCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    int exitCode;
    std::string output;
    std::string inError;
};

class ToolRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(ToolRun, JoinsTheStreamsAndGivesTheExitCode) {
    const RunCase& run = GetParam();
    std::vector<std::string> arguments = {"run"};
    arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
    const ToolResult result = RunTool(OrvanePath(), arguments, run.input, std::chrono::seconds(30));
    EXPECT_EQ(result.exitCode, run.exitCode) << result.err;
    EXPECT_EQ(result.out, run.output);
    EXPECT_NE(result.err.find(run.inError), std::string::npos) << result.err;
}

const std::string kLarge(300000, 'r');

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolRun,
    ::testing::Values(
        RunCase{"InputThroughTheProgram", {"--", "/bin/sh", "-c", "tr a-z A-Z"}, "joined\n", 0, "JOINED\n", ""},
        RunCase{"MoreThanAPipeHolds", {"--", "/bin/cat"}, kLarge, 0, kLarge, ""},
        RunCase{"ErrorAndExitCode", {"--", "/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, "", 3, "out\n", "err\n"},
        RunCase{"ArgumentsAsTheyAre",
                {"--", "/bin/sh", "-c", "printf '[%s]' \"$@\"", "sh", "a b", "", "\"q\""},
                "",
                0,
                "[a b][][\"q\"]",
                ""},
        RunCase{"NullInput", {"--stdin", "null", "--", "/bin/cat"}, "not read", 0, "", ""},
        RunCase{"ClosedInput", {"--stdin", "closed", "--", "/bin/sh", "-c", "cat || echo none"}, "", 0, "none\n", ""},
        RunCase{"TimedOut", {"--timeout", "0.2", "--", "/bin/sleep", "20"}, "", 124, "", "ran longer than 0.2"},
        RunCase{"Signalled", {"--", "/bin/sh", "-c", "kill -TERM $$"}, "", 128 + 15, "", ""},
        RunCase{"NoSuchProgram", {"--", "/no/such/program"}, "", 127, "", "No such file or directory"},
        RunCase{"NotOnThePath", {"--", "orvane-no-such-program"}, "", 127, "", "orvane-no-such-program"},
        RunCase{"NoProgram", {}, "", 2, "", "name the program"},
        RunCase{"BadKind", {"--stdout", "sideways", "--", "/bin/true"}, "", 2, "", "sideways"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolRun, FilesAndTheFolder) {
    TempFolder folder;
    WriteFile(folder / "in.txt", "from a file\n");
    const ToolResult result = RunTool(OrvanePath(),
                                      {"run", "--stdin", "file:" + (folder / "in.txt").string(), "--stdout",
                                       "file:" + (folder / "out.txt").string(), "--folder", folder.Path().string(),
                                       "--", "/bin/sh", "-c", "cat; pwd"},
                                      "", std::chrono::seconds(30));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ReadFile(folder / "out.txt"), "from a file\n" + folder.Path().string() + "\n");
}

// Only its standard streams reach the program: ls sees them and the
// folder it reads.
TEST(ToolRun, TheProgramGetsNoOtherDescriptor) {
    const ToolResult result =
        RunTool(OrvanePath(), {"run", "--", "/bin/ls", "/proc/self/fd"}, "", std::chrono::seconds(30));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "0\n1\n2\n3\n");
}

// The tool's own output stops taking bytes while the program still writes:
// the program ends as it would writing there itself, by SIGPIPE, or is
// killed when it ignores that signal; the tool does not wait for ever.
TEST(ToolRun, AnOutputThatStopsTakingBytesEndsTheProgram) {
    struct Case {
        const char* name;
        bool fullDevice; // else a pipe whose reader has gone
        std::vector<std::string> program;
        int exitCode;
    };
    const Case cases[] = {
        {"a reader that has gone", false, {"yes"}, 128 + 13},
        {"a full device", true, {"yes"}, 128 + 13},
        {"a program that ignores SIGPIPE", false, {"/bin/sh", "-c", "trap '' PIPE; exec yes"}, 128 + 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess::Options options;
        options.pipeStderr = true;
        RawPipe gone;
        if (c.fullDevice) {
            options.stdoutFile = "/dev/full";
        } else {
            gone = MakeRawPipe();
            ::close(gone.read);
            options.stdoutHandle = gone.write;
        }
        std::vector<std::string> arguments = {"run", "--"};
        arguments.insert(arguments.end(), c.program.begin(), c.program.end());
        ChildProcess tool(OrvanePath(), arguments, options);
        if (gone.write != Orvane::Core::kNoNativeHandle)
            ::close(gone.write);
        const ToolResult result = tool.Finish(std::chrono::seconds(20));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    }
}

// An error stream that stops taking bytes only loses what goes there: the
// program goes on to its end, as it would with its own error stream full.
TEST(ToolRun, AnErrorStreamThatStopsTakingBytesLeavesTheProgramRunning) {
    const std::string started =
        std::string("exec \"$0\" run -- /bin/sh -c 'head -c 300000 /dev/zero >&2; echo end' 2>/dev/full");
    const ToolResult result = RunTool("/bin/sh", {"-c", started, OrvanePath()}, "", std::chrono::seconds(20));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "end\n");
}

// The tool started without one of its standard streams (closed by the
// shell that starts it): the descriptors it opens later must not be taken
// for that stream. Without an input the program reads the end of its data,
// what it writes to a missing error stream is dropped, and a missing
// output is refused as before.
TEST(ToolRun, AStandardStreamItWasStartedWithoutIsNoneOfItsOwnDescriptors) {
    struct Case {
        const char* name;
        const char* closes;
        const char* program;
        int exitCode;
        std::string output;
        std::string inError;
    };
    const Case cases[] = {
        {"no input", "<&-", "cat; echo end", 0, "end\n", ""},
        {"no error", "2>&-", "head -c 300000 /dev/zero >&2; echo end", 0, "end\n", ""},
        {"no output", ">&-", "echo lost", 1, "", "there is no standard output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string started = std::string("exec \"$0\" run -- /bin/sh -c '") + c.program + "' " + c.closes;
        const ToolResult result = RunTool("/bin/sh", {"-c", started, OrvanePath()}, "", std::chrono::seconds(20));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(result.out, c.output);
        EXPECT_NE(result.err.find(c.inError), std::string::npos) << result.err;
    }
}

} // namespace
