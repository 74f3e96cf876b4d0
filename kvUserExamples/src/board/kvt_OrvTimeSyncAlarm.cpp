/*
 * Turns timing faults into alarm reports and carries them to a remote server. The monitor task
 * compares port packet totals between passes, the reference-input task polls the PLL status, and a
 * PTSF hook is handed evaluated flags; changes that survive damping go into one message queue. A
 * separate event task empties that queue and makes the remote call, so a slow server holds a
 * detector up only for the bounded wait at a full queue. The event task start creates the queue,
 * so it comes before the monitor start, and the monitor stop ends the event task last. One mutex
 * orders starts and stops.
 */
#include "kvt_OrvTimeSyncAlarm.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kvt_Error.h"
#include "kvt_DebugDpllKa.h"
#include "kvt_OrvDpllDevice.h"
#include "kvt_OrvIntfMap.h"
#include "kvt_OrvNtwkClock.h"
#include "kvt_OrvRefInputName.h"
#include "kvt_OrvPtpAppRecord.h"
#include "kvt_OrvPtpGetters.h"
#include "kvt_OrvRemoteCall.h"
#include "kvt_OrvText.h"
#include "kvt_OrvTimeSyncEsmc.h"
#include "kvt_OsShutdown.h"
#include "kvt_OsTask.h"
#include "kvt_OsTime.h"
#include "kvt_PtpPtsf.h"
#include "kvt_Trace.h"

void kvt_alarm_monitor_engine_task(void);

namespace {


/* The queue handle: created and deleted by the start and stop of the alarm
 * tasks, read by every raiser. */
std::atomic<OsMsgQIdT> alarmMsgQ{nullptr};

/* The bounded wait of a raiser at a full queue, and the drops it caused. */
std::atomic<uint32_t> sendWaitMs{2000};
std::atomic<uint32_t> dropCount{0};

/* Checks the indices before they reach the table; traces the refusal with
 * the caller's name. */
bool hysteresisIndexOk(const char *fn, uint32_t eventType, uint32_t entry)
{
    // Both values are unsigned, so a negative index cast by a caller arrives as a huge number and
    // fails here too; no separate test for below zero is needed.
    if (eventType < KVT_ORV_ALARM_EVENT_TYPES && entry < KVT_ORV_ALARM_ENTRIES)
        return true;
    kvt_TraceAlways("%s(): Invalid alarm type = %d or entryId=%d", kvt_W(fn), kvt_W(eventType), kvt_W(entry));
    return false;
}

/* Queues a report message {type 1, category, 1, event, 1, condition, text}. */
kvt_StatusE postAlarm(kvt_OrvAlarmCategoryE category, kvt_OrvAlarmEventE event, kvt_OrvAlarmCondE condition,
                      const char *text);

} // namespace

/* One state per (event type, entry); a state is one 32-bit word that raisers
 * read and write from their own threads without a lock. */
std::atomic<int32_t> kvt_OrvHysteresisTbl[KVT_ORV_ALARM_EVENT_TYPES][KVT_ORV_ALARM_ENTRIES];

// A refused index reads as a transition. Callers act only on RAISED or CLEAR, so a bad index makes
// them do nothing rather than raise or clear an alarm.
int OrvGetHysterisisState(uint32_t eventType, uint32_t entry)
{
    if (!hysteresisIndexOk("OrvGetHysterisisState", eventType, entry))
        return KVT_ORV_HYST_TRANSITION;
    switch (kvt_OrvHysteresisTbl[eventType][entry].load(std::memory_order_relaxed)) {
    case KVT_ORV_HYST_STATE_RAISED:
        return KVT_ORV_HYST_RAISED;
    case KVT_ORV_HYST_STATE_CLEAR:
        return KVT_ORV_HYST_CLEAR;
    // Counts on the way up or down end here: an alarm that is not settled yet is neither raised
    // nor clear for the caller.
    default:
        return KVT_ORV_HYST_TRANSITION;
    }
}

// Jumps straight to a settled state and so skips the counting of OrvHysterisisCheck. Only raise ==
// 1 sets the raised state; any other value clears.
void OrvSetHysterisisState(uint32_t raise, uint32_t eventType, uint32_t entry)
{
    if (!hysteresisIndexOk("OrvSetHysterisisState", eventType, entry))
        return;
    kvt_OrvHysteresisTbl[eventType][entry].store(raise == 1 ? KVT_ORV_HYST_STATE_RAISED : KVT_ORV_HYST_STATE_CLEAR,
                                                 std::memory_order_relaxed);
}

// Returns 1 only in the call that completes a change, in either direction; the caller tells raise
// from clear by the condition it passed in. The load and the store are separate steps, so the
// count of an entry is right only while a single thread steps it.
uint32_t OrvHysterisisCheck(uint32_t condition, uint32_t eventType, uint32_t entry)
{
    // Event type 0 is turned away before the index check and therefore without a trace line.
    if (eventType == 0 || !hysteresisIndexOk("OrvHysterisisCheck", eventType, entry))
        return 0;
    std::atomic<int32_t> &state = kvt_OrvHysteresisTbl[eventType][entry];
    const int32_t s = state.load(std::memory_order_relaxed);
    const bool present = condition == 1;
    int32_t next;
    uint32_t result = 0;
    // Counting up needs consecutive faults: 0, 1, 2, 3 takes three calls with the condition
    // present, and one call without it drops the count back to 0.
    if (s == 0 || s == 1)
        next = present ? s + 1 : 0;
    else if (s == 2) {
        // The third fault in a row reaches 3 and is the one call that reports the raise; later
        // faults stay at 3 and return 0.
        next = present ? 3 : 0;
        result = present ? 1 : 0;
    } else if (s == 3)
        next = present ? 3 : -4;
    else if (s >= -4 && s <= -2)
        next = present ? 3 : s + 1;
    else if (s == -1) {
        // Last step of the way down. From 3 the calls without a fault go to -4, -3, -2, -1 and 0,
        // so the fifth in a row reports the clear. A fault anywhere on that way returns to 3
        // silently, because the alarm was never reported as cleared.
        next = present ? 3 : 0;
        result = present ? 0 : 1;
    } else
        next = 0; /* no such state: start again from clear */
    state.store(next, std::memory_order_relaxed);
    if (result == 1)
        kvt_TraceLog(KVT_TRACE_MOD_ALARM, 1, "%s():Alarm %s for Event_type=%d ", kvt_W("OrvHysterisisCheck"),
                     kvt_W(present ? "RAISE" : "CLEAR"), kvt_W(eventType));
    return result;
}

// Applies from the next send on. With 0 a raiser does not wait at all, and a report that meets a
// full queue is dropped at once.
void OrvAlarmSendWaitMsSet(uint32_t ms)
{
    sendWaitMs.store(ms);
}

uint32_t OrvAlarmSendWaitMsGet(void)
{
    return sendWaitMs.load();
}

uint32_t OrvAlarmDropCountGet(void)
{
    return dropCount.load();
}

void OrvAlarmDropCountClear(void)
{
    dropCount.store(0);
}

// An existing queue is traced as an error but still returns KVT_OK, so an event task start can go
// on with a queue left by an earlier start whose task spawn failed.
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
    // The handle is published before the PTSF hook is set, so an evaluation that comes in through
    // the hook at once already finds a queue to post to.
    alarmMsgQ.store(q);
    kvt_PtsfAlarmFnSet(OrvPtsfAlarmEvaluate);
    return KVT_OK;
}

kvt_StatusE examplePtpAlarmEventMsgQueueDelete(void)
{
    /* Taken away first, so that no new sender or reader picks it up. */
    OsMsgQIdT q = alarmMsgQ.exchange(nullptr);
    if (q == nullptr)
        return KVT_OK;
    if (osMsgQDelete(q) != OS_OK) {
        // A queue that could not be deleted is put back, so that its handle is not lost and a
        // later delete can try again.
        alarmMsgQ.store(q);
        return KVT_MSGQ_DELETE_FAILED;
    }
    return KVT_OK;
}

OsMsgQIdT examplePtpAlarmEventMsgQueueGet(void)
{
    return alarmMsgQ.load();
}

// Sends a cleaned copy and leaves the caller's message as it was. Detectors reach this through
// postAlarm; the wait and the drop count depend on the message type, as type NONE neither waits
// nor counts.
kvt_StatusE examplePtpAlarmEventRxMsgQSend(const kvt_OrvAlarmEventMsgS *pMsg)
{
    KVT_CHECK_POINTER(pMsg);
    OsMsgQIdT q = alarmMsgQ.load();
    // A report refused for want of a queue is not added to the drop count; that counter covers
    // failed sends and reports left over at a stop.
    if (q == nullptr) {
        kvt_TraceAlways("PTP RX alarm event message queue does not exist.");
        return KVT_MSGQ_INVALID;
    }
    kvt_StatusE status = KVT_OK;
    /* The copy that leaves: the text's bytes after its terminator zeroed. */
    kvt_OrvAlarmEventMsgS copy = *pMsg;
    // The length is capped one below the field size, so the memset below has at least one byte to
    // clear and the copy is terminated even if the caller's text was not.
    const size_t len = strnlen(pMsg->text, sizeof copy.text - 1);
    memset(copy.text + len, 0, sizeof copy.text - len);
    memset(copy.tail, 0, sizeof copy.tail);
    int wait = OS_CANT_WAIT;
    if (pMsg->msgType != ORV_ALARM_MSG_NONE) {
        // Milliseconds become ticks, rounded up, so that a short wait does not shrink to none: at
        // 100 ticks a second, 1 ms gives (100 + 999) / 1000 = 1 tick and 2000 ms gives 200. The
        // 64-bit product keeps large settings from overflowing, and the next line caps the result
        // to the range of int.
        const int64_t ticks = (static_cast<int64_t>(sendWaitMs.load()) * osTickRateGet() + 999) / 1000;
        wait = ticks > 0 ? static_cast<int>(ticks < INT32_MAX ? ticks : INT32_MAX - 1) : OS_CANT_WAIT;
    }
    if (osMsgQSend(q, &copy, sizeof copy, wait) != OS_OK) {
        if (pMsg->msgType != ORV_ALARM_MSG_NONE) {
            dropCount.fetch_add(1);
            kvt_TraceAlways("%s(): alarm queue full, Event_type=%d dropped (drops %d)",
                            kvt_W("examplePtpAlarmEventRxMsgQSend"), kvt_W(pMsg->eventType), kvt_W(dropCount.load()));
        }
        kvt_TraceAlways("Message queue send failed. errno= %d", kvt_W(errno));
        status = KVT_MSGQ_SEND_FAILED;
    }
    kvt_TraceLog(KVT_TRACE_MOD_ALARM, 2, "%s():Alarm %s for Event_type=%d ", kvt_W("examplePtpAlarmEventRxMsgQSend"),
                 kvt_W(pMsg->condition == ORV_ALARM_RAISE ? "RAISE" : "CLEAR"), kvt_W(pMsg->eventType));
    return status;
}

// Blocks until a message comes. Only a missing queue is an error for the caller.
kvt_StatusE examplePtpAlarmEventRxMsgQRead(kvt_OrvAlarmEventMsgS *pMsg)
{
    KVT_CHECK_POINTER(pMsg);
    OsMsgQIdT q = alarmMsgQ.load();
    if (q == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "examplePtpAlarmEventRxMsgQRead: queue does not exist");
        return KVT_NOT_INITIALISED;
    }
    // A failed receive is handed on as a message of type NONE with KVT_OK. The event task matches
    // neither REPORT nor STOP and simply reads again, so stale content is never reported.
    if (osMsgQReceive(q, pMsg, sizeof *pMsg, OS_WAIT_FOREVER) <= 0)
        pMsg->msgType = ORV_ALARM_MSG_NONE;
    return KVT_OK;
}

namespace {

kvt_StatusE postAlarm(kvt_OrvAlarmCategoryE category, kvt_OrvAlarmEventE event, kvt_OrvAlarmCondE condition,
                      const char *text)
{
    // Zeroed first because kvt_OrvTextCopy refuses a text that does not fit whole and leaves the
    // field alone; the report then goes out with an empty text, not with garbage.
    kvt_OrvAlarmEventMsgS msg{};
    msg.msgType = ORV_ALARM_MSG_REPORT;
    msg.category = category;
    msg.categoryFlag = 1;
    msg.eventType = event;
    msg.eventFlag = 1;
    msg.condition = condition;
    kvt_OrvTextCopy(msg.text, text);
    return examplePtpAlarmEventRxMsgQSend(&msg);
}

} // namespace

// Edge detector without counting: the flag raises only from the clear state and clears only from
// the raised one, so repeated evaluations with the same value queue nothing. It runs in the thread
// of whoever calls the hook, which may wait in the send when the queue is full.
void OrvPtsfAlarmEvaluate(uint32_t streamHandle, kvt_PtsfFlagE derived, uint32_t value)
{
    if (streamHandle >= KVT_ORV_ALARM_ENTRIES)
        return; /* no alarm entry for this stream */
    // Any derived value other than frequency is handled as phase, with its own event type and so
    // its own row in the state table.
    const bool freq = derived == KVT_PTSF_FREQUENCY;
    const kvt_OrvAlarmEventE eventType = freq ? ORV_PTSF_NOT_FREQ_LOCK : ORV_PTSF_NOT_PHASE_LOCK;
    const char *fn = freq ? "kvt_PtsfFrequencyEval" : "kvt_PtsfPhaseEval";

    const bool condition = value != 0;
    const int state = OrvGetHysterisisState(eventType, streamHandle);
    kvt_OrvAlarmCondE action;
    if (condition && state == KVT_ORV_HYST_CLEAR)
        action = ORV_ALARM_RAISE;
    else if (!condition && state == KVT_ORV_HYST_RAISED)
        action = ORV_ALARM_CLEAR;
    else
        return;

    // Twelve bytes hold the ten digits of the largest 32-bit number and the terminator. The text
    // counts streams from 1: handle 0 is reported as "1".
    char text[12];
    snprintf(text, sizeof text, "%u", static_cast<unsigned>(streamHandle + 1));
    (void)postAlarm(ORV_ALARM_CATEGORY_PTP, eventType, action, text);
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

/* ---- the report ---- */

void OrvAlarmReportEncode(const kvt_OrvAlarmReportS *r, uint8_t out[KVT_ORV_ALARM_REPORT_LEN])
{
    // Clearing the whole buffer first supplies the text's terminator and padding, since only the
    // characters themselves are copied in below.
    memset(out, 0, KVT_ORV_ALARM_REPORT_LEN);
    const uint32_t words[5] = {r->category, r->categoryFlag, r->eventType, r->eventFlag, r->condition};
    // Writes each word lowest byte first whatever the host's byte order: 0x0102 becomes 02 01 00
    // 00. Five words of four bytes fill offsets 0 to 19, which is why the text starts at 20;
    // condition, the last word, sits at 16.
    for (size_t w = 0; w < 5; ++w)
        for (size_t b = 0; b < 4; ++b)
            out[w * 4 + b] = static_cast<uint8_t>(words[w] >> (8 * b));
    const size_t len = strnlen(r->text, KVT_ORV_ALARM_TEXT_LEN - 1);
    memcpy(out + 20, r->text, len);
}

// A NULL report is still passed on as a call, with a NULL body and the full length; it is not
// filtered out here.
int ovPtpAppBllReportAlarmEvent(const kvt_OrvAlarmReportS *report)
{
    if (report == nullptr)
        return OrvRpcxRemoteCall(ORV_RPCX_PTP_APP_REPORT_ALARM, ORV_RPCX_SERVER_PTP_APP, nullptr,
                                 KVT_ORV_ALARM_REPORT_LEN);
    uint8_t bytes[KVT_ORV_ALARM_REPORT_LEN];
    OrvAlarmReportEncode(report, bytes);
    return OrvRpcxRemoteCall(ORV_RPCX_PTP_APP_REPORT_ALARM, ORV_RPCX_SERVER_PTP_APP, bytes, sizeof bytes);
}

// Runs in the event task, outside the detectors' threads. A failed call is only traced: the
// message has already left the queue and is not put back.
void examplePtpAlarmEventReport(uint32_t category, uint32_t eventType, uint32_t condition,
                                const char text[KVT_ORV_ALARM_TEXT_LEN])
{
    kvt_OrvAlarmReportS r{};
    r.category = category;
    r.categoryFlag = 1;
    r.eventType = eventType;
    r.eventFlag = 1;
    r.condition = condition;
    // Copies the whole field and not just up to the terminator, so text must point to a buffer of
    // full field size; a short string literal would be read past its end.
    if (text != nullptr)
        memcpy(r.text, text, sizeof r.text);
    if (ovPtpAppBllReportAlarmEvent(&r) != 0)
        kvt_TraceLog(KVT_TRACE_MOD_APP, 1, "Call ovPtpAppBllReportAlarmEvent fail.");
    else
        kvt_TraceLog(KVT_TRACE_MOD_APP, 1, "Call ovPtpAppBllReportAlarmEvent success.");
}

/* ---- tasks ---- */

namespace {

std::mutex taskLock; /* start and stop of the tasks */
std::atomic<OsTaskIdT> eventTask{nullptr};
std::atomic<OsTaskIdT> monitorTask{nullptr};
std::atomic<uint32_t> monitorRunning{0};
std::atomic<uint32_t> monitorPeriodMs{10000};

/* A failed read (no queue) waits this long before the next one. */
constexpr int READ_RETRY_MS = 100;

int eventTaskEntry(int)
{
    examplePtpAlarmEventRxTask();
    return 0;
}

int monitorTaskEntry(int)
{
    kvt_alarm_monitor_engine_task();
    return 0;
}

} // namespace

// Loops until a STOP message arrives or the task is deleted. Messages are handled one at a time,
// so reports go out in the order they were taken from the queue.
void examplePtpAlarmEventRxTask(void)
{
    for (;;) {
        kvt_OrvAlarmEventMsgS msg{};
        if (examplePtpAlarmEventRxMsgQRead(&msg) != KVT_OK) {
            /* The queue is gone: wait for it rather than spin. */
            osTaskDelay(READ_RETRY_MS);
            continue;
        }
        if (msg.msgType == ORV_ALARM_MSG_REPORT) {
            /* A delete waits for the call to end (bounded by the call's
             * time-outs) so that it never leaves a connection or a record
             * behind. */
            int old = 0;
            pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
            examplePtpAlarmEventReport(msg.category, msg.eventType, msg.condition, msg.text);
            pthread_setcancelstate(old, &old);
            /* A delete that came during the call ends the task here, before
             * the next queued report: a hung server costs the stop one
             * call's time-out, not one for every report left. What is left
             * is counted as dropped by the stop. */
            pthread_testcancel();
            kvt_TraceLog(KVT_TRACE_MOD_ALARM, 2, "%s():Alarm %s for Event_type=%d ", kvt_W("examplePtpAlarmEventRxTask"),
                         kvt_W(msg.condition == ORV_ALARM_RAISE ? "RAISE" : "CLEAR"), kvt_W(msg.eventType));
        } else if (msg.msgType == ORV_ALARM_MSG_STOP) {
            return;
        }
    }
}

// Starts every (event type, entry) pair from clear, so an alarm still present has to be detected
// again and is reported again.
kvt_StatusE kvt_alarm_tasks_start(void)
{
    for (auto &row : kvt_OrvHysteresisTbl)
        for (auto &s : row)
            s.store(0, std::memory_order_relaxed);
    // Goes first because it creates the queue; a monitor started earlier could post a raise before
    // there was anywhere to put it.
    if (kvt_alarm_event_task_start() != KVT_OK) {
        kvt_TraceAlways("Error starting alarm_event_task");
        return KVT_NOT_INITIALISED;
    }
    if (kvt_alarm_monitor_task_start() != KVT_OK) {
        kvt_TraceAlways("Error starting alarm_monitor_task");
        return KVT_NOT_INITIALISED;
    }
    return KVT_OK;
}

// The lock covers the check, the queue creation and the spawn together, so two starts at the same
// time cannot both create a task.
kvt_StatusE kvt_alarm_event_task_start(void)
{
    static const char *fn = "kvt_alarm_event_task_start";
    std::lock_guard<std::mutex> g(taskLock);
    if (eventTask.load() != nullptr) {
        kvt_TraceAlways("%s():Alarm event task already in running STATE..!!!", kvt_W(fn));
        return KVT_MULTIPLE_INIT_ATTEMPT;
    }
    if (examplePtpAlarmEventMsgQueueCreate() != KVT_OK) {
        kvt_TraceAlways("%s(): Msg Queue Create Failed", kvt_W(fn));
        return KVT_MULTIPLE_INIT_ATTEMPT;
    }
    OsTaskIdT t = osTaskSpawn("kvPtpAlarmEventRxTask", 60, 0, 10000, eventTaskEntry, 0);
    if (t == nullptr) {
        kvt_TraceAlways("Creating alarm event task failed");
        return KVT_TASK_CREATE_FAILED;
    }
    eventTask.store(t);
    return KVT_OK;
}

// The order matters: the reader is deleted first, then the rest of the queue is counted, then the
// queue goes. Counting while the reader still ran would let both take messages from the same
// queue.
kvt_StatusE kvt_alarm_event_task_stop(void)
{
    static const char *fn = "kvt_alarm_event_task_stop";
    osTaskDelay(100);
    std::lock_guard<std::mutex> g(taskLock);
    kvt_StatusE result = KVT_OK;
    // Taking the handle out by exchange means a second stop finds nullptr and skips the delete,
    // yet still drains and deletes a queue that is left.
    OsTaskIdT t = eventTask.exchange(nullptr);
    if (t != nullptr) {
        if (osTaskDelete(t) == OS_OK) {
            kvt_TraceAlways("%s():Alarm event task Deleted", kvt_W(fn));
        } else {
            kvt_TraceAlways("%s():Maybe .alarm event task already deleted", kvt_W(fn));
            result = KVT_TASK_DELETE_FAILED;
        }
    }
    osTaskDelay(250);
    /* Reports still queued were never sent: they are drops. */
    if (OsMsgQIdT q = examplePtpAlarmEventMsgQueueGet(); q != nullptr) {
        uint32_t left = 0;
        kvt_OrvAlarmEventMsgS m{};
        // Receives without waiting, so the loop ends as soon as the queue is empty. Messages of
        // other types are taken out too but do not count as lost alarms.
        while (osMsgQReceive(q, &m, sizeof m, OS_CANT_WAIT) > 0)
            left += m.msgType == ORV_ALARM_MSG_REPORT ? 1 : 0;
        if (left != 0) {
            dropCount.fetch_add(left);
            kvt_TraceAlways("%s(): %d queued alarm reports dropped (drops %d)", kvt_W(fn), kvt_W(left),
                            kvt_W(dropCount.load()));
        }
    }
    if (examplePtpAlarmEventMsgQueueGet() != nullptr && examplePtpAlarmEventMsgQueueDelete() != KVT_OK)
        kvt_TraceAlways("%s(): Maybe..PtpAlarm msg queue already deleted", kvt_W(fn));
    return result;
}

kvt_StatusE kvt_alarm_monitor_task_start(void)
{
    std::lock_guard<std::mutex> g(taskLock);
    if (monitorTask.load() != nullptr)
        return KVT_MULTIPLE_INIT_ATTEMPT;
    // Set before the spawn, since the new task tests the flag as its loop condition and would
    // leave at once if it ran first and found 0.
    monitorRunning.store(1);
    OsTaskIdT t = osTaskSpawn("orv_timesync_alarm_monitor", 78, 0, 2048, monitorTaskEntry, 0);
    if (t == nullptr) {
        kvt_TraceAlways("Creating alarm monitor task failed");
        monitorRunning.store(0);
        return KVT_TASK_CREATE_FAILED;
    }
    monitorTask.store(t);
    return KVT_OK;
}

// Stops the event task as well, and only after the monitor, which posts to its queue. The returned
// status speaks for the monitor's deletion alone.
kvt_StatusE kvt_alarm_monitor_task_stop(void)
{
    // Cleared before the delay so that a monitor that wakes meanwhile leaves its loop by itself;
    // one still asleep in its period is ended by the delete below.
    monitorRunning.store(0);
    osTaskDelay(100);
    kvt_StatusE result = KVT_OK;
    {
        // The inner block releases the lock before the event task stop, which takes the same
        // mutex; std::mutex is not recursive, so holding it across that call would deadlock.
        std::lock_guard<std::mutex> g(taskLock);
        OsTaskIdT t = monitorTask.exchange(nullptr);
        if (t != nullptr && osTaskDelete(t) != OS_OK)
            result = KVT_TASK_DELETE_FAILED;
    }
    (void)kvt_alarm_event_task_stop();
    return result;
}

// Tells whether a start has stored a handle that no stop has taken yet. The operating system is
// not asked, so this does not prove that the task is still executing.
uint32_t kvt_alarm_event_task_running(void)
{
    return eventTask.load() != nullptr ? 1 : 0;
}

uint32_t kvt_alarm_monitor_task_running(void)
{
    return monitorTask.load() != nullptr ? 1 : 0;
}

// 0 selects the default of 10000, which also keeps the monitor from looping without a pause. The
// monitor reads the value before each sleep, so a sleep already begun keeps its old length.
void OrvAlarmMonitorPeriodMsSet(uint32_t ms)
{
    monitorPeriodMs.store(ms != 0 ? ms : 10000);
}

/* ---- the monitor ---- */

kvt_OrvPtpPortMonS kvt_OrvPtpPortMonTbl[KVT_ORV_MON_PORTS];
// Each record carries the stall state and the total saved by the last check, so a slot taken over
// for another port needs both reset. Slots with inUse 0 are skipped by the monitor pass.
kvt_OrvEsmcPortMonS kvt_OrvEsmcPortMonTbl[KVT_ORV_MON_PORTS];

namespace {

/* One stall step on a (state, saved total) pair. */
uint32_t stallStep(const char *fn, const char *ifName, int8_t &state, uint32_t &saved, uint32_t total,
                   uint32_t rxFaultChk)
{
    const int cur = state;
    kvt_TraceLog(KVT_TRACE_MOD_ALARM, 3, "%s() Entering.. : rxFaultChk=%d savedRxTxCnt=%d currRxTxState=%d", kvt_W(fn),
                 kvt_W(rxFaultChk), kvt_W(saved), kvt_W(cur));
    // Only equality counts as a stall. A total that went down, for instance after the counters
    // were reset, is a change and so counts as traffic.
    const bool stalled = total == saved;
    uint32_t result = KVT_ORV_STALL_NONE;
    int next = cur;
    const char *line = nullptr;
    bool always = false;
    // On the way up any movement goes back to 0. With a total stuck at 500, three passes that find
    // it unchanged step 0 to 1, 2 and 3; the third is handled by the next branch and raises.
    if (cur == 0 || cur == 1 || (cur == 2 && !stalled)) {
        if (stalled) {
            next = cur + 1;
            line = "%s() Cond#1: Moving towards RxTxFault : currRxTxState=%d newRxTxState=%d savedRxTxCnt=%d";
        } else {
            next = 0;
            line = "%s() Cond#1: NO RxTxFAULT : currRxTxState=%d newRxTxState=%d savedRxTxCnt=%d";
        }
    } else if (cur == 2) {
        next = 3;
        result = KVT_ORV_STALL_RAISE;
    } else if (cur == 3) {
        // The first pass with traffic only begins the way down. Four more must follow, through -3,
        // -2 and -1 to 0, before the clear is reported.
        next = stalled ? 3 : -4;
        line = stalled ? "%s() Cond#2: Stuck in RxTxFAULT : currRxTxState=%d newRxTxState=%d savedRxTxCnt=%d"
                       : "%s() Cond#2: Moving towards RxTxFAULT clearing: currRxTxState=%d newRxTxState=%d "
                         "savedRxTxCnt=%d";
    } else if (cur >= -4 && cur <= -1) {
        if (stalled) {
            // One stalled pass during the countdown restores the full fault state with no new
            // raise, as no clear has been sent.
            next = 3;
            line = "%s() Cond#3: Moving back to RxTxFAULT state: currRxTxState=%d newRxTxState=%d savedRxTxCnt=%d";
        } else if (cur == -1) {
            next = 0;
            result = KVT_ORV_STALL_CLEAR;
            always = true;
            line = "%s() Cond#3: Clearing RxTxFAULT state: currRxTxState=%d newRxTxState=%d savedRxTxCnt=%d";
        } else {
            next = cur + 1;
            line = "%s() Cond#3: Moving towards clearing RxTxFAULT state: currRxTxState=%d newRxTxState=%d "
                   "savedRxTxCnt=%d";
        }
    } else {
        // A state outside -4 to 3 starts over from 0 and returns RESET, so that the caller can
        // tell it from an ordinary pass without change.
        next = 0;
        result = KVT_ORV_STALL_RESET;
    }
    state = static_cast<int8_t>(next);
    if (result == KVT_ORV_STALL_RAISE)
        kvt_TraceAlways("%s()Cond#1 RAISE RxTxFAULT in ifName=%s currRxTxState=%d newRxTxState=%d savedRxTxCnt=%d",
                        kvt_W(fn), kvt_W(ifName), kvt_W(cur), kvt_W(next), kvt_W(saved));
    else if (line != nullptr && always)
        kvt_TraceAlways(line, kvt_W(fn), kvt_W(cur), kvt_W(next), kvt_W(saved));
    else if (line != nullptr)
        kvt_TraceLog(KVT_TRACE_MOD_ALARM, 3, line, kvt_W(fn), kvt_W(cur), kvt_W(next), kvt_W(saved));
    // Saved only after the traces above, which print the old total, and on every path, so each
    // pass compares with the one just before it.
    saved = total;
    kvt_TraceLog(KVT_TRACE_MOD_ALARM, 3, "%s() Leaving...:result=%d currRxTxState=%d newRxTxState=%d savedRxTxCnt=%d",
                 kvt_W(fn), kvt_W(result), kvt_W(cur), kvt_W(next), kvt_W(saved));
    return result;
}

/* The record's name as a terminated text of at most 79 characters. */
template <size_t N>
void nameOf(char (&out)[N], const char (&field)[80])
{
    const std::string_view n = kvt_OrvField(field);
    // A field filled with 80 characters and no terminator gives 79 characters and a NUL when out
    // is 80 bytes long.
    const size_t len = n.size() < N - 1 ? n.size() : N - 1;
    memcpy(out, n.data(), len);
    out[len] = '\0';
}

} // namespace

// Receive and transmit have separate states and saved totals in the record. Only rxFaultChk == 1
// selects receive; every other value steps transmit.
uint32_t OrvTimeSyncPortFaultCheck(kvt_OrvPtpPortMonS *rec, uint32_t total, uint32_t rxFaultChk)
{
    if (rec == nullptr)
        return KVT_ORV_STALL_NONE;
    char name[80];
    nameOf(name, rec->usrIntfName);
    return rxFaultChk == 1 ? stallStep("OrvTimeSyncPortFaultCheck", name, rec->rxState, rec->savedRxCnt, total, 1)
                           : stallStep("OrvTimeSyncPortFaultCheck", name, rec->txState, rec->savedTxCnt, total,
                                       rxFaultChk);
}

uint32_t OrvTimeSyncEsmcFaultCheck(kvt_OrvEsmcPortMonS *rec, uint32_t total, uint32_t rxFaultChk)
{
    static const char *fn = "OrvTimeSyncEsmcFaultCheck";
    if (rec == nullptr)
        return KVT_ORV_STALL_NONE;
    // Refused before any step, so the receive state and its saved total stay as they were.
    if (rxFaultChk != 1) {
        kvt_TraceLog(KVT_TRACE_MOD_ALARM, 1,
                     "%s() ERROR..ESMC Tx Fault not supported.. : rxFaultChk=%d savedRxTxCnt=%d currRxTxState=%d",
                     kvt_W(fn), kvt_W(rxFaultChk), kvt_W(rec->savedRxCnt), kvt_W(rec->rxState));
        return KVT_ORV_STALL_NONE;
    }
    char name[80];
    nameOf(name, rec->usrIntfName);
    return stallStep(fn, name, rec->rxState, rec->savedRxCnt, total, 1);
}

// One alarm stands for both directions of a port. Both are stepped before either result is looked
// at, so an early return for one never costs the other its pass.
uint32_t OrvTimeSyncPtpAlarmCheck(uint32_t index, const kvt_OrvPtpPortStatsS *stats)
{
    static const char *fn = "OrvTimeSyncPtpAlarmCheck";
    if (index >= KVT_ORV_MON_PORTS || stats == nullptr)
        return KVT_ORV_STALL_NONE;
    kvt_OrvPtpPortMonS &rec = kvt_OrvPtpPortMonTbl[index];
    const uint32_t rx = OrvTimeSyncPortFaultCheck(&rec, stats->rxTotal, 1);
    const uint32_t tx = OrvTimeSyncPortFaultCheck(&rec, stats->txTotal, 0);
    char name[80];
    nameOf(name, rec.usrIntfName);
    if (rx == KVT_ORV_STALL_NONE && tx == KVT_ORV_STALL_NONE)
        return KVT_ORV_STALL_NONE;
    if (rx == KVT_ORV_STALL_RAISE || tx == KVT_ORV_STALL_RAISE) {
        // If receive has sat at 3 since an earlier pass and transmit reaches 3 now, receive
        // returns NONE and nothing more is sent. When both get there in the same pass, both return
        // RAISE and a single report goes out.
        if ((rx == KVT_ORV_STALL_RAISE && tx == KVT_ORV_STALL_NONE && rec.txState == 3) ||
            (tx == KVT_ORV_STALL_RAISE && rx == KVT_ORV_STALL_NONE && rec.rxState == 3))
            return KVT_ORV_STALL_NONE; /* the other direction raised it already */
        kvt_TraceAlways("%s() Raising PTP Port Fault alarm", kvt_W(fn));
        if (postAlarm(ORV_ALARM_CATEGORY_PTP, ORV_PTP_PORT_FAULT, ORV_ALARM_RAISE, name) != KVT_OK)
            kvt_TraceAlways("%s() Send Raising PTP Port Fault alarm report fail", kvt_W(fn));
        return KVT_ORV_STALL_RAISE;
    }
    if (rx == KVT_ORV_STALL_CLEAR || tx == KVT_ORV_STALL_CLEAR) {
        // The shared alarm ends only when both directions are at 0. If receive clears while
        // transmit is still at 3, nothing is sent, and the later clear of transmit sends the
        // report.
        if (rec.txState != 0 || rec.rxState != 0)
            return KVT_ORV_STALL_NONE;
        kvt_TraceAlways("%s() Clearing PTP Port Fault alarm", kvt_W(fn));
        if (postAlarm(ORV_ALARM_CATEGORY_PTP, ORV_PTP_PORT_FAULT, ORV_ALARM_CLEAR, name) != KVT_OK)
            kvt_TraceAlways("%s() Send Clearing PTP Port Fault alarm report fail", kvt_W(fn));
        return KVT_ORV_STALL_CLEAR;
    }
    // A RESET of either direction without a raise or clear in the other also ends here and is
    // passed to the caller as no change.
    return KVT_ORV_STALL_NONE;
}

uint32_t OrvTimeSyncEsmcAlarmCheck(uint32_t index, const kvt_OrvEsmcStatS *esmcStats)
{
    static const char *fn = "OrvTimeSyncEsmcAlarmCheck";
    if (index >= KVT_ORV_MON_PORTS || esmcStats == nullptr)
        return KVT_ORV_STALL_NONE;
    kvt_OrvEsmcPortMonS &rec = kvt_OrvEsmcPortMonTbl[index];
    const uint32_t r = OrvTimeSyncEsmcFaultCheck(&rec, esmcStats->rxPdus, 1);
    char name[80];
    nameOf(name, rec.usrIntfName);
    if (r == KVT_ORV_STALL_RAISE) {
        if (rec.rxState != 3)
            return KVT_ORV_STALL_NONE;
        kvt_TraceAlways("%s() Raising ESMC PDU Lost (Rx) Fault alarm", kvt_W(fn));
        if (postAlarm(ORV_ALARM_CATEGORY_SYNCE, ORV_ESMC_PDU_LOST, ORV_ALARM_RAISE, name) != KVT_OK)
            kvt_TraceAlways("%s() Send Raising ESMC PDU Lost (Rx) Fault alarm report fail", kvt_W(fn));
    } else if (r == KVT_ORV_STALL_CLEAR && rec.rxState == 0) {
        kvt_TraceAlways("%s() Clearing ESMC PDU LOST (Rx) Fault alarm", kvt_W(fn));
        if (postAlarm(ORV_ALARM_CATEGORY_SYNCE, ORV_ESMC_PDU_LOST, ORV_ALARM_CLEAR, name) != KVT_OK)
            kvt_TraceAlways("%s() Send Clearing ESMC PDU Lost (Rx) Fault alarm report fail", kvt_W(fn));
    }
    // Unlike the PTP check, this hands the step's result on as it is, RESET included.
    return r;
}

void kvt_alarm_monitor_pass(void)
{
    static const char *fn = "kvt_alarm_monitor_engine_task";
    for (uint32_t i = 0; i < KVT_ORV_MON_PORTS; ++i) {
        // Loaded anew for each port, because the application can go away during the pass. The
        // break leaves only the PTP loop; the ESMC ports below are still checked.
        OrvPtpAppS *app = rtPtpAppP.load();
        if (app == nullptr) {
            kvt_TraceAlways("%s(): ALARM Monitoring task failure...rtPtpApp is not initialized", kvt_W(fn));
            break;
        }
        kvt_OrvPtpPortMonS &rec = kvt_OrvPtpPortMonTbl[i];
        if (rec.inUse == 0)
            continue;
        char name[80];
        nameOf(name, rec.usrIntfName);
        kvt_OrvPtpPortStatsS stats{};
        // A failed read skips the port's step entirely. The zeroed stats must not reach the check,
        // where they would look like a changed or a stalled total.
        if (kvt_OrvGetPtpPortStats(app, rec.clockInst, rec.portInst, &stats) != KVT_OK) {
            kvt_TraceAlways("%s(): ERROR....reading PTP Port Stats . clkInst=%d portInst=%d usrIntfName=%s", kvt_W(fn),
                            kvt_W(rec.clockInst), kvt_W(rec.portInst), kvt_W(name));
            continue;
        }
        switch (OrvTimeSyncPtpAlarmCheck(i, &stats)) {
        case KVT_ORV_STALL_RAISE:
            kvt_TraceAlways("%s(): Raise PTP PORT_FAULT alarm for %s", kvt_W(fn), kvt_W(name));
            break;
        case KVT_ORV_STALL_CLEAR:
            kvt_TraceAlways("%s(): Clear PTP PORT_FAULT alarm for %s", kvt_W(fn), kvt_W(name));
            break;
        case KVT_ORV_STALL_NONE:
            kvt_TraceLog(KVT_TRACE_MOD_ALARM, 3, "%s(): No condition change for PTP FAULT alarm for %s", kvt_W(fn),
                         kvt_W(name));
            break;
        default:
            kvt_TraceAlways("%s(): Error checking for PTP FAULT alarm for %s", kvt_W(fn), kvt_W(name));
            break;
        }
    }
    for (uint32_t i = 0; i < KVT_ORV_MON_PORTS; ++i) {
        kvt_OrvEsmcPortMonS &rec = kvt_OrvEsmcPortMonTbl[i];
        if (rec.inUse == 0)
            continue;
        char name[80];
        nameOf(name, rec.usrIntfName);
        kvt_OrvEsmcStatS esmcStats{};
        // This getter signals success with 0. On failure the port keeps its state and saved total
        // until a later pass can read it.
        if (OrvTimeSyncEsmcGetstatistic(OrvIntfMapBllIdByUserNameGet(name), &esmcStats) != 0) {
            kvt_TraceAlways("%s(): Get Esmc statistic failed.", kvt_W(fn));
            continue;
        }
        (void)OrvTimeSyncEsmcAlarmCheck(i, &esmcStats);
    }
}

void kvt_alarm_monitor_engine_task(void)
{
    kvt_TraceAlways("ALARM_MONITOR: Alarm monitoring task started");
    while (monitorRunning.load() != 0) {
        // During a system shutdown the task keeps sleeping and testing its flag but starts no new
        // pass.
        if (osShutdownInProgress.load() != 1) {
            osTaskActiveHook(OS_TASK_TID_NONE, nullptr);
            kvt_alarm_monitor_pass();
            osTaskIdleHook(OS_TASK_TID_NONE, nullptr);
        }
        osTaskDelay(static_cast<int>(monitorPeriodMs.load()));
    }
    kvt_TraceAlways("ALARM MONITOR: Alarm monitoring task stopped");
    // A stop clears the flag and waits only 100 before it deletes the task, so this longer sleep
    // normally keeps the task in existence until that delete arrives.
    osTaskDelay(2000);
}

/* ---- reference-input check ---- */

namespace {

std::atomic<OsTaskIdT> refCheckTask{nullptr};

// Compared character by character, so the leading spaces are part of the match.
constexpr const char *REF_NAME_PLACEHOLDER = "     none";

/* The name bound to a reference input, or an empty view when there is none
 * that can match (out of range, empty, the placeholder). */
std::string_view refInputName(int32_t refIndex)
{
    const char *n = OrvRefInputIntfNameGet(refIndex);
    if (n == nullptr)
        return {};
    // The view points into the getter's storage and is not a copy, so it is meant for use within
    // the current check. The length is bounded in case the name fills its field.
    const std::string_view v(n, strnlen(n, KVT_ORV_REF_NAME_LEN));
    if (v == REF_NAME_PLACEHOLDER || v.find_first_not_of(' ') == std::string_view::npos)
        return {};
    return v;
}

int refCheckEntry(int)
{
    // Has no exit of its own; the task ends only by being deleted. Its pause is fixed and does not
    // follow the monitor period.
    for (;;) {
        examplePtpCheckRefInputAlarm();
        osTaskDelay(2000);
    }
    return 0;
}

} // namespace

// Finds the interface behind a reference, steps that reference's hysteresis once and returns RAISE
// or CLEAR only when the step completes a change. out needs 80 bytes, for 79 characters and the
// terminator, and is empty unless a change is returned. Without a usable interface there is no
// step, so the count stands still.
uint32_t OrvCheckRefInputAlarmCond(NtwkClockAppS *app, int32_t refIndex, uint32_t refInpFail, char *out)
{
    static const char *fn = "OrvCheckRefInputAlarmCond";
    kvt_TraceLog(KVT_TRACE_MOD_ALARM, 3, "%s(): Entering refIndex=%d refInpFail=%s", kvt_W(fn), kvt_W(refIndex),
                 kvt_W(refInpFail == 1 ? "TRUE" : "FALSE"));
    if (out == nullptr || app == nullptr)
        return KVT_ORV_STALL_NONE;
    out[0] = '\0';
    uint32_t result = KVT_ORV_STALL_NONE;
    const std::string_view refName = refInputName(refIndex);
    for (const kvt_OrvNtwkClockIntfS &e : app->intf) {
        if (e.enabled == 0 || e.priority == KVT_ORV_PRIORITY_NEVER)
            continue;
        // Reference 0 is matched by source type, not by name: the first usable E1T1 or 1PPS entry
        // stands for it and also decides which text is reported.
        if (refIndex == 0) {
            if (e.srcType != KVT_ORV_SRC_E1T1 && e.srcType != KVT_ORV_SRC_1PPS)
                continue;
            if (OrvHysterisisCheck(refInpFail, ORV_REF_INPUT_FAIL, 0) == 1) {
                result = refInpFail == 1 ? KVT_ORV_STALL_RAISE : KVT_ORV_STALL_CLEAR;
                strcpy(out, e.srcType == KVT_ORV_SRC_1PPS ? "1PPS" : "BITS");
            }
            // Leaves after the first match even when nothing changed. Going on to a second match
            // would step the same entry twice in one pass and raise before three passes had seen
            // the fault.
            break;
        }
        if ((refIndex == 4 || refIndex == 5 || refIndex == 6) && !refName.empty() &&
            kvt_OrvField(e.linuxIntfName) == refName) {
            /* One step per reference and pass, at the first entry of that name. */
            if (OrvHysterisisCheck(refInpFail, ORV_REF_INPUT_FAIL, static_cast<uint32_t>(refIndex)) == 1) {
                result = refInpFail == 1 ? KVT_ORV_STALL_RAISE : KVT_ORV_STALL_CLEAR;
                const std::string_view u = kvt_OrvField(e.usrIntfName);
                const size_t len = u.size() < 79 ? u.size() : 79;
                memcpy(out, u.data(), len);
                out[len] = '\0';
            }
            break;
        }
    }
    kvt_TraceLog(KVT_TRACE_MOD_ALARM, 3, "%s(): Exiting refIndex=%d alarmCond=%d Alarm RefInput=%s ", kvt_W(fn),
                 kvt_W(refIndex), kvt_W(result), kvt_W(out));
    return result;
}

// The caller owns the record and releases it with free(). NULL means only that the allocation
// failed; other outcomes are in result: 0 for a good read, 1 for a failed one, 2 for a bad
// instance, 3 for missing clock state.
kvt_OrvPllStatusS *OrvTimeSyncNtwkClockAppGetStatusForAlarm(int8_t instance)
{
    static const char *fn = "OrvTimeSyncNtwkClockAppGetStatusForAlarm";
    auto *rec = static_cast<kvt_OrvPllStatusS *>(calloc(1, sizeof(kvt_OrvPllStatusS)));
    if (rec == nullptr) {
        printf("%s(): Memory allocation failed \n", fn);
        return nullptr;
    }
    NtwkClockAppS *app = OrvTimeSyncNtwkClockAppGet();
    if (instance == 0 || instance == -1) {
        printf("%s(): Invalid instance number \n", fn);
        snprintf(rec->text, sizeof rec->text, "%s \n", "Invalid instance number.");
        rec->result = 2;
    } else if (app == nullptr || kvt_Params0 == nullptr) {
        printf("%s(): Invalid NetworkClock State \n", fn);
        snprintf(rec->text, sizeof rec->text, "%s \n", "Invalid Network clock state ");
        rec->result = 3;
    } else if (kvt_AlarmOrvGetPllStatusKa(kvt_Params0, 1, app, rec) != KVT_OK) {
        rec->result = 1;
        snprintf(rec->text, sizeof rec->text, "Error retrieving DPLL status \n");
    } else {
        rec->result = 0;
        rec->text[0] = '\0';
    }
    return rec;
}

// One pass of the reference check, called in a loop by its task. At that task's pace a failed
// input is reported on the third failing pass in a row and cleared on the fifth good one.
void examplePtpCheckRefInputAlarm(void)
{
    NtwkClockAppS *app = OrvTimeSyncNtwkClockAppGet();
    if (app == nullptr)
        return;
    kvt_OrvPllStatusS *rec = OrvTimeSyncNtwkClockAppGetStatusForAlarm(1);
    if (rec == nullptr)
        return;
    // An unreadable status says nothing about the inputs, so no hysteresis is stepped; counting it
    // as good or failed could move an alarm without cause.
    if (rec->result != 0) {
        free(rec);
        return;
    }
    for (const int32_t ref : {0, 4, 5, 6}) {
        // Reduced to 0 or 1 because the hysteresis takes exactly 1 as the fault.
        const uint32_t fail = rec->ref[ref].failed == 1 ? 1 : 0;
        char name[80];
        const uint32_t r = OrvCheckRefInputAlarmCond(app, ref, fail, name);
        if (r == KVT_ORV_STALL_NONE)
            continue;
        const kvt_OrvAlarmCondE cond = r == KVT_ORV_STALL_RAISE ? ORV_ALARM_RAISE : ORV_ALARM_CLEAR;
        kvt_TraceAlways("%s(): %s Alarm RefInput=%s condition=%d", kvt_W("examplePtpCheckRefInputAlarm"),
                        kvt_W(cond == ORV_ALARM_RAISE ? "RAISING" : "CLEARING"), kvt_W(name), kvt_W(cond));
        (void)postAlarm(ORV_ALARM_CATEGORY_SYNCE, ORV_REF_INPUT_FAIL, cond, name);
    }
    free(rec);
}

void examplePtpCheckAlarmTaskCreate(void)
{
    static const char *fn = "examplePtpCheckAlarmTaskCreate";
    std::lock_guard<std::mutex> g(taskLock);
    if (refCheckTask.load() != nullptr) {
        kvt_TraceAlways("%s():PTP Alarm check in running STATE..!!!", kvt_W(fn));
        return;
    }
    OsTaskIdT t = osTaskSpawn("orv_refinp_check", 78, 0, 2048, refCheckEntry, 0);
    if (t == nullptr) {
        kvt_TraceAlways("Creating refInput check task failed!!!");
        return;
    }
    // Stored only after a successful spawn, so a failed create leaves the handle at nullptr and
    // may simply be repeated.
    refCheckTask.store(t);
}

void examplePtpCheckAlarmTaskDelete(void)
{
    static const char *fn = "examplePtpCheckAlarmTaskDelete";
    std::lock_guard<std::mutex> g(taskLock);
    // The exchange empties the handle, so a repeated delete returns quietly and a later create is
    // accepted.
    OsTaskIdT t = refCheckTask.exchange(nullptr);
    if (t == nullptr)
        return;
    if (osTaskDelete(t) == OS_OK)
        kvt_TraceAlways("%s():PTP Alarm check task deleted..", kvt_W(fn));
    else
        kvt_TraceAlways("%s():PTP Alarm check task delete FAILED..!!!", kvt_W(fn));
}

uint32_t examplePtpCheckAlarmTaskRunning(void)
{
    return refCheckTask.load() != nullptr ? 1 : 0;
}

// Ends a reference alarm outside the periodic check. The clear report is sent only for a settled
// raise whose enabled interface is found by name; the state is set to clear in either case.
// Without a clock application nothing is touched.
void OrvClearRefInputAlarm(int32_t refIndex, const char *linuxIfName)
{
    NtwkClockAppS *app = OrvTimeSyncNtwkClockAppGet();
    if (app == nullptr || refIndex > 12)
        return;
    if (refIndex < 0) {
        (void)OrvGetHysterisisState(static_cast<uint32_t>(refIndex), static_cast<uint32_t>(refIndex));
        // The cast turns -1 into 4294967295, which the index check refuses, so a negative
        // reference leads to trace lines and no state changes.
        OrvSetHysterisisState(0, static_cast<uint32_t>(refIndex), static_cast<uint32_t>(refIndex));
        return;
    }
    const uint32_t entry = static_cast<uint32_t>(refIndex);
    if (OrvGetHysterisisState(ORV_REF_INPUT_FAIL, entry) == KVT_ORV_HYST_RAISED && linuxIfName != nullptr) {
        for (const kvt_OrvNtwkClockIntfS &e : app->intf) {
            // The comparison of a string_view with a C string goes by content, not by pointer, and
            // the field is read no further than its size.
            if (e.enabled == 0 || kvt_OrvField(e.linuxIntfName) != linuxIfName)
                continue;
            char name[80];
            nameOf(name, e.usrIntfName);
            (void)postAlarm(ORV_ALARM_CATEGORY_SYNCE, ORV_REF_INPUT_FAIL, ORV_ALARM_CLEAR, name);
            kvt_TraceAlways("%s(): CLEARING Ref INPUT alarm refIndx=%d intf=%s", kvt_W("OrvClearRefInputAlarm"),
                            kvt_W(refIndex), kvt_W(name));
            break;
        }
    }
    // Comes after the report, since the test above needs the old state. It also discards a
    // half-finished count, so the next fault needs three full passes again.
    OrvSetHysterisisState(0, ORV_REF_INPUT_FAIL, entry);
}
