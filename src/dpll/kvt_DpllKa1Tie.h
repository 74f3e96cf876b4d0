/* Ka1 input phase error (TIE): write, read and clear, the TIE control, the
 * write threshold and clear setting, the status bits and the removal of the
 * accumulated input phase error. */
#ifndef KVT_DPLL_KA1_TIE_H
#define KVT_DPLL_KA1_TIE_H

#include <cstdint>

#include "kvt_Params.h"
#include "kvt_Status.h"

kvt_StatusE kvt_DpllKaInputPhaseErrorThresholdSet(kvt_ParamsS *hwParams, uint32_t threshNs);
kvt_StatusE kvt_DpllKaInputPhaseErrorClearSet(kvt_ParamsS *hwParams, uint32_t tieWrClear);
kvt_StatusE kvt_DpllKaTieCtrlSet(kvt_ParamsS *hwParams, uint32_t oper);
kvt_StatusE kvt_DpllKaTieCtrlReady(kvt_ParamsS *hwParams, uint32_t *ready);
kvt_StatusE kvt_DpllKaWaitForTieCtrlReady(kvt_ParamsS *hwParams);
kvt_StatusE kvt_DpllKaInputPhaseErrorWrite(kvt_ParamsS *hwParams, int32_t tieNs, uint32_t snapAlign);
kvt_StatusE kvt_DpllKaInputPhaseErrorRead(kvt_ParamsS *hwParams, uint32_t unused, int32_t *tieNs);
kvt_StatusE kvt_DpllKaInputPhaseErrorClear(kvt_ParamsS *hwParams);
kvt_StatusE kvt_DpllKaInputPhaseErrorStatusSet(kvt_ParamsS *hwParams, uint32_t v);
kvt_StatusE kvt_DpllKaInputPhaseErrorStatusGet(kvt_ParamsS *hwParams, uint32_t *complete);
kvt_StatusE kvt_DpllKaRemoveTIEAccumulationNonHitless(kvt_ParamsS *hwParams, uint32_t dpllId);

#endif
