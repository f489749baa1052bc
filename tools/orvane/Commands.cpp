/*
 * Builds the tool's table of subcommands by calling the function that makes each entry, hidden
 * ones included.
 */
#include "Commands.h"

namespace Orvane::Tool {

std::vector<Command> AllCommands() {
    return {NameCommand(),    TempNameCommand(), CreatedCommand(), PathCommand(), ServeCommand(),
            ConnectCommand(), SendCommand(),     RecvCommand(),    DemoCommand(), DemoPeerCommand(),
            RunCommand(),     BenchCommand(),    VersionCommand()};
}

} // namespace Orvane::Tool
