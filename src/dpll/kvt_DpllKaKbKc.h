/* Kb and Kc family features reached through a Ka instance: reference and
 * DPLL phase-error and reference frequency-offset measurements, the phase
 * calibration factor, QxTod reference and hybrid settings, the GP
 * synthesizer's QxTod sources, and the software hybrid-transient status. */
#ifndef KVT_DPLL_KA_KBKC_H
#define KVT_DPLL_KA_KBKC_H

#include <cstdint>

#include "kvt_Params.h"
#include "kvt_Status.h"

kvt_StatusE kvt_DpllKbSetEdgeDirection(kvt_ParamsS *hwParams, uint32_t edgeDirection);
kvt_StatusE kvt_DpllKbSetAveragingFactor(kvt_ParamsS *hwParams, uint32_t factor);
kvt_StatusE kvt_DpllKbEnableRefPhaseErrorVsDpll(kvt_ParamsS *hwParams, uint32_t dpllId, uint32_t refId, uint32_t enable);
kvt_StatusE kvt_DpllKbGetRefPhaseErrorVsDpll(kvt_ParamsS *hwParams, uint32_t dpllId, uint32_t refId, int64_t *phaseError);
kvt_StatusE kvt_DpllKbGetRefxVsDpllPhaseErrorArray(kvt_ParamsS *hwParams, uint32_t refDpllId, int64_t *phaseErrors);
kvt_StatusE kvt_DpllKbEnableRefFreqOffsetVsDpll(kvt_ParamsS *hwParams, uint32_t dpllId, uint32_t refId, uint32_t enable);
kvt_StatusE kvt_DpllKbGetRefFreqOffsetVsDpll(kvt_ParamsS *hwParams, uint32_t dpllId, uint32_t refId, int32_t *freqOffset);
kvt_StatusE kvt_DpllKbEnableDpllDpllPhaseError(kvt_ParamsS *hwParams, uint32_t dpllId, uint32_t enable);
kvt_StatusE kvt_DpllKbGetDpllPhaseErrorArray(kvt_ParamsS *hwParams, uint32_t refDpllId, int64_t *phaseErrors);
kvt_StatusE kvt_DpllKbGetPhaseCalibrationFactor(kvt_ParamsS *hwParams, uint32_t refId, int32_t *factorPs);
kvt_StatusE kvt_DpllKbSetPhaseCalibrationFactor(kvt_ParamsS *hwParams, uint32_t refId, int32_t factorPs);

kvt_StatusE kvt_DpllKcSetRefQxTodEnable(kvt_ParamsS *hwParams, uint32_t refId, uint32_t enable);
kvt_StatusE kvt_DpllKcGetRefQxTodEnable(kvt_ParamsS *hwParams, uint32_t refId, uint32_t *enable);
kvt_StatusE kvt_DpllKcGetDeviceQxTodHybridSettings(kvt_ParamsS *hwParams, uint32_t *enable, uint32_t *modeSel);
kvt_StatusE kvt_DpllKcSetDeviceQxTodHybridSettings(kvt_ParamsS *hwParams, uint32_t enable, uint32_t modeSel);
kvt_StatusE kvt_DpllKcGetDriverSwQxTodHybridSettings(kvt_ParamsS *hwParams, int32_t *enable, uint32_t *modeSel);
kvt_StatusE kvt_DpllKcSetDriverSwQxTodHybridSettings(kvt_ParamsS *hwParams, int32_t enable, uint32_t modeSel);
kvt_StatusE kvt_DpllKcSetGpSynthQxTodPtpSrc(kvt_ParamsS *hwParams, uint32_t dpllId);
kvt_StatusE kvt_DpllKcSetGpSynthQxTodSynceSrc(kvt_ParamsS *hwParams, uint32_t dpllId);
kvt_StatusE kvt_DpllKaGetSwHybridTransientStatus(kvt_ParamsS *hwParams, uint32_t *BCHybridTransientType);
kvt_StatusE kvt_DpllKaSetSwHybridTransientStatus(kvt_ParamsS *hwParams, uint32_t type);

/* Kc devices: the current reference's QxTod enable (in modes 2 and 3, else 0)
 * and the device's QxTod hybrid enable and mode, as the phase step, the
 * time-of-day write and the frequency read check them. */
kvt_StatusE kvt_DpllKcQxTodPtpActive(kvt_ParamsS *hwParams, uint32_t *refQxTod, uint32_t *hybridEnable,
                                     uint32_t *modeSel);

#endif
