/* Port address query table and the PortAddress and address-table TLV codecs. */
#include "kvt_PtpPortAddrQueryTbl.h"

#include <cstring>

#include "kvt_Error.h"
#include "kvt_OsMem.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpWire.h"
#include "kvt_Trace.h"

namespace {

// Assigned over a whole slot by ClearAll and Delete, so the old address goes along with the
// status.
constexpr kvt_PtpPortAddrQueryEntryS EMPTY_ENTRY = {KVT_PTP_ADDR_TBL_ENTRY_EMPTY, {0, 0}, {}};

// Sets portInfo to null without freeing it, so a caller must already have released any array:
// StructInit refuses statuses above INITIALISED, and Reset destroys a created table first. The two
// size fields are not touched here.
void initFields(kvt_PtpPortAddrQueryTblS *t)
{
    t->status = KVT_PTP_ADDR_TBL_INITIALISED;
    t->logQueryInterval = KVT_PTP_ADDR_TBL_DEFAULT_LOG_QUERY_INTERVAL;
    t->intervalMax = KVT_PTP_ADDR_TBL_DEFAULT_INTERVAL_MAX;
    t->intervalMin = KVT_PTP_ADDR_TBL_DEFAULT_INTERVAL_MIN;
    t->portInfo = nullptr;
}

// Tested separately from status, because callers can write maxTableSize and portInfo directly in
// the struct.
bool entriesThere(const kvt_PtpPortAddrQueryTblS *t)
{
    return t->portInfo != nullptr && t->maxTableSize != 0;
}

// Any status other than IN_USE counts as a free slot.
bool inUse(const kvt_PtpPortAddrQueryEntryS &e)
{
    return e.entryStatus == KVT_PTP_ADDR_TBL_ENTRY_IN_USE;
}

bool sameAddress(const kvt_PtpPortAddressS &a, const kvt_PtpPortAddressS &b)
{
    return kvt_PtpPortAddressCompare(&a, &b) == KVT_PTP_ADDR_CMP_EQUAL;
}

/* The index-th entry in use, or NULL. */
const kvt_PtpPortAddrQueryEntryS *nthInUse(const kvt_PtpPortAddrQueryTblS *t, uint16_t index)
{
    // Counts only slots in use, so with slots {used, empty, used} index 1 gives slot 2. The caller
    // must have made sure portInfo is not null.
    uint16_t seen = 0;
    for (uint16_t i = 0; i < t->maxTableSize; ++i) {
        if (!inUse(t->portInfo[i]))
            continue;
        if (seen == index)
            return &t->portInfo[i];
        ++seen;
    }
    return nullptr;
}

/* floor(log2(v)) for v > 0. */
int floorLog2(uint32_t v)
{
    // Starts at -1 because the loop also counts the shift that clears the top bit: 10 goes 5, 2,
    // 1, 0, which is four shifts and gives 3. A v of 0 would give -1, so RateSet turns zero values
    // away before calling.
    int k = -1;
    while (v != 0) {
        v >>= 1;
        ++k;
    }
    return k;
}

/* Shared tail of both TLV packers: the head, then each address through
 * next() until it gives NULL, checking the count against tableSize. */
template <typename NextFn>
kvt_StatusE packAddrTlv(const char *fn, int8_t logQueryInterval, uint16_t tableSize, NextFn next, uint8_t *buffer,
                        uint16_t bufLen, uint16_t *len)
{
    *len = 0;
    // The head carries one byte of interval and a 16-bit count. The extra byte leaves room for the
    // pad that an empty table needs after an odd-length head.
    if (bufLen < KVT_PTP_ADDR_TBL_TLV_HEAD_LEN + 1)
        return KVT_TABLE_FULL;
    buffer[0] = static_cast<uint8_t>(logQueryInterval);
    // The count is written before any address has been seen, which is why the loop and the check
    // after it must prove that next() yields exactly this many.
    kvt_PtpWirePut16(buffer + 1, tableSize);
    uint32_t off = KVT_PTP_ADDR_TBL_TLV_HEAD_LEN;
    uint32_t count = 0;
    for (const kvt_PtpPortAddressS *a = next(); a != nullptr; a = next()) {
        // Checked before packing, so a surplus address never reaches the buffer.
        if (count >= tableSize) {
            kvt_TraceAlways("%s() too many entries; status = %lu", kvt_W(fn), kvt_W(KVT_IO_ERROR));
            memset(buffer, 0, off);
            return KVT_IO_ERROR;
        }
        // off never passes bufLen, since each address is packed only if it fits in what is left;
        // the subtraction below therefore cannot wrap.
        uint16_t one = 0;
        const kvt_StatusE st =
            kvt_GenericPortAddrPack(a, buffer + off, static_cast<uint16_t>(bufLen - off), &one);
        if (st != KVT_OK) {
            // Wipes what was written so far, so that a failed call leaves no partial TLV; *len is
            // still 0 from the start. The failed address itself wrote nothing, because
            // kvt_GenericPortAddrPack checks sizes before it writes.
            memset(buffer, 0, off);
            // kvt_GenericPortAddrPack returns the same code for an over-long address and for a
            // short buffer. Looking at the length again separates them: an over-long address keeps
            // that code, and lack of room becomes KVT_TABLE_FULL.
            return a->addressLength > KVT_PTP_PORT_ADDRESS_FIELD_LEN ? st : KVT_TABLE_FULL;
        }
        off += one;
        ++count;
    }
    // Too few addresses would leave a count in the head that promises more than follows.
    if (count != tableSize) {
        kvt_TraceAlways("%s() too few entries; status = %lu", kvt_W(fn), kvt_W(KVT_IO_ERROR));
        memset(buffer, 0, off);
        return KVT_IO_ERROR;
    }
    // Pads the TLV to an even length with one zero byte, which *len includes: 11 bytes become 12.
    // If the addresses end exactly at the end of the buffer on an odd length, the call fails for
    // want of that byte.
    if (off % 2 != 0) {
        if (off >= bufLen) {
            memset(buffer, 0, off);
            return KVT_TABLE_FULL;
        }
        buffer[off++] = 0;
    }
    *len = static_cast<uint16_t>(off);
    return KVT_OK;
}

} // namespace

/* ---- Table ------------------------------------------------------------------------------ */

kvt_StatusE kvt_GenericPortAddrTblStructInit(kvt_PtpPortAddrQueryTblS *tblPar)
{
    KVT_CHECK_POINTER(tblPar);
    // Reads status before anything is set, so the caller must have given the struct a defined
    // status beforehand. The test relies on the numeric order of the status values.
    if (tblPar->status > KVT_PTP_ADDR_TBL_INITIALISED)
        return KVT_NOT_SUPPORTED;
    // maxTableSize keeps whatever the caller put there, and Create later uses it as the number of
    // slots.
    initFields(tblPar);
    return KVT_OK;
}

// Brings the table back to INITIALISED with default intervals, freeing the entries if there are
// any. Unlike StructInit it also zeroes maxTableSize, so the caller must set a size again before
// Create.
kvt_StatusE kvt_GenericPortAddrTblReset(kvt_PtpPortAddrQueryTblS *tblPar)
{
    KVT_CHECK_POINTER(tblPar);
    if (tblPar->status > KVT_PTP_ADDR_TBL_CREATED)
        return KVT_NOT_SUPPORTED;
    if (tblPar->status == KVT_PTP_ADDR_TBL_CREATED) {
        // Must come before initFields, which would drop the only pointer to the array. If it
        // fails, the table is left as it was.
        const kvt_StatusE st = kvt_GenericPortAddrTblDestroy(tblPar);
        if (st != KVT_OK)
            return st;
    }
    initFields(tblPar);
    tblPar->maxTableSize = 0;
    tblPar->actualTableSize = 0;
    return KVT_OK;
}

// Allocates maxTableSize slots and moves the table from INITIALISED to CREATED. The size and the
// interval fields must be set by then, as both are checked before any memory is taken.
kvt_StatusE kvt_GenericPortAddrTblCreate(kvt_PtpPortAddrQueryTblS *tblPar)
{
    KVT_CHECK_POINTER(tblPar);
    if (tblPar->status != KVT_PTP_ADDR_TBL_INITIALISED)
        return KVT_NOT_SUPPORTED;
    if (tblPar->portInfo != nullptr)
        return KVT_NOT_INITIALISED;
    if (tblPar->maxTableSize == 0)
        return KVT_PARAMETER_INVALID;
    kvt_StatusE st = kvt_GenericPortAddrTblLogIntervalChk(tblPar);
    if (st != KVT_OK)
        return st;
    auto *entries =
        static_cast<kvt_PtpPortAddrQueryEntryS *>(osCalloc(tblPar->maxTableSize, sizeof(kvt_PtpPortAddrQueryEntryS)));
    if (entries == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Memory allocation error");
        return KVT_NO_MEMORY;
    }
    // Pointer and status are both set before ClearAll, which refuses a table that is not CREATED
    // or has no entries. Destroy on the failure path needs the same two.
    tblPar->portInfo = entries;
    tblPar->status = KVT_PTP_ADDR_TBL_CREATED;
    st = kvt_GenericPortAddrTblClearAll(tblPar);
    if (st != KVT_OK)
        kvt_GenericPortAddrTblDestroy(tblPar);
    return st;
}

// Frees the slots and steps back to INITIALISED. maxTableSize and the interval settings survive,
// so Create can be called again without setting them anew. Pointers obtained from Find are
// dangling afterwards.
kvt_StatusE kvt_GenericPortAddrTblDestroy(kvt_PtpPortAddrQueryTblS *tblPar)
{
    KVT_CHECK_POINTER(tblPar);
    if (tblPar->status != KVT_PTP_ADDR_TBL_CREATED)
        return KVT_NOT_SUPPORTED;
    if (!entriesThere(tblPar))
        return KVT_NOT_INITIALISED;
    osFree(tblPar->portInfo);
    tblPar->portInfo = nullptr;
    tblPar->status = KVT_PTP_ADDR_TBL_INITIALISED;
    tblPar->actualTableSize = 0;
    return KVT_OK;
}

// Empties every slot but keeps the array and the CREATED status.
kvt_StatusE kvt_GenericPortAddrTblClearAll(kvt_PtpPortAddrQueryTblS *tblPar)
{
    KVT_CHECK_POINTER(tblPar);
    if (tblPar->status != KVT_PTP_ADDR_TBL_CREATED)
        return KVT_NOT_SUPPORTED;
    if (!entriesThere(tblPar))
        return KVT_NOT_INITIALISED;
    for (uint16_t i = 0; i < tblPar->maxTableSize; ++i)
        tblPar->portInfo[i] = EMPTY_ENTRY;
    tblPar->actualTableSize = 0;
    return KVT_OK;
}

// Linear search by address alone; the entryStatus of gpaPar is ignored. No match is not an error:
// the result is KVT_OK with *found still null, so callers must test the pointer. A match points
// into the table itself, not to a copy.
kvt_StatusE kvt_GenericPortAddrTblFind(kvt_PtpPortAddrQueryTblS *tblPar, const kvt_PtpPortAddrQueryEntryS *gpaPar,
                                       kvt_PtpPortAddrQueryEntryS **found)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(tblPar), KVT_POINTER_ARG(gpaPar), KVT_POINTER_ARG(found));
    // The caller must pass in a null *found, since a miss leaves it unwritten.
    if (*found != nullptr)
        return KVT_PARAMETER_INVALID;
    if (tblPar->status != KVT_PTP_ADDR_TBL_CREATED)
        return KVT_NOT_SUPPORTED;
    if (!entriesThere(tblPar))
        return KVT_NOT_INITIALISED;
    for (uint16_t i = 0; i < tblPar->maxTableSize; ++i) {
        if (inUse(tblPar->portInfo[i]) && sameAddress(tblPar->portInfo[i].address, gpaPar->address)) {
            *found = &tblPar->portInfo[i];
            break;
        }
    }
    return KVT_OK;
}

// Copies out the index-th entry in use, counted in slot order. Indexes run from 0 to
// actualTableSize - 1 and are not stable: deleting an entry moves every later one down by one, and
// Add may fill a gap in front of others.
kvt_StatusE kvt_GenericPortAddrTblEntryGet(const kvt_PtpPortAddrQueryTblS *tblPar, kvt_PtpPortAddrQueryEntryS *gpaPar,
                                           uint16_t index)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(tblPar), KVT_POINTER_ARG(gpaPar));
    if (!entriesThere(tblPar))
        return KVT_NOT_INITIALISED;
    if (index >= tblPar->actualTableSize)
        return KVT_PARAMETER_INVALID;
    const kvt_PtpPortAddrQueryEntryS *e = nthInUse(tblPar, index);
    // Reached with null only if actualTableSize is higher than the number of slots really in use.
    if (e == nullptr)
        return KVT_PARAMETER_INVALID;
    *gpaPar = *e;
    return KVT_OK;
}

// Copies the entry into the first free slot, so a new address can land ahead of older ones once
// something has been deleted.
kvt_StatusE kvt_GenericPortAddrTblAdd(kvt_PtpPortAddrQueryTblS *tblPar, const kvt_PtpPortAddrQueryEntryS *gpaPar)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(tblPar), KVT_POINTER_ARG(gpaPar));
    if (tblPar->status != KVT_PTP_ADDR_TBL_CREATED)
        return KVT_NOT_SUPPORTED;
    if (!entriesThere(tblPar))
        return KVT_NOT_INITIALISED;
    kvt_PtpPortAddrQueryEntryS *present = nullptr;
    // The return code can be dropped because the checks above already cover each failure Find
    // reports; only the pointer matters. Duplicates are tested before capacity, so a known address
    // gives KVT_TABLE_ENTRY_DUPLICATE even when the table is full.
    kvt_GenericPortAddrTblFind(tblPar, gpaPar, &present);
    if (present != nullptr)
        return KVT_TABLE_ENTRY_DUPLICATE;
    if (tblPar->actualTableSize >= tblPar->maxTableSize)
        return KVT_TABLE_FULL;
    for (uint16_t i = 0; i < tblPar->maxTableSize; ++i) {
        if (inUse(tblPar->portInfo[i]))
            continue;
        tblPar->portInfo[i] = *gpaPar;
        // Set after the copy, so the caller's own entryStatus does not matter.
        tblPar->portInfo[i].entryStatus = KVT_PTP_ADDR_TBL_ENTRY_IN_USE;
        tblPar->actualTableSize++;
        return KVT_OK;
    }
    // Only reached when actualTableSize says there is room but every slot is in use.
    return KVT_NOT_INITIALISED;
}

// Frees the slot holding the same address, leaving a gap that Add can reuse; other entries do not
// move. Deleting an address that is not in the table also returns KVT_OK.
kvt_StatusE kvt_GenericPortAddrTblDelete(kvt_PtpPortAddrQueryTblS *tblPar, const kvt_PtpPortAddrQueryEntryS *gpaPar)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(tblPar), KVT_POINTER_ARG(gpaPar));
    if (tblPar->status != KVT_PTP_ADDR_TBL_CREATED)
        return KVT_NOT_SUPPORTED;
    if (!entriesThere(tblPar))
        return KVT_NOT_INITIALISED;
    kvt_PtpPortAddrQueryEntryS *present = nullptr;
    kvt_GenericPortAddrTblFind(tblPar, gpaPar, &present);
    if (present != nullptr) {
        *present = EMPTY_ENTRY;
        if (tblPar->actualTableSize > 0)
            tblPar->actualTableSize--;
    }
    return KVT_OK;
}

/* ---- Query interval and rate --------------------------------------------------------------- */

kvt_StatusE kvt_GenericPortAddrTblLogIntervalChk(const kvt_PtpPortAddrQueryTblS *tblPar)
{
    // Checks in three steps: the table's bounds against the allowed limits, then the bounds
    // against each other, then the interval against the bounds. The first step has its own code,
    // KVT_NOT_INITIALISED; the others give KVT_PARAMETER_INVALID. Equal bounds pass and allow just
    // one interval.
    KVT_CHECK_POINTER(tblPar);
    if (tblPar->intervalMax > KVT_PTP_ADDR_TBL_INTERVAL_MAX_ALLOWED ||
        tblPar->intervalMin < KVT_PTP_ADDR_TBL_INTERVAL_MIN_ALLOWED) {
        kvt_TraceAlways("kvt_GenericPortAddrTblLogIntervalChk: Invalid table initialization intervalMax (%d) : MAX "
                        "Allowed (%d) intervalMin (%d) : MIN Allowed (%d)\r\n",
                        kvt_W(tblPar->intervalMax), kvt_W(KVT_PTP_ADDR_TBL_INTERVAL_MAX_ALLOWED),
                        kvt_W(tblPar->intervalMin), kvt_W(KVT_PTP_ADDR_TBL_INTERVAL_MIN_ALLOWED));
        return KVT_NOT_INITIALISED;
    }
    if (tblPar->intervalMax < tblPar->intervalMin) {
        kvt_TraceAlways("kvt_GenericPortAddrTblLogIntervalChk: Invalid table query: MAX (%d) < MIN (%d)\r\n",
                        kvt_W(tblPar->intervalMax), kvt_W(tblPar->intervalMin));
        return KVT_PARAMETER_INVALID;
    }
    if (tblPar->logQueryInterval < tblPar->intervalMin || tblPar->logQueryInterval > tblPar->intervalMax) {
        kvt_TraceAlways("kvt_GenericPortAddrTblLogIntervalChk: Invalid table query: OOR interval (%d) : intervalMax "
                        "(%d) : intervalMin (%d)\r\n",
                        kvt_W(tblPar->logQueryInterval), kvt_W(tblPar->intervalMax), kvt_W(tblPar->intervalMin));
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

kvt_StatusE kvt_GenericPortAddrTblLogIntervalSet(kvt_PtpPortAddrQueryTblS *tblPar, int8_t interval)
{
    KVT_CHECK_POINTER(tblPar);
    const int8_t previous = tblPar->logQueryInterval;
    // Stored first because the check reads the interval from the table; the old value is put back
    // if it fails.
    tblPar->logQueryInterval = interval;
    const kvt_StatusE st = kvt_GenericPortAddrTblLogIntervalChk(tblPar);
    if (st != KVT_OK)
        tblPar->logQueryInterval = previous;
    return st;
}

// Turns the base-2 logarithm of the interval in seconds into a rate: -3 gives 8 packets per
// second, 0 gives one per second, and 4 gives 16 seconds per packet.
kvt_StatusE kvt_GenericPortAddrTblRateGet(const kvt_PtpPortAddrQueryTblS *tblPar, kvt_PtpQueryRateS *queryRate)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(tblPar), KVT_POINTER_ARG(queryRate));
    if (tblPar->status != KVT_PTP_ADDR_TBL_INITIALISED && tblPar->status != KVT_PTP_ADDR_TBL_CREATED) {
        kvt_TraceAlways("kvt_GenericPortAddrTblRateGet: Invalid table status (%lu).\r\n", kvt_W(tblPar->status));
        return KVT_NOT_SUPPORTED;
    }
    const int n = tblPar->logQueryInterval;
    // Tests the allowed limits as well as the table's own bounds, because those bounds may not
    // have been through LogIntervalChk. This also limits the shift counts below.
    if (n < tblPar->intervalMin || n > tblPar->intervalMax || n > KVT_PTP_ADDR_TBL_INTERVAL_MAX_ALLOWED ||
        n < KVT_PTP_ADDR_TBL_INTERVAL_MIN_ALLOWED) {
        kvt_TraceAlways("kvt_GenericPortAddrTblRateGet: Invalid logQueryInterval (%d).\r\n", kvt_W(n));
        return KVT_NOT_INITIALISED;
    }
    if (n == 0)
        *queryRate = {KVT_PTP_QUERY_RATE_ONE_PER_SEC, 1};
    else if (n < 0)
        *queryRate = {KVT_PTP_QUERY_RATE_PKT_PER_SEC, 1u << (-n)};
    else
        *queryRate = {KVT_PTP_QUERY_RATE_SEC_PER_PKT, 1u << n};
    return KVT_OK;
}

kvt_StatusE kvt_GenericPortAddrTblPktPerSecGet(const kvt_PtpPortAddrQueryTblS *tblPar, uint32_t *pps)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(tblPar), KVT_POINTER_ARG(pps));
    kvt_PtpQueryRateS rate{};
    const kvt_StatusE st = kvt_GenericPortAddrTblRateGet(tblPar, &rate);
    if (st != KVT_OK)
        return st;
    // An interval longer than one second has no whole number of packets per second. One per second
    // passes, with value 1.
    if (rate.type == KVT_PTP_QUERY_RATE_SEC_PER_PKT)
        return KVT_PARAMETER_INVALID;
    *pps = rate.value;
    return KVT_OK;
}

kvt_StatusE kvt_GenericPortAddrTblSecPerPktGet(const kvt_PtpPortAddrQueryTblS *tblPar, uint32_t *spp)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(tblPar), KVT_POINTER_ARG(spp));
    kvt_PtpQueryRateS rate{};
    const kvt_StatusE st = kvt_GenericPortAddrTblRateGet(tblPar, &rate);
    if (st != KVT_OK)
        return st;
    // The mirror case: several packets per second cannot be given as whole seconds per packet,
    // while one per second again passes as 1.
    if (rate.type == KVT_PTP_QUERY_RATE_PKT_PER_SEC)
        return KVT_PARAMETER_INVALID;
    *spp = rate.value;
    return KVT_OK;
}

// Stores the nearest power-of-two rate that is not faster than the request, then clamps it to the
// table's bounds. queryRate->value is in and out: on success it holds the magnitude actually set,
// on failure it is unchanged.
kvt_StatusE kvt_GenericPortAddrTblRateSet(kvt_PtpPortAddrQueryTblS *tblPar, kvt_PtpQueryRateS *queryRate)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(tblPar), KVT_POINTER_ARG(queryRate));
    if (tblPar->status != KVT_PTP_ADDR_TBL_INITIALISED && tblPar->status != KVT_PTP_ADDR_TBL_CREATED) {
        kvt_TraceAlways("kvt_GenericPortAddrTblRateSet: Invalid table status (%lu).\r\n", kvt_W(tblPar->status));
        return KVT_NOT_SUPPORTED;
    }
    if (queryRate->type > KVT_PTP_QUERY_RATE_SEC_PER_PKT) {
        kvt_TraceAlways("kvt_GenericPortAddrTblRateSet: Invalid query rate (%lu).\r\n", kvt_W(queryRate->type));
        return KVT_PARAMETER_INVALID;
    }
    if (queryRate->type != KVT_PTP_QUERY_RATE_ONE_PER_SEC && queryRate->value == 0)
        return KVT_PARAMETER_INVALID;
    // With intervalMin above 0, clamping would turn a per-second request into a seconds-per-packet
    // interval and the returned value would be in the wrong unit. The next test guards the
    // opposite direction.
    if (queryRate->type == KVT_PTP_QUERY_RATE_PKT_PER_SEC && tblPar->intervalMin > 0)
        return KVT_PARAMETER_INVALID;
    if (queryRate->type == KVT_PTP_QUERY_RATE_SEC_PER_PKT && tblPar->intervalMax < 0)
        return KVT_PARAMETER_INVALID;
    int n = 0;
    if (queryRate->type == KVT_PTP_QUERY_RATE_PKT_PER_SEC) {
        // Rounds down to fewer packets: 10 per second gives n = -3, which is 8 per second.
        n = -floorLog2(queryRate->value);
    } else if (queryRate->type == KVT_PTP_QUERY_RATE_SEC_PER_PKT) {
        const int k = floorLog2(queryRate->value);
        // Rounds up to a longer wait unless the value is an exact power of two: 8 seconds gives n
        // = 3, but 10 seconds gives n = 4, which is 16 seconds.
        n = ((queryRate->value & (queryRate->value - 1)) == 0) ? k : k + 1;
    }
    if (n < tblPar->intervalMin)
        n = tblPar->intervalMin;
    else if (n > tblPar->intervalMax)
        n = tblPar->intervalMax;
    tblPar->logQueryInterval = static_cast<int8_t>(n);
    const int mag = n < 0 ? -n : n;
    // Shifting a 32-bit value by 32 or more is undefined, and a request above 0x80000000 seconds
    // rounds up to n = 32, so the result saturates at the top bit.
    queryRate->value = mag < 32 ? (1u << mag) : 0x80000000u;
    return KVT_OK;
}

// *pps is replaced by the rate really set, so 10 may come back as 8. It keeps the caller's value
// on failure, and 0 is rejected by RateSet.
kvt_StatusE kvt_GenericPortAddrTblPktPerSecSet(kvt_PtpPortAddrQueryTblS *tblPar, uint32_t *pps)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(tblPar), KVT_POINTER_ARG(pps));
    kvt_PtpQueryRateS rate{KVT_PTP_QUERY_RATE_PKT_PER_SEC, *pps};
    const kvt_StatusE st = kvt_GenericPortAddrTblRateSet(tblPar, &rate);
    if (st == KVT_OK)
        *pps = rate.value;
    return st;
}

// Works like PktPerSecSet for the slow side, where a request of 10 may come back as 16.
kvt_StatusE kvt_GenericPortAddrTblSecPerPktSet(kvt_PtpPortAddrQueryTblS *tblPar, uint32_t *spp)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(tblPar), KVT_POINTER_ARG(spp));
    kvt_PtpQueryRateS rate{KVT_PTP_QUERY_RATE_SEC_PER_PKT, *spp};
    const kvt_StatusE st = kvt_GenericPortAddrTblRateSet(tblPar, &rate);
    if (st == KVT_OK)
        *spp = rate.value;
    return st;
}

/* ---- Wire forms --------------------------------------------------------------------------------- */

kvt_StatusE kvt_GenericPortAddrPack(const kvt_PtpPortAddressS *addr, uint8_t *buffer, uint16_t bufLen, uint16_t *len)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(addr), KVT_POINTER_ARG(buffer), KVT_POINTER_ARG(len));
    *len = 0;
    // Both limits are tested before the first write, so a failure leaves the buffer untouched and
    // *len at 0.
    if (addr->addressLength > KVT_PTP_PORT_ADDRESS_FIELD_LEN ||
        bufLen < KVT_PTP_PORT_ADDR_WIRE_HEAD_LEN + addr->addressLength)
        return KVT_PARAMETER_INVALID;
    kvt_PtpWirePut16(buffer, static_cast<uint16_t>(addr->networkProtocol));
    kvt_PtpWirePut16(buffer + 2, addr->addressLength);
    memcpy(buffer + KVT_PTP_PORT_ADDR_WIRE_HEAD_LEN, addr->addressField, addr->addressLength);
    *len = static_cast<uint16_t>(KVT_PTP_PORT_ADDR_WIRE_HEAD_LEN + addr->addressLength);
    return KVT_OK;
}

// Reverse of kvt_GenericPortAddrPack. *len tells how many bytes were consumed, so a caller can
// step on to the next address; bytes after that are ignored.
kvt_StatusE kvt_GenericPortAddrUnpack(kvt_PtpPortAddressS *addr, const uint8_t *buffer, uint16_t bufLen,
                                      uint16_t *len)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(addr), KVT_POINTER_ARG(buffer), KVT_POINTER_ARG(len));
    *len = 0;
    if (bufLen < KVT_PTP_PORT_ADDR_WIRE_HEAD_LEN)
        return KVT_PARAMETER_INVALID;
    const uint16_t length = kvt_PtpWireGet16(buffer + 2);
    // The length comes from the wire, so it must fit both the fixed addressField and the bytes
    // actually received before it is used for the copy.
    if (length > KVT_PTP_PORT_ADDRESS_FIELD_LEN || bufLen < KVT_PTP_PORT_ADDR_WIRE_HEAD_LEN + length)
        return KVT_PARAMETER_INVALID;
    addr->networkProtocol = kvt_PtpWireGet16(buffer);
    addr->addressLength = length;
    // Bytes of addressField beyond length keep their earlier contents.
    memcpy(addr->addressField, buffer + KVT_PTP_PORT_ADDR_WIRE_HEAD_LEN, length);
    *len = static_cast<uint16_t>(KVT_PTP_PORT_ADDR_WIRE_HEAD_LEN + length);
    return KVT_OK;
}

// Only the address goes on the wire; entryStatus is local to the table.
kvt_StatusE kvt_GenericPortAddrTblEntryPack(const kvt_PtpPortAddrQueryEntryS *gpaPar, uint8_t *buffer,
                                            uint16_t bufLen, uint16_t *len)
{
    KVT_CHECK_POINTER(gpaPar);
    return kvt_GenericPortAddrPack(&gpaPar->address, buffer, bufLen, len);
}

kvt_StatusE kvt_GenericPortAddrTblEntryUnpack(kvt_PtpPortAddrQueryEntryS *gpaPar, const uint8_t *buffer,
                                              uint16_t bufLen, uint16_t *len)
{
    KVT_CHECK_POINTER(gpaPar);
    const kvt_StatusE st = kvt_GenericPortAddrUnpack(&gpaPar->address, buffer, bufLen, len);
    // entryStatus is not carried on the wire, so it is set here, and only when the address was
    // decoded.
    if (st == KVT_OK)
        gpaPar->entryStatus = KVT_PTP_ADDR_TBL_ENTRY_IN_USE;
    return st;
}

// Packs the slots in use, in slot order, skipping gaps. actualTableSize goes out as the count and
// must match the slots in use, or packAddrTlv fails with KVT_IO_ERROR.
kvt_StatusE kvt_V2PackPortAddrTblTlvFromGen(const kvt_PtpPortAddrQueryTblS *tblPar, uint8_t *buffer, uint16_t bufLen,
                                            uint16_t *len)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(tblPar), KVT_POINTER_ARG(buffer), KVT_POINTER_ARG(len));
    *len = 0;
    if (tblPar->portInfo == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: tblPar->portInfo");
        return KVT_INVALID_POINTER;
    }
    uint16_t i = 0;
    // Holds i by reference, so each call resumes behind the slot returned last.
    auto next = [&]() -> const kvt_PtpPortAddressS * {
        while (i < tblPar->maxTableSize) {
            const kvt_PtpPortAddrQueryEntryS &e = tblPar->portInfo[i++];
            if (inUse(e))
                return &e.address;
        }
        return nullptr;
    };
    return packAddrTlv("kvt_V2PackPortAddrTblTlvFromGen", tblPar->logQueryInterval, tblPar->actualTableSize, next,
                       buffer, bufLen, len);
}

kvt_StatusE kvt_V2PackPortAddrTblTlvFromIeee(const kvt_PtpPortAddrListS *list, uint8_t *buffer, uint16_t bufLen,
                                             uint16_t *len)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(list), KVT_POINTER_ARG(buffer), KVT_POINTER_ARG(len));
    *len = 0;
    // A null address array is accepted as long as count is 0.
    if (list->count != 0 && list->addresses == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: list->addresses");
        return KVT_INVALID_POINTER;
    }
    uint16_t i = 0;
    auto next = [&]() -> const kvt_PtpPortAddressS * {
        while (i < list->count) {
            const kvt_PtpPortAddressS &a = list->addresses[i++];
            // A zero networkProtocol marks an element to skip, so tableSize must equal the number
            // of the others: with count 3 and one such element, tableSize has to be 2.
            if (a.networkProtocol != 0)
                return &a;
        }
        return nullptr;
    };
    return packAddrTlv("kvt_V2PackPortAddrTblTlvFromIeee", list->logQueryInterval, list->tableSize, next, buffer,
                       bufLen, len);
}
