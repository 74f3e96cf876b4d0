/* Hardware timers: a POSIX timer on CLOCK_MONOTONIC that raises a real-time
 * signal whose callout runs in the signal task (kvt_OsSignal.h). Each user
 * owns one signal and one timer: 63 for the PTP timer task (8 ms, periodic),
 * 62 for the clock-recovery engine, 54 for the PLL settling timer (one-shot). */
#ifndef KVT_OS_TIMER_H
#define KVT_OS_TIMER_H

#include <cstdint>
#include <atomic>
#include <ctime>
#include "kvt_OsSignal.h"
#include "kvt_Status.h"

/* 0 at start; 0 once a timer on signal 62 is set, 1 once it is deleted.
 * Shown in the timer trace lines only. */
extern std::atomic<uint32_t> OrvDeleteSig62Timer;

/* Registers callout for rtSignal with the signal task, creates a timer that
 * raises rtSignal, stores its id in *timerId and arms it: first expiry after
 * periodMs, then every periodMs when periodic is not 0 (a period of 0 never
 * fires). A timer still held in *timerId, or an earlier timer of this module
 * on the same signal, is deleted first, so re-setting never leaks a timer.
 * Returns 0; a signal of 0 or outside 1..64, a NULL timerId or callout and
 * any failure of the timer calls end the process with a fatal report. */
kvt_StatusE kvt_SetHWTimer(int rtSignal, timer_t *timerId, uint32_t periodMs, osSignalCalloutFnT callout,
                           uint32_t periodic);

/* Deletes the timer in *timerId when there is one (and any other timer of
 * this module on rtSignal), sets *timerId to NULL, makes rtSignal ignored and
 * unregisters its callout. 0; KVT_INVALID_POINTER for a NULL timerId. A failing timer
 * deletion is fatal. */
kvt_StatusE kvt_DeleteHWTimer(int rtSignal, timer_t *timerId);

/* Moves the next expiry of the timer that kvt_SetHWTimer armed on rtSignal
 * to the monotonic time atNs (nanoseconds, CLOCK_MONOTONIC) and makes it a
 * single expiry: a timer that is only armed when something is due. A time
 * already past expires at once. KVT_OK; KVT_PARAMETER_INVALID for a signal
 * outside 1..64; KVT_NOT_RUNNING when no timer is set on the signal;
 * KVT_ERROR when the system refuses the time. */
kvt_StatusE kvt_HWTimerNextExpirySet(int rtSignal, uint64_t atNs);

#endif
