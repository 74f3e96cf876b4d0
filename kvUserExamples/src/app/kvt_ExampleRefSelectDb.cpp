/* Reference selection's configuration, protocol database, senders and handlers. */
#include "kvt_ExampleRefSelectDb.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_ExampleMain.h"
#include "kvt_ExampleRefSelectOps.h"
#include "kvt_ExampleRefSelectQueue.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

namespace {

constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_APP_PTP;

// The table is a fixed array whose slots are reused in place and never moved. A slot is free when
// clockId and streamId are both -1, the state exampleRefSelectDbEntryClear gives it. Clock entries
// keep streamId -1, while stream entries carry both ids, so the two kinds share the array and
// entryType tells them apart. The mutex guards its contents.
std::array<exampleRefSelectDbEntryS, EXAMPLE_REF_SELECT_DB_ENTRIES> gDb{};
exampleRefSelectConfigS gConfig{};

/* Locks when the mutex exists; remembers whether it did. */
struct OptionalLock {
    // Stays false when the mutex does not exist yet, so the destructor does not unlock something
    // that was never taken.
    bool held = false;
    kvt_StatusE status = KVT_OK;
    OptionalLock()
    {
        status = exampleRefSelectMutexLock();
        held = status == KVT_OK;
        // A mutex that has not been created counts as success, which lets the configuration be
        // read before reference selection is set up. Other lock errors stay in status, and the
        // user of the lock has to test it.
        if (status == KVT_MUTEX_INVALID) {
            status = KVT_OK;
        }
    }
    ~OptionalLock()
    {
        if (held) {
            (void)exampleRefSelectMutexUnlock();
        }
    }
    // A copy would run the destructor a second time and unlock a mutex that was taken once.
    OptionalLock(const OptionalLock &) = delete;
    OptionalLock &operator=(const OptionalLock &) = delete;
};

/* Holds the mutex for a handler; status is the lock's. */
using Lock = exampleRefSelectLock;

// One pass looks for a match and remembers the first free slot on the way. The caller holds the
// mutex. On a match the index is the entry's; on a miss it is a slot ready for a new entry, or -1.
// With slot 0 used, slot 1 free and the match in slot 2, the result is 2; without that match it is
// 1 with KVT_TABLE_ENTRY_NOT_FOUND.
template <typename Match>
kvt_StatusE findEntry(Match match, int32_t *pIndex)
{
    int32_t freeIndex = -1;
    for (uint32_t i = 0; i < gDb.size(); i++) {
        const exampleRefSelectDbEntryS &e = gDb[i];
        // The match is tested before the free check, and the scan goes on past free slots, because
        // deletions leave holes and an existing entry can sit behind one. Stopping at the first
        // hole would add the same clock or stream twice.
        if (match(e)) {
            *pIndex = static_cast<int32_t>(i);
            return KVT_OK;
        }
        if (freeIndex < 0 && e.clockId == -1 && e.streamId == -1) {
            freeIndex = static_cast<int32_t>(i);
        }
    }
    *pIndex = freeIndex;
    // A miss has two codes: KVT_TABLE_ENTRY_NOT_FOUND when a slot is left for an insert,
    // KVT_TABLE_FULL when none is. A plain lookup in a full table therefore reports KVT_TABLE_FULL
    // for an unknown id, so a caller testing for a miss has to accept both.
    return freeIndex >= 0 ? KVT_TABLE_ENTRY_NOT_FOUND : KVT_TABLE_FULL;
}

// Common path of the typed senders. It passes sizeof(T) as the message size, which is what
// sizeMatches compares on the handler's side, so sender and handler must agree on the record type.
// failText needs two conversions, for the id and then the status.
template <typename T>
kvt_StatusE sendRecord(uint32_t type, int32_t id, uint32_t action, const T *pRecord, const char *failText)
{
    // A record that grows beyond the message payload stops the build here instead of failing when
    // it is sent.
    static_assert(exampleRefSelectFitsPayload<T>);
    KVT_CHECK_POINTER(pRecord);
    const kvt_StatusE status = exampleRefSelectMsgSend(type, id, action, pRecord, sizeof(T));
    if (status != KVT_OK) {
        kvt_TraceLog(MOD, 1, failText, id, status);
    }
    return status;
}

template <typename T>
bool sizeMatches(uint32_t size, const char *name)
{
    // The size is the one check on the record's layout before the payload is read as a T, so
    // handlers call this first.
    if (size != sizeof(T)) {
        char text[128];
        // The text is formatted twice. Here %s takes the name and each %%d shrinks to %d, giving
        // for example "X: Message size mismatch - Expect(%d) but Received (%d)"; the trace call
        // then fills in the two sizes. A percent sign in name would upset the second pass.
        std::snprintf(text, sizeof(text), "%s: Message size mismatch - Expect(%%d) but Received (%%d)", name);
        kvt_TraceLog(MOD, 1, text, static_cast<uint32_t>(sizeof(T)), size);
        return false;
    }
    return true;
}


void traceConfigLine(const char *name, uint32_t current, uint32_t next)
{
    // Values print as unsigned, so a reference id of -1 shows up as 4294967295.
    kvt_TraceLog(MOD, 3, "  %-16s %10u %10u", reinterpret_cast<kvt_WordT>(name), current, next);
}

} /* namespace */

/* ---- Configuration --------------------------------------------------------------- */

kvt_StatusE exampleRefSelectAppStructInit(exampleRefSelectConfigS *pConfig)
{
    kvt_TraceLog(MOD, 4, "exampleRefSelectAppStructInit: ENTRY");
    if (pConfig == nullptr) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectAppStructInit: NULL Pointer Input)");
        return KVT_INVALID_POINTER;
    }
    *pConfig = exampleRefSelectConfigS{};
    pConfig->hwAlgParam = nullptr;
    pConfig->refreshRateMs = 1000;
    pConfig->autoRun = 1;
    pConfig->bmcAlg = EXAMPLE_REF_SELECT_BMC_DEFAULT;
    // -1 stands for no reference here and in the other id fields. Zero would not do, since the
    // table display takes any value but -1 as a forced or manual reference.
    pConfig->forcedRefId = -1;
    pConfig->manualRefId = -1;
    pConfig->ntwkClockSelEn = 1;
    pConfig->ntwkForceRefId = -1;
    pConfig->ntwkManualRefId = -1;
    pConfig->reserved[0] = 4;
    return KVT_OK;
}

kvt_StatusE exampleRefSelectAppConfigGet(exampleRefSelectConfigS *pConfig)
{
    kvt_TraceLog(MOD, 4, "exampleRefSelectAppConfigGet: ENTRY");
    if (pConfig == nullptr) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectAppConfigGet: NULL Pointer Input)");
        return KVT_INVALID_POINTER;
    }
    // The optional form of the lock lets this work before the mutex exists. Once it does, the copy
    // is made under it, so the caller cannot get a half-written configuration.
    OptionalLock lock;
    if (lock.status != KVT_OK) {
        return lock.status;
    }
    *pConfig = gConfig;
    return KVT_OK;
}

// Stops at the first field out of range and names it in the trace. The reference ids and
// hwAlgParam are not looked at and are stored as the host gave them.
kvt_StatusE exampleRefSelectConfigCheck(const exampleRefSelectConfigS *pConfig)
{
    KVT_CHECK_POINTER(pConfig);
    const uint32_t rate = pConfig->refreshRateMs;
    // The allowed rates are 1 up to EXAMPLE_REF_SELECT_MAX_REFRESH_MS, plus the special value
    // EXAMPLE_REF_SELECT_NO_REFRESH, which lies outside that range and has to be let through by
    // name. Zero is refused.
    if (rate == 0 || (rate > EXAMPLE_REF_SELECT_MAX_REFRESH_MS && rate != EXAMPLE_REF_SELECT_NO_REFRESH)) {
        kvt_TraceLog(MOD, 1,
                     "exampleRefSelectConfigCheck: : Refresh rate (%d mSec) not valid (%d mSec <= rate <= %d mSec)",
                     rate, 1, EXAMPLE_REF_SELECT_MAX_REFRESH_MS);
        return KVT_PARAMETER_INVALID;
    }
    if (pConfig->autoRun > 1) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectConfigCheck: selection.autoRun (%d) Non-Boolean", pConfig->autoRun);
        return KVT_PARAMETER_INVALID;
    }
    // The custom algorithm is used as the upper bound, so an algorithm numbered above it is
    // refused until this test is changed too.
    if (pConfig->bmcAlg > EXAMPLE_REF_SELECT_BMC_CUSTOM) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectConfigCheck: selection.bmcAlg (%d) Unknown", pConfig->bmcAlg);
        return KVT_PARAMETER_INVALID;
    }
    if (pConfig->revertiveEn > 1) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectConfigCheck: protection.revertiveEn (%d) Non-Boolean",
                     pConfig->revertiveEn);
        return KVT_PARAMETER_INVALID;
    }
    if (pConfig->holdOffSec > EXAMPLE_REF_SELECT_MAX_HOLD_OFF_SEC) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectConfigCheck: protection.holdOffSec (%d) > MAX (%d)",
                     pConfig->holdOffSec, EXAMPLE_REF_SELECT_MAX_HOLD_OFF_SEC);
        return KVT_PARAMETER_INVALID;
    }
    if (pConfig->squelchEn > 1) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectConfigCheck: protection.squelchEn (%d) Non-Boolean",
                     pConfig->squelchEn);
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

kvt_StatusE exampleRefSelectConfigTrace(const exampleRefSelectConfigS *pCurrent, const exampleRefSelectConfigS *pNew)
{
    if (pCurrent == nullptr) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectConfigTrace: No Data Provided)");
        return KVT_INVALID_POINTER;
    }
    const exampleRefSelectConfigS zero{};
    // Without a second configuration a default one fills the right-hand column, so the same print
    // calls serve both cases. The header then shows a blank instead of B to tell the reader that
    // the column means nothing.
    const exampleRefSelectConfigS &b = pNew != nullptr ? *pNew : zero;
    kvt_TraceLog(MOD, 3, "exampleRefSelectConfigTrace:  A       %s", reinterpret_cast<kvt_WordT>(pNew ? "B" : " "));
    // The pointers are turned into text first because the trace line prints them with %s. A 64-bit
    // address in hex takes 18 characters with its 0x, which fits in 24 with the terminator.
    char handles[2][24];
    std::snprintf(handles[0], sizeof(handles[0]), "%p", pCurrent->hwAlgParam);
    std::snprintf(handles[1], sizeof(handles[1]), "%p", b.hwAlgParam);
    kvt_TraceLog(MOD, 3, "  %-16s %10s %10s", reinterpret_cast<kvt_WordT>("hwAlgParam"),
                 reinterpret_cast<kvt_WordT>(pCurrent->hwAlgParam ? handles[0] : "NULL"),
                 reinterpret_cast<kvt_WordT>(b.hwAlgParam ? handles[1] : "NULL"));
    traceConfigLine("refreshRateMs", pCurrent->refreshRateMs, b.refreshRateMs);
    traceConfigLine("autoRun", pCurrent->autoRun, b.autoRun);
    traceConfigLine("bmcAlg", pCurrent->bmcAlg, b.bmcAlg);
    traceConfigLine("forcedRefId", static_cast<uint32_t>(pCurrent->forcedRefId), static_cast<uint32_t>(b.forcedRefId));
    traceConfigLine("revertiveEn", pCurrent->revertiveEn, b.revertiveEn);
    traceConfigLine("holdOffSec", pCurrent->holdOffSec, b.holdOffSec);
    traceConfigLine("squelchEn", pCurrent->squelchEn, b.squelchEn);
    kvt_TraceLog(MOD, 3, "***************************************");
    return KVT_OK;
}

kvt_StatusE exampleRefSelectAppConfigSet(const exampleRefSelectConfigS *pConfig)
{
    kvt_TraceLog(MOD, 4, "exampleRefSelectAppConfigSet: ENTRY");
    if (pConfig == nullptr) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectAppConfigSet: NULL Pointer Input)");
        return KVT_INVALID_POINTER;
    }
    // The check comes before anything is stored, so a refused configuration leaves the current one
    // as it was.
    kvt_StatusE status = exampleRefSelectConfigCheck(pConfig);
    if (status != KVT_OK) {
        return status;
    }
    (void)exampleRefSelectConfigTrace(&gConfig, pConfig);
    status = exampleRefSelectMutexLock();
    // A missing mutex is accepted because the host may set the first configuration before
    // reference selection is running. Any other lock error ends the call with the old
    // configuration still in place.
    if (status != KVT_OK && status != KVT_MUTEX_INVALID) {
        kvt_TraceLog(MOD, 1, "RefSelectAppConfig: ERROR: Failed to TAKE MUTEX (%d)", status);
        return status;
    }
    gConfig = *pConfig;
    // Here status still tells whether the lock was really taken; after KVT_MUTEX_INVALID there is
    // nothing to unlock.
    if (status == KVT_OK) {
        status = exampleRefSelectMutexUnlock();
        if (status != KVT_OK) {
            return status;
        }
    }
    // The task is told after the new values are stored and the mutex is released, so it finds the
    // new configuration when it handles the message.
    status = exampleRefSelectConfigChange();
    // No running task is the normal case at start-up: the stored values are simply the initial
    // ones, so this counts as success.
    if (status == KVT_NOT_RUNNING) {
        kvt_TraceLog(MOD, 2, "RefSelectAppConfig: Setting Initial Configuration Values");
        return KVT_OK;
    }
    if (status == KVT_OK) {
        kvt_TraceLog(MOD, 2, "RefSelectAppConfig: Configuration Update");
        return KVT_OK;
    }
    // Only the notification failed at this point. The new configuration is already stored and
    // stays in force, so an error from here does not mean that the old values were kept.
    kvt_TraceLog(MOD, 1, "RefSelectAppConfig: ERROR: Failed to Send WAKE-UP (%d)", status);
    return status;
}

const exampleRefSelectConfigS *exampleRefSelectConfigLocked(void)
{
    // This points at the live configuration, not at a copy. The caller holds the mutex for as long
    // as it reads through the pointer.
    return &gConfig;
}

void exampleRefSelectNtwkRefIdsSetLocked(int32_t forceRefId, int32_t manualRefId)
{
    // Changes the two network ids alone and sends no message to the task. The caller holds the
    // mutex. A later exampleRefSelectAppConfigSet replaces the whole structure, these ids
    // included, with what the host passes.
    gConfig.ntwkForceRefId = forceRefId;
    gConfig.ntwkManualRefId = manualRefId;
}

/* ---- Entries ------------------------------------------------------------------------ */

void exampleRefSelectDbEntryClear(exampleRefSelectDbEntryS *pEntry)
{
    if (pEntry == nullptr) {
        return;
    }
    // Zeroing drops the data-valid flags along with the data; streamAdd relies on ptsfDataValid
    // being 0 in a fresh slot. The ids must be set to -1 afterwards, because zero is a usable id
    // and findEntry would not see the slot as free.
    std::memset(pEntry, 0, sizeof(*pEntry));
    pEntry->connectionId = -1;
    pEntry->clockId = -1;
    pEntry->streamId = -1;
}

void exampleRefSelectDbClearLocked(void)
{
    // Afterwards findEntry sees each slot as free. The caller holds the mutex.
    for (exampleRefSelectDbEntryS &e : gDb) {
        exampleRefSelectDbEntryClear(&e);
    }
}

exampleRefSelectDbEntryS *exampleRefSelectDbEntryAt(int32_t index)
{
    // An index outside the table gives a null pointer. Inside it the result is the live slot, free
    // ones included, so the caller keeps the mutex while using it and checks clockId before
    // trusting the contents.
    if (index < 0 || static_cast<uint32_t>(index) >= gDb.size()) {
        return nullptr;
    }
    return &gDb[static_cast<uint32_t>(index)];
}

kvt_StatusE exampleRefSelectDbEntryFindByClockId(int32_t clockId, int32_t *pIndex)
{
    KVT_CHECK_POINTER(pIndex);
    return findEntry(
        [clockId](const exampleRefSelectDbEntryS &e) {
            // Stream entries carry the id of their clock as well, so the type has to be compared
            // too. Without it, looking for clock 5 could return a stream that runs on clock 5.
            return e.clockId == clockId && e.entryType == EXAMPLE_REF_SELECT_ENTRY_CLOCK;
        },
        pIndex);
}

kvt_StatusE exampleRefSelectDbEntryFindByProtocolId(int32_t streamId, int32_t clockId, int32_t *pIndex)
{
    KVT_CHECK_POINTER(pIndex);
    return findEntry(
        [streamId, clockId](const exampleRefSelectDbEntryS &e) {
            // The last condition keeps the pair -1, -1 from matching a free slot and reporting it
            // as found. A streamId of -1 with a real clock does match, and finds that clock's own
            // entry.
            return e.clockId == clockId && e.streamId == streamId && !(clockId == -1 && streamId == -1);
        },
        pIndex);
}

kvt_StatusE exampleRefSelectDbEntryFindByConnId(int32_t connectionId, int32_t *pIndex)
{
    KVT_CHECK_POINTER(pIndex);
    return findEntry(
        [connectionId](const exampleRefSelectDbEntryS &e) {
            // The handlers give a connectionId to streams and leave the cleared value of -1 in a
            // new clock entry. The type test keeps such clock entries out of the result.
            return e.connectionId == connectionId && e.entryType == EXAMPLE_REF_SELECT_ENTRY_STREAM;
        },
        pIndex);
}

/* ---- Host getters ------------------------------------------------------------------- */

kvt_StatusE exampleRefSelectActiveServerGet(exampleRefSelectDbEntryS *pEntry)
{
    if (pEntry == nullptr) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectActiveServerGet: bestEntry Input NULL");
        return KVT_INVALID_POINTER;
    }
    Lock lock;
    if (lock.status != KVT_OK) {
        return lock.status;
    }
    *pEntry = exampleRefSelectState()->bestEntry;
    // The entry is copied out in either case. When no reference is selected the caller gets a best
    // entry with clockId -1 together with KVT_TABLE_ENTRY_NOT_FOUND.
    return pEntry->clockId == -1 ? KVT_TABLE_ENTRY_NOT_FOUND : KVT_OK;
}

kvt_StatusE GetConnIdFromProtocolId(int32_t clockId, int32_t streamId, int32_t *pConnectionId)
{
    if (pConnectionId == nullptr) {
        kvt_TraceLog(MOD, 1, "GetConnIdFromProtocolId: (ERROR) input pointer is NULL.");
        return KVT_INVALID_POINTER;
    }
    // Refused up front because -1 marks an unused id. A streamId of -1 would otherwise match the
    // clock's own entry, which has no connection to report.
    if (clockId == -1 || streamId == -1) {
        kvt_TraceLog(MOD, 1, "GetConnIdFromProtocolId: (ERROR) clockId(%d) or streamId(%d) is INVALID.", clockId,
                     streamId);
        return KVT_PARAMETER_INVALID;
    }
    Lock lock;
    if (lock.status != KVT_OK) {
        return lock.status;
    }
    int32_t index = -1;
    const kvt_StatusE status = exampleRefSelectDbEntryFindByProtocolId(streamId, clockId, &index);
    // The output is written on a match only; on a miss the caller's variable keeps its old value
    // and the status tells why.
    if (status == KVT_OK) {
        *pConnectionId = gDb[static_cast<uint32_t>(index)].connectionId;
    }
    return status;
}

kvt_StatusE GetProtocolIdFromConnId(int32_t connectionId, int32_t *pClockId, int32_t *pStreamId)
{
    if (pClockId == nullptr || pStreamId == nullptr) {
        kvt_TraceLog(MOD, 1, "GetProtocolIdFromConnId: (ERROR) input pointer is NULL.");
        return KVT_INVALID_POINTER;
    }
    // -1 is the mark of an entry without a connection, so it cannot name one.
    if (connectionId == -1) {
        kvt_TraceLog(MOD, 1, "GetProtocolIdFromConnId: (ERROR) connectionId(%d) is INVALID.", connectionId);
        return KVT_PARAMETER_INVALID;
    }
    Lock lock;
    if (lock.status != KVT_OK) {
        return lock.status;
    }
    int32_t index = -1;
    const kvt_StatusE status = exampleRefSelectDbEntryFindByConnId(connectionId, &index);
    if (status == KVT_OK) {
        *pClockId = gDb[static_cast<uint32_t>(index)].clockId;
        *pStreamId = gDb[static_cast<uint32_t>(index)].streamId;
    }
    return status;
}

/* ---- Senders ------------------------------------------------------------------------ */

kvt_StatusE exampleRefSelectProtocolClockUpdate(int32_t clockId, const exampleRefSelectProtocolClockS *pRecord)
{
    // The senders below do not touch the table. KVT_OK means that the message was sent; the entry
    // itself is written by the matching handler, under the mutex.
    return sendRecord(EXAMPLE_REF_SELECT_MSG_PROTOCOL_CLOCK, clockId, EXAMPLE_REF_SELECT_ACTION_UPDATE, pRecord,
                      "exampleRefSelectProtocolClockUpdate: FAILED to Send to Task for Protocol Clock (%d): Status (%d)");
}

kvt_StatusE exampleRefSelectProtocolClockDelete(int32_t clockId, const uint32_t *pUnused)
{
    // The value behind the pointer is not used by the handler, but its size is checked there: one
    // uint32_t has to be as large as exampleRefSelectProtocolClockDeleteS.
    return sendRecord(EXAMPLE_REF_SELECT_MSG_PROTOCOL_CLOCK, clockId, EXAMPLE_REF_SELECT_ACTION_DELETE, pUnused,
                      "exampleRefSelectProtocolClockDelete: FAILED to Send to Task for Protocol Clock (%d): Status (%d)");
}

kvt_StatusE exampleProtocolStreamAddMsgS(int32_t streamId, const exampleRefSelectProtocolStreamAddS *pRecord)
{
    // streamAdd finds the entry by the stream and clock ids inside the record. The id passed
    // beside it serves for reading the PTSF flags and for a trace.
    return sendRecord(EXAMPLE_REF_SELECT_MSG_PROTOCOL_STREAM, streamId, EXAMPLE_REF_SELECT_ACTION_ADD, pRecord,
                      "exampleProtocolStreamAddMsgS: FAILED to Send to Task for Protocol Stream (%d): Status (%d)");
}

kvt_StatusE exampleRefSelectProtocolStreamUpdate(int32_t streamId, const exampleRefSelectProtocolStreamS *pRecord)
{
    return sendRecord(EXAMPLE_REF_SELECT_MSG_PROTOCOL_STREAM, streamId, EXAMPLE_REF_SELECT_ACTION_UPDATE, pRecord,
                      "exampleRefSelectProtocolStreamUpdate: FAILED to Send to Task for Protocol Stream (%d): Status (%d)");
}

kvt_StatusE exampleRefSelectProtocolStreamDelete(int32_t streamId, const exampleRefSelectProtocolStreamDeleteS *pRecord)
{
    // Here the passed streamId does matter: streamDelete pairs it with the clockId from the record
    // to find the entry.
    return sendRecord(EXAMPLE_REF_SELECT_MSG_PROTOCOL_STREAM, streamId, EXAMPLE_REF_SELECT_ACTION_DELETE, pRecord,
                      "exampleRefSelectProtocolStreamDelete: FAILED to Send to Task for Protocol Clock (%d): Status (%d)");
}

kvt_StatusE exampleRefSelectPtsfUpdate(int32_t streamHandle, const exampleRefSelectPtsfUpdateS *pRecord)
{
    // The handle travels as the message id, and exampleHandlePtsf looks it up as a connectionId.
    return sendRecord(EXAMPLE_REF_SELECT_MSG_PTSF, streamHandle, EXAMPLE_REF_SELECT_ACTION_UPDATE, pRecord,
                      "exampleRefSelectPtsfUpdate: FAILED to Send to Task for Stream (%d): Status (%d)");
}

kvt_StatusE exampleAlgorithmUpdateMsgS(int32_t serverId, const exampleRefSelectAlgorithmUpdateS *pRecord)
{
    return sendRecord(EXAMPLE_REF_SELECT_MSG_ALGORITHM, serverId, EXAMPLE_REF_SELECT_ACTION_UPDATE, pRecord,
                      "exampleAlgorithmUpdateMsgS: FAILED to Send to Task for Server (%d): Status (%d)");
}

kvt_StatusE exampleRefSelectConfigChange(void)
{
    const kvt_StatusE status =
        exampleRefSelectMsgSend(EXAMPLE_REF_SELECT_MSG_APPLICATION, -1, EXAMPLE_REF_SELECT_ACTION_UPDATE, nullptr, 0);
    // KVT_NOT_RUNNING is handed back without an error trace, since exampleRefSelectAppConfigSet
    // meets it whenever the configuration is set before the task starts.
    // exampleRefSelectAppWakeUp, in contrast, reports it as a failure.
    if (status != KVT_OK && status != KVT_NOT_RUNNING) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectConfigChange: FAILED (%d) to Send Message to Task", status);
    }
    return status;
}

kvt_StatusE exampleRefSelectAppWakeUp(void)
{
    const kvt_StatusE status =
        exampleRefSelectMsgSend(EXAMPLE_REF_SELECT_MSG_WAKE_UP, -1, EXAMPLE_REF_SELECT_ACTION_UPDATE, nullptr, 0);
    if (status != KVT_OK) {
        kvt_TraceLog(MOD, 1, "exampleRefSelectAppWakeUp: FAILED (%d) to Send Wake-Up to Task", status);
    }
    return status;
}

void exampleRefSelectPtsfChangeCallback(const kvt_PtsfCallbackDataS *pData)
{
    if (pData == nullptr) {
        return;
    }
    // The change is sent as a message instead of being written to the table from the callback's
    // thread. The mask is queried separately to complete the record. The send status is dropped
    // because the callback returns nothing, and sendRecord has already traced a failure.
    exampleRefSelectPtsfUpdateS record{};
    record.streamHandle = pData->streamHandle;
    record.flag = pData->flag;
    record.value = pData->value;
    record.mask = kvt_PtsfMaskGet(pData->streamHandle, pData->flag);
    (void)exampleRefSelectPtsfUpdate(static_cast<int32_t>(pData->streamHandle), &record);
}

/* ---- Handlers ----------------------------------------------------------------------- */

kvt_StatusE exampleHandleProtocolClock(int32_t id, uint32_t action, uint32_t size, const uint8_t *payload)
{
    if (action == EXAMPLE_REF_SELECT_ACTION_UPDATE) {
        if (!sizeMatches<exampleRefSelectProtocolClockS>(size, "exampleHandleProtocolClockUpdate")) {
            return KVT_DATA_ERROR;
        }
        // The record is read after the size check, as a shorter payload would be read past its
        // end, and before the lock, so the mutex is held for the table work alone.
        const auto record = exampleRefSelectPayloadAs<exampleRefSelectProtocolClockS>(payload);
        Lock lock;
        if (lock.status != KVT_OK) {
            return lock.status;
        }
        int32_t index = -1;
        const kvt_StatusE found = exampleRefSelectDbEntryFindByClockId(id, &index);
        // A miss with room left is not an error: index then names a free slot, and the writes
        // below fill it. Update and add are thus one path, and found merely picks the trace text.
        // A full table has to leave here, because index is -1.
        if (found == KVT_TABLE_FULL) {
            kvt_TraceLog(MOD, 1, "exampleHandleProtocolClockUpdate: ERROR - No Entry available for clock (%d)", id);
            return KVT_TABLE_FULL;
        }
        exampleRefSelectDbEntryS &e = gDb[static_cast<uint32_t>(index)];
        e.clockId = id;
        // This marks the entry as the clock itself and keeps it apart from the streams on the same
        // clock. connectionId is not written and stays -1 in a new slot.
        e.streamId = -1;
        e.entryType = EXAMPLE_REF_SELECT_ENTRY_CLOCK;
        e.ptpDataValid = 1;
        e.protoInfo1 = record.protoInfo1;
        e.bmcData = record.bmcData;
        e.protoInfo2 = record.protoInfo2;
        e.g8265p1Data = record.g8265p1Data;
        e.g8275Data = record.g8275Data;
        kvt_TraceLog(MOD, 2,
                     found == KVT_OK ? "exampleHandleProtocolClockUpdate: UPDATED - Protocol Clock (%d)"
                                     : "exampleHandleProtocolClockUpdate: ADDED - Protocol Clock (%d)",
                     id);
        return KVT_OK;
    }
    if (action == EXAMPLE_REF_SELECT_ACTION_DELETE) {
        if (!sizeMatches<exampleRefSelectProtocolClockDeleteS>(size, "exampleHandleProtocolClockDelete")) {
            return KVT_DATA_ERROR;
        }
        Lock lock;
        if (lock.status != KVT_OK) {
            return lock.status;
        }
        int32_t index = -1;
        // An unknown clock is only noted in the trace and still returns KVT_OK, so a repeated
        // delete does no harm. A free slot's index from a miss must not be used here, hence the
        // test for KVT_OK.
        if (exampleRefSelectDbEntryFindByClockId(id, &index) == KVT_OK) {
            kvt_TraceLog(MOD, 2, "exampleHandleProtocolClockDelete: DELETED - Protocol Clock (%d)", id);
            exampleRefSelectDbEntryClear(&gDb[static_cast<uint32_t>(index)]);
        } else {
            kvt_TraceLog(MOD, 2, "exampleHandleProtocolClockDelete: NOTIFY - Protocol Clock (%d) does not exist", id);
        }
        return KVT_OK;
    }
    kvt_TraceLog(MOD, 1, "exampleHandleProtocolClock: Message ACTION not supported - Action(%d)", action);
    return KVT_PARAMETER_INVALID;
}

namespace {

kvt_StatusE streamAdd(int32_t id, uint32_t size, const uint8_t *payload)
{
    if (!sizeMatches<exampleRefSelectProtocolStreamAddS>(size, "exampleHandleProtocolStreamAdd")) {
        return KVT_DATA_ERROR;
    }
    const auto record = exampleRefSelectPayloadAs<exampleRefSelectProtocolStreamAddS>(payload);
    Lock lock;
    if (lock.status != KVT_OK) {
        return lock.status;
    }
    const auto streamId = static_cast<int32_t>(record.streamId);
    const auto clockId = static_cast<int32_t>(record.clockId);
    int32_t index = -1;
    const kvt_StatusE found = exampleRefSelectDbEntryFindByProtocolId(streamId, clockId, &index);
    if (found == KVT_TABLE_FULL) {
        kvt_TraceLog(MOD, 1, "exampleHandleProtocolStreamAdd: ERROR - No Entry available for stream (%d)", id);
        return KVT_TABLE_FULL;
    }
    exampleRefSelectDbEntryS &e = gDb[static_cast<uint32_t>(index)];
    // This is where an entry gets its connectionId. PTSF and algorithm messages are looked up by
    // it, so they find the stream only after it has been added.
    e.connectionId = static_cast<int32_t>(record.connectionId);
    e.clockId = clockId;
    e.streamId = streamId;
    e.entryType = EXAMPLE_REF_SELECT_ENTRY_STREAM;
    // Adding a known stream again refreshes its connectionId and keeps the PTP, PTSF and algorithm
    // data gathered so far.
    if (found == KVT_OK) {
        kvt_TraceLog(MOD, 2, "exampleHandleProtocolStreamAdd: RE-ADDED - Connection (%d)", e.connectionId);
        return KVT_OK;
    }
    // Later PTSF messages bring one flag at a time, so a new entry needs the present value and
    // mask of each flag to start from. The cleared slot has ptsfDataValid 0, and setting it to 1
    // below records that the arrays are filled.
    if (e.ptsfDataValid == 0) {
        for (uint32_t f = 0; f < EXAMPLE_REF_SELECT_PTSF_FLAGS; f++) {
            const auto flag = static_cast<kvt_PtsfFlagE>(f);
            e.ptsfFlag[f] = kvt_PtsfFlagGet(static_cast<kvt_PtpStreamHandleT>(id), flag);
            e.ptsfMask[f] = kvt_PtsfMaskGet(static_cast<kvt_PtpStreamHandleT>(id), flag);
        }
        e.ptsfDataValid = 1;
    }
    kvt_TraceLog(MOD, 2, "exampleHandleProtocolStreamAdd: ADDED - Stream (%d) on Clock (%d): Defined as Connection (%d)",
                 streamId, clockId, e.connectionId);
    return KVT_OK;
}

kvt_StatusE streamUpdate(uint32_t size, const uint8_t *payload)
{
    if (!sizeMatches<exampleRefSelectProtocolStreamS>(size, "exampleHandleProtocolStreamUpdate")) {
        return KVT_DATA_ERROR;
    }
    const auto record = exampleRefSelectPayloadAs<exampleRefSelectProtocolStreamS>(payload);
    Lock lock;
    if (lock.status != KVT_OK) {
        return lock.status;
    }
    const auto streamId = static_cast<int32_t>(record.streamId);
    const auto clockId = static_cast<int32_t>(record.clockId);
    int32_t index = -1;
    const kvt_StatusE found = exampleRefSelectDbEntryFindByProtocolId(streamId, clockId, &index);
    // Unlike a clock update, this does not create the entry, even though index names a free slot.
    // Only an add carries the connectionId, and an entry without it could not be reached by PTSF
    // or algorithm messages.
    if (found == KVT_TABLE_ENTRY_NOT_FOUND) {
        kvt_TraceLog(MOD, 2, "exampleHandleProtocolStreamUpdate: (ERROR) - Protocol Stream (%d) not found.", streamId);
        return found;
    }
    if (found != KVT_OK) {
        kvt_TraceLog(MOD, 1, "exampleHandleProtocolStreamUpdate: (ERROR) - No Entry available for Protocol stream (%d)",
                     streamId);
        return found;
    }
    exampleRefSelectDbEntryS &e = gDb[static_cast<uint32_t>(index)];
    e.clockId = clockId;
    e.streamId = streamId;
    e.entryType = EXAMPLE_REF_SELECT_ENTRY_STREAM;
    e.ptpDataValid = record.ptpDataValid;
    // When the record's data is not valid, the old PTP fields stay in the entry and only
    // ptpDataValid changes. Code that reads them has to look at that flag first.
    if (record.ptpDataValid == 1) {
        e.protoInfo1 = record.protoInfo1;
        e.bmcData = record.bmcData;
        e.protoInfo2 = record.protoInfo2;
        e.g8265p1Data = record.g8265p1Data;
        e.g8275Data = record.g8275Data;
    }
    kvt_TraceLog(MOD, 2, "exampleHandleProtocolStreamUpdate: UPDATED - Protocol Stream (%d)", streamId);
    return KVT_OK;
}

kvt_StatusE streamDelete(int32_t id, uint32_t size, const uint8_t *payload)
{
    if (!sizeMatches<exampleRefSelectProtocolStreamDeleteS>(size, "exampleHandleProtocolStreamDelete")) {
        return KVT_DATA_ERROR;
    }
    const auto record = exampleRefSelectPayloadAs<exampleRefSelectProtocolStreamDeleteS>(payload);
    Lock lock;
    if (lock.status != KVT_OK) {
        return lock.status;
    }
    int32_t index = -1;
    // The stream comes from the message id and the clock from the record; both are needed, as the
    // same streamId can exist on several clocks.
    if (exampleRefSelectDbEntryFindByProtocolId(id, static_cast<int32_t>(record.clockId), &index) == KVT_OK) {
        kvt_TraceLog(MOD, 2, "exampleHandleProtocolStreamDelete: DELETING - Protocol Stream (%d)", id);
        exampleRefSelectDbEntryClear(&gDb[static_cast<uint32_t>(index)]);
    } else {
        kvt_TraceLog(MOD, 2, "exampleHandleProtocolStreamDelete: NOTIFY - Protocol Stream (%d) does not exist", id);
    }
    return KVT_OK;
}

/* Applies write to the stream entry of a connection, under the mutex. */
template <typename Write>
kvt_StatusE connectionUpdate(int32_t id, const char *notFound, const char *noEntry, const char *updated, Write write)
{
    Lock lock;
    if (lock.status != KVT_OK) {
        return lock.status;
    }
    int32_t index = -1;
    const kvt_StatusE found = exampleRefSelectDbEntryFindByConnId(id, &index);
    // On a miss index is -1 or a free slot, so the function has to return before write can touch
    // the table. The two texts tell an unknown connection in a table with room from one in a full
    // table.
    if (found != KVT_OK) {
        kvt_TraceLog(MOD, 1, found == KVT_TABLE_ENTRY_NOT_FOUND ? notFound : noEntry, id);
        return found;
    }
    kvt_TraceLog(MOD, 2, updated, id);
    // write gets the live slot and runs with the mutex held, before this function returns. That is
    // why the handlers can let it capture their local record by reference.
    write(gDb[static_cast<uint32_t>(index)]);
    return KVT_OK;
}

} /* namespace */

kvt_StatusE exampleHandleProtocolStream(int32_t id, uint32_t action, uint32_t size, const uint8_t *payload)
{
    // Add is the one action that creates a stream entry. An update or delete for an unknown stream
    // leaves the table as it is, though the update reports the miss and the delete does not.
    switch (action) {
    case EXAMPLE_REF_SELECT_ACTION_ADD:
        return streamAdd(id, size, payload);
    case EXAMPLE_REF_SELECT_ACTION_UPDATE:
        return streamUpdate(size, payload);
    case EXAMPLE_REF_SELECT_ACTION_DELETE:
        return streamDelete(id, size, payload);
    default:
        kvt_TraceLog(MOD, 1, "exampleHandleProtocolStream: Message ACTION not supported - Action(%d)", action);
        return KVT_PARAMETER_INVALID;
    }
}

kvt_StatusE exampleHandlePtsf(int32_t id, uint32_t action, uint32_t size, const uint8_t *payload)
{
    if (action != EXAMPLE_REF_SELECT_ACTION_UPDATE) {
        kvt_TraceLog(MOD, 1, "exampleHandlePtsf: Message ACTION not supported - Action(%d)", action);
        return KVT_PARAMETER_INVALID;
    }
    if (!sizeMatches<exampleRefSelectPtsfUpdateS>(size, "exampleHandlePtsfUpdate")) {
        return KVT_DATA_ERROR;
    }
    const auto record = exampleRefSelectPayloadAs<exampleRefSelectPtsfUpdateS>(payload);
    /* The flag indexes the 48 flags: a bad one is refused before the lock. */
    if (record.flag >= EXAMPLE_REF_SELECT_PTSF_FLAGS) {
        kvt_TraceLog(MOD, 1, "exampleHandlePtsfUpdate: ERROR - Invalid PTSF flag (%d)", record.flag);
        return KVT_PARAMETER_INVALID;
    }
    return connectionUpdate(id, "exampleHandlePtsfUpdate: ERROR - No Entry for Connection (%d)",
                            "exampleHandlePtsfUpdate: ERROR - No Entry available for Connection (%d)",
                            "exampleHandlePtsfUpdate: UPDATED - PTSF for Connection (%d)",
                            [&record](exampleRefSelectDbEntryS &e) {
                                // Value and mask are stored under one lock, so a reader holding
                                // the mutex sees them as a pair.
                                e.ptsfFlag[record.flag] = record.value;
                                e.ptsfMask[record.flag] = record.mask;
                            });
}

kvt_StatusE exampleHandleAlgorithm(int32_t id, uint32_t action, uint32_t size, const uint8_t *payload)
{
    if (action != EXAMPLE_REF_SELECT_ACTION_UPDATE) {
        kvt_TraceLog(MOD, 1, "exampleHandleAlgorithm: Message ACTION not supported - Action(%d)", action);
        return KVT_PARAMETER_INVALID;
    }
    if (!sizeMatches<exampleRefSelectAlgorithmUpdateS>(size, "exampleHandleAlgorithmUpdate")) {
        return KVT_DATA_ERROR;
    }
    const auto record = exampleRefSelectPayloadAs<exampleRefSelectAlgorithmUpdateS>(payload);
    /* The notify type indexes the 35 status words: a bad one is refused before the lock. */
    if (record.notifyType >= EXAMPLE_REF_SELECT_ALG_FLAGS) {
        kvt_TraceLog(MOD, 1, "exampleHandleAlgorithmUpdate: ERROR - Invalid notify type (%d)", record.notifyType);
        return KVT_PARAMETER_INVALID;
    }
    return connectionUpdate(id, "exampleHandleAlgorithmUpdate: ERROR - No Entry for Server (%d)",
                            "exampleHandleAlgorithmUpdate: ERROR - No Entry available for Server (%d)",
                            "exampleHandleAlgorithmUpdate: UPDATED - Status Flags for Server (%d)",
                            [&record](exampleRefSelectDbEntryS &e) {
                                // Set by the first notification, whichever word it brings. It
                                // tells that some algorithm status has arrived, not that each word
                                // of algFlag has been reported.
                                e.algDataValid = 1;
                                e.algFlag[record.notifyType] = record.value;
                            });
}

/* ---- Display ------------------------------------------------------------------------ */

kvt_StatusE exampleRefSelectDbTableDisplay(uint32_t header, uint32_t validOnly, uint32_t bestOnly, std::string *pBuffer)
{
    exampleRefSelectOps()->printStreamAddr();
    std::string text;
    // Each line goes to the trace at once and is also collected in text, so the buffer and the
    // trace show the same table.
    auto line = [&text](const char *s) {
        kvt_TraceAlways("%s", reinterpret_cast<kvt_WordT>(s));
        text += s;
        text += '\n';
    };
    if (header == 1) {
        line("    ROW | clkID | strm# | svrId |  QL | Type | PT-V | PS-V | AG-V |");
        line(std::string(66, '-').c_str());
    }
    // Read before the lock below, because exampleRefSelectAppConfigGet takes the mutex itself. The
    // copy is needed for the forced and manual marks.
    exampleRefSelectConfigS config{};
    (void)exampleRefSelectAppConfigGet(&config);
    {
        // The mutex covers the rows alone and is released at the end of this block, before the
        // footer and the write to the debug output.
        Lock lock;
        if (lock.status != KVT_OK) {
            return lock.status;
        }
        const exampleRefSelectDbEntryS &best = exampleRefSelectState()->bestEntry;
        for (uint32_t i = 0; i < gDb.size(); i++) {
            const exampleRefSelectDbEntryS &e = gDb[i];
            // An empty best entry has clockId -1 and could otherwise match free rows. The class is
            // compared as well, so a row whose class has changed since the selection loses its
            // mark until the best entry is refreshed.
            const bool isBest = best.clockId != -1 && e.connectionId == best.connectionId &&
                                e.clockId == best.clockId && e.streamId == best.streamId &&
                                exampleRefSelectEntryClass(&e) == exampleRefSelectEntryClass(&best);
            // The two filters are independent: bestOnly drops rows that are not the selected
            // reference, validOnly drops rows without a clock.
            if ((bestOnly == 1 && !isBest) || (validOnly == 1 && e.clockId == -1)) {
                continue;
            }
            // A forced reference takes precedence over a manual one: with forcedRefId 3 and
            // manualRefId 5 the best row shows *F. With both at -1 it shows a plain star.
            const char *mark = !isBest ? "  " : (config.forcedRefId != -1 ? "*F" : (config.manualRefId != -1 ? "*M" : "* "));
            char row[96];
            // At the minimum field widths a row takes 65 characters. Larger numbers push the
            // columns out of line, and snprintf cuts the row at 95.
            std::snprintf(row, sizeof(row), "%s %4u | %5d | %5d | %5d | %3u | %4u | %4u | %4u | %4u", mark, i, e.clockId,
                          e.streamId, e.connectionId, exampleRefSelectEntryClass(&e), e.entryType, e.ptpDataValid,
                          e.ptsfDataValid, e.algDataValid);
            line(row);
        }
    }
    if (header == 1) {
        line("-----------------------------END----------------------------------");
    }
    // The table is appended to what the caller already has in the buffer, and the whole buffer is
    // then written out, earlier text included. With a null pointer the trace is the only output.
    if (pBuffer != nullptr) {
        *pBuffer += text;
        std::fputs(pBuffer->c_str(), exampleDebugOutput());
    }
    return KVT_OK;
}

kvt_StatusE exampleRefSelectDbTableDisplayToBuf(std::string *pBuffer)
{
    // Header on, free rows left out, not limited to the best entry.
    return exampleRefSelectDbTableDisplay(1, 1, 0, pBuffer);
}

kvt_StatusE exampleRefSelectDbTableDisplayAll(void)
{
    // Free slots are listed too, with -1 in their id columns, so this shows how full the table is.
    return exampleRefSelectDbTableDisplay(1, 0, 0, nullptr);
}

kvt_StatusE exampleRefSelectDbTableDisplayBest(void)
{
    // With no reference selected, the header and footer are still printed with no row between
    // them, and the result is KVT_OK.
    return exampleRefSelectDbTableDisplay(1, 0, 1, nullptr);
}
