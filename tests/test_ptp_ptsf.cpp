/*
 * Drives the PTSF flag module through its public calls and checks raw flags, masks, derived flags,
 * callbacks, trace text and the board alarms that follow. A raw flag counts only while its mask is
 * 1; an effective flag feeds derived flags, and those can feed further ones, up to flag 37.
 * DERIVED_INPUTS holds the expected dependencies, and closure() turns them into the set a test
 * compares with the module's answer. Callbacks land in a shared list that tests empty with
 * takeRecords(), while alarms travel through a message queue and a global hysteresis table. The
 * fixture starts the module, queue and table afresh for each of its tests; the last tests cover
 * the alarm table and queue alone, then the whole chain under two writing threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kvt_OrvTimeSyncAlarm.h"
#include "kvt_OsMsgQ.h"
#include "kvt_PtpPtsf.h"
#include "kvt_Trace.h"
#include "kvt_TestOrvAlarm.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {


// Runs f with both output streams redirected and returns only what went to stdout. GoogleTest
// allows one capture per stream at a time, so f must not call captured() itself.
template <class F>
std::string captured(F &&f)
{
    CaptureStdout();
    CaptureStderr();
    f();
    fflush(stdout);
    // Ends the stderr capture and drops its text. Without this call the next CaptureStderr() would
    // abort the test program.
    GetCapturedStderr();
    return GetCapturedStdout();
}

/* The derived flags and their inputs, as the application relies on them. */
const std::map<kvt_PtsfFlagE, std::vector<kvt_PtsfFlagE>> DERIVED_INPUTS = {
    {31, {0, 1, 2, 3, 47}},
    {32, {4, 5, 6, 7, 8, 9, 10, 11, 12, 43, 44, 45, 46}},
    {33, {13, 14, 15, 16, 17, 18, 19}},
    {34, {20, 21, 22, 23}},
    {35, {24, 25, 26, 27}},
    {36, {24, 28, 29, 30, 35}},
    {41, {38, 39, 40, 42}},
    {37, {31, 32, 33, 34, 35, 36, 41}},
};

// A flag is derived exactly when it is a key of DERIVED_INPUTS; the stress test uses this to
// choose the flags it may write directly.
bool isDerived(kvt_PtsfFlagE f)
{
    return DERIVED_INPUTS.count(f) != 0;
}

/* Derived values that a set of effective flags gives (a fixed point, so
 * derived flags feeding others are followed). */
std::set<kvt_PtsfFlagE> closure(std::set<kvt_PtsfFlagE> raised)
{
    // One pass is not enough, because the map is walked in key order and 37 comes before its input
    // 41. From {38} the first pass adds 41, the second adds 37 and the third changes nothing. The
    // loop ends because a pass only counts as changed when it inserts a flag that was absent.
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto &[d, inputs] : DERIVED_INPUTS) {
            if (raised.count(d))
                continue;
            for (kvt_PtsfFlagE i : inputs)
                if (raised.count(i)) {
                    raised.insert(d);
                    changed = true;
                    break;
                }
        }
    }
    return raised;
}

/* ---- Callback recording ---- */

std::mutex recordLock;
// Filled by recordCallback() and emptied by takeRecords(), both under recordLock, since callbacks
// run in whichever thread changes a flag.
std::vector<kvt_PtsfCallbackDataS> records;

// Stores a copy of the data, so a record does not depend on the pointer after the callback has
// returned.
void recordCallback(const kvt_PtsfCallbackDataS *pData)
{
    std::lock_guard<std::mutex> g(recordLock);
    records.push_back(*pData);
}

// Swaps the list out under the lock, so each call returns just the callbacks since the previous
// one. Tests also call it with the result ignored, to discard events of their preparation steps.
std::vector<kvt_PtsfCallbackDataS> takeRecords()
{
    std::lock_guard<std::mutex> g(recordLock);
    std::vector<kvt_PtsfCallbackDataS> out;
    out.swap(records);
    return out;
}

// Keeps the order and any repeats, so a comparison with a vector checks the firing order as well
// as the count.
std::vector<kvt_PtsfFlagE> recordedFlags(const std::vector<kvt_PtsfCallbackDataS> &recs)
{
    std::vector<kvt_PtsfFlagE> flags;
    for (const auto &r : recs)
        flags.push_back(r.flag);
    return flags;
}

/* ---- Alarm queue ---- */

void clearHysteresis()
{
    // The table is global and outlives the fixture. A pair left raised by one test would stop the
    // next from seeing its raise message, so this runs before and after each fixture test.
    for (uint32_t t = 0; t < KVT_ORV_ALARM_EVENT_TYPES; ++t)
        for (uint32_t e = 0; e < KVT_ORV_ALARM_ENTRIES; ++e)
            OrvSetHysterisisState(0, t, e);
}

// Checks every field the evaluators fill in. The text is the stream handle plus one in decimal, so
// stream 5 reports as "6" and stream 0 as "1".
void expectAlarm(const kvt_OrvAlarmEventMsgS &m, kvt_OrvAlarmEventE type, kvt_OrvAlarmCondE cond, const char *text)
{
    EXPECT_EQ(m.msgType, ORV_ALARM_MSG_REPORT);
    EXPECT_EQ(m.category, ORV_ALARM_CATEGORY_PTP);
    EXPECT_EQ(m.categoryFlag, 1u);
    EXPECT_EQ(m.eventType, type);
    EXPECT_EQ(m.eventFlag, 1u);
    EXPECT_EQ(m.condition, cond);
    EXPECT_STREQ(m.text, text);
}

// Gives each test a running module with 128 streams, an empty alarm queue, a clear alarm table and
// no pending callback records.
class PtsfTest : public testing::Test {
protected:
    void SetUp() override
    {
        kvt_PtsfConfigS config{};
        ASSERT_EQ(kvt_PtsfConfigStructInit(&config), KVT_OK);
        ASSERT_EQ(config.maxStreams, 128u);
        ASSERT_EQ(kvt_PtsfInit(&config), KVT_OK);
        ASSERT_EQ(examplePtpAlarmEventMsgQueueCreate(), KVT_OK);
        clearHysteresis();
        // The record list is global too, so callbacks an earlier test never collected are dropped
        // here.
        takeRecords();
    }
    void TearDown() override
    {
        // Trace levels are global; left on, they would add lines to the output that later tests
        // compare exactly.
        kvt_TraceLevelSet(KVT_TRACE_MOD_PTSF, 0);
        kvt_TraceLevelSet(KVT_TRACE_MOD_ALARM, 0);
        EXPECT_EQ(kvt_PtsfClose(), KVT_OK);
        // Deleting returns KVT_OK even when a test has already deleted the queue, so this check
        // holds for those tests as well.
        EXPECT_EQ(examplePtpAlarmEventMsgQueueDelete(), KVT_OK);
        clearHysteresis();
    }

    // Installs recordCallback for one flag on all streams. Style 0 fires when the flag AND its
    // mask changes, style 1 when the raw flag changes, and style 2 on a change of either flag or
    // mask. An ASSERT failing in here leaves only this helper, not the calling test.
    static void callbackOn(kvt_PtsfFlagE flag, kvt_PtsfFireStyleE style)
    {
        kvt_PtsfCallbackOptionsS options{};
        ASSERT_EQ(kvt_PtsfCallbackOptionsStructInit(&options), KVT_OK);
        options.fireStyle = style;
        ASSERT_EQ(kvt_PtsfCallbackSetWithOptions(flag, recordCallback, &options), KVT_OK);
    }

    // A mask of 1 lets a flag through; masks start at 0, so a test must open each flag that is
    // meant to feed others.
    static void masksOn(kvt_PtpStreamHandleT s, std::initializer_list<kvt_PtsfFlagE> flags)
    {
        for (kvt_PtsfFlagE f : flags)
            kvt_PtsfMaskSet(s, f, 1);
    }

    // Reads the raw flags, not the masked values, so a flag that is raised but masked off is in
    // the set.
    static std::set<kvt_PtsfFlagE> raisedFlags(kvt_PtpStreamHandleT s)
    {
        std::set<kvt_PtsfFlagE> raised;
        for (kvt_PtsfFlagE f = 0; f < KVT_PTSF_NUM_FLAGS; ++f)
            if (kvt_PtsfFlagGet(s, f))
                raised.insert(f);
        return raised;
    }
};

TEST(PtsfText, EveryFlagHasItsName)
{
    const char *texts[KVT_PTSF_NUM_FLAGS] = {
        "PTSF-user", "PTSF-QLTooLow", "PTSF-LOSFromPHY", "PTSF-waitToRestoreActive", "PTSF-retryAttemptsFail",
        "PTSF-announceRejected", "PTSF-syncRejected", "PTSF-delayRespRejected", "PTSF-pdelayRespRejected",
        "PTSF-announceRateTooLow", "PTSF-syncRateTooLow", "PTSF-delayRespRateTooLow", "PTSF-pdelayRespRateTooLow",
        "PTSF-lossAnnounce", "PTSF-lossSync", "PTSF-lossFollowUp", "PTSF-lossSyncOrFollowUp", "PTSF-lossDelayResp",
        "PTSF-lossPdelayResp", "PTSF-lossPdelayFollowUp", "PTSF-packetRejectReset", "PTSF-lossTimeStamps",
        "PTSF-localTimeInaccuracyExceeded", "PTSF-networkTimeInaccuracyExceeded", "PTSF-pullInRangeOOR",
        "PTSF-PDVFreqMetricFail", "PTSF-freqVarTooHigh", "PTSF-notFreqLock", "PTSF-PDVPhaseMetricFail",
        "PTSF-phaseVarTooHigh", "PTSF-notPhaseLock", "PTSF-misc", "PTSF-contract", "PTSF-timeout", "PTSF-unusable",
        "PTSF-frequency", "PTSF-phase", "PTSF-main", "PTSF-pDelayMultipleResponsesReceived",
        "PTSF-pDelayAboveThreshold", "PTSF-pDelayAllowedLostResponses", "PTSF-asCapable", "PTSF-pDelayRatioInvalid",
        "PTSF-noActiveContractAnnounce", "PTSF-noActiveContractSync", "PTSF-noActiveContractDelayResp",
        "PTSF-noActiveContractPeerDelayResp", "PTSF-manualLockout",
    };
    for (kvt_PtsfFlagE f = 0; f < KVT_PTSF_NUM_FLAGS; ++f)
        EXPECT_STREQ(kvt_PtsfFlagToStr(f), texts[f]) << f;
    // 48 is the first number past the table; the largest unsigned value checks that the lookup
    // does not treat it as -1 and index below the table.
    for (kvt_PtsfFlagE f : {48u, 49u, 1000u, 0xFFFFFFFFu})
        EXPECT_STREQ(kvt_PtsfFlagToStr(f), "(invalid)");
}

TEST_F(PtsfTest, StartsWithEveryFlagAndMaskClear)
{
    // The first, a middle and the last row of the 128 streams.
    for (kvt_PtpStreamHandleT s : {0u, 64u, 127u})
        for (kvt_PtsfFlagE f = 0; f < KVT_PTSF_NUM_FLAGS; ++f) {
            EXPECT_EQ(kvt_PtsfFlagGet(s, f), 0u);
            EXPECT_EQ(kvt_PtsfMaskGet(s, f), 0u);
        }
}

TEST_F(PtsfTest, RaiseMaskAndClearOfOneFlag)
{
    kvt_PtsfFlagSet(9, 14, 5); /* any non-zero value raises */
    EXPECT_EQ(kvt_PtsfFlagGet(9, 14), 1u);
    EXPECT_EQ(kvt_PtsfMaskGet(9, 14), 0u);
    EXPECT_EQ(kvt_PtsfFlagGetAndMask(9, 14), 0u);
    kvt_PtsfMaskSet(9, 14, 3);
    EXPECT_EQ(kvt_PtsfMaskGet(9, 14), 1u);
    EXPECT_EQ(kvt_PtsfFlagGetAndMask(9, 14), 1u);
    // Clearing the flag must leave its mask alone; the mask is read back as 1 below.
    kvt_PtsfFlagSet(9, 14, 0);
    EXPECT_EQ(kvt_PtsfFlagGet(9, 14), 0u);
    EXPECT_EQ(kvt_PtsfFlagGetAndMask(9, 14), 0u);
    EXPECT_EQ(kvt_PtsfMaskGet(9, 14), 1u);
    /* flags above bit 31 live in the second word */
    kvt_PtsfFlagSet(9, 46, 1);
    kvt_PtsfMaskSet(9, 46, 1);
    EXPECT_EQ(kvt_PtsfFlagGetAndMask(9, 46), 1u);
    // Flag 46 sits at bit 46 - 32 = 14 of the second word, the same position flag 14 has in the
    // first. A mix-up of the words would therefore show up here.
    EXPECT_EQ(kvt_PtsfFlagGet(9, 14), 0u);
    /* other streams are untouched */
    EXPECT_EQ(raisedFlags(8).size(), 0u);
    EXPECT_EQ(raisedFlags(10).size(), 0u);
}

// With all masks open, raising one flag must raise exactly what closure() predicts; flag 0, for
// instance, gives {0, 31, 37}. Derived flags are set directly as well and must feed the ones above
// them.
TEST_F(PtsfTest, DerivedFlagsFollowEveryInput)
{
    for (kvt_PtsfFlagE f = 0; f < KVT_PTSF_NUM_FLAGS; ++f) {
        SCOPED_TRACE(kvt_PtsfFlagToStr(f));
        // Rows 20 to 67, all inside the 128 streams, so nothing left by one flag affects the next.
        const kvt_PtpStreamHandleT s = 20 + f; /* a fresh row for each flag */
        kvt_PtsfMaskSetAll(s, 1);
        kvt_PtsfFlagSet(s, f, 1);
        EXPECT_EQ(raisedFlags(s), closure({f}));
        kvt_PtsfFlagSet(s, f, 0);
        // closure({}) adds nothing, so whether the flag is raw or derived the row must end up
        // empty.
        const std::set<kvt_PtsfFlagE> left = isDerived(f) ? closure({}) : std::set<kvt_PtsfFlagE>{};
        EXPECT_EQ(raisedFlags(s), left) << "clearing the input clears what it raised";
    }
}

// Flags 13 and 19 both feed 33, and 33 feeds 37. Clearing 13 alone must change neither, because 19
// is still effective.
TEST_F(PtsfTest, DerivedFlagStaysWhileAnotherInputIsEffective)
{
    kvt_PtsfMaskSetAll(3, 1);
    kvt_PtsfFlagSet(3, 13, 1);
    kvt_PtsfFlagSet(3, 19, 1);
    kvt_PtsfFlagSet(3, 13, 0);
    EXPECT_EQ(kvt_PtsfFlagGet(3, 33), 1u);
    EXPECT_EQ(kvt_PtsfFlagGet(3, 37), 1u);
    kvt_PtsfMaskSet(3, 19, 0); /* masking the last effective input clears */
    EXPECT_EQ(kvt_PtsfFlagGet(3, 33), 0u);
    EXPECT_EQ(kvt_PtsfFlagGet(3, 37), 0u);
    // Masking off 19 takes away its effect but not its raw value.
    EXPECT_EQ(kvt_PtsfFlagGet(3, 19), 1u);
}

// Raises 14 while it is masked, then opens the mask, once per fire style of 14. The chain 14, 33,
// 37 may move only at the second step, because a masked flag feeds nothing.
TEST_F(PtsfTest, LossSyncMaskedThenUnmasked)
{
    struct Case {
        kvt_PtsfFireStyleE style14;
        bool calledOnRaise;
        bool calledOnMask;
    } cases[] = {{0, false, true}, {1, true, false}, {2, true, true}};
    kvt_PtpStreamHandleT s = 40;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.style14);
        // Flags and masks of the previous case stay set on its stream, so each case takes a new
        // one: 41, 42 and 43. Callbacks belong to the flag, so callbackOn() simply replaces the
        // earlier style.
        ++s;
        callbackOn(14, c.style14);
        callbackOn(33, 0);
        callbackOn(37, 0);
        masksOn(s, {33, 37});

        kvt_PtsfFlagSet(s, 14, 1);
        EXPECT_EQ(kvt_PtsfFlagGet(s, 14), 1u);
        EXPECT_EQ(kvt_PtsfFlagGet(s, 33), 0u);
        EXPECT_EQ(kvt_PtsfFlagGet(s, 37), 0u);
        auto recs = takeRecords();
        if (c.calledOnRaise) {
            ASSERT_EQ(recs.size(), 1u);
            EXPECT_EQ(recs[0].streamHandle, s);
            EXPECT_EQ(recs[0].flag, 14u);
            EXPECT_EQ(recs[0].value, 0u) << "value is the flag AND its mask";
        } else {
            EXPECT_TRUE(recs.empty());
        }

        kvt_PtsfMaskSet(s, 14, 1);
        EXPECT_EQ(kvt_PtsfFlagGet(s, 33), 1u);
        EXPECT_EQ(kvt_PtsfFlagGet(s, 37), 1u);
        recs = takeRecords();
        // Callbacks come in the order of the chain, input first. With style 1 the expected list is
        // only 33 and 37, since the raw value of 14 did not change in this step.
        std::vector<kvt_PtsfFlagE> expected;
        if (c.calledOnMask)
            expected.push_back(14);
        expected.push_back(33);
        expected.push_back(37);
        EXPECT_EQ(recordedFlags(recs), expected);
        for (const auto &r : recs)
            EXPECT_EQ(r.value, 1u);
    }
}

// 33 is the only closed link between 14 and 37. It is raised by its input but is not effective, so
// the change stops there.
TEST_F(PtsfTest, TimeoutMaskedDoesNotReachMain)
{
    callbackOn(33, 0);
    callbackOn(37, 0);
    masksOn(7, {14, 37});
    kvt_PtsfFlagSet(7, 14, 1);
    EXPECT_EQ(kvt_PtsfFlagGet(7, 33), 1u);
    EXPECT_EQ(kvt_PtsfFlagGet(7, 37), 0u);
    EXPECT_TRUE(takeRecords().empty()) << "33 changed while masked; 37 did not change";
    /* unmasking 33 now raises main */
    kvt_PtsfMaskSet(7, 33, 1);
    // Opening the mask changes the effective value of 33 from 0 to 1, which fires its style 0
    // callback and then carries on to 37.
    EXPECT_EQ(kvt_PtsfFlagGet(7, 37), 1u);
    EXPECT_EQ(recordedFlags(takeRecords()), (std::vector<kvt_PtsfFlagE>{33, 37}));
}

// Repeats values the stream already has, including 7 for a raised flag, which is stored as 1 like
// any other non-zero value. Style 2 and a high trace level would reveal even the smallest event.
TEST_F(PtsfTest, UnchangedValuesFireNothing)
{
    callbackOn(14, 2);
    masksOn(2, {14});
    kvt_PtsfFlagSet(2, 14, 1);
    takeRecords();
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTSF, 6);
    std::string out = captured([] {
        kvt_PtsfFlagSet(2, 14, 1);
        kvt_PtsfFlagSet(2, 14, 7);
        kvt_PtsfMaskSet(2, 14, 1);
        kvt_PtsfFlagSet(2, 15, 0);
        kvt_PtsfMaskSet(2, 16, 0);
    });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(takeRecords().empty());
}

// The effective value stays 0 throughout, so style 0 on flag 6 keeps quiet, while style 2 on flag
// 5 reports both the opening and the closing of its mask.
TEST_F(PtsfTest, FireStyleTwoRunsOnMaskChangesOfAClearFlag)
{
    callbackOn(5, 2);
    callbackOn(6, 0);
    kvt_PtsfMaskSet(1, 5, 1);
    kvt_PtsfMaskSet(1, 6, 1);
    kvt_PtsfMaskSet(1, 5, 0);
    auto recs = takeRecords();
    EXPECT_EQ(recordedFlags(recs), (std::vector<kvt_PtsfFlagE>{5, 5}));
    for (const auto &r : recs)
        EXPECT_EQ(r.value, 0u);
}

// In these lines "event 0" is a flag change and "event 1" a mask change. The last number tells
// whether the effective value changed, not what it is: closing the mask of raised flag 14 prints
// "effective 1" although flag AND mask is then 0.
TEST_F(PtsfTest, TraceLinesOfAChange)
{
    callbackOn(14, 0);
    masksOn(3, {14});
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTSF, 4);
    std::string out = captured([] { kvt_PtsfFlagSet(3, 14, 1); });
    EXPECT_EQ(out, "Stream 3: PTSF-lossSync set to 1 (mask=1) event 0 effective 1\r\n"
                   "Stream 3: PTSF-lossSync callback executing... (fireStyle 0, effective 1, raw 1, mask 1)\r\n"
                   "Stream 3: PTSF-timeout set to 1 (mask=0) event 0 effective 0\r\n");
    /* a mask change is traced at level 3 */
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTSF, 3);
    // The style 0 callback of flag 14 runs here as well, because its effective value falls, but
    // the callback line is not printed below level 4.
    out = captured([] { kvt_PtsfMaskSet(3, 14, 0); });
    EXPECT_EQ(out, "Stream 3: PTSF-lossSync set to 1 (mask=0) event 1 effective 1\r\n"
                   "Stream 3: PTSF-timeout set to 0 (mask=0) event 0 effective 0\r\n");
    // At level 2 the mask change of 14 itself is no longer printed; the flag change it causes in
    // 33 still is.
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTSF, 2);
    out = captured([] { kvt_PtsfMaskSet(3, 14, 1); });
    EXPECT_EQ(out, "Stream 3: PTSF-timeout set to 1 (mask=0) event 0 effective 0\r\n");
}

// Follows one input through the whole chain: 27 raises 35, 35 raises 36, and both feed 37. Flag 27
// is no direct input of 36, so the phase alarm depends on the mask of 35 being open.
TEST_F(PtsfTest, NotFreqLockRaisesFrequencyPhaseMainAndBothAlarms)
{
    callbackOn(35, 0);
    callbackOn(36, 0);
    callbackOn(37, 0);
    masksOn(5, {27, 35, 36, 37});
    kvt_TraceLevelSet(KVT_TRACE_MOD_ALARM, 2);
    std::string out = captured([] { kvt_PtsfFlagSet(5, 27, 1); });
    EXPECT_EQ(raisedFlags(5), (std::set<kvt_PtsfFlagE>{27, 35, 36, 37}));
    EXPECT_EQ(recordedFlags(takeRecords()), (std::vector<kvt_PtsfFlagE>{35, 36, 37}));
    auto alarms = kvt_TestDrainAlarms();
    ASSERT_EQ(alarms.size(), 2u);
    expectAlarm(alarms[0], ORV_PTSF_NOT_FREQ_LOCK, ORV_ALARM_RAISE, "6");
    expectAlarm(alarms[1], ORV_PTSF_NOT_PHASE_LOCK, ORV_ALARM_RAISE, "6");
    EXPECT_EQ(out, "examplePtpAlarmEventRxMsgQSend():Alarm RAISE for Event_type=2 \r\n"
                   "kvt_PtsfFrequencyEval(): RAISE ORV_PTSF_NOT_FREQ_LOCK alarm \r\n"
                   "examplePtpAlarmEventRxMsgQSend():Alarm RAISE for Event_type=3 \r\n"
                   "kvt_PtsfPhaseEval(): RAISE ORV_PTSF_NOT_PHASE_LOCK alarm \r\n");
    EXPECT_EQ(OrvGetHysterisisState(ORV_PTSF_NOT_FREQ_LOCK, 5), KVT_ORV_HYST_RAISED);
    EXPECT_EQ(OrvGetHysterisisState(ORV_PTSF_NOT_PHASE_LOCK, 5), KVT_ORV_HYST_RAISED);

    /* another frequency input changes nothing at the board */
    masksOn(5, {26});
    kvt_PtsfFlagSet(5, 26, 1);
    EXPECT_TRUE(kvt_TestDrainAlarms().empty());
    kvt_PtsfFlagSet(5, 26, 0);
    EXPECT_TRUE(kvt_TestDrainAlarms().empty());

    // Clearing the last effective input takes the chain down in the same order in which it went
    // up, one CLEAR message for each alarm.
    out = captured([] { kvt_PtsfFlagSet(5, 27, 0); });
    EXPECT_EQ(raisedFlags(5), std::set<kvt_PtsfFlagE>{});
    alarms = kvt_TestDrainAlarms();
    ASSERT_EQ(alarms.size(), 2u);
    expectAlarm(alarms[0], ORV_PTSF_NOT_FREQ_LOCK, ORV_ALARM_CLEAR, "6");
    expectAlarm(alarms[1], ORV_PTSF_NOT_PHASE_LOCK, ORV_ALARM_CLEAR, "6");
    EXPECT_EQ(out, "examplePtpAlarmEventRxMsgQSend():Alarm CLEAR for Event_type=2 \r\n"
                   "kvt_PtsfFrequencyEval(): CLEARING ORV_PTSF_NOT_FREQ_LOCK alarm \r\n"
                   "examplePtpAlarmEventRxMsgQSend():Alarm CLEAR for Event_type=3 \r\n"
                   "kvt_PtsfPhaseEval(): CLEARING ORV_PTSF_NOT_PHASE_LOCK alarm \r\n");
    EXPECT_EQ(OrvGetHysterisisState(ORV_PTSF_NOT_FREQ_LOCK, 5), KVT_ORV_HYST_CLEAR);
    EXPECT_EQ(OrvGetHysterisisState(ORV_PTSF_NOT_PHASE_LOCK, 5), KVT_ORV_HYST_CLEAR);
}

// Flag 30 feeds 36 and not 35, whereas 24 feeds both.
TEST_F(PtsfTest, AlarmsOfThePhaseAndPullInRangeInputs)
{
    /* a phase input alone: only the phase alarm */
    masksOn(0, {30, 36});
    kvt_PtsfFlagSet(0, 30, 1);
    auto alarms = kvt_TestDrainAlarms();
    ASSERT_EQ(alarms.size(), 1u);
    expectAlarm(alarms[0], ORV_PTSF_NOT_PHASE_LOCK, ORV_ALARM_RAISE, "1");

    /* pull-in range runs the frequency evaluator, then the phase one */
    masksOn(1, {24});
    kvt_PtsfFlagSet(1, 24, 1);
    alarms = kvt_TestDrainAlarms();
    ASSERT_EQ(alarms.size(), 2u);
    expectAlarm(alarms[0], ORV_PTSF_NOT_FREQ_LOCK, ORV_ALARM_RAISE, "2");
    expectAlarm(alarms[1], ORV_PTSF_NOT_PHASE_LOCK, ORV_ALARM_RAISE, "2");

    /* the alarm follows the condition even when the derived flag is masked */
    EXPECT_EQ(kvt_PtsfFlagGet(1, 35), 1u);
    EXPECT_EQ(kvt_PtsfFlagGetAndMask(1, 35), 0u);
}

// The hysteresis table has entries 0 to 16, so stream 16 is the last that can report, with text
// "17". Only flag 27 is unmasked, which keeps 35 from feeding 36 and leaves a single frequency
// alarm to expect.
TEST_F(PtsfTest, AlarmEntriesEndAtStreamSixteen)
{
    masksOn(16, {27});
    masksOn(17, {27});
    masksOn(127, {27});
    std::string out = captured([] {
        kvt_PtsfFlagSet(16, 27, 1);
        kvt_PtsfFlagSet(17, 27, 1);
        kvt_PtsfFlagSet(127, 27, 1);
    });
    // The hysteresis functions print a range message for entry 17 and above, so empty output shows
    // that these streams are skipped before the table is asked.
    EXPECT_EQ(out, "") << "streams without an alarm entry are not refused noisily";
    auto alarms = kvt_TestDrainAlarms();
    ASSERT_EQ(alarms.size(), 1u);
    expectAlarm(alarms[0], ORV_PTSF_NOT_FREQ_LOCK, ORV_ALARM_RAISE, "17");
    EXPECT_EQ(kvt_PtsfFlagGet(17, 35), 1u) << "the derived flag is set in every case";
    EXPECT_EQ(kvt_PtsfFlagGet(127, 35), 1u);
}

// A table value that is neither clear nor raised means another raiser is at work. The evaluator
// then posts nothing and leaves the value as it is, while the derived flag and the phase alarm
// behind it move as usual.
TEST_F(PtsfTest, AlarmInTransitionPostsNothing)
{
    kvt_OrvHysteresisTbl[ORV_PTSF_NOT_FREQ_LOCK][4].store(1); /* rising, counted by another raiser */
    masksOn(4, {27, 35});
    kvt_PtsfFlagSet(4, 27, 1);
    auto alarms = kvt_TestDrainAlarms();
    ASSERT_EQ(alarms.size(), 1u);
    expectAlarm(alarms[0], ORV_PTSF_NOT_PHASE_LOCK, ORV_ALARM_RAISE, "5");
    EXPECT_EQ(kvt_PtsfFlagGet(4, 35), 1u);
    EXPECT_EQ(kvt_OrvHysteresisTbl[ORV_PTSF_NOT_FREQ_LOCK][4].load(), 1);

    /* a raised alarm is not raised again, only cleared */
    kvt_OrvHysteresisTbl[ORV_PTSF_NOT_FREQ_LOCK][4].store(KVT_ORV_HYST_STATE_RAISED);
    masksOn(4, {26});
    kvt_PtsfFlagSet(4, 26, 1);
    EXPECT_TRUE(kvt_TestDrainAlarms().empty());
    // Clearing 26 is silent because 27 is still effective. Clearing and raising 27 then gives a
    // CLEAR and a RAISE for each of the two alarms, four messages in all.
    kvt_PtsfFlagSet(4, 26, 0);
    kvt_PtsfFlagSet(4, 27, 0);
    kvt_PtsfFlagSet(4, 27, 1);
    alarms = kvt_TestDrainAlarms();
    ASSERT_EQ(alarms.size(), 4u);
    expectAlarm(alarms[0], ORV_PTSF_NOT_FREQ_LOCK, ORV_ALARM_CLEAR, "5");
    expectAlarm(alarms[1], ORV_PTSF_NOT_PHASE_LOCK, ORV_ALARM_CLEAR, "5");
    expectAlarm(alarms[2], ORV_PTSF_NOT_FREQ_LOCK, ORV_ALARM_RAISE, "5");
    expectAlarm(alarms[3], ORV_PTSF_NOT_PHASE_LOCK, ORV_ALARM_RAISE, "5");
}

// The send fails and its message is lost, yet the table still moves to raised. Only 27 is
// unmasked, so just the frequency alarm tries to send and the refusal is printed once.
TEST_F(PtsfTest, AlarmWithoutQueueIsTracedAndTheFlagsStillMove)
{
    ASSERT_EQ(examplePtpAlarmEventMsgQueueDelete(), KVT_OK);
    masksOn(2, {27});
    std::string out = captured([] { kvt_PtsfFlagSet(2, 27, 1); });
    EXPECT_EQ(out, "PTP RX alarm event message queue does not exist.\r\n");
    EXPECT_EQ(kvt_PtsfFlagGet(2, 35), 1u);
    EXPECT_EQ(OrvGetHysterisisState(ORV_PTSF_NOT_FREQ_LOCK, 2), KVT_ORV_HYST_RAISED);
}

TEST_F(PtsfTest, CallbacksRunWithTheMutexGiven)
{
    /* A callback that changes and reads other flags of its stream: the PTSF
     * mutex is not recursive, so this deadlocks if it is still held. */
    static std::atomic<int> calls;
    calls = 0;
    // The raise runs this once with value 1 and sets 47. Flag 31, fed by 0 and 47, then clears 0,
    // which runs this again with value 0 and clears 47. That makes two calls, with 31 and 37
    // falling once their inputs are gone.
    ASSERT_EQ(kvt_PtsfCallbackSet(0, [](const kvt_PtsfCallbackDataS *d) {
                  ++calls;
                  kvt_PtsfFlagSet(d->streamHandle, 47, d->value);
                  // The mask is already 1 from kvt_PtsfMaskSetAll(), so this takes the mutex
                  // without causing an event.
                  kvt_PtsfMaskSet(d->streamHandle, 1, 1);
                  (void)kvt_PtsfFlagGet(d->streamHandle, 0);
              }),
              KVT_OK);
    /* 31 clearing its own input: the cascade ends at unchanged values */
    ASSERT_EQ(kvt_PtsfCallbackSet(31, [](const kvt_PtsfCallbackDataS *d) {
                  // Acts on the raise only; the later callback with value 0 must not start another
                  // round.
                  if (d->value == 1)
                      kvt_PtsfFlagSet(d->streamHandle, 0, 0);
              }),
              KVT_OK);
    kvt_PtsfMaskSetAll(11, 1);
    kvt_PtsfFlagSet(11, 0, 1);
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(kvt_PtsfFlagGet(11, 0), 0u);
    EXPECT_EQ(kvt_PtsfFlagGet(11, 47), 0u);
    EXPECT_EQ(kvt_PtsfFlagGet(11, 31), 0u);
    EXPECT_EQ(kvt_PtsfFlagGet(11, 37), 0u);
}

// Style 0 on all flags counts changes of the effective value, so the record count shows whether a
// bulk call makes a flag change more than once.
TEST_F(PtsfTest, SetAllOperations)
{
    for (kvt_PtsfFlagE f = 0; f < KVT_PTSF_NUM_FLAGS; ++f)
        callbackOn(f, 0);
    kvt_PtsfMaskSetAll(6, 1);
    EXPECT_TRUE(takeRecords().empty()) << "no flag is raised";
    kvt_PtsfFlagSetAll(6, 1);
    EXPECT_EQ(raisedFlags(6).size(), 48u);
    auto recs = takeRecords();
    // Derived flags rise through their inputs before or when the loop reaches them; setting them a
    // second time is no change and fires nothing.
    EXPECT_EQ(recs.size(), 48u) << "each flag changed exactly once";
    kvt_PtsfMaskSetAll(6, 0);
    // A derived flag loses its effective value either with its last input or with its own mask,
    // whichever comes first, so it too is recorded just once.
    EXPECT_EQ(takeRecords().size(), 48u);
    for (kvt_PtsfFlagE f = 0; f < KVT_PTSF_NUM_FLAGS; ++f)
        EXPECT_EQ(kvt_PtsfFlagGetAndMask(6, f), 0u);
    kvt_PtsfFlagSetAll(6, 0);
    EXPECT_TRUE(raisedFlags(6).empty()) << "derived flags cleared directly too";
}

// Each call must print its one line and do nothing else. With stream 200 and flag 99 both out of
// range, only the stream is reported, so it is checked first. The largest unsigned value prints as
// 4294967295 for a stream but as -1 for a flag.
TEST_F(PtsfTest, BadArgumentsAreTracedAndChangeNothing)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTSF, 1);
    struct Case {
        const char *out;
        std::function<void()> call;
    } cases[] = {
        {"kvt_PtsfFlagSet: Invalid streamHandle=128.\r\n", [] { kvt_PtsfFlagSet(128, 0, 1); }},
        {"kvt_PtsfFlagSet: Invalid streamHandle=4294967295.\r\n", [] { kvt_PtsfFlagSet(0xFFFFFFFFu, 0, 1); }},
        {"kvt_PtsfFlagSet: Invalid flag=48.\r\n", [] { kvt_PtsfFlagSet(0, 48, 1); }},
        {"kvt_PtsfFlagSet: Invalid streamHandle=200.\r\n", [] { kvt_PtsfFlagSet(200, 99, 1); }},
        {"kvt_PtsfFlagSetAll: Invalid streamHandle=128.\r\n", [] { kvt_PtsfFlagSetAll(128, 1); }},
        {"kvt_PtsfMaskSet: Invalid flag=1000.\r\n", [] { kvt_PtsfMaskSet(1, 1000, 1); }},
        {"kvt_PtsfMaskSetAll: Invalid streamHandle=129.\r\n", [] { kvt_PtsfMaskSetAll(129, 1); }},
        {"kvt_PtsfFlagGet: Invalid flag=48.\r\n", [] { EXPECT_EQ(kvt_PtsfFlagGet(0, 48), 0u); }},
        {"kvt_PtsfFlagGetAndMask: Invalid streamHandle=128.\r\n", [] { EXPECT_EQ(kvt_PtsfFlagGetAndMask(128, 0), 0u); }},
        {"kvt_PtsfMaskGet: Invalid flag=-1.\r\n", [] { EXPECT_EQ(kvt_PtsfMaskGet(0, 0xFFFFFFFFu), 0u); }},
    };
    for (const auto &c : cases) {
        std::string out = captured(c.call);
        EXPECT_EQ(out, c.out);
    }
    EXPECT_EQ(raisedFlags(0).size(), 0u);
    EXPECT_EQ(kvt_PtsfMaskGet(1, 0), 0u);
}

TEST_F(PtsfTest, CallbackSetters)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTSF, 1);
    kvt_StatusE status = KVT_OK;
    // The message names kvt_PtsfCallbackSetWithOptions, since kvt_PtsfCallbackSet passes its
    // arguments on to it.
    std::string out = captured([&] { status = kvt_PtsfCallbackSet(48, recordCallback); });
    EXPECT_EQ(status, KVT_PARAMETER_INVALID);
    EXPECT_EQ(out, "kvt_PtsfCallbackSetWithOptions: Invalid flag=48.\r\n");

    /* fireStyle 3 keeps the previous callback and style */
    callbackOn(2, 1);
    kvt_PtsfCallbackOptionsS options{3};
    // The offered callback fails the test if it ever runs, so the flag change below also proves
    // that it was not installed.
    out = captured([&] {
        EXPECT_EQ(kvt_PtsfCallbackSetWithOptions(2, [](const kvt_PtsfCallbackDataS *) { FAIL(); }, &options),
                  KVT_PARAMETER_INVALID);
    });
    EXPECT_EQ(out, "kvt_PtsfCallbackSetWithOptions: Invalid fireStyle=3.\r\n");
    kvt_PtsfFlagSet(4, 2, 1); /* masked: only fireStyle 1 runs */
    EXPECT_EQ(takeRecords().size(), 1u);

    /* NULL options: fireStyle 0 */
    EXPECT_EQ(kvt_PtsfCallbackSetWithOptions(2, recordCallback, nullptr), KVT_OK);
    // The flag falls while masked, so its effective value stays 0. Style 1 from before would have
    // fired here, which shows that the style was replaced too.
    kvt_PtsfFlagSet(4, 2, 0);
    EXPECT_TRUE(takeRecords().empty());

    /* NULL removes the callback */
    callbackOn(3, 2);
    EXPECT_EQ(kvt_PtsfCallbackSet(3, nullptr), KVT_OK);
    kvt_PtsfFlagSet(4, 3, 1);
    EXPECT_TRUE(takeRecords().empty());

    // Starts from a value other than the default, so the check shows that the init call really
    // writes the field.
    options.fireStyle = 9;
    out = captured([&] { EXPECT_EQ(kvt_PtsfCallbackOptionsStructInit(&options), KVT_OK); });
    EXPECT_EQ(options.fireStyle, 0u);
    out = captured([&] { EXPECT_EQ(kvt_PtsfCallbackOptionsStructInit(nullptr), KVT_INVALID_POINTER); });
    EXPECT_NE(out.find("Invalid pointer: pOptions"), std::string::npos);
}

// Once closed, every call is refused with a trace line, and the getter returns 0 although the flag
// was raised before the close.
TEST_F(PtsfTest, ClosedModuleRefusesEverything)
{
    callbackOn(0, 2);
    kvt_PtsfFlagSet(1, 0, 1);
    takeRecords();
    ASSERT_EQ(kvt_PtsfClose(), KVT_OK);
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTSF, 1);
    std::string out = captured([] {
        kvt_PtsfFlagSet(1, 0, 0);
        EXPECT_EQ(kvt_PtsfFlagGet(1, 0), 0u);
        kvt_PtsfMaskSet(1, 0, 1);
    });
    EXPECT_EQ(out, "kvt_PtsfFlagSet: PTSF module not initialized.\r\n"
                   "kvt_PtsfFlagGet: PTSF module not initialized.\r\n"
                   "kvt_PtsfMaskSet: PTSF module not initialized.\r\n");
    kvt_StatusE status = KVT_OK;
    out = captured([&] { status = kvt_PtsfCallbackSet(0, recordCallback); });
    EXPECT_EQ(status, KVT_NOT_RUNNING);
    EXPECT_EQ(out, "kvt_PtsfCallbackSetWithOptions: PTSF module not initialized.\r\n");
    EXPECT_TRUE(takeRecords().empty());
    EXPECT_EQ(kvt_PtsfClose(), KVT_OK) << "closing twice is harmless";

    /* set up again for the fixture: fresh flags and no callbacks */
    kvt_PtsfConfigS config{KVT_PTSF_DEFAULT_MAX_STREAMS};
    ASSERT_EQ(kvt_PtsfInit(&config), KVT_OK);
    EXPECT_EQ(kvt_PtsfFlagGet(1, 0), 0u);
    // The callback installed before the close had style 2 and would fire on this change, so the
    // empty list shows that init dropped it.
    kvt_PtsfFlagSet(1, 0, 1);
    EXPECT_TRUE(takeRecords().empty());
}

// The refused calls come first, because only a successful init may replace the running table.
TEST_F(PtsfTest, InitChecksAndAgain)
{
    std::string out = captured([] { EXPECT_EQ(kvt_PtsfConfigStructInit(nullptr), KVT_INVALID_POINTER); });
    EXPECT_EQ(out, "kvt_PtsfConfigStructInit: Invalid pConfig pointer.\r\n\r\n");
    out = captured([] { EXPECT_EQ(kvt_PtsfInit(nullptr), KVT_INVALID_POINTER); });
    EXPECT_EQ(out, "kvt_PtsfConfigStructCheck: Invalid pConfig pointer.\r\n\r\n");
    kvt_PtsfConfigS config{0};
    out = captured([&] { EXPECT_EQ(kvt_PtsfInit(&config), KVT_PARAMETER_INVALID); });
    EXPECT_EQ(out, "kvt_PtsfConfigStructCheck: Invalid pConfig->maxStreams=0.\r\n\r\n");

    /* a refused init leaves the running module alone */
    callbackOn(0, 2);
    kvt_PtsfFlagSet(5, 0, 1);
    EXPECT_EQ(takeRecords().size(), 1u);

    /* a second init replaces the table: smaller, cleared, no callbacks */
    config.maxStreams = 4;
    ASSERT_EQ(kvt_PtsfInit(&config), KVT_OK);
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTSF, 1);
    // Stream 4 existed in the table of 128; with 4 rows the valid handles are 0 to 3.
    out = captured([] { kvt_PtsfFlagSet(4, 0, 1); });
    EXPECT_EQ(out, "kvt_PtsfFlagSet: Invalid streamHandle=4.\r\n");
    EXPECT_EQ(kvt_PtsfFlagGet(3, 0), 0u);
    // A style 2 callback for flag 0 was active before the second init. It would record this raise
    // if it had survived.
    kvt_PtsfFlagSet(3, 0, 1);
    EXPECT_EQ(kvt_PtsfFlagGet(3, 0), 1u);
    EXPECT_TRUE(takeRecords().empty());
}

// The setter takes the state first, then type and entry, while the getter takes type and entry
// only. Pair 31, 16 is the last one in the table.
TEST(OrvHysteresis, StatesAndRangeChecks)
{
    clearHysteresis();
    EXPECT_EQ(OrvGetHysterisisState(0, 0), KVT_ORV_HYST_CLEAR);
    OrvSetHysterisisState(1, 31, 16);
    EXPECT_EQ(OrvGetHysterisisState(31, 16), KVT_ORV_HYST_RAISED);
    EXPECT_EQ(kvt_OrvHysteresisTbl[31][16].load(), KVT_ORV_HYST_STATE_RAISED);
    EXPECT_EQ(OrvGetHysterisisState(31, 15), KVT_ORV_HYST_CLEAR) << "each pair keeps its own state";
    EXPECT_EQ(OrvGetHysterisisState(30, 16), KVT_ORV_HYST_CLEAR);
    OrvSetHysterisisState(2, 31, 16); /* any value but 1 clears */
    EXPECT_EQ(OrvGetHysterisisState(31, 16), KVT_ORV_HYST_CLEAR);
    // Any stored number other than 0 and the raised value reads as a transition, negative ones
    // included. They are written straight to the table because the setter can only store clear or
    // raised.
    for (int32_t transition : {1, 2, -1, -4}) {
        kvt_OrvHysteresisTbl[2][0].store(transition);
        EXPECT_EQ(OrvGetHysterisisState(2, 0), KVT_ORV_HYST_TRANSITION) << transition;
    }
    kvt_OrvHysteresisTbl[2][0].store(0);

    // The first type past the end, the first entry past the end, and the largest unsigned values,
    // which the message prints as -1.
    struct Case {
        uint32_t type;
        uint32_t entry;
    } bad[] = {{32, 0}, {0, 17}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
    for (const auto &c : bad) {
        // For a bad pair the getter answers with the transition state, the one on which the
        // evaluators post nothing.
        std::string out = captured([&] { EXPECT_EQ(OrvGetHysterisisState(c.type, c.entry), KVT_ORV_HYST_TRANSITION); });
        EXPECT_EQ(out, "OrvGetHysterisisState(): Invalid alarm type = " + std::to_string(static_cast<int32_t>(c.type)) +
                           " or entryId=" + std::to_string(static_cast<int32_t>(c.entry)) + "\r\n");
        out = captured([&] { OrvSetHysterisisState(1, c.type, c.entry); });
        EXPECT_EQ(out, "OrvSetHysterisisState(): Invalid alarm type = " + std::to_string(static_cast<int32_t>(c.type)) +
                           " or entryId=" + std::to_string(static_cast<int32_t>(c.entry)) + "\r\n");
    }
    // All valid pairs were put back to 0 above, so a value left here could only come from one of
    // the refused sets.
    for (uint32_t t = 0; t < KVT_ORV_ALARM_EVENT_TYPES; ++t)
        for (uint32_t e = 0; e < KVT_ORV_ALARM_ENTRIES; ++e)
            ASSERT_EQ(kvt_OrvHysteresisTbl[t][e].load(), 0) << "an out-of-range set touched " << t << "," << e;
}

// Starts without a queue, which the fixture tests ensure by deleting theirs in TearDown.
TEST(OrvAlarmQueue, SendReadAndRefusals)
{
    kvt_OrvAlarmEventMsgS m{};
    m.msgType = ORV_ALARM_MSG_REPORT;
    m.eventType = ORV_PTP_PORT_FAULT;
    m.condition = ORV_ALARM_CLEAR;
    strcpy(m.text, "eth0");

    std::string out = captured([&] { EXPECT_EQ(examplePtpAlarmEventRxMsgQSend(&m), KVT_MSGQ_INVALID); });
    EXPECT_EQ(out, "PTP RX alarm event message queue does not exist.\r\n");
    kvt_OrvAlarmEventMsgS r{};
    out = captured([&] { EXPECT_EQ(examplePtpAlarmEventRxMsgQRead(&r), KVT_NOT_INITIALISED); });
    EXPECT_NE(out.find("examplePtpAlarmEventRxMsgQRead: queue does not exist"), std::string::npos);

    ASSERT_EQ(examplePtpAlarmEventMsgQueueCreate(), KVT_OK);
    // A second create reports KVT_OK and keeps the existing queue; it only prints a message.
    out = captured([] { EXPECT_EQ(examplePtpAlarmEventMsgQueueCreate(), KVT_OK); });
    EXPECT_NE(out.find("examplePtpAlarmEventMsgQueueCreate: message queue exists"), std::string::npos);

    kvt_TraceLevelSet(KVT_TRACE_MOD_ALARM, 2);
    out = captured([&] { EXPECT_EQ(examplePtpAlarmEventRxMsgQSend(&m), KVT_OK); });
    EXPECT_EQ(out, "examplePtpAlarmEventRxMsgQSend():Alarm CLEAR for Event_type=4 \r\n");
    kvt_TraceLevelSet(KVT_TRACE_MOD_ALARM, 0);
    ASSERT_EQ(examplePtpAlarmEventRxMsgQRead(&r), KVT_OK);
    // Compares the whole structure, so the queue must carry every field unchanged.
    EXPECT_EQ(memcmp(&r, &m, sizeof m), 0);

    /* a full queue refuses a message of type 0 at once */
    for (uint32_t i = 0; i < KVT_ORV_ALARM_QUEUE_SLOTS; ++i)
        ASSERT_EQ(examplePtpAlarmEventRxMsgQSend(&m), KVT_OK);
    // The message type decides what happens on a full queue, so only the type is changed before
    // the next send.
    m.msgType = ORV_ALARM_MSG_NONE;
    out = captured([&] { EXPECT_EQ(examplePtpAlarmEventRxMsgQSend(&m), KVT_MSGQ_SEND_FAILED); });
    // Checks only the start of the line, because the errno value after it depends on the platform.
    EXPECT_EQ(out.rfind("Message queue send failed. errno= ", 0), 0u) << out;
    // The refused message neither joined the queue nor pushed an older one out.
    EXPECT_EQ(osMsgQNumMsgs(examplePtpAlarmEventMsgQueueGet()), static_cast<int>(KVT_ORV_ALARM_QUEUE_SLOTS));

    ASSERT_EQ(examplePtpAlarmEventMsgQueueDelete(), KVT_OK);
    EXPECT_EQ(examplePtpAlarmEventMsgQueueGet(), nullptr);
    EXPECT_EQ(examplePtpAlarmEventMsgQueueDelete(), KVT_OK);
}

/* Two threads change the flags and masks of the same streams while a third
 * reads the alarm queue. Afterwards every derived flag must match its
 * inputs, each board alarm must match its condition, and the alarm reports
 * of each stream must alternate raise and clear. */
TEST_F(PtsfTest, TwoThreadStress)
{
    static std::atomic<uint64_t> callbackCalls;
    callbackCalls = 0;
    kvt_PtsfCallbackOptionsS options{KVT_PTSF_FIRE_ANY_CHANGE};
    for (kvt_PtsfFlagE f = 0; f < KVT_PTSF_NUM_FLAGS; ++f)
        ASSERT_EQ(kvt_PtsfCallbackSetWithOptions(f, [](const kvt_PtsfCallbackDataS *) { ++callbackCalls; }, &options),
                  KVT_OK);
    /* one callback that writes another flag from inside the storm (callbacks
     * run outside the mutex, so two threads' callbacks of one flag may run
     * in either order: flag 11 need not end equal to flag 10) */
    ASSERT_EQ(kvt_PtsfCallbackSetWithOptions(
                  10, [](const kvt_PtsfCallbackDataS *d) { kvt_PtsfFlagSet(d->streamHandle, 11, d->value); }, &options),
              KVT_OK);

    // Just two streams, so the threads often meet on the same flags. Both are below 17 and
    // therefore have alarm entries.
    const std::vector<kvt_PtpStreamHandleT> streams = {2, 3};
    for (kvt_PtpStreamHandleT s : streams)
        kvt_PtsfMaskSetAll(s, 1);

    // Workers set only the raw flags. Writing a derived flag directly would break the rule checked
    // at the end, that it equals the OR of its effective inputs.
    std::vector<kvt_PtsfFlagE> raw;
    for (kvt_PtsfFlagE f = 0; f < KVT_PTSF_NUM_FLAGS; ++f)
        if (!isDerived(f))
            raw.push_back(f);

    // Only the reader thread writes this map, and the test reads it after joining that thread, so
    // it needs no lock.
    std::map<std::pair<uint32_t, std::string>, std::vector<kvt_OrvAlarmCondE>> reports;
    std::thread reader([&] {
        for (;;) {
            kvt_OrvAlarmEventMsgS m{};
            ASSERT_EQ(examplePtpAlarmEventRxMsgQRead(&m), KVT_OK);
            if (m.msgType == ORV_ALARM_MSG_STOP)
                return;
            reports[{m.eventType, m.text}].push_back(m.condition);
        }
    });

    constexpr int OPS = 50000;
    // Each thread has its own generator with a fixed seed, so its sequence of random numbers
    // repeats from run to run while the interleaving of the threads does not.
    auto worker = [&](uint32_t seed) {
        std::mt19937 rng(seed);
        for (int i = 0; i < OPS; ++i) {
            const kvt_PtpStreamHandleT s = streams[rng() % streams.size()];
            const uint32_t value = rng() % 2;
            // About one step in eight changes a mask, and three of four such changes open it, so
            // most flags stay connected during the run.
            if (rng() % 8 == 0) /* masks change too, derived ones included */
                kvt_PtsfMaskSet(s, rng() % KVT_PTSF_NUM_FLAGS, rng() % 4 != 0);
            else
                kvt_PtsfFlagSet(s, raw[rng() % raw.size()], value);
        }
    };
    std::thread a(worker, 1);
    std::thread b(worker, 2);
    a.join();
    b.join();
    // Sent after both workers have been joined, so it queues behind all their reports and the
    // reader has seen each one before it returns.
    kvt_OrvAlarmEventMsgS stop{};
    stop.msgType = ORV_ALARM_MSG_STOP;
    ASSERT_EQ(examplePtpAlarmEventRxMsgQSend(&stop), KVT_OK);
    reader.join();

    EXPECT_GT(callbackCalls.load(), 1000u);
    for (kvt_PtpStreamHandleT s : streams) {
        SCOPED_TRACE(s);
        auto effective = [s](kvt_PtsfFlagE f) { return kvt_PtsfFlagGetAndMask(s, f) != 0; };
        // Looks at direct inputs only. That is enough, because the loop below checks every derived
        // flag, including those that serve as inputs to others.
        auto any = [&](kvt_PtsfFlagE d) {
            for (kvt_PtsfFlagE i : DERIVED_INPUTS.at(d))
                if (effective(i))
                    return true;
            return false;
        };
        for (const auto &[d, inputs] : DERIVED_INPUTS)
            EXPECT_EQ(kvt_PtsfFlagGet(s, d) != 0, any(d)) << kvt_PtsfFlagToStr(d);

        struct Alarm {
            kvt_OrvAlarmEventE type;
            kvt_PtsfFlagE derived;
        };
        for (const Alarm &al : {Alarm{ORV_PTSF_NOT_FREQ_LOCK, 35}, Alarm{ORV_PTSF_NOT_PHASE_LOCK, 36}}) {
            SCOPED_TRACE(al.type);
            // Computed from the inputs and not from the derived flag's own mask, since the alarm
            // follows the condition even when that mask is 0.
            const bool condition = any(al.derived);
            EXPECT_EQ(OrvGetHysterisisState(al.type, s), condition ? KVT_ORV_HYST_RAISED : KVT_ORV_HYST_CLEAR);
            const auto &conds = reports[{al.type, std::to_string(s + 1)}];
            EXPECT_FALSE(conds.empty()) << "the storm should have moved the alarm";
            // The fixture starts with a clear table, so report 0 must be a raise, report 1 a clear
            // and so on. Two equal reports in a row would mean that both threads had posted the
            // same change.
            for (size_t i = 0; i < conds.size(); ++i)
                ASSERT_EQ(conds[i], i % 2 == 0 ? ORV_ALARM_RAISE : ORV_ALARM_CLEAR) << "report " << i;
            // The last report must agree with the final state: an odd number of reports ends in a
            // raise, an even number in a clear.
            EXPECT_EQ(!conds.empty() && conds.back() == ORV_ALARM_RAISE, condition);
        }
    }
    // Two streams times two alarm types. The lookups above create an entry for any pair that is
    // absent, so a larger count would mean a report with another type or text.
    EXPECT_EQ(reports.size(), 4u) << "only the two streams reported";
}

} // namespace
