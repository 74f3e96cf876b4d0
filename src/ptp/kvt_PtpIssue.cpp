/* Message issue: Sync, Delay_Req, Pdelay_Req, Pdelay_Resp and Announce
 * senders, event padding and the log2 interval conversion. */
#include "kvt_PtpIssue.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kvt_Ptp802p1Ops.h"
#include "kvt_Error.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpSyncDelay.h"
#include "kvt_PtpTlv.h"
#include "kvt_PtpTime.h"
#include "kvt_PtpTsRec.h"
#include "kvt_Trace.h"
#include "kvt_U64.h"

namespace {

// Builds and sends the PTP messages that a stream originates or answers with. Each sender resolves
// the clock through the stream's port and leaves when that chain is broken, applies the conditions
// of its own message type, then builds in a zeroed local buffer and transmits. The event messages
// share one build step that adds the configured padding before messageLength is written; Announce
// instead grows by TLV groups, and a running length decides what still fits. Where a timestamp
// record is needed, it is tied to the message by stream, message type and sequence id. A failed
// transmit is reported to the port in one shared place.
constexpr uint16_t TLV_HEADER_LEN = 4;
constexpr uint16_t PATH_TRACE_FIXED_LEN = 12; /* header and the own identity */
// Tested against the port's pdRespTxMethod. Set: the answer is shaped without a timestamp record.
// Clear: a record is reserved and given the receipt time.
constexpr uint32_t PDELAY_ONE_STEP_BIT = 0x10;

// Positions in the stream's eventTlvPadLength and eventMsgExtension arrays, so the values must
// match the order of those arrays.
enum : uint32_t { PAD_SYNC = 0, PAD_DELAY_REQ = 1, PAD_PDELAY_REQ = 2 };

using TxBuf = std::array<uint8_t, KVT_PTP_ISSUE_BUF_LEN>;

kvt_PtpPortS *portOf(kvt_PtpStreamS *s) { return s != nullptr ? s->port : nullptr; }
// A non-null result also proves that the stream and its port are non-null; the senders use both
// without a further check once they have a clock.
kvt_PtpClockS *clockOf(kvt_PtpStreamS *s)
{
    return (s != nullptr && s->port != nullptr) ? s->port->clock : nullptr;
}

// Network byte order, high byte first: 0x1234 is stored as 0x12, 0x34.
void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

/* Sends the buffer; a port that cannot transmit is faulted (a failed send
 * to one unicast peer is only counted). true when sent. */
bool send(kvt_PtpStreamS *stream, const uint8_t *buf, uint16_t len, uint32_t msgClass, uint32_t messageType,
          uint32_t faultType, uint32_t *pTxStatus = nullptr)
{
    // The senders have obtained a clock through clockOf before they get here, so port and stream
    // are not null.
    kvt_PtpPortS *port = portOf(stream);
    const uint32_t txStatus = kvt_PtpTransmitMsg(buf, len, msgClass, port, nullptr, stream, messageType);
    // Stored before the status is judged, so a caller that traces the failure sees the real value,
    // and 0 after a success.
    if (pTxStatus != nullptr)
        *pTxStatus = txStatus;
    if (txStatus == 0)
        return true;
    kvt_PtpPortTxFailed(static_cast<kvt_StatusE>(txStatus), faultType, port, stream->config.unicast != KVT_FALSE);
    return false;
}

/* Builds an event message of the stream with its padding; 0: nothing to send. */
uint16_t buildEvent(kvt_PtpStreamS *stream, const kvt_PtpV2MsgHeaderS *request, const kvt_TimeStampS *ts,
                    uint32_t messageType, uint32_t padIndex, TxBuf &buf)
{
    uint16_t len = kvt_PtpV2MsgBuildForStream(stream, request, ts, messageType, buf.data());
    // A length below the common header or beyond the buffer cannot be a usable message. The check
    // must precede the padding, which writes at buf + len.
    if (len < KVT_PTP_V2_HEADER_LEN || len > buf.size())
        return 0;
    // The padding goes directly behind the message and is cut to the space left, so the sum stays
    // within the buffer. A 44-byte Sync with a PAD size of 10 and 6 extension bytes becomes 60
    // bytes.
    len = static_cast<uint16_t>(len + kvt_PtpEventPaddingAppendTo(stream, padIndex, len, buf.data(),
                                                                  static_cast<uint16_t>(buf.size())));
    // Has to follow the padding: messageLength must cover the appended bytes, or a receiver would
    // not count them as part of the message.
    kvt_PtpV2MsgLengthSet(len, buf.data());
    return len;
}

/* Room for further TLVs of an Announce that is len bytes long so far, the
 * same measure as the PATH_TRACE TLV's (1436 - len, 0 when negative); it
 * always lies within the buffer. */
uint32_t anncTlvRoom(uint16_t len)
{
    // len includes the Announce itself, so a bare 64-byte message leaves 1372 bytes here. The
    // comparison comes first because an unsigned result must not wrap: a length of 1500 gives 0.
    return len < KVT_PTP_ISSUE_ANNC_TLV_ROOM ? static_cast<uint32_t>(KVT_PTP_ISSUE_ANNC_TLV_ROOM - len) : 0;
}

/* ---- Work of the 802.1AS profile -----------------------------------------------------------------
 * The 802.1AS time-transport check before a Sync and the asCapable
 * evaluation after a Pdelay_Req belong to that profile (kvt_Ptp802p1Ops). */
bool timeTransportAllowed(kvt_PtpStreamS *stream, const char **reason)
{
    *reason = "";
    // reason is given a value before the call, so the caller can trace it even when the check
    // leaves it untouched.
    return kvt_Ptp802p1Ops().timeTransportCheck(stream, reason) != KVT_FALSE;
}
kvt_StatusE asCapableEvaluate(kvt_PtpStreamS *stream, uint32_t messageType, uint16_t sequenceId)
{
    // The status goes back unchanged; the Pdelay_Req sender only traces a failure, because its
    // message has already gone out.
    return kvt_Ptp802p1Ops().ptsfEvaluate(stream, messageType, sequenceId);
}

} // namespace

/* ---- Padding ----------------------------------------------------------------------------------- */

uint16_t kvt_PtpEventPaddingAppendTo(kvt_PtpStreamS *stream, uint32_t index, uint16_t currentLength, uint8_t *buf,
                                     uint16_t bufLen)
{
    // index selects an element of two arrays of the stream's configuration, so it is bounded
    // before either is read.
    if (stream == nullptr || buf == nullptr || index >= KVT_PTP_NUM_EVENT_MSG_TYPES)
        return 0;
    // A larger bufLen does not help: at most 1500 bytes of the buffer are used.
    const uint16_t size = std::min(bufLen, KVT_PTP_ISSUE_BUF_LEN);
    // Returning here also keeps the subtraction below from wrapping.
    if (currentLength >= size) {
        kvt_TraceAlways("kvt_PtpEventPaddingAppend: current length %u, buffer size %u: no padding",
                        kvt_W(currentLength), kvt_W(size));
        return 0;
    }
    uint16_t room = static_cast<uint16_t>(size - currentLength);
    uint16_t appended = 0;
    const uint16_t padSize = stream->config.eventTlvPadLength[index];
    // A PAD TLV needs 4 bytes for type and length, so neither the space nor the configured size
    // may be smaller. A size of exactly 4 gives a bare header with lengthField 0.
    if (room > 3 && padSize > 3) {
        // A PAD larger than the space is shortened, not dropped: 7 bytes of room and a size of 20
        // give a 7-byte TLV with lengthField 3.
        const uint16_t n = std::min(room, padSize);
        uint8_t *p = buf + currentLength;
        memset(p, 0, n);
        put16(p, KVT_PTP_TLV_PAD);
        // lengthField leaves out the 4 header bytes, so a 10-byte PAD announces 6.
        put16(p + 2, static_cast<uint16_t>(n - TLV_HEADER_LEN));
        // The zero bytes below may use only what the PAD left over.
        room = static_cast<uint16_t>(room - n);
        appended = n;
    }
    const uint16_t zeros = stream->config.eventMsgExtension[index];
    // Independent of the PAD, and placed behind it if there is one. With 1490 bytes used of 1500,
    // a PAD of 8 and 6 extension bytes, the PAD leaves 2, so 2 zeros follow and 10 is returned.
    if (zeros != 0 && room != 0) {
        const uint16_t n = std::min(room, zeros);
        memset(buf + currentLength + appended, 0, n);
        appended = static_cast<uint16_t>(appended + n);
    }
    return appended;
}

/* ---- Log2 interval ----------------------------------------------------------------------------- */

void kvt_PtpConvertLog2IntervalToTime(int8_t log2Interval, kvt_TimeStampS *out)
{
    if (out == nullptr)
        return;
    // Each branch below sets only the words it needs and relies on the others being zero.
    memset(out, 0, sizeof *out);
    // Kept apart because shifting a 64-bit value by 64 or more is undefined. The result, 2^63 s,
    // equals that of log2Interval 63.
    if (log2Interval >= 64) {
        out->secondsField.hi = 0x80000000u;
        for (kvt_TraceModIdT m : {KVT_TRACE_MOD_PTP, KVT_TRACE_MOD_PTP_TIME})
            kvt_TraceLog(m, 2,
                         "kvt_PtpConvertLog2IntervalToTime:  Setting MAXIMUM Time interval (1<<63) for log2Interval=%d",
                         kvt_W(static_cast<int>(log2Interval)));
    } else if (log2Interval >= 0) {
        // The shifted one must be 64 bits wide, as a plain int could not hold these values. For 33
        // the result is 2^33 s: hi 2, lo 0.
        const uint64_t seconds = uint64_t{1} << log2Interval;
        out->secondsField.hi = static_cast<uint32_t>(seconds >> 32);
        out->secondsField.lo = static_cast<uint32_t>(seconds);
        for (kvt_TraceModIdT m : {KVT_TRACE_MOD_PTP, KVT_TRACE_MOD_PTP_TIME})
            kvt_TraceLog(m, 3, "kvt_PtpConvertLog2IntervalToTime:  secondsField=%d", kvt_W(seconds));
    } else if (log2Interval >= -29) {
        // A right shift divides by the power of two: -3 gives 125000000 ns. At -29 the result is 1
        // ns; one step further would give 0, which is why the branch ends here.
        out->nanosecondsField = KVT_PTP_NS_PER_SEC >> (-log2Interval);
        for (kvt_TraceModIdT m : {KVT_TRACE_MOD_PTP, KVT_TRACE_MOD_PTP_TIME})
            kvt_TraceLog(m, 3, "kvt_PtpConvertLog2IntervalToTime:  nanosecondsField=%d", kvt_W(out->nanosecondsField));
    } else {
        // The smallest non-zero interval, so a very short setting does not turn into an interval
        // of zero.
        out->nanosecondsField = 1;
        for (kvt_TraceModIdT m : {KVT_TRACE_MOD_PTP, KVT_TRACE_MOD_PTP_TIME})
            kvt_TraceLog(m, 2,
                         "kvt_PtpConvertLog2IntervalToTime:  Setting MINIMUM Time interval (1ns) for log2Interval=%d",
                         kvt_W(static_cast<int>(log2Interval)));
    }
}

/* ---- Sync --------------------------------------------------------------------------------------- */

void kvt_PtpV2IssueSync(kvt_PtpStreamS *stream)
{
    kvt_PtpClockS *clock = clockOf(stream);
    if (clock == nullptr)
        return;
    // The check is asked only for an 802.1AS profile; with other profiles a Sync goes straight to
    // the build.
    if (kvt_PtpProfileIs8021As(clock->config.profile)) {
        const char *reason = "";
        if (!timeTransportAllowed(stream, &reason)) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 4, "Stream %u: Sync not issued (%s)", kvt_W(stream->handle), kvt_W(reason));
            return;
        }
    }
    TxBuf buf{};
    const uint16_t len = buildEvent(stream, nullptr, nullptr, KVT_PTP_V2_MSG_SYNC, PAD_SYNC, buf);
    if (len == 0)
        return;
    if (!send(stream, buf.data(), len, KVT_PTP_MSG_CLASS_EVENT, KVT_PTP_V2_MSG_SYNC, KVT_PTP_ISSUE_FAULT_SYNC))
        return;
    // Comes after the send, so a Sync that did not go out leaves no record behind. The sequence id
    // is read back from the packed bytes and thus is the one transmitted.
    if (clock->defaultDS.twoStepFlag != KVT_FALSE)
        (void)kvt_PtpTsRecordReserve(stream, KVT_PTP_V2_MSG_SYNC, kvt_PtpV2MsgSequenceIdGet(buf.data()));
}

/* ---- Delay_Req ---------------------------------------------------------------------------------- */

void kvt_PtpV2IssueDelayReq(kvt_PtpStreamS *stream)
{
    if (stream == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pPtpStream");
        return;
    }
    kvt_PtpClockS *clock = clockOf(stream);
    if (clock == nullptr)
        return;
    const kvt_PtpStreamCalcS *calc = kvt_PtpStreamCalcGet(stream);
    // Missing calculation data counts as no Sync accepted.
    const bool syncAccepted = calc != nullptr && calc->syncAccepted != KVT_FALSE;
    // A stream that monitors the timing of a multicast master may ask without having accepted a
    // Sync; the others must wait for one.
    if (!syncAccepted && stream->config.monitorTimingMulticastMaster == KVT_FALSE) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpV2IssueDelayReq: Stream %u: First SYNC not received.", kvt_W(stream->handle));
        return;
    }
    // Both an unreadable time status and a clock whose time is not set hold the request back, the
    // first without a trace.
    if (stream->config.timeRequired != KVT_FALSE) {
        uint32_t timeSet = 0;
        if (kvt_PtpClockTimeSetStatusGet(clock, &timeSet) != KVT_OK)
            return;
        if (timeSet == 0) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpV2IssueDelayReq: Stream %u: Time Required but not set.",
                         kvt_W(stream->handle));
            return;
        }
    }
    // Delay_Req belongs to the end-to-end mechanism; on a port with another setting the call
    // quietly does nothing.
    if (stream->port->config.delayMechanism != KVT_PTP_DELAY_MECHANISM_E2E)
        return;
    TxBuf buf{};
    const uint16_t len = buildEvent(stream, nullptr, nullptr, KVT_PTP_V2_MSG_DELAY_REQ, PAD_DELAY_REQ, buf);
    if (len == 0)
        return;
    if (!send(stream, buf.data(), len, KVT_PTP_MSG_CLASS_EVENT, KVT_PTP_V2_MSG_DELAY_REQ,
              KVT_PTP_ISSUE_FAULT_DELAY_REQ))
        return;
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "Stream %u event: Send PTP_DELAY_REQ_MESSAGE Message", kvt_W(stream->handle));
    (void)kvt_PtpTsRecordReserve(stream, KVT_PTP_V2_MSG_DELAY_REQ, kvt_PtpV2MsgSequenceIdGet(buf.data()));
}

/* ---- Pdelay_Req --------------------------------------------------------------------------------- */

void kvt_PtpV2IssuePeerDelayReq(kvt_PtpStreamS *stream)
{
    // Success returns from inside the last branch. The other paths leave their cause here and meet
    // at the error trace at the end.
    kvt_StatusE status = KVT_OK;
    // May precede the null check because clockOf accepts a null stream.
    kvt_PtpClockS *clock = clockOf(stream);
    if (stream == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pPtpStream");
        status = KVT_INVALID_POINTER;
    } else if (clock == nullptr) {
        status = KVT_INVALID_POINTER;
    } else if (stream->port->config.delayMechanism != KVT_PTP_DELAY_MECHANISM_P2P) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpV2IssuePeerDelayReq: Stream(%u): Port(%u) not configured for P2P(%u)",
                     kvt_W(stream->handle), kvt_W(stream->port->handle), kvt_W(stream->port->config.delayMechanism));
        status = KVT_NOT_ALLOWED;
    } else {
        TxBuf buf{};
        const uint16_t len = buildEvent(stream, nullptr, nullptr, KVT_PTP_V2_MSG_PDELAY_REQ, PAD_PDELAY_REQ, buf);
        // The order matters: a length of 0 skips the send, and both cases are reported as the same
        // transmit failure.
        if (len == 0 || !send(stream, buf.data(), len, KVT_PTP_MSG_CLASS_EVENT, KVT_PTP_V2_MSG_PDELAY_REQ,
                              KVT_PTP_ISSUE_FAULT_PDELAY_REQ)) {
            status = KVT_TRANSMIT_FAILED;
        } else {
            // Read once from the sent bytes, so the timestamp record and the asCapable evaluation
            // refer to the same request.
            const uint16_t sequenceId = kvt_PtpV2MsgSequenceIdGet(buf.data());
            (void)kvt_PtpTsRecordReserve(stream, KVT_PTP_V2_MSG_PDELAY_REQ, sequenceId);
            if (kvt_PtpProfileIs8021As(clock->config.profile) &&
                asCapableEvaluate(stream, KVT_PTP_V2_MSG_PDELAY_REQ, sequenceId) != KVT_OK)
                kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpV2IssuePeerDelayReq - Could not evaluate asCapable for stream %u.",
                             kvt_W(stream->handle));
            return;
        }
    }
    // The stream may be null on this path, so its handle cannot be read unconditionally.
    const uint32_t handle = stream != nullptr ? stream->handle : 0xFFFFFFFFu;
    for (kvt_TraceModIdT m : {KVT_TRACE_MOD_PTP, KVT_TRACE_MOD_PTP_RX})
        kvt_TraceLog(m, 1, "Stream %u: Error with PEER_DELAY_REQ event, status=%d", kvt_W(handle),
                     kvt_W(static_cast<int>(status)));
}

/* ---- Pdelay_Resp -------------------------------------------------------------------------------- */

void kvt_PtpV2IssuePeerDelayResp(kvt_PtpStreamS *stream, const kvt_PtpV2MsgHeaderS *request,
                                 const kvt_TimeStampS *requestReceiptTime)
{
    // Collected instead of returning at once, so that one call reports each null argument.
    bool bad = false;
    if (stream == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: streamData");
        bad = true;
    }
    if (request == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: rxHeader");
        bad = true;
    }
    if (requestReceiptTime == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pdelayReqRecvTime");
        bad = true;
    }
    if (bad || clockOf(stream) == nullptr)
        return;

    const uint32_t method = stream->port->config.pdRespTxMethod;
    // Local copies: the correction and T2 are changed below for the answer, while the caller's
    // request and time stay as received.
    kvt_PtpV2MsgHeaderS req = *request;
    kvt_TimeStampS t2 = *requestReceiptTime;
    if ((method & PDELAY_ONE_STEP_BIT) != 0) {
        // With this method the request gets no answer and no record.
        if (method == PDELAY_METHOD_1_STEP_DROP)
            return;
        // Moves T2 out of the timestamp field into the correction: the answer carries the
        // request's correction minus T2 and a zero time. Other one-step methods keep both values
        // as received.
        if (method == PDELAY_METHOD_1_STEP_CORR) {
            kvt_TimeIntervalT t2Interval{};
            if (kvt_PtpConvTimeStampToTimeInterval(&t2, &t2Interval) == KVT_OK) {
                uint8_t borrow = 0;
                req.correctionField = kvt_U64Sub(req.correctionField, t2Interval, &borrow);
            }
            memset(&t2, 0, sizeof t2);
        }
    } else {
        (void)kvt_PtpTsRecordReserve(stream, KVT_PTP_V2_MSG_PDELAY_RESP, req.sequenceId);
        (void)kvt_PtpTsRecordRegisterIngress(stream, &req.sourcePortIdentity, KVT_PTP_V2_MSG_PDELAY_RESP,
                                             req.sequenceId, &t2, req.correctionField);
        // Must follow the registration above: the record keeps the request's correction, while the
        // answer goes out with zero.
        req.correctionField = kvt_U64S{0, 0};
        // Only the time in the message is cleared; the record already holds the real T2.
        if (method == PDELAY_METHOD_2_STEP_RESIDENT)
            memset(&t2, 0, sizeof t2);
    }
    kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 2, "Stream %u: Build PEER_DELAY_RESP event - seqId(%u):(%u:%u) pdRespTxMethod 0x%x",
                 kvt_W(stream->handle), kvt_W(req.sequenceId), kvt_W(t2.secondsField.lo), kvt_W(t2.nanosecondsField),
                 kvt_W(method));

    TxBuf buf{};
    const uint16_t len = buildEvent(stream, &req, &t2, KVT_PTP_V2_MSG_PDELAY_RESP, PAD_PDELAY_REQ, buf);
    if (len == 0)
        return;
    uint32_t txStatus = 0;
    if (!send(stream, buf.data(), len, KVT_PTP_MSG_CLASS_EVENT, KVT_PTP_V2_MSG_PDELAY_RESP,
              KVT_PTP_ISSUE_FAULT_PDELAY_RESP, &txStatus)) {
        for (kvt_TraceModIdT m : {KVT_TRACE_MOD_PTP, KVT_TRACE_MOD_PTP_RX})
            kvt_TraceLog(m, 1, "Stream %u: Error with PEER_DELAY_RESP event - seqId(%u), txStatus=%d",
                         kvt_W(stream->handle), kvt_W(req.sequenceId), kvt_W(txStatus));
        return;
    }
    for (kvt_TraceModIdT m : {KVT_TRACE_MOD_PTP, KVT_TRACE_MOD_PTP_RX})
        kvt_TraceLog(m, 2, "Stream %u: Issued PEER_DELAY_RESP event - seqId(%u)", kvt_W(stream->handle),
                     kvt_W(req.sequenceId));
}

/* ---- Announce ----------------------------------------------------------------------------------- */

void kvt_PtpV2IssueAnnounce(kvt_PtpStreamS *stream)
{
    kvt_PtpClockS *clock = clockOf(stream);
    if (clock == nullptr)
        return;
    TxBuf buf{};
    kvt_PtpV2MsgAnncS body{};
    uint16_t len = kvt_PtpV2MsgAnncPack(stream, buf.data(), &body);
    // Anything but the exact Announce length means packing failed. From here on len is 64, which
    // the size check of the profile TLVs relies on.
    if (len != KVT_PTP_V2_ANNC_LEN)
        return;

    /* The profile's TLVs: appended only when they fit the buffer. */
    {
        // The profile code gets the message in unpacked form; the header is read back from the
        // packed bytes, so it sees what will be sent.
        kvt_PtpV2MsgS msg{};
        (void)kvt_PtpV2MsgHeaderUnpack(buf.data(), &msg.header);
        msg.body.announce = body;
        // A scratch buffer, so that a set that is too long is dropped whole without touching the
        // message.
        std::array<uint8_t, KVT_PTP_ISSUE_BUF_LEN> tlvs{};
        const uint32_t added = kvt_PtpProfileTlvAppend(stream, KVT_PTP_V2_MSG_ANNOUNCE, &msg, tlvs.data());
        // 1436 plus the 64 bytes already used is exactly 1500. A set of that size fills the
        // buffer, and anncTlvRoom then returns 0 for the groups that follow.
        if (added > 0 && added <= static_cast<uint32_t>(KVT_PTP_ISSUE_ANNC_TLV_ROOM)) {
            memcpy(buf.data() + len, tlvs.data(), added);
            len = static_cast<uint16_t>(len + added);
            ++stream->counters.anncTlvEgress;
        } else if (added > 0) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "Stream %u: profile TLVs of %u bytes exceed the TLV space, dropped",
                         kvt_W(stream->handle), kvt_W(added));
        }
    }

    /* The alternate time offsets the stream must or may announce. */
    if (stream->config.altTimeOffsetTlvRequired != KVT_FALSE || stream->config.altTimeOffsetTlvAppend != KVT_FALSE) {
        const uint32_t added =
            kvt_PtpTlvAltTimeOffsetAppend(stream, KVT_PTP_V2_MSG_ANNOUNCE, buf.data() + len, anncTlvRoom(len));
        // The TLV was written in place, but it becomes part of the message only when len moves
        // past it.
        if (added > 0 && added <= anncTlvRoom(len)) {
            len = static_cast<uint16_t>(len + added);
            ++stream->counters.anncTlvEgress;
        }
    }

    const kvt_PtpPathTraceListS &pt = clock->pathTraceList;
    if (clock->config.pathTraceEnabled != KVT_FALSE) {
        const uint32_t room = anncTlvRoom(len);
        // Bounded by the capacity as well, so a count that is too large cannot read past the list;
        // without a list only the own identity is sent.
        const uint32_t count = (pt.entries != nullptr) ? std::min<uint32_t>(pt.count, pt.capacity) : 0;
        const uint32_t total = PATH_TRACE_FIXED_LEN + KVT_PTP_CLOCK_IDENTITY_LEN * count;
        // The whole TLV fits or is left out, since a shortened path would be misleading. Three
        // entries need 12 + 3 * 8 = 36 bytes.
        if (total > room || static_cast<uint32_t>(len) + total > buf.size()) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "Stream %u: PATH_TRACE_TLV total %u exceeds remaining TLV space %u, dropped",
                         kvt_W(stream->handle), kvt_W(total), kvt_W(room));
        } else {
            uint8_t *p = buf.data() + len;
            put16(p, KVT_PTP_TLV_PATH_TRACE);
            // Without the 4 header bytes: three entries and the own identity give 8 * 4 = 32.
            put16(p + 2, static_cast<uint16_t>(KVT_PTP_CLOCK_IDENTITY_LEN * (count + 1)));
            p += TLV_HEADER_LEN;
            for (uint32_t i = 0; i < count; ++i, p += KVT_PTP_CLOCK_IDENTITY_LEN)
                memcpy(p, pt.entries[i], KVT_PTP_CLOCK_IDENTITY_LEN);
            // The own identity goes last, so the list reads in the order in which the clocks
            // passed the Announce on.
            memcpy(p, clock->defaultDS.clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
            len = static_cast<uint16_t>(len + total);
            ++stream->counters.anncTlvEgress;
        }
    }

    /* The TLVs propagated from the parent. */
    {
        uint16_t count = 0;
        const uint32_t room = anncTlvRoom(len);
        // With no room left the dequeue is not called at all.
        const uint32_t added = room == 0 ? 0
                                         : kvt_PtpTlvAnnouncePropagateDequeueStream(
                                               stream, buf.data() + len, static_cast<uint16_t>(room), KVT_TRUE, &count);
        if (added > 0 && added <= room) {
            len = static_cast<uint16_t>(len + added);
            // One call can add several TLVs, so the number reported is added instead of 1.
            stream->counters.anncTlvEgress += count;
            stream->counters.anncTlvEgressPropagated += count;
        }
    }

    // Last step before the send: the length has to include all the groups appended above.
    kvt_PtpV2MsgLengthSet(len, buf.data());
    if (!send(stream, buf.data(), len, KVT_PTP_MSG_CLASS_GENERAL, KVT_PTP_V2_MSG_ANNOUNCE,
              KVT_PTP_ISSUE_FAULT_ANNOUNCE))
        return;
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "Stream %u event: send PTP_ANNOUNCE_MESSAGE Message  ", kvt_W(stream->handle));
}
