/* Network clocks of reference selection: the table of SyncE and BITS
 * interfaces with their configured, received and transmitted quality
 * levels, the ESMC news applied to it, the search for the best network
 * clock (honouring a forced or manual choice), the QL ESMC transmits on
 * each interface, the QL of the selected clock for the ESMC PDU thread, and
 * the task's network-clock branch that moves the DPLLs to a new source.
 * The table is guarded by the reference-selection mutex. */
#ifndef KVT_EXAMPLE_REF_SELECT_NTWK_CLOCK_H
#define KVT_EXAMPLE_REF_SELECT_NTWK_CLOCK_H

#include <cstdint>
#include <string>

#include "kvt_ExampleRefSelectTypes.h"
#include "kvt_Status.h"

void exampleRefSelectNtwkClockEntryInit(exampleRefSelectNtwkClockS *pEntry);
/* All 16 entries to their initial values (without the mutex: start and stop). */
void exampleRefSelectNtwkClockTableInit(void);
void exampleRefSelectNtwkClockTableClear(void);
/* The same under the mutex when it exists; its status. */
kvt_StatusE exampleRefSelectNtwkClockTableInitLocked(void);
/* selectedNtwkClock initialised and selectedNtwkQl 99. */
void exampleRefSelectNtwkStateInit(void);
/* Entry i, NULL outside 0..15 (caller holds the mutex). */
exampleRefSelectNtwkClockS *exampleRefSelectNtwkClockAt(int32_t index);
/* 0 with the index of the entry with that interface id; 2010 with the
 * first free index; 2007 with -1 (caller holds the mutex). */
kvt_StatusE exampleRefSelectNtwkClockEntryFind(int32_t ifaceId, int32_t *pIndex);

/* Senders. */
kvt_StatusE exampleNtwkClockAddMsgS(int32_t ifaceId, const exampleRefSelectNtwkClockAddS *pRecord);
kvt_StatusE exampleRefSelectNtwkClockUpdate(int32_t ifaceId, const exampleRefSelectNtwkClockUpdateS *pRecord);
kvt_StatusE exampleRefSelectNtwkClockDelete(int32_t ifaceId, const int32_t *pIfaceId);

/* Handler (run by the task). */
kvt_StatusE exampleHandleNtwkClock(int32_t id, uint32_t action, uint32_t size, const uint8_t *payload);

/* Searches and QL. */
kvt_StatusE exampleRefSelectNtwkClockBestGet(int32_t *pIndex, exampleRefSelectNtwkClockS *pEntry);
kvt_StatusE exampleRefSelectNtwkClockFindBest(int32_t *pIndex, exampleRefSelectNtwkClockS *pEntry);
kvt_StatusE exampleRefSelectUpdateEsmcTxQlValue(uint32_t receivedQl, int32_t ifaceId);
kvt_StatusE exampleRefSelectSelectedQlGet(uint32_t *pQl);

/* The task's network-clock branch (one turn). */
void exampleRefSelectNtwkClockBranch(void);
/* Telecom ingress clock class of the engine servers. */
kvt_StatusE OrvTelecomCleanupIngressClockClass(void);
kvt_StatusE OrvTelecomSetIngressClockClass(const exampleRefSelectNtwkClockS *pEntry);

/* Display: the text is appended to the buffer only. */
kvt_StatusE exampleRefSelectNtwkClockDisplay(uint32_t header, uint32_t unused, uint32_t selectedOnly,
                                             std::string *pBuffer);
kvt_StatusE exampleRefSelectNtwkClockTableShow(std::string *pBuffer);
/* Display name of a QL value 1..5 ("INV" otherwise). */
const char *exampleRefSelectQlName(uint32_t ql);

#endif
