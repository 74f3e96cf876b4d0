/* The clock-recovery engine's notify callbacks. */
#include "kvt_ExamplePkrNotify.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "kvt_ExampleMain.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_ExampleRefSelectDb.h"
#include "kvt_ExampleRefSelectTypes.h"
#include "kvt_OrvRemoteCall.h"
#include "kvt_OrvTimeSyncAlarm.h"
#include "kvt_OsTask.h"
#include "kvt_Pkr.h"
#include "kvt_PtpPtsf.h"
#include "kvt_Trace.h"

namespace {

// Flag lines are traced under the application module and alarm raise and clear lines under the
// alarm module, while getCurrentTimeStr traces under the board time module.
constexpr kvt_TraceModIdT FLAG_MOD = KVT_TRACE_MOD_APP;
constexpr kvt_TraceModIdT ALARM_MOD = KVT_TRACE_MOD_ALARM;

/* ---- Alarms ------------------------------------------------------------------------------ */

/* Posts one alarm report; the text is the entry plus one. */
void postAlarm(kvt_OrvAlarmCategoryE category, kvt_OrvAlarmEventE event, kvt_OrvAlarmCondE condition, uint32_t entry)
{
    // Value-initialised, so a field that is not set below goes out as zero.
    kvt_OrvAlarmEventMsgS msg{};
    msg.msgType = ORV_ALARM_MSG_REPORT;
    msg.category = category;
    msg.categoryFlag = 1;
    msg.eventType = event;
    msg.eventFlag = 1;
    msg.condition = condition;
    // Entries count from 0 and the text counts from 1, so device entry 0 reads "1" and server id
    // 41 reads "42".
    snprintf(msg.text, sizeof msg.text, "%d", static_cast<int>(entry + 1));
    (void)examplePtpAlarmEventRxMsgQSend(&msg);
}

/* The hysteresis entry of a device's CGU and electrical alarms. */
uint32_t deviceEntry(const void *device)
{
    // The device is told by its address, not by its contents. Two devices that are both not
    // kvt_Params0 share entry 1 and with it one alarm state.
    return device == static_cast<const void *>(kvt_Params0) ? 0 : 1;
}

/* An alarm without sample counting on the alarm engine's states: raised when
 * the condition arises while clear, cleared when it goes while raised. */
void deviceAlarm(const char *caller, kvt_OrvAlarmEventE event, const char *raiseLine, const char *clearLine,
                 bool present, uint32_t entry)
{
    // The stored state decides whether a flag value is news. For the values present, present,
    // absent starting from clear, the first raises, the second finds the alarm raised and posts
    // nothing, and the third clears. A state that is neither clear nor raised matches no branch
    // and is left alone.
    const int state = OrvGetHysterisisState(event, entry);
    if (present && state == KVT_ORV_HYST_CLEAR) {
        postAlarm(ORV_ALARM_CATEGORY_SYNCE, event, ORV_ALARM_RAISE, entry);
        OrvSetHysterisisState(1, event, entry);
        kvt_TraceLog(ALARM_MOD, 2, raiseLine, kvt_W(caller));
    } else if (!present && state == KVT_ORV_HYST_RAISED) {
        postAlarm(ORV_ALARM_CATEGORY_SYNCE, event, ORV_ALARM_CLEAR, entry);
        OrvSetHysterisisState(0, event, entry);
        kvt_TraceLog(ALARM_MOD, 2, clearLine, kvt_W(caller));
    }
}

/* Server alarm states: one signed byte per (server id, event) for every
 * server id the engine can hold. */
constexpr std::array<uint32_t, 5> SERVER_EVENTS = {ORV_PTSF_PULL_IN_RANGE_OOR, ORV_PDV_TOO_LARGE_FOR_FREQ_LOCK,
                                                   ORV_PDV_TOO_LARGE_FOR_PHASE_LOCK, ORV_PTP_TRANSIT_TIME_ERR,
                                                   ORV_PTP_CLOCK_OUTAGE};
// Serves both as the number of rows in serverStates and as the bound checked in serverState, so
// the "no server" id itself has no row.
constexpr uint32_t SERVER_IDS = KVT_PKR_NO_SERVER; /* ids 0..0xFFFE */
// The two resting values. Between them 1 and 2 count present samples on the way up, and -4 to -1
// count absent samples on the way down, so the sign tells the direction.
constexpr int8_t STATE_CLEAR = 0;
constexpr int8_t STATE_RAISED = 3;

using ServerStatesT = std::array<std::array<std::atomic<int8_t>, SERVER_EVENTS.size()>, SERVER_IDS>;
/* Zero-filled storage, untouched until a server reports. */
ServerStatesT serverStates;

// The position of an event in SERVER_EVENTS is its column in serverStates. An event that is not
// listed gives -1, which serverState turns into a null pointer.
int eventSlot(uint32_t eventType)
{
    for (size_t i = 0; i < SERVER_EVENTS.size(); ++i) {
        if (SERVER_EVENTS[i] == eventType)
            return static_cast<int>(i);
    }
    return -1;
}

// Bounds check for single lookups in serverStates. It returns null for the "no server" id or an
// untracked event, so callers must test the result before using it.
std::atomic<int8_t> *serverState(uint16_t serverId, uint32_t eventType)
{
    const int slot = eventSlot(eventType);
    if (serverId >= SERVER_IDS || slot < 0)
        return nullptr;
    return &serverStates[serverId][static_cast<size_t>(slot)];
}

/* One hysteresis step on a server alarm state: true when the alarm is to be
 * raised (present) or cleared (absent) now. Raised on the third present
 * sample in a row from clear, cleared on the fifth absent one from raised. */
bool serverHysteresisStep(std::atomic<int8_t> &state, uint32_t eventType, bool present)
{
    // From clear, three present samples run 0, 1, 2, 3 and report on the last. From raised, five
    // absent samples run 3, -4, -3, -2, -1, 0 and report on the last. The load here and the store
    // below are separate operations, so a given state must be stepped by one task at a time.
    const int8_t s = state.load();
    int8_t next = s;
    bool report = false;
    if (present) {
        // Counts the first and second present sample, 0 to 1 and 1 to 2, without a report.
        if (s >= 0 && s < STATE_RAISED - 1)
            next = static_cast<int8_t>(s + 1);
        else if (s == STATE_RAISED - 1) {
            // The third present sample in a row. A present sample during clearing also goes back
            // to raised, but without a report, because the clear was not announced yet. The next
            // clearing then starts over at -4.
            next = STATE_RAISED;
            report = true;
        } else
            next = STATE_RAISED; /* raised, or back from clearing */
    } else {
        // This sample is already the first of the five absent ones, so the count starts at -4 and
        // not at -5.
        if (s == STATE_RAISED)
            next = -4;
        else if (s < -1)
            next = static_cast<int8_t>(s + 1);
        else if (s == -1) {
            // The fifth absent sample in a row completes the clearing. An absent sample at 1 or 2
            // falls to clear as well, but silently, since no raise was reported.
            next = STATE_CLEAR;
            report = true;
        } else
            next = STATE_CLEAR; /* a rise is broken off */
    }
    // Stored on unreported steps too, because the partial count has to survive until the next
    // sample.
    state.store(next);
    if (report)
        kvt_TraceLog(ALARM_MOD, 1, "%s():Alarm %s for Event_type=%d ", kvt_W("examplePkrServerNotify"),
                     kvt_W(present ? "RAISE" : "CLEAR"), kvt_W(eventType));
    // Only the decision is made here. The caller posts the alarm message when the result is true.
    return report;
}

/* A server alarm without sample counting. */
void serverAlarm(uint16_t serverId, kvt_OrvAlarmEventE event, const char *raiseLine, const char *clearLine,
                 bool present)
{
    // A server id without a row gets no alarm at all, neither a message nor a trace line.
    std::atomic<int8_t> *state = serverState(serverId, event);
    if (state == nullptr)
        return;
    // The events passed to this function are not the one stepped by serverHysteresisStep, so their
    // states hold only clear or raised and a single sample is enough to switch them.
    const int8_t s = state->load();
    if (present && s == STATE_CLEAR) {
        postAlarm(ORV_ALARM_CATEGORY_PTP, event, ORV_ALARM_RAISE, serverId);
        state->store(STATE_RAISED);
        kvt_TraceLog(ALARM_MOD, 2, raiseLine, kvt_W("examplePkrServerNotify"));
    } else if (!present && s == STATE_RAISED) {
        postAlarm(ORV_ALARM_CATEGORY_PTP, event, ORV_ALARM_CLEAR, serverId);
        state->store(STATE_CLEAR);
        kvt_TraceLog(ALARM_MOD, 2, clearLine, kvt_W("examplePkrServerNotify"));
    }
}

/* ---- Flag lines ----------------------------------------------------------------------- */

/* The time text every callback starts with. */
struct TimeTextS {
    char text[EXAMPLE_TIME_STR_SIZE];
    // Taken once when the callback starts, so the flag line carries the time of entry into the
    // callback.
    TimeTextS() { getCurrentTimeStr(text, sizeof text); }
};

/* CGU notify types: flag word, and the position of the flag in the values. */
struct CguFlagS {
    const char *word;  /* NULL: the line of its own below */
    // The notify type selects the table row and this position selects the word in the values. The
    // two numberings are kept apart here, unlike in the electrical and server callbacks, which
    // index the values by type directly.
    uint32_t position; /* word position in kvt_PkrCGUStatusFlagsS */
};
// Indexed by notify type, so the rows must stay in type order. A row left out at the end would
// still compile and be filled with a null word and position 0, which would log the wrong value as
// a dropped-packets line.
constexpr std::array<CguFlagS, KVT_PKR_CGU_NUM_FLAGS> CGU_FLAGS = {{
    {"HW L", KVT_PKR_CGU_HW_L},
    {"HW H", KVT_PKR_CGU_HW_H},
    {"HW RF", KVT_PKR_CGU_HW_RF},
    {"HW SE", KVT_PKR_CGU_HW_SE},
    {"HW MH", KVT_PKR_CGU_HW_MH},
    {"HW MF", KVT_PKR_CGU_HW_MF},
    {"SW L", KVT_PKR_CGU_SW_L},
    {"SW H", KVT_PKR_CGU_SW_H},
    {"SW V", KVT_PKR_CGU_SW_V},
    {"SW MH", KVT_PKR_CGU_SW_MH},
    {"TS", KVT_PKR_CGU_TS},
    {"WS", KVT_PKR_CGU_WS},
    {"STATE", KVT_PKR_CGU_STATE},
    {"RStatus", KVT_PKR_CGU_RSTATUS},
    {nullptr, KVT_PKR_CGU_SW_HO_VALID},
    {nullptr, KVT_PKR_CGU_DROPPED},
}};

// The notify type indexes these words and the values of the message alike, so the order must
// follow the type numbers.
constexpr const char *ELEC_WORDS[KVT_PKR_ELEC_NUM_TYPES] = {"HW L", "HW H", "HW RF", "HW SE", "OOR", "STATE"};

/* Server notify types 0..32. */
enum class ServerActionE : uint8_t { LOG, PDV_FREQ, PDV_PHASE, PULL_IN_RANGE, TRANSIT_TIME, OUTAGE, DROPPED };
struct ServerFlagS {
    // Null selects the separate dropped-packets line instead of the common "flag changed" text.
    const char *word;
    // What happens beyond the flag line. LOG and DROPPED both add nothing; the choice between
    // their trace texts is made by the word, not by the action.
    ServerActionE action;
};
// The row number is the notify type: type 9 is "U", type 17 is "OOR" with the counted pull-in
// alarm, and type 32 is the row without a word. A row inserted in the middle would shift the words
// and actions of all types after it.
constexpr std::array<ServerFlagS, KVT_PKR_SERVER_NUM_FLAGS> SERVER_FLAGS = {{
    {"L1", ServerActionE::LOG},          {"L2", ServerActionE::LOG},
    {"L3", ServerActionE::LOG},          {"L4", ServerActionE::LOG},
    {"L", ServerActionE::LOG},           {"GST L", ServerActionE::LOG},
    {"V", ServerActionE::LOG},           {"GST V", ServerActionE::LOG},
    {"S", ServerActionE::LOG},           {"U", ServerActionE::PDV_FREQ},
    {"U1", ServerActionE::PDV_PHASE},    {"PE", ServerActionE::LOG},
    {"PA", ServerActionE::LOG},          {"GST PA", ServerActionE::LOG},
    {"PA_holdover", ServerActionE::LOG}, {"H", ServerActionE::LOG},
    {"GST H", ServerActionE::LOG},       {"OOR", ServerActionE::PULL_IN_RANGE},
    {"TT ERR", ServerActionE::TRANSIT_TIME}, {"OUTAGE", ServerActionE::OUTAGE},
    {"OUTLIER", ServerActionE::LOG},     {"FWD_RR", ServerActionE::LOG},
    {"REV_RR", ServerActionE::LOG},      {"STEP", ServerActionE::LOG},
    {"LOSS FWD", ServerActionE::LOG},    {"LOSS REV", ServerActionE::LOG},
    {"PATH", ServerActionE::LOG},        {"STATE FWD", ServerActionE::LOG},
    {"STATE REV", ServerActionE::LOG},   {"STATE", ServerActionE::LOG},
    {"PSL", ServerActionE::LOG},         {"SA", ServerActionE::LOG},
    {nullptr, ServerActionE::DROPPED},
}};

// Indexed by the 1 Hz message type. The list must stay complete, since a name missing at the end
// would leave a null pointer to be printed with %s.
constexpr const char *ONE_HZ_NAMES[KVT_PKR_1HZ_FLAG_LAST + 1] = {
    "1HZ_START_FLAG",
    "1HZ_COLLECTION_END_FLAG",
    "1HZ_END_FLAG",
    "1HZ_ADJUSTMENT_SIZE_FLAG",
    "1HZ_ADJUSTMENT_NETWORK_QUALITY_FLAG",
    "1HZ_SET_TIME_TIMEOUT_FLAG",
    "1HZ_STEP_TIME_TIMEOUT_FLAG",
    "1HZ_ADJUST_TIME_TIMEOUT_FLAG",
    "1HZ_ABORT_FLAG",
    "1HZ_MAX_FREQ_ADJ_TIME_EXCEEDED_FLAG",
    "1HZ_FLAG_LAST",
};

/* The PTSF flag of the server's stream. */
void serverPtsf(uint16_t serverId, kvt_PtsfFlagE flag, uint32_t value)
{
    // PTSF flags belong to a stream, so the server id is translated to its stream handle first.
    // The value is passed on as it came, without hysteresis.
    kvt_PtsfFlagSet(exampleAppServerIdToStreamHandle(serverId), flag, value);
}

} // namespace

// A result of 0 stands for a clear alarm as well as for a server id or event that has no state.
int32_t examplePkrServerAlarmStateGet(uint16_t serverId, uint32_t eventType)
{
    const std::atomic<int8_t> *state = serverState(serverId, eventType);
    return state != nullptr ? state->load() : 0;
}

void examplePkrServerAlarmStatesClear(void)
{
    // States are reset one by one and silently: no clear message is posted for an alarm that was
    // raised, and the device alarms in the alarm engine's table are not touched. The sweep as a
    // whole is not atomic, so a server callback running at the same time can set a state that was
    // already passed.
    for (auto &server : serverStates)
        for (auto &state : server)
            state.store(STATE_CLEAR);
}

void getCurrentTimeStr(char *buffer, size_t size)
{
    // A size of 0 leaves no room even for the terminator, so the buffer is not touched.
    if (buffer == nullptr || size == 0)
        return;
    OsTimeS now{};
    osTimeGetRealtime(&now, nullptr);
    const time_t seconds = static_cast<time_t>(now.seconds);
    // ctime_r needs at least 26 bytes, which the 32 of EXAMPLE_TIME_STR_SIZE cover.
    char text[EXAMPLE_TIME_STR_SIZE] = "";
    if (ctime_r(&seconds, text) == nullptr) {
        kvt_TraceLog(FLAG_MOD, 1, "%s: Error return from ctime_r() for localTime.hi=%u", kvt_W("getCurrentTimeStr"),
                     kvt_W(now.seconds));
        // After a failure the content of the text is not defined, so it is emptied. The caller
        // then gets an empty string and its trace line still works.
        text[0] = '\0';
    }
    // Guarantees an end for the %s below, whatever was written.
    text[sizeof text - 1] = '\0';
    // ctime_r ends its text with a line feed, which would break the trace line in two.
    if (char *lineFeed = static_cast<char *>(memchr(text, '\n', sizeof text)))
        *lineFeed = '\0';
    // The text is cut to size - 1 characters when the caller's buffer is shorter, and it is
    // terminated in either case.
    snprintf(buffer, size, "%s", text);
    kvt_TraceLog(KVT_TRACE_MOD_BOARD_TIME, 4, "%s(): PKR time [%s] %u.%09u  ", kvt_W("getCurrentTimeStr"),
                 kvt_W(buffer), kvt_W(now.seconds), kvt_W(now.nanoseconds));
}

void examplePkrCguNotify(const kvt_PkrNotifyS *notify)
{
    static constexpr const char *NAME = "examplePkrCguNotify";
    // This check guards the index into CGU_FLAGS. An unknown type is dropped silently here, while
    // the server callback reports it.
    if (notify == nullptr || notify->cgu.type >= KVT_PKR_CGU_NUM_FLAGS)
        return;
    const kvt_PkrCguNotifyS &n = notify->cgu;
    const TimeTextS time;
    const CguFlagS &flag = CGU_FLAGS[n.type];
    const uint32_t value = n.values[flag.position];
    // Reaching phase lock sends the time-of-day event on each such notify, but posts the outage
    // clear only when the alarm is raised. Other states are traced only.
    if (n.type == KVT_PKR_CGU_NOTIFY_STATE && value == KVT_PHASE_LOCK_ACQUIRED) {
        OrvTodChangeEventNotify(1);
        const uint32_t entry = deviceEntry(n.device);
        // This outage state lives in the alarm engine's table under the device entry. The outage
        // of a packet server uses the same event number, but its state is in serverStates and is
        // cleared through serverAlarm.
        if (OrvGetHysterisisState(ORV_PTP_CLOCK_OUTAGE, entry) == KVT_ORV_HYST_RAISED) {
            postAlarm(ORV_ALARM_CATEGORY_PTP, ORV_PTP_CLOCK_OUTAGE, ORV_ALARM_CLEAR, entry);
            OrvSetHysterisisState(0, ORV_PTP_CLOCK_OUTAGE, entry);
            kvt_TraceLog(ALARM_MOD, 2, "%s(): CLK_OUTAGE clear ", kvt_W(NAME));
        }
    }
    // Two types have no word. The holdover validity is picked out by its type, and the remaining
    // one is the dropped-packets line.
    if (flag.word != nullptr)
        kvt_TraceLog(FLAG_MOD, 1, "%s  %p  %s:: %s flag changed to: %d", kvt_W(time.text), kvt_W(n.device),
                     kvt_W(NAME), kvt_W(flag.word), kvt_W(value));
    else if (n.type == KVT_PKR_CGU_NOTIFY_HO_VALID)
        kvt_TraceLog(FLAG_MOD, 1, "%s  %p  %s:: Validity of S/W Holdover Value: %d", kvt_W(time.text),
                     kvt_W(n.device), kvt_W(NAME), kvt_W(value));
    else
        kvt_TraceLog(FLAG_MOD, 1, "%s  %p  %s:: DroppedPackets Flag changed to: %d", kvt_W(time.text),
                     kvt_W(n.device), kvt_W(NAME), kvt_W(value));
}

void examplePkrElecNotify(const kvt_PkrNotifyS *notify)
{
    static constexpr const char *NAME = "examplePkrElecNotify";
    if (notify == nullptr || notify->elec.type >= KVT_PKR_ELEC_NUM_TYPES)
        return;
    const kvt_PkrElecNotifyS &n = notify->elec;
    const TimeTextS time;
    // The type was checked above, so it is a valid index for both the values and ELEC_WORDS.
    const uint32_t value = n.values[n.type];
    kvt_TraceLog(FLAG_MOD, 1, "%s  %p  %s:: %s flag changed to: %d", kvt_W(time.text), kvt_W(n.device), kvt_W(NAME),
                 kvt_W(ELEC_WORDS[n.type]), kvt_W(value));
    const uint32_t entry = deviceEntry(n.device);
    // The two alarms have opposite polarity: the lock flag is alarming at 0, the out-of-range flag
    // at 1. The other types end with their trace line.
    if (n.type == KVT_PKR_ELEC_HW_L)
        deviceAlarm(NAME, ORV_SYNCE_HW_LOCK, "%s(): RAISING ORV_SYNCE_HW_LOCK alarm ",
                    "%s(): CLEARING ORV_SYNCE_HW_LOCK alarm ", value == 0, entry);
    else if (n.type == KVT_PKR_ELEC_OOR)
        deviceAlarm(NAME, ORV_SYNCE_LOCK_OOR, "%s(): RAISING ORV_SYNCE_LOCK_OOR alarm ",
                    "%s(): CLEARING ORV_SYNCE_LOCK_OOR alarm ", value == 1, entry);
}

void examplePkrServerNotify(const kvt_PkrNotifyS *notify)
{
    static constexpr const char *NAME = "examplePkrServerNotify";
    if (notify == nullptr)
        return;
    const kvt_PkrServerNotifyS &n = notify->server;
    const TimeTextS time;
    // The type indexes SERVER_FLAGS and the values below, so an unknown one must leave here.
    if (n.type >= KVT_PKR_SERVER_NUM_FLAGS) {
        kvt_TraceLog(FLAG_MOD, 1, "%s  %p  %s: serverId %d:: UNHANDLED TYPE: %d", kvt_W(time.text), kvt_W(n.device),
                     kvt_W(NAME), kvt_W(n.serverId), kvt_W(n.type));
        kvt_TraceAlways("%s UNHANDLED TYPE: %d", kvt_W(NAME), kvt_W(n.type));
        /* Reference selection's tables hold the types 0..32 only. */
        return;
    }
    const ServerFlagS &flag = SERVER_FLAGS[n.type];
    const uint32_t value = n.values[n.type];
    if (flag.word != nullptr)
        kvt_TraceLog(FLAG_MOD, 1, "%s  %p  %s: serverId %d:: %s flag changed to: %d", kvt_W(time.text),
                     kvt_W(n.device), kvt_W(NAME), kvt_W(n.serverId), kvt_W(flag.word), kvt_W(value));
    else
        kvt_TraceLog(FLAG_MOD, 1, "%s  %p  %s: serverId %d:: DroppedPackets flag changed to: %d", kvt_W(time.text),
                     kvt_W(n.device), kvt_W(NAME), kvt_W(n.serverId), kvt_W(value));

    switch (flag.action) {
    case ServerActionE::PDV_FREQ:
        // The flag is alarming at 0, so a value of 0 raises and any other value clears.
        serverAlarm(n.serverId, ORV_PDV_TOO_LARGE_FOR_FREQ_LOCK, "%s(): RAISE ORV_PDV_TOO_LARGE_FOR_FREQ_LOCK alarm ",
                    "%s(): CLEARING ORV_PDV_TOO_LARGE_FOR_FREQ_LOCK alarm ", value == 0);
        break;
    case ServerActionE::PDV_PHASE:
        serverAlarm(n.serverId, ORV_PDV_TOO_LARGE_FOR_PHASE_LOCK,
                    "%s(): RAISE ORV_PDV_TOO_LARGE_FOR_PHASE_LOCK alarm ",
                    "%s(): CLEARING ORV_PDV_TOO_LARGE_FOR_PHASE_LOCK alarm ", value == 0);
        break;
    case ServerActionE::PULL_IN_RANGE:
        // Only this alarm is counted: values 1, 1, 1 raise it on the third, and five values other
        // than 1 are then needed to clear it. Without a state for the server id the alarm is
        // skipped, but the PTSF flag below is still set.
        if (std::atomic<int8_t> *state = serverState(n.serverId, ORV_PTSF_PULL_IN_RANGE_OOR);
            state != nullptr && serverHysteresisStep(*state, ORV_PTSF_PULL_IN_RANGE_OOR, value == 1)) {
            if (value == 1) {
                kvt_TraceLog(ALARM_MOD, 2, "%s(): ORV_PTSF_PULL_IN_RANGE_OOR flag=TRUE RAISE Alarm", kvt_W(NAME));
                postAlarm(ORV_ALARM_CATEGORY_PTP, ORV_PTSF_PULL_IN_RANGE_OOR, ORV_ALARM_RAISE, n.serverId);
            } else {
                kvt_TraceLog(ALARM_MOD, 2, "%s(): ORV_PTSF_PULL_IN_RANGE_OOR flag=FALSE Alarm Clear", kvt_W(NAME));
                postAlarm(ORV_ALARM_CATEGORY_PTP, ORV_PTSF_PULL_IN_RANGE_OOR, ORV_ALARM_CLEAR, n.serverId);
            }
        }
        // The stream's flag follows each notify at once, so it can be set while the alarm is still
        // counting its samples.
        serverPtsf(n.serverId, KVT_PTSF_PULL_IN_RANGE_OOR, value);
        break;
    case ServerActionE::TRANSIT_TIME:
        serverAlarm(n.serverId, ORV_PTP_TRANSIT_TIME_ERR, "%s(): RAISE ORV_PTP_TRANSIT_TIME_ERR alarm ",
                    "%s(): CLEAR ORV_PTP_TRANSIT_TIME_ERR alarm ", value == 1);
        // The warm start is left to the operator; this only prints the call that has to be made.
        if (kvt_PkrIsWarmStartRequired() != 0)
            kvt_TraceAlways("Customer must run kvt_PkrWarmStartServer() for serverId=%d on %p to continue",
                            kvt_W(n.serverId), kvt_W(n.device));
        serverPtsf(n.serverId, KVT_PTSF_PACKET_REJECT_RESET, value);
        break;
    case ServerActionE::OUTAGE:
        serverAlarm(n.serverId, ORV_PTP_CLOCK_OUTAGE, "%s(): RAISE ORV_PTP_CLOCK_OUTAGE alarm ",
                    "%s(): CLEAR ORV_PTP_CLOCK_OUTAGE alarm ", value == 1);
        break;
    // Listed one by one without a default label, so a compiler that checks switches over enums can
    // point out a new action that has no case.
    case ServerActionE::LOG:
    case ServerActionE::DROPPED:
        break;
    }

    static_assert(KVT_PKR_SERVER_NUM_FLAGS <= EXAMPLE_REF_SELECT_ALG_FLAGS, "every server type has its flag");
    // Reference selection gets the types that are only logged too, with the raw value and not the
    // alarm state. The result of the send is dropped, so a failure there does not affect the
    // callback.
    if (exampleRefSelectEnabled.load() == 1) {
        const exampleRefSelectAlgorithmUpdateS update = {n.serverId, n.type, value};
        (void)exampleAlgorithmUpdateMsgS(n.serverId, &update);
    }
}

void examplePkrOneHzNotify(const kvt_PkrNotifyS *notify)
{
    static constexpr const char *NAME = "examplePkrOneHzNotify";
    if (notify == nullptr)
        return;
    const kvt_PkrOneHzNotifyS &n = notify->oneHz;
    const TimeTextS time;
    // The range check must come before the table access. An unknown type is still logged, with the
    // error text and its number.
    const char *typeName = n.type <= KVT_PKR_1HZ_FLAG_LAST ? ONE_HZ_NAMES[n.type] : "ERROR UNHANDLED MSGTYPE";
    char extra[64] = "";
    // A size of 1 s and 500 ns prints as "Size=01:000000500". Types without a detail leave the
    // extra text empty.
    if (n.type == KVT_PKR_1HZ_ADJUSTMENT_SIZE_FLAG)
        snprintf(extra, sizeof extra, "  Size=%02d:%09u", static_cast<int>(n.adjSizeSeconds), n.adjSizeNanoseconds);
    else if (n.type == KVT_PKR_1HZ_MAX_FREQ_ADJ_TIME_EXCEEDED_FLAG)
        snprintf(extra, sizeof extra, "  limited adustment size=%u:%u", n.limitedAdjSize[0], n.limitedAdjSize[1]);
    else if (n.type == KVT_PKR_1HZ_ADJUSTMENT_NETWORK_QUALITY_FLAG)
        snprintf(extra, sizeof extra, "  Quality=%d", static_cast<int>(n.networkQuality));
    /* Seven values: the line is formatted here, within the trace line size. */
    char line[KVT_TRACE_LINE_TEXT_MAX + 1];
    // snprintf cuts a longer line at the trace line size, so the detail at the end is what gets
    // lost first.
    snprintf(line, sizeof line, "%s  %p  %s: 1Hz serverId=%d type=%s(%d)%s", time.text, n.device, NAME,
             static_cast<int>(n.serverId), typeName, static_cast<int>(n.type), extra);
    kvt_TraceLog(FLAG_MOD, 1, "%s", kvt_W(line));
}

/* ---- Time helpers -------------------------------------------------------------------------- */

kvt_StatusE examplePkrPacedDelay(uint32_t periodMs, const OsTimeS *newTime, const OsTimeS *now, OsTimeS *last)
{
    if (newTime == nullptr || now == nullptr || last == nullptr)
        return KVT_INVALID_POINTER;
    // The full period applies unless the elapsed time falls in the window tested below, and also
    // when now lies before *last.
    uint32_t waitMs = periodMs;
    if (now->seconds >= last->seconds) {
        // Worked out in signed 64 bits, because a few seconds in nanoseconds already exceed 32
        // bits and the nanosecond part alone can be negative.
        const int64_t elapsedNs = (static_cast<int64_t>(now->seconds) - last->seconds) * 1000000000 +
                                  (static_cast<int64_t>(now->nanoseconds) - last->nanoseconds);
        const int64_t elapsedMs = elapsedNs / 1000000;
        // With a period of 100 ms, an elapsed time of 130 ms waits 70 ms and one of 200 ms waits
        // 0. Both 90 ms and 201 ms lie outside the window and wait the full 100 ms.
        if (elapsedMs > periodMs && elapsedMs <= 2 * static_cast<int64_t>(periodMs))
            waitMs = static_cast<uint32_t>(2 * static_cast<int64_t>(periodMs) - elapsedMs);
    }
    *last = *newTime;
    // *last has already moved on at this point, so it holds the new time even when the delay
    // fails.
    return osTaskDelay(static_cast<int>(waitMs)) == 0 ? KVT_OK : KVT_ERROR;
}

void examplePkrTimeDiff(const OsTimeS *t1, const OsTimeS *t2, uint32_t out[2])
{
    if (t1 == nullptr || t2 == nullptr || out == nullptr)
        return;
    if (t1->seconds < t2->seconds) {
        // For t1 at 900000000 ns and t2 at 100000000 ns the subtraction wraps in 32 bits, and
        // adding 1000000000 brings it to 200000000.
        out[1] = t2->nanoseconds - t1->nanoseconds + 1000000000u;
        const uint32_t seconds = t2->seconds - t1->seconds;
        // A difference of 1 or of 5 and more leaves out[0] as it was, so the caller has to preset
        // it to tell the cases apart.
        if (seconds >= 2 && seconds <= 4)
            out[0] = seconds;
    } else if (t1->seconds == t2->seconds) {
        // A plain difference needs t2 at or after t1 here; an earlier t2 wraps around in 32 bits.
        // out[0] is not written.
        out[1] = t2->nanoseconds - t1->nanoseconds;
    }
}

void examplePkrNsFold(const OsTimeS *a, const OsTimeS *b, uint32_t out[2])
{
    if (a == nullptr || b == nullptr || out == nullptr)
        return;
    const uint64_t x = b->nanoseconds;
    const uint64_t y = a->nanoseconds;
    // With x = 300, y = 500 gives 100, while y = 200 and y = 700 both give 300. The operands are
    // 64 bits wide so that 2 * x cannot overflow. out[0] is not written.
    out[1] = (y <= 2 * x && y > x) ? static_cast<uint32_t>(2 * x - y) : static_cast<uint32_t>(x);
}

kvt_StatusE examplePkrProfile12Select(void)
{
    examplePtpProfileSet(12);
    return KVT_OK;
}
