/* PTP version 2 message codec: the 34-byte common header, the bodies of the
 * ten message types and the field types they are made of (Timestamp,
 * ClockIdentity, PortIdentity, ClockQuality, PortAddress), the header and the
 * complete messages a stream sends, the Announce body a stream would send,
 * the message-type table of the receive path, and the name texts of
 * messages, profiles, operating states, TLV types and stream modes.
 *
 * Every multi-byte wire field is big-endian. The codec keeps no state; the
 * table is constant data. Unpackers that are handed a received message never
 * read past the length they are given (kvt_PtpV2MsgHeaderAndBodyUnpack), and
 * every index taken from a message is range-checked against the table. */
#ifndef KVT_PTP_MSG_H
#define KVT_PTP_MSG_H

#include <cstdint>

#include "kvt_PtpTypes.h"
#include "kvt_Status.h"
#include "kvt_Trace.h"
#include "kvt_U64.h"

struct kvt_PtpClockS;
struct kvt_PtpPortS;
struct kvt_PtpStreamS;
struct kvt_PtpTaskMsgS;

/* Trace module of the codec. */

/* ---- Message types ------------------------------------------------------------ */
typedef uint32_t kvt_PtpV2MsgTypeE;
enum : kvt_PtpV2MsgTypeE {
    KVT_PTP_V2_MSG_SYNC = 0,
    KVT_PTP_V2_MSG_DELAY_REQ = 1,
    KVT_PTP_V2_MSG_PDELAY_REQ = 2,
    KVT_PTP_V2_MSG_PDELAY_RESP = 3,
    KVT_PTP_V2_MSG_FOLLOW_UP = 8,
    KVT_PTP_V2_MSG_DELAY_RESP = 9,
    KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP = 10,
    KVT_PTP_V2_MSG_ANNOUNCE = 11,
    KVT_PTP_V2_MSG_SIGNALING = 12,
    KVT_PTP_V2_MSG_MANAGEMENT = 13,
};
constexpr uint32_t KVT_PTP_V2_MSG_TYPE_NUM = 14;
constexpr uint32_t KVT_PTP_V2_MSG_TYPE_MAX = 13;
/* Bit n set: messageType n is defined (0-3, 8-13). */
constexpr uint32_t KVT_PTP_V2_MSG_TYPE_VALID_MASK = 0x3F0F;

/* ---- Sizes --------------------------------------------------------------------- */
constexpr uint16_t KVT_PTP_V2_HEADER_LEN = 34;
constexpr uint16_t KVT_PTP_V2_TIMESTAMP_LEN = 10;
constexpr uint16_t KVT_PTP_V2_CLOCK_IDENTITY_LEN = 8;
constexpr uint16_t KVT_PTP_V2_PORT_IDENTITY_LEN = 10;
constexpr uint16_t KVT_PTP_V2_CLOCK_QUALITY_LEN = 4;
constexpr uint16_t KVT_PTP_V2_RESP_BODY_LEN = 20;
constexpr uint16_t KVT_PTP_V2_ANNC_BODY_LEN = 30;
constexpr uint16_t KVT_PTP_V2_MGMT_BODY_LEN = 14;
constexpr uint16_t KVT_PTP_V2_SYNC_LEN = 44;
constexpr uint16_t KVT_PTP_V2_PDELAY_LEN = 54;
constexpr uint16_t KVT_PTP_V2_ANNC_LEN = 64;
constexpr uint16_t KVT_PTP_V2_MGMT_LEN = 48;
/* Length below which kvt_PtpV2MsgHeaderAndBodyUnpack refuses a buffer. */
constexpr uint16_t KVT_PTP_V2_MSG_UNPACK_MIN_LEN = 64;

constexpr int8_t KVT_PTP_LOG_INTERVAL_NONE = 127;

/* flagField bits. */
constexpr uint16_t KVT_PTP_FLAG_LEAP61 = 0x0001;
constexpr uint16_t KVT_PTP_FLAG_LEAP59 = 0x0002;
constexpr uint16_t KVT_PTP_FLAG_UTC_OFFSET_VALID = 0x0004;
constexpr uint16_t KVT_PTP_FLAG_PTP_TIMESCALE = 0x0008;
constexpr uint16_t KVT_PTP_FLAG_TIME_TRACEABLE = 0x0010;
constexpr uint16_t KVT_PTP_FLAG_FREQUENCY_TRACEABLE = 0x0020;
constexpr uint16_t KVT_PTP_FLAG_SYNC_UNCERTAIN = 0x0040;
constexpr uint16_t KVT_PTP_FLAG_ALTERNATE_MASTER = 0x0100;
constexpr uint16_t KVT_PTP_FLAG_TWO_STEP = 0x0200;
constexpr uint16_t KVT_PTP_FLAG_UNICAST = 0x0400;

/* ---- Host forms ------------------------------------------------------------------ */

/* The common header. */
struct kvt_PtpV2MsgHeaderS {
    uint8_t majorSdoId;      /* transportSpecific: high nibble of byte 0 */
    uint8_t messageType;     /* low nibble of byte 0 */
    uint8_t minorVersionPTP; /* high nibble of byte 1 */
    uint8_t versionPTP;      /* low nibble of byte 1 */
    uint16_t messageLength;
    uint8_t domainNumber;
    uint8_t minorSdoId;
    uint16_t flagField;
    kvt_U64S correctionField; /* scaled nanoseconds */
    kvt_PtpPortIdentityS sourcePortIdentity;
    uint16_t sequenceId;
    uint8_t controlField;
    int8_t logMessageInterval;
};

/* sdoId of a header: ((majorSdoId << 8) | minorSdoId) & 0xFFF. */
constexpr uint16_t kvt_PtpV2MsgSdoIdGet(const kvt_PtpV2MsgHeaderS &hdr)
{
    return static_cast<uint16_t>(((static_cast<uint32_t>(hdr.majorSdoId) << 8) | hdr.minorSdoId) & 0xFFFu);
}

/* Delay_Resp, Pdelay_Resp, Pdelay_Resp_Follow_Up. */
struct kvt_PtpV2MsgRespBodyS {
    kvt_TimeStampS timestamp;
    kvt_PtpPortIdentityS requestingPortIdentity;
};

/* Announce. */
struct kvt_PtpV2MsgAnncS {
    kvt_TimeStampS originTimestamp;
    int16_t currentUtcOffset;
    uint8_t grandmasterPriority1;
    kvt_PtpClockQualityS grandmasterClockQuality;
    uint8_t grandmasterPriority2;
    kvt_PtpClockIdentityT grandmasterIdentity;
    uint16_t stepsRemoved;
    uint8_t timeSource;
};

/* Signaling (the TLVs follow on the wire). */
struct kvt_PtpV2MsgSignalingBodyS {
    kvt_PtpPortIdentityS targetPortIdentity;
};

/* Management (one management TLV follows on the wire). */
struct kvt_PtpV2MsgMgmtBodyS {
    kvt_PtpPortIdentityS targetPortIdentity;
    uint8_t startingBoundaryHops;
    uint8_t boundaryHops;
    uint8_t actionField; /* low nibble */
};

union kvt_PtpV2MsgBodyU {
    kvt_TimeStampS timestamp; /* Sync, Delay_Req, Pdelay_Req, Follow_Up */
    kvt_PtpV2MsgRespBodyS resp;
    kvt_PtpV2MsgAnncS announce;
    kvt_PtpV2MsgSignalingBodyS signaling;
    kvt_PtpV2MsgMgmtBodyS mgmt;
};

/* An unpacked message: header and body. */
struct kvt_PtpV2MsgS {
    kvt_PtpV2MsgHeaderS header;
    kvt_PtpV2MsgBodyU body;
};

/* ---- Message-type table ------------------------------------------------------------ */

/* Body unpacker: (first body byte, body) -> body bytes read. */
typedef uint16_t (*kvt_PtpV2MsgBodyUnpackFnT)(const uint8_t *buf, kvt_PtpV2MsgBodyU *body);

/* Receive handler: (clock task message, unpacked message, stream or NULL,
 * port) -> message bytes consumed: messageLength when accepted, 0 when
 * ignored. */
typedef uint16_t (*kvt_PtpV2RxHandlerFnT)(kvt_PtpTaskMsgS *msg, kvt_PtpV2MsgS *rx, kvt_PtpStreamS *stream,
                                          kvt_PtpPortS *port);

struct kvt_PtpV2MsgTypeDefS {
    const char *name;
    uint32_t perStream; /* 1: the message needs a stream to be processed */
    uint16_t minLength; /* 0: unknown type */
    uint16_t bodyLength; /* bytes the unpacker reads (0: none) */
    kvt_PtpV2MsgBodyUnpackFnT unpack;
    kvt_PtpV2RxHandlerFnT rxHandler;
};

/* 14 rows indexed by messageType. Index it only through
 * kvt_PtpV2MsgTypeDefGet, which checks the index. */
extern const kvt_PtpV2MsgTypeDefS kvt_PtpV2MsgTypeTable[KVT_PTP_V2_MSG_TYPE_NUM];

/* The row of a messageType, NULL above 13. */
const kvt_PtpV2MsgTypeDefS *kvt_PtpV2MsgTypeDefGet(uint32_t messageType);

/* Minimum length of the type; 0 above 13 and for reserved types. */
uint16_t kvt_PtpV2MsgTypeLengthGet(uint32_t messageType);

/* The row's name; "INVALID" above 13. */
const char *kvt_PtpV2MsgTypeToStr(uint32_t messageType);

/* ---- Header ------------------------------------------------------------------------ */

/* Zeroes 34 bytes of buf and writes the header; 34. The unchecked form
 * expects both pointers; the checked form returns 0 for a NULL pointer. */
uint16_t kvt_PtpV2MsgHeaderPack(const kvt_PtpV2MsgHeaderS *hdr, uint8_t *buf);
uint16_t kvt_PtpV2MsgHeaderPackChecked(const kvt_PtpV2MsgHeaderS *hdr, uint8_t *buf);

/* Reads 34 bytes; 34, or 0 when either pointer is NULL (nothing written). */
uint16_t kvt_PtpV2MsgHeaderUnpack(const uint8_t *buf, kvt_PtpV2MsgHeaderS *hdr);

/* Unpacks a received message of length bytes. NULL pointer: reported
 * "Invalid pointers", KVT_INVALID_POINTER. length below 64:
 * KVT_PARAMETER_INVALID. messageType above 13: KVT_DATA_ERROR. A known type
 * whose body does not fit in length: KVT_PARAMETER_INVALID. Else KVT_OK with
 * the header and body (zeroed for a type without unpacker). */
kvt_StatusE kvt_PtpV2MsgHeaderAndBodyUnpack(const uint8_t *buf, uint16_t length, kvt_PtpV2MsgS *msg);

/* Unpacks a received message of bufLen bytes, whatever its type's size:
 * the header's messageLength must lie between the type's minimum length
 * and bufLen, and the type must be one of the table. NULL:
 * KVT_INVALID_POINTER; bufLen below 34 or a messageLength out of range:
 * KVT_PARAMETER_INVALID; an unknown or reserved type: KVT_DATA_ERROR. On a
 * failure msg is zeroed (the header is kept when it could be read). */
kvt_StatusE kvt_PtpV2MsgRxUnpack(const uint8_t *buf, uint16_t bufLen, kvt_PtpV2MsgS *msg);

/* Accessors of a packed header; a NULL buffer writes nothing, getters give 0. */
uint8_t kvt_PtpV2MsgVersionGet(const uint8_t *buf);
uint8_t kvt_PtpV2MsgMinorVersionGet(const uint8_t *buf);
uint16_t kvt_PtpV2MsgLengthGet(const uint8_t *buf);
void kvt_PtpV2MsgLengthSet(uint16_t length, uint8_t *buf);
uint16_t kvt_PtpV2MsgSequenceIdGet(const uint8_t *buf);
void kvt_PtpV2MsgSequenceIdSet(uint16_t sequenceId, uint8_t *buf);
uint16_t kvt_PtpV2MsgCorrectionSet(kvt_U64S correctionField, uint8_t *buf); /* 8; 0 for NULL */

/* ---- Field types, each (source, destination) -> bytes; 0 for a NULL pointer ---------- */
uint16_t kvt_PtpV2TimestampPack(const kvt_TimeStampS *ts, uint8_t *buf);
uint16_t kvt_PtpV2TimestampUnpack(const uint8_t *buf, kvt_TimeStampS *ts);
uint16_t kvt_PtpV2ClockIdentityPack(const uint8_t *identity, uint8_t *buf);
uint16_t kvt_PtpV2ClockIdentityUnpack(const uint8_t *buf, uint8_t *identity);
uint16_t kvt_PtpV2ClockQualityPack(const kvt_PtpClockQualityS *quality, uint8_t *buf);
uint16_t kvt_PtpV2ClockQualityUnpack(const uint8_t *buf, kvt_PtpClockQualityS *quality);
uint16_t kvt_PtpV2PortIdentityPack(const kvt_PtpPortIdentityS *identity, uint8_t *buf);
uint16_t kvt_PtpV2PortIdentityUnpack(const uint8_t *buf, kvt_PtpPortIdentityS *identity);
uint16_t kvt_PtpV2SourcePortIdentityPack(const kvt_PtpPortIdentityS *identity, uint8_t *buf);
/* Pack: 4 + addressLength, 0 when addressLength is above 16. Unpack keeps at
 * most 16 octets (the rest zero) and reports 4 + the wire addressLength. */
uint16_t kvt_PtpV2PortAddressPack(const kvt_PtpPortAddressS *address, uint8_t *buf);
uint16_t kvt_PtpV2PortAddressUnpack(const uint8_t *buf, kvt_PtpPortAddressS *address);
/* Unpack of a PortAddress in a buffer of bufLen bytes: 0 when the fixed
 * part or the wire addressLength runs past the buffer. */
uint16_t kvt_PtpV2PortAddressUnpackBounded(const uint8_t *buf, uint16_t bufLen, kvt_PtpPortAddressS *address);

/* ---- Bodies ------------------------------------------------------------------------ */
/* The table's unpackers: (first body byte, body) -> 10, 20, 30, 10; 0 for NULL. */
uint16_t kvt_PtpV2MsgTimestampUnpack(const uint8_t *buf, kvt_PtpV2MsgBodyU *body);
uint16_t kvt_PtpV2MsgRespUnpack(const uint8_t *buf, kvt_PtpV2MsgBodyU *body);
uint16_t kvt_PtpV2MsgAnncUnpack(const uint8_t *buf, kvt_PtpV2MsgBodyU *body);
uint16_t kvt_PtpV2MsgSignalingUnpack(const uint8_t *buf, kvt_PtpV2MsgBodyU *body);
uint16_t kvt_PtpV2MsgDataMgmtUnpack(const uint8_t *buf, kvt_PtpV2MsgBodyU *body);

/* Body packers (buf = first body byte): 20, 30, 14; 0 for NULL. */
uint16_t kvt_PtpV2MsgRespPack(const kvt_PtpV2MsgRespBodyS *body, uint8_t *buf);
uint16_t kvt_PtpV2MsgAnncBodyPack(const kvt_PtpV2MsgAnncS *body, uint8_t *buf);
uint16_t kvt_PtpV2MsgDataMgmtPack(const kvt_PtpV2MsgMgmtBodyS *body, uint8_t *buf);

/* Management message: with hdr, the header, the body at 34 when given and
 * messageLength 34 or 48 (returned); without hdr, the body alone at offset
 * 34 (14). 0 when buf is NULL or there is nothing to pack. */
uint16_t kvt_PtpV2MsgMgmtPack(const kvt_PtpV2MsgHeaderS *hdr, const kvt_PtpV2MsgMgmtBodyS *body, uint8_t *buf);

/* ---- Messages of a stream ------------------------------------------------------------ */

/* Header of a message the stream sends; 34 when packed into buf, 0 when buf
 * is NULL (the header is still computed into hdrOut when given), for an
 * invalid type, a stream without port or clock, or a refusing profile hook. */
uint16_t kvt_PtpV2MsgHeaderPackForStream(kvt_PtpStreamS *stream, uint32_t messageType, const uint16_t *sequenceId,
                                         uint8_t *buf, kvt_PtpV2MsgHeaderS *hdrOut = nullptr);

/* Complete Sync, Delay_Req, Pdelay_Req, Pdelay_Resp, Follow_Up, Delay_Resp or
 * Pdelay_Resp_Follow_Up; request is the header answered (or NULL),
 * timestamp the body time (NULL: the clock time). buf must hold at least
 * KVT_PTP_V2_MSG_BUILD_BUF_LEN bytes. messageLength written, 0 on failure
 * (nothing to send). */
constexpr uint16_t KVT_PTP_V2_MSG_BUILD_BUF_LEN = 1500;
uint16_t kvt_PtpV2MsgBuildForStream(kvt_PtpStreamS *stream, const kvt_PtpV2MsgHeaderS *request,
                                    const kvt_TimeStampS *timestamp, uint32_t messageType, uint8_t *buf);

/* Announce of the stream: 64, or the header result when the header could
 * not be packed (0: nothing to send). bodyOut (optional) gets the body sent. */
uint16_t kvt_PtpV2MsgAnncPack(kvt_PtpStreamS *stream, uint8_t *buf, kvt_PtpV2MsgAnncS *bodyOut);

/* ---- Announce egress data ------------------------------------------------------------- */
kvt_StatusE kvt_PtpStreamEgressAnncDataGet(kvt_PtpStreamHandleT streamHandle, kvt_PtpV2MsgAnncS *out);
/* Step 1 (the clock's data) and step 3 (the overrides) of the above. */
kvt_StatusE kvt_PtpClockAnncEgressDataGet(kvt_PtpClockS *clock, kvt_PtpV2MsgAnncS *out);
kvt_StatusE kvt_PtpStreamAnncEgressOverrideApply(kvt_PtpStreamS *stream, kvt_PtpV2MsgAnncS *out);
/* The three steps on a stream object (clock mutex held). */
kvt_StatusE kvt_PtpStreamEgressAnncDataBuild(kvt_PtpStreamS *stream, kvt_PtpV2MsgAnncS *out);

/* ---- Texts and checks -------------------------------------------------------------------- */
const char *kvt_PtpProfileIdToStr(uint32_t profile);
const char *kvt_PtpOperStateToStr(uint32_t state);

typedef uint32_t kvt_PtpTlvTypeE;
enum : kvt_PtpTlvTypeE {
    KVT_PTP_TLV_RESERVED = 0,
    KVT_PTP_TLV_MANAGEMENT = 1,
    KVT_PTP_TLV_MANAGEMENT_ERROR_STATUS = 2,
    KVT_PTP_TLV_ORGANIZATION_EXTENSION = 3,
    KVT_PTP_TLV_REQUEST_UNICAST_TX = 4,
    KVT_PTP_TLV_GRANT_UNICAST_TX = 5,
    KVT_PTP_TLV_CANCEL_UNICAST_TX = 6,
    KVT_PTP_TLV_CANCEL_UNICAST_TX_ACK = 7,
    KVT_PTP_TLV_PATH_TRACE = 8,
    KVT_PTP_TLV_ALTERNATE_TIME_OFFSET_INDICATOR = 9,
    KVT_PTP_TLV_CUMULATIVE_RATE_RATIO = 10,
    KVT_PTP_TLV_ENHANCED_ACCURACY_METRICS = 11,
    KVT_PTP_TLV_PAD = 12,
};
const char *kvt_PtpTlvTypeToStr(uint32_t tlvType);
const char *kvt_PtpStreamModeToStr(uint32_t mode);

/* KVT_PARAMETER_INVALID for an all-zero or all-ones identity (traced
 * always), else KVT_OK; NULL: KVT_INVALID_POINTER. */
kvt_StatusE ClockIdentityCheck(const uint8_t *identity);
/* The identity check, and portNumber 0xFFFF refused. */
kvt_StatusE kvt_PtpPortIdentityCheck(const kvt_PtpPortIdentityS *portIdentity);

/* Every header field through kvt_TraceAlways. */
void kvt_PtpV2MsgHeaderDump(const kvt_PtpV2MsgHeaderS *hdr, kvt_TraceModIdT modId, kvt_TraceLevelT level);
/* The dump when the module's console level is not 0 and at least level. */
void kvt_PtpV2MsgHeaderTrace(const kvt_PtpV2MsgHeaderS *hdr, kvt_TraceModIdT modId, kvt_TraceLevelT level);

#endif
