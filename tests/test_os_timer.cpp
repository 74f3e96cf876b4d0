#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fstream>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>

#include "kvt_OsSignal.h"
#include "kvt_OsTask.h"
#include "kvt_OsTimer.h"

namespace {

constexpr int SIG_PTP_TICK = 63;
constexpr int SIG_PKR = 62;
constexpr int SIG_SETTLING = 54;

bool fifoAllowed()
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    struct sched_param param{};
    param.sched_priority = KVT_OS_SIGNAL_TASK_PRIORITY;
    pthread_attr_setschedparam(&attr, &param);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, [](void *) -> void * { return nullptr; }, nullptr);
    pthread_attr_destroy(&attr);
    if (rc == 0)
        pthread_join(thread, nullptr);
    return rc == 0;
}

int64_t nowMs()
{
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/* POSIX timers the process holds, as the kernel lists them. */
int processTimers()
{
    std::ifstream in("/proc/self/timers");
    int count = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("ID:", 0) == 0)
            ++count;
    return count;
}

bool timerListAvailable()
{
    return std::ifstream("/proc/self/timers").good();
}

/* What the timer callouts saw. */
std::atomic<int> fired{0};
std::atomic<int> wrongThread{0};
std::atomic<int> wrongArgs{0};
std::atomic<int> lastSignal{0};
std::atomic<int64_t> firstFiredMs{0};

void countingCallout(int sigNum, int param)
{
    char name[17] = {};
    prctl(PR_GET_NAME, name);
    if (std::string(name) != "kvOsSignalTask")
        ++wrongThread;
    if (param != 0)
        ++wrongArgs;
    lastSignal = sigNum;
    if (fired++ == 0)
        firstFiredMs = nowMs();
}

void (*dispositionOf(int sigNum))(int)
{
    struct sigaction sa{};
    sigaction(sigNum, nullptr, &sa);
    return sa.sa_handler;
}

class HwTimer : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (fifoAllowed())
            taskStarted = osSignalTaskStart() == KVT_OK;
    }
    static void TearDownTestSuite()
    {
        if (taskStarted)
            osSignalTaskStop();
        taskStarted = false;
    }
    void SetUp() override
    {
        if (!taskStarted)
            GTEST_SKIP() << "SCHED_FIFO threads are not permitted here";
        fired = 0;
        wrongThread = 0;
        wrongArgs = 0;
        lastSignal = 0;
        firstFiredMs = 0;
    }
    static bool taskStarted;
};
bool HwTimer::taskStarted = false;

TEST_F(HwTimer, Periodic8msOnSignal63RunsAbout125TimesASecondInTheSignalTask)
{
    timer_t timer = nullptr;
    const int64_t t0 = nowMs();
    ASSERT_EQ(kvt_SetHWTimer(SIG_PTP_TICK, &timer, 8, countingCallout, 1), KVT_OK);
    EXPECT_NE(timer, nullptr);
    EXPECT_EQ(osSignalCalloutGet(SIG_PTP_TICK), countingCallout);
    osTaskDelay(2000);
    const int count = fired;
    const int64_t elapsed = nowMs() - t0;

    EXPECT_GE(count, elapsed / 8 / 2) << "elapsed " << elapsed << " ms";
    EXPECT_LE(count, elapsed / 8 + 2) << "elapsed " << elapsed << " ms";
    EXPECT_EQ(wrongThread, 0);
    EXPECT_EQ(wrongArgs, 0);
    EXPECT_EQ(lastSignal, SIG_PTP_TICK);

    /* A deleted timer never fires again. */
    ASSERT_EQ(kvt_DeleteHWTimer(SIG_PTP_TICK, &timer), KVT_OK);
    const int atDelete = fired;
    EXPECT_EQ(timer, nullptr);
    EXPECT_EQ(osSignalCalloutGet(SIG_PTP_TICK), nullptr);
    EXPECT_EQ(dispositionOf(SIG_PTP_TICK), SIG_IGN);
    osTaskDelay(300);
    EXPECT_EQ(fired, atDelete);
}

/* The handler runs in the signal task's thread: another thread of the
 * process that sleeps is never interrupted by the timer's signal. After the
 * signal task is stopped and started again (a new thread), the running
 * timer still reaches its callout there, and its deletion removes it. */
TEST_F(HwTimer, SignalsGoToTheSignalTaskThreadAlsoAfterItsRestart)
{
    timer_t timer = nullptr;
    ASSERT_EQ(kvt_SetHWTimer(SIG_PTP_TICK, &timer, 8, countingCallout, 1), KVT_OK);
    int interrupted = 0;
    for (int i = 0; i < 10; i++) {
        struct timespec nap{0, 50000000};
        if (nanosleep(&nap, nullptr) != 0 && errno == EINTR)
            ++interrupted;
    }
    EXPECT_EQ(interrupted, 0);
    EXPECT_GT(fired, 20);

    ASSERT_EQ(osSignalTaskStop(), 0);
    ASSERT_EQ(osSignalTaskStart(), KVT_OK);
    for (int i = 0; i < 100 && osSignalTaskRunning() == 0; i++)
        osTaskDelay(10);
    osTaskDelay(100);
    const int before = fired;
    osTaskDelay(500);
    EXPECT_GE(fired - before, 30) << "the timer follows the new signal task";
    EXPECT_EQ(wrongThread, 0);

    ASSERT_EQ(kvt_DeleteHWTimer(SIG_PTP_TICK, &timer), KVT_OK);
    EXPECT_EQ(timer, nullptr);
    const int atDelete = fired;
    osTaskDelay(200);
    EXPECT_EQ(fired, atDelete);
    if (timerListAvailable()) {
        /* Set and delete once more: no timer of the signal is left over. */
        const int base = processTimers();
        ASSERT_EQ(kvt_SetHWTimer(SIG_PTP_TICK, &timer, 8, countingCallout, 1), KVT_OK);
        ASSERT_EQ(kvt_DeleteHWTimer(SIG_PTP_TICK, &timer), KVT_OK);
        EXPECT_EQ(processTimers(), base);
    }
}

TEST_F(HwTimer, OneShotFiresOnceAfterItsDelay)
{
    timer_t timer = nullptr;
    const int64_t t0 = nowMs();
    ASSERT_EQ(kvt_SetHWTimer(SIG_SETTLING, &timer, 300, countingCallout, 0), KVT_OK);
    for (int i = 0; i < 300 && fired == 0; ++i)
        osTaskDelay(10);
    ASSERT_EQ(fired, 1);
    EXPECT_GE(firstFiredMs - t0, 300) << "a timer never fires early";
    osTaskDelay(500);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(lastSignal, SIG_SETTLING);
    EXPECT_EQ(wrongThread, 0);
    EXPECT_NE(timer, nullptr) << "a fired one-shot timer stays created until it is deleted";
    EXPECT_EQ(kvt_DeleteHWTimer(SIG_SETTLING, &timer), KVT_OK);
    EXPECT_EQ(timer, nullptr);
}

/* The next expiry of a set timer moves to an absolute monotonic time and
 * becomes a single one: a periodic timer stops ticking after it, a time
 * already past fires at once, and a later move takes the place of an
 * earlier one. Signals out of range and signals without a timer are refused. */
TEST_F(HwTimer, NextExpiryMovesToAnAbsoluteTimeAndFiresOnce)
{
    const auto monoNs = [] {
        struct timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
    };
    const struct {
        int signal;
        kvt_StatusE expected;
    } refusals[] = {{0, KVT_PARAMETER_INVALID}, {KVT_OS_SIGNAL_MAX + 1, KVT_PARAMETER_INVALID},
                    {-3, KVT_PARAMETER_INVALID}, {SIG_SETTLING, KVT_NOT_RUNNING}};
    for (const auto &r : refusals)
        EXPECT_EQ(kvt_HWTimerNextExpirySet(r.signal, monoNs() + 1000000), r.expected) << r.signal;

    timer_t timer = nullptr;
    ASSERT_EQ(kvt_SetHWTimer(SIG_PTP_TICK, &timer, 8, countingCallout, 1), KVT_OK);
    /* Periodic at first; then one expiry 300 ms ahead and nothing after it. */
    const uint64_t at = monoNs() + 300000000u;
    ASSERT_EQ(kvt_HWTimerNextExpirySet(SIG_PTP_TICK, at), KVT_OK);
    const int before = fired;
    osTaskDelay(200);
    EXPECT_EQ(fired, before) << "never early";
    for (int i = 0; i < 200 && fired == before; ++i)
        osTaskDelay(10);
    EXPECT_EQ(fired, before + 1);
    EXPECT_GE(monoNs(), at);
    osTaskDelay(200);
    EXPECT_EQ(fired, before + 1) << "a single expiry";

    /* Moved twice: only the last time counts. */
    ASSERT_EQ(kvt_HWTimerNextExpirySet(SIG_PTP_TICK, monoNs() + 100000000u), KVT_OK);
    ASSERT_EQ(kvt_HWTimerNextExpirySet(SIG_PTP_TICK, monoNs() + 400000000u), KVT_OK);
    osTaskDelay(250);
    EXPECT_EQ(fired, before + 1);
    for (int i = 0; i < 100 && fired == before + 1; ++i)
        osTaskDelay(10);
    EXPECT_EQ(fired, before + 2);

    /* A time already past (and zero) fires at once. */
    for (uint64_t past : {monoNs() - 5000000u, uint64_t{0}}) {
        const int n = fired;
        ASSERT_EQ(kvt_HWTimerNextExpirySet(SIG_PTP_TICK, past), KVT_OK);
        for (int i = 0; i < 100 && fired == n; ++i)
            osTaskDelay(5);
        EXPECT_EQ(fired, n + 1) << past;
    }
    EXPECT_EQ(wrongThread, 0);
    ASSERT_EQ(kvt_DeleteHWTimer(SIG_PTP_TICK, &timer), KVT_OK);
    EXPECT_EQ(kvt_HWTimerNextExpirySet(SIG_PTP_TICK, monoNs()), KVT_NOT_RUNNING);
}

TEST_F(HwTimer, ZeroPeriodNeverFires)
{
    timer_t timer = nullptr;
    ASSERT_EQ(kvt_SetHWTimer(SIG_SETTLING, &timer, 0, countingCallout, 1), KVT_OK);
    osTaskDelay(200);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(kvt_DeleteHWTimer(SIG_SETTLING, &timer), KVT_OK);
}

TEST_F(HwTimer, DeleteWithoutTimerStillIgnoresAndUnregistersTheSignal)
{
    ASSERT_EQ(osSignalHandlerRegister(SIG_SETTLING, countingCallout), KVT_OK);
    timer_t timer = nullptr;
    EXPECT_EQ(kvt_DeleteHWTimer(SIG_SETTLING, &timer), KVT_OK);
    EXPECT_EQ(timer, nullptr);
    EXPECT_EQ(osSignalCalloutGet(SIG_SETTLING), nullptr);
    EXPECT_EQ(dispositionOf(SIG_SETTLING), SIG_IGN);

    testing::internal::CaptureStderr();
    EXPECT_EQ(kvt_DeleteHWTimer(SIG_SETTLING, nullptr), KVT_INVALID_POINTER);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid pointer: timerId"), std::string::npos);
}

TEST_F(HwTimer, Signal62DeletedFlagFollowsSetAndDelete)
{
    timer_t timer = nullptr;
    ASSERT_EQ(kvt_SetHWTimer(SIG_PKR, &timer, 1000, countingCallout, 1), KVT_OK);
    EXPECT_EQ(OrvDeleteSig62Timer, 0u);
    ASSERT_EQ(kvt_DeleteHWTimer(SIG_PKR, &timer), KVT_OK);
    EXPECT_EQ(OrvDeleteSig62Timer, 1u);
    ASSERT_EQ(kvt_SetHWTimer(SIG_PKR, &timer, 1000, countingCallout, 1), KVT_OK);
    EXPECT_EQ(OrvDeleteSig62Timer, 0u);
    ASSERT_EQ(kvt_DeleteHWTimer(SIG_PKR, &timer), KVT_OK);
}

/* Setting a timer again never leaves the earlier one running unseen. */
TEST_F(HwTimer, SettingAgainReplacesTheRunningTimer)
{
    if (!timerListAvailable())
        GTEST_SKIP() << "/proc/self/timers is not available";
    timer_t timer = nullptr;
    /* the module may hold one unarmed timer of its own from its first set */
    ASSERT_EQ(kvt_SetHWTimer(SIG_PTP_TICK, &timer, 8, countingCallout, 1), KVT_OK);
    ASSERT_EQ(kvt_DeleteHWTimer(SIG_PTP_TICK, &timer), KVT_OK);
    const int base = processTimers();

    ASSERT_EQ(kvt_SetHWTimer(SIG_PTP_TICK, &timer, 8, countingCallout, 1), KVT_OK);
    EXPECT_EQ(processTimers(), base + 1);
    const timer_t first = timer;
    ASSERT_EQ(kvt_SetHWTimer(SIG_PTP_TICK, &timer, 8, countingCallout, 1), KVT_OK)
        << "the handle still holds the running timer";
    EXPECT_EQ(processTimers(), base + 1);
    osTaskDelay(200);
    EXPECT_GT(fired, 0) << "the new timer runs";

    /* A caller that forgot its handle (a fired one-shot whose record was
     * cleared) and sets the signal again. */
    timer_t forgotten = nullptr;
    ASSERT_EQ(kvt_SetHWTimer(SIG_PTP_TICK, &forgotten, 8, countingCallout, 1), KVT_OK);
    EXPECT_EQ(processTimers(), base + 1);

    /* Stale handles of replaced timers are not passed to the system again. */
    timer_t stale = first;
    EXPECT_EQ(kvt_DeleteHWTimer(SIG_PTP_TICK, &stale), KVT_OK);
    EXPECT_EQ(stale, nullptr);
    EXPECT_EQ(processTimers(), base) << "deleting the signal removes its timer";
    EXPECT_EQ(kvt_DeleteHWTimer(SIG_PTP_TICK, &timer), KVT_OK);
    EXPECT_EQ(kvt_DeleteHWTimer(SIG_PTP_TICK, &forgotten), KVT_OK);
    EXPECT_EQ(processTimers(), base);

    /* The same for a one-shot that fired and stays created. */
    timer_t oneShot = nullptr;
    ASSERT_EQ(kvt_SetHWTimer(SIG_SETTLING, &oneShot, 20, countingCallout, 0), KVT_OK);
    osTaskDelay(100);
    oneShot = nullptr;
    ASSERT_EQ(kvt_SetHWTimer(SIG_SETTLING, &oneShot, 20, countingCallout, 0), KVT_OK);
    EXPECT_EQ(processTimers(), base + 1);
    EXPECT_EQ(kvt_DeleteHWTimer(SIG_SETTLING, &oneShot), KVT_OK);
    EXPECT_EQ(processTimers(), base);
}

/* Every argument error of kvt_SetHWTimer ends the process with its report;
 * a signal number outside the callout table is refused before it is used. */
TEST(HwTimerDeathTest, ArgumentErrorsAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    timer_t timer = nullptr;
    struct Case {
        int sigNum;
        timer_t *timerId;
        osSignalCalloutFnT callout;
        const char *report;
    } cases[] = {
        {0, &timer, countingCallout, "Fatal Error: \"kvt_SetHWTimer: NO rtSignal\""},
        {SIG_PTP_TICK, nullptr, countingCallout, "Fatal Error: \"kvt_SetHWTimer: NULL timerId\""},
        {SIG_PTP_TICK, &timer, nullptr, "Fatal Error: \"kvt_SetHWTimer: NULL callout\""},
        {65, &timer, countingCallout, "Fatal Error: \"kvt_SetHWTimer: osSignalHandlerRegister\\(\\) failed\""},
        {-3, &timer, countingCallout, "Fatal Error: \"kvt_SetHWTimer: osSignalHandlerRegister\\(\\) failed\""},
        {SIGKILL, &timer, countingCallout, "Fatal Error: \"kvt_SetHWTimer: osSignalHandlerRegister\\(\\) failed\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.report);
        EXPECT_DEATH(kvt_SetHWTimer(c.sigNum, c.timerId, 8, c.callout, 1), c.report);
    }
}

} // namespace
