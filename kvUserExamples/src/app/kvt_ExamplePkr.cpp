/* Bring-up of the clock-recovery engine for the timing application. */
#include "kvt_ExamplePkr.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "kvt_DevInstance.h"
#include "kvt_DpllKa1Nco.h"
#include "kvt_DpllKa1Router.h"
#include "kvt_DpllKaMode.h"
#include "kvt_DpllKaTask.h"
#include "kvt_Error.h"
#include "kvt_ExamplePkrCfg.h"
#include "kvt_ExamplePkrNotify.h"
#include "kvt_ExamplePkrRouter.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_ExampleUtils.h"
#include "kvt_OsTask.h"
#include "kvt_Pkr.h"
#include "kvt_Trace.h"

// Starts and stops the clock-recovery engine and registers a device for a clock and a server for a
// stream. Each registration has two steps: a StructInit function fills the record from the
// configuration in force, the caller then sets ids and handles, and a create function hands the
// record to the engine. Reconfiguration chains these: it removes servers and device, switches the
// configuration and builds them up again. The transient functions at the end put the NCO-assist
// DPLL into holdover and later restore the mode they saved. gPkrInit keeps the latest init record
// so that it can be printed afterwards.
kvt_PkrInitS gPkrInit{};

namespace {

/* NCO-assist DPLL modes saved by the transients. */
std::atomic<uint32_t> savedNcoModeTransient{2};
// Kept apart from the word above so that the two kinds of transient do not overwrite each other's
// saved mode. Until a first save, a restore uses the initial values, 2 for the plain transient and
// 0 here.
std::atomic<uint32_t> savedNcoModeType2B{0};


// Builds a print context whose output goes through exampleDebugPrintf, and so to the current
// diagnostics stream. Only the prefix pointer is stored, so the caller's text must stay alive for
// as long as the context is used. Callers add the device and server id where the record has them.
kvt_PkrParamsPrintCtxS printCtx(const char *prefix)
{
    kvt_PkrParamsPrintCtxS ctx{};
    kvt_PkrParamsPrintCtxInit(&ctx);
    ctx.prefix = prefix;
    ctx.print = exampleDebugPrintf;
    return ctx;
}

bool debugPrintOn(void)
{
    return kvt_PkrGetDebugPrint() == 1;
}

// Both bounds are included: 4 and 10 pass, 3 and 11 do not. Only for these types does
// examplePkrEnvInit take the task periods from the configuration.
bool familyOfEngine(kvt_DeviceTypeE type)
{
    return type >= 4 && type <= 10;
}

// Converts a signed configuration value to the unsigned record field without a range check: 5
// stays 5, while -1 becomes 4294967295.
uint32_t u32(int32_t v)
{
    return static_cast<uint32_t>(v);
}

/* A qualification limit (cycles of the engine's state machines) within the
 * engine's counter range: the boundary-clock configurations set the PA
 * limit to 50 and 10000, which would keep that flag from ever falling; they
 * get the longest delay the engine counts. A negative setting is passed on
 * and refused there. */
uint32_t qualificationLimit(int32_t v)
{
    // The maximum is cast to signed so that the comparison is signed too. Compared as unsigned, a
    // negative setting would look huge and be replaced by the maximum instead of reaching the
    // engine.
    if (v > static_cast<int32_t>(KVT_PKR_SM_LIMIT_MAX)) {
        kvt_TraceLog(KVT_TRACE_MOD_PKR, 2, "examplePkr: qualification limit %d taken as %u", kvt_W(v), kvt_W(KVT_PKR_SM_LIMIT_MAX));
        return KVT_PKR_SM_LIMIT_MAX;
    }
    return u32(v);
}

// The line is passed as an argument of "%s", so a percent sign in it is printed as it is and not
// read as a format.
void banner(const char *line)
{
    static constexpr const char *STARS =
        "******************************************************************************************";
    kvt_TraceAlways("%s", kvt_W(STARS));
    kvt_TraceAlways("%s", kvt_W(line));
    kvt_TraceAlways("%s", kvt_W(STARS));
}

/* The 1 Hz tables of the configuration into the device record. */
void copy1HzTables(kvt_PkrAddDeviceS &r)
{
    // Each call fills one row of two arrays, a size and the limit or scaling that belongs to it,
    // so the paired arrays must keep the same index.
    for (uint32_t i = 0; i < KVT_PKR_1HZ_TABLE_SIZE; ++i) {
        kvt_PkrGetAdjSize1HzPSL(i, &r.adjSize1HzPSL[i], &r.PSL_1Hz[i]);
        kvt_PkrGetAdjSize1HzFCL(i, &r.adjSize1HzFCL[i], &r.FCL_1Hz[i]);
        kvt_PkrGetAdjSize1HzAdjScaling(i, &r.adjSize1HzAdjScaling[i], &r.adjScaling_1Hz[i]);
    }
}

// Takes a snapshot of the device settings: a configuration change after this call does not reach
// the record. Anything that adjusts the configuration for the device, such as the jump-time
// profiles, must therefore run first. The jump-time delays and sequence and the packet treatment
// timeout are not written here, so the values a profile put straight into the record survive.
void copyDeviceSettings(kvt_PkrAddDeviceS &r)
{
    r.devMode = u32(kvt_PkrGetDevMode());
    r.devHybridAdjMode = u32(kvt_PkrGetDevHybridAdjMode());
    r.hwDcoResolutionInPpt = u32(kvt_PkrGetHwDcoResolutionInPpt());
    r.enterPhaseLockStatusThreshold = u32(kvt_PkrGetEnterPhaseLockStatusThreshold());
    r.exitPhaseLockStatusThreshold = u32(kvt_PkrGetExitPhaseLockStatusThreshold());
    r.bWarmStart = u32(kvt_PkrGetBWarmStart());
    r.warmStartInitialFreqOffset = kvt_PkrGetWarmStartInitialFreqOffset();
    r.PKRFrequencyLockedPhaseSlopeLimit = u32(kvt_PkrGetPKRFrequencyLockedPhaseSlopeLimit());
    r.PKRFrequencyNotLockedPhaseSlopeLimit = u32(kvt_PkrGetPKRFrequencyNotLockedPhaseSlopeLimit());
    r.PKRPSLLimitedTimeoutPeriodSec = u32(kvt_PkrGetPKRPSLLimitedTimeoutPeriodSec());
    r.PKRFrequencyFastPhaseSlopeLimit = u32(kvt_PkrGetPKRFrequencyFastPhaseSlopeLimit());
    r.PKRFrequencyLockedFrequencyChangeLimit = u32(kvt_PkrGetPKRFrequencyLockedFrequencyChangeLimit());
    r.PKRFrequencyNotLockedFrequencyChangeLimit = u32(kvt_PkrGetPKRFrequencyNotLockedFrequencyChangeLimit());
    r.PKRFrequencyFastFrequencyChangeLimit = u32(kvt_PkrGetPKRFrequencyFastFrequencyChangeLimit());
    r.lockInThreshold = u32(kvt_PkrGetLockInThreshold());
    r.lockInCount = u32(kvt_PkrGetLockInCount());
    r.lockOutThreshold = u32(kvt_PkrGetLockOutThreshold());
    r.maxAdjFreqTime = u32(kvt_PkrGetMaxAdjFreqTime());
    r.adjustFreqMinPhase = u32(kvt_PkrGetAdjustFreqMinPhase());
    r.devSetting1 = u32(kvt_PkrGetDevSetting1());
    r.devSetting2 = u32(kvt_PkrGetDevSetting2());
    r.devSetting3 = u32(kvt_PkrGetDevSetting3());
    r.setTimeExecutionTime = u32(kvt_PkrGetSetTimeExecutionTime());
    r.stepTimeExecutionTime = u32(kvt_PkrGetStepTimeExecutionTime());
    r.adjustTimeExecutionTime = u32(kvt_PkrGetAdjustTimeExecutionTime());
    r.devSetting4 = u32(kvt_PkrGetDevSetting4());
    r.devSetting6 = u32(kvt_PkrGetDevSetting6());
    r.devSetting5 = u32(kvt_PkrGetDevSetting5());
    r.stepTimeResolution = u32(kvt_PkrGetStepTimeResolution());
    r.lockedPhaseOutlierThreshold = u32(kvt_PkrGetLockedPhaseOutlierThreshold());
    r.initialFrequencyOffset = kvt_PkrGetInitialFrequencyOffset();
    r.onlyAllowSteps = u32(kvt_PkrGetOnlyAllowSteps());
    r.stepTimePollingIntervalMs = u32(kvt_PkrGetStepTimePollingIntervalMs());
    r.fastLock1HzEnable = u32(kvt_PkrGetFastLock1HzEnable());
    r.fastLock1HzInterval = u32(kvt_PkrGetFastLock1HzInterval());
    r.fastLock1HzTotalPeriod = u32(kvt_PkrGetFastLock1HzTotalPeriod());
    r.fastLock1HzDelay = u32(kvt_PkrGetFastLock1HzDelay());
    r.stepTimeAdjustTimeThreshold = u32(kvt_PkrGetStepTimeAdjustTimeThreshold());
    r.stepTimeAdjustFreqThreshold = u32(kvt_PkrGetStepTimeAdjustFreqThreshold());
    r.devSetting7 = u32(kvt_PkrGetDevSetting7());
    r.adjustTimeMinThreshold = u32(kvt_PkrGetAdjustTimeMinThreshold());
    r.bUseAdjustTimeHybrid = u32(kvt_PkrGetBUseAdjustTimeHybrid());
    r.bUseAdjustTimePacket = u32(kvt_PkrGetBUseAdjustTimePacket());
    r.stepTimeDetectableThr = u32(kvt_PkrGetStepTimeDetectableThr());
    r.PkrDynamicPhaseCorrectionEnabled = u32(kvt_PkrGetPkrDynamicPhaseCorrectionEnabled());
    r.adjFreqDynamicAdjustmentEnable = u32(kvt_PkrGetAdjFreqDynamicAdjustmentEnable());
    r.PkrDynamicPhaseCorrectionThr = u32(kvt_PkrGetPkrDynamicPhaseCorrectionThr());
    r.hybridLockTimeTarget = u32(kvt_PkrGetHybridLockTimeTarget());
    r.jumpLoggingThresholdNs = u32(kvt_PkrGetJumpLoggingThresholdNs());
    r.clkStabDelayLimit = u32(kvt_PkrGetClkStabDelayLimit());
    r.pkrCguStateMachineReportingPeriodMs = u32(kvt_PkrGetPkrCguStateMachineReportingPeriodMs());
    r.pkrPkrStateMachinePeriodMs = u32(kvt_PkrGetPkrPkrStateMachinePeriodMs());
    copy1HzTables(r);
}

// The server counterpart of copyDeviceSettings, also a snapshot of the configuration at the time
// of the call. Servers that need different configurations therefore need the configuration
// switched before each fill, as the reconfiguration does for monitoring servers.
void copyServerSettings(kvt_PkrAddServerS &r)
{
    r.srvSetting1 = u32(kvt_PkrGetSrvSetting1());
    r.srvSetting2 = u32(kvt_PkrGetSrvSetting2());
    // The configuration id is stored in the record itself. examplePkrReconfigureDeviceAndServer
    // reads it back from here to re-create a monitoring server under the configuration it had.
    r.algTypeMode = kvt_PkrGetConfigId();
    r.srvSetting3 = u32(kvt_PkrGetSrvSetting3());
    r.srvSetting4 = u32(kvt_PkrGetSrvSetting4());
    r.srvSetting5 = u32(kvt_PkrGetSrvSetting5());
    r.srvSetting6 = u32(kvt_PkrGetSrvSetting6());
    r.srvSetting7 = u32(kvt_PkrGetSrvSetting7());
    r.fwdPacketRateType = kvt_PkrGetPktRate(EXAMPLE_PKR_DIR_FORWARD);
    r.revPacketRateType = kvt_PkrGetPktRate(EXAMPLE_PKR_DIR_REVERSE);
    // Any nonzero setting becomes KVT_TRUE, so the record holds one of the two boolean values.
    r.bUseRevPath = kvt_PkrGetBUseRevPath() != 0 ? KVT_TRUE : KVT_FALSE;
    r.srvDevMode = u32(kvt_PkrGetServerDevMode());
    r.srvSetting8 = u32(kvt_PkrGetSrvSetting8());
    r.srvSetting9 = u32(kvt_PkrGetSrvSetting9());
    r.srvSetting10 = u32(kvt_PkrGetSrvSetting10());
    r.srvSetting11 = kvt_PkrGetSrvSetting11();
    r.srvSetting12 = u32(kvt_PkrGetSrvSetting12());
    r.srvSetting13 = u32(kvt_PkrGetSrvSetting13());
    r.srvSetting14 = u32(kvt_PkrGetSrvSetting14());
    r.srvSetting15 = u32(kvt_PkrGetSrvSetting15());
    r.srvSetting16 = u32(kvt_PkrGetSrvSetting16()); /* a setting of the device group */
    r.srvSetting17 = u32(kvt_PkrGetSrvSetting17());
    r.srvSetting18 = u32(kvt_PkrGetSrvSetting18());
    r.srvSetting19 = u32(kvt_PkrGetSrvSetting19());
    r.srvSetting20 = u32(kvt_PkrGetSrvSetting20());
    r.srvSetting21 = u32(kvt_PkrGetSrvSetting21());
    r.srvSetting22 = u32(kvt_PkrGetSrvSetting22());
    r.fastLockBW = u32(kvt_PkrGetFastLockBW());
    r.srvSetting23 = u32(kvt_PkrGetSrvSetting23());
    r.srvSetting24 = u32(kvt_PkrGetSrvSetting24());
    r.srvSetting25 = u32(kvt_PkrGetSrvSetting25());
    r.srvSetting26 = u32(kvt_PkrGetSrvSetting26());
    r.srvSetting27 = u32(kvt_PkrGetSrvSetting27());
    r.srvSetting28 = u32(kvt_PkrGetSrvSetting28());
    // This setting and 30, 32 and 40 are state machine limits and go through the cap. The other
    // settings are passed on without one.
    r.srvSetting29 = qualificationLimit(kvt_PkrGetSrvSetting29());
    r.srvSetting30 = qualificationLimit(kvt_PkrGetSrvSetting30());
    r.srvSetting31 = u32(kvt_PkrGetSrvSetting31());
    r.srvSetting32 = qualificationLimit(kvt_PkrGetSrvSetting32());
    r.srvSetting33 = u32(kvt_PkrGetSrvSetting33());
    r.srvSetting34 = u32(kvt_PkrGetSrvSetting34());
    r.srvSetting35 = u32(kvt_PkrGetSrvSetting35());
    r.srvSetting36 = u32(kvt_PkrGetSrvSetting36());
    r.srvSetting37 = u32(kvt_PkrGetSrvSetting37());
    r.srvSetting38 = u32(kvt_PkrGetSrvSetting38());
    r.srvSetting39 = u32(kvt_PkrGetSrvSetting39());
    r.srvSetting40 = qualificationLimit(kvt_PkrGetSrvSetting40());
    r.srvSetting41 = u32(kvt_PkrGetSrvSetting41());
    r.srvSetting42 = u32(kvt_PkrGetSrvSetting42());
    r.srvSetting43 = u32(kvt_PkrGetSrvSetting43());
    r.srvSetting44 = u32(kvt_PkrGetSrvSetting44());
    r.srvSetting45 = u32(kvt_PkrGetSrvSetting45());
    r.srvSetting46 = u32(kvt_PkrGetSrvSetting46());
    r.srvSetting47 = u32(kvt_PkrGetSrvSetting47());
    r.srvSetting48 = u32(kvt_PkrGetSrvSetting48());
    r.srvSetting49 = u32(kvt_PkrGetSrvSetting49());
    r.srvSetting50 = u32(kvt_PkrGetSrvSetting50());
    r.srvSetting51 = kvt_PkrGetSrvSetting51();
    r.srvSetting52 = u32(kvt_PkrGetSrvSetting52());
}

/* Jump-time profile 0: the Ka-style sequence with its delays and floors. */
void jumpTimeProfile0(kvt_PkrAddDeviceS &r)
{
    static constexpr const char *NAME = "examplePkrClockCreateStructInit";
    const kvt_DeviceTypeE type = kvt_DeviceTypeGet();
    // Types 6, 8 and 10 get the shorter floor of 4000 ms and the shorter middle delay of 500 ms.
    // Other types get 5000 ms and 1500 ms.
    const bool fastFamily = type == 6 || type == 8 || type == 10;
    const int32_t floorMs = fastFamily ? 4000 : 5000;
    const uint32_t middleMs = fastFamily ? 500 : 1500;
    kvt_PkrSetDevSetting1(2);
    kvt_PkrSetDevSetting2(2);
    kvt_PkrSetDevSetting4(1);
    // A server setting changed while a device record is being filled: it reaches the server
    // records that are filled after this point, through copyServerSettings.
    kvt_PkrSetSrvSetting18(0);
    r.packetTreatmentDetectTimeoutSec = 0;
    const uint32_t period = u32(kvt_PkrGetPSLFCLTaskPeriodMs());
    // The delays are counted in PSL/FCL task periods, rounded down. With a period of 100 ms and a
    // middle delay of 1500 ms, A, B and C become 5, 15 and 30; with 8 ms, A is 62. A period longer
    // than the delay gives 0, and a period of 0 also gives 0 instead of a division by zero.
    r.jumpTimeDelay_A = period != 0 ? 500 / period : 0;
    r.jumpTimeDelay_B = period != 0 ? middleMs / period : 0;
    r.jumpTimeDelay_C = period != 0 ? 3000 / period : 0;
    // The execution times are only ever raised. With a floor of 5000, a configured 3000 becomes
    // 5000 and a configured 6000 stays. The new value is written to the configuration, from where
    // copyDeviceSettings takes it into the record.
    if (kvt_PkrGetSetTimeExecutionTime() < floorMs) {
        kvt_TraceAlways("%s: overwriting SetTime execution time from %d to %d ms", kvt_W(NAME),
                        kvt_W(kvt_PkrGetSetTimeExecutionTime()), kvt_W(floorMs));
        kvt_PkrSetSetTimeExecutionTime(floorMs);
    }
    if (kvt_PkrGetStepTimeExecutionTime() < floorMs) {
        kvt_TraceAlways("%s: overwriting StepTime execution time from %d to %d ms", kvt_W(NAME),
                        kvt_W(kvt_PkrGetStepTimeExecutionTime()), kvt_W(floorMs));
        kvt_PkrSetStepTimeExecutionTime(floorMs);
    }
    static constexpr int32_t SEQUENCE[] = {2, 3, 9, 15, 5, 10, 7, 11, 8};
    // Stops the build if the sequence outgrows the record's array, which the memcpy below would
    // otherwise overrun. The array is cleared before the profile runs, so the entries after the
    // ninth stay 0.
    static_assert(std::size(SEQUENCE) <= KVT_PKR_SEQUENCE_SIZE);
    memcpy(r.jumpTimeSequence, SEQUENCE, sizeof SEQUENCE);
}

// The shorter profile: four steps, the rest of the cleared array staying 0. It leaves the delays
// and execution times alone. Like profile 0 it must run before copyDeviceSettings, which picks up
// the two device settings changed here.
void jumpTimeProfile1(kvt_PkrAddDeviceS &r)
{
    kvt_PkrSetDevSetting1(1);
    kvt_PkrSetDevSetting2(1);
    static constexpr int32_t SEQUENCE[] = {15, 16, 1, 8};
    memcpy(r.jumpTimeSequence, SEQUENCE, sizeof SEQUENCE);
}

exampleAppClockS *targetClock(void)
{
    // TARGET_DPLL is index 1, so the array needs at least two clocks; with a count of 1 the result
    // is null. Callers have to check for null before using the clock.
    if (gExampleApp.clock == nullptr || gExampleApp.clockCount <= TARGET_DPLL)
        return nullptr;
    return &gExampleApp.clock[TARGET_DPLL];
}

} // namespace

// Lets other code see which mode a restore would write. 0 selects the mode of the plain transient,
// any other value that of the type 2B transient.
uint32_t examplePkrSavedNcoAssistModeGet(uint32_t which)
{
    return which == 0 ? savedNcoModeTransient.load() : savedNcoModeType2B.load();
}

/* ---- Environment ------------------------------------------------------------------------ */

kvt_StatusE examplePkrEnvInit(void)
{
    // The record is global and may hold values from an earlier start, so it is cleared before the
    // engine puts in its defaults.
    gPkrInit = kvt_PkrInitS{};
    kvt_StatusE status = kvt_PkrInitStructInit(&gPkrInit);
    if (status != KVT_OK) {
        kvt_TraceAlways("kvt_PkrInitStructInit() failed with status = %lu", kvt_W(status));
        return status;
    }
    // Must come before the getters below, which read the configuration this call leaves behind.
    status = kvt_ExampleResetPkrGlobalCfg();
    if (status != KVT_OK)
        return status;
    // For device types outside 4 to 10 the fields in this block keep what kvt_PkrInitStructInit
    // gave them. Only initSetting2, after the block, is taken from the configuration for every
    // type.
    if (familyOfEngine(kvt_DeviceTypeGet())) {
        const int32_t base = kvt_PkrGetPkrTaskBasePeriodMs();
        const int32_t pslFcl = kvt_PkrGetPSLFCLTaskPeriodMs();
        /* A PSL/FCL period of 0 is the engine's to refuse; nothing divides by it here. */
        if (pslFcl != 0 && base % pslFcl != 0) {
            kvt_TraceAlways("examplePkrAddCustomPkrInitParams: Warning, PKR task perid = %d ms is not a multiple of "
                            "the PSLFCL task period = %d ms.",
                            kvt_W(base), kvt_W(pslFcl));
            kvt_TraceAlways("examplePkrAddCustomPkrInitParams: kvt_PkrGetPkrTaskBasePeriodMs() value will be "
                            "modified internally to obtain a compatible period.");
        }
        gPkrInit.taskBasePeriodMs = u32(base);
        gPkrInit.pslFclTaskPeriodMs = u32(pslFcl);
        gPkrInit.algGroup = u32(kvt_PkrGetAlgGroup());
        gPkrInit.initSetting1 = u32(kvt_PkrGetInitSetting1());
        gPkrInit.initSetting3 = u32(kvt_PkrGetInitSetting3());
    }
    gPkrInit.initSetting2 = kvt_PkrGetInitSetting2();
    if (debugPrintOn()) {
        const kvt_PkrParamsPrintCtxS ctx = printCtx("examplePkrEnvInit->");
        kvt_PkrInitParamsPrint(&gPkrInit, &ctx);
    }
    status = kvt_PkrInit(&gPkrInit);
    if (status != KVT_OK)
        kvt_TraceAlways("kvt_PkrInit() failed with status = %lu", kvt_W(status));
    return status;
}

// Deletes the engine through a delete record. If the record cannot be prepared, the engine is not
// touched and that status is returned. gPkrInit is not cleared, so examplePkrEnvDebugPrint still
// shows the last start.
kvt_StatusE examplePkrEnvClose(void)
{
    kvt_PkrDeleteS record{};
    kvt_StatusE status = kvt_PkrDeleteStructInit(&record);
    if (status != KVT_OK) {
        kvt_TraceAlways("examplePkrStop: Call to kvt_PkrDeleteStructInit() failure=%d", kvt_W(status));
        return status;
    }
    status = kvt_PkrDelete(&record);
    if (status != KVT_OK)
        kvt_TraceAlways("examplePkrStop: Call to kvt_PkrDelete() failure=%d", kvt_W(status));
    return status;
}

kvt_StatusE examplePkrEnvDebugPrint(void)
{
    const kvt_PkrParamsPrintCtxS ctx = printCtx("gPkrInit.");
    return kvt_PkrInitParamsPrint(&gPkrInit, &ctx);
}

// Hands the algorithm group and task period of the current configuration to the running engine.
// The new configuration must therefore be set first, otherwise the old group is passed again. If
// the engine is not running, nothing is switched and KVT_NOT_ALLOWED is returned.
kvt_StatusE examplePkrColdSwitchGroup(void)
{
    uint32_t group = u32(kvt_PkrGetAlgGroup());
    uint32_t period = u32(kvt_PkrGetPkrTaskBasePeriodMs());
    if (kvt_PkrIsPkrRunning() == KVT_TRUE)
        return kvt_PkrColdSwitchGroup(&group, &period);
    kvt_TraceAlways("examplePkrColdSwitchGroup: kvt_PkrIsPkrRunning failed: PKR is not running with status = %d",
                    kvt_W(KVT_NOT_ALLOWED));
    return KVT_NOT_ALLOWED;
}

/* ---- Device -------------------------------------------------------------------------------- */

kvt_StatusE examplePkrClockCreateStructInit(exampleAppClockS *pClock)
{
    KVT_CHECK_POINTER(pClock);
    kvt_PkrAddDeviceS &r = pClock->pkr;
    r = kvt_PkrAddDeviceS{};
    kvt_StatusE status = kvt_PkrAddDeviceStructInit(pClock->cguId, &r);
    if (status != KVT_OK) {
        kvt_TraceAlways("examplePkrClockCreateStructInit: kvt_PkrAddDeviceStructInit() failed with status = %lu",
                        kvt_W(status));
        return status;
    }
    // Leaves zeros after the end of a short sequence. A profile other than 0 and 1 keeps the whole
    // sequence at zero and changes no setting.
    memset(r.jumpTimeSequence, 0, sizeof r.jumpTimeSequence);
    const int32_t profile = kvt_PkrGetJumpTimeProfile();
    if (profile == 1)
        jumpTimeProfile1(r);
    else if (profile == 0)
        jumpTimeProfile0(r);
    // After the profile on purpose: the profile may have changed device settings and raised
    // execution times in the configuration, and the record has to carry those values.
    copyDeviceSettings(r);
    r.cguNotify = examplePkrCguNotify;
    r.elecNotify = examplePkrElecNotify;
    r.serverNotify = examplePkrServerNotify;
    r.oneHzNotify = examplePkrOneHzNotify;
    const kvt_DeviceTypeE type = kvt_DeviceTypeGet();
    // Replaces the value from the engine's defaults, for Ka devices only. copyDeviceSettings does
    // not write this field.
    if (type == KVT_DEVICE_TYPE_KA)
        r.stepTimeMaxTimePerAdjustment = 999999999;
    r.driverMsgRouter = nullptr;
    r.useDriverMsgRouter = KVT_TRUE;
    r.userMsgRouter = UserMsgRouter;
    r.useUserMsgRouter = KVT_TRUE;
    // The driver router follows the device type: Ka and custom devices each have their own, and
    // other types keep the null set above. The user router is the same for every type.
    if (type == KVT_DEVICE_TYPE_KA)
        r.driverMsgRouter = kvt_DpllKa1MsgRouter;
    else if (type == KVT_DEVICE_TYPE_CUSTOM)
        r.driverMsgRouter = kvt_DpllCustomMsgRouter;
    return KVT_OK;
}

// Registers the record filled by examplePkrClockCreateStructInit. Before that it raises two step
// thresholds that lie below the step resolution, so the record in the clock may differ from the
// configuration afterwards. The engine's status is returned unchanged.
kvt_StatusE examplePkrClockCreate(exampleAppClockS *pClock)
{
    KVT_CHECK_POINTER(pClock);
    kvt_PkrAddDeviceS &r = pClock->pkr;
    // Prints a reminder for whoever sets the resolution. It computes nothing, and the resolution
    // stays as configured.
    if (kvt_DeviceTypeGet() == KVT_DEVICE_TYPE_KA && r.pllId == TARGET_DPLL) {
        kvt_TraceAlways("examplePkrClockCreate: StepTimeResolution must be LCM of user limit, device limit, and "
                        "output clock period.");
        kvt_TraceAlways("examplePkrClockCreate: See examplePkrRecalculateStepTimeResolution for specific calculations.");
    }
    // A threshold must not be smaller than the smallest step. With a resolution of 1000 and a
    // threshold of 500 the threshold becomes 1000; a threshold of 2000 stays.
    if (r.stepTimeAdjustTimeThreshold < r.stepTimeResolution) {
        r.stepTimeAdjustTimeThreshold = r.stepTimeResolution;
        banner("Warning: stepTimeAdjustTimeThreshold forced to match stepTimeResolution from configuration");
    }
    if (r.stepTimeAdjustFreqThreshold < r.stepTimeResolution) {
        r.stepTimeAdjustFreqThreshold = r.stepTimeResolution;
        banner("Warning: stepTimeAdjustFreqThreshold forced to match stepTimeResolution from configuration");
    }
    // Printed after the corrections, so the output shows the values the engine receives.
    if (debugPrintOn())
        examplePkrClockDebugPrint(pClock, "examplePkrClockCreate->");
    const kvt_StatusE status = kvt_PkrAddDevice(pClock->cguId, &r);
    if (status != KVT_OK)
        kvt_TraceAlways("kvt_PkrAddDevice() failed with status = %lu", kvt_W(status));
    else
        kvt_TraceAlways("examplePkrClockCreate: PKR Device=%p added", kvt_W(pClock->cguId));
    return status;
}

// Takes the device out of the engine and leaves the clock's own record and cguId as they are. The
// reconfiguration relies on this when it adds the same device again. It removes the servers of the
// device before it calls this.
kvt_StatusE examplePkrClockRemove(exampleAppClockS *pClock)
{
    if (pClock == nullptr || pClock->cguId == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    kvt_PkrRemoveDeviceS record{};
    kvt_StatusE status = kvt_PkrRemoveDeviceStructInit(pClock->cguId, &record);
    if (status != KVT_OK) {
        kvt_TraceAlways("examplePkrClockRemove: Call to kvt_PkrRemoveDeviceStructInit() failure=%d", kvt_W(status));
        return status;
    }
    status = kvt_PkrRemoveDevice(pClock->cguId, &record);
    if (status == KVT_OK)
        kvt_TraceAlways("examplePkrClockRemove: Success for kvt_PkrRemoveDevice() device=%p", kvt_W(pClock->cguId));
    else
        kvt_TraceAlways("examplePkrClockRemove: Call to kvt_PkrRemoveDevice() failure=%d", kvt_W(status));
    return status;
}

/* ---- Server ---------------------------------------------------------------------------------- */

kvt_StatusE examplePkrStreamCreateStructInit(exampleAppStreamS *pStream)
{
    KVT_CHECK_POINTER(pStream);
    pStream->cguId = nullptr;
    pStream->pkr = kvt_PkrAddServerS{};
    kvt_StatusE status = kvt_PkrAddServerStructInit(&pStream->pkr);
    if (status != KVT_OK)
        return status;
    uint32_t cfgDefault = 0;
    status = kvt_PkrGetServerCfgDefault(0, &cfgDefault);
    if (status != KVT_OK)
        return status;
    copyServerSettings(pStream->pkr);
    pStream->pkr.srvCfgDefault = cfgDefault;
    /* For the records filled after this one. */
    kvt_PkrSetBUseRevPath(static_cast<int32_t>(examplePtpExclusiveFlag1Get()));
    return KVT_OK;
}

// Registers the server in this order: custom parameters into the record, optional print, add to
// the engine, 1 Hz setup. The custom parameters come after the configuration values and so can
// override them, and the print shows the final record.
kvt_StatusE examplePkrStreamCreate(exampleAppStreamS *pStream)
{
    if (pStream == nullptr || pStream->cguId == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    kvt_PkrAddServerS &r = pStream->pkr;
    kvt_StatusE status = examplePkrAddServerCustomParamsGet(&r);
    if (status != KVT_OK)
        return status;
    if (debugPrintOn())
        examplePkrStreamDebugPrint(pStream, "examplePkrStreamCreate->");
    status = kvt_PkrAddServer(pStream->cguId, &r);
    if (status != KVT_OK) {
        kvt_TraceAlways("kvt_PkrAddServer(%p, %p) failed with status = %lu", kvt_W(pStream->cguId), kvt_W(&r),
                        kvt_W(status));
        // A failed add may leave parts of the server behind, so a removal by the same id follows.
        // Its result is ignored, because the caller needs the status of the add that failed.
        kvt_PkrRemoveServerS remove{};
        kvt_PkrRemoveServerStructInit(&remove);
        remove.serverId = r.serverId;
        (void)kvt_PkrRemoveServer(pStream->cguId, &remove);
        kvt_TraceAlways("******** examplePtpEventStreamCreate: kvt_PkrAddServer() failed with status = %lu; "
                        "Removed the remains",
                        kvt_W(status));
        return status;
    }
    kvt_TraceAlways("PKR STREAM created. handle=%lu on %p", kvt_W(r.serverId), kvt_W(pStream->cguId));
    // Needs the server to exist, so it comes after the add. A failure here is returned to the
    // caller while the server stays registered.
    status = examplePkrServer1HzInit(pStream->cguId, r.serverId);
    if (status != KVT_OK)
        kvt_TraceAlways("examplePkrStreamCreate, error config 1Hz, status %d", kvt_W(status));
    return status;
}

// Removes the server by the id in the stream's record. The record and cguId are left in place: the
// reconfiguration still compares the id after this call and uses cguId to tell which slots were in
// use.
kvt_StatusE examplePkrStreamRemove(exampleAppStreamS *pStream)
{
    if (pStream == nullptr || pStream->cguId == nullptr) {
        kvt_TraceAlways("examplePkrStreamRemove: Invalid pStream=%p or pStream->cguId=%p pointer, failure=%d",
                        kvt_W(pStream), kvt_W(pStream != nullptr ? pStream->cguId : nullptr),
                        kvt_W(KVT_INVALID_POINTER));
        return KVT_INVALID_POINTER;
    }
    kvt_PkrRemoveServerS record{};
    kvt_StatusE status = kvt_PkrRemoveServerStructInit(&record);
    if (status != KVT_OK) {
        kvt_TraceAlways("examplePkrStreamRemove: Call to kvt_PkrRemoveServerStructInit() failure=%d", kvt_W(status));
        return status;
    }
    record.serverId = pStream->pkr.serverId;
    status = kvt_PkrRemoveServer(pStream->cguId, &record);
    if (status != KVT_OK)
        kvt_TraceAlways("examplePkrStreamRemove: Call to kvt_PkrRemoveServer() of serverId=%d failure=%d",
                        kvt_W(record.serverId), kvt_W(status));
    return status;
}

kvt_StatusE examplePkrClockDebugPrint(const exampleAppClockS *pClock, const char *prefix)
{
    KVT_CHECK_POINTER(pClock);
    char text[EXAMPLE_PKR_PRINT_PREFIX_SIZE];
    // A null prefix counts as empty, and snprintf cuts a prefix that is too long for the buffer.
    // The buffer is local, which is enough because the context is used only until this function
    // returns.
    snprintf(text, sizeof text, "%sdevice.", prefix != nullptr ? prefix : "");
    kvt_PkrParamsPrintCtxS ctx = printCtx(text);
    ctx.device = pClock->cguId;
    return kvt_PkrAddDeviceParamsPrint(&pClock->pkr, &ctx);
}

kvt_StatusE examplePkrStreamDebugPrint(const exampleAppStreamS *pStream, const char *prefix)
{
    KVT_CHECK_POINTER(pStream);
    char text[EXAMPLE_PKR_PRINT_PREFIX_SIZE];
    snprintf(text, sizeof text, "%sserver.", prefix != nullptr ? prefix : "");
    kvt_PkrParamsPrintCtxS ctx = printCtx(text);
    ctx.device = pStream->cguId;
    ctx.serverId = pStream->pkr.serverId;
    return kvt_PkrAddServerParamsPrint(&pStream->pkr, &ctx);
}

/* ---- Reconfiguration ---------------------------------------------------------------------------- */

namespace {

constexpr const char *RECONF = "examplePkrReconfigureDeviceAndServer";

// What has to outlive the re-creation of a server. examplePkrStreamCreateStructInit clears the
// stream's record, so its id and configuration id are copied here first.
struct SavedServerS {
    uint32_t serverId;
    int32_t configId;
};

/* StructInit, device, id, create of one slot under the configuration in force. */
kvt_StatusE recreateServer(exampleAppStreamS &stream, kvt_ParamsS *device, uint32_t serverId, uint32_t slot,
                           bool active)
{
    // Comes first because it clears cguId and the record. Setting the device or the server id
    // before it would lose them.
    kvt_StatusE status = examplePkrStreamCreateStructInit(&stream);
    if (status != KVT_OK) {
        kvt_TraceAlways("%s: Call to examplePkrStreamCreateStructInit(activeStreamSlot=%u) cguId=%p failed status=%u",
                        kvt_W(RECONF), kvt_W(slot), kvt_W(device), kvt_W(status));
        return status;
    }
    stream.cguId = device;
    stream.pkr.serverId = static_cast<uint16_t>(serverId);
    status = examplePkrStreamCreate(&stream);
    // The active flag only picks the wording of the trace; both kinds of server are created in the
    // same way.
    if (status != KVT_OK)
        kvt_TraceAlways(active ? "%s: Call to ACTIVE examplePkrStreamCreate(activeStreamSlot=%u) cguId=%p failed status=%u"
                               : "%s: Call to MONITORING examplePkrStreamCreate(count=%u) cguId=%p failed status=%u",
                        kvt_W(RECONF), kvt_W(slot), kvt_W(device), kvt_W(status));
    return status;
}

} // namespace

// Moves the target device and its servers to a new configuration. Order: save and remove servers,
// remove the device, set the configuration, switch the engine's group, create the device, create
// the active server, then the others. With slots 0, 1 and 2 and slot 1 active, slot 1 is built
// first under newConfigId, then 0 and 2 under their own saved ids. A step that fails after the
// removals returns without putting back what was removed.
kvt_StatusE examplePkrReconfigureDeviceAndServer(int32_t newConfigId, kvt_BooleanE recreateOthers)
{
    if (kvt_PkrIsPkrRunning() != KVT_TRUE) {
        kvt_TraceAlways("%s: PKR is not initialized status=%u", kvt_W(RECONF), kvt_W(KVT_NOT_RUNNING));
        return KVT_NOT_RUNNING;
    }
    exampleAppClockS *clock = targetClock();
    if (clock == nullptr || clock->cguId == nullptr)
        return KVT_NOT_INITIALISED;
    const uint32_t streamCount = gExampleApp.stream != nullptr ? gExampleApp.streamCount : 0;

    uint16_t activeId = KVT_PKR_NO_SERVER;
    kvt_StatusE status = kvt_PkrGetDeviceCurrActiveRef(clock->cguId, &activeId);
    if (status != KVT_OK) {
        kvt_TraceAlways("%s: Call to kvt_PkrGetDeviceCurrActiveRef() with %p failed=%d", kvt_W(RECONF),
                        kvt_W(clock->cguId), kvt_W(status));
        // With streams present a failed query does not end the call: if activeId still holds "no
        // server", no slot is treated as active. Without streams the status is returned.
        if (streamCount == 0)
            return status;
    }

    /* One saved entry per stream slot, allocated before anything is removed. */
    std::unique_ptr<SavedServerS[]> saved;
    if (streamCount != 0) {
        saved.reset(new (std::nothrow) SavedServerS[streamCount]());
        if (!saved)
            return KVT_NO_MEMORY;
    }
    // Means that no active slot was found. It can never be below streamCount, so the check before
    // the active server is created fails and that step is left out.
    uint32_t activeSlot = UINT32_MAX;
    status = KVT_OK;
    for (uint32_t slot = 0; slot < streamCount; ++slot) {
        exampleAppStreamS &stream = gExampleApp.stream[slot];
        // A null cguId marks a slot that has no server. It is skipped here and again when the
        // servers are re-created, so its zeroed saved entry is never used.
        if (stream.cguId == nullptr)
            continue;
        // Saved before the removal and long before the record is cleared. The array is indexed by
        // slot, so unused slots leave gaps instead of shifting the others.
        saved[slot] = {stream.pkr.serverId, stream.pkr.algTypeMode};
        status = examplePkrStreamRemove(&stream);
        if (stream.pkr.serverId == activeId)
            activeSlot = slot;
        if (status != KVT_OK)
            kvt_TraceAlways("%s: Failed removing PKR Stream=%d status=%u", kvt_W(RECONF), kvt_W(slot), kvt_W(status));
    }
    if (status != KVT_OK)
        return status;

    /* The device is created again under the new configuration; its DPLL
     * role stays what the clock's start wrote. */
    const uint32_t pllId = clock->pkr.pllId;
    status = examplePkrClockRemove(clock);
    if (status != KVT_OK) {
        kvt_TraceAlways("%s: Failed removing PKR Clock=%d status=%u", kvt_W(RECONF), kvt_W(TARGET_DPLL), kvt_W(status));
        return status;
    }
    status = examplePkrSetConfigParameters(newConfigId);
    if (status != KVT_OK) {
        kvt_TraceAlways("%s: Call to examplePkrSetConfigParameters() failed with status=%u", kvt_W(RECONF),
                        kvt_W(status));
        return status;
    }
    // Runs after the new configuration is set, because it reads group and period from there, and
    // before the device is created, so the device joins the new group.
    status = examplePkrColdSwitchGroup();
    if (status != KVT_OK) {
        kvt_TraceAlways("%s: Call to examplePkrColdSwitchGroup() failed with status=%u", kvt_W(RECONF), kvt_W(status));
        return status;
    }
    status = examplePkrClockCreateStructInit(clock);
    if (status != KVT_OK) {
        kvt_TraceAlways("%s: Call to examplePkrClockCreateStructInit() failed with status=%u", kvt_W(RECONF),
                        kvt_W(status));
        return status;
    }
    // examplePkrClockCreateStructInit has just replaced the whole record, so the saved DPLL index
    // is written back before the device is added.
    clock->pkr.pllId = pllId;
    status = examplePkrClockCreate(clock);
    if (status != KVT_OK) {
        kvt_TraceAlways("%s: Call to examplePkrClockCreate() failed with status=%u", kvt_W(RECONF), kvt_W(status));
        return status;
    }
    clock->slave = 1;
    if (streamCount == 0)
        return KVT_OK;

    /* The active server first, under the new configuration: a monitoring
     * server re-created before it would leave its own id in force. */
    bool failed = false;
    if (activeSlot < streamCount) {
        status = recreateServer(gExampleApp.stream[activeSlot], clock->cguId, saved[activeSlot].serverId, activeSlot,
                                true);
        failed = status != KVT_OK;
    }
    for (uint32_t slot = 0; slot < streamCount; ++slot) {
        exampleAppStreamS &stream = gExampleApp.stream[slot];
        // Skips unused slots and the active one if it was rebuilt. If the active server failed,
        // its slot is not skipped, so it is listed with the others in the trace below.
        if (stream.cguId == nullptr || (slot == activeSlot && !failed))
            continue;
        // After the first failure no more servers are created; the remaining slots are only
        // traced. The same happens to every monitoring slot when recreateOthers is not KVT_TRUE:
        // these servers stay removed and creating them is left to the host.
        if (!failed && recreateOthers == KVT_TRUE) {
            // Each monitoring server goes back to the configuration it had before, not to
            // newConfigId. The switch has to come before recreateServer, which fills the record
            // from the configuration in force.
            status = examplePkrSetConfigParameters(saved[slot].configId);
            if (status != KVT_OK) {
                kvt_TraceAlways("%s: Call to examplePkrSetConfigParameters() failed with status=%u", kvt_W(RECONF),
                                kvt_W(status));
            } else {
                status = recreateServer(stream, clock->cguId, saved[slot].serverId, slot, false);
                if (status == KVT_OK)
                    kvt_TraceAlways("%s: Recreate monitoring examplePkrStreamCreate(%u) for serverId=%u cid=%u",
                                    kvt_W(RECONF), kvt_W(slot), kvt_W(saved[slot].serverId),
                                    kvt_W(saved[slot].configId));
            }
            failed = status != KVT_OK;
        } else {
            kvt_TraceAlways("%s: Other (monitoring) server=%d must be re-created and have compatible GroupType with "
                            "newACI=%u",
                            kvt_W(RECONF), kvt_W(slot), kvt_W(newConfigId));
        }
    }
    return status;
}

/* ---- Hybrid transients ---------------------------------------------------------------------------- */

namespace {

// Reports the missing device and gives back the status, so that callers can do both in one return
// statement.
kvt_StatusE reportNoDevice(void)
{
    KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: hwParams");
    return KVT_INVALID_POINTER;
}

bool kaDevice(void)
{
    return kvt_DeviceTypeGet() == KVT_DEVICE_TYPE_KA;
}

} // namespace

// Starts or ends a hybrid transient. The engine is told first, then on Ka devices the DPLLs are
// changed, and the new status is recorded last. If a step in between returns early, the status
// call at the end is not made. On other devices only the two engine calls take place.
kvt_StatusE examplePkrHandleHybridTransient(kvt_ParamsS *hwParams, uint32_t operation)
{
    static constexpr const char *NAME = "examplePkrHandleHybridTransient";
    if (hwParams == nullptr)
        return reportNoDevice();
    if (operation > KVT_PKR_HYBRID_TRANSIENT_OTHER)
        return KVT_PARAMETER_INVALID;
    /* Refused before the engine is told of it. */
    if (operation == KVT_PKR_HYBRID_TRANSIENT_OTHER) {
        kvt_TraceAlways("%s: unsupported hybrid transient setting", kvt_W(NAME));
        return KVT_PARAMETER_INVALID;
    }
    uint32_t current = 0;
    // If the status cannot be read, the operation goes ahead anyway and is traced as forced. If it
    // can be read, asking for the state already in force is refused, which also keeps a second
    // start from saving holdover as the mode to restore.
    if (kvt_PkrGetHybridTransientStatus(hwParams, &current) != KVT_OK) {
        current = operation == KVT_PKR_HYBRID_TRANSIENT_END ? 1 : 0;
        kvt_TraceAlways("%s: forcing transient operation: %d.", kvt_W(NAME), kvt_W(operation));
    } else if (current == operation) {
        kvt_TraceAlways("%s: cannot move to the same transient type.", kvt_W(NAME));
        return KVT_PARAMETER_INVALID;
    }
    kvt_StatusE status = kvt_PkrSetHybridTransient(hwParams, operation);
    if (status != KVT_OK)
        return status;
    if (kaDevice()) {
        kvt_ParamsS *nco = nullptr;
        if (operation == KVT_PKR_HYBRID_TRANSIENT_START) {
            (void)kvt_DpllKaBandwidthSet(hwParams, 3);
            status = kvt_DpllKaGetNCOAssistParamsSAssociation(hwParams, &nco);
            if (status != KVT_OK)
                return status;
            kvt_DpllKaModeE mode = 0;
            // Mitigation and holdover are tried only if the present mode can be read, because
            // without it there would be nothing to restore. The out-of-lock action below runs in
            // either case.
            if (kvt_DpllKaModeGet(nco, &mode) == KVT_OK) {
                (void)kvt_DpllKaMitigationEnabledSet(hwParams, 1);
                // The old mode is saved only once holdover has been set. After a failed switch the
                // earlier saved value stays.
                if (kvt_DpllKaModeSet(nco, KVT_DPLL_MODE_HOLDOVER) == KVT_OK)
                    savedNcoModeTransient.store(mode);
            }
            status = kvt_DpllKaBCHybridActionOutOfLock(hwParams);
            if (status != KVT_OK)
                return status;
        } else {
            status = kvt_DpllKaGetNCOAssistParamsSAssociation(hwParams, &nco);
            if (status != KVT_OK)
                return status;
            // Puts back the mode saved at the start. Mitigation is turned off even if this fails,
            // which is why the status is checked only after that call.
            status = kvt_DpllKaModeSet(nco, savedNcoModeTransient.load());
            (void)kvt_DpllKaMitigationEnabledSet(hwParams, 0);
            if (status != KVT_OK)
                return status;
        }
    }
    return kvt_PkrSetHybridTransientStatus(hwParams, operation);
}

// Mode 1 saves the NCO-assist DPLL's mode and puts it in holdover, mode 0 restores it. Calls
// should alternate: a second 1 in a row would save holdover itself as the mode to restore. Other
// modes and devices that are not Ka return KVT_OK with nothing done, so callers need not check the
// device type.
kvt_StatusE examplePkrNcoAssistModeSwitch(kvt_ParamsS *hwParams, uint32_t mode)
{
    if (hwParams == nullptr)
        return reportNoDevice();
    if (!kaDevice() || mode > 1)
        return KVT_OK;
    kvt_ParamsS *nco = nullptr;
    kvt_StatusE status = kvt_DpllKaGetNCOAssistParamsSAssociation(hwParams, &nco);
    if (status != KVT_OK)
        return status;
    if (mode == 1) {
        kvt_DpllKaModeE old = 0;
        status = kvt_DpllKaModeGet(nco, &old);
        if (status != KVT_OK)
            return status;
        status = kvt_DpllKaModeSet(nco, KVT_DPLL_MODE_HOLDOVER);
        // Saved only after the switch worked, so a failed attempt does not replace the mode from
        // an earlier one.
        if (status == KVT_OK)
            savedNcoModeType2B.store(old);
        return status;
    }
    return kvt_DpllKaModeSet(nco, savedNcoModeType2B.load());
}

// The type 2B variant: instead of telling the engine of a transient, it switches the NCO-assist
// DPLL and the mode of the active server. Type 1 enters the transient and 0 leaves it. Repeating
// the current type is refused, which keeps the saves and restores in examplePkrNcoAssistModeSwitch
// paired.
kvt_StatusE examplePkrHandleHybridTransientType2B(kvt_ParamsS *hwParams, uint32_t transientType)
{
    static constexpr const char *NAME = "examplePkrHandleHybridTransientType2B";
    if (hwParams == nullptr)
        return reportNoDevice();
    uint32_t current = 0;
    if (kvt_PkrGetHybridTransientStatus(hwParams, &current) == KVT_OK && current == transientType) {
        kvt_TraceAlways("%s: cannot move to the same transient type.", kvt_W(NAME));
        return KVT_PARAMETER_INVALID;
    }
    if (transientType > 1) {
        kvt_TraceAlways("%s: only transient type inactive and quick supported", kvt_W(NAME));
        return KVT_PARAMETER_INVALID;
    }
    uint16_t active = KVT_PKR_NO_SERVER;
    kvt_StatusE status = kvt_PkrGetDeviceCurrActiveRef(hwParams, &active);
    if (status != KVT_OK)
        return status;
    // Collects the status of both steps by OR. The second step runs even if the first fails, and a
    // nonzero result means that at least one of them failed.
    uint32_t combined = 0;
    if (transientType == 1) {
        combined |= examplePkrNcoAssistModeSwitch(hwParams, 1);
        combined |= examplePkrModeSwitching(hwParams, active, 8);
    } else {
        combined |= examplePkrNcoAssistModeSwitch(hwParams, 0);
        // On the way out the NCO-assist DPLL gets its old mode back first and then has time to
        // settle before the server's mode is switched. The delay blocks the calling task.
        osTaskDelay(static_cast<int>(EXAMPLE_PKR_TRANSIENT_2B_SETTLE_MS));
        combined |= examplePkrModeSwitching(hwParams, active, 9);
    }
    // The new status is recorded only if both steps succeeded. After a failure this function has
    // not recorded it, so the same type can be requested again.
    if (combined != 0)
        return static_cast<kvt_StatusE>(combined);
    return kvt_PkrSetHybridTransientStatus(hwParams, transientType);
}

// Does no more than check the device pointer. The second argument has no name because it is not
// used.
kvt_StatusE examplePkrHybridTransientHook(kvt_ParamsS *hwParams, uint32_t)
{
    if (hwParams == nullptr)
        return reportNoDevice();
    return KVT_OK;
}
