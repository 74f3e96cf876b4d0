/* Ka DPLL modes, references and loop settings: operating mode and the mode
 * to return to, selected and current reference, frequency offset in NCO
 * mode, hardware status as the clock-recovery engine sees it, the loop
 * settings kept in the DPLL mailbox, the TIE-clear bit, the mitigation flag
 * and the output-clock configuration. */
#ifndef KVT_DPLL_KA_MODE_H
#define KVT_DPLL_KA_MODE_H

#include <cstdint>

#include "kvt_Params.h"
#include "kvt_Status.h"

typedef uint32_t kvt_DpllKaModeE;
enum : kvt_DpllKaModeE {
    KVT_DPLL_MODE_FREERUN = 0,
    KVT_DPLL_MODE_HOLDOVER = 1,
    KVT_DPLL_MODE_REFLOCK = 2,
    KVT_DPLL_MODE_AUTO = 3,
    KVT_DPLL_MODE_NCO = 4,
};

typedef uint32_t kvt_DpllKaLockStatusE;
enum : kvt_DpllKaLockStatusE {
    KVT_LOCK_STATUS_ACQUIRING = 0,
    KVT_LOCK_STATUS_LOCKED = 1,
    KVT_LOCK_STATUS_HOLDOVER = 3,
    KVT_LOCK_STATUS_REF_FAILED = 4,
    KVT_LOCK_STATUS_UNKNOWN = 6,
};

/* Loss-of-lock readings still reported as locked. */
constexpr int32_t KVT_DPLL_KA_LOCK_HOLD_COUNT = 10;

/* Frequency offset register: units of 2^-48, 2^48 / 10^6 rounded. */
constexpr uint64_t KVT_DPLL_KA_DF_UNITS_PER_PPM = 281474977;

/* Register value (signed 48 bits) of a frequency offset in ppt, and back. */
int64_t kvt_DpllKaPptToDfReg(int32_t ppt);
int32_t kvt_DpllKaDfRegToPpt(uint32_t hi16, uint32_t lo32);

kvt_StatusE kvt_DpllKaModeSet(kvt_ParamsS *hwParams, kvt_DpllKaModeE mode);
kvt_StatusE kvt_DpllKaModeGet(kvt_ParamsS *hwParams, kvt_DpllKaModeE *mode);
kvt_StatusE kvt_DpllKaOverridePllPriorMode(kvt_ParamsS *hwParams, kvt_DpllKaModeE priorMode, int32_t refId);
kvt_StatusE kvt_DpllKaHWModeSet(kvt_ParamsS *hwParams, kvt_DpllKaModeE mode, uint8_t refId, int32_t freqOffsetInppt);
kvt_StatusE kvt_DpllKaCurrRefSet(kvt_ParamsS *hwParams, uint8_t refId);
kvt_StatusE kvt_DpllKaCurrRefGet(kvt_ParamsS *hwParams, uint32_t *refId);
kvt_StatusE kvt_DpllKaSetFreq(kvt_ParamsS *hwParams, int32_t freqOffsetInppt);
kvt_StatusE kvt_DpllKaGetHwLockStatus(kvt_ParamsS *hwParams, kvt_DpllKaLockStatusE *lockStatus);
kvt_StatusE kvt_DpllKaGetNCOAssistHwLockStatus(kvt_ParamsS *hwParams, kvt_DpllKaLockStatusE *lockStatus);
kvt_StatusE kvt_DpllKaGetHwManualHoldoverStatus(kvt_ParamsS *hwParams, uint32_t *flag);
kvt_StatusE kvt_DpllKaGetHwManualFreerunStatus(kvt_ParamsS *hwParams, uint32_t *flag);
kvt_StatusE kvt_DpllKaGetHwSyncInputEnStatus(kvt_ParamsS *hwParams, uint32_t *flag);
kvt_StatusE kvt_DpllKaGetHwOutOfRangeStatus(kvt_ParamsS *hwParams, uint32_t *oor);
kvt_StatusE kvt_RefKaFreqDetectedGet(kvt_ParamsS *hwParams, uint32_t refId, uint32_t *freqHz);
kvt_StatusE kvt_DpllKaMitigationEnabledSet(kvt_ParamsS *hwParams, uint32_t value);
kvt_StatusE kvt_DpllKaTieClearSet(kvt_ParamsS *hwParams, uint32_t tieClear);
kvt_StatusE kvt_DpllKaTieClearGet(kvt_ParamsS *hwParams, uint32_t *tieClear);
kvt_StatusE kvt_DpllKaFastLockSet(kvt_ParamsS *hwParams, uint32_t fastLock);
kvt_StatusE kvt_DpllKaFastLockGet(kvt_ParamsS *hwParams, uint32_t *fastLock);
kvt_StatusE kvt_DpllKaPullInRangeSet(kvt_ParamsS *hwParams, uint32_t value);
kvt_StatusE kvt_DpllKaPullInRangeGet(kvt_ParamsS *hwParams, uint32_t *value);
kvt_StatusE kvt_DpllKaPhaseSlopeLimitSet(kvt_ParamsS *hwParams, uint32_t value);
kvt_StatusE kvt_DpllKaPhaseSlopeLimitGet(kvt_ParamsS *hwParams, uint32_t *value);
kvt_StatusE kvt_DpllKaBandwidthSet(kvt_ParamsS *hwParams, uint32_t value);
kvt_StatusE kvt_DpllKaBandwidthGet(kvt_ParamsS *hwParams, uint32_t *value);
kvt_StatusE kvt_DpllKaBandwidthCustomSet(kvt_ParamsS *hwParams, uint32_t value);
kvt_StatusE kvt_DpllKaBandwidthCustomGet(kvt_ParamsS *hwParams, uint32_t *value);
kvt_StatusE kvt_DpllKaGetOutputClockConfig(kvt_ParamsS *hwParams, kvt_DpllKaOutputClockConfigS *conf);
kvt_StatusE kvt_DpllKaGetOutputClockConfigCachedWithProtection(kvt_ParamsS *hwParams, kvt_DpllKaOutputClockConfigS *conf,
                                                               uint32_t protect);
kvt_StatusE kvt_DpllKaGetOutputClockConfigCached(kvt_ParamsS *hwParams, kvt_DpllKaOutputClockConfigS *conf);
kvt_StatusE kvt_DpllKaOutputClockInfoSet(kvt_DpllKaOutputClockConfigS *conf, uint32_t output, uint32_t source,
                                         uint32_t msdiv, uint32_t lsdiv, uint32_t lsctrl);

/* Writes one DPLL mailbox register of the instance's DPLL under the
 * multi-step mutex: select for writing, write (or read-modify-write under
 * mask when mask is not 0), commit, refresh the copy. */
kvt_StatusE kvt_DpllKaDpllMbWrite(kvt_ParamsS *hwParams, uint32_t dpll, uint32_t addr, uint32_t len, uint32_t value,
                                  uint32_t mask, const char *caller);

#endif
