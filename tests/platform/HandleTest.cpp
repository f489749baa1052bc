// The POSIX backend's handle table: validity, closing, the per-thread last
// error, and what its events refuse.
#include <vector>

#include "TestSupport.h"

using namespace PlatformTest;

namespace {

// Pins down which handle values the calls reject and what they leave in the thread's last error.
// Stale, null, made-up and wrong-kind values go through the event, pipe and wait calls; later
// tests reuse freed slots and race several closes to show that a closed value stays dead and is
// closed only once. The last test covers wait and creation options that are refused even though
// the handle or call is otherwise valid.
TEST(HandleTest, InvalidHandlesFailWithInvalidHandle) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_TRUE(CloseHandle(event));

    // The third entry is the value closed just above, so a stale handle is tried beside ones that
    // no call returned.
    const HANDLE invalid[] = {nullptr, INVALID_HANDLE_VALUE, event, reinterpret_cast<HANDLE>(0x12345678),
                              reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(-10))};
    for (HANDLE h : invalid) {
        SCOPED_TRACE(h);
        char buffer[4];
        DWORD count = 0;
        OVERLAPPED ov{};
        // Cleared before each call: they all expect the same code, so one left by an earlier
        // failure would otherwise satisfy the next check.
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(SetEvent(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(ResetEvent(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &count, &ov));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(WriteFile(h, buffer, sizeof buffer, &count, &ov));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(GetOverlappedResult(h, &ov, &count, FALSE));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(CancelIo(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(ConnectNamedPipe(h, &ov));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(1, &h, FALSE, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(GetFileType(h), FILE_TYPE_UNKNOWN);
    }
}

TEST(HandleTest, AHandleOfTheWrongKindIsInvalid) {
    Event event;
    char buffer[4];
    DWORD count = 0;
    SetLastError(0);
    // The event is open, so the refusal comes from its kind and not from a dead value.
    EXPECT_FALSE(ReadFile(event.handle, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CancelIo(event.handle));
    EXPECT_EQ(GetFileType(event.handle), FILE_TYPE_UNKNOWN);
}

TEST(HandleTest, ReusedSlotsNeverRevalidateOldHandles) {
    std::vector<HANDLE> closed;
    // Closing each handle before creating the next lets slots be used again and again within this
    // loop.
    for (int i = 0; i < 500; ++i) {
        HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(h, nullptr);
        closed.push_back(h);
        ASSERT_TRUE(CloseHandle(h));
    }
    // New objects take the freed slots; the old values stay dead.
    std::vector<HANDLE> live;
    // Created already set, so the zero wait at the end gives WAIT_OBJECT_0 for an untouched event
    // and WAIT_FAILED for one closed through a stale value.
    for (int i = 0; i < 500; ++i)
        live.push_back(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    for (HANDLE old : closed) {
        EXPECT_FALSE(SetEvent(old));
        EXPECT_EQ(WaitForMultipleObjects(1, &old, FALSE, 0), WAIT_FAILED);
        for (HANDLE h : live)
            ASSERT_NE(h, old);
    }
    // Closing a stale value twice more leaves the live objects alone.
    for (HANDLE old : closed)
        EXPECT_FALSE(CloseHandle(old));
    for (HANDLE h : live) {
        EXPECT_EQ(WaitForMultipleObjects(1, &h, FALSE, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(CloseHandle(h));
        // The value goes stale at once, even though no new object has taken its slot.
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
    // Starting from 0, a call that succeeds but leaves a code behind shows up in the last check.
    SetLastError(0);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(SetEvent(event));
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST(HandleTest, ConcurrentCloseAndUseOfOneHandleIsSafe) {
    for (int round = 0; round < 200; ++round) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atomic<int> closedOk{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                // Another thread may have closed the event already, so these two may fail and
                // their results are ignored. Only the closes are counted, and one of the four must
                // win.
                SetEvent(event);
                ResetEvent(event);
                if (CloseHandle(event))
                    closedOk.fetch_add(1);
            });
        }
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(closedOk.load(), 1);
    }
}

// Auto-reset, named events and waiting for all are not there: Windows has them.
TEST(EventTest, RefusesWhatItDoesNotSupport) {
    Event event;
    SetLastError(0);
    // A count of 0 is refused although the array holds a valid handle.
    EXPECT_EQ(WaitForMultipleObjects(0, &event.handle, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Waiting for all is refused even for one handle, where it would mean the same as waiting for
    // any.
    EXPECT_EQ(WaitForMultipleObjects(1, &event.handle, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // The second argument, FALSE, asks for auto-reset. A refused event is nullptr, whereas a
    // refused pipe is INVALID_HANDLE_VALUE.
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"named"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

} // namespace
