/* Stream state machine, port operating state and required stream timers. */
#include "kvt_PtpStreamState.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "kvt_DList.h"
#include "kvt_Error.h"
#include "kvt_OsTime.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpStreamInt.h"
#include "kvt_PtpStreamTimer.h"
#include "kvt_PtpSyncDelay.h"
#include "kvt_PtpTimer.h"
#include "kvt_PtpUniNeg.h"
#include "kvt_PtpUtil.h"
#include "kvt_PtpWalk.h"
#include "kvt_Trace.h"

namespace {


/* Operating state reported with event 7 when a stream first listens. */
constexpr uint32_t OPER_STATE_LISTENING = 7;

/* ---- Work of other modules -----------------------------------------------------------
 * The unicast master table (reqAnnc of a stream's entry) and the unicast
 * negotiation state (kvt_PtpUniNeg). */
bool umtEntryReqAnnc(const kvt_PtpStreamS *s) { return kvt_PtpUniNegEntryReqAnnc(s) == KVT_TRUE; }
void doUnicastState(kvt_PtpStreamS *s) { kvt_PtpV2DoUnicastState(s); }

/* ---- Small helpers -------------------------------------------------------------------------- */

kvt_PtpClockS *clockOf(const kvt_PtpStreamS *s)
{
    // Yields nullptr when either the stream or its port is missing, so a caller can test one
    // result instead of two pointers.
    return (s != nullptr && s->port != nullptr) ? s->port->clock : nullptr;
}

// The flag argument is a bit position, not a mask: flag 3 tests bit value 8 in bmcaFlags.
bool bmcaFlag(const kvt_PtpClockS *clock, uint32_t flag)
{
    /* A flag that cannot be read counts as TRUE. */
    if (clock == nullptr)
        return true;
    return (clock->bmcaFlags & (1u << flag)) != 0;
}

bool isUnicast(const kvt_PtpStreamS *s) { return s->config.unicast == KVT_TRUE; }
bool portNegotiates(const kvt_PtpPortS *p) { return p->config.unicastNegotiation.enabled == KVT_TRUE; }
bool mixedMode(const kvt_PtpPortS *p) { return p->config.mixedMode == KVT_TRUE; }
// A contract exists only while it has seconds left. The timer and state rules below see an expired
// contract and one never granted alike, both as 0.
bool contractActive(const kvt_PtpStreamContractS &c) { return c.secondsRemaining != 0; }
bool rxContract(const kvt_PtpStreamS *s, uint32_t index) { return contractActive(s->unicastData.rx[index]); }
bool txGrant(const kvt_PtpStreamS *s, uint32_t index) { return contractActive(s->unicastData.tx[index]); }

/* Lock status: true = "not locked" read without error. */
bool lockReadNotLocked(kvt_PtpClockS *clock)
{
    // A missing clock or a failed read gives false, the same answer as "locked". A read error
    // therefore neither holds a stream in UNCALIBRATED nor throws one out of SLAVE; only a
    // successful read of 0 does.
    uint32_t status = 0;
    if (clock == nullptr || kvt_PtpClockLockStatusGet(clock, &status) != KVT_OK)
        return false;
    return status == 0;
}

// Indexed by the numeric stream state, so the order of the rows must follow the stream state enum.
// A new stream state needs a row at its own position, or later states map to the wrong port state.
constexpr std::array<kvt_PtpPortStateE, 8> PORT_STATE_OF_STREAM = {
    KVT_PTP_PORT_STATE_INITIALIZING, /* INITIALIZING */
    KVT_PTP_PORT_STATE_INITIALIZING, /* IDLE */
    KVT_PTP_PORT_STATE_PASSIVE,      /* PASSIVE */
    KVT_PTP_PORT_STATE_LISTENING,    /* LISTENING */
    KVT_PTP_PORT_STATE_PRE_MASTER,   /* PRE_MASTER */
    KVT_PTP_PORT_STATE_UNCALIBRATED, /* UNCALIBRATED */
    KVT_PTP_PORT_STATE_MASTER,       /* MASTER */
    KVT_PTP_PORT_STATE_SLAVE,        /* SLAVE */
};

void traceTimeout(const char *text, kvt_TimeStampS t)
{
    // The sign sits in a bit of the nanoseconds field, so it is printed as a character and masked
    // out of the number. Minus half a second prints as -0.500000000. Only the low word of the
    // seconds is shown.
    const bool neg = (t.nanosecondsField & KVT_PTP_TS_SIGN_BIT) != 0;
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, text, kvt_W(neg ? '-' : '+'), kvt_W(t.secondsField.lo),
                 kvt_W(t.nanosecondsField & KVT_PTP_TS_NS_MASK));
}

/* Work of a stream leaving INITIALIZING. */
void initStreamData(kvt_PtpStreamS *stream)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "kvt_PtpV2InitStreamData: Stream %u:", kvt_W(stream->handle));
    kvt_PtpStreamInitGenericCalcValues(stream);
    // Marks the last received sequence ids as not valid, so that the 0 stored here is not taken
    // for an id that really arrived.
    for (kvt_PtpStreamMsgIntervalS &mi : stream->msgInterval) {
        mi.lastRxSequenceId = 0;
        mi.lastRxSequenceIdValid = KVT_FALSE;
    }
    // The level test keeps the timeout lookup and mode text from being worked out when nobody
    // reads them. As t starts at zero, a lookup that fails without writing it prints +0.000000000.
    if (kvt_TraceLevelGet(KVT_TRACE_MOD_PTP) > 1) {
        const kvt_PtpStreamCreateS &c = stream->config;
        kvt_TimeStampS t{};
        kvt_PtpV2AnncReceiptTimeoutGet(stream, &t);
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "Stream %u initial configuration:  ", kvt_W(stream->handle));
        traceTimeout("  ANNOUNCE message timeout: %c%u.%09u", t);
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "  logSyncInterval: %d  ", kvt_W(c.logSyncInterval));
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "  logAnnounceInterval: %d  ", kvt_W(c.logAnnounceInterval));
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "  logMinDelayReqInterval: %d  ", kvt_W(c.logMinDelayReqInterval));
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "  log_min_mean_pdelay_req_interval: %d  ", kvt_W(c.logMinPdelayReqInterval));
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "  requested stream mode: %s", kvt_W(kvt_PtpStreamModeToStr(c.mode)));
    }
}

/* ---- Required timers --------------------------------------------------------------------- */

constexpr uint32_t BIT_ANNC_RX = kvt_PtpTimerBit(ANNOUNCE_RECEIPT_TIMER);
// Each of these masks is built with kvt_PtpTimerBit from a timer id. kvt_PtpV2SetRequiredTimers
// tests the ids with the same function, so mask and timer array stay in step.
constexpr uint32_t BIT_SYNC_PPS = kvt_PtpTimerBit(SYNC_INTERVAL_TIMER);
constexpr uint32_t BIT_ANNC_PPS = kvt_PtpTimerBit(ANNOUNCE_INTERVAL_TIMER);
constexpr uint32_t BIT_FMT_QUAL = kvt_PtpTimerBit(QUALIFICATION_TIMER);
constexpr uint32_t BIT_PRE_MASTER = kvt_PtpTimerBit(PRE_MASTER_TIMER);
constexpr uint32_t BIT_UNCALIB = kvt_PtpTimerBit(UNCALIBRATED_TIMER);
constexpr uint32_t BIT_DELAY_PPS = kvt_PtpTimerBit(DELAY_REQ_TIMER);
constexpr uint32_t BIT_PDELAY_PPS = kvt_PtpTimerBit(PEER_DELAY_REQ_TIMER);
constexpr uint32_t BIT_UNI_QUERY = kvt_PtpTimerBit(UNI_QUERY_TIMER);
constexpr uint32_t BIT_ONE_SEC = kvt_PtpTimerBit(ONE_SEC_TIMER);
constexpr uint32_t BIT_SYNC_RX = kvt_PtpTimerBit(SYNC_RECEIPT_TIMER);

// Edits the mask it is given instead of building a new one: requiredMask may already have set the
// peer delay bit, and the multicast stream of a mixed mode port has to lose it again here.
void listeningTimers(const kvt_PtpStreamS *s, const kvt_PtpPortS *p, uint32_t &m)
{
    // In mixed mode only the multicast stream watches for missing Announce messages, and it sends
    // no delay requests. A unicast stream gets no bit from this branch. Outside mixed mode the
    // Announce receipt timer is needed for either kind.
    if (mixedMode(p)) {
        if (!isUnicast(s)) {
            m &= ~(BIT_DELAY_PPS | BIT_PDELAY_PPS);
            m |= BIT_ANNC_RX;
        }
    } else {
        m |= BIT_ANNC_RX;
    }
    if (p->portDS.delayMechanism == KVT_PTP_DELAY_MECHANISM_DISABLED)
        m &= ~(BIT_DELAY_PPS | BIT_PDELAY_PPS);
    if ((s->config.createFlags & KVT_PTP_STREAM_CREATE_FLAG_SYNC_RX) != 0)
        m |= BIT_SYNC_RX;
}

// Shared by UNCALIBRATED and SLAVE, so that moving between the two keeps the same delay and
// receipt timers; only the uncalibrated timer differs.
void slaveTimers(const kvt_PtpStreamS *s, const kvt_PtpPortS *p, uint32_t &m)
{
    // With E2E in mixed mode the work is split over two streams: the unicast one runs the delay
    // request timer and the multicast one the Announce receipt timer. Outside mixed mode one
    // stream needs both.
    if (p->portDS.delayMechanism == KVT_PTP_DELAY_MECHANISM_E2E) {
        if (mixedMode(p)) {
            if (isUnicast(s)) {
                m |= BIT_DELAY_PPS;
            } else {
                m &= ~(BIT_DELAY_PPS | BIT_PDELAY_PPS);
                m |= BIT_ANNC_RX;
            }
        } else {
            m |= BIT_ANNC_RX | BIT_DELAY_PPS;
        }
    } else {
        // Without E2E there is no delay request to time, so a slave needs just what a listening
        // stream needs.
        listeningTimers(s, p, m);
    }
    // The E2E branch does not pass through listeningTimers, so the Sync receipt bit has to be
    // added here. For the other branch the bit is already set and setting it again changes
    // nothing.
    if ((s->config.createFlags & KVT_PTP_STREAM_CREATE_FLAG_SYNC_RX) != 0)
        m |= BIT_SYNC_RX;
}

/* The state cases; false for an unrecognised state. */
bool stateTimers(const kvt_PtpStreamS *s, const kvt_PtpPortS *p, const kvt_PtpClockS *clock, uint32_t &m)
{
    // INITIALIZING and IDLE have no case because requiredMask filters them out before calling.
    // Reaching default therefore means a state value outside the known set, which the caller
    // traces.
    switch (s->state) {
    case KVT_PTP_STREAM_STATE_PASSIVE:
        // A passive stream normally measures nothing; monitorTiming makes it keep sending delay
        // requests, but only where the delay mechanism is E2E.
        if (s->config.monitorTiming == KVT_TRUE && p->portDS.delayMechanism == KVT_PTP_DELAY_MECHANISM_E2E)
            m |= BIT_DELAY_PPS;
        if (clock != nullptr && kvt_PtpProfileIs8021As(clock->config.profile))
            m |= BIT_ANNC_RX;
        return true;
    case KVT_PTP_STREAM_STATE_LISTENING:
        listeningTimers(s, p, m);
        return true;
    // Adds no bit of its own. The pre-master timer is started by perState and kept in the mask by
    // requiredMask for as long as it runs.
    case KVT_PTP_STREAM_STATE_PRE_MASTER:
        return true;
    case KVT_PTP_STREAM_STATE_UNCALIBRATED:
        // With uncalibratedIntervals at 0 there is no waiting period, so no timer is asked for;
        // perState skips the wait on the same condition.
        if (s->config.uncalibratedIntervals != 0)
            m |= BIT_UNCALIB;
        slaveTimers(s, p, m);
        return true;
    case KVT_PTP_STREAM_STATE_SLAVE:
        slaveTimers(s, p, m);
        return true;
    case KVT_PTP_STREAM_STATE_MASTER:
        // On a mixed mode port the unicast master stream runs neither the Sync nor the Announce
        // interval timer; those belong to the multicast stream.
        if (mixedMode(p) && isUnicast(s))
            return true;
        m |= BIT_SYNC_PPS | BIT_ANNC_PPS;
        if (!isUnicast(s) && s->config.monitorTimingMulticastMaster == KVT_TRUE)
            m |= BIT_DELAY_PPS;
        return true;
    default:
        return false;
    }
}

// For streams with unicast negotiation the contracts decide, not the stream state. A granted Sync
// contract with 60 seconds left sets the Sync interval bit; once it reaches 0 the bit is missing
// from the next mask and the timer is stopped.
void unicastTimers(const kvt_PtpStreamS *s, const kvt_PtpPortS *p, uint32_t &m)
{
    m |= BIT_UNI_QUERY;
    if (txGrant(s, KVT_PTP_CONTRACT_INDEX_SYNC))
        m |= BIT_SYNC_PPS;
    if (txGrant(s, KVT_PTP_CONTRACT_INDEX_ANNOUNCE))
        m |= BIT_ANNC_PPS;
    // The direction matters: tx grants are messages this stream must send, so they need interval
    // timers, while an rx Announce contract means messages are expected, so it needs the receipt
    // timer.
    if (rxContract(s, KVT_PTP_CONTRACT_INDEX_ANNOUNCE))
        m |= BIT_ANNC_RX;
    if (p->portDS.delayMechanism == KVT_PTP_DELAY_MECHANISM_E2E && rxContract(s, KVT_PTP_CONTRACT_INDEX_DELAY_RESP))
        m |= BIT_DELAY_PPS;
}

// Works out the wanted timers without starting or stopping one. The stream and its port must not
// be null; both public callers check that. A null clock is allowed.
uint32_t requiredMask(kvt_PtpStreamS *s)
{
    kvt_PtpPortS *p = s->port;
    kvt_PtpClockS *clock = p->clock;
    const bool fmQual = bmcaFlag(clock, KVT_PTP_BMCA_FLAG_FMT_QUALIFICATION);
    kvt_TraceLog(KVT_TRACE_MOD_PTP_TIMER, 2, "kvt_PtpV2SetRequiredTimers: Stream %d; state %u, fmQualFlag %u, delayMechanism %u",
                 kvt_W(s->handle), kvt_W(s->state), kvt_W(fmQual ? 1 : 0), kvt_W(p->portDS.delayMechanism));
    // The one second timer is wanted in every state. In INITIALIZING and IDLE it is the only one,
    // apart from a pre-master timer that is still running.
    uint32_t m = BIT_ONE_SEC;
    if (s->state != KVT_PTP_STREAM_STATE_INITIALIZING && s->state != KVT_PTP_STREAM_STATE_IDLE) {
        if (fmQual)
            m |= BIT_FMT_QUAL;
        const bool uniNeg = isUnicast(s) && portNegotiates(p);
        // Cleared when the stream's timers are already settled by its role or its contracts, so
        // that the rules per state are not added on top.
        bool stateCases = true;
        if (p->portDS.delayMechanism == KVT_PTP_DELAY_MECHANISM_P2P) {
            // With P2P the second multicast stream carries peer delay only, whatever its state. If
            // it negotiates, it also has to hold a live peer delay response contract before it may
            // send requests.
            if (p->secondMcastStream == s) {
                if (!(uniNeg && !rxContract(s, KVT_PTP_CONTRACT_INDEX_PDELAY_RESP)))
                    m |= BIT_PDELAY_PPS;
                stateCases = false;
            } else if (uniNeg) {
                unicastTimers(s, p, m);
                stateCases = false;
            } else if (p->config.separatePdelayStream != KVT_TRUE) {
                // If a separate peer delay stream is configured, this stream leaves the requests
                // to it; otherwise both streams would measure the same link.
                m |= BIT_PDELAY_PPS;
            }
        } else if (uniNeg) {
            unicastTimers(s, p, m);
            stateCases = false;
        }
        if (stateCases && !stateTimers(s, p, clock, m))
            kvt_TraceAlways("kvt_PtpV2GetRequiredTimers: Stream %u: unrecognized state: %d", kvt_W(s->handle),
                            kvt_W(s->state));
    }
    // Keeps a running pre-master timer in the mask. Without this, any recalculation during the
    // wait would leave the bit out and kvt_PtpV2SetRequiredTimers would stop the timer early.
    if (kvt_PtpTimerActive(&s->timers[PRE_MASTER_TIMER]) == KVT_TRUE)
        m |= BIT_PRE_MASTER;
    return m;
}

/* ---- Evaluation --------------------------------------------------------------------------- */

void toState(kvt_PtpStreamS *s, kvt_PtpStreamStateE st, const char *reason)
{
    kvt_PtpV2ToStreamState(st, s, reason);
}

// A master-only stream may not stay in LISTENING or SLAVE; perState calls this for both. The
// request is for PRE_MASTER, but kvt_PtpV2ToStreamState turns it into MASTER when the PP flag is
// clear.
void listeningCheck(kvt_PtpStreamS *s)
{
    if (s->config.mode == KVT_PTP_STREAM_MODE_MASTER_ONLY) {
        kvt_TraceAlways("%s: MASTER-ONLY Stream (%u), in state %d", kvt_W("kvt_PtpV2DoStreamState"),
                        kvt_W(s->handle), kvt_W(s->state));
        toState(s, KVT_PTP_STREAM_STATE_PRE_MASTER, "LISTENING_MO");
    }
}

void passiveUnicastCheck(kvt_PtpStreamS *s)
{
    if (!isUnicast(s) || s->umtEntry == nullptr)
        return;
    // Sends the stream back to IDLE only when Announce is neither requested in its table entry nor
    // still under contract. A contract that is running out keeps the stream where it is until its
    // last second is used.
    if (!umtEntryReqAnnc(s) && !rxContract(s, KVT_PTP_CONTRACT_INDEX_ANNOUNCE))
        toState(s, KVT_PTP_STREAM_STATE_IDLE, "PASSIVE_UNINEG");
}

void perState(kvt_PtpStreamS *s)
{
    kvt_PtpClockS *clock = clockOf(s);
    // One case is handled per call, so a fresh stream needs one call to get from INITIALIZING to
    // IDLE and another to reach LISTENING. The clock is used unchecked below;
    // kvt_PtpV2DoStreamState has tested it.
    switch (s->state) {
    case KVT_PTP_STREAM_STATE_INITIALIZING:
        // Asked for on each call, but refused by kvt_PtpV2ToStreamState until the port is ACTIVE,
        // so the stream simply waits here.
        toState(s, KVT_PTP_STREAM_STATE_IDLE, "INIT");
        break;
    case KVT_PTP_STREAM_STATE_IDLE: {
        const bool slaveOnly =
            s->config.mode == KVT_PTP_STREAM_MODE_SLAVE_ONLY || clock->defaultDS.slaveOnly == KVT_TRUE;
        // Only a slave-only stream tied to a unicast master table entry has to wait, until that
        // entry requests Announce. Others start listening at once.
        if (!slaveOnly || s->umtEntry == nullptr || umtEntryReqAnnc(s)) {
            toState(s, KVT_PTP_STREAM_STATE_LISTENING, "IDLE_LISTEN");
            if (s->reportedOperState == 0)
                kvt_PtpEventStreamStateChange(s, OPER_STATE_LISTENING);
        }
        break;
    }
    case KVT_PTP_STREAM_STATE_LISTENING:
        listeningCheck(s);
        passiveUnicastCheck(s);
        break;
    case KVT_PTP_STREAM_STATE_PRE_MASTER: {
        kvt_PtpTimerS *t = &s->timers[PRE_MASTER_TIMER];
        if (kvt_PtpTimerActive(t) == KVT_TRUE)
            break;
        // The pre-master wait is pointless when this clock is itself the grandmaster or zero steps
        // from it, so the stream goes straight to MASTER. Otherwise the timer is started and the
        // stream stays in PRE_MASTER.
        if (kvt_PtpClockIsGrandmaster(clock) == KVT_TRUE || clock->currentDS.stepsRemoved == 0) {
            kvt_PtpTimerStop(t);
            toState(s, KVT_PTP_STREAM_STATE_MASTER, "M1M2_PRE_MASTER_SKIP");
        } else if (kvt_PtpStreamTimerStart(s, PRE_MASTER_TIMER) != KVT_OK) {
            // With no timer nothing would end the wait, so the stream becomes MASTER now. The stop
            // comes before the state change because requiredMask would ask again for a pre-master
            // timer that still counts as active.
            kvt_PtpTimerStop(t);
            toState(s, KVT_PTP_STREAM_STATE_MASTER, "M3_PRE_MASTER_FAILED");
        }
        break;
    }
    case KVT_PTP_STREAM_STATE_UNCALIBRATED: {
        kvt_PtpTimerS *t = &s->timers[UNCALIBRATED_TIMER];
        if (s->config.uncalibratedIntervals != 0 && s->uncalibratedElapsed != KVT_TRUE) {
            // Started only when idle, since this code runs repeatedly and a restart each time
            // would keep pushing the end of the wait away.
            if (kvt_PtpTimerActive(t) != KVT_TRUE)
                kvt_PtpStreamTimerStart(s, UNCALIBRATED_TIMER);
            break;
        }
        if (s->config.lockRequired == KVT_TRUE && lockReadNotLocked(clock))
            break;
        // The flag is used up here, so the next stay in UNCALIBRATED waits its full time again. If
        // the stream is not the clock's gmStream it remains in UNCALIBRATED, and with a wait
        // configured the next call begins a new one.
        s->uncalibratedElapsed = KVT_FALSE;
        if (clock->gmStream == s)
            toState(s, KVT_PTP_STREAM_STATE_SLAVE, "UNCAL_EXPIRE");
        break;
    }
    case KVT_PTP_STREAM_STATE_MASTER:
        if (s->config.mode == KVT_PTP_STREAM_MODE_SLAVE_ONLY) {
            kvt_TraceAlways("%s: SLAVE-ONLY Stream (%u), in state %d", kvt_W("kvt_PtpV2DoStreamState"),
                            kvt_W(s->handle), kvt_W(s->state));
            toState(s, KVT_PTP_STREAM_STATE_LISTENING, "MASTER_SO");
        }
        break;
    case KVT_PTP_STREAM_STATE_SLAVE:
        // If the PU flag is clear, this request is turned back into SLAVE and changes nothing. The
        // two checks that follow look at the stream as this step left it, so one call can make
        // more than one transition.
        if (s->config.lockRequired == KVT_TRUE && lockReadNotLocked(clock))
            toState(s, KVT_PTP_STREAM_STATE_UNCALIBRATED, "SLAVE_LOST_LOCK");
        listeningCheck(s);
        passiveUnicastCheck(s);
        break;
    case KVT_PTP_STREAM_STATE_PASSIVE:
        passiveUnicastCheck(s);
        break;
    default:
        break;
    }
}

} // namespace

/* ---- Public ------------------------------------------------------------------------------------ */

kvt_PtpPortStateE kvt_PtpStreamStateToPortState(uint32_t streamState)
{
    // Guards the table lookup: it has 8 rows, so state 7 gives SLAVE while 8 or more gives FAULTY.
    return streamState < PORT_STATE_OF_STREAM.size() ? PORT_STATE_OF_STREAM[streamState] : KVT_PTP_PORT_STATE_FAULTY;
}

// The common path for stream state changes in this module. It may replace the requested state,
// refuse it silently, or carry it out, so a caller that depends on the result must read
// stream->state afterwards.
void kvt_PtpV2ToStreamState(kvt_PtpStreamStateE newState, kvt_PtpStreamS *stream, const char *reason)
{
    static constexpr const char *FN = "kvt_PtpV2ToStreamState";
    if (stream == nullptr) {
        kvt_TraceAlways("%s:: pointer to ClockStream == NULL", kvt_W(FN));
        return;
    }
    kvt_PtpPortS *port = stream->port;
    kvt_PtpClockS *clock = clockOf(stream);
    if (port == nullptr || clock == nullptr || newState >= KVT_PTP_STREAM_STATE_INVALID)
        return;
    const uint32_t cur = stream->state;
    // Without the PP flag PRE_MASTER is not used: a LISTENING stream asked to go to PRE_MASTER
    // lands in MASTER within this one call. The swap is done before the checks below, so they
    // judge the final target.
    if (newState == KVT_PTP_STREAM_STATE_PRE_MASTER && !bmcaFlag(clock, KVT_PTP_BMCA_FLAG_PP)) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s:: Immediately moving to MASTER state, and skipping PRE_MASTER state because "
                             "PP_FLAG is false.", kvt_W(FN));
        newState = KVT_PTP_STREAM_STATE_MASTER;
        if (cur == KVT_PTP_STREAM_STATE_MASTER || cur == KVT_PTP_STREAM_STATE_INITIALIZING)
            return;
    } else if (newState == KVT_PTP_STREAM_STATE_UNCALIBRATED && !bmcaFlag(clock, KVT_PTP_BMCA_FLAG_PU)) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s:: Immediately moving to SLAVE state, and skipping UNCALIBRATED state because "
                             "PU_FLAG is false.", kvt_W(FN));
        newState = KVT_PTP_STREAM_STATE_SLAVE;
        if (cur == KVT_PTP_STREAM_STATE_SLAVE || cur == KVT_PTP_STREAM_STATE_INITIALIZING)
            return;
    }
    if (newState == cur)
        return;
    const bool portActive = port->operState == KVT_PTP_PORT_OPER_ACTIVE;
    // INITIALIZING can be left only for IDLE and only while the port is ACTIVE. This makes sure
    // initStreamData runs before the stream reaches a working state.
    if (cur == KVT_PTP_STREAM_STATE_INITIALIZING && (newState != KVT_PTP_STREAM_STATE_IDLE || !portActive))
        return;
    if (cur == KVT_PTP_STREAM_STATE_IDLE && !portActive)
        return;
    if (reason == nullptr)
        reason = "UNKNOWN";
    if (kvt_TraceLevelGet(KVT_TRACE_MOD_PTP_STATE) != 0)
        kvt_TraceLog(KVT_TRACE_MOD_PTP_STATE, 1, "kvt_PtpV2ToStreamState: Stream %u: state change from %s (%d) to %s (%d) reason %s",
                     kvt_W(stream->handle), kvt_W(kvt_PtpStreamStateToStr(cur)), kvt_W(cur),
                     kvt_W(kvt_PtpStreamStateToStr(newState)), kvt_W(newState), kvt_W(reason));
    // Runs while stream->state is still INITIALIZING, so the calculated values and sequence ids
    // are reset before the new state and its timers take effect.
    if (cur == KVT_PTP_STREAM_STATE_INITIALIZING)
        initStreamData(stream);
    if (newState == KVT_PTP_STREAM_STATE_IDLE)
        kvt_PtpStreamPtsfFlagsClear(stream);

    // The history is a ring and the index points to the newest entry, so it is advanced before
    // writing. From the last slot, KVT_PTP_STREAM_STATE_HISTORY_LEN - 1, it wraps to 0 and
    // overwrites the oldest entry.
    uint8_t idx = static_cast<uint8_t>(stream->stateHistoryIndex + 1);
    if (idx >= KVT_PTP_STREAM_STATE_HISTORY_LEN)
        idx = 0;
    stream->stateHistoryIndex = idx;
    kvt_PtpStreamStateHistoryS &h = stream->stateHistory[idx];
    h.prevState = cur;
    h.newState = newState;
    h.time = OsTimeS{};
    osTimeGet(&h.time, nullptr);
    h.reason = reason;
    h.taskMsgName = clock->taskMsgName;
    h.rxMsgName = clock->lastRxMsgName;
    stream->stateChangeCount++;

    // The state must be stored before the timers are set, because requiredMask reads it from the
    // stream. In the other order the timers of the old state would be started.
    stream->state = newState;
    kvt_PtpV2SetRequiredTimers(stream);
}

void kvt_PtpV2ToStreamStateUnknown(kvt_PtpStreamStateE newState, kvt_PtpStreamS *stream)
{
    kvt_PtpV2ToStreamState(newState, stream, "UNKNOWN");
}

void kvt_PtpV2DoStreamState(kvt_PtpStreamS *stream)
{
    if (stream == nullptr || stream->port == nullptr || stream->port->clock == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return;
    }
    kvt_PtpPortS *port = stream->port;
    kvt_PtpClockS *clock = port->clock;
    // In mixed mode a unicast stream does not choose its own role. If its far end is the clock's
    // current parent, it copies the state of the first multicast stream; otherwise it is made
    // PASSIVE. perState then works on the result.
    if (mixedMode(port) && isUnicast(stream) && port->firstMcastStream != nullptr &&
        port->firstMcastStream != stream) {
        if (kvt_PtpPortIdentityEqual(&stream->farEndPortIdentity, &clock->parentDS.parentPortIdentity) == KVT_TRUE) {
            if (stream->state != port->firstMcastStream->state)
                kvt_PtpV2ToStreamStateUnknown(port->firstMcastStream->state, stream);
        } else if (stream->state != KVT_PTP_STREAM_STATE_PASSIVE) {
            kvt_PtpV2ToStreamStateUnknown(KVT_PTP_STREAM_STATE_PASSIVE, stream);
        }
    }
    perState(stream);
    // Comes last, so that negotiation sees the state this call has settled on.
    if (isUnicast(stream) && portNegotiates(port))
        doUnicastState(stream);
}

void kvt_PtpV2SetPortState(kvt_PtpPortS *port, kvt_PtpPortOperStateE state)
{
    if (port == nullptr)
        return;
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "Port number %u: state %s", kvt_W(port->portDS.portIdentity.portNumber),
                 kvt_W(kvt_PtpPortOperStateToStr(state)));
    if (state == KVT_PTP_PORT_OPER_DISABLED || state == KVT_PTP_PORT_OPER_FAULTY) {
        // Stops at the highest 32-bit value instead of wrapping to 0, which would look like a port
        // that never failed.
        if (port->disabledFaultyCount != 0xFFFFFFFFu)
            port->disabledFaultyCount++;
        const char *reason = state == KVT_PTP_PORT_OPER_DISABLED ? "PORT_DISABLED" : "PORT_FAULTY";
        kvt_PtpPortStreamsWalk(port, [&](kvt_PtpStreamS *s) { kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_IDLE, s, reason); });
    } else if (state == KVT_PTP_PORT_OPER_INITIALIZING) {
        kvt_PtpNodeDescriptionS d{};
        if (kvt_PtpNodeDescriptionCopy(&d) == KVT_OK) {
            const uint8_t *mfr = d.manufacturerIdentity;
            char mfrText[16] = "";
            snprintf(mfrText, sizeof mfrText, "%02X-%02X-%02X", mfr[0], mfr[1], mfr[2]);
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "Manufacturer Identity: %s. Revision %s", kvt_W(mfrText),
                         kvt_W(d.revisionData));
            if (d.userDescription[0] != '\0')
                kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "User Description: %s", kvt_W(d.userDescription));
        }
        // The receive error counters start afresh with each initialization; disabledFaultyCount is
        // left alone and so keeps counting across restarts of the port.
        port->rxErrorCount = 0;
        port->malformedPktCount = 0;
        kvt_PtpClockS *clock = port->clock;
        if (kvt_TraceLevelGet(KVT_TRACE_MOD_PTP) > 1 && clock != nullptr) {
            // This d is the clock's default data set and hides the node description of the same
            // name from the enclosing block.
            const kvt_PtpDefaultDS &d = clock->defaultDS;
            const kvt_PtpPortIdentityS &pid = port->portDS.portIdentity;
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "Clock port %u initial configuration:  ", kvt_W(pid.portNumber));
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "  class: %d  ", kvt_W(d.clockQuality.clockClass));
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "  clockAccuracy: 0x%02X  ", kvt_W(d.clockQuality.clockAccuracy));
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "  scaledLogVariance: 0x%04X  ", kvt_W(d.clockQuality.offsetScaledLogVariance));
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "  priority1: %d, priority2: %d  ", kvt_W(d.priority1), kvt_W(d.priority2));
            char idText[40];
            // The text is eight identity bytes as 16 hex digits, two dots, a colon and the port
            // number. Even a ten-digit number needs only 30 bytes with the terminator, so 40 is
            // enough.
            snprintf(idText, sizeof idText, "%02X%02X%02X.%02X%02X.%02X%02X%02X:%u", pid.clockIdentity[0],
                     pid.clockIdentity[1], pid.clockIdentity[2], pid.clockIdentity[3], pid.clockIdentity[4],
                     pid.clockIdentity[5], pid.clockIdentity[6], pid.clockIdentity[7],
                     static_cast<unsigned>(pid.portNumber));
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "  portIdentity: %s", kvt_W(idText));
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "PTP domain_number : %d  ", kvt_W(d.domainNumber));
        }
        kvt_PtpPortStreamsWalk(port,
                      [](kvt_PtpStreamS *s) { kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_INITIALIZING, s, "PORT_INIT"); });
    }
    // Stored after the walks, so the stream transitions above are judged by the old port state.
    // When an ACTIVE port is disabled, a stream still in INITIALIZING can therefore move to IDLE;
    // with the new state stored first it would be refused.
    port->operState = state;
}

void kvt_PtpV2PortFaultCleared(kvt_PtpPortS *port)
{
    if (port == nullptr)
        return;
    // Sets ACTIVE directly, without kvt_PtpV2SetPortState, so no stream is touched here; streams
    // advance by themselves at their next state step.
    if (port->operState == KVT_PTP_PORT_OPER_INITIALIZING) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "Port number %u: state %s", kvt_W(port->portDS.portIdentity.portNumber), kvt_W("ACTIVE"));
        port->operState = KVT_PTP_PORT_OPER_ACTIVE;
    } else if (port->operState == KVT_PTP_PORT_OPER_FAULTY && port->config.passThroughEn == KVT_TRUE) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "Port number %d, event FAULT_CLEARED", kvt_W(port->portDS.portIdentity.portNumber));
        // A faulty port recovers only with passThroughEn set, and in two calls: the first takes it
        // to INITIALIZING, the next to ACTIVE. A DISABLED port is not changed by this function.
        kvt_PtpV2SetPortState(port, KVT_PTP_PORT_OPER_INITIALIZING);
    }
}

void kvt_PtpV2PortOncePerSecond(kvt_PtpPortS *port, kvt_PtpStreamS *stream)
{
    if (port == nullptr)
        return;
    // Done before the streams so that a port turning ACTIVE helps them in the same call. A port
    // and stream both in INITIALIZING become ACTIVE and IDLE in this second, and the stream can go
    // on to LISTENING in the next.
    kvt_PtpV2PortFaultCleared(port);
    if (stream != nullptr)
        kvt_PtpV2DoStreamState(stream);
    else
        kvt_PtpPortStreamsWalk(port, [](kvt_PtpStreamS *s) { kvt_PtpV2DoStreamState(s); });
}

uint32_t kvt_GetV2PortState(kvt_PtpPortS *port)
{
    if (port == nullptr)
        return KVT_PTP_PORT_STATE_FAULTY;
    kvt_PtpClockS *clock = port->clock;
    // A virtual port ignores operState and its streams. It is SLAVE when the local comparison
    // names it as receiver, and PASSIVE otherwise.
    if (port->isVirtual == KVT_TRUE) {
        if (clock != nullptr &&
            kvt_PtpPortIdentityEqual(&clock->localCompare.receiver, &port->portDS.portIdentity) == KVT_TRUE)
            return KVT_PTP_PORT_STATE_SLAVE;
        return KVT_PTP_PORT_STATE_PASSIVE;
    }
    switch (port->operState) {
    case KVT_PTP_PORT_OPER_INITIALIZING:
        return KVT_PTP_PORT_STATE_INITIALIZING;
    case KVT_PTP_PORT_OPER_DISABLED:
        return KVT_PTP_PORT_STATE_DISABLED;
    case KVT_PTP_PORT_OPER_FAULTY:
        return KVT_PTP_PORT_STATE_FAULTY;
    case KVT_PTP_PORT_OPER_ACTIVE:
        break;
    default:
        kvt_TraceAlways("kvt_GetV2PortState: Invalid Port state (%d)", kvt_W(port->operState));
        return KVT_PTP_PORT_STATE_FAULTY;
    }
    uint32_t st = 0;
    bool have = false;
    // The first multicast stream speaks for the port. Without one, the stream with the highest
    // state number does: streams in LISTENING (3) and SLAVE (7) make the port SLAVE.
    if (port->firstMcastStream != nullptr) {
        st = port->firstMcastStream->state;
        have = true;
    } else {
        kvt_PtpPortStreamsWalk(port, [&](kvt_PtpStreamS *s) {
            if (!have || s->state > st)
                st = s->state;
            have = true;
        });
    }
    // An ACTIVE port with no streams has nothing to derive a state from and reports INITIALIZING.
    if (!have)
        return KVT_PTP_PORT_STATE_INITIALIZING;
    if (st > KVT_PTP_STREAM_STATE_SLAVE) {
        kvt_TraceAlways("kvt_GetV2PortState: Invalid sub-stream state (%d): Port raw state (%d)", kvt_W(st),
                        kvt_W(port->operState));
        return KVT_PTP_PORT_STATE_FAULTY;
    }
    // With a G.8265 profile a slave-only clock reports SLAVE whatever its stream is doing, even
    // while it only listens. The test comes after the range check, so an invalid stream state
    // still shows as FAULTY.
    if (clock != nullptr && kvt_PtpProfileIsG8265(clock->config.profile) &&
        clock->defaultDS.slaveOnly == KVT_TRUE)
        return KVT_PTP_PORT_STATE_SLAVE;
    return kvt_PtpStreamStateToPortState(st);
}

// Only reports the mask; no timer is changed. A result of 0 means a missing stream or port, since
// a valid stream has at least the one second bit.
uint32_t kvt_PtpV2RequiredTimersGet(kvt_PtpStreamS *stream)
{
    if (stream == nullptr || stream->port == nullptr)
        return 0;
    return requiredMask(stream);
}

void kvt_PtpV2SetRequiredTimers(kvt_PtpStreamS *stream)
{
    if (stream == nullptr || stream->port == nullptr)
        return;
    const uint32_t m = requiredMask(stream);
    // Goes through every timer id, not just the set bits, because timers left over from the
    // previous state have to be stopped as well.
    for (uint32_t id = 0; id < MAX_TIMER_SIZE; ++id) {
        if ((m & kvt_PtpTimerBit(id)) != 0)
            kvt_PtpStreamTimerStart(stream, id);
        else
            kvt_PtpTimerStop(&stream->timers[id]);
    }
}

/* ---- Interval getters ------------------------------------------------------------------- */

namespace {
// needPort says whether the stream and its port are checked and reported here first. With false,
// the arguments go straight on to kvt_PtpStreamTimerIntervalGet and its status is returned as it
// is.
kvt_StatusE intervalOf(kvt_PtpStreamS *stream, uint32_t id, kvt_TimeStampS *out, bool needPort)
{
    if (needPort && (stream == nullptr || stream->port == nullptr)) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    return kvt_PtpStreamTimerIntervalGet(stream, id, out);
}
} // namespace

kvt_StatusE kvt_PtpV2AnncReceiptTimeoutGet(kvt_PtpStreamS *s, kvt_TimeStampS *o)
{
    return intervalOf(s, ANNOUNCE_RECEIPT_TIMER, o, false);
}
// The Sync, delay request and peer delay request getters ask for the port check; the other getters
// in this group do not.
kvt_StatusE kvt_PtpV2SyncIntervalGet(kvt_PtpStreamS *s, kvt_TimeStampS *o)
{
    return intervalOf(s, SYNC_INTERVAL_TIMER, o, true);
}
kvt_StatusE kvt_PtpV2AnncIntervalGet(kvt_PtpStreamS *s, kvt_TimeStampS *o)
{
    return intervalOf(s, ANNOUNCE_INTERVAL_TIMER, o, false);
}
kvt_StatusE kvt_PtpV2QualificationTimeoutGet(kvt_PtpStreamS *s, kvt_TimeStampS *o)
{
    return intervalOf(s, QUALIFICATION_TIMER, o, false);
}
kvt_StatusE kvt_PtpV2PreMasterTimeoutGet(kvt_PtpStreamS *s, kvt_TimeStampS *o)
{
    return intervalOf(s, PRE_MASTER_TIMER, o, false);
}
kvt_StatusE kvt_PtpV2UncalibratedTimeoutGet(kvt_PtpStreamS *s, kvt_TimeStampS *o)
{
    return intervalOf(s, UNCALIBRATED_TIMER, o, false);
}
kvt_StatusE kvt_PtpV2DelayReqIntervalGet(kvt_PtpStreamS *s, kvt_TimeStampS *o)
{
    return intervalOf(s, DELAY_REQ_TIMER, o, true);
}
kvt_StatusE kvt_PtpV2PeerDelayReqIntervalGet(kvt_PtpStreamS *s, kvt_TimeStampS *o)
{
    return intervalOf(s, PEER_DELAY_REQ_TIMER, o, true);
}
kvt_StatusE kvt_PtpV2SyncReceiptTimeoutGet(kvt_PtpStreamS *s, kvt_TimeStampS *o)
{
    return intervalOf(s, SYNC_RECEIPT_TIMER, o, false);
}

// Called by initStreamData when a stream leaves INITIALIZING. It clears measured results such as
// currentDS and the peer mean path delay, so that values from before a restart are not mixed with
// new ones.
void kvt_PtpStreamInitGenericCalcValues(kvt_PtpStreamS *stream)
{
    if (stream == nullptr)
        return;
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "kvt_PtpStreamInitGenericCalcValues: Clock stream %u:", kvt_W(stream->handle));
    kvt_PtpStreamCalcClear(stream);
    memset(&stream->currentDS, 0, sizeof stream->currentDS);
    memset(&stream->peerMeanPathDelay, 0, sizeof stream->peerMeanPathDelay);
}
