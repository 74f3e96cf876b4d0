/* The clock-recovery engine: lifecycle, devices, servers, the data path and
 * the engine cycle. */
#include "kvt_Pkr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "kvt_Error.h"
#include "kvt_HoldoverUtils.h"
#include "kvt_OsSignal.h"
#include "kvt_OsTimer.h"
#include "kvt_PkrEngine.h"
#include "kvt_PkrStateMachine.h"
#include "kvt_SimClock.h"
#include "kvt_Trace.h"

using namespace kvt_pkr;

namespace kvt_pkr {

// Null outside the span between kvt_PkrInit publishing the engine and kvt_PkrDelete withdrawing
// it. The two lifecycle calls read it under gLifeLock and the engine task loads it directly; the
// other entry points here go through a Guard.
std::atomic<Engine *> gEngine{nullptr};
// Number of live Guards, counting those that found no engine. kvt_PkrDelete clears gEngine and
// then waits for zero, so a caller that took the pointer earlier can finish before the engine is
// freed.
std::atomic<uint32_t> gInFlight{0};

// Counts first and looks second. In the reverse order a delete could see a count of zero between
// the load and the increment, and free an engine this caller is about to use.
Guard::Guard()
{
    gInFlight.fetch_add(1, std::memory_order_acq_rel);
    e = gEngine.load(std::memory_order_acquire);
    // Once stopping is set, newcomers see no engine but stay counted until their destructor.
    // Device removal goes through a Guard too, which is why kvt_PkrDelete removes the devices
    // before it raises the flag.
    if (e != nullptr && e->stopping.load(std::memory_order_acquire))
        e = nullptr;
}

Guard::~Guard()
{
    gInFlight.fetch_sub(1, std::memory_order_acq_rel);
}

// Tells whether the calling thread is the one inside runCycle. inCycle is tested first because
// cycleThread keeps its last value between cycles; runCycle stores the thread before it raises the
// flag, so whoever sees the flag also sees the right thread.
bool onEngineTask(Engine *e)
{
    return e->inCycle.load(std::memory_order_acquire) && pthread_equal(e->cycleThread.load(), pthread_self());
}

// Callbacks made during a cycle may call back into this API on the same thread, which already
// holds cycleLock. std::mutex is not recursive, so such a call must not lock again; own_ records
// the choice so that the destructor unlocks only what was locked here.
CycleLock::CycleLock(Engine *e) : e_(e), own_(!onEngineTask(e))
{
    if (own_)
        e_->cycleLock.lock();
}

CycleLock::~CycleLock()
{
    if (own_)
        e_->cycleLock.unlock();
}

// Tests used as well as handle, since kvt_PkrAddDevice fills in the handle long before it marks
// the slot used. The callers hold the state lock, as a slot can be rebuilt under it. Returns -1
// when there is no match.
int findDevice(Engine *e, const void *handle)
{
    for (uint32_t i = 0; i < KVT_PKR_MAX_DEVICES; ++i)
        if (e->devices[i].used && e->devices[i].handle == handle)
            return static_cast<int>(i);
    return -1;
}

// Resolves an id through idMap and then confirms it against the slot. Ids are unique across the
// engine, not per device, so asking for server 5 of device A with the handle of device B gives -1
// rather than the wrong server.
int findServer(Engine *e, const void *handle, uint16_t id)
{
    if (id == KVT_PKR_NO_SERVER)
        return -1;
    const int16_t slot = e->idMap[id].load(std::memory_order_acquire);
    if (slot < 0 || static_cast<uint32_t>(slot) >= KVT_PKR_MAX_SERVERS)
        return -1;
    const Server &s = e->servers[static_cast<uint32_t>(slot)];
    if (s.devIndex < 0 || s.id != id || e->devices[static_cast<uint32_t>(s.devIndex)].handle != handle)
        return -1;
    return slot;
}

int64_t localNow()
{
    const kvt_TimeStampS ts = kvt_LocalTimeBaseNow();
    return kvt_TimeStampToNs(&ts);
}

} // namespace kvt_pkr

namespace {

constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_PKR;
constexpr uint32_t MSG_CYCLE = 1;
constexpr uint32_t MSG_STOP = 2;
constexpr int TASK_STACK = 65536;
constexpr uint32_t MAX_ALG_GROUP = 15;

// Copied into the engine by kvt_PkrInit, so a new value takes effect at the next init.
std::atomic<kvt_PkrCycleSourceE> gCycleSource{KVT_PKR_CYCLE_TIMER};
std::mutex gLifeLock; /* init and delete */

/* A TimeInterval (ns x 2^16, two words) in ns. */
double intervalNs(kvt_TimeIntervalT v)
{
    // The words are joined as unsigned, then read as signed, so negative intervals survive. The
    // low 16 bits are the fraction: hi 0, lo 98304 gives 98304 / 65536 = 1.5 ns, and hi
    // 0xFFFFFFFF, lo 0xFFFF0000 gives -1.0 ns.
    const auto raw = static_cast<int64_t>((static_cast<uint64_t>(v.hi) << 32) | v.lo);
    return static_cast<double>(raw) / 65536.0;
}

// Clears *ok on a bad value but does not set it on a good one. One flag can therefore cover
// several conversions, and the caller must start it at true.
int64_t tsToNs(const kvt_TimeStampS &ts, bool *ok)
{
    const uint64_t sec = (static_cast<uint64_t>(ts.secondsField.hi) << 32) | ts.secondsField.lo;
    // The seconds limit keeps the product below in range: 9,000,000,000 s is 9.0e18 ns, and an
    // int64 holds about 9.22e18. The nanoseconds must be a proper fraction of a second once the
    // sign bit is masked off.
    if (sec > 9000000000ULL || (ts.nanosecondsField & KVT_PTP_TS_NS_MASK) >= KVT_PTP_NS_PER_SEC) {
        *ok = false;
        return 0;
    }
    const int64_t ns = static_cast<int64_t>(sec) * KVT_NS_PER_SEC + (ts.nanosecondsField & KVT_PTP_TS_NS_MASK);
    // The sign bit travels in the nanoseconds field but applies to the whole time: 2 s and
    // 500000000 ns with the bit set give -2500000000.
    return (ts.nanosecondsField & KVT_PTP_TS_SIGN_BIT) != 0 ? -ns : ns;
}

/* ---- calls out ------------------------------------------------------------------------- */

/* One driver message; 2043 marks the service absent for the device. */
kvt_StatusE driverCall(Device &d, kvt_DpllDriverMsgInS &in, kvt_DpllDriverMsgOutS &out)
{
    const uint32_t msg = in.msgType;
    // Must come before the next test, which uses msg as an index into d.absent.
    if (msg >= KVT_DPLL_DRIVER_MSG_COUNT)
        return KVT_UNKNOWN_MESSAGE;
    // A device without a router gets the same status as one whose driver lacks the service, so
    // callers such as kvt_PkrAddDevice can treat both as "carry on without it".
    if (d.rec.useDriverMsgRouter != KVT_TRUE || d.rec.driverMsgRouter == nullptr || d.absent[msg])
        return KVT_UNKNOWN_MESSAGE;
    // Call this with the state lock released. stepDoneCallback takes that lock, so a driver that
    // reports completion from inside its router would otherwise lock it twice on one thread.
    const kvt_StatusE s = d.rec.driverMsgRouter(d.handle, &in, &out);
    if (s == KVT_UNKNOWN_MESSAGE) {
        // Remembered per message, so an unsupported service is asked for and logged once instead
        // of on every cycle. Within this code the mark goes away only when kvt_PkrAddDevice
        // rebuilds the slot.
        d.absent[msg] = true;
        kvt_TraceLog(MOD, 2, "PKR: device %p has no service for driver message %u", kvt_W(d.handle), kvt_W(msg));
    }
    return s;
}

// Sends a message that needs no arguments. The status queries are all read back through
// lockStatus.value, and *word is left untouched on failure, so the caller's initial value stands.
kvt_StatusE driverSimple(Device &d, kvt_DpllDriverMsgTypeE msg, uint32_t *word = nullptr)
{
    kvt_DpllDriverMsgInS in{};
    kvt_DpllDriverMsgOutS out{};
    in.msgType = msg;
    const kvt_StatusE s = driverCall(d, in, out);
    if (s == KVT_OK && word != nullptr)
        *word = out.result.lockStatus.value;
    return s;
}

kvt_StatusE userCall(Device &d, kvt_PkrUserMsgTypeE type, kvt_U64S seconds, uint32_t ns, uint32_t flag)
{
    if (d.rec.useUserMsgRouter != KVT_TRUE || d.rec.userMsgRouter == nullptr || d.userRouterAbsent)
        return KVT_UNKNOWN_MESSAGE;
    kvt_PkrUserMsgInS in{};
    kvt_PkrUserMsgOutS out{};
    in.msgType = type;
    in.seconds = seconds;
    in.nanoseconds = ns;
    in.flag = flag;
    const kvt_StatusE s = d.rec.userMsgRouter(d.handle, &in, &out);
    // One mark covers the whole user router, unlike the per-message marks of the driver: a single
    // unknown-message answer ends every later user call for this device.
    if (s == KVT_UNKNOWN_MESSAGE)
        d.userRouterAbsent = true;
    return s;
}

/* The step-done callback handed to the driver. */
void stepDoneCallback(void *hwParams)
{
    // The driver keeps this function pointer and may call while the engine is being torn down; the
    // Guard then yields null and the call does nothing.
    Guard g;
    if (g.e == nullptr)
        return;
    /* The driver's task calls in at any time: the slot is looked up under
     * the state lock, as an add may be rebuilding another. */
    std::lock_guard<std::mutex> l(g.e->stateLock);
    // hwParams has to be the same pointer the device was added with. A device still being added is
    // not marked used yet, so a callback that arrives then is ignored.
    const int di = findDevice(g.e, hwParams);
    // Only raises a flag. deviceCycle consumes it and informs the servos, which keeps the driver's
    // thread away from servo state.
    if (di >= 0)
        g.e->devices[static_cast<uint32_t>(di)].stepDone.store(true, std::memory_order_release);
}

/* ---- notifications ------------------------------------------------------------------- */

constexpr std::array<uint32_t, KVT_PKR_CGU_NUM_FLAGS> CGU_NOTIFY_TYPE = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 10, 11, 12, 13, 15};

// Compares the current flags with those last reported and makes one callback per changed word. The
// callbacks run with the state lock released, because they may call API functions that take it.
void notifyChanges(Engine *e, int di)
{
    Device &d = e->devices[static_cast<uint32_t>(di)];
    /* CGU. */
    kvt_PkrCGUStatusFlagsS now{}, was{};
    kvt_PkrNotifyFnT cguFn = nullptr, srvFn = nullptr, elecFn = nullptr;
    {
        std::lock_guard<std::mutex> l(e->stateLock);
        now = d.cgu;
        was = d.notifiedCgu;
        // The snapshot counts as reported before the first callback runs. A change made during the
        // callbacks differs from it and goes out on the next pass. The function pointers are
        // copied in the same locked section for a consistent set.
        d.notifiedCgu = now;
        cguFn = d.rec.cguNotify;
        srvFn = d.rec.serverNotify;
        elecFn = d.rec.elecNotify;
    }
    // Reads the flag structures as plain arrays of 32-bit words. Adding or moving a member
    // therefore changes the reported types, and CGU_NOTIFY_TYPE and KVT_PKR_CGU_NUM_FLAGS must
    // move with it.
    const auto *nw = reinterpret_cast<const uint32_t *>(&now);
    const auto *ow = reinterpret_cast<const uint32_t *>(&was);
    for (uint32_t i = 0; i < KVT_PKR_CGU_NUM_FLAGS && cguFn != nullptr; ++i) {
        if (nw[i] == ow[i])
            continue;
        kvt_PkrNotifyS n{};
        n.cgu.device = d.handle;
        n.cgu.type = CGU_NOTIFY_TYPE[i];
        memcpy(n.cgu.values, nw, sizeof n.cgu.values);
        cguFn(&n);
        // The callback may have removed the device; on this thread that needs no cycle lock. The
        // slot lives in a fixed array, so the reference stays valid and used tells the story.
        if (!d.used)
            return;
    }
    /* Electrical reference (hybrid and electric mode). */
    if (d.rec.devMode != KVT_PACKET_MODE && elecFn != nullptr) {
        std::array<uint32_t, KVT_PKR_ELEC_NUM_TYPES> v{};
        {
            std::lock_guard<std::mutex> l(e->stateLock);
            // Position is meaning here: word i is sent as type i, so reordering this list changes
            // what the receiver sees.
            v = {d.elec.L, d.elec.H, d.elec.RF, d.elec.SE, d.elecOor, d.elecState};
        }
        for (uint32_t i = 0; i < KVT_PKR_ELEC_NUM_TYPES; ++i) {
            if (v[i] == d.notifiedElec[i])
                continue;
            d.notifiedElec[i] = v[i];
            kvt_PkrNotifyS n{};
            n.elec.device = d.handle;
            n.elec.type = i;
            memcpy(n.elec.values, v.data(), sizeof n.elec.values);
            elecFn(&n);
            if (!d.used)
                return;
        }
    }
    /* Servers. */
    for (uint32_t slot = 0; slot < KVT_PKR_MAX_SERVERS && srvFn != nullptr; ++slot) {
        // Slots are walked by index and re-read under the lock each time, since a callback for an
        // earlier server may have removed or added others.
        Server &s = e->servers[slot];
        kvt_PkrServerStatusFlagsS f{}, o{};
        uint16_t id;
        {
            std::lock_guard<std::mutex> l(e->stateLock);
            if (s.devIndex != di)
                continue;
            f = s.flags;
            o = s.notified;
            s.notified = f;
            id = s.id;
        }
        const auto *fw = reinterpret_cast<const uint32_t *>(&f);
        const auto *owd = reinterpret_cast<const uint32_t *>(&o);
        for (uint32_t i = 0; i < KVT_PKR_SERVER_NUM_FLAGS; ++i) {
            if (fw[i] == owd[i])
                continue;
            {
                std::lock_guard<std::mutex> l(e->stateLock);
                // devIndex and id are both compared, as the slot may have been freed and given to
                // another server in the meantime. Breaking out drops the remaining flags of the
                // old server only; the walk goes on with the next slot.
                if (s.devIndex != di || s.id != id)
                    break; /* removed by an earlier callback */
            }
            kvt_PkrNotifyS n{};
            n.server.device = d.handle;
            n.server.serverId = id;
            n.server.type = i;
            // values carries the whole snapshot and type names the word that changed, so two
            // changed flags give two callbacks with identical values.
            memcpy(n.server.values, fw, sizeof n.server.values);
            srvFn(&n);
            if (!d.used)
                return;
        }
    }
}

void oneHzNotify(Device &d, uint16_t id, uint32_t type, double adjNs, uint32_t quality)
{
    if (d.rec.oneHzNotify == nullptr)
        return;
    kvt_PkrNotifyS n{};
    n.oneHz.device = d.handle;
    n.oneHz.serverId = id;
    n.oneHz.type = type;
    const double mag = std::fabs(adjNs);
    // Splits the size into whole seconds and a nanosecond remainder: 1.5e9 ns becomes 1 s and
    // 500000000 ns. The limited size repeats the same two numbers.
    n.oneHz.adjSizeSeconds = static_cast<uint32_t>(mag / 1e9);
    n.oneHz.adjSizeNanoseconds = static_cast<uint32_t>(std::fmod(mag, 1e9));
    n.oneHz.limitedAdjSize[0] = n.oneHz.adjSizeSeconds;
    n.oneHz.limitedAdjSize[1] = n.oneHz.adjSizeNanoseconds;
    n.oneHz.networkQuality = quality;
    d.rec.oneHzNotify(&n);
}

/* ---- the cycle ------------------------------------------------------------------------- */

double pslOf(const kvt_PkrAddDeviceS &r, uint32_t v)
{
    (void)r;
    // Zero in the record means no limit; 1e9 ns per second is a full second of phase per second,
    // too large to hold the loop back.
    return v == 0 ? 1e9 : static_cast<double>(v);
}

/* Servo configuration of a server from the device and server records. */
kvt_PkrServoConfigS servoConfig(Engine *e, const Device &d, const Server &s)
{
    kvt_PkrServoConfigS c;
    const kvt_PkrAddDeviceS &r = d.rec;
    c.pslNotLockedNsPerS = pslOf(r, r.PKRFrequencyNotLockedPhaseSlopeLimit);
    c.pslLockedNsPerS = pslOf(r, r.PKRFrequencyLockedPhaseSlopeLimit);
    // The record counts in thousandths of a ppb per second: the default 7000000 becomes 7000
    // ppb/s. Zero again means unlimited.
    c.fclNotLockedPpbPerS = r.PKRFrequencyNotLockedFrequencyChangeLimit == 0 ? 1e9 : r.PKRFrequencyNotLockedFrequencyChangeLimit / 1000.0;
    c.fclLockedPpbPerS = r.PKRFrequencyLockedFrequencyChangeLimit == 0 ? 1e9 : r.PKRFrequencyLockedFrequencyChangeLimit / 1000.0;
    // With onlyAllowSteps set, the step threshold drops to the minimum adjustment, at least 1 ns,
    // so offsets that would otherwise be slewed are stepped. Without it the larger step threshold
    // of the record applies.
    c.stepThresholdNs = r.onlyAllowSteps != 0 ? std::max<double>(r.adjustTimeMinThreshold, 1)
                                              : static_cast<double>(r.stepTimeAdjustTimeThreshold);
    c.stepResolutionNs = std::max<uint32_t>(r.stepTimeResolution, 1);
    c.enterPhaseLockNs = r.enterPhaseLockStatusThreshold;
    // Keeps the exit threshold at or above the entry threshold, so that no offset can satisfy both
    // entering and leaving phase lock at once.
    c.exitPhaseLockNs = std::max(r.exitPhaseLockStatusThreshold, r.enterPhaseLockStatusThreshold);
    c.lockInCount = std::max<uint32_t>(r.lockInCount, 1);
    c.jumpDetectNs = r.stepTimeDetectableThr;
    c.useReverse = s.cfg.bUseRevPath == KVT_TRUE;
    // Positive rates are packets per second, negative ones are seconds per packet: 64 gives 64.0
    // and -16 gives 1 / 16 = 0.0625. Zero falls back to 1.0, which avoids a division by zero.
    auto rate = [](int32_t pps) { return pps > 0 ? static_cast<double>(pps) : pps < 0 ? 1.0 / -pps : 1.0; };
    c.fwdRatePps = rate(s.cfg.fwdPacketRateType);
    c.revRatePps = rate(s.cfg.revPacketRateType);
    /* The algorithm group scales the loop: 6 is the reference. */
    const double scale = e->algGroup == 0 ? 1.0 : std::clamp(e->algGroup / 6.0, 0.25, 2.5);
    c.tauSec *= scale;
    c.windowSec = std::clamp(c.windowSec * std::sqrt(scale), 16.0, 120.0);
    double outageSec = r.packetTreatmentDetectTimeoutSec > 0 ? r.packetTreatmentDetectTimeoutSec : 2.0;
    // The timeout must span at least two and a half packet intervals, or a slow but healthy flow
    // would count as an outage. At 64 packets per second the 2 s default wins; at one packet per
    // 16 s it becomes 2.5 / 0.0625 = 40 s.
    outageSec = std::max(outageSec, 2.5 / std::max(c.fwdRatePps, 0.0625));
    c.outageSec = outageSec;
    // Overrides come last so that they replace the values scaled by the algorithm group. Only the
    // first table is read, entries count when active is exactly 1, and each value is clamped: an
    // outage of 100 ms becomes 250 ms, or 0.25 s.
    const kvt_PkrOverrideTableS &ovr = s.cfg.overrideAlgorithmData[0];
    for (uint32_t i = 0; i < KVT_PKR_OVERRIDE_ENTRIES; ++i) {
        if (ovr.active[i] != 1)
            continue;
        const double v = ovr.value[i];
        switch (ovr.param[i]) {
        case KVT_PKR_OVR_PHASE_WINDOW_SEC:
            c.windowSec = std::clamp(v, 8.0, 120.0);
            break;
        case KVT_PKR_OVR_PHASE_TAU_SEC:
            c.tauSec = std::clamp(v, 8.0, 2000.0);
            break;
        case KVT_PKR_OVR_OUTAGE_MS:
            c.outageSec = std::clamp(v, 250.0, 60000.0) / 1000.0;
            break;
        default:
            break;
        }
    }
    return c;
}

void drainServer(Engine *e, Server &s, Device &d)
{
    // The batch buffer belongs to the engine and is shared by every server. That works because the
    // cycle lock lets one drain run at a time.
    std::array<Pair, RING_SIZE> &batch = e->batch;
    uint32_t n = 0;
    {
        /* Lock-free: the producers never wait for the cycle. */
        if (!s.active || !s.ring)
            return;
        Ring &r = *s.ring;
        // Pairs with the release store of tail in kvt_PkrProcessTimestamp: seeing the new tail
        // guarantees that the items before it are completely written.
        const uint32_t tail = r.tail.load(std::memory_order_acquire);
        uint32_t head = r.head.load(std::memory_order_relaxed);
        // head and tail count up freely and are reduced to an index only here. For the index to
        // stay continuous when a counter wraps at 2^32, RING_SIZE has to divide 2^32.
        while (head != tail && n < RING_SIZE)
            batch[n++] = r.items[head++ % RING_SIZE];
        // Publishing head hands the slots back to the producers, so it must follow the copy. Doing
        // it before the servo and log work makes room early.
        r.head.store(head, std::memory_order_release);
    }
    kvt_PkrTsLogFnT logFn = nullptr;
    int64_t logUntil = 0;
    {
        /* The statistics are read by their getters under the state lock. */
        std::lock_guard<std::mutex> l(e->stateLock);
        logFn = s.tsLog.callback;
        logUntil = s.tsLogUntil;
        for (uint32_t i = 0; i < n && s.statsOn; ++i) {
            const Pair &p = batch[i];
            const int dir = p.forward ? 0 : 1;
            // Raw one-way delay: receive minus transmit minus correction. It still contains the
            // offset between the two clocks, so it can be negative.
            const double delay = static_cast<double>(p.rxNs - p.txNs) - p.correctionNs;
            // The first sample of a direction is taken as the minimum whatever its size; without
            // the seen count a leftover or zero minimum could win.
            if (s.statsSeen[dir] == 0 || delay < s.statsMin[dir])
                s.statsMin[dir] = delay;
            s.statsMax[dir] = std::max(s.statsMax[dir], delay);
            s.statsSeen[dir]++;
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        const Pair &p = batch[i];
        if (p.forward)
            s.servo.addForward(p.txNs, p.rxNs, p.correctionNs, p.peerDelayNs);
        else
            s.servo.addReverse(p.txNs, p.rxNs, p.correctionNs);
        // Logs pairs received up to and including logUntil. used is tested for each pair because
        // the log callback itself may remove the device.
        if (logFn != nullptr && p.rxNs < logUntil + INT64_C(1) && d.used) {
            kvt_PkrTsLogRecordS rec{};
            rec.flowId = s.id;
            rec.bForward = p.forward;
            rec.sequenceId = p.seq;
            rec.txSecondsHi = p.txTs.secondsField.hi;
            rec.txSecondsLo = p.txTs.secondsField.lo;
            rec.txNanoseconds = p.txTs.nanosecondsField;
            rec.rxSecondsHi = p.rxTs.secondsField.hi;
            rec.rxSecondsLo = p.rxTs.secondsField.lo;
            rec.rxNanoseconds = p.rxTs.nanosecondsField;
            rec.correctionHi = p.correction.hi;
            rec.correctionLo = p.correction.lo;
            logFn(&rec);
        }
    }
}

/* Writes a frequency to the DPLL and tells every servo of the device. */
bool setFrequency(Engine *e, int di, double ppb, int64_t now)
{
    Device &d = e->devices[static_cast<uint32_t>(di)];
    // A resolution of zero counts as 1 ppt, which also prevents a division by zero.
    const double res = std::max<uint32_t>(d.rec.hwDcoResolutionInPpt, 1);
    // Rounds to what the oscillator can really be set to. With a resolution of 100 ppt, 1.2345 ppb
    // is 1234.5 ppt, or 12.345 units, and becomes 12 units = 1200 ppt.
    double ppt = std::round(ppb * 1000.0 / res) * res;
    // Keeps the value inside the int32 driver field, whose limit is about 2.147e9; converting a
    // larger double would be undefined.
    ppt = std::clamp(ppt, -2.0e9, 2.0e9);
    kvt_DpllDriverMsgInS in{};
    kvt_DpllDriverMsgOutS out{};
    in.msgType = KVT_DPLL_DRIVER_MSG_SET_FREQ;
    in.args.setFreq.freqOffsetInppt = static_cast<int32_t>(ppt);
    const kvt_StatusE s = driverCall(d, in, out);
    if (s != KVT_OK) {
        kvt_TraceLog(MOD, 1, "PKR: device %p SET_FREQ %d ppt failed=%d", kvt_W(d.handle), kvt_W(in.args.setFreq.freqOffsetInppt), kvt_W(s));
        return false;
    }
    {
        std::lock_guard<std::mutex> l(e->stateLock);
        // Recorded only after the driver has accepted the value, so appliedPpt keeps describing
        // the hardware when a write fails.
        d.appliedPpt = static_cast<int32_t>(ppt);
    }
    // Standby servers are told as well, since their measurements are taken against the same clock.
    // They get the rounded frequency actually set, not the one requested; otherwise the rounding
    // error would look like drift of the source.
    for (Server &sv : e->servers)
        if (sv.devIndex == di)
            sv.servo.applied(now, ppt / 1000.0);
    return true;
}

/* Steps the DPLL's time (and the board's through the user router). */
bool stepTime(Engine *e, int di, double deltaNs, int64_t now)
{
    Device &d = e->devices[static_cast<uint32_t>(di)];
    const double res = std::max<uint32_t>(d.rec.stepTimeResolution, 1);
    // Rounds to the nearest step the hardware can make: with a resolution of 1000 ns, 1300 becomes
    // 1000 and 400 becomes 0.
    double delta = std::round(deltaNs / res) * res;
    /* Less than half the resolution cannot be stepped: a whole one would
     * leave a larger error than it removes. */
    if (delta == 0)
        return false;
    kvt_DpllDriverMsgInS in{};
    kvt_DpllDriverMsgOutS out{};
    kvt_StatusE s;
    const double mag = std::fabs(delta);
    // The step message carries an int32 of nanoseconds, good for about 2.147 s. Larger steps go
    // out as a jump of the active CGU in whole seconds with a direction flag.
    if (mag < 2.0e9) {
        in.msgType = KVT_DPLL_DRIVER_MSG_STEP_TIME;
        in.args.stepTime.deltaTime = static_cast<int32_t>(delta);
        s = driverCall(d, in, out);
    } else {
        in.msgType = KVT_DPLL_DRIVER_MSG_JUMP_ACTIVE_CGU;
        const auto sec = static_cast<uint64_t>(mag / 1e9);
        in.args.jumpActiveCgu.seconds.hi = static_cast<uint32_t>(sec >> 32);
        in.args.jumpActiveCgu.seconds.lo = static_cast<uint32_t>(sec);
        in.args.jumpActiveCgu.bBackwardAdjust = delta < 0 ? 1 : 0;
        s = driverCall(d, in, out);
        // From here on delta is what was really done. A request of 3.7 s jumps by 3 s, and the
        // servos are told 3 s, so the remaining 0.7 s still shows up as an error for later cycles
        // to remove.
        delta = (delta < 0 ? -1.0 : 1.0) * static_cast<double>(sec) * 1e9;
    }
    if (s != KVT_OK) {
        kvt_TraceLog(MOD, 1, "PKR: device %p step of %d ns failed=%d", kvt_W(d.handle), kvt_W(static_cast<int64_t>(delta)), kvt_W(s));
        return false;
    }
    /* The user router reads a step's signed delta in the first seconds word. */
    kvt_U64S word{};
    word.hi = static_cast<uint32_t>(static_cast<int32_t>(std::clamp(delta, -2.147e9, 2.147e9)));
    (void)userCall(d, KVT_PKR_USER_MSG_STEP_TIME, word, 0, 0);
    // A threshold of zero turns this message off.
    if (std::fabs(delta) >= d.rec.jumpLoggingThresholdNs && d.rec.jumpLoggingThresholdNs != 0)
        kvt_TraceAlways("PKR: device %p time stepped by %d ns", kvt_W(d.handle), kvt_W(static_cast<int64_t>(delta)));
    // End of the blanking interval given to the servos, on the time scale after the step: start
    // time plus the step plus the execution time, taken as milliseconds and at least 250. Pairs
    // stamped while the step is in progress would mix the old and the new time.
    const int64_t blank = now + static_cast<int64_t>(delta) + static_cast<int64_t>(std::max<uint32_t>(d.rec.stepTimeExecutionTime, 250)) * 1000000;
    d.stepDone.store(false, std::memory_order_release);
    d.stepPending = true;
    d.stepStartLocal = now;
    // Every servo of the device shifts its view of time, standby ones included; the step changes
    // the clock against which all of them measure.
    for (Server &sv : e->servers)
        if (sv.devIndex == di)
            sv.servo.stepped(now, delta, blank);
    return true;
}

bool holdoverState(kvt_PkrLockStateE st)
{
    return st == KVT_HOLDOVER || st == KVT_REF_FAILED || st == KVT_MANUAL_HOLDOVER || st == KVT_MANUAL_SERVO_HOLDOVER;
}

void enterHoldover(Engine *e, int di, int64_t now)
{
    Device &d = e->devices[static_cast<uint32_t>(di)];
    int slot = -1;
    {
        std::lock_guard<std::mutex> l(e->stateLock);
        // The slot may be -1 when the device has no active server. The status then stays zeroed,
        // holdoverValid is false, and the driver is told that the offered frequency is not valid.
        slot = findServer(e, d.handle, d.activeServer);
        d.inHoldover = true;
    }
    kvt_PkrServoStatusS st{};
    if (slot >= 0)
        st = e->servers[static_cast<uint32_t>(slot)].servo.status();
    kvt_DpllDriverMsgInS in{};
    kvt_DpllDriverMsgOutS out{};
    in.msgType = KVT_DPLL_DRIVER_MSG_SET_MODE_HOLDOVER_FREQ_OFFSET;
    in.args.setModeHoldoverFreqOffset.lastDfValue = d.appliedPpt;
    // lastDfValue is the frequency in force and algHOFreq the servo's own holdover estimate, both
    // in ppt: an estimate of 1.25 ppb is sent as 1250.
    in.args.setModeHoldoverFreqOffset.algHOFreq = static_cast<int32_t>(std::lround(st.holdoverPpb * 1000.0));
    in.args.setModeHoldoverFreqOffset.lastServerId = d.activeServer;
    in.args.setModeHoldoverFreqOffset.algHOValid = st.holdoverValid ? 1 : 0;
    const kvt_StatusE s = driverCall(d, in, out);
    // Records who keeps the frequency. When the device does, deviceCycle stops writing frequencies
    // and leaveHoldover has to take control back.
    d.holdoverByDevice = s == KVT_OK;
    kvt_TraceLog(MOD, 1, "PKR: device %p enters holdover at %d ppt (valid %d) status=%d", kvt_W(d.handle),
                 kvt_W(in.args.setModeHoldoverFreqOffset.algHOFreq), kvt_W(st.holdoverValid ? 1 : 0), kvt_W(s));
    if (d.holdoverByDevice) {
        // The device now runs at the estimate if it was valid, else at the last frequency.
        // appliedPpt and the servos are brought in line here because setFrequency is not used on
        // this path.
        const double ppb = st.holdoverValid ? st.holdoverPpb : d.appliedPpt / 1000.0;
        {
            std::lock_guard<std::mutex> l(e->stateLock);
            d.appliedPpt = static_cast<int32_t>(std::lround(ppb * 1000.0));
        }
        for (Server &sv : e->servers)
            if (sv.devIndex == di)
                sv.servo.applied(now, ppb);
    } else if (st.holdoverValid) {
        // The driver did not take over, so the engine sets the holdover frequency itself. Without
        // a valid estimate nothing is written and the last frequency stays in force.
        setFrequency(e, di, st.holdoverPpb, now);
    }
}

void leaveHoldover(Engine *e, int di)
{
    Device &d = e->devices[static_cast<uint32_t>(di)];
    // Control is taken back before inHoldover is cleared, so that frequency writes resume on a
    // DPLL that follows the NCO again.
    if (d.holdoverByDevice)
        (void)driverSimple(d, KVT_DPLL_DRIVER_MSG_TAKE_HW_NCO_CONTROL);
    d.holdoverByDevice = false;
    std::lock_guard<std::mutex> l(e->stateLock);
    d.inHoldover = false;
}

/* Raw flags of a server from its servo. */
void updateServerFlags(Engine *e, Server &s, const Device &d)
{
    const kvt_PkrServoStatusS st = s.servo.status();
    std::lock_guard<std::mutex> l(e->stateLock);
    s.servoStatus = st;
    kvt_PkrServerStatusFlagsS &f = s.flags;
    const uint64_t received = s.received.load(std::memory_order_relaxed);
    const uint64_t dropped = s.dropped.load(std::memory_order_relaxed);
    // The counters only grow while the server lives; the differences are the traffic since the
    // previous state-machine pass.
    const uint64_t recv = received - s.receivedAtLastCycle, drop = dropped - s.droppedAtLastCycle;
    s.receivedAtLastCycle = received;
    s.droppedAtLastCycle = dropped;
    // A pull-in range of zero switches the range test off, which is what kvt_PkrAddServer starts
    // with. No verdict is given before the frequency estimate is valid.
    const bool oor = st.freqValid && s.pullInRangePpb != 0 && std::fabs(st.freqPpb) > s.pullInRangePpb;
    f.L1 = st.freqValid ? 1 : 0;
    f.L2 = st.fwdRateRatio >= 0.5 ? 1 : 0;
    f.L3 = st.reverseOk ? 1 : 0;
    f.L4 = st.freqLocked ? 1 : 0;
    f.V = (!st.outage && !oor) ? 1 : 0;
    f.S = st.freqLocked ? 1 : 0;
    f.U = st.freqLocked ? 1 : 0;
    f.U1 = st.phaseAligned ? 1 : 0;
    f.PE = st.phaseValid ? 1 : 0;
    /* Phase alignment counts once frequency lock has been qualified (in an
     * earlier pass), so that the device goes 0 -> 1 -> 2. */
    f.PA = st.phaseAligned && f.gstL == 1 ? 1 : 0;
    f.PA_holdover = st.holdoverValid ? 1 : 0;
    f.H = st.outage ? 1 : 0;
    f.OOR = oor ? 1 : 0;
    f.OUT = st.outage ? 1 : 0;
    f.OL = st.outliers > 0 ? 1 : 0;
    f.FWD_RR = st.fwdRateRatio >= 0.5 ? 1 : 0;
    f.REV_RR = (s.cfg.bUseRevPath != KVT_TRUE || st.revRateRatio >= 0.5) ? 1 : 0;
    f.STEP = d.stepPending ? 1 : 0;
    f.PLF = st.fwdRateRatio < 0.9 && !st.outage ? 1 : 0;
    f.PLR = s.cfg.bUseRevPath == KVT_TRUE && st.revRateRatio < 0.9 ? 1 : 0;
    f.DIR = s.cfg.bUseRevPath == KVT_TRUE ? 1 : 0;
    f.AF = st.fwdRateRatio >= 0.5 ? 1 : 0;
    f.AR = (s.cfg.bUseRevPath == KVT_TRUE && st.revRateRatio >= 0.5) ? 1 : 0;
    f.PSL = 0;
    f.SA = d.activeServer == s.id ? 1 : 0;
    // Set when more than half of the arrivals were dropped: 40 received and 60 dropped give 120 >
    // 100, so 1; an even 50 and 50 gives 100 > 100, so 0. No traffic gives 0.
    f.DroppedPackets = (recv + drop) > 0 && drop * 2 > recv + drop ? 1 : 0;
    // The sign turns around: a source measured at +2.5 ppb is stored as -2500 ppt.
    // kvt_PkrAddServer uses the same convention when it seeds a warm start.
    s.lastDfPpt = static_cast<int32_t>(std::lround(-st.freqPpb * 1000.0));
}

/* The CGU flags of a device from the DPLL and its active server. */
void updateCguFlags(Engine *e, int di)
{
    Device &d = e->devices[static_cast<uint32_t>(di)];
    uint32_t lock = 0, mh = 0, mf = 0, oor = 0, se = 0;
    // The driver is asked before the state lock is taken, because of stepDoneCallback. Each query
    // keeps its own success flag: a service the driver lacks leaves its flag at 0 instead of
    // failing the update.
    const bool haveLock = driverSimple(d, KVT_DPLL_DRIVER_MSG_GET_HW_LOCK_STATUS, &lock) == KVT_OK;
    const bool haveMh = driverSimple(d, KVT_DPLL_DRIVER_MSG_GET_HW_MANUAL_HOLDOVER_STATUS, &mh) == KVT_OK;
    const bool haveMf = driverSimple(d, KVT_DPLL_DRIVER_MSG_GET_HW_MANUAL_FREERUN_STATUS, &mf) == KVT_OK;
    const bool haveOor = driverSimple(d, KVT_DPLL_DRIVER_MSG_GET_HW_OUT_OF_RANGE_STATUS, &oor) == KVT_OK;
    const bool haveSe = driverSimple(d, KVT_DPLL_DRIVER_MSG_GET_HW_SYNC_INPUT_EN_STATUS, &se) == KVT_OK;
    std::lock_guard<std::mutex> l(e->stateLock);
    kvt_PkrCGUStatusFlagsS &c = d.cgu;
    d.lastCgu = c;
    /* In packet mode the DPLL follows the NCO: its own reference flags do
     * not apply, and a holdover it is in was asked for by this engine. */
    const bool electrical = d.rec.devMode != KVT_PACKET_MODE;
    c.hwL = electrical && haveLock ? (lock != 0 ? 1 : 0) : 0;
    c.hwH = 0;
    c.RF = electrical && haveOor ? (oor != 0 ? 1 : 0) : 0;
    c.SE = electrical && haveSe ? (se != 0 ? 1 : 0) : 0;
    c.hwMH = haveMh && mh != 0 && !d.holdoverByDevice ? 1 : 0;
    c.hwMF = haveMf && mf != 0 ? 1 : 0;
    const int slot = findServer(e, d.handle, d.activeServer);
    if (slot >= 0) {
        const Server &s = e->servers[static_cast<uint32_t>(slot)];
        // These are the qualified flags left by the server state machines, which is why smCycle
        // runs those before this function.
        c.swL = s.flags.gstL;
        c.swH = s.flags.gstH;
        c.V = s.flags.gstV;
        c.swHoValid = s.servoStatus.holdoverValid ? 1 : 0;
        c.DroppedPackets = s.flags.DroppedPackets;
    } else {
        c.swL = c.swH = c.V = c.DroppedPackets = 0;
    }
    c.swMH = d.manualHoldover ? 1 : 0;
    c.TS = d.stepPending ? 1 : 0;
    c.RStatus = 0;
    d.elec.L = c.hwL;
    d.elec.H = c.hwH;
    d.elec.RF = c.RF;
    d.elec.SE = c.SE;
    d.elecOor = haveOor && oor != 0 ? 1 : 0;
}

// The order matters: raw server flags, server state machines, CGU flags built from their results,
// then the device state machines, the holdover change and finally the notifications, which thus
// report the outcome of the whole pass.
void smCycle(Engine *e, int di, int64_t now)
{
    Device &d = e->devices[static_cast<uint32_t>(di)];
    for (Server &s : e->servers)
        if (s.devIndex == di)
            updateServerFlags(e, s, d);
    for (uint32_t slot = 0; slot < KVT_PKR_MAX_SERVERS; ++slot) {
        Server &s = e->servers[slot];
        if (s.devIndex != di)
            continue;
        kvt_PkrLockStateE st{};
        const kvt_StatusE r = kvt_PkrPktServerSM(d.handle, s.id, &st);
        if (r != KVT_OK)
            kvt_TraceLog(MOD, 1, "PKR: server %u state machine failed=%d", kvt_W(s.id), kvt_W(r));
    }
    updateCguFlags(e, di);
    kvt_PkrLockStateE est{}, cst{};
    (void)kvt_PkrElecRefSM(d.handle, &est);
    const kvt_StatusE r = kvt_PkrCGUStateMachine(d.handle, &cst);
    if (r != KVT_OK)
        kvt_TraceLog(MOD, 1, "PKR: device %p CGU state machine failed=%d", kvt_W(d.handle), kvt_W(r));
    kvt_PkrLockStateE state;
    {
        std::lock_guard<std::mutex> l(e->stateLock);
        state = d.cgu.state;
    }
    // The engine drives holdover in packet mode only. inHoldover remembers the last decision, so
    // entering and leaving each happen once per change rather than on every pass.
    const bool ho = holdoverState(state) && d.rec.devMode == KVT_PACKET_MODE;
    if (ho && !d.inHoldover)
        enterHoldover(e, di, now);
    else if (!ho && d.inHoldover)
        leaveHoldover(e, di);

    /* Performance figures of the estimates, and 1 Hz alignment reports. */
    const int slot = findServer(e, d.handle, d.activeServer);
    if (slot >= 0) {
        Server &s = e->servers[static_cast<uint32_t>(slot)];
        const kvt_PkrServoStatusS st = s.servoStatus;
        if (st.phaseValid) {
            const double te = st.timeErrorNs;
            std::lock_guard<std::mutex> l(e->stateLock);
            d.perfSumTe2 += te * te;
            d.perfMaxTe = std::max(d.perfMaxTe, std::fabs(te));
            d.perfCount++;
            if (st.freqLocked) {
                d.perfSumTe2Locked += te * te;
                d.perfMaxTeLocked = std::max(d.perfMaxTeLocked, std::fabs(te));
                d.perfCountLocked++;
            }
        }
        const uint32_t periodMs = std::max<uint32_t>(e->init.taskBasePeriodMs, 1);
        const kvt_Pkr1HzConfigS &cfg = s.oneHz[0];
        if (d.oneHzEnabled && cfg.disabled == 0 && st.phaseAligned) {
            // Despite its name, oneHzSeconds accumulates milliseconds, and so does the interval it
            // is compared with. With 750 ms passes and an interval of 1 s it reaches 750, then
            // 1500, and reports on every second pass.
            s.oneHzSeconds += periodMs;
            const uint32_t interval = std::max<uint32_t>(cfg.realignmentInterval, 1) * 1000;
            if (s.oneHzSeconds >= interval) {
                s.oneHzSeconds = 0;
                // Ten times the frequency deviation, capped at 100: 2.5 ppb gives 25 and
                // everything from 10 ppb up gives 100.
                const uint32_t quality = static_cast<uint32_t>(std::min(st.freqStdPpb * 10, 100.0));
                {
                    std::lock_guard<std::mutex> l(e->stateLock);
                    // The correction is the opposite of the error, split into two words in two's
                    // complement: an error of 5 ns gives -5, that is hi 0xFFFFFFFF and lo
                    // 0xFFFFFFFB.
                    const auto v = static_cast<int64_t>(std::llround(-st.timeErrorNs));
                    s.oneHzLast.calculatedOffset.hi = static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32);
                    s.oneHzLast.calculatedOffset.lo = static_cast<uint32_t>(static_cast<uint64_t>(v));
                    s.oneHzLast.estimatedNetworkQuality = quality;
                    s.oneHzLast.assigned = 1;
                }
                // The receiver gets a bracketed sequence of start, size, quality and end. Only the
                // size message carries an adjustment.
                oneHzNotify(d, s.id, KVT_PKR_1HZ_START_FLAG, 0, quality);
                oneHzNotify(d, s.id, KVT_PKR_1HZ_ADJUSTMENT_SIZE_FLAG, -st.timeErrorNs, quality);
                oneHzNotify(d, s.id, KVT_PKR_1HZ_ADJUSTMENT_NETWORK_QUALITY_FLAG, 0, quality);
                oneHzNotify(d, s.id, KVT_PKR_1HZ_END_FLAG, 0, quality);
            }
        }
    }
    notifyChanges(e, di);
}

/* One update of the performance records after the servos' cycle: the
 * frequency the device runs at and the active server's time error. */
void notePerformance(Engine *e, Device &d, int activeSlot)
{
    std::lock_guard<std::mutex> l(e->stateLock);
    // Without an active server, or in electric mode, there is nothing to measure. gap() marks the
    // break so that the figures are not carried across it.
    if (activeSlot < 0 || d.rec.devMode == KVT_ELECTRIC_MODE) {
        d.perfAny.gap();
        d.perfLocked.gap();
        return;
    }
    Server &s = e->servers[static_cast<uint32_t>(activeSlot)];
    // After a change of active server the new time error has nothing to do with the old one, so
    // both records are broken before the first sample is added.
    if (s.id != d.perfServer) {
        d.perfAny.gap();
        d.perfLocked.gap();
        d.perfServer = s.id;
    }
    const kvt_PkrServoStatusS st = s.servo.status();
    const double l1 = std::round(s.servo.phaseLockTargetPpb() * 1000.0);
    d.perfL1TargetPpt = static_cast<int32_t>(std::clamp(l1, 0.0, 2.0e9));
    // The time error counts only when this cycle produced a fresh estimate outside an outage. The
    // frequency sample is added either way.
    const bool phase = st.phaseValid && st.estimated && !st.outage;
    d.perfAny.add(d.appliedPpt, phase, st.timeErrorNs);
    if (st.freqLocked)
        d.perfLocked.add(d.appliedPpt, phase, st.timeErrorNs);
    else
        d.perfLocked.gap();
}

// Pairs are drained first so that the servos run on the newest data, then a finished step is
// acknowledged, then every servo runs, and the state machines follow on the servos' results.
void deviceCycle(Engine *e, int di, int64_t now, bool sm)
{
    Device &d = e->devices[static_cast<uint32_t>(di)];
    for (Server &s : e->servers)
        if (s.devIndex == di)
            drainServer(e, s, d);
    // exchange reads and clears the flag in one go, so a completion is consumed once. A completion
    // with no step pending leaves the flag alone.
    if (d.stepPending && d.stepDone.exchange(false, std::memory_order_acq_rel)) {
        d.stepPending = false;
        for (Server &s : e->servers)
            if (s.devIndex == di)
                s.servo.stepSettled(now);
    }
    // Without this limit, a driver that does not report completion would leave stepPending set and
    // block every later step. The limit is twice the execution time, at least 250 ms each: 4000
    // gives 8 s.
    if (d.stepPending && now - d.stepStartLocal > static_cast<int64_t>(std::max<uint32_t>(d.rec.stepTimeExecutionTime, 250)) * 1000000 * 2)
        d.stepPending = false;
    int activeSlot;
    bool holdover;
    double stepResolution;
    {
        std::lock_guard<std::mutex> l(e->stateLock);
        activeSlot = findServer(e, d.handle, d.activeServer);
        holdover = d.inHoldover;
        stepResolution = d.rec.stepTimeResolution;
    }
    for (uint32_t slot = 0; slot < KVT_PKR_MAX_SERVERS; ++slot) {
        Server &s = e->servers[slot];
        if (s.devIndex != di)
            continue;
        s.servo.setStepResolution(stepResolution);
        // Each servo runs every cycle so that standby servers stay ready to take over. The second
        // argument is true for all but the active server, and for the active one too during
        // holdover.
        const kvt_PkrServoActionS act = s.servo.cycle(now, holdover || static_cast<int>(slot) != activeSlot);
        // Only the active server may touch the DPLL, and in electric mode none does.
        if (static_cast<int>(slot) != activeSlot || d.rec.devMode == KVT_ELECTRIC_MODE)
            continue;
        // A step and a frequency change are not made in the same cycle. While a step is pending, a
        // further step request is passed over and a frequency request can still go through. A
        // device that holds its own holdover frequency is left alone.
        if (act.step && !d.stepPending)
            stepTime(e, di, act.stepNs, now);
        else if (act.setFreq && !(holdover && d.holdoverByDevice))
            setFrequency(e, di, act.ncoPpb, now);
    }
    notePerformance(e, d, activeSlot);
    if (sm)
        smCycle(e, di, now);
}

void runCycle(Engine *e)
{
    // Makes timer cycles, manual cycles and configuration calls exclude one another. API functions
    // take the same lock through CycleLock.
    std::lock_guard<std::mutex> g(e->cycleLock);
    e->cycleThread.store(pthread_self());
    e->inCycle.store(true, std::memory_order_release);
    // Sampled once so that every device and servo of this cycle works with the same time.
    const int64_t now = localNow();
    // The servos run each cycle, the state machines every baseEvery cycles. With 125 ms and 750 ms
    // that is cycles 0, 6, 12 and so on; the very first cycle includes them.
    const bool sm = e->cycles % e->baseEvery == 0;
    e->cycles++;
    for (uint32_t di = 0; di < KVT_PKR_MAX_DEVICES; ++di)
        if (e->devices[di].used)
            deviceCycle(e, static_cast<int>(di), now, sm);
    e->inCycle.store(false, std::memory_order_release);
}

void timerCallout(int, int)
{
    Guard g;
    if (g.e == nullptr || g.e->queue == nullptr)
        return;
    const uint32_t msg = MSG_CYCLE;
    // A timer callout must not block, so a full queue loses this tick. errsendCnt counts the
    // failures in a row, as one success sets it back to zero.
    if (osMsgQSend(g.e->queue, &msg, sizeof msg, OS_CANT_WAIT) != OS_OK)
        errsendCnt.fetch_add(1);
    else
        errsendCnt.store(0);
}

int engineTask(int)
{
    for (;;) {
        // The task holds no Guard, so gInFlight does not cover its use of the engine.
        // kvt_PkrDelete parks and deletes the task before it frees the engine.
        Engine *e = gEngine.load(std::memory_order_acquire);
        if (e == nullptr || e->queue == nullptr) {
            osTaskDelay(100);
            continue;
        }
        uint32_t msg = 0;
        if (osMsgQReceive(e->queue, &msg, sizeof msg, OS_WAIT_FOREVER) < 0) {
            osTaskDelay(10);
            continue;
        }
        osTaskActiveHook(OS_TASK_TID_NONE, "tPkrEngine");
        // The task does not return by itself: kvt_PkrDelete still holds its handle and deletes it.
        // From here on it must not touch the queue or the engine, which are about to go.
        if (msg == MSG_STOP) {
            /* Park until deleted. */
            for (;;)
                osTaskDelay(1000);
        }
        if (!e->stopping.load(std::memory_order_acquire))
            runCycle(e);
        osTaskIdleHook(OS_TASK_TID_NONE, "tPkrEngine");
    }
    return 0;
}

uint32_t basePeriodOf(uint32_t base, uint32_t psl)
{
    if (psl == 0)
        return base;
    // Rounds to the nearest multiple of the cycle period, at least one: 1000 with 300 gives (1000
    // + 150) / 300 = 3, so 900; 50 with 125 gives 0, raised to 1, so 125. The result always
    // divides evenly when baseEvery is computed.
    uint32_t n = std::max<uint32_t>((base + psl / 2) / psl, 1);
    return n * psl;
}

} // namespace

/* ---- lifecycle --------------------------------------------------------------------- */

kvt_StatusE kvt_PkrCycleSourceSet(kvt_PkrCycleSourceE source)
{
    if (source > KVT_PKR_CYCLE_MANUAL)
        return KVT_PARAMETER_INVALID;
    // The engine has copied the source and has built its queue, task and timer to match, so a
    // change while it runs is refused.
    if (kvt_PkrIsPkrRunning() == KVT_TRUE)
        return KVT_NOT_ALLOWED;
    gCycleSource.store(source);
    return KVT_OK;
}

kvt_StatusE kvt_PkrInitStructInit(kvt_PkrInitS *init)
{
    KVT_CHECK_POINTER(init);
    *init = kvt_PkrInitS{};
    // The two periods give six servo cycles per state-machine pass, and algorithm group 6 leaves
    // the servo's time constants unscaled.
    init->initSetting1 = 90;
    init->initSetting2 = 0;
    init->algGroup = 6;
    init->taskBasePeriodMs = 750;
    init->pslFclTaskPeriodMs = 125;
    init->initSetting3 = 80;
    return KVT_OK;
}

kvt_StatusE kvt_PkrInit(kvt_PkrInitS *init)
{
    KVT_CHECK_POINTER(init);
    // The lower bound of 10 ms on the cycle period also rules out zero, which would divide by zero
    // in the baseEvery computation.
    if (init->pslFclTaskPeriodMs < 10 || init->pslFclTaskPeriodMs > 1000 || init->algGroup > MAX_ALG_GROUP ||
        init->taskBasePeriodMs == 0 || init->taskBasePeriodMs > 60000) {
        kvt_TraceAlways("kvt_PkrInit: invalid periods (%u ms, %u ms) or algorithm group %u", kvt_W(init->taskBasePeriodMs),
                        kvt_W(init->pslFclTaskPeriodMs), kvt_W(init->algGroup));
        return KVT_PARAMETER_INVALID;
    }
    std::lock_guard<std::mutex> life(gLifeLock);
    if (gEngine.load() != nullptr)
        return KVT_MULTIPLE_INIT_ATTEMPT;
    auto *e = new (std::nothrow) Engine();
    if (e == nullptr)
        return KVT_NO_MEMORY;
    // Slot 0 is a real server slot, so "no server" has to be -1.
    for (auto &m : e->idMap)
        m.store(-1);
    e->init = *init;
    // The engine keeps the rounded period, not the requested one; the caller's record is left
    // unchanged.
    e->init.taskBasePeriodMs = basePeriodOf(init->taskBasePeriodMs, init->pslFclTaskPeriodMs);
    e->baseEvery = e->init.taskBasePeriodMs / init->pslFclTaskPeriodMs;
    e->algGroup = init->algGroup;
    e->source = gCycleSource.load();
    if (e->source == KVT_PKR_CYCLE_TIMER) {
        e->queue = osMsgQCreate(8, sizeof(uint32_t));
        if (e->queue == nullptr) {
            delete e;
            return KVT_MSGQ_CREATE_FAILED;
        }
    }
    // Published only when fully set up, and before the task and the timer exist: both look the
    // engine up through gEngine.
    gEngine.store(e, std::memory_order_release);
    if (e->source == KVT_PKR_CYCLE_TIMER) {
        e->task = osTaskSpawn(KVT_PKR_TASK_NAME, KVT_PKR_TASK_PRIORITY, 0, TASK_STACK, engineTask, 0);
        if (e->task == nullptr) {
            gEngine.store(nullptr);
            osMsgQDelete(e->queue);
            delete e;
            return KVT_TASK_CREATE_FAILED;
        }
        // Started last, so that the first tick finds a queue and a task to serve it. In manual
        // mode there is no queue, task or timer, and kvt_PkrCycleRun drives the engine.
        kvt_SetHWTimer(KVT_PKR_TIMER_SIGNAL, &e->timer, init->pslFclTaskPeriodMs, timerCallout, 1);
    }
    kvt_PkrRunningSet(KVT_TRUE);
    kvt_TraceLog(MOD, 1, "kvt_PkrInit: engine running, cycle %u ms, state machines every %u ms, group %u",
                 kvt_W(init->pslFclTaskPeriodMs), kvt_W(e->init.taskBasePeriodMs), kvt_W(e->algGroup));
    return KVT_OK;
}

kvt_StatusE kvt_PkrColdSwitchGroup(uint32_t *algGroup, uint32_t *taskBasePeriodMs)
{
    KVT_CHECK_POINTER(algGroup);
    KVT_CHECK_POINTER(taskBasePeriodMs);
    Guard g;
    if (g.e == nullptr)
        return KVT_NOT_RUNNING;
    if (*algGroup > MAX_ALG_GROUP || *taskBasePeriodMs == 0 || *taskBasePeriodMs > 60000)
        return KVT_PARAMETER_INVALID;
    Engine *e = g.e;
    // Waits for the cycle in progress, so no servo is reconfigured in the middle of its
    // computation. The cycle lock is taken before the state lock, the same order as in the other
    // calls.
    CycleLock cl(e);
    std::lock_guard<std::mutex> l(e->stateLock);
    e->algGroup = *algGroup;
    e->init.algGroup = *algGroup;
    e->init.taskBasePeriodMs = basePeriodOf(*taskBasePeriodMs, e->init.pslFclTaskPeriodMs);
    e->baseEvery = e->init.taskBasePeriodMs / e->init.pslFclTaskPeriodMs;
    *taskBasePeriodMs = e->init.taskBasePeriodMs;
    // The algorithm group scales the time constants of every server, so each one is configured
    // anew and reset; estimates gathered under the old constants are given up. The effective,
    // rounded period has already gone back to the caller.
    for (Server &s : e->servers) {
        if (s.devIndex < 0)
            continue;
        s.servo.configure(servoConfig(e, e->devices[static_cast<uint32_t>(s.devIndex)], s));
        s.servo.reset();
    }
    return KVT_OK;
}

kvt_StatusE kvt_PkrDeleteStructInit(kvt_PkrDeleteS *record)
{
    KVT_CHECK_POINTER(record);
    *record = kvt_PkrDeleteS{};
    return KVT_OK;
}

kvt_StatusE kvt_PkrDelete(kvt_PkrDeleteS *record)
{
    KVT_CHECK_POINTER(record);
    std::lock_guard<std::mutex> life(gLifeLock);
    Engine *e = gEngine.load();
    if (e == nullptr)
        return KVT_NOT_RUNNING;
    // The timer goes first, so that no new ticks are queued while the rest is taken down.
    if (e->source == KVT_PKR_CYCLE_TIMER)
        kvt_DeleteHWTimer(KVT_PKR_TIMER_SIGNAL, &e->timer);
    /* Unregister every device (and its servers) while the engine still runs. */
    for (Device &d : e->devices) {
        if (!d.used)
            continue;
        kvt_PkrRemoveDeviceS r{};
        (void)kvt_PkrRemoveDevice(d.handle, &r);
    }
    // From now on Guards hand out no engine. Calls that already hold the pointer carry on and are
    // waited for below.
    e->stopping.store(true, std::memory_order_release);
    if (e->task != nullptr) {
        const uint32_t msg = MSG_STOP;
        // Waits for room if the queue is full of ticks. Ticks queued ahead of the stop message are
        // received but run no cycle, as stopping is already set.
        osMsgQSend(e->queue, &msg, sizeof msg, OS_WAIT_FOREVER);
        /* The task parks after the cycle it is in; the cycle lock says when. */
        { std::lock_guard<std::mutex> cl(e->cycleLock); }
        osTaskDelay(20);
        osTaskDelete(e->task);
        e->task = nullptr;
    }
    gEngine.store(nullptr, std::memory_order_release);
    // The last use of the pointer ends here. Only then may the queue and the engine be freed,
    // since a timer callout or an API call may still be using them.
    while (gInFlight.load(std::memory_order_acquire) != 0)
        osTaskDelay(1);
    if (e->queue != nullptr)
        osMsgQDelete(e->queue);
    kvt_PkrRunningSet(KVT_FALSE);
    delete e;
    return KVT_OK;
}

kvt_StatusE kvt_PkrCycleRun(void)
{
    Guard g;
    if (g.e == nullptr)
        return KVT_NOT_RUNNING;
    // Refused in timer mode, where the engine task runs the cycles.
    if (g.e->source != KVT_PKR_CYCLE_MANUAL)
        return KVT_NOT_ALLOWED;
    runCycle(g.e);
    return KVT_OK;
}

/* ---- devices ---------------------------------------------------------------------- */

kvt_StatusE kvt_PkrAddDeviceStructInit(void *device, kvt_PkrAddDeviceS *r)
{
    (void)device;
    KVT_CHECK_POINTER(r);
    *r = kvt_PkrAddDeviceS{};
    // These defaults pass the checks of kvt_PkrAddDevice, including the exit threshold of 1500
    // being no lower than the entry threshold of 1000. The routers are enabled but their pointers
    // stay null until the caller fills them in; calls then report an unknown message.
    r->devMode = KVT_PACKET_MODE;
    r->devHybridAdjMode = 4;
    r->enterPhaseLockStatusThreshold = 1000;
    r->exitPhaseLockStatusThreshold = 1500;
    r->hwDcoResolutionInPpt = 1;
    r->stepTimeAdjustTimeThreshold = 500000;
    r->stepTimeAdjustFreqThreshold = 500000;
    r->stepTimeResolution = 1;
    r->stepTimeMaxTimePerAdjustment = 999999999;
    r->setTimeExecutionTime = 4000;
    r->stepTimeExecutionTime = 4000;
    r->adjustTimeExecutionTime = 300000;
    r->adjustTimeMinThreshold = 20;
    r->hybridLockTimeTarget = 120;
    r->PKRFrequencyLockedPhaseSlopeLimit = 885;
    r->PKRFrequencyNotLockedPhaseSlopeLimit = 885;
    r->PKRFrequencyFastPhaseSlopeLimit = 885;
    r->PKRPSLLimitedTimeoutPeriodSec = 100;
    r->PKRFrequencyLockedFrequencyChangeLimit = 7000000;
    r->PKRFrequencyNotLockedFrequencyChangeLimit = 7000000;
    r->PKRFrequencyFastFrequencyChangeLimit = 7000000;
    // Pairs of adjustment size and slope limit. The loop reads one row per table entry, so
    // KVT_PKR_1HZ_TABLE_SIZE must not exceed the five rows given here.
    const uint32_t psl[5][2] = {{1000, 4}, {4000, 885}, {10000, 4000}, {0, 0}, {0, 0}};
    for (uint32_t i = 0; i < KVT_PKR_1HZ_TABLE_SIZE; ++i) {
        r->adjSize1HzPSL[i] = psl[i][0];
        r->PSL_1Hz[i] = psl[i][1];
        r->adjSize1HzFCL[i] = static_cast<uint32_t>(100 * std::pow(10, i));
        r->FCL_1Hz[i] = 7000000;
        r->adjSize1HzAdjScaling[i] = static_cast<uint32_t>(1000 * std::pow(10, i));
        r->adjScaling_1Hz[i] = 1000;
    }
    r->lockInThreshold = 1000;
    r->lockOutThreshold = 2000;
    r->lockInCount = 2;
    r->lockedPhaseOutlierThreshold = 600;
    r->adjustFreqMinPhase = 20;
    r->stepTimeDetectableThr = 10000;
    r->maxAdjFreqTime = 1200;
    r->PkrDynamicPhaseCorrectionThr = 1000;
    r->adjFreqDynamicAdjustmentEnable = 1;
    r->stepTimePollingIntervalMs = 1;
    r->devSetting1 = r->devSetting2 = r->devSetting3 = r->devSetting4 = 1;
    r->devSetting6 = 1;
    r->clkStabDelayLimit = 10;
    r->useDriverMsgRouter = KVT_TRUE;
    r->useUserMsgRouter = KVT_TRUE;
    r->jumpLoggingThresholdNs = 1000000;
    r->pkrCguStateMachineReportingPeriodMs = 10000;
    r->pkrPkrStateMachinePeriodMs = 10000;
    return KVT_OK;
}

kvt_StatusE kvt_PkrAddDevice(void *device, kvt_PkrAddDeviceS *r)
{
    KVT_CHECK_POINTER(device);
    KVT_CHECK_POINTER(r);
    Guard g;
    if (g.e == nullptr)
        return KVT_NOT_RUNNING;
    // Checked before any slot is touched, so a refused record leaves the engine as it was.
    if (r->devMode > KVT_ELECTRIC_MODE || r->useDriverMsgRouter > KVT_TRUE || r->useUserMsgRouter > KVT_TRUE ||
        r->bWarmStart > 1 || r->exitPhaseLockStatusThreshold < r->enterPhaseLockStatusThreshold ||
        r->hwDcoResolutionInPpt > 1000000) {
        kvt_TraceAlways("kvt_PkrAddDevice: device %p record refused (mode %u, thresholds %u/%u)", kvt_W(device),
                        kvt_W(r->devMode), kvt_W(r->enterPhaseLockStatusThreshold), kvt_W(r->exitPhaseLockStatusThreshold));
        return KVT_PARAMETER_INVALID;
    }
    Engine *e = g.e;
    CycleLock cl(e);
    int di;
    {
        std::lock_guard<std::mutex> l(e->stateLock);
        if (findDevice(e, device) >= 0)
            return KVT_TABLE_ENTRY_DUPLICATE;
        di = -1;
        for (uint32_t i = 0; i < KVT_PKR_MAX_DEVICES; ++i)
            if (!e->devices[i].used) {
                di = static_cast<int>(i);
                break;
            }
        if (di < 0)
            return KVT_TABLE_FULL;
    }
    Device &d = e->devices[static_cast<uint32_t>(di)];
    {
        /* The slot is rebuilt under the state lock: lookups read every
         * slot's used and handle under it. */
        std::lock_guard<std::mutex> l(e->stateLock);
        // Destroying and rebuilding in place gives the slot its default state again, including the
        // marks for missing driver services and any leftovers of an earlier device. used stays
        // false until the end, so the early error returns below leave a free slot.
        d.~Device();
        new (&d) Device();
        d.handle = device;
        d.rec = *r;
    }
    /* The device's type, the step-done callback, the NCO. */
    kvt_DpllDriverMsgInS in{};
    kvt_DpllDriverMsgOutS out{};
    // Answers of "unknown message" are accepted in this setup, as a driver may lack a service; any
    // other error from the information, registration or control requests gives up.
    in.msgType = KVT_DPLL_DRIVER_MSG_GET_DEVICE_INFO;
    kvt_StatusE s = driverCall(d, in, out);
    if (s == KVT_OK)
        d.devType = out.result.getDeviceInfo.devType;
    else if (s != KVT_UNKNOWN_MESSAGE)
        return s;
    in = kvt_DpllDriverMsgInS{};
    in.msgType = KVT_DPLL_DRIVER_MSG_REGISTER_TOD_DONE_FUNC;
    in.args.registerTodDoneFunc.stepDoneFn = stepDoneCallback;
    s = driverCall(d, in, out);
    if (s != KVT_OK && s != KVT_UNKNOWN_MESSAGE)
        return s;
    // In electric mode the engine does not steer the DPLL, so it neither takes the NCO nor writes
    // a frequency.
    if (r->devMode != KVT_ELECTRIC_MODE) {
        s = driverSimple(d, KVT_DPLL_DRIVER_MSG_TAKE_HW_NCO_CONTROL);
        if (s != KVT_OK && s != KVT_UNKNOWN_MESSAGE)
            return s;
        in = kvt_DpllDriverMsgInS{};
        in.msgType = KVT_DPLL_DRIVER_MSG_SET_FREQ;
        // A warm start resumes from the frequency the clock ran at before; otherwise the
        // configured initial offset is used.
        in.args.setFreq.freqOffsetInppt = r->bWarmStart == 1 ? r->warmStartInitialFreqOffset : r->initialFrequencyOffset;
        s = driverCall(d, in, out);
    }
    {
        std::lock_guard<std::mutex> l(e->stateLock);
        // Noted only if the driver took it. Servers added later start from this value.
        if (r->devMode != KVT_ELECTRIC_MODE && s == KVT_OK)
            d.appliedPpt = in.args.setFreq.freqOffsetInppt;
        d.cgu.WS = r->bWarmStart == 1 ? 1 : 0;
        d.cgu.state = KVT_FREQ_LOCK_ACQUIRING;
        /* The first state-machine pass reports the state it finds. */
        d.notifiedCgu.state = KVT_LOCK_STATE_UNKNOWN;
        // Whole seconds per state-machine pass, at least 1: a period of 750 ms gives 0 and is
        // raised to 1, while 3000 ms gives 3.
        d.hoSecsPerIncrement = std::max<uint32_t>(e->init.taskBasePeriodMs / 1000, 1);
        d.hoAccuracyPpt = 10000;
        d.hoInSpecLimit = 1100;
        // Set last, under the lock: from this point the lookups find the device and the cycle runs
        // it.
        d.used = true;
    }
    kvt_TraceLog(MOD, 1, "kvt_PkrAddDevice: device %p added, type %u, mode %u", kvt_W(device), kvt_W(d.devType), kvt_W(r->devMode));
    return KVT_OK;
}

static kvt_StatusE removeServerLocked(Engine *e, void *device, uint16_t serverId);

kvt_StatusE kvt_PkrRemoveDeviceStructInit(void *device, kvt_PkrRemoveDeviceS *record)
{
    (void)device;
    KVT_CHECK_POINTER(record);
    *record = kvt_PkrRemoveDeviceS{};
    return KVT_OK;
}

kvt_StatusE kvt_PkrRemoveDevice(void *device, kvt_PkrRemoveDeviceS *record)
{
    KVT_CHECK_POINTER(device);
    KVT_CHECK_POINTER(record);
    Guard g;
    if (g.e == nullptr)
        return KVT_NOT_RUNNING;
    Engine *e = g.e;
    CycleLock cl(e);
    int di;
    {
        std::lock_guard<std::mutex> l(e->stateLock);
        di = findDevice(e, device);
    }
    if (di < 0)
        return KVT_TABLE_ENTRY_NOT_FOUND;
    /* Its servers go with it. */
    for (Server &s : e->servers)
        if (s.devIndex == di)
            (void)removeServerLocked(e, device, s.id);
    Device &d = e->devices[static_cast<uint32_t>(di)];
    kvt_DpllDriverMsgInS in{};
    kvt_DpllDriverMsgOutS out{};
    in.msgType = KVT_DPLL_DRIVER_MSG_REGISTER_TOD_DONE_FUNC;
    // Withdraws the callback while the handle is still set, and outside the state lock, since the
    // driver may still be calling in.
    in.args.registerTodDoneFunc.stepDoneFn = nullptr;
    (void)driverCall(d, in, out);
    std::lock_guard<std::mutex> l(e->stateLock);
    d.used = false;
    // Cleared only after the servers are gone, because findServer matches the device handle while
    // they are removed.
    d.handle = nullptr;
    return KVT_OK;
}

/* ---- servers ---------------------------------------------------------------------- */

kvt_StatusE kvt_PkrAddServerStructInit(kvt_PkrAddServerS *r)
{
    KVT_CHECK_POINTER(r);
    *r = kvt_PkrAddServerS{};
    r->serverId = 0;
    r->algTypeMode = -1;
    r->fwdPacketRateType = 64;
    r->revPacketRateType = 16;
    r->bUseRevPath = KVT_FALSE;
    r->srvDevMode = KVT_PACKET_MODE;
    r->srvSetting11 = 4;
    r->srvSetting16 = static_cast<uint32_t>(-1);
    r->srvSetting19 = 12000;
    r->srvSetting20 = 100000;
    r->srvSetting21 = static_cast<uint32_t>(-1);
    // The four qualification limits that kvt_PkrAddServer checks, settings 29, 30, 32 and 40,
    // default to 3, 3, 10 and 8, all within its bound.
    r->srvSetting29 = 3;
    r->srvSetting30 = 3;
    r->srvSetting31 = 1000;
    r->srvSetting32 = 10;
    r->srvSetting33 = 333;
    r->srvSetting34 = 1;
    r->srvSetting38 = 885;
    r->srvSetting39 = 32;
    r->srvSetting40 = 8;
    r->srvSetting41 = 5000;
    r->srvSetting42 = 20000;
    r->srvSetting43 = 1000000000;
    r->srvSetting45 = 10800;
    r->srvSetting46 = 100;
    r->srvSetting48 = 40000;
    r->srvSetting49 = 1;
    r->srvSetting51.lo = 32768;
    r->srvSetting52 = 100;
    return KVT_OK;
}

kvt_StatusE kvt_PkrGetServerCfgDefault(uint32_t index, uint32_t *value)
{
    KVT_CHECK_POINTER(value);
    if (index != 0)
        return KVT_PARAMETER_INVALID;
    *value = 1;
    return KVT_OK;
}

kvt_StatusE kvt_PkrAddServer(void *device, kvt_PkrAddServerS *r)
{
    KVT_CHECK_POINTER(device);
    KVT_CHECK_POINTER(r);
    Guard g;
    if (g.e == nullptr)
        return KVT_NOT_RUNNING;
    // KVT_PKR_NO_SERVER marks an empty entry and cannot be an id. Rates run from one packet per 16
    // s (-16) to 8192 per second, without zero. The reverse rate is checked only when the reverse
    // path is used.
    if (r->serverId == KVT_PKR_NO_SERVER || r->bUseRevPath > KVT_TRUE || r->fastLockBW > 7 ||
        r->fwdPacketRateType == 0 || r->fwdPacketRateType > 8192 || r->fwdPacketRateType < -16 ||
        (r->bUseRevPath == KVT_TRUE && (r->revPacketRateType == 0 || r->revPacketRateType > 8192 || r->revPacketRateType < -16))) {
        kvt_TraceAlways("kvt_PkrAddServer: server %u record refused", kvt_W(r->serverId));
        return KVT_PARAMETER_INVALID;
    }
    /* Qualification limits of 24 or more would keep a flag from ever
     * changing: the state machine's counters stop at 23 (a lost server
     * would stay valid for ever). */
    const uint32_t limits[] = {r->srvSetting29, r->srvSetting30, r->srvSetting32, r->srvSetting40};
    for (uint32_t lim : limits) {
        if (lim > KVT_PKR_SM_LIMIT_MAX) {
            kvt_TraceAlways("kvt_PkrAddServer: qualification limit %u of server %u is above %u: the flag could never change",
                            kvt_W(lim), kvt_W(r->serverId), kvt_W(KVT_PKR_SM_LIMIT_MAX));
            return KVT_PARAMETER_INVALID;
        }
    }
    Engine *e = g.e;
    CycleLock cl(e);
    int di, slot = -1;
    {
        std::lock_guard<std::mutex> l(e->stateLock);
        di = findDevice(e, device);
        if (di < 0)
            return KVT_TABLE_ENTRY_NOT_FOUND;
        // Looks at the id across the whole engine, so two devices cannot both have a server with
        // the same id.
        if (e->idMap[r->serverId].load() >= 0)
            return KVT_TABLE_ENTRY_DUPLICATE;
        for (uint32_t i = 0; i < KVT_PKR_MAX_SERVERS; ++i)
            if (e->servers[i].devIndex < 0) {
                slot = static_cast<int>(i);
                break;
            }
        if (slot < 0)
            return KVT_TABLE_FULL;
    }
    Server &s = e->servers[static_cast<uint32_t>(slot)];
    Device &d = e->devices[static_cast<uint32_t>(di)];
    {
        // The ring is allocated at the first use of the slot and kept when the server is removed,
        // so later servers reuse it. It is emptied here while active is still false, so no
        // producer can add to it.
        std::lock_guard<std::mutex> rl(s.ringLock);
        if (!s.ring) {
            s.ring.reset(new (std::nothrow) Ring());
            if (!s.ring)
                return KVT_NO_MEMORY;
        }
        s.ring->clear();
        s.received = 0;
        s.dropped = 0;
        s.refused = 0;
    }
    {
        std::lock_guard<std::mutex> l(e->stateLock);
        s.cfg = *r;
        s.oneHz = {};
        s.oneHz[0].disabled = s.oneHz[1].disabled = 1;
        s.hybrid = r->srvDevMode == KVT_HYBRID_MODE ? 1 : 0;
        s.pullInRangePpb = 0;
        s.flags = {};
        s.notified = {};
        s.sm = {};
        s.sm.gstVLimit = r->srvSetting29;
        s.sm.gstLLimit = r->srvSetting30;
        s.sm.gstPALimit = r->srvSetting32;
        s.sm.gstHLimit = r->srvSetting40;
        s.sm.ignoreMask = r->bUseRevPath == KVT_TRUE ? 0 : 2; /* L3 is the reverse path */
        s.servoStatus = {};
        s.tsLog = {};
        s.statsOn = false;
        s.oneHzSeconds = 0;
        s.receivedAtLastCycle = s.droppedAtLastCycle = 0;
        // The servo is built new from the stored configuration and told the frequency in force, so
        // that its first measurements are judged against the clock as it runs.
        s.servo = kvt_PkrServo(servoConfig(e, d, s));
        s.servo.applied(localNow(), d.appliedPpt / 1000.0);
        // The servo holds the source's frequency, the opposite of the correction in the record: an
        // offset of 2500 ppt seeds -2.5 ppb.
        if (d.rec.bWarmStart == 1)
            s.servo.warmStart(-d.rec.warmStartInitialFreqOffset / 1000.0);
        s.id = r->serverId;
        s.devIndex = di;
        // The first server of a device becomes the active one; later ones start as standby. In
        // electric mode none is chosen.
        if (d.activeServer == KVT_PKR_NO_SERVER && d.rec.devMode != KVT_ELECTRIC_MODE)
            d.activeServer = r->serverId;
    }
    {
        std::lock_guard<std::mutex> rl(s.ringLock);
        s.device = device;
        // Opens the ring to producers only after the servo and the configuration are complete.
        s.active = true;
    }
    // The last step makes the id visible to lookups. Storing it earlier would let callers reach a
    // half-built server.
    e->idMap[r->serverId].store(static_cast<int16_t>(slot), std::memory_order_release);
    kvt_TraceLog(MOD, 1, "kvt_PkrAddServer: server %u on device %p", kvt_W(r->serverId), kvt_W(device));
    return KVT_OK;
}

kvt_StatusE kvt_PkrRemoveServerStructInit(kvt_PkrRemoveServerS *record)
{
    KVT_CHECK_POINTER(record);
    *record = kvt_PkrRemoveServerS{KVT_PKR_NO_SERVER};
    return KVT_OK;
}

/* Unregisters a server; the caller holds the cycle lock. */
static kvt_StatusE removeServerLocked(Engine *e, void *device, uint16_t serverId)
{
    int slot;
    {
        std::lock_guard<std::mutex> l(e->stateLock);
        slot = findServer(e, device, serverId);
        if (slot < 0)
            return KVT_TABLE_ENTRY_NOT_FOUND;
    }
    Server &s = e->servers[static_cast<uint32_t>(slot)];
    // Takes the id away first, so new timestamps no longer find the slot. A producer that read the
    // slot before this re-checks active under the ring lock and is turned away there.
    e->idMap[serverId].store(-1, std::memory_order_release);
    {
        // The ring lock and the state lock are taken one after the other, not nested; code that
        // holds one here does not wait for the other.
        std::lock_guard<std::mutex> rl(s.ringLock);
        s.active = false;
        s.device = nullptr;
        if (s.ring)
            s.ring->clear();
    }
    std::lock_guard<std::mutex> l(e->stateLock);
    Device &d = e->devices[static_cast<uint32_t>(s.devIndex)];
    // A device that loses its active server is left without one; no standby server is promoted
    // here. Its state machines then see the software lock flags as 0.
    if (d.activeServer == s.id)
        d.activeServer = KVT_PKR_NO_SERVER;
    s.devIndex = -1;
    s.id = KVT_PKR_NO_SERVER;
    s.tsLog = {};
    return KVT_OK;
}

kvt_StatusE kvt_PkrRemoveServer(void *device, kvt_PkrRemoveServerS *record)
{
    KVT_CHECK_POINTER(device);
    KVT_CHECK_POINTER(record);
    Guard g;
    if (g.e == nullptr)
        return KVT_NOT_RUNNING;
    CycleLock cl(g.e);
    return removeServerLocked(g.e, device, record->serverId);
}

/* ---- data path ----------------------------------------------------------------------- */

kvt_StatusE kvt_PkrProcessTimestamp(void *device, kvt_PkrTimestampS *pair)
{
    if (device == nullptr || pair == nullptr)
        return KVT_INVALID_POINTER;
    Guard g;
    if (g.e == nullptr)
        return KVT_NOT_RUNNING;
    const uint16_t id = pair->serverId;
    if (id == KVT_PKR_NO_SERVER)
        return KVT_PARAMETER_INVALID;
    // Looks up the slot without a lock, so it may be out of date by the time it is used; the
    // checks under the ring lock below settle it. The cycle lock is not taken, so callers do not
    // wait for a running cycle.
    const int16_t slot = g.e->idMap[id].load(std::memory_order_acquire);
    if (slot < 0 || static_cast<uint32_t>(slot) >= KVT_PKR_MAX_SERVERS)
        return KVT_TABLE_ENTRY_NOT_FOUND;
    Pair p{};
    bool ok = true;
    p.txNs = tsToNs(pair->txTs, &ok);
    p.rxNs = tsToNs(pair->rxTs, &ok);
    p.correctionNs = intervalNs(pair->correctionField);
    // -1.0 tells the servo that there is no peer delay, since 0 would be a valid measurement.
    p.peerDelayNs = pair->peerDelayValid == 1 ? intervalNs(pair->peerMeanPathDelay) : -1.0;
    p.forward = pair->bForward != 0 ? 1 : 0;
    p.txTs = pair->txTs;
    p.rxTs = pair->rxTs;
    p.correction = pair->correctionField;
    Server &s = g.e->servers[static_cast<uint32_t>(slot)];
    std::lock_guard<std::mutex> l(s.ringLock);
    // Between the lookup and the lock the slot may have been emptied or given to another server,
    // so its state, id and owner are all checked again.
    if (!s.active || s.id != id || s.device != device || !s.ring)
        return KVT_TABLE_ENTRY_NOT_FOUND;
    // Corrections beyond 1e12 ns, that is 1000 s, are refused along with malformed times. Such
    // pairs are counted for the server but do not enter the ring.
    if (!ok || std::fabs(p.correctionNs) > 1e12) {
        s.refused.fetch_add(1, std::memory_order_relaxed);
        return KVT_PARAMETER_INVALID;
    }
    Ring &r = *s.ring;
    const uint32_t tail = r.tail.load(std::memory_order_relaxed);
    // The unsigned difference is the fill level, and stays right across a counter wrap: tail 5 and
    // head 0xFFFFFFFE give 7. When the ring is full the new pair is dropped and the older ones
    // stay.
    if (tail - r.head.load(std::memory_order_acquire) >= RING_SIZE) {
        s.dropped.fetch_add(1, std::memory_order_relaxed);
        return KVT_TABLE_FULL;
    }
    // The number is used up only by accepted pairs, so the sequence in the log has no holes from
    // refused or dropped ones.
    p.seq = s.lastSeq++;
    r.items[tail % RING_SIZE] = p;
    // The release store publishes the item written just before; the other way round the cycle
    // could read a slot that is not filled yet. Several producers can share the ring because the
    // ring lock admits one at a time.
    r.tail.store(tail + 1, std::memory_order_release);
    s.received.fetch_add(1, std::memory_order_relaxed);
    return KVT_OK;
}

kvt_StatusE kvt_PkrNotifyServerPktRateChange(void *device, uint16_t serverId, uint32_t forward, int32_t rate)
{
    KVT_CHECK_POINTER(device);
    Guard g;
    if (g.e == nullptr)
        return KVT_NOT_RUNNING;
    // The same range as in kvt_PkrAddServer, checked here for both directions.
    if (rate == 0 || rate > 8192 || rate < -16 || forward > 1)
        return KVT_PARAMETER_INVALID;
    Engine *e = g.e;
    CycleLock cl(e);
    std::lock_guard<std::mutex> l(e->stateLock);
    const int slot = findServer(e, device, serverId);
    if (slot < 0)
        return KVT_TABLE_ENTRY_NOT_FOUND;
    Server &s = e->servers[static_cast<uint32_t>(slot)];
    if (forward == 1)
        s.cfg.fwdPacketRateType = rate;
    else
        s.cfg.revPacketRateType = rate;
    // The rate feeds the servo's expected packet count and its outage timeout, so the whole
    // configuration is derived again. Unlike a group switch, no reset is requested here.
    s.servo.configure(servoConfig(e, e->devices[static_cast<uint32_t>(s.devIndex)], s));
    return KVT_OK;
}

/* New limits reach the servos of the device (state lock held by the caller). */
void kvt_pkr::kvt_PkrReconfigureServos(Engine *e, int di)
{
    // Takes no lock itself: the state lock is not recursive, and the caller already holds it.
    for (Server &s : e->servers)
        if (s.devIndex == di)
            s.servo.configure(servoConfig(e, e->devices[static_cast<uint32_t>(di)], s));
}
