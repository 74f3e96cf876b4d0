/* Time-stamp records: rings per event messageType filled from egress,
 * ingress and follow-up pieces, and the two-step Sync/Follow_Up pairing. */
#include "kvt_PtpTsRec.h"

#include <array>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpSyncDelay.h"
#include "kvt_PtpTime.h"
#include "kvt_PtpUtil.h"
#include "kvt_Trace.h"

namespace {


// Looked up by messageType, so the order has to stay Sync, Delay_Req, Pdelay_Req, Pdelay_Resp (0
// to 3). Each value is the exact set of flags a record must hold to be handed over: a sent Sync
// needs 0x03, a Pdelay_Req needs 0x0F because the peer's part has to arrive too.
constexpr std::array<uint8_t, KVT_PTP_NUM_EVENT_MSG_TYPES> REQUIRED = {
    KVT_PTP_TS_REQUIRED_SYNC, KVT_PTP_TS_REQUIRED_DELAY_REQ, KVT_PTP_TS_REQUIRED_PDELAY_REQ,
    KVT_PTP_TS_REQUIRED_PDELAY_RESP};

// The two peer-delay registrations take no messageType from their callers; both work on this ring,
// where the stream's own Pdelay_Req was reserved.
constexpr uint32_t PDELAY_REQ_RING = 2;

/* ---- Where complete records go ---------------------------------------------------- */
constexpr kvt_PtpTsRecordOpsS DEFAULT_OPS = {kvt_PtpV2HandleTsRecordReady};
// Shared by all streams. recordReady is not NULL at any time, since the setter starts from
// DEFAULT_OPS and skips NULL entries; kvt_PtpTsRecordReady calls it without a check because of
// that.
kvt_PtpTsRecordOpsS ops = DEFAULT_OPS;

/* Traced on the time-stamp module and, again, on the receive-event module. */
void trace2(kvt_TraceLevelT levelTs, kvt_TraceLevelT levelRx, const char *format, kvt_WordT a1 = 0,
            kvt_WordT a2 = 0, kvt_WordT a3 = 0, kvt_WordT a4 = 0, kvt_WordT a5 = 0, kvt_WordT a6 = 0)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, levelTs, format, a1, a2, a3, a4, a5, a6);
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, levelRx, format, a1, a2, a3, a4, a5, a6);
}

/* A time stamp from the wire: nanoseconds of 10^9 or more are not a time
 * (and must not be taken as the sign bit of the host form). */
bool nsValid(const kvt_TimeStampS *ts)
{
    // 999999999 passes and 1000000000 is refused. The seconds are not looked at.
    return ts->nanosecondsField < KVT_PTP_NS_PER_SEC;
}

// Returns the status so that a caller can trace and leave in one statement. It reads
// stream->handle, so callers have to rule out a NULL stream first; here the slot lookup or an
// explicit check does that.
kvt_StatusE refuseNs(const kvt_PtpStreamS *stream, const char *what, uint16_t sequenceId, const kvt_TimeStampS *ts)
{
    trace2(1, 2, "Stream %u: TS record [%s] seqId=%u invalid nanoseconds (%u)", kvt_W(stream->handle), kvt_W(what),
           kvt_W(sequenceId), kvt_W(ts->nanosecondsField));
    return KVT_PARAMETER_INVALID;
}

// A time interval counts units of 2^-16 ns. The cast to signed comes before the shift so that a
// negative interval keeps its sign: 0x18000 (1.5 ns) gives 1, and -1.5 ns gives -2, as the shift
// rounds down.
int64_t intervalNs(kvt_TimeIntervalT t)
{
    return static_cast<int64_t>(kvt_U64ToNative(t)) >> 16;
}

// Completion does not clear this bit, so a finished record still counts as reserved. Late
// duplicates are then turned away by the flags of the pieces already present, not by this test.
bool isReserved(const kvt_PtpTsRecordS *r)
{
    return (r->flags & KVT_PTP_TS_FLAG_RESERVED) != 0;
}

/* When all required pieces are there: handed over and marked complete. */
void completeIfReady(kvt_PtpStreamS *stream, kvt_PtpTsRecordS *record)
{
    // The test is for equality, not for "at least these bits". Once the complete flag is added,
    // the flags differ from required and the record cannot be handed over twice; a bit outside
    // required would block the handover as well.
    if (record->flags == record->required) {
        // The handler runs inside this call and sees flags equal to required, because the complete
        // flag is added after it returns.
        kvt_PtpTsRecordReady(stream, record);
        record->flags |= KVT_PTP_TS_FLAG_COMPLETE;
    }
}

/* Slot with setLast 1, or the Discard trace naming the caller. */
kvt_PtpTsRecordS *slotOrDiscard(kvt_PtpStreamS *stream, uint32_t messageType, uint16_t sequenceId, const char *text,
                                const char *fn)
{
    kvt_PtpTsRecordS *record = nullptr;
    // The lookup moves the ring's last index before the caller has checked the stamp, the flags or
    // the sequenceId, so a piece that is refused later still changes lastIndex.
    if (kvt_PtpTsRecordGet(stream, messageType, sequenceId, 1, text, &record) != KVT_OK) {
        // A NULL stream is one of the failures that end up here, hence the substitute handle. The
        // exact status is dropped: callers answer KVT_PARAMETER_INVALID for a NULL stream just as
        // for an unknown messageType.
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 1, "%s():Stream %u: TS record [RV] seqId=%u Discard", kvt_W(fn),
                     kvt_W(stream != nullptr ? stream->handle : 0xFFFFFFFFu), kvt_W(sequenceId));
        return nullptr;
    }
    return record;
}

bool identityEqual(const kvt_PtpPortIdentityS *a, const kvt_PtpPortIdentityS *b)
{
    return kvt_PtpPortIdentityEqual(a, b) == KVT_TRUE;
}

} // namespace

/* ---- Ops ------------------------------------------------------------------------------ */
void kvt_PtpTsRecordOpsGet(kvt_PtpTsRecordOpsS *pOps)
{
    if (pOps != nullptr)
        *pOps = ops;
}

void kvt_PtpTsRecordOpsSet(const kvt_PtpTsRecordOpsS *pOps)
{
    // Starting from the defaults means that an entry left NULL returns to its default and does not
    // keep what an earlier call had set.
    ops = DEFAULT_OPS;
    if (pOps == nullptr)
        return;
    if (pOps->recordReady != nullptr)
        ops.recordReady = pOps->recordReady;
}

/* ---- Slots ------------------------------------------------------------------------------ */
kvt_StatusE kvt_PtpTsRecordGet(kvt_PtpStreamS *stream, uint32_t messageType, uint16_t sequenceId, uint32_t setLast,
                               const char *text, kvt_PtpTsRecordS **record)
{
    // One record for all streams, handed out for an unknown messageType so that the caller still
    // has something it can write to. Its content lasts until the next such call.
    static kvt_PtpTsRecordS scratch;
    if (stream == nullptr || record == nullptr)
        return KVT_INVALID_POINTER;
    if (text == nullptr)
        text = "";
    // Must precede the slot lookup and the last-index update, both of which use messageType to
    // pick a ring.
    if (messageType >= KVT_PTP_NUM_EVENT_MSG_TYPES) {
        constexpr kvt_StatusE status = KVT_PARAMETER_INVALID;
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 2, "Stream %u: TS record [--] seqId=%u %s (status %d) Unknown messageType (%u)",
                     kvt_W(stream->handle), kvt_W(sequenceId), kvt_W(text), kvt_W(status), kvt_W(messageType));
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 2, "Stream %u: TS record [--] seqId=%u %s (status %d) Unknown messageType (%u): ",
                     kvt_W(stream->handle), kvt_W(sequenceId), kvt_W(text), kvt_W(status), kvt_W(messageType));
        // Cleared on each use, so nothing written through an earlier scratch pointer shows up for
        // the next caller.
        scratch = kvt_PtpTsRecordS{};
        *record = &scratch;
        return status;
    }
    // On this failure *record stays as the caller left it, unlike the unknown messageType case
    // above, which does set it.
    kvt_PtpTsRecordS *slot = kvt_PtpStreamTsRecordSlot(stream, messageType, sequenceId);
    if (slot == nullptr)
        return KVT_INVALID_POINTER;
    *record = slot;
    if (setLast == 1) {
        // The index is the slot's distance from the start of its ring. With a ring of 64,
        // sequenceId 130 lands in slot 130 & 63 = 2, so 2 is stored.
        const auto index = static_cast<uint16_t>(slot - stream->ts.record[messageType]);
        stream->ts.lastIndex[messageType] = index;
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 3, "Stream %u: TS record [IX] seqId=%u %s msgType %x idx %d", kvt_W(stream->handle),
                     kvt_W(sequenceId), kvt_W(text), kvt_W(messageType), kvt_W(index));
    }
    return KVT_OK;
}

void kvt_PtpTsRecordReady(kvt_PtpStreamS *stream, kvt_PtpTsRecordS *record)
{
    trace2(3, 3, "Stream %u: TS record [READY] seqId=%u complete", kvt_W(stream->handle), kvt_W(record->sequenceId));
    // The complete flag is left to the caller; completeIfReady sets it right after this returns.
    ops.recordReady(stream, record);
}

/* ---- Sent messages ------------------------------------------------------------------------ */
kvt_StatusE kvt_PtpTsRecordReserve(kvt_PtpStreamS *stream, uint32_t messageType, uint16_t sequenceId)
{
    // Has to run before any piece of the message is registered: the register functions refuse a
    // slot that is not reserved for their sequenceId.
    kvt_PtpTsRecordS *r = slotOrDiscard(stream, messageType, sequenceId, "reserve", "kvt_PtpTsRecordReserve");
    if (r == nullptr)
        return KVT_PARAMETER_INVALID;
    // An unused or completed slot is free to take. Anything else is a record still waiting for a
    // piece, for example sequenceId 5 in a ring of 64 when 69 is sent. It is overwritten all the
    // same, but traced at a more prominent level with its old contents.
    if (r->flags == 0 || (r->flags & KVT_PTP_TS_FLAG_COMPLETE) != 0) {
        trace2(3, 3, "Stream %u: TS record [RV] seqId=%u reserved", kvt_W(stream->handle), kvt_W(sequenceId));
    } else {
        trace2(1, 2, "Stream %u: TS record [OV] seqId=%u reserved (overwrite seqId=%u, msgType=%d flags=0x%0X)",
               kvt_W(stream->handle), kvt_W(sequenceId), kvt_W(r->sequenceId), kvt_W(r->messageType),
               kvt_W(r->flags));
    }
    *r = kvt_PtpTsRecordS{};
    // Plain assignment after the reset: no piece of the previous occupant survives, and its stamps
    // cannot count towards the new message.
    r->flags = KVT_PTP_TS_FLAG_RESERVED;
    // The index is in range because slotOrDiscard has already refused an unknown messageType.
    r->required = REQUIRED[messageType];
    r->messageType = messageType;
    r->sequenceId = sequenceId;
    return KVT_OK;
}

kvt_StatusE kvt_PtpTsRecordRegisterEgress(kvt_PtpStreamS *stream, uint32_t messageType, uint16_t sequenceId,
                                          const kvt_TimeStampS *egress)
{
    if (egress == nullptr)
        return KVT_INVALID_POINTER;
    kvt_PtpTsRecordS *r =
        slotOrDiscard(stream, messageType, sequenceId, "register egress", "kvt_PtpTsRecordRegisterEgress");
    if (r == nullptr)
        return KVT_PARAMETER_INVALID;
    // Checked before the record is touched, so a bad stamp leaves it waiting and a valid one can
    // still be registered later.
    if (!nsValid(egress))
        return refuseNs(stream, "TX", sequenceId, egress);
    // Three refusals in one: the message was not reserved, its egress stamp is already in, or the
    // slot has since gone to another sequenceId. In a ring of 64, a late stamp for 5 finds 69 in
    // the slot and is dropped, so two messages are not mixed in one record.
    if (!isReserved(r) || (r->flags & KVT_PTP_TS_FLAG_EGRESS) != 0 || r->sequenceId != sequenceId) {
        trace2(2, 2, "Stream %u: TS record [TX] seqId=%u, msgType=%d, flags=0x%x error (not reserved, TX or seqId)",
               kvt_W(stream->handle), kvt_W(sequenceId), kvt_W(messageType), kvt_W(r->flags));
        return KVT_TABLE_ENTRY_NOT_FOUND;
    }
    r->egress = *egress;
    r->flags |= KVT_PTP_TS_FLAG_EGRESS;
    trace2(3, 3, "Stream %u: TS record [TX] seqId=%u added (%u:%u)", kvt_W(stream->handle), kvt_W(sequenceId),
           kvt_W(egress->secondsField.lo), kvt_W(egress->nanosecondsField));
    // The pieces of a record may come in different orders, so each registration ends with this
    // check and the last required piece triggers the handover. KVT_OK says that the piece was
    // accepted, not that the record is complete.
    completeIfReady(stream, r);
    return KVT_OK;
}

/* ---- Received answers ----------------------------------------------------------------------- */
kvt_StatusE kvt_PtpTsRecordRegisterIngress(kvt_PtpStreamS *stream, const kvt_PtpPortIdentityS *sourcePortIdentity,
                                           uint32_t messageType, uint16_t sequenceId, const kvt_TimeStampS *ingress,
                                           kvt_TimeIntervalT correction)
{
    if (ingress == nullptr)
        return KVT_INVALID_POINTER;
    kvt_PtpTsRecordS *r =
        slotOrDiscard(stream, messageType, sequenceId, "register ingress", "kvt_PtpTsRecordRegisterIngress");
    if (r == nullptr)
        return KVT_PARAMETER_INVALID;
    if (!nsValid(ingress))
        return refuseNs(stream, "RX", sequenceId, ingress);
    // Same rule as for egress: reserved, no ingress part yet, and still the same sequenceId. A
    // second answer to one request is therefore refused and the first one stands.
    if (!isReserved(r) || (r->flags & KVT_PTP_TS_FLAG_INGRESS) != 0 || r->sequenceId != sequenceId) {
        trace2(2, 2, "Stream %u: TS record [RX] seqId=%u error (no reserved entry)", kvt_W(stream->handle),
               kvt_W(sequenceId));
        return KVT_TABLE_ENTRY_NOT_FOUND;
    }
    // Without an identity the field keeps the cleared value it got when the slot was reserved.
    if (sourcePortIdentity != nullptr)
        r->sourcePortIdentity = *sourcePortIdentity;
    r->ingress = *ingress;
    // Assigned, not added: for this path the caller's correction is the whole correction of the
    // record.
    r->correction = correction;
    r->flags |= KVT_PTP_TS_FLAG_INGRESS;
    trace2(3, 3, "Stream %u: TS record [RX] seqId=%u added (%u:%u) corr (0x%08X%08X)", kvt_W(stream->handle),
           kvt_W(sequenceId), kvt_W(ingress->secondsField.lo), kvt_W(ingress->nanosecondsField),
           kvt_W(correction.hi), kvt_W(correction.lo));
    completeIfReady(stream, r);
    return KVT_OK;
}

kvt_StatusE kvt_PtpTsRecordRegisterPdelayResp(kvt_PtpStreamS *stream, const kvt_PtpV2MsgS *msg,
                                              const kvt_TimeStampS *rxTs)
{
    if (msg == nullptr || rxTs == nullptr)
        return KVT_INVALID_POINTER;
    const uint16_t seq = msg->header.sequenceId;
    kvt_PtpTsRecordS *r =
        slotOrDiscard(stream, PDELAY_REQ_RING, seq, "register pdelay resp", "kvt_PtpTsRecordRegisterPdelayResp");
    if (r == nullptr)
        return KVT_PARAMETER_INVALID;
    // Decides whether T2 is read from the message and whether the record has to wait for a
    // follow-up.
    const bool twoStep = (msg->header.flagField & KVT_PTP_FLAG_TWO_STEP) != 0;
    if (!nsValid(rxTs))
        return refuseNs(stream, "RX-PDresp", seq, rxTs);
    // The body's timestamp is checked just for a two-step response, since a one-step response has
    // it ignored and T2 set to zero.
    if (twoStep && !nsValid(&msg->body.resp.timestamp))
        return refuseNs(stream, "RX-PDresp", seq, &msg->body.resp.timestamp);
    // An ingress or peer flag means a response was already taken for this request, so a repeated
    // response, or one from a second responder, does not replace it.
    if (!isReserved(r) || (r->flags & (KVT_PTP_TS_FLAG_INGRESS | KVT_PTP_TS_FLAG_PEER)) != 0 ||
        r->sequenceId != seq) {
        trace2(2, 2, "Stream %u: TS record [RX-PDresp] seqId=%u error (no reserved entry)", kvt_W(stream->handle),
               kvt_W(seq));
        // A response that finds an unreserved slot is also passed on as an event. One that meets a
        // reserved slot, as a duplicate or with another sequenceId, is just traced. The result is
        // KVT_TABLE_ENTRY_NOT_FOUND in both cases.
        if (!isReserved(r))
            kvt_PtpEventPdelayResp(stream, rxTs, seq, &msg->body.resp.requestingPortIdentity,
                                   &msg->header.sourcePortIdentity);
        return KVT_TABLE_ENTRY_NOT_FOUND;
    }
    // This is T4. T1 is the record's egress stamp, which may arrive before or after this response.
    r->ingress = *rxTs;
    r->flags |= KVT_PTP_TS_FLAG_INGRESS;
    // Sets the base to which the follow-up later adds its own correction and the residence time.
    r->correction = msg->header.correctionField;
    // The peer flag stays clear in this branch, which keeps the record incomplete until the
    // Pdelay_Resp_Follow_Up has been processed.
    if (twoStep) {
        r->t2 = msg->body.resp.timestamp;
        trace2(3, 3, "Stream %u: TS record [RX-PDresp] seqId=%u 2-step with T2 (%u:%u.%09u)", kvt_W(stream->handle),
               kvt_W(seq), kvt_W(r->t2.secondsField.hi), kvt_W(r->t2.secondsField.lo),
               kvt_W(r->t2.nanosecondsField));
    } else {
        /* A one-step responder's turnaround is in the correction already. */
        r->flags |= KVT_PTP_TS_FLAG_PEER;
        // Zero stands for "no T2" in this record. The follow-up path tests for just that, though a
        // follow-up to a one-step response is already refused by its peer flag.
        r->t2 = kvt_TimeStampS{};
    }
    trace2(3, 3, "Stream %u: TS record [RX-PDresp] seqId=%u added (%u:%u) corr (0x%08X%08X)", kvt_W(stream->handle),
           kvt_W(seq), kvt_W(rxTs->secondsField.lo), kvt_W(rxTs->nanosecondsField), kvt_W(r->correction.hi),
           kvt_W(r->correction.lo));
    // With the egress stamp in place, a one-step response completes the record here; a two-step
    // one completes it in the follow-up or, if the egress stamp is last, in
    // kvt_PtpTsRecordRegisterEgress.
    completeIfReady(stream, r);
    return KVT_OK;
}

kvt_StatusE kvt_PtpTsRecordRegisterPdelayFollowUp(kvt_PtpStreamS *stream, uint16_t sequenceId,
                                                  kvt_TimeIntervalT correction,
                                                  const kvt_TimeStampS *responseOriginTimestamp)
{
    if (responseOriginTimestamp == nullptr)
        return KVT_INVALID_POINTER;
    kvt_PtpTsRecordS *r = slotOrDiscard(stream, PDELAY_REQ_RING, sequenceId, "register pdelay followup",
                                        "kvt_PtpTsRecordRegisterPdelayFollowUp");
    if (r == nullptr)
        return KVT_PARAMETER_INVALID;
    if (!nsValid(responseOriginTimestamp))
        return refuseNs(stream, "RX-PDrespFup", sequenceId, responseOriginTimestamp);
    // The peer flag is set either by a one-step response or by a follow-up already processed; in
    // both cases another follow-up would add to a finished correction.
    if (!isReserved(r) || (r->flags & KVT_PTP_TS_FLAG_PEER) != 0 || r->sequenceId != sequenceId) {
        trace2(2, 2, "Stream %u: TS record [RX-PDrespFup] seqId=%u error (no reserved entry):(0x%02X)",
               kvt_W(stream->handle), kvt_W(sequenceId), kvt_W(r->flags));
        return KVT_TABLE_ENTRY_NOT_FOUND;
    }
    // A follow-up ahead of its response is refused, not kept, unlike an early Follow_Up in the
    // Sync pairing below. The response assigns the correction and supplies T2, so it has to be in
    // the record first.
    if ((r->flags & KVT_PTP_TS_FLAG_INGRESS) == 0) {
        trace2(2, 2, "Stream %u: TS record [RX-PDrespFup] seqId=%u error (followup rx prior to pdResp):(0x%02X)",
               kvt_W(stream->handle), kvt_W(sequenceId), kvt_W(r->flags));
        return KVT_TABLE_ENTRY_NOT_FOUND;
    }
    // The raw T3 is kept apart from t3Corrected because the residence time below needs the
    // uncorrected value.
    r->t3 = *responseOriginTimestamp;
    if (!(correction == kvt_U64S{0, 0})) {
        // From here the record's correction holds the response's and the follow-up's corrections
        // together.
        r->correction = kvt_PtpTimeIntervalAdd(r->correction, correction);
        kvt_TimeStampS corrTs{};
        if (kvt_PtpConvTimeIntervalToTimeStamp(&correction, &corrTs) != KVT_OK) {
            trace2(2, 2, "Stream %u: TS record [RX-PDrespFup] seqId=%u 2-step raw txT3Corr error (%08x:%08x)",
                   kvt_W(stream->handle), kvt_W(sequenceId), kvt_W(correction.hi), kvt_W(correction.lo));
            // If the correction cannot be expressed as a time stamp, t3Corrected falls back to the
            // raw T3. The sum in r->correction is not affected.
            corrTs = kvt_TimeStampS{};
        }
        kvt_PtpTimeStampAdd(&r->t3Corrected, &r->t3, &corrTs);
    } else {
        r->t3Corrected = r->t3;
    }

    // A zero T2 means the response gave no receipt time. The upper part of the seconds is left out
    // of the test.
    const bool t2Present = r->t2.secondsField.lo != 0 || r->t2.nanosecondsField != 0;
    // A T3 with zero in the low seconds is not used as a time of day: the two corrections are
    // taken to cover the peer's turnaround, and no T3 - T2 is added. The nanoseconds do not matter
    // here, so 0 s 400 ns takes this branch too.
    if (r->t3.secondsField.lo == 0) {
        trace2(3, 3, "Stream %u: TS record [RX-PDrespFup] seqId=%u 2-step resident peer detected",
               kvt_W(stream->handle), kvt_W(sequenceId));
        r->flags |= KVT_PTP_TS_FLAG_PEER;
    } else if (t2Present) {
        kvt_TimeStampS residence{};
        // Uses the raw T3, since the follow-up's correction was already added above and
        // t3Corrected would count it twice. With T2 = 100 s 500 ns and T3 = 100 s 2000 ns the
        // residence is 1500 ns, which as an interval is 1500 x 65536 = 98304000.
        kvt_PtpTimeStampSub(&residence, &r->t3, &r->t2);
        kvt_TimeIntervalT residenceIv{};
        const kvt_StatusE status = kvt_PtpConvTimeStampToTimeInterval(&residence, &residenceIv);
        if (status == KVT_OK) {
            r->correction = kvt_PtpTimeIntervalAdd(r->correction, residenceIv);
            // Set after the residence time has gone into the correction, so a record becomes
            // complete with the turnaround included.
            r->flags |= KVT_PTP_TS_FLAG_PEER;
            trace2(3, 3, "Stream %u: TS record [RX-PDrespFup] seqId=%u 2-step raw T3 (%u:%u.%09u) calced residence %d nsec into corr",
                   kvt_W(stream->handle), kvt_W(sequenceId), kvt_W(r->t3.secondsField.hi),
                   kvt_W(r->t3.secondsField.lo), kvt_W(r->t3.nanosecondsField), kvt_W(intervalNs(residenceIv)));
        } else {
            // The peer flag stays clear when the residence does not fit an interval, so the record
            // is not handed over. The caller still gets KVT_OK.
            trace2(2, 2, "Stream %u: TS record [RX-PDrespFup] seqId=%u 2-step raw residenceTime error %d (%u:%u.%09u)",
                   kvt_W(stream->handle), kvt_W(sequenceId), kvt_W(status), kvt_W(r->t3.secondsField.hi),
                   kvt_W(r->t3.secondsField.lo), kvt_W(r->t3.nanosecondsField));
        }
    } else {
        // A real T3 without a T2 gives no residence time. As above, the record is left without its
        // peer flag and the result is KVT_OK.
        trace2(2, 2, "Stream %u: TS record [RX-PDrespFup] seqId=%u 2-step raw residenceTime error %d (%u:%u.%09u)",
               kvt_W(stream->handle), kvt_W(sequenceId), kvt_W(KVT_DATA_ERROR), kvt_W(r->t3.secondsField.hi),
               kvt_W(r->t3.secondsField.lo), kvt_W(r->t3.nanosecondsField));
    }
    trace2(3, 3, "Stream %u: TS record [RX-PDrespFup] seqId=%u added corr (0x%08X%08X): flags (0x%02X)(0x%02X)",
           kvt_W(stream->handle), kvt_W(sequenceId), kvt_W(r->correction.hi), kvt_W(r->correction.lo),
           kvt_W(r->flags), kvt_W(r->required));
    // Tested here as well as in completeIfReady so that the detailed dump comes out before the
    // handler runs. The level check spares the formatting when the module's trace level is 2 or
    // lower.
    if (r->flags == r->required) {
        if (kvt_TraceLevelGet(KVT_TRACE_MOD_PTP_TS) > 2) {
            // Drops the 16 fraction bits so that the dump shows whole nanoseconds.
            const kvt_U64S corrNs = kvt_U64FromNative(kvt_U64ToNative(r->correction) >> 16);
            kvt_TraceAlways("Stream %3u: TS record Complete:  seqId=%5u\n", kvt_W(stream->handle), kvt_W(sequenceId));
            kvt_TraceAlways("             TX : 0x%08X:%08X \n", kvt_W(r->egress.secondsField.lo),
                            kvt_W(r->egress.nanosecondsField));
            kvt_TraceAlways("             RX : 0x%08X:%08X \n", kvt_W(r->ingress.secondsField.lo),
                            kvt_W(r->ingress.nanosecondsField));
            kvt_TraceAlways("       Corr(NS) : 0x%08X:%08X  (%10u:%10u)\n", kvt_W(corrNs.hi), kvt_W(corrNs.lo),
                            kvt_W(corrNs.hi), kvt_W(corrNs.lo));
        }
        completeIfReady(stream, r);
    }
    return KVT_OK;
}

/* ---- Two-step pairing ------------------------------------------------------------------------ */
namespace {

/* The slot pairs with what arrived when it holds the other half (and is not
 * paired yet) with the same sequenceId and source. */
bool pairs(const kvt_PtpTwoStepRecordS *slot, uint8_t otherHalf, uint16_t sequenceId,
           const kvt_PtpPortIdentityS *source)
{
    // sequenceId alone is not enough, because two masters may use the same number. Leaving out
    // paired slots means that a Follow_Up repeated after its pair was delivered does not produce
    // the pair again; it is stored as a new half.
    return (slot->flags & otherHalf) != 0 && (slot->flags & KVT_PTP_TWO_STEP_FLAG_PAIRED) == 0 &&
           slot->sequenceId == sequenceId && identityEqual(&slot->sourcePortIdentity, source);
}

void storeHalf(kvt_PtpStreamS *stream, kvt_PtpTwoStepRecordS *slot, uint8_t half, uint16_t sequenceId,
               const kvt_TimeStampS *ts, kvt_TimeIntervalT correction, const kvt_PtpPortIdentityS *source)
{
    const bool isSync = half == KVT_PTP_TWO_STEP_FLAG_SYNC;
    const char *dir = isSync ? "RX" : "TX";
    // An empty slot or one whose pair was delivered is free. Otherwise a half is still waiting and
    // gets lost here: an older sequenceId in the same slot, the same message received twice, or
    // the same number from another source.
    if (slot->flags == 0 || (slot->flags & KVT_PTP_TWO_STEP_FLAG_PAIRED) != 0) {
        if (isSync)
            trace2(3, 3, "Stream %u: Two-step record [RX] seqId=%u added", kvt_W(stream->handle), kvt_W(sequenceId));
        else
            trace2(3, 3, "Stream %u: Two-step record [TX] seqId=%u added (early Follow_Up)", kvt_W(stream->handle),
                   kvt_W(sequenceId));
    } else {
        trace2(1, 2, "Stream %u: Two-step record [%s] seqId=%u overwrite (prev: seqId=%u, flags=0x%0X)",
               kvt_W(stream->handle), kvt_W(dir), kvt_W(sequenceId), kvt_W(slot->sequenceId), kvt_W(slot->flags));
    }
    *slot = kvt_PtpTwoStepRecordS{};
    // Assigned after the reset, so the other half's flag and the paired flag are gone and the slot
    // waits for exactly one counterpart.
    slot->flags = half;
    slot->sequenceId = sequenceId;
    if (isSync)
        slot->syncRxTimestamp = *ts;
    else
        slot->preciseOriginTimestamp = *ts;
    // This half's correction alone; pairComplete adds the other message's when it arrives.
    slot->correction = correction;
    slot->sourcePortIdentity = *source;
    trace2(3, 3, "Stream %u: Two-step record [%s] seqId=%u added (%u:%u)", kvt_W(stream->handle), kvt_W(dir),
           kvt_W(sequenceId), kvt_W(ts->secondsField.lo), kvt_W(ts->nanosecondsField));
}

/* The pair as the handler uses it: the two corrections added (plain 64-bit
 * addition). */
void pairComplete(kvt_PtpTwoStepRecordS *slot, uint16_t sequenceId, kvt_TimeIntervalT correction,
                  const kvt_PtpPortIdentityS *source, kvt_PtpTwoStepPairS *pair)
{
    // Required by the call and not evaluated. Negative corrections rely on the sum wrapping: -1 ns
    // (0xFFFFFFFFFFFF0000) plus 3 ns (0x30000) gives 0x20000, which is 2 ns.
    uint8_t overflow = 0;
    pair->paired = KVT_TRUE;
    // Both stamps are read from the slot, so the caller has to write the one that just arrived
    // into it before calling.
    pair->preciseOriginTimestamp = slot->preciseOriginTimestamp;
    pair->syncRxTimestamp = slot->syncRxTimestamp;
    pair->correction = kvt_U64Add(slot->correction, correction, &overflow);
    pair->sequenceId = sequenceId;
    pair->sourcePortIdentity = *source;
    // Keeps the slot's contents but marks it as free, so the next half to land here replaces it
    // without an overwrite trace.
    slot->flags |= KVT_PTP_TWO_STEP_FLAG_PAIRED;
}

} // namespace

// Takes the Sync half, which is normally the first of the two. The pair is cleared ahead of the
// slot and stamp checks, so a refusal there does not leave an earlier result in the caller's
// structure.
kvt_StatusE kvt_PtpTwoStepRecordRegisterRx(kvt_PtpStreamS *stream, uint16_t sequenceId, const kvt_TimeStampS *rxTs,
                                           kvt_TimeIntervalT correction,
                                           const kvt_PtpPortIdentityS *sourcePortIdentity, kvt_PtpTwoStepPairS *pair)
{
    if (stream == nullptr || rxTs == nullptr || sourcePortIdentity == nullptr || pair == nullptr)
        return KVT_INVALID_POINTER;
    *pair = kvt_PtpTwoStepPairS{};
    kvt_PtpTwoStepRecordS *slot = kvt_PtpStreamTwoStepRecordSlot(stream, sequenceId);
    if (slot == nullptr)
        return KVT_INVALID_POINTER;
    // Comes before any change to the slot, so a bad stamp does not destroy a half that is already
    // waiting.
    if (!nsValid(rxTs))
        return refuseNs(stream, "2-step RX", sequenceId, rxTs);
    // True when the Follow_Up overtook its Sync; the pair is then delivered to the Sync's handler.
    if (pairs(slot, KVT_PTP_TWO_STEP_FLAG_FOLLOW_UP, sequenceId, sourcePortIdentity)) {
        slot->syncRxTimestamp = *rxTs;
        pairComplete(slot, sequenceId, correction, sourcePortIdentity, pair);
        return KVT_OK;
    }
    storeHalf(stream, slot, KVT_PTP_TWO_STEP_FLAG_SYNC, sequenceId, rxTs, correction, sourcePortIdentity);
    return KVT_OK;
}

// Mirror of the Rx function for the Follow_Up half, and the usual place where a pair is completed.
// If Sync 7 was stored with a correction of 2 ns and its Follow_Up brings 5 ns, the pair carries 7
// ns, or 7 x 65536 = 458752.
kvt_StatusE kvt_PtpTwoStepRecordRegisterTx(kvt_PtpStreamS *stream, uint16_t sequenceId,
                                           const kvt_TimeStampS *preciseOriginTimestamp,
                                           kvt_TimeIntervalT correction,
                                           const kvt_PtpPortIdentityS *sourcePortIdentity, kvt_PtpTwoStepPairS *pair)
{
    if (stream == nullptr || preciseOriginTimestamp == nullptr || sourcePortIdentity == nullptr || pair == nullptr)
        return KVT_INVALID_POINTER;
    *pair = kvt_PtpTwoStepPairS{};
    kvt_PtpTwoStepRecordS *slot = kvt_PtpStreamTwoStepRecordSlot(stream, sequenceId);
    if (slot == nullptr)
        return KVT_INVALID_POINTER;
    if (!nsValid(preciseOriginTimestamp))
        return refuseNs(stream, "2-step TX", sequenceId, preciseOriginTimestamp);
    if (pairs(slot, KVT_PTP_TWO_STEP_FLAG_SYNC, sequenceId, sourcePortIdentity)) {
        slot->preciseOriginTimestamp = *preciseOriginTimestamp;
        pairComplete(slot, sequenceId, correction, sourcePortIdentity, pair);
        return KVT_OK;
    }
    // No matching Sync is waiting, so the Follow_Up is kept for one that may still come. A Sync
    // from another source in this slot is replaced by it.
    storeHalf(stream, slot, KVT_PTP_TWO_STEP_FLAG_FOLLOW_UP, sequenceId, preciseOriginTimestamp, correction,
              sourcePortIdentity);
    return KVT_OK;
}

/* ---- Copy ---------------------------------------------------------------------------------------- */
kvt_StatusE kvt_PtpTsRecordTableCopy(kvt_PtpStreamS *stream, uint32_t messageType, void *buffer, uint32_t *length,
                                     uint16_t *lastIndex)
{
    if (buffer == nullptr || length == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    if (stream == nullptr)
        return KVT_INVALID_POINTER;
    if (messageType >= KVT_PTP_NUM_EVENT_MSG_TYPES)
        return KVT_PARAMETER_INVALID;
    // NULL as long as the stream has no rings.
    const kvt_PtpTsRecordS *ring = stream->ts.record[messageType];
    if (ring == nullptr)
        return KVT_INVALID_POINTER;
    // For 64 records this is 64 x 88 = 5632 bytes.
    const uint32_t needed = static_cast<uint32_t>(stream->ts.numRecords) * KVT_PTP_TS_RECORD_COPY_SIZE;
    kvt_StatusE status = KVT_OK;
    if (*length >= needed) {
        *length = needed;
    } else {
        // *length stays as given and limits the copy. It need not be a multiple of 88: with 100
        // bytes the caller gets one whole record and the first 12 bytes of the next.
        status = KVT_TABLE_FULL;
    }
    // A raw copy in slot order, not in order of time, with unused and unfinished records included;
    // their flags tell them apart. lastIndex is what shows which slot was addressed most recently.
    memcpy(buffer, ring, *length);
    // Filled for a truncated copy too, so the index may point beyond the records that fitted.
    if (lastIndex != nullptr)
        *lastIndex = stream->ts.lastIndex[messageType];
    return status;
}
