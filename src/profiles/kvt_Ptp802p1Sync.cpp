/* IEEE 802.1AS profile: the neighbour rate ratio and propagation delay of
 * the peer-delay exchanges, the PTSF flags of lost messages, the clock's
 * Follow_Up information and the time transport of a time-aware relay. */
#include <cinttypes>
#include <cstring>

#include "kvt_Ptp802p1.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpTime.h"
#include "kvt_PtpTsRec.h"
#include "kvt_Trace.h"
#include "kvt_U64.h"

namespace {

// Turns the time stamps of peer-delay exchanges into a neighbour rate ratio and a link delay, and
// uses both to relay grandmaster time downstream. The rate ratio is computed first because the
// propagation delay reads it; the loss evaluation of a Pdelay_Resp_Follow_Up then reads both.
// These results live per port, with their validity flags mirrored in the port's own rateRatio
// record. Received Sync data waits in its stream and is copied to the clock while that stream is
// the grandmaster source. Packing a Follow_Up combines the clock's copy with the Sync's egress
// time, the upstream port's delay and the cumulative rate offset.
constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_PTP;
constexpr int64_t NS_PER_SEC = 1000000000LL;
constexpr uint32_t PDELAY_REQ_RING = KVT_PTP_V2_MSG_PDELAY_REQ;

// Yields NULL when any link from stream to port to clock is missing, so callers can pass the
// result straight to the clock-data lookup and test once.
kvt_PtpClockS *clockOfStream(const kvt_PtpStreamS *s)
{
    return s != nullptr && s->port != nullptr ? s->port->clock : nullptr;
}

/* A time stamp (sign in the top bit of the nanoseconds) in nanoseconds. */
int64_t tsNs(const kvt_TimeStampS &ts)
{
    // The seconds are 48 bits wide: the low 16 bits of hi sit above the 32 bits of lo. Anything
    // above those 16 bits is masked off.
    const uint64_t secs = (static_cast<uint64_t>(ts.secondsField.hi & 0xFFFF) << 32) | ts.secondsField.lo;
    // The sign bit is masked out here and applied to the whole value below, so it negates the
    // seconds too: 1 s and 500 ns with the sign bit set gives -1000000500.
    const int64_t magnitude =
        static_cast<int64_t>(secs) * NS_PER_SEC + static_cast<int64_t>(ts.nanosecondsField & KVT_PTP_TS_NS_MASK);
    return (ts.nanosecondsField & KVT_PTP_TS_SIGN_BIT) != 0 ? -magnitude : magnitude;
}

// True for a stamp that was not filled in. The sign bit is ignored, so a negative zero also counts
// as zero.
bool tsZero(const kvt_TimeStampS &ts)
{
    return ts.secondsField.hi == 0 && ts.secondsField.lo == 0 && (ts.nanosecondsField & KVT_PTP_TS_NS_MASK) == 0;
}

/* Nanoseconds to a scaled-nanosecond time interval. */
kvt_TimeIntervalT nsToInterval(int64_t ns)
{
    // One nanosecond is 65536 units, since the low 16 bits are a fraction. The cast to unsigned
    // comes before the shift so that negative values keep their two's complement form: -1 ns
    // becomes hi 0xFFFFFFFF, lo 0xFFFF0000.
    const uint64_t scaled = static_cast<uint64_t>(ns) << 16;
    return kvt_TimeIntervalT{static_cast<uint32_t>(scaled >> 32), static_cast<uint32_t>(scaled)};
}

/* The record of sequenceId's slot in the Pdelay_Req ring, or NULL. */
kvt_PtpTsRecordS *ringSlot(kvt_PtpStreamS *stream, uint32_t ring, uint16_t index)
{
    const kvt_PtpStreamTsRingsS &r = stream->ts;
    if (r.record[ring] == nullptr || r.numRecords == 0 || index >= r.numRecords)
        return nullptr;
    return &r.record[ring][index];
}

// Leaves cumulativeScaledRateOffset out of the comparison. That value moves with each new rate
// measurement, and counting it would report a grandmaster change to the event code for mere drift.
bool fuiSameButRate(const kvt_Ptp802p1FollowUpInfoS &a, const kvt_Ptp802p1FollowUpInfoS &b)
{
    return a.gmTimeBaseIndicator == b.gmTimeBaseIndicator && a.scaledLastGmFreqChange == b.scaledLastGmFreqChange &&
           memcmp(a.lastGmPhaseChange, b.lastGmPhaseChange, sizeof a.lastGmPhaseChange) == 0;
}

/* received + local scaled rate offsets, saturating: an invalid marker in
 * either wins (too high first). */
int32_t rateOffsetSum(int32_t in, int32_t local)
{
    // The two limits serve both as saturation bounds and as invalid markers, so they are tested
    // before adding. Otherwise a marker plus an offset of the opposite sign would come out as an
    // ordinary number.
    if (in == KVT_PTP_802P1_SCALED_TOO_HIGH || local == KVT_PTP_802P1_SCALED_TOO_HIGH)
        return KVT_PTP_802P1_SCALED_TOO_HIGH;
    if (in == KVT_PTP_802P1_SCALED_TOO_LOW || local == KVT_PTP_802P1_SCALED_TOO_LOW)
        return KVT_PTP_802P1_SCALED_TOO_LOW;
    // The sum is taken in 64 bits because two 32-bit offsets can exceed int32_t before the limits
    // are applied.
    const int64_t sum = static_cast<int64_t>(in) + local;
    // A sum that lands exactly on a limit is returned as the marker too, so a result strictly
    // between the limits is the sole form of a usable offset.
    if (sum >= KVT_PTP_802P1_SCALED_TOO_HIGH)
        return KVT_PTP_802P1_SCALED_TOO_HIGH;
    if (sum <= KVT_PTP_802P1_SCALED_TOO_LOW)
        return KVT_PTP_802P1_SCALED_TOO_LOW;
    return static_cast<int32_t>(sum);
}

// Writes the marker into the offsets as well as clearing both flags. The clock update adds
// scaledRateOffset without looking at rateRatioValid, so the marker is what carries the invalid
// state on into the cumulative offset.
void rateRatioInvalidate(kvt_PtpPortS *port, kvt_Ptp802p1RateRatioS &rr)
{
    rr.offsetPpb = KVT_PTP_802P1_SCALED_TOO_HIGH;
    rr.scaledRateOffset = KVT_PTP_802P1_SCALED_TOO_HIGH;
    rr.rateRatioValid = KVT_FALSE;
    port->rateRatio.rateRatioValid = KVT_FALSE;
}

// Logs the reason and hands the status back, so each refusal in the Follow_Up packing is a single
// return. sequenceId is that of the outgoing message, transportSeq that of the upstream Sync whose
// data was to be relayed.
kvt_StatusE packFailed(const kvt_PtpStreamS *stream, uint16_t sequenceId, uint16_t transportSeq, const char *why,
                       kvt_StatusE status)
{
    kvt_TraceLog(MOD, 4, "Stream %u: Pack 802.1as FOLLOWUP seqId %u, transportSeqId %u, FAILED %s (status %u)",
                 kvt_W(stream->handle), kvt_W(sequenceId), kvt_W(transportSeq), kvt_W(why), kvt_W(status));
    return status;
}

} // namespace

/* ---- Masks and peer data ---- */

void kvt_Ptp802p1StreamPtsfMaskInit(kvt_PtpStreamHandleT streamHandle)
{
    // Sets the mask to 1 for the listed flags and leaves the masks of other flags as they are.
    for (kvt_PtsfFlagE f : {KVT_PTSF_LOSS_SYNC, KVT_PTSF_LOSS_FOLLOW_UP, KVT_PTSF_TIMEOUT, KVT_PTSF_MAIN,
                            KVT_PTSF_PDELAY_MULTIPLE_RESPONSES_RECEIVED, KVT_PTSF_PDELAY_ABOVE_THRESHOLD,
                            KVT_PTSF_PDELAY_ALLOWED_LOST_RESPONSES, KVT_PTSF_AS_CAPABLE, KVT_PTSF_PDELAY_RATIO_INVALID})
        kvt_PtsfMaskSet(streamHandle, f, 1);
}

// Used when too many peer-delay responses are lost. It clears flags in both places where they are
// kept, the profile's port data and the port's rateRatio record; the last measured numbers stay,
// so readers have to go by the flags.
void kvt_Ptp802p1StreamInvalidatePeerData(kvt_PtpStreamS *stream)
{
    // A non-NULL result stands for the whole chain: the code below uses stream and stream->port
    // without testing them again.
    kvt_Ptp802p1PortDataS *p = stream != nullptr ? kvt_Ptp802p1PortData(stream->port) : nullptr;
    if (p == nullptr)
        return;
    kvt_TraceLog(MOD, 3, "kvt_Ptp802p1StreamInvalidatePeerData: Stream %u", kvt_W(stream->handle));
    p->rateRatio.rateRatioValid = KVT_FALSE;
    p->propDelay.propDelayValid = KVT_FALSE;
    stream->port->rateRatio.rateRatioValid = KVT_FALSE;
    stream->port->rateRatio.propDelayValid = KVT_FALSE;
}

/* ---- Neighbour rate ratio ---- */

kvt_StatusE kvt_Ptp802p1ComputePdelayRateRatio(kvt_PtpStreamS *stream)
{
    static constexpr const char *fn = "kvt_Ptp802p1ComputePdelayRateRatio";
    kvt_Ptp802p1StreamDataS *d = kvt_Ptp802p1StreamData(stream);
    kvt_Ptp802p1PortDataS *p = d != nullptr ? kvt_Ptp802p1PortData(stream->port) : nullptr;
    if (p == nullptr)
        return KVT_NOT_SUPPORTED;
    kvt_Ptp802p1RateRatioS &rr = p->rateRatio;
    // Switching the computation off clears the valid flags and leaves the stored offsets alone,
    // unlike the failure paths below, which also write the marker.
    if (d->computeNeighborRateRatio == KVT_FALSE) {
        rr.rateRatioValid = KVT_FALSE;
        stream->port->rateRatio.rateRatioValid = KVT_FALSE;
        kvt_TraceLog(MOD, 3, "%s: Stream %u: computeNeighborRateRatio is FALSE, invalidating", kvt_W(fn),
                     kvt_W(stream->handle));
        return KVT_OK;
    }
    const uint16_t numRecords = stream->ts.numRecords;
    const uint32_t span = stream->port->config.numRateRatioPkts;
    /* The earlier record must be another record of the ring: a span of the
     * ring's size or more would name the latest record itself or one that
     * has been overwritten. */
    if (span == 0 || span >= numRecords) {
        kvt_TraceLog(MOD, 2, "%s: Stream %u: numRateRatioPkts %u does not fit %u time-stamp records", kvt_W(fn),
                     kvt_W(stream->handle), kvt_W(span), kvt_W(numRecords));
        rateRatioInvalidate(stream->port, rr);
        return KVT_PARAMETER_INVALID;
    }
    // The newest exchange is the end of the interval. The propagation delay starts from the same
    // lastIndex, so both describe the same exchange as long as the ring has not advanced between
    // the two calls.
    const uint16_t idxN = stream->ts.lastIndex[PDELAY_REQ_RING];
    // numRecords is added before subtracting so that the unsigned arithmetic cannot go below zero.
    // With 8 records, a span of 3 and the latest index 1, this gives (1 + 8 - 3) % 8 = 6.
    const uint16_t idx0 = static_cast<uint16_t>((idxN + numRecords - span) % numRecords);
    const kvt_PtpTsRecordS *rn = ringSlot(stream, PDELAY_REQ_RING, idxN);
    const kvt_PtpTsRecordS *r0 = ringSlot(stream, PDELAY_REQ_RING, idx0);
    if (rn == nullptr || r0 == nullptr) {
        rateRatioInvalidate(stream->port, rr);
        return KVT_INVALID_POINTER;
    }
    // Both sequence numbers are stored before the time stamps are checked, so after a failure they
    // still tell which pair of exchanges was tried.
    rr.sequenceIdN = rn->sequenceId;
    rr.sequenceId0 = r0->sequenceId;
    // Without a T3 in the newest record there is no end point for the peer's interval. This ends
    // as KVT_OK with an invalid ratio because it depends on how the peer sends its responses.
    if (tsZero(rn->t3Corrected)) {
        kvt_TraceLog(MOD, 2, "%s: Stream %u: Warning peer is using 2-step resident mode. Cannot compute ratio",
                     kvt_W(fn), kvt_W(stream->handle));
        rateRatioInvalidate(stream->port, rr);
        return KVT_OK;
    }
    // The older record needs both its T3 and its T4. A zero in either would turn the interval into
    // an absolute time and give a meaningless ratio.
    if (tsZero(r0->t3Corrected) || tsZero(r0->ingress)) {
        kvt_TraceLog(MOD, 2,
                     "kvt_Ptp802p1ComputePdelayRateRatio: Stream %u: Peer_Delay_Resp timestamps T3_0 (txT3Corr) "
                     "%u.%09u or T4_0 (rxTs) %u.%09u not available (seqId_0 %u)",
                     kvt_W(stream->handle), kvt_W(r0->t3Corrected.secondsField.lo),
                     kvt_W(r0->t3Corrected.nanosecondsField & KVT_PTP_TS_NS_MASK), kvt_W(r0->ingress.secondsField.lo),
                     kvt_W(r0->ingress.nanosecondsField & KVT_PTP_TS_NS_MASK), kvt_W(r0->sequenceId));
        rateRatioInvalidate(stream->port, rr);
        return KVT_OK;
    }
    // The peer's interval is the numerator and the local one the denominator, so a positive offset
    // means that the neighbour's clock runs faster than the local one.
    kvt_PtpTimeStampSub(&rr.numerator, &rn->t3Corrected, &r0->t3Corrected);
    kvt_PtpTimeStampSub(&rr.denominator, &rn->ingress, &r0->ingress);
    // Two equal T3 values mean that the peer's time did not advance between the exchanges, so
    // nothing can be said about its rate.
    if (tsZero(rr.numerator)) {
        kvt_TraceLog(MOD, 2, "%s: Stream %u: No change in T3 (txT3Corr), ratio invalid", kvt_W(fn),
                     kvt_W(stream->handle));
        rateRatioInvalidate(stream->port, rr);
        return KVT_OK;
    }
    uint32_t overflow = 0;
    // The ratio is expressed as its distance from 1 in parts per billion. A T3 interval of
    // 1.000000100 s over a T4 interval of 1 s gives 100.
    const int32_t ppb = kvt_PtpTimeStampRatioPpb(&rr.numerator, &rr.denominator, &overflow);
    kvt_TraceLog(MOD, 3, "%s: Stream %u: T3 interval %u.%09u (seqId %u..%u)", kvt_W(fn), kvt_W(stream->handle),
                 kvt_W(rr.numerator.secondsField.lo), kvt_W(rr.numerator.nanosecondsField), kvt_W(rr.sequenceId0),
                 kvt_W(rr.sequenceIdN));
    kvt_TraceLog(MOD, 3, "%s: Stream %u: T4 interval %u.%09u", kvt_W(fn), kvt_W(stream->handle),
                 kvt_W(rr.denominator.secondsField.lo), kvt_W(rr.denominator.nanosecondsField));
    kvt_TraceLog(MOD, 4, "%s: Stream %u: rate offset %d ppb (overflow %u)", kvt_W(fn), kvt_W(stream->handle),
                 kvt_W(ppb), kvt_W(overflow));
    // The measured offset is kept even when the limits below reject it; in that case
    // scaledRateOffset holds a marker and rateRatioValid is false.
    rr.offsetPpb = ppb;
    // Overflow is tested first because ppb cannot be relied on then, and it is treated as too
    // high.
    if (overflow != 0 || ppb > KVT_PTP_802P1_PPB_LIMIT) {
        rr.scaledRateOffset = KVT_PTP_802P1_SCALED_TOO_HIGH;
        rr.rateRatioValid = KVT_FALSE;
    } else if (ppb < -KVT_PTP_802P1_PPB_LIMIT) {
        rr.scaledRateOffset = KVT_PTP_802P1_SCALED_TOO_LOW;
        rr.rateRatioValid = KVT_FALSE;
    } else {
        // Multiplying after the limit check keeps the product within the range bounded by
        // KVT_PTP_802P1_PPB_LIMIT.
        rr.scaledRateOffset = ppb * KVT_PTP_802P1_SCALED_PER_PPB;
        rr.rateRatioValid = KVT_TRUE;
    }
    stream->port->rateRatio.rateRatioValid = rr.rateRatioValid;
    // The same offset as a plain factor: 100 ppb becomes 1.0000001. It is written for rejected
    // offsets too, so it has to be read together with the flag set on the line before.
    stream->port->rateRatio.neighborRateRatio = 1.0 + static_cast<double>(ppb) / 1e9;
    return KVT_OK;
}

/* ---- Neighbour propagation delay ---- */

kvt_StatusE kvt_Ptp802p1ComputeNeighborPropDelay(kvt_PtpStreamS *stream)
{
    static constexpr const char *fn = "kvt_Ptp802p1ComputeNeighborPropDelay";
    kvt_Ptp802p1StreamDataS *d = kvt_Ptp802p1StreamData(stream);
    kvt_Ptp802p1PortDataS *p = d != nullptr ? kvt_Ptp802p1PortData(stream->port) : nullptr;
    if (p == nullptr)
        return KVT_NOT_SUPPORTED;
    kvt_Ptp802p1PropDelayS &pd = p->propDelay;
    // Both flags are cleared before anything is checked, so each early return below leaves the
    // delay marked invalid.
    pd.propDelayValid = KVT_FALSE;
    stream->port->rateRatio.propDelayValid = KVT_FALSE;
    if (d->computeNeighborPropDelay == KVT_FALSE || p->rateRatio.rateRatioValid == KVT_FALSE) {
        kvt_TraceLog(MOD, 3, "%s: Stream %u: computeNeighborPropDelay %d or rateRatioValid %d, invalidating", kvt_W(fn),
                     kvt_W(stream->handle), kvt_W(d->computeNeighborPropDelay), kvt_W(p->rateRatio.rateRatioValid));
        return KVT_OK;
    }
    const uint16_t idx = stream->ts.lastIndex[PDELAY_REQ_RING];
    const kvt_PtpTsRecordS *r = ringSlot(stream, PDELAY_REQ_RING, idx);
    if (r == nullptr)
        return KVT_INVALID_POINTER;
    // A zero T2 or T3 would make the peer's turnaround time an absolute time instead of a short
    // interval.
    if (tsZero(r->t2) || tsZero(r->t3Corrected)) {
        kvt_TraceLog(MOD, 2,
                     "kvt_Ptp802p1ComputeNeighborPropDelay: Stream %u: Error remote P2P timestamps zero T2 %u.%09u or "
                     "T3 %u.%09u (idx %d). Peer may be 2-step resident mode.",
                     kvt_W(stream->handle), kvt_W(r->t2.secondsField.lo), kvt_W(r->t2.nanosecondsField),
                     kvt_W(r->t3Corrected.secondsField.lo), kvt_W(r->t3Corrected.nanosecondsField), kvt_W(idx));
        return KVT_OK;
    }
    if (tsZero(r->egress) || tsZero(r->ingress)) {
        kvt_TraceLog(MOD, 2,
                     "kvt_Ptp802p1ComputeNeighborPropDelay: Stream %u: Error local P2P timestamps zero T1 %u.%09u or "
                     "T4 %u.%09u (idx %d)",
                     kvt_W(stream->handle), kvt_W(r->egress.secondsField.lo),
                     kvt_W(r->egress.nanosecondsField), kvt_W(r->ingress.secondsField.lo),
                     kvt_W(r->ingress.nanosecondsField), kvt_W(idx));
        return KVT_OK;
    }
    // l is the whole round trip by the local clock, from sending the request to receiving the
    // response. rr is the part of it that the peer spent, by the peer's clock. What remains was
    // spent on the link, and half of that is one direction.
    const int64_t l = tsNs(r->ingress) - tsNs(r->egress);
    const int64_t rr = tsNs(r->t3Corrected) - tsNs(r->t2);
    const int64_t dl = (l - rr) / 2;
    pd.sequenceId = r->sequenceId;
    // Turnarounds of a second or more are not corrected for rate. The raw half difference is
    // clamped to 32 bits and stored for display, while the flags stay false. The bound also keeps
    // the products below within 64 bits: under 1e9 ns times a 32-bit ppb value stays below 2.2e18.
    if (l >= NS_PER_SEC || rr >= NS_PER_SEC || l <= -NS_PER_SEC || rr <= -NS_PER_SEC) {
        pd.neighborPropDelay = static_cast<int32_t>(dl < INT32_MIN ? INT32_MIN : dl > INT32_MAX ? INT32_MAX : dl);
        pd.localPropDelay = pd.neighborPropDelay;
        kvt_TraceLog(MOD, 3, "%s: Stream %u: turnaround of a second or more (L %d ns, R %d ns)", kvt_W(fn),
                     kvt_W(stream->handle), kvt_W(static_cast<int32_t>(l / 1000)), kvt_W(static_cast<int32_t>(rr / 1000)));
        return KVT_OK;
    }
    const int64_t ppb = p->rateRatio.offsetPpb;
    // Half the round trip is scaled by the rate offset, giving the delay in the neighbour's time.
    // With l = 10000400 ns, rr = 10000000 ns and 1000 ppb, dl is 200 and the correction 10000400 *
    // 1000 / 2e9 = 5, so 205 ns.
    const int64_t neighbor = dl + l * ppb / (2 * NS_PER_SEC);
    // The same delay in local time, corrected with the peer's turnaround instead. This is the
    // value that the relay adds to the residence time, because that is measured by the local
    // clock.
    const int64_t local = dl + rr * ppb / (2 * NS_PER_SEC);
    // Neither cast loses bits: dl stays under 1e9 in size and the correction under 2^30, which
    // together fit in 32 bits.
    pd.neighborPropDelay = static_cast<int32_t>(neighbor);
    pd.localPropDelay = static_cast<int32_t>(local);
    // Negative delays within one second are accepted as valid, since small ones can come from
    // time-stamp noise or an asymmetric link. The threshold flag in the loss evaluation goes by
    // the magnitude.
    pd.propDelayValid = neighbor < NS_PER_SEC && neighbor > -NS_PER_SEC ? KVT_TRUE : KVT_FALSE;
    stream->port->rateRatio.propDelayValid = pd.propDelayValid;
    stream->port->rateRatio.neighborPropDelay = nsToInterval(neighbor);
    kvt_TraceLog(MOD, 3, "%s: Stream %u: neighborPropDelay %d ns (seqId %u)", kvt_W(fn), kvt_W(stream->handle),
                 kvt_W(pd.neighborPropDelay), kvt_W(pd.sequenceId));
    if (pd.localPropDelay != pd.neighborPropDelay)
        kvt_TraceLog(MOD, 3, "%s: Stream %u: localPropDelay %d ns", kvt_W(fn), kvt_W(stream->handle),
                     kvt_W(pd.localPropDelay));
    return KVT_OK;
}

// Gives the link delay in the grandmaster's time. The output is zeroed before the other checks, so
// a failing call leaves zero there once the pointer itself is valid.
kvt_StatusE kvt_Ptp802p1ComputeNeighborPropDelayGm(kvt_PtpStreamS *stream, kvt_TimeIntervalT *delay)
{
    if (delay == nullptr)
        return KVT_INVALID_POINTER;
    *delay = kvt_TimeIntervalT{};
    const kvt_Ptp802p1PortDataS *p = stream != nullptr ? kvt_Ptp802p1PortData(stream->port) : nullptr;
    const kvt_Ptp802p1ClockDataS *c = p != nullptr ? kvt_Ptp802p1ClockData(stream->port->clock) : nullptr;
    if (c == nullptr)
        return KVT_NOT_SUPPORTED;
    if (p->propDelay.propDelayValid == KVT_FALSE)
        return KVT_DATA_ERROR;
    kvt_BooleanE valid = KVT_FALSE;
    // Reads the clock's cumulative offset, which kvt_Ptp802p1FollowUpInfoTlvUpdateClock must have
    // brought up to date. An offset that the conversion reports as invalid ends the call with
    // KVT_OPERATION_FAILED.
    const int64_t ppb = kvt_Ptp802p1ScaledRateOffsetToPpb(c->egress.cumulativeScaledRateOffset, &valid);
    if (valid == KVT_FALSE)
        return KVT_OPERATION_FAILED;
    const int64_t local = p->propDelay.localPropDelay;
    // The integer division drops fractions of a nanosecond. A local delay of 500000 ns at 2000 ppb
    // grows by 1 to 500001 ns, while 1000 ns at 100 ppb stays 1000.
    const int64_t ns = local + local * ppb / NS_PER_SEC;
    *delay = nsToInterval(ns);
    kvt_TraceLog(MOD, 4, "kvt_Ptp802p1ComputeNeighborPropDelayGm: Stream %u: %d ns (local %d ns, %d ppb)",
                 kvt_W(stream->handle), kvt_W(static_cast<int32_t>(ns)), kvt_W(static_cast<int32_t>(local)),
                 kvt_W(static_cast<int32_t>(ppb)));
    return KVT_OK;
}

/* ---- Lost messages ---- */

kvt_StatusE kvt_Ptp802p1PtsfEvaluate(kvt_PtpStreamS *stream, uint32_t messageType, uint16_t sequenceId)
{
    static constexpr const char *fn = "kvt_Ptp802p1PtsfEvaluate";
    kvt_Ptp802p1StreamDataS *d = kvt_Ptp802p1StreamData(stream);
    kvt_Ptp802p1PortDataS *p = d != nullptr ? kvt_Ptp802p1PortData(stream->port) : nullptr;
    if (p == nullptr) {
        kvt_TraceAlways("%s: NULL Pointer passed", kvt_W(fn));
        return KVT_INVALID_POINTER;
    }
    const kvt_Ptp802p1PortSettingsS *settings = kvt_Ptp802p1PortSettings(&stream->port->config);
    // The cast wraps the number as the protocol does: the one before 0 is 65535.
    const uint16_t previous = static_cast<uint16_t>(sequenceId - 1);
    switch (messageType) {
    case KVT_PTP_V2_MSG_PDELAY_REQ: {
        kvt_PtpTsRecordS *r = nullptr;
        /* A look only: the ring's last index stays on the latest exchange. */
        const uint16_t slot = static_cast<uint16_t>(previous & stream->ts.indexMask);
        r = ringSlot(stream, PDELAY_REQ_RING, slot);
        if (r == nullptr) {
            kvt_TraceLog(MOD, 2, "%s: Stream %u: Could not get tsRecord for pDelay seqId %d", kvt_W(fn),
                         kvt_W(stream->handle), kvt_W(previous));
            return KVT_TABLE_ENTRY_NOT_FOUND;
        }
        // An unused record, one that holds another exchange, or one marked complete is no evidence
        // of a lost response.
        if (r->flags == 0 || r->sequenceId != previous || (r->flags & KVT_PTP_TS_FLAG_COMPLETE) != 0)
            return KVT_OK;
        // The counter stops at its maximum, since wrapping to 0 would make a long outage look like
        // a recovery.
        if (p->lostResponses != 0xFFFFFFFFu)
            p->lostResponses++;
        kvt_TraceLog(MOD, 2,
                     "%s: Stream %u: Peer Delay Response was lost for message with seqid %u. Number of lost responses "
                     "%u, allowed %u",
                     kvt_W(fn), kvt_W(stream->handle), kvt_W(previous), kvt_W(p->lostResponses),
                     kvt_W(settings->allowedLostResponses));
        // The allowed number itself is still tolerated: with 3 allowed, the fourth loss in a row
        // raises the flag and drops the peer's rate ratio and delay.
        if (p->lostResponses > settings->allowedLostResponses) {
            kvt_PtsfFlagSet(stream->handle, KVT_PTSF_PDELAY_ALLOWED_LOST_RESPONSES, 1);
            kvt_Ptp802p1StreamInvalidatePeerData(stream);
        }
        return KVT_OK;
    }
    case KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP: {
        // The flag follows the ratio's current state in both directions, so the ratio and the
        // delay have to be computed before this evaluation.
        kvt_PtsfFlagSet(stream->handle, KVT_PTSF_PDELAY_RATIO_INVALID, p->rateRatio.rateRatioValid == KVT_FALSE);
        const int64_t delay = p->propDelay.neighborPropDelay;
        // The delay is widened to 64 bits first, so negating the smallest 32-bit value cannot
        // overflow.
        const int64_t magnitude = delay < 0 ? -delay : delay;
        kvt_PtsfFlagSet(stream->handle, KVT_PTSF_PDELAY_ABOVE_THRESHOLD,
                        magnitude > static_cast<int64_t>(settings->neighborPropDelayThresh));
        kvt_PtsfFlagSet(stream->handle, KVT_PTSF_PDELAY_ALLOWED_LOST_RESPONSES, 0);
        kvt_PtsfFlagSet(stream->handle, KVT_PTSF_PDELAY_MULTIPLE_RESPONSES_RECEIVED, 0);
        // A completed exchange starts the count afresh, which makes it a count of losses in a row.
        p->lostResponses = 0;
        return KVT_OK;
    }
    case KVT_PTP_V2_MSG_SYNC: {
        const uint8_t timeout = stream->config.syncReceiptTimeout;
        // A receipt timeout of 0 switches the check off, and without two-step records there is
        // nothing to pair a Follow_Up with.
        if (timeout == 0 || stream->ts.twoStep == nullptr || stream->ts.numTwoStep == 0)
            return KVT_OK;
        const kvt_PtpTwoStepRecordS &r = stream->ts.twoStep[previous & stream->ts.twoStepIndexMask];
        if (r.flags == 0 || r.sequenceId != previous || (r.flags & KVT_PTP_TWO_STEP_FLAG_PAIRED) != 0)
            return KVT_OK;
        if (d->followUpLost != 0xFFFFFFFFu)
            d->followUpLost++;
        kvt_TraceLog(MOD, 2, "%s: Stream %u: FOLLOWUP was lost for SYNC with seqid %u. Number lost %u, allowed %u",
                     kvt_W(fn), kvt_W(stream->handle), kvt_W(previous), kvt_W(d->followUpLost), kvt_W(timeout - 1));
        // With a timeout of 3 the third unpaired Sync raises the flag, which matches the allowed
        // number of 2 in the log. The best-master selection is then run again, since this stream
        // may no longer be fit to be the source.
        if (d->followUpLost >= timeout) {
            kvt_PtsfFlagSet(stream->handle, KVT_PTSF_LOSS_FOLLOW_UP, 1);
            kvt_PtpEventClockBmcaUpdate(stream->port->clock, 0);
        }
        return KVT_OK;
    }
    case KVT_PTP_V2_MSG_FOLLOW_UP: {
        if (stream->ts.twoStep == nullptr || stream->ts.numTwoStep == 0)
            return KVT_OK;
        const kvt_PtpTwoStepRecordS &r = stream->ts.twoStep[sequenceId & stream->ts.twoStepIndexMask];
        // The loss count is cleared just when this Follow_Up was really paired with its Sync. One
        // whose record was reused or is still unpaired leaves count and flag as they are.
        if (r.sequenceId == sequenceId && (r.flags & KVT_PTP_TWO_STEP_FLAG_PAIRED) != 0) {
            d->followUpLost = 0;
            kvt_PtsfFlagSet(stream->handle, KVT_PTSF_LOSS_FOLLOW_UP, 0);
        }
        return KVT_OK;
    }
    default:
        kvt_TraceLog(MOD, 2, "%s: Stream %u: Unsupported message type %d", kvt_W(fn), kvt_W(stream->handle),
                     kvt_W(messageType));
        return KVT_INVALID_OPERATION;
    }
}

/* ---- The clock's Follow_Up information ---- */

kvt_StatusE kvt_Ptp802p1FollowUpInfoTlvUpdateClock(kvt_PtpClockS *clock)
{
    static constexpr const char *fn = "kvt_Ptp802p1FollowUpInfoTlvUpdateClock";
    kvt_Ptp802p1ClockDataS *c = kvt_Ptp802p1ClockData(clock);
    if (c == nullptr)
        return KVT_NOT_SUPPORTED;
    // Stays NULL for any other kind of source, which leads to the local data below.
    kvt_PtpStreamS *gm = clock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_STREAM ? clock->gmStream : nullptr;
    const kvt_Ptp802p1StreamDataS *sd = kvt_Ptp802p1StreamData(gm);
    const kvt_Ptp802p1PortDataS *pd = sd != nullptr ? kvt_Ptp802p1PortData(gm->port) : nullptr;
    kvt_Ptp802p1FollowUpInfoS source{};
    uint32_t streamHandle = KVT_PTP_STREAM_HANDLE_NONE;
    if (pd != nullptr) {
        source = sd->rxFollowUpInfo;
        c->egress = sd->rxFollowUpInfo;
        // Each relay adds the rate offset to its upstream neighbour, so the sum leads back to the
        // grandmaster. An incoming 100 and a local 50 give 150, and an invalid marker on either
        // side carries over.
        c->egress.cumulativeScaledRateOffset =
            rateOffsetSum(sd->rxFollowUpInfo.cumulativeScaledRateOffset, pd->rateRatio.scaledRateOffset);
        streamHandle = gm->handle;
        kvt_TraceLog(MOD, 4, "%s: using best stream %d (scaledRateOffset in=%d, local=%d, out=%d)", kvt_W(fn),
                     kvt_W(gm->handle), kvt_W(sd->rxFollowUpInfo.cumulativeScaledRateOffset),
                     kvt_W(pd->rateRatio.scaledRateOffset), kvt_W(c->egress.cumulativeScaledRateOffset));
    } else {
        source = c->local;
        c->egress = c->local;
        kvt_TraceLog(MOD, 4, "%s: using local clock data", kvt_W(fn));
    }
    if (c->sourceValid == KVT_FALSE || !fuiSameButRate(c->source, source)) {
        // The old value is copied first because c->source is overwritten before the event is
        // raised. The event can then report both states while the clock already holds the new one.
        const kvt_Ptp802p1FollowUpInfoS before = c->source;
        c->source = source;
        c->sourceValid = KVT_TRUE;
        kvt_PtpEventFollowUpInfoChange(clock, streamHandle, &before, &source);
    } else {
        // No event here, but the record is still stored because its rate offset may have changed.
        c->source = source;
    }
    return KVT_OK;
}

/* ---- Time transport ---- */

kvt_StatusE kvt_Ptp802p1StreamTimeTransportRx(kvt_PtpStreamS *stream, const kvt_TimeStampS *origin,
                                              const kvt_TimeStampS *rxTs, const kvt_TimeIntervalT *correction,
                                              uint16_t sequenceId)
{
    kvt_Ptp802p1StreamDataS *d = kvt_Ptp802p1StreamData(stream);
    if (d == nullptr)
        return KVT_NOT_SUPPORTED;
    if (origin == nullptr || rxTs == nullptr || correction == nullptr)
        return KVT_INVALID_POINTER;
    kvt_Ptp802p1TimeTransportS &t = d->timeTransport;
    t.sequenceId = sequenceId;
    t.preciseOriginTimestamp = *origin;
    t.correctionField = *correction;
    t.rxTs = *rxTs;
    t.valid = KVT_TRUE;
    kvt_TraceLog(MOD, 4, "Stream %u: 802.1as time transport seqId %u origin %u.%09u", kvt_W(stream->handle),
                 kvt_W(sequenceId), kvt_W(origin->secondsField.lo), kvt_W(origin->nanosecondsField));
    kvt_PtpClockS *clock = clockOfStream(stream);
    // Just the stream that the clock follows may replace the clock's copy; another stream's data
    // would mix two time sources.
    if (clock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_STREAM && clock->gmStream == stream)
        return kvt_Ptp802p1ClockTimeTransportUpdate(clock);
    return KVT_OK;
}

kvt_StatusE kvt_Ptp802p1ClockTimeTransportUpdate(kvt_PtpClockS *clock)
{
    kvt_Ptp802p1ClockDataS *c = kvt_Ptp802p1ClockData(clock);
    if (c == nullptr)
        return KVT_NOT_SUPPORTED;
    const kvt_Ptp802p1StreamDataS *sd =
        clock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_STREAM ? kvt_Ptp802p1StreamData(clock->gmStream) : nullptr;
    // The whole record is copied, its valid flag included, so a newly chosen stream without data
    // yet makes the clock's copy invalid as well.
    if (sd != nullptr) {
        c->timeTransport = sd->timeTransport;
        const kvt_Ptp802p1TimeTransportS &t = c->timeTransport;
        kvt_TraceLog(MOD, 4, "Updated Clock 802.1as time transport data from stream %u (valid %u, origin TS %u.%09u, CF 0x%08x%08x)",
                     kvt_W(clock->gmStream->handle), kvt_W(t.valid), kvt_W(t.preciseOriginTimestamp.secondsField.lo),
                     kvt_W(t.preciseOriginTimestamp.nanosecondsField), kvt_W(t.correctionField.hi),
                     kvt_W(t.correctionField.lo));
        return KVT_OK;
    }
    // Without an upstream stream there is nothing to relay. Clearing the flag makes the Follow_Up
    // packing refuse with KVT_NOT_RUNNING instead of reusing data from an earlier source.
    c->timeTransport.valid = KVT_FALSE;
    if (clock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_CLOCK || clock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_VIRTUAL_PORT)
        kvt_TraceLog(MOD, 4, "Updated Clock 802.1as time transport data from local clock data");
    else
        kvt_TraceLog(MOD, 4, "Updated Clock 802.1as time transport data from external data");
    return KVT_OK;
}

// Tells whether time may be passed on over this stream and, when reason is given, why not. The
// text is a string literal, so the caller may keep the pointer and must not free it.
kvt_BooleanE kvt_Ptp802p1TimeTransportCheck(kvt_PtpStreamS *stream, const char **reason)
{
    const char *why = "OK";
    kvt_BooleanE ok = KVT_TRUE;
    kvt_PtpClockS *clock = clockOfStream(stream);
    const kvt_Ptp802p1ClockDataS *c = kvt_Ptp802p1ClockData(clock);
    if (c == nullptr) {
        why = "not an 802.1AS stream";
        ok = KVT_FALSE;
    } else if (clock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_STREAM && clock->gmStream != nullptr) {
        const kvt_PtpStreamHandleT gm = clock->gmStream->handle;
        struct Rule {
            bool refuse;
            const char *text;
        };
        // Listed by precedence: all conditions are read when the array is built, and the first one
        // that holds supplies the reason. A stream whose own asCapable flag is raised therefore
        // reports that before any trouble on the best stream.
        const Rule rules[] = {
            {kvt_PtsfFlagGet(stream->handle, KVT_PTSF_AS_CAPABLE) != 0, "PTSF-asCapable raised"},
            {c->timeTransport.valid == KVT_FALSE, "no valid time transport data"},
            {kvt_PtsfFlagGet(gm, KVT_PTSF_LOSS_SYNC) != 0, "PTSF-lossSync raised on best stream"},
            {kvt_PtsfFlagGet(gm, KVT_PTSF_LOSS_FOLLOW_UP) != 0, "PTSF-lossFollowup raised on best stream"},
            {kvt_PtsfFlagGet(gm, KVT_PTSF_AS_CAPABLE) != 0, "PTSF-asCapable raised on best stream"},
        };
        for (const Rule &r : rules)
            if (r.refuse) {
                why = r.text;
                ok = KVT_FALSE;
                break;
            }
    } else if (clock->parentDS.grandmasterPriority1 == 255) {
        why = "not gmCapable no gmPresent";
        ok = KVT_FALSE;
    } else if (kvt_PtsfFlagGet(stream->handle, KVT_PTSF_AS_CAPABLE) != 0) {
        why = "PTSF-asCapable raised";
        ok = KVT_FALSE;
    }
    if (reason != nullptr)
        *reason = why;
    return ok;
}

// Fills in origin and correction for the Follow_Up of an already sent Sync. Both outputs are
// written at the very end, so a refusal leaves the caller's values as they were.
kvt_StatusE kvt_Ptp802p1FollowUpInfoTlvPack(kvt_PtpStreamS *stream, uint16_t sequenceId, kvt_TimeStampS *origin,
                                            kvt_U64S *correctionField)
{
    kvt_PtpClockS *clock = clockOfStream(stream);
    const kvt_Ptp802p1ClockDataS *c = kvt_Ptp802p1ClockData(clock);
    if (c == nullptr || origin == nullptr || correctionField == nullptr)
        return KVT_INVALID_POINTER;
    const kvt_Ptp802p1TimeTransportS &t = c->timeTransport;
    // The clock's data is invalid until a followed stream has received a complete Sync, and again
    // when the source is no longer a stream.
    if (t.valid == KVT_FALSE)
        return packFailed(stream, sequenceId, t.sequenceId, "no upstream data", KVT_NOT_RUNNING);
    /* The Sync's egress time on this stream. */
    const kvt_PtpTsRecordS *sync =
        stream->ts.record[KVT_PTP_V2_MSG_SYNC] != nullptr
            ? &stream->ts.record[KVT_PTP_V2_MSG_SYNC][sequenceId & stream->ts.indexMask]
            : nullptr;
    // The ring slot is shared by sequence numbers that differ by a multiple of its size, so the
    // stored number proves that the egress time belongs to this Sync.
    if (sync == nullptr || sync->sequenceId != sequenceId)
        return packFailed(stream, sequenceId, t.sequenceId, "residenceTime invalid", KVT_PARAMETER_INVALID);
    // The residence time: from the upstream Sync's arrival to this Sync's departure, both by the
    // local clock. Zero, negative or a second and more means that the two stamps do not belong
    // together.
    int64_t sum = tsNs(sync->egress) - tsNs(t.rxTs);
    if (sum <= 0 || sum >= NS_PER_SEC)
        return packFailed(stream, sequenceId, t.sequenceId, "residenceTime invalid", KVT_PARAMETER_INVALID);
    kvt_PtpStreamS *gm = clock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_STREAM ? clock->gmStream : nullptr;
    if (gm != nullptr) {
        const kvt_Ptp802p1PortDataS *gp = kvt_Ptp802p1PortData(gm->port);
        // The link delay is that of the upstream port, not of the port sending here. If it is not
        // valid, the message is refused instead of being sent with the delay left out.
        if (gp == nullptr || gp->propDelay.propDelayValid == KVT_FALSE)
            return packFailed(stream, sequenceId, t.sequenceId, "localPropDelay invalid", KVT_DATA_ERROR);
        sum += gp->propDelay.localPropDelay;
    }
    kvt_BooleanE valid = KVT_FALSE;
    const int64_t ppb = kvt_Ptp802p1ScaledRateOffsetToPpb(c->egress.cumulativeScaledRateOffset, &valid);
    if (valid == KVT_FALSE)
        return packFailed(stream, sequenceId, t.sequenceId, "rateRatio invalid", KVT_OPERATION_FAILED);
    // Converts residence time and link delay from local to grandmaster time. 3000000 ns of
    // residence and 500 ns of delay at 2000 ppb become 3000500 + 6 = 3000506 ns.
    sum += sum * ppb / NS_PER_SEC;
    kvt_TraceLog(MOD, 4, "Stream %u: Pack 802.1as FOLLOWUP seqId %u (origin %u), sumResPropGm %u nsec, offset %d (best stream %d)",
                 kvt_W(stream->handle), kvt_W(sequenceId), kvt_W(t.sequenceId), kvt_W(static_cast<uint32_t>(sum)),
                 kvt_W(static_cast<int32_t>(ppb)), kvt_W(gm != nullptr ? static_cast<int32_t>(gm->handle) : -1));
    uint8_t carry = 0;
    // The caller's correction, this hop's share and the correction received from upstream are
    // added up as scaled nanoseconds. The origin time is passed on unchanged, so all delay along
    // the path shows up in the correction.
    kvt_U64S cf = kvt_U64Add(*correctionField, nsToInterval(sum), &carry);
    cf = kvt_U64Add(cf, t.correctionField, &carry);
    *correctionField = cf;
    *origin = t.preciseOriginTimestamp;
    kvt_TraceLog(MOD, 4, "Stream %u: Pack 802.1as FOLLOWUP seqId %u, TS %u.%09u, CF 0x%08x%08x completed",
                 kvt_W(stream->handle), kvt_W(sequenceId), kvt_W(origin->secondsField.lo),
                 kvt_W(origin->nanosecondsField), kvt_W(cf.hi), kvt_W(cf.lo));
    return KVT_OK;
}
