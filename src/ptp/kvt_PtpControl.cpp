/* Local control commands: posting, execution in the clock task, and the
 * direct clock-time and rate operations. */
#include "kvt_PtpControl.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kvt_Ptp802p1Ops.h"
#include "kvt_Error.h"
#include "kvt_OsMem.h"
#include "kvt_OsShutdown.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpFmt.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpStreamSettings.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpTime.h"
#include "kvt_Trace.h"
#include "kvt_PtpWalk.h"
#include "kvt_PtpStreamRecords.h"

namespace {


// Keeps the low 16 bits of the record's rxPortNumber, which is the width of a PTP port number and
// of the sender's own argument.
constexpr uint16_t RX_PORT_MASK = 0xFFFF;
// A clock whose clockClass is below this limit does not take over a received parent: its parent
// data is initialised from its own default data set instead.
constexpr uint8_t MASTER_ONLY_CLASS_LIMIT = 128;
// Shown in the trace in place of a stream handle when no stream matched.
constexpr int32_t NO_STREAM = -1;

/* The clock task of clock 0 is the only receiver of control messages. */
constexpr kvt_PtpClockHandleT CONTROL_CLOCK = 0;

/* UTC offset used when the clock does not know a valid one (and for
 * version 1 ports). */
constexpr int32_t DEFAULT_UTC_OFFSET = 37;

// Both bounds are inclusive and apply to either way of giving a rate, seconds per packet or
// packets per second.
constexpr int16_t RATE_MIN = 1;
constexpr int16_t RATE_MAX = 1024;

/* ---- Message lengths ------------------------------------------------------------------------------ */

struct CommandLenS {
    kvt_PtpLocalCtrlCmdE command;
    // The minimum payload for the command. A longer payload is accepted, a shorter one is refused
    // before any field of the record is read.
    uint32_t length;
};
// handleLocalCtrlMessages looks a command up here before its switch runs, so a new command needs a
// row as well as a case. Without the row its length is 0 and it is reported as unrecognised.
constexpr std::array<CommandLenS, 3> commandLengths = {{
    {KVT_PTP_LOCAL_CTRL_CMD_SET_PARENT_DATA, sizeof(kvt_PtpLocalCtrlParentDataS)},
    {KVT_PTP_LOCAL_CTRL_CMD_SET_CLOCK_PARAM, sizeof(kvt_PtpLocalCtrlClockParamS)},
    {KVT_PTP_LOCAL_CTRL_CMD_STREAM_KEEP_ALIVE, sizeof(kvt_PtpLocalCtrlKeepAliveS)},
}};

/* The length a command's record needs; 0 for an unknown command. */
uint32_t commandLength(uint32_t command)
{
    for (const CommandLenS &c : commandLengths)
        if (c.command == command)
            return c.length;
    return 0;
}

/* ---- Clock parameters ----------------------------------------------------------------------------- */

struct ClockParamS {
    kvt_PtpClockParamE id;
    // Bytes copied both when a value is packed into a message and when it is stored in the clock,
    // so it must equal the size of the field returned below.
    uint32_t size;
    // Gives the address of the setting inside the given clock. The lambdas capture nothing, so
    // they convert to plain function pointers and the table can stay constexpr.
    void *(*field)(kvt_PtpClockS *clock);
};
// clockParamOf uses the parameter id as the index into this table, so the rows must stand in the
// order of the enum values, starting at 0 and without gaps.
constexpr std::array<ClockParamS, KVT_PTP_CLOCK_PARAM_NUM> clockParams = {{
    {KVT_PTP_CLOCK_PARAM_INGRESS_CLOCK_CLASS, sizeof(uint8_t),
     [](kvt_PtpClockS *c) -> void * { return &c->config.ingressClockClass; }},
    {KVT_PTP_CLOCK_PARAM_EGRESS_CLOCK_CLASS, sizeof(uint8_t),
     [](kvt_PtpClockS *c) -> void * { return &c->config.egressClockClass; }},
    {KVT_PTP_CLOCK_PARAM_EGRESS_CLASS_UPDATE_TRIGGER, sizeof(uint32_t),
     [](kvt_PtpClockS *c) -> void * { return &c->config.egressClassUpdateTrigger; }},
}};
// The copies go through void pointers, where the compiler cannot notice a size mismatch. If a
// setting changes its type, this stops the build before a memcpy could overrun the field or fill
// only part of it.
static_assert(sizeof(kvt_PtpClockCreateS::ingressClockClass) == 1 && sizeof(kvt_PtpClockCreateS::egressClockClass) == 1 &&
                  sizeof(kvt_PtpClockCreateS::egressClassUpdateTrigger) == 4,
              "the parameter sizes match the settings");

// A plain index lookup. An id past the end gives nullptr, which both callers turn into their own
// error result.
const ClockParamS *clockParamOf(uint32_t id)
{
    return id < clockParams.size() ? &clockParams[id] : nullptr;
}

/* ---- Posting -------------------------------------------------------------------------------------------- */

kvt_StatusE post(kvt_PtpClockHandleT clockHandle, uint32_t streamHandle, const kvt_PtpLocalCtrlMsgS &msg,
                 uint32_t length)
{
    // The command records overlay one another in msg, so length must be that of the record the
    // caller filled in. KVT_OK means only that the message was handed over; the command itself
    // runs later in the clock task, and its outcome is not reported back here.
    const kvt_StatusE status = kvt_PtpSendControlMsg(clockHandle, streamHandle, &msg, length);
    if (status != KVT_OK)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Problem sending local control message");
    return status;
}

/* ---- Path trace ------------------------------------------------------------------------------------------ */

/* Gives the list storage for at least n identities, keeping its contents. */
kvt_StatusE pathTraceReserve(kvt_PtpPathTraceListS *list, uint16_t n)
{
    // Enough capacity with storage present means nothing to do. The list never shrinks here, and
    // its count is left alone.
    if (list->capacity >= n && list->entries != nullptr)
        return KVT_OK;
    // The new array is obtained before the old one is touched, so a failed allocation leaves the
    // list as it was.
    auto *entries = static_cast<kvt_PtpClockIdentityT *>(osCalloc(n, sizeof(kvt_PtpClockIdentityT)));
    if (entries == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Path-Trace List Create: Memory allocation failed.");
        return KVT_NO_MEMORY;
    }
    if (list->entries != nullptr) {
        // Only the count identities in use are carried over; the rest of the new array stays
        // zeroed by the allocation.
        memcpy(entries, list->entries, static_cast<size_t>(list->count) * sizeof(kvt_PtpClockIdentityT));
        osFree(list->entries);
    } else {
        // A count without storage describes nothing, so it is reset before the new, empty array is
        // attached.
        list->count = 0;
    }
    list->entries = entries;
    list->capacity = n;
    return KVT_OK;
}

/* ---- SET_PARENT_DATA ---------------------------------------------------------------------------------------- */

/* rxPortNumber 0: the local clock (or the virtual port the local comparison
 * record names) is the parent. */
kvt_StatusE parentLocal(kvt_PtpClockS *clock)
{
    // A local parent has no path behind it, so the identities of the former one are dropped. A
    // list that is already empty is left alone, and keeps any storage reserved for it.
    if (clock->pathTraceList.count != 0) {
        const kvt_StatusE status = kvt_PtpClockPathTraceListUpdate(&clock->pathTraceList, 0, nullptr);
        if (status != KVT_OK)
            return status;
    }
    kvt_PtpPortS *virtualPort = nullptr;
    const uint16_t receiver = clock->localCompare.receiver.portNumber;
    /* Only a virtual port can be a parent of the local side; a receiving
     * port of a foreign master left in the record does not count. */
    if (receiver != 0 && kvt_PtpPortFindByNumber(clock, receiver, &virtualPort) == KVT_OK &&
        virtualPort->isVirtual == KVT_TRUE) {
        clock->gmSource = KVT_PTP_GM_SOURCE_LOCAL_VIRTUAL_PORT;
        clock->gmVirtualPort = virtualPort;
    } else {
        // Source and pointer are set as a pair: gmVirtualPort is non-null only for the virtual
        // port source, and gmStream is cleared below for both local cases.
        clock->gmSource = KVT_PTP_GM_SOURCE_LOCAL_CLOCK;
        clock->gmVirtualPort = nullptr;
    }
    clock->gmStream = nullptr;
    return KVT_OK;
}

/* rxPortNumber 0xFFFF: the parent comes from outside the PTP ports. */
kvt_StatusE parentExternal(kvt_PtpClockS *clock, kvt_PtpParentDS *pds)
{
    kvt_StatusE status = KVT_OK;
    // pds is setParentData's working copy, so filling it here changes what is applied afterwards.
    // Example: class 6 gets the clock's own parent data, while class 248 keeps the data from the
    // message if CheckParentDS accepts it.
    if (clock->defaultDS.clockQuality.clockClass < MASTER_ONLY_CLASS_LIMIT)
        kvt_PtpClockLocalParentDataInit(&clock->defaultDS, pds);
    else if ((status = CheckParentDS(clock, pds)) != KVT_OK)
        return status;
    if (clock->config.pathTraceEnabled == KVT_TRUE) {
        const kvt_PtpPathTraceListS &ext = clock->extPathTraceList;
        // The external count is used only when there is storage behind it. Otherwise it becomes 0,
        // which empties the clock's list instead of failing on a null pointer.
        const uint16_t count = ext.entries != nullptr ? ext.count : 0;
        status = kvt_PtpClockPathTraceListUpdate(&clock->pathTraceList, count, ext.entries);
        if (status != KVT_OK)
            return status;
    }
    // Reached only after the checks above have passed, so a refused external parent leaves the
    // previous source in place.
    clock->gmSource = KVT_PTP_GM_SOURCE_EXTERNAL;
    clock->gmStream = nullptr;
    clock->gmVirtualPort = nullptr;
    return KVT_OK;
}

/* Any other rxPortNumber: the parent is received on the port of that number. */
kvt_StatusE parentOnPort(kvt_PtpClockS *clock, uint16_t rxPortNumber, kvt_PtpParentDS *pds)
{
    kvt_PtpPortS *port = nullptr;
    // The message waited in a queue after it was posted, so the port it names is looked up afresh
    // here rather than assumed to exist.
    if (kvt_PtpPortFindByNumber(clock, rxPortNumber, &port) != KVT_OK) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_STATE, 1, "SetClockParentDS: rxPortNumber (%d) no longer exists.", kvt_W(rxPortNumber));
        return KVT_TABLE_ENTRY_NOT_FOUND;
    }
    if (clock->defaultDS.clockQuality.clockClass < MASTER_ONLY_CLASS_LIMIT)
        return kvt_PtpClockLocalParentDataInit(&clock->defaultDS, pds);

    // The stream is searched by the parent data, then its port number is compared with the one in
    // the message. Both must agree, otherwise the parent is not taken from this port.
    kvt_PtpStreamS *stream = kvt_PtpPortFindStreamForParentDS(port, pds);
    if (stream == nullptr || stream->port == nullptr ||
        stream->port->portDS.portIdentity.portNumber != rxPortNumber) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_STATE, 1, "SetClockParentDS: rxPortNumber (%d) does not match receiving Stream (%d)",
                     kvt_W(rxPortNumber),
                     kvt_W(stream != nullptr ? static_cast<int32_t>(stream->handle) : NO_STREAM));
        return KVT_TABLE_ENTRY_NOT_FOUND;
    }
    // Checked before the path trace list or the source fields change, so a parent refused here
    // leaves both untouched.
    kvt_StatusE status = CheckParentDS(clock, pds);
    if (status != KVT_OK)
        return status;
    if (clock->config.pathTraceEnabled == KVT_TRUE) {
        /* The clock's list takes the whole path trace the record keeps. */
        status = pathTraceReserve(&clock->pathTraceList, KVT_PTP_FMT_PATH_TRACE_MAX);
        // Skipped when the reservation failed, since the copy needs the room in the clock's list.
        // Either failure ends the method before the source fields change.
        if (status == KVT_OK)
            status = kvt_PtpFmtPathTraceCopy(kvt_PtpFmtOfClock(clock), stream, &pds->parentPortIdentity);
        if (status != KVT_OK)
            return status;
    }
    clock->gmSource = KVT_PTP_GM_SOURCE_LOCAL_STREAM;
    clock->gmStream = stream;
    clock->gmVirtualPort = nullptr;
    return KVT_OK;
}

// Applies a new parent in two stages: one of the three helpers settles where the parent comes from
// and may rewrite the data, then the result is set on the clock. There is no return value, so a
// failure shows only in traces and error reports.
void setParentData(const kvt_PtpLocalCtrlParentDataS &msg)
{
    kvt_PtpClockS *clock = nullptr;
    const kvt_StatusE found = kvt_PtpClockDataGet(msg.clockHandle, &clock);
    if (found != KVT_OK) {
        kvt_TraceAlways("handleLocalCtrlMessages: kvt_PtpClockDataGet() failed with error = %d ", kvt_W(found));
        return;
    }
    // Set before the helpers run, so that whatever they and the later steps change happens with
    // this reason already in place.
    clock->changeReason = KVT_PTP_CHANGE_REASON_SET_PARENT_DATA;
    // The message is const while the helpers may refill the parent data, hence a local copy. All
    // later steps use this copy, not the message.
    kvt_PtpParentDS pds = msg.parentDS;
    const uint16_t rxPortNumber = static_cast<uint16_t>(msg.rxPortNumber & RX_PORT_MASK);
    kvt_StatusE status = KVT_OK;
    // Example: 0 selects the local side, 0xFFFF the external source, and 2 the stream that
    // receives the parent on port 2.
    switch (rxPortNumber) {
    case KVT_PTP_PARENT_RX_PORT_LOCAL:
        status = parentLocal(clock);
        break;
    case KVT_PTP_PARENT_RX_PORT_EXTERNAL:
        status = parentExternal(clock, &pds);
        break;
    default:
        status = parentOnPort(clock, rxPortNumber, &pds);
        break;
    }
    if (status != KVT_OK)
        return;
    // Comes after the helper, because the source fields must already describe the new parent and
    // pds must hold its final content. The 802.1AS updates below follow for the same reason.
    kvt_PtpClockConfigureParentDataSet(clock, &pds, KVT_FALSE);
    /* Under the 802.1AS profile the clock's Follow_Up information and time
     * transport data follow the parent. */
    if (kvt_PtpProfileIs8021As(clock->config.profile)) {
        (void)kvt_Ptp802p1Ops().followUpInfoTlvUpdateClock(clock);
        (void)kvt_Ptp802p1Ops().clockTimeTransportUpdate(clock);
    }
}

/* ---- SET_CLOCK_PARAM and keep-alive ------------------------------------------------------------------------ */

void setClockParam(const kvt_PtpLocalCtrlClockParamS &msg)
{
    kvt_PtpClockS *clock = nullptr;
    // The record that kvt_PtpClockParamSend builds carries no clock handle, so the clock is fixed
    // here.
    if (kvt_PtpClockDataGet(CONTROL_CLOCK, &clock) != KVT_OK)
        return;
    clock->changeReason = KVT_PTP_CHANGE_REASON_SET_CLOCK_PARAM;
    kvt_PtpClockParamSet(clock, msg.paramId, msg.value);
}

// The countdown restarts only when the value changes. Example: with keepAlive 30 and 12 left,
// another 30 changes nothing and 12 keeps running, while 60 sets both the setting and the
// countdown to 60.
void setKeepAlive(kvt_PtpStreamS *stream, const kvt_PtpLocalCtrlKeepAliveS &msg)
{
    if (stream->config.keepAlive == msg.keepAlive)
        return;
    stream->config.keepAlive = msg.keepAlive;
    stream->keepAliveCountdown = msg.keepAlive;
}

/* ---- Rates --------------------------------------------------------------------------------------------------- */

struct RateLimitsS {
    // Ties the error texts to the matching conversion, so one range check serves both ways of
    // expressing a rate.
    const char *tooLow;
    const char *tooHigh;
    int8_t (*toLog2)(int16_t);
};
// A PTP log interval is the base-2 logarithm of the seconds between messages. Four seconds per
// packet therefore means 2 and four packets per second means -2, which is why each form needs its
// own conversion.
constexpr RateLimitsS SECONDS_PER_PACKET = {"Seconds per packet must be >= 1", "Seconds per packet must be <= 1024",
                                            kvt_PtpSecondsPerPktToLog2Interval};
constexpr RateLimitsS PACKETS_PER_SECOND = {"Packets per second must be >= 1 per sec",
                                            "Packets per second must be <= 1024 per sec", kvt_PtpPpsToLog2Interval};

/* The log2 interval of a rate; FALSE (reported) outside 1..1024. */
bool rateToLog2(const RateLimitsS &limits, int16_t rate, int8_t *log2Interval)
{
    // The argument is signed, so this catches negative rates as well as 0 before the logarithm is
    // taken. On either refusal *log2Interval is not written.
    if (rate < RATE_MIN) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, limits.tooLow);
        return false;
    }
    // 1024, which is 2 to the power 10, still passes; 1025 does not.
    if (rate > RATE_MAX) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, limits.tooHigh);
        return false;
    }
    *log2Interval = limits.toLog2(rate);
    return true;
}

using IntervalSetFnT = kvt_StatusE (*)(kvt_PtpStreamHandleT, int8_t);

// Common body of the four rate setters at the end: limits decides how the number is read, set
// decides which interval of the stream it goes to.
kvt_StatusE rateSet(kvt_PtpStreamHandleT streamHandle, int16_t rate, const RateLimitsS &limits, IntervalSetFnT set)
{
    int8_t interval = 0;
    // An out-of-range rate ends here, before the stream is looked up, so its present interval
    // stays in force.
    if (!rateToLog2(limits, rate, &interval))
        return KVT_PARAMETER_INVALID;
    return set(streamHandle, interval);
}

} // namespace

/* ---- Stream intervals -------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpStreamLogSyncIntervalSet(kvt_PtpStreamHandleT streamHandle, int8_t logSyncInterval)
{
    return kvt_PtpStreamLogIntervalSet(streamHandle, KVT_PTP_V2_MSG_SYNC, logSyncInterval);
}

kvt_StatusE kvt_PtpStreamLogMinDelayReqIntervalSet(kvt_PtpStreamHandleT streamHandle, int8_t logMinDelayReqInterval)
{
    // The interval is filed under Delay_Resp rather than Delay_Req because in PTP version 2 the
    // master announces the minimum request interval in its Delay_Resp messages.
    return kvt_PtpStreamLogIntervalSet(streamHandle, KVT_PTP_V2_MSG_DELAY_RESP, logMinDelayReqInterval);
}

/* ---- Clock parameters ------------------------------------------------------------------------------------------ */

uint32_t kvt_PtpClockParamPack(kvt_PtpClockParamE paramId, const void *value, void *buffer)
{
    // Failure is reported as length 0. That is unambiguous, since a known parameter has a length
    // of 1 or 4.
    if (value == nullptr || buffer == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpClockParamPack: Failed invalid arguments");
        return 0;
    }
    const ClockParamS *param = clockParamOf(paramId);
    if (param == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpClockParamPack: Failed invalid param %u", kvt_W(paramId));
        return 0;
    }
    // The bytes are copied in host order, which suffices for a message that stays within the
    // process. No buffer size is passed in, so the caller must provide room for the largest
    // parameter, 4 bytes.
    memcpy(buffer, value, param->size);
    return param->size;
}

// Takes no lock itself. The control command path reaches it in the clock task, under the clock
// mutex; a direct caller has to ensure the same exclusion.
kvt_StatusE kvt_PtpClockParamSet(kvt_PtpClockS *pClock, kvt_PtpClockParamE paramId, const void *value)
{
    if (pClock == nullptr || value == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpClockParamSet: Failed invalid clock");
        return KVT_INVALID_POINTER;
    }
    const ClockParamS *param = clockParamOf(paramId);
    if (param == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpClockParamSet: Failed clock %u invalid param %u", kvt_W(pClock->handle),
                     kvt_W(paramId));
        return KVT_PARAMETER_INVALID;
    }
    // The parameter decides how much of value is read: one byte for the two clock classes, four
    // for the update trigger.
    memcpy(param->field(pClock), value, param->size);
    return KVT_OK;
}

/* ---- Path trace list ----------------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpClockPathTraceListUpdate(kvt_PtpPathTraceListS *pList, uint16_t count,
                                            const kvt_PtpClockIdentityT *identities)
{
    KVT_CHECK_POINTER(pList);
    // Count 0 means clear: the storage is freed and the whole structure, capacity included, goes
    // back to zero. identities is not looked at, so it may be null in this case.
    if (count == 0) {
        if (pList->entries != nullptr)
            osFree(pList->entries);
        *pList = kvt_PtpPathTraceListS{};
        return KVT_OK;
    }
    if (identities == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pNewPtList");
        return KVT_INVALID_POINTER;
    }
    const size_t bytes = static_cast<size_t>(count) * sizeof(kvt_PtpClockIdentityT);
    // An identical list returns early, without allocating or writing.
    if (pList->entries != nullptr && pList->count == count && memcmp(pList->entries, identities, bytes) == 0)
        return KVT_OK;
    // Storage is replaced only when there is none or it is too small. With capacity 8, a count of
    // 3 reuses the array and capacity stays 8, while a count of 9 allocates exactly 9. The old
    // contents are not carried over because the new list replaces them whole.
    if (pList->entries == nullptr || count > pList->capacity) {
        auto *entries = static_cast<kvt_PtpClockIdentityT *>(osCalloc(count, sizeof(kvt_PtpClockIdentityT)));
        // The old array is freed only after this check, so running out of memory leaves the
        // previous list intact.
        if (entries == nullptr) {
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Path-Trace List Create: Memory allocation failed.");
            return KVT_NO_MEMORY;
        }
        if (pList->entries != nullptr)
            osFree(pList->entries);
        pList->entries = entries;
        pList->capacity = count;
    }
    // memmove stays defined even when identities points into the array being reused.
    memmove(pList->entries, identities, bytes);
    pList->count = count;
    return KVT_OK;
}

/* ---- Posting ---------------------------------------------------------------------------------------------------------- */

kvt_StatusE sendLocalControlMessage(kvt_PtpClockHandleT clockHandle, const kvt_PtpParentDS *pds,
                                    uint16_t rxPortNumber)
{
    KVT_CHECK_POINTER(pds);
    kvt_PtpLocalCtrlMsgS msg;
    // Clears the whole record, padding included, so the bytes that are queued do not depend on
    // what was on the stack.
    memset(&msg, 0, sizeof msg);
    kvt_PtpLocalCtrlParentDataS &m = msg.setParentData;
    m.command = KVT_PTP_LOCAL_CTRL_CMD_SET_PARENT_DATA;
    m.clockHandle = clockHandle;
    m.rxPortNumber = rxPortNumber;
    m.parentDS = *pds;
    // The command concerns the clock as a whole, so no stream is named; handleLocalCtrlMessages
    // accepts a null stream for it.
    const kvt_StatusE status = post(clockHandle, KVT_PTP_TASK_STREAM_NONE, msg, sizeof m);
    // This second report is left out while a shutdown is running. The one made by post appears in
    // either case, and the status is returned unchanged.
    if (status != KVT_OK && osShutdownInProgress.load() != 1)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "sendLocalControlMessage() failed.");
    return status;
}

kvt_StatusE kvt_PtpClockParamSend(kvt_PtpClockHandleT clockHandle, kvt_PtpClockParamE paramId, const void *value)
{
    kvt_PtpLocalCtrlMsgS msg;
    memset(&msg, 0, sizeof msg);
    kvt_PtpLocalCtrlClockParamS &m = msg.setClockParam;
    m.command = KVT_PTP_LOCAL_CTRL_CMD_SET_CLOCK_PARAM;
    m.paramId = paramId;
    // The value goes straight into the record's own buffer. A null value or an unknown id comes
    // back as size 0 and ends below with KVT_PARAMETER_INVALID, before anything is posted.
    const uint32_t size = kvt_PtpClockParamPack(paramId, value, m.value);
    if (size < 1 || size > KVT_PTP_CLOCK_PARAM_MAX_LEN)
        return KVT_PARAMETER_INVALID;
    return post(clockHandle, KVT_PTP_TASK_STREAM_NONE, msg, sizeof m);
}

kvt_StatusE kvt_PtpStreamCtrlValueSend(kvt_PtpStreamHandleT streamHandle, uint32_t seconds)
{
    kvt_PtpClockHandleT clockHandle = CONTROL_CLOCK;
    // The callback only fetches the handle of the owning clock. Posting happens after it has
    // returned, so a wait on a full queue does not take place inside the callback. If this call
    // fails, nothing is posted.
    const kvt_StatusE status = kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) {
        clockHandle = stream.port->clock->handle;
        return KVT_OK;
    });
    if (status != KVT_OK)
        return status;
    kvt_PtpLocalCtrlMsgS msg;
    memset(&msg, 0, sizeof msg);
    kvt_PtpLocalCtrlKeepAliveS &m = msg.keepAlive;
    m.command = KVT_PTP_LOCAL_CTRL_CMD_STREAM_KEEP_ALIVE;
    m.keepAlive = seconds;
    // Unlike the two clock commands, this one passes the stream handle along, because the
    // keep-alive setting belongs to a stream and is refused without one.
    return post(clockHandle, streamHandle, msg, sizeof m);
}

/* ---- Execution ----------------------------------------------------------------------------------------------------------- */

void handleLocalCtrlMessages(kvt_PtpStreamS *stream, const kvt_PtpTaskMsgS *msg)
{
    if (msg == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: msg");
        return;
    }
    // The payload is copied into a zeroed, properly aligned record instead of being cast. Fields
    // beyond the bytes received therefore read as zero.
    kvt_PtpLocalCtrlMsgS ctrl{};
    // Bounds the copy by the record's size, since a payload may hold up to 1500 bytes. Anything
    // beyond the record is ignored.
    const uint32_t length = msg->payloadLength < sizeof ctrl ? msg->payloadLength : sizeof ctrl;
    memcpy(&ctrl, msg->payload, length);
    // A payload too short to hold the command field counts as command 0, never as a partly filled
    // value.
    const uint32_t command = length >= sizeof ctrl.command ? ctrl.command : 0;

    // This test comes before the command is looked up, so an unknown command that arrives without
    // a stream is reported as a missing stream, not as unrecognised.
    if (command != KVT_PTP_LOCAL_CTRL_CMD_SET_PARENT_DATA && command != KVT_PTP_LOCAL_CTRL_CMD_SET_CLOCK_PARAM &&
        stream == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "handleLocalCtrlMessages(): NULL clock stream");
        return;
    }
    const uint32_t needed = commandLength(command);
    if (needed == 0) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Unrecognised local control message");
        return;
    }
    if (length < needed) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "handleLocalCtrlMessages(): local control message too short");
        return;
    }
    switch (command) {
    case KVT_PTP_LOCAL_CTRL_CMD_SET_PARENT_DATA:
        setParentData(ctrl.setParentData);
        break;
    case KVT_PTP_LOCAL_CTRL_CMD_SET_CLOCK_PARAM:
        setClockParam(ctrl.setClockParam);
        break;
    // Only keep-alive can get here, because commandLength has refused whatever is not in its
    // table, and the check above guarantees a stream. A command added to the table without its own
    // case would be run as keep-alive.
    default:
        setKeepAlive(stream, ctrl.keepAlive);
        break;
    }
}

/* ---- Clock time ------------------------------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpPortClockTimeSet(kvt_PtpPortHandleT portHandle, uint32_t secondsLo, uint16_t secondsHi)
{
    // PTP seconds have 48 bits: hi holds the upper 16 and lo the lower 32. The time is set to the
    // start of the second.
    kvt_TimeStampS time{};
    time.secondsField.lo = secondsLo;
    time.secondsField.hi = secondsHi;
    time.nanosecondsField = 0;
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) { return kvt_PtpClockTimeSet(port->clock, &time); });
}

kvt_StatusE kvt_PtpClockTimeSetFromString(kvt_PtpPortHandleT portHandle, const char *text)
{
    kvt_PtpPortS *port = nullptr;
    // Tests the handle before the text is looked at, so an unknown port is reported first. The
    // pointer itself is not used further; the later steps go back through the handle.
    kvt_StatusE status = kvt_PtpPortDataGet(portHandle, &port);
    if (status != KVT_OK)
        return status;
    KVT_CHECK_POINTER(text);

    struct tm cal{};
    // The numbers land in the tm fields exactly as written and are shifted to the C conventions
    // only after all six have been read.
    const int fields = sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d", &cal.tm_year, &cal.tm_mon, &cal.tm_mday, &cal.tm_hour,
                              &cal.tm_min, &cal.tm_sec);
    if (fields < 6) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid date/time format.\nUse format \"YYYY-MM-DD hh:mm:ss\"");
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Example: 2006-04-28 13:04:59");
        return KVT_PARAMETER_INVALID;
    }
    // struct tm counts months from 0 and years from 1900, so 2006-04 becomes month 3 of year 106.
    cal.tm_mon -= 1;
    cal.tm_year -= 1900;
    cal.tm_isdst = 0;
    /* The text is UTC, whatever the host's time zone. A date or time that
     * does not exist (month 13, 30 February, 24:00:00, a leap second) comes
     * back from the conversion as another one and is refused, as is a time
     * before 1970 that the clock cannot hold. */
    const struct tm asRead = cal;
    // timegm normalises its argument in place, which is why the values as read were saved first
    // for the comparison below.
    const time_t utc = timegm(&cal);
    struct tm back{};
    if (utc == static_cast<time_t>(-1) || utc < 0 || gmtime_r(&utc, &back) == nullptr ||
        back.tm_year != asRead.tm_year || back.tm_mon != asRead.tm_mon || back.tm_mday != asRead.tm_mday ||
        back.tm_hour != asRead.tm_hour || back.tm_min != asRead.tm_min || back.tm_sec != asRead.tm_sec) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Cannot convert date/time");
        return KVT_PARAMETER_INVALID;
    }

    int32_t utcOffset = DEFAULT_UTC_OFFSET;
    // The version, the valid flag and the offset are read in one locked step so that they belong
    // together. If the offset is not known to be valid, or the port runs version 1, the default
    // stays.
    status = kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *locked) {
        const kvt_PtpClockS *clock = locked->clock;
        if (locked->portDS.versionNumber != 1 && clock->timePropertiesDS.currentUtcOffsetValid == KVT_TRUE)
            utcOffset = clock->timePropertiesDS.currentUtcOffset;
        return KVT_OK;
    });
    if (status != KVT_OK)
        return status;
    // The clock runs ahead of UTC by the offset, so it is added here; kvt_PtpClockUtcTimeGet
    // subtracts it again. Example: 2006-04-28 13:04:59 is 1146229499, and with offset 37 the clock
    // is set to 1146229536.
    const int64_t seconds = static_cast<int64_t>(utc) + utcOffset;
    // The cast keeps the low 32 bits and the shift supplies the upper part. The example above
    // gives hi 0; 4294967301 seconds would give lo 5 and hi 1.
    return kvt_PtpPortClockTimeSet(portHandle, static_cast<uint32_t>(seconds), static_cast<uint16_t>(seconds >> 32));
}

/* ---- Intervals from rates ------------------------------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpStreamSyncSecPerPktSet(kvt_PtpStreamHandleT streamHandle, int16_t secondsPerPacket)
{
    // Example: 8 seconds per packet is stored as log interval 3.
    return rateSet(streamHandle, secondsPerPacket, SECONDS_PER_PACKET, kvt_PtpStreamLogSyncIntervalSet);
}

kvt_StatusE kvt_PtpStreamSyncPktPerSecSet(kvt_PtpStreamHandleT streamHandle, int16_t packetsPerSecond)
{
    // Example: 8 packets per second is stored as log interval -3, the negative of what the same
    // number means in seconds per packet.
    return rateSet(streamHandle, packetsPerSecond, PACKETS_PER_SECOND, kvt_PtpStreamLogSyncIntervalSet);
}

kvt_StatusE kvt_PtpStreamDelayReqSecPerPktSet(kvt_PtpStreamHandleT streamHandle, int16_t secondsPerPacket)
{
    // Ends in the Delay_Resp interval of the stream, as explained at
    // kvt_PtpStreamLogMinDelayReqIntervalSet; the Sync interval is not affected.
    return rateSet(streamHandle, secondsPerPacket, SECONDS_PER_PACKET, kvt_PtpStreamLogMinDelayReqIntervalSet);
}

kvt_StatusE kvt_PtpStreamDelayReqPktPerSecSet(kvt_PtpStreamHandleT streamHandle, int16_t packetsPerSecond)
{
    return rateSet(streamHandle, packetsPerSecond, PACKETS_PER_SECOND, kvt_PtpStreamLogMinDelayReqIntervalSet);
}

/* ---- Deprecated ---------------------------------------------------------------------------------------------------------------- */

int kvt_EnableTsPacketTransmit(void)
{
    // Only traces and returns 0, so existing callers still link and see a constant result while no
    // clock state changes.
    kvt_TraceAlways("kvt_EnableTsPacketTransmit: This function is deprecated.");
    return 0;
}

int kvt_ForcePtpMode(void)
{
    kvt_TraceAlways("kvt_ForcePtpMode: This function is deprecated.");
    return 0;
}
