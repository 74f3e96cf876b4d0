/* The queue, the mutex and the selection state of reference selection:
 * what the database, the network clocks, the search and the output share
 * with "RefSelectTask" (kvt_ExampleRefSelectTask.h), which sits above them
 * and runs their handlers.
 *
 * The reference-selection mutex guards the protocol database, the best
 * entry, the network-clock table and the configuration (lock order: this
 * mutex before the PTP clock mutex, never after). */
#ifndef KVT_EXAMPLE_REF_SELECT_QUEUE_H
#define KVT_EXAMPLE_REF_SELECT_QUEUE_H

#include <pthread.h>

#include <cstdint>

#include "kvt_ExampleRefSelectTypes.h"
#include "kvt_OsMsgQ.h"
#include "kvt_OsSema.h"
#include "kvt_OsTask.h"
#include "kvt_Status.h"

/* The selection state, written by the task (bestEntry under the mutex). */
struct exampleRefSelectStateS {
    exampleRefSelectDbEntryS bestEntry;
    uint32_t holdOffActive;
    uint32_t holdOffStartTick;
    uint32_t holdOffQl;
    uint32_t refreshTicks;
    uint32_t holdOffTicks;               /* EXAMPLE_REF_SELECT_NO_TICKS: no hold-off runs */
    uint32_t wtrMinTicks;                /* EXAMPLE_REF_SELECT_NO_TICKS: no WTR runs */
    exampleRefSelectNtwkClockS selectedNtwkClock;
    uint32_t selectedNtwkQl;
};
exampleRefSelectStateS *exampleRefSelectState(void);

/* The handles (NULL when absent). */
OsMsgQIdT exampleRefSelectMsgQueueId(void);
OsTaskIdT exampleRefSelectTaskId(void);
OsSemaIdT exampleRefSelectMutexId(void);

/* The task's handle, set by its start (kvt_ExampleRefSelectTask.h) and its
 * stop; senders queue only while it is set. */
void exampleRefSelectTaskIdSet(OsTaskIdT task);

/* ---- Queue and task ---- */
kvt_StatusE exampleRefSelectMsgQueueCreate(void);
kvt_StatusE exampleRefSelectMsgQueueDelete(void);
kvt_StatusE exampleRefSelectMsgQueueSend(const exampleRefSelectMsgS *pMsg);
kvt_StatusE exampleRefSelectMsgQueueRead(exampleRefSelectMsgS *pMsg);
/* Stops the task (senders stop queueing first) and deletes the queue. */
kvt_StatusE exampleRefSelectTaskStop(void);
kvt_StatusE exampleRefSelectTaskRunningCheck(void);

/* Packs and sends one message: a payload larger than the message's payload
 * is refused with KVT_DATA_ERROR (nothing is copied or sent). */
kvt_StatusE exampleRefSelectMsgSend(uint32_t type, int32_t id, uint32_t action, const void *payload,
                                    uint32_t payloadSize);

/* Ticks the queue read waits at most now (0xFFFFFFFF: no end). */
uint32_t exampleRefSelectReadWaitTicks(void);
/* Refresh ticks from milliseconds. */
uint32_t exampleRefSelectMsToTicks(uint32_t ms);

/* ---- Mutex ---- */
kvt_StatusE exampleRefSelectMutexCreate(void);
kvt_StatusE exampleRefSelectMutexDelete(void);
kvt_StatusE exampleRefSelectMutexLock(void);
kvt_StatusE exampleRefSelectMutexUnlock(void);

/* Holds the mutex for a scope; status is the lock's (the mutex is given
 * back only when it was taken). */
class exampleRefSelectLock {
public:
    exampleRefSelectLock() : status(exampleRefSelectMutexLock()) {}
    ~exampleRefSelectLock()
    {
        if (status == KVT_OK) {
            (void)exampleRefSelectMutexUnlock();
        }
    }
    exampleRefSelectLock(const exampleRefSelectLock &) = delete;
    exampleRefSelectLock &operator=(const exampleRefSelectLock &) = delete;
    const kvt_StatusE status;
};

/* The task is cancelled only inside these: a wait or sleep with no lock held. */
struct exampleRefSelectCancelPoint {
    int old = 0;
    exampleRefSelectCancelPoint() { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old); }
    ~exampleRefSelectCancelPoint() { pthread_setcancelstate(old, nullptr); }
    exampleRefSelectCancelPoint(const exampleRefSelectCancelPoint &) = delete;
    exampleRefSelectCancelPoint &operator=(const exampleRefSelectCancelPoint &) = delete;
};

#endif
