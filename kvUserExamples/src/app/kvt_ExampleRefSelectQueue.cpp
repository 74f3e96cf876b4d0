/* The queue, the mutex and the selection state of reference selection. */
#include "kvt_ExampleRefSelectQueue.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

namespace {

// Carries reference-selection messages from any thread to the one task and keeps the handles and
// state both sides use. Senders pack a message and queue it without waiting, while the task blocks
// in the read until a message comes or the nearest deadline passes, which the read turns into a
// wake-up message. The task handle is the gate for senders: they are refused until it is set, and
// the stop clears it before the queue goes. Create the queue before the task and the mutex before
// the first lock.
constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_APP_PTP;

/* Read by senders on any thread while the stop takes them away. */
std::atomic<OsMsgQIdT> gQueue{nullptr};
std::atomic<OsTaskIdT> gTask{nullptr};
// Not atomic, unlike the two handles above: the application start creates the mutex before it
// spawns the task, and the stop deletes it after the task stop.
OsSemaIdT gMutex = nullptr;
// Zero at load, so the read wait would be one tick until exampleRefSelectStateReset() sets the
// three deadlines.
exampleRefSelectStateS gState{};

} /* namespace */

// Hands out the live state, not a copy; a caller outside the task needs the mutex for bestEntry.
exampleRefSelectStateS *exampleRefSelectState(void)
{
    return &gState;
}

OsMsgQIdT exampleRefSelectMsgQueueId(void)
{
    return gQueue.load();
}
OsTaskIdT exampleRefSelectTaskId(void)
{
    return gTask.load();
}
OsSemaIdT exampleRefSelectMutexId(void)
{
    return gMutex;
}

void exampleRefSelectTaskIdSet(OsTaskIdT task)
{
    gTask.store(task);
}

// Tests only whether a handle is stored; the operating system is not asked about the task.
kvt_StatusE exampleRefSelectTaskRunningCheck(void)
{
    return gTask.load() != nullptr ? KVT_OK : KVT_NOT_RUNNING;
}

kvt_StatusE exampleRefSelectTaskStop(void)
{
    kvt_StatusE result = KVT_OK;
    // The exchange lets just one of two concurrent stops see the handle and delete the task.
    if (OsTaskIdT task = gTask.exchange(nullptr); task != nullptr) { /* senders stop queueing first */
        if (osTaskDelete(task) != 0) {
            kvt_TraceLog(MOD, 1, "exampleRefSelectTaskStop: OS_TASK_DELETE() failed");
            result = KVT_TASK_DELETE_FAILED;
        }
    }
    // The queue goes even when the task delete failed; the first error is the one returned.
    if (gQueue.load() != nullptr) {
        const kvt_StatusE status = exampleRefSelectMsgQueueDelete();
        if (status != KVT_OK) {
            kvt_TraceLog(MOD, 1, "exampleRefSelectMsgQueueDelete() returned an error= %d", status);
            if (result == KVT_OK) {
                result = status;
            }
        }
    }
    return result;
}

/* ---- Queue ------------------------------------------------------------------------- */

kvt_StatusE exampleRefSelectMsgQueueCreate(void)
{
    // An existing queue counts as success, so a repeated start reuses it.
    if (gQueue.load() != nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "exampleRefSelectMsgQueueCreate: message queue exists");
        return KVT_OK;
    }
    gQueue.store(osMsgQCreate(EXAMPLE_REF_SELECT_QUEUE_SLOTS, sizeof(exampleRefSelectMsgS)));
    if (gQueue.load() == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "exampleRefSelectMsgQueueCreate: queue creation failed");
        return KVT_MSGQ_CREATE_FAILED;
    }
    return KVT_OK;
}

kvt_StatusE exampleRefSelectMsgQueueDelete(void)
{
    kvt_TraceLog(MOD, 4, "exampleRefSelectMsgQueueDelete");
    /* Taken away first: a sender that loaded it just before fails cleanly on
     * the deleted handle. */
    const OsMsgQIdT queue = gQueue.exchange(nullptr);
    if (queue == nullptr) {
        kvt_TraceLog(MOD, 4, "exampleRefSelectMsgQueueDelete: queue does not exist");
        return KVT_OK;
    }
    if (osMsgQDelete(queue) != 0) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "exampleRefSelectMsgQueueDelete: Error deleting queue");
        return KVT_MSGQ_DELETE_FAILED;
    }
    return KVT_OK;
}

kvt_StatusE exampleRefSelectMsgQueueSend(const exampleRefSelectMsgS *pMsg)
{
    KVT_CHECK_POINTER(pMsg);
    if (gTask.load() == nullptr) {
        kvt_TraceLog(MOD, 3, "exampleRefSelectMsgQueueSend: Task is not running");
        return KVT_NOT_RUNNING;
    }
    OsMsgQIdT queue = gQueue.load();
    if (queue == nullptr) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectMsgQueueSend: MSGQ does not exist");
        return KVT_MSGQ_INVALID;
    }
    // The whole record is sent whatever payloadSize says. With no wait allowed, a full queue fails
    // the send instead of blocking the sender.
    const int rc = osMsgQSend(queue, pMsg, sizeof(*pMsg), 0);
    if (rc != 0) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectMsgQueueSend: Error = %d sending message (%d)\n", rc, errno);
        return KVT_MSGQ_SEND_FAILED;
    }
    return KVT_OK;
}

kvt_StatusE exampleRefSelectMsgSend(uint32_t type, int32_t id, uint32_t action, const void *payload,
                                    uint32_t payloadSize)
{
    // Checked before the size is narrowed to 16 bits below: 65540 would otherwise become 4. A size
    // of 190 passes and 191 is refused; a null payload is accepted only with size 0.
    if (payloadSize > EXAMPLE_REF_SELECT_PAYLOAD_BYTES || (payloadSize != 0 && payload == nullptr)) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectMsgSend: payload of %u bytes refused (at most %u)", payloadSize,
                     EXAMPLE_REF_SELECT_PAYLOAD_BYTES);
        return KVT_DATA_ERROR;
    }
    // Zeroed so that reserved2 and the unused payload bytes do not carry stack contents.
    exampleRefSelectMsgS msg{};
    msg.type = type;
    msg.id = id;
    msg.action = action;
    msg.payloadSize = static_cast<uint16_t>(payloadSize);
    if (payloadSize != 0) {
        std::memcpy(msg.payload, payload, payloadSize);
    }
    return exampleRefSelectMsgQueueSend(&msg);
}

uint32_t exampleRefSelectReadWaitTicks(void)
{
    // EXAMPLE_REF_SELECT_NO_TICKS is the largest uint32_t, so an idle timer drops out of the
    // minimum: hold-off 500, no WTR and refresh 2500 give 500. Only when all three are idle does
    // it come through, meaning no time limit. A deadline of 0 is raised to 1 so the read still
    // waits.
    const uint32_t ticks = std::min({gState.holdOffTicks, gState.wtrMinTicks, gState.refreshTicks});
    return ticks == EXAMPLE_REF_SELECT_NO_TICKS ? ticks : std::max<uint32_t>(ticks, 1);
}

kvt_StatusE exampleRefSelectMsgQueueRead(exampleRefSelectMsgS *pMsg)
{
    KVT_CHECK_POINTER(pMsg);
    OsMsgQIdT queue = gQueue.load();
    if (queue == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "exampleRefSelectMsgQueueRead: queue does not exist");
        return KVT_NOT_INITIALISED;
    }
    const uint32_t ticks = exampleRefSelectReadWaitTicks();
    // Capped because the wait is an int, where a larger count would turn negative.
    const int wait = ticks == EXAMPLE_REF_SELECT_NO_TICKS ? OS_WAIT_FOREVER
                                                          : static_cast<int>(std::min<uint32_t>(ticks, 0x7FFFFFFF));
    int rc;
    {
        // The scope ends right after the receive, so the task cannot be cancelled while it handles
        // the message.
        exampleRefSelectCancelPoint point;
        rc = osMsgQReceive(queue, pMsg, sizeof(*pMsg), wait);
    }
    // A timeout and a failed receive look the same to the caller: a wake-up with KVT_OK, so the
    // turn runs and the timers are evaluated. The other fields are not set here and must not be
    // read for this type.
    if (rc <= 0) {
        pMsg->type = EXAMPLE_REF_SELECT_MSG_WAKE_UP;
        pMsg->reserved2 = 0;
    }
    return KVT_OK;
}

uint32_t exampleRefSelectMsToTicks(uint32_t ms)
{
    if (ms == EXAMPLE_REF_SELECT_NO_REFRESH) {
        return EXAMPLE_REF_SELECT_NO_TICKS;
    }
    uint32_t ticks;
    // Below 8,000,000 ms the product stays under 2,000,000,000 and fits 32 bits, so multiplying
    // first keeps the fraction: 1500 ms gives 375 ticks. From there on whole seconds are taken
    // first, and 8,000,500 ms gives 2,000,000 ticks, losing the odd 500 ms.
    if (ms < 2000000000u / EXAMPLE_REF_SELECT_TICKS_PER_SEC) {
        ticks = ms * EXAMPLE_REF_SELECT_TICKS_PER_SEC / 1000u;
    } else {
        ticks = (ms / 1000u) * EXAMPLE_REF_SELECT_TICKS_PER_SEC;
    }
    // Short times round down to 0, such as 3 ms (750 / 1000), and become one tick.
    return ticks == 0 ? 1 : ticks;
}

/* ---- Mutex ------------------------------------------------------------------------- */

kvt_StatusE exampleRefSelectMutexCreate(void)
{
    if (gMutex != nullptr) {
        kvt_TraceLog(MOD, 3, "exampleRefSelectMutexCreate: MUTEX already exists");
        return KVT_OK;
    }
    gMutex = osMutexCreate();
    if (gMutex == nullptr) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectMutexCreate: (ERROR) Clock mutex create failed.");
        return KVT_MUTEX_CREATE_FAILED;
    }
    return KVT_OK;
}

kvt_StatusE exampleRefSelectMutexDelete(void)
{
    if (gMutex == nullptr) {
        kvt_TraceLog(MOD, 3, "exampleRefSelectMutexDelete: MUTEX already deleted");
        return KVT_OK;
    }
    // On failure the handle is kept, so the mutex stays usable and the delete can be tried again.
    if (osMutexDelete(gMutex) != 0) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectMutexDelete: (ERROR) Clock mutex delete failed.");
        return KVT_MUTEX_DELETE_FAILED;
    }
    gMutex = nullptr;
    return KVT_OK;
}

kvt_StatusE exampleRefSelectMutexLock(void)
{
    // Read once, so the handle tested is the handle taken. Without a mutex the lock fails, and the
    // caller must then neither touch the guarded data nor unlock.
    OsSemaIdT mutex = gMutex;
    if (mutex == nullptr) {
        return KVT_MUTEX_INVALID;
    }
    if (osMutexTake(mutex) != 0) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectMutexLock: (ERROR) Clock mutex take failed.");
        return KVT_MUTEX_TAKE_FAILED;
    }
    return KVT_OK;
}

kvt_StatusE exampleRefSelectMutexUnlock(void)
{
    OsSemaIdT mutex = gMutex;
    if (mutex == nullptr) {
        return KVT_MUTEX_INVALID;
    }
    if (osMutexGive(mutex) != 0) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectMutexUnlock: (ERROR) Clock mutex give failed.");
        return KVT_MUTEX_GIVE_FAILED;
    }
    return KVT_OK;
}
