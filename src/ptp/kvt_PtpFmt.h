#ifndef KVT_PTP_FMT_H
#define KVT_PTP_FMT_H

/* Foreign master table: one record per (stream, sender port identity) from
 * which Announce messages arrive. The Announce handler adds and refreshes
 * records; each stream's qualification window qualifies records that sent
 * enough Announce messages and removes silent ones; after every change the
 * table is re-ordered best first and the first qualified record is the
 * table's best. Every operation runs with the clock mutex held. */

#include <cstdint>

#include "kvt_PtpBmc.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

constexpr uint16_t KVT_PTP_FMT_NO_BEST = 0xFFFF;
constexpr uint16_t KVT_PTP_FMT_DEFAULT_SIZE = 8;
/* Largest table a clock may have. */
constexpr uint16_t KVT_PTP_FMT_MAX_SIZE = 256;
/* Clock identities kept from one Announce's PATH_TRACE TLV; further ones
 * are dropped (counted in pathTraceDropped). */
constexpr uint16_t KVT_PTP_FMT_PATH_TRACE_MAX = 32;

struct kvt_PtpFmtPathTraceS {
    uint16_t capacity; /* KVT_PTP_FMT_PATH_TRACE_MAX */
    uint16_t count;
    kvt_PtpClockIdentityT list[KVT_PTP_FMT_PATH_TRACE_MAX];
};

struct kvt_PtpFmtRecordS {
    kvt_PtpStreamS *stream;   /* NULL marks a record for removal */
    uint32_t qualified;
    uint32_t alternateMaster;
    uint16_t previousCount;   /* Announce messages of the last complete window */
    uint16_t currentCount;    /* Announce messages of the running window */
    kvt_PtpPortAddressS foreignAddress;
    kvt_PtpBmcCompareDataS data;
    kvt_PtpFmtPathTraceS pathTrace;
};

struct kvt_PtpFmtS {
    uint16_t maxRecords;
    uint16_t activeCount;
    uint16_t bestIndex;       /* KVT_PTP_FMT_NO_BEST = none */
    uint32_t changed;         /* content changed in a way the best-master update reports */
    uint32_t pathTraceDropped; /* PATH_TRACE identities or TLVs refused as too long */
    kvt_PtpFmtRecordS *records;
    kvt_PtpClockS *clock;     /* owner (may be NULL for a free-standing table) */
};

/* ---- Telecom operations ------------------------------------------------------------
 * What the ordering and the qualification ask of the unicast master table
 * (its telecom data, best-master switch and wait-to-restore) and of the
 * G.8275 comparison. Those modules bind their entries here; until they do,
 * the defaults answer as for a stream without unicast master telecom data:
 * no entry, selection allowed, wait-to-restore expired and never started,
 * telecom priority 0, and a G.8275 record that is the record's own
 * comparison data, compared with the default comparison. */

/* The G.8275 comparison record of a foreign master record, as the G.8275
 * module builds it; its layout is that module's (it must fit in raw). */
constexpr uint32_t KVT_PTP_FMT_G8275_DATA_BYTES = 128;
union kvt_PtpFmtG8275DataU {
    kvt_PtpBmcCompareDataS compareData; /* what the default builder fills */
    uint8_t raw[KVT_PTP_FMT_G8275_DATA_BYTES];
    uint64_t align;
};

struct kvt_PtpFmtTelecomOpsS {
    /* The stream belongs to a unicast master table entry with telecom data. */
    kvt_BooleanE (*umtDataPresent)(const kvt_PtpStreamS *pStream);
    /* The stream's unicast master entry lets its master take part in the
     * best-master decision (TRUE for a stream without an entry). */
    kvt_BooleanE (*umtBmcaAllowed)(const kvt_PtpStreamS *pStream);
    /* The unicast master comparison of two records, each built from its
     * stream's PTSF-main flag, telecom data and the record's grandmaster
     * identity, with the clock's priority setting: +1 a is the better
     * master, -1 b, 0 equal. Called only for streams with telecom data. */
    int32_t (*umtCompare)(const kvt_PtpClockS *pClock, const kvt_PtpFmtRecordS *a, const kvt_PtpFmtRecordS *b);
    /* The local priority of the stream's unicast master entry (0 without one). */
    uint8_t (*telecomPriority)(const kvt_PtpStreamS *pStream);
    /* Builds the G.8275 record of a foreign master record: KVT_OK, or a
     * failure (KVT_NOT_ELIGIBLE while the stream's PTSF-main is raised);
     * the record is filled in either case. */
    kvt_StatusE (*g8275DataBuild)(const kvt_PtpFmtRecordS *pRecord, kvt_PtpFmtG8275DataU *pOut);
    /* The G.8275 comparison: positive favours a, negative b. */
    int32_t (*g8275Compare)(const kvt_PtpFmtG8275DataU *a, const kvt_PtpFmtG8275DataU *b);
    /* The G.8275 comparison of the records of two streams, each built from
     * the Announce data the stream holds of its far end (the stream state
     * decision: best against another stream). Default 1 (best is better). */
    int8_t (*g8275StreamCompare)(const kvt_PtpStreamS *pBest, const kvt_PtpStreamS *pStream);
    /* Wait-to-restore of the stream's unicast master entry. */
    kvt_BooleanE (*wtrActive)(const kvt_PtpStreamS *pStream);
    void (*wtrStart)(kvt_PtpStreamS *pStream, uint32_t seconds); /* nothing unless armed */
    kvt_BooleanE (*wtrExpired)(const kvt_PtpStreamS *pStream);
    void (*wtrArm)(kvt_PtpStreamS *pStream);
    void (*wtrActiveClear)(kvt_PtpStreamS *pStream);
    uint32_t (*wtrRemaining)(const kvt_PtpStreamS *pStream);
};

/* Get copies the operations in use. Set binds the non-NULL entries of the
 * table, the others (all of them for NULL) get their defaults. Call while
 * no clock runs. */
void kvt_PtpFmtTelecomOpsGet(kvt_PtpFmtTelecomOpsS *pOps);
void kvt_PtpFmtTelecomOpsSet(const kvt_PtpFmtTelecomOpsS *pOps);
/* The bound G.8275 stream comparison (see g8275StreamCompare). */
int8_t kvt_PtpFmtG8275StreamCompare(const kvt_PtpStreamS *pBest, const kvt_PtpStreamS *pStream);

/* ---- Table life ------------------------------------------------------------------- */
kvt_StatusE kvt_PtpFmtCreate(kvt_PtpFmtS *pTable);
kvt_StatusE kvt_PtpFmtDelete(kvt_PtpFmtS *pTable);

/* The clock's table, created on first use with the clock's configured size
 * (maxForeignRecords, default 8). NULL when the clock is NULL. */
kvt_PtpFmtS *kvt_PtpFmtOfClock(kvt_PtpClockS *pClock);
/* Releases the clock's table (clock delete). */
void kvt_PtpFmtClockRelease(kvt_PtpClockS *pClock);

/* ---- Announce input ---------------------------------------------------------------- */
/* Adds or refreshes the record of (stream, header sourcePortIdentity).
 * KVT_TABLE_FULL when the table is full (the Announce is discarded). */
kvt_StatusE kvt_PtpFmtEntryUpdate(kvt_PtpFmtS *pTable, const kvt_PtpV2MsgHeaderS *pHeader,
                                  const kvt_PtpV2MsgAnncS *pAnnc, kvt_PtpStreamS *pStream,
                                  const kvt_PtpPortAddressS *pSrcAddr);
/* PATH_TRACE: tlvValue points at the TLV's value bytes (after type and
 * length); tlvLength is the TLV's lengthField; avail is the number of
 * bytes of the message from tlvValue on. The identities taken are bounded
 * by both tlvLength and avail, and by the record's capacity; a length that
 * is not a multiple of 8 or exceeds avail is refused with KVT_PARAMETER_INVALID. */
kvt_StatusE kvt_PtpFmtPathTraceUpdate(kvt_PtpFmtS *pTable, const kvt_PtpPortIdentityS *pSender,
                                      kvt_PtpStreamS *pStream, const uint8_t *tlvValue, uint16_t tlvLength,
                                      uint32_t avail);
/* Copies the record's path trace into the clock's path trace list,
 * bounded by that list's capacity. */
kvt_StatusE kvt_PtpFmtPathTraceCopy(kvt_PtpFmtS *pTable, kvt_PtpStreamS *pStream, const kvt_PtpPortIdentityS *pSender);

/* ---- Qualification, ordering, removal ------------------------------------------------ */
kvt_StatusE kvt_PtpFmtEntryQualify(kvt_PtpFmtS *pTable, kvt_PtpStreamS *pStream);
void kvt_PtpTelecomFmtEntriesOrder(kvt_PtpFmtS *pTable);
/* position -1 first; KVT_TABLE_ENTRY_DUPLICATE found (position), KVT_TABLE_FULL full, KVT_TABLE_ENTRY_NOT_FOUND not found
 * (position = activeCount). pSender NULL matches any sender. */
kvt_StatusE kvt_PtpFmtRecordFind(kvt_PtpFmtS *pTable, const kvt_PtpPortIdentityS *pSender,
                                 const kvt_PtpStreamS *pStream, int32_t *pPosition);
void kvt_PtpFmtRecordDisqualify(kvt_PtpFmtS *pTable, kvt_PtpFmtRecordS *pRecord);
void kvt_PtpFmtCompact(kvt_PtpFmtS *pTable);
void kvt_PtpFmtStreamEntriesDisqualify(kvt_PtpFmtS *pTable, kvt_PtpStreamS *pStream);
kvt_StatusE kvt_PtpFmtDisqualifyStream(kvt_PtpFmtS *pTable, kvt_PtpStreamS *pStream);
kvt_StatusE kvt_PtpFmtDisqualifyForeignPort(kvt_PtpFmtS *pTable, kvt_PtpStreamS *pStream,
                                            const kvt_PtpPortIdentityS *pSender);
void kvt_PtpFmtDisqualifyClock(kvt_PtpClockS *pClock);
/* Stream delete: the stream's records go. */
kvt_StatusE kvt_PtpFmtStreamRemove(kvt_PtpFmtS *pTable, kvt_PtpStreamS *pStream);
kvt_StatusE kvt_PtpFmtFlush(kvt_PtpFmtS *pTable, const kvt_PtpPortIdentityS *pRxPortIdentity);

/* ---- Queries -------------------------------------------------------------------------- */
uint16_t kvt_PtpFmtEntryFind(kvt_PtpFmtS *pTable, kvt_PtpPortAddressS *pAddr);
kvt_StatusE kvt_PtpFmtErbestCheck(kvt_PtpFmtS *pTable, const kvt_PtpPortIdentityS *pSender,
                                  const kvt_PtpStreamS *pStream);
kvt_BooleanE kvt_PtpFmtRecordMatchesPort(const kvt_PtpFmtRecordS *pRecord, const kvt_PtpPortIdentityS *pRxId);
kvt_BooleanE kvt_PtpBmcCompareDataQualityEqual(const kvt_PtpBmcCompareDataS *a, const kvt_PtpBmcCompareDataS *b);
void kvt_PtpFmtRecordSwap(kvt_PtpFmtRecordS *a, kvt_PtpFmtRecordS *b);
kvt_BooleanE kvt_PtpFmtWtrGate(kvt_PtpFmtS *pTable, kvt_PtpStreamS *pStream);
/* The stream of the first qualified record whose sender is the parent's
 * parentPortIdentity (on the port when given), or NULL. */
kvt_PtpStreamS *kvt_PtpFmtStreamForParent(kvt_PtpClockS *pClock, const kvt_PtpPortS *pPort,
                                          const kvt_PtpParentDS *pParentDS);
/* Event candidates: the qualified records in table order, at most max. */
uint32_t kvt_PtpFmtCandidatesAdd(kvt_PtpClockS *pClock, kvt_PtpBmcaCandidateS *pOut, uint32_t max);
/* The first record of the stream as a candidate; FALSE when none. */
kvt_BooleanE kvt_PtpFmtStreamCandidate(const kvt_PtpStreamS *pStream, kvt_PtpBmcaCandidateS *pOut);

/* Sets the qualified-foreign-master mark (fmtQualified) of exactly those
 * streams of the clock's ports that own a qualified active record. KVT_INVALID_POINTER
 * for NULL. */
kvt_StatusE kvt_PtpFmtCountsReset(kvt_PtpClockS *pClock);

/* ---- Application view and displays -------------------------------------------------------- */

/* One foreign master as the application sees it. Entry 0 of kvt_PtpFmtGet
 * is the local clock (stream and port handles -1). */
struct kvt_PtpFmtEntryInfoS {
    int32_t streamHandle;
    int32_t portHandle;
    int32_t clockHandle;
    kvt_PtpPortIdentityS foreignPortIdentity; /* the Announce sender */
    kvt_PtpPortIdentityS receivePortIdentity; /* the receiving port */
    uint16_t stepsRemoved;                    /* as compared: the Announce's + 1 */
    kvt_PtpTimePropertiesDS timeProperties;
    kvt_PtpClockIdentityT grandmasterIdentity;
    uint8_t grandmasterPriority1;
    uint8_t grandmasterPriority2;
    uint8_t clockClass;
    uint32_t clockAccuracy;
    uint16_t offsetScaledLogVariance;
    uint8_t telecomPriority;                  /* unicast master local priority, 0 without one */
    uint32_t ptsf;                            /* PTSF-main, flag AND mask */
    uint64_t ptsfFlags;                       /* flag n at bit n (0..47) */
    uint64_t ptsfMasks;
};

/* Fills up to *pCount entries (0 or above 0xFFFE: the table's size + 1;
 * the array must hold that many): the local clock, then each record in
 * table order. *pCount becomes the number filled. Takes the clock mutex.
 * KVT_INVALID_POINTER for NULL (*pCount 0), the lookup's status for an unknown clock. */
kvt_StatusE kvt_PtpFmtGet(kvt_PtpClockHandleT clockHandle, uint32_t *pCount, kvt_PtpFmtEntryInfoS *pEntries);
/* Prints up to 9 entries of kvt_PtpFmtGet; its status. */
kvt_StatusE kvt_PtpFmtShow(kvt_PtpClockHandleT clockHandle);
/* One entry line; index 0 prints the column header first. */
void kvt_PtpFmtEntryShow(const kvt_PtpFmtEntryInfoS *pEntry, uint32_t index);
/* Sender, receiver and path trace list of each record received on the
 * given port (all for NULL). Takes the clock mutex. The lookup's status
 * for an unknown clock. */
kvt_StatusE kvt_PtpFmtPathTraceDump(kvt_PtpClockHandleT clockHandle, const kvt_PtpPortIdentityS *pRxId);

void kvt_PtpFmtDump(const char *title, const kvt_PtpFmtS *pTable, const kvt_PtpPortIdentityS *pRxId);

/* The foreign-master work of the stream timers (defaults of their hook table).
 * DisqualifyForeignPort touches the records of the given stream only: a
 * sender heard on another stream of the clock keeps its qualification. */
kvt_StatusE kvt_PtpFmtHookDisqualifyForeignPort(kvt_PtpClockS *clock, kvt_PtpStreamS *stream,
                                                const kvt_PtpPortIdentityS *sender);
int32_t kvt_PtpFmtHookEntryFind(kvt_PtpClockS *clock, const kvt_PtpPortAddressS *addr);
kvt_StatusE kvt_PtpFmtHookEntryQualify(kvt_PtpStreamS *stream);
uint32_t kvt_PtpFmtHookEntryCount(kvt_PtpClockS *clock);
kvt_BooleanE kvt_PtpFmtHookHasBest(kvt_PtpClockS *clock);

#endif
