/* Network-clock table, ESMC news, network-clock search, transmit and selected QL. */
#include "kvt_ExampleRefSelectNtwkClock.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_ExampleMain.h"
#include "kvt_ExampleRefSelectDb.h"
#include "kvt_ExampleRefSelectOps.h"
#include "kvt_ExampleRefSelectQueue.h"
#include "kvt_OrvTimeSyncEsmc.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

namespace {

constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_APP_PTP;
constexpr uint32_t DELETE_TRIES = 5;

std::array<exampleRefSelectNtwkClockS, EXAMPLE_REF_SELECT_NTWK_ENTRIES> gTable{};

kvt_WordT W(const char *text)
{
    return reinterpret_cast<kvt_WordT>(text);
}

using Lock = exampleRefSelectLock;

bool inUse(const exampleRefSelectNtwkClockS &e)
{
    return e.ifaceId != -1;
}

bool signalFailed(const exampleRefSelectNtwkClockS &e)
{
    return e.esmcLost == 1 || e.rxQL == EXAMPLE_REF_SELECT_QL_FAIL;
}

/* The QL a clock competes with: its configured QL on an ordinary-clock
 * master, else its received QL. */
uint32_t competingQl(const exampleRefSelectNtwkClockS &e, bool ordinaryMaster)
{
    return ordinaryMaster ? e.cfgQL : e.rxQL;
}

/* candidate better than best: one rule for both; a signal-failed clock is
 * never preferred to one that is not. */
bool better(const exampleRefSelectNtwkClockS &candidate, const exampleRefSelectNtwkClockS &best, bool ordinaryMaster)
{
    const bool failC = signalFailed(candidate);
    const bool failB = signalFailed(best);
    if (failC != failB) {
        return failB;
    }
    const uint32_t qlC = competingQl(candidate, ordinaryMaster);
    const uint32_t qlB = competingQl(best, ordinaryMaster);
    return qlC < qlB || (qlC == qlB && candidate.priority < best.priority);
}

template <typename T>
bool sizeMatches(uint32_t size, const char *format, const char *name)
{
    if (size != sizeof(T)) {
        kvt_TraceLog(MOD, 1, format, W(name), static_cast<uint32_t>(sizeof(T)), size);
        return false;
    }
    return true;
}


kvt_StatusE ntwkAdd(int32_t id, uint32_t size, const uint8_t *payload)
{
    const char *name = "exampleHandleNtwkClockAdd";
    if (!sizeMatches<exampleRefSelectNtwkClockAddS>(size, "%s(): Message size mismatch - Expect(%d but Received (%d)",
                                                    name)) {
        return KVT_DATA_ERROR;
    }
    const auto record = exampleRefSelectPayloadAs<exampleRefSelectNtwkClockAddS>(payload);
    Lock lock;
    if (lock.status != KVT_OK) {
        return lock.status;
    }
    if (id != record.ifaceId) {
        kvt_TraceLog(MOD, 2, "%s(): Warning mismatched ifaceId- ifaceId(%d) ntwkClockAdd.ifaceId(%d): ", W(name), id,
                     record.ifaceId);
    }
    if (record.ifaceId == -1) {
        kvt_TraceLog(MOD, 1, "%s(): ERROR - No Entry available for ifaceId (%d)", W(name), record.ifaceId);
        return KVT_PARAMETER_INVALID;
    }
    int32_t index = -1;
    const kvt_StatusE found = exampleRefSelectNtwkClockEntryFind(record.ifaceId, &index);
    if (found == KVT_TABLE_FULL) {
        kvt_TraceLog(MOD, 1, "%s(): ERROR - No Entry available for ifaceId (%d)", W(name), record.ifaceId);
        return KVT_TABLE_FULL;
    }
    char ifName[EXAMPLE_REF_SELECT_IF_NAME_SIZE] = {};
    std::memcpy(ifName, record.ifName, sizeof(ifName) - 1);
    kvt_TraceLog(MOD, 2, "%s(): Adding ifaceId- ifaceId(%d) ntwkClockAdd.ifaceId(%d): ifName=%s", W(name), id,
                 record.ifaceId, W(ifName));
    exampleRefSelectNtwkClockS &e = gTable[static_cast<uint32_t>(index)];
    e.rowId = record.ifaceId;
    e.ifaceId = record.ifaceId;
    std::memcpy(e.ifName, ifName, sizeof(e.ifName));
    e.cfgQL = record.cfgQL;
    e.txQL = record.cfgQL;
    e.esmcLost = 0;
    e.rxQL = EXAMPLE_REF_SELECT_QL_DNU;
    e.savedRxQl = EXAMPLE_REF_SELECT_QL_DNU;
    e.priority = record.priority;
    if (record.ifaceId == 0 || record.ifaceId == 1) {
        e.type = EXAMPLE_REF_SELECT_NTWK_TYPE_BITS;
        e.rxQL = record.cfgQL;
    } else {
        e.type = EXAMPLE_REF_SELECT_NTWK_TYPE_ETH;
    }
    if (found == KVT_OK) {
        kvt_TraceLog(MOD, 2, "%s(): RE-ADDED - Connection (%d)", W(name), e.ifaceId);
    } else {
        kvt_TraceLog(MOD, 2, "%s(): ADDED - ifaceId (%d) ifName (%s): ", W(name), e.ifaceId, W(e.ifName));
    }
    return KVT_OK;
}

kvt_StatusE ntwkUpdate(int32_t id, uint32_t size, const uint8_t *payload)
{
    const char *name = "exampleHandleNtwkClockUpdate";
    if (!sizeMatches<exampleRefSelectNtwkClockUpdateS>(size, "%s(): Message size mismatch - Expect(%d) but Received (%d)",
                                                       name)) {
        return KVT_DATA_ERROR;
    }
    const auto r = exampleRefSelectPayloadAs<exampleRefSelectNtwkClockUpdateS>(payload);
    Lock lock;
    if (lock.status != KVT_OK) {
        return lock.status;
    }
    if (id != r.ifaceId) {
        kvt_TraceLog(MOD, 2, "%s(): Warning mismatched ifaceId- ifaceId(%d) ntwkClockUpdate.ifaceId(%d): ", W(name), id,
                     r.ifaceId);
    }
    int32_t index = -1;
    const kvt_StatusE found = r.ifaceId == -1 ? KVT_TABLE_ENTRY_NOT_FOUND : exampleRefSelectNtwkClockEntryFind(r.ifaceId, &index);
    kvt_TraceLog(MOD, 1, "%s():ifaceId- ifaceId(%d) ntwkClockUpdate.ifaceId(%d): rowIndex=%d ", W(name), id, r.ifaceId,
                 index);
    if (found == KVT_TABLE_ENTRY_NOT_FOUND) {
        kvt_TraceLog(MOD, 2, "%s(): (ERROR) - ifaceId (%d) not found.", W(name), r.ifaceId);
        return found;
    }
    if (found != KVT_OK) {
        kvt_TraceLog(MOD, 1, "%s(): (ERROR) - No Entry available for ifaceId (%d)", W(name), r.ifaceId);
        return found;
    }
    exampleRefSelectNtwkClockS &e = gTable[static_cast<uint32_t>(index)];
    exampleRefSelectStateS &state = *exampleRefSelectState();
    if (r.esmcLost == 1) {
        e.esmcLost = 1;
        e.savedRxQl = e.rxQL;
    } else if (e.esmcLost == 1 && r.manualReq == 1 && r.forceReq == 0) {
        e.esmcLost = 0;
        e.rxQL = e.savedRxQl;
        if (state.bestEntry.clockId != -1) {
            for (const exampleRefSelectNtwkClockS &s : gTable) {
                if (inUse(s) && s.ifaceId == state.selectedNtwkClock.ifaceId) {
                    e.txQL = s.rxQL;
                    break;
                }
            }
        }
    }
    if (r.txQlValid == 1) {
        e.txQL = r.txQl;
    }
    if (r.rxQlValid == 1) {
        e.rxQL = r.rxQl;
        if (r.rxQl == EXAMPLE_REF_SELECT_QL_FAIL) {
            e.txQL = e.cfgQL;
        } else {
            e.esmcLost = 0;
            e.savedRxQl = r.rxQl;
        }
    }
    const exampleRefSelectConfigS &config = *exampleRefSelectConfigLocked();
    int32_t force = config.ntwkForceRefId;
    int32_t manual = config.ntwkManualRefId;
    if (r.forceReq == 2) {
        force = id;
        manual = -1;
    } else if (r.forceReq != 0) {
        force = -1;
    }
    kvt_StatusE result = KVT_OK;
    if (r.manualReq == 3) {
        if (force == -1 && e.esmcLost == 0) {
            manual = id;
        } else {
            kvt_TraceAlways("%s(): MANUAL SW Rejected - ifaceId (%d) ifName=(%s) forceRefId=%d esmcLost=%d", W(name),
                            e.ifaceId, W(e.ifName), force, e.esmcLost);
            result = static_cast<kvt_StatusE>(1);
        }
    } else if (r.manualReq != 1) {
        manual = -1;
    }
    exampleRefSelectNtwkRefIdsSetLocked(force, manual);
    kvt_TraceLog(MOD, 1, "%s(): UPDATED - ifaceId (%d) ifName=(%s) forceRefId=%d manualRefId=%d", W(name), e.ifaceId,
                 W(e.ifName), force, manual);
    return result;
}

kvt_StatusE ntwkDelete(int32_t id, uint32_t size, const uint8_t *payload)
{
    const char *name = "exampleHandleNtwkClockDelete";
    if (id == -1) {
        Lock lock;
        if (lock.status != KVT_OK) {
            return lock.status;
        }
        exampleRefSelectNtwkStateInit();
        exampleRefSelectNtwkClockTableInit();
        exampleRefSelectNtwkRefIdsSetLocked(-1, -1);
        return KVT_OK;
    }
    if (!sizeMatches<exampleRefSelectNtwkClockDeleteS>(size, "%s(): Message size mismatch - Expect(%d) but Received (%d)",
                                                       name)) {
        return KVT_DATA_ERROR;
    }
    const auto record = exampleRefSelectPayloadAs<exampleRefSelectNtwkClockDeleteS>(payload);
    Lock lock;
    if (lock.status != KVT_OK) {
        return lock.status;
    }
    if (record.ifaceId != id) {
        kvt_TraceLog(MOD, 2, "%s(): Warning mismatched ifaceId- ifaceId(%d) ntwkClockDelete.ifaceId(%d): ", W(name), id,
                     record.ifaceId);
    }
    int32_t index = -1;
    if (exampleRefSelectNtwkClockEntryFind(id, &index) == KVT_OK) {
        kvt_TraceLog(MOD, 2, "%s(): DELETING - NtwkClock (%d)", W(name), id);
        exampleRefSelectNtwkClockEntryInit(&gTable[static_cast<uint32_t>(index)]);
    } else {
        kvt_TraceLog(MOD, 2, "%s(): NOTIFY - Ntwk Clock (%d) does not exist", W(name), id);
    }
    return KVT_OK;
}

/* The first entry in use with that interface id (caller holds the mutex). */
const exampleRefSelectNtwkClockS *entryOf(int32_t ifaceId)
{
    if (ifaceId == -1) {
        return nullptr;
    }
    for (const exampleRefSelectNtwkClockS &e : gTable) {
        if (e.ifaceId == ifaceId) {
            return &e;
        }
    }
    return nullptr;
}

constexpr std::array<const char *, 8> kQlNames = {"     UNK", "     PRC", "    SSUA", "    SSUB",
                                                  "SEC/EEC ", "     DNU", "PRTC/PRS", "INVL"};

} /* namespace */

const char *exampleRefSelectQlName(uint32_t ql)
{
    return ql >= EXAMPLE_REF_SELECT_QL_PRC && ql <= EXAMPLE_REF_SELECT_QL_DNU ? kQlNames[ql] : "INV";
}

void exampleRefSelectNtwkClockEntryInit(exampleRefSelectNtwkClockS *pEntry)
{
    if (pEntry == nullptr) {
        return;
    }
    *pEntry = exampleRefSelectNtwkClockS{};
    pEntry->rowId = -1;
    pEntry->ifaceId = -1;
    pEntry->cfgQL = EXAMPLE_REF_SELECT_QL_FAIL;
    pEntry->txQL = EXAMPLE_REF_SELECT_QL_FAIL;
    pEntry->rxQL = EXAMPLE_REF_SELECT_QL_FAIL;
    pEntry->savedRxQl = EXAMPLE_REF_SELECT_QL_FAIL;
    pEntry->priority = EXAMPLE_REF_SELECT_NTWK_NEVER_PRIORITY;
    pEntry->type = EXAMPLE_REF_SELECT_NTWK_TYPE_ETH;
}

void exampleRefSelectNtwkClockTableInit(void)
{
    for (exampleRefSelectNtwkClockS &e : gTable) {
        exampleRefSelectNtwkClockEntryInit(&e);
    }
}

void exampleRefSelectNtwkClockTableClear(void)
{
    exampleRefSelectNtwkClockTableInit();
}

kvt_StatusE exampleRefSelectNtwkClockTableInitLocked(void)
{
    const kvt_StatusE status = exampleRefSelectMutexLock();
    if (status != KVT_OK && status != KVT_MUTEX_INVALID) {
        return status;
    }
    exampleRefSelectNtwkClockTableInit();
    return status == KVT_OK ? exampleRefSelectMutexUnlock() : KVT_OK;
}

void exampleRefSelectNtwkStateInit(void)
{
    exampleRefSelectStateS &state = *exampleRefSelectState();
    exampleRefSelectNtwkClockEntryInit(&state.selectedNtwkClock);
    state.selectedNtwkQl = EXAMPLE_REF_SELECT_QL_FAIL;
}

exampleRefSelectNtwkClockS *exampleRefSelectNtwkClockAt(int32_t index)
{
    if (index < 0 || static_cast<uint32_t>(index) >= gTable.size()) {
        return nullptr;
    }
    return &gTable[static_cast<uint32_t>(index)];
}

kvt_StatusE exampleRefSelectNtwkClockEntryFind(int32_t ifaceId, int32_t *pIndex)
{
    KVT_CHECK_POINTER(pIndex);
    int32_t freeIndex = -1;
    for (uint32_t i = 0; i < gTable.size(); i++) {
        if (ifaceId != -1 && gTable[i].ifaceId == ifaceId) {
            *pIndex = static_cast<int32_t>(i);
            return KVT_OK;
        }
        if (freeIndex < 0 && gTable[i].ifaceId == -1 && gTable[i].rowId == -1) {
            freeIndex = static_cast<int32_t>(i);
        }
    }
    *pIndex = freeIndex;
    return freeIndex >= 0 ? KVT_TABLE_ENTRY_NOT_FOUND : KVT_TABLE_FULL;
}

/* ---- Senders ------------------------------------------------------------------------ */

kvt_StatusE exampleNtwkClockAddMsgS(int32_t ifaceId, const exampleRefSelectNtwkClockAddS *pRecord)
{
    KVT_CHECK_POINTER(pRecord);
    const kvt_StatusE status = exampleRefSelectMsgSend(EXAMPLE_REF_SELECT_MSG_NTWK_CLOCK, ifaceId,
                                                       EXAMPLE_REF_SELECT_ACTION_ADD, pRecord, sizeof(*pRecord));
    if (status != KVT_OK) {
        kvt_TraceLog(MOD, 1, "exampleNtwkClockAddMsgS: FAILED to Send to Task for Ntwk Clock (%d): Status (%d)", ifaceId,
                     status);
    }
    return status;
}

kvt_StatusE exampleRefSelectNtwkClockUpdate(int32_t ifaceId, const exampleRefSelectNtwkClockUpdateS *pRecord)
{
    KVT_CHECK_POINTER(pRecord);
    const kvt_StatusE status = exampleRefSelectMsgSend(EXAMPLE_REF_SELECT_MSG_NTWK_CLOCK, ifaceId,
                                                       EXAMPLE_REF_SELECT_ACTION_UPDATE, pRecord, sizeof(*pRecord));
    if (status != KVT_OK) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectNtwkClockUpdate: FAILED to Send to Task for NTWK CLK(%d): Status (%d)",
                     ifaceId, status);
    }
    return status;
}

kvt_StatusE exampleRefSelectNtwkClockDelete(int32_t ifaceId, const int32_t *pIfaceId)
{
    exampleRefSelectNtwkClockDeleteS record{ifaceId};
    if (pIfaceId != nullptr) {
        record.ifaceId = *pIfaceId;
    }
    kvt_StatusE status = KVT_OK;
    for (uint32_t attempt = 0; attempt < DELETE_TRIES; attempt++) {
        status = exampleRefSelectMsgSend(EXAMPLE_REF_SELECT_MSG_NTWK_CLOCK, ifaceId, EXAMPLE_REF_SELECT_ACTION_DELETE,
                                         &record, sizeof(record));
        if (status == KVT_OK) {
            break;
        }
        kvt_TraceLog(MOD, 1, "exampleRefSelectNtwkClockDelete: FAILED to Send to Task for Ntwk Clock (%d): Status (%d)",
                     ifaceId, status);
        exampleRefSelectOps()->delayMs(1000);
    }
    return status;
}

kvt_StatusE exampleHandleNtwkClock(int32_t id, uint32_t action, uint32_t size, const uint8_t *payload)
{
    switch (action) {
    case EXAMPLE_REF_SELECT_ACTION_ADD:
        return ntwkAdd(id, size, payload);
    case EXAMPLE_REF_SELECT_ACTION_UPDATE:
        return ntwkUpdate(id, size, payload);
    case EXAMPLE_REF_SELECT_ACTION_DELETE:
        return ntwkDelete(id, size, payload);
    default:
        kvt_TraceLog(MOD, 1, "exampleHandleNtwkClock: Message ACTION not supported - Action(%d)", action);
        return KVT_PARAMETER_INVALID;
    }
}

/* ---- Searches ----------------------------------------------------------------------- */

kvt_StatusE exampleRefSelectNtwkClockBestGet(int32_t *pIndex, exampleRefSelectNtwkClockS *pEntry)
{
    if (pIndex == nullptr || pEntry == nullptr) {
        return KVT_INVALID_POINTER;
    }
    const bool ordinaryMaster = exampleRefSelectOps()->ordinaryMasterCheck(0) == 1;
    int32_t best = -1;
    for (uint32_t i = 0; i < gTable.size(); i++) {
        const exampleRefSelectNtwkClockS &e = gTable[i];
        if (e.excluded == 1 || !inUse(e)) {
            continue;
        }
        if (best < 0 || better(e, gTable[static_cast<uint32_t>(best)], ordinaryMaster)) {
            best = static_cast<int32_t>(i);
        }
    }
    *pIndex = best;
    if (best < 0) {
        return KVT_TABLE_ENTRY_NOT_FOUND;
    }
    *pEntry = gTable[static_cast<uint32_t>(best)];
    return KVT_OK;
}

kvt_StatusE exampleRefSelectNtwkClockFindBest(int32_t *pIndex, exampleRefSelectNtwkClockS *pEntry)
{
    const kvt_WordT name = W("exampleRefSelectNtwkClockFindBest");
    if (pIndex == nullptr || pEntry == nullptr) {
        return KVT_INVALID_POINTER;
    }
    Lock lock;
    const exampleRefSelectConfigS &config = *exampleRefSelectConfigLocked();
    kvt_TraceLog(MOD, 3, "%s(); forceRefId(%d) manualRefId = %d", name, config.ntwkForceRefId, config.ntwkManualRefId);
    if (lock.status != KVT_OK) {
        kvt_TraceLog(MOD, 3, "%s(); Exiting with forceRefId(%d) manualRefId = %d status=%d", name, config.ntwkForceRefId,
                     config.ntwkManualRefId, lock.status);
        return lock.status;
    }
    kvt_StatusE status = KVT_TABLE_ENTRY_NOT_FOUND;
    int32_t index = -1;
    if (config.ntwkForceRefId != -1) {
        if (exampleRefSelectNtwkClockEntryFind(config.ntwkForceRefId, &index) == KVT_OK) {
            const exampleRefSelectNtwkClockS &e = gTable[static_cast<uint32_t>(index)];
            if (e.esmcLost == 1) {
                kvt_TraceLog(MOD, 1, "%s(): ESMC is lost on selected forceRefId(%d) manualRefId = %d", name,
                             config.ntwkForceRefId, config.ntwkManualRefId);
            }
            *pEntry = e;
            *pIndex = index;
            status = KVT_OK;
        }
    } else if (config.ntwkManualRefId != -1) {
        const bool found = exampleRefSelectNtwkClockEntryFind(config.ntwkManualRefId, &index) == KVT_OK;
        const uint32_t lost = found ? gTable[static_cast<uint32_t>(index)].esmcLost : 0;
        if (found && lost == 0) {
            kvt_TraceLog(MOD, 3, "%s(); Found manualIndex= %d esmcLost=%d", name, index, lost);
            *pEntry = gTable[static_cast<uint32_t>(index)];
            *pIndex = index;
            status = KVT_OK;
        } else {
            if (found) {
                kvt_TraceLog(MOD, 1, "%s(): ESMC is lost on selected ref: forceRefId(%d) manualRefId = %d", name,
                             config.ntwkForceRefId, config.ntwkManualRefId);
            }
            kvt_TraceLog(MOD, 1, "%s(); No matching entry bestIndex=%d esmcLost=%d", name, index, lost);
        }
    } else {
        status = exampleRefSelectNtwkClockBestGet(pIndex, pEntry);
    }
    kvt_TraceLog(MOD, 3, "%s(); Exiting with forceRefId(%d) manualRefId = %d status=%d", name, config.ntwkForceRefId,
                 config.ntwkManualRefId, status);
    return status;
}

kvt_StatusE exampleRefSelectUpdateEsmcTxQlValue(uint32_t receivedQl, int32_t ifaceId)
{
    const kvt_WordT name = W("exampleRefSelectUpdateEsmcTxQlValue");
    kvt_TraceAlways("%s() Entry: ifId=%d qlVal=%d", name, ifaceId, receivedQl);
    const bool ordinaryMaster = exampleRefSelectOps()->ordinaryMasterCheck(0) == 1;
    Lock lock;
    if (lock.status != KVT_OK) {
        return lock.status;
    }
    uint32_t toSend = receivedQl;
    if (receivedQl == EXAMPLE_REF_SELECT_QL_FAIL || ordinaryMaster) {
        const exampleRefSelectNtwkClockS *own = entryOf(ifaceId);
        toSend = own != nullptr ? own->cfgQL : receivedQl;
    }
    const uint32_t toSelected = receivedQl == EXAMPLE_REF_SELECT_QL_FAIL ? toSend : EXAMPLE_REF_SELECT_QL_DNU;
    for (exampleRefSelectNtwkClockS &e : gTable) {
        if (!inUse(e)) {
            continue;
        }
        kvt_TraceAlways("%s() ifId=%d choose", name, e.ifaceId);
        int rc = 0;
        if (!ordinaryMaster && e.ifaceId == ifaceId) {
            e.txQL = toSelected;
            if (e.ifaceId != 0) {
                kvt_TraceAlways("%s() ifId=%d set QL to %d", name, e.ifaceId, toSelected);
                rc = exampleRefSelectOps()->esmcTxQlSet(e.ifaceId, toSelected);
            }
        } else {
            kvt_TraceAlways("%s() setting QL value of ifId=%d to %d", name, e.ifaceId, toSend);
            e.txQL = toSend;
            if (e.ifaceId != 0) {
                kvt_TraceAlways("%s() ifId=%d Calling ESMC to update TxQL value to %d", name, e.ifaceId, toSend);
                rc = exampleRefSelectOps()->esmcTxQlSet(e.ifaceId, toSend);
            }
        }
        if (rc != 0) {
            kvt_TraceAlways("%s() failed ", name);
        }
    }
    kvt_TraceAlways("%s() Exit: ", name);
    return KVT_OK;
}

kvt_StatusE exampleRefSelectSelectedQlGet(uint32_t *pQl)
{
    KVT_CHECK_POINTER(pQl);
    if (kvt_Params0 == nullptr) {
        return KVT_ERROR;
    }
    Lock lock;
    if (lock.status != KVT_OK) {
        return KVT_ERROR;
    }
    const exampleRefSelectStateS &state = *exampleRefSelectState();
    if (state.bestEntry.clockId == -1) {
        return KVT_ERROR;
    }
    const exampleRefSelectNtwkClockS *e = entryOf(state.selectedNtwkClock.ifaceId);
    if (e == nullptr) {
        return KVT_ERROR;
    }
    const uint32_t a = e->txQL;
    const uint32_t b = e->rxQL;
    auto valid = [](uint32_t q) { return q >= EXAMPLE_REF_SELECT_QL_PRC && q <= EXAMPLE_REF_SELECT_QL_PRTC; };
    if (!valid(a) || !valid(b) || (a == EXAMPLE_REF_SELECT_QL_DNU && b == EXAMPLE_REF_SELECT_QL_DNU)) {
        return KVT_ERROR;
    }
    *pQl = a == EXAMPLE_REF_SELECT_QL_DNU ? b : (b == EXAMPLE_REF_SELECT_QL_DNU ? a : std::min(a, b));
    return KVT_OK;
}

/* ---- Telecom ingress clock class ------------------------------------------------------ */

kvt_StatusE OrvTelecomCleanupIngressClockClass(void)
{
    const exampleRefSelectOpsS &ops = *exampleRefSelectOps();
    uint32_t result = KVT_OK;
    for (uint32_t i = 0; i < gExampleApp.streamCount; i++) {
        result |= ops.streamIngressClockClassSet(i, 0);
        if (result == KVT_OK && ops.pkrConfigIdGet() != EXAMPLE_PKR_DEFAULT_CONFIG_ID) {
            result = ops.pkrModeSwitch(kvt_Params0, static_cast<uint16_t>(i), EXAMPLE_PKR_DEFAULT_CONFIG_ID);
        }
    }
    return static_cast<kvt_StatusE>(result);
}

kvt_StatusE OrvTelecomSetIngressClockClass(const exampleRefSelectNtwkClockS *pEntry)
{
    const kvt_WordT name = W("OrvTelecomSetIngressClockClass");
    if (pEntry == nullptr || pEntry->ifaceId == -1) {
        kvt_TraceLog(MOD, 3, "%s():Invalid NtwkClock server  ", name);
        return static_cast<kvt_StatusE>(1);
    }
    const exampleRefSelectOpsS &ops = *exampleRefSelectOps();
    const int16_t server = ops.pkrServerIdFromIfName(pEntry->ifName);
    if (server < 0) {
        kvt_TraceLog(MOD, 1, "%s():Cannot find serverId for ifNameP=%s ", name, W(pEntry->ifName));
        int32_t streamId = -1;
        {
            Lock lock;
            streamId = exampleRefSelectState()->bestEntry.streamId;
        }
        if (streamId != -1) {
            (void)ops.streamIngressClockClassSet(static_cast<uint32_t>(streamId), 0);
            if (ops.pkrConfigIdGet() != EXAMPLE_PKR_DEFAULT_CONFIG_ID) {
                (void)ops.pkrModeSwitch(kvt_Params0, static_cast<uint16_t>(streamId), EXAMPLE_PKR_DEFAULT_CONFIG_ID);
            }
        }
        return static_cast<kvt_StatusE>(1);
    }
    (void)OrvTelecomCleanupIngressClockClass();
    return ops.streamIngressClockClassSet(static_cast<uint32_t>(server), pEntry->rxQL == EXAMPLE_REF_SELECT_QL_PRC ? 84 : 88);
}

/* ---- The task's branch ---------------------------------------------------------------- */

void exampleRefSelectNtwkClockBranch(void)
{
    const kvt_WordT name = W("exampleRefSelectNtwkClockBranch");
    const exampleRefSelectOpsS &ops = *exampleRefSelectOps();
    exampleRefSelectConfigS config{};
    (void)exampleRefSelectAppConfigGet(&config);
    const uint32_t masterMode = ops.masterModeCheck(0);
    const uint32_t masterOnlyMode = ops.ordinaryMasterCheck(0);
    const uint32_t profileType = config.bmcAlg;
    const bool telecomSlave = masterOnlyMode == 0 && profileType == EXAMPLE_REF_SELECT_BMC_TELECOM;

    exampleRefSelectNtwkClockS candidate;
    exampleRefSelectNtwkClockEntryInit(&candidate);
    int32_t index = -1;
    const kvt_StatusE serverStatus = exampleRefSelectNtwkClockFindBest(&index, &candidate);
    kvt_TraceLog(MOD, 3, "%s(): serverStatus=%d masterOnlyMode=%d profileType=%d newBestIndex=%d", name, serverStatus,
                 masterOnlyMode, profileType, index);
    if (serverStatus != KVT_OK) {
        if (telecomSlave && OrvTelecomCleanupIngressClockClass() != KVT_OK) {
            kvt_TraceLog(MOD, 1, "%s(): Error cleaning up Ingress Clock Class", name);
        }
        return;
    }
    exampleRefSelectStateS &state = *exampleRefSelectState();
    if (candidate.ifaceId == state.selectedNtwkClock.ifaceId && candidate.rxQL == state.selectedNtwkQl) {
        return;
    }
    state.selectedNtwkQl = candidate.rxQL;
    kvt_TraceAlways("TASK: Ntwk Clock selection status (%d); Previous ConnectionId (%d): This (%d) masterMode=%d profileType=%d",
                    0, state.selectedNtwkClock.ifaceId, candidate.ifaceId, masterMode, profileType);
    if (telecomSlave) {
        if (candidate.ifaceId == -1) {
            kvt_TraceLog(MOD, 3, "%s():Invalid NtwkClock server  ", W("OrvTelecomSetIngressClockClass"));
        } else {
            (void)OrvTelecomSetIngressClockClass(&candidate);
        }
    }
    void *device = config.hwAlgParam;
    bool release = false;
    exampleRefSelectCguStateS cgu{};
    if (device != nullptr && ops.pkrCguStateGet(device, &cgu) == KVT_OK && cgu.lockState != EXAMPLE_PKR_HOLDOVER &&
        cgu.lockState != EXAMPLE_PKR_MANUAL_HOLDOVER && cgu.lockState != EXAMPLE_PKR_MANUAL_SERVO_HOLDOVER) {
        (void)ops.pkrHoldoverSet(device, 1);
        kvt_TraceAlways("%s():Setting MANUAL PKR hold over", name);
        release = true;
    }
    (void)ops.ntwkClockReinitialize();
    bool skipEsmc = false;
    const char *linuxName = ops.linuxNameGet(candidate.ifaceId);
    if (linuxName != nullptr) {
        const uint8_t priority = masterOnlyMode == 1 ? candidate.priority : 0;
        kvt_TraceAlways("<<<<<< Setting new source in DPLL%s(): ifId= %d ifNameP=%s priority=%d", name, candidate.ifaceId,
                        W(linuxName), priority);
        if (ops.ntwkClockSetMasterReference(linuxName, priority) != 0) {
            kvt_TraceAlways("%s(): Error reconfiguring PHY/DPLL to sync with the newly selected clock reference", name);
            skipEsmc = true;
        }
    } else {
        kvt_TraceAlways("WARNING>>>>>%s(): Cannot find ifName for ifId= %d", name, candidate.ifaceId);
    }
    if (!skipEsmc && exampleRefSelectUpdateEsmcTxQlValue(candidate.rxQL, candidate.ifaceId) != KVT_OK) {
        kvt_TraceAlways("%s(): Error reconfiguring PHY/DPLL to sync with the newly selected clock reference", name);
    }
    state.selectedNtwkClock = candidate;
    if (release) {
        kvt_TraceAlways("%s():Releasing MANUAL PKR hold over", name);
        (void)ops.pkrHoldoverSet(device, 0);
    }
}

/* ---- Display --------------------------------------------------------------------------- */

kvt_StatusE exampleRefSelectNtwkClockDisplay(uint32_t header, uint32_t unused, uint32_t selectedOnly,
                                             std::string *pBuffer)
{
    (void)unused;
    if (pBuffer == nullptr) {
        kvt_TraceAlways("%s NULL rspBufP pointer", W("exampleRefSelectNtwkClockDisplay"));
        return static_cast<kvt_StatusE>(1);
    }
    if (header == 1) {
        *pBuffer += "    ROW | ifId  | ifName |    cfgQL   |     txQL   |     rxQL   | prio | Type |\n";
        *pBuffer += " ------------------------------------------------------------------------------\n";
    }
    {
        Lock lock;
        if (lock.status != KVT_OK) {
            return lock.status;
        }
        const exampleRefSelectStateS &state = *exampleRefSelectState();
        const exampleRefSelectConfigS &config = *exampleRefSelectConfigLocked();
        for (uint32_t i = 0; i < gTable.size(); i++) {
            const exampleRefSelectNtwkClockS &e = gTable[i];
            if (!inUse(e)) {
                continue;
            }
            const bool selected = state.bestEntry.clockId != -1 && e.ifaceId == state.selectedNtwkClock.ifaceId;
            if (!selected && selectedOnly == 1) {
                continue;
            }
            const char *mark = !selected ? "  "
                                         : (config.ntwkForceRefId != -1 ? "*F" : (config.ntwkManualRefId != -1 ? "*M" : "* "));
            char row[128];
            std::snprintf(row, sizeof(row), "%-2s %4u | %-5d | %-5s  | %-10s | %-10s | %-10s | %-4u | %-4s |\n", mark, i,
                          e.ifaceId, e.ifName, exampleRefSelectQlName(e.cfgQL), exampleRefSelectQlName(e.txQL),
                          exampleRefSelectQlName(e.rxQL), e.priority,
                          e.type == EXAMPLE_REF_SELECT_NTWK_TYPE_BITS ? "BITS" : "ETH");
            *pBuffer += row;
        }
    }
    if (header == 1) {
        *pBuffer += " -----------------------------END---------------------------------------------\n";
    }
    return KVT_OK;
}

kvt_StatusE exampleRefSelectNtwkClockTableShow(std::string *pBuffer)
{
    return exampleRefSelectNtwkClockDisplay(1, 0, 0, pBuffer);
}

namespace {

/* "All" for the delete is -1. */
kvt_StatusE ntwkClockDeleteForEsmc(int32_t ifaceId)
{
    return exampleRefSelectNtwkClockDelete(ifaceId, &ifaceId);
}

/* The board's ESMC glue reports to reference selection through the calls
 * registered here when the program loads: the board sits below the
 * application and reaches it only through this table. */
struct EsmcRegistrar {
    EsmcRegistrar()
    {
        static constexpr kvt_OrvEsmcRefSelectFnS FNS = {exampleRefSelectNtwkClockUpdate,
                                                        exampleRefSelectSelectedQlGet, ntwkClockDeleteForEsmc};
        OrvTimeSyncEsmcRefSelectRegister(&FNS);
    }
} esmcRegistrar;

} // namespace
