// Manual-reset events and WaitForMultipleObjects, as the Windows backend
// of the pipes uses them, against the system's own API (under Wine).
#include <atomic>
#include <vector>

#include "../TestSupport.h"

using namespace PlatformTest;

namespace {

// An event made with its third argument TRUE starts signalled, while the fixture's Event starts
// unsignalled. Waits with a time-out of 0 only poll the state.
TEST(EventTest, StateFollowsSetAndReset) {
    HANDLE initiallySet = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    Event event;
    ASSERT_NE(initiallySet, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(1, &initiallySet, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(1, &event.handle, FALSE, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(event.handle));
    // Sets are not counted: the second one succeeds on a signalled event, and the single reset
    // below clears both.
    EXPECT_TRUE(SetEvent(event.handle));
    // Manual reset: waiting does not consume the signal.
    EXPECT_EQ(WaitForMultipleObjects(1, &event.handle, FALSE, 0), WAIT_OBJECT_0);
    // Returns at once only because the wait before it left the event signalled; otherwise it would
    // hang.
    EXPECT_EQ(WaitForMultipleObjects(1, &event.handle, FALSE, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(event.handle));
    EXPECT_EQ(WaitForMultipleObjects(1, &event.handle, FALSE, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(initiallySet));
}

// Nothing is reset between the waits, so the signalled handles pile up from the last index to the
// first. With b and c both set, the wait reports 1, not 2: the lowest index wins.
TEST(EventTest, WaitReportsTheFirstSignalledEvent) {
    Event a, b, c;
    HANDLE handles[3] = {a.handle, b.handle, c.handle};
    SetEvent(c.handle);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, INFINITE), WAIT_OBJECT_0 + 2);
    SetEvent(b.handle);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    SetEvent(a.handle);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, INFINITE), WAIT_OBJECT_0);
}

// `idle` is never set, so only index 1 can end the wait. The delay gives this thread time to block
// before the set comes.
TEST(EventTest, SetFromAnotherThreadWakesABlockedWaiter) {
    Event idle, wake;
    HANDLE handles[2] = {idle.handle, wake.handle};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SetEvent(wake.handle);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, kWaitMs), WAIT_OBJECT_0 + 1);
    setter.join();
}

// Ping-pong over two events: a set that races with a waiter about to sleep
// must never be lost (a lost one shows as a time-out).
TEST(EventTest, NoWakeUpIsLostUnderRaces) {
    Event ping, pong;
    constexpr int kRounds = 20000;
    std::atomic<bool> failed{false};
    std::thread partner([&] {
        for (int i = 0; i < kRounds && !failed; ++i) {
            if (WaitForMultipleObjects(1, &ping.handle, FALSE, kWaitMs) != WAIT_OBJECT_0)
                failed = true;
            // Reset before answering: once pong is set, the other thread may set ping for the next
            // round, and a later reset would wipe out that signal.
            ResetEvent(ping.handle);
            SetEvent(pong.handle);
        }
    });
    for (int i = 0; i < kRounds && !failed; ++i) {
        SetEvent(ping.handle);
        if (WaitForMultipleObjects(1, &pong.handle, FALSE, kWaitMs) != WAIT_OBJECT_0)
            failed = true;
        // Likewise cleared before the next ping, which lets the partner set pong again.
        ResetEvent(pong.handle);
    }
    partner.join();
    EXPECT_FALSE(failed);
}

// A manual-reset event stays signalled, so one set releases all four threads, including one that
// starts waiting only after it.
TEST(EventTest, SeveralWaitersAllWake) {
    Event gate;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (WaitForMultipleObjects(1, &gate.handle, FALSE, kWaitMs) == WAIT_OBJECT_0)
                woken++;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SetEvent(gate.handle);
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 4);
}

TEST(EventTest, ClosingAnEventWhileAnotherThreadWaitsOnItIsSafe) {
    HANDLE doomed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Event other;
    HANDLE handles[2] = {doomed, other.handle};
    // Starts at 0, which equals WAIT_OBJECT_0 and is not among the accepted results.
    std::atomic<DWORD> result{0};
    std::thread waiter([&] { result = WaitForMultipleObjects(2, handles, FALSE, kWaitMs); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(CloseHandle(doomed));
    // Ends a wait still in progress, so the join need not last until kWaitMs.
    SetEvent(other.handle);
    waiter.join();
    // Either the wait started after the close (invalid handle) or it saw the set.
    EXPECT_TRUE(result == WAIT_OBJECT_0 + 1 || result == WAIT_FAILED) << result;
}

} // namespace
