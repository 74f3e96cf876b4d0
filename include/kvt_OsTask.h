/* Tasks of the platform layer. */
#ifndef KVT_OS_TASK_H
#define KVT_OS_TASK_H

#include <pthread.h>
#include "kvt_Status.h"

/* Sleeps ms milliseconds (0: one tick), resuming after signals; always a
 * cancellation point. 0, or -1 when the sleep fails. */
int osTaskDelay(int ms);

/* Name of the task running on the given thread, or NULL when no task runs there. */
const char *osTaskNameGet(pthread_t thread);

#endif
