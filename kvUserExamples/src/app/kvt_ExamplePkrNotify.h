/* The clock-recovery engine's four notify callbacks (CGU, electrical
 * reference, packet server, 1 Hz alignment) as the application binds them
 * into the engine device record: each change of a status flag becomes a
 * trace line, and some become board alarms (through the alarm queue and the
 * hysteresis states), PTSF flags of the server's PTP stream, a time-of-day
 * change event, or an algorithm-update message to reference selection
 * (only for the server notify types 0..32, the types its tables hold).
 *
 * Alarm entries: a CGU or electrical-reference alarm is entry 0 for the
 * TARGET_DPLL device kvt_Params0 and 1 for any other device, in the alarm
 * engine's hysteresis table; a server alarm is kept for the server id, for
 * every id the engine can hold (0..0xFFFE), in the states of this module,
 * which follow the alarm engine's rules.
 *
 * The callbacks run on the engine's task; they never fail. */
#ifndef KVT_EXAMPLE_PKR_NOTIFY_H
#define KVT_EXAMPLE_PKR_NOTIFY_H

#include <cstddef>
#include <cstdint>

#include "kvt_OsTime.h"
#include "kvt_PkrTypes.h"
#include "kvt_Status.h"

void examplePkrCguNotify(const kvt_PkrNotifyS *notify);
void examplePkrElecNotify(const kvt_PkrNotifyS *notify);
void examplePkrServerNotify(const kvt_PkrNotifyS *notify);
void examplePkrOneHzNotify(const kvt_PkrNotifyS *notify);

/* The wall-clock time as text ("Thu Dec 17 08:05:00 2026"), at most size - 1
 * characters. */
constexpr size_t EXAMPLE_TIME_STR_SIZE = 32;
void getCurrentTimeStr(char *buffer, size_t size);

/* Server alarm states (0 clear, 3 raised, 1, 2 rising, -4..-1 clearing) of
 * the events the server callback raises: 1 pull-in range, 5 and 6 PDV, 7
 * transit time, 8 clock outage. Other events or server 0xFFFF: 0. */
int32_t examplePkrServerAlarmStateGet(uint16_t serverId, uint32_t eventType);
/* Clears every server alarm state (a new application start). */
void examplePkrServerAlarmStatesClear(void);

/* ---- Time helpers that nothing calls ------------------------------------------------- */

/* Waits periodMs, or 2 x periodMs - elapsed when elapsed (now - *last)
 * lies above periodMs and at most 2 x periodMs; *last becomes newTime.
 * KVT_ERROR when the delay fails. */
kvt_StatusE examplePkrPacedDelay(uint32_t periodMs, const OsTimeS *newTime, const OsTimeS *now, OsTimeS *last);
/* out[1] = t2.ns - t1.ns + 10^9 and out[0] = the seconds difference when it
 * is 2, 3 or 4, for t1 earlier in seconds; out[1] = the ns difference for
 * equal seconds; otherwise nothing. */
void examplePkrTimeDiff(const OsTimeS *t1, const OsTimeS *t2, uint32_t out[2]);
/* out[1] = x (b's ns), or 2x - y (y = a's ns) when x < y <= 2x. */
void examplePkrNsFold(const OsTimeS *a, const OsTimeS *b, uint32_t out[2]);
/* Selects PTP profile 12 for the example settings; returns 0. */
kvt_StatusE examplePkrProfile12Select(void);

#endif
