/* G.8275 clock-class evaluation: sequences of PLL answers given by a
 * scripted hardware-command handler, and the advertised class, fallback
 * class, clock state and descriptor after each update. */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "kvt_PtpFmt.h"
#include "kvt_PtpG8275.h"
#include "kvt_PtpG8275Class.h"
#include "kvt_PtpProfiles.h"
#include "kvt_PtpUmt.h"
#include "kvt_TestPtpPort.h"

namespace {

/* The hardware-command handler: PLL_PERF_DATA_GET answers the script's
 * current PLL data, TIMESET_STATUS_GET its time-set answer; each can be
 * made to fail. */
struct HwScript {
    kvt_PtpPllPerfDataS pll{};
    uint32_t timeSet = 1;
    bool pllFails = false;
    bool timeSetFails = false;
    std::atomic<uint32_t> pllAsked{0};
};
HwScript script;

kvt_StatusE scriptedHwCmd(kvt_PtpHwCmdE command, void *data)
{
    switch (command) {
    case KVT_PTP_HW_CMD_PLL_PERF_DATA_GET:
        script.pllAsked++;
        if (script.pllFails)
            return KVT_ERROR;
        static_cast<kvt_PtpHwCmdPllPerfS *>(data)->perf = script.pll;
        return KVT_OK;
    case KVT_PTP_HW_CMD_TIMESET_STATUS_GET:
        if (script.timeSetFails)
            return KVT_ERROR;
        static_cast<kvt_PtpHwCmdTimeSetStatusS *>(data)->status = script.timeSet;
        return KVT_OK;
    default:
        return KVT_OK;
    }
}

kvt_PtpPllPerfDataS pll(uint32_t mode, uint32_t hw, uint32_t sw, uint32_t qual, uint32_t inLimits, uint32_t synce = 0,
                        uint32_t settling = 0)
{
    return {mode, hw, sw, qual, inLimits, synce, settling};
}

struct Step {
    kvt_PtpPllPerfDataS pll;
    uint8_t advertised;
    uint8_t fallback;
    kvt_PtpG8275ClockStateE state;
};

class G8275Class : public kvt_TestPtpClockFixture {
protected:
    uint16_t clockType = KVT_PTP_G8275_CLOCK_TYPE_GM;
    uint32_t method = 0;

    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override
    {
        const kvt_PtpClockCreateS keep = cc;
        cc.clockType = clockType;
        ASSERT_EQ(KVT_OK, kvt_PtpProfileClockStructInit(KVT_PTP_PROFILE_G8275_1_V2, &cc));
        memcpy(cc.defaultDS.clockIdentity, keep.defaultDS.clockIdentity, sizeof cc.defaultDS.clockIdentity);
        cc.eventCallback = keep.eventCallback;
        cc.hwCmdFn = scriptedHwCmd;
        cc.profile = KVT_PTP_PROFILE_G8275_1_V2;
        kvt_PtpG8275Settings(&cc)->classEvalMethod = method;
        if (clockType != KVT_PTP_G8275_CLOCK_TYPE_GM && clockType != KVT_PTP_G8275_CLOCK_TYPE_SLAVE)
            cc.defaultDS.clockQuality.clockClass = 248; /* a boundary clock not yet traceable */
    }
    void start(uint16_t type, uint32_t m = 0)
    {
        clockType = type;
        method = m;
        script.pll = {};
        script.timeSet = 1;
        script.pllFails = script.timeSetFails = false;
        kvt_PtpProfilesRegister();
        started_ = true;
        kvt_TestPtpClockFixture::SetUp();
    }
    /* A clock of method 1 with that equipment class under a parent of class 6. */
    void startMethod1(uint16_t type, uint8_t equipment)
    {
        start(type, 1);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(KVT_OK, kvt_PtpG8275ClockEquipmentClassSet(0, equipment));
        clock->parentDS.grandmasterClockQuality.clockClass = 6;
    }
    void SetUp() override {}
    void TearDown() override
    {
        if (started_)
            kvt_TestPtpClockFixture::TearDown();
        started_ = false;
        kvt_PtpFmtTelecomOpsSet(nullptr);
        kvt_PtpUmtTelecomOpsSet(nullptr);
        kvt_PtpG8275ClassTableEquipmentSet(8);
    }
    void update()
    {
        ASSERT_EQ(KVT_OK, kvt_PtpClockMutexTake(clock));
        EXPECT_EQ(KVT_OK, kvt_PtpG8275ClockDataUpdate(clock));
        kvt_PtpClockMutexGive(clock, KVT_OK);
    }
    void run(const std::vector<Step> &steps)
    {
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            script.pll = steps[i].pll;
            update();
            EXPECT_EQ(steps[i].advertised, clock->profileState.advertisedClockClass);
            EXPECT_EQ(steps[i].fallback, kvt_PtpG8275Data(clock)->fallbackClass);
            EXPECT_EQ(steps[i].state, kvt_PtpG8275Data(clock)->clockState);
            EXPECT_EQ(kvt_PtpG8275ClassDescFromState(steps[i].state), kvt_PtpG8275Data(clock)->classDesc);
        }
    }
    bool started_ = false;
};

constexpr auto FREERUN = KVT_PTP_G8275_CLOCK_STATE_FREERUN;
constexpr auto ACQUIRING = KVT_PTP_G8275_CLOCK_STATE_ACQUIRING;
constexpr auto HO_OUT = KVT_PTP_G8275_CLOCK_STATE_HOLDOVER_OUT_SPEC;
constexpr auto HO_IN = KVT_PTP_G8275_CLOCK_STATE_HOLDOVER_IN_SPEC;
constexpr auto LOCKED = KVT_PTP_G8275_CLOCK_STATE_LOCKED;

TEST_F(G8275Class, PostCreateStartsInFreerun)
{
    start(KVT_PTP_G8275_CLOCK_TYPE_GM);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(FREERUN, kvt_PtpG8275Data(clock)->clockState);
    EXPECT_EQ(KVT_PTP_G8275_CLASS_DESC_FREERUN, kvt_PtpG8275Data(clock)->classDesc);
    EXPECT_EQ(248, kvt_PtpG8275Data(clock)->fallbackClass);
    EXPECT_EQ(KVT_FALSE, kvt_PtpG8275Data(clock)->prtcHoldover);
    EXPECT_EQ(KVT_TRUE, clock->stackInitialRequest);
}

TEST_F(G8275Class, GrandmasterLockedHoldoverAndBackWithMethod0)
{
    start(KVT_PTP_G8275_CLOCK_TYPE_GM, 0);
    ASSERT_FALSE(HasFatalFailure());
    clock->parentDS.grandmasterClockQuality.clockClass = 6;
    run({
        /* locked: the parent data set's class; fallback its bucket (7) */
        {pll(1, 6, 0, 1, 0, 1), 6, 7, LOCKED},
        /* not a holdover state: 248 without bucket step */
        {pll(1, 1, 0, 1, 0), 248, 248, FREERUN},
        {pll(1, 6, 0, 1, 0), 6, 7, LOCKED},
        /* holdover outside its limits, category 2: 150 and fallback 150 */
        {pll(1, 2, 0, 2, 0), 150, 150, HO_OUT},
        /* a later category 1 (140) does not improve past the fallback */
        {pll(1, 2, 0, 1, 0), 150, 150, HO_OUT},
        /* category 3 degrades */
        {pll(1, 7, 0, 3, 0), 160, 160, HO_OUT},
        /* within its limits (7) is better than the fallback: held at 160 */
        {pll(1, 2, 0, 1, 1), 160, 160, HO_IN},
        /* locked again */
        {pll(1, 6, 0, 1, 0), 6, 7, LOCKED},
        /* within its limits with the fallback 7: stays 7 */
        {pll(1, 2, 0, 1, 1), 7, 7, HO_IN},
    });
}

TEST_F(G8275Class, GrandmasterHoldoverWithMethod1AdvertisesTheEquipmentClass)
{
    start(KVT_PTP_G8275_CLOCK_TYPE_GM, 1);
    ASSERT_FALSE(HasFatalFailure());
    clock->parentDS.grandmasterClockQuality.clockClass = 6;
    run({
        {pll(1, 6, 0, 1, 0), 6, 7, LOCKED},
        /* category 2 of method 1 is the equipment class (default 8), and so
         * is the fallback */
        {pll(2, 2, 0, 2, 0), 8, 8, HO_OUT},
        /* a later category 1 (7) does not improve past it */
        {pll(2, 2, 0, 1, 0), 8, 8, HO_OUT},
    });
    ASSERT_EQ(KVT_OK, kvt_PtpG8275ClockEquipmentClassSet(0, 9));
    run({{pll(3, 6, 0, 1, 0), 6, 7, LOCKED}, {pll(3, 2, 0, 2, 0), 9, 9, HO_OUT}, {pll(3, 2, 0, 1, 0), 9, 9, HO_OUT}});
    /* Method 2 maps category 2 to 8 whatever the equipment class. */
    ASSERT_EQ(KVT_OK, kvt_PtpG8275ClassEvalMethodSet(0, 2));
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8275ClassEvalMethodSet(0, 3));
    EXPECT_STREQ("Varnok Mobile", kvt_PtpG8275ClassEvalMethodToStr(kvt_PtpG8275Settings(&clock->config)->classEvalMethod));
    run({{pll(1, 6, 0, 1, 0), 6, 7, LOCKED}, {pll(1, 2, 0, 2, 0), 8, 8, HO_OUT}});
}

/* Locked, then holdover category 3, then category 1 without relocking: the
 * class falls to category 3's and stays there until the PLL locks again,
 * under each method (the method's names of the Table 6.2 classes). */
TEST_F(G8275Class, GrandmasterFallbackHoldsUntilRelockUnderEveryMethod)
{
    const struct {
        uint32_t method;
        uint8_t cat3;
    } cases[] = {{0, 160}, {1, 52}, {2, 52}};
    for (const auto &c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method));
        start(KVT_PTP_G8275_CLOCK_TYPE_GM, c.method);
        ASSERT_FALSE(HasFatalFailure());
        clock->parentDS.grandmasterClockQuality.clockClass = 6;
        run({
            {pll(1, 6, 0, 1, 0), 6, 7, LOCKED},
            {pll(1, 2, 0, 3, 0), c.cat3, c.cat3, HO_OUT},
            {pll(1, 2, 0, 1, 0), c.cat3, c.cat3, HO_OUT},
            {pll(1, 2, 0, 2, 0), c.cat3, c.cat3, HO_OUT},
            /* within its limits (7) is better: still held */
            {pll(1, 2, 0, 1, 1), c.cat3, c.cat3, HO_IN},
            {pll(1, 6, 0, 1, 0), 6, 7, LOCKED},
            {pll(1, 2, 0, 1, 1), 7, 7, HO_IN},
        });
        TearDown();
    }
}

/* Method 1 names category 2 by the equipment class, which may be any value,
 * also one that another category or the free-run class has (248, 7, 52,
 * 187) or a locked class (6). The evaluation keeps the category, so every
 * equipment class gives the same sequence, only category 2 advertised by
 * its name: from free run (time set) category 1 gives 7, not the class that
 * 248 would stand for as an equipment class. */
TEST_F(G8275Class, GrandmasterMethod1KeepsTheCategoryWhateverTheEquipmentClass)
{
    for (uint8_t e : {uint8_t{8}, uint8_t{248}, uint8_t{6}, uint8_t{7}, uint8_t{52}, uint8_t{187}, uint8_t{135},
                      uint8_t{140}, uint8_t{160}}) {
        SCOPED_TRACE("equipment class " + std::to_string(e));
        startMethod1(KVT_PTP_G8275_CLOCK_TYPE_GM, e);
        ASSERT_FALSE(HasFatalFailure());
        run({
            /* free run */
            {pll(1, 1, 0, 1, 0), 248, 248, FREERUN},
            /* category 1 with time set: the larger of the candidate and
             * category 1's entry */
            {pll(1, 2, 0, 1, 0), 7, 7, HO_OUT},
            /* category 2 degrades to the equipment class */
            {pll(1, 2, 0, 2, 0), e, e, HO_OUT},
            /* category 1 does not improve past it, nor does holdover within tolerance */
            {pll(1, 2, 0, 1, 0), e, e, HO_OUT},
            {pll(1, 2, 0, 1, 1), e, e, HO_IN},
            /* category 3 degrades further and holds */
            {pll(1, 7, 0, 3, 0), 52, 52, HO_OUT},
            {pll(1, 2, 0, 2, 0), 52, 52, HO_OUT},
            /* free run again, then category 2 straight from it */
            {pll(1, 1, 0, 1, 0), 248, 248, FREERUN},
            {pll(1, 2, 0, 2, 0), e, e, HO_OUT},
            {pll(1, 6, 0, 1, 0), 6, 7, LOCKED},
        });
        TearDown();
    }
}

/* A boundary clock under method 1 with an equipment class equal to its
 * beyond-holdover class or to 248: the fallback is the category it chose. */
TEST_F(G8275Class, BoundaryClockMethod1KeepsTheCategoryWhateverTheEquipmentClass)
{
    for (uint8_t e : {uint8_t{8}, uint8_t{187}, uint8_t{248}, uint8_t{135}}) {
        SCOPED_TRACE("equipment class " + std::to_string(e));
        startMethod1(0x2002, e);
        ASSERT_FALSE(HasFatalFailure());
        run({
            {pll(0x30, 0, 6, 1, 0), 248, 248, FREERUN},
            {pll(0x30, 0, 4, 1, 1), 187, 187, ACQUIRING},
            {pll(0x30, 0, 6, 1, 0, 0, 1), 6, 135, HO_OUT},
            {pll(0x30, 0, 2, 1, 1), 135, 135, HO_IN},
            {pll(0x30, 0, 2, 1, 0), 187, 187, HO_OUT},
            {pll(0x30, 0, 2, 1, 1), 187, 187, HO_IN},
            {pll(0x30, 0, 0, 1, 0), 248, 248, FREERUN},
            {pll(0x30, 0, 2, 1, 0), 248, 248, HO_OUT},
        });
        TearDown();
    }
}

TEST_F(G8275Class, TimeSetFalseForces248)
{
    start(KVT_PTP_G8275_CLOCK_TYPE_GM, 0);
    ASSERT_FALSE(HasFatalFailure());
    clock->parentDS.grandmasterClockQuality.clockClass = 6;
    script.timeSet = 0;
    run({{pll(1, 6, 0, 1, 0), 248, 7, LOCKED}});
    EXPECT_EQ(KVT_FALSE, kvt_PtpG8275Data(clock)->timeSet);
    script.timeSet = 1;
    run({{pll(1, 6, 0, 1, 0), 6, 7, LOCKED}});
    /* A failing time-set read ends the update after the class. */
    script.timeSetFails = true;
    run({{pll(1, 2, 0, 3, 0), 160, 160, HO_OUT}});
    /* A failing PLL read changes nothing. */
    script.pllFails = true;
    run({{pll(1, 6, 0, 1, 0), 160, 160, HO_OUT}});
}

TEST_F(G8275Class, SlaveWithoutHoldoverAdvertises255)
{
    start(KVT_PTP_G8275_CLOCK_TYPE_SLAVE);
    ASSERT_FALSE(HasFatalFailure());
    run({{pll(0x30, 0, 6, 1, 0), 255, 255, FREERUN}, {pll(1, 6, 0, 1, 0), 255, 255, LOCKED}});
    script.timeSet = 0;
    run({{pll(1, 6, 0, 1, 0), 248, 255, LOCKED}});
}

TEST_F(G8275Class, BoundaryClockSequence)
{
    start(0x2002, 0);
    ASSERT_FALSE(HasFatalFailure());
    /* Packet mode, software PLL locked but no SLAVE stream and fallback
     * 248: FREERUN and 248. */
    run({{pll(0x30, 0, 6, 1, 0), 248, 248, FREERUN}});
    /* Acquiring with the parent's class above H (165): 248. */
    clock->parentDS.grandmasterClockQuality.clockClass = 200;
    run({{pll(0x30, 0, 4, 1, 1), 248, 248, ACQUIRING}});
    /* Parent class within H and time set: H. */
    clock->parentDS.grandmasterClockQuality.clockClass = 6;
    run({{pll(0x30, 0, 4, 1, 1), 165, 165, ACQUIRING}});
    /* Settling: the parent's class, fallback 135 (class 6 or less); no
     * stream is SLAVE and the fallback is below 248: holdover. */
    run({{pll(0x30, 0, 6, 1, 0, 0, 1), 6, 135, HO_OUT}});
    /* Within its limits with fallback 135: 135. */
    run({{pll(0x30, 0, 2, 1, 1), 135, 135, HO_IN}});
    /* Acquiring with fallback 135 and within its limits: 135; outside them: H. */
    run({{pll(0x30, 0, 3, 1, 1), 135, 135, ACQUIRING}});
    run({{pll(0x30, 0, 2, 1, 0), 165, 165, HO_OUT}});
    /* Outside its limits with fallback H stays H; within them above 135: H. */
    run({{pll(0x30, 0, 2, 1, 1), 165, 165, HO_IN}});
    /* Free run: 248. */
    run({{pll(0x30, 0, 0, 1, 0), 248, 248, FREERUN}});
    /* Outside its limits with fallback 248: 248. */
    run({{pll(0x30, 0, 2, 1, 0), 248, 248, HO_OUT}});
}

TEST_F(G8275Class, BypassReportsLockedAndOverwritesThePllData)
{
    start(0x2002, 0);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(KVT_OK, kvt_PtpG8275ClockBypassEnable(0, KVT_TRUE));
    clock->timePropertiesDS.frequencyTraceable = KVT_TRUE;
    clock->timePropertiesDS.timeTraceable = KVT_TRUE;
    script.pll = pll(1, 1, 1, 2, 0, 0);
    kvt_PtpG8275ClockStateE state = FREERUN;
    kvt_PtpG8275ClassDescE desc = KVT_PTP_G8275_CLASS_DESC_UNKNOWN;
    ASSERT_EQ(KVT_OK, kvt_PtpG8275ClockStateGet(0, &state, &desc));
    EXPECT_EQ(LOCKED, state);
    EXPECT_EQ(KVT_PTP_G8275_CLASS_DESC_LOCKED, desc);
    const kvt_PtpPllPerfDataS &p = kvt_PtpG8275Data(clock)->pll;
    EXPECT_EQ(6u, p.hwState);
    EXPECT_EQ(6u, p.swState);
    EXPECT_EQ(3u, p.hldQual);
    EXPECT_EQ(1u, p.hldSpec);
    EXPECT_EQ(1u, p.syncETrace);
    EXPECT_EQ(KVT_TRUE, kvt_PtpG8275Data(clock)->frequencyTraceable);
    EXPECT_EQ(KVT_TRUE, kvt_PtpG8275Data(clock)->timeSet);
    testing::internal::CaptureStderr();
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpG8275ClockStateGet(0, nullptr, &desc));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpG8275ClockStateGet(0, &state, nullptr));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Invalid pointer: g8275p1State"));
    EXPECT_NE(std::string::npos, err.find("Invalid pointer: g8275p1ClassDesc"));
}

TEST_F(G8275Class, FrequencyTraceableRules)
{
    start(KVT_PTP_G8275_CLOCK_TYPE_GM, 0);
    ASSERT_FALSE(HasFatalFailure());
    clock->timePropertiesDS.frequencyTraceable = KVT_TRUE;
    struct Case {
        kvt_PtpPllPerfDataS pll;
        kvt_BooleanE traceable;
    };
    const Case cases[] = {
        {pll(1, 6, 0, 1, 0, 1), KVT_TRUE},  {pll(2, 4, 0, 1, 1, 1), KVT_TRUE},
        {pll(1, 6, 0, 2, 0, 1), KVT_FALSE}, {pll(1, 6, 0, 1, 0, 0), KVT_FALSE},
        {pll(1, 5, 0, 1, 0, 1), KVT_FALSE}, {pll(0x30, 0, 6, 1, 0), KVT_TRUE},
        {pll(0x30, 0, 4, 1, 0), KVT_TRUE},  {pll(0x30, 0, 5, 1, 0), KVT_FALSE},
    };
    for (const Case &c : cases) {
        script.pll = c.pll;
        update();
        EXPECT_EQ(c.traceable, kvt_PtpG8275Data(clock)->frequencyTraceable)
            << c.pll.pllMode << "/" << c.pll.hwState << "/" << c.pll.swState;
    }
}

TEST(G8275ClassPure, StateAndDescriptorTables)
{
    EXPECT_EQ(KVT_PTP_G8275_CLASS_DESC_FREERUN, kvt_PtpG8275ClassDescFromState(0));
    for (uint32_t s : {1u, 2u, 3u})
        EXPECT_EQ(KVT_PTP_G8275_CLASS_DESC_HOLDOVER, kvt_PtpG8275ClassDescFromState(s));
    EXPECT_EQ(KVT_PTP_G8275_CLASS_DESC_LOCKED, kvt_PtpG8275ClassDescFromState(4));
    EXPECT_EQ(KVT_PTP_G8275_CLASS_DESC_UNKNOWN, kvt_PtpG8275ClassDescFromState(5));
    const kvt_PtpG8275ClassTableS t0 = kvt_PtpG8275ClassTableGet(0);
    EXPECT_EQ(140, t0.holdoverCat1);
    EXPECT_EQ(150, t0.holdoverCat2);
    EXPECT_EQ(160, t0.holdoverCat3);
    EXPECT_EQ(165, t0.bcBeyondHoldover);
    const kvt_PtpG8275ClassTableS t2 = kvt_PtpG8275ClassTableGet(2);
    EXPECT_EQ(8, t2.holdoverCat2);
    EXPECT_EQ(187, t2.bcBeyondHoldover);
    EXPECT_EQ(KVT_FALSE, kvt_PtpG8275VpIsPrtc(nullptr, nullptr));
    testing::internal::CaptureStderr();
    EXPECT_EQ(KVT_OK, kvt_PtpG8275ClockDataUpdate(nullptr));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("Invalid pointer: pClock"));
}

} // namespace
