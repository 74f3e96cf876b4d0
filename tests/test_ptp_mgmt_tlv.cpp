/*
 * Feeds the pack and unpack functions for management TLVs with fixed byte arrays and compares the
 * results octet by octet, without a running clock or a network. The functions share one convention
 * that the tests rely on throughout: the return value is the number of octets written or consumed,
 * and 0 means refused. Tables of cases cover the size limits, golden arrays fix the wire layout,
 * and round trips feed packed bytes back to the unpacker. Buffers and outputs are often prefilled
 * with a marker value, so that a write that should not have happened shows up. The clock
 * description tests start from one common sample and change single parts of it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kvt_PtpMgmtTlv.h"

namespace {

using Bytes = std::vector<uint8_t>;

/* ---- TLV head ----------------------------------------------------------------------- */

TEST(PtpMgmtTlvHead, ManagementIdByTypeAndLength)
{
    // One row: the raw bytes given to the unpacker, and the three values it must report for them.
    struct Case {
        Bytes tlv;
        uint16_t type, length, id;
    };
    // An id of 0xFFFF means that none could be read. For type 1 the id sits at offset 4, for type
    // 2 at offset 6, because the error id comes first. The lengthField decides as well as the
    // bytes: the second row carries 0x2000 at offset 4, but a length of 1 does not cover it. Type
    // 3 has an id-like value at the same place and still reports none.
    const Case cases[] = {
        {{0x00, 0x01, 0x00, 0x02, 0x20, 0x00}, 1, 2, 0x2000},
        {{0x00, 0x01, 0x00, 0x01, 0x20, 0x00}, 1, 1, 0xFFFF},      /* lengthField 1: no managementId */
        {{0x00, 0x01, 0x00, 0x00, 0x20, 0x00}, 1, 0, 0xFFFF},
        {{0x00, 0x02, 0x00, 0x08, 0x00, 0x06, 0x20, 0x01}, 2, 8, 0x2001}, /* behind the error id */
        {{0x00, 0x02, 0x00, 0x03, 0x00, 0x06, 0x20, 0x01}, 2, 3, 0xFFFF},
        {{0x00, 0x03, 0x00, 0x04, 0x20, 0x00}, 3, 4, 0xFFFF},
        {{0x00, 0x02, 0x00, 0x08, 0x00, 0x06}, 2, 8, 0xFFFF},      /* id bytes not given: not read */
    };
    // The result is 6 in every row, also for the 8-octet inputs and those without an id: it is the
    // size of the head, not of the input.
    for (const Case &c : cases) {
        uint16_t type = 0, length = 0, id = 0;
        EXPECT_EQ(6, kvt_PtpV2MgmtTlvHeaderUnpack(c.tlv.data(), static_cast<uint16_t>(c.tlv.size()), &type, &length,
                                                  &id));
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.length, length);
        EXPECT_EQ(c.id, id);
    }
}

TEST(PtpMgmtTlvHead, ShortBufferAndOptionalOutputs)
{
    const uint8_t tlv[6] = {0, 1, 0, 2, 0x20, 0};
    // 7 is a marker: the refused call on 3 octets must leave it as it is.
    uint16_t type = 7;
    EXPECT_EQ(0, kvt_PtpV2MgmtTlvHeaderUnpack(tlv, 3, &type, nullptr, nullptr));
    EXPECT_EQ(7, type);
    EXPECT_EQ(0, kvt_PtpV2MgmtTlvHeaderUnpack(nullptr, 6, &type, nullptr, nullptr));
    // Each output may be null when the caller does not need it; the size is returned all the same.
    EXPECT_EQ(6, kvt_PtpV2MgmtTlvHeaderUnpack(tlv, 6, nullptr, nullptr, nullptr));
}

TEST(PtpMgmtTlvHead, PackWritesOnlyGivenFields)
{
    uint8_t buf[8];
    // The filler makes skipped octets visible. With a null length, octets 2 and 3 keep 0xEE, and
    // so do octets 6 and 7 behind the head.
    memset(buf, 0xEE, sizeof buf);
    const uint16_t type = 1, id = 0x2000, length = 22;
    EXPECT_EQ(6, kvt_PtpV2MgmtTlvHeaderPack(&type, nullptr, &id, buf, sizeof buf));
    EXPECT_EQ((Bytes{0x00, 0x01, 0xEE, 0xEE, 0x20, 0x00, 0xEE, 0xEE}), Bytes(buf, buf + 8));
    // Fills in only the length on top of the head packed before, as a caller does that learns the
    // payload size last: 22 is 0x0016, so its low octet lands at offset 3.
    EXPECT_EQ(6, kvt_PtpV2MgmtTlvHeaderPack(nullptr, &length, nullptr, buf, sizeof buf));
    EXPECT_EQ(0x16, buf[3]);
    // One octet less than the head needs is refused, even though all three fields are given.
    EXPECT_EQ(0, kvt_PtpV2MgmtTlvHeaderPack(&type, &length, &id, buf, 5));
}

/* ---- Error status --------------------------------------------------------------------- */

TEST(PtpMgmtErrorStatus, SizesAndGoldenBytes)
{
    // The lengthField does not count the type and length octets themselves, so in each row it is
    // size minus 4.
    struct Case {
        const char *text;
        uint16_t lengthField;
        uint16_t size;
    };
    const std::string sixty(60, 'x');
    // The fixed part takes 12 octets: type, length, error id and management id with 2 each, then 4
    // zero octets. A text adds a length octet and its characters, and an odd sum is padded to
    // even. For 32 characters that is 12 + 1 + 32 = 45, padded to 46; for the 60 characters cut to
    // 50 it is 63, padded to 64. A null text leaves out the text field altogether.
    const Case cases[] = {
        {nullptr, 8, 12},
        {"Unsupported Management ID", 34, 38},        /* 25 characters: no pad */
        {"Invalid Action for Management ID", 42, 46}, /* 32 characters: one pad octet */
        {sixty.c_str(), 60, 64},                      /* cut to 50, one pad octet */
        {"", 10, 14},
    };
    for (const Case &c : cases) {
        uint8_t buf[80];
        // The octet right behind the returned size must still hold 0xAA, which proves that nothing
        // is written past the end. The largest row takes 64 of the 80 octets, so that octet exists
        // for each row.
        memset(buf, 0xAA, sizeof buf);
        const uint16_t size = kvt_PtpV2MgmtErrorStatusTlvPack(buf, sizeof buf, 6, 0x2000, c.text);
        ASSERT_EQ(c.size, size) << (c.text ? c.text : "(null)");
        EXPECT_EQ(c.lengthField, (buf[2] << 8) | buf[3]);
        EXPECT_EQ(0xAA, buf[size]);
    }
    uint8_t buf[40];
    ASSERT_EQ(38, kvt_PtpV2MgmtErrorStatusTlvPack(buf, sizeof buf, 6, 0x2000, "Unsupported Management ID"));
    // 0x22 is the lengthField 34, followed by error id 6 and management id 0x2000. After the 4
    // zero octets come the text length 25 and the first character.
    const Bytes head = {0x00, 0x02, 0x00, 0x22, 0x00, 0x06, 0x20, 0x00, 0, 0, 0, 0, 25, 'U'};
    EXPECT_EQ(head, Bytes(buf, buf + head.size()));
}

TEST(PtpMgmtErrorStatus, PackRefusesSmallBuffer)
{
    // 45 octets would hold the 32-character text but not its pad octet, since the whole TLV needs
    // 46. The size must be checked before the first write, so the filler stays intact.
    uint8_t buf[45];
    memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(0, kvt_PtpV2MgmtErrorStatusTlvPack(buf, sizeof buf, 6, 1, "Invalid Action for Management ID"));
    for (uint8_t b : buf)
        EXPECT_EQ(0x55, b);
    // Without a text the minimum is the fixed part of 12 octets; 11 is one short.
    EXPECT_EQ(0, kvt_PtpV2MgmtErrorStatusTlvPack(buf, 11, 6, 1, nullptr));
}

TEST(PtpMgmtErrorStatus, RoundTrip)
{
    uint8_t buf[64];
    const uint16_t size = kvt_PtpV2MgmtErrorStatusTlvPack(buf, sizeof buf, 3, 0x2005, "Invalid TLV Length");
    uint32_t err = 0, id = 0;
    char text[KVT_PTP_MGMT_ERROR_TEXT_BUF_LEN];
    // The 18 characters give 12 + 1 + 18 = 31 octets plus one pad. The unpacker returns the same
    // 32, so the pad octet counts as consumed.
    EXPECT_EQ(size, kvt_PtpV2MgmtErrorStatusTlvUnpack(buf, size, &err, &id, text, sizeof text));
    EXPECT_EQ(3u, err);
    EXPECT_EQ(0x2005u, id);
    EXPECT_STREQ("Invalid TLV Length", text);
    // Room for 7 characters and the terminator: the text is cut to "Invalid", while the returned
    // size still covers the whole TLV.
    char small[8];
    EXPECT_EQ(size, kvt_PtpV2MgmtErrorStatusTlvUnpack(buf, size, nullptr, nullptr, small, sizeof small));
    EXPECT_STREQ("Invalid", small);
}

TEST(PtpMgmtErrorStatus, MalformedInputTable)
{
    struct Case {
        const char *what;
        Bytes tlv;
    };
    // Each row breaks one rule. The first has 16 octets but claims 4 + 20 = 24. The second claims
    // 6, less than the 8 that the two ids and the 4 zero octets take. In the third the TLV length
    // fits its 14 octets, but the text claims 200 characters where one is left.
    const Case cases[] = {
        {"lengthField beyond the bytes", {0, 2, 0, 20, 0, 6, 0x20, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c'}},
        {"lengthField below 8", {0, 2, 0, 6, 0, 6, 0x20, 0, 0, 0, 0, 0}},
        {"text length past the TLV", {0, 2, 0, 10, 0, 6, 0x20, 0, 0, 0, 0, 0, 200, 'a'}},
        {"not an error-status TLV", {0, 1, 0, 8, 0, 6, 0x20, 0, 0, 0, 0, 0}},
        {"shorter than the fixed part", {0, 2, 0, 8, 0, 6}},
    };
    for (const Case &c : cases) {
        // 77 must survive each failed call: the outputs are written only once the TLV has been
        // accepted.
        uint32_t err = 77;
        char text[16];
        EXPECT_EQ(0, kvt_PtpV2MgmtErrorStatusTlvUnpack(c.tlv.data(), static_cast<uint16_t>(c.tlv.size()), &err,
                                                       nullptr, text, sizeof text))
            << c.what;
        EXPECT_EQ(77u, err) << c.what;
    }
}

/* ---- PTPText ---------------------------------------------------------------------------- */

TEST(PtpMgmtText, PackCutsAndRefusesOverrun)
{
    uint8_t buf[300];
    // The last argument limits the characters, the one before it is the buffer size. The result
    // counts the length octet too, hence 4 for three characters.
    EXPECT_EQ(4, kvt_PtpV2TextPack("abc", buf, sizeof buf, 10));
    EXPECT_EQ((Bytes{3, 'a', 'b', 'c'}), Bytes(buf, buf + 4));
    // The character limit shortens the text: two characters and the length octet.
    EXPECT_EQ(3, kvt_PtpV2TextPack("abcdef", buf, sizeof buf, 2));
    const std::string big(400, 'z');
    EXPECT_EQ(256, kvt_PtpV2TextPack(big.c_str(), buf, sizeof buf, 1000)); /* 255 at most */
    EXPECT_EQ(255, buf[0]);
    // A buffer that is too small is treated differently from the limit: the text needs 4 octets, 3
    // are given, and the call is refused instead of cutting the text.
    EXPECT_EQ(0, kvt_PtpV2TextPack("abc", buf, 3, 10));
}

TEST(PtpMgmtText, UnpackKeepsWhatFits)
{
    uint8_t wire[201];
    wire[0] = 200;
    memset(wire + 1, 'q', 200);
    char dst[128];
    // The result is what was consumed on the wire, 1 + 200, and not what fitted into dst. A caller
    // can therefore step to the next field even after the text was cut to 127 characters and a
    // terminator.
    EXPECT_EQ(201, kvt_PtpV2TextUnpack(wire, sizeof wire, dst, sizeof dst));
    EXPECT_EQ(127u, strlen(dst));
    EXPECT_EQ(0, kvt_PtpV2TextUnpack(wire, 200, dst, sizeof dst)); /* length octet past the bytes */
    EXPECT_EQ(0, kvt_PtpV2TextUnpack(wire, 0, dst, sizeof dst));
    // A null destination skips the text and still reports its size.
    EXPECT_EQ(201, kvt_PtpV2TextUnpack(wire, sizeof wire, nullptr, 0));
}

/* ---- Data sets ------------------------------------------------------------------------------ */

TEST(PtpMgmtPayload, DefaultDataSetGolden)
{
    kvt_PtpDefaultDS ds{};
    ds.twoStepFlag = KVT_TRUE;
    ds.slaveOnly = KVT_TRUE;
    ds.numberPorts = 2;
    ds.priority1 = 128;
    ds.clockQuality = {248, 0xFE, 0xFFFF};
    ds.priority2 = 127;
    const uint8_t id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    memcpy(ds.clockIdentity, id, 8);
    ds.domainNumber = 24;
    uint8_t buf[20];
    ASSERT_EQ(20, kvt_PtpV2MgmtDefaultDsPack(&ds, buf, sizeof buf));
    // Both flags share the first octet, 0x03, and a zero octet follows. Multi-octet values are
    // big-endian: 2 ports are 0, 2. The last octet, behind domain 24, is zero again.
    const Bytes golden = {0x03, 0, 0, 2, 128, 248, 0xFE, 0xFF, 0xFF, 127, 1, 2, 3, 4, 5, 6, 7, 8, 24, 0};
    EXPECT_EQ(golden, Bytes(buf, buf + 20));
    kvt_PtpDefaultDS back{};
    ASSERT_EQ(20, kvt_PtpV2MgmtDefaultDsUnpack(buf, sizeof buf, &back));
    EXPECT_EQ(KVT_TRUE, back.slaveOnly);
    EXPECT_EQ(24, back.domainNumber);
    EXPECT_EQ(0xFFFF, back.clockQuality.offsetScaledLogVariance);
}

TEST(PtpMgmtPayload, ParentCurrentTimePortGolden)
{
    kvt_PtpParentDS p{};
    p.parentPortIdentity.clockIdentity[7] = 9;
    p.parentPortIdentity.portNumber = 1;
    p.parentStats = KVT_TRUE;
    p.observedParentOffsetScaledLogVariance = 0x1234;
    // A negative value checks the sign both ways: it is packed as FF FF FF FE and must come back
    // as -2.
    p.observedParentClockPhaseChangeRate = -2;
    p.grandmasterPriority1 = 10;
    p.grandmasterClockQuality = {6, 0x21, 0x4E5D};
    p.grandmasterPriority2 = 20;
    p.grandmasterIdentity[0] = 0xAB;
    uint8_t buf[32];
    ASSERT_EQ(32, kvt_PtpV2MgmtParentDsPack(&p, buf, sizeof buf));
    const Bytes golden = {0, 0, 0, 0, 0, 0, 0, 9, 0, 1, 1, 0, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFE, 10, 6, 0x21, 0x4E,
                          0x5D, 20, 0xAB, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(golden, Bytes(buf, buf + 32));
    kvt_PtpParentDS pb{};
    ASSERT_EQ(32, kvt_PtpV2MgmtParentDsUnpack(buf, 32, &pb));
    EXPECT_EQ(-2, pb.observedParentClockPhaseChangeRate);

    // Each interval is a high and a low 32-bit word, sent high word first. TimeInterval counts in
    // units of 2^-16 ns, so the first one, 0xFFFFFFFFFFFF0000, is -1 ns and the second, 0x10000,
    // is +1 ns.
    kvt_PtpMgmtCurrentDsS c{3, {0xFFFFFFFF, 0xFFFF0000}, {0, 0x00010000}};
    uint8_t cb[18];
    ASSERT_EQ(18, kvt_PtpV2MgmtCurrentDsPack(&c, cb, sizeof cb));
    EXPECT_EQ((Bytes{0, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}), Bytes(cb, cb + 18));

    kvt_PtpTimePropertiesDS tp{};
    tp.currentUtcOffset = 37;
    tp.currentUtcOffsetValid = KVT_TRUE;
    tp.ptpTimescale = KVT_TRUE;
    tp.timeTraceable = KVT_TRUE;
    tp.timeSource = 0x20;
    uint8_t tb[4];
    ASSERT_EQ(4, kvt_PtpV2MgmtTimePropertiesDsPack(&tp, tb, sizeof tb));
    // 0x1C joins three flags: 0x04 for the valid UTC offset, 0x08 for the PTP timescale and 0x10
    // for the traceable time. The time source follows in an octet of its own.
    EXPECT_EQ((Bytes{0, 37, 0x1C, 0x20}), Bytes(tb, tb + 4));

    kvt_PtpMgmtPortDsS pd{};
    pd.portIdentity.portNumber = 2;
    pd.portState = 9;
    pd.logMinDelayReqInterval = -4;
    pd.logAnnounceInterval = 1;
    pd.announceReceiptTimeout = 3;
    pd.logSyncInterval = -3;
    pd.delayMechanism = 1;
    pd.logMinPdelayReqInterval = 0;
    // The upper four bits are set on purpose: they must not reach the wire, so 0x12 goes out as
    // 0x02 and is read back as 2.
    pd.versionNumber = 0x12;
    uint8_t pb2[26];
    ASSERT_EQ(26, kvt_PtpV2MgmtPortDsPack(&pd, pb2, sizeof pb2));
    EXPECT_EQ(9, pb2[10]);
    // The log intervals are signed octets in two's complement: -4 is 0xFC here, and -3 is 0xFD at
    // offset 22.
    EXPECT_EQ(0xFC, pb2[11]);
    EXPECT_EQ(0xFD, pb2[22]);
    EXPECT_EQ(0x02, pb2[25]); /* reserved bits 4-7 zero */
    kvt_PtpMgmtPortDsS pdb{};
    ASSERT_EQ(26, kvt_PtpV2MgmtPortDsUnpack(pb2, sizeof pb2, &pdb));
    EXPECT_EQ(-3, pdb.logSyncInterval);
    EXPECT_EQ(2, pdb.versionNumber);
}

TEST(PtpMgmtPayload, EveryPayloadRefusesShortBuffers)
{
    uint8_t buf[64] = {};
    kvt_PtpDefaultDS dds{};
    kvt_PtpMgmtCurrentDsS cds{};
    kvt_PtpParentDS pds{};
    kvt_PtpTimePropertiesDS tp{};
    kvt_PtpMgmtPortDsS pods{};
    uint8_t octet = 0;
    kvt_BooleanE flag = KVT_FALSE;
    uint16_t u16 = 0;
    kvt_TimeStampS ts{};
    // Size is the exact payload length. The two callables take only the number of octets offered;
    // buffer and structure are bound by reference, which lets one loop drive functions with
    // different parameter types.
    struct Case {
        const char *name;
        uint16_t size;
        std::function<uint16_t(uint16_t)> pack, unpack;
    };
    const std::vector<Case> cases = {
        {"DEFAULT_DATA_SET", 20, [&](uint16_t n) { return kvt_PtpV2MgmtDefaultDsPack(&dds, buf, n); },
         [&](uint16_t n) { return kvt_PtpV2MgmtDefaultDsUnpack(buf, n, &dds); }},
        {"CURRENT_DATA_SET", 18, [&](uint16_t n) { return kvt_PtpV2MgmtCurrentDsPack(&cds, buf, n); },
         [&](uint16_t n) { return kvt_PtpV2MgmtCurrentDsUnpack(buf, n, &cds); }},
        {"PARENT_DATA_SET", 32, [&](uint16_t n) { return kvt_PtpV2MgmtParentDsPack(&pds, buf, n); },
         [&](uint16_t n) { return kvt_PtpV2MgmtParentDsUnpack(buf, n, &pds); }},
        {"TIME_PROPERTIES_DATA_SET", 4, [&](uint16_t n) { return kvt_PtpV2MgmtTimePropertiesDsPack(&tp, buf, n); },
         [&](uint16_t n) { return kvt_PtpV2MgmtTimePropertiesDsUnpack(buf, n, &tp); }},
        {"PORT_DATA_SET", 26, [&](uint16_t n) { return kvt_PtpV2MgmtPortDsPack(&pods, buf, n); },
         [&](uint16_t n) { return kvt_PtpV2MgmtPortDsUnpack(buf, n, &pods); }},
        {"octet", 2, [&](uint16_t n) { return kvt_PtpV2MgmtOctetMemberPack(&octet, buf, n); },
         [&](uint16_t n) { return kvt_PtpV2MgmtOctetMemberUnpack(buf, n, &octet); }},
        {"flag", 2, [&](uint16_t n) { return kvt_PtpV2MgmtFlagPack(&flag, buf, n); },
         [&](uint16_t n) { return kvt_PtpV2MgmtFlagUnpack(buf, n, &flag); }},
        {"u16", 2, [&](uint16_t n) { return kvt_PtpV2MgmtU16MemberPack(&u16, buf, n); },
         [&](uint16_t n) { return kvt_PtpV2MgmtU16MemberUnpack(buf, n, &u16); }},
        {"VERSION_NUMBER", 2, [&](uint16_t n) { return kvt_PtpV2MgmtVersionNumberPack(&u16, buf, n); },
         [&](uint16_t n) { return kvt_PtpV2MgmtVersionNumberUnpack(buf, n, &u16); }},
        {"TIME", 10, [&](uint16_t n) { return kvt_PtpV2MgmtTimePack(&ts, buf, n); },
         [&](uint16_t n) { return kvt_PtpV2MgmtTimeUnpack(buf, n, &ts); }},
        {"UTC_PROPERTIES", 4, [&](uint16_t n) { return kvt_PtpV2MgmtUtcPropertiesPack(&tp, buf, n); },
         [&](uint16_t n) { return kvt_PtpV2MgmtUtcPropertiesUnpack(buf, n, &tp); }},
        {"TRACEABILITY_PROPERTIES", 2, [&](uint16_t n) { return kvt_PtpV2MgmtTraceabilityPack(&tp, buf, n); },
         [&](uint16_t n) { return kvt_PtpV2MgmtTraceabilityUnpack(buf, n, &tp); }},
        {"TIMESCALE_PROPERTIES", 2, [&](uint16_t n) { return kvt_PtpV2MgmtTimescalePack(&tp, buf, n); },
         [&](uint16_t n) { return kvt_PtpV2MgmtTimescaleUnpack(buf, n, &tp); }},
    };
    // The full size must be accepted and one octet less refused, in both directions. Packing comes
    // first, so that the unpacker reads a payload of its own kind from the shared buffer.
    for (const Case &c : cases) {
        EXPECT_EQ(c.size, c.pack(c.size)) << c.name;
        EXPECT_EQ(c.size, c.unpack(c.size)) << c.name;
        EXPECT_EQ(0, c.pack(static_cast<uint16_t>(c.size - 1))) << c.name;
        EXPECT_EQ(0, c.unpack(static_cast<uint16_t>(c.size - 1))) << c.name;
    }
}

TEST(PtpMgmtPayload, MembersGolden)
{
    // Prefilled with ones, so the zero in the second octet must have been written by the packer.
    uint8_t buf[2] = {0xFF, 0xFF};
    kvt_BooleanE on = KVT_TRUE;
    kvt_PtpV2MgmtFlagPack(&on, buf, 2);
    EXPECT_EQ((Bytes{1, 0}), Bytes(buf, buf + 2));
    kvt_PtpTimePropertiesDS tp{};
    tp.frequencyTraceable = KVT_TRUE;
    kvt_PtpV2MgmtTraceabilityPack(&tp, buf, 2);
    EXPECT_EQ((Bytes{0x20, 0}), Bytes(buf, buf + 2));
    // frequencyTraceable is still set from the step before, yet the expected octet is 0x08 and not
    // 0x28: each member carries only its own flags.
    tp.ptpTimescale = KVT_TRUE;
    tp.timeSource = 0xA0;
    kvt_PtpV2MgmtTimescalePack(&tp, buf, 2);
    EXPECT_EQ((Bytes{0x08, 0xA0}), Bytes(buf, buf + 2));
    uint16_t v = 0x1234;
    kvt_PtpV2MgmtU16MemberPack(&v, buf, 2);
    EXPECT_EQ((Bytes{0x12, 0x34}), Bytes(buf, buf + 2));
}

/* ---- CLOCK_DESCRIPTION ---------------------------------------------------------------------- */

kvt_PtpMgmtClockDescriptionS sampleDescription()
{
    // Zeroing first terminates the texts copied below and leaves unused address octets at a known
    // value, which the comparison of whole structures in the round trip needs. The text lengths
    // are chosen so that the packed size is even; changing one moves the sizes and offsets
    // expected by the tests below.
    kvt_PtpMgmtClockDescriptionS cd{};
    cd.clockType = 0x8000;
    strcpy(cd.physicalLayerProtocol, "IEEE 802.3");
    // The length is stored apart from the array and has to match the octets copied into it; the
    // same holds for the protocol address.
    cd.physicalAddressLength = 6;
    const uint8_t mac[6] = {0, 0x1b, 0x19, 1, 2, 3};
    memcpy(cd.physicalAddress, mac, 6);
    cd.protocolAddress.networkProtocol = 1;
    cd.protocolAddress.addressLength = 4;
    const uint8_t ip[4] = {10, 0, 0, 1};
    memcpy(cd.protocolAddress.addressField, ip, 4);
    cd.manufacturerIdentity[0] = 0xAA;
    strcpy(cd.productDescription, "kvt;engine;1");
    strcpy(cd.revisionData, "1;2;3");
    strcpy(cd.userDescription, "bench");
    cd.profileIdentity[5] = 1;
    return cd;
}

TEST(PtpMgmtClockDescription, RoundTripAndPad)
{
    const kvt_PtpMgmtClockDescriptionS cd = sampleDescription();
    uint8_t buf[KVT_PTP_MGMT_CLOCK_DESCR_MAX_LEN];
    const uint16_t size = kvt_PtpV2MgmtClockDescrPack(&cd, buf, sizeof buf);
    /* 2 + 11 + 2 + 6 + 8 + 4 + 13 + 6 + 6 + 6 = 64: even, no pad */
    EXPECT_EQ(64, size);
    kvt_PtpMgmtClockDescriptionS back{};
    EXPECT_EQ(64, kvt_PtpV2MgmtClockDescrUnpack(buf, size, &back));
    EXPECT_STREQ("IEEE 802.3", back.physicalLayerProtocol);
    EXPECT_STREQ("bench", back.userDescription);
    // Compares the whole structure, including address octets beyond the 4 in use. They agree
    // because both structures start zeroed.
    EXPECT_EQ(0, memcmp(&cd.protocolAddress, &back.protocolAddress, sizeof cd.protocolAddress));

    kvt_PtpMgmtClockDescriptionS odd = cd;
    strcpy(odd.userDescription, "bench1"); /* one more: odd sum */
    const uint16_t oddSize = kvt_PtpV2MgmtClockDescrPack(&odd, buf, sizeof buf);
    // "bench1" makes the sum 65, so one zero octet is added at offset 65. A buffer of 65 octets
    // holds all fields but not the pad and is refused below.
    EXPECT_EQ(66, oddSize);
    EXPECT_EQ(0, buf[65]);
    EXPECT_EQ(0, kvt_PtpV2MgmtClockDescrPack(&odd, buf, 65));
}

TEST(PtpMgmtClockDescription, FullHostTextsAreCutOnUnpack)
{
    kvt_PtpMgmtClockDescriptionS cd = sampleDescription();
    // With no terminator in the array, the packer has to stop at the array's end. The length octet
    // at offset 2, behind the clock type, then shows 128.
    memset(cd.physicalLayerProtocol, 'p', sizeof cd.physicalLayerProtocol); /* full, not terminated */
    memset(cd.productDescription, 'd', sizeof cd.productDescription);
    uint8_t buf[KVT_PTP_MGMT_CLOCK_DESCR_MAX_LEN];
    const uint16_t size = kvt_PtpV2MgmtClockDescrPack(&cd, buf, sizeof buf);
    EXPECT_EQ(128, buf[2]);
    kvt_PtpMgmtClockDescriptionS back{};
    ASSERT_NE(0, kvt_PtpV2MgmtClockDescrUnpack(buf, size, &back));
    // The unpacker keeps the last element for the terminator, so a full text comes back one
    // character shorter: 127 of 128 here, 63 in the product description.
    EXPECT_EQ(127u, strnlen(back.physicalLayerProtocol, sizeof back.physicalLayerProtocol));
    EXPECT_EQ(63u, strnlen(back.productDescription, sizeof back.productDescription));
}

TEST(PtpMgmtClockDescription, EveryTruncationFails)
{
    const kvt_PtpMgmtClockDescriptionS cd = sampleDescription();
    uint8_t buf[KVT_PTP_MGMT_CLOCK_DESCR_MAX_LEN];
    const uint16_t size = kvt_PtpV2MgmtClockDescrPack(&cd, buf, sizeof buf);
    // Cuts after each octet from 0 to 63, so the end falls inside every field once, also between a
    // length and its data.
    for (uint16_t n = 0; n < size; ++n) {
        std::vector<uint8_t> cut(buf, buf + n); /* exactly n bytes: an overread shows under ASan */
        kvt_PtpMgmtClockDescriptionS back{};
        // The marker must survive, although the clock type is the first field and could be read
        // from most of the cuts: a failed unpack leaves the output alone.
        back.clockType = 0x55;
        EXPECT_EQ(0, kvt_PtpV2MgmtClockDescrUnpack(cut.data(), n, &back)) << n;
        EXPECT_EQ(0x55, back.clockType) << n;
    }
}

TEST(PtpMgmtClockDescription, HostileLengthsAreRefused)
{
    const kvt_PtpMgmtClockDescriptionS cd = sampleDescription();
    uint8_t buf[KVT_PTP_MGMT_CLOCK_DESCR_MAX_LEN];
    const uint16_t size = kvt_PtpV2MgmtClockDescrPack(&cd, buf, sizeof buf);
    struct Case {
        const char *what;
        uint16_t offset;
        std::vector<uint8_t> bytes;
    };
    // The offsets follow from the sample: 2 for the clock type, then 11 for the protocol name lead
    // to 13; the address length, 6 address octets and the 2 of the network protocol lead to 23.
    // 0xFFFF also checks the arithmetic: added to position 15 in 16 bits it would wrap to 14 and
    // seem to lie within the 64 octets.
    const Case cases[] = {
        {"physicalLayerProtocol length 255", 2, {255}},
        {"physicalAddressLength 0xFFFF", 13, {0xFF, 0xFF}},
        {"protocolAddress length 0xFFFF", 23, {0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        // A fresh copy for each row, so that only one length is wrong at a time.
        std::vector<uint8_t> bad(buf, buf + size);
        memcpy(bad.data() + c.offset, c.bytes.data(), c.bytes.size());
        kvt_PtpMgmtClockDescriptionS back{};
        EXPECT_EQ(0, kvt_PtpV2MgmtClockDescrUnpack(bad.data(), static_cast<uint16_t>(bad.size()), &back)) << c.what;
    }
}

} // namespace
