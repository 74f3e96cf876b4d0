/* Operations of the application around the clock-recovery engine. */
#include "kvt_ExampleUtils.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "kvt_Error.h"
#include "kvt_ExampleMain.h"
#include "kvt_ExamplePkrCfg.h"
#include "kvt_OsTimer.h"
#include "kvt_Pkr.h"
#include "kvt_Trace.h"

namespace {

constexpr const char *NO_DEVICE = "Invalid pointer: hwParams";

// Reports the missing device and hands back the matching code, so a caller can refuse in a single
// return statement.
kvt_StatusE reportNoDevice(void)
{
    KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, NO_DEVICE);
    return KVT_INVALID_POINTER;
}

// Turns a mode number into text for the traces. The number is the index into WORDS (0 packet, 1
// hybrid, 2 electrical), so the table has to keep the order of the mode values; the bound keeps
// larger numbers out of the array.
const char *modeWord(uint32_t mode)
{
    static constexpr const char *WORDS[] = {"PACKET", "HYBRID", "ELECTRIC"};
    return mode < 3 ? WORDS[mode] : "UNKNOWN)";
}

} // namespace

/* ---- 1 Hz alignment ------------------------------------------------------------------ */

kvt_StatusE exampleConfigure1Hz(kvt_ParamsS *device, uint32_t enable, uint16_t serverId, uint32_t realignmentType,
                                uint32_t realignmentInterval, uint32_t forward, int32_t pktRate, uint32_t last)
{
    // Shared by the two successful ways out, so the trace line also appears when the reverse path
    // is skipped and nothing was configured.
    auto logDone = [&] {
        kvt_TraceLog(KVT_TRACE_MOD_LOG, 2, "exampleConfigure1Hz: serverId=%d (RT %d, RI %d, FW %d, PR %d, SM %d)",
                     kvt_W(serverId), kvt_W(realignmentType), kvt_W(realignmentInterval), kvt_W(forward),
                     kvt_W(pktRate), kvt_W(last));
    };
    // A reverse request while the reverse path is unused counts as done. This test comes before
    // the device check, so such a call returns KVT_OK even with a null device.
    if (forward == 0 && kvt_PkrGetBUseRevPath() == 0) {
        logDone();
        return KVT_OK;
    }
    if (device == nullptr)
        return reportNoDevice();

    // The record is read from the engine first and then changed in place, so fields not assigned
    // below go back with the values the engine supplied. Without the read they would go back as
    // zeros.
    kvt_Pkr1HzConfigS config{};
    kvt_StatusE status = kvt_PkrGetServer1HzConfigData(device, serverId, forward, &config);
    if (status != KVT_OK) {
        kvt_TraceAlways("kvt_PkrGetServer1HzConfigData device %p serverId %d fwd %d failure=%d", kvt_W(device),
                        kvt_W(serverId), kvt_W(forward), kvt_W(status));
    } else {
        // The record holds the inverse of the argument: enable 0 stores 1, and any other value
        // stores 0.
        config.disabled = enable == 0 ? 1 : 0;
        config.realignmentType = realignmentType;
        config.realignmentInterval = realignmentInterval;
        // The interval times the packet rate, in 32-bit unsigned arithmetic: an interval of 60 and
        // a rate of 64 give 3840. The cast means that a negative rate would become a very large
        // factor.
        config.params[2] = realignmentInterval * static_cast<uint32_t>(pktRate);
        config.params[5] = last;
        // An interval above 30 is reduced by 30, any other gives 10: 60 gives 30, 31 gives 1, 30
        // gives 10. The test also keeps the unsigned subtraction from wrapping below zero.
        config.params[12] = realignmentInterval > 30 ? realignmentInterval - 30 : 10;
        // Called after the assignments above and before the record goes to the engine, so whatever
        // it writes there replaces those values. If it fails, the engine is not called with the
        // record.
        status = examplePkrCustom1HzParamsGet(forward, &config);
        if (status == KVT_OK) {
            status = kvt_PkrConfigServer1Hz(device, serverId, forward, &config);
            if (status == KVT_OK) {
                logDone();
                return KVT_OK;
            }
            kvt_TraceAlways("exampleConfigure1Hz failed kvt_PkrConfigServer1Hz=%d", kvt_W(status));
        }
    }
    // A failed read, a refused customisation and a failed configuration all meet here. The
    // customisation step has no trace of its own, so this line is the only sign of its failure.
    kvt_TraceAlways("exampleConfigure1Hz: Failed=%d (bFwd: %u)", kvt_W(status), kvt_W(forward));
    return status;
}

namespace {

/* Both paths of a server from the configuration in force. */
kvt_StatusE configure1HzFromConfig(kvt_ParamsS *device, uint16_t serverId)
{
    // The values are read anew on each call. A caller that switches the configuration has to do so
    // before calling this, or the server gets the old settings.
    const uint32_t enable = static_cast<uint32_t>(kvt_PkrGet1HzEnabled());
    const uint32_t type = static_cast<uint32_t>(kvt_PkrGetOneHzRealignmentType());
    const uint32_t interval = static_cast<uint32_t>(kvt_PkrGetOneHzRealignmentInterval());
    const uint32_t last = static_cast<uint32_t>(kvt_PkrGetOneHzSM());
    kvt_StatusE status = KVT_OK;
    // The forward path is left out when this setting is 1. The status then stays KVT_OK, so the
    // reverse path is still tried.
    if (kvt_PkrGetSrvSetting1() != 1)
        status = exampleConfigure1Hz(device, enable, serverId, type, interval, EXAMPLE_PKR_DIR_FORWARD,
                                     kvt_PkrGetPktRate(EXAMPLE_PKR_DIR_FORWARD), last);
    // The reverse path is configured only after the forward one succeeded or was skipped. Its own
    // packet rate is used, which matters because exampleConfigure1Hz multiplies the rate by the
    // interval.
    if (status == KVT_OK && kvt_PkrGetBUseRevPath() == 1)
        status = exampleConfigure1Hz(device, enable, serverId, type, interval, EXAMPLE_PKR_DIR_REVERSE,
                                     kvt_PkrGetPktRate(EXAMPLE_PKR_DIR_REVERSE), last);
    return status;
}

} // namespace

kvt_StatusE examplePkrServer1HzInit(kvt_ParamsS *device, uint16_t serverId)
{
    // Unlike most operations here, this one refuses a null device without an error report; only
    // the status tells the caller.
    if (device == nullptr)
        return KVT_INVALID_POINTER;
    // The server is configured only while the engine runs. A caller that gets KVT_NOT_RUNNING has
    // to repeat the call after the engine start.
    if (kvt_PkrIsPkrRunning() != KVT_TRUE)
        return KVT_NOT_RUNNING;
    const kvt_StatusE status = configure1HzFromConfig(device, serverId);
    if (status != KVT_OK)
        kvt_TraceAlways("Error trying to initialize 1Hz config, status %d", kvt_W(status));
    return status;
}

// Works on two levels: first the configured setting, then the given device. With a null device
// only the configured setting changes, and its status is returned. With a device the returned
// status is that of the device step, and a failure of the first step is only traced.
kvt_StatusE examplePkrSet1HzEnabled(kvt_ParamsS *device, kvt_BooleanE enable)
{
    kvt_StatusE status = kvt_PkrSet1HzEnabled(static_cast<int32_t>(enable));
    if (status != KVT_OK)
        kvt_TraceAlways("examplePkrSet1HzEnabled: kvt_PkrSet1HzEnabled() failed");
    if (device != nullptr) {
        // By this point the configured setting has already been written, so KVT_NOT_RUNNING means
        // that the device was not reached, not that nothing changed.
        if (kvt_PkrIsPkrRunning() != KVT_TRUE)
            return KVT_NOT_RUNNING;
        status = kvt_PkrSetDevice1HzEnabled(device, enable);
        if (status != KVT_OK)
            kvt_TraceAlways("examplePkrSet1HzEnabled: kvt_PkrSetDevice1HzEnabled() failed");
    }
    return status;
}

/* ---- Reference, holdover, pull-in range ---------------------------------------------- */

kvt_StatusE examplePkrForceActiveRef(kvt_ParamsS *device, uint32_t userMode, uint16_t reference)
{
    static constexpr const char *NAME = "examplePkrForceActiveRef";
    if (device == nullptr) {
        kvt_TraceAlways("%s: Invalid device pointer (%p)", kvt_W(NAME), kvt_W(device));
        return reportNoDevice();
    }
    // Modes are ordered numbers with the electrical one as the highest accepted. The argument is
    // unsigned, so this one comparison bounds it at both ends.
    if (userMode > KVT_ELECTRIC_MODE) {
        kvt_TraceAlways("%s: Invalid userMode requested (%d)", kvt_W(NAME), kvt_W(userMode));
        return KVT_INVALID_OPERATION;
    }
    kvt_PkrDevRefModeE currentMode = KVT_PACKET_MODE;
    kvt_StatusE status = kvt_PkrGetDeviceRefMode(device, &currentMode);
    if (status != KVT_OK) {
        kvt_TraceAlways("%s: kvt_PkrGetDeviceRefMode() failed=%d", kvt_W(NAME), kvt_W(status));
        return status;
    }
    // Keeps this value when the device is in electrical mode, as the active server is queried only
    // in packet or hybrid mode. The change trace below then shows it as the old reference.
    uint16_t currentRef = KVT_PKR_NO_SERVER;
    if (currentMode == KVT_PACKET_MODE || currentMode == KVT_HYBRID_MODE) {
        if (reference == KVT_PKR_NO_SERVER) {
            kvt_TraceAlways("%s: Switch to protocol mode with invalid serverID=%d", kvt_W(NAME), kvt_W(reference));
            return KVT_PARAMETER_INVALID;
        }
        status = kvt_PkrGetDeviceCurrActiveRef(device, &currentRef);
        if (status != KVT_OK) {
            kvt_TraceAlways("%s: kvt_PkrGetDeviceCurrActiveRef() failed=%d", kvt_W(NAME), kvt_W(status));
            return status;
        }
    }
    // The server's own mode is brought into line before the server is made the active reference.
    // If that fails, the function returns and the active reference has not been changed. An
    // electrical request skips this block, since the reference is then not a server.
    if (userMode == KVT_PACKET_MODE || userMode == KVT_HYBRID_MODE) {
        uint32_t hybrid = 0;
        status = kvt_PkrIsServerInHybridMode(device, reference, &hybrid);
        if (status != KVT_OK) {
            kvt_TraceAlways("%s: kvt_PkrIsServerInHybridMode() failed=%d", kvt_W(NAME), kvt_W(status));
            return status;
        }
        // The flag is compared directly with the mode number, which relies on packet being 0 and
        // hybrid 1. A server with flag 0 and a packet request needs no change; flag 0 with a
        // hybrid request sets mode 1.
        if (hybrid != userMode) {
            kvt_TraceAlways("%s: Changing the mode of %s serverId=%d to %s mode", kvt_W(NAME),
                            kvt_W(modeWord(hybrid != 0 ? KVT_HYBRID_MODE : KVT_PACKET_MODE)), kvt_W(reference),
                            kvt_W(modeWord(userMode)));
            status = kvt_PkrSetServerMode(device, reference, userMode);
            if (status != KVT_OK) {
                kvt_TraceAlways("%s: kvt_PkrSetServerMode() failed=%d", kvt_W(NAME), kvt_W(status));
                return status;
            }
        }
    }
    kvt_TraceAlways("%s: Changing from %s ref=%d to %s ref=%d", kvt_W(NAME), kvt_W(modeWord(currentMode)),
                    kvt_W(currentRef), kvt_W(modeWord(userMode)), kvt_W(reference));
    // The same argument has two meanings: an electrical reference number here, a server ID in the
    // other branch. Each goes to its own engine call.
    if (userMode == KVT_ELECTRIC_MODE) {
        status = kvt_PkrSetActiveElecRef(device, reference);
        if (status != KVT_OK)
            kvt_TraceAlways("%s: kvt_PkrSetActiveElecRef() failed=%d", kvt_W(NAME), kvt_W(status));
    } else {
        status = kvt_PkrSetActiveRef(device, reference);
        if (status != KVT_OK)
            kvt_TraceAlways("%s: kvt_PkrSetActiveRef() failed=%d", kvt_W(NAME), kvt_W(status));
    }
    return status;
}

kvt_StatusE examplePkrForceHoldover(kvt_ParamsS *device, kvt_BooleanE on)
{
    if (device == nullptr)
        return reportNoDevice();
    // The engine's status goes back to the caller unchanged; the trace only adds which call
    // failed.
    const kvt_StatusE status = kvt_PkrSetHoldover(device, on);
    if (status != KVT_OK)
        kvt_TraceAlways("examplePkrForceHoldover: kvt_PkrSetHoldover() failed=%d", kvt_W(status));
    return status;
}

kvt_StatusE examplePkrReConfigurePullInRange(kvt_ParamsS *device, uint16_t serverId, uint32_t rangePpb)
{
    if (device == nullptr)
        return reportNoDevice();
    // The range is passed through in the unit its name gives, ppb, without a range check here;
    // whether it is accepted is left to the engine's status.
    const kvt_StatusE status = kvt_PkrReconfigureServerPullInRange(device, serverId, rangePpb);
    if (status != KVT_OK)
        kvt_TraceAlways("examplePkrReConfigurePullInRange: kvt_PkrReconfigureServerPullInRange() failed=%d",
                        kvt_W(status));
    return status;
}

/* ---- PSL/FCL -------------------------------------------------------------------------- */

kvt_StatusE examplePkrReConfigurePSLFCL(kvt_ParamsS *device, const examplePkrPslFclLimitsS *limits,
                                        const examplePkr1HzTablesS *tables)
{
    if (device == nullptr)
        return reportNoDevice();
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(limits), KVT_POINTER_ARG(tables));
    kvt_PkrReconfigurePSLFCLS record{};
    // The initialisation has to come before the assignments, because it works on the whole record.
    // Fields not assigned below keep what it put there. If it fails, the device is not touched.
    kvt_StatusE status = kvt_PkrReconfigurePSLFCLStructInit(&record);
    if (status == KVT_OK) {
        record.staticOffset = limits->staticOffset;
        record.PKRFrequencyLockedPhaseSlopeLimit = limits->lockedPsl;
        record.PKRFrequencyNotLockedPhaseSlopeLimit = limits->notLockedPsl;
        record.PKRFrequencyFastPhaseSlopeLimit = limits->fastPsl;
        record.PKRFrequencyLockedFrequencyChangeLimit = limits->lockedFcl;
        record.PKRFrequencyNotLockedFrequencyChangeLimit = limits->notLockedFcl;
        record.PKRFrequencyFastFrequencyChangeLimit = limits->fastFcl;
        // The copies below take their length from the destination, so each source table must be at
        // least as long as its counterpart in the record. The assertion checks this at compile
        // time for the first pair; a change of table size has to be made in both types.
        static_assert(sizeof record.adjSize1HzPSL == sizeof tables->adjSize1HzPSL);
        memcpy(record.adjSize1HzPSL, tables->adjSize1HzPSL, sizeof record.adjSize1HzPSL);
        memcpy(record.PSL_1Hz, tables->PSL_1Hz, sizeof record.PSL_1Hz);
        memcpy(record.adjSize1HzFCL, tables->adjSize1HzFCL, sizeof record.adjSize1HzFCL);
        memcpy(record.FCL_1Hz, tables->FCL_1Hz, sizeof record.FCL_1Hz);
        memcpy(record.adjSize1HzAdjScaling, tables->adjSize1HzAdjScaling, sizeof record.adjSize1HzAdjScaling);
        memcpy(record.adjScaling_1Hz, tables->adjScaling_1Hz, sizeof record.adjScaling_1Hz);
        // The limits and all six tables go to the device in one call, so the device is not given
        // new limits with old tables between two steps.
        status = kvt_PkrReconfigurePSLFCL(device, &record);
    }
    if (status != KVT_OK)
        kvt_TraceAlways("examplePkrReConfigurePSLFCL: Failed=%d", kvt_W(status));
    return status;
}

namespace {

// Gathers the limits and tables of the configuration in force. The static offset is an argument
// because its source differs: examplePkrReConfigurePSLFCLFromConfig takes the configured one, a
// configuration switch the device's current output offset.
void pslFclFromConfig(int32_t staticOffset, examplePkrPslFclLimitsS *limits, examplePkr1HzTablesS *tables)
{
    limits->staticOffset = staticOffset;
    limits->lockedPsl = static_cast<uint32_t>(kvt_PkrGetPKRFrequencyLockedPhaseSlopeLimit());
    limits->notLockedPsl = static_cast<uint32_t>(kvt_PkrGetPKRFrequencyNotLockedPhaseSlopeLimit());
    limits->fastPsl = static_cast<uint32_t>(kvt_PkrGetPKRFrequencyFastPhaseSlopeLimit());
    limits->lockedFcl = static_cast<uint32_t>(kvt_PkrGetPKRFrequencyLockedFrequencyChangeLimit());
    limits->notLockedFcl = static_cast<uint32_t>(kvt_PkrGetPKRFrequencyNotLockedFrequencyChangeLimit());
    limits->fastFcl = static_cast<uint32_t>(kvt_PkrGetPKRFrequencyFastFrequencyChangeLimit());
    // Each getter fills one row: an adjustment size and the value belonging to it. Both are
    // written at the same index, so the pairs stay matched when the tables are copied into the
    // engine's record.
    for (uint32_t i = 0; i < KVT_PKR_1HZ_TABLE_SIZE; ++i) {
        kvt_PkrGetAdjSize1HzPSL(i, &tables->adjSize1HzPSL[i], &tables->PSL_1Hz[i]);
        kvt_PkrGetAdjSize1HzFCL(i, &tables->adjSize1HzFCL[i], &tables->FCL_1Hz[i]);
        kvt_PkrGetAdjSize1HzAdjScaling(i, &tables->adjSize1HzAdjScaling[i], &tables->adjScaling_1Hz[i]);
    }
}

} // namespace

// Applies the configured limits again without changing the configuration. The device is not
// checked here: a null one is refused by examplePkrReConfigurePSLFCL, after the configuration has
// been read into local records.
kvt_StatusE examplePkrReConfigurePSLFCLFromConfig(kvt_ParamsS *device)
{
    examplePkrPslFclLimitsS limits{};
    examplePkr1HzTablesS tables{};
    pslFclFromConfig(kvt_PkrGetPslFclStaticOffset(), &limits, &tables);
    return examplePkrReConfigurePSLFCL(device, &limits, &tables);
}

kvt_StatusE examplePkrPrintPSLFCLLockData(kvt_ParamsS *device)
{
    if (device == nullptr)
        return reportNoDevice();
    uint32_t lock = 0;
    uint32_t lockCount = 0;
    int32_t staticOffset = 0;
    // The three results are printed only when this call succeeds, so the zeros they start with are
    // not shown as if they were device data.
    const kvt_StatusE status = kvt_PkrGetPSLFCLLockData(device, &lock, &lockCount, &staticOffset);
    if (status != KVT_OK) {
        kvt_TraceAlways("examplePkrReConfigurePSLFCL: Failed=%d", kvt_W(status));
        return status;
    }
    exampleDebugPrintf("PSL/FCL data: lock:%d  lock count:%d  static offset:%d\n", static_cast<int>(lock),
                static_cast<int>(lockCount), static_cast<int>(staticOffset));
    return KVT_OK;
}

kvt_StatusE kvt_PFGetConfigureData(kvt_ParamsS *device)
{
    if (device == nullptr)
        return reportNoDevice();
    // The record is local and only printed. A caller gets the status and no data, so code that
    // needs the values has to call the engine itself.
    kvt_PkrPFConfigS pf{};
    const kvt_StatusE status = kvt_PkrGetPFConfigData(device, &pf);
    if (status != KVT_OK) {
        kvt_TraceAlways("kvt_PFGetConfigureData: Failed=%d", kvt_W(status));
        return status;
    }
    exampleDebugPrintf("PSL/FCL data: \n");
    if (pf.PFMode == 0)
        exampleDebugPrintf("  PFMode             : packet\n");
    else if (pf.PFMode == 1)
        exampleDebugPrintf("  PFMode             : hybrid\n");
    else
        exampleDebugPrintf("  PFMode            : unknown\n");
    exampleDebugPrintf("  phase slope limits:\n");
    exampleDebugPrintf("    PKRFrequencyLockedPhaseS...: %d ns/s\n", static_cast<int>(pf.PKRFrequencyLockedPhaseSlopeLimit));
    exampleDebugPrintf("    PKRFrequencyNotLockedPha...: %d ns/s\n",
                static_cast<int>(pf.PKRFrequencyNotLockedPhaseSlopeLimit));
    exampleDebugPrintf("    PKRFrequencyFastPhaseSlo...: %d ns/s\n", static_cast<int>(pf.PKRFrequencyFastPhaseSlopeLimit));
    exampleDebugPrintf("    PKRFrequencyLockedFCL......: %d ppt/s\n",
                static_cast<int>(pf.PKRFrequencyLockedFrequencyChangeLimit));
    exampleDebugPrintf("    PKRFrequencyNotLockedFCL...: %d ppt/s\n",
                static_cast<int>(pf.PKRFrequencyNotLockedFrequencyChangeLimit));
    exampleDebugPrintf("    PKRFrequencyFastFCL........: %d ppt/s\n",
                static_cast<int>(pf.PKRFrequencyFastFrequencyChangeLimit));
    // Sizes and limits are printed row by row with the same index, as they belong together in
    // pairs. The frequency table follows in its own loop, so the output lists one table after the
    // other.
    for (uint32_t i = 0; i < KVT_PKR_1HZ_TABLE_SIZE; ++i)
        exampleDebugPrintf("    adjSize1HzPSL[%u] : %6d   PSL_1Hz[%u]: %d\n", i, static_cast<int>(pf.adjSize1HzPSL[i]), i,
                    static_cast<int>(pf.PSL_1Hz[i]));
    for (uint32_t i = 0; i < KVT_PKR_1HZ_TABLE_SIZE; ++i)
        exampleDebugPrintf("    adjSize1HzFCL[%u] : %6d   FCL_1Hz[%u]: %d\n", i, static_cast<int>(pf.adjSize1HzFCL[i]), i,
                    static_cast<int>(pf.FCL_1Hz[i]));
    exampleDebugPrintf("See kvt_DebugPkrPrintPSLFCLData() for a full list of parameters\n");
    return KVT_OK;
}

/* ---- Mode switching -------------------------------------------------------------------- */

namespace {

/* What differs between the two switching operations. */
struct SwitchKindS {
    // Starts the traces of a switch. It already ends in a colon, so the format strings add only a
    // space.
    const char *prefix;
    // When set, the minimum phase for frequency adjustment and the minimum threshold for time
    // adjustment are set to 0 before the new parameters are loaded.
    bool clearThresholds;
    // When set, the configuration part accepts configuration IDs 8 and 9 and refuses others before
    // changing anything.
    bool ids8And9Only;
    bool modeSwitching; /* ends with the electrical reference or server mode and 1 Hz on */
};

// The initialisers are positional, in the order prefix, clearThresholds, ids8And9Only,
// modeSwitching. A new field in the middle of the structure would shift the meaning of both
// constants.
constexpr SwitchKindS MODE_SWITCHING = {"examplePkrModeSwitching:", true, false, true};
constexpr SwitchKindS RECONFIGURE_1HZ = {"exampleReConfigure1HzSettings:", false, true, false};

// Serves the refusals and failures that come before the parameter set is loaded. They share one
// status, so both lines show the same value.
void logSwitchStart(const SwitchKindS &kind, int32_t configId, kvt_StatusE status)
{
    kvt_TraceAlways("%s Failed to call examplePkrSet1HzEnabled(); status=%d.", kvt_W(kind.prefix), kvt_W(status));
    kvt_TraceAlways("%s Failed to call examplePkrSetConfigParameters(%d); status=%d.", kvt_W(kind.prefix),
                    kvt_W(configId), kvt_W(status));
}

/* The configuration part of a switch; its status is only logged. */
void switchConfiguration(const SwitchKindS &kind, kvt_ParamsS *device, uint16_t serverId, int32_t configId)
{
    // The status runs through the checks like a gate: each later step is entered only while it is
    // still KVT_OK, and the first failure leads to the shared log and return.
    kvt_StatusE status = KVT_OK;
    if (device == nullptr)
        status = KVT_INVALID_POINTER;
    else if (kvt_PkrIsPkrRunning() != KVT_TRUE)
        status = KVT_NOT_RUNNING;
    else if (kind.ids8And9Only && configId != 8 && configId != 9) {
        status = KVT_PARAMETER_INVALID;
        kvt_TraceAlways("%s ACI %d is not supported by this function; status=%d.", kvt_W(kind.prefix), kvt_W(configId),
                        kvt_W(status));
    }
    // The bitwise OR makes both setters run; a logical one could skip the second. Two different
    // failures may merge into a number that is neither of them, which is enough here because the
    // result is only compared with KVT_OK and logged.
    if (status == KVT_OK && kind.clearThresholds)
        status = static_cast<kvt_StatusE>(kvt_PkrSetAdjustFreqMinPhase(0) | kvt_PkrSetAdjustTimeMinThreshold(0));
    // The 1 Hz alignment is switched off before the parameters, limits and tables are replaced, so
    // it does not work with a mix of old and new values. This call also clears the configured
    // setting, not just the device's.
    if (status == KVT_OK)
        status = examplePkrSet1HzEnabled(device, KVT_FALSE);
    if (status != KVT_OK) {
        logSwitchStart(kind, configId, status);
        return;
    }
    // Must come before the steps below: the limits, the tables, the 1 Hz values and the device
    // mode are all read from the configuration that this call puts in force.
    status = examplePkrSetConfigParameters(configId);
    if (status != KVT_OK) {
        kvt_TraceAlways("%s Failed to call examplePkrSetConfigParameters(%d); status=%d.", kvt_W(kind.prefix),
                        kvt_W(configId), kvt_W(status));
        return;
    }
    int32_t offset = 0;
    // The device's present output offset becomes the static offset of the new limits, in place of
    // the configured one, so the switch carries over the offset the device already has.
    status = kvt_PkrGetOutputOffset(device, &offset);
    if (status != KVT_OK) {
        kvt_TraceAlways("%s Failed to call kvt_PkrGetOutputOffset(), status %d", kvt_W(kind.prefix), kvt_W(status));
        return;
    }
    examplePkrPslFclLimitsS limits{};
    examplePkr1HzTablesS tables{};
    pslFclFromConfig(offset, &limits, &tables);
    status = examplePkrReConfigurePSLFCL(device, &limits, &tables);
    if (status != KVT_OK) {
        kvt_TraceAlways("%s Failed to call examplePkrReConfigurePSLFCL(), status %d", kvt_W(kind.prefix),
                        kvt_W(status));
        return;
    }
    // Comes last because it reads the new configuration and sets the server's 1 Hz paths, which
    // were switched off above.
    status = configure1HzFromConfig(device, serverId);
    if (status != KVT_OK)
        kvt_TraceAlways("%s Error trying to initialize 1Hz config, status %d", kvt_W(kind.prefix), kvt_W(status));
}

kvt_StatusE switchServer(const SwitchKindS &kind, kvt_ParamsS *device, uint16_t serverId, int32_t configId)
{
    kvt_TraceAlways("%s Changing mode to ACI%d", kvt_W(kind.prefix), kvt_W(configId));
    // Control continues whatever the outcome of this step. The caller's status comes from the
    // calls below, so a failed configuration part shows up only in the traces.
    switchConfiguration(kind, device, serverId, configId);
    // Read after the configuration part so that it is the mode of the newly loaded set. If loading
    // was not reached, it is the mode that was in force before.
    const uint32_t devMode = static_cast<uint32_t>(kvt_PkrGetDevMode());
    // The 1 Hz reconfiguration ends with the server mode and does not switch the device's 1 Hz on
    // explicitly, unlike the mode switch below.
    if (!kind.modeSwitching)
        return kvt_PkrSetServerMode(device, serverId, devMode);
    // Configurations 12 and 13 run from an electrical reference, so serverId is then taken as the
    // number of that reference. With 12, a serverId of 1 selects electrical reference 1; with 8 it
    // sets the mode of server 1.
    const kvt_StatusE status = (configId == 12 || configId == 13) ? kvt_PkrSetActiveElecRef(device, serverId)
                                                                   : kvt_PkrSetServerMode(device, serverId, devMode);
    if (status != KVT_OK)
        return status;
    // Reached only after a successful switch. It addresses the device directly, not through
    // examplePkrSet1HzEnabled, so the configured 1 Hz setting is not written here.
    return kvt_PkrSetDevice1HzEnabled(device, KVT_TRUE);
}

} // namespace

kvt_StatusE examplePkrModeSwitching(kvt_ParamsS *device, uint16_t serverId, int32_t configId)
{
    return switchServer(MODE_SWITCHING, device, serverId, configId);
}

kvt_StatusE exampleReConfigure1HzSettings(kvt_ParamsS *device, uint16_t serverId, int32_t configId)
{
    return switchServer(RECONFIGURE_1HZ, device, serverId, configId);
}

// Warm-starts a server with the server's own holdover value. The frequency offset and the device's
// holdover value are read for the trace only, yet a failure of either read still ends the function
// before the warm start.
kvt_StatusE exampleGetHoldoverAndWarmStartServer(kvt_ParamsS *device, uint16_t serverId)
{
    static constexpr const char *NAME = "exampleGetHoldoverAndWarmStartServer";
    // Tested before the device, so an invalid server gives KVT_NOT_ALLOWED even when the device is
    // null as well.
    if (serverId == KVT_PKR_NO_SERVER) {
        kvt_TraceAlways("%s: Server=%d is not valid; status=%d", kvt_W(NAME), kvt_W(serverId), kvt_W(KVT_NOT_ALLOWED));
        return KVT_NOT_ALLOWED;
    }
    if (device == nullptr)
        return reportNoDevice();
    int32_t serverDf = 0;
    kvt_StatusE status = kvt_PkrGetServerDF(device, serverId, &serverDf);
    if (status != KVT_OK) {
        kvt_TraceAlways("%s: Get Server DF failed=%d", kvt_W(NAME), kvt_W(status));
        return status;
    }
    kvt_TraceAlways("Server-specific DF=%d", kvt_W(serverDf));
    int32_t deviceHoldover = 0;
    status = kvt_PkrGetCurrentHoldoverValue(device, &deviceHoldover);
    if (status != KVT_OK) {
        kvt_TraceAlways("%s: Get Device HoldoverValue failed=%d", kvt_W(NAME), kvt_W(status));
        return status;
    }
    kvt_TraceAlways("Device holdoverValue=%d", kvt_W(deviceHoldover));
    int32_t serverHoldover = 0;
    status = kvt_PkrGetServerHoldoverValue(device, serverId, &serverHoldover);
    if (status != KVT_OK) {
        kvt_TraceAlways("%s: Get Server HoldoverValue failed=%d", kvt_W(NAME), kvt_W(status));
        return status;
    }
    kvt_TraceAlways("Server holdoverValue=%d", kvt_W(serverHoldover));
    // Uses the server's value, not the device's; the two traces above allow them to be compared
    // when the start does not behave as expected.
    status = kvt_PkrWarmStartServer(device, serverId, serverHoldover);
    if (status != KVT_OK)
        kvt_TraceAlways("%s: Warm start with HoldoverValue failed=%d", kvt_W(NAME), kvt_W(status));
    return status;
}

/* ---- Time-stamp logging ---------------------------------------------------------------- */

namespace {

// Guards the file name and also the writing of a record. While a record is being written the name
// cannot change, and records from several threads do not mix.
std::mutex tsLogFileLock;
char tsLogFileName[EXAMPLE_TS_LOG_FILE_NAME_SIZE] = "";

} // namespace

// Common path for switching the logging on and off: on passes a duration and a callback, off
// passes 0 and a null callback.
kvt_StatusE examplePkrTsLoggingCtrl(kvt_ParamsS *device, uint16_t serverId, int32_t durationSec,
                                    kvt_PkrTsLogFnT callback)
{
    if (device == nullptr)
        return reportNoDevice();
    kvt_PkrTsLoggingS control{};
    // Fills the control record before the two fields are set, so its other fields keep the
    // engine's initial values. Done the other way round, it could overwrite the duration and the
    // callback.
    const kvt_StatusE status = kvt_PkrTsLoggingStructInit(device, &control);
    if (status != KVT_OK)
        return status;
    control.durationSec = durationSec;
    control.callback = callback;
    return kvt_PkrTsLoggingSet(device, serverId, &control);
}

kvt_StatusE exampleEnableTSLoggingOnServer(uint16_t serverId, int32_t seconds)
{
    static constexpr const char *NAME = "exampleEnableTSLoggingOnServer";
    // Without a device there is nothing to log, and this counts as success: KVT_OK does not prove
    // that logging was enabled.
    if (kvt_Params0 == nullptr)
        return KVT_OK;
    const kvt_StatusE status = examplePkrTsLoggingCtrl(kvt_Params0, serverId, seconds, exampleTSLogging);
    if (status != KVT_OK) {
        kvt_TraceAlways("%s: Call to examplePkrTsLoggingCtrl() failed=%d", kvt_W(NAME), kvt_W(status));
        return status;
    }
    kvt_TraceAlways("%s: TimeStamp logging enabled on serverId=%d for approx. %d seconds", kvt_W(NAME),
                    kvt_W(serverId), kvt_W(seconds));
    // Column titles for the records written by exampleTSLogging: eleven values in groups of 3, 3,
    // 3 and 2. Keep them in step with its format string. The titles go to the trace, the records
    // to standard output or the log file.
    kvt_TraceAlways("Flow#,FWD,Seq, TxH,L,Ns, RxH,L,Ns, CorrH,L");
    return KVT_OK;
}

kvt_StatusE exampleDisableTSLoggingOnServer(uint16_t serverId)
{
    static constexpr const char *NAME = "exampleDisableTSLoggingOnServer";
    if (kvt_Params0 == nullptr)
        return KVT_OK;
    const kvt_StatusE status = examplePkrTsLoggingCtrl(kvt_Params0, serverId, 0, nullptr);
    if (status != KVT_OK)
        kvt_TraceAlways("%s: Call to examplePkrTsLoggingCtrl()  failed=%d", kvt_W(NAME), kvt_W(status));
    return status;
}

kvt_StatusE exampleTsLogFileNameSet(const char *name)
{
    // The scan stops at the buffer size, so an unterminated name is not read beyond that. A result
    // equal to the size means there is no room for the terminator: the name is refused and the
    // previous one stays. A null name counts as length 0 and clears the stored one.
    const size_t length = name != nullptr ? strnlen(name, EXAMPLE_TS_LOG_FILE_NAME_SIZE) : 0;
    if (length >= EXAMPLE_TS_LOG_FILE_NAME_SIZE)
        return KVT_PARAMETER_INVALID;
    std::lock_guard<std::mutex> lock(tsLogFileLock);
    // A null name arrives here with length 0. The test keeps a null pointer away from memcpy,
    // which does not allow one even for zero bytes.
    if (length != 0)
        memcpy(tsLogFileName, name, length);
    tsLogFileName[length] = '\0';
    return KVT_OK;
}

kvt_StatusE exampleTSLogging(const kvt_PkrTsLogRecordS *record)
{
    KVT_CHECK_POINTER(record);
    // The values are cast to int to fit the format, so a 32-bit word above 2147483647 appears
    // negative: 3000000000 is written as -1294967296. A program that reads the log has to convert
    // such values back.
    static constexpr const char *FORMAT = "%d,%d,%d, %d,%d,%d, %d,%d,%d, %d,%d\n";
    auto write = [&](FILE *out) {
        fprintf(out, FORMAT, static_cast<int>(record->flowId), static_cast<int>(record->bForward),
                static_cast<int>(record->sequenceId), static_cast<int>(record->txSecondsHi),
                static_cast<int>(record->txSecondsLo), static_cast<int>(record->txNanoseconds),
                static_cast<int>(record->rxSecondsHi), static_cast<int>(record->rxSecondsLo),
                static_cast<int>(record->rxNanoseconds), static_cast<int>(record->correctionHi),
                static_cast<int>(record->correctionLo));
    };
    // Held until the function returns, across opening, writing and closing. A slow disk therefore
    // also delays other loggers and exampleTsLogFileNameSet.
    std::lock_guard<std::mutex> lock(tsLogFileLock);
    // An empty name selects standard output; a stored name selects the file.
    if (tsLogFileName[0] == '\0') {
        write(stdout);
        return KVT_OK;
    }
    // The file is opened in append mode and closed again for each record. Earlier records are
    // kept, a missing file is created, and a new name takes effect with the next record.
    FILE *file = fopen(tsLogFileName, "a+");
    if (file == nullptr) {
        kvt_TraceAlways("exampleTSLogging: fopen() of %s returned NULL", kvt_W(tsLogFileName));
        // The record is dropped here; there is no fallback to standard output. The next record
        // tries to open the file again.
        return KVT_IO_ERROR;
    }
    write(file);
    fclose(file);
    return KVT_OK;
}

kvt_StatusE examplePtpTsLoggingCtrl(kvt_PtpStreamHandleT streamHandle, uint32_t durationSec,
                                    kvt_PtpTsLogRecordFnT callback)
{
    kvt_PtpTsLogConfigS config{};
    // As with the server logging, the initialisation has to come before the two assignments. Here
    // the target is a PTP stream handle and no device is needed.
    const kvt_StatusE status = kvt_PtpTsLogConfigStructInit(&config);
    if (status != KVT_OK)
        return status;
    config.durationSec = durationSec;
    config.callback = callback;
    return kvt_PtpTsLogConfigSet(streamHandle, &config);
}

/* ---- PLL settling time of PTP clock 0 ------------------------------------------------------- */

std::atomic<uint32_t> ClockSettlingTimeActive{0};

namespace {

/* The settling timer of clock 0: the timer and its signal (0 when none is
 * held). The lock orders arm, cancel and the callout. */
struct SettlingTimerS {
    // Filled in by kvt_SetHWTimer. The code compares it with nullptr to see whether a timer is
    // held, so it needs a platform where timer_t is a pointer type.
    timer_t handle;
    // Set as the last part of arming and put back to 0 together with the handle. While it is 0,
    // the callout ignores incoming signals and a cancel finds nothing.
    int signal;
};
// One record, not one per clock: a clock handle is range-checked and traced but does not select a
// timer. An armed timer therefore blocks arming for other handles too.
SettlingTimerS examplePtpSettlingTimer{nullptr, 0};
std::mutex settlingLock;

void traceOverride(uint32_t clockHandle)
{
    kvt_TraceLog(KVT_TRACE_MOD_APP_PTP, 2, "exampleSetPtpPLLSettlingTimeOverride(): clockHandle=%d; ClockSettlingTimeActive=%d ",
                 kvt_W(clockHandle), kvt_W(ClockSettlingTimeActive.load()));
}

// Returns true when the handle is out of range, having traced it. The format comes from the caller
// and must take three integers in this order: handle, maximum, status.
bool clockRefused(const char *format, uint32_t clockHandle)
{
    if (clockHandle < EXAMPLE_SETTLING_MAX_CLOCKS)
        return false;
    kvt_TraceAlways(format, kvt_W(clockHandle), kvt_W(EXAMPLE_SETTLING_MAX_CLOCKS), kvt_W(KVT_TABLE_FULL));
    return true;
}

/* True when the one-shot timer has no expiry left (it fired). */
bool timerExpired(timer_t timer)
{
    // For a one-shot timer, timer_gettime gives the time left, and zero seconds with zero
    // nanoseconds means that it is no longer armed. With 0 s and 500 ns left it has not expired
    // yet.
    struct itimerspec left{};
    // A timer that cannot be queried counts as expired, so the callout goes on to clear the flag
    // and drop the record.
    if (timer_gettime(timer, &left) != 0)
        return true;
    return left.it_value.tv_sec == 0 && left.it_value.tv_nsec == 0;
}

} // namespace

// Writes the flag directly, without the settling lock and without touching the timer. A timer
// already armed keeps running, and its expiry or cancellation sets the flag to 0 whatever was
// stored here.
kvt_StatusE exampleSetPtpPLLSettlingTimeOverride(uint32_t clockHandle, uint32_t value)
{
    if (clockRefused("exampleSetPtpPLLSettlingTimeOverride(): provided clockHandle=%d exceeds max clocks=%d failure=%d ",
                     clockHandle))
        return KVT_TABLE_FULL;
    ClockSettlingTimeActive.store(value);
    traceOverride(clockHandle);
    return KVT_OK;
}

uint32_t exampleGetPtpPLLSettlingTimeOverride(uint32_t clockHandle)
{
    if (clockRefused("exampleGetPtpPLLSettlingTimeOverride(): provided clockHandle=%d exceeds max clocks=%d failure=%d ",
                     clockHandle))
        return 0;
    // Loaded once, so the value traced is the value returned even if another thread changes the
    // flag in between. A refused handle returned 0 above, which a caller cannot tell from an
    // inactive flag.
    const uint32_t value = ClockSettlingTimeActive.load();
    kvt_TraceLog(KVT_TRACE_MOD_APP_PTP, 2, "exampleGetPtpPLLSettlingTimeOverride(): clockHandle=%d; ClockSettlingTimeActive=%d ",
                 kvt_W(clockHandle), kvt_W(value));
    return value;
}

// Arms the settling timer when arm is 1 and cancels it for any other value. Arming sets
// ClockSettlingTimeActive to 1; expiry or cancellation sets it back to 0.
kvt_StatusE examplePtpSettlingTimerSet(uint32_t clockHandle, uint32_t seconds, uint32_t arm)
{
    static constexpr const char *NAME = "examplePtpSettlingTimerSet";
    if (clockRefused("examplePtpSettlingTimerSet(): provided clockHandle=%d exceeds max clocks=%d failure=%d ",
                     clockHandle))
        return KVT_TABLE_FULL;
    // The product is 32 bits wide. From 2147484 seconds on its top bit is set, which gives the
    // warning, and the call continues. Callers have to stay at or below 4294967 seconds, because
    // beyond that the product wraps: 4294968 seconds would become 704 ms.
    const uint32_t ms = seconds * 1000u;
    if ((ms & 0x80000000u) != 0)
        kvt_TraceAlways("%s(): ms=%d is approaching overflow - check it; Continuing", kvt_W(NAME), kvt_W(ms));

    // Covers the whole arm or cancel. If a very short timer fires while it is being armed, a
    // callout on another thread waits here and then finds handle, flag and signal all set.
    std::lock_guard<std::mutex> lock(settlingLock);
    SettlingTimerS &timer = examplePtpSettlingTimer;
    if (arm == 1) {
        // A held timer is not restarted. To change its duration a caller has to cancel it first or
        // wait for the expiry, which empties the record.
        if (timer.handle != nullptr) {
            kvt_TraceAlways("%s(): Timer for clockHandle=%d already exists. status=%d", kvt_W(NAME), kvt_W(clockHandle),
                            kvt_W(KVT_TABLE_ENTRY_DUPLICATE));
            return KVT_TABLE_ENTRY_DUPLICATE;
        }
        const kvt_StatusE status =
            kvt_SetHWTimer(EXAMPLE_SETTLING_TIMER_SIGNAL, &timer.handle, ms, examplePtpSettlingTimerFn, 0);
        if (status != KVT_OK) {
            kvt_TraceAlways("%s(): Call to kvt_SetHWTimer() for clockHandle=%d failed=%d", kvt_W(NAME),
                            kvt_W(clockHandle), kvt_W(status));
            return status;
        }
        // Set only after the timer exists, so a failed start does not leave the flag raised with
        // nothing to clear it.
        ClockSettlingTimeActive.store(1);
        traceOverride(clockHandle);
        timer.signal = EXAMPLE_SETTLING_TIMER_SIGNAL;
        kvt_TraceLog(KVT_TRACE_MOD_APP_PTP, 2,
                     "%s(): rtsignal=%d for timerid=%d STORED at clockHandle=%d expires in sec=%d", kvt_W(NAME),
                     kvt_W(timer.signal), kvt_W(timer.handle), kvt_W(clockHandle), kvt_W(seconds));
        return KVT_OK;
    }
    // Also the answer to a cancel that comes after the expiry, as the callout has emptied the
    // record by then. A caller can take it to mean that there is nothing left to stop.
    if (timer.handle == nullptr || timer.signal == 0) {
        kvt_TraceAlways("%s(): No timer at clockHandle=%d to cancel. status=%d", kvt_W(NAME), kvt_W(clockHandle),
                        kvt_W(KVT_TABLE_ENTRY_NOT_FOUND));
        return KVT_TABLE_ENTRY_NOT_FOUND;
    }
    const kvt_StatusE status = kvt_DeleteHWTimer(EXAMPLE_SETTLING_TIMER_SIGNAL, &timer.handle);
    // On failure the flag and the signal stay as they were, so the settling time still counts as
    // active.
    if (status != KVT_OK) {
        kvt_TraceAlways("%s(): Call to kvt_DeleteHWTimer() for clockHandle=%d failed=%d", kvt_W(NAME),
                        kvt_W(clockHandle), kvt_W(status));
        return status;
    }
    ClockSettlingTimeActive.store(0);
    traceOverride(clockHandle);
    // Copied because the next statement empties the record and the trace still needs the number.
    const int signal = timer.signal;
    timer = {nullptr, 0};
    kvt_TraceAlways("%s(): rtsignal=%d timer DELETED at clockHandle=%d", kvt_W(NAME), kvt_W(signal),
                    kvt_W(clockHandle));
    return KVT_OK;
}

void examplePtpSettlingTimerFn(int sigNum, int)
{
    std::lock_guard<std::mutex> lock(settlingLock);
    SettlingTimerS &timer = examplePtpSettlingTimer;
    /* A signal of a timer already cancelled, or of an armed timer that has
     * not expired yet (a late byte of an earlier one), is not this expiry. */
    if (timer.signal == 0 || sigNum != timer.signal || timer.handle == nullptr || !timerExpired(timer.handle))
        return;
    // Ends the settling time in the same way as a cancel does, but only after the checks above
    // have tied the signal to the timer now held.
    ClockSettlingTimeActive.store(0);
    traceOverride(0);
    /* The one-shot timer is spent: delete it so that no timer stays behind. */
    kvt_DeleteHWTimer(EXAMPLE_SETTLING_TIMER_SIGNAL, &timer.handle);
    // Emptying the record lets the next arm pass the duplicate check, and signal 0 makes a
    // repeated signal of this timer return early.
    timer = {nullptr, 0};
    kvt_TraceLog(KVT_TRACE_MOD_APP_PTP, 2,
                 "examplePtpSettlingTimerFn(): rtSigNum=%d FIRED, FOUND and ClockSettlingTimeActive CLEARED at timerIndx=%d",
                 kvt_W(sigNum), 0);
}
