/* "RefSelectTask", the start and stop of reference selection and the table life. */
#include "kvt_ExampleRefSelectTask.h"

#include <pthread.h>

#include <algorithm>

#include "kvt_ExampleRefSelectBest.h"
#include "kvt_ExampleRefSelectDb.h"
#include "kvt_ExampleRefSelectNtwkClock.h"
#include "kvt_ExampleRefSelectOps.h"
#include "kvt_ExampleRefSelectOutput.h"
#include "kvt_OsShutdown.h"
#include "kvt_PtpPtsf.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

namespace {

// Runs reference selection as a loop of turns: read one message, apply it, update the timers,
// search for the best entry and send the result out. The start stores the configuration, resets
// the state and prepares the mutex and tables before it spawns the task; the stop ends the task
// before it takes the tables and the mutex away. Turns share the selection state through gState,
// whose bestEntry is replaced and copied out under the mutex. Handler failures are logged and do
// not end the turn.
constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_APP_PTP;
constexpr int TASK_PRIORITY = 90;
constexpr int TASK_STACK = 4000;

// Bound to the one state object the queue code owns, so a deadline written here is what the next
// queue read waits for.
exampleRefSelectStateS &gState = *exampleRefSelectState();
using CancelPoint = exampleRefSelectCancelPoint;

// Call it only with no lock held, because the task may end inside it.
void sleepCancellable(uint32_t ms)
{
    CancelPoint point;
    // Acts on a cancellation that arrived while it was disabled, before the delay begins.
    pthread_testcancel();
    exampleRefSelectOps()->delayMs(ms);
}

// An application message is only a signal: its payload is ignored and the refresh period is read
// again from the stored configuration.
void ticksFromRefresh(void)
{
    exampleRefSelectConfigS config{};
    (void)exampleRefSelectAppConfigGet(&config);
    gState.refreshTicks = exampleRefSelectMsToTicks(config.refreshRateMs);
}

// The text is used as the format string, so it must hold exactly one integer conversion for the
// status.
void handlerFailed(const char *text, kvt_StatusE status)
{
    if (status != KVT_OK) {
        kvt_TraceLog(MOD, 1, text, status);
    }
}

void dispatch(const exampleRefSelectMsgS *m)
{
    // exampleRefSelectMsgQueueSend() accepts a ready-made message without checking payloadSize, so
    // the size is capped here: 500 becomes 190, and handlers are not told of bytes beyond the
    // array.
    const uint32_t size = std::min<uint32_t>(m->payloadSize, EXAMPLE_REF_SELECT_PAYLOAD_BYTES);
    switch (m->type) {
    case EXAMPLE_REF_SELECT_MSG_WAKE_UP:
        kvt_TraceLog(MOD, 2, "exampleRefSelectTaskFn: UNKNOWN Message (%ld)", m->type);
        // Timeouts and failed receives both arrive as this type. The pause keeps a receive that
        // fails at once from spinning the task, holding it to about four turns a second. It also
        // means a timer that expired is evaluated some 250 ms after its deadline.
        sleepCancellable(250);
        break;
    case EXAMPLE_REF_SELECT_MSG_APPLICATION:
        kvt_TraceLog(MOD, 3, "exampleRefSelectTaskFn: RX - Application Message (%ld)", m->type);
        ticksFromRefresh();
        break;
    case EXAMPLE_REF_SELECT_MSG_PROTOCOL_CLOCK:
        kvt_TraceLog(MOD, 3, "exampleRefSelectTaskFn: RX - PROTOCOL CLOCK Message (%ld)", m->type);
        handlerFailed("exampleRefSelectTaskFn: RX - Clock Handler FAILED - Status (%d)",
                      exampleHandleProtocolClock(m->id, m->action, size, m->payload));
        break;
    case EXAMPLE_REF_SELECT_MSG_PROTOCOL_STREAM:
        kvt_TraceLog(MOD, 3, "exampleRefSelectTaskFn: RX - PROTOCOL STREAM Message (%ld)", m->type);
        handlerFailed("exampleRefSelectTaskFn: RX - Stream Handler FAILED - Status (%d)",
                      exampleHandleProtocolStream(m->id, m->action, size, m->payload));
        break;
    case EXAMPLE_REF_SELECT_MSG_PTSF:
        kvt_TraceLog(MOD, 3, "exampleRefSelectTaskFn: RX - PTSF Message (%ld) for Stream (%d)", m->type, m->id);
        handlerFailed("exampleRefSelectTaskFn: RX - PTSF Handler FAILED - Status (%d)",
                      exampleHandlePtsf(m->id, m->action, size, m->payload));
        break;
    case EXAMPLE_REF_SELECT_MSG_ALGORITHM:
        kvt_TraceLog(MOD, 3, "exampleRefSelectTaskFn: RX - ALGORITHM Message (%ld) for Server (%d)", m->type, m->id);
        handlerFailed("exampleRefSelectTaskFn: RX - ALGORITHM Handler FAILED - Status (%d)",
                      exampleHandleAlgorithm(m->id, m->action, size, m->payload));
        break;
    case EXAMPLE_REF_SELECT_MSG_NTWK_CLOCK:
        kvt_TraceLog(MOD, 3, "exampleRefSelectTaskFn: RX - NTWK Clock Message (%ld)", m->type);
        handlerFailed("exampleRefSelectTaskFn: RX - Ntwk Clock Handler FAILED - Status (%d)",
                      exampleHandleNtwkClock(m->id, m->action, size, m->payload));
        break;
    // Has no handler of its own, but like an unknown type it still lets the rest of the turn run.
    case EXAMPLE_REF_SELECT_MSG_CUSTOM:
        kvt_TraceLog(MOD, 3, "exampleRefSelectTaskFn: RX - CUSTOM Message (%ld)", m->type);
        break;
    default:
        kvt_TraceLog(MOD, 1, "exampleRefSelectTaskFn: ERROR - Source Module ID unknown (%ld)", m->type);
        break;
    }
}

void searchAndAdopt(void)
{
    exampleRefSelectDbEntryS candidate;
    // Cleared first so the connection ids can be compared and logged even if the search writes
    // nothing.
    exampleRefSelectDbEntryClear(&candidate);
    int32_t index = -1;
    // The search runs before this function takes the mutex, which is held only for the comparison
    // and the swap.
    const kvt_StatusE status = exampleRefSelectFindBest(&index, &candidate);
    if (exampleRefSelectMutexLock() != KVT_OK) {
        return;
    }
    if (candidate.connectionId != gState.bestEntry.connectionId) {
        kvt_TraceLog(MOD, 3, "TASK: Server Selection status (%d); Previous ConnectionId (%d): This (%d)", status,
                     gState.bestEntry.connectionId, candidate.connectionId);
    }
    // Finding no entry is a valid result and replaces the previous best, so a lost reference does
    // not linger. With other errors the previous best stays.
    if (status == KVT_OK || status == KVT_TABLE_ENTRY_NOT_FOUND) {
        // Needs both the outgoing and the incoming entry, so it must come before the assignment.
        exampleRefSelectWtrActivateLocked(&gState.bestEntry, &candidate);
        gState.bestEntry = candidate;
    }
    (void)exampleRefSelectMutexUnlock();
}

void output(void)
{
    exampleRefSelectBackplaneMsgS msg{};
    msg.type = EXAMPLE_REF_SELECT_MSG_APPLICATION;
    msg.action = EXAMPLE_REF_SELECT_ACTION_UPDATE;
    if (exampleRefSelectMutexLock() != KVT_OK) {
        return;
    }
    // Copied under the mutex and sent after its release, so the output runs without this lock
    // held.
    msg.entry = gState.bestEntry;
    (void)exampleRefSelectMutexUnlock();
    kvt_TraceLog(MOD, 3, "TASK: Sending BP message connectId (%d); entryTyp=(%d):", msg.entry.connectionId,
                 msg.entry.entryType);
    // While a hold-off runs, the old class is advertised in place of the new one: with class 6
    // held and a best entry of class 7, the message says 6. Only the copy is changed; bestEntry
    // keeps 7, which the next evaluation compares against.
    if (gState.holdOffActive == 1) {
        msg.entry.bmcData.clockClass = gState.holdOffQl & 0xFFu;
        msg.entry.g8265p1Data.clockClass = static_cast<uint8_t>(gState.holdOffQl);
    }
    (void)exampleRefSelectSendMsgToBackplane(&msg);
}

} /* namespace */


// Writes bestEntry without taking the mutex here; the application start calls it before the task
// exists. A holdOffQl of 0 means no earlier reference, so the first one selected starts no
// hold-off.
void exampleRefSelectStateReset(uint32_t refreshRateMs)
{
    exampleRefSelectDbEntryClear(&gState.bestEntry);
    gState.holdOffActive = 0;
    gState.holdOffStartTick = 0;
    gState.holdOffQl = 0;
    gState.refreshTicks = exampleRefSelectMsToTicks(refreshRateMs);
    gState.holdOffTicks = EXAMPLE_REF_SELECT_NO_TICKS;
    gState.wtrMinTicks = EXAMPLE_REF_SELECT_NO_TICKS;
    exampleRefSelectNtwkStateInit();
}









/* ---- Task -------------------------------------------------------------------------- */

kvt_StatusE exampleRefSelectTaskStart(void)
{
    // The queue comes first so that the new task finds it at its first read. If the spawn fails
    // the queue stays, and a later start reuses it.
    const kvt_StatusE status = exampleRefSelectMsgQueueCreate();
    if (status != KVT_OK) {
        return status;
    }
    if (exampleRefSelectTaskId() != nullptr) {
        kvt_TraceLog(MOD, 2, "exampleRefSelectTaskStart: Server Database Task already active");
        return KVT_OK;
    }
    OsTaskIdT task = osTaskSpawn("RefSelectTask", TASK_PRIORITY, 0, TASK_STACK, exampleRefSelectTaskFn, 0);
    // Senders are accepted from here on. A failed spawn stores null, which keeps the running check
    // and the senders refusing.
    exampleRefSelectTaskIdSet(task);
    if (task == nullptr) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectTaskStart: (ERROR) Server DB task failed to start.");
        return KVT_TASK_CREATE_FAILED;
    }
    return KVT_OK;
}



// Delays the effect of a drop in quality. A higher clock class is a worse one, so a hold-off
// starts when the best entry's class rises above holdOffQl, the class last seen outside a
// hold-off. It ends when the time is up, or early when the class recovers or the configuration no
// longer allows it.
void exampleRefSelectHoldOffEvaluate(void)
{
    exampleRefSelectConfigS config{};
    (void)exampleRefSelectAppConfigGet(&config);
    const uint32_t bestQl = exampleRefSelectEntryClass(&gState.bestEntry);
    kvt_TraceLog(MOD, 3,
                 "TASK: HO: STEP 2: Evaluating Hold-Off Timer: Sec(%d), Active(%d), Tick(%d), HoQL(%d), BestQL(%d)",
                 config.holdOffSec, gState.holdOffActive, gState.holdOffStartTick, gState.holdOffQl, bestQl);
    /* A hold-off keeps the clock class of a reference that was selected:
     * none runs while no previous reference advertised a class. */
    const bool hadReference = gState.holdOffQl != 0;
    // Both default algorithms run without a hold-off. An equal or better class fails the last
    // test, so improvements take effect at once.
    const bool applies = config.holdOffSec != 0 && config.bmcAlg != EXAMPLE_REF_SELECT_BMC_DEFAULT &&
                         config.bmcAlg != EXAMPLE_REF_SELECT_BMC_DEFAULT_ALT && hadReference &&
                         gState.holdOffQl < bestQl;
    bool end = false;
    if (applies) {
        // With the 300 second maximum this is 75,000 ticks, far from overflow.
        const uint32_t holdTicks = config.holdOffSec * EXAMPLE_REF_SELECT_TICKS_PER_SEC;
        const uint32_t now = exampleRefSelectOps()->tickGet();
        if (gState.holdOffActive == 0) {
            kvt_TraceLog(MOD, 2, "TASK: Hold-Off Timer ACTIVATING.");
            gState.holdOffActive = 1;
            gState.holdOffStartTick = now;
            gState.holdOffTicks = holdTicks;
        }
        // Unsigned subtraction stays right when the tick counter wraps: start 0xFFFFFF00 and now
        // 0x100 give 512.
        const uint32_t expired = now - gState.holdOffStartTick;
        kvt_TraceLog(MOD, 3, "  StartTick(%d); CurrentTick(%d); ExpiredTicks(%d); HoldoffTicks(%d)",
                     gState.holdOffStartTick, now, expired, holdTicks);
        if (expired < holdTicks) {
            // The remaining time becomes the queue wait, so the task wakes for the expiry without
            // a message. For 10 seconds (2500 ticks) started at tick 1000, tick 1600 leaves 1900,
            // and tick 3500 counts as expired.
            gState.holdOffTicks = gState.holdOffStartTick + holdTicks - now;
            kvt_TraceLog(MOD, 3, "  Hold-Off Timer Updated : RemainingTicks (%d)", gState.holdOffTicks);
        } else {
            kvt_TraceLog(MOD, 2, "TASK: Hold-Off Timer : expired.");
            end = true;
        }
    } else {
        kvt_TraceLog(MOD, 2, "TASK: Hold-Off Timer : Disabling.");
        end = true;
    }
    // Every turn without a running hold-off comes here too, so holdOffQl follows the best class
    // and is ready as the reference for the next drop. Removing the deadline keeps the queue read
    // from waking for it.
    if (end) {
        gState.holdOffActive = 0;
        gState.holdOffQl = bestQl;
        gState.holdOffTicks = EXAMPLE_REF_SELECT_NO_TICKS;
    }
}

void exampleRefSelectTaskTurn(const exampleRefSelectMsgS *pMsg)
{
    // Leaves before the active hook, so the active and idle hooks stay paired.
    if (pMsg == nullptr) {
        return;
    }
    (void)osTaskActiveHook(OS_TASK_TID_NONE, nullptr);
    // The order matters: the news is applied before the search looks at the database, the hold-off
    // compares the entry just adopted, and the output needs the hold-off's decision.
    dispatch(pMsg);
    exampleRefSelectWtrUpdate();
    // One copy serves both autoRun tests, so a setter called in mid-turn cannot split the search
    // from its output. With autoRun off, messages, WTR and hold-off are still handled, but nothing
    // is selected or sent.
    exampleRefSelectConfigS config{};
    (void)exampleRefSelectAppConfigGet(&config);
    if (config.autoRun == 1) {
        searchAndAdopt();
    }
    exampleRefSelectHoldOffEvaluate();
    if (config.ntwkClockSelEn == 1) {
        exampleRefSelectNtwkClockBranch();
    }
    if (config.autoRun == 1) {
        output();
    }
    (void)osTaskIdleHook(OS_TASK_TID_NONE, nullptr);
}

int exampleRefSelectTaskFn(int argument)
{
    (void)argument;
    /* Cancellation only at the queue wait and the sleeps (CancelPoint). */
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    // One callback serves all the flags, 0 to 47; a failed registration is ignored.
    for (uint32_t flag = 0; flag < EXAMPLE_REF_SELECT_PTSF_FLAGS; flag++) {
        (void)kvt_PtsfCallbackSet(static_cast<kvt_PtsfFlagE>(flag), exampleRefSelectPtsfChangeCallback);
    }
    exampleRefSelectMsgS msg{};
    for (;;) {
        msg.type = EXAMPLE_REF_SELECT_MSG_WAKE_UP;
        const kvt_StatusE status = exampleRefSelectMsgQueueRead(&msg);
        // No turns run during shutdown. The task sleeps, where it can be cancelled, and returns by
        // itself only when the read fails as well, as it does once the queue is gone.
        if (osShutdownInProgress == 1) {
            sleepCancellable(1000);
            if (status != KVT_OK) {
                return 0;
            }
            continue;
        }
        if (status != KVT_OK) {
            kvt_TraceLog(MOD, 1, "exampleRefSelectTaskFn: ERROR - MsgQ Read status failure (%ld)", status);
            // Without a queue the read returns before reaching its own cancellation point. This
            // sleep prevents a busy loop and gives the stop a place to cancel the task.
            sleepCancellable(50);
            continue;
        }
        exampleRefSelectTaskTurn(&msg);
    }
}





/* ---- Tables ------------------------------------------------------------------------ */

kvt_StatusE exampleRefSelectDbTableInit(void)
{
    // Creating the mutex does nothing if it exists, so this also serves to empty a table already
    // in use.
    kvt_StatusE status = exampleRefSelectMutexCreate();
    if (status != KVT_OK) {
        return status;
    }
    status = exampleRefSelectMutexLock();
    if (status != KVT_OK) {
        return status;
    }
    exampleRefSelectDbClearLocked();
    return exampleRefSelectMutexUnlock();
}

kvt_StatusE exampleRefSelectDbTableDelete(void)
{
    // Empties the database under the mutex before that mutex is deleted. As the init creates a
    // missing mutex, a stop without an earlier start works too.
    const kvt_StatusE init = exampleRefSelectDbTableInit();
    exampleRefSelectNtwkClockTableInit();
    if (init != KVT_OK || exampleRefSelectMutexId() == nullptr) {
        return init;
    }
    const kvt_StatusE status = exampleRefSelectMutexDelete();
    if (status != KVT_OK) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectMutexDelete() returned an error= %d", status);
    }
    return status;
}

/* ---- Start and stop ---------------------------------------------------------------- */

kvt_StatusE exampleRefSelectAppStart(const exampleRefSelectConfigS *pConfig)
{
    kvt_TraceLog(MOD, 4, "exampleRefSelectAppStart: ENTRY");
    // Must come first: a second start would otherwise reset the state and clear the tables under a
    // running task.
    if (exampleRefSelectTaskRunningCheck() == KVT_OK) {
        return KVT_MULTIPLE_INIT_ATTEMPT;
    }
    exampleRefSelectConfigS copy{};
    if (pConfig != nullptr) {
        copy = *pConfig;
    } else {
        (void)exampleRefSelectAppStructInit(&copy);
    }
    // A refused configuration returns before the state or the tables have been touched.
    kvt_StatusE status = exampleRefSelectAppConfigSet(&copy);
    if (status != KVT_OK) {
        return status;
    }
    exampleRefSelectStateReset(copy.refreshRateMs);
    const kvt_StatusE db = exampleRefSelectDbTableInit();
    const kvt_StatusE ntwk = exampleRefSelectNtwkClockTableInitLocked();
    if (db != KVT_OK || ntwk != KVT_OK) {
        // Both tables are tried before either result is tested. The codes are ORed, so two
        // failures can give a value that is neither of them; callers should only compare it with
        // KVT_OK.
        return static_cast<kvt_StatusE>(db | ntwk);
    }
    return exampleRefSelectTaskStart();
}

kvt_StatusE exampleRefSelectAppStop(void)
{
    // The task goes first because it uses the tables and the mutex removed below. A failure is
    // logged and the cleanup carries on.
    const kvt_StatusE task = exampleRefSelectTaskStop();
    if (task != KVT_OK) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectAppStop: ERROR deleting task (%d)", task);
    }
    const kvt_StatusE table = exampleRefSelectDbTableDelete();
    if (table != KVT_OK) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectAppStop: ERROR deleting DbTable (%d)", table);
    }
    exampleRefSelectNtwkClockTableInit();
    exampleRefSelectNtwkStateInit();
    if (table != KVT_OK) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectAppStop: ERROR deleting NtwkClockTable (%d)", table);
    }
    // The task's error wins when both steps failed; the table's is then only in the trace.
    return task != KVT_OK ? task : table;
}
