// Child processes started by the library: each kind of standard stream,
// the exact arguments, environment and folder, waiting, killing, the
// handles a child gets, and a start that fails. Every wait is bounded.
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/PipeTestSupport.h"
#include "support/RawPipe.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane::Core;
using namespace OrvaneTest;

namespace {

const std::string kPeer = ORVANE_CHILD_PEER_PATH;
constexpr std::chrono::milliseconds kSoon = std::chrono::duration_cast<std::chrono::milliseconds>(Soon);

// What `input` gives until its end; each read may wait up to Soon.
std::string ReadToEnd(IByteDataInput& input) {
    DataInputPipe::SetTimeout(input, kSoon);
    std::string text;
    std::uint8_t buffer[4096];
    for (;;) {
        const std::uint64_t n = input.Read(buffer, sizeof buffer);
        text.append(reinterpret_cast<const char*>(buffer), n);
        if (n < sizeof buffer)
            return text;
    }
}

std::string FileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteTextFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

Orvane::ioPath PathOf(const std::filesystem::path& path) {
    return Orvane::ioPath(path.u8string());
}

std::string ArgumentsAsHex(const std::vector<std::string>& arguments) {
    std::string lines;
    for (const std::string& argument : arguments) {
        lines += "[";
        for (const unsigned char c : argument) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", c);
            lines += digits;
        }
        lines += "]\n";
    }
    return lines;
}

// The kinds of stream a child's standard stream may be, besides a pipe to
// the parent: each case reads or feeds the other end itself.
enum class Kind { Pipe, File, Null, Handle, LibraryStream, LibraryFile, Inherit, Closed };

struct StreamCase {
    const char* name;
    Kind kind;
};

std::string CaseName(const ::testing::TestParamInfo<StreamCase>& info) {
    return info.param.name;
}

// Printed by its name: GoogleTest's byte dump would read the padding.
void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

#if defined(_WIN32)
const DWORD kStdSlots[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
#endif

// While it lives, this process's own standard stream `slot` is `handle`,
// for a child that inherits it.
class OwnStandardStream {
public:
    OwnStandardStream(int slot, NativeHandle handle) : slot(slot) {
#if defined(_WIN32)
        saved = GetStdHandle(kStdSlots[slot]);
        SetStdHandle(kStdSlots[slot], handle);
#else
        saved = dup(slot);
        dup2(handle, slot);
#endif
    }
    ~OwnStandardStream() {
#if defined(_WIN32)
        SetStdHandle(kStdSlots[slot], saved);
#else
        dup2(saved, slot);
        close(saved);
#endif
    }
    OwnStandardStream(const OwnStandardStream&) = delete;
    OwnStandardStream& operator=(const OwnStandardStream&) = delete;

private:
    const int slot;
    NativeHandle saved;
};

// Reads a raw pipe's read end to its end through the library.
std::string ReadRawToEnd(NativeHandle read) {
    auto input = DataInputPipe::CreateFromNative(read, HandleOwnership::Taken);
    return ReadToEnd(*input);
}

class ChildOutput : public ::testing::TestWithParam<StreamCase> {};

// The child says "out" on its standard output and "err" on its standard
// error, a pipe to the test.
TEST_P(ChildOutput, ReachesWhereItWasSent) {
    TempFolder folder;
    const std::filesystem::path path = folder / "out.txt";
    WriteTextFile(path, "longer than what comes");
    RawPipe raw;
    boost::intrusive_ptr<IDataOutput> file;
    std::unique_ptr<OwnStandardStream> own;
    Subprocess::Options options;
    options.error = Subprocess::Stream::Pipe();
    switch (GetParam().kind) {
    case Kind::Pipe:
        options.output = Subprocess::Stream::Pipe();
        break;
    case Kind::File:
        options.output = Subprocess::Stream::File(path.u8string());
        break;
    case Kind::Null:
        options.output = Subprocess::Stream::Null();
        break;
    case Kind::Handle:
        raw = MakeRawPipe();
        options.output = Subprocess::Stream::Handle(raw.write);
        break;
    case Kind::LibraryStream:
    case Kind::LibraryFile: // the output's library stream is a file already
        file = DataOutputFile::Create(PathOf(path));
        WriteText(*file, "before ");
        options.output = Subprocess::Stream::Of(file);
        break;
    case Kind::Inherit:
        raw = MakeRawPipe();
        own = std::make_unique<OwnStandardStream>(1, raw.write);
        break;
    case Kind::Closed:
        options.output = Subprocess::Stream::Closed();
        break;
    }
    auto child = Subprocess::Create(kPeer, {"say", "out", "err"}, options);
    own.reset();
    if (raw.write != kNoNativeHandle)
        CloseNative(raw.write);
    std::string reached;
    if (GetParam().kind == Kind::Pipe)
        reached = ReadToEnd(*child->Output());
    if (raw.read != kNoNativeHandle)
        reached = ReadRawToEnd(raw.read);
    EXPECT_EQ(ReadToEnd(*child->Error()), "err");
    EXPECT_EQ(child->Wait(kSoon), 0);
    if (GetParam().kind == Kind::File)
        reached = FileText(path);
    if (GetParam().kind == Kind::LibraryStream) {
        file.reset();
        reached = FileText(path);
    }
    const std::map<Kind, std::string> expected = {
        {Kind::Pipe, "out"},
        {Kind::File, "out"},
        {Kind::Null, ""},
        {Kind::Handle, "out"},
        {Kind::LibraryStream, "before out"},
        {Kind::Inherit, "out"},
        {Kind::Closed, ""},
    };
    EXPECT_EQ(reached, expected.at(GetParam().kind));
    // Only a pipe has a parent's end.
    EXPECT_EQ(child->Output() != nullptr, GetParam().kind == Kind::Pipe);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChildOutput,
                         ::testing::Values(StreamCase{"Pipe", Kind::Pipe}, StreamCase{"File", Kind::File},
                                           StreamCase{"Null", Kind::Null}, StreamCase{"Handle", Kind::Handle},
                                           StreamCase{"LibraryStream", Kind::LibraryStream},
                                           StreamCase{"Inherit", Kind::Inherit}, StreamCase{"Closed", Kind::Closed}),
                         CaseName);

class ChildInput : public ::testing::TestWithParam<StreamCase> {};

// The child copies its standard input to its standard output, a pipe to
// the test; without a standard input it exits 3.
TEST_P(ChildInput, ComesFromWhereItWasTaken) {
    TempFolder folder;
    const std::filesystem::path path = folder / "in.txt";
    WriteTextFile(path, "from the file");
    RawPipe raw;
    boost::intrusive_ptr<IByteDataOutputEx> wrapped;
    std::unique_ptr<OwnStandardStream> own;
    Subprocess::Options options;
    options.output = Subprocess::Stream::Pipe();
    switch (GetParam().kind) {
    case Kind::Pipe:
        options.input = Subprocess::Stream::Pipe();
        break;
    case Kind::File:
        options.input = Subprocess::Stream::File(path.u8string());
        break;
    case Kind::Null:
        options.input = Subprocess::Stream::Null();
        break;
    case Kind::Handle:
        raw = MakeRawPipe();
        options.input = Subprocess::Stream::Handle(raw.read);
        break;
    case Kind::LibraryStream: {
        // The read end as one of the library's pipes, which the child reads.
        raw = MakeRawPipe();
        auto readEnd = DataInputPipe::CreateFromNative(raw.read, HandleOwnership::Taken);
        raw.read = kNoNativeHandle;
        options.input = Subprocess::Stream::Of(readEnd);
        break;
    }
    case Kind::LibraryFile: {
        // Read from here on, past what the stream has read and buffered.
        auto file = DataInputFile::Create(PathOf(path));
        ASSERT_EQ(ReadText(*file, 5), "from ");
        options.input = Subprocess::Stream::Of(file);
        break;
    }
    case Kind::Inherit:
        raw = MakeRawPipe();
        own = std::make_unique<OwnStandardStream>(0, raw.read);
        break;
    case Kind::Closed:
        options.input = Subprocess::Stream::Closed();
        break;
    }
    auto child = Subprocess::Create(kPeer, {"cat"}, options);
    own.reset();
    if (raw.read != kNoNativeHandle)
        CloseNative(raw.read);
    const std::string text(100000, 'i');
    std::string expected;
    if (GetParam().kind == Kind::Pipe) {
        // Fed while it is read: neither side waits for the other's end.
        auto feeding = Async([&] {
            const std::uint64_t written = WriteText(*child->Input(), text);
            child->CloseInput();
            return written;
        });
        EXPECT_EQ(ReadToEnd(*child->Output()), text);
        ASSERT_TRUE(Finishes(feeding));
        EXPECT_EQ(feeding.get(), text.size());
    } else {
        if (raw.write != kNoNativeHandle) {
            wrapped = DataOutputPipe::CreateFromNative(raw.write, HandleOwnership::Taken);
            auto feeding = Async([&] {
                const std::uint64_t written = WriteText(*wrapped, text);
                wrapped.reset();
                return written;
            });
            EXPECT_EQ(ReadToEnd(*child->Output()), text);
            ASSERT_TRUE(Finishes(feeding));
        } else {
            const std::map<Kind, std::string> expectedOut = {
                {Kind::File, "from the file"}, {Kind::LibraryFile, "the file"}, {Kind::Null, ""}, {Kind::Closed, ""}};
            EXPECT_EQ(ReadToEnd(*child->Output()), expectedOut.at(GetParam().kind));
        }
    }
    EXPECT_EQ(child->Wait(kSoon), GetParam().kind == Kind::Closed ? 3 : 0);
    EXPECT_EQ(child->Input() != nullptr, false);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChildInput,
                         ::testing::Values(StreamCase{"Pipe", Kind::Pipe}, StreamCase{"File", Kind::File},
                                           StreamCase{"Null", Kind::Null}, StreamCase{"Handle", Kind::Handle},
                                           StreamCase{"LibraryStream", Kind::LibraryStream},
                                           StreamCase{"LibraryFile", Kind::LibraryFile},
                                           StreamCase{"Inherit", Kind::Inherit}, StreamCase{"Closed", Kind::Closed}),
                         CaseName);

TEST(Subprocess, GivesTheExitCode) {
    for (const int code : {0, 1, 7, 255}) {
        auto child = Subprocess::Create(kPeer, {"exit", std::to_string(code)});
        EXPECT_EQ(child->Wait(kSoon), code);
        EXPECT_EQ(child->ExitCode(), code) << "asked again";
        EXPECT_EQ(child->TerminatingSignal(), 0);
    }
}

// A wait that runs out leaves the child running; Kill ends it.
TEST(Subprocess, KillEndsAChildAWaitGaveUpOn) {
    Subprocess::Options options;
    options.output = Subprocess::Stream::Pipe();
    auto child = Subprocess::Create(kPeer, {"sleep"}, options);
    EXPECT_EQ(child->Wait(std::chrono::milliseconds(50)), std::nullopt);
    EXPECT_EQ(child->ExitCode(), std::nullopt);
    child->Kill();
    EXPECT_EQ(child->Wait(kSoon), 128 + 9);
    EXPECT_EQ(child->TerminatingSignal(), 9);
    // Its end of the pipe went with it.
    EXPECT_EQ(ReadToEnd(*child->Output()), "");
    child->Kill();
    EXPECT_FALSE(child->Signal(9));
}

// A read of a child's output may be bounded, and ends the read only.
TEST(Subprocess, ReadOfItsOutputTimesOut) {
    Subprocess::Options options;
    options.output = Subprocess::Stream::Pipe();
    auto child = Subprocess::Create(kPeer, {"sleep"}, options);
    auto output = child->Output();
    ASSERT_TRUE(DataInputPipe::SetTimeout(*output, std::chrono::milliseconds(50)));
    std::uint8_t byte = 0;
    EXPECT_THROW(output->Read(&byte, 1), TimeoutException);
    EXPECT_EQ(child->ExitCode(), std::nullopt);
}

// Releasing the object kills a child that still runs, and reaps it.
TEST(Subprocess, GoingKillsAndReapsTheChild) {
    auto child = Subprocess::Create(kPeer, {"sleep"});
    const std::uint64_t id = child->Id();
    child.reset();
#if defined(_WIN32)
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process) {
        EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
        CloseHandle(process);
    }
#else
    EXPECT_EQ(waitpid(static_cast<pid_t>(id), nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_NE(kill(static_cast<pid_t>(id), 0), 0);
#endif
}

#if !defined(_WIN32)
TEST(Subprocess, SignalEndsItWithThatSignal) {
    auto child = Subprocess::Create(kPeer, {"sleep"});
    EXPECT_TRUE(child->Signal(SIGTERM));
    EXPECT_EQ(child->Wait(kSoon), 128 + SIGTERM);
    EXPECT_EQ(child->TerminatingSignal(), SIGTERM);
    EXPECT_FALSE(child->Signal(SIGTERM));
}
#endif

// Each argument reaches the child byte for byte.
TEST(Subprocess, ArgumentsReachTheChildExactly) {
    const std::vector<std::string> arguments = {
        "plain",
        "two words",
        "",
        "tab\there",
        "say \"hi\"",
        "\"",
        "back\\slash",
        "trailing\\",
        "trailing two\\\\",
        "\\\"",
        "\\\\\"quoted\"\\\\",
        "\\\\server\\share\\",
        "a\"b\"c",
        "  ",
        "new\nline",
        "*?<>|&;$`'",
        "\xc3\xbc\x6e\xc3\xaf\x63\xc3\xb8\x64\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
        "end",
    };
    std::vector<std::string> all = {"args"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    Subprocess::Options options;
    options.output = Subprocess::Stream::Pipe();
    auto child = Subprocess::Create(kPeer, all, options);
    EXPECT_EQ(ReadToEnd(*child->Output()), ArgumentsAsHex(arguments));
    EXPECT_EQ(child->Wait(kSoon), 0);
}

TEST(Subprocess, StartsInTheFolderWithTheEnvironmentGiven) {
    TempFolder folder;
    Subprocess::Options options;
    options.output = Subprocess::Stream::Pipe();
    options.folder = folder.Path().u8string();
    auto inFolder = Subprocess::Create(kPeer, {"cwd"}, options);
    const std::string printed = ReadToEnd(*inFolder->Output());
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::u8path(printed), folder.Path())) << printed;
    EXPECT_EQ(inFolder->Wait(kSoon), 0);

    options.folder.clear();
    std::vector<std::string> environment = {"ORVANE_CHILD_ONLY=given value"};
    // Windows programs need the system's folder to start.
    if (const char* root = std::getenv("SystemRoot"))
        environment.push_back(std::string("SystemRoot=") + root);
    options.environment = environment;
    auto withEnvironment = Subprocess::Create(kPeer, {"env", "ORVANE_CHILD_ONLY"}, options);
    EXPECT_EQ(ReadToEnd(*withEnvironment->Output()), "given value");
    EXPECT_EQ(withEnvironment->Wait(kSoon), 0);
    auto withoutPath = Subprocess::Create(kPeer, {"env", "PATH"}, options);
    EXPECT_EQ(ReadToEnd(*withoutPath->Output()), "(unset)");
    EXPECT_EQ(withoutPath->Wait(kSoon), 0);
}

// A start that cannot be made is an exception with the system's code,
// never a child that exits 127.
TEST(Subprocess, StartThatFailsSaysWhy) {
    TempFolder folder;
    struct Failure {
        const char* name;
        std::string program;
        Subprocess::Options options;
        const char* logged;
    };
    Subprocess::Options missingFolder;
    missingFolder.folder = (folder / "no-such-folder").u8string();
    Subprocess::Options missingInput;
    missingInput.input = Subprocess::Stream::File((folder / "no-such-file").u8string());
    Subprocess::Options unwritable;
    unwritable.output = Subprocess::Stream::File((folder / "no-such-folder" / "out").u8string());
    const Failure failures[] = {
        {"missing program", (folder / "no-such-program").u8string(), {}, "while starting the program"},
        {"program not on the path", "orvane-no-such-program-anywhere", {}, "while starting the program"},
        {"missing folder", kPeer, missingFolder, "while starting the program"},
        {"missing input file", kPeer, missingInput, "for the child's standard input"},
        {"output file in a missing folder", kPeer, unwritable, "for the child's standard output"},
    };
    for (const Failure& failure : failures) {
        LogCapture log;
        try {
            Subprocess::Create(failure.program, {"exit", "0"}, failure.options);
            ADD_FAILURE() << failure.name << ": started";
        } catch (const IOException& error) {
            const std::uint32_t* code = boost::get_error_info<Subprocess::TagSystemError>(error);
            ASSERT_NE(code, nullptr) << failure.name;
            // Not found: the file (2), its folder (3), or on Windows the
            // folder to start in (267, ERROR_DIRECTORY).
            EXPECT_TRUE(*code == 2 || *code == 3 || *code == 267) << failure.name << ": " << *code;
            const std::string* description = boost::get_error_info<Orvane::TagDescription>(error);
            ASSERT_NE(description, nullptr);
            EXPECT_EQ(*description, "Can not start the program");
            EXPECT_FALSE(log.Matching(failure.logged).empty()) << failure.name;
        }
    }
}

TEST(Subprocess, BadArgumentsAreRefused) {
    EXPECT_THROW(Subprocess::Create("", {}), std::invalid_argument);
    EXPECT_THROW(Subprocess::Create(kPeer, {std::string("nul\0inside", 10)}), std::invalid_argument);
    std::string text;
    Subprocess::Options options;
    options.output = Subprocess::Stream::Of(DataOutputString::Create(&text));
    EXPECT_THROW(Subprocess::Create(kPeer, {"exit", "0"}, options), std::invalid_argument);
}

std::string HandleText(NativeHandle handle) {
#if defined(_WIN32)
    char text[32];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)));
    return text;
#else
    return std::to_string(handle);
#endif
}

// A pipe that any child started with inheritance would get a copy of.
RawPipe InheritablePipe() {
    RawPipe pipe;
#if defined(_WIN32)
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    CreatePipe(&pipe.read, &pipe.write, &inherit, 0);
#else
    // Without close-on-exec, as code that knows nothing of the library
    // makes them.
    int fds[2];
    if (::pipe(fds) == 0) {
        pipe.read = fds[0];
        pipe.write = fds[1];
    }
#endif
    return pipe;
}

// Several threads start children while others keep making pipes that could
// be inherited: each child has its standard streams and nothing else. On
// POSIX it lists every descriptor above 2 it has; on Windows it looks for
// the inheritable handles the test made before.
TEST(Subprocess, ChildGetsNoOtherHandle) {
    std::vector<RawPipe> left;
    std::vector<std::string> arguments = {"handles"};
    for (int i = 0; i < 4; ++i) {
        left.push_back(InheritablePipe());
        arguments.push_back(HandleText(left.back().read));
        arguments.push_back(HandleText(left.back().write));
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> makers;
    // The makers stop however the test ends, once the starters have.
    struct Joined {
        std::atomic<bool>& stop;
        std::vector<std::thread>& threads;
        ~Joined() {
            stop.store(true);
            for (std::thread& thread : threads)
                thread.join();
        }
    } joined{stop, makers};
    for (int i = 0; i < 2; ++i)
        makers.emplace_back([&] {
            while (!stop.load()) {
                const RawPipe pipe = InheritablePipe();
                CloseNative(pipe.read);
                CloseNative(pipe.write);
            }
        });
    std::vector<std::future<std::string>> starters;
    for (int i = 0; i < 4; ++i)
        starters.push_back(Async([&] {
            std::string seen;
            // The tests' spawner reads without the library's line at the
            // end of each output, which glog would stamp on four threads
            // at once (a race the thread sanitizer sees in glibc's time
            // zone, which locks where it cannot see).
            for (int round = 0; round < 4; ++round) {
                ChildProcess::Options options;
                options.pipeStdout = true;
                options.pipeStderr = true;
                ChildProcess child(kPeer, arguments, options);
                seen += child.ReadStdoutToEnd(Soon);
                if (child.Wait(kSoon) != 0)
                    seen += "(did not end well)";
            }
            return seen;
        }));
    for (auto& starter : starters) {
        ASSERT_TRUE(Finishes(starter));
        EXPECT_EQ(starter.get(), "");
    }
    for (const RawPipe& pipe : left) {
        CloseNative(pipe.read);
        CloseNative(pipe.write);
    }
}

} // namespace
