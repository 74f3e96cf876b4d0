/* The user message router on the simulated PHC (set, step and adjust with
 * the exact resulting time, the zero-step rule, unsupported messages), the
 * custom DPLL driver router, the step-time resolution and the helpers. */
#include <gtest/gtest.h>

#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <vector>

#include "kvt_ExamplePkrCfg.h"
#include "kvt_ExamplePkrRouter.h"
#include "kvt_OrvTimeSyncEngine.h"
#include "kvt_OrvTimeSyncPhc.h"
#include "kvt_OrvTimeSyncSim.h"
#include "kvt_Pkr.h"
#include "kvt_TestBoardTime.h"
#include "kvt_TestExamplePkr.h"
#include "kvt_TestPtpNode.h"
#include "kvt_TestLogFile.h"
#include "kvt_TestPkrRouter.h"

namespace {

/* A driver router for the step-time resolution: the frequencies of messages
 * 69 and 70 from two tables the test fills. */
uint32_t stepFreqs[KVT_DPLL_DRIVER_MSG_NUM_FREQS];
// Static because the router callback is given no test state; SetUp zeroes both tables. An entry
// left at 0 sets no limit on the resolution.
uint32_t outFreqs[KVT_DPLL_DRIVER_MSG_NUM_FREQS];
// Answers just the messages listed here and refuses the rest with KVT_UNKNOWN_MESSAGE. The two
// frequency tables are copied afresh on each message, so a test can change them between calls.
kvt_StatusE freqRouter(void *, const kvt_DpllDriverMsgInS *in, kvt_DpllDriverMsgOutS *out)
{
    switch (in->msgType) {
    case KVT_DPLL_DRIVER_MSG_GET_DEVICE_INFO:
        out->result.getDeviceInfo = {KVT_DEVICE_TYPE_CUSTOM, 0, 0};
        return KVT_OK;
    case KVT_DPLL_DRIVER_MSG_GET_PHASE_STEP_RESOLUTIONS_FREQ:
        memcpy(out->result.freqs.freqHz, stepFreqs, sizeof stepFreqs);
        return KVT_OK;
    case KVT_DPLL_DRIVER_MSG_GET_OUTPUT_CLOCKS_FREQ:
        memcpy(out->result.freqs.freqHz, outFreqs, sizeof outFreqs);
        return KVT_OK;
    case KVT_DPLL_DRIVER_MSG_SET_FREQ:
    case KVT_DPLL_DRIVER_MSG_TAKE_HW_NCO_CONTROL:
        return KVT_OK;
    default:
        return KVT_UNKNOWN_MESSAGE;
    }
}

int32_t offsetFromMaster = 0;
int32_t offsetGet(void)
{
    return offsetFromMaster;
}
const examplePkrRouterOpsS TEST_OPS = {offsetGet};

/* The engine on manual cycles with one device whose driver router is
 * freqRouter and whose user router is the application's. */
class PkrEngineDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cycle source is chosen before the engine is initialised, so that no timer cycle runs
        // beside the test; TearDown switches back after the engine is deleted.
        ASSERT_EQ(kvt_PkrCycleSourceSet(KVT_PKR_CYCLE_MANUAL), KVT_OK);
        kvt_PkrInitS init{};
        kvt_PkrInitStructInit(&init);
        ASSERT_EQ(kvt_PkrInit(&init), KVT_OK);
        kvt_PkrAddDeviceS rec{};
        kvt_PkrAddDeviceStructInit(&device, &rec);
        rec.driverMsgRouter = freqRouter;
        rec.userMsgRouter = UserMsgRouter;
        rec.stepTimeResolution = 1;
        ASSERT_EQ(kvt_PkrAddDevice(&device, &rec), KVT_OK);
        memset(stepFreqs, 0, sizeof stepFreqs);
        memset(outFreqs, 0, sizeof outFreqs);
    }
    void TearDown() override
    {
        kvt_PkrDeleteS del{};
        kvt_PkrDeleteStructInit(&del);
        kvt_PkrDelete(&del);
        kvt_PkrCycleSourceSet(KVT_PKR_CYCLE_TIMER);
        examplePkrRouterOpsSet(nullptr);
    }
    kvt_ParamsS device{};
};

/* The PHC time engine on the simulated PHC 0 with the engine device above. */
class UserRouterOnThePhc : public PkrEngineDevice {
protected:
    void SetUp() override
    {
        // The skip returns before the base SetUp, and GoogleTest still runs TearDown. board is
        // then null, which tells TearDown that there is no time engine to stop.
        if (!kvt_TestFifoAllowed())
            GTEST_SKIP() << "SCHED_FIFO threads are not permitted here";
        PkrEngineDevice::SetUp();
        board = std::make_unique<kvt_TestSimBoard>();
        ASSERT_EQ(kvt_PHXQ_time_engine_start(), KVT_OK);
        kvt_OrvTimeSampleS s{};
        // The router's answers depend on the time engine being ready, as the adjustment modifier
        // test shows, so the tests begin after a first sample of PHC 0.
        ASSERT_TRUE(kvt_TestWaitSample(0, &s));
    }
    void TearDown() override
    {
        if (board != nullptr) {
            // The engine is stopped before its mutex and the simulated board go, as it works on
            // both.
            EXPECT_EQ(kvt_PHXQ_time_engine_stop(), KVT_OK);
            kvt_PHXQ_phc_clock_mutex_delete();
            board.reset();
        }
        PkrEngineDevice::TearDown();
    }
    // The difference of two offsets gives a move exactly, since the time that passes between the
    // readings does not enter it as it would with two clock readings.
    int64_t phcOffset()
    {
        int64_t off = 0;
        EXPECT_EQ(kvt_OrvSimPhcOffsetGet(0, &off), KVT_OK);
        return off;
    }
    // The local result stands in when the caller wants no answer, because the router refuses a
    // null output pointer.
    kvt_StatusE route(uint32_t type, kvt_U64S seconds, uint32_t ns, uint32_t flag, kvt_PkrUserMsgOutS *out = nullptr)
    {
        kvt_PkrUserMsgInS in{};
        in.msgType = type;
        in.seconds = seconds;
        in.nanoseconds = ns;
        in.flag = flag;
        kvt_PkrUserMsgOutS local{};
        return UserMsgRouter(&device, &in, out != nullptr ? out : &local);
    }
    std::unique_ptr<kvt_TestSimBoard> board;
};

TEST_F(UserRouterOnThePhc, SetStepAndAdjustMoveThePhcByTheExactAmount)
{
    struct Case {
        const char *what;
        uint32_t type;
        kvt_U64S seconds;
        uint32_t ns;
        uint32_t flag;
        int64_t moveNs;
    };
    // The fields are read differently by type. Types 0 and 2 take seconds as a high and a low word
    // plus nanoseconds, and flag 1 turns the move backward: {0, 1}, 5 and flag 1 give -1000000005
    // ns. Type 1 takes a signed 32-bit count of nanoseconds from the first word of seconds, so
    // -300 is passed as its unsigned image.
    const std::vector<Case> cases = {
        {"set +2.000000001 s", 0, {0, 2}, 1, 0, 2000000001},
        {"set -2.000000001 s", 0, {0, 2}, 1, 1, -2000000001},
        {"step -300 ns", 1, {static_cast<uint32_t>(-300), 0}, 0, 0, -300},
        {"step +1.5 s", 1, {1500000000u, 0}, 0, 0, 1500000000},
        {"adjust 0 s 300 ns backward", 2, {0, 0}, 300, 1, -300},
        {"adjust 0 s 300 ns forward", 2, {0, 0}, 300, 0, 300},
        {"adjust 1 s 5 ns backward", 2, {0, 1}, 5, 1, -1000000005},
    };
    for (const Case &c : cases) {
        const int64_t before = phcOffset();
        EXPECT_EQ(route(c.type, c.seconds, c.ns, c.flag), KVT_OK) << c.what;
        EXPECT_EQ(phcOffset() - before, c.moveNs) << c.what;
    }
}

TEST_F(UserRouterOnThePhc, UnsupportedAndSilentMessages)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_DPLL, 2);
    const int64_t before = phcOffset();
    std::string said = kvt_TestPrinted([&] { EXPECT_EQ(route(7, {0, 0}, 0, 0), KVT_UNKNOWN_MESSAGE); });
    EXPECT_EQ(said, "");
    for (uint32_t type : {3u, 4u, 5u})
        said += kvt_TestPrinted([&] { EXPECT_EQ(route(type, {0, 9}, 9, 0), KVT_OK); });
    EXPECT_TRUE(kvt_TestHas(said, "ApplicationVinxMsgRouter: s=0  hwP=")) << said;
    EXPECT_TRUE(kvt_TestHas(said, "msg=5")) << said;
    // Messages 3 to 5 were given 9 s and 9 ns, but they just trace and return KVT_OK, so the PHC
    // must not have moved.
    EXPECT_EQ(phcOffset(), before);
    kvt_TraceLevelSet(KVT_TRACE_MOD_DPLL, 0);
    kvt_TestFdCapture err;
    // All three pointers are null, and each has to be named in the output: the checks do not stop
    // at the first.
    EXPECT_EQ(UserMsgRouter(nullptr, nullptr, nullptr), KVT_INVALID_POINTER);
    const std::string e = err.text();
    EXPECT_TRUE(kvt_TestHas(e, "Invalid pointer: hwParams"));
    EXPECT_TRUE(kvt_TestHas(e, "Invalid pointer: inData"));
    EXPECT_TRUE(kvt_TestHas(e, "Invalid pointer: outData"));
}

// Zero steps advance a process-wide counter. Counts that are not a multiple of five are NOOPs. A
// multiple of five acts if the offset from the master is at least 5 ns, and the counter then goes
// back to 0; otherwise it is a NOOP too and counting goes on.
TEST_F(UserRouterOnThePhc, ZeroStepsActOnlyOnEveryFifthWithAnOffset)
{
    examplePkrRouterOpsSet(&TEST_OPS);
    kvt_TraceLevelSet(KVT_TRACE_MOD_DPLL_STEP, 1);
    // One nanosecond short of a full second, so the printed 4.999999999 shows that no carry takes
    // place below 1000000000.
    ASSERT_EQ(kvt_PkrSetCGUOffset(&device, kvt_U64S{0, 4}, 999999999), KVT_OK);
    const uint32_t start = examplePkrZeroStepCountGet();
    // The counter may have been moved by earlier tests, and the four NOOPs and the acting call
    // fall where expected just when it starts at a multiple of five.
    ASSERT_EQ(start % 5, 0u);
    offsetFromMaster = 12;
    const int64_t before = phcOffset();
    for (int i = 1; i <= 4; ++i) {
        const std::string said = kvt_TestPrinted([&] { EXPECT_EQ(route(1, {0, 0}, 0, 0), KVT_OK); });
        EXPECT_TRUE(kvt_TestHas(said, "0 deltaNs step time requested. applyCount=" + std::to_string(start + i))) << said;
        EXPECT_TRUE(kvt_TestHas(said, "Treated as NOOP"));
    }
    const std::string fifth = kvt_TestPrinted([&] { EXPECT_EQ(route(1, {0, 0}, 0, 0), KVT_OK); });
    EXPECT_TRUE(kvt_TestHas(fifth, "examplePkrStepTimeTsu(): CGU offset ::4.999999999")) << fifth;
    EXPECT_FALSE(kvt_TestHas(fifth, "Treated as NOOP"));
    EXPECT_EQ(examplePkrZeroStepCountGet(), 0u);
    EXPECT_EQ(phcOffset(), before); /* a zero step */
    kvt_PkrCGUOffsetS cgu{};
    ASSERT_EQ(kvt_PkrGetCGUOffset(&device, &cgu), KVT_OK);
    EXPECT_EQ(cgu.seconds.lo, 4u);
    EXPECT_EQ(cgu.nanoseconds, 999999999u);

    /* An offset below 5 ns: the fifth is a NOOP too, and the tenth may act. */
    offsetFromMaster = 4;
    for (int i = 1; i <= 5; ++i)
        kvt_TestPrinted([&] { EXPECT_EQ(route(1, {0, 0}, 0, 0), KVT_OK); });
    // The refused fifth leaves the counter at 5 instead of clearing it, so the next call that may
    // act is number ten.
    EXPECT_EQ(examplePkrZeroStepCountGet(), 5u);
    // Exactly 5 is enough, which makes the limit inclusive; the 4 above was not.
    offsetFromMaster = 5;
    for (int i = 1; i <= 4; ++i)
        kvt_TestPrinted([&] { EXPECT_EQ(route(1, {0, 0}, 0, 0), KVT_OK); });
    const std::string tenth = kvt_TestPrinted([&] { EXPECT_EQ(route(1, {0, 0}, 0, 0), KVT_OK); });
    EXPECT_TRUE(kvt_TestHas(tenth, "CGU offset ::")) << tenth;
    EXPECT_EQ(examplePkrZeroStepCountGet(), 0u);
    kvt_TraceLevelSet(KVT_TRACE_MOD_DPLL_STEP, 0);
}

TEST_F(UserRouterOnThePhc, AdjustmentModifierFollowsThePhcReadiness)
{
    kvt_PkrUserMsgOutS out{};
    out.adjModifier.type = 9;
    EXPECT_EQ(route(6, {0, 0}, 0, 0, &out), KVT_OK);
    EXPECT_EQ(out.adjModifier.type, 0u);
    // With the engine stopped the step time is not ready. The refusal is given as type 1 in the
    // answer while the status stays KVT_OK, so a caller has to look at both.
    EXPECT_EQ(kvt_PHXQ_time_engine_stop(), KVT_OK);
    const std::string said = kvt_TestPrinted([&] { EXPECT_EQ(route(6, {0, 0}, 0, 0, &out), KVT_OK); });
    EXPECT_EQ(out.adjModifier.type, 1u);
    EXPECT_TRUE(kvt_TestHas(said, "exampleAdjModifier: kvt_PHXQ_get_step_time_ready returned FALSE, rejecting 1Hz adjustment"));
    // Started again because TearDown expects its own stop to return KVT_OK.
    ASSERT_EQ(kvt_PHXQ_time_engine_start(), KVT_OK);
    kvt_TestFdCapture err;
    EXPECT_EQ(exampleAdjModifier(&device, nullptr), KVT_INVALID_POINTER);
    EXPECT_TRUE(kvt_TestHas(err.text(), "Invalid pointer: adjModifierData"));
}

/* ---- whole-second carry of the CGU offset ---------------------------------------------- */

TEST(PkrNsCarry, WholeSecondsLeaveTheNanosecondsFromExactlyOneSecond)
{
    struct Case {
        kvt_U64S sec;
        uint32_t ns;
        kvt_U64S wantSec;
        uint32_t wantNs;
    };
    // The carry starts at exactly 1000000000 ns. 2500000000 gives two seconds and leaves
    // 500000000, and a full low word overflows into the high one: {0, 0xFFFFFFFF} plus one second
    // is {1, 0}.
    const std::vector<Case> cases = {
        {{0, 4}, 999999999, {0, 4}, 999999999},
        {{0, 4}, 1000000000, {0, 5}, 0},
        {{0, 4}, 2500000000u, {0, 6}, 500000000},
        {{0, 0xFFFFFFFFu}, 1000000001, {1, 0}, 1},
        {{0, 0}, 0, {0, 0}, 0},
    };
    for (const Case &c : cases) {
        kvt_U64S s = c.sec;
        uint32_t ns = c.ns;
        examplePkrNsCarry(&s, &ns);
        EXPECT_EQ(s, c.wantSec) << c.ns;
        EXPECT_EQ(ns, c.wantNs) << c.ns;
    }
    examplePkrNsCarry(nullptr, nullptr);
}

/* ---- custom DPLL driver router ------------------------------------------------------------ */

TEST(CustomRouter, AnswersAndCountsEveryMessage)
{
    kvt_ParamsS p{};
    kvt_DpllDriverMsgInS in{};
    kvt_DpllDriverMsgOutS out{};
    kvt_TraceLevelSet(KVT_TRACE_MOD_DPLL, 4);

    in.msgType = KVT_DPLL_DRIVER_MSG_GET_DEVICE_INFO;
    std::string said = kvt_TestPrinted([&] { EXPECT_EQ(kvt_DpllCustomMsgRouter(&p, &in, &out), KVT_OK); });
    EXPECT_EQ(out.result.getDeviceInfo.devType, static_cast<uint32_t>(KVT_DEVICE_TYPE_CUSTOM));
    EXPECT_EQ(out.result.getDeviceInfo.devId, 0u);
    EXPECT_EQ(out.result.getDeviceInfo.devRev, 0u);
    EXPECT_TRUE(kvt_TestHas(said, "DpllCustomMsgRouter Call: hwP=")) << said;
    EXPECT_TRUE(kvt_TestHas(said, "msg=0 #=1")) << said;

    struct Case {
        uint32_t msg;
        kvt_StatusE status;
        bool logged; /* the 2043 line */
    };
    // Three groups follow: accepted, refused with the 2043 line, and refused without it. A message
    // in the wrong group fails on its status or on the line.
    std::vector<Case> cases;
    for (uint32_t m : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u, 10u, 11u, 12u, 35u, 47u, 48u, 51u, 73u})
        cases.push_back({m, KVT_OK, false});
    for (uint32_t m : {8u, 13u, 17u, 24u, 27u, 32u, 37u, 39u, 41u, 43u, 46u, 74u, 1000u})
        cases.push_back({m, KVT_UNKNOWN_MESSAGE, true});
    for (uint32_t m : {14u, 15u, 16u, 25u, 26u, 33u, 34u, 36u, 38u, 40u, 42u, 49u, 50u, 52u, 60u, 72u})
        cases.push_back({m, KVT_UNKNOWN_MESSAGE, false});
    for (const Case &c : cases) {
        in.msgType = c.msg;
        // 77 differs from the answers expected below, so a 0 or 1 read after the call is known to
        // be written by it.
        out.result.lockStatus.value = 77;
        said = kvt_TestPrinted([&] { EXPECT_EQ(kvt_DpllCustomMsgRouter(&p, &in, &out), c.status) << c.msg; });
        EXPECT_EQ(kvt_TestHas(said, "DpllCustomMsgRouter: s=2043  hwP="), c.logged) << c.msg << said;
        if (c.msg == 9 || c.msg == 10 || c.msg == 11 || c.msg == 12 || c.msg == 35) {
            EXPECT_EQ(out.result.lockStatus.value, 0u) << c.msg;
        }
        if (c.msg == 48) {
            EXPECT_EQ(out.result.lockStatus.value, 1u);
        }
    }
    /* One count per call of each message 0..73; nothing beyond. */
    EXPECT_EQ(p.msgCount[0], 1u);
    EXPECT_EQ(p.msgCount[48], 1u);
    EXPECT_EQ(p.msgCount[8], 1u);
    EXPECT_EQ(p.msgCount[73], 1u);
    in.msgType = 48;
    kvt_TestPrinted([&] { kvt_DpllCustomMsgRouter(&p, &in, &out); });
    EXPECT_EQ(p.msgCount[48], 2u);

    kvt_TraceLevelSet(KVT_TRACE_MOD_DPLL, 3);
    in.msgType = KVT_DPLL_DRIVER_MSG_SET_MODE_HOLDOVER_FREQ_OFFSET;
    // In order, these values appear below as lastDfValue, algHOFreq, lastServerId and algHOValid,
    // where the flag 1 prints as true.
    in.args.setModeHoldoverFreqOffset = {-12, 345, 6, 1};
    said = kvt_TestPrinted([&] { EXPECT_EQ(kvt_DpllCustomMsgRouter(&p, &in, &out), KVT_OK); });
    EXPECT_TRUE(kvt_TestHas(said, "kvt_DpllCustomMsgRouter: lastServerId=6"));
    EXPECT_TRUE(kvt_TestHas(said, "kvt_DpllCustomMsgRouter: lastDfValue=-12"));
    EXPECT_TRUE(kvt_TestHas(said, "kvt_DpllCustomMsgRouter: algHOFreq=345 algHOValid=true"));
    kvt_TraceLevelSet(KVT_TRACE_MOD_DPLL, 0);

    kvt_TestFdCapture err;
    EXPECT_EQ(kvt_DpllCustomMsgRouter(&p, nullptr, &out), KVT_INVALID_POINTER);
    EXPECT_TRUE(kvt_TestHas(err.text(), "Invalid pointer: inData"));
}

/* ---- step-time resolution ------------------------------------------------------------------ */

TEST(PkrStepTimeMath, ClockPeriodStepAndLcm)
{
    struct Case {
        uint32_t hz;
        kvt_StatusE status;
        uint32_t period;
        uint32_t step;
    };
    // The period is the whole part of 1000000000 / hz, and the step is the shortest multiple of
    // the exact period that is a whole number of nanoseconds. At 156250000 Hz the exact period is
    // 6.4 ns, so the period is 6 and the step 5 x 6.4 = 32.
    for (const Case &c : {Case{125000000, KVT_OK, 8, 8}, Case{156250000, KVT_OK, 6, 32}, Case{25000000, KVT_OK, 40, 40},
                          Case{1, KVT_OK, 1000000000, 1000000000}, Case{0, KVT_PARAMETER_INVALID, 0, 0}}) {
        uint32_t period = 0, step = 0;
        EXPECT_EQ(examplePkrClockPeriodStep(c.hz, &period, &step), c.status) << c.hz;
        if (c.status == KVT_OK) {
            EXPECT_EQ(period, c.period) << c.hz;
            EXPECT_EQ(step, c.step) << c.hz;
        }
    }
    EXPECT_EQ(examplePkrLcm(0, 5), 0u);
    EXPECT_EQ(examplePkrLcm(7, 7), 7u);
    EXPECT_EQ(examplePkrLcm(8, 40), 40u);
    EXPECT_EQ(examplePkrLcm(4, 6), 12u);
    // Neighbouring numbers share no factor, so their LCM is the full product, near 1.6e19, and the
    // result is held at UINT32_MAX instead of wrapping.
    EXPECT_EQ(examplePkrLcm(4000000000u, 3999999999u), UINT32_MAX); /* beyond 32 bits */
}

TEST_F(PkrEngineDevice, StepTimeResolutionIsTheLcmOfTheLimits)
{
    // 125000000 Hz needs steps of 8 ns and 25000000 Hz steps of 40 ns; the LCM of 8 and 40 is 40.
    // The position of a frequency in its table makes no difference here.
    stepFreqs[0] = 125000000;
    outFreqs[3] = 25000000;
    uint32_t r = 0;
    std::string said = kvt_TestPrinted([&] { EXPECT_EQ(examplePkrRecalculateStepTimeResolution(&device, &r), KVT_OK); });
    EXPECT_EQ(r, 40u);
    uint32_t user = 0;
    ASSERT_EQ(kvt_PkrGetUserStepTimeResolution(&device, &user), KVT_OK);
    EXPECT_EQ(user, 40u);

    /* A frequency whose step is too long, and a resolution above 500000 ns. */
    stepFreqs[1] = 1000;
    // 1000 Hz has a period of 1000000 ns, twice the limit of 500000 ns, so this frequency fails by
    // itself, whatever the others are.
    said = kvt_TestPrinted([&] { EXPECT_EQ(examplePkrRecalculateStepTimeResolution(&device, &r), KVT_PARAMETER_INVALID); });
    EXPECT_TRUE(kvt_TestHas(said, "Error: StepTime resolution calculation failed for 1000 Hz")) << said;
    EXPECT_TRUE(kvt_TestHas(said, "examplePkrRecalculateStepTimeResolution: failure, StepTime resolution not reset, status=2002"));
    stepFreqs[0] = 0;
    stepFreqs[1] = 3200; /* step 312500 ns: each limit within 500000 ns, their LCM with 40 is 625000 */
    said = kvt_TestPrinted([&] { EXPECT_EQ(examplePkrRecalculateStepTimeResolution(&device, &r), KVT_PARAMETER_INVALID); });
    EXPECT_TRUE(kvt_TestHas(said, "is greater than allowable limit of 500000 ns.")) << said;
    // Neither failure reached the engine: the 40 ns stored by the first, successful call still
    // stand.
    ASSERT_EQ(kvt_PkrGetUserStepTimeResolution(&device, &user), KVT_OK);
    EXPECT_EQ(user, 40u);
    kvt_TestFdCapture err;
    EXPECT_EQ(examplePkrRecalculateStepTimeResolution(&device, nullptr), KVT_INVALID_POINTER);
    EXPECT_TRUE(kvt_TestHas(err.text(), "Invalid pointer: newStepTimeResolutionNs"));
}

TEST_F(PkrEngineDevice, FeedDispatchAndProxySwitch)
{
    kvt_PkrAddServerS s = kvt_TestPkrServerRecord(5);
    ASSERT_EQ(kvt_PkrAddServer(&device, &s), KVT_OK);
    const kvt_TimeStampS tx = kvt_NsToTimeStamp(1000000000LL), rx = kvt_NsToTimeStamp(1000050000LL);
    EXPECT_EQ(examplePkrTimestampFeed(&device, 5, &tx, &rx, 1), KVT_OK);
    // Server 6 was never added, so its timestamps have no entry to go to.
    EXPECT_EQ(examplePkrTimestampFeed(&device, 6, &tx, &rx, 1), KVT_TABLE_ENTRY_NOT_FOUND);
    kvt_PkrAppMsgS msg{};
    EXPECT_EQ(examplePkrAppMsgDispatch(&device, 5, &msg), KVT_OK);
    msg.words[0] = 99;
    EXPECT_EQ(examplePkrAppMsgDispatch(&device, 5, &msg), KVT_OK);
    EXPECT_EQ(examplePkrAppMsgDispatch(&device, 5, nullptr), KVT_OK);
    // One blank device, never added to the engine, plays all three parts. Calls made for it fail
    // and are logged, yet the switch returns KVT_OK, so a caller learns of these failures from the
    // log and not from the status.
    kvt_ParamsS none{};
    const std::string said = kvt_TestPrinted([&] { EXPECT_EQ(examplePkrProxySwitch(&device, &none, &none, &none, 5), KVT_OK); });
    EXPECT_TRUE(kvt_TestHas(said, "kvt_PkrSetProxyTxDisabled() hwParamsActiveStandby failed with status = ")) << said;
    EXPECT_TRUE(kvt_TestHas(said, "kvt_PkrSetServerMode() failed with status = ")) << said;
}

TEST(PkrDcoStubs, AnswerZero)
{
    EXPECT_EQ(kvt_TestPrinted([] { EXPECT_EQ(examplePkrDcoGetFreq(nullptr, nullptr), KVT_PARAMETER_INVALID); })
                  .find("examplePkrDcoGetFreq: Null freqOffsetInPartsPerTrillion pointer; Abort!") != std::string::npos,
              true);
    int32_t f = 5;
    EXPECT_EQ(examplePkrDcoGetFreq(nullptr, &f), KVT_OK);
    // Preset to 9 so that the 0 is seen to be written; the readable query after it is the one that
    // answers 1.
    uint32_t v = 9;
    EXPECT_EQ(examplePkrDcoStubGet3(nullptr, &v), KVT_OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(examplePkrDcoAdjustTimeReadableGet(nullptr, 0, &v), KVT_OK);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(examplePkrDcoSetFreq(nullptr, 100), KVT_OK);
    EXPECT_EQ(examplePkrDcoStub8(nullptr), KVT_OK);
}

} // namespace
