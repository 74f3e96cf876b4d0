/* Message issue: the senders of Sync, Delay_Req, Pdelay_Req, Pdelay_Resp
 * and Announce that the stream timers and the Pdelay_Req handler call, the
 * padding of event messages and the log2 interval to time conversion.
 *
 * All senders run in the clock task with the clock mutex held. Each builds
 * its message in a 1500-byte transmit buffer of its own and sends it through
 * kvt_PtpTransmitMsg; a send refused because the port cannot transmit
 * records the port fault (Announce 2, Sync 1, Delay_Req 3, Pdelay_Req 5,
 * Pdelay_Resp 6) and puts the port in FAULTY. A message that cannot be
 * packed is not sent. */
#ifndef KVT_PTP_ISSUE_H
#define KVT_PTP_ISSUE_H

#include <cstdint>

#include "kvt_PtpMsg.h"
#include "kvt_PtpTypes.h"

struct kvt_PtpStreamS;

/* Size of the transmit buffer every sender builds in. */
constexpr uint16_t KVT_PTP_ISSUE_BUF_LEN = 1500;
/* Room for the TLVs of an Announce after its 64 bytes. */
constexpr uint16_t KVT_PTP_ISSUE_ANNC_TLV_ROOM = 1436;

/* Port fault numbers of the senders. */
enum : uint32_t {
    KVT_PTP_ISSUE_FAULT_SYNC = 1,
    KVT_PTP_ISSUE_FAULT_ANNOUNCE = 2,
    KVT_PTP_ISSUE_FAULT_DELAY_REQ = 3,
    KVT_PTP_ISSUE_FAULT_PDELAY_REQ = 5,
    KVT_PTP_ISSUE_FAULT_PDELAY_RESP = 6,
};

void kvt_PtpV2IssueAnnounce(kvt_PtpStreamS *stream);
void kvt_PtpV2IssueSync(kvt_PtpStreamS *stream);
void kvt_PtpV2IssueDelayReq(kvt_PtpStreamS *stream);
void kvt_PtpV2IssuePeerDelayReq(kvt_PtpStreamS *stream);
/* Answers a Pdelay_Req received at requestReceiptTime (T2) by the port's
 * pdRespTxMethod. */
void kvt_PtpV2IssuePeerDelayResp(kvt_PtpStreamS *stream, const kvt_PtpV2MsgHeaderS *request,
                                 const kvt_TimeStampS *requestReceiptTime);

/* Appends the event padding of index (0 Sync, 1 Delay_Req, 2 Pdelay_Req,
 * 3 Pdelay_Resp) to the message of currentLength bytes in buf (bufLen
 * bytes, at most 1500 used): a PAD TLV of the stream's PAD size (when it
 * and the room are above 3), then the stream's count of zero bytes. The
 * bytes appended (the caller adds them to messageLength); 0 for NULL, an
 * index above 3, or a message that already fills the buffer. */
uint16_t kvt_PtpEventPaddingAppendTo(kvt_PtpStreamS *stream, uint32_t index, uint16_t currentLength, uint8_t *buf,
                                     uint16_t bufLen);

/* A log2 message interval as a time interval: 64 and above (127 too) the
 * largest interval (seconds word 0x80000000 << 32), 0..63 2^n s, -29..-1
 * 1e9 >> -n ns, -30 and below 1 ns. NULL out: nothing. */
void kvt_PtpConvertLog2IntervalToTime(int8_t log2Interval, kvt_TimeStampS *out);

#endif
