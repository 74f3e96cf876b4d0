/*
 * Prints what a PTP stream has kept, namely its event time-stamp records and its last message of a
 * given type, and a port's unicast master table. The record dump copies one message kind at a time
 * into a heap buffer and prints each used slot, with signed differences between related stamps
 * when detail is asked for. The message dump fetches one message, then walks its header and body
 * through a small printer that puts stream, direction and type in front of every field, so each
 * line can be read alone. It writes with printf, whereas the record dump goes through
 * kvt_DebugPrintf.
 */
#include "kvt_DebugPtpDump.h"

#include <cstdio>
#include <string>

#include "kvt_DebugBoard.h"
#include "kvt_DebugPtp.h"
#include "kvt_OsMem.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpStreamRecords.h"
#include "kvt_PtpTsRec.h"
#include "kvt_PtpUmtShow.h"

namespace {

// Counted in records, not bytes: the getter is told 64 times the record size. It bounds what is
// shown of one kind, not of the whole stream.
constexpr uint32_t TS_RECORD_ROOM = 64;
// Lies outside the range of real kinds, so the range check in kvt_DebugPtpStreamTsRecord must
// except it explicitly.
constexpr uint32_t TS_ALL_KINDS = 255;

// Joins the two words into one 48-bit count; only the low 16 bits of hi take part. With hi 1 and
// lo 5 the result is 4294967301.
uint64_t secondsOf(const kvt_TimeStampS &t)
{
    return (static_cast<uint64_t>(t.secondsField.hi & 0xFFFFu) << 32) | t.secondsField.lo;
}

// An all-zero stamp stands for "not taken", which is how the optional stamps of a record are left
// out of the dump.
bool present(const kvt_TimeStampS &t)
{
    return t.secondsField.hi != 0 || t.secondsField.lo != 0 || t.nanosecondsField != 0;
}

/* a - b as sign, 48-bit seconds (upper and lower words) and nanoseconds. */
struct Delta {
    // The sign is kept apart from the magnitudes because a difference such as -0.2 s has zero
    // seconds, which could not carry a minus.
    char sign;
    uint32_t hi, lo, ns;
};
Delta delta(const kvt_TimeStampS &a, const kvt_TimeStampS &b)
{
    // Both operands are below 2^48, so the signed 64-bit subtraction cannot overflow.
    const int64_t ds = static_cast<int64_t>(secondsOf(a)) - static_cast<int64_t>(secondsOf(b));
    // The modulo keeps each operand below one second, so dns stays strictly between minus and plus
    // one second and a single borrow is enough below.
    int64_t dns = static_cast<int64_t>(a.nanosecondsField % KVT_PTP_NS_PER_SEC) -
                  static_cast<int64_t>(b.nanosecondsField % KVT_PTP_NS_PER_SEC);
    int64_t s = ds;
    // Brings seconds and nanoseconds to the same sign. For 12.1 - 10.9 the parts are 2 and
    // -800000000, which become 1 and 200000000, that is +1.2 s; the swapped operands give -2 and
    // 800000000, which become -1 and -200000000.
    if (s > 0 && dns < 0) {
        --s;
        dns += KVT_PTP_NS_PER_SEC;
    } else if (s < 0 && dns > 0) {
        ++s;
        dns -= KVT_PTP_NS_PER_SEC;
    }
    // The parts now agree in sign or one is zero, so the nanoseconds decide only when the seconds
    // are zero: 5.1 - 5.3 leaves 0 and -200000000 and is printed as -0:0.200000000.
    const bool negative = s < 0 || (s == 0 && dns < 0);
    const uint64_t ms = static_cast<uint64_t>(negative ? -s : s);
    const uint64_t mns = static_cast<uint64_t>(negative ? -dns : dns);
    return {negative ? '-' : '+', static_cast<uint32_t>(ms >> 32), static_cast<uint32_t>(ms), static_cast<uint32_t>(mns)};
}

void printStamp(const char *label, const kvt_TimeStampS &t, uint32_t kind, uint32_t index)
{
    kvt_DebugPrintf("        %s %u:%u.%09u (%s)\n", label, t.secondsField.hi, t.secondsField.lo, t.nanosecondsField,
                    kvt_DebugTsRecordTsName(kind, index));
}

void printStampDelta(const char *label, const kvt_TimeStampS &t, uint32_t kind, uint32_t index,
                     const kvt_TimeStampS &from)
{
    // The delta is t minus from, so a plus means that t is the later stamp.
    const Delta d = delta(t, from);
    kvt_DebugPrintf("        %s %u:%u.%09u (%s)  delta %c%u:%u.%09u\n", label, t.secondsField.hi, t.secondsField.lo,
                    t.nanosecondsField, kvt_DebugTsRecordTsName(kind, index), d.sign, d.hi, d.lo, d.ns);
}

// Prints one record: a summary line in every case, the stamps only with detail. kind and the fixed
// numbers 0 to 4 together select the name shown behind each stamp, so the numbers must stay in
// step with kvt_DebugTsRecordTsName.
void printTsRecord(uint32_t kind, uint32_t index, const kvt_PtpTsRecordS &r, bool latest, uint32_t detail)
{
    char flags[KVT_DEBUG_TS_FLAGS_TEXT_SIZE];
    char required[KVT_DEBUG_TS_FLAGS_TEXT_SIZE];
    kvt_DebugTsRecordFlagsStr(r.flags, flags, sizeof flags);
    kvt_DebugTsRecordFlagsStr(r.required, required, sizeof required);
    kvt_DebugPrintf("msgId 0x%x, indx %02u, seqId %u, flags 0x%x/%x (%s / %s) %s\n", kind, index, r.sequenceId, r.flags,
                    r.required, flags, required, latest ? "   **** LATEST ****" : "");
    if (detail == 0)
        return;
    // These two are printed even when zero, unlike the stamps further down.
    printStamp("txTs", r.egress, kind, 0);
    printStampDelta("rxTs", r.ingress, kind, 1, r.egress);
    if (r.correction.hi != 0 || r.correction.lo != 0)
        kvt_DebugPrintf("        rxCorrection 0x%08x%08x\n", r.correction.hi, r.correction.lo);
    if (present(r.t2))
        printStamp("rxT2", r.t2, kind, 2);
    // The delta is taken against t2 even when t2 was left out as zero; the figure then is simply
    // t3 itself.
    if (present(r.t3))
        printStampDelta("txT3", r.t3, kind, 3, r.t2);
    if (present(r.t3Corrected))
        printStamp("txT3Corr", r.t3Corrected, kind, 4);
}

/* ---- Last message, field by field ---- */

struct MsgPrinter {
    // Context repeated at the start of each line; the field methods differ only in how they format
    // the value.
    kvt_PtpStreamHandleT stream;
    const char *name;
    uint32_t type;

    void value(const char *field, uint32_t v) const
    {
        // Shows the same 32 bits as signed decimal and as hex, so signed fields must be
        // sign-extended by the caller: -3 appears as -3 (0xFFFFFFFD).
        printf("stream[%u].%s[0x%X].%-60s = %d (0x%X)\n", stream, name, type, field, static_cast<int>(v), v);
    }
    void flag(const char *field, uint16_t flags, uint16_t mask) const
    {
        // Reduces the masked bits to 0 or 1 and prints the mask, so the bit can be found again in
        // the raw flagField value.
        printf("stream[%u].%s[0x%X].%-60s = %u (mask 0x%04x)\n", stream, name, type, field, (flags & mask) != 0 ? 1u : 0u,
               mask);
    }
    void identity(const char *field, const kvt_PtpClockIdentityT id) const
    {
        printf("stream[%u].%s[0x%X].%-60s = %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x\n", stream, name, type, field, id[0],
               id[1], id[2], id[3], id[4], id[5], id[6], id[7]);
    }
    void timestamp(const std::string &field, const kvt_TimeStampS &t) const
    {
        // The joined string is a temporary that lives until the end of the full expression, so its
        // c_str() stays valid during the call but must not be kept.
        value((field + ".secondsField.hi").c_str(), t.secondsField.hi);
        value((field + ".secondsField.lo").c_str(), t.secondsField.lo);
        value((field + ".nanosecondsField").c_str(), t.nanosecondsField);
    }
    void portIdentity(const std::string &field, const kvt_PtpPortIdentityS &p) const
    {
        identity((field + ".clockIdentity").c_str(), p.clockIdentity);
        value((field + ".portNumber").c_str(), p.portNumber);
    }
};

struct FlagBit {
    const char *name;
    uint16_t mask;
};
// Masks for flagField as one 16-bit number. A value of 0x0208 sets two_step and ptp_timescale and
// leaves the other rows at 0; a bit without a row here shows up only in the raw value.
constexpr FlagBit FLAG_BITS[] = {{"header.flagField.li_61", 0x0001},
                                 {"header.flagField.li_59", 0x0002},
                                 {"header.flagField.current_utc_offset_valid", 0x0004},
                                 {"header.flagField.ptp_timescale", 0x0008},
                                 {"header.flagField.time_traceable", 0x0010},
                                 {"header.flagField.freq_traceable", 0x0020},
                                 {"header.flagField.synchro_uncertain", 0x0040},
                                 {"header.flagField.alternate_master", 0x0100},
                                 {"header.flagField.two_step", 0x0200},
                                 {"header.flagField.unicast", 0x0400},
                                 {"header.flagField.profile_specific_1", 0x2000},
                                 {"header.flagField.profile_specific_2", 0x4000}};

void printHeader(const MsgPrinter &p, const kvt_PtpV2MsgHeaderS &h)
{
    p.value("header.versionPTP", h.versionPTP);
    p.value("header.minorVersionPTP", h.minorVersionPTP);
    p.value("header.messageType", h.messageType);
    p.value("header.messageLength", h.messageLength);
    p.value("header.transportSpecific_majorSdoId", h.majorSdoId);
    p.value("header.minorSdoId", h.minorSdoId);
    p.value("header.domainNumber", h.domainNumber);
    p.value("header.flagField", h.flagField);
    for (const FlagBit &f : FLAG_BITS)
        p.flag(f.name, h.flagField, f.mask);
    p.value("header.correctionField.hi", h.correctionField.hi);
    p.value("header.correctionField.lo", h.correctionField.lo);
    p.portIdentity("header.sourcePortIdentity", h.sourcePortIdentity);
    p.value("header.sequenceId", h.sequenceId);
    p.value("header.controlField", h.controlField);
    // Widened through int32_t first, so that a negative interval reaches value() sign-extended
    // instead of as a large positive number.
    p.value("header.logMessageInterval", static_cast<uint32_t>(static_cast<int32_t>(h.logMessageInterval)));
}

void printAnnounce(const MsgPrinter &p, const kvt_PtpV2MsgAnncS &a)
{
    p.timestamp("data.announce.originTimestamp", a.originTimestamp);
    p.value("data.announce.currentUtcOffset", static_cast<uint32_t>(static_cast<int32_t>(a.currentUtcOffset)));
    p.value("data.announce.grandmasterPriority1", a.grandmasterPriority1);
    p.value("data.announce.grandmasterPriority2", a.grandmasterPriority2);
    p.value("data.announce.grandmasterClockQuality.clockClass", a.grandmasterClockQuality.clockClass);
    p.value("data.announce.grandmasterClockQuality.clockAccuracy", a.grandmasterClockQuality.clockAccuracy);
    p.value("data.announce.grandmasterClockQuality.offsetScaledLogVariance",
            a.grandmasterClockQuality.offsetScaledLogVariance);
    p.identity("data.announce.grandmasterIdentity", a.grandmasterIdentity);
    p.value("data.announce.stepsRemoved", a.stepsRemoved);
    p.value("data.announce.timeSource", a.timeSource);
}

/* The body of each message type: its time stamp and, where the type has
 * one, its port identity. */
struct BodyRow {
    uint32_t type;
    const char *timestamp; /* NULL: none */
    const char *port;      /* NULL: none */
};
// Announce and management messages have no row, since printBody handles them before it searches
// this table.
constexpr BodyRow BODY_ROWS[] = {
    {KVT_PTP_V2_MSG_SYNC, "data.sync.originTimestamp", nullptr},
    {KVT_PTP_V2_MSG_DELAY_REQ, "data.delayReq.originTimestamp", nullptr},
    {KVT_PTP_V2_MSG_PDELAY_REQ, "data.pdelayReq.originTimestamp", "data.pdelayReq.reservedPortId"},
    {KVT_PTP_V2_MSG_PDELAY_RESP, "data.pdelayResp.requestReceiptTimestamp", "data.pdelayResp.requestingPortIdentity"},
    {KVT_PTP_V2_MSG_FOLLOW_UP, "data.followUp.preciseOriginTimestamp", nullptr},
    {KVT_PTP_V2_MSG_DELAY_RESP, "data.delayResp.receiveTimestamp", "data.delayResp.requestingPortIdentity"},
    {KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP, "data.pdelayFollowUp.responseOriginTimestamp",
     "data.pdelayFollowUp.requestingPortIdentity"},
    {KVT_PTP_V2_MSG_SIGNALING, nullptr, "data.signaling.targetPortIdentity"},
};

// The body is chosen by the type that was asked for, not by the messageType in the header. A type
// that matches neither branch nor a row prints no body.
void printBody(const MsgPrinter &p, const kvt_PtpV2MsgS &m)
{
    if (p.type == KVT_PTP_V2_MSG_ANNOUNCE) {
        printAnnounce(p, m.body.announce);
        return;
    }
    if (p.type == KVT_PTP_V2_MSG_MANAGEMENT) {
        p.portIdentity("data.management.targetPortIdentity", m.body.mgmt.targetPortIdentity);
        p.value("data.management.startingBoundaryHops", m.body.mgmt.startingBoundaryHops);
        p.value("data.management.boundaryHops", m.body.mgmt.boundaryHops);
        p.value("data.management.actionField", m.body.mgmt.actionField);
        return;
    }
    for (const BodyRow &r : BODY_ROWS) {
        if (r.type != p.type)
            continue;
        // Every row reads the same member, body.timestamp, whatever name is printed; a new row is
        // right only if that member holds the stamp of its type.
        if (r.timestamp != nullptr)
            p.timestamp(r.timestamp, m.body.timestamp);
        if (r.port != nullptr)
            p.portIdentity(r.port, r.type == KVT_PTP_V2_MSG_SIGNALING ? m.body.signaling.targetPortIdentity
                                                                      : m.body.resp.requestingPortIdentity);
    }
}

} // namespace

kvt_StatusE kvt_DebugPtpStreamTsRecord(kvt_PtpStreamHandleT h, uint32_t kind, uint32_t detail)
{
    const kvt_DebugShowScope scope;
    // Checked before the allocation, so a refused call has nothing to free.
    if (kind >= KVT_PTP_NUM_EVENT_MSG_TYPES && kind != TS_ALL_KINDS)
        return KVT_PARAMETER_INVALID;
    auto *room = static_cast<kvt_PtpTsRecordS *>(osCalloc(TS_RECORD_ROOM, sizeof(kvt_PtpTsRecordS)));
    if (room == nullptr) {
        kvt_DebugPrintf("kvt_DebugPtpStreamTsRecord memory allocation error\n");
        return KVT_NO_MEMORY;
    }
    kvt_DebugPrintf("kvt_DebugPtpStreamTsRecord stream %d\n", static_cast<int>(h));
    // 255 widens the loop to all kinds from 0 up; any other accepted kind gives first equal to
    // last and thus one pass.
    const uint32_t first = kind == TS_ALL_KINDS ? 0 : kind;
    const uint32_t last = kind == TS_ALL_KINDS ? KVT_PTP_NUM_EVENT_MSG_TYPES - 1 : kind;
    for (uint32_t k = first; k <= last; ++k) {
        // Room in bytes on the way in, bytes delivered on the way out, so it has to be set afresh
        // for each kind.
        uint32_t length = TS_RECORD_ROOM * static_cast<uint32_t>(sizeof(kvt_PtpTsRecordS));
        // Matches no slot of the buffer, so nothing is marked as latest unless the getter supplies
        // an index.
        uint16_t latest = 0xFFFF;
        const kvt_StatusE s = kvt_PtpStreamTsRecordGet(h, k, room, &length, &latest);
        /* A ring larger than the room is shown as far as it fits. */
        if (s != KVT_OK && s != KVT_TABLE_FULL) {
            kvt_DebugPrintf("kvt_DebugPtpStreamTsRecord stream %d got error %d for msgId %d\n", static_cast<int>(h),
                            static_cast<int>(s), static_cast<int>(k));
            // Goes on instead of returning, so that the remaining kinds are shown and the buffer
            // is still freed at the end.
            continue;
        }
        const uint32_t n = length / static_cast<uint32_t>(sizeof(kvt_PtpTsRecordS));
        bool any = false;
        for (uint32_t i = 0; i < n; ++i) {
            // A record without flags counts as an unused slot. Skipping it does not renumber the
            // others: the index printed is the slot's position.
            if (room[i].flags == 0)
                continue;
            any = true;
            printTsRecord(k, i, room[i], i == latest, detail);
        }
        if (!any)
            kvt_DebugPrintf("msgId 0x%x (EMPTY)\n", k);
    }
    osFree(room);
    // A kind that could not be read has only been printed; the status does not reflect it.
    return KVT_OK;
}

// Prints nothing unless the read succeeds. direction goes to the getter unchanged; for the label,
// any value other than 1 counts as sent.
kvt_StatusE kvt_DebugPtpStreamLastMsgShow(kvt_PtpStreamHandleT h, uint32_t type, uint32_t direction)
{
    kvt_PtpV2MsgS m{};
    const kvt_StatusE s = kvt_PtpStreamLastMsgGet(h, direction, type, &m);
    if (s != KVT_OK)
        return s;
    const MsgPrinter p{h, direction == 1 ? "lastRxMsg" : "lastTxMsg", type};
    printf("Printing %s for stream %u:\n", p.name, h);
    printHeader(p, m.header);
    printBody(p, m);
    // Standard output may be buffered; the flush brings the dump out before the command returns.
    fflush(stdout);
    return KVT_OK;
}

// The table itself is printed by kvt_PtpUmtShow; only a failure adds a line here.
kvt_StatusE kvt_DebugPtpPortUmt(kvt_PtpPortHandleT h)
{
    const kvt_DebugShowScope scope;
    const kvt_StatusE s = kvt_PtpUmtShow(h);
    if (s != KVT_OK)
        kvt_DebugPrintf("kvt_DebugPtpPortUmt: call to kvt_PtpUmtShow() failed=%d\n", static_cast<int>(s));
    return s;
}
