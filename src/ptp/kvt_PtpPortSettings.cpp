/*
 * Reads and changes the run-time settings of a PTP port that the caller names by handle. Arguments
 * that can be judged alone are mostly checked first; the rest of the work runs as a lambda under
 * the mutex of the port's clock, passed to kvt_PtpPortWithMutex directly or through the
 * virtual-port and grant-limit helpers. Checks that depend on the clock's profile, the streams or
 * the port itself run inside that lambda, before the store they guard. Changes that bear on master
 * selection then ask the clock for a BMCA update. The identity lookup works differently: it scans
 * the node's ports without going through a handle.
 */
#include "kvt_PtpPortSettings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kvt_Error.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpArray.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpStreamSettings.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpStreamTimer.h"
#include "kvt_PtpUmt.h"
#include "kvt_PtpUniNegGrant.h"
#include "kvt_PtpUniNegTlv.h"
#include "kvt_PtpUtil.h"
#include "kvt_PtpWalk.h"
#include "kvt_Trace.h"

namespace {

constexpr uint32_t FAULT_FORCED_STATUS = 8;
constexpr uint32_t FAULT_TYPE_USER_FORCED = 9; /* "User Forced Port into Faulty" */
// In an identity lookup this port number matches nothing, while PORT_NUMBER_ALL below, like 0,
// matches the first port found with the right clock identity.
constexpr uint16_t PORT_NUMBER_NONE = 0xFFFE;
constexpr uint16_t PORT_NUMBER_ALL = 0xFFFF;
// Bit n stands for messageType n. Type 11 gives (0x3F0F >> 11) & 1 = 1 and is accepted; type 5
// gives 0x1F8 & 1 = 0 and is refused, as are 4, 6 and 7.
constexpr uint32_t PPS_LIMIT_MSG_TYPES = 0x3F0F; /* messageType 0-3 and 8-13 */
// These two bounds are inclusive and bind only under a strict profile; otherwise a value outside
// them is traced and still stored.
constexpr uint32_t CONTRACT_DURATION_MIN = 10;
constexpr uint32_t CONTRACT_DURATION_MAX = 1000;
constexpr int8_t LOG_QUERY_INTERVAL_MIN = -10;
constexpr int8_t LOG_QUERY_INTERVAL_MAX = 10;
constexpr uint16_t NETWORK_PROTOCOL_NONE = 0xFFFE;

/* Runs work(port) on the virtual port under its clock's mutex. */
template <class Fn>
kvt_StatusE withVirtualPort(const char *fn, kvt_PtpPortHandleT portHandle, Fn work)
{
    // The isVirtual test sits inside the locked lambda, so the test and the work see the same port
    // under one hold of the mutex. A physical port is refused before work runs, so callers may use
    // virtualConfig without testing again.
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) -> kvt_StatusE {
        if (port->isVirtual != KVT_TRUE) {
            kvt_TraceAlways("%s: portHandle=%u not Virtual Port", kvt_W(fn), kvt_W(portHandle));
            return KVT_PARAMETER_INVALID;
        }
        return work(port);
    });
}

// Used where one structure carries several flags: the report names the field that failed, and a
// value above KVT_TRUE is refused before it can be stored.
bool booleanOk(kvt_BooleanE b, const char *name)
{
    if (b <= KVT_TRUE)
        return true;
    KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, (std::string("Invalid boolean value: ") + name).c_str());
    return false;
}

bool ppsLimitTypeOk(uint32_t messageType)
{
    // The range test must stay first: the && keeps a messageType at or above KVT_PTP_NUM_MSG_TYPES
    // from reaching the shift, where a count of 32 or more would be undefined.
    if (messageType < KVT_PTP_NUM_MSG_TYPES && ((PPS_LIMIT_MSG_TYPES >> messageType) & 1u) != 0)
        return true;
    kvt_TraceAlways("Invalid msgType=%d", kvt_W(messageType));
    return false;
}

/* Runs work(limit of the messageType) under the port's clock mutex; a
 * type that is not negotiable is refused before the port is looked at. */
template <class Fn>
kvt_StatusE withGrantLimit(kvt_PtpPortHandleT portHandle, uint32_t messageType, Fn work)
{
    uint32_t index = 0;
    const kvt_StatusE status = kvt_PtpV2MessageTypeToIndex(messageType, &index);
    if (status != KVT_OK)
        return status;
    // grantLimit is indexed by the contract index, not by the messageType, hence the translation
    // above. The limit is passed by reference, so a setter's lambda writes straight into the port
    // and must finish with it while the mutex is held.
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) { return work(port, port->grantLimit[index]); });
}

/* The neighbour propagation delay threshold is the first word of an
 * 802.1AS port's profile block. */
uint32_t *propDelayThresh(kvt_PtpPortS *port)
{
    // The address is meaningful only once the clock's profile is known to be 802.1AS, which both
    // callers test first. They hand it to memcpy instead of dereferencing it, so the raw block
    // needs no particular alignment for a uint32_t.
    return reinterpret_cast<uint32_t *>(port->config.profileData.raw);
}

} // namespace

// The caller's pointer is cleared first and filled only on success, so a failed call leaves null.
// The mutex is released by the time this returns, so the pointer itself does not keep the port in
// place.
kvt_StatusE kvt_PtpVirtualPortDataGet(kvt_PtpPortHandleT portHandle, kvt_PtpPortS **ppPort)
{
    KVT_CHECK_POINTER(ppPort);
    *ppPort = nullptr;
    kvt_PtpPortS *port = nullptr;
    const kvt_StatusE status = withVirtualPort("kvt_PtpVirtualPortDataGet", portHandle, [&](kvt_PtpPortS *p) {
        port = p;
        return KVT_OK;
    });
    if (status == KVT_OK)
        *ppPort = port;
    return status;
}

kvt_StatusE kvt_PtpVirtualPortConfigGet(kvt_PtpPortHandleT portHandle, kvt_PtpVirtualPortCreateS *pVirtualPortConfig)
{
    KVT_CHECK_POINTER(pVirtualPortConfig);
    return withVirtualPort("kvt_PtpVirtualPortConfigGet", portHandle, [&](kvt_PtpPortS *port) {
        *pVirtualPortConfig = port->virtualConfig;
        return KVT_OK;
    });
}

// Replaces the virtual port's description as a whole: the identity and the three flags are checked
// first, so a refusal by them leaves the old configuration intact.
kvt_StatusE kvt_PtpVirtualPortConfigSet(kvt_PtpPortHandleT portHandle,
                                        const kvt_PtpVirtualPortCreateS *pVirtualPortConfig)
{
    KVT_CHECK_POINTER(pVirtualPortConfig);
    const kvt_PtpVirtualPortCreateS &c = *pVirtualPortConfig;
    return withVirtualPort("kvt_PtpVirtualPortConfigSet", portHandle, [&](kvt_PtpPortS *port) -> kvt_StatusE {
        const kvt_StatusE idStatus = ClockIdentityCheck(c.clockIdentity);
        if (idStatus != KVT_OK)
            return idStatus;
        if (!booleanOk(c.ptsf, "ptsf") || !booleanOk(c.prtcClock, "prtcClock") || !booleanOk(c.timeSet, "timeSet"))
            return KVT_PARAMETER_INVALID;
        kvt_PtpVirtualPortCreateS next = c;
        // The clock handle and port number are the port's own and are carried over from the stored
        // configuration; whatever the caller put in these two fields is ignored. Without this, an
        // update could make the record disagree with the clock the port belongs to.
        next.clockHandle = port->virtualConfig.clockHandle;
        next.portNumber = port->virtualConfig.portNumber;
        port->virtualConfig = next;
        // The configuration is already stored at this point, so a failure status from here
        // concerns the BMCA request and does not mean that the old settings are still in force.
        return kvt_PtpClockBmcaUpdateInitiate(port->clock);
    });
}

// Changes one flag without the caller having to read and rewrite the whole configuration, then
// returns the status of the BMCA request; the flag stays changed even if that request fails.
kvt_StatusE kvt_PtpVirtualPortPtsfSet(kvt_PtpPortHandleT portHandle, kvt_BooleanE ptsf)
{
    KVT_CHECK_BOOLEAN(ptsf);
    return withVirtualPort("kvt_PtpVirtualPortPtsfSet", portHandle, [&](kvt_PtpPortS *port) -> kvt_StatusE {
        port->virtualConfig.ptsf = ptsf;
        return kvt_PtpClockBmcaUpdateInitiate(port->clock);
    });
}

/* ---- Data and delay settings ------------------------------------------------------------------ */

kvt_StatusE kvt_PtpPortPdRespTxMethodSet(kvt_PtpPortHandleT portHandle, uint32_t pdRespTxMethod)
{
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        port->config.pdRespTxMethod = pdRespTxMethod;
        return KVT_OK;
    });
}

// The pattern of the plain getters here: the output pointer is checked before the lock is sought,
// and the value is copied under the mutex, so a concurrent update made under it cannot be seen
// half done.
kvt_StatusE kvt_PtpPortPeerMeanPathDelayGet(kvt_PtpPortHandleT portHandle, kvt_TimeIntervalT *peerMeanPathDelay)
{
    KVT_CHECK_POINTER(peerMeanPathDelay);
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        *peerMeanPathDelay = port->portDS.peerMeanPathDelay;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortRateRatioEnabledGet(kvt_PtpPortHandleT portHandle, uint32_t *pRateRatioEnabled)
{
    KVT_CHECK_POINTER(pRateRatioEnabled);
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        *pRateRatioEnabled = port->config.rateRatioEnabled;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortRateRatioEnabledSet(kvt_PtpPortHandleT portHandle, kvt_BooleanE rateRatioEnabled)
{
    KVT_CHECK_BOOLEAN(rateRatioEnabled);
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        port->config.rateRatioEnabled = rateRatioEnabled;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortNumRateRatioPktsGet(kvt_PtpPortHandleT portHandle, uint32_t *pNumRateRatioPkts)
{
    KVT_CHECK_POINTER(pNumRateRatioPkts);
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        *pNumRateRatioPkts = port->config.numRateRatioPkts;
        return KVT_OK;
    });
}

// The count may not exceed the timestamp records of the port's smallest stream. With streams of 16
// and 8 records, smallest goes 31, 15, 7, so 8 is accepted and 9 refused. With no streams the
// limit from this walk is 32, on top of the general check made first.
kvt_StatusE kvt_PtpPortNumRateRatioPktsSet(kvt_PtpPortHandleT portHandle, uint32_t numRateRatioPkts)
{
    const kvt_StatusE check = kvt_PtpPortNumRateRatioPktsCheck(numRateRatioPkts);
    if (check != KVT_OK)
        return check;
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) -> kvt_StatusE {
        uint32_t smallest = 31; /* the smallest numTsRecords - 1 over the port's streams */
        kvt_PtpPortStreamsWalk(port, [&](const kvt_PtpStreamS *s) {
            // A stream with numTsRecords 0 sets no limit and is left out of the minimum.
            if (s->config.numTsRecords != 0)
                smallest = std::min<uint32_t>(smallest, s->config.numTsRecords - 1u);
        });
        if (numRateRatioPkts > smallest + 1) {
            kvt_TraceAlways("kvt_PtpPortNumRateRatioPktsSet: NumRateRatioPkts %d is greater than smallest numTsRecords "
                            "%d on port %d.\r\n",
                            kvt_W(numRateRatioPkts), kvt_W(smallest + 1), kvt_W(portHandle));
            return KVT_PARAMETER_INVALID;
        }
        port->config.numRateRatioPkts = numRateRatioPkts;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortPassThroughEnSet(kvt_PtpPortHandleT portHandle, kvt_BooleanE passThroughEn)
{
    KVT_CHECK_BOOLEAN(passThroughEn);
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        port->config.passThroughEn = passThroughEn;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortMasterOnlySet(kvt_PtpPortHandleT portHandle, kvt_BooleanE bMasterOnly)
{
    KVT_CHECK_BOOLEAN(bMasterOnly);
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) -> kvt_StatusE {
        // The check takes value by address, and it is value, not bMasterOnly, that is stored
        // afterwards. Whatever the profile check leaves in it therefore decides the setting, with
        // nonzero stored as KVT_TRUE.
        uint32_t value = bMasterOnly;
        const kvt_StatusE status = kvt_PtpProfilePortMasterOnlyCheck(port, &value);
        if (status != KVT_OK)
            return status;
        port->config.masterOnly = value != 0 ? KVT_TRUE : KVT_FALSE;
        (void)kvt_PtpClockBmcaUpdateInitiate(port->clock);
        // status is KVT_OK here; the result of the BMCA request is deliberately not passed on,
        // unlike in the virtual-port setters.
        return status;
    });
}

kvt_StatusE kvt_PtpPortNeighborRateRatioGet(kvt_PtpPortHandleT portHandle, kvt_PtpPortRateRatioS *pNeighborRateRatio)
{
    KVT_CHECK_POINTER(pNeighborRateRatio);
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        *pNeighborRateRatio = port->rateRatio;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortNeighborPropDelayThreshSet(kvt_PtpPortHandleT portHandle, uint32_t delayNs)
{
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) -> kvt_StatusE {
        // Under another profile the same bytes are not this threshold, so the write is refused
        // before the block is touched. The getter applies the same test.
        if (port->clock->config.profile != KVT_PTP_PROFILE_802_1AS)
            return KVT_INVALID_OPERATION;
        memcpy(propDelayThresh(port), &delayNs, sizeof delayNs);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortNeighborPropDelayThreshGet(kvt_PtpPortHandleT portHandle, uint32_t *pDelayNs)
{
    KVT_CHECK_POINTER(pDelayNs);
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) -> kvt_StatusE {
        if (port->clock->config.profile != KVT_PTP_PROFILE_802_1AS)
            return KVT_INVALID_OPERATION;
        memcpy(pDelayNs, propDelayThresh(port), sizeof *pDelayNs);
        return KVT_OK;
    });
}

/* ---- Faults ------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpPortFaultForce(kvt_PtpPortHandleT portHandle)
{
    // The fault is reported before the state changes, so the forced fault type has been handed
    // over by the time the port becomes faulty.
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        kvt_PtpPortFaultSet(static_cast<kvt_StatusE>(FAULT_FORCED_STATUS), FAULT_TYPE_USER_FORCED, port);
        kvt_PtpV2SetPortState(port, KVT_PTP_PORT_OPER_FAULTY);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortFaultClear(kvt_PtpPortHandleT portHandle)
{
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        // A faulty port restarts from INITIALIZING instead of returning to its earlier state. A
        // port in another state is left alone and KVT_OK is still returned, so repeating the call
        // does not restart a working port.
        if (port->operState == KVT_PTP_PORT_OPER_FAULTY)
            kvt_PtpV2SetPortState(port, KVT_PTP_PORT_OPER_INITIALIZING);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortLastFaultTypeGet(kvt_PtpPortHandleT portHandle, uint32_t *pLastFaultType)
{
    KVT_CHECK_POINTER(pLastFaultType);
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        *pLastFaultType = port->lastFaultType;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortLastTxErrorGet(kvt_PtpPortHandleT portHandle, uint32_t *pLastTxError)
{
    KVT_CHECK_POINTER(pLastTxError);
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        *pLastTxError = port->lastTxError;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortFaultCounterGet(kvt_PtpPortHandleT portHandle, uint32_t *pFaultCounter)
{
    KVT_CHECK_POINTER(pFaultCounter);
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        *pFaultCounter = port->faultCount;
        return KVT_OK;
    });
}

/* ---- Unicast negotiation service ------------------------------------------------------------------ */

kvt_StatusE kvt_PtpPortStackedTlvEnSet(kvt_PtpPortHandleT portHandle, kvt_BooleanE stackedTlvEn)
{
    KVT_CHECK_BOOLEAN(stackedTlvEn);
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        port->config.unicastNegotiation.stackedTlvEn = stackedTlvEn;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortDenyServiceRequestsSet(kvt_PtpPortHandleT portHandle, kvt_BooleanE bDenyServiceRequest)
{
    KVT_CHECK_BOOLEAN(bDenyServiceRequest);
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) -> kvt_StatusE {
        // As with master-only, the profile check works on value by address, and the result it
        // leaves there is what gets stored.
        uint32_t value = bDenyServiceRequest;
        const kvt_StatusE status = kvt_PtpProfileUnicastGrantDenyCheck(port->clock, &value);
        if (status != KVT_OK)
            return status;
        kvt_PtpPortUniNegConfigS &u = port->config.unicastNegotiation;
        // The two flags are kept as exact opposites: denying sets defaultGrant to KVT_FALSE,
        // allowing sets it to KVT_TRUE. Code that changes one must change the other.
        u.denyServiceRequests = value != 0 ? KVT_TRUE : KVT_FALSE;
        u.defaultGrant = value != 0 ? KVT_FALSE : KVT_TRUE;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpGrantDefaultSet(kvt_PtpPortHandleT portHandle, kvt_BooleanE flag)
{
    kvt_TraceAlways("kvt_PtpGrantDefaultSet: This function is deprecated.");
    KVT_CHECK_BOOLEAN(flag);
    // Granting by default is the reverse of denying, so the flag is inverted: KVT_TRUE asks for
    // denyServiceRequests KVT_FALSE. The profile check in the called setter applies here too.
    return kvt_PtpPortDenyServiceRequestsSet(portHandle, flag == KVT_TRUE ? KVT_FALSE : KVT_TRUE);
}

// totalPpsLimit is indexed by the messageType itself, unlike grantLimit, so the type check before
// the lock also guards the array index.
kvt_StatusE kvt_PtpPortTotalPpsLimitSet(kvt_PtpPortHandleT portHandle, uint32_t messageType, uint32_t limit)
{
    if (!ppsLimitTypeOk(messageType))
        return KVT_PARAMETER_INVALID;
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        port->config.unicastNegotiation.totalPpsLimit[messageType] = limit;
        return KVT_OK;
    });
}

// The caller must supply KVT_PTP_NUM_MSG_TYPES elements, since the compiler treats the parameter
// as a plain pointer. If negotiation is disabled the array is left unwritten.
kvt_StatusE kvt_PtpPortTotalPpsGet(kvt_PtpPortHandleT portHandle, uint32_t pTotal[KVT_PTP_NUM_MSG_TYPES])
{
    KVT_CHECK_POINTER(pTotal);
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) -> kvt_StatusE {
        if (port->config.unicastNegotiation.enabled != KVT_TRUE) {
            kvt_TraceAlways("%s: Unicast Negotiation is disabled on port %lu.", kvt_W("kvt_PtpPortTotalPpsGet"),
                            kvt_W(portHandle));
            return KVT_NOT_SUPPORTED;
        }
        // Clearing first makes message types without a contract index read 0. The size is spelled
        // out because sizeof pTotal would give the size of a pointer.
        memset(pTotal, 0, KVT_PTP_NUM_MSG_TYPES * sizeof(uint32_t));
        for (uint32_t index = 0; index < KVT_PTP_NUM_CONTRACT_TYPES; ++index) {
            uint32_t type = 0;
            // Totals are kept by contract index but reported by messageType, so each index is
            // translated to find its slot; one that has no type is skipped.
            if (kvt_PtpV2IndexToMessageType(index, &type) == KVT_OK)
                pTotal[type] = kvt_PtpV2GetMsgTypePortTotalPps(port, nullptr, index);
        }
        return KVT_OK;
    });
}

// The messageType is translated to a contract index before the port is looked up, so a bad type is
// reported even when the handle is bad too.
kvt_StatusE kvt_PtpPortContractCountGet(kvt_PtpPortHandleT portHandle, uint32_t messageType, uint32_t *count)
{
    KVT_CHECK_POINTER(count);
    uint32_t index = 0;
    const kvt_StatusE status = kvt_PtpV2MessageTypeToIndex(messageType, &index);
    if (status != KVT_OK)
        return status;
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        *count = kvt_PtpV2GetPortContractCount(port, nullptr, index);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortContractLimitGet(kvt_PtpPortHandleT portHandle, uint32_t messageType, uint32_t *limit)
{
    KVT_CHECK_POINTER(limit);
    return withGrantLimit(portHandle, messageType, [&](kvt_PtpPortS *, const kvt_PtpUniNegGrantLimitS &l) {
        *limit = l.limit;
        return KVT_OK;
    });
}

// Only the stored limit changes; nothing here revisits contracts already granted.
kvt_StatusE kvt_PtpPortContractLimitSet(kvt_PtpPortHandleT portHandle, uint32_t messageType, uint32_t limit)
{
    return withGrantLimit(portHandle, messageType, [&](kvt_PtpPortS *, kvt_PtpUniNegGrantLimitS &l) {
        l.limit = limit;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortContractDurationMaxGet(kvt_PtpPortHandleT portHandle, uint32_t messageType,
                                              uint32_t *durationMax)
{
    KVT_CHECK_POINTER(durationMax);
    return withGrantLimit(portHandle, messageType, [&](kvt_PtpPortS *, const kvt_PtpUniNegGrantLimitS &l) {
        *durationMax = l.durationMax;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortContractDurationMaxSet(kvt_PtpPortHandleT portHandle, uint32_t messageType,
                                              uint32_t durationMax)
{
    return withGrantLimit(portHandle, messageType, [&](kvt_PtpPortS *port, kvt_PtpUniNegGrantLimitS &l) {
        // The test sits inside the lambda because its outcome depends on the clock. A duration of
        // 5 is traced either way, but a strict profile returns KVT_PARAMETER_INVALID with the old
        // maximum kept, while otherwise 5 is stored.
        if (durationMax < CONTRACT_DURATION_MIN || durationMax > CONTRACT_DURATION_MAX) {
            kvt_TraceAlways("kvt_PtpPortContractDurationMaxSet: duration(%d) outside allowed Range (%u - %u)",
                            kvt_W(durationMax), kvt_W(CONTRACT_DURATION_MIN), kvt_W(CONTRACT_DURATION_MAX));
            if (port->clock->config.profileStrict == KVT_TRUE)
                return KVT_PARAMETER_INVALID;
        }
        l.durationMax = durationMax;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortContractIntervalMinGet(kvt_PtpPortHandleT portHandle, uint32_t messageType,
                                              int8_t *intervalMin)
{
    KVT_CHECK_POINTER(intervalMin);
    return withGrantLimit(portHandle, messageType, [&](kvt_PtpPortS *, const kvt_PtpUniNegGrantLimitS &l) {
        *intervalMin = l.intervalMin;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortContractIntervalMinSet(kvt_PtpPortHandleT portHandle, uint32_t messageType,
                                              int8_t intervalMin)
{
    return withGrantLimit(portHandle, messageType, [&](kvt_PtpPortS *, kvt_PtpUniNegGrantLimitS &l) {
        l.intervalMin = intervalMin;
        return KVT_OK;
    });
}

/* ---- Grant table ------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpGrantConfigStructInit(kvt_PtpGrantConfigS *pConfig)
{
    KVT_CHECK_POINTER(pConfig);
    *pConfig = kvt_PtpGrantConfigS{};
    // Value-initialisation has zeroed everything, including msgTypeMask; the protocol is then set
    // to an explicit none value, so an address not yet filled in does not carry protocol 0.
    pConfig->address.networkProtocol = NETWORK_PROTOCOL_NONE;
    return KVT_OK;
}

kvt_StatusE kvt_PtpGrantConfigSet(kvt_PtpPortHandleT portHandle, const kvt_PtpGrantConfigS *pConfig)
{
    KVT_CHECK_POINTER(pConfig);
    const kvt_StatusE check = kvt_PtpPortAddressCheck(&pConfig->address);
    if (check != KVT_OK)
        return check;
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) -> kvt_StatusE {
        // The address is the key and goes to the table with the add, so only the mask remains to
        // be written. The returned entry lies in the port's table and must not be used once the
        // mutex is released. A null result is reported as a full table.
        auto *entry = static_cast<kvt_PtpGrantConfigS *>(kvt_PtpArrayTblAdd(&port->grantTbl, &pConfig->address));
        if (entry == nullptr) {
            kvt_TraceAlways("kvt_PtpGrantConfigSet: Table full (port %lu).\r\n", kvt_W(portHandle));
            return KVT_TABLE_FULL;
        }
        entry->msgTypeMask = pConfig->msgTypeMask;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpGrantConfigGet(kvt_PtpPortHandleT portHandle, const kvt_PtpPortAddressS *pAddress,
                                  kvt_PtpGrantConfigS *pConfig)
{
    KVT_CHECK_POINTER(pAddress);
    KVT_CHECK_POINTER(pConfig);
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) -> kvt_StatusE {
        // The entry is copied out under the mutex, so the caller gets a snapshot and not a pointer
        // into the table. If the address is not found, pConfig is left unwritten.
        const auto *entry = static_cast<const kvt_PtpGrantConfigS *>(kvt_PtpArrayTblFind(&port->grantTbl, pAddress));
        if (entry == nullptr) {
            kvt_TraceAlways("kvt_PtpGrantConfigGet: Address not found (portHandle=%lu).\r\n", kvt_W(portHandle));
            return KVT_TABLE_ENTRY_NOT_FOUND;
        }
        *pConfig = *entry;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpGrantConfigRemove(kvt_PtpPortHandleT portHandle, const kvt_PtpPortAddressS *pAddress)
{
    KVT_CHECK_POINTER(pAddress);
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        // The outcome of the removal is not examined, so KVT_OK does not tell the caller whether
        // the address was in the table.
        kvt_PtpArrayTblRemove(&port->grantTbl, pAddress);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpGrantConfigClear(kvt_PtpPortHandleT portHandle)
{
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        kvt_PtpArrayTblClear(&port->grantTbl);
        return KVT_OK;
    });
}

/* ---- Unicast master table ------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpPortLogQueryIntervalSet(kvt_PtpPortHandleT portHandle, int8_t logQueryInterval)
{
    if (logQueryInterval < LOG_QUERY_INTERVAL_MIN || logQueryInterval > LOG_QUERY_INTERVAL_MAX) {
        kvt_TraceAlways("Invalid logQueryInterval=%d (valid range %d to %d).", kvt_W(logQueryInterval),
                        kvt_W(LOG_QUERY_INTERVAL_MIN), kvt_W(LOG_QUERY_INTERVAL_MAX));
        return KVT_PARAMETER_INVALID;
    }
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) -> kvt_StatusE {
        kvt_StatusE status = kvt_PtpUmtInitCheck(&port->unicastMasterTable);
        if (status != KVT_OK)
            return status;
        // The profile check may work on this copy by address, so from here on interval, not the
        // logQueryInterval argument, is the value to use for the window and for both stores.
        int8_t interval = logQueryInterval;
        const kvt_PtpClockS *clock = port->clock;
        status = kvt_PtpProfileQueryIntervalCheck(clock->config.profile, clock->config.profileStrict, &interval);
        if (status != KVT_OK)
            return status;
        /* Every unicast stream's renewal window first; nothing changes
         * unless all of them take the new one. Multicast streams have no
         * contracts to renew. */
        const int32_t window = kvt_PtpStreamRenewalWindowDerive(interval);
        // A negative window would turn into a huge unsigned one, so it is clamped: -3 becomes 0,
        // while 20 stays 20.
        const uint32_t renew = window < 0 ? 0 : static_cast<uint32_t>(window);
        // First pass, checks only. The lambda answers false on a refusal to end the walk there;
        // status holds just the latest result, so carrying on could let a later stream's success
        // hide the refusal.
        kvt_PtpPortStreamsWalk(port, [&](kvt_PtpStreamS *stream) -> bool {
            if (stream->config.unicast == KVT_TRUE)
                status = kvt_PtpStreamUniNegRenewCheck(stream, renew);
            return status == KVT_OK;
        });
        if (status != KVT_OK)
            return status;
        // Second pass, reached only when the checks have passed. It runs under the same hold of
        // the mutex and with the same renew value, which is why its results are not looked at
        // again.
        kvt_PtpPortStreamsWalk(port, [&](kvt_PtpStreamS *stream) {
            if (stream->config.unicast == KVT_TRUE)
                (void)kvt_PtpStreamUniNegRenewApply(stream, renew);
        });
        // The working table and the configured copy are changed together so that they agree on the
        // interval.
        port->unicastMasterTable.logQueryInterval = interval;
        port->config.unicastMasterTable.logQueryInterval = interval;
        kvt_PtpPortStreamsWalk(port, [&](kvt_PtpStreamS *stream) {
            // Only query timers already running are restarted, and only after the new interval is
            // stored, so a start that looks it up finds the new value. Idle timers stay idle.
            if (kvt_PtpTimerActive(&stream->timers[UNI_QUERY_TIMER]) == KVT_TRUE)
                (void)kvt_PtpStreamTimerStart(stream, UNI_QUERY_TIMER);
        });
        return KVT_OK;
    });
}

/* ---- Lookups ------------------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpPortDataGetForProfile(kvt_PtpPortHandleT portHandle, kvt_PtpProfileE profile, kvt_PtpPortS **ppPort)
{
    kvt_StatusE status = kvt_PtpPortDataGet(portHandle, ppPort);
    if (status != KVT_OK)
        return status;
    /* The profile is read under the clock lock (the port may go meanwhile). */
    uint32_t actual = 0xFFFFFFFFu;
    // The pointer from the first lookup is replaced by the one seen under the lock, so the port
    // handed out is the one whose profile was read.
    status = kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        *ppPort = port;
        actual = static_cast<uint32_t>(port->clock->config.profile);
        return KVT_OK;
    });
    if (status != KVT_OK)
        return status;
    // On a mismatch ppPort still holds the port, so callers must go by the status and not by a
    // non-null pointer.
    if (actual != static_cast<uint32_t>(profile)) {
        kvt_TraceAlways("kvt_PtpPortDataGetForProfile: Port(%u) Profile(%u)(%u expected)", kvt_W(portHandle),
                        kvt_W(actual), kvt_W(static_cast<uint32_t>(profile)));
        return KVT_NOT_SUPPORTED;
    }
    return KVT_OK;
}

kvt_StatusE kvt_PtpPortFindByIdentity(const kvt_PtpPortIdentityS *pPortIdentity, kvt_PtpPortS **portData)
{
    KVT_CHECK_POINTER(pPortIdentity);
    KVT_CHECK_POINTER(portData);
    *portData = nullptr;
    // A wildcard clock identity names no particular clock, so it is refused before the scan
    // instead of matching some arbitrary port.
    if (kvt_PtpClockIdentityIsWildcard(pPortIdentity->clockIdentity) == KVT_TRUE ||
        pPortIdentity->portNumber == PORT_NUMBER_NONE)
        return KVT_TABLE_ENTRY_NOT_FOUND;
    const bool anyPort = pPortIdentity->portNumber == 0 || pPortIdentity->portNumber == PORT_NUMBER_ALL;
    // Handles are tried in ascending order and gaps are skipped; the first match wins. If one
    // clock has port number 1 at handle 3 and port number 2 at handle 7, asking for 0 or 0xFFFF
    // returns handle 3's port, and asking for 2 returns handle 7's.
    for (kvt_PtpPortHandleT h = 0; h <= KVT_PTP_PORT_HANDLE_MAX; h++) {
        kvt_PtpPortS *port = kvt_PtpNodePortGet(h);
        if (port == nullptr)
            continue;
        const kvt_PtpPortIdentityS &id = port->portDS.portIdentity;
        const bool match = anyPort ? memcmp(id.clockIdentity, pPortIdentity->clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN) == 0
                                   : kvt_PtpPortIdentityEqual(&id, pPortIdentity) == KVT_TRUE;
        if (match) {
            *portData = port;
            return KVT_OK;
        }
    }
    return KVT_TABLE_ENTRY_NOT_FOUND;
}
