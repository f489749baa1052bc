// orvane run: a program started with its standard streams joined to the
// tool's through the library's pipes.
#include "ChildPrograms.h"
#include "Commands.h"
#include "StdStreams.h"
#include "SystemTools.h"
#include "ToolLog.h"

#include <OrvaneIO/DataInputPipe.h>
#include <OrvaneIO/DataOutputPipe.h>
#include <OrvaneIO/DataStdInput.h>
#include <OrvaneIO/DataStdOutput.h>
#include <OrvaneIO/RefCounted.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::Tool {
namespace {

using Core::Subprocess;

// As timeout(1) and the shells tell them.
constexpr int kTimedOut = 124;
constexpr int kCannotRun = 126;
constexpr int kNotFound = 127;

constexpr std::chrono::milliseconds kPoll{100};

// The value of --stdin, --stdout or --stderr.
Subprocess::Stream StreamFor(const Arguments& arguments, const std::string& option) {
    const std::string kind = arguments.Value(option).value_or("pipe");
    if (kind == "pipe")
        return Subprocess::Stream::Pipe();
    if (kind == "inherit")
        return Subprocess::Stream::Inherit();
    if (kind == "null")
        return Subprocess::Stream::Null();
    if (kind == "closed")
        return Subprocess::Stream::Closed();
    if (kind.rfind("file:", 0) == 0 && kind.size() > 5)
        return Subprocess::Stream::File(kind.substr(5));
    throw UsageError(option + " takes pipe, inherit, null, closed or file:PATH, not '" + kind + "'");
}

// What a copy does once its destination stops taking bytes: stop there, or
// read on and drop what it reads.
enum class WhenRefused { Stop, Drop };

// Copies `from` to `to` one chunk at a time until `from` ends or `to` stops
// taking bytes (false then, after reading to the end when told to Drop);
// gives up when `stop` is set between two reads, each of which waits at
// most kPoll for that reason (a pipe of the library's, or the standard
// input; on Windows a standard input that is no overlapped pipe is read
// without a time-out).
bool Copy(Core::IByteDataInput& from, Core::IByteDataOutput& to, const std::atomic<bool>& stop,
          WhenRefused refused = WhenRefused::Stop) {
    Core::DataStdInput::SetTimeout(from, kPoll);
    std::vector<std::uint8_t> buffer(4096);
    bool dropping = false;
    while (!stop.load()) {
        std::uint64_t count = 0;
        try {
            count = from.Read(buffer.data(), buffer.size());
        } catch (const Core::TimeoutException&) {
            continue;
        } catch (const std::exception&) {
            return true; // ended before
        }
        if (count == 0)
            return !dropping;
        if (dropping)
            continue;
        bool taken = false;
        try {
            taken = WriteAll(to, buffer.data(), count);
        } catch (const std::exception&) {
            // A full disk, say: as refused as a reader that has gone.
        }
        if (!taken && refused == WhenRefused::Stop)
            return false;
        dropping = !taken;
    }
    return !dropping;
}

// The tool's own output no longer takes what the program writes (its reader
// has gone, the disk is full): nobody reads the program's pipe any more, so
// the program is ended as a write to a pipe without a reader ends it,
// rather than left waiting for ever for room in it. It may ignore that
// signal; then, and on Windows, it is killed.
void EndForGoneReader(Subprocess& child) {
#ifndef _WIN32
    if (child.Signal(SIGPIPE) && child.Wait(3 * kPoll))
        return;
#endif
    child.Kill();
}

// Reads of a child's output or error that return what has come: a chunk
// each, and 0 at the end.
class Chunks final : public Core::RefCounted<Core::IByteDataInput> {
public:
    explicit Chunks(boost::intrusive_ptr<Core::IByteDataInputEx> pipe) : pipe(std::move(pipe)) {
        Core::DataInputPipe::SetTimeout(*this->pipe, kPoll);
    }
    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        std::uint64_t moved = 0;
        return pipe->ReadRaw(buffer, size, &moved) ? moved : 0;
    }

private:
    const boost::intrusive_ptr<Core::IByteDataInputEx> pipe;
};

int RunProgram(const Arguments& arguments) {
    const std::vector<std::string>& words = arguments.PassThrough();
    if (words.empty())
        throw UsageError("name the program to run after --");
    const double limit = arguments.Seconds("--timeout", -1);
    Subprocess::Options options;
    options.input = StreamFor(arguments, "--stdin");
    options.output = StreamFor(arguments, "--stdout");
    options.error = StreamFor(arguments, "--stderr");
    options.folder = arguments.Value("--folder").value_or("");
    boost::intrusive_ptr<Core::IByteDataOutput> ownOutput;
    if (options.output.kind == Subprocess::Stream::Kind::Pipe) {
        std::uint64_t chunk = 0;
        if (HadStandardOutput())
            ownOutput = Core::DataStdOutput::Create(chunk);
        if (!ownOutput)
            throw Failure("there is no standard output for the program's");
    }

    boost::intrusive_ptr<Subprocess> child;
    try {
        child = StartProgram(words[0], std::vector<std::string>(words.begin() + 1, words.end()), options);
    } catch (const StartFailure& failure) {
        Say(failure.what());
        // 2 and 3: no such program, or no folder on its way.
        return failure.code == 2 || failure.code == 3 ? kNotFound : kCannotRun;
    }

    // Each pipe's end is read on a thread of its own and written to the
    // tool's stream of the same name. Standard error is the tool's own
    // descriptor (handle), kept: the tool goes on using it.
    std::atomic<bool> stopInput{false}, stopOutputs{false};
    std::vector<std::future<void>> outputs;
    if (child->Output()) {
        auto output = ownOutput;
        outputs.push_back(std::async(std::launch::async, [&, output] {
            Chunks chunks(child->Output());
            if (!Copy(chunks, *output, stopOutputs))
                EndForGoneReader(*child);
        }));
    }
    if (child->Error() && StandardErrorHandle() != Core::kNoNativeHandle) {
        auto error = Core::DataOutputPipe::CreateFromNative(StandardErrorHandle(), Core::HandleOwnership::Kept);
        outputs.push_back(std::async(std::launch::async, [&, error] {
            Chunks chunks(child->Error());
            // As a shell would leave a program whose error stream is full:
            // its diagnostics go, the program goes on.
            Copy(chunks, *error, stopOutputs, WhenRefused::Drop);
        }));
    }
    std::optional<std::thread> input;
    std::atomic<bool> inputDone{false};
    if (child->Input()) {
        std::uint64_t chunk = 0;
        auto stdinStream = Core::DataStdInput::Create(chunk);
        input.emplace([&, stdinStream] {
            if (stdinStream)
                Copy(*stdinStream, *child->Input(), stopInput);
            // The child reads the end of its data.
            child->CloseInput();
            inputDone.store(true);
        });
    }

    std::optional<int> code =
        child->Wait(limit < 0 ? Core::NoTimeout : std::chrono::milliseconds(std::llround(limit * 1000)));
    const bool timedOut = !code;
    if (timedOut) {
        child->Kill();
        code = child->Wait(Core::NoTimeout);
        // A child of its own may hold the streams still.
        stopOutputs.store(true);
    }
    for (auto& output : outputs)
        output.wait();
    ownOutput.reset();
    if (input) {
        stopInput.store(true);
        // Only a read without a time-out (Windows: a console, an anonymous
        // pipe) keeps it past kPoll; it is then left to the end of the
        // process.
        const auto deadline = std::chrono::steady_clock::now() + 3 * kPoll;
        while (!inputDone.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (inputDone.load())
            input->join();
        else
            input->detach();
    }
    if (timedOut) {
        Say(words[0] + " ran longer than " + *arguments.Value("--timeout") + " seconds and was ended");
        return kTimedOut;
    }
    return code.value_or(-1);
}

} // namespace

Command RunCommand() {
    CommandSpec usage;
    usage.name = "run";
    usage.arguments = "-- PROGRAM [ARGUMENT...]";
    usage.takesPassThrough = true;
    usage.summary = "start a program with its standard streams joined to the tool's through pipes";
    usage.details = "Starts PROGRAM (no shell: each ARGUMENT reaches it as it is; a PROGRAM without a\n"
                    "folder is looked for in PATH) with its standard input, output and error each a\n"
                    "new pipe (the default), whose other end the tool joins to its own stream of the\n"
                    "same name through the library: what comes on the tool's standard input is sent\n"
                    "to the program, what the program writes goes out on the tool's standard output\n"
                    "and error as it comes. The end of the tool's standard input ends the program's.\n"
                    "Each of --stdin, --stdout and --stderr may instead be inherit (the tool's own\n"
                    "stream, handed to the program as it is), null (the null device), closed (none)\n"
                    "or file:PATH (read from its start, or created or emptied and written). The\n"
                    "program gets no other handle of the tool's.\n"
                    "\n"
                    "Exits with the program's exit code (128 + the signal when a signal ended it),\n"
                    "124 when --timeout ended it, 126 when it could not be started, 127 when there\n"
                    "is no such program, 2 for bad usage.\n";
    usage.options = {{"--stdin", "KIND", "pipe (default), inherit, null, closed or file:PATH"},
                     {"--stdout", "KIND", "the same for its standard output"},
                     {"--stderr", "KIND", "the same for its standard error"},
                     {"--folder", "FOLDER", "the folder it starts in (default: the current one)"},
                     {"--timeout", "SECONDS", "end it when it runs longer"}};
    return {usage, RunProgram};
}

} // namespace Orvane::Tool
