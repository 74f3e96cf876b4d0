/* Sync, Follow_Up, delay and peer-delay handling; offset from master, mean
 * path delay and peer mean path delay. */
#include "kvt_PtpSyncDelay.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kvt_Ptp802p1Ops.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpFmt.h"
#include "kvt_PtpIssue.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpStreamInt.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpStreamTimer.h"
#include "kvt_PtpTime.h"
#include "kvt_PtpTlv.h"
#include "kvt_PtpTsRec.h"
#include "kvt_PtpUtil.h"
#include "kvt_Trace.h"

namespace {

// Turns time stamps from PTP messages into a stream's offset and path delays, and answers the
// requests of other ports. A receive handler filters a message, then computes at once (one-step
// Sync) or registers its part of a time-stamp pair; completed pairs come back through
// twoStepPairUse or kvt_PtpV2HandleTsRecordReady and reach updateOffset, updateDelay or
// updatePeerDelay. Results meet in calcTable, indexed by stream handle, and in the port's
// peerMeanPathDelay, so one offset joins values from separate exchanges and counts as valid when
// their flags allow it. Offsets and E2E delays then go to currentDS and, as a record, to the servo
// event and callback.
constexpr uint32_t NS_PER_SEC = KVT_PTP_NS_PER_SEC;
constexpr uint32_t MSG_CLASS_GENERAL = 1;
constexpr uint32_t FAULT_TX_DELAY_RESP = 4;
// Used when either kind of follow-up cannot be sent: the Follow_Up after a Sync and the
// Pdelay_Resp_Follow_Up share this fault type.
constexpr uint32_t FAULT_TX_FOLLOW_UP = 0;

/* ---- Per-stream measurement values ------------------------------------------------------ */
std::array<kvt_PtpStreamCalcS, KVT_PTP_MAX_STREAMS> calcTable{};

/* ---- Work of other modules ------------------------------------------------------------------
 * The Pdelay_Resp a Pdelay_Req is answered with is sent by message issue
 * (kvt_PtpIssue). A monitorTiming stream takes timing messages from the
 * clock's best foreign master record on its port (kvt_PtpFmtErbestCheck). */
bool fmtErbestCheck(kvt_PtpClockS *clock, const kvt_PtpPortIdentityS *sender, const kvt_PtpStreamS *stream)
{
    kvt_PtpFmtS *fmt = kvt_PtpFmtOfClock(clock);
    return fmt != nullptr && kvt_PtpFmtErbestCheck(fmt, sender, stream) == KVT_OK;
}

// Default for syncOrFollowUpReload, so twoStepPairUse can call the op without a null test.
void reloadNone(kvt_PtpStreamS *) {}

constexpr kvt_PtpSyncDelayOpsS DEFAULT_OPS = {kvt_PtpV2IssuePeerDelayResp, kvt_PtpStreamTsCallbackInvoke, reloadNone};
// One set serves the streams of all ports. Its members stay non-null because
// kvt_PtpSyncDelayOpsSet copies over the defaults only what the caller supplies.
kvt_PtpSyncDelayOpsS ops = DEFAULT_OPS;

/* ---- Helpers ------------------------------------------------------------------------------- */

/* A two-step pair that the Sync or the Follow_Up completed: the telecom
 * Sync-or-Follow_Up loss countdown is reloaded and the offset computed
 * with T1 = preciseOriginTimestamp, T2 = the Sync's receive time and the
 * summed correction. */
void twoStepPairUse(kvt_PtpStreamS *stream, const kvt_PtpTwoStepPairS &pair)
{
    if (pair.paired != KVT_TRUE)
        return;
    ops.syncOrFollowUpReload(stream);
    updateOffset(stream, &pair.preciseOriginTimestamp, &pair.syncRxTimestamp, &pair.correction, pair.sequenceId,
                 &pair.sourcePortIdentity);
}

kvt_PtpClockS *clockOf(const kvt_PtpPortS *port) { return port != nullptr ? port->clock : nullptr; }

/* The bytes after a body of bodyLen bytes, within messageLength and within
 * what was received; 0 when there are none. */
uint32_t tlvBytes(const kvt_PtpTaskMsgS *msg, const kvt_PtpV2MsgS *rx, uint16_t bodyLen)
{
    const uint32_t end = std::min<uint32_t>(
        {rx->header.messageLength, msg->payloadLength, static_cast<uint32_t>(sizeof msg->payload)});
    return end > bodyLen ? end - bodyLen : 0;
}

/* The TLVs after an event message's body. */
void eventTlvs(kvt_PtpTaskMsgS *msg, const kvt_PtpV2MsgS *rx, kvt_PtpStreamS *stream, uint16_t bodyLen)
{
    const uint32_t n = tlvBytes(msg, rx, bodyLen);
    if (n != 0)
        (void)kvt_PtpTlvEventMsgHandle(stream, rx, msg->payload + bodyLen, n);
}

bool uncalOrSlave(const kvt_PtpStreamS *s)
{
    return s->state == KVT_PTP_STREAM_STATE_UNCALIBRATED || s->state == KVT_PTP_STREAM_STATE_SLAVE;
}
bool fromParent(const kvt_PtpClockS *clock, const kvt_PtpV2MsgS *rx)
{
    return kvt_PtpPortIdentityEqual(&rx->header.sourcePortIdentity, &clock->parentDS.parentPortIdentity) == KVT_TRUE;
}
// Where this holds, the handlers let contracts and grants decide about a message instead of the
// stream state and the parent identity.
bool uniNeg(const kvt_PtpStreamS *s, const kvt_PtpPortS *p)
{
    return s->config.unicast == KVT_TRUE && p->config.unicastNegotiation.enabled == KVT_TRUE;
}
// Contracts this side receives under are in rx, grants it serves are in tx; both end when
// secondsRemaining reaches 0.
bool rxContract(const kvt_PtpStreamS *s, uint32_t index) { return s->unicastData.rx[index].secondsRemaining != 0; }
bool txGrant(const kvt_PtpStreamS *s, uint32_t index) { return s->unicastData.tx[index].secondsRemaining != 0; }

/* Common argument check of the handlers. */
bool argsOk(const kvt_PtpTaskMsgS *msg, const kvt_PtpV2MsgS *rx, const kvt_PtpStreamS *stream,
            const kvt_PtpPortS *port)
{
    return msg != nullptr && rx != nullptr && stream != nullptr && port != nullptr && port->clock != nullptr &&
           stream->port == port;
}

// Gives back the 0 by which a handler reports that the message was not used, so a handler can
// trace and leave in one statement. A text without a second conversion simply leaves a unused.
uint16_t ignored(const char *text, const kvt_PtpStreamS *s, kvt_WordT a = 0)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, text, kvt_W(s->handle), a);
    return 0;
}

// Must run before ingressDelay is added or the value is registered, since arithmetic on an invalid
// interval would give a number that no longer shows it was invalid.
bool correctionInvalid(const kvt_PtpStreamS *s, const kvt_PtpV2MsgS *rx, const char *text)
{
    const kvt_TimeIntervalT &c = rx->header.correctionField;
    if (kvt_PtpTimeIntervalIsValid(&c) == KVT_TRUE)
        return false;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, text, kvt_W(s->handle), kvt_W(c.hi), kvt_W(c.lo));
    return true;
}

/* A nanoseconds field of 10^9 or more is not a time; the codec would hand
 * its top bit on as a sign. */
bool nanosecondsInvalid(const kvt_PtpStreamS *s, const kvt_PtpV2MsgS *rx, const kvt_TimeStampS &ts)
{
    if (ts.nanosecondsField < NS_PER_SEC)
        return false;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "Stream %u: Ignored %s with invalid nanoseconds (%u).", kvt_W(s->handle),
                 kvt_W(kvt_PtpV2MsgTypeToStr(rx->header.messageType)), kvt_W(ts.nanosecondsField));
    return true;
}

// The sign travels in a bit of the nanoseconds field, so it is masked off before printing. A value
// with that bit set, 0 seconds and 250 ns comes out as -0.000000250. Only the low seconds word is
// shown.
void traceTs(kvt_TraceModIdT mod, kvt_TraceLevelT level, const char *text, uint32_t handle, const kvt_TimeStampS *t)
{
    kvt_TraceLog(mod, level, text, kvt_W(handle), kvt_W((t->nanosecondsField & KVT_PTP_TS_SIGN_BIT) ? '-' : '+'),
                 kvt_W(t->secondsField.lo), kvt_W(t->nanosecondsField & KVT_PTP_TS_NS_MASK));
}

/* Sends a built message; a refusal faults the port. */
bool sendGeneral(kvt_PtpStreamS *stream, kvt_PtpPortS *port, const uint8_t *buf, uint16_t len, uint32_t messageType,
                 uint32_t faultType)
{
    // A status of 0 means sent; another value is a kvt_StatusE and is passed on as the cause of
    // the port fault, together with whether the stream is unicast.
    const uint32_t txStatus = kvt_PtpTransmitMsg(buf, len, MSG_CLASS_GENERAL, port, nullptr, stream, messageType);
    if (txStatus == 0)
        return true;
    kvt_PtpPortTxFailed(static_cast<kvt_StatusE>(txStatus), faultType, port, stream->config.unicast != KVT_FALSE);
    return false;
}

// The two streams can differ: the record and the event carry the handle of reportAs, while the
// callback gets the stream that was measured. Without a reportAs the event is skipped and the
// callback still runs, with the handle and extData in the record left as the caller set them.
void servoSend(kvt_PtpStreamS *reportAs, kvt_PtpStreamS *measured, kvt_PtpEventServoDataS *rec)
{
    if (reportAs != nullptr) {
        rec->streamHandle = reportAs->handle;
        rec->streamExtData = reportAs->config.extData;
        kvt_PtpEventServoData(reportAs, rec);
    }
    ops.streamTsCallbackInvoke(measured, rec);
}

/* The stream's current data set follows the measurement. */
void currentDsUpdate(kvt_PtpStreamS *s, const kvt_PtpStreamCalcS &c)
{
    kvt_PtpStreamCurrentDS &d = s->currentDS;
    kvt_PtpConvTimeStampToTimeInterval(&c.offsetFromMaster, &d.offsetFromMaster);
    kvt_PtpConvTimeStampToTimeInterval(&c.meanPathDelay, &d.meanPathDelay);
    kvt_PtpConvTimeStampToTimeInterval(&c.masterToSlaveDelay, &d.masterToSlaveDelay);
    kvt_PtpConvTimeStampToTimeInterval(&c.slaveToMasterDelay, &d.slaveToMasterDelay);
    d.offsetFromMasterValid = c.offsetFromMasterValid ? KVT_TRUE : KVT_FALSE;
    d.meanPathDelayValid = c.meanPathDelayValid ? KVT_TRUE : KVT_FALSE;
    d.masterToSlaveDelayValid = c.masterToSlaveValid ? KVT_TRUE : KVT_FALSE;
    d.slaveToMasterDelayValid = c.slaveToMasterValid ? KVT_TRUE : KVT_FALSE;
}

/* T4 - T1 as updatePeerDelay forms it, in scaled ns. */
kvt_TimeIntervalT peerDiff(const kvt_TimeStampS *t1, const kvt_TimeStampS *t4)
{
    const int64_t ns1 = t1->nanosecondsField & KVT_PTP_TS_NS_MASK;
    const int64_t ns4 = t4->nanosecondsField & KVT_PTP_TS_NS_MASK;
    int64_t sec = 0;
    int64_t ns = 0;
    // A later stamp with zero seconds is taken as nanoseconds only, so the difference is formed
    // modulo one second. From 999999900 to 100 this gives 200 ns. The outcome is below one second,
    // and whole seconds between the stamps cannot be seen.
    if (t4->secondsField.lo == 0 && t4->secondsField.hi == 0) {
        ns = ((ns4 - ns1 + NS_PER_SEC) % NS_PER_SEC + NS_PER_SEC) % NS_PER_SEC;
    } else {
        sec = static_cast<int64_t>(t4->secondsField.lo) - static_cast<int64_t>(t1->secondsField.lo);
        ns = ns4 - ns1;
        // Borrows only while seconds are left. A later stamp that really lies before the earlier
        // one keeps its negative total, which updatePeerDelay relies on to reject it.
        while (ns < 0 && sec > 0) {
            ns += NS_PER_SEC;
            --sec;
        }
    }
    const int64_t total = sec * static_cast<int64_t>(NS_PER_SEC) + ns;
    // Shifted as unsigned because left-shifting a negative signed value is not defined in older
    // C++ standards; the two's complement bits still carry the sign into the high word.
    const uint64_t scaled = static_cast<uint64_t>(total) << 16;
    return kvt_TimeIntervalT{static_cast<uint32_t>(scaled >> 32), static_cast<uint32_t>(scaled)};
}

bool intervalIsExtreme(const kvt_TimeIntervalT &t) { return kvt_PtpTimeIntervalIsValid(&t) != KVT_TRUE; }

} // namespace

/* ---- Measurement values --------------------------------------------------------------------- */

kvt_PtpStreamCalcS *kvt_PtpStreamCalcGet(const kvt_PtpStreamS *stream)
{
    if (stream == nullptr || stream->handle >= calcTable.size())
        return nullptr;
    return &calcTable[stream->handle];
}

void kvt_PtpStreamCalcClear(const kvt_PtpStreamS *stream)
{
    kvt_PtpStreamCalcS *c = kvt_PtpStreamCalcGet(stream);
    if (c != nullptr)
        *c = kvt_PtpStreamCalcS{};
}

// Starts from the defaults each time, not from the set in force: a null member selects the
// default, and a null p restores the whole default set. Two calls that each set one member
// therefore do not add up.
void kvt_PtpSyncDelayOpsSet(const kvt_PtpSyncDelayOpsS *p)
{
    ops = DEFAULT_OPS;
    if (p == nullptr)
        return;
#define KVT_OP_TAKE(m)                                                                           \
    if (p->m != nullptr)                                                                           \
        ops.m = p->m;
    KVT_OP_TAKE(issuePeerDelayResp)
    KVT_OP_TAKE(streamTsCallbackInvoke)
    KVT_OP_TAKE(syncOrFollowUpReload)
#undef KVT_OP_TAKE
}

// Hands out the effective set with defaults filled in, so a caller can save it and later pass it
// to kvt_PtpSyncDelayOpsSet to get the same behaviour back.
void kvt_PtpSyncDelayOpsGet(kvt_PtpSyncDelayOpsS *p)
{
    if (p != nullptr)
        *p = ops;
}

/* ---- Computations ----------------------------------------------------------------------------- */

uint32_t kvt_PtpTimeDiffCorrected(kvt_PtpStreamS *stream, const char *label, const kvt_TimeStampS *tx,
                                  const kvt_TimeStampS *rx, const kvt_U64S *correction, kvt_TimeStampS *out)
{
    if (tx == nullptr || rx == nullptr || out == nullptr)
        return 0;
    uint32_t valid = 1;
    kvt_TimeStampS corr{};
    if (correction != nullptr && (kvt_PtpTimeIntervalIsValid(correction) != KVT_TRUE ||
                                  kvt_PtpConvTimeIntervalToTimeStamp(correction, &corr) != KVT_OK)) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: Unable to convert correctionField (%08lX:%08lX)", kvt_W(label),
                     kvt_W(correction->hi), kvt_W(correction->lo));
        // An unusable correction is replaced by zero, so out still gets the plain difference for
        // tracing. The returned 0 is what tells the caller not to trust it.
        corr = kvt_TimeStampS{};
        valid = 0;
    }
    kvt_TimeStampS d{};
    kvt_PtpTimeStampSub(&d, rx, tx);
    kvt_PtpTimeStampSub(out, &d, &corr);
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 4, "Stream %u: %s %c%u.%09u", kvt_W(stream != nullptr ? stream->handle : 0),
                 kvt_W(label != nullptr ? label : ""), kvt_W((out->nanosecondsField & KVT_PTP_TS_SIGN_BIT) ? '-' : '+'),
                 kvt_W(out->secondsField.lo), kvt_W(out->nanosecondsField & KVT_PTP_TS_NS_MASK));
    return valid;
}

// Uses whatever delays are stored at the moment, so updateOffset and updateDelay both call it
// after storing their half. With a delay mechanism other than E2E or P2P it leaves the offset, its
// flag and currentDS as they were.
void kvt_PtpOffsetFromMasterCalc(kvt_PtpStreamS *stream)
{
    kvt_PtpStreamCalcS *c = kvt_PtpStreamCalcGet(stream);
    if (c == nullptr || stream->port == nullptr)
        return;
    kvt_PtpPortS *port = stream->port;
    switch (port->portDS.delayMechanism) {
    case KVT_PTP_DELAY_MECHANISM_E2E:
        // With a master-to-slave delay of 700 ns and a mean path delay of 500 ns the slave is 200
        // ns ahead. The subtraction is done even for invalid inputs; the flag below tells whether
        // the number counts.
        kvt_PtpTimeStampSub(&c->offsetFromMaster, &c->masterToSlaveDelay, &c->meanPathDelay);
        c->offsetFromMasterValid = (c->masterToSlaveValid && c->meanPathDelayValid) ? 1 : 0;
        break;
    case KVT_PTP_DELAY_MECHANISM_P2P: {
        kvt_TimeStampS peer{};
        kvt_TimeIntervalT pd = port->portDS.peerMeanPathDelay;
        // Outside 802.1AS there is no separate valid flag for the peer delay: exactly zero means
        // that nothing has been measured yet.
        bool pdValid = pd.hi != 0 || pd.lo != 0;
        if (port->clock != nullptr && kvt_PtpProfileIs8021As(port->clock->config.profile)) {
            /* The neighbour delay in the grandmaster's time base. */
            pdValid = kvt_Ptp802p1Ops().computeNeighborPropDelayGm(stream, &pd) == KVT_OK;
            // A failed computation may leave pd half set, so it is cleared. The offset then equals
            // the uncorrected master-to-slave delay and is flagged invalid.
            if (!pdValid)
                pd = kvt_TimeIntervalT{};
        }
        kvt_PtpConvTimeIntervalToTimeStamp(&pd, &peer);
        kvt_PtpTimeStampSub(&c->offsetFromMaster, &c->masterToSlaveDelay, &peer);
        c->offsetFromMasterValid = (c->masterToSlaveValid && pdValid) ? 1 : 0;
        break;
    }
    default:
        return;
    }
    traceTs(KVT_TRACE_MOD_PTP, 4, "Stream %u:   Raw offset from master %c%u.%09u", stream->handle, &c->offsetFromMaster);
    currentDsUpdate(stream, *c);
}

// Stores the master-to-slave half, recomputes the offset with the path delay at hand and reports
// the result. The report goes out even if the offset is invalid, with the flag in the record
// saying so. Expects correction to include ingressDelay already.
void updateOffset(kvt_PtpStreamS *stream, const kvt_TimeStampS *t1, const kvt_TimeStampS *t2,
                  const kvt_U64S *correction, uint16_t sequenceId, const kvt_PtpPortIdentityS *master)
{
    kvt_PtpStreamCalcS *c = kvt_PtpStreamCalcGet(stream);
    if (c == nullptr || stream->port == nullptr || t1 == nullptr || t2 == nullptr || correction == nullptr ||
        master == nullptr)
        return;
    kvt_PtpPortS *port = stream->port;
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "Stream %u: updateOffset", kvt_W(stream->handle));
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 3, "Stream %u: updateOffset", kvt_W(stream->handle));
    traceTs(KVT_TRACE_MOD_PTP, 3, "Stream %u: Sync msg tx %c%u.%09u", stream->handle, t1);
    traceTs(KVT_TRACE_MOD_PTP, 3, "Stream %u: Sync msg rx %c%u.%09u", stream->handle, t2);
    // Stored before the comparison below, and kept because updateDelay checks its own master
    // against it.
    c->syncMasterPortIdentity = *master;
    // Runs before kvt_PtpOffsetFromMasterCalc, which under the same profile asks these ops for the
    // neighbour delay in the grandmaster's time base.
    if (port->clock != nullptr && kvt_PtpProfileIs8021As(port->clock->config.profile))
        (void)kvt_Ptp802p1Ops().streamTimeTransportRx(stream, t1, t2, correction, sequenceId);
    const bool e2e = port->portDS.delayMechanism == KVT_PTP_DELAY_MECHANISM_E2E;
    uint32_t valid =
        kvt_PtpTimeDiffCorrected(stream, "  Master to slave delay  ", t1, t2, correction, &c->masterToSlaveDelay);
    // In E2E both halves must come from the same master, or the mean would mix two paths. After a
    // change of master the first Sync is therefore invalid, the first Delay_Resp finds no valid
    // Sync half, the second Sync becomes valid, and the second Delay_Resp gives the first valid
    // mean and offset. P2P has no Delay_Resp half and skips the test.
    if (e2e && kvt_PtpPortIdentityEqual(&c->syncMasterPortIdentity, &c->delayRespMasterPortIdentity) != KVT_TRUE)
        valid = 0;
    c->masterToSlaveValid = valid;
    kvt_PtpOffsetFromMasterCalc(stream);

    kvt_PtpEventServoDataS rec{};
    rec.txTs = *t1;
    rec.rxTs = *t2;
    rec.correctionField = *correction;
    rec.peerMeanPathDelay = port->portDS.peerMeanPathDelay;
    rec.sequenceId = sequenceId;
    rec.offsetFromMasterValid = c->offsetFromMasterValid;
    rec.offsetFromMaster = c->offsetFromMaster;
    // A P2P record leaves the mean path delay fields zero; its delay is in peerMeanPathDelay,
    // which is filled for either type.
    if (port->portDS.delayMechanism == KVT_PTP_DELAY_MECHANISM_P2P) {
        rec.tsPairType = KVT_PTP_TS_PAIR_SYNC_P2P;
    } else {
        rec.tsPairType = KVT_PTP_TS_PAIR_SYNC;
        rec.meanPathDelayValid = c->meanPathDelayValid;
        rec.meanPathDelay = c->meanPathDelay;
    }
    servoSend(stream, stream, &rec);
}

// Stores the slave-to-master half, forms the mean from both halves and recomputes the offset, so a
// new delay takes effect without waiting for the next Sync. Here master is the sender of the
// Delay_Resp.
void updateDelay(kvt_PtpStreamS *stream, const kvt_TimeStampS *t3, const kvt_TimeStampS *t4,
                 const kvt_U64S *correction, uint16_t sequenceId, const kvt_PtpPortIdentityS *master)
{
    kvt_PtpStreamCalcS *c = kvt_PtpStreamCalcGet(stream);
    if (c == nullptr || stream->port == nullptr || t3 == nullptr || t4 == nullptr || correction == nullptr ||
        master == nullptr)
        return;
    kvt_PtpPortS *port = stream->port;
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "Stream %u: updateDelay", kvt_W(stream->handle));
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 3, "Stream %u: updateDelay", kvt_W(stream->handle));
    traceTs(KVT_TRACE_MOD_PTP, 3, "Stream %u: Delay msg tx %c%u.%09u", stream->handle, t3);
    traceTs(KVT_TRACE_MOD_PTP, 3, "Stream %u: Delay msg rx %c%u.%09u", stream->handle, t4);
    c->delayRespMasterPortIdentity = *master;
    uint32_t valid = kvt_PtpPortIdentityEqual(master, &c->syncMasterPortIdentity) == KVT_TRUE ? 1 : 0;
    // The compound assignment evaluates the call even if valid is already 0. That matters, because
    // the call also writes slaveToMasterDelay; a short-circuit would leave the previous exchange's
    // value there.
    valid &= kvt_PtpTimeDiffCorrected(stream, "Slave to Master delay", t3, t4, correction, &c->slaveToMasterDelay);
    c->slaveToMasterValid = valid;
    // Reads the flag left by the latest updateOffset, so the result depends on a Sync having been
    // accepted as valid before this response.
    c->meanPathDelayValid = (c->slaveToMasterValid && c->masterToSlaveValid) ? 1 : 0;
    kvt_TimeStampS sum{};
    kvt_PtpTimeStampAdd(&sum, &c->masterToSlaveDelay, &c->slaveToMasterDelay);
    // The clock offset enters the two directions with opposite signs and cancels in the sum: 700
    // ns and 300 ns give a mean of 500 ns, and the offset is then 700 - 500 = 200 ns.
    divTime(&c->meanPathDelay, &sum, 2);
    traceTs(KVT_TRACE_MOD_PTP, 4, "Stream %u:   Mean Path Delay     %c%u.%09u", stream->handle, &c->meanPathDelay);
    kvt_PtpOffsetFromMasterCalc(stream);

    kvt_PtpEventServoDataS rec{};
    rec.txTs = *t3;
    rec.rxTs = *t4;
    rec.correctionField = *correction;
    rec.tsPairType = KVT_PTP_TS_PAIR_DELAY;
    rec.sequenceId = sequenceId;
    rec.offsetFromMasterValid = c->offsetFromMasterValid;
    rec.offsetFromMaster = c->offsetFromMaster;
    rec.meanPathDelayValid = c->meanPathDelayValid;
    rec.meanPathDelay = c->meanPathDelay;
    kvt_PtpStreamS *reportAs = stream;
    // In mixed mode a unicast stream carries the delay exchange for the multicast stream, so the
    // record is reported under the port's first multicast stream. If the port has none, servoSend
    // skips the event.
    if (port->config.mixedMode == KVT_TRUE && stream->config.unicast == KVT_TRUE)
        reportAs = port->firstMcastStream;
    servoSend(reportAs, stream, &rec);
}

// Computes (T4 - T1 - turnaround) / 2, where turnaround is the far end's T3 - T2 with corrections.
// The result is stored per port and copied to the stream. It neither recomputes the offset nor
// sends a servo record; the next kvt_PtpOffsetFromMasterCalc picks the value up. Rejected input
// leaves the earlier delay in place.
void updatePeerDelay(kvt_PtpStreamS *stream, const kvt_TimeStampS *t1, const kvt_TimeStampS *t4,
                     const kvt_U64S *turnaround, uint16_t sequenceId)
{
    if (stream == nullptr || stream->port == nullptr || t1 == nullptr || t4 == nullptr || turnaround == nullptr)
        return;
    kvt_PtpPortS *port = stream->port;
    traceTs(KVT_TRACE_MOD_PTP, 4, "Stream %u: updatePeerDelay-Req msg tx %c%u.%09u", stream->handle, t1);
    traceTs(KVT_TRACE_MOD_PTP, 4, "Stream %u: updatePeerDelay-Resp msg rx %c%u.%09u", stream->handle, t4);
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "Stream %u: updatePeerDelay Correction: 0x%08X%08X", kvt_W(stream->handle),
                 kvt_W(turnaround->hi), kvt_W(turnaround->lo));
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 2, "Stream %u: updatePeerDelay Correction: 0x%08X%08X", kvt_W(stream->handle),
                 kvt_W(turnaround->hi), kvt_W(turnaround->lo));
    const kvt_TimeIntervalT d = peerDiff(t1, t4);
    // T4 and T1 are both local, so the response cannot have arrived at or before the time of the
    // request. Zero is refused together with negative values.
    if (kvt_PtpTimeIntervalSign(d) <= 0) {
        for (kvt_TraceModIdT m : {KVT_TRACE_MOD_PTP, KVT_TRACE_MOD_PTP_RX})
            kvt_TraceLog(m, 1, "Stream %u: updatePeerDelay : Local T4-T1 value invalid (0x%08X:%08X)",
                         kvt_W(stream->handle), kvt_W(d.hi), kvt_W(d.lo));
        return;
    }
    if (intervalIsExtreme(*turnaround)) {
        for (kvt_TraceModIdT m : {KVT_TRACE_MOD_PTP, KVT_TRACE_MOD_PTP_RX})
            kvt_TraceLog(m, 1, "Stream %u: updatePeerDelay : Far End T3-T2 value invalid (0x%08X:%08X)",
                         kvt_W(stream->handle), kvt_W(turnaround->hi), kvt_W(turnaround->lo));
        return;
    }
    // Only a warning: the value is still used. A zero or negative turnaround makes the computed
    // delay larger, not smaller.
    if (kvt_PtpTimeIntervalSign(*turnaround) <= 0)
        for (kvt_TraceModIdT m : {KVT_TRACE_MOD_PTP, KVT_TRACE_MOD_PTP_RX})
            kvt_TraceLog(m, 1, "Stream %u: updatePeerDelay : Far End T3-T2 value warning Corr=(0x%08X:%08X)",
                         kvt_W(stream->handle), kvt_W(turnaround->hi), kvt_W(turnaround->lo));
    // For T4 - T1 of 2000 ns and a turnaround of 1400 ns, 600 ns remain for both directions, which
    // gives 300 ns or 0x012C0000 in scaled form.
    port->portDS.peerMeanPathDelay = kvt_PtpTimeIntervalRShift(kvt_PtpTimeIntervalSub(d, *turnaround), 1);
    stream->peerMeanPathDelay = port->portDS.peerMeanPathDelay;
    if (kvt_TraceLevelGet(KVT_TRACE_MOD_PTP_RX) >= 2) {
        const kvt_TimeIntervalT &p = port->portDS.peerMeanPathDelay;
        // Drops the 16 fraction bits to print whole nanoseconds, which are then split into two
        // 32-bit words for the trace.
        const uint64_t ns = ((static_cast<uint64_t>(p.hi) << 32) | p.lo) >> 16;
        kvt_TraceAlways("Stream %3u: peerMeanPathDelay (NS):  seqId=%5u: 0x%08X:%08X  (%10u:%10u)",
                        kvt_W(stream->handle), kvt_W(sequenceId), kvt_W(p.hi), kvt_W(p.lo),
                        kvt_W(static_cast<uint32_t>(ns >> 32)), kvt_W(static_cast<uint32_t>(ns)));
    }
}

/* ---- Completed time-stamp records ---------------------------------------------------------- */

void kvt_PtpV2HandleTsRecordReady(kvt_PtpStreamS *stream, const kvt_PtpTsRecordS *record)
{
    if (stream == nullptr || record == nullptr || stream->port == nullptr || stream->port->clock == nullptr)
        return;
    kvt_PtpPortS *port = stream->port;
    const uint16_t seq = record->sequenceId;
    kvt_PtpV2MsgHeaderS req{};
    req.sequenceId = seq;
    kvt_TimeStampS body{};
    uint32_t type = 0;
    const char *sentText = nullptr;
    switch (record->messageType) {
    case KVT_PTP_V2_MSG_DELAY_REQ: {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 3, "   kvt_PtpV2HandleTsRecordReady - Have DReq/DRes TS pair for seqId=%d", kvt_W(seq));
        const kvt_TimeIntervalT corr = record->correction;
        updateDelay(stream, &record->egress, &record->ingress, &corr, seq, &record->sourcePortIdentity);
        return;
    }
    case KVT_PTP_V2_MSG_PDELAY_REQ: {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 2, "   kvt_PtpV2HandleTsRecordReady - Have Peer DReq/DRes TS pair for seqId=%d.",
                     kvt_W(seq));
        // The 802.1AS values are worked out before updatePeerDelay stores this exchange's result
        // in the port. A failed asCapable evaluation is traced and does not stop the delay from
        // being updated.
        if (kvt_PtpProfileIs8021As(port->clock->config.profile)) {
            const kvt_Ptp802p1OpsS &as = kvt_Ptp802p1Ops();
            (void)as.computePdelayRateRatio(stream);
            (void)as.followUpInfoTlvUpdateClock(port->clock);
            (void)as.computeNeighborPropDelay(stream);
            if (as.ptsfEvaluate(stream, KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP, seq) != KVT_OK)
                kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1,
                             "   kvt_PtpV2HandleTsRecordReady - Could not evaluate asCapable for seqId=%d.", kvt_W(seq));
        }
        const kvt_TimeIntervalT corr = record->correction;
        updatePeerDelay(stream, &record->egress, &record->ingress, &corr, seq);
        return;
    }
    case KVT_PTP_V2_MSG_PDELAY_RESP: {
        /* responder: T2 = ingress of the Pdelay_Req, T3 = egress of the Pdelay_Resp */
        const kvt_TimeIntervalT turnaround = peerDiff(&record->ingress, &record->egress);
        req.sourcePortIdentity = record->sourcePortIdentity;
        switch (port->config.pdRespTxMethod) {
        // Residence time goes into the correction and the body stays zero, so the requester needs
        // just one number. With T2 at 1.000000000 and T3 at 1.000001400 the turnaround is 1400 ns,
        // or 0x05780000, plus the correction kept in the record.
        case PDELAY_METHOD_2_STEP_RESIDENT:
            req.correctionField = kvt_PtpTimeIntervalAdd(turnaround, record->correction);
            break;
        // Here T3 itself goes into the body, and the correction holds only what the record kept.
        // Adding the turnaround as well would count the residence time twice at the requester.
        case PDELAY_METHOD_2_STEP_RAW:
            req.correctionField = record->correction;
            body = record->egress;
            break;
        default:
            break;
        }
        if (kvt_TraceLevelGet(KVT_TRACE_MOD_PTP_TS) != 0) {
            traceTs(KVT_TRACE_MOD_PTP_TS, 1, "Stream %u: Delay Req msg tx %c%u.%09u", stream->handle, &record->ingress);
            traceTs(KVT_TRACE_MOD_PTP_TS, 1, "                        rx %c%u.%09u", stream->handle, &record->egress);
            kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 1, " origHdr.correctionField : (%08X:%08X)   tsRecord->rxCorrection(%08X:%08X)",
                         kvt_W(req.correctionField.hi), kvt_W(req.correctionField.lo),
                         kvt_W(record->correction.hi), kvt_W(record->correction.lo));
        }
        type = KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP;
        sentText = "Stream %u: Sent PTP_PEER_FOLLOWUP_MESSAGE message  ";
        break;
    }
    case KVT_PTP_V2_MSG_SYNC:
        // The Sync's actual transmit time becomes the Follow_Up's origin time stamp. The
        // correction in req stays zero, and the sequence id ties the message to its Sync.
        body = record->egress;
        type = KVT_PTP_V2_MSG_FOLLOW_UP;
        sentText = "Stream %u: Sent PTP_FOLLOWUP_MESSAGE message  ";
        break;
    default:
        return;
    }
    std::array<uint8_t, KVT_PTP_V2_MSG_BUILD_BUF_LEN> buf{};
    const uint16_t len = kvt_PtpV2MsgBuildForStream(stream, &req, &body, type, buf.data());
    // A length of 0 means nothing was built. This is traced but does not fault the port, unlike a
    // refused transmission below.
    if (len == 0) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 5, "kvt_PtpV2HandleTsRecordReady: failed packing FOLLOWUP");
        return;
    }
    const uint32_t txStatus = kvt_PtpTransmitMsg(buf.data(), len, MSG_CLASS_GENERAL, port, nullptr, stream, type);
    if (txStatus != 0) {
        kvt_PtpPortTxFailed(static_cast<kvt_StatusE>(txStatus), FAULT_TX_FOLLOW_UP, port,
                            stream->config.unicast != KVT_FALSE);
        for (kvt_TraceModIdT m : {KVT_TRACE_MOD_PTP, KVT_TRACE_MOD_PTP_RX})
            kvt_TraceLog(m, 1, "kvt_PtpV2HandleTsRecordReady: failed with txStatus = %lu.", kvt_W(txStatus));
        return;
    }
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 4, sentText, kvt_W(stream->handle));
}

/* ---- Receive handlers ---------------------------------------------------------------------- */

uint16_t kvt_PtpV2HandleSync(kvt_PtpTaskMsgS *msg, kvt_PtpV2MsgS *rx, kvt_PtpStreamS *stream, kvt_PtpPortS *port)
{
    if (!argsOk(msg, rx, stream, port))
        return 0;
    kvt_PtpClockS *clock = clockOf(port);
    kvt_PtpStreamCalcS *c = kvt_PtpStreamCalcGet(stream);
    if (c == nullptr)
        return 0;
    kvt_PtpV2MsgHeaderS &h = rx->header;
    const bool twoStep = (h.flagField & KVT_PTP_FLAG_TWO_STEP) != 0;
    char t2Text[KVT_PTP_TIMESTAMP_STR_LEN];
    char t1Text[KVT_PTP_TIMESTAMP_STR_LEN];
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 2, "Stream %u: Received SYNC event - seqId[%u]: T2(%s), T1(%s)(%s-STEP)", kvt_W(stream->handle),
                 kvt_W(h.sequenceId), kvt_W(kvt_PtpTimestampToStr(&msg->rxTs, t2Text)),
                 kvt_W(kvt_PtpTimestampToStr(&rx->body.timestamp, t1Text)), kvt_W(twoStep ? "2" : "1"));
    // Cleared before the filters and set after the last one, so an ignored Sync does not leave the
    // previous one's TRUE behind.
    c->syncAccepted = KVT_FALSE;

    // The filter has three forms: a negotiated unicast stream needs a live contract, a
    // monitorTiming stream needs the sender to match the best foreign master, and the others need
    // the right state and the current parent. The first two do not look at the stream state, so a
    // contract or a monitor can deliver timing outside SLAVE.
    if (uniNeg(stream, port)) {
        if (!rxContract(stream, KVT_PTP_CONTRACT_INDEX_SYNC))
            return ignored("Stream %u: Ignored unicastNeg Sync (no contract).", stream);
    } else if (stream->config.monitorTiming == KVT_TRUE) {
        if (!fmtErbestCheck(clock, &h.sourcePortIdentity, stream))
            return ignored("Stream %u: Ignored Sync (not from Erbest unicastMonitorTiming).", stream);
    } else {
        if (!uncalOrSlave(stream))
            return ignored("Stream %lu: Ignored Sync (stream not UNCALIBRATED or SLAVE)=%d.", stream,
                           kvt_W(stream->state));
        if (!fromParent(clock, rx))
            return ignored("Stream %u: Ignored Sync (not from current master).", stream);
    }
    if (nanosecondsInvalid(stream, rx, rx->body.timestamp))
        return 0;
    // A two-step Sync may carry a zero origin time, since the Follow_Up brings the real one. In a
    // one-step Sync this field is T1, and zero would produce a huge offset.
    if (!twoStep && kvt_PtpTimeStampIsZero(&rx->body.timestamp) == KVT_TRUE)
        return ignored("Stream %u: Ignored 1-Step SYNC with T1 timestamp of (0).", stream);
    if (correctionInvalid(stream, rx, "Stream %u: Ignored SYNC with invalid correctionField (0x%08X%08X)."))
        return 0;
    c->syncAccepted = KVT_TRUE;

    if ((stream->config.createFlags & KVT_PTP_STREAM_CREATE_FLAG_SYNC_RX) != 0) {
        // Bound by reference, so the new interval is already in the stream when
        // kvt_PtpV2SetRequiredTimers runs. An unchanged interval skips that call.
        int8_t &learned = stream->msgInterval[KVT_PTP_V2_MSG_SYNC].current;
        if (h.logMessageInterval != learned) {
            learned = h.logMessageInterval;
            kvt_PtpV2SetRequiredTimers(stream);
        }
        if (kvt_PtpProfileIs8021As(clock->config.profile) && learned != stream->config.logSyncInterval)
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 2,
                         "Stream %u: Mismatch in sync intervals between master and slave, log2intervalAct: %d, "
                         "logMessageInterval: %d",
                         kvt_W(stream->handle), kvt_W(learned), kvt_W(h.logMessageInterval));
        kvt_PtpTimerS *t = &stream->timers[SYNC_RECEIPT_TIMER];
        // Each accepted Sync pushes the receipt timeout back; a timer that is not running is
        // started instead. A timer failure is traced and the Sync is still used for timing.
        const kvt_StatusE st = kvt_PtpTimerActive(t) == KVT_TRUE ? kvt_PtpTimerRestart(t)
                                                                 : kvt_PtpStreamTimerStart(stream, SYNC_RECEIPT_TIMER);
        if (st != KVT_OK)
            kvt_TraceAlways("Sync Timer Failed for stream %u: Status %lu", kvt_W(stream->handle), kvt_W(st));
        kvt_PtsfFlagSet(stream->handle, KVT_PTSF_LOSS_SYNC, 0);
    }
    // The receive time is taken later than the true arrival by ingressDelay. Adding it to the
    // correction subtracts it from T2 - T1: 800 ns with a correction of 100 ns and a delay of 50
    // ns gives 650 ns. It is done once, ahead of both branches, and changes the header that the
    // TLV handling sees afterwards.
    h.correctionField = kvt_PtpTimeIntervalAdd(h.correctionField, stream->config.ingressDelay);
    if (h.logMessageInterval != KVT_PTP_LOG_INTERVAL_NONE && h.logMessageInterval != stream->config.logSyncInterval)
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 2, "Stream %u: message's SYNC interval is %d, but clock's is %d  ",
                     kvt_W(stream->handle), kvt_W(h.logMessageInterval), kvt_W(stream->config.logSyncInterval));
    if (!twoStep) {
        updateOffset(stream, &rx->body.timestamp, &msg->rxTs, &h.correctionField, h.sequenceId,
                     &h.sourcePortIdentity);
    } else {
        kvt_PtpTwoStepPairS pair{};
        // The Follow_Up may have come first, in which case this call returns the complete pair.
        // Otherwise T2 and the adjusted correction wait in the record for it.
        if (kvt_PtpTwoStepRecordRegisterRx(stream, h.sequenceId, &msg->rxTs, h.correctionField, &h.sourcePortIdentity,
                                           &pair) == KVT_OK)
            twoStepPairUse(stream, pair);
    }
    // Written after the offset update, so during updateOffset this field still holds the receive
    // time of the previous accepted Sync.
    c->lastSyncRxTs = msg->rxTs;
    eventTlvs(msg, rx, stream, KVT_PTP_V2_SYNC_LEN);
    if (kvt_PtpProfileIs8021As(clock->config.profile))
        (void)kvt_Ptp802p1Ops().ptsfEvaluate(stream, KVT_PTP_V2_MSG_SYNC, h.sequenceId);
    return h.messageLength;
}

// Supplies T1 for a two-step Sync. No ingressDelay is added here, because the Sync handler has
// already put it into its share of the summed correction.
uint16_t kvt_PtpV2HandleFollowUp(kvt_PtpTaskMsgS *msg, kvt_PtpV2MsgS *rx, kvt_PtpStreamS *stream, kvt_PtpPortS *port)
{
    if (!argsOk(msg, rx, stream, port))
        return 0;
    kvt_PtpClockS *clock = clockOf(port);
    const kvt_PtpV2MsgHeaderS &h = rx->header;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 3, "Stream %u: Received PTP_FOLLOWUP event - seqId[%u]", kvt_W(stream->handle),
                 kvt_W(h.sequenceId));
    // Split by unicast first, unlike the Sync filter: a unicast stream without negotiation is
    // judged by its state alone, and monitorTiming counts only for multicast.
    if (stream->config.unicast == KVT_TRUE) {
        if (port->config.unicastNegotiation.enabled == KVT_TRUE) {
            if (!rxContract(stream, KVT_PTP_CONTRACT_INDEX_SYNC))
                return ignored("Stream %u: Ignored unicast Follow_Up (no contract).", stream);
        } else if (!uncalOrSlave(stream)) {
            return ignored("Stream %lu: Ignored unicast Follow_Up (stream not UNCALIBRATED or SLAVE).", stream);
        }
    } else if (stream->config.monitorTiming == KVT_TRUE) {
        if (!fmtErbestCheck(clock, &h.sourcePortIdentity, stream))
            return ignored("Stream %u: Ignored Follow_Up (not from Erbest unicastMonitorTiming).", stream);
    } else if (!uncalOrSlave(stream) || !fromParent(clock, rx)) {
        return ignored("Stream %u: Ignored multicast Follow_Up.", stream);
    }
    if (nanosecondsInvalid(stream, rx, rx->body.timestamp))
        return 0;
    if (correctionInvalid(stream, rx, "Stream %u: Ignored Follow-Up with invalid correctionField (0x%08X%08X)."))
        return 0;
    // TLVs come before the pair is registered, since registering can run updateOffset at once;
    // whatever the TLV handling stores is then in place for that computation.
    if (const uint32_t n = tlvBytes(msg, rx, KVT_PTP_V2_SYNC_LEN); n != 0)
        (void)kvt_PtpTlvAppendedHandle(stream, rx, msg->payload + KVT_PTP_V2_SYNC_LEN, n, 0);
    kvt_PtpTwoStepPairS pair{};
    if (kvt_PtpTwoStepRecordRegisterTx(stream, h.sequenceId, &rx->body.timestamp, h.correctionField,
                                       &h.sourcePortIdentity, &pair) == KVT_OK)
        twoStepPairUse(stream, pair);
    if (kvt_PtpProfileIs8021As(clock->config.profile))
        (void)kvt_Ptp802p1Ops().ptsfEvaluate(stream, KVT_PTP_V2_MSG_FOLLOW_UP, h.sequenceId);
    return h.messageLength;
}

// Answers with a Delay_Resp that returns the local receive time as T4. A negotiated unicast stream
// needs a live grant and no particular state; other streams must be in MASTER.
uint16_t kvt_PtpV2HandleDelayReq(kvt_PtpTaskMsgS *msg, kvt_PtpV2MsgS *rx, kvt_PtpStreamS *stream, kvt_PtpPortS *port)
{
    if (!argsOk(msg, rx, stream, port))
        return 0;
    const kvt_PtpV2MsgHeaderS &h = rx->header;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 3, "Stream %u: Received DELAY_REQ event - seqId[%u]", kvt_W(stream->handle),
                 kvt_W(h.sequenceId));
    if (uniNeg(stream, port)) {
        if (!txGrant(stream, KVT_PTP_CONTRACT_INDEX_DELAY_RESP))
            return ignored("Stream %lu: Ignored unicast Delay_Req (no contract).", stream);
    } else if (stream->state != KVT_PTP_STREAM_STATE_MASTER) {
        return ignored("Stream %u: Ignored Delay_Req (stream not in MASTER state).", stream);
    }
    if (correctionInvalid(stream, rx, "Stream %u: Ignored Delay_Req with invalid correctionField (0x%08X%08X)."))
        return 0;
    // With the mechanism disabled, no answer is sent, but the TLVs are still handled and the
    // message counts as used. The same holds when building or sending the answer fails.
    if (port->portDS.delayMechanism != KVT_PTP_DELAY_MECHANISM_DISABLED) {
        std::array<uint8_t, KVT_PTP_V2_MSG_BUILD_BUF_LEN> buf{};
        const uint16_t len = kvt_PtpV2MsgBuildForStream(stream, &h, &msg->rxTs, KVT_PTP_V2_MSG_DELAY_RESP, buf.data());
        if (len != 0 && sendGeneral(stream, port, buf.data(), len, KVT_PTP_V2_MSG_DELAY_RESP, FAULT_TX_DELAY_RESP))
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "Stream %u event: Send PTP_DELAY_RESP_MESSAGE Message", kvt_W(stream->handle));
    }
    eventTlvs(msg, rx, stream, KVT_PTP_V2_SYNC_LEN);
    return h.messageLength;
}

// Brings T4 back from the master. A multicast monitorTiming stream passes without the state and
// parent tests.
uint16_t kvt_PtpV2HandleDelayResp(kvt_PtpTaskMsgS *msg, kvt_PtpV2MsgS *rx, kvt_PtpStreamS *stream, kvt_PtpPortS *port)
{
    if (!argsOk(msg, rx, stream, port))
        return 0;
    kvt_PtpClockS *clock = clockOf(port);
    const kvt_PtpV2MsgHeaderS &h = rx->header;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 3, "Stream %u: Received PTP_DELAY_RESP event - seqId[%u]", kvt_W(stream->handle),
                 kvt_W(h.sequenceId));
    if (stream->config.unicast == KVT_TRUE) {
        if (port->config.unicastNegotiation.enabled == KVT_TRUE) {
            if (!rxContract(stream, KVT_PTP_CONTRACT_INDEX_DELAY_RESP))
                return ignored("Stream %lu: Ignored unicast Delay_Resp (no contract).", stream);
        } else if (!uncalOrSlave(stream)) {
            return ignored("Stream %lu: Ignored unicast Delay_Resp (stream not UNCALIBRATED or SLAVE).", stream);
        }
    } else if (stream->config.monitorTiming != KVT_TRUE && (!uncalOrSlave(stream) || !fromParent(clock, rx))) {
        return ignored("Stream %lu: Ignored multicast Delay_Resp.", stream);
    }
    // Multicast responses to other slaves arrive here too. Without this test their T4 could be
    // paired with this port's T3 for the same sequence id.
    if (kvt_PtpPortIdentityEqual(&rx->body.resp.requestingPortIdentity, &port->portDS.portIdentity) != KVT_TRUE)
        return ignored("Stream %u: Ignored Delay_Resp (wrong requestingPortIdentity).", stream);
    if (nanosecondsInvalid(stream, rx, rx->body.resp.timestamp))
        return 0;
    if (correctionInvalid(stream, rx, "Stream %u: Ignored Delay_Resp with invalid correctionField (0x%08X%08X)."))
        return 0;
    // Filed under the type of the request, with the request's sequence id, so it joins the record
    // that holds T3. The source identity travels along and becomes the master that updateDelay
    // compares with the Sync's.
    kvt_PtpTsRecordRegisterIngress(stream, &h.sourcePortIdentity, KVT_PTP_V2_MSG_DELAY_REQ, h.sequenceId,
                                  &rx->body.resp.timestamp, h.correctionField);
    if (h.logMessageInterval != KVT_PTP_LOG_INTERVAL_NONE) {
        // The slower of the master's interval and the configured minimum wins, as larger logs mean
        // longer intervals. With a minimum of -3, a master asking for 0 gets 0, while one asking
        // for -4 gets -3. The timer is started again only on a change, so ordinary responses do
        // not disturb it.
        const int8_t wanted = h.logMessageInterval > stream->config.logMinDelayReqInterval
                                  ? h.logMessageInterval
                                  : stream->config.logMinDelayReqInterval;
        int8_t &cur = stream->msgInterval[KVT_PTP_V2_MSG_DELAY_REQ].current;
        if (wanted != cur) {
            cur = wanted;
            kvt_PtpStreamTimerStart(stream, DELAY_REQ_TIMER);
        }
    }
    return h.messageLength;
}

// There is no state test: both ends of a link measure the peer delay, whichever of them is master.
// The receive time passed to the op is T2.
uint16_t kvt_PtpV2HandlePeerDelayReq(kvt_PtpTaskMsgS *msg, kvt_PtpV2MsgS *rx, kvt_PtpStreamS *stream,
                                     kvt_PtpPortS *port)
{
    if (!argsOk(msg, rx, stream, port))
        return 0;
    const kvt_PtpV2MsgHeaderS &h = rx->header;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 3, "Stream %u: Received PEER_DELAY_REQ event - seqId[%u]", kvt_W(stream->handle),
                 kvt_W(h.sequenceId));
    if (uniNeg(stream, port) && !txGrant(stream, KVT_PTP_CONTRACT_INDEX_PDELAY_RESP))
        return ignored("Stream %lu: Ignored unicast Peer_Delay_Req (no contract).", stream);
    if (correctionInvalid(stream, rx, "Stream %u: Ignored Peer_Delay_Req with invalid correctionField (0x%08X%08X)."))
        return 0;
    if (h.logMessageInterval != KVT_PTP_LOG_INTERVAL_NONE)
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "Stream %lu: Ignored PDelay_Request logMessageInterval value(0x%02X).",
                     kvt_W(stream->handle), kvt_W(static_cast<uint8_t>(h.logMessageInterval)));
    ops.issuePeerDelayResp(stream, &h, &msg->rxTs);
    eventTlvs(msg, rx, stream, KVT_PTP_V2_PDELAY_LEN);
    return h.messageLength;
}

// Brings the first part of the far end's answer and the local receive time T4.
uint16_t kvt_PtpV2HandlePdelayResp(kvt_PtpTaskMsgS *msg, kvt_PtpV2MsgS *rx, kvt_PtpStreamS *stream, kvt_PtpPortS *port)
{
    if (!argsOk(msg, rx, stream, port))
        return 0;
    kvt_PtpV2MsgHeaderS &h = rx->header;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 3, "Stream %u: Received PTP_PEER_DELAY_RESP event - seqId[%u]", kvt_W(stream->handle),
                 kvt_W(h.sequenceId));
    if (kvt_PtpPortIdentityEqual(&rx->body.resp.requestingPortIdentity, &port->portDS.portIdentity) != KVT_TRUE)
        return ignored("Stream %u: Ignored PDelay_Resp (wrong requestingPortIdentity).", stream);
    if (uniNeg(stream, port) && !rxContract(stream, KVT_PTP_CONTRACT_INDEX_PDELAY_RESP))
        return ignored("Stream %lu: Ignored unicastNeg PDelay_Resp (no active contract).", stream);
    if (nanosecondsInvalid(stream, rx, rx->body.resp.timestamp))
        return 0;
    if (correctionInvalid(stream, rx, "Stream %u: Ignored PDelay_Resp with invalid correctionField (0x%08X%08X)."))
        return 0;
    // T4 is a local receive time, so it needs the ingress compensation here. The correction is
    // part of the turnaround that updatePeerDelay subtracts, so adding the delay shortens the
    // measured round trip.
    h.correctionField = kvt_PtpTimeIntervalAdd(h.correctionField, stream->config.ingressDelay);
    kvt_PtpTsRecordRegisterPdelayResp(stream, rx, &msg->rxTs);
    if (h.logMessageInterval != KVT_PTP_LOG_INTERVAL_NONE)
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "Stream %lu: Ignored PDelay_Resp logMessageInterval value(0x%02X).",
                     kvt_W(stream->handle), kvt_W(static_cast<uint8_t>(h.logMessageInterval)));
    eventTlvs(msg, rx, stream, KVT_PTP_V2_PDELAY_LEN);
    return h.messageLength;
}

// Completes a two-step peer exchange with the responder's T3 or residence time. It applies the
// same identity and contract tests as the Pdelay_Resp, so both messages are admitted by the same
// rules.
uint16_t kvt_PtpV2HandlePdelayFollowUp(kvt_PtpTaskMsgS *msg, kvt_PtpV2MsgS *rx, kvt_PtpStreamS *stream,
                                       kvt_PtpPortS *port)
{
    if (!argsOk(msg, rx, stream, port))
        return 0;
    const kvt_PtpV2MsgHeaderS &h = rx->header;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 3, "Stream %u: Received PTP_PEER_DELAY_FOLLOWUP event - seqId[%u]", kvt_W(stream->handle),
                 kvt_W(h.sequenceId));
    if (kvt_PtpPortIdentityEqual(&rx->body.resp.requestingPortIdentity, &port->portDS.portIdentity) != KVT_TRUE)
        return ignored("Stream %u: Ignored PDelay_FollowUp (wrong requestingPortIdentity).", stream);
    if (uniNeg(stream, port) && !rxContract(stream, KVT_PTP_CONTRACT_INDEX_PDELAY_RESP))
        return ignored("Stream %lu: Ignored unicast PDelay_FollowUp (no active contract).", stream);
    if (nanosecondsInvalid(stream, rx, rx->body.resp.timestamp))
        return 0;
    if (correctionInvalid(stream, rx, "Stream %u: Ignored PDelay_FollowUp with invalid correctionField (0x%08X%08X)."))
        return 0;
    // The sequence id is what ties this to the earlier Pdelay_Resp. No ingressDelay is added, as
    // that was done with the Pdelay_Resp and a second addition would subtract it twice.
    kvt_PtpTsRecordRegisterPdelayFollowUp(stream, h.sequenceId, h.correctionField, &rx->body.resp.timestamp);
    return h.messageLength;
}
