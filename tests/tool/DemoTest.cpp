// orvane demo end to end: two processes, every message intact.
#include "ToolTestSupport.h"

using namespace OrvaneTest;

TEST(ToolDemo, RunsBothProcessesAndReportsEveryMessageIntact) {
    const ToolResult result = RunTool(OrvanePath(), {"demo"}, "", std::chrono::seconds(90));
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("every message arrived intact"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("zero-length frame"), std::string::npos);
    // Steps of both processes are shown.
    EXPECT_NE(result.out.find("\nA "), std::string::npos);
    EXPECT_NE(result.out.find("\nB "), std::string::npos);
}

// The limit that can fail a long demo is one the user is told of.
TEST(ToolDemo, HelpStatesThePeersTimeLimit) {
    const ToolResult result = RunTool(OrvanePath(), {"demo", "--help"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("120 s"), std::string::npos) << result.out;
}
