// The tool against a hostile or awkward setting: links planted where the
// receiver writes, permissions, signals (ignored ones too), a full standard
// output, and what a failure shows the user.
#include "ToolTestSupport.h"

#include "support/TempFolder.h"

#include <OrvaneIO/Version.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>

using namespace OrvaneTest;
namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// orvane with its arguments, run by the shell after `prefix` (a trap, a
// redirection).
std::string ShellCommand(const std::string& prefix, const std::vector<std::string>& arguments,
                         const std::string& suffix) {
    std::string command = prefix + " exec " + Quote(OrvanePath());
    for (const std::string& argument : arguments)
        command += " " + Quote(argument);
    return command + suffix;
}

ToolResult RunThroughShell(const std::string& prefix, const std::vector<std::string>& arguments,
                           const std::string& suffix = "") {
    return RunTool("/bin/sh", {"-c", ShellCommand(prefix, arguments, suffix)}, "", std::chrono::seconds(30));
}

unsigned ModeOf(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : ~0u;
}

// Sends `source` to a receiver of `destination` that is already running.
void SendTo(const std::string& name, const fs::path& source) {
    const ToolResult sent =
        RunTool(OrvanePath(), {"send", name, source.string(), "--wait", "20"}, "", std::chrono::seconds(30));
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
}

// Another user who can write the destination's folder plants links at the
// part-file names of the next process ids, and at the destination itself:
// the receiver follows none of them, the victim is unchanged, and the file
// arrives as a regular file of its own.
TEST(ToolReceiverSafety, PlantedLinksAreNotFollowed) {
    TempFolder shared, elsewhere;
    fs::permissions(shared.Path(), fs::perms::all);
    const fs::path victim = elsewhere / "victim";
    WriteFile(victim, "precious");
    int lastPid = 0;
    std::ifstream("/proc/sys/kernel/ns_last_pid") >> lastPid;
    ASSERT_GT(lastPid, 0);
    for (int pid = lastPid + 1; pid <= lastPid + 400; ++pid)
        fs::create_symlink(victim, shared / (".copy.orvane-" + std::to_string(pid) + ".part"));
    fs::create_symlink(victim, shared / "copy");

    TempFolder sourceFolder;
    const std::string bytes = RandomBytes(200000, 3);
    WriteFile(sourceFolder / "source", bytes);
    const std::string name = FreshName();
    ToolProcess receiver(OrvanePath(), {"recv", name, (shared / "copy").string()});
    SendTo(name, sourceFolder / "source");
    const ToolResult received = receiver.Finish(std::chrono::seconds(30));
    EXPECT_EQ(received.exitCode, 0) << received.err;
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(shared / "copy"));
    EXPECT_TRUE(ReadFile(shared / "copy") == bytes);
}

// An existing destination keeps its permissions; a new one gets those of a
// new file under the umask.
TEST(ToolReceiverSafety, TheDestinationKeepsItsMode) {
    TempFolder folder;
    WriteFile(folder / "source", "new contents");
    WriteFile(folder / "private", "old");
    fs::permissions(folder / "private", fs::perms::owner_read | fs::perms::owner_write);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (const char* destination : {"private", "fresh"}) {
        SCOPED_TRACE(destination);
        const unsigned expected = std::string(destination) == "private" ? 0600u : 0666u & ~mask;
        const std::string name = FreshName();
        ToolProcess receiver(OrvanePath(), {"recv", name, (folder / destination).string()});
        SendTo(name, folder / "source");
        EXPECT_EQ(receiver.Finish(std::chrono::seconds(30)).exitCode, 0);
        EXPECT_EQ(ReadFile(folder / destination), "new contents");
        EXPECT_EQ(ModeOf(folder / destination), expected);
    }
}

// A receiver that must fail does so before any sender comes, and creates
// nothing.
TEST(ToolReceiverSafety, ADestinationThatCannotBeUsedFailsAtOnceAndCreatesNothing) {
    TempFolder folder;
    for (const fs::path& destination : {folder.Path(), folder / "missing" / "deeper" / "copy"}) {
        SCOPED_TRACE(destination.string());
        const ToolResult result =
            RunTool(OrvanePath(), {"recv", FreshName(), destination.string()}, "", std::chrono::seconds(10));
        EXPECT_EQ(result.exitCode, 1) << result.err;
    }
    EXPECT_FALSE(fs::exists(folder / "missing"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), {}), 0);
}

// What lstat says of a path: its type and inode, to see that it is left as
// it was.
struct Node {
    mode_t type = 0;
    ino_t inode = 0;
    bool operator==(const Node& other) const { return type == other.type && inode == other.inode; }
};

Node NodeAt(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return {};
    return {status.st_mode & S_IFMT, status.st_ino};
}

// A listening Unix socket at `path`, open while the object lives.
struct SocketFile {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    explicit SocketFile(const fs::path& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    }
    ~SocketFile() { ::close(fd); }
};

// Only a regular file (or a link to one) is replaced: a device, a FIFO, a
// socket, or a link to one of them is refused at once, in one line, and
// left as it was, with nothing else made beside it.
TEST(ToolReceiverSafety, ADestinationThatIsNoRegularFileIsRefusedAndLeftAlone) {
    TempFolder folder;
    // A device of the test's own, the same as /dev/null, where this user may
    // make one; /dev/null itself only through a link.
    const bool device = ::mknod((folder / "device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    SocketFile socket(folder / "socket");
    fs::create_symlink("/dev/null", folder / "link-to-null");
    fs::create_symlink(folder / "fifo", folder / "link-to-fifo");
    std::vector<std::string> destinations = {"fifo", "socket", "link-to-null", "link-to-fifo"};
    if (device)
        destinations.push_back("device");
    const Node null = NodeAt("/dev/null");
    ASSERT_EQ(null.type, static_cast<mode_t>(S_IFCHR));
    const auto entries = std::distance(fs::directory_iterator(folder.Path()), {});
    for (const std::string& destination : destinations) {
        SCOPED_TRACE(destination);
        const fs::path path = folder / destination;
        const Node before = NodeAt(path);
        const ToolResult result =
            RunTool(OrvanePath(), {"recv", FreshName(), path.string()}, "", std::chrono::seconds(10));
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find("cannot receive into " + path.string()), std::string::npos) << result.err;
        EXPECT_TRUE(NodeAt(path) == before);
    }
    EXPECT_TRUE(NodeAt("/dev/null") == null);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), {}), entries);
}

// Something put at the destination while the receiver waited is checked
// again before the file is put in place: the FIFO stays, the sender hears
// why.
TEST(ToolReceiverSafety, AFifoMadeAtTheDestinationMeanwhileIsLeftAlone) {
    TempFolder folder, sourceFolder;
    WriteFile(sourceFolder / "source", RandomBytes(10000, 7));
    const fs::path destination = folder / "copy";
    const std::string name = FreshName();
    ToolProcess receiver(OrvanePath(), {"recv", name, destination.string()});
    ASSERT_TRUE(WaitForServer("\\\\.\\pipe\\" + name + ".out"));
    ASSERT_EQ(::mkfifo(destination.c_str(), 0600), 0);
    const ToolResult sent = RunTool(OrvanePath(), {"send", name, (sourceFolder / "source").string(), "--wait", "20"},
                                    "", std::chrono::seconds(30));
    const ToolResult received = receiver.Finish(std::chrono::seconds(30));
    EXPECT_EQ(received.exitCode, 1) << received.err;
    EXPECT_EQ(sent.exitCode, 1) << sent.err;
    EXPECT_NE(sent.err.find("other than a regular file"), std::string::npos) << sent.err;
    EXPECT_EQ(NodeAt(destination).type, static_cast<mode_t>(S_IFIFO));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), {}), 1);
}

// A link planted at the destination lends the new file nothing: it gets
// the permissions of a new file, not those of the link's target.
TEST(ToolReceiverSafety, APlantedLinkLendsTheNewFileNoPermissions) {
    TempFolder shared, elsewhere, sourceFolder;
    const fs::path victim = elsewhere / "open-to-all";
    WriteFile(victim, "anyone may write this");
    fs::permissions(victim, fs::perms::all);
    fs::create_symlink(victim, shared / "copy");
    WriteFile(sourceFolder / "source", "private contents");
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const std::string name = FreshName();
    ToolProcess receiver(OrvanePath(), {"recv", name, (shared / "copy").string()});
    SendTo(name, sourceFolder / "source");
    EXPECT_EQ(receiver.Finish(std::chrono::seconds(30)).exitCode, 0);
    EXPECT_EQ(ReadFile(shared / "copy"), "private contents");
    EXPECT_EQ(ModeOf(shared / "copy"), 0666u & ~mask);
    EXPECT_EQ(ModeOf(victim), 0777u);
}

// nohup: a hang-up that was ignored when the receiver started stays
// ignored, and the transfer goes on.
TEST(ToolReceiverSafety, AnIgnoredHangUpStaysIgnored) {
    TempFolder folder;
    WriteFile(folder / "source", RandomBytes(100000, 5));
    const std::string name = FreshName();
    ToolProcess receiver("/bin/sh", {"-c", "trap '' HUP; exec " + Quote(OrvanePath()) + " recv " + name + " " +
                                               Quote((folder / "copy").string())});
    ASSERT_TRUE(WaitForServer("\\\\.\\pipe\\" + name + ".in"));
    receiver.Signal(SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SendTo(name, folder / "source");
    const ToolResult received = receiver.Finish(std::chrono::seconds(30));
    EXPECT_EQ(received.exitCode, 0) << received.err;
    EXPECT_EQ(ReadFile(folder / "copy"), ReadFile(folder / "source"));
}

// Stopped by a signal while they wait for a peer, serve and recv leave
// none of their files: neither the pipes' sockets and locks nor a part.
TEST(ToolReceiverSafety, AServerStoppedByASignalLeavesNoFiles) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (const bool receiving : {false, true}) {
            SCOPED_TRACE(std::string(receiving ? "recv " : "serve ") + std::to_string(signal));
            TempFolder folder;
            const std::string name = FreshName();
            std::vector<std::string> arguments = {receiving ? "recv" : "serve", name};
            if (receiving)
                arguments.push_back((folder / "copy").string());
            ToolProcess server(OrvanePath(), arguments);
            const std::string in = "\\\\.\\pipe\\" + name + ".in", out = "\\\\.\\pipe\\" + name + ".out";
            ASSERT_TRUE(WaitForServer(in));
            ASSERT_TRUE(WaitForServer(out));
            server.Signal(signal);
            EXPECT_EQ(server.Finish(std::chrono::seconds(20)).exitCode, -1); // ended by the signal
            for (const std::string& pipe : {in, out}) {
                const std::string socket = Orvane::Core::GetPipePath(pipe);
                EXPECT_FALSE(fs::exists(socket)) << socket;
                EXPECT_FALSE(fs::exists(socket + ".lock")) << socket;
            }
            EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), {}), 0);
        }
    }
}

// Whatever a command prints, it fails (exit 1, saying so) when its
// standard output cannot take it.
TEST(ToolOutput, AFullStandardOutputIsAFailure) {
    const std::vector<std::vector<std::string>> commands = {
        {"name"},           {"tempname"},  {"path", "x"}, {"--help"},
        {"name", "--help"}, {"--version"}, {"version"},   {"demo", "--messages", "3"}};
    for (const auto& arguments : commands) {
        SCOPED_TRACE(arguments[0] + (arguments.size() > 1 ? " " + arguments[1] : ""));
        const ToolResult result = RunThroughShell("", arguments, " >/dev/full");
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
    }
    // A relay's standard output is the library's: its failure is one line
    // too, which names standard output (not the pipe) and what the error
    // means, on either end.
    const std::vector<std::vector<std::string>> relays = {{}, {"--frames"}, {"--frames", "--whole"}};
    for (const auto& flags : relays) {
        for (const bool serverFull : {false, true}) {
            SCOPED_TRACE(std::to_string(flags.size()) + (serverFull ? " serve" : " connect"));
            const std::string name = FreshName();
            std::vector<std::string> serve = {"serve", name};
            serve.insert(serve.end(), flags.begin(), flags.end());
            std::vector<std::string> connect = {"connect", name, "--wait", "20"};
            connect.insert(connect.end(), flags.begin(), flags.end());
            const auto& full = serverFull ? serve : connect;
            const auto& other = serverFull ? connect : serve;
            ToolProcess peer(OrvanePath(), other, "hello\n");
            ToolProcess tool("/bin/sh", {"-c", ShellCommand("", full, " >/dev/full")}, "hello\n");
            const ToolResult result = tool.Finish(std::chrono::seconds(30));
            EXPECT_EQ(result.exitCode, 1) << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            EXPECT_EQ(result.err.find("IOException"), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("writing standard output failed"), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("no space left on device"), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find("pipe"), std::string::npos) << result.err;
            peer.Finish(std::chrono::seconds(20));
        }
    }
}

// A client refused by the pipe folder says so, and how to get out of it,
// instead of saying that no server is there.
TEST(ToolOutput, ConnectOnAnUnsafePipeFolderNamesTheFolder) {
    TempFolder runtime;
    const fs::path pipes = runtime / "orvane";
    fs::create_directory(pipes);
    fs::permissions(pipes, fs::perms::all);
    const ToolResult result =
        RunTool("/usr/bin/env", {"XDG_RUNTIME_DIR=" + runtime.Path().string(), OrvanePath(), "connect", FreshName()},
                "", std::chrono::seconds(20));
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(pipes.string()), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("XDG_RUNTIME_DIR"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("no server"), std::string::npos) << result.err;
}

TEST(ToolOutput, VersionIsTheLibrarysVersion) {
    // The header the tool was built against and the library agree.
    EXPECT_STREQ(Orvane::Core::GetLibraryVersion(), ORVANEIO_VERSION_STRING);
    for (const std::string word : {"--version", "version"}) {
        const ToolResult result = RunTool(OrvanePath(), {word});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, std::string("orvane ") + Orvane::Core::GetLibraryVersion() + "\n");
    }
}

// By default a failure is one line in the tool's words; the library's own
// lines (its source files and line numbers) come only with --verbose.
TEST(ToolOutput, AFailureIsOneLineUnlessVerbose) {
    TempFolder folder;
    const std::string name = FreshName();
    ToolProcess first(OrvanePath(), {"serve", name});
    ASSERT_TRUE(WaitForServer("\\\\.\\pipe\\" + name + ".out"));
    const std::string missing = (folder / "missing").string();
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"send", FreshName(), missing}, "cannot read " + missing + ": No such file or directory"},
        {{"serve", name}, "cannot create the pipe"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const ToolResult plain = RunTool(OrvanePath(), c.arguments, "", std::chrono::seconds(20));
        EXPECT_EQ(plain.exitCode, 1);
        EXPECT_EQ(std::count(plain.err.begin(), plain.err.end(), '\n'), 1) << plain.err;
        EXPECT_EQ(plain.err.rfind("orvane " + c.arguments[0] + ": " + c.says, 0), 0u) << plain.err;
        EXPECT_EQ(plain.err.find(".cpp"), std::string::npos) << plain.err;
    }
    std::vector<std::string> verbose = {"serve", name, "--verbose"};
    const ToolResult shown = RunTool(OrvanePath(), verbose, "", std::chrono::seconds(20));
    EXPECT_EQ(shown.exitCode, 1);
    EXPECT_NE(shown.err.find("library "), std::string::npos) << shown.err;
    // The servers that failed took nothing of the one that serves.
    for (const char* pipe : {".in", ".out"}) {
        const std::string socket = Orvane::Core::GetPipePath("\\\\.\\pipe\\" + name + pipe);
        EXPECT_TRUE(fs::exists(socket)) << socket;
        EXPECT_TRUE(fs::exists(socket + ".lock")) << socket;
    }
    first.Signal(SIGINT);
}

// A stream without a size (a FIFO) is refused before a receiver is waited
// for, instead of announcing a size it does not have.
TEST(ToolOutput, SendRefusesAFileWithoutASize) {
    TempFolder folder;
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    const ToolResult result =
        RunTool(OrvanePath(), {"send", FreshName(), (folder / "fifo").string()}, "", std::chrono::seconds(10));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("not a regular file"), std::string::npos) << result.err;
}

} // namespace
