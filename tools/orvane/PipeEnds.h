// Opening the tool's pipes by name, as the server end or the client end.
//
// A pair of pipes NAME.in and NAME.out joins a server and a client: NAME.in
// carries what the client sends to the server, NAME.out what the server
// sends to the client. So the server reads NAME.in and writes NAME.out, and
// the client writes NAME.in and reads NAME.out. A duplex pipe NAME carries
// both directions.
#pragma once

#include <OrvaneIO/IByteDataInputEx.h>
#include <OrvaneIO/IByteDataInputOutput.h>
#include <OrvaneIO/IByteDataOutputEx.h>
#include <OrvaneIO/PipeAcceptor.h>
#include <OrvaneIO/PipeName.h>

#include "SystemTools.h"

#include <boost/intrusive_ptr.hpp>

#include <memory>
#include <string>
#include <vector>

namespace Orvane::Tool {

// "\\.\pipe\X" as given (the prefix in any case), or a bare X with the
// prefix put in front. UsageError when nothing is left for X.
std::string FullPipeName(const std::string& argument);

// How the tool reads a pipe's name: as UTF-8, as it has its arguments (on
// Windows from the wide command line), so that the system's wide calls get
// the very characters given.
Core::PipeName ToolPipeName(const std::string& name);

enum class Role { Server, Client };

// How reads behave: Chunks gives what has arrived (at most 4096 bytes, 0 at
// the end of the data); Whole waits until a request is complete, as the
// channel wants.
enum class Reads { Chunks, Whole };

// The files of a server end (its socket and lock), removed by an interrupt
// or termination signal while this lives, which the pipes' own destructors
// would have removed. Empty for a client end.
using ServerFiles = std::vector<std::shared_ptr<RemovedOnInterrupt>>;

// Adds the files of the server end `name` to `files`; call it once the end
// exists, and not before: a failed Create may have met another server's.
void AddServerFiles(const std::string& name, ServerFiles& files);

// The server files come first, so that they are let go of after the pipes.
struct PipePair {
    ServerFiles serverFiles;
    boost::intrusive_ptr<Core::IByteDataInputEx> input;
    boost::intrusive_ptr<Core::IByteDataOutputEx> output;
};

struct DuplexPipe {
    ServerFiles serverFiles;
    boost::intrusive_ptr<Core::IByteDataInputOutput> pipe;
};

// The server creates both pipes at once (and fails when another server has
// the name) and, with a `waitSeconds` that is not negative, waits that long
// for its client; the client opens them, trying again for up to
// `waitSeconds` while no server is there or it has its client; a refusal or
// a bad name fails at once. Failure names the pipe and the cause.
PipePair OpenPipePair(const std::string& name, Role role, Reads reads, double waitSeconds);

// A duplex pipe. The server end returns once its client has opened the
// pipe (a transfer made before the client is there would end the pipe),
// failing when none came within a `waitSeconds` that is not negative.
DuplexPipe OpenDuplexPipe(const std::string& name, Role role, Reads reads, double waitSeconds);

// The duplex pipe NAME served to several clients, with room for `backlog`
// of them waiting at once. Failure names the pipe and the cause.
struct PipeClients {
    ServerFiles serverFiles;
    boost::intrusive_ptr<Core::PipeAcceptor> acceptor;
};
PipeClients ServePipeClients(const std::string& name, std::uint32_t backlog);

// The next client, its reads waiting until a request is complete; with a
// `waitSeconds` that is not negative, Failure when none came that long.
boost::intrusive_ptr<Core::IByteDataInputOutput> AcceptPipeClient(PipeClients& clients, const std::string& name,
                                                                  double waitSeconds);

} // namespace Orvane::Tool
