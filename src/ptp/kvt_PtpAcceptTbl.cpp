/* Acceptable master and acceptable slave tables of a port. */
#include "kvt_PtpAcceptTbl.h"

#include <cstring>

#include "kvt_Error.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpPort.h"
#include "kvt_Trace.h"

namespace {


// The two layouts differ by the 4-byte stream handle that only the stored record carries, so an
// entry from the caller must be copied field by field and not as a whole record.
static_assert(sizeof(kvt_PtpAcceptableMasterS) == 28, "an acceptable master entry is 28 bytes");
static_assert(sizeof(kvt_PtpAcceptableTblEntryS) == 32, "an acceptable table record is 32 bytes");

// Lets both tables share the add and delete paths; apart from the array chosen, the one difference
// is that a master's alternatePriority1 is stored.
enum class Table { Master, Slave };

kvt_PtpArrayTblS *tableOf(kvt_PtpPortS *port, Table which)
{
    return which == Table::Master ? &port->acceptableMasterTbl : &port->acceptableSlaveTbl;
}

/* Resolves the port (its lookup failure traced and returned) and takes
 * its clock mutex; a port deleted meanwhile is refused rather than touched. */
kvt_StatusE portLock(kvt_PtpPortHandleT portHandle, kvt_PtpPortS **ppPort)
{
    // This first pointer is used for nothing but the lookup status, because it was obtained
    // without the mutex. The pointer callers work with is the one the lock call delivers through
    // ppPort.
    kvt_PtpPortS *port = nullptr;
    kvt_StatusE status = kvt_PtpPortDataGet(portHandle, &port);
    if (status != KVT_OK)
        return status;
    // On KVT_OK the clock mutex is held and the caller must leave through kvt_PtpClockMutexGive.
    // On any other status callers return at once without giving it. A port that vanished between
    // the two calls is reported as KVT_PARAMETER_INVALID, so KVT_TABLE_ENTRY_NOT_FOUND keeps its
    // meaning of a missing record.
    status = kvt_PtpPortLockByHandle(portHandle, ppPort);
    return status == KVT_TABLE_ENTRY_NOT_FOUND ? KVT_PARAMETER_INVALID : status;
}

kvt_StatusE entryAdd(kvt_PtpPortHandleT portHandle, const kvt_PtpAcceptableMasterS *entry, Table which,
                     const char *fnName)
{
    kvt_PtpPortS *port = nullptr;
    kvt_StatusE status = portLock(portHandle, &port);
    if (status != KVT_OK)
        return status;
    // Checked before the add, so a record is never created for an address whose protocol is
    // unknown or whose length does not fit its protocol. The mutex is already held here, which is
    // why even this refusal goes through the give call.
    status = kvt_PtpPortAddressCheck(&entry->portAddress);
    if (status != KVT_OK)
        return kvt_PtpClockMutexGive(port->clock, status);
    auto *record = static_cast<kvt_PtpAcceptableTblEntryS *>(kvt_PtpArrayTblAdd(tableOf(port, which),
                                                                                 &entry->portAddress));
    if (record == nullptr) {
        kvt_TraceAlways("%s: Table full (port %u).", kvt_W(fnName), kvt_W(portHandle));
        status = KVT_TABLE_FULL;
    } else if (which == Table::Master) {
        // The value is taken from the caller for masters only; an alternatePriority1 handed in for
        // a slave is ignored.
        record->alternatePriority1 = entry->alternatePriority1;
    }
    return kvt_PtpClockMutexGive(port->clock, status);
}

// An address that is not in the table still ends in KVT_OK, so a delete may be repeated.
// kvt_PtpAcceptableMasterUpdate, in contrast, reports a missing record.
kvt_StatusE entryDel(kvt_PtpPortHandleT portHandle, const kvt_PtpPortAddressS *addr, Table which)
{
    kvt_PtpPortS *port = nullptr;
    kvt_StatusE status = portLock(portHandle, &port);
    if (status != KVT_OK)
        return status;
    kvt_PtpArrayTblRemove(tableOf(port, which), addr);
    return kvt_PtpClockMutexGive(port->clock, KVT_OK);
}

kvt_StatusE tblCreate(uint32_t capacity, kvt_PtpArrayTblS *pTable)
{
    KVT_CHECK_POINTER(pTable);
    // The record size given here is the 32-byte stored form, not the 28-byte caller form, and must
    // match the type the record operations cast to.
    return kvt_PtpArrayTblCreate(capacity, sizeof(kvt_PtpAcceptableTblEntryS), &kvt_PtpAcceptableTblOps, pTable);
}

kvt_StatusE entryStructInit(kvt_PtpAcceptableMasterS *entry)
{
    memset(entry, 0, sizeof(*entry));
    // This placeholder lies outside the protocols that kvt_PtpPortAddressCheck accepts, so an
    // entry added without a real address being filled in is refused.
    entry->portAddress.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_NONE;
    return KVT_OK;
}

} // namespace

/* ---- Record operations ------------------------------------------------------------ */

void kvt_PtpAcceptableTblEntryInit(const void *key, void *entry, uint32_t)
{
    auto *record = static_cast<kvt_PtpAcceptableTblEntryS *>(entry);
    memset(record, 0, sizeof(*record));
    record->portAddress = *static_cast<const kvt_PtpPortAddressS *>(key);
    record->alternatePriority1 = 0;
    // Has to be set explicitly: the marker for no stream is -1, and the zero left by the memset
    // would read as a stream handle.
    record->streamHandle = KVT_PTP_STREAM_HANDLE_NONE;
}

// Non-zero means a match. The comparison has several codes for unequal addresses, and all of them
// become 0 here.
int kvt_PtpAcceptableTblEntryMatch(const void *key, const void *entry)
{
    const auto *record = static_cast<const kvt_PtpAcceptableTblEntryS *>(entry);
    return kvt_PtpPortAddressCompare(static_cast<const kvt_PtpPortAddressS *>(key), &record->portAddress) ==
           KVT_PTP_ADDR_CMP_EQUAL;
}

const kvt_PtpArrayTblOpsS kvt_PtpAcceptableTblOps = {kvt_PtpAcceptableTblEntryInit, kvt_PtpAcceptableTblEntryMatch};

/* ---- Table life cycle ----------------------------------------------------------------- */

kvt_StatusE kvt_PtpAcceptableMasterTblCreate(uint32_t capacity, kvt_PtpArrayTblS *pTable)
{
    return tblCreate(capacity, pTable);
}

kvt_StatusE kvt_PtpAcceptableSlaveTblCreate(uint32_t capacity, kvt_PtpArrayTblS *pTable)
{
    return tblCreate(capacity, pTable);
}

void kvt_PtpAcceptableMasterTblDelete(kvt_PtpArrayTblS *pTable)
{
    kvt_PtpArrayTblDestroy(pTable);
}

void kvt_PtpAcceptableSlaveTblDelete(kvt_PtpArrayTblS *pTable)
{
    kvt_PtpArrayTblDestroy(pTable);
}

/* ---- Master table ---------------------------------------------------------------------- */

kvt_StatusE kvt_PtpAcceptableMasterStructInit(kvt_PtpAcceptableMasterS *pAcceptableMaster)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpAcceptableMasterStructInit:");
    KVT_CHECK_POINTER(pAcceptableMaster);
    return entryStructInit(pAcceptableMaster);
}

kvt_StatusE kvt_PtpAcceptableMasterAdd(kvt_PtpPortHandleT portHandle, const kvt_PtpAcceptableMasterS *pAcceptableMaster)
{
    KVT_CHECK_POINTER(pAcceptableMaster);
    return entryAdd(portHandle, pAcceptableMaster, Table::Master, "kvt_PtpAcceptableMasterAdd");
}

kvt_StatusE kvt_PtpAcceptableMasterDel(kvt_PtpPortHandleT portHandle, const kvt_PtpPortAddressS *pPortAddress)
{
    KVT_CHECK_POINTER(pPortAddress);
    return entryDel(portHandle, pPortAddress, Table::Master);
}

kvt_StatusE kvt_PtpAcceptableMasterUpdate(kvt_PtpPortHandleT portHandle,
                                          const kvt_PtpAcceptableMasterS *pAcceptableMaster)
{
    KVT_CHECK_POINTER(pAcceptableMaster);
    kvt_PtpPortS *port = nullptr;
    kvt_StatusE status = portLock(portHandle, &port);
    if (status != KVT_OK)
        return status;
    // The address serves only as the search key. Just alternatePriority1 changes, so the stream
    // handle recorded in the record survives an update.
    auto *record = kvt_PtpAcceptableMasterFind(&port->acceptableMasterTbl, &pAcceptableMaster->portAddress);
    if (record == nullptr)
        status = KVT_TABLE_ENTRY_NOT_FOUND;
    else
        record->alternatePriority1 = pAcceptableMaster->alternatePriority1;
    return kvt_PtpClockMutexGive(port->clock, status);
}

kvt_StatusE kvt_PtpAcceptableMasterMsgCountsGet(kvt_PtpPortHandleT portHandle,
                                                uint32_t msgCountArray[KVT_PTP_NUM_MSG_TYPES],
                                                kvt_BooleanE bClearCounts)
{
    KVT_CHECK_POINTER(msgCountArray);
    KVT_CHECK_BOOLEAN(bClearCounts);
    kvt_PtpPortS *port = nullptr;
    kvt_StatusE status = portLock(portHandle, &port);
    if (status != KVT_OK)
        return status;
    // Every slot of the caller's array is written; types outside the mask read 0. For type 2,
    // 0x3F0F & 0x04 is 0x04 and the count is copied; for type 4, 0x3F0F & 0x10 is 0 and the slot
    // becomes 0.
    for (uint32_t type = 0; type < KVT_PTP_NUM_MSG_TYPES; ++type)
        msgCountArray[type] =
            (KVT_PTP_ACCEPTABLE_MSG_COUNT_MASK & (1u << type)) != 0 ? port->acceptableMasterDiscards[type] : 0;
    // Cleared under the same hold of the mutex as the copy above, so a discard counted under that
    // mutex cannot fall between reading and clearing.
    if (bClearCounts == KVT_TRUE)
        memset(port->acceptableMasterDiscards, 0, sizeof(port->acceptableMasterDiscards));
    return kvt_PtpClockMutexGive(port->clock, KVT_OK);
}

kvt_StatusE kvt_PtpAcceptableMasterMsgCountsClear(kvt_PtpPortHandleT portHandle)
{
    kvt_PtpPortS *port = nullptr;
    kvt_StatusE status = portLock(portHandle, &port);
    if (status != KVT_OK)
        return status;
    memset(port->acceptableMasterDiscards, 0, sizeof(port->acceptableMasterDiscards));
    return kvt_PtpClockMutexGive(port->clock, KVT_OK);
}

kvt_StatusE kvt_PtpAcceptableMasterTblEnable(kvt_PtpPortHandleT portHandle, kvt_BooleanE enabled)
{
    KVT_CHECK_BOOLEAN(enabled);
    kvt_PtpPortS *port = nullptr;
    kvt_StatusE status = portLock(portHandle, &port);
    if (status != KVT_OK)
        return status;
    // Each enable starts the discard counts afresh, even when the table was already enabled.
    // Disabling leaves them, so they can still be read afterwards.
    if (enabled == KVT_TRUE)
        memset(port->acceptableMasterDiscards, 0, sizeof(port->acceptableMasterDiscards));
    port->config.acceptableMasterTableEnabled = enabled;
    return kvt_PtpClockMutexGive(port->clock, KVT_OK);
}

// The result points into the table itself, and can be written through although the table is passed
// as const. Use it only while the clock mutex is held, since an add or delete may change the array
// afterwards.
kvt_PtpAcceptableTblEntryS *kvt_PtpAcceptableMasterFind(const kvt_PtpArrayTblS *pTable,
                                                        const kvt_PtpPortAddressS *pPortAddress)
{
    if (pTable == nullptr || pPortAddress == nullptr)
        return nullptr;
    return static_cast<kvt_PtpAcceptableTblEntryS *>(kvt_PtpArrayTblFind(pTable, pPortAddress));
}

/* ---- Slave table ------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpAcceptableSlaveStructInit(kvt_PtpAcceptableSlaveS *pAcceptableSlave)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpAcceptableSlaveStructInit:");
    KVT_CHECK_POINTER(pAcceptableSlave);
    return entryStructInit(pAcceptableSlave);
}

kvt_StatusE kvt_PtpAcceptableSlaveAdd(kvt_PtpPortHandleT portHandle, const kvt_PtpAcceptableSlaveS *pAcceptableSlave)
{
    KVT_CHECK_POINTER(pAcceptableSlave);
    return entryAdd(portHandle, pAcceptableSlave, Table::Slave, "kvt_PtpAcceptableSlaveAdd");
}

kvt_StatusE kvt_PtpAcceptableSlaveDel(kvt_PtpPortHandleT portHandle, const kvt_PtpPortAddressS *pPortAddress)
{
    KVT_CHECK_POINTER(pPortAddress);
    return entryDel(portHandle, pPortAddress, Table::Slave);
}

/* The enable flag is read by the clock task under the clock mutex, so it is
 * written under that mutex too. */
kvt_StatusE kvt_PtpAcceptableSlaveTblEnable(kvt_PtpPortHandleT portHandle, kvt_BooleanE enabled)
{
    KVT_CHECK_BOOLEAN(enabled);
    kvt_PtpPortS *port = nullptr;
    kvt_StatusE status = portLock(portHandle, &port);
    if (status != KVT_OK)
        return status;
    port->config.acceptableSlaveTableEnabled = enabled;
    return kvt_PtpClockMutexGive(port->clock, KVT_OK);
}

kvt_PtpAcceptableTblEntryS *kvt_PtpAcceptableSlaveFind(const kvt_PtpArrayTblS *pTable,
                                                       const kvt_PtpPortAddressS *pPortAddress)
{
    // Both tables hold the same record type with the same match operation, so one lookup serves
    // both; the table passed in decides which is searched.
    return kvt_PtpAcceptableMasterFind(pTable, pPortAddress);
}
