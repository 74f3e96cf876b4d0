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

/* One message of the alarm event queue. */
struct kvt_OrvAlarmEventMsgS {
    kvt_OrvAlarmMsgTypeE msgType;
    kvt_OrvAlarmCategoryE category;
    uint32_t categoryFlag;          /* always 1 */
    kvt_OrvAlarmEventE eventType;
    uint32_t eventFlag;             /* always 1 */
    kvt_OrvAlarmCondE condition;
    char text[KVT_ORV_ALARM_TEXT_LEN]; /* NUL-terminated */
};

/* The queue: 128 slots of 284 bytes. */
constexpr uint32_t KVT_ORV_ALARM_QUEUE_SLOTS = 128;
constexpr uint32_t KVT_ORV_ALARM_QUEUE_SLOT_SIZE = 284;
static_assert(sizeof(kvt_OrvAlarmEventMsgS) <= KVT_ORV_ALARM_QUEUE_SLOT_SIZE);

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

/* Creates the queue (an existing one is reported and kept): KVT_OK, or
 * KVT_MSGQ_CREATE_FAILED. */
kvt_StatusE examplePtpAlarmEventMsgQueueCreate(void);

/* Deletes the queue when there is one; its waiters fail. KVT_OK, or
 * KVT_MSGQ_DELETE_FAILED (the queue is then kept). */
kvt_StatusE examplePtpAlarmEventMsgQueueDelete(void);

/* The queue, or NULL when there is none. */
OsMsgQIdT examplePtpAlarmEventMsgQueueGet(void);

/* Copies the message into the queue, waiting while it is full unless the
 * message's msgType is 0. KVT_OK, KVT_MSGQ_INVALID (no queue) or
 * KVT_MSGQ_SEND_FAILED. */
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

#endif
