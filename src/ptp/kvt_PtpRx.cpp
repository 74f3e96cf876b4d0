/* Receive checks and dispatch of the PTP engine. */
#include "kvt_PtpRx.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "kvt_DList.h"
#include "kvt_PtpAcceptTbl.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpStreamInt.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpUtil.h"
#include "kvt_PtpTlv.h"
#include "kvt_PtpUniNegMsg.h"
#include "kvt_Trace.h"

namespace {

// Stored in an acceptable table entry when its packet belongs to no stream, and traced in place of
// a port handle when there is no port.
constexpr uint32_t STREAM_NONE = 0xFFFFFFFFu;
// Counted from the start of the payload, header included: 34 header bytes, 10 of origin timestamp,
// 2 of UTC offset and 1 reserved byte come before grandmasterPriority1.
constexpr uint32_t ANNC_PRIORITY1_OFFSET = 47;
constexpr uint16_t SIGNALING_PORT_NUMBER_MALFORMED = 0xFFFE;

// Indexed by step value, so the order must follow the step enum. A step added without a name here
// would leave a null pointer at the end of the array.
constexpr std::array<const char *, KVT_PTP_RX_STEP_NUM> STEP_NAMES = {{
    "DISPATCHED", "NO_PORT", "PORT_INACTIVE", "TRUNCATED", "VERSION", "SDO_ID", "DOMAIN", "MSG_TYPE", "SELF",
    "LENGTH", "ALT_MASTER", "MINOR_VERSION", "NO_STREAM", "DUPLICATE", "ACCEPT_MASTER", "ACCEPT_SLAVE", "UNPACK",
}};

// Relaxed atomics are enough because each counter stands alone: no other data is published through
// them.
std::array<std::atomic<uint32_t>, KVT_PTP_RX_STEP_NUM> stepCounts{};

// The exits of kvt_PtpV2PortRxMsgHandle go through here, which counts each message once.
// kvt_PtpV2MixedModeStreamCreate returns its steps uncounted, because its caller passes them on to
// this function.
kvt_PtpRxStepE ended(kvt_PtpRxStepE step)
{
    if (step < KVT_PTP_RX_STEP_NUM)
        stepCounts[step].fetch_add(1, std::memory_order_relaxed);
    return step;
}

/* Bytes of the payload that may be read: never beyond the slot. */
uint16_t payloadBytes(const kvt_PtpTaskMsgS *msg)
{
    return std::min<uint16_t>(msg->payloadLength, static_cast<uint16_t>(KVT_PTP_TASK_MSG_PAYLOAD_LEN));
}

// Reads a big-endian field, so the bytes 01 02 give 0x0102 on a host of either byte order. The
// caller must have checked that two bytes are there.
uint16_t be16(const uint8_t *p)
{
    return static_cast<uint16_t>((static_cast<uint16_t>(p[0]) << 8) | p[1]);
}

int64_t streamNumber(const kvt_PtpStreamS *stream)
{
    return stream != nullptr ? static_cast<int64_t>(stream->handle) : -1;
}

/* "001122fffe334455-1", written digit by digit: every received message
 * makes one, traced or not. */
struct IdentityText {
    // Two digits per identity byte, then at most seven more characters: the dash, five digits of a
    // 16-bit port number and the terminator.
    char text[2 * KVT_PTP_CLOCK_IDENTITY_LEN + 8];
    explicit IdentityText(const kvt_PtpPortIdentityS &id)
    {
        static constexpr char HEX[] = "0123456789abcdef";
        size_t pos = 0;
        for (uint32_t i = 0; i < KVT_PTP_CLOCK_IDENTITY_LEN; i++) {
            text[pos++] = HEX[id.clockIdentity[i] >> 4];
            text[pos++] = HEX[id.clockIdentity[i] & 0x0F];
        }
        text[pos++] = '-';
        char digits[5];
        size_t n = 0;
        unsigned value = id.portNumber;
        // Digits come out lowest first and are copied back in reverse: 319 is collected as 9, 1,
        // 3. Testing at the end of the loop makes port 0 print as "0" and not as nothing.
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0)
            text[pos++] = digits[--n];
        text[pos] = '\0';
    }
};

// For lines that both trace modules get at the same level. Where the levels differ, the callers
// log to each module themselves.
void trace2(kvt_TraceLevelT level, const char *format, kvt_WordT a1 = 0, kvt_WordT a2 = 0, kvt_WordT a3 = 0,
            kvt_WordT a4 = 0, kvt_WordT a5 = 0, kvt_WordT a6 = 0)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, level, format, a1, a2, a3, a4, a5, a6);
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, level, format, a1, a2, a3, a4, a5, a6);
}

bool isPeerDelay(uint32_t type)
{
    return type == KVT_PTP_V2_MSG_PDELAY_REQ || type == KVT_PTP_V2_MSG_PDELAY_RESP ||
           type == KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP;
}

// Only the first four address bytes are printed, in hex. The traced length tells whether the
// address is longer than what is shown.
void discardTrace(const kvt_PtpPortAddressS &addr)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "Discarding packet from PROTOCOL %lu, Addr Len %lu, Address %02X.%02X.%02X.%02X",
                 kvt_W(addr.networkProtocol), kvt_W(addr.addressLength), kvt_W(addr.addressField[0]),
                 kvt_W(addr.addressField[1]), kvt_W(addr.addressField[2]), kvt_W(addr.addressField[3]));
}

/* The acceptable master table check of one packet: the entry, or NULL
 * (refusal counted per type) when the table is enabled and the sender is
 * not in it. *checked is false when the table is off. */
kvt_PtpAcceptableTblEntryS *masterTableCheck(kvt_PtpPortS *port, uint32_t type, const kvt_PtpPortAddressS &src,
                                            bool *refused)
{
    *refused = false;
    // A table that is off also answers NULL, but with *refused false. Callers must therefore test
    // *refused, not the pointer alone, before they drop a packet.
    if (port->config.acceptableMasterTableEnabled != KVT_TRUE)
        return nullptr;
    kvt_PtpAcceptableTblEntryS *e = kvt_PtpAcceptableMasterFind(&port->acceptableMasterTbl, &src);
    if (e == nullptr) {
        if (type < KVT_PTP_NUM_MSG_TYPES)
            port->acceptableMasterDiscards[type]++;
        discardTrace(src);
        *refused = true;
    }
    return e;
}

kvt_PtpAcceptableTblEntryS *slaveTableCheck(kvt_PtpPortS *port, uint32_t type, const kvt_PtpPortAddressS &src,
                                           bool *refused)
{
    *refused = false;
    // Only Delay_Req is held against the slave table; other types pass as if the table were off.
    // Unlike the master check, a refusal here is traced but not counted per type.
    if (port->config.acceptableSlaveTableEnabled != KVT_TRUE || type != KVT_PTP_V2_MSG_DELAY_REQ)
        return nullptr;
    kvt_PtpAcceptableTblEntryS *e = kvt_PtpAcceptableSlaveFind(&port->acceptableSlaveTbl, &src);
    if (e == nullptr) {
        discardTrace(src);
        *refused = true;
    }
    return e;
}

// Steps back from the embedded portLink to the stream around it. The list head is not inside a
// stream, so it must never be passed here.
kvt_PtpStreamS *streamOf(kvt_DListS *link)
{
    return kvt_DListEntry<kvt_PtpStreamS>(link, offsetof(kvt_PtpStreamS, portLink));
}

/* The state machine on every stream of the port; the next member is taken
 * before each evaluation. */
void doPortStreamStates(kvt_PtpPortS *port)
{
    kvt_DListS *head = &port->streamList;
    // The list is circular through its head, so the walk below ends when it comes back to the
    // head.
    if (kvt_DListIsLinked(head) != KVT_TRUE)
        return;
    for (kvt_DListS *link = head->next; link != nullptr && link != head;) {
        kvt_DListS *next = link->next;
        kvt_PtpV2DoStreamState(streamOf(link));
        link = next;
    }
}

/* ---- Signaling TLV work (bound by the negotiation and TLV modules) ------------------------- */

/* Unicast TLVs go to unicast negotiation (kvt_PtpUniNegMsg), which also
 * sends the answer. Other TLVs go, one at a time, to the appended-TLV walk
 * of the stream; without a stream they are consumed whole. */

uint16_t appendedTlvConsume(kvt_PtpPortS *, kvt_PtpStreamS *stream, const kvt_PtpV2MsgS *rx, const uint8_t *tlv,
                            uint16_t tlvLen)
{
    // Answering the full length tells the signaling walk that the TLV is done with. An answer
    // shorter than a TLV head would end that walk with KVT_DATA_ERROR.
    if (stream == nullptr || rx == nullptr || tlv == nullptr)
        return tlvLen;
    // A walk that reports 0 bytes is turned into the whole TLV, so a TLV that the stream does not
    // take up does not spoil the rest of the message.
    const uint16_t walked = kvt_PtpTlvAppendedHandle(stream, rx, tlv, tlvLen, 1);
    return walked != 0 ? walked : tlvLen;
}

/* The watch over the stream of a handling in progress on this thread. The
 * handlers run on the clock's task under the clock mutex, so a deletion
 * during a handling comes from that handling, on this thread. */
struct RxWatch {
    // NULL while a message without a stream is being handled.
    const kvt_PtpStreamS *stream = nullptr;
    bool gone = false;
    // The watch of the handling that this one is nested in, or NULL for the outermost one.
    RxWatch *outer = nullptr;
};
thread_local RxWatch *rxWatch = nullptr;

// Puts a watch on top of this thread's chain for the life of the object. The chain points into the
// object itself, so it must not be copied or moved, and scopes must end in the reverse order of
// their start.
class RxWatchScope {
public:
    explicit RxWatchScope(const kvt_PtpStreamS *stream)
    {
        watch_.stream = stream;
        watch_.outer = rxWatch;
        rxWatch = &watch_;
    }
    ~RxWatchScope() { rxWatch = watch_.outer; }
    RxWatchScope(const RxWatchScope &) = delete;
    RxWatchScope &operator=(const RxWatchScope &) = delete;
    bool gone() const { return watch_.gone; }

private:
    RxWatch watch_;
};

// Filled by position: the functions must stay in the order of the struct's members.
constexpr kvt_PtpRxSignalingOpsS DEFAULT_SIGNALING_OPS = {kvt_PtpUniNegRxTlv, appendedTlvConsume, kvt_PtpUniNegRxRespond};
kvt_PtpRxSignalingOpsS signalingOps = DEFAULT_SIGNALING_OPS;
// One result for the whole module, overwritten by the next Signaling message whatever its port or
// stream.
kvt_PtpRxSignalingResultS lastSignaling{};

} // namespace

const char *kvt_PtpRxStepToStr(uint32_t step)
{
    return step < KVT_PTP_RX_STEP_NUM ? STEP_NAMES[step] : "INVALID";
}

// An unknown step answers 0, the same as a step that was never reached.
uint32_t kvt_PtpRxStepCountGet(uint32_t step)
{
    return step < KVT_PTP_RX_STEP_NUM ? stepCounts[step].load(std::memory_order_relaxed) : 0;
}

void kvt_PtpRxStepCountsClear(void)
{
    // Counters are cleared one after another, so a message counted meanwhile on another thread may
    // survive in one of them.
    for (auto &c : stepCounts)
        c.store(0, std::memory_order_relaxed);
}

void kvt_PtpPortRxErrorCount(kvt_PtpPortS *port)
{
    // The count stops at its highest value instead of wrapping to 0, so a port with errors never
    // looks error-free. A NULL port is accepted because the signaling handler may have none.
    if (port != nullptr && port->rxErrorCount != 0xFFFFFFFFu)
        port->rxErrorCount++;
}

void kvt_PtpRxStreamDeleted(const kvt_PtpStreamS *stream)
{
    // Without this test a NULL would match the watches of messages that have no stream and mark
    // them as gone.
    if (stream == nullptr)
        return;
    /* Compared while the stream still lives: once gone, a later stream at
     * the same address only marks again what is already marked. */
    for (RxWatch *w = rxWatch; w != nullptr; w = w->outer)
        if (w->stream == stream)
            w->gone = true;
}

// Answers for the innermost handling on this thread only, and KVT_FALSE outside any handling.
kvt_BooleanE kvt_PtpRxStreamGone(void)
{
    return rxWatch != nullptr && rxWatch->gone ? KVT_TRUE : KVT_FALSE;
}

/* ---- RECV_PKT ------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpTaskMsgRecvPkt(kvt_PtpClockS *clock, kvt_PtpTaskMsgS *msg)
{
    if (clock == nullptr || msg == nullptr)
        return KVT_INVALID_POINTER;
    kvt_PtpPortS *port = nullptr;
    kvt_PtpStreamS *stream = nullptr;
    // Without a stream handle, the stream is searched by address on the receiving port and may
    // stay NULL. With one, the stream must exist, and the message's port handle is not looked at.
    if (msg->streamHandle == KVT_PTP_TASK_STREAM_NONE) {
        const kvt_StatusE status = kvt_PtpPortDataGet(msg->portHandle, &port);
        if (status != KVT_OK)
            return status;
        // The destination is tried first, and only on a port with a multicast stream, since a
        // multicast packet is matched by the group it was sent to. Otherwise the sender's address
        // identifies the stream.
        if (port->firstMcastStream != nullptr)
            stream = kvt_PtpClockStreamFindByAddr(port, &msg->destAddr);
        if (stream == nullptr)
            stream = kvt_PtpClockStreamFindByAddr(port, &msg->srcAddr);
    } else {
        const kvt_StatusE status = kvt_PtpStreamDataGet(msg->streamHandle, &stream);
        if (status != KVT_OK)
            return status;
    }
    if (stream != nullptr) {
        port = stream->port;
        // Protocol 0 means the sender was not filled in. The stream's configured peer stands in
        // for it, because the acceptable table checks compare this address.
        if (msg->srcAddr.networkProtocol == 0)
            msg->srcAddr = stream->config.destAddr;
    }
    // The step is not passed back: a message that is dropped still gives KVT_OK here, and the
    // reason shows only in the step counters and traces.
    kvt_PtpV2PortRxMsgHandle(stream, port, msg);
    return KVT_OK;
}

/* ---- Checks and dispatch ---------------------------------------------------------------------- */

kvt_PtpRxStepE kvt_PtpV2PortRxMsgHandle(kvt_PtpStreamS *stream, kvt_PtpPortS *port, kvt_PtpTaskMsgS *msg)
{
    // Checks run from the port, through the header, to the stream and the tables. A failed one
    // ends the message at once, so its step names the first failure. Before the stream is looked
    // at, only counters, traces and the clock's last message name change.
    static constexpr const char *fnParam = "kvt_PtpV2CheckRecvPktParameters";
    static constexpr const char *fnStream = "kvt_PtpV2CheckRecvStream";

    if (port == nullptr || msg == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "Port not provided");
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "Port not provided");
        return ended(KVT_PTP_RX_DROP_NO_PORT);
    }
    if (port->operState != KVT_PTP_PORT_OPER_ACTIVE) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "Port %u inactive -> disregarding received message", kvt_W(port->handle));
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "Port %u inactive -> disregarding received message", kvt_W(port->handle));
        return ended(KVT_PTP_RX_DROP_PORT_INACTIVE);
    }
    // A port may have no clock. The sdoId and domain checks then compare with 0, and the message
    // name is not recorded.
    kvt_PtpClockS *clock = port->clock;
    const int64_t sid = streamNumber(stream);

    /* Nothing of the packet is read before its length is known to hold a header. */
    const uint16_t bufLen = payloadBytes(msg);
    if (bufLen < KVT_PTP_V2_HEADER_LEN) {
        trace2(1, "%s: Stream %d: truncated packet of %d bytes (header needs %d)", kvt_W(fnParam), kvt_W(sid),
               kvt_W(bufLen), kvt_W(KVT_PTP_V2_HEADER_LEN));
        kvt_PtpPortRxErrorCount(port);
        return ended(KVT_PTP_RX_DROP_TRUNCATED);
    }

    kvt_PtpV2MsgHeaderS hdr{};
    kvt_PtpV2MsgHeaderUnpack(msg->payload, &hdr);
    const uint32_t type = hdr.messageType;
    // Set before the remaining checks, so the name also shows messages that are dropped further
    // down.
    if (clock != nullptr)
        kvt_PtpClockLastRxMsgNameSet(clock, kvt_PtpV2MsgTypeToStr(type));
    const IdentityText src(hdr.sourcePortIdentity);

    // Only the low four bits of the configured version count, as the header field is four bits
    // wide: a configured 0x12 accepts version 2.
    if (hdr.versionPTP != (port->config.versionNumber & 0x0F)) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: Stream %d: Src(%s):MsgType(%u):Version : v%d received but configured for v%d",
                     kvt_W(fnParam), kvt_W(sid), kvt_W(src.text), kvt_W(type), kvt_W(hdr.versionPTP),
                     kvt_W(port->config.versionNumber));
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "%s: Stream %d: Src(%s):MsgType(%u) Version : v%d received but configured for v%d",
                     kvt_W(fnParam), kvt_W(sid), kvt_W(src.text), kvt_W(type), kvt_W(hdr.versionPTP),
                     kvt_W(port->config.versionNumber));
        return ended(KVT_PTP_RX_DROP_VERSION);
    }
    const uint16_t ownSdoId = clock != nullptr ? static_cast<uint16_t>(clock->defaultDS.sdoId & 0xFFFu) : 0;
    if (kvt_PtpV2MsgSdoIdGet(hdr) != ownSdoId) {
        trace2(1, "%s: Stream %d: Src(%s):MsgType(%u) sdoId : 0x%03x received but configured for 0x%03x",
               kvt_W(fnParam), kvt_W(sid), kvt_W(src.text), kvt_W(type), kvt_W(kvt_PtpV2MsgSdoIdGet(hdr)),
               kvt_W(ownSdoId));
        return ended(KVT_PTP_RX_DROP_SDO_ID);
    }
    const uint8_t ownDomain = clock != nullptr ? clock->defaultDS.domainNumber : 0;
    if (hdr.domainNumber != ownDomain) {
        trace2(1, "%s: Stream %d: Src(%s):MsgType(%u) Domain : %d received but configured for %d", kvt_W(fnParam),
               kvt_W(sid), kvt_W(src.text), kvt_W(type), kvt_W(hdr.domainNumber), kvt_W(ownDomain));
        return ended(KVT_PTP_RX_DROP_DOMAIN);
    }
    const kvt_PtpV2MsgTypeDefS *row = kvt_PtpV2MsgTypeDefGet(type);
    // A row with minLength 0 counts as undefined. Past this test, row can be used without a check
    // and type may index the per-type arrays of the stream.
    if (row == nullptr || row->minLength == 0) {
        trace2(1, "%s: Stream %d: Src(%s):MsgType    : %d Unknown or Invalid", kvt_W(fnParam), kvt_W(sid),
               kvt_W(src.text), kvt_W(type));
        return ended(KVT_PTP_RX_DROP_MSG_TYPE);
    }
    // Only the clock identity is compared, not the port number, so messages from another port of
    // the same clock are ignored too.
    if (kvt_PtpClockIdentityEqual(hdr.sourcePortIdentity.clockIdentity, port->portDS.portIdentity.clockIdentity) ==
        KVT_TRUE) {
        trace2(1, "%s: Stream %d: Port %u : Ignoring message from self", kvt_W(fnParam), kvt_W(sid),
               kvt_W(port->portDS.portIdentity.portNumber));
        return ended(KVT_PTP_RX_DROP_SELF);
    }
    // The message may be shorter than the buffer, which allows trailing bytes, but never longer.
    // With 64 bytes received and a minimum of 44, lengths 44 to 64 pass while 43 and 65 are
    // dropped. Later reads count on messageLength lying inside the buffer.
    if (hdr.messageLength > bufLen || hdr.messageLength < row->minLength) {
        trace2(1, "%s: Stream %d: Protocol mis-configuration or TS not appended to pkt!", kvt_W(fnParam), kvt_W(sid));
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "Stream %d: msgId %d (%s), embeddedMsgLen %d, bufferLen=%d, expected=%d", kvt_W(sid),
                     kvt_W(type), kvt_W(row->name), kvt_W(hdr.messageLength), kvt_W(bufLen), kvt_W(row->minLength));
        kvt_PtpPortRxErrorCount(port);
        return ended(KVT_PTP_RX_DROP_LENGTH);
    }
    if ((hdr.flagField & KVT_PTP_FLAG_ALTERNATE_MASTER) != 0) {
        trace2(2, "%s: Stream %d: ALTERNATE_MASTER : disqualifying message type %d:%s", kvt_W(fnParam), kvt_W(sid),
               kvt_W(type), kvt_W(row->name));
        return ended(KVT_PTP_RX_DROP_ALT_MASTER);
    }
    const int32_t filter = port->config.ingressMinorVersionFilter;
    // A negative filter and 0xFF both switch the check off. With filter 1, a message of minor
    // version 0 is dropped.
    if (filter >= 0 && filter != 0xFF && static_cast<uint8_t>(filter) != hdr.minorVersionPTP) {
        trace2(2, "%s: Stream %d: minorVersionPTP(0x%02X) filter %02X discarded msgType %d:%s", kvt_W(fnParam),
               kvt_W(sid), kvt_W(hdr.minorVersionPTP), kvt_W(filter), kvt_W(type), kvt_W(row->name));
        return ended(KVT_PTP_RX_DROP_MINOR_VERSION);
    }

    /* The packet is sound: from here on it may change state. */
    if (port->config.mixedMode == KVT_TRUE && stream == nullptr) {
        // Anything but KVT_PTP_RX_DISPATCHED is a refusal by a table. If no stream was made for
        // another reason, the message goes on with stream still NULL and the perStream test below
        // decides.
        const kvt_PtpRxStepE step = kvt_PtpV2MixedModeStreamCreate(msg, &hdr, port, &stream);
        if (step != KVT_PTP_RX_DISPATCHED)
            return ended(step);
    }
    // Taken again because mixed mode may just have made the stream. It is kept as a number so that
    // it can still be traced after the handler has deleted the stream.
    const int64_t sid2 = streamNumber(stream);
    if (row->perStream != 0 && stream == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "%s: Stream  : NULL stream for message type %d:%s", kvt_W(fnStream), kvt_W(type),
                     kvt_W(row->name));
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "%s: Stream  : NULL stream for message type %d:%s", kvt_W(fnStream), kvt_W(type),
                     kvt_W(row->name));
        return ended(KVT_PTP_RX_DROP_NO_STREAM);
    }
    // Only traced: the message is still handled, with the receiving port and not the stream's own.
    if (stream != nullptr && stream->port != port)
        trace2(1, "%s: Packet received on a port other that the one configured for it...portData=%p != streamData->portData=%p",
               kvt_W(fnStream), kvt_W(port), kvt_W(stream->port));

    kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "Received PTP: message type %d :  ", kvt_W(type));
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 4, "                                 from portIdentity %s", kvt_W(src.text));

    kvt_PtpV2MsgS rx{};
    rx.header = hdr;
    if (stream != nullptr) {
        // Counted ahead of the duplicate and table checks, so rx includes messages that these
        // drop. The accepted count further down rises only after a complete handling.
        stream->counters.msg[type].rx++;
        stream->windowRxCount[type]++;
        kvt_PtpStreamSeqIdCheck(stream, &rx);
    }

    if (port->config.separatePdelayStream == KVT_TRUE && stream != nullptr) {
        // With two multicast streams the same packet can arrive on both. The first one keeps
        // everything but peer delay and the second keeps peer delay: a Sync on the second or a
        // Pdelay_Req on the first is the spare copy.
        const bool dup = isPeerDelay(type) ? stream == port->firstMcastStream : stream == port->secondMcastStream;
        if (dup) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 4, "Discarding duplicated packet for stream %u, messageType:%u", kvt_W(sid2),
                         kvt_W(type));
            return ended(KVT_PTP_RX_DROP_DUPLICATE);
        }
    }

    bool refused = false;
    if (kvt_PtpAcceptableTblEntryS *e = masterTableCheck(port, type, msg->srcAddr, &refused); e != nullptr) {
        // Patched in the payload before the body is unpacked, so that the unpacked body, the
        // stored last message and the handler all see the replaced priority. An alternatePriority1
        // of 0 leaves the sender's value.
        if (type == KVT_PTP_V2_MSG_ANNOUNCE && e->alternatePriority1 != 0)
            msg->payload[ANNC_PRIORITY1_OFFSET] = e->alternatePriority1; /* Announce: at least 64 bytes */
        e->streamHandle = stream != nullptr ? stream->handle : STREAM_NONE;
    } else if (refused) {
        return ended(KVT_PTP_RX_DROP_ACCEPT_MASTER);
    }
    if (kvt_PtpAcceptableTblEntryS *e = slaveTableCheck(port, type, msg->srcAddr, &refused); e != nullptr)
        e->streamHandle = stream != nullptr ? stream->handle : STREAM_NONE;
    else if (refused)
        return ended(KVT_PTP_RX_DROP_ACCEPT_SLAVE);

    if (row->unpack != nullptr) {
        // The body must lie inside the message, not just inside the buffer. With a 34-byte header,
        // a body of 20 needs a messageLength of at least 54.
        if (KVT_PTP_V2_HEADER_LEN + row->bodyLength > hdr.messageLength)
            return ended(KVT_PTP_RX_DROP_UNPACK);
        row->unpack(msg->payload + KVT_PTP_V2_HEADER_LEN, &rx.body);
    }
    // Stored before the handler runs, so the handler already finds this message as the last one of
    // its type.
    if (stream != nullptr)
        stream->lastRxMsg[type] = rx;

    if (row->rxHandler == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "Received Msg: No rxHandlerFn for PTP messageType=%u.", kvt_W(type));
    } else {
        // The watch must be in place before the handler is called, since a deletion is only noted
        // on watches that exist at that moment.
        RxWatchScope watch(stream);
        const uint16_t consumed = row->rxHandler(msg, &rx, stream, port);
        if (watch.gone()) {
            /* The handler deleted the stream: nothing more of it is touched. */
            kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 2, "Stream %d: deleted while its %s message was handled", kvt_W(sid2),
                         kvt_W(row->name));
            // Besides preventing further use, this makes the state step below evaluate the streams
            // left on the port.
            stream = nullptr;
        } else if (stream != nullptr && consumed == hdr.messageLength) {
            // Reached only if the handler took exactly the whole message. One that stops early,
            // such as a signaling walk ended by a bad TLV, leaves accepted unchanged.
            stream->counters.msg[type].accepted++;
            // The sender's interval is adopted only by a multicast stream in slave state, and only
            // if the header carries one.
            if (hdr.logMessageInterval != KVT_PTP_LOG_INTERVAL_NONE && stream->config.unicast != KVT_TRUE &&
                stream->state == KVT_PTP_STREAM_STATE_SLAVE)
                kvt_PtpStreamIntervalUpdate(stream, type, hdr.logMessageInterval);
        }
    }

    // Any message that got this far clears the port fault, whatever its handler returned.
    kvt_PtpV2PortFaultCleared(port);
    if (stream != nullptr)
        kvt_PtpV2DoStreamState(stream);
    else
        doPortStreamStates(port);
    return ended(KVT_PTP_RX_DISPATCHED);
}

/* ---- Mixed mode ------------------------------------------------------------------------------ */

kvt_PtpRxStepE kvt_PtpV2MixedModeStreamCreate(kvt_PtpTaskMsgS *msg, const kvt_PtpV2MsgHeaderS *hdr,
                                              kvt_PtpPortS *port, kvt_PtpStreamS **streamInOut)
{
    // KVT_PTP_RX_DISPATCHED means "carry on", not "stream made"; the caller learns of a new stream
    // only through *streamInOut. An existing stream is never replaced.
    if (msg == nullptr || hdr == nullptr || port == nullptr || streamInOut == nullptr || *streamInOut != nullptr)
        return KVT_PTP_RX_DISPATCHED;
    kvt_PtpStreamS *mcast = port->firstMcastStream;
    // The port's first multicast stream decides by its state whether a unicast stream is wanted,
    // and lends it some settings. Without it nothing is made.
    if (mcast == nullptr || port->clock == nullptr)
        return KVT_PTP_RX_DISPATCHED;
    const bool unicastFlag = (hdr->flagField & KVT_PTP_FLAG_UNICAST) != 0;
    // While the port is master, a unicast Delay_Req comes from a slave that needs a master stream.
    // While it is slave, a multicast Sync comes from a master that needs a slave stream towards
    // it.
    const bool delayCase = hdr->messageType == KVT_PTP_V2_MSG_DELAY_REQ && unicastFlag &&
                           mcast->state == KVT_PTP_STREAM_STATE_MASTER;
    const bool syncCase = hdr->messageType == KVT_PTP_V2_MSG_SYNC && !unicastFlag &&
                          mcast->state == KVT_PTP_STREAM_STATE_SLAVE;
    if (!delayCase && !syncCase)
        return KVT_PTP_RX_DISPATCHED;

    /* A sender the enabled tables refuse gets no stream: otherwise refused
     * senders could take every free stream of the node. */
    bool refused = false;
    // Only the refusal matters here. The entry gets its stream handle later, when the caller runs
    // the same checks again with the new stream. A refusal ends the message at once, so it is
    // counted a single time.
    masterTableCheck(port, hdr->messageType, msg->srcAddr, &refused);
    if (refused)
        return KVT_PTP_RX_DROP_ACCEPT_MASTER;
    slaveTableCheck(port, hdr->messageType, msg->srcAddr, &refused);
    if (refused)
        return KVT_PTP_RX_DROP_ACCEPT_SLAVE;

    kvt_PtpStreamCreateS sc{};
    // The profile's defaults must come first: the assignments below replace some of them and would
    // otherwise be lost.
    if (kvt_PtpProfileStreamStructInit(port->clock->config.profile, &sc) != KVT_OK)
        return KVT_PTP_RX_DISPATCHED;
    sc.portHandle = port->handle;
    sc.destAddr = msg->srcAddr;
    sc.unicast = KVT_TRUE;
    sc.mode = delayCase ? KVT_PTP_STREAM_MODE_MASTER_ONLY : KVT_PTP_STREAM_MODE_SLAVE_ONLY;
    sc.contractDuration = mcast->config.contractDuration;
    sc.createFlags = KVT_PTP_STREAM_CREATE_FLAG_EVENT;
    if (syncCase)
        sc.logMinDelayReqInterval = mcast->config.logMinDelayReqInterval;
    kvt_PtpStreamS *created = nullptr;
    if (kvt_PtpStreamCreateInternal(&sc, port, msg->userData, &created) == KVT_OK && created != nullptr) {
        *streamInOut = created;
        // The state is entered at once because the caller goes on to handle this same packet on
        // the new stream.
        kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_INITIALIZING, created, "UNKNOWN");
    }
    return KVT_PTP_RX_DISPATCHED;
}

/* ---- Signaling ------------------------------------------------------------------------------- */

void kvt_PtpRxSignalingOpsSet(const kvt_PtpRxSignalingOpsS *ops)
{
    // Starting from the defaults means that a NULL member brings back the default, not the
    // function set by an earlier call. A NULL struct restores all of them.
    signalingOps = DEFAULT_SIGNALING_OPS;
    if (ops == nullptr)
        return;
    if (ops->uniNegTlvHandle != nullptr)
        signalingOps.uniNegTlvHandle = ops->uniNegTlvHandle;
    if (ops->appendedTlvHandle != nullptr)
        signalingOps.appendedTlvHandle = ops->appendedTlvHandle;
    if (ops->respond != nullptr)
        signalingOps.respond = ops->respond;
}

void kvt_PtpRxSignalingLastResultGet(kvt_PtpRxSignalingResultS *out)
{
    // Until a first Signaling message has been handled, this copies an all-zero result.
    if (out != nullptr)
        *out = lastSignaling;
}

uint16_t kvt_PtpV2handleSignaling(kvt_PtpTaskMsgS *msg, kvt_PtpV2MsgS *rx, kvt_PtpStreamS *stream, kvt_PtpPortS *port)
{
    static constexpr const char *fn = "kvt_PtpV2handleSignaling";
    // The value returned is the number of message bytes worked through; the dispatcher counts the
    // message as accepted only if it equals messageLength.
    if (msg == nullptr || rx == nullptr)
        return 0;
    const uint16_t bufLen = payloadBytes(msg);
    const uint16_t msgLen = rx->header.messageLength;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 3, "Received PTP_SIGNALING event - seqId[%u]: Input Buffer length=%d: Ptp msgLen %d",
                 kvt_W(rx->header.sequenceId), kvt_W(bufLen), kvt_W(msgLen));
    // Cleared before the first check that can end the handling, so a refused message does not
    // leave the previous one's counts behind.
    lastSignaling = kvt_PtpRxSignalingResultS{};

    // Such a message is counted as an error and gets no answer; its TLVs are not looked at.
    if (rx->body.signaling.targetPortIdentity.portNumber == SIGNALING_PORT_NUMBER_MALFORMED) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "Port %u: Received malformed SIGNALING packet",
                     kvt_W(port != nullptr ? port->handle : STREAM_NONE));
        kvt_PtpPortRxErrorCount(port);
        lastSignaling.status = KVT_DATA_ERROR;
        return KVT_PTP_SIGNALING_HDR_LEN;
    }

    /* The walk stays inside the message and inside the bytes received. */
    const uint16_t end = std::min(msgLen, bufLen);
    // Without this test the subtraction below would wrap to a huge remaining length.
    if (end < KVT_PTP_SIGNALING_HDR_LEN)
        return 0;
    uint32_t offset = KVT_PTP_SIGNALING_HDR_LEN;
    // From here on offset + remaining stays equal to end. A 54-byte message with a 44-byte
    // signaling header starts at offset 44 with 10 bytes left.
    uint32_t remaining = end - KVT_PTP_SIGNALING_HDR_LEN;
    std::array<uint8_t, KVT_PTP_SIGNALING_RESP_AREA_LEN> resp{};
    uint16_t respLen = 0;
    kvt_StatusE status = KVT_OK;
    uint32_t tlvCount = 0;

    // At least one byte beyond a TLV head is required. A last TLV of length 0 is therefore not
    // handled: its 4 bytes stay in remaining, and the returned offset falls short of the message.
    while (remaining >= KVT_PTP_TLV_HEAD_LEN + 1) {
        const uint8_t *tlv = msg->payload + offset;
        const uint16_t tlvType = be16(tlv);
        // Held in 32 bits because the sum can pass 16: a length of 65535 gives 65539. Once it is
        // known to fit in remaining, the narrowing casts below lose nothing.
        const uint32_t tlvSize = KVT_PTP_TLV_HEAD_LEN + static_cast<uint32_t>(be16(tlv + 2));
        if (tlvSize > remaining) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: TLV type %u of %u bytes overruns the message (%u bytes left): TLVs processed %d:",
                         kvt_W(fn), kvt_W(tlvType), kvt_W(tlvSize), kvt_W(remaining), kvt_W(tlvCount));
            status = KVT_DATA_ERROR;
            break;
        }
        // The range test relies on the unicast negotiation types having consecutive values.
        if (tlvType >= KVT_PTP_TLV_REQUEST_UNICAST_TX && tlvType <= KVT_PTP_TLV_CANCEL_UNICAST_TX_ACK) {
            // Cannot go below 0, because an answer longer than the room it was given is never
            // added to respLen.
            const uint16_t room = static_cast<uint16_t>(resp.size() - respLen);
            if (room < KVT_PTP_SIGNALING_RESP_TLV_MAX) {
                /* No room left for its answer: the request is not acted on,
                 * so nothing is granted that the sender is never told of. */
                kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: response area full (%d of %d bytes): TLV type %u not handled", kvt_W(fn),
                             kvt_W(respLen), kvt_W(resp.size()), kvt_W(tlvType));
                // The TLV is still stepped over and counted in tlvCount, so later TLVs of other
                // types are handled even when the response area is full.
                lastSignaling.respTlvDropped++;
            } else {
                uint16_t oneLen = 0;
                // The stream goes in by address, so the handler can change it. Later TLVs and the
                // answer then use the new one, while the dispatcher's own pointer stays as it was.
                const kvt_StatusE st = signalingOps.uniNegTlvHandle(msg, rx, tlv, static_cast<uint16_t>(tlvSize),
                                                                      &stream, port, resp.data() + respLen, room,
                                                                      &oneLen);
                // The walk stops at this TLV, but answers already collected are still sent below.
                if (st != KVT_OK) {
                    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1,
                                 "%s: kvt_PtpV2SignalUnicastNegTlvHandle failed: bufLen %d: msgLen %d: processed %d: "
                                 "remaining %d: TLVs %d",
                                 kvt_W(fn), kvt_W(bufLen), kvt_W(msgLen), kvt_W(offset - KVT_PTP_SIGNALING_HDR_LEN),
                                 kvt_W(remaining), kvt_W(tlvCount));
                    status = st;
                    break;
                }
                // respLen stays as it is, so the next answer is written over the same, cleared
                // space.
                if (oneLen > room) {
                    /* A handler that claims more than it was given: nothing of it is kept. */
                    memset(resp.data() + respLen, 0, room);
                } else if (oneLen > 0) {
                    respLen = static_cast<uint16_t>(respLen + oneLen);
                    lastSignaling.respTlvCount++;
                }
            }
        } else {
            const uint16_t used = signalingOps.appendedTlvHandle(port, stream, rx, tlv, static_cast<uint16_t>(tlvSize));
            // The value only tells whether the TLV was taken. The walk steps on by tlvSize, so a
            // handler cannot move it off the TLV boundaries.
            if (used < KVT_PTP_TLV_HEAD_LEN) {
                status = KVT_DATA_ERROR;
                break;
            }
        }
        tlvCount++;
        offset += tlvSize;
        remaining -= tlvSize;
    }

    /* A walk error stays the result unless the answer itself fails. */
    const kvt_StatusE sent = signalingOps.respond(port, stream, msg, resp.data(), respLen);
    if (sent != KVT_OK)
        status = sent;
    if (status != KVT_OK)
        kvt_PtpPortRxErrorCount(port);
    // Bytes remain after an early stop, or when the message ends in a tail too short for the loop.
    if (remaining != 0)
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "%s: Unprocessed UnicastNeg TLV bytes: origLen %d: remainingLen %d: TLVs processed %d:",
                     kvt_W(fn), kvt_W(msgLen), kvt_W(remaining), kvt_W(tlvCount));
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 4, "%s: response length %d: message length %d: TLVs %d", kvt_W(fn), kvt_W(respLen),
                 kvt_W(msgLen), kvt_W(tlvCount));
    lastSignaling.status = status;
    lastSignaling.tlvCount = tlvCount;
    lastSignaling.respLen = respLen;
    // Fits 16 bits, as offset never passes end. After a complete walk of a message it equals
    // messageLength.
    return static_cast<uint16_t>(offset);
}
