#include "kvt_OsMsgQ.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>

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

uint8_t *slot(OsMsgQS *q, uint32_t index)
{
    return q->buffer + static_cast<size_t>(index) * q->msgSize;
}

void copyMsgToQ(OsMsgQS *q, const void *msg, uint32_t length)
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

void copyMsgFromQ(OsMsgQS *q, void *buffer, uint32_t length)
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

void destroyRecord(OsMsgQS *q)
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
void enter(OsMsgQS *q)
{
    q->refs.fetch_add(1);
}

void leave(OsMsgQS *q)
{
    if (q->refs.fetch_sub(1) == 1)
        destroyRecord(q);
}

/* The registry of handles. Its slots sit in chunks that are never freed, so
 * that a stale handle always names a slot that can be locked and compared.
 * A handle is (generation << INDEX_BITS) | (slot index + 1). */
constexpr uint32_t CHUNK_SLOTS = 256;
constexpr uint32_t MAX_CHUNKS = 256;
constexpr unsigned INDEX_BITS = 20;
static_assert(static_cast<uint64_t>(CHUNK_SLOTS) * MAX_CHUNKS < (1u << INDEX_BITS));
static_assert(sizeof(uintptr_t) >= 8, "a handle holds a 32-bit generation above the index");

struct Slot {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    uint32_t generation = 1;    /* of the queue in the slot, or of the next; guarded by lock */
    OsMsgQS *record = nullptr;  /* guarded by lock */
};

std::atomic<Slot *> chunks[MAX_CHUNKS];
pthread_mutex_t registryLock = PTHREAD_MUTEX_INITIALIZER; /* guards chunkCount and freeSlots */
uint32_t chunkCount = 0;
/* Free slot indices, oldest first so that a slot's generation turns slowly;
 * made at the first use (a queue may be made during static set-up) and never
 * destroyed (tasks may still delete at exit). */
std::deque<uint32_t> &freeSlots()
{
    static auto *const slots = new std::deque<uint32_t>;
    return *slots;
}

OsMsgQIdT handleOf(uint32_t index, uint32_t generation)
{
    return reinterpret_cast<OsMsgQIdT>((static_cast<uintptr_t>(generation) << INDEX_BITS) | (index + 1));
}

uint32_t generationOf(OsMsgQIdT id)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(id) >> INDEX_BITS);
}

/* The slot a handle names, or null when it names none. */
Slot *slotOf(OsMsgQIdT id)
{
    const uintptr_t index1 = reinterpret_cast<uintptr_t>(id) & ((uintptr_t{1} << INDEX_BITS) - 1);
    if (index1 == 0 || index1 > CHUNK_SLOTS * MAX_CHUNKS)
        return nullptr;
    Slot *chunk = chunks[(index1 - 1) / CHUNK_SLOTS].load(std::memory_order_acquire);
    return chunk != nullptr ? &chunk[(index1 - 1) % CHUNK_SLOTS] : nullptr;
}

/* A free slot's index, the registry grown by a chunk when none is left;
 * false when the registry is full. */
bool slotTake(uint32_t *index)
{
    pthread_mutex_lock(&registryLock);
    if (freeSlots().empty() && chunkCount < MAX_CHUNKS) {
        chunks[chunkCount].store(new Slot[CHUNK_SLOTS], std::memory_order_release);
        for (uint32_t i = 0; i < CHUNK_SLOTS; ++i)
            freeSlots().push_back(chunkCount * CHUNK_SLOTS + i);
        ++chunkCount;
    }
    const bool found = !freeSlots().empty();
    if (found) {
        *index = freeSlots().front();
        freeSlots().pop_front();
    }
    pthread_mutex_unlock(&registryLock);
    return found;
}

/* The record of a live handle, with onFound(slot, record) run under the
 * slot's lock; null when the handle is stale or names no slot. */
template <class Fn>
OsMsgQS *liveRecord(OsMsgQIdT id, Fn onFound)
{
    Slot *s = slotOf(id);
    if (s == nullptr)
        return nullptr;
    pthread_mutex_lock(&s->lock);
    OsMsgQS *q = s->generation == generationOf(id) ? s->record : nullptr;
    if (q != nullptr)
        onFound(*s, q);
    pthread_mutex_unlock(&s->lock);
    return q;
}

/* The record of a live handle, counted among its users (enter). Look-up and
 * count are one step under the slot's lock, which the delete takes to empty
 * the slot. */
OsMsgQS *lookupEnter(OsMsgQIdT id)
{
    return liveRecord(id, [](Slot &, OsMsgQS *q) { enter(q); });
}

/* Takes a live handle's record out of its slot, counted among its users for
 * the delete; the handle turns stale and the slot is free again. Null when
 * the handle was stale already. */
OsMsgQS *lookupRemove(OsMsgQIdT id)
{
    OsMsgQS *q = liveRecord(id, [](Slot &s, OsMsgQS *rec) {
        enter(rec);
        s.record = nullptr;
        ++s.generation;
    });
    if (q != nullptr) {
        const uintptr_t index1 = reinterpret_cast<uintptr_t>(id) & ((uintptr_t{1} << INDEX_BITS) - 1);
        pthread_mutex_lock(&registryLock);
        freeSlots().push_back(static_cast<uint32_t>(index1 - 1));
        pthread_mutex_unlock(&registryLock);
    }
    return q;
}

/* Cancellation clean-up of a waiter: the wait has taken the lock again. */
void waitCleanup(void *arg)
{
    auto *q = static_cast<OsMsgQS *>(arg);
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
    bool (*mustWait)(OsMsgQS *);
};

constexpr Direction sendDir{
    "osMsgQSend",
    "Send",
    "!!!!!!!!!!!!!!!! osMsgQSend: %p is shutting down (WAIT_FOREVER)\n",
    "!!!!!!!!!!!!!!!! osMsgQSend: %p is shutting down (timeout)\n",
    "osMsgQSend: pthread_cond_timedwait failure=%d",
    "osMsgQSend: pthread_cond_timedwait cannot continue",
    [](OsMsgQS *q) { return q->numPendingMsgs >= static_cast<int32_t>(q->numBufs); },
};

constexpr Direction receiveDir{
    "osMsgQReceive",
    "Receive",
    "!!!!!!!!!!!!!!!! osMsgQReceive: %p is shutting down (WAIT_FOREVER)\n",
    "!!!!!!!!!!!!!!!! osMsgQReceive: %p is shutting down\n",
    "osMsgQReceive: pthread_cond_timedwait failure=%d",
    "osMsgQReceive: pthread_cond_timedwait cannot continue",
    [](OsMsgQS *q) { return q->numPendingMsgs <= 0; },
};

void reportDuringShutdown(const Direction &d, OsMsgQIdT id)
{
    fprintf(stderr, "!!!!!!!!!!!!!!!! %s: %s during shutdown by %s\n", d.op, d.verb, selfName());
    fflush(stderr);
    handleMechanismIssues(__FILE__, __LINE__, OS_MECH_MSGQ, id, 1, 1); /* shutdown value */
}

enum class WaitOutcome { READY, TIMED_OUT, SHUTDOWN, FAILED };

/* Waits, lock held, until the direction need not wait any more. Reports a
 * shutdown or a failed timed wait; *waitErr gets the error of a failed wait.
 * The lock is held again on return. */
WaitOutcome waitForRoom(const Direction &d, OsMsgQIdT id, OsMsgQS *q, int timeoutTicks, int *waitErr)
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
        fprintf(stderr, forever ? d.foreverShutdown : d.timedShutdown, static_cast<void *>(id));
        reportDuringShutdown(d, id);
    } else if (outcome == WaitOutcome::FAILED && !forever) {
        fprintf(stderr, d.timedFailure, rc);
        if (rc != EINVAL)
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, d.cannotContinue);
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_MSGQ, id, rc, 1);
    }
    --q->waiters;
    return outcome;
}

/* Shutdown (or a deleted handle) found before any wait. */
int refuseShutdown(const Direction &d, OsMsgQIdT id)
{
    fprintf(stderr, "!!!!!!!!!!!!!!!! %s: %p is shutdown\n", d.op, static_cast<void *>(id));
    reportDuringShutdown(d, id);
    return OS_ERROR;
}

/* Unlock, broadcast (unless shut down) and leave at the end of a send or
 * receive. The broadcast comes after the unlock: a waiter it wakes on the
 * caller's processor (a task of higher priority preempts the caller at
 * once) then finds the lock free instead of blocking on it again. The
 * caller's reference keeps the record, and so the condition, alive until
 * the broadcast is done; a delete in between only adds a wake-up. */
int finish(const Direction &d, OsMsgQS *q, int result)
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

/* The start of a send or receive: looks the handle up and locks its record,
 * counted among its users (true), or gives the result to return at once
 * (deleted or shut down, or not lockable; not counted). */
bool beginCall(const Direction &d, OsMsgQIdT id, OsMsgQS **rec, int *result)
{
    OsMsgQS *q = lookupEnter(id);
    if (q == nullptr) {
        *result = refuseShutdown(d, id);
        return false;
    }
    if (pthread_mutex_lock(&q->lock) != 0) {
        leave(q);
        fprintf(stderr, "%s: Error locking mutex\n", d.op);
        *result = OS_ERROR;
        return false;
    }
    if (q->shutdown != 0) {
        pthread_mutex_unlock(&q->lock);
        leave(q);
        *result = refuseShutdown(d, id);
        return false;
    }
    *rec = q;
    return true;
}

} // namespace

OsMsgQIdT osMsgQCreate(uint32_t numMsgs, uint32_t msgSize)
{
    auto *q = static_cast<OsMsgQS *>(calloc(1, sizeof(OsMsgQS)));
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
    uint32_t index = 0;
    if (!slotTake(&index)) {
        destroyRecord(q);
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "osMsgQCreate: Too many message queues");
        return nullptr;
    }
    Slot &s = chunks[index / CHUNK_SLOTS].load(std::memory_order_acquire)[index % CHUNK_SLOTS];
    pthread_mutex_lock(&s.lock);
    s.record = q;
    const OsMsgQIdT id = handleOf(index, s.generation);
    pthread_mutex_unlock(&s.lock);
    return id;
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
    OsMsgQS *q = nullptr;
    int result = OS_OK;
    if (!beginCall(d, queue, &q, &result))
        return result;
    if (length > q->msgSize) {
        fprintf(stderr, "osMsgQSend: Invalid message size=%d exceeded max=%d\n", static_cast<int>(length),
                static_cast<int>(q->msgSize));
        return finish(d, q, OS_ERROR);
    }
    if (!d.mustWait(q)) {
        copyMsgToQ(q, msg, length);
    } else if (timeoutTicks == OS_CANT_WAIT) {
        result = OS_ERROR;
    } else {
        int waitErr = 0;
        WaitOutcome outcome = waitForRoom(d, queue, q, timeoutTicks, &waitErr);
        if (outcome == WaitOutcome::READY)
            copyMsgToQ(q, msg, length);
        else
            result = outcome == WaitOutcome::FAILED ? waitErr : OS_ERROR;
    }
    return finish(d, q, result);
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
    OsMsgQS *q = nullptr;
    int result = OS_OK;
    if (!beginCall(d, queue, &q, &result))
        return result;
    const uint32_t copySize = std::min(q->msgSize, length);
    if (!d.mustWait(q)) {
        copyMsgFromQ(q, buffer, copySize);
        result = static_cast<int>(copySize);
    } else if (timeoutTicks == OS_CANT_WAIT) {
        result = 0;
    } else {
        int waitErr = 0;
        WaitOutcome outcome = waitForRoom(d, queue, q, timeoutTicks, &waitErr);
        if (outcome == WaitOutcome::READY) {
            copyMsgFromQ(q, buffer, copySize);
            result = static_cast<int>(copySize);
        } else {
            result = outcome == WaitOutcome::FAILED ? waitErr : OS_ERROR;
        }
    }
    return finish(d, q, result);
}

int osMsgQDelete(OsMsgQIdT queue)
{
    if (queue == nullptr) {
        fputs("osMsgQDelete: Invalid message queue ID\n", stderr);
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_MSGQ, nullptr, KVT_INVALID_POINTER, 2);
        return OS_ERROR;
    }
    /* From here the handle is stale: no call enters any more, and every call
     * that entered before is counted in refs. */
    OsMsgQS *q = lookupRemove(queue);
    if (q == nullptr) {
        fprintf(stderr, "!!!!!!!!!!!!!!!! osMsgQDelete: %p is ALREADY in shutdown\n", static_cast<void *>(queue));
        fprintf(stderr, "!!!!!!!!!!!!!!!! osMsgQDelete: Already in shutdown by %s\n", selfName());
        fflush(stderr);
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_MSGQ, queue, 1, 1);
        return OS_ERROR;
    }
    const bool locked = pthread_mutex_lock(&q->lock) == 0;
    if (!locked)
        fputs("osMsgQDelete: Could not lock mutex\n", stderr);
    q->shutdown = 1;
    const bool broadcastFailed = pthread_cond_broadcast(&q->cond) != 0;
    if (locked)
        pthread_mutex_unlock(&q->lock);
    if (broadcastFailed)
        fputs("osMsgQDelete: Error could not broadcast condv\n", stderr);

    /* Every woken waiter, and every call that found the queue alive just
     * before, leaves after it has seen the shutdown; then the lock is
     * unlocked for good and is destroyed once. A user that is slow to leave
     * frees the record itself. */
    osRecordUsersLeaveWait(&q->refs, OS_DELETE_USERS_WAIT_MS);
    if (q->refs.fetch_sub(2) != 2)
        return locked ? OS_OK : OS_ERROR;
    int result = locked ? OS_OK : OS_ERROR;
    int rc = pthread_mutex_destroy(&q->lock);
    if (rc != 0) {
        fprintf(stderr, "osMsgQDelete: Warning, Mutex destroy failed = %d.\n", rc);
        result = OS_ERROR;
    }
    rc = pthread_cond_destroy(&q->cond);
    if (rc == EBUSY) {
        fprintf(stderr, "osMsgQDelete: Warning, Condition variable in use when destroyed = %d.\n", rc);
        result = OS_ERROR;
    } else if (rc != 0) {
        result = rc;
    }
    free(q->buffer);
    free(q);
    return result;
}

int osMsgQNumMsgs(OsMsgQIdT queue)
{
    if (queue == nullptr) {
        fputs("osMsgQNumMsgs: NULL message queue ID\n", stderr);
        return -1;
    }
    OsMsgQS *q = lookupEnter(queue);
    if (q == nullptr)
        return -1;
    if (pthread_mutex_lock(&q->lock) != 0) {
        leave(q);
        fputs("osMsgQNumMsgs: Could not lock mutex\n", stderr);
        return -1;
    }
    int n = q->numPendingMsgs;
    pthread_mutex_unlock(&q->lock);
    leave(q);
    return n;
}

OsMsgQS *osMsgQRecordPeek(OsMsgQIdT queue)
{
    return liveRecord(queue, [](Slot &, OsMsgQS *) {});
}
