/* Semaphores and mutexes: a POSIX mutex and a condition variable on the
 * monotonic clock. A mutex is a binary semaphore that starts available; it
 * has no owner and is not recursive. Waits take ticks. */
#ifndef KVT_OS_SEMA_H
#define KVT_OS_SEMA_H

#include <pthread.h>

#include <atomic>

#include "kvt_Status.h"

enum : uint32_t { OS_SEM_COUNTING = 0, OS_SEM_BINARY = 1 };

struct OsSemaS {
    uint32_t type;         /* OS_SEM_COUNTING or OS_SEM_BINARY */
    pthread_mutex_t lock;  /* guards everything below */
    pthread_cond_t cond;   /* on CLOCK_MONOTONIC; signalled by give, broadcast by delete */
    int32_t count;         /* available takes; 0 or 1 for a binary semaphore */
    uint32_t shutdown;     /* set by delete; read without the lock at the start of a call */
    uint32_t waiters;      /* threads inside a wait */
    std::atomic<uint32_t> refs; /* 1 for the handle until delete, +1 for each thread inside a call
                                 * (from before the lock to after the unlock); the one who drops
                                 * the last frees the record */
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
 * totalMs have passed. Returns the last destroy result. Destroying a locked
 * mutex is undefined in POSIX: the deletes do not use this; they wait for
 * their users to leave and destroy once. */
int osPthreadMutexDestroyRetry(pthread_mutex_t *mutex, int pauseMs, int totalMs);

/* Run by a delete that holds the handle's reference of a record and one of
 * its own: waits, at most totalMs, until these two are the only ones left,
 * every thread that was inside a call having unlocked the record and left. */
void osRecordUsersLeaveWait(const std::atomic<uint32_t> *refs, int totalMs);

/* How long a delete waits for the users of its record to leave before it
 * leaves the freeing to the last of them. */
constexpr int OS_DELETE_USERS_WAIT_MS = 1000;

#endif
