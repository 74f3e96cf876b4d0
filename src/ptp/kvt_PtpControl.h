/* Local control commands: changes to a clock that must be made inside its
 * clock task, in order with the messages it handles.
 *
 * Callers outside the task pack a command into a local control message
 * (at most 68 bytes) and post it as a CONTROL_CMD task message; the task's
 * CONTROL_CMD handler looks up the stream named in the task message (none
 * for stream handle 0xFFFFFFFF) and runs handleLocalCtrlMessages under the
 * clock mutex:
 *   1 SET_PARENT_DATA  install a parent data set chosen by the application
 *                      (rxPortNumber 0 local, 0xFFFF external, else the
 *                      portNumber on which the parent is received)
 *   2 SET_CLOCK_PARAM  one clock parameter (ingress / egress clockClass,
 *                      egress class update trigger)
 *   3 keep-alive       a stream's keepAlive seconds
 *
 * The module also holds a few direct operations: setting the clock time
 * from a date string, setting a stream's Sync or Delay_Req interval from a
 * rate, and two deprecated stubs. */
#ifndef KVT_PTP_CONTROL_H
#define KVT_PTP_CONTROL_H

#include <cstdint>

#include "kvt_PtpClock.h"
#include "kvt_PtpClockDs.h"
#include "kvt_PtpClockTask.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

/* ---- Messages ----------------------------------------------------------------------------- */

typedef uint32_t kvt_PtpLocalCtrlCmdE;
enum : kvt_PtpLocalCtrlCmdE {
    KVT_PTP_LOCAL_CTRL_CMD_SET_PARENT_DATA = KVT_PTP_LOCAL_CTRL_SET_PARENT_DATA, /* 1 */
    KVT_PTP_LOCAL_CTRL_CMD_SET_CLOCK_PARAM = 2,
    KVT_PTP_LOCAL_CTRL_CMD_STREAM_KEEP_ALIVE = 3,
};

/* SET_CLOCK_PARAM: the parameter's bytes as kvt_PtpClockParamPack packs them. */
constexpr uint32_t KVT_PTP_CLOCK_PARAM_MAX_LEN = 4;
struct kvt_PtpLocalCtrlClockParamS {
    uint32_t command; /* 2 */
    uint32_t paramId; /* kvt_PtpClockParamE */
    uint8_t value[KVT_PTP_CLOCK_PARAM_MAX_LEN];
};
static_assert(sizeof(kvt_PtpLocalCtrlClockParamS) == 12, "SET_CLOCK_PARAM record is 12 bytes");

/* Stream keep-alive: posted with the stream's handle. */
struct kvt_PtpLocalCtrlKeepAliveS {
    uint32_t command; /* 3 */
    uint32_t keepAlive; /* seconds */
};
static_assert(sizeof(kvt_PtpLocalCtrlKeepAliveS) == 8, "keep-alive record is 8 bytes");

/* Any local control message; command is the first word of each form. */
union kvt_PtpLocalCtrlMsgS {
    uint32_t command;
    kvt_PtpLocalCtrlParentDataS setParentData;
    kvt_PtpLocalCtrlClockParamS setClockParam;
    kvt_PtpLocalCtrlKeepAliveS keepAlive;
};
constexpr uint32_t KVT_PTP_LOCAL_CTRL_MSG_MAX_LEN = 68;
static_assert(sizeof(kvt_PtpLocalCtrlMsgS) == KVT_PTP_LOCAL_CTRL_MSG_MAX_LEN, "local control message is 68 bytes");

/* The change-reason texts the commands leave on the clock. */
constexpr const char *KVT_PTP_CHANGE_REASON_SET_PARENT_DATA = "SET_PARENT_DATA";
constexpr const char *KVT_PTP_CHANGE_REASON_SET_CLOCK_PARAM = "SET_CLOCK_PARAM";

/* ---- Clock parameters of SET_CLOCK_PARAM ------------------------------------------------------ */

typedef uint32_t kvt_PtpClockParamE;
enum : kvt_PtpClockParamE {
    KVT_PTP_CLOCK_PARAM_INGRESS_CLOCK_CLASS = 0,         /* uint8_t */
    KVT_PTP_CLOCK_PARAM_EGRESS_CLOCK_CLASS = 1,          /* uint8_t */
    KVT_PTP_CLOCK_PARAM_EGRESS_CLASS_UPDATE_TRIGGER = 2, /* uint32_t */
};
constexpr uint32_t KVT_PTP_CLOCK_PARAM_NUM = 3;

/* Copies the parameter's bytes (1, 1 or 4) from value into buffer and
 * returns their count; 0 for an unknown parameter or NULL pointers. */
uint32_t kvt_PtpClockParamPack(kvt_PtpClockParamE paramId, const void *value, void *buffer);

/* Writes the packed bytes into the clock's setting. Clock mutex held.
 * NULL clock or value: KVT_INVALID_POINTER; unknown parameter:
 * KVT_PARAMETER_INVALID (both traced, nothing changes). */
kvt_StatusE kvt_PtpClockParamSet(kvt_PtpClockS *pClock, kvt_PtpClockParamE paramId, const void *value);

/* ---- Path trace list ---------------------------------------------------------------------------- */

/* Replaces a path trace list's contents: count 0 empties it and frees its
 * storage; the same count and contents change nothing; a count up to the
 * capacity reuses the storage; a larger count allocates exactly count
 * entries (KVT_NO_MEMORY, list unchanged). NULL list, or NULL
 * identities with a count: KVT_INVALID_POINTER. Clock mutex held. */
kvt_StatusE kvt_PtpClockPathTraceListUpdate(kvt_PtpPathTraceListS *pList, uint16_t count,
                                            const kvt_PtpClockIdentityT *identities);

/* ---- Posting ---------------------------------------------------------------------------------------
 * Each builds the message zeroed and posts it to the clock task
 * (kvt_PtpSendControlMsg). A posting failure is reported "Problem sending
 * local control message" and its status returned. No clock mutex is
 * needed (or taken). */

/* SET_PARENT_DATA with the parent data set as given. A failure also
 * reports "sendLocalControlMessage() failed." unless the process is
 * shutting down. */
kvt_StatusE sendLocalControlMessage(kvt_PtpClockHandleT clockHandle, const kvt_PtpParentDS *pds,
                                    uint16_t rxPortNumber);

/* SET_CLOCK_PARAM; an unknown parameter (packed size 0) gives
 * KVT_PARAMETER_INVALID and posts nothing. */
kvt_StatusE kvt_PtpClockParamSend(kvt_PtpClockHandleT clockHandle, kvt_PtpClockParamE paramId, const void *value);

/* Stream keep-alive for the stream, posted on the stream's clock; the
 * stream lookup's status when it fails. */
kvt_StatusE kvt_PtpStreamCtrlValueSend(kvt_PtpStreamHandleT streamHandle, uint32_t seconds);

/* ---- Execution (clock task, clock mutex held) ---------------------------------------------------------- */

/* Executes one CONTROL_CMD task message; stream is the stream the task
 * message names, or NULL. A payload too short for its command is dropped
 * with a report. */
void handleLocalCtrlMessages(kvt_PtpStreamS *stream, const kvt_PtpTaskMsgS *msg);

/* ---- Clock time ---------------------------------------------------------------------------------------- */

/* Sets the clock of the port's clock from "YYYY-MM-DD hh:mm:ss", read as
 * local time without daylight saving, plus the UTC offset (37 s for a
 * version 1 port or while currentUtcOffsetValid is FALSE, else the clock's
 * currentUtcOffset). The port lookup's status; KVT_PARAMETER_INVALID for a
 * text that does not read or convert; else kvt_PtpPortClockTimeSet's. */
kvt_StatusE kvt_PtpClockTimeSetFromString(kvt_PtpPortHandleT portHandle, const char *text);

/* Sets the clock of the port's clock to {secondsHi:secondsLo, 0 ns} through
 * the CLOCK_TIME_SET hardware command, under the clock mutex. */
kvt_StatusE kvt_PtpPortClockTimeSet(kvt_PtpPortHandleT portHandle, uint32_t secondsLo, uint16_t secondsHi);

/* ---- Intervals from rates --------------------------------------------------------------------------------
 * Rates 1..1024; outside that range (reported) KVT_PARAMETER_INVALID;
 * otherwise the stream's interval setter's status. */
kvt_StatusE kvt_PtpStreamSyncSecPerPktSet(kvt_PtpStreamHandleT streamHandle, int16_t secondsPerPacket);
kvt_StatusE kvt_PtpStreamSyncPktPerSecSet(kvt_PtpStreamHandleT streamHandle, int16_t packetsPerSecond);
kvt_StatusE kvt_PtpStreamDelayReqSecPerPktSet(kvt_PtpStreamHandleT streamHandle, int16_t secondsPerPacket);
kvt_StatusE kvt_PtpStreamDelayReqPktPerSecSet(kvt_PtpStreamHandleT streamHandle, int16_t packetsPerSecond);

/* The stream's Sync or Delay_Req log2 interval (kvt_PtpStreamLogIntervalSet
 * of Sync or Delay_Resp): checked by the clock's profile (which may adjust
 * it), then set under the clock mutex (Delay_Req also as the interval in
 * use) and the stream's timers re-evaluated; a unicast stream on a port
 * with unicast negotiation renegotiates its contract instead. */
kvt_StatusE kvt_PtpStreamLogSyncIntervalSet(kvt_PtpStreamHandleT streamHandle, int8_t logSyncInterval);
kvt_StatusE kvt_PtpStreamLogMinDelayReqIntervalSet(kvt_PtpStreamHandleT streamHandle, int8_t logMinDelayReqInterval);

/* ---- Deprecated ---------------------------------------------------------------------------------------- */
int kvt_EnableTsPacketTransmit(void);
int kvt_ForcePtpMode(void);

#endif
