// The named-pipe tests' fixture: a fresh pipe name (and, on POSIX, a private
// pipe folder) per test, and the transfers as the pipe code makes them
// (on Windows the overlapped calls, on POSIX the pipe-end interface).
#pragma once

#include <string>
#include <vector>

#include "TestSupport.h"

namespace PlatformTest {

class NamedPipeTest : public RuntimeDirFixture {
protected:
    void SetUp() override {
        RuntimeDirFixture::SetUp();
        name_ = UniquePipeName("np");
    }

#ifdef _WIN32
    static HANDLE Server(const std::string& name, DWORD access = PIPE_ACCESS_DUPLEX) {
        return CreateNamedPipeA(name.c_str(), access | FILE_FLAG_OVERLAPPED, 0, 1, 4096, 4096, 0, nullptr);
    }
    static HANDLE Client(const std::string& name, DWORD access = GENERIC_READ | GENERIC_WRITE) {
        return CreateFileA(name.c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    }

    // A server with its client accepted: the client-came-first path.
    void Connect(HANDLE* server, HANDLE* client) {
        *server = Server(name_);
        ASSERT_NE(*server, INVALID_HANDLE_VALUE) << GetLastError();
        *client = Client(name_);
        ASSERT_NE(*client, INVALID_HANDLE_VALUE) << GetLastError();
        Overlapped ov;
        SetLastError(0);
        EXPECT_FALSE(ConnectNamedPipe(*server, ov.get()));
        EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    }

    static void WriteAll(HANDLE pipe, const std::string& data) {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) << GetLastError();
        ASSERT_EQ(written, data.size());
    }

    // One overlapped read as the pipe code does it: start, wait, fetch.
    static BOOL ReadOnce(HANDLE pipe, Overlapped& ov, HANDLE interrupt, char* buffer, DWORD size, DWORD* count) {
        if (ReadFile(pipe, buffer, size, count, ov.get())) {
            // Completed at once: the event is already set and the result stored.
            EXPECT_EQ(WaitBoth(interrupt, ov.event(), 0), WAIT_OBJECT_0 + 1);
            DWORD again = 0;
            EXPECT_TRUE(GetOverlappedResult(pipe, ov.get(), &again, FALSE));
            EXPECT_EQ(again, *count);
            return TRUE;
        }
        if (GetLastError() != ERROR_IO_PENDING)
            return FALSE;
        return CompletePending(pipe, ov, interrupt, count);
    }

    // Reads until the pipe fails; returns the bytes and leaves the code.
    static std::string ReadUntilFailure(HANDLE pipe, DWORD* error) {
        Overlapped ov;
        Event interrupt;
        std::string all;
        char buffer[4096];
        DWORD count = 0;
        while (ReadOnce(pipe, ov, interrupt.handle, buffer, sizeof buffer, &count))
            all.append(buffer, count);
        *error = GetLastError();
        return all;
    }

    // Writes until a write stays pending; returns the bytes that went in.
    static size_t FillUntilPending(HANDLE pipe, Overlapped& ov, const std::vector<char>& chunk) {
        size_t total = 0;
        for (;;) {
            DWORD written = 0;
            if (!WriteFile(pipe, chunk.data(), static_cast<DWORD>(chunk.size()), &written, ov.get())) {
                EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
                return total;
            }
            total += written;
        }
    }

#else
    static End Server(const std::string& name, PipeDirection direction = PipeDirection::Duplex) {
        return Open(name, true, direction);
    }
    static End Client(const std::string& name, PipeDirection direction = PipeDirection::Duplex) {
        return Open(name, false, direction);
    }

    // A server with its client accepted: the client-came-first path.
    void Connect(End* server, End* client) {
        *server = Server(name_);
        ASSERT_TRUE(*server) << GetLastError();
        *client = Client(name_);
        ASSERT_TRUE(*client) << GetLastError();
        const PipeResult accepted = Accept(*server);
        EXPECT_EQ(accepted.kind, PipeResult::Kind::Done) << accepted.error;
    }

    static void WriteAll(const End& pipe, const std::string& data) {
        const PipeResult wrote = Write(pipe, data);
        ASSERT_EQ(wrote.kind, PipeResult::Kind::Done) << wrote.error;
        ASSERT_EQ(wrote.count, data.size());
    }

    // Reads until a read does not complete; returns the bytes, with the
    // result that ended them in `*end`.
    static std::string ReadUntilEnd(const End& pipe, PipeResult* end) {
        std::string all;
        char buffer[4096];
        for (;;) {
            *end = ReadSome(pipe, buffer, sizeof buffer);
            if (end->kind != PipeResult::Kind::Done)
                return all;
            all.append(buffer, end->count);
        }
    }

#endif

    std::string name_;
};

} // namespace PlatformTest
