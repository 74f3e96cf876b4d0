/* Ka DPLL phase step and step time: the phase-step selection (GP and HP
 * output masks, the output that drives the time stamper), nanoseconds to
 * output cycles, the per-output-type write sequence, the top-level step with
 * its 490 ms chunks and its bookkeeping in the accumulated step-time host
 * register, read-back and quantisation, the step-time state machine the
 * driver task advances every second, and the output-frequency lists. */
#ifndef KVT_DPLL_KA_STEP_H
#define KVT_DPLL_KA_STEP_H

#include <cstdint>

#include "kvt_Params.h"
#include "kvt_Status.h"

constexpr uint32_t KVT_OUTPUT_TYPE_GP = 0;
constexpr uint32_t KVT_OUTPUT_TYPE_HP = 1;
constexpr uint32_t KVT_OUTPUT_TYPE_NONE = 2;
constexpr int32_t KVT_DPLL_KA_STEP_CHUNK_NS = 490000000;
constexpr uint32_t KVT_DPLL_KA_STEP_TIMEOUT_S = 60;
constexpr uint32_t KVT_DPLL_KA_NUM_FREQS = 20;

kvt_StatusE kvt_DpllKaPhaseStepMaskSet(kvt_ParamsS *hwParams, uint32_t outputType, uint32_t outputNum, uint32_t set);
kvt_StatusE kvt_DpllKaOutputThatDrivesTimeStamperSet(kvt_ParamsS *hwParams, uint32_t outputType, uint32_t outputNum);
kvt_StatusE kvt_DpllKaPhaseStepMaskGetWithProtection(kvt_ParamsS *hwParams, uint8_t *phaseStepMaskGp,
                                                     uint8_t *phaseStepMaskHp, uint32_t *outputTypeThatDrivesTimeStamper,
                                                     uint32_t *outputNumThatDrivesTimeStamper, uint32_t withProtection);
kvt_StatusE kvt_DpllKaPhaseStepOutputIsHP(kvt_ParamsS *hwParams, uint8_t *phaseStepMaskGp, uint8_t *phaseStepMaskHp,
                                          uint32_t *outputTypeThatDrivesTimeStamper,
                                          uint32_t *outputNumThatDrivesTimeStamper);
kvt_StatusE kvt_DpllKaConvertStepTimeNsToRegisterUnits(kvt_ParamsS *hwParams, int32_t deltaTime, int32_t *phaseRU,
                                                       uint32_t outputType, uint32_t outputNum);
kvt_StatusE kvt_DpllKaGetLSDIV(kvt_ParamsS *hwParams, uint32_t *lsdiv);
kvt_StatusE kvt_DpllKaPhaseStepMaxSet(kvt_ParamsS *hwParams, uint32_t psm);
kvt_StatusE kvt_DpllKaWaitForPhaseCtrlReady(kvt_ParamsS *hwParams);
kvt_StatusE kvt_DpllKaOutputPhaseStepWritePerOutputType(kvt_ParamsS *hwParams, int32_t deltaTime, uint32_t inCycles,
                                                        uint32_t clockFreq, uint32_t outputType);
kvt_StatusE kvt_DpllKaOutputPhaseStepWrite(kvt_ParamsS *hwParams, int32_t deltaTime, uint32_t inCycles,
                                           uint32_t clockFreq);
kvt_StatusE kvt_DpllKaStepTimeWrite(kvt_ParamsS *hwParams, int32_t deltaTime, uint32_t clockFreq);
kvt_StatusE kvt_DpllKaOutputPhaseStepStatusGet(kvt_ParamsS *hwParams, uint32_t *complete);
kvt_StatusE kvt_DpllKaStepTimeClearOutputStickyBits(kvt_ParamsS *hwParams);
kvt_StatusE kvt_DpllKaStepTimePhaseGet(kvt_ParamsS *hwParams, int32_t *phaseNs);
kvt_StatusE kvt_DpllKaModifyStepTimeNs(kvt_ParamsS *hwParams, int32_t deltaTime, int32_t *modDeltaTime);
/* 1 while a step (with its remainder and guard time) is under way. A step
 * that ended because a remainder could not be written gives 0 and, once, the
 * status of that failure. */
kvt_StatusE kvt_DpllKaGetStepTimeActive(kvt_ParamsS *hwParams, uint32_t *stepActive);
/* Step-time monitor of DPLL dpllId: the low-to-high and high-to-low masks
 * (bit 3, enable 1 sets it), and the status (active = 8 while a step is
 * active, else 0) that also clears both sticky transition bits. */
kvt_StatusE kvt_DpllKaSetLowToHighStepTimeMask(kvt_ParamsS *hwParams, uint32_t dpllId, uint32_t enable);
kvt_StatusE kvt_DpllKaSetHighToLowStepTimeMask(kvt_ParamsS *hwParams, uint32_t dpllId, uint32_t enable);
kvt_StatusE kvt_DpllKaGetStepTimeActiveStatus(kvt_ParamsS *hwParams, uint32_t dpllId, uint32_t *active);
/* Steps back the accumulated phase of the instance's own DPLL and waits (up
 * to 13 x 5 s, the driver task running) for the step to end; 2011 when some
 * phase is still accumulated. */
kvt_StatusE kvt_DpllKaRemovePhaseStepAccumulationNonHitless(kvt_ParamsS *hwParams, uint32_t dpllId);
kvt_StatusE kvt_DpllKaGetPhaseStepResolutionsFreq(kvt_ParamsS *hwParams, uint32_t *clockFreqArray);
kvt_StatusE kvt_DpllKaGetOutputClocksFreq(kvt_ParamsS *hwParams, uint32_t *clockFreqArray);
kvt_StatusE kvt_DpllKaSetGpOutputMode(kvt_ParamsS *hwParams, uint32_t outputNum, uint32_t mode);

/* One pass of the step-time state machine over instance idx (driver task). */
void kvt_DpllKaStepTimeStateMachine(kvt_ParamsS *hwParams, uint32_t idx);

#endif
