// orvane name, tempname, created, path: the library's naming tools; and
// orvane version.
#include "Commands.h"
#include "PipeEnds.h"

#include <OrvaneIO/IPCTools.h>
#include <OrvaneIO/Version.h>

#include <cstdio>
#include <cstring>

namespace Orvane::Tool {

Command NameCommand() {
    CommandSpec usage;
    usage.name = "name";
    usage.summary = "print a fresh pipe name";
    usage.details = "Prints \\\\.\\pipe\\ followed by a new random UUID: a name no other process picks\n"
                    "by chance. The pipe is not created.\n";
    return {usage, [](const Arguments&) {
                std::printf("%s\n", Core::GeneratePipeName().c_str());
                return 0;
            }};
}

Command TempNameCommand() {
    CommandSpec usage;
    usage.name = "tempname";
    usage.summary = "print a fresh temporary file name";
    usage.details = "Prints the full path of a file in the temporary folder that does not exist yet,\n"
                    "its name starting with a new random UUID. The file is not created.\n";
    return {usage, [](const Arguments&) {
                // The name goes through %s and not in as the format itself, since the temporary
                // folder's path may hold a percent sign.
                std::printf("%s\n", Core::GenerateTempFileName().c_str());
                return 0;
            }};
}

Command CreatedCommand() {
    CommandSpec usage;
    usage.name = "created";
    usage.arguments = "PATH";
    // Both bounds are set to 1 because the function below takes Positionals()[0] without checking
    // the count itself.
    usage.minPositionals = usage.maxPositionals = 1;
    usage.summary = "print when a file was created";
    usage.details = "Prints the creation time of the file or folder PATH in UTC, as\n"
                    "YYYY-MM-DD hh:mm:ss. Exits with 1 when there is none to tell: PATH does not\n"
                    "exist, cannot be examined, or its file system records no creation time.\n";
    return {usage, [](const Arguments& arguments) {
                const std::string& path = arguments.Positionals()[0];
                const std::string date = Core::GetFileCreationDateString(path);
                // An empty string is the only sign of failure and does not tell the causes apart,
                // so the message lists all three. Throwing keeps standard output empty, so a
                // script never takes the reason for a date.
                if (date.empty())
                    throw Failure("no creation date for " + path +
                                  " (it does not exist, cannot be examined, or its file system records none)");
                std::printf("%s\n", date.c_str());
                return 0;
            }};
}

Command PathCommand() {
    CommandSpec usage;
    usage.name = "path";
    usage.arguments = "NAME";
    usage.minPositionals = usage.maxPositionals = 1;
    usage.summary = "print where the pipe NAME lives (for socat, Python, ls)";
    usage.details = "Prints the Unix socket that stands for the pipe NAME (\\\\.\\pipe\\X, or a bare X)\n"
                    "in this user's private pipe folder; on Windows, the name itself. A server end\n"
                    "listens there while it lives; a client of the same user may connect to it.\n"
                    "Nothing is created. For a pair of pipes ask for NAME.in and NAME.out.\n";
    return {usage, [](const Arguments& arguments) {
                const std::string name = FullPipeName(arguments.Positionals()[0]);
                const std::string path = Core::GetPipePath(ToolPipeName(name));
                if (path.empty())
                    throw Failure("no path for " + name +
                                  ": a pipe name is \\\\.\\pipe\\ and 1 to 247 characters of UTF-8 text, and the "
                                  "pipe folder must leave room for the socket's name");
                std::printf("%s\n", path.c_str());
                return 0;
            }};
}

void PrintVersion() {
    const char* const running = Core::GetLibraryVersion();
    // One string comes from the library at run time, the other was compiled into the tool from the
    // header, so they can differ when the library is replaced without rebuilding the tool. strcmp
    // is needed because == would compare the addresses of two separate strings.
    if (std::strcmp(running, ORVANEIO_VERSION_STRING) == 0)
        std::printf("orvane %s\n", running);
    else
        std::printf("orvane %s (built against OrvaneIO %s)\n", running, ORVANEIO_VERSION_STRING);
}

Command VersionCommand() {
    CommandSpec usage;
    usage.name = "version";
    usage.summary = "print the OrvaneIO library's version";
    usage.details = "Prints the version of the OrvaneIO library the tool runs with, as\n"
                    "MAJOR.MINOR.PATCH; 'orvane --version' does the same.\n";
    // Differing versions are printed but still exit with 0; they are information, not a failure.
    return {usage, [](const Arguments&) {
                PrintVersion();
                return 0;
            }};
}

} // namespace Orvane::Tool
