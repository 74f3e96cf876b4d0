/* The PTP clock's hardware-command callback: the clock's time on the PHC
 * time engine and the state of the clock-recovery device, by a table of
 * handlers indexed by command. */
#include "kvt_ExamplePtp.h"
#include "kvt_ExamplePtpOps.h"
#include "kvt_OrvTimeSyncEngine.h"
#include "kvt_OrvTimeSyncPhc.h"
#include "kvt_Trace.h"

namespace {

// Answers the PTP clock's hardware commands through a table of handlers. examplePtpHwCmdHandle
// checks the command number and the data pointer once, then calls the handler at that index, which
// casts the pointer to its own record type without further tests. The time commands go to the
// kvt_PHXQ functions; lock, stability, time-set and PLL queries go through the examplePtpPkrOps
// table, with the device taken from hwContext. Answers are written into the caller's record and
// the handler's status is returned unchanged.
constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_PTP;

kvt_StatusE timeGet(void *data)
{
    auto *r = static_cast<kvt_PtpHwCmdTimeGetS *>(data);
    return kvt_PHXQ_get_time(&r->time.secondsField, &r->time.nanosecondsField);
}

kvt_StatusE timeSet(void *data)
{
    const auto *r = static_cast<const kvt_PtpHwCmdTimeSetS *>(data);
    // PTP seconds are 48 bits wide, 16 in the high part and 32 in the low, so 0xFFFF is the
    // largest valid hi and 0x10000 is refused.
    if (r->time.secondsField.hi > 0xFFFF) {
        kvt_TraceAlways("   (ERROR) Invalid secondsField.hi (%lu).\r\n", kvt_W(r->time.secondsField.hi));
        return KVT_PARAMETER_INVALID;
    }
    return kvt_PHXQ_set_time_at_next_pps(r->time.secondsField, r->time.nanosecondsField);
}

kvt_StatusE physicalAddrGet(void *)
{
    return KVT_OK;
}

kvt_StatusE lockStatusGet(void *data)
{
    auto *r = static_cast<kvt_PtpHwCmdLockStatusS *>(data);
    // Cleared before the query, so a failed one leaves the record saying "not locked".
    r->lockStatus = 0;
    uint32_t state = KVT_FREQ_LOCK_ACQUIRING;
    const kvt_StatusE status =
        examplePtpPkrOps()->deviceLockStatusGet(static_cast<kvt_ParamsS *>(r->hwContext), &state);
    if (status != KVT_OK)
        return status;
    // Phase lock is enough in either case. Frequency lock counts only when phaseLockRequired is 0;
    // with 1 the same state gives lockStatus 0.
    if (state == KVT_PHASE_LOCK_ACQUIRED || (state == KVT_FREQ_LOCK_ACQUIRED && r->phaseLockRequired == 0))
        r->lockStatus = 1;
    return KVT_OK;
}

kvt_StatusE stabilityGet(void *data)
{
    auto *r = static_cast<kvt_PtpHwCmdStabilityS *>(data);
    auto *device = static_cast<kvt_ParamsS *>(r->hwContext);
    const examplePtpPkrOpsS *pkr = examplePtpPkrOps();
    uint16_t server = EXAMPLE_PKR_NO_SERVER;
    // Only this query can fail the command, as the server it finds is needed next. The two
    // stability readings fall back to defaults instead.
    const kvt_StatusE status = pkr->deviceCurrActiveRefGet(device, &server);
    if (status != KVT_OK)
        return status;
    int32_t ppt = -1;
    // Set again on failure so that nothing the call left in ppt is passed on. Stored as unsigned,
    // -1 reaches the caller as 0xFFFFFFFF.
    if (pkr->serverClkStabilityGet(device, server, &ppt) != KVT_OK)
        ppt = -1;
    uint32_t ns = 0;
    if (pkr->devicePhaseStabilityGet(device, &ns) != KVT_OK)
        ns = 0;
    r->serverStability = static_cast<uint32_t>(ppt);
    r->phaseStability = ns;
    return KVT_OK;
}

kvt_StatusE timeSetStatusGet(void *data)
{
    auto *r = static_cast<kvt_PtpHwCmdTimeSetStatusS *>(data);
    r->status = 0;
    uint32_t set = 0;
    const kvt_StatusE status = examplePtpPkrOps()->timeSetStatusGet(static_cast<kvt_ParamsS *>(r->hwContext), &set);
    if (status == KVT_OK)
        r->status = set;
    kvt_TraceLog(MOD, 3, "examplePtpHwTimeSetStatusGet: %d", kvt_W(r->status));
    return status;
}

/* A value -> value map with a warning for what it does not hold. */
struct MapRow {
    int64_t from;
    uint32_t to;
};

// The first row with the value wins. No row in the tables below maps to 0, so a result of 0 means
// the value was not found. The warning is a format string that takes the value as its one
// argument.
template <size_t N>
uint32_t mapValue(const MapRow (&rows)[N], int64_t value, const char *warning)
{
    for (const MapRow &row : rows)
        if (row.from == value)
            return row.to;
    kvt_TraceAlways(warning, kvt_W(value));
    return 0;
}

constexpr MapRow PLL_MODE[] = {{KVT_ELECTRIC_MODE, 0x03}, {KVT_PACKET_MODE, 0x30}, {KVT_HYBRID_MODE, 0x21}};
constexpr MapRow HW_STATE[] = {{5, 1}, {3, 2}, {4, 2}, {0, 3}, {1, 4}, {2, 6}};
// Not interchangeable with HW_STATE: 5 gives 1 in both, but 4 gives 2 there and 7 here.
constexpr MapRow SW_STATE[] = {{5, 1}, {7, 1}, {3, 2}, {8, 2}, {9, 2}, {0, 3}, {1, 4}, {2, 6}, {4, 7}};

kvt_StatusE pllPerfGet(void *data)
{
    auto *r = static_cast<kvt_PtpHwCmdPllPerfS *>(data);
    auto *device = static_cast<kvt_ParamsS *>(r->hwContext);
    const examplePtpPkrOpsS *pkr = examplePtpPkrOps();
    // All three queries finish before the first write to r->perf, so an early return leaves the
    // caller's results as they were.
    exampleHoldoverQualityS quality{};
    kvt_StatusE status = pkr->holdoverQualityGet(device, &quality);
    if (status != KVT_OK)
        return status;
    uint32_t mode = 0;
    status = pkr->deviceRefModeGet(device, &mode);
    if (status != KVT_OK)
        return status;
    uint32_t lock = 0;
    status = pkr->deviceLockStatusGet(device, &lock);
    if (status != KVT_OK)
        return status;
    kvt_PtpPllPerfDataS &p = r->perf;
    p.pllMode = mapValue(PLL_MODE, mode, "examplePtpHwPllPerformanceGet: (WARNING) Cannot Map Operating Mode (%d)");
    p.hwState = mapValue(HW_STATE, lock, "kvt_PkrGetDeviceLockStatus: (WARNING) Cannot Map Hardware Operating State (%d)");
    p.swState = mapValue(SW_STATE, quality.pkrState,
                         "examplePtpHwPllPerformanceGet: (WARNING) Cannot Map Software Operating State (%d)");
    const int32_t category = quality.currentHoldoverCategory;
    // -1 becomes 0, 1 to 3 pass unchanged and all else becomes 4: category 2 gives 2, category 0
    // gives 4.
    p.hldQual = category == -1 ? 0 : (category >= 1 && category <= 3 ? static_cast<uint32_t>(category) : 4);
    p.hldSpec = (quality.holdoverQuality == 1 || quality.holdoverQuality == 2) ? 1 : 0;
    p.syncETrace = quality.syncEStatus == 1 ? 1 : 0;
    p.settlingTimeActive = pkr->settlingTimeOverrideGet(r->clockHandle);
    return KVT_OK;
}

using HwCmdFn = kvt_StatusE (*)(void *);

/* Indexed by command number. */
constexpr HwCmdFn HW_CMD[KVT_PTP_HW_CMD_NUM] = {timeGet,      timeSet,          physicalAddrGet, lockStatusGet,
                                               stabilityGet, timeSetStatusGet, pllPerfGet};

} // namespace

kvt_StatusE examplePtpHwCmdHandle(kvt_PtpHwCmdE cmdType, void *cmdData)
{
    kvt_TraceLog(MOD, 4, "examplePtpHwCmdHandle: cmdType=%lu", kvt_W(cmdType));
    // Must come before the table access. An unknown command returns KVT_ERROR and a missing record
    // KVT_INVALID_POINTER, so the caller can tell them apart.
    if (cmdType >= KVT_PTP_HW_CMD_NUM) {
        kvt_TraceLog(MOD, 1, "   No handler exists for this hardware command.");
        return KVT_ERROR;
    }
    if (cmdData == nullptr) {
        kvt_TraceLog(MOD, 1, "   (ERROR) cmdData is NULL.");
        return KVT_INVALID_POINTER;
    }
    return HW_CMD[cmdType](cmdData);
}
