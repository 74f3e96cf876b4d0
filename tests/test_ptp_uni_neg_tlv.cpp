/* Unicast negotiation TLVs: golden bytes of the four TLVs, malformed input,
 * the index mapping, and a tshark decode of Signaling messages carrying
 * them (no malformed field, the values packed). */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kvt_PtpMsg.h"
#include "kvt_PtpUniNegTlv.h"
#include "kvt_TestPtpMsgWire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sets every field whatever the type, so a test can also give values that the type does not carry
// and check that they stay off the wire.
kvt_PtpV2SignalTlvS tlvOf(uint16_t type, uint32_t messageType, int8_t period, uint32_t duration, uint32_t renewal = 0)
{
    kvt_PtpV2SignalTlvS t{};
    t.tlvType = type;
    t.messageType = messageType;
    t.logInterMessagePeriod = period;
    t.durationField = duration;
    t.renewalInvited = renewal;
    return t;
}

TEST(PtpUniNegTlv, GoldenBytesOfTheFourTlvs)
{
    struct Case {
        kvt_PtpV2SignalTlvS tlv;
        Bytes wire;
    };
    // The wire bytes are written by hand, not computed. The message type fills the high nibble of
    // the fifth byte (11 gives 0xB0), the period is two's complement (-4 gives 0xFC) and the
    // duration is big-endian (300 gives 00 00 01 2C). The length field leaves out the 4 bytes of
    // type and length, so 6 means 10 bytes in all. The last two rows set period 5 and duration 99,
    // which must not appear.
    const Case cases[] = {
        {tlvOf(4, 0, -4, 300), {0x00, 0x04, 0x00, 0x06, 0x00, 0xFC, 0x00, 0x00, 0x01, 0x2C}},
        {tlvOf(4, 11, 1, 60), {0x00, 0x04, 0x00, 0x06, 0xB0, 0x01, 0x00, 0x00, 0x00, 0x3C}},
        {tlvOf(5, 9, -6, 0x01020304, 1), {0x00, 0x05, 0x00, 0x08, 0x90, 0xFA, 0x01, 0x02, 0x03, 0x04, 0x00, 0x01}},
        {tlvOf(5, 3, 0, 0, 0), {0x00, 0x05, 0x00, 0x08, 0x30, 0x00, 0, 0, 0, 0, 0x00, 0x00}},
        {tlvOf(6, 11, 5, 99), {0x00, 0x06, 0x00, 0x02, 0xB0, 0x00}},
        {tlvOf(7, 0, 5, 99), {0x00, 0x07, 0x00, 0x02, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        // Larger than the longest TLV of 12 bytes, so that buf[n] below is still inside the array.
        uint8_t buf[16];
        memset(buf, 0xEE, sizeof buf);
        const uint16_t n = kvt_PtpV2SignalTlvPack(&c.tlv, buf, sizeof buf);
        // Must be an ASSERT: the lines below use n as a bound and as an index into buf.
        ASSERT_EQ(c.wire.size(), n) << c.tlv.tlvType;
        EXPECT_EQ(c.wire, Bytes(buf, buf + n));
        // The fill byte just after the TLV must survive, which shows that packing wrote no more
        // than it reported.
        EXPECT_EQ(0xEE, buf[n]);
        kvt_PtpV2SignalTlvS back{};
        ASSERT_EQ(n, kvt_PtpV2SignalTlvUnpack(buf, n, &back));
        EXPECT_EQ(c.tlv.tlvType, back.tlvType);
        EXPECT_EQ(c.tlv.messageType, back.messageType);
        // Types 6 and 7 carry only the message type and a zero byte, so the period and duration
        // given to tlvOf cannot come back.
        if (c.tlv.tlvType <= 5) {
            EXPECT_EQ(c.tlv.logInterMessagePeriod, back.logInterMessagePeriod);
            EXPECT_EQ(c.tlv.durationField, back.durationField);
        }
        if (c.tlv.tlvType == 5) {
            EXPECT_EQ(c.tlv.renewalInvited, back.renewalInvited);
        }
    }
}

TEST(PtpUniNegTlv, GrantRenewalReadFromBitZeroOnly)
{
    // The last two bytes, 0xFFFE, have every bit set except bit 0. A reader that tested the whole
    // field for non-zero would report 1 here.
    const uint8_t wire[] = {0x00, 0x05, 0x00, 0x08, 0x00, 0x00, 0, 0, 0, 10, 0xFF, 0xFE};
    kvt_PtpV2SignalTlvS t{};
    ASSERT_EQ(12, kvt_PtpV2SignalTlvUnpack(wire, sizeof wire, &t));
    EXPECT_EQ(0u, t.renewalInvited);
}

TEST(PtpUniNegTlv, PackRefusals)
{
    // Exactly the size of a packed GRANT, so the refusals of types 8 and 3 come from the type and
    // not from lack of room.
    uint8_t buf[12];
    memset(buf, 0x77, sizeof buf);
    kvt_PtpV2SignalTlvS bad = tlvOf(8, 0, 0, 1);
    EXPECT_EQ(0, kvt_PtpV2SignalTlvPack(&bad, buf, sizeof buf));
    bad.tlvType = 3;
    EXPECT_EQ(0, kvt_PtpV2SignalTlvPack(&bad, buf, sizeof buf));
    const kvt_PtpV2SignalTlvS grant = tlvOf(5, 0, 0, 1);
    EXPECT_EQ(0, kvt_PtpV2SignalTlvPack(&grant, buf, 11)); /* one byte short */
    // Checked after three refusals: a refused pack must leave the buffer untouched, not half
    // written.
    for (uint8_t b : buf)
        EXPECT_EQ(0x77, b);
    EXPECT_EQ(0, kvt_PtpV2SignalTlvPack(nullptr, buf, sizeof buf));
    EXPECT_EQ(0, kvt_PtpV2SignalTlvPack(&grant, nullptr, sizeof buf));
}

TEST(PtpUniNegTlv, MalformedInputTable)
{
    struct Case {
        const char *what;
        Bytes wire;
        uint16_t bufLen; /* bytes handed in (at most wire.size()) */
    };
    // The "cut short" rows declare the right length but lack one byte. The lengthField 8, 6 and 4
    // rows do hold the bytes they declare (4 + 8 = 12), so only a length that does not fit the
    // type can refuse them. 0xFFFF plus 4 would wrap to 3 in 16 bits and seem to fit in 6 bytes.
    const Case cases[] = {
        {"below 4 bytes", {0x00, 0x04, 0x00}, 3},
        {"unknown type 3", {0x00, 0x03, 0x00, 0x06, 0, 0, 0, 0, 0, 0}, 10},
        {"unknown type 8", {0x00, 0x08, 0x00, 0x06, 0, 0, 0, 0, 0, 0}, 10},
        {"REQUEST cut short", {0x00, 0x04, 0x00, 0x06, 0, 0, 0, 0, 0}, 9},
        {"GRANT cut short", {0x00, 0x05, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0}, 11},
        {"REQUEST lengthField 8", {0x00, 0x04, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}, 12},
        {"GRANT lengthField 6", {0x00, 0x05, 0x00, 0x06, 0, 0, 0, 0, 0, 0}, 10},
        {"CANCEL lengthField 0xFFFF", {0x00, 0x06, 0xFF, 0xFF, 0, 0}, 6},
        {"ACK lengthField 4", {0x00, 0x07, 0x00, 0x04, 0, 0, 0, 0}, 8},
    };
    for (const Case &c : cases) {
        Bytes exact(c.wire.begin(), c.wire.begin() + c.bufLen); /* exactly the bytes handed in */
        kvt_PtpV2SignalTlvS t{};
        EXPECT_EQ(0, kvt_PtpV2SignalTlvUnpack(exact.data(), c.bufLen, &t)) << c.what;
    }
}

TEST(PtpUniNegTlv, NamesAndIndexMapping)
{
    EXPECT_STREQ("REQUEST", kvt_PtpV2SignalTlvToStr(4));
    EXPECT_STREQ("ACK_CANCEL", kvt_PtpV2SignalTlvToStr(7));
    EXPECT_STREQ("INVALID", kvt_PtpV2SignalTlvToStr(8));
    struct Row {
        uint32_t type, index;
    };
    // The index does not follow the numeric order of the types, so each pair is checked in both
    // directions.
    for (const Row &r : {Row{0, 0}, Row{11, 1}, Row{9, 2}, Row{3, 3}}) {
        // 99 is neither a listed type nor an index, so an output left unwritten fails the
        // comparison.
        uint32_t idx = 99, type = 99;
        EXPECT_EQ(KVT_OK, kvt_PtpV2MessageTypeToIndex(r.type, &idx));
        EXPECT_EQ(r.index, idx);
        EXPECT_EQ(KVT_OK, kvt_PtpV2IndexToMessageType(r.index, &type));
        EXPECT_EQ(r.type, type);
        EXPECT_EQ(KVT_TRUE, kvt_PtpUniNegMsgTypeValid(r.type));
    }
    // Starts from 0, a valid index and type, to prove that a refused lookup overwrites its output:
    // with 4, one past the last index, or with 0xFFFFFFFF.
    uint32_t idx = 0, type = 0;
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpV2MessageTypeToIndex(1, &idx));
    EXPECT_EQ(4u, idx);
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpV2IndexToMessageType(4, &type));
    EXPECT_EQ(0xFFFFFFFFu, type);
    // Type 0 is valid, so the null output alone causes this refusal.
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpV2MessageTypeToIndex(0, nullptr));
    EXPECT_EQ(KVT_FALSE, kvt_PtpUniNegMsgTypeValid(1));
    EXPECT_EQ(KVT_FALSE, kvt_PtpUniNegMsgTypeValid(200));
    EXPECT_STREQ("DELAY RESPONSE", kvt_PtpUniNegMsgIndexToStr(2));
    EXPECT_STREQ("UNKNOWN", kvt_PtpUniNegMsgIndexToStr(4));
}

/* A Signaling message of the TLVs given. */
Bytes signaling(const std::vector<kvt_PtpV2SignalTlvS> &tlvs)
{
    // 34 bytes of header and 10 of target port identity; the TLVs are appended from offset 44.
    Bytes msg(44, 0);
    kvt_PtpV2MsgHeaderS h{};
    h.messageType = 12;
    h.versionPTP = 2;
    h.flagField = 0x0400;
    h.sourcePortIdentity.clockIdentity[0] = 0x02;
    h.sourcePortIdentity.portNumber = 1;
    h.sequenceId = 7;
    h.controlField = 5;
    h.logMessageInterval = 0x7F;
    for (const kvt_PtpV2SignalTlvS &t : tlvs) {
        uint8_t buf[KVT_PTP_SIGNAL_TLV_MAX_LEN];
        // A refused TLV returns 0 and so adds nothing to the message; the shorter message length
        // would then show it.
        const uint16_t n = kvt_PtpV2SignalTlvPack(&t, buf, sizeof buf);
        msg.insert(msg.end(), buf, buf + n);
    }
    // Set only once all TLVs are in, and before the header is packed, since the header carries
    // this total.
    h.messageLength = static_cast<uint16_t>(msg.size());
    kvt_PtpV2MsgHeaderPack(&h, msg.data());
    // All ones in the target port identity, offsets 34 to 43, address every port.
    memset(msg.data() + 34, 0xFF, 10);
    return msg;
}

TEST(PtpUniNegTlv, TsharkDecodesEveryTlvWithoutMalformedFields)
{
    if (!kvt_test::tsharkAvailable())
        GTEST_SKIP() << "tshark is not installed";
    const std::vector<kvt_PtpV2SignalTlvS> tlvs = {
        tlvOf(4, 11, 1, 300), tlvOf(4, 0, -4, 300), tlvOf(4, 9, -4, 300),
        tlvOf(5, 0, -6, 120, 1), tlvOf(6, 9, 0, 0), tlvOf(7, 3, 0, 0),
    };
    std::vector<Bytes> frames;
    for (const kvt_PtpV2SignalTlvS &t : tlvs)
        frames.push_back(kvt_test::udpFrame(signaling({t})));
    frames.push_back(kvt_test::udpFrame(signaling({tlvs[0], tlvs[1], tlvs[2]}))); /* stacked */
    const std::string path = kvt_test::tempPath("unineg_tlv");
    ASSERT_TRUE(kvt_test::pcapWrite(path, frames));
    const std::string verbose = kvt_test::tsharkVerbose(path);
    EXPECT_EQ(std::string::npos, verbose.find("Malformed")) << verbose;
    EXPECT_EQ(std::string::npos, verbose.find("Expert Info (Error")) << verbose;
    const auto rows = kvt_test::tsharkFields(
        path, {"ptp.v2.sig.tlv.tlvType", "ptp.v2.sig.tlv.lengthField", "ptp.v2.sig.tlv.messageType",
               "ptp.v2.sig.tlv.logInterMessagePeriod", "ptp.v2.sig.tlv.durationField", "ptp.v2.sig.tlv.renewalInvited",
               "ptp.v2.messagelength"});
    // Must hold before the loop below indexes rows by frame.
    ASSERT_EQ(frames.size(), rows.size());
    // The last column is 44 plus the TLV sizes: 54 for a REQUEST, 56 for a GRANT, 50 for a CANCEL
    // or ACK, and 44 + 3 * 10 = 74 for the stacked frame, whose other columns expect the values of
    // its first TLV.
    const std::vector<std::vector<std::string>> expect = {
        {"4", "6", "0x0b", "1", "300", "", "54"}, {"4", "6", "0x00", "-4", "300", "", "54"},
        {"4", "6", "0x09", "-4", "300", "", "54"}, {"5", "8", "0x00", "-6", "120", "1", "56"},
        {"6", "2", "0x09", "", "", "", "50"},      {"7", "2", "0x03", "", "", "", "50"},
        {"4", "6", "0x0b", "1", "300", "", "74"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        for (size_t col = 0; col < expect[i].size(); ++col) {
            // An empty expectation means the column is not compared; it does not demand that
            // tshark left the field empty.
            if (!expect[i][col].empty()) {
                EXPECT_EQ(expect[i][col], rows[i][col]) << "frame " << i << " column " << col;
            }
        }
    }
    std::remove(path.c_str());
}

} // namespace
