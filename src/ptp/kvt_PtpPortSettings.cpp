#include "kvt_PtpPortSettings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kvt_Error.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpUtil.h"
#include "kvt_Trace.h"

namespace {

constexpr uint32_t FAULT_FORCED_STATUS = 8;
constexpr uint32_t FAULT_TYPE_USER_FORCED = 9; /* "User Forced Port into Faulty" */
constexpr uint16_t PORT_NUMBER_NONE = 0xFFFE;
constexpr uint16_t PORT_NUMBER_ALL = 0xFFFF;

/* Runs work(port) under the port's clock mutex. */
template <class Fn>
kvt_StatusE withPort(kvt_PtpPortHandleT portHandle, Fn work)
{
    kvt_PtpPortS *port = nullptr;
    kvt_StatusE status = kvt_PtpPortDataGet(portHandle, &port); /* traces a bad handle */
    if (status != KVT_OK)
        return status;
    status = kvt_PtpPortLockByHandle(portHandle, &port);
    if (status == KVT_TABLE_ENTRY_NOT_FOUND)
        return KVT_PARAMETER_INVALID; /* deleted meanwhile */
    if (status != KVT_OK)
        return status;
    return kvt_PtpClockMutexGive(port->clock, work(port));
}

template <class Fn>
void forEachStream(kvt_PtpPortS *port, Fn fn)
{
    kvt_DListS *head = &port->streamList;
    if (kvt_DListIsLinked(head) != KVT_TRUE)
        return;
    for (kvt_DListS *l = head->next; l != nullptr && l != head; l = l->next)
        fn(kvt_DListEntry<kvt_PtpStreamS>(l, offsetof(kvt_PtpStreamS, portLink)));
}

/* Runs work(port) on the virtual port under its clock's mutex. */
template <class Fn>
kvt_StatusE withVirtualPort(const char *fn, kvt_PtpPortHandleT portHandle, Fn work)
{
    kvt_PtpPortS *port = nullptr;
    kvt_StatusE status = kvt_PtpPortDataGet(portHandle, &port); /* traces a bad handle */
    if (status != KVT_OK)
        return status;
    status = kvt_PtpPortLockByHandle(portHandle, &port);
    if (status == KVT_TABLE_ENTRY_NOT_FOUND)
        return KVT_PARAMETER_INVALID; /* deleted meanwhile */
    if (status != KVT_OK)
        return status;
    if (port->isVirtual != KVT_TRUE) {
        kvt_TraceAlways("%s: portHandle=%u not Virtual Port", kvt_W(fn), kvt_W(portHandle));
        return kvt_PtpClockMutexGive(port->clock, KVT_PARAMETER_INVALID);
    }
    return kvt_PtpClockMutexGive(port->clock, work(port));
}

bool booleanOk(kvt_BooleanE b, const char *name)
{
    if (b <= KVT_TRUE)
        return true;
    KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, (std::string("Invalid boolean value: ") + name).c_str());
    return false;
}

} // namespace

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
        next.clockHandle = port->virtualConfig.clockHandle;
        next.portNumber = port->virtualConfig.portNumber;
        port->virtualConfig = next;
        return kvt_PtpClockBmcaUpdateInitiate(port->clock);
    });
}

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
    return withPort(portHandle, [&](kvt_PtpPortS *port) {
        port->config.pdRespTxMethod = pdRespTxMethod;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortPeerMeanPathDelayGet(kvt_PtpPortHandleT portHandle, kvt_TimeIntervalT *peerMeanPathDelay)
{
    KVT_CHECK_POINTER(peerMeanPathDelay);
    return withPort(portHandle, [&](kvt_PtpPortS *port) {
        *peerMeanPathDelay = port->portDS.peerMeanPathDelay;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortRateRatioEnabledGet(kvt_PtpPortHandleT portHandle, uint32_t *pRateRatioEnabled)
{
    KVT_CHECK_POINTER(pRateRatioEnabled);
    return withPort(portHandle, [&](kvt_PtpPortS *port) {
        *pRateRatioEnabled = port->config.rateRatioEnabled;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortRateRatioEnabledSet(kvt_PtpPortHandleT portHandle, kvt_BooleanE rateRatioEnabled)
{
    KVT_CHECK_BOOLEAN(rateRatioEnabled);
    return withPort(portHandle, [&](kvt_PtpPortS *port) {
        port->config.rateRatioEnabled = rateRatioEnabled;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortNumRateRatioPktsGet(kvt_PtpPortHandleT portHandle, uint32_t *pNumRateRatioPkts)
{
    KVT_CHECK_POINTER(pNumRateRatioPkts);
    return withPort(portHandle, [&](kvt_PtpPortS *port) {
        *pNumRateRatioPkts = port->config.numRateRatioPkts;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortNumRateRatioPktsSet(kvt_PtpPortHandleT portHandle, uint32_t numRateRatioPkts)
{
    const kvt_StatusE check = kvt_PtpPortNumRateRatioPktsCheck(numRateRatioPkts);
    if (check != KVT_OK)
        return check;
    return withPort(portHandle, [&](kvt_PtpPortS *port) -> kvt_StatusE {
        uint32_t smallest = 31; /* the smallest numTsRecords - 1 over the port's streams */
        forEachStream(port, [&](const kvt_PtpStreamS *s) {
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
    return withPort(portHandle, [&](kvt_PtpPortS *port) {
        port->config.passThroughEn = passThroughEn;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortMasterOnlySet(kvt_PtpPortHandleT portHandle, kvt_BooleanE bMasterOnly)
{
    KVT_CHECK_BOOLEAN(bMasterOnly);
    return withPort(portHandle, [&](kvt_PtpPortS *port) -> kvt_StatusE {
        uint32_t value = bMasterOnly;
        const kvt_StatusE status = kvt_PtpProfilePortMasterOnlyCheck(port, &value);
        if (status != KVT_OK)
            return status;
        port->config.masterOnly = value != 0 ? KVT_TRUE : KVT_FALSE;
        (void)kvt_PtpClockBmcaUpdateInitiate(port->clock);
        return status;
    });
}

/* ---- Faults ------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpPortFaultForce(kvt_PtpPortHandleT portHandle)
{
    return withPort(portHandle, [&](kvt_PtpPortS *port) {
        kvt_PtpPortFaultSet(static_cast<kvt_StatusE>(FAULT_FORCED_STATUS), FAULT_TYPE_USER_FORCED, port);
        kvt_PtpV2SetPortState(port, KVT_PTP_PORT_OPER_FAULTY);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortFaultClear(kvt_PtpPortHandleT portHandle)
{
    return withPort(portHandle, [&](kvt_PtpPortS *port) {
        if (port->operState == KVT_PTP_PORT_OPER_FAULTY)
            kvt_PtpV2SetPortState(port, KVT_PTP_PORT_OPER_INITIALIZING);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortLastFaultTypeGet(kvt_PtpPortHandleT portHandle, uint32_t *pLastFaultType)
{
    KVT_CHECK_POINTER(pLastFaultType);
    return withPort(portHandle, [&](kvt_PtpPortS *port) {
        *pLastFaultType = port->lastFaultType;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortLastTxErrorGet(kvt_PtpPortHandleT portHandle, uint32_t *pLastTxError)
{
    KVT_CHECK_POINTER(pLastTxError);
    return withPort(portHandle, [&](kvt_PtpPortS *port) {
        *pLastTxError = port->lastTxError;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortFaultCounterGet(kvt_PtpPortHandleT portHandle, uint32_t *pFaultCounter)
{
    KVT_CHECK_POINTER(pFaultCounter);
    return withPort(portHandle, [&](kvt_PtpPortS *port) {
        *pFaultCounter = port->faultCount;
        return KVT_OK;
    });
}

/* ---- Unicast negotiation service ------------------------------------------------------------------ */

kvt_StatusE kvt_PtpPortStackedTlvEnSet(kvt_PtpPortHandleT portHandle, kvt_BooleanE stackedTlvEn)
{
    KVT_CHECK_BOOLEAN(stackedTlvEn);
    return withPort(portHandle, [&](kvt_PtpPortS *port) {
        port->config.unicastNegotiation.stackedTlvEn = stackedTlvEn;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortDenyServiceRequestsSet(kvt_PtpPortHandleT portHandle, kvt_BooleanE bDenyServiceRequest)
{
    KVT_CHECK_BOOLEAN(bDenyServiceRequest);
    return withPort(portHandle, [&](kvt_PtpPortS *port) -> kvt_StatusE {
        uint32_t value = bDenyServiceRequest;
        const kvt_StatusE status = kvt_PtpProfileUnicastGrantDenyCheck(port->clock, &value);
        if (status != KVT_OK)
            return status;
        kvt_PtpPortUniNegConfigS &u = port->config.unicastNegotiation;
        u.denyServiceRequests = value != 0 ? KVT_TRUE : KVT_FALSE;
        u.defaultGrant = value != 0 ? KVT_FALSE : KVT_TRUE;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpGrantDefaultSet(kvt_PtpPortHandleT portHandle, kvt_BooleanE flag)
{
    kvt_TraceAlways("kvt_PtpGrantDefaultSet: This function is deprecated.");
    KVT_CHECK_BOOLEAN(flag);
    return kvt_PtpPortDenyServiceRequestsSet(portHandle, flag == KVT_TRUE ? KVT_FALSE : KVT_TRUE);
}

/* ---- Lookups ------------------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpPortDataGetForProfile(kvt_PtpPortHandleT portHandle, kvt_PtpProfileE profile, kvt_PtpPortS **ppPort)
{
    const kvt_StatusE status = kvt_PtpPortDataGet(portHandle, ppPort);
    if (status != KVT_OK)
        return status;
    const kvt_PtpClockS *clock = (*ppPort)->clock;
    const uint32_t actual = clock != nullptr ? static_cast<uint32_t>(clock->config.profile) : 0xFFFFFFFFu;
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
    if (kvt_PtpClockIdentityIsWildcard(pPortIdentity->clockIdentity) == KVT_TRUE ||
        pPortIdentity->portNumber == PORT_NUMBER_NONE)
        return KVT_TABLE_ENTRY_NOT_FOUND;
    const bool anyPort = pPortIdentity->portNumber == 0 || pPortIdentity->portNumber == PORT_NUMBER_ALL;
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
