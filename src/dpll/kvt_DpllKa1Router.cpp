/*
 * Turns numbered driver messages into calls on one DPLL instance. The router checks its pointers,
 * counts the message and uses its number as an index into a table built at compile time. The
 * handler found there reads its arguments from the input message, writes results into the output
 * message and leaves up to two values for the trace, which the router prints after the handler
 * returns. A number without a handler gives KVT_UNKNOWN_MESSAGE. Device information and the clock
 * jump can also be called directly, without a message.
 */
#include "kvt_DpllKa1Router.h"

#include <array>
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

// Joins the common start and the route's tail into one format. The start consumes s, p and msg, so
// a tail may hold at most two conversions, for a and b in that order. Both are passed even when
// the tail uses neither.
void res(kvt_StatusE s, kvt_ParamsS *p, uint32_t msg, const char *tail, kvt_WordT a, kvt_WordT b)
{
    char fmt[160];
    // Longer text would be cut at 159 characters, possibly inside a conversion. The start has 27
    // and the longest tail in the table has 54, so there is room.
    snprintf(fmt, sizeof fmt, "%s%s", kHead, tail);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    kvt_TraceLog(kMod, kLvl, fmt, s, kvt_W(p), msg, a, b);
#pragma GCC diagnostic pop
}

// Moves time by whole seconds or by nanoseconds, not both: a non-zero seconds value goes to the
// time-of-day write with 0 nanoseconds, and only a zero value reaches the output phase step. The
// status is that of the one operation run.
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
    // The step write takes its direction from the sign: 250 with back 1 gives -250, and any other
    // back gives +250. The cast keeps the value for counts up to 2147483647, well above one
    // second.
    const int32_t value = back == 1 ? -static_cast<int32_t>(nanoSeconds) : static_cast<int32_t>(nanoSeconds);
    const kvt_StatusE s = kvt_DpllKaOutputPhaseStepWrite(p, value, 0, 0);
    kvt_TraceLog(kMod, 4, "kvt_DpllKajumpActiveCGU calling StepTime: nanoSeconds=%d", value);
    return s;
}

} // namespace

// The type is a constant and the revision is always 0; only the id comes from the device. Type and
// revision are filled in even when the id read fails, so check the status before using devId.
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

namespace {

using Args = decltype(kvt_DpllDriverMsgInS::args);
using Results = decltype(kvt_DpllDriverMsgOutS::result);

/* One call: what the operation reads and writes, and the values its result
 * trace shows after the common start. */
struct Call {
    kvt_ParamsS *p;
    uint32_t msg;
    // References into the caller's messages, so a Call is valid only as long as they are; the
    // router builds one on its stack for each handled message.
    const Args &a;
    Results &r;
    kvt_WordT v1 = 0;
    kvt_WordT v2 = 0;
    const kvt_DpllDrvArgTimeS *time = nullptr; /* second line of 5 and 7 */
};

using RunFnT = kvt_StatusE (*)(Call &);

/* How a handled message runs and traces. tail NULL: no result trace. */
struct Route {
    RunFnT run = nullptr;
    const char *tail = nullptr;
};

using StatusGetFnT = kvt_StatusE (*)(kvt_ParamsS *, uint32_t *);

/* A status word of the instance itself. */
template <StatusGetFnT get, kvt_DpllDrvResWordS Results::*field>
kvt_StatusE ownWord(Call &c)
{
    // The getter writes straight into the output message, and the pointer to member picks the
    // field at compile time, so one template serves many status messages. v1 copies the field
    // after the call, whatever the status was.
    uint32_t &v = (c.r.*field).value;
    const kvt_StatusE s = get(c.p, &v);
    c.v1 = v;
    return s;
}

/* A status word of the associated NCO-assist instance (59..62): a failed
 * read of the association is returned; none associated: the getter refuses
 * the NULL instance. */
template <StatusGetFnT get>
kvt_StatusE assistWord(Call &c)
{
    kvt_ParamsS *assist = nullptr;
    kvt_StatusE s = kvt_DpllKaGetNCOAssistParamsSAssociation(c.p, &assist);
    if (s == KVT_OK)
        s = get(assist, &c.r.ncoAssistStatus.value);
    c.v1 = c.r.ncoAssistStatus.value;
    return s;
}

/* An operation without arguments or results. */
template <kvt_StatusE (*op)(kvt_ParamsS *)>
kvt_StatusE plain(Call &c)
{
    return op(c.p);
}

// f starts from the current result because kvt_DpllKaGetFreqGeneral reads its output in the
// closing trace even after a failure. The message field changes only on success. The 0 asks for no
// forced capture.
kvt_StatusE freqOf(kvt_ParamsS *p, uint32_t memPart, int32_t &result)
{
    int32_t f = result;
    const kvt_StatusE s = kvt_DpllKaGetFreqGeneral(p, memPart, 0, &f);
    if (s == KVT_OK)
        result = f;
    return s;
}

/* 57, 58: no association (or a failed read of it) is 2002, nothing run. */
kvt_ParamsS *assistOf(Call &c)
{
    kvt_ParamsS *assist = nullptr;
    // A failed read and an empty association both become null here, and both callers answer null
    // with KVT_PARAMETER_INVALID. assistWord differs: it returns the status of the failed read.
    if (kvt_DpllKaGetNCOAssistParamsSAssociation(c.p, &assist) != KVT_OK)
        return nullptr;
    return assist;
}

kvt_StatusE modeHoldover(kvt_ParamsS *p)
{
    return kvt_DpllKaModeSet(p, KVT_DPLL_MODE_HOLDOVER);
}

// Lets a message succeed without doing anything; a null run would make the router answer
// KVT_UNKNOWN_MESSAGE.
kvt_StatusE noOperation(Call &)
{
    return KVT_OK;
}

// Each assignment names its slot, so the order of the entries is free, and slots not named keep a
// null run, which means unsupported. The lambdas capture nothing, which is what lets them convert
// to RunFnT; whatever a handler needs from the message must come through Call.
constexpr std::array<Route, KVT_DPLL_DRIVER_MSG_COUNT> kRoutes = [] {
    std::array<Route, KVT_DPLL_DRIVER_MSG_COUNT> t{};
    // No tail is given, so the router traces the call of this message but not its result.
    t[KVT_DPLL_DRIVER_MSG_GET_DEVICE_INFO] = {[](Call &c) {
        auto &d = c.r.getDeviceInfo;
        return kvt_DpllKaGetDeviceInfo(c.p, &d.devType, &d.devId, &d.devRev);
    }};
    t[KVT_DPLL_DRIVER_MSG_GET_FREQ_I_OR_P] = {[](Call &c) {
        const kvt_StatusE s = freqOf(c.p, c.a.getFreqIorP.memPart, c.r.getFreqIorP.freqOffsetInppt);
        // Copied after freqOf has run, so the trace shows the new offset on success and the former
        // content on failure.
        c.v1 = kvt_W(c.r.getFreqIorP.freqOffsetInppt);
        c.v2 = c.a.getFreqIorP.memPart;
        return s;
    }, " (GET_FREQ_I_OR_P)  f=%d  mp=%d"};
    t[KVT_DPLL_DRIVER_MSG_SET_FREQ] = {[](Call &c) {
        c.v1 = kvt_W(c.a.setFreq.freqOffsetInppt);
        return kvt_DpllKaSetFreq(c.p, c.a.setFreq.freqOffsetInppt);
    }, " (SET_FREQ)  f=%d"};
    t[KVT_DPLL_DRIVER_MSG_TAKE_HW_NCO_CONTROL] = {plain<kvt_DpllKaTakeHwNcoControl>, " (TAKE_HW_NCO_CONTROL)"};
    t[KVT_DPLL_DRIVER_MSG_RETURN_HW_NCO_CONTROL] = {plain<kvt_DpllKaReturnHwNcoControl>, " (RETURN_HW_NCO_CONTROL)"};
    t[KVT_DPLL_DRIVER_MSG_SET_TIME] = {[](Call &c) {
        const kvt_DpllDrvArgTimeS &a = c.a.setTime;
        // Points into the input message, which outlives the handler, so the router can still print
        // the second trace line from it.
        c.time = &a;
        return kvt_DpllKaToDWrite(c.p, 1, 1, a.seconds, a.nanoSeconds, a.bBackwardAdjust);
    }, " (SET_TIME)"};
    t[KVT_DPLL_DRIVER_MSG_STEP_TIME] = {[](Call &c) {
        const kvt_DpllDrvArgStepTimeS &a = c.a.stepTime;
        c.v1 = kvt_W(a.deltaTime);
        return kvt_DpllKaOutputPhaseStepWrite(c.p, a.deltaTime, a.inCycles, a.clockFreq);
    }, " (STEP_TIME)  deltaTime=%d"};
    t[KVT_DPLL_DRIVER_MSG_JUMP_ACTIVE_CGU] = {[](Call &c) {
        const kvt_DpllDrvArgTimeS &a = c.a.jumpActiveCgu;
        c.time = &a;
        return jumpActiveCgu(c.p, a.seconds, a.nanoSeconds, a.bBackwardAdjust);
    }, " (JUMP_TIME_CGU)"};
    t[KVT_DPLL_DRIVER_MSG_GET_HW_MANUAL_FREERUN_STATUS] = {ownWord<kvt_DpllKaGetHwManualFreerunStatus, &Results::manualFreerunStatus>,
                                                           " (GET_HW_MANUAL_FREERUN_STATUS)  mfs=%d"};
    t[KVT_DPLL_DRIVER_MSG_GET_HW_MANUAL_HOLDOVER_STATUS] = {ownWord<kvt_DpllKaGetHwManualHoldoverStatus, &Results::manualHoldoverStatus>,
                                                            " (GET_HW_MANUAL_HOLDOVER_STATUS)  mhs=%d"};
    t[KVT_DPLL_DRIVER_MSG_GET_HW_SYNC_INPUT_EN_STATUS] = {ownWord<kvt_DpllKaGetHwSyncInputEnStatus, &Results::syncInputEnStatus>,
                                                          " (GET_HW_SYNC_INPUT_EN_STATUS)  sies=%d"};
    t[KVT_DPLL_DRIVER_MSG_GET_HW_OUT_OF_RANGE_STATUS] = {ownWord<kvt_DpllKaGetHwOutOfRangeStatus, &Results::outOfRangeStatus>,
                                                         " (GET_HW_OUT_OF_RANGE_STATUS)  oors=%d"};
    t[KVT_DPLL_DRIVER_MSG_DEVICE_PARAMS_INIT] = {plain<kvt_DpllKaParamsInit>, " (DEVICE_PARAMS_INIT)"};
    t[KVT_DPLL_DRIVER_MSG_CURRENT_REF_GET] = {[](Call &c) {
        const kvt_StatusE s = kvt_DpllKaCurrRefGet(c.p, &c.r.currentRef.value);
        c.v1 = kvt_W(static_cast<int32_t>(c.r.currentRef.value));
        return s;
    }, " (CURRENT_REF_GET)  ref=%d"};
    t[KVT_DPLL_DRIVER_MSG_CURRENT_REF_SET] = {[](Call &c) {
        c.v1 = c.a.currentRefSet.reference;
        // The operation takes one byte, so reference has to be within 0 to 255: 259 would arrive
        // as 3, while the trace would still show 259.
        return kvt_DpllKaCurrRefSet(c.p, static_cast<uint8_t>(c.a.currentRefSet.reference));
    }, " (CURRENT_REF_SET)  ref=%d"};
    t[KVT_DPLL_DRIVER_MSG_INPUT_PHASE_ERROR_WRITE] = {[](Call &c) {
        c.v1 = kvt_W(c.a.inputPhaseErrorWrite.tieNs);
        return kvt_DpllKaInputPhaseErrorWrite(c.p, c.a.inputPhaseErrorWrite.tieNs, 0);
    }, " (INPUT_PHASE_ERROR_WRITE)  tieNs=%d"};
    t[KVT_DPLL_DRIVER_MSG_INPUT_PHASE_ERROR_WRITE_CTRL_READY] = {ownWord<kvt_DpllKaTieCtrlReady, &Results::tieCtrlReady>,
                                                                 " (INPUT_PHASE_ERROR_WRITE_CTRL_READY)  ready=%d"};
    t[KVT_DPLL_DRIVER_MSG_REGISTER_TOD_DONE_FUNC] = {[](Call &c) {
        c.v1 = kvt_W(c.a.registerTodDoneFunc.stepDoneFn);
        return kvt_DpllKaRegisterStepDoneFunc(c.p, c.a.registerTodDoneFunc.stepDoneFn);
    }, " (REGISTER_TOD_DONE_FUNC)  TODdoneFuncPtr=%d"};
    t[KVT_DPLL_DRIVER_MSG_CONFIRM_HW_CNTRL] = {
        [](Call &c) { return kvt_Read(c.p, nullptr, c.a.confirmHwCntrl.regAddr, &c.r.regValue.value); }};
    t[KVT_DPLL_DRIVER_MSG_GET_HW_LOCK_STATUS] = {ownWord<kvt_DpllKaGetHwLockStatus, &Results::lockStatus>, " (GET_HW_LOCK_STATUS)  ls=%d"};
    // An empty tail is not the same as none: the common start with status, instance and message
    // number is still traced.
    t[KVT_DPLL_DRIVER_MSG_BC_HYBRID_ACTION_PHASE_LOCK] = {plain<kvt_DpllKaBCHybridActionPhaseLock>, ""};
    t[KVT_DPLL_DRIVER_MSG_BC_HYBRID_ACTION_OUT_OF_LOCK] = {plain<kvt_DpllKaBCHybridActionOutOfLock>, ""};
    t[KVT_DPLL_DRIVER_MSG_HITLESS_ELEC_SWITCHING_INITIAL] = {[](Call &c) {
        const kvt_DpllDrvArgHitlessS &a = c.a.hitlessElecSwitching;
        return kvt_DpllKaSetActiveElecActionsInitial(c.p, a.refId, a.syncId);
    }, ""};
    // Both stages are accepted and answered with KVT_OK; of the three hitless messages only the
    // initial one calls into the driver.
    t[KVT_DPLL_DRIVER_MSG_HITLESS_ELEC_SWITCHING_STAGE1] = {noOperation, ""};
    t[KVT_DPLL_DRIVER_MSG_HITLESS_ELEC_SWITCHING_STAGE2] = {noOperation, ""};
    t[KVT_DPLL_DRIVER_MSG_SET_NCO_ASSIST_ENABLE] = {[](Call &c) {
        c.v1 = c.a.setNcoAssistEnable.enable;
        return kvt_DpllKaSetNCOAssistEnable(c.p, c.a.setNcoAssistEnable.enable);
    }, " (SET_NCO_ASSIST_ENABLE)  enable=%d"};
    t[KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_ENABLE] = {ownWord<kvt_DpllKaGetNCOAssistEnable, &Results::ncoAssistEnable>,
                                                    " (GET_NCO_ASSIST_ENABLE)  enable=%d"};
    t[KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_PARAMS] = {[](Call &c) {
        kvt_ParamsS *assist = nullptr;
        const kvt_StatusE s = kvt_DpllKaGetNCOAssistParamsSAssociation(c.p, &assist);
        // The output pointer is written only on success and can then still be null when nothing is
        // associated, so KVT_OK alone does not prove that an assist instance exists.
        if (s == KVT_OK)
            c.r.ncoAssistParams.ncoAssistParams = assist;
        c.v1 = kvt_W(assist);
        return s;
    }, " (GET_NCO_ASSIST_PARAMS)  NCOAssistParams=%p"};
    t[KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_FREQ_OFFSET] = {[](Call &c) {
        kvt_ParamsS *assist = assistOf(c);
        const kvt_StatusE s = assist == nullptr ? KVT_PARAMETER_INVALID
                                                : freqOf(assist, c.a.getNcoAssistFreqOffset.memPart,
                                                         c.r.ncoAssistFreqOffset.freqOffsetInppt);
        c.v1 = kvt_W(c.r.ncoAssistFreqOffset.freqOffsetInppt);
        return s;
    }, " (GET_NCO_ASSIST_FREQ_OFFSET)  freqOffsetInPpt=%d"};
    t[KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_HW_LOCK_STATUS] = {[](Call &c) {
        kvt_ParamsS *assist = assistOf(c);
        const kvt_StatusE s = assist == nullptr ? KVT_PARAMETER_INVALID
                                                : kvt_DpllKaGetNCOAssistHwLockStatus(assist, &c.r.ncoAssistStatus.value);
        c.v1 = c.r.ncoAssistStatus.value;
        return s;
    }, " (GET_NCO_ASSIST_HW_LOCK_STATUS)  lockStatus=%d"};
    t[KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_SYNC_INPUT_EN_STATUS] = {
        assistWord<kvt_DpllKaGetHwSyncInputEnStatus>, " (GET_NCO_ASSIST_SYNC_INPUT_EN_STATUS)  status=%d"};
    t[KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_OUT_OF_RANGE_STATUS] = {
        assistWord<kvt_DpllKaGetHwOutOfRangeStatus>, " (GET_NCO_ASSIST_OUT_OF_RANGE_STATUS)  status=%d"};
    t[KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_MANUAL_HOLDOVER_STATUS] = {
        assistWord<kvt_DpllKaGetHwManualHoldoverStatus>, " (GET_NCO_ASSIST_MANUAL_HOLDOVER_STATUS)  status=%d"};
    t[KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_MANUAL_FREERUN_STATUS] = {
        assistWord<kvt_DpllKaGetHwManualFreerunStatus>, " (GET_NCO_ASSIST_MANUAL_FREERUN_STATUS)  status=%d"};
    t[KVT_DPLL_DRIVER_MSG_GET_MODIFY_STEP_TIME_NS] = {[](Call &c) {
        const kvt_StatusE s =
            kvt_DpllKaModifyStepTimeNs(c.p, c.a.getModifyStepTimeNs.deltaTime, &c.r.modifyStepTimeNs.stepTimeValueOut);
        c.v1 = kvt_W(c.r.modifyStepTimeNs.stepTimeValueOut);
        return s;
    }, " (GET_MODIFY_STEP_TIME_NS)  stepTimeValueOut=%d"};
    t[KVT_DPLL_DRIVER_MSG_PHASE_STEP_OUTPUT_IS_HP] = {[](Call &c) {
        uint8_t gp = 0;
        uint8_t hp = 0;
        uint32_t type = 0;
        uint32_t num = 0;
        const kvt_StatusE s = kvt_DpllKaPhaseStepOutputIsHP(c.p, &gp, &hp, &type, &num);
        // Only the output type decides the answer: 1 for HP, 0 for another type. After a failed
        // query the field keeps its former content; gp, hp and num are there only to complete the
        // call.
        if (s == KVT_OK)
            c.r.phaseStepOutputIsHp.value = type == KVT_OUTPUT_TYPE_HP ? 1 : 0;
        c.v1 = c.r.phaseStepOutputIsHp.value;
        return s;
    }, " (PHASE_STEP_OUTPUT_IS_HP)  boolean=%d"};
    t[KVT_DPLL_DRIVER_MSG_SET_MODE_HOLDOVER] = {plain<modeHoldover>, " (SET_MODE_HOLDOVER)"};
    t[KVT_DPLL_DRIVER_MSG_GET_STEP_TIME_ACTIVE] = {ownWord<kvt_DpllKaGetStepTimeActive, &Results::stepTimeActive>, " (GET_STEP_TIME_ACTIVE)  b=%d"};
    t[KVT_DPLL_DRIVER_MSG_GET_HW_HOLDOVER_READY] = {[](Call &c) {
        // The DPLL comes from the message and not from the instance. readyFlag is -1 after a
        // failed register read.
        const kvt_StatusE s = kvt_DpllKaGetHoldoverReady(c.p, c.a.getHwHoldoverReady.dpllId, &c.r.holdoverReady.readyFlag);
        c.v1 = kvt_W(c.r.holdoverReady.readyFlag);
        return s;
    }, " (GET_HW_HOLDOVER_READY)  readyFlag=%d"};
    t[KVT_DPLL_DRIVER_MSG_GET_PHASE_STEP_RESOLUTIONS_FREQ] = {
        [](Call &c) { return kvt_DpllKaGetPhaseStepResolutionsFreq(c.p, c.r.freqs.freqHz); },
        " (KVT_DPLL_DRIVER_MSG_GET_PHASE_STEP_RESOLUTIONS_FREQ)"};
    t[KVT_DPLL_DRIVER_MSG_GET_OUTPUT_CLOCKS_FREQ] = {[](Call &c) { return kvt_DpllKaGetOutputClocksFreq(c.p, c.r.freqs.freqHz); },
                                                     " (KVT_DPLL_DRIVER_MSG_GET_OUTPUT_CLOCKS_FREQ)"};
    t[KVT_DPLL_DRIVER_MSG_GET_SW_HYBRID_TRANSIENT_STATUS] = {
        [](Call &c) { return kvt_DpllKaGetSwHybridTransientStatus(c.p, &c.r.swHybridTransient.value); },
        " (KVT_DPLL_DRIVER_MSG_GET_SW_HYBRID_TRANSIENT_STATUS)"};
    t[KVT_DPLL_DRIVER_MSG_SET_SW_HYBRID_TRANSIENT_STATUS] = {
        [](Call &c) { return kvt_DpllKaSetSwHybridTransientStatus(c.p, c.a.setSwHybridTransient.transientType); },
        " (KVT_DPLL_DRIVER_MSG_SET_SW_HYBRID_TRANSIENT_STATUS)"};
    t[KVT_DPLL_DRIVER_MSG_SET_MODE_HOLDOVER_FREQ_OFFSET] = {[](Call &c) {
        const kvt_DpllDrvArgHoldoverS &h = c.a.setModeHoldoverFreqOffset;
        // The frequency is written only while the instance is in NCO mode; in other modes the
        // handler can return KVT_OK without using it.
        return kvt_DpllKaSetModeHoldoverInfo(c.p, h.lastServerId, h.lastDfValue, h.algHOFreq, h.algHOValid);
    }, " (KVT_DPLL_DRIVER_MSG_SET_MODE_HOLDOVER_FREQ_OFFSET)"};
    return t;
}();

} // namespace

// Checks each pointer before the counter or the table is touched. Once a handler is found, the
// returned status is the handler's own, and tracing does not change it.
kvt_StatusE kvt_DpllKa1MsgRouter(void *hwParamsV, const kvt_DpllDriverMsgInS *inData, kvt_DpllDriverMsgOutS *outData)
{
    kvt_ParamsS *hwParams = static_cast<kvt_ParamsS *>(hwParamsV);
    KVT_CHECK_POINTER(hwParams);
    KVT_CHECK_POINTER(inData);
    KVT_CHECK_POINTER(outData);
    const uint32_t msg = inData->msgType;
    uint32_t count = 0;
    // The bound is tested before the counter array is indexed; a number outside it is traced with
    // count 0. atomic_ref lets threads share the plain counter without losing increments, and
    // relaxed order is enough for a mere count. fetch_add returns the old value, so a counter at 0
    // shows 1. Numbers without a handler are counted as well.
    if (msg < KVT_DPLL_DRIVER_MSG_COUNT)
        count = std::atomic_ref<uint32_t>(hwParams->msgCount[msg]).fetch_add(1, std::memory_order_relaxed) + 1;
    kvt_TraceLog(kMod, kLvl, "Ka1MR Call: hwP=%p  msg=%d  count=%u", kvt_W(hwParams), msg, count);
    // The size test has to come first: && then keeps an oversized number from indexing the table.
    const Route *route = msg < kRoutes.size() && kRoutes[msg].run != nullptr ? &kRoutes[msg] : nullptr;
    if (route == nullptr) {
        kvt_TraceLog(kMod, kLvl, "Ka1MR: UNSUPPORTED s=%d  hwP=%p  msg=%d", kvt_W(KVT_UNKNOWN_MESSAGE), kvt_W(hwParams), msg);
        return KVT_UNKNOWN_MESSAGE;
    }
    Call call{hwParams, msg, inData->args, outData->result};
    const kvt_StatusE s = route->run(call);
    if (route->tail != nullptr) {
        res(s, hwParams, msg, route->tail, call.v1, call.v2);
        // Only SET_TIME and JUMP_ACTIVE_CGU set time; seconds, nanoseconds and direction do not
        // fit in two values, so they get a line of their own.
        if (call.time != nullptr)
            kvt_TraceLog(kMod, kLvl, "       s=0x%x.%x  ns=%d  ba=%d", call.time->seconds.hi, call.time->seconds.lo,
                         call.time->nanoSeconds, call.time->bBackwardAdjust);
    }
    return s;
}
