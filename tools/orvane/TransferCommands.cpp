// orvane send / recv: one file over a pair of pipes, confirmed by the
// receiver.
#include "Commands.h"
#include "FileTransfer.h"
#include "PipeEnds.h"
#include "Progress.h"
#include "SystemTools.h"
#include "ToolLog.h"

#include <optional>

namespace Orvane::Tool {
namespace {

const char kTransferText[] = "The two ends meet over the pair of pipes NAME.in and NAME.out, as with serve and\n"
                             "connect: one of them is the server (by default recv), the other the client\n"
                             "(by default send; --serve and --connect choose). The sender announces the\n"
                             "file's size, sends its bytes as channel messages and their CRC-32; the receiver\n"
                             "writes them to a new private file beside FILE (mode 0600, a random name, never\n"
                             "through a link) and puts it in place only once the size and the CRC match, then\n"
                             "confirms. So an existing FILE is left as it was when a transfer fails, and the\n"
                             "sender exits with 0 only for a file that arrived intact.\n"
                             "\n"
                             "The received file replaces FILE: it takes an existing FILE's permissions (else\n"
                             "those of a new file), but it is a new file, so hard links to the old one keep\n"
                             "the old contents, and a link at FILE is replaced, not followed (a new file's\n"
                             "permissions then). FILE's folder must exist; FILE may not be a folder, a\n"
                             "device, a FIFO or a socket, nor a link to one. Only regular files can be sent.\n"
                             "\n"
                             "A progress line (bytes, rate, time left) is drawn on standard error when it is\n"
                             "a terminal; a summary follows at the end.\n"
                             "\n"
                             "Exits with 0 when the file arrived intact, 1 when it did not or a pipe or file\n"
                             "could not be opened, 2 for bad usage.\n";

std::vector<OptionSpec> TransferOptions() {
    return {{"--serve", "", "be the server end (creates the pipes and waits for the peer)"},
            {"--connect", "", "be the client end (opens the peer's pipes)"},
            {"--wait", "SECONDS",
             "as the client: keep trying this long while no server is there or it has its client (default 0)"}};
}

// With neither option the command's own default holds, so a plain send meets a plain recv as
// client and server. When one side is given the other role, its peer needs the opposite option.
Role ChooseRole(const Arguments& arguments, Role fallback) {
    if (arguments.Flag("--serve") && arguments.Flag("--connect"))
        throw UsageError("--serve and --connect exclude each other");
    if (arguments.Flag("--serve"))
        return Role::Server;
    if (arguments.Flag("--connect"))
        return Role::Client;
    return fallback;
}

int Transfer(const Arguments& arguments, Role fallback, bool sending) {
    const std::string name = FullPipeName(arguments.Positionals()[0]);
    const std::string& path = arguments.Positionals()[1];
    const Role role = ChooseRole(arguments, fallback);
    // As the server: as long as it takes, as always.
    const double waitSeconds = role == Role::Client ? arguments.Seconds("--wait", 0) : -1;
    // The file first: a wrong path fails before anyone waits for a peer.
    boost::intrusive_ptr<Core::IDataInput> source;
    std::optional<IncomingFile> destination;
    if (sending)
        source = OpenFileToSend(path);
    else
        destination.emplace(path);

    PipePair pair = OpenPipePair(name, role, Reads::Whole, waitSeconds);
    MessageChannel channel(std::move(pair.input), std::move(pair.output));

    const bool progress = IsTerminal(2);
    const TransferReport report =
        sending ? SendFile(channel, *source, progress) : ReceiveFile(channel, *destination, progress);
    const std::string figures =
        FormatBytes(static_cast<double>(report.bytes)) + " in " + FormatDuration(report.seconds) + " (" +
        FormatBytes(report.seconds > 0 ? static_cast<double>(report.bytes) / report.seconds : 0) + "/s)";
    if (!report.intact)
        throw Failure(std::string(sending ? "sending " : "receiving ") + path + " failed after " + figures + ": " +
                      report.problem);
    Say(std::string(sending ? "sent " : "received ") + path + ": " + std::to_string(report.bytes) + " bytes, " +
        figures + ", CRC-32 " + CrcText(report.crc) +
        (sending ? "; the receiver confirmed it intact" : "; intact, as the sender announced"));
    return 0;
}

} // namespace

Command SendCommand() {
    CommandSpec usage;
    usage.name = "send";
    usage.arguments = "NAME FILE";
    usage.minPositionals = usage.maxPositionals = 2;
    usage.summary = "send FILE over the pipe NAME to orvane recv";
    usage.details = kTransferText;
    usage.options = TransferOptions();
    return {usage, [](const Arguments& arguments) { return Transfer(arguments, Role::Client, true); }};
}

Command RecvCommand() {
    CommandSpec usage;
    usage.name = "recv";
    usage.arguments = "NAME FILE";
    usage.minPositionals = usage.maxPositionals = 2;
    usage.summary = "receive a file sent with orvane send over the pipe NAME into FILE";
    usage.details = kTransferText;
    usage.options = TransferOptions();
    return {usage, [](const Arguments& arguments) { return Transfer(arguments, Role::Server, false); }};
}

} // namespace Orvane::Tool
