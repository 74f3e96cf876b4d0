/* Receive checks and dispatch: the receive-check table (the step that drops
 * each crafted packet and the counters that move), mixed-mode stream
 * creation against the acceptable tables, the Signaling TLV walk and its
 * bounded response area, a handler that deletes the stream its message
 * came on, and the real receive entry through the clock task. */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kvt_PtpAcceptTbl.h"
#include "kvt_PtpClockTask.h"
#include "kvt_PtpRx.h"
#include "kvt_PtpStreamInt.h"
#include "kvt_TestPtpPort.h"
#include "kvt_TestPtpRx.h"

namespace {

const kvt_PtpPortAddressS FAR = kvt_TestIpv4(10, 0, 1, 1);       /* the multicast stream's far end */
const kvt_PtpPortAddressS STRANGER = kvt_TestIpv4(10, 0, 9, 9);  /* no stream */
const kvt_PtpPortAddressS MCAST = kvt_TestIpv4(224, 0, 1, 129);  /* destination of multicast packets */

// Fixture shared by the tests here: one port with one multicast stream to FAR, and feed(), which
// pushes a crafted packet through the clock task's handler on the test thread and reports which
// step counter moved. The tests then read port and stream counters through p and s.
class PtpRx : public kvt_TestPtpClockFixture {
protected:
    kvt_PtpPortHandleT ph = 0;
    kvt_PtpStreamHandleT sh = 0;
    // Raw pointers looked up once in SetUp. They stay usable only while the port and the multicast
    // stream exist, so a test that deletes streams has to leave sh alone.
    kvt_PtpPortS *p = nullptr;
    kvt_PtpStreamS *s = nullptr;

    void SetUp() override
    {
        kvt_TestPtpClockFixture::SetUp();
        // A fatal failure or a skip in the base SetUp only returns from that function, so it has
        // to be tested here before the clock is used. PtpRxMixed repeats the same check for the
        // same reason.
        if (HasFatalFailure() || IsSkipped())
            return;
        ph = portCreate();
        sh = streamCreate(kvt_TestStreamRecord(ph, 1));
        p = port(ph);
        s = stream(sh);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(s, nullptr);
        Lock l(clock);
        // Set by hand because the receive path drops packets on a port that is not ACTIVE, as the
        // "port not ACTIVE" row of the check table shows. Without it the other rows would end at
        // that step.
        p->operState = KVT_PTP_PORT_OPER_ACTIVE;
        kvt_PtpRxStepCountsClear();
    }
    void TearDown() override
    {
        kvt_PtpRxSignalingOpsSet(nullptr);
        kvt_TestPtpClockFixture::TearDown();
    }

    /* One packet through the RECV_PKT handler (the clock task's handling of
     * it, clock mutex held); the step that ended it. */
    kvt_PtpRxStepE feed(const std::vector<uint8_t> &bytes, const kvt_PtpPortAddressS &src = FAR,
                        int32_t payloadLengthOverride = -1)
    {
        // The destination is the multicast address for every packet fed this way. The override is
        // an int32_t so that -1 can mean "keep the real length" while 0 to 0xFFFF stay usable as
        // lengths.
        kvt_PtpTaskMsgS m = kvt_TestRecvMsg(bytes, ph, src, MCAST);
        if (payloadLengthOverride >= 0)
            m.payloadLength = static_cast<uint16_t>(payloadLengthOverride);
        // The handler does not return the step, so it is found by comparing the step counters
        // before and after. The first counter that differs, in enum order, is the answer. If none
        // moved the result is KVT_PTP_RX_STEP_NUM, which equals no real step and so fails the
        // caller's comparison.
        uint32_t before[KVT_PTP_RX_STEP_NUM];
        for (uint32_t i = 0; i < KVT_PTP_RX_STEP_NUM; i++)
            before[i] = kvt_PtpRxStepCountGet(i);
        Lock l(clock);
        // KVT_OK is expected for dropped packets too: a drop is a normal outcome of handling the
        // message and shows up only in the counters.
        EXPECT_EQ(kvt_PtpTaskMsgRecvPkt(clock, &m), KVT_OK);
        for (uint32_t i = 0; i < KVT_PTP_RX_STEP_NUM; i++)
            if (kvt_PtpRxStepCountGet(i) != before[i])
                return static_cast<kvt_PtpRxStepE>(i);
        return KVT_PTP_RX_STEP_NUM;
    }
};

/* ---- The receive-check table ------------------------------------------------------------------ */

struct CheckRow {
    const char *name;
    // Builds the bytes when the row runs. The row lambdas capture sync and ownId by reference, so
    // the table must not outlive the test body that holds them.
    std::function<std::vector<uint8_t>()> packet;
    kvt_PtpRxStepE step;
    // In the table this is 1 for the truncated and length drops and 0 for the other rows: a
    // malformed packet is a receive error, a well-formed but unwanted one is not.
    uint32_t rxErrors;        /* port receive errors added */
    // Shows where a drop falls relative to the stream's counting. The duplicate and
    // acceptable-table drops expect 1, because the packet was already counted on its stream. Drops
    // on header fields, length or a missing stream expect 0.
    uint32_t streamRx;        /* stream's Sync/Delay_Req/... rx count added (type of the packet) */
    uint32_t masterDiscards;  /* acceptable master refusals added (type of the packet) */
    // Runs with the clock mutex held, just before the packet. It may change only the port's config
    // and operState, since those are what the test puts back after each row. Any other change
    // would leak into later rows.
    std::function<void(kvt_PtpPortS *, kvt_PtpStreamS *)> setup = nullptr;
    kvt_PtpPortAddressS src = FAR;
    int32_t payloadLength = -1;
};

// Takes the packet by value and returns the edited copy, so a row can start from a sound packet
// and spoil just the field it is about.
std::vector<uint8_t> with(std::vector<uint8_t> p, const std::function<void(std::vector<uint8_t> &)> &f)
{
    f(p);
    return p;
}

// messageType is the low four bits of the first octet; the high four hold majorSdoId. An empty
// packet reports 0 so that the caller still has an index to use.
uint32_t typeOf(const std::vector<uint8_t> &p)
{
    return p.empty() ? 0 : (p[0] & 0x0F);
}

// Runs each row against the same port and stream. Counters are never reset between rows, so the
// expectations are differences, while config and operState are restored so that one row's setup
// cannot decide the next row's step.
TEST_F(PtpRx, ReceiveCheckTable)
{
    // Has to equal the clock identity of the fixture's clock. The row that uses it writes these 8
    // bytes at offset 20, the start of sourcePortIdentity, and a port number of 7 at offsets 28
    // and 29, so the packet seems to come from a sibling port.
    const uint8_t ownId[KVT_PTP_CLOCK_IDENTITY_LEN] = {0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};
    const auto sync = [] { return kvt_TestPacket(KVT_PTP_V2_MSG_SYNC); };
    // Header offsets edited by the rows: 0 majorSdoId and messageType, 1 version (minor in the
    // high four bits), 2 and 3 messageLength, 4 domain, 5 minorSdoId, 6 first flag octet. For
    // example b[1] = 0x12 is version 2 with minor version 1, which passes a filter of 1, while the
    // plain Sync with minor version 0 is dropped by it.
    const std::vector<CheckRow> rows = {
        {"sound Sync from the stream's far end", sync, KVT_PTP_RX_DISPATCHED, 0, 1, 0},
        {"20 bytes: no room for a header", [] { return std::vector<uint8_t>(20, 0x02); }, KVT_PTP_RX_DROP_TRUNCATED, 1,
         0, 0},
        {"empty payload", [] { return std::vector<uint8_t>(); }, KVT_PTP_RX_DROP_TRUNCATED, 1, 0, 0},
        {"version 1 on a version-2 port", [&] { return with(sync(), [](auto &b) { b[1] = 0x01; }); },
         KVT_PTP_RX_DROP_VERSION, 0, 0, 0},
        {"majorSdoId 1", [&] { return with(sync(), [](auto &b) { b[0] |= 0x10; }); }, KVT_PTP_RX_DROP_SDO_ID, 0, 0, 0},
        {"minorSdoId 3", [&] { return with(sync(), [](auto &b) { b[5] = 3; }); }, KVT_PTP_RX_DROP_SDO_ID, 0, 0, 0},
        {"domain 5", [&] { return with(sync(), [](auto &b) { b[4] = 5; }); }, KVT_PTP_RX_DROP_DOMAIN, 0, 0, 0},
        {"reserved messageType 5", [] { return kvt_TestPacket(5, 1, 64); }, KVT_PTP_RX_DROP_MSG_TYPE, 0, 0, 0},
        {"messageType 15", [] { return kvt_TestPacket(15, 1, 64); }, KVT_PTP_RX_DROP_MSG_TYPE, 0, 0, 0},
        {"from another port of this clock",
         [&] { return with(sync(), [&](auto &b) { memcpy(&b[20], ownId, 8); b[29] = 7; }); }, KVT_PTP_RX_DROP_SELF, 0, 0,
         0},
        {"44-byte Delay_Resp (minimum 54)", [] { return kvt_TestPacket(KVT_PTP_V2_MSG_DELAY_RESP, 1, 44); },
         KVT_PTP_RX_DROP_LENGTH, 1, 0, 0},
        {"messageLength beyond the bytes received",
         [&] { return with(sync(), [](auto &b) { kvt_TestPut16(b, 2, 60); }); }, KVT_PTP_RX_DROP_LENGTH, 1, 0, 0},
        {"messageLength 0xFFFF", [&] { return with(sync(), [](auto &b) { kvt_TestPut16(b, 2, 0xFFFF); }); },
         KVT_PTP_RX_DROP_LENGTH, 1, 0, 0},
        {"payloadLength above the slot is cut to the slot", sync, KVT_PTP_RX_DISPATCHED, 0, 1, 0, nullptr, FAR,
         0xFFFF},
        {"alternateMasterFlag", [&] { return with(sync(), [](auto &b) { b[6] |= 0x01; }); },
         KVT_PTP_RX_DROP_ALT_MASTER, 0, 0, 0},
        {"alternateMasterFlag with a matching minor version",
         [&] { return with(sync(), [](auto &b) { b[6] |= 0x01; b[1] = 0x12; }); }, KVT_PTP_RX_DROP_ALT_MASTER, 0, 0,
         0, [](kvt_PtpPortS *port, kvt_PtpStreamS *) { port->config.ingressMinorVersionFilter = 1; }},
        {"minor version 0 against filter 1", sync, KVT_PTP_RX_DROP_MINOR_VERSION, 0, 0, 0,
         [](kvt_PtpPortS *port, kvt_PtpStreamS *) { port->config.ingressMinorVersionFilter = 1; }},
        {"minor version 1 with the filter 0xFF (off)", [&] { return with(sync(), [](auto &b) { b[1] = 0x12; }); },
         KVT_PTP_RX_DISPATCHED, 0, 1, 0,
         [](kvt_PtpPortS *port, kvt_PtpStreamS *) { port->config.ingressMinorVersionFilter = 0xFF; }},
        {"Sync from a sender without stream", sync, KVT_PTP_RX_DROP_NO_STREAM, 0, 0, 0, nullptr, STRANGER},
        {"Pdelay_Req on the general multicast stream", [] { return kvt_TestPacket(KVT_PTP_V2_MSG_PDELAY_REQ); },
         KVT_PTP_RX_DROP_DUPLICATE, 0, 1, 0},
        {"sender not in the acceptable master table", sync, KVT_PTP_RX_DROP_ACCEPT_MASTER, 0, 1, 1,
         [](kvt_PtpPortS *port, kvt_PtpStreamS *) { port->config.acceptableMasterTableEnabled = KVT_TRUE; }},
        {"Delay_Req sender not in the acceptable slave table", [] { return kvt_TestPacket(KVT_PTP_V2_MSG_DELAY_REQ); },
         KVT_PTP_RX_DROP_ACCEPT_SLAVE, 0, 1, 0,
         [](kvt_PtpPortS *port, kvt_PtpStreamS *) { port->config.acceptableSlaveTableEnabled = KVT_TRUE; }},
        {"Sync with the slave table on (not a Delay_Req)", sync, KVT_PTP_RX_DISPATCHED, 0, 1, 0,
         [](kvt_PtpPortS *port, kvt_PtpStreamS *) { port->config.acceptableSlaveTableEnabled = KVT_TRUE; }},
        {"port not ACTIVE", sync, KVT_PTP_RX_DROP_PORT_INACTIVE, 0, 0, 0,
         [](kvt_PtpPortS *port, kvt_PtpStreamS *) { port->operState = KVT_PTP_PORT_OPER_FAULTY; }},
    };
    for (const CheckRow &row : rows) {
        SCOPED_TRACE(row.name);
        kvt_PtpPortCreateS savedCfg{};
        kvt_PtpPortOperStateE savedState{};
        {
            // The scope ends before feed() is called, because feed() takes the clock lock itself.
            Lock l(clock);
            savedCfg = p->config;
            savedState = p->operState;
            if (row.setup)
                row.setup(p, s);
        }
        const std::vector<uint8_t> bytes = row.packet();
        // The type is used as an index into the per-type counter arrays. A type at or above
        // KVT_PTP_NUM_MSG_TYPES falls back to index 0, which keeps the reads in range; such rows
        // expect no change there.
        const uint32_t type = typeOf(bytes) < KVT_PTP_NUM_MSG_TYPES ? typeOf(bytes) : 0;
        const uint32_t rxErr0 = p->rxErrorCount;
        const uint32_t streamRx0 = s->counters.msg[type].rx;
        const uint32_t discards0 = p->acceptableMasterDiscards[type];
        // Compared as names rather than enum values so that a failure prints which step ended the
        // packet. The row's label comes from SCOPED_TRACE.
        EXPECT_STREQ(kvt_PtpRxStepToStr(feed(bytes, row.src, row.payloadLength)), kvt_PtpRxStepToStr(row.step));
        EXPECT_EQ(p->rxErrorCount - rxErr0, row.rxErrors);
        EXPECT_EQ(s->counters.msg[type].rx - streamRx0, row.streamRx);
        EXPECT_EQ(p->acceptableMasterDiscards[type] - discards0, row.masterDiscards);
        Lock l(clock);
        p->config = savedCfg;
        p->operState = savedState;
    }
}

// Covers the ways a message can arrive without a usable target. The inner function reports a null
// port or null message as a step, while the task handler returns an error status for a null clock
// or an unknown handle, unlike the KVT_OK it gives for an ordinary drop.
TEST_F(PtpRx, NoPortIsDropped)
{
    kvt_PtpTaskMsgS m = kvt_TestRecvMsg(kvt_TestPacket(KVT_PTP_V2_MSG_SYNC), ph, FAR, MCAST);
    EXPECT_EQ(kvt_PtpV2PortRxMsgHandle(nullptr, nullptr, &m), KVT_PTP_RX_DROP_NO_PORT);
    EXPECT_EQ(kvt_PtpV2PortRxMsgHandle(s, p, nullptr), KVT_PTP_RX_DROP_NO_PORT);
    Lock l(clock);
    EXPECT_EQ(kvt_PtpTaskMsgRecvPkt(nullptr, &m), KVT_INVALID_POINTER);
    m.portHandle = 3; /* no such port */
    EXPECT_NE(kvt_PtpTaskMsgRecvPkt(clock, &m), KVT_OK);
    m.streamHandle = 100; /* no such stream */
    EXPECT_NE(kvt_PtpTaskMsgRecvPkt(clock, &m), KVT_OK);
}

// With the master table on and FAR listed, an Announce from FAR must be accepted, and its
// grandmasterPriority1 replaced by the entry's alternatePriority1. The entry must also learn the
// handle of the stream the packet came on.
TEST_F(PtpRx, AcceptableMasterEntryRecordsStreamAndReplacesPriority1)
{
    kvt_PtpAcceptableMasterS am{};
    kvt_PtpAcceptableMasterStructInit(&am);
    am.portAddress = FAR;
    am.alternatePriority1 = 5;
    ASSERT_EQ(kvt_PtpAcceptableMasterAdd(ph, &am), KVT_OK);
    ASSERT_EQ(kvt_PtpAcceptableMasterTblEnable(ph, KVT_TRUE), KVT_OK);
    kvt_PtpTaskMsgS m = kvt_TestRecvMsg(kvt_TestPacket(KVT_PTP_V2_MSG_ANNOUNCE), ph, FAR, MCAST);
    Lock l(clock);
    EXPECT_EQ(kvt_PtpTaskMsgRecvPkt(clock, &m), KVT_OK);
    // Announce carries grandmasterPriority1 at offset 47: 34 header octets, 10 of originTimestamp,
    // 2 of UTC offset and 1 reserved. The raw payload is checked as well as the unpacked copy on
    // the stream, since both must hold the replacement.
    EXPECT_EQ(m.payload[47], 5); /* grandmasterPriority1 of the packet */
    EXPECT_EQ(s->lastRxMsg[KVT_PTP_V2_MSG_ANNOUNCE].body.announce.grandmasterPriority1, 5);
    const kvt_PtpAcceptableTblEntryS *e = kvt_PtpAcceptableMasterFind(&p->acceptableMasterTbl, &FAR);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->streamHandle, sh);
}

/* ---- Sequence ids through the receive path ---------------------------------------------------- */

TEST_F(PtpRx, SequenceIdGapsLateAndDuplicates)
{
    struct Row {
        uint16_t seq;
        // Cumulative, not per packet. 12 after 10 loses 11, giving 1. The late 2 adds nothing, and
        // 16 after 13 loses 14 and 15, giving 1 + 2 = 3. The last three rows expect the total to
        // stay at 3.
        uint32_t lostAfter;
    };
    {
        Lock l(clock);
        s->state = KVT_PTP_STREAM_STATE_SLAVE;
    }
    /* 10, 12 (one lost), 11 (late: nothing), 12 (duplicate), 13, 0xFFFF -> wraps are gaps, 0 after 0xFFFF none. */
    const Row rows[] = {{10, 0}, {12, 1}, {11, 1}, {12, 1}, {13, 1}, {2, 1}, {16, 3}, {0xFFFF, 3}, {0, 3}, {1, 3}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.seq);
        {
            Lock l(clock);
            // Set again before each packet so that the state a previous Sync may have left behind
            // does not affect how the next sequence id is judged.
            s->state = KVT_PTP_STREAM_STATE_SLAVE; /* keep the tracked state */
        }
        feed(kvt_TestPacket(KVT_PTP_V2_MSG_SYNC, r.seq));
        EXPECT_EQ(s->counters.msg[KVT_PTP_V2_MSG_SYNC].lost, r.lostAfter);
    }
}

/* ---- Mixed mode ------------------------------------------------------------------------------- */

class PtpRxMixed : public PtpRx {
protected:
    void SetUp() override
    {
        PtpRx::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        Lock l(clock);
        p->config.mixedMode = KVT_TRUE;
        s->state = KVT_PTP_STREAM_STATE_MASTER;
    }
    std::vector<uint8_t> unicastDelayReq()
    {
        // 0x04 in the first flag octet is unicastFlag. The packet is still addressed to MCAST by
        // feed(), so this flag is what marks it as unicast.
        return with(kvt_TestPacket(KVT_PTP_V2_MSG_DELAY_REQ), [](auto &b) { b[6] |= 0x04; });
    }
};

// The sender has no stream beforehand, so a successful dispatch means the stream was made while
// this packet was being handled. It must be unicast and master-only, as it exists just to answer
// that slave.
TEST_F(PtpRxMixed, UnicastDelayReqFromUnknownSlaveCreatesMasterOnlyStream)
{
    const uint16_t before = p->streamCount;
    EXPECT_EQ(feed(unicastDelayReq(), STRANGER), KVT_PTP_RX_DISPATCHED);
    EXPECT_EQ(p->streamCount, before + 1);
    Lock l(clock);
    kvt_PtpStreamS *created = kvt_PtpPortStreamFindByAddr(p, &STRANGER);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->config.mode, KVT_PTP_STREAM_MODE_MASTER_ONLY);
    EXPECT_EQ(created->config.unicast, KVT_TRUE);
    EXPECT_EQ(created->counters.msg[KVT_PTP_V2_MSG_DELAY_REQ].rx, 1u); /* the same packet went on with it */
}

// A sender refused by an acceptable table must be turned away before a stream is created for it.
// Otherwise many unknown addresses could fill the port's streams. Both tables are empty here, so
// whichever one is enabled refuses everyone.
TEST_F(PtpRxMixed, RefusedSendersCannotUseUpStreams)
{
    struct Row {
        const char *name;
        kvt_BooleanE master;
        kvt_BooleanE slave;
        kvt_PtpRxStepE step;
    };
    const Row rows[] = {
        {"acceptable slave table", KVT_FALSE, KVT_TRUE, KVT_PTP_RX_DROP_ACCEPT_SLAVE},
        {"acceptable master table", KVT_TRUE, KVT_FALSE, KVT_PTP_RX_DROP_ACCEPT_MASTER},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        {
            Lock l(clock);
            // Both flags are written for each row, so the table enabled by the previous row is
            // switched off again.
            p->config.acceptableMasterTableEnabled = r.master;
            p->config.acceptableSlaveTableEnabled = r.slave;
        }
        const uint16_t before = p->streamCount;
        const uint32_t discards0 = p->acceptableMasterDiscards[KVT_PTP_V2_MSG_DELAY_REQ];
        for (uint32_t i = 0; i < 200; i++) {
            const kvt_PtpPortAddressS sender = kvt_TestIpv4(10, 1, static_cast<uint8_t>(i / 250), static_cast<uint8_t>(i % 250 + 1));
            ASSERT_EQ(feed(unicastDelayReq(), sender), r.step);
        }
        EXPECT_EQ(p->streamCount, before);
        // Each refusal by the master table is counted under Delay_Req, hence 200. A refusal by the
        // slave table must leave that counter alone.
        EXPECT_EQ(p->acceptableMasterDiscards[KVT_PTP_V2_MSG_DELAY_REQ] - discards0, r.master == KVT_TRUE ? 200u : 0u);
    }
}

// The counterpart of the refusal test: with the slave table on and the sender listed in it, the
// stream is created as usual.
TEST_F(PtpRxMixed, AcceptedSlaveGetsAStream)
{
    kvt_PtpAcceptableSlaveS as{};
    kvt_PtpAcceptableSlaveStructInit(&as);
    as.portAddress = STRANGER;
    ASSERT_EQ(kvt_PtpAcceptableSlaveAdd(ph, &as), KVT_OK);
    {
        Lock l(clock);
        p->config.acceptableSlaveTableEnabled = KVT_TRUE;
    }
    const uint16_t before = p->streamCount;
    EXPECT_EQ(feed(unicastDelayReq(), STRANGER), KVT_PTP_RX_DISPATCHED);
    EXPECT_EQ(p->streamCount, before + 1);
}

/* ---- Signaling ---------------------------------------------------------------------------------- */

struct SignalingLog {
    static inline std::vector<uint8_t> sent;
    static inline uint32_t respondCalls = 0;
    static inline uint32_t handled = 0;
};

/* A negotiation stand-in that answers every TLV with a 12-byte GRANT. */
kvt_StatusE grantEvery(kvt_PtpTaskMsgS *, const kvt_PtpV2MsgS *, const uint8_t *tlv, uint16_t tlvLen,
                       kvt_PtpStreamS **, kvt_PtpPortS *, uint8_t *resp, uint16_t respRoom, uint16_t *respLen)
{
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot be used in a
    // function that returns a status. The room check also verifies that the walk never calls the
    // handler without space for an answer.
    EXPECT_GE(tlvLen, 4);
    EXPECT_GE(respRoom, 12);
    SignalingLog::handled++;
    // Octets 0 and 1 hold the TLV type and 2 and 3 the length of the value, so 8 here plus the 4
    // octets of TLV header makes the 12 bytes reported in respLen.
    std::vector<uint8_t> g(12, 0);
    g[1] = KVT_PTP_TLV_GRANT_UNICAST_TX;
    g[3] = 8;
    g[4] = tlv[4]; /* messageType asked for */
    memcpy(resp, g.data(), g.size());
    *respLen = 12;
    return KVT_OK;
}

kvt_StatusE recordRespond(kvt_PtpPortS *, kvt_PtpStreamS *, const kvt_PtpTaskMsgS *, const uint8_t *resp,
                          uint16_t respLen)
{
    SignalingLog::respondCalls++;
    // Copies the bytes out during the call, so the test can look at them later without relying on
    // the response area still holding them.
    SignalingLog::sent.assign(resp, resp + respLen);
    return KVT_OK;
}

/* A Signaling message with the given TLVs (type, value bytes). */
std::vector<uint8_t> signaling(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>> &tlvs,
                               uint16_t targetPort = 1)
{
    // 44 octets are the 34 of the header plus the 10 of targetPortIdentity, whose portNumber sits
    // at offset 42. Each TLV is then appended as type, length and value.
    std::vector<uint8_t> p = kvt_TestPacket(KVT_PTP_V2_MSG_SIGNALING, 1, 44);
    kvt_TestPut16(p, 42, targetPort);
    for (const auto &t : tlvs) {
        const size_t off = p.size();
        p.resize(off + 4 + t.second.size());
        kvt_TestPut16(p, off, t.first);
        kvt_TestPut16(p, off + 2, static_cast<uint16_t>(t.second.size()));
        std::copy(t.second.begin(), t.second.end(), p.begin() + static_cast<long>(off + 4));
    }
    // Written last, once the size is final. A messageLength left at 44 would not cover the TLVs
    // appended above.
    kvt_TestPut16(p, 2, static_cast<uint16_t>(p.size()));
    return p;
}

// Sends more requests than there is room to answer. Four 12-byte grants, 48 bytes, are kept
// however many requests arrive; the rest are counted as dropped, so 10 requests give 4 kept and 6
// dropped.
TEST_F(PtpRx, SignalingResponsesStopAtTheArea)
{
    kvt_PtpRxSignalingOpsS h{};
    h.uniNegTlvHandle = grantEvery;
    h.respond = recordRespond;
    kvt_PtpRxSignalingOpsSet(&h);
    struct Row {
        uint32_t requests;
        uint32_t kept;
        uint32_t dropped;
    };
    for (const Row r : {Row{3, 3, 0}, Row{4, 4, 0}, Row{10, 4, 6}, Row{100, 4, 96}}) {
        SCOPED_TRACE(r.requests);
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> tlvs;
        for (uint32_t i = 0; i < r.requests; i++)
            tlvs.push_back({KVT_PTP_TLV_REQUEST_UNICAST_TX, {0xB0, 0, 0, 0, 0, 60}});
        SignalingLog::respondCalls = 0;
        SignalingLog::handled = 0;
        const std::vector<uint8_t> pkt = signaling(tlvs);
        // Each request is 10 bytes, so the largest row is 44 + 100 * 10 = 1044 bytes. If the slot
        // could not hold that, the packet would be cut and the row would test something else.
        ASSERT_LE(pkt.size(), KVT_PTP_TASK_MSG_PAYLOAD_LEN);
        EXPECT_EQ(feed(pkt, STRANGER), KVT_PTP_RX_DISPATCHED);
        kvt_PtpRxSignalingResultS res{};
        kvt_PtpRxSignalingLastResultGet(&res);
        EXPECT_EQ(res.status, KVT_OK);
        // The walk goes on to the end of the message after the area is full: all TLVs are counted,
        // though no further handler is called. The kept answers still go out in a single response.
        EXPECT_EQ(res.tlvCount, r.requests);
        EXPECT_EQ(res.respTlvCount, r.kept);
        EXPECT_EQ(res.respTlvDropped, r.dropped);
        EXPECT_EQ(SignalingLog::handled, r.kept); /* no request acted on without its answer */
        EXPECT_EQ(SignalingLog::respondCalls, 1u);
        EXPECT_EQ(SignalingLog::sent.size(), 12u * r.kept);
    }
}

// Calls the Signaling handler directly to check the number of octets it consumed, which feed()
// does not show. No negotiation handler is set, so only the walk itself is exercised.
TEST_F(PtpRx, SignalingWalkTable)
{
    kvt_PtpRxSignalingOpsS h{};
    h.respond = recordRespond;
    kvt_PtpRxSignalingOpsSet(&h);
    struct Row {
        const char *name;
        std::vector<uint8_t> pkt;
        uint16_t consumed;
        kvt_StatusE status;
        uint32_t rxErrors;
    };
    std::vector<uint8_t> overrun = signaling({{KVT_PTP_TLV_REQUEST_UNICAST_TX, {0xB0, 0, 0, 0, 0, 60}}});
    // The first TLV starts at offset 44, so its lengthField is at 46. The walk must stop before
    // this TLV, which is why 44 octets are consumed.
    kvt_TestPut16(overrun, 46, 0xFFF0); /* lengthField far beyond the message */
    std::vector<uint8_t> tail = signaling({{KVT_PTP_TLV_PATH_TRACE, {1, 2, 3, 4, 5, 6, 7, 8}}});
    // A TLV needs at least 4 octets for its type and length. The message is 44 + 12 + 3 = 59
    // octets long, the walk ends at 56, and the leftover is not treated as an error.
    tail.resize(tail.size() + 3); /* 3 bytes after the last TLV: too few for another */
    kvt_TestPut16(tail, 2, static_cast<uint16_t>(tail.size()));
    const std::vector<Row> rows = {
        {"targetPortIdentity.portNumber 0xFFFE", signaling({{KVT_PTP_TLV_PATH_TRACE, {0, 0}}}, 0xFFFE), 44,
         KVT_DATA_ERROR, 1},
        {"two TLVs", signaling({{KVT_PTP_TLV_PATH_TRACE, {1, 2, 3, 4, 5, 6, 7, 8}}, {KVT_PTP_TLV_CANCEL_UNICAST_TX, {0xB0, 0}}}),
         44 + 12 + 6, KVT_OK, 0},
        {"TLV overrunning the message", overrun, 44, KVT_DATA_ERROR, 1},
        {"three bytes left over", tail, 44 + 12, KVT_OK, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        kvt_PtpTaskMsgS m = kvt_TestRecvMsg(r.pkt, ph, STRANGER, MCAST);
        kvt_PtpV2MsgS rx{};
        // The handler takes the unpacked message next to the raw one, so the header has to be
        // parsed first. Unpacking succeeds even for the damaged rows, whose faults lie in the
        // target port or the TLVs.
        ASSERT_EQ(kvt_PtpV2MsgRxUnpack(m.payload, m.payloadLength, &rx), KVT_OK);
        const uint32_t err0 = p->rxErrorCount;
        Lock l(clock);
        EXPECT_EQ(kvt_PtpV2handleSignaling(&m, &rx, nullptr, p), r.consumed);
        kvt_PtpRxSignalingResultS res{};
        kvt_PtpRxSignalingLastResultGet(&res);
        EXPECT_EQ(res.status, r.status);
        EXPECT_EQ(p->rxErrorCount - err0, r.rxErrors);
    }
}

/* ---- A handler that deletes a stream ------------------------------------------------------------- */

struct DeletingHandler {
    static inline kvt_PtpStreamHandleT victim = KVT_PTP_STREAM_HANDLE_NONE; /* NONE: deletes nothing */
    static inline kvt_BooleanE goneInside = KVT_FALSE;
    static inline uint32_t respondStreams = 0; /* respond calls that were given a stream */
};

/* A negotiation stand-in that deletes the victim stream (maybe the one the
 * message came on) as a table replace or a reclaim would. */
kvt_StatusE deleteVictim(kvt_PtpTaskMsgS *, const kvt_PtpV2MsgS *, const uint8_t *, uint16_t, kvt_PtpStreamS **stream,
                         kvt_PtpPortS *, uint8_t *, uint16_t, uint16_t *respLen)
{
    *respLen = 0;
    if (kvt_PtpStreamS *v = kvt_PtpNodeStreamGet(DeletingHandler::victim); v != nullptr) {
        // Compared before the deletion, because v must not be used afterwards. Setting *stream to
        // null tells the caller that its stream no longer exists; when another stream was deleted
        // the caller's pointer is left as it was.
        const bool own = *stream == v;
        EXPECT_EQ(kvt_PtpStreamDeleteInternal(v, nullptr), KVT_OK);
        if (own)
            *stream = nullptr;
    }
    // Asked while the message is still being handled, since the gone state is expected to be
    // cleared again once handling ends.
    DeletingHandler::goneInside = kvt_PtpRxStreamGone();
    return KVT_OK;
}

kvt_StatusE countRespond(kvt_PtpPortS *, kvt_PtpStreamS *stream, const kvt_PtpTaskMsgS *, const uint8_t *, uint16_t)
{
    if (stream != nullptr)
        DeletingHandler::respondStreams++;
    return KVT_OK;
}

// When a handler deletes the receiving stream, the code after it must neither count on that stream
// nor pass it to respond. When nothing or another stream is deleted, the message must finish
// normally on its own stream.
TEST_F(PtpRx, StreamDeletedByItsHandlerIsLeftAlone)
{
    kvt_PtpRxSignalingOpsS h{};
    h.uniNegTlvHandle = deleteVictim;
    h.appendedTlvHandle = [](kvt_PtpPortS *, kvt_PtpStreamS *, const kvt_PtpV2MsgS *, const uint8_t *,
                             uint16_t tlvLen) -> uint16_t { return tlvLen; };
    h.respond = countRespond;
    kvt_PtpRxSignalingOpsSet(&h);
    enum Victim { NONE, RECEIVING, OTHER };
    struct Row {
        const char *name;
        Victim victim;
    };
    for (const Row r : {Row{"nothing deleted", NONE}, Row{"the receiving stream deleted", RECEIVING},
                        Row{"another stream deleted", OTHER}}) {
        SCOPED_TRACE(r.name);
        kvt_PtpStreamCreateS rc = kvt_TestStreamRecord(ph, 7);
        rc.unicast = KVT_TRUE;
        const kvt_PtpStreamHandleT rh = streamCreate(rc);
        const kvt_PtpStreamHandleT oh = streamCreate(kvt_TestStreamRecord(ph, 8));
        ASSERT_NE(stream(rh), nullptr);
        ASSERT_NE(stream(oh), nullptr);
        // Handles are chosen per row because the streams are created afresh in each pass.
        DeletingHandler::victim = r.victim == RECEIVING ? rh : r.victim == OTHER ? oh : KVT_PTP_STREAM_HANDLE_NONE;
        DeletingHandler::goneInside = KVT_FALSE;
        DeletingHandler::respondStreams = 0;
        // Read before the message is handled, as the stream may be gone afterwards.
        const uint32_t acceptedBefore = stream(rh)->counters.msg[KVT_PTP_V2_MSG_SIGNALING].accepted;

        kvt_PtpTaskMsgS m = kvt_TestRecvMsg(signaling({{KVT_PTP_TLV_REQUEST_UNICAST_TX, {0xB0, 0, 0, 0, 0, 60}}}), ph,
                                            kvt_TestIpv4(10, 0, 1, 7), MCAST);
        // Names the receiving stream by handle, so the message is handled on rh, the stream one of
        // the rows deletes.
        m.streamHandle = rh;
        const uint32_t dispatched = kvt_PtpRxStepCountGet(KVT_PTP_RX_DISPATCHED);
        {
            Lock l(clock);
            EXPECT_EQ(kvt_PtpTaskMsgRecvPkt(clock, &m), KVT_OK);
            EXPECT_EQ(kvt_PtpRxStreamGone(), KVT_FALSE) << "no watch is left behind";
        }
        // The message counts as dispatched in all three rows, even when its stream disappears on
        // the way.
        EXPECT_EQ(kvt_PtpRxStepCountGet(KVT_PTP_RX_DISPATCHED), dispatched + 1);
        EXPECT_EQ(DeletingHandler::goneInside, r.victim == RECEIVING ? KVT_TRUE : KVT_FALSE);
        if (r.victim == RECEIVING) {
            EXPECT_EQ(stream(rh), nullptr);
            EXPECT_EQ(DeletingHandler::respondStreams, 0u);
        } else {
            ASSERT_NE(stream(rh), nullptr);
            EXPECT_EQ(stream(rh)->counters.msg[KVT_PTP_V2_MSG_SIGNALING].accepted, acceptedBefore + 1);
            EXPECT_EQ(DeletingHandler::respondStreams, 1u);
        }
        EXPECT_EQ(stream(oh) == nullptr, r.victim == OTHER);
        EXPECT_NE(stream(sh), nullptr) << "the port's multicast stream stays";
        Lock l(clock);
        // Removes whichever of the two streams the handler left, so the next row can create the
        // same records again. The lookup by handle skips the one already deleted.
        for (kvt_PtpStreamHandleT left : {rh, oh}) {
            if (kvt_PtpStreamS *st = kvt_PtpNodeStreamGet(left); st != nullptr) {
                EXPECT_EQ(kvt_PtpStreamDeleteInternal(st, nullptr), KVT_OK);
            }
        }
    }
}

/* ---- The real receive entry --------------------------------------------------------------------- */

TEST_F(PtpRx, ReceiveEntryThroughTheClockTask)
{
    /* Packets routed to the port by its local address reach the clock task. */
    kvt_PtpRxMsgDataS d{};
    d.srcAddr = FAR;
    d.destAddr = p->config.localAddr;
    const uint32_t truncated0 = kvt_PtpRxStepCountGet(KVT_PTP_RX_DROP_TRUNCATED);
    const uint32_t length0 = kvt_PtpRxStepCountGet(KVT_PTP_RX_DROP_LENGTH);
    const std::vector<uint8_t> shortPkt(10, 0x02);
    ASSERT_EQ(kvt_PtpRxMsgProcess(shortPkt.data(), static_cast<uint16_t>(shortPkt.size()), &d), KVT_OK);
    std::vector<uint8_t> liar = kvt_TestPacket(KVT_PTP_V2_MSG_SYNC);
    // Claims 1400 octets while far fewer are passed in, so this packet ends at the length check.
    // The 10-byte packet ends earlier, as truncated.
    kvt_TestPut16(liar, 2, 1400);
    ASSERT_EQ(kvt_PtpRxMsgProcess(liar.data(), static_cast<uint16_t>(liar.size()), &d), KVT_OK);
    // Polls until both counters have moved, or gives up after 10 seconds. On a timeout the checks
    // below report the failure, unless receive turns out to be disabled, in which case the test is
    // skipped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((kvt_PtpRxStepCountGet(KVT_PTP_RX_DROP_TRUNCATED) == truncated0 ||
            kvt_PtpRxStepCountGet(KVT_PTP_RX_DROP_LENGTH) == length0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    /* The clock task writes the port's counters under the clock mutex. */
    uint32_t rxEnable = 0;
    uint32_t rxErrors = 0;
    {
        Lock l(clock);
        rxEnable = clock->rxEnable;
        rxErrors = p->rxErrorCount;
    }
    if (rxEnable == 0)
        GTEST_SKIP() << "receive not enabled on the test clock";
    EXPECT_EQ(kvt_PtpRxStepCountGet(KVT_PTP_RX_DROP_TRUNCATED), truncated0 + 1);
    EXPECT_EQ(kvt_PtpRxStepCountGet(KVT_PTP_RX_DROP_LENGTH), length0 + 1);
    // Each of the two packets adds one port receive error. The total is read without a starting
    // value, so it is checked as a minimum.
    EXPECT_GE(rxErrors, 2u);
}

} // namespace
