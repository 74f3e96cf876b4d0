/*
 * Holds the pointer to the published network-clock record and picks the interface that feeds a
 * given source slot. A slot stands for one DPLL reference input; the selection walks the record's
 * enabled entries, finds each one's interface-map entry by source type and keeps those wired to
 * that input. If several match, the priority in the record decides, not the one in the map. The
 * map must therefore be filled before a selection can succeed.
 */
#include "kvt_OrvNtwkClock.h"

#include <array>

#include "kvt_OrvText.h"
#include "kvt_Trace.h"

namespace {

// Only the pointer is atomic. The record stays the host's property, and its fields are read and
// written without a lock.
std::atomic<NtwkClockAppS *> ntwkClockApp{nullptr};

/* DPLL reference input of each source slot. */
constexpr std::array<int32_t, KVT_ORV_NTWK_CLOCK_SLOTS> SLOT_REF_INPUT = {5, 4, 6, 0};

/* The interface-map entry of an interface entry, by its source type. */
OrvIntfMapEntryS *mapEntryOf(const kvt_OrvNtwkClockIntfS &e)
{
    switch (e.srcType) {
    case KVT_ORV_SRC_ETHERNET: {
        /* The host's field may lack its terminator: compare a terminated copy. */
        char name[KVT_ORV_INTF_NAME_LEN] = {};
        const std::string_view v = kvt_OrvField(e.linuxIntfName);
        // A name filling all 80 bytes leaves no room for a terminator and is treated as not found.
        if (v.size() >= sizeof name)
            return nullptr;
        v.copy(name, v.size());
        return OrvIntfMapEntryGet(name);
    }
    case KVT_ORV_SRC_E1T1:
        // External inputs are found by fixed map names; the names in the record's own entry are
        // not consulted.
        return OrvIntfMapEntryGet("ext");
    case KVT_ORV_SRC_1PPS:
        return OrvIntfMapEntryGet("1pps-ext");
    default:
        return nullptr;
    }
}

} // namespace

int OrvTimeSyncNtwkClockAppSet(NtwkClockAppS *app)
{
    ntwkClockApp.store(app);
    return 0;
}

int OrvTimeSyncNtwkClockAppClear(void)
{
    ntwkClockApp.store(nullptr);
    return 0;
}

NtwkClockAppS *OrvTimeSyncNtwkClockAppGet(void)
{
    return ntwkClockApp.load();
}

kvt_StatusE OrvNtwkClockIntfNamesSet(kvt_OrvNtwkClockIntfS *entry, const char *usrName, const char *linuxName)
{
    if (entry == nullptr)
        return KVT_INVALID_POINTER;
    // Both names are checked before either is copied, so an error changes neither field. A NULL
    // name leaves its field as it is.
    if ((usrName != nullptr && !kvt_OrvTextFits(usrName, KVT_ORV_INTF_NAME_LEN)) ||
        (linuxName != nullptr && !kvt_OrvTextFits(linuxName, KVT_ORV_INTF_NAME_LEN)))
        return KVT_PARAMETER_INVALID;
    if (usrName != nullptr)
        kvt_OrvTextCopy(entry->usrIntfName, usrName);
    if (linuxName != nullptr)
        kvt_OrvTextCopy(entry->linuxIntfName, linuxName);
    return KVT_OK;
}

int32_t OrvNtwkClockSlotRefInput(uint32_t slot)
{
    return slot < SLOT_REF_INPUT.size() ? SLOT_REF_INPUT[slot] : -1;
}

int OrvGetNtwkClockIntfMapTblP(NtwkClockAppS *app, uint32_t slot, OrvIntfMapEntryS *out, uint32_t *flagOut)
{
    static constexpr const char *fn = "OrvGetNtwkClockIntfMapTblP";
    if (flagOut != nullptr)
        *flagOut = 0;
    if (app == nullptr || out == nullptr || slot >= KVT_ORV_NTWK_CLOCK_SLOTS) {
        kvt_TraceAlways("%s(): Invalid parameter \n", kvt_W(fn));
        return 1;
    }
    const int32_t wanted = SLOT_REF_INPUT[slot];
    const kvt_OrvNtwkClockIntfS *taken = nullptr;
    // Every entry is examined, not just the one at index slot, since the match depends on the
    // map's reference input. For slot 0 the wanted input is 5.
    for (kvt_OrvNtwkClockIntfS &e : app->intf) {
        if (e.enabled != 1)
            continue;
        const OrvIntfMapEntryS *m = mapEntryOf(e);
        if (m == nullptr) {
            kvt_TraceAlways("%s(): Cannot find src type for dpllRefInput=%d", kvt_W(fn), kvt_W(wanted));
            continue;
        }
        if (m->dpllRefInput != wanted)
            continue;
        if (taken != nullptr) {
            kvt_TraceAlways("%s(): Multiple clock instances IntfName=%s", kvt_W(fn), kvt_W(m->linuxIntfName));
            // The lower number wins, and on a tie the later entry does: after a 2, a 1 or another
            // 2 replaces it, while a 3 is skipped.
            if (out->priority < static_cast<uint8_t>(e.priority)) {
                kvt_TraceAlways("%s()-- Using currently selected intf:: prevIf=%s(%d) curIf=%s(%d) \n", kvt_W(fn),
                                kvt_W(out->linuxIntfName), kvt_W(out->priority), kvt_W(m->linuxIntfName),
                                kvt_W(static_cast<uint8_t>(e.priority)));
                continue;
            }
        }
        // This writes into the host's record, and the value remains even if a later entry replaces
        // this one.
        e.dpllRefInput = static_cast<uint8_t>(wanted);
        kvt_TraceAlways("%s(): Found a matching DPLL ref input for src type dpllRefInput=%d", kvt_W(fn),
                        kvt_W(wanted));
        *out = *m;
        // Overrides the map's priority with the record's; the comparison above relies on this when
        // the next match comes.
        out->priority = static_cast<uint8_t>(e.priority);
        taken = &e;
    }
    const int result = taken != nullptr ? 0 : 1;
    // The priority is read only after a match, because without one this call has not filled *out.
    kvt_TraceAlways("Leaving %s(): srcType=%d priority=%d status=%d", kvt_W(fn), kvt_W(slot),
                    kvt_W(taken != nullptr ? out->priority : 0), kvt_W(result));
    return result;
}
