#include "kvt_PtpClock.h"
#include "kvt_PtpFmt.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kvt_Error.h"
#include "kvt_OsMem.h"
#include "kvt_OsPort.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpClockDs.h"
#include "kvt_PtpClockTask.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpMgmt.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpUtil.h"
#include "kvt_PtpWalk.h"
#include "kvt_Trace.h"

namespace {


/* Port states IEEE 1588 reports for a virtual port. */
constexpr uint32_t PORT_STATE_PASSIVE = 7;
constexpr uint32_t PORT_STATE_SLAVE = 9;

/* Bounded task name: "%s%dkvt" cut to 23 characters. */
constexpr size_t TASK_NAME_MAX = KVT_PTP_CLOCK_TASK_NAME_LEN - 1;

std::once_flag bindOnce;

/* TRUE when the node's slot of the clock's handle holds this very clock:
 * only then may the clock change node-wide state (timer processing,
 * routing entries). A clock whose create failed before it was attached
 * owns none of it. */
bool registered(const kvt_PtpClockS *clock)
{
    return clock != nullptr && kvt_PtpNodeClockGet(clock->handle) == clock;
}

/* The IEEE portState of a virtual port: SLAVE while it is the clock's
 * parent, PASSIVE otherwise. */
uint32_t virtualPortState(const kvt_PtpClockS *clock, const kvt_PtpPortS *port)
{
    return kvt_PtpPortIdentityEqual(&clock->localCompare.receiver, &port->portDS.portIdentity) == KVT_TRUE
               ? PORT_STATE_SLAVE
               : PORT_STATE_PASSIVE;
}

/* Once-per-second work of a port: fault-cleared check and the state
 * evaluation of each of its streams. */
void portOncePerSecond(kvt_PtpPortS *port)
{
    kvt_PtpV2PortOncePerSecond(port, nullptr);
}

void timerNameSet(kvt_PtpTimerS *timer, kvt_PtpClockHandleT handle, const char *tag)
{
    osSnprintf(timer->name, sizeof timer->name, "%d:%s", static_cast<int>(handle), tag);
}

kvt_TimeStampS secondsInterval(uint32_t seconds)
{
    kvt_TimeStampS t{};
    t.secondsField.lo = seconds;
    return t;
}

/* 2^log2 seconds; negative exponents give fractions of a second (at least
 * one nanosecond). */
kvt_TimeStampS log2Interval(int32_t log2)
{
    kvt_TimeStampS t{};
    if (log2 >= 0) {
        t.secondsField.lo = 1u << (log2 > 31 ? 31 : log2);
    } else {
        const int32_t shift = -log2;
        t.nanosecondsField = shift > 29 ? 1u : (KVT_PTP_NS_PER_SEC >> shift);
        if (t.nanosecondsField == 0)
            t.nanosecondsField = 1;
    }
    return t;
}

/* Starts a stopped timer; a running one gets the new interval in place. */
kvt_StatusE timerRun(kvt_PtpClockS *clock, kvt_PtpTimerS *timer, const kvt_TimeStampS &interval)
{
    if (kvt_PtpTimerActive(timer) == KVT_TRUE) {
        timer->interval = interval;
        return KVT_OK;
    }
    return kvt_PtpTimerStart(clock->handle, timer, &interval, 0);
}

/* ---- Clock locks ------------------------------------------------------------------------------------ */

/* The handle locks: each made at its first use and never deleted, so that a
 * caller may wait on one while the clock bound to it is deleted. A clock is
 * bound to its lock before the node gives it its handle, which is only
 * sound while there is one handle. */
static_assert(KVT_PTP_MAX_CLOCKS == 1, "a clock binds its handle lock before it has its handle");
kvt_PtpClockLockS handleLocks[KVT_PTP_MAX_CLOCKS];
std::mutex handleLocksMake;

uint64_t selfThread()
{
    return static_cast<uint64_t>(pthread_self());
}

/* The lock of the handle (made now when it is not yet); NULL when it
 * cannot be made. */
kvt_PtpClockLockS *handleLockGet(kvt_PtpClockHandleT handle)
{
    kvt_PtpClockLockS &lock = handleLocks[handle];
    if (__atomic_load_n(&lock.mutex, __ATOMIC_ACQUIRE) != nullptr)
        return &lock;
    std::lock_guard<std::mutex> making(handleLocksMake);
    if (__atomic_load_n(&lock.mutex, __ATOMIC_RELAXED) == nullptr) {
        OsSemaIdT mutex = osMutexCreate();
        if (mutex == nullptr)
            return nullptr;
        __atomic_store_n(&lock.mutex, mutex, __ATOMIC_RELEASE);
    }
    return &lock;
}

/* A lock as its holds are counted: the handle lock of a bound clock, or the
 * clock's own mutex and counters. */
struct LockView {
    OsSemaIdT mutex;
    uint64_t *owner;
    uint32_t *depth;
};

LockView viewOf(kvt_PtpClockLockS *lock)
{
    return {__atomic_load_n(&lock->mutex, __ATOMIC_ACQUIRE), &lock->owner, &lock->depth};
}

LockView viewOf(kvt_PtpClockS *clock)
{
    if (clock->handleLock != nullptr)
        return viewOf(clock->handleLock);
    return {clock->mutex, &clock->mutexOwner, &clock->mutexDepth};
}

/* One more hold for the thread that holds the lock; otherwise a take
 * (waiting forever when timeoutTicks < 0). The OS status. */
int lockTake(const LockView &lock, int timeoutTicks = -1)
{
    if (__atomic_load_n(lock.owner, __ATOMIC_RELAXED) == selfThread()) {
        ++*lock.depth;
        return OS_OK;
    }
    const int rc = timeoutTicks < 0 ? osMutexTake(lock.mutex) : osMutexTakeT(lock.mutex, timeoutTicks);
    if (rc != OS_OK)
        return rc;
    __atomic_store_n(lock.owner, selfThread(), __ATOMIC_RELAXED);
    *lock.depth = 1;
    return OS_OK;
}

/* One hold less; the last gives the mutex back. */
bool lockGive(const LockView &lock)
{
    if (__atomic_load_n(lock.owner, __ATOMIC_RELAXED) == selfThread() && *lock.depth > 1) {
        --*lock.depth;
        return true;
    }
    __atomic_store_n(lock.owner, 0, __ATOMIC_RELAXED);
    *lock.depth = 0;
    return osMutexGive(lock.mutex) == OS_OK;
}

bool lockGive(kvt_PtpClockLockS *lock)
{
    return lockGive(viewOf(lock));
}

void clockMissingTrace(kvt_PtpClockHandleT clockHandle)
{
    kvt_TraceAlways("%s: clockHandle=%u not initialized", kvt_W("kvt_PtpClockDataGet"), kvt_W(clockHandle));
}

/* kvt_PtpClockLock: the handle's lock first, then the clock that holds the
 * handle under it. */
kvt_StatusE clockLock(kvt_PtpClockHandleT clockHandle, kvt_PtpClockS **ppClock, bool trace)
{
    KVT_CHECK_POINTER(ppClock);
    if (clockHandle >= KVT_PTP_MAX_CLOCKS) {
        if (trace)
            kvt_TraceAlways("%s: (ERROR) clockHandle=%u out of range (0-%u)", kvt_W("kvt_PtpClockDataGet"),
                            kvt_W(clockHandle), kvt_W(KVT_PTP_MAX_CLOCKS - 1));
        return KVT_PARAMETER_INVALID;
    }
    kvt_PtpClockLockS *lock = handleLockGet(clockHandle);
    if (lock == nullptr || lockTake(viewOf(lock)) != OS_OK) {
        kvt_TraceAlways("   (ERROR) Clock mutex take failed.\r\n");
        return KVT_MUTEX_TAKE_FAILED;
    }
    kvt_PtpClockS *clock = kvt_PtpNodeClockGet(clockHandle);
    if (clock != nullptr && clock->handleLock == lock) {
        *ppClock = clock;
        return KVT_OK;
    }
    /* A clock record put together by hand with a mutex of its own (the
     * engine binds every clock it makes to the handle lock). */
    const bool ownMutex = clock != nullptr && clock->handleLock == nullptr && clock->mutex != nullptr;
    lockGive(lock);
    if (ownMutex) {
        const kvt_StatusE status = kvt_PtpClockMutexTake(clock);
        if (status == KVT_OK)
            *ppClock = clock;
        return status;
    }
    if (trace)
        clockMissingTrace(clockHandle);
    return KVT_PARAMETER_INVALID;
}

/* ---- Bindings the engine needs before the first clock exists ---------------------------------- */

kvt_PtpProfileE clockProfileGet(const kvt_PtpClockS *clock)
{
    return clock->config.profile;
}

kvt_PtpStreamS *candidateStreamGet(const kvt_PtpBmcaCandidateS *candidate)
{
    return candidate != nullptr ? kvt_PtpNodeStreamGet(candidate->streamHandle) : nullptr;
}

void bindEngine()
{
    std::call_once(bindOnce, [] {
        const kvt_PtpProfileObjectOpsS links = kvt_PtpClockProfileOpsGet();
        kvt_PtpProfileObjectOpsSet(&links);
        kvt_PtpNodeClockDeleteFnSet(kvt_PtpClockDelete);
    });
}

} // namespace

void kvt_PtpClockProfileOpsBind(void)
{
    static std::once_flag opsOnce;
    std::call_once(opsOnce, [] {
        const kvt_PtpProfileObjectOpsS ops = kvt_PtpClockProfileOpsGet();
        kvt_PtpProfileObjectOpsSet(&ops);
    });
}

namespace {

/* Undoes a create that failed after the object was allocated: only what
 * this create made is torn down. */
void createUndo(kvt_PtpClockS *clock)
{
    const kvt_PtpClockDeleteS undo{KVT_TRUE, KVT_FALSE};
    kvt_PtpClockLockS *const lock = clock->handleLock;
    kvt_StatusE status = KVT_MUTEX_TAKE_FAILED;
    if (clock->mutex != nullptr)
        status = kvt_PtpClockMutexTake(clock);
    const bool held = status == KVT_OK;
    if (held)
        status = kvt_PtpClockDeleteInternal(&clock, &undo);
    if (clock == nullptr)
        return;
    /* The sequence stopped part way: finish what it left, without the
     * mutex (no task and no routing can reach the object any more once it
     * is detached). A sequence that got past the mutex delete gave the
     * lock back already. */
    const bool stillHeld = held && clock->mutex != nullptr;
    if (clock->task != nullptr && osTaskDelete(clock->task) == OS_OK)
        clock->task = nullptr;
    kvt_PtpNodeClockDetach(clock);
    if (clock->msgQ != nullptr && osMsgQDelete(clock->msgQ) == OS_OK)
        clock->msgQ = nullptr;
    if (clock->handleLock != nullptr) {
        clock->mutex = nullptr;
        clock->handleLock = nullptr;
        if (stillHeld)
            lockGive(lock);
    } else if (clock->mutex != nullptr && osMutexDelete(clock->mutex) == OS_OK) {
        clock->mutex = nullptr;
    }
    if (clock->task == nullptr && clock->msgQ == nullptr && clock->mutex == nullptr)
        kvt_PtpClockFree(clock);
}

} // namespace

/* ---- Create and delete ------------------------------------------------------------------------- */

kvt_PtpClockS *kvt_PtpClockAlloc(void)
{
    auto *clock = static_cast<kvt_PtpClockS *>(osCalloc(1, sizeof(kvt_PtpClockS)));
    if (clock == nullptr)
        return nullptr;
    static std::atomic<uint64_t> made{0};
    clock->serial = made.fetch_add(1, std::memory_order_relaxed) + 1;
    clock->handle = KVT_PTP_HANDLE_ANY;
    kvt_DListInit(&clock->portList);
    kvt_DListClear(&clock->clockListLink);
    clock->manualSwitch.fmtIndex = -1;
    return clock;
}

void kvt_PtpClockFree(kvt_PtpClockS *pClock)
{
    if (pClock == nullptr)
        return;
    kvt_PtpFmtClockRelease(pClock);
    if (pClock->pathTraceList.entries != nullptr)
        osFree(pClock->pathTraceList.entries);
    if (pClock->extPathTraceList.entries != nullptr)
        osFree(pClock->extPathTraceList.entries);
    osFree(pClock);
}

kvt_StatusE kvt_PtpClockCreate(kvt_PtpClockCreateS *pClockCreate, kvt_PtpClockHandleT *pClockHandle)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpClockCreate:");
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(pClockCreate), KVT_POINTER_ARG(pClockHandle));
    kvt_StatusE status = KVT_OK;

    bindEngine();

    /* Until it is attached the clock is this create's alone, and a failure
     * undoes it (fail). Once attached, another thread may delete it (and
     * make another at its handle) whenever this create does not hold the
     * clock lock: a failure with the lock held undoes the clock under it
     * (failHeld), and each later step takes the lock by handle and goes on
     * only if the clock found there is still this create's (ownLock). */
    kvt_PtpClockS *clock = nullptr;
    auto fail = [&](kvt_StatusE failure) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "   PTP clock creation FAILED: status = %d.", kvt_W(failure));
        if (clock != nullptr)
            createUndo(clock);
        return failure;
    };
    auto failHeld = [&](kvt_StatusE failure) {
        kvt_PtpClockLockS *const lock = clock->handleLock;
        createUndo(clock); /* takes one more hold and gives it back */
        clock = nullptr;
        if (lock != nullptr)
            lockGive(lock);
        return fail(failure);
    };
    kvt_PtpClockHandleT handle = KVT_PTP_HANDLE_ANY;
    uint64_t serial = 0;
    auto ownLock = [&]() {
        kvt_PtpClockS *found = nullptr;
        kvt_StatusE s = kvt_PtpClockLockIfAny(handle, &found);
        if (s == KVT_OK && found->serial != serial)
            s = kvt_PtpClockMutexGive(found, KVT_PARAMETER_INVALID);
        if (s == KVT_PARAMETER_INVALID)
            kvt_TraceAlways("   (ERROR) Clock %u was deleted while it was being created.\r\n", kvt_W(handle));
        return s;
    };
    /* The clock is gone, or its lock cannot be had: nothing is left to undo
     * here. */
    auto lost = [&](kvt_StatusE failure) {
        clock = nullptr;
        return fail(failure);
    };

    status = kvt_PtpClockCreateCheck(pClockCreate);
    if (status != KVT_OK)
        return fail(status);
    /* The clocks of the node are read under their lock (a delete may be
     * freeing one); the one handle's lock covers them all. */
    static_assert(KVT_PTP_MAX_CLOCKS == 1, "the identity check holds the lock of handle 0 only");
    kvt_PtpClockS *existing = nullptr;
    if (kvt_PtpClockLockIfAny(0, &existing) == KVT_OK) {
        const bool taken = kvt_PtpNodeClockFindByIdentity(pClockCreate->defaultDS.clockIdentity) != nullptr;
        kvt_PtpClockMutexGive(existing, KVT_OK);
        if (taken) {
            kvt_TraceAlways("   (ERROR) A clock with this identity already exists.\r\n");
            return fail(KVT_PARAMETER_INVALID);
        }
    }

    clock = kvt_PtpClockAlloc();
    if (clock == nullptr) {
        kvt_TraceAlways("   (ERROR) Clock memory allocate failed.\r\n");
        return fail(KVT_NO_MEMORY);
    }
    kvt_PtpMgmtPolicyReset(); /* a new clock is read-only from the network */

    status = kvt_PtpClockMutexCreate(clock);
    if (status != KVT_OK)
        return fail(status);
    status = kvt_PtpClockConfigApply(clock, pClockCreate);
    if (status != KVT_OK)
        return fail(status);
    status = kvt_PtpClockMsgQCreate(clock);
    if (status != KVT_OK)
        return fail(status);
    /* Once attached the clock is shared with its task and with API
     * callers: the rest of its set-up runs under its lock. */
    status = kvt_PtpClockMutexTake(clock);
    if (status != KVT_OK)
        return fail(status);
    status = kvt_PtpNodeClockAttach(clock);
    if (status == KVT_OK)
        status = kvt_PtpClockTaskStart(clock);
    if (status == KVT_OK)
        status = kvt_PtpClockTimersConfig(clock);
    if (status != KVT_OK)
        return failHeld(status);
    if (kvt_PtpNodeMutexTake() == KVT_OK)
        kvt_PtpClockMsgRoutingSet(clock, 1, 1);
    handle = clock->handle;
    serial = clock->serial;
    status = kvt_PtpClockMutexGive(clock, KVT_OK);
    if (status != KVT_OK)
        return lost(status);

    *pClockHandle = handle;

    /* The task takes the clock from the node's newest-clock slot. */
    bool taken = false;
    for (uint32_t check = 0; check < KVT_PTP_CLOCK_START_CHECKS; check++) {
        if (kvt_PtpNodeLastClockPending() != KVT_TRUE) {
            taken = true;
            break;
        }
        if (check + 1 < KVT_PTP_CLOCK_START_CHECKS)
            osTaskDelay(KVT_PTP_CLOCK_START_CHECK_MS);
    }

    status = ownLock();
    if (status != KVT_OK)
        return lost(status);
    if (!taken)
        return failHeld(KVT_TIMEOUT);
    status = kvt_PtpProfileClockPostCreate(clock);
    if (status == KVT_OK) {
        kvt_PtpEventClockCreate(clock);
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "   PTP clock (%d) created successfully.", kvt_W(handle));
        /* Timer processing goes on under the lock, so that it cannot come
         * after another thread's delete of this clock switched it off. */
        status = kvt_PtpTimerClockEnable(handle, KVT_TRUE);
    }
    if (status != KVT_OK)
        return failHeld(status);
    return kvt_PtpClockMutexGive(clock, KVT_OK);
}

kvt_StatusE kvt_PtpClockDelete(kvt_PtpClockHandleT clockHandle, kvt_PtpClockDeleteS *pClockDelete)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpClockDelete: clockHandle=%lu", kvt_W(clockHandle));
    if (clockHandle >= KVT_PTP_MAX_CLOCKS) {
        kvt_TraceAlways("   (ERROR) Invalid clockHandle=%lu.\r\n", kvt_W(clockHandle));
        return KVT_PARAMETER_INVALID;
    }
    kvt_PtpClockDeleteS options{KVT_TRUE, KVT_FALSE};
    if (pClockDelete != nullptr) {
        KVT_CHECK_BOOLEAN(pClockDelete->forceDelete);
        KVT_CHECK_BOOLEAN(pClockDelete->fireEvent);
        options = *pClockDelete;
    }
    kvt_PtpClockS *clock = nullptr;
    kvt_StatusE status = kvt_PtpClockLockIfAny(clockHandle, &clock);
    if (status == KVT_PARAMETER_INVALID) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "   No clock with clockHandle=%lu exists.", kvt_W(clockHandle));
        return KVT_OK;
    }
    if (status != KVT_OK)
        return status;
    status = kvt_PtpClockDeleteInternal(&clock, &options);
    if (status != KVT_OK && clock != nullptr && clock->mutex != nullptr)
        kvt_PtpClockMutexGive(clock, status);
    return status;
}

kvt_StatusE kvt_PtpClockDeleteInternal(kvt_PtpClockS **ppClock, const kvt_PtpClockDeleteS *pClockDelete)
{
    KVT_CHECK_POINTER(ppClock);
    KVT_CHECK_POINTER(*ppClock);
    KVT_CHECK_POINTER(pClockDelete);
    kvt_PtpClockS *clock = *ppClock;
    const kvt_PtpClockHandleT handle = clock->handle;
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "kvt_PtpClockDeleteInternal: handle %d", kvt_W(handle));

    if (pClockDelete->forceDelete == KVT_FALSE && clock->portCount != 0) {
        kvt_TraceAlways("  (ERROR) Cannot delete clock %lu: forceDelete=FALSE and %u port(s) still attached.",
                        kvt_W(handle), kvt_W(clock->portCount));
        return KVT_NOT_ALLOWED;
    }

    /* Timer processing and routing are node-wide: only the clock that the
     * node holds at this handle may switch them off. */
    const bool inNode = registered(clock);
    if (inNode)
        kvt_PtpTimerClockEnable(handle, KVT_FALSE);
    kvt_StatusE status = kvt_PtpNodeMutexTake();
    if (status != KVT_OK)
        return status;
    if (inNode)
        kvt_PtpClockMsgRoutingSet(clock, 0, 0);
    else
        kvt_PtpNodeMutexGive(KVT_OK);

    const kvt_PtpEventFnT callback = pClockDelete->fireEvent == KVT_TRUE ? clock->config.eventCallback : nullptr;
    void *const hwContext = clock->config.extData;

    kvt_PtpPortDeleteS portDelete{};
    kvt_PtpPortDeleteStructInit(&portDelete);
    portDelete.fireEvent = pClockDelete->fireEvent;
    portDelete.forceDelete = pClockDelete->forceDelete;
    for (kvt_PtpPortHandleT p = 0; p < KVT_PTP_MAX_PORTS; p++) {
        kvt_PtpPortS *port = kvt_PtpNodePortGet(p);
        if (port == nullptr || port->clock != clock)
            continue;
        status = kvt_PtpPortDeleteInternal(&port, &portDelete);
        if (status != KVT_OK) {
            kvt_TraceAlways("  (ERROR): removing port (%d) on clock (%d)", kvt_W(p), kvt_W(handle));
            return status;
        }
    }

    kvt_PtpTimerStop(&clock->profileState.qlHoldOffTimer);
    kvt_PtpTimerStop(&clock->bmcaUpdateTimer);
    kvt_PtpTimerStop(&clock->oncePerSecTimer);

    status = kvt_PtpClockTaskStop(clock);
    if (status != KVT_OK)
        return status;
    status = kvt_PtpClockMsgQDelete(clock);
    if (status != KVT_OK)
        return status;
    kvt_PtpClockLockS *const lock = clock->handleLock;
    status = kvt_PtpClockMutexDelete(clock);
    if (status != KVT_OK)
        return status;
    /* Unbound, the handle lock stays held until the clock is detached and
     * freed: a caller waiting for it then finds no clock. */
    status = kvt_PtpNodeClockDetach(clock);
    if (status == KVT_OK) {
        kvt_PtpClockFree(clock);
        *ppClock = nullptr;
    }
    if (lock != nullptr)
        lockGive(lock);
    if (status != KVT_OK)
        return status;

    if (callback != nullptr)
        kvt_PtpEventClockDelete(callback, handle, hwContext);
    return KVT_OK;
}

/* ---- Lookup and mutex ------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpClockDataGet(kvt_PtpClockHandleT clockHandle, kvt_PtpClockS **ppClock)
{
    KVT_CHECK_POINTER(ppClock);
    if (clockHandle >= KVT_PTP_MAX_CLOCKS) {
        kvt_TraceAlways("%s: (ERROR) clockHandle=%u out of range (0-%u)", kvt_W("kvt_PtpClockDataGet"),
                        kvt_W(clockHandle), kvt_W(KVT_PTP_MAX_CLOCKS - 1));
        return KVT_PARAMETER_INVALID;
    }
    kvt_PtpClockS *clock = kvt_PtpNodeClockGet(clockHandle);
    if (clock == nullptr) {
        clockMissingTrace(clockHandle);
        return KVT_PARAMETER_INVALID;
    }
    *ppClock = clock;
    return KVT_OK;
}

kvt_StatusE kvt_PtpClockLock(kvt_PtpClockHandleT clockHandle, kvt_PtpClockS **ppClock)
{
    return clockLock(clockHandle, ppClock, true);
}

kvt_StatusE kvt_PtpClockLockIfAny(kvt_PtpClockHandleT clockHandle, kvt_PtpClockS **ppClock)
{
    return clockLock(clockHandle, ppClock, false);
}

kvt_StatusE kvt_PtpClockMutexTake(kvt_PtpClockS *pClock)
{
    if (pClock == nullptr || pClock->mutex == nullptr || lockTake(viewOf(pClock)) != OS_OK) {
        kvt_TraceAlways("   (ERROR) Clock mutex take failed.\r\n");
        return KVT_MUTEX_TAKE_FAILED;
    }
    return KVT_OK;
}

kvt_StatusE kvt_PtpClockMutexTakeT(kvt_PtpClockS *pClock, int timeoutTicks)
{
    if (pClock == nullptr || pClock->mutex == nullptr)
        return KVT_MUTEX_TAKE_FAILED;
    return lockTake(viewOf(pClock), timeoutTicks) == OS_OK ? KVT_OK : KVT_TIMEOUT;
}

kvt_StatusE kvt_PtpClockMutexGive(kvt_PtpClockS *pClock, kvt_StatusE status)
{
    if (pClock == nullptr || pClock->mutex == nullptr || !lockGive(viewOf(pClock))) {
        if (pClock != nullptr && pClock->mutex == nullptr) {
            __atomic_store_n(&pClock->mutexOwner, 0, __ATOMIC_RELAXED);
            pClock->mutexDepth = 0;
        }
        kvt_TraceAlways("   (ERROR) Clock mutex give failed.\r\n");
        return status == KVT_OK ? KVT_MUTEX_GIVE_FAILED : status;
    }
    return status;
}

kvt_StatusE kvt_PtpClockMutexCreate(kvt_PtpClockS *pClock)
{
    KVT_CHECK_POINTER(pClock);
    kvt_PtpClockLockS *lock = handleLockGet(0);
    if (lock == nullptr) {
        kvt_TraceAlways("   (ERROR) Clock mutex create failed.\r\n");
        return KVT_MUTEX_CREATE_FAILED;
    }
    pClock->handleLock = lock;
    pClock->mutex = lock->mutex;
    return KVT_OK;
}

kvt_StatusE kvt_PtpClockMutexDelete(kvt_PtpClockS *pClock)
{
    KVT_CHECK_POINTER(pClock);
    if (pClock->mutex == nullptr)
        return KVT_OK;
    if (pClock->handleLock != nullptr) {
        pClock->handleLock = nullptr;
        pClock->mutex = nullptr;
        return KVT_OK;
    }
    if (osMutexDelete(pClock->mutex) != OS_OK) {
        kvt_TraceAlways("   (ERROR) Clock mutex delete failed.\r\n");
        return KVT_MUTEX_DELETE_FAILED;
    }
    pClock->mutex = nullptr;
    return KVT_OK;
}

/* ---- Queue ---------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpClockMsgQCreate(kvt_PtpClockS *pClock)
{
    KVT_CHECK_POINTER(pClock);
    if (pClock->config.msgQLength == 0) {
        kvt_TraceAlways("   (ERROR) Invalid msgQLength=%ld.\r\n", kvt_W(pClock->config.msgQLength));
        return KVT_PARAMETER_INVALID;
    }
    pClock->msgQ = osMsgQCreate(pClock->config.msgQLength, KVT_PTP_TASK_MSG_SIZE);
    if (pClock->msgQ == nullptr) {
        kvt_TraceAlways("   (ERROR) Message queue create failed.\r\n");
        return KVT_MSGQ_CREATE_FAILED;
    }
    return KVT_OK;
}

kvt_StatusE kvt_PtpClockMsgQDelete(kvt_PtpClockS *pClock)
{
    KVT_CHECK_POINTER(pClock);
    osTaskDelay(1);
    if (pClock->msgQ == nullptr)
        return KVT_OK;
    if (osMsgQDelete(pClock->msgQ) != OS_OK) {
        kvt_TraceAlways("   (ERROR) Message queue delete failed.\r\n");
        return KVT_MSGQ_DELETE_FAILED;
    }
    pClock->msgQ = nullptr;
    return KVT_OK;
}

kvt_StatusE kvt_PtpClockMsgQSend(kvt_PtpClockS *pClock, const void *pMsg, uint32_t length)
{
    KVT_CHECK_POINTER(pClock);
    KVT_CHECK_POINTER(pMsg);
    if (pClock->msgQ == nullptr) {
        kvt_TraceAlways("   (ERROR) Clock message queue does not exist.\r\n");
        return KVT_MSGQ_INVALID;
    }
    if (osMsgQSend(pClock->msgQ, pMsg, length, 1) != OS_OK) {
        fputs("*^", stderr);
        return KVT_MSGQ_SEND_FAILED;
    }
    return KVT_OK;
}

kvt_StatusE kvt_PtpClockMsgQSendTo(OsMsgQIdT msgQ, const void *pMsg, uint32_t length, int timeoutTicks)
{
    KVT_CHECK_POINTER(pMsg);
    if (msgQ == nullptr)
        return KVT_MSGQ_INVALID;
    return osMsgQSend(msgQ, pMsg, length, timeoutTicks) == OS_OK ? KVT_OK : KVT_MSGQ_SEND_FAILED;
}

kvt_StatusE kvt_PtpClockMsgQReceive(kvt_PtpClockS *pClock, void *pBuffer)
{
    KVT_CHECK_POINTER(pClock);
    KVT_CHECK_POINTER(pBuffer);
    if (pClock->msgQ == nullptr) {
        kvt_TraceAlways("   (ERROR) Message queue does not exist.\r\n");
        return KVT_MSGQ_INVALID;
    }
    if (osMsgQReceive(pClock->msgQ, pBuffer, KVT_PTP_TASK_MSG_SIZE, OS_WAIT_FOREVER) < 0)
        return KVT_MSGQ_RECEIVE_FAILED;
    return KVT_OK;
}

/* ---- Task ------------------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpClockTaskStart(kvt_PtpClockS *pClock)
{
    KVT_CHECK_POINTER(pClock);
    char name[KVT_PTP_CLOCK_TASK_NAME_LEN + 16];
    osSnprintf(name, sizeof name, "%s%dkvt", pClock->config.taskName, static_cast<int>(pClock->handle));
    name[TASK_NAME_MAX] = '\0';
    memset(pClock->config.taskName, 0, sizeof pClock->config.taskName);
    memcpy(pClock->config.taskName, name, strnlen(name, TASK_NAME_MAX));

    pClock->task = osTaskSpawn(pClock->config.taskName, static_cast<int>(pClock->config.taskPriority), 0,
                               static_cast<int>(pClock->config.taskStackSize), kvt_PtpTask, 0);
    if (pClock->task == nullptr) {
        kvt_TraceAlways("   (ERROR) Clock task spawn failed.\r\n");
        return KVT_TASK_CREATE_FAILED;
    }
    return KVT_OK;
}

kvt_StatusE kvt_PtpClockTaskStop(kvt_PtpClockS *pClock)
{
    KVT_CHECK_POINTER(pClock);
    if (pClock->task == nullptr)
        return KVT_OK; /* no task was started: nothing to stop */

    /* The caller holds the clock mutex: from here the task drops the
     * messages it takes before QUIT instead of waiting for the mutex, so
     * that it reaches QUIT and ends there rather than being cancelled in
     * the middle of a message. */
    std::atomic_ref<uint32_t>(pClock->taskStopping).store(1);
    OsSemaIdT ack = pClock->msgQ != nullptr ? osSema4CreateBinary(0) : nullptr;
    kvt_StatusE sendStatus = KVT_OK;
    if (ack != nullptr) {
        const int waitTicks = osTickRateGet() * static_cast<int>(KVT_PTP_CLOCK_QUIT_WAIT_MS) / 1000;
        kvt_PtpTaskMsgQuitS quit{};
        quit.type = KVT_PTP_TASK_MSG_QUIT;
        quit.streamHandle = KVT_PTP_TASK_STREAM_NONE;
        quit.ackSema = ack;
        sendStatus = kvt_PtpClockMsgQSend(pClock, &quit, sizeof quit);
        if (sendStatus != KVT_OK) {
            /* The queue is full; the task drains it now. */
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpClockTaskStop: QUIT not queued (status %u); waiting for room",
                         kvt_W(sendStatus));
            if (osMsgQSend(pClock->msgQ, &quit, sizeof quit, waitTicks) == OS_OK)
                sendStatus = KVT_OK;
        }
        if (sendStatus == KVT_OK) {
            const int rc = osSema4Take(ack, waitTicks);
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "kvt_PtpClockTaskStop: shutdown ack status %u received", kvt_W(rc));
        } else {
            /* Still no room: the task is ended below without its
             * acknowledgement. */
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpClockTaskStop: QUIT not queued; ending the task");
        }
    } else {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "kvt_PtpClockTaskStop: no shutdown semaphore, sleeping %u msec",
                     kvt_W(KVT_PTP_CLOCK_QUIT_WAIT_MS));
        osTaskDelay(static_cast<int>(KVT_PTP_CLOCK_QUIT_WAIT_MS));
    }

    if (osTaskDelete(pClock->task) != OS_OK) {
        kvt_TraceAlways("   (ERROR) Clock task delete failed.\r\n");
        /* The task may still give the semaphore: it is kept. */
        return KVT_TASK_DELETE_FAILED;
    }
    pClock->task = nullptr;
    if (ack != nullptr)
        osSema4Delete(ack);
    return KVT_OK;
}

/* ---- Routing and small setters ---------------------------------------------------------------------- */

kvt_StatusE kvt_PtpClockMsgRoutingSet(kvt_PtpClockS *pClock, uint32_t rxEnable, uint32_t ctrlEnable)
{
    if (pClock == nullptr)
        return kvt_PtpNodeMutexGive(KVT_INVALID_POINTER);
    pClock->rxEnable = rxEnable != 0 ? 1 : 0;
    if (registered(pClock)) {
        OsMsgQIdT rxQueue = rxEnable != 0 ? pClock->msgQ : nullptr;
        kvt_PtpNodeClockMsgQSet(pClock->handle, ctrlEnable != 0 ? pClock->msgQ : nullptr);
        kvt_PtpClockPortsWalk(pClock, [&](kvt_PtpPortS *port) {
            if (kvt_PtpNodePortGet(port->handle) == port)
                kvt_PtpNodePortMsgQSet(port->handle, rxQueue);
            kvt_PtpPortStreamsWalk(port, [&](kvt_PtpStreamS *stream) {
                if (kvt_PtpNodeStreamGet(stream->handle) == stream)
                    kvt_PtpNodeStreamMsgQSet(stream->handle, rxQueue);
            });
        });
    }
    return kvt_PtpNodeMutexGive(KVT_OK);
}

kvt_StatusE kvt_PtpClockRxEnable(kvt_PtpClockHandleT clockHandle, kvt_BooleanE enabled)
{
    KVT_CHECK_BOOLEAN(enabled);
    kvt_PtpClockS *clock = nullptr;
    kvt_StatusE status = kvt_PtpClockLock(clockHandle, &clock);
    if (status != KVT_OK)
        return status;
    status = kvt_PtpNodeMutexTake();
    if (status == KVT_OK)
        status = kvt_PtpClockMsgRoutingSet(clock, enabled, 1);
    return kvt_PtpClockMutexGive(clock, status);
}

kvt_StatusE kvt_PtpClockExtDataGet(kvt_PtpClockHandleT clockHandle, void **ppExtData)
{
    KVT_CHECK_POINTER(ppExtData);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        *ppExtData = clock->config.extData;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpClockExtDataSet(kvt_PtpClockHandleT clockHandle, void *pExtData)
{
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        clock->config.extData = pExtData;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpClockEventCallbackSet(kvt_PtpClockHandleT clockHandle, kvt_PtpEventFnT eventCallback)
{
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        clock->config.eventCallback = eventCallback;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpClockHwCmdFnSet(kvt_PtpClockHandleT clockHandle, kvt_PtpHwCmdFnT hwCmdFn)
{
    KVT_CHECK_POINTER(hwCmdFn);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        clock->config.hwCmdFn = hwCmdFn;
        return KVT_OK;
    });
}

/* ---- Clock timers ---------------------------------------------------------------------------------- */

int32_t kvt_PtpClockBmcaUpdateLog2Interval(const kvt_PtpClockS *pClock)
{
    constexpr int32_t NONE = 3; /* one update per 8 s */
    if (pClock == nullptr)
        return NONE;
    bool found = false;
    int32_t smallest = 0;
    auto candidate = [&](int32_t log2) {
        if (!found || log2 < smallest)
            smallest = log2;
        found = true;
    };
    kvt_PtpClockPortsWalk(pClock, [&](kvt_PtpPortS *port) {
        if (port->isVirtual == KVT_TRUE) {
            candidate(3);
            return;
        }
        const bool negotiated = port->config.unicastNegotiation.enabled == KVT_TRUE;
        kvt_PtpPortStreamsWalk(port, [&](kvt_PtpStreamS *stream) {
            if (stream->config.unicast == KVT_TRUE && negotiated) {
                const kvt_PtpStreamContractS &grant = stream->unicastData.rx[KVT_PTP_CONTRACT_INDEX_ANNOUNCE];
                if (grant.secondsRemaining != 0)
                    candidate(grant.logInterval);
            } else {
                candidate(stream->config.logAnnounceInterval);
            }
        });
    });
    if (!found || smallest > 31)
        return NONE;
    return smallest;
}

kvt_StatusE kvt_PtpClockTimersConfig(kvt_PtpClockS *pClock)
{
    KVT_CHECK_POINTER(pClock);
    kvt_PtpTimerS *once = &pClock->oncePerSecTimer;
    timerNameSet(once, pClock->handle, "ONCE_PER_SEC");
    once->callback = kvt_PtpClockTimerOncePerSec;
    kvt_StatusE status = timerRun(pClock, once, secondsInterval(1));
    if (status != KVT_OK)
        return status;

    kvt_PtpTimerS *bmca = &pClock->bmcaUpdateTimer;
    timerNameSet(bmca, pClock->handle, "BMCA_UPDT");
    bmca->callback = kvt_PtpClockTimerBmcaUpdate;
    const uint32_t trigger = pClock->config.bmca.updateTrigger;
    const uint32_t seconds = pClock->config.bmca.updateTimerSec;
    if (seconds == 0 || (trigger != KVT_PTP_BMCA_UPDATE_PERIODIC_ANNC && trigger != KVT_PTP_BMCA_UPDATE_PERIODIC_TIMER)) {
        kvt_PtpTimerStop(bmca);
        return KVT_OK;
    }
    const kvt_TimeStampS interval = trigger == KVT_PTP_BMCA_UPDATE_PERIODIC_TIMER
                                        ? secondsInterval(seconds)
                                        : log2Interval(kvt_PtpClockBmcaUpdateLog2Interval(pClock));
    return timerRun(pClock, bmca, interval);
}

void kvt_PtpClockTimerOncePerSec(kvt_PtpTimerS *pTimer)
{
    if (pTimer == nullptr)
        return;
    kvt_PtpClockS *clock = reinterpret_cast<kvt_PtpClockS *>(reinterpret_cast<char *>(pTimer) -
                                                             offsetof(kvt_PtpClockS, oncePerSecTimer));
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "PTP API release version: %s", kvt_W(KVT_PTP_API_RELEASE));
    if (kvt_PtpClockTimeTraceEnabled(clock) == KVT_TRUE)
        kvt_PtpClockTimeTrace(clock);
    kvt_PtpClockPortsWalk(clock, [](kvt_PtpPortS *port) { portOncePerSecond(port); });
}

void kvt_PtpClockTimerBmcaUpdate(kvt_PtpTimerS *pTimer)
{
    if (pTimer == nullptr)
        return;
    kvt_PtpClockS *clock = reinterpret_cast<kvt_PtpClockS *>(reinterpret_cast<char *>(pTimer) -
                                                             offsetof(kvt_PtpClockS, bmcaUpdateTimer));
    kvt_PtpClockBmcaUpdateInitiate(clock);
}

/* ---- Queries ------------------------------------------------------------------------------------------ */

kvt_BooleanE kvt_PtpClockStreamStateExists(const kvt_PtpClockS *pClock, uint32_t streamState)
{
    if (pClock == nullptr)
        return KVT_FALSE;
    bool exists = false;
    kvt_PtpClockPortsWalk(pClock, [&](kvt_PtpPortS *port) {
        if (exists)
            return;
        if (port->isVirtual == KVT_TRUE) {
            const uint32_t portState = virtualPortState(pClock, port);
            exists = (portState == PORT_STATE_SLAVE && streamState == KVT_PTP_STREAM_STATE_SLAVE) ||
                     (portState == PORT_STATE_PASSIVE && streamState == KVT_PTP_STREAM_STATE_PASSIVE);
            return;
        }
        kvt_PtpPortStreamsWalk(port, [&](kvt_PtpStreamS *stream) {
            if (stream->state == streamState)
                exists = true;
        });
    });
    return exists ? KVT_TRUE : KVT_FALSE;
}

kvt_BooleanE kvt_PtpClockHasSlaveStream(const kvt_PtpClockS *pClock)
{
    return kvt_PtpClockStreamStateExists(pClock, KVT_PTP_STREAM_STATE_SLAVE);
}

kvt_BooleanE kvt_PtpClockIsGrandmaster(const kvt_PtpClockS *pClock)
{
    if (pClock == nullptr)
        return KVT_FALSE;
    return kvt_PtpClockIdentityEqual(pClock->parentDS.parentPortIdentity.clockIdentity,
                                     pClock->defaultDS.clockIdentity);
}

kvt_PtpProfileObjectOpsS kvt_PtpClockProfileOpsGet(void)
{
    return {clockProfileGet,    kvt_PtpPortClockGet,         kvt_PtpStreamPortGet,
            candidateStreamGet, kvt_PtpPortCreateStructInit, kvt_PtpStreamCreateStructInit};
}
