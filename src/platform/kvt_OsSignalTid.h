/* The signal task's thread, for the timers that raise its signals: they
 * direct their signals to this thread, so that no other thread of the
 * process is woken to run the handler (kvt_OsSignal.cpp, kvt_OsTimer.cpp). */
#ifndef KVT_OS_SIGNAL_TID_H
#define KVT_OS_SIGNAL_TID_H

#include <sys/types.h>

/* The kernel thread id of the signal task while it runs its loop, else 0. */
pid_t osSignalTaskTidGet(void);

/* Called with the signal task's thread id when the task begins its loop
 * and with 0 when it leaves it or is stopped (one hook; NULL removes it). */
typedef void (*osSignalTaskTidHookFnT)(pid_t tid);
void osSignalTaskTidHookSet(osSignalTaskTidHookFnT hook);

#endif
