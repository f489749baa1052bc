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

template <class Make>
auto CreateServerEnd(const std::string& name, ServerFiles& files, Make make) {
    try {
        const InterruptsHeld held;
        auto pipe = make();
        AddServerFiles(name, files);
        return pipe;
    } catch (const Core::IOException& error) {
        throw Failure("cannot create the pipe " + name + ": " + ErrorText(error) +
                      " (another server may be serving it, or the pipe folder is unsafe; --verbose says more)");
    }
}

// Why a client end could not be opened, from the code of the library's
// ERROR line.
std::string WhyNotOpened(const Core::IOException& error) {
    const std::optional<std::uint64_t> code = LibraryErrorCode(ErrorText(error));
    // ERROR_FILE_NOT_FOUND, and ERROR_PIPE_BUSY for a server that has its
    // client (or a code the line did not carry).
    if (!code || *code == 2 || *code == 231)
        return "no server is serving it (or it has its client)";
    if (*code == 5) {
        // The library says which of its refusals it was, in its own line.
        std::string refusal = TakePipeRefusal();
        if (!refusal.empty()) {
            refusal[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(refusal[0])));
            return refusal;
        }
        return "access denied: the pipe folder is unsafe, or the server runs as another user (--verbose says "
               "which)";
    }
    return "error " + std::to_string(*code) + " (--verbose says more)";
}

// Tries again while no server is there; the attempts before the last one
// are expected to fail and log nothing.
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
            if (last)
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
