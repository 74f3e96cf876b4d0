/* The PTP side's table of the clock-recovery engine. */
#include "kvt_ExamplePtpPkrBind.h"

#include <cstring>

#include "kvt_ExamplePkr.h"
#include "kvt_ExamplePkrCfg.h"
#include "kvt_ExampleUtils.h"
#include "kvt_Pkr.h"

namespace {

// Translates the glue's record into the engine's own, member by member, so the PTP side does not
// depend on the engine's layout. A member added to examplePkrTimestampS reaches the engine only if
// it is copied here too.
kvt_StatusE processTimestamp(kvt_ParamsS *device, const examplePkrTimestampS *pair)
{
    if (pair == nullptr)
        return KVT_INVALID_POINTER;
    // The braces zero the whole record, so members without a counterpart in the pair reach the
    // engine as 0 and not as stack contents.
    kvt_PkrTimestampS ts{};
    ts.serverId = pair->serverId;
    ts.rxTs = pair->rxTs;
    ts.txTs = pair->txTs;
    ts.correctionField = pair->correctionField;
    ts.peerDelayValid = pair->peerDelayValid;
    ts.peerMeanPathDelay = pair->peerMeanPathDelay;
    ts.bForward = pair->bForward;
    ts.offsetFromMasterSeconds = pair->offsetFromMasterSecondsLo;
    ts.offsetFromMasterNanoseconds = pair->offsetFromMasterNanoseconds;
    ts.offsetFromMasterValid = pair->offsetFromMasterValid;
    return kvt_PkrProcessTimestamp(device, &ts);
}

kvt_StatusE rateChange(kvt_ParamsS *device, uint16_t serverId, uint32_t forward, int32_t pps)
{
    return kvt_PkrNotifyServerPktRateChange(device, serverId, forward, pps);
}

kvt_StatusE server1HzGet(kvt_ParamsS *device, uint16_t serverId, uint32_t forward, examplePkr1HzConfigS *config)
{
    if (config == nullptr)
        return KVT_INVALID_POINTER;
    // The engine fills a local record first. On failure the caller's config keeps its old
    // contents, because the copy happens after the status test.
    kvt_Pkr1HzConfigS c{};
    const kvt_StatusE s = kvt_PkrGetServer1HzConfigData(device, serverId, forward, &c);
    if (s != KVT_OK)
        return s;
    config->disabled = c.disabled;
    config->realignmentType = c.realignmentType;
    config->realignmentInterval = c.realignmentInterval;
    // Guards the copy below, which takes as many bytes as the destination holds (40 words, 160
    // bytes); the engine's array may be longer but must not be shorter.
    static_assert(sizeof config->param <= sizeof c.params, "1 Hz parameter words");
    memcpy(config->param, c.params, sizeof config->param);
    return KVT_OK;
}

kvt_StatusE refMode(kvt_ParamsS *device, uint32_t *mode)
{
    if (mode == nullptr)
        return KVT_INVALID_POINTER;
    // The engine wants a pointer to its enum while the table offers a uint32_t, hence the typed
    // local. The result is stored even when the call fails, so the status decides whether it means
    // anything.
    kvt_PkrDevRefModeE m{};
    const kvt_StatusE s = kvt_PkrGetDeviceRefMode(device, &m);
    *mode = static_cast<uint32_t>(m);
    return s;
}

kvt_StatusE activeRefSet(kvt_ParamsS *device, uint16_t serverId)
{
    return kvt_PkrSetActiveRef(device, serverId);
}

kvt_StatusE lockStatus(kvt_ParamsS *device, uint32_t *state)
{
    if (state == nullptr)
        return KVT_INVALID_POINTER;
    // Same pattern as refMode: typed local, converted afterwards, and written whatever the status
    // is.
    kvt_PkrLockStateE st{};
    const kvt_StatusE s = kvt_PkrGetDeviceLockStatus(device, &st);
    *state = static_cast<uint32_t>(st);
    return s;
}

kvt_StatusE current1Hz(kvt_ParamsS *device, uint16_t *serverId, uint32_t *fwdDisabled, uint32_t *revDisabled)
{
    // No type needs converting here, so the caller's pointers go to the engine as they are,
    // without a NULL test at this level.
    return kvt_PkrGetCurrent1HzConfigData(device, serverId, fwdDisabled, revDisabled);
}

kvt_StatusE activeRefGet(kvt_ParamsS *device, uint16_t *serverId)
{
    return kvt_PkrGetDeviceCurrActiveRef(device, serverId);
}

kvt_StatusE clkStability(kvt_ParamsS *device, uint16_t serverId, int32_t *ppt)
{
    if (ppt == nullptr)
        return KVT_INVALID_POINTER;
    // The engine reports an unsigned word and the table promises a signed one. The cast keeps the
    // bit pattern, so 0xFFFFFFFE is handed on as -2.
    uint32_t v = 0;
    const kvt_StatusE s = kvt_PkrGetServerClkStabilityIndicator(device, serverId, &v);
    *ppt = static_cast<int32_t>(v);
    return s;
}

kvt_StatusE phaseStability(kvt_ParamsS *device, uint32_t *ns)
{
    return kvt_PkrGetDevicePhaseStabilityIndicator(device, ns);
}

kvt_StatusE timeSetStatus(kvt_ParamsS *device, uint32_t *status)
{
    return kvt_PkrGetTimeSetStatus(device, status);
}

kvt_StatusE holdoverQuality(kvt_ParamsS *device, exampleHoldoverQualityS *quality)
{
    if (quality == nullptr)
        return KVT_INVALID_POINTER;
    // Starts zeroed, and the four members are copied out whatever the status is; a caller has to
    // look at the status before using them.
    kvt_HoldoverQualityS q{};
    const kvt_StatusE s = kvt_PkrGetCurrentHoldoverQualityParameters(device, &q);
    quality->pkrState = q.pkrState;
    quality->currentHoldoverCategory = static_cast<int32_t>(q.currentHoldoverCategory);
    quality->holdoverQuality = q.holdoverQuality;
    quality->syncEStatus = q.syncEStatus;
    return s;
}

int32_t pktRate(uint32_t forward)
{
    return kvt_PkrGetPktRate(forward);
}

uint32_t reversePath(void)
{
    // The setting is widened to the table's uint32_t, so the PTP glue does not need the engine's
    // type.
    return static_cast<uint32_t>(kvt_PkrGetBUseRevPath());
}

uint32_t bcAlgorithm(void)
{
    return static_cast<uint32_t>(kvt_PkrGetSrvSetting3());
}

uint32_t settlingOverride(uint32_t clockHandle)
{
    return exampleGetPtpPLLSettlingTimeOverride(clockHandle);
}

// Positional, in the member order of examplePtpPkrOpsS. The 1 Hz set-up and the two stream
// functions are entered directly because their signatures already fit; the other entries are the
// adapters above.
constexpr examplePtpPkrOpsS ENGINE = {
    processTimestamp, rateChange,   server1HzGet,    exampleConfigure1Hz, refMode,
    activeRefSet,     lockStatus,   current1Hz,      activeRefGet,        clkStability,
    phaseStability,   timeSetStatus, holdoverQuality, examplePkrStreamCreateStructInit, examplePkrStreamCreate,
    pktRate,          reversePath,  bcAlgorithm,     settlingOverride,
};

} // namespace

const examplePtpPkrOpsS *examplePtpPkrOpsEngine(void)
{
    // The table has static storage, so the pointer stays valid for the life of the program and may
    // be passed straight to examplePtpPkrOpsSet.
    return &ENGINE;
}
