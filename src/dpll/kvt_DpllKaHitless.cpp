/*
 * Switches a DPLL to another electrical reference while cancelling the phase it has gathered, and
 * sets or reads the pulse and sync-pair mode of a reference. The switch can put temporary values
 * in the control and TIE registers, keep the old ones in the DPLL's parameters and mark a restore
 * as pending. kvt_DpllKaRestoreRegAfterRefSwitch must then be called repeatedly, and puts them
 * back once a delay has passed. Both take the multi-step mutex before the local one, an order new
 * code must keep to avoid a deadlock. Reference settings are written through the mailbox and read
 * from its copy in memory.
 */
#include "kvt_DpllKaHitless.h"

#include "kvt_DevInstance.h"
#include "kvt_DpllKa1Nco.h"
#include "kvt_DpllKa1Tie.h"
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
kvt_BooleanE negativeTieAdjust = KVT_FALSE;

constexpr auto &A = kvt_KaRegAddr;

// Runs the whole mailbox sequence under the multi-step mutex: set up the page, change the byte,
// hand it over with the semaphore, then refresh the memory copy so that syncCopy sees the new
// value. The first failing step skips the rest. A mask of 0 replaces the whole byte; any other
// mask changes just those bits.
kvt_StatusE refMbWrite(kvt_ParamsS *p, uint32_t refId, uint32_t value, uint32_t mask, const char *name)
{
    kvt_StatusE s = KVT_OK;
    kvt_DpllKaHold hold(p, KVT_DPLL_KA_MUTEX_MULTISTEP, name, &s);
    if (s == KVT_OK)
        s = kvt_DpllKaSetupMailboxForWrite(p, KVT_MB_REF, refId);
    if (s == KVT_OK)
        s = mask != 0 ? kvt_ReadModWrite(p, nullptr, A(R::REF_SYNC, 1), value, mask, nullptr)
                      : kvt_Write(p, nullptr, A(R::REF_SYNC, 1), value);
    if (s == KVT_OK)
        s = kvt_DpllKaSetMailboxSemWrite(p, KVT_MB_REF);
    if (s == KVT_OK)
        s = kvt_DpllKaUpdateMailboxCopy(p, KVT_MB_REF, refId);
    return s;
}

// Reads the copy in memory, not the device. The caller must hold the local mutex and have checked
// refId, which is used as an array index.
uint32_t syncCopy(const kvt_ParamsS *p, uint32_t refId)
{
    return p->pllParams.dKa.refMbCopy[refId][kvt_DpllKaMbWord(KVT_MB_REF, R::REF_SYNC)];
}

} // namespace

kvt_StatusE kvt_DpllKaInputPWMSet(kvt_ParamsS *hwParams, uint32_t refId, uint32_t mode)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaInputPWMSet: refId=%d  mode=%d", refId, mode);
    KVT_CHECK_POINTER(hwParams);
    // Mode 1 is refused because it marks a sync pair and needs a partner in the upper four bits;
    // kvt_DpllKaSetRefSyncPair sets it. That leaves 0 and 2 to 9.
    if (refId >= KVT_KA_NUM_REFS || mode == 1 || mode > 9)
        return KVT_PARAMETER_INVALID;
    // Mask 0x0F leaves the sync id in the upper four bits as it was.
    return refMbWrite(hwParams, refId, mode, 0x0F, "kvt_DpllKaInputPWMSet");
}

// Returns the low four bits as they stand, so a reference in a sync pair reads as mode 1, a value
// kvt_DpllKaInputPWMSet does not accept. *mode is untouched on failure.
kvt_StatusE kvt_DpllKaInputPWMGet(kvt_ParamsS *hwParams, uint32_t refId, uint32_t *mode)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaInputPWMGet: refId=%d ", refId);
    KVT_CHECK_POINTER(hwParams);
    if (refId >= KVT_KA_NUM_REFS)
        return KVT_PARAMETER_INVALID;
    KVT_CHECK_POINTER(mode);
    kvt_StatusE s = KVT_OK;
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaInputPWMGet", &s);
    if (s == KVT_OK) {
        *mode = syncCopy(hwParams, refId) & 0x0F;
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaInputPWMGet: *mode=%d", *mode);
    }
    return s;
}

// Splits the sync byte into partner and mode: 0x31 gives *syncId 3 and *bRefSyncPair 1, while 0x02
// gives *syncId 0 and *bEPPS 1. In modes 0 and 10 to 15 *bEPPS is not written, so the caller must
// preset it.
kvt_StatusE kvt_DpllKaGetRefSyncPairMode(kvt_ParamsS *hwParams, uint32_t refId, uint32_t *syncId, uint32_t *bRefSyncPair,
                                         uint32_t *bEPPS)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetRefSyncPairMode: ");
    KVT_CHECK_POINTER(hwParams);
    if (refId >= KVT_KA_NUM_REFS)
        return KVT_PARAMETER_INVALID;
    KVT_CHECK_POINTER(syncId);
    // *syncId is checked on entry although it is an output, so the caller must set it to a valid
    // id, such as 0, before the call.
    if (*syncId >= KVT_KA_NUM_REFS) {
        kvt_TraceAlways("Invalid syncId: %u\r\n", *syncId);
        return KVT_PARAMETER_INVALID;
    }
    KVT_CHECK_POINTER(bRefSyncPair);
    KVT_CHECK_POINTER(bEPPS);
    kvt_StatusE s = KVT_OK;
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaGetRefSyncPairMode", &s);
    if (s != KVT_OK)
        return s;
    const uint32_t v = syncCopy(hwParams, refId);
    *syncId = (v >> 4) & 0x0F;
    const uint32_t mode = v & 0x0F;
    if (mode == 1) {
        *bRefSyncPair = 1;
        *bEPPS = 0;
    } else if (mode >= 2 && mode <= 9) {
        *bRefSyncPair = 0;
        *bEPPS = 1;
    } else {
        *bRefSyncPair = 0;
    }
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetRefSyncPairMode: *syncId=%d  *bRefSyncPair=%d", *syncId, *bRefSyncPair);
    return KVT_OK;
}

kvt_StatusE kvt_DpllKaSetRefSyncPair(kvt_ParamsS *hwParams, uint32_t refId, uint32_t syncId)
{
    KVT_CHECK_POINTER(hwParams);
    if (refId >= KVT_KA_NUM_REFS || syncId >= KVT_KA_NUM_REFS)
        return KVT_PARAMETER_INVALID;
    // Partner in the upper four bits and mode 1 in the lower: syncId 3 gives 3 * 16 + 1 = 0x31.
    // The mask of 0 replaces both halves, so an earlier pulse mode is lost.
    return refMbWrite(hwParams, refId, (syncId & 0x0F) * 16 + 1, 0, "kvt_DpllKaSetRefSyncPair");
}

// Tells whether the TIE clear setting is on: 1 for KVT_HITLESS_COMP_FALSE, 0 for
// KVT_HITLESS_COMP_TRUE, and for any other type bit 0 of the DPLL's control register. Only that
// last case reads the device and needs a valid DPLL.
kvt_StatusE kvt_DpllKaAdjustIfNegativeTieWriteBeingUsed(kvt_ParamsS *hwParams, uint32_t hitlessType,
                                                        uint32_t *tieClearSetting)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaAdjustIfNegativeTieWriteBeingUsed: hitlessType=%d", hitlessType);
    if (hwParams == nullptr || tieClearSetting == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    *tieClearSetting = 0;
    kvt_StatusE s = KVT_OK;
    if (hitlessType == KVT_HITLESS_COMP_FALSE) {
        *tieClearSetting = 1;
        kvt_TraceLog(kMod, 3, "kvt_DpllKaAdjustIfNegativeTieWriteBeingUsed: KVT_HITLESS_COMP_FALSE");
    } else if (hitlessType == KVT_HITLESS_COMP_TRUE) {
        kvt_TraceLog(kMod, 3, "kvt_DpllKaAdjustIfNegativeTieWriteBeingUsed: KVT_HITLESS_COMP_TRUE");
    } else {
        if ((s = kvt_DpllKaCheck(hwParams)) != KVT_OK)
            return s;
        uint32_t v = 0;
        s = kvt_Read(hwParams, nullptr, A(R::dpllCtrl(hwParams->pllParams.pllId), 1), &v);
        *tieClearSetting = v & 1;
        kvt_TraceLog(kMod, 3, "kvt_DpllKaAdjustIfNegativeTieWriteBeingUsed: HITLESS_COMP_AUTO read %d @ %p", v & 1,
                     R::dpllCtrl(hwParams->pllParams.pllId));
    }
    kvt_TraceLog(kMod, 2, "kvt_DpllKaAdjustIfNegativeTieWriteBeingUsed: HITLESS_COMP_AUTO tieClearSetting=%s status=%d",
                 kvt_W(*tieClearSetting != 0 ? "TRUE" : "FALSE"), s);
    return s;
}

// Returns KVT_OK without touching the device while negativeTieAdjust is KVT_FALSE. Otherwise it
// reads the accumulated step-time phase and writes its opposite as input phase error, so 70 leads
// to a write of -70 and 0 to no write.
kvt_StatusE kvt_DpllKaAdjustPhaseUsingNegativeTieWrite(kvt_ParamsS *hwParams)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaAdjustPhaseUsingNegativeTieWrite: ");
    if (negativeTieAdjust == KVT_FALSE)
        return KVT_OK;
    int32_t v = 0;
    kvt_StatusE s = kvt_DpllKaAccuStepTimePhase1588HostRegGet(hwParams, &v);
    if (s != KVT_OK) {
        kvt_TraceAlways("kvt_DpllKaAdjustPhaseUsingNegativeTieWrite: Call to kvt_DpllKaAccuStepTimePhase1588HostRegGet() failed=%d", s);
        return s;
    }
    if (v != 0 && (s = kvt_DpllKaInputPhaseErrorWrite(hwParams, -v, 0)) != KVT_OK)
        kvt_TraceAlways("kvt_DpllKaAdjustPhaseUsingNegativeTieWrite: Call to kvt_DpllKaInputPhaseErrorWrite() failed=%d", s);
    return s;
}

// Runs the switch in a fixed order: clear the sticky bits, read the new reference's settings, go
// to mode 1, cancel the phase if needed, select the reference and go to mode 2. A syncId of -1
// means that the pair setting already stored for refId is used; any other value must be a valid
// reference. The call blocks for its delays, so it does not suit a caller that must return
// quickly.
kvt_StatusE kvt_DpllKaSetActiveElecActionsInitial(kvt_ParamsS *hwParams, uint32_t refId, int32_t syncId)
{
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    if (refId >= KVT_KA_NUM_REFS)
        return KVT_PARAMETER_INVALID;
    if (syncId != -1 && (syncId < 0 || syncId >= static_cast<int32_t>(KVT_KA_NUM_REFS))) {
        kvt_TraceAlways("Invalid syncId: %u\r\n", static_cast<uint32_t>(syncId));
        return KVT_PARAMETER_INVALID;
    }
    const uint32_t n = hwParams->pllParams.pllId;
    int32_t u = 0;
    int32_t v = 0;
    int32_t comp = 0;
    uint32_t isNewRefQxTod = 0;
    uint32_t qxEnable = 0;
    uint32_t qxMode = 0;
    // Every return from here on goes through this, so the trace shows the phases even on failure;
    // they are 0 if the switch stopped before reading them.
    auto finish = [&](kvt_StatusE st) {
        kvt_TraceLog(kMod, 3, "kvt_DpllKaSetActiveElecActionsInitial end: existingNcoPhase: %d, existingTIEPhase: %d, finalCompValue: %d",
                     u, v, comp);
        return st;
    };
    kvt_StatusE s = kvt_DpllKaUpdateMailboxCopy(hwParams, KVT_MB_DPLL, n);
    if (s != KVT_OK)
        return finish(s);
    s = kvt_DpllKaStickyLockSet(hwParams, 1);
    if (s == KVT_OK) {
        kvt_StatusE c = kvt_ReadModWrite(hwParams, nullptr, A(R::dpllSticky0(n), 1), 0, 3, nullptr);
        if (c == KVT_OK)
            c = kvt_ReadModWrite(hwParams, nullptr, A(R::dpllSticky1(n), 1), 0, 3, nullptr);
        if (c == KVT_OK)
            c = kvt_RefKaMonBitsClear(hwParams, refId);
        if (c == KVT_OK && syncId != -1)
            c = kvt_RefKaMonBitsClear(hwParams, static_cast<uint32_t>(syncId));
        // The lock is released even when a clear failed, and the clear's error takes precedence
        // over one from the release.
        const kvt_StatusE u0 = kvt_DpllKaStickyLockSet(hwParams, 0);
        s = c != KVT_OK ? c : u0;
    }
    if (s != KVT_OK)
        return finish(s);
    osTaskDelay(25);
    // References 0 to 7 use the first register and later ones start again at bit 0 of the second:
    // refId 9 gives REF_LOS_4 with bit 1, mask 2.
    const uint32_t losReg = refId < 8 ? R::REF_LOS_3_0 : R::REF_LOS_4;
    const uint32_t losBit = 1u << (refId < 8 ? refId : refId - 8);
    if (kvt_DeviceIsKc(hwParams)) {
        if ((s = kvt_DpllKcGetRefQxTodEnable(hwParams, refId, &isNewRefQxTod)) != KVT_OK ||
            (s = kvt_DpllKcGetDeviceQxTodHybridSettings(hwParams, &qxEnable, &qxMode)) != KVT_OK)
            return finish(s);
        kvt_TraceLog(kMod, 3, "kvt_DpllKaSetActiveElecActionsInitial: isNewRefQxTod=%d, currentDeviceQxTodEnable=%d, currentDeviceQxTodMode=%d",
                     isNewRefQxTod, qxEnable, qxMode);
        // Sets the reference's LOS bit while the device settings change; the matching step near
        // the end clears it just before the final selection. The reference is also selected here
        // once, between modes 1 and 2, ahead of the common sequence.
        if (isNewRefQxTod == 1 && qxMode <= 1) {
            s = kvt_ReadModWrite(hwParams, nullptr, A(losReg, 1), losBit, losBit, nullptr);
            if (s == KVT_OK)
                s = kvt_DpllKaModeSet(hwParams, 1);
            if (s == KVT_OK)
                s = kvt_DpllKcSetDeviceQxTodHybridSettings(hwParams, 1, qxMode);
            kvt_TraceLog(kMod, 3, "kvt_DpllKaSetActiveElecActionsInitial: enabling and switching to QxToD currentDeviceQxTodMode=%d",
                         qxMode);
            if (s == KVT_OK)
                s = kvt_DpllKaCurrRefSet(hwParams, static_cast<uint8_t>(refId));
            if (s == KVT_OK)
                s = kvt_DpllKaModeSet(hwParams, 2);
            if (s != KVT_OK)
                return finish(s);
        }
    }
    uint32_t bTieClearSet = 0;
    uint32_t targetRefFreq = 0;
    // The zero is needed: kvt_DpllKaGetRefSyncPairMode refuses an out-of-range id on entry. bEPPS
    // likewise needs its 0, as some modes leave it unwritten.
    uint32_t readSync = 0;
    uint32_t bRefSyncPair = 0;
    uint32_t bEPPS = 0;
    // The TIE clear setting comes from the control register, so it has to be read before the
    // temporary value is written there.
    if ((s = kvt_DpllKaAdjustIfNegativeTieWriteBeingUsed(hwParams, KVT_HITLESS_COMP_AUTO, &bTieClearSet)) != KVT_OK ||
        (s = kvt_RefKaFreqDetectedGet(hwParams, refId, &targetRefFreq)) != KVT_OK ||
        (s = kvt_DpllKaGetRefSyncPairMode(hwParams, refId, &readSync, &bRefSyncPair, &bEPPS)) != KVT_OK)
        return finish(s);
    const bool pairFromArg = syncId != -1;
    // A syncId from the caller makes this a pair switch whatever mode was stored. With refId 2 and
    // syncId 5, reference 2 gets 0x51.
    if (pairFromArg)
        bRefSyncPair = 1;
    if ((s = kvt_DpllKaModeSet(hwParams, 1)) != KVT_OK)
        return finish(s);
    const uint32_t pairWith = pairFromArg ? static_cast<uint32_t>(syncId) : readSync;
    if (bRefSyncPair == 1 && (s = kvt_DpllKaSetRefSyncPair(hwParams, refId, pairWith)) != KVT_OK)
        return finish(s);
    if ((s = kvt_DpllKaSetNCOAssistEnable(hwParams, 0)) != KVT_OK)
        return finish(s);
    const bool qxPtp = isNewRefQxTod == 1 && qxMode == 0;
    // Without any of these conditions the accumulated phase is left alone and the code goes
    // straight to selecting the reference.
    const bool compensate = bRefSyncPair == 1 || bEPPS == 1 || targetRefFreq == 1 || qxPtp || bTieClearSet == 1;
    if (compensate) {
        if (bRefSyncPair == 1 && pairFromArg)
            kvt_TraceLog(kMod, 3, "Setting electrical Ref+Sync pair with syncId >= 0, refId=%d, syncId=%d", refId, syncId);
        else if (bRefSyncPair == 1)
            kvt_TraceLog(kMod, 3, "Setting electrical Ref+Sync pair with refId=%d, syncId=%d", refId, readSync);
        else
            kvt_TraceLog(kMod, 3, "Setting electrical Ref with refId=%d", refId);
        kvt_TraceLog(kMod, 3, "kvt_DpllKaSetActiveElecActionsInitial: bTieClearSet=%d bSwitchingToRefSyncPair=%d bEPPS=%d targetRefFreq=%d",
                     bTieClearSet, bRefSyncPair, bEPPS, targetRefFreq);
        {
            // Both mutexes cover the save, the register changes and the pending mark, so the
            // restore cannot run halfway through. They are released before the phase write below,
            // which takes the multi-step mutex itself.
            kvt_DpllKaHold multi(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKaSetActiveElecActionsInitial", &s);
            kvt_DpllKaHold local(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaSetActiveElecActionsInitial", &s);
            kvt_DpllKaParamsS &k = hwParams->pllParams.dKa;
            // While a restore is pending the control register may still hold a temporary value.
            // Saving that would lose the original, so savedDpllCtrl is kept from the earlier
            // switch.
            if (s == KVT_OK && k.restorePending == 0) {
                uint32_t old = 0;
                // A detected frequency of 1 takes precedence over a pair: bits 0 and 1 become 01,
                // while the other listed cases make them 00. When only bTieClearSet led here, the
                // register is just read.
                if (targetRefFreq == 1)
                    s = kvt_ReadModWrite(hwParams, nullptr, A(R::dpllCtrl(n), 1), 0x01, 0x03, &old);
                else if (bRefSyncPair == 1 || bEPPS == 1 || qxPtp)
                    s = kvt_ReadModWrite(hwParams, nullptr, A(R::dpllCtrl(n), 1), 0x00, 0x03, &old);
                else
                    s = kvt_Read(hwParams, nullptr, A(R::dpllCtrl(n), 1), &old);
                if (s == KVT_OK)
                    k.savedDpllCtrl = old;
            }
            if (s == KVT_OK)
                s = kvt_DpllKaSetupMailboxForWrite(hwParams, KVT_MB_DPLL, n);
            if (s == KVT_OK) {
                uint32_t old = 0;
                if (targetRefFreq == 1 || qxPtp)
                    s = kvt_ReadModWrite(hwParams, nullptr, A(R::DPLL_TIE, 1), 0, 0x0F, &old);
                else if (bRefSyncPair == 1 || bEPPS == 1)
                    s = kvt_ReadModWrite(hwParams, nullptr, A(R::DPLL_TIE, 1), 2, 0x0F, &old);
                else
                    s = kvt_Read(hwParams, nullptr, A(R::DPLL_TIE, 1), &old);
                if (s == KVT_OK)
                    k.savedDpllTie = old;
            }
            if (s == KVT_OK) {
                kvt_TraceLog(kMod, 3, "kvt_DpllKaSetActiveElecActionsInitial: Stored CTRL_x_REG=0x%x and TIE_REG=0x%x",
                             k.savedDpllCtrl, k.savedDpllTie);
                s = kvt_DpllKaSetMailboxSemWrite(hwParams, KVT_MB_DPLL);
            }
            if (s == KVT_OK)
                s = kvt_DpllKaUpdateMailboxCopy(hwParams, KVT_MB_DPLL, n);
            if (s == KVT_OK) {
                // Arms kvt_DpllKaRestoreRegAfterRefSwitch. Each further compensated switch sets
                // the tick anew and so restarts the delay.
                k.restorePending = 1;
                k.switchTick = kvt_DpllKaTickGet();
            }
        }
        if (s != KVT_OK)
            return finish(s);
        if ((s = kvt_DpllKaAccuStepTimePhase1588HostRegGet(hwParams, &u)) != KVT_OK ||
            (s = kvt_DpllKaAccuInputPhaseError1588HostRegGet(hwParams, &v)) != KVT_OK)
            return finish(s);
        // A single write cancels both phases: 300 and -120 give comp = -180. If they already
        // cancel, as 200 and -200 do, nothing is written.
        if (u + v != 0) {
            comp = -(u + v);
            if ((s = kvt_DpllKaInputPhaseErrorWrite(hwParams, comp, 0)) != KVT_OK)
                return finish(s);
        }
        osTaskDelay(100);
        // Tests each value rather than the sum, so 200 and -200 still lead to a reset. It must
        // follow the phase write, which itself adds comp to the accumulated register.
        if ((u != 0 || v != 0) && (s = kvt_DpllKaReset1588HostRegisters(hwParams)) != KVT_OK)
            return finish(s);
    }
    // Repeats the condition under which the LOS bit was set above, so that only a bit set there is
    // cleared.
    if (kvt_DeviceIsKc(hwParams) && isNewRefQxTod == 1 && qxMode <= 1 &&
        (s = kvt_ReadModWrite(hwParams, nullptr, A(losReg, 1), 0, losBit, nullptr)) != KVT_OK)
        return finish(s);
    s = kvt_DpllKaCurrRefSet(hwParams, static_cast<uint8_t>(refId));
    if (s == KVT_OK)
        s = kvt_DpllKaModeSet(hwParams, 2);
    return finish(s);
}

// Does nothing until a switch is pending and its delay has passed, so it can be called at any
// rate. It returns no status: errors are only traced, and idx serves only for the trace. p must
// not be NULL.
void kvt_DpllKaRestoreRegAfterRefSwitch(kvt_ParamsS *p, uint32_t idx)
{
    if (p->pllParams.pllId >= KVT_KA_NUM_DPLLS) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid dpllId: pllId");
        return;
    }
    kvt_DpllKaParamsS &k = p->pllParams.dKa;
    // Checked before the locks are taken, because the local one cannot be used without its mutex.
    if (k.localConfigMutex == nullptr) {
        kvt_TraceLog(kMod, 1,
                     "kvt_DpllKaRestoreRegAfterRefSwitch: idx=%d kvt_Params=%p (pllId=%d) "
                     "kvt_Params->pllParams.dKa.localConfigMutex=NULL. Likely a transient condition",
                     idx, kvt_W(p), p->pllParams.pllId);
        return;
    }
    kvt_StatusE s = KVT_OK;
    kvt_DpllKaHold multi(p, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKaRestoreRegAfterRefSwitch", &s);
    if (s != KVT_OK)
        return;
    kvt_DpllKaHold local(p, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaRestoreRegAfterRefSwitch", &s);
    if (s != KVT_OK)
        return;
    // Elapsed time is cut to whole seconds and must exceed the delay. With 100 ticks a second and
    // a delay of 10, 1099 ticks give 10 and wait, while 1100 give 11 and restore.
    if (k.restorePending == 0 ||
        (kvt_DpllKaTickGet() - k.switchTick) / static_cast<uint32_t>(osTickRateGet()) <= KVT_DPLL_KA_RESTORE_DELAY_S)
        return;
    // Cleared before the writes, so a restore is attempted once per pending mark and a failure is
    // not tried again.
    k.restorePending = 0;
    k.switchTick = 0;
    const uint32_t n = p->pllParams.pllId;
    // The masks 0x03 and 0x0F match those of the switch, so only the bits it could change are put
    // back and later changes to other bits survive.
    s = kvt_ReadModWrite(p, nullptr, A(R::dpllCtrl(n), 1), k.savedDpllCtrl, 0x03, nullptr);
    if (s == KVT_OK)
        s = kvt_DpllKaSetupMailboxForWrite(p, KVT_MB_DPLL, n);
    if (s == KVT_OK)
        s = kvt_ReadModWrite(p, nullptr, A(R::DPLL_TIE, 1), k.savedDpllTie, 0x0F, nullptr);
    if (s == KVT_OK)
        s = kvt_DpllKaSetMailboxSemWrite(p, KVT_MB_DPLL);
    if (s == KVT_OK)
        s = kvt_DpllKaUpdateMailboxCopy(p, KVT_MB_DPLL, n);
    if (s != KVT_OK)
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaRestoreRegAfterRefSwitch failed:  status %d", s);
}
