/* Simulated local clock on a virtual reference time. */
#include <gtest/gtest.h>

#include <cmath>

#include "kvt_SimClock.h"

namespace {

// Gives each test its own clock on virtual time, which moves only when the test advances it. vt
// and src are members so that they outlive the clock built on them.
struct SimClock : ::testing::Test {
    kvt_VirtualTimeS vt;
    kvt_TimeSourceS src{};
    kvt_SimClockS *clock = nullptr;

    // Starts virtual time at 1000 s and creates the clock. A failed ASSERT here leaves make() but
    // not the calling test. The clock pointer is overwritten, so an earlier clock must be deleted
    // first.
    void make(double freqPpb, int64_t phaseNs = 0, double wander = 0.0)
    {
        kvt_VirtualTimeSet(&vt, 1000 * KVT_NS_PER_SEC);
        src = kvt_TimeSourceVirtual(&vt);
        kvt_SimClockConfigS cfg;
        ASSERT_EQ(KVT_OK, kvt_SimClockConfigStructInit(&cfg));
        cfg.initialFreqPpb = freqPpb;
        cfg.initialPhaseNs = phaseNs;
        cfg.wanderPpbPerStep = wander;
        ASSERT_EQ(KVT_OK, kvt_SimClockCreate(&cfg, &src, &clock));
    }
    // The global time base lets go of the clock before the clock is deleted, so it is not left
    // pointing at freed memory, and the next test starts without an offset.
    void TearDown() override
    {
        kvt_LocalTimeBaseTimescaleSet(0);
        kvt_LocalTimeBaseSimSet(nullptr);
        kvt_SimClockDelete(clock);
    }
};

TEST_F(SimClock, PhaseIntegratesFrequencyNcoStepsAndSets)
{
    make(4600.0, 300000);
    kvt_VirtualTimeAdvance(&vt, 10 * KVT_NS_PER_SEC);
    // 1 ppb gains 1 ns per second, so 4600 ppb over 10 s adds 46000 ns to the starting 300000.
    EXPECT_NEAR(kvt_SimClockPhaseNow(clock), 300000 + 46000, 1e-6);
    /* the NCO cancels the oscillator: the phase stands still */
    kvt_SimClockNcoSet(clock, -4600.0);
    kvt_VirtualTimeAdvance(&vt, 100 * KVT_NS_PER_SEC);
    EXPECT_NEAR(kvt_SimClockPhaseNow(clock), 346000, 1e-6);
    EXPECT_NEAR(kvt_SimClockFreqPpb(clock), 0.0, 1e-12);
    // A step is relative and keeps fractions of a nanosecond: 346000 - 346000.5 leaves -0.5. The
    // set below is absolute instead and replaces the phase whatever it was.
    kvt_SimClockStep(clock, -346000.5);
    EXPECT_NEAR(kvt_SimClockPhaseNow(clock), -0.5, 1e-6);
    const int64_t ref = kvt_SimClockRefNow(clock);
    kvt_SimClockSet(clock, ref + 37 * KVT_NS_PER_SEC);
    EXPECT_EQ(kvt_SimClockLocalNow(clock), ref + 37 * KVT_NS_PER_SEC);
    kvt_SimClockStatsS st{};
    kvt_SimClockStatsGet(clock, &st);
    EXPECT_EQ(st.ncoSets, 1u);
    EXPECT_EQ(st.steps, 1u);
    EXPECT_EQ(st.sets, 1u);
}

TEST_F(SimClock, EarlierReadingsExtrapolateBackWithoutChangingTheState)
{
    make(1000.0);
    const int64_t t0 = kvt_SimClockRefNow(clock);
    kvt_VirtualTimeAdvance(&vt, 2 * KVT_NS_PER_SEC);
    EXPECT_NEAR(kvt_SimClockPhaseNow(clock), 2000.0, 1e-6);
    // Halfway through the 2 s the phase at 1000 ppb was 1000 ns. The reading after it still gives
    // 2000, so looking back did not move the clock's state.
    EXPECT_NEAR(kvt_SimClockPhaseAt(clock, t0 + KVT_NS_PER_SEC), 1000.0, 1e-6);
    EXPECT_NEAR(kvt_SimClockPhaseNow(clock), 2000.0, 1e-6);
}

TEST_F(SimClock, WanderIsARandomWalkRepeatableBySeed)
{
    make(0.0, 0, 0.002);
    kvt_VirtualTimeAdvance(&vt, 10000 * KVT_NS_PER_SEC);
    const double f1 = kvt_SimClockOscFreqPpb(clock);
    /* 160000 steps of 0.002 ppb: a spread of about 0.8 ppb */
    EXPECT_NE(f1, 0.0);
    // The bound is about six times the expected spread, wide enough for a random walk but not for
    // steps of the wrong size.
    EXPECT_LT(std::fabs(f1), 5.0);
    kvt_SimClockDelete(clock);
    // Cleared so that TearDown() does not delete the same clock twice if make() fails before it
    // stores a new one.
    clock = nullptr;
    make(0.0, 0, 0.002);
    kvt_VirtualTimeAdvance(&vt, 10000 * KVT_NS_PER_SEC);
    // Exact equality is meant: the same seed, start and advance must repeat the same
    // floating-point steps.
    EXPECT_EQ(kvt_SimClockOscFreqPpb(clock), f1);
}

TEST_F(SimClock, LocalTimeBaseMapsSystemStampsWhenSelected)
{
    make(0.0, 250);
    const kvt_TimeStampS sys = kvt_NsToTimeStamp(1000 * KVT_NS_PER_SEC + 999999900);
    kvt_TimeStampS out = kvt_LocalTimeBaseMap(&sys);
    EXPECT_EQ(kvt_TimeStampToNs(&out), kvt_TimeStampToNs(&sys));
    kvt_LocalTimeBaseSimSet(clock);
    out = kvt_LocalTimeBaseMap(&sys);
    // 999999900 + 250 ns passes one second, so the carry must reach the seconds field and leave
    // 150 ns.
    EXPECT_EQ(out.secondsField.lo, 1001u);
    EXPECT_EQ(out.nanosecondsField, 150u);
    EXPECT_EQ(kvt_TimeStampToNs(&out), 1001 * KVT_NS_PER_SEC + 150);
}

/* A time base on the PTP timescale (TAI): every wall-clock reading (UTC)
 * gains the offset before it becomes local time, with or without a
 * simulated clock, and the wall-clock source of a simulated clock on that
 * timescale reads the same. */
TEST_F(SimClock, TimescaleOffsetTurnsWallClockReadingsIntoTai)
{
    constexpr int64_t TAI_UTC = 37 * KVT_NS_PER_SEC;
    make(0.0, 250);
    const kvt_TimeStampS sys = kvt_NsToTimeStamp(1000 * KVT_NS_PER_SEC + 999999900);
    kvt_LocalTimeBaseTimescaleSet(TAI_UTC);
    EXPECT_EQ(kvt_LocalTimeBaseTimescaleGet(), TAI_UTC);
    kvt_TimeStampS out = kvt_LocalTimeBaseMap(&sys);
    EXPECT_EQ(kvt_TimeStampToNs(&out), kvt_TimeStampToNs(&sys) + TAI_UTC);
    // The order of these three readings matters: the local reading is taken between two wall-clock
    // readings, so it must lie between wall plus 37 s and wallTai.
    const int64_t wall = kvt_TimeSourceNow(nullptr);
    const kvt_TimeStampS now = kvt_LocalTimeBaseNow();
    const int64_t wallTai = kvt_TimeSourceNow(&kvt_TimeSourceLocalWall);
    EXPECT_GE(kvt_TimeStampToNs(&now), wall + TAI_UTC);
    EXPECT_LE(kvt_TimeStampToNs(&now), wallTai);
    EXPECT_LT(wallTai - wall - TAI_UTC, KVT_NS_PER_SEC);
    /* a simulated clock of the time base is read at the reading plus the offset */
    kvt_LocalTimeBaseSimSet(clock);
    out = kvt_LocalTimeBaseMap(&sys);
    EXPECT_EQ(kvt_TimeStampToNs(&out), kvt_TimeStampToNs(&sys) + TAI_UTC + 250);
    kvt_LocalTimeBaseTimescaleSet(0);
    out = kvt_LocalTimeBaseMap(&sys);
    EXPECT_EQ(kvt_TimeStampToNs(&out), 1001 * KVT_NS_PER_SEC + 150);
}

TEST(SimClockConfig, RefusesBadSettings)
{
    kvt_SimClockConfigS cfg;
    kvt_SimClockS *c = nullptr;
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_SimClockConfigStructInit(nullptr));
    ASSERT_EQ(KVT_OK, kvt_SimClockConfigStructInit(&cfg));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_SimClockCreate(nullptr, nullptr, &c));
    cfg.wanderStepNs = 0;
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_SimClockCreate(&cfg, nullptr, &c));
    // Made valid again so that the NaN frequency alone causes the next refusal.
    cfg.wanderStepNs = 1;
    cfg.initialFreqPpb = NAN;
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_SimClockCreate(&cfg, nullptr, &c));
    EXPECT_EQ(c, nullptr);
}

} // namespace
