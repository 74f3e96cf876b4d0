/* The board's PHC time engine on the simulated PHC and PPS (real time): one
 * sample per edge shortly after it, the PHC it samples, set at the next
 * edge, steps and the invalid sample after them, time to the edge, a
 * missing PPS, alignment, PHY LTC and the CPU time to the PHC. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "kvt_TestBoardTime.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t NS = 1000000000LL;

/* Nanoseconds from a to b on a circle of one second (-0.5 s .. 0.5 s). */
int64_t circularNs(int64_t a, int64_t b)
{
    int64_t d = (b - a) % NS;
    if (d >= NS / 2)
        d -= NS;
    if (d < -NS / 2)
        d += NS;
    return d;
}

/* Simulated tables with a programmable extra on the PHC reading and a latch
 * that can be frozen (no PPS). */
std::atomic<int64_t> extraNs{0};
std::atomic<bool> frozen{false};

int extraGetTime(clockid_t id, struct timespec *ts)
{
    const int rc = kvt_OrvPhcOpsSim.getTime(id, ts);
    const int64_t t = static_cast<int64_t>(ts->tv_sec) * NS + ts->tv_nsec + extraNs.load();
    ts->tv_sec = t / NS;
    ts->tv_nsec = t % NS;
    return rc;
}

int frozenIoctl(int fd, unsigned long request, void *arg)
{
    if (!frozen.load())
        return kvt_OrvPpsLatchOpsSim.ioctl(fd, request, arg);
    auto *rec = static_cast<ov_ptp_pps_time_ty *>(arg);
    rec->pps_time.tv_sec = 1000;
    rec->pps_time.tv_nsec = 0;
    return 0;
}

/* A latch read just before the PHC's whole second that returns 30 ms later,
 * after the edge: what an engine that woke late reads first. */
std::atomic<bool> early{false};

int earlyIoctl(int fd, unsigned long request, void *arg)
{
    int64_t phc = 0;
    if (early.load() && kvt_OrvSimPhcTimeGet(0, &phc) == KVT_OK && phc % NS > 975000000)
        std::this_thread::sleep_for(std::chrono::nanoseconds(NS - phc % NS + 20000000));
    return kvt_OrvPpsLatchOpsSim.ioctl(fd, request, arg);
}

const kvt_OrvPhcOpsS extraPhc = {"sim+extra",
                                 kvt_OrvPhcOpsSim.open,
                                 kvt_OrvPhcOpsSim.close,
                                 kvt_OrvPhcOpsSim.getCaps,
                                 extraGetTime,
                                 kvt_OrvPhcOpsSim.setTime,
                                 kvt_OrvPhcOpsSim.adjTime};
const kvt_OrvPpsLatchOpsS earlyLatch = {"sim+early", kvt_OrvPpsLatchOpsSim.open, kvt_OrvPpsLatchOpsSim.close,
                                        earlyIoctl};
const kvt_OrvPpsLatchOpsS frozenLatch = {"sim+frozen", kvt_OrvPpsLatchOpsSim.open, kvt_OrvPpsLatchOpsSim.close,
                                         frozenIoctl};

class OrvTimeEngine : public ::testing::Test {
protected:
    void SetUp() override { startEngine(); }
    void TearDown() override
    {
        EXPECT_EQ(kvt_PHXQ_time_engine_stop(), KVT_OK);
        kvt_PHXQ_phc_clock_mutex_delete();
        int32_t zero = 0;
        kvt_PHC_clock_cmd(KVT_PHC_CMD_SET_CLOCK_NO, &zero);
        extraNs.store(0);
        frozen.store(false);
    }
    virtual void startEngine()
    {
        board_ = std::make_unique<kvt_TestSimBoard>();
        ASSERT_EQ(kvt_PHXQ_time_engine_start(), KVT_OK);
    }
    /* The next sample after the current one. */
    kvt_OrvTimeSampleS nextSample()
    {
        kvt_OrvTimeSampleS now{};
        kvt_PHXQ_time_sample_get(&now);
        kvt_OrvTimeSampleS s{};
        EXPECT_TRUE(kvt_TestWaitSample(now.sampleCount, &s));
        return s;
    }
    int64_t phcOffset(int32_t n = 0)
    {
        int64_t o = 0;
        kvt_OrvSimPhcOffsetGet(n, &o);
        return o;
    }
    std::unique_ptr<kvt_TestSimBoard> board_;
};

TEST_F(OrvTimeEngine, StartsOnceAndStopsTwice)
{
    EXPECT_EQ(kvt_PHXQ_time_engine_start(), KVT_MULTIPLE_INIT_ATTEMPT);
    EXPECT_EQ(kvt_PHXQ_get_step_time_ready(), 1u);
    kvt_OrvTimeSampleS s{};
    ASSERT_TRUE(kvt_TestWaitSample(0, &s));
    EXPECT_EQ(kvt_PHXQ_time_engine_stop(), KVT_OK);
    EXPECT_EQ(kvt_PHXQ_get_step_time_ready(), 0u);
    EXPECT_FALSE(kvt_OrvTimeEngineActive());
    kvt_U64S sec{};
    uint32_t ns = 0;
    EXPECT_EQ(kvt_PHXQ_get_latched_time(&sec, &ns), KVT_NOT_RUNNING);
    EXPECT_EQ(kvt_PHXQ_time_engine_wakeup(), KVT_NOT_INITIALISED);
    ASSERT_EQ(kvt_PHXQ_time_engine_start(), KVT_OK); /* the fixture stops it */
}

TEST_F(OrvTimeEngine, SetsThePhcToTheCpuTimeAndPublishesOneSamplePerEdgeShortlyAfterIt)
{
    kvt_OrvTimeSampleS first = nextSample();
    for (int i = 0; i < 3; ++i) {
        const kvt_OrvTimeSampleS s = nextSample();
        EXPECT_EQ(s.sampleCount, first.sampleCount + 1);
        EXPECT_EQ(kvt_U64ToNative(s.latchedSec), kvt_U64ToNative(first.latchedSec) + 1);
        /* The PHC was set to the CPU time: edges at whole CPU seconds. */
        EXPECT_NEAR(static_cast<double>(s.latchedSec.lo), static_cast<double>(s.cpuTime.seconds), 1.0);
        /* About 13 ms: the engine wakes 12 ms before the edge (in whole
         * ticks of 4 ms) and polls again 25 ms later. */
        EXPECT_GT(s.cpuTime.nanoseconds, 5000000u);
        EXPECT_LT(s.cpuTime.nanoseconds, 80000000u);
        first = s;
    }
    kvt_U64S sec{};
    uint32_t ns = 0;
    ASSERT_EQ(kvt_PHXQ_get_latched_time(&sec, &ns), KVT_OK);
    EXPECT_EQ(kvt_PHXQ_time_engine_wakeup(), KVT_OK);
}

class OrvTimeEnginePhc1 : public OrvTimeEngine {
protected:
    void startEngine() override
    {
        board_ = std::make_unique<kvt_TestSimBoard>(0, 250000000);
        int32_t one = 1;
        ASSERT_EQ(kvt_PHC_clock_cmd(KVT_PHC_CMD_SET_CLOCK_NO, &one), KVT_OK);
        ASSERT_EQ(kvt_PHXQ_time_engine_start(), KVT_OK);
    }
};

TEST_F(OrvTimeEnginePhc1, SamplesTheConfiguredPhcAndDerivesTheInputPhase)
{
    const kvt_OrvTimeSampleS s = nextSample();
    /* PHC 1 was set to the CPU time; its PPS comes at whole seconds of its
     * simulated clock, which runs 250 ms ahead: the edges fall at about .750
     * of the PHC (PHC 0 would latch whole seconds). Exactly: at its offset
     * to that clock, which also holds the time the set itself took. */
    const int64_t edgeNs = ((phcOffset(1) % NS) + NS) % NS;
    EXPECT_EQ(static_cast<int64_t>(s.latchedNs), edgeNs);
    /* The set put a CPU time read just before it on the PHC: the PHC lags
     * the CPU time by the time the set took (a few microseconds, tens of
     * milliseconds on a loaded host under a sanitizer), never leads it. */
    EXPECT_LE(edgeNs, 750000000 + 1000000) << "PHC 1 set to the CPU time";
    EXPECT_GT(edgeNs, 500000000) << "PHC 1 set to the CPU time";
    /* Sampled after that edge: the sample's CPU time is taken just before
     * the latch read that found it, a few ms (about 13) after the edge, more
     * when the shared cores are busy. */
    EXPECT_GT(s.cpuTime.nanoseconds, 750000000u);
    EXPECT_LT(s.cpuTime.nanoseconds, 999000000u);
    const int64_t phase = edgeNs - NS;
    EXPECT_EQ(kvt_OrvTimeEngineGet()->inputPhaseNs.load(), phase);
    EXPECT_EQ(phcOffset(0), 0) << "PHC 0 was never set";
    /* The input time is the PHC time less the phase, read a little later. */
    kvt_U64S in{}, phc{};
    uint32_t inNs = 0, phcNs = 0;
    struct timespec w0{}, w1{};
    clock_gettime(CLOCK_MONOTONIC, &w0);
    ASSERT_EQ(kvt_PHXQ_get_time(&phc, &phcNs), KVT_OK);
    ASSERT_EQ(kvt_PHXQ_get_input_time(&in, &inNs), KVT_OK);
    clock_gettime(CLOCK_MONOTONIC, &w1);
    const int64_t between = (static_cast<int64_t>(w1.tv_sec) - w0.tv_sec) * NS + w1.tv_nsec - w0.tv_nsec;
    const int64_t shift = kvt_TestNs(in, inNs) - kvt_TestNs(phc, phcNs);
    EXPECT_GE(shift, -phase);
    EXPECT_LE(shift, -phase + between) << between;
}

TEST_F(OrvTimeEngine, SetAtTheNextPpsLandsOnTheWantedSecond)
{
    nextSample();
    ASSERT_EQ(kvt_PHXQ_set_time_at_next_pps(kvt_U64S{0, 100}, 300000000), KVT_OK);
    kvt_U64S sec{};
    uint32_t ns = 0;
    EXPECT_EQ(kvt_PHXQ_get_latched_time(&sec, &ns), KVT_PARAMETER_INVALID) << "no sample after the step yet";
    kvt_OrvTimeSampleS s = nextSample();
    EXPECT_EQ(kvt_U64ToNative(s.latchedSec), 100u);
    EXPECT_EQ(s.latchedNs, 300000000u);
    /* Latched 100.3: wanting 101.0 at the next edge steps by -0.3 s. */
    const int64_t before = phcOffset();
    ASSERT_EQ(kvt_PHXQ_set_time_at_next_pps(kvt_U64S{0, 101}, 0), KVT_OK);
    EXPECT_EQ(phcOffset() - before, -300000000);
    s = nextSample();
    EXPECT_EQ(kvt_U64ToNative(s.latchedSec), 101u);
    EXPECT_EQ(s.latchedNs, 0u);
    s = nextSample();
    EXPECT_EQ(kvt_U64ToNative(s.latchedSec), 102u);
}

TEST_F(OrvTimeEngine, AStepInvalidatesTheSampleUntilTheNextEdge)
{
    const kvt_OrvTimeSampleS before = nextSample();
    const int64_t offset = phcOffset();
    ASSERT_EQ(kvt_PHXQ_step_time_ns(1500000000), KVT_OK);
    EXPECT_EQ(phcOffset() - offset, 1500000000);
    kvt_U64S sec{};
    uint32_t ns = 0;
    uint32_t toEdge = 0;
    EXPECT_EQ(kvt_PHXQ_get_latched_time(&sec, &ns), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PHY_time_to_pps_tran(&toEdge), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PHXQ_set_time_at_next_pps(kvt_U64S{0, 5}, 0), KVT_PARAMETER_INVALID);
    const kvt_OrvTimeSampleS after = nextSample();
    EXPECT_EQ(kvt_TestNs(after.latchedSec, after.latchedNs) - kvt_TestNs(before.latchedSec, before.latchedNs),
              2500000000LL);
    ASSERT_EQ(kvt_PHXQ_step_time_ns(-300000000), KVT_OK);
    EXPECT_EQ(phcOffset() - offset, 1200000000);
    ASSERT_EQ(kvt_PHXQ_set_time_delta(kvt_U64S{0, 2}, 1, 1), KVT_OK);
    EXPECT_EQ(phcOffset() - offset, 1200000000 - 2000000001LL);
}

/* With a target DPLL the engine pauses after each sample: a step in that
 * pause takes the sample back before the next pass, which then samples at
 * once as at its start, without an error of its own. */
TEST_F(OrvTimeEngine, AStepBetweenTwoPassesIsNoErrorOfTheEngine)
{
    kvt_OrvTimeEngineTargetDpllQuerySet([] { return true; });
    for (int round = 0; round < 3; ++round) {
        nextSample();
        testing::internal::CaptureStdout();
        ASSERT_EQ(kvt_PHXQ_step_time_ns(1000), KVT_OK);
        const kvt_OrvTimeSampleS after = nextSample();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(after.latchedValid, 0u);
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    }
    kvt_OrvTimeEngineTargetDpllQuerySet(nullptr);
}

TEST_F(OrvTimeEngine, AnEngineWakingAfterTheEdgePublishesAtOnce)
{
    nextSample();
    /* Each pass's first read comes back 20 ms after the edge, with the new
     * latch: the sample is published then, not a second later. */
    early.store(true);
    kvt_OrvPpsLatchOpsSet(&earlyLatch);
    kvt_OrvTimeSampleS prev = nextSample();
    for (int i = 0; i < 3; ++i) {
        const kvt_OrvTimeSampleS s = nextSample();
        EXPECT_EQ(kvt_U64ToNative(s.latchedSec), kvt_U64ToNative(prev.latchedSec) + 1) << "no edge skipped";
        prev = s;
    }
    early.store(false);
    kvt_OrvPpsLatchOpsSet(&kvt_OrvPpsLatchOpsSim);
}

TEST_F(OrvTimeEngine, TimeToTheNextEdge)
{
    nextSample();
    uint32_t ns = 0;
    ASSERT_EQ(kvt_PHY_time_to_pps_tran(&ns), KVT_OK);
    EXPECT_GT(ns, 850000000u);
    EXPECT_LE(ns, 1000000000u);
    kvt_OrvPhcOpsSet(&extraPhc);
    /* The predicted edge passed 200 ms ago (plus the time since the sample). */
    extraNs.store(1200000000);
    ASSERT_EQ(kvt_PHY_time_to_pps_tran(&ns), KVT_OK);
    EXPECT_GT(ns, 650000000u);
    EXPECT_LE(ns, 800000000u);
    /* Now 1.5 s before the predicted edge. */
    extraNs.store(-1500000000);
    EXPECT_EQ(kvt_PHY_time_to_pps_tran(&ns), KVT_IO_ERROR);
    extraNs.store(0);
    kvt_OrvPhcOpsSet(&kvt_OrvPhcOpsSim);
    EXPECT_EQ(kvt_PHY_time_to_pps_tran(nullptr), KVT_PARAMETER_INVALID);
}

class OrvTimeEngineNoPps : public OrvTimeEngine {
protected:
    void startEngine() override
    {
        board_ = std::make_unique<kvt_TestSimBoard>();
        frozen.store(true);
        kvt_OrvPpsLatchOpsSet(&frozenLatch);
        ASSERT_EQ(kvt_PHXQ_time_engine_start(), KVT_OK);
    }
};

TEST_F(OrvTimeEngineNoPps, NeverPublishesAndKeepsPolling)
{
    for (int i = 0; i < 200 && !kvt_OrvTimeEngineActive(); ++i)
        std::this_thread::sleep_for(5ms);
    kvt_OrvTimeSampleS s{};
    ASSERT_EQ(kvt_PHXQ_time_sample_get(&s), KVT_OK);
    const uint32_t published = s.sampleCount;
    uint32_t waited = 0;
    EXPECT_EQ(kvt_PHXQ_wait_time_engine_ready(1000, &waited), KVT_TIMEOUT);
    EXPECT_GE(waited, 1000u);
    const uint32_t polls = kvt_OrvTimeEngineGet()->ppsErrCnt.load();
    EXPECT_GT(polls, 10u);
    std::this_thread::sleep_for(500ms);
    EXPECT_GT(kvt_OrvTimeEngineGet()->ppsErrCnt.load(), polls);
    ASSERT_EQ(kvt_PHXQ_time_sample_get(&s), KVT_OK);
    EXPECT_EQ(s.sampleCount, published);
    EXPECT_EQ(s.latchedValid, 0u);
    /* The PPS comes back: the engine publishes again. */
    frozen.store(false);
    EXPECT_TRUE(kvt_TestWaitSample(published, &s, 5000));
    EXPECT_EQ(kvt_PHXQ_wait_time_engine_ready(1000, &waited), KVT_OK);
    EXPECT_EQ(waited, 0u);
}

TEST(OrvTimeEngineArgs, RefusesWindowsAndTimeoutsOutOfRange)
{
    EXPECT_EQ(kvt_PHXQ_align_to_ext_pps(999), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PHXQ_wait_pps_window(1000, 2000), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PHXQ_wait_pps_window(100, 999), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PHXQ_wait_pps_window(-1, 2000), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PHXQ_time_engine_stop(), KVT_OK);
}

TEST_F(OrvTimeEngine, AlignsThePhcSecondToTheExternalPps)
{
    /* Where the PHC's second lies against the edges after the engine set it
     * to the CPU time (how far off depends on how fast the set ran). */
    const kvt_OrvTimeSampleS before = nextSample();
    ASSERT_EQ(kvt_PHXQ_set_time_delta(kvt_U64S{0, 0}, 300000000, 0), KVT_OK);
    /* The step moves the latched nanoseconds by 300 ms. An edge latched
     * before the step may still be published once after it: wait for the
     * sample that shows the step. */
    const auto shows = [&](const kvt_OrvTimeSampleS &s) {
        return std::llabs(circularNs(static_cast<int64_t>(before.latchedNs) + 300000000, s.latchedNs)) <= 1000000;
    };
    kvt_OrvTimeSampleS off = nextSample();
    for (int i = 0; i < 3 && !shows(off); ++i)
        off = nextSample();
    EXPECT_TRUE(shows(off)) << before.latchedNs << " then " << off.latchedNs;
    ASSERT_EQ(kvt_PHXQ_align_to_ext_pps(5000), KVT_OK);
    kvt_U64S sec{};
    uint32_t ns = 0;
    ASSERT_EQ(kvt_PHXQ_get_latched_time(&sec, &ns), KVT_OK);
    EXPECT_TRUE(ns <= 999 || ns >= 999999001) << ns;
    EXPECT_EQ(kvt_PHXQ_wait_pps_window(100, 5000), KVT_OK);
    /* Aligned, the input time's second starts at the edges, which come at
     * whole seconds of the wall clock: its nanoseconds are the wall clock's
     * at the read (bounded by the wall-clock readings around it). */
    struct timespec w0{}, w1{};
    clock_gettime(CLOCK_REALTIME, &w0);
    ASSERT_EQ(kvt_PHXQ_get_input_time(&sec, &ns), KVT_OK);
    clock_gettime(CLOCK_REALTIME, &w1);
    const int64_t t0 = static_cast<int64_t>(w0.tv_sec) * NS + w0.tv_nsec;
    const int64_t t1 = static_cast<int64_t>(w1.tv_sec) * NS + w1.tv_nsec;
    const int64_t sinceT0 = circularNs(t0, ns);
    EXPECT_GE(sinceT0, -1000000) << ns;
    EXPECT_LE(sinceT0, t1 - t0 + 1000000) << ns;
}

TEST_F(OrvTimeEngine, PhyLtcNeedsThePhcClockMutexAndSetsTheSecondsAtTheNextEdge)
{
    nextSample();
    const int64_t offset = phcOffset();
    EXPECT_EQ(kvt_PHXQ_set_phy_ltc(0, 2000000000u), KVT_MUTEX_TAKE_FAILED);
    EXPECT_EQ(phcOffset(), offset);
    ASSERT_EQ(kvt_PHXQ_phc_clock_mutex_create(), KVT_OK);
    EXPECT_EQ(kvt_PHXQ_phc_clock_mutex_create(), KVT_MULTIPLE_INIT_ATTEMPT);
    ASSERT_EQ(kvt_PHXQ_set_phy_ltc(0, 2000000000u), KVT_OK);
    const kvt_OrvTimeSampleS s = nextSample();
    EXPECT_EQ(kvt_U64ToNative(s.latchedSec), 2000000000u);
    EXPECT_EQ(s.latchedNs, 0u);
    ASSERT_EQ(kvt_PHXQ_set_fake_master_clock(0), KVT_OK);
    kvt_U64S sec{};
    uint32_t ns = 0;
    ASSERT_EQ(kvt_PHXQ_get_time(&sec, &ns), KVT_OK);
    OsTimeS cpu{};
    osTimeGetRealtime(&cpu, nullptr);
    EXPECT_NEAR(static_cast<double>(kvt_TestNs(sec, ns)),
                static_cast<double>(static_cast<int64_t>(cpu.seconds) * NS + cpu.nanoseconds), 50e6);
    EXPECT_EQ(kvt_PHXQ_phc_clock_mutex_delete(), KVT_OK);
    EXPECT_EQ(kvt_PHXQ_set_fake_master_clock(0), KVT_MUTEX_TAKE_FAILED);
}

TEST_F(OrvTimeEngine, TimeWithAnOffsetCarriesIntoTheSeconds)
{
    nextSample();
    kvt_U64S a{}, b{};
    uint32_t an = 0, bn = 0;
    ASSERT_EQ(kvt_PHXQ_get_time(&a, &an), KVT_OK);
    ASSERT_EQ(kvt_PHXQ_get_time_offset(&b, &bn, 999999999), KVT_OK);
    EXPECT_NEAR(static_cast<double>(kvt_TestNs(b, bn) - kvt_TestNs(a, an)), 1e9, 20e6);
    EXPECT_LT(bn, 1000000000u);
    ASSERT_EQ(kvt_PHXQ_get_time(&a, &an), KVT_OK);
    ASSERT_EQ(kvt_PHXQ_get_time_offset(&b, &bn, -999999999), KVT_OK);
    EXPECT_NEAR(static_cast<double>(kvt_TestNs(b, bn) - kvt_TestNs(a, an)), -1e9, 20e6);
    EXPECT_LT(bn, 1000000000u);
}

} // namespace
