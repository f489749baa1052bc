// The tool's command line as a user meets it: help, bad usage (exit code 2),
// failed operations (exit code 1), each with a message on standard error
// that names what failed.
#include "ToolTestSupport.h"

#include "support/TempFolder.h"

#include <algorithm>
#include <csignal>
#include <vector>

using namespace OrvaneTest;

namespace {

// One run of the tool that must fail. The program name is not among the arguments, so an empty
// list is a bare "orvane".
struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string inError; // a part of standard error that must be there
};

TEST(ToolUsage, BadUsageAndFailuresGiveTheirExitCodeAndSayWhat) {
    TempFolder folder;
    const std::string missing = (folder / "no-such-file").string();
    // A file where a folder would have to be: nothing can be written under it.
    WriteFile(folder / "plain", "x");
    const std::vector<Case> cases = {
        {{}, 2, "usage: orvane COMMAND"},
        {{"bogus"}, 2, "unknown command 'bogus'"},
        {{"serve"}, 2, "expected NAME"},
        {{"connect", "a", "b"}, 2, "orvane connect"},
        {{"name", "--nonsense"}, 2, "--nonsense"},
        {{"send", "only-a-name"}, 2, "orvane send"},
        {{"send", "n", "f", "--wait"}, 2, "--wait"},
        {{"send", "n", "f", "--wait", "soon"}, 2, "--wait"},
        {{"serve", "--whole", "n"}, 2, "--whole"},
        {{"serve", "n", "--clients", "2"}, 2, "--clients goes with --frames"},
        {{"serve", "n", "--frames", "--clients", "0"}, 2, "--clients"},
        {{"serve", "n", "--frames", "--clients", "257"}, 2, "--clients is at most 256"},
        // Numbers are plain decimal: no hex, sign, space, exponent or "inf".
        {{"send", "n", "f", "--wait=0x10"}, 2, "0x10"},
        {{"send", "n", "f", "--wait", " 5"}, 2, "--wait"},
        {{"send", "n", "f", "--wait", "+5"}, 2, "--wait"},
        {{"send", "n", "f", "--wait", "1e1"}, 2, "--wait"},
        {{"send", "n", "f", "--wait", "inf"}, 2, "--wait"},
        {{"send", "n", "f", "--wait", "."}, 2, "--wait"},
        {{"demo", "--messages", " 5"}, 2, "--messages"},
        {{"demo", "--messages", "+5"}, 2, "--messages"},
        {{"demo", "--messages", "0x5"}, 2, "--messages"},
        {{"demo", "--messages", "99999999999999999999"}, 2, "--messages"},
        {{"created", missing}, 1, missing},
        {{"send", FreshName(), missing}, 1, missing},
        {{"send", FreshName(), folder.Path().string()}, 1, "folder"},
        {{"recv", FreshName(), (folder / "plain" / "f").string()}, 1, "plain"},
        // The destination is checked before a sender is waited for.
        {{"recv", FreshName(), folder.Path().string()}, 1, "is a folder"},
        {{"recv", FreshName(), (folder / "missing" / "f").string()}, 1, "does not exist"},
        {{"connect", FreshName()}, 1, "orvane connect"},
        {{"path", std::string(300, 'x')}, 1, "no path for"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments)
            shown += argument + " ";
        SCOPED_TRACE("orvane " + shown);
        const ToolResult result = RunTool(OrvanePath(), c.arguments, "", std::chrono::seconds(20));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(c.inError), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// The cause comes from the code of the library's failure, not from a guess:
// a cause that waiting cannot mend ends --wait at once (the run's bound is
// far below the wait asked for).
TEST(ToolUsage, APipeThatCannotBeOpenedSaysWhy) {
    const std::string served = FreshName();
    ToolProcess server(OrvanePath(), {"serve", served});
    ASSERT_TRUE(WaitForServer("\\\\.\\pipe\\" + served + ".out"));
    const std::vector<Case> cases = {
        {{"connect", FreshName()}, 1, "cannot open the pipe \\\\.\\pipe\\"},
        {{"connect", FreshName()}, 1, ": no server is serving it"},
        {{"serve", served}, 1, ": another server is serving it"},
        // Names are UTF-8, and a Latin-1 byte is not.
        {{"connect", "caf\xE9", "--wait", "600"}, 1, ": the name is not a valid pipe name"},
        {{"serve", "caf\xE9"}, 1, ": the name is not a valid pipe name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        const ToolResult result = RunTool(OrvanePath(), c.arguments, "", std::chrono::seconds(20));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(c.inError), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    server.Signal(SIGINT);
}

TEST(ToolUsage, EveryCommandHasHelpOnStandardOutput) {
    // The list is kept by hand: a new command is covered only once its name is added here. The
    // loop variable is a std::string because the elements are string literals and the check below
    // appends the name with +.
    for (const std::string command :
         {"name", "tempname", "created", "path", "serve", "connect", "send", "recv", "demo", "bench", "version"}) {
        SCOPED_TRACE(command);
        for (const std::string flag : {"--help", "-h"}) {
            const ToolResult result = RunTool(OrvanePath(), {command, flag});
            EXPECT_EQ(result.exitCode, 0) << result.err;
            // rfind with position 0 can match only at the very start, so this is a prefix test: 0
            // when the text begins so, npos otherwise.
            EXPECT_EQ(result.out.rfind("usage: orvane " + command, 0), 0u) << result.out;
            EXPECT_EQ(result.err, "");
        }
    }
    const ToolResult overview = RunTool(OrvanePath(), {"--help"});
    EXPECT_EQ(overview.exitCode, 0);
    EXPECT_NE(overview.out.find("demo"), std::string::npos);
}

TEST(ToolNames, NamesArePipeNamesAndTempNamesAreFreshFiles) {
    const ToolResult name = RunTool(OrvanePath(), {"name"});
    ASSERT_EQ(name.exitCode, 0);
    EXPECT_EQ(name.out.rfind("\\\\.\\pipe\\", 0), 0u) << name.out;
    EXPECT_NE(RunTool(OrvanePath(), {"name"}).out, name.out);

    const ToolResult temp = RunTool(OrvanePath(), {"tempname"});
    ASSERT_EQ(temp.exitCode, 0);
    ASSERT_FALSE(temp.out.empty());
    // Cuts the last character, the line feed after the name. Left in, it would make a path that
    // hardly any file has, and the check for a fresh name would prove nothing. The assertion above
    // keeps size() - 1 from wrapping around on empty output.
    const std::filesystem::path path(temp.out.substr(0, temp.out.size() - 1));
    EXPECT_TRUE(path.is_absolute());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ToolNames, CreatedPrintsTheDateOfAFileJustMade) {
    TempFolder folder;
    WriteFile(folder / "made", "x");
    const ToolResult result = RunTool(OrvanePath(), {"created", (folder / "made").string()});
    // Both the exit code and the message must fit for a skip; any other failure goes on to the
    // assertion below.
    if (result.exitCode == 1 && result.err.find("records none") != std::string::npos)
        GTEST_SKIP() << "this file system keeps no creation time";
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // YYYY-MM-DD hh:mm:ss and a line feed.
    ASSERT_EQ(result.out.size(), 20u) << result.out;
    // In "2024-05-06 07:08:09" the first hyphen is at index 4, the space at 10 and the first colon
    // at 13. The 19 characters and the line feed make the 20 asserted above, which also keeps
    // these indexes in range.
    EXPECT_EQ(result.out[4], '-');
    EXPECT_EQ(result.out[10], ' ');
    EXPECT_EQ(result.out[13], ':');
}

TEST(ToolNames, PathTakesABareOrAFullName) {
    const std::string name = FreshName();
    const ToolResult bare = RunTool(OrvanePath(), {"path", name});
    const ToolResult full = RunTool(OrvanePath(), {"path", "\\\\.\\pipe\\" + name});
    ASSERT_EQ(bare.exitCode, 0) << bare.err;
    // The exit code of the second run is not looked at by itself: its output has to equal that of
    // the first, which must be a path starting with a slash.
    EXPECT_EQ(bare.out, full.out);
    EXPECT_EQ(bare.out.rfind("/", 0), 0u) << bare.out;
    EXPECT_NE(bare.out.find(name), std::string::npos) << bare.out;
}

} // namespace
