/*
 * Sets up the interface map, the PTP application record and the network-clock record from a short
 * list of Linux interface names. A running index packs the map in the order Ethernet, LAG,
 * external inputs, while a separate counter numbers the PTP ports. The first error ends the fill
 * at once; the two records are published only after everything has succeeded. The network-clock
 * record is published as a pointer to the caller's memory, so it must live until
 * kvt_OrvHostFixtureClear has run.
 */
#include "kvt_OrvHostFixture.h"

#include <cstdio>

#include "kvt_OrvIntfMap.h"

namespace {

constexpr int32_t LAG_BLL_ID = 50;
constexpr int32_t EXT_BLL_ID = 100;
constexpr int32_t PPS_BLL_ID = 101;
constexpr uint8_t EXTERNAL_PRIORITY = 14;

// Appends one entry and advances next only on success, so the map stays packed and lookups, which
// stop at the first empty name, reach every entry.
kvt_StatusE mapAdd(uint32_t &next, const char *usr, const char *linuxName, int32_t bllId, int32_t refInput,
                   uint8_t priority)
{
    const kvt_StatusE s = OrvIntfMapEntrySet(next, usr, linuxName, bllId, 0, refInput, priority);
    if (s != KVT_OK)
        return s;
    // Must follow the set call, which writes the entry whole with linkStatus 0.
    OrvIntfMapTbl[next++].linkStatus = 1;
    return KVT_OK;
}

} // namespace

kvt_StatusE kvt_OrvHostFixtureFill(const kvt_OrvHostFixtureS *cfg, OrvPtpAppS *app, NtwkClockAppS *ntwk)
{
    if (cfg == nullptr || app == nullptr || ntwk == nullptr)
        return KVT_INVALID_POINTER;
    OrvIntfMapClear();
    *app = OrvPtpAppS{};
    *ntwk = NtwkClockAppS{};

    app->runState = KVT_ORV_PTP_APP_RUNNING;
    OrvPtpAppClockS &clk = app->clock[0];
    clk.inUse = 1;
    // In IEEE 1588, 248 is the default clock class and 0xFE the code for unknown accuracy.
    clk.clockClass = 248;
    clk.clockAccuracy = 0xFE;
    clk.offsetScaledLogVariance = 0xFFFF;
    clk.priority1 = 128;
    clk.priority2 = 128;

    uint32_t next = 0;
    uint32_t ports = 0;
    for (uint32_t i = 0; i < KVT_ORV_FIXTURE_INTFS && cfg->intfs[i] != nullptr; ++i) {
        char usr[16];
        snprintf(usr, sizeof usr, "port-%u", i + 1);
        // Interfaces 0 to 2 get inputs 5, 4 and 6 from the slot table. The fourth gets 7, which no
        // slot uses, and also has no network-clock entry below.
        const int32_t refInput = i < 3 ? OrvNtwkClockSlotRefInput(i) : 7;
        kvt_StatusE s = mapAdd(next, usr, cfg->intfs[i], static_cast<int32_t>(i + 1), refInput,
                               static_cast<uint8_t>(i + 1));
        if (s == KVT_OK)
            s = OrvPtpAppIntfSet(app, i, cfg->intfs[i], nullptr, 0);
        OrvPtpAppPortS *p = OrvPtpAppPortEntryGet(app, 1, ++ports);
        if (s == KVT_OK)
            s = OrvPtpAppStreamCfgTextSet(p, nullptr, nullptr, cfg->intfs[i]);
        if (s != KVT_OK)
            return s;
        p->streamCfg.configured = 1;
        p->streamCfg.localPriority = 128;
        p->streamCfg.transport = KVT_ORV_TRANSPORT_UDP_IPV4;
        if (i < 3) {
            kvt_OrvNtwkClockIntfS &n = ntwk->intf[i];
            if ((s = OrvNtwkClockIntfNamesSet(&n, usr, cfg->intfs[i])) != KVT_OK)
                return s;
            n.enabled = 1;
            n.srcType = KVT_ORV_SRC_ETHERNET;
            n.priority = i + 1;
            n.esmcDirection = 1;
        }
    }
    if (cfg->lagName != nullptr) {
        // Reference input -1 equals no slot's input, so the LAG is never chosen as a clock source.
        kvt_StatusE s = mapAdd(next, "lag-1", cfg->lagName, LAG_BLL_ID, -1, EXTERNAL_PRIORITY);
        if (s == KVT_OK)
            s = OrvPtpAppIntfSet(app, KVT_ORV_FIXTURE_INTFS, cfg->lagName, cfg->lagMembers, KVT_ORV_LAG_MEMBERS);
        // The port number follows the Ethernet ports, while the interface record index is fixed at
        // 4: with two interfaces the LAG is port 3 but record 4.
        OrvPtpAppPortS *p = OrvPtpAppPortEntryGet(app, 1, ++ports);
        if (s == KVT_OK)
            s = OrvPtpAppStreamCfgTextSet(p, nullptr, nullptr, cfg->lagName);
        if (s != KVT_OK)
            return s;
        p->streamCfg.configured = 1;
        p->streamCfg.localPriority = 128;
    }
    kvt_StatusE s = mapAdd(next, "bits", "ext", EXT_BLL_ID, 0, EXTERNAL_PRIORITY);
    if (s == KVT_OK)
        s = mapAdd(next, "1pps", "1pps-ext", PPS_BLL_ID, 0, EXTERNAL_PRIORITY);
    kvt_OrvNtwkClockIntfS &bits = ntwk->intf[KVT_ORV_SLOT_BITS];
    if (s == KVT_OK)
        s = OrvNtwkClockIntfNamesSet(&bits, "bits", "ext");
    if (s != KVT_OK)
        return s;
    bits.enabled = 1;
    bits.srcType = KVT_ORV_SRC_E1T1;
    bits.priority = EXTERNAL_PRIORITY;

    OrvTimeSyncNtwkClockAppSet(ntwk);
    OrvPtpAppSet(app);
    return KVT_OK;
}

void kvt_OrvHostFixtureClear(void)
{
    // The records are withdrawn before the map is emptied, the reverse of the fill's order. The
    // caller's records themselves are not changed.
    OrvPtpAppSet(nullptr);
    OrvTimeSyncNtwkClockAppClear();
    OrvIntfMapClear();
}
