/* Output of a selection turn, host message entry, setters and the manual/forced switch. */
#include "kvt_ExampleRefSelectOutput.h"

#include <atomic>
#include <cstring>

#include "kvt_ExampleRefSelectDb.h"
#include "kvt_ExampleRefSelectNtwkClock.h"
#include "kvt_ExampleRefSelectOps.h"
#include "kvt_ExampleRefSelectQueue.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

namespace {

// Carries the outcome of a selection turn to the hardware and the PTP clocks, and serves as the
// entry point for host messages. exampleRefSelectSendMsgToBackplane passes clock and stream
// messages to their senders, while an application update runs the output itself: first the
// engine's reference and holdover, then the parent data set of the local PTP clocks. Two counters
// kept between turns record whether a server has been settled on and how many steady turns have
// passed. The setters and the manual or forced switch change the stored configuration that the
// output reads.
constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_APP_PTP;
// The count must exceed this, so the eleventh steady turn is the first that may clear holdover.
constexpr uint32_t KICK_LIMIT = 10;
// Time given to the engine after a reference change before its state is read.
constexpr uint32_t SWITCH_SETTLE_MS = 5000;

// Becomes 1 once a server has been set or accepted as it stands; nothing sets it back to 0.
std::atomic<uint32_t> gSwitchedFlag{0};
std::atomic<uint32_t> gKickCount{0};

// The trace calls take their arguments as words, so a string travels as its address and must
// outlive the call; string literals do.
kvt_WordT W(const char *text)
{
    return reinterpret_cast<kvt_WordT>(text);
}

// The payload is raw bytes, so the id is copied out with memcpy, which needs no alignment.
int32_t firstWord(const exampleRefSelectBackplaneMsgS *pMsg)
{
    int32_t id = 0;
    std::memcpy(&id, pMsg->payload, sizeof(id));
    return id;
}

// Covers only holdover that pkrHoldoverSet with 0 is used to end: the software flag or the manual
// servo state. A lock state of plain holdover with swMh at 0 does not count.
bool inHoldover(const exampleRefSelectCguStateS &cgu)
{
    return cgu.swMh == 1 || cgu.lockState == EXAMPLE_PKR_MANUAL_SERVO_HOLDOVER;
}

/* Step 1 of the output: the engine's reference. */
kvt_StatusE engineOutput(const exampleRefSelectDbEntryS &e, const exampleRefSelectConfigS &config)
{
    const kvt_WordT name = W("exampleRefSelectSendMsgToBackplane");
    const exampleRefSelectOpsS &ops = *exampleRefSelectOps();
    void *device = config.hwAlgParam;
    kvt_StatusE status = KVT_OK;
    exampleRefSelectCguStateS cgu{};
    // Neither a clock nor a stream was selected, so there is no server to follow and the engine is
    // put into holdover, unless its lock state already is one of the three holdover states. The
    // returned status is that of the state query alone.
    if (e.entryType != EXAMPLE_REF_SELECT_ENTRY_CLOCK && e.entryType != EXAMPLE_REF_SELECT_ENTRY_STREAM) {
        status = ops.pkrCguStateGet(device, &cgu);
        if (status != KVT_OK) {
            kvt_TraceAlways("%s()::kvt_PkrGetCGUStatusFlags failed with status=%d", name, status);
        } else if (cgu.lockState != EXAMPLE_PKR_HOLDOVER && cgu.lockState != EXAMPLE_PKR_MANUAL_HOLDOVER &&
                   cgu.lockState != EXAMPLE_PKR_MANUAL_SERVO_HOLDOVER) {
            (void)ops.pkrHoldoverSet(device, 1);
            kvt_TraceAlways("%s()<----- setting MANUAL_HOLDOVER to TRUE", name);
        }
        return status;
    }
    // 0xFFFF means no active reference. Presetting it makes a query that writes nothing read as
    // none.
    uint16_t active = 0xFFFF;
    (void)ops.pkrCurrActiveRefGet(device, &active);
    // The mode appears only in the traces, yet failing to read it ends the engine step.
    uint32_t mode = 0;
    status = ops.pkrRefModeGet(device, &mode);
    if (status != KVT_OK) {
        return status;
    }
    bool selectNew = false;
    if (active == 0xFFFF) {
        uint32_t lock = 0;
        status = ops.pkrLockStatusGet(device, &lock);
        if (status != KVT_OK) {
            kvt_TraceLog(MOD, 3, "%s(): devRefMode =%d bSelectNewPkrPacketRef=%d", name, mode, 0);
            return status;
        }
        // Without an active reference, a server is set only when the engine reports its reference
        // as failed; in other lock states the engine is left to carry on.
        selectNew = lock == EXAMPLE_PKR_REF_FAILED;
    } else {
        // The active server is kept only if it matches and a switch was already recorded. With
        // active 3, connectionId 3 and the flag at 0, server 3 is written once more; on the next
        // turn the flag is 1 and nothing is written.
        selectNew = !(active == static_cast<uint16_t>(e.connectionId) && gSwitchedFlag == 1);
    }
    kvt_TraceLog(MOD, 3, "%s(): devRefMode =%d bSelectNewPkrPacketRef=%d", name, mode, selectNew ? 1 : 0);
    // A connectionId of -1 means the entry has no engine server. Without this test the cast below
    // would turn it into server 65535.
    if (selectNew && e.connectionId != -1) {
        const auto server = static_cast<uint16_t>(e.connectionId);
        status = ops.pkrActiveRefSet(device, server);
        kvt_TraceAlways("%s(): Sleep 5s after switching to new PKR server in devRefMode =%d bSelectNewPkrPacketRef=%d "
                        "serverId=%d (%u) invalid_conn_id=%u",
                        name, mode, 1, e.connectionId, server, 0);
        // Blocks the calling task for five seconds. The pause precedes the status check, so a
        // refused switch waits too.
        ops.delayMs(SWITCH_SETTLE_MS);
        if (status != KVT_OK) {
            kvt_TraceAlways("%s():hwParm=0x%x:kvt_PkrSetActiveRef failed with status=%d or connRefId is invalid=%d", name,
                            reinterpret_cast<kvt_WordT>(device), status, 0);
            return status;
        }
        // Recorded only after the engine accepted the server, so a first attempt that failed does
        // not count as settled.
        gSwitchedFlag = 1;
        // The state is read again after the pause, since a holdover set in an earlier turn would
        // otherwise keep the engine from following the new server.
        status = ops.pkrCguStateGet(device, &cgu);
        if (status != KVT_OK) {
            kvt_TraceAlways("%s()::kvt_PkrGetCGUStatusFlags failed with status=%d or connRefId is invalid=%d", name, status, 0);
        } else if (inHoldover(cgu)) {
            status = ops.pkrHoldoverSet(device, 0);
            if (status == KVT_OK) {
                kvt_TraceAlways("%s()-----> Clear Holdover on ConnId:%d", name, e.connectionId);
            } else {
                kvt_TraceAlways("%s() kvt_PkrSetHoldover failed with status=%d", name, status);
            }
            kvt_TraceAlways("%s()-----> In Holdover on ConnId:%d", name, e.connectionId);
        }
        return status;
    }
    // Steady case: the server stays as it is. A forced or manual choice (an id other than -1)
    // keeps this automatic release of holdover from running.
    if (!selectNew && e.connectionId != -1 && config.forcedRefId == -1 && config.manualRefId == -1) {
        // Matters when the engine reported no active reference: if it later reports this server as
        // active, the server is not written again.
        gSwitchedFlag = 1;
        status = ops.pkrCguStateGet(device, &cgu);
        // Counts every steady turn, in holdover or not, and even when the state query failed.
        const uint32_t kicks = ++gKickCount;
        // With the count at 10 holdover is left alone; at 11 it is cleared. If the engine was not
        // in holdover then, the count keeps rising and the next holdover seen is cleared in that
        // same turn.
        if (kicks > KICK_LIMIT && status == KVT_OK && inHoldover(cgu)) {
            status = ops.pkrHoldoverSet(device, 0);
            // Restarts the count even if the clearing failed, so another attempt comes eleven
            // steady turns later at the earliest.
            gKickCount = 0;
            if (status == KVT_OK) {
                kvt_TraceAlways("%s()-----> KICK-stage::Clear Holdover on ConnId:%d", name, e.connectionId);
            } else {
                kvt_TraceAlways("%s() KICK-stage::kvt_PkrSetHoldover failed with status=%d", name, status);
            }
        }
    }
    return status;
}

/* Step 2: the parent data set of the local PTP clocks. */
void parentDsOutput(const exampleRefSelectDbEntryS &e)
{
    const exampleRefSelectOpsS &ops = *exampleRefSelectOps();
    // If the mutex cannot be taken, the clocks keep their present parent data; the caller is not
    // told.
    if (exampleRefSelectMutexLock() != KVT_OK) {
        return;
    }
    for (int32_t i = 0; i < static_cast<int32_t>(EXAMPLE_REF_SELECT_DB_ENTRIES); i++) {
        const exampleRefSelectDbEntryS &c = *exampleRefSelectDbEntryAt(i);
        // Only local clocks with an id are updated; -1 would turn into a meaningless handle. Each
        // of them gets the selected entry's data set, or goes back to the default source when the
        // selected entry has no clock id.
        if (c.entryType != EXAMPLE_REF_SELECT_ENTRY_CLOCK || c.clockId == -1) {
            continue;
        }
        /* Lock order: the reference-selection mutex before the PTP clock mutex. */
        if (e.clockId == -1) {
            (void)ops.clockParentDsDefault(static_cast<uint32_t>(c.clockId));
        } else {
            (void)ops.clockExternalParentDsSet(static_cast<uint32_t>(c.clockId), &e.bmcData);
        }
    }
    (void)exampleRefSelectMutexUnlock();
}

kvt_StatusE selectionOutput(const exampleRefSelectBackplaneMsgS *pMsg)
{
    const exampleRefSelectDbEntryS &e = pMsg->entry;
    exampleRefSelectConfigS config{};
    (void)exampleRefSelectAppConfigGet(&config);
    kvt_StatusE status = KVT_OK;
    // Without an engine device only the PTP clocks are updated, and entry type 5 likewise leaves
    // the engine untouched.
    if (config.hwAlgParam != nullptr && e.entryType != 5) {
        status = engineOutput(e, config);
    }
    // Runs even if the engine step failed, and the result reports the engine step only. The engine
    // step comes first and takes no mutex itself, so its long pause lies outside the mutex taken
    // here.
    parentDsOutput(e);
    return status;
}

// The text is used as the trace format, so it must contain no percent signs.
kvt_StatusE unsupported(const char *what)
{
    kvt_TraceLog(MOD, 1, what);
    return KVT_INVALID_OPERATION;
}

// Reads the whole configuration, lets the caller change one field and stores it all, so the other
// fields keep their values. If the read fails, nothing is written.
template <typename F>
kvt_StatusE setField(F write)
{
    kvt_TraceLog(MOD, 4, "exampleRefSelectAppConfigGet: ENTRY");
    exampleRefSelectConfigS config{};
    const kvt_StatusE status = exampleRefSelectAppConfigGet(&config);
    if (status != KVT_OK) {
        return status;
    }
    write(config);
    return exampleRefSelectAppConfigSet(&config);
}

} /* namespace */

uint32_t exampleRefSelectSwitchedFlagGet(void)
{
    return gSwitchedFlag;
}

uint32_t exampleRefSelectKickCountGet(void)
{
    return gKickCount;
}

// KVT_OK for a clock or stream message means that the action was recognised, not that the sender
// accepted it, because the senders' results are dropped. Only an application update returns the
// outcome of its work.
kvt_StatusE exampleRefSelectSendMsgToBackplane(const exampleRefSelectBackplaneMsgS *pMsg)
{
    if (pMsg == nullptr) {
        kvt_TraceLog(MOD, 3, "exampleRefSelectSendMsgToBackplane: NULL input Pointer");
        return KVT_INVALID_POINTER;
    }
    // Clock and stream payloads start with the id; application messages do not use it.
    const int32_t id = firstWord(pMsg);
    switch (pMsg->type) {
    case EXAMPLE_REF_SELECT_MSG_PROTOCOL_CLOCK:
        if (pMsg->action == EXAMPLE_REF_SELECT_ACTION_UPDATE) {
            // The record is a local copy of the payload, so the pointer given to the sender is
            // valid only during the call.
            const auto r = exampleRefSelectPayloadAs<exampleRefSelectProtocolClockS>(pMsg->payload);
            (void)exampleRefSelectProtocolClockUpdate(id, &r);
        } else if (pMsg->action == EXAMPLE_REF_SELECT_ACTION_DELETE) {
            const auto r = exampleRefSelectPayloadAs<uint32_t>(pMsg->payload);
            (void)exampleRefSelectProtocolClockDelete(id, &r);
        } else {
            return unsupported("exampleRefSelectSendMsgToBackplane: Non-Supported Action for PROTOCOL CLOCK");
        }
        return KVT_OK;
    case EXAMPLE_REF_SELECT_MSG_PROTOCOL_STREAM:
        if (pMsg->action == EXAMPLE_REF_SELECT_ACTION_ADD) {
            const auto r = exampleRefSelectPayloadAs<exampleRefSelectProtocolStreamAddS>(pMsg->payload);
            (void)exampleProtocolStreamAddMsgS(id, &r);
        } else if (pMsg->action == EXAMPLE_REF_SELECT_ACTION_UPDATE) {
            const auto r = exampleRefSelectPayloadAs<exampleRefSelectProtocolStreamS>(pMsg->payload);
            (void)exampleRefSelectProtocolStreamUpdate(id, &r);
        } else if (pMsg->action == EXAMPLE_REF_SELECT_ACTION_DELETE) {
            const auto r = exampleRefSelectPayloadAs<exampleRefSelectProtocolStreamDeleteS>(pMsg->payload);
            (void)exampleRefSelectProtocolStreamDelete(id, &r);
        } else {
            return unsupported("exampleRefSelectSendMsgToBackplane: Non-Supported Action for PROTOCOL STREAM");
        }
        return KVT_OK;
    // A delete needs nothing beyond the first word, so the id serves both as the interface id and
    // as the record.
    case EXAMPLE_REF_SELECT_MSG_NTWK_CLOCK:
        if (pMsg->action == EXAMPLE_REF_SELECT_ACTION_ADD) {
            const auto r = exampleRefSelectPayloadAs<exampleRefSelectNtwkClockAddS>(pMsg->payload);
            (void)exampleNtwkClockAddMsgS(id, &r);
        } else if (pMsg->action == EXAMPLE_REF_SELECT_ACTION_UPDATE) {
            const auto r = exampleRefSelectPayloadAs<exampleRefSelectNtwkClockUpdateS>(pMsg->payload);
            (void)exampleRefSelectNtwkClockUpdate(id, &r);
        } else if (pMsg->action == EXAMPLE_REF_SELECT_ACTION_DELETE) {
            (void)exampleRefSelectNtwkClockDelete(id, &id);
        } else {
            return unsupported("exampleRefSelectSendMsgToBackplane: Non-Supported Action for NTWK CLOCK");
        }
        return KVT_OK;
    case EXAMPLE_REF_SELECT_MSG_APPLICATION:
        if (pMsg->action != EXAMPLE_REF_SELECT_ACTION_UPDATE) {
            return unsupported("exampleRefSelectSendMsgToBackplane: Non-Supported Action for Application");
        }
        // Does the work in the caller's context, including the five-second pause when a new server
        // is set.
        return selectionOutput(pMsg);
    // An unknown type is accepted silently, unlike an unknown action on a known type.
    default:
        return KVT_OK;
    }
}

/* ---- Setters ----------------------------------------------------------------------- */

kvt_StatusE exampleRefSelectCguDeviceSet(void *device)
{
    // NULL makes later turns skip the engine step.
    return setField([device](exampleRefSelectConfigS &c) { c.hwAlgParam = device; });
}
kvt_StatusE exampleRefSelectRefreshRateSet(uint32_t ms)
{
    return setField([ms](exampleRefSelectConfigS &c) { c.refreshRateMs = ms; });
}
kvt_StatusE exampleRefSelectAutoRunSet(uint32_t autoRun)
{
    return setField([autoRun](exampleRefSelectConfigS &c) { c.autoRun = autoRun; });
}
kvt_StatusE exampleRefSelectBmcAlgSet(uint32_t bmcAlg)
{
    return setField([bmcAlg](exampleRefSelectConfigS &c) { c.bmcAlg = bmcAlg; });
}
kvt_StatusE exampleRefSelectManualRefIdSet(int32_t id)
{
    // -1 withdraws the choice; any other id also stops the automatic release of holdover in
    // engineOutput.
    return setField([id](exampleRefSelectConfigS &c) { c.manualRefId = id; });
}
kvt_StatusE exampleRefSelectForcedRefIdSet(int32_t id)
{
    return setField([id](exampleRefSelectConfigS &c) { c.forcedRefId = id; });
}
kvt_StatusE exampleRefSelectRevertiveEnSet(uint32_t enable)
{
    return setField([enable](exampleRefSelectConfigS &c) { c.revertiveEn = enable; });
}
kvt_StatusE exampleRefSelectHoldOffSecSet(uint32_t seconds)
{
    return setField([seconds](exampleRefSelectConfigS &c) { c.holdOffSec = seconds; });
}
kvt_StatusE exampleRefSelectSquelchEnSet(uint32_t enable)
{
    return setField([enable](exampleRefSelectConfigS &c) { c.squelchEn = enable; });
}

// Sets or withdraws an operator's choice of server: opMode 0 addresses the forced id and 1 the
// manual id. For example, serverId 3 with opMode 0 and type 1 stores forcedRefId 3, while the same
// call with type 0 or 2 stores -1.
kvt_StatusE exampleRefSelectManualOrForceSwitch(uint32_t serverId, uint32_t opMode, uint32_t type)
{
    const kvt_WordT name = W("exampleRefSelectManualOrForceSwitch");
    // The server id must lie in 0..8 even when the choice is being withdrawn and the id goes
    // unused.
    if (serverId > 8 || type > 2) {
        kvt_TraceLog(MOD, 1, "%s(): Invalid Parameter (%d) opMode (%d) ", name, serverId, opMode);
        return KVT_PARAMETER_INVALID;
    }
    exampleRefSelectConfigS config{};
    kvt_StatusE status = exampleRefSelectAppConfigGet(&config);
    if (status != KVT_OK) {
        kvt_TraceLog(MOD, 1, "%s(): Error initializing structure (%d) opMode (%d) ", name, status, opMode);
        return KVT_PARAMETER_INVALID;
    }
    const int32_t value = type == 1 ? static_cast<int32_t>(serverId) : -1;
    // Only the addressed id changes, so withdrawing a forced choice leaves a manual one in place.
    if (opMode == 0) {
        config.forcedRefId = value;
    } else if (opMode == 1) {
        config.manualRefId = value;
    } else {
        kvt_TraceLog(MOD, 1, "%s(): Unsupported OpMode (%d) opMode (%d) ", name, opMode, opMode);
        return KVT_PARAMETER_INVALID;
    }
    status = exampleRefSelectAppConfigSet(&config);
    if (status != KVT_OK) {
        kvt_TraceLog(MOD, 1, "%s(): Error setting ref select config serverId (%d) opMode (%d) ", name, serverId, opMode);
        return KVT_PARAMETER_INVALID;
    }
    // The wake-up comes after the configuration is stored, so the turn it triggers can already see
    // the new choice.
    return exampleRefSelectAppWakeUp();
}
