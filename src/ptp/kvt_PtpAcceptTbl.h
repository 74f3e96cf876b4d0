/* Acceptable master and acceptable slave tables of a port (IEEE 1588
 * clause 17.6).
 *
 * The acceptable master table names the senders whose messages a port
 * accepts while acceptableMasterTableEnabled is set, each with an alternate
 * priority1 that replaces the grandmasterPriority1 of its Announce
 * messages; the acceptable slave table names the senders whose Delay_Req
 * messages and unicast requests the port serves while
 * acceptableSlaveTableEnabled is set. Both are record arrays owned by the
 * port, created with acceptableTableSize records. Lookups compare whole
 * port addresses; removal keeps the order of the rest.
 *
 * The operations take a port handle and work under the clock mutex of the
 * port's clock (the slave table enable excepted). */
#ifndef KVT_PTP_ACCEPT_TBL_H
#define KVT_PTP_ACCEPT_TBL_H

#include <cstdint>

#include "kvt_PtpArray.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

/* An entry as the caller hands it in (28 bytes). */
struct kvt_PtpAcceptableMasterS {
    kvt_PtpPortAddressS portAddress; /* networkProtocol 0xFFFE after the StructInit */
    uint8_t alternatePriority1;      /* masters only */
};
typedef kvt_PtpAcceptableMasterS kvt_PtpAcceptableSlaveS;

/* A record of the table (32 bytes). */
struct kvt_PtpAcceptableTblEntryS {
    kvt_PtpPortAddressS portAddress;
    uint8_t alternatePriority1;
    uint32_t streamHandle; /* sender's stream recorded by the receive checks; -1 when none */
};

/* Message types whose discard counts are kept (0..3, 8..13). */
constexpr uint32_t KVT_PTP_ACCEPTABLE_MSG_COUNT_MASK = 0x3F0F;

/* Record operations: init copies the address, clears alternatePriority1
 * and sets streamHandle to -1; match compares the whole port addresses. */
void kvt_PtpAcceptableTblEntryInit(const void *key, void *entry, uint32_t index);
int kvt_PtpAcceptableTblEntryMatch(const void *key, const void *entry);
extern const kvt_PtpArrayTblOpsS kvt_PtpAcceptableTblOps;

/* Table life cycle (port create and delete). */
kvt_StatusE kvt_PtpAcceptableMasterTblCreate(uint32_t capacity, kvt_PtpArrayTblS *pTable);
kvt_StatusE kvt_PtpAcceptableSlaveTblCreate(uint32_t capacity, kvt_PtpArrayTblS *pTable);
void kvt_PtpAcceptableMasterTblDelete(kvt_PtpArrayTblS *pTable);
void kvt_PtpAcceptableSlaveTblDelete(kvt_PtpArrayTblS *pTable);

/* Master table. */
kvt_StatusE kvt_PtpAcceptableMasterStructInit(kvt_PtpAcceptableMasterS *pAcceptableMaster);
kvt_StatusE kvt_PtpAcceptableMasterAdd(kvt_PtpPortHandleT portHandle, const kvt_PtpAcceptableMasterS *pAcceptableMaster);
kvt_StatusE kvt_PtpAcceptableMasterDel(kvt_PtpPortHandleT portHandle, const kvt_PtpPortAddressS *pPortAddress);
kvt_StatusE kvt_PtpAcceptableMasterUpdate(kvt_PtpPortHandleT portHandle,
                                          const kvt_PtpAcceptableMasterS *pAcceptableMaster);
kvt_StatusE kvt_PtpAcceptableMasterMsgCountsGet(kvt_PtpPortHandleT portHandle,
                                                uint32_t msgCountArray[KVT_PTP_NUM_MSG_TYPES],
                                                kvt_BooleanE bClearCounts);
kvt_StatusE kvt_PtpAcceptableMasterMsgCountsClear(kvt_PtpPortHandleT portHandle);
kvt_StatusE kvt_PtpAcceptableMasterTblEnable(kvt_PtpPortHandleT portHandle, kvt_BooleanE enabled);

/* Slave table. */
kvt_StatusE kvt_PtpAcceptableSlaveStructInit(kvt_PtpAcceptableSlaveS *pAcceptableSlave);
kvt_StatusE kvt_PtpAcceptableSlaveAdd(kvt_PtpPortHandleT portHandle, const kvt_PtpAcceptableSlaveS *pAcceptableSlave);
kvt_StatusE kvt_PtpAcceptableSlaveDel(kvt_PtpPortHandleT portHandle, const kvt_PtpPortAddressS *pPortAddress);
kvt_StatusE kvt_PtpAcceptableSlaveTblEnable(kvt_PtpPortHandleT portHandle, kvt_BooleanE enabled);

/* Lookups for the receive checks and the grant decision (clock mutex
 * held): the record of the address, or NULL. */
kvt_PtpAcceptableTblEntryS *kvt_PtpAcceptableMasterFind(const kvt_PtpArrayTblS *pTable,
                                                        const kvt_PtpPortAddressS *pPortAddress);
kvt_PtpAcceptableTblEntryS *kvt_PtpAcceptableSlaveFind(const kvt_PtpArrayTblS *pTable,
                                                       const kvt_PtpPortAddressS *pPortAddress);

#endif
