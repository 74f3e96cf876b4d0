/* 802.1AS rate-offset conversions at and beyond their limits. */
#include <gtest/gtest.h>

#include "kvt_Ptp802p1.h"

namespace {

// One ppb counts as 2199 scaled units. The last offset that fits is 976572, since 976572 * 2199 =
// 2147481828 is below the 32-bit maximum of 2147483647, while 976573 * 2199 = 2147484027 is above
// it. From there on the result is the extreme value of the same sign, with valid set to false.
TEST(RateOffset, PpbToScaledAndBack)
{
    struct Row {
        int32_t ppb;
        int32_t scaled;
        kvt_BooleanE valid;
    };
    const Row rows[] = {
        {0, 0, KVT_TRUE},
        {1, 2199, KVT_TRUE},
        {-1, -2199, KVT_TRUE},
        {976572, 976572 * 2199, KVT_TRUE},
        {-976572, -976572 * 2199, KVT_TRUE},
        {976573, 0x7FFFFFFF, KVT_FALSE},
        {-976573, static_cast<int32_t>(0x80000000u), KVT_FALSE},
    };
    for (const Row &r : rows) {
        // Starts as true, so the two out-of-range rows pass only if the function itself writes
        // false.
        kvt_BooleanE valid = KVT_TRUE;
        EXPECT_EQ(kvt_Ptp802p1PpbToScaledRateOffset(r.ppb, &valid), r.scaled) << r.ppb;
        EXPECT_EQ(valid, r.valid) << r.ppb;
    }
    // The valid pointer is optional: with NULL the conversion still returns its result.
    EXPECT_EQ(kvt_Ptp802p1PpbToScaledRateOffset(5, nullptr), 5 * 2199);
}

// The division drops the remainder, so 2198 gives 0 ppb. The two extreme 32-bit values are markers
// and not offsets: 0x7FFFFFFF / 2199 would give 976572, yet the expected result is 976573, one
// step past the valid range, with valid false.
TEST(RateOffset, ScaledToPpbClampsOutsideTheRange)
{
    struct Row {
        int32_t scaled;
        int32_t ppb;
        kvt_BooleanE valid;
    };
    const Row rows[] = {
        {0, 0, KVT_TRUE},
        {2199 * 1000, 1000, KVT_TRUE},
        {-2199 * 1000, -1000, KVT_TRUE},
        {2198, 0, KVT_TRUE},
        {976572 * 2199, 976572, KVT_TRUE},
        {0x7FFFFFFF, 976573, KVT_FALSE},
        {static_cast<int32_t>(0x80000000u), -976573, KVT_FALSE},
    };
    for (const Row &r : rows) {
        // Starts as false, the opposite of the test above, so here the in-range rows prove that
        // the flag is written.
        kvt_BooleanE valid = KVT_FALSE;
        EXPECT_EQ(kvt_Ptp802p1ScaledRateOffsetToPpb(r.scaled, &valid), r.ppb) << r.scaled;
        EXPECT_EQ(valid, r.valid) << r.scaled;
    }
}

} // namespace

/* ---- TLVs, byte for byte, and as tshark reads them ---- */
#include <unistd.h>

#include <functional>

#include "kvt_PtpProfiles.h"
#include "kvt_PtpPortSettings.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpStreamSettings.h"
#include "kvt_PtpTsRec.h"
#include "kvt_TestPtpMsgWire.h"
#include "kvt_TestPtpPort.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The offsets are multiples of 2199, here -5 ppb and 7 ppb, and the other fields have distinct
// bytes, so a swapped byte or field shows up in the comparison. The negative offset also checks
// the sign: -10995 is 0xFFFFD50D.
const kvt_Ptp802p1FollowUpInfoS SAMPLE_FUI = {-2199 * 5, 0x1234, {0x00000001, 0x89ABCDEF, 0x01020304}, 2199 * 7};
// The length field leaves out the type and length fields themselves: 28 + 4 = 32 bytes in all. All
// numbers are in network byte order.
const std::vector<uint8_t> SAMPLE_FUI_BYTES = {
    0x00, 0x03, 0x00, 0x1C, 0x00, 0x80, 0xC2, 0x00, 0x00, 0x01, /* type 3, length 28, 00-80-C2, subtype 1 */
    0xFF, 0xFF, 0xD5, 0x0D,                                     /* -10995 */
    0x12, 0x34,                                                 /* gmTimeBaseIndicator */
    0x00, 0x00, 0x00, 0x01, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03, 0x04, /* lastGmPhaseChange */
    0x00, 0x00, 0x3C, 0x21,                                     /* 15393 */
};
// Holds two special interval values, -128 and 126, around an ordinary -3. As single bytes they are
// 0x80, 0x7E and 0xFD, and the length of 12 makes a TLV of 16 bytes.
const kvt_Ptp802p1MsgIntvlReqS SAMPLE_MIR = {-128, -3, 126, 0x03, 0x0000};
const std::vector<uint8_t> SAMPLE_MIR_BYTES = {0x00, 0x03, 0x00, 0x0C, 0x00, 0x80, 0xC2, 0x00,
                                               0x00, 0x02, 0x80, 0xFD, 0x7E, 0x03, 0x00, 0x00};

// The writer takes and returns the whole TLV, 32 bytes, while the reader starts at the body. The
// body begins at byte 10, after type (2), length (2), organization id (3) and subtype (3), which
// leaves 22 bytes.
TEST(Tlv, FollowUpInformationByteExactBothWays)
{
    // Larger than the TLV on purpose: the writer must return the 32 bytes it wrote and not the
    // size of the buffer.
    uint8_t buf[40] = {};
    ASSERT_EQ(kvt_Ptp802p1FollowUpInfoTlvWrite(&SAMPLE_FUI, buf, sizeof buf), 32);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 32), SAMPLE_FUI_BYTES);
    kvt_Ptp802p1FollowUpInfoS back{};
    ASSERT_EQ(kvt_Ptp802p1FollowUpInfoBodyRead(buf + 10, 22, &back), KVT_TRUE);
    EXPECT_EQ(memcmp(&back, &SAMPLE_FUI, sizeof back), 0);
    /* short buffers and NULL */
    EXPECT_EQ(kvt_Ptp802p1FollowUpInfoTlvWrite(&SAMPLE_FUI, buf, 31), 0);
    // The size of 32 is enough here, so the 0 comes from the NULL source alone.
    EXPECT_EQ(kvt_Ptp802p1FollowUpInfoTlvWrite(nullptr, buf, 32), 0);
    EXPECT_EQ(kvt_Ptp802p1FollowUpInfoBodyRead(buf + 10, 21, &back), KVT_FALSE);
}

// The same split as above: 16 bytes for the whole TLV and 6 for the body after the 10 leading
// bytes. One byte less on either side, 15 or 5, must be refused.
TEST(Tlv, MessageIntervalRequestByteExactBothWays)
{
    uint8_t buf[16] = {};
    ASSERT_EQ(kvt_Ptp802p1MsgIntvlReqTlvWrite(&SAMPLE_MIR, buf, sizeof buf), 16);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 16), SAMPLE_MIR_BYTES);
    kvt_Ptp802p1MsgIntvlReqS back{};
    ASSERT_EQ(kvt_Ptp802p1MsgIntvlReqBodyRead(buf + 10, 6, &back), KVT_TRUE);
    EXPECT_EQ(back.linkDelayInterval, -128);
    EXPECT_EQ(back.timeSyncInterval, -3);
    EXPECT_EQ(back.announceInterval, 126);
    EXPECT_EQ(back.flags, 3);
    EXPECT_EQ(kvt_Ptp802p1MsgIntvlReqTlvWrite(&SAMPLE_MIR, buf, 15), 0);
    EXPECT_EQ(kvt_Ptp802p1MsgIntvlReqBodyRead(buf + 10, 5, &back), KVT_FALSE);
}

/* A gPTP message (transportSpecific 1) of the type with body bytes and a TLV. */
kvt_test::Bytes gptpMessage(uint8_t type, uint16_t bodyLen, const std::vector<uint8_t> &tlv)
{
    // The common PTP header takes 34 bytes. Header and body start as zero, so the fields not set
    // below are sent as 0.
    kvt_test::Bytes m(34 + bodyLen, 0);
    m[0] = static_cast<uint8_t>(0x10 | type);
    m[1] = 0x02;
    // messageLength covers header, body and TLV. A Follow_Up with the sample gives 34 + 10 + 32 =
    // 76, and a Signaling message with the interval request gives 34 + 10 + 16 = 60.
    const uint16_t len = static_cast<uint16_t>(m.size() + tlv.size());
    m[2] = static_cast<uint8_t>(len >> 8);
    m[3] = static_cast<uint8_t>(len);
    m[6] = type == 0x8 ? 0x00 : 0x00; /* flags */
    for (int i = 0; i < 8; i++)
        m[20 + i] = static_cast<uint8_t>(0x10 + i);
    m[29] = 1;                          /* portNumber */
    m[31] = 7;                          /* sequenceId */
    m[32] = type == 0x8 ? 0x02 : 0x05;  /* controlField */
    m[33] = type == 0x8 ? 0xFD : 0x7F;  /* logMessageInterval */
    // In a Signaling message the 10 body bytes name the target port. All ones address every port,
    // so the message is not tied to one receiver.
    if (type == 0xC)
        std::fill(m.begin() + 34, m.begin() + 44, 0xFF); /* targetPortIdentity */
    m.insert(m.end(), tlv.begin(), tlv.end());
    return m;
}

// An independent decoder reads the same sample bytes that the tests above compare with the
// writers, so a layout that writer and reader both had wrong would show up here. Without tshark
// the test is skipped, not failed.
TEST(Tlv, TsharkDecodesBothCleanly)
{
    if (!kvt_test::tsharkAvailable())
        GTEST_SKIP() << "tshark not installed";
    const std::string path = kvt_test::tempPath("as_tlv");
    // The order of the frames fixes the rows below: row 0 is the Follow_Up and row 1 the Signaling
    // message. Columns 1 to 5 belong to the first and 6 to 10 to the second.
    ASSERT_TRUE(kvt_test::pcapWrite(path, {kvt_test::l2Frame(gptpMessage(0x8, 10, SAMPLE_FUI_BYTES)),
                                           kvt_test::l2Frame(gptpMessage(0xC, 10, SAMPLE_MIR_BYTES))}));
    const auto rows = kvt_test::tsharkFields(
        path, {"ptp.v2.messagetype", "ptp.as.fu.organizationSubType", "ptp.as.fu.cumulativeScaledRateOffset",
               "ptp.as.fu.gmTimeBaseIndicator", "ptp.as.fu.lastGmPhaseChange", "ptp.as.fu.scaledLastGmFreqChange",
               "ptp.as.sig.tlv.organizationSubType", "ptp.as.sig.tlv.linkdelayinterval",
               "ptp.as.sig.tlv.timesyncinterval", "ptp.as.sig.tlv.announceinterval", "ptp.as.sig.tlv.flags"});
    const std::string verbose = kvt_test::tsharkVerbose(path);
    // Removed before the rows are checked, so that a failed assertion on them, which leaves the
    // test at once, does not keep the file on disk.
    unlink(path.c_str());
    ASSERT_EQ(rows.size(), 2u) << verbose;
    EXPECT_EQ(rows[0][1], "1") << verbose;
    /* tshark shows the signed offset as its unsigned 32-bit pattern */
    EXPECT_TRUE(rows[0][2] == "-10995" || rows[0][2] == "4294956301") << rows[0][2];
    EXPECT_EQ(rows[0][3], "4660");
    // Searches for the hexadecimal digits of the three words in a row, without the leading zeros,
    // so that a prefix or padding in the output does not matter.
    EXPECT_NE(rows[0][4].find("189abcdef01020304"), std::string::npos) << rows[0][4];
    EXPECT_EQ(rows[0][5], "15393");
    EXPECT_EQ(rows[1][6], "2") << verbose;
    EXPECT_EQ(rows[1][7], "-128");
    EXPECT_EQ(rows[1][8], "-3");
    EXPECT_EQ(rows[1][9], "126");
    EXPECT_EQ(rows[1][10], "0x03");
    // The verbose text is searched as well, because tshark can print fields of a packet that it
    // also reports as malformed or warns about.
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("Expert Info (Warn"), std::string::npos) << verbose;
}

/* ---- A clock of the 802.1AS profile ---- */

class As802Clock : public kvt_TestPtpClockFixture {
protected:
    // Turns the fixture's clock record into one of the 802.1AS profile. The profile defaults are
    // filled in twice: once for a fresh record, and again after gmCapable is set, because
    // priority1 depends on it. With gmCapable true it goes from 255 to 246, otherwise it stays at
    // 255.
    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override
    {
        // Comes first because the next initialization selects the profile by its number.
        kvt_PtpProfilesRegister();
        /* The profile's defaults start from a fresh record: the fixture's
         * identity and callbacks are kept across. */
        const kvt_PtpClockCreateS given = cc;
        ASSERT_EQ(kvt_PtpProfileClockStructInit(KVT_PTP_PROFILE_802_1AS, &cc), KVT_OK);
        EXPECT_EQ(cc.defaultDS.priority1, 255) << "the generic record starts without gmCapable";
        // Has to be set between the two initializations: the first one starts the record afresh,
        // and the second one reads this setting.
        kvt_Ptp802p1Settings(&cc)->gmCapable = gmCapable;
        ASSERT_EQ(kvt_Ptp802p1ClockStructInit(&cc), KVT_OK);
        cc.profile = KVT_PTP_PROFILE_802_1AS;
        memcpy(cc.defaultDS.clockIdentity, given.defaultDS.clockIdentity, sizeof cc.defaultDS.clockIdentity);
        cc.hwCmdFn = given.hwCmdFn;
        cc.eventCallback = given.eventCallback;
    }

    /* A peer-to-peer port and one stream on it (numTsRecords records). */
    void makeStream(uint16_t numTsRecords = 32, int8_t logSyncInterval = -3, uint32_t numRateRatioPkts = 1,
                    kvt_PtpTxFnT tx = nullptr)
    {
        // The profile's defaults go over the test record first, and the fields chosen by the test
        // follow, so that the defaults cannot replace them. The stream record below is built in
        // the same order.
        kvt_PtpPortCreateS pc = kvt_TestPortRecord(1);
        ASSERT_EQ(kvt_PtpProfilePortStructInit(KVT_PTP_PROFILE_802_1AS, &pc), KVT_OK);
        pc.clockHandle = 0;
        pc.localAddr = kvt_TestIpv4(10, 0, 0, 1);
        // NULL by default: a port made without this argument has no function to transmit with. The
        // test that sends a request passes one.
        pc.txMsgFn = tx;
        pc.numRateRatioPkts = numRateRatioPkts;
        portHandle = portCreate(pc);
        kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(portHandle);
        ASSERT_EQ(kvt_PtpProfileStreamStructInit(KVT_PTP_PROFILE_802_1AS, &sc), KVT_OK);
        sc.portHandle = portHandle;
        sc.destAddr = kvt_TestIpv4(224, 0, 0, 107);
        sc.numTsRecords = numTsRecords;
        sc.logSyncInterval = logSyncInterval;
        streamHandle = streamCreate(sc);
        // The tests read and change the stream's records directly through this pointer, so it is
        // good only while the stream exists.
        s = stream(streamHandle);
        ASSERT_NE(s, nullptr);
    }

    // The upper part of the seconds stays 0. The nanoseconds are stored as given, with no carry
    // into the seconds, so callers pass less than 1000000000.
    static kvt_TimeStampS ts(uint32_t sec, uint32_t ns)
    {
        kvt_TimeStampS t{};
        t.secondsField.lo = sec;
        t.nanosecondsField = ns;
        return t;
    }

    /* A completed Pdelay_Req exchange in the ring. */
    void exchange(uint16_t seq, kvt_TimeStampS t1, kvt_TimeStampS t2, kvt_TimeStampS t3, kvt_TimeStampS t4)
    {
        // The ring is indexed by the low bits of the sequence number, so a later exchange
        // overwrites the one a full ring length before it. In a ring of 4, exchange 6 lands in
        // slot 2 and replaces exchange 2.
        kvt_PtpTsRecordS &r = s->ts.record[KVT_PTP_V2_MSG_PDELAY_REQ][seq & s->ts.indexMask];
        r = kvt_PtpTsRecordS{};
        r.flags = KVT_PTP_TS_REQUIRED_PDELAY_REQ | KVT_PTP_TS_FLAG_COMPLETE;
        r.messageType = KVT_PTP_V2_MSG_PDELAY_REQ;
        r.sequenceId = seq;
        r.egress = t1;
        r.t2 = t2;
        r.t3 = t3;
        // The computations need a corrected t3. Here it equals t3, as if no correction applied; a
        // zero value stands for a peer that gives no usable time, as a test below shows.
        r.t3Corrected = t3;
        r.ingress = t4;
        // Marks this exchange as the latest, which is where the computations start. Exchanges must
        // therefore be added in order, the newest last.
        s->ts.lastIndex[KVT_PTP_V2_MSG_PDELAY_REQ] = static_cast<uint16_t>(seq & s->ts.indexMask);
    }

    /* The peer runs ppb fast: exchange k at k seconds, with link delay
     * 1000 ns and 5000 ns turnaround in the peer's time. */
    void exchangesAt(uint16_t count, int64_t ppb)
    {
        // Starts at 1, so the sequence number is also the time of the exchange in seconds:
        // exchange 6 leaves at 6 s.
        for (uint16_t k = 1; k <= count; k++) {
            const int64_t t1 = static_cast<int64_t>(k) * 1000000000LL;
            // The peer's clock gains with time: at 50 ppb it is 50 ns ahead at 1 s and 300 ns
            // ahead at 6 s. The rate ratio is found from this growing difference.
            const int64_t peer = t1 + t1 * ppb / 1000000000LL;
            const int64_t t2 = peer + 1000, t3 = t2 + 5000;
            // Local time of the return: 1000 ns out, the turnaround converted from the peer's
            // time, and 1000 ns back. At 0 ppb this gives t4 - t1 = 7000 and t3 - t2 = 5000, hence
            // a delay of (7000 - 5000) / 2 = 1000 ns.
            const int64_t t4 = t1 + 1000 + 5000 - 5000 * ppb / 1000000000LL + 1000;
            auto mk = [](int64_t ns) { return ts(static_cast<uint32_t>(ns / 1000000000LL), static_cast<uint32_t>(ns % 1000000000LL)); };
            exchange(k, mk(t1), mk(t2), mk(t3), mk(t4));
        }
    }

    kvt_Ptp802p1PortDataS *portData() { return kvt_Ptp802p1PortData(s->port); }
    kvt_Ptp802p1StreamDataS *streamData() { return kvt_Ptp802p1StreamData(s); }

    /* A received TLV handed to the clock's handler of 00-80-C2. */
    void tlvIn(const std::vector<uint8_t> &tlv)
    {
        // Takes the clock's lock itself. Tests that change the clock or stream before calling this
        // do so in an inner block, which gives the lock back first.
        Lock l(clock);
        // The handler returns 0 for refused TLVs too, so a test has to look at the counters and
        // the stored data to see whether one was accepted.
        EXPECT_EQ(kvt_Ptp802p1TlvHandle(streamHandle, nullptr, tlv.data(), nullptr, 0), 0);
    }

    kvt_PtpPortHandleT portHandle = 0;
    kvt_PtpStreamHandleT streamHandle = 0;
    kvt_PtpStreamS *s = nullptr;
    // Read by clockRecordAdjust while the clock record is prepared, so changing it after the clock
    // exists has no effect on that clock.
    kvt_BooleanE gmCapable = KVT_TRUE;
};

/* A clock that may not become grandmaster (a bridge or an end station). */
class As802Bridge : public As802Clock {
protected:
    // Set in the constructor, so that the value is in place before clockRecordAdjust uses it.
    As802Bridge() { gmCapable = KVT_FALSE; }
};

// Reads the defaults back from a running clock, port and stream, and so covers the path from the
// profile's records through creation. The last part fills a separate record that creates no clock,
// to see the values without gmCapable.
TEST_F(As802Clock, DefaultsOfTheRow)
{
    makeStream();
    EXPECT_EQ(clock->defaultDS.priority1, 246);
    EXPECT_EQ(clock->defaultDS.priority2, 248);
    EXPECT_EQ(clock->defaultDS.clockQuality.clockClass, 248);
    EXPECT_EQ(clock->defaultDS.clockQuality.clockAccuracy, 0xFEu);
    EXPECT_EQ(clock->defaultDS.clockQuality.offsetScaledLogVariance, 0x436A);
    EXPECT_EQ(clock->defaultDS.sdoId, 0x100);
    EXPECT_EQ(clock->defaultDS.twoStepFlag, KVT_TRUE);
    EXPECT_EQ(s->port->config.delayMechanism, KVT_PTP_DELAY_MECHANISM_P2P);
    EXPECT_EQ(s->port->config.pdRespTxMethod, static_cast<uint32_t>(PDELAY_METHOD_2_STEP_RAW));
    // The largest 32-bit value: with this default no measured delay can exceed the threshold.
    EXPECT_EQ(kvt_Ptp802p1PortSettings(&s->port->config)->neighborPropDelayThresh, 0xFFFFFFFFu);
    EXPECT_EQ(kvt_Ptp802p1PortSettings(&s->port->config)->allowedLostResponses, 3);
    EXPECT_EQ(s->config.syncReceiptTimeout, 3);
    EXPECT_NE(s->config.createFlags & KVT_PTP_STREAM_CREATE_FLAG_SYNC_RX, 0u);
    const kvt_Ptp802p1StreamDataS *d = streamData();
    ASSERT_NE(d, nullptr);
    // -128 is the request value for "no change", so the totals of a stream that has sent and
    // received no request start from it.
    EXPECT_EQ(d->egressTotal.timeSyncInterval, -128);
    EXPECT_EQ(d->ingressTotal.announceInterval, -128);
    EXPECT_EQ(d->computeNeighborRateRatio, KVT_TRUE);
    EXPECT_EQ(d->initialLogSyncInterval, -3);
    EXPECT_EQ(kvt_PtsfMaskGet(streamHandle, KVT_PTSF_AS_CAPABLE), 1u);
    EXPECT_EQ(kvt_PtsfMaskGet(streamHandle, KVT_PTSF_LOSS_FOLLOW_UP), 1u);
    /* Without gmCapable: priority1 255, the class of a clock that is not
     * slave-only. */
    kvt_PtpClockCreateS cc{};
    kvt_PtpClockCreateStructInit(&cc);
    kvt_Ptp802p1Settings(&cc)->gmCapable = KVT_FALSE;
    ASSERT_EQ(kvt_Ptp802p1ClockStructInit(&cc), KVT_OK);
    EXPECT_EQ(cc.defaultDS.priority1, 255);
    EXPECT_EQ(cc.defaultDS.clockQuality.clockClass, 248);
    EXPECT_EQ(cc.defaultDS.slaveOnly, KVT_FALSE);
    const kvt_PtpProfileInfoS *info = nullptr;
    ASSERT_EQ(kvt_PtpProfileInfoGet(KVT_PTP_PROFILE_802_1AS, &info), KVT_OK);
    EXPECT_EQ(info->profileIdentifier[2], 0xC2);
    EXPECT_STREQ(info->version, "Version 1.0");
}

// The ratio compares the latest exchange with the one numRateRatioPkts earlier, here 6 with 2.
// Over these 4 s of local time the peer advances 4 s and 200 ns, and 200 ns / 4 s = 50 ppb. The
// tolerance of 1 leaves room for rounding.
TEST_F(As802Clock, RateRatioOverOneAndFourExchanges)
{
    makeStream(32, -3, 4);
    Lock l(clock);
    exchangesAt(6, 50);
    ASSERT_EQ(kvt_Ptp802p1ComputePdelayRateRatio(s), KVT_OK);
    const kvt_Ptp802p1RateRatioS &rr = portData()->rateRatio;
    EXPECT_EQ(rr.rateRatioValid, KVT_TRUE);
    EXPECT_EQ(rr.sequenceIdN, 6);
    EXPECT_EQ(rr.sequenceId0, 2) << "four exchanges back";
    EXPECT_NEAR(rr.offsetPpb, 50, 1);
    EXPECT_EQ(rr.scaledRateOffset, rr.offsetPpb * 2199);
    /* the propagation delay follows from the latest exchange */
    ASSERT_EQ(kvt_Ptp802p1ComputeNeighborPropDelay(s), KVT_OK);
    const kvt_Ptp802p1PropDelayS &pd = portData()->propDelay;
    EXPECT_EQ(pd.propDelayValid, KVT_TRUE);
    EXPECT_NEAR(pd.neighborPropDelay, 1000, 2);
    EXPECT_NEAR(pd.localPropDelay, 1000, 2);
    EXPECT_EQ(pd.sequenceId, 6);
}

// With L = t4 - t1, R = t3 - t2 and D = (L - R) / 2, the delay in the peer's time adds L * p / 2
// and the local one adds R * p / 2. For p = 100000 ppb these are 12 ms * 0.0001 / 2 = 600 ns and
// 10 ms * 0.0001 / 2 = 500 ns.
TEST_F(As802Clock, PropagationDelayFormula)
{
    makeStream();
    Lock l(clock);
    /* L = 12 ms, R = 10 ms: D = 1 ms; p = 100000 ppb: + 600 and + 500 ns */
    exchange(1, ts(10, 0), ts(20, 0), ts(20, 0), ts(10, 12000));
    // The ratio is set by hand instead of being computed, so that the delay formula is checked
    // with an exact offset.
    portData()->rateRatio.rateRatioValid = KVT_TRUE;
    portData()->rateRatio.offsetPpb = 100000;
    exchange(2, ts(11, 0), ts(21, 0), ts(21, 10000000), ts(11, 12000000));
    ASSERT_EQ(kvt_Ptp802p1ComputeNeighborPropDelay(s), KVT_OK);
    EXPECT_EQ(portData()->propDelay.neighborPropDelay, 1000000 + 600);
    EXPECT_EQ(portData()->propDelay.localPropDelay, 1000000 + 500);
    EXPECT_EQ(portData()->propDelay.propDelayValid, KVT_TRUE);
    /* a turnaround of a second or more: both delays D, not valid */
    exchange(3, ts(12, 0), ts(22, 0), ts(23, 0), ts(13, 2000));
    ASSERT_EQ(kvt_Ptp802p1ComputeNeighborPropDelay(s), KVT_OK);
    // L is 1000002000 ns and R a full second, so D = 1000 ns. The rate correction is left out,
    // although the ratio is still marked valid.
    EXPECT_EQ(portData()->propDelay.propDelayValid, KVT_FALSE);
    EXPECT_EQ(portData()->propDelay.neighborPropDelay, 1000);
    /* the grandmaster-side delay is the local one, rate-corrected */
    exchange(4, ts(13, 0), ts(23, 0), ts(23, 10000000), ts(13, 12000000));
    ASSERT_EQ(kvt_Ptp802p1ComputeNeighborPropDelay(s), KVT_OK);
    kvt_TimeIntervalT gm{};
    // The local delay of 1000500 ns grows by 100000 ppb of itself, which is 100 ns after rounding
    // down.
    kvt_Ptp802p1ClockData(clock)->egress.cumulativeScaledRateOffset = 2199 * 100000; /* 100000 ppb */
    ASSERT_EQ(kvt_Ptp802p1ComputeNeighborPropDelayGm(s, &gm), KVT_OK);
    // The interval is a 64-bit count of nanoseconds times 65536 held in two halves, so they are
    // joined first and the 16 fraction bits shifted out.
    EXPECT_EQ(((static_cast<uint64_t>(gm.hi) << 32) | gm.lo) >> 16, 1000500u + 100u);
    kvt_Ptp802p1ClockData(clock)->egress.cumulativeScaledRateOffset = KVT_PTP_802P1_SCALED_TOO_HIGH;
    EXPECT_EQ(kvt_Ptp802p1ComputeNeighborPropDelayGm(s, &gm), KVT_OPERATION_FAILED);
    // The cumulative offset is still out of range here. KVT_DATA_ERROR instead of
    // KVT_OPERATION_FAILED shows that an invalid delay takes precedence.
    portData()->propDelay.propDelayValid = KVT_FALSE;
    EXPECT_EQ(kvt_Ptp802p1ComputeNeighborPropDelayGm(s, &gm), KVT_DATA_ERROR);
    // After the failures the caller finds 0 and not the delay of the earlier successful call.
    EXPECT_EQ(gm.lo, 0u);
}

/* Mend: a span as long as the ring (or longer) would compare the latest
 * record with itself or with an overwritten one: refused. */
TEST_F(As802Clock, RateRatioSpanBeyondTheRecordsIsRefused)
{
    // A ring of 4 with a span of 4: exchange 6 would be compared with exchange 2, but both use
    // slot 2, which now holds exchange 6.
    makeStream(4, -3, 4);
    Lock l(clock);
    exchangesAt(6, 50);
    EXPECT_EQ(kvt_Ptp802p1ComputePdelayRateRatio(s), KVT_PARAMETER_INVALID);
    EXPECT_EQ(portData()->rateRatio.rateRatioValid, KVT_FALSE);
    // An invalid ratio also leaves the out-of-range marker as its offset, so code that reads the
    // offset without the valid flag does not mistake it for a real rate.
    EXPECT_EQ(portData()->rateRatio.scaledRateOffset, KVT_PTP_802P1_SCALED_TOO_HIGH);
    /* three back fits a ring of four */
    s->port->config.numRateRatioPkts = 2;
    // With a span of 2, exchange 6 is compared with exchange 4. The ring still holds exchanges 3
    // to 6, so both are there.
    EXPECT_EQ(kvt_Ptp802p1ComputePdelayRateRatio(s), KVT_OK);
    EXPECT_EQ(portData()->rateRatio.rateRatioValid, KVT_TRUE);
}

// A missing corrected t3 is no error of the computation: it returns KVT_OK and marks the ratio
// invalid. The consequence comes in a second step, when kvt_Ptp802p1PtsfEvaluate raises the ratio
// flag and with it asCapable, which in turn stops time transport.
TEST_F(As802Clock, TwoStepResidentPeerLeavesTheRatioInvalidAndRaisesPtsf)
{
    makeStream();
    Lock l(clock);
    exchangesAt(3, 0);
    // Slot 3 is exchange 3, the latest one, because the ring has 32 records and the number is not
    // wrapped.
    s->ts.record[KVT_PTP_V2_MSG_PDELAY_REQ][3].t3Corrected = kvt_TimeStampS{};
    ASSERT_EQ(kvt_Ptp802p1ComputePdelayRateRatio(s), KVT_OK);
    EXPECT_EQ(portData()->rateRatio.rateRatioValid, KVT_FALSE);
    ASSERT_EQ(kvt_Ptp802p1PtsfEvaluate(s, KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP, 3), KVT_OK);
    EXPECT_EQ(kvt_PtsfFlagGet(streamHandle, KVT_PTSF_PDELAY_RATIO_INVALID), 1u);
    EXPECT_EQ(kvt_PtsfFlagGet(streamHandle, KVT_PTSF_AS_CAPABLE), 1u);
    const char *reason = nullptr;
    EXPECT_EQ(kvt_Ptp802p1TimeTransportCheck(s, &reason), KVT_FALSE);
    EXPECT_STREQ(reason, "PTSF-asCapable raised");
    /* A usable exchange again clears it. */
    exchangesAt(5, 0);
    // Exchanges 1 to 5 have been written anew, so exchange 3 has its corrected t3 back and the
    // latest one is usable. Both steps are needed again: the computation makes the ratio valid,
    // and the evaluation lowers the flags.
    ASSERT_EQ(kvt_Ptp802p1ComputePdelayRateRatio(s), KVT_OK);
    ASSERT_EQ(kvt_Ptp802p1PtsfEvaluate(s, KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP, 5), KVT_OK);
    EXPECT_EQ(kvt_PtsfFlagGet(streamHandle, KVT_PTSF_AS_CAPABLE), 0u);
}

// A lost response is noticed when the next request goes out: evaluating request 11 finds that
// request 10 was reserved but not answered. The count goes 1, 2, 3, 4, and with 3 allowed the flag
// rises at the fourth loss, for request 13.
TEST_F(As802Clock, LostPeerDelayResponsesBeyondTheAllowed)
{
    makeStream();
    Lock l(clock);
    for (uint16_t seq = 10; seq < 14; seq++) {
        ASSERT_EQ(kvt_PtpTsRecordReserve(s, KVT_PTP_V2_MSG_PDELAY_REQ, seq), KVT_OK);
        ASSERT_EQ(kvt_Ptp802p1PtsfEvaluate(s, KVT_PTP_V2_MSG_PDELAY_REQ, static_cast<uint16_t>(seq + 1)), KVT_OK);
        EXPECT_EQ(portData()->lostResponses, seq - 9u);
        EXPECT_EQ(kvt_PtsfFlagGet(streamHandle, KVT_PTSF_PDELAY_ALLOWED_LOST_RESPONSES), seq == 13 ? 1u : 0u) << seq;
    }
    // One response is enough to set the count back to 0 and lower the flag.
    ASSERT_EQ(kvt_Ptp802p1PtsfEvaluate(s, KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP, 14), KVT_OK);
    EXPECT_EQ(portData()->lostResponses, 0u);
    EXPECT_EQ(kvt_PtsfFlagGet(streamHandle, KVT_PTSF_PDELAY_ALLOWED_LOST_RESPONSES), 0u);
    // Announce takes no part in this evaluation and is refused as an invalid operation, which
    // differs from the error for a missing stream.
    EXPECT_EQ(kvt_Ptp802p1PtsfEvaluate(s, KVT_PTP_V2_MSG_ANNOUNCE, 1), KVT_INVALID_OPERATION);
    EXPECT_EQ(kvt_Ptp802p1PtsfEvaluate(nullptr, KVT_PTP_V2_MSG_SYNC, 1), KVT_INVALID_POINTER);
}

// The Follow_Up counterpart of the test above: a Sync whose Follow_Up is missing is counted when
// the next Sync is evaluated. The limit is the stream's syncReceiptTimeout, 3 by default, and the
// flag rises when the count reaches it, not one later.
TEST_F(As802Clock, FollowUpLostThreeTimesRaisesLossFollowUpAndACompletePairClearsIt)
{
    makeStream();
    Lock l(clock);
    // Writes a record with the Sync half alone. Clearing it first removes a Follow_Up or pairing
    // flag left in the same slot.
    auto syncOnly = [&](uint16_t seq) {
        kvt_PtpTwoStepRecordS &r = s->ts.twoStep[seq & s->ts.twoStepIndexMask];
        r = kvt_PtpTwoStepRecordS{};
        r.flags = KVT_PTP_TWO_STEP_FLAG_SYNC;
        r.sequenceId = seq;
    };
    for (uint16_t seq = 1; seq <= 3; seq++) {
        syncOnly(seq);
        ASSERT_EQ(kvt_Ptp802p1PtsfEvaluate(s, KVT_PTP_V2_MSG_SYNC, static_cast<uint16_t>(seq + 1)), KVT_OK);
        EXPECT_EQ(streamData()->followUpLost, seq);
        EXPECT_EQ(kvt_PtsfFlagGet(streamHandle, KVT_PTSF_LOSS_FOLLOW_UP), seq == 3 ? 1u : 0u) << seq;
    }
    kvt_PtpTwoStepRecordS &r = s->ts.twoStep[4 & s->ts.twoStepIndexMask];
    // All three flags together describe a finished pair. It clears the count and the flag at once,
    // without a run of good pairs.
    r.flags = KVT_PTP_TWO_STEP_FLAG_SYNC | KVT_PTP_TWO_STEP_FLAG_FOLLOW_UP | KVT_PTP_TWO_STEP_FLAG_PAIRED;
    r.sequenceId = 4;
    ASSERT_EQ(kvt_Ptp802p1PtsfEvaluate(s, KVT_PTP_V2_MSG_FOLLOW_UP, 4), KVT_OK);
    EXPECT_EQ(streamData()->followUpLost, 0u);
    EXPECT_EQ(kvt_PtsfFlagGet(streamHandle, KVT_PTSF_LOSS_FOLLOW_UP), 0u);
}

// Builds a complete request TLV, header included, ready for tlvIn. Tests that need a damaged one
// change single bytes of the result.
std::vector<uint8_t> mirTlv(int8_t link, int8_t sync, int8_t annc, uint8_t flags)
{
    const kvt_Ptp802p1MsgIntvlReqS req = {link, sync, annc, flags, 0};
    std::vector<uint8_t> b(16);
    kvt_Ptp802p1MsgIntvlReqTlvWrite(&req, b.data(), 16);
    return b;
}

/* Mend: the special values of a request are decoded, never taken as
 * intervals: -128 changes nothing, 126 restores the initial interval and
 * 127 stops the message while its interval stays what it was. */
TEST_F(As802Clock, MessageIntervalRequestSpecialValuesAreDecoded)
{
    // The initial interval is 0, and the change to -2 below makes the two differ. Without that,
    // "no change" and "back to the initial value" would give the same result.
    makeStream(32, 0);
    {
        Lock l(clock);
        s->config.logSyncInterval = -2; /* as if an earlier request had changed it */
    }
    CaptureStdout();
    tlvIn(mirTlv(-128, -3, -128, 3)); /* neither the initial value nor special: ignored */
    EXPECT_EQ(s->config.logSyncInterval, -2);
    tlvIn(mirTlv(-128, -128, -128, 3)); /* no change */
    EXPECT_EQ(s->config.logSyncInterval, -2);
    tlvIn(mirTlv(-128, 126, -128, 3)); /* back to the initial 0 */
    EXPECT_EQ(s->config.logSyncInterval, 0);
    {
        Lock l(clock);
        // The timer is started by hand so that the stop request has something to stop; otherwise
        // an inactive timer would prove nothing.
        ASSERT_EQ(kvt_PtpStreamTimerStart(s, SYNC_INTERVAL_TIMER), KVT_OK);
    }
    tlvIn(mirTlv(-128, 127, -128, 3)); /* stop sending */
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(s->config.logSyncInterval, 0) << "127 is never an interval";
    EXPECT_EQ(kvt_PtpTimerActive(&s->timers[SYNC_INTERVAL_TIMER]), KVT_FALSE);
    EXPECT_NE(out.find("Message Interval Requqest TLV decode completed"), std::string::npos) << out;
    // All four requests are counted, including the one whose interval was ignored: the counter
    // tells that a TLV was decoded, not that it had an effect.
    EXPECT_EQ(streamData()->rxCount, 4u);
    // The total keeps the special value 127 as received, while the stream's own configuration
    // keeps a real interval. The two must not be used in place of each other.
    EXPECT_EQ(streamData()->ingressTotal.timeSyncInterval, 127);
    kvt_Ptp802p1MsgIntvlReqS got{};
    // KVT_FALSE asks for the received side. The sending test below uses KVT_TRUE for the sent
    // side.
    ASSERT_EQ(kvt_Ptp802p1StreamMsgIntvlReqGet(streamHandle, &got, KVT_FALSE), KVT_OK);
    EXPECT_EQ(got.timeSyncInterval, 127);
    EXPECT_EQ(got.linkDelayInterval, -128);
}

// Ratio and delay are made valid first, so that the change is visible. The request leaves all
// three intervals alone with -128, and the cleared flags are the one thing that can act. The
// stored results become invalid with the request itself, without waiting for another exchange.
TEST_F(As802Clock, RequestFlagsZeroInvalidatesRatioAndDelayAtOnce)
{
    makeStream();
    {
        Lock l(clock);
        exchangesAt(3, 10);
        ASSERT_EQ(kvt_Ptp802p1ComputePdelayRateRatio(s), KVT_OK);
        ASSERT_EQ(kvt_Ptp802p1ComputeNeighborPropDelay(s), KVT_OK);
        ASSERT_EQ(portData()->propDelay.propDelayValid, KVT_TRUE);
    }
    CaptureStdout();
    tlvIn(mirTlv(-128, -128, -128, 0));
    // Ends the capture; the text does not matter here.
    GetCapturedStdout();
    EXPECT_EQ(streamData()->computeNeighborRateRatio, KVT_FALSE);
    EXPECT_EQ(streamData()->computeNeighborPropDelay, KVT_FALSE);
    EXPECT_EQ(portData()->rateRatio.rateRatioValid, KVT_FALSE);
    EXPECT_EQ(portData()->propDelay.propDelayValid, KVT_FALSE);
}

TEST_F(As802Clock, ShortOrUnknownTlvsAreRefusedQuietly)
{
    makeStream();
    std::vector<uint8_t> mir = mirTlv(-128, 0, -128, 3);
    // All 16 bytes are still there, so it is the declared length that is compared with the
    // expected 12. The refused TLV must not be counted.
    mir[3] = 11; /* lengthField 11 */
    CaptureStdout();
    tlvIn(mir);
    const std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("TLV Length (expected 12: actual 11)"), std::string::npos) << out;
    EXPECT_EQ(streamData()->rxCount, 0u);
    std::vector<uint8_t> other = mirTlv(-128, 0, -128, 3);
    // Changes the last byte of the subtype to 9, which is neither the Follow_Up information (1)
    // nor the interval request (2).
    other[9] = 0x09;
    tlvIn(other);
    EXPECT_EQ(streamData()->rxCount, 0u);
    // A length of 3 covers the organization id and nothing more. The data ends there, so the
    // handler has to decide from the length before it reads a subtype.
    std::vector<uint8_t> tiny = {0x00, 0x03, 0x00, 0x03, 0x00, 0x80, 0xC2};
    tlvIn(tiny);
}

// The event tells the application about a change of grandmaster or time base. The rate offset can
// change all the time, so a change in that field alone is stored but raises no event.
TEST_F(As802Clock, FollowUpInformationEventOnlyWhenMoreThanTheRateChanges)
{
    makeStream();
    kvt_Ptp802p1FollowUpInfoS f = SAMPLE_FUI;
    // The event record is shared by the whole program, so events from earlier steps are removed
    // before counting.
    kvt_TestEvents::instance().clear();
    ASSERT_EQ(kvt_Ptp802p1LocalFollowUpInfoSet(0, &f), KVT_OK);
    EXPECT_EQ(kvt_TestEvents::instance().of(KVT_PTP_EVENT_FOLLOW_UP_INFO).size(), 1u);
    f.cumulativeScaledRateOffset += 2199;
    ASSERT_EQ(kvt_Ptp802p1LocalFollowUpInfoSet(0, &f), KVT_OK);
    EXPECT_EQ(kvt_TestEvents::instance().of(KVT_PTP_EVENT_FOLLOW_UP_INFO).size(), 1u) << "rate only: no event";
    f.gmTimeBaseIndicator++;
    ASSERT_EQ(kvt_Ptp802p1LocalFollowUpInfoSet(0, &f), KVT_OK);
    EXPECT_EQ(kvt_TestEvents::instance().of(KVT_PTP_EVENT_FOLLOW_UP_INFO).size(), 2u);
    kvt_Ptp802p1FollowUpInfoS egress{};
    int32_t from = 0;
    ASSERT_EQ(kvt_Ptp802p1EgressFollowUpInfoGet(0, &egress, &from), KVT_OK);
    // -1 means that the information comes from the local clock. A stream's handle stands here when
    // it was received, as a later test shows.
    EXPECT_EQ(from, -1);
    EXPECT_EQ(egress.gmTimeBaseIndicator, f.gmTimeBaseIndicator);
    // The rate set without an event has still reached the egress information.
    EXPECT_EQ(egress.cumulativeScaledRateOffset, f.cumulativeScaledRateOffset);
    EXPECT_EQ(kvt_Ptp802p1LocalFollowUpInfoSet(0, nullptr), KVT_INVALID_POINTER);
    /* the Follow_Up TLV carries the egress information */
    uint8_t buf[32] = {};
    {
        Lock l(clock);
        // Appending works directly on the stream and is done under the clock's lock. The calls
        // above take a clock handle and are made without it. The return value is the number of
        // bytes added, 0 for a Sync, which carries no such TLV.
        ASSERT_EQ(kvt_Ptp802p1TlvAppend(s, KVT_PTP_V2_MSG_FOLLOW_UP, nullptr, buf), 32u);
        EXPECT_EQ(kvt_Ptp802p1TlvAppend(s, KVT_PTP_V2_MSG_SYNC, nullptr, buf), 0u);
    }
    kvt_Ptp802p1FollowUpInfoS back{};
    ASSERT_EQ(kvt_Ptp802p1FollowUpInfoBodyRead(buf + 10, 22, &back), KVT_TRUE);
    EXPECT_EQ(back.gmTimeBaseIndicator, f.gmTimeBaseIndicator);
}

TEST_F(As802Clock, RelayFollowUpFromUpstreamData)
{
    makeStream();
    Lock l(clock);
    /* the clock follows this stream, whose peer delay is known */
    clock->gmSource = KVT_PTP_GM_SOURCE_LOCAL_STREAM;
    clock->gmStream = s;
    // The two delays differ on purpose: the sum checked below contains 1000 and not 800, which
    // shows which of them is used.
    portData()->propDelay = {KVT_TRUE, 800, 1000, 1};
    portData()->rateRatio.scaledRateOffset = 0;
    kvt_U64S cf{0, 0};
    kvt_TimeStampS origin{};
    EXPECT_EQ(kvt_Ptp802p1FollowUpInfoTlvPack(s, 9, &origin, &cf), KVT_NOT_RUNNING) << "no upstream data yet";
    // 100 ns in units of 1/65536 ns, the scale of a correction field.
    const kvt_TimeIntervalT upstreamCf{0, 100u << 16};
    const kvt_TimeStampS t1 = ts(100, 0), rx = ts(100, 5000);
    ASSERT_EQ(kvt_Ptp802p1StreamTimeTransportRx(s, &t1, &rx, &upstreamCf, 41), KVT_OK);
    // Brings the stream's data and the port's rate offset into the clock, where the Follow_Up is
    // built from. The step is repeated below after the rate offset has been changed.
    ASSERT_EQ(kvt_Ptp802p1FollowUpInfoTlvUpdateClock(clock), KVT_OK);
    const char *reason = nullptr;
    EXPECT_EQ(kvt_Ptp802p1TimeTransportCheck(s, &reason), KVT_TRUE);
    EXPECT_STREQ(reason, "OK");
    /* our Sync 9 left 20000 ns after the upstream one arrived */
    kvt_PtpTsRecordS &sync = s->ts.record[KVT_PTP_V2_MSG_SYNC][9 & s->ts.indexMask];
    // The send time is looked up by the number of the Sync, so the record must carry the same 9
    // that is passed to the pack call.
    sync.sequenceId = 9;
    sync.egress = ts(100, 25000);
    ASSERT_EQ(kvt_Ptp802p1FollowUpInfoTlvPack(s, 9, &origin, &cf), KVT_OK);
    // The upstream origin time is passed on unchanged. Everything added on the way goes into the
    // correction field, here 20000 + 1000 + 100 = 21100 ns.
    EXPECT_EQ(origin.secondsField.lo, 100u);
    EXPECT_EQ(origin.nanosecondsField, 0u);
    EXPECT_EQ(cf.hi, 0u);
    EXPECT_EQ(cf.lo >> 16, 20000u + 1000u + 100u) << "residence + upstream link + upstream correction";
    /* an invalid residence time */
    sync.egress = ts(100, 1000);
    cf = kvt_U64S{};
    EXPECT_EQ(kvt_Ptp802p1FollowUpInfoTlvPack(s, 9, &origin, &cf), KVT_PARAMETER_INVALID);
    /* a rate offset out of range */
    sync.egress = ts(100, 25000);
    portData()->rateRatio.scaledRateOffset = KVT_PTP_802P1_SCALED_TOO_HIGH;
    // The update accepts the out-of-range offset and returns KVT_OK; the failure comes when the
    // Follow_Up is packed.
    ASSERT_EQ(kvt_Ptp802p1FollowUpInfoTlvUpdateClock(clock), KVT_OK);
    EXPECT_EQ(kvt_Ptp802p1FollowUpInfoTlvPack(s, 9, &origin, &cf), KVT_OPERATION_FAILED);
    clock->gmSource = KVT_PTP_GM_SOURCE_LOCAL_CLOCK;
    clock->gmStream = nullptr;
    // With the local clock as its source again, the clock must drop the upstream data, or it could
    // pass on times from a grandmaster it no longer follows.
    ASSERT_EQ(kvt_Ptp802p1ClockTimeTransportUpdate(clock), KVT_OK);
    EXPECT_EQ(kvt_Ptp802p1ClockData(clock)->timeTransport.valid, KVT_FALSE);
}

std::vector<uint8_t> lastSent;
// Stands in for the port's transmit function. It has no argument for test data, so it leaves a
// copy of the message in lastSent, where the test finds it after the call.
kvt_StatusE capture(const uint8_t *buffer, uint16_t length, const kvt_PtpTxInfoS *)
{
    lastSent.assign(buffer, buffer + length);
    return KVT_OK;
}

TEST_F(As802Clock, SendingARequestBuildsTheSignalingMessageAndExpectsTheFarEnd)
{
    makeStream(32, -3, 1, capture);
    lastSent.clear();
    const kvt_Ptp802p1MsgIntvlReqS req = {-128, -3, 1, 0x03, 0};
    ASSERT_EQ(kvt_PtpStream802p1MsgIntvlReqTlvSend(streamHandle, &req), KVT_OK);
    // 34 bytes of header, 10 of target port and 16 of TLV.
    ASSERT_EQ(lastSent.size(), 60u);
    EXPECT_EQ(lastSent[0], 0x1C) << "transportSpecific 1, Signaling";
    EXPECT_EQ((lastSent[2] << 8) | lastSent[3], 60);
    EXPECT_EQ(std::vector<uint8_t>(lastSent.begin() + 34, lastSent.begin() + 44), std::vector<uint8_t>(10, 0xFF));
    // The TLV begins at byte 44, after header and target port, and is compared in full with its
    // own header.
    const std::vector<uint8_t> tlv(lastSent.begin() + 44, lastSent.end());
    EXPECT_EQ(tlv, (std::vector<uint8_t>{0x00, 0x03, 0x00, 0x0C, 0x00, 0x80, 0xC2, 0x00, 0x00, 0x02, 0x80, 0xFD, 0x01,
                                         0x03, 0x00, 0x00}));
    EXPECT_EQ(streamData()->txCount, 1u);
    // A request tells the peer how often to send, so the stream adjusts at once what it expects to
    // receive.
    EXPECT_EQ(s->msgInterval[KVT_PTP_V2_MSG_ANNOUNCE].current, 1);
    EXPECT_EQ(s->msgInterval[KVT_PTP_V2_MSG_SYNC].current, -1) << "expected Sync intervals below -1 are kept as -1";
    kvt_Ptp802p1MsgIntvlReqS total{};
    ASSERT_EQ(kvt_Ptp802p1StreamMsgIntvlReqGet(streamHandle, &total, KVT_TRUE), KVT_OK);
    EXPECT_EQ(total.linkDelayInterval, -128);
    // The total keeps the -3 that was sent, although the expected Sync interval above was limited
    // to -1.
    EXPECT_EQ(total.timeSyncInterval, -3);
    EXPECT_EQ(kvt_PtpStream802p1MsgIntvlReqTlvSend(streamHandle, nullptr), KVT_INVALID_POINTER);
    /* a port that cannot transmit is marked faulty */
    s->port->config.txMsgFn = nullptr;
    // Taking the transmit function away makes the next send fail. The port then becomes faulty, so
    // the failure has an effect beyond the return value.
    EXPECT_EQ(kvt_PtpStream802p1MsgIntvlReqTlvSend(streamHandle, &req), KVT_TRANSMIT_FAILED);
    EXPECT_EQ(s->port->operState, KVT_PTP_PORT_OPER_FAULTY);
    EXPECT_EQ(streamData()->txCount, 2u) << "the request is kept whatever the send result";
}

// The cases build on each other: each setUp changes the state left by the one before, so their
// order matters and none can be moved or run alone. The parent's priority1 of 255 stays set after
// the second case, and the fourth still passes, so it blocks Sync only while the clock is its own
// source.
TEST_F(As802Clock, TimeTransportCheckReasons)
{
    makeStream();
    Lock l(clock);
    struct Case {
        std::function<void()> setUp;
        kvt_BooleanE allowed;
        const char *reason;
    };
    // Points into the clock's own data, so the case that sets timeTransport.valid acts on what the
    // check reads.
    kvt_Ptp802p1ClockDataS *c = kvt_Ptp802p1ClockData(clock);
    const Case cases[] = {
        {[&] { clock->parentDS.grandmasterPriority1 = 246; }, KVT_TRUE, "OK"},
        {[&] { clock->parentDS.grandmasterPriority1 = 255; }, KVT_FALSE, "not gmCapable no gmPresent"},
        {[&] {
             clock->gmSource = KVT_PTP_GM_SOURCE_LOCAL_STREAM;
             clock->gmStream = s;
         },
         KVT_FALSE, "no valid time transport data"},
        {[&] { c->timeTransport.valid = KVT_TRUE; }, KVT_TRUE, "OK"},
        {[&] { kvt_PtsfFlagSet(streamHandle, KVT_PTSF_LOSS_SYNC, 1); }, KVT_FALSE,
         "PTSF-lossSync raised on best stream"},
        {[&] {
             // Lowers the previous flag before raising the next, so that the reason reported
             // belongs to a single cause.
             kvt_PtsfFlagSet(streamHandle, KVT_PTSF_LOSS_SYNC, 0);
             kvt_PtsfFlagSet(streamHandle, KVT_PTSF_LOSS_FOLLOW_UP, 1);
         },
         KVT_FALSE, "PTSF-lossFollowup raised on best stream"},
        {[&] {
             kvt_PtsfFlagSet(streamHandle, KVT_PTSF_LOSS_FOLLOW_UP, 0);
             kvt_PtsfFlagSet(streamHandle, KVT_PTSF_PDELAY_RATIO_INVALID, 1);
         },
         KVT_FALSE, "PTSF-asCapable raised"},
    };
    for (const Case &k : cases) {
        k.setUp();
        const char *reason = nullptr;
        EXPECT_EQ(kvt_Ptp802p1TimeTransportCheck(s, &reason), k.allowed) << k.reason;
        EXPECT_STREQ(reason, k.reason);
    }
    // The clock must not keep pointing at this stream after the test.
    clock->gmSource = KVT_PTP_GM_SOURCE_LOCAL_CLOCK;
    clock->gmStream = nullptr;
}

// The candidate record stays the same in both calls; just the stream's state changes between them.
// The ratio flag raises asCapable, and that raises the main flag, which takes the stream out of
// the choice of the best master.
TEST_F(As802Clock, BestMasterDataLeavesOutAStreamWithPtsfMain)
{
    makeStream();
    kvt_PtpBmcaCandidateS cand{};
    cand.streamHandle = streamHandle;
    EXPECT_EQ(kvt_Ptp802p1BmcaDataAdd(&cand, nullptr), KVT_OK);
    {
        Lock l(clock);
        kvt_PtsfFlagSet(streamHandle, KVT_PTSF_PDELAY_RATIO_INVALID, 1); /* asCapable, hence main */
    }
    EXPECT_EQ(kvt_PtsfFlagGet(streamHandle, KVT_PTSF_MAIN), 1u);
    // A stream left out has its own result code, so a caller can tell it from a failed call.
    EXPECT_EQ(kvt_Ptp802p1BmcaDataAdd(&cand, nullptr), KVT_NOT_ELIGIBLE);
    EXPECT_EQ(kvt_Ptp802p1BmcaDataAdd(nullptr, nullptr), KVT_INVALID_POINTER);
}

/* The received Follow_Up information of the clock's parent stream becomes
 * the egress information with the port's rate offset added; the markers of
 * an invalid offset win, and a sum beyond the range saturates. */
TEST_F(As802Clock, ReceivedFollowUpInformationBecomesTheEgressOne)
{
    // The stream is made the clock's source before any TLV arrives, because the information of the
    // parent stream is what becomes the egress information.
    makeStream();
    {
        Lock l(clock);
        clock->gmSource = KVT_PTP_GM_SOURCE_LOCAL_STREAM;
        clock->gmStream = s;
    }
    struct Case {
        int32_t received;
        int32_t local;
        int32_t egress;
    };
    // The first two rows are plain sums, such as 21990 + 10995 = 32985. Then come the markers, and
    // where the two sides carry opposite ones the expected result is the high one. In the last two
    // rows both inputs are valid numbers, but 0x7FFFFF00 + 0x1000 does not fit in 32 bits.
    const Case cases[] = {
        {2199 * 10, 2199 * 5, 2199 * 15},
        {-2199 * 10, 2199 * 5, -2199 * 5},
        {KVT_PTP_802P1_SCALED_TOO_HIGH, 2199, KVT_PTP_802P1_SCALED_TOO_HIGH},
        {2199, KVT_PTP_802P1_SCALED_TOO_LOW, KVT_PTP_802P1_SCALED_TOO_LOW},
        {KVT_PTP_802P1_SCALED_TOO_LOW, KVT_PTP_802P1_SCALED_TOO_HIGH, KVT_PTP_802P1_SCALED_TOO_HIGH},
        {0x7FFFFF00, 0x1000, KVT_PTP_802P1_SCALED_TOO_HIGH},
        {-0x7FFFFF00, -0x1000, KVT_PTP_802P1_SCALED_TOO_LOW},
    };
    for (const Case &c : cases) {
        {
            // Held for this one write and released before tlvIn, which takes the lock itself.
            Lock l(clock);
            portData()->rateRatio.scaledRateOffset = c.local;
        }
        kvt_Ptp802p1FollowUpInfoS f = SAMPLE_FUI;
        f.cumulativeScaledRateOffset = c.received;
        std::vector<uint8_t> tlv(32);
        kvt_Ptp802p1FollowUpInfoTlvWrite(&f, tlv.data(), 32);
        tlvIn(tlv);
        kvt_Ptp802p1FollowUpInfoS egress{}, got{};
        // Starts at -1, the value for the local clock, so the check below shows that the stream
        // was reported as the origin.
        int32_t from = -1;
        ASSERT_EQ(kvt_Ptp802p1EgressFollowUpInfoGet(0, &egress, &from), KVT_OK);
        ASSERT_EQ(kvt_Ptp802p1StreamFollowUpInfoGet(streamHandle, &got), KVT_OK);
        EXPECT_EQ(from, static_cast<int32_t>(streamHandle));
        EXPECT_EQ(egress.cumulativeScaledRateOffset, c.egress) << c.received << " + " << c.local;
        EXPECT_EQ(egress.gmTimeBaseIndicator, SAMPLE_FUI.gmTimeBaseIndicator);
        // The stream keeps the offset exactly as received. The port's own offset is added to the
        // egress copy alone, so it is not added twice.
        EXPECT_EQ(got.cumulativeScaledRateOffset, c.received);
    }
    Lock l(clock);
    clock->gmSource = KVT_PTP_GM_SOURCE_LOCAL_CLOCK;
    clock->gmStream = nullptr;
}

/* Mend: a clock that may not become grandmaster is not a slave-only clock:
 * its streams choose by the best-master algorithm and may be masters, so a
 * bridge passes time on; while it is its own parent it sends no Sync. */
TEST_F(As802Bridge, NotGrandmasterCapableStillPassesTimeOn)
{
    // Runs with gmCapable false from the fixture's constructor. First the clock is its own parent
    // and may not send Sync, then it follows a grandmaster through the stream and may.
    makeStream();
    EXPECT_EQ(clock->defaultDS.priority1, 255);
    EXPECT_EQ(clock->defaultDS.clockQuality.clockClass, 248);
    EXPECT_EQ(clock->defaultDS.slaveOnly, KVT_FALSE) << "not forced slave-only";
    EXPECT_EQ(s->config.mode, KVT_PTP_STREAM_MODE_USE_BMC) << "the stream is not forced either";
    Lock l(clock);
    const char *reason = nullptr;
    // With no better clock heard, the parent is the clock itself, so its own 255 shows up as the
    // grandmaster's priority.
    EXPECT_EQ(clock->parentDS.grandmasterPriority1, 255);
    EXPECT_EQ(kvt_Ptp802p1TimeTransportCheck(s, &reason), KVT_FALSE);
    EXPECT_STREQ(reason, "not gmCapable no gmPresent");
    /* Following a grandmaster heard on this stream, with its Sync data: the
     * bridge may send Sync. */
    clock->gmSource = KVT_PTP_GM_SOURCE_LOCAL_STREAM;
    clock->gmStream = s;
    const kvt_TimeStampS origin = ts(100, 0), rx = ts(100, 5000);
    const kvt_TimeIntervalT cf{};
    // The received Sync data is what lifts the ban. The source is set before this call, and no
    // separate update of the clock is needed for the check to pass.
    ASSERT_EQ(kvt_Ptp802p1StreamTimeTransportRx(s, &origin, &rx, &cf, 1), KVT_OK);
    EXPECT_EQ(kvt_Ptp802p1TimeTransportCheck(s, &reason), KVT_TRUE);
    EXPECT_STREQ(reason, "OK");
    clock->gmSource = KVT_PTP_GM_SOURCE_LOCAL_CLOCK;
    clock->gmStream = nullptr;
}

/* The link delay threshold and the Sync receipt time-out after creation:
 * a threshold below the link delay raises PTSF pDelayAboveThreshold (and
 * with it asCapable) at the next exchange; a time-out of 5 lets four lost
 * Follow_Up pass. */
TEST_F(As802Clock, ThresholdAndSyncReceiptTimeoutSetters)
{
    makeStream();
    uint32_t thresh = 0;
    ASSERT_EQ(kvt_PtpPortNeighborPropDelayThreshGet(portHandle, &thresh), KVT_OK);
    EXPECT_EQ(thresh, 0xFFFFFFFFu);
    EXPECT_EQ(kvt_PtpPortNeighborPropDelayThreshGet(portHandle, nullptr), KVT_INVALID_POINTER);
    // Port 7 was not created. The check asks for some failure, not for a certain code.
    EXPECT_NE(kvt_PtpPortNeighborPropDelayThreshSet(7, 500), KVT_OK) << "no such port";
    struct Case {
        uint32_t thresh;
        uint32_t aboveThreshold;
    };
    // The measured delay is exactly 1000 ns, so the rows 1000 and 999 fix the comparison: the flag
    // rises above the threshold, not at it. The order also checks that 2000 lowers what 500
    // raised, and that 999 raises it again.
    for (const Case c : {Case{500, 1}, Case{2000, 0}, Case{1000, 0}, Case{999, 1}}) {
        ASSERT_EQ(kvt_PtpPortNeighborPropDelayThreshSet(portHandle, c.thresh), KVT_OK);
        ASSERT_EQ(kvt_PtpPortNeighborPropDelayThreshGet(portHandle, &thresh), KVT_OK);
        EXPECT_EQ(thresh, c.thresh);
        // Lasts until the end of the loop body, so the setter at the start of the next round is
        // called without the lock.
        Lock l(clock);
        exchangesAt(3, 0); /* link delay 1000 ns */
        ASSERT_EQ(kvt_Ptp802p1ComputePdelayRateRatio(s), KVT_OK);
        ASSERT_EQ(kvt_Ptp802p1ComputeNeighborPropDelay(s), KVT_OK);
        ASSERT_EQ(portData()->propDelay.neighborPropDelay, 1000);
        // A new threshold has no effect on the flags by itself; they follow at this evaluation of
        // an exchange.
        ASSERT_EQ(kvt_Ptp802p1PtsfEvaluate(s, KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP, 3), KVT_OK);
        EXPECT_EQ(kvt_PtsfFlagGet(streamHandle, KVT_PTSF_PDELAY_ABOVE_THRESHOLD), c.aboveThreshold) << c.thresh;
        EXPECT_EQ(kvt_PtsfFlagGet(streamHandle, KVT_PTSF_AS_CAPABLE), c.aboveThreshold) << c.thresh;
    }

    // 0 and 1 are refused, and the earlier value of 3 stays in place.
    EXPECT_EQ(kvt_PtpStreamSyncReceiptTimeoutSet(streamHandle, 1), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpStreamSyncReceiptTimeoutSet(streamHandle, 0), KVT_PARAMETER_INVALID);
    EXPECT_EQ(s->config.syncReceiptTimeout, 3);
    ASSERT_EQ(kvt_PtpStreamSyncReceiptTimeoutSet(streamHandle, 5), KVT_OK);
    EXPECT_EQ(s->config.syncReceiptTimeout, 5);
    Lock l(clock);
    // Each Sync lacks its Follow_Up, and the count reaches the new limit at the fifth. With the
    // default of 3 the flag would already be up at the third, so the setter works on a stream that
    // is already running.
    for (uint16_t seq = 1; seq <= 5; seq++) {
        kvt_PtpTwoStepRecordS &r = s->ts.twoStep[seq & s->ts.twoStepIndexMask];
        r = kvt_PtpTwoStepRecordS{};
        r.flags = KVT_PTP_TWO_STEP_FLAG_SYNC;
        r.sequenceId = seq;
        ASSERT_EQ(kvt_Ptp802p1PtsfEvaluate(s, KVT_PTP_V2_MSG_SYNC, static_cast<uint16_t>(seq + 1)), KVT_OK);
        EXPECT_EQ(kvt_PtsfFlagGet(streamHandle, KVT_PTSF_LOSS_FOLLOW_UP), seq == 5 ? 1u : 0u) << seq;
    }
}

/* The setters need a clock of the profile. */
TEST_F(As802Clock, SettersRefuseAClockOfAnotherProfile)
{
    makeStream();
    {
        Lock l(clock);
        // Changes the stored profile directly, because just the profile check of the setters
        // matters here. Port and stream still exist and the arguments are valid, so the refusal
        // can come from the profile alone.
        clock->config.profile = KVT_PTP_PROFILE_DEFAULT_P2P;
    }
    uint32_t thresh = 0;
    EXPECT_EQ(kvt_PtpPortNeighborPropDelayThreshSet(portHandle, 5), KVT_INVALID_OPERATION);
    EXPECT_EQ(kvt_PtpPortNeighborPropDelayThreshGet(portHandle, &thresh), KVT_INVALID_OPERATION);
    EXPECT_EQ(kvt_PtpStreamSyncReceiptTimeoutSet(streamHandle, 4), KVT_INVALID_OPERATION);
    EXPECT_EQ(s->config.syncReceiptTimeout, 3);
    Lock l(clock);
    // Puts the profile back under the lock, so that the clock is again what it was created as when
    // the test ends.
    clock->config.profile = KVT_PTP_PROFILE_802_1AS;
}

TEST_F(As802Clock, ApplicationOperationsNeedAnAsClockAndPointers)
{
    makeStream();
    EXPECT_EQ(kvt_Ptp802p1StreamMsgIntvlReqGet(streamHandle, nullptr, KVT_TRUE), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_Ptp802p1StreamFollowUpInfoGet(streamHandle, nullptr), KVT_INVALID_POINTER);
    EXPECT_NE(kvt_Ptp802p1StreamFollowUpInfoGet(127, nullptr), KVT_OK);
    // With a valid pointer the failure can come from the handle alone: there is no stream 127.
    kvt_Ptp802p1FollowUpInfoS f{};
    EXPECT_NE(kvt_Ptp802p1StreamFollowUpInfoGet(127, &f), KVT_OK);
    CaptureStdout();
    // The show functions print what they report, so their text is captured and searched for single
    // lines. The values are those of a fresh clock: offset 0, the default threshold 0xFFFFFFFF as
    // 4294967295, and no request received.
    EXPECT_EQ(kvt_Ptp802p1ClockShow(clock), KVT_OK);
    EXPECT_EQ(kvt_Ptp802p1StreamShow(s), KVT_OK);
    EXPECT_EQ(kvt_Ptp802p1PortShow(s->port), KVT_OK);
    const std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("IEEE802.1AS (TSN) Profile: Clock Data"), std::string::npos);
    EXPECT_NE(out.find("   Egress cumulativeScaledRateOffset: 0 (0 ppb, valid TRUE)"), std::string::npos) << out;
    EXPECT_NE(out.find(" Neighbor propagation delay threshold: 4294967295 "), std::string::npos);
    EXPECT_NE(out.find(" Ingress MIR TLV counter: 0 "), std::string::npos);
}

} // namespace
