/* Measurement of the cost of one received Sync and Follow_Up pair of a two-step master on an
 * end-to-end port, from the receive entry the socket layer calls
 * (kvt_PtpRxMsgProcess) to event 10 reaching the clock's event callback.
 * Event 10 (KVT_PTP_EVENT_SERVO_DATA) is the engine's servo-data report to
 * the application: the time-stamp pair with the offset from master and the
 * mean path delay it measured.
 *
 * A node with clock 0, one port and its multicast stream is made through
 * the public API; the stream is put in SLAVE under the scripted master, and
 * the master's frames are handed to the receive entry with chosen time
 * stamps. No signal task runs and the signal of the 8 ms hardware timer
 * that the node arms is held blocked, so the tick never reaches the
 * engine's timers and the stream stays SLAVE for the whole measurement.
 * Figures:
 *   - pair latency: Sync and Follow_Up posted, then wait for their event 10
 *     (the hand-over to the clock task included), one pair at a time;
 *   - pipelined: pairs posted in batches of 32, waiting for the batch's
 *     events: the cost per pair and per message when the clock task is busy;
 *   - receive entry: the posting calls alone, per message;
 *   - in the clock task: the receive checks, dispatch and handlers of one
 *     message, called directly under the clock mutex (Sync alone, and
 *     Follow_Up as pair minus Sync).
 * Each figure is the median of several runs (min and max shown). */
#ifndef KVT_BENCH_PTP_RX_H
#define KVT_BENCH_PTP_RX_H

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "kvt_PtpClock.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpClockTask.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpRx.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpTimer.h"

namespace kvt_bench_rx {

using Clock = std::chrono::steady_clock;

inline constexpr uint32_t BATCH = 32; /* pairs per batch: 64 messages, half the clock queue */

inline const kvt_PtpPortIdentityS MASTER = {{0xAA, 0xBB, 0xCC, 0xFF, 0xFE, 0x00, 0x00, 0x01}, 1};

inline std::atomic<uint64_t> g_events{0};
inline std::atomic<uint32_t> g_badEvents{0};
inline std::atomic<uint32_t> g_lastSeq{0}; /* sequenceId of the last event 10, or where the next follows on */

/* Counts the events 10; each must be a Sync pair following on the last one. */
inline void onEvent(kvt_PtpEventE id, void *data)
{
    if (id != KVT_PTP_EVENT_SERVO_DATA || data == nullptr)
        return;
    const auto *e = static_cast<const kvt_PtpEventServoDataS *>(data);
    const uint32_t next = (g_lastSeq.load(std::memory_order_relaxed) + 1) & 0xFFFFu;
    if (e->tsPairType != KVT_PTP_TS_PAIR_SYNC || e->sequenceId != next)
        g_badEvents.fetch_add(1, std::memory_order_relaxed);
    g_lastSeq.store(e->sequenceId, std::memory_order_relaxed);
    g_events.fetch_add(1, std::memory_order_release);
}

inline kvt_StatusE hwCmd(kvt_PtpHwCmdE, void *) { return KVT_OK; }
inline kvt_StatusE txNone(const uint8_t *, uint16_t, const kvt_PtpTxInfoS *) { return KVT_OK; }

inline kvt_PtpPortAddressS ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    kvt_PtpPortAddressS addr{};
    addr.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4;
    addr.addressLength = 4;
    addr.addressField[0] = a;
    addr.addressField[1] = b;
    addr.addressField[2] = c;
    addr.addressField[3] = d;
    return addr;
}

inline kvt_TimeStampS stamp(uint32_t sec, uint32_t ns)
{
    kvt_TimeStampS t{};
    t.secondsField.lo = sec;
    t.nanosecondsField = ns;
    return t;
}

/* A 44-byte Sync (two-step flag) or Follow_Up of the master. */
inline void frame(uint8_t *buf, uint8_t type, uint16_t seq, const kvt_TimeStampS &body)
{
    memset(buf, 0, KVT_PTP_V2_SYNC_LEN);
    kvt_PtpV2MsgHeaderS h{};
    h.messageType = type;
    h.versionPTP = 2;
    h.messageLength = KVT_PTP_V2_SYNC_LEN;
    h.flagField = type == KVT_PTP_V2_MSG_SYNC ? KVT_PTP_FLAG_TWO_STEP : 0;
    h.sourcePortIdentity = MASTER;
    h.sequenceId = seq;
    h.logMessageInterval = 0;
    kvt_PtpV2MsgHeaderPack(&h, buf);
    kvt_PtpV2TimestampPack(&body, buf + KVT_PTP_V2_HEADER_LEN);
}

struct Bench {
    kvt_PtpClockS *clock = nullptr;
    kvt_PtpPortS *port = nullptr;
    kvt_PtpStreamS *stream = nullptr;
    kvt_PtpPortAddressS masterAddr = ipv4(10, 0, 0, 2);
    kvt_PtpPortAddressS group = ipv4(224, 0, 1, 129);
    uint16_t seq = 0;

    bool setUp()
    {
        if (kvt_PtpNodeCreate() != KVT_OK)
            return false;
        kvt_PtpClockCreateS cc{};
        kvt_PtpClockCreateStructInit(&cc);
        const uint8_t id[KVT_PTP_CLOCK_IDENTITY_LEN] = {0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};
        memcpy(cc.defaultDS.clockIdentity, id, sizeof id);
        cc.eventCallback = onEvent;
        cc.hwCmdFn = hwCmd;
        kvt_PtpClockHandleT ch = 0;
        if (kvt_PtpClockCreate(&cc, &ch) != KVT_OK || kvt_PtpClockDataGet(ch, &clock) != KVT_OK)
            return false;

        kvt_PtpPortCreateS pc{};
        kvt_PtpPortCreateStructInit(&pc);
        pc.clockHandle = ch;
        pc.delayMechanism = KVT_PTP_DELAY_MECHANISM_E2E;
        pc.localAddr = ipv4(10, 0, 0, 1);
        pc.txMsgFn = txNone;
        kvt_PtpPortHandleT ph = 0;
        if (kvt_PtpPortCreate(&pc, &ph) != KVT_OK || kvt_PtpPortDataGet(ph, &port) != KVT_OK)
            return false;

        kvt_PtpStreamCreateS sc{};
        kvt_PtpStreamCreateStructInit(&sc);
        sc.portHandle = ph;
        sc.destAddr = group;
        kvt_PtpStreamHandleT sh = 0;
        if (kvt_PtpStreamCreate(&sc, &sh) != KVT_OK || kvt_PtpStreamDataGet(sh, &stream) != KVT_OK)
            return false;
        if (kvt_PtpClockRxEnable(ch, KVT_TRUE) != KVT_OK)
            return false;

        /* The scripted master is the parent; the stream follows it. */
        if (kvt_PtpClockMutexTake(clock) != KVT_OK)
            return false;
        clock->parentDS.parentPortIdentity = MASTER;
        kvt_PtpV2PortFaultCleared(port);
        kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_IDLE, stream, "BENCH");
        kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_LISTENING, stream, "BENCH");
        kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_SLAVE, stream, "BENCH");
        const bool slave = stream->state == KVT_PTP_STREAM_STATE_SLAVE;
        kvt_PtpClockMutexGive(clock, KVT_OK);
        return slave;
    }

    void tearDown()
    {
        if (clock != nullptr)
            kvt_PtpClockDelete(0, nullptr);
        kvt_PtpShutdown();
    }

    /* Posts one pair through the receive entry: T1 = seq s, T2 = T1 + 1 us. */
    bool postPair()
    {
        ++seq;
        uint8_t sync[KVT_PTP_V2_SYNC_LEN];
        uint8_t followUp[KVT_PTP_V2_SYNC_LEN];
        frame(sync, KVT_PTP_V2_MSG_SYNC, seq, kvt_TimeStampS{});
        frame(followUp, KVT_PTP_V2_MSG_FOLLOW_UP, seq, stamp(1000u + seq, 0));
        kvt_PtpRxMsgDataS d{};
        d.srcAddr = masterAddr;
        d.destAddr = group;
        d.rxTs = stamp(1000u + seq, 1000);
        if (kvt_PtpRxMsgProcess(sync, sizeof sync, &d) != KVT_OK)
            return false;
        d.rxTs = kvt_TimeStampS{};
        return kvt_PtpRxMsgProcess(followUp, sizeof followUp, &d) == KVT_OK;
    }

    static void waitEvents(uint64_t target)
    {
        while (g_events.load(std::memory_order_acquire) < target)
            std::this_thread::yield();
    }

    /* ns per pair, one pair at a time. */
    double pairLatency(uint32_t pairs)
    {
        const auto start = Clock::now();
        for (uint32_t i = 0; i < pairs; ++i) {
            const uint64_t target = g_events.load(std::memory_order_acquire) + 1;
            if (!postPair())
                return -1;
            waitEvents(target);
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / pairs;
    }

    /* ns per pair in batches; *postNs: ns per message spent in the receive entry. */
    double pipelined(uint32_t pairs, double *postNs)
    {
        double posting = 0;
        uint32_t done = 0;
        const auto start = Clock::now();
        while (done < pairs) {
            const uint32_t n = std::min(BATCH, pairs - done);
            const uint64_t target = g_events.load(std::memory_order_acquire) + n;
            const auto p0 = Clock::now();
            for (uint32_t i = 0; i < n; ++i)
                if (!postPair())
                    return -1;
            posting += std::chrono::duration<double, std::nano>(Clock::now() - p0).count();
            waitEvents(target);
            done += n;
        }
        *postNs = posting / (2.0 * pairs);
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / pairs;
    }

    kvt_PtpTaskMsgS taskMsg(uint8_t type, uint16_t s, const kvt_TimeStampS &body, const kvt_TimeStampS &rxTs)
    {
        kvt_PtpTaskMsgS m{};
        m.type = KVT_PTP_TASK_MSG_RECV_PKT;
        m.streamHandle = stream->handle;
        m.portHandle = port->handle;
        m.srcAddr = masterAddr;
        m.destAddr = group;
        m.rxTs = rxTs;
        frame(m.payload, type, s, body);
        m.payloadLength = KVT_PTP_V2_SYNC_LEN;
        return m;
    }

    /* ns per call of the clock task's packet handling, under the clock
     * mutex: Syncs alone (withFollowUp false) or whole pairs. */
    double inTask(uint32_t count, bool withFollowUp)
    {
        if (kvt_PtpClockMutexTake(clock) != KVT_OK)
            return -1;
        double ns = 0;
        for (uint32_t i = 0; i < count; ++i) {
            ++seq;
            kvt_PtpTaskMsgS sync = taskMsg(KVT_PTP_V2_MSG_SYNC, seq, kvt_TimeStampS{}, stamp(1000u + seq, 1000));
            kvt_PtpTaskMsgS fu = taskMsg(KVT_PTP_V2_MSG_FOLLOW_UP, seq, stamp(1000u + seq, 0), kvt_TimeStampS{});
            const auto t0 = Clock::now();
            kvt_PtpTaskMsgRecvPkt(clock, &sync);
            if (withFollowUp)
                kvt_PtpTaskMsgRecvPkt(clock, &fu);
            ns += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        }
        if (!withFollowUp)
            g_lastSeq.store(seq, std::memory_order_relaxed); /* Syncs alone give no event */
        kvt_PtpClockMutexGive(clock, KVT_OK);
        return ns / count;
    }
};

struct Figure {
    std::vector<double> runs;
    double median() const
    {
        std::vector<double> v = runs;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double min() const { return runs.empty() ? 0 : *std::min_element(runs.begin(), runs.end()); }
    double max() const { return runs.empty() ? 0 : *std::max_element(runs.begin(), runs.end()); }
};

inline void show(FILE *out, const char *what, const Figure &f)
{
    fprintf(out, "  %-44s %9.1f ns  (min %.1f, max %.1f)\n", what, f.median(), f.min(), f.max());
}

/* The figures of one measurement. */
struct RxFigures {
    int runs = 0;
    uint32_t pairs = 0;
    Figure latency, pipe, pipePerMsg, post, syncTask, followUpTask, pairTask;
};

/* The engine's tick signal blocked in this thread and in the threads it
 * starts, while the object lives. */
struct TickSignalBlocked {
    sigset_t old{};
    TickSignalBlocked()
    {
        sigset_t tick;
        sigemptyset(&tick);
        sigaddset(&tick, KVT_PTP_TIMER_SIGNAL);
        pthread_sigmask(SIG_BLOCK, &tick, &old);
    }
    ~TickSignalBlocked() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
    TickSignalBlocked(const TickSignalBlocked &) = delete;
    TickSignalBlocked &operator=(const TickSignalBlocked &) = delete;
};

/* Runs the measurement; false with the reason in *error. */
inline bool runRxBench(int runs, uint32_t pairs, RxFigures *f, const char **error)
{
    const TickSignalBlocked blocked;
    f->runs = runs;
    f->pairs = pairs;
    Bench b;
    if (!b.setUp()) {
        *error = "set-up failed (the clock task needs SCHED_FIFO threads)";
        b.tearDown();
        return false;
    }
    /* Warm-up: the records and caches of the first pairs. */
    const uint64_t before = g_events.load();
    if (b.pairLatency(1000) < 0 || g_events.load() - before != 1000) {
        *error = "the warm-up pairs did not each give one event 10";
        b.tearDown();
        return false;
    }
    g_badEvents = 0;

    uint64_t expected = g_events.load();
    bool ok = true;
    for (int r = 0; r < runs && ok; ++r) {
        f->latency.runs.push_back(b.pairLatency(pairs));
        double postNs = 0;
        f->pipe.runs.push_back(b.pipelined(pairs, &postNs));
        f->post.runs.push_back(postNs);
        expected += 2ull * pairs;
        f->syncTask.runs.push_back(b.inTask(pairs, false));
        f->pairTask.runs.push_back(b.inTask(pairs, true));
        expected += pairs;
        ok = f->latency.runs.back() >= 0 && f->pipe.runs.back() >= 0 && f->syncTask.runs.back() >= 0 &&
             f->pairTask.runs.back() >= 0;
    }
    const uint64_t events = g_events.load();
    const uint32_t bad = g_badEvents.load();
    b.tearDown();
    if (!ok || events != expected || bad != 0) {
        *error = "events 10 missing or out of order";
        return false;
    }
    for (size_t i = 0; i < f->pairTask.runs.size(); ++i)
        f->followUpTask.runs.push_back(f->pairTask.runs[i] - f->syncTask.runs[i]);
    for (double v : f->pipe.runs)
        f->pipePerMsg.runs.push_back(v / 2);
    return true;
}

inline void printRxFigures(FILE *out, const RxFigures &f)
{
    fprintf(out,
            "Received two-step Sync + Follow_Up (E2E), from the receive entry to event 10 (the servo-data report\n"
            "of offset from master and mean path delay to the application): time per pair or message,\n"
            "median of %d runs of %u pairs\n",
            f.runs, f.pairs);
    show(out, "pair latency, one pair at a time", f.latency);
    show(out, "pair, pipelined in batches of 32", f.pipe);
    show(out, "  per message, pipelined", f.pipePerMsg);
    show(out, "receive entry call, per message", f.post);
    show(out, "in the clock task: Sync", f.syncTask);
    show(out, "in the clock task: Follow_Up (pair - Sync)", f.followUpTask);
    show(out, "in the clock task: pair", f.pairTask);
}

} // namespace kvt_bench_rx

#endif
