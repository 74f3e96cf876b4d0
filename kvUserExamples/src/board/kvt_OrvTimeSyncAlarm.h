/* Board alarm engine: the alarm event queue through which raisers post
 * alarm reports, and the hysteresis table through which they decide when an
 * alarm is raised or cleared.
 *
 * The hysteresis table holds one state for each pair (alarm event type
 * 0..31, entry 0..16): 0 clear, 3 raised (1, 2 rising and -4..-1 clearing
 * belong to raisers that count samples). The entry is the raiser's
 * instance: the stream handle for the PTSF alarms. The queue has one reader
 * (the board's alarm event task). */
#ifndef KVT_ORV_TIME_SYNC_ALARM_H
#define KVT_ORV_TIME_SYNC_ALARM_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kvt_OsMsgQ.h"
#include "kvt_PtpPtsf.h"
#include "kvt_Status.h"

/* Alarm event ids. */
typedef uint32_t kvt_OrvAlarmEventE;
enum : kvt_OrvAlarmEventE {
    ORV_PTSF_PULL_IN_RANGE_OOR = 1,
    ORV_PTSF_NOT_FREQ_LOCK = 2,
    ORV_PTSF_NOT_PHASE_LOCK = 3,
    ORV_PTP_PORT_FAULT = 4,
    ORV_PDV_TOO_LARGE_FOR_FREQ_LOCK = 5,
    ORV_PDV_TOO_LARGE_FOR_PHASE_LOCK = 6,
    ORV_PTP_TRANSIT_TIME_ERR = 7,
    ORV_PTP_CLOCK_OUTAGE = 8,
    ORV_REF_INPUT_FAIL = 22,
    ORV_SYNCE_HW_LOCK = 23,
    ORV_SYNCE_LOCK_OOR = 24,
    ORV_ESMC_PDU_LOST = 25,
};

typedef uint32_t kvt_OrvAlarmCategoryE;
enum : kvt_OrvAlarmCategoryE { ORV_ALARM_CATEGORY_PTP = 1, ORV_ALARM_CATEGORY_SYNCE = 2 };

typedef uint32_t kvt_OrvAlarmCondE;
enum : kvt_OrvAlarmCondE { ORV_ALARM_RAISE = 1, ORV_ALARM_CLEAR = 2 };

typedef uint32_t kvt_OrvAlarmMsgTypeE;
enum : kvt_OrvAlarmMsgTypeE { ORV_ALARM_MSG_NONE = 0, ORV_ALARM_MSG_REPORT = 1, ORV_ALARM_MSG_STOP = 3 };

constexpr uint32_t KVT_ORV_ALARM_TEXT_LEN = 256;

/* One message of the alarm event queue: exactly one 284-byte slot. */
struct kvt_OrvAlarmEventMsgS {
    kvt_OrvAlarmMsgTypeE msgType;
    kvt_OrvAlarmCategoryE category;
    uint32_t categoryFlag;          /* always 1 */
    kvt_OrvAlarmEventE eventType;
    uint32_t eventFlag;             /* always 1 */
    kvt_OrvAlarmCondE condition;
    char text[KVT_ORV_ALARM_TEXT_LEN]; /* NUL-terminated */
    uint8_t tail[4];                /* fills the slot; zero */
};

/* The queue: 128 slots of 284 bytes. */
constexpr uint32_t KVT_ORV_ALARM_QUEUE_SLOTS = 128;
constexpr uint32_t KVT_ORV_ALARM_QUEUE_SLOT_SIZE = 284;
static_assert(sizeof(kvt_OrvAlarmEventMsgS) == KVT_ORV_ALARM_QUEUE_SLOT_SIZE);
static_assert(offsetof(kvt_OrvAlarmEventMsgS, text) == 24);

/* The parameter of the remote report: 276 bytes, words little-endian. */
struct kvt_OrvAlarmReportS {
    uint32_t category;
    uint32_t categoryFlag; /* 1 */
    uint32_t eventType;
    uint32_t eventFlag;    /* 1 */
    uint32_t condition;
    char text[KVT_ORV_ALARM_TEXT_LEN]; /* zero after the terminator */
};
constexpr uint32_t KVT_ORV_ALARM_REPORT_LEN = 276;
static_assert(sizeof(kvt_OrvAlarmReportS) == KVT_ORV_ALARM_REPORT_LEN);
static_assert(offsetof(kvt_OrvAlarmReportS, text) == 20);

/* The report's bytes as they leave the process: the five words
 * little-endian, the text up to its terminator and zeros after it (a text
 * without terminator within its 256 bytes keeps 255 and ends with one). */
void OrvAlarmReportEncode(const kvt_OrvAlarmReportS *report, uint8_t out[KVT_ORV_ALARM_REPORT_LEN]);

/* The hysteresis table. */
constexpr uint32_t KVT_ORV_ALARM_EVENT_TYPES = 32;
constexpr uint32_t KVT_ORV_ALARM_ENTRIES = 17;
constexpr int32_t KVT_ORV_HYST_STATE_CLEAR = 0;
constexpr int32_t KVT_ORV_HYST_STATE_RAISED = 3;
extern std::atomic<int32_t> kvt_OrvHysteresisTbl[KVT_ORV_ALARM_EVENT_TYPES][KVT_ORV_ALARM_ENTRIES];

/* Answers of OrvGetHysterisisState. */
constexpr int KVT_ORV_HYST_TRANSITION = 0;
constexpr int KVT_ORV_HYST_RAISED = 1;
constexpr int KVT_ORV_HYST_CLEAR = 2;

/* 1 raised, 2 clear, 0 in transition. An event type above 31 or an entry
 * above 16 is traced and answers 0, so the caller takes no alarm action. */
int OrvGetHysterisisState(uint32_t eventType, uint32_t entry);

/* raise 1 marks the alarm raised, any other value clear; out-of-range
 * arguments are traced and change nothing. */
void OrvSetHysterisisState(uint32_t raise, uint32_t eventType, uint32_t entry);

/* One hysteresis step (condition 1 = the alarm condition is present in
 * this sample): 1 when the alarm is to be raised or cleared now, else 0.
 * Event types 1..31 and entries 0..16; others are traced and answer 0. */
uint32_t OrvHysterisisCheck(uint32_t condition, uint32_t eventType, uint32_t entry);

/* How long a raiser waits for a free slot of a full queue before its
 * message is dropped (counted and traced): 2000 ms unless set. A hung
 * report server fills the queue; no raiser waits for ever. */
void OrvAlarmSendWaitMsSet(uint32_t ms);
uint32_t OrvAlarmSendWaitMsGet(void);
/* Messages dropped because the queue stayed full. */
uint32_t OrvAlarmDropCountGet(void);
void OrvAlarmDropCountClear(void);

/* Creates the queue (an existing one is reported and kept): KVT_OK, or
 * KVT_MSGQ_CREATE_FAILED. */
kvt_StatusE examplePtpAlarmEventMsgQueueCreate(void);

/* Deletes the queue when there is one; its waiters fail. KVT_OK, or
 * KVT_MSGQ_DELETE_FAILED (the queue is then kept). */
kvt_StatusE examplePtpAlarmEventMsgQueueDelete(void);

/* The queue, or NULL when there is none. */
OsMsgQIdT examplePtpAlarmEventMsgQueueGet(void);

/* Copies the message into the queue, waiting while it is full (at most the
 * send wait, then the message is dropped and counted) unless the message's
 * msgType is 0. KVT_OK, KVT_MSGQ_INVALID (no queue) or KVT_MSGQ_SEND_FAILED. */
kvt_StatusE examplePtpAlarmEventRxMsgQSend(const kvt_OrvAlarmEventMsgS *pMsg);

/* Waits for the next message. A failed receive sets msgType to 0 and still
 * answers KVT_OK; no queue: KVT_NOT_INITIALISED. */
kvt_StatusE examplePtpAlarmEventRxMsgQRead(kvt_OrvAlarmEventMsgS *pMsg);

/* The PTSF alarm raiser (kvt_PtsfAlarmFnSet), registered when the queue is
 * first created: NOT_FREQ_LOCK for the frequency evaluation and NOT_PHASE_LOCK for
 * the phase evaluation of streams 0..16, raised when the value is set and
 * the hysteresis state is clear, cleared when it is not and the state is
 * raised; the report text is the stream handle plus one. */
void OrvPtsfAlarmEvaluate(uint32_t streamHandle, kvt_PtsfFlagE derived, uint32_t value);

/* Builds the report (zero-filled, the 256 text bytes) and calls
 * ovPtpAppBllReportAlarmEvent; traces its outcome. */
void examplePtpAlarmEventReport(uint32_t category, uint32_t eventType, uint32_t condition,
                                const char text[KVT_ORV_ALARM_TEXT_LEN]);
/* Remote call -25236 with the 276-byte report to the PTP application
 * process: its result, 4 when the call failed, 2 for NULL. */
int ovPtpAppBllReportAlarmEvent(const kvt_OrvAlarmReportS *report);

/* ---- tasks ---- */

/* Clears the hysteresis table, starts the event task and the monitor task:
 * KVT_OK or KVT_NOT_INITIALISED. */
kvt_StatusE kvt_alarm_tasks_start(void);
/* KVT_MULTIPLE_INIT_ATTEMPT when it runs or the queue cannot be made,
 * KVT_TASK_CREATE_FAILED. */
kvt_StatusE kvt_alarm_event_task_start(void);
/* Deletes the task and the queue: KVT_OK or KVT_TASK_DELETE_FAILED. */
kvt_StatusE kvt_alarm_event_task_stop(void);
kvt_StatusE kvt_alarm_monitor_task_start(void);
/* Stops the monitor, then the event task and the queue. */
kvt_StatusE kvt_alarm_monitor_task_stop(void);
/* 1 while the task exists. */
uint32_t kvt_alarm_event_task_running(void);
uint32_t kvt_alarm_monitor_task_running(void);

/* The event task's body: reads and reports until a stop message. A read
 * that fails (no queue) waits before reading again. */
void examplePtpAlarmEventRxTask(void);

/* The monitor's period (10000 ms unless set; tests shorten it). */
void OrvAlarmMonitorPeriodMsSet(uint32_t ms);

/* ---- monitor ---- */

constexpr uint32_t KVT_ORV_MON_PORTS = 16;

struct kvt_OrvPtpPortMonS {
    uint32_t inUse;       /* non-zero = monitored */
    uint8_t clockInst;    /* 1..4 */
    uint8_t portInst;     /* 1..16 */
    char usrIntfName[80];
    uint32_t savedRxCnt;
    uint32_t savedTxCnt;
    int8_t txState;
    int8_t rxState;
};

struct kvt_OrvEsmcPortMonS {
    uint32_t inUse;
    char usrIntfName[80];
    uint32_t savedRxCnt;
    int8_t rxState;
};

/* Filled by the host before the monitor runs. */
extern kvt_OrvPtpPortMonS kvt_OrvPtpPortMonTbl[KVT_ORV_MON_PORTS];
extern kvt_OrvEsmcPortMonS kvt_OrvEsmcPortMonTbl[KVT_ORV_MON_PORTS];

/* Stall-step results. */
constexpr uint32_t KVT_ORV_STALL_RAISE = 1;
constexpr uint32_t KVT_ORV_STALL_CLEAR = 2;
constexpr uint32_t KVT_ORV_STALL_NONE = 3;
constexpr uint32_t KVT_ORV_STALL_RESET = 4;

uint32_t OrvTimeSyncPortFaultCheck(kvt_OrvPtpPortMonS *rec, uint32_t total, uint32_t rxFaultChk);
uint32_t OrvTimeSyncEsmcFaultCheck(kvt_OrvEsmcPortMonS *rec, uint32_t total, uint32_t rxFaultChk);

struct kvt_OrvPtpPortStatsS;
struct kvt_OrvEsmcStatS;
/* 1 raised, 2 cleared, 3 no change (also for an index above 15 or NULL). */
uint32_t OrvTimeSyncPtpAlarmCheck(uint32_t index, const kvt_OrvPtpPortStatsS *stats);
uint32_t OrvTimeSyncEsmcAlarmCheck(uint32_t index, const kvt_OrvEsmcStatS *esmcStats);

/* The monitor task's body: a pass every period while the running flag is set. */
void kvt_alarm_monitor_engine_task(void);

/* One pass of the monitor over both tables. */
void kvt_alarm_monitor_pass(void);

/* ---- reference-input check ---- */

struct NtwkClockAppS;
struct kvt_OrvPllStatusS;

/* 1 raise, 2 clear, 3 nothing to report; out (at least 80 bytes) gets the
 * reported name. Reference 0 is decided by the first usable "ext" (BITS)
 * or "1pps-ext" (1PPS) entry; references 4, 5 and 6 by the usable entry
 * whose Linux name equals the name bound to the reference input (an empty
 * or placeholder name matches nothing). One hysteresis step per call. */
uint32_t OrvCheckRefInputAlarmCond(NtwkClockAppS *app, int32_t refIndex, uint32_t refInpFail, char *out);

/* The DPLL status record of the check (free() it); NULL only when memory
 * is short. result 0 ok, 1 the status read failed, 2 invalid instance,
 * 3 no network clock or DPLL instance. */
kvt_OrvPllStatusS *OrvTimeSyncNtwkClockAppGetStatusForAlarm(int8_t instance);

/* One pass over references 0, 4, 5 and 6. */
void examplePtpCheckRefInputAlarm(void);

/* The check task "orv_refinp_check" (a pass every 2 s). */
void examplePtpCheckAlarmTaskCreate(void);
void examplePtpCheckAlarmTaskDelete(void);
uint32_t examplePtpCheckAlarmTaskRunning(void);

/* Clears a raised reference-input alarm of refIndex at once, reported with
 * the user name of the enabled entry whose Linux name is linuxIfName. */
void OrvClearRefInputAlarm(int32_t refIndex, const char *linuxIfName);

#endif
