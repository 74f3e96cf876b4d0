/*
 * Controls and reports the mode, frequency offset, reference and lock state of the DPLL named by
 * pllParams.pllId. Much of it rests on one register with the mode in bits 0 to 2 and the reference
 * in bits 4 to 7. kvt_DpllKaHWModeSet is the combined path: it can apply a frequency in NCO mode,
 * stores the reference, and lets kvt_DpllKaModeSet write the register. The lock status functions
 * weigh live and sticky bits against the status remembered from the last call. Mailbox settings
 * are written to the device and read from the cached copy, and the output clock configuration is
 * computed from registers and then cached. Mutex scopes are kept short because several helpers
 * take the local mutex themselves.
 */
#include "kvt_DpllKaMode.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "kvt_DpllKa1Nco.h"
#include "kvt_DpllKaMailbox.h"
#include "kvt_DpllKaRegs.h"
#include "kvt_Error.h"
#include "kvt_RdWr.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

namespace {

namespace R = kvt_KaReg;
constexpr kvt_TraceModIdT kMod = KVT_TRACE_MOD_DPLL;
constexpr kvt_TraceLevelT kLvl = 4;

constexpr auto &A = kvt_KaRegAddr;

uint32_t pll(const kvt_ParamsS *p)
{
    return p->pllParams.pllId;
}

// Checks two pointers with one report. The text does not tell which of them was null.
bool pointers(const void *a, const void *b)
{
    if (a == nullptr || b == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return false;
    }
    return true;
}

// Reads pllId through the pointer, so the null check of the caller has to come first.
bool pllOk(const kvt_ParamsS *p)
{
    if (pll(p) >= KVT_KA_NUM_DPLLS) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid dpllId: pllId");
        return false;
    }
    return true;
}

// High-speed divider ratios times ten, indexed by the low four bits of the divider register. The
// factor keeps half steps in integers: index 1 is 45 and stands for a division by 4.5.
constexpr std::array<uint32_t, 16> kHsDivX10{40, 45, 50, 55, 60, 65, 70, 75, 80, 90, 100, 110, 120, 130, 140, 150};

} // namespace

// Scales parts per trillion to register units and rounds to the nearest unit, with an exact half
// rounded towards zero. The sign is turned round: a positive offset gives a negative register
// value. kvt_DpllKaDfRegToPpt reverses both steps, so a change in one needs the same change in the
// other.
int64_t kvt_DpllKaPptToDfReg(int32_t ppt)
{
    /* Whole 48-bit range in 64 bits: |ppt| up to 2^31 stays below 2^47. */
    const uint64_t absPpt = static_cast<uint64_t>(std::llabs(static_cast<int64_t>(ppt)));
    // One ppm is 1000000 ppt, hence the division by 1000000 after the multiplication. Dividing
    // first would lose the fraction that the rounding below needs. The offset was widened to 64
    // bits before the absolute value, because the magnitude of INT32_MIN does not fit in 32 bits.
    const uint64_t prod = absPpt * KVT_DPLL_KA_DF_UNITS_PER_PPM;
    uint64_t mag = prod / 1000000;
    if (prod % 1000000 > 500000)
        ++mag;
    return ppt > 0 ? -static_cast<int64_t>(mag) : static_cast<int64_t>(mag);
}

// Joins the two register parts into a 48-bit number, extends its sign and converts it to ppt with
// the sign turned round. All bits set means -1 in the register and so a small positive offset
// before rounding.
int32_t kvt_DpllKaDfRegToPpt(uint32_t hi16, uint32_t lo32)
{
    const uint64_t raw = (static_cast<uint64_t>(hi16 & 0xFFFFu) << 32) | lo32;
    constexpr uint64_t sign = uint64_t{1} << 47;
    const int64_t reg = static_cast<int64_t>((raw ^ sign) - sign);
    // A magnitude of up to 2^47 times 1000000 is about 1.4e20 and exceeds 64 bits, so the product
    // needs 128.
    const unsigned __int128 mag = static_cast<unsigned __int128>(reg < 0 ? -reg : reg) * 1000000u;
    uint64_t q = static_cast<uint64_t>(mag / KVT_DPLL_KA_DF_UNITS_PER_PPM);
    if (static_cast<uint64_t>(mag % KVT_DPLL_KA_DF_UNITS_PER_PPM) > KVT_DPLL_KA_DF_UNITS_PER_PPM / 2)
        ++q;
    const int64_t ppt = reg < 0 ? static_cast<int64_t>(q) : -static_cast<int64_t>(q);
    // The register can hold offsets beyond the range of a 32-bit ppt value. They are limited to
    // its ends, as a plain cast would change their size and even their sign.
    return static_cast<int32_t>(std::clamp<int64_t>(ppt, INT32_MIN, INT32_MAX));
}

// Writes the offset to the DPLL and remembers it in the instance for kvt_DpllKaHWModeSet. It does
// not change the mode; kvt_DpllKaHWModeSet switches to NCO before it calls this.
kvt_StatusE kvt_DpllKaSetFreq(kvt_ParamsS *hwParams, int32_t freqOffsetInppt)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaSetFreq: freqOffsetInppt=%d", freqOffsetInppt);
    constexpr const char *failText = "kvt_DpllKaSetFreq: Call to kvt_Write failed=%d";
    kvt_StatusE status = kvt_DpllKaCheck(hwParams);
    /* The 4/5 formula addresses another DPLL's registers: refused. */
    if (status == KVT_OK && pll(hwParams) >= R::NUM_DPLLS_WITH_HOST_REGS)
        status = KVT_PARAMETER_INVALID;
    if (status != KVT_OK) {
        kvt_TraceAlways(failText, status);
        return status;
    }
    const uint32_t n = pll(hwParams);
    const int64_t reg = kvt_DpllKaPptToDfReg(freqOffsetInppt);
    // Keeps the 48 bits of the two's complement form. A register value of -1 becomes
    // 0xFFFFFFFFFFFF, which is written as 0xFFFF to the high part and 0xFFFFFFFF to the low part.
    const uint64_t raw = static_cast<uint64_t>(reg) & 0xFFFFFFFFFFFFull;
    {
        // The wait for the control semaphore and the two writes form one sequence, so the
        // multistep mutex covers them together. The block ends before the local mutex is taken,
        // and the two are not nested here.
        kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKaSetFreq", &status);
        if (status == KVT_OK)
            status = kvt_DpllKaWaitForDfCtrlReadSem(hwParams);
        if (status == KVT_OK)
            status = kvt_Write(hwParams, nullptr, A(R::dfOffsetHi(n), 2), static_cast<uint32_t>(raw >> 32));
        if (status == KVT_OK)
            status = kvt_Write(hwParams, nullptr, A(R::dfOffsetLo(n), 4), static_cast<uint32_t>(raw));
    }
    if (status != KVT_OK) {
        kvt_TraceAlways(failText, status);
        return status;
    }
    // The stored offset changes only after both register writes went through, and it is the
    // requested ppt value, not the rounded register value.
    kvt_DpllKaHold local(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaSetFreq", &status);
    if (status == KVT_OK)
        hwParams->pllParams.freqOffsetInppt = freqOffsetInppt;
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaSetFreq: DPLL=%d dcoOffset=0x%x", n, static_cast<uint32_t>(std::llabs(reg)));
    return status;
}

// Records the mode to be remembered as the prior one and, for a refId of 0 or more, the selected
// reference as well. A negative refId keeps the stored reference; kvt_DpllKaModeSet passes -1 for
// that purpose. No register is touched.
kvt_StatusE kvt_DpllKaOverridePllPriorMode(kvt_ParamsS *hwParams, kvt_DpllKaModeE priorMode, int32_t refId)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaOverridePllPriorMode: overridePllPriorMode=%d  refId=%d", priorMode, refId);
    if (hwParams == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: kvt_Params");
        return KVT_INVALID_POINTER;
    }
    kvt_StatusE status = KVT_OK;
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaOverridePllPriorMode", &status);
    if (status != KVT_OK)
        return status;
    // NCO is refused here, yet kvt_DpllKaHWModeSet stores it directly in pllPriorMode when NCO
    // itself is the requested mode.
    if (priorMode == KVT_DPLL_MODE_NCO) {
        kvt_TraceAlways("kvt_DpllKaOverridePllPriorMode: KVT_DPLL_MODE_NCO is NOT a valid prior mode");
        return KVT_NOT_SUPPORTED;
    }
    if (refId >= static_cast<int32_t>(KVT_KA_NUM_REFS))
        return KVT_PARAMETER_INVALID;
    kvt_PllParamsS &pp = hwParams->pllParams;
    const uint32_t oldMode = pp.dKa.pllPriorMode;
    const uint32_t oldRef = pp.selectedRef;
    pp.dKa.pllPriorMode = priorMode;
    if (refId >= 0)
        pp.selectedRef = static_cast<uint32_t>(refId);
    kvt_TraceLog(kMod, 2,
                 "kvt_DpllKaOverridePllPriorMode: Old pllPriorMode=%d now pllPriorMode=%d; Old selectedRef=%d now "
                 "selectedRef=%d",
                 oldMode, pp.dKa.pllPriorMode, oldRef, pp.selectedRef);
    return KVT_OK;
}

// Writes the mode to the register and then records it as the prior mode, except for NCO, which
// leaves the recorded mode alone. Freerun leads to no register write here; it is only recorded.
// REFLOCK takes its reference from pllParams.selectedRef, so that has to be set before the call.
kvt_StatusE kvt_DpllKaModeSet(kvt_ParamsS *hwParams, kvt_DpllKaModeE mode)
{
    kvt_TraceLog(kMod, 2, "kvt_DpllKaModeSet: mode=%d", mode);
    constexpr const char *line = "kvt_DpllKaModeSet: hwParams=0x%x mode=%d pllId=%d";
    if (hwParams == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: hwParams");
        kvt_TraceLog(kMod, kLvl, line, 0, mode, 0);
        return KVT_INVALID_POINTER;
    }
    kvt_TraceLog(kMod, kLvl, line, kvt_W(hwParams), mode, pll(hwParams));
    if (mode > KVT_DPLL_MODE_NCO)
        return KVT_PARAMETER_INVALID;
    if (!pllOk(hwParams))
        return KVT_PARAMETER_INVALID;
    const kvt_RegAddrT reg = A(R::dpllModeRefsel(pll(hwParams)), 1);
    kvt_StatusE status = KVT_OK;
    if (mode == KVT_DPLL_MODE_NCO)
        kvt_TraceAlways("kvt_DpllKaModeSet: NCO hwParams=0x%x pllId=%d", kvt_W(hwParams), pll(hwParams));
    if (mode == KVT_DPLL_MODE_HOLDOVER || mode == KVT_DPLL_MODE_AUTO || mode == KVT_DPLL_MODE_NCO) {
        // The mask 0x07 limits the change to the mode bits, and the reference in the upper half
        // stays as it is.
        status = kvt_ReadModWrite(hwParams, nullptr, reg, mode, 0x07, nullptr);
        if (status != KVT_OK) {
            kvt_TraceAlways("kvt_DpllKaModeSet: Call to set device MODE=%d failed=%d", mode, status);
            return status;
        }
        if (mode == KVT_DPLL_MODE_AUTO)
            kvt_TraceLog(kMod, kLvl, "kvt_DpllKaModeSet: AUTO");
    } else if (mode == KVT_DPLL_MODE_REFLOCK) {
        // The local mutex is held so that the reference cannot change between its reading and the
        // register write. It is given back at the end of this branch, before
        // kvt_DpllKaOverridePllPriorMode takes it again.
        kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaModeSet", &status);
        if (status != KVT_OK)
            return status;
        const uint32_t ref = hwParams->pllParams.selectedRef;
        // Mode and reference go out in a single write, so the DPLL does not pass through REFLOCK
        // with the previous reference. Reference 5 gives 0x52; the mask 0xF7 leaves bit 3 alone.
        status = kvt_ReadModWrite(hwParams, nullptr, reg, ((ref & 0x0F) << 4) | KVT_DPLL_MODE_REFLOCK, 0xF7, nullptr);
        if (status != KVT_OK) {
            kvt_TraceAlways("kvt_DpllKaModeSet: Call to set device MODE+REF failed=%d", status);
            return status;
        }
        kvt_TraceLog(kMod, 2, "kvt_DpllKaModeSet: selectedRef=%d", ref);
    }
    if (mode != KVT_DPLL_MODE_NCO) {
        status = kvt_DpllKaOverridePllPriorMode(hwParams, mode, -1);
        if (status != KVT_OK)
            kvt_TraceAlways("kvt_DpllKaModeSet: Call to kvt_DpllKaOverridePllPriorMode() failed=%d", status);
    }
    return status;
}

kvt_StatusE kvt_DpllKaModeGet(kvt_ParamsS *hwParams, kvt_DpllKaModeE *mode)
{
    if (!pointers(hwParams, mode))
        return KVT_INVALID_POINTER;
    if (!pllOk(hwParams))
        return KVT_PARAMETER_INVALID;
    uint32_t v = 0;
    const kvt_StatusE s = kvt_Read(hwParams, nullptr, A(R::dpllModeRefsel(pll(hwParams)), 1), &v);
    if (s == KVT_OK)
        *mode = v & 7;
    return s;
}

// Applies a complete request in a fixed order: an optional frequency offset, the stored reference
// or prior mode, and then the mode itself. refId must be in range even for modes that do not use
// it. The steps are not undone when a later one fails.
kvt_StatusE kvt_DpllKaHWModeSet(kvt_ParamsS *hwParams, kvt_DpllKaModeE mode, uint8_t refId, int32_t freqOffsetInppt)
{
    kvt_TraceLog(kMod, 2, "kvt_DpllKaHWModeSet: mode=%d  refId=%d  freqOffsetToSetInppt=%d", mode, refId,
                 freqOffsetInppt);
    KVT_CHECK_POINTER(hwParams);
    if (refId >= KVT_KA_NUM_REFS || mode > KVT_DPLL_MODE_NCO)
        return KVT_PARAMETER_INVALID;
    if (!pllOk(hwParams))
        return KVT_PARAMETER_INVALID;
    kvt_StatusE s = KVT_OK;
    // An offset other than zero is written with the DPLL in NCO mode, and the requested mode
    // follows further down. Zero means that no offset is applied; it does not reset an earlier
    // one.
    if (freqOffsetInppt != 0) {
        if ((s = kvt_DpllKaModeSet(hwParams, KVT_DPLL_MODE_NCO)) != KVT_OK) {
            kvt_TraceAlways("kvt_DpllKaHWModeSet: Call to kvt_DpllKaModeSet() for customer freq override failed=%d", s);
            return s;
        }
        if ((s = kvt_DpllKaSetFreq(hwParams, freqOffsetInppt)) != KVT_OK) {
            kvt_TraceAlways("kvt_DpllKaHWModeSet: Call to kvt_DpllKaSetFreq() failed=%d", s);
            return s;
        }
    }
    if (mode == KVT_DPLL_MODE_FREERUN || mode == KVT_DPLL_MODE_HOLDOVER) {
        int32_t f = 0;
        {
            // The stored offset is read just for the trace. The separate status word keeps a
            // failed take from ending the mode change.
            kvt_StatusE held = KVT_OK;
            kvt_DpllKaHold local(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaHWModeSet", &held);
            if (held == KVT_OK)
                f = hwParams->pllParams.freqOffsetInppt;
        }
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaHWModeSet: DPLL in FREERUN or HOLDOVER; Keeping stored freqOffsetInppt=%d (0x%x)",
                     f, static_cast<uint32_t>(f));
    } else {
        // The reference has to be stored before kvt_DpllKaModeSet runs, since that function reads
        // it from the instance. The mutex is released at the end of this branch because
        // kvt_DpllKaModeSet takes it as well.
        kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaHWModeSet", &s);
        if (s != KVT_OK)
            return s;
        if (mode == KVT_DPLL_MODE_NCO) {
            hwParams->pllParams.dKa.pllPriorMode = KVT_DPLL_MODE_NCO;
            kvt_TraceLog(kMod, kLvl, "kvt_DpllKaHWModeSet: Forced priorMode=%d in NCO mode", mode);
        } else if (mode == KVT_DPLL_MODE_REFLOCK) {
            hwParams->pllParams.selectedRef = refId;
            kvt_TraceLog(kMod, kLvl, "kvt_DpllKaHWModeSet: Forced selectedRef=%d in HW mode", refId);
        }
    }
    if ((s = kvt_DpllKaModeSet(hwParams, mode)) != KVT_OK) {
        kvt_TraceAlways("kvt_DpllKaHWModeSet: Call to kvt_DpllKaModeSet() failed=%d", s);
        return s;
    }
    // For REFLOCK the lock status is read once after the switch. Its value is only traced, but a
    // failed read makes the whole call fail. The read also clears sticky bits and updates the
    // remembered status.
    if (mode == KVT_DPLL_MODE_REFLOCK) {
        kvt_DpllKaLockStatusE ls = KVT_LOCK_STATUS_UNKNOWN;
        if ((s = kvt_DpllKaGetHwLockStatus(hwParams, &ls)) != KVT_OK) {
            kvt_TraceAlways("kvt_DpllKaHWModeSet: Call to kvt_DpllKaGetHwLockStatus() failed=%d", s);
            return s;
        }
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaHWModeSet: selectedRef=%d, lockStatus=%d", refId, ls);
    }
    return KVT_OK;
}

kvt_StatusE kvt_DpllKaCurrRefSet(kvt_ParamsS *hwParams, uint8_t refId)
{
    kvt_TraceLog(kMod, 2, "kvt_DpllKaCurrRefSet: refId=%d ", refId);
    KVT_CHECK_POINTER(hwParams);
    if (refId >= KVT_KA_NUM_REFS)
        return KVT_PARAMETER_INVALID;
    if (!pllOk(hwParams))
        return KVT_PARAMETER_INVALID;
    // The mask 0xF0 replaces the reference bits and leaves the mode as it is: reference 5 is
    // written as 0x50.
    const kvt_StatusE s =
        kvt_ReadModWrite(hwParams, nullptr, A(R::dpllModeRefsel(pll(hwParams)), 1), uint32_t{refId} << 4, 0xF0, nullptr);
    hwParams->pllParams.selectedRef = refId;
    return s;
}

// Finds the reference in use from the device, not from selectedRef. REFLOCK takes it from the mode
// register and AUTO from the automatic selection register; the other modes have none and give
// KVT_NOT_SUPPORTED.
kvt_StatusE kvt_DpllKaCurrRefGet(kvt_ParamsS *hwParams, uint32_t *refId)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaCurrRefGet: ");
    if (!pointers(hwParams, refId))
        return KVT_INVALID_POINTER;
    *refId = static_cast<uint32_t>(-1);
    kvt_StatusE s = KVT_OK;
    if (!pllOk(hwParams)) {
        s = KVT_PARAMETER_INVALID;
    } else {
        uint32_t v = 0;
        s = kvt_Read(hwParams, nullptr, A(R::dpllModeRefsel(pll(hwParams)), 1), &v);
        const uint32_t mode = v & 7;
        // A register value of 0x52 means mode 2 and reference 5. The number is returned without a
        // range check in this mode, so callers compare it with KVT_KA_NUM_REFS before they use it
        // as an index or in an address.
        if (s == KVT_OK && mode == KVT_DPLL_MODE_REFLOCK) {
            *refId = (v >> 4) & 0x0F;
            kvt_TraceLog(kMod, kLvl, "kvt_DpllKaCurrRefGet: H/W returned current ref=%d", *refId);
            return KVT_OK;
        }
        if (s == KVT_OK && mode == KVT_DPLL_MODE_AUTO) {
            uint32_t a = 0;
            s = kvt_Read(hwParams, nullptr, A(R::dpllAutoRef(pll(hwParams)), 1), &a);
            if (s == KVT_OK) {
                *refId = (a >> 4) & 0x0F;
                // In AUTO a number outside the range of references means that no input qualifies.
                // The call then fails, and *refId holds that number instead of -1.
                if (*refId < KVT_KA_NUM_REFS) {
                    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaCurrRefGet: H/W returned current ref=%d", *refId);
                    return KVT_OK;
                }
                s = KVT_PARAMETER_INVALID;
                kvt_TraceLog(kMod, 1, "kvt_DpllKaCurrRefGet: No qualified AUTO MODE input references. Returns status=%d", s);
            }
        } else if (s == KVT_OK) {
            s = KVT_NOT_SUPPORTED;
            kvt_TraceLog(kMod, 1,
                         "kvt_DpllKaCurrRefGet: Invalid mode=%d to read h/w ref (0=FR|1=HO|2=REF|3=AUTO|4=NCO) status=%d",
                         mode, s);
        }
    }
    kvt_TraceLog(kMod, 1, "kvt_DpllKaCurrRefGet: Error return with ref=%d and status=%d", static_cast<int32_t>(*refId), s);
    return s;
}

/* Reads and clears the two sticky lock registers of the DPLL: bit 0 of either. */
static kvt_StatusE stickyLockLost(kvt_ParamsS *p, bool *lost)
{
    // Both registers are read before anything is cleared, so a loss recorded in either is seen.
    // Bits 0 and 1 are cleared by the mask 3, although only bit 0 counts for the result: values 2
    // and 1 report a loss, values 2 and 2 do not.
    const uint32_t n = pll(p);
    uint32_t a = 0;
    uint32_t b = 0;
    kvt_StatusE s = kvt_Read(p, nullptr, A(R::dpllSticky0(n), 1), &a);
    if (s == KVT_OK)
        s = kvt_Read(p, nullptr, A(R::dpllSticky1(n), 1), &b);
    if (s == KVT_OK)
        s = kvt_DpllKaStickyLockSet(p, 1);
    if (s == KVT_OK)
        s = kvt_ReadModWrite(p, nullptr, A(R::dpllSticky0(n), 1), 0, 3, nullptr);
    if (s == KVT_OK)
        s = kvt_ReadModWrite(p, nullptr, A(R::dpllSticky1(n), 1), 0, 3, nullptr);
    if (s == KVT_OK)
        s = kvt_DpllKaStickyLockSet(p, 0);
    *lost = ((a | b) & 1) != 0;
    return s;
}

// Works out the lock status in stages: mode and reference, sticky and live DPLL bits, monitor bits
// of the reference, priority in AUTO, and at the end a smoothing against the last reported state.
// It changes state on the way, since it clears sticky bits and updates lastLockStatus and
// lockHoldCount, so an additional caller affects what the next one sees.
kvt_StatusE kvt_DpllKaGetHwLockStatus(kvt_ParamsS *hwParams, kvt_DpllKaLockStatusE *lockStatus)
{
    constexpr const char *name = "kvt_DpllKaGetHwLockStatus";
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetHwLockStatus: ");
    if (!pointers(hwParams, lockStatus))
        return KVT_INVALID_POINTER;
    if (!pllOk(hwParams))
        return KVT_PARAMETER_INVALID;
    kvt_PllParamsS &pp = hwParams->pllParams;
    const uint32_t n = pll(hwParams);
    kvt_StatusE s = KVT_OK;
    auto fail = [&](kvt_StatusE st) {
        kvt_TraceLog(kMod, 3, "kvt_DpllKaGetHwLockStatus: return status=%d", st);
        return st;
    };
    uint32_t modeReg = 0;
    if ((s = kvt_Read(hwParams, nullptr, A(R::dpllModeRefsel(n), 1), &modeReg)) != KVT_OK) {
        kvt_TraceAlways("kvt_DpllKaGetHwLockStatus: read of dpllMode failed=%d!", s);
        return fail(s);
    }
    const uint32_t mode = modeReg & 7;
    uint32_t ref = static_cast<uint32_t>(-1);
    if (mode == KVT_DPLL_MODE_REFLOCK || mode == KVT_DPLL_MODE_AUTO) {
        // Without a usable reference the answer is REF_FAILED with status KVT_OK, because the
        // query itself worked. This early return leaves lastLockStatus and lockHoldCount as they
        // were.
        if (kvt_DpllKaCurrRefGet(hwParams, &ref) != KVT_OK) {
            *lockStatus = KVT_LOCK_STATUS_REF_FAILED;
            kvt_TraceLog(kMod, 1,
                         "kvt_DpllKaGetHwLockStatus: Invalid input reference. Returns lockStatus=KVT_LOCK_STATUS_REF_FAILED");
            return KVT_OK;
        }
    }
    bool lost = false;
    if ((s = stickyLockLost(hwParams, &lost)) != KVT_OK)
        return fail(s);
    uint32_t st = 0;
    if ((s = kvt_Read(hwParams, nullptr, A(R::dpllStatus(n), 1), &st)) != KVT_OK)
        return fail(s);
    kvt_DpllKaLockStatusE result;
    // A recorded loss outweighs the live lock bit: with bit 0 set now but lost since the last
    // call, the result is ACQUIRING. Bit 1, holdover, is looked at first in both cases.
    if (lost)
        result = (st & 2) != 0 ? KVT_LOCK_STATUS_HOLDOVER : KVT_LOCK_STATUS_ACQUIRING;
    else if ((st & 2) != 0)
        result = KVT_LOCK_STATUS_HOLDOVER;
    else if ((st & 1) != 0)
        result = KVT_LOCK_STATUS_LOCKED;
    else
        result = KVT_LOCK_STATUS_ACQUIRING;
    if (result == KVT_LOCK_STATUS_HOLDOVER)
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetHwLockStatus: Holdover");
    else if (result == KVT_LOCK_STATUS_LOCKED && pp.lastLockStatus != KVT_LOCK_STATUS_LOCKED)
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetHwLockStatus: Locked");
    else if (result == KVT_LOCK_STATUS_ACQUIRING)
        kvt_TraceLog(kMod, 2, "kvt_DpllKaGetHwLockStatus: Acquiring %d", n);

    // Reads the register again, so the monitor check below uses the reference that is selected now
    // and not the one from the start of the call.
    if (mode == KVT_DPLL_MODE_REFLOCK && result != KVT_LOCK_STATUS_LOCKED) {
        uint32_t v = 0;
        if ((s = kvt_Read(hwParams, nullptr, A(R::dpllModeRefsel(n), 1), &v)) != KVT_OK)
            return fail(s);
        ref = (v >> 4) & 0x0F;
    }
    // In the two reference modes the monitor bits decide about a result other than LOCKED: any set
    // bit turns it into REF_FAILED, and no set bit turns it into LOCKED, whatever the status
    // register said. The range check keeps a bad number from reaching the monitor registers.
    if ((mode == KVT_DPLL_MODE_REFLOCK || mode == KVT_DPLL_MODE_AUTO) && result != KVT_LOCK_STATUS_LOCKED &&
        ref < KVT_KA_NUM_REFS) {
        uint32_t bits = 0;
        if ((s = kvt_DpllKaStickyReadMon(hwParams, static_cast<int32_t>(ref), &bits)) != KVT_OK) {
            kvt_TraceAlways("kvt_DpllKaGetHwLockStatus: Unknown; Sticky read of refId=%d mask=0x%x failed=%d", ref, 0xFF, s);
            return fail(s);
        }
        if (bits != 0) {
            kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetHwLockStatus: HW Ref moving from lockStatus=%d to lockStatus=%d",
                         result, 4);
            kvt_TraceLog(kMod, 1, "kvt_DpllKaGetHwLockStatus: refFailBits=0x%x for refId=%d lost H/W lock in mode=%d",
                         bits, ref, mode);
            result = KVT_LOCK_STATUS_REF_FAILED;
        } else {
            kvt_TraceLog(kMod, 3, "kvt_DpllKaGetHwLockStatus: HW Ref moving from lockStatus=%d to lockStatus=%d",
                         result, 1);
            result = KVT_LOCK_STATUS_LOCKED;
        }
    }
    if (mode == KVT_DPLL_MODE_AUTO && ref < KVT_KA_NUM_REFS) {
        // The priority register lies in the mailbox window, so this DPLL's entry must be loaded
        // first and the multistep mutex kept until the value is read. It is released by hand
        // before the local mutex is taken.
        kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, name, &s);
        if (s == KVT_OK)
            s = kvt_DpllKaSetupMailboxForRead(hwParams, KVT_MB_DPLL, n);
        uint32_t prio = 0;
        if (s == KVT_OK)
            s = kvt_Read(hwParams, nullptr, A(R::dpllRefPrio(ref / 2), 1), &prio);
        hold.release();
        if (s != KVT_OK)
            return fail(s);
        // Two references share one priority register, the even one in the low half and the odd one
        // in the high half. Reference 5 uses register 2 and its high half, so a value of 0xF3
        // gives 15, and 15 makes the result REF_FAILED.
        if ((((ref & 1) != 0 ? prio >> 4 : prio) & 0x0F) == 15) {
            result = KVT_LOCK_STATUS_REF_FAILED;
            kvt_TraceLog(kMod, 3, "kvt_DpllKdGetHwLockStatus: No valid references in DPLL automatic mode");
        }
    }
    {
        kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, name, &s);
        if (s != KVT_OK)
            return fail(s);
        // After a reported or pending reference failure the new result passes without smoothing,
        // so a recovery as well as a continuing failure shows at once.
        if (pp.lastLockStatus == KVT_LOCK_STATUS_REF_FAILED) {
            pp.lockHoldCount = 0;
            pp.lastLockStatus = result;
        } else if (result == KVT_LOCK_STATUS_REF_FAILED) {
            // The first failure is held back for one call: it is remembered, but LOCKED is
            // returned. Two failing calls in a row therefore answer LOCKED and then REF_FAILED.
            pp.lastLockStatus = KVT_LOCK_STATUS_REF_FAILED;
            result = KVT_LOCK_STATUS_LOCKED;
            kvt_TraceLog(kMod, 3, "kvt_DpllKaGetHwLockStatus: first lock failed, overriding to lockStatus=%d", result);
        } else if (pp.lastLockStatus == KVT_LOCK_STATUS_LOCKED && result == KVT_LOCK_STATUS_ACQUIRING &&
                   (mode == KVT_DPLL_MODE_REFLOCK || mode == KVT_DPLL_MODE_AUTO)) {
            // Delays the change from LOCKED to ACQUIRING in the reference modes. lastLockStatus
            // stays LOCKED while the count runs, which brings the next call back to this branch.
            // With a count of 3, three calls answer LOCKED and the fourth answers ACQUIRING.
            if (pp.lockHoldCount == 0) {
                pp.lockHoldCount = KVT_DPLL_KA_LOCK_HOLD_COUNT;
                result = KVT_LOCK_STATUS_LOCKED;
            } else if (--pp.lockHoldCount > 0) {
                result = KVT_LOCK_STATUS_LOCKED;
            } else {
                pp.lastLockStatus = result;
            }
        } else {
            // Any other change is taken over directly and ends a running count, so a later loss of
            // lock starts with the full count again.
            pp.lockHoldCount = 0;
            pp.lastLockStatus = result;
        }
    }
    *lockStatus = result;
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetHwLockStatus: return lockStatus=%d and status=%d", result, 0);
    return KVT_OK;
}

// Variant for NCO with hardware assistance. It uses the same registers as
// kvt_DpllKaGetHwLockStatus but neither holds back a failure nor delays ACQUIRING, and it does not
// look at the AUTO priority. Both functions share lastLockStatus, so calls to one influence the
// other.
kvt_StatusE kvt_DpllKaGetNCOAssistHwLockStatus(kvt_ParamsS *hwParams, kvt_DpllKaLockStatusE *lockStatus)
{
    constexpr const char *pre = "kvt_DpllKaGetNCOAssistHwLockStatus: ";
    kvt_TraceLog(kMod, kLvl, pre);
    if (!pointers(hwParams, lockStatus))
        return KVT_INVALID_POINTER;
    if (!pllOk(hwParams))
        return KVT_PARAMETER_INVALID;
    const uint32_t n = pll(hwParams);
    kvt_StatusE s = KVT_OK;
    auto fail = [&](kvt_StatusE st) {
        kvt_TraceLog(kMod, 1, "kvt_DpllKaGetNCOAssistHwLockStatus: return FAILURE status=%d", st);
        return st;
    };
    uint32_t modeReg = 0;
    if ((s = kvt_Read(hwParams, nullptr, A(R::dpllModeRefsel(n), 1), &modeReg)) != KVT_OK)
        kvt_TraceAlways("kvt_DpllKaGetNCOAssistHwLockStatus: Read of dpllMode failed=%d!", s);
    const uint32_t mode = modeReg & 7;
    // Testing two bits rejects freerun (0) and NCO (4) together. A failed register read is
    // answered with KVT_NOT_SUPPORTED as well, and its own status goes to the trace.
    if (s != KVT_OK || (mode & 3) == 0) {
        kvt_TraceAlways("kvt_DpllKaGetNCOAssistHwLockStatus: NCOAssistHw device in the wrong mode=%d; return failure=%d!",
                        mode, kvt_W(KVT_NOT_SUPPORTED));
        return fail(KVT_NOT_SUPPORTED);
    }
    bool lost = false;
    if ((s = stickyLockLost(hwParams, &lost)) != KVT_OK)
        return fail(s);
    uint32_t st = 0;
    if ((s = kvt_Read(hwParams, nullptr, A(R::dpllStatus(n), 1), &st)) != KVT_OK)
        return fail(s);
    kvt_DpllKaLockStatusE result;
    if (lost)
        result = (st & 2) != 0 ? KVT_LOCK_STATUS_HOLDOVER : KVT_LOCK_STATUS_ACQUIRING;
    else if ((st & 3) == 1)
        result = KVT_LOCK_STATUS_LOCKED;
    else if ((st & 2) != 0)
        result = KVT_LOCK_STATUS_HOLDOVER;
    else
        result = KVT_LOCK_STATUS_ACQUIRING;
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetNCOAssistHwLockStatus: dpllStatus=0x%x LOCK=%d HO=%d; lockStatus=%d", st,
                 st & 1, (st >> 1) & 1, result);
    kvt_PllParamsS &pp = hwParams->pllParams;
    if ((mode == KVT_DPLL_MODE_REFLOCK || mode == KVT_DPLL_MODE_AUTO) && result != KVT_LOCK_STATUS_LOCKED) {
        uint32_t ref = 0;
        // When no valid reference can be found, the result from the status bits stands.
        // kvt_DpllKaGetHwLockStatus answers REF_FAILED in that case.
        if (kvt_DpllKaCurrRefGet(hwParams, &ref) == KVT_OK && ref < KVT_KA_NUM_REFS) {
            uint32_t bits = 0;
            if ((s = kvt_DpllKaStickyReadMon(hwParams, static_cast<int32_t>(ref), &bits)) != KVT_OK) {
                kvt_TraceAlways("kvt_DpllKaGetNCOAssistHwLockStatus: Unknown; Sticky read of refId=%d mask=0x%x failed=%d",
                                ref, 0xFF, s);
                return fail(s);
            }
            if (bits != 0) {
                kvt_TraceLog(kMod, 3, "kvt_DpllKaGetNCOAssistHwLockStatus: HW Ref moving from lockStatus=%d to lockStatus=%d",
                             result, 4);
                result = KVT_LOCK_STATUS_REF_FAILED;
            } else {
                kvt_TraceLog(kMod, 3, "kvt_DpllKaGetNCOAssistHwLockStatus: HW Ref moving from lockStatus=%d to lockStatus=%d",
                             pp.lastLockStatus, 1);
                result = KVT_LOCK_STATUS_LOCKED;
            }
        }
    }
    // The local mutex is needed only when the stored status has to change. If it cannot be taken,
    // the call fails and *lockStatus is not written.
    if (result != pp.lastLockStatus) {
        kvt_TraceLog(kMod, 2,
                     "kvt_DpllKaGetNCOAssistHwLockStatus: Lockstatus CHANGED: lastLockStatus=%d and now lockStatus=%d",
                     pp.lastLockStatus, result);
        kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaGetNCOAssistHwLockStatus", &s);
        if (s != KVT_OK)
            return fail(s);
        pp.lastLockStatus = result;
    }
    *lockStatus = result;
    kvt_TraceLog(kMod, 3, "kvt_DpllKaGetNCOAssistHwLockStatus: returns with lockStatus=%d and status=%d", result, 0);
    return KVT_OK;
}

// Active mitigation is reported as manual holdover without reading the device. The comparison is
// with exactly 1, so other stored values have no effect here.
kvt_StatusE kvt_DpllKaGetHwManualHoldoverStatus(kvt_ParamsS *hwParams, uint32_t *flag)
{
    if (!pointers(hwParams, flag))
        return KVT_INVALID_POINTER;
    if (hwParams->pllParams.mitigationEnabled == 1) {
        *flag = 1;
        return KVT_OK;
    }
    return kvt_DpllKaRefModeCheck(hwParams, KVT_DPLL_MODE_HOLDOVER, flag);
}

// Reports whether the mode bits say freerun. Once the pointers are accepted, *flag is 0 on every
// failure, so a nonzero flag goes with KVT_OK.
kvt_StatusE kvt_DpllKaGetHwManualFreerunStatus(kvt_ParamsS *hwParams, uint32_t *flag)
{
    if (!pointers(hwParams, flag))
        return KVT_INVALID_POINTER;
    *flag = 0;
    if (pll(hwParams) >= KVT_KA_NUM_DPLLS) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid dpllId: kvt_Params->pllParams.pllId");
        return KVT_PARAMETER_INVALID;
    }
    uint32_t v = 0;
    const kvt_StatusE s = kvt_Read(hwParams, nullptr, A(R::dpllModeRefsel(pll(hwParams)), 1), &v);
    if (s == KVT_OK)
        *flag = (v & 7) == KVT_DPLL_MODE_FREERUN ? 1 : 0;
    return s;
}

/* No monitor bit set on the reference (read and cleared). */
static kvt_StatusE refClean(kvt_ParamsS *p, uint32_t ref, uint32_t *flag, const char *failText)
{
    // The read clears the sticky bits of this reference, so other users of the monitor bits no
    // longer see past events. On failure *flag is left to the caller, which has set it to 0
    // before.
    uint32_t bits = 0;
    const kvt_StatusE s = kvt_DpllKaStickyReadMon(p, static_cast<int32_t>(ref), &bits);
    if (s != KVT_OK) {
        kvt_TraceAlways(failText, ref, 0xFF, s);
        return s;
    }
    *flag = bits == 0 ? 1 : 0;
    return KVT_OK;
}

// Tells whether a sync signal is usable for the current reference. The low half of the reference's
// sync word selects the test: 0 looks for a 1 Hz reference, 1 checks the paired reference, and 2
// to 9 check the reference itself. Other values leave the flag at 0 with KVT_OK, and so does a
// missing reference.
kvt_StatusE kvt_DpllKaGetHwSyncInputEnStatus(kvt_ParamsS *hwParams, uint32_t *flag)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetHwSyncInputEnStatus: ");
    if (!pointers(hwParams, flag))
        return KVT_INVALID_POINTER;
    *flag = 0;
    uint32_t ref = 0;
    kvt_StatusE s = kvt_DpllKaCurrRefGet(hwParams, &ref);
    if (s != KVT_OK || ref >= KVT_KA_NUM_REFS) {
        kvt_TraceLog(kMod, 1, "kvt_DpllKaGetHwSyncInputEnStatus: Invalid input reference=%d. status= %d",
                     static_cast<int32_t>(ref), s);
        return KVT_OK;
    }
    uint32_t sync = 0;
    {
        // The sync word comes from the cached mailbox copy. The mutex covers just this read,
        // because kvt_RefKaFreqDetectedGet takes it itself in the branch for 0.
        kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaGetHwSyncInputEnStatus", &s);
        if (s != KVT_OK)
            return s;
        sync = hwParams->pllParams.dKa.refMbCopy[ref][kvt_DpllKaMbWord(KVT_MB_REF, R::REF_SYNC)];
    }
    const uint32_t kind = sync & 0x0F;
    if (kind == 1) {
        // The upper half names the paired reference: a sync word of 0x31 means kind 1 with
        // reference 3. It is checked against the number of references before its monitor registers
        // are addressed.
        const uint32_t pair = (sync >> 4) & 0x0F;
        if (pair >= KVT_KA_NUM_REFS) {
            kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetHwSyncInputEnStatus: Bad refSyncPair: ref=%d  pair=%d", ref, pair);
            return KVT_OK;
        }
        s = refClean(hwParams, pair, flag, "kvt_DpllKaGetHwSyncInputEnStatus: Sticky read of syncId=%d mask=0x%x failed=%d");
        if (s == KVT_OK)
            kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetHwSyncInputEnStatus Enabled: %d", *flag);
        return s;
    }
    if (kind >= 2 && kind <= 9) {
        s = refClean(hwParams, ref, flag, "kvt_DpllKaGetHwSyncInputEnStatus: Sticky read of refId=%d mask=0x%x failed=%d");
        if (s == KVT_OK)
            kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetHwSyncInputEnStatus PWM: %d", *flag);
        return s;
    }
    if (kind == 0) {
        uint32_t hz = 0;
        s = kvt_RefKaFreqDetectedGet(hwParams, ref, &hz);
        *flag = s == KVT_OK && hz == 1 ? 1 : 0;
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetHwSyncInputEnStatus: %dHz and No refSyncPair, enabled=%d", hz, *flag);
        return s;
    }
    return KVT_OK;
}

// Reports bit 4 of the monitor bits of the current reference. Without a valid reference the answer
// is 0 with KVT_OK, so 0 does not prove that a reference is in range. As with the other monitor
// reads, the sticky bits are cleared.
kvt_StatusE kvt_DpllKaGetHwOutOfRangeStatus(kvt_ParamsS *hwParams, uint32_t *oor)
{
    KVT_CHECK_POINTER(hwParams);
    KVT_CHECK_POINTER(oor);
    *oor = 0;
    uint32_t ref = 0;
    kvt_StatusE s = kvt_DpllKaCurrRefGet(hwParams, &ref);
    if (s != KVT_OK || ref >= KVT_KA_NUM_REFS) {
        kvt_TraceLog(kMod, 1, "kvt_DpllKaGetHwOutOfRangeStatus: Invalid input reference=%d. status= %d",
                     static_cast<int32_t>(ref), s);
        return KVT_OK;
    }
    uint32_t bits = 0;
    if ((s = kvt_DpllKaStickyReadMon(hwParams, static_cast<int32_t>(ref), &bits)) != KVT_OK) {
        kvt_TraceAlways("kvt_DpllKaGetHwOutOfRangeStatus: Sticky read of refId=%d mask=0x%x failed=%d", ref, 16, s);
        return s;
    }
    *oor = (bits >> 4) & 1;
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetHwOutOfRangeStatus: %d", *oor);
    return KVT_OK;
}

// Computes the frequency from the cached configuration of the reference; nothing is measured. Any
// reference id in range is accepted, whatever the DPLL uses at the moment.
kvt_StatusE kvt_RefKaFreqDetectedGet(kvt_ParamsS *hwParams, uint32_t refId, uint32_t *freqHz)
{
    kvt_TraceLog(kMod, kLvl, "kvt_RefKaFreqDetectedGet: refID=%d", refId);
    if (!pointers(hwParams, freqHz))
        return KVT_INVALID_POINTER;
    if (refId >= KVT_KA_NUM_REFS)
        return KVT_PARAMETER_INVALID;
    kvt_StatusE s = KVT_OK;
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_RefKaFreqDetectedGet", &s);
    if (s != KVT_OK)
        return s;
    const uint32_t *c = hwParams->pllParams.dKa.refMbCopy[refId];
    const uint64_t n = c[3];
    // Words 0 and 1 are multiplied, then scaled by word 2 over word 3, and bit 4 of word 4 doubles
    // the result. With 25000, 1000, 1 and 1 this gives 25000000 Hz, or 50000000 Hz with the bit
    // set. A zero divisor, as in a copy not yet filled, yields 0, and a fraction is cut off.
    const uint64_t m = uint64_t{c[2]} * (((c[4] >> 4) & 1) != 0 ? 2 : 1);
    *freqHz = n == 0 ? 0 : static_cast<uint32_t>(uint64_t{c[0]} * c[1] * m / n);
    kvt_TraceLog(kMod, kLvl, "kvt_RefKaFreqDetectedGet: freqHz=%d", *freqHz);
    return KVT_OK;
}

kvt_StatusE kvt_DpllKaMitigationEnabledSet(kvt_ParamsS *hwParams, uint32_t value)
{
    kvt_TraceLog(kMod, 2, "kvt_DpllKaMitigationEnabledSet: mitigationEnabled=%d ", value);
    KVT_CHECK_POINTER(hwParams);
    kvt_StatusE s = KVT_OK;
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaMitigationEnabledSet", &s);
    if (s == KVT_OK)
        hwParams->pllParams.mitigationEnabled = value;
    return s;
}

// Changes bit 0 of the DPLL control register and leaves its other bits alone.
kvt_StatusE kvt_DpllKaTieClearSet(kvt_ParamsS *hwParams, uint32_t tieClear)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaTieClearSet: tieClear=%d", tieClear);
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    KVT_CHECK_BOOLEAN(tieClear);
    return kvt_ReadModWrite(hwParams, nullptr, A(R::dpllCtrl(pll(hwParams)), 1), tieClear, 1, nullptr);
}

kvt_StatusE kvt_DpllKaTieClearGet(kvt_ParamsS *hwParams, uint32_t *tieClear)
{
    KVT_CHECK_POINTER(hwParams);
    KVT_CHECK_POINTER(tieClear);
    if (!pllOk(hwParams))
        return KVT_PARAMETER_INVALID;
    uint32_t v = 0;
    const kvt_StatusE s = kvt_Read(hwParams, nullptr, A(R::dpllCtrl(pll(hwParams)), 1), &v);
    *tieClear = v & 1;
    kvt_TraceLog(kMod, 3, "kvt_DpllKaTieClearGet: tieClear=%d", *tieClear);
    return s;
}

// Changes one register of a DPLL's mailbox entry: load the entry, alter the window, store it back,
// refresh the cached copy. The multistep mutex covers the sequence, so no other user of that mutex
// can select a different entry in between. A mask of 0 means a plain write of the whole register.
// The caller is responsible for a valid value and DPLL number.
kvt_StatusE kvt_DpllKaDpllMbWrite(kvt_ParamsS *hwParams, uint32_t dpll, uint32_t addr, uint32_t len, uint32_t value,
                                  uint32_t mask, const char *caller)
{
    kvt_StatusE s = KVT_OK;
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, caller, &s);
    if (s == KVT_OK)
        s = kvt_DpllKaSetupMailboxForWrite(hwParams, KVT_MB_DPLL, dpll);
    if (s == KVT_OK)
        s = mask != 0 ? kvt_ReadModWrite(hwParams, nullptr, A(addr, len), value, mask, nullptr)
                      : kvt_Write(hwParams, nullptr, A(addr, len), value);
    if (s == KVT_OK)
        s = kvt_DpllKaSetMailboxSemWrite(hwParams, KVT_MB_DPLL);
    // The getters read the cached copy, so without this refresh they would return the previous
    // value. Its setup also waits until the store has finished. If the refresh fails, the error is
    // returned although the store has been requested.
    if (s == KVT_OK)
        s = kvt_DpllKaUpdateMailboxCopy(hwParams, KVT_MB_DPLL, dpll);
    return s;
}

namespace {

/* A DPLL mailbox setting with its getter. */
struct MbSetting {
    const char *setName;
    const char *setTrace;
    const char *getTrace;
    const char *getNullText;
    uint32_t addr;
    uint32_t len;
    uint32_t mask;     /* read-modify-write mask, 0: plain write */
    uint32_t max;      /* highest value accepted */
    uint32_t getMask;  /* bits of the copy word returned */
};

// The mask of 1 restricts the write to bit 0, so the other bits of the fast lock register survive.
// The remaining settings have a mask of 0 and replace their register.
constexpr MbSetting kFastLock{"kvt_DpllKaFastLockSet", "kvt_DpllKaFastLockSet: fastLock=%d",
                              "kvt_DpllKaFastLockGet: *fastLock=%d", "Invalid pointer: fastLock",
                              R::DPLL_FAST_LOCK_CTRL, 1, 0x01, 1, 0x01};
constexpr MbSetting kPullIn{"kvt_DpllKaPullInRangeSet", "kvt_DpllKaPullInRangeSet: PullInRange=%d",
                            "kvt_DpllKaPullInRangeSet: *PullInRange=%d", "Invalid pointer: PullInRange",
                            R::DPLL_RANGE, 2, 0, 0xFFFFFFFF, 0xFFFFFFFF};
constexpr MbSetting kPsl{"kvt_DpllKaPhaseSlopeLimitSet", "kvt_DpllKaPhaseSlopeLimitSet: PSL=%d",
                         "kvt_DpllKaPhaseSlopeLimitGet: *PSL=%d", "Invalid pointer: PSL", R::DPLL_PSL, 2, 0,
                         0xFFFFFFFF, 0xFFFFFFFF};
// Takes the values 0 to 7, and the getter returns the same three bits.
constexpr MbSetting kBw{"kvt_DpllKaBandwidthSet", "kvt_DpllKaBandwidthSet: Bandwidth=%d",
                        "kvt_DpllKaBandwidthGet: *Bandwidth=%d", "Invalid pointer: Bandwidth", R::DPLL_BW_FIXED, 1, 0,
                        7, 0x07};
constexpr MbSetting kBwCustom{"kvt_DpllKaBandwidthCustomSet", "kvt_DpllKaBandwidthCustomSet: BandwidthCustom=%d",
                              "kvt_DpllKaBandwidthCustomGet: *BandwidthCustom=%d", "Invalid pointer: BandwidthCustom",
                              R::DPLL_BW_VAR, 1, 0, 0xFFFFFFFF, 0xFFFFFFFF};

// Checks the value against the limit in the table row and writes it to the mailbox entry of this
// instance's DPLL. A limit of 1 marks a boolean, which adds an error report.
kvt_StatusE mbSet(const MbSetting &m, kvt_ParamsS *p, uint32_t value)
{
    kvt_TraceLog(kMod, kLvl, m.setTrace, value);
    KVT_CHECK_POINTER(p);
    if (value > m.max) {
        if (m.max == 1)
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid boolean value: fastLock");
        return KVT_PARAMETER_INVALID;
    }
    if (!pllOk(p))
        return KVT_PARAMETER_INVALID;
    return kvt_DpllKaDpllMbWrite(p, pll(p), m.addr, m.len, value, m.mask, m.setName);
}

// Answers from the cached copy without access to the device, so it shows the value of the last
// refresh. The table address is used as a direct index through kvt_DpllKaMbWord, so each row's
// register has to be listed in kvt_DpllKaDpllMbRegs.
kvt_StatusE mbGet(const MbSetting &m, kvt_ParamsS *p, uint32_t *value)
{
    KVT_CHECK_POINTER(p);
    if (value == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, m.getNullText);
        return KVT_INVALID_POINTER;
    }
    if (!pllOk(p))
        return KVT_PARAMETER_INVALID;
    kvt_StatusE s = KVT_OK;
    kvt_DpllKaHold hold(p, KVT_DPLL_KA_MUTEX_LOCAL, m.setName, &s);
    if (s != KVT_OK)
        return s;
    *value = p->pllParams.dKa.dpllMbCopy[pll(p)][kvt_DpllKaMbWord(KVT_MB_DPLL, m.addr)] & m.getMask;
    kvt_TraceLog(kMod, kLvl, m.getTrace, *value);
    return KVT_OK;
}

} // namespace

kvt_StatusE kvt_DpllKaFastLockSet(kvt_ParamsS *p, uint32_t v) { return mbSet(kFastLock, p, v); }
kvt_StatusE kvt_DpllKaFastLockGet(kvt_ParamsS *p, uint32_t *v) { return mbGet(kFastLock, p, v); }
kvt_StatusE kvt_DpllKaPullInRangeSet(kvt_ParamsS *p, uint32_t v) { return mbSet(kPullIn, p, v); }
kvt_StatusE kvt_DpllKaPullInRangeGet(kvt_ParamsS *p, uint32_t *v) { return mbGet(kPullIn, p, v); }
kvt_StatusE kvt_DpllKaPhaseSlopeLimitSet(kvt_ParamsS *p, uint32_t v) { return mbSet(kPsl, p, v); }
kvt_StatusE kvt_DpllKaPhaseSlopeLimitGet(kvt_ParamsS *p, uint32_t *v) { return mbGet(kPsl, p, v); }
kvt_StatusE kvt_DpllKaBandwidthSet(kvt_ParamsS *p, uint32_t v) { return mbSet(kBw, p, v); }
kvt_StatusE kvt_DpllKaBandwidthGet(kvt_ParamsS *p, uint32_t *v) { return mbGet(kBw, p, v); }
kvt_StatusE kvt_DpllKaBandwidthCustomSet(kvt_ParamsS *p, uint32_t v) { return mbSet(kBwCustom, p, v); }
kvt_StatusE kvt_DpllKaBandwidthCustomGet(kvt_ParamsS *p, uint32_t *v) { return mbGet(kBwCustom, p, v); }

// Derives the frequencies of one output from synthesizer values already in conf, so hp1Freq,
// hp1FdivFreq, hp2Freq and hp2FdivFreq must be filled before. Sources 0 and 1 belong to
// synthesizer 1, and sources 2 and 3 to synthesizer 2; the even number is the direct clock, the
// odd one the fractional divider.
kvt_StatusE kvt_DpllKaOutputClockInfoSet(kvt_DpllKaOutputClockConfigS *conf, uint32_t output, uint32_t source,
                                         uint32_t msdiv, uint32_t lsdiv, uint32_t lsctrl)
{
    KVT_CHECK_POINTER(conf);
    if (output >= KVT_KA_NUM_HP_OUTPUTS || source > 3)
        return KVT_PARAMETER_INVALID;
    kvt_DpllKaHpOutS &o = conf->hpOut[output];
    const std::array<uint32_t, 4> freq{conf->hp1Freq, conf->hp1FdivFreq, conf->hp2Freq, conf->hp2FdivFreq};
    o.ctrl = static_cast<uint32_t>(source < 2 ? conf->hp1Ctrl : conf->hp2Ctrl);
    o.synth = source < 2 ? 1 : 2;
    // A source of 625000000 Hz with msdiv 4 gives 156250000 Hz, and an lsdiv of 156250000 then
    // gives 1 Hz.
    o.msdivFreq = msdiv == 0 ? 0 : freq[source] / msdiv;
    if (lsdiv != 0)
        o.lsdivFreq = o.msdivFreq / lsdiv;
    // Bits 4 and 5 choose the clock for the A and B sides separately. With 0x20, A carries the
    // msdiv frequency and B the lsdiv frequency.
    o.outAFreq = (lsctrl & 0x10) != 0 ? o.lsdivFreq : o.msdivFreq;
    o.outBFreq = (lsctrl & 0x20) != 0 ? o.lsdivFreq : o.msdivFreq;
    return KVT_OK;
}

// Reads the synthesizers and dividers, computes the frequencies into conf and stores the result as
// the cached configuration. After a failure conf can be partly filled, while the cache keeps its
// former content.
kvt_StatusE kvt_DpllKaGetOutputClockConfig(kvt_ParamsS *hwParams, kvt_DpllKaOutputClockConfigS *conf)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaGetOutputClockConfig:");
    KVT_CHECK_POINTER(hwParams);
    KVT_CHECK_POINTER(conf);
    kvt_StatusE s = KVT_OK;
    auto rd = [&](uint32_t addr, uint32_t len) {
        uint32_t v = 0;
        // Errors are gathered over a group of reads and checked before the values of that group
        // are used. A failed read can therefore supply a value, but no frequency is computed from
        // it.
        s |= kvt_Read(hwParams, nullptr, A(addr, len), &v);
        return uint64_t{v};
    };
    // Registers can hold 0 as a divisor; the frequency then becomes 0 instead of causing a
    // division by zero.
    auto div = [](uint64_t a, uint64_t b) { return b == 0 ? uint64_t{0} : a / b; };
    /* GP synthesizer and its output dividers */
    const uint64_t gpBase = rd(R::GP_FREQ_BASE, 2), gpMult = rd(R::GP_FREQ_MULT, 3), gpM = rd(R::GP_FREQ_M, 2),
                   gpN = rd(R::GP_FREQ_N, 2), d0 = rd(R::GP_OUT_DIV_0, 4), d1 = rd(R::GP_OUT_DIV_1, 4);
    if (s != KVT_OK)
        return s;
    conf->gpSynthFreq = div(gpBase * gpMult * gpM, gpN);
    conf->reserved = 0;
    conf->gpOutFreq[0] = static_cast<uint32_t>(div(conf->gpSynthFreq, d0));
    conf->gpOutFreq[1] = static_cast<uint32_t>(div(conf->gpSynthFreq, d1));
    /* HP synthesizers with their high-speed and fractional dividers */
    for (uint32_t synth = 1; synth <= 2; ++synth) {
        const uint32_t ctrlA = synth == 1 ? R::HP_CTRL_1 : R::HP_CTRL_2;
        const uint32_t base = synth == 1 ? R::HP_FREQ_BASE_1 : R::HP_FREQ_BASE_2;
        const uint64_t ctrl = rd(ctrlA, 1), b = rd(base, 4), m = rd(base + 4, 4), n = rd(base + 8, 4),
                       hs = rd(synth == 1 ? R::HP_HSDIV_1 : R::HP_HSDIV_2, 1);
        if (s != KVT_OK)
            return s;
        // The factor 10 balances the table of ratios times ten. A base clock of 2812500000 Hz with
        // index 1 gives 28125000000 / 45 = 625000000 Hz.
        const uint32_t f = static_cast<uint32_t>(div(div(b * m * 10, n), kHsDivX10[hs & 0x0F]));
        const uint32_t fd = synth == 1 ? R::HP_FDIV_BASE_1 : R::HP_FDIV_BASE_2;
        const uint64_t fb = rd(fd, 4), fnum = rd(fd + 4, 4), fden = rd(fd + 8, 4);
        if (s != KVT_OK)
            return s;
        const uint32_t ff = static_cast<uint32_t>(div(fb * fnum, fden));
        if (synth == 1) {
            conf->hp1Ctrl = (ctrl >> 4) & 3;
            conf->hp1Freq = f;
            conf->hp1FdivFreq = ff;
        } else {
            conf->hp2Ctrl = (ctrl >> 4) & 3;
            conf->hp2Freq = f;
            conf->hp2FdivFreq = ff;
        }
    }
    const uint64_t mux = rd(R::HP_OUT_MUX, 1);
    if (s != KVT_OK)
        return s;
    for (uint32_t out = 0; out < KVT_KA_NUM_HP_OUTPUTS; ++out) {
        const uint64_t ms = rd(R::hpOutMsdiv(out), 1), ls = rd(R::hpOutLsdiv(out), 4), lc = rd(R::hpOutLsctrl(out), 1);
        if (s != KVT_OK)
            return s;
        kvt_DpllKaHpOutS &o = conf->hpOut[out];
        // An msdiv of 0 gives no frequency to compute, so these four fields are set to all ones as
        // a mark, and the loop goes on with the next output.
        if (ms == 0) {
            o.ctrl = o.synth = o.msdivFreq = o.lsdivFreq = 0xFFFFFFFFu;
            continue;
        }
        // Two neighbouring outputs share one two-bit source field. Outputs 4 and 5 use bits 4 and
        // 5, so a mux value of 0x30 gives them source 3. The returned status needs no check, as
        // the source is masked to 0 to 3 and the output stays below the limit.
        kvt_DpllKaOutputClockInfoSet(conf, out, static_cast<uint32_t>((mux >> (2 * (out / 2))) & 3),
                                     static_cast<uint32_t>(ms), static_cast<uint32_t>(ls), static_cast<uint32_t>(lc));
    }
    // The cache is replaced only after every read succeeded, and the valid mark is set in the same
    // hold as the data. If the mutex cannot be taken, conf is complete but an error is returned.
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaGetOutputClockConfig", &s);
    if (s == KVT_OK) {
        hwParams->pllParams.dKa.outputClockConfig = *conf;
        hwParams->pllParams.dKa.outputClockConfigValid = 1;
    }
    return s;
}

// Returns the cached configuration if there is one and otherwise reads the device, which also
// fills the cache. A cached result is not compared with the registers, so a caller that has
// changed dividers must use kvt_DpllKaGetOutputClockConfig. With protect 0 the cache is read
// without the local mutex, though a full read still takes it.
kvt_StatusE kvt_DpllKaGetOutputClockConfigCachedWithProtection(kvt_ParamsS *hwParams, kvt_DpllKaOutputClockConfigS *conf,
                                                               uint32_t protect)
{
    KVT_CHECK_POINTER(hwParams);
    KVT_CHECK_POINTER(conf);
    kvt_DpllKaParamsS &k = hwParams->pllParams.dKa;
    if (protect == 0) {
        if (k.outputClockConfigValid != 0) {
            *conf = k.outputClockConfig;
            return KVT_OK;
        }
        return kvt_DpllKaGetOutputClockConfig(hwParams, conf);
    }
    kvt_StatusE s = KVT_OK;
    {
        // The hold ends with this block, because kvt_DpllKaGetOutputClockConfig takes the same
        // mutex when it stores its result.
        kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKaGetOutputClockConfigCachedWithProtection", &s);
        if (s != KVT_OK)
            return s;
        if (k.outputClockConfigValid != 0) {
            *conf = k.outputClockConfig;
            return KVT_OK;
        }
    }
    return kvt_DpllKaGetOutputClockConfig(hwParams, conf);
}

kvt_StatusE kvt_DpllKaGetOutputClockConfigCached(kvt_ParamsS *hwParams, kvt_DpllKaOutputClockConfigS *conf)
{
    return kvt_DpllKaGetOutputClockConfigCachedWithProtection(hwParams, conf, 0);
}
