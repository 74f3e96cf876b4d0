/* Codec of what travels inside MANAGEMENT messages behind the 48-byte
 * header and management body: the head of a MANAGEMENT or
 * MANAGEMENT_ERROR_STATUS TLV, the error-status TLV, the PTPText field and
 * the payloads (dataField) of the data sets and members that management
 * answers.
 *
 * Every operation takes the bytes it may use: a packer writes nothing past
 * bufLen and an unpacker reads nothing past bufLen. A payload that does not
 * fit, a length octet or length field from the wire that points past the
 * bytes given, or a NULL pointer makes the operation return 0 (nothing
 * packed or nothing unpacked); otherwise the operation returns the bytes of
 * the payload. All multi-byte fields are big-endian. Nothing here keeps
 * state or locks. */
#ifndef KVT_PTP_MGMT_TLV_H
#define KVT_PTP_MGMT_TLV_H

#include <cstdint>

#include "kvt_PtpClockCreate.h"
#include "kvt_PtpTypes.h"
#include "kvt_U64.h"

/* ---- Sizes --------------------------------------------------------------------------- */
constexpr uint16_t KVT_PTP_MGMT_TLV_HEAD_LEN = 6;          /* tlvType, lengthField, managementId */
constexpr uint16_t KVT_PTP_MGMT_ERROR_TLV_MIN_LEN = 12;    /* error-status TLV without text */
constexpr uint16_t KVT_PTP_MGMT_ERROR_TEXT_MAX = 50;       /* characters of displayData sent */
constexpr uint16_t KVT_PTP_MGMT_ERROR_TEXT_BUF_LEN = 256;  /* a text buffer that holds any displayData */
constexpr uint16_t KVT_PTP_MGMT_MANAGEMENT_ID_NONE = 0xFFFF;

constexpr uint16_t KVT_PTP_MGMT_DEFAULT_DS_LEN = 20;
constexpr uint16_t KVT_PTP_MGMT_CURRENT_DS_LEN = 18;
constexpr uint16_t KVT_PTP_MGMT_PARENT_DS_LEN = 32;
constexpr uint16_t KVT_PTP_MGMT_TIME_PROPERTIES_DS_LEN = 4;
constexpr uint16_t KVT_PTP_MGMT_PORT_DS_LEN = 26;
constexpr uint16_t KVT_PTP_MGMT_MEMBER_LEN = 2;
constexpr uint16_t KVT_PTP_MGMT_TIME_LEN = 10;
constexpr uint16_t KVT_PTP_MGMT_UTC_PROPERTIES_LEN = 4;

/* Text limits of CLOCK_DESCRIPTION (characters on the wire and host field sizes). */
constexpr uint16_t KVT_PTP_MGMT_PHYS_LAYER_PROTOCOL_LEN = 128;
constexpr uint16_t KVT_PTP_MGMT_PHYS_ADDRESS_LEN = 16;
constexpr uint16_t KVT_PTP_MGMT_PRODUCT_DESCRIPTION_LEN = 64;
constexpr uint16_t KVT_PTP_MGMT_REVISION_DATA_LEN = 32;
constexpr uint16_t KVT_PTP_MGMT_USER_DESCRIPTION_LEN = 128;
constexpr uint16_t KVT_PTP_MGMT_MANUFACTURER_ID_LEN = 3;
constexpr uint16_t KVT_PTP_MGMT_PROFILE_ID_LEN = 6;
/* The largest CLOCK_DESCRIPTION payload (every text and address full, pad included). */
constexpr uint16_t KVT_PTP_MGMT_CLOCK_DESCR_MAX_LEN = 406;

/* ---- Host forms ------------------------------------------------------------------------ */

/* CLOCK_DESCRIPTION. Texts are zero-filled and need not be terminated when full. */
struct kvt_PtpMgmtClockDescriptionS {
    uint16_t clockType;
    char physicalLayerProtocol[KVT_PTP_MGMT_PHYS_LAYER_PROTOCOL_LEN];
    uint16_t physicalAddressLength;
    uint8_t physicalAddress[KVT_PTP_MGMT_PHYS_ADDRESS_LEN];
    kvt_PtpPortAddressS protocolAddress;
    uint8_t manufacturerIdentity[KVT_PTP_MGMT_MANUFACTURER_ID_LEN];
    char productDescription[KVT_PTP_MGMT_PRODUCT_DESCRIPTION_LEN];
    char revisionData[KVT_PTP_MGMT_REVISION_DATA_LEN];
    char userDescription[KVT_PTP_MGMT_USER_DESCRIPTION_LEN];
    uint8_t profileIdentity[KVT_PTP_MGMT_PROFILE_ID_LEN];
};

/* CURRENT_DATA_SET. */
struct kvt_PtpMgmtCurrentDsS {
    uint16_t stepsRemoved;
    kvt_U64S offsetFromMaster; /* scaled nanoseconds */
    kvt_U64S meanPathDelay;    /* scaled nanoseconds */
};

/* PORT_DATA_SET. */
struct kvt_PtpMgmtPortDsS {
    kvt_PtpPortIdentityS portIdentity;
    uint32_t portState;
    int8_t logMinDelayReqInterval;
    kvt_U64S peerMeanPathDelay;
    int8_t logAnnounceInterval;
    uint8_t announceReceiptTimeout;
    int8_t logSyncInterval;
    uint32_t delayMechanism;
    int8_t logMinPdelayReqInterval;
    uint16_t versionNumber;
};

/* ---- TLV head and error status ---------------------------------------------------------- */

/* Reads the head of a management TLV from bufLen bytes; each output is
 * optional. managementId: bytes 4-5 for tlvType 1 with lengthField 2 or
 * more, bytes 6-7 for tlvType 2 with lengthField 4 or more, in both cases
 * only when those bytes lie within bufLen; else 0xFFFF. 6, or 0 (nothing
 * written) when bufLen is below 4 or tlv is NULL. */
uint16_t kvt_PtpV2MgmtTlvHeaderUnpack(const uint8_t *tlv, uint16_t bufLen, uint16_t *tlvType, uint16_t *lengthField,
                                      uint16_t *managementId);

/* Writes each field that is given at bytes 0, 2 and 4 and leaves the
 * others alone (callers write lengthField last). 6, or 0 when bufLen is
 * below 6. */
uint16_t kvt_PtpV2MgmtTlvHeaderPack(const uint16_t *tlvType, const uint16_t *lengthField,
                                    const uint16_t *managementId, uint8_t *tlv, uint16_t bufLen);

/* The whole error-status TLV (text, when given, cut to 50 characters, one
 * pad octet when its length is even); lengthField + 4 (12 without text),
 * or 0 when it does not fit in bufLen. */
uint16_t kvt_PtpV2MgmtErrorStatusTlvPack(uint8_t *tlv, uint16_t bufLen, uint16_t errorId, uint16_t managementId,
                                         const char *text);

/* Reads an error-status TLV: lengthField + 4, or 0 when the TLV is not an
 * error-status TLV, its lengthField is below 8 or runs past bufLen, or its
 * displayData runs past the TLV. text (optional) receives the displayData
 * zero-terminated, cut to textSize - 1 characters. */
uint16_t kvt_PtpV2MgmtErrorStatusTlvUnpack(const uint8_t *tlv, uint16_t bufLen, uint32_t *errorId,
                                           uint32_t *managementId, char *text, uint16_t textSize);

/* ---- PTPText ------------------------------------------------------------------------------ */

/* n = the smallest of strlen(src), maxChars and 255; writes n and the n
 * characters: n + 1, or 0 when n + 1 bytes do not fit in dstSize. */
uint16_t kvt_PtpV2TextPack(const char *src, uint8_t *dst, uint16_t dstSize, uint16_t maxChars);

/* n = the length octet: n + 1, or 0 when srcLen is 0 or below n + 1. dst
 * (when dstSize is not 0) is zeroed over dstSize bytes and receives n
 * characters when n < dstSize, else dstSize - 1. */
uint16_t kvt_PtpV2TextUnpack(const uint8_t *src, uint16_t srcLen, char *dst, uint16_t dstSize);

/* ---- Payloads: pack(host, wire, bufLen) and unpack(wire, bufLen, host) -> payload bytes --- */

uint16_t kvt_PtpV2MgmtClockDescrPack(const kvt_PtpMgmtClockDescriptionS *cd, uint8_t *buf, uint16_t bufLen);
uint16_t kvt_PtpV2MgmtClockDescrUnpack(const uint8_t *buf, uint16_t bufLen, kvt_PtpMgmtClockDescriptionS *cd);
uint16_t kvt_PtpV2MgmtDefaultDsPack(const kvt_PtpDefaultDS *ds, uint8_t *buf, uint16_t bufLen);
uint16_t kvt_PtpV2MgmtDefaultDsUnpack(const uint8_t *buf, uint16_t bufLen, kvt_PtpDefaultDS *ds);
uint16_t kvt_PtpV2MgmtCurrentDsPack(const kvt_PtpMgmtCurrentDsS *ds, uint8_t *buf, uint16_t bufLen);
uint16_t kvt_PtpV2MgmtCurrentDsUnpack(const uint8_t *buf, uint16_t bufLen, kvt_PtpMgmtCurrentDsS *ds);
uint16_t kvt_PtpV2MgmtParentDsPack(const kvt_PtpParentDS *ds, uint8_t *buf, uint16_t bufLen);
uint16_t kvt_PtpV2MgmtParentDsUnpack(const uint8_t *buf, uint16_t bufLen, kvt_PtpParentDS *ds);
uint16_t kvt_PtpV2MgmtTimePropertiesDsPack(const kvt_PtpTimePropertiesDS *ds, uint8_t *buf, uint16_t bufLen);
uint16_t kvt_PtpV2MgmtTimePropertiesDsUnpack(const uint8_t *buf, uint16_t bufLen, kvt_PtpTimePropertiesDS *ds);
uint16_t kvt_PtpV2MgmtPortDsPack(const kvt_PtpMgmtPortDsS *ds, uint8_t *buf, uint16_t bufLen);
uint16_t kvt_PtpV2MgmtPortDsUnpack(const uint8_t *buf, uint16_t bufLen, kvt_PtpMgmtPortDsS *ds);

/* Members of two octets. */
uint16_t kvt_PtpV2MgmtOctetMemberPack(const uint8_t *value, uint8_t *buf, uint16_t bufLen);
uint16_t kvt_PtpV2MgmtOctetMemberUnpack(const uint8_t *buf, uint16_t bufLen, uint8_t *value);
uint16_t kvt_PtpV2MgmtFlagPack(const kvt_BooleanE *flag, uint8_t *buf, uint16_t bufLen);
uint16_t kvt_PtpV2MgmtFlagUnpack(const uint8_t *buf, uint16_t bufLen, kvt_BooleanE *flag);
uint16_t kvt_PtpV2MgmtU16MemberPack(const uint16_t *value, uint8_t *buf, uint16_t bufLen);
uint16_t kvt_PtpV2MgmtU16MemberUnpack(const uint8_t *buf, uint16_t bufLen, uint16_t *value);
uint16_t kvt_PtpV2MgmtVersionNumberPack(const uint16_t *versionNumber, uint8_t *buf, uint16_t bufLen);
uint16_t kvt_PtpV2MgmtVersionNumberUnpack(const uint8_t *buf, uint16_t bufLen, uint16_t *versionNumber);
uint16_t kvt_PtpV2MgmtTimePack(const kvt_TimeStampS *time, uint8_t *buf, uint16_t bufLen);
uint16_t kvt_PtpV2MgmtTimeUnpack(const uint8_t *buf, uint16_t bufLen, kvt_TimeStampS *time);

/* UTC_PROPERTIES, TRACEABILITY_PROPERTIES and TIMESCALE_PROPERTIES carry
 * members of the time properties: the unpacks write only those members. */
uint16_t kvt_PtpV2MgmtUtcPropertiesPack(const kvt_PtpTimePropertiesDS *tp, uint8_t *buf, uint16_t bufLen);
uint16_t kvt_PtpV2MgmtUtcPropertiesUnpack(const uint8_t *buf, uint16_t bufLen, kvt_PtpTimePropertiesDS *tp);
uint16_t kvt_PtpV2MgmtTraceabilityPack(const kvt_PtpTimePropertiesDS *tp, uint8_t *buf, uint16_t bufLen);
uint16_t kvt_PtpV2MgmtTraceabilityUnpack(const uint8_t *buf, uint16_t bufLen, kvt_PtpTimePropertiesDS *tp);
uint16_t kvt_PtpV2MgmtTimescalePack(const kvt_PtpTimePropertiesDS *tp, uint8_t *buf, uint16_t bufLen);
uint16_t kvt_PtpV2MgmtTimescaleUnpack(const uint8_t *buf, uint16_t bufLen, kvt_PtpTimePropertiesDS *tp);

#endif
