/* MANAGEMENT messages: reception, forwarding, the management-id table path, answers and the sending side. */
#include "kvt_PtpMgmt.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "kvt_DList.h"
#include "kvt_Error.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpMgmtTlv.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpRx.h"
#include "kvt_PtpStreamInt.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpTlv.h"
#include "kvt_PtpUmt.h"
#include "kvt_PtpUtil.h"
#include "kvt_PtpWire.h"
#include "kvt_Trace.h"

namespace {

// Receives, answers, forwards and originates PTP MANAGEMENT messages. A received message is
// checked for length and source, forwarded to other ports, and then offered to the small
// management-id table; when that consumes nothing, a request goes on to the general TLV handler,
// with the write policy applied in front of it. Answers start from a header derived from the
// request, get their TLV behind it and have messageLength set before transmission. Return values
// count the bytes consumed, and a result no larger than the header is what moves a message from
// the first path to the second. The policy is shared state accessed under the clock mutex, while
// the counters are atomics.
constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_PTP_TLV;
constexpr uint32_t STREAM_NONE = 0xFFFFFFFFu;
// Offset of boundaryHops in the packed message: 34 header bytes, 10 of targetPortIdentity and 1 of
// startingBoundaryHops.
constexpr uint16_t BOUNDARY_HOPS_OFFSET = 45;
// A RESPONSE with this managementId has its data walked field by field into the trace.
constexpr uint16_t VENDOR_RESPONSE_ID = 0xC401;
constexpr const char *TLV_FN = "kvt_PtpV2MgmtTlvHandle";
constexpr uint16_t ORG_EXT_CONSUMED = 52; /* the synchronization-metadata TLV */

/* IEEE port states. */
constexpr uint32_t IEEE_PRE_MASTER = 5;
constexpr uint32_t IEEE_MASTER = 6;
constexpr uint32_t IEEE_UNCALIBRATED = 8;
constexpr uint32_t IEEE_SLAVE = 9;

// Indexed by actionField, so the order must follow the numeric action values 0 to 4.
constexpr std::array<const char *, 5> ACTION_NAMES = {{"GET", "SET", "RSP", "CMD", "ACK"}};

/* ---- Policy (one clock per node; read and written under its mutex) ----- */
kvt_PtpMgmtPolicyS policy{};

/* ---- Counters ------------------------------------------------------------------------------------ */
struct Stats {
    // Atomic because the functions that read and clear the counters take no lock of their own.
    std::atomic<uint32_t> received{0}, answered{0}, forwarded{0}, forwardFailed{0}, sourceRefused{0},
        writeRefused{0}, notAnswered{0}, malformed{0}, tooBig{0}, unwantedMulticast{0},
        unwantedMulticastReports{0}, txFailed{0};
};
Stats stats;
// INT64_MIN means that nothing has been reported yet; clearing the counters puts it back.
std::atomic<int64_t> lastUnwantedReportMs{INT64_MIN};

// Saturates: a counter at 0xFFFFFFFF stays there instead of starting again at 0. Load and store
// are two steps, so the count is exact only with one writer at a time.
void bump(std::atomic<uint32_t> &c)
{
    uint32_t v = c.load(std::memory_order_relaxed);
    if (v != 0xFFFFFFFFu)
        c.store(v + 1, std::memory_order_relaxed);
}

// A steady clock, so setting the system time neither shortens nor stretches the reporting
// interval.
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/* A multicast request on a port that has no multicast stream: counted,
 * and reported at most once per KVT_PTP_MGMT_UNWANTED_MCAST_REPORT_SEC. */
void unwantedMulticast(void)
{
    bump(stats.unwantedMulticast);
    const int64_t now = nowMs();
    const int64_t last = lastUnwantedReportMs.load(std::memory_order_relaxed);
    // The INT64_MIN test must come first, since subtracting that value from the current time would
    // overflow. The product is formed in 64 bits for the same reason.
    if (last != INT64_MIN && now - last < static_cast<int64_t>(KVT_PTP_MGMT_UNWANTED_MCAST_REPORT_SEC) * 1000)
        return;
    // Set only when a report is made, so the interval runs from the last report and not from the
    // last message.
    lastUnwantedReportMs.store(now, std::memory_order_relaxed);
    bump(stats.unwantedMulticastReports);
    char text[128];
    // The number includes the messages that were counted but not reported since the last report.
    snprintf(text, sizeof text, "Multicast message received but no multicast stream configured (%u so far)",
             static_cast<unsigned>(stats.unwantedMulticast.load(std::memory_order_relaxed)));
    KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, text);
}

/* ---- Helpers ------------------------------------------------------------------------------------- */
uint16_t payloadBytes(const kvt_PtpTaskMsgS *msg)
{
    // The stated length may exceed the payload array; readers use this bounded value instead.
    return std::min<uint16_t>(msg->payloadLength, static_cast<uint16_t>(KVT_PTP_TASK_MSG_PAYLOAD_LEN));
}

/* A port identity as text for the traces. */
struct IdentityText {
    char text[KVT_PTP_PORT_IDENTITY_STR_LEN];
    // A temporary of this type lives to the end of the full expression, so its text can be handed
    // straight to a trace call.
    explicit IdentityText(const kvt_PtpPortIdentityS &id) { kvt_PtpPortIdentityToStr(&id, text, sizeof text); }
};

bool sourceAllowed(const kvt_PtpPortAddressS &src)
{
    const kvt_PtpMgmtPolicyS &p = policy;
    // An empty list means no restriction: each source may manage the clock.
    if (p.allowedSourceCount == 0)
        return true;
    // The count is bounded by the array size again here, so the loop stays inside the list
    // whatever the policy holds.
    const uint32_t n = std::min(p.allowedSourceCount, KVT_PTP_MGMT_ALLOWED_SOURCES_MAX);
    for (uint32_t i = 0; i < n; ++i)
        if (kvt_PtpPortAddressCompare(&p.allowedSource[i], &src) == KVT_PTP_ADDR_CMP_EQUAL)
            return true;
    return false;
}

/* Sends a packed MANAGEMENT message; the port's transmit status decides.
 * cause, when given, gets the failing status of the transmit function. */
kvt_StatusE send(const uint8_t *buf, uint16_t len, kvt_PtpPortS *port, const kvt_PtpPortAddressS *dest,
                 kvt_PtpStreamS *stream, kvt_StatusE *cause = nullptr)
{
    // Saved and cleared so that, after the transmit, lastTxError tells about this message alone.
    const uint32_t before = port->lastTxError;
    port->lastTxError = KVT_OK;
    const uint32_t r =
        kvt_PtpTransmitMsg(buf, len, KVT_PTP_MSG_CLASS_GENERAL, port, dest, stream, KVT_PTP_V2_MSG_MANAGEMENT);
    // There are two ways to fail: the transmit function refuses, or it returns 0 but leaves an
    // error on the port. The first is reported as KVT_TRANSMIT_FAILED, the second with the port's
    // own status.
    const uint32_t failed = r != 0 ? static_cast<uint32_t>(KVT_TRANSMIT_FAILED) : port->lastTxError;
    if (failed == KVT_OK) {
        // A success must not erase an earlier error, so the old value goes back. After a failure
        // the new state stays.
        port->lastTxError = before;
        return KVT_OK;
    }
    bump(stats.txFailed);
    // Callers need the cause to tell a message that may be dropped from a port fault; the return
    // value is the same for both.
    if (cause != nullptr)
        *cause = static_cast<kvt_StatusE>(failed);
    return KVT_TRANSMIT_FAILED;
}

/* ---- Management-id table ---------------------------------------------------------------------------- */
struct IdRow {
    // One row for each id that the table path knows. An id without a row is left to the general
    // handler.
    uint16_t managementId;
    const char *name;
    uint16_t scopeFlags;  /* bit 0: the receiving port; bit 1: each port matching the target */
    // Tested with 1 << actionField: 0x1F accepts actions 0 to 4, while 0x05 accepts only GET (bit
    // 0) and RESPONSE (bit 2).
    uint16_t actionMask;  /* bit n: actionField n accepted */
    uint16_t getLength;   /* lengthField a request must carry */
    // Null marks a known but unsupported id: a request for it is answered with NOT_SUPPORTED.
    kvt_PtpV2MgmtTlvHandlerFnT handler;
};
constexpr uint16_t SCOPE_RX_PORT = 0x1;
constexpr uint16_t SCOPE_EACH_PORT = 0x2;

// The FAULT_LOG row has no handler, yet it has a purpose: because the id is found here, the
// request is refused on this path instead of being passed on to the general handler.
constexpr std::array<IdRow, 3> ID_TABLE = {{
    {KVT_PTP_MGMT_ID_NULL_MANAGEMENT, "NULL MANAGEMENT", SCOPE_EACH_PORT, 0x1F, 2, kvt_PtpV2MgmtTlvNullHandle},
    {KVT_PTP_MGMT_ID_CLOCK_DESCRIPTION, "CLOCK_DESCRIPTION", SCOPE_EACH_PORT, 0x05, 2, kvt_PtpV2MgmtTlvClockDescrHandle},
    {KVT_PTP_MGMT_ID_FAULT_LOG, "FAULT_LOG", SCOPE_RX_PORT, 0, 2, nullptr},
}};

// Null when the id has no row; callers must check before using the result.
const IdRow *idRow(uint16_t id)
{
    for (const IdRow &r : ID_TABLE)
        if (r.managementId == id)
            return &r;
    return nullptr;
}

// These three actions expect an answer. RESPONSE and ACKNOWLEDGE do not, which keeps two clocks
// from answering each other endlessly.
bool isRequest(uint32_t action)
{
    return action == KVT_PTP_MGMT_GET || action == KVT_PTP_MGMT_SET || action == KVT_PTP_MGMT_COMMAND;
}

/* A handler's error answer: the error-status TLV in the response area. */
uint16_t errorTlv(uint8_t *resp, uint16_t room, uint16_t errorId, uint16_t id, const char *text)
{
    return kvt_PtpV2MgmtErrorStatusTlvPack(resp, room, errorId, id, text);
}

/* The opening checks shared by the table handlers: 0 and *out set when the
 * request is answered here (error or nothing), else 1. */
int handlerCommon(const char *fn, kvt_PtpPortS *port, uint32_t action, const uint8_t *tlv, uint16_t tlvLen,
                  uint8_t *resp, uint16_t room, uint16_t getLength, uint16_t *out)
{
    // There are three results: 0, the request is settled and *out holds the answer length; 1, the
    // handler goes on; 2, a RESPONSE or ACKNOWLEDGE came in and *out is 0.
    uint16_t type = 0, length = 0, id = KVT_PTP_MGMT_MANAGEMENT_ID_NONE;
    kvt_PtpV2MgmtTlvHeaderUnpack(tlv, tlvLen, &type, &length, &id);
    kvt_TraceLog(MOD, 2, "%s: Port(%u): action(%u): T/L/ID(%u/%u/0x%04X)", kvt_W(fn),
                 kvt_W(port->portDS.portIdentity.portNumber), kvt_W(action), kvt_W(type), kvt_W(length), kvt_W(id));
    // Tested before isRequest, because these two actions would otherwise be answered with an error
    // TLV.
    if (action == KVT_PTP_MGMT_RESPONSE || action == KVT_PTP_MGMT_ACKNOWLEDGE) {
        *out = 0;
        return 2; /* the caller decides what a response means */
    }
    if (!isRequest(action)) {
        KVT_TRACE_ALWAYS_RATED("%s: Unsupported Action(%u) for managementId(0x%04X)", kvt_W(fn), kvt_W(action), kvt_W(id));
        *out = errorTlv(resp, room, KVT_PTP_MGMT_ERR_NOT_SUPPORTED, id, "Invalid Action for Management ID");
        return 0;
    }
    // Only a GET has a fixed length; the other requests may carry data, so a handler that wants an
    // exact length must check it itself.
    if (length != getLength && action == KVT_PTP_MGMT_GET) {
        kvt_TraceLog(MOD, 1, "%s: ERROR: managementId(0x%04X), length(%u), expect(%u)", kvt_W(fn), kvt_W(id),
                     kvt_W(length), kvt_W(getLength));
        *out = errorTlv(resp, room, KVT_PTP_MGMT_ERR_WRONG_LENGTH, id, "Invalid TLV Length");
        return 0;
    }
    return 1;
}

} // namespace

kvt_DListS &kvt_PtpMgmtPortList(kvt_PtpClockS *clock)
{
    return clock->portList;
}

kvt_PtpPortS *kvt_PtpMgmtPortOfLink(kvt_DListS *link)
{
    // The link is embedded in the port structure, so the port's address is the link's address
    // minus the member's offset. The link must really be a clockLink member.
    return kvt_DListEntry<kvt_PtpPortS>(link, offsetof(kvt_PtpPortS, clockLink));
}

/* ---- Names --------------------------------------------------------------------------------------------- */
const char *const kvt_PtpV2MgmtErrorNames[8] = {
    "NO ERROR",   "RESPONSE TOO BIG", "NO SUCH MGMT ID", "WRONG LENGTH", "WRONG VALUE",
    "NOT SETABLE", "NOT SUPPORTED",   "GENERAL or UNKNOWN ERROR",
};

const char *kvt_PtpV2MgmtErrorToStr(uint32_t errorId)
{
    // Ids 0 to 6 have their own text; larger ones share entry 7, so the index stays within the
    // eight names.
    return kvt_PtpV2MgmtErrorNames[errorId > 6 ? 7 : errorId];
}

const char *kvt_PtpV2MgmtActionToStr(uint32_t action)
{
    // Accepts any value: one outside the table yields a fixed text, so it can be used on an
    // unchecked actionField.
    return action < ACTION_NAMES.size() ? ACTION_NAMES[action] : "INVALID";
}

// Encodes the target in two bytes: the high one is 0xFF for a wildcard clock and 0x01 otherwise,
// the low one 0xFF for all ports, 0x00 for port 0 and 0x01 for a single port. One clock with port
// 3 gives 0x0101, the full wildcard 0xFFFF. A null target or port 0xFFFE gives 0, which the
// receive handler takes as nothing to do.
uint16_t kvt_PtpV2MgmtTargetScope(const kvt_PtpPortIdentityS *target)
{
    if (target == nullptr || target->portNumber == 0xFFFE)
        return 0;
    const uint16_t hi = kvt_PtpClockIdentityIsWildcard(target->clockIdentity) == KVT_TRUE ? 0xFF00 : 0x0100;
    uint16_t lo = 0x01;
    if (target->portNumber == 0xFFFF)
        lo = 0xFF;
    else if (target->portNumber == 0)
        lo = 0x00;
    return static_cast<uint16_t>(hi | lo);
}

/* ---- Identity matches ------------------------------------------------------------------------------------ */
kvt_BooleanE kvt_PtpV2MgmtPortIdentityMatch(const kvt_PtpClockIdentityT *own, const kvt_PtpPortIdentityS *target)
{
    // Compares the clock part only. The port number is left to kvt_PtpPortIdentityMatchesTarget,
    // so a match here does not mean that the port exists.
    if (own == nullptr || target == nullptr)
        return KVT_FALSE;
    if (kvt_PtpClockIdentityIsWildcard(target->clockIdentity) == KVT_TRUE)
        return KVT_TRUE;
    return kvt_PtpClockIdentityEqual(*own, target->clockIdentity);
}

kvt_BooleanE kvt_PtpPortIdentityMatchesTarget(const kvt_PtpPortIdentityS *portId, const kvt_PtpPortIdentityS *target)
{
    if (portId == nullptr || target == nullptr)
        return KVT_FALSE;
    kvt_TraceLog(MOD, 5, "kvt_PtpPortIdentityMatchesTarget: port %s target %s", kvt_W(IdentityText(*portId).text),
                 kvt_W(IdentityText(*target).text));
    const bool clockOk = kvt_PtpClockIdentityIsWildcard(target->clockIdentity) == KVT_TRUE ||
                         kvt_PtpClockIdentityEqual(portId->clockIdentity, target->clockIdentity) == KVT_TRUE;
    // Port 0xFFFF addresses all ports; any other number, 0 included, must be equal to the port's
    // own.
    const bool portOk = target->portNumber == 0xFFFF || target->portNumber == portId->portNumber;
    return clockOk && portOk ? KVT_TRUE : KVT_FALSE;
}

/* ---- Response side ----------------------------------------------------------------------------------------- */
uint16_t kvt_PtpV2MgmtMsgHeaderInit(const kvt_PtpV2MsgS *req, kvt_PtpPortS *port, kvt_PtpV2MsgS *resp, uint8_t *txBuf)
{
    // Fills resp and the first bytes of txBuf. 0 means that an argument was null; the TLV is
    // appended by the caller.
    if (req == nullptr || port == nullptr || resp == nullptr || txBuf == nullptr)
        return 0;
    *resp = *req;
    kvt_PtpV2MsgHeaderS &h = resp->header;
    h.messageType = KVT_PTP_V2_MSG_MANAGEMENT;
    h.minorVersionPTP = static_cast<uint8_t>(port->config.minorVersionPTP & 0x0F);
    h.versionPTP = 2;
    // Covers the header alone; the length is corrected once the size of the TLV is known.
    h.messageLength = KVT_PTP_MGMT_HDR_LEN;
    h.correctionField = kvt_U64S{0, 0};
    h.controlField = 0;
    h.logMessageInterval = KVT_PTP_LOG_INTERVAL_NONE;
    // Of the request's flags only the unicast flag carries over into the answer.
    h.flagField = static_cast<uint16_t>(req->header.flagField & KVT_PTP_FLAG_UNICAST);
    h.sourcePortIdentity = port->portDS.portIdentity;
    kvt_PtpV2MsgMgmtBodyS &b = resp->body.mgmt;
    const kvt_PtpV2MsgMgmtBodyS &rb = req->body.mgmt;
    // The requester becomes the target. req is still read after resp has been changed, so the two
    // must be different objects.
    b.targetPortIdentity = req->header.sourcePortIdentity;
    // The hops the request has already used are enough for the way back: starting at 5 with 3 left
    // gives 2. A request with more hops left than it started with gives 0 instead of wrapping.
    const uint8_t hops = static_cast<uint8_t>(rb.startingBoundaryHops >= rb.boundaryHops
                                                  ? rb.startingBoundaryHops - rb.boundaryHops
                                                  : 0);
    b.startingBoundaryHops = hops;
    b.boundaryHops = hops;
    // A COMMAND is acknowledged; the other actions get a RESPONSE.
    b.actionField = static_cast<uint8_t>(rb.actionField == KVT_PTP_MGMT_COMMAND ? KVT_PTP_MGMT_ACKNOWLEDGE
                                                                                 : KVT_PTP_MGMT_RESPONSE);
    return kvt_PtpV2MsgMgmtPack(&h, &b, txBuf);
}

uint16_t kvt_PtpV2MgmtTlvRespond(const kvt_PtpTaskMsgS *rxBuf, kvt_PtpV2MsgS *resp, kvt_PtpPortS *port,
                                 uint8_t *txBuf, uint16_t msgLength)
{
    // Sends a finished message and returns its length. 0 means that nothing was sent, whether
    // through a bad argument, a bad length or a failed transmit.
    if (rxBuf == nullptr || resp == nullptr || port == nullptr || txBuf == nullptr)
        return 0;
    // Makes sure the buffer holds the TLV's type and length before the length is read from it.
    if (msgLength < KVT_PTP_MGMT_HDR_LEN + KVT_PTP_TLV_HEAD_LEN || msgLength > KVT_PTP_MGMT_TX_BUF_LEN)
        return 0;
    const uint16_t lengthField = kvt_PtpWireGet16(txBuf + KVT_PTP_MGMT_HDR_LEN + 2);
    // The 48 header bytes and 4 bytes of TLV type and length make 52, so the length must be
    // lengthField + 52. The smallest answer accepted has lengthField 2 and is 54 bytes long.
    if (msgLength <= 53 || msgLength != lengthField + 52) {
        KVT_TRACE_ALWAYS_RATED("kvt_PtpV2MgmtTlvRespond: ERROR: respMsgBufLen(%u): Packed TLV Length(%u)", kvt_W(msgLength),
                        kvt_W(lengthField + 4));
        return 0;
    }
    kvt_TraceLog(MOD, 3, "kvt_PtpV2MgmtTlvRespond: Response portNumber(%u): TLV Buffer Length(%u)",
                 kvt_W(port->portDS.portIdentity.portNumber), kvt_W(lengthField + 4));

    // The sender's address is the starting point; a matching stream found below replaces it with
    // that stream's configured destination.
    kvt_PtpPortAddressS dest = rxBuf->srcAddr;
    kvt_PtpStreamS *found = nullptr;
    // Without a stream handle the stream is searched by address. If the port has a multicast
    // stream, the address the request was sent to is tried first, then the sender's.
    if (rxBuf->streamHandle == KVT_PTP_TASK_STREAM_NONE) {
        if (port->firstMcastStream != nullptr)
            found = kvt_PtpClockStreamFindByAddr(port, &rxBuf->destAddr);
        if (found == nullptr)
            found = kvt_PtpClockStreamFindByAddr(port, &rxBuf->srcAddr);
    } else {
        const kvt_StatusE st = kvt_PtpStreamDataGet(rxBuf->streamHandle, &found);
        // A stream that can no longer be found is not an error here: the answer falls back to the
        // sender's address.
        if (st != KVT_OK) {
            kvt_TraceLog(MOD, 1, "kvt_PtpV2MgmtTlvRespond: kvt_PtpStreamDataGet failed with status(%u) for streamHandle(%u)",
                         kvt_W(st), kvt_W(rxBuf->streamHandle));
            found = nullptr;
        }
    }
    if (found != nullptr)
        dest = found->config.destAddr;
    resp->header.messageLength = msgLength;
    kvt_PtpV2MsgLengthSet(msgLength, txBuf);
    resp->header.sourcePortIdentity = port->portDS.portIdentity;
    // Offset 20 is sourcePortIdentity in the packed header. The structure and the bytes are both
    // set, so they agree on the answering port.
    kvt_PtpV2PortIdentityPack(&port->portDS.portIdentity, txBuf + 20);
    // Without an address and without a multicast stream there is no destination left.
    if (dest.networkProtocol == 0 && port->firstMcastStream == nullptr)
        return 0; /* nowhere to send it */
    // A null destination is passed when no address is known; the port's multicast stream, which
    // exists in that case, then stands for the target.
    if (send(txBuf, msgLength, port, dest.networkProtocol != 0 ? &dest : nullptr, port->firstMcastStream) != KVT_OK)
        return 0;
    bump(stats.answered);
    return msgLength;
}

uint16_t kvt_PtpV2MgmtErrorTlvRespond(const kvt_PtpTaskMsgS *rxBuf, kvt_PtpV2MsgS *resp, kvt_PtpPortS *port,
                                      uint8_t *txBuf, uint16_t errorId, uint16_t managementId, const char *text)
{
    if (rxBuf == nullptr || resp == nullptr || port == nullptr || txBuf == nullptr)
        return 0;
    // The TLV is written first, directly behind the space of the header, because the header needs
    // its size. Without a text of its own the error gets the standard name of errorId.
    const uint16_t n = kvt_PtpV2MgmtErrorStatusTlvPack(txBuf + KVT_PTP_MGMT_HDR_LEN, KVT_PTP_MGMT_RESP_ROOM, errorId,
                                                       managementId,
                                                       text != nullptr ? text : kvt_PtpV2MgmtErrorToStr(errorId));
    if (n == 0)
        return 0;
    resp->header.messageLength = static_cast<uint16_t>(KVT_PTP_MGMT_HDR_LEN + n);
    // Repacks the header from resp, which must have been prepared by kvt_PtpV2MgmtMsgHeaderInit,
    // so the bytes carry the new length.
    kvt_PtpV2MsgMgmtPack(&resp->header, &resp->body.mgmt, txBuf);
    kvt_TraceLog(MOD, 1, "kvt_PtpV2MgmtErrorTlvRespond:  Tx Port %s", kvt_W(IdentityText(port->portDS.portIdentity).text));
    kvt_TraceLog(MOD, 1, "       : mgmtId(%u), mgmtErrorId(0x%04X)(%s), Tx TLV length(%u), msgLength(%d)",
                 kvt_W(managementId), kvt_W(errorId), kvt_W(kvt_PtpV2MgmtErrorToStr(errorId)), kvt_W(n),
                 kvt_W(resp->header.messageLength));
    return kvt_PtpV2MgmtTlvRespond(rxBuf, resp, port, txBuf, resp->header.messageLength);
}

/* ---- Table handlers ------------------------------------------------------------------------------------------ */
uint16_t kvt_PtpV2MgmtTlvNullHandle(kvt_PtpPortS *port, const uint32_t *actionField, const uint8_t *tlv,
                                    uint16_t tlvLen, uint8_t *responseTlv, uint16_t respRoom)
{
    if (port == nullptr || actionField == nullptr || tlv == nullptr || responseTlv == nullptr)
        return 0;
    uint16_t out = 0;
    // Results 0 and 2 both end here: out is the error TLV's length in the first case and 0, no
    // answer, in the second.
    if (handlerCommon("kvt_PtpV2MgmtTlvNullHandle", port, *actionField, tlv, tlvLen, responseTlv, respRoom, 2, &out) !=
        1)
        return out;
    uint16_t length = 0;
    kvt_PtpV2MgmtTlvHeaderUnpack(tlv, tlvLen, nullptr, &length, nullptr);
    // The shared check covers only GET; here SET and COMMAND must have the bare length as well.
    if (length != 2) {
        kvt_TraceLog(MOD, 1, "%s: ERROR: managementId(0x%04X), length(%u), expect(%u)", kvt_W("kvt_PtpV2MgmtTlvNullHandle"),
                     kvt_W(0), kvt_W(length), kvt_W(2));
        return errorTlv(responseTlv, respRoom, KVT_PTP_MGMT_ERR_WRONG_LENGTH, KVT_PTP_MGMT_ID_NULL_MANAGEMENT,
                        "Invalid TLV Length");
    }
    // The answer is an empty TLV: lengthField 2 counts just the managementId, which makes 6 bytes
    // in all.
    const uint16_t type = KVT_PTP_TLV_MANAGEMENT, len = 2, id = KVT_PTP_MGMT_ID_NULL_MANAGEMENT;
    return kvt_PtpV2MgmtTlvHeaderPack(&type, &len, &id, responseTlv, respRoom);
}

kvt_StatusE kvt_PtpV2MgmtTlvClockDescrGather(kvt_PtpPortS *port, kvt_PtpMgmtClockDescriptionS *out)
{
    KVT_CHECK_POINTER(port);
    KVT_CHECK_POINTER(out);
    *out = kvt_PtpMgmtClockDescriptionS{};
    // A port without a clock is tolerated: clockType and the profile identity then keep their
    // cleared values.
    kvt_PtpClockS *clock = port->clock;
    if (clock != nullptr)
        out->clockType = clock->clockType;
    char protocol[32] = {};
    uint16_t length = 0;
    kvt_StatusE st = kvt_PtpPortPhysicalAddrGet(port, protocol, &length, out->physicalAddress);
    // When the port has no physical address data, the fields in this block stay cleared and the
    // failing status goes back to the caller.
    if (st == KVT_OK) {
        // Forces an end to the text, so the strlen below stops inside the array.
        protocol[sizeof protocol - 1] = '\0';
        memcpy(out->physicalLayerProtocol, protocol, strlen(protocol));
        // Limits the stated length to the size of the address field, since the packed form depends
        // on it.
        out->physicalAddressLength = std::min<uint16_t>(length, KVT_PTP_MGMT_PHYS_ADDRESS_LEN);
        out->protocolAddress = port->config.localAddr;
        kvt_PtpNodeDescriptionS d{};
        kvt_PtpNodeDescriptionCopy(&d);
        memcpy(out->manufacturerIdentity, d.manufacturerIdentity, KVT_PTP_MGMT_MANUFACTURER_ID_LEN);
        // strnlen because a description may fill its array without a terminator. The target was
        // cleared before, so the bytes after the text are zero.
        memcpy(out->productDescription, d.productDescription,
               strnlen(d.productDescription, KVT_PTP_MGMT_PRODUCT_DESCRIPTION_LEN));
        memcpy(out->revisionData, d.revisionData, strnlen(d.revisionData, KVT_PTP_MGMT_REVISION_DATA_LEN));
        memcpy(out->userDescription, d.userDescription,
               strnlen(d.userDescription, KVT_PTP_MGMT_USER_DESCRIPTION_LEN));
        if (clock != nullptr && clock->profileInfo != nullptr)
            memcpy(out->profileIdentity, clock->profileInfo->profileIdentifier, KVT_PTP_MGMT_PROFILE_ID_LEN);
    }
    const kvt_TraceLevelT level = kvt_TraceLevelGet(MOD);
    // A failure is traced at any level above 0, a success only from level 3, although the call
    // itself uses level 1.
    if ((st != KVT_OK && level != 0) || (st == KVT_OK && level >= 3))
        kvt_TraceLog(MOD, 1, "kvt_PtpV2MgmtTlvClockDescrGather: Port(%u): Status(%u)",
                     kvt_W(port->portDS.portIdentity.portNumber), kvt_W(st));
    return st;
}

uint16_t kvt_PtpV2MgmtTlvClockDescrHandle(kvt_PtpPortS *port, const uint32_t *actionField, const uint8_t *tlv,
                                          uint16_t tlvLen, uint8_t *responseTlv, uint16_t respRoom)
{
    static constexpr const char *fn = "kvt_PtpV2MgmtTlvClockDescrHandle";
    if (port == nullptr || actionField == nullptr || tlv == nullptr || responseTlv == nullptr)
        return 0;
    uint16_t out = 0;
    const int r = handlerCommon(fn, port, *actionField, tlv, tlvLen, responseTlv, respRoom, 2, &out);
    // A RESPONSE or ACKNOWLEDGE that arrives here gets no answer; only a RESPONSE without data
    // behind the managementId is worth a trace.
    if (r == 2) {
        uint16_t length = 0;
        kvt_PtpV2MgmtTlvHeaderUnpack(tlv, tlvLen, nullptr, &length, nullptr);
        if (*actionField == KVT_PTP_MGMT_RESPONSE && length < 3)
            kvt_TraceLog(MOD, 1, "%s: ERROR: portNumber(%u): RSP TLV Data size too short(%u)", kvt_W(fn),
                         kvt_W(port->portDS.portIdentity.portNumber), kvt_W(length));
        return 0;
    }
    if (r != 1)
        return out;
    // handlerCommon lets SET and COMMAND through. The table's action mask already stops them, but
    // a caller that uses the handler directly relies on this test.
    if (*actionField != KVT_PTP_MGMT_GET)
        return errorTlv(responseTlv, respRoom, KVT_PTP_MGMT_ERR_NOT_SUPPORTED, KVT_PTP_MGMT_ID_CLOCK_DESCRIPTION,
                        "Invalid Action for Management ID");
    kvt_PtpMgmtClockDescriptionS cd{};
    if (kvt_PtpV2MgmtTlvClockDescrGather(port, &cd) != KVT_OK)
        return errorTlv(responseTlv, respRoom, KVT_PTP_MGMT_ERR_WRONG_VALUE, KVT_PTP_MGMT_ID_CLOCK_DESCRIPTION,
                        "GET Clock Description ERROR: Port Data unavailable");
    // The data is packed behind the 6 bytes kept for the TLV header, because lengthField is known
    // only afterwards. The room is tested first, so the subtraction cannot wrap.
    const uint16_t size = respRoom > KVT_PTP_MGMT_TLV_HEAD_LEN
                              ? kvt_PtpV2MgmtClockDescrPack(&cd, responseTlv + KVT_PTP_MGMT_TLV_HEAD_LEN,
                                                            static_cast<uint16_t>(respRoom - KVT_PTP_MGMT_TLV_HEAD_LEN))
                              : 0;
    // A size of 0 means that the description did not fit. It is counted and answered with a short
    // error instead of a cut description.
    if (size == 0) {
        bump(stats.tooBig);
        return errorTlv(responseTlv, respRoom, KVT_PTP_MGMT_ERR_RESPONSE_TOO_BIG, KVT_PTP_MGMT_ID_CLOCK_DESCRIPTION,
                        nullptr);
    }
    kvt_TraceLog(MOD, 3, "%s: portNumber(%u): Packed TLV Data size(%u)", kvt_W(fn),
                 kvt_W(port->portDS.portIdentity.portNumber), kvt_W(size));
    // lengthField counts the managementId and the data: 100 data bytes give 102, and with type and
    // length the TLV takes 106 bytes.
    const uint16_t type = KVT_PTP_TLV_MANAGEMENT, len = static_cast<uint16_t>(size + 2),
                   id = KVT_PTP_MGMT_ID_CLOCK_DESCRIPTION;
    kvt_PtpV2MgmtTlvHeaderPack(&type, &len, &id, responseTlv, respRoom);
    return static_cast<uint16_t>(size + KVT_PTP_MGMT_TLV_HEAD_LEN);
}

uint16_t kvt_PtpV2MgmtTlvUserDescrHandle(kvt_PtpPortS *port, const uint32_t *actionField, const uint8_t *tlv,
                                         uint16_t tlvLen, uint8_t *responseTlv, uint16_t respRoom)
{
    static constexpr const char *fn = "kvt_PtpV2MgmtTlvUserDescrHandle";
    if (port == nullptr || actionField == nullptr || tlv == nullptr || responseTlv == nullptr)
        return 0;
    uint16_t out = 0;
    const int r = handlerCommon(fn, port, *actionField, tlv, tlvLen, responseTlv, respRoom, 2, &out);
    if (r == 2) {
        if (*actionField == KVT_PTP_MGMT_RESPONSE) {
            /* The text as far as the TLV and the bytes received hold it. */
            uint16_t length = 0;
            kvt_PtpV2MgmtTlvHeaderUnpack(tlv, tlvLen, nullptr, &length, nullptr);
            // The smaller of the stated and the received end. With lengthField 10 and 12 bytes
            // received, the end is 12 and 6 bytes of text are read.
            const uint32_t dataEnd = std::min<uint32_t>(static_cast<uint32_t>(length) + 4, tlvLen);
            char text[KVT_PTP_MGMT_USER_DESCRIPTION_LEN + 1] = {};
            // Protects the subtraction in the call; a TLV without text is traced with an empty
            // one.
            if (dataEnd > KVT_PTP_MGMT_TLV_HEAD_LEN)
                kvt_PtpV2TextUnpack(tlv + KVT_PTP_MGMT_TLV_HEAD_LEN,
                                    static_cast<uint16_t>(dataEnd - KVT_PTP_MGMT_TLV_HEAD_LEN), text, sizeof text);
            kvt_TraceLog(MOD, 2, "%s: Received on portNumber(%u): (%s)", kvt_W(fn),
                         kvt_W(port->portDS.portIdentity.portNumber), kvt_W(text));
        }
        return 0;
    }
    if (r != 1)
        return out;
    if (*actionField != KVT_PTP_MGMT_GET && *actionField != KVT_PTP_MGMT_SET)
        return errorTlv(responseTlv, respRoom, KVT_PTP_MGMT_ERR_NOT_SUPPORTED, KVT_PTP_MGMT_ID_USER_DESCRIPTION,
                        "Invalid Action for Management ID");
    kvt_PtpNodeDescriptionS d{};
    kvt_PtpNodeDescriptionCopy(&d);
    /* One byte is kept for the pad of an odd text. */
    uint16_t size = respRoom > KVT_PTP_MGMT_TLV_HEAD_LEN + 1
                        ? kvt_PtpV2TextPack(d.userDescription, responseTlv + KVT_PTP_MGMT_TLV_HEAD_LEN,
                                            static_cast<uint16_t>(respRoom - KVT_PTP_MGMT_TLV_HEAD_LEN - 1),
                                            KVT_PTP_MGMT_USER_DESCRIPTION_LEN)
                        : 0;
    // Covers both too little room for the header and a text that does not fit.
    if (size == 0) {
        bump(stats.tooBig);
        return errorTlv(responseTlv, respRoom, KVT_PTP_MGMT_ERR_RESPONSE_TOO_BIG, KVT_PTP_MGMT_ID_USER_DESCRIPTION,
                        nullptr);
    }
    // TLV data must have an even length. A packed text of 5 bytes gets one zero, so size is 6,
    // lengthField 8 and the returned length 12. The byte held back from the packer guarantees the
    // space.
    if ((size & 1) != 0)
        responseTlv[KVT_PTP_MGMT_TLV_HEAD_LEN + size++] = 0;
    const uint16_t type = KVT_PTP_TLV_MANAGEMENT, len = static_cast<uint16_t>(size + 2),
                   id = KVT_PTP_MGMT_ID_USER_DESCRIPTION;
    kvt_PtpV2MgmtTlvHeaderPack(&type, &len, &id, responseTlv, respRoom);
    return static_cast<uint16_t>(size + KVT_PTP_MGMT_TLV_HEAD_LEN);
}

uint16_t kvt_PtpV2MgmtErrorStatusTlvTrace(const uint8_t *tlv, uint16_t tlvLen, const kvt_PtpV2MsgS *msg,
                                          kvt_PtpPortS *port)
{
    uint32_t errorId = 0, id = 0;
    char text[KVT_PTP_MGMT_ERROR_TEXT_BUF_LEN] = {};
    const uint16_t n = kvt_PtpV2MgmtErrorStatusTlvUnpack(tlv, tlvLen, &errorId, &id, text, sizeof text);
    // 0 tells the caller that the TLV could not be read; nothing has been traced in that case.
    if (n == 0)
        return 0;
    // May be null, as the error can concern an id the table does not have; the trace then shows no
    // name.
    const IdRow *row = idRow(static_cast<uint16_t>(id));
    kvt_TraceLog(MOD, 1, "=================================================");
    kvt_TraceLog(MOD, 1, "MANAGEMENT ERROR (%u) received on Port (%u)", kvt_W(KVT_PTP_TLV_MANAGEMENT_ERROR_STATUS),
                 kvt_W(port != nullptr ? port->portDS.portIdentity.portNumber : 0));
    if (msg != nullptr)
        kvt_TraceLog(MOD, 1, "    from portIdentity: %s", kvt_W(IdentityText(msg->header.sourcePortIdentity).text));
    kvt_TraceLog(MOD, 1, "=================================================");
    kvt_TraceLog(MOD, 1, "   managementErrorId: (0x%04X):(%s)", kvt_W(errorId), kvt_W(kvt_PtpV2MgmtErrorToStr(errorId)));
    kvt_TraceLog(MOD, 1, "        managementId: (0x%04X):(%s)", kvt_W(id), kvt_W(row != nullptr ? row->name : ""));
    kvt_TraceLog(MOD, 1, "       error message: %s", kvt_W(text));
    kvt_TraceLog(MOD, 1, "=================================================");
    return n;
}

/* ---- Table path -------------------------------------------------------------------------------------------- */
uint16_t kvt_PtpV2MgmtTlvHandle(const kvt_PtpTaskMsgS *rxBuf, kvt_PtpV2MsgS *msg, kvt_PtpStreamS *stream,
                                kvt_PtpPortS *port)
{
    if (rxBuf == nullptr || msg == nullptr || port == nullptr || port->clock == nullptr)
        return 0;
    // Neither the length stated in the header nor the received bytes alone are enough: reading
    // stops at the smaller one.
    const uint16_t msgLen = std::min(msg->header.messageLength, payloadBytes(rxBuf));
    if (msgLen < KVT_PTP_MGMT_HDR_LEN)
        return 0;
    const uint8_t *tlv = rxBuf->payload + KVT_PTP_MGMT_HDR_LEN;
    const uint16_t tlvBytes = static_cast<uint16_t>(msgLen - KVT_PTP_MGMT_HDR_LEN);
    uint16_t tlvType = 0, lengthField = 0, id = KVT_PTP_MGMT_MANAGEMENT_ID_NONE;
    kvt_PtpV2MgmtTlvHeaderUnpack(tlv, tlvBytes, &tlvType, &lengthField, &id);
    if (stream != nullptr && stream->config.tlvProcess == KVT_TRUE && tlvType == KVT_PTP_TLV_ORGANIZATION_EXTENSION) {
        /* Synchronization metadata of the media profiles: the clock's
         * handlers take it; nothing is answered. At most the TLV bytes the
         * message has are reported consumed. */
        std::array<uint8_t, KVT_PTP_MGMT_RESP_ROOM> response{};
        // Required by the call but not looked at: the TLV counts as consumed whether or not a
        // handler was found.
        kvt_BooleanE found = KVT_FALSE;
        (void)kvt_PtpV2TlvCustomHandler(&port->clock->customTlv, stream->handle, msg, tlv, tlvBytes, response.data(),
                                        static_cast<uint16_t>(response.size()), &found);
        return std::min<uint16_t>(ORG_EXT_CONSUMED, tlvBytes);
    }
    const IdRow *row = idRow(id);
    // Returning 0 sends the message on to the general handler in kvt_PtpV2MsgMgmtHandle.
    if (row == nullptr || row->scopeFlags == 0) {
        kvt_TraceLog(MOD, 2, "%s: managementId(0x%04X) Not Migrated", kvt_W(TLV_FN), kvt_W(id));
        return 0;
    }
    kvt_TraceLog(MOD, 2, "%s: Rx TLV Buffer, total length (%u) on Port (%u)", kvt_W(TLV_FN), kvt_W(tlvBytes),
                 kvt_W(port->portDS.portIdentity.portNumber));
    // Type, length and managementId need 6 bytes; with fewer there is nothing the table could act
    // on.
    if (tlvBytes <= 5) {
        kvt_TraceLog(MOD, 2, "%s: MGMT TLV Message (numTLVs:%u)(bytes:%u)(Response:%u)", kvt_W(TLV_FN), kvt_W(0),
                     kvt_W(0), kvt_W(0));
        return 0;
    }
    const uint32_t action = msg->body.mgmt.actionField;
    const bool request = isRequest(action); /* a RESPONSE or ACKNOWLEDGE is never answered */
    std::array<uint8_t, KVT_PTP_MGMT_TX_BUF_LEN> txBuf{};
    kvt_PtpV2MsgS resp{};
    // Prepared for the receiving port, so the error answers below can be sent at once. Answers of
    // a handler get a fresh header for the port served.
    kvt_PtpV2MgmtMsgHeaderInit(msg, port, &resp, txBuf.data());
    uint8_t *respTlv = txBuf.data() + KVT_PTP_MGMT_HDR_LEN;
    // Computed in 32 bits, because a lengthField close to 65535 plus 4 would wrap in 16 and pass
    // the size check.
    const uint32_t tlvSize = static_cast<uint32_t>(lengthField) + KVT_PTP_TLV_HEAD_LEN;
    kvt_TraceLog(MOD, 3, "           : tlvType(%u), tlvLength(%u), managementId(0x%04X)", kvt_W(tlvType),
                 kvt_W(lengthField), kvt_W(id));
    // Stays 0 for a TLV type that neither branch below knows, which leaves the message to the
    // general handler.
    uint16_t consumed = 0;
    uint16_t lastResp = 0;
    uint32_t matches = 0;
    if (tlvType == KVT_PTP_TLV_MANAGEMENT_ERROR_STATUS) {
        consumed = kvt_PtpV2MgmtErrorStatusTlvTrace(tlv, tlvBytes, msg, port);
        if (consumed == 0)
            consumed = tlvBytes; /* malformed: nothing more is read of it */
    } else if (tlvType == KVT_PTP_TLV_MANAGEMENT) {
        // The TLV must at least hold its managementId and end within the message.
        const bool inMessage = lengthField >= 2 && tlvSize <= tlvBytes;
        if (row->handler == nullptr) {
            kvt_TraceLog(MOD, 2, "%s: WARNING: Non-Supported managementId received(%u)", kvt_W(TLV_FN), kvt_W(id));
            if (request)
                lastResp = kvt_PtpV2MgmtErrorTlvRespond(rxBuf, &resp, port, txBuf.data(), KVT_PTP_MGMT_ERR_NOT_SUPPORTED,
                                                        id, "Unsupported Management ID");
            // An unsupported id is skipped as a whole, but by no more than the bytes present.
            consumed = static_cast<uint16_t>(std::min<uint32_t>(tlvSize, tlvBytes));
        } else if (action > 4 || (row->actionMask & (1u << action)) == 0) {
            kvt_TraceLog(MOD, 2, "%s: WARNING: Non-Supported action (%u) for managementId (%u)", kvt_W(TLV_FN),
                         kvt_W(action), kvt_W(id));
            if (request)
                lastResp = kvt_PtpV2MgmtErrorTlvRespond(rxBuf, &resp, port, txBuf.data(), KVT_PTP_MGMT_ERR_NOT_SUPPORTED,
                                                        id, "Invalid Action for Management ID");
            consumed = static_cast<uint16_t>(std::min<uint32_t>(tlvSize, tlvBytes));
        } else if (!inMessage) {
            kvt_TraceLog(MOD, 1,
                         "kvt_PtpV2MgmtTlvHandle: ERROR: lengthField Invalid: tlvType(%u),tlvLen(%u),managementId(0x%04X),rem(%u)",
                         kvt_W(tlvType), kvt_W(lengthField), kvt_W(id), kvt_W(tlvBytes));
            if (request)
                lastResp = kvt_PtpV2MgmtErrorTlvRespond(rxBuf, &resp, port, txBuf.data(), KVT_PTP_MGMT_ERR_WRONG_LENGTH,
                                                        id, "Invalid TLV Length");
            // An invalid length does not tell where the TLV ends, so the rest of the message is
            // taken as consumed.
            consumed = tlvBytes;
        } else {
            kvt_TraceLog(MOD, 2, "           : Processing... managementId(0x%04X):%s", kvt_W(id), kvt_W(row->name));
            // Fits 16 bits: tlvSize was found to be no larger than tlvBytes.
            const uint16_t tlvLen = static_cast<uint16_t>(tlvSize);
            // Runs the handler for one port and sends its answer from that port. It is shared by
            // both scopes and may run several times for one request.
            auto serve = [&](kvt_PtpPortS *p) {
                // The buffer is reused from port to port, so the previous answer is wiped before
                // the handler writes.
                memset(respTlv, 0, KVT_PTP_MGMT_RESP_ROOM);
                const uint16_t r = row->handler(p, &action, tlv, tlvLen, respTlv, KVT_PTP_MGMT_RESP_ROOM);
                // A length of 0 means the handler has nothing to say; it still runs for a
                // RESPONSE, whose content it may trace.
                if (r != 0 && request) {
                    // Rebuilt for each port, because the source identity must be that of p and the
                    // previous send changed the length in resp.
                    kvt_PtpV2MgmtMsgHeaderInit(msg, p, &resp, txBuf.data());
                    lastResp = kvt_PtpV2MgmtTlvRespond(rxBuf, &resp, p, txBuf.data(),
                                                       static_cast<uint16_t>(r + KVT_PTP_MGMT_HDR_LEN));
                }
            };
            if ((row->scopeFlags & SCOPE_RX_PORT) != 0) {
                serve(port);
                matches = 1;
            }
            if ((row->scopeFlags & SCOPE_EACH_PORT) != 0) {
                // One answer per matching port: a target of port 0xFFFF on a clock with three
                // ports calls the handler three times and can send three answers.
                kvt_PtpMgmtForEachPort(port->clock, [&](kvt_PtpPortS *p) {
                    if (kvt_PtpPortIdentityMatchesTarget(&p->portDS.portIdentity, &msg->body.mgmt.targetPortIdentity) !=
                        KVT_TRUE)
                        return;
                    matches++;
                    serve(p);
                });
            }
            // The clock was addressed but none of its ports has the number asked for. The header
            // is prepared again, with the receiving port speaking for the clock.
            if (matches == 0 && request) {
                kvt_PtpV2MgmtMsgHeaderInit(msg, port, &resp, txBuf.data());
                lastResp = kvt_PtpV2MgmtErrorTlvRespond(rxBuf, &resp, port, txBuf.data(), KVT_PTP_MGMT_ERR_GENERAL_ERROR,
                                                        id, "targetPortIdentity not found");
            }
            consumed = tlvLen;
        }
    }
    // Raised after the answer and also for refused TLVs, so a listener learns of them too;
    // consumed tells it how many bytes belong to the TLV.
    kvt_PtpEventMgmtTlvReceived(port, stream, id, msg, tlv, consumed);
    kvt_TraceLog(MOD, 2, "%s: Processed TLV bytes(%u), remaining(%u), Port matches(%u)", kvt_W(TLV_FN), kvt_W(consumed),
                 kvt_W(tlvBytes - consumed), kvt_W(matches));
    kvt_TraceLog(MOD, 2, "%s: MGMT TLV Message (numTLVs:%u)(bytes:%u)(Response:%u)", kvt_W(TLV_FN),
                 kvt_W(consumed != 0 ? 1 : 0), kvt_W(consumed), kvt_W(lastResp));
    if (tlvBytes > consumed)
        kvt_TraceLog(MOD, 2, "%s: WARNING: Mgmt TLV bytes unprocessed (%u)", kvt_W(TLV_FN), kvt_W(tlvBytes - consumed));
    // Without the message header, which the caller adds.
    return consumed;
}

/* ---- Receive handler ------------------------------------------------------------------------------------------ */
namespace {

void forward(kvt_PtpTaskMsgS *rxBuf, const kvt_PtpV2MsgS *msg, kvt_PtpPortS *port, uint16_t len)
{
    const kvt_PtpV2MsgMgmtBodyS &b = msg->body.mgmt;
    // A unicast message is meant for this clock alone, and one whose hops are used up must not
    // travel further; this is what ends loops.
    if ((msg->header.flagField & KVT_PTP_FLAG_UNICAST) != 0 || b.boundaryHops == 0)
        return;
    // The receiving port must be active itself; a message that came in on a passive or faulty port
    // is not spread.
    const uint32_t state = kvt_GetV2PortState(port);
    if (state != IEEE_PRE_MASTER && state != IEEE_MASTER && state != IEEE_UNCALIBRATED && state != IEEE_SLAVE)
        return;
    // Lowered once in the received bytes, so each port sends the same value. The unpacked message
    // keeps the original, which the answer's hop count is computed from.
    rxBuf->payload[BOUNDARY_HOPS_OFFSET] = static_cast<uint8_t>(b.boundaryHops - 1);
    bool failed = false;
    kvt_PtpMgmtForEachPort(port->clock, [&](kvt_PtpPortS *other) {
        // Not back to the port it came from, and only where a multicast stream can carry it.
        if (other == port || other->firstMcastStream == nullptr)
            return;
        const uint32_t s = other->firstMcastStream->state;
        if (s != KVT_PTP_STREAM_STATE_PRE_MASTER && s != KVT_PTP_STREAM_STATE_UNCALIBRATED &&
            s != KVT_PTP_STREAM_STATE_MASTER && s != KVT_PTP_STREAM_STATE_SLAVE)
            return;
        // A failure on one port does not stop the others; it is counted per port and traced once
        // at the end.
        if (send(rxBuf->payload, len, other, nullptr, other->firstMcastStream) != KVT_OK) {
            failed = true;
            bump(stats.forwardFailed);
            return;
        }
        bump(stats.forwarded);
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "Stream %u event: Send %s Message", kvt_W(other->firstMcastStream->handle),
                     kvt_W("PTP_MANAGEMENT_MESSAGE"));
    });
    if (failed)
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 2,
                     "kvt_PtpV2MsgMgmtHandle:Forwarding of message failedreceived on Port %u: action field %u: with status %u.",
                     kvt_W(port->portDS.portIdentity.portNumber), kvt_W(b.actionField), kvt_W(KVT_TRANSMIT_FAILED));
}

/* The vendor RESPONSE walk: fields {field, type, length, value} within the TLV. */
void vendorResponseWalk(const uint8_t *tlv, uint16_t tlvBytes, uint16_t lengthField)
{
    // The smaller of the TLV's stated size and the bytes present, so the walk ends inside both.
    const uint32_t tlvSize = std::min<uint32_t>(static_cast<uint32_t>(lengthField) + 4, tlvBytes);
    // The fields start at offset 10; a TLV that ends there or earlier has none.
    if (tlvSize <= 10)
        return;
    uint32_t off = 10;
    uint32_t remaining = tlvSize - 10;
    // Field, type and length take 3 bytes. With lengthField 16 the TLV is 20 bytes long and 10
    // remain; a field with 4 value bytes takes 7, and the last 3 end the loop.
    while (remaining > 3) {
        const uint8_t field = tlv[off], type = tlv[off + 1], length = tlv[off + 2];
        // A field that claims more than is left ends the walk; this also keeps the subtraction
        // below from wrapping.
        if (3u + length > remaining)
            break;
        // Only values of 1 and 4 bytes are decoded; other lengths are traced as 0 and skipped by
        // their length.
        uint32_t value = 0;
        if (length == 1)
            value = tlv[off + 3];
        else if (length == 4)
            value = kvt_PtpWireGet32(tlv + off + 3);
        remaining -= 3u + length;
        off += 3u + length;
        kvt_TraceLog(MOD, 2, "Field (%d): Type (%d): Length (%d): Value (%lX): remaining (%d)", kvt_W(field),
                     kvt_W(type), kvt_W(length), kvt_W(value), kvt_W(remaining));
    }
}

} // namespace

uint16_t kvt_PtpV2MsgMgmtHandle(kvt_PtpTaskMsgS *rxBuf, kvt_PtpV2MsgS *msg, kvt_PtpStreamS *stream, kvt_PtpPortS *port)
{
    // The result is the number of bytes handled: 0 when the message could not be processed, and
    // the full message length where it is finished without reading further.
    if (msg == nullptr || port == nullptr || port->clock == nullptr)
        return 0;
    kvt_PtpClockS *clock = port->clock;
    bump(stats.received);
    const kvt_PtpV2MsgMgmtBodyS &body = msg->body.mgmt;
    const uint16_t msgLen = msg->header.messageLength;
    const uint32_t action = body.actionField;
    const uint16_t scope = kvt_PtpV2MgmtTargetScope(&body.targetPortIdentity);
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 3,
                 "Stream %u: Received PTP_MANAGEMENT event - seqId[%u]: Received Management Message on Port (%u)",
                 kvt_W(stream != nullptr ? stream->handle : STREAM_NONE), kvt_W(msg->header.sequenceId),
                 kvt_W(port->portDS.portIdentity.portNumber));
    // Tested after the count and the trace, so such a call still shows up as received.
    if (rxBuf == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: NULL Pointer passed", kvt_W("kvt_PtpV2MgmtMsgForward"));
        return 0;
    }
    /* Everything below reads within the message and within the bytes received. */
    const uint16_t end = std::min(msgLen, payloadBytes(rxBuf));
    // Without the full header there is no target or action to act on. The forward and the TLV
    // parsing below rely on this minimum.
    if (end < KVT_PTP_MGMT_HDR_LEN) {
        bump(stats.malformed);
        kvt_PtpPortRxErrorCount(port);
        return 0;
    }
    // Placed before the forward, so a refused source reaches neither this clock nor others through
    // it. The full length is returned because the message is done with.
    if (!sourceAllowed(rxBuf->srcAddr)) {
        bump(stats.sourceRefused);
        kvt_TraceLog(MOD, 2, "kvt_PtpV2MsgMgmtHandle: Port %u: source not allowed to manage this clock: dropped",
                     kvt_W(port->portDS.portIdentity.portNumber));
        return msgLen;
    }
    // Comes before the target check, because a message for another clock has to be passed on as
    // well. With a single port there is nowhere to send it.
    if (clock->portCount > 1)
        forward(rxBuf, msg, port, end);

    uint16_t processed = 0;
    // The target is another clock; with the forward done, nothing remains to be done here.
    if (kvt_PtpV2MgmtPortIdentityMatch(&clock->defaultDS.clockIdentity, &body.targetPortIdentity) != KVT_TRUE) {
        kvt_TraceLog(MOD, 3, "kvt_PtpV2MsgMgmtHandle: targetClock != this clock::");
        kvt_TraceLog(MOD, 3, "       clockIdentity: %s", kvt_W(IdentityText(port->portDS.portIdentity).text));
        kvt_TraceLog(MOD, 3, "  targetPortIdentity: %s", kvt_W(IdentityText(body.targetPortIdentity).text));
        return msgLen;
    }
    if (end == KVT_PTP_MGMT_HDR_LEN) {
        kvt_TraceLog(MOD, 1, "kvt_PtpV2MsgMgmtHandle:WARN: No MGMT TLV appended; messageLength == %u::", kvt_W(msgLen));
        kvt_PtpPortRxErrorCount(port);
        return msgLen; /* handled: nothing further to read or answer */
    } else if (action > KVT_PTP_MGMT_ACKNOWLEDGE) {
        kvt_TraceLog(MOD, 1, "kvt_PtpV2MsgMgmtHandle:ERROR: Invalid actionField == %u::", kvt_W(action));
        kvt_PtpPortRxErrorCount(port);
        return msgLen;
    } else if ((action == KVT_PTP_MGMT_RESPONSE || action == KVT_PTP_MGMT_ACKNOWLEDGE) &&
               (kvt_PtpClockIdentityIsWildcard(body.targetPortIdentity.clockIdentity) == KVT_TRUE ||
                body.targetPortIdentity.portNumber == 0xFFFF)) {
        kvt_TraceLog(MOD, 1, "kvt_PtpV2MsgMgmtHandle:ERROR: Invalid targetPortIdentity for action-%s(%u)",
                     kvt_W(kvt_PtpV2MgmtActionToStr(action)), kvt_W(action));
        kvt_TraceLog(MOD, 1, "    targetPortIdentity: %s", kvt_W(IdentityText(body.targetPortIdentity).text));
        kvt_PtpPortRxErrorCount(port);
        bump(stats.notAnswered);
        processed = msgLen;
    } else {
        kvt_TraceLog(MOD, 2, "kvt_PtpV2MsgMgmtHandle:Port %u: Received MANAGEMENT %s message.",
                     kvt_W(port->portDS.portIdentity.portNumber), kvt_W(kvt_PtpV2MgmtActionToStr(action)));
        // The header counts as processed even when the table consumed nothing, so the sum is at
        // least 48.
        processed = static_cast<uint16_t>(KVT_PTP_MGMT_HDR_LEN + kvt_PtpV2MgmtTlvHandle(rxBuf, msg, stream, port));
        kvt_TraceLog(MOD, 2, "kvt_PtpV2MsgMgmtHandle: Total Processed Message bytes(%u)", kvt_W(processed));
    }
    kvt_TraceLog(MOD, 3, "MGMT TLV TEST new processing: (%u)", kvt_W(processed));
    // More than the header means that the table path took the TLV. Exactly the header means that
    // it did not, and the message goes on below.
    if (processed > KVT_PTP_MGMT_HDR_LEN)
        return processed;
    if (scope == 0)
        return msgLen;

    const uint8_t *tlv = rxBuf->payload + KVT_PTP_MGMT_HDR_LEN;
    const uint16_t tlvBytes = static_cast<uint16_t>(end - KVT_PTP_MGMT_HDR_LEN);
    uint16_t tlvType = 0, lengthField = 0, id = KVT_PTP_MGMT_MANAGEMENT_ID_NONE;
    kvt_PtpV2MgmtTlvHeaderUnpack(tlv, tlvBytes, &tlvType, &lengthField, &id);

    if (isRequest(action)) {
        std::array<uint8_t, KVT_PTP_MGMT_TX_BUF_LEN> txBuf{};
        kvt_PtpV2MsgS resp{};
        kvt_PtpV2MgmtMsgHeaderInit(msg, port, &resp, txBuf.data());
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "Port %u: Received MANAGEMENT %s message.",
                     kvt_W(port->portDS.portIdentity.portNumber), kvt_W(kvt_PtpV2MgmtActionToStr(action)));
        uint8_t *respTlv = txBuf.data() + KVT_PTP_MGMT_HDR_LEN;
        uint16_t respLen = 0;
        uint16_t consumed = 0;
        // The TLV must be of the MANAGEMENT type, hold its managementId, have an even length and
        // end within the bytes present. Only then are id and lengthField used for the refusal
        // below.
        const bool wellFormed = tlvBytes >= KVT_PTP_MGMT_TLV_HEAD_LEN && tlvType == KVT_PTP_TLV_MANAGEMENT &&
                                lengthField >= 2 && (lengthField & 1) == 0 &&
                                static_cast<uint32_t>(lengthField) + 4 <= tlvBytes;
        // With write access off, SET and COMMAND are answered with NOT_SETABLE and do not reach
        // the handler. A GET passes, and so does a malformed TLV, which the handler judges itself.
        if (wellFormed && action != KVT_PTP_MGMT_GET && policy.networkWriteEnable != KVT_TRUE) {
            /* Read-only from the network: nothing is changed. */
            bump(stats.writeRefused);
            kvt_TraceLog(MOD, 1, "kvt_PtpV2MsgMgmtHandle: Port %u: %s of managementId(0x%04X) refused: read-only",
                         kvt_W(port->portDS.portIdentity.portNumber), kvt_W(kvt_PtpV2MgmtActionToStr(action)), kvt_W(id));
            respLen = kvt_PtpV2MgmtErrorStatusTlvPack(respTlv, KVT_PTP_MGMT_RESP_ROOM, KVT_PTP_MGMT_ERR_NOT_SETABLE, id,
                                                      "Management write access disabled");
            // Cannot overflow, since wellFormed bounds the sum by tlvBytes.
            consumed = static_cast<uint16_t>(lengthField + 4);
        } else {
            consumed = kvt_V2HandleManagementTLV(scope, msg, tlv, tlvBytes, respTlv, KVT_PTP_MGMT_RESP_ROOM, port,
                                                 &respLen);
        }
        /* A SET may have deleted the stream the request came on (the unicast
         * master table replaced under an entry's own stream): the answer then
         * goes to the source address as a message of the port. */
        const bool hadStream = stream != nullptr;
        // The pointer must not be used once the stream is gone, so it is cleared before anything
        // below reads it.
        if (stream != nullptr && kvt_PtpRxStreamGone() == KVT_TRUE)
            stream = nullptr;
        // The handler could make nothing of the TLV; no answer is sent even if respLen was set.
        if (consumed == 0) {
            bump(stats.malformed);
            return 0;
        }
        // A handler may consume a TLV without an answer; the consumed bytes are still returned.
        if (respLen != 0) {
            const uint16_t total = static_cast<uint16_t>(KVT_PTP_MGMT_HDR_LEN + respLen);
            resp.header.messageLength = total;
            kvt_PtpV2MsgLengthSet(total, txBuf.data());
            const bool unicastReq = (msg->header.flagField & KVT_PTP_FLAG_UNICAST) != 0;
            // Only counted and now and then reported; the answer is sent all the same, to the
            // source address.
            if (!unicastReq && !hadStream)
                unwantedMulticast();
            // Exactly one of stream and dest is set: with a stream its own destination applies,
            // without one the sender's address does.
            const kvt_PtpPortAddressS *dest = stream == nullptr ? &rxBuf->srcAddr : nullptr;
            if (stream == nullptr && rxBuf->srcAddr.networkProtocol == 0) {
                bump(stats.txFailed); /* no address to answer to */
            } else if (kvt_StatusE cause = KVT_TRANSMIT_FAILED;
                       send(txBuf.data(), total, port, dest, stream, &cause) != KVT_OK) {
                /* An answer to one peer (the sender, or the far end of a
                 * unicast stream), or one the socket had no room for, is
                 * counted and dropped: the port stays. */
                const bool onePeer = dest != nullptr || stream->config.unicast != KVT_FALSE;
                // A drop that the port accepts ends the matter; otherwise the failure is recorded
                // against the port as a management transmit fault.
                if (!kvt_PtpPortTxDrop(cause, port, onePeer))
                    kvt_PtpPortTxFailed(KVT_TRANSMIT_FAILED, KVT_PTP_PORT_FAULT_TX_MANAGEMENT, port, false);
            } else {
                bump(stats.answered);
            }
        }
        return static_cast<uint16_t>(consumed + KVT_PTP_MGMT_HDR_LEN);
    }
    if (action == KVT_PTP_MGMT_RESPONSE) {
        bump(stats.notAnswered);
        kvt_TraceLog(MOD, 2, "Management TLV Received - RSP:: (tlvType:%d)(mgmtId:%d)", kvt_W(tlvType), kvt_W(id));
        // The length test makes sure that the TLV really carries the id.
        if (id == VENDOR_RESPONSE_ID && lengthField >= 2)
            vendorResponseWalk(tlv, tlvBytes, lengthField);
        return msgLen;
    }
    if (action == KVT_PTP_MGMT_ACKNOWLEDGE) {
        bump(stats.notAnswered);
        kvt_TraceLog(MOD, 4, "Received MANAGEMENT %s message. Ignored", kvt_W("ACK"));
        return msgLen;
    }
    kvt_TraceLog(MOD, 1, "Unidentified MANAGEMENT ACTION (%u) ignored", kvt_W(action));
    return 0;
}

/* ---- Sending side ---------------------------------------------------------------------------------------------- */
kvt_StatusE kvt_PtpV2MgmtTlvInitiate(const kvt_PtpPortAddressS *dest, kvt_PtpStreamS *stream,
                                     const kvt_PtpPortIdentityS *target, uint32_t action, const uint8_t *tlv,
                                     uint8_t tlvLength)
{
    static constexpr const char *fn = "kvt_PtpV2MgmtTlvInitiate";
    // Expects the clock mutex to be held, as kvt_PtpV2MgmtTlvToStreamSend does around its call.
    // The whole chain is checked because port and clock are used below.
    if (stream == nullptr || stream->port == nullptr || stream->port->clock == nullptr) {
        kvt_TraceAlways("%s:: Stream (%p) (== NULL)", kvt_W(fn), kvt_W(stream));
        return KVT_INVALID_POINTER;
    }
    kvt_PtpPortS *port = stream->port;
    kvt_PtpClockS *clock = port->clock;
    std::array<uint8_t, KVT_PTP_MGMT_TX_BUF_LEN> buf{};
    // Only read here. It advances after a successful send, so a failed message does not leave a
    // gap in the sequence.
    const uint16_t seq = stream->config.sequenceId[KVT_PTP_V2_MSG_MANAGEMENT];
    kvt_PtpV2MsgHeaderS hdr{};
    if (kvt_PtpV2MsgHeaderPackForStream(stream, KVT_PTP_V2_MSG_MANAGEMENT, &seq, buf.data(), &hdr) !=
        KVT_PTP_V2_HEADER_LEN) {
        kvt_TraceLog(MOD, 1, "%s: Header Pack ERROR!", kvt_W(fn));
        return KVT_DATA_ERROR;
    }
    kvt_PtpV2MsgMgmtBodyS body{};
    // The target is chosen in order: the caller's, then the far end learned by the stream, then
    // the full wildcard.
    if (target != nullptr) {
        body.targetPortIdentity = *target;
    } else if (kvt_PtpClockIdentityEqual(stream->farEndPortIdentity.clockIdentity, clock->defaultDS.clockIdentity) ==
                   KVT_TRUE ||
               std::all_of(std::begin(stream->farEndPortIdentity.clockIdentity),
                           std::end(stream->farEndPortIdentity.clockIdentity), [](uint8_t b) { return b == 0; })) {
        /* No far end learned yet: every clock. */
        memset(body.targetPortIdentity.clockIdentity, 0xFF, sizeof body.targetPortIdentity.clockIdentity);
        body.targetPortIdentity.portNumber = 0xFFFF;
    } else {
        body.targetPortIdentity = stream->farEndPortIdentity;
    }
    // Both start at the maximum, so a receiver can work out the hops used as the difference.
    body.startingBoundaryHops = 255;
    body.boundaryHops = 255;
    // actionField has 4 bits; the upper part of the value is cut off.
    body.actionField = static_cast<uint8_t>(action & 0x0F);
    if (kvt_PtpV2MsgDataMgmtPack(&body, buf.data() + KVT_PTP_V2_HEADER_LEN) != KVT_PTP_V2_MGMT_BODY_LEN) {
        kvt_TraceLog(MOD, 1, "%s: Management Data Pack ERROR!", kvt_W(fn));
        return KVT_DATA_ERROR;
    }
    uint16_t total = KVT_PTP_MGMT_HDR_LEN;
    if (tlv != nullptr && tlvLength != 0) {
        memcpy(buf.data() + KVT_PTP_MGMT_HDR_LEN, tlv, tlvLength);
        total = static_cast<uint16_t>(total + tlvLength);
    } else {
        // Without a TLV from the caller the profile may supply one. It gets the header and body in
        // unpacked form to decide.
        kvt_PtpV2MsgS m{};
        m.header = hdr;
        m.body.mgmt = body;
        const uint32_t added =
            kvt_PtpProfileTlvAppend(stream, KVT_PTP_V2_MSG_MANAGEMENT, &m, buf.data() + KVT_PTP_MGMT_HDR_LEN);
        // The sum is limited to the room behind the header, so the length set below cannot point
        // past the buffer.
        total = static_cast<uint16_t>(total + std::min<uint32_t>(added, KVT_PTP_MGMT_RESP_ROOM));
    }
    // Set after the TLV is in place, because total is final only now.
    kvt_PtpV2MsgLengthSet(total, buf.data());
    kvt_TraceLog(KVT_TRACE_MOD_PTP_UNICAST, 2, "Stream %d: Initiating Management TLV (Seg:%d): Total (%d): TLV (%d); ",
                 kvt_W(stream->handle), kvt_W(seq), kvt_W(total), kvt_W(tlvLength));
    // The caller gets KVT_TRANSMIT_FAILED in either case; the cause only decides whether the port
    // is faulted as well.
    if (kvt_StatusE cause = KVT_TRANSMIT_FAILED; send(buf.data(), total, port, dest, stream, &cause) != KVT_OK) {
        if (!kvt_PtpPortTxDrop(cause, port, false)) /* a socket without room for now is no port fault */
            kvt_PtpPortFaultSet(KVT_TRANSMIT_FAILED, KVT_PTP_PORT_FAULT_TX_MANAGEMENT, port);
        return KVT_TRANSMIT_FAILED;
    }
    stream->config.sequenceId[KVT_PTP_V2_MSG_MANAGEMENT]++;
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "Stream %u event: Send %s Message", kvt_W(stream->handle),
                 kvt_W("PTP_MANAGEMENT_MESSAGE"));
    return KVT_OK;
}

kvt_StatusE kvt_PtpV2MgmtTlvToStreamSend(kvt_PtpStreamHandleT streamHandle, const kvt_PtpPortIdentityS *target,
                                         uint32_t action, const uint8_t *tlv, uint32_t tlvLength)
{
    static constexpr const char *fn = "kvt_PtpV2MgmtTlvToStreamSend";
    kvt_PtpStreamS *stream = nullptr;
    kvt_StatusE st = kvt_PtpStreamDataGet(streamHandle, &stream);
    // From a successful lock on, each way out has to release the clock mutex; the returns below do
    // so through kvt_PtpClockMutexGive, which also carries the status.
    if (st == KVT_OK)
        st = kvt_PtpStreamLockByHandle(streamHandle, &stream); /* it may be deleted meanwhile */
    // For the caller an unknown handle is a wrong argument, so the table's status is translated.
    if (st == KVT_TABLE_ENTRY_NOT_FOUND)
        st = KVT_PARAMETER_INVALID;
    if (st != KVT_OK) {
        kvt_TraceAlways("%s:: Stream (%p), does not exist) %u", kvt_W(fn), kvt_W(streamHandle), kvt_W(st));
        return st;
    }
    kvt_PtpClockS *clock = stream->port->clock;
    if (action > KVT_PTP_MGMT_ACKNOWLEDGE) {
        kvt_TraceAlways("%s:: Unsupported ACTION(%u)", kvt_W(fn), kvt_W(action));
        return kvt_PtpClockMutexGive(clock, KVT_INVALID_OPERATION);
    }
    return kvt_PtpClockMutexGive(
        clock, kvt_PtpV2MgmtTlvInitiate(nullptr, stream, target, action, tlv, static_cast<uint8_t>(tlvLength & 0xFF)));
}

kvt_StatusE kvt_PtpV2MgmtIdToStreamSend(kvt_PtpStreamHandleT streamHandle, const kvt_PtpPortIdentityS *target,
                                        uint32_t action, uint16_t managementId)
{
    // The bare form without data, 6 bytes: type, a lengthField of 2 for the id alone, and the id.
    // That suits a GET, which carries no data.
    uint8_t tlv[KVT_PTP_MGMT_TLV_HEAD_LEN];
    kvt_PtpWirePut16(tlv, KVT_PTP_TLV_MANAGEMENT);
    kvt_PtpWirePut16(tlv + 2, 2);
    kvt_PtpWirePut16(tlv + 4, managementId);
    return kvt_PtpV2MgmtTlvToStreamSend(streamHandle, target, action, tlv, sizeof tlv);
}

/* ---- Policy and counters ------------------------------------------------------------------------------------------- */
kvt_StatusE kvt_PtpMgmtPolicyStructInit(kvt_PtpMgmtPolicyS *pPolicy)
{
    KVT_CHECK_POINTER(pPolicy);
    // Also sets the source count to 0. The default thus lets each source read and none write on
    // the path guarded by networkWriteEnable.
    memset(pPolicy, 0, sizeof *pPolicy);
    pPolicy->networkWriteEnable = KVT_FALSE;
    return KVT_OK;
}

kvt_StatusE kvt_PtpMgmtPolicyCheck(const kvt_PtpMgmtPolicyS *pPolicy)
{
    KVT_CHECK_POINTER(pPolicy);
    // Catches values other than the two booleans, which a caller can pass through an integer.
    if (pPolicy->networkWriteEnable > KVT_TRUE) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid boolean value: networkWriteEnable");
        return KVT_PARAMETER_INVALID;
    }
    if (pPolicy->allowedSourceCount > KVT_PTP_MGMT_ALLOWED_SOURCES_MAX) {
        kvt_TraceAlways("   (ERROR) allowedSourceCount=%u above %u.\r\n", kvt_W(pPolicy->allowedSourceCount),
                        kvt_W(KVT_PTP_MGMT_ALLOWED_SOURCES_MAX));
        return KVT_PARAMETER_INVALID;
    }
    // Only the entries in use are checked; those beyond the count may hold anything.
    for (uint32_t i = 0; i < pPolicy->allowedSourceCount; ++i) {
        if (kvt_PtpPortAddressCheck(&pPolicy->allowedSource[i]) != KVT_OK) {
            kvt_TraceAlways("   (ERROR) allowedSource[%u] is not a valid port address.\r\n", kvt_W(i));
            return KVT_PARAMETER_INVALID;
        }
    }
    return KVT_OK;
}

kvt_StatusE kvt_PtpMgmtPolicyGet(kvt_PtpClockHandleT clockHandle, kvt_PtpMgmtPolicyS *pPolicy)
{
    KVT_CHECK_POINTER(pPolicy);
    // The copy is made under the clock mutex, so the caller does not get a policy that is half
    // replaced.
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *) {
        *pPolicy = policy;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpMgmtPolicySet(kvt_PtpClockHandleT clockHandle, const kvt_PtpMgmtPolicyS *pPolicy)
{
    KVT_CHECK_POINTER(pPolicy);
    // Checked before the mutex is taken, so an invalid policy leaves the one in force as it is.
    const kvt_StatusE st = kvt_PtpMgmtPolicyCheck(pPolicy);
    if (st != KVT_OK)
        return st;
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *) {
        policy = *pPolicy;
        return KVT_OK;
    });
}

void kvt_PtpMgmtPolicyReset(void)
{
    kvt_PtpMgmtPolicyStructInit(&policy);
}

void kvt_PtpMgmtStatsGet(kvt_PtpMgmtStatsS *out)
{
    if (out == nullptr)
        return;
    // Each counter is read on its own. While messages arrive, the values may come from slightly
    // different moments and need not add up.
    out->received = stats.received.load();
    out->answered = stats.answered.load();
    out->forwarded = stats.forwarded.load();
    out->forwardFailed = stats.forwardFailed.load();
    out->sourceRefused = stats.sourceRefused.load();
    out->writeRefused = stats.writeRefused.load();
    out->notAnswered = stats.notAnswered.load();
    out->malformed = stats.malformed.load();
    out->tooBig = stats.tooBig.load();
    out->unwantedMulticast = stats.unwantedMulticast.load();
    out->unwantedMulticastReports = stats.unwantedMulticastReports.load();
    out->txFailed = stats.txFailed.load();
}

void kvt_PtpMgmtStatsClear(void)
{
    // A new counter must be added to this list and to kvt_PtpMgmtStatsGet, or it will not be
    // cleared or shown.
    for (std::atomic<uint32_t> *c : {&stats.received, &stats.answered, &stats.forwarded, &stats.forwardFailed,
                                     &stats.sourceRefused, &stats.writeRefused, &stats.notAnswered, &stats.malformed,
                                     &stats.tooBig, &stats.unwantedMulticast, &stats.unwantedMulticastReports,
                                     &stats.txFailed})
        c->store(0);
    // Starts the reporting interval afresh, so the next unwanted multicast request is reported at
    // once.
    lastUnwantedReportMs.store(INT64_MIN);
}

void kvt_PtpMgmtTooBigCount(void)
{
    // The counters are local to this unit; this lets a handler elsewhere count an answer that did
    // not fit.
    bump(stats.tooBig);
}
