#include "ToolProcess.h"

#include <signal.h>

#include <future>

namespace OrvaneTest {
namespace {

ChildProcess::Options AllStreamsPiped() {
    ChildProcess::Options options;
    options.pipeStdin = true;
    options.pipeStdout = true;
    options.pipeStderr = true;
    return options;
}

} // namespace

ToolProcess::ToolProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input)
    : child(program, arguments, AllStreamsPiped()) {
    // SIGPIPE would end the test when the program leaves input unread; a
    // short write is not our failure.
    signal(SIGPIPE, SIG_IGN);
    feeder = std::thread([this, input] {
        child.WriteStdin(input);
        child.CloseStdin();
    });
}

// The program is killed before the feeder is joined: a feeder blocked on
// input the program never reads then ends.
ToolProcess::~ToolProcess() {
    child.Kill();
    if (feeder.joinable())
        feeder.join();
}

void ToolProcess::Signal(int signal) {
    child.Signal(signal);
}

ToolResult ToolProcess::Finish(std::chrono::milliseconds timeout) {
    return child.Finish(timeout);
}

std::pair<ToolResult, ToolResult> FinishTogether(ToolProcess& first, ToolProcess& second,
                                                 std::chrono::milliseconds timeout) {
    auto later = std::async(std::launch::async, [&] { return second.Finish(timeout); });
    ToolResult sooner = first.Finish(timeout);
    return {std::move(sooner), later.get()};
}

ToolResult RunTool(const std::string& program, const std::vector<std::string>& arguments, const std::string& input,
                   std::chrono::milliseconds timeout) {
    ToolProcess process(program, arguments, input);
    return process.Finish(timeout);
}

std::string OrvanePath() {
    return ORVANE_TOOL_PATH;
}

std::string ChannelPeerPath() {
    return ORVANE_CHANNEL_PEER_PATH;
}

} // namespace OrvaneTest
