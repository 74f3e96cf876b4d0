/* Hitless electrical reference switch: the initial actions (message 51) and
 * the restore of the two changed registers by the driver task more than 30 s
 * later; the reference-sync and input-PWM settings of the reference mailbox. */
#ifndef KVT_DPLL_KA_HITLESS_H
#define KVT_DPLL_KA_HITLESS_H

#include <cstdint>

#include "kvt_Params.h"
#include "kvt_Status.h"

constexpr uint32_t KVT_HITLESS_COMP_FALSE = 0;
constexpr uint32_t KVT_HITLESS_COMP_TRUE = 1;
constexpr uint32_t KVT_HITLESS_COMP_AUTO = 2;
constexpr uint32_t KVT_DPLL_KA_RESTORE_DELAY_S = 30;

kvt_StatusE kvt_DpllKaInputPWMSet(kvt_ParamsS *hwParams, uint32_t refId, uint32_t mode);
kvt_StatusE kvt_DpllKaInputPWMGet(kvt_ParamsS *hwParams, uint32_t refId, uint32_t *mode);
kvt_StatusE kvt_DpllKaGetRefSyncPairMode(kvt_ParamsS *hwParams, uint32_t refId, uint32_t *syncId, uint32_t *bRefSyncPair,
                                         uint32_t *bEPPS);
kvt_StatusE kvt_DpllKaSetRefSyncPair(kvt_ParamsS *hwParams, uint32_t refId, uint32_t syncId);
kvt_StatusE kvt_DpllKaAdjustIfNegativeTieWriteBeingUsed(kvt_ParamsS *hwParams, uint32_t hitlessType,
                                                        uint32_t *tieClearSetting);
kvt_StatusE kvt_DpllKaAdjustPhaseUsingNegativeTieWrite(kvt_ParamsS *hwParams);
kvt_StatusE kvt_DpllKaSetActiveElecActionsInitial(kvt_ParamsS *hwParams, uint32_t refId, int32_t syncId);
/* One restore pass over instance idx (driver task). */
void kvt_DpllKaRestoreRegAfterRefSwitch(kvt_ParamsS *hwParams, uint32_t idx);

#endif
