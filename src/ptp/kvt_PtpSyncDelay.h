/* Sync, Follow_Up, Delay_Req, Delay_Resp and the peer-delay exchange: the
 * receive handlers of the timing messages, the handling of a completed
 * time-stamp record, and the offset from master, mean path delay and peer
 * mean path delay they yield. Each offset or delay result goes to the
 * application as event 10 (kvt_PtpEventServoDataS).
 *
 * Runs in the clock task with the clock mutex held. Handlers return the
 * bytes consumed: messageLength when accepted, 0 when ignored. */
#ifndef KVT_PTP_SYNC_DELAY_H
#define KVT_PTP_SYNC_DELAY_H

#include <cstdint>

#include "kvt_PtpClockTask.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpTypes.h"

/* Receive handlers: rows of the message-type table. */
uint16_t kvt_PtpV2HandleSync(kvt_PtpTaskMsgS *msg, kvt_PtpV2MsgS *rx, kvt_PtpStreamS *stream, kvt_PtpPortS *port);
uint16_t kvt_PtpV2HandleFollowUp(kvt_PtpTaskMsgS *msg, kvt_PtpV2MsgS *rx, kvt_PtpStreamS *stream,
                                 kvt_PtpPortS *port);
uint16_t kvt_PtpV2HandleDelayReq(kvt_PtpTaskMsgS *msg, kvt_PtpV2MsgS *rx, kvt_PtpStreamS *stream,
                                 kvt_PtpPortS *port);
uint16_t kvt_PtpV2HandleDelayResp(kvt_PtpTaskMsgS *msg, kvt_PtpV2MsgS *rx, kvt_PtpStreamS *stream,
                                  kvt_PtpPortS *port);
uint16_t kvt_PtpV2HandlePeerDelayReq(kvt_PtpTaskMsgS *msg, kvt_PtpV2MsgS *rx, kvt_PtpStreamS *stream,
                                     kvt_PtpPortS *port);
uint16_t kvt_PtpV2HandlePdelayResp(kvt_PtpTaskMsgS *msg, kvt_PtpV2MsgS *rx, kvt_PtpStreamS *stream,
                                   kvt_PtpPortS *port);
uint16_t kvt_PtpV2HandlePdelayFollowUp(kvt_PtpTaskMsgS *msg, kvt_PtpV2MsgS *rx, kvt_PtpStreamS *stream,
                                       kvt_PtpPortS *port);

/* A completed time-stamp record: by record messageType 0 (two-step Sync
 * sent: Follow_Up), 1 (Delay pair), 2 (Pdelay pair, requester), 3
 * (Pdelay_Resp sent: Pdelay_Resp_Follow_Up). */
void kvt_PtpV2HandleTsRecordReady(kvt_PtpStreamS *stream, const kvt_PtpTsRecordS *record);

/* The three computations. */
void updateOffset(kvt_PtpStreamS *stream, const kvt_TimeStampS *t1, const kvt_TimeStampS *t2,
                  const kvt_U64S *correction, uint16_t sequenceId, const kvt_PtpPortIdentityS *master);
void updateDelay(kvt_PtpStreamS *stream, const kvt_TimeStampS *t3, const kvt_TimeStampS *t4,
                 const kvt_U64S *correction, uint16_t sequenceId, const kvt_PtpPortIdentityS *master);
void updatePeerDelay(kvt_PtpStreamS *stream, const kvt_TimeStampS *t1, const kvt_TimeStampS *t4,
                     const kvt_U64S *turnaround, uint16_t sequenceId);

/* out = (rx - tx) - correction; 1 when valid, 0 when the correction could
 * not be converted (it then counts as zero). */
uint32_t kvt_PtpTimeDiffCorrected(kvt_PtpStreamS *stream, const char *label, const kvt_TimeStampS *tx,
                                  const kvt_TimeStampS *rx, const kvt_U64S *correction, kvt_TimeStampS *out);
void kvt_PtpOffsetFromMasterCalc(kvt_PtpStreamS *stream);

/* The per-stream measurement values (kept by this module per stream
 * handle; zeroed by kvt_PtpStreamInitGenericCalcValues). */
struct kvt_PtpStreamCalcS {
    kvt_TimeStampS offsetFromMaster;
    uint32_t offsetFromMasterValid;
    kvt_TimeStampS meanPathDelay;
    uint32_t meanPathDelayValid;
    kvt_TimeStampS masterToSlaveDelay;
    uint32_t masterToSlaveValid;
    kvt_TimeStampS slaveToMasterDelay;
    uint32_t slaveToMasterValid;
    kvt_PtpPortIdentityS syncMasterPortIdentity;
    kvt_PtpPortIdentityS delayRespMasterPortIdentity;
    kvt_BooleanE syncAccepted;      /* TRUE while the last received Sync was accepted */
    kvt_TimeStampS lastSyncRxTs;    /* receive time of the last accepted Sync */
};
/* NULL for NULL or a handle above 127. */
kvt_PtpStreamCalcS *kvt_PtpStreamCalcGet(const kvt_PtpStreamS *stream);
void kvt_PtpStreamCalcClear(const kvt_PtpStreamS *stream);

/* ---- Work of other modules ------------------------------------------------------
 * Message issue (the Pdelay_Resp that answers a Pdelay_Req,
 * kvt_PtpV2IssuePeerDelayResp), the stream's time-stamp callback
 * (kvt_PtpStreamInt.h) and the reload of the telecom Sync-or-Follow_Up
 * loss countdown when a two-step pair completes, as the handlers call them.
 * The defaults are those functions; the countdown belongs to the telecom
 * profile data, and by default a pair reloads nothing. Tests may capture
 * any of them. */
struct kvt_PtpSyncDelayOpsS {
    void (*issuePeerDelayResp)(kvt_PtpStreamS *stream, const kvt_PtpV2MsgHeaderS *request, const kvt_TimeStampS *t2);
    void (*streamTsCallbackInvoke)(kvt_PtpStreamS *stream, const kvt_PtpEventServoDataS *record);
    void (*syncOrFollowUpReload)(kvt_PtpStreamS *stream);
};
/* Set binds the non-NULL entries, the others get their defaults. */
void kvt_PtpSyncDelayOpsSet(const kvt_PtpSyncDelayOpsS *ops);
void kvt_PtpSyncDelayOpsGet(kvt_PtpSyncDelayOpsS *ops);

#endif
