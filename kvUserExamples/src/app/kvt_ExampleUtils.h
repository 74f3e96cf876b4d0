/* Operations of the application around the clock-recovery engine: the 1 Hz
 * alignment set-up of a server, forcing the active reference or holdover,
 * the pull-in range and the phase-slope and frequency-change limits
 * (PSL/FCL), switching a running server to another configuration id, the
 * holdover warm start of a server, time-stamp logging, and the PLL
 * settling timer of PTP clock 0 on real-time signal 54.
 *
 * A device is the engine device handle (a DPLL device instance). The
 * operations that take one report a NULL device ("Invalid pointer:
 * hwParams") and return KVT_INVALID_POINTER unless their comment says
 * otherwise. They run on the caller's thread: the host, the PTP clock task
 * (1 Hz set-up on a message-interval change), the reference-selection task
 * (forced reference, holdover, mode switching). */
#ifndef KVT_EXAMPLE_UTILS_H
#define KVT_EXAMPLE_UTILS_H

#include <atomic>
#include <cstdint>

#include "kvt_Params.h"
#include "kvt_PkrTypes.h"
#include "kvt_PtpStreamInt.h"
#include "kvt_Status.h"

/* ---- 1 Hz alignment ------------------------------------------------------------------
 * Sets up one path of a server: disabled = !enable, the realignment type and
 * interval, word 5 = interval x rate, word 8 = last, word 15 = interval - 30
 * (10 for an interval of 30 or less), then the path's custom 1 Hz words.
 * The reverse path with the reverse-path setting 0 is only logged (0). */
kvt_StatusE exampleConfigure1Hz(kvt_ParamsS *device, uint32_t enable, uint16_t serverId, uint32_t realignmentType,
                                uint32_t realignmentInterval, uint32_t forward, int32_t pktRate, uint32_t last);

/* Both paths of a new server from the configuration. NULL device:
 * KVT_INVALID_POINTER without a report; the engine not running:
 * KVT_NOT_RUNNING. */
kvt_StatusE examplePkrServer1HzInit(kvt_ParamsS *device, uint16_t serverId);

/* Stores enable in the configuration and, for a device, in the engine. */
kvt_StatusE examplePkrSet1HzEnabled(kvt_ParamsS *device, kvt_BooleanE enable);

/* ---- Reference, holdover, pull-in range ---------------------------------------------- */

/* User modes 0 packet, 1 hybrid, 2 electric; above 2: KVT_INVALID_OPERATION.
 * In packet or hybrid mode a reference of 0xFFFF is refused
 * (KVT_PARAMETER_INVALID). */
kvt_StatusE examplePkrForceActiveRef(kvt_ParamsS *device, uint32_t userMode, uint16_t reference);
kvt_StatusE examplePkrForceHoldover(kvt_ParamsS *device, kvt_BooleanE on);
kvt_StatusE examplePkrReConfigurePullInRange(kvt_ParamsS *device, uint16_t serverId, uint32_t rangePpb);

/* ---- PSL/FCL -------------------------------------------------------------------------- */

/* The three 1 Hz tables of a PSL/FCL reconfiguration: adjustment sizes and
 * limits of the phase-slope, frequency-change and scaling tables. */
struct examplePkr1HzTablesS {
    uint32_t adjSize1HzPSL[KVT_PKR_1HZ_TABLE_SIZE];
    uint32_t PSL_1Hz[KVT_PKR_1HZ_TABLE_SIZE];
    uint32_t adjSize1HzFCL[KVT_PKR_1HZ_TABLE_SIZE];
    uint32_t FCL_1Hz[KVT_PKR_1HZ_TABLE_SIZE];
    uint32_t adjSize1HzAdjScaling[KVT_PKR_1HZ_TABLE_SIZE];
    uint32_t adjScaling_1Hz[KVT_PKR_1HZ_TABLE_SIZE];
};

/* The limits of a PSL/FCL reconfiguration. */
struct examplePkrPslFclLimitsS {
    int32_t staticOffset;
    uint32_t lockedPsl, notLockedPsl, fastPsl;
    uint32_t lockedFcl, notLockedFcl, fastFcl;
};

/* Reconfigures the engine's limits (the two timeout words keep the engine's
 * defaults). NULL limits or tables: KVT_INVALID_POINTER. */
kvt_StatusE examplePkrReConfigurePSLFCL(kvt_ParamsS *device, const examplePkrPslFclLimitsS *limits,
                                        const examplePkr1HzTablesS *tables);
/* The same with the static offset, limits and tables of the configuration. */
kvt_StatusE examplePkrReConfigurePSLFCLFromConfig(kvt_ParamsS *device);

/* Print on the diagnostics output (exampleDebugOutput). */
kvt_StatusE examplePkrPrintPSLFCLLockData(kvt_ParamsS *device);
kvt_StatusE kvt_PFGetConfigureData(kvt_ParamsS *device);

/* ---- Mode switching -------------------------------------------------------------------- */

/* Switches a running server to configuration id configId: new limits and
 * 1 Hz set-up (failures logged, not returned), then the active electrical
 * reference (ids 12, 13) or the server mode, then 1 Hz on the device. */
kvt_StatusE examplePkrModeSwitching(kvt_ParamsS *device, uint16_t serverId, int32_t configId);
/* The same for ids 8 and 9 only, without clearing the two thresholds and
 * ending with the server mode; other ids are logged (KVT_PARAMETER_INVALID)
 * and still set the server mode. */
kvt_StatusE exampleReConfigure1HzSettings(kvt_ParamsS *device, uint16_t serverId, int32_t configId);

/* Reads the server's and the device's holdover values and warm-starts the
 * server with its own. Server 0xFFFF: KVT_NOT_ALLOWED. */
kvt_StatusE exampleGetHoldoverAndWarmStartServer(kvt_ParamsS *device, uint16_t serverId);

/* ---- Time-stamp logging ---------------------------------------------------------------- */

kvt_StatusE examplePkrTsLoggingCtrl(kvt_ParamsS *device, uint16_t serverId, int32_t durationSec,
                                    kvt_PkrTsLogFnT callback);
/* On the TARGET_DPLL device kvt_Params0 (nothing and 0 while it is not set). */
kvt_StatusE exampleEnableTSLoggingOnServer(uint16_t serverId, int32_t seconds);
kvt_StatusE exampleDisableTSLoggingOnServer(uint16_t serverId);
/* One CSV line per pair: appended to the log file when a name is set (the
 * file is opened and closed for each line; KVT_IO_ERROR when it cannot be
 * opened), else on standard output. */
kvt_StatusE exampleTSLogging(const kvt_PkrTsLogRecordS *record);
/* The log file name: at most 31 characters (a longer one is refused with
 * KVT_PARAMETER_INVALID); NULL or "" writes to standard output. */
constexpr uint32_t EXAMPLE_TS_LOG_FILE_NAME_SIZE = 32;
kvt_StatusE exampleTsLogFileNameSet(const char *name);

kvt_StatusE examplePtpTsLoggingCtrl(kvt_PtpStreamHandleT streamHandle, uint32_t durationSec,
                                    kvt_PtpTsLogRecordFnT callback);

/* ---- PLL settling time of PTP clock 0 -------------------------------------------------------
 * ClockSettlingTimeActive is 1 from an arm until the one-shot timer on
 * signal 54 fires or is cancelled; the PTP PLL-performance command reads it.
 * Other clock handles are refused with KVT_TABLE_FULL (the getter: 0). */
constexpr int EXAMPLE_SETTLING_TIMER_SIGNAL = 54;
constexpr uint32_t EXAMPLE_SETTLING_MAX_CLOCKS = 1;
extern std::atomic<uint32_t> ClockSettlingTimeActive;

kvt_StatusE exampleSetPtpPLLSettlingTimeOverride(uint32_t clockHandle, uint32_t value);
uint32_t exampleGetPtpPLLSettlingTimeOverride(uint32_t clockHandle);
/* arm 1: KVT_TABLE_ENTRY_DUPLICATE while a timer is held; other values
 * cancel: KVT_TABLE_ENTRY_NOT_FOUND without one. A timer that fired has been
 * deleted by its callout, so a cancel after it answers
 * KVT_TABLE_ENTRY_NOT_FOUND and no timer is left behind. */
kvt_StatusE examplePtpSettlingTimerSet(uint32_t clockHandle, uint32_t seconds, uint32_t arm);
/* The timer's callout (signal task). */
void examplePtpSettlingTimerFn(int sigNum, int param);

#endif
