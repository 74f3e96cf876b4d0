/* SMPTE ST 2059-2 and AES R16 rows: defaults, message-interval limits,
 * the synchronization metadata TLV (body codec byte-exact, the
 * once-a-second Management message of a grandmaster's MASTER stream,
 * decoded by tshark), its receipt through the management path with the
 * bounds checks of short TLVs, the operations (which refuse clocks of other
 * profiles) and the displays. */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kvt_PtpClockTask.h"
#include "kvt_PtpMgmt.h"
#include "kvt_PtpProfiles.h"
#include "kvt_PtpRx.h"
#include "kvt_PtpSmpte.h"
#include "kvt_PtpStreamInt.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpStreamTimer.h"
#include "kvt_PtpWire.h"
#include "kvt_TestPtpMsgWire.h"
#include "kvt_TestPtpProfileClock.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using Bytes = std::vector<uint8_t>;

bool has(const std::string &out, const std::string &text) { return out.find(text) != std::string::npos; }

// Gives the fields values that show a swapped or cut field: the four one-byte fields (2, 3, 5, 1)
// and the three times all differ, and both local offsets are negative so that their sign must
// survive the 32-bit encoding. The frame rate 30000/1001 is about 29.97 per second. A time is a
// 16-bit high and a 32-bit low half, so timeOfNextJump stands for 0x000123456789.
kvt_PtpSmpteSmS sample()
{
    kvt_PtpSmpteSmS m{};
    m.defaultSystemFrameRateNum = 30000;
    m.defaultSystemFrameRateDen = 1001;
    m.masterLockingStatus = 2;
    m.timeAddressFlags = 0x03;
    m.currentLocalOffset = -18000;
    m.jumpSeconds = 3600;
    m.timeOfNextJump = {0x0001, 0x23456789};
    m.timeOfNextJam = {0x0002, 0x3456789A};
    m.timeOfPreviousJam = {0x0003, 0x456789AB};
    m.previousJamLocalOffset = -14400;
    m.daylightSaving = 0x05;
    m.leapSecondJump = 0x01;
    return m;
}

// Compares field by field rather than with memcmp, which would also compare any padding between
// the fields. A field added to the struct must be added here too, or the tests that use this
// comparison will not notice when it is lost.
bool same(const kvt_PtpSmpteSmS &a, const kvt_PtpSmpteSmS &b)
{
    const auto t48 = [](const kvt_PtpSmpteTime48S &x, const kvt_PtpSmpteTime48S &y) { return x.hi == y.hi && x.lo == y.lo; };
    return a.defaultSystemFrameRateNum == b.defaultSystemFrameRateNum &&
           a.defaultSystemFrameRateDen == b.defaultSystemFrameRateDen && a.masterLockingStatus == b.masterLockingStatus &&
           a.timeAddressFlags == b.timeAddressFlags && a.currentLocalOffset == b.currentLocalOffset &&
           a.jumpSeconds == b.jumpSeconds && t48(a.timeOfNextJump, b.timeOfNextJump) &&
           t48(a.timeOfNextJam, b.timeOfNextJam) && t48(a.timeOfPreviousJam, b.timeOfPreviousJam) &&
           a.previousJamLocalOffset == b.previousJamLocalOffset && a.daylightSaving == b.daylightSaving &&
           a.leapSecondJump == b.leapSecondJump;
}

/* The 42 body bytes of sample(). */
const Bytes SAMPLE_BODY = {0x00, 0x00, 0x75, 0x30, 0x00, 0x00, 0x03, 0xE9, 0x02, 0x03, 0xFF, 0xFF, 0xB9, 0xB0,
                           0x00, 0x00, 0x0E, 0x10, 0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0x00, 0x02, 0x34, 0x56,
                           0x78, 0x9A, 0x00, 0x03, 0x45, 0x67, 0x89, 0xAB, 0xFF, 0xFF, 0xC7, 0xC0, 0x05, 0x01};

// Builds the 10-byte head of an organization extension TLV (type, length, 3-byte organization id,
// 3-byte subtype) and puts the body behind it. A negative lengthField asks for the length that
// fits the body.
Bytes smTlv(const Bytes &body, uint8_t subType = 1, int lengthField = -1)
{
    // The length counts what follows the type and length fields: 6 bytes of organization id and
    // subtype plus the body. The 42-byte body gives 48, and the whole TLV is then 4 + 48 = 52
    // bytes.
    const uint16_t len = lengthField >= 0 ? static_cast<uint16_t>(lengthField) : static_cast<uint16_t>(6 + body.size());
    Bytes t = {0x00, 0x03, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), 0x68, 0x97, 0xE8, 0x00, 0x00,
               subType};
    t.insert(t.end(), body.begin(), body.end());
    return t;
}

/* A Management COMMAND to all clocks with the TLV, messageLength as given (0: exact). */
Bytes mgmt(const Bytes &tlv, uint16_t seq, uint8_t domain, uint16_t messageLength = 0)
{
    // Zero-filled first, so a byte that neither pack call below writes is 0. The buffer covers the
    // 34-byte common header and the 14-byte management body; the TLV therefore starts at byte 48,
    // where the tests cut sent messages too.
    Bytes b(KVT_PTP_MGMT_HDR_LEN, 0);
    kvt_PtpV2MsgHeaderS h{};
    h.messageType = KVT_PTP_V2_MSG_MANAGEMENT;
    h.versionPTP = 2;
    h.domainNumber = domain;
    // With the full 52-byte TLV the exact value is 48 + 52 = 100.
    h.messageLength = messageLength != 0 ? messageLength : static_cast<uint16_t>(KVT_PTP_MGMT_HDR_LEN + tlv.size());
    h.sourcePortIdentity = {{0xAA, 0xBB, 0xCC, 0xFF, 0xFE, 0x00, 0x00, 0x01}, 1};
    h.sequenceId = seq;
    h.controlField = 4;
    h.logMessageInterval = 0x7F;
    kvt_PtpV2MsgHeaderPack(&h, b.data());
    kvt_PtpV2MsgMgmtBodyS body{};
    // All ones in the clock identity, with port number 0xFFFF below, is the wildcard target, so
    // the message concerns the receiving clock whatever its own identity is.
    memset(body.targetPortIdentity.clockIdentity, 0xFF, 8);
    body.targetPortIdentity.portNumber = 0xFFFF;
    body.startingBoundaryHops = 0;
    body.boundaryHops = 0;
    body.actionField = KVT_PTP_MGMT_COMMAND;
    kvt_PtpV2MsgDataMgmtPack(&body, b.data() + KVT_PTP_V2_HEADER_LEN);
    b.insert(b.end(), tlv.begin(), tlv.end());
    return b;
}

/* ---- Without objects ---- */

TEST(SmpteChecks, BodyCodecIsByteExact)
{
    const kvt_PtpSmpteSmS m = sample();
    // Filled with 0xEE, a value that does not occur in SAMPLE_BODY, so a byte that the packer
    // leaves out shows up as a difference in the comparison below.
    Bytes out(42, 0xEE);
    ASSERT_EQ(42, kvt_PtpSmpteSmTlvPack(&m, out.data()));
    EXPECT_EQ(SAMPLE_BODY, out);
    kvt_PtpSmpteSmS back{};
    ASSERT_EQ(42, kvt_PtpSmpteSmTlvUnpack(SAMPLE_BODY.data(), &back));
    EXPECT_TRUE(same(m, back)) << "every field back";
    // With a null pointer on either side the codec reports 0 bytes instead of 42, so a caller can
    // tell from the return value that nothing was converted.
    EXPECT_EQ(0, kvt_PtpSmpteSmTlvPack(nullptr, out.data()));
    EXPECT_EQ(0, kvt_PtpSmpteSmTlvPack(&m, nullptr));
    EXPECT_EQ(0, kvt_PtpSmpteSmTlvUnpack(nullptr, &back));
    EXPECT_EQ(0, kvt_PtpSmpteSmTlvUnpack(out.data(), nullptr));
}

// Runs the three record initializers of each profile row and compares the results with the table.
// Each profile appears twice, with clock class 255 and with another class, because slaveOnly
// follows from the class: 255 gives KVT_TRUE, 248 and 6 give KVT_FALSE.
TEST(SmpteChecks, CreateRecordDefaults)
{
    kvt_PtpProfilesRegister();
    struct Case {
        kvt_PtpProfileE profile;
        uint8_t clockClass;
        kvt_BooleanE slaveOnly;
        uint8_t domain;
        int8_t announce, sync, delayReq, pdelayReq;
    };
    // The last four columns are base-2 logarithms of seconds: -3 is 0.125 s or 8 messages a
    // second, -1 is 0.5 s, 0 is 1 s and 1 is 2 s.
    const Case cases[] = {
        {KVT_PTP_PROFILE_SMPTE, 255, KVT_TRUE, 127, 0, -3, -3, -3},
        {KVT_PTP_PROFILE_SMPTE, 248, KVT_FALSE, 127, 0, -3, -3, -3},
        {KVT_PTP_PROFILE_AES_R16, 255, KVT_TRUE, 0, 1, -1, 0, 0},
        {KVT_PTP_PROFILE_AES_R16, 6, KVT_FALSE, 0, 1, -1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.profile << " class " << static_cast<int>(c.clockClass));
        const kvt_PtpProfileDefS *row = kvt_PtpProfileDefGet(c.profile);
        ASSERT_NE(row, nullptr);
        kvt_PtpClockCreateS cc{};
        kvt_PtpClockCreateStructInit(&cc);
        // The class has to be set between the two initializers: after the general one, which
        // prepares the record, and before the profile's one, which derives slaveOnly from it.
        cc.defaultDS.clockQuality.clockClass = c.clockClass;
        ASSERT_EQ(KVT_OK, row->clockStructInit(&cc));
        EXPECT_EQ(128, cc.defaultDS.priority1);
        EXPECT_EQ(128, cc.defaultDS.priority2);
        EXPECT_EQ(c.slaveOnly, cc.defaultDS.slaveOnly);
        EXPECT_EQ(c.domain, cc.defaultDS.domainNumber);
        kvt_PtpPortCreateS pc{};
        ASSERT_EQ(KVT_OK, row->portStructInit(&pc));
        EXPECT_EQ(KVT_PTP_DELAY_MECHANISM_E2E, pc.delayMechanism);
        kvt_PtpStreamCreateS sc{};
        ASSERT_EQ(KVT_OK, row->streamStructInit(&sc));
        EXPECT_EQ(c.announce, sc.logAnnounceInterval);
        EXPECT_EQ(3, sc.announceReceiptTimeout);
        EXPECT_EQ(c.sync, sc.logSyncInterval);
        EXPECT_EQ(c.delayReq, sc.logMinDelayReqInterval);
        EXPECT_EQ(c.pdelayReq, sc.logMinPdelayReqInterval);
        EXPECT_EQ(KVT_TRUE, sc.tlvAppend);
        EXPECT_EQ(KVT_TRUE, sc.tlvProcess);
        EXPECT_EQ(kvt_PtpSmpteTlvAppend, row->tlvAppend) << "both rows share the TLV hook";
    }
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpSmpteClockStructInit(nullptr));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpAesR16PortStructInit(nullptr));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpAesR16StreamStructInit(nullptr));
    const kvt_PtpProfileInfoS *info = nullptr;
    ASSERT_EQ(KVT_OK, kvt_PtpProfileInfoGet(KVT_PTP_PROFILE_SMPTE, &info));
    const uint8_t smpteId[6] = {0x68, 0x97, 0xE8, 0x00, 0x01, 0x00};
    // The identifier is six raw bytes that include zeros, so it is compared with memcmp; a string
    // comparison would stop at the first zero.
    EXPECT_EQ(0, memcmp(smpteId, info->profileIdentifier, 6));
    EXPECT_STREQ("SMPTE profile for synchronization in a professional broadcast environment", info->description);
    ASSERT_EQ(KVT_OK, kvt_PtpProfileInfoGet(KVT_PTP_PROFILE_AES_R16, &info));
    const uint8_t aesId[6] = {0x00, 0x0B, 0x5E, 0x00, 0x01, 0x00};
    EXPECT_EQ(0, memcmp(aesId, info->profileIdentifier, 6));
    EXPECT_STREQ("This profile is specified by the AES Standards Committee.", info->organisation);
    /* The once-a-second sending is bound into the stream timers. */
    kvt_PtpStreamTimerOpsS ops{};
    kvt_PtpStreamTimerOpsGet(&ops);
    EXPECT_EQ(ops.smpteTlvSendIfGm, kvt_PtpSmpteSmTlvSendIfGm);
}

// Checks both modes of the limit functions. Without strict, a value outside the range is replaced
// by the profile's default, a warning is printed and the result is still KVT_OK. With strict, the
// value stays as it was and the result is KVT_PARAMETER_INVALID with an error text. Values within
// the range pass silently, and so do message types for which the profile sets no limit.
TEST(SmpteChecks, MessageIntervals)
{
    // The expected texts are trace output of this module, so its level is raised for the test and
    // put back to 0 at the end, which keeps later tests from inheriting it.
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    struct Case {
        bool aes;
        uint32_t type;
        int8_t value;
        kvt_BooleanE strict;
        kvt_StatusE status;
        int8_t after;
        const char *text;
    };
    // The SMPTE Sync rows show the lower edge: -7 passes in strict mode and -8 is refused. A Sync
    // value of 0 without strict comes back as -3. The rows with DELAY_RESP, MANAGEMENT and the
    // type 99 carry values such as 9 or 100 and expect them back untouched, even in strict mode.
    const Case cases[] = {
        {false, KVT_PTP_V2_MSG_SYNC, 0, KVT_FALSE, KVT_OK, -3,
         "(WARNING) kvt_PtpSmpteMsgIntervalCheck: SYNC Interval = 0 is invalid for SMPTE-2019 Profile. Defaulting to -3."},
        {false, KVT_PTP_V2_MSG_SYNC, -7, KVT_TRUE, KVT_OK, -7, nullptr},
        {false, KVT_PTP_V2_MSG_SYNC, -8, KVT_TRUE, KVT_PARAMETER_INVALID, -8,
         "(ERROR) kvt_PtpSmpteMsgIntervalCheck: SYNC Interval = -8 is invalid for SMPTE-2019 Profile."},
        {false, KVT_PTP_V2_MSG_DELAY_REQ, 4, KVT_TRUE, KVT_OK, 4, nullptr},
        {false, KVT_PTP_V2_MSG_PDELAY_RESP, 5, KVT_FALSE, KVT_OK, -3, "Defaulting to -3."},
        {false, KVT_PTP_V2_MSG_ANNOUNCE, 2, KVT_FALSE, KVT_OK, 0, "ANNOUNCE Interval = 2"},
        {false, KVT_PTP_V2_MSG_DELAY_RESP, 9, KVT_TRUE, KVT_OK, 9, nullptr},
        {true, KVT_PTP_V2_MSG_SYNC, -3, KVT_FALSE, KVT_OK, -1,
         "(WARNING) kvt_PtpAesR16MsgIntervalCheck: SYNC Interval = -3 is invalid for AES R16-2016 Profile. Defaulting to -1."},
        {true, KVT_PTP_V2_MSG_ANNOUNCE, -1, KVT_FALSE, KVT_OK, 1, "ANNOUNCE Interval = -1"},
        {true, KVT_PTP_V2_MSG_ANNOUNCE, 2, KVT_TRUE, KVT_PARAMETER_INVALID, 2,
         "(ERROR) kvt_PtpAesR16MsgIntervalCheck: ANNOUNCE Interval = 2 is invalid for AES R16-2016 Profile."},
        {true, KVT_PTP_V2_MSG_PDELAY_REQ, -1, KVT_FALSE, KVT_OK, 0, "Defaulting to 0."},
        {true, KVT_PTP_V2_MSG_DELAY_RESP, -9, KVT_TRUE, KVT_OK, -9, nullptr},
        {true, KVT_PTP_V2_MSG_MANAGEMENT, 100, KVT_TRUE, KVT_OK, 100, nullptr},
        {true, 99, 100, KVT_TRUE, KVT_OK, 100, nullptr},
    };
    for (const Case &c : cases) {
        // The check may write through its pointer, so it gets a copy; the table entry stays as the
        // reference for the message below.
        int8_t v = c.value;
        CaptureStdout();
        const kvt_StatusE st = c.aes ? kvt_PtpAesR16MsgIntervalCheck(c.type, &v, c.strict)
                                     : kvt_PtpSmpteMsgIntervalCheck(c.type, &v, c.strict);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(c.status, st) << c.type << " " << static_cast<int>(c.value);
        EXPECT_EQ(c.after, v);
        // A null text stands for silence: the captured output must then be empty, not merely free
        // of a certain message.
        if (c.text != nullptr)
            EXPECT_TRUE(has(out, c.text)) << c.text << "\n" << out;
        else
            EXPECT_EQ("", out);
    }
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpSmpteMsgIntervalCheck(KVT_PTP_V2_MSG_SYNC, nullptr, KVT_TRUE));
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
}

/* ---- A SMPTE clock ---- */

class SmpteClock : public kvt_TestProfileClockFixture {
protected:
    void start(kvt_PtpProfileE pr, uint32_t delayMechanism = KVT_PTP_DELAY_MECHANISM_E2E)
    {
        // The qualified name is needed because this start hides the one of the base class. The
        // callback changes the port's creation record, so the delay mechanism is in place when the
        // port is created.
        kvt_TestProfileClockFixture::start(pr, [&](kvt_PtpPortCreateS &pc) { pc.delayMechanism = delayMechanism; });
    }
    // Puts the identity of a foreign port into parentDS, so the clock no longer counts as its own
    // grandmaster. A later becomeGrandmaster() reverses the effect, as the sending test relies on.
    void notGrandmaster()
    {
        Lock l(clock);
        const kvt_PtpPortIdentityS far = {{0xAA, 0xBB, 0xCC, 0xFF, 0xFE, 0x00, 0x00, 0x01}, 1};
        clock->parentDS.parentPortIdentity = far;
    }
    // Writes the state straight into the stream under the clock's lock, without going through the
    // state machine, so a test can choose a state without any message exchange.
    void stateOf(kvt_PtpStreamS *st, kvt_PtpStreamStateE state)
    {
        Lock l(clock);
        st->state = state;
    }
    /* The once-a-second work of the stream, as its timer runs it. */
    std::vector<Bytes> oncePerSecond(kvt_PtpStreamS *st)
    {
        // Emptied first, so that the returned messages are those of this one call and a count of 0
        // or 1 can be checked exactly.
        sentClear();
        {
            // kvt_PtpSmpteSmTlvSendIfGm works on the stream pointer and is called with the clock
            // locked, unlike kvt_PtpSmpteSmTlvSend, which takes a handle and is called without the
            // lock. The inner block releases the lock before the sent messages are read.
            Lock l(clock);
            kvt_PtpSmpteSmTlvSendIfGm(st);
        }
        return sentOf(KVT_PTP_V2_MSG_MANAGEMENT);
    }
};

// Takes the metadata from the clock setting to the wire under both profiles: set it, read it back,
// run the periodic sending, compare the bytes, then send by handle and compare again. The frames
// of both runs are collected and decoded together by tshark at the end, as a check that does not
// depend on this project's own codec.
TEST_F(SmpteClock, GrandmasterMasterStreamSendsTheMetadataOnceASecond)
{
    std::vector<Bytes> frames;
    for (kvt_PtpProfileE pr : {KVT_PTP_PROFILE_SMPTE, KVT_PTP_PROFILE_AES_R16}) {
        SCOPED_TRACE(pr);
        start(pr);
        ASSERT_FALSE(HasFatalFailure());
        const kvt_PtpSmpteSmS sm = sample();
        ASSERT_EQ(KVT_OK, kvt_PtpSmpteClockSmSet(0, &sm));
        kvt_PtpSmpteSmS back{};
        ASSERT_EQ(KVT_OK, kvt_PtpSmpteClockSmGet(0, &back));
        EXPECT_TRUE(same(sm, back));
        becomeGrandmaster();
        stateOf(m, KVT_PTP_STREAM_STATE_MASTER);
        const std::vector<Bytes> sent = oncePerSecond(m);
        ASSERT_EQ(sent.size(), 1u);
        const Bytes &f = sent[0];
        ASSERT_EQ(f.size(), 100u);
        EXPECT_EQ(kvt_PtpWireGet16(f.data() + 2), 100) << "messageLength 48 + 52";
        kvt_PtpV2MsgMgmtBodyS body{};
        kvt_PtpV2MsgBodyU u{};
        kvt_PtpV2MsgDataMgmtUnpack(f.data() + KVT_PTP_V2_HEADER_LEN, &u);
        // The unpacker fills a union of message bodies; for a Management message the mgmt member
        // is the one to read.
        body = u.mgmt;
        for (uint8_t b : body.targetPortIdentity.clockIdentity)
            EXPECT_EQ(0xFF, b);
        EXPECT_EQ(0xFFFF, body.targetPortIdentity.portNumber);
        // The action takes the low four bits of its byte, so the upper four are masked off before
        // the comparison.
        EXPECT_EQ(KVT_PTP_MGMT_COMMAND, body.actionField & 0x0F);
        const Bytes tlv(f.begin() + 48, f.end());
        EXPECT_EQ(smTlv(SAMPLE_BODY), tlv) << "the whole TLV byte-exact";
        frames.push_back(kvt_test::udpFrame(f));
        /* The operation sends the same at once. */
        sentClear();
        ASSERT_EQ(KVT_OK, kvt_PtpSmpteSmTlvSend(m->handle));
        const std::vector<Bytes> now = sentOf(KVT_PTP_V2_MSG_MANAGEMENT);
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(Bytes(now[0].begin() + 48, now[0].end()), tlv);
        // Called by hand to remove this profile's clock before the next pass starts another one.
        // gtest calls it once more after the test body, so the fixture's TearDown has to cope with
        // having nothing left to remove.
        TearDown();
    }
    // Placed after the byte comparisons, so a machine without tshark still runs those and skips
    // just the independent decoding.
    if (!kvt_test::tsharkAvailable())
        GTEST_SKIP() << "tshark not installed";
    const std::string path = kvt_test::tempPath("smpte");
    ASSERT_TRUE(kvt_test::pcapWrite(path, frames));
    const auto rows = kvt_test::tsharkFields(
        path, {"ptp.v2.oe.smpte.SubType", "ptp.v2.oe.smpte.defaultsystemframerate.numerator",
               "ptp.v2.oe.smpte.defaultsystemframerate.denominator", "ptp.v2.oe.smpte.masterlockingstatus",
               "ptp.v2.oe.smpte.currentlocaloffset", "ptp.v2.oe.smpte.jumpseconds", "ptp.v2.oe.smpte.timeofnextjump",
               "ptp.v2.oe.smpte.timeofpreviousjam", "ptp.v2.oe.smpte.previousjamlocaloffset",
               "ptp.v2.oe.smpte.daylightsaving", "ptp.v2.oe.smpte.leapsecondjump"});
    // One row for each captured frame: the first from the SMPTE pass, the second from the AES R16
    // pass. Both carry the same metadata, hence the same expectations for both.
    ASSERT_EQ(rows.size(), 2u);
    for (const auto &r : rows) {
        EXPECT_EQ(r[0], "0x000001");
        EXPECT_EQ(r[1], "30000");
        EXPECT_EQ(r[2], "1001");
        EXPECT_EQ(r[3], "2");
        EXPECT_EQ(r[4], "-18000");
        EXPECT_EQ(r[5], "3600");
        // tshark prints the 48-bit time as one decimal number, so the halves 0x0001 and 0x23456789
        // must come out joined as 4886718345.
        EXPECT_EQ(r[6], std::to_string(0x000123456789ULL));
        EXPECT_EQ(r[7], std::to_string(0x0003456789ABULL));
        EXPECT_EQ(r[8], "-14400");
        EXPECT_EQ(r[9], "0x05");
        EXPECT_EQ(r[10], "0x01");
    }
    const std::string v = kvt_test::tsharkVerbose(path);
    EXPECT_FALSE(has(v, "Malformed")) << v;
    unlink(path.c_str());
}

// Breaks the conditions for sending one at a time: first MASTER without being grandmaster, then
// grandmaster but PASSIVE, then the peer-delay stream. The general stream, with all conditions
// met, must send exactly one message.
TEST_F(SmpteClock, OnlyAGrandmastersMasterStreamSends)
{
    // The peer-to-peer mechanism is chosen to get a port with a separate peer-delay stream.
    start(KVT_PTP_PROFILE_SMPTE, KVT_PTP_DELAY_MECHANISM_P2P);
    ASSERT_FALSE(HasFatalFailure());
    stateOf(m, KVT_PTP_STREAM_STATE_MASTER);
    notGrandmaster();
    EXPECT_TRUE(oncePerSecond(m).empty()) << "not the grandmaster";
    becomeGrandmaster();
    stateOf(m, KVT_PTP_STREAM_STATE_PASSIVE);
    EXPECT_TRUE(oncePerSecond(m).empty()) << "PASSIVE";
    stateOf(m, KVT_PTP_STREAM_STATE_MASTER);
    /* The peer-delay stream of the peer-to-peer port never sends. */
    kvt_PtpStreamS *pd = p->secondMcastStream;
    if (pd != nullptr) {
        stateOf(pd, KVT_PTP_STREAM_STATE_MASTER);
        EXPECT_TRUE(oncePerSecond(pd).empty()) << "peer-delay stream";
    }
    // Picks whichever of the fixture's two streams is not the peer-delay one. If that stream is
    // neither of them, or there is none, m is taken.
    kvt_PtpStreamS *general = pd == s ? m : (pd == m ? s : m);
    stateOf(general, KVT_PTP_STREAM_STATE_MASTER);
    EXPECT_EQ(1u, oncePerSecond(general).size());
    /* A stream that does not append it sends the message without the TLV. */
    ASSERT_EQ(KVT_OK, kvt_PtpStreamTlvAppendProcessSet(general->handle, KVT_FALSE, KVT_TRUE));
    const std::vector<Bytes> bare = oncePerSecond(general);
    ASSERT_EQ(1u, bare.size());
    // Just the 34-byte header and the 14-byte management body: turning off appending removes the
    // 52-byte TLV, not the message itself.
    EXPECT_EQ(48u, bare[0].size());
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    CaptureStdout();
    kvt_PtpSmpteSmTlvSendIfGm(nullptr);
    EXPECT_TRUE(has(GetCapturedStdout(), "kvt_PtpSmpteSmTlvSendIfGm: ERROR: NULL Pointer passed."));
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
}

// Stores good metadata on stream s once, then offers a series of bad TLVs, first through the
// receive path and then directly to the handler, and checks that the stored copy survives. Stream
// m shows that the metadata of one stream does not leak into another, and at the end that
// processing can be switched off.
TEST_F(SmpteClock, ReceivedMetadataIsKeptPerStreamAndNotAnswered)
{
    start(KVT_PTP_PROFILE_SMPTE);
    ASSERT_FALSE(HasFatalFailure());
    // The message must carry the clock's own domain number, as PTP messages of other domains are
    // not meant for it.
    const uint8_t dom = clock->defaultDS.domainNumber;
    sentClear();
    inject(mgmt(smTlv(SAMPLE_BODY), ++seq, dom), s);
    kvt_PtpSmpteSmS got{};
    ASSERT_EQ(KVT_OK, kvt_PtpSmpteStreamSmGet(s->handle, &got));
    const kvt_PtpSmpteSmS want = sample();
    EXPECT_TRUE(same(want, got));
    EXPECT_TRUE(sentOf(KVT_PTP_V2_MSG_MANAGEMENT).empty()) << "the metadata is not answered";
    ASSERT_EQ(KVT_OK, kvt_PtpSmpteStreamSmGet(m->handle, &got));
    EXPECT_EQ(0u, got.defaultSystemFrameRateNum) << "kept per stream";

    /* Malformed or foreign TLVs: reported, the stored metadata stays. */
    Bytes other = SAMPLE_BODY;
    // Changes the numerator from 0x7530 (30000) to 0x7599 (30105), so a TLV built from this body
    // that was stored by mistake would make the comparison with the sample fail.
    other[3] = 0x99;
    struct Case {
        const char *what;
        Bytes message;
        const char *text;
    };
    // The body is cut to 20 bytes and the length field follows it: 6 + 20 = 26. The TLV agrees
    // with its own size, so what refuses it is the fixed length of 48 that the handler expects.
    const Bytes shortTlv = smTlv(Bytes(SAMPLE_BODY.begin(), SAMPLE_BODY.begin() + 20));
    const Bytes otherTlv = smTlv(other);
    Bytes truncated = mgmt(smTlv(other), 0, dom);
    truncated.resize(48 + 30); /* lengthField 48, only 30 bytes of it in the message */
    // Rewrites messageLength from 100 to 78 to match the shortened buffer. The message is then
    // consistent in itself, and the one thing wrong is a TLV that claims more than the 30 bytes
    // left for it.
    kvt_PtpWirePut16(truncated.data() + 2, static_cast<uint16_t>(truncated.size()));
    const Case cases[] = {
        /* The engine hands over only TLVs that lie within the message; the
         * handler's own checks of the room are called directly below. */
        {"9 bytes of TLV room", mgmt(Bytes(otherTlv.begin(), otherTlv.begin() + 9), 0, dom),
         "kvt_PtpV2TlvCustomHandler: ERROR: tlvType(3) not handled"},
        {"subtype 2", mgmt(smTlv(other, 2), 0, dom), "kvt_PtpSmpteTlvHandle: Received TLV with unsupported type: 2"},
        {"lengthField 26", mgmt(shortTlv, 0, dom), "kvt_PtpSmpteTlvHandle: ERROR - TLV Length (expected 48: actual 26)"},
        {"TLV cut by the message", truncated, nullptr},
    };
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_TLV, 2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes msg = c.message;
        // Bytes 30 and 31 of the header hold the sequenceId. The table was built with 0 there, and
        // each message gets its own number just before it is injected.
        kvt_PtpWirePut16(msg.data() + 30, ++seq);
        CaptureStdout();
        inject(msg, s);
        const std::string out = GetCapturedStdout();
        // The truncated message has no expected text; for it, the unchanged metadata is the whole
        // check.
        if (c.text != nullptr) {
            EXPECT_TRUE(has(out, c.text)) << out;
        }
        ASSERT_EQ(KVT_OK, kvt_PtpSmpteStreamSmGet(s->handle, &got));
        EXPECT_TRUE(same(want, got));
    }

    /* The handler itself reads a TLV only within the message it is given. */
    kvt_PtpV2MsgS rx{};
    // The handler works out its room from messageLength: 78 - 48 = 30 bytes, less than the 52 of a
    // full TLV. The buffer passed in is complete, so the refusal must come from this calculation.
    rx.header.messageLength = 48 + 30;
    const Bytes whole = smTlv(other);
    CaptureStdout();
    EXPECT_EQ(0, kvt_PtpSmpteTlvHandle(s->handle, &rx, whole.data(), nullptr, 0));
    std::string out = GetCapturedStdout();
    EXPECT_TRUE(has(out, "too small for the metadata TLV (length: 30, minimum: 52)")) << out;
    // One byte less than the 10-byte TLV head, so the handler must stop before it reads the
    // subtype.
    rx.header.messageLength = 48 + 9;
    CaptureStdout();
    EXPECT_EQ(0, kvt_PtpSmpteTlvHandle(s->handle, &rx, whole.data(), nullptr, 0));
    out = GetCapturedStdout();
    EXPECT_TRUE(has(out, "kvt_PtpSmpteTlvHandle: ERROR - TLV buffer on stream 0 is too small for an ORG_EXT TLV "
                         "(length: 9, minimum: 10)"))
        << out;
    // Shorter than the 48 bytes in front of the TLV. The room must be reported as 0; a plain
    // unsigned 20 - 48 would wrap to a huge value and pass the size checks.
    rx.header.messageLength = 20;
    CaptureStdout();
    EXPECT_EQ(0, kvt_PtpSmpteTlvHandle(s->handle, &rx, whole.data(), nullptr, 0));
    out = GetCapturedStdout();
    EXPECT_TRUE(has(out, "(length: 0, minimum: 10)")) << out;
    ASSERT_EQ(KVT_OK, kvt_PtpSmpteStreamSmGet(s->handle, &got));
    EXPECT_TRUE(same(want, got));
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_TLV, 0);
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    CaptureStdout();
    EXPECT_EQ(0, kvt_PtpSmpteTlvHandle(s->handle, nullptr, nullptr, nullptr, 0));
    EXPECT_TRUE(has(GetCapturedStdout(), "kvt_PtpSmpteTlvHandle: ERROR: NULL Pointer ("));
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);

    /* A stream that does not process the TLV leaves it to the management switch. */
    ASSERT_EQ(KVT_OK, kvt_PtpStreamTlvAppendProcessSet(m->handle, KVT_TRUE, KVT_FALSE));
    // A well-formed TLV this time, so the zero numerator read afterwards can come from the
    // switched-off processing alone.
    inject(mgmt(smTlv(SAMPLE_BODY), ++seq, dom), m);
    ASSERT_EQ(KVT_OK, kvt_PtpSmpteStreamSmGet(m->handle, &got));
    EXPECT_EQ(0u, got.defaultSystemFrameRateNum);
}

// Sets metadata on the clock but lets the stream receive none, so the output must contain the
// sample values from the clock and zeros from the stream. The SMPTE clock display is called on
// this AES R16 clock as well and has to print under its own title.
TEST_F(SmpteClock, DisplaysShowClockAndStreamMetadata)
{
    start(KVT_PTP_PROFILE_AES_R16);
    ASSERT_FALSE(HasFatalFailure());
    const kvt_PtpSmpteSmS sm = sample();
    ASSERT_EQ(KVT_OK, kvt_PtpSmpteClockSmSet(0, &sm));
    CaptureStdout();
    EXPECT_EQ(KVT_OK, kvt_PtpProfileClockDataShow(clock));
    EXPECT_EQ(KVT_OK, kvt_PtpProfileStreamDataShow(s));
    EXPECT_EQ(KVT_OK, kvt_PtpSmpteClockShow(clock));
    const std::string out = GetCapturedStdout();
    // The frame rate is printed as one hexadecimal number: the numerator without leading zeros,
    // then the denominator with eight digits. So 30000/1001 gives 0x7530 followed by 000003e9, and
    // an unset rate gives nine zeros. The time follows the same pattern: 1 and 23456789.
    for (const char *t :
         {"\nAES R16-2016 (Interop Profile Default, AES, SMPTE): Clock Data\n",
          "\nAES R16-2016 (Interop Profile Default, AES, SMPTE): Stream Data\n",
          "\nSMPTE 2059-2 (Broadcast Profile): Clock Data\n", "             defaultSystemFrameRate: 0x7530000003e9 \n",
          "             masterLockingStatus: 0x2 \n", "             currentLocalOffset: -18000 \n",
          "             timeOfNextJump: 0x123456789 \n", "             previousJamLocalOffset: -14400 \n",
          "             leapSecondJump: 0x1 \n", "             defaultSystemFrameRate: 0x000000000 \n"})
        EXPECT_TRUE(has(out, t)) << t << "\n" << out;
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpSmpteStreamShow(nullptr));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpAesR16ClockShow(nullptr));
}

TEST_F(SmpteClock, OperationsCheckTheirArguments)
{
    start(KVT_PTP_PROFILE_SMPTE);
    ASSERT_FALSE(HasFatalFailure());
    kvt_PtpSmpteSmS sm{};
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpSmpteClockSmSet(0, nullptr));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpSmpteClockSmGet(0, nullptr));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpSmpteStreamSmGet(s->handle, nullptr));
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpSmpteClockSmSet(1, &sm));
    // No stream has the handles 120 and 500. The test asks for some failure and leaves open which
    // status reports it.
    EXPECT_NE(KVT_OK, kvt_PtpSmpteStreamSmGet(120, &sm));
    EXPECT_NE(KVT_OK, kvt_PtpSmpteStreamSmGet(500, &sm));
    EXPECT_NE(KVT_OK, kvt_PtpSmpteSmTlvSend(500));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpSmpteTlvHandlerRegister(nullptr));
    EXPECT_EQ(KVT_OK, kvt_PtpSmpteTlvHandlerRegister(clock)) << "registering again keeps the one entry";
    kvt_PtpV2MsgS msg{};
    uint8_t buf[64];
    EXPECT_EQ(0u, kvt_PtpSmpteTlvAppend(m, KVT_PTP_V2_MSG_ANNOUNCE, &msg, buf)) << "Management messages only";
    EXPECT_EQ(0u, kvt_PtpSmpteTlvAppend(nullptr, KVT_PTP_V2_MSG_MANAGEMENT, &msg, buf));
    // The return value is the number of bytes written, here the complete TLV of 52, which fits the
    // 64-byte buffer. The two refused calls above return 0, so the caller adds nothing to the
    // message length.
    EXPECT_EQ(52u, kvt_PtpSmpteTlvAppend(m, KVT_PTP_V2_MSG_MANAGEMENT, &msg, buf));
}

/* The SMPTE operations refuse a clock of another profile: its profile block
 * holds that profile's settings. */
TEST_F(kvt_TestPtpClockFixture, SmpteOperationsRefuseOtherProfiles)
{
    kvt_PtpProfilesRegister();
    const kvt_PtpPortHandleT ph = portCreate();
    const kvt_PtpStreamHandleT sh = streamCreate(kvt_TestStreamRecord(ph));
    uint8_t before[KVT_PTP_CLOCK_PROFILE_DATA_SIZE];
    // A copy of the raw profile block is kept, because its bytes belong to the default profile and
    // a wrongly accepted write would show only there.
    memcpy(before, clock->config.profileData.raw, sizeof before);
    kvt_PtpSmpteSmS sm = sample();
    CaptureStdout();
    // The nonzero sample is passed on purpose: a stray write of it would alter the block, while
    // zeros could go unnoticed. All four operations must answer KVT_NOT_ALLOWED, the reading ones
    // too, since the block does not hold SMPTE data.
    EXPECT_EQ(KVT_NOT_ALLOWED, kvt_PtpSmpteClockSmSet(0, &sm));
    EXPECT_EQ(KVT_NOT_ALLOWED, kvt_PtpSmpteClockSmGet(0, &sm));
    EXPECT_EQ(KVT_NOT_ALLOWED, kvt_PtpSmpteStreamSmGet(sh, &sm));
    EXPECT_EQ(KVT_NOT_ALLOWED, kvt_PtpSmpteSmTlvSend(sh));
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(has(out, "kvt_PtpSmpteClockSmSet: SMPTE profile not in use (0)(DEFAULT PROFILE (E2E)).")) << out;
    EXPECT_EQ(0, memcmp(before, clock->config.profileData.raw, sizeof before)) << "nothing written";
}

} // namespace
