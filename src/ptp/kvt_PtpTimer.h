/* PTP timer task and the engine's software timers.
 *
 * Every periodic or time-out action of the engine is a kvt_PtpTimerS
 * embedded in the object that owns it. The task "tPtpTimerkvt" wakes on a
 * hardware timer every 8 ms (real-time signal 63, dispatched by the signal
 * task), adds the time that really passed to every running timer of clock
 * 0 under the clock mutex and, when at least one timer has expired, posts a
 * TIMER_TICK to the clock task. The clock task then runs the callbacks of
 * the expired timers (kvt_PtpTimerListExpire), again under the clock mutex:
 * callbacks never run in the timer task or in signal context.
 *
 * A timer is running while it is linked in its clock's timer list. Every
 * operation on a timer is made with the clock mutex held (clock-task
 * handlers, API calls); the module has no lock of its own. */
#ifndef KVT_PTP_TIMER_H
#define KVT_PTP_TIMER_H

#include <cstddef>
#include <cstdint>

#include "kvt_DList.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

/* The task, its tick and its queue. */
constexpr const char *KVT_PTP_TIMER_TASK_NAME = "tPtpTimerkvt";
constexpr int KVT_PTP_TIMER_TASK_PRIORITY = 96;
constexpr int KVT_PTP_TIMER_TASK_STACK = 9000;
constexpr int KVT_PTP_TIMER_SIGNAL = 63;
constexpr uint32_t KVT_PTP_TIMER_TICK_MS = 8;
constexpr uint32_t KVT_PTP_TIMER_TICK_NS = KVT_PTP_TIMER_TICK_MS * 1000000u;
constexpr uint32_t KVT_PTP_TIMER_QUEUE_SLOTS = 2;

/* Sub-second periods above this keep no remainder after an expiry when the
 * timer's dropRemainder is 1 (periods of 1/64 s and shorter always keep it). */
constexpr uint32_t KVT_PTP_TIMER_DROP_REMAINDER_MIN_NS = 15624999;

constexpr uint32_t KVT_PTP_TIMER_NAME_LEN = 24;

struct kvt_PtpTimerS;
typedef void (*kvt_PtpTimerCallbackFnT)(kvt_PtpTimerS *timer);

/* Embedded in its owner; the owner fills name ("%d:%s" of its handle and a
 * short tag) and callback once and never frees the timer separately.
 * Zeroed, a timer is stopped. */
struct kvt_PtpTimerS {
    char name[KVT_PTP_TIMER_NAME_LEN]; /* used in every trace line */
    kvt_TimeStampS interval;           /* period; secondsField.lo and the nanoseconds take part */
    kvt_TimeStampS elapsed;            /* time since the last expiry (the remainder after one) */
    uint32_t expiredCount;             /* whole intervals elapsed since the callback last ran */
    uint32_t dropRemainder;            /* 0 or 1, see kvt_PtpTimerListAdvance */
    kvt_DListS link;                   /* in the clock's timer list; linked = running */
    kvt_PtpTimerCallbackFnT callback;  /* run by the clock task; NULL: the owner polls */
};

/* ---- Task --------------------------------------------------------------------- */

/* Creates the tick queue, spawns the task (priority 96, stack 9000), waits
 * 500 ms and arms the 8 ms hardware timer. KVT_OK; KVT_MULTIPLE_INIT_ATTEMPT when the task is
 * already there; KVT_TASK_CREATE_FAILED when the task cannot be spawned; KVT_ERROR when the
 * hardware timer cannot be armed (the task is left running without ticks). */
kvt_StatusE kvt_PtpTimerTaskStart(void);

/* Deletes the hardware timer, drops every timer out of the list, ends the
 * task and deletes the queue (about 260 ms). KVT_OK also when there is no
 * task; KVT_TASK_DELETE_FAILED when the task cannot be deleted (the queue is kept); KVT_MSGQ_DELETE_FAILED when
 * the queue cannot be deleted. */
kvt_StatusE kvt_PtpTimerTaskStop(void);

/* Entry of the task. */
int kvt_PtpTimerTask(int argument);

/* Callout of the hardware timer (signal task): queues one tick without
 * waiting; a full queue counts an overrun, sleeps 1 ms and tries once more
 * (a second failure counts one more). */
void kvt_PtpTimerHwCallback(int sigNum, int param);

/* Ticks lost because the tick queue was full (or absent). */
uint32_t kvt_PtpTimerOverrunCountGet(void);

/* The work of one tick of elapsedNs nanoseconds, as the task does it: when
 * clock 0 exists and its timer processing is enabled, takes the clock mutex,
 * advances the list and, when a timer has expired, posts a TIMER_TICK to the
 * clock's queue; gives the mutex. Returns the number of timers that expired
 * (0 when nothing ran). The task calls it for every tick; a host or a test
 * without the real signal calls it to drive ticks by hand. */
uint32_t kvt_PtpTimerTickProcess(uint32_t elapsedNs);

/* ---- Timer processing of a clock ------------------------------------------------ */

/* Switches the timer processing of the clock on (1) or off (0); clock
 * create enables it at its end, clock delete disables it first. KVT_PARAMETER_INVALID for a
 * clock handle other than 0 or an enable above 1. */
kvt_StatusE kvt_PtpTimerClockEnable(kvt_PtpClockHandleT clockHandle, uint32_t enable);
kvt_StatusE kvt_PtpTimerClockEnableGet(kvt_PtpClockHandleT clockHandle, uint32_t *pEnabled);

/* ---- Timers (clock mutex held) ---------------------------------------------------- */

/* Starts the timer with the interval. A zero interval: KVT_PARAMETER_INVALID, nothing
 * changed. A running timer with the same interval: KVT_OK, phase and count
 * kept. Otherwise interval set, elapsed 0, expiredCount = 1 when countNow
 * is 1 (the callback runs at the next TIMER_TICK) else 0, and a stopped
 * timer is linked at the front of the clock's list. KVT_PARAMETER_INVALID for a clock handle
 * other than 0, KVT_INVALID_POINTER for a NULL timer or interval. */
kvt_StatusE kvt_PtpTimerStart(kvt_PtpClockHandleT clockHandle, kvt_PtpTimerS *pTimer, const kvt_TimeStampS *pInterval,
                              uint32_t countNow);

/* A running timer starts its interval again (elapsed and count cleared);
 * KVT_NOT_RUNNING for a stopped timer. */
kvt_StatusE kvt_PtpTimerRestart(kvt_PtpTimerS *pTimer);

/* elapsed cleared and expiredCount 1: the callback runs at the next
 * TIMER_TICK that any timer causes (a stopped timer stays stopped). */
kvt_StatusE kvt_PtpTimerExpireNow(kvt_PtpTimerS *pTimer);

/* Unlinks the timer (a stopped one stays so) and clears expiredCount;
 * interval and elapsed keep their values. */
void kvt_PtpTimerStop(kvt_PtpTimerS *pTimer);

/* TRUE while the timer is linked (running). */
kvt_BooleanE kvt_PtpTimerActive(const kvt_PtpTimerS *pTimer);

/* A running timer's expiredCount, which is cleared; 0 for a stopped timer. */
uint32_t kvt_PtpTimerExpiredTake(kvt_PtpTimerS *pTimer);

/* *pResult = 1 when elapsed is at least half the interval, else 0; KVT_DATA_ERROR
 * when either has a non-zero secondsField.hi (*pResult 0). */
kvt_StatusE kvt_PtpTimerHalfElapsed(const kvt_PtpTimerS *pTimer, uint32_t *pResult);

/* Adds elapsedNs to every timer of clock 0's list and counts expiries;
 * returns the number of timers that expired in this pass. No division is
 * made between expiries. Run by the timer task with the clock mutex held. */
uint32_t kvt_PtpTimerListAdvance(uint32_t elapsedNs);

/* The whole intervals that the expiry whose callback runs now stands for
 * (a callback reads it for its own timer); for any other timer its count. */
uint32_t kvt_PtpTimerServedCountGet(const kvt_PtpTimerS *pTimer);

/* Runs the callback of every timer of the clock's list whose expiredCount
 * is not 0, once per pass however many intervals passed, clearing the count
 * before the call. Callbacks may start, restart or stop any timer of the
 * clock, their own and the next one included: the walk goes on after the
 * place of the timer whose callback ran. A timer that a callback starts
 * (linked at the front) or gives a count behind that place is served at the
 * next TIMER_TICK. A timer without callback keeps its count. Run by the
 * clock task for TIMER_TICK, clock mutex held. */
void kvt_PtpTimerListExpire(kvt_PtpClockHandleT clockHandle);

/* For a clock task driven by HWTIMER_TICK messages: writes the overrun
 * count (pOverrunCount may be NULL) and, when the clock's timer processing
 * is enabled and its list is set up and not empty, advances the list.
 * Returns the expired timers; 0 for a clock handle other than 0. */
uint32_t kvt_PtpTimerHwTickAdvance(kvt_PtpClockHandleT clockHandle, uint32_t elapsedNs, uint32_t *pOverrunCount);

/* One line per timer of the clock's list, taken under the clock mutex and
 * shown as traced lines (kvt_PtpShowLine): "Timer (%p)(%s): interval: %c%u.%09u Count %u". KVT_OK or
 * the failure of the clock lookup (KVT_PARAMETER_INVALID) or of the mutex (KVT_MUTEX_TAKE_FAILED, KVT_MUTEX_GIVE_FAILED). */
kvt_StatusE kvt_PtpTimerListShow(kvt_PtpClockHandleT clockHandle);

/* The same lines, each ending "\n", appended to the text in text (a
 * terminated string in a buffer of textSize bytes). Lines that do not fit
 * whole are left out and give KVT_TABLE_FULL; KVT_INVALID_POINTER for a NULL
 * text or a textSize of 0. */
kvt_StatusE kvt_PtpTimerListToString(kvt_PtpClockHandleT clockHandle, char *text, size_t textSize);

#endif
