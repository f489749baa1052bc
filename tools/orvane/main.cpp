// orvane: the library's pipes, frames and names from the command line.
#include "Commands.h"
#include "SystemTools.h"
#include "ToolLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

using namespace Orvane::Tool;

namespace {

constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

// The caller picks the stream: standard output when the overview was asked for, standard error
// when no command was given. Hidden commands are left out of the list, yet Run still finds them by
// name.
void PrintOverview(std::FILE* to, const std::vector<Command>& commands) {
    std::fprintf(to, "usage: orvane COMMAND [options] [arguments]\n\n"
                     "The OrvaneIO library's pipes, channel frames and names from the command line.\n\n"
                     "commands:\n");
    for (const Command& command : commands)
        if (!command.usage.hidden)
            std::fprintf(to, "  %-10s %s\n", command.usage.name.c_str(), command.usage.summary.c_str());
    std::fprintf(to, "\n'orvane COMMAND --help' describes a command; 'orvane --version' prints the\n"
                     "library's version. A failure is told in one line; every command takes\n"
                     "--verbose, which also shows the library's own log lines. Exit codes: 0 done,\n"
                     "1 the operation failed (also when the output could not be written), 2 bad usage.\n");
}

// Standard output is checked once, at the end: a command that could not
// write what it printed has failed, whatever it returned.
int Finish(int code) {
    // fflush reports bytes that were still in the buffer, ferror a write that failed earlier;
    // either alone would miss the other.
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    // Only a 0 is turned into 1: a command that already failed keeps its own code, so 2 stays 2.
    if (failed && code == 0) {
        Say(std::string("cannot write standard output: ") + std::strerror(errno));
        return kFailed;
    }
    return code;
}

// Returns the exit code. The command's name has to be the first word; --verbose is added to the
// commands' own options and so belongs after it.
int Run(const std::vector<std::string>& words) {
    std::vector<Command> commands = AllCommands();
    if (words.empty()) {
        PrintOverview(stderr, commands);
        return kBadUsage;
    }
    if (words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
        PrintOverview(stdout, commands);
        return 0;
    }
    if (words[0] == "--version") {
        PrintVersion();
        return 0;
    }
    // Points into commands, which must not grow while this is in use; the loop only extends the
    // options inside its elements.
    const Command* command = nullptr;
    for (Command& candidate : commands) {
        candidate.usage.options.push_back(
            {"--verbose", "", "show the library's own log lines (ERROR and WARNING) too"});
        if (candidate.usage.name == words[0])
            command = &candidate;
    }
    if (!command) {
        std::fprintf(stderr, "orvane: unknown command '%s'\nTry 'orvane --help'.\n", words[0].c_str());
        return kBadUsage;
    }
    SetMessagePrefix("orvane " + command->usage.name);
    try {
        // Parsing is inside the try, so that a UsageError from it ends with the hint and code 2,
        // just like one thrown by the command itself, such as --whole without --frames.
        const Arguments arguments(command->usage, std::vector<std::string>(words.begin() + 1, words.end()));
        if (arguments.HelpAsked()) {
            std::fputs(HelpText(command->usage).c_str(), stdout);
            return 0;
        }
        ShowLibraryLines(arguments.Flag("--verbose"));
        return command->run(arguments);
    } catch (const UsageError& error) {
        Say(error.what());
        std::fprintf(stderr, "Try 'orvane %s --help'.\n", command->usage.name.c_str());
        return kBadUsage;
    } catch (const std::exception& error) {
        Say(ErrorText(error));
        return kFailed;
    }
}

} // namespace

int main(int argc, char** argv) {
    HoldMissingStandardStreams();
    IgnoreBrokenPipeSignal();
    SetUpLogging(argv[0]);
    std::vector<std::string> words;
    try {
        words = CommandLineArguments(argc, argv);
    } catch (const std::exception& error) {
        Say(ErrorText(error));
        return kBadUsage;
    }
    return Finish(Run(words));
}
