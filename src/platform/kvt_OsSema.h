/* Semaphores and mutexes: a POSIX mutex and a condition variable on the
 * monotonic clock. A mutex is a binary semaphore that starts available; it
 * has no owner and is not recursive. Waits take ticks. */
#ifndef KVT_OS_SEMA_H
#define KVT_OS_SEMA_H

#include <pthread.h>
#include "kvt_Status.h"

enum : uint32_t { OS_SEM_COUNTING = 0, OS_SEM_BINARY = 1 };

struct OsSemaS {
    uint32_t type;         /* OS_SEM_COUNTING or OS_SEM_BINARY */
    pthread_mutex_t lock;  /* guards everything below */
    pthread_cond_t cond;   /* on CLOCK_MONOTONIC; signalled by give, broadcast by delete */
    int32_t count;         /* available takes; 0 or 1 for a binary semaphore */
    uint32_t shutdown;     /* set by delete */
    uint32_t waiters;      /* threads inside a wait */
    uint32_t orphaned;     /* deleted while waiters remained: the last one to leave frees the record */
};
typedef OsSemaS *OsSemaIdT;

OsSemaS *osCreateSemaphoreStruct(void);
OsSemaIdT osSema4CreateCounting(int32_t initialCount);
OsSemaIdT osSema4CreateBinary(int initialState);
OsSemaIdT osMutexCreate(void);

int osSema4Give(OsSemaIdT sem);
int osSema4Take(OsSemaIdT sem, int timeoutTicks);
int osSema4Delete(OsSemaIdT sem);

int osMutexGive(OsSemaIdT mutex);
int osMutexTake(OsSemaIdT mutex);
int osMutexTakeT(OsSemaIdT mutex, int timeoutTicks);
int osMutexDelete(OsSemaIdT mutex);

/* Destroys a POSIX mutex, retrying every pauseMs while it is busy until
 * totalMs have passed. Returns the last destroy result. */
int osPthreadMutexDestroyRetry(pthread_mutex_t *mutex, int pauseMs, int totalMs);

#endif
