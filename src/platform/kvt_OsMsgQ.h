/* Message queues: fixed-size slots copied in and out under a POSIX mutex,
 * one condition variable on the monotonic clock for both directions. Waits
 * take ticks (OS_WAIT_FOREVER, OS_CANT_WAIT, or n ticks).
 *
 * A queue is named by a generation-checked handle, not by its record's
 * address: the handle picks a registry slot and carries the generation that
 * slot had when the queue was created. A call looks the handle up and counts
 * itself among the record's users in one step under the slot's lock, and the
 * delete takes the record out of the slot under the same lock; so a call with
 * a handle that another thread deletes either is counted before the delete
 * (which then waits for it) or finds the handle stale and fails cleanly, as
 * it does on a queue that is shut down. */
#ifndef KVT_OS_MSGQ_H
#define KVT_OS_MSGQ_H

#include <pthread.h>

#include <atomic>

#include "kvt_Status.h"

struct OsMsgQS {
    pthread_mutex_t lock;    /* guards every other field */
    pthread_cond_t cond;     /* on CLOCK_MONOTONIC; broadcast after each send, receive and by delete */
    uint32_t inPtr;          /* next slot to write */
    uint32_t outPtr;         /* next slot to read */
    int32_t numPendingMsgs;  /* messages held */
    uint32_t msgSize;        /* slot size in bytes */
    uint32_t numBufs;        /* number of slots */
    uint8_t *buffer;         /* numBufs x msgSize bytes */
    uint32_t shutdown;       /* set to 1 by delete */
    uint32_t waiters;        /* threads inside a wait */
    std::atomic<uint32_t> refs; /* 1 for the handle until delete, +1 for each thread inside a call
                                 * (from before the lock to after the unlock); the one who drops
                                 * the last frees the record */
};
/* Opaque: never dereferenced; null is no queue. */
typedef struct OsMsgQHandleS *OsMsgQIdT;

/* A queue of numMsgs slots of msgSize bytes; failures end the process. */
OsMsgQIdT osMsgQCreate(uint32_t numMsgs, uint32_t msgSize);

/* OS_OK, OS_ERROR (full with OS_CANT_WAIT, timed out, too long, shut down),
 * or the error number of a failed timed wait. */
int osMsgQSend(OsMsgQIdT queue, const void *msg, uint32_t length, int timeoutTicks);

/* Bytes copied (min(slot size, length)); 0 when OS_CANT_WAIT finds the queue
 * empty; OS_ERROR on failure, time-out or deletion during the wait. */
int osMsgQReceive(OsMsgQIdT queue, void *buffer, uint32_t length, int timeoutTicks);

/* Shuts the queue down, wakes every waiter (they fail), waits until every
 * call on the queue has left and frees it. */
int osMsgQDelete(OsMsgQIdT queue);

/* Messages held, or -1 (also for a deleted queue). */
int osMsgQNumMsgs(OsMsgQIdT queue);

/* For tests: the record behind a live handle (not counted as a use; null
 * once the handle is deleted). */
OsMsgQS *osMsgQRecordPeek(OsMsgQIdT queue);

#endif
