/* The unicast master table display and the wrappers kept for callers of
 * the older unicast-discovery interface. */
#include <cstring>

#include "kvt_Error.h"
#include "kvt_OsTask.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpPortAddrQueryTbl.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpShowOut.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpUmt.h"
#include "kvt_PtpUmtShow.h"
#include "kvt_Trace.h"

namespace {

// Only an exact KVT_TRUE prints as ENABLED; every other value prints as DISABLED, so a boolean
// holding a stray number shows up as off. yesNo follows the same rule.
const char *onOff(kvt_BooleanE v)
{
    return v == KVT_TRUE ? "ENABLED" : "DISABLED";
}

const char *yesNo(kvt_BooleanE v)
{
    return v == KVT_TRUE ? "YES" : "NO";
}

// One row per negotiated service, joining three separate numberings: contractIndex selects the
// contract in the stream's unicastData.rx, messageType selects the best-effort arrays, and
// lossTimeout selects the entry's loss time-out. The numberings are not interchangeable, so a new
// row needs all three.
struct ServiceRow {
    const char *title;
    uint32_t contractIndex;
    uint32_t messageType;
    // Follows the order given at KVT_PTP_UMT_LOSS_TIMEOUT_NUM: 0 Sync, 3 Delay_Resp, 4
    // Pdelay_Resp. The value 6 lies one past the last valid index (5) and so serves as the marker
    // for Announce, which has no slot there; test for it before indexing.
    uint32_t lossTimeout; /* index of the entry's loss time-out; KVT_PTP_UMT_LOSS_TIMEOUT_NUM: Announce */
};

constexpr ServiceRow SERVICES[] = {
    {"[ANNOUNCE Messages]", KVT_PTP_CONTRACT_INDEX_ANNOUNCE, KVT_PTP_V2_MSG_ANNOUNCE, KVT_PTP_UMT_LOSS_TIMEOUT_NUM},
    {"[SYNC Messages]", KVT_PTP_CONTRACT_INDEX_SYNC, KVT_PTP_V2_MSG_SYNC, 0},
    {"[DELAY_RESP Messages]", KVT_PTP_CONTRACT_INDEX_DELAY_RESP, KVT_PTP_V2_MSG_DELAY_RESP, 3},
    {"[PEER_DELAY_RESP Messages]", KVT_PTP_CONTRACT_INDEX_PDELAY_RESP, KVT_PTP_V2_MSG_PDELAY_RESP, 4},
};

// Maps a contract index to the entry's request flag. The default branch answers for Pdelay_Resp
// and also for an unknown index, which is enough here because showEntry passes only the indexes of
// SERVICES.
kvt_BooleanE requested(const kvt_PtpUmtTblEntryS &e, uint32_t index)
{
    switch (index) {
    case KVT_PTP_CONTRACT_INDEX_ANNOUNCE:
        return e.reqAnnc;
    case KVT_PTP_CONTRACT_INDEX_SYNC:
        return e.reqSync;
    case KVT_PTP_CONTRACT_INDEX_DELAY_RESP:
        return e.reqDelayResp;
    default:
        return e.reqPdelayResp;
    }
}

// Pairs a flag with its complete line format. Each format must take exactly three integers, in the
// order flag, mask, flag & mask, because showEntry prints all the rows with one call.
struct PtsfRow {
    kvt_PtsfFlagE flag;
    const char *format;
};

// KVT_PTSF_MAIN has no row here; showEntry prints it separately as the overall state, above these
// individual flags.
constexpr PtsfRow PTSF_ROWS[] = {
    {KVT_PTSF_LOSS_ANNOUNCE, "      PTSF-lossAnnounce:  %d & mask: %d = %d"},
    {KVT_PTSF_LOSS_SYNC, "      PTSF-lossSync:      %d & mask: %d = %d"},
    {KVT_PTSF_LOSS_FOLLOW_UP, "      PTSF-lossFollowUp:  %d & mask: %d = %d"},
    {KVT_PTSF_LOSS_DELAY_RESP, "      PTSF-lossDelayResp: %d & mask: %d = %d"},
    {KVT_PTSF_LOSS_PDELAY_RESP, "      PTSF-lossPdelayResp: %d & mask: %d = %d"},
    {KVT_PTSF_LOSS_PDELAY_FOLLOW_UP, "      PTSF-lossPdelayFollowUp: %d & mask: %d = %d"},
    {KVT_PTSF_UNUSABLE, "      PTSF-unusable:      %d & mask: %d = %d"},
};

// Prints one in-use entry from three sources: the table entry itself, the live data of its stream,
// and the telecom operations. It runs with the clock mutex already taken by kvt_PtpUmtShow, which
// keeps the entry in place while it is read. The number n is only for display and is not the slot
// index.
void showEntry(const kvt_PtpPortS *port, const kvt_PtpUmtTblEntryS &e, uint32_t n)
{
    const kvt_PtpProfileE profile = port->clock != nullptr ? port->clock->config.profile : 0;
    const bool g8265 = kvt_PtpProfileIsG8265(profile);
    const bool telecom = kvt_PtpProfileIsTelecomUnicast(profile);
    kvt_PtpShowLine("");
    kvt_PtpShowLine("   Entry %u:", kvt_W(n));
    kvt_PtpStreamS *stream = nullptr;
    // An entry can exist without a stream, for instance one added by kvt_PtpUniDiscoveryMasterAdd.
    // The rest of the display reads through the stream pointer, so such an entry gets this line
    // and nothing more.
    if (kvt_PtpStreamDataGet(e.streamHandle, &stream) != KVT_OK || stream == nullptr) {
        kvt_PtpShowLine("      Error retrieving stream data (streamHandle=%lu).", kvt_W(e.streamHandle));
        return;
    }
    kvt_PtpShowLine("      Stream Handle:     %lu", kvt_W(e.streamHandle));
    kvt_PtpShowLine("      BMCA Select Allow: %s", kvt_W(yesNo(e.bmcaAllow)));
    // This class comes from the far-end data kept in the stream, not from the entry's telecom
    // data, which feeds the quality level printed further down.
    kvt_PtpShowLine("      GM Clock Class:    %u", kvt_W(stream->farEndData.grandmasterClockQuality.clockClass));
    const kvt_PtpStreamUnicastS &u = stream->unicastData;
    if (g8265) {
        kvt_PtpUmtEntryStatusS st{};
        // The wait-to-restore line appears only while seconds remain. A failed status read leaves
        // the line out without ending the display of the entry.
        if (kvt_PtpUmtEntryStatusGet(e.streamHandle, &st) == KVT_OK && st.wtrRemaining != 0)
            kvt_PtpShowLine("      Wait to Restore:   %lu sec", kvt_W(st.wtrRemaining));
        if (u.lockoutSecRemaining != 0)
            kvt_PtpShowLine("      LOCKED OUT (%lu sec remaining in timeout)", kvt_W(u.lockoutSecRemaining));
        kvt_PtpShowLine("      Total Lockouts:    %lu", kvt_W(u.totalLockouts));
        kvt_PtpUmtTelecomOpsS ops{};
        kvt_PtpUmtTelecomOpsGet(&ops);
        kvt_PtpShowLine("      Local Priority:    %u", kvt_W(ops.localPriorityGet != nullptr ? ops.localPriorityGet(&e.telecomData) : 0));
        // Starts outside the 4-bit range, so the value only passes the test below if the operation
        // really delivered one. A missing operation, an error status or a value of 16 and above
        // all end in the INVALID line. Valid values print as four bits, highest first: 4 gives
        // 0100 and 11 gives 1011.
        uint8_t ssm = 0xFF;
        if (ops.qlSsmGet != nullptr && ops.qlSsmGet(&e.telecomData, &ssm) == KVT_OK && ssm < 16)
            kvt_PtpShowLine("      SSM Quality Level: %u%u%u%u", kvt_W((ssm >> 3) & 1), kvt_W((ssm >> 2) & 1),
                            kvt_W((ssm >> 1) & 1), kvt_W(ssm & 1));
        else
            kvt_PtpShowLine("      SSM Quality Level: INVALID (bad clock class)");
    }
    if (telecom) {
        // The flag is read already combined with its mask, so a failure that is masked out still
        // shows OK here.
        kvt_PtpShowLine("      Overall PTSF:      %s",
                        kvt_W(kvt_PtsfFlagGetAndMask(e.streamHandle, KVT_PTSF_MAIN) != 0 ? "FAILED" : "OK"));
        for (const PtsfRow &row : PTSF_ROWS) {
            const uint32_t flag = kvt_PtsfFlagGet(e.streamHandle, row.flag);
            const uint32_t mask = kvt_PtsfMaskGet(e.streamHandle, row.flag);
            // Showing both operands tells a quiet flag from a masked one: a raised flag with its
            // mask cleared prints "1 & mask: 0 = 0", while an inactive one prints "0 & mask: 1 =
            // 0".
            kvt_PtpShowLine(row.format, kvt_W(flag), kvt_W(mask), kvt_W(flag & mask));
        }
    }
    for (const ServiceRow &svc : SERVICES) {
        const kvt_PtpStreamContractS &c = u.rx[svc.contractIndex];
        // Running out of either kind of attempt, denials or time-outs, is enough to mark the
        // service as failed; the two counters are kept apart and need not both be used up.
        const bool failed = c.counters.denialsExhausted == KVT_TRUE || c.counters.timeoutsExhausted == KVT_TRUE;
        kvt_PtpShowLine("      %s%s", kvt_W(svc.title), kvt_W(failed ? " - FAILED to negotiate" : ""));
        kvt_PtpShowLine("      Requested: %s", kvt_W(yesNo(requested(e, svc.contractIndex))));
        // The Announce time-out belongs to the stream's configuration and is printed under every
        // profile. The other services take theirs from the entry's telecom data, so their line
        // appears only under a telecom unicast profile.
        if (svc.lossTimeout == KVT_PTP_UMT_LOSS_TIMEOUT_NUM)
            kvt_PtpShowLine("      Timeout:   %u sec", kvt_W(stream->config.announceReceiptTimeout));
        else if (telecom)
            kvt_PtpShowLine("      Timeout:   %u sec", kvt_W(e.telecomData.basic.lossTimeout[svc.lossTimeout]));
        // Best effort is indexed by message type, unlike the contract above, which uses the
        // contract index. The enable and intervalMax printed below are configuration, whereas the
        // retry count is running state from the stream's unicast data.
        const kvt_PtpStreamBestEffortS &be = stream->config.bestEffort[svc.messageType];
        kvt_PtpShowLine("      Best effort: %s (intervalMax %d, retryCount %d)", kvt_W(onOff(be.enabled)),
                        kvt_W(be.intervalMax), kvt_W(u.bestEffortRetry[svc.messageType]));
        if (telecom) {
            const bool locked = u.lockoutSecRemaining != 0;
            // During a lockout a remaining count of 1 is displayed as 0, for denials and time-outs
            // alike. With 30 s of lockout left, a stored 1 prints 0 but a stored 3 still prints 3;
            // once the lockout is over the stored 1 prints as 1. Only the output is adjusted, the
            // counters stay untouched.
            const uint32_t denied = locked && c.counters.denialsRemaining == 1 ? 0 : c.counters.denialsRemaining;
            const uint32_t timeouts = locked && c.counters.timeoutsRemaining == 1 ? 0 : c.counters.timeoutsRemaining;
            kvt_PtpShowLine("      Remaining Requests: denied=%u timeout=%u (total grants denied=%lu, total timeouts=%lu)",
                            kvt_W(denied), kvt_W(timeouts), kvt_W(c.counters.totalGrantsDenied),
                            kvt_W(c.counters.totalTimeouts));
        }
    }
}

/* Entry default for an address (the deprecated add). */
kvt_StatusE defaultEntryFor(kvt_PtpPortHandleT portHandle, const kvt_PtpPortAddressS *addr, kvt_PtpUmtEntryS *out)
{
    const kvt_StatusE st = kvt_PtpUmtEntryStructInit(out);
    if (st != KVT_OK)
        return st;
    out->streamCreate.portHandle = portHandle;
    out->streamCreate.destAddr = *addr;
    return KVT_OK;
}

void deprecated(const char *name)
{
    kvt_TraceAlways("%s: (Deprecated)", kvt_W(name));
}

} // namespace

// Prints a port's whole table under its clock mutex, taken by the port lookup. Once that lookup
// has succeeded, each return must go through kvt_PtpClockMutexGive, which is handed the status to
// answer; the failed lookup returns directly because there is nothing to give back.
kvt_StatusE kvt_PtpUmtShow(kvt_PtpPortHandleT portHandle)
{
    kvt_PtpPortS *port = nullptr;
    kvt_StatusE st = kvt_PtpPortLockByHandle(portHandle, &port);
    if (st != KVT_OK) {
        kvt_PtpShowLine("Port %lu: (ERROR) Port does not exist.", kvt_W(portHandle));
        // An unknown handle is reported to the caller as a bad parameter; other lookup errors pass
        // through unchanged.
        return st == KVT_TABLE_ENTRY_NOT_FOUND ? KVT_PARAMETER_INVALID : st;
    }
    const kvt_PtpUmtS &umt = port->unicastMasterTable;
    // A table created with maxSize 0 also has no entries, so it ends here just like one that was
    // never created.
    if (umt.entries == nullptr) {
        kvt_PtpShowLine("Port %lu: (ERROR) Unicast Master Table not initialized yet.", kvt_W(portHandle));
        return kvt_PtpClockMutexGive(port->clock, KVT_NOT_INITIALISED);
    }
    kvt_PtpShowLine("Port %lu: Unicast Master Table", kvt_W(portHandle));
    kvt_PtpShowLine("   actualTableSize: %u", kvt_W(umt.actualTableSize));
    kvt_PtpShowLine("   maxTableSize:    %u\n", kvt_W(umt.maxTableSize));
    const kvt_PtpStreamS *gm = port->clock != nullptr ? port->clock->gmStream : nullptr;
    // The cast makes both branches signed 64-bit, so -1 for "no stream selected" survives. With a
    // plain 32-bit unsigned handle the -1 would turn into 4294967295.
    kvt_PtpShowLine("   Selected Stream: %ld (for entire CLOCK) ",
                    kvt_W(gm != nullptr ? static_cast<int64_t>(gm->handle) : -1));
    uint32_t n = 0;
    // Runs over maxTableSize rather than actualTableSize because removals can leave free slots
    // between used ones. The display number counts only used slots: with slots 0 and 2 in use, the
    // output shows Entry 0 and Entry 1.
    for (uint16_t i = 0; i < umt.maxTableSize; ++i) {
        if (umt.entries[i].inUse != KVT_TRUE)
            continue;
        showEntry(port, umt.entries[i], n++);
        kvt_PtpShowLine("      _________________________________________________________");
    }
    return kvt_PtpClockMutexGive(port->clock, KVT_OK);
}

/* ---- Deprecated unicast discovery ------------------------------------------------------------------ */

kvt_StatusE kvt_PtpUniDiscoveryMasterExists(uint32_t, const kvt_PtpPortAddressS *pMasterAddr, kvt_BooleanE *pExists)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: (Deprecated)", kvt_W("kvt_PtpUniDiscoveryMasterExists"));
    KVT_CHECK_POINTER(pMasterAddr);
    KVT_CHECK_POINTER(pExists);
    kvt_PtpUmtEntryS e{};
    e.streamCreate.destAddr = *pMasterAddr;
    // Preset to the value the lookup uses for "no match". The answer is TRUE only when the status
    // is good and the port handle has changed from it.
    uint32_t portHandle = 0xFFFFFFFFu, streamHandle = 0xFFFFFFFFu;
    const kvt_StatusE st = kvt_PtpUmtEntryLookup(&e, &portHandle, &streamHandle);
    *pExists = st == KVT_OK && portHandle != 0xFFFFFFFFu ? KVT_TRUE : KVT_FALSE;
    return st;
}

// Adds the address as a default entry that requests nothing. The record is prepared before the
// lock is taken, so only the add itself runs under the clock mutex, as kvt_PtpUmtEntryAddInternal
// expects.
kvt_StatusE kvt_PtpUniDiscoveryMasterAdd(kvt_PtpPortHandleT portHandle, const kvt_PtpPortAddressS *pMasterAddr)
{
    deprecated("kvt_PtpUniDiscoveryMasterAdd");
    KVT_CHECK_POINTER(pMasterAddr);
    kvt_PtpUmtEntryS e{};
    kvt_StatusE st = defaultEntryFor(portHandle, pMasterAddr, &e);
    if (st != KVT_OK)
        return st;
    kvt_PtpPortS *port = nullptr;
    st = kvt_PtpPortLockByHandle(portHandle, &port);
    if (st != KVT_OK)
        return st;
    kvt_PtpUmtTblEntryS *entry = nullptr;
    // KVT_FALSE for createStream: the entry is added without having its stream created here,
    // unlike the public kvt_PtpUmtEntryAdd.
    st = kvt_PtpUmtEntryAddInternal(port, &e, KVT_FALSE, &entry);
    return kvt_PtpClockMutexGive(port->clock, st);
}

// Puts the address into an unset state: the protocol becomes all ones rather than 0, the length 0
// and the address bytes zero. The caller has to fill in all three before using it.
kvt_StatusE kvt_MasterAddressStructInit(kvt_PtpPortAddressS *maPar)
{
    deprecated("kvt_MasterAddressStructInit");
    KVT_CHECK_POINTER(maPar);
    maPar->networkProtocol = 0xFFFFFFFFu;
    maPar->addressLength = 0;
    memset(maPar->addressField, 0, sizeof maPar->addressField);
    return KVT_OK;
}

// Like the other thin wrappers below, this one logs the call and hands the table pointer on as it
// came, leaving the checks and the status to the generic table function. No lock is taken here.
kvt_StatusE kvt_UniDiscoveryTblClearAllEntries(kvt_PtpPortAddrQueryTblS *tblPar)
{
    deprecated("kvt_UniDiscoveryTblClearAllEntries");
    return kvt_GenericPortAddrTblClearAll(tblPar);
}

kvt_StatusE kvt_UniDiscoveryTblMaxSize(const kvt_PtpPortAddrQueryTblS *tblPar, uint32_t *maxSize)
{
    deprecated("kvt_UniDiscoveryTblMaxSize");
    KVT_CHECK_POINTER(tblPar);
    KVT_CHECK_POINTER(maxSize);
    *maxSize = tblPar->maxTableSize;
    return KVT_OK;
}

kvt_StatusE kvt_UniDiscoveryTblActSize(const kvt_PtpPortAddrQueryTblS *tblPar, uint32_t *actSize)
{
    deprecated("kvt_UniDiscoveryTblActSize");
    KVT_CHECK_POINTER(tblPar);
    KVT_CHECK_POINTER(actSize);
    *actSize = tblPar->actualTableSize;
    return KVT_OK;
}

// The search key is a zeroed entry with only the address filled in. A master that is not in the
// table is a normal answer, not an error.
kvt_StatusE kvt_UniDiscoveryMasterExists(kvt_PtpPortAddrQueryTblS *tblPar, const kvt_PtpPortAddressS *maPar,
                                         kvt_BooleanE *pExists)
{
    deprecated("kvt_UniDiscoveryMasterExists");
    KVT_CHECK_POINTER(maPar);
    KVT_CHECK_POINTER(pExists);
    kvt_PtpPortAddrQueryEntryS e{};
    e.address = *maPar;
    kvt_PtpPortAddrQueryEntryS *found = nullptr;
    const kvt_StatusE st = kvt_GenericPortAddrTblFind(tblPar, &e, &found);
    *pExists = st == KVT_OK && found != nullptr ? KVT_TRUE : KVT_FALSE;
    // Not found becomes KVT_OK with *pExists FALSE; other errors keep their status, also with
    // *pExists FALSE.
    return st == KVT_TABLE_ENTRY_NOT_FOUND ? KVT_OK : st;
}

// Turns the entry pointer found by the generic search into its position in portInfo: a match at
// portInfo + 2 gives index 2. Unlike kvt_UniDiscoveryMasterExists, a missing master is an error
// here, and *pIndex is then left as it was.
kvt_StatusE kvt_UniDiscoveryMasterIndex(kvt_PtpPortAddrQueryTblS *tblPar, const kvt_PtpPortAddressS *maPar,
                                        uint32_t *pIndex)
{
    deprecated("kvt_UniDiscoveryMasterIndex");
    KVT_CHECK_POINTER(maPar);
    KVT_CHECK_POINTER(pIndex);
    kvt_PtpPortAddrQueryEntryS e{};
    e.address = *maPar;
    kvt_PtpPortAddrQueryEntryS *found = nullptr;
    const kvt_StatusE st = kvt_GenericPortAddrTblFind(tblPar, &e, &found);
    if (st != KVT_OK)
        return st;
    // The subtraction below is only meaningful with a found entry and an existing array, so either
    // one missing is answered as not found.
    if (found == nullptr || tblPar == nullptr || tblPar->portInfo == nullptr)
        return KVT_TABLE_ENTRY_NOT_FOUND;
    *pIndex = static_cast<uint32_t>(found - tblPar->portInfo);
    return KVT_OK;
}

// Only the address comes from the caller; all other members of the new entry start at zero.
kvt_StatusE kvt_UniDiscoveryAddMaster(kvt_PtpPortAddrQueryTblS *tblPar, const kvt_PtpPortAddressS *maPar)
{
    deprecated("kvt_UniDiscoveryAddMaster");
    KVT_CHECK_POINTER(maPar);
    kvt_PtpPortAddrQueryEntryS e{};
    e.address = *maPar;
    return kvt_GenericPortAddrTblAdd(tblPar, &e);
}

// The address alone identifies the entry to delete, so the rest of the key stays zero.
kvt_StatusE kvt_UniDiscoveryDelMaster(kvt_PtpPortAddrQueryTblS *tblPar, const kvt_PtpPortAddressS *maPar)
{
    deprecated("kvt_UniDiscoveryDelMaster");
    KVT_CHECK_POINTER(maPar);
    kvt_PtpPortAddrQueryEntryS e{};
    e.address = *maPar;
    return kvt_GenericPortAddrTblDelete(tblPar, &e);
}

// Overwrites the address of the existing entry in place, so the entry keeps its position and its
// index stays valid.
kvt_StatusE kvt_UniDiscoveryUpdateMaster(kvt_PtpPortAddrQueryTblS *tblPar, const kvt_PtpPortAddressS *oldPar,
                                         const kvt_PtpPortAddressS *newPar)
{
    deprecated("kvt_UniDiscoveryUpdateMaster");
    KVT_CHECK_POINTER(tblPar);
    KVT_CHECK_POINTER(oldPar);
    KVT_CHECK_POINTER(newPar);
    kvt_PtpPortAddrQueryEntryS e{};
    e.address = *oldPar;
    kvt_PtpPortAddrQueryEntryS *found = nullptr;
    // Each search failure, whatever its cause, is answered as KVT_NOT_ELIGIBLE, so callers cannot
    // tell a missing old address from another error by the status.
    if (kvt_GenericPortAddrTblFind(tblPar, &e, &found) != KVT_OK || found == nullptr)
        return KVT_NOT_ELIGIBLE;
    found->address = *newPar;
    // The stored status described the old address, so it is reset together with the change.
    found->entryStatus = 0;
    return KVT_OK;
}

kvt_StatusE kvt_UniDiscoveryPktPerSecGet(const kvt_PtpPortAddrQueryTblS *tblPar, uint32_t *pps)
{
    deprecated("kvt_UniDiscoveryPktPerSecGet");
    return kvt_GenericPortAddrTblPktPerSecGet(tblPar, pps);
}

// The rate is passed by pointer even though this is a set, and goes to the generic function that
// way; kvt_UniDiscoveryLogIntervalSet takes its interval by value.
kvt_StatusE kvt_UniDiscoveryPktPerSecSet(kvt_PtpPortAddrQueryTblS *tblPar, uint32_t *pps)
{
    deprecated("kvt_UniDiscoveryPktPerSecSet");
    return kvt_GenericPortAddrTblPktPerSecSet(tblPar, pps);
}

kvt_StatusE kvt_UniDiscoverySecPerPktGet(const kvt_PtpPortAddrQueryTblS *tblPar, uint32_t *spp)
{
    deprecated("kvt_UniDiscoverySecPerPktGet");
    return kvt_GenericPortAddrTblSecPerPktGet(tblPar, spp);
}

kvt_StatusE kvt_UniDiscoverySecPerPktSet(kvt_PtpPortAddrQueryTblS *tblPar, uint32_t *spp)
{
    deprecated("kvt_UniDiscoverySecPerPktSet");
    return kvt_GenericPortAddrTblSecPerPktSet(tblPar, spp);
}

kvt_StatusE kvt_UniDiscoveryLogIntervalCheck(const kvt_PtpPortAddrQueryTblS *tblPar)
{
    deprecated("kvt_UniDiscoveryLogIntervalCheck");
    return kvt_GenericPortAddrTblLogIntervalChk(tblPar);
}

kvt_StatusE kvt_UniDiscoveryLogIntervalSet(kvt_PtpPortAddrQueryTblS *tblPar, int8_t interval)
{
    deprecated("kvt_UniDiscoveryLogIntervalSet");
    return kvt_GenericPortAddrTblLogIntervalSet(tblPar, interval);
}
