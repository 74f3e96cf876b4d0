/* PTP version 2 message codec: wire forms of the header, the bodies and the
 * field types; the message-type table; texts and identity checks. The
 * messages that a stream builds are in kvt_PtpMsgStream.cpp. */
#include "kvt_PtpMsg.h"

#include <array>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_PtpAnnc.h"
#include "kvt_PtpMgmt.h"
#include "kvt_PtpRx.h"
#include "kvt_PtpSyncDelay.h"
#include "kvt_PtpTime.h"
#include "kvt_PtpUtil.h"

namespace {


/* ---- Big-endian access --------------------------------------------------------- */
void put16(uint8_t *p, uint16_t v)
{
    // The shift keeps the high byte and the cast on the next line drops it, so 0x1234 is stored as
    // 0x12, 0x34 whatever the byte order of the host. Writing byte by byte also lets p sit at an
    // odd address.
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint16_t get16(const uint8_t *p)
{
    // Both bytes are promoted to int before the shift, and the largest result, 0xFFFF, fits there,
    // so no cast is needed ahead of the shift as it is in get32.
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t get32(const uint8_t *p)
{
    // Each byte is widened to uint32_t first: shifted as a plain int, a top byte of 0x80 or more
    // would move into the sign bit.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

/* Header offsets. */
constexpr uint32_t OFF_TYPE = 0;
// The offsets count from the first header byte. Bytes 16 to 19, between the 8-byte correction at 8
// and the source identity at 20, have no name here: the packer leaves them zero and the unpacker
// does not read them.
constexpr uint32_t OFF_VERSION = 1;
constexpr uint32_t OFF_LENGTH = 2;
constexpr uint32_t OFF_DOMAIN = 4;
constexpr uint32_t OFF_MINOR_SDO = 5;
constexpr uint32_t OFF_FLAGS = 6;
constexpr uint32_t OFF_CORRECTION = 8;
// Ten bytes, an 8-byte clock identity and a 2-byte port number, which end exactly where the
// sequence number starts at 30.
constexpr uint32_t OFF_SOURCE = 20;
constexpr uint32_t OFF_SEQUENCE = 30;
constexpr uint32_t OFF_CONTROL = 32;
constexpr uint32_t OFF_LOG_INTERVAL = 33;

// Fills rows 4 to 7 so that messageType can index the table directly. The zero minLength is what
// makes kvt_PtpV2MsgRxUnpack refuse these types, and both function pointers are null, so code that
// calls through a row has to test them first.
constexpr kvt_PtpV2MsgTypeDefS RESERVED_ROW = {"RESERVED", 0, 0, 0, nullptr, nullptr};

} // namespace

/* ---- Message-type table ------------------------------------------------------------ */
const kvt_PtpV2MsgTypeDefS kvt_PtpV2MsgTypeTable[KVT_PTP_V2_MSG_TYPE_NUM] = {
    /* kvt_PtpV2HandleSync */
    {"SYNC", 1, 44, 10, kvt_PtpV2MsgTimestampUnpack, kvt_PtpV2HandleSync},
    /* kvt_PtpV2HandleDelayReq */
    {"DELAY REQUEST", 1, 44, 10, kvt_PtpV2MsgTimestampUnpack, kvt_PtpV2HandleDelayReq},
    /* kvt_PtpV2HandlePeerDelayReq */
    {"PEER DELAY REQUEST", 1, 54, 10, kvt_PtpV2MsgTimestampUnpack, kvt_PtpV2HandlePeerDelayReq},
    /* kvt_PtpV2HandlePdelayResp */
    {"PEER DELAY RESPONSE", 1, 54, 20, kvt_PtpV2MsgRespUnpack, kvt_PtpV2HandlePdelayResp},
    RESERVED_ROW,
    RESERVED_ROW,
    RESERVED_ROW,
    RESERVED_ROW,
    /* kvt_PtpV2HandleFollowUp */
    {"FOLLOW UP", 1, 44, 10, kvt_PtpV2MsgTimestampUnpack, kvt_PtpV2HandleFollowUp},
    /* kvt_PtpV2HandleDelayResp */
    {"DELAY RESPONSE", 1, 54, 20, kvt_PtpV2MsgRespUnpack, kvt_PtpV2HandleDelayResp},
    /* kvt_PtpV2HandlePdelayFollowUp */
    {"PEER DELAY FOLLOW UP", 1, 54, 20, kvt_PtpV2MsgRespUnpack, kvt_PtpV2HandlePdelayFollowUp},
    /* kvt_PtpV2handleAnnounce */
    {"ANNOUNCE", 1, 64, 30, kvt_PtpV2MsgAnncUnpack, kvt_PtpV2handleAnnounce},
    /* kvt_PtpV2handleSignaling */
    {"SIGNALING", 0, 48, 10, kvt_PtpV2MsgSignalingUnpack, kvt_PtpV2handleSignaling},
    /* kvt_PtpV2MsgMgmtHandle */
    {"MANAGEMENT", 0, 48, 14, kvt_PtpV2MsgDataMgmtUnpack, kvt_PtpV2MsgMgmtHandle},
};

// The type nibble of a message can hold 0 to 15 while the table has 14 rows, so 14 and 15 end here
// as nullptr. Callers must test for that; types 4 to 7 do return a row, the reserved one. A row's
// minLength must stay at least 34 plus its bodyLength, because kvt_PtpV2MsgRxUnpack relies on it
// to bound the body read.
const kvt_PtpV2MsgTypeDefS *kvt_PtpV2MsgTypeDefGet(uint32_t messageType)
{
    if (messageType >= KVT_PTP_V2_MSG_TYPE_NUM)
        return nullptr;
    return &kvt_PtpV2MsgTypeTable[messageType];
}

// A result of 0 covers two cases: no row at all (14 and above) and a reserved row, whose minLength
// is 0.
uint16_t kvt_PtpV2MsgTypeLengthGet(uint32_t messageType)
{
    const kvt_PtpV2MsgTypeDefS *row = kvt_PtpV2MsgTypeDefGet(messageType);
    return row == nullptr ? 0 : row->minLength;
}

// Reserved types 4 to 7 give "RESERVED" from their row, and "INVALID" is left for values outside
// the table. The text is constant data and must not be freed.
const char *kvt_PtpV2MsgTypeToStr(uint32_t messageType)
{
    const kvt_PtpV2MsgTypeDefS *row = kvt_PtpV2MsgTypeDefGet(messageType);
    return row == nullptr ? "INVALID" : row->name;
}

/* ---- Header ------------------------------------------------------------------------ */
uint16_t kvt_PtpV2MsgHeaderPack(const kvt_PtpV2MsgHeaderS *hdr, uint8_t *buf)
{
    // Both pointers are tested before the buffer is touched, so a 0 result means that buf is
    // unchanged. The buffer size is not passed in: buf must have room for 34 bytes.
    if (hdr == nullptr || buf == nullptr)
        return 0;
    // Clears the bytes that no later line writes, 16 to 19, so that old buffer contents do not go
    // out on the wire. It has to come before the field writes.
    memset(buf, 0, KVT_PTP_V2_HEADER_LEN);
    // Two fields share the byte: majorSdoId 1 with messageType 11 gives 0x1B. The cast cuts a
    // majorSdoId above 15 to its low nibble, and the mask keeps a too large messageType from
    // spilling into the upper one.
    buf[OFF_TYPE] = static_cast<uint8_t>((hdr->majorSdoId << 4) | (hdr->messageType & 0x0F));
    buf[OFF_VERSION] = static_cast<uint8_t>((hdr->minorVersionPTP << 4) | (hdr->versionPTP & 0x0F));
    // The length is written as the caller supplied it, not computed. A caller that learns the size
    // later patches it with kvt_PtpV2MsgLengthSet, as kvt_PtpV2MsgMgmtPack does.
    put16(buf + OFF_LENGTH, hdr->messageLength);
    buf[OFF_DOMAIN] = hdr->domainNumber;
    buf[OFF_MINOR_SDO] = hdr->minorSdoId;
    put16(buf + OFF_FLAGS, hdr->flagField);
    // The high word goes first, which makes the two 32-bit writes one big-endian 64-bit value in
    // bytes 8 to 15.
    put32(buf + OFF_CORRECTION, hdr->correctionField.hi);
    put32(buf + OFF_CORRECTION + 4, hdr->correctionField.lo);
    kvt_PtpV2PortIdentityPack(&hdr->sourcePortIdentity, buf + OFF_SOURCE);
    put16(buf + OFF_SEQUENCE, hdr->sequenceId);
    buf[OFF_CONTROL] = hdr->controlField;
    // The signed interval travels as its two's complement byte: -3 becomes 0xFD, and
    // KVT_PTP_LOG_INTERVAL_NONE becomes 0x7F.
    buf[OFF_LOG_INTERVAL] = static_cast<uint8_t>(hdr->logMessageInterval);
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 4, "kvt_PtpV2MsgHeaderPack: msgType=0x%02x, flag=0x%02x, sequenceId=%u", kvt_W(hdr->messageType),
                 kvt_W(hdr->flagField), kvt_W(hdr->sequenceId));
    // The level is tested here because the dump prints nearly all its lines through
    // kvt_TraceAlways, which takes no level. Without the test every packed header would be dumped.
    if (kvt_TraceLevelGet(KVT_TRACE_MOD_PTP) > 3)
        kvt_PtpV2MsgHeaderDump(hdr, KVT_TRACE_MOD_PTP, 4);
    return KVT_PTP_V2_HEADER_LEN;
}

uint16_t kvt_PtpV2MsgHeaderPackChecked(const kvt_PtpV2MsgHeaderS *hdr, uint8_t *buf)
{
    return kvt_PtpV2MsgHeaderPack(hdr, buf);
}

uint16_t kvt_PtpV2MsgHeaderUnpack(const uint8_t *buf, kvt_PtpV2MsgHeaderS *hdr)
{
    // Only null pointers are caught here. The caller must have made sure that buf holds 34 bytes,
    // as both message unpackers below do before they call.
    if (hdr == nullptr || buf == nullptr)
        return 0;
    // Mirror of the packer's nibble split: 0x1B gives majorSdoId 1 and messageType 11. The
    // resulting type can still be 14 or 15, which the table lookup has to reject.
    hdr->majorSdoId = static_cast<uint8_t>(buf[OFF_TYPE] >> 4);
    hdr->messageType = static_cast<uint8_t>(buf[OFF_TYPE] & 0x0F);
    hdr->minorVersionPTP = static_cast<uint8_t>(buf[OFF_VERSION] >> 4);
    hdr->versionPTP = static_cast<uint8_t>(buf[OFF_VERSION] & 0x0F);
    hdr->messageLength = get16(buf + OFF_LENGTH);
    hdr->domainNumber = buf[OFF_DOMAIN];
    hdr->minorSdoId = buf[OFF_MINOR_SDO];
    hdr->flagField = get16(buf + OFF_FLAGS);
    hdr->correctionField.hi = get32(buf + OFF_CORRECTION);
    hdr->correctionField.lo = get32(buf + OFF_CORRECTION + 4);
    kvt_PtpV2PortIdentityUnpack(buf + OFF_SOURCE, &hdr->sourcePortIdentity);
    hdr->sequenceId = get16(buf + OFF_SEQUENCE);
    hdr->controlField = buf[OFF_CONTROL];
    // The cast to int8_t restores the sign, so that 0xFD reads as -3 and not as 253.
    hdr->logMessageInterval = static_cast<int8_t>(buf[OFF_LOG_INTERVAL]);
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 4, "kvt_PtpV2MsgHeaderUnpack: msgType=0x%02x, flag=0x%02x, sequenceId=%u",
                 kvt_W(hdr->messageType), kvt_W(hdr->flagField), kvt_W(hdr->sequenceId));
    if (kvt_TraceLevelGet(KVT_TRACE_MOD_PTP) > 3)
        kvt_PtpV2MsgHeaderDump(hdr, KVT_TRACE_MOD_PTP, 4);
    return KVT_PTP_V2_HEADER_LEN;
}

// All checks run before msg is written, so on a failure msg keeps its former contents, unlike in
// kvt_PtpV2MsgRxUnpack. The header's messageLength is copied but not compared with length; a
// caller that needs this check has to make it or use the other unpacker.
kvt_StatusE kvt_PtpV2MsgHeaderAndBodyUnpack(const uint8_t *buf, uint16_t length, kvt_PtpV2MsgS *msg)
{
    if (buf == nullptr || msg == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    // The minimum is the size of an Announce, 34 + 30 = 64, and applies to every type. A bare
    // 44-byte Sync is therefore refused here, while kvt_PtpV2MsgRxUnpack accepts it.
    if (length < KVT_PTP_V2_MSG_UNPACK_MIN_LEN)
        return KVT_PARAMETER_INVALID;
    // The type is taken from the raw byte because the header is not unpacked until the checks have
    // passed.
    const uint32_t type = buf[OFF_TYPE] & 0x0Fu;
    const kvt_PtpV2MsgTypeDefS *row = kvt_PtpV2MsgTypeDefGet(type);
    if (row == nullptr)
        return KVT_DATA_ERROR;
    // Ties the body read to the length received. The largest bodyLength in the table is 30, which
    // the 64-byte minimum already covers; the test starts to matter when a row with a longer body
    // is added. The sum is formed in 32 bits and cannot wrap.
    if (static_cast<uint32_t>(KVT_PTP_V2_HEADER_LEN) + row->bodyLength > length)
        return KVT_PARAMETER_INVALID;
    // The zeroing gives a reserved type, which has no unpacker and still returns KVT_OK, an
    // all-zero body. It also clears the union members and bytes that a shorter body does not fill.
    memset(msg, 0, sizeof *msg);
    kvt_PtpV2MsgHeaderUnpack(buf, &msg->header);
    if (row->unpack != nullptr)
        row->unpack(buf + KVT_PTP_V2_HEADER_LEN, &msg->body);
    return KVT_OK;
}

kvt_StatusE kvt_PtpV2MsgRxUnpack(const uint8_t *buf, uint16_t bufLen, kvt_PtpV2MsgS *msg)
{
    if (buf == nullptr || msg == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    // Done ahead of the length check, so that a buffer too short for a header leaves a zeroed msg
    // and not the previous message. A null msg has been turned away above.
    memset(msg, 0, sizeof *msg);
    if (bufLen < KVT_PTP_V2_HEADER_LEN)
        return KVT_PARAMETER_INVALID;
    kvt_PtpV2MsgHeaderUnpack(buf, &msg->header);
    const kvt_PtpV2MsgTypeDefS *row = kvt_PtpV2MsgTypeDefGet(msg->header.messageType);
    // Types 14 and 15 have no row, and types 4 to 7 have a row with minLength 0. Both are unknown
    // to the receive path and give the same error, with the header left in msg.
    if (row == nullptr || row->minLength == 0)
        return KVT_DATA_ERROR;
    // Two bounds in one test. messageLength may be smaller than bufLen, so trailing padding is
    // accepted: a Sync of 44 in a 60-byte buffer passes, while a claimed 61 is refused. The lower
    // bound guarantees the body bytes, since each minLength in use covers 34 plus bodyLength, for
    // example 44 = 34 + 10 for Sync and 48 against 34 + 10 for Signaling.
    if (msg->header.messageLength > bufLen || msg->header.messageLength < row->minLength)
        return KVT_PARAMETER_INVALID;
    // Only the fixed part of the body is decoded. TLVs that follow it in Signaling or Management
    // messages stay in buf, and the caller has to find them there.
    if (row->unpack != nullptr)
        row->unpack(buf + KVT_PTP_V2_HEADER_LEN, &msg->body);
    return KVT_OK;
}

/* ---- Accessors ----------------------------------------------------------------------- */
uint8_t kvt_PtpV2MsgVersionGet(const uint8_t *buf)
{
    // Like the other accessors, this works on the raw packed header and gets no buffer size. The
    // caller must know that the buffer reaches the field, which for the sequence number means 32
    // bytes.
    return buf == nullptr ? 0 : static_cast<uint8_t>(buf[OFF_VERSION] & 0x0F);
}

uint8_t kvt_PtpV2MsgMinorVersionGet(const uint8_t *buf)
{
    return buf == nullptr ? 0 : static_cast<uint8_t>(buf[OFF_VERSION] >> 4);
}

uint16_t kvt_PtpV2MsgLengthGet(const uint8_t *buf)
{
    // A result of 0 can mean a null buffer or a length field that holds 0; the two cannot be told
    // apart.
    return buf == nullptr ? 0 : get16(buf + OFF_LENGTH);
}

void kvt_PtpV2MsgLengthSet(uint16_t length, uint8_t *buf)
{
    // Overwrites bytes 2 and 3 only, so it must run after kvt_PtpV2MsgHeaderPack, which clears the
    // header and writes its own messageLength.
    if (buf != nullptr)
        put16(buf + OFF_LENGTH, length);
}

uint16_t kvt_PtpV2MsgSequenceIdGet(const uint8_t *buf)
{
    return buf == nullptr ? 0 : get16(buf + OFF_SEQUENCE);
}

void kvt_PtpV2MsgSequenceIdSet(uint16_t sequenceId, uint8_t *buf)
{
    if (buf != nullptr)
        put16(buf + OFF_SEQUENCE, sequenceId);
}

uint16_t kvt_PtpV2MsgCorrectionSet(kvt_U64S correctionField, uint8_t *buf)
{
    if (buf == nullptr)
        return 0;
    // Same layout as in the header packer, which allows the correction of an already packed
    // message to be replaced without packing it again.
    put32(buf + OFF_CORRECTION, correctionField.hi);
    put32(buf + OFF_CORRECTION + 4, correctionField.lo);
    return 8;
}

/* ---- Field types ------------------------------------------------------------------------ */
uint16_t kvt_PtpV2TimestampPack(const kvt_TimeStampS *ts, uint8_t *buf)
{
    if (ts == nullptr || buf == nullptr)
        return 0;
    // Seconds are 48 bits on the wire: the low 16 bits of hi in bytes 0 and 1, then the 32 bits of
    // lo. Anything above bit 15 of hi is dropped by the cast. The nanoseconds follow at byte 6,
    // ten bytes in all.
    put16(buf, static_cast<uint16_t>(ts->secondsField.hi));
    put32(buf + 2, ts->secondsField.lo);
    put32(buf + 6, ts->nanosecondsField);
    return KVT_PTP_V2_TIMESTAMP_LEN;
}

uint16_t kvt_PtpV2TimestampUnpack(const uint8_t *buf, kvt_TimeStampS *ts)
{
    if (ts == nullptr || buf == nullptr)
        return 0;
    // Only 16 bits are read into hi, so after an unpack it lies between 0 and 0xFFFF. The
    // nanoseconds are taken as they come, with no check that they are below one second.
    ts->secondsField.hi = get16(buf);
    ts->secondsField.lo = get32(buf + 2);
    ts->nanosecondsField = get32(buf + 6);
    return KVT_PTP_V2_TIMESTAMP_LEN;
}

uint16_t kvt_PtpV2ClockIdentityPack(const uint8_t *identity, uint8_t *buf)
{
    if (identity == nullptr || buf == nullptr)
        return 0;
    memcpy(buf, identity, KVT_PTP_V2_CLOCK_IDENTITY_LEN);
    return KVT_PTP_V2_CLOCK_IDENTITY_LEN;
}

uint16_t kvt_PtpV2ClockIdentityUnpack(const uint8_t *buf, uint8_t *identity)
{
    // An identity is a plain byte string with no byte order, so the copy is the same both ways.
    // The packer takes (source, destination), and here buf is the source.
    return kvt_PtpV2ClockIdentityPack(buf, identity);
}

uint16_t kvt_PtpV2ClockQualityPack(const kvt_PtpClockQualityS *quality, uint8_t *buf)
{
    if (quality == nullptr || buf == nullptr)
        return 0;
    buf[0] = quality->clockClass;
    // The accuracy is one byte on the wire; the cast cuts a wider host value down to its low 8
    // bits.
    buf[1] = static_cast<uint8_t>(quality->clockAccuracy);
    put16(buf + 2, quality->offsetScaledLogVariance);
    return KVT_PTP_V2_CLOCK_QUALITY_LEN;
}

uint16_t kvt_PtpV2ClockQualityUnpack(const uint8_t *buf, kvt_PtpClockQualityS *quality)
{
    if (quality == nullptr || buf == nullptr)
        return 0;
    quality->clockClass = buf[0];
    quality->clockAccuracy = buf[1];
    quality->offsetScaledLogVariance = get16(buf + 2);
    return KVT_PTP_V2_CLOCK_QUALITY_LEN;
}

uint16_t kvt_PtpV2PortIdentityPack(const kvt_PtpPortIdentityS *identity, uint8_t *buf)
{
    if (identity == nullptr || buf == nullptr)
        return 0;
    memcpy(buf, identity->clockIdentity, KVT_PTP_V2_CLOCK_IDENTITY_LEN);
    // The port number follows the 8 identity bytes. Unlike the identity it is a number and needs
    // the byte-order conversion.
    put16(buf + 8, identity->portNumber);
    return KVT_PTP_V2_PORT_IDENTITY_LEN;
}

uint16_t kvt_PtpV2PortIdentityUnpack(const uint8_t *buf, kvt_PtpPortIdentityS *identity)
{
    if (identity == nullptr || buf == nullptr)
        return 0;
    memcpy(identity->clockIdentity, buf, KVT_PTP_V2_CLOCK_IDENTITY_LEN);
    identity->portNumber = get16(buf + 8);
    return KVT_PTP_V2_PORT_IDENTITY_LEN;
}

uint16_t kvt_PtpV2SourcePortIdentityPack(const kvt_PtpPortIdentityS *identity, uint8_t *buf)
{
    // Writes at buf itself and does not add the header offset: for a packed header the caller
    // passes the address of byte 20.
    return kvt_PtpV2PortIdentityPack(identity, buf);
}

uint16_t kvt_PtpV2PortAddressPack(const kvt_PtpPortAddressS *address, uint8_t *buf)
{
    // The length bound protects the copy below, which reads addressLength octets out of the
    // fixed-size addressField. An oversized address is refused and not shortened, and buf stays
    // untouched.
    if (address == nullptr || buf == nullptr || address->addressLength > KVT_PTP_PORT_ADDRESS_FIELD_LEN)
        return 0;
    put16(buf, static_cast<uint16_t>(address->networkProtocol));
    put16(buf + 2, address->addressLength);
    memcpy(buf + 4, address->addressField, address->addressLength);
    // Only the used octets are sent, so the size varies: an address of 4 octets takes 8 bytes and
    // one of 16 takes 20.
    return static_cast<uint16_t>(4 + address->addressLength);
}

uint16_t kvt_PtpV2PortAddressUnpack(const uint8_t *buf, kvt_PtpPortAddressS *address)
{
    if (address == nullptr || buf == nullptr)
        return 0;
    // Two lengths are kept apart. The wire length tells how far the field reaches in the message,
    // and the kept length how much fits in the host structure. With 20 octets on the wire, 16 are
    // stored and addressLength becomes 16, but 24 is returned, so that a caller stepping through
    // the message lands behind the whole field.
    const uint16_t wireLength = get16(buf + 2);
    const uint16_t kept = wireLength < KVT_PTP_PORT_ADDRESS_FIELD_LEN ? wireLength
                                                                      : static_cast<uint16_t>(KVT_PTP_PORT_ADDRESS_FIELD_LEN);
    // Clears the octets past the kept length, so that a short address does not carry remains of an
    // earlier one.
    memset(address, 0, sizeof *address);
    address->networkProtocol = get16(buf);
    address->addressLength = kept;
    memcpy(address->addressField, buf + 4, kept);
    return static_cast<uint16_t>(4 + wireLength);
}

uint16_t kvt_PtpV2PortAddressUnpackBounded(const uint8_t *buf, uint16_t bufLen, kvt_PtpPortAddressS *address)
{
    // The first 4 bytes, protocol and length, must be present before the length can be read at
    // all.
    if (address == nullptr || buf == nullptr || bufLen < 4)
        return 0;
    // Held in 32 bits so that the sum below cannot wrap: a wire length of 65535 gives 65539 and is
    // refused, where a 16-bit sum would give 3 and pass. When the test fails, address has not been
    // written.
    const uint32_t wireLength = get16(buf + 2);
    if (4u + wireLength > bufLen)
        return 0;
    return kvt_PtpV2PortAddressUnpack(buf, address);
}

/* ---- Bodies ---------------------------------------------------------------------------------- */
uint16_t kvt_PtpV2MsgTimestampUnpack(const uint8_t *buf, kvt_PtpV2MsgBodyU *body)
{
    if (buf == nullptr || body == nullptr)
        return 0;
    // One unpacker serves the four types whose body is read as a timestamp alone. A Pdelay_Req is
    // longer, 54 bytes, but its remaining 10 body bytes are not read.
    return kvt_PtpV2TimestampUnpack(buf, &body->timestamp);
}

uint16_t kvt_PtpV2MsgRespUnpack(const uint8_t *buf, kvt_PtpV2MsgBodyU *body)
{
    if (buf == nullptr || body == nullptr)
        return 0;
    kvt_PtpV2TimestampUnpack(buf, &body->resp.timestamp);
    // The requesting port identity starts right behind the 10-byte timestamp. The results of both
    // calls can be ignored, as they return 0 only for null pointers, which are excluded above.
    kvt_PtpV2PortIdentityUnpack(buf + 10, &body->resp.requestingPortIdentity);
    return KVT_PTP_V2_RESP_BODY_LEN;
}

uint16_t kvt_PtpV2MsgRespPack(const kvt_PtpV2MsgRespBodyS *body, uint8_t *buf)
{
    if (buf == nullptr || body == nullptr)
        return 0;
    kvt_PtpV2TimestampPack(&body->timestamp, buf);
    kvt_PtpV2PortIdentityPack(&body->requestingPortIdentity, buf + 10);
    return KVT_PTP_V2_RESP_BODY_LEN;
}

/* Announce body offsets (from the first body byte). */
namespace {
// Follows the 10-byte timestamp and takes bytes 10 and 11. Byte 12 has no name: the unpacker skips
// it and the packer sends it as zero.
constexpr uint32_t ANNC_UTC_OFFSET = 10;
constexpr uint32_t ANNC_PRIORITY1 = 13;
constexpr uint32_t ANNC_QUALITY = 14;
constexpr uint32_t ANNC_PRIORITY2 = 18;
// Eight bytes from 19 to 26, directly followed by the 2-byte step count at 27 and the time source
// at 29, which closes the 30-byte body.
constexpr uint32_t ANNC_GM_IDENTITY = 19;
constexpr uint32_t ANNC_STEPS_REMOVED = 27;
constexpr uint32_t ANNC_TIME_SOURCE = 29;
} // namespace

uint16_t kvt_PtpV2MsgAnncUnpack(const uint8_t *buf, kvt_PtpV2MsgBodyU *body)
{
    if (buf == nullptr || body == nullptr)
        return 0;
    kvt_PtpV2MsgAnncS &a = body->announce;
    kvt_PtpV2TimestampUnpack(buf, &a.originTimestamp);
    // The offset is signed. get16 returns an unsigned value, and the cast turns 0xFFDB back into
    // -37.
    a.currentUtcOffset = static_cast<int16_t>(get16(buf + ANNC_UTC_OFFSET));
    a.grandmasterPriority1 = buf[ANNC_PRIORITY1];
    kvt_PtpV2ClockQualityUnpack(buf + ANNC_QUALITY, &a.grandmasterClockQuality);
    a.grandmasterPriority2 = buf[ANNC_PRIORITY2];
    kvt_PtpV2ClockIdentityUnpack(buf + ANNC_GM_IDENTITY, a.grandmasterIdentity);
    a.stepsRemoved = get16(buf + ANNC_STEPS_REMOVED);
    a.timeSource = buf[ANNC_TIME_SOURCE];
    // The trace treats one bit of the nanoseconds as a sign and masks it out of the printed
    // number. Only the low 32 bits of the seconds are shown, while the stored timestamp keeps both
    // parts.
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "   originTimestamp %c%u.%09u",
                 kvt_W((a.originTimestamp.nanosecondsField & KVT_PTP_TS_SIGN_BIT) ? '-' : ' '),
                 kvt_W(a.originTimestamp.secondsField.lo), kvt_W(a.originTimestamp.nanosecondsField & KVT_PTP_TS_NS_MASK));
    return KVT_PTP_V2_ANNC_BODY_LEN;
}

uint16_t kvt_PtpV2MsgAnncBodyPack(const kvt_PtpV2MsgAnncS *body, uint8_t *buf)
{
    if (buf == nullptr || body == nullptr)
        return 0;
    // Needed for byte 12, which no line below writes; without it the byte would keep what the
    // buffer held before.
    memset(buf, 0, KVT_PTP_V2_ANNC_BODY_LEN);
    kvt_PtpV2TimestampPack(&body->originTimestamp, buf);
    put16(buf + ANNC_UTC_OFFSET, static_cast<uint16_t>(body->currentUtcOffset));
    buf[ANNC_PRIORITY1] = body->grandmasterPriority1;
    kvt_PtpV2ClockQualityPack(&body->grandmasterClockQuality, buf + ANNC_QUALITY);
    buf[ANNC_PRIORITY2] = body->grandmasterPriority2;
    kvt_PtpV2ClockIdentityPack(body->grandmasterIdentity, buf + ANNC_GM_IDENTITY);
    put16(buf + ANNC_STEPS_REMOVED, body->stepsRemoved);
    buf[ANNC_TIME_SOURCE] = body->timeSource;
    return KVT_PTP_V2_ANNC_BODY_LEN;
}

uint16_t kvt_PtpV2MsgSignalingUnpack(const uint8_t *buf, kvt_PtpV2MsgBodyU *body)
{
    if (buf == nullptr || body == nullptr)
        return 0;
    // Signaling has a fixed part of one port identity, so 10 is returned and the TLVs begin at
    // byte 44 of the message.
    return kvt_PtpV2PortIdentityUnpack(buf, &body->signaling.targetPortIdentity);
}

uint16_t kvt_PtpV2MsgDataMgmtUnpack(const uint8_t *buf, kvt_PtpV2MsgBodyU *body)
{
    if (buf == nullptr || body == nullptr)
        return 0;
    kvt_PtpV2MsgMgmtBodyS &m = body->mgmt;
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 5, "kvt_PtpV2MsgDataMgmtUnpack:");
    kvt_PtpV2PortIdentityUnpack(buf, &m.targetPortIdentity);
    kvt_PtpTracePortIdentity(KVT_TRACE_MOD_PTP, 5, "   targetPortIdentity ", &m.targetPortIdentity);
    m.startingBoundaryHops = buf[10];
    m.boundaryHops = buf[11];
    // Only the low nibble carries the action; the upper bits of the byte are discarded. Byte 13 is
    // not read, though it counts in the 14 bytes returned.
    m.actionField = static_cast<uint8_t>(buf[12] & 0x0F);
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 5, "   startingBoundaryHops %u, boundaryHops %u", kvt_W(m.startingBoundaryHops),
                 kvt_W(m.boundaryHops));
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "   action %u", kvt_W(m.actionField));
    return KVT_PTP_V2_MGMT_BODY_LEN;
}

uint16_t kvt_PtpV2MsgDataMgmtPack(const kvt_PtpV2MsgMgmtBodyS *body, uint8_t *buf)
{
    if (buf == nullptr || body == nullptr)
        return 0;
    kvt_PtpV2PortIdentityPack(&body->targetPortIdentity, buf);
    buf[10] = body->startingBoundaryHops;
    buf[11] = body->boundaryHops;
    // Masked on the way out too, so that an action above 15 cannot set the upper bits: 0x12 is
    // sent as 2.
    buf[12] = static_cast<uint8_t>(body->actionField & 0x0F);
    // Written explicitly because this function does not clear the body first and may be called on
    // a buffer with old contents.
    buf[13] = 0;
    return KVT_PTP_V2_MGMT_BODY_LEN;
}

uint16_t kvt_PtpV2MsgMgmtPack(const kvt_PtpV2MsgHeaderS *hdr, const kvt_PtpV2MsgMgmtBodyS *body, uint8_t *buf)
{
    if (buf == nullptr)
        return 0;
    // Without a header the first 34 bytes of buf are left alone, and the body still goes to its
    // place behind them. This lets a caller add the body to a header packed earlier, but then
    // messageLength in that header is not updated.
    if (hdr == nullptr)
        return kvt_PtpV2MsgDataMgmtPack(body, buf + KVT_PTP_V2_HEADER_LEN);
    // The length is summed from what was really packed: 34 + 14 = 48 with a body, 34 + 0 = 34 when
    // body is null. It replaces the messageLength just copied from hdr, which is why it is set
    // last; hdr itself is not changed. A TLV appended later needs the length set again.
    uint16_t length = kvt_PtpV2MsgHeaderPack(hdr, buf);
    length = static_cast<uint16_t>(length + kvt_PtpV2MsgDataMgmtPack(body, buf + KVT_PTP_V2_HEADER_LEN));
    kvt_PtpV2MsgLengthSet(length, buf);
    return length;
}

/* ---- Texts ----------------------------------------------------------------------------------------- */
namespace {

// N is deduced from the array, so the bound follows the list when a name is added, and no separate
// count has to be kept in step.
template <size_t N>
const char *nameOf(const std::array<const char *, N> &names, uint32_t index, const char *invalid)
{
    return index < N ? names[index] : invalid;
}

// The position in the list is the profile number, so new names belong at the end. The stated size
// must match the number of texts: with too few, the remaining entries would be null pointers that
// nameOf returns as if they were names.
constexpr std::array<const char *, 17> profileNames = {
    "DEFAULT PROFILE (E2E)",
    "DEFAULT PROFILE (P2P)",
    "G.8265 (Telecom Frequency)",
    "G.8275.1v1 (Telecom Phase)",
    "G.8275.1v2 (Telecom Phase)",
    "G.8275.2 (Telecom Phase)",
    "C37.238 (Power Profile:2011)",
    "C37.238 (Power Profile:2017)",
    "802.1AS (TSN Profile:2011)",
    "IEC61850-9-3 (Power Utility Automation Profile:2016)",
    "IEC62439-3 L2P2P (Industrial Automation Profile:2016)",
    "IEC62439-3 L3E2E (Industrial Automation Profile:2016)",
    "AES67 (Media Profile 2018)",
    "SMPTE (Broadcast Profile 2019)",
    "AES R16 (Interop Profile Default, AES, SMPTE 2016)",
    "DEFAULT PROFILE (E2E 2019)",
    "DEFAULT PROFILE (P2P 2019)",
};

constexpr std::array<const char *, 9> operStateNames = {
    "UNKNOWN", "DISABLED", "GRANDMASTER", "MASTER", "REPEATER", "PASSIVE", "SLAVE", "LISTENING", "MONITORING",
};

// Follows the numbering of kvt_PtpTlvTypeE, 0 to 12. Larger TLV types, such as 0x8000, get the
// fallback text, so an entry here is needed only to name a type.
constexpr std::array<const char *, 13> tlvTypeNames = {
    "RESERVED",
    "MANAGEMENT",
    "MANAGEMENT_ERROR_STATUS",
    "VENDOR_EXTENSION",
    "REQUEST_UNICAST_TX",
    "GRANT_UNICAST_TX",
    "CANCEL_UNICAST_TX",
    "CANCEL_UNICAST_TX_ACK",
    "PATH_TRACE",
    "ALTERNATE_TIME_OFFSET_INDICATOR",
    "CUMULATIVE_RATE_RATIO",
    "ENHANCED_ACCURACY_METRICS",
    "PAD",
};

constexpr std::array<const char *, 3> streamModeNames = {"USE_BMC", "SLAVE_ONLY", "MASTER_ONLY"};

} // namespace

const char *kvt_PtpProfileIdToStr(uint32_t profile)
{
    return nameOf(profileNames, profile, "INVALID PROFILE");
}

const char *kvt_PtpOperStateToStr(uint32_t state)
{
    return nameOf(operStateNames, state, "INVALID OPERATING STATE");
}

const char *kvt_PtpTlvTypeToStr(uint32_t tlvType)
{
    return nameOf(tlvTypeNames, tlvType, "INVALID TLV TYPE");
}

const char *kvt_PtpStreamModeToStr(uint32_t mode)
{
    return nameOf(streamModeNames, mode, "UNKNOWN STREAM MODE");
}

/* ---- Identity checks ------------------------------------------------------------------------------------ */
kvt_StatusE ClockIdentityCheck(const uint8_t *identity)
{
    if (identity == nullptr)
        return KVT_INVALID_POINTER;
    // Both flags start true and a single differing byte clears them for good. After the loop at
    // most one is still set: 00 00 up to a last byte of 01 clears both and is accepted, while
    // eight bytes of FF leave allOnes.
    bool allZero = true;
    bool allOnes = true;
    for (uint32_t i = 0; i < KVT_PTP_CLOCK_IDENTITY_LEN; ++i) {
        allZero = allZero && identity[i] == 0x00;
        allOnes = allOnes && identity[i] == 0xFF;
    }
    if (allZero) {
        kvt_TraceAlways("ClockIdentityCheck:  ALL-ZEROS\r\n");
        return KVT_PARAMETER_INVALID;
    }
    if (allOnes) {
        kvt_TraceAlways("ClockIdentityCheck:  ALL-ONES\r\n");
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

kvt_StatusE kvt_PtpPortIdentityCheck(const kvt_PtpPortIdentityS *portIdentity)
{
    if (portIdentity == nullptr)
        return KVT_INVALID_POINTER;
    // The clock identity is judged first and its status is passed on unchanged, so the port number
    // is looked at only when the identity is acceptable.
    const kvt_StatusE status = ClockIdentityCheck(portIdentity->clockIdentity);
    if (status != KVT_OK)
        return status;
    // PTP uses port number 0xFFFF as the wildcard for all ports, so it cannot name a single one.
    // Port number 0 is accepted here.
    return portIdentity->portNumber == 0xFFFF ? KVT_PARAMETER_INVALID : KVT_OK;
}

/* ---- Header display -------------------------------------------------------------------------------------- */
void kvt_PtpV2MsgHeaderDump(const kvt_PtpV2MsgHeaderS *hdr, kvt_TraceModIdT modId, kvt_TraceLevelT level)
{
    if (hdr == nullptr)
        return;
    // modId and level do not filter these lines; they are handed on only to the port identity
    // trace below. Callers decide beforehand whether to dump, as kvt_PtpV2MsgHeaderTrace and the
    // header codec do.
    kvt_TraceAlways("   messageType 0x%x", kvt_W(hdr->messageType));
    kvt_TraceAlways("   transportSpecific/majorSdoId 0x%x", kvt_W(hdr->majorSdoId));
    kvt_TraceAlways("   minorVersionPTP %d", kvt_W(hdr->minorVersionPTP));
    kvt_TraceAlways("   versionPTP %d", kvt_W(hdr->versionPTP));
    kvt_TraceAlways("   messageLength %d", kvt_W(hdr->messageLength));
    kvt_TraceAlways("   domainNumber %d", kvt_W(hdr->domainNumber));
    kvt_TraceAlways("   minorSdoId 0x%02x", kvt_W(hdr->minorSdoId));
    kvt_TraceAlways("   flagField 0x%04x", kvt_W(hdr->flagField));
    kvt_TraceAlways("   correctionField 0x%04X%04X", kvt_W(hdr->correctionField.hi), kvt_W(hdr->correctionField.lo));
    kvt_PtpTracePortIdentity(modId, level, "   sourcePortIdentity ", &hdr->sourcePortIdentity);
    kvt_TraceAlways("   sequenceId %d", kvt_W(hdr->sequenceId));
    kvt_TraceAlways("   logMessageInterval %d", kvt_W(hdr->logMessageInterval));
}

void kvt_PtpV2MsgHeaderTrace(const kvt_PtpV2MsgHeaderS *hdr, kvt_TraceModIdT modId, kvt_TraceLevelT level)
{
    // The gate for callers with their own module and level. It asks about the console setting,
    // whereas the header pack and unpack functions compare the module's trace level themselves.
    if (kvt_PtpTraceConsoleOn(modId, level))
        kvt_PtpV2MsgHeaderDump(hdr, modId, level);
}
