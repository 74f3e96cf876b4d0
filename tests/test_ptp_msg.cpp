/* PTP message codec: golden byte vectors of the header, every field type
 * and every message type, packed and unpacked; the message-type table; the
 * refusals of NULL pointers and of lengths and indexes taken from a message;
 * the name texts. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kvt_PtpMsg.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ID_A and ID_B share no byte at the same position. In the whole-message cases the header carries
// ID_A and the bodies carry ID_B, so a codec that mixes up the source port identity with a
// requesting, target or grandmaster identity fails the comparison.
const kvt_PtpClockIdentityT ID_A = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
const kvt_PtpClockIdentityT ID_B = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17};

// The array parameter decays to a pointer, so the compiler does not check its size: id must point
// to at least 8 readable bytes, because the copy length is fixed.
kvt_PtpPortIdentityS portId(const kvt_PtpClockIdentityT id, uint16_t number)
{
    kvt_PtpPortIdentityS p{};
    memcpy(p.clockIdentity, id, 8);
    p.portNumber = number;
    return p;
}

// hi and lo are the two halves of the seconds count. Only the low 16 bits of hi have room on the
// wire, since the packed timestamp is 6 octets of seconds followed by 4 of nanoseconds.
kvt_TimeStampS ts(uint32_t hi, uint32_t lo, uint32_t ns)
{
    return kvt_TimeStampS{{hi, lo}, ns};
}

/* A header with a different value in every field. */
kvt_PtpV2MsgHeaderS goldenHeader(uint8_t type, uint16_t length)
{
    kvt_PtpV2MsgHeaderS h{};
    // majorSdoId and messageType share byte 0, the sdoId part in the high nibble. With 0xA and
    // Announce (11) the byte is 0xAB, so type has to stay within 0 to 15 for goldenHeaderBytes to
    // agree with this header.
    h.majorSdoId = 0xA;
    h.messageType = type;
    h.minorVersionPTP = 1;
    h.versionPTP = 2;
    h.messageLength = length;
    h.domainNumber = 0x18;
    h.minorSdoId = 0x5B;
    h.flagField = 0x0604;
    h.correctionField = {0x00000001, 0x00000002};
    h.sourcePortIdentity = portId(ID_A, 0x0102);
    h.sequenceId = 0x1234;
    h.controlField = 0;
    // A negative value proves that the signed octet survives both directions: -3 is 256 - 3 = 253,
    // which is the 0xFD that ends the golden bytes.
    h.logMessageInterval = -3;
    return h;
}

/* Its 34 bytes. */
Bytes goldenHeaderBytes(uint8_t type, uint16_t length)
{
    // Written out by hand instead of being produced by the packer, so that an error shared by pack
    // and unpack still shows. Multi-byte fields are big-endian: length 64 gives 0x00 0x40. Bytes
    // 16 to 19 are messageTypeSpecific, 20 to 29 the source port identity, 30 and 31 the
    // sequenceId. Any change to goldenHeader must be repeated here.
    return {static_cast<uint8_t>(0xA0 | type), 0x12, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
            0x18, 0x5B, 0x06, 0x04,
            0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,
            0x00, 0x00, 0x00, 0x00,
            0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x01, 0x02,
            0x12, 0x34, 0x00, 0xFD};
}

// Compares field by field, so struct padding cannot matter and a failure names the field that
// differs. EXPECT is used instead of ASSERT, so one run reports every mismatch. A field added to
// the header struct needs a line here, or the round-trip tests will not notice it.
void expectHeaderEq(const kvt_PtpV2MsgHeaderS &a, const kvt_PtpV2MsgHeaderS &b)
{
    EXPECT_EQ(a.majorSdoId, b.majorSdoId);
    EXPECT_EQ(a.messageType, b.messageType);
    EXPECT_EQ(a.minorVersionPTP, b.minorVersionPTP);
    EXPECT_EQ(a.versionPTP, b.versionPTP);
    EXPECT_EQ(a.messageLength, b.messageLength);
    EXPECT_EQ(a.domainNumber, b.domainNumber);
    EXPECT_EQ(a.minorSdoId, b.minorSdoId);
    EXPECT_EQ(a.flagField, b.flagField);
    EXPECT_EQ(a.correctionField.hi, b.correctionField.hi);
    EXPECT_EQ(a.correctionField.lo, b.correctionField.lo);
    // The clock identity is a raw octet array, so its content is compared with memcmp; comparing
    // the array names would compare addresses.
    EXPECT_EQ(0, memcmp(a.sourcePortIdentity.clockIdentity, b.sourcePortIdentity.clockIdentity, 8));
    EXPECT_EQ(a.sourcePortIdentity.portNumber, b.sourcePortIdentity.portNumber);
    EXPECT_EQ(a.sequenceId, b.sequenceId);
    EXPECT_EQ(a.controlField, b.controlField);
    EXPECT_EQ(a.logMessageInterval, b.logMessageInterval);
}

void expectTsEq(const kvt_TimeStampS &a, const kvt_TimeStampS &b)
{
    EXPECT_EQ(a.secondsField.hi, b.secondsField.hi);
    EXPECT_EQ(a.secondsField.lo, b.secondsField.lo);
    EXPECT_EQ(a.nanosecondsField, b.nanosecondsField);
}

void expectPortIdEq(const kvt_PtpPortIdentityS &a, const kvt_PtpPortIdentityS &b)
{
    EXPECT_EQ(0, memcmp(a.clockIdentity, b.clockIdentity, 8));
    EXPECT_EQ(a.portNumber, b.portNumber);
}

} // namespace

/* ---- Header ------------------------------------------------------------------------- */

TEST(PtpMsgHeader, PacksEveryFieldToItsGoldenBytes)
{
    // The buffer is longer than the 34-byte header and filled with 0xEE, a value the golden header
    // does not contain. An untouched byte inside the header then breaks the golden comparison, and
    // byte 34 shows whether the packer wrote too far.
    uint8_t buf[40];
    memset(buf, 0xEE, sizeof buf);
    const kvt_PtpV2MsgHeaderS h = goldenHeader(KVT_PTP_V2_MSG_ANNOUNCE, 64);
    ASSERT_EQ(kvt_PtpV2MsgHeaderPack(&h, buf), 34);
    EXPECT_EQ(Bytes(buf, buf + 34), goldenHeaderBytes(KVT_PTP_V2_MSG_ANNOUNCE, 64));
    EXPECT_EQ(buf[34], 0xEE) << "nothing written past the header";
}

TEST(PtpMsgHeader, UnpacksGoldenBytesAndIgnoresMessageTypeSpecific)
{
    // A 44-byte length is the header plus the 10-byte Sync timestamp, but only the header's own 34
    // bytes are supplied here. The header unpacker must therefore not read on to the length that
    // the message claims.
    Bytes b = goldenHeaderBytes(KVT_PTP_V2_MSG_SYNC, 44);
    b[16] = 0xDE; /* messageTypeSpecific: ignored on receipt */
    b[19] = 0xAD;
    kvt_PtpV2MsgHeaderS h{};
    ASSERT_EQ(kvt_PtpV2MsgHeaderUnpack(b.data(), &h), 34);
    expectHeaderEq(h, goldenHeader(KVT_PTP_V2_MSG_SYNC, 44));
    // The 12-bit sdoId is joined from two places in the header: 0xA from the high nibble of byte 0
    // and 0x5B from byte 5, giving 0xA5B.
    EXPECT_EQ(kvt_PtpV2MsgSdoIdGet(h), 0xA5B);
}

// Each case starts from an all-zero header, sets one field or a few through a captureless lambda,
// and names the offset and bytes where the result must appear. This pins down the position of a
// field, while the trip back through the unpacker shows that no neighbour was disturbed.
TEST(PtpMsgHeader, FieldEdgeValues)
{
    struct Case {
        const char *what;
        void (*set)(kvt_PtpV2MsgHeaderS &);
        size_t offset;
        Bytes bytes;
    };
    // The negative correction is the 64-bit value -65536, split into hi 0xFFFFFFFF and lo
    // 0xFFFF0000. PTP counts corrections in units of 1/65536 nanosecond, so it stands for -1 ns.
    // The interval -7 becomes 256 - 7 = 249, or 0xF9.
    const Case cases[] = {
        {"sdoId 0xA5B", [](kvt_PtpV2MsgHeaderS &h) { h.majorSdoId = 0xA; h.minorSdoId = 0x5B; h.messageType = 9; }, 0,
         {0xA9}},
        {"minorSdoId in byte 5", [](kvt_PtpV2MsgHeaderS &h) { h.minorSdoId = 0x5B; }, 5, {0x5B}},
        {"correction hi 1 lo 2", [](kvt_PtpV2MsgHeaderS &h) { h.correctionField = {1, 2}; }, 8,
         {0, 0, 0, 1, 0, 0, 0, 2}},
        {"negative correction", [](kvt_PtpV2MsgHeaderS &h) { h.correctionField = {0xFFFFFFFF, 0xFFFF0000}; }, 8,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
        {"logMessageInterval 127", [](kvt_PtpV2MsgHeaderS &h) { h.logMessageInterval = 127; }, 33, {0x7F}},
        {"logMessageInterval -7", [](kvt_PtpV2MsgHeaderS &h) { h.logMessageInterval = -7; }, 33, {0xF9}},
        {"flags unicast two-step", [](kvt_PtpV2MsgHeaderS &h) { h.flagField = 0x0600; }, 6, {0x06, 0x00}},
        {"all Announce flags", [](kvt_PtpV2MsgHeaderS &h) { h.flagField = 0x007F; }, 6, {0x00, 0x7F}},
        {"version nibbles", [](kvt_PtpV2MsgHeaderS &h) { h.minorVersionPTP = 1; h.versionPTP = 2; }, 1, {0x12}},
        {"sequenceId 65535", [](kvt_PtpV2MsgHeaderS &h) { h.sequenceId = 0xFFFF; }, 30, {0xFF, 0xFF}},
        {"portNumber 0xFFFF", [](kvt_PtpV2MsgHeaderS &h) { h.sourcePortIdentity.portNumber = 0xFFFF; }, 28,
         {0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kvt_PtpV2MsgHeaderS h{};
        c.set(h);
        uint8_t buf[34];
        ASSERT_EQ(kvt_PtpV2MsgHeaderPack(&h, buf), 34);
        // Only as many bytes as the case lists are compared, starting at its offset; the remaining
        // bytes are covered by the round trip below.
        EXPECT_EQ(Bytes(buf + c.offset, buf + c.offset + c.bytes.size()), c.bytes);
        EXPECT_EQ(Bytes(buf + 16, buf + 20), Bytes(4, 0)) << "messageTypeSpecific sent as zero";
        // The unpack target is a fresh zeroed header, so a field the unpacker forgets reads as 0
        // and differs from any value the case has set.
        kvt_PtpV2MsgHeaderS back{};
        ASSERT_EQ(kvt_PtpV2MsgHeaderUnpack(buf, &back), 34);
        expectHeaderEq(back, h);
    }
}

// Zero doubles as the failure result because a successful header pack or unpack returns 34. Each
// pointer is tested as NULL while the other one is valid, so a check on just one of them is not
// enough to pass.
TEST(PtpMsgHeader, NullPointersGiveZero)
{
    kvt_PtpV2MsgHeaderS h{};
    uint8_t buf[34] = {};
    EXPECT_EQ(kvt_PtpV2MsgHeaderPack(nullptr, buf), 0);
    EXPECT_EQ(kvt_PtpV2MsgHeaderPack(&h, nullptr), 0);
    EXPECT_EQ(kvt_PtpV2MsgHeaderPackChecked(nullptr, buf), 0);
    EXPECT_EQ(kvt_PtpV2MsgHeaderPackChecked(&h, nullptr), 0);
    EXPECT_EQ(kvt_PtpV2MsgHeaderUnpack(nullptr, &h), 0);
    EXPECT_EQ(kvt_PtpV2MsgHeaderUnpack(buf, nullptr), 0);
}

TEST(PtpMsgHeader, AccessorsOnAPackedHeader)
{
    // The accessors work directly on wire bytes, without unpacking the header first. Byte 1 is
    // 0x12: the version is its low nibble, 2, and the minor version its high nibble, 1.
    Bytes b = goldenHeaderBytes(KVT_PTP_V2_MSG_SYNC, 44);
    EXPECT_EQ(kvt_PtpV2MsgVersionGet(b.data()), 2);
    EXPECT_EQ(kvt_PtpV2MsgMinorVersionGet(b.data()), 1);
    EXPECT_EQ(kvt_PtpV2MsgLengthGet(b.data()), 44);
    EXPECT_EQ(kvt_PtpV2MsgSequenceIdGet(b.data()), 0x1234);
    // The setters take the value first and the buffer second. Values with two different octets are
    // used, so swapped byte order would show in the slices compared below.
    kvt_PtpV2MsgLengthSet(0x0102, b.data());
    kvt_PtpV2MsgSequenceIdSet(0xBEEF, b.data());
    EXPECT_EQ(kvt_PtpV2MsgCorrectionSet({0x11223344, 0x55667788}, b.data()), 8);
    EXPECT_EQ(Bytes(b.begin() + 2, b.begin() + 4), (Bytes{0x01, 0x02}));
    EXPECT_EQ(Bytes(b.begin() + 30, b.begin() + 32), (Bytes{0xBE, 0xEF}));
    EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 16), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    /* NULL buffer: nothing written, getters 0. */
    EXPECT_EQ(kvt_PtpV2MsgVersionGet(nullptr), 0);
    EXPECT_EQ(kvt_PtpV2MsgMinorVersionGet(nullptr), 0);
    EXPECT_EQ(kvt_PtpV2MsgLengthGet(nullptr), 0);
    EXPECT_EQ(kvt_PtpV2MsgSequenceIdGet(nullptr), 0);
    // The results of these two setters are not examined, so the test for them is simply that a
    // NULL buffer does not crash. The correction setter reports a byte count, 8 or 0, and can be
    // compared.
    kvt_PtpV2MsgLengthSet(1, nullptr);
    kvt_PtpV2MsgSequenceIdSet(1, nullptr);
    EXPECT_EQ(kvt_PtpV2MsgCorrectionSet({1, 1}, nullptr), 0);
}

/* ---- Field types ---------------------------------------------------------------------- */

TEST(PtpMsgFields, GoldenVectorsBothWays)
{
    /* Timestamp: 0x0001_0000_0002 s and 3 ns. */
    {
        // The seconds are 1 * 2^32 + 2 = 4294967298. A codec that drops the upper 16 bits would
        // pack or return 2, which this vector exposes.
        const kvt_TimeStampS t = ts(0x0001, 0x00000002, 3);
        const Bytes golden = {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03};
        uint8_t buf[10];
        EXPECT_EQ(kvt_PtpV2TimestampPack(&t, buf), 10);
        EXPECT_EQ(Bytes(buf, buf + 10), golden);
        kvt_TimeStampS back{};
        EXPECT_EQ(kvt_PtpV2TimestampUnpack(golden.data(), &back), 10);
        expectTsEq(back, t);
    }
    /* ClockIdentity: copied as it is. */
    {
        uint8_t buf[8];
        EXPECT_EQ(kvt_PtpV2ClockIdentityPack(ID_B, buf), 8);
        EXPECT_EQ(Bytes(buf, buf + 8), Bytes(ID_B, ID_B + 8));
        uint8_t back[8] = {};
        // Unpacks the bytes that were just packed, which the line before has already compared with
        // ID_B, so no separate golden vector is needed.
        EXPECT_EQ(kvt_PtpV2ClockIdentityUnpack(buf, back), 8);
        EXPECT_EQ(0, memcmp(back, ID_B, 8));
    }
    /* PortIdentity and the source port identity form. */
    {
        const kvt_PtpPortIdentityS p = portId(ID_B, 0xABCD);
        Bytes golden(ID_B, ID_B + 8);
        golden.push_back(0xAB);
        golden.push_back(0xCD);
        uint8_t buf[10];
        EXPECT_EQ(kvt_PtpV2PortIdentityPack(&p, buf), 10);
        EXPECT_EQ(Bytes(buf, buf + 10), golden);
        // The buffer already holds the right answer from the first packer. Clearing it makes sure
        // the second packer is judged on its own output.
        memset(buf, 0, sizeof buf);
        EXPECT_EQ(kvt_PtpV2SourcePortIdentityPack(&p, buf), 10);
        EXPECT_EQ(Bytes(buf, buf + 10), golden);
        kvt_PtpPortIdentityS back{};
        EXPECT_EQ(kvt_PtpV2PortIdentityUnpack(golden.data(), &back), 10);
        expectPortIdEq(back, p);
    }
    /* ClockQuality: the 32-bit accuracy travels as one byte. */
    {
        // Here 0x21 fits in the single octet the wire has for it. The expected return value 4 is
        // the sum of 1 octet of class, 1 of accuracy and 2 of variance.
        const kvt_PtpClockQualityS q{6, 0x21, 0x4E5D};
        const Bytes golden = {0x06, 0x21, 0x4E, 0x5D};
        uint8_t buf[4];
        EXPECT_EQ(kvt_PtpV2ClockQualityPack(&q, buf), 4);
        EXPECT_EQ(Bytes(buf, buf + 4), golden);
        kvt_PtpClockQualityS back{};
        EXPECT_EQ(kvt_PtpV2ClockQualityUnpack(golden.data(), &back), 4);
        EXPECT_EQ(back.clockClass, 6);
        EXPECT_EQ(back.clockAccuracy, 0x21u);
        EXPECT_EQ(back.offsetScaledLogVariance, 0x4E5D);
    }
    /* PortAddress: UDP/IPv4 192.0.2.7. */
    {
        // The size of a packed port address varies: 2 octets of protocol, 2 of length, then
        // addressLength octets. Here that is 4 + 4 = 8, so the rest of the 20-byte buffer is
        // neither counted nor compared.
        kvt_PtpPortAddressS a{};
        a.networkProtocol = 1;
        a.addressLength = 4;
        const uint8_t ip[4] = {192, 0, 2, 7};
        memcpy(a.addressField, ip, 4);
        const Bytes golden = {0x00, 0x01, 0x00, 0x04, 192, 0, 2, 7};
        uint8_t buf[20];
        EXPECT_EQ(kvt_PtpV2PortAddressPack(&a, buf), 8);
        EXPECT_EQ(Bytes(buf, buf + 8), golden);
        kvt_PtpPortAddressS back{};
        EXPECT_EQ(kvt_PtpV2PortAddressUnpack(golden.data(), &back), 8);
        EXPECT_EQ(back.networkProtocol, 1u);
        EXPECT_EQ(back.addressLength, 4);
        EXPECT_EQ(0, memcmp(back.addressField, ip, 4));
    }
}

TEST(PtpMsgFields, PortAddressLengthsAreBounded)
{
    /* A wire address of 20 octets: 16 kept, the rest of the field zero, 24 reported. */
    Bytes wire = {0x00, 0x02, 0x00, 20};
    // The octets run from 0x40 to 0x53, each one different, so a shifted or truncated copy can be
    // told from a correct one.
    for (int i = 0; i < 20; ++i)
        wire.push_back(static_cast<uint8_t>(0x40 + i));
    kvt_PtpPortAddressS back{};
    // Filling the target with 0xAA first makes any octet that unpack leaves alone differ from the
    // expected 0x40 to 0x4F.
    memset(&back, 0xAA, sizeof back);
    // Two lengths have to be kept apart. The return value is the space used on the wire, 4 + 20 =
    // 24, which a caller needs to step over the whole address; addressLength is what was stored,
    // cut to 16.
    EXPECT_EQ(kvt_PtpV2PortAddressUnpack(wire.data(), &back), 24);
    EXPECT_EQ(back.addressLength, 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(back.addressField[i], 0x40 + i);
    /* The bounded form refuses a length that runs past the buffer. */
    EXPECT_EQ(kvt_PtpV2PortAddressUnpackBounded(wire.data(), static_cast<uint16_t>(wire.size()), &back), 24);
    // With 23 bytes the 4-octet prefix can be read, but the claimed 20 octets end at 24, one too
    // many. With 3 bytes even the length field is incomplete, so the refusal must come before that
    // field is read.
    EXPECT_EQ(kvt_PtpV2PortAddressUnpackBounded(wire.data(), 23, &back), 0);
    EXPECT_EQ(kvt_PtpV2PortAddressUnpackBounded(wire.data(), 3, &back), 0);
    /* Pack refuses an address longer than 16 octets. */
    kvt_PtpPortAddressS tooLong{};
    tooLong.networkProtocol = 2;
    // 17 is the first length beyond the 16-octet limit. Unpack shortens a long address, whereas
    // pack refuses it and returns 0, so a caller of pack must treat 0 as nothing packed.
    tooLong.addressLength = 17;
    uint8_t buf[40];
    EXPECT_EQ(kvt_PtpV2PortAddressPack(&tooLong, buf), 0);
}

// Covers the field codecs and the body codecs together, since they share one convention: a byte
// count on success and 0 when a pointer is NULL. The same body unpackers are exercised with valid
// pointers in UnpackersReportTheBytesTheyRead.
TEST(PtpMsgFields, NullPointersGiveZero)
{
    uint8_t buf[32] = {};
    kvt_TimeStampS t{};
    kvt_PtpClockQualityS q{};
    kvt_PtpPortIdentityS p{};
    kvt_PtpPortAddressS a{};
    EXPECT_EQ(kvt_PtpV2TimestampPack(nullptr, buf), 0);
    EXPECT_EQ(kvt_PtpV2TimestampUnpack(nullptr, &t), 0);
    EXPECT_EQ(kvt_PtpV2TimestampUnpack(buf, nullptr), 0);
    EXPECT_EQ(kvt_PtpV2ClockIdentityPack(nullptr, buf), 0);
    EXPECT_EQ(kvt_PtpV2ClockIdentityUnpack(buf, nullptr), 0);
    EXPECT_EQ(kvt_PtpV2ClockQualityPack(&q, nullptr), 0);
    EXPECT_EQ(kvt_PtpV2ClockQualityUnpack(nullptr, &q), 0);
    EXPECT_EQ(kvt_PtpV2PortIdentityPack(nullptr, buf), 0);
    EXPECT_EQ(kvt_PtpV2PortIdentityUnpack(buf, nullptr), 0);
    EXPECT_EQ(kvt_PtpV2PortAddressPack(&a, nullptr), 0);
    EXPECT_EQ(kvt_PtpV2PortAddressUnpack(nullptr, &a), 0);
    EXPECT_EQ(kvt_PtpV2MsgTimestampUnpack(nullptr, nullptr), 0);
    EXPECT_EQ(kvt_PtpV2MsgRespUnpack(buf, nullptr), 0);
    EXPECT_EQ(kvt_PtpV2MsgAnncUnpack(nullptr, nullptr), 0);
    EXPECT_EQ(kvt_PtpV2MsgSignalingUnpack(nullptr, nullptr), 0);
    EXPECT_EQ(kvt_PtpV2MsgDataMgmtUnpack(buf, nullptr), 0);
    EXPECT_EQ(kvt_PtpV2MsgAnncBodyPack(nullptr, buf), 0);
    EXPECT_EQ(kvt_PtpV2MsgDataMgmtPack(nullptr, buf), 0);
    EXPECT_EQ(kvt_PtpV2MsgRespPack(nullptr, buf), 0);
    (void)p;
}

/* ---- Whole messages: one golden vector per message type ----------------------------------- */
namespace {

// One message described twice: msg in decoded form, and body with trailer as the bytes expected on
// the wire. The body member that is filled must be the one belonging to header.messageType,
// because packCase and the unpack test choose the member by that type.
struct MsgCase {
    const char *name;
    kvt_PtpV2MsgS msg;  /* what the message holds */
    Bytes body;         /* the golden bytes after the header */
    Bytes trailer;      /* bytes after the body (TLVs of Signaling and Management) */
};

// Builds one case for each of the ten defined message types. For every case the length passed to
// add must equal 34 plus the body size plus the trailer size; packCase sizes its output from that
// length alone.
std::vector<MsgCase> allTypes()
{
    std::vector<MsgCase> cases;
    // The fraction 123456789 is 0x075BCD15, which gives the last four bytes of tBytes. The seconds
    // use both halves, 0x0001 and 0x5F3E2D1C, to fill all six octets.
    const kvt_TimeStampS t = ts(0x0001, 0x5F3E2D1C, 123456789);
    const Bytes tBytes = {0x00, 0x01, 0x5F, 0x3E, 0x2D, 0x1C, 0x07, 0x5B, 0xCD, 0x15};
    const kvt_PtpPortIdentityS req = portId(ID_B, 7);
    Bytes reqBytes(ID_B, ID_B + 8);
    reqBytes.push_back(0x00);
    reqBytes.push_back(0x07);

    // Stores a case and returns a pointer to it, so that the caller can fill in the decoded body.
    // The pointer is good only until the next add: push_back may move the vector's elements, so
    // each caller finishes with its pointer before adding another case.
    auto add = [&](const char *name, uint8_t type, uint16_t length, Bytes body, Bytes trailer = {}) {
        MsgCase c{name, {}, std::move(body), std::move(trailer)};
        c.msg.header = goldenHeader(type, length);
        cases.push_back(c);
        return &cases.back();
    };
    add("Sync", KVT_PTP_V2_MSG_SYNC, 44, tBytes)->msg.body.timestamp = t;
    add("Delay_Req", KVT_PTP_V2_MSG_DELAY_REQ, 44, tBytes)->msg.body.timestamp = t;
    {
        // Pdelay_Req pads its timestamp with 10 zero octets, which makes it as long as the
        // response messages: 34 + 10 + 10 = 54. The decoded form has only the timestamp.
        Bytes b = tBytes;
        b.insert(b.end(), 10, 0);
        add("Pdelay_Req", KVT_PTP_V2_MSG_PDELAY_REQ, 54, b)->msg.body.timestamp = t;
    }
    // These three types share one body layout, a timestamp followed by the requesting port
    // identity: 10 + 10 = 20 octets, hence length 54.
    for (auto [name, type] : {std::pair{"Pdelay_Resp", KVT_PTP_V2_MSG_PDELAY_RESP},
                              std::pair{"Delay_Resp", KVT_PTP_V2_MSG_DELAY_RESP},
                              std::pair{"Pdelay_Resp_Follow_Up", KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP}}) {
        Bytes b = tBytes;
        b.insert(b.end(), reqBytes.begin(), reqBytes.end());
        MsgCase *c = add(name, static_cast<uint8_t>(type), 54, b);
        c->msg.body.resp.timestamp = t;
        c->msg.body.resp.requestingPortIdentity = req;
    }
    add("Follow_Up", KVT_PTP_V2_MSG_FOLLOW_UP, 44, tBytes)->msg.body.timestamp = t;
    {
        Bytes b = tBytes;
        const Bytes rest = {0x00, 0x25,             /* currentUtcOffset 37 */
                            0x00,                   /* reserved */
                            0x80,                   /* priority1 128 */
                            0x06, 0x21, 0x4E, 0x5D, /* clockQuality */
                            0x7F};                  /* priority2 127 */
        // The Announce body adds up to 10 for the timestamp, 9 for this block, 8 for the identity,
        // 2 for stepsRemoved and 1 for timeSource. That is 30, and with the header 64.
        b.insert(b.end(), rest.begin(), rest.end());
        b.insert(b.end(), ID_B, ID_B + 8);
        b.push_back(0x00);
        b.push_back(0x02); /* stepsRemoved 2 */
        b.push_back(0x20); /* timeSource GPS */
        MsgCase *c = add("Announce", KVT_PTP_V2_MSG_ANNOUNCE, 64, b);
        kvt_PtpV2MsgAnncS &a = c->msg.body.announce;
        // These values must mirror the bytes above one by one. The reserved octet has no
        // counterpart here, as the packer has to supply its zero itself.
        a.originTimestamp = t;
        a.currentUtcOffset = 37;
        a.grandmasterPriority1 = 128;
        a.grandmasterClockQuality = {6, 0x21, 0x4E5D};
        a.grandmasterPriority2 = 127;
        memcpy(a.grandmasterIdentity, ID_B, 8);
        a.stepsRemoved = 2;
        a.timeSource = 0x20;
    }
    {
        /* CANCEL_UNICAST_TRANSMISSION of Sync. */
        MsgCase *c = add("Signaling", KVT_PTP_V2_MSG_SIGNALING, 50, reqBytes, {0x00, 0x06, 0x00, 0x02, 0x00, 0x00});
        // The length 50 is 34 + 10 + 6: header, target port identity and one TLV with a 2-octet
        // value. The TLV exists only as trailer bytes, since the decoded form checked here is just
        // the target identity.
        c->msg.body.signaling.targetPortIdentity = req;
    }
    {
        // A Management body is the 10-octet target identity plus 4 octets for the two hop counts,
        // the action and a reserved zero. With the 6-octet TLV the message is 34 + 14 + 6 = 54
        // bytes.
        Bytes b = reqBytes;
        b.push_back(3);    /* startingBoundaryHops */
        b.push_back(2);    /* boundaryHops */
        b.push_back(0x01); /* action SET */
        b.push_back(0x00);
        /* MANAGEMENT TLV, NULL_PTP_MANAGEMENT. */
        MsgCase *c = add("Management", KVT_PTP_V2_MSG_MANAGEMENT, 54, b, {0x00, 0x01, 0x00, 0x02, 0x00, 0x00});
        c->msg.body.mgmt.targetPortIdentity = req;
        c->msg.body.mgmt.startingBoundaryHops = 3;
        c->msg.body.mgmt.boundaryHops = 2;
        c->msg.body.mgmt.actionField = 1;
    }
    return cases;
}

/* Packs a case with the codec's packers. */
Bytes packCase(const MsgCase &c)
{
    // The zero fill matters: for Pdelay_Req the timestamp packer writes 10 of the 20 body octets,
    // and the remaining zeros come from here. The size is messageLength, which must be at least 34
    // for the header pack to stay inside the vector.
    Bytes out(c.msg.header.messageLength, 0);
    EXPECT_EQ(kvt_PtpV2MsgHeaderPack(&c.msg.header, out.data()), 34);
    uint8_t *body = out.data() + 34;
    switch (c.msg.header.messageType) {
    case KVT_PTP_V2_MSG_SYNC:
    case KVT_PTP_V2_MSG_DELAY_REQ:
    case KVT_PTP_V2_MSG_PDELAY_REQ:
    case KVT_PTP_V2_MSG_FOLLOW_UP:
        EXPECT_EQ(kvt_PtpV2TimestampPack(&c.msg.body.timestamp, body), 10);
        break;
    case KVT_PTP_V2_MSG_PDELAY_RESP:
    case KVT_PTP_V2_MSG_DELAY_RESP:
    case KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP:
        EXPECT_EQ(kvt_PtpV2MsgRespPack(&c.msg.body.resp, body), 20);
        break;
    case KVT_PTP_V2_MSG_ANNOUNCE:
        EXPECT_EQ(kvt_PtpV2MsgAnncBodyPack(&c.msg.body.announce, body), 30);
        break;
    case KVT_PTP_V2_MSG_SIGNALING:
        EXPECT_EQ(kvt_PtpV2PortIdentityPack(&c.msg.body.signaling.targetPortIdentity, body), 10);
        break;
    case KVT_PTP_V2_MSG_MANAGEMENT: {
        // The management packer takes a header it can change and writes the message length itself,
        // so it gets a copy of the constant case header.
        kvt_PtpV2MsgHeaderS h = c.msg.header;
        EXPECT_EQ(kvt_PtpV2MsgMgmtPack(&h, &c.msg.body.mgmt, out.data()), 48);
        // The packer counted only header and fixed body, 34 + 14 = 48. The length is put back to
        // the case's 54 so that it covers the TLV appended below.
        kvt_PtpV2MsgLengthSet(c.msg.header.messageLength, out.data());
        break;
    }
    default:
        // Reports a type that was added to allTypes but has no branch here; without this the body
        // would silently stay zero.
        ADD_FAILURE() << "no packer for " << c.name;
    }
    // The trailer starts where the golden body ends, for Management at 34 + 14 = 48. The copy does
    // not check the space left in out, so it relies on messageLength covering header, body and
    // trailer.
    std::copy(c.trailer.begin(), c.trailer.end(), out.begin() + 34 + static_cast<long>(c.body.size()));
    return out;
}

} // namespace

// Joins header, body and trailer into the expected message and compares it with packCase in one
// go.
TEST(PtpMsgGolden, EveryMessageTypePacksToItsGoldenBytes)
{
    for (const MsgCase &c : allTypes()) {
        SCOPED_TRACE(c.name);
        Bytes golden = goldenHeaderBytes(c.msg.header.messageType, c.msg.header.messageLength);
        golden.insert(golden.end(), c.body.begin(), c.body.end());
        golden.insert(golden.end(), c.trailer.begin(), c.trailer.end());
        // Checks the test data before the codec. A case whose length field disagrees with its
        // bytes stops here, ahead of packCase, which would otherwise copy the trailer to the wrong
        // extent.
        ASSERT_EQ(golden.size(), c.msg.header.messageLength);
        // A vector may be longer than the table's minimum because of its TLVs, as with Signaling
        // at 50 against 48, but a shorter one would be refused on receipt.
        ASSERT_GE(golden.size(), kvt_PtpV2MsgTypeLengthGet(c.msg.header.messageType));
        EXPECT_EQ(packCase(c), golden);
    }
}

// The input is what packCase produces, and the packing test compares that with the golden bytes.
// When both tests fail for a type, start with the packing failure.
TEST(PtpMsgGolden, EveryMessageTypeUnpacksFromItsGoldenBytes)
{
    for (const MsgCase &c : allTypes()) {
        SCOPED_TRACE(c.name);
        const Bytes wire = packCase(c);
        kvt_PtpV2MsgS m{};
        ASSERT_EQ(kvt_PtpV2MsgRxUnpack(wire.data(), static_cast<uint16_t>(wire.size()), &m), KVT_OK);
        expectHeaderEq(m.header, c.msg.header);
        // The branch follows the expected type, not the decoded one. If the two differ,
        // expectHeaderEq has already reported it, and the comparison below still reads the member
        // that the case filled in.
        switch (c.msg.header.messageType) {
        case KVT_PTP_V2_MSG_SYNC:
        case KVT_PTP_V2_MSG_DELAY_REQ:
        case KVT_PTP_V2_MSG_PDELAY_REQ:
        case KVT_PTP_V2_MSG_FOLLOW_UP:
            expectTsEq(m.body.timestamp, c.msg.body.timestamp);
            break;
        case KVT_PTP_V2_MSG_PDELAY_RESP:
        case KVT_PTP_V2_MSG_DELAY_RESP:
        case KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP:
            expectTsEq(m.body.resp.timestamp, c.msg.body.resp.timestamp);
            expectPortIdEq(m.body.resp.requestingPortIdentity, c.msg.body.resp.requestingPortIdentity);
            break;
        case KVT_PTP_V2_MSG_ANNOUNCE: {
            const kvt_PtpV2MsgAnncS &a = m.body.announce, &e = c.msg.body.announce;
            expectTsEq(a.originTimestamp, e.originTimestamp);
            EXPECT_EQ(a.currentUtcOffset, e.currentUtcOffset);
            EXPECT_EQ(a.grandmasterPriority1, e.grandmasterPriority1);
            EXPECT_EQ(a.grandmasterClockQuality.clockClass, e.grandmasterClockQuality.clockClass);
            EXPECT_EQ(a.grandmasterClockQuality.clockAccuracy, e.grandmasterClockQuality.clockAccuracy);
            EXPECT_EQ(a.grandmasterClockQuality.offsetScaledLogVariance,
                      e.grandmasterClockQuality.offsetScaledLogVariance);
            EXPECT_EQ(a.grandmasterPriority2, e.grandmasterPriority2);
            EXPECT_EQ(0, memcmp(a.grandmasterIdentity, e.grandmasterIdentity, 8));
            EXPECT_EQ(a.stepsRemoved, e.stepsRemoved);
            EXPECT_EQ(a.timeSource, e.timeSource);
            break;
        }
        case KVT_PTP_V2_MSG_SIGNALING:
            expectPortIdEq(m.body.signaling.targetPortIdentity, c.msg.body.signaling.targetPortIdentity);
            break;
        case KVT_PTP_V2_MSG_MANAGEMENT:
            expectPortIdEq(m.body.mgmt.targetPortIdentity, c.msg.body.mgmt.targetPortIdentity);
            EXPECT_EQ(m.body.mgmt.startingBoundaryHops, 3);
            EXPECT_EQ(m.body.mgmt.boundaryHops, 2);
            EXPECT_EQ(m.body.mgmt.actionField, 1);
            break;
        }
        /* The fixed-size unpack sees the same message in a 64-byte window. */
        Bytes window = wire;
        // Every case is between 44 and 64 bytes long, so the resize only adds zeros and never cuts
        // a message.
        window.resize(64, 0);
        kvt_PtpV2MsgS w{};
        ASSERT_EQ(kvt_PtpV2MsgHeaderAndBodyUnpack(window.data(), 64, &w), KVT_OK);
        // Compares the raw bytes of the two headers, including any padding, so both structs are
        // value-initialised before they are unpacked.
        EXPECT_EQ(0, memcmp(&w.header, &m.header, sizeof w.header));
    }
}

TEST(PtpMsgGolden, ManagementActionKeepsTheLowNibbleAndPacksByte13AsZero)
{
    kvt_PtpV2MsgMgmtBodyS b{};
    b.targetPortIdentity = portId(ID_A, 1);
    // Only the low nibble carries the action: 0xF4 must be sent as 0x04. On receipt the same mask
    // applies, so 0x73 is read as 3.
    b.actionField = 0xF4;
    uint8_t buf[48];
    // With 0xEE underneath, the zero expected in byte 13 can only come from the packer writing it.
    memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(kvt_PtpV2MsgDataMgmtPack(&b, buf), 14);
    EXPECT_EQ(buf[12], 0x04);
    EXPECT_EQ(buf[13], 0x00);
    buf[12] = 0x73;
    kvt_PtpV2MsgBodyU u{};
    EXPECT_EQ(kvt_PtpV2MsgDataMgmtUnpack(buf, &u), 14);
    EXPECT_EQ(u.mgmt.actionField, 3);
    /* Without a header only the body is written, at offset 34. */
    memset(buf, 0xEE, sizeof buf);
    // The offset stays 34 even without a header, so the caller's buffer needs 48 bytes, although
    // the return value counts just the 14 written. Byte 0 keeping its 0xEE shows that the header
    // area was left alone.
    EXPECT_EQ(kvt_PtpV2MsgMgmtPack(nullptr, &b, buf), 14);
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_EQ(buf[34], ID_A[0]);
    /* A header without body: 34 and messageLength 34. */
    kvt_PtpV2MsgHeaderS h = goldenHeader(KVT_PTP_V2_MSG_MANAGEMENT, 0);
    EXPECT_EQ(kvt_PtpV2MsgMgmtPack(&h, nullptr, buf), 34);
    EXPECT_EQ(kvt_PtpV2MsgLengthGet(buf), 34);
    EXPECT_EQ(kvt_PtpV2MsgMgmtPack(&h, &b, nullptr), 0);
}

/* ---- Unpack refusals: NULL, lengths and indexes from the message ------------------------------ */

TEST(PtpMsgUnpack, NullArgumentsAreRefusedWithTheirStatus)
{
    // The whole-message unpackers return a status instead of a byte count, so NULL gives
    // KVT_INVALID_POINTER here and not the 0 of the field codecs.
    uint8_t buf[64] = {};
    kvt_PtpV2MsgS m{};
    EXPECT_EQ(kvt_PtpV2MsgHeaderAndBodyUnpack(nullptr, 64, &m), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpV2MsgHeaderAndBodyUnpack(buf, 64, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpV2MsgRxUnpack(nullptr, 64, &m), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpV2MsgRxUnpack(buf, 64, nullptr), KVT_INVALID_POINTER);
}

TEST(PtpMsgUnpack, FixedWindowChecksLengthAndType)
{
    Bytes b = goldenHeaderBytes(KVT_PTP_V2_MSG_SYNC, 44);
    // The fixed-window unpack wants 64 bytes even for a 44-byte Sync. 64 is 34 plus the largest
    // body, Announce with 30, and one byte less is refused.
    b.resize(64, 0);
    kvt_PtpV2MsgS m{};
    EXPECT_EQ(kvt_PtpV2MsgHeaderAndBodyUnpack(b.data(), 63, &m), KVT_PARAMETER_INVALID);
    for (uint8_t type : {14, 15}) {
        // Changes just the type nibble, leaving the sdoId nibble at 0xA. Types 14 and 15 lie
        // beyond the last table row, 13, and are refused.
        b[0] = static_cast<uint8_t>(0xA0 | type);
        EXPECT_EQ(kvt_PtpV2MsgHeaderAndBodyUnpack(b.data(), 64, &m), KVT_DATA_ERROR) << int(type);
    }
    /* A reserved type is unpacked with a zeroed body. */
    b[0] = 0xA5;
    // The wire byte 0x77 in the body area and the 0x5A fill of the target guard against two
    // different errors: copying body bytes of an unknown layout, and leaving old memory in place.
    // An all-zero body rules out both.
    b[40] = 0x77;
    memset(&m, 0x5A, sizeof m);
    EXPECT_EQ(kvt_PtpV2MsgHeaderAndBodyUnpack(b.data(), 64, &m), KVT_OK);
    EXPECT_EQ(m.header.messageType, 5);
    const kvt_PtpV2MsgBodyU zero{};
    EXPECT_EQ(0, memcmp(&m.body, &zero, sizeof zero));
}

// Covers the two limits on the received length: messageLength may not exceed the bytes actually
// received, nor fall below the minimum of its type. Unlike the fixed-window unpack, this one also
// refuses the reserved types, with KVT_DATA_ERROR.
TEST(PtpMsgUnpack, ReceivedLengthAndTypeAreRangeChecked)
{
    struct Case {
        const char *what;
        uint8_t type;
        uint16_t messageLength;
        uint16_t bufLen;
        kvt_StatusE expected;
    };
    // Announce appears twice for the two limits. With 64 claimed and 63 received the message is
    // cut off; with 44 claimed and 64 received the buffer would do, but the type needs 64. Sync
    // with 44 claimed and 60 received is accepted, since extra bytes after the message are
    // allowed.
    const Case cases[] = {
        {"Sync that fits", KVT_PTP_V2_MSG_SYNC, 44, 44, KVT_OK},
        {"Sync with trailing bytes", KVT_PTP_V2_MSG_SYNC, 44, 60, KVT_OK},
        {"messageLength past the buffer", KVT_PTP_V2_MSG_SYNC, 45, 44, KVT_PARAMETER_INVALID},
        {"Announce cut short", KVT_PTP_V2_MSG_ANNOUNCE, 64, 63, KVT_PARAMETER_INVALID},
        {"Announce shorter than its type", KVT_PTP_V2_MSG_ANNOUNCE, 44, 64, KVT_PARAMETER_INVALID},
        {"Pdelay_Resp of 44 bytes", KVT_PTP_V2_MSG_PDELAY_RESP, 44, 44, KVT_PARAMETER_INVALID},
        {"reserved type 4", 4, 44, 44, KVT_DATA_ERROR},
        {"reserved type 7", 7, 44, 44, KVT_DATA_ERROR},
        {"type 14", 14, 44, 44, KVT_DATA_ERROR},
        {"type 15", 15, 44, 44, KVT_DATA_ERROR},
        {"buffer below a header", KVT_PTP_V2_MSG_SYNC, 44, 33, KVT_PARAMETER_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        /* Exactly bufLen bytes, so that a read past them is caught. */
        Bytes wire = goldenHeaderBytes(c.type, c.messageLength);
        // This cuts the header to 33 bytes in the last case and otherwise keeps it or adds 0x33
        // bytes as body.
        wire.resize(c.bufLen, 0x33);
        kvt_PtpV2MsgS m{};
        EXPECT_EQ(kvt_PtpV2MsgRxUnpack(wire.data(), c.bufLen, &m), c.expected);
    }
}

TEST(PtpMsgUnpack, ArbitraryBytesNeverReadPastTheBuffer)
{
    // The fixed seed makes the sequence repeat on every run, so a failing round can be reproduced.
    std::mt19937 rng(1588);
    for (int round = 0; round < 4000; ++round) {
        // Lengths run from 0 to 89, which covers an empty input, partial headers, and sizes on
        // both sides of the 64-byte window.
        const uint16_t len = static_cast<uint16_t>(rng() % 90);
        Bytes wire(len);
        for (auto &b : wire)
            b = static_cast<uint8_t>(rng());
        if (len >= 4 && (round & 1)) {
            /* A plausible length field half of the time. */
            const uint16_t claimed = static_cast<uint16_t>(rng() % 100);
            wire[2] = static_cast<uint8_t>(claimed >> 8);
            wire[3] = static_cast<uint8_t>(claimed);
        }
        kvt_PtpV2MsgS m{};
        const kvt_StatusE s = kvt_PtpV2MsgRxUnpack(wire.data(), len, &m);
        // Random input has no expected content, so only the promise behind KVT_OK is tested: the
        // type has a table row, and minLength <= messageLength <= len.
        if (s == KVT_OK) {
            const auto *row = kvt_PtpV2MsgTypeDefGet(m.header.messageType);
            ASSERT_NE(row, nullptr);
            EXPECT_GE(m.header.messageLength, row->minLength);
            EXPECT_LE(m.header.messageLength, len);
        }
        // The result is ignored, because the call is made only to exercise its reads on arbitrary
        // bytes. The bounded address unpack below is run for every length, including 0.
        if (len >= 64)
            kvt_PtpV2MsgHeaderAndBodyUnpack(wire.data(), len, &m);
        kvt_PtpPortAddressS a{};
        kvt_PtpV2PortAddressUnpackBounded(wire.data(), len, &a);
    }
}

/* ---- Message-type table ------------------------------------------------------------------------- */

TEST(PtpMsgTable, RowsAndTheirBounds)
{
    // The expected rows are written out apart from the codec's table, so an accidental edit of
    // that table shows up here. An intended change must be made in both places.
    struct Row {
        uint32_t type;
        const char *name;
        uint32_t perStream;
        uint16_t minLength;
    };
    const Row rows[] = {
        {0, "SYNC", 1, 44},
        {1, "DELAY REQUEST", 1, 44},
        {2, "PEER DELAY REQUEST", 1, 54},
        {3, "PEER DELAY RESPONSE", 1, 54},
        {4, "RESERVED", 0, 0},
        {5, "RESERVED", 0, 0},
        {6, "RESERVED", 0, 0},
        {7, "RESERVED", 0, 0},
        {8, "FOLLOW UP", 1, 44},
        {9, "DELAY RESPONSE", 1, 54},
        {10, "PEER DELAY FOLLOW UP", 1, 54},
        {11, "ANNOUNCE", 1, 64},
        {12, "SIGNALING", 0, 48},
        {13, "MANAGEMENT", 0, 48},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const kvt_PtpV2MsgTypeDefS *def = kvt_PtpV2MsgTypeDefGet(r.type);
        ASSERT_NE(def, nullptr);
        EXPECT_STREQ(def->name, r.name);
        EXPECT_STREQ(kvt_PtpV2MsgTypeToStr(r.type), r.name);
        EXPECT_EQ(def->perStream, r.perStream);
        EXPECT_EQ(def->minLength, r.minLength);
        EXPECT_EQ(kvt_PtpV2MsgTypeLengthGet(r.type), r.minLength);
        // Mask, minimum length, unpacker and receive handler all have to agree on which types are
        // defined. From the rows these are 0 to 3 and 8 to 13, which makes the mask bits 0x000F +
        // 0x3F00 = 0x3F0F.
        const bool valid = ((KVT_PTP_V2_MSG_TYPE_VALID_MASK >> r.type) & 1u) != 0;
        EXPECT_EQ(valid, r.minLength != 0);
        EXPECT_EQ(valid, def->unpack != nullptr);
        EXPECT_EQ(valid, def->rxHandler != nullptr);
        /* An unpacker never reads past the type's minimum length. */
        EXPECT_LE(34u + def->bodyLength, def->minLength == 0 ? 34u : def->minLength);
    }
    // 14 and 15 still fit in the 4-bit wire field; the larger values check that the lookup limits
    // its whole 32-bit argument before indexing. A length of 0 is also what reserved types return,
    // so it cannot tell the two apart, but the NULL row can.
    for (uint32_t type : {14u, 15u, 255u, 0xFFFFFFFFu}) {
        EXPECT_EQ(kvt_PtpV2MsgTypeDefGet(type), nullptr);
        EXPECT_EQ(kvt_PtpV2MsgTypeLengthGet(type), 0);
        EXPECT_STREQ(kvt_PtpV2MsgTypeToStr(type), "INVALID");
    }
}

TEST(PtpMsgTable, UnpackersReportTheBytesTheyRead)
{
    // 30 bytes is the largest body, that of Announce, so one buffer serves all five unpackers.
    // Signaling reports 10 although its type needs 48 bytes in all: the TLVs after the target
    // identity are not read here.
    uint8_t buf[30] = {};
    kvt_PtpV2MsgBodyU body{};
    EXPECT_EQ(kvt_PtpV2MsgTimestampUnpack(buf, &body), 10);
    EXPECT_EQ(kvt_PtpV2MsgRespUnpack(buf, &body), 20);
    EXPECT_EQ(kvt_PtpV2MsgAnncUnpack(buf, &body), 30);
    EXPECT_EQ(kvt_PtpV2MsgSignalingUnpack(buf, &body), 10);
    EXPECT_EQ(kvt_PtpV2MsgDataMgmtUnpack(buf, &body), 14);
}

/* ---- Texts and checks ------------------------------------------------------------------------------- */

TEST(PtpMsgTexts, NamesAndTheirOutOfRangeTexts)
{
    struct Case {
        const char *(*fn)(uint32_t);
        uint32_t value;
        const char *text;
    };
    // For each function the cases include the last valid value and the one right after it, such as
    // 16 and 17 for profiles or 12 and 13 for TLV types. This catches a table and its bound
    // drifting apart when an entry is added. Each function has its own out-of-range text.
    const Case cases[] = {
        {kvt_PtpProfileIdToStr, 0, "DEFAULT PROFILE (E2E)"},
        {kvt_PtpProfileIdToStr, 5, "G.8275.2 (Telecom Phase)"},
        {kvt_PtpProfileIdToStr, 9, "IEC61850-9-3 (Power Utility Automation Profile:2016)"},
        {kvt_PtpProfileIdToStr, 14, "AES R16 (Interop Profile Default, AES, SMPTE 2016)"},
        {kvt_PtpProfileIdToStr, 16, "DEFAULT PROFILE (P2P 2019)"},
        {kvt_PtpProfileIdToStr, 17, "INVALID PROFILE"},
        {kvt_PtpOperStateToStr, 0, "UNKNOWN"},
        {kvt_PtpOperStateToStr, 6, "SLAVE"},
        {kvt_PtpOperStateToStr, 8, "MONITORING"},
        {kvt_PtpOperStateToStr, 9, "INVALID OPERATING STATE"},
        {kvt_PtpTlvTypeToStr, 3, "VENDOR_EXTENSION"},
        {kvt_PtpTlvTypeToStr, 9, "ALTERNATE_TIME_OFFSET_INDICATOR"},
        {kvt_PtpTlvTypeToStr, 12, "PAD"},
        {kvt_PtpTlvTypeToStr, 13, "INVALID TLV TYPE"},
        {kvt_PtpStreamModeToStr, 0, "USE_BMC"},
        {kvt_PtpStreamModeToStr, 2, "MASTER_ONLY"},
        {kvt_PtpStreamModeToStr, 3, "UNKNOWN STREAM MODE"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(c.fn(c.value), c.text) << c.value;
}

TEST(PtpMsgTexts, IdentityChecks)
{
    // All zeros and all ones are both rejected as clock identities; PTP uses all ones as the
    // wildcard for every clock.
    const uint8_t zeros[8] = {};
    const uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(ClockIdentityCheck(zeros), KVT_PARAMETER_INVALID);
    EXPECT_EQ(ClockIdentityCheck(ones), KVT_PARAMETER_INVALID);
    EXPECT_EQ(ClockIdentityCheck(ID_A), KVT_OK);
    EXPECT_EQ(ClockIdentityCheck(nullptr), KVT_INVALID_POINTER);
    kvt_PtpPortIdentityS p = portId(ID_A, 1);
    EXPECT_EQ(kvt_PtpPortIdentityCheck(&p), KVT_OK);
    // 0xFFFF is PTP's wildcard for all ports, so it names no single port and is refused even with
    // a valid clock identity.
    p.portNumber = 0xFFFF;
    EXPECT_EQ(kvt_PtpPortIdentityCheck(&p), KVT_PARAMETER_INVALID);
    // The port number is valid again, so this refusal can only come from the clock identity inside
    // the port identity. The port check has to cover both parts.
    p = portId(ones, 1);
    EXPECT_EQ(kvt_PtpPortIdentityCheck(&p), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpPortIdentityCheck(nullptr), KVT_INVALID_POINTER);
}
