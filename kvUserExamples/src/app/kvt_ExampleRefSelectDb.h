/* Reference selection's configuration and protocol database: the picture of
 * every PTP clock and stream that can serve as a reference (16 entries with
 * the comparison records of the three best-master algorithms, PTSF flags,
 * the engine's server status, lockout and wait-to-restore), the senders that
 * queue news to "RefSelectTask" and the handlers that apply it. The start
 * and stop of reference selection are the task's (kvt_ExampleRefSelectTask.h).
 * The database and the configuration are guarded by the reference-selection
 * mutex. */
#ifndef KVT_EXAMPLE_REF_SELECT_DB_H
#define KVT_EXAMPLE_REF_SELECT_DB_H

#include <cstdint>
#include <string>

#include "kvt_ExampleRefSelectTypes.h"
#include "kvt_PtpPtsf.h"
#include "kvt_Status.h"

/* ---- Configuration and life ---- */
kvt_StatusE exampleRefSelectAppStructInit(exampleRefSelectConfigS *pConfig);
kvt_StatusE exampleRefSelectAppConfigGet(exampleRefSelectConfigS *pConfig);
kvt_StatusE exampleRefSelectConfigCheck(const exampleRefSelectConfigS *pConfig);
kvt_StatusE exampleRefSelectConfigTrace(const exampleRefSelectConfigS *pCurrent, const exampleRefSelectConfigS *pNew);
kvt_StatusE exampleRefSelectAppConfigSet(const exampleRefSelectConfigS *pConfig);
/* The current configuration itself (caller holds the mutex). */
const exampleRefSelectConfigS *exampleRefSelectConfigLocked(void);
/* Writes the network-clock ids of the current configuration (caller holds the mutex). */
void exampleRefSelectNtwkRefIdsSetLocked(int32_t forceRefId, int32_t manualRefId);

/* ---- Entries (the caller holds the mutex) ---- */
void exampleRefSelectDbEntryClear(exampleRefSelectDbEntryS *pEntry);
void exampleRefSelectDbClearLocked(void);
/* Entry i of the database, NULL outside 0..15. */
exampleRefSelectDbEntryS *exampleRefSelectDbEntryAt(int32_t index);
/* 0 with the match's index; 2010 with the first free index; 2007 with -1. */
kvt_StatusE exampleRefSelectDbEntryFindByClockId(int32_t clockId, int32_t *pIndex);
kvt_StatusE exampleRefSelectDbEntryFindByProtocolId(int32_t streamId, int32_t clockId, int32_t *pIndex);
kvt_StatusE exampleRefSelectDbEntryFindByConnId(int32_t connectionId, int32_t *pIndex);

/* ---- Host getters (take the mutex) ---- */
kvt_StatusE exampleRefSelectActiveServerGet(exampleRefSelectDbEntryS *pEntry);
kvt_StatusE GetConnIdFromProtocolId(int32_t clockId, int32_t streamId, int32_t *pConnectionId);
kvt_StatusE GetProtocolIdFromConnId(int32_t connectionId, int32_t *pClockId, int32_t *pStreamId);

/* ---- Senders (queue only, never wait) ---- */
kvt_StatusE exampleRefSelectProtocolClockUpdate(int32_t clockId, const exampleRefSelectProtocolClockS *pRecord);
kvt_StatusE exampleRefSelectProtocolClockDelete(int32_t clockId, const uint32_t *pUnused);
kvt_StatusE exampleProtocolStreamAddMsgS(int32_t streamId, const exampleRefSelectProtocolStreamAddS *pRecord);
kvt_StatusE exampleRefSelectProtocolStreamUpdate(int32_t streamId, const exampleRefSelectProtocolStreamS *pRecord);
kvt_StatusE exampleRefSelectProtocolStreamDelete(int32_t streamId, const exampleRefSelectProtocolStreamDeleteS *pRecord);
kvt_StatusE exampleRefSelectPtsfUpdate(int32_t streamHandle, const exampleRefSelectPtsfUpdateS *pRecord);
kvt_StatusE exampleAlgorithmUpdateMsgS(int32_t serverId, const exampleRefSelectAlgorithmUpdateS *pRecord);
kvt_StatusE exampleRefSelectConfigChange(void);
kvt_StatusE exampleRefSelectAppWakeUp(void);
/* The PTSF module's callback: queues the flag change. */
void exampleRefSelectPtsfChangeCallback(const kvt_PtsfCallbackDataS *pData);

/* ---- Handlers (run by the task) ---- */
kvt_StatusE exampleHandleProtocolClock(int32_t id, uint32_t action, uint32_t size, const uint8_t *payload);
kvt_StatusE exampleHandleProtocolStream(int32_t id, uint32_t action, uint32_t size, const uint8_t *payload);
kvt_StatusE exampleHandlePtsf(int32_t id, uint32_t action, uint32_t size, const uint8_t *payload);
kvt_StatusE exampleHandleAlgorithm(int32_t id, uint32_t action, uint32_t size, const uint8_t *payload);

/* ---- Display ---- */
kvt_StatusE exampleRefSelectDbTableDisplay(uint32_t header, uint32_t validOnly, uint32_t bestOnly, std::string *pBuffer);
kvt_StatusE exampleRefSelectDbTableDisplayToBuf(std::string *pBuffer);
kvt_StatusE exampleRefSelectDbTableDisplayAll(void);
kvt_StatusE exampleRefSelectDbTableDisplayBest(void);

#endif
