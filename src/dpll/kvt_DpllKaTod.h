/* Ka DPLL time of day (read, latched read, rollover wait, absolute and
 * relative write) and the 1588 host registers that accumulate the stepped
 * phase and the written input phase error across software restarts. */
#ifndef KVT_DPLL_KA_TOD_H
#define KVT_DPLL_KA_TOD_H

#include <cstdint>

#include "kvt_Params.h"
#include "kvt_Status.h"
#include "kvt_U64.h"

extern uint32_t kvt_DpllKaToDWriteWaitMs; /* 3000 */

kvt_StatusE kvt_DpllKaToDRead(kvt_ParamsS *hwParams, uint32_t readType, kvt_U64S *sec, uint32_t *ns);
kvt_StatusE kvt_DpllKaLatchedToDReadSetup(kvt_ParamsS *hwParams, uint32_t readType);
kvt_StatusE kvt_DpllKaToDWaitForSpecificRollover(kvt_ParamsS *hwParams, uint32_t timeoutMs, uint32_t readType,
                                                 uint32_t initNs, kvt_U64S *sec, uint32_t *ns);
kvt_StatusE kvt_DpllKaToDWaitForRollover(kvt_ParamsS *hwParams, uint32_t timeoutMs, uint32_t readType, kvt_U64S *sec,
                                         uint32_t *ns);
kvt_StatusE kvt_DpllKaToDWrite(kvt_ParamsS *hwParams, uint32_t writeType, uint32_t relativeAdjust, kvt_U64S seconds,
                               uint32_t nanoSeconds, uint32_t bBackwardAdjust);
/* Host registers: DPLLs 0..3 only (4 and 5 would alias other registers: 2002). */
kvt_StatusE kvt_DpllKaAccuStepTimePhase1588HostRegSet(kvt_ParamsS *hwParams, int32_t phaseNs);
kvt_StatusE kvt_DpllKaAccuStepTimePhase1588HostRegGet(kvt_ParamsS *hwParams, int32_t *phaseNs);
kvt_StatusE kvt_DpllKaAccuInputPhaseError1588HostRegSet(kvt_ParamsS *hwParams, int32_t tieNs);
kvt_StatusE kvt_DpllKaAccuInputPhaseError1588HostRegGet(kvt_ParamsS *hwParams, int32_t *tieNs);
kvt_StatusE kvt_DpllKaReset1588HostRegisters(kvt_ParamsS *hwParams);
kvt_StatusE kvt_DpllKaOutputPhaseStepRead(kvt_ParamsS *hwParams, uint32_t clockFreq, uint32_t *phaseInFreqClockCycles,
                                          int32_t *accumPhase);
kvt_StatusE kvt_DpllKaTimeDiff(kvt_U64S sec1, uint32_t ns1, kvt_U64S sec2, uint32_t ns2, kvt_U64S *pResultSec,
                               uint32_t *pResultNsec, uint32_t *pResultNegative);
/* A value wrapped into -499,999,999 .. 500,000,000 ns. */
int32_t kvt_DpllKaHostRegWrap(int64_t ns);

#endif
