/* Best-reference search of reference selection: which protocol database
 * entry should be the reference under the configured best-master algorithm
 * (IEEE 1588 default, G.8265.1 telecom with local priority, G.8275
 * alternate), a forced or manual connection overriding it; the pairwise
 * ordering and the sorted list the host asks for; the wait-to-restore
 * timers of streams that lost the selection; the operator's lockout and
 * wait-to-restore settings. */
#ifndef KVT_EXAMPLE_REF_SELECT_BEST_H
#define KVT_EXAMPLE_REF_SELECT_BEST_H

#include <cstdint>

#include "kvt_ExampleRefSelectTypes.h"
#include "kvt_Status.h"

kvt_StatusE exampleRefSelectFindBest(int32_t *pIndex, exampleRefSelectDbEntryS *pEntry);
kvt_StatusE exampleRefSelectExecuteBmca(exampleRefSelectDbEntryS *pEntry);
/* One algorithm's search (caller holds the mutex): 0 with the entry, or 2010. */
kvt_StatusE exampleRefSelectBmcDefault(int32_t *pIndex, exampleRefSelectDbEntryS *pEntry);
kvt_StatusE exampleRefSelectBmcTelecom(int32_t *pIndex, exampleRefSelectDbEntryS *pEntry);
kvt_StatusE exampleRefSelectBmcG8275(int32_t *pIndex, exampleRefSelectDbEntryS *pEntry);
kvt_StatusE exampleRefSelectBmcCustom(int32_t *pIndex);
kvt_StatusE exampleRefSelectCheckManualRefEligibility(int32_t serverId);

/* Two entries are the same reference. */
bool exampleRefSelectDbEntryEqual(const exampleRefSelectDbEntryS *a, const exampleRefSelectDbEntryS *b);
/* 1 when the second entry was moved before the first (swapped), else 0. */
uint32_t exampleRefSelectTableOrderTwoEntries(uint32_t algorithm, exampleRefSelectDbEntryS *pFirst,
                                              exampleRefSelectDbEntryS *pSecond);
void exampleRefSelectTableSwapEntries(exampleRefSelectDbEntryS *a, exampleRefSelectDbEntryS *b);
/* Sorts the database (caller holds the mutex). */
kvt_StatusE exampleRefSelectTableSort(void);
/* Up to *pCount entries best first; pEntries holds room for *pCount. */
kvt_StatusE exampleRefSelectBestServersGet(uint32_t *pCount, exampleRefSelectDbEntryS *pEntries);

/* Wait-to-restore: the task's per-turn update and the start of a timer for
 * the reference that loses the selection. */
void exampleRefSelectWtrUpdate(void);
void exampleRefSelectWtrActivate(const exampleRefSelectDbEntryS *pPrevious, const exampleRefSelectDbEntryS *pNew);
/* The same with the mutex already held by the caller. */
void exampleRefSelectWtrActivateLocked(const exampleRefSelectDbEntryS *pPrevious, const exampleRefSelectDbEntryS *pNew);

/* Operator settings (host threads). */
kvt_StatusE exampleRefSelectEntryLockoutSet(int32_t connectionId, uint32_t lockout);
kvt_StatusE exampleRefSelectEntryWtrSet(int32_t connectionId, uint32_t seconds);

#endif
