/* Stream state machine: the required-timer table, the state history with
 * its reasons, port state changes and the reported portState. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvt_PtpClock.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpStreamTimer.h"
#include "kvt_PtpTimer.h"
#include "kvt_TestPtpPort.h"

namespace {

uint32_t g_lockStatus = 0;

kvt_StatusE lockHwCmd(kvt_PtpHwCmdE command, void *data)
{
    if (command == KVT_PTP_HW_CMD_LOCK_STATUS_GET)
        static_cast<kvt_PtpHwCmdLockStatusS *>(data)->lockStatus = g_lockStatus;
    return KVT_OK;
}

constexpr uint32_t B(uint32_t id) { return kvt_PtpTimerBit(id); }
constexpr uint32_t ONE = B(ONE_SEC_TIMER);
constexpr uint32_t FMT = B(QUALIFICATION_TIMER);
constexpr uint32_t ARX = B(ANNOUNCE_RECEIPT_TIMER);
constexpr uint32_t DLY = B(DELAY_REQ_TIMER);
constexpr uint32_t PDL = B(PEER_DELAY_REQ_TIMER);
constexpr uint32_t SPP = B(SYNC_INTERVAL_TIMER);
constexpr uint32_t APP = B(ANNOUNCE_INTERVAL_TIMER);
constexpr uint32_t UNC = B(UNCALIBRATED_TIMER);
constexpr uint32_t SRX = B(SYNC_RECEIPT_TIMER);

struct TimerCase {
    const char *why;
    uint32_t delayMechanism;
    kvt_BooleanE separatePdelay;
    bool peerDelayStream; /* the case looks at the port's peer-delay stream */
    uint32_t state;
    kvt_BooleanE monitorTiming;
    uint32_t createFlags;
    uint8_t uncalibratedIntervals;
    bool fmQual;
    uint32_t expected;
};

class PtpStreamState : public kvt_TestPtpClockFixture {
protected:
    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override { cc.hwCmdFn = lockHwCmd; }

    void SetUp() override
    {
        g_lockStatus = 0;
        kvt_TestPtpClockFixture::SetUp();
    }

    kvt_PtpStreamS *makeStream(uint32_t delayMechanism = KVT_PTP_DELAY_MECHANISM_E2E,
                               kvt_BooleanE separatePdelay = KVT_FALSE, uint8_t host = 1)
    {
        kvt_PtpPortCreateS pc = kvt_TestPortRecord(host);
        pc.delayMechanism = delayMechanism;
        pc.separatePdelayStream = separatePdelay;
        portH_ = portCreate(pc);
        return stream(streamCreate(kvt_TestStreamRecord(portH_, host)));
    }

    /* (previous, new, reason) of the history entries written, oldest first. */
    static std::vector<std::string> history(const kvt_PtpStreamS *s, uint32_t from)
    {
        std::vector<std::string> out;
        const uint32_t n = s->stateChangeCount;
        for (uint32_t i = from; i < n; ++i) {
            const kvt_PtpStreamStateHistoryS &h = s->stateHistory[(i + 1) % KVT_PTP_STREAM_STATE_HISTORY_LEN];
            out.push_back(std::string(kvt_PtpStreamStateToStr(h.prevState)) + ">" +
                          kvt_PtpStreamStateToStr(h.newState) + ":" + (h.reason != nullptr ? h.reason : "?"));
        }
        return out;
    }

    void checkTimers(const TimerCase &c, kvt_PtpStreamS *s);

    kvt_PtpPortHandleT portH_ = 0;
};

/* ---- Required timers ----------------------------------------------------------------------------- */


TEST_F(PtpStreamState, RequiredTimerTable)
{
    using S = uint32_t;
    const S INIT = KVT_PTP_STREAM_STATE_INITIALIZING, IDLE = KVT_PTP_STREAM_STATE_IDLE,
            PASS = KVT_PTP_STREAM_STATE_PASSIVE, LIST = KVT_PTP_STREAM_STATE_LISTENING,
            PREM = KVT_PTP_STREAM_STATE_PRE_MASTER, UNCAL = KVT_PTP_STREAM_STATE_UNCALIBRATED,
            MAST = KVT_PTP_STREAM_STATE_MASTER, SLAV = KVT_PTP_STREAM_STATE_SLAVE;
    const uint32_t E2E = KVT_PTP_DELAY_MECHANISM_E2E, P2P = KVT_PTP_DELAY_MECHANISM_P2P,
                   OFF = KVT_PTP_DELAY_MECHANISM_DISABLED;
    const kvt_BooleanE T = KVT_TRUE, F = KVT_FALSE;
    const uint32_t SRXF = KVT_PTP_STREAM_CREATE_FLAG_SYNC_RX;
    const TimerCase cases[] = {
        {"INITIALIZING runs only the one-second timer", E2E, F, false, INIT, F, 0, 0, true, ONE},
        {"IDLE runs only the one-second timer", E2E, F, false, IDLE, F, 0, 0, true, ONE},
        {"multicast SLAVE on E2E: announce receipt and Delay_Req", E2E, F, false, SLAV, F, 0, 0, true,
         ONE | FMT | ARX | DLY},
        {"the same stream in MASTER sends Sync and Announce", E2E, F, false, MAST, F, 0, 0, true,
         ONE | FMT | SPP | APP},
        {"no qualification timer while flag 0 is clear", E2E, F, false, SLAV, F, 0, 0, false, ONE | ARX | DLY},
        {"LISTENING waits for Announce", E2E, F, false, LIST, F, 0, 0, true, ONE | FMT | ARX},
        {"LISTENING follows Sync when the Sync receipt timer is in use", E2E, F, false, LIST, F, SRXF, 0, true,
         ONE | FMT | ARX | SRX},
        {"PRE_MASTER adds nothing", E2E, F, false, PREM, F, 0, 0, true, ONE | FMT},
        {"UNCALIBRATED with intervals runs UNCALIB, then as SLAVE", E2E, F, false, UNCAL, F, 0, 2, true,
         ONE | FMT | UNC | ARX | DLY},
        {"UNCALIBRATED without intervals is as SLAVE", E2E, F, false, UNCAL, F, 0, 0, true, ONE | FMT | ARX | DLY},
        {"PASSIVE with monitorTiming on E2E keeps measuring delay", E2E, F, false, PASS, T, 0, 0, true,
         ONE | FMT | DLY},
        {"PASSIVE without monitorTiming runs nothing more", E2E, F, false, PASS, F, 0, 0, true, ONE | FMT},
        {"delay mechanism disabled: SLAVE as LISTENING, no delay timers", OFF, F, false, SLAV, F, 0, 0, true,
         ONE | FMT | ARX},
        {"P2P without separate stream: PDELAY in every state from PASSIVE", P2P, F, false, PASS, F, 0, 0, true,
         ONE | FMT | PDL},
        {"P2P without separate stream, SLAVE", P2P, F, false, SLAV, F, 0, 0, true, ONE | FMT | PDL | ARX},
        {"P2P without separate stream, MASTER", P2P, F, false, MAST, F, 0, 0, true, ONE | FMT | PDL | SPP | APP},
        {"P2P with separate stream: the general stream runs no PDELAY", P2P, T, false, SLAV, F, 0, 0, true,
         ONE | FMT | ARX},
        {"P2P with separate stream: the peer-delay stream runs PDELAY only", P2P, T, true, SLAV, F, 0, 0, true,
         ONE | FMT | PDL},
        {"P2P peer-delay stream has no state-dependent timer in MASTER", P2P, T, true, MAST, F, 0, 0, true,
         ONE | FMT | PDL},
    };
    uint8_t host = 1;
    for (const TimerCase &c : cases) {
        SCOPED_TRACE(c.why);
        kvt_PtpPortCreateS pc = kvt_TestPortRecord(host);
        pc.delayMechanism = c.delayMechanism;
        pc.separatePdelayStream = c.separatePdelay;
        const kvt_PtpPortHandleT ph = portCreate(pc);
        kvt_PtpStreamS *first = stream(streamCreate(kvt_TestStreamRecord(ph, host)));
        kvt_PtpStreamS *second = nullptr;
        if (c.separatePdelay == KVT_TRUE)
            second = stream(streamCreate(kvt_TestStreamRecord(ph, static_cast<uint8_t>(host + 100))));
        ++host;
        ASSERT_NE(first, nullptr);
        kvt_PtpPortS *p = port(ph);
        kvt_PtpStreamS *s = first;
        if (c.separatePdelay == KVT_TRUE) {
            ASSERT_NE(second, nullptr);
            s = c.peerDelayStream ? p->secondMcastStream : p->firstMcastStream;
        }
        ASSERT_NE(s, nullptr);
        checkTimers(c, s);
        EXPECT_EQ(kvt_PtpPortDelete(ph, nullptr), KVT_OK);
    }
}

void PtpStreamState::checkTimers(const TimerCase &c, kvt_PtpStreamS *s)
{
    {
        Lock l(clock);
        const uint32_t savedFlags = clock->bmcaFlags;
        if (!c.fmQual)
            clock->bmcaFlags &= ~(1u << KVT_PTP_BMCA_FLAG_FMT_QUALIFICATION);
        s->config.monitorTiming = c.monitorTiming;
        s->config.createFlags |= c.createFlags;
        s->config.syncReceiptTimeout = 3; /* a zero time-out would leave SYNC_RX unstartable */
        s->config.uncalibratedIntervals = c.uncalibratedIntervals;
        s->state = c.state;
        EXPECT_EQ(kvt_PtpV2RequiredTimersGet(s), c.expected);
        /* the set starts exactly the timers of the mask */
        kvt_PtpV2SetRequiredTimers(s);
        for (uint32_t id = 0; id < MAX_TIMER_SIZE; ++id)
            EXPECT_EQ(kvt_PtpTimerActive(&s->timers[id]) == KVT_TRUE, (c.expected & B(id)) != 0)
                << kvt_PtpStreamTimerTagGet(id);
        kvt_PtpStreamTimersStop(s);
        clock->bmcaFlags = savedFlags;
    }
}

TEST_F(PtpStreamState, RunningPreMasterTimerKeepsRunning)
{
    kvt_PtpStreamS *s = makeStream();
    Lock l(clock);
    clock->currentDS.stepsRemoved = 2;
    clock->parentDS.parentPortIdentity.clockIdentity[0] ^= 0xFF; /* not its own grandmaster */
    s->state = KVT_PTP_STREAM_STATE_MASTER;
    ASSERT_EQ(kvt_PtpStreamTimerStart(s, PRE_MASTER_TIMER), KVT_OK);
    EXPECT_NE(kvt_PtpV2RequiredTimersGet(s) & B(PRE_MASTER_TIMER), 0u);
    kvt_PtpTimerStop(&s->timers[PRE_MASTER_TIMER]);
    EXPECT_EQ(kvt_PtpV2RequiredTimersGet(s) & B(PRE_MASTER_TIMER), 0u);
}

/* ---- State history ------------------------------------------------------------------------------- */

TEST_F(PtpStreamState, HistoryOfALifeWithItsReasons)
{
    kvt_PtpStreamS *s = makeStream();
    kvt_PtpPortS *p = s->port;
    Lock l(clock);
    ASSERT_EQ(s->state, KVT_PTP_STREAM_STATE_INITIALIZING);

    /* Out of INITIALIZING only to IDLE, and only on an ACTIVE port. */
    kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_LISTENING, s, "TEST");
    kvt_PtpV2DoStreamState(s);
    EXPECT_EQ(s->state, KVT_PTP_STREAM_STATE_INITIALIZING) << "port still INITIALIZING";
    EXPECT_EQ(s->stateChangeCount, 0u);
    kvt_PtpV2PortOncePerSecond(p, s); /* port -> ACTIVE, then INITIALIZING -> IDLE */
    EXPECT_EQ(p->operState, KVT_PTP_PORT_OPER_ACTIVE);
    kvt_PtpV2DoStreamState(s);       /* IDLE -> LISTENING */
    EXPECT_EQ(s->state, KVT_PTP_STREAM_STATE_LISTENING);
    EXPECT_EQ(kvt_TestEvents::instance().of(KVT_PTP_EVENT_STREAM_STATE).size(), 1u);

    /* PP flag clear: PRE_MASTER is skipped. */
    clock->bmcaFlags &= ~(1u << KVT_PTP_BMCA_FLAG_PP);
    kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_PRE_MASTER, s, "BMC_M");
    EXPECT_EQ(s->state, KVT_PTP_STREAM_STATE_MASTER);
    clock->bmcaFlags |= 1u << KVT_PTP_BMCA_FLAG_PP;

    /* A SLAVE_ONLY stream in MASTER goes back to LISTENING. */
    s->config.mode = KVT_PTP_STREAM_MODE_SLAVE_ONLY;
    kvt_PtpV2DoStreamState(s);
    EXPECT_EQ(s->state, KVT_PTP_STREAM_STATE_LISTENING);
    s->config.mode = KVT_PTP_STREAM_MODE_USE_BMC;

    /* PRE_MASTER on a clock that is its own grandmaster goes on to MASTER at once. */
    ASSERT_EQ(kvt_PtpClockIsGrandmaster(clock), KVT_TRUE);
    kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_PRE_MASTER, s, "BMC_M");
    EXPECT_EQ(s->state, KVT_PTP_STREAM_STATE_PRE_MASTER);
    kvt_PtpV2DoStreamState(s);
    EXPECT_EQ(s->state, KVT_PTP_STREAM_STATE_MASTER);

    /* UNCALIBRATED waits for lock, then becomes SLAVE only as the parent's source. */
    s->config.lockRequired = KVT_TRUE;
    kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_UNCALIBRATED, s, "BMC_S");
    kvt_PtpV2DoStreamState(s);
    EXPECT_EQ(s->state, KVT_PTP_STREAM_STATE_UNCALIBRATED) << "not locked";
    g_lockStatus = 1;
    kvt_PtpV2DoStreamState(s);
    EXPECT_EQ(s->state, KVT_PTP_STREAM_STATE_UNCALIBRATED) << "locked, but not the parent's source";
    clock->gmStream = s;
    kvt_PtpV2DoStreamState(s);
    EXPECT_EQ(s->state, KVT_PTP_STREAM_STATE_SLAVE);
    g_lockStatus = 0;
    kvt_PtpV2DoStreamState(s);
    EXPECT_EQ(s->state, KVT_PTP_STREAM_STATE_UNCALIBRATED);
    clock->gmStream = nullptr;
    s->config.lockRequired = KVT_FALSE;

    /* A FAULTY port moves its streams to IDLE and counts the entry. */
    kvt_PtpV2SetPortState(p, KVT_PTP_PORT_OPER_FAULTY);
    EXPECT_EQ(s->state, KVT_PTP_STREAM_STATE_IDLE);
    EXPECT_EQ(p->disabledFaultyCount, 1u);

    EXPECT_EQ(history(s, 0), (std::vector<std::string>{
                                 "INITIALIZING>IDLE:INIT",
                                 "IDLE>LISTENING:IDLE_LISTEN",
                                 "LISTENING>MASTER:BMC_M",
                                 "MASTER>LISTENING:MASTER_SO",
                                 "LISTENING>PRE_MASTER:BMC_M",
                                 "PRE_MASTER>MASTER:M1M2_PRE_MASTER_SKIP",
                                 "MASTER>UNCALIBRATED:BMC_S",
                                 "UNCALIBRATED>SLAVE:UNCAL_EXPIRE",
                                 "SLAVE>UNCALIBRATED:SLAVE_LOST_LOCK",
                                 "UNCALIBRATED>IDLE:PORT_FAULTY",
                             }));
    /* the entry names the clock task message and the last received message of the clock */
    EXPECT_EQ(s->stateHistory[s->stateHistoryIndex].taskMsgName, clock->taskMsgName);

    /* passThroughEn FALSE: the port stays FAULTY. */
    p->config.passThroughEn = KVT_FALSE;
    kvt_PtpV2PortFaultCleared(p);
    EXPECT_EQ(p->operState, KVT_PTP_PORT_OPER_FAULTY);
    /* TRUE: back to INITIALIZING, ACTIVE at the next second; the IDLE stream listens again. */
    p->config.passThroughEn = KVT_TRUE;
    kvt_PtpV2PortFaultCleared(p);
    EXPECT_EQ(p->operState, KVT_PTP_PORT_OPER_INITIALIZING);
    kvt_PtpV2PortOncePerSecond(p, nullptr);
    EXPECT_EQ(p->operState, KVT_PTP_PORT_OPER_ACTIVE);
    EXPECT_EQ(s->state, KVT_PTP_STREAM_STATE_LISTENING);
    EXPECT_EQ(history(s, 10), (std::vector<std::string>{"IDLE>LISTENING:IDLE_LISTEN"}));
}

TEST_F(PtpStreamState, RefusedRequestsChangeNothing)
{
    kvt_PtpStreamS *s = makeStream();
    Lock l(clock);
    kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_IDLE, nullptr, "X"); /* traced, nothing else */
    kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_IDLE, s, "X");       /* port not ACTIVE */
    EXPECT_EQ(s->state, KVT_PTP_STREAM_STATE_INITIALIZING);
    kvt_PtpV2PortFaultCleared(s->port);
    kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_INVALID, s, "X");      /* not a state */
    kvt_PtpV2ToStreamState(static_cast<kvt_PtpStreamStateE>(99), s, "X");
    EXPECT_EQ(s->state, KVT_PTP_STREAM_STATE_INITIALIZING);
    /* PU flag clear: UNCALIBRATED becomes SLAVE; not from INITIALIZING */
    clock->bmcaFlags &= ~(1u << KVT_PTP_BMCA_FLAG_PU);
    kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_UNCALIBRATED, s, "X");
    EXPECT_EQ(s->state, KVT_PTP_STREAM_STATE_INITIALIZING);
    kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_IDLE, s, "A");
    kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_LISTENING, s, "B");
    kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_UNCALIBRATED, s, "C");
    EXPECT_EQ(s->state, KVT_PTP_STREAM_STATE_SLAVE);
    kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_SLAVE, s, "D"); /* same state */
    EXPECT_EQ(s->stateChangeCount, 3u);
}

TEST_F(PtpStreamState, TwentyFirstChangeOverwritesTheOldest)
{
    kvt_PtpStreamS *s = makeStream();
    Lock l(clock);
    kvt_PtpV2PortFaultCleared(s->port);
    kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_IDLE, s, "R0");
    for (uint32_t i = 1; i <= 20; ++i)
        kvt_PtpV2ToStreamState(i % 2 ? KVT_PTP_STREAM_STATE_LISTENING : KVT_PTP_STREAM_STATE_PASSIVE, s,
                               i == 20 ? "R20" : "Rn");
    EXPECT_EQ(s->stateChangeCount, 21u);
    EXPECT_EQ(s->stateHistoryIndex, 1u) << "entries 1..19, 0, then 1 again";
    EXPECT_STREQ(s->stateHistory[1].reason, "R20");
    EXPECT_EQ(s->stateHistory[1].newState, KVT_PTP_STREAM_STATE_PASSIVE);
}

TEST_F(PtpStreamState, LeavingInitializingClearsMeasurementsAndSequenceTracking)
{
    kvt_PtpStreamS *s = makeStream();
    Lock l(clock);
    s->msgInterval[KVT_PTP_V2_MSG_SYNC].lastRxSequenceIdValid = KVT_TRUE;
    s->currentDS.meanPathDelayValid = KVT_TRUE;
    kvt_PtpV2PortFaultCleared(s->port);
    kvt_PtpV2DoStreamState(s);
    EXPECT_EQ(s->state, KVT_PTP_STREAM_STATE_IDLE);
    EXPECT_EQ(s->msgInterval[KVT_PTP_V2_MSG_SYNC].lastRxSequenceIdValid, KVT_FALSE);
    EXPECT_EQ(s->currentDS.meanPathDelayValid, KVT_FALSE);
}

TEST_F(PtpStreamState, MasterOnlyStreamGoesToPreMasterFromListening)
{
    kvt_PtpStreamS *s = makeStream();
    Lock l(clock);
    s->config.mode = KVT_PTP_STREAM_MODE_MASTER_ONLY;
    kvt_PtpV2PortFaultCleared(s->port);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i)
        kvt_PtpV2DoStreamState(s);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("MASTER-ONLY Stream"), std::string::npos);
    EXPECT_STREQ(s->stateHistory[s->stateHistoryIndex].reason, "LISTENING_MO");
    /* own grandmaster: PRE_MASTER is left for MASTER at the next evaluation */
    kvt_PtpV2DoStreamState(s);
    EXPECT_EQ(s->state, KVT_PTP_STREAM_STATE_MASTER);
}

/* ---- Reported portState -------------------------------------------------------------------------- */

TEST_F(PtpStreamState, ReportedPortState)
{
    const kvt_PtpPortHandleT ph = portCreate(kvt_TestPortRecord(1));
    kvt_PtpPortS *p = port(ph);
    Lock l(clock);
    EXPECT_EQ(kvt_GetV2PortState(nullptr), 2u);
    EXPECT_EQ(kvt_GetV2PortState(p), 1u) << "INITIALIZING";
    kvt_PtpV2PortFaultCleared(p);
    EXPECT_EQ(kvt_GetV2PortState(p), 1u) << "ACTIVE without streams";
    p->operState = KVT_PTP_PORT_OPER_DISABLED;
    EXPECT_EQ(kvt_GetV2PortState(p), 3u);
    p->operState = KVT_PTP_PORT_OPER_FAULTY;
    EXPECT_EQ(kvt_GetV2PortState(p), 2u);
    p->operState = 77;
    testing::internal::CaptureStdout();
    EXPECT_EQ(kvt_GetV2PortState(p), 2u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Invalid Port state"), std::string::npos);
    p->operState = KVT_PTP_PORT_OPER_ACTIVE;
    kvt_PtpClockMutexGive(clock, KVT_OK);
    kvt_PtpStreamS *s = stream(streamCreate(kvt_TestStreamRecord(ph, 1)));
    kvt_PtpClockMutexTake(clock);
    const struct {
        uint32_t state;
        uint32_t portState;
    } map[] = {{0, 1}, {1, 1}, {2, 7}, {3, 4}, {4, 5}, {5, 8}, {6, 6}, {7, 9}};
    for (const auto &m : map) {
        s->state = m.state;
        EXPECT_EQ(kvt_GetV2PortState(p), m.portState) << m.state;
    }
    s->state = KVT_PTP_STREAM_STATE_INVALID;
    testing::internal::CaptureStdout();
    EXPECT_EQ(kvt_GetV2PortState(p), 2u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Invalid sub-stream state"), std::string::npos);
    s->state = KVT_PTP_STREAM_STATE_INITIALIZING;
}

TEST_F(PtpStreamState, AnnounceReceiptTimeoutRaisesOneToTwo)
{
    kvt_PtpStreamS *s = makeStream();
    Lock l(clock);
    s->config.announceReceiptTimeout = 1;
    s->config.unicast = KVT_TRUE;
    s->config.logAnnounceInterval = 0;
    kvt_TimeStampS t{};
    ASSERT_EQ(kvt_PtpV2AnncReceiptTimeoutGet(s, &t), KVT_OK);
    EXPECT_EQ(s->config.announceReceiptTimeout, 2u);
    EXPECT_EQ(t.secondsField.lo, 2u);
    s->config.unicast = KVT_FALSE;
    EXPECT_NE(kvt_PtpV2SyncIntervalGet(nullptr, &t), KVT_OK);
}

} // namespace
