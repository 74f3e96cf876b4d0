/* Warm start and stop of the board's time services: the PHC time engine
 * and the ToD engine come up and go down as one unit, called by the host
 * that embeds the timing library, one call at a time. The start makes the
 * PHC clock mutex, starts the time engine, lets it come up (2 s), starts
 * the ToD engine and has PHC 0 read the CPU seconds at the next PPS edge.
 * The stop takes the time engine down (then waits 2 s), the ToD engine,
 * the alarm monitor and event tasks, and the PHC clock mutex.
 *
 * Also here: the LTC offset update, a host command that steps the PHC and
 * prints the latched PPS time of the next few seconds. */
#ifndef KVT_ORV_TIME_SYNC_WARM_H
#define KVT_ORV_TIME_SYNC_WARM_H

#include <cstdint>

#include "kvt_Status.h"

/* KVT_OK, KVT_MUTEX_CREATE_FAILED or the status of the step that failed
 * (what started before stays started). A start while the services run (the
 * PHC clock mutex exists, or either engine runs) is refused with
 * KVT_MULTIPLE_INIT_ATTEMPT before anything is made or replaced. Prints
 * "OrvTimeSyncPhxqWarmStart():  Exiting status=<status>" on standard output. */
kvt_StatusE OrvTimeSyncPhxqWarmStart(void);

/* Runs every step whatever fails: the alarm-monitor stop status, or
 * KVT_MUTEX_DELETE_FAILED when the PHC clock mutex could not be deleted. */
kvt_StatusE OrvTimeSyncPhxqWarmStop(void);

/* Steps the PHC by offset ns (1 stands for +1 ns when inct is non-zero and
 * -1 ns when it is 0), then logs the latched PPS time five times, 500 ms
 * apart. */
void OrvUpdateLTCOffset(int32_t offset, uint32_t inct);

#endif
