#include "PipeEnds.h"

#include "Cli.h"
#include "ToolLog.h"

#include <Basalt/Exception.h>
#include <OrvaneIO/ByteDataInputDefaultProtocol.h>
#include <OrvaneIO/ByteDataInputRawProtocol.h>
#include <OrvaneIO/ByteDataOutputDefaultProtocol.h>
#include <OrvaneIO/ByteDataOutputRawProtocol.h>
#include <OrvaneIO/DataInputOutputPipe.h>
#include <OrvaneIO/DataInputPipe.h>
#include <OrvaneIO/DataOutputPipe.h>
#include <OrvaneIO/IPCTools.h>
#include <OrvaneIO/Timeout.h>
#include <OrvaneIO/PipeErrors.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace Orvane::Tool {
namespace {

constexpr char kPrefix[] = "\\\\.\\pipe\\";
// sizeof counts the terminating zero too; without it the prefix has 9 characters.
constexpr std::size_t kPrefixLength = sizeof(kPrefix) - 1;

bool HasPipePrefix(const std::string& name) {
    if (name.size() < kPrefixLength)
        return false;
    // Only the name is lowered, as kPrefix is in lower case already. The cast matters because
    // tolower is undefined for a negative char, which a non-ASCII byte can be.
    for (std::size_t i = 0; i < kPrefixLength; ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != kPrefix[i])
            return false;
    return true;
}

std::unique_ptr<Core::IByteDataInputProtocol> InputProtocol(Reads reads) {
    if (reads == Reads::Chunks)
        return std::make_unique<Core::ByteDataInputRawProtocol>();
    return std::make_unique<Core::ByteDataInputDefaultProtocol>();
}

// Writes are always whole: a short count then means the reader has gone.
std::unique_ptr<Core::IByteDataOutputProtocol> OutputProtocol() {
    return std::make_unique<Core::ByteDataOutputDefaultProtocol>();
}

// The code of the pipe failure that the library has just thrown for.
std::uint32_t FailureCode() {
    return Core::GetLastPipeError().code;
}

// A refusal by the pipe folder or by a server of another user, in the
// library's own words (whose folder, and the way out), when it wrote them.
std::string AccessDenied(const char* otherwise) {
    std::string refusal = TakePipeRefusal();
    if (refusal.empty())
        return otherwise;
    refusal[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(refusal[0])));
    return refusal;
}

// The causes that read the same for a server end and a client end.
std::string SharedCause(const Core::IOException& error, std::uint32_t code) {
    switch (code) {
    case 123:
        return "the name is not a valid pipe name (UTF-8 text of 1 to 247 characters)";
    case 206:
        return "the name is too long for a pipe";
    case 0:
        return ErrorText(error) + " (--verbose says more)";
    default:
        return "error " + std::to_string(code) + ", " + Core::DescribePipeError(code).text + " (--verbose says more)";
    }
}

// Why a server end could not be created, from the code of its failure.
std::string WhyNotCreated(const Core::IOException& error) {
    const std::uint32_t code = FailureCode();
    switch (code) {
    case 231:
        return "another server is serving it";
    case 5:
#ifdef _WIN32
        // Windows refuses a second server of a name so (Wine: 231).
        return AccessDenied("another server is serving it, or it belongs to another user");
#else
        return AccessDenied("access denied: the pipe folder is unsafe (--verbose says why)");
#endif
    default:
        return SharedCause(error, code);
    }
}

template <class Make>
auto CreateServerEnd(const std::string& name, ServerFiles& files, Make make) {
    try {
        const InterruptsHeld held;
        TakePipeRefusal();
        auto pipe = make();
        AddServerFiles(name, files);
        return pipe;
    } catch (const Core::IOException& error) {
        throw Failure("cannot create the pipe " + name + ": " + WhyNotCreated(error));
    }
}

// Why a client end could not be opened, from the code of its failure.
std::string WhyNotOpened(const Core::IOException& error) {
    const std::uint32_t code = FailureCode();
    switch (code) {
    case 2:
        return "no server is serving it";
    case 231:
        return "its server already has its client";
    case 5:
        return AccessDenied("access denied: the pipe folder is unsafe, or the server runs as another user "
                            "(--verbose says which)");
    default:
        return SharedCause(error, code);
    }
}

std::chrono::steady_clock::time_point DeadlineAfter(double seconds) {
    // A year stands for any longer wait, which the clock's type could not hold.
    constexpr double kLongest = 365.0 * 24 * 3600;
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(std::min(seconds, kLongest)));
}

// What is left until `deadline`, for the library's waits.
std::chrono::milliseconds TimeLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds(0));
}

// "3 s", "0.5 s": a wait as the user gave it.
std::string SecondsText(double seconds) {
    std::string text = std::to_string(seconds);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text + " s";
}

// The library tries again while no server is there, until the deadline,
// and logs only the last try.
template <class Open>
auto OpenClientEnd(const std::string& name, std::chrono::steady_clock::time_point deadline, Open open) {
    try {
        TakePipeRefusal();
        return open(TimeLeft(deadline));
    } catch (const Core::IOException& error) {
        throw Failure("cannot open the pipe " + name + ": " + WhyNotOpened(error));
    }
}

[[noreturn]] void NoClientCame(const std::string& name, double seconds) {
    throw Failure("no client opened the pipe " + name + " within " + SecondsText(seconds));
}

} // namespace

void AddServerFiles(const std::string& name, ServerFiles& files) {
    const std::string path = Core::GetPipePath(ToolPipeName(name));
    if (path.empty())
        return;
    files.push_back(std::make_shared<RemovedOnInterrupt>(path));
    files.push_back(std::make_shared<RemovedOnInterrupt>(path + ".lock"));
}

Core::PipeName ToolPipeName(const std::string& name) {
    return Core::PipeName::Utf8(name);
}

std::string FullPipeName(const std::string& argument) {
    const std::string name = HasPipePrefix(argument) ? argument : kPrefix + argument;
    // Catches both an empty argument and the prefix alone, since either leaves just the 9
    // characters of the prefix.
    if (name.size() == kPrefixLength)
        throw UsageError("a pipe name needs something after \\\\.\\pipe\\");
    return name;
}

PipePair OpenPipePair(const std::string& name, Role role, Reads reads, double waitSeconds) {
    const std::string in = name + ".in";
    const std::string out = name + ".out";
    PipePair pair;
    if (role == Role::Server) {
        pair.input = CreateServerEnd(in, pair.serverFiles, [&] {
            return Core::DataInputPipe::Create(ToolPipeName(in), InputProtocol(reads), true);
        });
        pair.output = CreateServerEnd(out, pair.serverFiles, [&] {
            return Core::DataOutputPipe::Create(ToolPipeName(out), OutputProtocol(), true);
        });
        if (waitSeconds < 0)
            return pair;
        // The client opens NAME.in first, then NAME.out: once a write of
        // nothing has accepted it on NAME.out, NAME.in has its client too.
        Core::DataOutputPipe::SetTimeout(*pair.output, TimeLeft(DeadlineAfter(waitSeconds)));
        try {
            const std::uint8_t nothing = 0;
            pair.output->Write(&nothing, 0);
        } catch (const Core::TimeoutException&) {
            NoClientCame(name, waitSeconds);
        }
        Core::DataOutputPipe::SetTimeout(*pair.output, Core::NoTimeout);
    } else {
        const auto deadline = DeadlineAfter(std::max(waitSeconds, 0.0));
        pair.output = OpenClientEnd(in, deadline, [&](std::chrono::milliseconds wait) {
            return Core::DataOutputPipe::Create(ToolPipeName(in), OutputProtocol(), false, wait);
        });
        pair.input = OpenClientEnd(out, deadline, [&](std::chrono::milliseconds wait) {
            return Core::DataInputPipe::Create(ToolPipeName(out), InputProtocol(reads), false, wait);
        });
    }
    return pair;
}

PipeClients ServePipeClients(const std::string& name, std::uint32_t backlog) {
    PipeClients clients;
    clients.acceptor = CreateServerEnd(name, clients.serverFiles,
                                       [&] { return Core::PipeAcceptor::Create(ToolPipeName(name), backlog); });
    return clients;
}

boost::intrusive_ptr<Core::IByteDataInputOutput> AcceptPipeClient(PipeClients& clients, const std::string& name,
                                                                  double waitSeconds) {
    const std::chrono::milliseconds wait = waitSeconds < 0 ? Core::NoTimeout : TimeLeft(DeadlineAfter(waitSeconds));
    try {
        return clients.acceptor->Accept(InputProtocol(Reads::Whole), OutputProtocol(), wait);
    } catch (const Core::TimeoutException&) {
        NoClientCame(name, waitSeconds);
    } catch (const Core::IOException& error) {
        throw Failure("cannot accept a client of the pipe " + name + ": " + SharedCause(error, FailureCode()));
    }
}

DuplexPipe OpenDuplexPipe(const std::string& name, Role role, Reads reads, double waitSeconds) {
    std::uint64_t bufferSize = 0;
    DuplexPipe duplex;
    if (role == Role::Client) {
        duplex.pipe =
            OpenClientEnd(name, DeadlineAfter(std::max(waitSeconds, 0.0)), [&](std::chrono::milliseconds wait) {
                return Core::DataInputOutputPipe::Create(ToolPipeName(name), InputProtocol(reads), OutputProtocol(),
                                                         false, bufferSize, wait);
            });
        return duplex;
    }

    duplex.pipe = CreateServerEnd(name, duplex.serverFiles, [&] {
        return Core::DataInputOutputPipe::Create(ToolPipeName(name), InputProtocol(reads), OutputProtocol(), true,
                                                 bufferSize);
    });
    // A write of nothing accepts a client that is waiting, and throws while
    // there is none, leaving the pipe as it was; a read would end it. (The
    // library's own wait for a duplex client is in Create, which holds the
    // interrupt signals while the end is being made.)
    const std::uint8_t nothing = 0;
    const auto deadline = DeadlineAfter(std::max(waitSeconds, 0.0));
    for (;;) {
        if (waitSeconds >= 0 && std::chrono::steady_clock::now() >= deadline)
            NoClientCame(name, waitSeconds);
        try {
            QuietLog quiet;
            duplex.pipe->Write(&nothing, 0);
            return duplex;
        } catch (const Core::IOException&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace Orvane::Tool
