/* Messages a stream sends, on a clock, port and streams made by their
 * modules: the header with its flags, intervals and overrides, the complete
 * event and response messages, the Announce body with its overrides, the
 * refusals, and the same messages decoded by tshark. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kvt_PtpAddr.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpStream.h"
#include "kvt_TestPtpMsgWire.h"
#include "kvt_TestPtpNode.h"

using kvt_test::Bytes;

namespace {

const kvt_PtpClockIdentityT CLOCK_ID = {0x00, 0x1B, 0x19, 0xFF, 0xFE, 0x12, 0x34, 0x56};
// The one time the fake hardware reports: any non-zero origin timestamp not given by a test must
// equal it.
const kvt_TimeStampS CLOCK_TIME{{0x0000, 1705032704}, 250000000};

// Purpose of each time request in call order, so a test can see why the clock was read. It is
// global, like hwStatus, because the hardware callback is a plain function that gets no test
// object.
std::vector<uint32_t> timePurposes;
kvt_StatusE hwStatus = KVT_OK;

// Stands in for the hardware driver. The time is filled in even when hwStatus is an error, so a
// test that then finds zeros knows that the failed reading was discarded, not merely absent.
// Commands other than the time request only get the status back.
kvt_StatusE hwCmd(kvt_PtpHwCmdE cmd, void *data)
{
    if (cmd == KVT_PTP_HW_CMD_CLOCK_TIME_GET) {
        auto *r = static_cast<kvt_PtpHwCmdTimeGetS *>(data);
        timePurposes.push_back(r->purpose);
        r->time = CLOCK_TIME;
    }
    return hwStatus;
}

kvt_PtpPortAddressS ipv4(const char *text)
{
    kvt_PtpPortAddressS a{};
    kvt_PtpConvertIPv4ToPortAddress(text, &a);
    return a;
}

// Gives each test a clock with one port and two streams, one multicast and one unicast. The tests
// change the modules' own data through these pointers and then look at what is packed into buf.
class StreamMsg : public ::testing::Test {
public:
    kvt_PtpClockS *clock = nullptr;
    kvt_PtpPortS *port = nullptr;
    kvt_PtpStreamS *mcast = nullptr;
    kvt_PtpStreamS *ucast = nullptr;
    uint8_t buf[KVT_PTP_V2_MSG_BUILD_BUF_LEN];

    void SetUp() override
    {
        KVT_TEST_NEED_FIFO();
        // Globals outlive a test, so both are reset here; otherwise an error status left by one
        // test would fail the next.
        timePurposes.clear();
        hwStatus = KVT_OK;
        ASSERT_EQ(kvt_PtpNodeCreate(), KVT_OK);
        kvt_PtpClockCreateS rec{};
        // Defaults first, then the test's values; the other way round the defaults could overwrite
        // them.
        kvt_PtpClockCreateStructInit(&rec);
        memcpy(rec.defaultDS.clockIdentity, CLOCK_ID, 8);
        rec.defaultDS.domainNumber = 24;
        rec.hwCmdFn = hwCmd;
        // The handles start at values that creation is expected to replace. The clock is then
        // fetched, and later deleted, as handle 0, so the tests rely on the first clock getting
        // that number.
        kvt_PtpClockHandleT ch = 9;
        ASSERT_EQ(kvt_PtpClockCreate(&rec, &ch), KVT_OK);
        ASSERT_EQ(kvt_PtpClockDataGet(0, &clock), KVT_OK);

        kvt_PtpPortCreateS pc{};
        kvt_PtpPortCreateStructInit(&pc);
        pc.localAddr = ipv4("10.3.0.1");
        // Ends up in the high nibble of the version byte: minor 1 and version 2 give 0x12.
        pc.minorVersionPTP = 1;
        kvt_PtpPortHandleT ph = 9;
        ASSERT_EQ(kvt_PtpPortCreate(&pc, &ph), KVT_OK);
        ASSERT_EQ(kvt_PtpPortDataGet(ph, &port), KVT_OK);

        mcast = makeStream("224.0.1.129", KVT_FALSE);
        ucast = makeStream("192.0.2.20", KVT_TRUE);
        ASSERT_NE(mcast, nullptr);
        ASSERT_NE(ucast, nullptr);
        // A filler that differs from zero shows which bytes were written: a zero found later was
        // put there, and a remaining 0xEE was left alone.
        memset(buf, 0xEE, sizeof buf);
    }
    void TearDown() override
    {
        // The clock goes before the node that holds it, in reverse order of creation.
        kvt_PtpClockDelete(0, nullptr);
        kvt_PtpShutdown();
    }

    // The port handle is set both before and after the initialisation, so it is right whether that
    // call reads or resets it. The three intervals differ, so a header shows which of them was
    // used. On failure the result stays null, which SetUp asserts against.
    kvt_PtpStreamS *makeStream(const char *dest, kvt_BooleanE unicast)
    {
        kvt_PtpStreamCreateS sc{};
        sc.portHandle = port->handle;
        kvt_PtpStreamCreateStructInit(&sc);
        sc.portHandle = port->handle;
        sc.destAddr = ipv4(dest);
        sc.unicast = unicast;
        sc.logSyncInterval = -3;
        sc.logMinDelayReqInterval = -4;
        sc.logAnnounceInterval = 1;
        kvt_PtpStreamHandleT sh = 999;
        EXPECT_EQ(kvt_PtpStreamCreate(&sc, &sh), KVT_OK);
        kvt_PtpStreamS *s = nullptr;
        EXPECT_EQ(kvt_PtpStreamDataGet(sh, &s), KVT_OK);
        return s;
    }

    /* Work as the clock task does it: under the clock mutex. */
    template <class F>
    auto locked(F fn)
    {
        // The result is stored before the mutex is given back, so the whole call runs under it.
        // The function passed in must return a value, since r cannot be void.
        EXPECT_EQ(kvt_PtpClockMutexTake(clock), KVT_OK);
        auto r = fn();
        kvt_PtpClockMutexGive(clock, KVT_OK);
        return r;
    }

    // Decodes the first length bytes of buf, so the tests check what is on the wire and not just
    // what the builder reports.
    kvt_PtpV2MsgS unpack(uint16_t length)
    {
        kvt_PtpV2MsgS m{};
        EXPECT_EQ(kvt_PtpV2MsgRxUnpack(buf, length, &m), KVT_OK);
        return m;
    }
};

} // namespace

/* ---- Header of a stream's message ------------------------------------------------------------------- */

TEST_F(StreamMsg, HeaderFieldsComeFromClockPortAndStream)
{
    // The 12-bit id is split over two bytes: its top digit A shares byte 0 with the message type
    // (0xA0 | 0x0B = 0xAB), the low byte 0x5B goes to byte 5.
    clock->defaultDS.sdoId = 0xA5B;
    // Each message type has its own sequence counter, indexed by type; 321 needs both bytes of the
    // field.
    mcast->config.sequenceId[KVT_PTP_V2_MSG_ANNOUNCE] = 321;
    ASSERT_EQ(locked([&] { return kvt_PtpV2MsgHeaderPackForStream(mcast, KVT_PTP_V2_MSG_ANNOUNCE, nullptr, buf); }),
              34);
    EXPECT_EQ(buf[0], 0xAB) << "majorSdoId A, messageType 11";
    EXPECT_EQ(buf[1], 0x12) << "minorVersionPTP of the port, version 2";
    EXPECT_EQ(buf[5], 0x5B);
    EXPECT_EQ(buf[34], 0xEE) << "only the header is written";
    const kvt_PtpV2MsgHeaderS h = [&] {
        kvt_PtpV2MsgHeaderS out{};
        kvt_PtpV2MsgHeaderUnpack(buf, &out);
        return out;
    }();
    // With no body packed, the length covers the header alone: 34 bytes.
    EXPECT_EQ(h.messageLength, 34);
    EXPECT_EQ(h.domainNumber, 24);
    EXPECT_EQ(h.sequenceId, 321);
    EXPECT_EQ(h.logMessageInterval, 1);
    EXPECT_EQ(h.controlField, 0);
    EXPECT_EQ(0, memcmp(h.sourcePortIdentity.clockIdentity, CLOCK_ID, 8));
    EXPECT_EQ(h.sourcePortIdentity.portNumber, port->portDS.portIdentity.portNumber);
}

TEST_F(StreamMsg, FlagsAndIntervalsByMessageType)
{
    // One row holds the inputs and the expected flags and interval. The stream is a pointer to a
    // fixture member, because the table names a stream without tying the row to an object;
    // this->*c.stream resolves it.
    struct Case {
        const char *what;
        kvt_PtpStreamS *StreamMsg::*stream;
        uint32_t type;
        bool twoStepClock;
        uint32_t state;
        uint16_t flags;
        int8_t interval;
    };
    const uint32_t MASTER = KVT_PTP_STREAM_STATE_MASTER, LISTENING = KVT_PTP_STREAM_STATE_LISTENING;
    // Flags add up from 0x0400 unicast, 0x0200 two-step and 0x0100 for a Sync from a stream that
    // is not MASTER: a unicast two-step Sync has 0x0600. An interval of 127 (0x7F) means none is
    // stated, as in all unicast rows. The Pdelay_Resp row expects the two-step flag although the
    // clock is one-step, because the port's response method decides there.
    const Case cases[] = {
        {"unicast Sync", &StreamMsg::ucast, KVT_PTP_V2_MSG_SYNC, false, MASTER, 0x0400, 127},
        {"unicast two-step Sync", &StreamMsg::ucast, KVT_PTP_V2_MSG_SYNC, true, MASTER, 0x0600, 127},
        {"multicast two-step Sync", &StreamMsg::mcast, KVT_PTP_V2_MSG_SYNC, true, MASTER, 0x0200, -3},
        {"Sync of a stream not MASTER", &StreamMsg::mcast, KVT_PTP_V2_MSG_SYNC, false, LISTENING, 0x0100, -3},
        {"Follow_Up", &StreamMsg::mcast, KVT_PTP_V2_MSG_FOLLOW_UP, true, MASTER, 0x0000, -3},
        {"unicast Follow_Up", &StreamMsg::ucast, KVT_PTP_V2_MSG_FOLLOW_UP, true, MASTER, 0x0400, 127},
        {"Delay_Resp", &StreamMsg::mcast, KVT_PTP_V2_MSG_DELAY_RESP, false, MASTER, 0x0000, -4},
        {"unicast Delay_Resp", &StreamMsg::ucast, KVT_PTP_V2_MSG_DELAY_RESP, false, MASTER, 0x0400, 127},
        {"Delay_Req of a slave", &StreamMsg::mcast, KVT_PTP_V2_MSG_DELAY_REQ, true, LISTENING, 0x0000, 127},
        {"Pdelay_Req", &StreamMsg::mcast, KVT_PTP_V2_MSG_PDELAY_REQ, true, LISTENING, 0x0000, 127},
        {"two-step Pdelay_Resp", &StreamMsg::mcast, KVT_PTP_V2_MSG_PDELAY_RESP, false, LISTENING, 0x0200, 127},
        {"Announce: ptpTimescale of the time properties", &StreamMsg::mcast, KVT_PTP_V2_MSG_ANNOUNCE, false,
         MASTER, 0x0008, 1},
        {"Signaling", &StreamMsg::ucast, KVT_PTP_V2_MSG_SIGNALING, false, LISTENING, 0x0400, 127},
        {"Management", &StreamMsg::mcast, KVT_PTP_V2_MSG_MANAGEMENT, false, MASTER, 0x0000, 127},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kvt_PtpStreamS *s = this->*c.stream;
        // Both inputs are set in every round, so no row depends on the one before it.
        clock->defaultDS.twoStepFlag = c.twoStepClock ? KVT_TRUE : KVT_FALSE;
        s->state = c.state;
        kvt_PtpV2MsgHeaderS h{};
        // The last argument returns the header as computed, which saves unpacking buf.
        ASSERT_EQ(locked([&] { return kvt_PtpV2MsgHeaderPackForStream(s, c.type, nullptr, buf, &h); }), 34);
        EXPECT_EQ(h.flagField, c.flags);
        EXPECT_EQ(h.logMessageInterval, c.interval);
        EXPECT_EQ(h.messageType, c.type);
    }
    /* A one-step responder (bit 0x10 of the method) sends no twoStepFlag. */
    port->config.pdRespTxMethod = 18;
    // 18 is 0x10 + 2, so the bit is set. The same message had 0x0200 in the table above, with the
    // method the port was created with.
    kvt_PtpV2MsgHeaderS h{};
    locked([&] { return kvt_PtpV2MsgHeaderPackForStream(mcast, KVT_PTP_V2_MSG_PDELAY_RESP, nullptr, buf, &h); });
    EXPECT_EQ(h.flagField & KVT_PTP_FLAG_TWO_STEP, 0);
}

TEST_F(StreamMsg, AnnounceFlagsFollowTimePropertiesAndOverrides)
{
    // All properties are true at first, so each later step shows as a bit that disappears or
    // returns.
    kvt_PtpTimePropertiesDS &tp = clock->timePropertiesDS;
    tp.leap61 = KVT_TRUE;
    tp.leap59 = KVT_TRUE;
    tp.currentUtcOffsetValid = KVT_TRUE;
    tp.ptpTimescale = KVT_TRUE;
    tp.timeTraceable = KVT_TRUE;
    tp.frequencyTraceable = KVT_TRUE;
    tp.synchronizationUncertain = KVT_TRUE;
    mcast->state = KVT_PTP_STREAM_STATE_MASTER;
    auto flags = [&] {
        kvt_PtpV2MsgHeaderS h{};
        locked([&] { return kvt_PtpV2MsgHeaderPackForStream(mcast, KVT_PTP_V2_MSG_ANNOUNCE, nullptr, buf, &h); });
        return h.flagField;
    };
    // The six lowest bits: leap61 0x01, leap59 0x02, UTC offset valid 0x04, ptpTimescale 0x08,
    // time traceable 0x10, frequency traceable 0x20.
    EXPECT_EQ(flags(), 0x003F) << "synchronizationUncertain only while enabled";
    clock->config.syncUncertainEnabled = KVT_TRUE;
    EXPECT_EQ(flags(), 0x007F);

    /* Clock overrides, then the stream's win over them. */
    kvt_PtpClockEgressOverrideS &co = clock->config.egressOverride;
    // The enable entry says that an override applies, the value what it says. An enabled false
    // must therefore clear a flag and not count as unset.
    co.enable[KVT_PTP_EGRESS_OVERRIDE_TIME_TRACEABLE] = KVT_TRUE;
    co.value[KVT_PTP_EGRESS_OVERRIDE_TIME_TRACEABLE].boolean = KVT_FALSE;
    co.enable[KVT_PTP_EGRESS_OVERRIDE_SYNC_UNCERTAIN] = KVT_TRUE;
    co.value[KVT_PTP_EGRESS_OVERRIDE_SYNC_UNCERTAIN].boolean = KVT_FALSE;
    // 0x7F without time traceable (0x10) and synchronization uncertain (0x40) leaves 0x2F.
    EXPECT_EQ(flags(), 0x002F);
    kvt_PtpStreamEgressOverrideS &so = mcast->config.egressOverride;
    so.enable[KVT_PTP_STREAM_OVR_TIME_TRACEABLE] = 1;
    so.timeTraceable = KVT_TRUE;
    so.enable[KVT_PTP_STREAM_OVR_UTC_OFFSET_VALID] = 1;
    so.currentUtcOffsetValid = KVT_FALSE;
    so.enable[KVT_PTP_STREAM_OVR_FREQUENCY_TRACEABLE] = 1;
    so.frequencyTraceable = KVT_FALSE;
    // From 0x2F: the stream turns time traceable back on (+0x10 = 0x3F), then clears UTC offset
    // valid (-0x04 = 0x3B) and frequency traceable (-0x20 = 0x1B).
    EXPECT_EQ(flags(), 0x001B);
    /* Announce-only: a Sync carries none of them. */
    kvt_PtpV2MsgHeaderS h{};
    locked([&] { return kvt_PtpV2MsgHeaderPackForStream(mcast, KVT_PTP_V2_MSG_SYNC, nullptr, buf, &h); });
    // The low byte of the flag field holds the Announce properties; the high byte is masked out
    // because it may carry flags of the Sync itself.
    EXPECT_EQ(h.flagField & 0x00FF, 0);
}

TEST_F(StreamMsg, HeaderOverridesOfStreamAndClock)
{
    kvt_PtpClockEgressOverrideS &co = clock->config.egressOverride;
    // The clock's override replaces the domain 24 of its data set. It stays enabled below, so the
    // later 55 proves that the stream's value has precedence.
    co.enable[KVT_PTP_EGRESS_OVERRIDE_DOMAIN_NUMBER] = KVT_TRUE;
    co.value[KVT_PTP_EGRESS_OVERRIDE_DOMAIN_NUMBER].u8 = 44;
    kvt_PtpV2MsgHeaderS h{};
    locked([&] { return kvt_PtpV2MsgHeaderPackForStream(mcast, KVT_PTP_V2_MSG_SYNC, nullptr, buf, &h); });
    EXPECT_EQ(h.domainNumber, 44);

    kvt_PtpStreamEgressOverrideS &so = mcast->config.egressOverride;
    so.enable[KVT_PTP_STREAM_OVR_DOMAIN] = 1;
    so.domainNumber = 55;
    so.enable[KVT_PTP_STREAM_OVR_TRANSPORT_SPECIFIC] = 1;
    so.transportSpecific = 0x1;
    so.enable[KVT_PTP_STREAM_OVR_MINOR_SDO_ID] = 1;
    so.minorSdoId = 0x1234; /* low byte kept */
    so.enable[KVT_PTP_STREAM_OVR_MINOR_VERSION_PTP] = 1;
    so.minorVersionPTP = 0xF3; /* low nibble kept */
    so.enable[KVT_PTP_STREAM_OVR_CORRECTION_FIELD] = 1;
    so.correctionField = {0x01020304, 0x05060708};
    so.enable[KVT_PTP_STREAM_OVR_SOURCE_PORT_ID] = 1;
    memset(so.sourcePortIdentity.clockIdentity, 0x77, 8);
    so.sourcePortIdentity.portNumber = 0x0909;
    ASSERT_EQ(locked([&] { return kvt_PtpV2MsgHeaderPackForStream(mcast, KVT_PTP_V2_MSG_SYNC, nullptr, buf, &h); }),
              34);
    // Byte 0 is 1 << 4 with Sync type 0, byte 1 is 3 << 4 with version 2, 0x0022 is the length 34.
    // Flags 0x0100 appear because the stream has not been made MASTER. After the overridden
    // correction and source port come sequence 0, control 0 and 0xFD, which is the Sync interval
    // -3 as a signed byte.
    EXPECT_EQ(Bytes(buf, buf + 34),
              (Bytes{0x10, 0x32, 0x00, 0x22, 55, 0x34, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0, 0,
                     0, 0, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x09, 0x09, 0x00, 0x00, 0x00, 0xFD}));
}

TEST_F(StreamMsg, RequestsCarryTheNegatedEgressDelay)
{
    // Corrections count nanoseconds times 2^16: 250 becomes 0x00FA0000. Negated as a 64-bit value
    // this is 0xFFFFFFFFFF060000, the number expected in both requests.
    mcast->config.egressDelay = kvt_U64FromNative(static_cast<uint64_t>(250) << 16); /* 250 ns */
    for (uint32_t type : {KVT_PTP_V2_MSG_DELAY_REQ, KVT_PTP_V2_MSG_PDELAY_REQ}) {
        kvt_PtpV2MsgHeaderS h{};
        locked([&] { return kvt_PtpV2MsgHeaderPackForStream(mcast, type, nullptr, buf, &h); });
        EXPECT_EQ(kvt_U64ToNative(h.correctionField), static_cast<uint64_t>(-(int64_t(250) << 16))) << type;
    }
    kvt_PtpV2MsgHeaderS h{};
    locked([&] { return kvt_PtpV2MsgHeaderPackForStream(mcast, KVT_PTP_V2_MSG_SYNC, nullptr, buf, &h); });
    // The delay is still configured, so the zero shows that a Sync does not take it.
    EXPECT_EQ(kvt_U64ToNative(h.correctionField), 0u);
}

TEST_F(StreamMsg, RefusedHeadersPackNothing)
{
    // Reserved message types, plus a value far outside the four bits of the type field. Returning
    // 0 is not enough: the first byte must keep its filler, so nothing was written before the
    // refusal.
    for (uint32_t type : {4u, 5u, 7u, 14u, 0xFFFFFFFFu}) {
        memset(buf, 0xEE, 34);
        EXPECT_EQ(locked([&] { return kvt_PtpV2MsgHeaderPackForStream(mcast, type, nullptr, buf); }), 0) << type;
        EXPECT_EQ(buf[0], 0xEE);
    }
    /* A NULL buffer: 0, the header still computed. */
    kvt_PtpV2MsgHeaderS h{};
    // The return value counts packed bytes, hence 0, while h still receives a full header.
    EXPECT_EQ(locked([&] { return kvt_PtpV2MsgHeaderPackForStream(mcast, KVT_PTP_V2_MSG_SYNC, nullptr, nullptr, &h); }),
              0);
    EXPECT_EQ(h.versionPTP, 2);
    EXPECT_EQ(h.messageLength, 34);
    /* A stream without port: nothing, and the builders refuse too. */
    kvt_PtpPortS *saved = mcast->port;
    // The real port is kept aside and put back afterwards, because the checks below and the
    // teardown work on an intact stream.
    mcast->port = nullptr;
    EXPECT_EQ(kvt_PtpV2MsgHeaderPackForStream(mcast, KVT_PTP_V2_MSG_SYNC, nullptr, buf), 0);
    EXPECT_EQ(kvt_PtpV2MsgBuildForStream(mcast, nullptr, nullptr, KVT_PTP_V2_MSG_SYNC, buf), 0);
    EXPECT_EQ(kvt_PtpV2MsgAnncPack(mcast, buf, nullptr), 0);
    mcast->port = saved;
    EXPECT_EQ(kvt_PtpV2MsgHeaderPackForStream(nullptr, KVT_PTP_V2_MSG_SYNC, nullptr, buf), 0);
    /* The builders take only their seven types. */
    for (uint32_t type : std::initializer_list<uint32_t>{KVT_PTP_V2_MSG_ANNOUNCE, KVT_PTP_V2_MSG_SIGNALING, KVT_PTP_V2_MSG_MANAGEMENT, 4u})
        EXPECT_EQ(locked([&] { return kvt_PtpV2MsgBuildForStream(mcast, nullptr, nullptr, type, buf); }), 0) << type;
}

/* ---- Complete messages ------------------------------------------------------------------------------------- */

TEST_F(StreamMsg, DelayRespAnswersTheRequest)
{
    // Only fields that a response takes over are filled in. Their values are unusual, so they
    // cannot be mistaken for the stream's own.
    kvt_PtpV2MsgHeaderS req{};
    req.messageType = KVT_PTP_V2_MSG_DELAY_REQ;
    req.sequenceId = 77;
    req.correctionField = {0x00000000, 0x00123456};
    memset(req.sourcePortIdentity.clockIdentity, 0x3C, 8);
    req.sourcePortIdentity.portNumber = 5;
    const kvt_TimeStampS t4{{0, 1705032705}, 42};
    mcast->state = KVT_PTP_STREAM_STATE_MASTER;
    // 54 bytes are the header (34), the receive timestamp (10) and the requesting port identity
    // (10).
    ASSERT_EQ(locked([&] { return kvt_PtpV2MsgBuildForStream(mcast, &req, &t4, KVT_PTP_V2_MSG_DELAY_RESP, buf); }),
              54);
    const kvt_PtpV2MsgS m = unpack(54);
    EXPECT_EQ(m.header.messageType, KVT_PTP_V2_MSG_DELAY_RESP);
    EXPECT_EQ(m.header.messageLength, 54);
    // A response repeats the sequence number of its request; the stream's own counter for this
    // type is still 0, as checked at the end.
    EXPECT_EQ(m.header.sequenceId, 77);
    EXPECT_EQ(m.header.correctionField.lo, 0x00123456u);
    EXPECT_EQ(m.body.resp.timestamp.secondsField.lo, 1705032705u);
    EXPECT_EQ(m.body.resp.timestamp.nanosecondsField, 42u);
    // The last ten bytes return the requester's identity and its port number 5, high byte first,
    // by which the requester recognises its answer.
    EXPECT_EQ(Bytes(buf + 44, buf + 54), (Bytes{0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x00, 0x05}));
    EXPECT_EQ(mcast->config.sequenceId[KVT_PTP_V2_MSG_DELAY_RESP], 0) << "building sends nothing";
}

TEST_F(StreamMsg, EventMessagesTakeTheClockTimeOrZero)
{
    mcast->config.sequenceId[KVT_PTP_V2_MSG_SYNC] = 9;
    // No request and no time are passed, so the sequence number comes from the stream and the
    // timestamp from the hardware clock. A timestamp takes 10 bytes: 34 + 10 = 44.
    ASSERT_EQ(locked([&] { return kvt_PtpV2MsgBuildForStream(mcast, nullptr, nullptr, KVT_PTP_V2_MSG_SYNC, buf); }), 44);
    kvt_PtpV2MsgS m = unpack(44);
    EXPECT_EQ(m.header.sequenceId, 9);
    EXPECT_EQ(m.body.timestamp.secondsField.lo, CLOCK_TIME.secondsField.lo);
    EXPECT_EQ(m.body.timestamp.nanosecondsField, CLOCK_TIME.nanosecondsField);
    ASSERT_FALSE(timePurposes.empty());
    EXPECT_EQ(timePurposes.back(), KVT_PTP_TIME_GET_ORIGIN_TS);

    // A failed time reading must not stop the message. The buffer is refilled first, so the zeros
    // checked below must have been written by this build.
    hwStatus = KVT_ERROR;
    memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(locked([&] { return kvt_PtpV2MsgBuildForStream(mcast, nullptr, nullptr, KVT_PTP_V2_MSG_PDELAY_REQ, buf); }),
              54);
    m = unpack(54);
    EXPECT_EQ(m.body.timestamp.secondsField.lo, 0u);
    EXPECT_EQ(m.body.timestamp.nanosecondsField, 0u);
    // Pdelay_Req is padded to 54 bytes, the length of its response. These ten bytes must be
    // cleared, or old buffer content would go out on the wire.
    EXPECT_EQ(Bytes(buf + 44, buf + 54), Bytes(10, 0)) << "reserved bytes of Pdelay_Req";
}

/* ---- Announce -------------------------------------------------------------------------------------------------- */

TEST_F(StreamMsg, AnnounceBodyFromTheClockDataSets)
{
    // The values are nearly all different, so two fields swapped in the body would be noticed.
    clock->parentDS.grandmasterPriority1 = 100;
    clock->parentDS.grandmasterPriority2 = 101;
    clock->parentDS.grandmasterClockQuality = {248, 0xFE, 0xFFFF};
    memset(clock->parentDS.grandmasterIdentity, 0x61, 8);
    clock->timePropertiesDS.currentUtcOffset = 37;
    clock->timePropertiesDS.timeSource = 0xA0;
    clock->currentDS.stepsRemoved = 3;
    mcast->config.sequenceId[KVT_PTP_V2_MSG_ANNOUNCE] = 12;
    kvt_PtpV2MsgAnncS sentBody{};
    // 34 bytes of header and 30 of body. The third argument returns the body as built, which is
    // compared with the unpacked one below.
    ASSERT_EQ(locked([&] { return kvt_PtpV2MsgAnncPack(mcast, buf, &sentBody); }), 64);
    const kvt_PtpV2MsgS m = unpack(64);
    EXPECT_EQ(m.header.messageLength, 64);
    EXPECT_EQ(m.header.sequenceId, 12);
    // Offset 46 follows the header (34), the timestamp (10) and the UTC offset (2).
    EXPECT_EQ(buf[46], 0) << "reserved byte";
    const kvt_PtpV2MsgAnncS &a = m.body.announce;
    EXPECT_EQ(a.grandmasterPriority1, 100);
    EXPECT_EQ(a.grandmasterPriority2, 101);
    EXPECT_EQ(a.grandmasterClockQuality.clockAccuracy, 0xFEu);
    EXPECT_EQ(a.grandmasterClockQuality.offsetScaledLogVariance, 0xFFFF);
    EXPECT_EQ(a.grandmasterIdentity[0], 0x61);
    EXPECT_EQ(a.currentUtcOffset, 37);
    EXPECT_EQ(a.timeSource, 0xA0);
    EXPECT_EQ(a.stepsRemoved, 3);
    EXPECT_EQ(a.originTimestamp.secondsField.lo, CLOCK_TIME.secondsField.lo);
    // An Announce reads the clock for another purpose than the event messages, which ask for an
    // origin timestamp.
    EXPECT_EQ(timePurposes.back(), KVT_PTP_TIME_GET_OTHER);
    EXPECT_EQ(sentBody.stepsRemoved, 3);
    EXPECT_EQ(0, memcmp(sentBody.grandmasterIdentity, a.grandmasterIdentity, 8));

    /* The same body through the stream handle. */
    kvt_PtpV2MsgAnncS viaHandle{};
    // Called without locked(), unlike the functions that take the stream pointer. A null result
    // pointer and an unusable handle give different error codes.
    ASSERT_EQ(kvt_PtpStreamEgressAnncDataGet(mcast->handle, &viaHandle), KVT_OK);
    EXPECT_EQ(viaHandle.grandmasterPriority1, 100);
    EXPECT_EQ(kvt_PtpStreamEgressAnncDataGet(mcast->handle, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpStreamEgressAnncDataGet(128, &viaHandle), KVT_PARAMETER_INVALID);

    /* The time cannot be read: zeros, and the Announce still goes. */
    hwStatus = KVT_ERROR;
    ASSERT_EQ(locked([&] { return kvt_PtpV2MsgAnncPack(mcast, buf, nullptr); }), 64);
    // These ten bytes are the origin timestamp. The Announce packed earlier had left CLOCK_TIME
    // there, so the zeros are new.
    EXPECT_EQ(Bytes(buf + 34, buf + 44), Bytes(10, 0));
}

// Each step adds a source of higher rank and leaves the lower ones set, so every result proves a
// precedence: 248, 165, 160, 7, 6. The clock's override thus beats even the stream's own
// egressClockClass, and only the stream's override beats that.
TEST_F(StreamMsg, AnnounceClockClassOverridesInTheirOrder)
{
    clock->parentDS.grandmasterClockQuality.clockClass = 248;
    auto clockClass = [&] {
        kvt_PtpV2MsgAnncS body{};
        EXPECT_EQ(locked([&] { return kvt_PtpStreamEgressAnncDataBuild(mcast, &body); }), KVT_OK);
        return body.grandmasterClockQuality.clockClass;
    };
    // Neither egressClockClass has been set yet, and the initial values let the parent data set's
    // class through.
    EXPECT_EQ(clockClass(), 248);
    clock->config.egressClockClass = 165;
    EXPECT_EQ(clockClass(), 165) << "the clock's egressClockClass";
    mcast->config.egressClockClass = 160;
    EXPECT_EQ(clockClass(), 160) << "the stream's egressClockClass first";
    kvt_PtpClockEgressOverrideS &co = clock->config.egressOverride;
    co.enable[KVT_PTP_EGRESS_OVERRIDE_CLOCK_CLASS] = KVT_TRUE;
    co.value[KVT_PTP_EGRESS_OVERRIDE_CLOCK_CLASS].u8 = 7;
    EXPECT_EQ(clockClass(), 7) << "the clock's override";
    mcast->config.egressOverride.enable[KVT_PTP_STREAM_OVR_GM_CLOCK_CLASS] = 1;
    mcast->config.egressOverride.clockClass = 6;
    EXPECT_EQ(clockClass(), 6) << "the stream's override, whatever the parent data set says";
}

TEST_F(StreamMsg, AnnounceFieldOverrides)
{
    kvt_PtpClockEgressOverrideS &co = clock->config.egressOverride;
    // Enables one override and hands its value to the setter by reference. The setter picks the
    // member that fits the field's type, such as u8 for a priority or s16 for the UTC offset,
    // which can be negative.
    auto clockOn = [&co](uint32_t id, auto set) {
        co.enable[id] = KVT_TRUE;
        set(co.value[id]);
    };
    clockOn(KVT_PTP_EGRESS_OVERRIDE_CLOCK_ACCURACY, [](auto &v) { v.u32 = 0x22; });
    clockOn(KVT_PTP_EGRESS_OVERRIDE_OFFSET_SCALED_LOG_VARIANCE, [](auto &v) { v.u16 = 0x4000; });
    clockOn(KVT_PTP_EGRESS_OVERRIDE_PRIORITY1, [](auto &v) { v.u8 = 1; });
    clockOn(KVT_PTP_EGRESS_OVERRIDE_PRIORITY2, [](auto &v) { v.u8 = 2; });
    clockOn(KVT_PTP_EGRESS_OVERRIDE_STEPS_REMOVED, [](auto &v) { v.u16 = 4; });
    // Wider than the one-byte field on purpose: 0x120 & 0xFF is 0x20.
    clockOn(KVT_PTP_EGRESS_OVERRIDE_TIME_SOURCE, [](auto &v) { v.u32 = 0x120; });
    clockOn(KVT_PTP_EGRESS_OVERRIDE_CURRENT_UTC_OFFSET, [](auto &v) { v.s16 = -5; });
    kvt_PtpV2MsgAnncS a{};
    ASSERT_EQ(locked([&] { return kvt_PtpStreamEgressAnncDataBuild(mcast, &a); }), KVT_OK);
    EXPECT_EQ(a.grandmasterClockQuality.clockAccuracy, 0x22u);
    EXPECT_EQ(a.grandmasterClockQuality.offsetScaledLogVariance, 0x4000);
    EXPECT_EQ(a.grandmasterPriority1, 1);
    EXPECT_EQ(a.grandmasterPriority2, 2);
    EXPECT_EQ(a.stepsRemoved, 4);
    EXPECT_EQ(a.timeSource, 0x20) << "low byte kept";
    EXPECT_EQ(a.currentUtcOffset, -5);

    kvt_PtpStreamEgressOverrideS &so = mcast->config.egressOverride;
    // The clock's overrides stay on, so every field they share with this list must change to the
    // stream's value. The grandmaster identity and origin timestamp are overridden only here.
    for (uint32_t id : {KVT_PTP_STREAM_OVR_GM_CLOCK_ACCURACY, KVT_PTP_STREAM_OVR_OFFSET_VARIANCE,
                        KVT_PTP_STREAM_OVR_PRIORITY1, KVT_PTP_STREAM_OVR_PRIORITY2, KVT_PTP_STREAM_OVR_STEPS_REMOVED,
                        KVT_PTP_STREAM_OVR_TIME_SOURCE, KVT_PTP_STREAM_OVR_CURRENT_UTC_OFFSET,
                        KVT_PTP_STREAM_OVR_GM_CLOCK_ID, KVT_PTP_STREAM_OVR_ORIGIN_TIMESTAMP})
        so.enable[id] = 1;
    so.clockAccuracy = 0x23;
    so.offsetScaledLogVariance = 0x4001;
    so.priority1 = 11;
    so.priority2 = 12;
    so.stepsRemoved = 14;
    so.timeSource = 0x50;
    so.currentUtcOffset = 36;
    memset(so.grandmasterIdentity, 0x99, 8);
    so.originTimestamp = {{0, 5}, 6};
    // The same struct is filled again; the new values differ from the first round, so leftovers
    // would be seen.
    ASSERT_EQ(locked([&] { return kvt_PtpStreamEgressAnncDataBuild(mcast, &a); }), KVT_OK);
    EXPECT_EQ(a.grandmasterClockQuality.clockAccuracy, 0x23u);
    EXPECT_EQ(a.grandmasterClockQuality.offsetScaledLogVariance, 0x4001);
    EXPECT_EQ(a.grandmasterPriority1, 11);
    EXPECT_EQ(a.grandmasterPriority2, 12);
    EXPECT_EQ(a.stepsRemoved, 14);
    EXPECT_EQ(a.timeSource, 0x50);
    EXPECT_EQ(a.currentUtcOffset, 36);
    EXPECT_EQ(a.grandmasterIdentity[7], 0x99);
    EXPECT_EQ(a.originTimestamp.secondsField.lo, 5u);
    EXPECT_EQ(a.originTimestamp.nanosecondsField, 6u);
}

/* ---- The engine's messages in tshark ------------------------------------------------------------------------------ */

TEST_F(StreamMsg, EngineBuiltMessagesDecodeInTshark)
{
    if (!kvt_test::tsharkAvailable())
        GTEST_SKIP() << "tshark is not installed";
    clock->defaultDS.twoStepFlag = KVT_TRUE;
    mcast->state = KVT_PTP_STREAM_STATE_MASTER;
    kvt_PtpV2MsgHeaderS req{};
    req.sequenceId = 500;
    // 50 << 16 is 0x00320000; tshark shows whole nanoseconds, hence the "50" expected below.
    req.correctionField = {0, 0x00320000}; /* 50 ns */
    memset(req.sourcePortIdentity.clockIdentity, 0x3C, 8);
    req.sourcePortIdentity.portNumber = 2;
    // Passed to every build, so the timestamps come from here and not from the hardware, whose
    // seconds end in 704.
    const kvt_TimeStampS t{{0, 1705032710}, 123};

    // The flag answers says whether the message is built as a reply to req. Fields lists only what
    // is special to that message; what all share is checked in the loop at the end.
    struct Built {
        uint32_t type;
        bool answers;
        std::map<std::string, std::string> fields;
    };
    // The order is the order of the frames in the file. The list is not const because the
    // Announce, which has its own builder, is added last.
    std::vector<Built> built = {
        {KVT_PTP_V2_MSG_SYNC, false, {{"ptp.v2.flags", "0x0200"}, {"ptp.v2.logmessageperiod", "-3"},
                                      {"ptp.v2.sdr.origintimestamp.seconds", "1705032710"}}},
        {KVT_PTP_V2_MSG_DELAY_REQ, false, {{"ptp.v2.logmessageperiod", "127"}}},
        {KVT_PTP_V2_MSG_PDELAY_REQ, false, {{"ptp.v2.pdrq.origintimestamp.nanoseconds", "123"}}},
        {KVT_PTP_V2_MSG_PDELAY_RESP, true, {{"ptp.v2.flags", "0x0200"}, {"ptp.v2.sequenceid", "500"},
                                            {"ptp.v2.pdrs.requestingsourceportid", "2"}}},
        {KVT_PTP_V2_MSG_FOLLOW_UP, true, {{"ptp.v2.sequenceid", "500"}, {"ptp.v2.correction.ns", "50"},
                                          {"ptp.v2.fu.preciseorigintimestamp.seconds", "1705032710"}}},
        {KVT_PTP_V2_MSG_DELAY_RESP, true, {{"ptp.v2.correction.ns", "50"}, {"ptp.v2.logmessageperiod", "-4"},
                                           {"ptp.v2.dr.requestingsourceportidentity", "0x3c3c3c3c3c3c3c3c"}}},
        {KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP, true, {{"ptp.v2.pdfu.requestingsourceportid", "2"}}},
    };
    std::vector<Bytes> frames;
    // One buffer serves all messages, so each is copied into a frame before the next build
    // overwrites it. The shortest of these types has 44 bytes.
    for (const Built &b : built) {
        const uint16_t len = locked([&] {
            return kvt_PtpV2MsgBuildForStream(mcast, b.answers ? &req : nullptr, &t, b.type, buf);
        });
        ASSERT_GE(len, 44) << b.type;
        frames.push_back(kvt_test::udpFrame(Bytes(buf, buf + len)));
    }
    clock->parentDS.grandmasterClockQuality.clockClass = 6;
    const uint16_t annc = locked([&] { return kvt_PtpV2MsgAnncPack(mcast, buf, nullptr); });
    ASSERT_EQ(annc, 64);
    frames.push_back(kvt_test::udpFrame(Bytes(buf, buf + annc)));
    // Appended after its frame, which keeps both lists in step; the rows are matched to them by
    // index.
    built.push_back({KVT_PTP_V2_MSG_ANNOUNCE, false, {{"ptp.v2.an.grandmasterclockclass", "6"},
                                                      {"ptp.v2.logmessageperiod", "1"}}});

    const std::string path = kvt_test::tempPath("ptpengine");
    ASSERT_TRUE(kvt_test::pcapWrite(path, frames));
    const std::string verbose = kvt_test::tsharkVerbose(path);
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("Expert Info (Error"), std::string::npos) << verbose;

    // These four columns are checked for each message. The fields of the single messages follow
    // from column 4, each name once.
    std::vector<std::string> names = {"ptp.v2.messagetype", "ptp.v2.domainnumber", "ptp.v2.clockidentity",
                                      "ptp.v2.minorversionptp"};
    for (const Built &b : built)
        for (const auto &f : b.fields)
            if (std::find(names.begin(), names.end(), f.first) == names.end())
                names.push_back(f.first);
    const auto rows = kvt_test::tsharkFields(path, names);
    // A row too few or too many would pair messages with foreign results and read past the end, so
    // the test stops here.
    ASSERT_EQ(rows.size(), built.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(kvt_PtpV2MsgTypeToStr(built[i].type));
        char type[8];
        snprintf(type, sizeof type, "0x%02x", built[i].type);
        // tshark prints the type as two hex digits, so a Follow_Up, type 8, must read "0x08".
        EXPECT_EQ(rows[i][0], type);
        EXPECT_EQ(rows[i][1], "24");
        EXPECT_EQ(rows[i][2], kvt_test::hex64(CLOCK_ID));
        EXPECT_EQ(rows[i][3], "1");
        // Starts behind the common columns. A name another message brought in has no entry in this
        // map and is passed over.
        for (size_t k = 4; k < names.size(); ++k) {
            const auto want = built[i].fields.find(names[k]);
            if (want != built[i].fields.end()) {
                EXPECT_EQ(rows[i][k], want->second) << names[k];
            }
        }
    }
    unlink(path.c_str());
}
