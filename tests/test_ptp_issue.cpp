/* Message issue: the frames the senders put on the wire (golden vectors
 * through a recording transmit function of a real clock, port and stream),
 * event padding, PATH_TRACE, the Pdelay_Resp methods, the send refusals and
 * the log2 interval conversion. */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "kvt_PtpClock.h"
#include "kvt_PtpIssue.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpSyncDelay.h"
#include "kvt_PtpTsRec.h"
#include "kvt_TestPtpPort.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The frame is copied out of the sender's buffer, so a test can still look at it after the sender
// has returned.
struct TxFrame {
    Bytes bytes;
    uint32_t msgClass;
    uint32_t messageType;
};

// Taken around each access to g_tx. The senders run under the clock lock and reach txCapture,
// which takes this one, so the order is clock lock first, then g_lock. Taking the clock lock while
// holding g_lock could deadlock.
std::mutex g_lock;
std::vector<TxFrame> g_tx;
kvt_StatusE g_txResult = KVT_OK;
// Status hwCmd reports for the time-set query: 1 counts as set, 0 as not set. It outlives a test,
// so SetUp puts it back to 1.
uint32_t g_timeSet = 1;

// Stands in for the port's transmit function. It records the frame before it returns the status,
// with the class and type the sender passed beside the bytes.
kvt_StatusE txCapture(const uint8_t *buffer, uint16_t length, const kvt_PtpTxInfoS *info)
{
    std::lock_guard<std::mutex> l(g_lock);
    g_tx.push_back({Bytes(buffer, buffer + length), info->msgClass, info->messageType});
    return g_txResult;
}

/* The clock time is 0x1234 s 500 ns; the time-set status is g_timeSet. */
kvt_StatusE hwCmd(kvt_PtpHwCmdE cmd, void *data)
{
    // Only the two queries handled here write through data; any other command leaves it untouched
    // and still reports success.
    if (cmd == KVT_PTP_HW_CMD_CLOCK_TIME_GET) {
        auto *r = static_cast<kvt_PtpHwCmdTimeGetS *>(data);
        // The seconds are a high and a low word, so {0, 0x1234} becomes the six bytes 00 00 00 00
        // 12 34 in a frame, followed by 500 as 00 00 01 F4.
        r->time = kvt_TimeStampS{{0, 0x1234}, 500};
    } else if (cmd == KVT_PTP_HW_CMD_TIMESET_STATUS_GET) {
        static_cast<kvt_PtpHwCmdTimeSetStatusS *>(data)->status = g_timeSet;
    }
    return KVT_OK;
}

const uint8_t OWN_ID[8] = {0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};
// Port number 7 differs from this clock's own port 1, so a response that echoed the wrong identity
// would show up in its last two identity bytes.
const kvt_PtpPortIdentityS REQUESTER = {{0xAA, 0xBB, 0xCC, 0xFF, 0xFE, 0x00, 0x00, 0x01}, 7};

/* Header bytes 0..33 as a stream of this clock sends them: type, length,
 * flags, correction (8 bytes), seq, control (always sent as 0), log
 * interval; port number 1. */
Bytes header(uint8_t type, uint16_t length, uint16_t flags, std::array<uint8_t, 8> corr, uint16_t seq,
             uint8_t control, uint8_t logInterval)
{
    // Bytes 0 to 7, with 16-bit values high byte first: length 60 becomes 00 3C. The second byte
    // is the PTP version, 2.
    Bytes h = {type, 0x02, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x00, 0x00,
               static_cast<uint8_t>(flags >> 8), static_cast<uint8_t>(flags)};
    h.insert(h.end(), corr.begin(), corr.end());
    // Bytes 16 to 19, between the correction and the clock identity at 20 to 27, are expected to
    // be zero.
    h.insert(h.end(), 4, 0x00);
    h.insert(h.end(), OWN_ID, OWN_ID + 8);
    // Port number at 28 and 29, sequenceId at 30 and 31, control at 32, log interval at 33, which
    // makes 34 bytes. The tests below index frames by these offsets.
    h.insert(h.end(), {0x00, 0x01, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), control, logInterval});
    return h;
}

/* Clock time 0x1234 s 500 ns as a PTP Timestamp. */
const Bytes CLOCK_TS = {0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x00, 0x01, 0xF4};
constexpr std::array<uint8_t, 8> ZERO8{};

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A test calls build() first, changes configuration and calls senders inside locked(), then reads
// the recorded frames through sent(). p and s are null until build() has run.
class PtpIssue : public kvt_TestPtpClockFixture {
protected:
    kvt_PtpPortS *p = nullptr;
    kvt_PtpStreamS *s = nullptr;

    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override { cc.hwCmdFn = hwCmd; }

    // The recorded frames and settings are globals shared by all tests, so they are reset before
    // the base set-up creates the clock that uses them.
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> l(g_lock);
            g_tx.clear();
            g_txResult = KVT_OK;
            g_timeSet = 1;
        }
        kvt_TestPtpClockFixture::SetUp();
    }

    // Creates port 1 and one stream, and leaves the port without a fault and the stream in
    // LISTENING. With withTx false the port has no transmit function, which is how the fault test
    // makes a send fail. A failed ASSERT in here ends build() only, not the calling test.
    void build(uint32_t delayMechanism, uint32_t pdRespTxMethod = PDELAY_METHOD_2_STEP_RAW, bool withTx = true)
    {
        kvt_PtpPortCreateS pc = kvt_TestPortRecord(1);
        pc.delayMechanism = delayMechanism;
        pc.separatePdelayStream = KVT_FALSE;
        pc.pdRespTxMethod = pdRespTxMethod;
        pc.txMsgFn = withTx ? txCapture : nullptr;
        const kvt_PtpPortHandleT ph = portCreate(pc);
        p = port(ph);
        ASSERT_NE(p, nullptr);
        s = stream(streamCreate(kvt_TestStreamRecord(ph, 1)));
        ASSERT_NE(s, nullptr);
        Lock l(clock);
        kvt_PtpV2PortFaultCleared(p);
        // The stream is taken to LISTENING by way of IDLE, under the clock lock.
        kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_IDLE, s, "TEST");
        kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_LISTENING, s, "TEST");
        std::lock_guard<std::mutex> g(g_lock);
        // Drops whatever was sent while the port and stream came up, so that the frame counts in
        // the tests start from zero.
        g_tx.clear();
    }

    // Returns a copy, so the checks run without g_lock held.
    std::vector<TxFrame> sent()
    {
        std::lock_guard<std::mutex> l(g_lock);
        return g_tx;
    }

    // Runs f with the clock lock held, as the direct writes to configuration and the calls to the
    // senders need. An ASSERT that fails inside f leaves f only; the test goes on after the call.
    template <typename F> void locked(F f)
    {
        Lock l(clock);
        f();
    }

    // Sets the flag directly instead of feeding a Sync through the receive path. The caller holds
    // the clock lock.
    void acceptSync(bool on)
    {
        kvt_PtpStreamCalcS *c = kvt_PtpStreamCalcGet(s);
        ASSERT_NE(c, nullptr);
        c->syncAccepted = on ? KVT_TRUE : KVT_FALSE;
    }

    // Looks up the time-stamp record of a message type and sequenceId. A failed lookup is reported
    // but does not stop the test.
    kvt_PtpTsRecordS *record(uint32_t type, uint16_t seq)
    {
        kvt_PtpTsRecordS *r = nullptr;
        EXPECT_EQ(kvt_PtpTsRecordGet(s, type, seq, 0, "test", &r), KVT_OK);
        return r;
    }
};

/* ---- Golden frames ----------------------------------------------------------------------------- */

/* Sync (with padding), Delay_Req, Pdelay_Req: every byte, with the message
 * class and the time-stamp record each reserves. */
TEST_F(PtpIssue, EventSendersGoldenFrames)
{
    build(KVT_PTP_DELAY_MECHANISM_E2E);
    locked([&] {
        // Index 0 is Sync. The PAD size of 10 includes the 4-byte TLV header and the 6 extension
        // bytes follow it, so the frame grows from 44 to 44 + 10 + 6 = 60 bytes.
        s->config.eventTlvPadLength[0] = 10;
        s->config.eventMsgExtension[0] = 6;
        kvt_PtpV2IssueSync(s);
        // The Delay_Req below is refused without an accepted Sync.
        acceptSync(true);
        // Set only after the Sync has gone out, because that frame is expected with a zero
        // correction. It stays in force for both requests that follow.
        s->config.egressDelay = kvt_TimeIntervalT{0, 0x10000}; /* 1 ns: correction -1 ns */
        kvt_PtpV2IssueDelayReq(s);
        // Delay_Req goes out only on an end-to-end port and Pdelay_Req only on a peer-to-peer one,
        // so the mechanism has to change between the two calls.
        p->config.delayMechanism = KVT_PTP_DELAY_MECHANISM_P2P;
        s->config.eventMsgExtension[2] = 2;
        kvt_PtpV2IssuePeerDelayReq(s);
    });
    const std::vector<TxFrame> tx = sent();
    ASSERT_EQ(tx.size(), 3u);

    // TLV type 0x000C with length 6: the length field leaves out the 4 header bytes, hence 10 - 4.
    // The last six zeros are the extension and lie outside the TLV.
    const Bytes pad = {0x00, 0x0C, 0x00, 0x06, 0, 0, 0, 0, 0, 0, /* zero bytes: */ 0, 0, 0, 0, 0, 0};
    const Bytes sync = cat({header(0x00, 60, KVT_PTP_FLAG_ALTERNATE_MASTER, ZERO8, 0, 0x00, 0x00), CLOCK_TS, pad});
    EXPECT_EQ(tx[0].bytes, sync);
    EXPECT_EQ(tx[0].msgClass, KVT_PTP_MSG_CLASS_EVENT);
    EXPECT_EQ(tx[0].messageType, KVT_PTP_V2_MSG_SYNC);

    // Time intervals count in units of 2^-16 ns, so 1 ns is 0x10000 and its negative in 64-bit
    // two's complement ends in FF FF 00 00.
    const std::array<uint8_t, 8> minus1ns = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
    // sequenceId is 0 here and in the other two frames as well: each message type counts on its
    // own.
    const Bytes delayReq = cat({header(0x01, 44, 0x0000, minus1ns, 0, 0x00, 0x7F), CLOCK_TS});
    EXPECT_EQ(tx[1].bytes, delayReq);
    EXPECT_EQ(tx[1].msgClass, KVT_PTP_MSG_CLASS_EVENT);

    // 34 header bytes, 10 of time stamp, 10 reserved zeros and the 2 extension bytes set at index
    // 2 give 56.
    const Bytes pdelayReq = cat({header(0x02, 56, 0x0000, minus1ns, 0, 0x00, 0x7F), CLOCK_TS, Bytes(10, 0), {0, 0}});
    EXPECT_EQ(tx[2].bytes, pdelayReq);

    locked([&] {
        EXPECT_EQ(record(KVT_PTP_V2_MSG_DELAY_REQ, 0)->sequenceId, 0u);
        EXPECT_EQ(record(KVT_PTP_V2_MSG_PDELAY_REQ, 0)->sequenceId, 0u);
    });
}

/* Announce: header, body of the clock's data, PATH_TRACE with the clock's
 * list and its own identity; a list too long for the TLV space is dropped. */
TEST_F(PtpIssue, AnnounceGoldenFrameAndPathTrace)
{
    build(KVT_PTP_DELAY_MECHANISM_E2E);
    std::vector<kvt_PtpClockIdentityT> list(200);
    // Entry i starts at 0xA0 + i and counts up, wrapping at 256. Entry 0 is A0 to A7, which the
    // expected TLV below relies on.
    for (size_t i = 0; i < list.size(); ++i)
        for (int b = 0; b < 8; ++b)
            list[i][b] = static_cast<uint8_t>(0xA0 + i + b);
    kvt_PtpPathTraceListS saved{};
    locked([&] {
        // The clock is about to point at the local vector. Its own list has to be back before the
        // test returns, or the clock would keep a pointer to freed memory during tear-down.
        saved = clock->pathTraceList;
        kvt_PtpV2IssueAnnounce(s); /* path trace off */
        clock->config.pathTraceEnabled = KVT_TRUE;
        // Capacity 200, one entry in use, so the TLV holds that entry and the clock's own
        // identity.
        clock->pathTraceList = kvt_PtpPathTraceListS{200, 1, list.data()};
        kvt_PtpV2IssueAnnounce(s);
        clock->pathTraceList.count = 200; /* 12 + 1600 bytes: no room */
        kvt_PtpV2IssueAnnounce(s);
        // The array has exactly 200 entries, so a sender that trusted the count of 300 would read
        // past its end.
        clock->pathTraceList.count = 300; /* count above capacity: only capacity is read */
        kvt_PtpV2IssueAnnounce(s);
        clock->pathTraceList = saved;
    });
    const std::vector<TxFrame> tx = sent();
    ASSERT_EQ(tx.size(), 4u);

    /* The body as the codec packs the stream's Announce data. */
    kvt_PtpV2MsgAnncS body{};
    Bytes expectBody(30);
    // The expected body comes from the same builder and packer the library offers, so this checks
    // that the sender passes the data on unchanged, not what the values are.
    locked([&] {
        ASSERT_EQ(kvt_PtpStreamEgressAnncDataBuild(s, &body), KVT_OK);
        body.originTimestamp = kvt_TimeStampS{{0, 0x1234}, 500};
        kvt_PtpV2MsgAnncBodyPack(&body, expectBody.data());
    });
    const Bytes plain = tx[0].bytes;
    ASSERT_EQ(plain.size(), 64u);
    // Type 0x0B, version 2 and length 0x0040 = 64, which is the 34-byte header plus the 30-byte
    // body.
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 4), (Bytes{0x0B, 0x02, 0x00, 0x40}));
    EXPECT_EQ(plain[32], 0x00) << "controlField";
    EXPECT_EQ(plain[33], 0x01) << "logAnnounceInterval";
    EXPECT_EQ(Bytes(plain.begin() + 20, plain.begin() + 30), cat({Bytes(OWN_ID, OWN_ID + 8), {0x00, 0x01}}));
    // Skips the 10 bytes of originTimestamp at the start of the body and compares the 20 that
    // follow.
    EXPECT_EQ(Bytes(plain.begin() + 34 + 10, plain.end()), Bytes(expectBody.begin() + 10, expectBody.end()));
    EXPECT_EQ(tx[0].msgClass, KVT_PTP_MSG_CLASS_GENERAL);
    EXPECT_EQ(tx[0].messageType, KVT_PTP_V2_MSG_ANNOUNCE);

    const Bytes &withTrace = tx[1].bytes;
    // TLV type 0x0008 with length 0x10 = 16, two identities of 8 bytes. The clock's own identity
    // comes last, after the received path.
    const Bytes tlv = cat({{0x00, 0x08, 0x00, 0x10}, Bytes(list[0], list[0] + 8), Bytes(OWN_ID, OWN_ID + 8)});
    ASSERT_EQ(withTrace.size(), 64u + tlv.size());
    EXPECT_EQ(withTrace[2], 0x00);
    EXPECT_EQ(withTrace[3], 64 + 20);
    EXPECT_EQ(Bytes(withTrace.begin() + 64, withTrace.end()), tlv);
    // The comparison leaves out the length in bytes 2 and 3 and the sequenceId in 30 and 31, which
    // have checks of their own.
    EXPECT_EQ(Bytes(withTrace.begin() + 4, withTrace.begin() + 30), Bytes(plain.begin() + 4, plain.begin() + 30));
    EXPECT_EQ(withTrace[31], plain[31] + 1) << "the next sequenceId";
    EXPECT_EQ(Bytes(withTrace.begin() + 32, withTrace.begin() + 64), Bytes(plain.begin() + 32, plain.end()))
        << "the TLV changes nothing but the length";

    EXPECT_EQ(tx[2].bytes.size(), 64u) << "200 identities do not fit: the TLV is dropped, the Announce goes";
    EXPECT_EQ(tx[3].bytes.size(), 64u);
}

/* ---- Pdelay_Resp methods ----------------------------------------------------------------------- */

TEST_F(PtpIssue, PdelayRespMethods)
{
    // The expected outcome for each method. The one-step time-stamp method returns T2 and the
    // request's correction. The one-step correction method folds T2 into the correction instead:
    // 100 - 5000000000 = -4999999900 ns, with a zero time stamp. The two-step methods send a zero
    // correction and keep T2 in the record; only the raw one also puts T2 in the frame.
    struct Case {
        uint32_t method;
        bool sent;
        bool t2InFrame;        /* requestReceiptTimestamp carries T2 (else 0) */
        int64_t correctionNs;  /* correctionField of the response */
        bool recordReserved;   /* two-step: the responder's record holds T2 */
    };
    /* request correction 100 ns, T2 = 5 s 0 ns */
    const Case cases[] = {
        {PDELAY_METHOD_1_STEP_DROP, false, false, 0, false},
        {PDELAY_METHOD_1_STEP_TS, true, true, 100, false},
        {PDELAY_METHOD_1_STEP_CORR, true, false, 100 - 5000000000LL, false},
        {PDELAY_METHOD_2_STEP_RESIDENT, true, false, 0, true},
        {PDELAY_METHOD_2_STEP_RAW, true, true, 0, true},
    };
    build(KVT_PTP_DELAY_MECHANISM_P2P);
    uint16_t seq = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method);
        {
            std::lock_guard<std::mutex> l(g_lock);
            g_tx.clear();
        }
        kvt_PtpV2MsgHeaderS req{};
        req.messageType = KVT_PTP_V2_MSG_PDELAY_REQ;
        // Each case gets its own number, 41 to 45, so the record lookup cannot find one left by an
        // earlier case. The values stay below 256, which is why byte 30 is expected to be 0.
        req.sequenceId = ++seq;
        req.sourcePortIdentity = REQUESTER;
        // 100 ns in units of 2^-16 ns, which fits in the low word.
        req.correctionField = kvt_TimeIntervalT{0, 100u << 16};
        const kvt_TimeStampS t2{{0, 5}, 0};
        locked([&] {
            p->config.pdRespTxMethod = c.method;
            // The response has no padding entry of its own. The size 8 is the 4-byte TLV header
            // plus 4 zero bytes, giving a frame of 54 + 8 = 62.
            s->config.eventTlvPadLength[2] = 8; /* the Pdelay_Req padding applies */
            kvt_PtpV2IssuePeerDelayResp(s, &req, &t2);
        });
        const std::vector<TxFrame> tx = sent();
        if (!c.sent) {
            EXPECT_TRUE(tx.empty());
            continue;
        }
        ASSERT_EQ(tx.size(), 1u);
        const Bytes &f = tx[0].bytes;
        ASSERT_EQ(f.size(), 54u + 8u);
        EXPECT_EQ(f[0], 0x03);
        EXPECT_EQ(f[3], 62);
        EXPECT_EQ(f[30], 0);
        EXPECT_EQ(f[31], seq) << "the request's sequenceId";
        // Puts the big-endian correctionField of bytes 8 to 15 together in one 64-bit value.
        const uint64_t corr = (static_cast<uint64_t>(f[8]) << 56) | (static_cast<uint64_t>(f[9]) << 48) |
                              (static_cast<uint64_t>(f[10]) << 40) | (static_cast<uint64_t>(f[11]) << 32) |
                              (static_cast<uint64_t>(f[12]) << 24) | (static_cast<uint64_t>(f[13]) << 16) |
                              (static_cast<uint64_t>(f[14]) << 8) | f[15];
        // The cast to signed comes before the shift, so that the negative correction of the
        // one-step correction method keeps its sign. The shift by 16 leaves whole nanoseconds.
        EXPECT_EQ(static_cast<int64_t>(corr) >> 16, c.correctionNs);
        const Bytes ts(f.begin() + 34, f.begin() + 44);
        EXPECT_EQ(ts, c.t2InFrame ? (Bytes{0, 0, 0, 0, 0, 5, 0, 0, 0, 0}) : Bytes(10, 0));
        // Bytes 44 to 53 name the requester, so the one that asked can recognise its answer.
        EXPECT_EQ(Bytes(f.begin() + 44, f.begin() + 54),
                  cat({Bytes(REQUESTER.clockIdentity, REQUESTER.clockIdentity + 8), {0x00, 0x07}}));
        EXPECT_EQ(Bytes(f.begin() + 54, f.end()), (Bytes{0x00, 0x0C, 0x00, 0x04, 0, 0, 0, 0}));
        if (c.recordReserved) {
            locked([&] {
                // Found by the request's sequenceId, under which the responder has stored T2 as
                // the ingress time.
                kvt_PtpTsRecordS *r = record(KVT_PTP_V2_MSG_PDELAY_RESP, seq);
                ASSERT_NE(r, nullptr);
                EXPECT_EQ(r->sequenceId, seq);
                EXPECT_EQ(r->ingress.secondsField.lo, 5u);
            });
        }
    }
}

/* The Pdelay_Req handler answers through message issue by default. */
TEST_F(PtpIssue, PdelayRespSeamBoundByDefault)
{
    // The other tests call the senders directly and would pass even if nothing were bound to these
    // tables, so the function addresses are compared here.
    kvt_PtpSyncDelayOpsS seams{};
    kvt_PtpSyncDelayOpsGet(&seams);
    EXPECT_EQ(seams.issuePeerDelayResp, &kvt_PtpV2IssuePeerDelayResp);
    kvt_PtpStreamTimerOpsS hooks{};
    kvt_PtpStreamTimerOpsGet(&hooks);
    EXPECT_EQ(hooks.issueSync, &kvt_PtpV2IssueSync);
    EXPECT_EQ(hooks.issueAnnounce, &kvt_PtpV2IssueAnnounce);
    EXPECT_EQ(hooks.issueDelayReq, &kvt_PtpV2IssueDelayReq);
    EXPECT_EQ(hooks.issuePdelayReq, &kvt_PtpV2IssuePeerDelayReq);
}

/* ---- Refusals and faults ------------------------------------------------------------------------- */

TEST_F(PtpIssue, DelayReqConditions)
{
    build(KVT_PTP_DELAY_MECHANISM_E2E);
    // A Delay_Req goes out when three conditions hold together: the port is end-to-end, a Sync was
    // accepted or the stream monitors a multicast master, and the time is set if the stream
    // requires it. Each refused row breaks exactly one of them.
    struct Case {
        const char *what;
        bool syncAccepted;
        bool monitorMcMaster;
        bool timeRequired;
        uint32_t timeSet;
        uint32_t delayMechanism;
        bool sends;
    };
    const Case cases[] = {
        {"no Sync accepted", false, false, false, 1, KVT_PTP_DELAY_MECHANISM_E2E, false},
        {"monitor multicast master", false, true, false, 1, KVT_PTP_DELAY_MECHANISM_E2E, true},
        {"time required, not set", true, false, true, 0, KVT_PTP_DELAY_MECHANISM_E2E, false},
        {"time required and set", true, false, true, 1, KVT_PTP_DELAY_MECHANISM_E2E, true},
        {"peer-to-peer port", true, false, false, 1, KVT_PTP_DELAY_MECHANISM_P2P, false},
        {"plain", true, false, false, 1, KVT_PTP_DELAY_MECHANISM_E2E, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> l(g_lock);
            g_tx.clear();
            // Set before the clock lock is taken, while g_lock is held for the clearing anyway.
            g_timeSet = c.timeSet;
        }
        locked([&] {
            // Port and stream are shared by the rows, so each row writes every condition anew and
            // nothing carries over from the row before.
            acceptSync(c.syncAccepted);
            s->config.monitorTimingMulticastMaster = c.monitorMcMaster ? KVT_TRUE : KVT_FALSE;
            s->config.timeRequired = c.timeRequired ? KVT_TRUE : KVT_FALSE;
            p->config.delayMechanism = c.delayMechanism;
            kvt_PtpV2IssueDelayReq(s);
            kvt_PtpV2IssuePeerDelayReq(s); /* only on the peer-to-peer port */
        });
        const std::vector<TxFrame> tx = sent();
        size_t delayReqs = 0;
        for (const TxFrame &f : tx)
            delayReqs += f.messageType == KVT_PTP_V2_MSG_DELAY_REQ;
        EXPECT_EQ(delayReqs, c.sends ? 1u : 0u);
        // What is left after the Delay_Req frames is the Pdelay_Req, expected once on the
        // peer-to-peer port and not at all otherwise.
        EXPECT_EQ(tx.size() - delayReqs, c.delayMechanism == KVT_PTP_DELAY_MECHANISM_P2P ? 1u : 0u);
    }
}

/* A port without transmit function is faulted with the sender's number. */
TEST_F(PtpIssue, SendFailureFaultsThePort)
{
    build(KVT_PTP_DELAY_MECHANISM_E2E, PDELAY_METHOD_2_STEP_RAW, false);
    struct Case {
        // Null marks the Pdelay_Resp row, whose sender takes a request and T2 and does not fit
        // this signature.
        void (*send)(kvt_PtpStreamS *);
        uint32_t fault;
        uint32_t delayMechanism;
    };
    const Case cases[] = {
        {kvt_PtpV2IssueSync, KVT_PTP_ISSUE_FAULT_SYNC, KVT_PTP_DELAY_MECHANISM_E2E},
        {kvt_PtpV2IssueAnnounce, KVT_PTP_ISSUE_FAULT_ANNOUNCE, KVT_PTP_DELAY_MECHANISM_E2E},
        {kvt_PtpV2IssueDelayReq, KVT_PTP_ISSUE_FAULT_DELAY_REQ, KVT_PTP_DELAY_MECHANISM_E2E},
        {kvt_PtpV2IssuePeerDelayReq, KVT_PTP_ISSUE_FAULT_PDELAY_REQ, KVT_PTP_DELAY_MECHANISM_P2P},
        {nullptr, KVT_PTP_ISSUE_FAULT_PDELAY_RESP, KVT_PTP_DELAY_MECHANISM_P2P},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        locked([&] {
            // The fault of the previous row is cleared and its number reset, since otherwise the
            // checks below could pass on what that row left behind.
            kvt_PtpV2PortFaultCleared(p);
            p->lastFaultType = 0;
            acceptSync(true);
            p->config.delayMechanism = c.delayMechanism;
            if (c.send != nullptr) {
                c.send(s);
            } else {
                // An all-zero request is enough, because only the failing send matters here.
                kvt_PtpV2MsgHeaderS req{};
                const kvt_TimeStampS t2{};
                kvt_PtpV2IssuePeerDelayResp(s, &req, &t2);
            }
            EXPECT_EQ(p->lastFaultType, c.fault);
            EXPECT_EQ(p->operState, KVT_PTP_PORT_OPER_FAULTY);
        });
    }
}

TEST_F(PtpIssue, NullArgumentsSendNothing)
{
    // With all three arguments given, a Pdelay_Resp would go out on this port, so the empty record
    // is due to the null arguments.
    build(KVT_PTP_DELAY_MECHANISM_P2P);
    const kvt_TimeStampS t2{};
    kvt_PtpV2MsgHeaderS req{};
    locked([&] {
        kvt_PtpV2IssueSync(nullptr);
        kvt_PtpV2IssueAnnounce(nullptr);
        kvt_PtpV2IssueDelayReq(nullptr);
        kvt_PtpV2IssuePeerDelayReq(nullptr);
        kvt_PtpV2IssuePeerDelayResp(nullptr, &req, &t2);
        kvt_PtpV2IssuePeerDelayResp(s, nullptr, &t2);
        kvt_PtpV2IssuePeerDelayResp(s, &req, nullptr);
    });
    EXPECT_TRUE(sent().empty());
}

/* The 802.1AS checks around Sync and Pdelay_Req and the alternate time
 * offset and propagated TLVs of an Announce belong to the profile and TLV
 * modules: without them each sender goes on as it does alone. */
TEST_F(PtpIssue, SendersGoOnWithoutTheLaterModules)
{
    build(KVT_PTP_DELAY_MECHANISM_E2E);
    struct Case {
        const char *what;
        void (*send)(kvt_PtpStreamS *);
        uint32_t delayMechanism;
        uint32_t messageType;
        size_t length;
    };
    const Case cases[] = {
        {"802.1AS Sync", kvt_PtpV2IssueSync, KVT_PTP_DELAY_MECHANISM_P2P, KVT_PTP_V2_MSG_SYNC, KVT_PTP_V2_SYNC_LEN},
        {"802.1AS Pdelay_Req", kvt_PtpV2IssuePeerDelayReq, KVT_PTP_DELAY_MECHANISM_P2P, KVT_PTP_V2_MSG_PDELAY_REQ,
         KVT_PTP_V2_PDELAY_LEN},
        {"Announce with alternate time offsets asked for", kvt_PtpV2IssueAnnounce, KVT_PTP_DELAY_MECHANISM_P2P,
         KVT_PTP_V2_MSG_ANNOUNCE, KVT_PTP_V2_ANNC_LEN},
    };
    // Kept so that each row can restore the profile inside its own locked block, before the frames
    // are checked.
    const uint32_t profile = clock->config.profile;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> l(g_lock);
            g_tx.clear();
        }
        uint32_t tlvsBefore = 0;
        locked([&] {
            clock->config.profile = KVT_PTP_PROFILE_802_1AS;
            p->config.delayMechanism = c.delayMechanism;
            s->config.altTimeOffsetTlvAppend = KVT_TRUE;
            // Read under the same lock as the send, so that the difference is down to this one
            // call.
            tlvsBefore = s->counters.anncTlvEgress;
            c.send(s);
            clock->config.profile = profile;
        });
        const std::vector<TxFrame> tx = sent();
        ASSERT_EQ(tx.size(), 1u);
        EXPECT_EQ(tx[0].messageType, c.messageType);
        // The exact base length shows that no TLV or padding was added to the frame.
        EXPECT_EQ(tx[0].bytes.size(), c.length);
        EXPECT_EQ(p->operState, KVT_PTP_PORT_OPER_ACTIVE);
        EXPECT_EQ(s->counters.anncTlvEgress, tlvsBefore) << "no TLV is counted that was not sent";
        EXPECT_EQ(s->counters.anncTlvEgressPropagated, 0u);
    }
}

/* ---- Padding ------------------------------------------------------------------------------------------ */

TEST(PtpIssuePadding, Table)
{
    // The buffer holds 1500 bytes and the room is what currentLength leaves of it. A PAD TLV of at
    // least 4 bytes is cut to that room, then the zero bytes take what remains. At 1496 the room
    // is 4: the PAD shrinks from 10 to a bare header and no zeros fit. At 1497 the room is 3, too
    // little for a header, so 3 of the 6 zero bytes are written.
    struct Case {
        uint32_t index;
        uint16_t padSize;
        uint16_t zeros;
        uint16_t currentLength;
        // Total bytes added, TLV header included.
        uint16_t appended;
        // Expected TLV length, 4 less than the PAD size used: 2000 is cut to 1500 - 44 = 1456,
        // which gives 1452.
        int16_t padLengthField; /* -1: no PAD TLV */
    };
    const Case cases[] = {
        {0, 10, 6, 44, 16, 6},      /* Sync: 44 + 10 + 6 = 60 */
        {1, 3, 6, 44, 6, -1},       /* a PAD size of 3 or less is ignored */
        {2, 0, 0, 54, 0, -1},
        {3, 4, 0, 54, 4, 0},        /* an empty PAD TLV */
        {0, 10, 6, 1496, 4, 0},     /* room 4: a shortened PAD, no zero bytes */
        {0, 10, 6, 1497, 3, -1},    /* room 3: zero bytes only */
        {0, 10, 6, 1500, 0, -1},    /* full */
        {0, 10, 6, 2000, 0, -1},
        {4, 10, 6, 44, 0, -1},      /* no such index */
        {1, 2000, 0, 44, 1456, 1452}, /* the PAD TLV stops at the buffer end */
    };
    static kvt_PtpStreamS stream{};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " length " << c.currentLength);
        // The stream is static, so the sizes of the previous row are wiped first.
        stream = kvt_PtpStreamS{};
        // The row with index 4 has no slot in the two arrays. The test must not write there, yet
        // still makes the call and expects 0.
        if (c.index < KVT_PTP_NUM_EVENT_MSG_TYPES) {
            stream.config.eventTlvPadLength[c.index] = c.padSize;
            stream.config.eventMsgExtension[c.index] = c.zeros;
        }
        // Filled with a non-zero value so that written zeros can be told from bytes never touched.
        std::vector<uint8_t> buf(1500, 0xEE);
        EXPECT_EQ(kvt_PtpEventPaddingAppendTo(&stream, c.index, c.currentLength, buf.data(), 1500), c.appended);
        // With the length at or past the buffer end there is nothing to inspect, and for 2000 the
        // pointer below would lie outside the buffer.
        if (c.currentLength >= 1500)
            continue;
        for (size_t i = c.currentLength + c.appended; i < buf.size(); ++i)
            ASSERT_EQ(buf[i], 0xEE) << "nothing written past the appended bytes, at " << i;
        const uint8_t *pad = buf.data() + c.currentLength;
        size_t zeroFrom = 0;
        if (c.padLengthField >= 0) {
            EXPECT_EQ(pad[0], 0x00);
            EXPECT_EQ(pad[1], 0x0C);
            EXPECT_EQ((pad[2] << 8) | pad[3], c.padLengthField);
            // The TLV header has been checked; everything after it, PAD content and extension
            // alike, must be zero.
            zeroFrom = 4;
        }
        for (size_t i = zeroFrom; i < c.appended; ++i)
            ASSERT_EQ(pad[i], 0) << i;
    }
    EXPECT_EQ(kvt_PtpEventPaddingAppendTo(nullptr, 0, 44, nullptr, 1500), 0u);
}

/* ---- Log2 interval -------------------------------------------------------------------------------------- */

TEST(PtpIssueLog2, Table)
{
    // The result is 2 to the power log2 in seconds. Exponents from 32 up land in the high word: 32
    // gives 1 and 63 gives 0x80000000, where larger ones stay. Negative exponents divide
    // 1000000000 ns: -7 gives 7812500, -29 gives 1.86 cut to 1, and from -30 down, where the
    // quotient falls below 1, the result is held at 1 ns so that an interval is never zero.
    struct Case {
        int8_t log2;
        uint32_t secHi;
        uint32_t secLo;
        uint32_t ns;
    };
    const Case cases[] = {
        {127, 0x80000000u, 0, 0}, {64, 0x80000000u, 0, 0},        {63, 0x80000000u, 0, 0},
        {32, 1, 0, 0},            {4, 0, 16, 0},                  {0, 0, 1, 0},
        {-1, 0, 0, 500000000},    {-3, 0, 0, 125000000},          {-7, 0, 0, 7812500},
        {-29, 0, 0, 1},           {-30, 0, 0, 1},                 {-40, 0, 0, 1},
        {-128, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.log2));
        // Preset to 7 so that a field the conversion fails to write is noticed.
        kvt_TimeStampS t{{7, 7}, 7};
        kvt_PtpConvertLog2IntervalToTime(c.log2, &t);
        EXPECT_EQ(t.secondsField.hi, c.secHi);
        EXPECT_EQ(t.secondsField.lo, c.secLo);
        EXPECT_EQ(t.nanosecondsField, c.ns);
    }
    // No result to compare: the call only has to return with a null output pointer.
    kvt_PtpConvertLog2IntervalToTime(0, nullptr);
}

} // namespace
