/* MANAGEMENT messages (messageType 13): reception, boundary-clock
 * forwarding, the management-id switch that answers GET, SET and COMMAND
 * requests with the clock's and the ports' data sets, the error answers,
 * and the sending side (a MANAGEMENT message with one TLV on a stream).
 *
 * A received message is handled in the clock task under the clock mutex:
 * forwarded to the clock's other ports (boundary clock), checked against
 * the clock's management policy (allowed sources, write access), checked
 * for its target, then served by the management-id table (NULL_MANAGEMENT,
 * CLOCK_DESCRIPTION, FAULT_LOG) or by the switch. Only the first TLV of a
 * message is processed; every read is bounded by the message. A RESPONSE
 * or an ACKNOWLEDGE is never answered.
 *
 * Answers are built in a transmit buffer of the call (header and body, then
 * the response TLV 48 bytes in) and packed against the room that buffer
 * has left: a data answer that does not fit is replaced by a
 * RESPONSE_TOO_BIG error. */
#ifndef KVT_PTP_MGMT_H
#define KVT_PTP_MGMT_H

#include <cstdint>

#include "kvt_DList.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpClockTask.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpStream.h"
#include "kvt_Status.h"

struct kvt_PtpClockS;
struct kvt_PtpPortS;
struct kvt_PtpStreamS;

/* The clock's port list and the port of one of its links. */
kvt_DListS &kvt_PtpMgmtPortList(kvt_PtpClockS *clock);
kvt_PtpPortS *kvt_PtpMgmtPortOfLink(kvt_DListS *link);

/* ---- Actions, ids, error ids --------------------------------------------------------------- */
typedef uint32_t kvt_PtpV2MgmtActionE;
enum : kvt_PtpV2MgmtActionE {
    KVT_PTP_MGMT_GET = 0,
    KVT_PTP_MGMT_SET = 1,
    KVT_PTP_MGMT_RESPONSE = 2,
    KVT_PTP_MGMT_COMMAND = 3,
    KVT_PTP_MGMT_ACKNOWLEDGE = 4,
};
/* "GET", "SET", "RSP", "CMD", "ACK"; "INVALID" above 4. */
const char *kvt_PtpV2MgmtActionToStr(uint32_t action);

typedef uint16_t kvt_PtpV2MgmtIdE;
enum : kvt_PtpV2MgmtIdE {
    KVT_PTP_MGMT_ID_NULL_MANAGEMENT = 0x0000,
    KVT_PTP_MGMT_ID_CLOCK_DESCRIPTION = 0x0001,
    KVT_PTP_MGMT_ID_USER_DESCRIPTION = 0x0002,
    KVT_PTP_MGMT_ID_SAVE_IN_NON_VOLATILE_STORAGE = 0x0003,
    KVT_PTP_MGMT_ID_RESET_NON_VOLATILE_STORAGE = 0x0004,
    KVT_PTP_MGMT_ID_INITIALIZE = 0x0005,
    KVT_PTP_MGMT_ID_FAULT_LOG = 0x0006,
    KVT_PTP_MGMT_ID_FAULT_LOG_RESET = 0x0007,
    KVT_PTP_MGMT_ID_DEFAULT_DATA_SET = 0x2000,
    KVT_PTP_MGMT_ID_CURRENT_DATA_SET = 0x2001,
    KVT_PTP_MGMT_ID_PARENT_DATA_SET = 0x2002,
    KVT_PTP_MGMT_ID_TIME_PROPERTIES_DATA_SET = 0x2003,
    KVT_PTP_MGMT_ID_PORT_DATA_SET = 0x2004,
    KVT_PTP_MGMT_ID_PRIORITY1 = 0x2005,
    KVT_PTP_MGMT_ID_PRIORITY2 = 0x2006,
    KVT_PTP_MGMT_ID_DOMAIN = 0x2007,
    KVT_PTP_MGMT_ID_SLAVE_ONLY = 0x2008,
    KVT_PTP_MGMT_ID_LOG_ANNOUNCE_INTERVAL = 0x2009,
    KVT_PTP_MGMT_ID_ANNOUNCE_RECEIPT_TIMEOUT = 0x200A,
    KVT_PTP_MGMT_ID_LOG_SYNC_INTERVAL = 0x200B,
    KVT_PTP_MGMT_ID_VERSION_NUMBER = 0x200C,
    KVT_PTP_MGMT_ID_ENABLE_PORT = 0x200D,
    KVT_PTP_MGMT_ID_DISABLE_PORT = 0x200E,
    KVT_PTP_MGMT_ID_TIME = 0x200F,
    KVT_PTP_MGMT_ID_CLOCK_ACCURACY = 0x2010,
    KVT_PTP_MGMT_ID_UTC_PROPERTIES = 0x2011,
    KVT_PTP_MGMT_ID_TRACEABILITY_PROPERTIES = 0x2012,
    KVT_PTP_MGMT_ID_TIMESCALE_PROPERTIES = 0x2013,
    KVT_PTP_MGMT_ID_UNICAST_NEGOTIATION_ENABLE = 0x2014,
    KVT_PTP_MGMT_ID_PATH_TRACE_LIST = 0x2015,
    KVT_PTP_MGMT_ID_PATH_TRACE_ENABLE = 0x2016,
    KVT_PTP_MGMT_ID_GRANDMASTER_CLUSTER_TABLE = 0x2017,
    KVT_PTP_MGMT_ID_UNICAST_MASTER_TABLE = 0x2018,
    KVT_PTP_MGMT_ID_UNICAST_MASTER_MAX_TABLE_SIZE = 0x2019,
    KVT_PTP_MGMT_ID_ACCEPTABLE_MASTER_TABLE = 0x201A,
    KVT_PTP_MGMT_ID_ACCEPTABLE_MASTER_TABLE_ENABLED = 0x201B,
    KVT_PTP_MGMT_ID_ACCEPTABLE_MASTER_MAX_TABLE_SIZE = 0x201C,
    KVT_PTP_MGMT_ID_ALTERNATE_MASTER = 0x201D,
    KVT_PTP_MGMT_ID_ALTERNATE_TIME_OFFSET_ENABLE = 0x201E,
    KVT_PTP_MGMT_ID_ALTERNATE_TIME_OFFSET_NAME = 0x201F,
    KVT_PTP_MGMT_ID_ALTERNATE_TIME_OFFSET_MAX_KEY = 0x2020,
    KVT_PTP_MGMT_ID_ALTERNATE_TIME_OFFSET_PROPERTIES = 0x2021,
    KVT_PTP_MGMT_ID_TRANSPARENT_CLOCK_DEFAULT_DATA_SET = 0x4000,
    KVT_PTP_MGMT_ID_TRANSPARENT_CLOCK_PORT_DATA_SET = 0x4001,
    KVT_PTP_MGMT_ID_PRIMARY_DOMAIN = 0x4002,
    KVT_PTP_MGMT_ID_DELAY_MECHANISM = 0x6000,
    KVT_PTP_MGMT_ID_LOG_MIN_PDELAY_REQ_INTERVAL = 0x6001,
};

typedef uint16_t kvt_PtpV2MgmtErrorIdE;
enum : kvt_PtpV2MgmtErrorIdE {
    KVT_PTP_MGMT_ERR_RESPONSE_TOO_BIG = 0x0001,
    KVT_PTP_MGMT_ERR_NO_SUCH_ID = 0x0002,
    KVT_PTP_MGMT_ERR_WRONG_LENGTH = 0x0003,
    KVT_PTP_MGMT_ERR_WRONG_VALUE = 0x0004,
    KVT_PTP_MGMT_ERR_NOT_SETABLE = 0x0005,
    KVT_PTP_MGMT_ERR_NOT_SUPPORTED = 0x0006,
    KVT_PTP_MGMT_ERR_GENERAL_ERROR = 0xFFFE,
};
/* Names by error id 0..6, index 7 for every id above 6. */
extern const char *const kvt_PtpV2MgmtErrorNames[8];
const char *kvt_PtpV2MgmtErrorToStr(uint32_t errorId);

/* ---- Sizes ---------------------------------------------------------------------------------- */
constexpr uint16_t KVT_PTP_MGMT_HDR_LEN = 48;       /* header and management body */
constexpr uint16_t KVT_PTP_MGMT_TX_BUF_LEN = 1498;  /* largest message sent (1500 less the IPv6 trailer) */
constexpr uint16_t KVT_PTP_MGMT_RESP_ROOM = KVT_PTP_MGMT_TX_BUF_LEN - KVT_PTP_MGMT_HDR_LEN;

/* Calls fn(port) for each port of the clock, in the clock's port list
 * order; fn may not unlink ports. Clock mutex held. */
template <class Fn>
void kvt_PtpMgmtForEachPort(kvt_PtpClockS *clock, Fn fn)
{
    kvt_DListS *head = &kvt_PtpMgmtPortList(clock);
    if (kvt_DListIsLinked(head) != KVT_TRUE)
        return;
    for (kvt_DListS *link = head->next; link != nullptr && link != head;) {
        kvt_DListS *next = link->next;
        fn(kvt_PtpMgmtPortOfLink(link));
        link = next;
    }
}

/* targetScope of a request (see kvt_V2HandleManagementTLV). */
uint16_t kvt_PtpV2MgmtTargetScope(const kvt_PtpPortIdentityS *target);

/* ---- Receive side (clock task, clock mutex held) --------------------------------------------- */

/* MANAGEMENT receive handler of the message-type table: messageLength, or
 * 48 plus the TLV bytes the table path consumed; 0 for a request that the
 * switch found malformed. */
uint16_t kvt_PtpV2MsgMgmtHandle(kvt_PtpTaskMsgS *rxBuf, kvt_PtpV2MsgS *msg, kvt_PtpStreamS *stream,
                                kvt_PtpPortS *port);

/* The management-id table path (NULL_MANAGEMENT, CLOCK_DESCRIPTION,
 * FAULT_LOG): TLV bytes consumed; 0 when the id is not the table's. */
uint16_t kvt_PtpV2MgmtTlvHandle(const kvt_PtpTaskMsgS *rxBuf, kvt_PtpV2MsgS *msg, kvt_PtpStreamS *stream,
                                kvt_PtpPortS *port);

/* Table handlers: (port, action, the received TLV of tlvLen bytes, the
 * response area of respRoom bytes) -> size of the TLV written (0: none). */
typedef uint16_t (*kvt_PtpV2MgmtTlvHandlerFnT)(kvt_PtpPortS *port, const uint32_t *actionField, const uint8_t *tlv,
                                               uint16_t tlvLen, uint8_t *responseTlv, uint16_t respRoom);
uint16_t kvt_PtpV2MgmtTlvNullHandle(kvt_PtpPortS *port, const uint32_t *actionField, const uint8_t *tlv,
                                    uint16_t tlvLen, uint8_t *responseTlv, uint16_t respRoom);
uint16_t kvt_PtpV2MgmtTlvClockDescrHandle(kvt_PtpPortS *port, const uint32_t *actionField, const uint8_t *tlv,
                                          uint16_t tlvLen, uint8_t *responseTlv, uint16_t respRoom);
/* USER_DESCRIPTION in the handler form of the table (no row of the table
 * names it: the id switch serves USER_DESCRIPTION). GET and SET are
 * answered with the node's user description as PTPText (up to 128
 * characters, padded to an even length); a SET changes nothing. A
 * RESPONSE's text is traced. Errors as the other table handlers:
 * COMMAND NOT_SUPPORTED, a GET with data WRONG_LENGTH, no room
 * RESPONSE_TOO_BIG. */
uint16_t kvt_PtpV2MgmtTlvUserDescrHandle(kvt_PtpPortS *port, const uint32_t *actionField, const uint8_t *tlv,
                                         uint16_t tlvLen, uint8_t *responseTlv, uint16_t respRoom);

struct kvt_PtpMgmtClockDescriptionS;
/* Gathers the CLOCK_DESCRIPTION of a port: KVT_OK or the physical-address
 * command's failure. */
kvt_StatusE kvt_PtpV2MgmtTlvClockDescrGather(kvt_PtpPortS *port, kvt_PtpMgmtClockDescriptionS *out);

/* Traces a received MANAGEMENT_ERROR_STATUS TLV of tlvLen bytes;
 * lengthField + 4, or 0 when it is malformed. */
uint16_t kvt_PtpV2MgmtErrorStatusTlvTrace(const uint8_t *tlv, uint16_t tlvLen, const kvt_PtpV2MsgS *msg,
                                          kvt_PtpPortS *port);

/* Target clockIdentity equals own or is all ones. */
kvt_BooleanE kvt_PtpV2MgmtPortIdentityMatch(const kvt_PtpClockIdentityT *own, const kvt_PtpPortIdentityS *target);
/* Also portNumber: target 0xFFFF or equal. */
kvt_BooleanE kvt_PtpPortIdentityMatchesTarget(const kvt_PtpPortIdentityS *portId, const kvt_PtpPortIdentityS *target);

/* ---- Response side ---------------------------------------------------------------------------- */

/* Response header and body from the request, packed into txBuf: 48. */
uint16_t kvt_PtpV2MgmtMsgHeaderInit(const kvt_PtpV2MsgS *req, kvt_PtpPortS *port, kvt_PtpV2MsgS *resp,
                                    uint8_t *txBuf);
/* Sends the response in txBuf (its TLV 48 bytes in): msgLength when sent,
 * 0 otherwise (also when msgLength does not match the TLV's lengthField). */
uint16_t kvt_PtpV2MgmtTlvRespond(const kvt_PtpTaskMsgS *rxBuf, kvt_PtpV2MsgS *resp, kvt_PtpPortS *port,
                                 uint8_t *txBuf, uint16_t msgLength);
/* Builds a MANAGEMENT_ERROR_STATUS answer in txBuf (text NULL: the error's
 * name) and sends it like kvt_PtpV2MgmtTlvRespond. */
uint16_t kvt_PtpV2MgmtErrorTlvRespond(const kvt_PtpTaskMsgS *rxBuf, kvt_PtpV2MsgS *resp, kvt_PtpPortS *port,
                                      uint8_t *txBuf, uint16_t errorId, uint16_t managementId, const char *text);

/* ---- Sending side ------------------------------------------------------------------------------ */

/* A MANAGEMENT message with one TLV (tlvLength bytes; none: the profile's
 * TLV-append hook fills it) on the stream, to dest (NULL: the stream's
 * destination). KVT_INVALID_POINTER no stream, KVT_DATA_ERROR pack failure,
 * KVT_TRANSMIT_FAILED send failure (port fault 8). */
kvt_StatusE kvt_PtpV2MgmtTlvInitiate(const kvt_PtpPortAddressS *dest, kvt_PtpStreamS *stream,
                                     const kvt_PtpPortIdentityS *target, uint32_t action, const uint8_t *tlv,
                                     uint8_t tlvLength);
/* By stream handle (the caller holds the clock mutex); KVT_INVALID_OPERATION
 * for an action above 4, the stream lookup's status. */
kvt_StatusE kvt_PtpV2MgmtTlvToStreamSend(kvt_PtpStreamHandleT stream, const kvt_PtpPortIdentityS *target,
                                         uint32_t action, const uint8_t *tlv, uint32_t tlvLength);
/* A request without data: the 6-byte TLV {1, 2, managementId}. */
kvt_StatusE kvt_PtpV2MgmtIdToStreamSend(kvt_PtpStreamHandleT stream, const kvt_PtpPortIdentityS *target,
                                        uint32_t action, uint16_t managementId);

/* ---- Policy and counters ------------------------------------------------------------------------ */

/* Who may manage the clock over the network. By default management
 * messages may read (GET) but not change anything: SET and COMMAND
 * requests from the network are refused (NOT_SETABLE) unless
 * networkWriteEnable is TRUE. With allowedSourceCount above 0 only
 * requests whose source address is one of allowedSource[] are served at
 * all; the others are counted and dropped unanswered. A clock create puts
 * the defaults back. */
constexpr uint32_t KVT_PTP_MGMT_ALLOWED_SOURCES_MAX = 8;
struct kvt_PtpMgmtPolicyS {
    kvt_BooleanE networkWriteEnable; /* FALSE */
    uint32_t allowedSourceCount;     /* 0 = any source; at most KVT_PTP_MGMT_ALLOWED_SOURCES_MAX */
    kvt_PtpPortAddressS allowedSource[KVT_PTP_MGMT_ALLOWED_SOURCES_MAX];
};

/* The defaults above (the record cleared first); KVT_INVALID_POINTER for NULL. */
kvt_StatusE kvt_PtpMgmtPolicyStructInit(kvt_PtpMgmtPolicyS *pPolicy);
/* networkWriteEnable a boolean, allowedSourceCount at most
 * KVT_PTP_MGMT_ALLOWED_SOURCES_MAX, each allowed source a valid port
 * address; else reported and KVT_PARAMETER_INVALID. */
kvt_StatusE kvt_PtpMgmtPolicyCheck(const kvt_PtpMgmtPolicyS *pPolicy);
/* The clock's policy, read or replaced (after the check) under the clock
 * mutex; the clock lookup's status. */
kvt_StatusE kvt_PtpMgmtPolicyGet(kvt_PtpClockHandleT clockHandle, kvt_PtpMgmtPolicyS *pPolicy);
kvt_StatusE kvt_PtpMgmtPolicySet(kvt_PtpClockHandleT clockHandle, const kvt_PtpMgmtPolicyS *pPolicy);
/* The defaults again (clock create). */
void kvt_PtpMgmtPolicyReset(void);

/* Process-wide management counters (diagnostics and tests). */
struct kvt_PtpMgmtStatsS {
    uint32_t received;            /* MANAGEMENT messages handed to the handler */
    uint32_t answered;            /* answers sent (data or error) */
    uint32_t forwarded;           /* copies sent on other ports */
    uint32_t forwardFailed;
    uint32_t sourceRefused;       /* source not on the allow-list: dropped */
    uint32_t writeRefused;        /* SET/COMMAND refused by the read-only policy */
    uint32_t notAnswered;         /* RESPONSE / ACKNOWLEDGE received (never answered) */
    uint32_t malformed;           /* refused by the framing checks */
    uint32_t tooBig;              /* answers replaced by RESPONSE_TOO_BIG */
    uint32_t unwantedMulticast;   /* multicast requests on a port without multicast stream */
    uint32_t unwantedMulticastReports; /* of those, reported (rate-limited) */
    uint32_t txFailed;
};
void kvt_PtpMgmtStatsGet(kvt_PtpMgmtStatsS *out);
void kvt_PtpMgmtStatsClear(void);
/* One more answer replaced by RESPONSE_TOO_BIG (the switch counts them). */
void kvt_PtpMgmtTooBigCount(void);
/* Seconds between two reports of unwanted multicast requests. */
constexpr uint32_t KVT_PTP_MGMT_UNWANTED_MCAST_REPORT_SEC = 10;

/* ---- Management-id switch (kvt_PtpMgmtSwitch.cpp) ----------------------------------------------- */

/* Serves one request TLV (tlvBytes bytes at tlv) for a GET, SET or COMMAND
 * addressed to this clock. The response TLV (data or error status) is built
 * at respTlv within respRoom bytes; *respLength its size (0: none). Returns
 * the request TLV size (lengthField + 4), 0 for a malformed TLV (counted as
 * a receive error of the port, not answered). */
uint16_t kvt_V2HandleManagementTLV(uint16_t targetScope, kvt_PtpV2MsgS *msg, const uint8_t *tlv, uint16_t tlvBytes,
                                   uint8_t *respTlv, uint16_t respRoom, kvt_PtpPortS *port, uint16_t *respLength);

/* DEFAULT_DATA_SET and its members: packs the data set (20 bytes) or one
 * member (2 bytes) into out (room bytes); 0 for another id or no room. */
uint16_t kvt_PtpV2MgmtDefaultDsGet(const kvt_PtpClockS *clock, uint16_t managementId, uint8_t *out, uint16_t room);

#endif
