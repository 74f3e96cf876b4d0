/* The board's virtual port for an external time source. */
#include "kvt_OrvPtpVport.h"

#include <cstring>

#include "kvt_PtpClock.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpPortSettings.h"
#include "kvt_Trace.h"

namespace {

constexpr uint8_t CLASS_PRTC = 6;
constexpr uint32_t ACCURACY_GPS = 0x21;
constexpr uint32_t ACCURACY_EXT_TOD = 0x20;
constexpr uint16_t VARIANCE_EXT_TOD = 0x4B32;
constexpr uint32_t TIME_SOURCE_GPS = 0x20;

constexpr OrvPtpVportOpsS DEFAULT_OPS{kvt_PtpClockConfigGet, kvt_PtpVirtualPortCreate, kvt_PtpVirtualPortConfigSet,
                                      kvt_PtpVirtualPortPtsfSet};
// OrvPtpVirtualPortAdd makes its engine calls through this copy, so a caller's table need not
// outlive the set call.
OrvPtpVportOpsS currentOps = DEFAULT_OPS;

} // namespace

void OrvPtpVportOpsSet(const OrvPtpVportOpsS *ops)
{
    // Restarting from the defaults drops earlier replacements: a table with only create filled in
    // leaves the other three calls on the engine's functions.
    currentOps = DEFAULT_OPS;
    if (ops == nullptr)
        return;
    if (ops->clockConfigGet != nullptr)
        currentOps.clockConfigGet = ops->clockConfigGet;
    if (ops->create != nullptr)
        currentOps.create = ops->create;
    if (ops->configSet != nullptr)
        currentOps.configSet = ops->configSet;
    if (ops->ptsfSet != nullptr)
        currentOps.ptsfSet = ops->ptsfSet;
}

kvt_StatusE OrvPtpVirtualPortAdd(uint32_t clockHandle, OrvPtpAppS *app, uint32_t mode)
{
    if (app == nullptr)
        return KVT_INVALID_POINTER;
    kvt_PtpClockCreateS config{};
    kvt_StatusE status = currentOps.clockConfigGet(clockHandle, &config);
    if (status != KVT_OK)
        return status;
    // Stays 0 when no clock entry is in use, so the priorities and the variance then come from
    // entry 0.
    uint32_t picked = 0;
    for (uint32_t c = 0; c < KVT_ORV_PTP_APP_CLOCKS; ++c)
        if (app->clock[c].inUse == 1) {
            picked = c;
            break;
        }
    const OrvPtpAppClockS &entry = app->clock[picked];
    const bool extTod = mode == ORV_PTP_VPORT_MODE_EXT_TOD;

    kvt_PtpVirtualPortCreateS vp{};
    vp.clockHandle = clockHandle;
    (void)kvt_PtpVirtualPortCreateStructInit(&vp);
    // Written again after the init, which gets the whole struct to fill, so that the handle holds
    // whatever the init leaves there.
    vp.clockHandle = clockHandle;
    // The port starts with its signal-fail flag raised and is released by the last step below,
    // once its configuration has been set.
    vp.ptsf = KVT_TRUE;
    vp.prtcClock = KVT_TRUE;
    // The source carries the clock's own identity, taken from the configuration read above.
    memcpy(&vp.clockIdentity, &config.defaultDS.clockIdentity, sizeof vp.clockIdentity);
    vp.clockQuality.clockClass = CLASS_PRTC;
    vp.clockQuality.clockAccuracy = extTod ? ACCURACY_EXT_TOD : ACCURACY_GPS;
    // The external ToD input has a fixed variance; for GPS the host's entry supplies it.
    vp.clockQuality.offsetScaledLogVariance = extTod ? VARIANCE_EXT_TOD : entry.offsetScaledLogVariance;
    vp.priority1 = entry.priority1;
    vp.priority2 = entry.priority2;
    vp.stepsRemoved = 0;
    vp.timeProperties.currentUtcOffsetValid = KVT_TRUE;
    vp.timeProperties.timeTraceable = KVT_TRUE;
    vp.timeProperties.frequencyTraceable = KVT_TRUE;
    vp.timeProperties.ptpTimescale = KVT_TRUE;
    vp.timeProperties.timeSource = TIME_SOURCE_GPS;
    /* The (clock 1, port 1) stream's local priority; a later clock entry
     * takes its own first port's. */
    const OrvPtpAppPortS *first = OrvPtpAppPortEntryGet(app, picked + 1, 1);
    // Without such an entry the local priority stays as the init left it.
    if (first != nullptr)
        vp.localPriority = first->streamCfg.localPriority;
    vp.createEventEn = 1;
    uint32_t port = 0;
    status = currentOps.create(&vp, &port);
    if (status != KVT_OK)
        return status;
    // Set after the create, so it reaches the engine through the configuration call; clearing the
    // signal fail comes last, when the port is complete.
    vp.timeSet = KVT_TRUE;
    (void)currentOps.configSet(port, &vp);
    (void)currentOps.ptsfSet(port, KVT_FALSE);
    return KVT_OK;
}

kvt_StatusE OrvPtpVportCreate(void)
{
    static constexpr const char *NAME = "OrvPtpVportCreate";
    // Loaded once, so that the state check and the port creation work on the same record even if
    // the pointer is exchanged meanwhile.
    OrvPtpAppS *app = rtPtpAppP.load();
    if (app == nullptr || app->runState != KVT_ORV_PTP_APP_RUNNING) {
        kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 1, "%s(): ptpAppSP is NULL or not in running state", kvt_W(NAME));
        return KVT_ERROR;
    }
    const kvt_StatusE status = OrvPtpVirtualPortAdd(0, app, ORV_PTP_VPORT_MODE_EXT_TOD);
    if (status != KVT_OK)
        return status;
    /* The update walks the clock's ports: under the clock's mutex. */
    const kvt_StatusE found = kvt_PtpClockWithMutex(0, [](kvt_PtpClockS *clock) {
        // Runs after the port has been added, so that this best-master choice can already see it.
        // The lambda answers KVT_OK, hence another status comes from the lookup of the clock.
        kvt_PtpEventClockBmcaUpdate(clock, 1);
        return KVT_OK;
    });
    if (found != KVT_OK) {
        kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 1, "%s(): Cannot get VQX PTP clock struct pointer", kvt_W(NAME));
        return KVT_ERROR;
    }
    return KVT_OK;
}
