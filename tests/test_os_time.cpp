/*
 * Checks the time functions by bracketing: the clock is read directly before and after a call, and
 * the result must lie between the two. Times are turned into 64-bit nanoseconds for this, and the
 * tick count is worked out again by ticksAt(). The remaining tests cover the fixed answers of the
 * timestamp hooks and the fatal handling of a null time pointer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "kvt_OsTask.h"
#include "kvt_OsTime.h"

namespace {

constexpr int64_t NS = 1000000000LL;

// The seconds are widened before the multiplication, so the product is formed in 64 bits on any
// platform.
int64_t toNs(const struct timespec &ts)
{
    return static_cast<int64_t>(ts.tv_sec) * NS + ts.tv_nsec;
}

// Even 4294967295 seconds come to about 4.29e18 ns, which still fits in the signed 64-bit result.
int64_t toNs(const OsTimeS &t)
{
    return static_cast<int64_t>(t.seconds) * NS + t.nanoseconds;
}

int64_t nowNs(clockid_t clock)
{
    struct timespec ts{};
    clock_gettime(clock, &ts);
    return toNs(ts);
}

/* The tick count that the formula gives for one clock reading. */
uint32_t ticksAt(int64_t ns)
{
    // 250 ticks a second means 4 ms each: 1.996 s gives 250 + 249 = 499. The cast below keeps the
    // low 32 bits, so the value wraps as a 32-bit tick counter does.
    const uint64_t ticks = static_cast<uint64_t>(ns / NS) * 250u + static_cast<uint64_t>(ns % NS) / 4000000u;
    return static_cast<uint32_t>(ticks);
}

using Getter = int (*)(OsTimeS *, uint32_t *);

TEST(OsTime, GettersReadTheirClockAndClearTheUpperWord)
{
    struct Case {
        const char *name;
        Getter getter;
        clockid_t clock;
    } cases[] = {
        {"osTimeGet", osTimeGet, CLOCK_MONOTONIC},
        {"osTimeGetRealtime", osTimeGetRealtime, CLOCK_REALTIME},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 100; ++i) {
            // Both fields and the upper word start with values the checks would reject, so a
            // getter that left one unwritten would fail.
            OsTimeS t{0xFFFFFFFFu, 0xFFFFFFFFu};
            uint32_t upper = 0xDEADBEEF;
            const int64_t before = nowNs(c.clock);
            ASSERT_EQ(c.getter(&t, &upper), 0);
            const int64_t after = nowNs(c.clock);
            EXPECT_EQ(upper, 0u);
            EXPECT_LT(t.nanoseconds, 1000000000u);
            /* the wall clock may be stepped by the host between the readings */
            if (c.clock == CLOCK_MONOTONIC || before <= after) {
                EXPECT_LE(before, toNs(t));
                EXPECT_LE(toNs(t), after);
            }
        }
        OsTimeS t{};
        EXPECT_EQ(c.getter(&t, nullptr), 0) << "the upper word is optional";
    }
}

TEST(OsTime, TickCountFollowsTheMonotonicClock)
{
    EXPECT_EQ(osTickRateGet(), 250);
    for (int i = 0; i < 100; ++i) {
        const uint32_t before = ticksAt(nowNs(CLOCK_MONOTONIC));
        const uint32_t tick = osTickGet();
        const uint32_t after = ticksAt(nowNs(CLOCK_MONOTONIC));
        // Unsigned subtraction also holds across a wrap: from 0xFFFFFFFF to 1 the difference is 2.
        EXPECT_LE(tick - before, after - before) << "unsigned difference: the count never runs backwards";
    }
}

TEST(OsTime, TickCountAdvances250ASecond)
{
    const int64_t t0 = nowNs(CLOCK_MONOTONIC);
    const uint32_t k0 = osTickGet();
    osTaskDelay(1000);
    const uint32_t k1 = osTickGet();
    const int64_t t1 = nowNs(CLOCK_MONOTONIC);
    const uint32_t ticks = k1 - k0;
    EXPECT_GE(ticks, 249u); /* at least one second passed */
    // The extra tick covers the position within a tick: 10 ms divided by 4 ms gives 2, yet such a
    // span can cross three tick boundaries.
    EXPECT_LE(static_cast<int64_t>(ticks), (t1 - t0) / 4000000 + 1);
}

// 249 ticks stay below a second, 250 make exactly one and 251 carry 4 ms over. The largest count
// splits into 17179869 s and 45 ticks, or 180 ms, which shows that the sum is not cut to 32 bits.
TEST(OsTime, TickDeadlinesCarryIntoTheSeconds)
{
    struct Case {
        uint32_t ticks;
        int64_t offsetNs;
    } cases[] = {
        {0, 0},
        {1, 4000000},
        {249, 996000000},
        {250, NS},
        {251, NS + 4000000},
        {2500, 10 * NS},
        {0xFFFFFFFFu, (0xFFFFFFFFLL / 250) * NS + (0xFFFFFFFFLL % 250) * 4000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ticks);
        const int64_t before = nowNs(CLOCK_MONOTONIC);
        const struct timespec deadline = osTickDeadlineGet(c.ticks);
        const int64_t after = nowNs(CLOCK_MONOTONIC);
        EXPECT_GE(deadline.tv_nsec, 0);
        // Timed waits reject a timespec whose nanosecond part reaches a full second, so the carry
        // must have been done.
        EXPECT_LT(deadline.tv_nsec, NS);
        EXPECT_GE(toNs(deadline), before + c.offsetNs);
        EXPECT_LE(toNs(deadline), after + c.offsetNs);
    }
}

TEST(OsTime, BoardTimestampHooksWarnAndReturnTheirConstants)
{
    testing::internal::CaptureStdout();
    // The two calls must stay in this order, because the captured text is compared as a whole.
    EXPECT_EQ(osSysTimestampFreq(), 66000000u);
    EXPECT_EQ(osSysTimestamp(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "!!! Warning !!! This value is SPECIFIC TO YOUR BOARD - forced to 66 Mhz\n"
              "!!! Warning !!! Insert YOUR syscall here to get system tick counter.\n"
              "\tMust be matched with osSysTimestampFreq() \n");
}

// Each pattern requires the message about the pointer first and then the fatal error naming the
// function that was called.
TEST(OsTimeDeathTest, NullTimeIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(osTimeGet(nullptr, nullptr), "Invalid pointer: pTime(.|\n)*Fatal Error: \"osTimeGet: NULL pTime\"");
    EXPECT_DEATH(osTimeGetRealtime(nullptr, nullptr),
                 "Invalid pointer: pTime(.|\n)*Fatal Error: \"osTimeGetRealtime: NULL pTime\"");
}

} // namespace
