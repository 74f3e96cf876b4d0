/*
 * Keeps, for each PTP clock, a table of the foreign masters heard in Announce messages and ranks
 * them for best-master selection. An Announce enters through kvt_PtpFmtEntryUpdate, which fills or
 * adds the record for its sender and stream. kvt_PtpFmtEntryQualify then closes a counting window
 * and qualifies, disqualifies or drops records. Ordering packs the preferred master into slot 0,
 * and the candidate functions hand records on to selection. Active records stay contiguous from
 * slot 0, and code that changes them marks the table and re-orders it. The telecom profiles plug
 * in through one shared set of operations, and only kvt_PtpFmtGet and kvt_PtpFmtPathTraceDump take
 * the clock mutex themselves.
 */
#include "kvt_PtpFmt.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "kvt_LogMsgQ.h"
#include "kvt_OsMem.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpClockDs.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpShowOut.h"
#include "kvt_PtpStreamTimer.h"
#include "kvt_PtpTimer.h"
#include "kvt_PtpUtil.h"
#include "kvt_PtpWalk.h"
#include "kvt_Trace.h"

namespace {


/* flagField bits (header bytes 6-7 in host order: first octet high). */
constexpr uint16_t FLAG_LEAP61 = 0x0001;
constexpr uint16_t FLAG_LEAP59 = 0x0002;
constexpr uint16_t FLAG_UTC_VALID = 0x0004;
constexpr uint16_t FLAG_PTP_TIMESCALE = 0x0008;
constexpr uint16_t FLAG_TIME_TRACEABLE = 0x0010;
constexpr uint16_t FLAG_FREQ_TRACEABLE = 0x0020;
constexpr uint16_t FLAG_SYNC_UNCERTAIN = 0x0040;
constexpr uint16_t FLAG_ALTERNATE_MASTER = 0x0100;

// Reduces a masked flag to exactly 0 or 1, whatever its position: flags 0x0108 with mask 0x0100
// give 1, not 256.
uint32_t bit(uint16_t flags, uint16_t mask) { return (flags & mask) != 0 ? 1u : 0u; }

kvt_PtpClockS *clockOf(const kvt_PtpStreamS *stream)
{
    // A null stream, a stream without a port and a port without a clock all give null, so callers
    // need a single test.
    return (stream != nullptr && stream->port != nullptr) ? stream->port->clock : nullptr;
}

bool fmQualification(const kvt_PtpClockS *clock)
{
    // Without a clock the stricter rule applies: qualification counts as enabled, and a record
    // then needs two Announces in a window.
    return clock == nullptr || ((clock->bmcaFlags >> KVT_PTP_BMCA_FLAG_FMT_QUALIFICATION) & 1u) != 0;
}

uint32_t profileOf(const kvt_PtpFmtS *table)
{
    // A table may exist without a clock. It then reports profile value 0 instead of following a
    // null pointer.
    return table->clock != nullptr ? table->clock->config.profile : 0;
}

bool isG8265(const kvt_PtpFmtS *table)
{
    return kvt_PtpProfileIsG8265(profileOf(table));
}

bool isG8275(const kvt_PtpFmtS *table)
{
    return kvt_PtpProfileIsG8275(profileOf(table));
}

/* The table is its clock's own (not a free-standing one). */
bool ownTable(const kvt_PtpFmtS *table)
{
    // Wait-to-restore state is reached through the stream and not through the table. This test
    // keeps a second table that refers to the same clock from starting or clearing the waits of
    // the clock's real one. While kvt_PtpFmtOfClock is still building a table, the answer is
    // false, because clock->fmt is set last.
    return table->clock != nullptr && table->clock->fmt == table;
}

/* ---- Telecom operations and their defaults ---- */

int32_t sign(int32_t v)
{
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// Answering "no telecom data" switches off each wait-to-restore path here, since wtrHolds, wtrArm
// and kvt_PtpFmtWtrGate all ask this first.
kvt_BooleanE noUmtData(const kvt_PtpStreamS *) { return KVT_FALSE; }
kvt_BooleanE bmcaAllowedAlways(const kvt_PtpStreamS *) { return KVT_TRUE; }
// Positive means a is the better master, the convention umtPrefers relies on. The result is cut
// down to -1, 0 or 1.
int32_t defaultUmtCompare(const kvt_PtpClockS *, const kvt_PtpFmtRecordS *a, const kvt_PtpFmtRecordS *b)
{
    kvt_PtpBmcReasonS reason{};
    return sign(kvt_PtpV2BmcDataSetComparison(&a->data, &b->data, &reason));
}
uint8_t noTelecomPriority(const kvt_PtpStreamS *) { return 0; }
// Never fails, so with the defaults no record gives way in g8275Prefers for want of data. The
// whole union is zeroed first because compareData need not cover all of it.
kvt_StatusE defaultG8275Build(const kvt_PtpFmtRecordS *record, kvt_PtpFmtG8275DataU *out)
{
    memset(out, 0, sizeof *out);
    out->compareData = record->data;
    return KVT_OK;
}
// The sign follows the first argument: negative means a is the worse one. g8275Prefers passes the
// record in front as a.
int32_t defaultG8275Compare(const kvt_PtpFmtG8275DataU *a, const kvt_PtpFmtG8275DataU *b)
{
    kvt_PtpBmcReasonS reason{};
    return kvt_PtpV2BmcDataSetComparison(&a->compareData, &b->compareData, &reason);
}
int8_t bestIsBetter(const kvt_PtpStreamS *, const kvt_PtpStreamS *) { return 1; }
kvt_BooleanE wtrNeverActive(const kvt_PtpStreamS *) { return KVT_FALSE; }
void wtrStartNothing(kvt_PtpStreamS *, uint32_t) {}
// "Expired" means that no wait is holding the master back, so this default leaves selection open.
kvt_BooleanE wtrAlwaysExpired(const kvt_PtpStreamS *) { return KVT_TRUE; }
void wtrNothing(kvt_PtpStreamS *) {}
uint32_t wtrNoneRemaining(const kvt_PtpStreamS *) { return 0; }

// Each operation called in this code has an entry here, which is why the calls through ops carry
// no null test. A newly added operation needs a default too.
constexpr kvt_PtpFmtTelecomOpsS DEFAULT_OPS = {
    .umtDataPresent = noUmtData,
    .umtBmcaAllowed = bmcaAllowedAlways,
    .umtCompare = defaultUmtCompare,
    .telecomPriority = noTelecomPriority,
    .g8275DataBuild = defaultG8275Build,
    .g8275Compare = defaultG8275Compare,
    .g8275StreamCompare = bestIsBetter,
    .wtrActive = wtrNeverActive,
    .wtrStart = wtrStartNothing,
    .wtrExpired = wtrAlwaysExpired,
    .wtrArm = wtrNothing,
    .wtrActiveClear = wtrNothing,
    .wtrRemaining = wtrNoneRemaining,
};
// One set serves the tables of all clocks, so a replacement affects each of them from its next
// ordering or query.
kvt_PtpFmtTelecomOpsS ops = DEFAULT_OPS;

bool umtData(const kvt_PtpStreamS *stream)
{
    // A null stream counts as having no telecom data, so the wait-to-restore helpers can be handed
    // the stream of an emptied slot.
    return stream != nullptr && ops.umtDataPresent(stream) == KVT_TRUE;
}

/* The stream's unicast master entry (if any) lets its masters be chosen. */
bool bmcaAllowed(const kvt_PtpStreamS *stream)
{
    // The stream goes to the operation without a null test, so callers check it first: eligible
    // does so through qualifiedRecord, kvt_PtpFmtEntryQualify at its top.
    return ops.umtBmcaAllowed(stream) == KVT_TRUE;
}

/* A running G.8265.1 wait-to-restore keeps the stream's master out of
 * selection (no side effects, unlike kvt_PtpFmtWtrGate). */
bool wtrHolds(const kvt_PtpFmtS *table, const kvt_PtpStreamS *stream)
{
    // No wait is begun here, so for a stream whose wait was never started the answer is simply
    // what ops.wtrExpired reports. The candidate functions and the dump use this form because
    // merely looking at a record must not start its timer.
    return isG8265(table) && ownTable(table) && umtData(stream) && ops.wtrExpired(stream) != KVT_TRUE;
}

const char *identityText(const kvt_PtpPortIdentityS *id, char *buf)
{
    return kvt_PtpPortIdentityToStr(id, buf);
}

/* A qualified record with a stream. */
bool qualifiedRecord(const kvt_PtpFmtRecordS &r)
{
    // The stream is tested as well because a null stream is the mark of an empty slot.
    return r.stream != nullptr && r.qualified != 0;
}

/* A record may take part in the ordering: qualified and, for a stream of a
 * unicast master table entry, allowed by that entry. */
bool eligible(const kvt_PtpFmtRecordS &r)
{
    // The order of the two tests matters: the first guarantees the non-null stream that the second
    // hands on.
    return qualifiedRecord(r) && bmcaAllowed(r.stream);
}

// The traces name the public ordering function, since the comparison below runs on its behalf.
constexpr const char *ORDER_FN = "kvt_PtpTelecomFmtEntriesOrder";

/* G.8265.1: the unicast master comparison prefers j over prev (both
 * eligible). A prev without telecom data gives way to a j with it; a j
 * without it cannot be compared and stays. When neither has telecom data
 * (static unicast), the default comparison decides: always giving way
 * would rotate such records at every re-order and move the best with them. */
bool umtPrefers(const kvt_PtpFmtS *table, const kvt_PtpFmtRecordS &j, const kvt_PtpFmtRecordS &prev)
{
    // Both answers are fetched up front so that each stream lacking telecom data gets its own
    // trace, even when the other one already settles the result.
    const bool prevHas = umtData(prev.stream);
    const bool jHas = umtData(j.stream);
    if (!prevHas)
        kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 1, "%s: Error: No UMT entry for stream %lu.", kvt_W(ORDER_FN), kvt_W(prev.stream->handle));
    if (!jHas) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 1, "%s: Error: No UMT entry for stream %lu.", kvt_W(ORDER_FN), kvt_W(j.stream->handle));
        kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 1, "%s: Error: No UMT entry for stream %lu: May be Static Unicast Operation.",
                     kvt_W(ORDER_FN), kvt_W(j.stream->handle));
    }
    if (!prevHas && !jHas) {
        kvt_PtpBmcReasonS reason{};
        return kvt_PtpV2BmcDataSetComparison(&j.data, &prev.data, &reason) > 0;
    }
    if (!prevHas)
        return true;
    if (!jHas)
        return false;
    // The test is strict, so a tie leaves prev in front. Equal masters therefore keep their order
    // from one ordering to the next and the best does not flap between them.
    return ops.umtCompare(table->clock, &j, &prev) > 0;
}

/* G.8275: prev gives way when its record cannot be built (PTSF-main
 * raised), or when both can and prev compares worse than j. */
bool g8275Prefers(const kvt_PtpFmtRecordS &j, const kvt_PtpFmtRecordS &prev)
{
    // a holds prev and b holds j, the reverse of the argument order in umtPrefers, which is why
    // the final test looks for a negative result.
    kvt_PtpFmtG8275DataU a{};
    kvt_PtpFmtG8275DataU b{};
    if (ops.g8275DataBuild(&prev, &a) != KVT_OK)
        return true;
    if (ops.g8275DataBuild(&j, &b) != KVT_OK)
        return false;
    return ops.g8275Compare(&a, &b) < 0;
}

/* Record j must come before record j - 1 in the clock's profile. */
bool comesFirst(kvt_PtpFmtS *table, const kvt_PtpFmtRecordS &j, const kvt_PtpFmtRecordS &prev)
{
    // A record that may not be chosen never moves forward. Eligible ones climb past it instead,
    // which lets it sink without a separate pass.
    if (!eligible(j))
        return false;
    if (isG8265(table)) {
        // The gate comes last because asking it can start a wait-to-restore. Short-circuiting
        // means only a master that would really move up gets one. While its wait runs, j stays
        // behind prev, even if prev itself cannot be chosen.
        const bool prefer = !eligible(prev) || umtPrefers(table, j, prev);
        return prefer && kvt_PtpFmtWtrGate(table, j.stream) == KVT_TRUE;
    }
    if (!eligible(prev))
        return true;
    if (isG8275(table))
        return g8275Prefers(j, prev);
    kvt_PtpBmcReasonS reason{};
    // Outside the telecom profiles the standard data set comparison decides, and again a tie
    // leaves the order alone.
    return kvt_PtpV2BmcDataSetComparison(&j.data, &prev.data, &reason) > 0;
}

void wtrArm(kvt_PtpStreamS *stream)
{
    // Static unicast streams have no telecom data and therefore no wait to arm.
    if (umtData(stream))
        ops.wtrArm(stream);
}

bool maxClassRefuses(const kvt_PtpStreamS *stream, const kvt_PtpFmtRecordS &r)
{
    // A limit of 0 means no limit. Otherwise classes up to and including the limit pass: with a
    // limit of 127, class 127 is accepted and class 128 refused. Only the low byte of the stored
    // class counts.
    uint8_t maxClass = stream->config.maxClockClass;
    return maxClass != 0 && maxClass < static_cast<uint8_t>(r.data.clockClass & 0xFFu);
}

void clearSlot(kvt_PtpFmtRecordS &r)
{
    // Zeroing leaves the stream null, which marks the slot as empty. The path trace capacity has
    // to be put back afterwards, since a slot is expected to carry its list size even when unused.
    memset(&r, 0, sizeof r);
    r.pathTrace.capacity = KVT_PTP_FMT_PATH_TRACE_MAX;
}

void pathTraceCount(kvt_PtpFmtRecordS &r)
{
    // Brings capacity and count back within the fixed array before either is used as a loop limit.
    // A capacity of 0 is read as "never set" and becomes the full size; a count above the capacity
    // is cut to it.
    if (r.pathTrace.capacity == 0 || r.pathTrace.capacity > KVT_PTP_FMT_PATH_TRACE_MAX)
        r.pathTrace.capacity = KVT_PTP_FMT_PATH_TRACE_MAX;
    if (r.pathTrace.count > r.pathTrace.capacity)
        r.pathTrace.count = r.pathTrace.capacity;
}

void updateAfterChange(kvt_PtpClockS *clock, kvt_PtpStreamS *stream, bool keepAlive)
{
    if (clock == nullptr)
        return;
    // With the on-change trigger an update is started at once. With other triggers nothing is
    // started here, and at most the stream's keep-alive event is raised, when the caller asks for
    // it.
    if (clock->config.bmca.updateTrigger == KVT_PTP_BMCA_UPDATE_ON_CHANGE)
        kvt_PtpClockBmcaUpdateInitiate(clock);
    else if (keepAlive)
        kvt_PtpEventStreamKeepAlive(stream);
}

/* Keeps the clock's request flag in step with the table's changed flag
 * (the best-master update event reads and clears the clock's). */
void markChanged(kvt_PtpFmtS *table)
{
    table->changed = 1;
    if (table->clock != nullptr)
        table->clock->fmtUpdateRequest = KVT_TRUE;
}

void candidateFill(const kvt_PtpFmtRecordS &r, kvt_PtpBmcaCandidateS *out)
{
    // The r.stream pointer must be set. The profile-specific part of the candidate stays zero
    // here; kvt_PtpFmtCandidatesAdd fills it in a separate step.
    memset(out, 0, sizeof *out);
    out->streamHandle = r.stream->handle;
    out->portAddress = r.foreignAddress;
    out->compareData = r.data;
}

} // namespace

/* ---- Table life ---------------------------------------------------------------------- */

kvt_StatusE kvt_PtpFmtCreate(kvt_PtpFmtS *pTable)
{
    // The caller prepares the structure: maxRecords in the range 1 to 0xFFFE, records null, and
    // clock set if there is one. The fields for count, best and changed are initialised here, but
    // only on success.
    kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 1, "FMT Initialize: ");
    kvt_StatusE status = KVT_OK;
    if (pTable == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 1, "FMT Create: Invalid Table Pointer.");
        status = KVT_INVALID_POINTER;
    } else if (pTable->maxRecords == 0 || pTable->maxRecords == 0xFFFF) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 1, "FMT Create: Invalid Table Size %d.", kvt_W(pTable->maxRecords));
        status = KVT_PARAMETER_INVALID;
    } else if (pTable->records != nullptr) {
        // Allocating again would lose the existing array and the records in it, so a second create
        // is refused until kvt_PtpFmtDelete has run.
        kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 1, "FMT Create: Table already exists.");
        status = KVT_MULTIPLE_INIT_ATTEMPT;
    } else {
        pTable->records = static_cast<kvt_PtpFmtRecordS *>(osCalloc(pTable->maxRecords, sizeof(kvt_PtpFmtRecordS)));
        if (pTable->records == nullptr) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 1, "FMT Create: Memory allocation failed.");
            status = KVT_NO_MEMORY;
        } else {
            // The zeroed allocation is not enough by itself, because each slot also needs its path
            // trace capacity.
            for (uint16_t i = 0; i < pTable->maxRecords; ++i)
                clearSlot(pTable->records[i]);
            pTable->activeCount = 0;
            pTable->bestIndex = KVT_PTP_FMT_NO_BEST;
            pTable->changed = 0;
        }
    }
    kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 1, "\tStatus: %d ", kvt_W(status));
    return status;
}

kvt_StatusE kvt_PtpFmtDelete(kvt_PtpFmtS *pTable)
{
    // Releases the record array but not the table structure, which belongs to the caller.
    // Repeating the call does no harm because records is set to null, and kvt_PtpFmtCreate may
    // follow.
    if (pTable == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 1, "FMT Delete: Invalid Table Pointer. Error %d", kvt_W(KVT_INVALID_POINTER));
        return KVT_INVALID_POINTER;
    }
    if (pTable->records != nullptr)
        osFree(pTable->records);
    pTable->records = nullptr;
    pTable->activeCount = 0;
    pTable->bestIndex = KVT_PTP_FMT_NO_BEST;
    pTable->changed = 0;
    return KVT_OK;
}

kvt_PtpFmtS *kvt_PtpFmtOfClock(kvt_PtpClockS *pClock)
{
    if (pClock == nullptr)
        return nullptr;
    // The table is made on first use and shared from then on. A null result means no clock or no
    // memory.
    if (pClock->fmt != nullptr)
        return pClock->fmt;
    auto *table = static_cast<kvt_PtpFmtS *>(osCalloc(1, sizeof(kvt_PtpFmtS)));
    if (table == nullptr)
        return nullptr;
    // The configured size is made usable instead of being rejected: 0 and 0xFFFF take the default,
    // and anything above the maximum is cut to it. kvt_PtpFmtCreate would refuse 0 and 0xFFFF
    // outright.
    uint16_t size = pClock->config.maxForeignRecords;
    if (size == 0 || size == 0xFFFF)
        size = KVT_PTP_FMT_DEFAULT_SIZE;
    if (size > KVT_PTP_FMT_MAX_SIZE)
        size = KVT_PTP_FMT_MAX_SIZE;
    table->maxRecords = size;
    table->clock = pClock;
    if (kvt_PtpFmtCreate(table) != KVT_OK) {
        osFree(table);
        return nullptr;
    }
    // Attached only once its records exist, so other code never finds a half-built table. After a
    // failure the clock still has none, and the next call tries again.
    pClock->fmt = table;
    return table;
}

void kvt_PtpFmtClockRelease(kvt_PtpClockS *pClock)
{
    if (pClock == nullptr || pClock->fmt == nullptr)
        return;
    // The records go first, while the table that points to them still exists. Clearing the clock's
    // pointer lets kvt_PtpFmtOfClock build a new table later.
    kvt_PtpFmtDelete(pClock->fmt);
    osFree(pClock->fmt);
    pClock->fmt = nullptr;
}

/* ---- Find ------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpFmtRecordFind(kvt_PtpFmtS *pTable, const kvt_PtpPortIdentityS *pSender,
                                 const kvt_PtpStreamS *pStream, int32_t *pPosition)
{
    // The status tells how to read the position. DUPLICATE gives the slot of the existing record,
    // NOT_FOUND the slot where a new one belongs, and TABLE_FULL leaves -1. With 3 of 8 slots in
    // use, an unknown sender yields NOT_FOUND and 3.
    if (pTable == nullptr || pPosition == nullptr)
        return KVT_INVALID_POINTER;
    *pPosition = -1;
    for (uint16_t i = 0; i < pTable->activeCount && i < pTable->maxRecords; ++i) {
        const kvt_PtpFmtRecordS &r = pTable->records[i];
        // The explicit null test keeps a null pStream from matching an emptied slot.
        if (r.stream == nullptr || r.stream != pStream)
            continue;
        // Without a sender the stream's first record in table order is taken, whoever sent it.
        if (pSender != nullptr && kvt_PtpPortIdentityEqual(&r.data.sender, pSender) != KVT_TRUE)
            continue;
        *pPosition = i;
        return KVT_TABLE_ENTRY_DUPLICATE;
    }
    // Fullness is judged only after the search has failed, so known masters can still be updated
    // in a full table.
    if (pTable->activeCount >= pTable->maxRecords)
        return KVT_TABLE_FULL;
    *pPosition = pTable->activeCount;
    return KVT_TABLE_ENTRY_NOT_FOUND;
}

/* ---- Ordering ------------------------------------------------------------------------------ */

void kvt_PtpTelecomFmtEntriesOrder(kvt_PtpFmtS *pTable)
{
    if (pTable == nullptr || pTable->records == nullptr)
        return;
    // Read before the reset below. Waits are armed only if there was a best master to lose, so the
    // first ordering after start-up arms none.
    const bool hadBest = pTable->bestIndex != KVT_PTP_FMT_NO_BEST;
    const bool g8265 = isG8265(pTable);
    pTable->bestIndex = KVT_PTP_FMT_NO_BEST;
    const uint16_t n = pTable->activeCount < pTable->maxRecords ? pTable->activeCount : pTable->maxRecords;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 4, "FMT Sort: numActiveRecords %d", kvt_W(n));
    if (n >= 2) {
        // Each pass runs from the back and carries the strongest record up to slot i. With A
        // better than B and B better than C, the order C B A becomes C A B and then A C B in the
        // first pass, and A B C in the second.
        for (uint16_t i = 0; i + 1 < n; ++i) {
            bool swapped = false;
            for (uint16_t j = static_cast<uint16_t>(n - 1); j > i; --j) {
                if (!comesFirst(pTable, pTable->records[j], pTable->records[j - 1]))
                    continue;
                kvt_PtpFmtRecordSwap(&pTable->records[j], &pTable->records[j - 1]);
                swapped = true;
                /* G.8265.1: the master that loses the first place to another
                 * must wait before it may return. */
                if (g8265 && j == 1 && hadBest) {
                    // Slot 1 now holds the record just pushed out of slot 0. As j exceeds i, j is
                    // 1 only in the first pass, so one ordering arms at most one wait here.
                    wtrArm(pTable->records[1].stream);
                    break;
                }
            }
            // A pass without a swap means the rest is already in order, the normal case when
            // Announces bring no change.
            if (!swapped)
                break;
        }
    }
    if (n == 0)
        return;
    // From here bestIndex ends as either 0 or KVT_PTP_FMT_NO_BEST. In G.8265.1, an unqualified
    // first record that follows a known best is armed as well, so a master that fails with no
    // replacement must also wait before it returns.
    kvt_PtpFmtRecordS &first = pTable->records[0];
    /* A record its unicast master entry keeps out of selection is never
     * best, even when nothing else is qualified. */
    if (eligible(first) && kvt_PtpFmtWtrGate(pTable, first.stream) == KVT_TRUE)
        pTable->bestIndex = 0;
    else if (g8265 && first.qualified == 0 && hadBest)
        wtrArm(first.stream);
}

void kvt_PtpFmtRecordSwap(kvt_PtpFmtRecordS *a, kvt_PtpFmtRecordS *b)
{
    if (a == nullptr || b == nullptr || a == b)
        return;
    // The whole record moves, path trace included. A slot index or reference obtained before an
    // ordering may therefore stand for a different master afterwards.
    kvt_PtpFmtRecordS t = *a;
    *a = *b;
    *b = t;
}

kvt_BooleanE kvt_PtpFmtWtrGate(kvt_PtpFmtS *pTable, kvt_PtpStreamS *pStream)
{
    // KVT_TRUE lets the master be chosen. Other profiles, free-standing tables and streams without
    // telecom data have no wait and always pass.
    if (pTable == nullptr || !isG8265(pTable) || !ownTable(pTable) || !umtData(pStream))
        return KVT_TRUE;
    // The first request begins the wait and later ones only poll it. With waitToRestoreSec at 300,
    // repeated orderings do not restart the 300 seconds as long as the wait stays active.
    if (ops.wtrActive(pStream) != KVT_TRUE)
        ops.wtrStart(pStream, pTable->clock->config.telecom.waitToRestoreSec);
    return ops.wtrExpired(pStream) == KVT_TRUE ? KVT_TRUE : KVT_FALSE;
}

/* ---- Disqualify, compact, flush --------------------------------------------------------------- */

void kvt_PtpFmtRecordDisqualify(kvt_PtpFmtS *pTable, kvt_PtpFmtRecordS *pRecord)
{
    if (pRecord == nullptr)
        return;
    // The record keeps its slot, stream and identity; only its standing is lost. Re-ordering and
    // marking the table are left to the caller, which may have several records to treat first.
    kvt_PtpStreamS *stream = pRecord->stream;
    pRecord->qualified = 0;
    // With both counts at zero, the Announces heard so far no longer help the master to qualify
    // again.
    pRecord->previousCount = 0;
    pRecord->currentCount = 0;
    if (stream == nullptr)
        return;
    kvt_PtpClockS *clock = clockOf(stream);
    // The stream's far-end data is filled again from the clock's own default data set, so that it
    // stops describing the master that was lost.
    if (clock != nullptr)
        kvt_PtpClockLocalParentDataInit(&clock->defaultDS, &stream->farEndData);
    memset(&stream->lastRxMsg[KVT_PTP_V2_MSG_ANNOUNCE], 0, sizeof stream->lastRxMsg[KVT_PTP_V2_MSG_ANNOUNCE]);
    // Clearing the active mark makes the next kvt_PtpFmtWtrGate call start a full new wait when
    // the master returns.
    if (pTable != nullptr && isG8265(pTable) && ownTable(pTable) && umtData(stream))
        ops.wtrActiveClear(stream);
    // Raised last, so that whatever handles the event finds the record and stream already reset.
    kvt_PtpEventStreamDisqualified(stream);
}

/* Moving a kept record to the front only empties the slot it leaves: the
 * record keeps its qualification, and its stream keeps its parent data and
 * is told nothing (nothing about the master changed). */
void kvt_PtpFmtCompact(kvt_PtpFmtS *pTable)
{
    if (pTable == nullptr || pTable->records == nullptr)
        return;
    // Index i reads and kept writes. As kept never passes i, no record is overwritten before it
    // has been read. For A, empty, B, the record B is copied from slot 2 to slot 1, slot 2 is
    // cleared and activeCount becomes 2.
    uint16_t kept = 0;
    // The scan covers the full array and not just the active part, so activeCount is worked out
    // afresh from the slots really in use.
    for (uint16_t i = 0; i < pTable->maxRecords; ++i) {
        kvt_PtpFmtRecordS &r = pTable->records[i];
        if (r.stream == nullptr) {
            clearSlot(r);
            continue;
        }
        if (i != kept) {
            pTable->records[kept] = r;
            clearSlot(r);
        }
        ++kept;
    }
    pTable->activeCount = kept;
    // With no records left there is nothing to order, so the best index is reset directly.
    if (kept == 0)
        pTable->bestIndex = KVT_PTP_FMT_NO_BEST;
    else
        kvt_PtpTelecomFmtEntriesOrder(pTable);
}

void kvt_PtpFmtStreamEntriesDisqualify(kvt_PtpFmtS *pTable, kvt_PtpStreamS *pStream)
{
    if (pTable == nullptr || pTable->records == nullptr || pStream == nullptr)
        return;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 2, "FMT Disqualify Entry: All entries in Stream %u:  ", kvt_W(pStream->handle));
    bool any = false;
    // All slots are searched, so an entry of this stream beyond activeCount is also disqualified,
    // and reported as corruption.
    for (uint16_t i = 0; i < pTable->maxRecords; ++i) {
        kvt_PtpFmtRecordS &r = pTable->records[i];
        if (r.stream != pStream)
            continue;
        if (i >= pTable->activeCount)
            kvt_TraceAlways("FMT Disqualify Entry: CORRUPTION: Stream %u: Record %d: Count %d  ",
                            kvt_W(pStream->handle), kvt_W(i), kvt_W(pTable->activeCount));
        kvt_PtpFmtRecordDisqualify(pTable, &r);
        any = true;
    }
    // Ordering waits until the loop is done, since it moves records between slots and would upset
    // the scan. If the stream had no entry, the table is left unmarked.
    if (any) {
        markChanged(pTable);
        kvt_PtpTelecomFmtEntriesOrder(pTable);
    }
}

kvt_StatusE kvt_PtpFmtDisqualifyStream(kvt_PtpFmtS *pTable, kvt_PtpStreamS *pStream)
{
    if (pTable == nullptr || pStream == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 1, "FMT Disqualify Entry: Invalid Pointer. Error %d", kvt_W(KVT_INVALID_POINTER));
        return KVT_INVALID_POINTER;
    }
    // A stream without records is not an error, so the result is still KVT_OK.
    kvt_PtpFmtStreamEntriesDisqualify(pTable, pStream);
    return KVT_OK;
}

kvt_StatusE kvt_PtpFmtDisqualifyForeignPort(kvt_PtpFmtS *pTable, kvt_PtpStreamS *pStream,
                                            const kvt_PtpPortIdentityS *pSender)
{
    if (pTable == nullptr || pStream == nullptr || pSender == nullptr || pTable->records == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 1, "FMT Disqualify Foreign Port: Invalid Pointer. Error %d", kvt_W(KVT_INVALID_POINTER));
        return KVT_INVALID_POINTER;
    }
    bool any = false;
    for (uint16_t i = 0; i < pTable->activeCount; ++i) {
        kvt_PtpFmtRecordS &r = pTable->records[i];
        // Both stream and sender must match. The same master heard on another stream has its own
        // record and keeps its standing.
        if (r.stream == pStream && kvt_PtpPortIdentityEqual(&r.data.sender, pSender) == KVT_TRUE) {
            kvt_PtpFmtRecordDisqualify(pTable, &r);
            any = true;
        }
    }
    if (any) {
        markChanged(pTable);
        kvt_PtpTelecomFmtEntriesOrder(pTable);
    }
    return KVT_OK;
}

void kvt_PtpFmtDisqualifyClock(kvt_PtpClockS *pClock)
{
    if (pClock == nullptr || pClock->fmt == nullptr)
        return;
    kvt_PtpFmtS *table = pClock->fmt;
    // Streams are handled one at a time and the table is re-ordered after each, so another
    // stream's master can briefly become best until its own turn comes.
    kvt_PtpClockStreamsWalk(pClock, [table](kvt_PtpStreamS *s) { kvt_PtpFmtStreamEntriesDisqualify(table, s); });
}

kvt_StatusE kvt_PtpFmtStreamRemove(kvt_PtpFmtS *pTable, kvt_PtpStreamS *pStream)
{
    if (pTable == nullptr || pStream == nullptr)
        return KVT_INVALID_POINTER;
    if (pTable->records == nullptr)
        return KVT_OK;
    bool any = false;
    for (uint16_t i = 0; i < pTable->activeCount; ++i) {
        if (pTable->records[i].stream == pStream) {
            // Records hold plain pointers to their stream, so this has to happen before the stream
            // is freed. Unlike a disqualification, nothing is reset on the stream and no event is
            // raised; a null stream simply marks the slot for kvt_PtpFmtCompact.
            pTable->records[i].stream = nullptr;
            any = true;
        }
    }
    if (any) {
        markChanged(pTable);
        kvt_PtpFmtCompact(pTable);
    }
    return KVT_OK;
}

kvt_BooleanE kvt_PtpFmtRecordMatchesPort(const kvt_PtpFmtRecordS *pRecord, const kvt_PtpPortIdentityS *pRxId)
{
    if (pRecord == nullptr)
        return KVT_FALSE;
    // A null or wildcard identity selects each record. In the wildcard case the port number is not
    // looked at.
    if (pRxId == nullptr || kvt_PtpClockIdentityIsWildcard(pRxId->clockIdentity) == KVT_TRUE)
        return KVT_TRUE;
    return kvt_PtpPortIdentityEqual(&pRecord->data.receiver, pRxId);
}

kvt_StatusE kvt_PtpFmtFlush(kvt_PtpFmtS *pTable, const kvt_PtpPortIdentityS *pRxPortIdentity)
{
    if (pTable == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 1, "kvt_PtpFmtFlush: Invalid Table Pointer. Error %d", kvt_W(KVT_INVALID_POINTER));
        return KVT_INVALID_POINTER;
    }
    if (pTable->records == nullptr)
        return KVT_OK;
    // Records that stay are closed up in their existing order, much as in kvt_PtpFmtCompact.
    // Streams of the removed ones are not told.
    uint16_t kept = 0;
    for (uint16_t i = 0; i < pTable->activeCount; ++i) {
        kvt_PtpFmtRecordS &r = pTable->records[i];
        if (kvt_PtpFmtRecordMatchesPort(&r, pRxPortIdentity) == KVT_TRUE) {
            clearSlot(r);
            continue;
        }
        if (i != kept) {
            pTable->records[kept] = r;
            clearSlot(r);
        }
        ++kept;
    }
    pTable->activeCount = kept;
    // No ordering is done here, so the table has no best master until the next one, even if
    // records remain.
    pTable->bestIndex = KVT_PTP_FMT_NO_BEST;
    pTable->changed = 0;
    return KVT_OK;
}

/* ---- Announce input ---------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpFmtEntryUpdate(kvt_PtpFmtS *pTable, const kvt_PtpV2MsgHeaderS *pHeader,
                                  const kvt_PtpV2MsgAnncS *pAnnc, kvt_PtpStreamS *pStream,
                                  const kvt_PtpPortAddressS *pSrcAddr)
{
    if (pTable == nullptr || pHeader == nullptr || pAnnc == nullptr || pStream == nullptr ||
        pTable->records == nullptr)
        return KVT_INVALID_POINTER;
    kvt_PtpClockS *clock = clockOf(pStream);
    bool fmQual = fmQualification(clock);
    kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 3, "FMT Update Entry: Stream %u: fmQualification %u:  ", kvt_W(pStream->handle),
                 kvt_W(fmQual ? 1 : 0));
    char idText[KVT_PTP_PORT_IDENTITY_STR_LEN];
    int32_t pos = -1;
    // The key is the pair of sender and stream, so one master received on two streams occupies two
    // records.
    kvt_StatusE status = kvt_PtpFmtRecordFind(pTable, &pHeader->sourcePortIdentity, pStream, &pos);
    if (status == KVT_TABLE_FULL) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 1, "FMT Update Entry ERROR %d: Records(%d): Stream %u: Table Full - Discarding Announce: ",
                     kvt_W(status), kvt_W(pTable->activeCount), kvt_W(pStream->handle));
        kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 1, "FMT Discarded Entry: identity %s",
                     kvt_W(identityText(&pHeader->sourcePortIdentity, idText)));
        // Only a new sender can end up here. The table is not touched, and no existing record is
        // pushed out to make room.
        return KVT_TABLE_FULL;
    }
    bool isNew = status == KVT_TABLE_ENTRY_NOT_FOUND;
    if (isNew) {
        if (pos != pTable->activeCount)
            kvt_TraceAlways("FMT Add Entry: NOT at end of FMT!! New Record(%d): FMT count %d ", kvt_W(pos),
                            kvt_W(pTable->activeCount));
        // New records go to the end of the active part, which keeps it free of gaps. The ordering
        // further down moves the record to its proper place.
        pos = pTable->activeCount;
        kvt_PtpFmtRecordS &r = pTable->records[pos];
        clearSlot(r);
        // Counted before the record is filled in, because the qualification and ordering below
        // look only at active slots.
        pTable->activeCount++;
        kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 2, "FMT Add Entry: New Record(%d): Stream %u: current count %d  ", kvt_W(pos),
                     kvt_W(pStream->handle), kvt_W(r.currentCount));
        r.stream = pStream;
        // A new master starts unqualified. Being heard once is enough only when foreign master
        // qualification is switched off.
        r.qualified = 0;
        if (pSrcAddr != nullptr)
            r.foreignAddress = *pSrcAddr;
    }
    kvt_PtpFmtRecordS &r = pTable->records[pos];
    // A real copy, because the assignments below overwrite r.data in place.
    const kvt_PtpBmcCompareDataS old = r.data;
    // Stops at 0xFFFF instead of wrapping. A count that wrapped to 0 would look like silence to
    // kvt_PtpFmtEntryQualify.
    if (r.currentCount < 0xFFFF)
        r.currentCount++;
    // Known records are refreshed too, so a master whose address changes is followed. A null
    // address keeps the last one.
    if (pSrcAddr != nullptr)
        r.foreignAddress = *pSrcAddr;
    kvt_PtpBmcCompareDataS &d = r.data;
    const uint16_t flags = pHeader->flagField;
    d.grandmasterPriority1 = pAnnc->grandmasterPriority1;
    d.grandmasterPriority2 = pAnnc->grandmasterPriority2;
    memcpy(d.grandmasterIdentity, pAnnc->grandmasterIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    d.clockClass = pAnnc->grandmasterClockQuality.clockClass;
    d.clockAccuracy = pAnnc->grandmasterClockQuality.clockAccuracy;
    d.offsetScaledLogVariance = pAnnc->grandmasterClockQuality.offsetScaledLogVariance;
    // Counts the step from the sender to this clock: an Announce from a grandmaster carries 0 and
    // is stored as 1. The application view shows this raised value.
    d.stepsRemoved = static_cast<uint16_t>(pAnnc->stepsRemoved + 1u);
    // Widened through a signed type so the sign survives: -1 is stored as 0xFFFFFFFF, and
    // timePropertiesOf recovers -1 from the low 16 bits.
    d.currentUtcOffset = static_cast<uint32_t>(static_cast<int32_t>(pAnnc->currentUtcOffset));
    d.leap61 = bit(flags, FLAG_LEAP61);
    d.leap59 = bit(flags, FLAG_LEAP59);
    d.currentUtcOffsetValid = bit(flags, FLAG_UTC_VALID);
    d.ptpTimescale = bit(flags, FLAG_PTP_TIMESCALE);
    d.timeTraceable = bit(flags, FLAG_TIME_TRACEABLE);
    d.frequencyTraceable = bit(flags, FLAG_FREQ_TRACEABLE);
    d.synchronizationUncertain = bit(flags, FLAG_SYNC_UNCERTAIN);
    // Kept on the record and not in the comparison data, since it decides whether a master may
    // qualify and not how it ranks.
    r.alternateMaster = bit(flags, FLAG_ALTERNATE_MASTER);
    d.timeSource = pAnnc->timeSource;
    d.sender = pHeader->sourcePortIdentity;
    // Without a port the receiver keeps its earlier value, which is zero for a new record.
    if (pStream->port != nullptr)
        d.receiver = pStream->port->portDS.portIdentity;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 3, "FMT Update Entry: Total Records(%d): Stream %u: current count %d  ",
                 kvt_W(pTable->activeCount), kvt_W(pStream->handle), kvt_W(r.currentCount));

    const kvt_PtpPortIdentityS sender = pHeader->sourcePortIdentity;
    // With qualification off there is no second Announce to wait for. The window is closed
    // immediately, and the one message just counted is enough to qualify the sender.
    if (!fmQual)
        kvt_PtpFmtEntryQualify(pTable, pStream);

    if (!isNew) {
        // A known sender may have changed its priorities, class or steps, so its rank is worked
        // out again with each Announce.
        kvt_PtpTelecomFmtEntriesOrder(pTable);
        if (kvt_PtpBmcCompareDataQualityEqual(&old, &d) != KVT_TRUE)
            updateAfterChange(clock, pStream, true);
    } else {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 2, "FMT NEW Entry: identity %s", kvt_W(identityText(&sender, idText)));
        // A new master marks the table at once, before it is known whether it will qualify. With
        // the on-change trigger an update then follows directly.
        markChanged(pTable);
        kvt_PtpTelecomFmtEntriesOrder(pTable);
        updateAfterChange(clock, pStream, false);
    }
    return KVT_OK;
}

kvt_BooleanE kvt_PtpBmcCompareDataQualityEqual(const kvt_PtpBmcCompareDataS *a, const kvt_PtpBmcCompareDataS *b)
{
    // A missing side counts as different, which leads a caller to treat the data as changed.
    if (a == nullptr || b == nullptr)
        return KVT_FALSE;
    // Only values that rate the master are compared. Identities, UTC offset, leap and traceability
    // flags are left out: a change of UTC offset from 36 to 37 alone still counts as equal. Class
    // is compared on 8 bits and variance on 16.
    bool eq = a->grandmasterPriority1 == b->grandmasterPriority1 &&
              a->grandmasterPriority2 == b->grandmasterPriority2 &&
              (a->clockClass & 0xFFu) == (b->clockClass & 0xFFu) && a->clockAccuracy == b->clockAccuracy &&
              (a->offsetScaledLogVariance & 0xFFFFu) == (b->offsetScaledLogVariance & 0xFFFFu) &&
              a->stepsRemoved == b->stepsRemoved;
    return eq ? KVT_TRUE : KVT_FALSE;
}

/* ---- PATH_TRACE ------------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpFmtPathTraceUpdate(kvt_PtpFmtS *pTable, const kvt_PtpPortIdentityS *pSender,
                                      kvt_PtpStreamS *pStream, const uint8_t *tlvValue, uint16_t tlvLength,
                                      uint32_t avail)
{
    // A null value is accepted together with length 0. That stores an empty list and so clears the
    // one kept before.
    if (pTable == nullptr || pSender == nullptr || pStream == nullptr || (tlvValue == nullptr && tlvLength != 0)) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 1, "FMT Update Path Trace: Invalid Pointer. Error %d", kvt_W(KVT_INVALID_POINTER));
        return KVT_INVALID_POINTER;
    }
    kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 3, "FMT Update Path Trace: Stream %u:  ", kvt_W(pStream->handle));
    int32_t pos = -1;
    kvt_StatusE status = kvt_PtpFmtRecordFind(pTable, pSender, pStream, &pos);
    // Only a sender already in the table can carry a path trace. For a new master,
    // kvt_PtpFmtEntryUpdate must therefore handle the Announce first.
    if (status != KVT_TABLE_ENTRY_DUPLICATE)
        return status;
    /* The TLV must lie inside the message and hold whole identities. */
    if (tlvLength > avail || (tlvLength % KVT_PTP_CLOCK_IDENTITY_LEN) != 0) {
        // A malformed TLV leaves the stored list as it was and is only counted.
        pTable->pathTraceDropped++;
        return KVT_PARAMETER_INVALID;
    }
    kvt_PtpFmtRecordS &r = pTable->records[pos];
    pathTraceCount(r);
    // With identities of 8 bytes, a length of 24 gives 3 entries, while a length of 20 has already
    // been refused.
    uint32_t n = tlvLength / KVT_PTP_CLOCK_IDENTITY_LEN;
    // A list that is too long is shortened, not refused: the first entries are kept, the drop is
    // counted and the call still succeeds.
    if (n > r.pathTrace.capacity) {
        pTable->pathTraceDropped++;
        n = r.pathTrace.capacity;
    }
    for (uint32_t i = 0; i < n; ++i)
        memcpy(r.pathTrace.list[i], tlvValue + i * KVT_PTP_CLOCK_IDENTITY_LEN, KVT_PTP_CLOCK_IDENTITY_LEN);
    r.pathTrace.count = static_cast<uint16_t>(n);
    return KVT_OK;
}

kvt_StatusE kvt_PtpFmtPathTraceCopy(kvt_PtpFmtS *pTable, kvt_PtpStreamS *pStream, const kvt_PtpPortIdentityS *pSender)
{
    // Called ahead of the argument check, which works because clockOf accepts a null stream.
    kvt_PtpClockS *clock = clockOf(pStream);
    if (pTable == nullptr || pStream == nullptr || pSender == nullptr || clock == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 1, "FMT Update Path Trace Copy: Invalid Pointer.");
        return KVT_INVALID_POINTER;
    }
    kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 3, "FMT Update Path Trace Copy: Stream %u:  ", kvt_W(pStream->handle));
    int32_t pos = -1;
    kvt_StatusE status = kvt_PtpFmtRecordFind(pTable, pSender, pStream, &pos);
    if (status != KVT_TABLE_ENTRY_DUPLICATE)
        return status;
    kvt_PtpFmtRecordS &r = pTable->records[pos];
    pathTraceCount(r);
    kvt_PtpPathTraceListS &list = clock->pathTraceList;
    uint16_t n = r.pathTrace.count;
    // With no destination array nothing is copied and the count becomes 0. With a shorter one the
    // tail is cut off. An over-long list is counted as dropped in either case.
    if (list.entries == nullptr || n > list.capacity) {
        if (n > list.capacity)
            pTable->pathTraceDropped++;
        n = list.entries == nullptr ? 0 : list.capacity;
    }
    for (uint16_t i = 0; i < n; ++i)
        memcpy(list.entries[i], r.pathTrace.list[i], KVT_PTP_CLOCK_IDENTITY_LEN);
    // Written even when it is 0, so the clock does not go on showing the path of an earlier
    // master.
    list.count = n;
    return KVT_OK;
}

/* ---- Qualification ------------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpFmtEntryQualify(kvt_PtpFmtS *pTable, kvt_PtpStreamS *pStream)
{
    // Each call ends one counting window for the records of this stream; records of other streams
    // keep their counts. The time between calls is thus the window length.
    if (pTable == nullptr || pStream == nullptr || pTable->records == nullptr)
        return KVT_INVALID_POINTER;
    kvt_PtpClockS *clock = clockOf(pStream);
    bool fmQual = fmQualification(clock);
    kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 3, "kvt_PtpFmtEntryQualify: fmQualification %u:  ", kvt_W(fmQual ? 1 : 0));
    bool removal = false;
    bool qualChange = false;
    const bool umtAllows = bmcaAllowed(pStream);
    char idText[KVT_PTP_PORT_IDENTITY_STR_LEN];
    for (uint16_t i = 0; i < pTable->activeCount; ++i) {
        kvt_PtpFmtRecordS &r = pTable->records[i];
        if (r.stream != pStream)
            continue;
        // Without a clock there is no parent, and each record is judged by its counts alone.
        bool isParent = clock != nullptr &&
                        kvt_PtpPortIdentityEqual(&r.data.sender, &clock->parentDS.parentPortIdentity) == KVT_TRUE;
        // While the announce receipt timer runs, that timer and not the window count decides
        // whether the current parent is lost. Its counts still roll over, but a thin window cannot
        // disqualify it. A refused clock class or the alternate master flag ends this protection.
        if (isParent && kvt_PtpTimerActive(&pStream->timers[ANNOUNCE_RECEIPT_TIMER]) == KVT_TRUE &&
            !maxClassRefuses(pStream, r) && r.alternateMaster == 0) {
            r.previousCount = r.currentCount;
            r.currentCount = 0;
            continue;
        }
        // Both the previous window and this one were silent, so the master is considered gone.
        if (r.previousCount == 0 && r.currentCount == 0) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 2, "FMT Removing Entry: Port Identity %s", kvt_W(identityText(&r.data.sender, idText)));
            kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 2, "\tRecord index %d, Stream %u.", kvt_W(i), kvt_W(pStream->handle));
            if (r.qualified != 0)
                qualChange = true;
            kvt_PtpFmtRecordDisqualify(pTable, &r);
            // In G.8265.1 the record stays, unqualified, and the master keeps its place in the
            // table. In other profiles the slot is only marked empty here, because moving records
            // during the loop would make it skip some.
            if (!isG8265(pTable)) {
                r.stream = nullptr;
                removal = true;
            }
            continue;
        }
        // The window rolls over. Take a qualified master with qualification enabled, whose windows
        // then bring 1, 0 and 0 Announces. The first disqualifies it but leaves previousCount at
        // 1, the second lowers that to 0, and the third finds both counts at 0 and removes it.
        r.previousCount = r.currentCount;
        r.currentCount = 0;
        // These refusals are tested ahead of the count, so a steady flow of Announces cannot
        // qualify such a master.
        if (!umtAllows || maxClassRefuses(pStream, r) || r.alternateMaster != 0) {
            if (r.qualified != 0) {
                kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 2, "FMT Invalid Entry: Record index %d, Stream %u: because UMT BMCA disabled",
                             kvt_W(i), kvt_W(pStream->handle));
                kvt_PtpFmtRecordDisqualify(pTable, &r);
                qualChange = true;
            }
        } else if (r.previousCount >= 2 || (r.previousCount == 1 && !fmQual)) {
            // A record that is already qualified passes without marking the table, so an ordinary
            // window causes no update request.
            if (r.qualified == 0) {
                r.qualified = 1;
                qualChange = true;
                kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 2, "FMT Valid Entry: Record index %d, Stream %u:", kvt_W(i), kvt_W(pStream->handle));
            }
        } else if (r.qualified != 0) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 2, "FMT Invalid Entry: Record index %d, Stream %u: no messages received", kvt_W(i),
                         kvt_W(pStream->handle));
            // Saved first because kvt_PtpFmtRecordDisqualify zeroes both counts.
            uint16_t prev = r.previousCount;
            kvt_PtpFmtRecordDisqualify(pTable, &r);
            r.previousCount = prev; /* the window's count still counts towards removal */
            qualChange = true;
        }
    }
    // kvt_PtpFmtCompact ends with an ordering of its own when records remain, so a removal also
    // covers any qualification changes from the same pass.
    if (removal) {
        markChanged(pTable);
        kvt_PtpFmtCompact(pTable);
    } else if (qualChange) {
        markChanged(pTable);
        kvt_PtpTelecomFmtEntriesOrder(pTable);
    }
    if (kvt_TraceLevelGet(KVT_TRACE_MOD_PTP_FMT) > 3 && kvt_TraceLevelGet(KVT_TRACE_MOD_PTP_FMT) != KVT_TRACE_LEVEL_INVALID)
        kvt_PtpFmtDump("kvt_PtpFmtEntryQualify", pTable, nullptr);
    return KVT_OK;
}

/* ---- Queries ---------------------------------------------------------------------------------------------- */

uint16_t kvt_PtpFmtEntryFind(kvt_PtpFmtS *pTable, kvt_PtpPortAddressS *pAddr)
{
    // The address is both input and output. If it is unknown, the best master's address and index
    // are returned instead; if there is no best either, the address is zeroed. A caller that needs
    // an exact match has to compare the address afterwards.
    if (pTable == nullptr || pAddr == nullptr || pTable->records == nullptr)
        return KVT_PTP_FMT_NO_BEST;
    for (uint16_t i = 0; i < pTable->activeCount; ++i) {
        const kvt_PtpFmtRecordS &r = pTable->records[i];
        if (r.stream != nullptr && kvt_PtpPortAddressCompare(&r.foreignAddress, pAddr) == 0)
            return i;
    }
    if (pTable->bestIndex < pTable->activeCount) {
        *pAddr = pTable->records[pTable->bestIndex].foreignAddress;
        return pTable->bestIndex;
    }
    memset(pAddr, 0, sizeof *pAddr);
    return KVT_PTP_FMT_NO_BEST;
}

kvt_StatusE kvt_PtpFmtErbestCheck(kvt_PtpFmtS *pTable, const kvt_PtpPortIdentityS *pSender,
                                  const kvt_PtpStreamS *pStream)
{
    if (pTable == nullptr || pSender == nullptr || pStream == nullptr || pTable->records == nullptr)
        return KVT_INVALID_POINTER;
    // KVT_OK means the sender is the port's best master, DUPLICATE that another one is, and
    // NOT_FOUND that the port has no qualified record.
    kvt_StatusE result = KVT_TABLE_ENTRY_NOT_FOUND;
    for (uint16_t i = 0; i < pTable->activeCount; ++i) {
        const kvt_PtpFmtRecordS &r = pTable->records[i];
        // The table is kept in order, so the first qualified record on the port is that port's
        // best and the search can stop there. The port is compared and not the stream, since
        // several streams may share one.
        if (!qualifiedRecord(r) || r.stream->port != pStream->port)
            continue;
        result = kvt_PtpPortIdentityEqual(&r.data.sender, pSender) == KVT_TRUE ? KVT_OK : KVT_TABLE_ENTRY_DUPLICATE;
        break;
    }
    if (kvt_TraceLevelGet(KVT_TRACE_MOD_PTP_FMT) > 3 && kvt_TraceLevelGet(KVT_TRACE_MOD_PTP_FMT) != KVT_TRACE_LEVEL_INVALID) {
        char idText[KVT_PTP_PORT_IDENTITY_STR_LEN];
        kvt_TraceLog(KVT_TRACE_MOD_PTP_FMT, 4, "Stream %u: Check srcPortIdentity %s is Erbest result %d", kvt_W(pStream->handle),
                     kvt_W(identityText(pSender, idText)), kvt_W(result));
    }
    return result;
}

kvt_PtpStreamS *kvt_PtpFmtStreamForParent(kvt_PtpClockS *pClock, const kvt_PtpPortS *pPort,
                                          const kvt_PtpParentDS *pParentDS)
{
    if (pClock == nullptr || pParentDS == nullptr || pClock->fmt == nullptr || pClock->fmt->records == nullptr)
        return nullptr;
    const kvt_PtpFmtS *t = pClock->fmt;
    for (uint16_t i = 0; i < t->activeCount; ++i) {
        const kvt_PtpFmtRecordS &r = t->records[i];
        // A null port widens the search to the whole clock.
        if (!qualifiedRecord(r) || (pPort != nullptr && r.stream->port != pPort))
            continue;
        // The grandmaster has to agree as well as the sender. A parent that has switched to
        // another grandmaster does not match until both sides describe the same one.
        if (kvt_PtpPortIdentityEqual(&r.data.sender, &pParentDS->parentPortIdentity) == KVT_TRUE &&
            kvt_PtpClockIdentityEqual(r.data.grandmasterIdentity, pParentDS->grandmasterIdentity) == KVT_TRUE)
            return r.stream;
    }
    return nullptr;
}

uint32_t kvt_PtpFmtCandidatesAdd(kvt_PtpClockS *pClock, kvt_PtpBmcaCandidateS *pOut, uint32_t max)
{
    if (pClock == nullptr || pOut == nullptr || pClock->fmt == nullptr || pClock->fmt->records == nullptr)
        return 0;
    kvt_PtpFmtS *t = pClock->fmt;
    uint32_t count = 0;
    // Candidates are written in table order, so if max is too small it is the lowest ranked
    // records that are left out.
    for (uint16_t i = 0; i < t->activeCount && count < max; ++i) {
        const kvt_PtpFmtRecordS &r = t->records[i];
        // A master still serving its wait-to-restore is left out without touching the timer.
        if (!qualifiedRecord(r) || wtrHolds(t, r.stream))
            continue;
        // The entry is written in place but counted only if the profile data can be added.
        // Otherwise the next record reuses the same position.
        candidateFill(r, &pOut[count]);
        if (kvt_PtpProfileBmcaDataAdd(&pOut[count], pOut[count].profileData.raw) == KVT_OK)
            ++count;
        // Reloaded for each record considered, even when its profile data could not be added.
        r.stream->keepAliveCountdown = r.stream->config.keepAlive;
    }
    return count;
}

kvt_BooleanE kvt_PtpFmtStreamCandidate(const kvt_PtpStreamS *pStream, kvt_PtpBmcaCandidateS *pOut)
{
    kvt_PtpClockS *clock = clockOf(pStream);
    if (clock == nullptr || pOut == nullptr || clock->fmt == nullptr || clock->fmt->records == nullptr)
        return KVT_FALSE;
    int32_t pos = -1;
    // With no sender given, the stream's first record in table order is used, and whether it is
    // qualified is not tested here.
    if (kvt_PtpFmtRecordFind(clock->fmt, nullptr, pStream, &pos) != KVT_TABLE_ENTRY_DUPLICATE)
        return KVT_FALSE;
    const kvt_PtpFmtRecordS &r = clock->fmt->records[pos];
    if (wtrHolds(clock->fmt, r.stream))
        return KVT_FALSE;
    // Only the common part is supplied: the profile data stays zero, unlike in
    // kvt_PtpFmtCandidatesAdd.
    candidateFill(r, pOut);
    return KVT_TRUE;
}

/* ---- Display ------------------------------------------------------------------------------------------------ */

void kvt_PtpFmtDump(const char *title, const kvt_PtpFmtS *pTable, const kvt_PtpPortIdentityS *pRxId)
{
    if (pTable == nullptr) {
        kvt_PtpShowLine("kvt_PtpFmtDump: ERROR - NULL table pointer!! ");
        return;
    }
    // Each record takes two rows: the first has its protocol address and counts, the second its
    // port identity and any remaining wait.
    static const char *const RULER = "------+---------+------+-----------+---------------------------------------";
    kvt_PtpShowLine("Foreign Master Table (%s)", kvt_W(title != nullptr ? title : ""));
    kvt_PtpShowLine("Active Records:%-5u Max Records:%-5u Best Record:%-d", kvt_W(pTable->activeCount),
                    kvt_W(pTable->maxRecords),
                    kvt_W(pTable->bestIndex == KVT_PTP_FMT_NO_BEST ? -1 : static_cast<int>(pTable->bestIndex)));
    kvt_PtpShowLine(RULER);
    kvt_PtpShowLine("Record|  Valid  |Stream| Messages  |                  Port");
    kvt_PtpShowLine("Index |         |Handle|Prev |Curr |                Identity");
    kvt_PtpShowLine("------+---------+------+-----+-----+---------------------------------------");
    // The heading is printed even for a table without storage, so the output still shows its
    // counts.
    if (pTable->records == nullptr)
        return;
    for (uint16_t i = 0; i < pTable->activeCount && i < pTable->maxRecords; ++i) {
        const kvt_PtpFmtRecordS &r = pTable->records[i];
        if (kvt_PtpFmtRecordMatchesPort(&r, pRxId) != KVT_TRUE)
            continue;
        char addr[KVT_PTP_PORT_ADDRESS_STR_LEN] = "";
        // An address that cannot be formatted is shown as blank and the row is still printed.
        if (kvt_PtpPortAddressToStr(&r.foreignAddress, addr) != KVT_OK)
            addr[0] = '\0';
        char idText[KVT_PTP_PORT_IDENTITY_STR_LEN];
        kvt_PtpShowLine("%-6u|%-9s|%-6d|%-5u|%-5u|%-39s", kvt_W(i), kvt_W(r.qualified != 0 ? "TRUE" : "FALSE"),
                        kvt_W(r.stream != nullptr ? static_cast<int>(r.stream->handle) : -1), kvt_W(r.previousCount),
                        kvt_W(r.currentCount), kvt_W(addr));
        // The check without side effects is used here, so that displaying the table cannot start a
        // wait.
        if (r.stream != nullptr && wtrHolds(pTable, r.stream))
            kvt_PtpShowLine("      |WTR %-5d|      |     |     |%s", kvt_W(ops.wtrRemaining(r.stream)),
                            kvt_W(identityText(&r.data.sender, idText)));
        else
            kvt_PtpShowLine("      |         |      |     |     |%s", kvt_W(identityText(&r.data.sender, idText)));
        kvt_PtpShowLine(RULER);
    }
}

/* ---- Stream-timer hooks ----------------------------------------------------------------------------------- */


kvt_StatusE kvt_PtpFmtHookDisqualifyForeignPort(kvt_PtpClockS *clock, kvt_PtpStreamS *stream,
                                                const kvt_PtpPortIdentityS *sender)
{
    // A clock without a table has nothing to disqualify, so this counts as success. The direct
    // call reports null arguments as an error instead.
    if (clock == nullptr || stream == nullptr || sender == nullptr || clock->fmt == nullptr ||
        clock->fmt->records == nullptr)
        return KVT_OK;
    return kvt_PtpFmtDisqualifyForeignPort(clock->fmt, stream, sender);
}

int32_t kvt_PtpFmtHookEntryFind(kvt_PtpClockS *clock, const kvt_PtpPortAddressS *addr)
{
    // Unlike kvt_PtpFmtEntryFind there is no fallback to the best master, and the address is only
    // read; -1 means it was not found.
    if (clock == nullptr || addr == nullptr || clock->fmt == nullptr || clock->fmt->records == nullptr)
        return -1;
    const kvt_PtpFmtS *t = clock->fmt;
    for (uint16_t i = 0; i < t->activeCount; ++i)
        if (t->records[i].stream != nullptr && kvt_PtpPortAddressCompare(&t->records[i].foreignAddress, addr) == 0)
            return i;
    return -1;
}

kvt_StatusE kvt_PtpFmtHookEntryQualify(kvt_PtpStreamS *stream)
{
    kvt_PtpClockS *clock = clockOf(stream);
    // The table is not created on demand here: a stream timer that fires before any table exists
    // has nothing to do.
    if (clock == nullptr || clock->fmt == nullptr)
        return KVT_OK;
    return kvt_PtpFmtEntryQualify(clock->fmt, stream);
}

uint32_t kvt_PtpFmtHookEntryCount(kvt_PtpClockS *clock)
{
    return (clock != nullptr && clock->fmt != nullptr) ? clock->fmt->activeCount : 0;
}

kvt_BooleanE kvt_PtpFmtHookHasBest(kvt_PtpClockS *clock)
{
    return (clock != nullptr && clock->fmt != nullptr && clock->fmt->bestIndex != KVT_PTP_FMT_NO_BEST) ? KVT_TRUE
                                                                                                      : KVT_FALSE;
}


/* ---- Telecom operations ------------------------------------------------------------------------------------ */

int8_t kvt_PtpFmtG8275StreamCompare(const kvt_PtpStreamS *pBest, const kvt_PtpStreamS *pStream)
{
    return ops.g8275StreamCompare(pBest, pStream);
}

void kvt_PtpFmtTelecomOpsGet(kvt_PtpFmtTelecomOpsS *pOps)
{
    // Hands out a copy. To change one operation and keep the others, take this copy, edit it and
    // pass it to kvt_PtpFmtTelecomOpsSet.
    if (pOps != nullptr)
        *pOps = ops;
}

void kvt_PtpFmtTelecomOpsSet(const kvt_PtpFmtTelecomOpsS *pOps)
{
    // Starts from the defaults and not from the current set. Installing only wtrArm after an
    // earlier call that installed only umtCompare puts umtCompare back to its default. A null
    // argument restores all defaults.
    ops = DEFAULT_OPS;
    if (pOps == nullptr)
        return;
// Null members are skipped, which keeps each entry in ops callable. A new operation needs a line
// in the list below or it will never be installed.
#define KVT_FMT_OP_TAKE(member)                                                                    \
    if (pOps->member != nullptr)                                                                   \
        ops.member = pOps->member;
    KVT_FMT_OP_TAKE(umtDataPresent)
    KVT_FMT_OP_TAKE(umtBmcaAllowed)
    KVT_FMT_OP_TAKE(umtCompare)
    KVT_FMT_OP_TAKE(telecomPriority)
    KVT_FMT_OP_TAKE(g8275DataBuild)
    KVT_FMT_OP_TAKE(g8275Compare)
    KVT_FMT_OP_TAKE(g8275StreamCompare)
    KVT_FMT_OP_TAKE(wtrActive)
    KVT_FMT_OP_TAKE(wtrStart)
    KVT_FMT_OP_TAKE(wtrExpired)
    KVT_FMT_OP_TAKE(wtrArm)
    KVT_FMT_OP_TAKE(wtrActiveClear)
    KVT_FMT_OP_TAKE(wtrRemaining)
#undef KVT_FMT_OP_TAKE
}

/* ---- Qualified-foreign-master marks --------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpFmtCountsReset(kvt_PtpClockS *pClock)
{
    if (pClock == nullptr)
        return KVT_INVALID_POINTER;
    // All marks are cleared before any is set. A stream with several records is then marked if one
    // of them is qualified, whatever their order; a single pass could let a later unqualified
    // record undo the mark.
    kvt_PtpClockStreamsWalk(pClock, [](kvt_PtpStreamS *s) { s->fmtQualified = KVT_FALSE; });
    const kvt_PtpFmtS *t = pClock->fmt;
    if (t == nullptr || t->records == nullptr)
        return KVT_OK;
    for (uint16_t i = 0; i < t->activeCount && i < t->maxRecords; ++i) {
        const kvt_PtpFmtRecordS &r = t->records[i];
        if (qualifiedRecord(r))
            r.stream->fmtQualified = KVT_TRUE;
    }
    return KVT_OK;
}

/* ---- Application view ------------------------------------------------------------------------------------------- */

namespace {

constexpr uint32_t ENTRY_COUNT_ALL = 0xFFFE; /* a count above this (or 0) asks for the whole table */
// Room for the local clock and eight foreign masters.
constexpr uint32_t SHOW_ENTRIES = 9;

kvt_PtpTimePropertiesDS timePropertiesOf(const kvt_PtpBmcCompareDataS &d)
{
    kvt_PtpTimePropertiesDS tp{};
    // Only the low 16 bits carry the value: 0xFFFFFFFF becomes 0xFFFF and then -1, undoing the
    // widening in kvt_PtpFmtEntryUpdate.
    tp.currentUtcOffset = static_cast<int16_t>(static_cast<uint16_t>(d.currentUtcOffset));
    tp.currentUtcOffsetValid = d.currentUtcOffsetValid != 0 ? KVT_TRUE : KVT_FALSE;
    tp.leap59 = d.leap59 != 0 ? KVT_TRUE : KVT_FALSE;
    tp.leap61 = d.leap61 != 0 ? KVT_TRUE : KVT_FALSE;
    tp.timeTraceable = d.timeTraceable != 0 ? KVT_TRUE : KVT_FALSE;
    tp.frequencyTraceable = d.frequencyTraceable != 0 ? KVT_TRUE : KVT_FALSE;
    tp.ptpTimescale = d.ptpTimescale != 0 ? KVT_TRUE : KVT_FALSE;
    tp.timeSource = d.timeSource;
    tp.synchronizationUncertain = d.synchronizationUncertain != 0 ? KVT_TRUE : KVT_FALSE;
    return tp;
}

void localEntry(const kvt_PtpClockS *clock, kvt_PtpFmtEntryInfoS *e)
{
    memset(e, 0, sizeof *e);
    const kvt_PtpDefaultDS &ds = clock->config.defaultDS;
    // Handles of -1 tell the local clock's own entry apart from those of foreign masters.
    e->streamHandle = -1;
    e->portHandle = -1;
    e->clockHandle = static_cast<int32_t>(clock->handle);
    memcpy(e->foreignPortIdentity.clockIdentity, clock->defaultDS.clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    e->foreignPortIdentity.portNumber = 0;
    e->receivePortIdentity = e->foreignPortIdentity;
    e->stepsRemoved = 0;
    e->timeProperties = clock->config.timeProperties;
    // The clock is presented as its own grandmaster at zero steps, so it can be read side by side
    // with the foreign entries. The identity comes from the running data set, the priorities and
    // quality from the configuration.
    memcpy(e->grandmasterIdentity, clock->defaultDS.clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    e->grandmasterPriority1 = ds.priority1;
    e->grandmasterPriority2 = ds.priority2;
    e->clockClass = ds.clockQuality.clockClass;
    e->clockAccuracy = ds.clockQuality.clockAccuracy;
    e->offsetScaledLogVariance = ds.clockQuality.offsetScaledLogVariance;
}

void recordEntry(const kvt_PtpClockS *clock, const kvt_PtpFmtRecordS &r, kvt_PtpFmtEntryInfoS *e)
{
    memset(e, 0, sizeof *e);
    // Used without a null test, so the caller has to skip empty slots first.
    const kvt_PtpStreamS *s = r.stream;
    const kvt_PtpBmcCompareDataS &d = r.data;
    e->streamHandle = static_cast<int32_t>(s->handle);
    e->portHandle = s->port != nullptr ? static_cast<int32_t>(s->port->handle) : -1;
    e->clockHandle = static_cast<int32_t>(clock->handle);
    e->foreignPortIdentity = d.sender;
    e->receivePortIdentity = d.receiver;
    e->stepsRemoved = d.stepsRemoved;
    e->timeProperties = timePropertiesOf(d);
    memcpy(e->grandmasterIdentity, d.grandmasterIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    e->grandmasterPriority1 = d.grandmasterPriority1;
    e->grandmasterPriority2 = d.grandmasterPriority2;
    e->clockClass = static_cast<uint8_t>(d.clockClass);
    e->clockAccuracy = d.clockAccuracy;
    e->offsetScaledLogVariance = static_cast<uint16_t>(d.offsetScaledLogVariance);
    e->telecomPriority = umtData(s) ? ops.telecomPriority(s) : 0;
    e->ptsf = kvt_PtsfFlagGetAndMask(s->handle, KVT_PTSF_MAIN);
    // Flag f becomes bit f, so flag 3 sets 0x8. The 1 is widened to 64 bits before the shift so
    // that positions from 32 upwards also work.
    for (uint32_t f = 0; f < KVT_PTSF_NUM_FLAGS; ++f) {
        if (kvt_PtsfFlagGet(s->handle, f) != 0)
            e->ptsfFlags |= uint64_t{1} << f;
        if (kvt_PtsfMaskGet(s->handle, f) != 0)
            e->ptsfMasks |= uint64_t{1} << f;
    }
}

/* Fills the entries with the clock mutex held. */
uint32_t entriesFill(const kvt_PtpClockS *clock, uint32_t count, kvt_PtpFmtEntryInfoS *out)
{
    const kvt_PtpFmtS *t = clock->fmt;
    const bool haveTable = t != nullptr && t->records != nullptr;
    // When the whole table is requested, the limit becomes the table size plus one for the clock,
    // and the caller's array must hold that many: a table of 8 needs 9 entries.
    if (count == 0 || count > ENTRY_COUNT_ALL) {
        uint32_t size = haveTable ? t->maxRecords : clock->config.maxForeignRecords;
        if (size == 0 || size >= 0xFFFF)
            size = KVT_PTP_FMT_DEFAULT_SIZE;
        count = size + 1;
    }
    // The local clock always takes the first entry, so the result is at least 1 and even a count
    // of 1 returns something useful.
    localEntry(clock, &out[0]);
    uint32_t filled = 1;
    if (!haveTable)
        return filled;
    // The limit includes the clock's entry: a count of 9 leaves room for 8 records, the highest
    // ranked ones.
    for (uint16_t i = 0; i < t->activeCount && i < t->maxRecords && filled < count; ++i) {
        const kvt_PtpFmtRecordS &r = t->records[i];
        if (r.stream == nullptr)
            continue;
        recordEntry(clock, r, &out[filled]);
        ++filled;
    }
    return filled;
}

void pathTraceListShow(const kvt_PtpFmtPathTraceS &list)
{
    // The count is limited here without changing the record, which is only being displayed.
    const uint16_t n = list.count <= KVT_PTP_FMT_PATH_TRACE_MAX ? list.count : KVT_PTP_FMT_PATH_TRACE_MAX;
    kvt_PtpShowLine("   Number of Entries: %d", kvt_W(n));
    char text[KVT_PTP_CLOCK_IDENTITY_STR_LEN];
    for (uint16_t k = 0; k < n; ++k)
        kvt_PtpShowLine("    pathTraceList[%u] : %s", kvt_W(k), kvt_W(kvt_PtpClockIdentityToStr(list.list[k], text)));
}

} // namespace

kvt_StatusE kvt_PtpFmtGet(kvt_PtpClockHandleT clockHandle, uint32_t *pCount, kvt_PtpFmtEntryInfoS *pEntries)
{
    // On input the count is the room in pEntries or a request for the whole table; on return it is
    // the number filled. It is set to 0 for a null array but left as it was if the clock cannot be
    // locked.
    if (pCount == nullptr || pEntries == nullptr) {
        kvt_TraceAlways("kvt_PtpFmtGet(): INVALID PTR;   ");
        if (pCount != nullptr)
            *pCount = 0;
        return KVT_INVALID_POINTER;
    }
    kvt_PtpClockS *clock = nullptr;
    kvt_StatusE status = kvt_PtpClockLock(clockHandle, &clock);
    if (status != KVT_OK) {
        kvt_TraceAlways("kvt_PtpFmtGet(): Call to kvt_PtpClockDataGet() failed!");
        return status;
    }
    *pCount = entriesFill(clock, *pCount, pEntries);
    // The clock was returned locked, so a return added between the lock and this line would have
    // to release the mutex too.
    return kvt_PtpClockMutexGive(clock, KVT_OK);
}

void kvt_PtpFmtEntryShow(const kvt_PtpFmtEntryInfoS *pEntry, uint32_t index)
{
    if (pEntry == nullptr)
        return;
    // The heading belongs to the first entry, so a caller that lists several must number them from
    // 0.
    if (index == 0) {
        kvt_PtpShowLine("StrId | ClkId | rxPt# | foreignPortIdentity             | Steps | Grandmaster ClockId     | "
                        "P1 | P2 | CLS| ACC| VARNC | TpP | PTSF (FLAGS:MASKS) ");
        kvt_PtpShowLine("%s", kvt_W(std::string(147, '-').c_str()));
    }
    const kvt_PtpFmtEntryInfoS &e = *pEntry;
    const uint8_t *id = e.foreignPortIdentity.clockIdentity;
    const uint8_t *gm = e.grandmasterIdentity;
    char line[KVT_LOG_LINE_SIZE];
    int len = snprintf(line, sizeof line, "%5d | %5d | %5d |  ", e.streamHandle, e.clockHandle,
                       static_cast<int>(e.receivePortIdentity.portNumber));
    // The snprintf result is the length the text would have needed, so len can pass the end of the
    // buffer. The test then skips later fields, and an over-long line is cut short instead of
    // overrunning.
    auto more = [&](const char *fmt, auto... args) {
        if (len >= 0 && static_cast<size_t>(len) < sizeof line)
            len += snprintf(line + len, sizeof line - static_cast<size_t>(len), fmt, args...);
    };
    using u16 = unsigned short;
    more("%02hx:%02hx:%02hx:%02hx:%02hx:%02hx:%02hx:%02hx: 0x%04hx |  ", u16{id[0]}, u16{id[1]}, u16{id[2]},
         u16{id[3]}, u16{id[4]}, u16{id[5]}, u16{id[6]}, u16{id[7]}, u16{e.foreignPortIdentity.portNumber});
    more("%5d |  ", static_cast<int>(e.stepsRemoved));
    more("%02hx:%02hx:%02hx:%02hx:%02hx:%02hx:%02hx:%02hx |  ", u16{gm[0]}, u16{gm[1]}, u16{gm[2]}, u16{gm[3]},
         u16{gm[4]}, u16{gm[5]}, u16{gm[6]}, u16{gm[7]});
    more("%3d; %3d; %3d; 0x%02X; 0x%04X|  ", static_cast<int>(e.grandmasterPriority1),
         static_cast<int>(e.grandmasterPriority2), static_cast<int>(e.clockClass),
         static_cast<unsigned>(e.clockAccuracy), static_cast<unsigned>(e.offsetScaledLogVariance));
    more("%3d |  ", static_cast<int>(e.telecomPriority));
    // Flags and masks are each printed as 48 bits, 16 high and 32 low: the value 0x100000002
    // appears as 000100000002.
    more("%1d(%04x%08x:%04x%08x)", static_cast<int>(e.ptsf), static_cast<unsigned>((e.ptsfFlags >> 32) & 0xFFFFu),
         static_cast<unsigned>(e.ptsfFlags & 0xFFFFFFFFu), static_cast<unsigned>((e.ptsfMasks >> 32) & 0xFFFFu),
         static_cast<unsigned>(e.ptsfMasks & 0xFFFFFFFFu));
    kvt_PtpShowLine("%s", kvt_W(line));
}

kvt_StatusE kvt_PtpFmtShow(kvt_PtpClockHandleT clockHandle)
{
    std::array<kvt_PtpFmtEntryInfoS, SHOW_ENTRIES> entries{};
    uint32_t count = SHOW_ENTRIES;
    // The entries are copied under the clock mutex and printed after it has been released, so slow
    // output does not hold up the clock. Records beyond the array's room are not listed.
    kvt_StatusE status = kvt_PtpFmtGet(clockHandle, &count, entries.data());
    if (status != KVT_OK)
        return status;
    static const char *const DASHES = "---------------------------------------";
    kvt_PtpShowLine(DASHES);
    kvt_PtpShowLine("FMT for PTP Clock (%d) : Number of Entries (%d) => Clock + %d Others  ", kvt_W(clockHandle),
                    kvt_W(count), kvt_W(count > 0 ? count - 1 : 0));
    kvt_PtpShowLine(DASHES);
    for (uint32_t k = 0; k < count && k < SHOW_ENTRIES; ++k)
        kvt_PtpFmtEntryShow(&entries[k], k);
    kvt_PtpShowLine("--------------- END -------------------");
    return KVT_OK;
}

kvt_StatusE kvt_PtpFmtPathTraceDump(kvt_PtpClockHandleT clockHandle, const kvt_PtpPortIdentityS *pRxId)
{
    kvt_PtpClockS *clock = nullptr;
    // The mutex stays held during all of the printing, because the path traces are read straight
    // from the live records and not from a copy.
    kvt_StatusE status = kvt_PtpClockLock(clockHandle, &clock);
    if (status != KVT_OK) {
        kvt_PtpShowLine("kvt_PtpFmtPathTraceDump(): kvt_PtpClockDataGet(%d) failed!\n", kvt_W(clockHandle));
        return status;
    }
    static const char *const RULER =
        "------+---------------------------------------+---------------------------------------";
    const kvt_PtpFmtS *t = clock->fmt;
    const bool haveTable = t != nullptr && t->records != nullptr;
    kvt_PtpShowLine("Foreign Master Table: PATH TRACE Data for Clock(%d)", kvt_W(clockHandle));
    // A clock without a table is shown as an empty one with no best record; this is not an error.
    kvt_PtpShowLine("Active Records:%-5u Max Records:%-5u Best Record:%-d", kvt_W(haveTable ? t->activeCount : 0),
                    kvt_W(haveTable ? t->maxRecords : 0),
                    kvt_W(!haveTable || t->bestIndex == KVT_PTP_FMT_NO_BEST ? -1 : static_cast<int>(t->bestIndex)));
    kvt_PtpShowLine(RULER);
    kvt_PtpShowLine("Record|      Source Port                      |      Receive Port                     | ");
    kvt_PtpShowLine("Index |        Identity                       |        Identity                       | ");
    kvt_PtpShowLine(RULER);
    // haveTable is tested first because t may be null in this loop.
    for (uint16_t i = 0; haveTable && i < t->activeCount && i < t->maxRecords; ++i) {
        const kvt_PtpFmtRecordS &r = t->records[i];
        if (kvt_PtpFmtRecordMatchesPort(&r, pRxId) != KVT_TRUE)
            continue;
        char tx[KVT_PTP_PORT_IDENTITY_STR_LEN];
        char rx[KVT_PTP_PORT_IDENTITY_STR_LEN];
        kvt_PtpShowLine("%-6u| %-30s| %-40s", kvt_W(i), kvt_W(identityText(&r.data.sender, tx)),
                        kvt_W(identityText(&r.data.receiver, rx)));
        pathTraceListShow(r.pathTrace);
        kvt_PtpShowLine(RULER);
    }
    return kvt_PtpClockMutexGive(clock, KVT_OK);
}
