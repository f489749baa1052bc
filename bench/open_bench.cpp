// What it costs to open a pipe pair, move one byte and close it again,
// against the same through a named Unix stream socket (socket, bind,
// listen, connect, accept), measured in the same run. An application that
// opens a pipe per request pays this each time.
//
//   BM_PipePairOpenClose    a DataInputPipe server end and a DataOutputPipe
//                           client end on a new name
//   BM_DuplexOpenClose      the same with DataInputOutputPipe at both ends
//   BM_UnixSocketOpenClose  the reference: a named socket in a private folder
//
// Both ends live in one thread: the server ends do not wait for their
// client on creation, and a client's first write does not wait for the
// server to accept, so one thread shows the cost without a scheduler's
// hand-off in it.
#include <OrvaneIO/OrvaneIO.h>

#include <benchmark/benchmark.h>

#include "BenchPinning.h"

#include <glog/logging.h>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Orvane::Core;

namespace {

void BM_PipePairOpenClose(benchmark::State& state) {
    for (auto _ : state) {
        const std::string name = GeneratePipeName();
        auto in = DataInputPipe::Create(name, true);
        auto out = DataOutputPipe::Create(name, false);
        const std::uint8_t sent = 0x5a;
        std::uint8_t got = 0;
        if (!in || !out || out->Write(&sent, 1) != 1 || in->Read(&got, 1) != 1 || got != sent) {
            state.SkipWithError("the pipe pair did not carry its byte");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_DuplexOpenClose(benchmark::State& state) {
    std::uint64_t bufferSize = 0;
    for (auto _ : state) {
        const std::string name = GeneratePipeName();
        auto server = DataInputOutputPipe::Create(name, std::make_unique<ByteDataInputDefaultProtocol>(),
                                                  std::make_unique<ByteDataOutputDefaultProtocol>(), true, bufferSize);
        auto client = DataInputOutputPipe::Create(name, std::make_unique<ByteDataInputDefaultProtocol>(),
                                                  std::make_unique<ByteDataOutputDefaultProtocol>(), false, bufferSize);
        const std::uint8_t sent = 0x5a;
        std::uint8_t got = 0;
        if (!server || !client || static_cast<IByteDataOutput&>(*client).Write(&sent, 1) != 1 ||
            static_cast<IByteDataInput&>(*server).Read(&got, 1) != 1 || got != sent) {
            state.SkipWithError("the duplex pair did not carry its byte");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

#if !defined(_WIN32)
// A private folder for the reference's sockets, on the file system the
// library's pipe folder is on (XDG_RUNTIME_DIR, else TMPDIR, else /tmp), as
// the library keeps its own.
class SocketFolder {
public:
    SocketFolder() {
        const char* base = std::getenv("XDG_RUNTIME_DIR");
        if (!base || !*base)
            base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvane-open-bench-XXXXXX";
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~SocketFolder() {
        if (!path_.empty())
            ::rmdir(path_.c_str());
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

void BM_UnixSocketOpenClose(benchmark::State& state) {
    SocketFolder folder;
    if (folder.Path().empty()) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder.Path() + "/s";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);
    for (auto _ : state) {
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool ok = listener >= 0 && client >= 0 && ::bind(listener, raw, sizeof address) == 0 &&
                  ::listen(listener, 1) == 0 && ::connect(client, raw, sizeof address) == 0;
        const int server = ok ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        const char sent = 'Z';
        char got = 0;
        ok = server >= 0 && ::write(client, &sent, 1) == 1 && ::read(server, &got, 1) == 1 && got == sent;
        for (const int fd : {server, client, listener})
            if (fd >= 0)
                ::close(fd);
        ::unlink(path.c_str());
        if (!ok) {
            state.SkipWithError("the socket pair did not carry its byte");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
#endif

BENCHMARK(BM_PipePairOpenClose)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DuplexOpenClose)->Unit(benchmark::kMicrosecond)->UseRealTime();
#if !defined(_WIN32)
BENCHMARK(BM_UnixSocketOpenClose)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

} // namespace

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    // The library's log lines of every open and close are part of its cost,
    // as in an application: they stay on.
    std::vector<char*> arguments = BenchPinning::WithRepetitions(argc, argv, true);
    int count = static_cast<int>(arguments.size()) - 1;
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
