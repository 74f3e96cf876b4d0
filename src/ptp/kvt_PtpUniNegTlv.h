/* Codec of the unicast negotiation TLVs carried by Signaling messages:
 * REQUEST_UNICAST_TRANSMISSION, GRANT_UNICAST_TRANSMISSION,
 * CANCEL_UNICAST_TRANSMISSION and ACKNOWLEDGE_CANCEL_UNICAST_TRANSMISSION,
 * with the table of the four rows, and the mapping between the negotiable
 * message types and their contract index.
 *
 * The packer writes nothing past the bytes it is given and the unpacker
 * reads nothing past them; a lengthField from the wire is checked against
 * the row's data length and against the bytes given before any data is
 * read. Nothing here keeps state or locks. */
#ifndef KVT_PTP_UNI_NEG_TLV_H
#define KVT_PTP_UNI_NEG_TLV_H

#include <cstdint>

#include "kvt_Status.h"
#include "kvt_Types.h"

/* Contract index of a negotiable message type. */
typedef uint32_t kvt_PtpUniNegMsgIndexE;
enum : kvt_PtpUniNegMsgIndexE {
    KVT_PTP_UNI_NEG_INDEX_SYNC = 0,
    KVT_PTP_UNI_NEG_INDEX_ANNOUNCE = 1,
    KVT_PTP_UNI_NEG_INDEX_DELAY_RESP = 2,
    KVT_PTP_UNI_NEG_INDEX_PDELAY_RESP = 3,
    PTP_NEGOTIATED_NUM_MSG_TYPES = 4,
};

/* Bit n set: messageType n can be negotiated (Sync, Pdelay_Resp, Delay_Resp, Announce). */
constexpr uint32_t KVT_PTP_UNI_NEG_MSG_TYPE_MASK = 0x0A09;

/* Host form of one negotiation TLV. */
struct kvt_PtpV2SignalTlvS {
    uint16_t tlvType;      /* 4..7; 0 = no TLV */
    uint16_t lengthField;
    uint32_t messageType;
    int8_t logInterMessagePeriod;
    uint32_t durationField; /* seconds */
    uint32_t renewalInvited; /* 0 or 1 */
};

/* Data lengths (behind the 4-byte head) and whole sizes. */
constexpr uint16_t KVT_PTP_SIGNAL_TLV_HEAD_LEN = 4;
constexpr uint16_t KVT_PTP_SIGNAL_REQUEST_DATA_LEN = 6;
constexpr uint16_t KVT_PTP_SIGNAL_GRANT_DATA_LEN = 8;
constexpr uint16_t KVT_PTP_SIGNAL_CANCEL_DATA_LEN = 2;
constexpr uint16_t KVT_PTP_SIGNAL_TLV_MAX_LEN = KVT_PTP_SIGNAL_TLV_HEAD_LEN + KVT_PTP_SIGNAL_GRANT_DATA_LEN;

/* One row of the TLV table: data only, no head. */
typedef void (*kvt_PtpV2SignalDataPackFnT)(const kvt_PtpV2SignalTlvS *tlv, uint8_t *data);
typedef void (*kvt_PtpV2SignalDataUnpackFnT)(const uint8_t *data, kvt_PtpV2SignalTlvS *tlv);
struct kvt_PtpV2SignalTlvDefS {
    const char *name;
    uint16_t dataLength;
    kvt_PtpV2SignalDataPackFnT pack;
    kvt_PtpV2SignalDataUnpackFnT unpack;
};

/* The row of tlvType 4..7; NULL otherwise. */
const kvt_PtpV2SignalTlvDefS *kvt_PtpV2SignalTlvDefGet(uint32_t tlvType);

/* Row operations (data bytes only). */
void kvt_PtpV2SignalRequestPack(const kvt_PtpV2SignalTlvS *tlv, uint8_t *data);
void kvt_PtpV2SignalRequestUnpack(const uint8_t *data, kvt_PtpV2SignalTlvS *tlv);
void kvt_PtpV2SignalGrantPack(const kvt_PtpV2SignalTlvS *tlv, uint8_t *data);
void kvt_PtpV2SignalGrantUnpack(const uint8_t *data, kvt_PtpV2SignalTlvS *tlv);
void kvt_PtpV2SignalCancelPack(const kvt_PtpV2SignalTlvS *tlv, uint8_t *data);
void kvt_PtpV2SignalCancelUnpack(const uint8_t *data, kvt_PtpV2SignalTlvS *tlv);

/* "REQUEST", "GRANT", "CANCEL", "ACK_CANCEL"; "INVALID" outside 4..7. */
const char *kvt_PtpV2SignalTlvToStr(uint32_t tlvType);

/* Packs a whole TLV (head with the row's data length, then the data) into
 * bufLen bytes: data length + 4, or 0 (traced, nothing written) for a
 * tlvType outside 4..7, a NULL pointer or a buffer too small. */
uint16_t kvt_PtpV2SignalTlvPack(const kvt_PtpV2SignalTlvS *tlv, uint8_t *buffer, uint16_t bufLen);

/* Unpacks one TLV of bufLen bytes: lengthField + 4, or 0 (traced) when
 * bufLen is below 4, the tlvType is outside 4..7, the TLV does not fit in
 * bufLen or its lengthField differs from the row's data length. tlv is
 * cleared first. */
uint16_t kvt_PtpV2SignalTlvUnpack(const uint8_t *buffer, uint16_t bufLen, kvt_PtpV2SignalTlvS *tlv);

/* messageType 0, 11, 9, 3 -> index 0..3; any other stores 4 and returns
 * KVT_PARAMETER_INVALID (traced); NULL result: KVT_PARAMETER_INVALID. */
kvt_StatusE kvt_PtpV2MessageTypeToIndex(uint32_t messageType, uint32_t *pIndex);

/* index 0..3 -> messageType 0, 11, 9, 3; above 3 stores 0xFFFFFFFF and
 * returns KVT_PARAMETER_INVALID (traced); NULL result: KVT_PARAMETER_INVALID. */
kvt_StatusE kvt_PtpV2IndexToMessageType(uint32_t index, uint32_t *pMessageType);

/* "SYNC", "ANNOUNCE", "DELAY RESPONSE", "PDELAY_RESP"; "UNKNOWN" above 3. */
const char *kvt_PtpUniNegMsgIndexToStr(uint32_t index);

/* TRUE when messageType is one of the four negotiable types. */
kvt_BooleanE kvt_PtpUniNegMsgTypeValid(uint32_t messageType);

#endif
