#include "kvt_OsSema.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sched.h>

#include "kvt_Error.h"
#include "kvt_OsTask.h"
#include "kvt_OsTime.h"

namespace {

const char *selfName()
{
    const char *name = osTaskNameGet(pthread_self());
    return name != nullptr ? name : "(null)";
}

unsigned handleHex(const void *p)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

void reportShutdown(OsSemaIdT sem, const char *op, const char *verb)
{
    fprintf(stderr, "!!!!!!!!!!!!!!!! %s: semInfo=0x%x (%d) %s during shutdown by %s\n", op, handleHex(sem),
            static_cast<int>(handleHex(sem)), verb, selfName());
    fflush(stderr);
    handleMechanismIssues(__FILE__, __LINE__, OS_MECH_SEMA, sem, 1, 1); /* shutdown value */
}

/* The shutdown word is written under the lock by delete and read before the
 * lock at the start of every call. */
uint32_t shutdownOf(OsSemaIdT sem)
{
    return std::atomic_ref<uint32_t>(sem->shutdown).load();
}

void destroyRecord(OsSemaIdT sem)
{
    pthread_mutex_destroy(&sem->lock);
    pthread_cond_destroy(&sem->cond);
    free(sem);
}

/* Every call on the record holds a reference from before it locks to after
 * it unlocks. The handle's own reference goes with the delete; whoever drops
 * the last one frees the record (the delete itself, unless a user was slow
 * to leave). */
void enter(OsSemaIdT sem)
{
    sem->refs.fetch_add(1);
}

void leave(OsSemaIdT sem)
{
    if (sem->refs.fetch_sub(1) == 1)
        destroyRecord(sem);
}

/* Cancellation clean-up of a waiter: the wait has taken the lock again. */
void waitCleanup(void *arg)
{
    auto *sem = static_cast<OsSemaIdT>(arg);
    --sem->waiters;
    pthread_mutex_unlock(&sem->lock);
    leave(sem);
}

OsSemaIdT createTyped(uint32_t type, int32_t count)
{
    OsSemaIdT sem = osCreateSemaphoreStruct();
    if (sem == nullptr) {
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_SEMA, nullptr, KVT_INVALID_POINTER, 2);
        return nullptr;
    }
    sem->type = type;
    sem->count = count;
    return sem;
}

} // namespace

OsSemaS *osCreateSemaphoreStruct(void)
{
    auto *sem = static_cast<OsSemaS *>(calloc(1, sizeof(OsSemaS)));
    if (sem == nullptr) {
        fputs("osCreateSemaphoreStruct: Semaphore memory allocation error\n", stderr);
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_SEMA, nullptr, KVT_INVALID_POINTER, 2);
        return nullptr;
    }
    if (pthread_mutex_init(&sem->lock, nullptr) != 0) {
        fputs("osCreateSemaphoreStruct: Mutex create error\n", stderr);
        free(sem);
        return nullptr;
    }
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "osCreateSemaphoreStruct: Condition attr error");
    if (pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) != 0)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "osCreateSemaphoreStruct: Condition attr_setclock error");
    int rc = pthread_cond_init(&sem->cond, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0) {
        fputs("osCreateSemaphoreStruct: Condition variable create error\n", stderr);
        pthread_mutex_destroy(&sem->lock);
        free(sem);
        return nullptr;
    }
    sem->shutdown = 0;
    sem->refs = 1;
    return sem;
}

OsSemaIdT osSema4CreateCounting(int32_t initialCount)
{
    return createTyped(OS_SEM_COUNTING, initialCount);
}

OsSemaIdT osSema4CreateBinary(int initialState)
{
    return createTyped(OS_SEM_BINARY, initialState != 0 ? 1 : 0);
}

OsSemaIdT osMutexCreate(void)
{
    return createTyped(OS_SEM_BINARY, 1);
}

int osSema4Give(OsSemaIdT sem)
{
    if (sem == nullptr) {
        fputs("osSema4Give: Mutex NULL error\n", stderr);
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_SEMA, nullptr, KVT_INVALID_POINTER, 2);
        return OS_ERROR;
    }
    enter(sem);
    if (shutdownOf(sem) != 0) {
        leave(sem);
        reportShutdown(sem, "osSema4Give", "Give");
        return OS_ERROR;
    }
    if (pthread_mutex_lock(&sem->lock) != 0) {
        leave(sem);
        fputs("osSema4Give: Error locking mutex\n", stderr);
        return OS_ERROR;
    }
    if (sem->shutdown != 0) {
        pthread_mutex_unlock(&sem->lock);
        leave(sem);
        reportShutdown(sem, "osSema4Give", "Give");
        return OS_ERROR;
    }
    ++sem->count;
    if (sem->type == OS_SEM_BINARY && sem->count > 1)
        sem->count = 1;
    /* Unlock first: a waiter woken while the give still holds the lock
     * would only block on it again. The reference held keeps the condition
     * alive for the signal even if a delete comes in between; a waiter that
     * is gone by then makes the signal a no-op, and any waiter rechecks the
     * count under the lock. */
    const bool unlockFailed = pthread_mutex_unlock(&sem->lock) != 0;
    const bool signalFailed = pthread_cond_signal(&sem->cond) != 0;
    leave(sem);
    if (signalFailed)
        fputs("osSema4Give: Error broadcasting condition\n", stderr);
    if (unlockFailed)
        fputs("osSema4Give: Error unlocking mutex\n", stderr);
    return signalFailed || unlockFailed ? OS_ERROR : OS_OK;
}

int osSema4Take(OsSemaIdT sem, int timeoutTicks)
{
    if (sem == nullptr) {
        fputs("osSema4Take: Mutex NULL error\n", stderr);
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_SEMA, nullptr, KVT_INVALID_POINTER, 2);
        return OS_ERROR;
    }
    enter(sem);
    if (shutdownOf(sem) != 0) {
        leave(sem);
        reportShutdown(sem, "osSema4Take", "Take");
        return OS_ERROR;
    }
    if (pthread_mutex_lock(&sem->lock) != 0) {
        leave(sem);
        fputs("osSema4Take: Error locking mutex\n", stderr);
        return OS_ERROR;
    }
    if (sem->shutdown != 0) {
        pthread_mutex_unlock(&sem->lock);
        leave(sem);
        reportShutdown(sem, "osSema4Take", "Take");
        return OS_ERROR;
    }
    if (sem->count > 0) {
        --sem->count;
        pthread_mutex_unlock(&sem->lock);
        leave(sem);
        return OS_OK;
    }
    if (timeoutTicks == OS_CANT_WAIT) {
        pthread_mutex_unlock(&sem->lock);
        leave(sem);
        return OS_ERROR;
    }

    const bool forever = timeoutTicks < 0;
    struct timespec deadline{};
    if (!forever)
        deadline = osTickDeadlineGet(static_cast<uint32_t>(timeoutTicks));

    int result = OS_OK;
    int waitRc = 0;
    ++sem->waiters;
    pthread_cleanup_push(waitCleanup, sem);
    /* A counting semaphore made with a negative count has no take available
     * until gives have raised it above 0, whatever the timeout. */
    while (sem->count <= 0 && sem->shutdown == 0) {
        waitRc = forever ? pthread_cond_wait(&sem->cond, &sem->lock)
                         : pthread_cond_timedwait(&sem->cond, &sem->lock, &deadline);
        if (waitRc != 0)
            break;
    }
    pthread_cleanup_pop(0);

    const bool shuttingDown = sem->shutdown != 0;
    if (shuttingDown) {
        result = OS_ERROR;
    } else if (waitRc == ETIMEDOUT) {
        result = OS_ERROR;
    } else if (waitRc != 0) {
        result = waitRc;
    } else {
        --sem->count;
    }
    --sem->waiters;
    pthread_mutex_unlock(&sem->lock);
    /* The record is not touched past this point: a delete may free it. */
    leave(sem);

    if (shuttingDown) {
        fprintf(stderr, "!!!!!!!!!!!!!!!! osSema4Take: Mutex %p is shutting down (%s)\n", static_cast<void *>(sem),
                forever ? "WAIT_FOREVER" : "timeout");
        fprintf(stderr, "!!!!!!!!!!!!!!!! osSema4Take: semInfo=0x%x (%d) Take during shutdown by %s\n",
                handleHex(sem), static_cast<int>(handleHex(sem)), selfName());
        fflush(stderr);
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_SEMA, sem, 1, 1);
    } else if (waitRc != 0 && waitRc != ETIMEDOUT && !forever) {
        fprintf(stderr, "osSema4Take: pthread_cond_timedwait failure=%d", waitRc);
        if (waitRc != EINVAL)
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "osSema4Take: pthread_cond_timedwait cannot continue");
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_SEMA, sem, waitRc, 1);
    }
    return result;
}

int osPthreadMutexDestroyRetry(pthread_mutex_t *mutex, int pauseMs, int totalMs)
{
    int waited = 0;
    int rc;
    while ((rc = pthread_mutex_destroy(mutex)) == EBUSY && waited < totalMs) {
        osTaskDelay(pauseMs);
        waited += pauseMs;
    }
    return rc;
}

void osRecordUsersLeaveWait(const std::atomic<uint32_t> *refs, int totalMs)
{
    /* Users leave within microseconds of the wake-up: yield first, then
     * sleep a millisecond at a time. */
    constexpr int YIELDS = 100;
    int slept = 0;
    for (int round = 0; refs->load() > 2; ++round) {
        if (round < YIELDS) {
            sched_yield();
            continue;
        }
        if (slept >= totalMs)
            return;
        osTaskDelay(1);
        ++slept;
    }
}

int osSema4Delete(OsSemaIdT sem)
{
    if (sem == nullptr) {
        fputs("osSema4Delete: Mutex NULL error\n", stderr);
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_SEMA, nullptr, KVT_INVALID_POINTER, 2);
        return OS_ERROR;
    }
    enter(sem);
    int rc = pthread_mutex_lock(&sem->lock);
    if (rc != 0) {
        leave(sem);
        fprintf(stderr, "osSema4Delete: Warning, Tried and couldn't take the lock errno=%d.\n", rc);
        return OS_ERROR;
    }
    if (sem->shutdown != 0) {
        /* Deleted before, by a delete that still waits for its users. */
        pthread_mutex_unlock(&sem->lock);
        leave(sem);
        return OS_ERROR;
    }
    std::atomic_ref<uint32_t>(sem->shutdown).store(1);
    if (pthread_cond_broadcast(&sem->cond) != 0) {
        pthread_mutex_unlock(&sem->lock);
        leave(sem);
        fputs("osSema4Delete: Error broadcasting condition\n", stderr);
        return OS_ERROR;
    }
    pthread_mutex_unlock(&sem->lock);

    /* Every woken waiter, and every give or take that started before the
     * delete, leaves after it has seen the shutdown; then the lock is
     * unlocked for good and is destroyed once. A user that is slow to leave
     * frees the record itself. */
    osRecordUsersLeaveWait(&sem->refs, OS_DELETE_USERS_WAIT_MS);
    if (sem->refs.fetch_sub(2) != 2)
        return OS_OK;
    rc = pthread_mutex_destroy(&sem->lock);
    if (rc != 0) {
        fprintf(stderr, "osSema4Delete: Warning, Mutex destroy failed = %d.\n", rc);
        return OS_ERROR;
    }
    rc = pthread_cond_destroy(&sem->cond);
    if (rc == EBUSY) {
        fprintf(stderr, "osSema4Delete: Warning, Condition variable in use when destroyed = %d.\n", rc);
        return OS_ERROR;
    }
    free(sem);
    return OS_OK;
}

int osMutexGive(OsSemaIdT mutex)
{
    if (mutex == nullptr) {
        fprintf(stderr, "osMutexGive: Mutex NULL error mutex=0x%x\n", 0u);
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_MUTEX, nullptr, KVT_INVALID_POINTER, 2);
        return OS_ERROR;
    }
    return osSema4Give(mutex);
}

int osMutexTake(OsSemaIdT mutex)
{
    if (mutex == nullptr) {
        fprintf(stderr, "osMutexTake: Mutex NULL error mutex=0x%x\n", 0u);
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_MUTEX, nullptr, KVT_INVALID_POINTER, 0);
        return OS_ERROR;
    }
    return osSema4Take(mutex, OS_WAIT_FOREVER);
}

int osMutexTakeT(OsSemaIdT mutex, int timeoutTicks)
{
    if (mutex == nullptr) {
        fputs("osMutexTakeT: Mutex NULL error\n", stderr);
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_MUTEX, nullptr, KVT_INVALID_POINTER, 2);
        return OS_ERROR;
    }
    return osSema4Take(mutex, timeoutTicks);
}

int osMutexDelete(OsSemaIdT mutex)
{
    if (mutex == nullptr) {
        fputs("osMutexDelete: Mutex NULL error\n", stderr);
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_MUTEX, nullptr, KVT_INVALID_POINTER, 2);
        return OS_ERROR;
    }
    return osSema4Delete(mutex);
}
