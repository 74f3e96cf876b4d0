/*
 * Checks the per-stream PTP timers: the table of names and start modes, the interval worked out
 * for each timer id, and what the callbacks do on expiry. The fixture creates a clock and one
 * port, make() adds streams, and the work the callbacks ask for is counted by name and stream
 * handle in the kvt_TestTimerWork singleton instead of being inspected on the wire. Most expiry
 * tests call handTicks() and then step time with tick(), so a result depends on a tick count and
 * not on the machine's speed; others call a callback directly under the clock lock. The last test
 * runs on the real tick and therefore accepts a range. Stream, clock and port fields are written
 * by hand under Lock to set up states that would otherwise need network traffic.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kvt_PtpPtsf.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpStreamTimer.h"
#include "kvt_TestPtpPort.h"

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

::testing::Environment *const signalTaskEnv = ::testing::AddGlobalTestEnvironment(new kvt_TestSignalTaskEnv);

// Shared by tick() and expectedExpiryTicks(), so the list under test and the predicted ticks
// advance by the same step. 125 ticks make exactly 1 s, which is where the tick counts in the
// tests come from.
constexpr uint32_t TICK_NS = 8000000;

// Plain value form of a kvt_TimeStampS with the two halves of the seconds joined, so that one
// EXPECT_EQ compares a whole interval and prints it readably on failure.
struct Ns {
    uint64_t seconds;
    uint32_t ns;
};
// The high half is widened to 64 bits before the shift; shifted in a narrower type, its bits would
// be lost and LARGEST could not be told from zero.
Ns ns(const kvt_TimeStampS &t)
{
    return {(uint64_t{t.secondsField.hi} << 32) | t.secondsField.lo, t.nanosecondsField};
}
// Has to stay in the same namespace as Ns: googletest finds this operator and the stream operator
// below through the argument's type.
bool operator==(const Ns &a, const Ns &b)
{
    return a.seconds == b.seconds && a.ns == b.ns;
}
std::ostream &operator<<(std::ostream &os, const Ns &v)
{
    return os << v.seconds << "s+" << v.ns << "ns";
}
// High half 0x80000000 and low half 0, that is 2^63 seconds. The receipt timers report it when
// there is no interval to time out with, so such a timer practically never expires.
constexpr Ns LARGEST = {uint64_t{0x80000000u} << 32, 0};

/* ---- Table ---------------------------------------------------------------------------------------- */

TEST(PtpStreamTimerTable, TagsNamesStartModesCallbacks)
{
    struct Row {
        const char *tag;
        const char *longName;
        uint32_t countNow;
        kvt_PtpTimerCallbackFnT callback;
    };
    // The position in this array is the timer id, as the loop uses one index for both. A timer
    // added or moved in the library's enumeration needs its row at the same place here.
    const Row rows[MAX_TIMER_SIZE] = {
        {"ANNC_RX", "ANNOUNCE_RECEIPT_TIMER", 0, kvt_PtpTimerAnnounceReceipt},
        {"SYNC_PPS", "SYNC_INTERVAL_TIMER", 1, kvt_PtpTimerSyncInterval},
        {"ANNC_PPS", "ANNOUNCE_INTERVAL_TIMER", 1, kvt_PtpTimerAnnounceInterval},
        {"FMT_QUAL", "QUALIFICATION_TIMER", 0, kvt_PtpTimerQualification},
        {"PRE_MASTER", "PRE_MASTER_TIMER", 0, kvt_PtpTimerPreMaster},
        {"UNCALIB", "UNCALIBRATED_TIMER", 0, kvt_PtpTimerUncalibrated},
        {"DELAY_PPS", "DELAY_REQ_TIMER", 1, kvt_PtpTimerDelayReq},
        {"PDELAY_PPS", "PEER_DELAY_REQ_TIMER", 1, kvt_PtpTimerPdelayReq},
        {"UNI_QUERY", "unused", 1, kvt_PtpTimerUniQuery},
        {"ONE_SEC", "ONE_SEC_TIMER", 1, kvt_PtpTimerOneSec},
        {"SYNC_RX", "SYNC_RECEIPT_TIMER", 0, kvt_PtpTimerSyncReceipt},
    };
    for (uint32_t id = 0; id < MAX_TIMER_SIZE; ++id) {
        EXPECT_STREQ(kvt_PtpStreamTimerTagGet(id), rows[id].tag);
        EXPECT_STREQ(kvt_PtpStreamTimerLongNameGet(id), rows[id].longName);
        EXPECT_EQ(kvt_PtpStreamTimerCountNowGet(id), rows[id].countNow) << id;
        EXPECT_EQ(kvt_PtpStreamTimerCallbackGet(id), rows[id].callback) << id;
    }
    // The first id past the table and the largest 32-bit value must both give null and not read
    // beyond the table.
    EXPECT_EQ(kvt_PtpStreamTimerTagGet(MAX_TIMER_SIZE), nullptr);
    EXPECT_EQ(kvt_PtpStreamTimerLongNameGet(MAX_TIMER_SIZE), nullptr);
    EXPECT_EQ(kvt_PtpStreamTimerCallbackGet(0xFFFFFFFFu), nullptr);
}

TEST(PtpStreamTimerTable, TxSendSendsOneMessageWhateverTheCount)
{
    kvt_PtpStreamS stream{};
    stream.handle = 9;
    // Static because the lambda must convert to a plain function pointer and so cannot capture a
    // local. It is set to zero separately, since a static keeps its value when the test is
    // repeated within one process.
    static int sent;
    sent = 0;
    const kvt_PtpStreamTxSendFnT send = [](kvt_PtpStreamS *) { ++sent; };
    // Both levels have to be raised before the first capture, or the expiry lines looked for below
    // are not printed.
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 5);
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_TX, 5);

    CaptureStdout();
    // A count of 0 is still traced but must not call the send function.
    kvt_PtpStreamTimerTxSend(&stream, KVT_PTP_V2_MSG_SYNC, 0, send);
    std::string out = GetCapturedStdout();
    EXPECT_EQ(sent, 0);
    const std::string sync = kvt_PtpV2MsgTypeToStr(KVT_PTP_V2_MSG_SYNC);
    const std::string delayReq = kvt_PtpV2MsgTypeToStr(KVT_PTP_V2_MSG_DELAY_REQ);
    EXPECT_THAT(out, HasSubstr("Stream 9: " + sync + " TX expiry (0 to send)"));

    CaptureStdout();
    // A count of 1 is the normal case: one send and no warning.
    kvt_PtpStreamTimerTxSend(&stream, KVT_PTP_V2_MSG_SYNC, 1, send);
    out = GetCapturedStdout();
    EXPECT_EQ(sent, 1);
    EXPECT_THAT(out, Not(HasSubstr("WARNING")));

    CaptureStdout();
    // With 4 expiries pending the function is called just once more, so sent goes from 1 to 2, and
    // the warning tells that the other messages were dropped.
    kvt_PtpStreamTimerTxSend(&stream, KVT_PTP_V2_MSG_DELAY_REQ, 4, send);
    out = GetCapturedStdout();
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_TX, 0);
    EXPECT_EQ(sent, 2);
    EXPECT_THAT(out, HasSubstr("Stream 9: " + delayReq + " TX expiry (4 to send)"));
    EXPECT_THAT(out, HasSubstr("Stream 9: WARNING " + delayReq + " TX expiry 4 to send limited to 1"));
}

/* ---- On a running clock ------------------------------------------------------------------------------ */

class PtpStreamTimer : public kvt_TestPtpClockFixture {
protected:
    // Set by SetUp(); make() puts its streams on this port, so a change to the port's data set
    // affects all streams of a test.
    kvt_PtpPortHandleT ph = 0;

    void SetUp() override
    {
        kvt_TestPtpClockFixture::SetUp();
        // A skip or fatal failure in the base SetUp() only returns from that function, so it has
        // to be checked here before a port is created on a clock that may not exist.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The recorder is a singleton that outlives a test. It is emptied and bound before any
        // stream exists, so counts start from zero.
        kvt_TestTimerWork::instance().reset();
        kvt_TestTimerWork::bind();
        kvt_PtpPortCreateS pc = kvt_TestPortRecord(1);
        pc.unicastNegotiation.enabled = KVT_TRUE;
        ph = portCreate(pc);
    }

    // Creates a stream on the fixture's port. adjust edits the record before the create, so its
    // values pass through the library's own create path; it is a function pointer, hence lambdas
    // given here cannot capture. Tests with several streams give each its own host number. The
    // result points to the library's object and must not be used after the stream is deleted.
    kvt_PtpStreamS *make(void (*adjust)(kvt_PtpStreamCreateS &) = nullptr, uint8_t host = 1)
    {
        kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph, host);
        if (adjust != nullptr)
            adjust(sc);
        kvt_PtpStreamS *s = stream(streamCreate(sc));
        if (hand_)
            clockTimersStop(); /* the create sets the clock's timers up again */
        return s;
    }

    // Takes the clock lock itself, which is why the tests close their own Lock blocks before
    // calling it. The same holds for start() and tick().
    Ns interval(kvt_PtpStreamS *s, uint32_t id)
    {
        kvt_TimeStampS t{};
        Lock l(clock);
        EXPECT_EQ(kvt_PtpStreamTimerIntervalGet(s, id, &t), KVT_OK);
        return ns(t);
    }

    /* Ticks by hand: the timer task's tick is off, the clock's own timers
     * are stopped, and each tick advances the list by 8 ms and, when a
     * timer expired, runs the expiries as the clock task does for
     * TIMER_TICK. */
    void handTicks()
    {
        // The periodic tick goes off first, so that from here on only tick() or an explicit list
        // advance moves time.
        ASSERT_EQ(kvt_PtpTimerClockEnable(0, 0), KVT_OK);
        // Remembered so that streams created later also get the clock's timers stopped again by
        // make(). That lets handTicks() be called before or after the first make().
        hand_ = true;
        clockTimersStop();
    }
    // Left running, these two timers would expire inside tick() and do the clock's own work, which
    // can change stream states and stop timers a test has started.
    void clockTimersStop()
    {
        Lock l(clock);
        kvt_PtpTimerStop(&clock->oncePerSecTimer);
        kvt_PtpTimerStop(&clock->bmcaUpdateTimer);
    }
    // True once handTicks() has taken over the tick; read by make().
    bool hand_ = false;
    // Advances n ticks under one lock, so nothing else that takes the lock gets in between.
    // Expiries are served right after the tick that caused them, and a tick without an expiry runs
    // no callbacks. tick(125) is 1 s, tick(250) is 2 s.
    void tick(uint32_t n = 1)
    {
        Lock l(clock);
        for (uint32_t i = 0; i < n; ++i)
            if (kvt_PtpTimerListAdvance(TICK_NS) != 0)
                kvt_PtpTimerListExpire(0);
    }
    kvt_StatusE start(kvt_PtpStreamS *s, uint32_t id)
    {
        Lock l(clock);
        return kvt_PtpStreamTimerStart(s, id);
    }
    // How often the named work was recorded for this stream since the last reset. Counts
    // accumulate, so tests compare with an earlier value or with a running total. A null stream
    // looks up handle 0xFFFFFFFF.
    size_t work(const char *name, const kvt_PtpStreamS *s)
    {
        return kvt_TestTimerWork::instance().count(name, s != nullptr ? s->handle : 0xFFFFFFFFu);
    }
};

TEST_F(PtpStreamTimer, IntervalsOfTheTable)
{
    /* Multicast stream of the library defaults: announce 2 s, sync 1 s. */
    kvt_PtpStreamS *m = make([](kvt_PtpStreamCreateS &r) {
        // Intervals are powers of two in seconds: -3 is 125 ms, -2 is 250 ms, -1 is 500 ms. The
        // values differ so that a timer reading the wrong field gives a wrong result.
        r.logSyncInterval = -3;
        r.logMinDelayReqInterval = -2;
        r.logMinPdelayReqInterval = -1;
        r.uncalibratedIntervals = 3;
        r.syncReceiptTimeout = 3;
    });
    EXPECT_EQ(interval(m, SYNC_INTERVAL_TIMER), (Ns{0, 125000000}));
    EXPECT_EQ(interval(m, ANNOUNCE_INTERVAL_TIMER), (Ns{2, 0}));
    // Four Announce intervals of 2 s.
    EXPECT_EQ(interval(m, QUALIFICATION_TIMER), (Ns{8, 0}));
    // uncalibratedIntervals times the Announce interval: 3 x 2 s.
    EXPECT_EQ(interval(m, UNCALIBRATED_TIMER), (Ns{6, 0}));
    EXPECT_EQ(interval(m, DELAY_REQ_TIMER), (Ns{0, 250000000}));
    EXPECT_EQ(interval(m, PEER_DELAY_REQ_TIMER), (Ns{0, 500000000}));
    EXPECT_EQ(interval(m, UNI_QUERY_TIMER), (Ns{4, 0}));
    EXPECT_EQ(interval(m, ONE_SEC_TIMER), (Ns{1, 0}));
    /* Nothing learned yet: the receipt time-outs are the largest interval. */
    EXPECT_EQ(interval(m, ANNOUNCE_RECEIPT_TIMER), LARGEST);
    EXPECT_EQ(interval(m, SYNC_RECEIPT_TIMER), LARGEST);
    {
        Lock l(clock);
        // The learned intervals now replace LARGEST. Announce: 2^-2 s x 3 = 750 ms; Sync: 2^-4 s x
        // 3 = 187.5 ms. For Delay_Req the current value 1 (2 s) wins over the configured -2 (250
        // ms).
        m->msgInterval[KVT_PTP_V2_MSG_ANNOUNCE].current = -2;
        m->msgInterval[KVT_PTP_V2_MSG_SYNC].current = -4;
        m->msgInterval[KVT_PTP_V2_MSG_DELAY_REQ].current = 1; /* following the far end */
    }
    EXPECT_EQ(interval(m, ANNOUNCE_RECEIPT_TIMER), (Ns{0, 750000000}));
    EXPECT_EQ(interval(m, SYNC_RECEIPT_TIMER), (Ns{0, 187500000}));
    EXPECT_EQ(interval(m, DELAY_REQ_TIMER), (Ns{2, 0}));

    /* Unicast stream: its own intervals until a contract runs. */
    kvt_PtpStreamS *u = make(
        [](kvt_PtpStreamCreateS &r) {
            r.unicast = KVT_TRUE;
            r.logAnnounceInterval = 1;
            r.logSyncInterval = -4;
            r.syncReceiptTimeout = 3;
        },
        2);
    {
        Lock l(clock);
        // Written into the live configuration and not through the create record, so that the
        // correction seen two lines below can only come from computing the interval.
        u->config.announceReceiptTimeout = 1; /* raised to 2 when the timer is computed */
    }
    // 2 x 2^1 s with the raised time-out; with the 1 set above it would be 2 s. Unlike the
    // multicast stream, a unicast one does not need a learned interval for this.
    EXPECT_EQ(interval(u, ANNOUNCE_RECEIPT_TIMER), (Ns{4, 0}));
    EXPECT_EQ(u->config.announceReceiptTimeout, 2u);
    // 3 x 2^-4 s, from the stream's own Sync interval.
    EXPECT_EQ(interval(u, SYNC_RECEIPT_TIMER), (Ns{0, 187500000}));
    {
        Lock l(clock);
        /* A granted contract: state, log period, duration, seconds left. */
        const auto granted = [](int8_t logInterval, uint32_t remaining) {
            kvt_PtpStreamContractS c{};
            c.state = 1;
            c.logInterval = logInterval;
            c.durationSec = 300;
            c.secondsRemaining = remaining;
            return c;
        };
        // Contracts in rx feed the timers that watch the far end (the receipt time-outs and
        // qualification), contracts in tx feed those that pace sending. The four log periods
        // differ, so a mix-up of direction or message type shows up.
        u->unicastData.rx[KVT_PTP_CONTRACT_INDEX_ANNOUNCE] = granted(-1, 10);
        u->unicastData.rx[KVT_PTP_CONTRACT_INDEX_SYNC] = granted(-6, 10);
        u->unicastData.tx[KVT_PTP_CONTRACT_INDEX_ANNOUNCE] = granted(-2, 10);
        // No seconds are left on this contract, yet its period of 2^-5 s = 31.25 ms is what the
        // Sync timer uses below, not the stream's own 62.5 ms.
        u->unicastData.tx[KVT_PTP_CONTRACT_INDEX_SYNC] = granted(-5, 0);
    }
    EXPECT_EQ(interval(u, ANNOUNCE_RECEIPT_TIMER), (Ns{1, 0}));       /* 2^-1 x 2 */
    EXPECT_EQ(interval(u, SYNC_RECEIPT_TIMER), (Ns{0, 46875000}));    /* 2^-6 x 3 */
    EXPECT_EQ(interval(u, ANNOUNCE_INTERVAL_TIMER), (Ns{0, 250000000}));
    EXPECT_EQ(interval(u, QUALIFICATION_TIMER), (Ns{2, 0}));          /* 4 x 2^-1 */
    EXPECT_EQ(interval(u, SYNC_INTERVAL_TIMER), (Ns{0, 31250000}));   /* the granted period */

    /* Version 1 port: qualification is 4 Sync intervals. */
    {
        Lock l(clock);
        // Affects m too, since both streams are on this port: its qualification time goes from 4 x
        // 2 s to 4 x 125 ms.
        port(ph)->portDS.versionNumber = 1;
    }
    EXPECT_EQ(interval(m, QUALIFICATION_TIMER), (Ns{0, 500000000}));

    /* PRE_MASTER: zero while the clock is its own grandmaster, else
     * 2^logAnnounceInterval x stepsRemoved. */
    EXPECT_EQ(interval(m, PRE_MASTER_TIMER), (Ns{0, 0}));
    {
        Lock l(clock);
        // Flipping one byte makes the parent's identity differ from the clock's own, so the clock
        // no longer counts as its own grandmaster and the steps are taken into account: 2 s x 3 =
        // 6 s.
        clock->parentDS.parentPortIdentity.clockIdentity[0] ^= 0xFF;
        clock->currentDS.stepsRemoved = 3;
    }
    EXPECT_EQ(interval(m, PRE_MASTER_TIMER), (Ns{6, 0}));

    /* Zero intervals: the timer does not run. */
    kvt_PtpStreamS *z = make(nullptr, 3);
    EXPECT_EQ(interval(z, UNCALIBRATED_TIMER), (Ns{0, 0}));
    EXPECT_EQ(interval(z, SYNC_RECEIPT_TIMER), (Ns{0, 0}));
    // A zero interval is refused at the start and the timer stays inactive; accepted, it would be
    // due on each tick.
    EXPECT_EQ(start(z, UNCALIBRATED_TIMER), KVT_PARAMETER_INVALID);
    EXPECT_EQ(start(z, SYNC_RECEIPT_TIMER), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpTimerActive(&z->timers[UNCALIBRATED_TIMER]), KVT_FALSE);
    {
        Lock l(clock);
        kvt_TimeStampS t{};
        EXPECT_EQ(kvt_PtpStreamTimerIntervalGet(z, MAX_TIMER_SIZE, &t), KVT_PARAMETER_INVALID);
    }
}


/* Nothing learned from the parent yet: a stream whose last Announce is the
 * clock's parent's times the parent out with that Announce's interval (a
 * parent that falls silent right after it was taken would otherwise be
 * kept for good); another master's Announce, or none, leaves the largest
 * interval, and a learned interval counts before the heard one. */
TEST_F(PtpStreamTimer, AParentHeardBeforeItWasTakenIsTimedOutWithItsInterval)
{
    kvt_PtpStreamS *m = make();
    // An identity that is not the clock's present parent, so the first check below sees an
    // Announce from some other master.
    kvt_PtpPortIdentityS master{};
    memset(master.clockIdentity, 0x6E, sizeof master.clockIdentity);
    master.portNumber = 1;
    kvt_PtpParentDS saved{};
    {
        Lock l(clock);
        // The parent data set belongs to the clock, so it is kept here and put back at the end of
        // the test.
        saved = clock->parentDS;
        m->config.announceReceiptTimeout = 3;
        // Fills in by hand what a received Announce would leave behind. Only the last message is
        // written, not msgInterval, so the stream has heard an interval of 500 ms but has not
        // learned one.
        kvt_PtpV2MsgHeaderS &h = m->lastRxMsg[KVT_PTP_V2_MSG_ANNOUNCE].header;
        h.messageType = KVT_PTP_V2_MSG_ANNOUNCE;
        h.messageLength = 64;
        h.sourcePortIdentity = master;
        h.logMessageInterval = -1;
    }
    EXPECT_EQ(interval(m, ANNOUNCE_RECEIPT_TIMER), LARGEST) << "heard, but not the parent";
    {
        Lock l(clock);
        clock->parentDS.parentPortIdentity = master;
    }
    EXPECT_EQ(interval(m, ANNOUNCE_RECEIPT_TIMER), (Ns{1, 500000000})); /* 3 x 2^-1 */
    {
        Lock l(clock);
        // Learned 2^1 s x 3 = 6 s, although the last Announce still says 500 ms.
        m->msgInterval[KVT_PTP_V2_MSG_ANNOUNCE].current = 1;
    }
    EXPECT_EQ(interval(m, ANNOUNCE_RECEIPT_TIMER), (Ns{6, 0})) << "the learned interval";
    {
        Lock l(clock);
        // Both sources have to go: the learned interval is set to none and the last Announce is
        // cleared. The parent still equals master, so LARGEST here comes from the missing message
        // and not from a different parent.
        m->msgInterval[KVT_PTP_V2_MSG_ANNOUNCE].current = KVT_PTP_LOG_INTERVAL_NONE;
        /* A disqualification clears the stream's last Announce. */
        memset(&m->lastRxMsg[KVT_PTP_V2_MSG_ANNOUNCE], 0, sizeof m->lastRxMsg[KVT_PTP_V2_MSG_ANNOUNCE]);
    }
    EXPECT_EQ(interval(m, ANNOUNCE_RECEIPT_TIMER), LARGEST) << "nothing heard";
    Lock l(clock);
    clock->parentDS = saved;
}
TEST_F(PtpStreamTimer, StartUsesTheStartModeAndRefusesUnknownIds)
{
    kvt_PtpStreamS *s = make();
    ASSERT_EQ(start(s, ONE_SEC_TIMER), KVT_OK);
    ASSERT_EQ(start(s, ANNOUNCE_INTERVAL_TIMER), KVT_OK);
    ASSERT_EQ(start(s, QUALIFICATION_TIMER), KVT_OK);
    {
        Lock l(clock);
        EXPECT_EQ(kvt_PtpTimerActive(&s->timers[ONE_SEC_TIMER]), KVT_TRUE);
        // The two start modes: with countNow 1 an expiry is already pending when the start
        // returns, so sending begins without waiting a full interval; with countNow 0 the first
        // expiry comes after the full interval.
        EXPECT_EQ(s->timers[ONE_SEC_TIMER].expiredCount, 1u);       /* countNow 1 */
        EXPECT_EQ(s->timers[QUALIFICATION_TIMER].expiredCount, 0u); /* countNow 0 */
        EXPECT_EQ(ns(s->timers[QUALIFICATION_TIMER].interval), (Ns{8, 0}));
    }
    /* Starting again with the same interval changes nothing. */
    ASSERT_EQ(start(s, ONE_SEC_TIMER), KVT_OK);

    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_TIMER, 1);
    CaptureStdout();
    // An unknown id must be refused before it is used as an index into the stream's timers, and
    // the trace names the id and the function.
    EXPECT_EQ(start(s, 11), KVT_PARAMETER_INVALID);
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_TIMER, 0);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Stream 0: Invalid timerId=11 passed to kvt_PtpStreamTimerStart()."));

    /* The delete stops the stream's timers. */
    const kvt_PtpStreamHandleT h = s->handle;
    // The handle was copied out before this call because s must not be read after it; the lookup
    // by handle then shows that the stream is gone.
    ASSERT_EQ(kvt_PtpStreamDelete(h, nullptr), KVT_OK);
    EXPECT_EQ(stream(h), nullptr);
}

/* The Part's expiry rule for a sub-second period: the ticks at which the
 * timer expires over n ticks of 8 ms. */
std::vector<uint32_t> expectedExpiryTicks(uint32_t periodNs, bool dropRemainder, uint32_t n)
{
    // For 125 ms the first expiry is tick 16 (128 ms, 3 ms over). Keeping the remainder gives
    // ticks 16, 32 and 47, since 3 ms and then 6 ms are carried forward; dropping it gives 16, 32
    // and 48. periodNs must not be 0, as it is used as a divisor.
    std::vector<uint32_t> ticks;
    uint32_t elapsed = 0;
    for (uint32_t t = 1; t <= n; ++t) {
        elapsed += TICK_NS;
        if (elapsed >= periodNs) {
            // The modulo also swallows whole periods that passed within one tick, so a tick
            // appears at most once in the result even for a period shorter than 8 ms.
            elapsed %= periodNs;
            // The remainder is dropped only for periods of 15.625 ms and longer; shorter ones keep
            // it even when the flag is set, as starting from zero at each expiry would stretch
            // them by a large share.
            if (dropRemainder && periodNs > 15624999)
                elapsed = 0;
            ticks.push_back(t);
        }
    }
    return ticks;
}

TEST_F(PtpStreamTimer, SyncOf125MsExpiresOnTheTicksByHand)
{
    // Each pass uses a new stream, and the previous one's Sync timer is stopped at the end of the
    // pass so that it causes no expiries in the next.
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropRemainder" : "keep remainder");
        kvt_TestTimerWork::instance().reset();
        kvt_PtpStreamS *s = make([](kvt_PtpStreamCreateS &r) { r.logSyncInterval = -3; }, drop ? 2 : 1);
        handTicks();
        {
            Lock l(clock);
            // Set before the start, so the whole run follows one rule.
            s->timers[SYNC_INTERVAL_TIMER].dropRemainder = drop ? 1 : 0;
        }
        ASSERT_EQ(start(s, SYNC_INTERVAL_TIMER), KVT_OK);
        const std::vector<uint32_t> expected = expectedExpiryTicks(125000000, drop, 300);
        std::vector<uint32_t> seen;
        for (uint32_t t = 1; t <= 300; ++t) {
            // Comparing the count before and after a single tick tells at which tick the work was
            // done, which a total after 300 ticks would not show.
            const size_t before = work("issueSync", s);
            tick();
            if (work("issueSync", s) != before)
                seen.push_back(t);
        }
        /* The start's immediate expiry (countNow) is served with the first
         * TIMER_TICK, so every TIMER_TICK sends exactly one Sync. */
        EXPECT_EQ(seen, expected);
        // 15 ticks are 120 ms, still short of 125 ms; the 16th makes 128 ms.
        EXPECT_EQ(expected.front(), 16u);
        Lock l(clock);
        kvt_PtpTimerStop(&s->timers[SYNC_INTERVAL_TIMER]);
    }
}

TEST_F(PtpStreamTimer, ReceiptTimeoutExpiresAfterAFullIntervalByHand)
{
    handTicks();
    kvt_PtpStreamS *s = make([](kvt_PtpStreamCreateS &r) {
        r.unicast = KVT_TRUE;
        // 2^1 s x 3 gives the 6 s time-out, an exact multiple of the tick, so no remainder shifts
        // the second expiry.
        r.logAnnounceInterval = 1;
        r.announceReceiptTimeout = 3;
    });
    ASSERT_EQ(start(s, ANNOUNCE_RECEIPT_TIMER), KVT_OK); /* 6 s, countNow 0 */
    // 749 x 8 ms = 5.992 s, one tick before the time-out.
    tick(749);
    EXPECT_EQ(work("fmtDisqualify", s), 0u);
    tick();
    EXPECT_EQ(work("fmtDisqualify", s), 1u) << "what the timed-out stream heard"; /* at tick 750 = 6.000 s */
    EXPECT_EQ(work("stopUnicast", s), 1u);
    /* The timer keeps running. */
    EXPECT_EQ(kvt_PtpTimerActive(&s->timers[ANNOUNCE_RECEIPT_TIMER]), KVT_TRUE);
    // Another 750 ticks without a new start bring the second expiry at 12 s.
    tick(750);
    EXPECT_EQ(work("fmtDisqualify", s), 2u);
}

TEST_F(PtpStreamTimer, PreMasterAndUncalibratedStopThemselves)
{
    handTicks();
    kvt_PtpStreamS *s = make([](kvt_PtpStreamCreateS &r) {
        // With 1 s Announce intervals the PRE_MASTER time is 1 s x 1 step and the UNCALIBRATED
        // time 2 x 1 s.
        r.logAnnounceInterval = 0;
        r.uncalibratedIntervals = 2;
    });
    {
        Lock l(clock);
        clock->parentDS.parentPortIdentity.clockIdentity[0] ^= 0xFF; /* not its own grandmaster */
        clock->currentDS.stepsRemoved = 1;
        // The callback acts only if the stream is still in this state at expiry, so the state is
        // written by hand before the start.
        s->state = KVT_PTP_STREAM_STATE_PRE_MASTER;
    }
    ASSERT_EQ(start(s, PRE_MASTER_TIMER), KVT_OK); /* 1 s */
    // 124 x 8 ms = 992 ms, so nothing may have happened yet.
    tick(124);
    EXPECT_TRUE(kvt_TestTimerWork::instance().stateChanges.empty());
    tick();
    // An ASSERT, because the lines below index the first element.
    ASSERT_EQ(kvt_TestTimerWork::instance().stateChanges.size(), 1u);
    EXPECT_EQ(kvt_TestTimerWork::instance().stateChanges[0].first, KVT_PTP_STREAM_STATE_MASTER);
    EXPECT_EQ(kvt_TestTimerWork::instance().stateChanges[0].second, "PRE_MASTER_EXPIRED");
    EXPECT_EQ(kvt_PtpTimerActive(&s->timers[PRE_MASTER_TIMER]), KVT_FALSE);

    /* Expiry after the stream left PRE_MASTER: no state change, timer stopped. */
    {
        Lock l(clock);
        // The timer stopped itself at its first expiry, so it is started again after the state has
        // changed.
        s->state = KVT_PTP_STREAM_STATE_LISTENING;
    }
    ASSERT_EQ(start(s, PRE_MASTER_TIMER), KVT_OK);
    CaptureStdout();
    tick(125);
    EXPECT_THAT(GetCapturedStdout(),
                HasSubstr("kvt_PtpTimerPreMaster: State changed (to 3) while waiting for PRE_MASTER expiry."));
    EXPECT_EQ(kvt_TestTimerWork::instance().stateChanges.size(), 1u);
    EXPECT_EQ(kvt_PtpTimerActive(&s->timers[PRE_MASTER_TIMER]), KVT_FALSE);

    /* UNCALIB: 2 x 1 s; sets the elapsed flag only while UNCALIBRATED. */
    {
        Lock l(clock);
        s->state = KVT_PTP_STREAM_STATE_UNCALIBRATED;
    }
    ASSERT_EQ(start(s, UNCALIBRATED_TIMER), KVT_OK);
    // 249 x 8 ms = 1.992 s; the next tick reaches 2 s.
    tick(249);
    EXPECT_EQ(s->uncalibratedElapsed, KVT_FALSE);
    tick();
    EXPECT_EQ(s->uncalibratedElapsed, KVT_TRUE);
    EXPECT_EQ(kvt_PtpTimerActive(&s->timers[UNCALIBRATED_TIMER]), KVT_FALSE);
    {
        Lock l(clock);
        // The flag is cleared so that a wrong second set would be seen, and the state is moved on
        // to make the coming expiry a late one.
        s->uncalibratedElapsed = KVT_FALSE;
        s->state = KVT_PTP_STREAM_STATE_SLAVE;
    }
    ASSERT_EQ(start(s, UNCALIBRATED_TIMER), KVT_OK);
    CaptureStdout();
    tick(250);
    EXPECT_THAT(GetCapturedStdout(),
                HasSubstr("kvt_PtpTimerUncalibrated: State changed (to 7) while waiting for UNCALIBRATED expiry."));
    EXPECT_EQ(s->uncalibratedElapsed, KVT_FALSE);
    EXPECT_EQ(kvt_PtpTimerActive(&s->timers[UNCALIBRATED_TIMER]), KVT_FALSE);
}

TEST_F(PtpStreamTimer, SeveralIntervalsPassedSendOneMessage)
{
    handTicks();
    kvt_PtpStreamS *s = make([](kvt_PtpStreamCreateS &r) { r.logSyncInterval = -4; }); /* 62.5 ms */
    ASSERT_EQ(start(s, SYNC_INTERVAL_TIMER), KVT_OK);
    /* The clock task held up for 300 ms: one pass, one Sync. */
    {
        Lock l(clock);
        // Four whole periods of 62.5 ms fit into 300 ms, on top of the expiry pending from the
        // start. The list is advanced directly because tick() would serve the expiries in between
        // and never let them pile up.
        ASSERT_EQ(kvt_PtpTimerListAdvance(300000000), 1u);
        kvt_PtpTimerListExpire(0);
    }
    EXPECT_EQ(work("issueSync", s), 1u);
}

TEST_F(PtpStreamTimer, DelayReqReportsAnIntervalChange)
{
    handTicks();
    kvt_PtpStreamS *s = make([](kvt_PtpStreamCreateS &r) {
        r.logMinDelayReqInterval = 0;
        r.extData = reinterpret_cast<void *>(0x1234);
    });
    ASSERT_EQ(start(s, DELAY_REQ_TIMER), KVT_OK);
    // 125 ticks are the 1 s of log interval 0. This first expiry only fills in the reported value
    // that later ones are compared with.
    tick(125);
    EXPECT_EQ(work("issueDelayReq", s), 1u);
    EXPECT_EQ(s->msgInterval[KVT_PTP_V2_MSG_DELAY_REQ].reported, 0); /* first expiry: recorded, not reported */
    EXPECT_TRUE(kvt_TestEvents::instance().of(KVT_PTP_EVENT_MSG_INTERVAL).empty());

    {
        Lock l(clock);
        // The write alone reports nothing; the difference between current and reported is found
        // when the timer next expires.
        s->msgInterval[KVT_PTP_V2_MSG_DELAY_REQ].current = -2; /* the far end asks for 4 per second */
    }
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    CaptureStdout();
    tick(125);
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr(std::string("Stream 0: Multicast ") +
                                               kvt_PtpV2MsgTypeToStr(KVT_PTP_V2_MSG_DELAY_REQ) +
                                               " interval change detected (0 to -2)."));
    const auto changes = kvt_TestEvents::instance().of(KVT_PTP_EVENT_MSG_INTERVAL);
    // One event even if the timer expires more than once in these ticks, because the reported
    // value is brought up to date together with the event.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].handle, s->handle);
    EXPECT_EQ(changes[0].value, KVT_PTP_V2_MSG_DELAY_REQ);
    EXPECT_EQ(changes[0].prevInterval, 0);
    EXPECT_EQ(changes[0].newInterval, -2);
    EXPECT_EQ(s->msgInterval[KVT_PTP_V2_MSG_DELAY_REQ].reported, -2);
}

TEST_F(PtpStreamTimer, AnnounceIsHeldBackByTheProfileConditions)
{
    handTicks();
    kvt_PtpStreamS *s = make();
    // Calls the callback directly, without starting the timer, so each call stands for exactly one
    // expiry and the counts below can be added up.
    auto expireAnnounce = [&] {
        Lock l(clock);
        kvt_PtpTimerAnnounceInterval(&s->timers[ANNOUNCE_INTERVAL_TIMER]);
    };
    expireAnnounce();
    EXPECT_EQ(work("issueAnnounce", s), 1u);

    /* 802.1AS with PTSF-asCapable raised. */
    kvt_PtsfMaskSet(s->handle, KVT_PTSF_PDELAY_MULTIPLE_RESPONSES_RECEIVED, 1);
    // asCapable is not set directly: raising this flag is what raises it, and the ASSERT below
    // makes sure of that before the profile is switched.
    kvt_PtsfFlagSet(s->handle, KVT_PTSF_PDELAY_MULTIPLE_RESPONSES_RECEIVED, 1);
    ASSERT_EQ(kvt_PtsfFlagGet(s->handle, KVT_PTSF_AS_CAPABLE), 1u);
    {
        Lock l(clock);
        clock->config.profile = KVT_PTP_PROFILE_802_1AS;
    }
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_RX, 2);
    CaptureStdout();
    expireAnnounce();
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Stream 0: Announce not issued. PTSF-asCapable is raised ."));
    EXPECT_EQ(work("issueAnnounce", s), 1u);

    /* C37.238-2011: grandmasterID must lie in 3..254. */
    {
        Lock l(clock);
        clock->config.profile = KVT_PTP_PROFILE_C37_238_2011;
    }
    // 2 and 255 lie just outside the allowed range, and 0 is refused as well. None of the three
    // may add to the count.
    for (uint32_t id : {2u, 255u, 0u}) {
        kvt_TestTimerWork::instance().gmId = id;
        CaptureStdout();
        expireAnnounce();
        EXPECT_THAT(GetCapturedStdout(),
                    HasSubstr("Stream 0: Announce not issued. Invalid grandmasterId for C37.238-2011"));
    }
    EXPECT_EQ(work("issueAnnounce", s), 1u);
    // Both ends of the range are allowed, which takes the count from 1 to 3. asCapable is still
    // raised here, so that flag holds Announces back only under the 802.1AS profile.
    for (uint32_t id : {3u, 254u}) {
        kvt_TestTimerWork::instance().gmId = id;
        expireAnnounce();
    }
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_RX, 0);
    EXPECT_EQ(work("issueAnnounce", s), 3u);
    Lock l(clock);
    // Back to the default profile, so the fixture's teardown does not run with the changed one.
    clock->config.profile = KVT_PTP_PROFILE_DEFAULT_E2E;
}

TEST_F(PtpStreamTimer, ReceiptTimeoutsRaiseTheirFlags)
{
    handTicks();
    kvt_PtpStreamS *s = make();
    // Raised beforehand to show that an Announce time-out clears it: a quality level from a master
    // no longer heard does not count any more.
    kvt_PtsfFlagSet(s->handle, KVT_PTSF_QL_TOO_LOW, 1);
    {
        Lock l(clock);
        kvt_PtpTimerAnnounceReceipt(&s->timers[ANNOUNCE_RECEIPT_TIMER]);
    }
    EXPECT_EQ(kvt_PtsfFlagGet(s->handle, KVT_PTSF_QL_TOO_LOW), 0u);
    EXPECT_EQ(kvt_PtsfFlagGet(s->handle, KVT_PTSF_LOSS_ANNOUNCE), 0u); /* not on the default profile */
    EXPECT_EQ(work("stopUnicast", s), 0u);                           /* a multicast stream */
    {
        Lock l(clock);
        // Switched and restored within one lock, so other work on the clock never sees the changed
        // profile.
        clock->config.profile = KVT_PTP_PROFILE_G8275_2;
        kvt_PtpTimerAnnounceReceipt(&s->timers[ANNOUNCE_RECEIPT_TIMER]);
        clock->config.profile = KVT_PTP_PROFILE_DEFAULT_E2E;
    }
    EXPECT_EQ(kvt_PtsfFlagGet(s->handle, KVT_PTSF_LOSS_ANNOUNCE), 1u);

    {
        Lock l(clock);
        kvt_PtpTimerSyncReceipt(&s->timers[SYNC_RECEIPT_TIMER]);
    }
    EXPECT_EQ(kvt_PtsfFlagGet(s->handle, KVT_PTSF_LOSS_SYNC), 1u);
}

TEST_F(PtpStreamTimer, QualificationDecidesAndReports)
{
    handTicks();
    kvt_PtpStreamS *s = make();
    // Runs one qualification expiry directly; the timer itself is never started in this test.
    auto qualify = [&] {
        Lock l(clock);
        kvt_PtpTimerQualification(&s->timers[QUALIFICATION_TIMER]);
    };
    qualify();
    EXPECT_EQ(work("fmtQualify", s), 1u);

    /* An Announce receipt time-out pending on a running timer: no qualification. */
    {
        Lock l(clock);
        // Gives the receipt timer a finite interval; with nothing learned it would be LARGEST.
        s->msgInterval[KVT_PTP_V2_MSG_ANNOUNCE].current = 0;
    }
    ASSERT_EQ(start(s, ANNOUNCE_RECEIPT_TIMER), KVT_OK);
    {
        Lock l(clock);
        // Stands for a receipt expiry that has been counted but not yet served. The timed-out data
        // must not be qualified, so the count of fmtQualify stays at 1.
        s->timers[ANNOUNCE_RECEIPT_TIMER].expiredCount = 1;
    }
    qualify();
    EXPECT_EQ(work("fmtQualify", s), 1u);
    /* Stopped with a count: traced, and qualification runs. */
    {
        Lock l(clock);
        // Same kind of count but on a stopped timer: a leftover count alone must not block
        // qualification, only one on a running timer does.
        kvt_PtpTimerStop(&s->timers[ANNOUNCE_RECEIPT_TIMER]);
        s->timers[ANNOUNCE_RECEIPT_TIMER].expiredCount = 2;
    }
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_TIMER, 1);
    CaptureStdout();
    qualify();
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_TIMER, 0);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Stream 0:FMT_QUAL: ANNC RX Timer: INACTIVE with expired count 2"));
    EXPECT_EQ(work("fmtQualify", s), 2u);

    /* An empty foreign master table in clock state 1: the stream's state by clockClass. */
    struct Case {
        uint8_t clockClass;
        const char *decision;
    };
    for (const Case c : {Case{6, "toM1"}, Case{255, "toS0"}, Case{165, "toM2"}}) {
        {
            Lock l(clock);
            // Written again for each case together with the class, so that no case depends on the
            // state the one before it left.
            clock->clockState = KVT_PTP_CLOCK_STATE_M1;
            clock->defaultDS.clockQuality.clockClass = c.clockClass;
        }
        const size_t before = work(c.decision, s);
        qualify();
        EXPECT_EQ(work(c.decision, s), before + 1) << c.decision;
    }
}

// Sets the profile and the squelch events in the clock's create record, so the clock has them from
// the start and is not switched over while running as in the tests above.
class PtpStreamTimerG8265p1 : public PtpStreamTimer {
    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override
    {
        cc.profile = KVT_PTP_PROFILE_G8265_1;
        cc.telecom.evtSquelchEn = KVT_TRUE;
    }
};

TEST_F(PtpStreamTimerG8265p1, QualificationReportsTheSquelchState)
{
    handTicks();
    kvt_PtpStreamS *s = make([](kvt_PtpStreamCreateS &r) {
        r.logAnnounceInterval = 0;
        r.logSyncInterval = -4;
        r.logMinDelayReqInterval = -4;
    });
    // fmtBest is what the recorder answers when asked for a best foreign master, so it has to be
    // set before the callback runs.
    auto qualify = [&](kvt_BooleanE best) {
        kvt_TestTimerWork::instance().fmtBest = best;
        Lock l(clock);
        kvt_PtpTimerQualification(&s->timers[QUALIFICATION_TIMER]);
    };
    qualify(KVT_TRUE);
    qualify(KVT_FALSE); /* no best record, QL hold-off not running: squelched */
    qualify(KVT_FALSE); /* unchanged: not sent again */
    qualify(KVT_TRUE);
    std::vector<uint32_t> values;
    for (const kvt_TestEvent &e : kvt_TestEvents::instance().of(KVT_PTP_EVENT_SQUELCH))
        values.push_back(e.value);
    // Must be fatal: the next line steps back two elements from the end, which is valid only with
    // at least two.
    ASSERT_GE(values.size(), 2u);
    // The last two events are 0 for the change to squelched and 1 for the change back. The very
    // first call may or may not report the initial state, hence two or three events; a fourth
    // would mean that the unchanged state was sent again.
    EXPECT_EQ(std::vector<uint32_t>(values.end() - 2, values.end()), (std::vector<uint32_t>{0, 1}));
    EXPECT_LE(values.size(), 3u);
}

TEST_F(PtpStreamTimer, OneSecondWork)
{
    handTicks();
    kvt_PtpStreamS *u = make([](kvt_PtpStreamCreateS &r) {
        r.unicast = KVT_TRUE;
        r.tlvAppend = KVT_TRUE;
    });
    {
        Lock l(clock);
        // Counted down by the one-second work; after two passes it reaches 0, the logging ends and
        // the callback is cleared. The callback does nothing, since only its being set matters.
        u->tsLogDurationSec = 2;
        u->tsLogCallback = [](kvt_PtpStreamHandleT, const kvt_PtpTsRecordS *) {};
    }
    ASSERT_EQ(start(u, ONE_SEC_TIMER), KVT_OK);
    ASSERT_EQ(start(u, UNI_QUERY_TIMER), KVT_OK);
    CaptureStdout();
    // The pending expiry from the start is merged into the pass at tick 125, so two seconds give
    // two passes and not three. That same pass serves the pending query expiry, although the 4 s
    // query interval has not run out.
    tick(250); /* 2 s: the start's own expiry is served with the first pass */
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Stream 0: PTP time stamp logging finished"));
    EXPECT_EQ(work("uniOncePerSecond", u), 2u);
    EXPECT_EQ(work("oncePerSecond", u), 2u);
    EXPECT_EQ(work("smpteTlv", u), 2u);
    EXPECT_EQ(u->tsLogDurationSec, 0);
    EXPECT_EQ(u->tsLogCallback, nullptr);
    EXPECT_EQ(work("uniQuery", u), 1u); /* the start's own expiry */
    // 500 ticks in total now, which is the first full query interval.
    tick(250);
    EXPECT_EQ(work("uniQuery", u), 2u); /* 4 s */
    EXPECT_EQ(work("oncePerSecond", u), 4u);
}

TEST_F(PtpStreamTimer, ATimerOfNoStreamIsIgnored)
{
    // A zeroed timer that is not part of any stream; the callbacks have to find the owner from the
    // timer they are given, and must give up without doing work when there is none.
    kvt_PtpTimerS stray{};
    strcpy(stray.name, "stray");
    CaptureStdout();
    {
        Lock l(clock);
        kvt_PtpTimerSyncInterval(&stray);
        kvt_PtpTimerOneSec(nullptr);
    }
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("no stream owns it"));
    EXPECT_EQ(kvt_TestTimerWork::instance().calls.size(), 0u);
    /* A timer of a stream called through another timer's callback. */
    kvt_PtpStreamS *s = make();
    CaptureStdout();
    {
        Lock l(clock);
        // The timer has an owner but is not that stream's Sync timer, so belonging to a stream is
        // not enough for the callback to act.
        kvt_PtpTimerSyncInterval(&s->timers[ONE_SEC_TIMER]);
    }
    // Fetched only to end the capture; the text itself is not checked.
    GetCapturedStdout();
    EXPECT_EQ(work("issueSync", s), 0u);
}

/* ---- Real 8 ms tick ---------------------------------------------------------------------------------- */

TEST_F(PtpStreamTimer, IntervalsOnTheRealTick)
{
    kvt_PtpStreamS *s = make([](kvt_PtpStreamCreateS &r) {
        r.logSyncInterval = -3;         /* 125 ms */
        r.logMinDelayReqInterval = -2;  /* 250 ms */
        r.logAnnounceInterval = 0;      /* 1 s */
    });
    {
        /* a disabled port keeps its stream in INITIALIZING, so the clock's
         * once-per-second work leaves the timers started here running */
        Lock l(clock);
        port(ph)->operState = KVT_PTP_PORT_OPER_DISABLED;
    }
    ASSERT_EQ(start(s, SYNC_INTERVAL_TIMER), KVT_OK);
    ASSERT_EQ(start(s, DELAY_REQ_TIMER), KVT_OK);
    ASSERT_EQ(start(s, ANNOUNCE_INTERVAL_TIMER), KVT_OK);
    ASSERT_EQ(start(s, ONE_SEC_TIMER), KVT_OK);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    // The time really slept is measured, since sleep_for may last longer than asked, and the
    // expected counts are scaled by it.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    {
        Lock l(clock);
        // Stopped before the counts are read, so they do not change between the printout and the
        // checks.
        for (uint32_t id : {SYNC_INTERVAL_TIMER, DELAY_REQ_TIMER, ANNOUNCE_INTERVAL_TIMER, ONE_SEC_TIMER})
            kvt_PtpTimerStop(&s->timers[id]);
    }
    printf("real tick, %.2f s: Sync %zu, Delay_Req %zu, Announce %zu, one-second %zu\n", seconds,
           work("issueSync", s), work("issueDelayReq", s), work("issueAnnounce", s), work("oncePerSecond", s));
    struct Expect {
        const char *work;
        double perSecond;
    };
    for (const Expect e : {Expect{"issueSync", 8}, Expect{"issueDelayReq", 4}, Expect{"issueAnnounce", 1},
                           Expect{"oncePerSecond", 1}}) {
        const double expected = e.perSecond * seconds;
        const double got = static_cast<double>(work(e.work, s));
        // Wide limits, because a loaded machine delays ticks and late expiries are merged into one
        // message. For 4 s, Sync expects 32 and passes from 19 to 42, while the one-per-second
        // timers expect 4 and pass from 2 to 7. The constant part keeps the low counts from
        // failing on a single expiry.
        EXPECT_GE(got, expected * 0.6 - 1) << e.work;
        EXPECT_LE(got, expected * 1.25 + 2) << e.work;
    }
}

} // namespace
