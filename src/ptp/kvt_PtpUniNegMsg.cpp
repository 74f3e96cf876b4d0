/* Signaling messages of unicast negotiation: requests, cancels, answers, and the receive adapters. */
#include "kvt_PtpUniNegMsg.h"

#include <array>
#include <cstring>

#include "kvt_PtpClock.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpRx.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpUniNeg.h"
#include "kvt_PtpUniNegGrant.h"
#include "kvt_PtpWire.h"
#include "kvt_Trace.h"

namespace {

constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_PTP_UNICAST;
constexpr uint32_t NUM = PTP_NEGOTIATED_NUM_MSG_TYPES;
// Both senders cut their TLV run to KVT_PTP_UNI_NEG_TLV_RUN_MAX before copying it behind the head,
// so a buffer of this size holds the longest message they build themselves.
constexpr uint16_t MSG_BUF_LEN = KVT_PTP_UNI_NEG_SIGNALING_HEAD_LEN + KVT_PTP_UNI_NEG_TLV_RUN_MAX;
/* Room behind an answer's TLVs for what the profile's append hook adds (the
 * G.8275.2 interface-rate TLV takes 22 bytes); the hook is told no room, so
 * the buffer keeps this much free and a larger append is not sent. */
constexpr uint16_t ANSWER_APPEND_ROOM = 64;
constexpr uint8_t SIGNALING_CONTROL_FIELD = 5;
// Position in this table is the contract index: bit i of an indexMask, unicastData.rx[i] and
// INDEX_TYPES[i] mean the same service. A mask of 0x5 therefore selects Sync (bit 0) and
// Delay_Resp (bit 2). Reordering the entries would pair contracts with the wrong messageType.
constexpr uint32_t INDEX_TYPES[NUM] = {KVT_PTP_V2_MSG_SYNC, KVT_PTP_V2_MSG_ANNOUNCE, KVT_PTP_V2_MSG_DELAY_RESP,
                                       KVT_PTP_V2_MSG_PDELAY_RESP};

/* Sends a packed Signaling message; a port that cannot send is faulted. */
kvt_StatusE send(const uint8_t *buf, uint16_t len, kvt_PtpPortS *port, const kvt_PtpPortAddressS *dest,
                 kvt_PtpStreamS *stream)
{
    // The port's earlier error is set aside and cleared so that an error found after the transmit
    // belongs to this message. On success the earlier value is put back, so a good Signaling send
    // does not wipe out a failure recorded by other traffic.
    const kvt_StatusE before = port->lastTxError;
    port->lastTxError = KVT_OK;
    const uint32_t r = kvt_PtpTransmitMsg(buf, len, KVT_PTP_MSG_CLASS_GENERAL, port, dest, stream,
                                          KVT_PTP_V2_MSG_SIGNALING);
    // A transmit has two ways to report failure, a nonzero result or an error left in lastTxError,
    // and either one counts. The specific code goes to the port fault handling, while callers get
    // KVT_TRANSMIT_FAILED in both cases.
    const kvt_StatusE failed = r != 0 ? KVT_TRANSMIT_FAILED : port->lastTxError;
    if (failed == KVT_OK) {
        port->lastTxError = before;
        return KVT_OK;
    }
    /* Signaling goes to one peer: an answer to a sender, or a unicast stream's. */
    kvt_PtpPortTxFailed(failed, KVT_PTP_PORT_FAULT_TX_SIGNALING, port,
                        dest != nullptr || (stream != nullptr && stream->config.unicast != KVT_FALSE));
    return KVT_TRANSMIT_FAILED;
}

bool sameClock(const kvt_PtpClockIdentityT a, const kvt_PtpClockIdentityT b)
{
    return memcmp(a, b, KVT_PTP_CLOCK_IDENTITY_LEN) == 0;
}

} // namespace

/* ---- Senders --------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpV2StartUnicastMsgFlow(kvt_PtpStreamS *stream, uint32_t indexMask)
{
    if (stream == nullptr)
        return KVT_INVALID_POINTER;
    return kvt_PtpV2StartUnicastMsgFlowInternal(stream, indexMask);
}

// Packs one REQUEST TLV for each selected index into a single run and hands it over once at the
// end. The timeout accounting, renewNow and the message interval are updated while packing, so
// they have already changed if the transmit then fails.
kvt_StatusE kvt_PtpV2StartUnicastMsgFlowInternal(kvt_PtpStreamS *stream, uint32_t indexMask)
{
    if (stream == nullptr)
        return KVT_INVALID_POINTER;
    std::array<uint8_t, KVT_PTP_UNI_NEG_TLV_RUN_MAX> tlvs{};
    uint16_t total = 0;
    for (uint32_t i = 0; i < NUM; ++i) {
        if ((indexMask & (1u << i)) == 0)
            continue;
        kvt_PtpStreamContractS &c = stream->unicastData.rx[i];
        const uint32_t type = INDEX_TYPES[i];
        // The sum is formed in 32 bits and capped, because an int8_t would wrap: 120 plus a retry
        // step of 10 is sent as 127, not -126. A larger log period asks for a lower rate, so -4
        // (16 per second) with a step of 2 becomes -2 (4 per second). The retry step is indexed by
        // messageType, the contract by index.
        int32_t period = c.requestedPeriod;
        if (stream->config.bestEffort[type].enabled == KVT_TRUE)
            period += stream->unicastData.bestEffortRetry[type];
        if (period > INT8_MAX)
            period = INT8_MAX;
        kvt_PtpV2SignalTlvS t{};
        t.tlvType = KVT_PTP_TLV_REQUEST_UNICAST_TX;
        t.messageType = type;
        t.logInterMessagePeriod = static_cast<int8_t>(period);
        t.durationField = c.requestedDuration;
        // Each TLV lands directly behind the previous one, with only the remaining room offered to
        // the packer. A result of 0 abandons the whole run, including TLVs packed earlier in the
        // loop.
        const uint16_t n = kvt_PtpV2SignalTlvPack(&t, tlvs.data() + total, static_cast<uint16_t>(tlvs.size() - total));
        if (n == 0) {
            kvt_TraceLog(MOD, 1, "%s: TLV ERROR!", kvt_W("kvt_PtpV2StartUnicastMsgFlow"));
            return KVT_DATA_ERROR;
        }
        total = static_cast<uint16_t>(total + n);
        // Read before the timeout call because the test below concerns the allowance as it stood
        // on entry: with 1 left this request still goes out, with 0 it does not.
        const uint8_t remainingBefore = c.counters.timeoutsRemaining;
        kvt_PtpUniNegRequestTimeout(stream, i);
        if (remainingBefore == 0)
            return KVT_OK; /* the allowance was used up: nothing of this call leaves */
        kvt_TraceLog(MOD, 2, "Stream %lu: Contract [RX] %-14s : sent REQUEST", kvt_W(stream->handle),
                     kvt_W(kvt_PtpUniNegMsgIndexToStr(i)));
        kvt_TraceLog(MOD, 3, "Stream %lu: Contract [RX] %-14s :    period=%d, duration=%u", kvt_W(stream->handle),
                     kvt_W(kvt_PtpUniNegMsgIndexToStr(i)), kvt_W(period), kvt_W(t.durationField));
        c.renewNow = KVT_FALSE;
        // Only an unset interval is filled in, so one already in use survives a renewal. The value
        // is the configured request, without the best-effort step that went into the TLV.
        if (stream->msgInterval[type].current == KVT_PTP_LOG_INTERVAL_NONE)
            stream->msgInterval[type].current = c.requestedPeriod;
    }
    if (total == 0)
        return KVT_OK;
    // With neither an address nor a target identity given, the destination is left to the stream
    // and the target to the selection in kvt_PtpV2UnicastNegTlvInitiate.
    return kvt_PtpV2UnicastNegTlvInitiate(nullptr, stream, nullptr, tlvs.data(), total);
}

kvt_StatusE kvt_PtpV2StopUnicastMsgFlow(kvt_PtpStreamS *stream, uint32_t indexMask)
{
    if (stream == nullptr)
        return KVT_INVALID_POINTER;
    return kvt_PtpV2StopUnicastMsgFlowInternal(stream, indexMask);
}

// Packs one CANCEL TLV for each selected index. The contract state is read but not changed here,
// so a caller ending a receive contract must have set KVT_PTP_CONTRACT_RX_CANCELLING first; with
// any other state the cancel is handled as one for the transmit side.
kvt_StatusE kvt_PtpV2StopUnicastMsgFlowInternal(kvt_PtpStreamS *stream, uint32_t indexMask)
{
    if (stream == nullptr)
        return KVT_INVALID_POINTER;
    std::array<uint8_t, KVT_PTP_UNI_NEG_TLV_RUN_MAX> tlvs{};
    uint16_t total = 0;
    for (uint32_t i = 0; i < NUM; ++i) {
        if ((indexMask & (1u << i)) == 0)
            continue;
        kvt_PtpV2SignalTlvS t{};
        t.tlvType = KVT_PTP_TLV_CANCEL_UNICAST_TX;
        t.messageType = INDEX_TYPES[i];
        const uint16_t n = kvt_PtpV2SignalTlvPack(&t, tlvs.data() + total, static_cast<uint16_t>(tlvs.size() - total));
        if (n == 0) {
            kvt_TraceLog(MOD, 1, "%s: TLV ERROR!", kvt_W("kvt_PtpV2StopUnicastMsgFlow"));
            return KVT_DATA_ERROR;
        }
        total = static_cast<uint16_t>(total + n);
        if (stream->unicastData.rx[i].state == KVT_PTP_CONTRACT_RX_CANCELLING) {
            kvt_TraceLog(MOD, 2, "Stream %lu: Contract [RX] %-14s : sent CANCEL", kvt_W(stream->handle),
                         kvt_W(kvt_PtpUniNegMsgIndexToStr(i)));
        } else {
            kvt_TraceLog(MOD, 2, "Stream %lu: Contract [TX] %-14s : sent CANCEL", kvt_W(stream->handle),
                         kvt_W(kvt_PtpUniNegMsgIndexToStr(i)));
            // Ending a service we grant also clears its bit in the port's grant table. Since the
            // entry is added when missing, a later request from this address for this type is
            // refused even where denyServiceRequests is off.
            if (stream->port != nullptr)
                kvt_PtpPortGrantTblMsgSet(stream->port, &stream->config.destAddr, INDEX_TYPES[i], KVT_FALSE);
        }
    }
    if (total == 0)
        return KVT_OK;
    // The identity is the one learned from the peer's own Signaling messages in
    // kvt_PtpUniNegRxTlv. Until one has been received, NULL leaves the choice to the sender below.
    const kvt_PtpPortIdentityS *target =
        stream->unicastData.peerPortIdentityValid == KVT_TRUE ? &stream->unicastData.peerPortIdentity : nullptr;
    return kvt_PtpV2UnicastNegTlvInitiate(nullptr, stream, target, tlvs.data(), total);
}

// Builds header and target identity once, then reuses the same buffer for every segment, replacing
// just the TLV bytes, the length and the sequence number. Depending on configuration the run
// leaves as one message or as one message per TLV.
kvt_StatusE kvt_PtpV2UnicastNegTlvInitiate(const kvt_PtpPortAddressS *txDest, kvt_PtpStreamS *stream,
                                           const kvt_PtpPortIdentityS *target, const uint8_t *tlvs, uint16_t totalLen)
{
    static constexpr const char *fn = "kvt_PtpV2UnicastNegTlvInitiate";
    if (stream == nullptr || stream->port == nullptr || stream->port->clock == nullptr) {
        kvt_TraceAlways("%s:: Input Pointer == NULL)", kvt_W(fn));
        return KVT_INVALID_POINTER;
    }
    kvt_PtpPortS *port = stream->port;
    kvt_PtpClockS *clock = port->clock;
    std::array<uint8_t, MSG_BUF_LEN> buf{};
    const uint16_t seq = stream->config.sequenceId[KVT_PTP_V2_MSG_SIGNALING];
    if (kvt_PtpV2MsgHeaderPackForStream(stream, KVT_PTP_V2_MSG_SIGNALING, &seq, buf.data()) != KVT_PTP_V2_HEADER_LEN) {
        kvt_TraceLog(MOD, 1, "%s: Header Pack ERROR!", kvt_W(fn));
        return KVT_DATA_ERROR;
    }
    // Byte 32 of the PTP header is controlField; it is written after the header pack, which fills
    // the bytes around it, and stays in place for all segments.
    buf[32] = SIGNALING_CONTROL_FIELD;
    kvt_PtpPortIdentityS to{};
    if (target != nullptr) {
        // Without an explicit target, the far end's identity is used only while the Announce
        // contract has time left and the identity is not our own clock's. Otherwise the target is
        // all ones, the PTP wildcard that addresses any port, which lets a first request reach a
        // master whose identity is still unknown.
        to = *target;
    } else if (!sameClock(stream->farEndPortIdentity.clockIdentity, clock->defaultDS.clockIdentity) &&
               stream->unicastData.rx[KVT_PTP_UNI_NEG_INDEX_ANNOUNCE].secondsRemaining != 0) {
        to = stream->farEndPortIdentity;
    } else {
        memset(to.clockIdentity, 0xFF, sizeof to.clockIdentity);
        to.portNumber = 0xFFFF;
    }
    if (kvt_PtpV2PortIdentityPack(&to, buf.data() + KVT_PTP_V2_HEADER_LEN) != KVT_PTP_V2_PORT_IDENTITY_LEN) {
        kvt_TraceLog(MOD, 1, "%s: Signal Data Pack ERROR!", kvt_W(fn));
        return KVT_DATA_ERROR;
    }
    // A run no longer than a bare TLV head has no content to negotiate; it counts as success and
    // nothing is sent.
    if (tlvs == nullptr || totalLen <= KVT_PTP_SIGNAL_TLV_HEAD_LEN)
        return KVT_OK;
    if (totalLen > KVT_PTP_UNI_NEG_TLV_RUN_MAX)
        totalLen = KVT_PTP_UNI_NEG_TLV_RUN_MAX;
    const bool whole = port->config.unicastNegotiation.stackedTlvEn == KVT_TRUE ||
                       stream->unicastData.allServices == KVT_TRUE;
    uint16_t sent = 0;
    uint32_t segment = 0;
    // The second condition guarantees more than a TLV head is left, so the length field read below
    // lies inside the run. A shorter remainder is dropped without an error.
    while (sent < totalLen && totalLen - sent > KVT_PTP_SIGNAL_TLV_HEAD_LEN) {
        const uint16_t rest = static_cast<uint16_t>(totalLen - sent);
        uint16_t len = rest;
        if (!whole) {
            // The length field follows the two-byte type and does not count the head. With a
            // 4-byte head and a length of 6, each segment is 10 bytes, and a run of 30 goes out as
            // three messages. Limiting the result to the rest keeps a too large length field from
            // reading past the run.
            const uint32_t one = KVT_PTP_SIGNAL_TLV_HEAD_LEN + kvt_PtpWireGet16(tlvs + sent + 2);
            len = static_cast<uint16_t>(one < rest ? one : rest);
        }
        memcpy(buf.data() + KVT_PTP_UNI_NEG_SIGNALING_HEAD_LEN, tlvs + sent, len);
        const uint16_t msgLen = static_cast<uint16_t>(KVT_PTP_UNI_NEG_SIGNALING_HEAD_LEN + len);
        kvt_PtpV2MsgLengthSet(msgLen, buf.data());
        // Taken from the stream again for each segment rather than from seq, so a number advanced
        // by the previous transmit is picked up.
        kvt_PtpV2MsgSequenceIdSet(stream->config.sequenceId[KVT_PTP_V2_MSG_SIGNALING], buf.data());
        sent = static_cast<uint16_t>(sent + len);
        kvt_TraceLog(MOD, 2, "Stream %d: Initiating Unicast Request (Seg:%d): Total (%d): This (%d); Accumulated(%d)",
                     kvt_W(stream->handle), kvt_W(segment), kvt_W(totalLen), kvt_W(len), kvt_W(sent));
        // The first failure ends the loop; segments sent before it are not recalled, so the peer
        // may have received part of the run.
        const kvt_StatusE st = send(buf.data(), msgLen, port, txDest, stream);
        if (st != KVT_OK)
            return st;
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "Stream %u event: Send %s Message", kvt_W(stream->handle),
                     kvt_W("PTP_SIGNALING_MESSAGE"));
        segment++;
    }
    return KVT_OK;
}

// Builds the header from the port and clock instead of a stream, because a denial may go to a
// requester that was given no stream. In that case dest is what names the receiver.
kvt_StatusE kvt_PtpV2UnicastNegTlvRespond(const kvt_PtpPortAddressS *dest, kvt_PtpStreamS *stream, kvt_PtpPortS *port,
                                          const kvt_PtpV2MsgHeaderS *request, const uint8_t *tlvs, uint16_t len)
{
    if (port == nullptr || port->clock == nullptr || request == nullptr || (tlvs == nullptr && len != 0)) {
        kvt_TraceAlways("%s:: Input Pointer == NULL)", kvt_W("kvt_PtpV2UnicastNegTlvRespond"));
        return KVT_INVALID_POINTER;
    }
    if (len > KVT_PTP_UNI_NEG_TLV_RUN_MAX)
        len = KVT_PTP_UNI_NEG_TLV_RUN_MAX;
    kvt_PtpClockS *clock = port->clock;
    kvt_PtpV2MsgHeaderS h{};
    // The sdoId is 12 bits wide and split over two header fields: 0x123 becomes major 0x1 and
    // minor 0x23.
    h.majorSdoId = static_cast<uint8_t>((clock->defaultDS.sdoId >> 8) & 0x0F);
    h.minorSdoId = static_cast<uint8_t>(clock->defaultDS.sdoId & 0xFF);
    h.messageType = KVT_PTP_V2_MSG_SIGNALING;
    h.minorVersionPTP = static_cast<uint8_t>(port->config.minorVersionPTP & 0x0F);
    h.versionPTP = 2;
    h.domainNumber = clock->defaultDS.domainNumber;
    h.flagField = KVT_PTP_FLAG_UNICAST;
    h.sourcePortIdentity = port->portDS.portIdentity;
    // Without a stream there is no Signaling counter to draw from, so the answer repeats the
    // request's sequence number.
    h.sequenceId = stream != nullptr ? stream->config.sequenceId[KVT_PTP_V2_MSG_SIGNALING] : request->sequenceId;
    h.controlField = SIGNALING_CONTROL_FIELD;
    h.logMessageInterval = KVT_PTP_LOG_INTERVAL_NONE;
    h.messageLength = static_cast<uint16_t>(KVT_PTP_UNI_NEG_SIGNALING_HEAD_LEN + len);
    std::array<uint8_t, MSG_BUF_LEN + ANSWER_APPEND_ROOM> buf{};
    if (kvt_PtpV2MsgHeaderPack(&h, buf.data()) != KVT_PTP_V2_HEADER_LEN) {
        kvt_TraceLog(MOD, 1, "%s: Header Pack ERROR!", kvt_W("kvt_PtpV2UnicastNegTlvRespond"));
        return KVT_DATA_ERROR;
    }
    // The answer is targeted at the port that sent the request, taken from the request's header.
    kvt_PtpV2PortIdentityPack(&request->sourcePortIdentity, buf.data() + KVT_PTP_V2_HEADER_LEN);
    if (len != 0)
        memcpy(buf.data() + KVT_PTP_UNI_NEG_SIGNALING_HEAD_LEN, tlvs, len);
    if (stream != nullptr) {
        /* The profile may add TLVs of its own behind the answer (G.8275.2:
         * the interface-rate TLV behind a GRANT). */
        kvt_PtpV2MsgS msg{};
        msg.header = h;
        // The hook writes directly behind the TLVs just copied, since messageLength at this point
        // is the head plus len.
        const uint32_t added = kvt_PtpProfileTlvAppend(stream, KVT_PTP_V2_MSG_SIGNALING, &msg, buf.data() + h.messageLength);
        if (added > ANSWER_APPEND_ROOM)
            kvt_TraceAlways("kvt_PtpV2UnicastNegTlvRespond: TLVs of %u bytes do not fit (not appended)", kvt_W(added));
        else if (added != 0) {
            // The header was packed before the hook ran, so the length must be corrected both in
            // h, which sets the number of bytes sent, and in the packed buffer.
            h.messageLength = static_cast<uint16_t>(h.messageLength + added);
            kvt_PtpV2MsgLengthSet(h.messageLength, buf.data());
        }
    }
    const kvt_StatusE st = send(buf.data(), h.messageLength, port, dest, stream);
    if (st != KVT_OK)
        return st;
    if (stream != nullptr)
        kvt_TraceLog(MOD, 2, "Stream %u event: Send %s Message", kvt_W(stream->handle), kvt_W("PTP_SIGNALING_MESSAGE"));
    else
        kvt_TraceLog(MOD, 2, "Port %u event: Send %s Message", kvt_W(port->handle), kvt_W("PTP_SIGNALING_MESSAGE"));
    return KVT_OK;
}

/* ---- Receive adapters ---------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpUniNegRxTlv(kvt_PtpTaskMsgS *msg, const kvt_PtpV2MsgS *rx, const uint8_t *tlv, uint16_t tlvLen,
                               kvt_PtpStreamS **stream, kvt_PtpPortS *port, uint8_t *resp, uint16_t respRoom,
                               uint16_t *respLen)
{
    if (respLen == nullptr || stream == nullptr || port == nullptr)
        return KVT_INVALID_POINTER;
    *respLen = 0;
    kvt_PtpV2SignalTlvS t{};
    if (kvt_PtpV2SignalTlvUnpack(tlv, tlvLen, &t) == 0) {
        kvt_PtpPortRxErrorCount(port); /* malformed: dropped, the walk goes on */
        return KVT_OK;
    }
    // Recorded before the TLV is handled, so that a cancel sent from within the handler already
    // targets this peer.
    if (*stream != nullptr && rx != nullptr) {
        (*stream)->unicastData.peerPortIdentity = rx->header.sourcePortIdentity;
        (*stream)->unicastData.peerPortIdentityValid = KVT_TRUE;
    }
    kvt_PtpV2SignalTlvS answer{};
    const kvt_StatusE st = kvt_PtpV2SignalUnicastNegTlvHandle(msg, &t, stream, port, &answer);
    // KVT_ERROR is the handler's sign that the TLV is not one of negotiation, so it is turned into
    // KVT_OK and does not stop the caller's walk. Other failures are returned further down.
    if (st == KVT_ERROR)
        return KVT_OK; /* another TLV type: the walk goes on */
    // Repeated because the handler can change *stream, for example by creating one for a new
    // requester, and that stream has no peer identity yet. It is done before the status check, so
    // it also happens when handling failed.
    if (*stream != nullptr && rx != nullptr) {
        (*stream)->unicastData.peerPortIdentity = rx->header.sourcePortIdentity;
        (*stream)->unicastData.peerPortIdentityValid = KVT_TRUE;
    }
    if (st != KVT_OK)
        return st;
    // The answer starts zeroed, so a tlvType still 0 means the handler left nothing to send. A
    // pack result of 0 leaves respLen at 0, and kvt_PtpUniNegRxRespond then sends nothing.
    if (answer.tlvType != 0 && resp != nullptr) {
        const uint16_t n = kvt_PtpV2SignalTlvPack(&answer, resp, respRoom);
        *respLen = n;
    }
    return KVT_OK;
}

kvt_StatusE kvt_PtpUniNegRxRespond(kvt_PtpPortS *port, kvt_PtpStreamS *stream, const kvt_PtpTaskMsgS *msg,
                                   const uint8_t *resp, uint16_t respLen)
{
    // Tested ahead of the pointers: having no answer is a success whatever the other arguments
    // are.
    if (respLen == 0)
        return KVT_OK;
    if (port == nullptr || msg == nullptr)
        return KVT_INVALID_POINTER;
    kvt_PtpV2MsgHeaderS request{};
    // payloadLength can exceed what the message stores, so it is limited to the payload array
    // before it is compared with the header length.
    const uint16_t have = msg->payloadLength < KVT_PTP_TASK_MSG_PAYLOAD_LEN
                              ? msg->payloadLength
                              : static_cast<uint16_t>(KVT_PTP_TASK_MSG_PAYLOAD_LEN);
    // The request's header is unpacked again from the raw message because the answer needs its
    // sourcePortIdentity and, without a stream, its sequenceId.
    if (have < KVT_PTP_V2_HEADER_LEN || kvt_PtpV2MsgHeaderUnpack(msg->payload, &request) != KVT_PTP_V2_HEADER_LEN)
        return KVT_DATA_ERROR;
    // A networkProtocol of 0 is taken as no recorded sender address; NULL then leaves the
    // destination to the stream or port.
    const kvt_PtpPortAddressS *dest = msg->srcAddr.networkProtocol != 0 ? &msg->srcAddr : nullptr;
    return kvt_PtpV2UnicastNegTlvRespond(dest, stream, port, &request, resp, respLen);
}
