#include "kvt_OsMsgQ.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kvt_Error.h"
#include "kvt_OsSema.h"
#include "kvt_OsTask.h"
#include "kvt_OsTime.h"

namespace {

const char *selfName()
{
    const char *name = osTaskNameGet(pthread_self());
    return name != nullptr ? name : "(null)";
}

/* Absolute CLOCK_MONOTONIC deadline ticks from now, exact for any tick rate. */

uint8_t *slot(OsMsgQIdT q, uint32_t index)
{
    return q->buffer + static_cast<size_t>(index) * q->msgSize;
}

void copyMsgToQ(OsMsgQIdT q, const void *msg, uint32_t length)
{
    if (q->inPtr >= q->numBufs) {
        fprintf(stderr,
                "copyMsgToQ: msgQInfo->inPtr=%d > msgQInfo->numBufs=%d ; msgQInfo->numPendingMsgs=%d. Possible OS "
                "mutex issue?\n",
                static_cast<int>(q->inPtr), static_cast<int>(q->numBufs), q->numPendingMsgs);
        q->inPtr = 0;
    }
    if (length != 0)
        memcpy(slot(q, q->inPtr), msg, length);
    ++q->numPendingMsgs;
    if (++q->inPtr >= q->numBufs)
        q->inPtr = 0;
}

void copyMsgFromQ(OsMsgQIdT q, void *buffer, uint32_t length)
{
    if (q->outPtr >= q->numBufs) {
        fprintf(stderr,
                "copyMsgFromQ: msgQInfo->outPtr=%d > msgQInfo->numBufs=%d ; msgQInfo->numPendingMsgs=%d. Possible "
                "OS mutex issue?\n",
                static_cast<int>(q->outPtr), static_cast<int>(q->numBufs), q->numPendingMsgs);
        q->outPtr = 0;
    }
    if (length != 0)
        memcpy(buffer, slot(q, q->outPtr), length);
    --q->numPendingMsgs;
    if (++q->outPtr >= q->numBufs)
        q->outPtr = 0;
}

void destroyRecord(OsMsgQIdT q)
{
    pthread_mutex_destroy(&q->lock);
    pthread_cond_destroy(&q->cond);
    free(q->buffer);
    free(q);
}

/* Every call on the queue holds a reference from before it locks to after it
 * unlocks. The handle's own reference goes with the delete; whoever drops the
 * last one frees the record (the delete itself, unless a user was slow to
 * leave). */
void enter(OsMsgQIdT q)
{
    q->refs.fetch_add(1);
}

void leave(OsMsgQIdT q)
{
    if (q->refs.fetch_sub(1) == 1)
        destroyRecord(q);
}

/* Cancellation clean-up of a waiter: the wait has taken the lock again. */
void waitCleanup(void *arg)
{
    auto *q = static_cast<OsMsgQIdT>(arg);
    --q->waiters;
    pthread_mutex_unlock(&q->lock);
    leave(q);
}

/* One direction of the queue: the texts of its reports and how it decides it
 * must wait. */
struct Direction {
    const char *op;
    const char *verb;            /* "Send" or "Receive" */
    const char *foreverShutdown; /* shutdown found after a WAIT_FOREVER wake-up */
    const char *timedShutdown;   /* shutdown found after a timed wake-up */
    const char *timedFailure;
    const char *cannotContinue;
    bool (*mustWait)(OsMsgQIdT);
};

constexpr Direction sendDir{
    "osMsgQSend",
    "Send",
    "!!!!!!!!!!!!!!!! osMsgQSend: %p is shutting down (WAIT_FOREVER)\n",
    "!!!!!!!!!!!!!!!! osMsgQSend: %p is shutting down (timeout)\n",
    "osMsgQSend: pthread_cond_timedwait failure=%d",
    "osMsgQSend: pthread_cond_timedwait cannot continue",
    [](OsMsgQIdT q) { return q->numPendingMsgs >= static_cast<int32_t>(q->numBufs); },
};

constexpr Direction receiveDir{
    "osMsgQReceive",
    "Receive",
    "!!!!!!!!!!!!!!!! osMsgQReceive: %p is shutting down (WAIT_FOREVER)\n",
    "!!!!!!!!!!!!!!!! osMsgQReceive: %p is shutting down\n",
    "osMsgQReceive: pthread_cond_timedwait failure=%d",
    "osMsgQReceive: pthread_cond_timedwait cannot continue",
    [](OsMsgQIdT q) { return q->numPendingMsgs <= 0; },
};

void reportDuringShutdown(const Direction &d, OsMsgQIdT q)
{
    fprintf(stderr, "!!!!!!!!!!!!!!!! %s: %s during shutdown by %s\n", d.op, d.verb, selfName());
    fflush(stderr);
    handleMechanismIssues(__FILE__, __LINE__, OS_MECH_MSGQ, q, 1, 1); /* shutdown value */
}

enum class WaitOutcome { READY, TIMED_OUT, SHUTDOWN, FAILED };

/* Waits, lock held, until the direction need not wait any more. Reports a
 * shutdown or a failed timed wait; *waitErr gets the error of a failed wait.
 * The lock is held again on return. */
WaitOutcome waitForRoom(const Direction &d, OsMsgQIdT q, int timeoutTicks, int *waitErr)
{
    const bool forever = timeoutTicks < 0;
    struct timespec deadline{};
    if (!forever)
        deadline = osTickDeadlineGet(static_cast<uint32_t>(timeoutTicks));

    int rc = 0;
    ++q->waiters;
    pthread_cleanup_push(waitCleanup, q);
    while (d.mustWait(q) && q->shutdown == 0) {
        rc = forever ? pthread_cond_wait(&q->cond, &q->lock) : pthread_cond_timedwait(&q->cond, &q->lock, &deadline);
        if (rc != 0)
            break;
    }
    pthread_cleanup_pop(0);

    WaitOutcome outcome = WaitOutcome::READY;
    if (q->shutdown != 0)
        outcome = WaitOutcome::SHUTDOWN;
    else if (rc == ETIMEDOUT)
        outcome = WaitOutcome::TIMED_OUT;
    else if (rc != 0)
        outcome = WaitOutcome::FAILED;
    *waitErr = rc;

    if (outcome == WaitOutcome::SHUTDOWN) {
        fprintf(stderr, forever ? d.foreverShutdown : d.timedShutdown, static_cast<void *>(q));
        reportDuringShutdown(d, q);
    } else if (outcome == WaitOutcome::FAILED && !forever) {
        fprintf(stderr, d.timedFailure, rc);
        if (rc != EINVAL)
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, d.cannotContinue);
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_MSGQ, q, rc, 1);
    }
    --q->waiters;
    return outcome;
}

/* Shutdown found before any wait. */
int refuseShutdown(const Direction &d, OsMsgQIdT q)
{
    fprintf(stderr, "!!!!!!!!!!!!!!!! %s: %p is shutdown\n", d.op, static_cast<void *>(q));
    reportDuringShutdown(d, q);
    return OS_ERROR;
}

/* Unlock, broadcast (unless shut down) and leave at the end of a send or
 * receive. The broadcast comes after the unlock: a waiter it wakes on the
 * caller's processor (a task of higher priority preempts the caller at
 * once) then finds the lock free instead of blocking on it again. The
 * caller's reference keeps the record, and so the condition, alive until
 * the broadcast is done; a delete in between only adds a wake-up. */
int finish(const Direction &d, OsMsgQIdT q, int result)
{
    const bool live = q->shutdown == 0;
    const bool unlockFailed = pthread_mutex_unlock(&q->lock) != 0;
    const bool broadcastFailed = live && pthread_cond_broadcast(&q->cond) != 0;
    leave(q);
    if (broadcastFailed) {
        fprintf(stderr, "%s: Error broadcasting condition\n", d.op);
        result = OS_ERROR;
    }
    if (unlockFailed) {
        fprintf(stderr, "%s: Error unlocking mutex\n", d.op);
        result = OS_ERROR;
    }
    return result;
}

/* Locks the queue for a call, counted among its users; false (not counted)
 * when the lock fails. */
bool enterLocked(const Direction &d, OsMsgQIdT q)
{
    enter(q);
    if (pthread_mutex_lock(&q->lock) == 0)
        return true;
    leave(q);
    fprintf(stderr, "%s: Error locking mutex\n", d.op);
    return false;
}

} // namespace

OsMsgQIdT osMsgQCreate(uint32_t numMsgs, uint32_t msgSize)
{
    auto *q = static_cast<OsMsgQIdT>(calloc(1, sizeof(OsMsgQS)));
    if (q == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "osMsgQCreate: Message queue structure memory allocation error");
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(numMsgs) * msgSize;
    q->buffer = static_cast<uint8_t *>(calloc(bytes != 0 ? bytes : 1, 1));
    if (q->buffer == nullptr) {
        free(q);
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "osMsgQCreate: Message queue memory allocation error");
        return nullptr;
    }
    if (pthread_mutex_init(&q->lock, nullptr) != 0)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "osMsgQCreate: Mutex create error");
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "osMsgQCreate: Condition attr error");
    if (pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) != 0)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "osMsgQCreate: Condition attr_setclock error");
    int rc = pthread_cond_init(&q->cond, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "osMsgQCreate: Condition variable create error");
    q->inPtr = 0;
    q->outPtr = 0;
    q->numPendingMsgs = 0;
    q->msgSize = msgSize;
    q->numBufs = numMsgs;
    q->shutdown = 0;
    q->refs = 1;
    return q;
}

int osMsgQSend(OsMsgQIdT queue, const void *msg, uint32_t length, int timeoutTicks)
{
    const Direction &d = sendDir;
    if (queue == nullptr) {
        fputs("osMsgQSend: Queue NULL error\n", stderr);
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_MSGQ, nullptr, KVT_INVALID_POINTER, 2);
        return OS_ERROR;
    }
    if (msg == nullptr && length != 0) {
        fputs("osMsgQSend: NULL message\n", stderr);
        return OS_ERROR;
    }
    if (!enterLocked(d, queue))
        return OS_ERROR;
    if (queue->shutdown != 0) {
        pthread_mutex_unlock(&queue->lock);
        leave(queue);
        return refuseShutdown(d, queue);
    }
    if (length > queue->msgSize) {
        fprintf(stderr, "osMsgQSend: Invalid message size=%d exceeded max=%d\n", static_cast<int>(length),
                static_cast<int>(queue->msgSize));
        return finish(d, queue, OS_ERROR);
    }
    int result = OS_OK;
    if (!d.mustWait(queue)) {
        copyMsgToQ(queue, msg, length);
    } else if (timeoutTicks == OS_CANT_WAIT) {
        result = OS_ERROR;
    } else {
        int waitErr = 0;
        WaitOutcome outcome = waitForRoom(d, queue, timeoutTicks, &waitErr);
        if (outcome == WaitOutcome::READY)
            copyMsgToQ(queue, msg, length);
        else
            result = outcome == WaitOutcome::FAILED ? waitErr : OS_ERROR;
    }
    return finish(d, queue, result);
}

int osMsgQReceive(OsMsgQIdT queue, void *buffer, uint32_t length, int timeoutTicks)
{
    const Direction &d = receiveDir;
    if (queue == nullptr) {
        fputs("osMsgQReceive: Mutex NULL error\n", stderr);
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_MSGQ, nullptr, KVT_INVALID_POINTER, 2);
        return OS_ERROR;
    }
    if (buffer == nullptr && length != 0) {
        fputs("osMsgQReceive: NULL buffer\n", stderr);
        return OS_ERROR;
    }
    if (!enterLocked(d, queue))
        return OS_ERROR;
    if (queue->shutdown != 0) {
        pthread_mutex_unlock(&queue->lock);
        leave(queue);
        return refuseShutdown(d, queue);
    }
    const uint32_t copySize = std::min(queue->msgSize, length);
    int result = OS_OK;
    if (!d.mustWait(queue)) {
        copyMsgFromQ(queue, buffer, copySize);
        result = static_cast<int>(copySize);
    } else if (timeoutTicks == OS_CANT_WAIT) {
        result = 0;
    } else {
        int waitErr = 0;
        WaitOutcome outcome = waitForRoom(d, queue, timeoutTicks, &waitErr);
        if (outcome == WaitOutcome::READY) {
            copyMsgFromQ(queue, buffer, copySize);
            result = static_cast<int>(copySize);
        } else {
            result = outcome == WaitOutcome::FAILED ? waitErr : OS_ERROR;
        }
    }
    return finish(d, queue, result);
}

int osMsgQDelete(OsMsgQIdT queue)
{
    if (queue == nullptr) {
        fputs("osMsgQDelete: Invalid message queue ID\n", stderr);
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_MSGQ, nullptr, KVT_INVALID_POINTER, 2);
        return OS_ERROR;
    }
    enter(queue);
    if (pthread_mutex_lock(&queue->lock) != 0) {
        leave(queue);
        fputs("osMsgQDelete: Could not lock mutex\n", stderr);
        return OS_ERROR;
    }
    if (queue->shutdown != 0) {
        /* Deleted before, by a delete that still waits for its users. */
        pthread_mutex_unlock(&queue->lock);
        leave(queue);
        fprintf(stderr, "!!!!!!!!!!!!!!!! osMsgQDelete: %p is ALREADY in shutdown\n", static_cast<void *>(queue));
        fprintf(stderr, "!!!!!!!!!!!!!!!! osMsgQDelete: Already in shutdown by %s\n", selfName());
        fflush(stderr);
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_MSGQ, queue, 1, 1);
        return OS_ERROR;
    }
    queue->shutdown = 1;
    const bool broadcastFailed = pthread_cond_broadcast(&queue->cond) != 0;
    pthread_mutex_unlock(&queue->lock);
    if (broadcastFailed)
        fputs("osMsgQDelete: Error could not broadcast condv\n", stderr);

    /* Every woken waiter, and every call that found the queue alive just
     * before, leaves after it has seen the shutdown; then the lock is
     * unlocked for good and is destroyed once. A user that is slow to leave
     * frees the record itself. */
    osRecordUsersLeaveWait(&queue->refs, OS_DELETE_USERS_WAIT_MS);
    if (queue->refs.fetch_sub(2) != 2)
        return OS_OK;
    int result = OS_OK;
    int rc = pthread_mutex_destroy(&queue->lock);
    if (rc != 0) {
        fprintf(stderr, "osMsgQDelete: Warning, Mutex destroy failed = %d.\n", rc);
        result = OS_ERROR;
    }
    rc = pthread_cond_destroy(&queue->cond);
    if (rc == EBUSY) {
        fprintf(stderr, "osMsgQDelete: Warning, Condition variable in use when destroyed = %d.\n", rc);
        result = OS_ERROR;
    } else if (rc != 0) {
        result = rc;
    }
    free(queue->buffer);
    free(queue);
    return result;
}

int osMsgQNumMsgs(OsMsgQIdT queue)
{
    if (queue == nullptr) {
        fputs("osMsgQNumMsgs: NULL message queue ID\n", stderr);
        return -1;
    }
    enter(queue);
    if (pthread_mutex_lock(&queue->lock) != 0) {
        leave(queue);
        fputs("osMsgQNumMsgs: Could not lock mutex\n", stderr);
        return -1;
    }
    int n = queue->numPendingMsgs;
    pthread_mutex_unlock(&queue->lock);
    leave(queue);
    return n;
}
