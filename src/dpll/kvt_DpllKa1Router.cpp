#include "kvt_DpllKa1Router.h"

#include <atomic>

#include "kvt_DevInstance.h"
#include "kvt_DpllKa1Nco.h"
#include "kvt_DpllKa1Tie.h"
#include "kvt_DpllKaHitless.h"
#include "kvt_DpllKaKbKc.h"
#include "kvt_DpllKaMode.h"
#include "kvt_DpllKaStep.h"
#include "kvt_DpllKaTask.h"
#include "kvt_DpllKaTod.h"
#include "kvt_Error.h"
#include "kvt_RdWr.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

namespace {

constexpr kvt_TraceModIdT kMod = KVT_TRACE_MOD_DPLL;
constexpr kvt_TraceLevelT kLvl = 3;
constexpr const char *kHead = "Ka1MR: s=%d  hwP=%p  msg=%d";

void res(kvt_StatusE s, kvt_ParamsS *p, uint32_t msg, const char *tail, kvt_WordT a = 0, kvt_WordT b = 0,
         kvt_WordT c = 0)
{
    char fmt[160];
    snprintf(fmt, sizeof fmt, "%s%s", kHead, tail);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    kvt_TraceLog(kMod, kLvl, fmt, s, kvt_W(p), msg, a, b, c);
#pragma GCC diagnostic pop
}

void timeLines(kvt_StatusE s, kvt_ParamsS *p, uint32_t msg, const char *name, const kvt_DpllDrvArgTimeS &t)
{
    res(s, p, msg, name);
    kvt_TraceLog(kMod, kLvl, "       s=0x%x.%x  ns=%d  ba=%d", t.seconds.hi, t.seconds.lo, t.nanoSeconds, t.bBackwardAdjust);
}

kvt_StatusE jumpActiveCgu(kvt_ParamsS *p, kvt_U64S seconds, uint32_t nanoSeconds, uint32_t back)
{
    kvt_TraceLog(kMod, 4, "kvt_DpllKajumpActiveCGU: seconds=%d  nanoSeconds=%x.%x  bBackwardAdjust=%d", seconds.hi,
                 seconds.lo, nanoSeconds, back);
    if (p == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: hwParams");
        return KVT_INVALID_POINTER;
    }
    if (p->pllParams.pllId >= KVT_KA_NUM_DPLLS) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid dpllId: pllId");
        return KVT_PARAMETER_INVALID;
    }
    if (seconds.hi != 0 || seconds.lo != 0) {
        const kvt_StatusE s = kvt_DpllKaToDWrite(p, 1, 1, seconds, 0, back);
        kvt_TraceLog(kMod, 4, "kvt_DpllKajumpActiveCGU calling SetTime: seconds=0x%x%x", seconds.hi, seconds.lo);
        return s;
    }
    const int32_t value = back == 1 ? -static_cast<int32_t>(nanoSeconds) : static_cast<int32_t>(nanoSeconds);
    const kvt_StatusE s = kvt_DpllKaOutputPhaseStepWrite(p, value, 0, 0);
    kvt_TraceLog(kMod, 4, "kvt_DpllKajumpActiveCGU calling StepTime: nanoSeconds=%d", value);
    return s;
}

} // namespace

kvt_StatusE kvt_DpllKaGetDeviceInfo(kvt_ParamsS *hwParams, uint32_t *devType, uint32_t *devId, uint32_t *devRev)
{
    KVT_CHECK_POINTER(hwParams);
    KVT_CHECK_POINTER(devType);
    KVT_CHECK_POINTER(devId);
    KVT_CHECK_POINTER(devRev);
    const kvt_StatusE s = kvt_GetDeviceId16Bits(hwParams, devId);
    *devType = KVT_DEVICE_TYPE_KA;
    *devRev = 0;
    if (s != KVT_OK)
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetDeviceInfo: Call to kvt_GetDeviceId16Bits failed=%d", s);
    return s;
}

kvt_StatusE kvt_DpllKajumpActiveCGU(kvt_ParamsS *hwParams, kvt_U64S seconds, uint32_t nanoSeconds, uint32_t bBackwardAdjust)
{
    return jumpActiveCgu(hwParams, seconds, nanoSeconds, bBackwardAdjust);
}

kvt_StatusE kvt_DpllKa1MsgRouter(void *hwParamsV, const kvt_DpllDriverMsgInS *inData, kvt_DpllDriverMsgOutS *outData)
{
    kvt_ParamsS *hwParams = static_cast<kvt_ParamsS *>(hwParamsV);
    KVT_CHECK_POINTER(hwParams);
    KVT_CHECK_POINTER(inData);
    KVT_CHECK_POINTER(outData);
    const uint32_t msg = inData->msgType;
    uint32_t count = 0;
    if (msg < KVT_DPLL_DRIVER_MSG_COUNT)
        count = std::atomic_ref<uint32_t>(hwParams->msgCount[msg]).fetch_add(1, std::memory_order_relaxed) + 1;
    kvt_TraceLog(kMod, kLvl, "Ka1MR Call: hwP=%p  msg=%d  count=%u", kvt_W(hwParams), msg, count);
    const auto &a = inData->args;
    auto &r = outData->result;
    kvt_StatusE s = KVT_OK;
    kvt_ParamsS *assist = nullptr;
    switch (msg) {
    case KVT_DPLL_DRIVER_MSG_GET_DEVICE_INFO:
        return kvt_DpllKaGetDeviceInfo(hwParams, &r.getDeviceInfo.devType, &r.getDeviceInfo.devId, &r.getDeviceInfo.devRev);
    case KVT_DPLL_DRIVER_MSG_GET_FREQ_I_OR_P: {
        int32_t f = r.getFreqIorP.freqOffsetInppt;
        s = kvt_DpllKaGetFreqGeneral(hwParams, a.getFreqIorP.memPart, 0, &f);
        if (s == KVT_OK)
            r.getFreqIorP.freqOffsetInppt = f;
        res(s, hwParams, msg, " (GET_FREQ_I_OR_P)  f=%d  mp=%d", kvt_W(f), a.getFreqIorP.memPart);
        return s;
    }
    case KVT_DPLL_DRIVER_MSG_SET_FREQ:
        s = kvt_DpllKaSetFreq(hwParams, a.setFreq.freqOffsetInppt);
        res(s, hwParams, msg, " (SET_FREQ)  f=%d", kvt_W(a.setFreq.freqOffsetInppt));
        return s;
    case KVT_DPLL_DRIVER_MSG_TAKE_HW_NCO_CONTROL:
        s = kvt_DpllKaTakeHwNcoControl(hwParams);
        res(s, hwParams, msg, " (TAKE_HW_NCO_CONTROL)");
        return s;
    case KVT_DPLL_DRIVER_MSG_RETURN_HW_NCO_CONTROL:
        s = kvt_DpllKaReturnHwNcoControl(hwParams);
        res(s, hwParams, msg, " (RETURN_HW_NCO_CONTROL)");
        return s;
    case KVT_DPLL_DRIVER_MSG_SET_TIME:
        s = kvt_DpllKaToDWrite(hwParams, 1, 1, a.setTime.seconds, a.setTime.nanoSeconds, a.setTime.bBackwardAdjust);
        timeLines(s, hwParams, msg, " (SET_TIME)", a.setTime);
        return s;
    case KVT_DPLL_DRIVER_MSG_STEP_TIME:
        s = kvt_DpllKaOutputPhaseStepWrite(hwParams, a.stepTime.deltaTime, a.stepTime.inCycles, a.stepTime.clockFreq);
        res(s, hwParams, msg, " (STEP_TIME)  deltaTime=%d", kvt_W(a.stepTime.deltaTime));
        return s;
    case KVT_DPLL_DRIVER_MSG_JUMP_ACTIVE_CGU:
        s = jumpActiveCgu(hwParams, a.jumpActiveCgu.seconds, a.jumpActiveCgu.nanoSeconds, a.jumpActiveCgu.bBackwardAdjust);
        timeLines(s, hwParams, msg, " (JUMP_TIME_CGU)", a.jumpActiveCgu);
        return s;
    case KVT_DPLL_DRIVER_MSG_GET_HW_MANUAL_FREERUN_STATUS:
        s = kvt_DpllKaGetHwManualFreerunStatus(hwParams, &r.manualFreerunStatus.value);
        res(s, hwParams, msg, " (GET_HW_MANUAL_FREERUN_STATUS)  mfs=%d", r.manualFreerunStatus.value);
        return s;
    case KVT_DPLL_DRIVER_MSG_GET_HW_MANUAL_HOLDOVER_STATUS:
        s = kvt_DpllKaGetHwManualHoldoverStatus(hwParams, &r.manualHoldoverStatus.value);
        res(s, hwParams, msg, " (GET_HW_MANUAL_HOLDOVER_STATUS)  mhs=%d", r.manualHoldoverStatus.value);
        return s;
    case KVT_DPLL_DRIVER_MSG_GET_HW_SYNC_INPUT_EN_STATUS:
        s = kvt_DpllKaGetHwSyncInputEnStatus(hwParams, &r.syncInputEnStatus.value);
        res(s, hwParams, msg, " (GET_HW_SYNC_INPUT_EN_STATUS)  sies=%d", r.syncInputEnStatus.value);
        return s;
    case KVT_DPLL_DRIVER_MSG_GET_HW_OUT_OF_RANGE_STATUS:
        s = kvt_DpllKaGetHwOutOfRangeStatus(hwParams, &r.outOfRangeStatus.value);
        res(s, hwParams, msg, " (GET_HW_OUT_OF_RANGE_STATUS)  oors=%d", r.outOfRangeStatus.value);
        return s;
    case KVT_DPLL_DRIVER_MSG_DEVICE_PARAMS_INIT:
        s = kvt_DpllKaParamsInit(hwParams);
        res(s, hwParams, msg, " (DEVICE_PARAMS_INIT)");
        return s;
    case KVT_DPLL_DRIVER_MSG_CURRENT_REF_GET:
        s = kvt_DpllKaCurrRefGet(hwParams, &r.currentRef.value);
        res(s, hwParams, msg, " (CURRENT_REF_GET)  ref=%d", kvt_W(static_cast<int32_t>(r.currentRef.value)));
        return s;
    case KVT_DPLL_DRIVER_MSG_CURRENT_REF_SET:
        s = kvt_DpllKaCurrRefSet(hwParams, static_cast<uint8_t>(a.currentRefSet.reference));
        res(s, hwParams, msg, " (CURRENT_REF_SET)  ref=%d", a.currentRefSet.reference);
        return s;
    case KVT_DPLL_DRIVER_MSG_INPUT_PHASE_ERROR_WRITE:
        s = kvt_DpllKaInputPhaseErrorWrite(hwParams, a.inputPhaseErrorWrite.tieNs, 0);
        res(s, hwParams, msg, " (INPUT_PHASE_ERROR_WRITE)  tieNs=%d", kvt_W(a.inputPhaseErrorWrite.tieNs));
        return s;
    case KVT_DPLL_DRIVER_MSG_INPUT_PHASE_ERROR_WRITE_CTRL_READY:
        s = kvt_DpllKaTieCtrlReady(hwParams, &r.tieCtrlReady.value);
        res(s, hwParams, msg, " (INPUT_PHASE_ERROR_WRITE_CTRL_READY)  ready=%d", r.tieCtrlReady.value);
        return s;
    case KVT_DPLL_DRIVER_MSG_REGISTER_TOD_DONE_FUNC:
        s = kvt_DpllKaRegisterStepDoneFunc(hwParams, a.registerTodDoneFunc.stepDoneFn);
        res(s, hwParams, msg, " (REGISTER_TOD_DONE_FUNC)  TODdoneFuncPtr=%d", kvt_W(a.registerTodDoneFunc.stepDoneFn));
        return s;
    case KVT_DPLL_DRIVER_MSG_CONFIRM_HW_CNTRL:
        return kvt_Read(hwParams, nullptr, a.confirmHwCntrl.regAddr, &r.regValue.value);
    case KVT_DPLL_DRIVER_MSG_GET_HW_LOCK_STATUS:
        s = kvt_DpllKaGetHwLockStatus(hwParams, &r.lockStatus.value);
        res(s, hwParams, msg, " (GET_HW_LOCK_STATUS)  ls=%d", r.lockStatus.value);
        return s;
    case KVT_DPLL_DRIVER_MSG_BC_HYBRID_ACTION_PHASE_LOCK:
        s = kvt_DpllKaBCHybridActionPhaseLock(hwParams);
        res(s, hwParams, msg, "");
        return s;
    case KVT_DPLL_DRIVER_MSG_BC_HYBRID_ACTION_OUT_OF_LOCK:
        s = kvt_DpllKaBCHybridActionOutOfLock(hwParams);
        res(s, hwParams, msg, "");
        return s;
    case KVT_DPLL_DRIVER_MSG_HITLESS_ELEC_SWITCHING_INITIAL:
        s = kvt_DpllKaSetActiveElecActionsInitial(hwParams, a.hitlessElecSwitching.refId, a.hitlessElecSwitching.syncId);
        res(s, hwParams, msg, "");
        return s;
    case KVT_DPLL_DRIVER_MSG_HITLESS_ELEC_SWITCHING_STAGE1:
    case KVT_DPLL_DRIVER_MSG_HITLESS_ELEC_SWITCHING_STAGE2:
        res(KVT_OK, hwParams, msg, "");
        return KVT_OK;
    case KVT_DPLL_DRIVER_MSG_SET_NCO_ASSIST_ENABLE:
        s = kvt_DpllKaSetNCOAssistEnable(hwParams, a.setNcoAssistEnable.enable);
        res(s, hwParams, msg, " (SET_NCO_ASSIST_ENABLE)  enable=%d", a.setNcoAssistEnable.enable);
        return s;
    case KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_ENABLE:
        s = kvt_DpllKaGetNCOAssistEnable(hwParams, &r.ncoAssistEnable.value);
        res(s, hwParams, msg, " (GET_NCO_ASSIST_ENABLE)  enable=%d", r.ncoAssistEnable.value);
        return s;
    case KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_PARAMS:
        s = kvt_DpllKaGetNCOAssistParamsSAssociation(hwParams, &assist);
        if (s == KVT_OK)
            r.ncoAssistParams.ncoAssistParams = assist;
        res(s, hwParams, msg, " (GET_NCO_ASSIST_PARAMS)  NCOAssistParams=%p", kvt_W(assist));
        return s;
    case KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_FREQ_OFFSET:
    case KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_HW_LOCK_STATUS: {
        s = kvt_DpllKaGetNCOAssistParamsSAssociation(hwParams, &assist);
        if (s != KVT_OK || assist == nullptr)
            s = KVT_PARAMETER_INVALID;
        else if (msg == KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_FREQ_OFFSET) {
            int32_t f = r.ncoAssistFreqOffset.freqOffsetInppt;
            s = kvt_DpllKaGetFreqGeneral(assist, a.getNcoAssistFreqOffset.memPart, 0, &f);
            if (s == KVT_OK)
                r.ncoAssistFreqOffset.freqOffsetInppt = f;
        } else {
            s = kvt_DpllKaGetNCOAssistHwLockStatus(assist, &r.ncoAssistStatus.value);
        }
        if (msg == KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_FREQ_OFFSET)
            res(s, hwParams, msg, " (GET_NCO_ASSIST_FREQ_OFFSET)  freqOffsetInPpt=%d",
                kvt_W(r.ncoAssistFreqOffset.freqOffsetInppt));
        else
            res(s, hwParams, msg, " (GET_NCO_ASSIST_HW_LOCK_STATUS)  lockStatus=%d", r.ncoAssistStatus.value);
        return s;
    }
    case KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_SYNC_INPUT_EN_STATUS:
    case KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_OUT_OF_RANGE_STATUS:
    case KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_MANUAL_HOLDOVER_STATUS:
    case KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_MANUAL_FREERUN_STATUS: {
        static constexpr const char *names[] = {" (GET_NCO_ASSIST_SYNC_INPUT_EN_STATUS)  status=%d",
                                                " (GET_NCO_ASSIST_OUT_OF_RANGE_STATUS)  status=%d",
                                                " (GET_NCO_ASSIST_MANUAL_HOLDOVER_STATUS)  status=%d",
                                                " (GET_NCO_ASSIST_MANUAL_FREERUN_STATUS)  status=%d"};
        static constexpr kvt_StatusE (*getters[])(kvt_ParamsS *, uint32_t *) = {
            kvt_DpllKaGetHwSyncInputEnStatus, kvt_DpllKaGetHwOutOfRangeStatus, kvt_DpllKaGetHwManualHoldoverStatus,
            kvt_DpllKaGetHwManualFreerunStatus};
        const uint32_t i = msg - KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_SYNC_INPUT_EN_STATUS;
        s = kvt_DpllKaGetNCOAssistParamsSAssociation(hwParams, &assist);
        if (s == KVT_OK)
            s = getters[i](assist, &r.ncoAssistStatus.value);
        res(s, hwParams, msg, names[i], r.ncoAssistStatus.value);
        return s;
    }
    case KVT_DPLL_DRIVER_MSG_GET_MODIFY_STEP_TIME_NS:
        s = kvt_DpllKaModifyStepTimeNs(hwParams, a.getModifyStepTimeNs.deltaTime, &r.modifyStepTimeNs.stepTimeValueOut);
        res(s, hwParams, msg, " (GET_MODIFY_STEP_TIME_NS)  stepTimeValueOut=%d", kvt_W(r.modifyStepTimeNs.stepTimeValueOut));
        return s;
    case KVT_DPLL_DRIVER_MSG_PHASE_STEP_OUTPUT_IS_HP: {
        uint8_t gp = 0;
        uint8_t hp = 0;
        uint32_t type = 0;
        uint32_t num = 0;
        s = kvt_DpllKaPhaseStepOutputIsHP(hwParams, &gp, &hp, &type, &num);
        if (s == KVT_OK)
            r.phaseStepOutputIsHp.value = type == KVT_OUTPUT_TYPE_HP ? 1 : 0;
        res(s, hwParams, msg, " (PHASE_STEP_OUTPUT_IS_HP)  boolean=%d", r.phaseStepOutputIsHp.value);
        return s;
    }
    case KVT_DPLL_DRIVER_MSG_SET_MODE_HOLDOVER:
        s = kvt_DpllKaModeSet(hwParams, KVT_DPLL_MODE_HOLDOVER);
        res(s, hwParams, msg, " (SET_MODE_HOLDOVER)");
        return s;
    case KVT_DPLL_DRIVER_MSG_GET_STEP_TIME_ACTIVE:
        s = kvt_DpllKaGetStepTimeActive(hwParams, &r.stepTimeActive.value);
        res(s, hwParams, msg, " (GET_STEP_TIME_ACTIVE)  b=%d", r.stepTimeActive.value);
        return s;
    case KVT_DPLL_DRIVER_MSG_GET_HW_HOLDOVER_READY:
        s = kvt_DpllKaGetHoldoverReady(hwParams, a.getHwHoldoverReady.dpllId, &r.holdoverReady.readyFlag);
        res(s, hwParams, msg, " (GET_HW_HOLDOVER_READY)  readyFlag=%d", kvt_W(r.holdoverReady.readyFlag));
        return s;
    case KVT_DPLL_DRIVER_MSG_GET_PHASE_STEP_RESOLUTIONS_FREQ:
        s = kvt_DpllKaGetPhaseStepResolutionsFreq(hwParams, r.freqs.freqHz);
        res(s, hwParams, msg, " (KVT_DPLL_DRIVER_MSG_GET_PHASE_STEP_RESOLUTIONS_FREQ)");
        return s;
    case KVT_DPLL_DRIVER_MSG_GET_OUTPUT_CLOCKS_FREQ:
        s = kvt_DpllKaGetOutputClocksFreq(hwParams, r.freqs.freqHz);
        res(s, hwParams, msg, " (KVT_DPLL_DRIVER_MSG_GET_OUTPUT_CLOCKS_FREQ)");
        return s;
    case KVT_DPLL_DRIVER_MSG_GET_SW_HYBRID_TRANSIENT_STATUS:
        s = kvt_DpllKaGetSwHybridTransientStatus(hwParams, &r.swHybridTransient.value);
        res(s, hwParams, msg, " (KVT_DPLL_DRIVER_MSG_GET_SW_HYBRID_TRANSIENT_STATUS)");
        return s;
    case KVT_DPLL_DRIVER_MSG_SET_SW_HYBRID_TRANSIENT_STATUS:
        s = kvt_DpllKaSetSwHybridTransientStatus(hwParams, a.setSwHybridTransient.transientType);
        res(s, hwParams, msg, " (KVT_DPLL_DRIVER_MSG_SET_SW_HYBRID_TRANSIENT_STATUS)");
        return s;
    case KVT_DPLL_DRIVER_MSG_SET_MODE_HOLDOVER_FREQ_OFFSET: {
        const kvt_DpllDrvArgHoldoverS &h = a.setModeHoldoverFreqOffset;
        s = kvt_DpllKaSetModeHoldoverInfo(hwParams, h.lastServerId, h.lastDfValue, h.algHOFreq, h.algHOValid);
        res(s, hwParams, msg, " (KVT_DPLL_DRIVER_MSG_SET_MODE_HOLDOVER_FREQ_OFFSET)");
        return s;
    }
    default:
        kvt_TraceLog(kMod, kLvl, "Ka1MR: UNSUPPORTED s=%d  hwP=%p  msg=%d", kvt_W(KVT_UNKNOWN_MESSAGE), kvt_W(hwParams), msg);
        return KVT_UNKNOWN_MESSAGE;
    }
}
