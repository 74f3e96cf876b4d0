/* Best-reference search, ordering, sorted list, wait-to-restore and lockout. */
#include "kvt_ExampleRefSelectBest.h"

#include <algorithm>
#include <utility>

#include "kvt_ExampleRefSelectDb.h"
#include "kvt_ExampleRefSelectOps.h"
#include "kvt_ExampleRefSelectQueue.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

namespace {

// Chooses the reference to follow from a fixed-size table, and also sorts that table, runs the
// wait-to-restore timers and applies operator settings to single entries. Table, configuration and
// state are shared, and one lock guards them: exampleRefSelectFindBest,
// exampleRefSelectBestServersGet and the setters take it, while the per-algorithm searches and the
// sort take none and rely on their caller holding it. Searching and sorting use the same
// comparisons, in which a result below zero means that the second entry is better. Timers feed
// back into the choice through wtrActive, which the telecom algorithm reads.
constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_APP_PTP;

using Lock = exampleRefSelectLock;

// An entry is free only when both ids are -1; one with just a clock or just a stream counts as
// occupied.
bool isFree(const exampleRefSelectDbEntryS &e)
{
    return e.clockId == -1 && e.streamId == -1;
}

bool isDefaultAlg(uint32_t alg)
{
    return alg == EXAMPLE_REF_SELECT_BMC_DEFAULT || alg == EXAMPLE_REF_SELECT_BMC_DEFAULT_ALT;
}

/* Eligibility by algorithm (a free entry never is). */
bool eligible(const exampleRefSelectDbEntryS &e, uint32_t alg)
{
    if (isFree(e) || e.lockout == 1 || e.ptpDataValid == 0) {
        return false;
    }
    // Only the telecom algorithm holds an entry back while its wait-to-restore runs; the other
    // searches don't look at the timer.
    return alg != EXAMPLE_REF_SELECT_BMC_TELECOM || e.wtrActive != 1;
}

int32_t compareDefault(const exampleRefSelectDbEntryS &a, const exampleRefSelectDbEntryS &b)
{
    return kvt_PtpV2BmcDataSetCompare(&a.bmcData, &b.bmcData);
}
// The result also depends on the configured revertiveEn, so the same two entries may rank
// differently after that setting changes.
int32_t compareTelecom(const exampleRefSelectDbEntryS &a, const exampleRefSelectDbEntryS &b)
{
    return exampleRefSelectOps()->g8265p1Compare(&a.g8265p1Data, &b.g8265p1Data,
                                                 exampleRefSelectConfigLocked()->revertiveEn);
}
int32_t compareG8275(const exampleRefSelectDbEntryS &a, const exampleRefSelectDbEntryS &b)
{
    return exampleRefSelectOps()->g8275Compare(&a.g8275Data, &b.g8275Data);
}

// Hands out a copy, so the caller can go on using the entry after the lock is released. A search
// that found nothing passes -1, which ends in KVT_TABLE_ENTRY_NOT_FOUND with *pIndex at -1 and
// *pEntry untouched.
kvt_StatusE result(int32_t bestIndex, int32_t *pIndex, exampleRefSelectDbEntryS *pEntry)
{
    *pIndex = bestIndex;
    const exampleRefSelectDbEntryS *best = exampleRefSelectDbEntryAt(bestIndex);
    if (best == nullptr) {
        *pIndex = -1;
        return KVT_TABLE_ENTRY_NOT_FOUND;
    }
    *pEntry = *best;
    return KVT_OK;
}

/* The plain walk of the default and G.8275 searches: the first eligible
 * entry, replaced only by one that compares better; ties keep the lower index. */
kvt_StatusE plainSearch(uint32_t alg, int32_t (*compare)(const exampleRefSelectDbEntryS &, const exampleRefSelectDbEntryS &),
                        int32_t *pIndex, exampleRefSelectDbEntryS *pEntry)
{
    if (pIndex == nullptr || pEntry == nullptr) {
        return KVT_INVALID_POINTER;
    }
    int32_t best = -1;
    for (int32_t i = 0; i < static_cast<int32_t>(EXAMPLE_REF_SELECT_DB_ENTRIES); i++) {
        const exampleRefSelectDbEntryS &e = *exampleRefSelectDbEntryAt(i);
        if (!eligible(e, alg)) {
            continue;
        }
        // The test for best < 0 must come first, because there is no entry to compare with until
        // one is chosen. If entries 2, 5 and 7 are eligible, 5 beats 2 and 7 ties with 5, the
        // answer is 5.
        if (best < 0 || compare(*exampleRefSelectDbEntryAt(best), e) < 0) {
            best = i;
        }
    }
    return result(best, pIndex, pEntry);
}

// Applies no eligibility test, so a forced reference is returned even when it is locked out or has
// no valid PTP data. When the connection is unknown, neither output is written.
kvt_StatusE lookUpConnection(int32_t connectionId, int32_t *pIndex, exampleRefSelectDbEntryS *pEntry)
{
    int32_t index = -1;
    if (exampleRefSelectDbEntryFindByConnId(connectionId, &index) != KVT_OK) {
        return KVT_TABLE_ENTRY_NOT_FOUND;
    }
    return result(index, pIndex, pEntry);
}

} /* namespace */

// Two null pointers are equal, one null is not. The class is part of the identity, so the same
// stream with a changed class counts as a different reference.
bool exampleRefSelectDbEntryEqual(const exampleRefSelectDbEntryS *a, const exampleRefSelectDbEntryS *b)
{
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return a->connectionId == b->connectionId && a->clockId == b->clockId && a->streamId == b->streamId &&
           exampleRefSelectEntryClass(a) == exampleRefSelectEntryClass(b);
}

// Serves both default algorithm codes; passing the first one is enough, since eligibility only
// treats the telecom code differently.
kvt_StatusE exampleRefSelectBmcDefault(int32_t *pIndex, exampleRefSelectDbEntryS *pEntry)
{
    return plainSearch(EXAMPLE_REF_SELECT_BMC_DEFAULT, compareDefault, pIndex, pEntry);
}

kvt_StatusE exampleRefSelectBmcG8275(int32_t *pIndex, exampleRefSelectDbEntryS *pEntry)
{
    return plainSearch(EXAMPLE_REF_SELECT_BMC_G8275, compareG8275, pIndex, pEntry);
}

// Walks the table like plainSearch, but what happens to a better entry depends on the ordinary
// master check. With the check true, the better entry wins outright; otherwise it wins only if it
// carries a stream.
kvt_StatusE exampleRefSelectBmcTelecom(int32_t *pIndex, exampleRefSelectDbEntryS *pEntry)
{
    if (pIndex == nullptr || pEntry == nullptr) {
        return KVT_INVALID_POINTER;
    }
    const bool ordinaryMaster = exampleRefSelectOps()->ordinaryMasterCheck(0) == 1;
    uint32_t bestQlClass = 9999;
    int32_t best = -1;
    for (int32_t i = 0; i < static_cast<int32_t>(EXAMPLE_REF_SELECT_DB_ENTRIES); i++) {
        const exampleRefSelectDbEntryS &e = *exampleRefSelectDbEntryAt(i);
        if (!eligible(e, EXAMPLE_REF_SELECT_BMC_TELECOM)) {
            continue;
        }
        if (best < 0) {
            best = i;
            continue;
        }
        // A tie keeps the earlier entry, as in the plain walk.
        if (compareTelecom(*exampleRefSelectDbEntryAt(best), e) >= 0) {
            continue;
        }
        if (ordinaryMaster) {
            best = i;
        } else {
            // bestQlClass goes only to the trace below and has no part in the choice.
            bestQlClass = std::min<uint32_t>(bestQlClass, exampleRefSelectEntryClass(&e));
            // An entry without a stream can still be chosen as the first eligible one, but it
            // can't displace another. If entry 0 has a stream and entry 1 is better but has none,
            // entry 0 stays, and entry 2 is then compared with entry 0.
            if (e.streamId != -1) {
                best = i;
            }
        }
    }
    if (best >= 0) {
        const exampleRefSelectDbEntryS &chosen = *exampleRefSelectDbEntryAt(best);
        kvt_TraceLog(MOD, 2, "%s(): bestQlClass=%d protoQlClass=%d currentAciMode=%d serverId=%d ntWkClkIface=%d",
                     reinterpret_cast<kvt_WordT>("exampleRefSelectBmcTelecom"), bestQlClass,
                     exampleRefSelectEntryClass(&chosen), 0, chosen.connectionId,
                     exampleRefSelectState()->selectedNtwkClock.ifaceId);
    }
    return result(best, pIndex, pEntry);
}

kvt_StatusE exampleRefSelectBmcCustom(int32_t *pIndex)
{
    kvt_TraceLog(MOD, 1, "exampleRefSelectBmcCustom: NOT Provided");
    if (pIndex != nullptr) {
        *pIndex = -1;
    }
    return KVT_TABLE_ENTRY_NOT_FOUND;
}

// Passes only when hwAlgParam is set and both queries about the server succeed.
// exampleRefSelectFindBest turns any failure here into KVT_TABLE_ENTRY_NOT_FOUND.
kvt_StatusE exampleRefSelectCheckManualRefEligibility(int32_t serverId)
{
    const kvt_WordT name = reinterpret_cast<kvt_WordT>("exampleRefSelectCheckManualRefEligibility");
    kvt_TraceLog(MOD, 2, "%s(): Entering", name);
    void *device = exampleRefSelectConfigLocked()->hwAlgParam;
    if (device == nullptr) {
        kvt_TraceLog(MOD, 1, "%s(): hwAlgParam is NULL", name);
        return KVT_PARAMETER_INVALID;
    }
    const auto server = static_cast<uint16_t>(serverId);
    uint32_t valid = 0;
    if (exampleRefSelectOps()->pkrServerClkStreamValid(device, server, &valid) != KVT_OK) {
        kvt_TraceLog(MOD, 1, "%s(): No Valid TimeStamps available for server (%d)", name, serverId);
        return KVT_PARAMETER_INVALID;
    }
    if (exampleRefSelectOps()->pkrServerStatusFlagsGet(device, server) != KVT_OK) {
        kvt_TraceLog(MOD, 1, "%s(): Error retrieving server status Flags (%d)", name, serverId);
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

// Decides in a fixed order: the forced reference, then the manual one, then the configured
// algorithm. An id of -1 means that the setting is not in use.
kvt_StatusE exampleRefSelectFindBest(int32_t *pIndex, exampleRefSelectDbEntryS *pEntry)
{
    if (pIndex == nullptr || pEntry == nullptr) {
        return KVT_INVALID_POINTER;
    }
    // Held until the function returns, so configuration and table can't change between the choice
    // and the copy made by result().
    Lock lock;
    if (lock.status != KVT_OK) {
        return lock.status;
    }
    const exampleRefSelectConfigS &config = *exampleRefSelectConfigLocked();
    kvt_TraceLog(MOD, 2, "exampleRefSelectFindBest: BMC Algorithm (%d); Manual:Forced Selection (%d:%d)",
                 config.bmcAlg, config.manualRefId, config.forcedRefId);
    // Forced wins over manual: with forcedRefId 7 and manualRefId 3, only connection 7 is looked
    // up.
    if (config.forcedRefId != -1) {
        return lookUpConnection(config.forcedRefId, pIndex, pEntry);
    }
    if (config.manualRefId != -1) {
        int32_t index = -1;
        // The table is searched first, so the server queries are skipped for an unknown
        // connection. A manual reference that fails either test gives no result; the algorithm is
        // not tried in its place.
        if (exampleRefSelectDbEntryFindByConnId(config.manualRefId, &index) != KVT_OK ||
            exampleRefSelectCheckManualRefEligibility(config.manualRefId) != KVT_OK) {
            return KVT_TABLE_ENTRY_NOT_FOUND;
        }
        return result(index, pIndex, pEntry);
    }
    switch (config.bmcAlg) {
    case EXAMPLE_REF_SELECT_BMC_DEFAULT:
    case EXAMPLE_REF_SELECT_BMC_DEFAULT_ALT:
        return exampleRefSelectBmcDefault(pIndex, pEntry);
    case EXAMPLE_REF_SELECT_BMC_TELECOM:
        return exampleRefSelectBmcTelecom(pIndex, pEntry);
    case EXAMPLE_REF_SELECT_BMC_G8275:
        return exampleRefSelectBmcG8275(pIndex, pEntry);
    case EXAMPLE_REF_SELECT_BMC_CUSTOM:
        return exampleRefSelectBmcCustom(pIndex);
    default:
        kvt_TraceLog(MOD, 1, "exampleRefSelectFindBest: BMC Algorithm (%d) Unknown", config.bmcAlg);
        return KVT_DATA_ERROR;
    }
}

kvt_StatusE exampleRefSelectExecuteBmca(exampleRefSelectDbEntryS *pEntry)
{
    if (pEntry == nullptr) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectExecuteBmca: bestEntry Input NULL");
        return KVT_INVALID_POINTER;
    }
    // The index is dropped and only the copy is returned. A position in the table holds only until
    // the next sort moves the entries.
    int32_t index = -1;
    return exampleRefSelectFindBest(&index, pEntry);
}

/* ---- Ordering ----------------------------------------------------------------------- */

void exampleRefSelectTableSwapEntries(exampleRefSelectDbEntryS *a, exampleRefSelectDbEntryS *b)
{
    if (a != nullptr && b != nullptr) {
        // Whole entries change places, including lockout and timer fields, so an index or pointer
        // into the table may refer to another reference afterwards.
        std::swap(*a, *b);
    }
}

// Puts the better entry first and returns 1 if it had to swap, which exampleRefSelectTableSort
// counts to see when it is done. Equal entries stay as they are; swapping them would keep the sort
// from finishing early.
uint32_t exampleRefSelectTableOrderTwoEntries(uint32_t algorithm, exampleRefSelectDbEntryS *pFirst,
                                              exampleRefSelectDbEntryS *pSecond)
{
    if (pFirst == nullptr || pSecond == nullptr) {
        return 0;
    }
    bool swap = false;
    switch (algorithm) {
    case EXAMPLE_REF_SELECT_BMC_DEFAULT:
    case EXAMPLE_REF_SELECT_BMC_DEFAULT_ALT:
        swap = compareDefault(*pFirst, *pSecond) < 0;
        break;
    case EXAMPLE_REF_SELECT_BMC_TELECOM: {
        auto available = [](const exampleRefSelectDbEntryS &e) {
            return e.lockout != 1 && e.wtrActive != 1 && e.ptpDataValid != 0;
        };
        const bool first = available(*pFirst);
        const bool second = available(*pSecond);
        // Availability outranks the comparison. If only the second entry is available they swap,
        // if only the first is they stay, and compareTelecom decides when both or neither are.
        swap = first != second ? second : compareTelecom(*pFirst, *pSecond) < 0;
        break;
    }
    case EXAMPLE_REF_SELECT_BMC_G8275:
        swap = compareG8275(*pFirst, *pSecond) < 0;
        break;
    default:
        kvt_TraceLog(MOD, 1, "exampleRefSelectTableOrderTwoEntries: BMC Algorithm (%d) Unknown", algorithm);
        break;
    }
    if (swap) {
        exampleRefSelectTableSwapEntries(pFirst, pSecond);
    }
    return swap ? 1 : 0;
}

// Bubble sort that carries the best entry to the front and leaves free entries at the end. The
// caller must hold the lock, since entries move in place.
kvt_StatusE exampleRefSelectTableSort(void)
{
    const exampleRefSelectConfigS &config = *exampleRefSelectConfigLocked();
    kvt_TraceLog(MOD, 2, "exampleRefSelectTableSort: BMC Algorithm (%d); Manual Selection (%d)", config.bmcAlg,
                 config.forcedRefId);
    constexpr int32_t last = static_cast<int32_t>(EXAMPLE_REF_SELECT_DB_ENTRIES) - 1;
    for (int32_t pass = 0; pass < last; pass++) {
        uint32_t swaps = 0;
        // Runs from the end towards the front, so pass 0 settles position 0, pass 1 position 1 and
        // so on; settled positions are not visited again.
        for (int32_t c = last; c > pass; c--) {
            exampleRefSelectDbEntryS *before = exampleRefSelectDbEntryAt(c - 1);
            exampleRefSelectDbEntryS *after = exampleRefSelectDbEntryAt(c);
            // A free slot moves back without any comparison, as its data means nothing. From A,
            // free, B the first step gives A, B, free, and the next one compares A with B.
            if (isFree(*before) && !isFree(*after)) {
                exampleRefSelectTableSwapEntries(before, after);
                swaps++;
            } else if (!isFree(*before) && !isFree(*after)) {
                swaps += exampleRefSelectTableOrderTwoEntries(config.bmcAlg, before, after);
            }
        }
        if (swaps == 0) {
            break;
        }
    }
    // The forced reference is only looked up, not moved to the front. If it is missing the call
    // fails, although the table has already been reordered.
    if (config.forcedRefId != -1) {
        int32_t index = -1;
        if (exampleRefSelectDbEntryFindByConnId(config.forcedRefId, &index) != KVT_OK) {
            kvt_TraceLog(MOD, 1, "exampleRefSelectTableSort: BMC Algorithm (%d); Forced Selection (%d) not found",
                         config.bmcAlg, config.forcedRefId);
            return KVT_TABLE_ENTRY_NOT_FOUND;
        }
        kvt_TraceLog(MOD, 3, "exampleRefSelectTableSort: BMC Algorithm (%d); Forced Selection (%d)", config.bmcAlg,
                     config.forcedRefId);
    }
    return KVT_OK;
}

// *pCount is the capacity of pEntries on entry and the number copied on return. The call reorders
// the shared table itself, not just the copies.
kvt_StatusE exampleRefSelectBestServersGet(uint32_t *pCount, exampleRefSelectDbEntryS *pEntries)
{
    if (pCount == nullptr || pEntries == nullptr) {
        kvt_TraceAlways("exampleRefSelectBestServersGet: Input NULL POINTER (%p;%p)", reinterpret_cast<kvt_WordT>(pCount),
                        reinterpret_cast<kvt_WordT>(pEntries));
        return KVT_INVALID_POINTER;
    }
    // Saved before the count is cleared, so that every later failure returns with a count of 0.
    const uint32_t requested = *pCount;
    *pCount = 0;
    Lock lock;
    if (lock.status != KVT_OK) {
        return lock.status;
    }
    const exampleRefSelectConfigS &config = *exampleRefSelectConfigLocked();
    kvt_TraceLog(MOD, 2, "exampleRefSelectBestServersGet: BMC Algorithm (%d); Manual Selection (%d)", config.bmcAlg,
                 config.forcedRefId);
    const kvt_StatusE sorted = exampleRefSelectTableSort();
    if (sorted != KVT_OK) {
        return sorted;
    }
    const uint32_t limit = std::min(requested, EXAMPLE_REF_SELECT_DB_ENTRIES);
    uint32_t copied = 0;
    for (; copied < limit; copied++) {
        const exampleRefSelectDbEntryS &e = *exampleRefSelectDbEntryAt(static_cast<int32_t>(copied));
        // The sort has put free entries last, so the first one ends the list. With three occupied
        // entries, a request for 10 returns 3. Locked-out entries are occupied and are copied too.
        if (isFree(e)) {
            break;
        }
        pEntries[copied] = e;
    }
    *pCount = copied;
    kvt_TraceLog(MOD, 2, "exampleRefSelectBestServersGet: Requested (%d); Actual (%d)", requested, copied);
    return KVT_OK;
}

/* ---- Wait-to-restore ---------------------------------------------------------------- */

void exampleRefSelectWtrUpdate(void)
{
    Lock lock;
    if (lock.status != KVT_OK) {
        return;
    }
    exampleRefSelectStateS &state = *exampleRefSelectState();
    const uint32_t alg = exampleRefSelectConfigLocked()->bmcAlg;
    // Rebuilt from scratch on each call, so a timer that has ended or been cancelled no longer
    // holds the minimum down.
    state.wtrMinTicks = EXAMPLE_REF_SELECT_NO_TICKS;
    for (int32_t i = 0; i < static_cast<int32_t>(EXAMPLE_REF_SELECT_DB_ENTRIES); i++) {
        exampleRefSelectDbEntryS &e = *exampleRefSelectDbEntryAt(i);
        if (e.clockId == -1 || e.entryType != EXAMPLE_REF_SELECT_ENTRY_STREAM) {
            continue;
        }
        // A wait of 0 seconds or a default algorithm cancels a timer that is already running.
        if (e.wtrSec == 0 || isDefaultAlg(alg)) {
            e.wtrActive = 0;
            e.wtrRemainingTicks = EXAMPLE_REF_SELECT_NO_TICKS;
            continue;
        }
        if (e.wtrActive != 1) {
            continue;
        }
        const uint32_t wtrTicks = e.wtrSec * EXAMPLE_REF_SELECT_TICKS_PER_SEC;
        const uint32_t now = exampleRefSelectOps()->tickGet();
        // Unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFFF0 and
        // a current tick of 0x10 give 32 expired ticks.
        const uint32_t expired = now - e.wtrStartTick;
        kvt_TraceLog(MOD, 3, "WTR UPDATE: StartTick(%d); CurrentTick(%d); ExpiredTicks(%d); WtrTicks(%d)",
                     e.wtrStartTick, now, expired, wtrTicks);
        if (expired < wtrTicks) {
            // At least 1, because expired is below wtrTicks. With a start of 1000, a wait of 500
            // and a current tick of 1200, 300 ticks remain.
            e.wtrRemainingTicks = e.wtrStartTick + wtrTicks - now;
            state.wtrMinTicks = std::min(state.wtrMinTicks, e.wtrRemainingTicks);
            kvt_TraceLog(MOD, 3, "WTR UPDATE: RemainingTicks (%d)", e.wtrRemainingTicks);
        } else {
            kvt_TraceLog(MOD, 2, "WTR UPDATE: Timer expired for server (%d).", e.connectionId);
            // From here on the telecom search may choose the entry again, provided it is not
            // locked out and its data is valid.
            e.wtrActive = 0;
            e.wtrRemainingTicks = EXAMPLE_REF_SELECT_NO_TICKS;
        }
    }
    if (state.wtrMinTicks == 0) {
        state.wtrMinTicks = 1;
    }
}

// Starts the wait on the reference that has just been left, so that the telecom algorithm doesn't
// return to it at once. Nothing happens when the best reference is unchanged, or when the previous
// one was no stream or had no wait set. The caller must hold the lock.
void exampleRefSelectWtrActivateLocked(const exampleRefSelectDbEntryS *pPrevious, const exampleRefSelectDbEntryS *pNew)
{
    if (pPrevious == nullptr || pNew == nullptr || isDefaultAlg(exampleRefSelectConfigLocked()->bmcAlg)) {
        return;
    }
    if (pPrevious->clockId == -1 || pPrevious->entryType != EXAMPLE_REF_SELECT_ENTRY_STREAM ||
        pPrevious->wtrSec == 0 || exampleRefSelectDbEntryEqual(pPrevious, pNew)) {
        return;
    }
    int32_t index = -1;
    // The previous best is a copy, and its entry may have moved or gone since, so it is found
    // again by stream and clock id. If it is gone, no timer starts.
    if (exampleRefSelectDbEntryFindByProtocolId(pPrevious->streamId, pPrevious->clockId, &index) != KVT_OK) {
        return;
    }
    exampleRefSelectDbEntryS &e = *exampleRefSelectDbEntryAt(index);
    kvt_TraceLog(MOD, 2, "WTR UPDATE: Timer ACTIVATED for server (%d).", e.connectionId);
    e.wtrActive = 1;
    // A timer that was already running starts over from the current tick.
    e.wtrStartTick = exampleRefSelectOps()->tickGet();
    /* The entry's own setting: the previous best is a copy that may be older. */
    e.wtrRemainingTicks = std::max<uint32_t>(e.wtrSec * EXAMPLE_REF_SELECT_TICKS_PER_SEC, 1);
    exampleRefSelectStateS &state = *exampleRefSelectState();
    // Can only lower the minimum, so a shorter wait already running elsewhere stays in force.
    state.wtrMinTicks = std::min(state.wtrMinTicks, e.wtrRemainingTicks);
}

// For callers that don't hold the lock; those that do use the Locked form. If the lock can't be
// had, no timer starts and the caller isn't told.
void exampleRefSelectWtrActivate(const exampleRefSelectDbEntryS *pPrevious, const exampleRefSelectDbEntryS *pNew)
{
    Lock lock;
    if (lock.status == KVT_OK) {
        exampleRefSelectWtrActivateLocked(pPrevious, pNew);
    }
}

/* ---- Operator settings --------------------------------------------------------------- */

namespace {

// Common path of the operator setters: finds the entry by connection id, lets write change it
// under the lock, then wakes the application so that the change takes effect.
template <typename Write>
kvt_StatusE entrySetting(int32_t connectionId, Write write)
{
    {
        // The inner block releases the lock before the wake-up call. An unknown connection returns
        // from inside it, without a wake-up.
        Lock lock;
        if (lock.status != KVT_OK) {
            return lock.status;
        }
        int32_t index = -1;
        const kvt_StatusE found = exampleRefSelectDbEntryFindByConnId(connectionId, &index);
        if (found != KVT_OK) {
            return found;
        }
        write(*exampleRefSelectDbEntryAt(index));
    }
    // The new value is already stored at this point, so a failed wake-up is reported but doesn't
    // undo it.
    return exampleRefSelectAppWakeUp();
}

} /* namespace */

kvt_StatusE exampleRefSelectEntryLockoutSet(int32_t connectionId, uint32_t lockout)
{
    // Limited to 0 and 1 because the searches test for exactly 1; any other value would be stored
    // but wouldn't lock the entry out.
    if (lockout > 1) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectEntryLockoutSet: lockout (%d) Unknown", lockout);
        return KVT_PARAMETER_INVALID;
    }
    return entrySetting(connectionId, [lockout](exampleRefSelectDbEntryS &e) { e.lockout = lockout; });
}

kvt_StatusE exampleRefSelectEntryWtrSet(int32_t connectionId, uint32_t seconds)
{
    if (seconds > EXAMPLE_REF_SELECT_MAX_WTR_SEC) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectEntryWtrSet: WTR value (%d) > MAX (%d)", seconds,
                     EXAMPLE_REF_SELECT_MAX_WTR_SEC);
        return KVT_PARAMETER_INVALID;
    }
    // Also affects a running timer, since exampleRefSelectWtrUpdate reads wtrSec each time and
    // keeps the old start. Cutting 300 seconds to 60 after 100 have passed ends the wait at the
    // next update.
    return entrySetting(connectionId, [seconds](exampleRefSelectDbEntryS &e) { e.wtrSec = seconds; });
}
