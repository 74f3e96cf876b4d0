/* Reference time sources, the simulated local clock and the local time base.
 *
 * Reference time: where "true" time comes from. The system wall clock
 * (CLOCK_REALTIME) for live runs, or a virtual clock that a test or bench
 * advances by hand, so that hours of clock behaviour run in seconds.
 *
 * Simulated local clock: the board oscillator and the time the DPLL makes
 * of it, where there is no board. Its time is
 *     local(t) = t + phase(t)
 * where t is the reference time and the phase integrates the clock's
 * frequency offset: an initial error, a random-walk wander drawn every
 * wander step, and the frequency the DPLL's NCO is steered to; phase and
 * time steps add to it at once. The frequency offset is a fraction in parts
 * per billion: +1000 ppb makes the local clock gain 1 us per second.
 * A clock is thread safe. Readings for a reference time earlier than the
 * latest one are extrapolated back at the present frequency.
 *
 * Local time base: where the library takes a local time stamp or clock
 * reading (software time stamps of the sockets, the PHC stand-in, the
 * application's clock reads). By default the system wall clock; selecting
 * a simulated clock maps every such reading into its time.
 *
 * Timescale of the local time base: the system wall clock keeps UTC. A
 * clock that tells its peers it runs the PTP timescale must run TAI, UTC
 * plus currentUtcOffset seconds: the timescale offset is added to every
 * wall-clock reading before it becomes local time, and a simulated clock
 * of the time base takes kvt_TimeSourceLocalWall as its reference, so that
 * its own time and its true time error are on the same timescale. */
#ifndef KVT_SIM_CLOCK_H
#define KVT_SIM_CLOCK_H

#include <atomic>
#include <cstdint>

#include "kvt_Status.h"
#include "kvt_Types.h"

constexpr int64_t KVT_NS_PER_SEC = 1000000000;

/* ---- Reference time sources ------------------------------------------------------ */

struct kvt_TimeSourceS {
    const char *name;
    int64_t (*nowNs)(void *ctx); /* nanoseconds since the epoch of the source */
    void *ctx;
};

/* CLOCK_REALTIME. */
extern const kvt_TimeSourceS kvt_TimeSourceRealtime;

/* A clock that moves only when told to. */
struct kvt_VirtualTimeS {
    std::atomic<int64_t> ns{0};
};

void kvt_VirtualTimeSet(kvt_VirtualTimeS *vt, int64_t ns);
void kvt_VirtualTimeAdvance(kvt_VirtualTimeS *vt, int64_t deltaNs);
/* A source that reads vt (which must outlive it). */
kvt_TimeSourceS kvt_TimeSourceVirtual(kvt_VirtualTimeS *vt);

/* The source's time now; NULL reads CLOCK_REALTIME. */
int64_t kvt_TimeSourceNow(const kvt_TimeSourceS *src);

/* Nanoseconds since the epoch <-> PTP time stamp (non-negative values). */
kvt_TimeStampS kvt_NsToTimeStamp(int64_t ns);
int64_t kvt_TimeStampToNs(const kvt_TimeStampS *ts);

/* ---- Simulated local clock ------------------------------------------------------- */

struct kvt_SimClockS;

struct kvt_SimClockConfigS {
    int64_t initialPhaseNs;   /* local - reference at creation */
    double initialFreqPpb;    /* oscillator frequency error */
    double wanderPpbPerStep;  /* standard deviation of each random-walk step (0: none) */
    int64_t wanderStepNs;     /* interval of the random-walk steps (> 0) */
    uint64_t seed;            /* of the wander's generator */
};

/* Phase 0, frequency 0, no wander, steps of 62.5 ms, seed 1. */
kvt_StatusE kvt_SimClockConfigStructInit(kvt_SimClockConfigS *config);

/* A new clock on the time source (NULL: CLOCK_REALTIME; the source is
 * copied, what it points at must outlive the clock). NULL config or clock
 * pointer: KVT_INVALID_POINTER; a wander step of 0 or less:
 * KVT_PARAMETER_INVALID. */
kvt_StatusE kvt_SimClockCreate(const kvt_SimClockConfigS *config, const kvt_TimeSourceS *source,
                               kvt_SimClockS **clock);
void kvt_SimClockDelete(kvt_SimClockS *clock);

/* Reference time of the clock's source now. */
int64_t kvt_SimClockRefNow(kvt_SimClockS *clock);

/* Local time at reference time refNs, and now. */
int64_t kvt_SimClockLocalAt(kvt_SimClockS *clock, int64_t refNs);
int64_t kvt_SimClockLocalNow(kvt_SimClockS *clock);

/* The true time error: local - reference, at refNs and now (fractional ns). */
double kvt_SimClockPhaseAt(kvt_SimClockS *clock, int64_t refNs);
double kvt_SimClockPhaseNow(kvt_SimClockS *clock);

/* Frequency offsets now, ppb: the whole (oscillator + wander + NCO), the
 * oscillator's own (initial + wander), and the NCO's. */
double kvt_SimClockFreqPpb(kvt_SimClockS *clock);
double kvt_SimClockOscFreqPpb(kvt_SimClockS *clock);
double kvt_SimClockNcoGet(kvt_SimClockS *clock);

/* Steers the NCO to ppb from now on. */
void kvt_SimClockNcoSet(kvt_SimClockS *clock, double ppb);

/* Adds deltaNs to the local time now. */
void kvt_SimClockStep(kvt_SimClockS *clock, double deltaNs);

/* Sets the local time now to localNs. */
void kvt_SimClockSet(kvt_SimClockS *clock, int64_t localNs);

/* Counts of the steering calls since creation (for tests and displays). */
struct kvt_SimClockStatsS {
    uint32_t ncoSets;
    uint32_t steps;
    uint32_t sets;
};
void kvt_SimClockStatsGet(kvt_SimClockS *clock, kvt_SimClockStatsS *stats);

/* ---- Local time base -------------------------------------------------------------- */

/* Selects the simulated clock every local reading is taken from (NULL: the
 * system wall clock). The clock must stay alive until it is deselected. */
void kvt_LocalTimeBaseSimSet(kvt_SimClockS *clock);
kvt_SimClockS *kvt_LocalTimeBaseSimGet(void);

/* The offset of the local time base's timescale from the system wall clock
 * (ns, default 0: UTC; currentUtcOffset seconds: TAI). Set it before a
 * simulated clock is made on kvt_TimeSourceLocalWall. */
void kvt_LocalTimeBaseTimescaleSet(int64_t offsetNs);
int64_t kvt_LocalTimeBaseTimescaleGet(void);

/* The system wall clock on the local time base's timescale. */
extern const kvt_TimeSourceS kvt_TimeSourceLocalWall;

/* The local time now. */
kvt_TimeStampS kvt_LocalTimeBaseNow(void);

/* A reading of the system wall clock (a kernel software time stamp) mapped
 * into the local time: the reading plus the timescale offset without a
 * simulated clock, else the simulated clock's time at that reference time
 * (on the timescale). */
kvt_TimeStampS kvt_LocalTimeBaseMap(const kvt_TimeStampS *systemTs);

#endif
