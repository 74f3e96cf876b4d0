/*
 * Turns PTSF evaluation results into alarm reports for the board's alarm task. The evaluator
 * compares each new value with the stored hysteresis state, and only a change of side posts a
 * message and moves that state. Messages pass through one OS queue whose handle is shared by
 * senders and the reader. The queue has to be created first: creation also registers the
 * evaluator, and sending or reading without a queue returns an error status.
 */
#include "kvt_OrvTimeSyncAlarm.h"

#include <cerrno>
#include <cstdio>

#include "kvt_Error.h"
#include "kvt_PtpPtsf.h"
#include "kvt_Trace.h"

namespace {


/* The queue handle: created and deleted by the start and stop of the alarm
 * tasks, read by every raiser. */
std::atomic<OsMsgQIdT> alarmMsgQ{nullptr};

/* Checks the indices before they reach the table; traces the refusal with
 * the caller's name. */
bool hysteresisIndexOk(const char *fn, uint32_t eventType, uint32_t entry)
{
    // Both indices are unsigned, so one upper bound each is enough: type 31 and entry 16 are the
    // last accepted, and a negative number converted by a caller arrives as a huge value and is
    // refused.
    if (eventType < KVT_ORV_ALARM_EVENT_TYPES && entry < KVT_ORV_ALARM_ENTRIES)
        return true;
    kvt_TraceAlways("%s(): Invalid alarm type = %d or entryId=%d", kvt_W(fn), kvt_W(eventType), kvt_W(entry));
    return false;
}

} // namespace

/* One state per (event type, entry); a state is one 32-bit word that raisers
 * read and write from their own threads without a lock. */
std::atomic<int32_t> kvt_OrvHysteresisTbl[KVT_ORV_ALARM_EVENT_TYPES][KVT_ORV_ALARM_ENTRIES];

int OrvGetHysterisisState(uint32_t eventType, uint32_t entry)
{
    if (!hysteresisIndexOk("OrvGetHysterisisState", eventType, entry))
        return KVT_ORV_HYST_TRANSITION;
    // The stored codes differ from the answers: stored 3 answers 1, stored 0 answers 2, and
    // counting values such as 2 or -4 answer 0.
    switch (kvt_OrvHysteresisTbl[eventType][entry].load(std::memory_order_relaxed)) {
    case KVT_ORV_HYST_STATE_RAISED:
        return KVT_ORV_HYST_RAISED;
    case KVT_ORV_HYST_STATE_CLEAR:
        return KVT_ORV_HYST_CLEAR;
    default:
        return KVT_ORV_HYST_TRANSITION;
    }
}

void OrvSetHysterisisState(uint32_t raise, uint32_t eventType, uint32_t entry)
{
    if (!hysteresisIndexOk("OrvSetHysterisisState", eventType, entry))
        return;
    // Relaxed order is enough because the word is the whole state and publishes no other data.
    kvt_OrvHysteresisTbl[eventType][entry].store(raise == 1 ? KVT_ORV_HYST_STATE_RAISED : KVT_ORV_HYST_STATE_CLEAR,
                                                 std::memory_order_relaxed);
}

kvt_StatusE examplePtpAlarmEventMsgQueueCreate(void)
{
    if (alarmMsgQ.load() != nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "examplePtpAlarmEventMsgQueueCreate: message queue exists");
        return KVT_OK;
    }
    OsMsgQIdT q = osMsgQCreate(KVT_ORV_ALARM_QUEUE_SLOTS, KVT_ORV_ALARM_QUEUE_SLOT_SIZE);
    if (q == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "examplePtpAlarmEventMsgQueueCreate: queue creation failed");
        return KVT_MSGQ_CREATE_FAILED;
    }
    // The handle is stored before the evaluator is registered, so an evaluation that comes in at
    // once already finds the queue.
    alarmMsgQ.store(q);
    kvt_PtsfAlarmFnSet(OrvPtsfAlarmEvaluate);
    return KVT_OK;
}

kvt_StatusE examplePtpAlarmEventMsgQueueDelete(void)
{
    OsMsgQIdT q = alarmMsgQ.load();
    if (q == nullptr)
        return KVT_OK;
    // The handle is dropped only after a successful delete, so a failed delete can be tried again.
    if (osMsgQDelete(q) != OS_OK)
        return KVT_MSGQ_DELETE_FAILED;
    alarmMsgQ.store(nullptr);
    return KVT_OK;
}

OsMsgQIdT examplePtpAlarmEventMsgQueueGet(void)
{
    return alarmMsgQ.load();
}

kvt_StatusE examplePtpAlarmEventRxMsgQSend(const kvt_OrvAlarmEventMsgS *pMsg)
{
    KVT_CHECK_POINTER(pMsg);
    OsMsgQIdT q = alarmMsgQ.load();
    if (q == nullptr) {
        kvt_TraceAlways("PTP RX alarm event message queue does not exist.");
        return KVT_MSGQ_INVALID;
    }
    kvt_StatusE status = KVT_OK;
    const int wait = pMsg->msgType != ORV_ALARM_MSG_NONE ? OS_WAIT_FOREVER : OS_CANT_WAIT;
    // Six 32-bit fields and 256 text bytes make 280 bytes, which fit the 284-byte slot.
    if (osMsgQSend(q, pMsg, sizeof *pMsg, wait) != OS_OK) {
        kvt_TraceAlways("Message queue send failed. errno= %d", kvt_W(errno));
        status = KVT_MSGQ_SEND_FAILED;
    }
    kvt_TraceLog(KVT_TRACE_MOD_ALARM, 2, "%s():Alarm %s for Event_type=%d ", kvt_W("examplePtpAlarmEventRxMsgQSend"),
                 kvt_W(pMsg->condition == ORV_ALARM_RAISE ? "RAISE" : "CLEAR"), kvt_W(pMsg->eventType));
    return status;
}

kvt_StatusE examplePtpAlarmEventRxMsgQRead(kvt_OrvAlarmEventMsgS *pMsg)
{
    KVT_CHECK_POINTER(pMsg);
    OsMsgQIdT q = alarmMsgQ.load();
    if (q == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "examplePtpAlarmEventRxMsgQRead: queue does not exist");
        return KVT_NOT_INITIALISED;
    }
    // The status stays KVT_OK here, so a reader must test msgType before it uses the other fields.
    if (osMsgQReceive(q, pMsg, sizeof *pMsg, OS_WAIT_FOREVER) <= 0)
        pMsg->msgType = ORV_ALARM_MSG_NONE;
    return KVT_OK;
}

void OrvPtsfAlarmEvaluate(uint32_t streamHandle, kvt_PtsfFlagE derived, uint32_t value)
{
    // Returning here keeps the index check in the table functions from tracing a refusal at each
    // evaluation of a higher stream.
    if (streamHandle >= KVT_ORV_ALARM_ENTRIES)
        return; /* no alarm entry for this stream */
    const bool freq = derived == KVT_PTSF_FREQUENCY;
    const kvt_OrvAlarmEventE eventType = freq ? ORV_PTSF_NOT_FREQ_LOCK : ORV_PTSF_NOT_PHASE_LOCK;
    const char *fn = freq ? "kvt_PtsfFrequencyEval" : "kvt_PtsfPhaseEval";

    const bool condition = value != 0;
    const int state = OrvGetHysterisisState(eventType, streamHandle);
    kvt_OrvAlarmCondE action;
    // Example for stream 4: value 1 with stored state 0 raises; value 1 again finds state 3 and
    // returns silently; value 0 then clears. A counting state matches neither branch.
    if (condition && state == KVT_ORV_HYST_CLEAR)
        action = ORV_ALARM_RAISE;
    else if (!condition && state == KVT_ORV_HYST_RAISED)
        action = ORV_ALARM_CLEAR;
    else
        return;

    kvt_OrvAlarmEventMsgS msg{};
    msg.msgType = ORV_ALARM_MSG_REPORT;
    msg.category = ORV_ALARM_CATEGORY_PTP;
    msg.categoryFlag = 1;
    msg.eventType = eventType;
    msg.eventFlag = 1;
    msg.condition = action;
    snprintf(msg.text, sizeof msg.text, "%u", static_cast<unsigned>(streamHandle + 1));
    (void)examplePtpAlarmEventRxMsgQSend(&msg);
    // This stores 3 or 0 directly, so the PTSF alarms pass through no counting states.
    OrvSetHysterisisState(action == ORV_ALARM_RAISE ? 1 : 0, eventType, streamHandle);
    if (action == ORV_ALARM_RAISE)
        kvt_TraceLog(KVT_TRACE_MOD_ALARM, 2,
                     freq ? "%s(): RAISE ORV_PTSF_NOT_FREQ_LOCK alarm " : "%s(): RAISE ORV_PTSF_NOT_PHASE_LOCK alarm ",
                     kvt_W(fn));
    else
        kvt_TraceLog(KVT_TRACE_MOD_ALARM, 2,
                     freq ? "%s(): CLEARING ORV_PTSF_NOT_FREQ_LOCK alarm "
                          : "%s(): CLEARING ORV_PTSF_NOT_PHASE_LOCK alarm ",
                     kvt_W(fn));
}
