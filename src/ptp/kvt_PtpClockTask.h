/* The clock task and its task messages.
 *
 * Every piece of PTP work on a clock runs in its clock task, one message at
 * a time under the clock mutex. Work reaches it as fixed-size task messages
 * on the clock's queue (slots of KVT_PTP_TASK_MSG_SIZE bytes): received
 * packets, egress time stamps, timer ticks, local control commands and
 * manual unicast cancels. Producers only post (the queue copies the
 * message; a post waits at most one tick and a full queue loses it); the
 * task loop dispatches each message through a constant handler table.
 *
 * Received packets reach the clock through the node's routing entries
 * (clock, port and stream handles), which point at the clock's queue while
 * the clock's receive (or control) is enabled and at nothing otherwise. */
#ifndef KVT_PTP_CLOCK_TASK_H
#define KVT_PTP_CLOCK_TASK_H

#include <cstdint>

#include "kvt_OsMsgQ.h"
#include "kvt_OsSema.h"
#include "kvt_PtpTypes.h"
#include "kvt_OsSockTs.h"
#include "kvt_Status.h"

struct kvt_PtpClockS;
struct kvt_PtpPortS;
struct kvt_PtpStreamS;

/* ---- Task messages ------------------------------------------------------------------ */
typedef uint32_t kvt_PtpTaskMsgTypeE;
enum : kvt_PtpTaskMsgTypeE {
    KVT_PTP_TASK_MSG_NONE = 0,
    KVT_PTP_TASK_MSG_QUIT = 1,
    KVT_PTP_TASK_MSG_TIMER_TICK = 2,
    KVT_PTP_TASK_MSG_RECV_PKT = 3,
    KVT_PTP_TASK_MSG_TS_RECORD_READY = 4,
    KVT_PTP_TASK_MSG_CONTROL_CMD = 5,
    KVT_PTP_TASK_MSG_MANUAL_CANCEL = 6,
    KVT_PTP_TASK_MSG_HWTIMER_TICK = 7,
};
constexpr uint32_t KVT_PTP_TASK_MSG_TYPE_NUM = 8;

constexpr uint32_t KVT_PTP_TASK_MSG_PAYLOAD_LEN = 1500;
constexpr uint32_t KVT_PTP_TASK_MSG_SIZE = 1584;
constexpr uint32_t KVT_PTP_TASK_STREAM_NONE = 0xFFFFFFFFu;

/* The full form (RECV_PKT, CONTROL_CMD). */
struct kvt_PtpTaskMsgS {
    uint32_t type;         /* kvt_PtpTaskMsgTypeE */
    uint32_t streamHandle; /* -1 when no stream is known */
    uint8_t payload[KVT_PTP_TASK_MSG_PAYLOAD_LEN];
    uint16_t payloadLength; /* bytes used, at most 1500 */
    uint32_t portHandle;
    kvt_PtpPortAddressS srcAddr; /* networkProtocol 0: not given */
    kvt_PtpPortAddressS destAddr;
    kvt_TimeStampS rxTs;
    uint8_t userData[KVT_PTP_RX_USER_DATA_LEN];
};
static_assert(sizeof(kvt_PtpTaskMsgS) == KVT_PTP_TASK_MSG_SIZE, "task message slot size");

/* Shorter forms, each starting with the type. */
struct kvt_PtpTaskMsgQuitS {
    uint32_t type;
    uint32_t streamHandle; /* not read */
    OsSemaIdT ackSema;     /* given by the task before it ends; may be NULL */
};

struct kvt_PtpTaskMsgTimerTickS {
    uint32_t type;
    uint32_t value; /* not read */
};

struct kvt_PtpTaskMsgTsRecordS {
    uint32_t type;
    uint32_t streamHandle;
    uint16_t messageType;
    uint16_t sequenceId;
    kvt_TimeStampS egressTs;
};

struct kvt_PtpTaskMsgManualCancelS {
    uint32_t type;
    uint32_t portHandle;
    uint32_t streamHandle; /* -1: none */
    uint32_t messageType;
    kvt_PtpPortAddressS destAddr;
};

struct kvt_PtpTaskMsgHwTimerTickS {
    uint32_t type;
    uint32_t periodNs;
};

/* ---- What a receiver hands in with a packet -------------------------------------------- */
/* kvt_PtpRxMsgDataS is in kvt_OsSockTs.h. */
struct kvt_PtpPortRxMsgDataS {
    uint32_t portHandle;
    kvt_PtpPortAddressS srcAddr;
    kvt_PtpPortAddressS destAddr;
    kvt_TimeStampS rxTs;
    uint8_t userData[KVT_PTP_RX_USER_DATA_LEN];
};

struct kvt_PtpStreamRxMsgDataS {
    uint32_t streamHandle;
    kvt_TimeStampS rxTs;
    uint8_t userData[KVT_PTP_RX_USER_DATA_LEN];
};

/* kvt_PtpTxTsRecordS (an egress time stamp) is in kvt_OsSockTs.h. */

/* ---- Handler table ------------------------------------------------------------------------- */
typedef kvt_StatusE (*kvt_PtpTaskMsgHandlerFnT)(kvt_PtpClockS *clock, kvt_PtpTaskMsgS *msg);

struct kvt_PtpTaskMsgDefS {
    const char *name;
    kvt_PtpTaskMsgHandlerFnT handler; /* NULL: none (NONE, QUIT) */
};

/* The row of a task message type, NULL above 7. */
const kvt_PtpTaskMsgDefS *kvt_PtpTaskMsgDefGet(uint32_t type);

/* ---- Posting --------------------------------------------------------------------------------
 * A message is built zeroed and sent with a wait of one tick: a queue that
 * does not exist gives KVT_MSGQ_INVALID, a full or failing queue
 * KVT_MSGQ_SEND_FAILED. */

/* A received packet: routed by its destination address to a port or a
 * multicast stream of clock 0 and queued as RECV_PKT. NULL buffer or msgData
 * KVT_INVALID_POINTER; bufferLen 0 KVT_PARAMETER_INVALID; a packet no port
 * or stream owns, a missing clock, or a clock whose receive is disabled is
 * dropped with KVT_OK. A packet above 1500 bytes is cut to 1500. */
kvt_StatusE kvt_PtpRxMsgProcess(const uint8_t *buffer, uint16_t bufferLen, const kvt_PtpRxMsgDataS *msgData);

/* The same for a caller that knows the port (portHandle above 3:
 * KVT_PARAMETER_INVALID) or the stream (above 127: KVT_PARAMETER_INVALID);
 * posted to that handle's routing entry. */
kvt_StatusE kvt_PtpPortRxMsgProcess(const uint8_t *buffer, uint16_t bufferLen, const kvt_PtpPortRxMsgDataS *msgData);
kvt_StatusE kvt_PtpStreamRxMsgProcess(const uint8_t *buffer, uint16_t bufferLen,
                                      const kvt_PtpStreamRxMsgDataS *msgData);

/* An egress time stamp to the stream's routing entry as TS_RECORD_READY. */
kvt_StatusE kvt_PtpTsRecordProcess(const kvt_PtpTxTsRecordS *tsRecord);

/* Registers the two entries above (and the event-message test of a sent
 * frame) as the receive road's engine entries of the time-stamped sockets;
 * the node's create does it. */
void kvt_PtpSockTsBind(void);

/* A local control record (at most 1500 bytes used) as CONTROL_CMD to the
 * clock's routing entry. clockHandle other than 0: KVT_PARAMETER_INVALID. */
kvt_StatusE kvt_PtpSendControlMsg(kvt_PtpClockHandleT clockHandle, uint32_t streamHandle, const void *ctrl,
                                  uint32_t ctrlLen);

/* A MANUAL_CANCEL to the port's clock queue. */
kvt_StatusE kvt_PtpManualCancelPost(kvt_PtpPortS *port, kvt_PtpStreamS *stream, uint32_t messageType,
                                    const kvt_PtpPortAddressS *dest);

/* A TIMER_TICK to the clock's queue. */
kvt_StatusE kvt_PtpTimerTickPost(kvt_PtpClockS *clock, uint32_t value);

/* A HWTIMER_TICK to the clock's routing entry, waiting waitTicks. */
kvt_StatusE kvt_PtpHwTimerTickPost(kvt_PtpClockHandleT clockHandle, uint32_t periodNs, int32_t waitTicks);

/* ---- Task ------------------------------------------------------------------------------------ */

/* Entry of the clock task (argument not read): takes the newest clock from
 * the node and serves its queue until QUIT. */
int kvt_PtpTask(int argument);

/* Handlers of the table. */
kvt_StatusE kvt_PtpTaskMsgTimerTick(kvt_PtpClockS *clock, kvt_PtpTaskMsgS *msg);
kvt_StatusE kvt_PtpTaskMsgTsRecordReady(kvt_PtpClockS *clock, kvt_PtpTaskMsgS *msg);
kvt_StatusE kvt_PtpTaskMsgControlCmd(kvt_PtpClockS *clock, kvt_PtpTaskMsgS *msg);
kvt_StatusE kvt_PtpTaskMsgManualCancel(kvt_PtpClockS *clock, kvt_PtpTaskMsgS *msg);
kvt_StatusE kvt_PtpHandleHwTimerTick(kvt_PtpClockS *clock, kvt_PtpTaskMsgS *msg);

/* Diagnostics kept for the clock: the name of the task message being
 * handled and of the last received PTP message type ("" when none). The
 * receive path sets the second. */
const char *kvt_PtpClockTaskMsgNameGet(const kvt_PtpClockS *clock);
const char *kvt_PtpClockLastRxMsgNameGet(const kvt_PtpClockS *clock);
void kvt_PtpClockLastRxMsgNameSet(kvt_PtpClockS *clock, const char *name);

/* ---- Small clock utilities -------------------------------------------------------------------- */

/* Debug command (prints on stdout): starts (enable 1) or stops (0) one of
 * the stream's message timers 0..9 (8 unused). */
kvt_StatusE kvt_PtpStreamMsgTimerEnable(kvt_PtpStreamHandleT streamHandle, uint32_t timerId, uint32_t enable);

/* Switches the once-per-second trace of the clock's UTC time (any non-zero
 * enable is TRUE). */
kvt_StatusE kvt_PtpClockTimeTraceEnable(kvt_PtpClockHandleT clockHandle, kvt_BooleanE enable);
kvt_BooleanE kvt_PtpClockTimeTraceEnabled(const kvt_PtpClockS *clock);
/* The trace itself (the clock's once-per-second timer calls it). */
void kvt_PtpClockTimeTrace(kvt_PtpClockS *clock);

/* Traces a time stamp as UTC calendar time (module 14, level 2). */
void kvt_PtpUtcTimeTrace(const kvt_TimeStampS *t);
/* The clock's UTC time minus the offset from master of the lowest-numbered stream. */
void kvt_PtpUtcTimeShow(void);
/* UTC of the clock: its time minus currentUtcOffset of the time properties
 * in use (a negative offset adds), 48-bit seconds. Clock mutex held. */
kvt_StatusE kvt_PtpClockUtcTimeGet(kvt_PtpClockS *clock, kvt_TimeStampS *utc);
kvt_StatusE kvt_PtpClockUtcPrint(kvt_PtpClockHandleT clockHandle, kvt_TimeStampS *utc);
void kvt_PtpGeneralTraceLevelSet(uint8_t level);

#endif
