/* Stream internals: lookup by address, sequenceId accounting, interval
 * changes, granted intervals, the receive-rate window, the time-stamp log
 * and TLV setters, and the stream-state decisions with their reasons. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kvt_PtpStreamInt.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpSyncDelay.h"
#include "kvt_TestPtpPort.h"
#include "kvt_TestPtpRx.h"

namespace {

// Drives the stream code by writing the fields of live streams directly, calling one internal
// function and checking the fields, counters, events or callbacks that result. The tests are
// mostly tables whose rows share one stream, so what a row needs is set again before the call
// unless the table relies on the row before it. Ports and streams are made through the fixture,
// and the clock mutex is then taken around the direct field writes and the internal calls.
class PtpStreamInt : public kvt_TestPtpClockFixture {
protected:
    // Makes the stream and resolves its handle to the internal record, which the tests read and
    // write without going through a getter. With the defaults the stream is multicast and follows
    // the best-master choice.
    kvt_PtpStreamS *mk(kvt_PtpPortHandleT ph, uint8_t host, kvt_BooleanE unicast = KVT_FALSE,
                       kvt_PtpStreamModeE mode = KVT_PTP_STREAM_MODE_USE_BMC)
    {
        kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph, host);
        sc.unicast = unicast;
        sc.mode = mode;
        return stream(streamCreate(sc));
    }
    void activate(kvt_PtpPortHandleT ph)
    {
        // The state is written straight into the port under the clock mutex, so the port counts as
        // active without any bring-up being run.
        Lock l(clock);
        port(ph)->operState = KVT_PTP_PORT_OPER_ACTIVE;
    }
    static kvt_PtpV2MsgS msgOf(uint32_t type, uint16_t seq)
    {
        // Value initialisation zeroes every other field, so the result of a check can depend on
        // the type and the sequenceId alone.
        kvt_PtpV2MsgS m{};
        m.header.messageType = static_cast<uint8_t>(type);
        m.header.sequenceId = seq;
        return m;
    }
    static const char *lastReason(const kvt_PtpStreamS *s)
    {
        // The index names the newest entry, not the next free one, and is reduced by the ring
        // length before use. A null reason becomes an empty string, so callers can compare it as
        // text.
        const char *r = s->stateHistory[s->stateHistoryIndex % KVT_PTP_STREAM_STATE_HISTORY_LEN].reason;
        return r != nullptr ? r : "";
    }
};

/* ---- Lookup ----------------------------------------------------------------------------------------- */

TEST_F(PtpStreamInt, LookupByAddressTable)
{
    const kvt_PtpPortHandleT p0 = portCreate(1);
    kvt_PtpPortCreateS twin = kvt_TestPortRecord(1); /* same local address as port 0 */
    // The handle starts at a value no stream or port is expected to have. It is used further down
    // only when the creation succeeded.
    kvt_PtpPortHandleT p1 = 0xFFFFFFFFu;
    // The port code may refuse a second port on the same local address, and both outcomes are
    // accepted. The rows that need the twin are added only if it exists.
    const bool twinMade = kvt_PtpPortCreate(&twin, &p1) == KVT_OK;
    const kvt_PtpPortHandleT p2 = portCreate(2);
    kvt_PtpStreamS *s0 = mk(p0, 10);
    kvt_PtpStreamS *s2 = mk(p2, 30);
    kvt_PtpStreamS *s1 = twinMade ? mk(p1, 20) : nullptr;
    struct Row {
        const char *name;
        kvt_PtpPortHandleT from;
        kvt_PtpPortAddressS addr;
        kvt_PtpStreamS *port;   /* kvt_PtpPortStreamFindByAddr */
        kvt_PtpStreamS *clock;  /* kvt_PtpClockStreamFindByAddr */
    };
    // Each row holds two answers for one address. The port lookup sees the streams of the given
    // port, while the clock lookup also reaches streams of other ports that share its local
    // address. That is why host 30 on port 2 is hidden from port 0 in both columns. The protocol
    // is part of the key: the same four octets marked as IPv6 match nothing.
    std::vector<Row> rows = {
        {"own stream", p0, kvt_TestIpv4(10, 0, 1, 10), s0, s0},
        {"stream of a port with another local address", p0, kvt_TestIpv4(10, 0, 1, 30), nullptr, nullptr},
        {"nobody's address", p0, kvt_TestIpv4(10, 9, 9, 9), nullptr, nullptr},
        {"same address, other protocol", p0, kvt_PtpPortAddressS{KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6, 4, {10, 0, 1, 10}},
         nullptr, nullptr},
        {"from the other port", p2, kvt_TestIpv4(10, 0, 1, 30), s2, s2},
    };
    // These two rows tell the lookups apart: for host 20 asked from port 0, the port lookup gives
    // null and the clock lookup gives s1. Without the twin, p1 is no valid handle and s1 is null,
    // so the rows would have no meaning.
    if (twinMade) {
        rows.push_back({"stream of the port with the same local address", p0, kvt_TestIpv4(10, 0, 1, 20), nullptr, s1});
        rows.push_back({"and back", p1, kvt_TestIpv4(10, 0, 1, 10), nullptr, s0});
    }
    Lock l(clock);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(kvt_PtpPortStreamFindByAddr(port(r.from), &r.addr), r.port);
        EXPECT_EQ(kvt_PtpClockStreamFindByAddr(port(r.from), &r.addr), r.clock);
    }
    // A missing port or a missing address gives null, the same answer as an address that is not
    // found.
    EXPECT_EQ(kvt_PtpClockStreamFindByAddr(nullptr, &rows[0].addr), nullptr);
    EXPECT_EQ(kvt_PtpClockStreamFindByAddr(port(p0), nullptr), nullptr);
}

/* Many streams on one port: each address finds its stream (through the
 * port's index), also after streams come and go; an address that two
 * streams share finds the first of the list (the newest), then the other
 * once that one is gone; a deleted stream's address finds nothing. */
TEST_F(PtpStreamInt, LookupByAddressFollowsStreamsThatComeAndGo)
{
    const kvt_PtpPortHandleT ph = portCreate(1);
    // Hosts 1 to 60 are used, so host 61 is an address that is certain to be absent, and
    // handles[host - 1] belongs to the given host.
    constexpr uint8_t N = 60;
    std::vector<kvt_PtpStreamHandleT> handles;
    for (uint8_t host = 1; host <= N; ++host) {
        kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph, host);
        sc.unicast = KVT_TRUE;
        handles.push_back(streamCreate(sc));
    }
    // The mutex is taken for one lookup at a time, so the creations and deletions between lookups
    // run without the test holding it.
    auto find = [&](uint8_t host) {
        const kvt_PtpPortAddressS a = kvt_TestIpv4(10, 0, 1, host);
        Lock l(clock);
        return kvt_PtpPortStreamFindByAddr(port(ph), &a);
    };
    for (uint8_t host = 1; host <= N; ++host)
        EXPECT_EQ(find(host), stream(handles[host - 1u])) << int(host);
    EXPECT_EQ(find(N + 1), nullptr);

    /* Every third one goes; the rest still find theirs. */
    for (uint8_t host = 3; host <= N; host += 3)
        ASSERT_EQ(kvt_PtpStreamDelete(handles[host - 1u], nullptr), KVT_OK);
    // Twenty of the sixty streams are gone now. The conditional keeps a deleted handle from being
    // resolved: for host 6 null is expected outright, for host 7 the stream of handles[6].
    for (uint8_t host = 1; host <= N; ++host)
        EXPECT_EQ(find(host), host % 3 == 0 ? nullptr : stream(handles[host - 1u])) << int(host);

    /* A second stream on an address in use, if the port takes one. */
    kvt_PtpStreamCreateS twin = kvt_TestStreamRecord(ph, 5);
    twin.unicast = KVT_TRUE;
    // If the port refuses a second stream on host 5, the block below is skipped and the lookup
    // after it still has to find the first stream.
    kvt_PtpStreamHandleT twinHandle = 0xFFFFFFFFu;
    if (kvt_PtpStreamCreate(&twin, &twinHandle) == KVT_OK) {
        EXPECT_EQ(find(5), stream(twinHandle)) << "the newest is first in the list";
        ASSERT_EQ(kvt_PtpStreamDelete(twinHandle, nullptr), KVT_OK);
    }
    // Host 5 belongs to handles[4]. Once the newer twin is deleted, the older stream has to come
    // back into view, so removing one entry must not drop the whole address from the index.
    EXPECT_EQ(find(5), stream(handles[4]));
    /* A new stream on a freed address is found. */
    kvt_PtpStreamCreateS again = kvt_TestStreamRecord(ph, 9);
    again.unicast = KVT_TRUE;
    // Host 9 was among the deleted ones. The new handle is kept and compared, because handles[8]
    // still names the deleted stream.
    const kvt_PtpStreamHandleT h9 = streamCreate(again);
    EXPECT_EQ(find(9), stream(h9));
}

/* ---- Sequence ids ------------------------------------------------------------------------------------ */

TEST_F(PtpStreamInt, SequenceIdTable)
{
    const kvt_PtpPortHandleT ph = portCreate(1);
    kvt_PtpStreamS *mc = mk(ph, 1);
    kvt_PtpStreamS *uc = mk(ph, 2, KVT_TRUE);
    struct Row {
        const char *name;
        kvt_PtpStreamS *s;
        kvt_PtpStreamStateE state;
        uint32_t type;
        std::vector<uint16_t> seqs;
        uint32_t lost;
        bool tracked;  /* a last sequenceId is kept */
        uint16_t last; /* and it is this one */
    };
    // The loss is the step between two ids less one, taken modulo 65536: 10 to 12 loses one, 1 to
    // 5 loses three, and 0xFFFF to 1 is a step of two and loses one. In 100, 99, 101 the late 99
    // is a step of 65535, which must not count and must not become the last id either. If it did,
    // 101 would be two steps on and one message would be reported lost.
    const std::vector<Row> rows = {
        {"multicast SLAVE Sync 10, 12", mc, KVT_PTP_STREAM_STATE_SLAVE, KVT_PTP_V2_MSG_SYNC, {10, 12}, 1, true, 12},
        {"multicast LISTENING counts nothing", mc, KVT_PTP_STREAM_STATE_LISTENING, KVT_PTP_V2_MSG_FOLLOW_UP, {10, 12}, 0,
         false, 0},
        {"multicast Delay_Req is not tracked", mc, KVT_PTP_STREAM_STATE_SLAVE, KVT_PTP_V2_MSG_DELAY_REQ, {1, 9}, 0, false, 0},
        {"late message is not 65534 lost", mc, KVT_PTP_STREAM_STATE_SLAVE, KVT_PTP_V2_MSG_ANNOUNCE, {100, 99, 101}, 0,
         true, 101},
        {"duplicate", mc, KVT_PTP_STREAM_STATE_UNCALIBRATED, KVT_PTP_V2_MSG_DELAY_RESP, {7, 7, 7, 8}, 0, true, 8},
        {"wrap 0xFFFF -> 1", mc, KVT_PTP_STREAM_STATE_SLAVE, KVT_PTP_V2_MSG_SYNC, {0xFFFF, 1}, 1, true, 1},
        {"unicast PRE_MASTER Delay_Req", uc, KVT_PTP_STREAM_STATE_PRE_MASTER, KVT_PTP_V2_MSG_DELAY_REQ, {1, 5}, 3, true, 5},
        {"unicast PASSIVE", uc, KVT_PTP_STREAM_STATE_PASSIVE, KVT_PTP_V2_MSG_SYNC, {1, 5}, 0, false, 0},
        {"unicast Pdelay_Req never", uc, KVT_PTP_STREAM_STATE_MASTER, KVT_PTP_V2_MSG_PDELAY_REQ, {1, 5}, 0, false, 0},
    };
    Lock l(clock);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        r.s->state = r.state;
        // Clearing the record also clears the valid flag, so the first id of a row sets the
        // starting point and counts no loss. Otherwise the wrap row would be measured from the 12
        // that the first Sync row left on the same stream.
        r.s->msgInterval[r.type] = kvt_PtpStreamMsgIntervalS{};
        r.s->counters.msg[r.type].lost = 0;
        for (uint16_t q : r.seqs) {
            const kvt_PtpV2MsgS m = msgOf(r.type, q);
            kvt_PtpStreamSeqIdCheck(r.s, &m);
        }
        EXPECT_EQ(r.s->counters.msg[r.type].lost, r.lost);
        EXPECT_EQ(r.s->msgInterval[r.type].lastRxSequenceIdValid == KVT_TRUE, r.tracked);
        // When nothing is tracked the stored id has no meaning, so it is compared only where the
        // row says that one is kept.
        if (r.tracked) {
            EXPECT_EQ(r.s->msgInterval[r.type].lastRxSequenceId, r.last);
        }
    }
    // The type is used as an index into per-type arrays, so 14 must be turned away before any
    // access. These last three calls have no result to compare; they have to return without a
    // fault.
    const kvt_PtpV2MsgS bad = msgOf(14, 1); /* out of range: ignored */
    kvt_PtpStreamSeqIdCheck(mc, &bad);
    kvt_PtpStreamSeqIdCheck(nullptr, &bad);
    kvt_PtpStreamSeqIdCheck(mc, nullptr);
}

/* ---- Intervals --------------------------------------------------------------------------------------- */

TEST_F(PtpStreamInt, IntervalChangeTable)
{
    const kvt_PtpPortHandleT ph = portCreate(1);
    kvt_PtpStreamS *s = mk(ph, 1);
    struct Row {
        uint32_t type;
        int8_t interval;
        bool event;
        int8_t prev;
    };
    // The rows build on each other, since an event depends on the interval reported before for the
    // same type. The Sync sequence 0, 0, -3, -3 therefore gives one event, at the first -3, with 0
    // as the previous interval. The first Delay_Resp and Announce rows show that the types are
    // kept apart.
    const Row rows[] = {
        {KVT_PTP_V2_MSG_SYNC, 0, false, 0},     /* first report */
        {KVT_PTP_V2_MSG_SYNC, 0, false, 0},     /* same */
        {KVT_PTP_V2_MSG_SYNC, -3, true, 0},     /* change */
        {KVT_PTP_V2_MSG_SYNC, -3, false, 0},
        {KVT_PTP_V2_MSG_DELAY_RESP, 2, false, 0}, /* first of its type */
        {KVT_PTP_V2_MSG_DELAY_RESP, 1, true, 2},
        {KVT_PTP_V2_MSG_ANNOUNCE, 1, false, 0},
        {KVT_PTP_V2_MSG_ANNOUNCE, 3, true, 1},
        {14, 5, false, 0},                      /* no such type */
        {200, 5, false, 0},
    };
    {
        // Every type is set to the "none" value, so the first row of a type is a first report
        // whatever creating the stream has left there.
        Lock l(clock);
        for (auto &mi : s->msgInterval)
            mi.reported = KVT_PTP_LOG_INTERVAL_NONE;
    }
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type * 1000 + static_cast<uint32_t>(r.interval + 128));
        // The event store is shared and keeps its earlier entries, so the test compares the count
        // before and after the call instead of expecting a total.
        const size_t before = kvt_TestEvents::instance().of(KVT_PTP_EVENT_MSG_INTERVAL).size();
        {
            Lock l(clock);
            kvt_PtpStreamIntervalUpdate(s, r.type, r.interval);
        }
        const auto evs = kvt_TestEvents::instance().of(KVT_PTP_EVENT_MSG_INTERVAL);
        // This has to stop the test on a mismatch, because the lines below read the last event and
        // that must be the one this row raised.
        ASSERT_EQ(evs.size() - before, r.event ? 1u : 0u);
        if (r.event) {
            EXPECT_EQ(evs.back().value, r.type);
            EXPECT_EQ(evs.back().prevInterval, r.prev);
            EXPECT_EQ(evs.back().newInterval, r.interval);
        }
        // Types 14 and 200 lie outside the array, so there is no stored interval to read for them.
        if (r.type < KVT_PTP_NUM_MSG_TYPES) {
            EXPECT_EQ(s->msgInterval[r.type].reported, r.interval);
        }
    }
}

TEST_F(PtpStreamInt, GrantedIntervalTable)
{
    const kvt_PtpPortHandleT ph = portCreate(1);
    kvt_PtpStreamS *s = mk(ph, 1);
    Lock l(clock);
    // The function hands back the stream it was given, and a negative exponent is stored as it is:
    // -4 means one message every 1/16 second.
    EXPECT_EQ(kvt_PtpStreamGrantedIntervalSet(s, KVT_PTP_V2_MSG_SYNC, -4), s);
    EXPECT_EQ(s->config.logSyncInterval, -4);
    // A grant for a response type governs how often this side may send the matching request. The
    // value therefore lands in the Pdelay_Req setting and in the current interval of Pdelay_Req,
    // not under the response type.
    kvt_PtpStreamGrantedIntervalSet(s, KVT_PTP_V2_MSG_PDELAY_RESP, -2);
    EXPECT_EQ(s->config.logMinPdelayReqInterval, -2);
    EXPECT_EQ(s->msgInterval[KVT_PTP_V2_MSG_PDELAY_REQ].current, -2);
    // The same redirection applies to the Delay pair: -1 granted for Delay_Resp becomes the
    // Delay_Req interval, two requests a second.
    kvt_PtpStreamGrantedIntervalSet(s, KVT_PTP_V2_MSG_DELAY_RESP, -1);
    EXPECT_EQ(s->config.logMinDelayReqInterval, -1);
    EXPECT_EQ(s->msgInterval[KVT_PTP_V2_MSG_DELAY_REQ].current, -1);
    kvt_PtpStreamGrantedIntervalSet(s, KVT_PTP_V2_MSG_ANNOUNCE, 2);
    EXPECT_EQ(s->config.logAnnounceInterval, 2);
    // The whole configuration is kept for comparison, because a grant for Follow_Up or for the
    // unknown type 99 must change no field at all, whichever one a wrong mapping might hit.
    const kvt_PtpStreamCreateS before = s->config;
    kvt_PtpStreamGrantedIntervalSet(s, KVT_PTP_V2_MSG_FOLLOW_UP, 5);
    kvt_PtpStreamGrantedIntervalSet(s, 99, 5);
    EXPECT_EQ(memcmp(&before, &s->config, sizeof before), 0);
    // A null stream comes straight back as null.
    EXPECT_EQ(kvt_PtpStreamGrantedIntervalSet(nullptr, 0, 0), nullptr);
}

/* ---- Receive-rate window --------------------------------------------------------------------------- */

TEST_F(PtpStreamInt, RxRateWindowTable)
{
    const kvt_PtpPortHandleT ph = portCreate(1);
    kvt_PtpStreamS *s = mk(ph, 1);
    struct Row {
        const char *name;
        kvt_PtpStreamStateE state;
        uint32_t syncs;
        uint32_t announces;
        size_t events; /* event 11 after 8 seconds */
    };
    // The window is eight seconds and the limit is half of what is expected. At 2^-4 s that is 16
    // Sync a second, 128 in a window, so 64 is just enough and 60 is too few. An Announce interval
    // of 1 means one every two seconds, four in a window, so none at all is too few.
    const Row rows[] = {
        {"60 Sync at 2^-4 s: below 128/2", KVT_PTP_STREAM_STATE_SLAVE, 60, 4, 1},
        {"64 Sync at 2^-4 s: enough", KVT_PTP_STREAM_STATE_SLAVE, 64, 4, 0},
        {"no Announce", KVT_PTP_STREAM_STATE_SLAVE, 64, 0, 1},
        {"MASTER: no window", KVT_PTP_STREAM_STATE_MASTER, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const size_t before = kvt_TestEvents::instance().all().size();
        size_t rate = 0;
        {
            Lock l(clock);
            s->state = r.state;
            s->config.logSyncInterval = -4;
            s->config.logAnnounceInterval = 1;
            s->msgInterval[KVT_PTP_V2_MSG_DELAY_REQ].current = -10; /* 8192 expected: but window counts below */
            // Delay_Resp gets far more than the 8192 expected, so it cannot raise the event, and
            // the outcome of a row rests on Sync and Announce.
            s->windowRxCount[KVT_PTP_V2_MSG_DELAY_RESP] = 100000;
            s->windowRxCount[KVT_PTP_V2_MSG_SYNC] = r.syncs;
            s->windowRxCount[KVT_PTP_V2_MSG_ANNOUNCE] = r.announces;
            for (int sec = 0; sec < 7; sec++)
                EXPECT_EQ(kvt_PtpStreamRxRateCheck(s), KVT_OK);
        }
        for (const auto &e : kvt_TestEvents::instance().all())
            rate += e.id == KVT_PTP_EVENT_RX_RATE_LOW ? 1 : 0;
        // Events add up over the rows, so the count after seven calls is the base and the
        // difference shows what the eighth call alone raised. Eight calls per row also use up one
        // whole window, so the next row starts with a new one.
        const size_t after7 = rate;
        {
            Lock l(clock);
            kvt_PtpStreamRxRateCheck(s); /* the eighth second */
        }
        rate = 0;
        for (const auto &e : kvt_TestEvents::instance().all())
            rate += e.id == KVT_PTP_EVENT_RX_RATE_LOW ? 1 : 0;
        EXPECT_EQ(rate - after7, r.events);
        (void)before;
        if (r.state == KVT_PTP_STREAM_STATE_SLAVE) {
            EXPECT_EQ(s->windowRxCount[KVT_PTP_V2_MSG_SYNC], 0u); /* new window */
        }
    }
}

/* ---- Time-stamp log and TLV setters ----------------------------------------------------------------- */

std::vector<kvt_PtpTsLogRecordS> &logged()
{
    // The log callback is a plain function pointer and cannot carry state, so the records go to
    // one store that outlives a single test. It has to be cleared before its size is checked.
    static std::vector<kvt_PtpTsLogRecordS> v;
    return v;
}
// Runs inside kvt_PtpStreamTsCallbackInvoke while the test holds the clock mutex. The record is
// copied, so nothing depends on how long the pointer stays valid.
void logRecord(const kvt_PtpTsLogRecordS *r) { logged().push_back(*r); }

TEST_F(PtpStreamInt, TimeStampLog)
{
    const kvt_PtpPortHandleT ph = portCreate(1);
    kvt_PtpStreamS *s = mk(ph, 1);
    kvt_PtpTsLogConfigS cfg{};
    EXPECT_EQ(kvt_PtpTsLogConfigStructInit(nullptr), KVT_INVALID_POINTER);
    // The defaults give a duration but no callback, which is why the same structure is refused
    // below until a callback is filled in.
    ASSERT_EQ(kvt_PtpTsLogConfigStructInit(&cfg), KVT_OK);
    EXPECT_EQ(cfg.durationSec, KVT_PTP_TS_LOG_FOREVER);
    EXPECT_EQ(kvt_PtpTsLogConfigSet(s->handle, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpTsLogConfigSet(s->handle, &cfg), KVT_INVALID_POINTER); /* no callback */
    EXPECT_EQ(kvt_PtpTsLogConfigSet(127, &cfg), KVT_PARAMETER_INVALID);      /* no stream */
    cfg.durationSec = 5;
    cfg.callback = logRecord;
    ASSERT_EQ(kvt_PtpTsLogConfigSet(s->handle, &cfg), KVT_OK);
    logged().clear();
    // The values differ from field to field, so a swap of transmit and receive times or of seconds
    // and nanoseconds would show in the checks below.
    kvt_PtpEventServoDataS servo{};
    servo.tsPairType = 1; /* a Delay pair */
    servo.sequenceId = 77;
    servo.txTs.secondsField.lo = 100;
    servo.txTs.nanosecondsField = 5;
    servo.rxTs.secondsField.lo = 101;
    servo.rxTs.nanosecondsField = 6;
    {
        Lock l(clock);
        EXPECT_EQ(s->tsLogDurationSec, 5); /* counted down by the ONE_SEC timer */
        kvt_PtpStreamTsCallbackInvoke(s, &servo);
        // Invoking the callback does not use up the duration; zero in this field is what silences
        // it. Of the two calls, the first therefore logs and the second does not.
        s->tsLogDurationSec = 0; /* the timer's last second */
        kvt_PtpStreamTsCallbackInvoke(s, &servo);
    }
    ASSERT_EQ(logged().size(), 1u);
    // The flag is the reverse of the pair type: type 1 is logged with syncPair 0, and type 0
    // further down with syncPair 1.
    EXPECT_EQ(logged()[0].syncPair, 0);
    EXPECT_EQ(logged()[0].sequenceId, 77);
    EXPECT_EQ(logged()[0].streamHandle, s->handle);
    EXPECT_EQ(logged()[0].txTsSeconds.lo, 100u);
    EXPECT_EQ(logged()[0].txTsNanoseconds, 5u);
    EXPECT_EQ(logged()[0].rxTsSeconds.lo, 101u);
    EXPECT_EQ(logged()[0].rxTsNanoseconds, 6u);

    cfg.durationSec = KVT_PTP_TS_LOG_FOREVER;
    ASSERT_EQ(kvt_PtpTsLogConfigSet(s->handle, &cfg), KVT_OK);
    // "Forever" is kept as a negative number, which cannot be mistaken for the zero that stops the
    // log.
    EXPECT_LT(s->tsLogDurationSec, 0); /* never counted down */
    servo.tsPairType = 0;
    {
        Lock l(clock);
        kvt_PtpStreamTsCallbackInvoke(s, &servo);
    }
    ASSERT_EQ(logged().size(), 2u);
    EXPECT_EQ(logged()[1].syncPair, 1);
    // The callback stays set here, so the log has to stop because of the zero duration alone.
    cfg.durationSec = 0; /* stop */
    ASSERT_EQ(kvt_PtpTsLogConfigSet(s->handle, &cfg), KVT_OK);
    EXPECT_EQ(s->tsLogDurationSec, 0);
    Lock l(clock);
    kvt_PtpStreamTsCallbackInvoke(s, &servo);
    EXPECT_EQ(logged().size(), 2u);
}

TEST_F(PtpStreamInt, TlvSettersTable)
{
    const kvt_PtpPortHandleT ph = portCreate(1);
    kvt_PtpStreamS *s = mk(ph, 1);
    struct Row {
        uint32_t a, b;
        kvt_StatusE status;
    };
    // Both setters get the same pair, so one row checks four flags. The numbers are strict
    // booleans: 2 is refused in either position instead of being taken as true. Rows 1, 0 and 0, 1
    // would show two flags being swapped.
    for (const Row r : {Row{1, 0, KVT_OK}, Row{0, 1, KVT_OK}, Row{2, 0, KVT_PARAMETER_INVALID},
                        Row{0, 2, KVT_PARAMETER_INVALID}}) {
        SCOPED_TRACE(r.a * 10 + r.b);
        EXPECT_EQ(kvt_PtpStreamProfileTlvRequiredSet(s->handle, r.a, r.b), r.status);
        EXPECT_EQ(kvt_PtpStreamTlvAppendProcessSet(s->handle, r.a, r.b), r.status);
        if (r.status == KVT_OK) {
            EXPECT_EQ(s->config.altTimeOffsetTlvRequired, r.a ? KVT_TRUE : KVT_FALSE);
            EXPECT_EQ(s->config.altTimeOffsetTlvAppend, r.b ? KVT_TRUE : KVT_FALSE);
            EXPECT_EQ(s->config.tlvAppend, r.a ? KVT_TRUE : KVT_FALSE);
            EXPECT_EQ(s->config.tlvProcess, r.b ? KVT_TRUE : KVT_FALSE);
        }
    }
    EXPECT_EQ(kvt_PtpStreamTlvAppendProcessSet(127, 0, 0), KVT_PARAMETER_INVALID);
}

/* ---- Stream-state decisions ------------------------------------------------------------------------- */

TEST_F(PtpStreamInt, StateDecisionTable)
{
    const kvt_PtpPortHandleT p1 = portCreate(1);
    const kvt_PtpPortHandleT p2 = portCreate(2);
    activate(p1);
    activate(p2);
    kvt_PtpStreamS *a = mk(p1, 1);
    // The two fixed modes sit beside the stream that follows the best-master choice, because the
    // same decision ends differently for them. M1 with a local source takes the free stream to
    // PRE_MASTER but the slave-only one to LISTENING.
    kvt_PtpStreamS *mo = mk(p1, 2, KVT_FALSE, KVT_PTP_STREAM_MODE_MASTER_ONLY);
    kvt_PtpStreamS *so = mk(p1, 3, KVT_FALSE, KVT_PTP_STREAM_MODE_SLAVE_ONLY);
    kvt_PtpStreamS *b = mk(p2, 4);
    struct Row {
        const char *name;
        kvt_PtpStreamS *s;
        kvt_PtpStreamStateE from;
        std::function<void(kvt_PtpStreamS *, kvt_PtpStreamS *)> decide;
        kvt_PtpStreamS *best;
        kvt_PtpGmSourceE gmSource;
        uint16_t farPort; /* far end: this clock's port farPort (0: a foreign clock) */
        kvt_PtpStreamStateE to;
        const char *reason;
    };
    const auto S0 = kvt_PtpStreamStateToS0;
    const auto M1 = kvt_PtpStreamStateToM1;
    // M2 takes no best stream, so it is wrapped to fit the signature the table uses for all four
    // decisions.
    const auto M2 = [](kvt_PtpStreamS *s, kvt_PtpStreamS *) { kvt_PtpStreamStateToM2(s); };
    const auto M3 = kvt_PtpStreamStateToM3;
    // Several rows end in the same state by different paths, so the reason is what tells them
    // apart. In the loop rows the far end carries this clock's own identity, and the port numbers
    // decide: port 1 seen on port 2 gives PASSIVE, while port 2 seen on port 1 goes on to
    // PRE_MASTER. One of two looped ports thus gives way, not both.
    const std::vector<Row> rows = {
        {"S0 best", a, KVT_PTP_STREAM_STATE_LISTENING, S0, a, KVT_PTP_GM_SOURCE_LOCAL_STREAM, 0,
         KVT_PTP_STREAM_STATE_UNCALIBRATED, "S0_BEST"},
        {"S0 not best, not qualified", a, KVT_PTP_STREAM_STATE_PASSIVE, S0, b, KVT_PTP_GM_SOURCE_LOCAL_STREAM, 0,
         KVT_PTP_STREAM_STATE_LISTENING, "S0_NOT_BEST_NOT_QUAL"},
        {"S0 master-only", mo, KVT_PTP_STREAM_STATE_LISTENING, S0, a, KVT_PTP_GM_SOURCE_LOCAL_STREAM, 0,
         KVT_PTP_STREAM_STATE_PRE_MASTER, "S0_MO"},
        {"M1 local source", a, KVT_PTP_STREAM_STATE_LISTENING, M1, nullptr, KVT_PTP_GM_SOURCE_LOCAL_CLOCK, 0,
         KVT_PTP_STREAM_STATE_PRE_MASTER, "M1_LOCAL"},
        {"M1 source is a stream", a, KVT_PTP_STREAM_STATE_LISTENING, M1, nullptr, KVT_PTP_GM_SOURCE_LOCAL_STREAM, 0,
         KVT_PTP_STREAM_STATE_PASSIVE, "M1_OTHER"},
        {"M1 slave-only", so, KVT_PTP_STREAM_STATE_PASSIVE, M1, nullptr, KVT_PTP_GM_SOURCE_LOCAL_CLOCK, 0,
         KVT_PTP_STREAM_STATE_LISTENING, "M1_SO"},
        {"M2 multicast", a, KVT_PTP_STREAM_STATE_LISTENING, M2, nullptr, KVT_PTP_GM_SOURCE_LOCAL_CLOCK, 0,
         KVT_PTP_STREAM_STATE_PRE_MASTER, "M2_MASTER"},
        {"M2 far end port 1 seen on port 2", b, KVT_PTP_STREAM_STATE_LISTENING, M2, nullptr,
         KVT_PTP_GM_SOURCE_LOCAL_CLOCK, 1, KVT_PTP_STREAM_STATE_PASSIVE, "M2_LOOPBACK"},
        {"M2 far end port 2 seen on port 1", a, KVT_PTP_STREAM_STATE_LISTENING, M2, nullptr,
         KVT_PTP_GM_SOURCE_LOCAL_CLOCK, 2, KVT_PTP_STREAM_STATE_PRE_MASTER, "M2_MASTER"},
        {"M2 slave-only", so, KVT_PTP_STREAM_STATE_PASSIVE, M2, nullptr, KVT_PTP_GM_SOURCE_LOCAL_CLOCK, 0,
         KVT_PTP_STREAM_STATE_LISTENING, "M2_SO_OR_UNG"},
        {"M3 best", a, KVT_PTP_STREAM_STATE_LISTENING, M3, a, KVT_PTP_GM_SOURCE_LOCAL_STREAM, 0,
         KVT_PTP_STREAM_STATE_UNCALIBRATED, "S1M3_SLAVE"},
        {"M3 slave-only best", so, KVT_PTP_STREAM_STATE_LISTENING, M3, so, KVT_PTP_GM_SOURCE_LOCAL_STREAM, 0,
         KVT_PTP_STREAM_STATE_UNCALIBRATED, "S1M3_SO_BEST"},
        {"M3 slave-only not best", so, KVT_PTP_STREAM_STATE_PASSIVE, M3, a, KVT_PTP_GM_SOURCE_LOCAL_STREAM, 0,
         KVT_PTP_STREAM_STATE_UNCALIBRATED, "S1M3_SO_MONITOR"},
        {"M3 other stream", b, KVT_PTP_STREAM_STATE_LISTENING, M3, a, KVT_PTP_GM_SOURCE_LOCAL_STREAM, 0,
         KVT_PTP_STREAM_STATE_PRE_MASTER, "S1M3_MASTER"},
        {"M3 loop", b, KVT_PTP_STREAM_STATE_LISTENING, M3, a, KVT_PTP_GM_SOURCE_LOCAL_STREAM, 1,
         KVT_PTP_STREAM_STATE_PASSIVE, "S1M3_LOOP_PASSIVE"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Lock l(clock);
        r.s->state = r.from;
        clock->gmSource = r.gmSource;
        // Streams are used by several rows, so a far end set by a loop row must be wiped. The
        // zeroed identity that remains counts as a foreign clock.
        r.s->farEndPortIdentity = kvt_PtpPortIdentityS{};
        if (r.farPort != 0) {
            memcpy(r.s->farEndPortIdentity.clockIdentity, clock->defaultDS.clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
            r.s->farEndPortIdentity.portNumber = r.farPort;
        }
        r.decide(r.s, r.best);
        EXPECT_EQ(r.s->state, r.to) << kvt_PtpStreamStateToStr(r.s->state);
        EXPECT_STREQ(lastReason(r.s), r.reason);
        /* Asked again in the state reached: nothing changes. */
        const uint32_t changes = r.s->stateChangeCount;
        // A stream that went to UNCALIBRATED without being the best, as in the slave-only monitor
        // row, is not asked again. For the best stream the second call is made but its change
        // count is not compared. The count is used because a repeated change to the same state
        // would not show in the state itself.
        if (r.to != KVT_PTP_STREAM_STATE_UNCALIBRATED || r.s == r.best) {
            r.decide(r.s, r.best);
            if (r.to != KVT_PTP_STREAM_STATE_UNCALIBRATED) {
                EXPECT_EQ(r.s->stateChangeCount, changes);
            }
        }
    }
    kvt_PtpStreamStateToM3(nullptr, a); /* traced, nothing done */
    kvt_PtpStreamStateToM3(a, nullptr);
}

} // namespace

namespace {

/* ---- Drift and hook binding ------------------------------------------------------------------------- */

kvt_TimeIntervalT scaledNs(int64_t ns)
{
    // A time interval counts units of 2^-16 ns, split into a high and a low word. 1000 ns becomes
    // 65536000, which is high 0 and low 0x03E80000. The cast to unsigned comes before the shift,
    // so a negative value is split as its two's complement pattern.
    const uint64_t v = static_cast<uint64_t>(ns * 65536);
    return kvt_TimeIntervalT{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
}

TEST_F(PtpStreamInt, DriftTable)
{
    const kvt_PtpPortHandleT ph = portCreate(1);
    kvt_PtpStreamS *s = mk(ph, 1);
    struct Row {
        const char *name;
        uint32_t seconds;
        uint32_t ns;
        int64_t offsetNs;
        int32_t drift;
    };
    // Drift is the previous offset less the new one, divided by the seconds between the two Sync
    // receptions, so a shrinking offset is positive. 1000 to 900 in one second gives 100; 900 to
    // 950 in half a second gives -50 / 0.5 = -100. With no time gone by there is nothing to divide
    // by and the result is unknown.
    const Row rows[] = {
        {"first measurement", 100, 0, 1000, KVT_PTP_STREAM_DRIFT_UNKNOWN},
        {"one second later, 100 ns less", 101, 0, 900, 100},
        {"no new measurement", 101, 0, 900, KVT_PTP_STREAM_DRIFT_UNKNOWN},
        {"half a second later, 50 ns more", 101, 500000000, 950, -100},
        {"two seconds later, no change", 103, 500000000, 950, 0},
    };
    Lock l(clock);
    kvt_PtpStreamCalcS *calc = kvt_PtpStreamCalcGet(s);
    ASSERT_NE(calc, nullptr);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The elapsed time is taken from this receive time stamp and not from when the function is
        // called, so the rows need no waiting. The order is high word, low word, then nanoseconds.
        calc->lastSyncRxTs = kvt_TimeStampS{{0, r.seconds}, r.ns};
        s->currentDS.offsetFromMaster = scaledNs(r.offsetNs);
        kvt_PtpStreamDriftUpdate(s);
        EXPECT_EQ(kvt_PtpStreamDriftGet(s), r.drift);
    }
}

TEST_F(PtpStreamInt, StreamTimersReachTheChecksAndDecisionsByDefault)
{
    kvt_PtpStreamTimerOpsS replaced{};
    // The table is read first and one entry replaced, so the other operations stay valid while the
    // altered table is installed.
    kvt_PtpStreamTimerOpsGet(&replaced);
    replaced.oncePerSecondChecks = [](kvt_PtpStreamS *) {};
    kvt_PtpStreamTimerOpsSet(&replaced);
    kvt_PtpStreamTimerOpsSet(nullptr); /* back to the defaults */
    kvt_PtpStreamTimerOpsS after{};
    kvt_PtpStreamTimerOpsGet(&after);
    // The no-op installed above must be gone after the reset. The entry is compared with the real
    // function, since a check for non-null would also accept the replacement.
    EXPECT_EQ(after.oncePerSecondChecks, kvt_PtpStreamOncePerSecond);
    EXPECT_NE(after.stateToM1, nullptr);
    EXPECT_NE(after.toStreamState, nullptr);
}

} // namespace
