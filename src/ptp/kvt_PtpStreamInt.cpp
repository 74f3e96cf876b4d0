/* Stream internals: lookup by address, sequenceId tracking, interval
 * changes, once-per-second work, time-stamp log, TLV settings and the
 * stream-state decisions. */
#include "kvt_PtpStreamInt.h"

#include <array>
#include <climits>
#include <cstddef>
#include <cstring>

#include "kvt_DList.h"
#include "kvt_Error.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpFmt.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpStreamTimer.h"
#include "kvt_PtpSyncDelay.h"
#include "kvt_PtpTime.h"
#include "kvt_PtpUmt.h"
#include "kvt_PtpUtil.h"
#include "kvt_Trace.h"

namespace {

// Length of one receive-rate window. It is both the number of once-per-second calls that are
// counted before a check and the span over which the expected message count is computed, so the
// two stay comparable.
constexpr uint16_t RATE_WINDOW_SEC = KVT_PTP_RX_RATE_PERIOD_SEC;
// Half of the 16-bit sequenceId space. An id less than this far ahead of the last one counts as
// newer, everything else as late.
constexpr uint32_t SEQ_ID_HALF_RANGE = 0x8000;

/* Operating states reported with event 7. */
constexpr uint32_t OPER_GRANDMASTER = 2;
constexpr uint32_t OPER_MASTER = 3;
// Reported when a stream turns PRE_MASTER while another stream of the clock is the best one; the
// same move is reported as OPER_MASTER by the M2 decision and as OPER_GRANDMASTER by M1.
constexpr uint32_t OPER_REPEATER = 4;
constexpr uint32_t OPER_PASSIVE = 5;
constexpr uint32_t OPER_SLAVE = 6;
constexpr uint32_t OPER_LISTENING = 7;
// Reported for a stream that goes to UNCALIBRATED without being the best one, whereas the best
// stream making the same move is reported as OPER_SLAVE.
constexpr uint32_t OPER_MONITORING = 8;

/* Per-stream values the stream object has no room for, keyed by handle and
 * owned by the stream object they were set for (a new stream in the same
 * slot starts clean). */
struct StreamExtra {
    // Identity tag, compared by address and not dereferenced. A mismatch makes extraOf reset the
    // whole entry.
    const kvt_PtpStreamS *owner = nullptr;
    // Calls counted in the current rate window; back to 0 when a window ends or when the stream is
    // in a state that expects no traffic.
    uint16_t windowSeconds = 0;
    // Last computed drift in ns per second, or the unknown marker while no two usable measurements
    // exist.
    int32_t drift = KVT_PTP_STREAM_DRIFT_UNKNOWN;
    // Offset and time stamp of the previous measurement, the baseline for the next drift value.
    // Both are meaningful only while prevValid is true.
    kvt_TimeIntervalT prevOffset{};
    kvt_TimeStampS prevTs{};
    bool prevValid = false;
    // Receiver of the time-stamp records; null while no log is configured, which is one of the two
    // conditions that keep kvt_PtpStreamTsCallbackInvoke quiet.
    kvt_PtpTsLogRecordFnT tsLogCallback = nullptr;
};
std::array<StreamExtra, KVT_PTP_MAX_STREAMS> extras{};

// Returns the entry for the stream's handle and claims it on first use. Even a plain read can
// therefore reset an entry left by another stream. The result is null for a null stream or a
// handle beyond the table.
StreamExtra *extraOf(const kvt_PtpStreamS *stream)
{
    if (stream == nullptr || stream->handle >= KVT_PTP_MAX_STREAMS)
        return nullptr;
    StreamExtra &e = extras[stream->handle];
    if (e.owner != stream) {
        e = StreamExtra{};
        e.owner = stream;
    }
    return &e;
}

// Joins the two halves into one signed count of 2^-16 ns. The shift is done unsigned so that
// negative intervals keep their two's complement pattern; hi = 0, lo = 65536 is 1 ns.
int64_t scaledNs(kvt_TimeIntervalT v)
{
    return static_cast<int64_t>((static_cast<uint64_t>(v.hi) << 32) | v.lo);
}

// Flattens a time stamp to nanoseconds. The 48-bit style seconds are joined first, and the sign
// flag is masked out of the nanoseconds so it cannot add to the value: 2 s and 5 ns give
// 2000000005.
int64_t nsOfTimeStamp(const kvt_TimeStampS &t)
{
    const uint64_t sec = (static_cast<uint64_t>(t.secondsField.hi) << 32) | t.secondsField.lo;
    return static_cast<int64_t>(sec * 1000000000u + (t.nanosecondsField & ~KVT_PTP_TS_SIGN_BIT));
}

// The list link is embedded in the stream, so the stream's address is the link's address minus the
// member's offset. Valid only for links of a port's streamList, not for the list head.
kvt_PtpStreamS *streamOf(kvt_DListS *link)
{
    return kvt_DListEntry<kvt_PtpStreamS>(link, offsetof(kvt_PtpStreamS, portLink));
}
kvt_PtpPortS *portOf(kvt_DListS *link)
{
    return kvt_DListEntry<kvt_PtpPortS>(link, offsetof(kvt_PtpPortS, clockLink));
}

// Linear search that returns the first match in list order. A head that is not linked counts as an
// empty list.
kvt_PtpStreamS *findInList(kvt_PtpPortS *port, const kvt_PtpPortAddressS *address)
{
    kvt_DListS *head = &port->streamList;
    if (kvt_DListIsLinked(head) != KVT_TRUE)
        return nullptr;
    for (kvt_DListS *link = head->next; link != nullptr && link != head; link = link->next) {
        kvt_PtpStreamS *s = streamOf(link);
        if (kvt_PtpPortAddressCompare(&s->config.destAddr, address) == KVT_PTP_ADDR_CMP_EQUAL)
            return s;
    }
    return nullptr;
}

/* ---- The port's index of its streams by address ---- */
constexpr uint32_t INDEX_MASK = KVT_PTP_PORT_STREAM_INDEX_SLOTS - 1;
// The mask replaces a modulo when a hash is reduced and when a probe wraps from the last slot to
// slot 0; that works only for a power of two.
static_assert((KVT_PTP_PORT_STREAM_INDEX_SLOTS & INDEX_MASK) == 0, "a power of two");

// FNV-1a over the protocol and the used address bytes. Addresses that compare equal must hash
// equally, otherwise the index would miss them and the lookup would fall back to the list.
uint32_t addressHash(const kvt_PtpPortAddressS &a)
{
    uint32_t h = 2166136261u ^ a.networkProtocol;
    // The length comes from the address itself, so it is capped to the field size to keep the loop
    // inside the array.
    const size_t n = a.addressLength < KVT_PTP_PORT_ADDRESS_FIELD_LEN ? a.addressLength : KVT_PTP_PORT_ADDRESS_FIELD_LEN;
    for (size_t i = 0; i < n; i++)
        h = (h ^ a.addressField[i]) * 16777619u;
    // The mask keeps just the low bits, so the high half is folded in to let it influence the slot
    // too.
    return h ^ (h >> 16);
}

/* From the list: each address once, its first stream in list order. A
 * port with more streams than half the slots is not indexed (the list is
 * walked). */
void indexBuild(kvt_PtpPortS *port)
{
    kvt_PtpPortStreamIndexS &index = port->streamIndex;
    // Clears old entries before anything else, so a return before the end leaves an empty table.
    for (kvt_PtpStreamS *&slot : index.slot)
        slot = nullptr;
    kvt_DListS *head = &port->streamList;
    if (kvt_DListIsLinked(head) != KVT_TRUE)
        return;
    uint32_t used = 0;
    for (kvt_DListS *link = head->next; link != nullptr && link != head; link = link->next) {
        kvt_PtpStreamS *s = streamOf(link);
        // Linear probing from the hashed slot: the first empty slot takes the stream, an equal
        // address ends the search without storing it, and a different address moves on by one.
        for (uint32_t i = addressHash(s->config.destAddr) & INDEX_MASK;; i = (i + 1) & INDEX_MASK) {
            if (index.slot[i] == nullptr) {
                // The limit guarantees empty slots, which are what stops the probe loops here and
                // in findOnPort. With 64 slots, for example, the 33rd distinct address would empty
                // the table again and leave built unset. Streams sharing an address count once.
                if (++used > KVT_PTP_PORT_STREAM_INDEX_SLOTS / 2) {
                    for (kvt_PtpStreamS *&slot : index.slot)
                        slot = nullptr;
                    return;
                }
                index.slot[i] = s;
                break;
            }
            if (kvt_PtpPortAddressCompare(&index.slot[i]->config.destAddr, &s->config.destAddr) == KVT_PTP_ADDR_CMP_EQUAL)
                break; /* an earlier stream of the list has the address */
        }
    }
    // Set as the last step, so the index is used only after the whole list has gone in.
    index.built = 1;
}

// Finds a stream by destination address through the index, building it on demand. A miss in the
// index is not final: the list is searched as well, so a stream the index does not hold is still
// found, just more slowly.
kvt_PtpStreamS *findOnPort(kvt_PtpPortS *port, const kvt_PtpPortAddressS *address)
{
    kvt_PtpPortStreamIndexS &index = port->streamIndex;
    if (index.built == 0)
        indexBuild(port);
    if (index.built != 0) {
        // Ends at the first empty slot, because an insert would have used that slot for this
        // address.
        for (uint32_t i = addressHash(*address) & INDEX_MASK; index.slot[i] != nullptr; i = (i + 1) & INDEX_MASK) {
            kvt_PtpStreamS *s = index.slot[i];
            // The entry is checked against the stream's present port and address, not those it had
            // when the index was built. A mismatch continues the probe.
            if (s->port == port &&
                kvt_PtpPortAddressCompare(&s->config.destAddr, address) == KVT_PTP_ADDR_CMP_EQUAL)
                return s;
        }
    }
    return findInList(port, address);
}

bool isMulticast(const kvt_PtpStreamS *s)
{
    // Every value other than KVT_TRUE counts as multicast.
    return s->config.unicast != KVT_TRUE;
}

bool stateIn(const kvt_PtpStreamS *s, std::initializer_list<uint32_t> states)
{
    for (uint32_t st : states)
        if (s->state == st)
            return true;
    return false;
}

/* Types whose sequenceIds are tracked, per stream kind. */
bool seqIdTracked(const kvt_PtpStreamS *s, uint32_t type)
{
    using S = uint32_t;
    // Unicast streams are also tracked for DELAY_REQ and in the master-side states; multicast
    // streams are tracked only while UNCALIBRATED or SLAVE.
    if (!isMulticast(s)) {
        const bool typeOk = type == KVT_PTP_V2_MSG_SYNC || type == KVT_PTP_V2_MSG_DELAY_REQ ||
                            type == KVT_PTP_V2_MSG_FOLLOW_UP || type == KVT_PTP_V2_MSG_DELAY_RESP ||
                            type == KVT_PTP_V2_MSG_ANNOUNCE;
        return typeOk && stateIn(s, {S{KVT_PTP_STREAM_STATE_PRE_MASTER}, S{KVT_PTP_STREAM_STATE_UNCALIBRATED},
                                     S{KVT_PTP_STREAM_STATE_MASTER}, S{KVT_PTP_STREAM_STATE_SLAVE}});
    }
    const bool typeOk = type == KVT_PTP_V2_MSG_SYNC || type == KVT_PTP_V2_MSG_FOLLOW_UP ||
                        type == KVT_PTP_V2_MSG_DELAY_RESP || type == KVT_PTP_V2_MSG_ANNOUNCE;
    return typeOk && stateIn(s, {S{KVT_PTP_STREAM_STATE_UNCALIBRATED}, S{KVT_PTP_STREAM_STATE_SLAVE}});
}

// Compares one window's count with what the interval promises and raises an event below half of
// it. With 16 expected, 8 messages pass and 7 raise the event. The halving rounds down, so an
// expected count of 1 gives a limit of 0 and raises nothing.
void rateCheckOne(kvt_PtpStreamS *stream, uint32_t type, int8_t logInterval)
{
    const uint32_t expected = kvt_PtpLog2IntervalScale(logInterval, RATE_WINDOW_SEC);
    if (stream->windowRxCount[type] < expected / 2)
        kvt_PtpEventRxMsgRateTooLow(stream, type, stream->windowRxCount[type], expected);
}

/* ---- State requests -------------------------------------------------------------------------- */

void request(kvt_PtpStreamS *stream, uint32_t newState, const char *reason, uint32_t operState)
{
    // The state is changed before the event goes out. The reported operating state is passed
    // separately because it does not follow from newState: the best stream is sent to UNCALIBRATED
    // but reported as OPER_SLAVE.
    kvt_PtpV2ToStreamState(newState, stream, reason);
    kvt_PtpEventStreamStateChange(stream, operState);
}

void firstTrace(const char *fn, const kvt_PtpStreamS *s)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP_STATE, 2, "%s: Stream (%d): state %d(%s): mode %d(%s)", kvt_W(fn), kvt_W(s->handle),
                 kvt_W(s->state), kvt_W(kvt_PtpStreamStateToStr(s->state)), kvt_W(s->config.mode),
                 kvt_W(kvt_PtpStreamModeToStr(s->config.mode)));
}

void requestingTrace(const char *fn, const kvt_PtpStreamS *s, const char *stateName)
{
    static constexpr const char *texts[] = {
        "%s: Requesting Stream (%d) To SLAVE state", "%s: Requesting Stream (%d) To UNCALIBRATED state",
        "%s: Requesting Stream (%d) To LISTENING state", "%s: Requesting Stream (%d) To PRE_MASTER state",
        "%s: Requesting Stream (%d) To PASSIVE state"};
    // Parallel to texts: entry i names the state in format i, so both arrays must be extended
    // together and in the same order. A name that is not listed traces nothing.
    static constexpr const char *names[] = {"SLAVE", "UNCALIBRATED", "LISTENING", "PRE_MASTER", "PASSIVE"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++)
        if (strcmp(names[i], stateName) == 0)
            kvt_TraceLog(KVT_TRACE_MOD_PTP_STATE, 2, texts[i], kvt_W(fn), kvt_W(s->handle));
}

void toPassive(const char *fn, kvt_PtpStreamS *s, const char *reason, const char *line)
{
    // A stream that is already PASSIVE is left alone, so repeating the same decision causes no
    // further request or event.
    if (s->state == KVT_PTP_STREAM_STATE_PASSIVE)
        return;
    // The caller's format must take the function name and then the handle, in that order.
    kvt_TraceLog(KVT_TRACE_MOD_PTP_STATE, 2, line, kvt_W(fn), kvt_W(s->handle));
    request(s, KVT_PTP_STREAM_STATE_PASSIVE, reason, OPER_PASSIVE);
}

void toPreMaster(const char *fn, kvt_PtpStreamS *s, const char *reason, uint32_t operState)
{
    // MASTER counts as reached too; without it, each repeated decision would throw a working
    // master back to PRE_MASTER.
    if (stateIn(s, {uint32_t{KVT_PTP_STREAM_STATE_PRE_MASTER}, uint32_t{KVT_PTP_STREAM_STATE_MASTER}}))
        return;
    requestingTrace(fn, s, "PRE_MASTER");
    request(s, KVT_PTP_STREAM_STATE_PRE_MASTER, reason, operState);
}

bool denyService(const kvt_PtpStreamS *s)
{
    // A stream without a port denies nothing.
    return s->port != nullptr && s->port->config.unicastNegotiation.denyServiceRequests == KVT_TRUE;
}

/* The far end is a lower-numbered port of this same clock. */
bool loopback(const kvt_PtpStreamS *s)
{
    const kvt_PtpPortS *port = s->port;
    if (port == nullptr || port->clock == nullptr)
        return false;
    const kvt_PtpPortIdentityS &far = s->farEndPortIdentity;
    // Strictly lower, so that of two ports hearing each other just one gives way: port 2 sees far
    // port 1 and is a loopback, while port 1 sees far port 2 and is not. Port number 0 does not
    // count as a known far end.
    return kvt_PtpClockIdentityEqual(far.clockIdentity, port->clock->defaultDS.clockIdentity) == KVT_TRUE &&
           far.portNumber != 0 && far.portNumber < port->portDS.portIdentity.portNumber;
}

/* The stream's foreign-master record is qualified. The foreign master
 * table comes with the Announce handling; until then no record is. */
bool fmtRecordQualified(const kvt_PtpStreamS *)
{
    return false;
}

constexpr const char *DENY_LINE = "%s: Requesting Stream (%d) To PASSIVE state on Port that denies MASTER Service";
constexpr const char *PASSIVE_LINE = "%s: Requesting Stream (%d) To PASSIVE state";

} // namespace

/* ---- Lookup ---------------------------------------------------------------------------------- */

kvt_PtpStreamS *kvt_PtpPortStreamFindByAddr(kvt_PtpPortS *port, const kvt_PtpPortAddressS *address)
{
    if (port == nullptr || address == nullptr)
        return nullptr;
    return findOnPort(port, address);
}

// Searches the given port first and then the clock's other ports that share its local address, so
// a message can find its stream although it arrived on a sibling port. If nothing matches, the
// miss is traced and null returned.
kvt_PtpStreamS *kvt_PtpClockStreamFindByAddr(kvt_PtpPortS *port, const kvt_PtpPortAddressS *address)
{
    if (port == nullptr || address == nullptr)
        return nullptr;
    if (kvt_PtpStreamS *s = findOnPort(port, address); s != nullptr)
        return s;
    kvt_PtpClockS *clock = port->clock;
    if (clock != nullptr && kvt_DListIsLinked(&clock->portList) == KVT_TRUE) {
        for (kvt_DListS *link = clock->portList.next; link != nullptr && link != &clock->portList; link = link->next) {
            kvt_PtpPortS *other = portOf(link);
            // A port with a different local address is skipped: a stream there to the same far end
            // belongs to another local endpoint.
            if (other == port ||
                kvt_PtpPortAddressCompare(&other->config.localAddr, &port->config.localAddr) != KVT_PTP_ADDR_CMP_EQUAL)
                continue;
            if (kvt_PtpStreamS *s = findOnPort(other, address); s != nullptr)
                return s;
        }
    }
    char text[KVT_PTP_PORT_ADDRESS_STR_LEN] = {};
    // The address is turned into text only if one of the two trace modules would show it, which
    // saves the formatting on each miss. If formatting fails, the shorter message is used.
    const uint32_t level = kvt_TraceLevelGet(KVT_TRACE_MOD_PTP) >= 1 || kvt_TraceLevelGet(KVT_TRACE_MOD_PTP_RX) >= 1 ? 1 : 0;
    if (level != 0 && kvt_PtpPortAddressToStr(address, text, sizeof text) == KVT_OK) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "Non-existent PTP stream on any Port for networkProtocol = %d (addr: %s)",
                     kvt_W(address->networkProtocol), kvt_W(text));
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "Non-existent PTP stream on any Port for networkProtocol = %d (addr: %s)",
                     kvt_W(address->networkProtocol), kvt_W(text));
    } else {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "Non-existent PTP stream on any Port for networkProtocol = %d",
                     kvt_W(address->networkProtocol));
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "Non-existent PTP stream on any Port for networkProtocol = %d",
                     kvt_W(address->networkProtocol));
    }
    return nullptr;
}

/* ---- Sequence ids and intervals ------------------------------------------------------------------- */

void kvt_PtpStreamSeqIdCheck(kvt_PtpStreamS *stream, const kvt_PtpV2MsgS *msg)
{
    if (stream == nullptr || msg == nullptr)
        return;
    const uint32_t type = msg->header.messageType;
    // The type comes from the message and indexes msgInterval and the counters, so it has to be
    // range-checked first.
    if (type >= KVT_PTP_NUM_MSG_TYPES)
        return;
    kvt_PtpStreamMsgIntervalS &rec = stream->msgInterval[type];
    const uint16_t seq = msg->header.sequenceId;
    // A repeat of the last id changes nothing.
    if (rec.lastRxSequenceIdValid == KVT_TRUE && seq == rec.lastRxSequenceId)
        return;
    // Untracked types and states leave the stored id as it is, so tracking later resumes from the
    // last id that was recorded.
    if (!seqIdTracked(stream, type))
        return;
    if (rec.lastRxSequenceIdValid == KVT_TRUE) {
        // Number of ids skipped, modulo 2^16 so that wrap-around works. After 65534, id 1 gives 2
        // (65535 and 0 are missing); the direct successor gives 0.
        const uint32_t lost = (static_cast<uint32_t>(seq) - rec.lastRxSequenceId - 1u) & 0xFFFFu;
        // A large gap means the id lies behind: after 100, id 99 gives 65534. The largest forward
        // step still accepted is 0x7FFF, which counts 0x7FFE lost. The stored id is not moved
        // back, otherwise the next message in order would look like a loss.
        if (lost >= SEQ_ID_HALF_RANGE - 1) {
            /* Behind the last one: a late or repeated message, nothing lost. */
            kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 2, "******msgType=%d rcvdSeqId %lu: lastSeqRx=%lu late, not counted", kvt_W(type),
                         kvt_W(seq), kvt_W(rec.lastRxSequenceId));
            return;
        }
        stream->counters.msg[type].lost += lost;
        if (lost != 0)
            kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 2, "******msgType=%d rcvdSeqId %lu: lastSeqRx=%lu lost=%d", kvt_W(type), kvt_W(seq),
                         kvt_W(rec.lastRxSequenceId), kvt_W(lost));
    }
    // Reached by the first tracked message as well, which sets the starting point and counts no
    // loss.
    rec.lastRxSequenceId = seq;
    rec.lastRxSequenceIdValid = KVT_TRUE;
}

// Records the interval seen for a message type and raises an event if it differs from an earlier
// one. The first interval has nothing to compare with and is stored silently.
void kvt_PtpStreamIntervalUpdate(kvt_PtpStreamS *stream, uint32_t messageType, int8_t interval)
{
    if (stream == nullptr || messageType >= KVT_PTP_NUM_MSG_TYPES)
        return;
    kvt_PtpStreamMsgIntervalS &rec = stream->msgInterval[messageType];
    if (rec.reported != KVT_PTP_LOG_INTERVAL_NONE && rec.reported != interval) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "Stream %u: %s %s interval change detected (%d to %d).", kvt_W(stream->handle),
                     kvt_W(isMulticast(stream) ? "Multicast" : "Unicast"), kvt_W(kvt_PtpV2MsgTypeToStr(messageType)),
                     kvt_W(rec.reported), kvt_W(interval));
        kvt_PtpEventMsgIntervalChange(stream, messageType, rec.reported, interval);
    }
    rec.reported = interval;
    // Runs for each Announce update, changed or not, and after the new interval has been stored.
    if (messageType == KVT_PTP_V2_MSG_ANNOUNCE && stream->port != nullptr && stream->port->clock != nullptr)
        kvt_PtpClockTimersConfig(stream->port->clock);
}

// Takes over the interval granted for a message type and hands back the same stream, or null for
// null. Types not listed change nothing.
kvt_PtpStreamS *kvt_PtpStreamGrantedIntervalSet(kvt_PtpStreamS *stream, uint32_t messageType, int8_t interval)
{
    if (stream == nullptr)
        return nullptr;
    switch (messageType) {
    case KVT_PTP_V2_MSG_SYNC:
        stream->config.logSyncInterval = interval;
        break;
    // The grant is for the response, but its pace is set by the requests, so the interval goes to
    // the request's record. kvt_PtpStreamRxRateCheck later reads it from there to judge the
    // responses; DELAY_RESP works the same way.
    case KVT_PTP_V2_MSG_PDELAY_RESP:
        stream->config.logMinPdelayReqInterval = interval;
        stream->msgInterval[KVT_PTP_V2_MSG_PDELAY_REQ].current = interval;
        break;
    case KVT_PTP_V2_MSG_DELAY_RESP:
        stream->config.logMinDelayReqInterval = interval;
        stream->msgInterval[KVT_PTP_V2_MSG_DELAY_REQ].current = interval;
        break;
    case KVT_PTP_V2_MSG_ANNOUNCE:
        stream->config.logAnnounceInterval = interval;
        break;
    default:
        break;
    }
    return stream;
}

/* ---- Once per second ------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpStreamRxRateCheck(kvt_PtpStreamS *stream)
{
    // Null or out-of-range streams are skipped and still return KVT_OK.
    StreamExtra *x = extraOf(stream);
    if (x == nullptr)
        return KVT_OK;
    using S = uint32_t;
    // No steady flow of Sync, Announce and delay responses is expected in these states, so the
    // seconds start over and a full window must pass after leaving them before a rate is judged.
    if (stateIn(stream, {S{KVT_PTP_STREAM_STATE_INITIALIZING}, S{KVT_PTP_STREAM_STATE_IDLE},
                         S{KVT_PTP_STREAM_STATE_PASSIVE}, S{KVT_PTP_STREAM_STATE_PRE_MASTER},
                         S{KVT_PTP_STREAM_STATE_MASTER}})) {
        x->windowSeconds = 0;
        return KVT_OK;
    }
    // Counts calls, not clock time, so the window has its intended length only if this runs once
    // per second.
    if (++x->windowSeconds < RATE_WINDOW_SEC)
        return KVT_OK;
    rateCheckOne(stream, KVT_PTP_V2_MSG_SYNC, stream->config.logSyncInterval);
    // The port's delay mechanism decides which response is due. With neither E2E nor P2P, only
    // Sync and Announce are checked.
    if (stream->port != nullptr && stream->port->config.delayMechanism == KVT_PTP_DELAY_MECHANISM_E2E)
        rateCheckOne(stream, KVT_PTP_V2_MSG_DELAY_RESP, stream->msgInterval[KVT_PTP_V2_MSG_DELAY_REQ].current);
    else if (stream->port != nullptr && stream->port->config.delayMechanism == KVT_PTP_DELAY_MECHANISM_P2P)
        rateCheckOne(stream, KVT_PTP_V2_MSG_PDELAY_RESP, stream->msgInterval[KVT_PTP_V2_MSG_PDELAY_REQ].current);
    rateCheckOne(stream, KVT_PTP_V2_MSG_ANNOUNCE, stream->config.logAnnounceInterval);
    // Counts and seconds restart together so that the next check covers exactly one new window.
    memset(stream->windowRxCount, 0, sizeof stream->windowRxCount);
    x->windowSeconds = 0;
    return KVT_OK;
}

void kvt_PtpStreamPtsfCheck(kvt_PtpStreamS *stream)
{
    /* The telecom loss monitors live in the telecom data of the stream's
     * unicast master table entry (the telecom profile module runs them); a
     * stream without such an entry has nothing to check. */
    const kvt_PtpClockS *clock = stream != nullptr && stream->port != nullptr ? stream->port->clock : nullptr;
    if (clock == nullptr || !kvt_PtpProfileIsTelecomUnicast(clock->config.profile))
        return;
    kvt_PtpUmtTelecomPtsfCheck(stream);
}

// Derives how fast offsetFromMaster falls between two measurements. A positive drift means the
// offset is decreasing. Whenever no value can be derived the result is the unknown marker, not the
// previous drift.
void kvt_PtpStreamDriftUpdate(kvt_PtpStreamS *stream)
{
    StreamExtra *x = extraOf(stream);
    const kvt_PtpStreamCalcS *calc = kvt_PtpStreamCalcGet(stream);
    if (x == nullptr || calc == nullptr)
        return;
    /* The measurement's time stamp: the receive time of the Sync it used. */
    const kvt_TimeStampS ts = calc->lastSyncRxTs;
    const kvt_TimeIntervalT offset = stream->currentDS.offsetFromMaster;
    // An unchanged receive time means no new Sync since the last call. The baseline stays, so the
    // next Sync is measured against the last real measurement.
    if (x->prevValid && memcmp(&ts, &x->prevTs, sizeof ts) == 0) {
        x->drift = KVT_PTP_STREAM_DRIFT_UNKNOWN;
        return;
    }
    // A previous time of 0 is treated as no time stamp and gives no drift.
    const int64_t prevNs = nsOfTimeStamp(x->prevTs);
    x->drift = KVT_PTP_STREAM_DRIFT_UNKNOWN;
    if (x->prevValid && prevNs != 0) {
        /* Decrease of offsetFromMaster (scaled ns) in ns per second. */
        const __int128 dOffset = (static_cast<__int128>(scaledNs(x->prevOffset)) - scaledNs(offset)) / 65536;
        const __int128 dTime = static_cast<__int128>(nsOfTimeStamp(ts)) - prevNs;
        // Equal or backward time gives no rate; this also keeps the division below away from zero.
        if (dTime > 0) {
            // Example: the offset falls from 1000 ns to 900 ns in 2 s, so 100 * 10^9 / (2 * 10^9)
            // = 50 ns per second. The product is formed in 128 bits because 64 bits would overflow
            // once the offset changes by more than about 9.2 s.
            const __int128 drift = dOffset * 1000000000 / dTime;
            // Drifts that do not fit strictly inside the 32-bit range stay unknown instead of
            // being cut off.
            if (drift > INT32_MIN && drift < INT32_MAX)
                x->drift = static_cast<int32_t>(drift);
        }
    }
    // The baseline moves on even when no drift came out, which is how the first measurement gets
    // recorded.
    x->prevOffset = offset;
    x->prevTs = ts;
    x->prevValid = true;
}

int32_t kvt_PtpStreamDriftGet(const kvt_PtpStreamS *stream)
{
    // Going through extraOf keeps a new stream from reporting the drift of an earlier one with the
    // same handle.
    const StreamExtra *x = extraOf(stream);
    return x != nullptr ? x->drift : KVT_PTP_STREAM_DRIFT_UNKNOWN;
}

// Clears three single flags and two ranges of flags for the stream's handle. Flags outside these
// stay as they are.
void kvt_PtpStreamPtsfFlagsClear(kvt_PtpStreamS *stream)
{
    if (stream == nullptr)
        return;
    static constexpr kvt_PtsfFlagE single[] = {KVT_PTSF_QL_TOO_LOW, KVT_PTSF_WAIT_TO_RESTORE_ACTIVE,
                                               KVT_PTSF_RETRY_ATTEMPTS_FAIL};
    for (kvt_PtsfFlagE f : single)
        kvt_PtsfFlagSet(stream->handle, f, 0);
    // Relies on the order of the enumeration: a flag placed between the two ends is cleared as
    // well, and one moved outside is not.
    for (kvt_PtsfFlagE f = KVT_PTSF_ANNOUNCE_REJECTED; f <= KVT_PTSF_LOSS_PDELAY_FOLLOW_UP; f++)
        kvt_PtsfFlagSet(stream->handle, f, 0);
    for (kvt_PtsfFlagE f = KVT_PTSF_NO_ACTIVE_CONTRACT_ANNOUNCE; f <= KVT_PTSF_NO_ACTIVE_CONTRACT_PEER_DELAY_RESP; f++)
        kvt_PtsfFlagSet(stream->handle, f, 0);
}

/* ---- Time-stamp log ------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpTsLogConfigStructInit(kvt_PtpTsLogConfigS *pConfig)
{
    if (pConfig == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pConfig");
        return KVT_INVALID_POINTER;
    }
    // These defaults ask for an endless log but name no callback, so the caller has to supply one
    // before kvt_PtpTsLogConfigSet accepts the structure.
    pConfig->durationSec = KVT_PTP_TS_LOG_FOREVER;
    pConfig->callback = nullptr;
    return KVT_OK;
}

// Starts, changes or stops a stream's time-stamp log. Arguments are checked before the clock is
// locked, so a refused call leaves the running log untouched.
kvt_StatusE kvt_PtpTsLogConfigSet(kvt_PtpStreamHandleT streamHandle, const kvt_PtpTsLogConfigS *pConfig)
{
    static constexpr const char *fn = "kvt_PtpTsLogConfigSet";
    if (pConfig == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pConfig");
        return KVT_INVALID_POINTER;
    }
    kvt_PtpStreamS *stream = nullptr;
    kvt_StatusE status = kvt_PtpStreamDataGet(streamHandle, &stream);
    if (status != KVT_OK)
        return status;
    // A callback may be missing only when the log is being stopped with a duration of 0.
    if (pConfig->durationSec != 0 && pConfig->callback == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pConfig->callback");
        return KVT_INVALID_POINTER;
    }
    // Fetches the stream again together with the lock; the pointer from the earlier lookup served
    // only to check the handle.
    status = kvt_PtpStreamLockByHandle(streamHandle, &stream);
    if (status != KVT_OK)
        return status;
    StreamExtra *x = extraOf(stream);
    // Tells about the stop only if a log was really running.
    if (pConfig->durationSec == 0 && stream->tsLogDurationSec != 0)
        kvt_TraceAlways("%s: durationSec=0, logging will be stopped.", kvt_W(fn));
    /* The stream's ONE_SEC timer counts the seconds down and ends the log;
     * a duration above 2^31 - 1 s (0xFFFFFFFF among them) never ends. */
    stream->tsLogDurationSec =
        pConfig->durationSec > static_cast<uint32_t>(INT32_MAX) ? -1 : static_cast<int32_t>(pConfig->durationSec);
    // Stopping also drops the callback, so the old receiver is not kept.
    x->tsLogCallback = pConfig->durationSec != 0 ? pConfig->callback : nullptr;
    // Gives back the lock taken above; its status becomes the result of the call.
    return kvt_PtpClockMutexGive(stream->port->clock, KVT_OK);
}

// Passes one time-stamp pair to the log's receiver. Any duration other than 0 counts as active,
// including the -1 of an endless log.
void kvt_PtpStreamTsCallbackInvoke(kvt_PtpStreamS *stream, const kvt_PtpEventServoDataS *servo)
{
    StreamExtra *x = extraOf(stream);
    if (x == nullptr || servo == nullptr || x->tsLogCallback == nullptr || stream->tsLogDurationSec == 0)
        return;
    // The record lives on the stack, so the callback must copy what it wants to keep after
    // returning.
    kvt_PtpTsLogRecordS r{};
    // The flag is 0 for pair type 1 and 1 for every other type.
    r.syncPair = servo->tsPairType != 1 ? 1 : 0;
    r.sequenceId = static_cast<uint16_t>(servo->sequenceId);
    r.streamHandle = stream->handle;
    r.txTsSeconds = servo->txTs.secondsField;
    r.rxTsSeconds = servo->rxTs.secondsField;
    r.correctionField = servo->correctionField;
    r.txTsNanoseconds = servo->txTs.nanosecondsField;
    r.rxTsNanoseconds = servo->rxTs.nanosecondsField;
    // Runs directly in the caller's context, so a slow callback delays the caller.
    x->tsLogCallback(&r);
}

/* ---- TLV settings ------------------------------------------------------------------------------------ */

namespace {
// Shared setter for two boolean settings, chosen through member pointers. Either both fields
// change or neither does, and a bad handle is reported ahead of a bad value.
kvt_StatusE boolPairSet(kvt_PtpStreamHandleT handle, uint32_t a, uint32_t b, const char *aText, const char *bText,
                        kvt_BooleanE kvt_PtpStreamCreateS::*aField, kvt_BooleanE kvt_PtpStreamCreateS::*bField)
{
    kvt_PtpStreamS *stream = nullptr;
    kvt_StatusE status = kvt_PtpStreamDataGet(handle, &stream);
    if (status != KVT_OK)
        return status;
    // Only 0 and 1 are accepted. Both values are looked at before returning, so two bad values
    // give two reports.
    if (a > 1 || b > 1) {
        if (a > 1)
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, aText);
        if (b > 1)
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, bText);
        return KVT_PARAMETER_INVALID;
    }
    status = kvt_PtpStreamLockByHandle(handle, &stream);
    if (status != KVT_OK)
        return status;
    // Both fields are written under the same lock, so code holding it cannot see one new and one
    // old setting.
    stream->config.*aField = a != 0 ? KVT_TRUE : KVT_FALSE;
    stream->config.*bField = b != 0 ? KVT_TRUE : KVT_FALSE;
    return kvt_PtpClockMutexGive(stream->port->clock, KVT_OK);
}
} // namespace

kvt_StatusE kvt_PtpStreamProfileTlvRequiredSet(kvt_PtpStreamHandleT streamHandle, uint32_t required, uint32_t append)
{
    return boolPairSet(streamHandle, required, append, "Invalid boolean value: required",
                       "Invalid boolean value: append", &kvt_PtpStreamCreateS::altTimeOffsetTlvRequired,
                       &kvt_PtpStreamCreateS::altTimeOffsetTlvAppend);
}

kvt_StatusE kvt_PtpStreamTlvAppendProcessSet(kvt_PtpStreamHandleT streamHandle, uint32_t tlvAppend, uint32_t tlvProcess)
{
    return boolPairSet(streamHandle, tlvAppend, tlvProcess, "Invalid boolean value: tlvAppend",
                       "Invalid boolean value: tlvProcess", &kvt_PtpStreamCreateS::tlvAppend,
                       &kvt_PtpStreamCreateS::tlvProcess);
}

/* ---- Stream-state decisions ------------------------------------------------------------------------- */

void kvt_PtpStreamStateToS0(kvt_PtpStreamS *stream, kvt_PtpStreamS *best)
{
    static constexpr const char *fn = "kvt_PtpStreamStateToS0";
    if (stream == nullptr)
        return;
    // Traced before any decision, so the log also shows the calls that end without a request.
    firstTrace(fn, stream);
    using S = uint32_t;
    // The mode is tested ahead of best, so a MASTER_ONLY stream does not become a slave even if it
    // is passed as best.
    if (stream->config.mode == KVT_PTP_STREAM_MODE_MASTER_ONLY) {
        if (stateIn(stream, {S{KVT_PTP_STREAM_STATE_PRE_MASTER}, S{KVT_PTP_STREAM_STATE_MASTER}}))
            return;
        kvt_TraceAlways("%s ERROR: MASTER_ONLY stream (%d) on SLAVE_ONLY clock to GRANDMASTER mode", kvt_W(fn),
                        kvt_W(stream->handle));
        request(stream, KVT_PTP_STREAM_STATE_PRE_MASTER, "S0_MO", OPER_GRANDMASTER);
    } else if (stream == best) {
        // Only SLAVE counts as reached. The stream is sent to UNCALIBRATED first, and while it is
        // still there a new call makes the request again.
        if (stream->state == KVT_PTP_STREAM_STATE_SLAVE)
            return;
        requestingTrace(fn, stream, "SLAVE");
        request(stream, KVT_PTP_STREAM_STATE_UNCALIBRATED, "S0_BEST", OPER_SLAVE);
    } else if (fmtRecordQualified(stream) && !kvt_PtpProfileIs8021As(stream->port->clock->config.profile)) {
        if (stream->state == KVT_PTP_STREAM_STATE_UNCALIBRATED)
            return;
        requestingTrace(fn, stream, "UNCALIBRATED");
        request(stream, KVT_PTP_STREAM_STATE_UNCALIBRATED, "S0_NOT_BEST", OPER_MONITORING);
    } else {
        // With a null best, streams that are not MASTER_ONLY and have no qualified record end up
        // here.
        if (stream->state == KVT_PTP_STREAM_STATE_LISTENING)
            return;
        requestingTrace(fn, stream, "LISTENING");
        request(stream, KVT_PTP_STREAM_STATE_LISTENING, "S0_NOT_BEST_NOT_QUAL", OPER_LISTENING);
    }
}

void kvt_PtpStreamStateToM1(kvt_PtpStreamS *stream, kvt_PtpStreamS *best)
{
    static constexpr const char *fn = "kvt_PtpStreamStateToM1";
    if (stream == nullptr || stream->port == nullptr || stream->port->clock == nullptr)
        return;
    firstTrace(fn, stream);
    // The best stream is only traced; it has no influence on the decision below.
    if (best != nullptr)
        kvt_TraceLog(KVT_TRACE_MOD_PTP_STATE, 2, "%s: Best Stream(%d) is NOT NULL on M1 Clock: Expect PASSIVE", kvt_W(fn),
                     kvt_W(best->handle));
    using S = uint32_t;
    const kvt_PtpClockS *clock = stream->port->clock;
    if (stream->config.mode == KVT_PTP_STREAM_MODE_SLAVE_ONLY) {
        // Both states are accepted for a SLAVE_ONLY stream, so one that is UNCALIBRATED is not
        // pulled back to LISTENING.
        if (stateIn(stream, {S{KVT_PTP_STREAM_STATE_LISTENING}, S{KVT_PTP_STREAM_STATE_UNCALIBRATED}}))
            return;
        kvt_TraceAlways("%s ERROR: SLAVE_ONLY stream (%d) on MASTER_ONLY clock to LISTENING", kvt_W(fn),
                        kvt_W(stream->handle));
        request(stream, KVT_PTP_STREAM_STATE_LISTENING, "M1_SO", OPER_LISTENING);
    } else if ((clock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_CLOCK ||
                clock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_VIRTUAL_PORT) &&
               !denyService(stream)) {
        // Reached when the clock's time comes from its local clock or a local virtual port and the
        // port gives master service, hence the grandmaster report.
        toPreMaster(fn, stream, "M1_LOCAL", OPER_GRANDMASTER);
    } else {
        toPassive(fn, stream, "M1_OTHER", "%s: Requesting Stream (%d) To PASSIVE state");
    }
}

// Decides for a stream that may serve as master on this clock. The order matters: mode and missing
// grant come first, then denied service, then loopback, and what passes all of them goes to
// PRE_MASTER.
void kvt_PtpStreamStateToM2(kvt_PtpStreamS *stream)
{
    static constexpr const char *fn = "kvt_PtpStreamStateToM2";
    if (stream == nullptr || stream->port == nullptr)
        return;
    firstTrace(fn, stream);
    using S = uint32_t;
    const kvt_PtpPortS *port = stream->port;
    bool lastCase = false;
    if (stream->config.mode == KVT_PTP_STREAM_MODE_SLAVE_ONLY) {
        kvt_TraceAlways("%s CONFLICT: SLAVE_ONLY stream (%d) on BMC clock", kvt_W(fn), kvt_W(stream->handle));
        lastCase = true;
    } else {
        const bool anncGrant = stream->unicastData.tx[KVT_PTP_CONTRACT_INDEX_ANNOUNCE].secondsRemaining != 0;
        // Only unicast with negotiation enabled needs a running Announce grant: 300 s remaining
        // lets the stream go on, 0 sends it to LISTENING. Multicast and unnegotiated unicast pass
        // without one.
        lastCase = !(isMulticast(stream) || port->config.unicastNegotiation.enabled != KVT_TRUE || anncGrant);
    }
    if (lastCase) {
        if (stateIn(stream, {S{KVT_PTP_STREAM_STATE_LISTENING}, S{KVT_PTP_STREAM_STATE_UNCALIBRATED}}))
            return;
        requestingTrace(fn, stream, "LISTENING");
        request(stream, KVT_PTP_STREAM_STATE_LISTENING, "M2_SO_OR_UNG", OPER_LISTENING);
    } else if (denyService(stream)) {
        toPassive(fn, stream, "M2_DENY_SERVICE", DENY_LINE);
    } else if (loopback(stream)) {
        toPassive(fn, stream, "M2_LOOPBACK", PASSIVE_LINE);
    } else {
        toPreMaster(fn, stream, "M2_MASTER", OPER_MASTER);
    }
}

// Decides for a stream while best is the clock's selected source: best itself heads for SLAVE, the
// others become master, PASSIVE or, if SLAVE_ONLY, UNCALIBRATED. A null argument or missing port
// is traced and changes nothing.
void kvt_PtpStreamStateToM3(kvt_PtpStreamS *stream, kvt_PtpStreamS *best)
{
    static constexpr const char *fn = "kvt_PtpStreamStateToM3";
    if (stream == nullptr || best == nullptr || stream->port == nullptr) {
        kvt_TraceAlways("%s: NULL pointer (pStrm: %p) (pBest: %p)", kvt_W(fn), kvt_W(stream), kvt_W(best));
        return;
    }
    firstTrace(fn, stream);
    using S = uint32_t;
    const bool slaveOnly = stream->config.mode == KVT_PTP_STREAM_MODE_SLAVE_ONLY;
    // Handled before the master checks because a SLAVE_ONLY stream must not reach them. If it is
    // best, it falls through to the next case.
    if (slaveOnly && stream != best) {
        if (stateIn(stream, {S{KVT_PTP_STREAM_STATE_LISTENING}, S{KVT_PTP_STREAM_STATE_UNCALIBRATED}}))
            return;
        kvt_TraceAlways("%s ERROR: SLAVE_ONLY stream (%d) on BMC clock to UNCALIBRATED state ", kvt_W(fn),
                        kvt_W(stream->handle));
        request(stream, KVT_PTP_STREAM_STATE_UNCALIBRATED, "S1M3_SO_MONITOR", OPER_MONITORING);
        return;
    }
    if (stream == best) {
        if (stream->state == KVT_PTP_STREAM_STATE_SLAVE)
            return;
        requestingTrace(fn, stream, "SLAVE");
        // The two reasons differ just in the stream's mode; state and reported event are the same.
        request(stream, KVT_PTP_STREAM_STATE_UNCALIBRATED, slaveOnly ? "S1M3_SO_BEST" : "S1M3_SLAVE", OPER_SLAVE);
        return;
    }
    if (denyService(stream)) {
        toPassive(fn, stream, "S1M3_DENY_SERVICE_PASSIVE", DENY_LINE);
        return;
    }
    /* G.8275: best must compare exactly better (1) than this stream with
     * the alternate comparison, else this stream is PASSIVE. Other profiles:
     * the same-grandmaster topology check needs the foreign master records,
     * which come with the Announce handling; until then it makes no stream
     * PASSIVE. */
    if (kvt_PtpProfileIsG8275(stream->port->clock->config.profile)) {
        // The argument order matters, since 1 stands for the first stream being better. A tie or
        // any other result leaves this stream PASSIVE.
        if (kvt_PtpFmtG8275StreamCompare(best, stream) != 1) {
            toPassive(fn, stream, "S1M3_G8275_PASSIVE", PASSIVE_LINE);
            return;
        }
    } else if (fmtRecordQualified(stream)) {
        toPassive(fn, stream, "S1M3_PASSIVE", PASSIVE_LINE);
        return;
    }
    // Tested last, so a stream held back for another reason carries that reason instead of the
    // loopback one.
    if (loopback(stream))
        toPassive(fn, stream, "S1M3_LOOP_PASSIVE", PASSIVE_LINE);
    else
        toPreMaster(fn, stream, "S1M3_MASTER", OPER_REPEATER);
}

// Runs the periodic checks of one stream. It has to be called once per second, because the rate
// window is measured in calls.
void kvt_PtpStreamOncePerSecond(kvt_PtpStreamS *stream)
{
    if (stream == nullptr)
        return;
    kvt_PtpStreamRxRateCheck(stream);
    kvt_PtpStreamPtsfCheck(stream);
    kvt_PtpStreamDriftUpdate(stream);
}
