/* Time-stamp records of a stream.
 *
 * An event message's two time stamps arrive separately: the egress stamp of
 * a message the stream sent comes later from the socket error queue, the
 * ingress stamp comes with a received message, and two-step peers send
 * their precise times in a follow-up message. Each stream keeps, per event
 * messageType (0 Sync, 1 Delay_Req, 2 Pdelay_Req, 3 Pdelay_Resp), a ring of
 * records indexed by sequenceId AND mask, fills each record from whichever
 * piece arrives, and hands it to the protocol (kvt_PtpV2HandleTsRecordReady)
 * the moment its required pieces are all present. A second ring pairs
 * received two-step Sync messages with their Follow_Up messages and hands
 * a completed pair back to the handler that registered its second half.
 *
 * Only the clock task (and API calls holding the clock mutex) touch the
 * rings. The records and rings are declared in kvt_PtpStream.h. */
#ifndef KVT_PTP_TS_REC_H
#define KVT_PTP_TS_REC_H

#include <cstdint>

#include "kvt_PtpStream.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

struct kvt_PtpV2MsgS;

/* flags bit 0: reserved (the stream sent the message) */
constexpr uint8_t KVT_PTP_TS_FLAG_RESERVED = 0x01;
/* required flags per messageType 0..3 */
constexpr uint8_t KVT_PTP_TS_REQUIRED_SYNC = 0x03;
constexpr uint8_t KVT_PTP_TS_REQUIRED_DELAY_REQ = 0x07;
constexpr uint8_t KVT_PTP_TS_REQUIRED_PDELAY_REQ = 0x0F;
constexpr uint8_t KVT_PTP_TS_REQUIRED_PDELAY_RESP = 0x07;

/* two-step record flags */
constexpr uint8_t KVT_PTP_TWO_STEP_FLAG_FOLLOW_UP = 0x02;
constexpr uint8_t KVT_PTP_TWO_STEP_FLAG_SYNC = 0x04;
constexpr uint8_t KVT_PTP_TWO_STEP_FLAG_PAIRED = 0x10;

/* Bytes of one record in a table copy. */
constexpr uint32_t KVT_PTP_TS_RECORD_COPY_SIZE = 88;
static_assert(sizeof(kvt_PtpTsRecordS) == KVT_PTP_TS_RECORD_COPY_SIZE, "record copy size");

/* The slot of sequenceId in the ring of messageType. messageType above 3:
 * *record gets a scratch record and the result is KVT_PARAMETER_INVALID.
 * setLast 1 makes the slot the type's last index. text names the caller in
 * the traces. NULL stream or record, or a stream without rings:
 * KVT_INVALID_POINTER. */
kvt_StatusE kvt_PtpTsRecordGet(kvt_PtpStreamS *stream, uint32_t messageType, uint16_t sequenceId, uint32_t setLast,
                               const char *text, kvt_PtpTsRecordS **record);

/* The stream sent the event message: the slot is cleared and reserved. */
kvt_StatusE kvt_PtpTsRecordReserve(kvt_PtpStreamS *stream, uint32_t messageType, uint16_t sequenceId);

/* The egress time stamp of a sent event message. */
kvt_StatusE kvt_PtpTsRecordRegisterEgress(kvt_PtpStreamS *stream, uint32_t messageType, uint16_t sequenceId,
                                          const kvt_TimeStampS *egress);

/* The ingress part: the answer's receive time (Delay_Resp's
 * receiveTimestamp; a Pdelay_Req's arrival on the responder) with its
 * correction; sourcePortIdentity may be NULL. */
kvt_StatusE kvt_PtpTsRecordRegisterIngress(kvt_PtpStreamS *stream, const kvt_PtpPortIdentityS *sourcePortIdentity,
                                           uint32_t messageType, uint16_t sequenceId, const kvt_TimeStampS *ingress,
                                           kvt_TimeIntervalT correction);

/* Requester side, on the Pdelay_Req ring: a received Pdelay_Resp with its
 * receive time T4 (correctionField as it is to be used). */
kvt_StatusE kvt_PtpTsRecordRegisterPdelayResp(kvt_PtpStreamS *stream, const kvt_PtpV2MsgS *msg,
                                              const kvt_TimeStampS *rxTs);

/* Requester side: a received Pdelay_Resp_Follow_Up. */
kvt_StatusE kvt_PtpTsRecordRegisterPdelayFollowUp(kvt_PtpStreamS *stream, uint16_t sequenceId,
                                                  kvt_TimeIntervalT correction,
                                                  const kvt_TimeStampS *responseOriginTimestamp);

/* What a two-step registration found: paired KVT_TRUE when this half
 * completed a pair with the same sequenceId and sourcePortIdentity; then
 * T1 (preciseOriginTimestamp), T2 (the Sync's receive time), the summed
 * correction of both messages, the sequenceId and the master's identity,
 * for the offset computation. paired KVT_FALSE: the half was stored. */
struct kvt_PtpTwoStepPairS {
    kvt_BooleanE paired;
    kvt_TimeStampS preciseOriginTimestamp;
    kvt_TimeStampS syncRxTimestamp;
    kvt_TimeIntervalT correction;
    uint16_t sequenceId;
    kvt_PtpPortIdentityS sourcePortIdentity;
};

/* Two-step pairing of received Sync (Rx) and Follow_Up (Tx) messages; pair
 * (not NULL) tells whether this half completed a pair (KVT_OK either way). */
kvt_StatusE kvt_PtpTwoStepRecordRegisterTx(kvt_PtpStreamS *stream, uint16_t sequenceId,
                                           const kvt_TimeStampS *preciseOriginTimestamp,
                                           kvt_TimeIntervalT correction,
                                           const kvt_PtpPortIdentityS *sourcePortIdentity, kvt_PtpTwoStepPairS *pair);
kvt_StatusE kvt_PtpTwoStepRecordRegisterRx(kvt_PtpStreamS *stream, uint16_t sequenceId, const kvt_TimeStampS *rxTs,
                                           kvt_TimeIntervalT correction,
                                           const kvt_PtpPortIdentityS *sourcePortIdentity, kvt_PtpTwoStepPairS *pair);

/* Copy of the ring of messageType: NULL buffer or length KVT_INVALID_POINTER,
 * messageType above 3 KVT_PARAMETER_INVALID; *length >= numTsRecords x 88
 * gets exactly that and KVT_OK, a shorter one as many bytes as it says and
 * KVT_TABLE_FULL. *lastIndex (when not NULL) gets the type's last index. */
kvt_StatusE kvt_PtpTsRecordTableCopy(kvt_PtpStreamS *stream, uint32_t messageType, void *buffer, uint32_t *length,
                                     uint16_t *lastIndex);

/* A complete record: traced and handed to kvt_PtpV2HandleTsRecordReady;
 * the caller then sets the complete flag. */
void kvt_PtpTsRecordReady(kvt_PtpStreamS *stream, kvt_PtpTsRecordS *record);

/* ---- What completed records lead to ---------------------------------------------------
 * A complete record goes to the protocol (kvt_PtpV2HandleTsRecordReady by
 * default); test harnesses may capture it. Set binds the non-NULL entries,
 * the others (all for NULL) get their defaults. */
struct kvt_PtpTsRecordOpsS {
    void (*recordReady)(kvt_PtpStreamS *stream, const kvt_PtpTsRecordS *record);
};
void kvt_PtpTsRecordOpsGet(kvt_PtpTsRecordOpsS *ops);
void kvt_PtpTsRecordOpsSet(const kvt_PtpTsRecordOpsS *ops);

#endif
