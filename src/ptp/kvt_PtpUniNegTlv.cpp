/* Unicast negotiation TLVs of Signaling messages. */
#include "kvt_PtpUniNegTlv.h"

#include <array>
#include <cstring>

#include "kvt_PtpWire.h"
#include "kvt_Trace.h"

namespace {

// Bounds of the tlvType values the codec accepts. TLV_TABLE is indexed by tlvType - TLV_FIRST, so
// widening the range needs a matching row for each new value.
constexpr uint16_t TLV_FIRST = 4; /* REQUEST_UNICAST_TRANSMISSION */
constexpr uint16_t TLV_LAST = 7;  /* ACKNOWLEDGE_CANCEL_UNICAST_TRANSMISSION */

// Row order is the lookup key: tlvType 6 gives 6 - 4 = row 2, CANCEL. The two cancel rows share
// one codec because their data has the same layout. dataLength must cover each byte the row's
// functions touch, since kvt_PtpV2SignalTlvPack and kvt_PtpV2SignalTlvUnpack check the buffer
// against that length alone.
constexpr std::array<kvt_PtpV2SignalTlvDefS, 4> TLV_TABLE = {{
    {"REQUEST", KVT_PTP_SIGNAL_REQUEST_DATA_LEN, kvt_PtpV2SignalRequestPack, kvt_PtpV2SignalRequestUnpack},
    {"GRANT", KVT_PTP_SIGNAL_GRANT_DATA_LEN, kvt_PtpV2SignalGrantPack, kvt_PtpV2SignalGrantUnpack},
    {"CANCEL", KVT_PTP_SIGNAL_CANCEL_DATA_LEN, kvt_PtpV2SignalCancelPack, kvt_PtpV2SignalCancelUnpack},
    {"ACK_CANCEL", KVT_PTP_SIGNAL_CANCEL_DATA_LEN, kvt_PtpV2SignalCancelPack, kvt_PtpV2SignalCancelUnpack},
}};

// The position is the contract index, so messageType 9 sits at index 2. INDEX_NAMES must keep the
// same order, and the values must match the bits of KVT_PTP_UNI_NEG_MSG_TYPE_MASK (0, 3, 9 and
// 11).
constexpr std::array<uint32_t, PTP_NEGOTIATED_NUM_MSG_TYPES> INDEX_TO_TYPE = {0, 11, 9, 3};
constexpr std::array<const char *, PTP_NEGOTIATED_NUM_MSG_TYPES> INDEX_NAMES = {"SYNC", "ANNOUNCE", "DELAY RESPONSE",
                                                                              "PDELAY_RESP"};

// Puts the type in the upper four bits of the byte and leaves the lower four 0: 11 becomes 0xB0.
// The mask drops higher bits of messageType, so 0x1B would be packed as 0xB0 too.
uint8_t typeNibble(uint32_t messageType)
{
    return static_cast<uint8_t>((messageType & 0x0F) << 4);
}

} // namespace

const kvt_PtpV2SignalTlvDefS *kvt_PtpV2SignalTlvDefGet(uint32_t tlvType)
{
    // Both bounds are tested before the subtraction, which would otherwise index outside the table
    // for a type such as 0 or 8.
    if (tlvType < TLV_FIRST || tlvType > TLV_LAST)
        return nullptr;
    return &TLV_TABLE[tlvType - TLV_FIRST];
}

void kvt_PtpV2SignalRequestPack(const kvt_PtpV2SignalTlvS *tlv, uint8_t *data)
{
    data[0] = typeNibble(tlv->messageType);
    // The signed exponent travels as its two's complement byte: -3 is sent as 0xFD, and the int8_t
    // cast in the unpacker turns it back into -3.
    data[1] = static_cast<uint8_t>(tlv->logInterMessagePeriod);
    kvt_PtpWirePut32(data + 2, tlv->durationField);
}

void kvt_PtpV2SignalRequestUnpack(const uint8_t *data, kvt_PtpV2SignalTlvS *tlv)
{
    tlv->messageType = data[0] >> 4;
    tlv->logInterMessagePeriod = static_cast<int8_t>(data[1]);
    tlv->durationField = kvt_PtpWireGet32(data + 2);
}

void kvt_PtpV2SignalGrantPack(const kvt_PtpV2SignalTlvS *tlv, uint8_t *data)
{
    // A GRANT starts with the same six bytes as a REQUEST, so a layout change there changes both
    // TLVs. Bytes 6 and 7 are its own.
    kvt_PtpV2SignalRequestPack(tlv, data);
    data[6] = 0;
    data[7] = static_cast<uint8_t>(tlv->renewalInvited);
}

void kvt_PtpV2SignalGrantUnpack(const uint8_t *data, kvt_PtpV2SignalTlvS *tlv)
{
    kvt_PtpV2SignalRequestUnpack(data, tlv);
    // Keeps bit 0 alone, so a received 0x03 reads as 1 and the host field stays 0 or 1.
    tlv->renewalInvited = data[7] & 0x01u;
}

void kvt_PtpV2SignalCancelPack(const kvt_PtpV2SignalTlvS *tlv, uint8_t *data)
{
    data[0] = typeNibble(tlv->messageType);
    data[1] = 0;
}

// Sets messageType and nothing else. The period, duration and renewal fields read 0 after a
// whole-TLV unpack because kvt_PtpV2SignalTlvUnpack clears the structure first.
void kvt_PtpV2SignalCancelUnpack(const uint8_t *data, kvt_PtpV2SignalTlvS *tlv)
{
    tlv->messageType = data[0] >> 4;
}

const char *kvt_PtpV2SignalTlvToStr(uint32_t tlvType)
{
    const kvt_PtpV2SignalTlvDefS *def = kvt_PtpV2SignalTlvDefGet(tlvType);
    return def != nullptr ? def->name : "INVALID";
}

uint16_t kvt_PtpV2SignalTlvPack(const kvt_PtpV2SignalTlvS *tlv, uint8_t *buffer, uint16_t bufLen)
{
    static constexpr const char *fn = "kvt_PtpV2SignalTlvPack";
    if (tlv == nullptr || buffer == nullptr)
        return 0;
    const kvt_PtpV2SignalTlvDefS *def = kvt_PtpV2SignalTlvDefGet(tlv->tlvType);
    if (def == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: Invalid tlvType=0x%04X (expected 0x%04X-0x%04X).", kvt_W(fn),
                     kvt_W(tlv->tlvType), kvt_W(TLV_FIRST), kvt_W(TLV_LAST));
        return 0;
    }
    // Whole size on the wire: 10 bytes for REQUEST, 12 for GRANT and 6 for either cancel TLV.
    const uint16_t size = static_cast<uint16_t>(def->dataLength + KVT_PTP_SIGNAL_TLV_HEAD_LEN);
    if (bufLen < size) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: Invalid %s (0x%04X) bufLen=%u (min=%u).", kvt_W(fn), kvt_W(def->name),
                     kvt_W(tlv->tlvType), kvt_W(bufLen), kvt_W(size));
        return 0;
    }
    memset(buffer, 0, size);
    kvt_PtpWirePut16(buffer, tlv->tlvType);
    // The length comes from the row; the caller's tlv->lengthField is ignored and need not be set.
    kvt_PtpWirePut16(buffer + 2, def->dataLength);
    def->pack(tlv, buffer + KVT_PTP_SIGNAL_TLV_HEAD_LEN);
    return size;
}

uint16_t kvt_PtpV2SignalTlvUnpack(const uint8_t *buffer, uint16_t bufLen, kvt_PtpV2SignalTlvS *tlv)
{
    static constexpr const char *fn = "kvt_PtpV2SignalTlvUnpack";
    if (buffer == nullptr || tlv == nullptr)
        return 0;
    // The four head bytes must be present before the type and length can be read; the room for the
    // data is checked once the row is known.
    if (bufLen < KVT_PTP_SIGNAL_TLV_HEAD_LEN) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: Invalid bufLen=%u (min=%u).", kvt_W(fn), kvt_W(bufLen),
                     kvt_W(KVT_PTP_SIGNAL_TLV_HEAD_LEN));
        return 0;
    }
    *tlv = kvt_PtpV2SignalTlvS{};
    tlv->tlvType = kvt_PtpWireGet16(buffer);
    tlv->lengthField = kvt_PtpWireGet16(buffer + 2);
    const kvt_PtpV2SignalTlvDefS *def = kvt_PtpV2SignalTlvDefGet(tlv->tlvType);
    if (def == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: Invalid tlvType=0x%04X (expected 0x%04X-0x%04X).", kvt_W(fn),
                     kvt_W(tlv->tlvType), kvt_W(TLV_FIRST), kvt_W(TLV_LAST));
        return 0;
    }
    const uint16_t size = static_cast<uint16_t>(def->dataLength + KVT_PTP_SIGNAL_TLV_HEAD_LEN);
    if (bufLen < size) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: Invalid %s (0x%04X) bufLen=%u (min=%u).", kvt_W(fn), kvt_W(def->name),
                     kvt_W(tlv->tlvType), kvt_W(bufLen), kvt_W(size));
        return 0;
    }
    // An exact match is required, so a longer TLV of a known type is refused as well. The returned
    // size is therefore both the bytes decoded and the distance to the next TLV in a run.
    if (tlv->lengthField != def->dataLength) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: Invalid %s (%04X) lengthField=%u (expected %u).", kvt_W(fn),
                     kvt_W(def->name), kvt_W(tlv->tlvType), kvt_W(tlv->lengthField), kvt_W(def->dataLength));
        return 0;
    }
    def->unpack(buffer + KVT_PTP_SIGNAL_TLV_HEAD_LEN, tlv);
    return static_cast<uint16_t>(tlv->lengthField + KVT_PTP_SIGNAL_TLV_HEAD_LEN);
}

kvt_StatusE kvt_PtpV2MessageTypeToIndex(uint32_t messageType, uint32_t *pIndex)
{
    if (pIndex == nullptr)
        return KVT_PARAMETER_INVALID;
    for (uint32_t i = 0; i < INDEX_TO_TYPE.size(); ++i) {
        if (INDEX_TO_TYPE[i] == messageType) {
            *pIndex = i;
            return KVT_OK;
        }
    }
    // The caller's index becomes 4, one past the last contract, so it must check the status before
    // indexing with it.
    kvt_TraceLog(KVT_TRACE_MOD_PTP_UNICAST, 1, "Unicast TLV message check error: Invalid message type request, type 0x%x",
                 kvt_W(messageType));
    *pIndex = PTP_NEGOTIATED_NUM_MSG_TYPES;
    return KVT_PARAMETER_INVALID;
}

kvt_StatusE kvt_PtpV2IndexToMessageType(uint32_t index, uint32_t *pMessageType)
{
    if (pMessageType == nullptr)
        return KVT_PARAMETER_INVALID;
    if (index >= PTP_NEGOTIATED_NUM_MSG_TYPES) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_UNICAST, 1, "Invalid unicast message type request, index %d", kvt_W(index));
        *pMessageType = 0xFFFFFFFFu;
        return KVT_PARAMETER_INVALID;
    }
    *pMessageType = INDEX_TO_TYPE[index];
    return KVT_OK;
}

const char *kvt_PtpUniNegMsgIndexToStr(uint32_t index)
{
    return index < INDEX_NAMES.size() ? INDEX_NAMES[index] : "UNKNOWN";
}

kvt_BooleanE kvt_PtpUniNegMsgTypeValid(uint32_t messageType)
{
    // The bound comes first because shifting a 32-bit value by 32 or more is undefined. Type 9
    // tests 0x0200, which is in 0x0A09; type 1 tests 0x0002, which is not.
    return (messageType < 32 && (KVT_PTP_UNI_NEG_MSG_TYPE_MASK & (1u << messageType)) != 0) ? KVT_TRUE : KVT_FALSE;
}
