/* Reference time sources, the simulated local clock and the local time base. */
#include "kvt_SimClock.h"

#include <cmath>
#include <ctime>
#include <mutex>
#include <new>
#include <random>

namespace {

// The unused parameter lets this function fit the nowNs pointer of a time source, and direct
// callers pass nullptr.
int64_t realtimeNow(void *)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * KVT_NS_PER_SEC + ts.tv_nsec;
}

int64_t virtualNow(void *ctx)
{
    return static_cast<kvt_VirtualTimeS *>(ctx)->ns.load(std::memory_order_acquire);
}

} // namespace

const kvt_TimeSourceS kvt_TimeSourceRealtime = {"realtime", realtimeNow, nullptr};

void kvt_VirtualTimeSet(kvt_VirtualTimeS *vt, int64_t ns)
{
    if (vt != nullptr)
        vt->ns.store(ns, std::memory_order_release);
}

void kvt_VirtualTimeAdvance(kvt_VirtualTimeS *vt, int64_t deltaNs)
{
    // The atomic add keeps concurrent advances from losing one another, and a negative deltaNs
    // moves the time back.
    if (vt != nullptr)
        vt->ns.fetch_add(deltaNs, std::memory_order_acq_rel);
}

kvt_TimeSourceS kvt_TimeSourceVirtual(kvt_VirtualTimeS *vt)
{
    return kvt_TimeSourceS{"virtual", virtualNow, vt};
}

int64_t kvt_TimeSourceNow(const kvt_TimeSourceS *src)
{
    if (src == nullptr || src->nowNs == nullptr)
        return realtimeNow(nullptr);
    return src->nowNs(src->ctx);
}

kvt_TimeStampS kvt_NsToTimeStamp(int64_t ns)
{
    // Negative input becomes 0 because the unsigned casts below would wrap: -1 ns would give a
    // nanoseconds field of 4294967295.
    if (ns < 0)
        ns = 0;
    const auto sec = static_cast<uint64_t>(ns / KVT_NS_PER_SEC);
    kvt_TimeStampS ts{};
    // Seconds are split at 32 bits: 4294967301 s is stored as hi 1, lo 5.
    ts.secondsField.hi = static_cast<uint32_t>(sec >> 32);
    ts.secondsField.lo = static_cast<uint32_t>(sec);
    ts.nanosecondsField = static_cast<uint32_t>(ns % KVT_NS_PER_SEC);
    return ts;
}

int64_t kvt_TimeStampToNs(const kvt_TimeStampS *ts)
{
    if (ts == nullptr)
        return 0;
    const uint64_t sec = (static_cast<uint64_t>(ts->secondsField.hi) << 32) | ts->secondsField.lo;
    return static_cast<int64_t>(sec) * KVT_NS_PER_SEC + (ts->nanosecondsField & KVT_PTP_TS_NS_MASK);
}

/* ---- Simulated local clock ------------------------------------------------------------------ */

struct kvt_SimClockS {
    // Guards the phase, frequency, generator and stats. advance and phaseAt expect the caller to
    // hold it. source is set once at creation and is read without it.
    std::mutex lock;
    kvt_TimeSourceS source;
    kvt_SimClockConfigS config;
    std::mt19937_64 rng;
    std::normal_distribution<double> wanderDraw{0.0, 1.0};

    /* State at reference time lastRef: the phase and the frequency parts. */
    int64_t lastRef;
    long double phaseNs;
    double oscPpb;  /* initial error + wander so far */
    double ncoPpb;
    int64_t nextWander; /* reference time of the next wander step */
    kvt_SimClockStatsS stats{};

    double freqPpb() const { return oscPpb + ncoPpb; }

    /* Integrates the phase forward to refNs, drawing the wander steps on the
     * way. Times before lastRef leave the state as it is. */
    void advance(int64_t refNs)
    {
        // The interval is cut at each wander boundary because the frequency may change there. At
        // 1000 ppb, one step of 62500000 ns adds 1000 * 62500000 * 1e-9 = 62.5 ns. The loop runs
        // once per boundary, so a jump of one hour at that step takes 57600 rounds under the lock.
        while (nextWander <= refNs) {
            phaseNs += static_cast<long double>(freqPpb()) * (nextWander - lastRef) * 1e-9L;
            lastRef = nextWander;
            // One draw per boundary crossed, so how often the clock is read does not alter the
            // wander sequence.
            if (config.wanderPpbPerStep != 0.0)
                oscPpb += config.wanderPpbPerStep * wanderDraw(rng);
            // Counted from the boundary, not from refNs, so a late reading catches up on every
            // step it skipped. The loop ends only because the step is above 0, which
            // kvt_SimClockCreate checks.
            nextWander += config.wanderStepNs;
        }
        // The rest after the last boundary, over which the frequency is constant.
        if (refNs > lastRef) {
            phaseNs += static_cast<long double>(freqPpb()) * (refNs - lastRef) * 1e-9L;
            lastRef = refNs;
        }
    }

    long double phaseAt(int64_t refNs)
    {
        advance(refNs);
        // After advance, lastRef is at or past refNs, so this holds only when they are equal and
        // phaseNs is exact. For an earlier time, phase steps and frequency changes made since are
        // not undone: 1 s back at 1000 ppb simply gives 1000 ns less.
        if (refNs >= lastRef)
            return phaseNs;
        return phaseNs - static_cast<long double>(freqPpb()) * (lastRef - refNs) * 1e-9L;
    }
};

kvt_StatusE kvt_SimClockConfigStructInit(kvt_SimClockConfigS *config)
{
    if (config == nullptr)
        return KVT_INVALID_POINTER;
    *config = kvt_SimClockConfigS{};
    config->wanderStepNs = KVT_NS_PER_SEC / 16;
    config->seed = 1;
    return KVT_OK;
}

kvt_StatusE kvt_SimClockCreate(const kvt_SimClockConfigS *config, const kvt_TimeSourceS *source,
                               kvt_SimClockS **clock)
{
    if (config == nullptr || clock == nullptr)
        return KVT_INVALID_POINTER;
    // A step of 0 or less would keep advance looping, and a NaN or infinite frequency would stay
    // in the phase from then on.
    if (config->wanderStepNs <= 0 || !std::isfinite(config->initialFreqPpb) ||
        !std::isfinite(config->wanderPpbPerStep))
        return KVT_PARAMETER_INVALID;
    auto *c = new (std::nothrow) kvt_SimClockS();
    if (c == nullptr)
        return KVT_NO_MEMORY;
    c->source = source != nullptr ? *source : kvt_TimeSourceRealtime;
    c->config = *config;
    c->rng.seed(config->seed);
    // Needs the source copied above. The phase starts to integrate from this moment, and the first
    // wander step is placed relative to it.
    c->lastRef = kvt_TimeSourceNow(&c->source);
    c->phaseNs = config->initialPhaseNs;
    c->oscPpb = config->initialFreqPpb;
    c->ncoPpb = 0.0;
    c->nextWander = c->lastRef + config->wanderStepNs;
    *clock = c;
    return KVT_OK;
}

void kvt_SimClockDelete(kvt_SimClockS *clock)
{
    delete clock;
}

int64_t kvt_SimClockRefNow(kvt_SimClockS *clock)
{
    return kvt_TimeSourceNow(clock != nullptr ? &clock->source : nullptr);
}

int64_t kvt_SimClockLocalAt(kvt_SimClockS *clock, int64_t refNs)
{
    if (clock == nullptr)
        return refNs;
    std::lock_guard<std::mutex> g(clock->lock);
    // floor rounds the same way on both sides of zero: a phase of 0.5 ns gives 0 and -0.5 ns gives
    // -1, where a plain cast would give 0 for both.
    return refNs + static_cast<int64_t>(std::floor(clock->phaseAt(refNs)));
}

int64_t kvt_SimClockLocalNow(kvt_SimClockS *clock)
{
    return kvt_SimClockLocalAt(clock, kvt_SimClockRefNow(clock));
}

double kvt_SimClockPhaseAt(kvt_SimClockS *clock, int64_t refNs)
{
    if (clock == nullptr)
        return 0.0;
    std::lock_guard<std::mutex> g(clock->lock);
    return static_cast<double>(clock->phaseAt(refNs));
}

double kvt_SimClockPhaseNow(kvt_SimClockS *clock)
{
    return kvt_SimClockPhaseAt(clock, kvt_SimClockRefNow(clock));
}

double kvt_SimClockFreqPpb(kvt_SimClockS *clock)
{
    if (clock == nullptr)
        return 0.0;
    const int64_t now = kvt_SimClockRefNow(clock);
    std::lock_guard<std::mutex> g(clock->lock);
    clock->advance(now);
    return clock->freqPpb();
}

double kvt_SimClockOscFreqPpb(kvt_SimClockS *clock)
{
    if (clock == nullptr)
        return 0.0;
    const int64_t now = kvt_SimClockRefNow(clock);
    std::lock_guard<std::mutex> g(clock->lock);
    clock->advance(now);
    return clock->oscPpb;
}

double kvt_SimClockNcoGet(kvt_SimClockS *clock)
{
    if (clock == nullptr)
        return 0.0;
    std::lock_guard<std::mutex> g(clock->lock);
    return clock->ncoPpb;
}

void kvt_SimClockNcoSet(kvt_SimClockS *clock, double ppb)
{
    if (clock == nullptr || !std::isfinite(ppb))
        return;
    // Read before the lock is taken, so another thread may already have advanced the clock past
    // it. advance then leaves the state alone and the change applies from lastRef.
    const int64_t now = kvt_SimClockRefNow(clock);
    std::lock_guard<std::mutex> g(clock->lock);
    // Time already passed must be integrated at the old frequency first. Without this, setting 100
    // ppb after 10 s at 0 ppb would add 1000 ns for time before the call.
    clock->advance(now);
    clock->ncoPpb = ppb;
    clock->stats.ncoSets++;
}

void kvt_SimClockStep(kvt_SimClockS *clock, double deltaNs)
{
    if (clock == nullptr || !std::isfinite(deltaNs))
        return;
    const int64_t now = kvt_SimClockRefNow(clock);
    std::lock_guard<std::mutex> g(clock->lock);
    clock->advance(now);
    // Only the phase moves; the frequency parts stay, so the clock drifts on from the new phase as
    // before.
    clock->phaseNs += deltaNs;
    clock->stats.steps++;
}

void kvt_SimClockSet(kvt_SimClockS *clock, int64_t localNs)
{
    if (clock == nullptr)
        return;
    const int64_t now = kvt_SimClockRefNow(clock);
    std::lock_guard<std::mutex> g(clock->lock);
    clock->advance(now);
    // Measured from lastRef rather than now, since phaseNs is the phase at lastRef. With lastRef
    // 5000000000 and localNs 5000000100 the phase becomes 100 ns, and any earlier fraction is
    // dropped.
    clock->phaseNs = static_cast<long double>(localNs - clock->lastRef);
    clock->stats.sets++;
}

void kvt_SimClockStatsGet(kvt_SimClockS *clock, kvt_SimClockStatsS *stats)
{
    if (clock == nullptr || stats == nullptr)
        return;
    std::lock_guard<std::mutex> g(clock->lock);
    *stats = clock->stats;
}

/* ---- Local time base ------------------------------------------------------------------------- */

namespace {
// Not owned: the atomic protects the pointer, not the clock behind it.
std::atomic<kvt_SimClockS *> localSim{nullptr};
std::atomic<int64_t> localTimescaleNs{0};

int64_t localBaseWallNow(void *)
{
    return realtimeNow(nullptr) + localTimescaleNs.load(std::memory_order_acquire);
}
} // namespace

const kvt_TimeSourceS kvt_TimeSourceLocalWall = {"realtime+timescale", localBaseWallNow, nullptr};

void kvt_LocalTimeBaseTimescaleSet(int64_t offsetNs)
{
    // A simulated clock already running on kvt_TimeSourceLocalWall sees a change as elapsed time:
    // raising the offset by 37 s at 1000 ppb would add 37000 ns of phase.
    localTimescaleNs.store(offsetNs, std::memory_order_release);
}

int64_t kvt_LocalTimeBaseTimescaleGet(void)
{
    return localTimescaleNs.load(std::memory_order_acquire);
}

void kvt_LocalTimeBaseSimSet(kvt_SimClockS *clock)
{
    localSim.store(clock, std::memory_order_release);
}

kvt_SimClockS *kvt_LocalTimeBaseSimGet(void)
{
    return localSim.load(std::memory_order_acquire);
}

kvt_TimeStampS kvt_LocalTimeBaseNow(void)
{
    // Loaded once, so the null check and the use see the same clock even if the selection changes
    // in between.
    kvt_SimClockS *sim = kvt_LocalTimeBaseSimGet();
    if (sim == nullptr)
        return kvt_NsToTimeStamp(localBaseWallNow(nullptr));
    // No offset is added here, because the clock's own source is expected to include it.
    return kvt_NsToTimeStamp(kvt_SimClockLocalNow(sim));
}

kvt_TimeStampS kvt_LocalTimeBaseMap(const kvt_TimeStampS *systemTs)
{
    if (systemTs == nullptr)
        return kvt_TimeStampS{};
    const int64_t offset = kvt_LocalTimeBaseTimescaleGet();
    kvt_SimClockS *sim = kvt_LocalTimeBaseSimGet();
    // With no offset the stamp is returned field by field, without a round trip through
    // nanoseconds.
    if (sim == nullptr)
        return offset == 0 ? *systemTs : kvt_NsToTimeStamp(kvt_TimeStampToNs(systemTs) + offset);
    // The stamp is a raw wall-clock reading, so the offset is added before the lookup: 100 s with
    // a 37 s offset and a phase of 250 ns gives 137 s and 250 ns. A stamp older than the clock's
    // latest reading takes the backward path of phaseAt.
    return kvt_NsToTimeStamp(kvt_SimClockLocalAt(sim, kvt_TimeStampToNs(systemTs) + offset));
}
