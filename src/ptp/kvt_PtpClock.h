/* The PTP clock object and its life cycle.
 *
 * A clock owns a clock task, a message queue, a mutex, a foreign master
 * table, the clock's data sets and its ports. The application creates one
 * clock per node (handle 0) from a checked create record and deletes it at
 * stop. Create: allocated -> mutex -> configured -> queue -> attached to the
 * node -> task running -> timers -> routed -> taken by its task ->
 * post-created -> timer processing on. Delete runs the same steps back.
 *
 * Locks: the clock mutex guards everything of the clock, its ports and its
 * streams; it is taken before the node mutex. The application's callbacks
 * run with it held, and the engine operations they call take it again:
 * kvt_PtpClockMutexTake by the thread that holds it only counts one more
 * hold, and the mutex is released with the last kvt_PtpClockMutexGive.
 *
 * Lifetime: the clock mutex is the lock of the clock handle. It is made
 * once and outlives the clocks that use it: a clock's "mutex create" binds
 * the clock to it and its "mutex delete" unbinds it, while the delete keeps
 * holding the lock until the clock is detached and freed. Callers from
 * outside resolve a handle with kvt_PtpClockLock, which takes the handle's
 * lock first and only then looks the clock up: a caller that waited while
 * the clock was deleted finds no clock (KVT_PARAMETER_INVALID), and no
 * clock, port or stream can be freed while a caller holds the lock. A
 * clock pointer obtained otherwise (kvt_PtpClockDataGet) is only good while
 * the lock is held or on the clock's own task.
 *
 * This header defines the whole clock record. It does not include the node
 * header, so that the node (which reads a few members) can include it. */
#ifndef KVT_PTP_CLOCK_H
#define KVT_PTP_CLOCK_H

#include <cstddef>
#include <cstdint>

#include "kvt_DList.h"
#include "kvt_OsMsgQ.h"
#include "kvt_OsSema.h"
#include "kvt_OsSockTs.h"
#include "kvt_OsTask.h"
#include "kvt_OsTime.h"
#include "kvt_PtpBmc.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpTime.h"
#include "kvt_PtpTimer.h"
#include "kvt_PtpTlv.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

struct kvt_PtpPortS;
struct kvt_PtpStreamS;
struct kvt_PtpFmtS;          /* foreign master table */
struct kvt_PtpProfileInfoS;

/* Trace modules of the clock. */

/* Create waits for its task: 40 checks 50 ms apart. */
constexpr uint32_t KVT_PTP_CLOCK_START_CHECKS = 40;
constexpr uint32_t KVT_PTP_CLOCK_START_CHECK_MS = 50;

/* Delete waits this long for the task's QUIT acknowledgement. */
constexpr uint32_t KVT_PTP_CLOCK_QUIT_WAIT_MS = 500;

/* While it waits for the clock mutex, the clock task looks this often (in
 * ticks) whether the clock's delete has begun. */
constexpr int KVT_PTP_CLOCK_TASK_STOP_POLL_TICKS = 5;

/* Where the clock's parent data set comes from. */
typedef uint32_t kvt_PtpGmSourceE;
enum : kvt_PtpGmSourceE {
    KVT_PTP_GM_SOURCE_NONE = 0,
    KVT_PTP_GM_SOURCE_LOCAL_CLOCK = 1,
    KVT_PTP_GM_SOURCE_LOCAL_STREAM = 2,
    KVT_PTP_GM_SOURCE_LOCAL_VIRTUAL_PORT = 3,
    KVT_PTP_GM_SOURCE_EXTERNAL = 4,
};

/* The four clock states the state audit chooses from. */
typedef uint32_t kvt_PtpClockStateE;
enum : kvt_PtpClockStateE {
    KVT_PTP_CLOCK_STATE_NONE = 0,
    KVT_PTP_CLOCK_STATE_M1 = 1, /* master only (clockClass below 128) */
    KVT_PTP_CLOCK_STATE_M2 = 2, /* master, local clock is the grandmaster */
    KVT_PTP_CLOCK_STATE_S0 = 3, /* slave only */
    KVT_PTP_CLOCK_STATE_S1 = 4, /* slave of a stream, virtual port or external source */
};

/* BMCA flag bits (all set after every configuration apply). */
constexpr uint32_t KVT_PTP_BMCA_FLAG_FMT_QUALIFICATION = 0;
constexpr uint32_t KVT_PTP_BMCA_FLAG_PD = 1;
constexpr uint32_t KVT_PTP_BMCA_FLAG_PF = 2;
constexpr uint32_t KVT_PTP_BMCA_FLAG_PL = 3;
constexpr uint32_t KVT_PTP_BMCA_FLAG_PP = 4;
constexpr uint32_t KVT_PTP_BMCA_FLAG_PU = 5;
constexpr uint32_t KVT_PTP_BMCA_FLAG_NUM = 6;
constexpr uint32_t KVT_PTP_BMCA_FLAGS_ALL = (1u << KVT_PTP_BMCA_FLAG_NUM) - 1; /* 63 */

/* bmca.updateTrigger values. */
constexpr uint32_t KVT_PTP_BMCA_UPDATE_PERIODIC_ANNC = 0;
constexpr uint32_t KVT_PTP_BMCA_UPDATE_ON_CHANGE = 1;
constexpr uint32_t KVT_PTP_BMCA_UPDATE_PERIODIC_TIMER = 2;
constexpr uint32_t KVT_PTP_BMCA_UPDATE_NONE = 3;

/* A path trace list: count identities in storage for capacity; entries is
 * NULL while capacity is 0. */
struct kvt_PtpPathTraceListS {
    uint16_t capacity;
    uint16_t count;
    kvt_PtpClockIdentityT *entries;
};

/* Alternate time offsets: five entries per clock, slot = keyField; keyField
 * 255 marks a configured slot unused. */
constexpr uint32_t KVT_PTP_ALT_TIME_OFFSET_ENTRIES = 5;
constexpr uint8_t KVT_PTP_ALT_TIME_OFFSET_UNUSED = 255;

/* Unicast grant-count limit of one negotiable message type in use, with
 * the number of active grants and the number of refusals by the limit. */
struct kvt_PtpClockUniNegGrantS {
    uint32_t limit;       /* KVT_PTP_UNI_NEG_NO_LIMIT = none */
    uint32_t count;       /* active grants of the clock */
    uint32_t deniedCount; /* requests refused because of the limit */
};

/* Manual switch target (non-revertive selection). */
struct kvt_PtpClockManualSwitchS {
    kvt_PtpPortAddressS portAddress;
    int32_t fmtIndex; /* -1 = none */
};

/* Profile clock state: what the clock's profile keeps per clock. */
struct kvt_PtpClockProfileStateS {
    kvt_PtpTimerS qlHoldOffTimer; /* G.8265.1 QL hold-off; stopped unless used */
    uint8_t advertisedClockClass; /* G.8275 profiles */
    alignas(8) uint8_t raw[64];   /* further profile data (laid out by the profile) */
};

/* Egress stamps the clock task can hold for itself: two for each stream
 * (a Sync and a Delay_Req or Pdelay message of every stream in one pass). */
constexpr uint32_t KVT_PTP_CLOCK_EGRESS_HELD = 2 * KVT_PTP_MAX_STREAMS;

/* The lock of a clock handle: made once, never deleted. */
struct kvt_PtpClockLockS {
    OsSemaIdT mutex;
    uint64_t owner; /* thread holding it, 0 none (atomic access) */
    uint32_t depth; /* its holds by that thread (written by the holder only) */
};

/* A PTP clock. Zeroed by kvt_PtpClockAlloc. The node reads handle, config,
 * mutex, msgQ, defaultDS, clockType, portList, portCount, clockListLink and
 * rxEnable. */
struct kvt_PtpClockS {
    kvt_PtpClockHandleT handle;          /* 0 */
    kvt_PtpClockCreateS config;          /* copy of the create record (taskName = the spawned task name) */
    OsSemaIdT mutex;                     /* the clock mutex (the handle lock's while bound to it) */
    uint64_t mutexOwner;                 /* a mutex of its own (not bound to a handle lock): thread holding */
    uint32_t mutexDepth;                 /* it through kvt_PtpClockMutexTake, 0 none (atomic access), and its
                                          * holds by that thread (written by the holder only) */
    kvt_PtpClockLockS *handleLock;       /* the handle lock the clock is bound to, NULL none */
    uint64_t serial;                     /* which clock made since start this is (from 1): tells a clock
                                          * from a later one at the same handle and address */
    OsMsgQIdT msgQ;                      /* the clock task's queue: msgQLength slots of 1584 bytes */
    OsTaskIdT task;                      /* the clock task */

    /* Data sets. */
    kvt_PtpDefaultDS defaultDS;          /* default data set in use; numberPorts follows the ports */
    kvt_PtpParentDS parentDS;            /* parent data set */
    kvt_PtpCurrentDsIntS currentDS;      /* current data set; zero while the source is local */
    kvt_BooleanE offsetFromMasterValid;  /* valid flags of the current data set's two times */
    kvt_BooleanE meanPathDelayValid;
    kvt_PtpTimePropertiesDS timePropertiesDS; /* time properties in use */
    uint16_t clockType;                  /* clockType in use */
    uint8_t prevClockClass;              /* previous advertised clockClass, 0 = unset */

    /* Parent data set source. */
    kvt_PtpGmSourceE gmSource;           /* 1 after configuration apply */
    kvt_PtpStreamS *gmStream;            /* source 2: the stream whose data the clock uses */
    kvt_PtpPortS *gmVirtualPort;         /* source 3: the virtual port chosen as parent */
    kvt_PtpBmcCompareDataS localCompare; /* own comparison data (with time properties), or the
                                            external / virtual-port parent's */
    kvt_PtpClockStateE clockState;       /* the state the last audit chose */

    const kvt_PtpProfileInfoS *profileInfo; /* the profile's information record */
    kvt_PtpFmtS *fmt;                    /* foreign master table of config.maxForeignRecords records */

    /* Ports. */
    kvt_DListS portList;                 /* the clock's ports, linked through kvt_PtpPortS::clockLink */
    uint32_t portCount;
    kvt_DListS clockListLink;            /* link in the node's clock list */
    uint32_t rxEnable;                   /* 1 while packets and control commands are routed to msgQ */

    /* Unicast negotiation. */
    kvt_PtpClockUniNegGrantS uniNegGrant[KVT_PTP_UNI_NEG_GRANT_NUM]; /* Announce, Sync, Delay_Resp, Pdelay_Resp */
    kvt_BooleanE stackInitialRequest;    /* stack the initial unicast requests */

    /* BMCA. */
    uint32_t bmcaFlags;                  /* KVT_PTP_BMCA_FLAG_* bits; 63 after configuration apply */
    kvt_BooleanE fmtUpdateRequest;       /* the foreign master table's update request */
    kvt_PtpClockManualSwitchS manualSwitch;

    /* Path trace: the list in use and the one used while the parent is external. */
    kvt_PtpPathTraceListS pathTraceList;
    kvt_PtpPathTraceListS extPathTraceList;

    /* Alternate time offsets: the configured entries this clock announces as
     * grandmaster, and the entries learned from the grandmaster whose
     * identity is kept with them. */
    kvt_PtpAltTimeOffsetS altTimeOffset[KVT_PTP_ALT_TIME_OFFSET_ENTRIES];
    kvt_PtpAltTimeOffsetLearnedS altTimeOffsetLearned[KVT_PTP_ALT_TIME_OFFSET_ENTRIES];
    kvt_PtpClockIdentityT altTimeOffsetLearnedGm;
    kvt_BooleanE altTimeOffsetLearnedGmValid;

    /* Handlers of the profiles' TLVs (set at post-create, before messages flow). */
    kvt_PtpTlvCustomRegistryS customTlv;

    /* Clock timers. */
    kvt_PtpTimerS oncePerSecTimer;       /* "ONCE_PER_SEC" */
    kvt_PtpTimerS bmcaUpdateTimer;       /* "BMCA_UPDT" */

    kvt_PtpClockProfileStateS profileState;

    /* Clock task bookkeeping (diagnostics and the hardware-timer tick). */
    const char *taskMsgName;             /* the task message being handled */
    const char *lastRxMsgName;           /* the last received PTP message type */
    const char *changeReason;            /* what last changed the parent data set or a parameter */
    OsTimeS lastHwTick;                  /* monotonic time of the last HWTIMER_TICK */
    kvt_BooleanE lastHwTickValid;
    kvt_BooleanE timeTraceEnable;        /* once-per-second clock time trace */
    uint32_t taskStopping;               /* set by the task stop (atomically): the task drops what
                                          * precedes QUIT instead of waiting for the clock mutex */

    /* Egress stamps that the clock task hands itself while it serves a
     * task message (a transmit whose stamp the host reads at once): held
     * here in order and registered right after that message, not queued
     * behind everything else in the clock's queue, whose slots they would
     * fill when many streams send in one pass. Only the clock task touches
     * them, with the clock mutex held. */
    kvt_PtpTxTsRecordS egressHeld[KVT_PTP_CLOCK_EGRESS_HELD];
    uint32_t egressHeldFirst;
    uint32_t egressHeldCount;
};

/* ---- Create and delete ------------------------------------------------------------ */

/* Creates the clock from a checked copy of the record; *pClockHandle = 0.
 * Any failure leaves no clock behind and touches no object that existed
 * before the call. The profile's post-create hook and event 2 run with the
 * clock mutex held. */
kvt_StatusE kvt_PtpClockCreate(kvt_PtpClockCreateS *pClockCreate, kvt_PtpClockHandleT *pClockHandle);

/* Deletes the clock with its ports and streams. NULL record: {forceDelete
 * TRUE, fireEvent FALSE}. No clock: KVT_OK. KVT_PARAMETER_INVALID for a handle other than
 * 0; KVT_NOT_ALLOWED when forceDelete is FALSE and ports remain. */
kvt_StatusE kvt_PtpClockDelete(kvt_PtpClockHandleT clockHandle, kvt_PtpClockDeleteS *pClockDelete);

/* The delete sequence, clock mutex held; *ppClock becomes NULL when the
 * clock has been freed, and the caller's hold of the lock is given back
 * then. */
kvt_StatusE kvt_PtpClockDeleteInternal(kvt_PtpClockS **ppClock, const kvt_PtpClockDeleteS *pClockDelete);

/* Zeroed clock object (NULL on failure) and its release (foreign master
 * table, path trace lists, object). */
kvt_PtpClockS *kvt_PtpClockAlloc(void);
void kvt_PtpClockFree(kvt_PtpClockS *pClock);

/* ---- Lookup, mutex, queue, task ---------------------------------------------------- */

/* Handle not 0 or no clock: KVT_PARAMETER_INVALID; NULL out: KVT_INVALID_POINTER.
 * The pointer is only good while the clock lock is held (see above). */
kvt_StatusE kvt_PtpClockDataGet(kvt_PtpClockHandleT clockHandle, kvt_PtpClockS **ppClock);

/* Takes the lock of the handle and hands out its clock, held until
 * kvt_PtpClockMutexGive. Statuses and traces as kvt_PtpClockDataGet's
 * (KVT_PARAMETER_INVALID for a bad handle or no clock, also for a clock
 * deleted while the caller waited); KVT_MUTEX_TAKE_FAILED when the lock
 * cannot be taken. */
kvt_StatusE kvt_PtpClockLock(kvt_PtpClockHandleT clockHandle, kvt_PtpClockS **ppClock);
/* The same without a trace when there is no clock (the engine's own tasks
 * and lookups that try each handle). */
kvt_StatusE kvt_PtpClockLockIfAny(kvt_PtpClockHandleT clockHandle, kvt_PtpClockS **ppClock);

/* Takes the clock mutex, or counts one more hold of the thread that holds it.
 * pClock must be good (see kvt_PtpClockDataGet). */
kvt_StatusE kvt_PtpClockMutexTake(kvt_PtpClockS *pClock);                      /* KVT_MUTEX_TAKE_FAILED */
/* The same with a time-out in ticks and no trace: KVT_TIMEOUT when the
 * mutex stayed taken, KVT_MUTEX_TAKE_FAILED without a clock or mutex. */
kvt_StatusE kvt_PtpClockMutexTakeT(kvt_PtpClockS *pClock, int timeoutTicks);
kvt_StatusE kvt_PtpClockMutexGive(kvt_PtpClockS *pClock, kvt_StatusE status);  /* KVT_MUTEX_GIVE_FAILED / status */
/* Binds the clock to the handle lock (made at the first call):
 * KVT_MUTEX_CREATE_FAILED when it cannot be made. */
kvt_StatusE kvt_PtpClockMutexCreate(kvt_PtpClockS *pClock);
/* Unbinds the clock from its lock; a hold of the caller stays until it is
 * given back (kvt_PtpClockDeleteInternal gives it once the clock is freed).
 * A mutex of the clock's own is deleted: KVT_MUTEX_DELETE_FAILED. */
kvt_StatusE kvt_PtpClockMutexDelete(kvt_PtpClockS *pClock);

/* Binds, once, the lookups that the profile dispatch needs of the engine's
 * objects, so that the create-record defaults of ports and streams can be
 * filled before any clock exists; the node create calls it (the first clock
 * create binds them with the clock deletion of the forced node shutdown). */
void kvt_PtpClockProfileOpsBind(void);

/* The lookups that the profile dispatch needs of the engine's objects, as
 * the first clock create binds them. */
kvt_PtpProfileObjectOpsS kvt_PtpClockProfileOpsGet(void);

/* Resolves the handle under the clock lock (kvt_PtpClockLock), runs
 * fn(clock) and gives the lock back with fn's status. */
template <class Fn>
kvt_StatusE kvt_PtpClockWithMutex(kvt_PtpClockHandleT clockHandle, Fn fn)
{
    kvt_PtpClockS *clock = nullptr;
    const kvt_StatusE status = kvt_PtpClockLock(clockHandle, &clock);
    if (status != KVT_OK)
        return status;
    return kvt_PtpClockMutexGive(clock, fn(clock));
}

kvt_StatusE kvt_PtpClockMsgQCreate(kvt_PtpClockS *pClock);                     /* KVT_PARAMETER_INVALID, KVT_MSGQ_CREATE_FAILED */
kvt_StatusE kvt_PtpClockMsgQDelete(kvt_PtpClockS *pClock);                     /* KVT_MSGQ_DELETE_FAILED */
/* Sends to the clock's queue waiting 1 tick: KVT_MSGQ_INVALID without queue; KVT_MSGQ_SEND_FAILED (and
 * "*^" on stderr) when the send fails. */
kvt_StatusE kvt_PtpClockMsgQSend(kvt_PtpClockS *pClock, const void *pMsg, uint32_t length);
/* Sends to a given queue (a routing entry) with a given wait: KVT_MSGQ_INVALID, KVT_MSGQ_SEND_FAILED. */
kvt_StatusE kvt_PtpClockMsgQSendTo(OsMsgQIdT msgQ, const void *pMsg, uint32_t length, int timeoutTicks);
/* Receives one message into a buffer of one task message slot (1584
 * bytes), waiting forever. */
kvt_StatusE kvt_PtpClockMsgQReceive(kvt_PtpClockS *pClock, void *pBuffer);

/* Spawns the clock task "<taskName><handle>kvt" (cut to 23 characters and
 * written back into config.taskName). KVT_TASK_CREATE_FAILED. */
kvt_StatusE kvt_PtpClockTaskStart(kvt_PtpClockS *pClock);
/* QUIT handshake (best effort: a full queue does not stop it), then the
 * task is deleted. The send status, or KVT_TASK_DELETE_FAILED when the delete fails. */
kvt_StatusE kvt_PtpClockTaskStop(kvt_PtpClockS *pClock);

/* With the node mutex held (given back here): receive-enable flag and the
 * routing entries of the clock, its ports and their streams. */
kvt_StatusE kvt_PtpClockMsgRoutingSet(kvt_PtpClockS *pClock, uint32_t rxEnable, uint32_t ctrlEnable);

kvt_StatusE kvt_PtpClockRxEnable(kvt_PtpClockHandleT clockHandle, kvt_BooleanE enabled);
kvt_StatusE kvt_PtpClockExtDataGet(kvt_PtpClockHandleT clockHandle, void **ppExtData);
kvt_StatusE kvt_PtpClockExtDataSet(kvt_PtpClockHandleT clockHandle, void *pExtData);
kvt_StatusE kvt_PtpClockEventCallbackSet(kvt_PtpClockHandleT clockHandle, kvt_PtpEventFnT eventCallback);
kvt_StatusE kvt_PtpClockHwCmdFnSet(kvt_PtpClockHandleT clockHandle, kvt_PtpHwCmdFnT hwCmdFn);

/* ---- Clock timers (clock mutex held) ------------------------------------------------- */

kvt_StatusE kvt_PtpClockTimersConfig(kvt_PtpClockS *pClock);
void kvt_PtpClockTimerOncePerSec(kvt_PtpTimerS *pTimer);
void kvt_PtpClockTimerBmcaUpdate(kvt_PtpTimerS *pTimer);

/* The period kvt_PtpClockTimersConfig gives BMCA_UPDT under trigger 0:
 * log2 seconds of the smallest Announce interval of the clock's ports (3
 * when no port or candidate, or when it would be above 31). */
int32_t kvt_PtpClockBmcaUpdateLog2Interval(const kvt_PtpClockS *pClock);

/* ---- Queries (clock mutex held) --------------------------------------------------------- */

kvt_BooleanE kvt_PtpClockStreamStateExists(const kvt_PtpClockS *pClock, uint32_t streamState);
kvt_BooleanE kvt_PtpClockHasSlaveStream(const kvt_PtpClockS *pClock);
kvt_BooleanE kvt_PtpClockIsGrandmaster(const kvt_PtpClockS *pClock);

#endif
