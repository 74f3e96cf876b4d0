/* Scripted-peer tests of the Sync, Follow_Up, delay and peer-delay handling:
 * wire frames with chosen time stamps go through the clock task's receive
 * entry (kvt_PtpTaskMsgRecvPkt: the receive checks, the message-type table,
 * the handlers, the time-stamp records); event 10 and the frames the port
 * sends are captured. */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "kvt_PtpClock.h"
#include "kvt_PtpClockTask.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpRx.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpSyncDelay.h"
#include "kvt_PtpTime.h"
#include "kvt_PtpTsRec.h"
#include "kvt_PtpUtil.h"
#include "kvt_TestPtpPort.h"

namespace {

/* ---- Captures ------------------------------------------------------------------------------ */

std::mutex g_lock;
// Copies of the servo event records, appended under g_lock by eventCapture. The vectors are
// global, so SetUp empties them and a test's counts start at zero.
std::vector<kvt_PtpEventServoDataS> g_servo;
std::vector<std::vector<uint8_t>> g_tx;
std::vector<kvt_TimeStampS> g_pdelayRespT2;

// Copies the record out of data at once, so a test can look at it after the callback has returned.
// The lock covers just the copy and is released before the event is passed on to the fixture's own
// callback, which still sees each event, servo data included.
void eventCapture(kvt_PtpEventE id, void *data)
{
    if (id == KVT_PTP_EVENT_SERVO_DATA) {
        std::lock_guard<std::mutex> l(g_lock);
        g_servo.push_back(*static_cast<const kvt_PtpEventServoDataS *>(data));
    }
    kvt_TestEvents::callback(id, data);
}

// Stands in for the port's transmit function. The bytes are copied because the vector must outlive
// the caller's buffer, and KVT_OK tells the port that the frame went out.
kvt_StatusE txCapture(const uint8_t *buffer, uint16_t length, const kvt_PtpTxInfoS *)
{
    std::lock_guard<std::mutex> l(g_lock);
    g_tx.emplace_back(buffer, buffer + length);
    return KVT_OK;
}

// Installed as the issuePeerDelayResp hook. It records T2 and sends nothing, so a test that uses
// it has to register the Pdelay_Resp's own time stamps by hand.
void pdelayRespCapture(kvt_PtpStreamS *, const kvt_PtpV2MsgHeaderS *, const kvt_TimeStampS *t2)
{
    g_pdelayRespT2.push_back(*t2);
}

/* ---- Values ---------------------------------------------------------------------------------- */

kvt_TimeStampS ts(uint32_t sec, uint32_t ns)
{
    // Value initialisation leaves the remaining seconds bits at zero. The nanoseconds are stored
    // as given with no carry into the seconds, so callers keep them below 10^9.
    kvt_TimeStampS t{};
    t.secondsField.lo = sec;
    t.nanosecondsField = ns;
    return t;
}

// A time interval holds nanoseconds times 2^16 in two 32-bit halves: 1000 ns becomes hi 0, lo
// 0x03E80000. The cast to unsigned comes before the shift so that negative values shift cleanly;
// -1 ns becomes hi 0xFFFFFFFF, lo 0xFFFF0000.
kvt_TimeIntervalT nsInterval(int64_t ns)
{
    const uint64_t v = static_cast<uint64_t>(ns) << 16;
    return kvt_TimeIntervalT{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
}

/* A signed time stamp in ns (seconds below 2^31). */
int64_t nsOf(const kvt_TimeStampS &t)
{
    // The format is sign and magnitude, not two's complement: the top bit of nanosecondsField
    // negates the whole value. Zero seconds and 600 ns with that bit set reads as -600. The upper
    // seconds bits are not looked at.
    const int64_t v = static_cast<int64_t>(t.secondsField.lo) * 1000000000 + (t.nanosecondsField & KVT_PTP_TS_NS_MASK);
    return (t.nanosecondsField & KVT_PTP_TS_SIGN_BIT) != 0 ? -v : v;
}

int64_t nsOfInterval(kvt_TimeIntervalT t)
{
    // The inverse of nsInterval. The halves are joined unsigned and then shifted as a signed value
    // to keep the sign. The fraction below 1 ns is dropped, so 0x18000 (1.5 ns) reads as 1 and
    // comparisons made through this helper cannot see sub-nanosecond differences.
    return static_cast<int64_t>((static_cast<uint64_t>(t.hi) << 32) | t.lo) >> 16;
}

// The parent that build() writes into the parent data set, and the default source of a Frame.
// OTHER_MASTER differs from it in the last identity byte alone, so a comparison that skips that
// byte would take one for the other.
const kvt_PtpPortIdentityS MASTER = {{0xAA, 0xBB, 0xCC, 0xFF, 0xFE, 0x00, 0x00, 0x01}, 1};
const kvt_PtpPortIdentityS OTHER_MASTER = {{0xAA, 0xBB, 0xCC, 0xFF, 0xFE, 0x00, 0x00, 0x02}, 1};

/* One frame of the scripted peer. */
struct Frame {
    uint8_t type = 0;
    uint16_t seq = 0;
    uint16_t flags = 0;
    kvt_TimeIntervalT correction{};
    kvt_PtpPortIdentityS source = MASTER;
    int8_t logInterval = 0;
    kvt_TimeStampS body{};                  /* origin / precise origin / receive / request receipt / response origin */
    kvt_PtpPortIdentityS requesting{};      /* the answered requester */
    // 0xFFFFFFFF is the marker for "not set", so that one value cannot itself be put on the wire
    // through this field.
    uint32_t rawNanoseconds = 0xFFFFFFFFu;  /* when set: written on the wire as it is */
};

// Packs the header, then the body time stamp behind it, then for the three response types the
// requester's identity behind the time stamp. The type alone decides the length and the layout.
std::vector<uint8_t> wire(const Frame &f)
{
    uint16_t length = KVT_PTP_V2_SYNC_LEN;
    bool resp = false;
    // Pdelay_Req has the length of the responses but carries no requester, so resp stays false for
    // it. Sync, Follow_Up and Delay_Req fall to the default and keep the shorter Sync length.
    switch (f.type) {
    case KVT_PTP_V2_MSG_PDELAY_REQ:
        length = KVT_PTP_V2_PDELAY_LEN;
        break;
    case KVT_PTP_V2_MSG_PDELAY_RESP:
    case KVT_PTP_V2_MSG_DELAY_RESP:
    case KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP:
        length = KVT_PTP_V2_PDELAY_LEN;
        resp = true;
        break;
    default:
        break;
    }
    // The zero fill gives the bytes that no pack call below writes, such as the tail of a
    // Pdelay_Req, a fixed value.
    std::vector<uint8_t> buf(length, 0);
    kvt_PtpV2MsgHeaderS h{};
    h.messageType = f.type;
    h.versionPTP = 2;
    h.messageLength = length;
    h.flagField = f.flags;
    h.correctionField = f.correction;
    h.sourcePortIdentity = f.source;
    h.sequenceId = f.seq;
    h.logMessageInterval = f.logInterval;
    kvt_PtpV2MsgHeaderPack(&h, buf.data());
    kvt_PtpV2TimestampPack(&f.body, buf.data() + KVT_PTP_V2_HEADER_LEN);
    // Overwrites the packed nanoseconds in big-endian order, six octets into the time stamp
    // because the 48-bit seconds come first. Out-of-range values thus reach the receive checks
    // without depending on how the pack function treats them.
    if (f.rawNanoseconds != 0xFFFFFFFFu) {
        uint8_t *ns = buf.data() + KVT_PTP_V2_HEADER_LEN + 6;
        ns[0] = static_cast<uint8_t>(f.rawNanoseconds >> 24);
        ns[1] = static_cast<uint8_t>(f.rawNanoseconds >> 16);
        ns[2] = static_cast<uint8_t>(f.rawNanoseconds >> 8);
        ns[3] = static_cast<uint8_t>(f.rawNanoseconds);
    }
    if (resp)
        kvt_PtpV2PortIdentityPack(&f.requesting, buf.data() + KVT_PTP_V2_HEADER_LEN + KVT_PTP_V2_TIMESTAMP_LEN);
    return buf;
}

/* ---- Fixture ----------------------------------------------------------------------------------- */

class PtpSyncDelay : public kvt_TestPtpClockFixture {
protected:
    // Both stay null until build() has run. inject(), sent(), accepted() and delayResp()
    // dereference them, so build() must be the first call in a test.
    kvt_PtpPortS *p = nullptr;
    kvt_PtpStreamS *s = nullptr;

    // Puts eventCapture into the clock's create record. eventCapture forwards to kvt_TestEvents,
    // so the fixture's own event bookkeeping goes on working.
    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override { cc.eventCallback = eventCapture; }

    void SetUp() override
    {
        {
            // The inner block releases g_lock before the base SetUp runs. An event raised from
            // there enters eventCapture, which takes the same non-recursive mutex.
            std::lock_guard<std::mutex> l(g_lock);
            g_servo.clear();
            g_tx.clear();
            g_pdelayRespT2.clear();
        }
        kvt_TestPtpClockFixture::SetUp();
    }

    void TearDown() override
    {
        // The ops are set without naming a clock or stream, so hooks a test installed would
        // outlast it. They are reset before the base fixture takes the clock down.
        kvt_PtpSyncDelayOpsSet(nullptr);
        kvt_TestPtpClockFixture::TearDown();
    }

    /* A port of the delay mechanism with one multicast stream in SLAVE (or
     * the given state) whose parent is MASTER. */
    void build(uint32_t delayMechanism, uint32_t state = KVT_PTP_STREAM_STATE_SLAVE, uint32_t pdRespTxMethod = 1)
    {
        kvt_PtpPortCreateS pc = kvt_TestPortRecord(1);
        pc.delayMechanism = delayMechanism;
        // With no separate peer-delay stream, the peer-delay frames, counters and time-stamp
        // records of these tests belong to the one stream in s.
        pc.separatePdelayStream = KVT_FALSE;
        pc.pdRespTxMethod = pdRespTxMethod;
        pc.txMsgFn = txCapture;
        const kvt_PtpPortHandleT ph = portCreate(pc);
        p = port(ph);
        s = stream(streamCreate(kvt_TestStreamRecord(ph, 1)));
        ASSERT_NE(s, nullptr);
        Lock l(clock);
        // Sync frames are checked against this identity: one from OTHER_MASTER is refused in
        // SlaveSideRefusals. The data set and the state changes are touched under the clock lock.
        clock->parentDS.parentPortIdentity = MASTER;
        kvt_PtpV2PortFaultCleared(p);
        // The stream is taken through IDLE and LISTENING to the wanted state one step at a time.
        // LISTENING is already reached by then, hence the condition before the last step.
        kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_IDLE, s, "TEST");
        kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_LISTENING, s, "TEST");
        if (state != KVT_PTP_STREAM_STATE_LISTENING)
            kvt_PtpV2ToStreamState(state, s, "TEST");
        // Checked because the refusal tests depend on it: in a wrong state, frames would be
        // ignored for a reason other than the one under test.
        ASSERT_EQ(s->state, state);
    }

    /* Injects one frame through the receive entry with the receive stamp. */
    void inject(const Frame &f, kvt_TimeStampS rxTs = {})
    {
        const std::vector<uint8_t> b = wire(f);
        // Fills the task message as if the frame came from the stream's peer: the source is the
        // stream's destination address and the destination is the port's own address. The handles
        // choose the stream and port directly.
        kvt_PtpTaskMsgS m{};
        m.type = KVT_PTP_TASK_MSG_RECV_PKT;
        m.streamHandle = s->handle;
        m.portHandle = p->handle;
        m.srcAddr = s->config.destAddr;
        m.destAddr = p->config.localAddr;
        m.rxTs = rxTs;
        memcpy(m.payload, b.data(), b.size());
        m.payloadLength = static_cast<uint16_t>(b.size());
        // The test thread plays the clock task, so it holds the clock lock during the call. KVT_OK
        // is expected for refused frames too; whether a handler took the frame shows in accepted()
        // and in the captured events.
        Lock l(clock);
        ASSERT_EQ(kvt_PtpTaskMsgRecvPkt(clock, &m), KVT_OK);
    }

    // The count runs on over the whole test, so tests compare it with a value read before or with
    // the total expected so far.
    uint32_t accepted(uint32_t type) { return s->counters.msg[type].accepted; }

    /* Our Delay_Req or Pdelay_Req went out with this sequenceId at egress. */
    void sent(uint32_t type, uint16_t seq, kvt_TimeStampS egress)
    {
        // A record is reserved first and then given its egress stamp, which becomes T3 of a
        // Delay_Req or T1 of a Pdelay_Req. Call this before injecting the response with the same
        // sequenceId, since the response is paired with this record.
        Lock l(clock);
        ASSERT_EQ(kvt_PtpTsRecordReserve(s, type, seq), KVT_OK);
        ASSERT_EQ(kvt_PtpTsRecordRegisterEgress(s, type, seq, &egress), KVT_OK);
    }

    size_t servoCount()
    {
        std::lock_guard<std::mutex> l(g_lock);
        return g_servo.size();
    }
    kvt_PtpEventServoDataS lastServo()
    {
        std::lock_guard<std::mutex> l(g_lock);
        // An empty list yields a zeroed record, because back() on an empty vector is undefined. A
        // missing event then shows as a failed expectation.
        return g_servo.empty() ? kvt_PtpEventServoDataS{} : g_servo.back();
    }

    Frame sync(uint16_t seq, kvt_TimeStampS t1, int64_t corrNs = 0, bool twoStep = false)
    {
        Frame f;
        f.type = KVT_PTP_V2_MSG_SYNC;
        f.seq = seq;
        f.body = t1;
        f.correction = nsInterval(corrNs);
        // For a two-step Sync the tests pass a zero t1, as the real T1 follows in the Follow_Up.
        // Without the flag a zero T1 gets the Sync refused.
        f.flags = twoStep ? KVT_PTP_FLAG_TWO_STEP : 0;
        return f;
    }
    Frame followUp(uint16_t seq, kvt_TimeStampS t1, int64_t corrNs = 0)
    {
        Frame f;
        f.type = KVT_PTP_V2_MSG_FOLLOW_UP;
        f.seq = seq;
        f.body = t1;
        f.correction = nsInterval(corrNs);
        return f;
    }
    Frame delayResp(uint16_t seq, kvt_TimeStampS t4, int64_t corrNs = 0)
    {
        Frame f;
        f.type = KVT_PTP_V2_MSG_DELAY_RESP;
        f.seq = seq;
        f.body = t4;
        f.correction = nsInterval(corrNs);
        // Addressed to our own port identity; a Delay_Resp that names another requester is
        // ignored. Tests for that case change the field afterwards.
        f.requesting = p->portDS.portIdentity;
        f.logInterval = 0;
        return f;
    }
};

/* ---- End to end ----------------------------------------------------------------------------------- */

/* The offset and path delay of the scripted master, to the nanosecond, with
 * the valid flags growing as Sync and Delay pairs from the same master come
 * in: path delay 400 ns, offset 600 ns, then 650 ns. */
TEST_F(PtpSyncDelay, EndToEndOneStepMaster)
{
    build(KVT_PTP_DELAY_MECHANISM_E2E);
    /* Sync 1: T2 - T1 - correction = 1000 ns */
    inject(sync(1, ts(100, 0), 100), ts(100, 1100));
    // The one-step Sync is reported at once: 1100 - 0 - 100 = 1000 ns from master to slave. There
    // is no slave-to-master time yet, so neither the offset nor the path delay is valid.
    ASSERT_EQ(servoCount(), 1u);
    kvt_PtpEventServoDataS e = lastServo();
    EXPECT_EQ(e.streamHandle, s->handle);
    EXPECT_EQ(e.tsPairType, KVT_PTP_TS_PAIR_SYNC);
    EXPECT_EQ(e.sequenceId, 1u);
    EXPECT_EQ(nsOf(e.txTs), nsOf(ts(100, 0)));
    EXPECT_EQ(nsOf(e.rxTs), nsOf(ts(100, 1100)));
    EXPECT_EQ(nsOfInterval(e.correctionField), 100);
    EXPECT_EQ(e.offsetFromMasterValid, 0u) << "no delay yet";
    EXPECT_EQ(e.meanPathDelayValid, 0u);

    /* Delay pair 1: T4 - T3 = -200 ns */
    sent(KVT_PTP_V2_MSG_DELAY_REQ, 5, ts(100, 2000));
    inject(delayResp(5, ts(100, 1800)), ts(100, 2500));
    ASSERT_EQ(servoCount(), 2u);
    e = lastServo();
    EXPECT_EQ(e.tsPairType, KVT_PTP_TS_PAIR_DELAY);
    EXPECT_EQ(e.sequenceId, 5u);
    EXPECT_EQ(nsOf(e.txTs), nsOf(ts(100, 2000)));
    EXPECT_EQ(nsOf(e.rxTs), nsOf(ts(100, 1800)));
    // The mean of both directions: (1000 + (1800 - 2000)) / 2 = 400. T4 comes from the message
    // body; the 2500 at which the Delay_Resp arrived plays no part. The value is already filled in
    // although its valid flag is still 0.
    EXPECT_EQ(nsOf(e.meanPathDelay), 400);
    EXPECT_EQ(e.meanPathDelayValid, 0u) << "the Sync before came before any Delay_Resp of this master";

    /* Sync 2, Delay pair 2: everything from the same master now */
    inject(sync(2, ts(101, 0)), ts(101, 1000));
    sent(KVT_PTP_V2_MSG_DELAY_REQ, 6, ts(101, 2000));
    inject(delayResp(6, ts(101, 1850), 50), ts(101, 2500));
    e = lastServo();
    EXPECT_EQ(e.tsPairType, KVT_PTP_TS_PAIR_DELAY);
    EXPECT_EQ(nsOfInterval(e.correctionField), 50);
    // The correction of 50 is subtracted on this path too: 1850 - 2000 - 50 = -200, so the mean is
    // (1000 - 200) / 2 = 400 and the offset 1000 - 400 = 600. This time both halves count, so the
    // flags go to 1.
    EXPECT_EQ(e.meanPathDelayValid, 1u);
    EXPECT_EQ(nsOf(e.meanPathDelay), 400);
    EXPECT_EQ(e.offsetFromMasterValid, 1u);
    EXPECT_EQ(nsOf(e.offsetFromMaster), 600);
    // The peer delay belongs to the P2P mechanism and stays zero on an E2E port.
    EXPECT_EQ(e.peerMeanPathDelay.hi | e.peerMeanPathDelay.lo, 0u);

    /* Sync 3 with 1050 ns: offset 650 */
    inject(sync(3, ts(102, 999999000)), ts(103, 50));
    // T1 and T2 lie on either side of a second boundary, so the subtraction must borrow: 1000 ns
    // up to 103 s plus 50 gives 1050. The offset uses the stored path delay, 1050 - 400 = 650. A
    // mean recomputed at the Sync would be (1050 - 200) / 2 = 425, so 400 shows that it changes
    // with the Delay pair.
    e = lastServo();
    EXPECT_EQ(e.tsPairType, KVT_PTP_TS_PAIR_SYNC);
    EXPECT_EQ(e.offsetFromMasterValid, 1u);
    EXPECT_EQ(nsOf(e.offsetFromMaster), 650);
    EXPECT_EQ(e.meanPathDelayValid, 1u);
    EXPECT_EQ(nsOf(e.meanPathDelay), 400);
    EXPECT_EQ(accepted(KVT_PTP_V2_MSG_SYNC), 3u);
    EXPECT_EQ(accepted(KVT_PTP_V2_MSG_DELAY_RESP), 2u);
}

/* A completed two-step pair reloads the telecom Sync-or-Follow_Up loss
 * countdown once, in either order of its halves; a half alone does not. */
int g_reloads = 0;
TEST_F(PtpSyncDelay, CompletedTwoStepPairReloadsTheLossCountdown)
{
    build(KVT_PTP_DELAY_MECHANISM_E2E);
    kvt_PtpSyncDelayOpsS ops{};
    // The hook is a plain function pointer, so the lambda cannot capture anything and counts in a
    // global instead.
    ops.syncOrFollowUpReload = [](kvt_PtpStreamS *) { ++g_reloads; };
    kvt_PtpSyncDelayOpsSet(&ops);
    g_reloads = 0;
    inject(sync(1, ts(0, 0), 0, true), ts(200, 1000));
    EXPECT_EQ(g_reloads, 0);
    inject(followUp(1, ts(200, 0), 0));
    EXPECT_EQ(g_reloads, 1);
    EXPECT_EQ(servoCount(), 1u);
    // The Follow_Up for sequenceId 2 arrives before its Sync. It has to be kept until the Sync
    // with the same sequenceId comes, which then completes the pair and produces the second servo
    // event.
    inject(followUp(2, ts(201, 0), 0));
    EXPECT_EQ(g_reloads, 1) << "an early Follow_Up alone";
    inject(sync(2, ts(0, 0), 0, true), ts(201, 1000));
    EXPECT_EQ(g_reloads, 2);
    EXPECT_EQ(servoCount(), 2u);
}

TEST_F(PtpSyncDelay, EndToEndTwoStepMaster)
{
    build(KVT_PTP_DELAY_MECHANISM_E2E);
    /* two-step: T1 and a further correction come with the Follow_Up; ingressDelay adds on */
    s->config.ingressDelay = nsInterval(10);
    // Two rounds are needed for the valid flags: in the first one the Sync precedes any Delay_Resp
    // of this master, as in the one-step test. Each round adds a Sync event and a Delay event, so
    // 0 and then 2 events exist before the Follow_Up.
    for (uint16_t seq = 1; seq <= 2; ++seq) {
        inject(sync(seq, ts(0, 0), 30, true), ts(200, 1340));
        EXPECT_EQ(servoCount(), static_cast<size_t>(2 * seq - 2)) << "nothing before the Follow_Up";
        inject(followUp(seq, ts(200, 0), 300));
        /* 1340 - 0 - (30 + 10 + 300) = 1000 */
        sent(KVT_PTP_V2_MSG_DELAY_REQ, seq, ts(200, 5000));
        // T4 - T3 is 4800 - 5000 = -200, so the path delay is (1000 - 200) / 2 = 400 and the
        // offset 1000 - 400 = 600.
        inject(delayResp(seq, ts(200, 4800)), ts(200, 6000));
    }
    kvt_PtpEventServoDataS e = lastServo();
    EXPECT_EQ(e.tsPairType, KVT_PTP_TS_PAIR_DELAY);
    EXPECT_EQ(nsOf(e.meanPathDelay), 400);
    EXPECT_EQ(nsOf(e.offsetFromMaster), 600);
    EXPECT_EQ(e.meanPathDelayValid, 1u);
    EXPECT_EQ(e.offsetFromMasterValid, 1u);
    {
        std::lock_guard<std::mutex> l(g_lock);
        // The Delay pair is reported last, so the Sync pair of the same round is next to last. The
        // lock is held while the reference into the vector is in use.
        const kvt_PtpEventServoDataS &syncEv = g_servo[g_servo.size() - 2];
        EXPECT_EQ(syncEv.tsPairType, KVT_PTP_TS_PAIR_SYNC);
        EXPECT_EQ(nsOf(syncEv.txTs), nsOf(ts(200, 0)));
        // The event carries the sum of the corrections: 30 from the Sync, 10 of ingressDelay and
        // 300 from the Follow_Up.
        EXPECT_EQ(nsOfInterval(syncEv.correctionField), 340);
    }
    /* a two-step Sync with a zero originTimestamp is accepted, a one-step one is not */
    const uint32_t before = accepted(KVT_PTP_V2_MSG_SYNC);
    inject(sync(9, ts(0, 0), 0, false), ts(201, 0));
    EXPECT_EQ(accepted(KVT_PTP_V2_MSG_SYNC), before);
}

TEST_F(PtpSyncDelay, DelayPairFromAnotherMasterIsNotValid)
{
    build(KVT_PTP_DELAY_MECHANISM_E2E);
    inject(sync(1, ts(100, 0)), ts(100, 1000));
    Frame r = delayResp(1, ts(100, 1800));
    r.source = OTHER_MASTER;
    s->config.monitorTiming = KVT_TRUE; /* no parent check for Delay_Resp */
    sent(KVT_PTP_V2_MSG_DELAY_REQ, 1, ts(100, 2000));
    inject(r, ts(100, 2500));
    // The pair is still reported, so there are two events. The Sync half came from MASTER and the
    // delay half from OTHER_MASTER, and the flags must say that the two do not belong together.
    ASSERT_EQ(servoCount(), 2u);
    const kvt_PtpEventServoDataS e = lastServo();
    EXPECT_EQ(e.meanPathDelayValid, 0u);
    EXPECT_EQ(e.offsetFromMasterValid, 0u);
}

/* Refusals: each frame is ignored (no accepted count, no event). */
TEST_F(PtpSyncDelay, SlaveSideRefusals)
{
    build(KVT_PTP_DELAY_MECHANISM_E2E);
    struct Case {
        const char *why;
        Frame f;
    };
    // Each case starts from a good frame and spoils one thing, with a sequenceId of its own so
    // that no case can pair up with another's record.
    Frame fromOther = sync(1, ts(100, 0));
    fromOther.source = OTHER_MASTER;
    Frame badCorr = sync(2, ts(100, 0));
    badCorr.correction = KVT_PTP_TIME_INTERVAL_MAX;
    Frame nsBillion = sync(3, ts(100, 0));
    // The first value out of range; the largest valid nanoseconds value is 999999999.
    nsBillion.rawNanoseconds = 1000000000u;
    Frame nsSignBit = sync(4, ts(100, 0));
    // Inside a kvt_TimeStampS the top bit is the sign, but on the wire the field is unsigned. This
    // is 2147483904, far above 10^9, and must not be read as -256 ns.
    nsSignBit.rawNanoseconds = 0x80000100u;
    Frame fuNs = followUp(5, ts(100, 0));
    fuNs.rawNanoseconds = 0xFFFFFFF0u;
    Frame drWrongRequester = delayResp(6, ts(100, 0));
    drWrongRequester.requesting.portNumber = 99;
    Frame drNs = delayResp(7, ts(100, 0));
    drNs.rawNanoseconds = 1999999999u;
    Frame drBadCorr = delayResp(8, ts(100, 0));
    drBadCorr.correction = KVT_PTP_TIME_INTERVAL_MIN;
    const Case cases[] = {
        {"Sync not from the current master", fromOther},
        {"Sync with the correctionField at its extreme", badCorr},
        {"Sync whose nanoseconds are 10^9", nsBillion},
        {"Sync whose nanoseconds have the top bit set (not a sign)", nsSignBit},
        {"one-step Sync with T1 zero", sync(9, ts(0, 0))},
        {"Follow_Up with nanoseconds above 10^9", fuNs},
        {"Delay_Resp for another requester", drWrongRequester},
        {"Delay_Resp with nanoseconds above 10^9", drNs},
        {"Delay_Resp with the correctionField at its extreme", drBadCorr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const uint32_t type = c.f.type;
        const uint32_t acc = accepted(type);
        // A matching request record is put in place first, so that the refusal comes from the
        // Delay_Resp itself and not from the lack of a sent Delay_Req.
        if (type == KVT_PTP_V2_MSG_DELAY_RESP)
            sent(KVT_PTP_V2_MSG_DELAY_REQ, c.f.seq, ts(100, 0));
        inject(c.f, ts(100, 500));
        EXPECT_EQ(accepted(type), acc);
        EXPECT_EQ(servoCount(), 0u);
    }
    /* not UNCALIBRATED or SLAVE: multicast Sync and Delay_Resp are ignored */
    {
        Lock l(clock);
        kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_LISTENING, s, "TEST");
    }
    // This Sync and the Delay_Resp after it are well formed and come from the parent, so the
    // LISTENING state is the one reason left to ignore them. The counters are still expected at
    // zero because nothing was accepted earlier in this test either.
    inject(sync(20, ts(100, 0)), ts(100, 500));
    sent(KVT_PTP_V2_MSG_DELAY_REQ, 21, ts(100, 0));
    inject(delayResp(21, ts(100, 0)), ts(100, 500));
    EXPECT_EQ(accepted(KVT_PTP_V2_MSG_SYNC), 0u);
    EXPECT_EQ(accepted(KVT_PTP_V2_MSG_DELAY_RESP), 0u);
    EXPECT_EQ(servoCount(), 0u);
}

TEST_F(PtpSyncDelay, DelayRespIntervalMovesTheDelayReqInterval)
{
    build(KVT_PTP_DELAY_MECHANISM_E2E);
    // The lower bound used below: log interval 0 is 2^0 = 1 second.
    ASSERT_EQ(s->config.logMinDelayReqInterval, 0);
    Frame r = delayResp(1, ts(100, 0));
    r.logInterval = 3;
    sent(KVT_PTP_V2_MSG_DELAY_REQ, 1, ts(100, 0));
    inject(r, ts(100, 10));
    EXPECT_EQ(s->msgInterval[KVT_PTP_V2_MSG_DELAY_REQ].current, 3);
    EXPECT_EQ(kvt_PtpTimerActive(&s->timers[DELAY_REQ_TIMER]), KVT_TRUE);
    // The master's log interval 3 restarts the Delay_Req timer with 2^3 = 8 seconds.
    EXPECT_EQ(s->timers[DELAY_REQ_TIMER].interval.secondsField.lo, 8u);
    r = delayResp(2, ts(100, 0));
    r.logInterval = -2; /* below the stream's minimum: the minimum */
    sent(KVT_PTP_V2_MSG_DELAY_REQ, 2, ts(100, 0));
    inject(r, ts(100, 10));
    // -2 would ask for a request each quarter of a second, so the interval is clamped to the
    // stream's minimum of 0 and the timer goes back to 1 second.
    EXPECT_EQ(s->msgInterval[KVT_PTP_V2_MSG_DELAY_REQ].current, 0);
    EXPECT_EQ(s->timers[DELAY_REQ_TIMER].interval.secondsField.lo, 1u);
}

/* A late or repeated Sync is not counted as 65534 lost messages. */
TEST_F(PtpSyncDelay, LateAndRepeatedSequenceIdsLoseNothing)
{
    build(KVT_PTP_DELAY_MECHANISM_E2E);
    inject(sync(10, ts(100, 0)), ts(100, 1000));
    inject(sync(10, ts(100, 0)), ts(100, 1000));
    inject(sync(9, ts(100, 0)), ts(100, 1000));
    // Taken modulo 65536, the gap for 9 after 10 is 9 - 10 - 1 = 65534, and for the repeated 10 it
    // is 65535. Both must count as no loss.
    EXPECT_EQ(s->counters.msg[KVT_PTP_V2_MSG_SYNC].lost, 0u);
    inject(sync(13, ts(100, 0)), ts(100, 1000));
    // 11 and 12 are missing: 13 - 10 - 1 = 2. The late 9 must not have moved the reference back,
    // or the count would be 3.
    EXPECT_EQ(s->counters.msg[KVT_PTP_V2_MSG_SYNC].lost, 2u);
}

/* ---- Master side ------------------------------------------------------------------------------------- */

TEST_F(PtpSyncDelay, MasterAnswersDelayReqWithItsReceiveTime)
{
    build(KVT_PTP_DELAY_MECHANISM_E2E, KVT_PTP_STREAM_STATE_MASTER);
    Frame req;
    req.type = KVT_PTP_V2_MSG_DELAY_REQ;
    req.seq = 77;
    req.correction = nsInterval(25);
    req.source = OTHER_MASTER; /* the slave */
    // Drops whatever was sent while the stream was brought to MASTER, so the single frame found
    // below is the answer to this request. The port tests further down do the same.
    g_tx.clear();
    inject(req, ts(300, 123456789));
    EXPECT_EQ(accepted(KVT_PTP_V2_MSG_DELAY_REQ), 1u);
    ASSERT_EQ(g_tx.size(), 1u);
    kvt_PtpV2MsgS out{};
    // The captured frame is decoded with the same unpack function that the receive side uses, so
    // the answer must also be one this code can read.
    ASSERT_EQ(kvt_PtpV2MsgRxUnpack(g_tx[0].data(), static_cast<uint16_t>(g_tx[0].size()), &out), KVT_OK);
    EXPECT_EQ(out.header.messageType, KVT_PTP_V2_MSG_DELAY_RESP);
    EXPECT_EQ(out.header.sequenceId, 77u);
    // The correction of the request is returned in the answer, so the slave can subtract it from
    // T4 - T3.
    EXPECT_EQ(nsOfInterval(out.header.correctionField), 25);
    EXPECT_EQ(nsOf(out.body.resp.timestamp), nsOf(ts(300, 123456789)));
    EXPECT_EQ(kvt_PtpPortIdentityEqual(&out.body.resp.requestingPortIdentity, &OTHER_MASTER), KVT_TRUE);

    /* not MASTER: ignored, nothing sent */
    {
        Lock l(clock);
        kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_LISTENING, s, "TEST");
    }
    req.seq = 78;
    inject(req, ts(300, 0));
    // The count stays at 1 from the first request, and so does the number of sent frames.
    EXPECT_EQ(accepted(KVT_PTP_V2_MSG_DELAY_REQ), 1u);
    EXPECT_EQ(g_tx.size(), 1u);
}

TEST_F(PtpSyncDelay, MasterSendsFollowUpWithTheSyncEgressTime)
{
    build(KVT_PTP_DELAY_MECHANISM_E2E, KVT_PTP_STREAM_STATE_MASTER);
    g_tx.clear();
    {
        Lock l(clock);
        ASSERT_EQ(kvt_PtpTsRecordReserve(s, KVT_PTP_V2_MSG_SYNC, 40), KVT_OK);
        const kvt_TimeStampS egress = ts(400, 987654321);
        // Registering the egress stamp completes the Sync's record and sends the Follow_Up from
        // within this call. No Sync frame is sent here; the reserved record stands for it.
        ASSERT_EQ(kvt_PtpTsRecordRegisterEgress(s, KVT_PTP_V2_MSG_SYNC, 40, &egress), KVT_OK);
    }
    ASSERT_EQ(g_tx.size(), 1u);
    kvt_PtpV2MsgS out{};
    ASSERT_EQ(kvt_PtpV2MsgRxUnpack(g_tx[0].data(), static_cast<uint16_t>(g_tx[0].size()), &out), KVT_OK);
    EXPECT_EQ(out.header.messageType, KVT_PTP_V2_MSG_FOLLOW_UP);
    EXPECT_EQ(out.header.sequenceId, 40u);
    EXPECT_EQ(nsOf(out.body.timestamp), nsOf(ts(400, 987654321)));
}

/* ---- Peer to peer ------------------------------------------------------------------------------------ */

/* Each way a responder may report its turnaround: T1 = 10 s, T4 = 10 s +
 * 3000 ns, turnaround 1000 ns -> peer mean path delay 1000 ns. */
TEST_F(PtpSyncDelay, PeerDelayEachResponseMethod)
{
    build(KVT_PTP_DELAY_MECHANISM_P2P);
    struct Method {
        const char *name;
        bool twoStep;
        kvt_TimeStampS respTs; /* requestReceiptTimestamp */
        int64_t respCorr;
        kvt_TimeStampS fuTs;   /* responseOriginTimestamp */
        int64_t fuCorr;
    };
    // The delay is (T4 - T1 - turnaround) / 2 = (3000 - 1000) / 2 = 1000 in each case. In the last
    // one the turnaround is made up of three parts: T3 - T2 = 300 - 100 = 200, plus the
    // corrections 300 and 500.
    const Method methods[] = {
        {"one-step: turnaround in the Pdelay_Resp correction", false, ts(0, 0), 1000, {}, 0},
        {"two-step resident: turnaround in the Follow_Up correction", true, ts(0, 0), 0, ts(0, 0), 1000},
        {"two-step raw: T2 and T3 reported", true, ts(50, 100), 0, ts(50, 1100), 0},
        {"two-step raw with corrections on both", true, ts(50, 100), 300, ts(50, 300), 500},
    };
    uint16_t seq = 1;
    for (const Method &m : methods) {
        SCOPED_TRACE(m.name);
        {
            Lock l(clock);
            // Each method gives the same result, so the value is zeroed first; otherwise a method
            // that computes nothing would pass on the value left by the one before.
            p->portDS.peerMeanPathDelay = kvt_TimeIntervalT{};
        }
        sent(KVT_PTP_V2_MSG_PDELAY_REQ, seq, ts(10, 0));
        Frame r;
        r.type = KVT_PTP_V2_MSG_PDELAY_RESP;
        r.seq = seq;
        r.flags = m.twoStep ? KVT_PTP_FLAG_TWO_STEP : 0;
        r.body = m.respTs;
        r.correction = nsInterval(m.respCorr);
        r.requesting = p->portDS.portIdentity;
        r.logInterval = 0x7F;
        inject(r, ts(10, 3000));
        // seq starts at 1 and rises by one per method, so it equals the number of responses
        // accepted so far.
        EXPECT_EQ(accepted(KVT_PTP_V2_MSG_PDELAY_RESP), seq);
        if (m.twoStep) {
            EXPECT_EQ(nsOfInterval(p->portDS.peerMeanPathDelay), 0) << "waits for the Follow_Up";
            Frame fu;
            fu.type = KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP;
            fu.seq = seq;
            fu.body = m.fuTs;
            fu.correction = nsInterval(m.fuCorr);
            fu.requesting = p->portDS.portIdentity;
            inject(fu);
        }
        EXPECT_EQ(nsOfInterval(p->portDS.peerMeanPathDelay), 1000);
        ++seq;
    }
    EXPECT_EQ(servoCount(), 0u) << "a peer-delay measurement alone sends no event";

    /* T4 earlier than T1 leaves the value unchanged */
    sent(KVT_PTP_V2_MSG_PDELAY_REQ, 50, ts(10, 5000));
    Frame r;
    r.type = KVT_PTP_V2_MSG_PDELAY_RESP;
    r.seq = 50;
    r.requesting = p->portDS.portIdentity;
    // T4 - T1 is 3000 - 5000 = -2000 ns, which cannot be a round trip. The earlier 1000 has to
    // survive.
    inject(r, ts(10, 3000));
    EXPECT_EQ(nsOfInterval(p->portDS.peerMeanPathDelay), 1000);

    /* a response for another requester is ignored */
    sent(KVT_PTP_V2_MSG_PDELAY_REQ, 51, ts(10, 0));
    r.seq = 51;
    r.requesting.portNumber = 77;
    const uint32_t acc = accepted(KVT_PTP_V2_MSG_PDELAY_RESP);
    inject(r, ts(10, 9000));
    EXPECT_EQ(accepted(KVT_PTP_V2_MSG_PDELAY_RESP), acc);
}

TEST_F(PtpSyncDelay, PeerToPeerSyncUsesThePeerDelay)
{
    build(KVT_PTP_DELAY_MECHANISM_P2P);
    /* before any peer delay: offset not valid */
    inject(sync(1, ts(100, 0)), ts(100, 1600));
    kvt_PtpEventServoDataS e = lastServo();
    EXPECT_EQ(e.tsPairType, KVT_PTP_TS_PAIR_SYNC_P2P);
    EXPECT_EQ(e.offsetFromMasterValid, 0u);
    EXPECT_EQ(e.meanPathDelayValid, 0u);

    sent(KVT_PTP_V2_MSG_PDELAY_REQ, 3, ts(10, 0));
    Frame r;
    r.type = KVT_PTP_V2_MSG_PDELAY_RESP;
    r.seq = 3;
    r.correction = nsInterval(1000);
    r.requesting = p->portDS.portIdentity;
    // (3000 - 0 - 1000) / 2 = 1000 ns of peer delay, stored on the port and used by the Sync that
    // follows.
    inject(r, ts(10, 3000));

    /* two-step master on a P2P port */
    inject(sync(2, ts(0, 0), 0, true), ts(101, 1600));
    inject(followUp(2, ts(101, 0)));
    e = lastServo();
    EXPECT_EQ(e.tsPairType, KVT_PTP_TS_PAIR_SYNC_P2P);
    EXPECT_EQ(e.sequenceId, 2u);
    EXPECT_EQ(e.offsetFromMasterValid, 1u);
    // T2 - T1 is 1600, less the peer delay of 1000. On a P2P port no Delay_Req exchange is needed
    // for a valid offset, and the end-to-end fields stay zero and invalid.
    EXPECT_EQ(nsOf(e.offsetFromMaster), 600);
    EXPECT_EQ(nsOfInterval(e.peerMeanPathDelay), 1000);
    EXPECT_EQ(e.meanPathDelayValid, 0u);
    EXPECT_EQ(nsOf(e.meanPathDelay), 0);
}

/* The responder: a Pdelay_Req is answered (through message issue), and once
 * the Pdelay_Resp's egress stamp is there the Pdelay_Resp_Follow_Up carries
 * what the port's method asks for. T2 = 20 s + 1000 ns, T3 = 20 s + 4000 ns,
 * request correction 70 ns. */
TEST_F(PtpSyncDelay, ResponderFollowUpOfEachMethod)
{
    struct Method {
        uint32_t method;
        int64_t correction;
        kvt_TimeStampS origin;
    };
    // The resident method puts T3 - T2 = 3000 plus the request's 70 into the correction and leaves
    // the time stamp zero. The raw method sends T3 as the time stamp and just the 70 as
    // correction. With PDELAY_METHOD_1_STEP_CORR a frame is still expected, with both fields zero.
    const Method methods[] = {
        {PDELAY_METHOD_2_STEP_RESIDENT, 3000 + 70, ts(0, 0)},
        {PDELAY_METHOD_2_STEP_RAW, 70, ts(20, 4000)},
        {PDELAY_METHOD_1_STEP_CORR, 0, ts(0, 0)},
    };
    build(KVT_PTP_DELAY_MECHANISM_P2P);
    kvt_PtpSyncDelayOpsS seams{};
    seams.issuePeerDelayResp = pdelayRespCapture;
    kvt_PtpSyncDelayOpsSet(&seams);

    Frame req;
    req.type = KVT_PTP_V2_MSG_PDELAY_REQ;
    req.seq = 9;
    req.source = OTHER_MASTER;
    req.correction = nsInterval(70);
    req.logInterval = 0x7F;
    inject(req, ts(20, 1000));
    EXPECT_EQ(accepted(KVT_PTP_V2_MSG_PDELAY_REQ), 1u);
    ASSERT_EQ(g_pdelayRespT2.size(), 1u);
    EXPECT_EQ(nsOf(g_pdelayRespT2[0]), nsOf(ts(20, 1000)));

    uint16_t seq = 9;
    for (const Method &m : methods) {
        SCOPED_TRACE(m.method);
        g_tx.clear();
        {
            Lock l(clock);
            // The method is read from the port's configuration when the follow-up is built, so one
            // port can serve all three cases.
            p->config.pdRespTxMethod = m.method;
            const kvt_TimeStampS t2 = ts(20, 1000);
            const kvt_TimeStampS t3 = ts(20, 4000);
            ASSERT_EQ(kvt_PtpTsRecordReserve(s, KVT_PTP_V2_MSG_PDELAY_RESP, seq), KVT_OK);
            // The ingress half stores T2, the requester and the request's correction in the
            // reserved record. It must be in place before the egress stamp below, which completes
            // the record and sends the Pdelay_Resp_Follow_Up. The requester stored here is the one
            // checked in the reply.
            ASSERT_EQ(kvt_PtpTsRecordRegisterIngress(s, &OTHER_MASTER, KVT_PTP_V2_MSG_PDELAY_RESP, seq, &t2,
                                                     nsInterval(70)),
                      KVT_OK);
            ASSERT_EQ(kvt_PtpTsRecordRegisterEgress(s, KVT_PTP_V2_MSG_PDELAY_RESP, seq, &t3), KVT_OK);
        }
        ASSERT_EQ(g_tx.size(), 1u);
        kvt_PtpV2MsgS out{};
        ASSERT_EQ(kvt_PtpV2MsgRxUnpack(g_tx[0].data(), static_cast<uint16_t>(g_tx[0].size()), &out), KVT_OK);
        EXPECT_EQ(out.header.messageType, KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP);
        EXPECT_EQ(out.header.sequenceId, seq);
        EXPECT_EQ(nsOfInterval(out.header.correctionField), m.correction);
        EXPECT_EQ(nsOf(out.body.resp.timestamp), nsOf(m.origin));
        EXPECT_EQ(kvt_PtpPortIdentityEqual(&out.body.resp.requestingPortIdentity, &OTHER_MASTER), KVT_TRUE);
        ++seq;
    }
}

/* ---- Robustness -------------------------------------------------------------------------------------- */

TEST_F(PtpSyncDelay, RecordsAndHandlesOutOfRangeAreRefused)
{
    build(KVT_PTP_DELAY_MECHANISM_E2E);
    g_tx.clear();
    Lock l(clock);
    kvt_PtpTsRecordS rec{};
    // Message types for which a finished record must lead to no frame and no event. The last one
    // is far beyond the message-type range and would run off a table indexed without a check.
    for (uint32_t type : {4u, 7u, 13u, 0xFFFFFFFFu}) {
        rec.messageType = type;
        kvt_PtpV2HandleTsRecordReady(s, &rec);
    }
    kvt_PtpV2HandleTsRecordReady(s, nullptr);
    kvt_PtpV2HandleTsRecordReady(nullptr, &rec);
    EXPECT_TRUE(g_tx.empty());
    EXPECT_EQ(servoCount(), 0u);
    kvt_PtpStreamS fake{};
    // Handles serve as indexes, so KVT_PTP_MAX_STREAMS is the first one out of range.
    fake.handle = KVT_PTP_MAX_STREAMS;
    EXPECT_EQ(kvt_PtpStreamCalcGet(&fake), nullptr);
    EXPECT_EQ(kvt_PtpStreamCalcGet(nullptr), nullptr);
    /* a handler called without a task message, or for a stream of another port */
    kvt_PtpV2MsgS m{};
    // A return of 0 means that the handler did not accept the frame. Both calls must come back
    // before they touch the missing argument.
    EXPECT_EQ(kvt_PtpV2HandleSync(nullptr, &m, s, p), 0u);
    kvt_PtpTaskMsgS tm{};
    EXPECT_EQ(kvt_PtpV2HandleSync(&tm, &m, s, nullptr), 0u);
    /* an unconvertible correction makes the pair invalid but it is still reported */
    const kvt_TimeStampS t1 = ts(1, 0);
    const kvt_TimeStampS t2 = ts(1, 500);
    const kvt_TimeIntervalT bad = KVT_PTP_TIME_INTERVAL_MAX;
    // Called directly because the receive checks refuse a Sync with this correction, so it could
    // not get here through inject().
    updateOffset(s, &t1, &t2, &bad, 1, &MASTER);
    ASSERT_EQ(servoCount(), 1u);
    EXPECT_EQ(kvt_PtpStreamCalcGet(s)->masterToSlaveValid, 0u);
    // T2 - T1 = 500 with the bad correction left out; the valid flag, not the number, marks the
    // pair as unusable.
    EXPECT_EQ(nsOf(kvt_PtpStreamCalcGet(s)->masterToSlaveDelay), 500);
}

} // namespace

namespace {

/* Every trace line of the road formatted (console and buffer), under the
 * sanitizers: a word that does not match its format would show here. */
class PtpSyncDelayTraced : public PtpSyncDelay {
protected:
    void TearDown() override
    {
        // The trace levels are set per module without a clock, so they would stay raised for later
        // tests. They are lowered before the base TearDown, which keeps its lines out of the
        // output.
        for (kvt_TraceModIdT m : MODS) {
            kvt_TraceLevelSet(m, 0);
            kvt_TraceBufferLevelSet(m, 0);
        }
        PtpSyncDelay::TearDown();
    }
    static constexpr kvt_TraceModIdT MODS[] = {KVT_TRACE_MOD_PTP, KVT_TRACE_MOD_PTP_STATE, KVT_TRACE_MOD_PTP_TS,
                                               KVT_TRACE_MOD_PTP_RX, KVT_TRACE_MOD_PTP_TIMER};
};

TEST_F(PtpSyncDelayTraced, EveryLineFormats)
{
    for (kvt_TraceModIdT m : MODS) {
        kvt_TraceLevelSet(m, 5);
        kvt_TraceBufferLevelSet(m, 5);
    }
    // The capture starts before build() so that the lines of port and stream creation are
    // included. It must be ended by GetCapturedStdout below.
    testing::internal::CaptureStdout();
    build(KVT_PTP_DELAY_MECHANISM_P2P);
    {
        Lock l(clock);
        kvt_PtpV2SetPortState(p, KVT_PTP_PORT_OPER_INITIALIZING);
        kvt_PtpV2PortOncePerSecond(p, nullptr);
        kvt_PtpV2PortOncePerSecond(p, nullptr);
        // Puts the stream back into SLAVE after the port's state change and periodic runs, because
        // a Sync is ignored in other states such as LISTENING.
        kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_SLAVE, s, "TEST");
    }
    sent(KVT_PTP_V2_MSG_PDELAY_REQ, 1, ts(10, 0));
    Frame r;
    r.type = KVT_PTP_V2_MSG_PDELAY_RESP;
    r.seq = 1;
    r.flags = KVT_PTP_FLAG_TWO_STEP;
    r.body = ts(50, 100);
    r.requesting = p->portDS.portIdentity;
    r.logInterval = 2;
    inject(r, ts(10, 3000));
    // The copy keeps the sequenceId and the requester, which the follow-up needs to be matched
    // with its response.
    Frame fu = r;
    fu.type = KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP;
    fu.body = ts(50, 1100);
    inject(fu);
    Frame bad = sync(2, ts(100, 0));
    bad.correction = KVT_PTP_TIME_INTERVAL_MAX;
    inject(bad, ts(100, 10));
    // The one frame in this test whose nanoseconds are out of range, so the "invalid nanoseconds"
    // line looked for below must come from it.
    bad.rawNanoseconds = 0x90000000u;
    inject(bad, ts(100, 10));
    inject(sync(3, ts(100, 0), 0, false), ts(100, 1600));
    Frame req;
    req.type = KVT_PTP_V2_MSG_PDELAY_REQ;
    req.seq = 4;
    req.source = OTHER_MASTER;
    req.logInterval = 1;
    inject(req, ts(20, 1000));
    {
        Lock l(clock);
        const kvt_TimeStampS t2 = ts(20, 1000);
        const kvt_TimeStampS t3 = ts(20, 4000);
        ASSERT_EQ(kvt_PtpTsRecordReserve(s, KVT_PTP_V2_MSG_PDELAY_RESP, 4), KVT_OK);
        kvt_PtpTsRecordRegisterIngress(s, &OTHER_MASTER, KVT_PTP_V2_MSG_PDELAY_RESP, 4, &t2, nsInterval(0));
        kvt_PtpTsRecordRegisterEgress(s, KVT_PTP_V2_MSG_PDELAY_RESP, 4, &t3);
        // Switches the port's data set to E2E so that the direct updateDelay call below runs as on
        // an end-to-end port. Its correction cannot be converted, which produces the "Unable to
        // convert" line.
        p->portDS.delayMechanism = KVT_PTP_DELAY_MECHANISM_E2E;
        const kvt_TimeStampS t4 = ts(100, 1000);
        const kvt_TimeIntervalT bad2 = KVT_PTP_TIME_INTERVAL_MIN;
        updateDelay(s, &t3, &t4, &bad2, 5, &MASTER);
        kvt_PtpV2SetPortState(p, KVT_PTP_PORT_OPER_FAULTY);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // With this environment variable set, the captured trace is shown on stderr, since it no
    // longer reaches stdout.
    if (getenv("KVT_TEST_SHOW_TRACE") != nullptr)
        fputs(out.c_str(), stderr);
    EXPECT_NE(out.find("Received SYNC event"), std::string::npos);
    EXPECT_NE(out.find("peerMeanPathDelay (NS)"), std::string::npos);
    EXPECT_NE(out.find("Ignored SYNC with invalid correctionField"), std::string::npos);
    EXPECT_NE(out.find("invalid nanoseconds"), std::string::npos);
    EXPECT_NE(out.find("state change from"), std::string::npos);
    EXPECT_NE(out.find("Unable to convert correctionField"), std::string::npos);
    // One event from the good Sync with sequenceId 3 and one from the direct updateDelay call; the
    // two bad Syncs and the peer-delay exchange add none.
    EXPECT_EQ(servoCount(), 2u);
}

} // namespace
