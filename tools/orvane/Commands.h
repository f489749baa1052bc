// The subcommands: each is its usage (for --help and for checking its
// arguments) and the function that runs it, defined in its own file.
#pragma once

#include "Cli.h"

#include <functional>
#include <vector>

namespace Orvane::Tool {

struct Command {
    CommandSpec usage;
    // Returns the exit code; throws UsageError (exit 2) or anything else
    // (exit 1, the message shown).
    std::function<int(const Arguments&)> run;
};

Command NameCommand();
Command TempNameCommand();
Command CreatedCommand();
Command PathCommand();
Command ServeCommand();
Command ConnectCommand();
Command SendCommand();
Command RecvCommand();
Command DemoCommand();
Command DemoPeerCommand();
Command BenchCommand();
Command RunCommand();
Command VersionCommand();

// "orvane VERSION" on standard output: the version of the library the tool
// runs with (and the one it was built against, when they differ).
void PrintVersion();

// In the order of the help text.
std::vector<Command> AllCommands();

} // namespace Orvane::Tool
