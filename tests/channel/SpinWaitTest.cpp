// When the channel's hand-off spins: only with more than one usable CPU, and
// not at a call site whose spins keep running out.

#include "Internal/SpinWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#ifndef _WIN32
#include <sched.h>
#endif

using namespace Orvane::Core;

namespace {

TEST(SpinWaitTest, TheQuotaCapsTheAffinityMask) {
    struct Case {
        unsigned affinity;
        long long quota;
        long long period;
        unsigned expected;
    };
    const Case cases[] = {
        {8, -1, 100000, 8},                             // no quota
        {8, 0, 100000, 8},                              // none either
        {8, 100000, 100000, 1},                         // one CPU's worth
        {8, 150000, 100000, 1},                         // 1.5 CPUs: a spin does not pay
        {8, 50000, 100000, 1},                          // less than one CPU
        {8, 400000, 100000, 4}, {2, 400000, 100000, 2}, // the mask is the tighter limit
        {0, -1, 100000, 1},                             // an empty mask still leaves this thread
        {4, 200000, 0, 4},                              // a period of 0 is no quota
    };
    for (const Case& c : cases)
        EXPECT_EQ(CpusWithin(c.affinity, c.quota, c.period), c.expected)
            << c.affinity << " CPUs, quota " << c.quota << "/" << c.period;
}

TEST(SpinWaitTest, AGateBacksOffAfterSpinsRunOutAndOneSuccessRestoresIt) {
    SpinGate gate;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(gate.ShouldSpin());
        gate.Record(false);
    }
    EXPECT_TRUE(gate.ShouldSpin());
    gate.Record(false); // the fourth run-out in a row
    int skipped = 0;
    while (!gate.ShouldSpin() && skipped < 100000)
        ++skipped;
    EXPECT_EQ(skipped, 16);
    // Still failing: the pause doubles.
    gate.Record(false);
    skipped = 0;
    while (!gate.ShouldSpin() && skipped < 100000)
        ++skipped;
    EXPECT_EQ(skipped, 32);
    // A success ends the pauses at once.
    gate.Record(true);
    gate.Record(false);
    EXPECT_TRUE(gate.ShouldSpin());
}

TEST(SpinWaitTest, AGatePausedForEverLastsBoundedCalls) {
    SpinGate gate;
    for (int i = 0; i < 100; ++i)
        gate.Record(false);
    int skipped = 0;
    while (!gate.ShouldSpin() && skipped < 100000)
        ++skipped;
    EXPECT_EQ(skipped, 1024);
}

TEST(SpinWaitTest, SpinUntilReturnsAtOnceWhenDoneAndFalseWhenNever) {
    SpinGate gate;
    EXPECT_TRUE(SpinUntil(gate, [] { return true; }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SpinUntil(gate, [] { return false; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

#ifndef _WIN32
TEST(SpinWaitTest, OneCpuInTheAffinityMaskMeansNoSpin) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &original))
        ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // The count is looked up again within a second of a change.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (UsableCpus() != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(UsableCpus(), 1u);

    // With one CPU the other side cannot answer during a spin: a done()
    // that never holds is looked at once, not for the spin's whole time.
    SpinGate gate;
    int looks = 0;
    EXPECT_FALSE(SpinUntil(gate, [&] { return ++looks > 1000000; }));
    EXPECT_EQ(looks, 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
}
#endif

} // namespace
