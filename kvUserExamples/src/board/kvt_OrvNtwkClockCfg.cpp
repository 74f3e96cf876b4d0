/*
 * Carries the host's network-clock sources over to the timing device, either all of them from the
 * host's record or one named interface as master reference. The full pass first collects the
 * interface-map entry of each slot, then selects the SyncE ports, then sets the DPLL reference
 * inputs with their priorities; the single-interface path keeps that order of selection before
 * priority. Both need kvt_Params0 to be set, and the full pass also needs the record handed over
 * through OrvTimeSyncNtwkClockAppSet.
 */
#include "kvt_OrvNtwkClockCfg.h"

#include <cstdio>

#include "kvt_OrvDpllDevice.h"
#include "kvt_OrvDpllRefBind.h"
#include "kvt_OrvNtwkClock.h"
#include "kvt_OrvSynceSelect.h"
#include "kvt_Trace.h"

namespace {

/* The PHY sources in configuration order, with their warning texts. */
struct PhySourceS {
    uint32_t slot;
    // Used directly as a trace format, so each text must hold exactly one %s, for the function
    // name.
    const char *warning;
};
constexpr PhySourceS PHY_SOURCES[] = {
    {KVT_ORV_SLOT_FIRST_1G, "%s(): WARNING:: First1G Phy ref input not configured\n"},
    {KVT_ORV_SLOT_SECOND_1G, "%s(): WARNING:: Second 1G Phy ref input not configured\n"},
    {KVT_ORV_SLOT_10G, "%s(): WARNING:: 10G Phy ref input not configured\n"},
};

/* Priority handed on for a source: its own + 1 below 15, else 15. */
int8_t priorityOf(const OrvIntfMapEntryS &e)
{
    // Shifts 0..14 up to 1..15: 0 becomes 1, while 14 and 15 both end at 15.
    return static_cast<int8_t>(e.priority < 15 ? e.priority + 1 : 15);
}

} // namespace

int OrvTimeSyncNtwkClockReinitialize(void)
{
    static constexpr const char *fn = "OrvTimeSyncNtwkClockReinitialize";
    kvt_ParamsS *params = kvt_Params0;
    if (params == nullptr) {
        printf("Error PTP not configured, please start PTP app\n");
        return 1;
    }
    NtwkClockAppS *app = OrvTimeSyncNtwkClockAppGet();
    if (app == nullptr) {
        kvt_TraceAlways("%s(): NtwkClockAppS structure is NULL\n", kvt_W(fn));
        return 1;
    }
    OrvIntfMapEntryS entry[KVT_ORV_NTWK_CLOCK_SLOTS] = {};
    bool present[KVT_ORV_NTWK_CLOCK_SLOTS] = {};
    for (uint32_t slot = 0; slot < KVT_ORV_NTWK_CLOCK_SLOTS; ++slot) {
        uint32_t flag = 0;
        // For a found slot this call also writes the reference input into the host's record, so
        // app is changed as well as read.
        present[slot] = OrvGetNtwkClockIntfMapTblP(app, slot, &entry[slot], &flag) == 0;
    }
    const char *names[3];
    // Slots 0, 1 and 2 double as the argument order of the port selection. The names point into
    // entry, which has to outlive their use.
    for (uint32_t i = 0; i < 3; ++i)
        names[i] = present[i] ? entry[i].linuxIntfName : KVT_ORV_SYNCE_NONE;
    kvt_TraceAlways("Configuring synce synchronization source, First-1G-phy=%s Second-1G-phy=%s 10G-phy=%s\n",
                    kvt_W(names[0]), kvt_W(names[1]), kvt_W(names[2]));
    if (kvt_select_synce_eth_ports(names[0], names[1], names[2]) == KVT_ERROR)
        kvt_TraceAlways("ERROR.. configuring synce synchronisation source\n");
    int result = 0;
    for (const PhySourceS &src : PHY_SOURCES) {
        if (!present[src.slot])
            continue;
        result = static_cast<int>(kvt_ConfigureDpllRefInput(params, entry[src.slot].linuxIntfName,
                                                            priorityOf(entry[src.slot])));
        if (result != 0)
            kvt_TraceAlways(src.warning, kvt_W(fn));
    }
    if (present[KVT_ORV_SLOT_BITS]) {
        const OrvIntfMapEntryS &bits = entry[KVT_ORV_SLOT_BITS];
        kvt_TraceAlways("%s(): Initializing Ext clock interface =%s\n", kvt_W(fn), kvt_W(bits.linuxIntfName));
        result = static_cast<int>(kvt_ConfigureDpllRefInput(params, bits.linuxIntfName, priorityOf(bits)));
        if (result != 0)
            kvt_TraceAlways("%s(): WARNING:: Bits clock ref input not configured\n", kvt_W(fn));
    }
    return result;
}

int OrvTimeSyncNtwkClockSetMasterReference(const char *ifName, uint8_t priority)
{
    static constexpr const char *fn = "OrvTimeSyncNtwkClockSetMasterReference";
    kvt_ParamsS *params = kvt_Params0;
    if (ifName == nullptr || params == nullptr) {
        kvt_TraceAlways("%s(): kvt_Params0 or ifNameP is NULL ", kvt_W(fn));
        return 1;
    }
    kvt_TraceAlways("%s(): Entry intfNamp=%s priority=%d", kvt_W(fn), kvt_W(ifName), kvt_W(priority));
    // The clamp must come before the cast to int8_t below, where 200, for example, would turn into
    // -56.
    if (priority > 15) {
        kvt_TraceAlways("%s(): Using NEVER priority for DPLL", kvt_W(fn));
        priority = 15;
    }
    const OrvIntfMapEntryS *e = OrvIntfMapEntryGet(ifName);
    if (e == nullptr) {
        kvt_TraceAlways("%s(): Cannot find map table entry for %s", kvt_W(fn), kvt_W(ifName));
        return 1;
    }
    kvt_TraceAlways("%s(): Setting DPLL ref Input intfNamp=%s priority=%d refInpu=%d", kvt_W(fn), kvt_W(ifName),
                    kvt_W(priority), kvt_W(e->dpllRefInput));
    const char *k = KVT_ORV_SYNCE_KEEP;
    kvt_StatusE s = KVT_OK;
    // The input number gives the PHY position: 5 first 1G, 4 second 1G, 6 10G. The other two
    // positions get the keep marker. Another input, such as 0 for BITS, needs no SyncE selection
    // and goes on with s still KVT_OK.
    switch (e->dpllRefInput) {
    case 5:
        s = kvt_select_synce_eth_ports(ifName, k, k);
        break;
    case 4:
        s = kvt_select_synce_eth_ports(k, ifName, k);
        break;
    case 6:
        s = kvt_select_synce_eth_ports(k, k, ifName);
        break;
    default:
        break;
    }
    if (s != KVT_OK) {
        kvt_TraceAlways("%s(): Cannot configure PLL entry for %s", kvt_W(fn), kvt_W(ifName));
        return 1;
    }
    // The priority is passed on as clamped, without the + 1 that priorityOf adds in the full pass.
    if (kvt_ConfigureDpllRefInput(params, ifName, static_cast<int8_t>(priority)) != KVT_OK) {
        kvt_TraceAlways("%s(): Cannot configure PLL priority for %s", kvt_W(fn), kvt_W(ifName));
        return 1;
    }
    return 0;
}
