/* The PTP callbacks of the application: the event handler's table (stream
 * created and deleted, best-master update, measurement, interval change and
 * the rest), the hardware-command table and the transmit callback; events
 * that need no PTP clock are given crafted records. */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvt_ExamplePtp.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_ExamplePtpOps.h"
#include "kvt_ExamplePtpSocket.h"
#include "kvt_ExampleRefSelectDb.h"
#include "kvt_ExampleRefSelectTask.h"
#include "kvt_PtpG8275Bmca.h"
#include "kvt_PtpProfile.h"
#include "kvt_OsMem.h"
#include "kvt_OsShutdown.h"
#include "kvt_PtpStream.h"
#include "kvt_TestBoardTime.h"
#include "kvt_TestExamplePtp.h"
#include "kvt_TestLogFile.h"

namespace {

using namespace kvt_test;

/* ---- A clock-recovery engine that records what it is told --------------------------------------- */
struct FakePkr {
    // Held only while processTimestamp appends to pairs. The tests read the lists on their own
    // thread after the handler call has returned.
    std::mutex lock;
    std::vector<examplePkrTimestampS> pairs;
    std::vector<std::vector<int64_t>> rateChanges; /* server, forward, pps */
    std::vector<std::vector<int64_t>> oneHz;        /* server, type, interval, forward, pps */
    std::vector<uint16_t> activeRefs;
    std::vector<exampleAppStreamS> servers;
    // Handed out whole by server1HzConfigGet. A test sets the realignment values here and then
    // looks for the same values in oneHz, which shows that the handler read them back before
    // configuring.
    examplePkr1HzConfigS config{};
    // From here on the fields are answers, not records. The defaults describe an engine in packet
    // mode whose reads succeed, so a test changes only the answer or status it is about.
    uint32_t refMode = KVT_PACKET_MODE;
    uint32_t lockState = KVT_FREQ_LOCK_ACQUIRING;
    kvt_StatusE lockStatus = KVT_OK;
    kvt_StatusE activeGetStatus = KVT_OK;
    int32_t stabilityPpt = 250;
    kvt_StatusE stabilityStatus = KVT_OK;
    uint32_t phaseNs = 12;
    kvt_StatusE phaseStatus = KVT_OK;
    uint32_t timeSet = 1;
    kvt_StatusE timeSetStatus = KVT_OK;
    exampleHoldoverQualityS holdover{};
    uint32_t reversePath = 1;
    uint32_t bcAlgorithm = 0;
    bool current1HzOk = true;
    uint32_t fwdDisabled = 0;
};
// The operations are lambdas without captures, since they must convert to plain function pointers.
// They can carry no state of their own and reach what they record and answer through this one
// global object.
FakePkr fake;

examplePtpPkrOpsS fakeOps()
{
    // Starting from the absent table leaves each operation that is not replaced below with its
    // absent behaviour instead of an empty pointer. An operation added to the table later
    // therefore needs a fake here only if a test depends on it.
    examplePtpPkrOpsS ops = *examplePtpPkrOpsAbsent();
    ops.processTimestamp = [](kvt_ParamsS *, const examplePkrTimestampS *p) -> kvt_StatusE {
        std::lock_guard<std::mutex> l(fake.lock);
        fake.pairs.push_back(*p);
        return KVT_OK;
    };
    ops.notifyServerPktRateChange = [](kvt_ParamsS *, uint16_t s, uint32_t f, int32_t pps) -> kvt_StatusE {
        fake.rateChanges.push_back({s, f, pps});
        return KVT_OK;
    };
    ops.server1HzConfigGet = [](kvt_ParamsS *, uint16_t, uint32_t, examplePkr1HzConfigS *c) -> kvt_StatusE {
        *c = fake.config;
        return KVT_OK;
    };
    ops.configure1Hz = [](kvt_ParamsS *, uint32_t, uint16_t s, uint32_t t, uint32_t i, uint32_t f, int32_t pps,
                          uint32_t) -> kvt_StatusE {
        fake.oneHz.push_back({s, t, i, f, pps});
        return KVT_OK;
    };
    ops.deviceRefModeGet = [](kvt_ParamsS *, uint32_t *m) -> kvt_StatusE {
        *m = fake.refMode;
        return KVT_OK;
    };
    ops.activeRefSet = [](kvt_ParamsS *, uint16_t s) -> kvt_StatusE {
        fake.activeRefs.push_back(s);
        return KVT_OK;
    };
    ops.deviceLockStatusGet = [](kvt_ParamsS *, uint32_t *s) -> kvt_StatusE {
        *s = fake.lockState;
        return fake.lockStatus;
    };
    // The outputs are written whatever status is returned, so a caller that ignores KVT_ERROR
    // would still find plausible values. The same holds for the other getters below that return a
    // status chosen by the test.
    ops.current1HzConfigGet = [](kvt_ParamsS *, uint16_t *s, uint32_t *f, uint32_t *r) -> kvt_StatusE {
        *s = 0;
        *f = fake.fwdDisabled;
        *r = 0;
        return fake.current1HzOk ? KVT_OK : KVT_ERROR;
    };
    // The active server is fixed at 3. A failure status here stands for an engine with no active
    // server to ask about, which the stability command has to report as its own failure.
    ops.deviceCurrActiveRefGet = [](kvt_ParamsS *, uint16_t *s) -> kvt_StatusE {
        *s = 3;
        return fake.activeGetStatus;
    };
    ops.serverClkStabilityGet = [](kvt_ParamsS *, uint16_t, int32_t *ppt) -> kvt_StatusE {
        *ppt = fake.stabilityPpt;
        return fake.stabilityStatus;
    };
    ops.devicePhaseStabilityGet = [](kvt_ParamsS *, uint32_t *ns) -> kvt_StatusE {
        *ns = fake.phaseNs;
        return fake.phaseStatus;
    };
    ops.timeSetStatusGet = [](kvt_ParamsS *, uint32_t *s) -> kvt_StatusE {
        *s = fake.timeSet;
        return fake.timeSetStatus;
    };
    ops.holdoverQualityGet = [](kvt_ParamsS *, exampleHoldoverQualityS *q) -> kvt_StatusE {
        *q = fake.holdover;
        return KVT_OK;
    };
    ops.streamCreateStructInit = [](exampleAppStreamS *s) -> kvt_StatusE {
        *s = exampleAppStreamS{};
        return KVT_OK;
    };
    ops.streamCreate = [](exampleAppStreamS *s) -> kvt_StatusE {
        fake.servers.push_back(*s);
        return KVT_OK;
    };
    ops.reversePathGet = [] { return fake.reversePath; };
    ops.bcAlgorithmGet = [] { return fake.bcAlgorithm; };
    // An arbitrary value, the same for each argument, that the PLL performance test expects to
    // find again as settlingTimeActive.
    ops.settlingTimeOverrideGet = [](uint32_t) { return 77u; };
    return ops;
}

// Only its address matters: it serves as the device handle in the stream data and in the hardware
// commands. The fake operations leave their device argument unnamed and never look at it.
kvt_ParamsS device{};

// The fixture that puts the fake engine under the event handler for each test. The state it
// touches is global and outlives a test, so SetUp puts it in a known condition and TearDown undoes
// what a test switched on, also when the test left early through an ASSERT.
class Events : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mutex makes FakePkr impossible to assign, so a fresh state comes from destroying the
        // object and constructing a new one in the same place. Without this, pairs and settings of
        // one test would still be there in the next.
        fake.~FakePkr();
        new (&fake) FakePkr();
        ops = fakeOps();
        // The table handed over is the fixture's own member. TearDown takes it out again with
        // nullptr before the fixture is destroyed, so that the global setting does not keep
        // pointing into a dead object.
        examplePtpPkrOpsSet(&ops);
        // The offset statistics live outside the fixture. Tests compare exact counts and sums,
        // which would include the samples of an earlier test without this call.
        examplePtpOfmStatsClear();
        exampleRefSelectEnabled = 0;
        kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    }
    void TearDown() override
    {
        examplePtpPkrOpsSet(nullptr);
        // The flag is set only after a successful start, so a test that never started reference
        // selection, or failed to, does not try to stop it here.
        if (refSelectRunning) {
            EXPECT_EQ(exampleRefSelectAppStop(), KVT_OK);
        }
        examplePtpBoardOpsSet(nullptr);
        exampleRefSelectEnabled = 0;
        // A test that sets this flag and ends before clearing it would make later tests lose their
        // measurements, because the handler drops them during shutdown.
        osShutdownInProgress = 0;
        kvt_TraceBufferLevelSetAll(0);
    }

    /* Reference selection running without output: what the events send
     * lands in its protocol database. */
    void startRefSelect()
    {
        exampleRefSelectConfigS config{};
        // A failed ASSERT in a helper leaves only the helper. The calling test goes on, and
        // refSelectRunning then stays false, which keeps TearDown from stopping something that
        // never started.
        ASSERT_EQ(exampleRefSelectAppStructInit(&config), KVT_OK);
        config.autoRun = 0;
        config.ntwkClockSelEn = 0;
        ASSERT_EQ(exampleRefSelectAppStart(&config), KVT_OK);
        refSelectRunning = true;
    }
    /* Waits (bounded) until the database entry of the protocol id
     * (stream -1: the clock's entry) passes test; a missing entry is given
     * as NULL. */
    template <class F>
    static bool refSelectEntry(int32_t stream, int32_t clock, F test)
    {
        // The database is filled by reference selection and not by the test's own call, so the
        // entry is polled every 5 ms for up to 10 s instead of being read once.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            bool done = false;
            // The lock is held across the lookup and the caller's test, so the entry cannot change
            // between its fields being compared. The pointer must not be kept after test returns.
            // If the lock cannot be had, the round counts as not done and is tried again.
            if (exampleRefSelectMutexLock() == KVT_OK) {
                int32_t index = -1;
                // With stream -1 the search goes by clock alone. No stream entry can be asked for
                // under that handle, so -1 is reserved for the clock's own entry.
                const kvt_StatusE found = stream == -1 ? exampleRefSelectDbEntryFindByClockId(clock, &index)
                                                       : exampleRefSelectDbEntryFindByProtocolId(stream, clock, &index);
                done = test(found == KVT_OK ? exampleRefSelectDbEntryAt(index) : nullptr);
                (void)exampleRefSelectMutexUnlock();
            }
            // The deadline is looked at after the test, so there is at least one look at the
            // database, and a success in the last round still counts.
            if (done || std::chrono::steady_clock::now() > end)
                return done;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    bool refSelectRunning = false;

    /* An event 10 record of a stream with our external data. */
    kvt_PtpEventServoDataS servo(uint32_t stream, uint32_t pairType, int64_t offsetNs, uint32_t valid = 1)
    {
        // The fields get values that differ from each other, such as 5 ns sent and 900 ns
        // received, or 0x10000 for the correction and 0x20000 for the peer delay. A handler that
        // swapped two of them would be noticed.
        kvt_PtpEventServoDataS r{};
        r.streamHandle = stream;
        r.streamExtData = &ext;
        r.txTs.secondsField.lo = 100;
        r.txTs.nanosecondsField = 5;
        r.rxTs.secondsField.lo = 100;
        r.rxTs.nanosecondsField = 900;
        r.correctionField = {0, 0x10000};
        r.peerMeanPathDelay = {0, 0x20000};
        r.tsPairType = pairType;
        r.offsetFromMasterValid = valid;
        // The record holds a magnitude in seconds and nanoseconds with the sign as a bit in the
        // nanoseconds word. For -1500 the magnitude is 1500, giving 0 s and 1500 ns with the sign
        // bit set. The seconds go into 32 bits, so an offset must stay below 2^32 s in size.
        const uint64_t mag = static_cast<uint64_t>(offsetNs < 0 ? -offsetNs : offsetNs);
        r.offsetFromMaster.secondsField.lo = static_cast<uint32_t>(mag / 1000000000u);
        r.offsetFromMaster.nanosecondsField = static_cast<uint32_t>(mag % 1000000000u);
        if (offsetNs < 0)
            r.offsetFromMaster.nanosecondsField |= KVT_PTP_TS_SIGN_BIT;
        return r;
    }

    // Must live as long as the table is installed, which is why it is a member and not a local of
    // SetUp.
    examplePtpPkrOpsS ops{};
    // The handler takes the device from here through cguId. Tests that need a stream without an
    // engine device set that pointer to null.
    examplePtpStreamExtDataS ext{&device, nullptr};
    TraceLog log;
};

/* ---- Event 10 ------------------------------------------------------------------------------------ */
TEST_F(Events, EachMeasurementBecomesOnePairOfTheStreamsServer)
{
    struct Row {
        uint32_t pairType;
        uint32_t forward;
        uint32_t peerValid;
    };
    // The pair type decides both flags: a sync pair is forward, a delay pair is reverse, and the
    // peer-to-peer sync pair is forward and is the only one whose peer delay is used.
    const Row rows[] = {{KVT_PTP_TS_PAIR_SYNC, 1, 0}, {KVT_PTP_TS_PAIR_DELAY, 0, 0}, {KVT_PTP_TS_PAIR_SYNC_P2P, 1, 1}};
    for (const Row &row : rows) {
        // Each row looks at pairs[0], which would be the first row's pair if the list were not
        // emptied.
        fake.pairs.clear();
        kvt_PtpEventServoDataS r = servo(5, row.pairType, -1500);
        examplePtpEventHandler(KVT_PTP_EVENT_SERVO_DATA, &r);
        ASSERT_EQ(fake.pairs.size(), 1u);
        const examplePkrTimestampS &p = fake.pairs[0];
        EXPECT_EQ(p.serverId, 5u);
        EXPECT_EQ(p.bForward, row.forward);
        EXPECT_EQ(p.peerDelayValid, row.peerValid);
        // The record carries 0x20000 in all three rows, so the zero expected for the first two
        // shows that the handler leaves the peer delay out when the pair type does not support it.
        EXPECT_EQ(p.peerMeanPathDelay.lo, row.peerValid != 0 ? 0x20000u : 0u);
        EXPECT_EQ(p.rxTs.nanosecondsField, 900u);
        EXPECT_EQ(p.txTs.nanosecondsField, 5u);
        EXPECT_EQ(p.correctionField.lo, 0x10000u);
        // The offset goes to the engine in the same form as in the record, 1500 with the sign bit,
        // and not as a two's complement number.
        EXPECT_EQ(p.offsetFromMasterNanoseconds, 1500u | KVT_PTP_TS_SIGN_BIT);
        EXPECT_EQ(p.offsetFromMasterValid, 1u);
    }
}

TEST_F(Events, MeasurementsWithoutServerOrDuringShutdownFeedNothing)
{
    kvt_PtpEventServoDataS r = servo(1, 0, 10);
    // Shutdown has to be tested first in the handler, ahead of the statistics: the offset of this
    // record is valid, yet the sample count of stream 1 is still 0 afterwards.
    osShutdownInProgress = 1;
    examplePtpEventHandler(KVT_PTP_EVENT_SERVO_DATA, &r);
    EXPECT_TRUE(fake.pairs.empty());
    osShutdownInProgress = 0;
    examplePtpOfmStatsS s{};
    ASSERT_EQ(examplePtpOfmStatsGet(1, &s), KVT_OK);
    EXPECT_EQ(s.count, 0u);
    // The stream data itself is still there, only its device pointer is missing. This takes the
    // other half of the handler's null check, and the message names it.
    ext.cguId = nullptr;
    log.take();
    examplePtpEventHandler(KVT_PTP_EVENT_SERVO_DATA, &r);
    EXPECT_TRUE(fake.pairs.empty());
    EXPECT_NE(log.take().find("or pStreamExtData->cguId was NULL."), std::string::npos);
    // Nothing is compared after this call. The test passes if the handler returns from a missing
    // record at all.
    examplePtpEventHandler(KVT_PTP_EVENT_SERVO_DATA, nullptr);
}

TEST_F(Events, OffsetStatisticsKeepValidSamplesOfTheFirstSixteenStreams)
{
    // The statistics work on magnitudes: -300 counts as 300, so the sum is 100 + 300 + 200 = 600,
    // the largest is 300 and the smallest is 100. A signed sum would have given 0.
    for (int64_t v : {100, -300, 200}) {
        kvt_PtpEventServoDataS r = servo(2, 0, v);
        examplePtpEventHandler(KVT_PTP_EVENT_SERVO_DATA, &r);
    }
    // The offset 9999 is marked not valid. It would show up at once as the maximum if the handler
    // counted it.
    kvt_PtpEventServoDataS invalid = servo(2, 0, 9999, 0);
    examplePtpEventHandler(KVT_PTP_EVENT_SERVO_DATA, &invalid);
    // Statistics exist for streams 0 to 15, so 16 is the first one without a slot. The sample must
    // be left out of the statistics without writing past their end.
    kvt_PtpEventServoDataS high = servo(16, 0, 50);
    examplePtpEventHandler(KVT_PTP_EVENT_SERVO_DATA, &high);
    // Three valid samples, one invalid and one of stream 16 make five. Validity and the stream
    // limit concern the statistics only and must not hold anything back from the engine.
    EXPECT_EQ(fake.pairs.size(), 5u) << "every measurement feeds the engine";
    examplePtpOfmStatsS s{};
    ASSERT_EQ(examplePtpOfmStatsGet(2, &s), KVT_OK);
    EXPECT_EQ(s.count, 3u);
    EXPECT_EQ(s.sumNs, 600u);
    EXPECT_EQ(s.maxNs, 300u);
    EXPECT_EQ(s.minNs, 100u);
    EXPECT_EQ(s.windowFill, 3u);
    /* The spread counts the filled slots only (300 - 100), not the empty
     * ones that would read 0. */
    EXPECT_EQ(s.mtie, 200u);
    EXPECT_EQ(examplePtpOfmStatsGet(16, &s), KVT_PARAMETER_INVALID);
}

TEST_F(Events, TwoHundredSamplesGiveOneStatisticsLineAndANewPeriod)
{
    kvt_TraceBufferLevelSet(KVT_TRACE_MOD_SERVO_STATS, 1);
    // The offsets run from 1000 to 1009, each 20 times in the 200 samples. The sum is 200,900 and
    // the average 1004.5, printed as 1004 because the division drops the fraction. The spread is
    // 1009 - 1000 = 9.
    for (uint32_t k = 0; k < EXAMPLE_PTP_OFM_PERIOD; k++) {
        kvt_PtpEventServoDataS r = servo(3, 0, 1000 + (k % 10));
        examplePtpEventHandler(KVT_PTP_EVENT_SERVO_DATA, &r);
    }
    const std::string text = log.take();
    EXPECT_NE(text.find("examplePtpEventServoData: Stream 3: OFM_max=0:0.000001009, OFM_min=0:0.000001000, "
                        "OFM_avg=0:0.000001004, OFM_mtie=0:0.000000009"),
              std::string::npos)
        << text;
    examplePtpOfmStatsS s{};
    ASSERT_EQ(examplePtpOfmStatsGet(3, &s), KVT_OK);
    // The line that closes a period clears the count, the sums and the spread, so the next period
    // starts from nothing. The sample window is not part of the period and stays filled.
    EXPECT_EQ(s.count, 0u);
    EXPECT_EQ(s.sumNs, 0u);
    EXPECT_EQ(s.mtie, 0u);
    EXPECT_EQ(s.windowFill, EXAMPLE_PTP_OFM_WINDOW) << "the window is kept";
}

/* A period that starts with offsets of 0 keeps 0 as its smallest; an offset
 * of 1,766,000,000 s (a slave whose clock still reads 1970) averages to
 * itself, its 200-sample sum being past 64 bits. */
TEST_F(Events, StatisticsLineAfterZerosAndAtLargeOffsets)
{
    kvt_TraceBufferLevelSet(KVT_TRACE_MOD_SERVO_STATS, 1);
    // For stream 4 the average is (100 x 0 + 100 x 300) / 200 = 150. For stream 5 the two halves
    // have opposite signs but the same size, so largest, smallest and average agree and the spread
    // is 0, which again shows that magnitudes are compared.
    const struct {
        uint32_t stream;
        int64_t first, second; /* 100 samples of each */
        const char *line;
    } cases[] = {
        {4, 0, 300,
         "examplePtpEventServoData: Stream 4: OFM_max=0:0.000000300, OFM_min=0:0.000000000, OFM_avg=0:0.000000150, "
         "OFM_mtie=0:0.000000300"},
        {5, 1766000000LL * 1000000000LL, -1766000000LL * 1000000000LL,
         "examplePtpEventServoData: Stream 5: OFM_max=0:1766000000.000000000, OFM_min=0:1766000000.000000000, "
         "OFM_avg=0:1766000000.000000000, OFM_mtie=0:0.000000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stream);
        log.take();
        for (uint32_t k = 0; k < EXAMPLE_PTP_OFM_PERIOD; k++) {
            // The first value fills exactly half the period. A smallest value that used 0 to mean
            // "not set yet" would be replaced by 300 in the second half for stream 4, and the
            // expected line would not match.
            kvt_PtpEventServoDataS r = servo(c.stream, 0, k < EXAMPLE_PTP_OFM_PERIOD / 2 ? c.first : c.second);
            examplePtpEventHandler(KVT_PTP_EVENT_SERVO_DATA, &r);
        }
        const std::string text = log.take();
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
}

/* ---- Event 13 ------------------------------------------------------------------------------------ */
TEST_F(Events, IntervalChangesTellTheEngineTheNewRate)
{
    kvt_PtpEventMsgIntervalS r{};
    r.streamHandle = 4;
    r.streamExtData = &ext;
    r.messageType = 0;
    r.newLogInterval = -4;
    fake.config.disabled = 0;
    fake.config.realignmentType = 2;
    fake.config.realignmentInterval = 30;
    examplePtpEventHandler(KVT_PTP_EVENT_MSG_INTERVAL, &r);
    ASSERT_EQ(fake.rateChanges.size(), 1u);
    // Server 4, forward, 16 packets per second: a log interval of -4 means one packet every 2^-4
    // s, which is 16 in a second.
    EXPECT_EQ(fake.rateChanges[0], (std::vector<int64_t>{4, 1, 16}));
    ASSERT_EQ(fake.oneHz.size(), 1u);
    // The realignment type 2 and interval 30 come from the configuration the fake returned. The
    // handler reads the current settings and writes them back with the new rate, so a change of
    // interval does not lose them.
    EXPECT_EQ(fake.oneHz[0], (std::vector<int64_t>{4, 2, 30, 1, 16}));
    /* Reverse without the reverse path: the rate only. */
    fake.reversePath = 0;
    r.messageType = 1;
    r.newLogInterval = 1;
    examplePtpEventHandler(KVT_PTP_EVENT_MSG_INTERVAL, &r);
    ASSERT_EQ(fake.rateChanges.size(), 2u);
    // A rate below one per second is given as a negative number of seconds per packet: log
    // interval 1 is one packet every 2 s, hence -2. Message type 1 is the reverse direction, hence
    // the 0.
    EXPECT_EQ(fake.rateChanges[1], (std::vector<int64_t>{4, 0, -2}));
    EXPECT_EQ(fake.oneHz.size(), 1u);
    /* Other message types are not the engine's. */
    r.messageType = 11;
    examplePtpEventHandler(KVT_PTP_EVENT_MSG_INTERVAL, &r);
    EXPECT_EQ(fake.rateChanges.size(), 2u);
    // Without the stream's data there is no device to tell, so the handler has to return before it
    // makes any call to the engine.
    r.streamExtData = nullptr;
    examplePtpEventHandler(KVT_PTP_EVENT_MSG_INTERVAL, &r);
    EXPECT_EQ(fake.rateChanges.size(), 2u);
}

/* ---- Events 6, 7, 25 and the rest ------------------------------------------------------------------- */
TEST_F(Events, AStreamDeletedFreesItsDataAndTellsReferenceSelection)
{
    startRefSelect();
    exampleRefSelectEnabled = 1;
    const exampleRefSelectProtocolStreamAddS add{12, 0, 12};
    ASSERT_EQ(exampleProtocolStreamAddMsgS(12, &add), KVT_OK);
    // Waiting until the entry is there matters for the check after the deletion. A look for a
    // missing entry succeeds at once on an empty database, so without this step it would prove
    // nothing about the delete event.
    ASSERT_TRUE(refSelectEntry(12, 0, [](const exampleRefSelectDbEntryS *e) { return e != nullptr; }));
    kvt_PtpEventStreamDeleteS r{};
    r.streamHandle = 12;
    r.clockHandle = 0;
    // The handler takes over this block, so it must come from the same allocator family that the
    // handler frees with. A member such as ext or a local variable cannot be used here.
    r.extData = osCalloc(1, sizeof(examplePtpStreamExtDataS)); /* freed by the handler (ASan checks) */
    examplePtpEventHandler(KVT_PTP_EVENT_STREAM_DELETE, &r);
    EXPECT_TRUE(refSelectEntry(12, 0, [](const exampleRefSelectDbEntryS *e) { return e == nullptr; }));
    EXPECT_NE(log.take().find("examplePtpEventStreamDelete: return status = 0"), std::string::npos);
    // A missing record must not be taken for a finished deletion: the handler reports status 2003
    // in its own line instead of 0.
    examplePtpEventHandler(KVT_PTP_EVENT_STREAM_DELETE, nullptr);
    EXPECT_NE(log.take().find("examplePtpEventStreamDelete: eventData == NULL; return status = 2003"), std::string::npos);
}

TEST_F(Events, AMasterOnlyMulticastStreamGetsNoServerAndNoSocket)
{
    kvt_PtpStreamCreateS cfg{};
    cfg.mode = KVT_PTP_STREAM_MODE_MASTER_ONLY;
    cfg.unicast = KVT_FALSE;
    // No external data is set in the record, and none is needed, as this kind of stream has no
    // engine server for the data to belong to.
    kvt_PtpEventStreamCreateS r{};
    r.streamHandle = 2;
    r.pStreamConfig = &cfg;
    startRefSelect();
    exampleRefSelectEnabled = 1;
    examplePtpEventHandler(KVT_PTP_EVENT_STREAM_CREATE, &r);
    EXPECT_TRUE(fake.servers.empty());
    /* Reference selection has the stream, with no engine server. */
    EXPECT_TRUE(refSelectEntry(2, 0, [](const exampleRefSelectDbEntryS *e) {
        return e != nullptr && e->entryType == EXAMPLE_REF_SELECT_ENTRY_STREAM &&
               e->connectionId == static_cast<int32_t>(EXAMPLE_PKR_NO_SERVER);
    }));
}

TEST_F(Events, TracedEventsAndUnknownOnes)
{
    kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP, 3);
    // State 9 is outside the known ones. The handler still prints the transition as it is and adds
    // the error line, so both are looked for below.
    kvt_PtpEventStreamStateS st{3, nullptr, 9};
    examplePtpEventHandler(KVT_PTP_EVENT_STREAM_STATE, &st);
    kvt_PtpEventSquelchS sq{0, nullptr, 0};
    examplePtpEventHandler(KVT_PTP_EVENT_SQUELCH, &sq);
    kvt_PtpEventContractExpiredS ce{6, nullptr, 0, 1};
    examplePtpEventHandler(KVT_PTP_EVENT_CONTRACT_EXPIRED, &ce);
    kvt_PtpEventStreamDisqualifiedS dq{8, 0};
    kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP_STATE, 2);
    examplePtpEventHandler(KVT_PTP_EVENT_STREAM_DISQUALIFIED, &dq);
    kvt_PtpEventFollowUpInfoS fui{};
    fui.streamHandle = 5;
    // The eight bytes must come out in this order as two-digit lowercase hex joined by colons,
    // leading zeros included, as in 00:1b:19:ff:fe:00:00:07.
    const uint8_t gm[KVT_PTP_CLOCK_IDENTITY_LEN] = {0x00, 0x1b, 0x19, 0xff, 0xfe, 0x00, 0x00, 0x07};
    memcpy(fui.grandmasterIdentity, gm, sizeof gm);
    fui.current.gmTimeBaseIndicator = 9;
    examplePtpEventHandler(KVT_PTP_EVENT_FOLLOW_UP_INFO, &fui);
    // These numbers are called with no record at all, so the handler has to recognise them as
    // unhandled before it touches the data. Number 23 is sent as well, but no text is expected for
    // it below.
    for (kvt_PtpEventE id : {0u, 22u, 23u, 29u})
        examplePtpEventHandler(id, nullptr);
    examplePtpEventHandler(KVT_PTP_EVENT_PORT_FAULT, nullptr);
    const std::string text = log.take();
    for (const char *line : {"Stream 3 to State 9", "(ERROR) Bad stream operating state (9).",
                             "Clock 0: SQUELCH event - Output clocks DISABLED.", "Stream 6: SYNC TX contract expired",
                             "Stream Disqualified Event Message: streamHandle: 8", "Unknown or unhandled event=0.",
                             "Unknown or unhandled event=22.", "Unknown or unhandled event=29.",
                             "Invalid pointer: eventData",
                             "Followup Info TLV Changed Event: Best stream: 5, gmIdentity: 00:1b:19:ff:fe:00:00:07",
                             "Followup Info TLV New: gmTimeBaseIndicator: 9"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

/* ---- Events a received message causes: a flood prints a bounded number of reports ------------------- */
size_t lineCount(const std::string &text)
{
    // Counts line ends, so a last line without one would not be included.
    return kvt_TestOccurrences(text, "\n");
}

TEST_F(Events, AFloodOfReceivedMessagesPrintsABoundedNumberOfReportsAndSaysHowManyWereHeldBack)
{
    kvt_PtpEventTlvS tlv{};
    tlv.portHandle = 1;
    kvt_PtpEventMaxStepsRemovedS steps{};
    steps.announce.body.announce.stepsRemoved = 255;
    steps.maxStepsRemoved = 255;
    kvt_PtpEventMsgIntervalS interval{};
    interval.streamHandle = 4;
    interval.streamExtData = &ext;
    interval.messageType = 11; /* not the engine's: the notification alone */
    kvt_PtpEventMultiplePeerRespS peers{};
    kvt_PtpEventContractExpiredS expired{6, nullptr, 0, 1};
    kvt_PtpEventTimePropertiesS leap{};
    leap.currentTimeProperties.leap61 = KVT_TRUE;
    kvt_PtpEventTimePropertiesS utc{};
    utc.currentTimeProperties.currentUtcOffset = 40; /* not valid: not taken over */
    // Each case has its own limit, found by the format string of the report and not by the printed
    // text. The name must therefore match the format in the handler's source letter for letter,
    // placeholders included.
    const struct {
        kvt_PtpEventE id;
        void *record;
        const char *name;    /* the report's bound */
        const char *printed; /* its first line as printed */
        size_t lines;        /* lines of one report */
    } cases[] = {
        {KVT_PTP_EVENT_TLV_RECEIVED, &tlv, "Unknown TLV: Port %u: ", "Unknown TLV: Port 1:", 2},
        {KVT_PTP_EVENT_MAX_STEPS_REMOVED, &steps, "MAX Steps Removed Event message: Clock %u: ",
         "MAX Steps Removed Event message: Clock 0:", 7},
        {KVT_PTP_EVENT_MSG_INTERVAL, &interval, "%s: EVENT Notification",
         "examplePtpEventMsgIntvlChange: EVENT Notification", 1},
        {KVT_PTP_EVENT_MULTIPLE_PEER_RESP, &peers,
         "examplePtpEventMultiplePeerResp: Multiple Peer Response Notification.",
         "examplePtpEventMultiplePeerResp: Multiple Peer Response Notification.", 7},
        {KVT_PTP_EVENT_CONTRACT_EXPIRED, &expired, "Stream %u: %s %s contract expired", "Stream 6: SYNC TX contract expired",
         1},
        {KVT_PTP_EVENT_LEAP_CHANGE, &leap, "LEAP Seconds Change Event: Clock %u: ", "LEAP Seconds Change Event: Clock 0:", 7},
        {KVT_PTP_EVENT_UTC_OFFSET_CHANGE, &utc, "UTC Offset Change Event: Clock %u: ", "UTC Offset Change Event: Clock 0:",
         7},
    };
    constexpr uint32_t FLOOD = 1000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Gives the limits their full allowance back, so that a case is not cut short by reports
        // printed before it.
        kvt_TraceRateRefill();
        log.take();
        // The counters keep running over the life of the process. Only the difference to this
        // reading belongs to the flood that follows.
        const kvt_TestRateCounts before = kvt_TestRateCountsOf(c.name);
        for (uint32_t i = 0; i < FLOOD; i++)
            examplePtpEventHandler(c.id, c.record);
        std::string text = log.take();
        /* One report unbounded would be FLOOD x c.lines lines. */
        const std::string first = std::string("] ") + c.printed; /* a line of the trace buffer starts with its time */
        // The leading "] " keeps the later suppression notice from counting as a report. That
        // notice quotes the format, and for the multiple peer response the format and the printed
        // line are the same text.
        const size_t reports = kvt_TestOccurrences(text, first);
        EXPECT_EQ(reports, KVT_TRACE_RATE_BURST) << text.substr(0, 2000);
        // The limit applies to whole reports, not to lines. A report of seven lines that was let
        // through must be complete, and one held back must leave no line behind.
        EXPECT_EQ(lineCount(text), KVT_TRACE_RATE_BURST * c.lines) << text.substr(0, 2000);
        const kvt_TestRateCounts flooded = kvt_TestRateCountsOf(c.name);
        EXPECT_EQ(flooded.count - before.count, FLOOD);
        EXPECT_EQ(flooded.suppressed - before.suppressed, FLOOD - KVT_TRACE_RATE_BURST);
        /* Once the bound has earned a report back, the next one prints
         * whole and says how many were held back. */
        kvt_TraceRateIntervalSet(20);
        // Sleeping 30 ms with an interval of 20 ms is enough to earn one report back.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        examplePtpEventHandler(c.id, c.record);
        // The short interval is meant for the single report above. If it stayed, the next flood
        // could earn extra reports while it runs, and the exact counts would no longer hold.
        kvt_TraceRateIntervalSet(0);
        text = log.take();
        EXPECT_EQ(kvt_TestOccurrences(text, first), 1u) << text;
        const std::string held =
            "(" + std::to_string(FLOOD - KVT_TRACE_RATE_BURST) + " more reports suppressed of: " + c.name + ")";
        EXPECT_EQ(kvt_TestOccurrences(text, held), 1u) << text;
        // The one line more than a normal report is the notice of how many were held back.
        EXPECT_EQ(lineCount(text), c.lines + 1) << text;
    }
}

/* ---- Event 9 without a clock: what is compared and chosen ----------------------------------------- */
kvt_PtpBmcaCandidateS candidate(uint32_t stream, uint8_t priority1, uint8_t idByte)
{
    // Builds a candidate with the same middling data each time; the caller chooses what should
    // differ. The profile data stays zero, so a candidate has no selection form of its own unless
    // a test copies one in.
    kvt_PtpBmcaCandidateS c{};
    c.streamHandle = stream;
    c.compareData.grandmasterPriority1 = priority1;
    c.compareData.grandmasterPriority2 = 128;
    // The same byte fills all eight places, so a test can check any one of them, usually the first
    // or the last, to tell whose identity it is and whether the whole of it was copied.
    memset(c.compareData.grandmasterIdentity, idByte, 8);
    c.compareData.clockClass = 248;
    c.compareData.clockAccuracy = 0xFE;
    c.compareData.offsetScaledLogVariance = 0xFFFF;
    c.compareData.stepsRemoved = 1;
    return c;
}

TEST_F(Events, ReferenceSelectionGetsTheCandidatesInsteadOfAChoice)
{
    startRefSelect();
    exampleRefSelectEnabled = 1;
    kvt_PtpEventBmcaUpdateS r{};
    r.clockHandle = 0;
    r.profile = 0;
    r.numCandidates = 2;
    r.candidateArray[0] = candidate(4, 100, 0x11);
    r.candidateArray[1] = candidate(5, 90, 0x22);
    // The record points to its candidates instead of holding them implicitly, so the pointer has
    // to be set even when they lie in the record's own array.
    r.candidates = r.candidateArray;
    /* Without a clock the configuration read fails first. */
    examplePtpEventHandler(KVT_PTP_EVENT_BMCA_UPDATE, &r);
    // The handler has to give up at this error. Neither the clock nor candidate 4 may then be
    // found in the database, although reference selection is enabled and the record lists two
    // candidates.
    EXPECT_NE(log.take().find("examplePtpEventClockBmcaUpdate: (ERROR): Unable to retrieve Data for Clock (0)"),
              std::string::npos);
    EXPECT_TRUE(refSelectEntry(-1, 0, [](const exampleRefSelectDbEntryS *e) { return e == nullptr; }));
    EXPECT_TRUE(refSelectEntry(4, 0, [](const exampleRefSelectDbEntryS *e) { return e == nullptr; }));
}

/* What the events hand to reference selection, field by field: the clock's
 * own data in each comparison form (event 2), a keep-alive's candidate with
 * the form of its profile (event 8), a disqualified stream whose data goes
 * invalid and is kept (event 25), a deleted clock (event 3). */
TEST_F(Events, ReferenceSelectionGetsItsRecordsFieldByField)
{
    startRefSelect();
    exampleRefSelectEnabled = 1;
    kvt_PtpEventClockS clock{};
    clock.clockHandle = 0;
    clock.profile = KVT_PTP_PROFILE_G8275_1_V1;
    clock.localData = candidate(0, 128, 0x33).compareData;
    // Differs from the 248 that candidate() sets, so finding 165 in the entry shows that the class
    // came through this event's local data.
    clock.localData.clockClass = 165;
    examplePtpEventHandler(KVT_PTP_EVENT_CLOCK_CREATE, &clock);
    // One set of comparison data has to appear in all three forms. The local priority is not set
    // in the record, so the G.8275 form must show the default.
    EXPECT_TRUE(refSelectEntry(-1, 0, [](const exampleRefSelectDbEntryS *e) {
        return e != nullptr && e->entryType == EXAMPLE_REF_SELECT_ENTRY_CLOCK && e->protoInfo1 == KVT_PTP_PROFILE_G8275_1_V1 &&
               e->bmcData.clockClass == 165 && e->bmcData.grandmasterIdentity[0] == 0x33 &&
               e->g8265p1Data.clockClass == 165 && e->g8265p1Data.grandmasterIdentity[7] == 0x33 &&
               e->g8275Data.clockClass == 165 && e->g8275Data.localPriority == KVT_PTP_DEFAULT_PRIORITY &&
               e->g8275Data.grandmasterIdentity[0] == 0x33;
    }));

    /* A G.8275 candidate carries its form in its profile data. */
    const exampleRefSelectProtocolStreamAddS add{7, 0, 7};
    ASSERT_EQ(exampleProtocolStreamAddMsgS(7, &add), KVT_OK);
    kvt_PtpEventKeepAliveS alive{};
    alive.clockHandle = 0;
    alive.profile = KVT_PTP_PROFILE_G8275_1_V1;
    alive.candidate = candidate(7, 128, 0x44);
    alive.candidate.compareData.clockClass = 6;
    // The form differs on purpose from the comparison data: priority 2 is 99 against 128, the
    // accuracy 0x21 against 0xFE and the steps removed 2 against 1. The entry can show these
    // values only if the handler took the form from the profile data and did not rebuild it.
    kvt_PtpG8275BmcaDataS form{};
    form.localPriority = 17;
    form.grandmasterClockQuality.clockClass = 6;
    form.grandmasterClockQuality.clockAccuracy = 0x21;
    form.grandmasterClockQuality.offsetScaledLogVariance = 0x4E5D;
    form.grandmasterPriority2 = 99;
    memset(form.grandmasterIdentity, 0x44, sizeof form.grandmasterIdentity);
    form.stepsRemoved = 2;
    form.senderPortIdentity.portNumber = 3;
    // The profile data is a raw byte area, so the form is copied in bytewise. Writing through a
    // cast pointer would depend on alignment and aliasing.
    memcpy(alive.candidate.profileData.raw, &form, sizeof form);
    examplePtpEventHandler(KVT_PTP_EVENT_STREAM_KEEP_ALIVE, &alive);
    EXPECT_TRUE(refSelectEntry(7, 0, [](const exampleRefSelectDbEntryS *e) {
        return e != nullptr && e->ptpDataValid == 1 && e->connectionId == 7 && e->bmcData.clockClass == 6 &&
               e->g8275Data.localPriority == 17 && e->g8275Data.clockClass == 6 && e->g8275Data.clockAccuracy == 0x21 &&
               e->g8275Data.offsetScaledLogVariance == 0x4E5D && e->g8275Data.grandmasterPriority2 == 99 &&
               e->g8275Data.grandmasterIdentity[7] == 0x44 && e->g8275Data.stepsRemoved == 2 &&
               e->g8275Data.senderPortIdentity.portNumber == 3;
    }));

    /* Disqualified: the data goes invalid, the records stay. */
    kvt_PtpEventStreamDisqualifiedS dq{7, 0};
    examplePtpEventHandler(KVT_PTP_EVENT_STREAM_DISQUALIFIED, &dq);
    // Only the valid flag may change. Class 6 and local priority 17 are still those of the
    // keep-alive, so a handler that cleared the entry would fail here.
    EXPECT_TRUE(refSelectEntry(7, 0, [](const exampleRefSelectDbEntryS *e) {
        return e != nullptr && e->ptpDataValid == 0 && e->bmcData.clockClass == 6 && e->g8275Data.localPriority == 17;
    }));

    /* The clock goes. */
    examplePtpEventHandler(KVT_PTP_EVENT_CLOCK_DELETE, &clock);
    EXPECT_TRUE(refSelectEntry(-1, 0, [](const exampleRefSelectDbEntryS *e) { return e == nullptr; }));
}

/* A candidate of a clock whose profile has no selection form of its own
 * (the default profile here) carries the G.8265.1 and G.8275 forms built
 * from its comparison data, as the local clock's entry does, so that the
 * telecom and G.8275 searches order such candidates by what they announce;
 * a telecom candidate keeps its own G.8265.1 form and gets the G.8275 one
 * from its comparison data. */
TEST_F(Events, CandidatesCarryEveryFormOfTheirComparisonData)
{
    startRefSelect();
    exampleRefSelectEnabled = 1;
    struct Row {
        uint32_t profile;
        uint8_t idByte;
        uint8_t clockClass;
        uint8_t ownFormClass; /* the class of the candidate's own G.8265.1 form; 0 none */
    };
    // In the telecom row the two classes differ, 84 in the comparison data and 80 in the
    // candidate's own form, so the entry tells which source each form was made from.
    const Row rows[] = {
        {KVT_PTP_PROFILE_DEFAULT_E2E, 0x51, 6, 0},
        {KVT_PTP_PROFILE_DEFAULT_P2P, 0x52, 7, 0},
        {KVT_PTP_PROFILE_G8265_1, 0x53, 84, 80},
    };
    int32_t stream = 20;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.profile);
        const exampleRefSelectProtocolStreamAddS add{static_cast<uint32_t>(stream), 0, static_cast<uint16_t>(stream)};
        ASSERT_EQ(exampleProtocolStreamAddMsgS(stream, &add), KVT_OK);
        kvt_PtpEventKeepAliveS alive{};
        alive.clockHandle = 0;
        alive.profile = row.profile;
        alive.candidate = candidate(static_cast<uint32_t>(stream), 128, row.idByte);
        alive.candidate.compareData.clockClass = row.clockClass;
        // Two steps here against four in the own form below give a second way to tell the sources
        // apart.
        alive.candidate.compareData.stepsRemoved = 2;
        alive.candidate.compareData.sender.portNumber = 5;
        if (row.ownFormClass != 0) {
            exampleRefSelectG8265p1DataS own{};
            own.clockClass = row.ownFormClass;
            own.localPriority = 9;
            own.stepsRemoved = 4;
            memcpy(alive.candidate.profileData.raw, &own, sizeof own);
        }
        examplePtpEventHandler(KVT_PTP_EVENT_STREAM_KEEP_ALIVE, &alive);
        // For the telecom row this gives class 80 and 4 steps in the G.8265.1 form, while the
        // G.8275 form must still show 84 and 2. In the other rows both forms repeat the comparison
        // data, for example class 6 and 2 steps.
        const uint8_t g8265Class = row.ownFormClass != 0 ? row.ownFormClass : row.clockClass;
        const uint16_t g8265Steps = row.ownFormClass != 0 ? 4 : 2;
        const uint8_t id = row.idByte;
        const bool own = row.ownFormClass != 0;
        EXPECT_TRUE(refSelectEntry(stream, 0, [&](const exampleRefSelectDbEntryS *e) {
            // The identity in the G.8265.1 form is compared only where the handler built it. The
            // telecom row's own form leaves that field zero, so there is nothing to compare it
            // with.
            return e != nullptr && e->ptpDataValid == 1 && e->bmcData.clockClass == row.clockClass &&
                   e->g8265p1Data.clockClass == g8265Class && e->g8265p1Data.stepsRemoved == g8265Steps &&
                   e->g8265p1Data.ptsfMain == 0 && (own || e->g8265p1Data.grandmasterIdentity[7] == id) &&
                   e->g8275Data.clockClass == row.clockClass && e->g8275Data.grandmasterIdentity[0] == id &&
                   e->g8275Data.localPriority == KVT_PTP_DEFAULT_PRIORITY && e->g8275Data.stepsRemoved == 2 &&
                   e->g8275Data.senderPortIdentity.portNumber == 5;
        }));
        // A stream of its own for each row, 20 to 22, keeps an entry left by one row from
        // satisfying the check of the next.
        ++stream;
    }
}

/* A payload larger than reference selection's record holds is refused and
 * nothing is sent; one that fills it exactly goes through. */
TEST_F(Events, APayloadLargerThanTheRecordIsRefused)
{
    startRefSelect();
    // One byte longer than the largest payload accepted, so that even the first refused size
    // describes memory that really exists.
    uint8_t bytes[EXAMPLE_REF_SELECT_PAYLOAD_BYTES + 1] = {};
    exampleRefSelectProtocolStreamAddS add{9, 0, 9};
    memcpy(bytes, &add, sizeof add);
    struct Case {
        uint32_t size;
        const void *payload;
        kvt_StatusE status;
    };
    // The largest 32-bit size would wrap round if anything were added to it before the comparison,
    // and it is far beyond the buffer, so it has to be refused before any copying. The last case
    // has a fitting size and fails on the missing payload alone.
    for (const Case &c : {Case{EXAMPLE_REF_SELECT_PAYLOAD_BYTES + 1, bytes, KVT_DATA_ERROR},
                          Case{0xFFFFFFFFu, bytes, KVT_DATA_ERROR}, Case{sizeof add, nullptr, KVT_INVALID_POINTER}}) {
        EXPECT_EQ(examplePtpRefSelectSend(EXAMPLE_REF_SELECT_MSG_PROTOCOL_STREAM, EXAMPLE_REF_SELECT_ACTION_ADD, c.payload,
                                          c.size),
                  c.status)
            << c.size;
    }
    /* Nothing reached the database; the next, whole record does. */
    EXPECT_EQ(examplePtpRefSelectSend(EXAMPLE_REF_SELECT_MSG_PROTOCOL_STREAM, EXAMPLE_REF_SELECT_ACTION_ADD, bytes,
                                      EXAMPLE_REF_SELECT_PAYLOAD_BYTES),
              KVT_OK);
    EXPECT_TRUE(refSelectEntry(9, 0, [](const exampleRefSelectDbEntryS *e) { return e != nullptr && e->connectionId == 9; }));
    // The entries are counted under the lock because reference selection can change them while the
    // loop runs.
    ASSERT_EQ(exampleRefSelectMutexLock(), KVT_OK);
    // A clock id of -1 marks a free slot, so the loop counts the others. The result has to be
    // exactly one, the entry of stream 9, because a refused payload must not leave a partly filled
    // entry.
    int32_t used = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(EXAMPLE_REF_SELECT_DB_ENTRIES); i++)
        used += exampleRefSelectDbEntryAt(i)->clockId != -1 ? 1 : 0;
    ASSERT_EQ(exampleRefSelectMutexUnlock(), KVT_OK);
    EXPECT_EQ(used, 1);
    /* Reference selection's own answer comes back (an unsupported action). */
    EXPECT_EQ(examplePtpRefSelectSend(EXAMPLE_REF_SELECT_MSG_PROTOCOL_CLOCK, 9, bytes, 4), KVT_INVALID_OPERATION);
}

/* ---- Hardware commands ------------------------------------------------------------------------------ */
TEST_F(Events, TimeCommandsActOnThePhcTimeEngine)
{
    // The time starts out as 3, 4 and 5, not zero, so the zeros expected after the failed read
    // show that the handler cleared it and did not leave old values for the caller to use.
    kvt_PtpHwCmdTimeGetS get{};
    get.hwContext = &device;
    get.time.secondsField = {3, 4};
    get.time.nanosecondsField = 5;
    kvt_PtpHwCmdTimeSetS set{};
    set.hwContext = &device;
    set.time.secondsField = {1, 7};

    /* The engine does not run: nothing to read, nothing to set. */
    EXPECT_EQ(examplePtpHwCmdHandle(KVT_PTP_HW_CMD_CLOCK_TIME_GET, &get), KVT_NOT_RUNNING);
    EXPECT_EQ(get.time.secondsField.hi, 0u);
    EXPECT_EQ(get.time.secondsField.lo, 0u);
    EXPECT_EQ(get.time.nanosecondsField, 0u);
    EXPECT_EQ(examplePtpHwCmdHandle(KVT_PTP_HW_CMD_CLOCK_TIME_SET, &set), KVT_NOT_RUNNING);

    /* PHC 0 on a simulated clock with its PPS; the engine sets the PHC to
     * the CPU time shortly after its start, so the test steps it only
     * after the first sample. */
    kvt_TestSimBoard board;
    ASSERT_EQ(kvt_PHXQ_time_engine_start(), KVT_OK);
    // Stops the engine however the test ends, also when an ASSERT leaves it early. It is declared
    // after the board and so destroyed before it, which means the engine no longer runs when the
    // simulated clock goes away.
    struct EngineStop {
        ~EngineStop() { kvt_PHXQ_time_engine_stop(); }
    } stop;
    kvt_OrvTimeSampleS sample{};
    ASSERT_TRUE(kvt_TestWaitSample(0, &sample, 10000));

    /* The clock's time is the PHC's time now. */
    int64_t before = 0, after = 0;
    // The PHC moves on all the time, so no exact value can be expected. The reading is enclosed
    // instead by one taken just before and one taken just after it.
    ASSERT_EQ(kvt_OrvSimPhcTimeGet(0, &before), KVT_OK);
    ASSERT_EQ(examplePtpHwCmdHandle(KVT_PTP_HW_CMD_CLOCK_TIME_GET, &get), KVT_OK);
    ASSERT_EQ(kvt_OrvSimPhcTimeGet(0, &after), KVT_OK);
    const int64_t read = kvt_TestNs(get.time.secondsField, get.time.nanosecondsField);
    EXPECT_GE(read, before);
    EXPECT_LE(read, after);

    /* Seconds above 48 bits are refused; the PHC is not stepped. */
    int64_t offset = 0;
    // The offset is compared and not the time, because the time changes by itself while the offset
    // moves only when the clock is stepped.
    ASSERT_EQ(kvt_OrvSimPhcOffsetGet(0, &offset), KVT_OK);
    // The upper word holds the 16 bits above the lower 32, which makes 48 in all. 0x10000, or
    // 65536, is the first value that no longer fits.
    set.time.secondsField.hi = 0x10000;
    EXPECT_EQ(examplePtpHwCmdHandle(KVT_PTP_HW_CMD_CLOCK_TIME_SET, &set), KVT_PARAMETER_INVALID);
    EXPECT_NE(log.take().find("   (ERROR) Invalid secondsField.hi (65536).\r\n"), std::string::npos);
    int64_t offsetAfter = 0;
    ASSERT_EQ(kvt_OrvSimPhcOffsetGet(0, &offsetAfter), KVT_OK);
    EXPECT_EQ(offsetAfter, offset);

    /* A set lands on the next PPS edge with both words of the seconds:
     * the engine's next sample latches exactly the time given. The set
     * counts from the last published edge, so it is made just after a new
     * sample, far from the next edge (an edge passed but not yet published
     * would put it a second off). */
    set.time.secondsField = {1, 7};
    set.time.nanosecondsField = 250000000;
    kvt_OrvTimeSampleS now{};
    ASSERT_EQ(kvt_PHXQ_time_sample_get(&now), KVT_OK);
    ASSERT_TRUE(kvt_TestWaitSample(now.sampleCount, &sample, 10000));
    ASSERT_EQ(examplePtpHwCmdHandle(KVT_PTP_HW_CMD_CLOCK_TIME_SET, &set), KVT_OK);
    ASSERT_TRUE(kvt_TestWaitSample(sample.sampleCount, &sample, 10000));
    // The time set is 1 x 2^32 + 7 = 4,294,967,303 s. If the upper word were lost on the way, the
    // lower one would still read 7, so both have to be checked.
    EXPECT_EQ(sample.latchedSec.hi, 1u);
    EXPECT_EQ(sample.latchedSec.lo, 7u);
    EXPECT_EQ(sample.latchedNs, 250000000u);
    ASSERT_EQ(examplePtpHwCmdHandle(KVT_PTP_HW_CMD_CLOCK_TIME_GET, &get), KVT_OK);
    EXPECT_EQ(get.time.secondsField.hi, 1u);
    // The clock has run on since the edge was latched, so the time read can only be equal or
    // later.
    EXPECT_GE(kvt_TestNs(get.time.secondsField, get.time.nanosecondsField),
              kvt_TestNs(sample.latchedSec, sample.latchedNs));
}

TEST_F(Events, LockStatusFollowsTheEngineDeviceState)
{
    struct Row {
        uint32_t state;
        uint32_t phaseRequired;
        uint32_t locked;
    };
    // Frequency lock is enough only when phase lock is not asked for: the same engine state gives
    // 1 in the second row and 0 in the third. Holdover and acquiring count as not locked in either
    // case shown.
    const Row rows[] = {{KVT_PHASE_LOCK_ACQUIRED, 1, 1}, {KVT_FREQ_LOCK_ACQUIRED, 0, 1}, {KVT_FREQ_LOCK_ACQUIRED, 1, 0},
                        {KVT_HOLDOVER, 0, 0},           {KVT_FREQ_LOCK_ACQUIRING, 0, 0}};
    for (const Row &row : rows) {
        fake.lockState = row.state;
        kvt_PtpHwCmdLockStatusS r{};
        r.hwContext = &device;
        r.phaseLockRequired = row.phaseRequired;
        // Neither of the two valid answers, so the handler must have written the field for the
        // comparison to pass, also when the answer is 0.
        r.lockStatus = 5;
        EXPECT_EQ(examplePtpHwCmdHandle(KVT_PTP_HW_CMD_LOCK_STATUS_GET, &r), KVT_OK);
        EXPECT_EQ(r.lockStatus, row.locked) << row.state << "/" << row.phaseRequired;
    }
    // A failed read is passed on as the command's own status, and no lock is claimed along with
    // it.
    fake.lockStatus = KVT_NOT_RUNNING;
    kvt_PtpHwCmdLockStatusS r{};
    EXPECT_EQ(examplePtpHwCmdHandle(KVT_PTP_HW_CMD_LOCK_STATUS_GET, &r), KVT_NOT_RUNNING);
    EXPECT_EQ(r.lockStatus, 0u);
}

TEST_F(Events, StabilityTimeSetAndUnknownCommands)
{
    kvt_PtpHwCmdStabilityS st{};
    EXPECT_EQ(examplePtpHwCmdHandle(KVT_PTP_HW_CMD_CLOCK_STABILITY_GET, &st), KVT_OK);
    EXPECT_EQ(st.serverStability, 250u);
    EXPECT_EQ(st.phaseStability, 12u);
    // One unreadable value does not fail the command. The server stability then reads as all ones
    // and the phase stability as 0, and the caller still gets KVT_OK.
    fake.stabilityStatus = KVT_ERROR;
    fake.phaseStatus = KVT_ERROR;
    EXPECT_EQ(examplePtpHwCmdHandle(KVT_PTP_HW_CMD_CLOCK_STABILITY_GET, &st), KVT_OK);
    EXPECT_EQ(st.serverStability, 0xFFFFFFFFu) << "unknown: -1";
    EXPECT_EQ(st.phaseStability, 0u);
    // Without an active server there is none whose stability could be read, so this failure,
    // unlike the two before, ends the command with the engine's status.
    fake.activeGetStatus = KVT_NOT_RUNNING;
    EXPECT_EQ(examplePtpHwCmdHandle(KVT_PTP_HW_CMD_CLOCK_STABILITY_GET, &st), KVT_NOT_RUNNING);

    kvt_PtpHwCmdTimeSetStatusS ts{};
    EXPECT_EQ(examplePtpHwCmdHandle(KVT_PTP_HW_CMD_TIMESET_STATUS_GET, &ts), KVT_OK);
    EXPECT_EQ(ts.status, 1u);
    fake.timeSetStatus = KVT_NOT_RUNNING;
    EXPECT_EQ(examplePtpHwCmdHandle(KVT_PTP_HW_CMD_TIMESET_STATUS_GET, &ts), KVT_NOT_RUNNING);
    // The record still held 1 from the successful call, so the 0 here was written by the handler
    // on failure.
    EXPECT_EQ(ts.status, 0u);

    kvt_PtpHwCmdPhysAddrS pa{};
    EXPECT_EQ(examplePtpHwCmdHandle(KVT_PTP_HW_CMD_PHYSICAL_ADDR_GET, &pa), KVT_OK);
    // The record is a proper one, so the error can come only from a command number that the table
    // does not handle.
    EXPECT_EQ(examplePtpHwCmdHandle(7, &pa), KVT_ERROR);
    EXPECT_EQ(examplePtpHwCmdHandle(KVT_PTP_HW_CMD_CLOCK_TIME_GET, nullptr), KVT_INVALID_POINTER);
}

TEST_F(Events, PllPerformanceMapsTheEngineStates)
{
    // The first six values go into the fake engine, the last six are expected in the answer.
    struct Row {
        uint32_t mode, lock, sw;
        int32_t category;
        uint32_t quality, syncE;
        uint32_t pllMode, hwState, swState, hldQual, hldSpec, syncETrace;
    };
    // Hardware and software state are mapped each on their own: the two rows with lock state 2
    // differ only in the software state, 2 or 4, and give 6 and 7. Quality 1 and 2 count as within
    // specification, 0 and 3 do not. The last row uses a mode and a state outside the map, which
    // become 0.
    const Row rows[] = {
        {KVT_ELECTRIC_MODE, 5, 5, -1, 1, 1, 0x03, 1, 1, 0, 1, 1},
        {KVT_PACKET_MODE, 3, 3, 1, 2, 0, 0x30, 2, 2, 1, 1, 0},
        {KVT_HYBRID_MODE, 4, 8, 3, 3, 0, 0x21, 2, 2, 3, 0, 0},
        {KVT_PACKET_MODE, 0, 0, 7, 0, 0, 0x30, 3, 3, 4, 0, 0},
        {KVT_PACKET_MODE, 1, 1, 2, 0, 0, 0x30, 4, 4, 2, 0, 0},
        {KVT_PACKET_MODE, 2, 2, 0, 0, 0, 0x30, 6, 6, 4, 0, 0},
        {KVT_PACKET_MODE, 2, 4, 0, 0, 0, 0x30, 6, 7, 4, 0, 0},
        {9, 6, 6, 0, 0, 0, 0, 0, 0, 4, 0, 0},
    };
    for (const Row &row : rows) {
        fake.refMode = row.mode;
        fake.lockState = row.lock;
        fake.holdover.pkrState = row.sw;
        fake.holdover.currentHoldoverCategory = row.category;
        fake.holdover.holdoverQuality = row.quality;
        fake.holdover.syncEStatus = row.syncE;
        kvt_PtpHwCmdPllPerfS r{};
        ASSERT_EQ(examplePtpHwCmdHandle(KVT_PTP_HW_CMD_PLL_PERF_DATA_GET, &r), KVT_OK);
        EXPECT_EQ(r.perf.pllMode, row.pllMode);
        EXPECT_EQ(r.perf.hwState, row.hwState);
        EXPECT_EQ(r.perf.swState, row.swState);
        EXPECT_EQ(r.perf.hldQual, row.hldQual);
        EXPECT_EQ(r.perf.hldSpec, row.hldSpec);
        EXPECT_EQ(r.perf.syncETrace, row.syncETrace);
        EXPECT_EQ(r.perf.settlingTimeActive, 77u);
    }
    EXPECT_NE(log.take().find("examplePtpHwPllPerformanceGet: (WARNING) Cannot Map Operating Mode (9)"), std::string::npos);
}

/* ---- Transmit callback --------------------------------------------------------------------------------- */
TEST_F(Events, TransmitRefusesBadCallsAndDropsBlockedTypes)
{
    // Backs the longest length used below with real storage, although the call with 1501 has to be
    // refused before the data is read.
    uint8_t msg[1501] = {};
    kvt_PtpTxInfoS info{};
    // The result is unsigned, so it is cast to be compared with -1.
    EXPECT_EQ(static_cast<int32_t>(examplePtpTx(nullptr, 44, &info)), -1);
    EXPECT_EQ(static_cast<int32_t>(examplePtpTx(msg, 44, nullptr)), -1);
    EXPECT_EQ(static_cast<int32_t>(examplePtpTx(msg, 1501, &info)), -1);
    EXPECT_NE(log.take().find("examplePtpTx: bufferLen=1501 > 1500; RETURNED -1"), std::string::npos);
    msg[0] = 0x0B; /* Announce */
    // The mask has one bit for each message type, and the type is in the low four bits of the
    // first byte. For 0x0B that is bit 11, or 0x800.
    examplePtpTxBlockMaskSet(1u << 0x0B);
    EXPECT_EQ(examplePtpTx(msg, 64, &info), KVT_OK) << "blocked: dropped without sending";
    examplePtpTxBlockMaskSet(0);
    // The same message with the mask cleared gets as far as the socket and fails there. This shows
    // that the KVT_OK before it came from the block and not from a message that was sent.
    EXPECT_EQ(static_cast<int32_t>(examplePtpTx(msg, 64, &info)), -1);
    EXPECT_NE(log.take().find("examplePtpTx: No valid socket to send the data"), std::string::npos);
    examplePtpBoardOpsS board = *examplePtpBoardOpsAbsent();
    // The hook takes the place of the socket. There is still none here, yet the call now succeeds,
    // and 9 is a value that neither the failure nor the blocked path returns.
    board.txHook = [](const uint8_t *, uint16_t) { return 9; };
    examplePtpBoardOpsSet(&board);
    EXPECT_EQ(examplePtpTx(msg, 64, &info), 9u) << "the hook's answer";
}

} // namespace
