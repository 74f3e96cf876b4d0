/* Stand-ins of the board's PHCs and PPS for a machine without them.
 *
 * Simulated PHC (on the simulated local clock), in one of two modes:
 * - own time: PHC N reads the time of the simulated clock attached to it
 *   plus its own offset; a set or a step moves the offset (never the
 *   simulated clock, never the system clock);
 * - clock time: PHC N is the simulated clock itself, the very time the
 *   local time base gives the time stamps. The clock's time belongs to what
 *   steers it (the DPLL model steps and steers it as the clock-recovery
 *   engine asks); the engine's echo of each step through the user message
 *   router, and any other set or step of the PHC, is accepted and counted
 *   but moves nothing, so that a step is applied once and the PHC never
 *   drifts away from the time base.
 * Its device table takes the place of the Linux PHC calls.
 *
 * Simulated PPS: an edge at every whole second of the simulated clock that
 * is attached to the PHC. The latch-read table answers OV_PTP_PPS_TIME_READ
 * as the ov_ptp module does: the PHC time at the last edge, with the PHC
 * offset that was in force at that edge (a step after the edge does not
 * change the latched value). The PPS interrupt device is a pseudo-terminal
 * in canonical mode: at each edge the generator writes the end-of-file
 * character, so that the device becomes readable and a read returns 0
 * bytes, as the board's PPS device does. */
#ifndef KVT_ORV_TIME_SYNC_SIM_H
#define KVT_ORV_TIME_SYNC_SIM_H

#include <cstddef>
#include <cstdint>

#include "kvt_OrvTimeSyncPhc.h"
#include "kvt_SimClock.h"
#include "kvt_Status.h"

constexpr int32_t KVT_ORV_SIM_PHC_MAX = 4; /* PHC numbers 0..3 */

extern const kvt_OrvPhcOpsS kvt_OrvPhcOpsSim;
extern const kvt_OrvPpsLatchOpsS kvt_OrvPpsLatchOpsSim;

enum kvt_OrvSimPhcModeE : uint32_t {
    KVT_ORV_SIM_PHC_OWN_TIME = 0,   /* clock time plus an offset of its own */
    KVT_ORV_SIM_PHC_CLOCK_TIME = 1, /* the clock's time; sets and steps move nothing */
};

/* Attaches the simulated clock (which must outlive its use) to PHC phcNo
 * with offset 0 in own-time mode; NULL detaches it (its device then no
 * longer opens). KVT_PARAMETER_INVALID for a number outside 0..3. */
kvt_StatusE kvt_OrvSimPhcAttach(int32_t phcNo, kvt_SimClockS *clock);
/* The same in the given mode; KVT_PARAMETER_INVALID for another mode. */
kvt_StatusE kvt_OrvSimPhcAttachMode(int32_t phcNo, kvt_SimClockS *clock, kvt_OrvSimPhcModeE mode);

/* Set and step requests PHC phcNo has had since it was attached (in clock
 * time mode none of them moved it). */
struct kvt_OrvSimPhcRequestsS {
    uint32_t sets;
    uint32_t steps;
};
kvt_StatusE kvt_OrvSimPhcRequestsGet(int32_t phcNo, kvt_OrvSimPhcRequestsS *requests);

/* Time of PHC phcNo now and its offset to its simulated clock (ns). */
kvt_StatusE kvt_OrvSimPhcTimeGet(int32_t phcNo, int64_t *timeNs);
kvt_StatusE kvt_OrvSimPhcOffsetGet(int32_t phcNo, int64_t *offsetNs);

/* Sets the simulated PHC and PPS device tables (or Linux again with false). */
void kvt_OrvSimPhcSelect(bool simulated);

/* ---- PPS interrupt device on a pseudo-terminal ----------------------------------------------- */

struct kvt_OrvSimPpsS;

/* Opens a pseudo-terminal and starts the edge generator on the simulated
 * clock. KVT_INVALID_POINTER, KVT_IO_ERROR when the terminal cannot be made. */
kvt_StatusE kvt_OrvSimPpsStart(kvt_SimClockS *clock, kvt_OrvSimPpsS **pps);
/* Stops the generator and closes the terminal. */
void kvt_OrvSimPpsStop(kvt_OrvSimPpsS *pps);
/* Path of the device end (the terminal's slave). */
const char *kvt_OrvSimPpsPath(const kvt_OrvSimPpsS *pps);
/* Writes bytes to the device now (the end-of-file character for an extra
 * event; other bytes for a read of the wrong length). */
kvt_StatusE kvt_OrvSimPpsInject(kvt_OrvSimPpsS *pps, const char *bytes, size_t len);
/* Stops (false) or resumes (true) the edges: a missing PPS signal. */
void kvt_OrvSimPpsEnable(kvt_OrvSimPpsS *pps, bool enabled);
/* Edges sent so far and the reference time of the last one (ns). */
void kvt_OrvSimPpsEdges(const kvt_OrvSimPpsS *pps, uint32_t *count, int64_t *lastRefNs);

#endif
