/* Ticks and time of the platform layer. */
#ifndef KVT_OS_TIME_H
#define KVT_OS_TIME_H

#include "kvt_Status.h"

/* Ticks per second of every OS wait: 250 (4 ms a tick). */
constexpr int KVT_OS_TICK_RATE = 250;

int osTickRateGet(void);

#endif
