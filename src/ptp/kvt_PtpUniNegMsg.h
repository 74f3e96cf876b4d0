/* The Signaling messages of unicast negotiation: the REQUEST TLVs a stream
 * sends for the contracts it needs, the CANCEL TLVs for contracts it gives
 * up or withdraws, their packing into one or more Signaling messages, the
 * answer message carrying GRANT and ACKNOWLEDGE_CANCEL TLVs back to the
 * sender of a Signaling message, and the receive-side adapter that unpacks
 * each TLV from the bytes received and packs its answer.
 *
 * Lengths are carried in 16 bits; TLVs are packed into a local buffer of
 * the largest run a call can produce and copied behind the 44-byte
 * Signaling head. A transmit failure records port fault 7, sets the port
 * FAULTY and returns KVT_TRANSMIT_FAILED.
 *
 * Runs in the clock task with the clock mutex held. */
#ifndef KVT_PTP_UNI_NEG_MSG_H
#define KVT_PTP_UNI_NEG_MSG_H

#include <cstdint>

#include "kvt_PtpClockTask.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpStream.h"
#include "kvt_Status.h"

struct kvt_PtpPortS;

/* Bytes in front of the TLVs: header and targetPortIdentity. */
constexpr uint16_t KVT_PTP_UNI_NEG_SIGNALING_HEAD_LEN = 44;
/* The TLV bytes one call packs at most (four GRANT-sized TLVs). */
constexpr uint16_t KVT_PTP_UNI_NEG_TLV_RUN_MAX = 48;

kvt_StatusE kvt_PtpV2StartUnicastMsgFlow(kvt_PtpStreamS *stream, uint32_t indexMask);
kvt_StatusE kvt_PtpV2StartUnicastMsgFlowInternal(kvt_PtpStreamS *stream, uint32_t indexMask);
kvt_StatusE kvt_PtpV2StopUnicastMsgFlow(kvt_PtpStreamS *stream, uint32_t indexMask);
kvt_StatusE kvt_PtpV2StopUnicastMsgFlowInternal(kvt_PtpStreamS *stream, uint32_t indexMask);

/* Sends totalLen bytes of TLVs for the stream: one message when stacked
 * TLVs or the all-services flag are set, else one message per TLV. */
kvt_StatusE kvt_PtpV2UnicastNegTlvInitiate(const kvt_PtpPortAddressS *txDest, kvt_PtpStreamS *stream,
                                           const kvt_PtpPortIdentityS *target, const uint8_t *tlvs, uint16_t totalLen);

/* Answers the sender of a received Signaling message (its header in
 * request, its address in dest) with len bytes of TLVs. */
kvt_StatusE kvt_PtpV2UnicastNegTlvRespond(const kvt_PtpPortAddressS *dest, kvt_PtpStreamS *stream, kvt_PtpPortS *port,
                                          const kvt_PtpV2MsgHeaderS *request, const uint8_t *tlvs, uint16_t len);

/* Receive-side adapters of the Signaling walk (kvt_PtpRxSignalingOpsS): one
 * TLV from the bytes received, its answer packed into at most respRoom
 * bytes; and the answer message. A malformed TLV is dropped and counted as
 * a port receive error. */
kvt_StatusE kvt_PtpUniNegRxTlv(kvt_PtpTaskMsgS *msg, const kvt_PtpV2MsgS *rx, const uint8_t *tlv, uint16_t tlvLen,
                               kvt_PtpStreamS **stream, kvt_PtpPortS *port, uint8_t *resp, uint16_t respRoom,
                               uint16_t *respLen);
kvt_StatusE kvt_PtpUniNegRxRespond(kvt_PtpPortS *port, kvt_PtpStreamS *stream, const kvt_PtpTaskMsgS *msg,
                                   const uint8_t *resp, uint16_t respLen);

#endif
