// What the pipes rely on when they abandon a transfer: once CancelAndReap
// returns, the system is done with the OVERLAPPED and the buffer. Windows
// only; the POSIX layer's cancellation is tested with the platform layer.
#if defined(_WIN32)

#include "Internal/PipeIo.h"
#include <OrvanePlatform/PipeHandles.h>
#include "support/PipeTestSupport.h"

#include <OrvanePlatform/OverlappedPipe.h>
#include <OrvanePlatform/Win32.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace Orvane::Core;
using namespace OrvaneTest;

namespace {

struct RawPair {
    std::string name = UniquePipeName("reap");
    std::string refusal;
    HANDLE server =
        Orvane::Platform::CreatePipeServer(name, PIPE_ACCESS_INBOUND, static_cast<DWORD>(PipeIo::BufferSize));
    HANDLE client = Orvane::Platform::OpenPipeClient(name, GENERIC_WRITE, &refusal);
    ~RawPair() {
        CloseHandle(client);
        CloseHandle(server);
    }
};

// A read abandoned in flight takes none of the bytes that arrive after it:
// they stay in the pipe, and the abandoned buffer is left as it was.
TEST(CancelAndReap, AnAbandonedReadTakesNothingThatArrivesLater) {
    RawPair pair;
    ASSERT_NE(pair.server, INVALID_HANDLE_VALUE);
    ASSERT_NE(pair.client, INVALID_HANDLE_VALUE);
    OVERLAPPED overlapped{};
    overlapped.hEvent = Orvane::Platform::Overlapped::CreateManualResetEvent();
    char buffer[16];
    std::memset(buffer, '-', sizeof buffer);
    Orvane::Platform::Overlapped::Prepare(overlapped);
    DWORD count = 0;
    ASSERT_FALSE(ReadFile(pair.server, buffer, sizeof buffer, &count, &overlapped));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    ASSERT_FALSE(GetOverlappedResult(pair.server, &overlapped, &count, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));

    SetLastError(1234);
    Orvane::Platform::Overlapped::CancelAndReap(pair.server, overlapped);
    EXPECT_EQ(GetLastError(), 1234u) << "the caller's error code is kept";
    // Reaped: the OVERLAPPED reports the cancelled read as finished.
    EXPECT_FALSE(GetOverlappedResult(pair.server, &overlapped, &count, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));

    DWORD written = 0;
    ASSERT_TRUE(WriteFile(pair.client, "late", 4, &written, nullptr));
    DWORD available = 0;
    ASSERT_TRUE(PeekNamedPipe(pair.server, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, 4u);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '-'));

    // The same OVERLAPPED serves the next read.
    Orvane::Platform::Overlapped::Prepare(overlapped);
    if (!ReadFile(pair.server, buffer, sizeof buffer, &count, &overlapped)) {
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    }
    ASSERT_TRUE(GetOverlappedResult(pair.server, &overlapped, &count, TRUE));
    EXPECT_EQ(std::string(buffer, count), "late");
    Orvane::Platform::Overlapped::CloseEvent(overlapped.hEvent);
}

} // namespace

#endif
