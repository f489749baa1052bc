// orvane send and recv as two processes over real pipes, with real files.
#include "ToolTestSupport.h"

#include "support/TempFolder.h"

#include <csignal>

using namespace OrvaneTest;

namespace {

TEST(ToolTransfer, AFileArrivesIntactWhicheverEndServes) {
    struct Roles {
        std::vector<std::string> recvFlags, sendFlags;
    };
    // The defaults (recv serves), and the other way round.
    for (const Roles& roles : {Roles{{}, {"--wait", "20"}}, Roles{{"--connect", "--wait", "20"}, {"--serve"}}}) {
        TempFolder folder;
        // Several of the tool's pieces, and a last one that is not whole.
        const std::string bytes = RandomBytes(3 * 1024 * 1024 + 123, 7);
        WriteFile(folder / "source", bytes);
        const std::string name = FreshName();
        std::vector<std::string> recvArguments = {"recv", name, (folder / "copy").string()};
        recvArguments.insert(recvArguments.end(), roles.recvFlags.begin(), roles.recvFlags.end());
        std::vector<std::string> sendArguments = {"send", name, (folder / "source").string()};
        sendArguments.insert(sendArguments.end(), roles.sendFlags.begin(), roles.sendFlags.end());

        ToolProcess receiver(OrvanePath(), recvArguments);
        ToolProcess sender(OrvanePath(), sendArguments);
        const ToolResult sent = sender.Finish(std::chrono::seconds(40));
        const ToolResult received = receiver.Finish(std::chrono::seconds(40));
        EXPECT_EQ(sent.exitCode, 0) << sent.err;
        EXPECT_EQ(received.exitCode, 0) << received.err;
        EXPECT_TRUE(ReadFile(folder / "copy") == bytes);
        // No progress line off a terminal, but a summary at the end.
        EXPECT_EQ(sent.err.find('\r'), std::string::npos);
        EXPECT_NE(sent.err.find("3.0 MiB"), std::string::npos) << sent.err;
        // Nothing is left beside the file.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 2);
    }
}

TEST(ToolTransfer, AnEmptyFileArrivesAsAnEmptyFile) {
    TempFolder folder;
    WriteFile(folder / "empty", "");
    WriteFile(folder / "copy", "old contents");
    const std::string name = FreshName();
    ToolProcess receiver(OrvanePath(), {"recv", name, (folder / "copy").string()});
    const ToolResult sent = RunTool(OrvanePath(), {"send", name, (folder / "empty").string(), "--wait", "20"}, "",
                                    std::chrono::seconds(30));
    const ToolResult received = receiver.Finish(std::chrono::seconds(30));
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_EQ(received.exitCode, 0) << received.err;
    EXPECT_TRUE(std::filesystem::exists(folder / "copy"));
    EXPECT_EQ(ReadFile(folder / "copy"), "");
}

// Waits until the receiver's partial file beside the destination `copy`
// holds data. (The receiver also makes it for an instant at its start, to
// check that it can, so being there is not enough.)
bool DataArrives(const TempFolder& folder) {
    for (int attempt = 0; attempt < 400; ++attempt) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            if (entry.path().filename() != "copy" && entry.file_size(ignored) > 0 && !ignored) {
                // Private while it fills.
                EXPECT_EQ(entry.status().permissions() & std::filesystem::perms::all,
                          std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
                return true;
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A transfer cut part way, by the sender's death or by the receiver's
// interruption (Ctrl-C): the old file stays as it was, no partial file is
// left, and a receiver that lives says what happened.
TEST(ToolTransfer, ACutTransferLeavesTheOldFileAndNoPart) {
    for (const bool interruptReceiver : {false, true}) {
        SCOPED_TRACE(interruptReceiver ? "receiver interrupted" : "sender killed");
        TempFolder folder, sourceFolder;
        WriteFile(folder / "copy", "old contents");
        // Long enough to be cut long before it is through.
        WriteFile(sourceFolder / "big", std::string(256 << 20, 'x'));
        const std::string name = FreshName();
        ToolProcess receiver(OrvanePath(), {"recv", name, (folder / "copy").string()});
        ToolResult received;
        {
            ToolProcess sender(OrvanePath(), {"send", name, (sourceFolder / "big").string(), "--wait", "20"});
            ASSERT_TRUE(DataArrives(folder)) << "no data reached the receiver";
            if (interruptReceiver) {
                receiver.Signal(SIGINT);
                received = receiver.Finish(std::chrono::seconds(30));
                EXPECT_NE(sender.Finish(std::chrono::seconds(30)).exitCode, 0);
            }
        }
        if (!interruptReceiver) {
            received = receiver.Finish(std::chrono::seconds(30));
            EXPECT_EQ(received.exitCode, 1) << received.err;
            EXPECT_NE(received.err.find("the sender stopped after"), std::string::npos) << received.err;
            // The figures are those of what did arrive.
            EXPECT_EQ(received.err.find("failed after 0 B"), std::string::npos) << received.err;
        }
        EXPECT_EQ(ReadFile(folder / "copy"), "old contents");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
    }
}

// The time and rate count from the first byte: a receiver that waited for
// its sender does not count the wait.
TEST(ToolTransfer, TheFiguresLeaveOutTheWaitForThePeer) {
    TempFolder folder;
    WriteFile(folder / "source", RandomBytes(100000, 9));
    const std::string name = FreshName();
    ToolProcess receiver(OrvanePath(), {"recv", name, (folder / "copy").string()});
    ASSERT_TRUE(WaitForServer("\\\\.\\pipe\\" + name + ".in"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const ToolResult sent =
        RunTool(OrvanePath(), {"send", name, (folder / "source").string()}, "", std::chrono::seconds(30));
    const ToolResult received = receiver.Finish(std::chrono::seconds(30));
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    ASSERT_EQ(received.exitCode, 0) << received.err;
    EXPECT_NE(received.err.find(" in 0:00 ("), std::string::npos) << received.err;
}

} // namespace
