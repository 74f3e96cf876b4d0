/*
 * Shifts output clock edges by a requested number of nanoseconds through the device's phase-step
 * engine. The setters first record which outputs take part and which one drives the time stamper.
 * A step request then clears old completion bits, converts time to cycles for each output type,
 * commands the engine and marks the step as running. From there the state machine polls for
 * completion, sends what remains of a long step, waits a guard time and calls the done callback.
 * Engine register sequences run under the multi-step mutex, while the step state and the masks are
 * changed under the local mutex.
 */
#include "kvt_DpllKaStep.h"

#include <algorithm>

#include "kvt_DevInstance.h"
#include "kvt_DpllKa1Nco.h"
#include "kvt_DpllKaKbKc.h"
#include "kvt_DpllKaMailbox.h"
#include "kvt_DpllKaMode.h"
#include "kvt_DpllKaRegs.h"
#include "kvt_DpllKaTask.h"
#include "kvt_DpllKaTod.h"
#include "kvt_Error.h"
#include "kvt_OsTask.h"
#include "kvt_OsTime.h"
#include "kvt_RdWr.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

namespace {

namespace R = kvt_KaReg;
constexpr kvt_TraceModIdT kMod = KVT_TRACE_MOD_DPLL;
constexpr kvt_TraceLevelT kLvl = 4;
// Nanoseconds in a second, the scale between a time and a count of cycles at a rate in Hz. It is
// 64 bits wide so that products of a 32-bit time and a 32-bit frequency are divided before they
// are narrowed.
constexpr int64_t kNs = 1000000000;

constexpr auto &A = kvt_KaRegAddr;

// Copy of the output selection taken at one point, so that a function works from one set of values
// even if a setter runs meanwhile. Bit n of gp or hp stands for output n of that type.
struct Masks {
    uint8_t gp = 0;
    uint8_t hp = 0;
    uint32_t tsType = KVT_OUTPUT_TYPE_NONE;
    uint32_t tsNum = 0;
};

// Takes no lock itself, which lets it serve callers that already hold the local mutex, such as the
// state machine's completion check, as well as callers that hold none.
Masks masksOf(const kvt_ParamsS *p)
{
    const kvt_DpllKaParamsS &k = p->pllParams.dKa;
    return Masks{k.phaseStepMaskGp, k.phaseStepMaskHp, k.outputTypeThatDrivesTimeStamper, k.outputNumThatDrivesTimeStamper};
}

// The unsigned subtraction stays right when the tick counter wraps once between the two readings.
// The division drops fractions, so 1.9 seconds counts as 1, and a test for more than 1 passes from
// two full seconds on.
uint32_t secondsSince(uint32_t tick)
{
    return (kvt_DpllKaTickGet() - tick) / static_cast<uint32_t>(osTickRateGet());
}

/* One step sequence on the engine: multi-step held by the caller. */
kvt_StatusE stepSequence(kvt_ParamsS *p, uint8_t gp, uint8_t hp, int32_t cycles, uint32_t ctrl)
{
    // The engine must be idle before its masks and data are changed, or a command still in
    // progress could pick up the new values. The control write comes last because it starts the
    // step with whatever masks and data are then in place. Each write depends on the one before,
    // so a failure leaves the engine uncommanded.
    kvt_StatusE s = kvt_DpllKaWaitForPhaseCtrlReady(p);
    if (s == KVT_OK)
        s = kvt_Write(p, nullptr, A(R::PHASE_STEP_MASK_GP, 1), gp);
    if (s == KVT_OK)
        s = kvt_Write(p, nullptr, A(R::PHASE_STEP_MASK_HP, 1), hp);
    if (s == KVT_OK)
        s = kvt_Write(p, nullptr, A(R::PHASE_STEP_DATA, 4), static_cast<uint32_t>(cycles));
    if (s == KVT_OK)
        s = kvt_Write(p, nullptr, A(R::PHASE_STEP_CTRL, 1), ctrl);
    return s;
}

} // namespace

// Adds one output to the step mask of its type (set 1) or takes it out (set 0). It changes the
// stored mask and touches no register; the mask reaches the device with the next step. Type NONE
// is accepted as a request without effect as long as set is 0 or 1, and larger type values are
// refused.
kvt_StatusE kvt_DpllKaPhaseStepMaskSet(kvt_ParamsS *hwParams, uint32_t outputType, uint32_t outputNum, uint32_t set)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaPhaseStepMaskSetHP: ");
    KVT_CHECK_POINTER(hwParams);
    const char *bad = nullptr;
    if (outputType == KVT_OUTPUT_TYPE_HP && outputNum > 7)
        bad = "kvt_DpllKaPhaseStepMaskSet: bad hp Output value";
    else if (outputType == KVT_OUTPUT_TYPE_NONE) {
        kvt_TraceAlways("kvt_DpllKaPhaseStepMaskSet: output type set to NONE, no actions performed");
        if (set >= 2)
            bad = "kvt_DpllKaPhaseStepMaskSet: bad set value";
    } else if (outputType == KVT_OUTPUT_TYPE_GP && outputNum > 1)
        bad = "kvt_DpllKaPhaseStepMaskSet: bad gp Output value";
    else if (outputType > KVT_OUTPUT_TYPE_NONE)
        bad = "kvt_DpllKaPhaseStepMaskSet: bad output type value";
    else if (set > 1)
        bad = "kvt_DpllKaPhaseStepMaskSet: bad set value";
    if (bad != nullptr) {
        kvt_TraceAlways(bad);
        return KVT_PARAMETER_INVALID;
    }
    if (outputType == KVT_OUTPUT_TYPE_NONE)
        return KVT_OK;
    kvt_StatusE s = KVT_OK;
    // A failure to take the mutex comes back through s, so s has to be checked before the
    // protected fields are touched. The hold lasts until the function returns.
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaPhaseStepMaskSet", &s);
    if (s != KVT_OK)
        return s;
    uint8_t &mask = outputType == KVT_OUTPUT_TYPE_GP ? hwParams->pllParams.dKa.phaseStepMaskGp
                                                     : hwParams->pllParams.dKa.phaseStepMaskHp;
    // The output's bit is cleared first and then replaced by set. With mask 0x05, output 1 and set
    // 1 give 0x07, while output 2 and set 0 give 0x01. The check above limits set to 1; a larger
    // value would spill into the bits of higher outputs.
    mask = static_cast<uint8_t>((mask & ~(1u << outputNum)) | (set << outputNum));
    return KVT_OK;
}

// Records the output whose completion bit and divider the later step functions use. Unlike the
// mask setter, it stores type NONE, which makes the state machine go to the guard timer without
// waiting for a completion bit. The output number is not range-checked for NONE.
kvt_StatusE kvt_DpllKaOutputThatDrivesTimeStamperSet(kvt_ParamsS *hwParams, uint32_t outputType, uint32_t outputNum)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaOutputThatDrivesTimeStamperSet: ");
    KVT_CHECK_POINTER(hwParams);
    const char *bad = nullptr;
    if (outputType == KVT_OUTPUT_TYPE_HP && outputNum > 7)
        bad = "kvt_DpllKaOutputThatDrivesTimeStamperSet: bad hpOutput value";
    else if (outputType == KVT_OUTPUT_TYPE_GP && outputNum > 1)
        bad = "kvt_DpllKaOutputThatDrivesTimeStamperSet: bad gpOutput value";
    else if (outputType > KVT_OUTPUT_TYPE_NONE)
        bad = "kvt_DpllKaOutputThatDrivesTimeStamperSet: bad output type value";
    if (bad != nullptr) {
        kvt_TraceAlways(bad);
        return KVT_PARAMETER_INVALID;
    }
    if (outputType == KVT_OUTPUT_TYPE_NONE)
        kvt_TraceAlways("kvt_DpllKaOutputThatDrivesTimeStamperSet: output that drives TimeStamper set to NONE");
    kvt_StatusE s = KVT_OK;
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaOutputThatDrivesTimeStamperSet", &s);
    if (s == KVT_OK) {
        // Type and number are written under one hold, because a reader that saw a new type with an
        // old number would look at the wrong output.
        hwParams->pllParams.dKa.outputTypeThatDrivesTimeStamper = outputType;
        hwParams->pllParams.dKa.outputNumThatDrivesTimeStamper = outputNum;
    }
    return s;
}

kvt_StatusE kvt_DpllKaPhaseStepMaskGetWithProtection(kvt_ParamsS *hwParams, uint8_t *gp, uint8_t *hp, uint32_t *tsType,
                                                     uint32_t *tsNum, uint32_t withProtection)
{
    KVT_CHECK_POINTER(hwParams);
    if (gp == nullptr || hp == nullptr || tsType == nullptr || tsNum == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, gp == nullptr   ? "Invalid pointer: phaseStepMaskGp"
                                                   : hp == nullptr ? "Invalid pointer: phaseStepMaskHp"
                                                   : tsType == nullptr ? "Invalid pointer: outputTypeThatDrivesTimeStamper"
                                                                       : "Invalid pointer: outputNumThatDrivesTimeStamper");
        return KVT_INVALID_POINTER;
    }
    kvt_StatusE s = KVT_OK;
    // With withProtection 0 the values are read without the local mutex, for callers that hold it
    // already or accept an unguarded read. The results are copied to the caller's pointers after
    // the mutex has been given back.
    if (withProtection != 0 &&
        kvt_DpllKaMutexesTake(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaPhaseStepMaskGet", &s) != KVT_OK)
        return s;
    const Masks m = masksOf(hwParams);
    if (withProtection != 0)
        kvt_DpllKaMutexesGive(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaPhaseStepMaskGet", &s);
    *gp = m.gp;
    *hp = m.hp;
    *tsType = m.tsType;
    *tsNum = m.tsNum;
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaPhaseStepMaskGetWithProtection: GP=0x%0x, HP=0x%0x, TsType=%u, TsNum=%u", m.gp,
                 m.hp, m.tsType, m.tsNum);
    return KVT_OK;
}

// Goes through the unlocked path and fills in both masks and the time-stamper output; it makes no
// decision about HP.
kvt_StatusE kvt_DpllKaPhaseStepOutputIsHP(kvt_ParamsS *hwParams, uint8_t *gp, uint8_t *hp, uint32_t *tsType, uint32_t *tsNum)
{
    return kvt_DpllKaPhaseStepMaskGetWithProtection(hwParams, gp, hp, tsType, tsNum, 0);
}

// Computes time times frequency divided by 10^9, using the shared synthesizer frequency for GP and
// the output's own msdivFreq for HP. The result is cut toward zero: at 156250000 Hz, 100 ns is
// 15.625 cycles and becomes 15, and -100 ns becomes -15. Type NONE returns KVT_OK and leaves
// *phaseRU as it was, and the trace at the end reads it in each case, so the caller should set it
// beforehand, as the callers here do with 0.
kvt_StatusE kvt_DpllKaConvertStepTimeNsToRegisterUnits(kvt_ParamsS *hwParams, int32_t deltaTime, int32_t *phaseRU,
                                                       uint32_t outputType, uint32_t outputNum)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaConvertStepTimeNsToRegisterUnits: deltaTime=%d, outputType=%d, outputNum=%d",
                 deltaTime, outputType, outputNum);
    KVT_CHECK_POINTER(hwParams);
    KVT_CHECK_POINTER(phaseRU);
    kvt_DpllKaOutputClockConfigS conf{};
    // The last argument 0 asks for the cached configuration without the protection that freqLists
    // requests when the instance has a local mutex.
    kvt_StatusE s = kvt_DpllKaGetOutputClockConfigCachedWithProtection(hwParams, &conf, 0);
    if (s != KVT_OK)
        return s;
    if (outputType == KVT_OUTPUT_TYPE_GP) {
        *phaseRU = static_cast<int32_t>(int64_t{deltaTime} * static_cast<int64_t>(conf.gpSynthFreq) / kNs);
    } else if (outputType == KVT_OUTPUT_TYPE_HP) {
        if (outputNum >= KVT_KA_NUM_HP_OUTPUTS)
            s = KVT_PARAMETER_INVALID;
        else
            *phaseRU = static_cast<int32_t>(int64_t{deltaTime} * int64_t{conf.hpOut[outputNum].msdivFreq} / kNs);
    }
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaConvertStepTimeNsToRegisterUnits: status=%d, Output=%d, PhaseNs=%d, PhaseRU=%d", s,
                 outputNum, deltaTime, *phaseRU);
    return s;
}

// Reads the LSDIV register of one HP output. If an HP output drives the time stamper, that output
// is used; if a GP output does, the lowest HP output in the step mask stands in for it. Type NONE
// sets *lsdiv to 0 and returns KVT_DATA_ERROR.
kvt_StatusE kvt_DpllKaGetLSDIV(kvt_ParamsS *hwParams, uint32_t *lsdiv)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetLSDIV: ");
    KVT_CHECK_POINTER(hwParams);
    KVT_CHECK_POINTER(lsdiv);
    const Masks m = masksOf(hwParams);
    kvt_StatusE s = KVT_OK;
    // Stays -1 when no HP output could be chosen, which skips the register read below.
    int out = -1;
    if (m.tsType == KVT_OUTPUT_TYPE_HP) {
        if (m.tsNum > 7)
            s = KVT_DATA_ERROR;
        else
            out = static_cast<int>(m.tsNum);
    } else if (m.tsType == KVT_OUTPUT_TYPE_GP) {
        // __builtin_ctz is undefined for 0, so an empty HP mask has to leave here. The result is
        // KVT_OK with a divider of 0, and callers must test for 0 before they divide.
        if (m.hp == 0) {
            *lsdiv = 0;
            kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetLSDIV: HP phase step mask miss-configured");
            return KVT_OK;
        }
        // Gives the index of the lowest set bit: a mask of 0x0C selects output 2, whose divider is
        // at 0x0501 + 32 = 0x0521.
        out = __builtin_ctz(m.hp);
    } else {
        if (m.tsType == KVT_OUTPUT_TYPE_NONE)
            *lsdiv = 0;
        s = KVT_DATA_ERROR;
    }
    if (out >= 0) {
        uint32_t v = 0;
        s = kvt_Read(hwParams, nullptr, A(R::hpOutLsdiv(static_cast<uint32_t>(out)), 4), &v);
        if (s == KVT_OK)
            *lsdiv = v;
        kvt_TraceLog(KVT_TRACE_MOD_DPLL_STEP, 1, "%s():********>>> outputType=%d, outputNum=%d reg_val=0x%8x, lsdiv=%u",
                     kvt_W("kvt_DpllKaGetLSDIV"), m.tsType, out, R::hpOutLsdiv(static_cast<uint32_t>(out)), v);
    }
    if (s == KVT_OK)
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetLSDIV: success with lsdiv=%u", *lsdiv);
    else
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetLSDIV: failure with status=%d", s);
    return s;
}

kvt_StatusE kvt_DpllKaPhaseStepMaxSet(kvt_ParamsS *hwParams, uint32_t psm)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaPhaseStepMaxSet: psm=%d", psm);
    KVT_CHECK_POINTER(hwParams);
    // Values from 1 to 49 are accepted, and anything else is refused before the write. Each step
    // request sets 49 again, so another value set here lasts until the next step.
    if (psm < 1 || psm > 49)
        return KVT_PARAMETER_INVALID;
    return kvt_Write(hwParams, nullptr, A(R::PHASE_STEP_MAX, 1), psm);
}

// Polls the control register until its two low bits read 0. The commands written in this code end
// in 2, 3 or 11, which all set at least one of these bits, so reading 0 means that the engine has
// finished the last command. A failed read is returned at once and is not retried.
kvt_StatusE kvt_DpllKaWaitForPhaseCtrlReady(kvt_ParamsS *hwParams)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaWaitForPhaseCtrlReady: ");
    KVT_CHECK_POINTER(hwParams);
    // One poll per delay of 10, so the wait limit sets the number of reads. A limit below 10 would
    // give no reads at all and an immediate KVT_TIMEOUT.
    const uint32_t tries = kvt_DpllKaCtrlReadyWaitMs / 10;
    for (uint32_t i = 0; i < tries; ++i) {
        uint32_t v = 0;
        const kvt_StatusE s = kvt_Read(hwParams, nullptr, A(R::PHASE_STEP_CTRL, 1), &v);
        if (s != KVT_OK)
            return s;
        if ((v & 3) == 0)
            return KVT_OK;
        osTaskDelay(10);
    }
    kvt_TraceAlways("kvt_DpllKaWaitForPhaseCtrlReady: timeout!");
    return KVT_TIMEOUT;
}

// Sends one step to the outputs of one type. GP outputs are moved together by one command, because
// they share the synthesizer frequency and so the same cycle count. HP outputs are moved one by
// one, because each may have its own msdivFreq and need a different count for the same time.
kvt_StatusE kvt_DpllKaOutputPhaseStepWritePerOutputType(kvt_ParamsS *hwParams, int32_t deltaTime, uint32_t inCycles,
                                                        uint32_t clockFreq, uint32_t outputType)
{
    kvt_TraceLog(kMod, 3, "kvt_DpllKaOutputPhaseStepWritePerOutputType: deltaTime=%d  inCycles=%d  clockFreq=%d  outputType=%d",
                 deltaTime, inCycles, clockFreq, outputType);
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    KVT_CHECK_BOOLEAN(inCycles);
    const Masks m = masksOf(hwParams);
    // The DPLL number goes above the low four bits of the control value. For pllId 1 the GP
    // command is 16 + 11 = 27 when a GP output drives the time stamper, and 16 + 3 = 19 when not.
    const uint32_t c = hwParams->pllParams.pllId * 16;
    kvt_StatusE s = KVT_OK;
    if (outputType == KVT_OUTPUT_TYPE_GP) {
        int32_t cycles = 0;
        s = kvt_DpllKaConvertStepTimeNsToRegisterUnits(hwParams, deltaTime, &cycles, KVT_OUTPUT_TYPE_GP, 0);
        if (s == KVT_OK) {
            kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKaOutputPhaseStepWritePerOutputType", &s);
            if (s == KVT_OK)
                s = stepSequence(hwParams, m.gp, 0, cycles, c + (m.tsType == KVT_OUTPUT_TYPE_GP ? 11 : 3));
        }
    } else if (outputType == KVT_OUTPUT_TYPE_HP) {
        // The loop stops at the first failure. Outputs handled before it have already been
        // commanded and are not moved back.
        for (uint32_t i = 0; s == KVT_OK && i < KVT_KA_NUM_HP_OUTPUTS; ++i) {
            if (((m.hp >> i) & 1u) == 0)
                continue;
            // The mutex is taken anew for each output and given back at the end of the pass, so
            // other multi-step users can get in between two outputs.
            kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKaOutputPhaseStepWritePerOutputType", &s);
            if (s != KVT_OK)
                break;
            int32_t cycles = 0;
            // Also waits for the command sent to the previous output, whose mask and data must not
            // be replaced while the engine is using them.
            s = kvt_DpllKaWaitForPhaseCtrlReady(hwParams);
            // The GP mask is cleared and the HP mask holds a single bit, so this command moves one
            // output with the count computed for it.
            if (s == KVT_OK)
                s = kvt_Write(hwParams, nullptr, A(R::PHASE_STEP_MASK_GP, 1), 0);
            if (s == KVT_OK)
                s = kvt_Write(hwParams, nullptr, A(R::PHASE_STEP_MASK_HP, 1), 1u << i);
            if (s == KVT_OK)
                s = kvt_DpllKaConvertStepTimeNsToRegisterUnits(hwParams, deltaTime, &cycles, KVT_OUTPUT_TYPE_HP, i);
            if (s == KVT_OK)
                s = kvt_Write(hwParams, nullptr, A(R::PHASE_STEP_DATA, 4), static_cast<uint32_t>(cycles));
            if (s == KVT_OK)
                s = kvt_Write(hwParams, nullptr, A(R::PHASE_STEP_CTRL, 1), c + (i == m.tsNum ? 11 : 3));
        }
    }
    if (s == KVT_OK)
        kvt_TraceLog(kMod, 2, "kvt_DpllKaOutputPhaseStepWritePerOutputType2: of %ld ns", deltaTime);
    else
        kvt_TraceAlways("kvt_DpllKaOutputPhaseStepWritePerOutputType2: return failed=%d", s);
    return s;
}

// Starts a step and returns without waiting for its end; the state machine follows it from there.
// A long step is sent in chunks, of which this call sends the first, and the state machine calls
// it again for the rest. It takes the local mutex itself, so the state machine lets go of its own
// hold before the call.
kvt_StatusE kvt_DpllKaOutputPhaseStepWrite(kvt_ParamsS *hwParams, int32_t deltaTime, uint32_t inCycles,
                                           uint32_t clockFreq)
{
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    kvt_StatusE s = KVT_OK;
    // Checked before any step register is written, so a refused request leaves the engine and the
    // step state as they were.
    if (kvt_DeviceIsKc(hwParams)) {
        uint32_t qx = 0;
        uint32_t en = 0;
        uint32_t sel = 0;
        if ((s = kvt_DpllKcQxTodPtpActive(hwParams, &qx, &en, &sel)) != KVT_OK)
            return s;
        if (qx == 1 && en == 1 && sel == 0) {
            kvt_TraceAlways("kvt_DpllKaOutputPhaseStepWrite: unable to perform output phase step when device QxTod Hybrid "
                            "is enabled and set to PTP.");
            return KVT_NOT_SUPPORTED;
        }
    }
    // Completion bits left from an earlier step would make the state machine take the new step as
    // finished at its first poll, so they are cleared before the engine is commanded.
    if ((s = kvt_DpllKaStepTimeClearOutputStickyBits(hwParams)) != KVT_OK)
        return s;
    const Masks m = masksOf(hwParams);
    if ((s = kvt_DpllKaPhaseStepMaxSet(hwParams, 49)) != KVT_OK)
        return s;
    // Limits one command to the chunk size and keeps the sign. A request of 2.5 chunks sends 1 and
    // leaves 1.5; the next call sends 1 and leaves 0.5, and the third sends 0.5 and leaves 0.
    const int32_t stepNow = std::clamp(deltaTime, -KVT_DPLL_KA_STEP_CHUNK_NS, KVT_DPLL_KA_STEP_CHUNK_NS);
    // The type that drives the time stamper is stepped first, since its completion bit is the one
    // polled later. The other type follows if its mask has at least one output.
    if (m.tsType == KVT_OUTPUT_TYPE_GP || m.tsType == KVT_OUTPUT_TYPE_HP) {
        const uint32_t first = m.tsType;
        const uint32_t second = m.tsType == KVT_OUTPUT_TYPE_GP ? KVT_OUTPUT_TYPE_HP : KVT_OUTPUT_TYPE_GP;
        const uint8_t secondMask = m.tsType == KVT_OUTPUT_TYPE_GP ? m.hp : m.gp;
        /* A failure of the first write is returned; the second does not hide it. */
        s = kvt_DpllKaOutputPhaseStepWritePerOutputType(hwParams, stepNow, inCycles, clockFreq, first);
        if (s == KVT_OK && secondMask != 0)
            s = kvt_DpllKaOutputPhaseStepWritePerOutputType(hwParams, stepNow, inCycles, clockFreq, second);
        if (s != KVT_OK)
            return s;
    } else {
        kvt_TraceAlways("kvt_DpllKaOutputPhaseStepWrite: called with output TimeStamper driver set to NONE.");
    }
    // The step is marked as running after the engine writes have succeeded. The hold lasts to the
    // end of the function, so the state machine cannot act on the new state before the accumulated
    // phase has been updated.
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaOutputPhaseStepWrite", &s);
    if (s != KVT_OK)
        return s;
    kvt_DpllKaParamsS &k = hwParams->pllParams.dKa;
    // State 0 is idle, 1 waits for the engine to report completion and 2 is the guard time after
    // it. The start tick is renewed here, so the timeout applies to each chunk and not to the
    // whole step.
    k.stepTimeState = 1;
    k.stepFailure = KVT_OK;
    k.stepStartTick = kvt_DpllKaTickGet();
    k.stepRemainingNs = deltaTime - stepNow;
    kvt_TraceLog(kMod, 2, "kvt_DpllKaOutputPhaseStepWrite: starting step time wait timer");
    int32_t accum = 0;
    s = kvt_DpllKaAccuStepTimePhase1588HostRegGet(hwParams, &accum);
    if (s != KVT_OK) {
        kvt_TraceAlways("kvt_DpllKaAccuStepTimePhase1588HostRegUpdate: Call to kvt_DpllKaAccuStepTimePhase1588HostRegGet() failed=%d", s);
        return s;
    }
    // Adds the chunk sent now and not the whole request, because each later chunk passes through
    // here and adds its own part. The sum is formed in 64 bits so that it cannot overflow before
    // it is wrapped to the register's range. An accumulated 300 and a step of -100 give 200.
    s = kvt_DpllKaAccuStepTimePhase1588HostRegSet(hwParams, kvt_DpllKaHostRegWrap(int64_t{accum} + stepNow));
    if (s != KVT_OK)
        kvt_TraceAlways("kvt_DpllKaAccuStepTimePhase1588HostRegUpdate: Call to kvt_DpllKaAccuStepTimePhase1588HostRegSet() failed=%d", s);
    return s;
}

kvt_StatusE kvt_DpllKaStepTimeWrite(kvt_ParamsS *hwParams, int32_t deltaTime, uint32_t clockFreq)
{
    return kvt_DpllKaOutputPhaseStepWrite(hwParams, deltaTime, 1, clockFreq);
}

// Looks at the completion bits of the type that drives the time stamper and reports 1 when at
// least one masked output has its bit set: mask 0x05 with sticky bits 0x04 gives 1. The bits are
// left set; the next step request clears them. Type NONE gives 0.
kvt_StatusE kvt_DpllKaOutputPhaseStepStatusGet(kvt_ParamsS *hwParams, uint32_t *complete)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaOutputPhaseStepStatusGet: ");
    KVT_CHECK_POINTER(hwParams);
    KVT_CHECK_POINTER(complete);
    const Masks m = masksOf(hwParams);
    if (m.tsType == KVT_OUTPUT_TYPE_GP || m.tsType == KVT_OUTPUT_TYPE_HP) {
        uint32_t v = 0;
        const bool gp = m.tsType == KVT_OUTPUT_TYPE_GP;
        const kvt_StatusE s =
            kvt_Read(hwParams, nullptr, A(gp ? R::PHASE_STEP_STICKY_GP : R::PHASE_STEP_STICKY_HP, 1), &v);
        if (s != KVT_OK)
            return s;
        *complete = (v & (gp ? m.gp : m.hp)) != 0 ? 1 : 0;
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaOutputPhaseStepStatusGet: *complete=%d", *complete);
    } else if (m.tsType == KVT_OUTPUT_TYPE_NONE) {
        *complete = 0;
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaOutputPhaseStepStatusGet: not performing PhaseStep, should not be called.");
    }
    return KVT_OK;
}

kvt_StatusE kvt_DpllKaStepTimeClearOutputStickyBits(kvt_ParamsS *hwParams)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaStepTimeClearOutputStickyBits:");
    KVT_CHECK_POINTER(hwParams);
    const Masks m = masksOf(hwParams);
    // The sticky bits are changed between setting the sticky lock to 1 and back to 0. If the lock
    // cannot be set, nothing is cleared.
    kvt_StatusE s = kvt_DpllKaStickyLockSet(hwParams, 1);
    if (s != KVT_OK)
        return s;
    // Writes 0 under the mask, so the bits of outputs outside the step mask keep their values. A
    // failure here does not skip the remaining calls, because the lock must be set back to 0 in
    // any case; the first failure is the one returned.
    s = kvt_ReadModWrite(hwParams, nullptr, A(R::PHASE_STEP_STICKY_GP, 1), 0, m.gp, nullptr);
    const kvt_StatusE s2 = kvt_ReadModWrite(hwParams, nullptr, A(R::PHASE_STEP_STICKY_HP, 1), 0, m.hp, nullptr);
    const kvt_StatusE s3 = kvt_DpllKaStickyLockSet(hwParams, 0);
    return s != KVT_OK ? s : (s2 != KVT_OK ? s2 : s3);
}

// Asks the engine for the phase it holds for this DPLL and converts it from cycles to nanoseconds,
// the reverse of the conversion used for a step. Type NONE gives 0, although the engine is still
// queried first.
kvt_StatusE kvt_DpllKaStepTimePhaseGet(kvt_ParamsS *hwParams, int32_t *phaseNs)
{
    if (hwParams == nullptr || phaseNs == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    const Masks m = masksOf(hwParams);
    kvt_StatusE s = KVT_OK;
    uint32_t raw = 0;
    {
        // The request, the wait and the read form one sequence under the multi-step mutex; a step
        // started in between would replace the data register's content. The block ends the hold
        // before the output configuration is read.
        kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKaStepTimePhaseGet", &s);
        if (s == KVT_OK)
            s = kvt_DpllKaWaitForPhaseCtrlReady(hwParams);
        if (s == KVT_OK)
            s = kvt_Write(hwParams, nullptr, A(R::PHASE_STEP_CTRL, 1), hwParams->pllParams.pllId * 16 + 2);
        // The second wait is needed because the data register holds the answer once the engine has
        // finished the read command.
        if (s == KVT_OK)
            s = kvt_DpllKaWaitForPhaseCtrlReady(hwParams);
        if (s == KVT_OK)
            s = kvt_Read(hwParams, nullptr, A(R::PHASE_STEP_DATA, 4), &raw);
    }
    if (s != KVT_OK)
        return s;
    // The register is a signed 32-bit count, so it is converted through int32_t before widening. A
    // raw value of 0xFFFFFFF1 is -15 cycles, which at 156250000 cycles per second is -96 ns.
    const int64_t cycles = static_cast<int32_t>(raw);
    if (m.tsType == KVT_OUTPUT_TYPE_GP || m.tsType == KVT_OUTPUT_TYPE_HP) {
        uint64_t divisor = 0;
        if (m.tsType == KVT_OUTPUT_TYPE_GP) {
            kvt_DpllKaOutputClockConfigS conf{};
            if ((s = kvt_DpllKaGetOutputClockConfig(hwParams, &conf)) != KVT_OK)
                return s;
            divisor = conf.gpSynthFreq;
        } else {
            uint32_t ls = 0;
            if ((s = kvt_DpllKaGetLSDIV(hwParams, &ls)) != KVT_OK)
                return s;
            divisor = ls;
        }
        // A missing synthesizer frequency or a divider of 0, which the LSDIV lookup can return
        // with KVT_OK, ends here with phase 0 and an error instead of a division by zero.
        if (divisor == 0) {
            *phaseNs = 0;
            kvt_TraceAlways(m.tsType == KVT_OUTPUT_TYPE_GP
                                ? "kvt_DpllKaStepTimePhaseGet: invalid T64_vcoFreqHz value=%u, status=%d"
                                : "kvt_DpllKaStepTimePhaseGet: invalid lsdivVal value=%u, status=%d",
                            0, kvt_W(KVT_PARAMETER_INVALID));
            return KVT_PARAMETER_INVALID;
        }
        *phaseNs = static_cast<int32_t>(cycles * kNs / static_cast<int64_t>(divisor));
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaStepTimePhaseGet: *phaseNs=%d", *phaseNs);
    } else if (m.tsType == KVT_OUTPUT_TYPE_NONE) {
        *phaseNs = 0;
    }
    return KVT_OK;
}

// Rounds a step to what the HP output that drives the time stamper can make, by converting to
// whole cycles and back. The divider is used as the number of cycles in one second. With
// 156250000, a request of 100 ns is cut to 15 cycles and comes back as 96 ns. A divider of 0, and
// the types GP and NONE, return the time unchanged.
kvt_StatusE kvt_DpllKaModifyStepTimeNs(kvt_ParamsS *hwParams, int32_t deltaTime, int32_t *modDeltaTime)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaModifyStepTimeNs: deltaTime=%d", deltaTime);
    KVT_CHECK_POINTER(hwParams);
    KVT_CHECK_POINTER(modDeltaTime);
    const Masks m = masksOf(hwParams);
    uint32_t lsdiv = 0;
    int64_t t64 = deltaTime;
    if (m.tsType == KVT_OUTPUT_TYPE_HP) {
        if (kvt_StatusE s = kvt_DpllKaGetLSDIV(hwParams, &lsdiv); s != KVT_OK)
            return s;
        if (lsdiv != 0) {
            t64 = int64_t{deltaTime} * lsdiv / kNs;
            *modDeltaTime = static_cast<int32_t>(t64 * kNs / lsdiv);
        } else {
            *modDeltaTime = deltaTime;
        }
    } else if (m.tsType == KVT_OUTPUT_TYPE_GP || m.tsType == KVT_OUTPUT_TYPE_NONE) {
        *modDeltaTime = deltaTime;
    } else {
        return KVT_DATA_ERROR;
    }
    kvt_TraceLog(KVT_TRACE_MOD_DPLL_STEP, 1, "%s():********>>> deltaTime=%d, T64_deltaTime=%lld modDeltaTime=%d, lsdiv=%u",
                 kvt_W("kvt_DpllKaModifyStepTimeNs"), deltaTime, t64, *modDeltaTime, lsdiv);
    return KVT_OK;
}

// Reports 1 both while the engine is stepping and during the guard time. *stepActive is written
// even when the returned status is the stored failure of an earlier step, so an error from here
// does not mean that the query itself failed.
kvt_StatusE kvt_DpllKaGetStepTimeActive(kvt_ParamsS *hwParams, uint32_t *stepActive)
{
    KVT_CHECK_POINTER(hwParams);
    KVT_CHECK_POINTER(stepActive);
    kvt_StatusE s = KVT_OK;
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaGetStepTimeActive", &s);
    if (s != KVT_OK)
        return s;
    kvt_DpllKaParamsS &k = hwParams->pllParams.dKa;
    *stepActive = k.stepTimeState != 0 ? 1 : 0;
    /* A step whose remainder failed ends with that failure, given once. */
    s = k.stepFailure;
    // Cleared under the same hold that read it, so the failure goes to one caller and the next
    // query starts from KVT_OK.
    k.stepFailure = KVT_OK;
    return s;
}

// Builds one of two lists for this DPLL. With resolutions set it holds the clock rates that set
// the step size of masked outputs; otherwise it holds the output frequencies of outputs outside
// the mask. The array must have room for KVT_DPLL_KA_NUM_FREQS entries; unused ones are 0,
// frequencies beyond that number are dropped and equal values are kept.
static kvt_StatusE freqLists(kvt_ParamsS *p, uint32_t *arr, bool resolutions)
{
    KVT_CHECK_POINTER(p);
    if (arr == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: clockFreqArray");
        return KVT_INVALID_POINTER;
    }
    kvt_DpllKaOutputClockConfigS conf{};
    /* The cached configuration is read under the instance's local lock (a
     * router call on another thread may be filling it); an instance without
     * one has no concurrent callers to guard against. */
    const uint32_t protect = p->pllParams.dKa.localConfigMutex != nullptr ? 1 : 0;
    if (kvt_StatusE s = kvt_DpllKaGetOutputClockConfigCachedWithProtection(p, &conf, protect); s != KVT_OK)
        return s;
    const Masks m = masksOf(p);
    std::fill_n(arr, KVT_DPLL_KA_NUM_FREQS, 0u);
    const uint32_t pll = p->pllParams.pllId;
    uint32_t n = 0;
    auto add = [&](uint32_t f) {
        if (n < KVT_DPLL_KA_NUM_FREQS)
            arr[n++] = f;
    };
    if (conf.reserved == pll) {
        // Both GP outputs step on the same synthesizer clock, so one entry stands for either or
        // both of them.
        if (resolutions) {
            if ((m.gp & 3) != 0)
                add(static_cast<uint32_t>(conf.gpSynthFreq));
        } else {
            for (uint32_t g = 0; g < 2; ++g)
                if (((m.gp >> g) & 1u) == 0)
                    add(conf.gpOutFreq[g]);
        }
    }
    for (uint32_t o = 0; o < KVT_KA_NUM_HP_OUTPUTS; ++o) {
        const kvt_DpllKaHpOutS &h = conf.hpOut[o];
        const bool masked = ((m.hp >> o) & 1u) != 0;
        // Outputs assigned to another DPLL are skipped, since a step of this instance is not meant
        // for them.
        if (h.ctrl != pll)
            continue;
        if (resolutions && masked)
            add(h.msdivFreq);
        else if (!resolutions && !masked) {
            add(h.outAFreq);
            add(h.outBFreq);
        }
    }
    return KVT_OK;
}

kvt_StatusE kvt_DpllKaGetPhaseStepResolutionsFreq(kvt_ParamsS *hwParams, uint32_t *clockFreqArray)
{
    return freqLists(hwParams, clockFreqArray, true);
}

kvt_StatusE kvt_DpllKaGetOutputClocksFreq(kvt_ParamsS *hwParams, uint32_t *clockFreqArray)
{
    return freqLists(hwParams, clockFreqArray, false);
}

kvt_StatusE kvt_DpllKaSetGpOutputMode(kvt_ParamsS *hwParams, uint32_t outputNum, uint32_t mode)
{
    KVT_CHECK_POINTER(hwParams);
    if (outputNum > 1) {
        kvt_TraceLog(kMod, 3, "kvt_DpllKaSetGpOutputMode(): outputNum=%d does not exist on device=%d", outputNum,
                     hwParams->deviceId);
        return KVT_NOT_SUPPORTED;
    }
    // The mode takes the three low bits of the output's control register and the mask 7 keeps the
    // rest. A mode of 9 would be written as 1.
    return kvt_ReadModWrite(hwParams, nullptr, A(outputNum == 0 ? R::GP_OUT_CTRL_0 : R::GP_OUT_CTRL_1, 1), mode & 7, 7,
                            nullptr);
}

// Advances a running step by at most one state per call and returns at once when the step is idle,
// so it has to be called repeatedly for a step to finish. The clock for the guard time and the
// timeout is the tick counter, not the number of calls.
void kvt_DpllKaStepTimeStateMachine(kvt_ParamsS *p, uint32_t idx)
{
    kvt_DpllKaParamsS &k = p->pllParams.dKa;
    // Without its mutex the step state cannot be read under protection, so the pass is skipped and
    // a later call tries again.
    if (k.localConfigMutex == nullptr) {
        kvt_TraceLog(kMod, 1,
                     "kvt_DpllKaStepTimeStateMachine: idx=%d kvt_Params=%p (pllId=%d) "
                     "kvt_Params->pllParams.dKa.localConfigMutex=NULL. Likely a transient condition",
                     idx, kvt_W(p), p->pllParams.pllId);
        return;
    }
    kvt_StatusE s = KVT_OK;
    kvt_DpllKaHold hold(p, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaStepTimeStateMachine", &s);
    if (s != KVT_OK)
        return;
    if (k.stepTimeState == 1) {
        // With no output driving the time stamper, the status query would report 0 on each pass
        // and the step would end in the timeout, so the guard time starts directly.
        if (k.outputTypeThatDrivesTimeStamper >= KVT_OUTPUT_TYPE_NONE) {
            k.stepGuardStartTick = kvt_DpllKaTickGet();
            k.stepTimeState = 2;
            kvt_TraceAlways("kvt_DpllKaStepTimeStateMachine: not driving TimeStamper, proceed to Guard Timer.");
            return;
        }
        uint32_t complete = 0;
        if (kvt_DpllKaOutputPhaseStepStatusGet(p, &complete) != KVT_OK) {
            kvt_TraceAlways("kvt_DpllKaStepTimeStateMachine: kvt_DpllKaOutputPhaseStepStatusGet() failed");
            return;
        }
        if (complete != 0 && k.stepRemainingNs != 0) {
            const int32_t remaining = k.stepRemainingNs;
            // The finished chunk is marked idle before the mutex is released, so that another pass
            // does not handle it a second time. The write below sets the state back to 1 once the
            // next chunk has been commanded.
            k.stepTimeState = 0;
            kvt_TraceLog(kMod, 2, "kvt_DpllKaStepTimeStateMachine: calling kvt_DpllKaOutputPhaseStepWrite again with %d ns",
                         remaining);
            // The write takes the local mutex itself, so this hold has to end first. The remainder
            // was copied beforehand, because the field may change once the mutex is free.
            hold.release();
            /* A failed remainder is traced and the step ends without the
             * callback; the next query of the step (message 66) returns the
             * failure. */
            const kvt_StatusE w = kvt_DpllKaOutputPhaseStepWrite(p, remaining, 0, 0);
            if (w != KVT_OK) {
                kvt_TraceAlways("kvt_DpllKaStepTimeStateMachine: step of the remaining %d ns failed=%d; step ended",
                                remaining, w);
                // The write can fail after it has already set the state to 1, when updating the
                // accumulated phase. Setting the state back to 0 here keeps the machine from
                // waiting for a step that has been given up.
                kvt_DpllKaHold again(p, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaStepTimeStateMachine", &s);
                if (s == KVT_OK) {
                    k.stepTimeState = 0;
                    k.stepRemainingNs = 0;
                    k.stepFailure = w;
                }
            }
            return;
        }
        if (complete != 0) {
            k.stepGuardStartTick = kvt_DpllKaTickGet();
            k.stepTimeState = 2;
            kvt_TraceLog(kMod, 2, "kvt_DpllKaStepTimeStateMachine: starting guard timer");
            return;
        }
        const uint32_t secs = secondsSince(k.stepStartTick);
        // The chunk did not complete in time, so the state returns to idle. The callback is not
        // called and no failure is stored, so the trace is the sign of it.
        if (secs > KVT_DPLL_KA_STEP_TIMEOUT_S) {
            kvt_TraceAlways("kvt_DpllKaStepTimeStateMachine: timeout! %u", secs);
            k.stepTimeState = 0;
        }
        return;
    }
    if (k.stepTimeState == 2) {
        kvt_TraceLog(kMod, 2, "kvt_DpllKaStepTimeStateMachine: ending guard timer");
        // The comparison uses whole seconds, so the guard time lasts at least two seconds. Until
        // then each pass leaves the state at 2.
        if (secondsSince(k.stepGuardStartTick) > 1) {
            kvt_DpllStepDoneFnT fn = k.stepDoneFn;
            // The callback pointer is copied under the mutex and called without it, so the
            // callback may use functions that take the same mutex. The state is still 2 while it
            // runs, so a query made from it reports an active step, and it becomes 0 after the
            // callback returns.
            hold.release();
            if (fn != nullptr)
                fn(p);
            kvt_DpllKaHold again(p, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaStepTimeStateMachine", &s);
            if (s == KVT_OK)
                k.stepTimeState = 0;
        }
    }
}

/* ---- step-time monitor ------------------------------------------------------------ */

namespace {

/* The application's clock index that carries the clock-recovery device and
 * takes part in step time. */
constexpr uint32_t kTargetDpll = 1;

// Changes bit 3, the step bit, in one monitor mask register of a DPLL and keeps the other bits. An
// enable of 1 sets the bit and other values clear it.
kvt_StatusE stepMaskSet(kvt_ParamsS *p, uint32_t dpllId, uint32_t enable, uint32_t reg, const char *name, bool traceOk)
{
    kvt_TraceLog(kMod, kLvl, "%s: ", kvt_W(name));
    KVT_CHECK_POINTER(p);
    if (dpllId >= KVT_KA_NUM_DPLLS) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid dpllId: dpllId");
        return KVT_PARAMETER_INVALID;
    }
    const uint32_t data = enable == 1 ? 0x08 : 0x00;
    const kvt_StatusE s = kvt_ReadModWrite(p, nullptr, A(reg, 1), data, 0x08, nullptr);
    if (s != KVT_OK) {
        kvt_TraceAlways("%s(): Call to kvt_ReadModWrite(0x%x, %d) failed, status=%d", kvt_W(name), reg, data, s);
        return s;
    }
    if (traceOk)
        kvt_TraceLog(kMod, 2, "%s(): Enabled= %s", kvt_W(name), kvt_W(enable != 0 ? "TRUE" : "FALSE"));
    return KVT_OK;
}

} // namespace

// Covers the start of a step, when the status bit goes from 0 to 1. For DPLL 2 the register is
// 0x00D0 + 4 = 0x00D4.
kvt_StatusE kvt_DpllKaSetLowToHighStepTimeMask(kvt_ParamsS *hwParams, uint32_t dpllId, uint32_t enable)
{
    return stepMaskSet(hwParams, dpllId, enable, R::dpllMonThMask(dpllId), "kvt_DpllKaSetLowToHighStepTimeMask", true);
}

// Covers the end of a step, in the register right after the low-to-high one: 0x00D5 for DPLL 2.
kvt_StatusE kvt_DpllKaSetHighToLowStepTimeMask(kvt_ParamsS *hwParams, uint32_t dpllId, uint32_t enable)
{
    return stepMaskSet(hwParams, dpllId, enable, R::dpllMonTlMask(dpllId), "kvt_DpllKaSetHighToLowStepTimeMask", false);
}

// Returns the step bit of the DPLL's status register, so *active is 0 or 8 and should be tested
// against 0, not compared with 1. The two masks and the transition bits are read for the trace.
// The call also clears the transition bits, which means the next call reports those that came
// after this one.
kvt_StatusE kvt_DpllKaGetStepTimeActiveStatus(kvt_ParamsS *hwParams, uint32_t dpllId, uint32_t *active)
{
    if (hwParams == nullptr || active == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    if (dpllId >= KVT_KA_NUM_DPLLS) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid dpllId: dpllId");
        return KVT_PARAMETER_INVALID;
    }
    constexpr const char *kFn = "kvt_DpllKaGetStepTimeActiveStatus()";
    auto readTraced = [&](uint32_t reg, uint32_t *v) {
        const kvt_StatusE s = kvt_Read(hwParams, nullptr, A(reg, 1), v);
        if (s != KVT_OK)
            kvt_TraceAlways("%s: Call to kvt_Read(0x%x) failed, status=%d", kvt_W(kFn), reg, s);
        return s;
    };
    auto tf = [](uint32_t v) { return kvt_W(v != 0 ? "TRUE" : "FALSE"); };
    uint32_t th = 0;
    uint32_t tl = 0;
    uint32_t st = 0;
    kvt_StatusE s = readTraced(R::dpllMonThMask(dpllId), &th);
    if (s == KVT_OK)
        s = readTraced(R::dpllMonTlMask(dpllId), &tl);
    if (s != KVT_OK)
        return s;
    kvt_TraceLog(kMod, 2, "%s: Low to High enabled= %s", kvt_W(kFn), tf(th));
    kvt_TraceLog(kMod, 2, "%s: High to Low enabled= %s", kvt_W(kFn), tf(tl));
    if ((s = readTraced(R::dpllStatus(dpllId), &st)) != KVT_OK)
        return s;
    *active = st & 0x08;
    kvt_TraceLog(kMod, 2, "%s: Instantaneous stepTimeActive= %s", kvt_W(kFn), tf(*active));
    uint32_t lowToHigh = 0;
    uint32_t highToLow = 0;
    if ((s = kvt_Read(hwParams, nullptr, A(R::dpllSticky0(dpllId), 1), &lowToHigh)) != KVT_OK ||
        (s = kvt_Read(hwParams, nullptr, A(R::dpllSticky1(dpllId), 1), &highToLow)) != KVT_OK)
        return s;
    if ((lowToHigh & 0x08) != 0)
        kvt_TraceLog(kMod, 2, "%s: stickyLowToHigh StepTime transition= %s on dpll=%d", kvt_W(kFn), kvt_W("TRUE"), dpllId);
    if ((highToLow & 0x08) != 0)
        kvt_TraceLog(kMod, 2, "%s: StepTime stickyHighToLow transition= %s", kvt_W(kFn), kvt_W("TRUE"));
    if (((lowToHigh | highToLow) & 0x08) == 0)
        kvt_TraceLog(kMod, 2, "%s: NO stickyLowToHigh and NO stickyHighToLow StepTime transitions on dpllId=%d",
                     kvt_W(kFn), dpllId);
    if ((s = kvt_DpllKaStickyLockSet(hwParams, 1)) != KVT_OK)
        return s;
    const kvt_StatusE c1 = kvt_ReadModWrite(hwParams, nullptr, A(R::dpllSticky0(dpllId), 1), 0, 0x08, nullptr);
    const kvt_StatusE c2 = kvt_ReadModWrite(hwParams, nullptr, A(R::dpllSticky1(dpllId), 1), 0, 0x08, nullptr);
    // The lock is set back to 0 even if a clear failed. A failure of this call is returned when
    // both clears succeeded; otherwise the clear's failure takes precedence.
    const kvt_StatusE closed = kvt_DpllKaStickyLockSet(hwParams, 0);
    return c1 == KVT_OK && c2 == KVT_OK ? closed : static_cast<kvt_StatusE>(c1 | c2);
}

// Takes the phase added by earlier steps back to 0 by stepping the opposite way. It blocks the
// caller until the step has ended or the wait runs out, so it must not be called with the local
// mutex held or from the task that runs the state machine.
kvt_StatusE kvt_DpllKaRemovePhaseStepAccumulationNonHitless(kvt_ParamsS *hwParams, uint32_t dpllId)
{
    constexpr const char *kFn = "kvt_DpllKaRemovePhaseStepAccumulationNonHitless()";
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaRemovePhaseStepAccumulationNonHitless: ");
    KVT_CHECK_POINTER(hwParams);
    const uint32_t n = hwParams->pllParams.pllId;
    if (n >= KVT_KA_NUM_DPLLS) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid dpllId: hwPllId");
        return KVT_PARAMETER_INVALID;
    }
    if (dpllId >= KVT_KA_NUM_DPLLS) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid dpllId: dpllId");
        return KVT_PARAMETER_INVALID;
    }
    // The instance can unwind its own DPLL and no other, so the number passed in has to match the
    // configured one.
    if (dpllId != n) {
        kvt_TraceAlways("%s: Provided dpllId=%d is NOT the same as hardware configuration hwPllId=%d; status = %d",
                        kvt_W(kFn), dpllId, n, kvt_W(KVT_TABLE_ENTRY_NOT_FOUND));
        return KVT_TABLE_ENTRY_NOT_FOUND;
    }
    if (n != kTargetDpll) {
        const Masks m = masksOf(hwParams);
        kvt_TraceAlways("%s: Provided dpllId=%d is not TARGET_DPLL=%d and may not participate in step time", kvt_W(kFn),
                        dpllId, kTargetDpll);
        kvt_TraceAlways("%s: State machine will timeout without valid Phase step masks: (%d or %d). Trying ...",
                        kvt_W(kFn), m.hp, m.gp);
    }
    // The wait below ends when the state machine brings the step to idle, and that machine also
    // sends the later chunks, so without the running task the unwind could not finish.
    if (kvt_DpllKaTaskRunning() != KVT_TRUE) {
        kvt_TraceAlways("%s: Cannot be used without device task running; status = %d", kvt_W(kFn),
                        kvt_W(KVT_INVALID_OPERATION));
        return KVT_INVALID_OPERATION;
    }
    if (kvt_DpllKaInNCOMode(hwParams, 0) == 1) {
        kvt_TraceAlways("%s: Invalid operation in NCO mode. Change to auto or forced_ref; status = %d", kvt_W(kFn),
                        kvt_W(KVT_NOT_SUPPORTED));
        return KVT_NOT_SUPPORTED;
    }
    int32_t v = 0;
    kvt_StatusE s = kvt_DpllKaAccuStepTimePhase1588HostRegGet(hwParams, &v);
    if (s != KVT_OK)
        return s;
    // The step write adds what it sends to the same accumulated value, so a phase of 300 with a
    // step of -300 ends at 0. With a value of 0 no step is sent, yet the loop below still sleeps
    // once before it checks the state.
    if (v != 0 && (s = kvt_DpllKaOutputPhaseStepWrite(hwParams, -v, 0, 0)) != KVT_OK)
        return s;
    // Gives the step up to 13 waits of 5 seconds, 65 seconds in total. The mutex is taken after
    // each sleep and given back at the end of the pass, so the state machine can work during the
    // sleep. A failure to take it counts as not finished yet.
    for (int i = 0; i < 13; ++i) {
        kvt_TraceLog(kMod, 3, "%s: Waiting %d secs for device to complete the step unwind ...", kvt_W(kFn), 5);
        kvt_DpllKaDelay(5000);
        kvt_StatusE held = KVT_OK;
        kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaRemovePhaseStepAccumulationNonHitless", &held);
        if (held == KVT_OK && hwParams->pllParams.dKa.stepTimeState == 0)
            break;
    }
    // Leaving the loop does not tell success from an expired wait, so the accumulated phase is
    // read again and decides the result.
    if ((s = kvt_DpllKaAccuStepTimePhase1588HostRegGet(hwParams, &v)) != KVT_OK)
        return s;
    if (v != 0) {
        kvt_TraceAlways("%s: PhaseNs=%d is NOT ZERO; status = %d", kvt_W(kFn), v, kvt_W(KVT_DATA_ERROR));
        return KVT_DATA_ERROR;
    }
    kvt_TraceLog(kMod, 2, "%s: Success, 0 accumulated phase", kvt_W(kFn));
    return KVT_OK;
}
