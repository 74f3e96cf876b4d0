/* The clock task: posting of task messages, the receive entries, the task
 * loop with its handler table, and a few clock utilities. */
#include "kvt_PtpClockTask.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kvt_Error.h"
#include "kvt_OsSema.h"
#include "kvt_OsTask.h"
#include "kvt_OsTime.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpControl.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpRx.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpStreamTimer.h"
#include "kvt_PtpTaskStats.h"
#include "kvt_PtpTime.h"
#include "kvt_PtpTimer.h"
#include "kvt_PtpTsRec.h"
#include "kvt_PtpUniNegMsg.h"
#include "kvt_PtpUniNegTlv.h"
#include "kvt_PtpUtil.h"
#include "kvt_Trace.h"

namespace {

// Carries received packets, egress time stamps, control commands, cancels and timer ticks from the
// threads that produce them to one task loop, by way of the clock's message queue. The posting
// functions pack an event into a typed message and send it either to the queue of a clock they
// already have or through the node's routing entries. kvt_PtpTask takes the messages one at a
// time, finds the handler by type in taskMsgTable and runs it under the clock mutex. Messages name
// ports and streams by handle, and the handlers resolve them again because the object may have
// gone while the message was queued. Egress stamps that arise while a handler runs can skip the
// queue through a ring in the clock, which is emptied before the mutex is given back.
constexpr int POST_WAIT_TICKS = 1;

/* ---- Work of the receive, control and unicast modules ------------------------------
 * Received packets go to the receive checks and dispatch, local control
 * commands to the control module, manual cancels to unicast negotiation's
 * answer of a Signaling message. */
kvt_StatusE recvPktDispatch(kvt_PtpClockS *clock, kvt_PtpTaskMsgS *msg)
{
    return kvt_PtpTaskMsgRecvPkt(clock, msg);
}

kvt_StatusE localCtrlCommandRun(kvt_PtpClockS *, kvt_PtpStreamS *stream, const kvt_PtpTaskMsgS *msg)
{
    // The command's own outcome is not passed on, so a CONTROL_CMD message fails only when its
    // stream cannot be found.
    handleLocalCtrlMessages(stream, msg);
    return KVT_OK;
}

/* One CANCEL_UNICAST_TRANSMISSION of the messageType to the address, as
 * the answer to a request of sequenceId 0 from an unknown clock. */
kvt_StatusE unicastCancelRespond(kvt_PtpPortS *port, kvt_PtpStreamS *stream, uint32_t messageType,
                                 const kvt_PtpPortAddressS *dest)
{
    kvt_PtpV2SignalTlvS tlv{};
    tlv.tlvType = KVT_PTP_TLV_CANCEL_UNICAST_TX;
    tlv.messageType = messageType;
    // Room for the TLV header and 8 more octets. A packed length of 0 means that the TLV could not
    // be built, and nothing is sent then.
    uint8_t buffer[KVT_PTP_TLV_HEADER_LEN + 8] = {};
    const uint16_t len = kvt_PtpV2SignalTlvPack(&tlv, buffer, sizeof buffer);
    if (len == 0)
        return KVT_PARAMETER_INVALID;
    // The responder works from the header of a request. A manual cancel has none, so one is made
    // up here, with an all-ones clockIdentity in place of a real requester.
    kvt_PtpV2MsgHeaderS request{};
    request.sequenceId = 0;
    memset(request.sourcePortIdentity.clockIdentity, 0xFF, sizeof request.sourcePortIdentity.clockIdentity);
    return kvt_PtpV2UnicastNegTlvRespond(dest, stream, port, &request, buffer, len);
}

kvt_StatusE recvPktHandler(kvt_PtpClockS *clock, kvt_PtpTaskMsgS *msg)
{
    return recvPktDispatch(clock, msg);
}

/* ---- Handler table ------------------------------------------------------------------ */
constexpr std::array<kvt_PtpTaskMsgDefS, KVT_PTP_TASK_MSG_TYPE_NUM> taskMsgTable = {{
    {"NONE", nullptr},
    {"QUIT", nullptr},
    {"TIMER_TICK", kvt_PtpTaskMsgTimerTick},
    {"RECV_PKT", recvPktHandler},
    {"TS_RECORD_READY", kvt_PtpTaskMsgTsRecordReady},
    {"CONTROL_CMD", kvt_PtpTaskMsgControlCmd},
    {"MANUAL_CANCEL", kvt_PtpTaskMsgManualCancel},
    {"HWTIMER_TICK", kvt_PtpHandleHwTimerTick},
}};

/* ---- Posting ------------------------------------------------------------------------ */

/* Sends to a routing entry of the node. The entry is read and the message
 * sent under the node mutex, so that a clock delete (which clears the
 * entries under the node mutex before it deletes the queue) never leaves a
 * poster with a queue that is gone. A post waits at most waitTicks. */
kvt_StatusE postToRoute(OsMsgQIdT (*routeGet)(uint32_t), uint32_t handle, const void *msg, uint32_t length,
                        int waitTicks)
{
    // Without the node mutex the routing entry could change between the read and the send, so a
    // failed take is reported like a missing queue and nothing is sent.
    const bool locked = kvt_PtpNodeMutexTake() == KVT_OK;
    if (!locked)
        return KVT_MSGQ_INVALID;
    const OsMsgQIdT queue = routeGet(handle);
    // The result of the send is kept aside and returned after the mutex is given back, so a full
    // or invalid queue still reaches the caller.
    const kvt_StatusE status = kvt_PtpClockMsgQSendTo(queue, msg, length, waitTicks);
    kvt_PtpNodeMutexGive(KVT_OK);
    return status;
}

/* The shared argument check of the receive entries. */
kvt_StatusE rxArgCheck(const uint8_t *buffer, const void *msgData, uint16_t bufferLen)
{
    // msgData is untyped because the three receive entries share this check while each has its own
    // descriptor struct.
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(buffer), kvt_PointerArgS{msgData, "Invalid pointer: pMsgData"});
    if (bufferLen == 0) {
        kvt_TraceAlways("   (ERROR) Invalid bufferLen=%u.\r\n", kvt_W(bufferLen));
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

/* RECV_PKT payload: at most 1500 bytes of the packet. */
void payloadFill(kvt_PtpTaskMsgS *msg, const uint8_t *buffer, uint16_t bufferLen)
{
    // Longer packets are cut without an error: with the 1500 byte limit, a bufferLen of 1600
    // stores 1500 bytes and a payloadLength of 1500, while 60 stays 60. payloadLength therefore
    // never exceeds what was copied.
    const uint16_t kept = bufferLen < KVT_PTP_TASK_MSG_PAYLOAD_LEN ? bufferLen
                                                                   : static_cast<uint16_t>(KVT_PTP_TASK_MSG_PAYLOAD_LEN);
    memcpy(msg->payload, buffer, kept);
    msg->payloadLength = kept;
}

/* The first four octets of an address as one word, for the drop traces. */
uint32_t addrWord(const kvt_PtpPortAddressS &addr)
{
    // Octets 1, 2, 3, 4 give 0x01020304. The casts come before the shifts because an octet of 0x80
    // or more, promoted to int, would be shifted into the sign bit.
    return (static_cast<uint32_t>(addr.addressField[0]) << 24) | (static_cast<uint32_t>(addr.addressField[1]) << 16) |
           (static_cast<uint32_t>(addr.addressField[2]) << 8) | addr.addressField[3];
}

// Writes the same drop to the general and to the receive trace module, so it can be seen with
// either one enabled. The result is that of the last address comparison, or 0 when there was no
// clock to search.
void rxNoPortTrace(int result, const kvt_PtpPortAddressS &dest)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpRxMsgProcess: (ERROR=%d ) No port matching destAddr=0x%08lX found.", kvt_W(result),
                 kvt_W(static_cast<unsigned long>(addrWord(dest))));
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "kvt_PtpRxMsgProcess: (ERROR=%d) No port matching destAddr=0x%08lX found.", kvt_W(result),
                 kvt_W(static_cast<unsigned long>(addrWord(dest))));
}

// Steps back from the clockLink member embedded in a port to the port itself. It holds only for
// links that belong to a port: the list head sits in the clock and must never be passed here.
kvt_PtpPortS *portOfLink(kvt_DListS *link)
{
    return reinterpret_cast<kvt_PtpPortS *>(reinterpret_cast<uint8_t *>(link) - offsetof(kvt_PtpPortS, clockLink));
}

/* The clock whose task message this thread serves now (the clock task
 * inside a handler), else NULL. */
thread_local kvt_PtpClockS *servingClock = nullptr;

/* An egress stamp the clock task hands itself while it serves a message:
 * held in the clock (see kvt_PtpClockS) while there is room and the
 * stream's route leads to this clock's queue (a stream detached, deleted or
 * of another clock, or receive off, is refused by the queue's route as
 * before); false when it goes through the queue as usual. */
bool egressHold(const kvt_PtpTxTsRecordS &record)
{
    kvt_PtpClockS *clock = servingClock;
    // With no serving clock, the caller is not the clock task inside a handler, and the ring must
    // not be touched: it has no lock of its own and relies on the clock mutex that the task holds.
    if (clock == nullptr || clock->msgQ == nullptr || clock->egressHeldCount >= KVT_PTP_CLOCK_EGRESS_HELD ||
        kvt_PtpNodeStreamMsgQGet(record.streamHandle) != clock->msgQ)
        return false;
    // The next free slot lies egressHeldCount places after the oldest entry, wrapping at the end.
    // In a ring of 4 with first 3 and count 2, the slot is (3 + 2) % 4 = 1. The check for room
    // above keeps this from overwriting the oldest stamp.
    clock->egressHeld[(clock->egressHeldFirst + clock->egressHeldCount) % KVT_PTP_CLOCK_EGRESS_HELD] = record;
    ++clock->egressHeldCount;
    return true;
}

/* Registers the held egress stamps in the order they came, those that
 * their registration brings (a message sent on an egress stamp) included. */
void egressHeldRegister(kvt_PtpClockS *clock)
{
    while (clock->egressHeldCount != 0) {
        // The record is copied and its slot released before registration, because registering can
        // send a message whose own stamp comes back through egressHold and may reuse that slot.
        // Testing the count afresh on each pass picks up such additions.
        const kvt_PtpTxTsRecordS record = clock->egressHeld[clock->egressHeldFirst];
        clock->egressHeldFirst = (clock->egressHeldFirst + 1) % KVT_PTP_CLOCK_EGRESS_HELD;
        --clock->egressHeldCount;
        kvt_PtpStreamS *stream = nullptr;
        kvt_StatusE status = kvt_PtpStreamDataGet(record.streamHandle, &stream);
        if (status == KVT_OK)
            status = kvt_PtpTsRecordRegisterEgress(stream, record.messageType, record.sequenceId, &record.egressTs);
        // A stream that is gone or a refused stamp is traced like a failed TS_RECORD_READY
        // message, and the loop goes on with the remaining stamps.
        if (status != KVT_OK)
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "Clock %u: Handler for task message %s (%d) failed with status %d",
                         kvt_W(clock->handle), kvt_W(taskMsgTable[KVT_PTP_TASK_MSG_TS_RECORD_READY].name),
                         kvt_W(KVT_PTP_TASK_MSG_TS_RECORD_READY), kvt_W(status));
    }
}

} // namespace

// Subtracts the current UTC offset from the clock's time. No lock is taken here;
// kvt_PtpUtcTimeShow and kvt_PtpClockUtcPrint call it with the clock mutex held. On failure utc is
// left unwritten.
kvt_StatusE kvt_PtpClockUtcTimeGet(kvt_PtpClockS *clock, kvt_TimeStampS *utc)
{
    kvt_TimeStampS now{};
    const kvt_StatusE status = kvt_PtpClockTimeGet(clock, KVT_PTP_TIME_GET_OTHER, &now);
    if (status != KVT_OK)
        return status;
    const int32_t offset = clock->timePropertiesDS.currentUtcOffset;
    kvt_TimeStampS off{};
    // The seconds field is unsigned, so the magnitude goes in first and the sign is applied to the
    // whole time stamp. An offset of 37 takes 37 s off the time; an offset of -5 becomes minus 5
    // s, and subtracting it adds 5 s.
    off.secondsField.lo = static_cast<uint32_t>(offset < 0 ? -offset : offset);
    if (offset < 0)
        kvt_PtpTimeStampNegate(&off);
    kvt_PtpTimeStampSub(utc, &now, &off);
    // PTP seconds are 48 bits wide, 32 in lo and 16 in hi, so whatever the subtraction leaves
    // above them is cut off.
    utc->secondsField.hi &= 0xFFFF;
    return KVT_OK;
}

const kvt_PtpTaskMsgDefS *kvt_PtpTaskMsgDefGet(uint32_t type)
{
    // The type is the index into the table, so the order of the rows must follow the message type
    // values. A type beyond the last row gives NULL, which the task loop relies on before it
    // indexes its statistics.
    return type < taskMsgTable.size() ? &taskMsgTable[type] : nullptr;
}

/* ---- Receive entries ------------------------------------------------------------------- */
kvt_StatusE kvt_PtpRxMsgProcess(const uint8_t *buffer, uint16_t bufferLen, const kvt_PtpRxMsgDataS *msgData)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "kvt_PtpRxMsgProcess:");
    kvt_PtpTaskMsgS msg{};
    kvt_StatusE status = rxArgCheck(buffer, msgData, bufferLen);
    if (status != KVT_OK)
        return status;

    kvt_PtpClockS *clock = nullptr;
    // A packet that arrives while no clock exists is traced and dropped with KVT_OK, so the caller
    // does not see it as an error.
    if (kvt_PtpClockLockIfAny(0, &clock) != KVT_OK) {
        rxNoPortTrace(0, msgData->destAddr);
        return KVT_OK;
    }

    /* The ports, the most recently attached first: the port's own address,
     * then its first and its second multicast stream. */
    kvt_PtpPortS *hitPort = nullptr;
    uint32_t hitStream = KVT_PTP_TASK_STREAM_NONE;
    // This start value gives the drop trace a defined result even when the clock has no ports and
    // no comparison is made.
    int lastCompare = KVT_PTP_ADDR_CMP_INVALID;
    kvt_DListS *head = &clock->portList;
    // The list is circular, so the walk ends on coming back to the head. The test of hitPort is
    // needed as well, because the break in the stream loop leaves only that inner loop.
    for (kvt_DListS *link = head->next; link != nullptr && link != head && hitPort == nullptr; link = link->next) {
        kvt_PtpPortS *port = portOfLink(link);
        lastCompare = kvt_PtpPortAddressCompare(&port->config.localAddr, &msgData->destAddr);
        if (lastCompare == KVT_PTP_ADDR_CMP_EQUAL) {
            // A match on the port's own address leaves hitStream at KVT_PTP_TASK_STREAM_NONE; only
            // a multicast match names a stream in the message.
            hitPort = port;
            break;
        }
        for (kvt_PtpStreamS *stream : {port->firstMcastStream, port->secondMcastStream}) {
            if (stream == nullptr)
                continue;
            lastCompare = kvt_PtpPortAddressCompare(&stream->config.destAddr, &msgData->destAddr);
            if (lastCompare == KVT_PTP_ADDR_CMP_EQUAL) {
                hitPort = port;
                hitStream = stream->handle;
                break;
            }
        }
    }
    if (hitPort == nullptr) {
        kvt_PtpClockMutexGive(clock, KVT_OK);
        rxNoPortTrace(lastCompare, msgData->destAddr);
        return KVT_OK;
    }
    // Tested after the port search, so a packet for a foreign address is traced as having no port
    // even while receive is off. The discard itself counts as success.
    if (clock->rxEnable == 0) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 5, "Clock %u: Discarded RX message: clock messaging disabled", kvt_W(clock->handle));
        kvt_PtpClockMutexGive(clock, KVT_OK);
        return KVT_OK;
    }

    msg.type = KVT_PTP_TASK_MSG_RECV_PKT;
    msg.streamHandle = hitStream;
    msg.portHandle = hitPort->handle;
    msg.srcAddr = msgData->srcAddr;
    msg.destAddr = msgData->destAddr;
    msg.rxTs = msgData->rxTs;
    memcpy(msg.userData, msgData->userData, sizeof msg.userData);
    payloadFill(&msg, buffer, bufferLen);
    // Sent directly to the clock's queue without the node mutex: the clock mutex, held since the
    // lookup, covers both the matched port and the send. The send status goes through the release,
    // whose result is returned.
    status = kvt_PtpClockMsgQSend(clock, &msg, sizeof msg);
    return kvt_PtpClockMutexGive(clock, status);
}

kvt_StatusE kvt_PtpPortRxMsgProcess(const uint8_t *buffer, uint16_t bufferLen, const kvt_PtpPortRxMsgDataS *msgData)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 4, "%s:", kvt_W("kvt_PtpPortRxMsgProcess"));
    kvt_StatusE status = rxArgCheck(buffer, msgData, bufferLen);
    if (status != KVT_OK)
        return status;
    // The handle selects a routing entry, so it is bounded before the lookup. The port is taken as
    // given here: unlike kvt_PtpRxMsgProcess, this entry does not compare addresses or lock the
    // clock.
    if (msgData->portHandle >= KVT_PTP_MAX_PORTS)
        return KVT_PARAMETER_INVALID;
    kvt_PtpTaskMsgS msg{};
    msg.type = KVT_PTP_TASK_MSG_RECV_PKT;
    msg.streamHandle = KVT_PTP_TASK_STREAM_NONE;
    msg.portHandle = msgData->portHandle;
    msg.srcAddr = msgData->srcAddr;
    msg.destAddr = msgData->destAddr;
    msg.rxTs = msgData->rxTs;
    memcpy(msg.userData, msgData->userData, sizeof msg.userData);
    payloadFill(&msg, buffer, bufferLen);
    return postToRoute(kvt_PtpNodePortMsgQGet, msgData->portHandle, &msg, sizeof msg, POST_WAIT_TICKS);
}

kvt_StatusE kvt_PtpStreamRxMsgProcess(const uint8_t *buffer, uint16_t bufferLen,
                                      const kvt_PtpStreamRxMsgDataS *msgData)
{
    kvt_StatusE status = rxArgCheck(buffer, msgData, bufferLen);
    if (status != KVT_OK)
        return status;
    if (msgData->streamHandle >= KVT_PTP_MAX_STREAMS)
        return KVT_PARAMETER_INVALID;
    // Only the stream is known on this path. The port handle and both addresses stay zero from the
    // initialisation, so code that handles the message must start from streamHandle.
    kvt_PtpTaskMsgS msg{};
    msg.type = KVT_PTP_TASK_MSG_RECV_PKT;
    msg.streamHandle = msgData->streamHandle;
    msg.rxTs = msgData->rxTs;
    memcpy(msg.userData, msgData->userData, sizeof msg.userData);
    payloadFill(&msg, buffer, bufferLen);
    return postToRoute(kvt_PtpNodeStreamMsgQGet, msgData->streamHandle, &msg, sizeof msg, POST_WAIT_TICKS);
}

kvt_StatusE kvt_PtpTsRecordProcess(const kvt_PtpTxTsRecordS *tsRecord)
{
    if (tsRecord == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pTsRecord");
        return KVT_INVALID_POINTER;
    }
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 2, "kvt_PtpTsRecordProcess:");
    kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 3, "kvt_PtpTsRecordProcess: Stream (%u), MsgType (%u), SeqId (%u)", kvt_W(tsRecord->streamHandle),
                 kvt_W(tsRecord->messageType), kvt_W(tsRecord->sequenceId));
    kvt_StatusE status = KVT_PARAMETER_INVALID;
    // The range test comes first so that egressHold never looks up a route for an invalid handle;
    // such a handle keeps the KVT_PARAMETER_INVALID set above. Holding the stamp matters because
    // the clock task is the one that drains the queue: if it posted to its own full queue, no room
    // could appear while it waited.
    if (tsRecord->streamHandle < KVT_PTP_MAX_STREAMS && egressHold(*tsRecord)) {
        status = KVT_OK;
    } else if (tsRecord->streamHandle < KVT_PTP_MAX_STREAMS) {
        kvt_PtpTaskMsgTsRecordS msg{};
        msg.type = KVT_PTP_TASK_MSG_TS_RECORD_READY;
        msg.streamHandle = tsRecord->streamHandle;
        msg.messageType = tsRecord->messageType;
        msg.sequenceId = tsRecord->sequenceId;
        msg.egressTs = tsRecord->egressTs;
        status = postToRoute(kvt_PtpNodeStreamMsgQGet, tsRecord->streamHandle, &msg, sizeof msg, POST_WAIT_TICKS);
    }
    if (status != KVT_OK)
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 2, "kvt_PtpTsRecordProcess FAILED! (Status: %d)", kvt_W(status));
    return status;
}

kvt_StatusE kvt_PtpSendControlMsg(kvt_PtpClockHandleT clockHandle, uint32_t streamHandle, const void *ctrl,
                                  uint32_t ctrlLen)
{
    if (clockHandle != 0)
        return KVT_PARAMETER_INVALID;
    // A null ctrl is accepted with length 0 and gives a command message without payload.
    if (ctrl == nullptr && ctrlLen != 0) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: ctrl");
        return KVT_INVALID_POINTER;
    }
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "kvt_PtpSendControlMsg: clock %u, stream %u", kvt_W(clockHandle), kvt_W(streamHandle));
    kvt_PtpTaskMsgS msg{};
    msg.type = KVT_PTP_TASK_MSG_CONTROL_CMD;
    msg.streamHandle = streamHandle;
    const uint32_t kept = ctrlLen < KVT_PTP_TASK_MSG_PAYLOAD_LEN ? ctrlLen : KVT_PTP_TASK_MSG_PAYLOAD_LEN;
    if (kept != 0)
        memcpy(msg.payload, ctrl, kept);
    msg.payloadLength = static_cast<uint16_t>(kept);
    /* SET_PARENT_DATA names its port in its fourth word (read only when the
     * record is long enough to have one). */
    uint32_t words[4] = {};
    // The words are copied out rather than read through a cast, which avoids depending on the
    // alignment of the payload. A 16 byte record with words 1, 0, 0, 2 sets portHandle to 2; a 12
    // byte one leaves it at 0.
    if (kept >= sizeof words) {
        memcpy(words, msg.payload, sizeof words);
        if (words[0] == 1)
            msg.portHandle = words[3];
    }
    return postToRoute(kvt_PtpNodeClockMsgQGet, clockHandle, &msg, sizeof msg, POST_WAIT_TICKS);
}

kvt_StatusE kvt_PtpManualCancelPost(kvt_PtpPortS *port, kvt_PtpStreamS *stream, uint32_t messageType,
                                    const kvt_PtpPortAddressS *dest)
{
    if (port == nullptr || dest == nullptr)
        return KVT_INVALID_POINTER;
    // Only handles go into the message, while the destination address is copied in full, so dest
    // need not outlive the call. A null stream is allowed and travels as KVT_PTP_TASK_STREAM_NONE.
    kvt_PtpTaskMsgManualCancelS msg{};
    msg.type = KVT_PTP_TASK_MSG_MANUAL_CANCEL;
    msg.portHandle = port->handle;
    msg.streamHandle = stream != nullptr ? stream->handle : KVT_PTP_TASK_STREAM_NONE;
    msg.messageType = messageType;
    msg.destAddr = *dest;
    // This goes straight to the queue of the port's clock, without the node mutex that postToRoute
    // takes, so the caller has to see to it that the port and its clock stay in place during the
    // call.
    return kvt_PtpClockMsgQSend(port->clock, &msg, sizeof msg);
}

kvt_StatusE kvt_PtpTimerTickPost(kvt_PtpClockS *clock, uint32_t value)
{
    const kvt_PtpTaskMsgTimerTickS msg{KVT_PTP_TASK_MSG_TIMER_TICK, value};
    return kvt_PtpClockMsgQSend(clock, &msg, sizeof msg);
}

kvt_StatusE kvt_PtpHwTimerTickPost(kvt_PtpClockHandleT clockHandle, uint32_t periodNs, int32_t waitTicks)
{
    if (clockHandle != 0)
        return KVT_PARAMETER_INVALID;
    const kvt_PtpTaskMsgHwTimerTickS msg{KVT_PTP_TASK_MSG_HWTIMER_TICK, periodNs};
    // Waits of zero or one tick are short enough to hold the node mutex throughout, which keeps
    // the queue from being deleted during the send. Other values, negative ones included, take the
    // path below.
    if (waitTicks == 0 || waitTicks == POST_WAIT_TICKS)
        return postToRoute(kvt_PtpNodeClockMsgQGet, clockHandle, &msg, sizeof msg, waitTicks);
    /* A longer wait is not made under the node mutex: the clock task may
     * need that mutex to drain its queue. */
    return kvt_PtpClockMsgQSendTo(kvt_PtpNodeClockMsgQGet(clockHandle), &msg, sizeof msg, waitTicks);
}

/* ---- Handlers ----------------------------------------------------------------------------- */
kvt_StatusE kvt_PtpTaskMsgTimerTick(kvt_PtpClockS *clock, kvt_PtpTaskMsgS *)
{
    // The posted value is not read: a tick just tells the task to run the expired timers, which
    // then happens in the task's thread under the clock mutex.
    kvt_PtpTimerListExpire(clock->handle);
    return KVT_OK;
}

kvt_StatusE kvt_PtpTaskMsgTsRecordReady(kvt_PtpClockS *, kvt_PtpTaskMsgS *msg)
{
    kvt_PtpTaskMsgTsRecordS ts{};
    // The queue delivers every message in the general struct, so the specific one is copied out by
    // its own size. This needs the two layouts to agree from the start and the specific struct to
    // be no larger than the general one.
    memcpy(&ts, msg, sizeof ts);
    kvt_PtpStreamS *stream = nullptr;
    const kvt_StatusE status = kvt_PtpStreamDataGet(ts.streamHandle, &stream);
    if (status != KVT_OK)
        return status;
    return kvt_PtpTsRecordRegisterEgress(stream, ts.messageType, ts.sequenceId, &ts.egressTs);
}

kvt_StatusE kvt_PtpTaskMsgControlCmd(kvt_PtpClockS *clock, kvt_PtpTaskMsgS *msg)
{
    kvt_PtpStreamS *stream = nullptr;
    // A command without a stream is valid and reaches the control module with a null stream. A
    // named stream that no longer exists ends the command with the lookup's status instead.
    if (msg->streamHandle != KVT_PTP_TASK_STREAM_NONE) {
        const kvt_StatusE status = kvt_PtpStreamDataGet(msg->streamHandle, &stream);
        if (status != KVT_OK)
            return status;
    }
    localCtrlCommandRun(clock, stream, msg);
    return KVT_OK;
}

kvt_StatusE kvt_PtpTaskMsgManualCancel(kvt_PtpClockS *, kvt_PtpTaskMsgS *msg)
{
    kvt_PtpTaskMsgManualCancelS cancel{};
    memcpy(&cancel, msg, sizeof cancel);
    kvt_PtpPortS *port = nullptr;
    const kvt_StatusE status = kvt_PtpPortDataGet(cancel.portHandle, &port);
    if (status != KVT_OK)
        return status;
    kvt_PtpStreamS *stream = nullptr;
    // The stream is optional: if it was deleted while the message waited, the cancel still goes
    // out on the port without one. A missing port, by contrast, ends the handler above.
    if (cancel.streamHandle != KVT_PTP_TASK_STREAM_NONE && kvt_PtpStreamDataGet(cancel.streamHandle, &stream) != KVT_OK)
        stream = nullptr;
    return unicastCancelRespond(port, stream, cancel.messageType, &cancel.destAddr);
}

kvt_StatusE kvt_PtpHandleHwTimerTick(kvt_PtpClockS *clock, kvt_PtpTaskMsgS *msg)
{
    kvt_PtpTaskMsgHwTimerTickS tick{};
    memcpy(&tick, msg, sizeof tick);
    OsTimeS now{};
    osTimeGet(&now, nullptr);
    // The first tick has nothing to measure against, so it only records the time; timers begin to
    // advance with the second.
    if (clock->lastHwTickValid == KVT_FALSE) {
        clock->lastHwTick = now;
        clock->lastHwTickValid = KVT_TRUE;
        return KVT_OK;
    }
    const OsTimeS last = clock->lastHwTick;
    // The difference is signed because the nanoseconds start again at each second. From
    // 5.999000000 to 6.001000000 it is -998000000, and adding one second gives 2000000 ns. A
    // result still negative, from a time that went backwards, counts as 0.
    int64_t elapsed = static_cast<int64_t>(now.nanoseconds) - static_cast<int64_t>(last.nanoseconds);
    if (now.seconds > last.seconds)
        elapsed += KVT_PTP_NS_PER_SEC;
    const uint32_t deltaNs = elapsed < 0 ? 0 : static_cast<uint32_t>(elapsed);
    // A late tick is only traced; the measured time is used in full below, so the timers catch up.
    // With a period of 1000000 ns the warning starts at 2000000 ns. The 2ull makes the product 64
    // bits wide, so a large period cannot wrap.
    if (static_cast<uint64_t>(deltaNs) >= 2ull * tick.periodNs)
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 2,
                     "kvt_PtpHandleHwTimerTick: WARNING slow HW timer, deltaNs %u, periodNsec %u, thisTime %u.%09u, "
                     "lastTime %u.%09u",
                     kvt_W(deltaNs), kvt_W(tick.periodNs), kvt_W(now.seconds), kvt_W(now.nanoseconds),
                     kvt_W(last.seconds), kvt_W(last.nanoseconds));
    uint32_t lostTicks = 0;
    const uint32_t expired = kvt_PtpTimerHwTickAdvance(clock->handle, deltaNs, &lostTicks);
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 5, "kvt_PtpHandleHwTimerTick: deltaNs %u, expiredTimers %u, thisTime %u.%09u, total lostTicks %u",
                 kvt_W(deltaNs), kvt_W(expired), kvt_W(now.seconds), kvt_W(now.nanoseconds), kvt_W(lostTicks));
    clock->lastHwTick = now;
    // Expired timers are not run here. One TIMER_TICK is posted however many expired, since its
    // handler works through the clock's whole timer list.
    if (expired > 0)
        kvt_PtpTimerTickPost(clock, 0);
    return KVT_OK;
}

/* ---- Task ----------------------------------------------------------------------------------- */
namespace {

/* Takes the clock mutex for one message. The delete of the clock holds the
 * mutex while it waits for the task to reach QUIT: once it has begun, the
 * task gives up the wait (false) and drops the message. */
bool taskMutexTake(kvt_PtpClockS *clock)
{
    // taskStopping is a plain integer in the clock that another thread sets, so it is read through
    // an atomic reference. The mutex is tried for a limited time per pass, which bounds how long a
    // delete goes unnoticed.
    const std::atomic_ref<uint32_t> stopping(clock->taskStopping);
    while (stopping.load() == 0) {
        if (kvt_PtpClockMutexTakeT(clock, KVT_PTP_CLOCK_TASK_STOP_POLL_TICKS) == KVT_OK)
            return true;
    }
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "Clock %u: delete under way, task message dropped", kvt_W(clock->handle));
    return false;
}

} // namespace

// The body of the clock task. Its argument is unused: the clock comes from the node, which has to
// offer the newly created one by the time the task runs. The loop ends on a QUIT message or when
// the clock mutex can no longer be given back, and every return is -1.
int kvt_PtpTask(int)
{
    kvt_PtpTaskStatsS taskStats{};
    std::array<kvt_PtpTaskStatsS, KVT_PTP_TASK_MSG_TYPE_NUM> typeStats{};
    kvt_PtpTaskStatsInit(&taskStats, "PtpClockTask");
    for (uint32_t t = 0; t < KVT_PTP_TASK_MSG_TYPE_NUM; ++t)
        kvt_PtpTaskStatsInit(&typeStats[t], taskMsgTable[t].name);

    kvt_PtpClockS *clock = nullptr;
    if (kvt_PtpNodeLastClockTake(&clock) != KVT_OK || clock == nullptr) {
        kvt_TraceAlways("%s: Failed to get most recent clock\r\n", kvt_W("kvt_PtpTask"));
        return -1;
    }
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "event POWERUP");

    kvt_PtpTaskMsgS msg;
    for (;;) {
        const kvt_StatusE rx = kvt_PtpClockMsgQReceive(clock, &msg);
        if (rx != KVT_OK) {
            kvt_TraceAlways("Clock %u: Message queue received failed (%d)\r\n", kvt_W(clock->handle), kvt_W(rx));
            // The pause keeps a lasting queue error from turning the loop into a busy spin.
            osTaskDelay(100);
            continue;
        }
        // QUIT is dealt with before the table and the mutex, because the deleter holds the clock
        // mutex while it waits for this acknowledgement. Once the semaphore is given the deleter
        // may go on, so nothing after that line may use the clock.
        if (msg.type == KVT_PTP_TASK_MSG_QUIT) {
            kvt_PtpTaskMsgQuitS quit{};
            memcpy(&quit, &msg, sizeof quit);
            if (quit.ackSema != nullptr) {
                kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "event POWERDOWN give receipt semaphore");
                osSema4Give(quit.ackSema);
            }
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "event POWERDOWN");
            osTaskDelay(2000);
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "ptpTask shutdown");
            return -1;
        }
        osTaskActiveHook(OS_TASK_TID_NONE, "kvt_PtpTask");
        const kvt_PtpTaskMsgDefS *row = kvt_PtpTaskMsgDefGet(msg.type);
        // This check also protects typeStats, which is indexed by the same type further down.
        if (row == nullptr) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "Clock %u: Received invalid task message type %d", kvt_W(clock->handle),
                         kvt_W(msg.type));
            continue;
        }
        if (row->handler == nullptr) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "Clock %u: No handler for task message %s (%d)", kvt_W(clock->handle),
                         kvt_W(row->name), kvt_W(msg.type));
            continue;
        }
        kvt_PtpTaskStatsS &rowStats = typeStats[msg.type];
        kvt_PtpTaskStatsEventStart(&taskStats, nullptr);
        kvt_PtpTaskStatsEventStart(&rowStats, &taskStats);
        if (!taskMutexTake(clock))
            continue;
        clock->taskMsgName = row->name;
        // Cleared for each message, so that a timer tick or control command does not show the name
        // of a packet handled earlier.
        clock->lastRxMsgName = "";
        servingClock = clock;
        const kvt_StatusE status = row->handler(clock, &msg);
        if (status != KVT_OK)
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "Clock %u: Handler for task message %s (%d) failed with status %d",
                         kvt_W(clock->handle), kvt_W(row->name), kvt_W(msg.type), kvt_W(status));
        // Has to come before servingClock is cleared and the mutex given: stamps that arise during
        // registration are then held and registered in the same loop. It runs even when the
        // handler failed, so no stamp is left over for the next message.
        egressHeldRegister(clock);
        servingClock = nullptr;
        kvt_PtpTaskStatsEventEnd(&taskStats, nullptr);
        kvt_PtpTaskStatsEventEnd(&rowStats, &taskStats);
        // The per-type figures follow only when the overall report is due. The loop starts at
        // TIMER_TICK because the types before it have no handler and gather no events.
        if (kvt_PtpTaskStatsReport(&taskStats, KVT_PTP_TASK_STATS_PERIOD_US))
            for (uint32_t t = KVT_PTP_TASK_MSG_TIMER_TICK; t < KVT_PTP_TASK_MSG_TYPE_NUM; ++t)
                kvt_PtpTaskStatsReport(&typeStats[t], 0);
        if (kvt_PtpClockMutexGive(clock, KVT_OK) != KVT_OK) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "ptpTask shutdown");
            return -1;
        }
        osTaskIdleHook(OS_TASK_TID_NONE, "kvt_PtpTask");
    }
}

const char *kvt_PtpClockTaskMsgNameGet(const kvt_PtpClockS *clock)
{
    // Callers get an empty string instead of NULL, for a null clock as well as before the first
    // message, so the result can be printed as it is.
    return (clock == nullptr || clock->taskMsgName == nullptr) ? "" : clock->taskMsgName;
}

const char *kvt_PtpClockLastRxMsgNameGet(const kvt_PtpClockS *clock)
{
    return (clock == nullptr || clock->lastRxMsgName == nullptr) ? "" : clock->lastRxMsgName;
}

void kvt_PtpClockLastRxMsgNameSet(kvt_PtpClockS *clock, const char *name)
{
    // Only the pointer is kept, so the name must outlive its use; a string literal does.
    if (clock != nullptr)
        clock->lastRxMsgName = name;
}

/* ---- Small clock utilities ------------------------------------------------------------------ */
kvt_StatusE kvt_PtpStreamMsgTimerEnable(kvt_PtpStreamHandleT streamHandle, uint32_t timerId, uint32_t enable)
{
    // The id indexes the stream's timer array below, so it is bounded first. UNI_QUERY_TIMER lies
    // within the range but cannot be switched here.
    if (timerId > ONE_SEC_TIMER || timerId == UNI_QUERY_TIMER) {
        printf("Invalid or Unused Message Type: (%u)\n", timerId);
        return KVT_PARAMETER_INVALID;
    }
    if (enable > 1) {
        printf("Invalid ENABLE flag: (%d)\n", static_cast<int>(enable));
        return KVT_PARAMETER_INVALID;
    }
    kvt_PtpStreamS *stream = nullptr;
    const kvt_StatusE status = kvt_PtpStreamLockByHandle(streamHandle, &stream);
    // An unknown stream counts as a bad argument for the caller; other lock failures pass through
    // unchanged. After success the clock mutex is held and must be given back at the end.
    if (status != KVT_OK)
        return status == KVT_TABLE_ENTRY_NOT_FOUND ? KVT_PARAMETER_INVALID : status;
    kvt_PtpClockS *clock = stream->port->clock;
    kvt_PtpTimerS *timer = &stream->timers[timerId];
    const char *name = kvt_PtpStreamTimerLongNameGet(timerId);
    // Only a notice: the request is carried out all the same, so enabling an active timer starts
    // it again.
    if ((kvt_PtpTimerActive(timer) == KVT_TRUE ? 1u : 0u) == enable)
        printf("Message Type %d:(%s) already %s\n", static_cast<int>(timerId), name, enable ? "Enabled" : "Disabled");
    if (enable == 0) {
        printf("Disabling Message Type %d:(%s) for stream %d\n", static_cast<int>(timerId), name,
               static_cast<int>(streamHandle));
        kvt_PtpTimerStop(timer);
    } else {
        // The interval is looked up for the printed line only, as kvt_PtpStreamTimerStart is given
        // just the timer id. The one second timer has a fixed value instead of a lookup.
        kvt_TimeStampS interval{};
        if (timerId == ONE_SEC_TIMER)
            interval.secondsField.lo = 1;
        else
            kvt_PtpStreamTimerIntervalGet(stream, timerId, &interval);
        printf("Enabling Negotiated Unicast message flow: Type :(%s) for stream %d:\n", name,
               static_cast<int>(streamHandle));
        printf("Enabling Message Type %d:(%s) for stream %d: Interval %u:%u\n", static_cast<int>(timerId), name,
               static_cast<int>(streamHandle), interval.secondsField.lo, interval.nanosecondsField);
        kvt_PtpStreamTimerStart(stream, timerId);
    }
    return kvt_PtpClockMutexGive(clock, KVT_OK);
}

kvt_StatusE kvt_PtpClockTimeTraceEnable(kvt_PtpClockHandleT clockHandle, kvt_BooleanE enable)
{
    kvt_PtpClockS *clock = nullptr;
    kvt_StatusE status = kvt_PtpClockLock(clockHandle, &clock);
    if (status != KVT_OK)
        return status;
    clock->timeTraceEnable = enable != KVT_FALSE ? KVT_TRUE : KVT_FALSE;
    return kvt_PtpClockMutexGive(clock, KVT_OK);
}

kvt_BooleanE kvt_PtpClockTimeTraceEnabled(const kvt_PtpClockS *clock)
{
    return (clock != nullptr && clock->timeTraceEnable != KVT_FALSE) ? KVT_TRUE : KVT_FALSE;
}

void kvt_PtpClockTimeTrace(kvt_PtpClockS *clock)
{
    if (clock == nullptr)
        return;
    kvt_TimeStampS utc{};
    if (kvt_PtpClockUtcTimeGet(clock, &utc) == KVT_OK)
        kvt_PtpUtcTimeTrace(&utc);
}

void kvt_PtpUtcTimeTrace(const kvt_TimeStampS *t)
{
    if (t == nullptr)
        return;
    kvt_TimeStampS ts = *t;
    if (kvt_PtpTimeStampIsNegative(&ts)) {
        // A negative time is reported and then traced as zero, which shows as 1970-01-01 00:00:00.
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Cannot process negative times");
        memset(&ts, 0, sizeof ts);
    }
    // Only the low 32 bits of the seconds are used, enough up to the year 2106. A value of 86400
    // gives 1970-01-02 00:00:00; the additions below are needed because tm_year counts from 1900
    // and tm_mon from 0.
    const time_t seconds = static_cast<time_t>(ts.secondsField.lo);
    struct tm cal{};
    gmtime_r(&seconds, &cal);
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "UTC time (epoch %d)", kvt_W(ts.secondsField.lo));
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "UTC time %4d-%02d-%02d %02d:%02d:%02d", kvt_W(cal.tm_year + 1900), kvt_W(cal.tm_mon + 1),
                 kvt_W(cal.tm_mday), kvt_W(cal.tm_hour), kvt_W(cal.tm_min), kvt_W(cal.tm_sec));
}

void kvt_PtpUtcTimeShow(void)
{
    kvt_PtpClockS *clock = nullptr;
    if (kvt_PtpClockLock(0, &clock) != KVT_OK)
        return;
    kvt_PtpStreamS *stream = nullptr;
    // Takes the existing stream with the lowest handle. With no stream there is no offset to
    // apply, and nothing is traced.
    for (uint32_t h = 0; h < KVT_PTP_MAX_STREAMS && stream == nullptr; ++h)
        stream = kvt_PtpNodeStreamGet(h);
    kvt_TimeStampS utc{};
    if (stream != nullptr && kvt_PtpClockUtcTimeGet(clock, &utc) == KVT_OK) {
        kvt_TimeStampS offset{};
        if (kvt_PtpConvTimeIntervalToTimeStamp(&stream->currentDS.offsetFromMaster, &offset) == KVT_OK) {
            // In PTP offsetFromMaster is the local time minus the master's, so subtracting it
            // turns the local UTC time into the master's.
            kvt_PtpTimeStampSub(&utc, &utc, &offset);
            kvt_PtpUtcTimeTrace(&utc);
        }
    }
    kvt_PtpClockMutexGive(clock, KVT_OK);
}

kvt_StatusE kvt_PtpClockUtcPrint(kvt_PtpClockHandleT clockHandle, kvt_TimeStampS *utc)
{
    kvt_PtpClockS *clock = nullptr;
    kvt_StatusE status = utc == nullptr ? KVT_INVALID_POINTER : kvt_PtpClockLock(clockHandle, &clock);
    // The time is read while the mutex is still held, since an argument is evaluated before the
    // call that releases it. A null utc never gets this far: no lock is taken, and the failure is
    // only traced and returned.
    if (status == KVT_OK)
        status = kvt_PtpClockMutexGive(clock, kvt_PtpClockUtcTimeGet(clock, utc));
    if (status != KVT_OK)
        kvt_TraceAlways("kvt_PtpClockUtcGet() failed with status %d.\r\n", kvt_W(status));
    return status;
}

void kvt_PtpGeneralTraceLevelSet(uint8_t level)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, level);
}

namespace {

/* A packet of a port's socket, to that port. */
kvt_StatusE portRxFromSocket(uint32_t portHandle, const uint8_t *buffer, uint16_t bufferLen,
                             const kvt_PtpRxMsgDataS *msgData)
{
    if (msgData == nullptr)
        return KVT_INVALID_POINTER;
    // Rebuilds the general descriptor as one that names the port, so the packet goes to the port
    // that owns the socket without an address search.
    kvt_PtpPortRxMsgDataS port{};
    port.portHandle = portHandle;
    port.srcAddr = msgData->srcAddr;
    port.destAddr = msgData->destAddr;
    port.rxTs = msgData->rxTs;
    memcpy(port.userData, msgData->userData, sizeof port.userData);
    return kvt_PtpPortRxMsgProcess(buffer, bufferLen, &port);
}

} // namespace

void kvt_PtpSockTsBind(void)
{
    // The table is static because its address is handed over and must stay valid after this
    // function returns.
    static constexpr kvt_SockTsOpsS engine = {kvt_PtpRxMsgProcess, kvt_PtpTsRecordProcess, kvt_PtpPktIsEventMsg,
                                              portRxFromSocket};
    kvt_SockTsOpsSet(&engine);
}
