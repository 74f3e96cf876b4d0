/* The eleven timers of a stream and their callbacks.
 *
 * Every stream owns one kvt_PtpTimerS per kvt_PtpStreamTimerIdE. The stream
 * create names them "%d:%s" (stream handle, tag) and binds the callbacks;
 * the stream state evaluation starts the ones the stream needs through
 * kvt_PtpStreamTimerStart, which computes the timer's interval. The
 * callbacks run in the clock task with the clock mutex held; the start is
 * called with the clock mutex held too. */
#ifndef KVT_PTP_STREAM_TIMER_H
#define KVT_PTP_STREAM_TIMER_H

#include <cstdint>

#include "kvt_PtpTimer.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

struct kvt_PtpClockS;
struct kvt_PtpStreamS;

typedef uint32_t kvt_PtpStreamTimerIdE;
enum : kvt_PtpStreamTimerIdE {
    ANNOUNCE_RECEIPT_TIMER = 0, /* "ANNC_RX" */
    SYNC_INTERVAL_TIMER = 1,    /* "SYNC_PPS" */
    ANNOUNCE_INTERVAL_TIMER = 2, /* "ANNC_PPS" */
    QUALIFICATION_TIMER = 3,    /* "FMT_QUAL" */
    PRE_MASTER_TIMER = 4,       /* "PRE_MASTER" */
    UNCALIBRATED_TIMER = 5,     /* "UNCALIB" */
    DELAY_REQ_TIMER = 6,        /* "DELAY_PPS" */
    PEER_DELAY_REQ_TIMER = 7,   /* "PDELAY_PPS" */
    UNI_QUERY_TIMER = 8,        /* "UNI_QUERY" */
    ONE_SEC_TIMER = 9,          /* "ONE_SEC" */
    SYNC_RECEIPT_TIMER = 10,    /* "SYNC_RX" */
    MAX_TIMER_SIZE = 11,
};

/* The timer's short tag ("ANNC_RX" ...), its long name for the timer debug
 * display ("ANNOUNCE_RECEIPT_TIMER" ..., "unused" for UNI_QUERY), its
 * countNow (1: first callback at the next tick) and its callback. NULL /
 * 0 for an id above 10. */
const char *kvt_PtpStreamTimerTagGet(uint32_t timerId);
const char *kvt_PtpStreamTimerLongNameGet(uint32_t timerId);
uint32_t kvt_PtpStreamTimerCountNowGet(uint32_t timerId);
kvt_PtpTimerCallbackFnT kvt_PtpStreamTimerCallbackGet(uint32_t timerId);

/* Names the stream's eleven timers and binds their callbacks (stopped). */
void kvt_PtpStreamTimersInit(kvt_PtpStreamS *pStream);

/* Stops all eleven timers of the stream. */
void kvt_PtpStreamTimersStop(kvt_PtpStreamS *pStream);

/* The interval of the timer as the table gives it (zero: the timer does not
 * run). KVT_INVALID_POINTER for NULL, KVT_PARAMETER_INVALID for an id above 10. */
kvt_StatusE kvt_PtpStreamTimerIntervalGet(kvt_PtpStreamS *pStream, uint32_t timerId, kvt_TimeStampS *pInterval);

/* Computes the interval and starts the timer with its countNow; the
 * status of kvt_PtpTimerStart (KVT_PARAMETER_INVALID for a zero interval). An id above 10
 * is traced and refused with KVT_PARAMETER_INVALID. */
kvt_StatusE kvt_PtpStreamTimerStart(kvt_PtpStreamS *pStream, uint32_t timerId);

/* The transmit expiry: traces the count, sends nothing for 0, exactly one
 * message otherwise (with a warning above 1). */
typedef void (*kvt_PtpStreamTxSendFnT)(kvt_PtpStreamS *pStream);
void kvt_PtpStreamTimerTxSend(kvt_PtpStreamS *pStream, uint32_t messageType, uint32_t expiredCount,
                              kvt_PtpStreamTxSendFnT sendFn);

/* The stream that owns a timer of its timer array (NULL otherwise), and
 * the timer's id in that array. */
kvt_PtpStreamS *kvt_PtpStreamTimerOwnerGet(kvt_PtpTimerS *pTimer, uint32_t *pTimerId);

/* The callbacks. */
void kvt_PtpTimerAnnounceReceipt(kvt_PtpTimerS *pTimer);
void kvt_PtpTimerSyncInterval(kvt_PtpTimerS *pTimer);
void kvt_PtpTimerAnnounceInterval(kvt_PtpTimerS *pTimer);
void kvt_PtpTimerQualification(kvt_PtpTimerS *pTimer);
void kvt_PtpTimerPreMaster(kvt_PtpTimerS *pTimer);
void kvt_PtpTimerUncalibrated(kvt_PtpTimerS *pTimer);
void kvt_PtpTimerDelayReq(kvt_PtpTimerS *pTimer);
void kvt_PtpTimerPdelayReq(kvt_PtpTimerS *pTimer);
void kvt_PtpTimerUniQuery(kvt_PtpTimerS *pTimer);
void kvt_PtpTimerOneSec(kvt_PtpTimerS *pTimer);
void kvt_PtpTimerSyncReceipt(kvt_PtpTimerS *pTimer);

/* ---- Work of other modules ---------------------------------------------------------
 * What the callbacks ask of message issue, the foreign master table,
 * unicast negotiation, the stream state decisions, the once-per-second
 * checks and the profiles. The defaults are message issue, the clock's
 * foreign master table, the stream internals' checks and M1/M2/S0
 * decisions and kvt_PtpV2ToStreamState; the unicast and SMPTE entries do
 * nothing and the C37.238-2011 grandmasterID reads valid (3) until their
 * modules bind their own. */
struct kvt_PtpStreamTimerOpsS {
    void (*issueSync)(kvt_PtpStreamS *pStream);
    void (*issueAnnounce)(kvt_PtpStreamS *pStream);
    void (*issueDelayReq)(kvt_PtpStreamS *pStream);
    void (*issuePdelayReq)(kvt_PtpStreamS *pStream);
    /* The records of pStream with that sender; other streams' are left alone. */
    kvt_StatusE (*fmtDisqualifyForeignPort)(kvt_PtpClockS *pClock, kvt_PtpStreamS *pStream,
                                            const kvt_PtpPortIdentityS *pPortIdentity);
    int32_t (*fmtEntryFind)(kvt_PtpClockS *pClock, const kvt_PtpPortAddressS *pAddr); /* index or -1 */
    kvt_StatusE (*fmtEntryQualify)(kvt_PtpStreamS *pStream);
    uint32_t (*fmtEntryCount)(kvt_PtpClockS *pClock);
    kvt_BooleanE (*fmtHasBest)(kvt_PtpClockS *pClock);
    void (*stopUnicastStream)(kvt_PtpStreamS *pStream);
    void (*unicastQueryInterval)(kvt_PtpStreamS *pStream);
    void (*unicastOncePerSecond)(kvt_PtpStreamS *pStream);
    void (*oncePerSecondChecks)(kvt_PtpStreamS *pStream); /* receive rate, PTSF loss, drift */
    void (*smpteTlvSendIfGm)(kvt_PtpStreamS *pStream);
    void (*stateToM1)(kvt_PtpStreamS *pStream);
    void (*stateToM2)(kvt_PtpStreamS *pStream);
    void (*stateToS0)(kvt_PtpStreamS *pStream);
    void (*toStreamState)(kvt_PtpStreamS *pStream, uint32_t newState, const char *reason);
    uint32_t (*c37238GrandmasterIdGet)(kvt_PtpClockS *pClock);
};

/* Get copies the entries in use. Set binds the non-NULL entries of the
 * table, the others (and all of them for NULL) get their defaults. Call
 * while no clock runs timers. */
void kvt_PtpStreamTimerOpsGet(kvt_PtpStreamTimerOpsS *pOps);
void kvt_PtpStreamTimerOpsSet(const kvt_PtpStreamTimerOpsS *pOps);

#endif
