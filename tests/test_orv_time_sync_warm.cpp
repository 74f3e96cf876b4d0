/* Warm start and stop of the board's time services on the simulated PHC and
 * PPS (real time, pseudo-terminals for the serial ports): both engines come
 * up and go down together, PHC 0 is seeded with the CPU seconds, a second
 * start is refused before anything is replaced, and a stop after a start
 * leaves no task, descriptor, timer or mutex behind, twice over. Also the
 * LTC offset update and the board's PTP transport hooks. */
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "kvt_ExamplePtpOps.h"
#include "kvt_OrvPtpHooks.h"
#include "kvt_OrvTimeSyncPhc.h"
#include "kvt_OrvTimeSyncAlarm.h"
#include "kvt_OrvTimeSyncWarm.h"
#include "kvt_TestLogFile.h"
#include "kvt_TestTodBoard.h"

namespace {

/* Entries of a /proc/self directory (".", ".." not counted). */
int procEntries(const char *dir)
{
    DIR *d = opendir(dir);
    if (d == nullptr)
        return -1;
    int n = 0;
    while (const struct dirent *e = readdir(d)) {
        if (e->d_name[0] != '.')
            ++n;
    }
    closedir(d);
    return n - (std::string(dir) == "/proc/self/fd" ? 1 : 0); /* the directory's own descriptor */
}

/* POSIX timers of the process ("ID:" lines of /proc/self/timers). */
int timerCount()
{
    std::ifstream f("/proc/self/timers");
    int n = 0;
    for (std::string line; std::getline(f, line);) {
        if (line.compare(0, 3, "ID:") == 0)
            ++n;
    }
    return n;
}

struct ProcCounts {
    int fds;
    int tasks;
    int timers;
};

ProcCounts procCounts()
{
    return {procEntries("/proc/self/fd"), procEntries("/proc/self/task"), timerCount()};
}

/* A PPS latch that shows no new edge until a wall-clock time. */
std::atomic<int64_t> noEdgeUntilNs{0};

int64_t wallNs()
{
    struct timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

int lateIoctl(int fd, unsigned long request, void *arg)
{
    if (wallNs() < noEdgeUntilNs.load()) {
        auto *rec = static_cast<ov_ptp_pps_time_ty *>(arg);
        rec->pps_time.tv_sec = 1000;
        rec->pps_time.tv_nsec = 0;
        return 0;
    }
    return kvt_OrvPpsLatchOpsSim.ioctl(fd, request, arg);
}
const kvt_OrvPpsLatchOpsS lateLatch = {"sim+late", kvt_OrvPpsLatchOpsSim.open, kvt_OrvPpsLatchOpsSim.close, lateIoctl};

std::string printed(kvt_TestFdCapture &out)
{
    fflush(stdout);
    return out.text();
}

/* PHC 0 was set to read the CPU seconds at the edge after the start: from
 * then on it reads one second less than the CPU clock at each edge (the
 * sample's CPU time is taken just after its edge). Waits for such a sample
 * among the next three: an edge latched just before the set may still be
 * published once after it. */
bool waitSeededSample(kvt_OrvTimeSampleS *s)
{
    if (kvt_PHXQ_time_sample_get(s) != KVT_OK)
        return false;
    for (int i = 0; i < 3; ++i) {
        if (!kvt_TestWaitSample(s->sampleCount, s, 5000))
            return false;
        if (kvt_U64ToNative(s->latchedSec) + 1 == s->cpuTime.seconds)
            return true;
    }
    return false;
}

/* The services' handles all gone. */
void expectStopped()
{
    const kvt_OrvTimeEngineS *e = kvt_OrvTimeEngineGet();
    EXPECT_EQ(e->taskId, nullptr);
    EXPECT_EQ(e->phcClockMutex, nullptr);
    EXPECT_EQ(e->timeSampleMutex, nullptr);
    EXPECT_EQ(e->stepTimeMutex, nullptr);
    EXPECT_EQ(e->wakeMsgQ.load(), nullptr);
    EXPECT_EQ(kvt_PHXQ_get_step_time_ready(), 0u);
    EXPECT_FALSE(kvt_OrvTodEngineRunning());
    const kvt_OrvTodEngineS *t = kvt_OrvTodEngineGet();
    EXPECT_EQ(t->ppsFd, -1);
    EXPECT_EQ(t->extTodFd, -1);
}

class OrvTimeSyncWarm : public ::testing::Test {
protected:
    void SetUp() override
    {
        tb_ = std::make_unique<kvt_TestTodBoard>();
        ASSERT_TRUE(tb_->ext().ok());
    }
    void TearDown() override
    {
        /* Whatever a failed test left running. */
        if (kvt_PHXQ_get_step_time_ready() != 0 || kvt_OrvTodEngineRunning())
            OrvTimeSyncPhxqWarmStop();
        kvt_PHXQ_phc_clock_mutex_delete();
        tb_.reset();
    }
    std::unique_ptr<kvt_TestTodBoard> tb_;
};

TEST_F(OrvTimeSyncWarm, StartAndStopTwiceLeaveNothingBehind)
{
    const ProcCounts before = procCounts();
    ASSERT_GT(before.fds, 0);
    ASSERT_GT(before.tasks, 0);
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        const size_t sentences = tb_->count();
        std::string text;
        kvt_StatusE started = KVT_ERROR;
        {
            kvt_TestFdCapture out(1);
            started = OrvTimeSyncPhxqWarmStart();
            text = printed(out);
        }
        ASSERT_EQ(started, KVT_OK) << text;
        EXPECT_NE(text.find("OrvTimeSyncPhxqWarmStart():  Exiting status=0\n"), std::string::npos) << text;
        /* Both engines run, with the PHC clock mutex. */
        const kvt_OrvTimeEngineS *e = kvt_OrvTimeEngineGet();
        EXPECT_NE(e->phcClockMutex, nullptr);
        EXPECT_EQ(kvt_PHXQ_get_step_time_ready(), 1u);
        EXPECT_TRUE(kvt_OrvTodEngineRunning());
        /* PHC 0 reads the CPU seconds of the start at the edge after it. */
        kvt_OrvTimeSampleS s{};
        EXPECT_TRUE(waitSeededSample(&s)) << s.latchedSec.lo << " at CPU " << s.cpuTime.seconds;
        /* The ToD engine writes its sentences. */
        EXPECT_TRUE(tb_->waitCount(sentences + 1, 8000));

        /* A second start is refused and replaces nothing. */
        void *const mutex = e->phcClockMutex;
        void *const timeTask = e->taskId;
        void *const todTask = kvt_OrvTodEngineGet()->taskId.load();
        {
            kvt_TestFdCapture out(1);
            started = OrvTimeSyncPhxqWarmStart();
            text = printed(out);
        }
        EXPECT_EQ(started, KVT_MULTIPLE_INIT_ATTEMPT);
        EXPECT_NE(text.find("OrvTimeSyncPhxqWarmStart():  Exiting status=2006\n"), std::string::npos) << text;
        EXPECT_EQ(e->phcClockMutex, mutex);
        EXPECT_EQ(e->taskId, timeTask);
        EXPECT_EQ(kvt_OrvTodEngineGet()->taskId.load(), todTask);
        const uint32_t seen = s.sampleCount;
        EXPECT_TRUE(kvt_TestWaitSample(seen, &s, 5000)) << "the time engine still samples";
        EXPECT_TRUE(tb_->waitCount(tb_->count(), 8000)) << "the ToD engine still writes";

        EXPECT_EQ(OrvTimeSyncPhxqWarmStop(), KVT_OK);
        expectStopped();
        const ProcCounts after = procCounts();
        EXPECT_EQ(after.fds, before.fds) << "descriptors";
        EXPECT_EQ(after.tasks, before.tasks) << "threads";
        EXPECT_EQ(after.timers, before.timers) << "timers";
        /* Nothing writes any more. */
        const size_t stopped = tb_->count();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(tb_->count(), stopped);
    }
}

TEST_F(OrvTimeSyncWarm, StartWaitsForTheFirstSampleBeyondTheSettlingTime)
{
    /* No edge for 3.5 s after the start: the time engine's first sample
     * comes after the 2 s settling time; the PHC seconds are still set. */
    ASSERT_EQ(kvt_OrvPpsLatchOpsSet(&lateLatch), KVT_OK);
    const int64_t start = wallNs();
    noEdgeUntilNs.store(start + 3500000000LL);
    const kvt_StatusE started = OrvTimeSyncPhxqWarmStart();
    const int64_t took = wallNs() - start;
    EXPECT_EQ(started, KVT_OK);
    EXPECT_GT(took, 3500000000LL);
    kvt_OrvTimeSampleS s{};
    EXPECT_TRUE(waitSeededSample(&s)) << s.latchedSec.lo << " at CPU " << s.cpuTime.seconds;
    EXPECT_EQ(OrvTimeSyncPhxqWarmStop(), KVT_OK);
    expectStopped();
    noEdgeUntilNs.store(0);
}

TEST_F(OrvTimeSyncWarm, StopWithoutStartStopsTheAlarmMonitorAndTouchesNoMutex)
{
    OrvAlarmMonitorPeriodMsSet(60000);
    ASSERT_EQ(kvt_alarm_monitor_task_start(), KVT_OK);
    EXPECT_EQ(OrvTimeSyncPhxqWarmStop(), KVT_OK);
    EXPECT_EQ(kvt_alarm_monitor_task_running(), 0u);
    expectStopped();
    OrvAlarmMonitorPeriodMsSet(0);
}

TEST_F(OrvTimeSyncWarm, StartIsRefusedWhileAnEngineRunsBeforeTheMutexIsMade)
{
    ASSERT_EQ(kvt_PHXQ_time_engine_start(), KVT_OK);
    EXPECT_EQ(OrvTimeSyncPhxqWarmStart(), KVT_MULTIPLE_INIT_ATTEMPT);
    EXPECT_EQ(kvt_OrvTimeEngineGet()->phcClockMutex, nullptr);
    EXPECT_FALSE(kvt_OrvTodEngineRunning());
    EXPECT_EQ(kvt_PHXQ_time_engine_stop(), KVT_OK);
    /* A PHC clock mutex made elsewhere also refuses the start and stays. */
    ASSERT_EQ(kvt_PHXQ_phc_clock_mutex_create(), KVT_OK);
    void *const mutex = kvt_OrvTimeEngineGet()->phcClockMutex;
    EXPECT_EQ(OrvTimeSyncPhxqWarmStart(), KVT_MULTIPLE_INIT_ATTEMPT);
    EXPECT_EQ(kvt_OrvTimeEngineGet()->phcClockMutex, mutex);
    EXPECT_EQ(kvt_PHXQ_get_step_time_ready(), 0u);
    EXPECT_EQ(kvt_PHXQ_phc_clock_mutex_delete(), KVT_OK);
}

/* ---- LTC offset update ---- */

class OrvLtcOffset : public ::testing::Test {
protected:
    void SetUp() override { board_ = std::make_unique<kvt_TestSimBoard>(); }
    void TearDown() override
    {
        kvt_PHXQ_time_engine_stop();
        board_.reset();
    }
    std::unique_ptr<kvt_TestSimBoard> board_;
};

TEST_F(OrvLtcOffset, StepsThePhcAndLogsFiveLatchedTimes)
{
    ASSERT_EQ(kvt_PHXQ_time_engine_start(), KVT_OK);
    kvt_OrvTimeSampleS s{};
    ASSERT_TRUE(kvt_TestWaitSample(0, &s, 5000));
    struct Case {
        int32_t offset;
        uint32_t inct;
        int64_t stepNs;
    };
    const Case cases[] = {
        {1, 0, -1}, {1, 7, 1}, {-250, 3, -250}, {0, 5, 0}, {250000000, 0, 250000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        int64_t a = 0, b = 0;
        ASSERT_EQ(kvt_OrvSimPhcOffsetGet(0, &a), KVT_OK);
        std::string text;
        {
            kvt_TestFdCapture out(1);
            OrvUpdateLTCOffset(c.offset, c.inct);
            text = printed(out);
        }
        ASSERT_EQ(kvt_OrvSimPhcOffsetGet(0, &b), KVT_OK);
        EXPECT_EQ(b - a, c.stepNs);
        EXPECT_NE(text.find("OrvUpdateLTCOffset(): Entry offset=" + std::to_string(c.offset) +
                            " inct=" + std::to_string(c.inct)),
                  std::string::npos)
            << text;
        size_t lines = 0;
        for (size_t p = text.find("OrvUpdateLTCOffset(): PPS time "); p != std::string::npos;
             p = text.find("OrvUpdateLTCOffset(): PPS time ", p + 1))
            ++lines;
        /* A read right after a step finds no sample yet: one of the five may
         * be the read failure. */
        size_t failures = 0;
        for (size_t p = text.find("OrvUpdateLTCOffset(): Error reading latched time"); p != std::string::npos;
             p = text.find("OrvUpdateLTCOffset(): Error reading latched time", p + 1))
            ++failures;
        EXPECT_EQ(lines + failures, 5u) << text;
        EXPECT_GE(lines, 3u) << text;
        EXPECT_EQ(text.find("Error setting step time"), std::string::npos) << text;
    }
}

TEST_F(OrvLtcOffset, WithoutTheTimeEngineEveryStepFailsAndIsLogged)
{
    std::string text;
    {
        kvt_TestFdCapture out(1);
        OrvUpdateLTCOffset(-5, 0);
        text = printed(out);
    }
    EXPECT_NE(text.find("OrvUpdateLTCOffset(): Error setting step time"), std::string::npos) << text;
    size_t failures = 0;
    for (size_t p = text.find("OrvUpdateLTCOffset(): Error reading latched time"); p != std::string::npos;
         p = text.find("OrvUpdateLTCOffset(): Error reading latched time", p + 1))
        ++failures;
    EXPECT_EQ(failures, 5u) << text;
    int64_t offset = 0;
    ASSERT_EQ(kvt_OrvSimPhcOffsetGet(0, &offset), KVT_OK);
    EXPECT_EQ(offset, 0);
}

/* ---- transport hooks ---- */

TEST(OrvPtpHooks, PassEveryMessageAndAreTheApplicationsDefaults)
{
    const uint8_t msg[44] = {0x00, 0x02};
    EXPECT_EQ(examplePtpTxHook(msg, sizeof msg), 0);
    EXPECT_EQ(examplePtpRxHook(msg, sizeof msg, nullptr), 0);
    EXPECT_EQ(examplePtpPortRxHook(msg, sizeof msg, msg), 0);
    EXPECT_EQ(examplePtpTxHook(nullptr, 0), 0);
    const examplePtpBoardOpsS *ops = examplePtpBoardOpsAbsent();
    EXPECT_EQ(ops->txHook, &examplePtpTxHook);
    EXPECT_EQ(ops->rxHook, &examplePtpRxHook);
    EXPECT_EQ(ops->portRxHook, &examplePtpPortRxHook);
}

} // namespace
