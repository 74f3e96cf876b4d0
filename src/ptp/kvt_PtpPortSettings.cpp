#include "kvt_PtpPortSettings.h"

#include <string>

#include "kvt_Error.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpMsg.h"
#include "kvt_Trace.h"

namespace {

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
