// Named pipes as the Windows backend of the pipes relies on them:
// connecting, overlapped transfers, error codes, cancelling and one
// instance, against the system's own API (under Wine).
#include <cctype>
#include <vector>

#include "../NamedPipeFixture.h"

using namespace PlatformTest;

namespace {

TEST_F(NamedPipeTest, ClientFirstIsReportedConnected) {
    HANDLE server, client;
    Connect(&server, &client);
    // Asking again changes nothing.
    Overlapped ov;
    EXPECT_FALSE(ConnectNamedPipe(server, ov.get()));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    WriteAll(client, "ping");
    char buffer[8];
    DWORD count = 0;
    Event interrupt;
    ASSERT_TRUE(ReadOnce(server, ov, interrupt.handle, buffer, sizeof buffer, &count));
    EXPECT_EQ(std::string(buffer, count), "ping");
    EXPECT_EQ(GetFileType(server), FILE_TYPE_PIPE);
    EXPECT_EQ(GetFileType(client), FILE_TYPE_PIPE);
    CloseHandle(client);
    CloseHandle(server);
}

TEST_F(NamedPipeTest, ServerFirstPendsUntilTheClientComes) {
    HANDLE server = Server(name_);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    Overlapped ov;
    Event interrupt;
    SetLastError(0);
    ASSERT_FALSE(ConnectNamedPipe(server, ov.get()));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(server, ov.get(), &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    HANDLE client = INVALID_HANDLE_VALUE;
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        client = Client(name_);
    });
    EXPECT_EQ(WaitBoth(interrupt.handle, ov.event()), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(GetOverlappedResult(server, ov.get(), &count, FALSE)) << GetLastError();
    opener.join();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    WriteAll(server, "hello");
    char buffer[16];
    ASSERT_TRUE(ReadOnce(client, ov, interrupt.handle, buffer, sizeof buffer, &count));
    EXPECT_EQ(std::string(buffer, count), "hello");
    CloseHandle(client);
    CloseHandle(server);
}

TEST_F(NamedPipeTest, ReadsPendUntilDataArrivesAndReturnWhatIsThere) {
    HANDLE server, client;
    Connect(&server, &client);
    Overlapped ov;
    Event interrupt;
    char buffer[10];
    DWORD count = 0;
    SetLastError(0);
    ASSERT_FALSE(ReadFile(server, buffer, sizeof buffer, &count, ov.get()));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(GetOverlappedResult(server, ov.get(), &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    EXPECT_EQ(WaitBoth(interrupt.handle, ov.event(), 20), WAIT_TIMEOUT);

    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        WriteAll(client, "abc");
    });
    // 3 of the 10 bytes asked for are there: the read completes with 3.
    EXPECT_TRUE(CompletePending(server, ov, interrupt.handle, &count)) << GetLastError();
    writer.join();
    EXPECT_EQ(std::string(buffer, count), "abc");

    // Data already there: completes at once.
    WriteAll(client, "0123456789xyz");
    ASSERT_TRUE(ReadOnce(server, ov, interrupt.handle, buffer, sizeof buffer, &count));
    EXPECT_EQ(std::string(buffer, count), "0123456789");
    ASSERT_TRUE(ReadOnce(server, ov, interrupt.handle, buffer, sizeof buffer, &count));
    EXPECT_EQ(std::string(buffer, count), "xyz");
    // A read waits until data is there, whatever its size: a read of 0 bytes
    // completes with 0 when data comes, and leaves the data in the pipe.
    ASSERT_FALSE(ReadFile(server, buffer, 0, &count, ov.get()));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(WaitBoth(interrupt.handle, ov.event(), 50), WAIT_TIMEOUT);
    WriteAll(client, "q");
    EXPECT_TRUE(CompletePending(server, ov, interrupt.handle, &count));
    EXPECT_EQ(count, 0u);
    ASSERT_TRUE(ReadOnce(server, ov, interrupt.handle, buffer, sizeof buffer, &count));
    EXPECT_EQ(std::string(buffer, count), "q");
    // With the writer gone, a read of 0 bytes ends as any read does.
    CloseHandle(client);
    SetLastError(0);
    EXPECT_FALSE(ReadOnce(server, ov, interrupt.handle, buffer, 0, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(server);
}

TEST_F(NamedPipeTest, AWriteThatCannotGoInPendsAndCompletesInFull) {
    HANDLE server, client;
    Connect(&server, &client);
    Overlapped ov;
    Event interrupt;
    const std::vector<char> chunk(65536, 'w');
    size_t before = FillUntilPending(server, ov, chunk);
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(server, ov.get(), &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    DWORD readError = 0;
    std::string received;
    std::thread reader([&] { received = ReadUntilFailure(client, &readError); });
    EXPECT_TRUE(CompletePending(server, ov, interrupt.handle, &count)) << GetLastError();
    EXPECT_EQ(count, chunk.size());
    CloseHandle(server);
    reader.join();
    EXPECT_EQ(received.size(), before + chunk.size());
    EXPECT_EQ(received.find_first_not_of('w'), std::string::npos);
    EXPECT_EQ(readError, ERROR_BROKEN_PIPE);
    CloseHandle(client);
}

TEST_F(NamedPipeTest, BrokenPipeComesOnlyAfterEveryByteWasRead) {
    HANDLE server, client;
    Connect(&server, &client);
    std::string sent(10000, '\0');
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 7);
    // More than the pipe's buffer: on Windows the write waits for the reader.
    std::thread writer([&] {
        WriteAll(client, sent);
        EXPECT_TRUE(CloseHandle(client));
    });
    DWORD error = 0;
    EXPECT_EQ(ReadUntilFailure(server, &error), sent);
    EXPECT_EQ(error, ERROR_BROKEN_PIPE);
    writer.join();

    // A read already waiting when the writer goes ends the same way.
    CloseHandle(server);
    name_ = UniquePipeName("np-again");
    Connect(&server, &client);
    Overlapped ov;
    Event interrupt;
    char buffer[16];
    DWORD count = 0;
    ASSERT_FALSE(ReadFile(server, buffer, sizeof buffer, &count, ov.get()));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        CloseHandle(client);
    });
    EXPECT_FALSE(CompletePending(server, ov, interrupt.handle, &count));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    closer.join();
    CloseHandle(server);
}

TEST_F(NamedPipeTest, APendingWriteFailsWithNoDataWhenTheReaderGoes) {
    HANDLE server, client;
    Connect(&server, &client);
    Overlapped ov;
    Event interrupt;
    const std::vector<char> chunk(65536, 'z'); // must outlive the pending write
    FillUntilPending(server, ov, chunk);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        CloseHandle(client);
    });
    DWORD count = 0;
    EXPECT_FALSE(CompletePending(server, ov, interrupt.handle, &count));
    // The POSIX backend gives ERROR_NO_DATA, as for a new write; Windows
    // (Wine) ends the write in flight as a broken pipe. The pipe code takes
    // both, and ERROR_PIPE_NOT_CONNECTED, as the reader's end.
    const DWORD error = GetLastError();
    EXPECT_TRUE(error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) << error;
    SetLastError(0);
    EXPECT_FALSE(WriteFile(server, "x", 1, &count, ov.get()));
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    closer.join();
    CloseHandle(server);
}

TEST_F(NamedPipeTest, TheInterruptEventEndsAPendingWait) {
    HANDLE server, client;
    Connect(&server, &client);
    Overlapped ov;
    Event interrupt;
    char buffer[16];
    DWORD count = 0;
    ASSERT_FALSE(ReadFile(server, buffer, sizeof buffer, &count, ov.get()));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SetEvent(interrupt.handle);
    });
    EXPECT_EQ(WaitBoth(interrupt.handle, ov.event()), WAIT_OBJECT_0);
    canceller.join();
    EXPECT_FALSE(GetOverlappedResult(server, ov.get(), &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    EXPECT_TRUE(CancelIo(server));
    EXPECT_FALSE(GetOverlappedResult(server, ov.get(), &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    // The abandoned read took nothing: the next one gets the data.
    WriteAll(client, "after");
    ResetEvent(interrupt.handle);
    ASSERT_TRUE(ReadOnce(server, ov, interrupt.handle, buffer, sizeof buffer, &count));
    EXPECT_EQ(std::string(buffer, count), "after");
    CloseHandle(client);
    CloseHandle(server);
}

TEST_F(NamedPipeTest, TheInterruptEventEndsAWaitForAClient) {
    HANDLE server = Server(name_);
    Overlapped ov;
    Event interrupt;
    ASSERT_FALSE(ConnectNamedPipe(server, ov.get()));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    SetEvent(interrupt.handle);
    EXPECT_EQ(WaitBoth(interrupt.handle, ov.event()), WAIT_OBJECT_0);
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(server, ov.get(), &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    // No client: a read now finds the pipe still listening.
    char buffer[4];
    EXPECT_FALSE(ReadFile(server, buffer, sizeof buffer, &count, ov.get()));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);
    CloseHandle(server);
}

TEST_F(NamedPipeTest, CancelIoLeavesOtherThreadsOperationsAlone) {
    HANDLE server, client;
    Connect(&server, &client);
    // The duplex case: one handle, a write pending on this thread and a read
    // pending on another.
    Overlapped writeOv;
    const std::vector<char> chunk(65536, 'd'); // must outlive the pending write
    FillUntilPending(client, writeOv, chunk);
    std::thread reader([&] {
        Overlapped readOv;
        char buffer[4];
        DWORD count = 0;
        ASSERT_FALSE(ReadFile(client, buffer, sizeof buffer, &count, readOv.get()));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        EXPECT_TRUE(CancelIo(client));
        EXPECT_FALSE(GetOverlappedResult(client, readOv.get(), &count, FALSE));
        EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
        EXPECT_EQ(WaitForMultipleObjects(1, &readOv.block.hEvent, FALSE, 0), WAIT_OBJECT_0);
    });
    reader.join();
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(client, writeOv.get(), &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    // The write still completes once the server drains the pipe.
    DWORD error = 0;
    std::thread drainer([&] { ReadUntilFailure(server, &error); });
    Event interrupt;
    EXPECT_TRUE(CompletePending(client, writeOv, interrupt.handle, &count));
    EXPECT_EQ(count, 65536u);
    CloseHandle(client);
    drainer.join();
    EXPECT_EQ(error, ERROR_BROKEN_PIPE);
    CloseHandle(server);
}

TEST_F(NamedPipeTest, ClosingAPipeWhileAnotherThreadWaitsOnItIsSafe) {
    HANDLE server, client;
    Connect(&server, &client);
    Overlapped ov;
    Event interrupt;
    char buffer[16];
    DWORD count = 0;
    ASSERT_FALSE(ReadFile(server, buffer, sizeof buffer, &count, ov.get()));
    std::atomic<DWORD> waited{0};
    std::thread waiter([&] { waited = WaitBoth(interrupt.handle, ov.event()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(CloseHandle(server));
    waiter.join();
    EXPECT_EQ(waited.load(), WAIT_OBJECT_0 + 1);
    // The read ended with the handle. Windows reads the outcome from the
    // OVERLAPPED without looking at the handle (Wine: ERROR_BROKEN_PIPE);
    // the POSIX backend refuses the closed handle. The pipe code never asks:
    // it reaps before it closes.
    SetLastError(0);
    EXPECT_FALSE(GetOverlappedResult(server, ov.get(), &count, FALSE));
#ifdef _WIN32
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
#else
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A second close is refused. Windows may have given the value to a new
    // object already (the waiter thread's end frees and takes handles), so
    // only the POSIX backend, which never reuses a value, can promise it.
    EXPECT_FALSE(CloseHandle(server));
#endif
    // The peer sees the end.
    DWORD error = 0;
    EXPECT_EQ(ReadUntilFailure(client, &error), "");
    EXPECT_EQ(error, ERROR_BROKEN_PIPE);
    CloseHandle(client);
}

TEST_F(NamedPipeTest, OneServerPerNameAndOneClientPerServer) {
    HANDLE server = Server(name_);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::string upper = name_;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    SetLastError(0);
    EXPECT_EQ(Server(upper), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);

    HANDLE first = Client(name_);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    SetLastError(0);
    EXPECT_EQ(Client(name_), INVALID_HANDLE_VALUE) << "queued, not yet accepted";
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    Overlapped ov;
    EXPECT_FALSE(ConnectNamedPipe(server, ov.get()));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    SetLastError(0);
    EXPECT_EQ(Client(name_), INVALID_HANDLE_VALUE) << "accepted";
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);

    CloseHandle(first);
    CloseHandle(server);
    SetLastError(0);
    EXPECT_EQ(Client(name_), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE again = Server(upper);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

TEST_F(NamedPipeTest, AMissingPipeIsFileNotFound) {
    SetLastError(0);
    EXPECT_EQ(Client(name_), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Folder present, pipe absent.
    HANDLE other = Server(UniquePipeName("other"));
    SetLastError(0);
    EXPECT_EQ(Client(name_), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    CloseHandle(other);
    SetLastError(0);
    EXPECT_EQ(Client("\\\\.\\nopipe\\x"), INVALID_HANDLE_VALUE);
    // Windows looks for a device "nopipe" and finds no path; the POSIX
    // backend opens pipes only and refuses any other name.
#ifdef _WIN32
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
#else
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
#endif
    EXPECT_EQ(Server("C:\\x"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(NamedPipeTest, AServerThatNeverConnectsIsListeningUntilTheClientOpens) {
    HANDLE server = Server(name_);
    char buffer[8];
    DWORD count = 0;
    Overlapped ov;
    Event interrupt;
    SetLastError(0);
    EXPECT_FALSE(ReadFile(server, buffer, sizeof buffer, &count, ov.get()));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);
    SetLastError(0);
    EXPECT_FALSE(WriteFile(server, "x", 1, &count, ov.get()));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);
    // Once the client has opened, transfers work without ConnectNamedPipe.
    HANDLE client = Client(name_);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    WriteAll(client, "duplex");
    ASSERT_TRUE(ReadOnce(server, ov, interrupt.handle, buffer, sizeof buffer, &count));
    EXPECT_EQ(std::string(buffer, count), "duplex");
    WriteAll(server, "back");
    ASSERT_TRUE(ReadOnce(client, ov, interrupt.handle, buffer, sizeof buffer, &count));
    EXPECT_EQ(std::string(buffer, count), "back");
    CloseHandle(client);
    CloseHandle(server);
}

TEST_F(NamedPipeTest, EndsKeepToTheirDirection) {
    HANDLE server = Server(name_, PIPE_ACCESS_INBOUND);
    HANDLE client = Client(name_, GENERIC_WRITE);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    char buffer[4];
    DWORD count = 0;
    Overlapped ov;
    SetLastError(0);
    EXPECT_FALSE(WriteFile(server, "x", 1, &count, ov.get()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(ReadFile(client, buffer, sizeof buffer, &count, ov.get()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(client);
    CloseHandle(server);
}

// Both directions of one duplex handle at once, each on its own thread.
TEST_F(NamedPipeTest, DuplexReadAndWriteOnTwoThreadsAtOnce) {
    HANDLE server, client;
    Connect(&server, &client);
    constexpr size_t kBytes = 8 << 20;
    auto pump = [](HANDLE pipe, char seed) {
        Overlapped ov;
        Event interrupt;
        std::vector<char> chunk(4096);
        for (size_t sent = 0; sent < kBytes; sent += chunk.size()) {
            for (size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = static_cast<char>(seed + (sent + i) % 251);
            DWORD count = 0;
            BOOL ok = WriteFile(pipe, chunk.data(), 4096, &count, ov.get());
            if (!ok && GetLastError() == ERROR_IO_PENDING)
                ok = CompletePending(pipe, ov, interrupt.handle, &count);
            ASSERT_TRUE(ok) << GetLastError();
            ASSERT_EQ(count, 4096u);
        }
    };
    auto drain = [](HANDLE pipe, char seed, bool* intact) {
        Overlapped ov;
        Event interrupt;
        char buffer[4096];
        size_t got = 0;
        *intact = true;
        while (got < kBytes) {
            DWORD count = 0;
            if (!ReadOnce(pipe, ov, interrupt.handle, buffer, sizeof buffer, &count))
                break;
            for (DWORD i = 0; i < count; ++i)
                if (buffer[i] != static_cast<char>(seed + (got + i) % 251))
                    *intact = false;
            got += count;
        }
        if (got != kBytes)
            *intact = false;
    };
    bool serverGotAll = false, clientGotAll = false;
    std::thread a([&] { pump(server, 1); });
    std::thread b([&] { pump(client, 2); });
    std::thread c([&] { drain(client, 1, &clientGotAll); });
    std::thread d([&] { drain(server, 2, &serverGotAll); });
    a.join();
    b.join();
    c.join();
    d.join();
    EXPECT_TRUE(serverGotAll);
    EXPECT_TRUE(clientGotAll);
    CloseHandle(client);
    CloseHandle(server);
}

} // namespace
