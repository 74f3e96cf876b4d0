/* Receive checks and dispatch of the PTP engine.
 *
 * A received packet reaches the clock task as a RECV_PKT task message. The
 * receive path finds the stream the packet belongs to, checks the packet
 * against the port and the clock in a fixed order (each refusal traced,
 * dropped and, where stated, counted), creates a unicast stream on a
 * mixed-mode port when needed, applies the acceptable master and slave
 * tables, unpacks the body, keeps the message on the stream, calls the
 * message type's receive handler and lets the port and the stream state
 * machine react.
 *
 * Every field is read only after the packet has been length-checked: a
 * payload too short for the common header is dropped and counted as a
 * port receive error before any field is read, and the header's
 * messageLength must lie between the type's minimum length and the bytes
 * received. Every index taken from a packet (messageType, TLV lengths) is
 * range-checked before use.
 *
 * Everything here runs in the clock task with the clock mutex held. */
#ifndef KVT_PTP_RX_H
#define KVT_PTP_RX_H

#include <cstdint>

#include "kvt_PtpClockTask.h"
#include "kvt_PtpMsg.h"
#include "kvt_Status.h"

struct kvt_PtpClockS;
struct kvt_PtpPortS;
struct kvt_PtpStreamS;

/* The step of kvt_PtpV2PortRxMsgHandle that ended the handling of a packet.
 * KVT_PTP_RX_DISPATCHED: every check passed and the type's handler (if
 * any) was called. */
typedef uint32_t kvt_PtpRxStepE;
enum : kvt_PtpRxStepE {
    KVT_PTP_RX_DISPATCHED = 0,
    KVT_PTP_RX_DROP_NO_PORT = 1,        /* no port */
    KVT_PTP_RX_DROP_PORT_INACTIVE = 2,  /* port not ACTIVE */
    KVT_PTP_RX_DROP_TRUNCATED = 3,      /* payload shorter than the common header (counted) */
    KVT_PTP_RX_DROP_VERSION = 4,        /* versionPTP differs from the port's */
    KVT_PTP_RX_DROP_SDO_ID = 5,         /* sdoId differs from the clock's */
    KVT_PTP_RX_DROP_DOMAIN = 6,         /* domainNumber differs from the clock's */
    KVT_PTP_RX_DROP_MSG_TYPE = 7,       /* unknown or reserved messageType */
    KVT_PTP_RX_DROP_SELF = 8,           /* sent by this clock */
    KVT_PTP_RX_DROP_LENGTH = 9,         /* messageLength out of range (counted) */
    KVT_PTP_RX_DROP_ALT_MASTER = 10,    /* alternateMasterFlag set */
    KVT_PTP_RX_DROP_MINOR_VERSION = 11, /* minorVersionPTP filter */
    KVT_PTP_RX_DROP_NO_STREAM = 12,     /* per-stream type without stream */
    KVT_PTP_RX_DROP_DUPLICATE = 13,     /* peer-delay / general message on the other multicast stream */
    KVT_PTP_RX_DROP_ACCEPT_MASTER = 14, /* sender not in the acceptable master table (counted per type) */
    KVT_PTP_RX_DROP_ACCEPT_SLAVE = 15,  /* Delay_Req sender not in the acceptable slave table */
    KVT_PTP_RX_DROP_UNPACK = 16,        /* body could not be unpacked */
    KVT_PTP_RX_STEP_NUM = 17,
};

/* Name of a step ("DISPATCHED", "NO_PORT", ...); "INVALID" out of range. */
const char *kvt_PtpRxStepToStr(uint32_t step);

/* Process-wide count of packets ended by each step (diagnostics): the
 * count of a step, 0 out of range; the clear sets every count to 0. */
uint32_t kvt_PtpRxStepCountGet(uint32_t step);
void kvt_PtpRxStepCountsClear(void);

/* RECV_PKT handler of the clock task. streamHandle -1: the port of the
 * message's portHandle, the stream looked up by destination address (when
 * the port has a multicast stream) and else by source address; otherwise
 * the message's stream. A failed port or stream lookup returns its status;
 * else KVT_OK whatever became of the packet. NULL clock or msg:
 * KVT_INVALID_POINTER. */
kvt_StatusE kvt_PtpTaskMsgRecvPkt(kvt_PtpClockS *clock, kvt_PtpTaskMsgS *msg);

/* The checks and the dispatch of one packet; the step that ended it. */
kvt_PtpRxStepE kvt_PtpV2PortRxMsgHandle(kvt_PtpStreamS *stream, kvt_PtpPortS *port, kvt_PtpTaskMsgS *msg);

/* Mixed-mode unicast stream creation for a packet without stream (the
 * unicast Delay_Req while the multicast stream is MASTER, the multicast
 * Sync while it is SLAVE). The sender is checked against the enabled
 * acceptable tables before anything is created: KVT_PTP_RX_DROP_ACCEPT_MASTER
 * or KVT_PTP_RX_DROP_ACCEPT_SLAVE for a refused sender (nothing created,
 * the refusal counted as at the table checks), else KVT_PTP_RX_DISPATCHED
 * with *streamInOut the new stream when one was created. */
kvt_PtpRxStepE kvt_PtpV2MixedModeStreamCreate(kvt_PtpTaskMsgS *msg, const kvt_PtpV2MsgHeaderS *hdr,
                                              kvt_PtpPortS *port, kvt_PtpStreamS **streamInOut);

/* Signaling receive handler of the message-type table: walks the TLVs
 * within messageLength; 44 plus the TLV bytes consumed. */
uint16_t kvt_PtpV2handleSignaling(kvt_PtpTaskMsgS *msg, kvt_PtpV2MsgS *rx, kvt_PtpStreamS *stream,
                                  kvt_PtpPortS *port);

/* One more port receive error (stops at 0xFFFFFFFF); NULL: nothing. */
void kvt_PtpPortRxErrorCount(kvt_PtpPortS *port);

/* The stream a received message is handled on may be deleted by its
 * handler (a unicast master table replaced over management, a reclaimed
 * negotiated stream...). Every stream deletion reports itself here; while a
 * message is handled on a stream, the receive path keeps watch over that
 * stream (per handling thread, nested handlings each their own watch) and
 * leaves it alone after the handler once it is gone: no accepted count, no
 * interval update, the port's remaining streams run their state machines.
 * kvt_PtpRxStreamGone tells a handler whether the stream it was given went
 * away meanwhile: KVT_TRUE when the stream of the innermost handling in
 * progress on this thread was deleted, else (also outside any handling)
 * KVT_FALSE. NULL to kvt_PtpRxStreamDeleted: nothing. */
void kvt_PtpRxStreamDeleted(const kvt_PtpStreamS *stream);
kvt_BooleanE kvt_PtpRxStreamGone(void);

/* ---- Signaling response area ------------------------------------------------------------ */
constexpr uint16_t KVT_PTP_SIGNALING_RESP_AREA_LEN = 48;
constexpr uint16_t KVT_PTP_SIGNALING_HDR_LEN = 44; /* header + targetPortIdentity */
constexpr uint16_t KVT_PTP_TLV_HEAD_LEN = 4;       /* tlvType + lengthField */
constexpr uint16_t KVT_PTP_SIGNALING_RESP_TLV_MAX = 12; /* GRANT_UNICAST_TRANSMISSION */

/* The TLV work the Signaling handler hands on. The unicast negotiation and
 * the appended-TLV modules bind their operations here; a NULL member (or
 * NULL table) restores the default, which consumes the TLV, answers
 * nothing and sends nothing.
 * - uniNegTlvHandle: one REQUEST/GRANT/CANCEL/ACK_CANCEL TLV (tlv points at
 *   its tlvType, tlvLen = 4 + lengthField, within the message). It may
 *   replace *stream; it packs at most one response TLV of at most respRoom
 *   bytes at resp and sets *respLen (0: no response; above respRoom:
 *   refused, nothing kept). It is called only while the response area
 *   has room for the largest response TLV (KVT_PTP_SIGNALING_RESP_TLV_MAX);
 *   once it has not, further unicast TLVs are skipped unhandled, so that
 *   nothing is granted that the sender would not be told of.
 * - appendedTlvHandle: any other TLV; the bytes consumed (fewer than 4
 *   stops the walk with KVT_DATA_ERROR).
 * - respond: sends the gathered response TLVs (respLen bytes, possibly 0)
 *   in one Signaling message to the sender; its status is the handler's
 *   result status. */
struct kvt_PtpRxSignalingOpsS {
    kvt_StatusE (*uniNegTlvHandle)(kvt_PtpTaskMsgS *msg, const kvt_PtpV2MsgS *rx, const uint8_t *tlv,
                                   uint16_t tlvLen, kvt_PtpStreamS **stream, kvt_PtpPortS *port, uint8_t *resp,
                                   uint16_t respRoom, uint16_t *respLen);
    uint16_t (*appendedTlvHandle)(kvt_PtpPortS *port, kvt_PtpStreamS *stream, const kvt_PtpV2MsgS *rx,
                                  const uint8_t *tlv, uint16_t tlvLen);
    kvt_StatusE (*respond)(kvt_PtpPortS *port, kvt_PtpStreamS *stream, const kvt_PtpTaskMsgS *msg,
                           const uint8_t *resp, uint16_t respLen);
};
void kvt_PtpRxSignalingOpsSet(const kvt_PtpRxSignalingOpsS *ops);

/* Status of the last Signaling walk and the number of TLVs it handled and
 * response TLVs it kept (diagnostics and tests). */
struct kvt_PtpRxSignalingResultS {
    kvt_StatusE status;
    uint32_t tlvCount;
    uint32_t respTlvCount;
    uint32_t respTlvDropped; /* unicast TLVs skipped: no room left for their answer */
    uint16_t respLen;
};
void kvt_PtpRxSignalingLastResultGet(kvt_PtpRxSignalingResultS *out);

#endif
