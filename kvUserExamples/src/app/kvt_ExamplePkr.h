/* Bring-up of the clock-recovery engine for the timing application: the
 * engine environment (start record gPkrInit), the engine device of the
 * TARGET_DPLL clock, the engine server of each PTP timing stream, their
 * re-creation under another configuration id, and the hybrid transients.
 * The start-ups that run the whole application with the engine are
 * kvt_ExamplePkrMain.h.
 *
 * The records are the pkr members of the application's clock and stream
 * records (kvt_ExampleMain.h); they are filled from the configuration
 * (kvt_ExamplePkrCfg.h), which the bring-up also writes back in a few
 * places (jump-time profile, execution-time floors, reverse path).
 *
 * The operations run on the caller's thread (the host's start thread, the
 * PTP clock task for server creation, the reference-selection task for the
 * mode switches of a type-2B transient) and take no lock of their own. */
#ifndef KVT_EXAMPLE_PKR_H
#define KVT_EXAMPLE_PKR_H

#include <cstdint>

#include "kvt_ExampleMain.h"
#include "kvt_Params.h"
#include "kvt_PkrTypes.h"
#include "kvt_Status.h"

/* The application's engine start record. */
extern kvt_PkrInitS gPkrInit;

/* ---- Environment ------------------------------------------------------------------------ */
/* Resets the configuration, fills gPkrInit from it and starts the engine. */
kvt_StatusE examplePkrEnvInit(void);
kvt_StatusE examplePkrEnvClose(void);
/* Prints gPkrInit on the diagnostics output with the prefix "gPkrInit.". */
kvt_StatusE examplePkrEnvDebugPrint(void);
/* Switches the running engine to the configured algorithm group and task
 * base period; KVT_NOT_ALLOWED while the engine does not run. */
kvt_StatusE examplePkrColdSwitchGroup(void);

/* ---- Device -------------------------------------------------------------------------------- */
/* Fills clock->pkr from the engine defaults, the jump-time profile and the
 * configuration, and binds the notify callbacks and the routers. */
kvt_StatusE examplePkrClockCreateStructInit(exampleAppClockS *pClock);
kvt_StatusE examplePkrClockCreate(exampleAppClockS *pClock);
kvt_StatusE examplePkrClockRemove(exampleAppClockS *pClock);

/* ---- Server ---------------------------------------------------------------------------------- */
/* Fills stream->pkr (clearing stream->cguId: the caller sets it again). */
kvt_StatusE examplePkrStreamCreateStructInit(exampleAppStreamS *pStream);
/* Adds the server with the custom overrides and sets up its 1 Hz
 * alignment; a failed add leaves no server behind. */
kvt_StatusE examplePkrStreamCreate(exampleAppStreamS *pStream);
kvt_StatusE examplePkrStreamRemove(exampleAppStreamS *pStream);

/* Print one record on the diagnostics output, each line prefixed with
 * prefix followed by "device." or "server." (no prefix for NULL). */
constexpr uint32_t EXAMPLE_PKR_PRINT_PREFIX_SIZE = 128;
kvt_StatusE examplePkrClockDebugPrint(const exampleAppClockS *pClock, const char *prefix);
kvt_StatusE examplePkrStreamDebugPrint(const exampleAppStreamS *pStream, const char *prefix);

/* ---- Reconfiguration ----------------------------------------------------------------------------
 * Removes the servers of the application's streams and the TARGET_DPLL
 * device, applies configuration id newConfigId, re-creates the device and
 * the active server, and the other servers under their own ids when
 * recreateOthers is KVT_TRUE. The saved list holds one entry per stream. */
kvt_StatusE examplePkrReconfigureDeviceAndServer(int32_t newConfigId, kvt_BooleanE recreateOthers);

/* ---- Hybrid transients ----------------------------------------------------------------------------
 * Operation 0 ends, 1 starts a transient; 2 (and above) is refused with
 * KVT_PARAMETER_INVALID before the engine is told. */
kvt_StatusE examplePkrHandleHybridTransient(kvt_ParamsS *hwParams, uint32_t operation);
/* Transient type 0 inactive, 1 quick: the NCO-assist DPLL step and a mode
 * switch of the active server (configuration 9 or 8). */
constexpr uint32_t EXAMPLE_PKR_TRANSIENT_2B_SETTLE_MS = 5000;
kvt_StatusE examplePkrHandleHybridTransientType2B(kvt_ParamsS *hwParams, uint32_t transientType);
kvt_StatusE examplePkrNcoAssistModeSwitch(kvt_ParamsS *hwParams, uint32_t mode);
kvt_StatusE examplePkrHybridTransientHook(kvt_ParamsS *hwParams, uint32_t flag);

/* The NCO-assist DPLL modes saved by the transients (initially 2 and 0). */
uint32_t examplePkrSavedNcoAssistModeGet(uint32_t which);

#endif
