/* The 802.1AS work the engine asks for at its decision points.
 *
 * The neighbour rate ratio and propagation delay, the packet-timing-signal
 * fail evaluation of lost messages, the time transport of a time-aware
 * relay and the clock's Follow_Up information belong to the 802.1AS
 * profile module above the engine. The engine calls them through this
 * table, only on a clock of the 802.1AS profile, with the clock mutex
 * held. The profile layer binds its operations at start; until then the
 * defaults keep the engine's own behaviour: no masks, nothing computed,
 * every Sync may go, the peer delay is the port's peerMeanPathDelay, and a
 * relayed Follow_Up is refused for want of upstream data. */
#ifndef KVT_PTP_802P1_OPS_H
#define KVT_PTP_802P1_OPS_H

#include <cstdint>

#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

struct kvt_PtpClockS;
struct kvt_PtpStreamS;

struct kvt_Ptp802p1OpsS {
    /* At stream create: the stream's PTSF masks. */
    void (*streamPtsfMaskInit)(kvt_PtpStreamHandleT streamHandle);
    /* After a completed peer-delay exchange. */
    kvt_StatusE (*computePdelayRateRatio)(kvt_PtpStreamS *stream);
    kvt_StatusE (*computeNeighborPropDelay)(kvt_PtpStreamS *stream);
    /* The link delay in the grandmaster's time base, for the offset. */
    kvt_StatusE (*computeNeighborPropDelayGm)(kvt_PtpStreamS *stream, kvt_TimeIntervalT *delay);
    /* Lost Follow_Up and peer-delay responses (messageType 0, 2, 8, 10). */
    kvt_StatusE (*ptsfEvaluate)(kvt_PtpStreamS *stream, uint32_t messageType, uint16_t sequenceId);
    /* The origin and correction of a relayed Follow_Up. */
    kvt_StatusE (*followUpInfoTlvPack)(kvt_PtpStreamS *stream, uint16_t sequenceId, kvt_TimeStampS *origin,
                                       kvt_U64S *correction);
    /* A Sync/Follow_Up pair completed on a stream. */
    kvt_StatusE (*streamTimeTransportRx)(kvt_PtpStreamS *stream, const kvt_TimeStampS *origin,
                                         const kvt_TimeStampS *rxTs, const kvt_TimeIntervalT *correction,
                                         uint16_t sequenceId);
    /* The parent data set source changed. */
    kvt_StatusE (*clockTimeTransportUpdate)(kvt_PtpClockS *clock);
    /* TRUE when the clock may send Sync on the stream; *reason says why not. */
    kvt_BooleanE (*timeTransportCheck)(kvt_PtpStreamS *stream, const char **reason);
    /* The clock's egress Follow_Up information is evaluated again. */
    kvt_StatusE (*followUpInfoTlvUpdateClock)(kvt_PtpClockS *clock);
};

/* Binds the non-NULL entries; the others (all for NULL) get the defaults. */
void kvt_Ptp802p1OpsSet(const kvt_Ptp802p1OpsS *ops);
void kvt_Ptp802p1OpsGet(kvt_Ptp802p1OpsS *ops);
/* The table in use. */
const kvt_Ptp802p1OpsS &kvt_Ptp802p1Ops(void);

#endif
