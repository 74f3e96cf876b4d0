/* The services reference selection calls, with their defaults. */
#include "kvt_ExampleRefSelectOps.h"

#include <cstring>
#include <mutex>

#include "kvt_ExamplePkrCfg.h"
#include "kvt_ExampleUtils.h"
#include "kvt_OrvIntfMap.h"
#include "kvt_OrvNtwkClockCfg.h"
#include "kvt_OrvPtpAppLookup.h"
#include "kvt_OrvTimeSyncEsmc.h"
#include "kvt_OsTask.h"
#include "kvt_OsTime.h"
#include "kvt_Pkr.h"
#include "kvt_PtpClockDs.h"
#include "kvt_PtpStreamSettings.h"
#include "kvt_PtpUmt.h"
#include "kvt_PtpG8275Bmca.h"

namespace {

// Gathers the calls that reference selection makes into other services behind one table of
// function pointers. Small adapters convert argument and result types where a service does not
// match its table entry; the services that do match are entered directly. Callers fetch the live
// table with exampleRefSelectOps and call through it, while exampleRefSelectOpsSet rebuilds it
// from a given table with the defaults filling the gaps. The two telecom comparisons at the end
// translate reference selection's own records into the PTP engine's records and hand them to the
// engine's comparison.
uint32_t tickDefault(void)
{
    return osTickGet();
}
void delayDefault(uint32_t ms)
{
    (void)osTaskDelay(static_cast<int>(ms));
}

/* ---- clock-recovery engine ---- */
kvt_StatusE engineCguState(void *device, exampleRefSelectCguStateS *state)
{
    // The engine reports more flags than reference selection needs, so they land in a local and
    // two words are passed on.
    kvt_PkrCGUStatusFlagsS flags{};
    const kvt_StatusE status = kvt_PkrGetCGUStatusFlags(device, &flags);
    // On failure the caller's structure stays as it was, so a caller that zeroed it still reads
    // zeros and must go by the status.
    if (status == KVT_OK) {
        state->swMh = flags.swMH;
        state->lockState = flags.state;
    }
    return status;
}
kvt_StatusE engineHoldover(void *device, uint32_t on)
{
    // Any non-zero value counts as on, not just 1.
    return kvt_PkrSetHoldover(device, on != 0 ? KVT_TRUE : KVT_FALSE);
}
kvt_StatusE engineServerFlags(void *device, uint16_t serverId)
{
    // The flags themselves are dropped; callers learn only from the status whether the engine
    // could report on this server.
    kvt_PkrServerStatusFlagsS flags{};
    return kvt_PkrGetServerStatusFlags(device, serverId, &flags);
}
/* The application's clock-recovery configuration: the id in force (-1
 * when none was chosen) and the switch of a server to another one. */
uint32_t configIdInForce(void)
{
    // The table entry is unsigned, so an id of -1 leaves here as 0xFFFFFFFF; test for that value,
    // not for a negative one.
    return static_cast<uint32_t>(kvt_PkrGetConfigId());
}
kvt_StatusE modeSwitch(void *device, uint16_t serverId, uint32_t configId)
{
    // Undoes the unsigned conversion of configIdInForce, so 0xFFFFFFFF reaches the mode switch as
    // -1 again.
    return examplePkrModeSwitching(static_cast<kvt_ParamsS *>(device), serverId, static_cast<int32_t>(configId));
}

/* ---- PTP engine ---- */
kvt_StatusE parentDsDefault(uint32_t clockHandle)
{
    // Both source arguments are NULL, which is what sets this call apart from externalParentDs,
    // where the caller supplies the data set.
    return kvt_PtpClockParentDsSourceSet(clockHandle, nullptr, nullptr);
}
kvt_StatusE externalParentDs(uint32_t clockHandle, const kvt_PtpBmcCompareDataS *data)
{
    return kvt_PtpClockExternalParentDsSet(clockHandle, data);
}

/* ---- board: the lookups over the application's clocks, ports and streams ---- */
uint32_t ordinaryMaster(uint32_t clockIndex)
{
    // Only a result of exactly 1 means yes; any other value the lookup returns, negative ones
    // included, becomes 0.
    return OrvCheckClockTypeForOrdinaryMaster(static_cast<int>(clockIndex)) == 1 ? 1u : 0u;
}
uint32_t masterMode(uint32_t clockIndex)
{
    return OrvCheckClockTypeForMasterMode(static_cast<int>(clockIndex)) == 1 ? 1u : 0u;
}
void printStreamAddr(void)
{
    (void)OrvPrintStreamAddr();
}
const char *linuxName(int32_t ifaceId)
{
    return OrvIntfMapLinuxNameGet(ifaceId);
}
int reinitialize(void)
{
    return OrvTimeSyncNtwkClockReinitialize();
}
int masterReference(const char *name, uint8_t priority)
{
    return OrvTimeSyncNtwkClockSetMasterReference(name, priority);
}

// The entries are positional and must follow the member order of exampleRefSelectOpsS. Some
// members share a signature, for example pkrRefModeGet and pkrLockStatusGet, or
// ordinaryMasterCheck and masterModeCheck, so swapping them would compile and call the wrong
// service.
constexpr exampleRefSelectOpsS kDefaults = {
    tickDefault,
    delayDefault,
    kvt_PkrGetDeviceCurrActiveRef,
    kvt_PkrGetDeviceRefMode,
    kvt_PkrGetDeviceLockStatus,
    kvt_PkrSetActiveRef,
    engineCguState,
    engineHoldover,
    kvt_PkrIsServerClkStreamValid,
    engineServerFlags,
    configIdInForce,
    modeSwitch,
    exampleRefSelectG8265p1CompareDefault,
    exampleRefSelectG8275CompareDefault,
    kvt_PtpStreamIngressClockClassSet,
    parentDsDefault,
    externalParentDs,
    ordinaryMaster,
    masterMode,
    OrvGetPkrServerIdFromIfName,
    linuxName,
    reinitialize,
    masterReference,
    OrvTimeSyncEsmcChangeTxQlVal,
    printStreamAddr,
};

// Starts as a full copy of the defaults, so the table can be used before exampleRefSelectOpsSet is
// ever called.
exampleRefSelectOpsS gOps = kDefaults;
// Keeps two binders from mixing their entries. Readers do not take it, because they hold a plain
// pointer to gOps.
std::mutex gOpsLock;

// Fills one slot. A NULL entry puts the default back rather than keeping the earlier binding, so a
// slot is never left NULL and an older override does not survive a new table that omits it.
template <typename F>
void bind(F &slot, F given, F fallback)
{
    slot = given != nullptr ? given : fallback;
}

} /* namespace */

// Hands out the address of the live table, not a snapshot, so a pointer kept by a caller also sees
// later bindings.
const exampleRefSelectOpsS *exampleRefSelectOps(void)
{
    return &gOps;
}

// Gives a caller a complete table in which to replace single entries before passing it to
// exampleRefSelectOpsSet. NULL is ignored.
void exampleRefSelectOpsDefaultGet(exampleRefSelectOpsS *pOps)
{
    if (pOps != nullptr) {
        *pOps = kDefaults;
    }
}

void exampleRefSelectOpsSet(const exampleRefSelectOpsS *pOps)
{
    std::lock_guard<std::mutex> guard(gOpsLock);
    // A NULL table becomes one with every entry NULL, so the binds below need no special case and
    // restore all defaults.
    const exampleRefSelectOpsS given = pOps != nullptr ? *pOps : exampleRefSelectOpsS{};
    // A member added to exampleRefSelectOpsS needs a line in this list as well as in kDefaults;
    // without it the default stays in force and a bound replacement is silently ignored.
    bind(gOps.tickGet, given.tickGet, kDefaults.tickGet);
    bind(gOps.delayMs, given.delayMs, kDefaults.delayMs);
    bind(gOps.pkrCurrActiveRefGet, given.pkrCurrActiveRefGet, kDefaults.pkrCurrActiveRefGet);
    bind(gOps.pkrRefModeGet, given.pkrRefModeGet, kDefaults.pkrRefModeGet);
    bind(gOps.pkrLockStatusGet, given.pkrLockStatusGet, kDefaults.pkrLockStatusGet);
    bind(gOps.pkrActiveRefSet, given.pkrActiveRefSet, kDefaults.pkrActiveRefSet);
    bind(gOps.pkrCguStateGet, given.pkrCguStateGet, kDefaults.pkrCguStateGet);
    bind(gOps.pkrHoldoverSet, given.pkrHoldoverSet, kDefaults.pkrHoldoverSet);
    bind(gOps.pkrServerClkStreamValid, given.pkrServerClkStreamValid, kDefaults.pkrServerClkStreamValid);
    bind(gOps.pkrServerStatusFlagsGet, given.pkrServerStatusFlagsGet, kDefaults.pkrServerStatusFlagsGet);
    bind(gOps.pkrConfigIdGet, given.pkrConfigIdGet, kDefaults.pkrConfigIdGet);
    bind(gOps.pkrModeSwitch, given.pkrModeSwitch, kDefaults.pkrModeSwitch);
    bind(gOps.g8265p1Compare, given.g8265p1Compare, kDefaults.g8265p1Compare);
    bind(gOps.g8275Compare, given.g8275Compare, kDefaults.g8275Compare);
    bind(gOps.streamIngressClockClassSet, given.streamIngressClockClassSet, kDefaults.streamIngressClockClassSet);
    bind(gOps.clockParentDsDefault, given.clockParentDsDefault, kDefaults.clockParentDsDefault);
    bind(gOps.clockExternalParentDsSet, given.clockExternalParentDsSet, kDefaults.clockExternalParentDsSet);
    bind(gOps.ordinaryMasterCheck, given.ordinaryMasterCheck, kDefaults.ordinaryMasterCheck);
    bind(gOps.masterModeCheck, given.masterModeCheck, kDefaults.masterModeCheck);
    bind(gOps.pkrServerIdFromIfName, given.pkrServerIdFromIfName, kDefaults.pkrServerIdFromIfName);
    bind(gOps.linuxNameGet, given.linuxNameGet, kDefaults.linuxNameGet);
    bind(gOps.ntwkClockReinitialize, given.ntwkClockReinitialize, kDefaults.ntwkClockReinitialize);
    bind(gOps.ntwkClockSetMasterReference, given.ntwkClockSetMasterReference, kDefaults.ntwkClockSetMasterReference);
    bind(gOps.esmcTxQlSet, given.esmcTxQlSet, kDefaults.esmcTxQlSet);
    bind(gOps.printStreamAddr, given.printStreamAddr, kDefaults.printStreamAddr);
}

int32_t exampleRefSelectG8265p1CompareDefault(const exampleRefSelectG8265p1DataS *a,
                                              const exampleRefSelectG8265p1DataS *b, uint32_t usePriority)
{
    /* The engine's unicast-master rule (PTSF, class of another grandmaster,
     * local priority when asked, steps removed). */
    auto toUmt = [](const exampleRefSelectG8265p1DataS *r) {
        // Zeroed first, so members of the engine's record that have no counterpart here hold a
        // defined value.
        kvt_PtpG8265p1BmcaDataS d{};
        d.ptsfMain = r->ptsfMain != 0 ? KVT_TRUE : KVT_FALSE;
        std::memcpy(d.grandmasterIdentity, r->grandmasterIdentity, sizeof(d.grandmasterIdentity));
        d.clockClass = r->clockClass;
        d.localPriority = r->localPriority;
        d.stepsRemoved = r->stepsRemoved;
        return d;
    };
    // The zeroed record only fills the variable when the input is NULL. The comparison below then
    // receives NULL itself, so a missing record is not mistaken for one whose fields are all zero.
    const kvt_PtpG8265p1BmcaDataS da = a != nullptr ? toUmt(a) : kvt_PtpG8265p1BmcaDataS{};
    const kvt_PtpG8265p1BmcaDataS db = b != nullptr ? toUmt(b) : kvt_PtpG8265p1BmcaDataS{};
    // Carries usePriority to the engine's rule, which decides whether localPriority takes part.
    kvt_PtpUmtCmpCtlS ctl{usePriority, nullptr};
    return kvt_PtpUmtEntryCompare(a != nullptr ? &da : nullptr, b != nullptr ? &db : nullptr, &ctl);
}

int32_t exampleRefSelectG8275CompareDefault(const exampleRefSelectG8275DataS *a, const exampleRefSelectG8275DataS *b)
{
    /* The G.8275 alternate best-master comparison of the telecom profiles. */
    auto toG8275 = [](const exampleRefSelectG8275DataS *r) {
        // Zeroed for the same reason as in the G.8265.1 conversion. The flat clock class, accuracy
        // and variance move into the nested grandmasterClockQuality.
        kvt_PtpG8275BmcaDataS d{};
        d.masterOnly = r->masterOnly;
        d.localPriority = r->localPriority;
        d.receiverPortIdentity = r->receiverPortIdentity;
        d.grandmasterClockQuality.clockClass = r->clockClass;
        d.grandmasterClockQuality.clockAccuracy = r->clockAccuracy;
        d.grandmasterClockQuality.offsetScaledLogVariance = r->offsetScaledLogVariance;
        d.grandmasterPriority2 = r->grandmasterPriority2;
        std::memcpy(d.grandmasterIdentity, r->grandmasterIdentity, sizeof(d.grandmasterIdentity));
        d.stepsRemoved = r->stepsRemoved;
        d.senderPortIdentity = r->senderPortIdentity;
        return d;
    };
    const kvt_PtpG8275BmcaDataS da = a != nullptr ? toG8275(a) : kvt_PtpG8275BmcaDataS{};
    const kvt_PtpG8275BmcaDataS db = b != nullptr ? toG8275(b) : kvt_PtpG8275BmcaDataS{};
    // The comparison also reports why it decided as it did; reference selection needs only the
    // sign of the result, so the reason is dropped.
    kvt_PtpBmcReasonS reason{};
    return kvt_PtpBmcaG8275ProfileComparison(a != nullptr ? &da : nullptr, b != nullptr ? &db : nullptr, &reason);
}
