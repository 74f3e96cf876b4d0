#include "kvt_DpllKaTod.h"

#include <cstdlib>

#include "kvt_DevInstance.h"
#include "kvt_DpllKaKbKc.h"
#include "kvt_DpllKaMailbox.h"
#include "kvt_DpllKa1Nco.h"
#include "kvt_DpllKaRegs.h"
#include "kvt_Error.h"
#include "kvt_OsTask.h"
#include "kvt_RdWr.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

uint32_t kvt_DpllKaToDWriteWaitMs = 3000;

namespace {

namespace R = kvt_KaReg;
constexpr kvt_TraceModIdT kMod = KVT_TRACE_MOD_DPLL;
constexpr kvt_TraceLevelT kLvl = 4;
constexpr int64_t kNs = 1000000000;

constexpr auto &A = kvt_KaRegAddr;

bool latchPending(uint32_t cmd)
{
    return cmd == 10 || cmd == 11;
}

/* Command (when not 0), wait, read the three time registers; multi-step held. */
kvt_StatusE captureAndRead(kvt_ParamsS *p, uint32_t cmd, kvt_U64S *sec, uint32_t *ns)
{
    const uint32_t n = p->pllParams.pllId;
    kvt_StatusE s = KVT_OK;
    if (cmd != 0) {
        s = kvt_DpllKaToDWaitForCtrlRegAvailable(p);
        if (s == KVT_OK)
            s = kvt_Write(p, nullptr, A(R::todCtrl(n), 1), cmd & 0x0F);
    }
    if (s == KVT_OK)
        s = kvt_DpllKaToDWaitForCtrlRegAvailable(p);
    uint32_t hi = 0;
    uint32_t lo = 0;
    uint32_t nsv = 0;
    if (s == KVT_OK)
        s = kvt_Read(p, nullptr, A(R::todSecHi(n), 2), &hi);
    if (s == KVT_OK)
        s = kvt_Read(p, nullptr, A(R::todSecLo(n), 4), &lo);
    if (s == KVT_OK)
        s = kvt_Read(p, nullptr, A(R::todNs(n), 4), &nsv);
    if (s == KVT_OK) {
        *sec = kvt_U64S{hi, lo};
        *ns = nsv;
    }
    return s;
}

kvt_StatusE hostDpll(kvt_ParamsS *p)
{
    if (kvt_StatusE s = kvt_DpllKaCheck(p); s != KVT_OK)
        return s;
    /* DPLLs 4 and 5 have no host registers: their formula addresses
     * belong to DPLLs 0/1 and to the hybrid-transient bytes. */
    return p->pllParams.pllId < R::NUM_DPLLS_WITH_HOST_REGS ? KVT_OK : KVT_PARAMETER_INVALID;
}

kvt_StatusE qxTodRefuses(kvt_ParamsS *p, const char *text)
{
    if (!kvt_DeviceIsKc(p))
        return KVT_OK;
    uint32_t qx = 0;
    uint32_t en = 0;
    uint32_t sel = 0;
    const kvt_StatusE s = kvt_DpllKcQxTodPtpActive(p, &qx, &en, &sel);
    if (s != KVT_OK)
        return s;
    if (qx == 1 && en == 1 && sel == 0) {
        kvt_TraceAlways(text);
        return KVT_NOT_SUPPORTED;
    }
    return KVT_OK;
}

} // namespace

int32_t kvt_DpllKaHostRegWrap(int64_t v)
{
    for (int i = 0; i < 2 && v > 500000000; ++i)
        v -= kNs;
    for (int i = 0; i < 2 && v < -499999999; ++i)
        v += kNs;
    return static_cast<int32_t>(v);
}

kvt_StatusE kvt_DpllKaToDRead(kvt_ParamsS *hwParams, uint32_t readType, kvt_U64S *sec, uint32_t *ns)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaToDRead: readType=%d  ", readType);
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    KVT_CHECK_POINTER(sec);
    KVT_CHECK_POINTER(ns);
    *sec = kvt_U64S{0, 0};
    uint32_t cmd = 0;
    kvt_StatusE s = kvt_DpllKaToDGetCtrlRegCmd(hwParams, &cmd);
    if (s != KVT_OK)
        return s;
    const bool latchType = latchPending(readType);
    if (latchPending(cmd)) {
        if (latchType)
            return KVT_NOT_ALLOWED;
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaToDRead: Latch request discarded");
        kvt_DpllKaToDCleanupCtrlReg(hwParams);
    }
    {
        kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKaToDRead", &s);
        if (s == KVT_OK)
            s = captureAndRead(hwParams, latchType ? 0 : readType, sec, ns);
    }
    if (s == KVT_OK)
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaToDRead: sec=0x%x.%x  ns=0x%x", sec->hi, sec->lo, *ns);
    return s;
}

kvt_StatusE kvt_DpllKaLatchedToDReadSetup(kvt_ParamsS *hwParams, uint32_t readType)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaLatchedToDReadSetup: readType=%d  ", readType);
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    if (!latchPending(readType)) {
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaLatchedToDReadSetup: bad read type: %d", readType);
        return KVT_PARAMETER_INVALID;
    }
    if (readType == 11 && kvt_DpllKaInNCOMode(hwParams, 0) == 1)
        return KVT_PARAMETER_INVALID;
    uint32_t cmd = 0;
    kvt_StatusE s = kvt_DpllKaToDGetCtrlRegCmd(hwParams, &cmd);
    if (s != KVT_OK)
        return s;
    if (latchPending(cmd)) {
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaLatchedToDReadSetup: New latch type specified");
        kvt_DpllKaToDCleanupCtrlReg(hwParams);
    }
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKaLatchedToDReadSetup", &s);
    if (s == KVT_OK)
        s = kvt_DpllKaToDWaitForCtrlRegAvailable(hwParams);
    if (s == KVT_OK)
        s = kvt_Write(hwParams, nullptr, A(R::todCtrl(hwParams->pllParams.pllId), 1), readType);
    return s;
}

kvt_StatusE kvt_DpllKaToDWaitForSpecificRollover(kvt_ParamsS *hwParams, uint32_t timeoutMs, uint32_t readType,
                                                 uint32_t initNs, kvt_U64S *sec, uint32_t *ns)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaToDWaitForSpecificRollover: timeoutMs=%d  readType=%d  initNs=%d", timeoutMs,
                 readType, initNs);
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    KVT_CHECK_POINTER(sec);
    KVT_CHECK_POINTER(ns);
    uint32_t cmd = 0;
    kvt_StatusE s = kvt_DpllKaToDGetCtrlRegCmd(hwParams, &cmd);
    if (s != KVT_OK)
        return s;
    if (latchPending(cmd)) {
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaToDWaitForSpecificRollover: Latch request discarded");
        kvt_DpllKaToDCleanupCtrlReg(hwParams);
    }
    uint64_t ref = 0;
    for (uint32_t pass = 0;; ++pass) {
        {
            kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKaToDWaitForSpecificRollover", &s);
            if (s == KVT_OK)
                s = captureAndRead(hwParams, readType, sec, ns);
        }
        if (s != KVT_OK)
            return s;
        if (ref == 0) {
            ref = sec->lo;
            if (ref == 0xFFFFFFFEu || ref == 0xFFFFFFFFu)
                return KVT_ERROR;
        }
        if (ref != 0 &&
            (uint64_t{sec->lo} * 1000000000u + *ns) - (ref * 1000000000u + initNs) > 999999999u &&
            uint64_t{sec->lo} * 1000000000u + *ns > ref * 1000000000u + initNs) {
            kvt_TraceLog(kMod, kLvl, "kvt_DpllKaToDWaitForSpecificRollover: sec=0x%x.%x  initNs=0x%x", sec->hi, sec->lo,
                         *ns);
            return KVT_OK;
        }
        osTaskDelay(10);
        if (pass + 1 > timeoutMs / 10) {
            kvt_TraceAlways("kvt_DpllKaToDWaitForSpecificRollover: timeout!");
            return KVT_TIMEOUT;
        }
    }
}

kvt_StatusE kvt_DpllKaToDWaitForRollover(kvt_ParamsS *hwParams, uint32_t timeoutMs, uint32_t readType, kvt_U64S *sec,
                                         uint32_t *ns)
{
    return kvt_DpllKaToDWaitForSpecificRollover(hwParams, timeoutMs, readType, 0, sec, ns);
}

kvt_StatusE kvt_DpllKaToDWrite(kvt_ParamsS *hwParams, uint32_t writeType, uint32_t relativeAdjust, kvt_U64S seconds,
                               uint32_t nanoSeconds, uint32_t bBackwardAdjust)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaToDWrite: writeType=%d  relativeAdjust=%d  sec=%x.%x  bBackwardAdjust=%d",
                 writeType, relativeAdjust, seconds.hi, seconds.lo, bBackwardAdjust);
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    kvt_StatusE s = qxTodRefuses(
        hwParams, "kvt_DpllKaToDWrite: unable to perform output phase step when device QxTod Hybrid is enabled and set to PTP.");
    if (s != KVT_OK)
        return s;
    if (relativeAdjust == 0 && bBackwardAdjust == 1)
        return KVT_PARAMETER_INVALID;
    int64_t outSec = static_cast<int64_t>(kvt_U64ToNative(seconds) & 0xFFFFFFFFFFFFull);
    int64_t outNs = nanoSeconds;
    if (relativeAdjust == 1) {
        kvt_U64S sec{};
        uint32_t ns = 0;
        if (writeType == 2) {
            if ((s = kvt_DpllKaToDRead(hwParams, 9, &sec, &ns)) != KVT_OK) {
                kvt_TraceLog(kMod, kLvl, "kvt_DpllKaToDWrite (1): failed status=%d", s);
                return s;
            }
            s = kvt_DpllKaToDWaitForSpecificRollover(hwParams, kvt_DpllKaToDWriteWaitMs, 8, ns, &sec, &ns);
        } else if (writeType == 1) {
            s = kvt_DpllKaToDWaitForSpecificRollover(hwParams, kvt_DpllKaToDWriteWaitMs, 9, 0, &sec, &ns);
        } else {
            return KVT_PARAMETER_INVALID;
        }
        if (s != KVT_OK)
            return s;
        if ((s = kvt_DpllKaToDRead(hwParams, 9, &sec, &ns)) != KVT_OK)
            return s;
        const int64_t S = static_cast<int64_t>(kvt_U64ToNative(sec));
        if (bBackwardAdjust != 1) {
            outSec = S + outSec;
            outNs = static_cast<int64_t>(ns) + nanoSeconds;
            if (outNs > 999999999) {
                ++outSec;
                outNs -= kNs;
            }
        } else {
            outSec = S - outSec;
            outNs = static_cast<int64_t>(ns) - nanoSeconds;
            if (outNs < 0) {
                --outSec;
                outNs += kNs;
            }
            if (outSec < 0)
                outSec = 0;
        }
        if (outNs > 999999999 || outNs < 0)
            return KVT_PARAMETER_INVALID;
    } else if (nanoSeconds > 999999999) {
        return KVT_PARAMETER_INVALID;
    }
    const uint32_t n = hwParams->pllParams.pllId;
    const uint64_t usec = static_cast<uint64_t>(outSec);
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKaToDWrite", &s);
    if (s == KVT_OK)
        s = kvt_DpllKaToDWaitForCtrlRegAvailable(hwParams);
    if (s == KVT_OK)
        s = kvt_Write(hwParams, nullptr, A(R::todSecHi(n), 2), static_cast<uint32_t>(usec >> 32) & 0xFFFF);
    if (s == KVT_OK)
        s = kvt_Write(hwParams, nullptr, A(R::todSecLo(n), 4), static_cast<uint32_t>(usec));
    if (s == KVT_OK)
        s = kvt_Write(hwParams, nullptr, A(R::todNs(n), 4), static_cast<uint32_t>(outNs));
    if (s == KVT_OK)
        s = kvt_Write(hwParams, nullptr, A(R::todCtrl(n), 1), writeType & 0x0F);
    if (s == KVT_OK)
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaToDWrite: sec=0x%x.%x  initNs=0x%x", static_cast<uint32_t>(usec >> 32),
                     static_cast<uint32_t>(usec), static_cast<uint32_t>(outNs));
    return s;
}

static kvt_StatusE hostSet(kvt_ParamsS *p, bool step, int32_t v, const char *text)
{
    if (kvt_StatusE s = hostDpll(p); s != KVT_OK)
        return s;
    const int32_t w = kvt_DpllKaHostRegWrap(v);
    const uint32_t n = p->pllParams.pllId;
    const kvt_StatusE s = kvt_Write(p, nullptr, A(step ? R::hostStepPhase(n) : R::hostTie(n), 4), static_cast<uint32_t>(w));
    kvt_TraceLog(kMod, 3, text, w);
    return s;
}

static kvt_StatusE hostGet(kvt_ParamsS *p, bool step, int32_t *v, const char *text)
{
    if (kvt_StatusE s = hostDpll(p); s != KVT_OK)
        return s;
    if (v == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, step ? "Invalid pointer: phaseNs" : "Invalid pointer: tieNs");
        return KVT_INVALID_POINTER;
    }
    const uint32_t n = p->pllParams.pllId;
    uint32_t raw = 0;
    const kvt_StatusE s = kvt_Read(p, nullptr, A(step ? R::hostStepPhase(n) : R::hostTie(n), 4), &raw);
    if (s == KVT_OK) {
        *v = static_cast<int32_t>(raw);
        kvt_TraceLog(kMod, 3, text, *v);
    }
    return s;
}

kvt_StatusE kvt_DpllKaAccuStepTimePhase1588HostRegSet(kvt_ParamsS *hwParams, int32_t phaseNs)
{
    return hostSet(hwParams, true, phaseNs, "kvt_DpllKaAccuStepTimePhase1588HostRegSet(): phaseNs=%d");
}

kvt_StatusE kvt_DpllKaAccuStepTimePhase1588HostRegGet(kvt_ParamsS *hwParams, int32_t *phaseNs)
{
    return hostGet(hwParams, true, phaseNs, "kvt_DpllKaAccuStepTimePhase1588HostRegGet(): phaseNs=%d");
}

kvt_StatusE kvt_DpllKaAccuInputPhaseError1588HostRegSet(kvt_ParamsS *hwParams, int32_t tieNs)
{
    return hostSet(hwParams, false, tieNs, "kvt_DpllKaAccuInputPhaseError1588HostRegSet(): tieNs=%d");
}

kvt_StatusE kvt_DpllKaAccuInputPhaseError1588HostRegGet(kvt_ParamsS *hwParams, int32_t *tieNs)
{
    return hostGet(hwParams, false, tieNs, "kvt_DpllKaAccuInputPhaseError1588HostRegGet(): tieNs=%d");
}

kvt_StatusE kvt_DpllKaReset1588HostRegisters(kvt_ParamsS *hwParams)
{
    kvt_TraceAlways("kvt_DpllKaReset1588HostRegisters: reset 1588 (phase offset) host registers.");
    if (kvt_StatusE s = hostDpll(hwParams); s != KVT_OK)
        return s;
    const uint32_t n = hwParams->pllParams.pllId;
    kvt_StatusE kept = KVT_OK;
    kvt_StatusE s = kvt_Write(hwParams, nullptr, A(R::hostStepPhase(n), 4), 0);
    if (s != KVT_OK) {
        kvt_TraceAlways("kvt_DpllKaReset1588HostRegisters: Write to addr=0x%x failed with ret=%d.", R::hostStepPhase(n), s);
        kept = KVT_ERROR;
    }
    s = kvt_Write(hwParams, nullptr, A(R::hostTie(n), 4), 0);
    if (s != KVT_OK) {
        kvt_TraceAlways("kvt_DpllKaReset1588HostRegisters: Write to addr=0x%x failed with ret=%d.", R::hostTie(n), s);
        return s;
    }
    return kept;
}

kvt_StatusE kvt_DpllKaOutputPhaseStepRead(kvt_ParamsS *hwParams, uint32_t clockFreq, uint32_t *phaseInFreqClockCycles,
                                          int32_t *accumPhase)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaOutputPhaseStepRead: clockFreq=%d", clockFreq);
    KVT_CHECK_POINTER(phaseInFreqClockCycles);
    KVT_CHECK_POINTER(accumPhase);
    const kvt_StatusE s = kvt_DpllKaAccuStepTimePhase1588HostRegGet(hwParams, accumPhase);
    if (s != KVT_OK) {
        kvt_TraceAlways("kvt_DpllKaOutputPhaseStepRead: Call to kvt_DpllKaAccuStepTimePhase1588HostRegGet() failed=%d", s);
        return s;
    }
    *phaseInFreqClockCycles = static_cast<uint32_t>(std::llabs(int64_t{clockFreq} * *accumPhase) / kNs);
    kvt_TraceLog(kMod, 2, "kvt_DpllKaOutputPhaseStepRead: phaseInFreqClockCycles: %u accumPhase=%d",
                 *phaseInFreqClockCycles, *accumPhase);
    return KVT_OK;
}

kvt_StatusE kvt_DpllKaTimeDiff(kvt_U64S sec1, uint32_t ns1, kvt_U64S sec2, uint32_t ns2, kvt_U64S *pResultSec,
                               uint32_t *pResultNsec, uint32_t *pResultNegative)
{
    KVT_CHECK_POINTER(pResultSec);
    KVT_CHECK_POINTER(pResultNsec);
    KVT_CHECK_POINTER(pResultNegative);
    const unsigned __int128 t1 = static_cast<unsigned __int128>(kvt_U64ToNative(sec1)) * kNs + ns1;
    const unsigned __int128 t2 = static_cast<unsigned __int128>(kvt_U64ToNative(sec2)) * kNs + ns2;
    const bool neg = t1 < t2;
    const unsigned __int128 d = neg ? t2 - t1 : t1 - t2;
    *pResultNegative = neg ? 1 : 0;
    *pResultSec = kvt_U64FromNative(static_cast<uint64_t>(d / kNs));
    *pResultNsec = static_cast<uint32_t>(d % kNs);
    return KVT_OK;
}
