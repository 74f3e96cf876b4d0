#include "kvt_OsSema.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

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

void destroyRecord(OsSemaIdT sem)
{
    pthread_mutex_destroy(&sem->lock);
    pthread_cond_destroy(&sem->cond);
    free(sem);
}

/* Called with the lock held by a thread leaving a wait; true when that
 * thread must free the record once it has unlocked it. */
bool leaveWait(OsSemaIdT sem)
{
    --sem->waiters;
    return sem->orphaned != 0 && sem->waiters == 0;
}

/* Cancellation clean-up of a waiter: the wait has taken the lock again. */
void waitCleanup(void *arg)
{
    auto *sem = static_cast<OsSemaIdT>(arg);
    bool last = leaveWait(sem);
    pthread_mutex_unlock(&sem->lock);
    if (last)
        destroyRecord(sem);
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
    if (sem->shutdown != 0) {
        reportShutdown(sem, "osSema4Give", "Give");
        return OS_ERROR;
    }
    if (pthread_mutex_lock(&sem->lock) != 0) {
        fputs("osSema4Give: Error locking mutex\n", stderr);
        return OS_ERROR;
    }
    int result = OS_OK;
    if (sem->shutdown != 0) {
        pthread_mutex_unlock(&sem->lock);
        reportShutdown(sem, "osSema4Give", "Give");
        return OS_ERROR;
    }
    ++sem->count;
    if (sem->type == OS_SEM_BINARY && sem->count > 1)
        sem->count = 1;
    if (pthread_cond_signal(&sem->cond) != 0) {
        fputs("osSema4Give: Error broadcasting condition\n", stderr);
        result = OS_ERROR;
    }
    if (pthread_mutex_unlock(&sem->lock) != 0) {
        fputs("osSema4Give: Error unlocking mutex\n", stderr);
        result = OS_ERROR;
    }
    return result;
}

int osSema4Take(OsSemaIdT sem, int timeoutTicks)
{
    if (sem == nullptr) {
        fputs("osSema4Take: Mutex NULL error\n", stderr);
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_SEMA, nullptr, KVT_INVALID_POINTER, 2);
        return OS_ERROR;
    }
    if (sem->shutdown != 0) {
        reportShutdown(sem, "osSema4Take", "Take");
        return OS_ERROR;
    }
    if (pthread_mutex_lock(&sem->lock) != 0) {
        fputs("osSema4Take: Error locking mutex\n", stderr);
        return OS_ERROR;
    }
    if (sem->shutdown != 0) {
        pthread_mutex_unlock(&sem->lock);
        reportShutdown(sem, "osSema4Take", "Take");
        return OS_ERROR;
    }
    if (sem->count > 0) {
        --sem->count;
        pthread_mutex_unlock(&sem->lock);
        return OS_OK;
    }
    if (timeoutTicks == OS_CANT_WAIT) {
        pthread_mutex_unlock(&sem->lock);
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

    bool shuttingDown = sem->shutdown != 0;
    if (shuttingDown) {
        result = OS_ERROR;
    } else if (waitRc == ETIMEDOUT) {
        result = OS_ERROR;
    } else if (waitRc != 0) {
        result = waitRc;
    } else {
        --sem->count;
    }
    bool last = leaveWait(sem);
    pthread_mutex_unlock(&sem->lock);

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
    if (last)
        destroyRecord(sem);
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

int osSema4Delete(OsSemaIdT sem)
{
    if (sem == nullptr) {
        fputs("osSema4Delete: Mutex NULL error\n", stderr);
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_SEMA, nullptr, KVT_INVALID_POINTER, 2);
        return OS_ERROR;
    }
    int rc = pthread_mutex_lock(&sem->lock);
    if (rc != 0) {
        fprintf(stderr, "osSema4Delete: Warning, Tried and couldn't take the lock errno=%d.\n", rc);
        return OS_ERROR;
    }
    if (sem->shutdown != 0) {
        /* already deleted, its waiters still leaving */
        pthread_mutex_unlock(&sem->lock);
        return OS_ERROR;
    }
    sem->shutdown = 1;
    if (pthread_cond_broadcast(&sem->cond) != 0) {
        fputs("osSema4Delete: Error broadcasting condition\n", stderr);
        pthread_mutex_unlock(&sem->lock);
        return OS_ERROR;
    }
    if (sem->waiters > 0) {
        /* The woken waiters still use the record: the last one frees it. */
        sem->orphaned = 1;
        pthread_mutex_unlock(&sem->lock);
        return OS_OK;
    }
    pthread_mutex_unlock(&sem->lock);

    /* A give or take that checked shutdown just before may still hold the lock briefly. */
    if (osPthreadMutexDestroyRetry(&sem->lock, 10, 1000) != 0)
        return OS_ERROR;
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
