/* Ka1 frequency read and hardware NCO control: frequency capture and read,
 * taking a DPLL over as a numerically controlled oscillator and giving it
 * back, NCO assist, the boundary-clock hybrid phase-slope settings, the
 * holdover frequency in NCO mode, the NCO-mode test. */
#ifndef KVT_DPLL_KA1_NCO_H
#define KVT_DPLL_KA1_NCO_H

#include <cstdint>

#include "kvt_Params.h"
#include "kvt_Status.h"

extern uint32_t kvt_DpllKaCtrlReadyWaitMs; /* 100: control-ready waits, polled every 10 ms */

kvt_StatusE kvt_DpllKaWaitForDfCtrlReadSem(kvt_ParamsS *hwParams);
kvt_StatusE kvt_DpllKaRequestFreqRead(kvt_ParamsS *hwParams, uint32_t memPart);
kvt_StatusE kvt_DpllKaGetFreqGeneral(kvt_ParamsS *hwParams, uint32_t memPart, uint32_t forceRequest,
                                     int32_t *freqOffsetInppt);
kvt_StatusE kvt_DpllKaGetFreqI(kvt_ParamsS *hwParams, int32_t *freqOffsetInppt, uint32_t memPart);
kvt_StatusE kvt_DpllKaGetFreqP(kvt_ParamsS *hwParams, int32_t *freqOffsetInppt, uint32_t memPart);
kvt_StatusE kvt_DpllKaNCOAutoReadSet(kvt_ParamsS *hwParams, uint32_t enabled);
kvt_StatusE kvt_DpllKaNCOAutoReadGetData(kvt_ParamsS *hwParams, int32_t *freqOffsetInppt);
uint32_t kvt_DpllKaInNCOMode(kvt_ParamsS *hwParams, uint32_t unused);
kvt_StatusE kvt_DpllKaModeSwitchFastLockEnableSet(kvt_ParamsS *hwParams, uint32_t nco, uint32_t force, uint32_t en);
kvt_StatusE kvt_DpllKaTakeHwNcoControl(kvt_ParamsS *hwParams);
kvt_StatusE kvt_DpllKaReturnHwNcoControl(kvt_ParamsS *hwParams);
kvt_StatusE kvt_DpllKaSetNCOAssistEnable(kvt_ParamsS *hwParams, uint32_t enable);
kvt_StatusE kvt_DpllKaGetNCOAssistEnable(kvt_ParamsS *hwParams, uint32_t *enable);
kvt_StatusE kvt_DpllKaBCHybridActionPhaseLock(kvt_ParamsS *hwParams);
kvt_StatusE kvt_DpllKaBCHybridActionOutOfLock(kvt_ParamsS *hwParams);
kvt_StatusE kvt_DpllKaSetNCOHoldoverEnable(kvt_ParamsS *hwParams, uint32_t dpllId, uint32_t enableHOReady);
kvt_StatusE kvt_DpllKaGetHoldoverReady(kvt_ParamsS *hwParams, uint32_t dpllId, int32_t *hor);
kvt_StatusE kvt_DpllKaSetModeHoldoverFreqOffset(kvt_ParamsS *hwParams, int32_t valuePpt);
kvt_StatusE kvt_DpllKaSetModeHoldoverInfo(kvt_ParamsS *hwParams, uint16_t lastServerId, int32_t lastDfValue,
                                          int32_t algHOFreq, uint32_t algHOValid);

/* Board hook: whether the application's target clock is an ordinary-clock
 * master (the board registers it; NULL: no). */
typedef uint32_t (*kvt_DpllKaOrdinaryMasterFnT)(uint32_t clockIndex);
void kvt_DpllKaOrdinaryMasterCheckSet(kvt_DpllKaOrdinaryMasterFnT fn);

#endif
