/* The 802.1AS operations the engine calls, with the engine's defaults. */
#include "kvt_Ptp802p1Ops.h"

#include "kvt_PtpPort.h"
#include "kvt_PtpStream.h"

namespace {

void maskNone(kvt_PtpStreamHandleT) {}
kvt_StatusE streamNothing(kvt_PtpStreamS *) { return KVT_OK; }
// The answer is the port's stored peerMeanPathDelay. Both words zero counts as no measurement, so
// the caller gets KVT_DATA_ERROR although *delay has already been written with the zero.
kvt_StatusE peerDelay(kvt_PtpStreamS *stream, kvt_TimeIntervalT *delay)
{
    if (stream == nullptr || stream->port == nullptr || delay == nullptr)
        return KVT_INVALID_POINTER;
    *delay = stream->port->portDS.peerMeanPathDelay;
    return (delay->hi != 0 || delay->lo != 0) ? KVT_OK : KVT_DATA_ERROR;
}
kvt_StatusE ptsfNothing(kvt_PtpStreamS *, uint32_t, uint16_t) { return KVT_OK; }
kvt_StatusE noUpstream(kvt_PtpStreamS *, uint16_t, kvt_TimeStampS *, kvt_U64S *) { return KVT_NOT_RUNNING; }
kvt_StatusE rxNothing(kvt_PtpStreamS *, const kvt_TimeStampS *, const kvt_TimeStampS *, const kvt_TimeIntervalT *,
                      uint16_t)
{
    return KVT_OK;
}
kvt_StatusE clockNothing(kvt_PtpClockS *) { return KVT_OK; }
kvt_BooleanE everySync(kvt_PtpStreamS *, const char **reason)
{
    if (reason != nullptr)
        *reason = "";
    return KVT_TRUE;
}

// Filled by position, so the order must follow kvt_Ptp802p1OpsS. Several members share a type, and
// swapping, say, the two clock operations would still compile.
constexpr kvt_Ptp802p1OpsS DEFAULTS = {maskNone,    streamNothing, streamNothing, peerDelay,    ptsfNothing,
                                       noUpstream,  rxNothing,     clockNothing,  everySync,    clockNothing};
kvt_Ptp802p1OpsS table = DEFAULTS;

// A null entry goes back to the default, not to what was bound before. Every slot therefore stays
// callable without a null test, and a second Set fully replaces the first.
template <class T>
void pick(T &slot, T given, T fallback)
{
    slot = given != nullptr ? given : fallback;
}

} // namespace

void kvt_Ptp802p1OpsSet(const kvt_Ptp802p1OpsS *ops)
{
    // Copied before any slot is written, so ops may even point at the table in use. For a null ops
    // the empty struct holds only null pointers, and each pick below falls back to its default.
    const kvt_Ptp802p1OpsS in = ops != nullptr ? *ops : kvt_Ptp802p1OpsS{};
    pick(table.streamPtsfMaskInit, in.streamPtsfMaskInit, DEFAULTS.streamPtsfMaskInit);
    pick(table.computePdelayRateRatio, in.computePdelayRateRatio, DEFAULTS.computePdelayRateRatio);
    pick(table.computeNeighborPropDelay, in.computeNeighborPropDelay, DEFAULTS.computeNeighborPropDelay);
    pick(table.computeNeighborPropDelayGm, in.computeNeighborPropDelayGm, DEFAULTS.computeNeighborPropDelayGm);
    pick(table.ptsfEvaluate, in.ptsfEvaluate, DEFAULTS.ptsfEvaluate);
    pick(table.followUpInfoTlvPack, in.followUpInfoTlvPack, DEFAULTS.followUpInfoTlvPack);
    pick(table.streamTimeTransportRx, in.streamTimeTransportRx, DEFAULTS.streamTimeTransportRx);
    pick(table.clockTimeTransportUpdate, in.clockTimeTransportUpdate, DEFAULTS.clockTimeTransportUpdate);
    pick(table.timeTransportCheck, in.timeTransportCheck, DEFAULTS.timeTransportCheck);
    pick(table.followUpInfoTlvUpdateClock, in.followUpInfoTlvUpdateClock, DEFAULTS.followUpInfoTlvUpdateClock);
}

void kvt_Ptp802p1OpsGet(kvt_Ptp802p1OpsS *ops)
{
    if (ops != nullptr)
        *ops = table;
}

// Hands out the live table: a later Set shows through the reference, while kvt_Ptp802p1OpsGet
// gives a snapshot.
const kvt_Ptp802p1OpsS &kvt_Ptp802p1Ops(void) { return table; }
