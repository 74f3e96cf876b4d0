/*
 * Measures phase error and frequency offset of references and DPLLs on Kb devices, handles the
 * per-reference phase calibration value there, and reads and writes the QxTod settings of Kc
 * devices. A measurement checks its arguments and the device family, takes the multi-step mutex,
 * programs DPLL, edge and averaging, requests a reading, sleeps and then fetches the result. Edge
 * direction and averaging factor live in pllParams.dKa, so their setters must run before the
 * measurement they are meant for. Reference settings go through the shared reference mailbox, so
 * selecting the reference and accessing its registers must stay under one hold.
 */
#include "kvt_DpllKaKbKc.h"

#include <array>

#include "kvt_DevInstance.h"
#include "kvt_DpllKaMailbox.h"
#include "kvt_DpllKaMode.h"
#include "kvt_DpllKaRegs.h"
#include "kvt_Error.h"
#include "kvt_OsTask.h"
#include "kvt_RdWr.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

namespace {

namespace R = kvt_KaReg;
constexpr kvt_TraceModIdT kMod = KVT_TRACE_MOD_DPLL;
constexpr kvt_TraceLevelT kLvl = 4;

// Settings kept in driver memory only; storing them here writes no device register.
struct SwQxTod {
    int32_t enable = 0;
    uint32_t modeSel = 0;
};
// Indexed by pllParams.pllId alone, so contexts with the same pllId share an entry. Entries read
// as 0/0 until they are first set.
std::array<SwQxTod, KVT_KA_NUM_DPLLS> swQxTod{};

// The second argument is the access width in bytes and has to match the transfer: 1 or 4 for
// register reads and writes, 6 for the 48-bit buffers.
constexpr auto &A = kvt_KaRegAddr;

// Touches no hardware, but dereferences p, so callers check the pointer first. The name argument
// is the public function to show in the trace.
kvt_StatusE kbGate(const kvt_ParamsS *p, const char *name)
{
    if (kvt_DeviceIsKb(p))
        return KVT_OK;
    kvt_TraceAlways("%s(): This feature is not supported by device=0x%x, status=%d", kvt_W(name), p->deviceId,
                    kvt_W(KVT_NOT_SUPPORTED));
    return KVT_NOT_SUPPORTED;
}

// Counterpart of kbGate for the Kc family. The refusal is logged at level 3 of the DPLL module
// instead of being traced unconditionally.
kvt_StatusE kcGate(const kvt_ParamsS *p, const char *name)
{
    if (kvt_DeviceIsKc(p))
        return KVT_OK;
    kvt_TraceLog(kMod, 3, "%s(): This feature is not supported by device=%d", kvt_W(name), p->deviceId);
    return KVT_NOT_SUPPORTED;
}

// Accepts 0 to KVT_KA_NUM_DPLLS - 1. The text goes to the error report unchanged, so it names the
// argument but does not show its value.
kvt_StatusE dpllOk(uint32_t d, const char *text)
{
    if (d >= KVT_KA_NUM_DPLLS) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, text);
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

kvt_StatusE refOk(uint32_t r)
{
    if (r >= KVT_KA_NUM_REFS) {
        kvt_TraceAlways("Invalid refId: %u\r\n", r);
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

/* DPLL id, reference id and Kb family, checked in this order. */
kvt_StatusE kbDpllRefOk(const kvt_ParamsS *p, uint32_t dpllId, uint32_t refId, const char *name)
{
    // The first failing check decides the status: a bad id on a device of another family gives
    // KVT_PARAMETER_INVALID, not KVT_NOT_SUPPORTED.
    kvt_StatusE s = dpllOk(dpllId, "Invalid dpllId: dpllId");
    if (s == KVT_OK)
        s = refOk(refId);
    if (s == KVT_OK)
        s = kbGate(p, name);
    return s;
}

// Leaves *v untouched when the buffer read fails, so a caller that wants a defined value on
// failure has to store one beforehand.
kvt_StatusE read48(kvt_ParamsS *p, uint32_t addr, int64_t *v)
{
    std::array<uint8_t, 6> b{};
    const kvt_StatusE s = kvt_ReadBuf(p, nullptr, A(addr, 6), b.data(), 6);
    if (s == KVT_OK)
        *v = kvt_DpllKaS48FromBuf(b.data());
    return s;
}

/* Request a phase-error reading and wait until it is done (multi-step held). */
kvt_StatusE phaseRequest(kvt_ParamsS *p)
{
    // This first check deals with an earlier request that may still be running; the new request is
    // written only after it succeeds.
    kvt_StatusE s = kvt_DpllKbReadPhaseMeasurementDone(p);
    if (s == KVT_OK)
        s = kvt_Write(p, nullptr, A(R::PHERR_READ_RQST, 1), 1);
    if (s == KVT_OK) {
        // Sleeps 100 ms before asking for the done state of the request just written. This adds to
        // the delay of each measurement that goes through here.
        osTaskDelay(100);
        s = kvt_DpllKbReadPhaseMeasurementDone(p);
    }
    return s;
}

} // namespace

// Only stores the value under the local mutex. It reaches the edge registers the next time a
// reference phase measurement is enabled, so a measurement already running keeps its old edge.
kvt_StatusE kvt_DpllKbSetEdgeDirection(kvt_ParamsS *hwParams, uint32_t edgeDirection)
{
    KVT_CHECK_POINTER(hwParams);
    // The value is later shifted into a one-bit field per reference, so anything above 1 would not
    // fit that field.
    if (edgeDirection > 1) {
        kvt_TraceAlways("kvt_DpllKbSetEdgeDirection: edgeDirection=%u; valid values are 0 (rising) and 1 (falling)",
                        edgeDirection);
        return KVT_PARAMETER_INVALID;
    }
    kvt_StatusE s = KVT_OK;
    // The hold reports through s whether the mutex was obtained, so s must be tested before the
    // shared parameter is touched. The object lives until the function returns.
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKbSetEdgeDirection", &s);
    if (s == KVT_OK)
        hwParams->pllParams.dKa.edgeDirection = edgeDirection;
    return s;
}

// Keeps the low 8 bits in the driver parameters without touching the device. The enable paths
// shift the factor left by 4 and write one byte, so values 0 to 15 are the ones that arrive
// distinct: factor 5 with the enable bit gives 0x51.
kvt_StatusE kvt_DpllKbSetAveragingFactor(kvt_ParamsS *hwParams, uint32_t factor)
{
    KVT_CHECK_POINTER(hwParams);
    kvt_StatusE s = KVT_OK;
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_LOCAL, "kvt_DpllKbSetAveragingFactor", &s);
    if (s == KVT_OK)
        hwParams->pllParams.dKa.averagingFactor = factor & 0xFF;
    return s;
}

// Takes no hold itself; kvt_DpllKbGetRefPhaseErrorVsDpll calls it with the multi-step mutex
// already held. Both ids are validated even for a disable, where they do not influence the
// register write.
kvt_StatusE kvt_DpllKbEnableRefPhaseErrorVsDpll(kvt_ParamsS *hwParams, uint32_t dpllId, uint32_t refId, uint32_t enable)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKbEnableRefPhaseErrorVsDpll: ");
    KVT_CHECK_POINTER(hwParams);
    kvt_StatusE s = kbDpllRefOk(hwParams, dpllId, refId, "kvt_DpllKbEnableRefPhaseErrorVsDpll");
    if (s != KVT_OK)
        return s;
    constexpr const char *wrFail = "kvt_DpllKbEnableRefPhaseErrorVsDpll(): Call to kvt_Write(0x%x, %d) failed, status=%d";
    // Disabling writes the whole control byte as 0, which also clears the averaging bits. The DPLL
    // selection and the edge bits stay as they were.
    if (enable == 0) {
        if ((s = kvt_Write(hwParams, nullptr, A(R::PHERR_CTRL, 1), 0)) != KVT_OK) {
            kvt_TraceAlways(wrFail, R::PHERR_CTRL, 0, s);
            return s;
        }
        kvt_TraceLog(kMod, 2, "kvt_DpllKbEnableRefPhaseErrorVsDpll: enabled=%s for DPLL=%d", kvt_W("FALSE"), dpllId);
        return KVT_OK;
    }
    // DPLL and edge are programmed before the control register, so the enable bit is set only once
    // the selection is in place. An error in between returns with the earlier writes still in
    // effect.
    const kvt_DpllKaParamsS &k = hwParams->pllParams.dKa;
    if ((s = kvt_Write(hwParams, nullptr, A(R::PHERR_DPLL, 1), dpllId)) != KVT_OK) {
        kvt_TraceAlways(wrFail, R::PHERR_DPLL, dpllId, s);
        return s;
    }
    // One edge bit per reference: 0 to 7 are in the low register, 8 and up in the high one.
    // Reference 9 with falling edge writes value 0x02 under mask 0x02 to PHERR_EDGE_HI, leaving
    // the bits of the other references alone.
    const uint32_t edgeReg = refId < 8 ? R::PHERR_EDGE_LO : R::PHERR_EDGE_HI;
    const uint32_t bit = refId < 8 ? refId : refId - 8;
    if ((s = kvt_ReadModWrite(hwParams, nullptr, A(edgeReg, 1), k.edgeDirection << bit, 1u << bit, nullptr)) != KVT_OK) {
        kvt_TraceAlways("kvt_DpllKbEnableRefPhaseErrorVsDpll(): Call to kvt_ReadModWrite(0x%x, %d) failed, status=%d",
                        edgeReg, k.edgeDirection, s);
        return s;
    }
    // Bit 0 enables the measurement and the averaging factor starts at bit 4.
    const uint32_t ctrl = (enable & 1) | (k.averagingFactor << 4);
    if ((s = kvt_Write(hwParams, nullptr, A(R::PHERR_CTRL, 1), ctrl & 0xFF)) != KVT_OK) {
        kvt_TraceAlways(wrFail, R::PHERR_CTRL, ctrl, s);
        return s;
    }
    kvt_TraceLog(kMod, 2, "kvt_DpllKbEnableRefPhaseErrorVsDpll: enabled=%s for DPLL=%d", kvt_W(" TRUE"), dpllId);
    return KVT_OK;
}

// Blocks for at least 200 ms: 100 ms inside phaseRequest and 100 ms before the result is read. The
// result is zeroed once the pointers are known to be valid, so a rejected id or family leaves 0.
// The measurement stays enabled on return.
kvt_StatusE kvt_DpllKbGetRefPhaseErrorVsDpll(kvt_ParamsS *hwParams, uint32_t dpllId, uint32_t refId, int64_t *phaseError)
{
    if (hwParams == nullptr || phaseError == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    *phaseError = 0;
    kvt_StatusE s = kbDpllRefOk(hwParams, dpllId, refId, "kvt_DpllKbGetRefPhaseErrorVsDpll");
    if (s != KVT_OK)
        return s;
    // Held from enabling to reading, because the selected DPLL and the control byte are shared by
    // the phase measurements; another multi-step sequence in between could change what the reading
    // refers to.
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKbGetRefPhaseErrorVsDpll", &s);
    if (s != KVT_OK)
        return s;
    if ((s = kvt_DpllKbEnableRefPhaseErrorVsDpll(hwParams, dpllId, refId, 1)) != KVT_OK) {
        kvt_TraceAlways("kvt_DpllKbGetRefPhaseErrorVsDpll(): Call to kvt_DpllKbEnableRefPhaseErrorVsDpll() failed, status=%d", s);
        return s;
    }
    if ((s = phaseRequest(hwParams)) != KVT_OK) {
        kvt_TraceAlways("kvt_DpllKbGetRefPhaseErrorVsDpll(): Call to kvt_DpllKbReadPhaseMeasurementDone() failed, status=%d", s);
        return s;
    }
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKbGetRefPhaseErrorVsDpll(): WAITING for %d ms ...", 100);
    osTaskDelay(100);
    if ((s = kvt_DpllKbReadRefPhaseErrorVsDpll(hwParams, dpllId, refId, phaseError)) != KVT_OK)
        kvt_TraceAlways("kvt_DpllKbGetRefPhaseErrorVsDpll(): Call to kvt_DpllKbReadRefPhaseErrorVsDpll(dpllId=%d, refId=%d) failed, status=%d",
                        dpllId, refId, s);
    return s;
}

// Measures all references against one DPLL with a single request. The caller supplies room for
// KVT_KA_NUM_REFS entries. The multi-step mutex is held through the delays, for more than 2
// seconds, so other multi-step operations wait that long.
kvt_StatusE kvt_DpllKbGetRefxVsDpllPhaseErrorArray(kvt_ParamsS *hwParams, uint32_t refDpllId, int64_t *phaseErrors)
{
    if (hwParams == nullptr || phaseErrors == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    kvt_StatusE s = dpllOk(refDpllId, "Invalid dpllId: refDpllId");
    if (s == KVT_OK)
        s = kbGate(hwParams, "kvt_DpllKbGetRefxVsDpllPhaseErrorArray");
    if (s != KVT_OK)
        return s;
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKbGetRefxVsDpllPhaseErrorArray", &s);
    if (s != KVT_OK)
        return s;
    const kvt_DpllKaParamsS &k = hwParams->pllParams.dKa;
    s = kvt_Write(hwParams, nullptr, A(R::PHERR_DPLL, 1), refDpllId);
    // Sets the edge for all references at once instead of bit by bit: falling gives 0xFF for
    // references 0 to 7 and 0x0F for 8 to 11, rising gives 0 in both.
    if (s == KVT_OK)
        s = kvt_Write(hwParams, nullptr, A(R::PHERR_EDGE_LO, 1), k.edgeDirection == 1 ? 0xFF : 0);
    if (s == KVT_OK)
        s = kvt_Write(hwParams, nullptr, A(R::PHERR_EDGE_HI, 1), k.edgeDirection == 1 ? 0x0F : 0);
    // Same layout as in the single-reference enable: factor 3 gives 3 * 16 + 1 = 0x31.
    if (s == KVT_OK)
        s = kvt_Write(hwParams, nullptr, A(R::PHERR_CTRL, 1), (k.averagingFactor * 16 + 1) & 0xFF);
    if (s == KVT_OK)
        s = phaseRequest(hwParams);
    if (s != KVT_OK)
        return s;
    kvt_TraceAlways("kvt_DpllKbGetRefxVsDpllPhaseErrorArray(): WAITING for %d ms for averaging ...", 2000);
    osTaskDelay(2000);
    /* Every entry is read; the first failure is the result. */
    kvt_StatusE first = KVT_OK;
    for (uint32_t r = 0; r < KVT_KA_NUM_REFS; ++r) {
        const kvt_StatusE e = kvt_DpllKbReadRefPhaseErrorVsDpll(hwParams, refDpllId, r, &phaseErrors[r]);
        if (e != KVT_OK) {
            kvt_TraceAlways("kvt_DpllKbGetRefxVsDpllPhaseErrorArray(): read of refId=%d failed, status=%d", r, e);
            if (first == KVT_OK)
                first = e;
        }
    }
    return first;
}

// The reference id is only range-checked; the registers written here select a DPLL, and the
// reference matters later when the result address is chosen. Like the phase enable, it takes no
// hold of its own.
kvt_StatusE kvt_DpllKbEnableRefFreqOffsetVsDpll(kvt_ParamsS *hwParams, uint32_t dpllId, uint32_t refId, uint32_t enable)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKbEnableRefFreqOffsetVsDpll: ");
    KVT_CHECK_POINTER(hwParams);
    kvt_StatusE s = kbDpllRefOk(hwParams, dpllId, refId, "kvt_DpllKbEnableRefFreqOffsetVsDpll");
    if (s != KVT_OK)
        return s;
    if (enable != 0) {
        // A failure here is traced but not returned, and the enable goes on with whatever interval
        // the register holds. The reader copes with that by reading the interval back.
        const kvt_StatusE w = kvt_Write(hwParams, nullptr, A(R::FOFF_INTERVAL, 1), 1);
        if (w != KVT_OK)
            kvt_TraceAlways("kvt_DpllKbReadRefFreqOffsetVsDpll(): Call to kvt_Write(0x%x) failed=%d", R::FOFF_INTERVAL, w);
        else
            kvt_TraceLog(kMod, 2, "kvt_DpllKbReadRefFreqOffsetVsDpll(): Wrote ONE_SEC to reg 0x%x for better offset results for most freqs",
                         R::FOFF_INTERVAL);
        // Mask 0x71 covers the enable bit 0 and the DPLL number in bits 4 to 6; DPLL 2 gives 0x21.
        // The other bits are preserved.
        s = kvt_ReadModWrite(hwParams, nullptr, A(R::FOFF_CTRL, 1), 1 | dpllId << 4, 0x71, nullptr);
    } else {
        // Clears just the enable bit, so the DPLL number selected earlier remains in the register.
        s = kvt_ReadModWrite(hwParams, nullptr, A(R::FOFF_CTRL, 1), 0, 0x01, nullptr);
    }
    if (s != KVT_OK) {
        kvt_TraceAlways("kvt_DpllKbEnableRefFreqOffsetVsDpll(): Call to kvt_ReadModWrite(0x%x, %d) failed, status=%d",
                        R::FOFF_CTRL, enable, s);
        return s;
    }
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKbEnableRefFreqOffsetVsDpll: enabled=%s for DPLL=%d",
                 kvt_W(enable != 0 ? " TRUE" : "FALSE"), dpllId);
    return KVT_OK;
}

// Runs enable, request, wait and read as one chain under the multi-step mutex; after a failure the
// remaining steps are skipped and *freqOffset stays 0. The measurement is left enabled.
kvt_StatusE kvt_DpllKbGetRefFreqOffsetVsDpll(kvt_ParamsS *hwParams, uint32_t dpllId, uint32_t refId, int32_t *freqOffset)
{
    if (hwParams == nullptr || freqOffset == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    *freqOffset = 0;
    kvt_StatusE s = kbDpllRefOk(hwParams, dpllId, refId, "kvt_DpllKbGetRefFreqOffsetVsDpll");
    if (s != KVT_OK)
        return s;
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKbGetRefFreqOffsetVsDpll", &s);
    if (s != KVT_OK)
        return s;
    s = kvt_DpllKbEnableRefFreqOffsetVsDpll(hwParams, dpllId, refId, 1);
    // An earlier request has to be finished before a new one is written, so the done check runs
    // both before and after the request.
    if (s == KVT_OK && (s = kvt_DpllKbReadRefFreqOffsetDone(hwParams)) != KVT_OK)
        kvt_TraceAlways("kvt_DpllKbReadRefFreqOffsetDone(): Call to kvt_DpllKbReadRefFreqOffsetDone() for prior failed, status=%d", s);
    if (s == KVT_OK)
        s = kvt_Write(hwParams, nullptr, A(R::FOFF_RQST, 1), 3);
    if (s == KVT_OK && (s = kvt_DpllKbReadRefFreqOffsetDone(hwParams)) != KVT_OK)
        kvt_TraceAlways("kvt_DpllKbReadRefFreqOffsetVsDpll(): Call to kvt_DpllKbReadRefFreqOffsetDone() for current failed, status=%d", s);
    uint32_t interval = 0;
    if (s == KVT_OK)
        s = kvt_Read(hwParams, nullptr, A(R::FOFF_INTERVAL, 1), &interval);
    if (s == KVT_OK) {
        // Waits half a second beyond the interval read from the device: 1 gives 1500 ms and 2
        // gives 2500 ms. An interval of 0 is treated like 1.
        const int waitMs = interval == 0 ? 1500 : static_cast<int>(interval * 1000 + 500);
        kvt_TraceLog(kMod, 2, "kvt_DpllKbReadRefFreqOffsetVsDpll(): Waiting %dms ... (beyond ONE_SEC)", waitMs);
        osTaskDelay(waitMs);
        uint32_t v = 0;
        s = kvt_Read(hwParams, nullptr, A(R::refFreqOffset(refId), 4), &v);
        // The four bytes are a signed number, so 0xFFFFFFFF is returned as -1. The trace below
        // prints the raw pattern.
        if (s == KVT_OK) {
            *freqOffset = static_cast<int32_t>(v);
            kvt_TraceLog(kMod, 3, "kvt_DpllKbReadRefFreqOffsetVsDpll(): Freq offset for DPLL=%d to ref=%d @ addr=0x%x (encoded with 4 bytes)",
                         dpllId, refId, R::refFreqOffset(refId));
            kvt_TraceLog(kMod, 2, "kvt_DpllKbReadRefFreqOffsetVsDpll(): freqOffset = 0x%0x", v);
        }
    }
    if (s != KVT_OK)
        kvt_TraceAlways("kvt_DpllKbGetRefFreqOffsetVsDpll(): Call to kvt_DpllKbReadRefFreqOffsetVsDpll(dpllId=%d, refId=%d) failed, status=%d",
                        dpllId, refId, s);
    return s;
}

// Uses the same DPLL selection and control registers as the reference phase measurement, so
// enabling or disabling either one affects the other. The edge registers are not written.
kvt_StatusE kvt_DpllKbEnableDpllDpllPhaseError(kvt_ParamsS *hwParams, uint32_t dpllId, uint32_t enable)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKbEnableDpllDpllPhaseError: ");
    KVT_CHECK_POINTER(hwParams);
    kvt_StatusE s = dpllOk(dpllId, "Invalid dpllId: dpllId");
    if (s == KVT_OK)
        s = kbGate(hwParams, "kvt_DpllKbEnableDpllDpllPhaseError");
    if (s != KVT_OK)
        return s;
    constexpr const char *wrFail = "kvt_DpllKbEnableDpllDpllPhaseError(): Call to kvt_Write(0x%x, %d) failed, status=%d";
    if (enable != 0) {
        if ((s = kvt_Write(hwParams, nullptr, A(R::PHERR_DPLL, 1), dpllId)) != KVT_OK) {
            kvt_TraceAlways(wrFail, R::PHERR_DPLL, dpllId, s);
            return s;
        }
    }
    // Disabling writes 0, which drops the averaging bits as well; the DPLL selection is kept.
    const uint32_t ctrl = enable != 0 ? ((enable & 1) | hwParams->pllParams.dKa.averagingFactor << 4) & 0xFF : 0;
    if ((s = kvt_Write(hwParams, nullptr, A(R::PHERR_CTRL, 1), ctrl)) != KVT_OK) {
        kvt_TraceAlways(wrFail, R::PHERR_CTRL, ctrl, s);
        return s;
    }
    kvt_TraceLog(kMod, 2, "kvt_DpllKbEnableDpllDpllPhaseError: enabled=%s for DPLL=%d",
                 kvt_W(enable != 0 ? " TRUE" : "FALSE"), dpllId);
    return KVT_OK;
}

// Fills KVT_KA_NUM_DPLLS entries, including the one for refDpllId itself. The call sleeps for 2100
// ms in total with the multi-step mutex held.
kvt_StatusE kvt_DpllKbGetDpllPhaseErrorArray(kvt_ParamsS *hwParams, uint32_t refDpllId, int64_t *phaseErrors)
{
    if (hwParams == nullptr || phaseErrors == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    kvt_StatusE s = dpllOk(refDpllId, "Invalid dpllId: refDpllId");
    if (s == KVT_OK)
        s = kbGate(hwParams, "kvt_DpllKbGetDpllPhaseErrorArray");
    if (s != KVT_OK)
        return s;
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKbGetDpllPhaseErrorArray", &s);
    if (s != KVT_OK)
        return s;
    if ((s = kvt_DpllKbEnableDpllDpllPhaseError(hwParams, refDpllId, 1)) != KVT_OK) {
        kvt_TraceAlways("kvt_DpllKbGetDpllPhaseErrorArray(): Call to kvt_DpllKbEnableDpllDpllPhaseError(refDpllId=%d) failed, status=%d",
                        refDpllId, s);
        return s;
    }
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKbReadDpllDpllPhaseError: ");
    if ((s = phaseRequest(hwParams)) != KVT_OK) {
        kvt_TraceAlways("kvt_DpllKbGetDpllPhaseErrorArray(): Call to kvt_DpllKbReadDpllDpllPhaseError(refDpllId=%d) failed, status=%d",
                        refDpllId, s);
        return s;
    }
    kvt_TraceAlways("kvt_DpllKbGetDpllPhaseErrorArray(): WAITING for %d ms for averaging ...", 2000);
    osTaskDelay(2000);
    kvt_StatusE first = KVT_OK;
    for (uint32_t d = 0; d < KVT_KA_NUM_DPLLS; ++d) {
        // Zeroed before the read so that a failed entry is 0 and not stale data. The loop still
        // visits the remaining DPLLs, and the first error becomes the return value.
        phaseErrors[d] = 0;
        const kvt_StatusE e = read48(hwParams, R::dpllPhaseError(d), &phaseErrors[d]);
        if (e != KVT_OK) {
            kvt_TraceAlways("kvt_DpllKbGetDpllPhaseErrorArray(): Call to kvt_ReadBuf(%d) failed=%d", d, e);
            if (first == KVT_OK)
                first = e;
            continue;
        }
        kvt_TraceLog(kMod, 3, "kvt_DpllKbGetDpllToRefPhaseErrorArray(): Phase error for DPLL=%d @ addr=0x%x to reference DPLL=%d  (encoded with 6 bytes)",
                     d, R::dpllPhaseError(d), refDpllId);
        kvt_TraceLog(kMod, 2, "kvt_DpllKbGetDpllToRefPhaseErrorArray(): PhaseError = 0x%0x:%0x",
                     static_cast<uint32_t>(static_cast<uint64_t>(phaseErrors[d]) >> 32),
                     static_cast<uint32_t>(phaseErrors[d]));
    }
    return first;
}

// Returns the signed picosecond value of one reference, or 0 with an error status if any step
// fails.
kvt_StatusE kvt_DpllKbGetPhaseCalibrationFactor(kvt_ParamsS *hwParams, uint32_t refId, int32_t *factorPs)
{
    if (hwParams == nullptr || factorPs == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    *factorPs = 0;
    kvt_StatusE s = refOk(refId);
    if (s == KVT_OK)
        s = kbGate(hwParams, "kvt_DpllKbGetPhaseCalibrationFactor");
    if (s != KVT_OK)
        return s;
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKbGetPhaseCalibrationFactor", &s);
    if (s != KVT_OK)
        return s;
    // The calibration register has one address for all references, so the mailbox must be loaded
    // for refId before the read. The hold keeps another multi-step user from loading a different
    // reference in between.
    if ((s = kvt_DpllKaUpdateMailboxCopy(hwParams, KVT_MB_REF, refId)) != KVT_OK) {
        kvt_TraceAlways("kvt_DpllKbGetPhaseCalibrationFactor(): Call to kvt_DpllKaUpdateMailboxCopy failed, status=%d", s);
        return s;
    }
    uint32_t v = 0;
    if ((s = kvt_Read(hwParams, nullptr, A(R::REF_PHASE_OFFSET_COMP, 4), &v)) != KVT_OK) {
        kvt_TraceAlways("kvt_DpllKbGetPhaseCalibrationFactor(): Call to kvt_Read(0x%x) failed, status=%d",
                        R::REF_PHASE_OFFSET_COMP, s);
        return s;
    }
    *factorPs = static_cast<int32_t>(v);
    kvt_TraceLog(kMod, 2, "kvt_DpllKbGetPhaseCalibrationFactor(): currentCalibrationFactorPs = %d = 0x%x", *factorPs, v);
    return KVT_OK;
}

// Writes the value as given, without a range check; a negative factor is stored in two's
// complement, so -5 becomes 0xFFFFFFFB.
kvt_StatusE kvt_DpllKbSetPhaseCalibrationFactor(kvt_ParamsS *hwParams, uint32_t refId, int32_t factorPs)
{
    KVT_CHECK_POINTER(hwParams);
    kvt_StatusE s = refOk(refId);
    if (s == KVT_OK)
        s = kbGate(hwParams, "kvt_DpllKbSetPhaseCalibrationFactor");
    if (s != KVT_OK)
        return s;
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKbSetPhaseCalibrationFactor", &s);
    if (s != KVT_OK)
        return s;
    // The order matters: prepare the mailbox for this reference, fill in the field, then issue the
    // mailbox write, and finally refresh the copy. A failing step skips the later ones, so a
    // failed field write never issues the mailbox write.
    s = kvt_DpllKaSetupMailboxForWrite(hwParams, KVT_MB_REF, refId);
    if (s == KVT_OK)
        s = kvt_Write(hwParams, nullptr, A(R::REF_PHASE_OFFSET_COMP, 4), static_cast<uint32_t>(factorPs));
    if (s == KVT_OK)
        s = kvt_DpllKaSetMailboxSemWrite(hwParams, KVT_MB_REF);
    if (s == KVT_OK)
        s = kvt_DpllKaUpdateMailboxCopy(hwParams, KVT_MB_REF, refId);
    if (s != KVT_OK)
        kvt_TraceAlways("kvt_DpllKbSetPhaseCalibrationFactor(): Write to mailbox=0x%x failed, status=%d", R::REF_MB_SEM, s);
    else
        kvt_TraceLog(kMod, 2, "kvt_DpllKbSetPhaseCalibrationFactor(): Wrote newCalibrationFactorPs= %d = 0x%x @ %p",
                     factorPs, static_cast<uint32_t>(factorPs), R::REF_PHASE_OFFSET_COMP);
    return s;
}

// Any nonzero enable counts as on. The same mailbox sequence as for the calibration factor is
// used, under the multi-step mutex.
kvt_StatusE kvt_DpllKcSetRefQxTodEnable(kvt_ParamsS *hwParams, uint32_t refId, uint32_t enable)
{
    KVT_CHECK_POINTER(hwParams);
    if (refId >= KVT_KA_NUM_REFS)
        return KVT_PARAMETER_INVALID;
    kvt_StatusE s = kcGate(hwParams, "kvt_DpllKcSetRefQxTodEnable");
    if (s != KVT_OK)
        return s;
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKcSetRefQxTodEnable", &s);
    if (s == KVT_OK)
        s = kvt_DpllKaSetupMailboxForWrite(hwParams, KVT_MB_REF, refId);
    // The setting occupies the low four bits, with 10 for on and 0 for off. The mask 0x0F keeps
    // the upper four bits of REF_SYNC.
    if (s == KVT_OK)
        s = kvt_ReadModWrite(hwParams, nullptr, A(R::REF_SYNC, 1), enable != 0 ? 10 : 0, 0x0F, nullptr);
    if (s == KVT_OK)
        s = kvt_DpllKaSetMailboxSemWrite(hwParams, KVT_MB_REF);
    if (s == KVT_OK)
        s = kvt_DpllKaUpdateMailboxCopy(hwParams, KVT_MB_REF, refId);
    return s;
}

// Reports 1 only when the low four bits equal 10; any other sync setting reads as 0. *enable is
// left unchanged on failure.
kvt_StatusE kvt_DpllKcGetRefQxTodEnable(kvt_ParamsS *hwParams, uint32_t refId, uint32_t *enable)
{
    KVT_CHECK_POINTER(hwParams);
    if (refId >= KVT_KA_NUM_REFS)
        return KVT_PARAMETER_INVALID;
    KVT_CHECK_POINTER(enable);
    kvt_StatusE s = kcGate(hwParams, "kvt_DpllKcGetRefQxTodEnable");
    if (s != KVT_OK)
        return s;
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKcGetRefQxTodEnable", &s);
    if (s == KVT_OK)
        s = kvt_DpllKaSetupMailboxForRead(hwParams, KVT_MB_REF, refId);
    uint32_t v = 0;
    if (s == KVT_OK)
        s = kvt_Read(hwParams, nullptr, A(R::REF_SYNC, 1), &v);
    if (s == KVT_OK)
        *enable = (v & 0x0F) == 10 ? 1 : 0;
    return s;
}

// Decodes two bits of the DPLL control register: bit 5 is the enable and bit 6 the mode, so 0x20
// reads as 1 and 0. One read supplies both, so they belong together. The outputs are written only
// on success.
kvt_StatusE kvt_DpllKcGetDeviceQxTodHybridSettings(kvt_ParamsS *hwParams, uint32_t *enable, uint32_t *modeSel)
{
    KVT_CHECK_POINTER(hwParams);
    KVT_CHECK_POINTER(enable);
    KVT_CHECK_POINTER(modeSel);
    kvt_StatusE s = kvt_DpllKaCheck(hwParams);
    if (s == KVT_OK)
        s = kcGate(hwParams, "kvt_DpllKcGetDeviceQxTodHybridSettings");
    if (s != KVT_OK)
        return s;
    uint32_t v = 0;
    if ((s = kvt_Read(hwParams, nullptr, A(R::dpllCtrl(hwParams->pllParams.pllId), 1), &v)) == KVT_OK) {
        *enable = (v >> 5) & 1;
        *modeSel = (v >> 6) & 1;
    }
    return s;
}

kvt_StatusE kvt_DpllKcSetDeviceQxTodHybridSettings(kvt_ParamsS *hwParams, uint32_t enable, uint32_t modeSel)
{
    kvt_StatusE s = kvt_DpllKaCheck(hwParams);
    if (s == KVT_OK)
        s = kcGate(hwParams, "kvt_DpllKcSetDeviceQxTodHybridSettings");
    if (s != KVT_OK)
        return s;
    const kvt_RegAddrT reg = A(R::dpllCtrl(hwParams->pllParams.pllId), 1);
    // Enabling writes both bits together under mask 0x60, so the mode changes with the enable;
    // modeSel 1 gives 0x60. With enable 0 only bit 5 is cleared and the mode bit keeps its value,
    // whatever modeSel says.
    if (enable == 1)
        return kvt_ReadModWrite(hwParams, nullptr, reg, ((modeSel & 1) << 6) | 0x20, 0x60, nullptr);
    return kvt_ReadModWrite(hwParams, nullptr, reg, (enable & 1) << 5, 0x20, nullptr);
}

// Returns what the matching setter stored for this pllId, without a register read, so it can
// differ from the device settings.
kvt_StatusE kvt_DpllKcGetDriverSwQxTodHybridSettings(kvt_ParamsS *hwParams, int32_t *enable, uint32_t *modeSel)
{
    KVT_CHECK_POINTER(hwParams);
    KVT_CHECK_POINTER(enable);
    KVT_CHECK_POINTER(modeSel);
    kvt_StatusE s = kvt_DpllKaCheck(hwParams);
    if (s == KVT_OK)
        s = kcGate(hwParams, "kvt_DpllKcGetDriverSwQxTodHybridSettings");
    if (s == KVT_OK) {
        *enable = swQxTod[hwParams->pllParams.pllId].enable;
        *modeSel = swQxTod[hwParams->pllParams.pllId].modeSel;
    }
    return s;
}

// Replaces both values at once and stores them unmasked. The device bits are handled separately by
// kvt_DpllKcSetDeviceQxTodHybridSettings.
kvt_StatusE kvt_DpllKcSetDriverSwQxTodHybridSettings(kvt_ParamsS *hwParams, int32_t enable, uint32_t modeSel)
{
    kvt_StatusE s = kvt_DpllKaCheck(hwParams);
    if (s == KVT_OK)
        s = kcGate(hwParams, "kvt_DpllKcSetDriverSwQxTodHybridSettings");
    if (s == KVT_OK)
        swQxTod[hwParams->pllParams.pllId] = SwQxTod{enable, modeSel};
    return s;
}

// Both sources share one register byte: PTP in the low four bits, SyncE in the high four. DPLL 2
// writes 0x02 under mask 0x0F or 0x20 under mask 0xF0, so setting one leaves the other alone.
static kvt_StatusE gpSrc(kvt_ParamsS *hwParams, uint32_t dpllId, bool ptp)
{
    KVT_CHECK_POINTER(hwParams);
    // 15 is accepted besides the real DPLL ids and fills the four-bit field completely.
    if (dpllId >= KVT_KA_NUM_DPLLS && dpllId != 15) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid dpllId: dpllId");
        return KVT_PARAMETER_INVALID;
    }
    const kvt_StatusE s = kcGate(hwParams, ptp ? "kvt_DpllKcSetGpSynthQxTodPtpSrc" : "kvt_DpllKcSetGpSynthQxTodSynceSrc");
    if (s != KVT_OK)
        return s;
    return kvt_ReadModWrite(hwParams, nullptr, A(R::GP_QXTOD_SRC, 1), ptp ? dpllId : dpllId << 4, ptp ? 0x0F : 0xF0,
                            nullptr);
}

kvt_StatusE kvt_DpllKcSetGpSynthQxTodPtpSrc(kvt_ParamsS *hwParams, uint32_t dpllId)
{
    return gpSrc(hwParams, dpllId, true);
}

kvt_StatusE kvt_DpllKcSetGpSynthQxTodSynceSrc(kvt_ParamsS *hwParams, uint32_t dpllId)
{
    return gpSrc(hwParams, dpllId, false);
}

// The type is the low two bits of the register, so the result is 0 to 3; the other bits are
// dropped.
kvt_StatusE kvt_DpllKaGetSwHybridTransientStatus(kvt_ParamsS *hwParams, uint32_t *BCHybridTransientType)
{
    KVT_CHECK_POINTER(hwParams);
    KVT_CHECK_POINTER(BCHybridTransientType);
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    uint32_t v = 0;
    const kvt_StatusE s = kvt_Read(hwParams, nullptr, A(R::hybridTransient(hwParams->pllParams.pllId), 1), &v);
    if (s == KVT_OK)
        *BCHybridTransientType = v & 3;
    return s;
}

// Values above 3 are cut to two bits, so 6 is stored as 2. The remaining register bits are
// preserved.
kvt_StatusE kvt_DpllKaSetSwHybridTransientStatus(kvt_ParamsS *hwParams, uint32_t type)
{
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    return kvt_ReadModWrite(hwParams, nullptr, A(R::hybridTransient(hwParams->pllParams.pllId), 1), type & 3, 3, nullptr);
}

// Collects three separate values and leaves combining them to the caller. The output pointer
// refQxTod is written before any check, so it must be valid.
kvt_StatusE kvt_DpllKcQxTodPtpActive(kvt_ParamsS *hwParams, uint32_t *refQxTod, uint32_t *hybridEnable,
                                     uint32_t *modeSel)
{
    *refQxTod = 0;
    kvt_DpllKaModeE mode = 0;
    kvt_StatusE s = kvt_DpllKaModeGet(hwParams, &mode);
    if (s != KVT_OK)
        return s;
    // The current reference is looked up only in these two modes; in the others *refQxTod stays 0.
    // A reference id outside the valid range ends the call with KVT_PARAMETER_INVALID from the
    // getter.
    if (mode == KVT_DPLL_MODE_REFLOCK || mode == KVT_DPLL_MODE_AUTO) {
        uint32_t ref = 0;
        if ((s = kvt_DpllKaCurrRefGet(hwParams, &ref)) != KVT_OK)
            return s;
        if ((s = kvt_DpllKcGetRefQxTodEnable(hwParams, ref, refQxTod)) != KVT_OK)
            return s;
    }
    // Runs in all modes and also applies the Kc family check, so a device of another family is
    // refused even when the reference lookup was skipped.
    return kvt_DpllKcGetDeviceQxTodHybridSettings(hwParams, hybridEnable, modeSel);
}
