/* "RefSelectTask": the one task that takes reference-selection decisions.
 * Other threads pack their news into a fixed-size message and drop it into
 * the task's queue without waiting; the task wakes on a message or on the
 * nearest of three deadlines (refresh, wait-to-restore, hold-off), applies
 * the message, re-runs the selection and sends the result to its output.
 *
 * Also here: the reference-selection mutex that guards the protocol
 * database, the best entry, the network-clock table and the configuration
 * (lock order: this mutex before the PTP clock mutex, never after), the
 * selection state, and the life of the tables.
 *
 * The task is cancelled only while it waits on its queue or sleeps between
 * turns, never while it holds the mutex. */
#ifndef KVT_EXAMPLE_REF_SELECT_TASK_H
#define KVT_EXAMPLE_REF_SELECT_TASK_H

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
/* Resets the selection state as a start does (refresh from refreshRateMs). */
void exampleRefSelectStateReset(uint32_t refreshRateMs);

/* The handles (NULL when absent). */
OsMsgQIdT exampleRefSelectMsgQueueId(void);
OsTaskIdT exampleRefSelectTaskId(void);
OsSemaIdT exampleRefSelectMutexId(void);

/* ---- Queue and task ---- */
kvt_StatusE exampleRefSelectMsgQueueCreate(void);
kvt_StatusE exampleRefSelectMsgQueueDelete(void);
kvt_StatusE exampleRefSelectMsgQueueSend(const exampleRefSelectMsgS *pMsg);
kvt_StatusE exampleRefSelectMsgQueueRead(exampleRefSelectMsgS *pMsg);
kvt_StatusE exampleRefSelectTaskStart(void);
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

/* One turn of the task after its read: dispatch, WTR update, search, hold-off,
 * network-clock branch and output. */
void exampleRefSelectTaskTurn(const exampleRefSelectMsgS *pMsg);
/* Step 8 of a turn: the hold-off of the selected clock class. */
void exampleRefSelectHoldOffEvaluate(void);
/* The task's entry. */
int exampleRefSelectTaskFn(int argument);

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

/* ---- Tables ---- */
kvt_StatusE exampleRefSelectDbTableInit(void);
kvt_StatusE exampleRefSelectDbTableDelete(void);

#endif
