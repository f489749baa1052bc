// One-way throughput between two processes: the library's pipes and standard
// streams against the same transfer through plain descriptors with blocking
// 4096-byte read/write calls, measured in the same run.
//
// The second process is this program again, started with "--peer ...", so
// both sides of a library case run the library the way an application does.
//
//   BM_PipeTransfer        DataOutputPipe -> DataInputPipe, Default protocols
//   BM_DuplexTransfer      DataInputOutputPipe -> DataInputOutputPipe
//   BM_SocketTransfer      the reference: a Unix stream socket pair (POSIX)
//   BM_Socket64kTransfer   the same with 64 KiB calls on both sides
//   BM_StdOutputTransfer   DataStdOutput in the child, plain reads here
//   BM_StdInputTransfer    plain writes here, DataStdInput in the child
//   BM_PosixPipeTransfer   the reference for both: pipe(2), plain calls
//   BM_StdOutputIgnoringSigpipeTransfer  BM_StdOutputTransfer in a peer that
//                          ignores SIGPIPE, as servers often do
//
// The two processes are pinned to separate CPUs and each case runs five
// times unless told otherwise (BenchPinning.h).
//   BM_AnonymousPipeTransfer  on Windows, the reference for all: CreatePipe,
//                          plain ReadFile/WriteFile calls
//
// ORVANE_BENCH_PIPE_MIB sets the size of one transfer (default 1024 MiB).
#include <OrvaneIO/OrvaneIO.h>

#include <benchmark/benchmark.h>

#include "BenchPinning.h"
#include <support/ChildProcess.h>

#include <glog/logging.h>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include "RingSwitch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Orvane::Core;

namespace {

constexpr std::size_t kCallSize = 4096;
// The library's callers hand over large blocks and let the protocol cut
// them into 4096-byte transfers.
constexpr std::size_t kBlockSize = 1 << 20;

std::uint64_t TransferBytes() {
    const char* mib = std::getenv("ORVANE_BENCH_PIPE_MIB");
    const std::uint64_t count = mib ? std::strtoull(mib, nullptr, 10) : 1024;
    return (count ? count : 1) << 20;
}

#if defined(_WIN32)
// A plain handle of the system: one end of an anonymous pipe, or a standard
// stream.
using PlainHandle = OrvaneTest::ChildProcess::NativeHandle;
const PlainHandle kNoHandle = OrvaneTest::ChildProcess::kNoHandle;

// Both ends are not inheritable: the peer gets only the one it is given.
bool MakePlainPipe(PlainHandle& readEnd, PlainHandle& writeEnd) {
    return CreatePipe(&readEnd, &writeEnd, nullptr, 0) != FALSE;
}

void ClosePlain(PlainHandle handle) {
    CloseHandle(handle);
}

long WritePlain(PlainHandle handle, const void* data, std::size_t size) {
    DWORD written = 0;
    return WriteFile(handle, data, static_cast<DWORD>(size), &written, nullptr) ? static_cast<long>(written) : -1;
}

// 0 at the end of the data: the writer closed its end.
long ReadPlain(PlainHandle handle, void* data, std::size_t size) {
    DWORD got = 0;
    return ReadFile(handle, data, static_cast<DWORD>(size), &got, nullptr) ? static_cast<long>(got) : 0;
}

PlainHandle PlainStdOutput() {
    return GetStdHandle(STD_OUTPUT_HANDLE);
}

#else
using PlainHandle = OrvaneTest::ChildProcess::NativeHandle;
const PlainHandle kNoHandle = OrvaneTest::ChildProcess::kNoHandle;

bool MakePlainPipe(PlainHandle& readEnd, PlainHandle& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd = fds[0];
    writeEnd = fds[1];
    return true;
}

void ClosePlain(PlainHandle fd) {
    ::close(fd);
}

long WritePlain(PlainHandle fd, const void* data, std::size_t size) {
    for (;;) {
        const ssize_t written = ::write(fd, data, size);
        if (written >= 0 || errno != EINTR)
            return static_cast<long>(written);
    }
}

// 0 at the end of the data.
long ReadPlain(PlainHandle fd, void* data, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, data, size);
        if (got >= 0 || errno != EINTR)
            return got < 0 ? 0 : static_cast<long>(got);
    }
}

PlainHandle PlainStdOutput() {
    return STDOUT_FILENO;
}

#endif

// A child running this program as a peer; its standard input and output
// are the handles given (or this process's own when none is).
class Peer {
public:
    Peer(const std::vector<std::string>& arguments, PlainHandle stdinEnd = kNoHandle, PlainHandle stdoutEnd = kNoHandle)
        : child(OrvaneTest::ThisProgramPath(), PeerArguments(arguments), StdHandles(stdinEnd, stdoutEnd)) {}

    // The peer's exit code; a peer still running after a generous limit is
    // killed and reported as failed.
    int Wait() { return child.Wait(std::chrono::minutes(10)); }

private:
    static std::vector<std::string> PeerArguments(const std::vector<std::string>& arguments) {
        std::vector<std::string> all{"--peer"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }
    static OrvaneTest::ChildProcess::Options StdHandles(PlainHandle stdinEnd, PlainHandle stdoutEnd) {
        OrvaneTest::ChildProcess::Options options;
        options.stdinHandle = stdinEnd;
        options.stdoutHandle = stdoutEnd;
        return options;
    }

    OrvaneTest::ChildProcess child;
};

// A block whose data starts on a page boundary, for the library's cases and
// the references alike: where a buffer starts within its page changes how
// fast the kernel copies into or out of it (at 16 bytes past a boundary, as
// a large std::vector's data lies, about half as fast here), and a ratio
// must not depend on that.
class PageBlock {
public:
    explicit PageBlock(std::size_t size, std::uint8_t fill = 0) : storage(size + kPage, fill), length(size) {
        const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
        start = storage.data() + (kPage - address % kPage) % kPage;
    }
    std::uint8_t* data() { return start; }
    std::size_t size() const { return length; }

private:
    static constexpr std::size_t kPage = 4096;
    std::vector<std::uint8_t> storage;
    std::size_t length;
    std::uint8_t* start;
};

void WriteAllPlain(PlainHandle handle, std::uint64_t total, std::size_t callSize = kCallSize) {
    PageBlock block(callSize, 'p');
    while (total > 0) {
        const std::size_t n = total < callSize ? static_cast<std::size_t>(total) : callSize;
        const long written = WritePlain(handle, block.data(), n);
        if (written <= 0)
            throw std::runtime_error("plain write failed");
        total -= static_cast<std::uint64_t>(written);
    }
}

std::uint64_t ReadAllPlain(PlainHandle handle, std::size_t callSize = kCallSize) {
    PageBlock block(callSize);
    std::uint64_t total = 0;
    for (;;) {
        const long got = ReadPlain(handle, block.data(), block.size());
        if (got <= 0)
            return total;
        total += static_cast<std::uint64_t>(got);
    }
}

void WriteAll(IByteDataOutput& out, std::uint64_t total) {
    PageBlock block(kBlockSize, 'o');
    // A Raw protocol (the standard streams) moves one chunk per call.
    while (total > 0) {
        const std::uint64_t n = total < block.size() ? total : block.size();
        const std::uint64_t written = out.Write(block.data(), n);
        if (written == 0)
            throw std::runtime_error("library write ended early");
        total -= written;
    }
}

std::uint64_t ReadAll(IByteDataInput& in, std::uint64_t expected) {
    PageBlock block(kBlockSize);
    std::uint64_t total = 0;
    while (total < expected) {
        const std::uint64_t left = expected - total;
        const std::uint64_t got = in.Read(block.data(), left < block.size() ? left : block.size());
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

// A duplex pipe with Default protocols both ways, as for the one-way pipes.
boost::intrusive_ptr<IByteDataInputOutput> OpenDuplex(const std::string& name, bool isServer) {
    std::uint64_t bufferSize = 0;
    return DataInputOutputPipe::Create(name, std::make_unique<ByteDataInputDefaultProtocol>(),
                                       std::make_unique<ByteDataOutputDefaultProtocol>(), isServer, bufferSize);
}

void Check(benchmark::State& state, std::uint64_t got, std::uint64_t expected, int peerStatus) {
    if (got != expected || peerStatus != 0)
        state.SkipWithError("the transfer did not complete");
}

void BM_PipeTransfer(benchmark::State& state) {
    const std::uint64_t total = TransferBytes();
    for (auto _ : state) {
        const std::string name = GeneratePipeName();
        auto in = DataInputPipe::Create(name, true);
        Peer writer({"pipe-write", name, std::to_string(total)});
        const std::uint64_t got = ReadAll(*in, total);
        Check(state, got, total, writer.Wait());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

#if !defined(_WIN32)
// The same through the pipes, with the rings in shared memory switched off.
void BM_PipeTransferNoRing(benchmark::State& state) {
    const RingsOff off;
    BM_PipeTransfer(state);
}
#endif

void BM_DuplexTransfer(benchmark::State& state) {
    const std::uint64_t total = TransferBytes();
    for (auto _ : state) {
        const std::string name = GeneratePipeName();
        auto duplex = OpenDuplex(name, true);
        // A duplex server end does not wait for its client: the peer says
        // on its standard output when it has opened the pipe.
        PlainHandle readyIn, readyOut;
        if (!MakePlainPipe(readyIn, readyOut)) {
            state.SkipWithError("pipe failed");
            return;
        }
        Peer writer({"duplex-write", name, std::to_string(total)}, kNoHandle, readyOut);
        ClosePlain(readyOut);
        char signal = 0;
        const bool opened = ReadPlain(readyIn, &signal, 1) == 1;
        ClosePlain(readyIn);
        const std::uint64_t got = !opened ? 0 : ReadAll(static_cast<IByteDataInput&>(*duplex), total);
        Check(state, got, total, writer.Wait());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

#if !defined(_WIN32)
void SocketTransfer(benchmark::State& state, const char* mode, std::size_t callSize) {
    const std::uint64_t total = TransferBytes();
    for (auto _ : state) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            state.SkipWithError("socketpair failed");
            return;
        }
        Peer writer({mode, std::to_string(total)}, kNoHandle, fds[1]);
        ::close(fds[1]);
        const std::uint64_t got = ReadAllPlain(fds[0], callSize);
        ::close(fds[0]);
        Check(state, got, total, writer.Wait());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

void BM_SocketTransfer(benchmark::State& state) {
    SocketTransfer(state, "plain-write", kCallSize);
}

// The moonshot reference: what a socket moves with calls 16 times larger
// than a pipe's chunk.
void BM_Socket64kTransfer(benchmark::State& state) {
    SocketTransfer(state, "plain-write-64k", 65536);
}

#endif

// A peer in `mode` writes into the system's plain pipe (pipe(2) on POSIX,
// an anonymous pipe on Windows) and this process reads it plainly.
void PeerWritesIntoPlainPipe(benchmark::State& state, const char* mode) {
    const std::uint64_t total = TransferBytes();
    for (auto _ : state) {
        PlainHandle readEnd, writeEnd;
        if (!MakePlainPipe(readEnd, writeEnd)) {
            state.SkipWithError("pipe failed");
            return;
        }
        Peer writer({mode, std::to_string(total)}, kNoHandle, writeEnd);
        ClosePlain(writeEnd);
        const std::uint64_t got = ReadAllPlain(readEnd);
        ClosePlain(readEnd);
        Check(state, got, total, writer.Wait());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

// The reference: the peer writes with plain calls.
void PlainPipeTransfer(benchmark::State& state) {
    PeerWritesIntoPlainPipe(state, "plain-write");
}

// The peer writes through DataStdOutput.
void BM_StdOutputTransfer(benchmark::State& state) {
    PeerWritesIntoPlainPipe(state, "std-write");
}

#if !defined(_WIN32)
// The same in a peer that ignores SIGPIPE, which the guard treats alike.
void BM_StdOutputIgnoringSigpipeTransfer(benchmark::State& state) {
    PeerWritesIntoPlainPipe(state, "std-write-nosigpipe");
}
#endif

void BM_StdInputTransfer(benchmark::State& state) {
    const std::uint64_t total = TransferBytes();
    for (auto _ : state) {
        PlainHandle readEnd, writeEnd;
        if (!MakePlainPipe(readEnd, writeEnd)) {
            state.SkipWithError("pipe failed");
            return;
        }
        Peer reader({"std-read", std::to_string(total)}, readEnd, kNoHandle);
        ClosePlain(readEnd);
        WriteAllPlain(writeEnd, total);
        ClosePlain(writeEnd);
        Check(state, total, total, reader.Wait());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

// The transfers take about a second each; a few are enough.
BENCHMARK(BM_PipeTransfer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
#if !defined(_WIN32)
BENCHMARK(BM_PipeTransferNoRing)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SocketTransfer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Socket64kTransfer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
#endif
BENCHMARK(BM_DuplexTransfer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StdOutputTransfer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
#if !defined(_WIN32)
BENCHMARK(BM_StdOutputIgnoringSigpipeTransfer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
#endif
BENCHMARK(BM_StdInputTransfer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
#if defined(_WIN32)
BENCHMARK(PlainPipeTransfer)
    ->Name("BM_AnonymousPipeTransfer")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
#else
BENCHMARK(PlainPipeTransfer)->Name("BM_PosixPipeTransfer")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
#endif

// The peer side of each case. Exit status 0 when every byte went through.
int RunPeer(int argc, char** argv) {
    const std::string role = argc > 2 ? argv[2] : "";
    const std::uint64_t total = std::strtoull(argv[argc - 1], nullptr, 10);
    if (role == "pipe-write" && argc == 5) {
        auto out = DataOutputPipe::Create(argv[3], false);
        WriteAll(*out, total);
        return 0;
    }
    if (role == "duplex-write" && argc == 5) {
        auto duplex = OpenDuplex(argv[3], false);
        if (WritePlain(PlainStdOutput(), "r", 1) != 1)
            return 1;
        WriteAll(static_cast<IByteDataOutput&>(*duplex), total);
        return 0;
    }
    if (role == "plain-write" && argc == 4) {
        WriteAllPlain(PlainStdOutput(), total);
        return 0;
    }
    if (role == "plain-write-64k" && argc == 4) {
        WriteAllPlain(PlainStdOutput(), total, 65536);
        return 0;
    }
    if ((role == "std-write" || role == "std-write-nosigpipe") && argc == 4) {
#if !defined(_WIN32)
        if (role == "std-write-nosigpipe")
            ::signal(SIGPIPE, SIG_IGN);
#endif
        std::uint64_t bufferSize = 0;
        auto out = DataStdOutput::Create(bufferSize);
        if (!out)
            return 3;
        WriteAll(*out, total);
        return 0;
    }
    if (role == "std-read" && argc == 4) {
        std::uint64_t bufferSize = 0;
        auto in = DataStdInput::Create(bufferSize);
        if (!in)
            return 3;
        return ReadAll(*in, total) == total ? 0 : 1;
    }
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    if (argc > 1 && std::strcmp(argv[1], "--peer") == 0) {
        BenchPinning::PinPeer();
        try {
            return RunPeer(argc, argv);
        } catch (const std::exception& e) {
            LOG(ERROR) << e.what();
            return 1;
        }
    }
    const std::string pinning = BenchPinning::PinPair();
    if (!pinning.empty())
        std::fprintf(stderr, "%s\n", pinning.c_str());
    std::vector<char*> arguments = BenchPinning::WithRepetitions(argc, argv, true);
    int count = static_cast<int>(arguments.size()) - 1;
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
