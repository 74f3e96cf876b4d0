/* Support state machines and holdover functions on a registered device and
 * server of an engine that runs no cycles (manual cycle source): the tables,
 * the qualification delays, the CGU machine's actions and the holdover
 * accounting, set up through the engine's support operations. */
#include <gtest/gtest.h>

#include "kvt_HoldoverUtils.h"
#include "kvt_PkrStateMachine.h"
#include "kvt_TestLogFile.h"
#include "kvt_TestPkrRouter.h"

namespace {

// Each test gets a fresh engine holding one device and one server. The tests write flags, limits
// and counters straight into the engine's server and CGU records, call one state machine or
// holdover function, then read the same records back. With the manual cycle source no engine cycle
// runs between these steps, so a test's own calls count as the cycles.
class PkrSm : public ::testing::Test {
protected:
    // The clock is stored here in SetUp, before the device record is built from this object. The
    // engine is handed the address of its params, so it must outlive kvt_PkrDelete in TearDown.
    kvt_TestPkrDevice dev;
    kvt_SimClockS *clock = nullptr;
    // The handle for the engine calls. It stays null until SetUp has added both device and server.
    void *hw = nullptr;
    static constexpr uint16_t ID = 4;

    void SetUp() override
    {
        kvt_SimClockConfigS cc;
        kvt_SimClockConfigStructInit(&cc);
        ASSERT_EQ(kvt_SimClockCreate(&cc, nullptr, &clock), KVT_OK);
        dev.clock = clock;
        // The cycle source is chosen before kvt_PkrInit, and TearDown puts the timer source back
        // so that later tests in the same process don't inherit the manual one.
        ASSERT_EQ(kvt_PkrCycleSourceSet(KVT_PKR_CYCLE_MANUAL), KVT_OK);
        kvt_PkrInitS init{};
        kvt_PkrInitStructInit(&init);
        ASSERT_EQ(kvt_PkrInit(&init), KVT_OK);
        kvt_PkrAddDeviceS r = kvt_TestPkrDeviceRecord(&dev);
        ASSERT_EQ(kvt_PkrAddDevice(&dev.params, &r), KVT_OK);
        kvt_PkrAddServerS s = kvt_TestPkrServerRecord(ID);
        ASSERT_EQ(kvt_PkrAddServer(&dev.params, &s), KVT_OK);
        hw = &dev.params;
    }
    void TearDown() override
    {
        kvt_PkrDeleteS d{};
        // The engine goes down first and the simulated clock last, because the device registered
        // with the engine still points to that clock.
        kvt_PkrDelete(&d);
        kvt_PkrCycleSourceSet(KVT_PKR_CYCLE_TIMER);
        kvt_SimClockDelete(clock);
    }
    // The assertion only leaves this helper; a test that calls it carries on after a failure.
    void setFlag(uint32_t flag, uint32_t v) { ASSERT_EQ(kvt_PkrSetServerSMFlag(hw, ID, flag, &v), KVT_OK); }
    // Reads the status structure as an array of uint32_t, so it holds only while the structure's
    // fields are 32 bits wide and in the order of the KVT_PKR_SRV_ indices. It uses EXPECT because
    // gtest's ASSERT macros need a void function.
    uint32_t flag(uint32_t index)
    {
        kvt_PkrServerStatusFlagsS f{};
        EXPECT_EQ(kvt_PkrGetServerStatusFlags(hw, ID, &f), KVT_OK);
        return reinterpret_cast<const uint32_t *>(&f)[index];
    }
    // Hands out the engine's own record and no copy: the tests set ignoreMask, limits and counts
    // by writing through this pointer.
    kvt_PkrServerSMDataS *sm()
    {
        kvt_PkrServerSMDataS *d = nullptr;
        EXPECT_EQ(kvt_PkrGetServerSMData(hw, ID, &d), KVT_OK);
        return d;
    }
    // Reads, changes and writes back, so CGU flags that the callback doesn't touch keep their
    // values from the previous step. The callback is a plain function pointer, so lambdas passed
    // here can't capture.
    void setCgu(void (*change)(kvt_PkrCGUStatusFlagsS &))
    {
        kvt_PkrCGUStatusFlagsS c{};
        ASSERT_EQ(kvt_PkrGetCGUStatusFlags(hw, &c), KVT_OK);
        change(c);
        ASSERT_EQ(kvt_PkrSetCGUStatusFlags(hw, &c), KVT_OK);
    }
};

TEST_F(PkrSm, Tables)
{
    // The states expected in ServerStateFromQualifiedFlags fit an index of 8V + 4L + 2H + PA: V, L
    // and PA set with H clear give 8 + 4 + 1 = 13, and entry 13 is 2, phase lock.
    const kvt_PkrLockStateE packet[16] = {3, 3, 3, 3, 3, 3, 6, 6, 0, 0, 3, 3, 1, 2, 6, 6};
    // The same table with its halves swapped: ref[i] equals packet[i ^ 8], for example ref[5] =
    // packet[13] = 2. A change to one table normally needs the matching change in the other.
    const kvt_PkrLockStateE ref[16] = {0, 0, 3, 3, 1, 2, 6, 6, 3, 3, 3, 3, 3, 3, 6, 6};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(kvt_PkrPacketStateTable[i], packet[i]) << i;
        EXPECT_EQ(kvt_PkrRefStateTable[i], ref[i]) << i;
    }
    EXPECT_EQ(kvt_PkrManualStateTable[0], 6u);
    EXPECT_EQ(kvt_PkrManualStateTable[1], 8u);
    EXPECT_EQ(kvt_PkrManualStateTable[2], 7u);
    // Entry 3 gives the same state as entry 0; CguMachine reaches state 6 with both manual flags
    // set.
    EXPECT_EQ(kvt_PkrManualStateTable[3], 6u);
}

TEST_F(PkrSm, LFlagAndIgnoreMask)
{
    struct Case {
        uint32_t l1, l2, l3, l4;
        uint8_t mask;
        // The cases fit a mask whose bits 0, 1 and 2 excuse L2, L3 and L4. Mask 2 hides a clear
        // L3, so L is 1; mask 3 leaves L4 in force, so a clear L4 gives 0. L1 has no such bit:
        // with mask 7 it alone decides.
        uint32_t L;
    } const cases[] = {
        {1, 1, 1, 1, 0, 1}, {1, 0, 1, 1, 0, 0}, {1, 0, 0, 0, 7, 1},
        {0, 1, 1, 1, 7, 0}, {1, 1, 0, 1, 2, 1}, {1, 1, 1, 0, 3, 0},
    };
    for (const Case &c : cases) {
        setFlag(KVT_PKR_SRV_L1, c.l1);
        setFlag(KVT_PKR_SRV_L2, c.l2);
        setFlag(KVT_PKR_SRV_L3, c.l3);
        setFlag(KVT_PKR_SRV_L4, c.l4);
        sm()->ignoreMask = c.mask;
        // Neither 0 nor 1, so a call that returns KVT_OK without storing a result fails the
        // comparison below.
        uint32_t L = 9;
        EXPECT_EQ(kvt_PkrProcess_L_Flag(hw, ID, &L), KVT_OK);
        EXPECT_EQ(L, c.L);
        EXPECT_EQ(flag(KVT_PKR_SRV_L), c.L);
    }
    EXPECT_EQ(kvt_PkrProcess_L_Flag(nullptr, ID, nullptr), KVT_INVALID_POINTER);
    uint32_t L;
    EXPECT_EQ(kvt_PkrProcess_L_Flag(hw, 99, &L), KVT_TABLE_ENTRY_NOT_FOUND);
}

/* gstH rises in the (limit + 1)-th cycle with H; never with 24 or more. */
TEST_F(PkrSm, HRiseDelay)
{
    // Limit 0 rises in cycle 1, 3 in cycle 4 and 23 in cycle 24. The count stops at 23, so a limit
    // of 24 is out of reach.
    for (uint32_t limit : {0u, 3u, 23u, 24u}) {
        SCOPED_TRACE(limit);
        // The previous limit may have left gstH high and the count advanced; both are reset before
        // H is raised, or the delay would be measured from the wrong start.
        setFlag(KVT_PKR_SRV_GST_H, 0);
        sm()->gstHCount = 0;
        sm()->gstHLimit = limit;
        setFlag(KVT_PKR_SRV_H, 1);
        uint32_t rose = 0, r = 0;
        // Forty cycles go well past the longest delay of 24, so rose still being 0 afterwards
        // means that the flag didn't rise.
        for (uint32_t cycle = 1; cycle <= 40 && rose == 0; ++cycle) {
            ASSERT_EQ(kvt_PkrProcessFlagHysteresis(hw, ID, &r), KVT_OK);
            if (r == 1)
                rose = cycle;
        }
        EXPECT_EQ(rose, limit >= 24 ? 0u : limit + 1);
        if (limit >= 24) {
            EXPECT_EQ(sm()->gstHCount, 23u);
        }
    }
    /* It falls in the first cycle without H. */
    setFlag(KVT_PKR_SRV_H, 0);
    // Set by hand, since the last limit of the loop left gstH low and there would be nothing to
    // fall.
    setFlag(KVT_PKR_SRV_GST_H, 1);
    uint32_t r = 1;
    EXPECT_EQ(kvt_PkrProcessFlagHysteresis(hw, ID, &r), KVT_OK);
    EXPECT_EQ(r, 0u);
}

/* gstV falls in the third cycle without V (limit 2); V in between restarts. */
TEST_F(PkrSm, VFallDelay)
{
    sm()->gstVLimit = 2;
    setFlag(KVT_PKR_SRV_V, 1);
    uint32_t r = 0;
    ASSERT_EQ(kvt_PkrApplyGstToFlag(hw, ID, KVT_PKR_SRV_GST_V, &r), KVT_OK);
    EXPECT_EQ(r, 1u); /* rises at once */
    // The set V at index 2 must discard the two cycles counted before it. Without the restart gstV
    // would fall at index 3, the third cycle without V in total, instead of index 5.
    const uint32_t pattern[] = {0, 0, 1, 0, 0, 0};
    const uint32_t expected[] = {1, 1, 1, 1, 1, 0};
    for (size_t i = 0; i < 6; ++i) {
        setFlag(KVT_PKR_SRV_V, pattern[i]);
        ASSERT_EQ(kvt_PkrApplyGstToFlag(hw, ID, KVT_PKR_SRV_GST_V, &r), KVT_OK);
        EXPECT_EQ(r, expected[i]) << i;
    }
    EXPECT_EQ(kvt_PkrApplyGstToFlag(hw, ID, 6, &r), KVT_PARAMETER_INVALID);
}

TEST_F(PkrSm, ServerStateFromQualifiedFlags)
{
    struct Case {
        uint32_t V, L, PA, H;
        kvt_PkrLockStateE state;
    } const cases[] = {
        {1, 1, 1, 0, KVT_PHASE_LOCK_ACQUIRED}, {1, 0, 0, 0, KVT_FREQ_LOCK_ACQUIRING},
        {0, 0, 0, 0, KVT_HOLDOVER},            {1, 1, 0, 0, KVT_FREQ_LOCK_ACQUIRED},
    };
    for (const Case &c : cases) {
        // With L2 to L4 excused, L follows L1. Raw and qualified flags are then given equal
        // values, so no rise or fall delay is pending and one call yields the final state.
        sm()->ignoreMask = 7;
        for (uint32_t f : {KVT_PKR_SRV_L1, KVT_PKR_SRV_L2, KVT_PKR_SRV_L3, KVT_PKR_SRV_L4})
            setFlag(f, c.L);
        setFlag(KVT_PKR_SRV_V, c.V);
        setFlag(KVT_PKR_SRV_GST_V, c.V);
        setFlag(KVT_PKR_SRV_GST_L, c.L);
        setFlag(KVT_PKR_SRV_PA, c.PA);
        setFlag(KVT_PKR_SRV_GST_PA, c.PA);
        setFlag(KVT_PKR_SRV_H, c.H);
        kvt_PkrLockStateE st = 99;
        ASSERT_EQ(kvt_PkrPktServerSM(hw, ID, &st), KVT_OK);
        EXPECT_EQ(st, c.state);
        EXPECT_EQ(flag(KVT_PKR_SRV_STATE), c.state);
    }
    /* CGU V = 0 with WS = 1: holdover whatever the flags. */
    setCgu([](kvt_PkrCGUStatusFlagsS &c) {
        c.V = 0;
        c.WS = 1;
    });
    kvt_PkrLockStateE st = 99;
    ASSERT_EQ(kvt_PkrPktServerSM(hw, ID, &st), KVT_OK);
    EXPECT_EQ(st, KVT_HOLDOVER);
}

TEST_F(PkrSm, ElecMachineInPacketModeDoesNothing)
{
    // An arbitrary value that must survive: the call succeeds without writing its output.
    kvt_PkrLockStateE st = 77;
    EXPECT_EQ(kvt_PkrElecRefSM(hw, &st), KVT_OK);
    EXPECT_EQ(st, 77u);
}

TEST_F(PkrSm, CguMachine)
{
    /* Manual freerun and holdover together: 6, INCREMENT then FREEZE. */
    setCgu([](kvt_PkrCGUStatusFlagsS &c) {
        c.hwMF = 1;
        c.hwMH = 1;
    });
    kvt_HoldoverQualityS q{};
    kvt_PkrLockStateE st = 0;
    ASSERT_EQ(kvt_PkrCGUStateMachine(hw, &st), KVT_OK);
    EXPECT_EQ(st, KVT_LOCK_STATE_UNKNOWN);
    ASSERT_EQ(kvt_PkrGetCurrentHoldoverQualityParameters(hw, &q), KVT_OK);
    EXPECT_EQ(q.holdoverIncrementCount, 1u);
    EXPECT_EQ(q.holdoverAction, KVT_HO_ACTION_FREEZE);

    /* Packet mode, WS = 1 and V = 1 with an active server: WS written back
     * as 0, state 3, INCREMENT. */
    setCgu([](kvt_PkrCGUStatusFlagsS &c) {
        c.hwMF = 0;
        c.hwMH = 0;
        c.WS = 1;
        c.V = 1;
    });
    ASSERT_EQ(kvt_PkrCGUStateMachine(hw, &st), KVT_OK);
    EXPECT_EQ(st, KVT_HOLDOVER);
    kvt_PkrCGUStatusFlagsS c{};
    ASSERT_EQ(kvt_PkrGetCGUStatusFlags(hw, &c), KVT_OK);
    EXPECT_EQ(c.WS, 0u);
    EXPECT_EQ(c.state, KVT_HOLDOVER);
    ASSERT_EQ(kvt_PkrGetCurrentHoldoverQualityParameters(hw, &q), KVT_OK);
    // The earlier FREEZE kept the count of 1, so this increment makes it 2.
    EXPECT_EQ(q.holdoverIncrementCount, 2u);

    /* A table state 2: FREEZE, stored, then CLEAR. */
    setFlag(KVT_PKR_SRV_PA, 1);
    setCgu([](kvt_PkrCGUStatusFlagsS &c) {
        c.V = 1;
        c.swL = 1;
        c.swH = 0;
    });
    ASSERT_EQ(kvt_PkrCGUStateMachine(hw, &st), KVT_OK);
    EXPECT_EQ(st, KVT_PHASE_LOCK_ACQUIRED);
    ASSERT_EQ(kvt_PkrGetCurrentHoldoverQualityParameters(hw, &q), KVT_OK);
    EXPECT_EQ(q.holdoverIncrementCount, 0u);
    EXPECT_EQ(q.holdoverAction, KVT_HO_ACTION_CLEAR);

    /* No active server: 5 and FREEZE. */
    ASSERT_EQ(kvt_PkrSetActiveRef(hw, KVT_PKR_NO_SERVER), KVT_OK);
    ASSERT_EQ(kvt_PkrCGUStateMachine(hw, &st), KVT_OK);
    EXPECT_EQ(st, KVT_NO_ACTIVE_SERVER);

    /* Manual servo holdover: 9. */
    ASSERT_EQ(kvt_PkrSetActiveRef(hw, ID), KVT_OK);
    ASSERT_EQ(kvt_PkrSetHoldover(hw, KVT_TRUE), KVT_OK);
    ASSERT_EQ(kvt_PkrCGUStateMachine(hw, &st), KVT_OK);
    EXPECT_EQ(st, KVT_MANUAL_SERVO_HOLDOVER);
    EXPECT_EQ(kvt_PkrCGUStateMachine(hw, nullptr), KVT_INVALID_POINTER);
}

/* Holdover TIE: count x seconds per increment x accuracy. */
TEST_F(PkrSm, HoldoverQuality)
{
    // Accuracy is in parts per trillion and the TIE in nanoseconds, hence a division by 1000: 10 x
    // 100 s = 1000 s, and 1000 s x 50 ppt = 50000 ps = 50 ns. The one-day row gives 86400 x 10000
    // / 1000 = 864000 ns.
    struct Case {
        uint32_t count, secsPer, ppt, limit, state;
        uint32_t holdSecs, tie, quality;
    } const cases[] = {
        {10, 100, 50, 1000, KVT_HOLDOVER, 1000, 50, KVT_HO_QUALITY_IN},
        {1, 86400, 10000, 1000000, KVT_HOLDOVER, 86400, 864000, KVT_HO_QUALITY_IN},
        {10, 100, 50, 50, KVT_HOLDOVER, 1000, 50, KVT_HO_QUALITY_IN},
        {10, 100, 50, 49, KVT_HOLDOVER, 1000, 50, KVT_HO_QUALITY_OUT},
    };
    for (const Case &c : cases) {
        kvt_HoldoverQualityS q{};
        q.holdoverIncrementCount = c.count;
        q.holdoverSecsPerIncrement = c.secsPer;
        q.currentHoldoverAccuracyPpt = c.ppt;
        kvt_GetAccumulatedTIE(&q);
        EXPECT_EQ(q.holdSecs, c.holdSecs);
        EXPECT_EQ(q.holdoverTIEns, c.tie);
    }
    /* Through the engine: state 5 grades UNKNOWN; packet mode with phase
     * lock is not SyncE traceable. */
    ASSERT_EQ(kvt_PkrSetCGUSMState(hw, KVT_NO_ACTIVE_SERVER), KVT_OK);
    kvt_HoldoverQualityS q{};
    ASSERT_EQ(kvt_GetHoldoverQuality(hw, &q), KVT_OK);
    EXPECT_EQ(q.holdoverQuality, KVT_HO_QUALITY_UNKNOWN);
    ASSERT_EQ(kvt_PkrSetCGUSMState(hw, KVT_PHASE_LOCK_ACQUIRED), KVT_OK);
    ASSERT_EQ(kvt_GetHoldoverQuality(hw, &q), KVT_OK);
    EXPECT_EQ(q.syncEStatus, 0u);
    EXPECT_EQ(kvt_GetHoldoverQuality(nullptr, &q), KVT_INVALID_POINTER);
}

TEST_F(PkrSm, HoldoverActions)
{
    // The stored state matters to CLEAR, which resets the count in phase lock but must leave it
    // alone here.
    ASSERT_EQ(kvt_PkrSetCGUSMState(hw, KVT_HOLDOVER), KVT_OK);
    ASSERT_EQ(kvt_DpllHoldoverStateChange(hw, KVT_HO_ACTION_INCREMENT), KVT_OK);
    ASSERT_EQ(kvt_DpllHoldoverStateChange(hw, KVT_HO_ACTION_INCREMENT), KVT_OK);
    kvt_HoldoverQualityS q{};
    ASSERT_EQ(kvt_PkrGetCurrentHoldoverQualityParameters(hw, &q), KVT_OK);
    EXPECT_EQ(q.holdoverIncrementCount, 2u);
    /* CLEAR outside phase lock does nothing. */
    ASSERT_EQ(kvt_DpllHoldoverStateChange(hw, KVT_HO_ACTION_CLEAR), KVT_OK);
    ASSERT_EQ(kvt_PkrGetCurrentHoldoverQualityParameters(hw, &q), KVT_OK);
    EXPECT_EQ(q.holdoverIncrementCount, 2u);
    ASSERT_EQ(kvt_DpllHoldoverStateChange(hw, KVT_HO_ACTION_FREEZE), KVT_OK);
    ASSERT_EQ(kvt_PkrGetCurrentHoldoverQualityParameters(hw, &q), KVT_OK);
    EXPECT_EQ(q.holdoverIncrementCount, 2u);
    EXPECT_EQ(q.holdoverAction, KVT_HO_ACTION_FREEZE);
    EXPECT_EQ(kvt_DpllHoldoverStateChange(hw, 3), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_DpllHoldoverStateChange(nullptr, 1), KVT_INVALID_POINTER);
}

/* A failed parameter read stores nothing: the accumulation stays. */
TEST_F(PkrSm, FailedParameterReadStoresNothing)
{
    ASSERT_EQ(kvt_PkrSetCGUSMState(hw, KVT_HOLDOVER), KVT_OK);
    // Five increments on the known device give a non-zero count, so an accidental reset or an
    // extra increment by the failing calls would show.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(kvt_DpllHoldoverStateChange(hw, KVT_HO_ACTION_INCREMENT), KVT_OK);
    kvt_HoldoverQualityS q{};
    /* A device the engine does not know: the read fails. */
    kvt_ParamsS other{};
    EXPECT_EQ(kvt_GetHoldoverQuality(&other, &q), KVT_TABLE_ENTRY_NOT_FOUND);
    EXPECT_EQ(kvt_DpllHoldoverStateChange(&other, KVT_HO_ACTION_INCREMENT), KVT_TABLE_ENTRY_NOT_FOUND);
    ASSERT_EQ(kvt_PkrGetCurrentHoldoverQualityParameters(hw, &q), KVT_OK);
    EXPECT_EQ(q.holdoverIncrementCount, 5u);
}

} // namespace
