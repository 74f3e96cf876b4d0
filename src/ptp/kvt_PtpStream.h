/* PTP streams: the create record, the stream object, stream creation and
 * deletion, registration in the node's stream table, time-stamp rings.
 *
 * A stream is one PTP conversation of a port with one far end: the
 * multicast stream of a port, a unicast stream to or from one peer, or the
 * peer-delay stream of a peer-to-peer port. The application creates streams
 * with kvt_PtpStreamCreate; the engine creates further ones through
 * kvt_PtpStreamCreateInternal (unicast grants, unicast master table, the
 * receive path).
 *
 * Locks: create and delete run under the clock mutex; registration and
 * deregistration take the node mutex inside it. kvt_PtpStreamDataGet takes
 * no lock; callers take the clock mutex before touching the stream. */
#ifndef KVT_PTP_STREAM_H
#define KVT_PTP_STREAM_H

#include <cstdint>

#include "kvt_DList.h"
#include "kvt_OsTime.h"
#include "kvt_PtpAnnc.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpStreamTimer.h"
#include "kvt_PtpTimer.h"
#include "kvt_PtpTlv.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

/* ---- Values ---------------------------------------------------------------------- */

typedef uint32_t kvt_PtpStreamModeE;
enum : kvt_PtpStreamModeE {
    KVT_PTP_STREAM_MODE_USE_BMC = 0,
    KVT_PTP_STREAM_MODE_SLAVE_ONLY = 1,
    KVT_PTP_STREAM_MODE_MASTER_ONLY = 2,
};

/* The stream's copy of the IEEE 1588 port state. */
typedef uint32_t kvt_PtpStreamStateE;
enum : kvt_PtpStreamStateE {
    KVT_PTP_STREAM_STATE_INITIALIZING = 0,
    KVT_PTP_STREAM_STATE_IDLE = 1,
    KVT_PTP_STREAM_STATE_PASSIVE = 2,
    KVT_PTP_STREAM_STATE_LISTENING = 3,
    KVT_PTP_STREAM_STATE_PRE_MASTER = 4,
    KVT_PTP_STREAM_STATE_UNCALIBRATED = 5,
    KVT_PTP_STREAM_STATE_MASTER = 6,
    KVT_PTP_STREAM_STATE_SLAVE = 7,
    KVT_PTP_STREAM_STATE_INVALID = 8,
};

/* createFlags bits */
constexpr uint32_t KVT_PTP_STREAM_CREATE_FLAG_EVENT = 0x01;          /* event 5 at create */
constexpr uint32_t KVT_PTP_STREAM_CREATE_FLAG_SYNC_DROP_REM = 0x02;  /* SYNC_PPS dropRemainder */
constexpr uint32_t KVT_PTP_STREAM_CREATE_FLAG_DELAY_DROP_REM = 0x04; /* DELAY_PPS dropRemainder */
constexpr uint32_t KVT_PTP_STREAM_CREATE_FLAG_PDELAY_DROP_REM = 0x08; /* PDELAY_PPS dropRemainder */
constexpr uint32_t KVT_PTP_STREAM_CREATE_FLAG_SYNC_RX = 0x10;        /* run SYNC_RX, follow the far end's Sync interval */

constexpr uint32_t KVT_PTP_STREAM_HANDLE_MAX = KVT_PTP_MAX_STREAMS - 1;

/* ---- Create record ---------------------------------------------------------------- */

/* Profile-specific block of four 32-bit words (G.8275: localPriority and
 * masterOnly; C37.238: required, append, version, networkTimeInaccuracyMax). */
constexpr uint32_t KVT_PTP_STREAM_PROFILE_DATA_WORDS = 4;
union kvt_PtpStreamProfileDataU {
    uint32_t word[KVT_PTP_STREAM_PROFILE_DATA_WORDS];
    uint8_t raw[KVT_PTP_STREAM_PROFILE_DATA_WORDS * 4];
};

struct kvt_PtpStreamBestEffortS {
    kvt_BooleanE enabled; /* FALSE */
    int8_t intervalMax;   /* 127 for Sync, Pdelay_Resp, Delay_Resp, Announce; 0 others */
};

struct kvt_PtpStreamRetryS {
    uint32_t retries;     /* 0xFFFFFFFF = for ever */
    uint32_t lockoutSec;  /* 0 */
};

/* Per-stream overrides of fields of sent messages: 20 ids, one enable flag
 * and one value each. */
typedef uint32_t kvt_PtpStreamEgressOverrideIdE;
enum : kvt_PtpStreamEgressOverrideIdE {
    KVT_PTP_STREAM_OVR_TRANSPORT_SPECIFIC = 0,
    KVT_PTP_STREAM_OVR_DOMAIN = 1,
    KVT_PTP_STREAM_OVR_UTC_OFFSET_VALID = 2,
    KVT_PTP_STREAM_OVR_TIME_TRACEABLE = 3,
    KVT_PTP_STREAM_OVR_FREQUENCY_TRACEABLE = 4,
    KVT_PTP_STREAM_OVR_SYNC_UNCERTAIN = 5,
    KVT_PTP_STREAM_OVR_CORRECTION_FIELD = 6,
    KVT_PTP_STREAM_OVR_SOURCE_PORT_ID = 7,
    KVT_PTP_STREAM_OVR_ORIGIN_TIMESTAMP = 8,
    KVT_PTP_STREAM_OVR_CURRENT_UTC_OFFSET = 9,
    KVT_PTP_STREAM_OVR_PRIORITY1 = 10,
    KVT_PTP_STREAM_OVR_GM_CLOCK_CLASS = 11,
    KVT_PTP_STREAM_OVR_GM_CLOCK_ACCURACY = 12,
    KVT_PTP_STREAM_OVR_OFFSET_VARIANCE = 13,
    KVT_PTP_STREAM_OVR_PRIORITY2 = 14,
    KVT_PTP_STREAM_OVR_GM_CLOCK_ID = 15,
    KVT_PTP_STREAM_OVR_STEPS_REMOVED = 16,
    KVT_PTP_STREAM_OVR_TIME_SOURCE = 17,
    KVT_PTP_STREAM_OVR_MINOR_VERSION_PTP = 18,
    KVT_PTP_STREAM_OVR_MINOR_SDO_ID = 19,
    KVT_PTP_STREAM_EGRESS_OVERRIDE_NUM = 20,
};

struct kvt_PtpStreamEgressOverrideS {
    uint32_t enable[KVT_PTP_STREAM_EGRESS_OVERRIDE_NUM];
    uint8_t transportSpecific;
    uint8_t domainNumber;
    kvt_BooleanE currentUtcOffsetValid;
    kvt_BooleanE timeTraceable;
    kvt_BooleanE frequencyTraceable;
    kvt_BooleanE synchronizationUncertain;
    kvt_TimeIntervalT correctionField;
    kvt_PtpPortIdentityS sourcePortIdentity;
    kvt_TimeStampS originTimestamp;
    int16_t currentUtcOffset;
    uint8_t priority1;
    uint8_t clockClass;
    uint32_t clockAccuracy;
    uint16_t offsetScaledLogVariance;
    uint8_t priority2;
    kvt_PtpClockIdentityT grandmasterIdentity;
    uint16_t stepsRemoved;
    uint32_t timeSource;
    uint8_t minorVersionPTP;
    uint16_t minorSdoId;
};

constexpr uint32_t KVT_PTP_NUM_EVENT_MSG_TYPES = 4;

struct kvt_PtpStreamCreateS {
    uint32_t portHandle;                 /* 0 */
    kvt_PtpPortAddressS destAddr;        /* zero; checked unless MASTER_ONLY */
    kvt_PtpStreamModeE mode;             /* USE_BMC */
    kvt_BooleanE unicast;                /* FALSE */
    int8_t logAnnounceInterval;          /* 1 */
    uint8_t announceReceiptTimeout;      /* 3 */
    int8_t logSyncInterval;              /* 0 */
    int8_t logMinDelayReqInterval;       /* 0 */
    int8_t logMinPdelayReqInterval;      /* 0 */
    uint8_t syncReceiptTimeout;          /* 0 */
    kvt_BooleanE timeRequired;           /* FALSE */
    kvt_TimeIntervalT ingressDelay;      /* 0 */
    kvt_TimeIntervalT egressDelay;       /* 0 */
    kvt_PtpStreamProfileDataU profileData;
    uint32_t contractDuration;           /* 300 s */
    kvt_BooleanE monitorTiming;          /* FALSE */
    kvt_BooleanE monitorTimingMulticastMaster; /* FALSE */
    int32_t renewalWindow;               /* -1 = derive at create */
    kvt_PtpStreamBestEffortS bestEffort[KVT_PTP_NUM_MSG_TYPES];
    kvt_PtpStreamRetryS retryDenial;     /* {0xFFFFFFFF, 0} */
    kvt_PtpStreamRetryS retryTimeout;    /* {0xFFFFFFFF, 0} */
    uint16_t eventMsgExtension[KVT_PTP_NUM_EVENT_MSG_TYPES]; /* 0 */
    uint16_t eventTlvPadLength[KVT_PTP_NUM_EVENT_MSG_TYPES]; /* 0 */
    uint8_t maxClockClass;               /* 0 = no limit */
    uint16_t numTsRecords;               /* 32; a power of two, at least 1 */
    uint16_t numTwoStepRecords;          /* 32; a power of two, at least 1 */
    uint8_t ingressClockClass;           /* 0 = none */
    uint8_t egressClockClass;            /* 0 = none */
    kvt_PtpStreamEgressOverrideS egressOverride; /* all off */
    uint32_t keepAlive;                  /* 60 s */
    uint8_t uncalibratedIntervals;       /* 0 */
    kvt_BooleanE lockRequired;           /* FALSE */
    void *extData;                       /* NULL; never dereferenced */
    int32_t requestedHandle;             /* -1 = first free */
    uint32_t createFlags;                /* KVT_PTP_STREAM_CREATE_FLAG_* */
    uint16_t sequenceId[KVT_PTP_NUM_MSG_TYPES]; /* next sequenceId per type; 4..7 forced 0 */
    kvt_BooleanE altTimeOffsetTlvRequired;
    kvt_BooleanE altTimeOffsetTlvAppend;
    kvt_BooleanE tlvAppend;
    kvt_BooleanE tlvProcess;
};

/* Library defaults of the create record. */
constexpr int8_t KVT_PTP_STREAM_DEFAULT_LOG_ANNOUNCE_INTERVAL = 1;
constexpr uint8_t KVT_PTP_STREAM_DEFAULT_ANNOUNCE_RECEIPT_TIMEOUT = 3;
constexpr uint32_t KVT_PTP_STREAM_DEFAULT_CONTRACT_DURATION = 300;
constexpr uint16_t KVT_PTP_STREAM_DEFAULT_NUM_TS_RECORDS = 32;
constexpr uint32_t KVT_PTP_STREAM_DEFAULT_KEEP_ALIVE = 60;

/* ---- Time-stamp records ------------------------------------------------------------- */

/* flags of a time-stamp record */
constexpr uint8_t KVT_PTP_TS_FLAG_EGRESS = 0x02;
constexpr uint8_t KVT_PTP_TS_FLAG_INGRESS = 0x04;
constexpr uint8_t KVT_PTP_TS_FLAG_PEER = 0x08;
constexpr uint8_t KVT_PTP_TS_FLAG_COMPLETE = 0x10;

struct kvt_PtpTsRecordS {
    uint8_t flags;
    uint8_t required;
    uint32_t messageType;
    uint16_t sequenceId;
    kvt_PtpPortIdentityS sourcePortIdentity;
    kvt_TimeStampS egress;
    kvt_TimeStampS ingress;
    kvt_TimeIntervalT correction;
    kvt_TimeStampS t2;
    kvt_TimeStampS t3;
    kvt_TimeStampS t3Corrected;
};

struct kvt_PtpTwoStepRecordS {
    uint8_t flags;
    uint16_t sequenceId;
    kvt_TimeStampS preciseOriginTimestamp;
    kvt_TimeStampS syncRxTimestamp;
    kvt_TimeIntervalT correction;
    kvt_PtpPortIdentityS sourcePortIdentity;
};

/* Rings of records indexed by sequenceId AND mask; the four record rings
 * are per event messageType 0..3. */
struct kvt_PtpStreamTsRingsS {
    kvt_PtpTsRecordS *record[KVT_PTP_NUM_EVENT_MSG_TYPES];
    uint16_t lastIndex[KVT_PTP_NUM_EVENT_MSG_TYPES];
    uint16_t indexMask;            /* numTsRecords - 1 */
    uint16_t numRecords;           /* numTsRecords */
    kvt_PtpTwoStepRecordS *twoStep;
    uint16_t twoStepIndexMask;     /* numTwoStepRecords - 1 */
    uint16_t numTwoStep;           /* numTwoStepRecords */
};

/* ---- Stream object ---------------------------------------------------------------------- */

constexpr uint32_t KVT_PTP_STREAM_STATE_HISTORY_LEN = 20;

struct kvt_PtpStreamStateHistoryS {
    uint32_t prevState;
    uint32_t newState;
    OsTimeS time;               /* monotonic */
    const char *reason;
    const char *taskMsgName;
    const char *rxMsgName;
};

/* The current data set. */
struct kvt_PtpStreamCurrentDS {
    kvt_TimeIntervalT offsetFromMaster;
    kvt_TimeIntervalT meanPathDelay;
    kvt_TimeIntervalT masterToSlaveDelay;
    kvt_TimeIntervalT slaveToMasterDelay;
    kvt_BooleanE offsetFromMasterValid;
    kvt_BooleanE meanPathDelayValid;
    kvt_BooleanE masterToSlaveDelayValid;
    kvt_BooleanE slaveToMasterDelayValid;
    uint16_t stepsRemoved;
};

/* Per messageType: intervals and receive sequence tracking. */
struct kvt_PtpStreamMsgIntervalS {
    int8_t current;   /* learned (Sync, Announce) or in use (Delay_Req, Pdelay_Req); 127 = none */
    int8_t reported;  /* last value an interval change was reported for; 127 = none */
    uint16_t lastRxSequenceId;
    kvt_BooleanE lastRxSequenceIdValid;
};

/* Request accounting of one RX contract: denials and unanswered requests
 * that lead to the master's lock-out (kvt_PtpUniNeg). */
struct kvt_PtpUniNegRequestCountersS {
    uint8_t denialsRemaining;
    kvt_BooleanE denialsExhausted;
    kvt_BooleanE lockedOutBeforeDenial;
    uint32_t totalGrantsDenied;
    uint8_t timeoutsRemaining;
    kvt_BooleanE timeoutsExhausted;
    kvt_BooleanE lockedOutBeforeTimeout;
    uint32_t totalTimeouts;
    kvt_BooleanE deniedSinceLastRequest;
};

/* One unicast contract of the stream, per direction and contract index:
 * RX the requesting (slave) side, TX the granting (master) side. */
struct kvt_PtpStreamContractS {
    uint32_t state;              /* 0 IDLE (kvt_PtpContractRxStateE / kvt_PtpContractTxStateE) */
    int8_t logInterval;          /* granted log2 period */
    uint32_t durationSec;        /* granted duration */
    uint32_t secondsRemaining;   /* 0 = no running contract */
    kvt_BooleanE required;       /* RX: the stream needs the contract now */
    int8_t requestedPeriod;      /* logInterMessagePeriod asked for (RX) or asked of us (TX) */
    uint32_t requestedDuration;  /* durationField asked for, seconds */
    uint32_t renewalSecs;        /* RX: renew when remaining is at or below this */
    uint16_t cancelRetries;      /* CANCEL messages still to send */
    kvt_BooleanE renewNow;       /* RX: renew with the other services at the next evaluation */
    kvt_PtpUniNegRequestCountersS counters; /* RX */
};

struct kvt_PtpStreamUnicastS {
    kvt_PtpStreamContractS rx[KVT_PTP_NUM_CONTRACT_TYPES]; /* by contract index */
    kvt_PtpStreamContractS tx[KVT_PTP_NUM_CONTRACT_TYPES];
    uint32_t lockoutSecRemaining;                 /* master lock-out */
    uint32_t totalLockouts;
    kvt_BooleanE allServices;                     /* next request sends all TLVs in one message */
    uint8_t bestEffortRetry[KVT_PTP_NUM_MSG_TYPES]; /* per messageType */
    kvt_PtpPortIdentityS peerPortIdentity;        /* sender of the last Signaling message */
    kvt_BooleanE peerPortIdentityValid;
    kvt_BooleanE createdByNegotiation;            /* made for a requester by the grant decision */
};

struct kvt_PtpStreamMsgCountsS {
    uint32_t rx;
    uint32_t accepted;
    uint32_t lost;
    uint32_t tx;
};

struct kvt_PtpStreamCountersS {
    kvt_PtpStreamMsgCountsS msg[KVT_PTP_NUM_MSG_TYPES];
    uint32_t anncTlvIngress;
    uint32_t anncTlvIngressPropagated;
    uint32_t anncTlvEgress;
    uint32_t anncTlvEgressPropagated;
    uint32_t anncRequiredTlvRefused;  /* Announces without a TLV the stream requires */
    uint32_t anncRequiredTlvLineTick; /* osTickGet() of the last console line about them */
};

/* Time-stamp logging of a stream. */
typedef void (*kvt_PtpTsLogFnT)(kvt_PtpStreamHandleT streamHandle, const kvt_PtpTsRecordS *pRecord);

constexpr uint32_t KVT_PTP_STREAM_LAST_TX_BYTES = 64;

struct kvt_PtpStreamS {
    kvt_PtpStreamHandleT handle;
    kvt_PtpStreamCreateS config;               /* copy of the create record; live settings */
    uint32_t operState;                        /* operating state for the diagnostics */
    kvt_PtpStreamStateE state;                 /* INITIALIZING at create */
    kvt_PtpStreamStateHistoryS stateHistory[KVT_PTP_STREAM_STATE_HISTORY_LEN];
    uint8_t stateHistoryIndex;
    uint32_t stateChangeCount;
    uint32_t reportedOperState;                /* last value sent with event 7 */
    kvt_BooleanE uncalibratedElapsed;          /* set by the UNCALIB timer */
    kvt_BooleanE fmtQualified;                 /* owns a qualified foreign master record (kvt_PtpFmtCountsReset) */
    kvt_PtpPortS *port;                        /* the owning port */
    kvt_PtpParentDS farEndData;                /* the far end for the best-master comparison */
    kvt_PtpPortIdentityS farEndPortIdentity;   /* learned from Announce */
    kvt_PtpAnncFarEndS anncFarEnd;             /* what the last used Announce told */
    kvt_PtpStreamCurrentDS currentDS;
    kvt_TimeIntervalT peerMeanPathDelay;       /* cleared on an end-to-end port */
    kvt_PtpStreamMsgIntervalS msgInterval[KVT_PTP_NUM_MSG_TYPES];
    kvt_PtpTimerS timers[MAX_TIMER_SIZE];
    kvt_PtpStreamUnicastS unicastData;
    kvt_PtpStreamTsRingsS ts;
    kvt_PtpStreamCountersS counters;           /* anncTlvIngressPropagated: TLVs queued for propagation */
    uint32_t tlvNotProcessed;                  /* appended TLVs the stream did not process */
    kvt_PtpTlvPropagateQueueS anncTlvQueue;    /* TLVs from the parent for the next Announce */
    uint32_t windowRxCount[KVT_PTP_NUM_MSG_TYPES]; /* receive counts of the current 8 s window */
    uint32_t keepAliveCountdown;               /* from keepAlive */
    int32_t tsLogDurationSec;                  /* seconds of time-stamp logging left; 0 = off */
    kvt_PtpTsLogFnT tsLogCallback;
    void *umtEntry;                            /* unicast master table entry that owns the stream, or NULL */
    kvt_DListS portLink;                       /* membership in the port's stream list */
    kvt_PtpV2MsgS lastRxMsg[KVT_PTP_NUM_MSG_TYPES];  /* last received message per type */
    uint8_t lastTxMsg[KVT_PTP_NUM_MSG_TYPES][KVT_PTP_STREAM_LAST_TX_BYTES]; /* first bytes of the last sent */
};

/* The stream object under its other name. */
typedef kvt_PtpStreamS kvt_ClockStreamS;

/* ---- Delete record and event records -------------------------------------------------- */

struct kvt_PtpStreamDeleteS {
    uint16_t sequenceId[KVT_PTP_NUM_MSG_TYPES]; /* out: the stream's sequence counters */
    kvt_BooleanE fireEvent;                     /* FALSE: TRUE raises event 6 */
};

constexpr uint32_t KVT_PTP_STREAM_CREATOR_DATA_LEN = 8;

/* Event 5. */
struct kvt_PtpEventStreamCreateS {
    uint32_t clockHandle;
    uint32_t portHandle;
    void *hwContext;
    void *portExtData;
    kvt_PtpPortAddressS localAddr;
    uint32_t streamHandle;
    kvt_PtpStreamCreateS *pStreamConfig;  /* writable copy; only createFlags bits 1-3 and sequenceId are taken back */
    uint8_t creatorData[KVT_PTP_STREAM_CREATOR_DATA_LEN];
};

/* Event 6. */
struct kvt_PtpEventStreamDeleteS {
    uint32_t streamHandle;
    uint32_t clockHandle;
    void *extData;
    kvt_PtpStreamCreateS streamConfig;
};

/* ---- Operations ----------------------------------------------------------------------------- */

/* The library defaults (the whole record cleared first); a profile's
 * defaults come on top through kvt_PtpProfileStreamStructInit. KVT_INVALID_POINTER for NULL. */
kvt_StatusE kvt_PtpStreamCreateStructInit(kvt_PtpStreamCreateS *pStreamCreate);

/* Creates a stream on the record's port. A refusal leaves nothing
 * registered and does not write *pStreamHandle; a stream whose profile
 * post-create hook fails is deleted again. */
kvt_StatusE kvt_PtpStreamCreate(kvt_PtpStreamCreateS *pStreamCreate, kvt_PtpStreamHandleT *pStreamHandle);

/* The create itself, clock mutex held. creatorData: 8 bytes or NULL. */
kvt_StatusE kvt_PtpStreamCreateInternal(kvt_PtpStreamCreateS *pStreamCreate, kvt_PtpPortS *pPort,
                                        const uint8_t *creatorData, kvt_PtpStreamS **ppStream);

/* Checks (and profile-adjusts) a create record for a port. */
kvt_StatusE kvt_PtpStreamCreateCheck(kvt_PtpStreamCreateS *pStreamCreate, kvt_PtpPortS *pPort);

kvt_StatusE kvt_PtpStreamDeleteStructInit(kvt_PtpStreamDeleteS *pStreamDelete);

/* NULL record: event 6 is raised; with a record only when fireEvent. An
 * empty slot answers KVT_OK. */
kvt_StatusE kvt_PtpStreamDelete(kvt_PtpStreamHandleT streamHandle, kvt_PtpStreamDeleteS *pStreamDelete);

/* The delete itself, clock mutex held. */
kvt_StatusE kvt_PtpStreamDeleteInternal(kvt_PtpStreamS *pStream, kvt_PtpStreamDeleteS *pStreamDelete);

/* The stream of a handle (no lock). KVT_INVALID_POINTER NULL out; KVT_PARAMETER_INVALID for a handle above
 * 127 or an empty slot (*ppStream = NULL). */
kvt_StatusE kvt_PtpStreamDataGet(kvt_PtpStreamHandleT streamHandle, kvt_PtpStreamS **ppStream);

/* The stream's counters: groups 0..13 by message type {received,
 * accepted, lost, transmitted}, group 14 the Announce TLV counts {ingress,
 * egress, ingress propagated, egress propagated}; read under the clock
 * mutex. 2003 NULL out, 2002 no stream. */
constexpr uint32_t KVT_PTP_STREAM_COUNTER_GROUPS = KVT_PTP_NUM_MSG_TYPES + 1;
kvt_StatusE kvt_PtpStreamCountersGet(kvt_PtpStreamHandleT streamHandle,
                                     kvt_PtpStreamMsgCountsS groups[KVT_PTP_STREAM_COUNTER_GROUPS]);
/* Zeroes the stream's counters under the clock mutex; 2002 for no stream. */
/* Announces refused for lacking a TLV the stream requires (the alternate
 * time offset TLV, a power profile's own TLV). */
kvt_StatusE kvt_PtpStreamAnncRequiredTlvRefusedGet(kvt_PtpStreamHandleT streamHandle, uint32_t *count);
kvt_StatusE kvt_PtpStreamCountersClear(kvt_PtpStreamHandleT streamHandle);
/* Binds the application's data to a stream (its create record's extData),
 * under the clock mutex; the engine hands it back in the stream's event
 * records and transmit records. 2002 for a handle above 127 or no stream. */
kvt_StatusE kvt_PtpStreamExtDataSet(kvt_PtpStreamHandleT streamHandle, void *pExtData);

/* The stream of a handle with its clock's mutex taken (give it with
 * kvt_PtpClockMutexGive(stream->port->clock, status)); the slot is read
 * again under the mutex. KVT_PARAMETER_INVALID above 127, KVT_TABLE_ENTRY_NOT_FOUND for an
 * empty slot (no trace), or the mutex take's failure. */
kvt_StatusE kvt_PtpStreamLockByHandle(kvt_PtpStreamHandleT streamHandle, kvt_PtpStreamS **ppStream);

/* Registration in the node's stream table (node mutex inside) and in the
 * port's stream list. */
kvt_StatusE kvt_PtpNodeStreamAttach(kvt_PtpPortS *pPort, kvt_PtpStreamS *pStream);
kvt_StatusE kvt_PtpNodeStreamDetach(kvt_PtpPortS *pPort, kvt_PtpStreamS *pStream);

/* Allocation of the zeroed object with its time-stamp rings, and release. */
kvt_StatusE kvt_PtpStreamStructAlloc(const kvt_PtpStreamCreateS *pStreamCreate, kvt_PtpStreamS **ppStream);
kvt_StatusE kvt_PtpStreamStructFree(kvt_PtpStreamS **ppStream);

/* Event 5 and its answer (createFlags bits 1-3 and sequenceId taken back). */
void kvt_PtpStreamEventConfigExchange(kvt_PtpStreamS *pStream, const uint8_t *creatorData);

/* The record of a time-stamp ring: ring 0..3 by event messageType and the
 * slot of sequenceId; NULL for a ring above 3 or a stream without rings. */
kvt_PtpTsRecordS *kvt_PtpStreamTsRecordSlot(kvt_PtpStreamS *pStream, uint32_t ring, uint16_t sequenceId);
kvt_PtpTwoStepRecordS *kvt_PtpStreamTwoStepRecordSlot(kvt_PtpStreamS *pStream, uint16_t sequenceId);

/* "INITIALIZING" ... "SLAVE", "INVALID" for 8 and above. */
const char *kvt_PtpStreamStateToStr(uint32_t state);

/* The owning port (NULL for NULL): the profile dispatch lookup. */
kvt_PtpPortS *kvt_PtpStreamPortGet(const kvt_PtpStreamS *pStream);

#endif
