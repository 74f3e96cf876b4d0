/* The neighbour tables of the PTP side and their defaults. */
#include "kvt_ExamplePtpOps.h"

#include <atomic>
#include <cstring>

#include "kvt_ExamplePtpSocket.h"
#include "kvt_OrvPtpHooks.h"
#include "kvt_Trace.h"

namespace {

/* ---- Clock-recovery engine absent ------------------------------------------------------------ */
kvt_StatusE noPkrTimestamp(kvt_ParamsS *, const examplePkrTimestampS *)
{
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
// Has no status to return, so 0 is all a caller sees; it cannot tell an absent engine from a real
// rate of 0.
int32_t noPkrRate(uint32_t)
{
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

// Filled by position, so the order must follow the members of examplePtpPkrOpsS. noPkrU32 serves
// four slots, and the compiler cannot notice two entries of the same signature being swapped.
constexpr examplePtpPkrOpsS PKR_ABSENT = {
    noPkrTimestamp, noPkrRateChange, noPkr1HzGet,    noPkr1HzSet,  noPkrU32,      noPkrActiveSet, noPkrU32,
    noPkrCurrent1Hz, noPkrActiveGet, noPkrStability, noPkrU32,     noPkrU32,      noPkrHoldover,  noPkrStream,
    noPkrStream,    noPkrRate,      noPkrSetting,   noPkrSetting, noPkrSettling,
};

/* ---- Board layer absent ----------------------------------------------------------------------------- */
kvt_StatusE noAlarmTasks(void)
{
    return KVT_OK;
}
/* The board's transport hooks are the defaults (they pass everything). */
constexpr examplePtpBoardOpsS BOARD_ABSENT = {
    noAlarmTasks, examplePtpTxHook, examplePtpRxHook, examplePtpPortRxHook,
};

// Only the pointer is atomic; the table behind it is not copied and must outlive its registration.
std::atomic<const examplePtpPkrOpsS *> pkrOps{&PKR_ABSENT};
std::atomic<const examplePtpBoardOpsS *> boardOps{&BOARD_ABSENT};

} // namespace

void examplePtpPkrOpsSet(const examplePtpPkrOpsS *ops)
{
    // NULL puts the defaults back, so the stored pointer is never NULL and readers can go through
    // it unchecked. Single NULL members of a registered table are not replaced.
    pkrOps.store(ops != nullptr ? ops : &PKR_ABSENT);
}
const examplePtpPkrOpsS *examplePtpPkrOps(void)
{
    // Loaded anew on each call: two calls around a registration can return different tables.
    return pkrOps.load();
}
const examplePtpPkrOpsS *examplePtpPkrOpsAbsent(void)
{
    return &PKR_ABSENT;
}

void examplePtpBoardOpsSet(const examplePtpBoardOpsS *ops)
{
    boardOps.store(ops != nullptr ? ops : &BOARD_ABSENT);
}
const examplePtpBoardOpsS *examplePtpBoardOps(void)
{
    return boardOps.load();
}
const examplePtpBoardOpsS *examplePtpBoardOpsAbsent(void)
{
    // The address is constant, so comparing it with examplePtpBoardOps() tells whether the
    // defaults are in force.
    return &BOARD_ABSENT;
}
