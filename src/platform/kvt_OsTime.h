/* Ticks and time of the platform layer: the OS tick counter, the monotonic
 * and the wall-clock time, and tick deadlines for timed waits. */
#ifndef KVT_OS_TIME_H
#define KVT_OS_TIME_H

#include <ctime>
#include "kvt_Status.h"

/* Ticks per second of every OS wait: 250 (4 ms a tick). */
constexpr int KVT_OS_TICK_RATE = 250;
constexpr uint32_t KVT_OS_NSEC_PER_TICK = 1000000000u / KVT_OS_TICK_RATE;

/* Seconds and nanoseconds of the monotonic or the wall clock. */
struct OsTimeS {
    uint32_t seconds;
    uint32_t nanoseconds;
};

/* 250. */
int osTickRateGet(void);

/* Ticks since an arbitrary start, from the monotonic clock: seconds x 250 +
 * nanoseconds / 4,000,000, modulo 2^32. Differences of two readings are
 * taken in unsigned 32-bit arithmetic. */
uint32_t osTickGet(void);

/* Monotonic time (CLOCK_MONOTONIC) as 32-bit seconds and nanoseconds.
 * upperSeconds, when not NULL, is set to 0. 0, or -1 when the clock cannot
 * be read. A NULL time is a fatal error. */
int osTimeGet(OsTimeS *time, uint32_t *upperSeconds);

/* The same on the wall clock (CLOCK_REALTIME). */
int osTimeGetRealtime(OsTimeS *time, uint32_t *upperSeconds);

/* Absolute CLOCK_MONOTONIC deadline ticks from now: now + ticks / 250
 * seconds + (ticks mod 250) x 4,000,000 nanoseconds, carried into the
 * seconds. For the timed waits of semaphores and queues. */
struct timespec osTickDeadlineGet(uint32_t ticks);

/* Board-specific time-stamp counter hooks: not available on this platform.
 * Each prints a warning on stdout; the frequency is 66,000,000, the counter 0. */
uint32_t osSysTimestampFreq(void);
uint32_t osSysTimestamp(void);

#endif
