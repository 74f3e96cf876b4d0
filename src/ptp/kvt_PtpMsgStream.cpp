/* Messages a stream sends: the header of a stream's message with its flags,
 * intervals, profile hook and overrides; the complete event and response
 * messages; the Announce body from the clock's data sets, the profile hook
 * and the overrides. Called with the clock mutex held (clock task or an API
 * call that took it), except kvt_PtpStreamEgressAnncDataGet, which takes it. */
#include <cstring>

#include "kvt_Ptp802p1Ops.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockDs.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpTime.h"
#include "kvt_Trace.h"
#include "kvt_PtpStreamRecords.h"

namespace {


// The range test comes first so that the shift count stays below the number of message types; a
// shift by 32 or more would be undefined. A type inside the range is still refused when its own
// bit in the mask is 0: for type 5 the mask is shifted right by 5 and bit 0 decides.
bool typeValid(uint32_t messageType)
{
    return messageType < KVT_PTP_V2_MSG_TYPE_NUM && ((KVT_PTP_V2_MSG_TYPE_VALID_MASK >> messageType) & 1u) != 0;
}

/* synchronizationUncertain of sent Announce headers: FALSE unless the clock
 * has it enabled; then the time properties in use, and TRUE while the
 * grandmaster stream is UNCALIBRATED. (The clock's configuration module
 * offers the same reading as an operation of its own.) */
bool syncUncertain(const kvt_PtpClockS *clock)
{
    // This setting outranks the data set: with it off, FALSE is sent even when timePropertiesDS
    // says TRUE.
    if (clock->config.syncUncertainEnabled == KVT_FALSE)
        return false;
    if (clock->timePropertiesDS.synchronizationUncertain != KVT_FALSE)
        return true;
    // Without a grandmaster stream there is nothing that could be uncalibrated, so a null gmStream
    // gives FALSE.
    return clock->gmStream != nullptr && clock->gmStream->state == KVT_PTP_STREAM_STATE_UNCALIBRATED;
}

// Changes only the given bit and keeps the others. Integer promotion makes the result an int,
// hence the cast back to 16 bits. With flags 0x0005 and bit 0x0004, off gives 0x0005 & ~0x0004 =
// 0x0001.
void flagSet(uint16_t &flags, uint16_t bit, bool on)
{
    flags = static_cast<uint16_t>(on ? (flags | bit) : (flags & ~bit));
}

/* One Announce flag from the stream's override, else the clock's, else as
 * computed. */
void anncFlagOverride(uint16_t &flags, uint16_t bit, const kvt_PtpStreamEgressOverrideS &so, uint32_t streamId,
                      kvt_BooleanE streamValue, const kvt_PtpClockEgressOverrideS &co, uint32_t clockId)
{
    // streamId and clockId index two different enable tables, so the caller must pass a matching
    // pair for the same flag. An enabled override can force the flag to FALSE as well as to TRUE;
    // with neither enabled the flag is not touched.
    if (so.enable[streamId] != 0)
        flagSet(flags, bit, streamValue != KVT_FALSE);
    else if (co.enable[clockId] != KVT_FALSE)
        flagSet(flags, bit, co.value[clockId].boolean != KVT_FALSE);
}

/* The 802.1AS origin and correction of a Follow_Up built from a request
 * while the clock follows a stream: the 802.1AS profile module's builder
 * (kvt_Ptp802p1Ops); without upstream time transport data it refuses. */
kvt_StatusE followUpInfoBuild(kvt_PtpStreamS *stream, uint16_t sequenceId, kvt_TimeStampS *origin,
                              kvt_U64S *correction)
{
    // Any status other than KVT_OK makes kvt_PtpV2MsgBuildForStream drop the message, so origin
    // and correction are used only after success.
    return kvt_Ptp802p1Ops().followUpInfoTlvPack(stream, sequenceId, origin, correction);
}

} // namespace

// Builds the header in layers, where a later one may replace an earlier one: data sets and
// configuration, flags, correction and interval, the profile hook, then the overrides. Returns the
// packed length, or 0 on refusal. With a null buf it also returns 0, but hdrOut has been filled by
// then.
uint16_t kvt_PtpV2MsgHeaderPackForStream(kvt_PtpStreamS *stream, uint32_t messageType, const uint16_t *sequenceId,
                                         uint8_t *buf, kvt_PtpV2MsgHeaderS *hdrOut)
{
    static constexpr const char *fn = "kvt_PtpV2MsgHeaderPackForStream";
    // The trace runs before the pointer checks, so a null stream is logged as handle -1.
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 6, "%s: Stream %d: Message %d", kvt_W(fn), kvt_W(stream != nullptr ? stream->handle : -1),
                 kvt_W(messageType));
    // The type later indexes cfg.sequenceId, so an unknown one must be stopped here.
    if (!typeValid(messageType)) {
        kvt_TraceAlways("%s: Invalid messageType (%d)!", kvt_W(fn), kvt_W(messageType));
        return 0;
    }
    // Each step passes null on to the next: a null stream gives a null port, which gives a null
    // clock. The one test below therefore covers all three, and stream may be dereferenced after
    // it.
    kvt_PtpPortS *port = stream != nullptr ? stream->port : nullptr;
    kvt_PtpClockS *clock = port != nullptr ? port->clock : nullptr;
    if (port == nullptr || clock == nullptr) {
        kvt_TraceAlways("%s: No parent CLOCK (%p) or PORT (%p)!", kvt_W(fn), kvt_W(clock), kvt_W(port));
        return 0;
    }

    // Value initialisation matters: flags are only ORed into flagField, and correctionField stays
    // 0 for types that set none.
    kvt_PtpV2MsgHeaderS hdr{};
    // The 12-bit sdoId is split over two header fields: 0x123 gives majorSdoId 0x1 and minorSdoId
    // 0x23.
    hdr.majorSdoId = static_cast<uint8_t>((clock->defaultDS.sdoId >> 8) & 0x0F);
    hdr.minorSdoId = static_cast<uint8_t>(clock->defaultDS.sdoId & 0xFF);
    hdr.messageType = static_cast<uint8_t>(messageType);
    hdr.minorVersionPTP = static_cast<uint8_t>(port->config.minorVersionPTP & 0x0F);
    hdr.versionPTP = 2;
    // This is the length of the header alone; the message builders write the full length into the
    // buffer with kvt_PtpV2MsgLengthSet once the body is known.
    hdr.messageLength = KVT_PTP_V2_HEADER_LEN;
    hdr.domainNumber = clock->defaultDS.domainNumber;
    hdr.controlField = 0;
    hdr.sourcePortIdentity = port->portDS.portIdentity;

    /* Flags. */
    const kvt_PtpStreamCreateS &cfg = stream->config;
    const bool unicast = cfg.unicast != KVT_FALSE;
    if (unicast)
        hdr.flagField |= KVT_PTP_FLAG_UNICAST;
    // The alternate master flag goes only on these four types, and only when the port enables it
    // and the stream is not in the MASTER state.
    const bool masterSide = messageType == KVT_PTP_V2_MSG_SYNC || messageType == KVT_PTP_V2_MSG_FOLLOW_UP ||
                            messageType == KVT_PTP_V2_MSG_DELAY_RESP || messageType == KVT_PTP_V2_MSG_ANNOUNCE;
    if (masterSide && port->config.alternateMasterFlagEn != 0 && stream->state != KVT_PTP_STREAM_STATE_MASTER)
        hdr.flagField |= KVT_PTP_FLAG_ALTERNATE_MASTER;
    if (messageType == KVT_PTP_V2_MSG_SYNC && clock->defaultDS.twoStepFlag != KVT_FALSE)
        hdr.flagField |= KVT_PTP_FLAG_TWO_STEP;
    // Only bit 0x10 of pdRespTxMethod counts here: values 0x00 and 0x0F set the two-step flag,
    // 0x10 and 0x11 leave it clear.
    if (messageType == KVT_PTP_V2_MSG_PDELAY_RESP && (port->config.pdRespTxMethod & 0x10u) == 0)
        hdr.flagField |= KVT_PTP_FLAG_TWO_STEP;
    if (messageType == KVT_PTP_V2_MSG_ANNOUNCE) {
        const kvt_PtpTimePropertiesDS &tp = clock->timePropertiesDS;
        flagSet(hdr.flagField, KVT_PTP_FLAG_LEAP61, tp.leap61 != KVT_FALSE);
        flagSet(hdr.flagField, KVT_PTP_FLAG_LEAP59, tp.leap59 != KVT_FALSE);
        flagSet(hdr.flagField, KVT_PTP_FLAG_UTC_OFFSET_VALID, tp.currentUtcOffsetValid != KVT_FALSE);
        flagSet(hdr.flagField, KVT_PTP_FLAG_PTP_TIMESCALE, tp.ptpTimescale != KVT_FALSE);
        flagSet(hdr.flagField, KVT_PTP_FLAG_TIME_TRACEABLE, tp.timeTraceable != KVT_FALSE);
        flagSet(hdr.flagField, KVT_PTP_FLAG_FREQUENCY_TRACEABLE, tp.frequencyTraceable != KVT_FALSE);
        // Taken through syncUncertain and not straight from the data set, so that the enable
        // setting and the state of the grandmaster stream count too.
        flagSet(hdr.flagField, KVT_PTP_FLAG_SYNC_UNCERTAIN, syncUncertain(clock));
    }

    /* Correction. */
    if (messageType == KVT_PTP_V2_MSG_DELAY_REQ || messageType == KVT_PTP_V2_MSG_PDELAY_REQ)
        hdr.correctionField = kvt_PtpTimeIntervalNegate(cfg.egressDelay);

    // A caller's number wins, because a response or Follow_Up must carry the number of the message
    // it belongs to. Otherwise the stream's counter for this type is read; it is not advanced
    // here.
    hdr.sequenceId = sequenceId != nullptr ? *sequenceId : cfg.sequenceId[messageType];

    // Unicast replaces the interval of Sync, Follow_Up and Delay_Resp by
    // KVT_PTP_LOG_INTERVAL_NONE, but Announce carries its configured interval in both cases. The
    // remaining types have no interval of their own.
    switch (messageType) {
    case KVT_PTP_V2_MSG_SYNC:
    case KVT_PTP_V2_MSG_FOLLOW_UP:
        hdr.logMessageInterval = unicast ? KVT_PTP_LOG_INTERVAL_NONE : cfg.logSyncInterval;
        break;
    case KVT_PTP_V2_MSG_DELAY_RESP:
        hdr.logMessageInterval = unicast ? KVT_PTP_LOG_INTERVAL_NONE : cfg.logMinDelayReqInterval;
        break;
    case KVT_PTP_V2_MSG_ANNOUNCE:
        hdr.logMessageInterval = cfg.logAnnounceInterval;
        break;
    default:
        hdr.logMessageInterval = KVT_PTP_LOG_INTERVAL_NONE;
        break;
    }

    // The hook gets the header after all computed values and before the overrides, so the
    // overrides have the last word. When it refuses, hdrOut is left unwritten.
    if (kvt_PtpProfileEgressPktHeaderGet(stream, &hdr) != KVT_OK)
        return 0;

    /* Overrides: the stream's first, then the clock's. */
    const kvt_PtpStreamEgressOverrideS &so = cfg.egressOverride;
    const kvt_PtpClockEgressOverrideS &co = clock->config.egressOverride;
    // This one, minorSdoId, minorVersionPTP, the correction and the source port identity have a
    // stream override only. The masks keep a value inside its field: transportSpecific 0x1F is
    // sent as 0xF.
    if (so.enable[KVT_PTP_STREAM_OVR_TRANSPORT_SPECIFIC] != 0)
        hdr.majorSdoId = static_cast<uint8_t>(so.transportSpecific & 0x0F);
    if (so.enable[KVT_PTP_STREAM_OVR_MINOR_SDO_ID] != 0)
        hdr.minorSdoId = static_cast<uint8_t>(so.minorSdoId & 0xFF);
    // The clock's value is looked at only when the stream's override is off: with 5 enabled on the
    // stream and 7 on the clock, domain 5 is sent.
    if (so.enable[KVT_PTP_STREAM_OVR_DOMAIN] != 0)
        hdr.domainNumber = so.domainNumber;
    else if (co.enable[KVT_PTP_EGRESS_OVERRIDE_DOMAIN_NUMBER] != KVT_FALSE)
        hdr.domainNumber = co.value[KVT_PTP_EGRESS_OVERRIDE_DOMAIN_NUMBER].u8;
    if (so.enable[KVT_PTP_STREAM_OVR_MINOR_VERSION_PTP] != 0)
        hdr.minorVersionPTP = static_cast<uint8_t>(so.minorVersionPTP & 0x0F);
    // Four of the seven Announce flags can be overridden here; leap61, leap59 and ptpTimescale
    // keep what the data set and the profile hook gave.
    if (messageType == KVT_PTP_V2_MSG_ANNOUNCE) {
        anncFlagOverride(hdr.flagField, KVT_PTP_FLAG_UTC_OFFSET_VALID, so, KVT_PTP_STREAM_OVR_UTC_OFFSET_VALID,
                         so.currentUtcOffsetValid, co, KVT_PTP_EGRESS_OVERRIDE_CURRENT_UTC_OFFSET_VALID);
        anncFlagOverride(hdr.flagField, KVT_PTP_FLAG_TIME_TRACEABLE, so, KVT_PTP_STREAM_OVR_TIME_TRACEABLE,
                         so.timeTraceable, co, KVT_PTP_EGRESS_OVERRIDE_TIME_TRACEABLE);
        anncFlagOverride(hdr.flagField, KVT_PTP_FLAG_FREQUENCY_TRACEABLE, so, KVT_PTP_STREAM_OVR_FREQUENCY_TRACEABLE,
                         so.frequencyTraceable, co, KVT_PTP_EGRESS_OVERRIDE_FREQUENCY_TRACEABLE);
        anncFlagOverride(hdr.flagField, KVT_PTP_FLAG_SYNC_UNCERTAIN, so, KVT_PTP_STREAM_OVR_SYNC_UNCERTAIN,
                         so.synchronizationUncertain, co, KVT_PTP_EGRESS_OVERRIDE_SYNC_UNCERTAIN);
    }
    // The override replaces the correction and does not add to it, so the negated egress delay of
    // a request is dropped.
    if (so.enable[KVT_PTP_STREAM_OVR_CORRECTION_FIELD] != 0)
        hdr.correctionField = so.correctionField;
    if (so.enable[KVT_PTP_STREAM_OVR_SOURCE_PORT_ID] != 0)
        hdr.sourcePortIdentity = so.sourcePortIdentity;

    // Written before the buf test, so that a caller without a buffer still gets the finished
    // header.
    if (hdrOut != nullptr)
        *hdrOut = hdr;
    if (buf == nullptr)
        return 0;
    return kvt_PtpV2MsgHeaderPack(&hdr, buf);
}

// Builds a whole message in buf: header, timestamp, the requester's identity for responses, and
// the profile's TLVs for an 802.1AS Follow_Up. request may be null; when given, it supplies the
// sequence number and the correction. Returns the length to send, where 0 means send nothing.
// Announce is refused here, since kvt_PtpV2MsgAnncPack builds it.
uint16_t kvt_PtpV2MsgBuildForStream(kvt_PtpStreamS *stream, const kvt_PtpV2MsgHeaderS *request,
                                    const kvt_TimeStampS *timestamp, uint32_t messageType, uint8_t *buf)
{
    uint16_t length = 0;
    bool responds = false;
    switch (messageType) {
    case KVT_PTP_V2_MSG_SYNC:
    case KVT_PTP_V2_MSG_DELAY_REQ:
    case KVT_PTP_V2_MSG_FOLLOW_UP:
        length = KVT_PTP_V2_SYNC_LEN;
        break;
    case KVT_PTP_V2_MSG_PDELAY_REQ:
        length = KVT_PTP_V2_PDELAY_LEN;
        break;
    case KVT_PTP_V2_MSG_PDELAY_RESP:
    case KVT_PTP_V2_MSG_DELAY_RESP:
    case KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP:
        // These three bodies have the same layout, a 10-byte timestamp followed by a 10-byte port
        // identity, so they share one length.
        length = KVT_PTP_V2_PDELAY_LEN;
        responds = true;
        break;
    default:
        kvt_TraceAlways("kvt_PtpV2MsgBuildForStream: Invalid messageType (%d)!", kvt_W(messageType));
        return 0;
    }
    if (stream == nullptr || buf == nullptr)
        return 0;

    // Bytes that no later step writes must go out as 0, such as the reserved part of a Pdelay_Req
    // or the identity of a response built without a request.
    memset(buf, 0, length);
    const uint16_t *seq = request != nullptr ? &request->sequenceId : nullptr;
    kvt_PtpV2MsgHeaderS hdr{};
    const uint16_t hdrLen = kvt_PtpV2MsgHeaderPackForStream(stream, messageType, seq, buf, &hdr);
    // Any length but the fixed header length means the header was refused; the body is not
    // started.
    if (hdrLen != KVT_PTP_V2_HEADER_LEN)
        return hdrLen;
    // The header step has already refused a stream without a port or clock, so this chain can be
    // followed unchecked.
    kvt_PtpClockS *clock = stream->port->clock;

    kvt_TimeStampS origin{};
    // Starting value only: the 802.1AS builder below may replace it, and it is written to the
    // buffer only when there is a request.
    kvt_U64S correction = request != nullptr ? request->correctionField : hdr.correctionField;
    // Only a Follow_Up built from a request while the clock follows a local stream takes its
    // origin and correction from the 802.1AS builder. In that case the caller's timestamp is
    // ignored.
    if (kvt_PtpProfileIs8021As(clock->config.profile) && messageType == KVT_PTP_V2_MSG_FOLLOW_UP &&
        request != nullptr && clock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_STREAM) {
        if (followUpInfoBuild(stream, request->sequenceId, &origin, &correction) != KVT_OK) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "Stream %u: Pack FOLLOWUP seqId %u FAILED (not sending)", kvt_W(stream->handle),
                         kvt_W(request->sequenceId));
            return 0;
        }
        // Pointing at origin makes the copy below keep the built value and stops the clock from
        // being read in its place.
        timestamp = &origin;
    }

    // The timestamp given or built comes first, then the clock's own time. If that cannot be read,
    // the origin is sent as zero and the message still goes out.
    if (timestamp != nullptr)
        origin = *timestamp;
    else if (kvt_PtpClockTimeGet(clock, KVT_PTP_TIME_GET_ORIGIN_TS, &origin) != KVT_OK)
        memset(&origin, 0, sizeof origin);
    kvt_PtpV2TimestampPack(&origin, buf + KVT_PTP_V2_HEADER_LEN);

    // The identity follows the 10 timestamp bytes (6 of seconds, 4 of nanoseconds). It echoes the
    // sender of the request, which lets that port recognise its own answer.
    if (responds && request != nullptr)
        kvt_PtpV2PortIdentityPack(&request->sourcePortIdentity, buf + KVT_PTP_V2_HEADER_LEN + 10);

    if (kvt_PtpProfileIs8021As(clock->config.profile) && messageType == KVT_PTP_V2_MSG_FOLLOW_UP) {
        // The TLV builder gets the header and the origin as they were really packed, so that its
        // data agrees with the bytes already in buf.
        kvt_PtpV2MsgS msg{};
        msg.header = hdr;
        msg.body.timestamp = origin;
        const uint32_t added = kvt_PtpProfileTlvAppend(stream, messageType, &msg, buf + length);
        if (static_cast<uint32_t>(length) + added > KVT_PTP_V2_MSG_BUILD_BUF_LEN) {
            kvt_TraceAlways("kvt_PtpV2MsgBuildForStream: TLVs of %u bytes do not fit (not sending)", kvt_W(added));
            return 0;
        }
        length = static_cast<uint16_t>(length + added);
    }

    // The header was packed before this correction was settled, so the field is patched in the
    // buffer. Without a request the packed value stands.
    if (request != nullptr)
        kvt_PtpV2MsgCorrectionSet(correction, buf);
    // Done last, because the TLVs may have made the message longer than the length chosen at the
    // top.
    kvt_PtpV2MsgLengthSet(length, buf);
    return length;
}

/* ---- Announce ------------------------------------------------------------------------ */
kvt_StatusE kvt_PtpClockAnncEgressDataGet(kvt_PtpClockS *clock, kvt_PtpV2MsgAnncS *out)
{
    if (clock == nullptr || out == nullptr)
        return KVT_INVALID_POINTER;
    // Clears the whole body, so anything the caller had put there is lost; the hook and the
    // overrides must run after this call.
    memset(out, 0, sizeof *out);
    out->currentUtcOffset = clock->timePropertiesDS.currentUtcOffset;
    out->timeSource = static_cast<uint8_t>(clock->timePropertiesDS.timeSource);
    // These values describe the grandmaster this clock follows or is, so they come from parentDS
    // and not from the clock's own defaultDS.
    out->grandmasterPriority1 = clock->parentDS.grandmasterPriority1;
    out->grandmasterPriority2 = clock->parentDS.grandmasterPriority2;
    memcpy(out->grandmasterIdentity, clock->parentDS.grandmasterIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    out->grandmasterClockQuality = clock->parentDS.grandmasterClockQuality;
    // Worked on in a local copy, so a failed call leaves the class from parentDS in place.
    uint8_t clockClass = out->grandmasterClockQuality.clockClass;
    if (kvt_PtpClockEgressClassGet(clock, &clockClass) == KVT_OK)
        out->grandmasterClockQuality.clockClass = clockClass;
    out->stepsRemoved = clock->currentDS.stepsRemoved;
    // An unreadable clock gives a zero origin and still KVT_OK; the Announce does not depend on
    // this time.
    if (kvt_PtpClockTimeGet(clock, KVT_PTP_TIME_GET_OTHER, &out->originTimestamp) != KVT_OK)
        memset(&out->originTimestamp, 0, sizeof out->originTimestamp);
    return KVT_OK;
}

// Replaces only the fields that have an override and leaves the others as the data sets and the
// profile hook made them. For most fields the stream's override comes first, then the clock's.
kvt_StatusE kvt_PtpStreamAnncEgressOverrideApply(kvt_PtpStreamS *stream, kvt_PtpV2MsgAnncS *out)
{
    if (stream == nullptr || out == nullptr || stream->port == nullptr || stream->port->clock == nullptr)
        return KVT_INVALID_POINTER;
    const kvt_PtpClockS *clock = stream->port->clock;
    const kvt_PtpStreamEgressOverrideS &so = stream->config.egressOverride;
    const kvt_PtpClockEgressOverrideS &co = clock->config.egressOverride;
    // The same id must be used for this test and for the co.value entry read after it, and the
    // member read (u8, u16, u32 or s16) must suit that id.
    auto clockOn = [&co](uint32_t id) { return co.enable[id] != KVT_FALSE; };

    // The grandmaster identity can be overridden by the stream only; there is no fallback to the
    // clock.
    if (so.enable[KVT_PTP_STREAM_OVR_GM_CLOCK_ID] != 0)
        memcpy(out->grandmasterIdentity, so.grandmasterIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);

    // The clock class has two more levels than the other fields: after both overrides come the
    // stream's and then the clock's egressClockClass, where 0 means not set. With 0 on the stream
    // and 7 on the clock, 7 is sent; with 6 on the stream, 6. Class 0 itself can be forced only by
    // an enabled override.
    if (so.enable[KVT_PTP_STREAM_OVR_GM_CLOCK_CLASS] != 0)
        out->grandmasterClockQuality.clockClass = so.clockClass;
    else if (clockOn(KVT_PTP_EGRESS_OVERRIDE_CLOCK_CLASS))
        out->grandmasterClockQuality.clockClass = co.value[KVT_PTP_EGRESS_OVERRIDE_CLOCK_CLASS].u8;
    else if (stream->config.egressClockClass != 0)
        out->grandmasterClockQuality.clockClass = stream->config.egressClockClass;
    else if (clock->config.egressClockClass != 0)
        out->grandmasterClockQuality.clockClass = clock->config.egressClockClass;

    if (so.enable[KVT_PTP_STREAM_OVR_GM_CLOCK_ACCURACY] != 0)
        out->grandmasterClockQuality.clockAccuracy = so.clockAccuracy;
    else if (clockOn(KVT_PTP_EGRESS_OVERRIDE_CLOCK_ACCURACY))
        out->grandmasterClockQuality.clockAccuracy = co.value[KVT_PTP_EGRESS_OVERRIDE_CLOCK_ACCURACY].u32;

    if (so.enable[KVT_PTP_STREAM_OVR_OFFSET_VARIANCE] != 0)
        out->grandmasterClockQuality.offsetScaledLogVariance = so.offsetScaledLogVariance;
    else if (clockOn(KVT_PTP_EGRESS_OVERRIDE_OFFSET_SCALED_LOG_VARIANCE))
        out->grandmasterClockQuality.offsetScaledLogVariance =
            co.value[KVT_PTP_EGRESS_OVERRIDE_OFFSET_SCALED_LOG_VARIANCE].u16;

    if (so.enable[KVT_PTP_STREAM_OVR_PRIORITY1] != 0)
        out->grandmasterPriority1 = so.priority1;
    else if (clockOn(KVT_PTP_EGRESS_OVERRIDE_PRIORITY1))
        out->grandmasterPriority1 = co.value[KVT_PTP_EGRESS_OVERRIDE_PRIORITY1].u8;

    if (so.enable[KVT_PTP_STREAM_OVR_PRIORITY2] != 0)
        out->grandmasterPriority2 = so.priority2;
    else if (clockOn(KVT_PTP_EGRESS_OVERRIDE_PRIORITY2))
        out->grandmasterPriority2 = co.value[KVT_PTP_EGRESS_OVERRIDE_PRIORITY2].u8;

    if (so.enable[KVT_PTP_STREAM_OVR_STEPS_REMOVED] != 0)
        out->stepsRemoved = so.stepsRemoved;
    else if (clockOn(KVT_PTP_EGRESS_OVERRIDE_STEPS_REMOVED))
        out->stepsRemoved = co.value[KVT_PTP_EGRESS_OVERRIDE_STEPS_REMOVED].u16;

    if (so.enable[KVT_PTP_STREAM_OVR_TIME_SOURCE] != 0)
        out->timeSource = static_cast<uint8_t>(so.timeSource);
    else if (clockOn(KVT_PTP_EGRESS_OVERRIDE_TIME_SOURCE))
        out->timeSource = static_cast<uint8_t>(co.value[KVT_PTP_EGRESS_OVERRIDE_TIME_SOURCE].u32);

    if (so.enable[KVT_PTP_STREAM_OVR_CURRENT_UTC_OFFSET] != 0)
        out->currentUtcOffset = so.currentUtcOffset;
    else if (clockOn(KVT_PTP_EGRESS_OVERRIDE_CURRENT_UTC_OFFSET))
        out->currentUtcOffset = co.value[KVT_PTP_EGRESS_OVERRIDE_CURRENT_UTC_OFFSET].s16;

    if (so.enable[KVT_PTP_STREAM_OVR_ORIGIN_TIMESTAMP] != 0)
        out->originTimestamp = so.originTimestamp;
    return KVT_OK;
}

// The order is fixed: the first step clears and fills the whole body, the profile hook adjusts it,
// and the overrides come last so that nothing undoes them. A failing step ends the chain and may
// leave out partly filled, so it is to be used only on KVT_OK.
kvt_StatusE kvt_PtpStreamEgressAnncDataBuild(kvt_PtpStreamS *stream, kvt_PtpV2MsgAnncS *out)
{
    if (stream == nullptr || out == nullptr || stream->port == nullptr || stream->port->clock == nullptr)
        return KVT_INVALID_POINTER;
    kvt_StatusE status = kvt_PtpClockAnncEgressDataGet(stream->port->clock, out);
    if (status == KVT_OK)
        status = kvt_PtpProfileAnncEgressDataGet(stream, out);
    if (status == KVT_OK)
        status = kvt_PtpStreamAnncEgressOverrideApply(stream, out);
    return status;
}

// Entry for callers that have a handle and do not hold the clock mutex. Code that already holds it
// calls kvt_PtpStreamEgressAnncDataBuild directly.
kvt_StatusE kvt_PtpStreamEgressAnncDataGet(kvt_PtpStreamHandleT streamHandle, kvt_PtpV2MsgAnncS *out)
{
    if (out == nullptr) {
        kvt_TraceAlways("kvt_PtpStreamEgressAnncDataGet: Invalid pointer");
        return KVT_INVALID_POINTER;
    }
    return kvt_PtpStreamWithMutex(streamHandle,
                                  [&](kvt_PtpStreamS &stream) { return kvt_PtpStreamEgressAnncDataBuild(&stream, out); });
}

// Packs header, then body, then the final length. The null sequence number makes the header use
// the stream's Announce counter, which is not advanced here. bodyOut receives the body only when
// the message is complete.
uint16_t kvt_PtpV2MsgAnncPack(kvt_PtpStreamS *stream, uint8_t *buf, kvt_PtpV2MsgAnncS *bodyOut)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 4, "kvt_PtpV2MsgAnncPack:");
    if (buf == nullptr)
        return 0;
    uint16_t length = kvt_PtpV2MsgHeaderPackForStream(stream, KVT_PTP_V2_MSG_ANNOUNCE, nullptr, buf);
    // Also catches a null stream, which the header step refuses; stream is first dereferenced
    // after this test.
    if (length != KVT_PTP_V2_HEADER_LEN) {
        kvt_TraceAlways("kvt_PtpV2MsgAnncPack: Header Pack ERROR! Size %d", kvt_W(length));
        return length;
    }
    kvt_PtpV2MsgAnncS body{};
    const kvt_StatusE status = kvt_PtpStreamEgressAnncDataBuild(stream, &body);
    if (status != KVT_OK) {
        /* Nothing half-built goes out. */
        kvt_TraceAlways("kvt_PtpV2MsgAnncPack: Announce data of stream %u not available (status %d); not sending",
                        kvt_W(stream->handle), kvt_W(status));
        return 0;
    }
    // The body packer returns the bytes it wrote, which are added to the header length already in
    // length.
    length = static_cast<uint16_t>(length + kvt_PtpV2MsgAnncBodyPack(&body, buf + KVT_PTP_V2_HEADER_LEN));
    kvt_PtpV2MsgLengthSet(length, buf);
    if (bodyOut != nullptr && length > KVT_PTP_V2_HEADER_LEN)
        *bodyOut = body;
    return length;
}
