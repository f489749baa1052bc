// orvane serve and connect as a user runs them: against a program that
// uses the library's CommunicationChannel (--frames), against itself (raw
// bytes), and against socat on the socket that orvane path names.
#include "ToolTestSupport.h"

#include "support/TempFolder.h"

#include <OrvaneIO/DataInputPipe.h>
#include <OrvaneIO/DataOutputPipe.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include <future>
#include <thread>

using namespace OrvaneTest;

namespace {

constexpr std::chrono::seconds kLimit{30};

TEST(ToolFrames, ServeSpeaksFramesToAChannelProgram) {
    const std::string name = FreshName();
    const std::string full = "\\\\.\\pipe\\" + name;
    // One message a line; an empty line is no message.
    ToolProcess tool(OrvanePath(), {"serve", name, "--frames"}, "hello\n\nsecond message\nthird\n");
    // The channel program is the client: it reads NAME.out, writes NAME.in.
    ASSERT_TRUE(WaitForServer(full + ".in") && WaitForServer(full + ".out"));
    ToolProcess peer(ChannelPeerPath(), {"echo", "default", full + ".out", full + ".in"});
    const ToolResult served = tool.Finish(kLimit);
    const ToolResult echoed = peer.Finish(kLimit);
    EXPECT_EQ(served.exitCode, 0) << served.err;
    EXPECT_EQ(echoed.exitCode, 0) << echoed.err;
    EXPECT_EQ(served.out, "hello\nsecond message\nthird\n");
    EXPECT_NE(echoed.err.find("echoed 3 messages"), std::string::npos) << echoed.err;
}

TEST(ToolFrames, ConnectWithWholeSendsAllOfItsInputAsOneMessage) {
    const std::string name = FreshName();
    const std::string full = "\\\\.\\pipe\\" + name;
    const std::string input = RandomBytes(200000, 3); // line feeds, zero bytes and all
    ToolProcess peer(ChannelPeerPath(), {"echo-server", "default", full + ".in", full + ".out"});
    const ToolResult connected =
        RunTool(OrvanePath(), {"connect", name, "--frames", "--whole", "--wait", "20"}, input, kLimit);
    const ToolResult echoed = peer.Finish(kLimit);
    EXPECT_EQ(connected.exitCode, 0) << connected.err;
    EXPECT_EQ(echoed.exitCode, 0) << echoed.err;
    EXPECT_TRUE(connected.out == input) << connected.out.size() << " bytes back";
    EXPECT_NE(echoed.err.find("echoed 1 messages, 200000 bytes"), std::string::npos) << echoed.err;
}

TEST(ToolFrames, ServeOverADuplexPipeSpeaksFramesToAChannelProgram) {
    const std::string name = FreshName();
    const std::string full = "\\\\.\\pipe\\" + name;
    const std::string ready = Orvane::Core::GeneratePipeName();
    auto readyPipe = Orvane::Core::DataInputPipe::Create(ready, true);
    ToolProcess tool(OrvanePath(), {"serve", name, "--duplex", "--frames"}, "one\ntwo\n");
    ASSERT_TRUE(WaitForServer(full));
    ToolProcess peer(ChannelPeerPath(), {"echo-duplex", full, ready});
    // The peer says when its end is open; the tool waits for that itself.
    auto signalled = std::async(std::launch::async, [&] {
        std::uint8_t byte = 0;
        return readyPipe->Read(&byte, 1);
    });
    const ToolResult served = tool.Finish(kLimit);
    const ToolResult echoed = peer.Finish(kLimit);
    readyPipe->Cancel();
    signalled.wait();
    EXPECT_EQ(served.exitCode, 0) << served.err;
    EXPECT_EQ(echoed.exitCode, 0) << echoed.err;
    EXPECT_EQ(served.out, "one\ntwo\n");
}

// Several clients at once, each the tool's own client end: the server
// prints what each sends, and each gets all of the server's input.
TEST(ToolFrames, ServeWithClientsTalksWithEachAtOnce) {
    const std::string name = FreshName();
    ToolProcess tool(OrvanePath(), {"serve", name, "--clients", "3", "--frames", "--wait", "20"}, "to all\nagain\n");
    std::vector<std::unique_ptr<ToolProcess>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(std::make_unique<ToolProcess>(
            OrvanePath(), std::vector<std::string>{"connect", name, "--duplex", "--frames", "--wait", "20"},
            "from " + std::to_string(i) + "\n"));
    for (auto& client : clients) {
        const ToolResult connected = client->Finish(kLimit);
        EXPECT_EQ(connected.exitCode, 0) << connected.err;
        EXPECT_EQ(connected.out, "to all\nagain\n");
    }
    const ToolResult served = tool.Finish(kLimit);
    EXPECT_EQ(served.exitCode, 0) << served.err;
    std::vector<std::string> lines;
    std::istringstream out(served.out);
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"from 0", "from 1", "from 2"})) << served.out;
}

// A message of 1 byte is read whole before the next is published, so the
// next one may be announced before its length is taken: each message must
// still come out with its own length, in both directions.
TEST(ToolFrames, OneByteMessagesBetweenLongerOnesArriveAsSent) {
    std::string input;
    for (int line = 0; line < 10000; ++line)
        input += "a\nbcdef\n";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string name = FreshName();
        ToolProcess server(OrvanePath(), {"serve", name, "--frames"}, input);
        ToolProcess client(OrvanePath(), {"connect", name, "--frames", "--wait", "20"}, input);
        const auto [clientResult, serverResult] = FinishTogether(client, server, kLimit);
        EXPECT_EQ(serverResult.exitCode, 0) << serverResult.err;
        EXPECT_EQ(clientResult.exitCode, 0) << clientResult.err;
        for (const std::string* out : {&serverResult.out, &clientResult.out}) {
            const auto differs = std::mismatch(out->begin(), out->end(), input.begin(), input.end());
            EXPECT_TRUE(*out == input) << out->size() << " bytes, the first difference at byte "
                                       << (differs.first - out->begin());
        }
    }
}

// What reads a client's standard output (socat EXEC:..., a pipeline) sees
// its end once the server's side has ended, while the client's own
// standard input is still open; the client ends when that input ends.
TEST(ToolRelay, ConnectClosesItsStandardOutputWhenTheIncomingDirectionEnds) {
    const std::vector<std::vector<std::string>> relays = {{}, {"--frames"}};
    for (const auto& flags : relays) {
        SCOPED_TRACE(flags.empty() ? "bytes" : "frames");
        const std::string name = FreshName();
        std::vector<std::string> serve = {"serve", name};
        serve.insert(serve.end(), flags.begin(), flags.end());
        ToolProcess server(OrvanePath(), serve, "from the server\n");
        std::vector<std::string> connect = {"connect", name, "--wait", "20"};
        connect.insert(connect.end(), flags.begin(), flags.end());
        ChildProcess::Options options;
        options.pipeStdin = true;
        options.pipeStdout = true;
        ChildProcess client(OrvanePath(), connect, options);
        // A watchdog, not a measure: without the close, the output ends
        // only when the client is killed.
        const auto watchdog = std::chrono::seconds(20);
        const auto start = std::chrono::steady_clock::now();
        const std::string out = client.ReadStdoutToEnd(watchdog);
        EXPECT_LT(std::chrono::steady_clock::now() - start, watchdog);
        EXPECT_EQ(out, "from the server\n");
        ASSERT_TRUE(client.WriteStdin("from the client\n"));
        client.CloseStdin();
        EXPECT_EQ(client.Wait(kLimit), 0);
        const ToolResult served = server.Finish(kLimit);
        EXPECT_EQ(served.exitCode, 0) << served.err;
        EXPECT_EQ(served.out, "from the client\n");
    }
}

// --wait bounds the wait for the other end: serve's for its client,
// connect's for its server, over a pair of pipes and a duplex one.
TEST(ToolWait, ServeAndConnectGiveUpWhenTheOtherEndDoesNotCome) {
    for (const std::vector<std::string>& flags : {std::vector<std::string>{}, {"--duplex"}}) {
        SCOPED_TRACE(flags.empty() ? "pair" : "duplex");
        struct Case {
            const char* command;
            const char* says;
        };
        for (const Case& c : {Case{"serve", "no client opened the pipe"}, Case{"connect", "no server"}}) {
            std::vector<std::string> arguments = {c.command, FreshName(), "--wait", "0.3"};
            arguments.insert(arguments.end(), flags.begin(), flags.end());
            const ToolResult result = RunTool(OrvanePath(), arguments, "", kLimit);
            EXPECT_EQ(result.exitCode, 1) << c.command << ": " << result.err;
            EXPECT_NE(result.err.find(c.says), std::string::npos) << c.command << ": " << result.err;
        }
    }
}

// Over the pair of pipes, which end cleanly once both inputs have.
TEST(ToolWait, ConnectWaitsForAServerStartedAfterIt) {
    const std::string name = FreshName();
    ToolProcess client(OrvanePath(), {"connect", name, "--wait", "20"}, "from the client\n");
    // Only an order, no measure: the client is most likely waiting by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ToolProcess server(OrvanePath(), {"serve", name, "--wait", "20"}, "from the server\n");
    const auto [served, connected] = FinishTogether(server, client, kLimit);
    EXPECT_EQ(served.exitCode, 0) << served.err;
    EXPECT_EQ(connected.exitCode, 0) << connected.err;
    EXPECT_EQ(served.out, "from the client\n");
    EXPECT_EQ(connected.out, "from the server\n");
}

// socat EXEC gives connect one end of a socket pair as both standard input
// and output: the end of what the server sends must reach socat all the
// same, so that socat ends while its own input is still open.
TEST(ToolRelay, ASocatExecRelayEndsWhenTheServerHasSentAll) {
    if (RunTool("/usr/bin/env", {"sh", "-c", "command -v socat"}).exitCode != 0)
        GTEST_SKIP() << "socat is not installed (scripts/setup.sh installs it)";
    const std::string name = FreshName();
    ToolProcess server(OrvanePath(), {"serve", name}, "from the server\n");
    ChildProcess::Options options;
    options.pipeStdin = true;
    options.pipeStdout = true;
    ChildProcess socat("/usr/bin/env", {"socat", "-", "EXEC:" + OrvanePath() + " connect " + name + " --wait 20"},
                       options);
    const auto watchdog = std::chrono::seconds(20);
    const auto start = std::chrono::steady_clock::now();
    const std::string out = socat.ReadStdoutToEnd(watchdog);
    EXPECT_LT(std::chrono::steady_clock::now() - start, watchdog);
    EXPECT_EQ(out, "from the server\n");
    EXPECT_EQ(socat.Wait(kLimit), 0);
    server.Finish(kLimit);
}

// A client that sends the length of a 1000-byte message, 10 bytes of it,
// and goes: the tool must end with an error, not wait for the rest.
TEST(ToolFrames, APeerThatGoesMidFrameEndsServeWithAnError) {
    const std::string name = FreshName();
    const std::string full = "\\\\.\\pipe\\" + name;
    ToolProcess tool(OrvanePath(), {"serve", name, "--frames"}, "a message that may or may not go out\n");
    {
        // The tool creates its two server ends one after the other.
        ASSERT_TRUE(WaitForServer(full + ".in") && WaitForServer(full + ".out"));
        auto toServer = Orvane::Core::DataOutputPipe::Create(full + ".in", false);
        auto fromServer = Orvane::Core::DataInputPipe::Create(full + ".out", false);
        std::uint8_t half[18] = {0xe8, 0x03};
        std::fill(half + 8, half + 18, static_cast<std::uint8_t>('h'));
        ASSERT_EQ(toServer->Write(half, sizeof half), sizeof half);
    }
    const ToolResult served = tool.Finish(kLimit);
    EXPECT_EQ(served.exitCode, 1) << served.err;
    EXPECT_FALSE(served.err.empty());
    EXPECT_EQ(served.out, "");
}

// The tool as a shell starts it, with the variables `environment`
// ("NAME=value") set as env sets them.
struct Tool {
    std::vector<std::string> environment;

    std::string Program() const { return environment.empty() ? OrvanePath() : "/usr/bin/env"; }
    std::vector<std::string> Arguments(std::vector<std::string> arguments) const {
        if (!environment.empty()) {
            arguments.insert(arguments.begin(), OrvanePath());
            arguments.insert(arguments.begin(), environment.begin(), environment.end());
        }
        return arguments;
    }
};

// orvane serve and connect on `name`, each with the other's input as output:
// more each way than the pipe and a standard output hold, so neither end can
// finish while the other's output is left unread.
void ExpectBytesBothWays(const Tool& tool, const std::string& name) {
    const std::string toClient = RandomBytes(600000, 1), toServer = RandomBytes(500000, 2);
    ToolProcess server(tool.Program(), tool.Arguments({"serve", name}), toClient);
    ToolProcess client(tool.Program(), tool.Arguments({"connect", name, "--wait", "20"}), toServer);
    const auto [clientResult, serverResult] = FinishTogether(client, server, kLimit);
    EXPECT_EQ(serverResult.exitCode, 0) << serverResult.err;
    EXPECT_EQ(clientResult.exitCode, 0) << clientResult.err;
    EXPECT_TRUE(serverResult.out == toServer) << serverResult.out.size() << " bytes";
    EXPECT_TRUE(clientResult.out == toClient) << clientResult.out.size() << " bytes";
}

bool HaveSocat() {
    return RunTool("/usr/bin/env", {"sh", "-c", "command -v socat"}).exitCode == 0;
}

// What orvane path prints for `name`, without its line feed.
std::string PrintedPath(const Tool& tool, const std::string& name) {
    const ToolResult path = RunTool(tool.Program(), tool.Arguments({"path", name}));
    EXPECT_EQ(path.exitCode, 0) << path.err;
    return path.out.substr(0, path.out.size() - 1);
}

// socat exchanges a line with orvane serve --duplex on `name`, once the
// socket is there: `connect` is the shell command that runs it, $0 being
// the socket's path. socat sends its own input and closes once its input
// has ended and the reply has come.
void ExpectSocatExchange(const Tool& tool, const std::string& name, const std::string& socket,
                         const std::string& connect) {
    ToolProcess server(tool.Program(), tool.Arguments({"serve", name, "--duplex"}), "from the library\n");
    ToolProcess socat(
        "/usr/bin/env",
        {"sh", "-c", "for i in $(seq 100); do [ -S \"$0\" ] && break; sleep 0.1; done; " + connect, socket});
    const ToolResult socatResult = socat.Finish(kLimit);
    const ToolResult serverResult = server.Finish(kLimit);
    EXPECT_EQ(socatResult.exitCode, 0) << socatResult.err;
    EXPECT_EQ(socatResult.out, "from the library\n");
    EXPECT_EQ(serverResult.exitCode, 0) << serverResult.err;
    EXPECT_EQ(serverResult.out, "from socat\n");
}

// A pair of pipes can be half closed, so each end's input ending reaches
// the other and both end on their own. (A duplex pipe cannot: socat, below,
// closes its end.)
TEST(ToolBytes, ServeAndConnectCarryBytesBothWaysAndEndCleanly) {
    ExpectBytesBothWays(Tool{}, FreshName());
}

// The tool's names are UTF-8, as its arguments are: a name beyond ASCII
// serves, is connected to, and has the path the library gives it.
TEST(ToolBytes, ANameBeyondAsciiServesAndIsConnectedTo) {
    const std::string name = "caf\xC3\xA9-\xE6\x97\xA5-" + FreshName();
    ExpectBytesBothWays(Tool{}, name);
    const std::string path = PrintedPath(Tool{}, name);
    EXPECT_NE(path, "");
    EXPECT_EQ(path, Orvane::Core::GetPipePath(Orvane::Core::PipeName::Utf8("\\\\.\\pipe\\" + name)));
}

TEST(ToolBytes, SocatOnThePrintedPathExchangesBytesWithAPipe) {
    if (!HaveSocat())
        GTEST_SKIP() << "socat is not installed (scripts/setup.sh installs it)";
    const std::string name = FreshName();
    const std::string socket = PrintedPath(Tool{}, name);
    ExpectSocatExchange(Tool{}, name, socket, "printf 'from socat\\n' | socat -t 2 - UNIX-CONNECT:\"$0\"");
}

// CI runners and sandboxes often have a runtime folder too deep for a
// socket's path to fit a socket address. A generated name serves there all
// the same, and the path that orvane path prints is the socket's real one,
// which socat reaches from inside its folder.
TEST(ToolBytes, AGeneratedNameServesInADeepRuntimeFolder) {
    const TempFolder temp;
    std::string runtime = temp.Path().string();
    while (runtime.size() < 100)
        runtime += "/a-deep-runtime-folder";
    std::filesystem::create_directories(runtime);
    const Tool tool{{"XDG_RUNTIME_DIR=" + runtime}};
    const ToolResult named = RunTool(tool.Program(), tool.Arguments({"name"}));
    ASSERT_EQ(named.exitCode, 0) << named.err;
    const std::string name = named.out.substr(0, named.out.size() - 1);
    ExpectBytesBothWays(tool, name);

    if (!HaveSocat())
        GTEST_SKIP() << "socat is not installed (scripts/setup.sh installs it)";
    const std::string socket = PrintedPath(tool, name);
    EXPECT_EQ(socket.rfind(runtime + "/orvane/", 0), 0u) << socket;
    ExpectSocatExchange(tool, name, socket,
                        "cd \"$(dirname \"$0\")\" && "
                        "printf 'from socat\\n' | socat -t 2 - UNIX-CONNECT:\"./$(basename \"$0\")\"");
}

} // namespace
