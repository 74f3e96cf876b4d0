/* The routers the application binds into the clock-recovery engine's
 * device record, and the time operations behind them.
 *
 * UserMsgRouter: the engine's requests to change the board's time (set,
 * step, adjust) act on the board's PHC time engine, not on the DPLL; it
 * also answers the 1 Hz adjustment modifier. kvt_DpllCustomMsgRouter: the
 * DPLL driver router of a custom device (device type 9). Beside them: the
 * step-time resolution from the device's limits, a time-stamp feed, a
 * dispatcher of application messages to the engine, the switch of the
 * serving role between two device pairs, and stubs of an oscillator the
 * system does not drive.
 *
 * The routers run on the engine's task; the zero-step counter is touched
 * only by the engine's calls. */
#ifndef KVT_EXAMPLE_PKR_ROUTER_H
#define KVT_EXAMPLE_PKR_ROUTER_H

#include <atomic>
#include <cstdint>

#include "kvt_DpllDriverMsg.h"
#include "kvt_Params.h"
#include "kvt_Pkr.h"
#include "kvt_Status.h"
#include "kvt_Types.h"
#include "kvt_U64.h"

/* ---- User message router ------------------------------------------------------------- */

/* kvt_PkrUserMsgRouterFnT: 0 set, 1 step (the signed delta in the first
 * seconds word), 2 adjust, 3..5 nothing, 6 adjustment modifier; any other
 * type KVT_UNKNOWN_MESSAGE without a log. */
kvt_StatusE UserMsgRouter(void *hwParams, const kvt_PkrUserMsgInS *inData, kvt_PkrUserMsgOutS *outData);

kvt_StatusE examplePkrSetTimeTsu(void *hwParams, kvt_U64S seconds, uint32_t nanoseconds, uint32_t flag);
/* A delta of 0 is acted on only at every fifth request while the PTP offset
 * from master is 5 ns or more: the engine's CGU offset is written back
 * (whole seconds carried out of the nanoseconds) and the PHC gets a zero
 * step; the other zero requests are only logged. */
kvt_StatusE examplePkrStepTimeTsu(void *hwParams, int32_t deltaNs);
/* Seconds other than 0: a set; else a step of -ns (flag 1) or ns. */
kvt_StatusE examplePkrAdjustTimeTsu(void *hwParams, kvt_U64S seconds, uint32_t nanoseconds, uint32_t flag);
/* The adjustment-modifier setting, or type 1 (reject) while the PHC time
 * engine is not ready for steps. */
kvt_StatusE exampleAdjModifier(void *hwParams, kvt_PkrAdjModifierS *adjModifierData);

/* Carries the whole seconds of *nanoseconds (1000000000 and above) into
 * *seconds, keeping the remainder: the CGU offset written back by the zero
 * step. */
void examplePkrNsCarry(kvt_U64S *seconds, uint32_t *nanoseconds);

/* Zero step requests counted since the last one acted on. */
uint32_t examplePkrZeroStepCountGet(void);

/* What the time operations take from the application's PTP side: the
 * signed offset from master of PTP clock 0 in ns (0 without a clock). The
 * application's environment start binds OrvGetOffsetFromMaster
 * (kvt_ExampleApp.h) and its close removes it; without it (and for NULL)
 * the offset reads 0. */
struct examplePkrRouterOpsS {
    int32_t (*offsetFromMasterGet)(void);
};
void examplePkrRouterOpsSet(const examplePkrRouterOpsS *ops);

/* ---- Custom DPLL driver router ------------------------------------------------------- */

/* 1 (no operation changes it). */
extern std::atomic<uint32_t> exampleDcoAdjustTimeReadable;

/* kvt_DpllDriverMsgRouterFnT of a custom device: counts each message 0..73
 * in the device instance and answers the device information, the status
 * words and the messages it accepts; the others KVT_UNKNOWN_MESSAGE. */
kvt_StatusE kvt_DpllCustomMsgRouter(void *hwParams, const kvt_DpllDriverMsgInS *inData,
                                    kvt_DpllDriverMsgOutS *outData);

/* ---- Step-time resolution -------------------------------------------------------------- */

/* The least common multiple of the user limit, the device's phase-step
 * resolutions and the output clock periods, at most 500000 ns, set in the
 * engine and written to the output. */
constexpr uint32_t EXAMPLE_STEP_TIME_RESOLUTION_MAX_NS = 500000;
kvt_StatusE examplePkrRecalculateStepTimeResolution(void *hwParams, uint32_t *newStepTimeResolutionNs);
/* 0 when either is 0. */
uint32_t examplePkrLcm(uint32_t a, uint32_t b);
/* The period of frequencyHz and the shortest whole-nanosecond step of its
 * edges (125 MHz: 8 ns, 156.25 MHz rounded to 156250000 Hz: 32 ns). */
kvt_StatusE examplePkrClockPeriodStep(uint32_t frequencyHz, uint32_t *periodNs, uint32_t *stepNs);

/* ---- Engine feeds and switches ------------------------------------------------------------ */

kvt_StatusE examplePkrTimestampFeed(void *hwParams, uint16_t serverId, const kvt_TimeStampS *txTs,
                                    const kvt_TimeStampS *rxTs, uint32_t forward);
/* Hands an application message to the engine's handler of its kind when
 * the engine's message handling is enabled; always 0. */
kvt_StatusE examplePkrAppMsgDispatch(void *hwParams, uint16_t serverId, const kvt_PkrAppMsgS *message);
/* Moves the serving role from the active pair to the monitor pair; each
 * failure is logged and the switch goes on; always 0. */
kvt_StatusE examplePkrProxySwitch(void *hwParamsActive, void *hwParamsActiveStandby, void *hwParamsMonitor,
                                  void *hwParamsMonitorStandby, uint16_t serverId);

/* ---- Oscillator stubs (nothing binds them) --------------------------------------------------- */
kvt_StatusE examplePkrDcoGetFreq(void *hwParams, int32_t *freqOffsetInPartsPerTrillion);
kvt_StatusE examplePkrDcoSetFreq(void *hwParams, int32_t freqOffsetInPartsPerTrillion);
kvt_StatusE examplePkrDcoStubGet1(void *hwParams, uint32_t *value);
kvt_StatusE examplePkrDcoStubGet2(void *hwParams, uint32_t *value);
kvt_StatusE examplePkrDcoStubGet3(void *hwParams, uint32_t *value);
kvt_StatusE examplePkrDcoStubGet4(void *hwParams, uint32_t *value);
kvt_StatusE examplePkrDcoStubGet5(void *hwParams, uint32_t *value);
kvt_StatusE examplePkrDcoAdjustTimeReadableGet(void *hwParams, uint32_t value, uint32_t *readable);
kvt_StatusE examplePkrDcoStub1(void *hwParams);
kvt_StatusE examplePkrDcoStub2(void *hwParams);
kvt_StatusE examplePkrDcoStub3(void *hwParams);
kvt_StatusE examplePkrDcoStub4(void *hwParams);
kvt_StatusE examplePkrDcoStub5(void *hwParams);
kvt_StatusE examplePkrDcoStub6(void *hwParams);
kvt_StatusE examplePkrDcoStub7(void *hwParams);
kvt_StatusE examplePkrDcoStub8(void *hwParams);

#endif
