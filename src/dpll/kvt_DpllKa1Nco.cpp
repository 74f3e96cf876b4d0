/*
 * Reads a DPLL's frequency offset and moves the DPLL into and out of NCO mode through registers
 * and mailboxes. A frequency read is a handshake: wait until the control bit is clear, request a
 * capture, wait again, then read the offset in two parts and convert it to ppt. The MULTISTEP
 * mutex keeps that sequence whole, while LOCAL guards fields kept in the instance. Taking NCO
 * control normally records a mode in pllPriorMode, and returning control sets that recorded mode,
 * so the take has to come first.
 */
#include "kvt_DpllKa1Nco.h"

#include <atomic>

#include "kvt_DevInstance.h"
#include "kvt_DpllKaMailbox.h"
#include "kvt_DpllKaMode.h"
#include "kvt_DpllKaKbKc.h"
#include "kvt_DpllKaRegs.h"
#include "kvt_DpllKaTask.h"
#include "kvt_Error.h"
#include "kvt_OsShutdown.h"
#include "kvt_OsTask.h"
#include "kvt_RdWr.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

// dfWaitOn divides this by 10 to get its number of polls: 100 gives 10, and so does 105. Below 10
// there is no poll at all, and the wait ends in KVT_TIMEOUT without a register read.
uint32_t kvt_DpllKaCtrlReadyWaitMs = 100;

namespace {

namespace R = kvt_KaReg;
constexpr kvt_TraceModIdT kMod = KVT_TRACE_MOD_DPLL;
constexpr kvt_TraceLevelT kLvl = 4;
std::atomic<kvt_DpllKaOrdinaryMasterFnT> ordinaryMaster{nullptr};

constexpr auto &A = kvt_KaRegAddr;

/* DPLLs 4 and 5 have no frequency-offset registers of their own. */
kvt_StatusE dfDpll(uint32_t n)
{
    return n < R::NUM_DPLLS_WITH_HOST_REGS ? KVT_OK : KVT_PARAMETER_INVALID;
}

// Polls bit 0x10 of the control register until it reads clear, meaning that no capture request is
// pending. A failed read ends the wait at once with its own status; a bit that stays set ends in
// KVT_TIMEOUT.
kvt_StatusE dfWaitOn(kvt_ParamsS *p, uint32_t n)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaWaitForDfCtrlReadSem:");
    const uint32_t tries = kvt_DpllKaCtrlReadyWaitMs / 10;
    for (uint32_t i = 0; i < tries; ++i) {
        uint32_t v = 0;
        const kvt_StatusE s = kvt_Read(p, nullptr, A(R::dfCtrl(n), 1), &v);
        if (s != KVT_OK)
            return s;
        if ((v & 0x10) == 0)
            return KVT_OK;
        osTaskDelay(10);
    }
    kvt_TraceAlways("kvt_DpllKaWaitForDfCtrlReadSem: timeout!");
    return KVT_TIMEOUT;
}

// Runs one capture: the first wait lets an earlier request finish, the write sets bit 0x10 with
// the part number, and the second wait sees the bit clear again. Takes no mutex, so a caller that
// goes on to read the offset must hold MULTISTEP around both.
kvt_StatusE requestOn(kvt_ParamsS *p, uint32_t n, uint32_t memPart)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaRequestFreqRead: memPart=%d", memPart);
    kvt_StatusE s = dfWaitOn(p, n);
    // Only the low three bits of memPart reach the register: 2 writes 0x12, and 9 is reduced to 1
    // and writes 0x11. Unmasked, a larger value could change the bits beside the part number.
    if (s == KVT_OK)
        s = kvt_Write(p, nullptr, A(R::dfCtrl(n), 1), (memPart & 7) | 0x10);
    if (s == KVT_OK)
        s = dfWaitOn(p, n);
    return s;
}

// A failed read counts as not in NCO mode, so kvt_DpllKaGetFreqGeneral then requests a capture,
// whose own register access reports a lasting failure.
bool inNcoOn(kvt_ParamsS *p, uint32_t n)
{
    uint32_t v = 0;
    return kvt_Read(p, nullptr, A(R::dpllModeRefsel(n), 1), &v) == KVT_OK && (v & 7) == KVT_DPLL_MODE_NCO;
}

// The offset takes two reads, and a new capture between them would mix halves of different values,
// so both callers hold MULTISTEP here. On failure hi may be filled and lo not; use them only with
// KVT_OK.
kvt_StatusE readDfOn(kvt_ParamsS *p, uint32_t n, uint32_t *hi, uint32_t *lo)
{
    kvt_StatusE s = kvt_Read(p, nullptr, A(R::dfOffsetHi(n), 2), hi);
    if (s != KVT_OK) {
        kvt_TraceAlways("kvt_DpllKaGetFreqGeneral: read (1) failed=%d", s);
        return s;
    }
    s = kvt_Read(p, nullptr, A(R::dfOffsetLo(n), 4), lo);
    if (s != KVT_OK)
        kvt_TraceAlways("kvt_DpllKaGetFreqGeneral: read (2) failed=%d", s);
    return s;
}

} // namespace

// Passing null removes the hook. A takeover that has already loaded the old pointer can still call
// it, so the old function must stay callable.
void kvt_DpllKaOrdinaryMasterCheckSet(kvt_DpllKaOrdinaryMasterFnT fn)
{
    ordinaryMaster.store(fn);
}

kvt_StatusE kvt_DpllKaWaitForDfCtrlReadSem(kvt_ParamsS *hwParams)
{
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    if (kvt_StatusE s = dfDpll(hwParams->pllParams.pllId); s != KVT_OK)
        return s;
    return dfWaitOn(hwParams, hwParams->pllParams.pllId);
}

kvt_StatusE kvt_DpllKaRequestFreqRead(kvt_ParamsS *hwParams, uint32_t memPart)
{
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    if (kvt_StatusE s = dfDpll(hwParams->pllParams.pllId); s != KVT_OK)
        return s;
    return requestOn(hwParams, hwParams->pllParams.pllId, memPart);
}

// Returns the offset in ppt and, when it is not zero, also keeps it in the instance. forceRequest
// of 1 makes a fresh capture in every mode; other values skip the capture in NCO mode and read the
// registers as they stand. The closing trace reads *freqOffsetInppt after a failure too, so
// callers pass an initialised variable.
kvt_StatusE kvt_DpllKaGetFreqGeneral(kvt_ParamsS *hwParams, uint32_t memPart, uint32_t forceRequest,
                                     int32_t *freqOffsetInppt)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetFreqGeneral: memPart:%d", memPart);
    if (hwParams == nullptr || freqOffsetInppt == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    uint32_t n = hwParams->pllParams.pllId;
    kvt_StatusE status = KVT_OK;
    bool redirect = false;
    if (kvt_DeviceIsKc(hwParams)) {
        uint32_t qx = 0;
        uint32_t en = 0;
        uint32_t sel = 0;
        if ((status = kvt_DpllKcQxTodPtpActive(hwParams, &qx, &en, &sel)) != KVT_OK)
            return status;
        redirect = qx == 1 && en == 1 && sel == 0;
    }
    /* The redirected DPLL is a local value: the instance is never changed. */
    if (redirect) {
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetFreqGeneral: redirecting from pllId=%d to pllId=%d for QxTod PTP-Assist",
                     n, 4);
        n = 4;
    }
    if ((status = dfDpll(n)) != KVT_OK)
        return status;
    uint32_t hi = 0;
    uint32_t lo = 0;
    {
        // The braces end this hold before the LOCAL one below is taken, so the two are not nested
        // here. A failure to get the mutex arrives in status and skips both the request and the
        // read.
        kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKaGetFreqGeneral", &status);
        if (status == KVT_OK && (forceRequest == 1 || !inNcoOn(hwParams, n))) {
            const kvt_StatusE r = requestOn(hwParams, n, memPart);
            if (r != KVT_OK) {
                kvt_TraceAlways("kvt_DpllKaGetFreqGeneral: Call to kvt_DpllKaRequestFreqRead() failed=%d", r);
                if (osShutdownInProgress.load() == 1)
                    osTaskDelay(250);
                status = r;
            }
        }
        if (status == KVT_OK)
            status = readDfOn(hwParams, n, &hi, &lo);
    }
    if (status == KVT_OK) {
        *freqOffsetInppt = kvt_DpllKaDfRegToPpt(hi, lo);
        /* The stored offset is the instance's, under the same lock as the
         * setter's write (a router call of each on two threads). */
        if (*freqOffsetInppt != 0) {
            // Kept apart from status: if LOCAL cannot be taken, only the stored copy is skipped,
            // and the caller still receives the value with KVT_OK.
            kvt_StatusE held = KVT_OK;
            kvt_DpllKaHold local(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaGetFreqGeneral", &held);
            if (held == KVT_OK)
                hwParams->pllParams.freqOffsetInppt = *freqOffsetInppt;
        }
    }
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetFreqGeneral: status=%d DPLL=%d freqOffsetInppt=0x%x", status, n,
                 static_cast<uint32_t>(*freqOffsetInppt));
    return status;
}

// Does not force a capture: in NCO mode the registers are read as they stand, in other modes a
// capture comes first. The last two parameters are in the opposite order to
// kvt_DpllKaGetFreqGeneral.
kvt_StatusE kvt_DpllKaGetFreqI(kvt_ParamsS *hwParams, int32_t *freqOffsetInppt, uint32_t memPart)
{
    return kvt_DpllKaGetFreqGeneral(hwParams, memPart, 0, freqOffsetInppt);
}

kvt_StatusE kvt_DpllKaGetFreqP(kvt_ParamsS *hwParams, int32_t *freqOffsetInppt, uint32_t memPart)
{
    return kvt_DpllKaGetFreqGeneral(hwParams, memPart, 1, freqOffsetInppt);
}

kvt_StatusE kvt_DpllKaNCOAutoReadSet(kvt_ParamsS *hwParams, uint32_t enabled)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaNCOAutoReadSet: enabled=%d", enabled);
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    // Only bit 2 changes, and only the low bit of enabled counts: 1 sets it, 0 clears it, and 2
    // clears it too. kvt_DpllKaSetNCOAssistEnable uses bit 3 of the same register, so the mask
    // must stay this narrow.
    return kvt_ReadModWrite(hwParams, nullptr, A(R::dpllCtrl(hwParams->pllParams.pllId), 1), (enabled & 1) << 2, 0x04,
                            nullptr);
}

// Unlike kvt_DpllKaGetFreqGeneral, this captures in every mode, with part 0 fixed, follows no
// redirect and leaves the offset kept in the instance alone. *freqOffsetInppt is written only on
// success.
kvt_StatusE kvt_DpllKaNCOAutoReadGetData(kvt_ParamsS *hwParams, int32_t *freqOffsetInppt)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaNCOAutoReadGetData:");
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    KVT_CHECK_POINTER(freqOffsetInppt);
    const uint32_t n = hwParams->pllParams.pllId;
    kvt_StatusE status = dfDpll(n);
    if (status != KVT_OK)
        return status;
    uint32_t hi = 0;
    uint32_t lo = 0;
    {
        kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKaNCOAutoReadGetData", &status);
        if (status == KVT_OK && (status = requestOn(hwParams, n, 0)) != KVT_OK)
            kvt_TraceAlways("kvt_DpllKaNCOAutoReadGetData: Call to kvt_DpllKaRequestFreqRead() failed=%d", status);
        if (status == KVT_OK)
            status = readDfOn(hwParams, n, &hi, &lo);
    }
    if (status == KVT_OK) {
        *freqOffsetInppt = kvt_DpllKaDfRegToPpt(hi, lo);
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaNCOAutoReadGetData: *freqOffsetInppt=%d", *freqOffsetInppt);
    }
    return status;
}

// Answers 1 only when the mode check succeeds and reports NCO. A null instance or a failed check
// also gives 0, so 0 does not prove that the DPLL is in another mode.
uint32_t kvt_DpllKaInNCOMode(kvt_ParamsS *hwParams, uint32_t unused)
{
    (void)unused;
    uint32_t flag = 0;
    if (hwParams == nullptr)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: hwParams");
    const bool nco = hwParams != nullptr && kvt_DpllKaRefModeCheck(hwParams, KVT_DPLL_MODE_NCO, &flag) == KVT_OK &&
                     flag == 1;
    const uint32_t n = hwParams != nullptr ? hwParams->pllParams.pllId : 0;
    kvt_TraceLog(kMod, kLvl, nco ? "kvt_DpllKaInNCOMode: DPLL=%d is in NCO mode" : "kvt_DpllKaInNCOMode: DPLL=%d is NOT in NCO mode",
                 n);
    return nco ? 1 : 0;
}

kvt_StatusE kvt_DpllKaModeSwitchFastLockEnableSet(kvt_ParamsS *hwParams, uint32_t nco, uint32_t force, uint32_t en)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaModeSwitchFastLockEnableSet: nco=%d  force=%d  en=%d", nco, force, en);
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    // The checks keep each flag to one bit for the shifts below, where a force of 2 would land in
    // the nco bit. With nco=1, force=0 and en=1 the value written is 1 | 0 | 4 = 5.
    KVT_CHECK_BOOLEAN(nco);
    KVT_CHECK_BOOLEAN(force);
    KVT_CHECK_BOOLEAN(en);
    return kvt_DpllKaDpllMbWrite(hwParams, hwParams->pllParams.pllId, R::DPLL_FAST_LOCK_CTRL, 1,
                                 en | force << 1 | nco << 2, 0x07, "kvt_DpllKaModeSwitchFastLockEnableSet");
}

namespace {

/* The prior mode is the instance's, written under its local lock as the
 * other writers do (router calls on several threads). */
void priorModeSet(kvt_ParamsS *hwParams, kvt_DpllKaModeE mode)
{
    // An instance may have no LOCAL mutex; the field is then written without a lock, just as
    // kvt_DpllKaReturnHwNcoControl reads it.
    if (hwParams->pllParams.dKa.localConfigMutex == nullptr) {
        hwParams->pllParams.dKa.pllPriorMode = mode;
        return;
    }
    kvt_StatusE held = KVT_OK;
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaTakeHwNcoControl", &held);
    if (held == KVT_OK)
        hwParams->pllParams.dKa.pllPriorMode = mode;
}

} // namespace

// Records in pllPriorMode what kvt_DpllKaReturnHwNcoControl will set later, then changes the mode.
// If NCO is already set, DPLL 0 is left untouched, record included; another DPLL goes to AUTO when
// the hook reports a master for clock 0, and otherwise has NCO set again. From other modes it goes
// to NCO.
kvt_StatusE kvt_DpllKaTakeHwNcoControl(kvt_ParamsS *hwParams)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaTakeHwNcoControl: ");
    kvt_StatusE s = kvt_DpllKaCheck(hwParams);
    kvt_DpllKaModeE mode = 0;
    if (s == KVT_OK)
        s = kvt_DpllKaModeGet(hwParams, &mode);
    // The capture is made while the DPLL is still in REFLOCK or AUTO. If it fails, s blocks each
    // later step and the mode stays as it was.
    if (s == KVT_OK && (mode == KVT_DPLL_MODE_REFLOCK || mode == KVT_DPLL_MODE_AUTO))
        s = kvt_DpllKaRequestFreqRead(hwParams, 0);
    const uint32_t n = hwParams != nullptr ? hwParams->pllParams.pllId : 0;
    if (s == KVT_OK && mode == KVT_DPLL_MODE_NCO) {
        if (n != 0) {
            kvt_DpllKaOrdinaryMasterFnT fn = ordinaryMaster.load();
            if (fn != nullptr && fn(0) != 0) {
                priorModeSet(hwParams, KVT_DPLL_MODE_AUTO);
                kvt_TraceAlways("kvt_DpllKaTakeHwNcoControl: Switching to AUTO_LOCK for SyncE_DPLL pllId=%d", n);
                s = kvt_DpllKaModeSet(hwParams, KVT_DPLL_MODE_AUTO);
            } else {
                priorModeSet(hwParams, KVT_DPLL_MODE_NCO);
                kvt_TraceAlways("kvt_DpllKaTakeHwNcoControl: current mode is already NCO in mode, overwriting it anyway pllId=%d", n);
                s = kvt_DpllKaModeSet(hwParams, KVT_DPLL_MODE_NCO);
            }
            kvt_TraceAlways("kvt_DpllKaTakeHwNcoControl: current mode is already NCO in mode, do nothing");
        }
    } else if (s == KVT_OK) {
        {
            // The mode is recorded before the switch, because afterwards kvt_DpllKaModeGet would
            // report NCO and the mode to restore would be lost. A failed lock ends the takeover
            // with the mode unchanged.
            kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaTakeHwNcoControl", &s);
            if (s == KVT_OK)
                hwParams->pllParams.dKa.pllPriorMode = mode;
        }
        if (s == KVT_OK) {
            kvt_TraceAlways("kvt_DpllKaTakeHwNcoControl: Setting DPLL mode to NCO mode");
            s = kvt_DpllKaModeSet(hwParams, KVT_DPLL_MODE_NCO);
        }
    }
    if (s != KVT_OK)
        kvt_TraceAlways("kvt_DpllKaTakeHwNcoControl: Failed for pllId=%d. Status=%d", n, s);
    else
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaTakeHwNcoControl: hwParams=%p, pllId=%d", kvt_W(hwParams), n);
    return s;
}

// Leaves the record in place, so a second call sets the same mode again. If no takeover has
// recorded a mode, it sets whatever the field already holds.
kvt_StatusE kvt_DpllKaReturnHwNcoControl(kvt_ParamsS *hwParams)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaReturnHwNcoControl: ");
    KVT_CHECK_POINTER(hwParams);
    kvt_DpllKaModeE prior = 0;
    if (hwParams->pllParams.dKa.localConfigMutex == nullptr) {
        prior = hwParams->pllParams.dKa.pllPriorMode;
    } else {
        kvt_StatusE held = KVT_OK;
        kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaReturnHwNcoControl", &held);
        prior = hwParams->pllParams.dKa.pllPriorMode;
    }
    const kvt_StatusE s = kvt_DpllKaModeSet(hwParams, prior);
    if (s != KVT_OK) {
        kvt_TraceAlways("kvt_DpllKaReturnHwNcoControl: Failed @ %u. Status %d", __LINE__, s);
        return s;
    }
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaReturnHwNcoControl: hwParams=%p, pllId=%d", kvt_W(hwParams),
                 hwParams->pllParams.pllId);
    return KVT_OK;
}

kvt_StatusE kvt_DpllKaSetNCOAssistEnable(kvt_ParamsS *hwParams, uint32_t enable)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaSetNCOAssistEnable: enable=%d", enable);
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    return kvt_ReadModWrite(hwParams, nullptr, A(R::dpllCtrl(hwParams->pllParams.pllId), 1), (enable & 1) << 3, 0x08,
                            nullptr);
}

// *enable becomes 0 or 1 from bit 3: a register value of 0x08 gives 1, 0x04 gives 0. After a
// failed read it keeps its former content.
kvt_StatusE kvt_DpllKaGetNCOAssistEnable(kvt_ParamsS *hwParams, uint32_t *enable)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetNCOAssistEnable:");
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    KVT_CHECK_POINTER(enable);
    uint32_t v = 0;
    const kvt_StatusE s = kvt_Read(hwParams, nullptr, A(R::dpllCtrl(hwParams->pllParams.pllId), 1), &v);
    if (s == KVT_OK)
        *enable = (v >> 3) & 1;
    return s;
}

// Puts the same phase slope limit on the instance and on its associated NCO-assist instance. A
// failure on the first does not keep the second from being tried, and having no association is not
// an error. Both texts are formats that take a pointer and then a status.
static kvt_StatusE hybridPsl(kvt_ParamsS *hwParams, uint32_t psl, const char *selfText, const char *assistText)
{
    if (hwParams == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: hwParams");
        kvt_TraceLog(kMod, kLvl, selfText, 0, kvt_W(KVT_INVALID_POINTER));
        return KVT_INVALID_POINTER;
    }
    kvt_StatusE s = kvt_DpllKaPhaseSlopeLimitSet(hwParams, psl);
    if (s != KVT_OK)
        kvt_TraceLog(kMod, kLvl, selfText, kvt_W(hwParams), s);
    kvt_ParamsS *assist = nullptr;
    if (kvt_DpllKaGetNCOAssistParamsSAssociation(hwParams, &assist) == KVT_OK && assist != nullptr) {
        s = kvt_DpllKaPhaseSlopeLimitSet(assist, psl);
        if (s != KVT_OK)
            kvt_TraceLog(kMod, kLvl, assistText, kvt_W(assist), s);
    }
    return s;
}

// The limit of 750 is a tenth of the one set by the out-of-lock action, so the two actions switch
// both instances between a tighter and a looser limit.
kvt_StatusE kvt_DpllKaBCHybridActionPhaseLock(kvt_ParamsS *hwParams)
{
    return hybridPsl(hwParams, 750, "kvt_DpllKaBCHybridActionPhaseLock: hwParams=%p, failure with status=%d",
                     "kvt_DpllKaBCHybridActionPhaseLock: paramsNCOAssist=%p, failure with status=%d");
}

kvt_StatusE kvt_DpllKaBCHybridActionOutOfLock(kvt_ParamsS *hwParams)
{
    return hybridPsl(hwParams, 7500, "kvt_DpllKaBCHybridActionOutOfLock: hwParams=%p, failure with status=%d",
                     "kvt_DpllKaBCHybridActionOutOfLock: paramsNCOAssist=%p, failure with status=%d");
}

// Changes bit 4 of the holdover filter byte in the mailbox of dpllId, which need not be the
// instance's own pllId. The order matters: set up the mailbox, change the byte, write the
// semaphore. MULTISTEP covers all three, so no other holder can redirect the mailbox midway.
kvt_StatusE kvt_DpllKaSetNCOHoldoverEnable(kvt_ParamsS *hwParams, uint32_t dpllId, uint32_t enableHOReady)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaSetNCOHoldoverEnable: %d", enableHOReady);
    KVT_CHECK_POINTER(hwParams);
    if (dpllId >= KVT_KA_NUM_DPLLS) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid dpllId: dpllId");
        return KVT_PARAMETER_INVALID;
    }
    KVT_CHECK_BOOLEAN(enableHOReady);
    kvt_StatusE s = KVT_OK;
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKaSetNCOHoldoverEnable", &s);
    if (s == KVT_OK)
        s = kvt_DpllKaSetupMailboxForWrite(hwParams, KVT_MB_DPLL, dpllId);
    if (s == KVT_OK) {
        s = kvt_ReadModWrite(hwParams, nullptr, A(R::DPLL_HO_FILTER, 1), enableHOReady << 4, 0x10, nullptr);
        if (s != KVT_OK)
            kvt_TraceAlways("kvt_DpllKaSetNCOHoldoverEnable: Call to kvt_ReadModWrite(0x%x, %d) failed, status=%d",
                            R::DPLL_HO_FILTER, enableHOReady, s);
    }
    if (s == KVT_OK)
        s = kvt_DpllKaSetMailboxSemWrite(hwParams, KVT_MB_DPLL);
    return s;
}

// *hor becomes 1 or 0 from status bit 2, or -1 when the register read fails: 0x05 gives 1, 0x03
// gives 0. Bad arguments leave it untouched.
kvt_StatusE kvt_DpllKaGetHoldoverReady(kvt_ParamsS *hwParams, uint32_t dpllId, int32_t *hor)
{
    if (hwParams == nullptr || hor == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    if (dpllId >= KVT_KA_NUM_DPLLS) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid dpllId: dpllId");
        return KVT_PARAMETER_INVALID;
    }
    *hor = -1;
    uint32_t v = 0;
    const kvt_StatusE s = kvt_Read(hwParams, nullptr, A(R::dpllStatus(dpllId), 1), &v);
    if (s == KVT_OK)
        *hor = static_cast<int32_t>((v >> 2) & 1);
    else
        kvt_TraceAlways("kvt_DpllKaGetHoldoverReady: Call to kvt_Read(0x%x) failed, status=%d", R::dpllStatus(dpllId), s);
    kvt_TraceLog(kMod, 2, "kvt_DpllKaGetHoldoverReady: SMON=%d = HOR=%d, status=%d", v, *hor, s);
    return s;
}

// Outside NCO mode this returns KVT_OK without writing anything, so KVT_OK does not mean that
// valuePpt was used.
kvt_StatusE kvt_DpllKaSetModeHoldoverFreqOffset(kvt_ParamsS *hwParams, int32_t valuePpt)
{
    kvt_DpllKaModeE mode = 0;
    kvt_StatusE s = kvt_DpllKaModeGet(hwParams, &mode);
    if (s != KVT_OK) {
        kvt_TraceAlways("kvt_DpllKaSetModeHoldoverFreqOffset: Call to kvt_DpllKaModeGet() failed=%u", s);
        return s;
    }
    if (mode != KVT_DPLL_MODE_NCO) {
        kvt_TraceLog(kMod, 2, "kvt_DpllKaSetModeHoldoverFreqOffset: Not in NCO; do nothing");
        return KVT_OK;
    }
    if ((s = kvt_DpllKaSetFreq(hwParams, valuePpt)) != KVT_OK) {
        kvt_TraceAlways("kvt_DpllKaSetModeHoldoverFreqOffset: Call to kvt_DpllKaSetFreq() failed=%u", s);
        return s;
    }
    kvt_TraceLog(kMod, 3, "kvt_DpllKaSetModeHoldoverFreqOffset: Used provided holdoverValuePpt=%d", valuePpt);
    kvt_TraceLog(kMod, 2, "kvt_DpllKaSetModeHoldoverFreqOffset: DPLL=%u holdoverValuePpt=%d", hwParams->pllParams.pllId,
                 valuePpt);
    return KVT_OK;
}

// Picks the frequency to pass on: algHOFreq when algHOValid is exactly 1, else lastDfValue. With
// algHOFreq 1200 and lastDfValue 900, a validity of 1 passes 1200 and 0 passes 900. lastServerId
// appears only in the trace.
kvt_StatusE kvt_DpllKaSetModeHoldoverInfo(kvt_ParamsS *hwParams, uint16_t lastServerId, int32_t lastDfValue,
                                          int32_t algHOFreq, uint32_t algHOValid)
{
    kvt_TraceLog(kMod, 3,
                 "kvt_DpllKaSetModeHoldoverInfo: lastServerId=%u lastDfValue=%d algHOFreq=%d algHOValid=%s "
                 "bUseSetModeHoldoverFreqOffset=%s",
                 lastServerId, lastDfValue, algHOFreq, kvt_W(algHOValid != 0 ? "true" : "false"), kvt_W("true"));
    return kvt_DpllKaSetModeHoldoverFreqOffset(hwParams, algHOValid == 1 ? algHOFreq : lastDfValue);
}
