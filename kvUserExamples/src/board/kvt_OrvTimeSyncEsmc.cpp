/*
 * Joins the ESMC engine, the network clock's interface table and reference selection. Start hands
 * the engine two notify callbacks and enables ESMC on the qualifying interfaces; quality changes
 * the engine reports then go to reference selection as update records. Separately, a thread takes
 * the quality level selected there about once a second, writes it into a PDU template and sends a
 * copy with the board's own source MAC. Both call tables can be replaced at run time, so they are
 * copied under glueLock and called after it is released. The enabled flag must be 1 for start and
 * stop to act.
 */
#include "kvt_OrvTimeSyncEsmc.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kvt_OrvIntfMap.h"
#include "kvt_OrvRemoteCall.h"
#include "kvt_OrvText.h"
#include "kvt_OsNetIf.h"
#include "kvt_Trace.h"

namespace {

// Filled by position, so the entries must keep the member order of kvt_OrvEsmcLibS; a swap between
// two members of the same function type would still compile.
constexpr kvt_OrvEsmcLibS ENGINE = {OrvTimeSyncEsmcInit,    OrvTimeSyncEsmcTaskInit,
                                    OrvTimeSyncEsmcAddPort, OrvTimeSyncEsmcEnable,
                                    OrvTimeSyncEsmcDisable, OrvTimeSyncEsmcUpdateTxQualityLevel,
                                    OrvTimeSyncEsmcStatGet, OrvTimeSyncEsmcStatClear};

/* The calls, the reference-selection table and the PDU template share one lock. */
std::mutex glueLock;
// No member is ever NULL, since OrvTimeSyncEsmcLibSet refuses an incomplete table; callers
// therefore use the pointers unchecked.
kvt_OrvEsmcLibS lib = ENGINE;
/* Reference selection's calls as it registered them, and the ones in use
 * (a test's stand-in, else the registered ones). */
kvt_OrvEsmcRefSelectFnS refSelectRegistered{};
// Unlike lib, members may be NULL, before registration or after a NULL one, so each use checks its
// pointer first.
kvt_OrvEsmcRefSelectFnS refSelect{};
OrvEsmcPduS pduTemplate = OrvEsmcPduTemplate();

// Kept as it was set, but only the exact value 1 counts as enabled; a 2 is refused like a 0.
std::atomic<uint32_t> esmcEnabled{0};

/* The PDU thread. */
std::mutex pduLock;
// Signalled by the stop to cut the one-second pause short; it waits with pduLock on pduStopAsked.
std::condition_variable pduWake;
pthread_t pduThread;
// True from a successful create until the join has finished, so it tells whether pduThread is a
// handle that still has to be joined.
bool pduRunning = false;
bool pduStopAsked = false;

// Returns a copy so that the lock is free before the engine is called. The notify functions take
// glueLock too, so an engine that called one of them from inside such a call would deadlock if the
// lock were still held.
kvt_OrvEsmcLibS libGet()
{
    std::lock_guard<std::mutex> g(glueLock);
    return lib;
}

kvt_OrvEsmcRefSelectFnS refSelectGet()
{
    std::lock_guard<std::mutex> g(glueLock);
    return refSelect;
}

// Without a registered update call the answer is KVT_NOT_INITIALISED, which both notify functions
// trace as an error.
kvt_StatusE ntwkClockUpdate(int32_t ifaceId, const exampleRefSelectNtwkClockUpdateS &u)
{
    const kvt_OrvEsmcRefSelectFnS rs = refSelectGet();
    return rs.ntwkClockUpdate != nullptr ? rs.ntwkClockUpdate(ifaceId, &u) : KVT_NOT_INITIALISED;
}

void trace2(const char *format, kvt_WordT a1 = 0, kvt_WordT a2 = 0, kvt_WordT a3 = 0, kvt_WordT a4 = 0)
{
    kvt_TraceLog(KVT_TRACE_MOD_ESMC, 2, format, a1, a2, a3, a4);
}

/* Start and stop act only on a record and with ESMC enabled. */
bool refused(const char *fn, const NtwkClockAppS *app)
{
    if (app == nullptr) {
        kvt_TraceAlways("%s(): Ntwk Clock pointer is NULL!!", kvt_W(fn));
        return true;
    }
    if (esmcEnabled.load() != 1) {
        kvt_TraceAlways("%s(): Esmc is not enabled!!", kvt_W(fn));
        return true;
    }
    return false;
}

/* An enabled Ethernet entry that runs ESMC. */
bool esmcEntry(const kvt_OrvNtwkClockIntfS &e)
{
    return e.enabled == 1 && e.srcType != KVT_ORV_SRC_E1T1 && e.srcType != KVT_ORV_SRC_1PPS && e.esmcDirection != 0;
}

/* The entry's Linux name as a terminated text, read only within its field
 * (a field without terminator gives an empty name, which no interface has). */
void linuxNameOf(const kvt_OrvNtwkClockIntfS &e, char (&name)[KVT_ORV_INTF_NAME_LEN])
{
    const std::string_view n = kvt_OrvField(e.linuxIntfName);
    // A name that would leave no room for the terminator is dropped, not cut, because a shortened
    // name could match a different interface.
    const size_t len = n.size() < sizeof name ? n.size() : 0;
    memcpy(name, n.data(), len);
    name[len] = '\0';
}

/* The source MAC of the board's PDU: the first enabled Ethernet interface
 * of the network clock that runs ESMC. */
bool pduSourceMac(uint8_t mac[6])
{
    NtwkClockAppS *app = OrvTimeSyncNtwkClockAppGet();
    if (app == nullptr)
        return false;
    for (const auto &e : app->intf) {
        if (!esmcEntry(e))
            continue;
        char name[KVT_ORV_INTF_NAME_LEN];
        linuxNameOf(e, name);
        // Only the first matching entry is tried: when its MAC can't be read the result is false,
        // even if a later entry would do. The caller must not use mac after false.
        return osGetMacAddr(name, mac) == 0;
    }
    return false;
}

void *pduTask(void *)
{
    kvt_TraceLog(KVT_TRACE_MOD_ESMC, 3, "SYNCE ESMC PDU start!\n");
    std::unique_lock<std::mutex> lk(pduLock);
    while (!pduStopAsked) {
        // The turn runs without pduLock, so a stop or a running query need not wait for a send to
        // finish.
        lk.unlock();
        (void)ovSynceEsmcPduTurn();
        lk.lock();
        // The predicate is tested before sleeping, so a stop asked during the turn ends the loop
        // at once although its notify found nobody waiting. The pause starts after the turn, which
        // makes the period one second plus the length of the turn.
        pduWake.wait_for(lk, std::chrono::seconds(1), [] { return pduStopAsked; });
    }
    return nullptr;
}

} // namespace

void OrvTimeSyncEsmcRefSelectRegister(const kvt_OrvEsmcRefSelectFnS *fns)
{
    std::lock_guard<std::mutex> g(glueLock);
    refSelectRegistered = fns != nullptr ? *fns : kvt_OrvEsmcRefSelectFnS{};
    refSelect = refSelectRegistered;
}

void OrvTimeSyncEsmcRefSelectSet(const kvt_OrvEsmcRefSelectFnS *fns)
{
    std::lock_guard<std::mutex> g(glueLock);
    refSelect = fns != nullptr ? *fns : refSelectRegistered;
}

kvt_StatusE OrvTimeSyncEsmcLibSet(const kvt_OrvEsmcLibS *l)
{
    // A table with any member missing is refused whole and the one in use stays. NULL for the
    // table itself brings ENGINE back.
    if (l != nullptr && (l->init == nullptr || l->taskInit == nullptr || l->addPort == nullptr ||
                         l->enable == nullptr || l->disable == nullptr || l->updateTxQl == nullptr ||
                         l->statGet == nullptr || l->statClear == nullptr))
        return KVT_INVALID_POINTER;
    std::lock_guard<std::mutex> g(glueLock);
    lib = l != nullptr ? *l : ENGINE;
    return KVT_OK;
}

void OrvTimeSyncEsmcEnabledSet(uint32_t enabled)
{
    esmcEnabled.store(enabled);
}

uint32_t OrvTimeSyncEsmcEnabledGet(void)
{
    return esmcEnabled.load();
}

int OrvTimeSyncEsmcTaskStart(void)
{
    static const char *fn = "OrvTimeSyncEsmcTaskStart";
    trace2("%s(): Entering...", kvt_W(fn));
    (void)libGet().taskInit();
    ovSynceEsmcPduTaskStart();
    trace2("%s(): Exiting...", kvt_W(fn));
    return 0;
}

void ovSynceEsmcPduTaskStart(void)
{
    trace2("SYNCE ESMC PDU thread started ...!\n");
    std::lock_guard<std::mutex> g(pduLock);
    // A second start leaves the running thread alone; creating another would overwrite the handle
    // that the stop needs for its join.
    if (pduRunning)
        return;
    // The previous stop left this true, so without the reset a restarted thread would leave its
    // loop before the first turn. The new thread can't read it early, as it first waits for the
    // pduLock held here.
    pduStopAsked = false;
    if (pthread_create(&pduThread, nullptr, pduTask, nullptr) != 0) {
        kvt_TraceAlways("%s(): ERROR Can not create synce ESMC PDU thread.", kvt_W("ovSynceEsmcPduTaskStart"));
        return;
    }
    pduRunning = true;
}

void ovSynceEsmcPduTaskStop(void)
{
    {
        std::lock_guard<std::mutex> g(pduLock);
        if (!pduRunning)
            return;
        pduStopAsked = true;
    }
    // The join must run without pduLock: the thread needs that lock to wake from its wait and see
    // the flag. The stop therefore lasts until a turn in progress has ended, and a start made
    // meanwhile still finds pduRunning true and does nothing.
    pduWake.notify_all();
    pthread_join(pduThread, nullptr);
    std::lock_guard<std::mutex> g(pduLock);
    pduRunning = false;
}

uint32_t ovSynceEsmcPduTaskRunning(void)
{
    std::lock_guard<std::mutex> g(pduLock);
    return pduRunning ? 1 : 0;
}

// One pass of the PDU thread. The checks run in order and the first that fails decides the result,
// so a packet goes out only when the level is known, in range and has an SSM code, and a source
// MAC was found.
kvt_OrvEsmcPduTurnE ovSynceEsmcPduTurn(void)
{
    const kvt_OrvEsmcRefSelectFnS rs = refSelectGet();
    uint32_t ql = 0;
    const char *msg;
    kvt_OrvEsmcPduTurnE result;
    if (rs.selectedQlGet == nullptr || rs.selectedQlGet(&ql) != KVT_OK) {
        msg = "ESMC QL is not available now.\n";
        result = ORV_ESMC_PDU_NO_QL;
    } else if (ql == ORV_ESMC_QL_UNK || ql > ORV_ESMC_QL_PRTC) {
        msg = "ESMC QL is out of range.\n";
        result = ORV_ESMC_PDU_QL_RANGE;
    } else {
        kvt_TraceLog(KVT_TRACE_MOD_ESMC, 3, "Current the selected ESMC QL is %s.\n", kvt_W(OrvEsmcQlName(ql)));
        uint8_t mac[6];
        // This changes the shared template before the source is looked up, so the new SSM stays in
        // it even when the turn ends without a send.
        if (FillEsmcQlToPDU(ql) != 0) {
            msg = "Call FillEsmcQlToPDU failed.\n";
            result = ORV_ESMC_PDU_QL_NOT_SENT;
        } else if (!pduSourceMac(mac)) {
            /* The template's source is a group address: never sent as it is. */
            msg = "ESMC PDU source interface is not available now.\n";
            result = ORV_ESMC_PDU_NO_SOURCE;
        } else {
            // The MAC goes into a local copy and is looked up again each turn, so the template
            // keeps its own source bytes and a change in the interface table takes effect at the
            // next turn.
            OrvEsmcPduS copy = OrvTimeSyncEsmcPduTemplateGet();
            memcpy(copy.bytes + KVT_ORV_ESMC_SRC_OFFSET, mac, sizeof mac);
            if (ovVQXSendEsmcPduPacket(copy.bytes) == 0) {
                msg = "ovVQXSendEsmcPduPacket success.\n";
                result = ORV_ESMC_PDU_SENT;
            } else {
                msg = "ovVQXSendEsmcPduPacket fail\n";
                result = ORV_ESMC_PDU_SEND_FAILED;
            }
        }
    }
    // The message is itself the format string, so these texts must not contain a percent sign.
    kvt_TraceLog(KVT_TRACE_MOD_ESMC, 3, msg);
    return result;
}

int FillEsmcQlToPDU(uint32_t ql)
{
    const int ssm = OrvEsmcQlToTemplateSsm(ql);
    // A negative code means the level has no SSM for the template; 2 is returned and the template
    // keeps its last value.
    if (ssm < 0)
        return 2;
    std::lock_guard<std::mutex> g(glueLock);
    pduTemplate.bytes[KVT_ORV_ESMC_SSM_OFFSET] = static_cast<uint8_t>(ssm);
    return 0;
}

OrvEsmcPduS OrvTimeSyncEsmcPduTemplateGet(void)
{
    std::lock_guard<std::mutex> g(glueLock);
    return pduTemplate;
}

int OrvTimeSyncEsmcStart(NtwkClockAppS *app)
{
    static const char *fn = "OrvTimeSyncEsmcStart";
    if (refused(fn, app))
        return 1;
    // One copy serves the whole start, so init and the enables reach the same engine even if the
    // table is replaced meanwhile.
    const kvt_OrvEsmcLibS l = libGet();
    kvt_TraceAlways("%s(): Entering...", kvt_W(fn));
    (void)l.init(app->esmcOption, 1, 5, OrvTimeSyncEsmcQlChangeNotify, OrvTimeSyncEsmcSFChangeNotify);
    kvt_TraceAlways("%s(): ESMC task started and Initialized", kvt_W(fn));
    for (const auto &e : app->intf) {
        if (!esmcEntry(e))
            continue;
        char name[KVT_ORV_INTF_NAME_LEN];
        linuxNameOf(e, name);
        uint8_t mac[6];
        // The first interface that fails, here or at the enable, ends the start with 1; those
        // enabled before it stay enabled.
        if (osGetMacAddr(name, mac) != 0) {
            kvt_TraceAlways("%s(): ERROR getting MAC address ifName=%s!!", kvt_W(fn), kvt_W(name));
            return 1;
        }
        // Six pairs of hex digits, five colons and the terminator: 12 + 5 + 1 = 18.
        char macText[18];
        snprintf(macText, sizeof macText, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                 mac[5]);
        const int32_t id = OrvIntfMapBllIdGet(name);
        kvt_TraceAlways("%s(): Enabling ESMC ifaceId=%d ifName=%s macAddr=%s direction=%d qlVal=%d!!", kvt_W(fn),
                        kvt_W(id), kvt_W(name), kvt_W(macText), kvt_W(e.esmcDirection), kvt_W(e.esmcQl));
        // Only a negative answer is a failure for enable, disable and updateTxQl; positive values
        // pass.
        if (l.enable(id, mac, e.esmcDirection, e.esmcQl) < 0) {
            kvt_TraceAlways("%s(): ERROR enabling ESMC ifaceId=%d ifName=%s macAddr=%s direction=%d qlVal=%d!!",
                            kvt_W(fn), kvt_W(id), kvt_W(name), kvt_W(macText), kvt_W(e.esmcDirection),
                            kvt_W(e.esmcQl));
            return 1;
        }
        kvt_TraceAlways("%s(): ESMC enabled on :::ifaceId=%d ifName=%s macAddr=%s direction=%d qlVal=%d!!",
                        kvt_W(fn), kvt_W(id), kvt_W(name), kvt_W(macText), kvt_W(e.esmcDirection), kvt_W(e.esmcQl));
    }
    kvt_TraceAlways("%s(): Exiting...", kvt_W(fn));
    return 0;
}

// Must be called while the enabled flag is still 1; once it is cleared the stop is refused and
// nothing is disabled or deleted. The record is only checked for NULL, since the work covers all
// interfaces.
int OrvTimeSyncEsmcStop(NtwkClockAppS *app)
{
    static const char *fn = "OrvTimeSyncEsmcStop";
    if (refused(fn, app))
        return 1;
    kvt_TraceAlways("%s(): Entering...", kvt_W(fn));
    OrvTimeSyncEsmcDisableTx(nullptr);
    kvt_TraceAlways("%s(): Cleaning up RefSelec Ntwk Clock Table...", kvt_W(fn));
    const kvt_OrvEsmcRefSelectFnS rs = refSelectGet();
    // A missing delete call is traced like a failed one, and the stop still returns 0.
    if (rs.ntwkClockDelete == nullptr || rs.ntwkClockDelete(-1) != KVT_OK)
        kvt_TraceAlways("%s(): Error cleaning up NtwkClock interface structures", kvt_W(fn));
    kvt_TraceAlways("%s(): Exiting...", kvt_W(fn));
    return 0;
}

// NULL selects all interfaces, passed to the engine as id -1; a name is first turned into its
// interface id. A failure is only traced, as there is no result to return.
void OrvTimeSyncEsmcDisableTx(const char *linuxIntfName)
{
    static const char *fn = "OrvTimeSyncEsmcDisableTx";
    trace2("%s(): Entering...intName=%s ", kvt_W(fn), kvt_W(linuxIntfName != nullptr ? linuxIntfName : "(null)"));
    const kvt_OrvEsmcLibS l = libGet();
    if (linuxIntfName != nullptr) {
        const int32_t id = OrvIntfMapBllIdGet(linuxIntfName);
        if (l.disable(id) < 0) {
            kvt_TraceAlways("%s(): ERROR Stopping ESMC on iface=%d ifName=%s.. ", kvt_W(fn), kvt_W(id),
                            kvt_W(linuxIntfName));
            return;
        }
    } else {
        trace2("%s(): Stopping ESMC on all interfaces.. ", kvt_W(fn));
        if (l.disable(-1) < 0) {
            kvt_TraceAlways("%s(): ERROR Stopping ESMC on all interfaces.. ", kvt_W(fn));
            return;
        }
    }
    trace2("%s(): Exiting...", kvt_W(fn));
}

// The names go to the engine as they came, NULL included; the "(null)" text serves the trace
// alone.
int OrvTimeSyncEsmcInitPort(int32_t ifaceId, const char *usrIntfName, const char *linuxIntfName)
{
    static const char *fn = "OrvTimeSyncEsmcInitPort";
    trace2("%s(): Entering...bllId=%d usrIntfName=%s linuxIntfName=%s", kvt_W(fn), kvt_W(ifaceId),
           kvt_W(usrIntfName != nullptr ? usrIntfName : "(null)"),
           kvt_W(linuxIntfName != nullptr ? linuxIntfName : "(null)"));
    (void)libGet().addPort(ifaceId, usrIntfName, linuxIntfName);
    trace2("%s(): Exiting...", kvt_W(fn));
    return 0;
}

int OrvTimeSyncEsmcChangeTxQlVal(int32_t ifaceId, uint32_t ql)
{
    static const char *fn = "OrvTimeSyncEsmcChangeTxQlVal";
    trace2("%s(): Entering...ifaceId=%d qlVal=%d ", kvt_W(fn), kvt_W(ifaceId), kvt_W(ql));
    if (libGet().updateTxQl(ifaceId, ql) < 0) {
        kvt_TraceAlways("%s(): ERROR Updating ESMC QL value on iface=%d qlVal=%d.. ", kvt_W(fn), kvt_W(ifaceId),
                        kvt_W(ql));
        return 1;
    }
    trace2("%s(): Exiting...", kvt_W(fn));
    return 0;
}

int OrvTimeSyncEsmcGetstatistic(int32_t ifaceId, kvt_OrvEsmcStatS *stats)
{
    static const char *fn = "OrvTimeSyncEsmcGetstatistic";
    trace2("%s(): Entering...ifaceId=%d.", kvt_W(fn), kvt_W(ifaceId));
    // Here and in the clear call any non-zero answer is a failure, not just a negative one.
    if (libGet().statGet(ifaceId, stats) != 0) {
        kvt_TraceAlways("%s(): ERROR Get ESMC statistic on iface=%d. ", kvt_W(fn), kvt_W(ifaceId));
        return 1;
    }
    return 0;
}

int OrvTimeSyncEsmcClearstatistic(int32_t ifaceId)
{
    static const char *fn = "OrvTimeSyncEsmcClearstatistic";
    trace2("%s(): Entering...ifaceId=%d.", kvt_W(fn), kvt_W(ifaceId));
    if (libGet().statClear(ifaceId) != 0) {
        kvt_TraceAlways("%s(): ERROR Clear ESMC statistic on iface=%d. ", kvt_W(fn), kvt_W(ifaceId));
        return 1;
    }
    return 0;
}

// Handed to the engine by OrvTimeSyncEsmcStart. Only the new level is forwarded, the old one being
// traced and dropped; rxQlValid marks rxQl as filled in, and fields not set here stay zero.
void OrvTimeSyncEsmcQlChangeNotify(int32_t ifaceId, uint32_t oldQl, uint32_t newQl)
{
    static const char *fn = "OrvTimeSyncEsmcQlChangeNotify";
    trace2("%s(): Entering...intfId=%d oldQl=%d newQl=%d", kvt_W(fn), kvt_W(ifaceId), kvt_W(oldQl), kvt_W(newQl));
    exampleRefSelectNtwkClockUpdateS u{};
    u.ifaceId = ifaceId;
    u.rxQlValid = 1;
    u.rxQl = newQl;
    u.manualReq = 1;
    if (ntwkClockUpdate(ifaceId, u) != KVT_OK) {
        kvt_TraceAlways("%s(): ERROR updating Ref Select Ntwk Clock...", kvt_W(fn));
        return;
    }
    trace2("%s(): Exiting...", kvt_W(fn));
}

void OrvTimeSyncEsmcSFChangeNotify(int32_t ifaceId, uint32_t setFlag)
{
    static const char *fn = "OrvTimeSyncEsmcSFChangeNotify";
    trace2("%s(): Entering...intfId=%d setFlag=%d", kvt_W(fn), kvt_W(ifaceId), kvt_W(setFlag));
    kvt_TraceAlways("%s(): Entering...intfId=%d setFlag=%d ", kvt_W(fn), kvt_W(ifaceId), kvt_W(setFlag));
    exampleRefSelectNtwkClockUpdateS u{};
    u.ifaceId = ifaceId;
    u.manualReq = 1;
    // With setFlag 1 the update carries esmcLost 1 and ORV_ESMC_QL_SF as a valid level. With
    // setFlag 0 esmcLost, rxQlValid and rxQl all stay 0, so clearing the condition supplies no
    // level; a new one comes through OrvTimeSyncEsmcQlChangeNotify.
    if (setFlag != 0) {
        u.esmcLost = 1;
        u.rxQlValid = 1;
        u.rxQl = ORV_ESMC_QL_SF;
    }
    if (ntwkClockUpdate(ifaceId, u) != KVT_OK) {
        kvt_TraceAlways("%s(): ERROE updating Ref Select Ntwk Clock...", kvt_W(fn));
        return;
    }
    trace2("%s(): Exiting...", kvt_W(fn));
}
