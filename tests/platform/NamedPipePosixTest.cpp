// Named pipes over Unix sockets, what only the POSIX backend has: SIGPIPE,
// peers killed by a signal, the socket files and another user's socket.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "NamedPipeFixture.h"
#include "OrvanePlatform/PipeSocketPath.h"

using namespace PlatformTest;

namespace {

TEST_F(NamedPipeTest, WritingToAGoneReaderGivesNoDataWithoutSigpipe) {
    // In a child with SIGPIPE at its default, so a raised one would kill it.
    int code = RunInChild([&] {
        ::signal(SIGPIPE, SIG_DFL);
        End server, client;
        server = Server(name_);
        client = Client(name_);
        Accept(server);
        Close(client);
        PipeResult wrote = Write(server, "x");
        if (wrote.kind != PipeResult::Kind::End)
            return 1;
        if (wrote.error != ERROR_NO_DATA)
            return 2;
        wrote = Write(server, "x");
        if (wrote.kind != PipeResult::Kind::End || wrote.error != ERROR_NO_DATA)
            return 3;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST_F(NamedPipeTest, AKilledWriterLeavesItsDataThenBrokenPipe) {
    End server = Server(name_);
    ASSERT_TRUE(server);
    pid_t child = StartChild([&] {
        End client = Client(name_);
        if (!client)
            return 1;
        Write(client, "last words");
        ::raise(SIGKILL);
        return 2;
    });
    EXPECT_EQ(Accept(server).kind, PipeResult::Kind::Done);
    PipeResult end;
    EXPECT_EQ(ReadUntilEnd(server, &end), "last words");
    EXPECT_EQ(end.kind, PipeResult::Kind::End);
    EXPECT_EQ(end.error, ERROR_BROKEN_PIPE);
    EXPECT_EQ(WaitChild(child), -SIGKILL);
    Close(server);
}

TEST_F(NamedPipeTest, AKilledReaderMakesWritesFailWithNoData) {
    End server = Server(name_);
    ASSERT_TRUE(server);
    pid_t child = StartChild([&] {
        End client = Client(name_);
        if (!client)
            return 1;
        ::raise(SIGKILL);
        return 2;
    });
    EXPECT_EQ(Accept(server).kind, PipeResult::Kind::Done);
    EXPECT_EQ(WaitChild(child), -SIGKILL);
    const std::string chunk(4096, 'k');
    PipeResult wrote = PipeResult::Moved(0);
    for (int i = 0; i < 100 && wrote.kind == PipeResult::Kind::Done; ++i)
        wrote = Write(server, chunk);
    EXPECT_EQ(wrote.kind, PipeResult::Kind::End);
    EXPECT_EQ(wrote.error, ERROR_NO_DATA);
    Close(server);
}

TEST_F(NamedPipeTest, TheSocketFileLivesExactlyAsLongAsTheServer) {
    const std::string path = Orvane::Platform::PipeSocketPath(name_);
    End server = Server(name_);
    ASSERT_TRUE(server);
    EXPECT_TRUE(std::filesystem::is_socket(path));
    EXPECT_TRUE(Close(server));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
}

TEST_F(NamedPipeTest, ADeadServersSocketIsReplaced) {
    const std::string path = Orvane::Platform::PipeSocketPath(name_);
    int code = RunInChild([&] {
        const End server = Server(name_);
        if (!server)
            return 1;
        ::raise(SIGKILL);
        return 2;
    });
    ASSERT_EQ(code, -SIGKILL);
    ASSERT_TRUE(std::filesystem::is_socket(path));
    SetLastError(0);
    EXPECT_FALSE(Client(name_));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    End server = Server(name_);
    ASSERT_TRUE(server) << GetLastError();
    End client = Client(name_);
    EXPECT_TRUE(client);
    Close(client);
    Close(server);
}

TEST_F(NamedPipeTest, AForkedChildClosingItsCopyLeavesThePipe) {
    End server = Server(name_);
    ASSERT_EQ(RunInChild([&] { return Close(server) ? 0 : 1; }), 0);
    End client = Client(name_);
    EXPECT_TRUE(client) << GetLastError();
    Close(client);
    Close(server);
}

TEST_F(NamedPipeTest, AnotherUsersClientIsTurnedAway) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    End server = Server(name_);
    ASSERT_TRUE(server);
    // Open the way to the socket for the other user, as a careless setup might.
    const std::string path = Orvane::Platform::PipeSocketPath(name_);
    ASSERT_EQ(::chmod(runtimeDir_.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(PipeFolderPath().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    const auto serverEnd = server->Beside();
    std::promise<PipeResult> accepted;
    std::thread accepting([&] { accepted.set_value(serverEnd->Connect()); });
    auto waited = accepted.get_future();
    pid_t stranger = StartStranger(path);
    // The wait accepts the stranger, hangs up on it and goes on waiting.
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(WaitChild(stranger), 0);
    End client = Client(name_);
    EXPECT_TRUE(client);
    if (waited.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready)
        serverEnd->Cancel();
    accepting.join();
    ASSERT_EQ(waited.get().kind, PipeResult::Kind::Done);
    WriteAll(client, "mine");
    char buffer[8];
    const PipeResult read = ReadSome(server, buffer, sizeof buffer);
    ASSERT_EQ(read.kind, PipeResult::Kind::Done);
    EXPECT_EQ(std::string(buffer, read.count), "mine");
    Close(client);
    Close(server);
}

// A folder under `base` whose path is `length` characters long, made of
// components short enough for any file system.
std::string DeepFolder(const std::string& base, size_t length) {
    std::string path = base;
    while (path.size() < length) {
        size_t step = std::min<size_t>(length - path.size(), 50);
        if (length - path.size() - step == 1)
            --step; // leave no bare "/" for the last component
        path += "/" + std::string(step - 1, 'd');
    }
    std::filesystem::create_directories(path);
    return path;
}

// Points XDG_RUNTIME_DIR where the pipe folder's path is `length` long.
std::string UseDeepPipeFolder(const std::string& runtimeDir, size_t length) {
    const std::string runtime = DeepFolder(runtimeDir + "/" + std::to_string(length), length - std::strlen("/orvane"));
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    return runtime + "/orvane";
}

// CI runners and sandboxes often have a runtime or temporary folder too deep
// for the socket's path to fit a socket address: the ends reach the socket
// through the folder's descriptor instead, and its file is still where
// PipeSocketPath says.
TEST_F(NamedPipeTest, GeneratedNamesServeInADeepPipeFolder) {
    // A generated name with the ".in" of a pair, and a short one.
    const std::string names[] = {"\\\\.\\pipe\\0f3a9c1e-77b2-4c1d-9e0a-5b6c7d8e9f00.in", "\\\\.\\pipe\\x"};
    for (const size_t length : {100, 107, 108, 300}) {
        const std::string folder = UseDeepPipeFolder(runtimeDir_, length);
        for (const std::string& name : names) {
            SCOPED_TRACE(std::to_string(length) + " " + name);
            name_ = name;
            const std::string path = Orvane::Platform::PipeSocketPath(name_);
            ASSERT_EQ(path.rfind(folder + "/", 0), 0u) << path;
            End server, client;
            Connect(&server, &client);
            if (!server || !client) {
                Close(server);
                continue;
            }
            EXPECT_TRUE(std::filesystem::is_socket(path));
            char buffer[16];
            WriteAll(client, "to the server");
            PipeResult read = ReadSome(server, buffer, sizeof buffer);
            ASSERT_EQ(read.kind, PipeResult::Kind::Done) << read.error;
            EXPECT_EQ(std::string(buffer, read.count), "to the server");
            WriteAll(server, "to the client");
            read = ReadSome(client, buffer, sizeof buffer);
            ASSERT_EQ(read.kind, PipeResult::Kind::Done) << read.error;
            EXPECT_EQ(std::string(buffer, read.count), "to the client");
            Close(client);
            Close(server);
            EXPECT_TRUE(std::filesystem::is_empty(folder));
        }
    }
}

// How many of this process's descriptors are epoll instances.
int EpollDescriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == "anon_inode:[eventpoll]")
            ++count;
    }
    return count;
}

// A wait polls what the end holds already (the ring's bell or the pipe, and
// the connection for the peer's death): opening a pair, and each way's
// reads and writes waiting on it, make no epoll of their own.
TEST_F(NamedPipeTest, WaitingEndsMakeNoEpollOfTheirOwn) {
    const char* const kept = std::getenv("ORVANE_PIPE_RING");
    const std::string keptValue = kept ? kept : "";
    for (const char* ring : {"1", "0"}) {
        SCOPED_TRACE(std::string("ORVANE_PIPE_RING=") + ring);
        ::setenv("ORVANE_PIPE_RING", ring, 1);
        const int before = EpollDescriptors();
        End server, client;
        Connect(&server, &client);
        // More than a ring or a grown pipe holds, so that the writer waits
        // for room, while the reader waits for data.
        const std::string data(2 << 20, 'w');
        for (const bool toServer : {true, false}) {
            const End& writer = toServer ? client : server;
            const End& reader = toServer ? server : client;
            auto wrote = std::async(std::launch::async, [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return Write(writer, data);
            });
            std::string got;
            std::vector<char> buffer(1 << 16);
            while (got.size() < data.size()) {
                const PipeResult read = ReadSome(reader, buffer.data(), static_cast<DWORD>(buffer.size()));
                ASSERT_EQ(read.kind, PipeResult::Kind::Done) << read.error;
                got.append(buffer.data(), read.count);
            }
            EXPECT_EQ(wrote.get().kind, PipeResult::Kind::Done);
            EXPECT_EQ(got, data);
        }
        EXPECT_EQ(EpollDescriptors(), before);
        Close(client);
        Close(server);
    }
    if (kept)
        ::setenv("ORVANE_PIPE_RING", keptValue.c_str(), 1);
    else
        ::unsetenv("ORVANE_PIPE_RING");
}

// Without /proc the folder's own path is all that is left: a short one still
// serves, and a deep one fails on both ends with ERROR_FILENAME_EXCED_RANGE,
// leaving nothing behind.
TEST_F(NamedPipeTest, WithoutProcOnlyAFolderPathThatFitsServes) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hide /proc";
    constexpr int kNoNamespace = 50;
    const int code = RunInChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            return kNoNamespace;
        End server = Server(name_);
        if (!server)
            return 1;
        End client = Client(name_);
        if (!client)
            return 2;
        Close(client);
        Close(server);
        const std::string folder = UseDeepPipeFolder(runtimeDir_, 150);
        SetLastError(0);
        if (Server(name_) || GetLastError() != ERROR_FILENAME_EXCED_RANGE)
            return 3;
        if (std::filesystem::exists(folder) && !std::filesystem::is_empty(folder))
            return 4;
        SetLastError(0);
        if (Client(name_) || GetLastError() != ERROR_FILENAME_EXCED_RANGE)
            return 5;
        return 0;
    });
    if (code == kNoNamespace)
        GTEST_SKIP() << "no mount namespace to hide /proc in";
    EXPECT_EQ(code, 0);
}

} // namespace
