/*
 * Tests the PTP timers in two ways. PtpTimerByHand stops the real timer task, so the test thread
 * plays both sides: it feeds ticks, then receives the resulting messages and runs the expired
 * timers under the clock mutex, which makes the tick of each callback exact. PtpTimerRealTick
 * leaves the timer task running, serves its messages from a thread, and compares the result with
 * the monotonic clock using tolerances. The hand-driven tests share one node and clock and record
 * callbacks in file-wide variables that are reset before a test; the real-tick tests build a new
 * node and clock each time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <fstream>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kvt_OsMsgQ.h"
#include "kvt_OsSema.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpTimer.h"
#include "kvt_TestPtpNode.h"
#include "kvt_Trace.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

::testing::Environment *const signalTaskEnv = ::testing::AddGlobalTestEnvironment(new kvt_TestSignalTaskEnv);

// Nanoseconds in a millisecond. Products stay in uint32_t up to 4294 * MS, so the 2500 * MS tick
// below still fits, while the wall-clock arithmetic further down widens to int64_t first.
constexpr uint32_t MS = 1000000;
// Expected in the first four bytes of a clock queue message; serveTicks() reports another value as
// a failure, clockTask() skips it.
constexpr uint32_t TASK_MSG_TIMER_TICK = 2;

// The hi word comes last here so that it can default to 0, although it is first in the struct:
// interval(1, 500 * MS) is 1.5 s, and interval(0, 0, 1) sets the hi word alone.
kvt_TimeStampS interval(uint32_t seconds, uint32_t nanoseconds, uint32_t secondsHi = 0)
{
    return kvt_TimeStampS{{secondsHi, seconds}, nanoseconds};
}

// Overwrites the whole struct, so the timer must not be running: its interval, elapsed time and
// count would be lost. The list test therefore stops its timers before it names them again.
void nameTimer(kvt_PtpTimerS &t, const char *name, kvt_PtpTimerCallbackFnT callback)
{
    t = kvt_PtpTimerS{};
    // The struct was just zeroed and at most size - 1 bytes are copied, so a name that is too long
    // is cut but still terminated.
    strncpy(t.name, name, sizeof t.name - 1);
    t.callback = callback;
}

/* Holds the clock mutex, as every timer operation is made. */
class ClockLock {
public:
    // The mutex is held until the end of the enclosing scope, which is why the tests open small
    // blocks around their checks: the block ends before the next tick() takes the mutex again. An
    // ASSERT that returns early still releases it.
    explicit ClockLock(kvt_PtpClockS &clock) : mutex_(clock.mutex) { EXPECT_EQ(osMutexTake(mutex_), OS_OK); }
    ~ClockLock() { osMutexGive(mutex_); }
    // A copy would give the mutex back a second time.
    ClockLock(const ClockLock &) = delete;
    ClockLock &operator=(const ClockLock &) = delete;

private:
    OsSemaIdT mutex_;
};

/* ---- Ticks driven by hand ------------------------------------------------------------------------------
 * The node runs, its timer task is stopped, and the test thread plays both
 * the timer task (kvt_PtpTimerTickProcess) and the clock task (serving the
 * TIMER_TICK messages that land in the stand-in clock's queue). */

/* What the callbacks saw: timer name and tick number, in call order. */
struct Call {
    std::string name;
    int tick;
    bool operator==(const Call &o) const { return name == o.name && tick == o.tick; }
};
std::vector<Call> calls;
// Number of the current tick, counted from 1 within a test. It only moves in tick(), so a message
// served later without a new tick is still recorded under the old number.
int tickNo = 0;
/* Extra work of a callback, by timer. */
std::map<const kvt_PtpTimerS *, std::function<void(kvt_PtpTimerS *)>> actions;

// The call is recorded before the extra work runs, so a callback that stops its own timer still
// appears in calls.
void recordingCallback(kvt_PtpTimerS *timer)
{
    calls.push_back({timer->name, tickNo});
    auto it = actions.find(timer);
    if (it != actions.end())
        it->second(timer);
}

// Gives an empty vector when the timer was never called, which the tests use to show that nothing
// ran. Timers that share a name are not told apart.
std::vector<int> ticksOf(const std::string &name)
{
    std::vector<int> out;
    for (const Call &c : calls)
        if (c.name == name)
            out.push_back(c.tick);
    return out;
}

// Keeps the call order, which is the order in which the clock task walked the list.
std::vector<std::string> namesCalled()
{
    std::vector<std::string> out;
    for (const Call &c : calls)
        out.push_back(c.name);
    return out;
}

// The node and clock live for the whole suite, so a test must not leave running timers, queued
// messages or trace levels behind. TearDown() clears these, and SetUp() resets the recorded calls.
class PtpTimerByHand : public ::testing::Test {
protected:
    // Stays null when the suite setup returns early, and the set-up and tear-down methods check
    // for that.
    static kvt_TestClock *testClock;

    // The timer task is stopped before the clock is attached and enabled. Otherwise real ticks
    // would add to the ones made by tick(), and the expected tick numbers would no longer hold.
    static void SetUpTestSuite()
    {
        if (!kvt_TestFifoAllowed())
            return;
        ASSERT_EQ(kvt_PtpNodeCreate(), KVT_OK);
        ASSERT_EQ(kvt_PtpTimerTaskStop(), KVT_OK); /* the real tick stops here */
        testClock = new kvt_TestClock();
        ASSERT_EQ(kvt_PtpNodeClockAttach(&testClock->clock), KVT_OK);
        kvt_PtpClockS *taken = nullptr;
        ASSERT_EQ(kvt_PtpNodeLastClockTake(&taken), KVT_OK);
        ASSERT_EQ(kvt_PtpTimerClockEnable(0, KVT_TRUE), KVT_OK);
    }
    // Undoes the setup from the outside in: processing for the clock is switched off and the clock
    // detached before it is deleted, and the node goes last.
    static void TearDownTestSuite()
    {
        if (testClock == nullptr)
            return;
        kvt_PtpTimerClockEnable(0, KVT_FALSE);
        kvt_PtpNodeClockDetach(&testClock->clock);
        delete testClock;
        testClock = nullptr;
        kvt_PtpShutdown();
    }

    void SetUp() override
    {
        KVT_TEST_NEED_FIFO();
        ASSERT_NE(testClock, nullptr);
        calls.clear();
        actions.clear();
        tickNo = 0;
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown() even when SetUp() skipped or failed, so there may be no clock
        // here.
        if (testClock == nullptr)
            return;
        ClockLock lock(clock());
        // Covers timers the test never started or has already stopped as well; stopping those
        // changes nothing.
        for (kvt_PtpTimerS &t : pool_)
            kvt_PtpTimerStop(&t);
        // A message left over from ticks that were not served would otherwise cause an extra pass
        // at the first tick of the next test. drain() takes no mutex itself, so it can run while
        // this scope holds it.
        drain();
        actions.clear();
        kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_TIMER, 0);
        kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    }

    kvt_PtpClockS &clock() { return testClock->clock; }

    /* A timer of the fixture: stopped again after the test. */
    kvt_PtpTimerS &timer(const char *name, kvt_PtpTimerCallbackFnT callback)
    {
        // A deque does not move its elements when it grows at the end, so references handed out
        // earlier stay valid and a running timer keeps its address.
        pool_.emplace_back();
        nameTimer(pool_.back(), name, callback);
        return pool_.back();
    }

    // Holds the mutex for this one call only. The tests that already hold it call
    // kvt_PtpTimerStart() directly.
    kvt_StatusE start(kvt_PtpTimerS &t, const kvt_TimeStampS &i, uint32_t countNow = 0)
    {
        ClockLock lock(clock());
        return kvt_PtpTimerStart(0, &t, &i, countNow);
    }

    /* One tick of ns nanoseconds; serves the TIMER_TICK it causes unless
     * serve is false. Returns the timers that expired. */
    uint32_t tick(uint32_t ns = KVT_PTP_TIMER_TICK_NS, bool serve = true)
    {
        // Counted before the work, so callbacks served by the first tick record 1.
        ++tickNo;
        // Counts timers, not intervals: a 1 s timer given one tick of 2.5 s adds 1 here although
        // two intervals have passed.
        const uint32_t expired = kvt_PtpTimerTickProcess(ns);
        if (serve)
            served_ += serveTicks();
        return expired;
    }

    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            tick();
    }

    /* The clock task's part: every TIMER_TICK runs the expired timers. */
    int serveTicks()
    {
        int n = 0;
        uint8_t msg[1584];
        // OS_CANT_WAIT makes the receive return at once on an empty queue, which ends the loop; it
        // serves what is queued now and never blocks the test.
        while (osMsgQReceive(clock().msgQ, msg, sizeof msg, OS_CANT_WAIT) > 0) {
            uint32_t type = 0;
            // The message is a plain byte buffer, so the type is copied out instead of being read
            // through a cast pointer, which might not be aligned.
            memcpy(&type, msg, sizeof type);
            EXPECT_EQ(type, TASK_MSG_TIMER_TICK);
            // Taken for one message at a time, after the receive, as a clock task would do it. The
            // callbacks therefore run with the mutex held.
            ClockLock lock(clock());
            kvt_PtpTimerListExpire(0);
            ++n;
        }
        return n;
    }

    void drain()
    {
        uint8_t msg[1584];
        while (osMsgQReceive(clock().msgQ, msg, sizeof msg, OS_CANT_WAIT) > 0) {
        }
    }

    /* One pass of the clock task over the list. */
    void expirePass()
    {
        ClockLock lock(clock());
        kvt_PtpTimerListExpire(0);
    }

    std::deque<kvt_PtpTimerS> pool_;
    int served_ = 0;
};
kvt_TestClock *PtpTimerByHand::testClock = nullptr;

/* Each timer expires on the tick where its accumulated 8 ms ticks first
 * reach its interval, keeping (or, for long sub-second periods with
 * dropRemainder, dropping) the remainder. */
TEST_F(PtpTimerByHand, ExpiresOnTheExactTick)
{
    // One timer run for a fixed number of ticks. expiryTicks are the ticks on which the callback
    // must run, and remainderNs is what must be left in elapsed after the last one.
    struct Case {
        const char *what;
        kvt_TimeStampS interval;
        uint32_t dropRemainder;
        int ticks;
        std::vector<int> expiryTicks;
        uint32_t remainderNs;
    };
    // For 125 ms, tick 16 reaches 128 ms and keeps 3; tick 32 leaves 6, tick 47 leaves 1 and tick
    // 63 leaves 4, so one gap is 15 ticks instead of 16. With the remainder dropped every gap is
    // 16. The last two cases sit on either side of the limit for dropping: two ticks make
    // 16,000,000 ns, and at 15,625,000 ns the surplus is dropped, while at 15,624,999 ns the
    // surplus of 375,001 ns stays.
    const Case cases[] = {
        {"125 ms keeps 3 ms per expiry", interval(0, 125 * MS), 0, 63, {16, 32, 47, 63}, 4 * MS},
        {"125 ms drops its remainder", interval(0, 125 * MS), 1, 64, {16, 32, 48, 64}, 0},
        {"40 ms", interval(0, 40 * MS), 0, 15, {5, 10, 15}, 0},
        {"8 ms: every tick", interval(0, 8 * MS), 0, 4, {1, 2, 3, 4}, 0},
        {"4 ms: two expiries a tick, one call", interval(0, 4 * MS), 0, 3, {1, 2, 3}, 0},
        {"1 s", interval(1, 0), 0, 250, {125, 250}, 0},
        {"1.5 s", interval(1, 500 * MS), 0, 375, {188, 375}, 0},
        {"10 ms keeps its remainder with dropRemainder", interval(0, 10 * MS), 1, 7, {2, 3, 4, 5, 7}, 6 * MS},
        {"15,625,000 ns drops", interval(0, 15625000), 1, 2, {2}, 0},
        {"15,624,999 ns keeps", interval(0, 15624999), 1, 2, {2}, 375001},
    };
    for (const Case &c : cases) {
        calls.clear();
        tickNo = 0;
        // Each case gets a new timer under the same name. The one before was stopped at the end of
        // its case, so it cannot add calls to this one.
        kvt_PtpTimerS &t = timer("0:CASE", recordingCallback);
        t.dropRemainder = c.dropRemainder;
        ASSERT_EQ(start(t, c.interval), KVT_OK) << c.what;
        ticks(c.ticks);
        EXPECT_EQ(ticksOf("0:CASE"), c.expiryTicks) << c.what;
        {
            ClockLock lock(clock());
            EXPECT_EQ(t.elapsed.secondsField.lo, 0u) << c.what;
            EXPECT_EQ(t.elapsed.nanosecondsField, c.remainderNs) << c.what;
            kvt_PtpTimerStop(&t);
        }
    }
}

TEST_F(PtpTimerByHand, PolledTimerCountsEveryInterval)
{
    // Without a callback nothing consumes the count when the list is served. Three ticks of 8 ms
    // make 24 ms, which is six intervals of 4 ms, and they wait until they are taken.
    kvt_PtpTimerS &polled = timer("0:POLL", nullptr);
    ASSERT_EQ(start(polled, interval(0, 4 * MS)), KVT_OK);
    ticks(3);
    ClockLock lock(clock());
    EXPECT_EQ(polled.expiredCount, 6u); /* a timer without callback keeps its count */
    EXPECT_EQ(kvt_PtpTimerExpiredTake(&polled), 6u);
    EXPECT_EQ(kvt_PtpTimerExpiredTake(&polled), 0u);
    // Set by hand to show that stopping a timer throws away a count that nobody has taken.
    polled.expiredCount = 3;
    kvt_PtpTimerStop(&polled);
    EXPECT_EQ(polled.expiredCount, 0u);
    EXPECT_EQ(kvt_PtpTimerExpiredTake(&polled), 0u);
    EXPECT_EQ(kvt_PtpTimerExpiredTake(nullptr), 0u);
}

TEST_F(PtpTimerByHand, UnservedSecondTimerCountsTwoAndKeepsHalfASecond)
{
    kvt_PtpTimerS &t = timer("0:ONE_SEC", recordingCallback);
    uint32_t servedInCallback = 0;
    // The served count is read inside the callback because it only means something there: it is 2
    // during the call and 0 again once the pass is over.
    actions[&t] = [&](kvt_PtpTimerS *self) { servedInCallback = kvt_PtpTimerServedCountGet(self); };
    ASSERT_EQ(start(t, interval(1, 0)), KVT_OK);
    // One tick of 2.5 s left unserved: two intervals of 1 s go into the count and 500 ms stay in
    // elapsed.
    EXPECT_EQ(tick(2500 * MS, false), 1u);
    {
        ClockLock lock(clock());
        EXPECT_EQ(t.expiredCount, 2u);
        EXPECT_EQ(t.elapsed.secondsField.lo, 0u);
        EXPECT_EQ(t.elapsed.nanosecondsField, 500 * MS);
    }
    EXPECT_EQ(serveTicks(), 1);
    // Two intervals but one message and one call, recorded under tick 1 because no further tick
    // has been made.
    EXPECT_EQ(ticksOf("0:ONE_SEC"), std::vector<int>{1});
    /* the callback still learns how many intervals its one call stands for */
    EXPECT_EQ(servedInCallback, 2u);
    actions.erase(&t);
    ClockLock lock(clock());
    EXPECT_EQ(t.expiredCount, 0u);
    EXPECT_EQ(kvt_PtpTimerServedCountGet(&t), 0u);
}

/* A count set by countNow or expire-now is served by the next TIMER_TICK
 * that some timer causes; a stopped timer stays stopped. */
TEST_F(PtpTimerByHand, CountNowAndExpireNowWaitForTheNextTimerTick)
{
    kvt_PtpTimerS &fast = timer("0:FAST", recordingCallback);
    kvt_PtpTimerS &now = timer("0:NOW", recordingCallback);
    kvt_PtpTimerS &later = timer("0:LATER", recordingCallback);
    kvt_PtpTimerS &stopped = timer("0:STOPPED", recordingCallback);
    ASSERT_EQ(start(fast, interval(0, 40 * MS)), KVT_OK);
    // Counts 1 from the start, but its own interval is far off. It has to wait for the TIMER_TICK
    // that the 40 ms timer causes at tick 5.
    ASSERT_EQ(start(now, interval(1, 0), 1), KVT_OK);
    ASSERT_EQ(start(later, interval(1, 0)), KVT_OK);

    EXPECT_EQ(tick(), 0u); /* no timer expired: no TIMER_TICK */
    EXPECT_TRUE(calls.empty());
    // Ticks 2 to 6. The message comes at tick 5, and its pass serves both timers.
    ticks(5);
    EXPECT_EQ(ticksOf("0:FAST"), std::vector<int>{5});
    EXPECT_EQ(ticksOf("0:NOW"), std::vector<int>{5});
    {
        ClockLock lock(clock());
        EXPECT_EQ(kvt_PtpTimerExpireNow(&later), KVT_OK);
        // Reports success but sets nothing going: the timer was never started, and it must stay
        // inactive.
        EXPECT_EQ(kvt_PtpTimerExpireNow(&stopped), KVT_OK);
        EXPECT_EQ(later.elapsed.nanosecondsField, 0u);
    }
    // The 40 ms timer expires again at tick 10, and that pass serves the expire-now made after
    // tick 6.
    ticks(4); /* ticks 7..10 */
    EXPECT_EQ(ticksOf("0:LATER"), std::vector<int>{10});
    EXPECT_TRUE(ticksOf("0:STOPPED").empty());
    EXPECT_EQ(kvt_PtpTimerActive(&stopped), KVT_FALSE);

    /* Starting it afresh sets its count afresh. */
    ASSERT_EQ(start(stopped, interval(1, 0)), KVT_OK);
    ticks(5);
    // It was started with a count of 0, so the pass at tick 15 skips it; the expire-now from
    // before it was started must not show up here.
    EXPECT_TRUE(ticksOf("0:STOPPED").empty());
    EXPECT_EQ(ticksOf("0:FAST"), (std::vector<int>{5, 10, 15}));
}

// A start with an unchanged interval leaves a running timer alone, so it still expires at tick 5
// and not at tick 8. To begin a new period with the same interval a caller must restart the timer,
// or stop it first.
TEST_F(PtpTimerByHand, StartWithTheSameIntervalKeepsThePhase)
{
    kvt_PtpTimerS &t = timer("0:PHASE", recordingCallback);
    ASSERT_EQ(start(t, interval(0, 40 * MS)), KVT_OK);
    ticks(3);
    ASSERT_EQ(start(t, interval(0, 40 * MS), 1), KVT_OK); /* same interval: nothing changes, not even the count */
    ticks(4);                                            /* ticks 4..7 */
    EXPECT_EQ(ticksOf("0:PHASE"), std::vector<int>{5});
    // 48 ms is six ticks, so a start after tick 7 leads to tick 13.
    ASSERT_EQ(start(t, interval(0, 48 * MS)), KVT_OK); /* a new interval starts from 0 */
    ticks(6);                                         /* ticks 8..13 */
    EXPECT_EQ(ticksOf("0:PHASE"), (std::vector<int>{5, 13}));
    ticks(2); /* ticks 14, 15 */
    {
        ClockLock lock(clock());
        // The restart after tick 15 moves the next expiry from tick 19 to tick 21.
        EXPECT_EQ(kvt_PtpTimerRestart(&t), KVT_OK);
        EXPECT_EQ(t.elapsed.nanosecondsField, 0u);
    }
    ticks(6); /* ticks 16..21 */
    EXPECT_EQ(ticksOf("0:PHASE"), (std::vector<int>{5, 13, 21}));
}

TEST_F(PtpTimerByHand, RefusalsAndRangeChecks)
{
    kvt_PtpTimerS &t = timer("0:ZERO", recordingCallback);
    const kvt_TimeStampS zero = interval(0, 0);
    const kvt_TimeStampS tenMs = interval(0, 10 * MS);
    // A zero interval and the restart of an inactive timer are reported on stdout, while the
    // pointer and boolean checks below report on stderr, hence the two separate captures.
    CaptureStdout();
    EXPECT_EQ(start(t, zero), KVT_PARAMETER_INVALID);
    // The refused start must have left the timer inactive, so there is nothing to restart.
    EXPECT_EQ(kvt_PtpTimerRestart(&t), KVT_NOT_RUNNING);
    EXPECT_EQ(kvt_PtpTimerStart(1, &t, &tenMs, 0), KVT_PARAMETER_INVALID);
    std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("   (ERROR) Timer interval value must be non-zero (0:ZERO).\r\n"));
    EXPECT_THAT(out, HasSubstr("   (ERROR) Re-Start of INACTIVE timer.\r\n"));
    EXPECT_EQ(kvt_PtpTimerActive(&t), KVT_FALSE);

    /* Only the seconds hi word set is not zero: accepted. */
    EXPECT_EQ(start(t, interval(0, 0, 1)), KVT_OK);
    EXPECT_EQ(kvt_PtpTimerActive(&t), KVT_TRUE);

    CaptureStderr();
    EXPECT_EQ(kvt_PtpTimerStart(0, nullptr, &tenMs, 0), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpTimerStart(0, &t, nullptr, 0), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpTimerRestart(nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpTimerExpireNow(nullptr), KVT_INVALID_POINTER);
    kvt_PtpTimerStop(nullptr);
    EXPECT_EQ(kvt_PtpTimerActive(nullptr), KVT_FALSE);
    EXPECT_EQ(kvt_PtpTimerClockEnable(0, 2), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpTimerClockEnableGet(0, nullptr), KVT_INVALID_POINTER);
    out = GetCapturedStderr();
    EXPECT_THAT(out, HasSubstr("Invalid pointer: pTimer"));
    EXPECT_THAT(out, HasSubstr("Invalid pointer: pInterval"));
    EXPECT_THAT(out, HasSubstr("Invalid boolean value: enable"));
    EXPECT_THAT(out, HasSubstr("Invalid pointer: pEnabled"));

    // Neither of the two boolean values, so the 1 found at the end must have been written by the
    // successful call.
    uint32_t enabled = 9;
    EXPECT_EQ(kvt_PtpTimerClockEnable(1, KVT_TRUE), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpTimerClockEnableGet(1, &enabled), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpTimerClockEnableGet(0, &enabled), KVT_OK);
    EXPECT_EQ(enabled, 1u);
    EXPECT_EQ(kvt_PtpTimerHwTickAdvance(1, 8 * MS, &enabled), 0u);
    kvt_PtpTimerListExpire(1); /* out of range: nothing */
}

// Ticks made while the clock is switched off are lost, not saved up: the 8 ms timer misses tick 1
// and expires once, not twice, at tick 2.
TEST_F(PtpTimerByHand, ClockProcessingSwitch)
{
    kvt_PtpTimerS &t = timer("0:SWITCH", recordingCallback);
    ASSERT_EQ(start(t, interval(0, 8 * MS)), KVT_OK);
    ASSERT_EQ(kvt_PtpTimerClockEnable(0, KVT_FALSE), KVT_OK);
    EXPECT_EQ(tick(), 0u);
    {
        ClockLock lock(clock());
        EXPECT_EQ(kvt_PtpTimerHwTickAdvance(0, 8 * MS, nullptr), 0u);
    }
    ASSERT_EQ(kvt_PtpTimerClockEnable(0, KVT_TRUE), KVT_OK);
    EXPECT_EQ(tick(), 1u);
    EXPECT_EQ(ticksOf("0:SWITCH"), std::vector<int>{2});
    // Preset to a value the counter is not expected to have, so the comparison shows that the call
    // filled it in.
    uint32_t overruns = 0xFFFFFFFFu;
    {
        ClockLock lock(clock());
        EXPECT_EQ(kvt_PtpTimerHwTickAdvance(0, 8 * MS, &overruns), 1u);
    }
    EXPECT_EQ(overruns, kvt_PtpTimerOverrunCountGet());
}

/* Callbacks start, restart and stop timers of the clock, their own, the
 * next one's and earlier ones, while the clock task walks the list. The
 * list holds the timers front first: T4, T3, T2, T1. */
TEST_F(PtpTimerByHand, CallbacksChangeTheListWhileItIsWalked)
{
    struct Timers {
        kvt_PtpTimerS t[5];
        kvt_PtpTimerS &operator[](int i) { return t[i]; }
    };
    // Static, so that the lambdas can use it without capturing it. These timers are not in pool_,
    // so TearDown() does not stop them and the test does so itself at its end.
    static Timers timers;
    using Action = std::function<void(kvt_PtpTimerS *)>;
    const kvt_TimeStampS oneSec = interval(1, 0);
    auto stop = [](int i) { return [i](kvt_PtpTimerS *) { kvt_PtpTimerStop(&timers[i]); }; };
    // The stop is needed because a start with the same interval would leave a running timer
    // unchanged. After the stop it is linked in again at the front of the list, behind the point
    // the walk has reached.
    auto restart = [oneSec](int i, uint32_t countNow) {
        return [i, oneSec, countNow](kvt_PtpTimerS *) {
            kvt_PtpTimerStop(&timers[i]);
            kvt_PtpTimerStart(0, &timers[i], &oneSec, countNow);
        };
    };

    // firstPass holds the names called while the actions are in place. secondPass holds those
    // called afterwards without actions, that is, timers whose count was set during the first
    // pass. stillRunning lists timer numbers in rising order.
    struct Case {
        const char *what;
        std::map<int, Action> actions; /* by timer number */
        std::vector<std::string> firstPass;
        std::vector<std::string> secondPass;
        std::vector<int> stillRunning;
    };
    // When T4 restarts T3 with countNow 1, the list turns from T4, T3, T2, T1 into T3, T4, T2, T1.
    // The walk goes on from T4 to T2 and T1, so T3 is called only in the second pass. With
    // countNow 0 it is called in neither pass, because the stop cleared its old count.
    const std::vector<Case> cases = {
        {"nothing changes", {}, {"T4", "T3", "T2", "T1"}, {}, {1, 2, 3, 4}},
        {"the first stops itself", {{4, stop(4)}}, {"T4", "T3", "T2", "T1"}, {}, {1, 2, 3}},
        {"every callback stops its own timer",
         {{4, stop(4)}, {3, stop(3)}, {2, stop(2)}, {1, stop(1)}},
         {"T4", "T3", "T2", "T1"},
         {},
         {}},
        {"the first stops the next", {{4, stop(3)}}, {"T4", "T2", "T1"}, {}, {1, 2, 4}},
        {"one stops the one before and the one after",
         {{3, [](kvt_PtpTimerS *) {
               // Takes away both neighbours of the timer being served. T4 has already been called,
               // T2 never is, and the walk must still find T1.
               kvt_PtpTimerStop(&timers[4]);
               kvt_PtpTimerStop(&timers[2]);
           }}},
         {"T4", "T3", "T1"},
         {},
         {1, 3}},
        {"one stops all others", {{2, [](kvt_PtpTimerS *) {
                                       for (int i : {1, 3, 4})
                                           kvt_PtpTimerStop(&timers[i]);
                                   }}},
         {"T4", "T3", "T2"},
         {},
         {2}},
        {"the last stops itself", {{1, stop(1)}}, {"T4", "T3", "T2", "T1"}, {}, {2, 3, 4}},
        {"a new timer started with countNow runs at the next pass",
         {{4, [oneSec](kvt_PtpTimerS *) { kvt_PtpTimerStart(0, &timers[0], &oneSec, 1); }}},
         {"T4", "T3", "T2", "T1"},
         {"T0"},
         {0, 1, 2, 3, 4}},
        {"one restarts itself with countNow", {{3, restart(3, 1)}}, {"T4", "T3", "T2", "T1"}, {"T3"}, {1, 2, 3, 4}},
        {"the first moves the next to the front", {{4, restart(3, 0)}}, {"T4", "T2", "T1"}, {}, {1, 2, 3, 4}},
        {"the first moves the next to the front, counting now",
         {{4, restart(3, 1)}},
         {"T4", "T2", "T1"},
         {"T3"},
         {1, 2, 3, 4}},
        {"expire-now of its own timer in the callback", {{2, [](kvt_PtpTimerS *t) { kvt_PtpTimerExpireNow(t); }}},
         {"T4", "T3", "T2", "T1"},
         {"T2"},
         {1, 2, 3, 4}},
        {"expire-now of an earlier timer", {{2, [](kvt_PtpTimerS *) { kvt_PtpTimerExpireNow(&timers[4]); }}},
         {"T4", "T3", "T2", "T1"},
         {"T4"},
         {1, 2, 3, 4}},
    };

    for (const Case &c : cases) {
        {
            ClockLock lock(clock());
            for (int i = 0; i < 5; ++i) {
                kvt_PtpTimerStop(&timers[i]);
                nameTimer(timers[i], ("T" + std::to_string(i)).c_str(), recordingCallback);
            }
            // A new timer goes to the front, so starting 1 to 4 gives the order T4, T3, T2, T1.
            // The count of 1 makes all four due without a tick. T0 is left out and is started only
            // by one of the cases.
            for (int i = 1; i <= 4; ++i)
                ASSERT_EQ(kvt_PtpTimerStart(0, &timers[i], &oneSec, 1), KVT_OK);
        }
        actions.clear();
        for (const auto &[i, action] : c.actions)
            actions[&timers[i]] = action;

        calls.clear();
        expirePass();
        EXPECT_EQ(namesCalled(), c.firstPass) << c.what;
        // The second pass must show only what the first one left behind, so no action may change
        // the list again.
        actions.clear();
        calls.clear();
        expirePass();
        EXPECT_EQ(namesCalled(), c.secondPass) << c.what;
        std::vector<int> running;
        for (int i = 0; i < 5; ++i)
            if (kvt_PtpTimerActive(&timers[i]) == KVT_TRUE)
                running.push_back(i);
        EXPECT_EQ(running, c.stillRunning) << c.what;
    }
    ClockLock lock(clock());
    for (int i = 0; i < 5; ++i)
        kvt_PtpTimerStop(&timers[i]);
}

// Half of the interval is rounded down to whole nanoseconds, and reaching it exactly counts as
// elapsed. A hi seconds word that is not zero, in either value, gives KVT_DATA_ERROR.
TEST_F(PtpTimerByHand, HalfElapsed)
{
    struct Case {
        kvt_TimeStampS interval;
        kvt_TimeStampS elapsed;
        kvt_StatusE status;
        uint32_t result;
    };
    // 3 s has its half at 1,500,000,000 ns, so 1 s and 499,999,999 ns is still short of it. 4000 s
    // is 4,000,000,000,000 ns, which only a 64-bit calculation holds.
    const Case cases[] = {
        {interval(0, 100), interval(0, 49), KVT_OK, 0},
        {interval(0, 100), interval(0, 50), KVT_OK, 1},
        {interval(0, 101), interval(0, 50), KVT_OK, 1}, /* 101 >> 1 = 50 */
        {interval(1, 0), interval(0, 499999999), KVT_OK, 0},
        {interval(1, 0), interval(0, 500000000), KVT_OK, 1},
        {interval(3, 0), interval(1, 500000000), KVT_OK, 1},
        {interval(3, 0), interval(1, 499999999), KVT_OK, 0},
        {interval(4000, 0), interval(2000, 0), KVT_OK, 1}, /* beyond 32-bit nanoseconds */
        {interval(1, 0, 1), interval(0, 0), KVT_DATA_ERROR, 0},
        {interval(1, 0), interval(5, 0, 1), KVT_DATA_ERROR, 0},
    };
    for (const Case &c : cases) {
        kvt_PtpTimerS t{};
        t.interval = c.interval;
        t.elapsed = c.elapsed;
        // Neither 0 nor 1, so the check below also proves that the result is written, in the error
        // cases too.
        uint32_t result = 7;
        EXPECT_EQ(kvt_PtpTimerHalfElapsed(&t, &result), c.status) << c.interval.secondsField.lo;
        EXPECT_EQ(result, c.result) << c.interval.secondsField.lo << "." << c.interval.nanosecondsField;
    }
    CaptureStderr();
    uint32_t result = 0;
    EXPECT_EQ(kvt_PtpTimerHalfElapsed(nullptr, &result), KVT_INVALID_POINTER);
    kvt_PtpTimerS t{};
    EXPECT_EQ(kvt_PtpTimerHalfElapsed(&t, nullptr), KVT_INVALID_POINTER);
    GetCapturedStderr();
}

TEST_F(PtpTimerByHand, ListShowAndToString)
{
    kvt_PtpTimerS &a = timer("0:ANNOUNCE", recordingCallback);
    kvt_PtpTimerS &b = timer("0:NEGATIVE", nullptr);
    ASSERT_EQ(start(a, interval(0, 125 * MS)), KVT_OK);
    // The sign bit travels in the nanoseconds field next to the 5 ns. Hi word 1 with lo word 2
    // would be 4,294,967,298 s; the text is expected to stop at 4294967295, the largest 32-bit
    // value.
    ASSERT_EQ(start(b, interval(2, 5 | KVT_PTP_TS_SIGN_BIT, 1), 1), KVT_OK);

    char lineA[128], lineB[128];
    snprintf(lineA, sizeof lineA, "Timer (%p)(0:ANNOUNCE): interval: +0.125000000 Count 0", static_cast<void *>(&a));
    snprintf(lineB, sizeof lineB, "Timer (%p)(0:NEGATIVE): interval: -4294967295.000000005 Count 1",
             static_cast<void *>(&b));

    CaptureStdout();
    EXPECT_EQ(kvt_PtpTimerListShow(0), KVT_OK);
    std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr(lineA));
    EXPECT_THAT(out, HasSubstr(lineB));
    EXPECT_LT(out.find(lineB), out.find(lineA)); /* the newest timer first */

    // The list is appended to the text already in the buffer, so "head" must still be in front
    // afterwards.
    char text[512] = "head\n";
    EXPECT_EQ(kvt_PtpTimerListToString(0, text, sizeof text), KVT_OK);
    EXPECT_EQ(std::string(text), std::string("head\n") + lineB + "\n" + lineA + "\n");

    /* Room for the first line only: whole lines or nothing. */
    const size_t room = strlen("head\n") + strlen(lineB) + 2;
    char small[512];
    // The filler shows a write past the given size: the byte at small[room] must still be 'Z'
    // after the call.
    memset(small, 'Z', sizeof small);
    strcpy(small, "head\n");
    EXPECT_EQ(kvt_PtpTimerListToString(0, small, room), KVT_TABLE_FULL);
    EXPECT_EQ(std::string(small), std::string("head\n") + lineB + "\n");
    EXPECT_EQ(small[room], 'Z');

    // Four characters without a terminating zero inside the given size: there is no end to append
    // at, so the call is refused.
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(kvt_PtpTimerListToString(0, unterminated, sizeof unterminated), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpTimerListToString(0, nullptr, 10), KVT_INVALID_POINTER);

    CaptureStdout();
    EXPECT_EQ(kvt_PtpTimerListShow(1), KVT_PARAMETER_INVALID);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("kvt_PtpTimerListShow() failed with status 2002"));
    char other[64] = "";
    EXPECT_EQ(kvt_PtpTimerListToString(1, other, sizeof other), KVT_PARAMETER_INVALID);
    EXPECT_STREQ(other, "");
}

// Walks one timer through start, restart, expire-now, expiry and stop, and looks for the line each
// of them traces. The pass in the middle has something to serve because expire-now set the count;
// no tick is made.
TEST_F(PtpTimerByHand, TraceLines)
{
    kvt_PtpTimerS &t = timer("0:TRACED", recordingCallback);
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_TIMER, 3);
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 3);
    char ptr[32];
    snprintf(ptr, sizeof ptr, "%p", static_cast<void *>(&t));
    CaptureStdout();
    ASSERT_EQ(start(t, interval(0, 40 * MS)), KVT_OK);
    {
        ClockLock lock(clock());
        kvt_PtpTimerRestart(&t);
        kvt_PtpTimerExpireNow(&t);
    }
    expirePass();
    {
        ClockLock lock(clock());
        kvt_PtpTimerStop(&t);
    }
    const std::string out = GetCapturedStdout();
    const std::string i = "+0.040000000";
    for (const std::string &line : {
             "kvt_PtpTimerStart: 0:TRACED; set interval: " + i + " using pTimer=" + ptr,
             "kvt_PtpTimerRestart: 0:TRACED; set interval: " + i + " using pTimer=" + ptr,
             "kvt_PtpTimerExpireNow: 0:TRACED; expired reset interval: " + i + " pTimer=" + ptr,
             "Timer expired: 0:TRACED; interval: " + i + " using pTimer=" + ptr,
             "kvt_PtpTimerStop: 0:TRACED; set interval: " + i + " for pTimer=" + ptr,
         })
        EXPECT_THAT(out, HasSubstr(line));
    /* Once on entry (module 33) and twice when the timer is linked (14 and 33). */
    size_t starts = 0;
    // The search starts again one character after the last hit, so each occurrence is counted
    // once.
    for (size_t p = out.find("kvt_PtpTimerStart: 0:TRACED"); p != std::string::npos;
         p = out.find("kvt_PtpTimerStart: 0:TRACED", p + 1))
        ++starts;
    EXPECT_EQ(starts, 3u);
}

TEST_F(PtpTimerByHand, TaskStartAndStop)
{
    /* The hardware-timer callout without a queue counts both attempts. */
    const uint32_t before = kvt_PtpTimerOverrunCountGet();
    kvt_PtpTimerHwCallback(KVT_PTP_TIMER_SIGNAL, 0);
    EXPECT_EQ(kvt_PtpTimerOverrunCountGet(), before + 2);

    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 2);
    CaptureStdout();
    // The suite setup has already stopped the task; a second stop succeeds and merely says so.
    EXPECT_EQ(kvt_PtpTimerTaskStop(), KVT_OK);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("   Timer task does not exist."));

    ASSERT_EQ(kvt_PtpTimerTaskStart(), KVT_OK);
    EXPECT_EQ(kvt_TestThreadsNamed("tPtpTimerkvt").size(), 1u);
    CaptureStdout();
    EXPECT_EQ(kvt_PtpTimerTaskStart(), KVT_MULTIPLE_INIT_ATTEMPT);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("kvt_PtpTimerTaskStart: KVT_MULTIPLE_INIT_ATTEMPT"));

    /* Stopping the task drops every timer out of the list: they read as
     * stopped, and stopping them later leaves the new list alone. */
    kvt_PtpTimerS &dropped = timer("0:DROPPED", nullptr);
    kvt_PtpTimerS &kept = timer("0:KEPT", nullptr);
    // The real tick is running at this point. Five seconds is long enough that the timer does not
    // expire before the task is stopped again.
    ASSERT_EQ(start(dropped, interval(5, 0)), KVT_OK);
    // Also puts the suite back into the state the other tests rely on, with no real tick.
    EXPECT_EQ(kvt_PtpTimerTaskStop(), KVT_OK);
    EXPECT_TRUE(kvt_TestThreadsNamed("tPtpTimerkvt").empty());
    EXPECT_EQ(kvt_PtpTimerActive(&dropped), KVT_FALSE);
    ASSERT_EQ(start(kept, interval(0, 8 * MS)), KVT_OK);
    {
        ClockLock lock(clock());
        kvt_PtpTimerStop(&dropped);
    }
    // The 8 ms timer still expires, so stopping the dropped timer did not unlink it. It also shows
    // that clock 0 stayed enabled while the task was stopped and started.
    EXPECT_EQ(tick(), 1u);
    drain();
}

/* ---- The real 8 ms tick ------------------------------------------------------------------------------------ */

std::atomic<int> fortyMsCalls{0};
// Atomic because the callbacks run in the clock task thread while the test thread resets and reads
// the counters.
std::atomic<int> selfRestartCalls{0};

void countFortyMs(kvt_PtpTimerS *)
{
    ++fortyMsCalls;
}

/* Stops its own timer and starts it again from inside the callback. */
void restartSelf(kvt_PtpTimerS *t)
{
    ++selfRestartCalls;
    // Copied before the stop, so the new start does not depend on what the stop leaves in the
    // timer.
    const kvt_TimeStampS i = t->interval;
    kvt_PtpTimerStop(t);
    kvt_PtpTimerStart(0, t, &i, 0);
}

// The monotonic clock is not set back or forward with the time of day, so differences between two
// readings are real durations. The 64-bit product keeps the seconds from overflowing.
int64_t monotonicNs()
{
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class PtpTimerRealTick : public ::testing::Test {
protected:
    void SetUp() override
    {
        KVT_TEST_NEED_FIFO();
        ASSERT_EQ(kvt_PtpNodeCreate(), KVT_OK);
        testClock_ = std::make_unique<kvt_TestClock>();
        ASSERT_EQ(kvt_PtpNodeClockAttach(&testClock_->clock), KVT_OK);
        kvt_PtpClockS *taken = nullptr;
        ASSERT_EQ(kvt_PtpNodeLastClockTake(&taken), KVT_OK);
        // Started before the clock is enabled, so a reader is waiting when the first TIMER_TICK
        // arrives.
        clockTask_ = std::thread([this] { clockTask(); });
        ASSERT_EQ(kvt_PtpTimerClockEnable(0, KVT_TRUE), KVT_OK);
    }
    void TearDown() override
    {
        if (!testClock_)
            return;
        // The order matters: first no new ticks, then the thread is joined, and only then are the
        // timers stopped and the clock detached and freed. The thread uses the queue and the mutex
        // of that clock until it ends.
        kvt_PtpTimerClockEnable(0, KVT_FALSE);
        stop_ = true;
        if (clockTask_.joinable())
            clockTask_.join();
        {
            ClockLock lock(testClock_->clock);
            for (kvt_PtpTimerS &t : pool_)
                kvt_PtpTimerStop(&t);
        }
        kvt_PtpNodeClockDetach(&testClock_->clock);
        EXPECT_EQ(kvt_PtpShutdown(), KVT_OK);
        testClock_.reset();
    }

    /* The clock task: every TIMER_TICK runs the expired timers under the clock mutex. */
    void clockTask()
    {
        uint8_t msg[1584];
        while (!stop_) {
            // The wait is limited so that stop_ is looked at again even when no message comes;
            // otherwise the join in TearDown() could hang.
            if (osMsgQReceive(testClock_->clock.msgQ, msg, sizeof msg, 25) <= 0)
                continue;
            uint32_t type = 0;
            memcpy(&type, msg, sizeof type);
            if (type != TASK_MSG_TIMER_TICK)
                continue;
            ClockLock lock(testClock_->clock);
            kvt_PtpTimerListExpire(0);
            // Counted once per pass, after the callbacks have run. A pass calls a timer at most
            // once, so this can never be smaller than the number of calls of a single timer.
            ++timerTicks_;
        }
    }

    std::unique_ptr<kvt_TestClock> testClock_;
    std::thread clockTask_;
    std::atomic<bool> stop_{false};
    std::atomic<int> timerTicks_{0};
    std::deque<kvt_PtpTimerS> pool_;

    kvt_PtpTimerS &timer(const char *name, kvt_PtpTimerCallbackFnT callback)
    {
        pool_.emplace_back();
        nameTimer(pool_.back(), name, callback);
        return pool_.back();
    }
};

/* Over three seconds of real ticks, every timer has accumulated the time
 * that passed, to within about one tick. */
TEST_F(PtpTimerRealTick, TimersFollowTheMonotonicClock)
{
    kvt_PtpTimerS &every8 = timer("0:POLL8", nullptr);
    kvt_PtpTimerS &every125 = timer("0:POLL125", nullptr);
    kvt_PtpTimerS &everySecond = timer("0:POLL1S", nullptr);
    kvt_PtpTimerS &forty = timer("0:FORTY", countFortyMs);
    kvt_PtpTimerS &selfRestart = timer("0:SELF", restartSelf);
    struct Polled {
        kvt_PtpTimerS *timer;
        kvt_TimeStampS interval;
    };
    const Polled polled[] = {
        {&every8, interval(0, 8 * MS)}, {&every125, interval(0, 125 * MS)}, {&everySecond, interval(1, 0)}};
    fortyMsCalls = 0;
    selfRestartCalls = 0;

    const kvt_TimeStampS fortyMs = interval(0, 40 * MS), hundredMs = interval(0, 100 * MS);
    int64_t t0 = 0;
    {
        ClockLock lock(testClock_->clock);
        for (const Polled &p : polled)
            ASSERT_EQ(kvt_PtpTimerStart(0, p.timer, &p.interval, 0), KVT_OK);
        ASSERT_EQ(kvt_PtpTimerStart(0, &forty, &fortyMs, 0), KVT_OK);
        ASSERT_EQ(kvt_PtpTimerStart(0, &selfRestart, &hundredMs, 0), KVT_OK);
        // Read under the same lock as the starts, so no pass comes in between and all five timers
        // share this starting point.
        t0 = monotonicNs();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));

    // Held to the end of the test, so no pass can run the callbacks while the values are compared.
    ClockLock lock(testClock_->clock);
    const int64_t wall = monotonicNs() - t0;
    constexpr int64_t tick = KVT_PTP_TIMER_TICK_NS;
    for (const Polled &p : polled) {
        const int64_t period = static_cast<int64_t>(p.interval.secondsField.lo) * 1000000000 + p.interval.nanosecondsField;
        // Whole intervals already counted plus the part under way. The 125 ms timer with a count
        // of 23 and 120 ms elapsed has accumulated 2995 ms.
        const int64_t accumulated = static_cast<int64_t>(p.timer->expiredCount) * period +
                                    static_cast<int64_t>(p.timer->elapsed.secondsField.lo) * 1000000000 +
                                    p.timer->elapsed.nanosecondsField;
        /* At most the part of one tick before the start more; at most one
         * tick (plus a generous delay of the last tick) less. */
        EXPECT_LE(accumulated, wall + tick) << p.timer->name;
        EXPECT_GE(accumulated, wall - tick - 40 * static_cast<int64_t>(MS)) << p.timer->name;
    }
    // 3000 ms give 75 expected calls, so 60 to 76 are accepted.
    const int expectedForty = static_cast<int>(wall / (40 * static_cast<int64_t>(MS)));
    EXPECT_LE(fortyMsCalls.load(), expectedForty + 1);
    EXPECT_GE(fortyMsCalls.load(), expectedForty * 8 / 10);
    /* Restarting itself from its callback, it keeps running at about its period. */
    EXPECT_EQ(kvt_PtpTimerActive(&selfRestart), KVT_TRUE);
    // Each restart begins again from 0, so 100 ms takes 13 ticks, or 104 ms, and about 28 calls
    // fit into 3 s. The limits of 130 ms and 96 ms per call allow 23 to 31.
    EXPECT_GE(selfRestartCalls.load(), static_cast<int>(wall / (130 * static_cast<int64_t>(MS))));
    EXPECT_LE(selfRestartCalls.load(), static_cast<int>(wall / (96 * static_cast<int64_t>(MS))));
    EXPECT_GE(timerTicks_.load(), fortyMsCalls.load());

    const std::vector<pid_t> tids = kvt_TestThreadsNamed("tPtpTimerkvt");
    ASSERT_EQ(tids.size(), 1u);
    EXPECT_EQ(sched_getscheduler(tids[0]), SCHED_FIFO);
}

/* Context switches of one thread of this process so far. */
long threadSwitches(pid_t tid)
{
    // Linux lists each thread of the process here. If the thread is gone the file does not open,
    // no line is read and the result is 0.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    long total = 0;
    std::string line;
    // rfind() with position 0 matches only at the start of the line. Both kinds of switch are
    // added up, so it does not matter whether the thread slept or was pushed aside.
    while (std::getline(in, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            total += std::stol(line.substr(line.find(':') + 1));
    return total;
}

// 0 means that no call has been seen yet.
std::atomic<int64_t> firstCallNs{0};
void noteFirstCall(kvt_PtpTimerS *)
{
    int64_t none = 0;
    // Stores the time only while the value is still 0, so later calls leave the first time in
    // place.
    firstCallNs.compare_exchange_strong(none, monotonicNs());
}

/* With only second timers running, the 8 ms ticks in between do not
 * fire: the signal task and the timer task wake about once a second
 * instead of 125 times. A timer started between two hand-overs still expires one period
 * after its start (it is credited from the tick before its start, not from
 * the last hand-over), and the second timer keeps its rate. */
TEST_F(PtpTimerRealTick, TicksWithNothingDueDoNotWakeTheTimerTask)
{
    // Reuses the counter of the 40 ms timer; here fortyMsCalls counts whole seconds.
    kvt_PtpTimerS &second = timer("0:SECOND", countFortyMs);
    kvt_PtpTimerS &late = timer("0:LATE", noteFirstCall);
    fortyMsCalls = 0;
    firstCallNs = 0;
    const std::vector<pid_t> tids = kvt_TestThreadsNamed("tPtpTimerkvt");
    ASSERT_EQ(tids.size(), 1u);
    const kvt_TimeStampS oneSecond = interval(1, 0), twoHundredMs = interval(0, 200 * MS);
    {
        ClockLock lock(testClock_->clock);
        ASSERT_EQ(kvt_PtpTimerStart(0, &second, &oneSecond, 0), KVT_OK);
    }
    const std::vector<pid_t> signalTids = kvt_TestThreadsNamed("kvOsSignalTask");
    ASSERT_EQ(signalTids.size(), 1u);
    // The second timer has expired once by now, so the counting window opens between two of its
    // expiries and leaves out the switches caused by starting up.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long switches0 = threadSwitches(tids[0]);
    const long signalSwitches0 = threadSwitches(signalTids[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); /* half-way between two hand-overs */
    int64_t lateStart = 0;
    {
        ClockLock lock(testClock_->clock);
        ASSERT_EQ(kvt_PtpTimerStart(0, &late, &twoHundredMs, 0), KVT_OK);
        lateStart = monotonicNs();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    {
        ClockLock lock(testClock_->clock);
        kvt_PtpTimerStop(&late);
    }
    const long handedOver = threadSwitches(tids[0]) - switches0;
    const long signalled = threadSwitches(signalTids[0]) - signalSwitches0;
    /* 2.5 s: the second timer, the 200 ms timer for 2.1 s and the once-a-second
     * pass, far below the 312 ticks of the window. The ticks with nothing
     * due never fire: the signal task sleeps through them too. */
    EXPECT_LE(handedOver, 40);
    EXPECT_LE(signalled, 40);
    ASSERT_NE(firstCallNs.load(), 0);
    const int64_t firstAfter = firstCallNs.load() - lateStart;
    // The timer is credited with the part of a tick before its start, so it may come up to 8 ms
    // early, at 192 ms. Credit from the last hand-over, some 900 ms back, would have made it
    // expire almost at once.
    EXPECT_GE(firstAfter, 200 * static_cast<int64_t>(MS) - KVT_PTP_TIMER_TICK_NS);
    EXPECT_LE(firstAfter, 400 * static_cast<int64_t>(MS));
    // The timer runs for about 4 s in all (1.5 + 0.4 + 2.1), so 4 calls are expected, give or take
    // one.
    EXPECT_GE(fortyMsCalls.load(), 3);
    EXPECT_LE(fortyMsCalls.load(), 5);
}

} // namespace
