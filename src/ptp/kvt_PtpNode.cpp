/*
 * Keeps the one PTP node of the process: its state, its mutex, the handle-indexed tables of
 * clocks, ports and streams with their message queues, and the description texts. Creating the
 * node starts PTSF, publishes the mutex, fills the texts, empties the tables and starts the timer
 * task; clocks and ports can be attached only after that, since attaching needs the published
 * mutex. Lookups by handle read the atomic tables without a lock. Where locks nest, the order is
 * life cycle lock, node mutex, description lock.
 */
#include "kvt_PtpNode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "kvt_Error.h"
#include "kvt_PtpClockTask.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpTimer.h"
#include "kvt_Trace.h"

namespace {


// Signed, because a port's requestedHandle is signed; any other negative request is refused as out
// of range.
constexpr int32_t PORT_HANDLE_ANY = -1;
// Lies above every table index, so the range tests in kvt_PtpNodePortGet and
// kvt_PtpClockPortDetach treat it as no entry.
constexpr kvt_PtpPortHandleT PORT_HANDLE_NONE = 0xFFFFFFFFu;

/* Maker's name and organisation identifier of this implementation. */
constexpr const char *DEFAULT_MANUFACTURER_NAME = "KVT";
constexpr uint8_t DEFAULT_MANUFACTURER_ID[KVT_PTP_MANUFACTURER_ID_LEN] = {0x02, 0x4B, 0x56};
// Counts characters without the terminator, so the buffer for the name has 65 bytes.
constexpr size_t MANUFACTURER_NAME_MAX = 64;

// The initialiser is positional, so its braces must follow the member order of kvt_PtpNodeS. A
// null mutex together with KVT_PTP_NODE_NOT_CREATED is the state that kvt_PtpNodeCreate requires.
kvt_PtpNodeS node = {
    {nullptr},
    {KVT_PTP_NODE_NOT_CREATED},
    {nullptr, nullptr},
    {DEFAULT_MANUFACTURER_ID[0], DEFAULT_MANUFACTURER_ID[1], DEFAULT_MANUFACTURER_ID[2]},
    {},
    {},
    {},
};

/* Registries and routing tables, parallel to each other and indexed by
 * handle. Written under the node mutex; atomic so that the receive paths
 * and the timer task may read them without it. */
std::atomic<kvt_PtpClockS *> clockSlot[KVT_PTP_MAX_CLOCKS];
// Hand-over slot for the clock attached last: kvt_PtpNodeClockAttach fills it and
// kvt_PtpNodeLastClockTake empties it. It holds one clock, so a second attach before the take
// replaces the first.
std::atomic<kvt_PtpClockS *> newestClock{nullptr};
std::atomic<kvt_PtpPortS *> portTable[KVT_PTP_MAX_PORTS];
std::atomic<kvt_PtpStreamS *> streamTable[KVT_PTP_MAX_STREAMS];
std::atomic<OsMsgQIdT> clockQueue[KVT_PTP_MAX_CLOCKS];
// Filled by the port attach from the queue of the port's clock, or set directly through
// kvt_PtpNodePortMsgQSet.
std::atomic<OsMsgQIdT> portQueue[KVT_PTP_MAX_PORTS];
std::atomic<OsMsgQIdT> streamQueue[KVT_PTP_MAX_STREAMS];

/* Create and shutdown run one at a time. */
std::mutex lifeCycleLock;

/* The node mutex lives as long as the process: a receive entry, the enable
 * or a registry change may still wait on it while the node is shut down, so
 * it is never freed under them. node.mutex publishes it while the node
 * exists; a take that finds it unpublished, or that got it only after a
 * shutdown unpublished it, fails as a take without a node does. */
OsSemaIdT nodeMutexOnce()
{
    // A function-local static is created once, on the first call, even when several threads call
    // together. The result of that first call stands for the whole process.
    static const OsSemaIdT mutex = osMutexCreate();
    return mutex;
}

/* The description texts are copied in and out whole under their own lock
 * (taken last, nothing is called while it is held), so that no reader ever
 * sees half of one text and half of another. */
std::mutex descriptionLock;

// Bound from outside through kvt_PtpNodeClockDeleteFnSet, and used by a forced shutdown to delete
// clock 0.
std::atomic<kvt_PtpNodeClockDeleteFnT> clockDeleteFn{nullptr};

/* The manufacturer name setting; set before the node is created. */
char manufacturerName[MANUFACTURER_NAME_MAX + 1] = "KVT";

// Taking the array by reference lets the compiler deduce its length, so no size has to be passed
// that could disagree with the table. T{} is the empty entry.
template <class T, size_t N>
void clearTable(std::atomic<T> (&table)[N])
{
    for (auto &entry : table)
        entry.store(T{}, std::memory_order_release);
}

// Only forgets the pointers; the objects are not freed. The entries are cleared one after another,
// so a reader without the mutex can meet a half-emptied set of tables. newestClock is cleared too,
// or a later take would hand out a clock of the previous node.
void registriesClear()
{
    clearTable(clockSlot);
    newestClock.store(nullptr, std::memory_order_release);
    clearTable(portTable);
    clearTable(streamTable);
    clearTable(clockQueue);
    clearTable(portQueue);
    clearTable(streamQueue);
}

/* Joins the parts with ";" into dst (dstSize bytes) when the lengths of the
 * parts plus one per part fit within limit; an empty last part is left out
 * with its separator when dropEmptyLast. KVT_PARAMETER_INVALID, dst
 * unchanged, when too long. */
kvt_StatusE joinParts(char *dst, size_t dstSize, size_t limit, std::initializer_list<const char *> parts,
                      bool dropEmptyLast)
{
    // One extra per part pays for the separators and the terminator: "KVT", "" and "" count 4 + 1
    // + 1 = 6, and "KVT;;" takes 5 characters and a zero. Cutting each count at limit + 1 is
    // enough, since a single overlong part already exceeds the limit.
    size_t total = 0;
    for (const char *p : parts)
        total += strnlen(p, limit + 1) + 1;
    if (total > limit) {
        kvt_TraceAlways("   (ERROR) Length of concatenated strings > %lu", kvt_W(static_cast<unsigned long>(limit)));
        return KVT_PARAMETER_INVALID;
    }
    // The text is put together here, outside the lock, so dst stays as it was until the text is
    // complete. No caller may pass a limit above KVT_PTP_USER_DESC_SIZE, the size of this buffer.
    char joined[KVT_PTP_USER_DESC_SIZE] = {};
    size_t len = 0;
    size_t index = 0;
    for (const char *p : parts) {
        // With dropEmptyLast, "dev" and "" give "dev" and not "dev;". An empty part in any other
        // place keeps its separator.
        const bool last = ++index == parts.size();
        if (last && dropEmptyLast && p[0] == '\0')
            break;
        // Separators go before every part but the first, so empty parts still hold their place:
        // "", "" and "R1" become ";;R1".
        if (index > 1)
            joined[len++] = ';';
        const size_t n = strlen(p);
        memcpy(joined + len, p, n);
        len += n;
    }
    joined[len] = '\0';
    std::lock_guard<std::mutex> l(descriptionLock);
    memcpy(dst, joined, std::min(dstSize, len + 1));
    return KVT_OK;
}

/* A whole copy of one text (or of the identity). */
template <size_t N>
void textCopyOut(void *dst, const char (&src)[N])
{
    std::lock_guard<std::mutex> l(descriptionLock);
    // Copies the whole array and not just the text, so dst must have room for N bytes however
    // short the text is.
    memcpy(dst, src, N);
}

/* The clock's clockType and numberPorts in use after its port list changed. */
void clockPortsRecompute(kvt_PtpClockS *pClock)
{
    // A configured clock type wins outright. Otherwise the port count decides: none or one makes
    // an ordinary clock, two or more a boundary clock. Only these two bits are exchanged; the
    // other bits of clockType are kept.
    if (pClock->config.clockType != 0)
        pClock->clockType = pClock->config.clockType;
    else if (pClock->portCount < 2)
        pClock->clockType = static_cast<uint16_t>((pClock->clockType | KVT_PTP_CLOCK_TYPE_ORDINARY) &
                                                  ~KVT_PTP_CLOCK_TYPE_BOUNDARY);
    else
        pClock->clockType = static_cast<uint16_t>((pClock->clockType | KVT_PTP_CLOCK_TYPE_BOUNDARY) &
                                                  ~KVT_PTP_CLOCK_TYPE_ORDINARY);

    // The result is the highest port number and not a count, with the configured value as the
    // lower bound: configured 2 with ports 1 and 5 gives 5, and after port 5 is detached it is 2
    // again.
    uint16_t numberPorts = pClock->config.defaultDS.numberPorts;
    kvt_DListS *head = &pClock->portList;
    if (kvt_DListIsLinked(head) == KVT_TRUE) {
        for (kvt_DListS *link = head->next; link != head; link = link->next) {
            // The link is a member inside the port, so its offset is taken off the link's address
            // to get back to the port.
            const kvt_PtpPortS *port = kvt_DListEntry<kvt_PtpPortS>(link, offsetof(kvt_PtpPortS, clockLink));
            numberPorts = std::max(numberPorts, port->config.portNumber);
        }
    }
    pClock->defaultDS.numberPorts = numberPorts;
}

/* Undoes the completed steps of a node create that failed. The node mutex
 * is only unpublished (it is never freed), under the mutex when one is
 * given: held by the caller already, or taken here first (another thread
 * may hold it once the node was published). */
void createUndo(OsSemaIdT mutex, bool held)
{
    // With held set, the short circuit skips the take, because this thread has the mutex already.
    // If the take fails the undo goes on without it, and locked keeps it from giving what it does
    // not hold.
    const bool locked = mutex != nullptr && (held || osMutexTake(mutex) == OS_OK);
    // The state goes first, so that code testing it without the mutex stops using the node before
    // the tables are emptied.
    node.state.store(KVT_PTP_NODE_NOT_CREATED, std::memory_order_release);
    registriesClear();
    // Unpublished before it is given: a thread waiting in kvt_PtpNodeMutexTake then finds
    // node.mutex changed and backs out.
    node.mutex.store(nullptr, std::memory_order_release);
    if (locked)
        osMutexGive(mutex);
    // Each caller of this undo runs after kvt_PtsfInit succeeded, so PTSF always needs closing
    // here.
    kvt_PtsfClose();
}

} // namespace

/* ---- Life cycle ----------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpNodeCreate(void)
{
    // Held for the whole create, so a shutdown or a second create waits until this one has
    // finished or been undone.
    std::lock_guard<std::mutex> lifeCycle(lifeCycleLock);

    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "kvt_PtpNodeCreate:");
    kvt_PtpSockTsBind();
    kvt_PtpClockProfileOpsBind();
    /* A node that exists is refused before anything is touched: the PTSF
     * flags and callbacks of its streams stay as they are. */
    if (node.state.load(std::memory_order_acquire) != KVT_PTP_NODE_NOT_CREATED) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpNodeCreate: PTP node has already been initialized.");
        return KVT_MULTIPLE_INIT_ATTEMPT;
    }
    if (node.mutex.load(std::memory_order_acquire) != nullptr) {
        kvt_TraceAlways("   (ERROR) Node mutex has already been created.\r\n");
        return KVT_MULTIPLE_INIT_ATTEMPT;
    }

    kvt_PtsfConfigS ptsfConfig{};
    kvt_PtsfConfigStructInit(&ptsfConfig);
    ptsfConfig.maxStreams = KVT_PTP_MAX_STREAMS;
    // The first step that needs undoing; if it fails there is nothing to take back, hence the
    // plain return.
    kvt_StatusE status = kvt_PtsfInit(&ptsfConfig);
    if (status != KVT_OK)
        return status;

    OsSemaIdT mutex = nodeMutexOnce();
    if (mutex == nullptr) {
        kvt_TraceAlways("   (ERROR) Node mutex create failed.\r\n");
        createUndo(nullptr, false);
        return KVT_MUTEX_CREATE_FAILED;
    }
    // Must come before the take below, because kvt_PtpNodeMutexTake finds the mutex through
    // node.mutex.
    node.mutex.store(mutex, std::memory_order_release);

    // From here to the give the node is filled under the mutex, so a thread that already sees the
    // mutex waits until texts, tables and list are ready.
    status = kvt_PtpNodeMutexTake();
    if (status != KVT_OK) {
        // The take failed, so the undo is told to leave the mutex alone.
        createUndo(nullptr, false);
        return status;
    }
    status = kvt_PtpNodeDescriptionInit();
    if (status != KVT_OK) {
        // This thread holds the mutex; the undo works under that hold and gives it back.
        createUndo(mutex, true);
        return status;
    }
    registriesClear();
    // An empty list head must be in place before the first attach inserts behind it. The enabled
    // state follows after tables and list, so whoever sees it finds both ready.
    kvt_DListInit(&node.clockList);
    node.state.store(KVT_PTP_NODE_ENABLED, std::memory_order_release);
    if (osMutexGive(mutex) != OS_OK) {
        kvt_TraceAlways("   (ERROR) Node mutex release failed.");
        createUndo(nullptr, false);
        return KVT_MUTEX_GIVE_FAILED;
    }

    // Started last, when the node is enabled and its mutex is free, so the task meets a complete
    // node.
    status = kvt_PtpTimerTaskStart();
    if (status != KVT_OK) {
        /* A task that this call started (without its hardware timer) goes
         * again; one that was there before is not this node's. */
        if (status != KVT_MULTIPLE_INIT_ATTEMPT)
            kvt_PtpTimerTaskStop();
        createUndo(mutex, false);
        return status;
    }
    return KVT_OK;
}

kvt_StatusE kvt_PtpNodeEnable(const kvt_PtpNodeEnableS *nodeEnable)
{
    KVT_CHECK_POINTER(nodeEnable);
    KVT_CHECK_BOOLEAN(nodeEnable->enable);
    // Tested before the take so that a missing node gives KVT_NOT_RUNNING and not a mutex error.
    if (node.state.load(std::memory_order_acquire) == KVT_PTP_NODE_NOT_CREATED) {
        kvt_TraceAlways("   (ERROR) PTP node has not been initialized.\r\n");
        return KVT_NOT_RUNNING;
    }
    kvt_StatusE status = kvt_PtpNodeMutexTake();
    if (status != KVT_OK) {
        /* A shutdown that came between the check and the take. */
        return node.state.load(std::memory_order_acquire) == KVT_PTP_NODE_NOT_CREATED ? KVT_NOT_RUNNING : status;
    }
    // Stored under the mutex, so it cannot overwrite the KVT_PTP_NODE_NOT_CREATED of a shutdown
    // running at the same time. It switches only between enabled and disabled.
    node.state.store(nodeEnable->enable == KVT_TRUE ? KVT_PTP_NODE_ENABLED : KVT_PTP_NODE_DISABLED,
                     std::memory_order_release);
    return kvt_PtpNodeMutexGive(KVT_OK);
}

kvt_StatusE kvt_PtpShutdownStructInit(kvt_PtpShutdownS *pOptions)
{
    KVT_CHECK_POINTER(pOptions);
    // Both default to TRUE, so kvt_PtpShutdown, which uses these options unchanged, is the forced
    // shutdown with events.
    pOptions->fireEvent = KVT_TRUE;
    pOptions->forceDelete = KVT_TRUE;
    return KVT_OK;
}

kvt_StatusE kvt_PtpShutdownWithOptions(const kvt_PtpShutdownS *pOptions)
{
    if (pOptions == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pOptions");
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpShutdownWithOptions:");
        return KVT_INVALID_POINTER;
    }
    KVT_CHECK_BOOLEAN(pOptions->fireEvent);
    KVT_CHECK_BOOLEAN(pOptions->forceDelete);

    // Taken after the argument checks, so a call with bad options returns without waiting for a
    // running create or shutdown.
    std::lock_guard<std::mutex> lifeCycle(lifeCycleLock);
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpShutdownWithOptions:");
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "kvt_PtpNodeDelete: forceDelete %u, fireEvent %u", kvt_W(pOptions->forceDelete),
                 kvt_W(pOptions->fireEvent));

    if (node.state.load(std::memory_order_acquire) == KVT_PTP_NODE_NOT_CREATED) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "kvt_PtpNodeDelete: PTP node has not been initialized yet.");
        // PTSF is closed even when there is no node, and its status becomes the result.
        return kvt_PtsfClose();
    }

    kvt_StatusE status = KVT_OK;
    if (pOptions->forceDelete == KVT_FALSE) {
        uint16_t clocks = 0, ports = 0, streams = 0;
        // This call takes and gives the node mutex itself, so the mutex must not be held yet.
        status = kvt_PtpNodeObjectCountGet(&clocks, &ports, &streams);
        if (status != KVT_OK)
            return status;
        // Without force, one remaining object is enough to refuse, and the node goes on running
        // unchanged.
        if (clocks != 0 || ports != 0 || streams != 0) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 1,
                         "kvt_PtpNodeDelete: Error found clocks (%u) ports (%u) or streams (%u) with forceDelete FALSE",
                         kvt_W(clocks), kvt_W(ports), kvt_W(streams));
            return KVT_NOT_ALLOWED;
        }
    } else {
        kvt_PtpNodeClockDeleteFnT deleteFn = clockDeleteFn.load(std::memory_order_acquire);
        if (deleteFn != nullptr) {
            // The delete runs without the node mutex, since detaching a clock takes that mutex
            // itself. It covers handle 0. With no function bound, shutdown goes on only if slot 0
            // is empty; any failure here leaves the node published.
            kvt_PtpClockDeleteS clockDelete{KVT_TRUE, pOptions->fireEvent};
            status = deleteFn(0, &clockDelete);
        } else if (clockSlot[0].load(std::memory_order_acquire) != nullptr) {
            kvt_TraceAlways("   (ERROR) No clock delete function bound; clock 0 cannot be deleted.\r\n");
            status = KVT_NOT_INITIALISED;
        }
        if (status != KVT_OK)
            return status;
    }

    status = kvt_PtpNodeMutexTake();
    if (status != KVT_OK)
        return status;
    kvt_DListInit(&node.clockList);
    /* Unpublished while held: a caller that waits for it meanwhile gets it
     * only to find the node gone, and gives it back. The mutex stays. */
    node.state.store(KVT_PTP_NODE_NOT_CREATED, std::memory_order_release);
    // The exchange unpublishes the mutex and keeps its id for the direct give below;
    // kvt_PtpNodeMutexGive would no longer find it in node.mutex.
    OsSemaIdT mutex = node.mutex.exchange(nullptr, std::memory_order_acq_rel);
    if (osMutexGive(mutex) != OS_OK) {
        kvt_TraceAlways("   (ERROR) Node mutex release failed.");
        return KVT_MUTEX_GIVE_FAILED;
    }

    // The timer task stops after the node is gone and outside its mutex; PTSF is closed only once
    // that has succeeded.
    status = kvt_PtpTimerTaskStop();
    if (status != KVT_OK)
        return status;
    return kvt_PtsfClose();
}

kvt_StatusE kvt_PtpShutdown(void)
{
    kvt_PtpShutdownS options{};
    kvt_PtpShutdownStructInit(&options);
    return kvt_PtpShutdownWithOptions(&options);
}

void kvt_PtpNodeClockDeleteFnSet(kvt_PtpNodeClockDeleteFnT fn)
{
    // Null unbinds the function; a forced shutdown then fails if clock 0 still exists.
    clockDeleteFn.store(fn, std::memory_order_release);
}

/* ---- Node mutex ----------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpNodeMutexTake(void)
{
    // On KVT_OK the caller holds the mutex and must pair this with kvt_PtpNodeMutexGive; after any
    // other result it must not give. All nodes of a process share one mutex, so a waiter that gets
    // it after a shutdown and a new create passes the second test and works on the new node.
    OsSemaIdT mutex = node.mutex.load(std::memory_order_acquire);
    if (mutex == nullptr || osMutexTake(mutex) != OS_OK) {
        kvt_TraceAlways("   (ERROR) Node mutex take failed.");
        return KVT_MUTEX_TAKE_FAILED;
    }
    /* Taken after a shutdown unpublished it: no node to work on. */
    if (node.mutex.load(std::memory_order_acquire) != mutex) {
        osMutexGive(mutex);
        kvt_TraceAlways("   (ERROR) Node mutex take failed.");
        return KVT_MUTEX_TAKE_FAILED;
    }
    return KVT_OK;
}

kvt_StatusE kvt_PtpNodeMutexGive(kvt_StatusE status)
{
    // The status is passed through so that callers can end with one return. An earlier error
    // outranks a failed give: KVT_TABLE_FULL stays KVT_TABLE_FULL, while KVT_OK becomes
    // KVT_MUTEX_GIVE_FAILED.
    OsSemaIdT mutex = node.mutex.load(std::memory_order_acquire);
    if (mutex == nullptr || osMutexGive(mutex) != OS_OK) {
        kvt_TraceAlways("   (ERROR) Node mutex release failed.");
        return status != KVT_OK ? status : KVT_MUTEX_GIVE_FAILED;
    }
    return status;
}

/* ---- Registries ------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpNodeClockAttach(kvt_PtpClockS *pClock)
{
    KVT_CHECK_POINTER(pClock);
    kvt_StatusE status = kvt_PtpNodeMutexTake();
    if (status != KVT_OK)
        return status;

    // KVT_PTP_HANDLE_ANY means slot 0 here and fails when that is taken, even if others are free;
    // a different slot is used only when asked for by number. Errors are collected in status,
    // because the mutex has to be given on every path.
    const uint32_t requested = pClock->config.requestedHandle;
    kvt_PtpClockHandleT handle = 0;
    if (requested == KVT_PTP_HANDLE_ANY) {
        if (clockSlot[0].load(std::memory_order_acquire) != nullptr) {
            kvt_TraceAlways("   (ERROR) Maximum number of clocks attached (%lu).\r\n",
                            kvt_W(static_cast<unsigned long>(KVT_PTP_MAX_CLOCKS)));
            status = KVT_TABLE_FULL;
        }
    } else if (requested >= KVT_PTP_MAX_CLOCKS) {
        kvt_TraceAlways("   Node (ERROR) requestedHandle=%u is out of range.\r\n", kvt_W(requested));
        status = KVT_PARAMETER_INVALID;
    } else if (clockSlot[requested].load(std::memory_order_acquire) != nullptr) {
        kvt_TraceAlways("   Node (ERROR) requestedHandle=%u is already in use.\r\n", kvt_W(requested));
        status = KVT_PARAMETER_INVALID;
    } else {
        handle = requested;
    }

    if (status == KVT_OK) {
        // The handle and the list link are set before the pointer is stored with release order, so
        // a reader that loads the pointer from the table sees them too.
        pClock->handle = handle;
        kvt_DListInsertAfter(&node.clockList, &pClock->clockListLink);
        clockSlot[handle].store(pClock, std::memory_order_release);
        newestClock.store(pClock, std::memory_order_release);
    }
    return kvt_PtpNodeMutexGive(status);
}

kvt_StatusE kvt_PtpNodeClockDetach(kvt_PtpClockS *pClock)
{
    KVT_CHECK_POINTER(pClock);
    kvt_StatusE status = kvt_PtpNodeMutexTake();
    if (status != KVT_OK)
        return status;
    kvt_DListRemoveMember(&node.clockList, &pClock->clockListLink);
    const kvt_PtpClockHandleT handle = pClock->handle;
    // The slot is cleared only if it still holds this clock, so a stale handle cannot remove
    // another clock or its queue.
    if (handle < KVT_PTP_MAX_CLOCKS && clockSlot[handle].load(std::memory_order_acquire) == pClock) {
        clockSlot[handle].store(nullptr, std::memory_order_release);
        clockQueue[handle].store(nullptr, std::memory_order_release);
    }
    /* A clock whose task never took it must not be handed out later. */
    kvt_PtpClockS *expected = pClock;
    // Clears the slot only when this clock is the one pending; a newer clock stays there. The copy
    // is needed because a failed exchange overwrites expected.
    newestClock.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    return kvt_PtpNodeMutexGive(KVT_OK);
}

kvt_StatusE kvt_PtpNodeLastClockTake(kvt_PtpClockS **ppClock)
{
    KVT_CHECK_POINTER(ppClock);
    kvt_StatusE status = kvt_PtpNodeMutexTake();
    if (status != KVT_OK)
        return status;
    // Reading and emptying are one step, so each pending clock goes to a single taker. When none
    // is pending, *ppClock is left as it was.
    kvt_PtpClockS *clock = newestClock.exchange(nullptr, std::memory_order_acq_rel);
    if (clock == nullptr) {
        kvt_TraceAlways("   (ERROR) No clock has been created recently.\r\n");
        status = KVT_NOT_INITIALISED;
    } else {
        *ppClock = clock;
    }
    return kvt_PtpNodeMutexGive(status);
}

kvt_BooleanE kvt_PtpNodeLastClockPending(void)
{
    // Only a look without the mutex: another thread may take the clock before the caller does, so
    // kvt_PtpNodeLastClockTake can still fail after KVT_TRUE.
    return newestClock.load(std::memory_order_acquire) != nullptr ? KVT_TRUE : KVT_FALSE;
}

kvt_PtpClockS *kvt_PtpNodeClockFindByIdentity(const uint8_t *clockIdentity)
{
    if (clockIdentity == nullptr || node.state.load(std::memory_order_acquire) == KVT_PTP_NODE_NOT_CREATED)
        return nullptr;
    // The list is walked without taking the mutex here, so the caller has to keep clocks from
    // being attached or detached meanwhile. Before the first create the head has null links, hence
    // the test before the walk.
    kvt_DListS *head = &node.clockList;
    if (kvt_DListIsLinked(head) != KVT_TRUE || kvt_DListIsEmpty(head) == KVT_TRUE)
        return nullptr;
    for (kvt_DListS *link = head->next; link != nullptr && link != head; link = link->next) {
        kvt_PtpClockS *clock = kvt_DListEntry<kvt_PtpClockS>(link, offsetof(kvt_PtpClockS, clockListLink));
        // The configured identity is compared, not the one in the clock's running defaultDS; the
        // first match in the list wins.
        if (memcmp(clock->config.defaultDS.clockIdentity, clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN) == 0)
            return clock;
    }
    return nullptr;
}

kvt_DListS *kvt_PtpNodeClockListGet(void)
{
    // Hands out the list head itself and not a copy; a walk needs the same protection as in
    // kvt_PtpNodeClockFindByIdentity.
    return &node.clockList;
}

kvt_StatusE kvt_PtpNodeObjectCountGet(uint16_t *pClocks, uint16_t *pPorts, uint16_t *pStreams)
{
    // Without a node there is no published mutex, so the tables are then counted unlocked and the
    // call still succeeds. The choice is remembered so that the give at the end matches the take.
    const bool locked = node.state.load(std::memory_order_acquire) != KVT_PTP_NODE_NOT_CREATED;
    if (locked) {
        kvt_StatusE status = kvt_PtpNodeMutexTake();
        if (status != KVT_OK)
            return status;
    }
    // A generic lambda, since the three tables differ in element type and may differ in length.
    auto occupied = [](const auto &table) {
        uint16_t n = 0;
        for (const auto &entry : table)
            n = static_cast<uint16_t>(n + (entry.load(std::memory_order_acquire) != nullptr ? 1 : 0));
        return n;
    };
    // A null output pointer means the caller does not want that count.
    if (pClocks != nullptr)
        *pClocks = occupied(clockSlot);
    if (pPorts != nullptr)
        *pPorts = occupied(portTable);
    if (pStreams != nullptr)
        *pStreams = occupied(streamTable);
    return locked ? kvt_PtpNodeMutexGive(KVT_OK) : KVT_OK;
}

kvt_StatusE kvt_PtpClockPortAttach(kvt_PtpClockS *pClock, kvt_PtpPortS *pPort)
{
    KVT_CHECK_POINTER(pClock);
    KVT_CHECK_POINTER(pPort);
    // Set before anything can fail, so that a port whose attach was refused carries a handle that
    // a later detach ignores.
    pPort->handle = PORT_HANDLE_NONE;
    kvt_StatusE status = kvt_PtpNodeMutexTake();
    if (status != KVT_OK)
        return status;

    const int32_t requested = pPort->config.requestedHandle;
    uint32_t index = 0;
    if (requested == PORT_HANDLE_ANY) {
        // Takes the lowest free index: with 0 and 1 in use and 2 free, the port gets handle 2.
        while (index < KVT_PTP_MAX_PORTS && portTable[index].load(std::memory_order_acquire) != nullptr)
            ++index;
        if (index == KVT_PTP_MAX_PORTS) {
            kvt_TraceAlways("   (ERROR) Maximum number of ports attached (%lu).\r\n",
                            kvt_W(static_cast<unsigned long>(KVT_PTP_MAX_PORTS)));
            status = KVT_TABLE_FULL;
        }
    } else if (requested < 0 || static_cast<uint32_t>(requested) >= KVT_PTP_MAX_PORTS) {
        kvt_TraceAlways("   Clock (ERROR) requestedHandle=%u is out of range.\r\n",
                        kvt_W(static_cast<uint32_t>(requested)));
        status = KVT_PARAMETER_INVALID;
    } else if (portTable[requested].load(std::memory_order_acquire) != nullptr) {
        kvt_TraceAlways("   Clock (ERROR) requestedHandle=%u is already in use.\r\n",
                        kvt_W(static_cast<uint32_t>(requested)));
        status = KVT_PARAMETER_INVALID;
    } else {
        index = static_cast<uint32_t>(requested);
    }

    if (status == KVT_OK) {
        portTable[index].store(pPort, std::memory_order_release);
        // Only a clock with rxEnable equal to 1 has its queue entered for the port; otherwise the
        // entry is null and lookups find no queue.
        portQueue[index].store(pClock->rxEnable == 1 ? pClock->msgQ : nullptr, std::memory_order_release);
        pPort->handle = index;
    }
    status = kvt_PtpNodeMutexGive(status);
    // Refused requests pass here too, but their handle is still PORT_HANDLE_NONE and differs from
    // index, so the port that owns the slot is not disturbed.
    if (status != KVT_OK) {
        /* The registration stands only when the whole attach does. */
        if (pPort->handle == index && portTable[index].load(std::memory_order_acquire) == pPort) {
            portTable[index].store(nullptr, std::memory_order_release);
            portQueue[index].store(nullptr, std::memory_order_release);
            pPort->handle = PORT_HANDLE_NONE;
        }
        return status;
    }

    // The clock's own list and count change only after the registration is certain, and outside
    // the node mutex, so the caller must guard the clock itself. The recompute needs the new port
    // already linked.
    kvt_DListInsertAfter(&pClock->portList, &pPort->clockLink);
    ++pClock->portCount;
    clockPortsRecompute(pClock);
    return KVT_OK;
}

kvt_StatusE kvt_PtpClockPortDetach(kvt_PtpClockS *pClock, kvt_PtpPortS *pPort)
{
    KVT_CHECK_POINTER(pClock);
    KVT_CHECK_POINTER(pPort);
    // The membership test lets a port that is not in the list pass without lowering the count, so
    // a repeated detach does not count twice.
    if (kvt_DListIsMember(&pClock->portList, &pPort->clockLink) == KVT_TRUE) {
        kvt_DListUnlink(&pPort->clockLink);
        if (pClock->portCount > 0)
            --pClock->portCount;
    }
    clockPortsRecompute(pClock);

    // The clock's list is already updated at this point. If the take fails, the table entry
    // remains and the error is returned.
    kvt_StatusE status = kvt_PtpNodeMutexTake();
    if (status != KVT_OK)
        return status;
    const kvt_PtpPortHandleT handle = pPort->handle;
    // PORT_HANDLE_NONE fails the range test, and a slot now held by another port fails the second
    // one; in both cases nothing is cleared.
    if (handle < KVT_PTP_MAX_PORTS && portTable[handle].load(std::memory_order_acquire) == pPort) {
        portTable[handle].store(nullptr, std::memory_order_release);
        portQueue[handle].store(nullptr, std::memory_order_release);
    }
    return kvt_PtpNodeMutexGive(KVT_OK);
}

kvt_PtpClockS *kvt_PtpNodeClockGet(kvt_PtpClockHandleT clockHandle)
{
    // An invalid handle and an empty slot both give null. The lookup takes no lock and does not
    // keep the clock alive, so the caller has to make sure it is not deleted while in use.
    return clockHandle < KVT_PTP_MAX_CLOCKS ? clockSlot[clockHandle].load(std::memory_order_acquire) : nullptr;
}

kvt_PtpPortS *kvt_PtpNodePortGet(kvt_PtpPortHandleT portHandle)
{
    return portHandle < KVT_PTP_MAX_PORTS ? portTable[portHandle].load(std::memory_order_acquire) : nullptr;
}

kvt_PtpStreamS *kvt_PtpNodeStreamGet(kvt_PtpStreamHandleT streamHandle)
{
    return streamHandle < KVT_PTP_MAX_STREAMS ? streamTable[streamHandle].load(std::memory_order_acquire) : nullptr;
}

OsMsgQIdT kvt_PtpNodeClockMsgQGet(kvt_PtpClockHandleT clockHandle)
{
    // Null means there is no queue to send to, be it for a bad handle, a detached clock or a queue
    // not set yet.
    return clockHandle < KVT_PTP_MAX_CLOCKS ? clockQueue[clockHandle].load(std::memory_order_acquire) : nullptr;
}

OsMsgQIdT kvt_PtpNodePortMsgQGet(kvt_PtpPortHandleT portHandle)
{
    return portHandle < KVT_PTP_MAX_PORTS ? portQueue[portHandle].load(std::memory_order_acquire) : nullptr;
}

OsMsgQIdT kvt_PtpNodeStreamMsgQGet(kvt_PtpStreamHandleT streamHandle)
{
    return streamHandle < KVT_PTP_MAX_STREAMS ? streamQueue[streamHandle].load(std::memory_order_acquire) : nullptr;
}

namespace {
// Stores without taking the node mutex; a caller that needs the change in step with others must
// hold it already. T is deduced from table and value alike, so a plain nullptr does not compile
// here; the typed parameters of the public setters below provide a matching null, which empties
// the entry.
template <class T, size_t N>
kvt_StatusE entrySet(std::atomic<T> (&table)[N], uint32_t handle, T value)
{
    if (handle >= N)
        return KVT_PARAMETER_INVALID;
    table[handle].store(value, std::memory_order_release);
    return KVT_OK;
}
} // namespace

kvt_StatusE kvt_PtpNodeClockMsgQSet(kvt_PtpClockHandleT clockHandle, OsMsgQIdT msgQ)
{
    return entrySet(clockQueue, clockHandle, msgQ);
}

kvt_StatusE kvt_PtpNodePortMsgQSet(kvt_PtpPortHandleT portHandle, OsMsgQIdT msgQ)
{
    return entrySet(portQueue, portHandle, msgQ);
}

kvt_StatusE kvt_PtpNodeStreamMsgQSet(kvt_PtpStreamHandleT streamHandle, OsMsgQIdT msgQ)
{
    return entrySet(streamQueue, streamHandle, msgQ);
}

kvt_StatusE kvt_PtpNodeStreamSet(kvt_PtpStreamHandleT streamHandle, kvt_PtpStreamS *pStream)
{
    // Sets or, with null, removes the stream pointer only; the stream's queue entry is separate
    // and has to be set and cleared through kvt_PtpNodeStreamMsgQSet.
    return entrySet(streamTable, streamHandle, pStream);
}

/* ---- Description ------------------------------------------------------------------------------------ */

void kvt_PtpNodeManufacturerNameSet(const char *name)
{
    // Null restores the default name. A longer name is cut without an error: of 70 characters the
    // first 64 are kept. An existing product description does not change, since the name enters it
    // only when the description is built again.
    const char *text = name != nullptr ? name : DEFAULT_MANUFACTURER_NAME;
    const size_t n = strnlen(text, MANUFACTURER_NAME_MAX);
    memcpy(manufacturerName, text, n);
    manufacturerName[n] = '\0';
}

const char *kvt_PtpNodeManufacturerNameGet(void)
{
    // Returns the live buffer, so a later kvt_PtpNodeManufacturerNameSet changes the text behind
    // this pointer.
    return manufacturerName;
}

kvt_StatusE kvt_PtpNodeManufacturerIdSet(const uint8_t *pManufacturerId)
{
    KVT_CHECK_POINTER(pManufacturerId);
    std::lock_guard<std::mutex> l(descriptionLock);
    // Exactly KVT_PTP_MANUFACTURER_ID_LEN bytes are read from the caller, with no terminator
    // involved.
    memcpy(node.manufacturerIdentity, pManufacturerId, KVT_PTP_MANUFACTURER_ID_LEN);
    return KVT_OK;
}

kvt_StatusE kvt_PtpNodeManufacturerIdGet(uint8_t *pManufacturerId)
{
    KVT_CHECK_POINTER(pManufacturerId);
    std::lock_guard<std::mutex> l(descriptionLock);
    memcpy(pManufacturerId, node.manufacturerIdentity, KVT_PTP_MANUFACTURER_ID_LEN);
    return KVT_OK;
}

kvt_StatusE kvt_PtpNodeProductDescriptionStructInit(kvt_PtpNodeProductDescS *pDesc)
{
    KVT_CHECK_POINTER(pDesc);
    // The structure borrows the pointer to the name setting. With the two empty strings the
    // description becomes the name followed by ";;".
    pDesc->manufacturerName = manufacturerName;
    pDesc->modelNumber = "";
    pDesc->instanceIdentifier = "";
    return KVT_OK;
}

kvt_StatusE kvt_PtpNodeProductDescriptionSet(const kvt_PtpNodeProductDescS *pDesc)
{
    KVT_CHECK_POINTER(pDesc);
    KVT_CHECK_POINTER(pDesc->manufacturerName);
    KVT_CHECK_POINTER(pDesc->modelNumber);
    KVT_CHECK_POINTER(pDesc->instanceIdentifier);
    // Passing false keeps a trailing separator: "KVT", "M1" and "" give "KVT;M1;", so a reader can
    // still count three parts. The lengths plus 3 must fit in KVT_PTP_PRODUCT_DESC_SIZE, or the
    // old text stays.
    return joinParts(node.productDescription, sizeof node.productDescription, KVT_PTP_PRODUCT_DESC_SIZE,
                     {pDesc->manufacturerName, pDesc->modelNumber, pDesc->instanceIdentifier}, false);
}

kvt_StatusE kvt_PtpNodeProductDescriptionGet(char *dest)
{
    KVT_CHECK_POINTER(dest);
    // dest must be as large as the node's whole array, since textCopyOut copies all of it.
    textCopyOut(dest, node.productDescription);
    return KVT_OK;
}

kvt_StatusE kvt_PtpNodeRevisionDataStructInit(kvt_PtpNodeRevisionDataS *pRev)
{
    KVT_CHECK_POINTER(pRev);
    pRev->hardwareRevision = "";
    pRev->firmwareRevision = "";
    // Only the software part has a default, so an unchanged structure yields ";;" followed by the
    // release text.
    pRev->softwareRevision = KVT_PTP_API_RELEASE;
    return KVT_OK;
}

kvt_StatusE kvt_PtpNodeRevisionDataSet(const kvt_PtpNodeRevisionDataS *pRev)
{
    KVT_CHECK_POINTER(pRev);
    KVT_CHECK_POINTER(pRev->hardwareRevision);
    KVT_CHECK_POINTER(pRev->firmwareRevision);
    KVT_CHECK_POINTER(pRev->softwareRevision);
    return joinParts(node.revisionData, sizeof node.revisionData, KVT_PTP_REVISION_DATA_SIZE,
                     {pRev->hardwareRevision, pRev->firmwareRevision, pRev->softwareRevision}, false);
}

kvt_StatusE kvt_PtpNodeRevisionDataGet(char *dest)
{
    KVT_CHECK_POINTER(dest);
    textCopyOut(dest, node.revisionData);
    return KVT_OK;
}

kvt_StatusE kvt_PtpNodeUserDescriptionStructInit(kvt_PtpNodeUserDescS *pUser)
{
    KVT_CHECK_POINTER(pUser);
    pUser->deviceName = "";
    pUser->location = "";
    return KVT_OK;
}

kvt_StatusE kvt_PtpNodeUserDescriptionSet(const kvt_PtpNodeUserDescS *pUser)
{
    KVT_CHECK_POINTER(pUser);
    KVT_CHECK_POINTER(pUser->deviceName);
    KVT_CHECK_POINTER(pUser->location);
    // Passing true drops an empty location with its separator: "dev1" and "" give "dev1", while
    // "dev1" and "lab" give "dev1;lab".
    return joinParts(node.userDescription, sizeof node.userDescription, KVT_PTP_USER_DESC_SIZE,
                     {pUser->deviceName, pUser->location}, true);
}

kvt_StatusE kvt_PtpNodeUserDescriptionGet(char *dest)
{
    KVT_CHECK_POINTER(dest);
    textCopyOut(dest, node.userDescription);
    return KVT_OK;
}

kvt_StatusE kvt_PtpNodeDescriptionInit(void)
{
    {
        // The inner scope frees the lock before the setters below, which take it again in
        // joinParts; std::mutex is not recursive, so holding it on would block this thread. The
        // manufacturer identity is not cleared, so one set before the create survives.
        std::lock_guard<std::mutex> l(descriptionLock);
        memset(node.productDescription, 0, sizeof node.productDescription);
        memset(node.revisionData, 0, sizeof node.revisionData);
        memset(node.userDescription, 0, sizeof node.userDescription);
    }

    kvt_PtpNodeProductDescS product{};
    kvt_PtpNodeProductDescriptionStructInit(&product);
    // Fails when the configured manufacturer name is too long for the product description;
    // kvt_PtpNodeCreate then undoes the node.
    kvt_StatusE status = kvt_PtpNodeProductDescriptionSet(&product);
    if (status != KVT_OK)
        return status;
    kvt_PtpNodeRevisionDataS revision{};
    kvt_PtpNodeRevisionDataStructInit(&revision);
    status = kvt_PtpNodeRevisionDataSet(&revision);
    if (status != KVT_OK)
        return status;
    kvt_PtpNodeUserDescS user{};
    kvt_PtpNodeUserDescriptionStructInit(&user);
    return kvt_PtpNodeUserDescriptionSet(&user);
}

namespace {
/* Copies at most maxChars characters of src and a terminator. */
template <size_t N>
void copyText(char (&dst)[N], const char *src, size_t maxChars)
{
    // With N equal to 0, N - 1 below would wrap to a huge length.
    static_assert(N > 0);
    // The smaller of the two bounds applies, and src is not read beyond it. A longer text is cut
    // silently, unlike in joinParts, which refuses it.
    const size_t n = strnlen(src, std::min(maxChars, N - 1));
    memcpy(dst, src, n);
    dst[n] = '\0';
}
} // namespace

kvt_StatusE kvt_PtpNodeDescriptionSet(const uint8_t *manufacturerIdentity, const char *productDescription,
                                      const char *revisionData, const char *userDescription)
{
    // One lock covers all four items, so kvt_PtpNodeDescriptionCopy sees them change together. A
    // null argument leaves its item as it is. The size minus 1 leaves room for the terminator.
    std::lock_guard<std::mutex> l(descriptionLock);
    if (manufacturerIdentity != nullptr)
        memcpy(node.manufacturerIdentity, manufacturerIdentity, KVT_PTP_MANUFACTURER_ID_LEN);
    if (productDescription != nullptr)
        copyText(node.productDescription, productDescription, KVT_PTP_PRODUCT_DESC_SIZE - 1);
    if (revisionData != nullptr)
        copyText(node.revisionData, revisionData, KVT_PTP_REVISION_DATA_SIZE - 1);
    if (userDescription != nullptr)
        copyText(node.userDescription, userDescription, KVT_PTP_USER_DESC_SIZE - 1);
    return KVT_OK;
}

kvt_StatusE kvt_PtpNodeDescriptionGet(const uint8_t **ppManufacturerIdentity, const char **ppProductDescription,
                                      const char **ppRevisionData, const char **ppUserDescription)
{
    // Gives out pointers to the node's own arrays without the lock, so the text can change while
    // it is read. Callers that need a stable text use kvt_PtpNodeDescriptionCopy. Null outputs are
    // skipped.
    if (ppManufacturerIdentity != nullptr)
        *ppManufacturerIdentity = node.manufacturerIdentity;
    if (ppProductDescription != nullptr)
        *ppProductDescription = node.productDescription;
    if (ppRevisionData != nullptr)
        *ppRevisionData = node.revisionData;
    if (ppUserDescription != nullptr)
        *ppUserDescription = node.userDescription;
    return KVT_OK;
}

kvt_StatusE kvt_PtpNodeDescriptionCopy(kvt_PtpNodeDescriptionS *pDescription)
{
    KVT_CHECK_POINTER(pDescription);
    // A single lock around the four copies gives a snapshot in which all items belong together.
    // The sizes are those of the node's arrays, so the fields of kvt_PtpNodeDescriptionS must be
    // at least as large.
    std::lock_guard<std::mutex> l(descriptionLock);
    memcpy(pDescription->manufacturerIdentity, node.manufacturerIdentity, sizeof node.manufacturerIdentity);
    memcpy(pDescription->productDescription, node.productDescription, sizeof node.productDescription);
    memcpy(pDescription->revisionData, node.revisionData, sizeof node.revisionData);
    memcpy(pDescription->userDescription, node.userDescription, sizeof node.userDescription);
    return KVT_OK;
}
