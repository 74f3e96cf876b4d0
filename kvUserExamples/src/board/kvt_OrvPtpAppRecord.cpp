/*
 * Publishes the host's PTP application record through one atomic pointer and gives checked access
 * to its port entries, interface slots and stream texts. The functions that fill slots and texts
 * validate before they write, so a refused call leaves the record as it was.
 */
#include "kvt_OrvPtpAppRecord.h"

#include "kvt_OrvText.h"

std::atomic<OrvPtpAppS *> rtPtpAppP{nullptr};

void OrvPtpAppSet(OrvPtpAppS *app)
{
    rtPtpAppP.store(app);
}

OrvPtpAppPortS *OrvPtpAppPortEntryGet(OrvPtpAppS *app, uint32_t clockNum, uint32_t portNum)
{
    if (app == nullptr || clockNum < 1 || clockNum > KVT_ORV_PTP_APP_CLOCKS || portNum < 1 ||
        portNum > KVT_ORV_PTP_APP_PORTS_PER_CLOCK)
        return nullptr;
    // The stride is 4 although ports run to 16, so clocks share entries; clock 4 port 16 gives 12
    // + 15 = 27, the last index.
    const uint32_t k = (clockNum - 1) * 4 + (portNum - 1);
    return k < KVT_ORV_PTP_APP_PORT_ENTRIES ? &app->port[k] : nullptr;
}

kvt_StatusE OrvPtpAppIntfSet(OrvPtpAppS *app, uint32_t index, const char *name, const char *const *members,
                             uint32_t memberCount)
{
    if (app == nullptr || name == nullptr)
        return KVT_INVALID_POINTER;
    if (index >= KVT_ORV_PTP_APP_INTFS || memberCount > KVT_ORV_LAG_MEMBERS)
        return KVT_PARAMETER_INVALID;
    // Built aside and assigned whole at the end, so members of an earlier LAG do not survive in
    // the slot.
    OrvPtpAppIntfS e{};
    if (!kvt_OrvTextCopy(e.name, name))
        return KVT_PARAMETER_INVALID;
    if (members != nullptr) {
        e.isLag = 1;
        for (uint32_t m = 0; m < memberCount; ++m)
            if (members[m] != nullptr && !kvt_OrvTextCopy(e.lagMembers[m], members[m]))
                return KVT_PARAMETER_INVALID;
    }
    e.inUse = 1;
    app->intf[index] = e;
    return KVT_OK;
}

kvt_StatusE OrvPtpAppStreamCfgTextSet(OrvPtpAppPortS *entry, const char *remMC, const char *localIpv4,
                                      const char *linuxIntfName)
{
    if (entry == nullptr)
        return KVT_INVALID_POINTER;
    OrvPtpAppStreamCfgS &c = entry->streamCfg;
    // All texts are measured before the first copy; otherwise an overlong third text would leave
    // the first two already changed.
    for (const char *t : {remMC, localIpv4, linuxIntfName})
        if (t != nullptr && !kvt_OrvTextFits(t, KVT_ORV_PTP_APP_TEXT_LEN))
            return KVT_PARAMETER_INVALID;
    if (remMC != nullptr)
        kvt_OrvTextCopy(c.ptpAppRemMC, remMC);
    if (localIpv4 != nullptr)
        kvt_OrvTextCopy(c.localIpv4Addr, localIpv4);
    if (linuxIntfName != nullptr)
        kvt_OrvTextCopy(c.linuxIntfName, linuxIntfName);
    return KVT_OK;
}
