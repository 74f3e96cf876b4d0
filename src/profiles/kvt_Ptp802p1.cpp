/* IEEE 802.1AS profile: conversions, the row's hooks, the module's data,
 * the Follow_Up information and message interval request TLVs, the
 * application operations and the displays. */
#include "kvt_Ptp802p1.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_Ptp802p1Ops.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpShowOut.h"
#include "kvt_PtpStreamInt.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpStreamTimer.h"
#include "kvt_PtpTimer.h"
#include "kvt_PtpTlv.h"
#include "kvt_PtpWire.h"
#include "kvt_Trace.h"

namespace {

constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_PTP;
constexpr kvt_TraceModIdT MOD_TLV = KVT_TRACE_MOD_PTP_TLV;

// The same organisation id is kept in two forms: these bytes go into the TLV on the wire, while
// the number below is the key under which the handler is registered. They must stay equal, or the
// profile would send TLVs that its own handler is not registered for.
constexpr uint8_t IEEE_8021_OUI[3] = {0x00, 0x80, 0xC2};
constexpr uint32_t IEEE_8021_ORG_ID = 0x0080C2;
constexpr uint8_t FUI_SUBTYPE[3] = {0x00, 0x00, 0x01};
constexpr uint8_t MIR_SUBTYPE[3] = {0x00, 0x00, 0x02};
// The four fields take 2 + 2 + 3 + 3 bytes. A TLV's length field does not count the type and
// length themselves, so a body is the length field less 6 bytes.
constexpr uint16_t ORG_HEAD_LEN = 10; /* type, length, organisation id, subtype */
// Length of a Signaling message before its first TLV: the common header followed by the target
// port identity.
constexpr uint16_t SIGNALING_HEAD_LEN = 44;
constexpr uint32_t MSG_CLASS_GENERAL = 1;
constexpr uint32_t FAULT_TX_SIGNALING = 7;

constexpr kvt_PtpProfileInfoS INFO = {
    "IEEE 802.1AS PTP profile for transport of timing over full-duplex, point-to-point links",
    "Version 1.0",
    {0x00, 0x80, 0xC2, 0x00, 0x01, 0x00},
    "This profile is specified by IEEE",
    "IEEE standards may be obtained from the IEEE Standards Association, https://standards.ieee.org"};

// The profile's own data sits in these tables beside the engine's objects, indexed by the object's
// handle. The post-create hooks reset a slot, so an object that reuses a handle does not inherit
// the values of its predecessor. Access goes through the kvt_Ptp802p1...Data functions, which
// check profile and handle.
std::array<kvt_Ptp802p1ClockDataS, KVT_PTP_MAX_CLOCKS> clockTable{};
std::array<kvt_Ptp802p1PortDataS, KVT_PTP_MAX_PORTS> portTable{};
std::array<kvt_Ptp802p1StreamDataS, KVT_PTP_MAX_STREAMS> streamTable{};

bool is8021As(const kvt_PtpClockS *clock)
{
    return clock != nullptr && kvt_PtpProfileIs8021As(clock->config.profile);
}

// Returns null for a null stream and for one without a port, which is8021As then rejects. Callers
// can therefore test the profile without first testing the stream.
kvt_PtpClockS *clockOfStream(const kvt_PtpStreamS *s)
{
    return s != nullptr && s->port != nullptr ? s->port->clock : nullptr;
}

// Starting value of the merged totals. A zeroed record would not do, because interval 0 is a real
// request for one message per second.
constexpr kvt_Ptp802p1MsgIntvlReqS NO_CHANGE_REQ = {KVT_PTP_802P1_MIR_NO_CHANGE, KVT_PTP_802P1_MIR_NO_CHANGE,
                                                     KVT_PTP_802P1_MIR_NO_CHANGE, 0, 0};

/* A request merged into a total: an interval other than -128 replaces the
 * stored one; flags and reserved always replace. */
void mirMerge(kvt_Ptp802p1MsgIntvlReqS &total, const kvt_Ptp802p1MsgIntvlReqS &req)
{
    // Just the no-change value is filtered out here. The codes for "initial" and "stop" are stored
    // as they came, so a total shows what was requested and not the interval that resulted.
    for (auto [dst, src] : {std::pair{&total.linkDelayInterval, req.linkDelayInterval},
                            std::pair{&total.timeSyncInterval, req.timeSyncInterval},
                            std::pair{&total.announceInterval, req.announceInterval}})
        if (src != KVT_PTP_802P1_MIR_NO_CHANGE)
            *dst = src;
    total.flags = req.flags;
    total.reserved = req.reserved;
}

// Writes the 22 body bytes: rate offset at 0, time base indicator at 4, the three phase change
// words from 6, and the frequency change at 18. kvt_Ptp802p1FollowUpInfoBodyRead uses the same
// offsets, so both must change together.
void fuiWriteBody(const kvt_Ptp802p1FollowUpInfoS &f, uint8_t *p)
{
    kvt_PtpWirePut32(p, static_cast<uint32_t>(f.cumulativeScaledRateOffset));
    kvt_PtpWirePut16(p + 4, f.gmTimeBaseIndicator);
    for (uint32_t i = 0; i < 3; i++)
        kvt_PtpWirePut32(p + 6 + 4 * i, f.lastGmPhaseChange[i]);
    kvt_PtpWirePut32(p + 18, static_cast<uint32_t>(f.scaledLastGmFreqChange));
}

// Writes the ten bytes that both TLVs of this profile start with. The caller has checked the room
// and puts the body directly behind them.
void orgHeadWrite(uint8_t *p, uint16_t lengthField, const uint8_t *subtype)
{
    kvt_PtpWirePut16(p, KVT_PTP_TLV_ORGANIZATION_EXTENSION);
    kvt_PtpWirePut16(p + 2, lengthField);
    memcpy(p + 4, IEEE_8021_OUI, 3);
    memcpy(p + 7, subtype, 3);
}

/* The application operations' stream with its clock mutex taken; the
 * clock must be of profile 8. */
template <class Fn>
kvt_StatusE withStream(uint32_t streamHandle, const char *fn, Fn work)
{
    kvt_PtpStreamS *stream = nullptr;
    // On failure the function returns at once, without the mutex give at the end. Past this point
    // each path must reach that give, which is why the profile error sets a status instead of
    // returning.
    kvt_StatusE status = kvt_PtpStreamLockByHandle(streamHandle, &stream);
    if (status != KVT_OK)
        return status;
    kvt_PtpClockS *clock = clockOfStream(stream);
    if (!is8021As(clock)) {
        kvt_TraceAlways("%s: Stream %u: clock is not of the 802.1AS profile", kvt_W(fn), kvt_W(streamHandle));
        status = KVT_INVALID_OPERATION;
    } else {
        status = work(stream, clock);
    }
    return kvt_PtpClockMutexGive(clock, status);
}

template <class Fn>
kvt_StatusE withClock(uint32_t clockHandle, const char *fn, Fn work)
{
    // The profile is checked inside the mutex, so the configuration that was tested is the one the
    // work runs on.
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        if (!is8021As(clock)) {
            kvt_TraceAlways("%s: Clock %u: clock is not of the 802.1AS profile", kvt_W(fn), kvt_W(clockHandle));
            return KVT_INVALID_OPERATION;
        }
        return work(clock);
    });
}

/* One interval of a received request against the stream's initial value:
 * TRUE with *out the interval to use; FALSE when it is to be ignored. */
bool mirIntervalDecode(const kvt_PtpStreamS *stream, uint32_t messageType, int8_t value, int8_t initial, int8_t *out)
{
    if (value == KVT_PTP_802P1_MIR_NO_CHANGE)
        return false;
    if (value == KVT_PTP_802P1_MIR_INITIAL) {
        *out = initial;
        return true;
    }
    // Apart from the special codes, the one interval accepted is the stream's initial one. With an
    // initial Sync interval of -3, a request for -3 is used, while a request for -2 is traced and
    // ignored.
    if (value == KVT_PTP_802P1_MIR_STOP || value == initial) {
        *out = value;
        return true;
    }
    kvt_TraceLog(MOD, 2, "kvt_Ptp802p1StreamLogMsgIntvlDecode: Stream %u: msgType %s interval %d ignored",
                 kvt_W(stream->handle), kvt_W(kvt_PtpV2MsgTypeToStr(messageType)), kvt_W(value));
    return false;
}

/* The interval timer of each kind of message a request names. */
struct MirTarget {
    uint32_t messageType;   /* for the decode trace */
    uint32_t grantedType;   /* kvt_PtpStreamGrantedIntervalSet */
    uint32_t timerId;       /* stopped by "stop sending" */
};
// The two message types differ just for the link delay: the trace names the request that was asked
// about, whereas the granted interval is kept under the response type.
constexpr MirTarget MIR_LINK_DELAY = {KVT_PTP_V2_MSG_PDELAY_REQ, KVT_PTP_V2_MSG_PDELAY_RESP, PEER_DELAY_REQ_TIMER};
constexpr MirTarget MIR_SYNC = {KVT_PTP_V2_MSG_SYNC, KVT_PTP_V2_MSG_SYNC, SYNC_INTERVAL_TIMER};
constexpr MirTarget MIR_ANNOUNCE = {KVT_PTP_V2_MSG_ANNOUNCE, KVT_PTP_V2_MSG_ANNOUNCE, ANNOUNCE_INTERVAL_TIMER};

// Applies a request in two passes: the first stores the accepted intervals and notes the stop
// codes, the second stops timers. The recompute between them covers all the stream's timers, so a
// stop made earlier could be undone by it.
void mirApply(kvt_PtpStreamS *stream, const kvt_Ptp802p1StreamDataS &d, const kvt_Ptp802p1MsgIntvlReqS &req)
{
    struct Item {
        const MirTarget &target;
        int8_t value;
        int8_t initial;
    };
    const Item items[] = {{MIR_LINK_DELAY, req.linkDelayInterval, d.initialLogMinPdelayReqInterval},
                          {MIR_SYNC, req.timeSyncInterval, d.initialLogSyncInterval},
                          {MIR_ANNOUNCE, req.announceInterval, d.initialLogAnnounceInterval}};
    bool changed = false;
    bool stop[3] = {};
    for (uint32_t i = 0; i < 3; i++) {
        int8_t use = 0;
        if (!mirIntervalDecode(stream, items[i].target.messageType, items[i].value, items[i].initial, &use))
            continue;
        /* "Stop sending" is not an interval: the interval stays and the
         * message's timer is stopped once the timers are recomputed. */
        if (use == KVT_PTP_802P1_MIR_STOP) {
            stop[i] = true;
            continue;
        }
        (void)kvt_PtpStreamGrantedIntervalSet(stream, items[i].target.grantedType, use);
        changed = true;
    }
    // One recompute serves however many intervals were accepted. A request made up of stop codes
    // and no-change values skips it and goes straight to stopping the timers.
    if (changed)
        kvt_PtpV2SetRequiredTimers(stream);
    for (uint32_t i = 0; i < 3; i++)
        if (stop[i])
            kvt_PtpTimerStop(&stream->timers[items[i].target.timerId]);
}

// Handles a message interval request whose subtype and length kvt_Ptp802p1TlvHandle has already
// checked. It records the request, applies the intervals and then the two compute flags. The
// return value is 0 on both paths.
uint16_t mirReceive(kvt_PtpStreamS *stream, const uint8_t *tlv)
{
    kvt_Ptp802p1StreamDataS *d = kvt_Ptp802p1StreamData(stream);
    if (d == nullptr)
        return 0;
    kvt_Ptp802p1MsgIntvlReqS req{};
    (void)kvt_Ptp802p1MsgIntvlReqBodyRead(tlv + ORG_HEAD_LEN, KVT_PTP_802P1_MIR_LENGTH_FIELD - 6, &req);
    d->rxCount++;
    // The total takes the request as received, before mirApply decides on it, so an interval that
    // is ignored there still shows in the ingress total.
    mirMerge(d->ingressTotal, req);
    kvt_TraceLog(MOD_TLV, 3, "kvt_Ptp802p1TlvHandle: Stream %u: MIR linkDelay %d timeSync %d announce %d flags 0x%02x",
                 kvt_W(stream->handle), kvt_W(req.linkDelayInterval), kvt_W(req.timeSyncInterval),
                 kvt_W(req.announceInterval), kvt_W(req.flags));
    mirApply(stream, *d, req);
    // The flags have no "no change" code, so each request sets both settings anew, even one that
    // leaves the three intervals alone.
    const bool rr = (req.flags & KVT_PTP_802P1_MIR_FLAG_RATE_RATIO) != 0;
    const bool pd = (req.flags & KVT_PTP_802P1_MIR_FLAG_PROP_DELAY) != 0;
    d->computeNeighborRateRatio = rr ? KVT_TRUE : KVT_FALSE;
    d->computeNeighborPropDelay = pd ? KVT_TRUE : KVT_FALSE;
    // Both computations run even if the first one fails. Their codes are ORed together and go no
    // further than the trace, so after two failures the number shown may match neither code.
    kvt_StatusE status = KVT_OK;
    if (!rr)
        status = static_cast<kvt_StatusE>(status | kvt_Ptp802p1ComputePdelayRateRatio(stream));
    if (!pd)
        status = static_cast<kvt_StatusE>(status | kvt_Ptp802p1ComputeNeighborPropDelay(stream));
    kvt_TraceAlways("kvt_Ptp802p1TlvHandle: Stream %u: Message Interval Requqest TLV decode completed, status %lu",
                    kvt_W(stream->handle), kvt_W(status));
    return 0;
}

/* A Follow_Up information TLV: the stream's received information, the
 * clock's egress information, and on a relay a prompt Sync downstream. */
void fuiReceive(kvt_PtpStreamS *stream, const uint8_t *tlv)
{
    kvt_Ptp802p1StreamDataS *d = kvt_Ptp802p1StreamData(stream);
    kvt_PtpClockS *clock = clockOfStream(stream);
    if (d == nullptr || clock == nullptr)
        return;
    (void)kvt_Ptp802p1FollowUpInfoBodyRead(tlv + ORG_HEAD_LEN, KVT_PTP_802P1_FUI_LENGTH_FIELD - 6,
                                           &d->rxFollowUpInfo);
    (void)kvt_Ptp802p1FollowUpInfoTlvUpdateClock(clock);
    // Information from a stream the clock does not follow is stored but prompts nothing, and a
    // clock with one port has nobody to relay to. The update above has to come before the timers
    // are forced, because kvt_Ptp802p1TlvAppend copies the clock's egress record into Follow_Up
    // messages.
    if (clock->portCount <= 1 || clock->gmStream != stream)
        return;
    // The node's stream table is shared by all clocks, so the loop goes through every handle and
    // skips free slots, the receiving stream itself and streams of other clocks.
    for (uint32_t h = 0; h < KVT_PTP_MAX_STREAMS; h++) {
        kvt_PtpStreamS *other = kvt_PtpNodeStreamGet(h);
        if (other == nullptr || other == stream || clockOfStream(other) != clock)
            continue;
        // A stream is prompted when its Sync timer is running and kvt_PtpTimerHalfElapsed succeeds
        // with a non-zero answer. A stream whose Sync timer is stopped is thus not made to send by
        // this road.
        kvt_PtpTimerS *t = &other->timers[SYNC_INTERVAL_TIMER];
        uint32_t half = 0;
        if (kvt_PtpTimerActive(t) != KVT_TRUE || kvt_PtpTimerHalfElapsed(t, &half) != KVT_OK || half == 0)
            continue;
        kvt_TraceLog(MOD, 4, "Stream %u: Trigger SYNC send from FUP INFO TLV receive on stream %u",
                     kvt_W(other->handle), kvt_W(stream->handle));
        (void)kvt_PtpTimerExpireNow(t);
    }
}

/* ---- Displays ---- */

const char *yesNo(kvt_BooleanE b) { return b != KVT_FALSE ? "TRUE" : "FALSE"; }

void fuiShow(const char *prefix, const kvt_Ptp802p1FollowUpInfoS &f)
{
    // The flag and the ppb value are filled by a separate call before each print, since the order
    // in which function arguments are evaluated is not fixed.
    kvt_BooleanE valid = KVT_FALSE;
    int32_t ppb = kvt_Ptp802p1ScaledRateOffsetToPpb(f.cumulativeScaledRateOffset, &valid);
    kvt_PtpShowPrintf("%scumulativeScaledRateOffset: %d (%d ppb, valid %s)\n", prefix, f.cumulativeScaledRateOffset, ppb,
           yesNo(valid));
    kvt_PtpShowPrintf("%sgmTimeBaseIndicator: %u \n", prefix, f.gmTimeBaseIndicator);
    kvt_PtpShowPrintf("%slastGmPhaseChange: 0x%08x%08x%08x \n", prefix, f.lastGmPhaseChange[0], f.lastGmPhaseChange[1],
           f.lastGmPhaseChange[2]);
    ppb = kvt_Ptp802p1ScaledRateOffsetToPpb(f.scaledLastGmFreqChange, &valid);
    kvt_PtpShowPrintf("%sscaledLastGmFreqChange: %d (%d ppb, valid %s)\n", prefix, f.scaledLastGmFreqChange, ppb, yesNo(valid));
}

void mirShow(const char *prefix, const kvt_Ptp802p1MsgIntvlReqS &r)
{
    kvt_PtpShowPrintf("%slinkDelayIntvl: %d \n", prefix, r.linkDelayInterval);
    kvt_PtpShowPrintf("%stimeSyncIntvl: %d \n", prefix, r.timeSyncInterval);
    kvt_PtpShowPrintf("%sannounceIntvl: %d \n", prefix, r.announceInterval);
    kvt_PtpShowPrintf("%sflags: 0x%02x \n", prefix, r.flags);
    kvt_PtpShowPrintf("%sreserved: 0x%04x \n", prefix, r.reserved);
}

} // namespace

/* ---- Conversions ---- */

int32_t kvt_Ptp802p1PpbToScaledRateOffset(int32_t ppb, kvt_BooleanE *valid)
{
    // The range is tested before the multiplication, so an out-of-range ppb is never scaled. It
    // turns into one of two markers according to its sign, and kvt_Ptp802p1ScaledRateOffsetToPpb
    // recognises both.
    const bool inRange = ppb >= -KVT_PTP_802P1_PPB_LIMIT && ppb <= KVT_PTP_802P1_PPB_LIMIT;
    if (valid != nullptr)
        *valid = inRange ? KVT_TRUE : KVT_FALSE;
    if (!inRange)
        return ppb > 0 ? KVT_PTP_802P1_SCALED_TOO_HIGH : KVT_PTP_802P1_SCALED_TOO_LOW;
    return ppb * KVT_PTP_802P1_SCALED_PER_PPB;
}

int32_t kvt_Ptp802p1ScaledRateOffsetToPpb(int32_t scaledRateOffset, kvt_BooleanE *valid)
{
    // The division truncates toward zero, so an offset smaller than 1 ppb in either direction
    // reads as 0. A value made by kvt_Ptp802p1PpbToScaledRateOffset divides back exactly.
    int32_t ppb = scaledRateOffset / KVT_PTP_802P1_SCALED_PER_PPB;
    /* The two out-of-range markers read as out of range. */
    const bool marker =
        scaledRateOffset == KVT_PTP_802P1_SCALED_TOO_HIGH || scaledRateOffset == KVT_PTP_802P1_SCALED_TOO_LOW;
    const bool inRange = !marker && ppb >= -KVT_PTP_802P1_PPB_LIMIT && ppb <= KVT_PTP_802P1_PPB_LIMIT;
    // The result is one step beyond the limit, so a caller that passes no valid pointer can still
    // tell it from a real value. Converting it back gives an out-of-range marker again.
    if (!inRange)
        ppb = scaledRateOffset > 0 ? KVT_PTP_802P1_PPB_LIMIT + 1 : -(KVT_PTP_802P1_PPB_LIMIT + 1);
    if (valid != nullptr)
        *valid = inRange ? KVT_TRUE : KVT_FALSE;
    return ppb;
}

/* ---- Data ---- */

kvt_Ptp802p1ClockDataS *kvt_Ptp802p1ClockData(const kvt_PtpClockS *clock)
{
    // Null stands for a null clock, a clock of another profile and a handle beyond the table
    // alike. The hooks rely on this as their profile check.
    if (!is8021As(clock) || clock->handle >= KVT_PTP_MAX_CLOCKS)
        return nullptr;
    return &clockTable[clock->handle];
}

kvt_Ptp802p1PortDataS *kvt_Ptp802p1PortData(const kvt_PtpPortS *port)
{
    if (port == nullptr || !is8021As(port->clock) || port->handle >= KVT_PTP_MAX_PORTS)
        return nullptr;
    return &portTable[port->handle];
}

kvt_Ptp802p1StreamDataS *kvt_Ptp802p1StreamData(const kvt_PtpStreamS *stream)
{
    // is8021As fails when the stream is null or has no port, so the handle is read from an
    // existing stream.
    if (!is8021As(clockOfStream(stream)) || stream->handle >= KVT_PTP_MAX_STREAMS)
        return nullptr;
    return &streamTable[stream->handle];
}

kvt_Ptp802p1ClockSettingsS *kvt_Ptp802p1Settings(kvt_PtpClockCreateS *record)
{
    // The settings are a view onto the record's raw profile bytes, not a copy. Writing through the
    // pointer changes the record, and the pointer is valid for as long as the record is.
    return record != nullptr ? reinterpret_cast<kvt_Ptp802p1ClockSettingsS *>(record->profileData.raw) : nullptr;
}

kvt_Ptp802p1PortSettingsS *kvt_Ptp802p1PortSettings(kvt_PtpPortCreateS *record)
{
    return record != nullptr ? reinterpret_cast<kvt_Ptp802p1PortSettingsS *>(record->profileData.raw) : nullptr;
}

/* ---- TLVs ---- */

uint16_t kvt_Ptp802p1FollowUpInfoTlvWrite(const kvt_Ptp802p1FollowUpInfoS *info, uint8_t *buf, uint16_t bufLen)
{
    // The room is checked for the whole TLV before the first byte is written, so a return of 0
    // leaves the buffer untouched.
    if (info == nullptr || buf == nullptr || bufLen < KVT_PTP_802P1_FUI_TLV_LEN)
        return 0;
    orgHeadWrite(buf, KVT_PTP_802P1_FUI_LENGTH_FIELD, FUI_SUBTYPE);
    fuiWriteBody(*info, buf + ORG_HEAD_LEN);
    return KVT_PTP_802P1_FUI_TLV_LEN;
}

uint16_t kvt_Ptp802p1MsgIntvlReqTlvWrite(const kvt_Ptp802p1MsgIntvlReqS *req, uint8_t *buf, uint16_t bufLen)
{
    if (req == nullptr || buf == nullptr || bufLen < KVT_PTP_802P1_MIR_TLV_LEN)
        return 0;
    orgHeadWrite(buf, KVT_PTP_802P1_MIR_LENGTH_FIELD, MIR_SUBTYPE);
    uint8_t *p = buf + ORG_HEAD_LEN;
    // The signed intervals go out as two's-complement bytes: -3 becomes 0xFD and the no-change
    // value -128 becomes 0x80.
    p[0] = static_cast<uint8_t>(req->linkDelayInterval);
    p[1] = static_cast<uint8_t>(req->timeSyncInterval);
    p[2] = static_cast<uint8_t>(req->announceInterval);
    p[3] = req->flags;
    kvt_PtpWirePut16(p + 4, req->reserved);
    return KVT_PTP_802P1_MIR_TLV_LEN;
}

kvt_BooleanE kvt_Ptp802p1FollowUpInfoBodyRead(const uint8_t *body, uint16_t len, kvt_Ptp802p1FollowUpInfoS *info)
{
    // A longer body is accepted and its extra bytes are ignored. On KVT_FALSE the output record
    // keeps its old contents.
    if (body == nullptr || info == nullptr || len < KVT_PTP_802P1_FUI_LENGTH_FIELD - 6)
        return KVT_FALSE;
    info->cumulativeScaledRateOffset = static_cast<int32_t>(kvt_PtpWireGet32(body));
    info->gmTimeBaseIndicator = kvt_PtpWireGet16(body + 4);
    for (uint32_t i = 0; i < 3; i++)
        info->lastGmPhaseChange[i] = kvt_PtpWireGet32(body + 6 + 4 * i);
    info->scaledLastGmFreqChange = static_cast<int32_t>(kvt_PtpWireGet32(body + 18));
    return KVT_TRUE;
}

kvt_BooleanE kvt_Ptp802p1MsgIntvlReqBodyRead(const uint8_t *body, uint16_t len, kvt_Ptp802p1MsgIntvlReqS *req)
{
    if (body == nullptr || req == nullptr || len < KVT_PTP_802P1_MIR_LENGTH_FIELD - 6)
        return KVT_FALSE;
    // The cast restores the sign that the byte carries: 0xFD reads as -3, not 253.
    req->linkDelayInterval = static_cast<int8_t>(body[0]);
    req->timeSyncInterval = static_cast<int8_t>(body[1]);
    req->announceInterval = static_cast<int8_t>(body[2]);
    req->flags = body[3];
    req->reserved = kvt_PtpWireGet16(body + 4);
    return KVT_TRUE;
}

uint16_t kvt_Ptp802p1TlvHandle(uint32_t streamHandle, const kvt_PtpV2MsgS *, const uint8_t *tlv, uint8_t *, uint16_t)
{
    // The handle is checked against the table size before the lookup. The data test that follows
    // also turns away streams whose clock is of another profile. Every path returns 0, and the
    // response buffer is left unused.
    kvt_PtpStreamS *stream = streamHandle < KVT_PTP_MAX_STREAMS ? kvt_PtpNodeStreamGet(streamHandle) : nullptr;
    if (stream == nullptr || tlv == nullptr || kvt_Ptp802p1StreamData(stream) == nullptr)
        return 0;
    /* The engine hands over a whole TLV of 4 + lengthField bytes with at
     * least the organisation id (7 bytes); the subtype needs 10. */
    const uint16_t lengthField = kvt_PtpWireGet16(tlv + 2);
    if (lengthField < ORG_HEAD_LEN - 4) {
        kvt_TraceLog(MOD_TLV, 1, "kvt_Ptp802p1TlvHandle: Received TLV with unsupported type: %lu", kvt_W(0));
        return 0;
    }
    // The three bytes are joined into a number for the trace at the end; the choice of handler
    // compares the bytes themselves. Subtype bytes 00 00 02 give 2.
    const uint32_t subtype = (static_cast<uint32_t>(tlv[7]) << 16) | (static_cast<uint32_t>(tlv[8]) << 8) | tlv[9];
    if (memcmp(tlv + 7, MIR_SUBTYPE, 3) == 0) {
        // The length must match exactly, so a longer TLV is refused as well as a shorter one.
        // mirReceive depends on this check, as it reads a body of fixed size without looking at
        // the length again.
        if (lengthField != KVT_PTP_802P1_MIR_LENGTH_FIELD) {
            kvt_TraceAlways("kvt_Ptp802p1TlvHandle: ERROR - TLV Length (expected %d: actual %d)\r\n",
                            kvt_W(KVT_PTP_802P1_MIR_LENGTH_FIELD), kvt_W(lengthField));
            return 0;
        }
        return mirReceive(stream, tlv);
    }
    if (memcmp(tlv + 7, FUI_SUBTYPE, 3) == 0) {
        // fuiReceive reads its fixed body on the strength of this check, in the same way as the
        // request above.
        if (lengthField != KVT_PTP_802P1_FUI_LENGTH_FIELD) {
            kvt_TraceAlways("kvt_Ptp802p1TlvHandle: ERROR - TLV Length (expected %d: actual %d)\r\n",
                            kvt_W(KVT_PTP_802P1_FUI_LENGTH_FIELD), kvt_W(lengthField));
            return 0;
        }
        fuiReceive(stream, tlv);
        return 0;
    }
    kvt_TraceLog(MOD_TLV, 1, "kvt_Ptp802p1TlvHandle: Received TLV with unsupported type: %lu", kvt_W(subtype));
    return 0;
}

/* ---- Hooks ---- */

kvt_StatusE kvt_Ptp802p1ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo)
{
    KVT_CHECK_POINTER(profileInfo);
    *profileInfo = &INFO;
    return KVT_OK;
}

kvt_StatusE kvt_Ptp802p1ClockStructInit(kvt_PtpClockCreateS *pClockInitS)
{
    KVT_CHECK_POINTER(pClockInitS);
    // gmCapable is an input to this hook: it is read from the record's profile data, so the caller
    // must have set it before the call. The other fields handled here are overwritten whatever
    // they held.
    kvt_Ptp802p1ClockSettingsS *s = kvt_Ptp802p1Settings(pClockInitS);
    kvt_PtpDefaultDS &ds = pClockInitS->defaultDS;
    const bool capable = s->gmCapable != KVT_FALSE;
    /* A clock that may not become grandmaster says so by priority1 255
     * alone: it keeps clockClass 248, for class 255 would make it a
     * slave-only clock whose streams never become master, and a bridge
     * that is not grandmaster-capable must still pass time on downstream.
     * While it is its own parent its ports send no Sync (time-transport
     * check: no grandmaster present). */
    ds.clockQuality.clockClass = 248;
    ds.priority1 = capable ? 246 : 255;
    ds.twoStepFlag = KVT_TRUE;
    ds.clockQuality.clockAccuracy = 0xFE;
    ds.clockQuality.offsetScaledLogVariance = 0x436A;
    ds.priority2 = 248;
    ds.domainNumber = 0;
    // The value is 12 bits wide: its upper four bits, 1, are the major part and the low eight, 0,
    // the minor part.
    ds.sdoId = 0x100;
    pClockInitS->pathTraceEnabled = KVT_TRUE;
    return KVT_OK;
}

kvt_StatusE kvt_Ptp802p1PortStructInit(kvt_PtpPortCreateS *pPortInitS)
{
    KVT_CHECK_POINTER(pPortInitS);
    pPortInitS->delayMechanism = KVT_PTP_DELAY_MECHANISM_P2P;
    pPortInitS->pdRespTxMethod = PDELAY_METHOD_2_STEP_RAW;
    pPortInitS->mixedMode = KVT_FALSE;
    pPortInitS->unicastNegotiation.enabled = KVT_FALSE;
    kvt_Ptp802p1PortSettingsS *s = kvt_Ptp802p1PortSettings(pPortInitS);
    // The largest 32-bit value, so no 32-bit delay can exceed the threshold until the application
    // configures a lower one.
    s->neighborPropDelayThresh = 0xFFFFFFFFu;
    s->allowedLostResponses = 3;
    pPortInitS->rateRatioEnabled = KVT_TRUE;
    pPortInitS->numRateRatioPkts = 1;
    pPortInitS->separatePdelayStream = KVT_FALSE;
    return KVT_OK;
}

kvt_StatusE kvt_Ptp802p1StreamStructInit(kvt_PtpStreamCreateS *pStreamInitS)
{
    KVT_CHECK_POINTER(pStreamInitS);
    // Intervals are base-2 logarithms of seconds: 0 means one message per second and -3 means 2^-3
    // s, or eight per second. The receipt timeouts count intervals, so three of them are 3 s for
    // Announce and 375 ms for Sync.
    pStreamInitS->logAnnounceInterval = 0;
    pStreamInitS->announceReceiptTimeout = 3;
    pStreamInitS->logSyncInterval = -3;
    pStreamInitS->logMinPdelayReqInterval = 0;
    pStreamInitS->syncReceiptTimeout = 3;
    pStreamInitS->monitorTiming = KVT_TRUE;
    // ORed in so that flags the caller has already put into the record are kept.
    pStreamInitS->createFlags |= KVT_PTP_STREAM_CREATE_FLAG_SYNC_RX;
    return KVT_OK;
}

kvt_StatusE kvt_Ptp802p1ClockPostCreate(kvt_PtpClockS *pClock)
{
    KVT_CHECK_POINTER(pClock);
    kvt_Ptp802p1ClockDataS *d = kvt_Ptp802p1ClockData(pClock);
    if (d == nullptr)
        return KVT_PARAMETER_INVALID;
    *d = kvt_Ptp802p1ClockDataS{};
    // The constants are bit positions, hence the shifts. These three options are switched off for
    // the profile's clocks, and the remaining bits keep their values.
    pClock->bmcaFlags &= ~((1u << KVT_PTP_BMCA_FLAG_FMT_QUALIFICATION) | (1u << KVT_PTP_BMCA_FLAG_PP) |
                           (1u << KVT_PTP_BMCA_FLAG_PU));
    // Registration is by TLV type and organisation id, without the subtype, so one handler
    // receives both TLVs of this profile and tells them apart itself.
    return kvt_PtpTlvCustomRegistrySet(&pClock->customTlv, KVT_PTP_TLV_ORGANIZATION_EXTENSION, IEEE_8021_ORG_ID,
                                       kvt_Ptp802p1TlvHandle);
}

kvt_StatusE kvt_Ptp802p1PortPostCreate(kvt_PtpPortS *pPort)
{
    KVT_CHECK_POINTER(pPort);
    kvt_Ptp802p1PortDataS *d = kvt_Ptp802p1PortData(pPort);
    if (d == nullptr)
        return KVT_PARAMETER_INVALID;
    *d = kvt_Ptp802p1PortDataS{};
    return KVT_OK;
}

kvt_StatusE kvt_Ptp802p1StreamPostCreate(kvt_PtpStreamS *pStream)
{
    KVT_CHECK_POINTER(pStream);
    kvt_Ptp802p1StreamDataS *d = kvt_Ptp802p1StreamData(pStream);
    if (d == nullptr)
        return KVT_PARAMETER_INVALID;
    *d = kvt_Ptp802p1StreamDataS{};
    // Needed after the reset to zero, because a zero in a total would read as a requested interval
    // of one second.
    d->egressTotal = NO_CHANGE_REQ;
    d->ingressTotal = NO_CHANGE_REQ;
    // The configured intervals are saved here as the reference for later requests:
    // mirIntervalDecode compares against them and returns them for the "initial" code. They keep
    // their creation values even when the interval in use changes.
    d->initialLogMinPdelayReqInterval = pStream->config.logMinPdelayReqInterval;
    d->initialLogSyncInterval = pStream->config.logSyncInterval;
    d->initialLogAnnounceInterval = pStream->config.logAnnounceInterval;
    // Both settings start as TRUE and hold until a received message interval request carries other
    // flags.
    d->computeNeighborRateRatio = KVT_TRUE;
    d->computeNeighborPropDelay = KVT_TRUE;
    return KVT_OK;
}

// Decides whether a candidate may enter the best-master comparison. Any status other than KVT_OK
// comes with a trace line that gives the reason.
kvt_StatusE kvt_Ptp802p1BmcaDataAdd(kvt_PtpBmcaCandidateS *pCandidate, void *)
{
    if (pCandidate == nullptr) {
        kvt_TraceLog(MOD, 1, "kvt_Ptp802p1BmcaDataAdd: Stream %u %s", kvt_W(0xFFFFFFFFu), kvt_W("dropped invalid pointer"));
        return KVT_INVALID_POINTER;
    }
    // The handle is compared with the table size before the flag lookup. A candidate whose handle
    // is outside the stream table therefore skips the signal-fail test and is accepted.
    if (pCandidate->streamHandle < KVT_PTP_MAX_STREAMS &&
        kvt_PtsfFlagGet(pCandidate->streamHandle, KVT_PTSF_MAIN) != 0) {
        kvt_TraceLog(MOD, 1, "kvt_Ptp802p1BmcaDataAdd: Stream %u %s", kvt_W(pCandidate->streamHandle),
                     kvt_W("dropped PTSF-main is raised"));
        return KVT_NOT_ELIGIBLE;
    }
    kvt_TraceLog(MOD, 4, "kvt_Ptp802p1BmcaDataAdd: Stream %u %s", kvt_W(pCandidate->streamHandle), kvt_W("OK"));
    return KVT_OK;
}

// Supplies the profile's TLV for two kinds of message and returns its length, or 0 when there is
// nothing to add. The buffer size is not passed in: the writers are given the TLV's own length, so
// their room check passes and the caller must provide the space.
uint32_t kvt_Ptp802p1TlvAppend(kvt_PtpStreamS *pStream, uint32_t messageType, kvt_PtpV2MsgS *, uint8_t *pTlvBuf)
{
    if (pStream == nullptr || pTlvBuf == nullptr)
        return 0;
    kvt_PtpClockS *clock = clockOfStream(pStream);
    if (messageType == KVT_PTP_V2_MSG_FOLLOW_UP) {
        const kvt_Ptp802p1ClockDataS *c = kvt_Ptp802p1ClockData(clock);
        return c != nullptr ? kvt_Ptp802p1FollowUpInfoTlvWrite(&c->egress, pTlvBuf, KVT_PTP_802P1_FUI_TLV_LEN) : 0;
    }
    if (messageType == KVT_PTP_V2_MSG_SIGNALING) {
        // The TLV is built from the last request stored in the stream's data, so a sender has to
        // store the request before it asks for the TLV.
        const kvt_Ptp802p1StreamDataS *d = kvt_Ptp802p1StreamData(pStream);
        return d != nullptr ? kvt_Ptp802p1MsgIntvlReqTlvWrite(&d->lastSent, pTlvBuf, KVT_PTP_802P1_MIR_TLV_LEN) : 0;
    }
    return 0;
}

kvt_StatusE kvt_Ptp802p1ClockShow(kvt_PtpClockS *pClock)
{
    // A non-null result also shows that pClock is not null, so its configuration can be read
    // below.
    const kvt_Ptp802p1ClockDataS *d = kvt_Ptp802p1ClockData(pClock);
    if (d == nullptr)
        return KVT_INVALID_POINTER;
    kvt_PtpShowPrintf("\nIEEE802.1AS (TSN) Profile: Clock Data\n");
    kvt_PtpShowPrintf("             GM Capable: %s \n",
           yesNo(reinterpret_cast<const kvt_Ptp802p1ClockSettingsS *>(pClock->config.profileData.raw)->gmCapable));
    kvt_PtpShowPrintf("             Syntonized Pll: %s \n", yesNo(d->syntonizedPll));
    fuiShow("   Local ", d->local);
    fuiShow("   Egress ", d->egress);
    // The record printed as "Ingress" is the clock's source information; what a single stream
    // received is shown by kvt_Ptp802p1StreamShow.
    fuiShow("   Ingress ", d->source);
    return KVT_OK;
}

kvt_StatusE kvt_Ptp802p1PortShow(kvt_PtpPortS *pPort)
{
    if (kvt_Ptp802p1PortData(pPort) == nullptr)
        return KVT_INVALID_POINTER;
    kvt_PtpShowPrintf("\nIEEE802.1AS (TSN) Profile Port Data\n");
    kvt_PtpShowPrintf(" Neighbor propagation delay threshold: %u \n",
           kvt_Ptp802p1PortSettings(&pPort->config)->neighborPropDelayThresh);
    return KVT_OK;
}

kvt_StatusE kvt_Ptp802p1StreamShow(kvt_PtpStreamS *pStream)
{
    const kvt_Ptp802p1StreamDataS *d = kvt_Ptp802p1StreamData(pStream);
    // Port data is looked up after the stream data was found, which already proves that the stream
    // and its port exist. One test of pd then covers both lookups.
    const kvt_Ptp802p1PortDataS *pd = d != nullptr ? kvt_Ptp802p1PortData(pStream->port) : nullptr;
    if (pd == nullptr)
        return KVT_INVALID_POINTER;
    const kvt_PtpStreamCreateS &c = pStream->config;
    kvt_PtpShowPrintf("\nIEEE802.1AS (TSN) Profile Stream Data\n");
    kvt_PtpShowPrintf(" Delay asymmetry ingress: 0x%08x%08x egress: 0x%08x%08x \n", c.ingressDelay.hi, c.ingressDelay.lo,
           c.egressDelay.hi, c.egressDelay.lo);
    // The initial values are those saved at creation, the current ones come from the stream's
    // configuration. A difference between them shows that the interval was changed since.
    kvt_PtpShowPrintf(" Announce interval initial: %d current: %d \n", d->initialLogAnnounceInterval, c.logAnnounceInterval);
    kvt_PtpShowPrintf(" Sync interval initial: %d current: %d \n", d->initialLogSyncInterval, c.logSyncInterval);
    kvt_PtpShowPrintf(" Pdelay_Req interval initial: %d current: %d \n", d->initialLogMinPdelayReqInterval,
           c.logMinPdelayReqInterval);
    kvt_PtpShowPrintf(" Announce receipt timeout: %u \n", c.announceReceiptTimeout);
    kvt_PtpShowPrintf(" Sync receipt timeout: %u \n", c.syncReceiptTimeout);
    kvt_PtpShowPrintf(" AllowedLostResponses: %u \n", kvt_Ptp802p1PortSettings(&pStream->port->config)->allowedLostResponses);
    kvt_PtpShowPrintf(" Version number: %u \n", pStream->port->config.versionNumber);
    const uint32_t types[] = {KVT_PTP_V2_MSG_SYNC,          KVT_PTP_V2_MSG_FOLLOW_UP,
                              KVT_PTP_V2_MSG_PDELAY_REQ,    KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP,
                              KVT_PTP_V2_MSG_PDELAY_RESP,   KVT_PTP_V2_MSG_ANNOUNCE};
    for (uint32_t t : types)
        kvt_PtpShowPrintf(" %s rx: %u tx: %u \n", kvt_PtpV2MsgTypeToStr(t), pStream->counters.msg[t].rx,
               pStream->counters.msg[t].tx);
    kvt_PtpShowPrintf(" computeNeighborRateRatio: %s \n", yesNo(d->computeNeighborRateRatio));
    kvt_PtpShowPrintf(" computeNeighborPropDelay: %s \n", yesNo(d->computeNeighborPropDelay));
    kvt_PtpShowPrintf(" Port Peer Delay Lost Responses: %u \n", pd->lostResponses);
    kvt_PtpShowPrintf(" Followup Lost: %u \n", d->followUpLost);
    kvt_PtpShowPrintf(" Ingress MIR TLV counter: %u \n", d->rxCount);
    kvt_PtpShowPrintf("  Egress MIR TLV counter: %u \n", d->txCount);
    mirShow("   Last sent ", d->lastSent);
    mirShow("   Egress total ", d->egressTotal);
    mirShow("   Ingress total ", d->ingressTotal);
    fuiShow("   Received ", d->rxFollowUpInfo);
    return KVT_OK;
}

kvt_PtpProfileDefS kvt_Ptp802p1ProfileRow(void)
{
    // The value initialisation leaves null those hooks that are not assigned below.
    kvt_PtpProfileDefS row{};
    row.infoGet = kvt_Ptp802p1ProfileInfoGet;
    row.clockStructInit = kvt_Ptp802p1ClockStructInit;
    row.portStructInit = kvt_Ptp802p1PortStructInit;
    row.streamStructInit = kvt_Ptp802p1StreamStructInit;
    row.clockPostCreate = kvt_Ptp802p1ClockPostCreate;
    row.portPostCreate = kvt_Ptp802p1PortPostCreate;
    row.streamPostCreate = kvt_Ptp802p1StreamPostCreate;
    row.bmcaDataAdd = kvt_Ptp802p1BmcaDataAdd;
    row.tlvAppend = kvt_Ptp802p1TlvAppend;
    row.clockDataShow = kvt_Ptp802p1ClockShow;
    row.portDataShow = kvt_Ptp802p1PortShow;
    row.streamDataShow = kvt_Ptp802p1StreamShow;
    return row;
}

void kvt_Ptp802p1Register(void)
{
    const kvt_PtpProfileDefS row = kvt_Ptp802p1ProfileRow();
    kvt_PtpProfileHooksSet(KVT_PTP_PROFILE_802_1AS, &row);
    // The functions are matched to the members by position. Their order must follow the
    // declaration of kvt_Ptp802p1OpsS, since two entries of the same type could be swapped without
    // a compile error.
    const kvt_Ptp802p1OpsS ops = {kvt_Ptp802p1StreamPtsfMaskInit,     kvt_Ptp802p1ComputePdelayRateRatio,
                                  kvt_Ptp802p1ComputeNeighborPropDelay, kvt_Ptp802p1ComputeNeighborPropDelayGm,
                                  kvt_Ptp802p1PtsfEvaluate,            kvt_Ptp802p1FollowUpInfoTlvPack,
                                  kvt_Ptp802p1StreamTimeTransportRx,   kvt_Ptp802p1ClockTimeTransportUpdate,
                                  kvt_Ptp802p1TimeTransportCheck,      kvt_Ptp802p1FollowUpInfoTlvUpdateClock};
    kvt_Ptp802p1OpsSet(&ops);
}

/* ---- Application operations ---- */

kvt_StatusE kvt_PtpStream802p1MsgIntvlReqTlvSend(uint32_t streamHandle, const kvt_Ptp802p1MsgIntvlReqS *req)
{
    static constexpr const char *fn = "kvt_PtpStream802p1MsgIntvlReqTlvSend";
    KVT_CHECK_POINTER(req);
    return withStream(streamHandle, fn, [&](kvt_PtpStreamS *stream, kvt_PtpClockS *) -> kvt_StatusE {
        kvt_Ptp802p1StreamDataS *d = kvt_Ptp802p1StreamData(stream);
        // Stored before the message is built, because kvt_Ptp802p1TlvAppend takes the Signaling
        // TLV from lastSent. The counter and the egress total are also updated here, so they count
        // requests made, including those whose transmission fails.
        d->lastSent = *req;
        d->txCount++;
        mirMerge(d->egressTotal, *req);

        std::array<uint8_t, SIGNALING_HEAD_LEN + KVT_PTP_802P1_MIR_TLV_LEN> buf{};
        kvt_PtpV2MsgHeaderS hdr{};
        kvt_StatusE status = KVT_OK;
        const uint16_t hdrLen =
            kvt_PtpV2MsgHeaderPackForStream(stream, KVT_PTP_V2_MSG_SIGNALING, nullptr, buf.data(), &hdr);
        if (hdrLen != KVT_PTP_V2_HEADER_LEN) {
            kvt_TraceAlways("%s: Header Pack ERROR!", kvt_W(fn));
            status = KVT_DATA_ERROR;
        } else {
            // Fills the target port identity with ones, which addresses the message to all ports.
            memset(buf.data() + KVT_PTP_V2_HEADER_LEN, 0xFF, SIGNALING_HEAD_LEN - KVT_PTP_V2_HEADER_LEN);
            kvt_PtpV2MsgS msg{};
            msg.header = hdr;
            // The length at this moment, without a TLV. The final length is written into the
            // buffer once the append has reported how much it added.
            msg.header.messageLength = SIGNALING_HEAD_LEN;
            const uint32_t added =
                kvt_PtpProfileTlvAppend(stream, KVT_PTP_V2_MSG_SIGNALING, &msg, buf.data() + SIGNALING_HEAD_LEN);
            // The added length is capped at the space reserved in buf, so the transmit call cannot
            // read past its end. If nothing was appended, the message goes out with its 44 leading
            // bytes alone.
            const uint16_t len = static_cast<uint16_t>(SIGNALING_HEAD_LEN + std::min<uint32_t>(added, KVT_PTP_802P1_MIR_TLV_LEN));
            kvt_PtpV2MsgLengthSet(len, buf.data());
            const uint32_t tx = kvt_PtpTransmitMsg(buf.data(), len, MSG_CLASS_GENERAL, stream->port, nullptr, stream,
                                                   KVT_PTP_V2_MSG_SIGNALING);
            // The transmit code is recorded in the port's fault and the port is set to faulty,
            // while the caller receives the general KVT_TRANSMIT_FAILED.
            if (tx != 0) {
                kvt_PtpPortFaultSet(static_cast<kvt_StatusE>(tx), FAULT_TX_SIGNALING, stream->port);
                kvt_PtpV2SetPortState(stream->port, KVT_PTP_PORT_OPER_FAULTY);
                status = KVT_TRANSMIT_FAILED;
            } else {
                kvt_TraceLog(MOD, 3, "Stream %u event: Send %s Message", kvt_W(stream->handle),
                             kvt_W("PTP_SIGNALING_MESSAGE"));
            }
        }
        /* What the far end is asked to send is what this end now expects. */
        bool changed = false;
        // This part runs whatever the status above is. The link delay interval of the request has
        // no counterpart here: just Announce and Sync change what this end expects.
        if (req->announceInterval != KVT_PTP_802P1_MIR_NO_CHANGE) {
            stream->msgInterval[KVT_PTP_V2_MSG_ANNOUNCE].current = req->announceInterval;
            changed = true;
        }
        if (req->timeSyncInterval != KVT_PTP_802P1_MIR_NO_CHANGE) {
            // The expected Sync interval is not allowed below -1, that is half a second. A request
            // for -3 is sent as -3 but stored here as -1, while a request for 0 is stored as 0.
            stream->msgInterval[KVT_PTP_V2_MSG_SYNC].current = req->timeSyncInterval < -1 ? -1 : req->timeSyncInterval;
            changed = true;
        }
        // Recomputed once, after both intervals are in place, so the timers are not set from a
        // mixture of old and new values.
        if (changed)
            kvt_PtpV2SetRequiredTimers(stream);
        return status;
    });
}

kvt_StatusE kvt_Ptp802p1StreamMsgIntvlReqGet(uint32_t streamHandle, kvt_Ptp802p1MsgIntvlReqS *pMsgIntvlReqTlv,
                                             kvt_BooleanE egress)
{
    KVT_CHECK_POINTER(pMsgIntvlReqTlv);
    return withStream(streamHandle, "kvt_Ptp802p1StreamMsgIntvlReqGet", [&](kvt_PtpStreamS *stream, kvt_PtpClockS *) {
        // withStream has already refused streams of other profiles, so the result is used without
        // a null test. The copy handed out is the merged history of requests, not the last one
        // alone, and it is taken while the mutex is held.
        const kvt_Ptp802p1StreamDataS *d = kvt_Ptp802p1StreamData(stream);
        *pMsgIntvlReqTlv = egress != KVT_FALSE ? d->egressTotal : d->ingressTotal;
        return KVT_OK;
    });
}

kvt_StatusE kvt_Ptp802p1LocalFollowUpInfoSet(uint32_t clockHandle, const kvt_Ptp802p1FollowUpInfoS *pFollowupInfoTlv)
{
    KVT_CHECK_POINTER(pFollowupInfoTlv);
    return withClock(clockHandle, "kvt_Ptp802p1LocalFollowUpInfoSet", [&](kvt_PtpClockS *clock) {
        // Storing the local information is not enough, because Follow_Up messages carry the egress
        // record. The update that follows brings that record up to date, and its status is what
        // the caller gets.
        kvt_Ptp802p1ClockData(clock)->local = *pFollowupInfoTlv;
        return kvt_Ptp802p1FollowUpInfoTlvUpdateClock(clock);
    });
}

kvt_StatusE kvt_Ptp802p1LocalFollowUpInfoGet(uint32_t clockHandle, kvt_Ptp802p1FollowUpInfoS *pFollowupInfoTlv)
{
    KVT_CHECK_POINTER(pFollowupInfoTlv);
    return withClock(clockHandle, "kvt_Ptp802p1LocalFollowUpInfoGet", [&](kvt_PtpClockS *clock) {
        *pFollowupInfoTlv = kvt_Ptp802p1ClockData(clock)->local;
        return KVT_OK;
    });
}

kvt_StatusE kvt_Ptp802p1EgressFollowUpInfoGet(uint32_t clockHandle, kvt_Ptp802p1FollowUpInfoS *pFollowupInfoTlv,
                                              int32_t *pSourceStream)
{
    KVT_CHECK_POINTER(pFollowupInfoTlv);
    return withClock(clockHandle, "kvt_Ptp802p1EgressFollowUpInfoGet", [&](kvt_PtpClockS *clock) {
        *pFollowupInfoTlv = kvt_Ptp802p1ClockData(clock)->egress;
        // The source stream is an optional output. It is a handle when the clock takes its
        // grandmaster from a local stream that is set, and -1 in the other cases, which is why the
        // type is signed.
        if (pSourceStream != nullptr)
            *pSourceStream = clock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_STREAM && clock->gmStream != nullptr
                                 ? static_cast<int32_t>(clock->gmStream->handle)
                                 : -1;
        return KVT_OK;
    });
}

kvt_StatusE kvt_Ptp802p1StreamFollowUpInfoGet(uint32_t streamHandle, kvt_Ptp802p1FollowUpInfoS *pFollowupInfoTlv)
{
    KVT_CHECK_POINTER(pFollowupInfoTlv);
    // Gives what this stream itself received last, whether or not the clock follows the stream.
    // Until a first Follow_Up information TLV arrives, the record holds the zeros set at creation.
    return withStream(streamHandle, "kvt_Ptp802p1StreamFollowUpInfoGet", [&](kvt_PtpStreamS *stream, kvt_PtpClockS *) {
        *pFollowupInfoTlv = kvt_Ptp802p1StreamData(stream)->rxFollowUpInfo;
        return KVT_OK;
    });
}
