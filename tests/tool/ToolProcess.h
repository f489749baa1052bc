#pragma once

#include "support/ChildProcess.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace OrvaneTest {

// What a finished program gave.
using ToolResult = ChildProcess::Result;

// A program run as a user runs it: its standard input fed from a string
// (then closed), its standard output and error collected. Everything is
// bounded: Finish kills it at its time-out, and the collecting stops then
// even if a child of it still holds the streams. The destructor kills and
// reaps a program that is still running.
class ToolProcess {
public:
    ToolProcess(const std::string& program, const std::vector<std::string>& arguments, const std::string& input = "");
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    ToolResult Finish(std::chrono::milliseconds timeout);

    // Sends the program `signal` (SIGINT: as Ctrl-C does).
    void Signal(int signal);

private:
    ChildProcess child;
    std::thread feeder;
};

// Finishes both programs at once, the output of each collected while the
// other runs. Two that feed each other (serve and connect) stop once either
// one's output is left unread, so the other could not end first.
std::pair<ToolResult, ToolResult> FinishTogether(ToolProcess& first, ToolProcess& second,
                                                 std::chrono::milliseconds timeout);

// Runs the program to its end (or its time-out).
ToolResult RunTool(const std::string& program, const std::vector<std::string>& arguments, const std::string& input = "",
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The orvane executable, and the channel peer program.
std::string OrvanePath();
std::string ChannelPeerPath();

} // namespace OrvaneTest
