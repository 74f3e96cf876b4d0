/* "RefSelectTask": the one task that takes reference-selection decisions.
 * Other threads pack their news into a fixed-size message and drop it into
 * the task's queue without waiting; the task wakes on a message or on the
 * nearest of three deadlines (refresh, wait-to-restore, hold-off), applies
 * the message, re-runs the selection and sends the result to its output.
 *
 * Also here: the start and stop of reference selection and the life of the
 * tables. The task sits above the database, the network clocks, the search
 * and the output, whose handlers it runs; they reach the task only through
 * its queue, mutex and selection state (kvt_ExampleRefSelectQueue.h).
 *
 * The task is cancelled only while it waits on its queue or sleeps between
 * turns, never while it holds the mutex. */
#ifndef KVT_EXAMPLE_REF_SELECT_TASK_H
#define KVT_EXAMPLE_REF_SELECT_TASK_H

#include <cstdint>

#include "kvt_ExampleRefSelectQueue.h"
#include "kvt_ExampleRefSelectTypes.h"
#include "kvt_Status.h"

/* Resets the selection state as a start does (refresh from refreshRateMs). */
void exampleRefSelectStateReset(uint32_t refreshRateMs);

/* Creates the queue and starts the task (KVT_OK when it runs already). */
kvt_StatusE exampleRefSelectTaskStart(void);

/* One turn of the task after its read: dispatch, WTR update, search, hold-off,
 * network-clock branch and output. */
void exampleRefSelectTaskTurn(const exampleRefSelectMsgS *pMsg);
/* Step 8 of a turn: the hold-off of the selected clock class. */
void exampleRefSelectHoldOffEvaluate(void);
/* The task's entry. */
int exampleRefSelectTaskFn(int argument);

/* ---- Start and stop of reference selection ---- */
kvt_StatusE exampleRefSelectAppStart(const exampleRefSelectConfigS *pConfig);
kvt_StatusE exampleRefSelectAppStop(void);

/* ---- Tables ---- */
kvt_StatusE exampleRefSelectDbTableInit(void);
kvt_StatusE exampleRefSelectDbTableDelete(void);

#endif
