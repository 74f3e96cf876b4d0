/* ESMC glue of the board: starts the ESMC engine and enables it on the
 * host's network-clock interfaces, turns the engine's quality-level and
 * signal-fail news into network-clock updates for reference selection,
 * forwards transmit-QL changes and statistics requests to the engine, and
 * runs the PDU thread that hands the board's own ESMC PDU (the QL of the
 * selected reference) to the board's transmitting process once a second.
 *
 * The ESMC calls go through a table (kvt_OrvEsmcLibS) whose default is our
 * ESMC engine (kvt_OrvEsmcEngine.h); the three calls into reference
 * selection (kvt_OrvEsmcRefSelectFnS) go through another, which reference
 * selection registers (the application sits above the board). */
#ifndef KVT_ORV_TIME_SYNC_ESMC_H
#define KVT_ORV_TIME_SYNC_ESMC_H

#include <cstdint>

#include "kvt_OrvEsmcEngine.h"
#include "kvt_OrvEsmcPdu.h"
#include "kvt_OrvNtwkClock.h"
#include "kvt_OrvNtwkClockUpdate.h"
#include "kvt_Status.h"

/* The network-clock update record is reference selection's. */
static_assert(sizeof(exampleRefSelectNtwkClockUpdateS) == 32);

/* What reference selection offers the glue. Any entry may be NULL (the
 * call then fails with KVT_NOT_INITIALISED). */
struct kvt_OrvEsmcRefSelectFnS {
    /* Queues an update of the interface's network clock to the selection task. */
    kvt_StatusE (*ntwkClockUpdate)(int32_t ifaceId, const exampleRefSelectNtwkClockUpdateS *update);
    /* The QL index of the selected reference; a failure when there is none. */
    kvt_StatusE (*selectedQlGet)(uint32_t *ql);
    /* Deletes the interface's network clock, every one for -1. */
    kvt_StatusE (*ntwkClockDelete)(int32_t ifaceId);
};
/* Reference selection registers its calls here (copied; NULL forgets
 * them): it does so when the program loads, so that they are in place
 * before any thread runs. Until then every entry is NULL. */
void OrvTimeSyncEsmcRefSelectRegister(const kvt_OrvEsmcRefSelectFnS *fns);
/* Replaces reference selection's calls (copied; tests put a stand-in here);
 * NULL restores the registered ones. */
void OrvTimeSyncEsmcRefSelectSet(const kvt_OrvEsmcRefSelectFnS *fns);

/* The ESMC calls the glue makes. */
struct kvt_OrvEsmcLibS {
    int (*init)(uint32_t option, uint32_t pduIntervalSec, uint32_t sfTimeoutSec, kvt_OrvEsmcQlChangeFnT qlChange,
                kvt_OrvEsmcSfChangeFnT sfChange);
    int (*taskInit)(void);
    int (*addPort)(int32_t ifaceId, const char *usrIntfName, const char *linuxIntfName);
    int (*enable)(int32_t ifaceId, const uint8_t *macAddr, uint32_t direction, uint32_t ql);
    int (*disable)(int32_t ifaceId);
    int (*updateTxQl)(int32_t ifaceId, uint32_t ql);
    int (*statGet)(int32_t ifaceId, kvt_OrvEsmcStatS *stats);
    int (*statClear)(int32_t ifaceId);
};
/* Selects the ESMC calls (copied; every entry must be set, else
 * KVT_INVALID_POINTER); NULL selects our ESMC engine again. */
kvt_StatusE OrvTimeSyncEsmcLibSet(const kvt_OrvEsmcLibS *lib);

/* The ESMC-enabled flag (0 at start): start and stop act only when it is 1. */
void OrvTimeSyncEsmcEnabledSet(uint32_t enabled);
uint32_t OrvTimeSyncEsmcEnabledGet(void);

/* Engine task and PDU thread; returns 0. */
int OrvTimeSyncEsmcTaskStart(void);
/* Starts the PDU thread when it does not run. */
void ovSynceEsmcPduTaskStart(void);
/* Ends the PDU thread (within one turn); for the host's and tests' shutdown. */
void ovSynceEsmcPduTaskStop(void);
/* 1 while the PDU thread runs. */
uint32_t ovSynceEsmcPduTaskRunning(void);

/* One turn of the PDU thread; answers what it did. */
typedef uint32_t kvt_OrvEsmcPduTurnE;
enum : kvt_OrvEsmcPduTurnE {
    ORV_ESMC_PDU_SENT = 0,        /* the remote call succeeded */
    ORV_ESMC_PDU_SEND_FAILED = 1, /* the remote call failed */
    ORV_ESMC_PDU_NO_QL = 2,       /* reference selection named no QL */
    ORV_ESMC_PDU_QL_RANGE = 3,    /* QL 0 or above 6 */
    ORV_ESMC_PDU_QL_NOT_SENT = 4, /* QL 5 or 6: nothing to send */
    ORV_ESMC_PDU_NO_SOURCE = 5,   /* no transmitting interface to take the source MAC from */
};
kvt_OrvEsmcPduTurnE ovSynceEsmcPduTurn(void);

/* Writes the SSM code of QL 1..4 into byte 27 of the PDU template: 0, or 2
 * (template unchanged) for another index. */
int FillEsmcQlToPDU(uint32_t ql);
/* A copy of the PDU template. */
OrvEsmcPduS OrvTimeSyncEsmcPduTemplateGet(void);

/* Host entry points: 0, or 1 on a failure. */
int OrvTimeSyncEsmcStart(NtwkClockAppS *app);
int OrvTimeSyncEsmcStop(NtwkClockAppS *app);
void OrvTimeSyncEsmcDisableTx(const char *linuxIntfName);
int OrvTimeSyncEsmcInitPort(int32_t ifaceId, const char *usrIntfName, const char *linuxIntfName);
int OrvTimeSyncEsmcChangeTxQlVal(int32_t ifaceId, uint32_t ql);
int OrvTimeSyncEsmcGetstatistic(int32_t ifaceId, kvt_OrvEsmcStatS *stats);
int OrvTimeSyncEsmcClearstatistic(int32_t ifaceId);

/* The engine's callbacks. */
void OrvTimeSyncEsmcQlChangeNotify(int32_t ifaceId, uint32_t oldQl, uint32_t newQl);
void OrvTimeSyncEsmcSFChangeNotify(int32_t ifaceId, uint32_t setFlag);

#endif
