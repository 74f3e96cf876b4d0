/*
 * Turns an interface name and a priority into device settings. The name gives a reference input,
 * whose record is read, changed in memory and written back; then the priority tables of three
 * DPLLs are read, changed at one entry and written in turn. The first failing step ends the call,
 * and what was written before it stays written. Inputs other than 0, 4, 5 and 6 are refused before
 * a priority is touched.
 */
#include "kvt_OrvDpllRefBind.h"

#include <atomic>
#include <cstring>

#include "kvt_OrvDpllDevice.h"
#include "kvt_OrvDpllRefData.h"
#include "kvt_OrvDpllRefPrio.h"
#include "kvt_OrvIntfMap.h"
#include "kvt_OrvSynceSelect.h"
#include "kvt_Trace.h"

namespace {

// Atomic, so the setter may run in another thread than a binding. Only the value 1 counts as on.
std::atomic<uint32_t> squelch10g{1};

constexpr const char *FN = "kvt_ConfigureDpllRefInput";
// In bytes, as the priority functions expect: 48 / 4 = 12 entries, cut to ten there, which keeps
// the count even as they require.
constexpr int32_t PRIO_SIZE = 48; /* twelve entries; ten are handled */

/* The priority steps: which DPLL, and the messages of its read and write failures. */
struct PrioStepS {
    uint32_t dpll;
    const char *readFail;
    const char *writeFail;
};
constexpr PrioStepS PRIO_STEPS[] = {
    {0, "%s(): ERROR retrieving DPLL0 priority ", "%s(): ERROR configuring SYNCE DPLL priority "},
    {1, "%s(): ERROR retrieving DPLL_SYNCE priority ", "%s(): ERROR configuring SYNCE DPLL priority "},
    {3, "%s(): ERROR retrieving NCO DPLL priority ", "%s(): ERROR configuring NCO DPLL priority "},
};

/* Frequency set-up of the inputs that have one: (base, mult, m, n). */
bool writeFreq(kvt_ParamsS *params, int32_t refInput, kvt_PllRefDataS &ref, int32_t base, int32_t mult, int32_t m,
               int32_t n)
{
    // The four values give base x mult x m / n in Hz.
    kvt_PLL_ref_data_cfg(&ref, KVT_REF_CFG_FREQ, base, mult, m, n);
    // Sets bit 0 of ref_config and clears the others, among them the pairing bit 2. Fields not
    // named by the two commands go back as they were read.
    kvt_PLL_ref_data_cfg(&ref, KVT_REF_CFG_CONFIG, 0, 0, 0, 1);
    if (kvt_PLL_ref_set(params, static_cast<uint32_t>(refInput), &ref) != KVT_OK) {
        kvt_TraceAlways("%s(): ERROR configuring refInput=%d ", kvt_W(FN), kvt_W(refInput));
        return false;
    }
    return true;
}

} // namespace

void kvt_Orv10gSquelchSet(uint32_t on)
{
    squelch10g.store(on);
}

uint32_t kvt_Orv10gSquelchGet(void)
{
    return squelch10g.load();
}

kvt_StatusE kvt_ConfigureDpllRefInput(kvt_ParamsS *params, const char *intName, int8_t priority)
{
    // There is no lower bound because a negative priority asks for the map's value; 15 is accepted
    // and disables the input.
    if (intName == nullptr || params == nullptr || priority > 15) {
        kvt_TraceAlways("%s(): Invalid parameter params=0x%x intName=0x%x priority=%d", kvt_W(FN), kvt_W(params),
                        kvt_W(intName), kvt_W(priority));
        return KVT_ERROR;
    }
    const int32_t refInput = OrvIntfMapDpllRefInputGet(intName);
    if (refInput == -1) {
        kvt_TraceAlways("%s(): Unsupported interface=%s", kvt_W(FN), kvt_W(intName));
        return KVT_ERROR;
    }
    int32_t prio = priority;
    if (prio < 0 && (prio = OrvIntfMapPriorityGet(intName)) == -1) {
        kvt_TraceAlways("%s(): Priority value unknown for interface=%s", kvt_W(FN), kvt_W(intName));
        return KVT_ERROR;
    }
    // The read must come first: the later write covers all 19 registers, so the record has to hold
    // the device's present values.
    kvt_PllRefDataS ref{};
    /* kvt_PLL_ref_get refuses an input outside 0..9 (a map entry may carry any number). */
    if (kvt_PLL_ref_get(params, static_cast<uint32_t>(refInput), &ref) != KVT_OK) {
        kvt_TraceAlways("%s(): Unable to retrieve DPLL ref for refInput=%d", kvt_W(FN), kvt_W(refInput));
        return KVT_ERROR;
    }
    switch (refInput) {
    case 0: {
        const bool e1t1 = strcmp(intName, "ext") == 0;
        // E1/T1 is 8000 x 256 = 2048000 Hz; 1PPS is 8000 x 1 / 8000 = 1 Hz.
        if (!(e1t1 ? writeFreq(params, refInput, ref, 8000, 256, 1, 1) : writeFreq(params, refInput, ref, 8000, 1, 1, 8000)))
            return KVT_ERROR;
        // The status of the bandwidth set-up that follows is dropped, so the priority is set
        // whatever it returns.
        kvt_TraceAlways(e1t1 ? "%s():Configuring external E1/T1 ref input for hitless transition "
                             : "%s():Configuring external 1PPS ref input for hitless transition ",
                        kvt_W(FN));
        (void)kvNtwkClkCfgExtRefInput(params, e1t1 ? 0 : 1);
        break;
    }
    case 4:
    case 5:
        // 8000 x 3125 = 25000000 Hz, the same for both 1G PHY inputs.
        if (!writeFreq(params, refInput, ref, 8000, 3125, 1, 1))
            return KVT_ERROR;
        break;
    case 6:
        kvt_TraceAlways("%s(): 10G freq. configured during powerup: refInput=%d ...Continuing to set priority",
                        kvt_W(FN), kvt_W(refInput));
        // Applies when the input is being disabled, whether the 15 came from the caller or from
        // the map.
        if (prio == KVT_PLL_PRIO_NEVER && squelch10g.load() == 1) {
            phxq_configure_10g_velmor_synce_cntrl(KVT_ORV_10G_ALL_PORTS);
            kvt_TraceAlways("%s():ERROR SQUELCHING SCKOUT : refInput=%d for DPLL configuration priority=%d", kvt_W(FN),
                            kvt_W(refInput), kvt_W(prio));
        }
        break;
    default:
        kvt_TraceAlways("%s(): No FREQ update for: refInput=%d for DPLL configuration", kvt_W(FN), kvt_W(refInput));
        return KVT_ERROR;
    }
    for (const PrioStepS &step : PRIO_STEPS) {
        int32_t table[PRIO_SIZE / 4] = {};
        if (kvt_PLL_synce_priority_get(params, step.dpll, table, PRIO_SIZE) != KVT_OK) {
            kvt_TraceAlways(step.readFail, kvt_W(FN));
            return KVT_ERROR;
        }
        // Only this entry changes; the other inputs of this DPLL are written back as just read.
        // The switch has left only 0, 4, 5 or 6 as index.
        table[refInput] = prio;
        if (kvt_PLL_synce_priority_cfg(params, step.dpll, table, PRIO_SIZE) != KVT_OK) {
            kvt_TraceAlways(step.writeFail, kvt_W(FN));
            return KVT_ERROR;
        }
    }
    return KVT_OK;
}
