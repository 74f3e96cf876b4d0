/* Unicast master table: entries, their streams, parameters, the management payload, comparison. */
#include "kvt_PtpUmt.h"

#include <array>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_OsMem.h"
#include "kvt_PtpAcceptTbl.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpArray.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpPortAddrQueryTbl.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpStreamInt.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpUniNeg.h"
#include "kvt_PtpWire.h"
#include "kvt_Trace.h"
#include "kvt_PtpWalk.h"

namespace {

/* ---- Telecom operations: defaults ------------------------------------------------------ */

void basicConfigApply(const kvt_PtpTelecomUmtEntryConfigS *config, kvt_PtpTelecomUmtEntryDataU *data)
{
    // The whole union is cleared before the basic member is filled, so no bytes from an earlier
    // use, or from a larger member of the union, survive into the new entry.
    memset(data, 0, sizeof *data);
    data->basic.localPriority = config->localPriority;
    for (uint32_t i = 0; i < KVT_PTP_UMT_LOSS_TIMEOUT_NUM; ++i) {
        data->basic.lossTimeout[i] = config->lossTimeout[i];
        // Each countdown starts full. With a configured timeout of 5, both lossTimeout[i] and
        // lossCountdown[i] become 5, and later changes go through basicLossTimeoutSet.
        data->basic.lossCountdown[i] = config->lossTimeout[i];
    }
}

void basicLocalPrioritySet(kvt_PtpTelecomUmtEntryDataU *data, uint8_t priority)
{
    data->basic.localPriority = priority;
}

uint8_t basicLocalPriorityGet(const kvt_PtpTelecomUmtEntryDataU *data)
{
    return data->basic.localPriority;
}

// Changes one loss timeout of an entry whose countdown may already be running, without restarting
// that countdown.
void basicLossTimeoutSet(kvt_PtpTelecomUmtEntryDataU *data, uint32_t which, uint8_t seconds)
{
    // An index outside the array is dropped silently, because the operation has no status to
    // return.
    if (which >= KVT_PTP_UMT_LOSS_TIMEOUT_NUM)
        return;
    data->basic.lossTimeout[which] = seconds;
    // The countdown is cut down but not raised. With 8 left, a new timeout of 3 leaves 3 at once,
    // while a new timeout of 20 keeps the 8 and takes effect at the next reload.
    if (data->basic.lossCountdown[which] > seconds)
        data->basic.lossCountdown[which] = seconds;
}

// The basic data holds no quality level, so the query is refused and the caller's output byte is
// left unwritten.
kvt_StatusE basicQlSsmGet(const kvt_PtpTelecomUmtEntryDataU *, uint8_t *)
{
    return KVT_NOT_SUPPORTED;
}

// The refusal travels back through paramApply and kvt_PtpUmtParamAccess, so a caller of
// kvt_PtpUmtEntryWtrStart sees KVT_NOT_SUPPORTED while this default is installed.
kvt_StatusE basicWtrStart(uint32_t, kvt_PtpTelecomUmtEntryDataU *, uint32_t)
{
    return KVT_NOT_SUPPORTED;
}

// These empty operations fill the slots for which the basic set has nothing to do. They exist so
// that the call sites can call through the table without testing for null.
void noPtsfCheck(kvt_PtpStreamS *, kvt_PtpTelecomUmtEntryDataU *) {}
void noBmcaDataUpdate(kvt_PtpTelecomUmtEntryDataU *, uint8_t, uint16_t) {}
void noMsgTimeoutCheck(kvt_PtpTelecomUmtEntryDataU *, uint32_t, int8_t, const kvt_PtpTelecomUmtEntryConfigS *) {}
void noWtrTick(uint32_t, kvt_PtpTelecomUmtEntryDataU *) {}
// Without a replacement operation no entry is held back for quality, so kvt_PtpFmtEntryQualifyUmt
// then depends on bmcaAllow alone.
kvt_BooleanE qualityAlwaysAllowed(const kvt_PtpTelecomUmtEntryDataU *) { return KVT_TRUE; }
void noStatusFill(const kvt_PtpTelecomUmtEntryDataU *, kvt_PtpUmtEntryStatusS *) {}

// Each slot called in this unit has a function here. kvt_PtpUmtTelecomOpsSet relies on that when
// it falls back to this table for operations that a caller leaves null.
constexpr kvt_PtpUmtTelecomOpsS DEFAULT_TELECOM_OPS = {
    .configApply = basicConfigApply,
    .localPrioritySet = basicLocalPrioritySet,
    .localPriorityGet = basicLocalPriorityGet,
    .lossTimeoutSet = basicLossTimeoutSet,
    .qlSsmGet = basicQlSsmGet,
    .wtrStart = basicWtrStart,
    .ptsfCheck = noPtsfCheck,
    .bmcaDataUpdate = noBmcaDataUpdate,
    .msgTimeoutCheck = noMsgTimeoutCheck,
    .wtrTick = noWtrTick,
    .qualityAllowed = qualityAlwaysAllowed,
    .statusFill = noStatusFill,
};
// The active operations, one set shared by the entries of all ports. An entry's telecomData is
// laid out by the configApply that was active when the entry was added, and replacing the table
// does not convert existing data.
kvt_PtpUmtTelecomOpsS telecomOps = DEFAULT_TELECOM_OPS;

/* The shared control record of the comparison. */
kvt_PtpUmtCmpCtlS sharedCmpCtl = {0, "equal"};

constexpr uint32_t STREAM_NONE = KVT_PTP_STREAM_HANDLE_NONE;

bool telecomUnicast(const kvt_PtpPortS *port)
{
    // A port without a clock has no profile to ask, so it counts as not telecom.
    return port->clock != nullptr && kvt_PtpProfileIsTelecomUnicast(port->clock->config.profile);
}

bool sameAddr(const kvt_PtpPortAddressS &a, const kvt_PtpPortAddressS &b)
{
    return kvt_PtpPortAddressCompare(&a, &b) == KVT_PTP_ADDR_CMP_EQUAL;
}

// Packs the first four address bytes, most significant first, for the trace text only: bytes 1, 2,
// 3, 4 give 0x01020304. Longer addresses are cut, so the value must not serve as a key.
uint32_t addrWord(const kvt_PtpPortAddressS &a)
{
    return (static_cast<uint32_t>(a.addressField[0]) << 24) | (static_cast<uint32_t>(a.addressField[1]) << 16) |
           (static_cast<uint32_t>(a.addressField[2]) << 8) | a.addressField[3];
}

/* Room for the address in the acceptable master table (present or a free record). */
bool acceptMasterRoom(const kvt_PtpPortS *port, const kvt_PtpPortAddressS &addr)
{
    // An address that is already listed needs no new record, so it passes even when the table is
    // full.
    if (kvt_PtpArrayTblFind(&port->acceptableMasterTbl, &addr) != nullptr)
        return true;
    return port->acceptableMasterTbl.count < port->acceptableMasterTbl.capacity;
}

/* Lookup of a port with its clock mutex; the give is the caller's. */
kvt_StatusE portLocked(kvt_PtpPortHandleT portHandle, kvt_PtpPortS **pp)
{
    return kvt_PtpPortLockByHandle(portHandle, pp);
}

// Puts a record into the free state that kvt_PtpUmtEntryFind looks for. Zeroing alone is not
// enough: stream handle 0 is a valid stream, so the handle must be set to STREAM_NONE explicitly,
// or a free record would seem to own stream 0.
void entryClear(kvt_PtpUmtTblEntryS *e)
{
    *e = kvt_PtpUmtTblEntryS{};
    e->inUse = KVT_FALSE;
    e->streamHandle = STREAM_NONE;
}

/* The entry's max log interval index of a negotiable messageType, or -1. */
int maxIntervalIndex(uint32_t messageType)
{
    switch (messageType) {
    case KVT_PTP_V2_MSG_ANNOUNCE:
        return KVT_PTP_UMT_IVL_ANNOUNCE;
    case KVT_PTP_V2_MSG_SYNC:
        return KVT_PTP_UMT_IVL_SYNC;
    case KVT_PTP_V2_MSG_DELAY_RESP:
        return KVT_PTP_UMT_IVL_DELAY_RESP;
    case KVT_PTP_V2_MSG_PDELAY_RESP:
        return KVT_PTP_UMT_IVL_PDELAY_RESP;
    default:
        return -1;
    }
}

/* Parameter access on an entry, clock mutex held. */
kvt_StatusE paramApply(kvt_PtpStreamS *stream, kvt_PtpUmtTblEntryS *e, kvt_PtpUmtParamE id, kvt_BooleanE set,
                       void *value)
{
    // The two directions accept different ids. An id that is valid for the other direction falls
    // to the default case, is traced and gives KVT_PARAMETER_INVALID. The void pointer must point
    // to the type that the chosen case casts to, since nothing here can check it.
    if (set == KVT_TRUE) {
        switch (id) {
        case KVT_PTP_UMT_PARAM_BMCA_ALLOW:
            e->bmcaAllow = *static_cast<const kvt_BooleanE *>(value);
            return KVT_OK;
        case KVT_PTP_UMT_PARAM_MAX_INTERVAL: {
            const auto *mi = static_cast<const kvt_PtpUmtMaxIntervalS *>(value);
            const int idx = maxIntervalIndex(mi->messageType);
            // A message type without a slot is ignored and still reported as KVT_OK.
            // kvt_PtpUmtEntryMaxIntervalSet filters the types beforehand, so its callers do get an
            // error for a bad type.
            if (idx >= 0)
                e->maxLogInterval[idx] = mi->logInterval;
            return KVT_OK;
        }
        case KVT_PTP_UMT_PARAM_LOCAL_PRIORITY: {
            const uint8_t p = *static_cast<const uint8_t *>(value);
            // The priority is kept twice: in the configuration, which kvt_PtpUmtEntryLookup
            // returns, and in the working data, which the operations read. Both have to change
            // together.
            e->telecomConfig.localPriority = p;
            telecomOps.localPrioritySet(&e->telecomData, p);
            return KVT_OK;
        }
        case KVT_PTP_UMT_PARAM_SYNC_TIMEOUT:
        case KVT_PTP_UMT_PARAM_FOLLOW_UP_TIMEOUT:
        case KVT_PTP_UMT_PARAM_SYNC_OR_FOLLOW_UP_TIMEOUT:
        case KVT_PTP_UMT_PARAM_DELAY_RESP_TIMEOUT:
        case KVT_PTP_UMT_PARAM_PDELAY_RESP_TIMEOUT:
        case KVT_PTP_UMT_PARAM_PDELAY_FOLLOW_UP_TIMEOUT: {
            // The timeout ids serve as an array index by their distance from the first one, so
            // SYNC_TIMEOUT gives 0 and the id one above it gives 1. The enum values must therefore
            // stay consecutive and in the order of the lossTimeout array.
            const uint32_t which = id - KVT_PTP_UMT_PARAM_SYNC_TIMEOUT;
            const uint8_t seconds = *static_cast<const uint8_t *>(value);
            e->telecomConfig.lossTimeout[which] = seconds;
            telecomOps.lossTimeoutSet(&e->telecomData, which, seconds);
            return KVT_OK;
        }
        case KVT_PTP_UMT_PARAM_LOCKOUT_CLEAR:
            // This case takes no value, which is why kvt_PtpUmtParamAccess lets a null pointer
            // through for this id.
            kvt_PtpUniNegLockoutClear(stream);
            return KVT_OK;
        case KVT_PTP_UMT_PARAM_WTR_START:
            // The status of the operation is passed on unchanged, as it may refuse the request.
            return telecomOps.wtrStart(stream->handle, &e->telecomData, *static_cast<const uint32_t *>(value));
        default:
            break;
        }
        kvt_TraceAlways("Unable to SET unicast master param %u.", kvt_W(id));
        return KVT_PARAMETER_INVALID;
    }
    switch (id) {
    // Read from the working data and not from telecomConfig, so an installed operation can report
    // the priority it really uses.
    case KVT_PTP_UMT_PARAM_LOCAL_PRIORITY:
        *static_cast<uint8_t *>(value) = telecomOps.localPriorityGet(&e->telecomData);
        return KVT_OK;
    case KVT_PTP_UMT_PARAM_QL:
        return telecomOps.qlSsmGet(&e->telecomData, static_cast<uint8_t *>(value));
    case KVT_PTP_UMT_PARAM_STATUS: {
        // The caller's record is cleared first, so fields that neither this code nor statusFill
        // sets read as zero and not as old content.
        auto *st = static_cast<kvt_PtpUmtEntryStatusS *>(value);
        *st = kvt_PtpUmtEntryStatusS{};
        // The class comes from the data held for the far end of the stream, not from the table
        // entry.
        st->gmClockClass = stream->farEndData.grandmasterClockQuality.clockClass;
        st->lockoutSecRemaining = stream->unicastData.lockoutSecRemaining;
        st->totalLockouts = stream->unicastData.totalLockouts;
        for (uint32_t i = 0; i < KVT_PTP_NUM_CONTRACT_TYPES; ++i)
            st->counters[i] = stream->unicastData.rx[i].counters;
        // Called after the common fields are set, so an operation can add its own fields or
        // replace the common ones.
        telecomOps.statusFill(&e->telecomData, st);
        return KVT_OK;
    }
    default:
        break;
    }
    kvt_TraceAlways("Unable to GET unicast master param %u.", kvt_W(id));
    return KVT_PARAMETER_INVALID;
}

} // namespace

/* ---- Telecom part ------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpTelecomUmtEntryConfigStructInit(kvt_PtpTelecomUmtEntryConfigS *pConfig)
{
    KVT_CHECK_POINTER(pConfig);
    *pConfig = kvt_PtpTelecomUmtEntryConfigS{};
    // Value initialization leaves zeros, so the priority and each loss timeout get their defaults
    // explicitly afterwards.
    pConfig->localPriority = KVT_PTP_UMT_DEFAULT_LOCAL_PRIORITY;
    for (uint8_t &t : pConfig->lossTimeout)
        t = KVT_PTP_UMT_DEFAULT_LOSS_TIMEOUT;
    return KVT_OK;
}

void kvt_PtpUmtTelecomOpsGet(kvt_PtpUmtTelecomOpsS *pOps)
{
    // Hands out a copy. A caller can save it, install other operations and later give the copy
    // back to kvt_PtpUmtTelecomOpsSet.
    if (pOps != nullptr)
        *pOps = telecomOps;
}

void kvt_PtpUmtTelecomOpsSet(const kvt_PtpUmtTelecomOpsS *pOps)
{
    // Each call starts again from the defaults, so operations installed earlier do not add up. A
    // null argument therefore restores the default set.
    telecomOps = DEFAULT_TELECOM_OPS;
    if (pOps == nullptr)
        return;
// Takes over one operation if the caller supplied it. A null member keeps the default just
// restored, so the table never holds a null pointer and its callers need no test. A new member of
// the operations structure needs a line here as well as a default, or it would be ignored.
#define KVT_UMT_OP_TAKE(m)                                                                                              \
    if (pOps->m != nullptr)                                                                                            \
        telecomOps.m = pOps->m;
    KVT_UMT_OP_TAKE(configApply)
    KVT_UMT_OP_TAKE(localPrioritySet)
    KVT_UMT_OP_TAKE(localPriorityGet)
    KVT_UMT_OP_TAKE(lossTimeoutSet)
    KVT_UMT_OP_TAKE(qlSsmGet)
    KVT_UMT_OP_TAKE(wtrStart)
    KVT_UMT_OP_TAKE(ptsfCheck)
    KVT_UMT_OP_TAKE(bmcaDataUpdate)
    KVT_UMT_OP_TAKE(msgTimeoutCheck)
    KVT_UMT_OP_TAKE(wtrTick)
    KVT_UMT_OP_TAKE(qualityAllowed)
    KVT_UMT_OP_TAKE(statusFill)
#undef KVT_UMT_OP_TAKE
}

// This and the next three functions carry stream events to the telecom operations. A stream
// without a table entry has no telecom data, so the event is dropped for it.
void kvt_PtpUmtTelecomPtsfCheck(kvt_PtpStreamS *stream)
{
    kvt_PtpUmtTblEntryS *e = kvt_PtpUmtEntryOfStream(stream);
    if (e != nullptr)
        telecomOps.ptsfCheck(stream, &e->telecomData);
}

void kvt_PtpUmtTelecomAnncTake(kvt_PtpStreamS *stream, uint8_t clockClass, uint16_t stepsRemoved)
{
    kvt_PtpUmtTblEntryS *e = kvt_PtpUmtEntryOfStream(stream);
    if (e != nullptr)
        telecomOps.bmcaDataUpdate(&e->telecomData, clockClass, stepsRemoved);
}

void kvt_PtpUmtTelecomGrantTake(kvt_PtpStreamS *stream, uint32_t messageType, int8_t logInterval)
{
    kvt_PtpUmtTblEntryS *e = kvt_PtpUmtEntryOfStream(stream);
    // The entry's configuration goes along with its data, so the operation can compare the granted
    // interval with the configured limits.
    if (e != nullptr)
        telecomOps.msgTimeoutCheck(&e->telecomData, messageType, logInterval, &e->telecomConfig);
}

void kvt_PtpUmtTelecomWtrTick(kvt_PtpStreamS *stream)
{
    kvt_PtpUmtTblEntryS *e = kvt_PtpUmtEntryOfStream(stream);
    if (e != nullptr)
        telecomOps.wtrTick(stream->handle, &e->telecomData);
}

/* ---- Table life ------------------------------------------------------------------------------ */

void kvt_PtpUmtStructInit(kvt_PtpUmtS *umt)
{
    // Overwrites the structure without freeing anything. It is meant for a table that owns no
    // entries yet; for one that does, kvt_PtpUmtDestroy releases the memory first.
    if (umt != nullptr)
        *umt = kvt_PtpUmtS{};
}

kvt_StatusE kvt_PtpUmtCreate(kvt_PtpUmtS *umt, uint16_t maxSize)
{
    KVT_CHECK_POINTER(umt);
    // A second create is refused, since replacing the pointer would lose the first array and leave
    // streams pointing into it.
    if (umt->entries != nullptr) {
        kvt_TraceAlways("Unicast master table already initialized.\r\n");
        return KVT_MULTIPLE_INIT_ATTEMPT;
    }
    // With size 0 no array is allocated and the call still succeeds. The entries pointer then
    // stays null, so kvt_PtpUmtInitCheck goes on reporting such a table as not initialised.
    if (maxSize != 0) {
        auto *entries = static_cast<kvt_PtpUmtTblEntryS *>(osCalloc(maxSize, sizeof(kvt_PtpUmtTblEntryS)));
        if (entries == nullptr) {
            kvt_TraceAlways("Memory allocate for UMT failed.\r\n");
            return KVT_NO_MEMORY;
        }
        // The zeroed memory is not yet a set of free records, because stream handle 0 is valid;
        // entryClear gives each one STREAM_NONE.
        for (uint16_t i = 0; i < maxSize; ++i)
            entryClear(&entries[i]);
        umt->entries = entries;
    }
    // The array has a fixed size from here on. Streams keep raw pointers to its records in
    // umtEntry, so the records must not be moved or reallocated while streams refer to them.
    umt->maxTableSize = maxSize;
    umt->actualTableSize = 0;
    return KVT_OK;
}

void kvt_PtpUmtItemsFree(kvt_PtpUmtS *umt)
{
    // The pointer is set to null after the free, so a repeated call, or kvt_PtpUmtDestroy after
    // this one, does nothing more to the memory.
    if (umt == nullptr || umt->entries == nullptr)
        return;
    osFree(umt->entries);
    umt->entries = nullptr;
}

void kvt_PtpUmtDestroy(kvt_PtpUmtS *umt)
{
    if (umt == nullptr)
        return;
    // Frees the records only. Streams that still point to them are not told, so they have to be
    // unlinked or deleted beforehand.
    kvt_PtpUmtItemsFree(umt);
    *umt = kvt_PtpUmtS{};
}

kvt_StatusE kvt_PtpUmtInitCheck(const kvt_PtpUmtS *umt)
{
    // A table counts as initialised only when it has an array, which is why one created with size
    // 0 fails here.
    if (umt == nullptr || umt->entries == nullptr) {
        kvt_TraceAlways("Unicast Master Table not initialized.\r\n");
        return KVT_NOT_INITIALISED;
    }
    return KVT_OK;
}

/* ---- Entries ---------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpUmtEntryStructInit(kvt_PtpUmtEntryS *pEntry)
{
    KVT_CHECK_POINTER(pEntry);
    *pEntry = kvt_PtpUmtEntryS{};
    const kvt_StatusE st = kvt_PtpStreamCreateStructInit(&pEntry->streamCreate);
    if (st != KVT_OK)
        return st;
    // The stream defaults come first and unicast is set over them, as an entry of this table
    // always describes a unicast stream.
    pEntry->streamCreate.unicast = KVT_TRUE;
    // Zero would be a real log interval (2^0, one second), so an unset limit needs its own marker.
    for (int8_t &i : pEntry->entryConfig.maxLogInterval)
        i = KVT_PTP_LOG_INTERVAL_NONE;
    pEntry->entryConfig.bmcaAllow = KVT_TRUE;
    return kvt_PtpTelecomUmtEntryConfigStructInit(&pEntry->telecomConfig);
}

kvt_StatusE kvt_PtpUmtEntryFind(kvt_PtpUmtS *umt, const kvt_PtpPortAddressS *addr, kvt_BooleanE *found,
                                kvt_PtpUmtTblEntryS **ppTableEntry)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(umt), KVT_POINTER_ARG(addr), KVT_POINTER_ARG(found),
                       KVT_POINTER_ARG(ppTableEntry));
    const kvt_StatusE st = kvt_PtpUmtInitCheck(umt);
    if (st != KVT_OK)
        return st;
    // One pass answers two questions. A match ends the search at once; otherwise the first free
    // record is returned for a later add. For in use, free, free the result is the record at index
    // 1. Not found together with a null record means that the table is full.
    kvt_PtpUmtTblEntryS *firstFree = nullptr;
    for (uint16_t i = 0; i < umt->maxTableSize; ++i) {
        kvt_PtpUmtTblEntryS *e = &umt->entries[i];
        if (e->inUse == KVT_TRUE) {
            if (sameAddr(e->address, *addr)) {
                *found = KVT_TRUE;
                *ppTableEntry = e;
                return KVT_OK;
            }
        } else if (firstFree == nullptr) {
            firstFree = e;
        }
    }
    *found = KVT_FALSE;
    *ppTableEntry = firstFree;
    return KVT_OK;
}

kvt_PtpUmtTblEntryS *kvt_PtpUmtEntryOfStream(const kvt_PtpStreamS *stream)
{
    // The stream holds the entry as an untyped pointer, so the cast is kept in this one place.
    // Null is returned both for a null stream and for a stream without an entry.
    return stream != nullptr ? static_cast<kvt_PtpUmtTblEntryS *>(stream->umtEntry) : nullptr;
}

// Brings the requests of an entry into line with the port's delay mechanism. On an E2E port a peer
// delay request is cleared, on a P2P port a delay response request, and with any other mechanism
// both are cleared.
void kvt_PtpUmtServiceCheck(kvt_PtpPortS *port, kvt_PtpUmtTblEntryS *e)
{
    if (port == nullptr || e == nullptr)
        return;
    const uint32_t sh = e->streamHandle;
    // This combination is only traced. The requests stay set, so that they can take effect once
    // announce is requested too.
    if (e->reqAnnc == KVT_FALSE &&
        (e->reqSync == KVT_TRUE || e->reqDelayResp == KVT_TRUE || e->reqPdelayResp == KVT_TRUE))
        kvt_TraceAlways("Stream %lu: Timing service will not start until Announce service requested.", kvt_W(sh));
    if (e->reqDelayResp == KVT_TRUE && port->portDS.delayMechanism != KVT_PTP_DELAY_MECHANISM_E2E) {
        e->reqDelayResp = KVT_FALSE;
        kvt_TraceAlways("Stream %lu: Delay_Resp contract cannot be requested (port not E2E).", kvt_W(sh));
    }
    if (e->reqPdelayResp == KVT_TRUE && port->portDS.delayMechanism != KVT_PTP_DELAY_MECHANISM_P2P) {
        e->reqPdelayResp = KVT_FALSE;
        kvt_TraceAlways("Stream %lu: Peer_Delay_Resp contract cannot be requested (port not P2P).", kvt_W(sh));
    }
}

kvt_StatusE kvt_PtpUmtEntryStreamCreate(kvt_PtpPortS *port, kvt_PtpStreamCreateS *pStreamCreate,
                                        const uint32_t *eventData, kvt_PtpUmtTblEntryS *e)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(port), KVT_POINTER_ARG(pStreamCreate), KVT_POINTER_ARG(e));
    // A stream to the same address may exist already. It is adopted with its present configuration
    // and state, the passed create record is not applied to it, and a link to an entry that it
    // already has is kept.
    kvt_PtpStreamS *existing = kvt_PtpPortStreamFindByAddr(port, &e->address);
    if (existing != nullptr) {
        e->streamHandle = existing->handle;
        if (existing->umtEntry == nullptr)
            existing->umtEntry = e;
        return KVT_OK;
    }
    // The work is done on a copy, so the caller's record stays as it was. Port, address and
    // unicast are then forced from the port and the entry, whatever the caller had put there.
    kvt_PtpStreamCreateS sc = *pStreamCreate;
    sc.portHandle = port->handle;
    sc.destAddr = e->address;
    sc.unicast = KVT_TRUE;
    sc.createFlags |= KVT_PTP_STREAM_CREATE_FLAG_EVENT;
    // Zeros are handed over when the caller gives no event data.
    uint8_t creatorData[KVT_PTP_STREAM_CREATOR_DATA_LEN] = {};
    if (eventData != nullptr)
        memcpy(creatorData, eventData, sizeof creatorData);
    kvt_PtpStreamS *stream = nullptr;
    const kvt_StatusE st = kvt_PtpStreamCreateInternal(&sc, port, creatorData, &stream);
    if (st != KVT_OK)
        return st;
    // The links are made in both directions before the state changes, so code that runs during the
    // transition can already get from the stream to its entry.
    e->streamHandle = stream->handle;
    stream->umtEntry = e;
    kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_INITIALIZING, stream, "UMT_START");
    return KVT_OK;
}

kvt_StatusE kvt_PtpUmtEntryAddInternal(kvt_PtpPortS *port, kvt_PtpUmtEntryS *pEntry, kvt_BooleanE createStream,
                                       kvt_PtpUmtTblEntryS **ppTableEntry)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(port), KVT_POINTER_ARG(pEntry));
    kvt_PtpUmtS *umt = &port->unicastMasterTable;
    // A reference into the caller's record, so pEntry must stay unchanged until the address has
    // been copied to the new entry.
    const kvt_PtpPortAddressS &addr = pEntry->streamCreate.destAddr;
    kvt_BooleanE found = KVT_FALSE;
    kvt_PtpUmtTblEntryS *e = nullptr;
    // Gives the duplicate check and the free record in one search: found decides the first, a null
    // e the second.
    kvt_StatusE st = kvt_PtpUmtEntryFind(umt, &addr, &found, &e);
    if (st != KVT_OK)
        return st;
    if (found == KVT_TRUE) {
        kvt_TraceAlways("Entry (0x%x) already exists in Unicast Master Table.\r\n", kvt_W(addrWord(addr)));
        return KVT_TABLE_ENTRY_DUPLICATE;
    }
    /* Every refusal comes before the table or the streams change. */
    if (e == nullptr) {
        kvt_TraceAlways("Unicast Master Table full (port %lu, %u entries).\r\n", kvt_W(port->handle),
                        kvt_W(umt->maxTableSize));
        return KVT_TABLE_FULL;
    }
    const bool telecom = telecomUnicast(port);
    // A telecom unicast port also lists its masters in the acceptable master table. Room there is
    // checked now, because the add near the end no longer handles a refusal.
    if (telecom && !acceptMasterRoom(port, addr)) {
        kvt_TraceAlways("Acceptable master table full.\r\n");
        return KVT_TABLE_FULL;
    }

    // The new entry is built in a local variable and copied to the table as a whole, so the record
    // in the table is never half filled.
    kvt_PtpUmtTblEntryS n{};
    n.inUse = KVT_TRUE;
    n.address = addr;
    n.streamHandle = STREAM_NONE;
    const kvt_PtpUmtEntryConfigS &c = pEntry->entryConfig;
    n.reqAnnc = c.reqAnnc;
    n.reqSync = c.reqSync;
    n.reqDelayResp = c.reqDelayResp;
    n.reqPdelayResp = c.reqPdelayResp;
    n.reqTiming = c.reqTiming;
    memcpy(n.maxLogInterval, c.maxLogInterval, sizeof n.maxLogInterval);
    n.bmcaAllow = c.bmcaAllow;
    n.eventData[0] = c.eventData[0];
    n.eventData[1] = c.eventData[1];
    n.telecomConfig = pEntry->telecomConfig;

    const uint32_t mech = port->portDS.delayMechanism;
    const bool e2e = mech == KVT_PTP_DELAY_MECHANISM_E2E;
    const bool p2p = mech == KVT_PTP_DELAY_MECHANISM_P2P;
    // Outside the G.8265 profile announce and sync are always requested, and the delay request
    // follows the port: E2E gives delay response only, P2P gives peer delay only. With another
    // mechanism the caller's delay flags are left here and then cleared by kvt_PtpUmtServiceCheck.
    if (port->clock != nullptr && !kvt_PtpProfileIsG8265(port->clock->config.profile)) {
        n.reqAnnc = KVT_TRUE;
        n.reqSync = KVT_TRUE;
        if (e2e || p2p) {
            n.reqDelayResp = e2e ? KVT_TRUE : KVT_FALSE;
            n.reqPdelayResp = p2p ? KVT_TRUE : KVT_FALSE;
        }
    } else if (n.reqTiming == KVT_TRUE && n.reqSync != KVT_TRUE && n.reqDelayResp != KVT_TRUE &&
               n.reqPdelayResp != KVT_TRUE) {
        // Under G.8265, or without a clock, the caller's choice counts. The general timing request
        // is spelled out only if no single timing service was named: reqTiming alone on an E2E
        // port becomes sync plus delay response, while reqTiming with reqSync stays sync only.
        n.reqSync = KVT_TRUE;
        if (e2e)
            n.reqDelayResp = KVT_TRUE;
        else if (p2p)
            n.reqPdelayResp = KVT_TRUE;
    }
    // The general request has been turned into single services by now. It is cleared so that it
    // does not remain as a second source, and a lookup accordingly returns it as KVT_FALSE.
    n.reqTiming = KVT_FALSE;
    // Has to follow the copy of telecomConfig, as the working data is derived from it.
    telecomOps.configApply(&n.telecomConfig, &n.telecomData);

    *e = n;
    // The record is already in the table at this point, because the stream takes its address from
    // e and stores the pointer to it. Without createStream the entry waits with STREAM_NONE until
    // kvt_PtpUmtStreamsCreate runs.
    if (createStream == KVT_TRUE) {
        st = kvt_PtpUmtEntryStreamCreate(port, &pEntry->streamCreate, n.eventData, e);
        if (st != KVT_OK) {
            /* Nothing of the failed add stays behind. */
            entryClear(e);
            return st;
        }
    }
    // Counted only after the stream exists, so a failed add leaves the count unchanged.
    umt->actualTableSize++;
    kvt_PtpUmtServiceCheck(port, e);
    if (telecom) {
        auto *rec = static_cast<kvt_PtpAcceptableTblEntryS *>(kvt_PtpArrayTblAdd(&port->acceptableMasterTbl, &addr));
        (void)rec; /* room was checked above */
    }
    if (ppTableEntry != nullptr)
        *ppTableEntry = e;
    return KVT_OK;
}

kvt_StatusE kvt_PtpUmtEntryAdd(kvt_PtpUmtEntryS *pEntry, kvt_PtpStreamHandleT *pStreamHandle)
{
    KVT_CHECK_POINTER(pEntry);
    /* The port is read under its clock's lock: it may be deleted meanwhile. */
    kvt_PtpPortS *port = nullptr;
    // On success the clock mutex is held, and each return below must go through
    // kvt_PtpClockMutexGive, which also carries the status out.
    kvt_StatusE st = portLocked(pEntry->streamCreate.portHandle, &port);
    // The port handle is a field of the caller's record, so an unknown port is reported as a bad
    // parameter.
    if (st != KVT_OK)
        return st == KVT_TABLE_ENTRY_NOT_FOUND ? KVT_PARAMETER_INVALID : st;
    // Set before the stream check so that the check sees a unicast record. The caller's own
    // structure is changed by this.
    pEntry->streamCreate.unicast = KVT_TRUE;
    struct Flag {
        kvt_BooleanE value;
        const char *report;
    };
    const kvt_PtpUmtEntryConfigS &c = pEntry->entryConfig;
    // Pairs each flag with its message, so one loop can test them all and still name the field at
    // fault.
    const Flag flags[] = {
        {c.reqAnnc, "Invalid boolean value: pEntry->entryConfig.reqAnnc"},
        {c.reqSync, "Invalid boolean value: pEntry->entryConfig.reqSync"},
        {c.reqDelayResp, "Invalid boolean value: pEntry->entryConfig.reqDelayResp"},
        {c.reqPdelayResp, "Invalid boolean value: pEntry->entryConfig.reqPdelayResp"},
        {c.reqTiming, "Invalid boolean value: pEntry->entryConfig.reqTiming"},
        {c.bmcaAllow, "Invalid boolean value: pEntry->entryConfig.bmcaAllow"},
    };
    kvt_StatusE checks = KVT_OK;
    for (const Flag &f : flags) {
        // An enum can carry an integer other than its two named values when a caller casts one.
        // Such a value would be neither KVT_TRUE nor KVT_FALSE in the later comparisons, so it is
        // refused here.
        if (f.value > KVT_TRUE) {
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, f.report);
            checks |= KVT_PARAMETER_INVALID;
        }
    }
    // Runs even when a flag was bad. The results are combined, so one call reports the flag errors
    // as well as those of the stream record.
    checks |= kvt_PtpStreamCreateCheck(&pEntry->streamCreate, port);
    if (checks != KVT_OK)
        return kvt_PtpClockMutexGive(port->clock, checks);
    kvt_PtpUmtEntryConfigS &cw = pEntry->entryConfig;
    if ((cw.reqSync == KVT_TRUE || cw.reqDelayResp == KVT_TRUE || cw.reqTiming == KVT_TRUE) &&
        cw.reqAnnc != KVT_TRUE) {
        kvt_TraceAlways("Requested timing data but not announce data. Defaulting reqAnnc to KVT_TRUE.");
        // The correction is written to the caller's record, so the caller can see afterwards what
        // was really requested.
        cw.reqAnnc = KVT_TRUE;
    }
    // The entries of this table work by negotiated contracts, so none is added through this call
    // while negotiation is off on the port. Nothing in the table has changed yet.
    if (port->config.unicastNegotiation.enabled != KVT_TRUE) {
        kvt_TraceAlways("%s: Unicast negotation disabled on port %lu.", kvt_W("kvt_PtpUmtEntryAdd"),
                        kvt_W(port->handle));
        return kvt_PtpClockMutexGive(port->clock, KVT_NOT_ALLOWED);
    }
    kvt_PtpUmtTblEntryS *e = nullptr;
    st = kvt_PtpUmtEntryAddInternal(port, pEntry, KVT_TRUE, &e);
    // The handle is written only on success; on a refusal the caller's variable keeps its old
    // value.
    if (st == KVT_OK && pStreamHandle != nullptr)
        *pStreamHandle = e->streamHandle;
    return kvt_PtpClockMutexGive(port->clock, st);
}

kvt_StatusE kvt_PtpUmtEntryRemove(kvt_PtpPortS *port, kvt_PtpUmtTblEntryS *e)
{
    // A missing or free entry counts as removed already, so the call can be repeated without
    // lowering the count twice.
    if (port == nullptr || e == nullptr || e->inUse != KVT_TRUE)
        return KVT_OK;
    // Needs the address of the entry, so it has to come before entryClear.
    if (telecomUnicast(port))
        kvt_PtpArrayTblRemove(&port->acceptableMasterTbl, &e->address);
    if (e->streamHandle != STREAM_NONE) {
        kvt_PtpStreamS *stream = kvt_PtpNodeStreamGet(e->streamHandle);
        // The stream may be gone already although the handle is still noted here; then only the
        // record has to be freed.
        if (stream != nullptr) {
            /* The stream forgets the entry first, so its delete does not come back here. */
            if (stream->umtEntry == e)
                stream->umtEntry = nullptr;
            const kvt_StatusE st = kvt_PtpStreamDeleteInternal(stream, nullptr);
            if (st != KVT_OK) {
                stream->umtEntry = e;
                return st;
            }
        }
        e->streamHandle = STREAM_NONE;
    }
    // The record is freed in place and the others keep their positions, so pointers to them stay
    // valid and a caller's index loop can go on.
    entryClear(e);
    kvt_PtpUmtS &umt = port->unicastMasterTable;
    if (umt.actualTableSize > 0)
        umt.actualTableSize--;
    return KVT_OK;
}

// The other direction of removal: the stream is being deleted and takes its entry with it.
// kvt_PtpUmtEntryRemove would normally delete the stream itself, so the links are cut first.
kvt_StatusE kvt_PtpUmtStreamDeleted(kvt_PtpStreamS *stream)
{
    kvt_PtpUmtTblEntryS *e = kvt_PtpUmtEntryOfStream(stream);
    if (e == nullptr)
        return KVT_OK;
    stream->umtEntry = nullptr;
    // With the handle gone, kvt_PtpUmtEntryRemove skips its stream part and frees just the record,
    // which prevents a second delete of the same stream.
    if (e->streamHandle == stream->handle)
        e->streamHandle = STREAM_NONE;
    return kvt_PtpUmtEntryRemove(stream->port, e);
}

kvt_StatusE kvt_PtpUmtEntryRemoveByAddr(kvt_PtpPortHandleT portHandle, const kvt_PtpPortAddressS *pPortAddr)
{
    KVT_CHECK_POINTER(pPortAddr);
    kvt_PtpPortS *port = nullptr;
    kvt_StatusE st = portLocked(portHandle, &port);
    if (st != KVT_OK)
        return st;
    kvt_BooleanE found = KVT_FALSE;
    kvt_PtpUmtTblEntryS *e = nullptr;
    st = kvt_PtpUmtEntryFind(&port->unicastMasterTable, pPortAddr, &found, &e);
    if (st == KVT_OK) {
        // An address that is not in the table is only traced; the status stays KVT_OK, as the
        // wanted result is already there.
        if (found == KVT_TRUE)
            st = kvt_PtpUmtEntryRemove(port, e);
        else
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "No Unicast Master entry matching portAddress found.");
    }
    return kvt_PtpClockMutexGive(port->clock, st);
}

kvt_StatusE kvt_PtpUmtEntryAllRemove(kvt_PtpPortHandleT portHandle)
{
    kvt_PtpPortS *port = nullptr;
    kvt_StatusE st = portLocked(portHandle, &port);
    if (st != KVT_OK)
        return st;
    kvt_PtpUmtS &umt = port->unicastMasterTable;
    st = kvt_PtpUmtInitCheck(&umt);
    // The status is part of the loop condition. An uninitialised table skips the loop, and the
    // first entry that cannot be removed ends it and leaves the later ones in place.
    for (uint16_t i = 0; st == KVT_OK && i < umt.maxTableSize; ++i) {
        if (umt.entries[i].inUse == KVT_TRUE)
            st = kvt_PtpUmtEntryRemove(port, &umt.entries[i]);
    }
    return kvt_PtpClockMutexGive(port->clock, st);
}

kvt_StatusE kvt_PtpUmtEntryLookup(kvt_PtpUmtEntryS *pEntry, uint32_t *pPortHandle, uint32_t *pStreamHandle)
{
    KVT_CHECK_POINTER(pEntry);
    // These values stay when no port has the address. The call then still returns KVT_OK, so a
    // caller tells a miss from a hit by the handles.
    uint32_t portHandle = KVT_PTP_PORT_HANDLE_NONE, streamHandle = STREAM_NONE;
    /* Each port is read under its clock mutex: it may be deleted, and its
     * table and streams changed, by other threads meanwhile. */
    for (uint32_t p = 0; p < KVT_PTP_MAX_PORTS; ++p) {
        kvt_PtpPortS *port = nullptr;
        // Port handles without a usable port are passed over, since ports need not be numbered
        // without gaps.
        if (portLocked(p, &port) != KVT_OK)
            continue;
        kvt_BooleanE found = KVT_FALSE;
        kvt_PtpUmtTblEntryS *e = nullptr;
        // The pointer is tested here although the search would test it too, because
        // kvt_PtpUmtInitCheck writes a trace for each uninitialised table and this loop may pass
        // several.
        if (port->unicastMasterTable.entries == nullptr ||
            kvt_PtpUmtEntryFind(&port->unicastMasterTable, &pEntry->streamCreate.destAddr, &found, &e) != KVT_OK ||
            found != KVT_TRUE) {
            kvt_PtpClockMutexGive(port->clock, KVT_OK);
            continue;
        }
        kvt_PtpUmtEntryConfigS &c = pEntry->entryConfig;
        c.reqAnnc = e->reqAnnc;
        c.reqSync = e->reqSync;
        c.reqDelayResp = e->reqDelayResp;
        c.reqPdelayResp = e->reqPdelayResp;
        c.reqTiming = e->reqTiming;
        memcpy(c.maxLogInterval, e->maxLogInterval, sizeof c.maxLogInterval);
        c.bmcaAllow = e->bmcaAllow;
        c.eventData[0] = e->eventData[0];
        c.eventData[1] = e->eventData[1];
        pEntry->telecomConfig = e->telecomConfig;
        // The address to search for was in streamCreate, so that record may be overwritten only
        // now, after the match. Without a stream it keeps the caller's content.
        kvt_PtpStreamS *stream = e->streamHandle != STREAM_NONE ? kvt_PtpNodeStreamGet(e->streamHandle) : nullptr;
        if (stream != nullptr)
            pEntry->streamCreate = stream->config;
        portHandle = p;
        streamHandle = e->streamHandle;
        kvt_PtpClockMutexGive(port->clock, KVT_OK);
        // The first port with a match wins; the same address on a higher port is not reported.
        break;
    }
    if (pPortHandle != nullptr)
        *pPortHandle = portHandle;
    if (pStreamHandle != nullptr)
        *pStreamHandle = streamHandle;
    return KVT_OK;
}

kvt_StatusE kvt_PtpUmtActualSizeGet(kvt_PtpPortHandleT portHandle, uint16_t *size)
{
    KVT_CHECK_POINTER(size);
    // The count is read under the mutex that the helper takes. For a port that cannot be locked
    // the lambda does not run and size keeps its value.
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        *size = port->unicastMasterTable.actualTableSize;
        return KVT_OK;
    });
}

/* ---- Parameters ---------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpUmtParamAccess(kvt_PtpStreamHandleT streamHandle, kvt_PtpUmtParamE paramId, kvt_BooleanE set,
                                  void *value)
{
    // The common way in for the setters and getters below. It locks the clock through the stream,
    // finds the entry and leaves the work to paramApply. The entry may be removed by other
    // threads, so it is used only while the mutex is held.
    kvt_PtpStreamS *stream = nullptr;
    kvt_StatusE st = kvt_PtpStreamLockByHandle(streamHandle, &stream);
    if (st != KVT_OK)
        return st;
    kvt_PtpClockS *clock = stream->port->clock;
    kvt_PtpUmtTblEntryS *e = kvt_PtpUmtEntryOfStream(stream);
    if (e == nullptr) {
        kvt_TraceAlways("No Unicast Master entry for streamHandle=%lu.", kvt_W(streamHandle));
        st = KVT_PARAMETER_INVALID;
    } else if (value == nullptr && paramId != KVT_PTP_UMT_PARAM_LOCKOUT_CLEAR) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: value");
        st = KVT_INVALID_POINTER;
    } else {
        st = paramApply(stream, e, paramId, set, value);
    }
    return kvt_PtpClockMutexGive(clock, st);
}

kvt_StatusE kvt_PtpUmtEntryBmcaAllowSet(kvt_PtpStreamHandleT streamHandle, kvt_BooleanE bmcaAllow)
{
    KVT_CHECK_BOOLEAN(bmcaAllow);
    return kvt_PtpUmtParamAccess(streamHandle, KVT_PTP_UMT_PARAM_BMCA_ALLOW, KVT_TRUE, &bmcaAllow);
}

kvt_StatusE kvt_PtpUmtEntryMaxIntervalSet(kvt_PtpStreamHandleT streamHandle, uint32_t messageType, int8_t interval)
{
    // Checked here because paramApply silently accepts a message type for which it has no slot.
    if (kvt_PtpUniNegMsgTypeValid(messageType) != KVT_TRUE)
        return KVT_PARAMETER_INVALID;
    kvt_PtpUmtMaxIntervalS mi{messageType, interval};
    return kvt_PtpUmtParamAccess(streamHandle, KVT_PTP_UMT_PARAM_MAX_INTERVAL, KVT_TRUE, &mi);
}

kvt_StatusE kvt_PtpUmtEntryLocalPrioritySet(kvt_PtpStreamHandleT streamHandle, uint8_t priority)
{
    // The parameter is a uint8_t, the type that paramApply reads for this id. Passing the address
    // of a wider variable would pick the wrong byte on a big endian machine.
    return kvt_PtpUmtParamAccess(streamHandle, KVT_PTP_UMT_PARAM_LOCAL_PRIORITY, KVT_TRUE, &priority);
}

// Generates one setter for each timeout. They differ only in the id, from which paramApply works
// out the array index.
#define KVT_UMT_TIMEOUT_SETTER(name, id)                                                            \
    kvt_StatusE name(kvt_PtpStreamHandleT streamHandle, uint8_t seconds)                             \
    {                                                                                               \
        return kvt_PtpUmtParamAccess(streamHandle, id, KVT_TRUE, &seconds);                         \
    }
KVT_UMT_TIMEOUT_SETTER(kvt_PtpUmtEntrySyncTimeoutSet, KVT_PTP_UMT_PARAM_SYNC_TIMEOUT)
KVT_UMT_TIMEOUT_SETTER(kvt_PtpUmtEntryFollowUpTimeoutSet, KVT_PTP_UMT_PARAM_FOLLOW_UP_TIMEOUT)
KVT_UMT_TIMEOUT_SETTER(kvt_PtpUmtEntrySyncOrFollowUpTimeoutSet, KVT_PTP_UMT_PARAM_SYNC_OR_FOLLOW_UP_TIMEOUT)
KVT_UMT_TIMEOUT_SETTER(kvt_PtpUmtEntryDelayRespTimeoutSet, KVT_PTP_UMT_PARAM_DELAY_RESP_TIMEOUT)
KVT_UMT_TIMEOUT_SETTER(kvt_PtpUmtEntryPdelayRespTimeoutSet, KVT_PTP_UMT_PARAM_PDELAY_RESP_TIMEOUT)
KVT_UMT_TIMEOUT_SETTER(kvt_PtpUmtEntryPdelayFollowUpTimeoutSet, KVT_PTP_UMT_PARAM_PDELAY_FOLLOW_UP_TIMEOUT)
#undef KVT_UMT_TIMEOUT_SETTER

kvt_StatusE kvt_PtpUmtEntryLockoutClear(kvt_PtpStreamHandleT streamHandle)
{
    return kvt_PtpUmtParamAccess(streamHandle, KVT_PTP_UMT_PARAM_LOCKOUT_CLEAR, KVT_TRUE, nullptr);
}

kvt_StatusE kvt_PtpUmtEntryWtrStart(kvt_PtpStreamHandleT streamHandle, uint32_t seconds)
{
    // Unlike the timeouts, these seconds are 32 bits wide, matching the cast for this id.
    return kvt_PtpUmtParamAccess(streamHandle, KVT_PTP_UMT_PARAM_WTR_START, KVT_TRUE, &seconds);
}

kvt_StatusE kvt_PtpUmtEntryStatusGet(kvt_PtpStreamHandleT streamHandle, kvt_PtpUmtEntryStatusS *pStatus)
{
    KVT_CHECK_POINTER(pStatus);
    return kvt_PtpUmtParamAccess(streamHandle, KVT_PTP_UMT_PARAM_STATUS, KVT_FALSE, pStatus);
}

kvt_StatusE kvt_PtpUmtEntryNoOp(void)
{
    return KVT_OK;
}

/* ---- Management payload ------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpUmtTlvPack(const kvt_PtpUmtS *umt, uint8_t *buf, uint16_t bufLen, uint16_t *len)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(umt), KVT_POINTER_ARG(buf), KVT_POINTER_ARG(len));
    *len = 0;
    kvt_StatusE st = kvt_PtpUmtInitCheck(umt);
    if (st != KVT_OK)
        return st;
    // The fixed head must fit before anything is written: one byte for the query interval and two
    // for the entry count.
    if (bufLen < KVT_PTP_ADDR_TBL_TLV_HEAD_LEN)
        return KVT_TABLE_FULL;
    buf[0] = static_cast<uint8_t>(umt->logQueryInterval);
    kvt_PtpWirePut16(buf + 1, umt->actualTableSize);
    uint32_t off = KVT_PTP_ADDR_TBL_TLV_HEAD_LEN;
    uint32_t packed = 0;
    for (uint16_t i = 0; i < umt->maxTableSize; ++i) {
        if (umt->entries[i].inUse != KVT_TRUE)
            continue;
        uint16_t one = 0;
        // The space left is worked out again for each address, since addresses differ in length.
        // With 40 bytes in all and 15 used, the next address may take 25.
        st = kvt_GenericPortAddrPack(&umt->entries[i].address, buf + off, static_cast<uint16_t>(bufLen - off), &one);
        if (st != KVT_OK) {
            // A failed pack wipes what was written and leaves len at 0, so a part of a table
            // cannot be taken for a whole one.
            memset(buf, 0, off);
            return st;
        }
        off += one;
        packed++;
    }
    // The count went into the head before the entries were gone through. If the two differ, the
    // receiver would read too few or too many addresses, so the payload is dropped.
    if (packed != umt->actualTableSize) {
        kvt_TraceAlways("Error packing UMT TLV. # entries packed=%u != actualTableSize=%u", kvt_W(packed),
                        kvt_W(umt->actualTableSize));
        memset(buf, 0, off);
        return KVT_DATA_ERROR;
    }
    *len = static_cast<uint16_t>(off);
    return KVT_OK;
}

kvt_StatusE kvt_PtpUmtTlvUnpack(const uint8_t *buf, uint16_t size, kvt_PtpUmtS *newUmt)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(buf), KVT_POINTER_ARG(newUmt));
    if (size < KVT_PTP_ADDR_TBL_TLV_HEAD_LEN) {
        KVT_TRACE_ALWAYS_RATED("UNICAST_MASTER_TABLE TLV data missing! Attempt to unpack %u of %u bytes.",
                        kvt_W(KVT_PTP_ADDR_TBL_TLV_HEAD_LEN), kvt_W(size));
        return KVT_DATA_ERROR;
    }
    // Discards the old content without freeing it, so newUmt must not own an array when it is
    // passed in. After KVT_OK it may own one, which the caller releases with kvt_PtpUmtDestroy.
    kvt_PtpUmtStructInit(newUmt);
    newUmt->logQueryInterval = static_cast<int8_t>(buf[0]);
    // The product below is formed in 32 bits, as 65535 entries of 4 bytes make 262140, too much
    // for 16. With 8 bytes after the head a count of 2 passes and a count of 3 is refused.
    const uint16_t tableSize = kvt_PtpWireGet16(buf + 1);
    /* Each address takes at least 4 bytes: a size from the wire beyond what
     * the bytes can hold is refused before anything is allocated. */
    if (static_cast<uint32_t>(tableSize) * KVT_PTP_PORT_ADDR_WIRE_HEAD_LEN >
        static_cast<uint32_t>(size - KVT_PTP_ADDR_TBL_TLV_HEAD_LEN)) {
        KVT_TRACE_ALWAYS_RATED("UNICAST_MASTER_TABLE TLV data missing! Attempt to unpack %u of %u bytes.",
                        kvt_W(static_cast<uint32_t>(tableSize) * KVT_PTP_PORT_ADDR_WIRE_HEAD_LEN +
                              KVT_PTP_ADDR_TBL_TLV_HEAD_LEN),
                        kvt_W(size));
        return KVT_DATA_ERROR;
    }
    kvt_StatusE st = kvt_PtpUmtCreate(newUmt, tableSize);
    if (st != KVT_OK)
        return st;
    uint32_t off = KVT_PTP_ADDR_TBL_TLV_HEAD_LEN;
    for (uint16_t i = 0; i < tableSize; ++i) {
        uint16_t one = 0;
        st = kvt_GenericPortAddrUnpack(&newUmt->entries[i].address, buf + off, static_cast<uint16_t>(size - off),
                                       &one);
        if (st != KVT_OK) {
            KVT_TRACE_ALWAYS_RATED("UNICAST_MASTER_TABLE TLV data missing! Attempt to unpack %u of %u bytes.", kvt_W(off + 4),
                            kvt_W(size));
            // The array from kvt_PtpUmtCreate is released on failure, so the caller gets an empty
            // table and has nothing to free.
            kvt_PtpUmtDestroy(newUmt);
            return KVT_DATA_ERROR;
        }
        // Marked in use only after its address was read. The other fields stay cleared, since the
        // payload carries addresses and nothing else of an entry.
        newUmt->entries[i].inUse = KVT_TRUE;
        off += one;
    }
    newUmt->actualTableSize = tableSize;
    return KVT_OK;
}

kvt_StatusE kvt_PtpUmtReplace(kvt_PtpPortS *port, kvt_PtpUmtS *newUmt)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(port), KVT_POINTER_ARG(newUmt));
    kvt_PtpUmtS &umt = port->unicastMasterTable;
    kvt_StatusE st = kvt_PtpUmtInitCheck(&umt);
    if (st != KVT_OK)
        return st;
    // Compared with the fixed capacity of the port's table before any entry is removed, so a list
    // that is too long changes nothing.
    if (newUmt->actualTableSize > umt.maxTableSize) {
        KVT_TRACE_ALWAYS_RATED("New UMT size=%u greater than current max size=%u.", kvt_W(newUmt->actualTableSize),
                        kvt_W(umt.maxTableSize));
        return KVT_PARAMETER_INVALID;
    }
    // First pass: removes what the new list lacks. This comes before the adds, because a full
    // table has to free records first. With A and B in the table and B and C in the list, A goes,
    // B stays and C is added.
    for (uint16_t i = 0; i < umt.maxTableSize; ++i) {
        kvt_PtpUmtTblEntryS *e = &umt.entries[i];
        if (e->inUse != KVT_TRUE)
            continue;
        kvt_BooleanE found = KVT_FALSE;
        kvt_PtpUmtTblEntryS *match = nullptr;
        if (newUmt->entries != nullptr && newUmt->actualTableSize != 0 &&
            kvt_PtpUmtEntryFind(newUmt, &e->address, &found, &match) == KVT_OK && found == KVT_TRUE) {
            // The flag in newUmt serves as the list of work left to do. The kept entry retains its
            // stream and settings, and the second pass skips it. newUmt is used up by this and no
            // longer describes the full list.
            match->inUse = KVT_FALSE; /* kept as it is */
            continue;
        }
        st = kvt_PtpUmtEntryRemove(port, e);
        if (st != KVT_OK)
            return st;
    }
    for (uint16_t i = 0; newUmt->entries != nullptr && i < newUmt->maxTableSize; ++i) {
        if (newUmt->entries[i].inUse != KVT_TRUE)
            continue;
        kvt_PtpUmtEntryS add{};
        st = kvt_PtpUmtEntryStructInit(&add);
        if (st == KVT_OK) {
            // Only an address came with the payload, so the rest of the record is built from the
            // general defaults and then from the profile.
            if (port->clock != nullptr)
                kvt_PtpProfileStreamStructInit(port->clock->config.profile, &add.streamCreate);
            // Set after the profile has filled the record, so that these values win over the
            // profile's.
            add.streamCreate.unicast = KVT_TRUE;
            add.streamCreate.portHandle = port->handle;
            add.streamCreate.destAddr = newUmt->entries[i].address;
            st = kvt_PtpUmtEntryAddInternal(port, &add, KVT_TRUE, nullptr);
        }
        if (st != KVT_OK)
            return st;
    }
    // Taken over last, so a replacement that fails on the way leaves the old query interval.
    umt.logQueryInterval = newUmt->logQueryInterval;
    return KVT_OK;
}

// Creates the streams of entries that were added without one, each from the general and profile
// defaults. Entries that have a stream are skipped, so the call can be repeated, for instance
// after a failure.
kvt_StatusE kvt_PtpUmtStreamsCreate(kvt_PtpPortS *port)
{
    KVT_CHECK_POINTER(port);
    kvt_PtpUmtS &umt = port->unicastMasterTable;
    kvt_StatusE st = kvt_PtpUmtInitCheck(&umt);
    for (uint16_t i = 0; st == KVT_OK && i < umt.maxTableSize; ++i) {
        kvt_PtpUmtTblEntryS *e = &umt.entries[i];
        if (e->inUse != KVT_TRUE || e->streamHandle != STREAM_NONE)
            continue;
        kvt_PtpStreamCreateS sc{};
        kvt_PtpStreamCreateStructInit(&sc);
        if (port->clock != nullptr)
            kvt_PtpProfileStreamStructInit(port->clock->config.profile, &sc);
        sc.unicast = KVT_TRUE;
        st = kvt_PtpUmtEntryStreamCreate(port, &sc, e->eventData, e);
    }
    return st;
}

/* ---- Master selection ---------------------------------------------------------------------------------- */

int kvt_PtpUmtEntryCompare(const kvt_PtpG8265p1BmcaDataS *a, const kvt_PtpG8265p1BmcaDataS *b, kvt_PtpUmtCmpCtlS *ctl)
{
    // Without a control record of its own, a caller gets the shared one, which supplies the
    // priority setting and receives the reason.
    kvt_PtpUmtCmpCtlS *c = ctl != nullptr ? ctl : &sharedCmpCtl;
    if (a == nullptr || b == nullptr) {
        c->reason = "empty";
        // Positive means that a is better, negative that b is. Any data beats none, and two
        // missing sides are equal.
        return a != nullptr ? 1 : (b != nullptr ? -1 : 0);
    }
    // Compared as zero or not zero, so two differing non-zero values count as the same. A side
    // with the flag set loses before quality is looked at.
    const bool pa = a->ptsfMain != KVT_FALSE, pb = b->ptsfMain != KVT_FALSE;
    if (pa != pb) {
        c->reason = "PTSF";
        return pa ? -1 : 1;
    }
    // The class decides only between different grandmasters. Two paths to the same one go on to
    // priority and steps, even if their classes differ for a while. The lower class wins: 84
    // against 90 gives 1.
    if (memcmp(a->grandmasterIdentity, b->grandmasterIdentity, sizeof a->grandmasterIdentity) != 0 &&
        a->clockClass != b->clockClass) {
        c->reason = "clockClass";
        return a->clockClass < b->clockClass ? 1 : -1;
    }
    // Skipped unless the control record asks for it. The lower number wins, so 10 against 20 gives
    // 1.
    if (c->usePriority != 0 && a->localPriority != b->localPriority) {
        c->reason = "priority";
        return a->localPriority < b->localPriority ? 1 : -1;
    }
    // The last criterion prefers the shorter path: 1 step against 3 gives 1.
    if (a->stepsRemoved != b->stepsRemoved) {
        c->reason = "stepsRemoved";
        return a->stepsRemoved < b->stepsRemoved ? 1 : -1;
    }
    c->reason = "equal";
    return 0;
}

int kvt_PtpUmtEntryCompareUsePriority(const kvt_PtpG8265p1BmcaDataS *a, const kvt_PtpG8265p1BmcaDataS *b,
                                      uint32_t usePriority)
{
    // The setting stays in the shared record after the call, so a later comparison with a null ctl
    // uses it too.
    sharedCmpCtl.usePriority = usePriority;
    return kvt_PtpUmtEntryCompare(a, b, nullptr);
}

kvt_BooleanE kvt_PtpFmtEntryQualifyUmt(const kvt_PtpStreamS *stream)
{
    const kvt_PtpUmtTblEntryS *e = kvt_PtpUmtEntryOfStream(stream);
    // A stream that is not from this table has no entry to restrict it, so it qualifies.
    if (e == nullptr)
        return KVT_TRUE;
    // The entry's own switch comes first and applies under any profile.
    if (e->bmcaAllow == KVT_FALSE)
        return KVT_FALSE;
    const kvt_PtpClockS *clock = stream->port != nullptr ? stream->port->clock : nullptr;
    // The quality check belongs to the G.8265 profile; under another profile, or without a clock,
    // the switch above is enough.
    if (clock == nullptr || !kvt_PtpProfileIsG8265(clock->config.profile))
        return KVT_TRUE;
    // Only KVT_FALSE excludes the stream, so any other value from an installed operation is turned
    // into KVT_TRUE.
    return telecomOps.qualityAllowed(&e->telecomData) == KVT_FALSE ? KVT_FALSE : KVT_TRUE;
}
