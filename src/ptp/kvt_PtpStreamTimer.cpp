/* The eleven timers of a stream and their callbacks. */
#include "kvt_PtpStreamTimer.h"

#include <cstdio>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpIssue.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpFmt.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpStreamInt.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpTime.h"
#include "kvt_PtpUniNeg.h"
#include "kvt_PtpUtil.h"
#include "kvt_Trace.h"

namespace {


/* ---- Work of other modules -----------------------------------------------------------------
 * Message issue (kvt_PtpIssue), the foreign master table, unicast
 * negotiation, the stream state decisions and the once-per-second checks
 * are bound by default. The SMPTE TLV belongs to its module, which binds
 * its own entry (kvt_PtpStreamTimerOpsSet); until then it does nothing. */
void streamNothing(kvt_PtpStreamS *) {}
// Adapters like this one give every table entry the plain one-stream signature, so the callbacks
// need not know how the module behind an entry is called.
void uniNegOncePerSecond(kvt_PtpStreamS *stream) { kvt_PtpV2UnicastOncePerSecond(stream); }
/* The stream-state decisions of the stream internals, with no best stream. */
void decideM1(kvt_PtpStreamS *stream) { kvt_PtpStreamStateToM1(stream, nullptr); }
void decideM2(kvt_PtpStreamS *stream) { kvt_PtpStreamStateToM2(stream); }
void decideS0(kvt_PtpStreamS *stream) { kvt_PtpStreamStateToS0(stream, nullptr); }
/* State changes go through the stream state machine. */
void toStreamStateDirect(kvt_PtpStreamS *stream, uint32_t newState, const char *reason)
{
    // The table entry takes the stream first, the state machine takes the new state first; the
    // arguments are swapped here.
    kvt_PtpV2ToStreamState(newState, stream, reason);
}
/* C37.238-2011 grandmasterID: reads valid while no profile module keeps one. */
uint32_t gmIdValid(kvt_PtpClockS *) { return 3; }

} // namespace

namespace {

// The initialisers are positional and must keep the member order of kvt_PtpStreamTimerOpsS.
// Several neighbours, such as the four issue functions, have compatible types, so two swapped
// entries would compile and send the wrong message.
constexpr kvt_PtpStreamTimerOpsS DEFAULT_OPS = {
    kvt_PtpV2IssueSync, kvt_PtpV2IssueAnnounce, kvt_PtpV2IssueDelayReq, kvt_PtpV2IssuePeerDelayReq,
    kvt_PtpFmtHookDisqualifyForeignPort, kvt_PtpFmtHookEntryFind, kvt_PtpFmtHookEntryQualify,
    kvt_PtpFmtHookEntryCount, kvt_PtpFmtHookHasBest, kvt_PtpV2StopUnicastStream,
    kvt_PtpV2UnicastQueryInterval, uniNegOncePerSecond,  kvt_PtpStreamOncePerSecond, streamNothing, decideM1,
    decideM2,      decideS0,       toStreamStateDirect, gmIdValid,
};

// One table serves the streams of all clocks. The callbacks read it at expiry without a lock of
// its own, which is why it may only be replaced while no clock runs timers.
kvt_PtpStreamTimerOpsS ops = DEFAULT_OPS;

// One row of the fixed timer table: what kvt_PtpStreamTimersInit copies into a stream's timer, and
// the countNow that kvt_PtpStreamTimerStart passes on.
struct TimerDef {
    const char *tag;
    const char *longName;
    uint32_t countNow;
    kvt_PtpTimerCallbackFnT callback;
};

// The row index is the timer id, so the rows must stay in the order of kvt_PtpStreamTimerIdE.
// Timers that do periodic work have countNow 1 and act at the next tick; the time-outs have 0,
// since a receipt or qualification time-out that fired at once would report an expiry before
// anything had been waited for.
const TimerDef TIMER_DEFS[MAX_TIMER_SIZE] = {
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

/* 2^log2Interval seconds: 64 and above (127 "not known" included) the
 * largest interval; -30 and below 1 ns. */
kvt_TimeStampS log2ToTime(int8_t log2Interval)
{
    // Starts at zero, so each branch sets only the fields it needs.
    kvt_TimeStampS t{};
    if (log2Interval >= 64) {
        // A shift of a 64-bit value by 64 or more is undefined, so these exponents are caught
        // first. The result is 2^63 s, the same as for exponent 63.
        t.secondsField.hi = 0x80000000u;
    } else if (log2Interval >= 0) {
        // Example: 33 gives s = 2^33, so hi = 2 and lo = 0; 1 gives hi = 0 and lo = 2.
        const uint64_t s = uint64_t{1} << log2Interval;
        t.secondsField.hi = static_cast<uint32_t>(s >> 32);
        t.secondsField.lo = static_cast<uint32_t>(s);
    } else if (log2Interval > -30) {
        // Example: -3 gives 1000000000 >> 3 = 125000000 ns. Down to -9 the result is exact; from
        // -10 on the fraction is cut, as in 976562 ns for 976562.5.
        t.nanosecondsField = KVT_PTP_NS_PER_SEC >> -log2Interval;
    } else {
        // From -30 on the shift would give 0, and a zero interval means that the timer does not
        // run; 1 ns keeps it a valid interval.
        t.nanosecondsField = 1;
    }
    return t;
}

/* 2^log2Interval x factor; the largest interval stays the largest. */
kvt_TimeStampS log2Times(int8_t log2Interval, uint32_t factor)
{
    const kvt_TimeStampS base = log2ToTime(log2Interval);
    // Tested before the largest interval, so a factor of 0 gives zero whatever the exponent is. A
    // configured count of 0 thus keeps its timer from running.
    if (factor == 0)
        return kvt_TimeStampS{};
    // Exponents of 63 and above are returned unmultiplied, because a multiple of 2^63 s would not
    // fit the seconds field. This keeps an interval that is "not known" practically endless.
    if (base.secondsField.hi >= 0x80000000u || factor == 1)
        return base;
    kvt_TimeStampS result{};
    // Example: exponent 1 and factor 3 give 2 s x 3 = 6 s.
    kvt_PtpTimeStampMul(&result, &base, factor);
    return result;
}

bool contractRunning(const kvt_PtpStreamContractS &c)
{
    return c.secondsRemaining != 0;
}

// NULL for a stream without a port. The callbacks use the result directly and depend on
// kvt_PtpStreamTimerStart, which starts no timer for a stream without a clock.
kvt_PtpClockS *clockOf(const kvt_PtpStreamS *stream)
{
    return stream->port != nullptr ? stream->port->clock : nullptr;
}

bool portNegotiates(const kvt_PtpStreamS *stream)
{
    return stream->port != nullptr && stream->port->config.unicastNegotiation.enabled == KVT_TRUE;
}

int8_t syncTxLog2(const kvt_PtpStreamS *stream)
{
    // A negotiating unicast stream sends at the interval of its Sync transmit contract, taken here
    // without asking whether the contract still has time left; other streams use the configured
    // interval.
    if (stream->config.unicast == KVT_TRUE && portNegotiates(stream))
        return stream->unicastData.tx[KVT_PTP_CONTRACT_INDEX_SYNC].logInterval;
    return stream->config.logSyncInterval;
}

/* The Announce interval of the clock's parent as last heard on this stream,
 * or 127 when the stream's last Announce is not the parent's (or there is
 * none). A stream that takes as its parent a master it has already heard
 * times that master out from the start: with nothing learned the receipt
 * time-out would never come, and a parent that falls silent before its
 * next Announce would be kept for good. */
int8_t parentHeardLog2(const kvt_PtpStreamS *stream, const kvt_PtpClockS *clock)
{
    // A messageLength of 0 stands for "no Announce stored yet". The sender must also equal the
    // clock's current parent, otherwise the interval would belong to some other master.
    const kvt_PtpV2MsgHeaderS &h = stream->lastRxMsg[KVT_PTP_V2_MSG_ANNOUNCE].header;
    if (clock == nullptr || h.messageLength == 0 || h.messageType != KVT_PTP_V2_MSG_ANNOUNCE ||
        kvt_PtpPortIdentityEqual(&h.sourcePortIdentity, &clock->parentDS.parentPortIdentity) != KVT_TRUE)
        return KVT_PTP_LOG_INTERVAL_NONE;
    return h.logMessageInterval;
}

int8_t announceRxLog2(const kvt_PtpStreamS *stream)
{
    const kvt_PtpStreamContractS &c = stream->unicastData.rx[KVT_PTP_CONTRACT_INDEX_ANNOUNCE];
    // The granted interval counts only while the contract has seconds left; after that the
    // configured one applies again.
    if (contractRunning(c))
        return c.logInterval;
    return stream->config.logAnnounceInterval;
}

/* "%c%u.%09u" parts of an interval. */
struct IntervalText {
    kvt_WordT sign, seconds, nanoseconds;
};
IntervalText intervalText(const kvt_TimeStampS &t)
{
    // The sign is kept as a bit in the nanoseconds field, so it is tested there and masked out of
    // the printed nanoseconds. Seconds that need more than 32 bits are shown as 4294967295.
    const bool negative = (t.nanosecondsField & KVT_PTP_TS_SIGN_BIT) != 0;
    return {kvt_W(negative ? '-' : '+'),
            kvt_W(t.secondsField.hi != 0 ? 0xFFFFFFFFu : t.secondsField.lo),
            kvt_W(t.nanosecondsField & KVT_PTP_TS_NS_MASK)};
}

/* The stream and id of one of its timers; the timer's callback gives the
 * id it serves, and the stream must still be registered. */
kvt_PtpStreamS *streamOfTimer(kvt_PtpTimerS *timer, uint32_t expectedId)
{
    uint32_t id = 0;
    kvt_PtpStreamS *stream = kvt_PtpStreamTimerOwnerGet(timer, &id);
    // A mismatch of the id means that the callback was bound to a timer it does not serve. Acting
    // on it would run, for example, Sync work for an Announce expiry, so the callback gets NULL
    // and does nothing.
    if (stream == nullptr || id != expectedId) {
        kvt_TraceAlways("Stream timer %p: no stream owns it (timer id %u)", kvt_W(timer), kvt_W(expectedId));
        return nullptr;
    }
    return stream;
}

/* The count a transmit timer expired by; a callback run by the list stands
 * for at least one expiry. */
uint32_t txExpiredCount(const kvt_PtpTimerS *timer)
{
    const uint32_t count = kvt_PtpTimerServedCountGet(timer);
    return count != 0 ? count : 1;
}

void manualSwitchRefresh(kvt_PtpClockS *clock)
{
    // fmtIndex is a position in the foreign master table, so it is looked up again by address
    // after a callback has disqualified or qualified entries. With no match it becomes -1.
    // Revertive clocks and G.8265 profiles leave the index untouched.
    if (clock->config.bmca.revertiveEn == KVT_FALSE && !kvt_PtpProfileIsG8265(clock->config.profile))
        clock->manualSwitch.fmtIndex = ops.fmtEntryFind(clock, &clock->manualSwitch.portAddress);
}

} // namespace

/* ---- Ops --------------------------------------------------------------------------------------------- */

void kvt_PtpStreamTimerOpsGet(kvt_PtpStreamTimerOpsS *pOps)
{
    if (pOps != nullptr)
        *pOps = ops;
}

void kvt_PtpStreamTimerOpsSet(const kvt_PtpStreamTimerOpsS *pOps)
{
    // Each call starts again from the defaults, so bindings of earlier calls do not add up. To
    // change one entry and keep the rest, read the table with kvt_PtpStreamTimerOpsGet, change the
    // copy and set that.
    ops = DEFAULT_OPS;
    if (pOps == nullptr)
        return;
// Takes an entry only when the caller filled it in. A member added to the structure needs its own
// line below, or a caller's binding for it would be dropped silently.
#define KVT_OP_TAKE(member)                                                                      \
    if (pOps->member != nullptr)                                                                 \
        ops.member = pOps->member;
    KVT_OP_TAKE(issueSync)
    KVT_OP_TAKE(issueAnnounce)
    KVT_OP_TAKE(issueDelayReq)
    KVT_OP_TAKE(issuePdelayReq)
    KVT_OP_TAKE(fmtDisqualifyForeignPort)
    KVT_OP_TAKE(fmtEntryFind)
    KVT_OP_TAKE(fmtEntryQualify)
    KVT_OP_TAKE(fmtEntryCount)
    KVT_OP_TAKE(fmtHasBest)
    KVT_OP_TAKE(stopUnicastStream)
    KVT_OP_TAKE(unicastQueryInterval)
    KVT_OP_TAKE(unicastOncePerSecond)
    KVT_OP_TAKE(oncePerSecondChecks)
    KVT_OP_TAKE(smpteTlvSendIfGm)
    KVT_OP_TAKE(stateToM1)
    KVT_OP_TAKE(stateToM2)
    KVT_OP_TAKE(stateToS0)
    KVT_OP_TAKE(toStreamState)
    KVT_OP_TAKE(c37238GrandmasterIdGet)
#undef KVT_OP_TAKE
}

/* ---- Table ------------------------------------------------------------------------------------------ */

const char *kvt_PtpStreamTimerTagGet(uint32_t timerId)
{
    return timerId < MAX_TIMER_SIZE ? TIMER_DEFS[timerId].tag : nullptr;
}

const char *kvt_PtpStreamTimerLongNameGet(uint32_t timerId)
{
    return timerId < MAX_TIMER_SIZE ? TIMER_DEFS[timerId].longName : nullptr;
}

uint32_t kvt_PtpStreamTimerCountNowGet(uint32_t timerId)
{
    return timerId < MAX_TIMER_SIZE ? TIMER_DEFS[timerId].countNow : 0;
}

kvt_PtpTimerCallbackFnT kvt_PtpStreamTimerCallbackGet(uint32_t timerId)
{
    return timerId < MAX_TIMER_SIZE ? TIMER_DEFS[timerId].callback : nullptr;
}

void kvt_PtpStreamTimersInit(kvt_PtpStreamS *pStream)
{
    if (pStream == nullptr)
        return;
    for (uint32_t id = 0; id < MAX_TIMER_SIZE; ++id) {
        kvt_PtpTimerS &t = pStream->timers[id];
        // Stream handle 3 gets "3:ANNC_RX", "3:SYNC_PPS" and so on. snprintf cuts a name that is
        // too long for the field and still terminates it.
        snprintf(t.name, sizeof(t.name), "%d:%s", static_cast<int>(pStream->handle), TIMER_DEFS[id].tag);
        t.callback = TIMER_DEFS[id].callback;
    }
}

void kvt_PtpStreamTimersStop(kvt_PtpStreamS *pStream)
{
    if (pStream == nullptr)
        return;
    for (kvt_PtpTimerS &t : pStream->timers)
        kvt_PtpTimerStop(&t);
}

kvt_PtpStreamS *kvt_PtpStreamTimerOwnerGet(kvt_PtpTimerS *pTimer, uint32_t *pTimerId)
{
    if (pTimer == nullptr)
        return nullptr;
    // The addresses are compared as integers, because the pointer may not belong to the array it
    // is compared with, and C++ leaves the order of unrelated pointers unspecified.
    const auto addr = reinterpret_cast<uintptr_t>(pTimer);
    // The timer holds no link to its stream, so the registered streams are searched. A timer of a
    // stream that is no longer registered finds no owner, and its callback then does nothing.
    for (kvt_PtpStreamHandleT h = 0; h < KVT_PTP_MAX_STREAMS; ++h) {
        kvt_PtpStreamS *stream = kvt_PtpNodeStreamGet(h);
        if (stream == nullptr)
            continue;
        const auto first = reinterpret_cast<uintptr_t>(&stream->timers[0]);
        const auto end = reinterpret_cast<uintptr_t>(&stream->timers[MAX_TIMER_SIZE]);
        // The remainder test refuses an address inside a timer instead of at its start. Example:
        // an offset of 3 x sizeof(kvt_PtpTimerS) is id 3, QUALIFICATION_TIMER.
        if (addr >= first && addr < end && (addr - first) % sizeof(kvt_PtpTimerS) == 0) {
            // The id is optional, and it is written only when an owner is found.
            if (pTimerId != nullptr)
                *pTimerId = static_cast<uint32_t>((addr - first) / sizeof(kvt_PtpTimerS));
            return stream;
        }
    }
    return nullptr;
}

/* ---- Intervals and start ------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpStreamTimerIntervalGet(kvt_PtpStreamS *pStream, uint32_t timerId, kvt_TimeStampS *pInterval)
{
    KVT_CHECK_POINTER(pStream);
    KVT_CHECK_POINTER(pInterval);
    if (timerId >= MAX_TIMER_SIZE)
        return KVT_PARAMETER_INVALID;
    const kvt_PtpStreamCreateS &cfg = pStream->config;
    const kvt_PtpStreamUnicastS &uni = pStream->unicastData;
    kvt_PtpClockS *clock = clockOf(pStream);

    switch (timerId) {
    case ANNOUNCE_RECEIPT_TIMER: {
        // The order of preference is a running receive contract, the configured interval of a
        // unicast stream, the interval learned from received Announces, and last the one heard
        // from the parent. If all of these leave 127, the interval is the largest one and the
        // time-out practically never comes.
        int8_t a = pStream->msgInterval[KVT_PTP_V2_MSG_ANNOUNCE].current;
        if (contractRunning(uni.rx[KVT_PTP_CONTRACT_INDEX_ANNOUNCE]))
            a = uni.rx[KVT_PTP_CONTRACT_INDEX_ANNOUNCE].logInterval;
        else if (cfg.unicast == KVT_TRUE)
            a = cfg.logAnnounceInterval;
        else if (a == KVT_PTP_LOG_INTERVAL_NONE)
            a = parentHeardLog2(pStream, clock);
        // The minimum of 2 is written back to the stream's configuration, so the getter changes
        // the stream and later readers see the raised value. Example: interval exponent 1 with a
        // configured 1 gives 2 s x 2 = 4 s.
        if (pStream->config.announceReceiptTimeout < 2)
            pStream->config.announceReceiptTimeout = 2;
        *pInterval = log2Times(a, pStream->config.announceReceiptTimeout);
        break;
    }
    case SYNC_INTERVAL_TIMER:
        *pInterval = log2ToTime(syncTxLog2(pStream));
        break;
    case ANNOUNCE_INTERVAL_TIMER: {
        // Unlike the Sync interval, this one uses the contract only while it is running and
        // otherwise falls back to the configuration.
        const kvt_PtpStreamContractS &c = uni.tx[KVT_PTP_CONTRACT_INDEX_ANNOUNCE];
        *pInterval = log2ToTime(contractRunning(c) ? c.logInterval : cfg.logAnnounceInterval);
        break;
    }
    case QUALIFICATION_TIMER:
        // Four message intervals: Sync intervals on a version 1 port, Announce intervals
        // otherwise. Example: an Announce exponent of 1 gives 2 s x 4 = 8 s.
        if (pStream->port != nullptr && pStream->port->portDS.versionNumber == 1)
            *pInterval = log2Times(syncTxLog2(pStream), 4);
        else
            *pInterval = log2Times(announceRxLog2(pStream), 4);
        break;
    case PRE_MASTER_TIMER:
        // A grandmaster gets a zero interval, which means no PRE_MASTER wait. Otherwise the wait
        // grows with the distance from the grandmaster: exponent 1 and stepsRemoved 3 give 2 s x 3
        // = 6 s.
        if (clock == nullptr || kvt_PtpClockIsGrandmaster(clock) == KVT_TRUE)
            *pInterval = kvt_TimeStampS{};
        else
            *pInterval = log2Times(cfg.logAnnounceInterval, clock->currentDS.stepsRemoved);
        break;
    // With uncalibratedIntervals set to 0 the interval is zero and the timer does not run.
    case UNCALIBRATED_TIMER:
        *pInterval = log2Times(cfg.logAnnounceInterval, cfg.uncalibratedIntervals);
        break;
    // Uses the interval currently in force for the message, not a configured one; a value of 127
    // gives the largest interval.
    case DELAY_REQ_TIMER:
        *pInterval = log2ToTime(pStream->msgInterval[KVT_PTP_V2_MSG_DELAY_REQ].current);
        break;
    case PEER_DELAY_REQ_TIMER:
        *pInterval = log2ToTime(pStream->msgInterval[KVT_PTP_V2_MSG_PDELAY_REQ].current);
        break;
    // Without a port the exponent is 0, which makes the query interval 1 s.
    case UNI_QUERY_TIMER:
        *pInterval = log2ToTime(pStream->port != nullptr ? pStream->port->unicastMasterTable.logQueryInterval : 0);
        break;
    // 2^0 = 1 s, independent of any configuration.
    case ONE_SEC_TIMER:
        *pInterval = log2ToTime(0);
        break;
    case SYNC_RECEIPT_TIMER: {
        // Same preference as for the Announce receipt, but without the fall-back to the parent:
        // with no Sync interval learned, a multicast stream has the largest interval. A
        // syncReceiptTimeout of 0 gives zero and so switches the time-out off.
        int8_t y = pStream->msgInterval[KVT_PTP_V2_MSG_SYNC].current;
        if (contractRunning(uni.rx[KVT_PTP_CONTRACT_INDEX_SYNC]))
            y = uni.rx[KVT_PTP_CONTRACT_INDEX_SYNC].logInterval;
        else if (cfg.unicast == KVT_TRUE)
            y = cfg.logSyncInterval;
        *pInterval = log2Times(y, cfg.syncReceiptTimeout);
        break;
    }
    default:
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

kvt_StatusE kvt_PtpStreamTimerStart(kvt_PtpStreamS *pStream, uint32_t timerId)
{
    KVT_CHECK_POINTER(pStream);
    if (timerId >= MAX_TIMER_SIZE) {
        static constexpr const char *text = "Stream %lu: Invalid timerId=%d passed to kvt_PtpStreamTimerStart().";
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, text, kvt_W(pStream->handle), kvt_W(timerId));
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TIMER, 1, text, kvt_W(pStream->handle), kvt_W(timerId));
        return KVT_PARAMETER_INVALID;
    }
    const kvt_PtpClockS *clock = clockOf(pStream);
    // A stream without a port or clock stops here, before its interval is computed, because the
    // timer is started under the clock's handle.
    KVT_CHECK_POINTER(clock);
    kvt_TimeStampS interval{};
    const kvt_StatusE status = kvt_PtpStreamTimerIntervalGet(pStream, timerId, &interval);
    if (status != KVT_OK)
        return status;
    // A zero interval is not filtered out here; kvt_PtpTimerStart refuses it, and its status goes
    // back to the caller.
    return kvt_PtpTimerStart(clock->handle, &pStream->timers[timerId], &interval, TIMER_DEFS[timerId].countNow);
}

/* ---- Transmit expiry ------------------------------------------------------------------------------------- */

void kvt_PtpStreamTimerTxSend(kvt_PtpStreamS *pStream, uint32_t messageType, uint32_t expiredCount,
                              kvt_PtpStreamTxSendFnT sendFn)
{
    if (pStream == nullptr)
        return;
    const char *typeName = kvt_PtpV2MsgTypeToStr(messageType);
    static constexpr const char *text = "Stream %u: %s TX expiry (%lu to send)";
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 5, text, kvt_W(pStream->handle), kvt_W(typeName), kvt_W(expiredCount));
    kvt_TraceLog(KVT_TRACE_MOD_PTP_TX, 5, text, kvt_W(pStream->handle), kvt_W(typeName), kvt_W(expiredCount));
    if (expiredCount == 0)
        return;
    // Expiries that piled up while the clock task was late are not made up for: five missed ones
    // lead to one message, so a delay does not turn into a burst.
    if (expiredCount > 1)
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "Stream %u: WARNING %s TX expiry %lu to send limited to 1", kvt_W(pStream->handle),
                     kvt_W(typeName), kvt_W(expiredCount));
    if (sendFn != nullptr)
        sendFn(pStream);
}

/* ---- Callbacks ------------------------------------------------------------------------------------------------ */

void kvt_PtpTimerSyncInterval(kvt_PtpTimerS *pTimer)
{
    kvt_PtpStreamS *stream = streamOfTimer(pTimer, SYNC_INTERVAL_TIMER);
    if (stream != nullptr)
        kvt_PtpStreamTimerTxSend(stream, KVT_PTP_V2_MSG_SYNC, txExpiredCount(pTimer), ops.issueSync);
}

void kvt_PtpTimerPdelayReq(kvt_PtpTimerS *pTimer)
{
    kvt_PtpStreamS *stream = streamOfTimer(pTimer, PEER_DELAY_REQ_TIMER);
    if (stream != nullptr)
        kvt_PtpStreamTimerTxSend(stream, KVT_PTP_V2_MSG_PDELAY_REQ, txExpiredCount(pTimer), ops.issuePdelayReq);
}

void kvt_PtpTimerAnnounceInterval(kvt_PtpTimerS *pTimer)
{
    kvt_PtpStreamS *stream = streamOfTimer(pTimer, ANNOUNCE_INTERVAL_TIMER);
    if (stream == nullptr)
        return;
    kvt_PtpClockS *clock = clockOf(stream);
    const kvt_PtpProfileE profile = clock->config.profile;
    // While the flag is raised, this expiry sends nothing. The timer is not stopped, so Announces
    // resume at a later expiry once the flag is down.
    if (kvt_PtpProfileIs8021As(profile) && kvt_PtsfFlagGet(stream->handle, KVT_PTSF_AS_CAPABLE) != 0) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 2, "Stream %u: Announce not issued. PTSF-asCapable is raised .",
                     kvt_W(stream->handle));
        return;
    }
    if (kvt_PtpProfileIsC37238_2011(profile)) {
        const uint32_t gmId = ops.c37238GrandmasterIdGet(clock);
        // Only 3 to 254 are accepted as an ID. The default table entry returns 3 and therefore
        // passes.
        if (gmId < 3 || gmId > 254) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 2, "Stream %u: Announce not issued. Invalid grandmasterId for C37.238-2011",
                         kvt_W(stream->handle));
            return;
        }
    }
    kvt_PtpStreamTimerTxSend(stream, KVT_PTP_V2_MSG_ANNOUNCE, txExpiredCount(pTimer), ops.issueAnnounce);
}

void kvt_PtpTimerDelayReq(kvt_PtpTimerS *pTimer)
{
    kvt_PtpStreamS *stream = streamOfTimer(pTimer, DELAY_REQ_TIMER);
    if (stream == nullptr)
        return;
    kvt_PtpStreamMsgIntervalS &mi = stream->msgInterval[KVT_PTP_V2_MSG_DELAY_REQ];
    // A change is reported once. A reported value of 127 means that nothing has been reported yet,
    // so the first expiry only records the interval. Example: reported 0 and current -4 raise one
    // event, and the next expiry finds both at -4.
    if (mi.reported != KVT_PTP_LOG_INTERVAL_NONE && mi.reported != mi.current) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "Stream %u: %s %s interval change detected (%d to %d).", kvt_W(stream->handle),
                     kvt_W(stream->config.unicast == KVT_TRUE ? "Unicast" : "Multicast"),
                     kvt_W(kvt_PtpV2MsgTypeToStr(KVT_PTP_V2_MSG_DELAY_REQ)), kvt_W(mi.reported), kvt_W(mi.current));
        kvt_PtpEventMsgIntervalChange(stream, KVT_PTP_V2_MSG_DELAY_REQ, mi.reported, mi.current);
    }
    mi.reported = mi.current;
    kvt_PtpStreamTimerTxSend(stream, KVT_PTP_V2_MSG_DELAY_REQ, txExpiredCount(pTimer), ops.issueDelayReq);
}

void kvt_PtpTimerAnnounceReceipt(kvt_PtpTimerS *pTimer)
{
    kvt_PtpStreamS *stream = streamOfTimer(pTimer, ANNOUNCE_RECEIPT_TIMER);
    if (stream == nullptr)
        return;
    kvt_PtpClockS *clock = clockOf(stream);
    const IntervalText it = intervalText(pTimer->interval);
    kvt_TraceLog(KVT_TRACE_MOD_PTP_TIMER, 2,
                 "Stream %s: State %d: Expired: interval: %c%u.%09u using pTimer=%p ANNOUNCE_RECEIPT_TIMER",
                 kvt_W(pTimer->name), kvt_W(stream->state), it.sign, it.seconds, it.nanoseconds, kvt_W(pTimer));

    /* Only what this stream heard is disqualified: the parent when it is a
     * master of this stream. A clock with several streams (a G.8265.1 slave
     * with one per unicast master) keeps a parent heard on another stream
     * when this one falls silent. */
    const kvt_PtpProfileE profile = clock->config.profile;
    // The 802.1AS profiles disqualify the port at the far end of this stream; the other profiles
    // take the clock's parent.
    if (kvt_PtpProfileIs8021As(profile))
        ops.fmtDisqualifyForeignPort(clock, stream, &stream->farEndPortIdentity);
    else
        ops.fmtDisqualifyForeignPort(clock, stream, &clock->parentDS.parentPortIdentity);
    // Must follow the disqualification, which may have changed the entry that the index points to.
    manualSwitchRefresh(clock);
    // The loss flag is raised only in profiles that treat Announce loss as a PTSF, while the
    // quality level flag below is cleared in all of them.
    if (kvt_PtpProfileAnncLossIsPtsf(profile))
        kvt_PtsfFlagSet(stream->handle, KVT_PTSF_LOSS_ANNOUNCE, 1);
    kvt_PtsfFlagSet(stream->handle, KVT_PTSF_QL_TOO_LOW, 0);
    // Requested after the table and the flags are updated, so that the best master decision works
    // on the state without the silent master.
    kvt_PtpEventClockBmcaUpdate(clock, 0);
    // Only a stream that negotiates has unicast service to stop; a unicast stream with fixed
    // settings is left as it is.
    if (stream->config.unicast == KVT_TRUE && portNegotiates(stream))
        ops.stopUnicastStream(stream);
}

void kvt_PtpTimerSyncReceipt(kvt_PtpTimerS *pTimer)
{
    kvt_PtpStreamS *stream = streamOfTimer(pTimer, SYNC_RECEIPT_TIMER);
    if (stream == nullptr)
        return;
    const IntervalText it = intervalText(pTimer->interval);
    kvt_TraceLog(KVT_TRACE_MOD_PTP_TIMER, 2, "Stream %s: State %d: Expired: interval: %c%u.%09u using pTimer=%p SYNC_RECEIPT_TIMER",
                 kvt_W(pTimer->name), kvt_W(stream->state), it.sign, it.seconds, it.nanoseconds, kvt_W(pTimer));
    // Sync loss only raises the flag and asks for a new best master decision. The foreign master
    // entries stay qualified, since Announces may still be arriving.
    kvt_PtsfFlagSet(stream->handle, KVT_PTSF_LOSS_SYNC, 1);
    kvt_PtpEventClockBmcaUpdate(clockOf(stream), 1);
}

void kvt_PtpTimerQualification(kvt_PtpTimerS *pTimer)
{
    kvt_PtpStreamS *stream = streamOfTimer(pTimer, QUALIFICATION_TIMER);
    if (stream == nullptr)
        return;
    kvt_PtpClockS *clock = clockOf(stream);
    const IntervalText it = intervalText(pTimer->interval);
    kvt_TraceLog(KVT_TRACE_MOD_PTP_TIMER, 2, "Stream %s: Expired: interval: %c%u.%09u using pTimer=%p", kvt_W(pTimer->name),
                 it.sign, it.seconds, it.nanoseconds, kvt_W(pTimer));

    kvt_PtpTimerS &anncRx = stream->timers[ANNOUNCE_RECEIPT_TIMER];
    const bool anncRxActive = kvt_PtpTimerActive(&anncRx) == KVT_TRUE;
    if (anncRx.expiredCount != 0 && !anncRxActive)
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TIMER, 1, "Stream %s: ANNC RX Timer: INACTIVE with expired count %d", kvt_W(pTimer->name),
                     kvt_W(anncRx.expiredCount));

    // Qualification is skipped only when the Announce receipt timer is both running and has
    // counted an expiry. An expiry count on a stopped timer is merely traced above and does not
    // hold it back.
    if (!(anncRxActive && anncRx.expiredCount != 0)) {
        ops.fmtEntryQualify(stream);
        manualSwitchRefresh(clock);
        // With no foreign master left to choose, a clock in M1 is decided again from its own
        // clockClass: below 128 gives M1, 255 gives S0 and the rest M2. Example: 6 leads to M1 and
        // 248 to M2.
        if (ops.fmtEntryCount(clock) == 0 && clock->clockState == KVT_PTP_CLOCK_STATE_M1) {
            const uint8_t clockClass = clock->defaultDS.clockQuality.clockClass;
            if (clockClass < 128)
                ops.stateToM1(stream);
            else if (clockClass == 255)
                ops.stateToS0(stream);
            else
                ops.stateToM2(stream);
        }
        // Comes after the entries are qualified, so that the decision can take them into account.
        kvt_PtpEventClockBmcaUpdate(clock, 0);
    }

    // Runs whether or not the entries were qualified above. The output stays enabled while there
    // is a best master; without one, only for as long as the quality level hold-off timer is still
    // running.
    if (kvt_PtpProfileIsG8265(clock->config.profile)) {
        uint32_t outputEnabled = 1;
        if (ops.fmtHasBest(clock) != KVT_TRUE)
            outputEnabled = kvt_PtpTimerActive(&clock->profileState.qlHoldOffTimer) == KVT_TRUE ? 1 : 0;
        kvt_PtpEventSquelch(clock, outputEnabled);
    }
}

void kvt_PtpTimerPreMaster(kvt_PtpTimerS *pTimer)
{
    kvt_PtpStreamS *stream = streamOfTimer(pTimer, PRE_MASTER_TIMER);
    if (stream == nullptr)
        return;
    const IntervalText it = intervalText(pTimer->interval);
    kvt_TraceLog(KVT_TRACE_MOD_PTP_TIMER, 2, "Stream %s: Expired: State %d: interval: %c%u.%09u using pTimer=%p",
                 kvt_W(pTimer->name), kvt_W(stream->state), it.sign, it.seconds, it.nanoseconds, kvt_W(pTimer));
    // The stream may have left PRE_MASTER while the timer ran. Only a stream still waiting there
    // becomes MASTER; otherwise a late expiry would overrule the newer state.
    if (stream->state == KVT_PTP_STREAM_STATE_PRE_MASTER)
        ops.toStreamState(stream, KVT_PTP_STREAM_STATE_MASTER, "PRE_MASTER_EXPIRED");
    else
        kvt_TraceAlways("kvt_PtpTimerPreMaster: State changed (to %u) while waiting for PRE_MASTER expiry.",
                        kvt_W(stream->state));
    // The wait is a single one, so the timer is stopped in both cases and does not expire again.
    kvt_PtpTimerStop(pTimer);
}

void kvt_PtpTimerUncalibrated(kvt_PtpTimerS *pTimer)
{
    kvt_PtpStreamS *stream = streamOfTimer(pTimer, UNCALIBRATED_TIMER);
    if (stream == nullptr)
        return;
    const IntervalText it = intervalText(pTimer->interval);
    kvt_TraceLog(KVT_TRACE_MOD_PTP_TIMER, 2, "Stream %s: Expired: State %d: interval: %c%u.%09u using pTimer=%p",
                 kvt_W(pTimer->name), kvt_W(stream->state), it.sign, it.seconds, it.nanoseconds, kvt_W(pTimer));
    // Only notes that the waiting time is over. The state itself does not change here, unlike at
    // the PRE_MASTER expiry.
    if (stream->state == KVT_PTP_STREAM_STATE_UNCALIBRATED)
        stream->uncalibratedElapsed = KVT_TRUE;
    else
        kvt_TraceAlways("kvt_PtpTimerUncalibrated: State changed (to %u) while waiting for UNCALIBRATED expiry.",
                        kvt_W(stream->state));
    kvt_PtpTimerStop(pTimer);
}

void kvt_PtpTimerUniQuery(kvt_PtpTimerS *pTimer)
{
    kvt_PtpStreamS *stream = streamOfTimer(pTimer, UNI_QUERY_TIMER);
    if (stream != nullptr)
        ops.unicastQueryInterval(stream);
}

void kvt_PtpTimerOneSec(kvt_PtpTimerS *pTimer)
{
    kvt_PtpStreamS *stream = streamOfTimer(pTimer, ONE_SEC_TIMER);
    if (stream == nullptr)
        return;
    const IntervalText it = intervalText(pTimer->interval);
    kvt_TraceLog(KVT_TRACE_MOD_PTP_TIMER, 3, "Stream %s: Expired: State %d: interval: %c%u.%09u using pTimer=%p",
                 kvt_W(pTimer->name), kvt_W(stream->state), it.sign, it.seconds, it.nanoseconds, kvt_W(pTimer));
    // Contract upkeep comes before the general checks and applies only to unicast streams on a
    // port with negotiation enabled.
    if (stream->config.unicast == KVT_TRUE && portNegotiates(stream))
        ops.unicastOncePerSecond(stream);
    ops.oncePerSecondChecks(stream);
    if (stream->config.tlvAppend == KVT_TRUE)
        ops.smpteTlvSendIfGm(stream);
    // Counts the remaining logging time down by one per callback. With 10 set, the tenth run
    // reaches 0 and removes the log callback. A value that is already 0 is left alone, and so is
    // the callback.
    if (stream->tsLogDurationSec > 0) {
        --stream->tsLogDurationSec;
        if (stream->tsLogDurationSec == 0) {
            kvt_TraceAlways("Stream %u: PTP time stamp logging finished", kvt_W(stream->handle));
            stream->tsLogCallback = nullptr;
        }
    }
}
