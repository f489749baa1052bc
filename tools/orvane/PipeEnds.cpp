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
constexpr std::size_t kPrefixLength = sizeof(kPrefix) - 1;

bool HasPipePrefix(const std::string& name) {
    if (name.size() < kPrefixLength)
        return false;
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

std::string OtherCause(std::uint32_t code) {
    const Core::PipeError error = Core::DescribePipeError(code);
    return "error " + std::to_string(code) + ", " + error.text + " (--verbose says more)";
}

std::string InvalidName(std::uint32_t code) {
    return code == 206 ? "the name is too long for a pipe" : "the name is not a valid pipe name";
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
    case 123:
    case 206:
        return InvalidName(code);
    case 0:
        return ErrorText(error) + " (--verbose says more)";
    default:
        return OtherCause(code);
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
    case 123:
    case 206:
        return InvalidName(code);
    case 0:
        return ErrorText(error) + " (--verbose says more)";
    default:
        return OtherCause(code);
    }
}

// Whether a server may yet come (none there) or let go of its client.
bool WorthRetrying(std::uint32_t code) {
    return code == 2 || code == 231;
}

// Tries again while no server is there or it has its client; the attempts
// before the last one are expected to fail and log nothing. A cause that
// waiting cannot mend (a refusal, a bad name) ends the attempts at once.
template <class Open>
auto OpenClientEnd(const std::string& name, std::chrono::steady_clock::time_point deadline, Open open) {
    for (;;) {
        const bool last = std::chrono::steady_clock::now() >= deadline;
        try {
            std::optional<QuietLog> quiet;
            if (!last)
                quiet.emplace();
            TakePipeRefusal();
            return open();
        } catch (const Core::IOException& error) {
            if (last || !WorthRetrying(FailureCode()))
                throw Failure("cannot open the pipe " + name + ": " + WhyNotOpened(error));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::chrono::steady_clock::time_point DeadlineAfter(double seconds) {
    // A year stands for any longer wait, which the clock's type could not hold.
    constexpr double kLongest = 365.0 * 24 * 3600;
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(std::min(seconds, kLongest)));
}

} // namespace

void AddServerFiles(const std::string& name, ServerFiles& files) {
    const std::string path = Core::GetPipePath(name);
    if (path.empty())
        return;
    files.push_back(std::make_shared<RemovedOnInterrupt>(path));
    files.push_back(std::make_shared<RemovedOnInterrupt>(path + ".lock"));
}

std::string FullPipeName(const std::string& argument) {
    const std::string name = HasPipePrefix(argument) ? argument : kPrefix + argument;
    if (name.size() == kPrefixLength)
        throw UsageError("a pipe name needs something after \\\\.\\pipe\\");
    return name;
}

PipePair OpenPipePair(const std::string& name, Role role, Reads reads, double waitSeconds) {
    const std::string in = name + ".in";
    const std::string out = name + ".out";
    PipePair pair;
    if (role == Role::Server) {
        pair.input = CreateServerEnd(in, pair.serverFiles,
                                     [&] { return Core::DataInputPipe::Create(in, InputProtocol(reads), true); });
        pair.output = CreateServerEnd(out, pair.serverFiles,
                                      [&] { return Core::DataOutputPipe::Create(out, OutputProtocol(), true); });
    } else {
        const auto deadline = DeadlineAfter(waitSeconds);
        pair.output =
            OpenClientEnd(in, deadline, [&] { return Core::DataOutputPipe::Create(in, OutputProtocol(), false); });
        pair.input =
            OpenClientEnd(out, deadline, [&] { return Core::DataInputPipe::Create(out, InputProtocol(reads), false); });
    }
    return pair;
}

DuplexPipe OpenDuplexPipe(const std::string& name, Role role, Reads reads, double waitSeconds) {
    std::uint64_t bufferSize = 0;
    DuplexPipe duplex;
    if (role == Role::Client) {
        duplex.pipe = OpenClientEnd(name, DeadlineAfter(waitSeconds), [&] {
            return Core::DataInputOutputPipe::Create(name, InputProtocol(reads), OutputProtocol(), false, bufferSize);
        });
        return duplex;
    }

    duplex.pipe = CreateServerEnd(name, duplex.serverFiles, [&] {
        return Core::DataInputOutputPipe::Create(name, InputProtocol(reads), OutputProtocol(), true, bufferSize);
    });
    // A write of nothing accepts a client that is waiting, and throws while
    // there is none, leaving the pipe as it was; a read would end it.
    const std::uint8_t nothing = 0;
    for (;;) {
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
