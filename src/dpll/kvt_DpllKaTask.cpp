/*
 * Keeps a fixed table of device instances and runs one background task that periodically advances
 * the step-time state machine and the post-reference-switch restore for the instances in it. An
 * instance enters and leaves the table through the store and remove calls, while init and close
 * separately count it as a user of the task: the first counted user starts the task and the last
 * one to close stops it. Two locks split the shared state, one for the table and one for the user
 * count and task handle. The clock and delay used by DPLL code can be replaced at run time.
 */
#include "kvt_DpllKaTask.h"

#include <array>
#include <atomic>
#include <mutex>

#include "kvt_DpllKaHitless.h"
#include "kvt_DpllKaMailbox.h"
#include "kvt_DpllKaStep.h"
#include "kvt_Error.h"
#include "kvt_OsTime.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

namespace {

constexpr kvt_TraceModIdT kMod = KVT_TRACE_MOD_DPLL;

// A null slot is free. An instance keeps its index until it is removed, and that index is what the
// pass hands on as idx.
std::array<kvt_ParamsS *, KVT_DPLL_KA_TABLE_SIZE> table{};
/* Held by the task for each pass over an instance and by the removal of a
 * slot, so that an instance is never freed under a pass. */
std::mutex tableLock;
/* Guards the count of initialised instances and the task's start and stop:
 * instances initialise and close on any thread. */
std::mutex userLock;
OsTaskIdT taskId = nullptr;
// Atomic because the task body and kvt_DpllKaTaskRunning read it without userLock.
std::atomic<kvt_BooleanE> running{KVT_FALSE};
uint32_t userCount = 0;
std::atomic<kvt_DpllKaTickFnT> tickSource{nullptr};
std::atomic<kvt_DpllKaDelayFnT> delaySource{nullptr};

/* The flag is the start's and the stop's: a body that set it would set it
 * again after a stop that came before the body first ran, and leave it TRUE
 * with no task. */
int taskBody(int)
{
    while (running.load() == KVT_TRUE) {
        osTaskActiveHook(OS_TASK_TID_NONE, nullptr);
        kvt_DpllKaTaskPass();
        osTaskIdleHook(OS_TASK_TID_NONE, nullptr);
        // Calls osTaskDelay directly, so a function set with kvt_DpllKaDelaySourceSet does not
        // change the period of the task.
        osTaskDelay(KVT_DPLL_KA_TASK_PERIOD_MS);
    }
    osTaskDelay(2000);
    return 0;
}

// The caller must hold userLock. A non-null taskId means the task already exists, so a repeated
// start succeeds without spawning a second one.
kvt_StatusE taskStartLocked()
{
    if (taskId != nullptr)
        return KVT_OK;
    // Set before the spawn because the new task tests the flag at once; set afterwards, the body
    // could read FALSE and leave its loop.
    running.store(KVT_TRUE);
    taskId = osTaskSpawn(KVT_DPLL_KA_TASK_NAME, KVT_DPLL_KA_TASK_PRIORITY, 0, KVT_DPLL_KA_TASK_STACK, taskBody, 0);
    if (taskId == nullptr) {
        running.store(KVT_FALSE);
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "kvt_DpllKaTaskStart: Could not spawn DPLL KA task!");
        return KVT_TASK_CREATE_FAILED;
    }
    return KVT_OK;
}

// The caller must hold userLock, which stays held through the one-second wait, so an init or close
// on another thread blocks for that long.
kvt_StatusE taskStopLocked()
{
    running.store(KVT_FALSE);
    // Gives the body time to see the cleared flag and leave its loop before the task is deleted.
    osTaskDelay(1000);
    kvt_StatusE s = KVT_OK;
    if (taskId != nullptr && osTaskDelete(taskId) != OS_OK) {
        kvt_TraceAlways("Could not delete DPLL KA task, failed= %d", kvt_W(KVT_TASK_DELETE_FAILED));
        s = KVT_TASK_DELETE_FAILED;
    }
    taskId = nullptr;
    return s;
}

} // namespace

// Runs the state machine for the whole table before the first restore. The lock is taken anew for
// each slot, so a removal can get in between two instances. Both callees run with tableLock held;
// the mutex is not recursive, so they must not call functions here that take it, such as
// kvt_DpllKaTableEntry.
void kvt_DpllKaTaskPass(void)
{
    for (uint32_t i = 0; i < KVT_DPLL_KA_TABLE_SIZE; ++i) {
        std::lock_guard<std::mutex> g(tableLock);
        if (table[i] != nullptr)
            kvt_DpllKaStepTimeStateMachine(table[i], i);
    }
    for (uint32_t i = 0; i < KVT_DPLL_KA_TABLE_SIZE; ++i) {
        std::lock_guard<std::mutex> g(tableLock);
        if (table[i] != nullptr)
            kvt_DpllKaRestoreRegAfterRefSwitch(table[i], i);
    }
}

void kvt_DpllKaLocalMutexSet(kvt_ParamsS *hwParams, OsSemaIdT mutex)
{
    std::lock_guard<std::mutex> g(tableLock);
    hwParams->pllParams.dKa.localConfigMutex = mutex;
}

// Takes tableLock so that the id cannot change in the middle of a pass over this instance.
void kvt_DpllKaPllIdSet(kvt_ParamsS *hwParams, uint32_t pllId)
{
    std::lock_guard<std::mutex> g(tableLock);
    hwParams->pllParams.pllId = pllId;
}

kvt_StatusE kvt_DpllKaStoreDeviceParam(kvt_ParamsS *hwParams)
{
    KVT_CHECK_POINTER(hwParams);
    std::lock_guard<std::mutex> g(tableLock);
    // The whole table is searched before a slot is chosen, as a free slot may precede the existing
    // entry: with slot 0 free and the instance in slot 1, it would otherwise be stored twice and
    // serviced twice per pass.
    for (kvt_ParamsS *p : table)
        if (p == hwParams)
            return KVT_TABLE_ENTRY_DUPLICATE;
    for (uint32_t i = 0; i < table.size(); ++i) {
        if (table[i] == nullptr) {
            table[i] = hwParams;
            kvt_TraceLog(kMod, 2, "kvt_DpllKaStoreDeviceParam: Added: %x  idx: %d", kvt_W(hwParams), i);
            kvt_TraceAlways("kvt_DpllKaStoreDeviceParam: Added: %x  idx: %d", kvt_W(hwParams), i);
            return KVT_OK;
        }
    }
    return KVT_TABLE_FULL;
}

kvt_StatusE kvt_DpllKaRemoveDeviceParam(kvt_ParamsS *hwParams)
{
    /* Waits for a pass of the task over this instance to end. */
    std::lock_guard<std::mutex> g(tableLock);
    for (uint32_t i = 0; i < table.size(); ++i) {
        // The null test matters because free slots are null too: a null argument would match one
        // and be reported as removed.
        if (hwParams != nullptr && table[i] == hwParams) {
            table[i] = nullptr;
            kvt_TraceLog(kMod, 2, "kvt_DpllKaRemoveDeviceParam: Removed: %x  idx: %d", kvt_W(hwParams), i);
            return KVT_OK;
        }
    }
    kvt_TraceLog(kMod, 2, "kvt_DpllKaRemoveDeviceParam: Remove FAILED!: %x", kvt_W(hwParams));
    return KVT_PARAMETER_INVALID;
}

void kvt_DpllKaTickSourceSet(kvt_DpllKaTickFnT fn)
{
    tickSource.store(fn);
}

uint32_t kvt_DpllKaTickGet(void)
{
    // Loaded once into a local, so a concurrent reset to null cannot fall between the test and the
    // call.
    const kvt_DpllKaTickFnT fn = tickSource.load();
    return fn != nullptr ? fn() : osTickGet();
}

void kvt_DpllKaDelaySourceSet(kvt_DpllKaDelayFnT fn)
{
    delaySource.store(fn);
}

void kvt_DpllKaDelay(int ms)
{
    const kvt_DpllKaDelayFnT fn = delaySource.load();
    if (fn != nullptr)
        fn(ms);
    else
        osTaskDelay(ms);
}

// Gives null for a free slot and for an index past the end. The lock covers only the lookup, not
// later use of the pointer.
kvt_ParamsS *kvt_DpllKaTableEntry(uint32_t i)
{
    std::lock_guard<std::mutex> g(tableLock);
    return i < table.size() ? table[i] : nullptr;
}

kvt_StatusE kvt_DpllKaRegisterStepDoneFunc(kvt_ParamsS *hwParams, kvt_DpllStepDoneFnT fn)
{
    if (hwParams == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: kvt_Params");
        return KVT_INVALID_POINTER;
    }
    kvt_StatusE s = KVT_OK;
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaRegisterStepDoneFunc", &s);
    if (s == KVT_OK)
        hwParams->pllParams.dKa.stepDoneFn = fn;
    return s;
}

kvt_StatusE kvt_DpllKaSetNCOAssistParamsSAssociation(kvt_ParamsS *pAPR, kvt_ParamsS *pNCOAssist)
{
    KVT_CHECK_POINTER(pAPR);
    KVT_CHECK_POINTER(pNCOAssist);
    kvt_StatusE s = KVT_OK;
    kvt_DpllKaHold hold(pAPR, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaSetNCOAssistParamsSAssociation", &s);
    if (s == KVT_OK)
        pAPR->pllParams.dKa.ncoAssist = pNCOAssist;
    return s;
}

kvt_StatusE kvt_DpllKaGetNCOAssistParamsSAssociation(kvt_ParamsS *pAPR, kvt_ParamsS **ppNCOAssist)
{
    KVT_CHECK_POINTER(pAPR);
    KVT_CHECK_POINTER(ppNCOAssist);
    kvt_StatusE s = KVT_OK;
    kvt_DpllKaHold hold(pAPR, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaGetNCOAssistParamsSAssociation", &s);
    if (s == KVT_OK)
        *ppNCOAssist = pAPR->pllParams.dKa.ncoAssist;
    return s;
}

kvt_StatusE kvt_DpllKaParamsInit(kvt_ParamsS *hwParams)
{
    kvt_TraceLog(kMod, 4, "kvt_DpllKaParamsInit: ");
    if (hwParams == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: kvt_Params");
        return KVT_INVALID_POINTER;
    }
    kvt_StatusE s = KVT_OK;
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaParamsInit", &s);
    if (s != KVT_OK)
        return s;
    kvt_DpllKaParamsS &k = hwParams->pllParams.dKa;
    k.restorePending = 0;
    k.switchTick = 0;
    k.savedDpllCtrl = 0;
    k.savedDpllTie = 0;
    k.outputClockConfigValid = 0;
    k.ncoAssist = nullptr;
    hwParams->pllParams.mitigationEnabled = 0;
    std::lock_guard<std::mutex> g(userLock);
    // Counts an instance once however often it is initialised: init A, init A, init B gives
    // userCount 2. The flag is not reset above, so it must be KVT_FALSE before the first init.
    if (k.taskUser == KVT_FALSE) {
        if (userCount != 0) {
            ++userCount;
        } else {
            s = taskStartLocked();
            userCount = 1;
        }
        k.taskUser = KVT_TRUE;
    }
    return s;
}

kvt_StatusE kvt_DpllKaParamsClose(kvt_ParamsS *hwParams)
{
    kvt_TraceLog(kMod, 4, "kvt_DpllKaParamsClose: ");
    if (hwParams == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: kvt_Params");
        return KVT_INVALID_POINTER;
    }
    /* Only an instance that was counted gives up its share of the task. */
    std::lock_guard<std::mutex> g(userLock);
    if (hwParams->pllParams.dKa.taskUser == KVT_FALSE)
        return KVT_OK;
    hwParams->pllParams.dKa.taskUser = KVT_FALSE;
    // With two users, the first close lowers the count to 1 and leaves the task running; the
    // second sets it to 0 and stops the task.
    if (userCount > 1) {
        --userCount;
        return KVT_OK;
    }
    userCount = 0;
    const kvt_StatusE s = taskStopLocked();
    if (s != KVT_OK)
        kvt_TraceAlways("kvt_DpllKaParamsClose: Failed stopping Ka task=%d", s);
    return s;
}

kvt_StatusE kvt_DpllKaTaskStart(void)
{
    std::lock_guard<std::mutex> g(userLock);
    return taskStartLocked();
}

// Stops the task whatever the number of users, and leaves userCount unchanged.
kvt_StatusE kvt_DpllKaTaskStop(void)
{
    std::lock_guard<std::mutex> g(userLock);
    return taskStopLocked();
}

// Reports the flag, not the task handle: it turns FALSE as soon as a stop begins, before the task
// is deleted, and never waits for userLock.
kvt_BooleanE kvt_DpllKaTaskRunning(void)
{
    return running.load();
}

OsTaskIdT kvt_DpllKaTaskId(void)
{
    std::lock_guard<std::mutex> g(userLock);
    return taskId;
}

uint32_t kvt_DpllKaTaskUserCount(void)
{
    std::lock_guard<std::mutex> g(userLock);
    return userCount;
}
