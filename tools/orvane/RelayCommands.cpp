// orvane serve / connect: standard input and output joined to a pipe.
#include "ByteRelay.h"
#include "ClientsRelay.h"
#include "Commands.h"
#include "FrameRelay.h"
#include "PipeEnds.h"

namespace Orvane::Tool {
namespace {

const char kPipesText[] = "Without --duplex the two ends meet over a pair of pipes: NAME.in carries what the\n"
                          "client sends to the server, NAME.out what the server sends to the client. So\n"
                          "serve reads NAME.in and writes NAME.out, connect writes NAME.in and reads\n"
                          "NAME.out. NAME is \\\\.\\pipe\\X or a bare X.\n"
                          "\n"
                          "Raw bytes (the default): what arrives on standard input is sent as it comes,\n"
                          "what arrives from the pipe is written to standard output. The end of standard\n"
                          "input closes the sending pipe, so the peer sees the end of its data; the end of\n"
                          "the peer's data closes standard output at once, so that what reads it (a\n"
                          "pipeline, socat EXEC:...) sees the end while standard input is still open; the\n"
                          "command ends once both have ended. With --duplex one pipe carries\n"
                          "both directions and cannot be half closed: the end of standard input only\n"
                          "stops sending, and the command ends when the peer closes the pipe (so, as\n"
                          "with nc, two ends whose input has ended wait for each other; the pair of\n"
                          "pipes and --frames end cleanly).\n"
                          "\n"
                          "--frames speaks the frames of the library's CommunicationChannel (an 8-byte\n"
                          "little-endian length, then the bytes): each non-empty line of standard input is\n"
                          "one message (all of it with --whole), each message that arrives is written to\n"
                          "standard output with a line feed after it (as it is with --whole). The end of\n"
                          "standard input sends the zero-length frame that ends the stream; the peer's\n"
                          "closes standard output; the command ends once both have come.\n"
                          "\n"
                          "Exits with 0 when both directions ended normally, 1 when the peer went before\n"
                          "all of standard input was sent or (with --frames) without its zero-length\n"
                          "frame, standard output failed, a pipe could not be created or opened, or (with\n"
                          "--wait) the other end did not come in time, 2 for\n"
                          "bad usage.\n";

const char kClientsText[] = "\n"
                            "--clients N serves the duplex pipe NAME to N clients at once (each a client end of\n"
                            "the duplex pipe, as connect --duplex --frames opens it; they may come together):\n"
                            "each message a client sends is written to standard output as it arrives, a\n"
                            "whole message at a time; once all N have come, each message of standard input\n"
                            "goes to every one of them, and its end sends each the zero-length frame. The\n"
                            "command ends once standard input and every client's stream have ended; with\n"
                            "--wait it gives up when the next client has not come that long.\n";

// Only what serve and connect have in common: ConnectCommand adds --wait to its own copy.
std::vector<OptionSpec> RelayOptions() {
    return {{"--duplex", "", "one duplex pipe NAME instead of the pair NAME.in / NAME.out"},
            {"--frames", "", "speak the channel's frames: a message per line"},
            {"--whole", "", "with --frames: all of standard input is one message, messages are written as they are"}};
}

// The most clients --clients serves at once: each has two threads.
constexpr std::uint64_t kMostClients = 256;

int Relay(const Arguments& arguments, Role role, double waitSeconds) {
    const std::string name = FullPipeName(arguments.Positionals()[0]);
    const bool duplex = arguments.Flag("--duplex");
    const bool frames = arguments.Flag("--frames");
    if (arguments.Flag("--whole") && !frames)
        throw UsageError("--whole goes with --frames");
    const Reads reads = frames ? Reads::Whole : Reads::Chunks;

    if (arguments.Value("--clients")) {
        const std::uint64_t clients = arguments.Count("--clients", 1);
        if (!frames)
            throw UsageError("--clients goes with --frames");
        if (clients > kMostClients)
            throw UsageError("--clients is at most " + std::to_string(kMostClients));
        return RunClientsRelay(name, static_cast<std::uint32_t>(clients), waitSeconds, {arguments.Flag("--whole")});
    }

    if (duplex) {
        DuplexPipe duplex = OpenDuplexPipe(name, role, reads, waitSeconds);
        auto& pipe = duplex.pipe;
        if (frames)
            return RunFrameRelay({pipe, std::move(pipe)}, {arguments.Flag("--whole")});
        return RunByteRelay({pipe, std::move(pipe), true});
    }
    // Moved, not copied: the relay closes each pipe when its direction ends.
    PipePair pair = OpenPipePair(name, role, reads, waitSeconds);
    if (frames)
        return RunFrameRelay({std::move(pair.input), std::move(pair.output)}, {arguments.Flag("--whole")});
    return RunByteRelay({std::move(pair.input), std::move(pair.output), false});
}

} // namespace

Command ServeCommand() {
    CommandSpec usage;
    usage.name = "serve";
    usage.arguments = "NAME";
    usage.minPositionals = usage.maxPositionals = 1;
    usage.summary = "be the server end of a pipe, joined to standard input and output (like nc -l)";
    usage.details =
        std::string("Creates the pipes and waits for one client of the same user.\n\n") + kPipesText + kClientsText;
    usage.options = RelayOptions();
    usage.options.push_back({"--wait", "SECONDS", "give up when no client has come this long (default: wait for one)"});
    usage.options.push_back(
        {"--clients", "N", "with --frames: serve N clients at once over the duplex pipe NAME (1 to 256)"});
    return {usage,
            [](const Arguments& arguments) { return Relay(arguments, Role::Server, arguments.Seconds("--wait", -1)); }};
}

Command ConnectCommand() {
    CommandSpec usage;
    usage.name = "connect";
    usage.arguments = "NAME";
    usage.minPositionals = usage.maxPositionals = 1;
    usage.summary = "be the client end of a pipe, joined to standard input and output (like nc)";
    usage.details = std::string("Opens the pipes of a server that is serving NAME.\n\n") + kPipesText;
    usage.options = RelayOptions();
    usage.options.push_back(
        {"--wait", "SECONDS", "keep trying this long while no server is there or it has its client (default 0)"});
    return {usage,
            [](const Arguments& arguments) { return Relay(arguments, Role::Client, arguments.Seconds("--wait", 0)); }};
}

} // namespace Orvane::Tool
