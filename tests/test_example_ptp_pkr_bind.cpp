/* The PTP side's table of the running clock-recovery engine: each entry
 * answers what the engine or the application's clock-recovery side answers
 * for the same question, refuses NULL outputs, and passes the engine's
 * refusals through. The engine runs on manual cycles with a custom device. */
#include <gtest/gtest.h>

#include <cstring>

#include "kvt_DevInstance.h"
#include "kvt_ExampleMain.h"
#include "kvt_ExamplePkr.h"
#include "kvt_ExamplePkrCfg.h"
#include "kvt_ExamplePtpOps.h"
#include "kvt_ExamplePtpPkrBind.h"
#include "kvt_ExampleUtils.h"
#include "kvt_Pkr.h"
#include "kvt_TestExamplePkr.h"

namespace {

// SetUp creates only the clock, so a test must call addServer() before the engine knows this
// server.
constexpr uint16_t SERVER = 3;
// No test creates this server, so a call that names it asks the engine about something it does not
// hold.
constexpr uint16_t UNKNOWN_SERVER = 77;

// Adds an application clock to the engine of the base fixture. SetUp creates the clock on
// TARGET_DPLL; addServer() then hangs a server on that clock, and the tests put the same question
// to the table (ops) and to the engine and compare the two answers.
class PtpPkrBind : public kvt_TestPkrCustomEngine {
protected:
    void SetUp() override
    {
        kvt_TestPkrCustomEngine::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the clock would be created on an engine that did not start.
        if (HasFatalFailure())
            return;
        exampleAppClockS &clock = app.target();
        // An ASSERT in the lambda leaves the lambda, not SetUp. The failure is still recorded and
        // gtest then skips the test body.
        kvt_TestPrinted([&] {
            ASSERT_EQ(examplePkrClockCreateStructInit(&clock), KVT_OK);
            clock.pkr.pllId = TARGET_DPLL;
            ASSERT_EQ(examplePkrClockCreate(&clock), KVT_OK);
        });
    }
    /* The server of stream slot 0, created through the table. */
    void addServer()
    {
        // Needs the clock of SetUp, whose cguId is copied into the stream. Callers wrap the call
        // in ASSERT_NO_FATAL_FAILURE, because a failed ASSERT in here would not end their test.
        exampleAppStreamS &s = app.streams[0];
        kvt_TestPrinted([&] {
            ASSERT_EQ(ops->streamCreateStructInit(&s), KVT_OK);
            s.cguId = app.target().cguId;
            s.pkr.serverId = SERVER;
            ASSERT_EQ(ops->streamCreate(&s), KVT_OK);
        });
    }
    kvt_ParamsS *dev() { return app.target().cguId; }

    // Declared before app, which takes its address on construction. Members are destroyed in
    // reverse order, so the device outlives the records that were given its address.
    kvt_ParamsS device{};
    kvt_TestPkrAppRecords app{1, &device};
    const examplePtpPkrOpsS *ops = examplePtpPkrOpsEngine();
};

// Treats both tables as plain arrays of pointers, so an entry added to the struct later is checked
// without a change here.
TEST_F(PtpPkrBind, EveryEntryIsBoundAndNoneIsTheAbsentDefault)
{
    const examplePtpPkrOpsS *absent = examplePtpPkrOpsAbsent();
    // The walk over the struct needs a size that is a whole number of pointers; 20 entries of 8
    // bytes, for example, would give N = 20.
    static_assert(sizeof(examplePtpPkrOpsS) % sizeof(void *) == 0);
    constexpr size_t N = sizeof(examplePtpPkrOpsS) / sizeof(void *);
    void *mine[N];
    void *theirs[N];
    // The entries have different function types and cannot be indexed as one array, so their bytes
    // are copied into void pointers.
    memcpy(mine, ops, sizeof mine);
    memcpy(theirs, absent, sizeof theirs);
    for (size_t i = 0; i < N; ++i) {
        EXPECT_NE(mine[i], nullptr) << i;
        // An entry equal to the default at the same position was never bound to the engine.
        EXPECT_NE(mine[i], theirs[i]) << i;
    }
    /* The application's clock-recovery side is bound as it is. */
    EXPECT_EQ(ops->configure1Hz, &exampleConfigure1Hz);
    EXPECT_EQ(ops->streamCreateStructInit, &examplePkrStreamCreateStructInit);
    EXPECT_EQ(ops->streamCreate, &examplePkrStreamCreate);
}

// Each pair of outputs starts with two different values, such as 99 for the table and 98 for the
// engine. If neither call wrote its output the comparison would still fail, so a match means that
// an answer was really delivered.
TEST_F(PtpPkrBind, ServerAndDeviceQuestionsGetTheEnginesAnswers)
{
    ASSERT_NO_FATAL_FAILURE(addServer());
    uint32_t count = 0;
    ASSERT_EQ(kvt_PkrGetDeviceRegisterServerNum(dev(), &count), KVT_OK);
    EXPECT_EQ(count, 1u);

    EXPECT_EQ(ops->activeRefSet(dev(), SERVER), KVT_OK);
    uint16_t active = 0;
    ASSERT_EQ(ops->deviceCurrActiveRefGet(dev(), &active), KVT_OK);
    EXPECT_EQ(active, SERVER);

    uint32_t mode = 99;
    kvt_PkrDevRefModeE engineMode = 98;
    ASSERT_EQ(ops->deviceRefModeGet(dev(), &mode), KVT_OK);
    ASSERT_EQ(kvt_PkrGetDeviceRefMode(dev(), &engineMode), KVT_OK);
    EXPECT_EQ(mode, engineMode);

    uint32_t lock = 99;
    kvt_PkrLockStateE engineLock = 98;
    ASSERT_EQ(ops->deviceLockStatusGet(dev(), &lock), KVT_OK);
    ASSERT_EQ(kvt_PkrGetDeviceLockStatus(dev(), &engineLock), KVT_OK);
    EXPECT_EQ(lock, engineLock);

    uint32_t set = 99, engineSet = 98;
    EXPECT_EQ(ops->timeSetStatusGet(dev(), &set), kvt_PkrGetTimeSetStatus(dev(), &engineSet));
    EXPECT_EQ(set, engineSet);

    uint32_t phase = 99, enginePhase = 98;
    EXPECT_EQ(ops->devicePhaseStabilityGet(dev(), &phase), kvt_PkrGetDevicePhaseStabilityIndicator(dev(), &enginePhase));
    EXPECT_EQ(phase, enginePhase);

    /* No indicator yet without measurements: the same refusal. */
    int32_t ppt = -1;
    uint32_t enginePpt = 98;
    // The engine is asked first and its status, whichever it is, becomes the expected one for the
    // table's entry.
    const kvt_StatusE stability = kvt_PkrGetServerClkStabilityIndicator(dev(), SERVER, &enginePpt);
    EXPECT_EQ(ops->serverClkStabilityGet(dev(), SERVER, &ppt), stability);
    // After a refusal the outputs may still hold their start values, -1 and 98, so they are
    // compared only on success.
    if (stability == KVT_OK) {
        EXPECT_EQ(static_cast<uint32_t>(ppt), enginePpt);
    }

    // With q at 99 and eq at 0, an entry that returned the right status but left q unfilled would
    // show up in the fields below.
    exampleHoldoverQualityS q{99, 99, 99, 99};
    kvt_HoldoverQualityS eq{};
    EXPECT_EQ(ops->holdoverQualityGet(dev(), &q), kvt_PkrGetCurrentHoldoverQualityParameters(dev(), &eq));
    EXPECT_EQ(q.pkrState, eq.pkrState);
    EXPECT_EQ(q.currentHoldoverCategory, static_cast<int32_t>(eq.currentHoldoverCategory));
    EXPECT_EQ(q.holdoverQuality, eq.holdoverQuality);
    EXPECT_EQ(q.syncEStatus, eq.syncEStatus);

    // The two directions are asked separately, so an entry that ignored the argument would be
    // caught as soon as their settings differ.
    for (uint32_t forward : {0u, 1u}) {
        SCOPED_TRACE(forward);
        examplePkr1HzConfigS c{};
        kvt_Pkr1HzConfigS ec{};
        ASSERT_EQ(ops->server1HzConfigGet(dev(), SERVER, forward, &c), KVT_OK);
        ASSERT_EQ(kvt_PkrGetServer1HzConfigData(dev(), SERVER, forward, &ec), KVT_OK);
        EXPECT_EQ(c.disabled, ec.disabled);
        EXPECT_EQ(c.realignmentType, ec.realignmentType);
        EXPECT_EQ(c.realignmentInterval, ec.realignmentInterval);
        // The length is that of the application's array, so the engine's array must be at least as
        // long.
        EXPECT_EQ(memcmp(c.param, ec.params, sizeof c.param), 0);
    }

    uint16_t id1Hz = 0, eid1Hz = 1;
    uint32_t fwd = 9, rev = 9, efwd = 8, erev = 8;
    EXPECT_EQ(ops->current1HzConfigGet(dev(), &id1Hz, &fwd, &rev),
              kvt_PkrGetCurrent1HzConfigData(dev(), &eid1Hz, &efwd, &erev));
    EXPECT_EQ(id1Hz, eid1Hz);
    EXPECT_EQ(fwd, efwd);
    EXPECT_EQ(rev, erev);

    /* A rate change and a measurement of the server reach the engine. */
    EXPECT_EQ(ops->notifyServerPktRateChange(dev(), SERVER, 1, 16), KVT_OK);
    // A forward pair received 500 ns after it was sent: both stamps have second 100 and only the
    // receive stamp has nanoseconds.
    examplePkrTimestampS pair{};
    pair.serverId = SERVER;
    pair.bForward = 1;
    pair.txTs.secondsField.lo = 100;
    pair.rxTs.secondsField.lo = 100;
    pair.rxTs.nanosecondsField = 500;
    EXPECT_EQ(ops->processTimestamp(dev(), &pair), KVT_OK);
}

TEST_F(PtpPkrBind, RefusalsOfTheEnginePassThroughAndNullOutputsAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(addServer());
    /* A server the engine does not hold: the engine's own status. */
    examplePkrTimestampS pair{};
    pair.serverId = UNKNOWN_SERVER;
    kvt_PkrTimestampS enginePair{};
    enginePair.serverId = UNKNOWN_SERVER;
    // The direct call supplies the expected status, and the check that it is not KVT_OK keeps the
    // comparisons below from passing on two successes.
    const kvt_StatusE unknown = kvt_PkrProcessTimestamp(dev(), &enginePair);
    EXPECT_NE(unknown, KVT_OK);
    EXPECT_EQ(ops->processTimestamp(dev(), &pair), unknown);
    EXPECT_EQ(ops->notifyServerPktRateChange(dev(), UNKNOWN_SERVER, 1, 16),
              kvt_PkrNotifyServerPktRateChange(dev(), UNKNOWN_SERVER, 1, 16));
    EXPECT_NE(ops->activeRefSet(dev(), UNKNOWN_SERVER), KVT_OK);
    examplePkr1HzConfigS c{};
    EXPECT_NE(ops->server1HzConfigGet(dev(), UNKNOWN_SERVER, 1, &c), KVT_OK);

    // Where a server is named from here on it is one the engine holds, so the NULL pointer is the
    // only thing left to refuse.
    EXPECT_EQ(ops->processTimestamp(dev(), nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(ops->server1HzConfigGet(dev(), SERVER, 1, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(ops->deviceRefModeGet(dev(), nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(ops->deviceLockStatusGet(dev(), nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(ops->serverClkStabilityGet(dev(), SERVER, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(ops->holdoverQualityGet(dev(), nullptr), KVT_INVALID_POINTER);
}

TEST_F(PtpPkrBind, SettingsAreReadFromTheConfigurationWhenAsked)
{
    // The rows change each setting from one to the next, so an answer kept from the row before
    // would not match. They include zeros and a negative rate, which has to come back with its
    // sign.
    struct Case {
        int32_t fwdRate, revRate, revPath, bc;
        uint32_t settling;
    } cases[] = {{16, 8, 1, 6, 30}, {128, 64, 0, 0, 0}, {-4, 2, 1, 7, 900}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fwdRate);
        // The second argument is the direction, 1 for forward and 0 for reverse. The two rates of
        // a row differ (16 and 8 in the first), so swapped directions would fail.
        ASSERT_EQ(kvt_PkrSetPktRate(c.fwdRate, 1), KVT_OK);
        ASSERT_EQ(kvt_PkrSetPktRate(c.revRate, 0), KVT_OK);
        ASSERT_EQ(kvt_PkrSetBUseRevPath(c.revPath), KVT_OK);
        ASSERT_EQ(kvt_PkrSetSrvSetting3(c.bc), KVT_OK);
        ASSERT_EQ(exampleSetPtpPLLSettlingTimeOverride(0, c.settling), KVT_OK);
        EXPECT_EQ(ops->pktRateGet(1), c.fwdRate);
        EXPECT_EQ(ops->pktRateGet(0), c.revRate);
        EXPECT_EQ(ops->reversePathGet(), static_cast<uint32_t>(c.revPath));
        EXPECT_EQ(ops->bcAlgorithmGet(), static_cast<uint32_t>(c.bc));
        EXPECT_EQ(ops->settlingTimeOverrideGet(0), c.settling);
    }
    // The override outlives the test, and the last row leaves it at 900; later tests start from 0
    // again.
    exampleSetPtpPLLSettlingTimeOverride(0, 0);
}

/* A table set from the caller's stack is copied: it still answers after
 * the caller's frame is gone and overwritten, and its NULL entries answer
 * as the defaults (they were called as NULL before). */
int32_t rateOf77(uint32_t)
{
    return 77;
}
// Returns a status other than KVT_OK, so that the test can recognise the answer as this function's
// own.
kvt_StatusE alarmsStarted(void)
{
    return KVT_TABLE_FULL;
}
void setTablesFromTheStack()
{
    // Value initialisation leaves the other entries NULL, which is the condition the test needs
    // for the defaults.
    examplePtpPkrOpsS pkr{};
    pkr.pktRateGet = rateOf77;
    examplePtpPkrOpsSet(&pkr);
    examplePtpBoardOpsS board{};
    board.alarmTasksStart = alarmsStarted;
    examplePtpBoardOpsSet(&board);
}
void overwriteTheStack()
{
    // volatile keeps the compiler from dropping writes that nobody reads. Called straight after
    // the setter, this frame covers the stack area that held the two tables.
    volatile uint8_t junk[4096];
    for (size_t i = 0; i < sizeof junk; ++i)
        junk[i] = 0xA5;
}

TEST(PtpOpsTables, TablesAreCopiedAndTheirNullEntriesDefaulted)
{
    setTablesFromTheStack();
    overwriteTheStack();
    const examplePtpPkrOpsS *pkr = examplePtpPkrOps();
    const examplePtpPkrOpsS *absent = examplePtpPkrOpsAbsent();
    EXPECT_EQ(pkr->pktRateGet(1), 77);
    // Compared as pointers: a NULL entry is replaced by the default function itself, so callers
    // need no check before a call.
    EXPECT_EQ(pkr->reversePathGet, absent->reversePathGet);
    EXPECT_EQ(pkr->processTimestamp, absent->processTimestamp);
    EXPECT_EQ(pkr->settlingTimeOverrideGet, absent->settlingTimeOverrideGet);
    EXPECT_EQ(pkr->reversePathGet(), 0u);
    const examplePtpBoardOpsS *board = examplePtpBoardOps();
    EXPECT_EQ(board->alarmTasksStart(), KVT_TABLE_FULL);
    EXPECT_EQ(board->txHook, examplePtpBoardOpsAbsent()->txHook);
    EXPECT_EQ(board->portRxHook, examplePtpBoardOpsAbsent()->portRxHook);
    /* A table set twice in a row keeps its entries. */
    examplePtpPkrOpsSet(examplePtpPkrOps());
    // Here source and destination are the same table, and the 77 must survive the copy onto
    // itself.
    EXPECT_EQ(examplePtpPkrOps()->pktRateGet(1), 77);
    // NULL brings the default tables back. The tables are shared by the whole process, so this
    // also keeps the functions above out of later tests.
    examplePtpPkrOpsSet(nullptr);
    examplePtpBoardOpsSet(nullptr);
    EXPECT_EQ(examplePtpPkrOps(), absent);
    EXPECT_EQ(examplePtpBoardOps(), examplePtpBoardOpsAbsent());
}

} // namespace
