/*
 * Writes, reads and clears a DPLL's input phase error in nanoseconds and keeps an accumulated sum
 * of what was written. A transfer uses a data register and a two-bit control register: the code
 * puts a command in the control bits, which read 0 once the hardware is ready again. A write fills
 * the data register, adds the same amount to the accumulated register and then gives the command;
 * a read waits, gives its command, waits again and fetches the data. Clearing and removal build on
 * these by writing back the negated value they have read.
 */
#include "kvt_DpllKa1Tie.h"

#include "kvt_DpllKa1Nco.h"
#include "kvt_DpllKaMailbox.h"
#include "kvt_DpllKaMode.h"
#include "kvt_DpllKaRegs.h"
#include "kvt_DpllKaTask.h"
#include "kvt_DpllKaTod.h"
#include "kvt_Error.h"
#include "kvt_OsTask.h"
#include "kvt_RdWr.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

namespace {

namespace R = kvt_KaReg;
constexpr kvt_TraceModIdT kMod = KVT_TRACE_MOD_DPLL;
constexpr kvt_TraceLevelT kLvl = 4;

constexpr auto &A = kvt_KaRegAddr;

/* Input-phase-error registers exist for DPLLs 0..3 only. */
kvt_StatusE tieDpll(kvt_ParamsS *p)
{
    // The threshold, clear-setting and status functions call kvt_DpllKaCheck directly instead, so
    // this limit does not apply to them.
    if (kvt_StatusE s = kvt_DpllKaCheck(p); s != KVT_OK)
        return s;
    return p->pllParams.pllId < R::NUM_DPLLS_WITH_HOST_REGS ? KVT_OK : KVT_PARAMETER_INVALID;
}

} // namespace

kvt_StatusE kvt_DpllKaInputPhaseErrorThresholdSet(kvt_ParamsS *hwParams, uint32_t threshNs)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaInputPhaseErrorThresholdSet: threshNs=%d", threshNs);
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    // Rounds to the nearest step of 10 ns and caps at 255: 14 gives 19 / 10 = 1, 15 gives 20 / 10
    // = 2, and 2555 or more gives 255. The sum is 64-bit so that a threshold near UINT32_MAX
    // cannot wrap to a small one.
    const uint64_t t = uint64_t{threshNs} + 5;
    return kvt_DpllKaDpllMbWrite(hwParams, hwParams->pllParams.pllId, R::DPLL_TIE_WR_THRESH, 1,
                                 t < 2560 ? static_cast<uint32_t>(t / 10) : 255, 0, "kvt_DpllKaInputPhaseErrorThresholdSet");
}

kvt_StatusE kvt_DpllKaInputPhaseErrorClearSet(kvt_ParamsS *hwParams, uint32_t tieWrClear)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaInputPhaseErrorClearSet: tieWrClear=%d", tieWrClear);
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    KVT_CHECK_BOOLEAN(tieWrClear);
    return kvt_DpllKaDpllMbWrite(hwParams, hwParams->pllParams.pllId, R::DPLL_TIE, 1, tieWrClear, 0x01,
                                 "kvt_DpllKaInputPhaseErrorClearSet");
}

// Keeps just the low two bits of oper, so 5 is written as 1 rather than refused. It does not wait
// for the command to finish; kvt_DpllKaWaitForTieCtrlReady does that.
kvt_StatusE kvt_DpllKaTieCtrlSet(kvt_ParamsS *hwParams, uint32_t oper)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaTieCtrlSet: oper=%d", oper);
    if (kvt_StatusE s = tieDpll(hwParams); s != KVT_OK)
        return s;
    return kvt_Write(hwParams, nullptr, A(R::tieCtrl(hwParams->pllParams.pllId), 1), oper & 3);
}

// Ready means that both control bits read 0. *ready is written only when the read succeeds, so
// callers must look at the status first or preset it, as the wait loop does.
kvt_StatusE kvt_DpllKaTieCtrlReady(kvt_ParamsS *hwParams, uint32_t *ready)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaTieCtrlReady:");
    if (kvt_StatusE s = tieDpll(hwParams); s != KVT_OK)
        return s;
    KVT_CHECK_POINTER(ready);
    uint32_t v = 0;
    const kvt_StatusE s = kvt_Read(hwParams, nullptr, A(R::tieCtrl(hwParams->pllParams.pllId), 1), &v);
    if (s == KVT_OK) {
        *ready = (v & 3) == 0 ? 1 : 0;
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaTieCtrlReady: *ready=%d ", *ready);
    }
    return s;
}

kvt_StatusE kvt_DpllKaWaitForTieCtrlReady(kvt_ParamsS *hwParams)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaWaitForTieCtrlReady:");
    // One poll per 10 ms of the limit, so a limit under 10 would time out without a single poll.
    const uint32_t tries = kvt_DpllKaCtrlReadyWaitMs / 10;
    for (uint32_t i = 0; i < tries; ++i) {
        uint32_t ready = 0;
        const kvt_StatusE s = kvt_DpllKaTieCtrlReady(hwParams, &ready);
        if (s == KVT_OK && ready == 1)
            return KVT_OK;
        osTaskDelay(10);
        // A failed read ends the wait with its own status; only a register that stays busy through
        // all polls gives KVT_TIMEOUT.
        if (s != KVT_OK)
            return s;
    }
    kvt_TraceAlways("kvt_DpllKaWaitForTieCtrlReady: timeout!");
    return KVT_TIMEOUT;
}

kvt_StatusE kvt_DpllKaInputPhaseErrorWrite(kvt_ParamsS *hwParams, int32_t tieNs, uint32_t snapAlign)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaInputPhaseErrorWrite: tieNs=%d  snapAlign=%d", tieNs, snapAlign);
    if (kvt_StatusE s = tieDpll(hwParams); s != KVT_OK)
        return s;
    // The remainder keeps its sign, so -1500000000 becomes -500000000. The reduced value is also
    // the one added to the accumulated register.
    if (tieNs >= 1000000000 || tieNs <= -1000000000)
        tieNs %= 1000000000;
    const uint32_t n = hwParams->pllParams.pllId;
    kvt_StatusE s = kvt_Write(hwParams, nullptr, A(R::tieData(n), 4), static_cast<uint32_t>(tieNs));
    if (s != KVT_OK)
        return s;
    /* Read-add-write of the accumulated register under the multi-step mutex. */
    {
        kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKaInputPhaseErrorWrite", &s);
        int32_t acc = 0;
        if (s == KVT_OK)
            s = kvt_DpllKaAccuInputPhaseError1588HostRegGet(hwParams, &acc);
        // The 64-bit sum cannot overflow before kvt_DpllKaHostRegWrap reduces it to a register
        // value.
        if (s == KVT_OK)
            s = kvt_DpllKaAccuInputPhaseError1588HostRegSet(hwParams, kvt_DpllKaHostRegWrap(int64_t{acc} + tieNs));
    }
    if (s != KVT_OK)
        return s;
    // The command goes last because the data register must already hold the value when the
    // hardware acts on it. Any nonzero snapAlign selects command 1, zero selects 3.
    return kvt_Write(hwParams, nullptr, A(R::tieCtrl(n), 1), snapAlign != 0 ? 1 : 3);
}

kvt_StatusE kvt_DpllKaInputPhaseErrorRead(kvt_ParamsS *hwParams, uint32_t unused, int32_t *tieNs)
{
    (void)unused;
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaInputPhaseErrorRead:");
    if (kvt_StatusE s = tieDpll(hwParams); s != KVT_OK)
        return s;
    KVT_CHECK_POINTER(tieNs);
    const uint32_t n = hwParams->pllParams.pllId;
    // An earlier command must have finished before read command 2 is given, and the second wait
    // keeps the data register from being read before the hardware has filled it.
    kvt_StatusE s = kvt_DpllKaWaitForTieCtrlReady(hwParams);
    if (s == KVT_OK)
        s = kvt_Write(hwParams, nullptr, A(R::tieCtrl(n), 1), 2);
    if (s == KVT_OK)
        s = kvt_DpllKaWaitForTieCtrlReady(hwParams);
    uint32_t v = 0;
    if (s == KVT_OK)
        s = kvt_Read(hwParams, nullptr, A(R::tieData(n), 4), &v);
    if (s == KVT_OK) {
        *tieNs = static_cast<int32_t>(v);
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaInputPhaseErrorRead: *tieNs=%d", *tieNs);
    }
    return s;
}

// The write also adds the negated value to the accumulated register: a reading of 40 writes -40
// and lowers that sum by 40.
kvt_StatusE kvt_DpllKaInputPhaseErrorClear(kvt_ParamsS *hwParams)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaInputPhaseErrorClear: ");
    int32_t v = 0;
    const kvt_StatusE s = kvt_DpllKaInputPhaseErrorRead(hwParams, 0, &v);
    return s != KVT_OK ? s : kvt_DpllKaInputPhaseErrorWrite(hwParams, -v, 0);
}

kvt_StatusE kvt_DpllKaInputPhaseErrorStatusSet(kvt_ParamsS *hwParams, uint32_t v)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaInputPhaseErrorStatusSet: v=%d", v);
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    if (v >= 2)
        return KVT_PARAMETER_INVALID;
    const uint32_t n = hwParams->pllParams.pllId;
    // The mask selects this DPLL's bit among bits 0 and 1: pllId 1 with v = 1 gives value 2 and
    // mask 2. From pllId 2 on the mask is 0.
    return kvt_ReadModWrite(hwParams, nullptr, A(R::TIE_STATUS, 1), v << n, (1u << n) & 3, nullptr);
}

// A failed read leaves *complete at 0. A register value of 2 gives 1 for pllId 1 and 0 for pllId
// 0; higher pllIds get 0.
kvt_StatusE kvt_DpllKaInputPhaseErrorStatusGet(kvt_ParamsS *hwParams, uint32_t *complete)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaInputPhaseErrorStatusGet: ");
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    KVT_CHECK_POINTER(complete);
    *complete = 0;
    uint32_t v = 0;
    const kvt_StatusE s = kvt_Read(hwParams, nullptr, A(R::TIE_STATUS, 1), &v);
    if (s == KVT_OK)
        *complete = ((v & 3) >> hwParams->pllParams.pllId) & 1;
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaInputPhaseErrorStatusGet: *complete=%d", *complete);
    return s;
}

kvt_StatusE kvt_DpllKaRemoveTIEAccumulationNonHitless(kvt_ParamsS *hwParams, uint32_t dpllId)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaRemoveTIEAccumulationNonHitless: ");
    KVT_CHECK_POINTER(hwParams);
    if (hwParams->pllParams.pllId >= KVT_KA_NUM_DPLLS) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid dpllId: hwPllId");
        return KVT_PARAMETER_INVALID;
    }
    if (dpllId >= KVT_KA_NUM_DPLLS) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid dpllId: dpllId");
        return KVT_PARAMETER_INVALID;
    }
    // Register access below goes by hwParams alone, so dpllId serves only to confirm that the
    // caller means the same DPLL.
    if (dpllId != hwParams->pllParams.pllId) {
        kvt_TraceAlways("kvt_DpllKaRemoveTIEAccumulationNonHitless(): Provided dpllId=%d is NOT the same as hardware "
                        "configuration hwPllId=%d; status = %d",
                        dpllId, hwParams->pllParams.pllId, kvt_W(KVT_TABLE_ENTRY_NOT_FOUND));
        return KVT_TABLE_ENTRY_NOT_FOUND;
    }
    if (kvt_DpllKaTaskRunning() != KVT_TRUE) {
        kvt_TraceAlways("kvt_DpllKaRemoveTIEAccumulationNonHitless(): Cannot be used without device task running; status = %d",
                        kvt_W(KVT_INVALID_OPERATION));
        return KVT_INVALID_OPERATION;
    }
    if (kvt_DpllKaInNCOMode(hwParams, 0) == 1) {
        kvt_TraceAlways("kvt_DpllKaRemoveTIEAccumulationNonHitless(): Invalid operation in NCO mode. Change to auto or "
                        "forced_ref; status = %d",
                        kvt_W(KVT_NOT_SUPPORTED));
        return KVT_NOT_SUPPORTED;
    }
    int32_t v = 0;
    kvt_StatusE s = kvt_DpllKaAccuInputPhaseError1588HostRegGet(hwParams, &v);
    if (s != KVT_OK)
        return s;
    // kvt_DpllKaInputPhaseErrorWrite adds what it writes to the register just read, so a sum of
    // 250 takes -250 and ends at 0.
    if (v != 0 && (s = kvt_DpllKaInputPhaseErrorWrite(hwParams, -v, 1)) != KVT_OK)
        return s;
    // The register is read again because another phase write may have changed it in between; any
    // remainder is reported as KVT_DATA_ERROR.
    if ((s = kvt_DpllKaAccuInputPhaseError1588HostRegGet(hwParams, &v)) != KVT_OK)
        return s;
    if (v != 0) {
        kvt_TraceAlways("kvt_DpllKaRemoveTIEAccumulationNonHitless(): TieNs=%d is NOT ZERO; status = %d", v,
                        kvt_W(KVT_DATA_ERROR));
        return KVT_DATA_ERROR;
    }
    kvt_TraceLog(kMod, 2, "kvt_DpllKaRemoveTIEAccumulationNonHitless(): Success, 0 accumulated TIE");
    return KVT_OK;
}
