/* Show commands of the clock-recovery engine: the state of a device (the
 * engine's handle of a DPLL) and of its servers, path delays and statistics,
 * 1 Hz alignment data, phase-slope and frequency-change limits, holdover
 * quality, build information, printers of the engine's set-up records, and
 * the per-message call counts of the DPLL driver message router.
 *
 * They only read the engine (kvt_Pkr.h); kvt_DebugPkrPathStatistics alone
 * clears, starts and stops the statistics of the active server. Lines go to
 * the diagnostics stream (kvt_DebugOut) unless said otherwise. A command
 * that fails returns the failing call's status; 2003 for a missing device
 * (2002 where said). */
#ifndef KVT_DEBUG_PKR_H
#define KVT_DEBUG_PKR_H

#include <cstddef>
#include <cstdint>

#include "kvt_Params.h"
#include "kvt_PkrTypes.h"
#include "kvt_Status.h"

/* The lock-state text printed after "Device Lock state = " (NULL for a
 * value without one). */
const char *kvt_DebugPkrLockStateText(kvt_PkrLockStateE state);
/* The 1 Hz realignment-type text ("NOT VALID" for an unknown value). */
const char *kvt_DebugPkrRealignmentText(uint32_t type);

/* A signed 64-bit value held as two words as "<sign>0x%X%08X" into buf of
 * size bytes; the length, 0 (buf emptied when it has room) when it does not
 * fit. plusSign is printed for a value that is not negative. */
int kvt_DebugPkrSignedHexText(char *buf, size_t size, kvt_U64S value, const char *plusSign);

/* The name of a driver message that the router statistics print
 * ("KVT_DPLL_DRIVER_MSG_..."), NULL for the others. */
const char *kvt_DebugPkrDriverMsgName(uint32_t msg);

kvt_StatusE kvt_DebugPkrDeviceConfig(void *device);
kvt_StatusE kvt_DebugPkrCGUStatus(void *device);
kvt_StatusE kvt_DebugPkrDeviceStatus(void *device);
kvt_StatusE kvt_DebugPkrServerConfig(void *device, uint16_t serverId);
kvt_StatusE kvt_GetPkrServerStatus(void *device, uint16_t serverId);
kvt_StatusE kvt_DebugPkrServerState(void *device, uint16_t serverId);
/* Collects the active server's path statistics for 10 s (the caller waits
 * 10.5 s, through kvt_DebugPkrSleepFnSet's function when one is set). */
kvt_StatusE kvt_DebugPkrPathStatistics(void *device);
kvt_StatusE kvt_DebugPkrDevicePathInfo(void *device);
/* The device's performance records (after frequency lock, any state): the
 * frequency figures, and the phase figures when 1 Hz alignment is enabled
 * on both paths of the active server; the status of the records' read
 * (2003 without a device, nothing printed). */
kvt_StatusE kvt_DebugPkrPerformanceStatistics(void *device);
kvt_StatusE kvt_DebugPkrServerPathInfo(void *device, uint16_t serverId);
/* serverId: the 1 Hz record's server; the most recent alignment printed is
 * that of serverId >> 1. */
kvt_StatusE kvt_DebugPkr1HzConfig(void *device, uint16_t serverId, uint32_t forward);
kvt_StatusE kvt_DebugPkrPrintPSLFCLData(void *device);
kvt_StatusE kvt_DebugPkrHoldoverQualityParams(void *device);
kvt_StatusE kvt_DebugPkrPrintInitParams(const kvt_PkrInitS *init, const char *prefix);
kvt_StatusE kvt_DebugPkrPrintDeviceParams(void *device, const kvt_PkrAddDeviceS *record, const char *prefix);
kvt_StatusE kvt_DebugPkrPrintServerParams(void *device, const kvt_PkrAddServerS *record, const char *prefix);
kvt_StatusE kvt_DebugPkrDevicePassThrough(void *device, uint32_t value);
kvt_StatusE kvt_DebugPkrServerPassThrough(void *device, uint32_t value1, uint32_t value2);
kvt_StatusE kvt_DebugPkrDevicePrint(void *device);
kvt_StatusE kvt_DebugPrintPkrByStreamNum(void *device);
kvt_StatusE kvt_DebugPkrBuildInfo(void);
kvt_StatusE kvt_DebugPkrVersion(void);
/* On standard output: the non-zero call counters of the device instance. */
kvt_StatusE kvt_DisplayMsgRouterCallStatistics(kvt_ParamsS *params);

/* The wait of kvt_DebugPkrPathStatistics (milliseconds); NULL: a real sleep.
 * Tests hand in their own so that no real 10.5 s pass. */
typedef void (*kvt_DebugPkrSleepFnT)(uint32_t ms);
void kvt_DebugPkrSleepFnSet(kvt_DebugPkrSleepFnT fn);

#endif
