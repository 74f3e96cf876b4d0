/* Unicast master table of a port: the masters the port's slave side
 * negotiates with, one entry per master address, each with the services
 * its stream requests (Announce, Sync, Delay_Resp, Pdelay_Resp), the
 * largest acceptable granted intervals, the telecom data of the telecom
 * profiles and the stream that talks to that master. Adding an entry
 * creates (or adopts) its stream; the stream's contracts then follow the
 * entry's requests (unicast negotiation).
 *
 * Also here: the per-entry parameter access of the application, the table's
 * form in the UNICAST_MASTER_TABLE management payload, the comparison of two
 * entries' master-selection data and the foreign-master qualification.
 *
 * Safety: a full table refuses an add before anything is touched; an add
 * whose stream cannot be created leaves neither entry nor stream behind; a
 * payload whose addresses run past the bytes given is refused.
 *
 * Locks: the public operations take the clock mutex; the ...Internal ones,
 * the table life and the management payload expect it held. */
#ifndef KVT_PTP_UMT_H
#define KVT_PTP_UMT_H

#include <cstdint>

#include "kvt_PtpStream.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

struct kvt_PtpPortS;

/* ---- Telecom part of an entry ---------------------------------------------------------- */

/* The telecom configuration of an entry's add record (12 bytes). */
constexpr uint32_t KVT_PTP_UMT_LOSS_TIMEOUT_NUM = 6; /* Sync, Follow_Up, Sync-or-Follow_Up, Delay_Resp,
                                                      * Pdelay_Resp, Pdelay_Resp_Follow_Up */
struct kvt_PtpTelecomUmtEntryConfigS {
    uint8_t localPriority;                               /* 255 */
    uint8_t lossTimeout[KVT_PTP_UMT_LOSS_TIMEOUT_NUM];   /* 8 s each; 0 = monitor off */
    uint32_t reserved;                                   /* 0 */
};
constexpr uint8_t KVT_PTP_UMT_DEFAULT_LOCAL_PRIORITY = 255;
constexpr uint8_t KVT_PTP_UMT_DEFAULT_LOSS_TIMEOUT = 8;

/* The telecom data of an entry: its layout belongs to the telecom profile
 * module, which binds the operations below; until it does, the data holds
 * the local priority and the loss time-outs with their countdowns. */
constexpr uint32_t KVT_PTP_UMT_TELECOM_DATA_BYTES = 128;
struct kvt_PtpUmtTelecomDefaultDataS {
    uint8_t localPriority;
    uint8_t lossTimeout[KVT_PTP_UMT_LOSS_TIMEOUT_NUM];
    uint8_t lossCountdown[KVT_PTP_UMT_LOSS_TIMEOUT_NUM];
};
union kvt_PtpTelecomUmtEntryDataU {
    kvt_PtpUmtTelecomDefaultDataS basic;
    uint8_t raw[KVT_PTP_UMT_TELECOM_DATA_BYTES];
    uint64_t align;
};

kvt_StatusE kvt_PtpTelecomUmtEntryConfigStructInit(kvt_PtpTelecomUmtEntryConfigS *pConfig);

/* ---- Entries ---------------------------------------------------------------------------- */

/* Max log intervals of an entry, by this order. */
constexpr uint32_t KVT_PTP_UMT_IVL_ANNOUNCE = 0;
constexpr uint32_t KVT_PTP_UMT_IVL_SYNC = 1;
constexpr uint32_t KVT_PTP_UMT_IVL_DELAY_RESP = 2;
constexpr uint32_t KVT_PTP_UMT_IVL_PDELAY_RESP = 3;
constexpr uint32_t KVT_PTP_UMT_IVL_NUM = 4;

struct kvt_PtpUmtEntryConfigS {
    kvt_BooleanE reqAnnc;
    kvt_BooleanE reqSync;
    kvt_BooleanE reqDelayResp;
    kvt_BooleanE reqPdelayResp;
    kvt_BooleanE reqTiming;
    int8_t maxLogInterval[KVT_PTP_UMT_IVL_NUM]; /* 127 = any */
    kvt_BooleanE bmcaAllow;
    uint32_t eventData[2];
};

/* The add record. */
struct kvt_PtpUmtEntryS {
    kvt_PtpStreamCreateS streamCreate; /* portHandle names the port; destAddr is the master's address */
    kvt_PtpUmtEntryConfigS entryConfig;
    kvt_PtpTelecomUmtEntryConfigS telecomConfig;
};

/* One table entry. */
struct kvt_PtpUmtTblEntryS {
    kvt_BooleanE inUse;
    kvt_PtpPortAddressS address;
    uint32_t streamHandle; /* KVT_PTP_STREAM_HANDLE_NONE while it has none */
    kvt_BooleanE reqAnnc;
    kvt_BooleanE reqSync;
    kvt_BooleanE reqDelayResp;
    kvt_BooleanE reqPdelayResp;
    kvt_BooleanE reqTiming;
    int8_t maxLogInterval[KVT_PTP_UMT_IVL_NUM];
    kvt_BooleanE bmcaAllow;
    uint32_t eventData[2];
    kvt_PtpTelecomUmtEntryConfigS telecomConfig;
    kvt_PtpTelecomUmtEntryDataU telecomData;
};

/* The table of a port is kvt_PtpUmtS of kvt_PtpPort.h. */

/* ---- Telecom operations ------------------------------------------------------------------
 * The telecom profile module binds these; a NULL member (or NULL table)
 * keeps the default: apply copies the local priority and the loss
 * time-outs into the basic data; a loss time-out set lowers the running
 * countdown to the new value when above it; the QL and wait-to-restore
 * answer KVT_NOT_SUPPORTED; the engine's telecom work below (loss
 * monitors, Announce data, granted intervals, Sync-or-Follow_Up reload,
 * wait-to-restore tick, status) does nothing and every entry's quality
 * qualifies. */
struct kvt_PtpUmtEntryStatusS;
struct kvt_PtpUmtTelecomOpsS {
    void (*configApply)(const kvt_PtpTelecomUmtEntryConfigS *config, kvt_PtpTelecomUmtEntryDataU *data);
    void (*localPrioritySet)(kvt_PtpTelecomUmtEntryDataU *data, uint8_t priority);
    uint8_t (*localPriorityGet)(const kvt_PtpTelecomUmtEntryDataU *data);
    void (*lossTimeoutSet)(kvt_PtpTelecomUmtEntryDataU *data, uint32_t which, uint8_t seconds);
    kvt_StatusE (*qlSsmGet)(const kvt_PtpTelecomUmtEntryDataU *data, uint8_t *ssm);
    kvt_StatusE (*wtrStart)(uint32_t streamHandle, kvt_PtpTelecomUmtEntryDataU *data, uint32_t seconds);
    /* Once a second on a G.8265.1 or G.8275.2 stream with an entry. */
    void (*ptsfCheck)(kvt_PtpStreamS *stream, kvt_PtpTelecomUmtEntryDataU *data);
    /* Every Announce used on the entry's stream. */
    void (*bmcaDataUpdate)(kvt_PtpTelecomUmtEntryDataU *data, uint8_t clockClass, uint16_t stepsRemoved);
    /* Every grant received for the entry's stream. */
    void (*msgTimeoutCheck)(kvt_PtpTelecomUmtEntryDataU *data, uint32_t messageType, int8_t logInterval,
                            const kvt_PtpTelecomUmtEntryConfigS *config);
    /* Once a second from the unicast work of the entry's stream. */
    void (*wtrTick)(uint32_t streamHandle, kvt_PtpTelecomUmtEntryDataU *data);
    /* The entry's master may be qualified (its QL allows it). */
    kvt_BooleanE (*qualityAllowed)(const kvt_PtpTelecomUmtEntryDataU *data);
    /* The telecom members of the entry's status (QL row, WTR seconds). */
    void (*statusFill)(const kvt_PtpTelecomUmtEntryDataU *data, kvt_PtpUmtEntryStatusS *status);
};
void kvt_PtpUmtTelecomOpsGet(kvt_PtpUmtTelecomOpsS *pOps);
void kvt_PtpUmtTelecomOpsSet(const kvt_PtpUmtTelecomOpsS *pOps);

/* The engine's telecom work on a stream's entry (nothing for a stream
 * without one), clock mutex held. */
void kvt_PtpUmtTelecomPtsfCheck(kvt_PtpStreamS *stream);
void kvt_PtpUmtTelecomAnncTake(kvt_PtpStreamS *stream, uint8_t clockClass, uint16_t stepsRemoved);
void kvt_PtpUmtTelecomGrantTake(kvt_PtpStreamS *stream, uint32_t messageType, int8_t logInterval);
void kvt_PtpUmtTelecomWtrTick(kvt_PtpStreamS *stream);

/* ---- Table life (port create and delete) ---------------------------------------------------- */
void kvt_PtpUmtStructInit(kvt_PtpUmtS *umt);
/* Entries already there: "Unicast master table already initialized.\r\n",
 * KVT_MULTIPLE_INIT_ATTEMPT. maxSize 0 leaves the table without entries. */
kvt_StatusE kvt_PtpUmtCreate(kvt_PtpUmtS *umt, uint16_t maxSize);
void kvt_PtpUmtDestroy(kvt_PtpUmtS *umt);
void kvt_PtpUmtItemsFree(kvt_PtpUmtS *umt);
/* KVT_OK, or "Unicast Master Table not initialized.\r\n" and KVT_NOT_INITIALISED. */
kvt_StatusE kvt_PtpUmtInitCheck(const kvt_PtpUmtS *umt);

/* ---- Entries -------------------------------------------------------------------------------- */

/* Clears the record, the stream defaults, unicast TRUE, no requests, the
 * intervals 127, bmcaAllow TRUE, the telecom defaults. */
kvt_StatusE kvt_PtpUmtEntryStructInit(kvt_PtpUmtEntryS *pEntry);

/* The public add: checks (booleans, the stream record), forces Announce
 * when timing is requested, refuses a port without unicast negotiation
 * (KVT_NOT_ALLOWED), then adds under the clock mutex. A full table
 * answers KVT_TABLE_FULL before anything changes; a failure leaves no entry
 * and no stream. *pStreamHandle (optional) = the entry's stream. */
kvt_StatusE kvt_PtpUmtEntryAdd(kvt_PtpUmtEntryS *pEntry, kvt_PtpStreamHandleT *pStreamHandle);

/* Clock mutex held. */
kvt_StatusE kvt_PtpUmtEntryAddInternal(kvt_PtpPortS *port, kvt_PtpUmtEntryS *pEntry, kvt_BooleanE createStream,
                                       kvt_PtpUmtTblEntryS **ppTableEntry);
kvt_StatusE kvt_PtpUmtEntryRemove(kvt_PtpPortS *port, kvt_PtpUmtTblEntryS *pTableEntry);
kvt_StatusE kvt_PtpUmtEntryStreamCreate(kvt_PtpPortS *port, kvt_PtpStreamCreateS *pStreamCreate,
                                        const uint32_t *eventData, kvt_PtpUmtTblEntryS *pTableEntry);
void kvt_PtpUmtServiceCheck(kvt_PtpPortS *port, kvt_PtpUmtTblEntryS *pTableEntry);
/* The first in-use entry with the address (found 1), else the first free
 * one (found 0; NULL when none is free). */
kvt_StatusE kvt_PtpUmtEntryFind(kvt_PtpUmtS *umt, const kvt_PtpPortAddressS *addr, kvt_BooleanE *found,
                                kvt_PtpUmtTblEntryS **ppTableEntry);
/* A stream being deleted drops its entry (the stream itself is the caller's
 * to delete). Clock mutex held. */
kvt_StatusE kvt_PtpUmtStreamDeleted(kvt_PtpStreamS *stream);

/* Public removes, under the clock mutex. */
kvt_StatusE kvt_PtpUmtEntryRemoveByAddr(kvt_PtpPortHandleT portHandle, const kvt_PtpPortAddressS *pPortAddr);
kvt_StatusE kvt_PtpUmtEntryAllRemove(kvt_PtpPortHandleT portHandle);

/* Searches the tables of ports 0..3 for the record's address; on a match
 * copies the entry's configuration and the stream's create record into the
 * record; handles 0xFFFFFFFF when none. Each port is read under its clock
 * mutex. */
kvt_StatusE kvt_PtpUmtEntryLookup(kvt_PtpUmtEntryS *pEntry, uint32_t *pPortHandle, uint32_t *pStreamHandle);
kvt_StatusE kvt_PtpUmtActualSizeGet(kvt_PtpPortHandleT portHandle, uint16_t *size);

/* The entry of a stream (NULL without one). */
kvt_PtpUmtTblEntryS *kvt_PtpUmtEntryOfStream(const kvt_PtpStreamS *stream);

/* ---- Parameters ------------------------------------------------------------------------------ */
typedef uint32_t kvt_PtpUmtParamE;
enum : kvt_PtpUmtParamE {
    KVT_PTP_UMT_PARAM_BMCA_ALLOW = 3,
    KVT_PTP_UMT_PARAM_MAX_INTERVAL = 10,
    KVT_PTP_UMT_PARAM_LOCAL_PRIORITY = 11,
    KVT_PTP_UMT_PARAM_SYNC_TIMEOUT = 12,
    KVT_PTP_UMT_PARAM_FOLLOW_UP_TIMEOUT = 13,
    KVT_PTP_UMT_PARAM_SYNC_OR_FOLLOW_UP_TIMEOUT = 14,
    KVT_PTP_UMT_PARAM_DELAY_RESP_TIMEOUT = 15,
    KVT_PTP_UMT_PARAM_PDELAY_RESP_TIMEOUT = 16,
    KVT_PTP_UMT_PARAM_PDELAY_FOLLOW_UP_TIMEOUT = 17,
    KVT_PTP_UMT_PARAM_QL = 19,
    KVT_PTP_UMT_PARAM_LOCKOUT_CLEAR = 20,
    KVT_PTP_UMT_PARAM_WTR_START = 21,
    KVT_PTP_UMT_PARAM_STATUS = 22,
};

struct kvt_PtpUmtMaxIntervalS {
    uint32_t messageType;
    int8_t logInterval;
};

struct kvt_PtpUmtEntryStatusS {
    uint8_t gmClockClass;
    uint8_t reserved[3];
    uint32_t reserved2;
    uint8_t qlRow[16];
    uint32_t wtrRemaining;
    uint32_t lockoutSecRemaining;
    uint32_t totalLockouts;
    kvt_PtpUniNegRequestCountersS counters[KVT_PTP_NUM_CONTRACT_TYPES];
};

kvt_StatusE kvt_PtpUmtParamAccess(kvt_PtpStreamHandleT streamHandle, kvt_PtpUmtParamE paramId, kvt_BooleanE set,
                                  void *value);
kvt_StatusE kvt_PtpUmtEntryBmcaAllowSet(kvt_PtpStreamHandleT streamHandle, kvt_BooleanE bmcaAllow);
kvt_StatusE kvt_PtpUmtEntryMaxIntervalSet(kvt_PtpStreamHandleT streamHandle, uint32_t messageType, int8_t interval);
kvt_StatusE kvt_PtpUmtEntryLocalPrioritySet(kvt_PtpStreamHandleT streamHandle, uint8_t priority);
kvt_StatusE kvt_PtpUmtEntrySyncTimeoutSet(kvt_PtpStreamHandleT streamHandle, uint8_t seconds);
kvt_StatusE kvt_PtpUmtEntryFollowUpTimeoutSet(kvt_PtpStreamHandleT streamHandle, uint8_t seconds);
kvt_StatusE kvt_PtpUmtEntrySyncOrFollowUpTimeoutSet(kvt_PtpStreamHandleT streamHandle, uint8_t seconds);
kvt_StatusE kvt_PtpUmtEntryDelayRespTimeoutSet(kvt_PtpStreamHandleT streamHandle, uint8_t seconds);
kvt_StatusE kvt_PtpUmtEntryPdelayRespTimeoutSet(kvt_PtpStreamHandleT streamHandle, uint8_t seconds);
kvt_StatusE kvt_PtpUmtEntryPdelayFollowUpTimeoutSet(kvt_PtpStreamHandleT streamHandle, uint8_t seconds);
kvt_StatusE kvt_PtpUmtEntryLockoutClear(kvt_PtpStreamHandleT streamHandle);
kvt_StatusE kvt_PtpUmtEntryWtrStart(kvt_PtpStreamHandleT streamHandle, uint32_t seconds);
kvt_StatusE kvt_PtpUmtEntryStatusGet(kvt_PtpStreamHandleT streamHandle, kvt_PtpUmtEntryStatusS *pStatus);
kvt_StatusE kvt_PtpUmtEntryNoOp(void);

/* ---- Management payload (clock mutex held) ------------------------------------------------------
 * logQueryInterval, tableSize u16, tableSize PortAddresses. Pack writes at
 * most bufLen bytes (*len 0 and the bytes cleared on failure); unpack reads
 * at most size bytes into a new table it creates (freed again on failure). */
kvt_StatusE kvt_PtpUmtTlvPack(const kvt_PtpUmtS *umt, uint8_t *buf, uint16_t bufLen, uint16_t *len);
kvt_StatusE kvt_PtpUmtTlvUnpack(const uint8_t *buf, uint16_t size, kvt_PtpUmtS *newUmt);
/* The management SET: entries whose address is not in the new table are
 * removed, new addresses added as default entries with their streams. */
kvt_StatusE kvt_PtpUmtReplace(kvt_PtpPortS *port, kvt_PtpUmtS *newUmt);
kvt_StatusE kvt_PtpUmtStreamsCreate(kvt_PtpPortS *port);

/* ---- Master selection ----------------------------------------------------------------------------- */
struct kvt_PtpG8265p1BmcaDataS {
    kvt_BooleanE ptsfMain;
    kvt_PtpClockIdentityT grandmasterIdentity;
    uint8_t clockClass;
    uint8_t localPriority;
    uint16_t stepsRemoved;
};
struct kvt_PtpUmtCmpCtlS {
    uint32_t usePriority;
    const char *reason; /* out: the deciding step */
};
/* +1 a is the better master, -1 b, 0 equal. ctl NULL: the shared control
 * record (usePriority from kvt_PtpUmtEntryCompareUsePriority). */
int kvt_PtpUmtEntryCompare(const kvt_PtpG8265p1BmcaDataS *a, const kvt_PtpG8265p1BmcaDataS *b, kvt_PtpUmtCmpCtlS *ctl);
int kvt_PtpUmtEntryCompareUsePriority(const kvt_PtpG8265p1BmcaDataS *a, const kvt_PtpG8265p1BmcaDataS *b,
                                      uint32_t usePriority);

/* TRUE for a stream without entry; FALSE when its entry's bmcaAllow is
 * FALSE; under G.8265.1 whether the entry's QL allows its master; else
 * TRUE. */
kvt_BooleanE kvt_PtpFmtEntryQualifyUmt(const kvt_PtpStreamS *stream);

#endif
