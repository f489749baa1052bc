// The POSIX backend's handle table: validity, closing, the per-thread last
// error, and handles that name no stream.
#include <vector>

#include "HandleTable.h"
#include "TestSupport.h"

using namespace PlatformTest;
using Orvane::Platform::HandleTable;
using Orvane::Platform::KernelObject;

namespace {

// An object of the table that is no stream.
HANDLE NewObject() {
    return HandleTable::Instance().Insert(std::make_shared<KernelObject>());
}

bool IsOpen(HANDLE handle) {
    return HandleTable::Instance().Lookup(handle) != nullptr;
}

TEST(HandleTest, InvalidHandlesFailWithInvalidHandle) {
    HANDLE closed = NewObject();
    ASSERT_NE(closed, nullptr);
    ASSERT_TRUE(CloseHandle(closed));

    const HANDLE invalid[] = {nullptr, INVALID_HANDLE_VALUE, closed, reinterpret_cast<HANDLE>(0x12345678),
                              reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(-10))};
    for (HANDLE h : invalid) {
        SCOPED_TRACE(h);
        std::uint8_t buffer[4];
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        const auto channel = PipeChannel::Around(h, false);
        for (const PipeResult result :
             {channel->Read(buffer, sizeof buffer), channel->Write(buffer, sizeof buffer), channel->Connect()}) {
            EXPECT_EQ(result.kind, PipeResult::Kind::Failed);
            EXPECT_EQ(result.error, static_cast<std::uint32_t>(ERROR_INVALID_HANDLE));
        }
        EXPECT_EQ(GetFileType(h), FILE_TYPE_UNKNOWN);
    }
}

TEST(HandleTest, AHandleOfNoStreamIsInvalidForTransfers) {
    const HANDLE object = NewObject();
    std::uint8_t buffer[4];
    const PipeResult read = PipeChannel::Around(object, false)->Read(buffer, sizeof buffer);
    EXPECT_EQ(read.kind, PipeResult::Kind::Failed);
    EXPECT_EQ(read.error, static_cast<std::uint32_t>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_EQ(GetFileType(object), FILE_TYPE_UNKNOWN);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(object));
}

TEST(HandleTest, ReusedSlotsNeverRevalidateOldHandles) {
    std::vector<HANDLE> closed;
    for (int i = 0; i < 500; ++i) {
        HANDLE h = NewObject();
        ASSERT_NE(h, nullptr);
        closed.push_back(h);
        ASSERT_TRUE(CloseHandle(h));
    }
    // New objects take the freed slots; the old values stay dead.
    std::vector<HANDLE> live;
    for (int i = 0; i < 500; ++i)
        live.push_back(NewObject());
    for (HANDLE old : closed) {
        EXPECT_FALSE(IsOpen(old));
        for (HANDLE h : live)
            ASSERT_NE(h, old);
    }
    // Closing a stale value twice more leaves the live objects alone.
    for (HANDLE old : closed)
        EXPECT_FALSE(CloseHandle(old));
    for (HANDLE h : live) {
        EXPECT_TRUE(IsOpen(h));
        EXPECT_TRUE(CloseHandle(h));
        EXPECT_FALSE(CloseHandle(h));
    }
}

TEST(HandleTest, LastErrorIsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    // A marker the thread must overwrite, so ERROR_SUCCESS below can only be what the thread
    // itself read.
    DWORD seenByThread = 12345;
    std::thread other([&] {
        seenByThread = GetLastError();
        // Neither this code nor the one from the failed close may reach the main thread, which
        // still expects ERROR_ACCESS_DENIED.
        SetLastError(ERROR_BROKEN_PIPE);
        EXPECT_FALSE(CloseHandle(nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    });
    // The join also orders the thread's write to the plain DWORD before the read below.
    other.join();
    EXPECT_EQ(seenByThread, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(HandleTest, SuccessLeavesTheLastErrorAlone) {
    SetLastError(0);
    const HANDLE object = NewObject();
    EXPECT_TRUE(CloseHandle(object));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST(HandleTest, ConcurrentCloseAndUseOfOneHandleIsSafe) {
    for (int round = 0; round < 200; ++round) {
        const HANDLE object = NewObject();
        std::atomic<int> closedOk{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                IsOpen(object);
                GetFileType(object);
                if (CloseHandle(object))
                    closedOk.fetch_add(1);
            });
        }
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(closedOk.load(), 1);
    }
}

} // namespace
