/* The neighbour tables of the PTP side and their defaults. */
#include "kvt_ExamplePtpOps.h"

#include <atomic>
#include <cstring>

#include "kvt_OrvPtpHooks.h"
#include "kvt_OrvTimeSyncAlarm.h"
#include "kvt_Trace.h"

namespace {

/* ---- Clock-recovery engine absent ------------------------------------------------------------ */
kvt_StatusE noPkrTimestamp(kvt_ParamsS *, const examplePkrTimestampS *)
{
    // The device and the record are ignored, so a measurement handed over while these defaults are
    // installed is dropped and the caller learns it from the status alone.
    return KVT_NOT_RUNNING;
}
kvt_StatusE noPkrRateChange(kvt_ParamsS *, uint16_t, uint32_t, int32_t)
{
    return KVT_NOT_RUNNING;
}
kvt_StatusE noPkr1HzGet(kvt_ParamsS *, uint16_t, uint32_t, examplePkr1HzConfigS *)
{
    return KVT_NOT_RUNNING;
}
kvt_StatusE noPkr1HzSet(kvt_ParamsS *, uint32_t, uint16_t, uint32_t, uint32_t, uint32_t, int32_t, uint32_t)
{
    return KVT_NOT_RUNNING;
}
kvt_StatusE noPkrU32(kvt_ParamsS *, uint32_t *)
{
    // The output word is left as the caller had it, so a caller has to test the status before it
    // reads the value. One function serves four entries of the table, since they share this
    // signature.
    return KVT_NOT_RUNNING;
}
kvt_StatusE noPkrActiveSet(kvt_ParamsS *, uint16_t)
{
    return KVT_NOT_RUNNING;
}
kvt_StatusE noPkrCurrent1Hz(kvt_ParamsS *, uint16_t *, uint32_t *, uint32_t *)
{
    return KVT_NOT_RUNNING;
}
kvt_StatusE noPkrActiveGet(kvt_ParamsS *, uint16_t *)
{
    return KVT_NOT_RUNNING;
}
kvt_StatusE noPkrStability(kvt_ParamsS *, uint16_t, int32_t *)
{
    return KVT_NOT_RUNNING;
}
kvt_StatusE noPkrHoldover(kvt_ParamsS *, exampleHoldoverQualityS *)
{
    return KVT_NOT_RUNNING;
}
kvt_StatusE noPkrStream(exampleAppStreamS *)
{
    return KVT_NOT_RUNNING;
}
int32_t noPkrRate(uint32_t)
{
    // The settings have no status to return, so 0 stands for "nothing configured" here and a
    // caller cannot tell it from a configured 0.
    return 0;
}
uint32_t noPkrSetting(void)
{
    return 0;
}
uint32_t noPkrSettling(uint32_t)
{
    return 0;
}

// The initialiser is positional: its order has to follow the members of examplePtpPkrOpsS.
// Swapping two entries with the same signature, such as noPkrU32 and a later getter of that type,
// would still compile, so check the order by hand when a member is added.
constexpr examplePtpPkrOpsS PKR_ABSENT = {
    noPkrTimestamp, noPkrRateChange, noPkr1HzGet,    noPkr1HzSet,  noPkrU32,      noPkrActiveSet, noPkrU32,
    noPkrCurrent1Hz, noPkrActiveGet, noPkrStability, noPkrU32,     noPkrU32,      noPkrHoldover,  noPkrStream,
    noPkrStream,    noPkrRate,      noPkrSetting,   noPkrSetting, noPkrSettling,
};

/* ---- Board defaults ---------------------------------------------------------------------------------- */
/* The board's alarm engine and transport hooks (which pass everything) are
 * the defaults. */
constexpr examplePtpBoardOpsS BOARD_ABSENT = {
    kvt_alarm_tasks_start, examplePtpTxHook, examplePtpRxHook, examplePtpPortRxHook,
};

// Both pointers start at the constant tables, so the getters return a complete table even when no
// set call has been made yet.
std::atomic<const examplePtpPkrOpsS *> pkrOps{&PKR_ABSENT};
std::atomic<const examplePtpBoardOpsS *> boardOps{&BOARD_ABSENT};

/* The tables given are copied (a caller's table may live on its stack) into
 * two alternating copies: a reader that took the previous table keeps a
 * whole one until the next set after. A NULL entry gets its default. */
examplePtpPkrOpsS pkrCopies[2];
examplePtpBoardOpsS boardCopies[2];
// Index of the copy the next set call writes. It is a plain integer without a lock, so two set
// calls must not run at the same time.
uint32_t pkrNext = 0;
uint32_t boardNext = 0;

// All three arguments have to deduce the same Fn, so binding an entry to a default of another
// signature is a compile error.
template <class Fn>
void bindEntry(Fn &slot, Fn given, Fn absent)
{
    slot = given != nullptr ? given : absent;
}

} // namespace

void examplePtpPkrOpsSet(const examplePtpPkrOpsS *ops)
{
    if (ops == nullptr) {
        // Going back to the defaults uses up no copy: pkrNext stays as it is, and the last
        // installed copy keeps its contents for a reader that still holds it.
        pkrOps.store(&PKR_ABSENT);
        return;
    }
    examplePtpPkrOpsS &c = pkrCopies[pkrNext];
    // The index flips between 0 and 1. The first set fills copy 0, the second copy 1, and the
    // third overwrites copy 0, which by then is two sets old.
    pkrNext ^= 1u;
    const examplePtpPkrOpsS &a = PKR_ABSENT;
    // The copy may still hold entries of an earlier set, so each member is written, with the
    // default where the caller gave NULL.
    bindEntry(c.processTimestamp, ops->processTimestamp, a.processTimestamp);
    bindEntry(c.notifyServerPktRateChange, ops->notifyServerPktRateChange, a.notifyServerPktRateChange);
    bindEntry(c.server1HzConfigGet, ops->server1HzConfigGet, a.server1HzConfigGet);
    bindEntry(c.configure1Hz, ops->configure1Hz, a.configure1Hz);
    bindEntry(c.deviceRefModeGet, ops->deviceRefModeGet, a.deviceRefModeGet);
    bindEntry(c.activeRefSet, ops->activeRefSet, a.activeRefSet);
    bindEntry(c.deviceLockStatusGet, ops->deviceLockStatusGet, a.deviceLockStatusGet);
    bindEntry(c.current1HzConfigGet, ops->current1HzConfigGet, a.current1HzConfigGet);
    bindEntry(c.deviceCurrActiveRefGet, ops->deviceCurrActiveRefGet, a.deviceCurrActiveRefGet);
    bindEntry(c.serverClkStabilityGet, ops->serverClkStabilityGet, a.serverClkStabilityGet);
    bindEntry(c.devicePhaseStabilityGet, ops->devicePhaseStabilityGet, a.devicePhaseStabilityGet);
    bindEntry(c.timeSetStatusGet, ops->timeSetStatusGet, a.timeSetStatusGet);
    bindEntry(c.holdoverQualityGet, ops->holdoverQualityGet, a.holdoverQualityGet);
    bindEntry(c.streamCreateStructInit, ops->streamCreateStructInit, a.streamCreateStructInit);
    bindEntry(c.streamCreate, ops->streamCreate, a.streamCreate);
    bindEntry(c.pktRateGet, ops->pktRateGet, a.pktRateGet);
    bindEntry(c.reversePathGet, ops->reversePathGet, a.reversePathGet);
    bindEntry(c.bcAlgorithmGet, ops->bcAlgorithmGet, a.bcAlgorithmGet);
    bindEntry(c.settlingTimeOverrideGet, ops->settlingTimeOverrideGet, a.settlingTimeOverrideGet);
    // A new member changes the size of the table and stops the build here until it is bound above
    // and the count is raised; with 8-byte pointers the table is 19 * 8 = 152 bytes.
    static_assert(sizeof(examplePtpPkrOpsS) == 19 * sizeof(void (*)()), "every entry of the table is bound above");
    // Published last: the atomic store makes the entries written above visible to a thread that
    // loads this pointer.
    pkrOps.store(&c);
}
const examplePtpPkrOpsS *examplePtpPkrOps(void)
{
    // Each call loads the pointer anew, so a caller that needs several entries from one and the
    // same table should keep the returned pointer.
    return pkrOps.load();
}
const examplePtpPkrOpsS *examplePtpPkrOpsAbsent(void)
{
    return &PKR_ABSENT;
}

void examplePtpBoardOpsSet(const examplePtpBoardOpsS *ops)
{
    if (ops == nullptr) {
        boardOps.store(&BOARD_ABSENT);
        return;
    }
    examplePtpBoardOpsS &c = boardCopies[boardNext];
    // The board tables alternate on their own index, so setting one kind of table does not use up
    // a copy of the other.
    boardNext ^= 1u;
    const examplePtpBoardOpsS &a = BOARD_ABSENT;
    bindEntry(c.alarmTasksStart, ops->alarmTasksStart, a.alarmTasksStart);
    bindEntry(c.txHook, ops->txHook, a.txHook);
    bindEntry(c.rxHook, ops->rxHook, a.rxHook);
    bindEntry(c.portRxHook, ops->portRxHook, a.portRxHook);
    static_assert(sizeof(examplePtpBoardOpsS) == 4 * sizeof(void (*)()), "every entry of the table is bound above");
    // As with the clock-recovery table, the pointer moves to the copy only after its four entries
    // are filled.
    boardOps.store(&c);
}
const examplePtpBoardOpsS *examplePtpBoardOps(void)
{
    return boardOps.load();
}
const examplePtpBoardOpsS *examplePtpBoardOpsAbsent(void)
{
    return &BOARD_ABSENT;
}
