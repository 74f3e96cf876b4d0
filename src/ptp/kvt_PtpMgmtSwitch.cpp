/* The management-id switch: answers GET, SET and COMMAND requests with the
 * clock's and the ports' data sets and members. One row per id (or id
 * range); each row's handler checks the request in a fixed order and either
 * writes the answer's data or names an error. */
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "kvt_DList.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockDs.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpMgmt.h"
#include "kvt_PtpMgmtTlv.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpPortAddrQueryTbl.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpRx.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpTime.h"
#include "kvt_PtpUmt.h"
#include "kvt_PtpUniNeg.h"
#include "kvt_PtpWire.h"
#include "kvt_Trace.h"

namespace {

constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_PTP_TLV;
// Distance from the start of a management TLV to its dataField. It serves both directions: the
// request is read from tlv + HEAD, and the answer's data is written at respTlv + HEAD.
constexpr uint16_t HEAD = KVT_PTP_MGMT_TLV_HEAD_LEN;

/* One request being served. */
struct Req {
    // Only the low octet is tested, by allPorts() and onePort(): 0xFF stands for the whole clock
    // and 0x01 for a single port. Any other low octet satisfies neither.
    uint16_t scope;
    kvt_PtpV2MsgS *msg;
    kvt_PtpPortS *port; /* the receiving port */
    kvt_PtpClockS *clock;
    uint32_t action;
    uint16_t id;
    // Points into the received message, not to a copy. With dataLen 0 there is nothing to read
    // here, so a handler must check dataLen before it touches data[0].
    const uint8_t *data; /* dataField of the request */
    uint16_t dataLen;
    uint8_t *out; /* dataField of the answer */
    // Bytes a handler may write at out. This is one less than the buffer really has, so that the
    // dispatcher can append a pad octet after the handler returns.
    uint16_t room;
    // 0 means success. The dispatcher decides between an answer and an error TLV by this field
    // alone and never by the byte count, because 0 bytes is also a valid, empty answer.
    uint16_t errorId = 0;
    // Kept as a bare pointer and read after the handler has returned, so it must point to text
    // that outlives the handler, such as a string literal. When it is null, the dispatcher takes
    // the general text for errorId.
    const char *errorText = nullptr;
    bool noAnswer = false;
};

// Records the error and returns 0, so that a handler can leave with "return fail(...)". The 0
// itself carries no meaning; the error travels in r.errorId.
uint16_t fail(Req &r, uint16_t errorId, const char *text)
{
    r.errorId = errorId;
    r.errorText = text;
    return 0;
}

/* The bytes a packer wrote, or RESPONSE_TOO_BIG when it found no room. */
uint16_t packed(Req &r, uint16_t n)
{
    if (n == 0) {
        kvt_PtpMgmtTooBigCount();
        return fail(r, KVT_PTP_MGMT_ERR_RESPONSE_TOO_BIG, nullptr);
    }
    return n;
}

bool allPorts(const Req &r)
{
    return (r.scope & 0xFF) == 0xFF;
}

bool onePort(const Req &r)
{
    return (r.scope & 0xFF) == 0x01;
}

/* The dataField size of the answer to a GET of a fixed-size id; 0 for the
 * others. */
uint16_t fixedSize(uint16_t id)
{
    switch (id) {
    case KVT_PTP_MGMT_ID_DEFAULT_DATA_SET:
        return KVT_PTP_MGMT_DEFAULT_DS_LEN;
    case KVT_PTP_MGMT_ID_CURRENT_DATA_SET:
        return KVT_PTP_MGMT_CURRENT_DS_LEN;
    case KVT_PTP_MGMT_ID_PARENT_DATA_SET:
        return KVT_PTP_MGMT_PARENT_DS_LEN;
    case KVT_PTP_MGMT_ID_TIME_PROPERTIES_DATA_SET:
    case KVT_PTP_MGMT_ID_UTC_PROPERTIES:
        return 4;
    case KVT_PTP_MGMT_ID_PORT_DATA_SET:
        return KVT_PTP_MGMT_PORT_DS_LEN;
    case KVT_PTP_MGMT_ID_TIME:
        return KVT_PTP_MGMT_TIME_LEN;
    default:
        // The single-value members lie in two contiguous id ranges plus two separate ids. The
        // cases above win over these ranges, so an id with a size of its own needs its own case
        // even when it falls inside one of them.
        if ((id >= KVT_PTP_MGMT_ID_PRIORITY1 && id <= KVT_PTP_MGMT_ID_VERSION_NUMBER) ||
            (id >= KVT_PTP_MGMT_ID_CLOCK_ACCURACY && id <= KVT_PTP_MGMT_ID_UNICAST_NEGOTIATION_ENABLE) ||
            id == KVT_PTP_MGMT_ID_UNICAST_MASTER_MAX_TABLE_SIZE || id == KVT_PTP_MGMT_ID_DELAY_MECHANISM)
            return KVT_PTP_MGMT_MEMBER_LEN;
        return 0;
    }
}

/* A request without data. A GET may also carry a dataField of the answer's
 * size (managers send GETs with well-formed, meaningless values); its
 * content is not read. */
bool noData(const Req &r)
{
    if (r.dataLen == 0)
        return true;
    // A fixedSize() of 0 can never match here because dataLen is nonzero at this point. A SET or
    // COMMAND does not profit from the exception and has to be empty to pass.
    return r.action == KVT_PTP_MGMT_GET && r.dataLen == fixedSize(r.id);
}

bool isGet(const Req &r)
{
    return r.action == KVT_PTP_MGMT_GET;
}

bool isSet(const Req &r)
{
    return r.action == KVT_PTP_MGMT_SET;
}

uint16_t badAction(Req &r)
{
    return fail(r, KVT_PTP_MGMT_ERR_NOT_SUPPORTED, "Invalid action value");
}

uint16_t badLength(Req &r)
{
    return fail(r, KVT_PTP_MGMT_ERR_WRONG_LENGTH, "Invalid TLV length");
}

uint16_t badScope(Req &r)
{
    return fail(r, KVT_PTP_MGMT_ERR_WRONG_VALUE, "Invalid targetPortIdentity");
}

/* The opening checks of a GET-only id, in this order: a SET of a read-only
 * value is NOT_SETABLE (when setNotSettable), any other action but GET is
 * an invalid action, and the GET carries no data. false with the error
 * named when the request fails one. */
bool getOnly(Req &r, bool setNotSettable)
{
    if (setNotSettable && isSet(r))
        fail(r, KVT_PTP_MGMT_ERR_NOT_SETABLE, "SET Action Failed");
    else if (!isGet(r))
        badAction(r);
    else if (!noData(r))
        badLength(r);
    else
        return true;
    return false;
}

/* The port the target names; portNumber 0 and 0xFFFF mean port 1 when
 * zeroOrAllIsFirst. */
kvt_PtpPortS *portByTarget(const Req &r, bool zeroOrAllIsFirst = false)
{
    uint16_t pn = r.msg->body.mgmt.targetPortIdentity.portNumber;
    if (zeroOrAllIsFirst && (pn == 0 || pn == 0xFFFF))
        pn = 1;
    kvt_PtpPortS *found = nullptr;
    kvt_PtpMgmtForEachPort(r.clock, [&](kvt_PtpPortS *p) {
        // The iteration goes on after a match, so the null test is what keeps the first matching
        // port.
        if (found == nullptr && p->portDS.portIdentity.portNumber == pn)
            found = p;
    });
    return found;
}

/* ---- Rows ------------------------------------------------------------------------------------------ */

uint16_t nullOrClockDescr(Req &)
{
    return 0;
}

// Refuses the request whatever its action, scope or length. The error id is the same for all rows
// that lead here; the id only selects the text, and one without a matching case or range keeps the
// general text.
uint16_t notSupported(Req &r)
{
    const char *text = "Unrecognized Management ID";
    switch (r.id) {
    case KVT_PTP_MGMT_ID_SAVE_IN_NON_VOLATILE_STORAGE:
    case KVT_PTP_MGMT_ID_RESET_NON_VOLATILE_STORAGE:
        text = "Non-volatile storage not supported";
        break;
    case KVT_PTP_MGMT_ID_FAULT_LOG:
    case KVT_PTP_MGMT_ID_FAULT_LOG_RESET:
        text = "Fault log operations not supported";
        break;
    case KVT_PTP_MGMT_ID_PATH_TRACE_LIST:
    case KVT_PTP_MGMT_ID_PATH_TRACE_ENABLE:
        text = "Path trace option not supported";
        break;
    case KVT_PTP_MGMT_ID_GRANDMASTER_CLUSTER_TABLE:
        text = "Master cluster option not supported";
        break;
    case KVT_PTP_MGMT_ID_ALTERNATE_MASTER:
        text = "Alternate master option not supported";
        break;
    case KVT_PTP_MGMT_ID_LOG_MIN_PDELAY_REQ_INTERVAL:
        text = "PDelay measurements not supported";
        break;
    default:
        if (r.id >= KVT_PTP_MGMT_ID_ACCEPTABLE_MASTER_TABLE && r.id <= KVT_PTP_MGMT_ID_ACCEPTABLE_MASTER_MAX_TABLE_SIZE)
            text = "Acceptable master table option not supported";
        else if (r.id >= KVT_PTP_MGMT_ID_ALTERNATE_TIME_OFFSET_ENABLE &&
                 r.id <= KVT_PTP_MGMT_ID_ALTERNATE_TIME_OFFSET_PROPERTIES)
            text = "Alternate timescale option not supported";
        else if (r.id >= KVT_PTP_MGMT_ID_TRANSPARENT_CLOCK_DEFAULT_DATA_SET && r.id <= KVT_PTP_MGMT_ID_PRIMARY_DOMAIN)
            text = "Transparent clock data sets not supported";
        break;
    }
    return fail(r, KVT_PTP_MGMT_ERR_NOT_SUPPORTED, text);
}

// Serves GET and SET for the whole clock. A SET stores the text first and then falls through to
// the GET path, so the answer shows the description as the node now holds it, not an echo of the
// request.
uint16_t userDescription(Req &r)
{
    if (!allPorts(r))
        return badScope(r);
    if (!isGet(r) && !isSet(r))
        return badAction(r);
    if (isSet(r)) {
        // The first octet is the text length, followed by the text and a pad to an even size.
        // Adding 2 and clearing bit 0 gives that padded size: 5 characters need 1 + 5 = 6 octets,
        // and 4 characters need 1 + 4 + 1 = 6 as well. The dataLen test has to come first because
        // data[0] is read right after it. The length must stay below the buffer size to leave room
        // for the terminator.
        if (r.dataLen == 0 || r.data[0] >= KVT_PTP_MGMT_USER_DESCRIPTION_LEN ||
            ((static_cast<uint16_t>(r.data[0]) + 2) & ~1u) > r.dataLen)
            return badLength(r);
        char text[KVT_PTP_MGMT_USER_DESCRIPTION_LEN] = {};
        if (kvt_PtpV2TextUnpack(r.data, r.dataLen, text, sizeof text) == 0)
            return badLength(r);
        kvt_PtpNodeDescriptionSet(nullptr, nullptr, nullptr, text);
    }
    kvt_PtpNodeDescriptionS d{};
    kvt_PtpNodeDescriptionCopy(&d);
    return packed(r, kvt_PtpV2TextPack(d.userDescription, r.out, r.room, KVT_PTP_MGMT_USER_DESCRIPTION_LEN));
}

// Accepts just a COMMAND with a two-octet key of 0. The port's restart is requested by setting its
// state to INITIALIZING, either on the clock's ports together or on the one the target names.
// Success gives an empty answer.
uint16_t initialize(Req &r)
{
    if (r.action != KVT_PTP_MGMT_COMMAND)
        return badAction(r);
    if (r.dataLen != 2)
        return badLength(r);
    if (kvt_PtpWireGet16(r.data) != 0)
        return fail(r, KVT_PTP_MGMT_ERR_NOT_SUPPORTED, "Unsupported initialization key value");
    if (allPorts(r)) {
        kvt_PtpMgmtForEachPort(r.clock, [](kvt_PtpPortS *p) { kvt_PtpV2SetPortState(p, KVT_PTP_PORT_OPER_INITIALIZING); });
        return 0;
    }
    KVT_TRACE_ALWAYS_RATED("Executing non-standard single port initialization. Requested port %d",
                    kvt_W(r.msg->body.mgmt.targetPortIdentity.portNumber));
    // Called without zeroOrAllIsFirst, so portNumber 0 is not taken as port 1 here but is refused
    // unless a port really has that number.
    kvt_PtpPortS *p = portByTarget(r);
    if (p == nullptr)
        return fail(r, KVT_PTP_MGMT_ERR_WRONG_VALUE, "INITIALIZE command: invalid port number");
    kvt_PtpV2SetPortState(p, KVT_PTP_PORT_OPER_INITIALIZING);
    return 0;
}

/* ---- Default data set ---- */

/* A member SET: the configured default data set with that member
 * replaced, through the same check as the application's setter. A value
 * the check refuses or would change is WRONG_VALUE; nothing is applied. */
uint16_t defaultDsMemberSet(Req &r)
{
    // Starts from the configured set, not from the one in use, so that a member changed at run
    // time is not written back into the configuration by a SET of another member.
    kvt_PtpDefaultDS ds = r.clock->config.defaultDS;
    const uint8_t v = r.data[0];
    switch (r.id) {
    case KVT_PTP_MGMT_ID_PRIORITY1:
        ds.priority1 = v;
        break;
    case KVT_PTP_MGMT_ID_PRIORITY2:
        ds.priority2 = v;
        break;
    case KVT_PTP_MGMT_ID_DOMAIN:
        ds.domainNumber = v;
        break;
    case KVT_PTP_MGMT_ID_SLAVE_ONLY:
        // Only bit 0 counts: 0x01 and 0x03 both set the flag, 0x02 clears it.
        ds.slaveOnly = (v & 0x01) != 0 ? KVT_TRUE : KVT_FALSE;
        break;
    case KVT_PTP_MGMT_ID_CLOCK_ACCURACY:
        ds.clockQuality.clockAccuracy = v;
        break;
    default:
        return fail(r, KVT_PTP_MGMT_ERR_NOT_SETABLE, "SET Action Failed");
    }
    kvt_PtpDefaultDS checked = ds;
    // A local copy, so that switching on strict checking below does not alter the clock's own
    // configuration. The check may also modify its argument, which is why checked is kept apart
    // from ds and compared with it afterwards.
    kvt_PtpClockCreateS cfg = r.clock->config;
    cfg.profileStrict = KVT_TRUE; /* a value from the wire is taken as given or refused, never corrected */
    if (kvt_PtpClockDefaultDsCheckOfPeer(&cfg, &checked) != KVT_OK || memcmp(&checked, &ds, sizeof ds) != 0)
        return fail(r, KVT_PTP_MGMT_ERR_WRONG_VALUE, "Value out of range");
    if (kvt_PtpClockDefaultDsSet(r.clock, &checked, KVT_FALSE) != KVT_OK)
        return fail(r, KVT_PTP_MGMT_ERR_NOT_SETABLE, "SET Action Failed");
    return 1;
}

// Handles the whole default data set and its members. A successful SET falls through to the read
// at the end, so GET and SET answer through the same code, with the value from the clock's data
// set in use.
uint16_t defaultDs(Req &r)
{
    const bool whole = r.id == KVT_PTP_MGMT_ID_DEFAULT_DATA_SET;
    if (isGet(r)) {
        if (!noData(r))
            return fail(r, KVT_PTP_MGMT_ERR_WRONG_LENGTH, "Invalid TLV Length");
    } else if (isSet(r)) {
        /* The clock's identity and port count never come from the wire, so the
         * whole data set is not settable; its members are. */
        if (whole)
            return fail(r, KVT_PTP_MGMT_ERR_NOT_SETABLE, "DEFAULT_DATA_SET is not settable");
        if (r.dataLen != KVT_PTP_MGMT_MEMBER_LEN)
            return fail(r, KVT_PTP_MGMT_ERR_WRONG_LENGTH, "Invalid TLV Length");
        // The result is left unread because an error shows in r.errorId. Without the test that
        // follows, a refused SET would go on to pack the current value.
        defaultDsMemberSet(r);
        if (r.errorId != 0)
            return 0;
    } else {
        return fail(r, KVT_PTP_MGMT_ERR_NOT_SUPPORTED, "Unsupported Action for TLV");
    }
    // Tested before the read because a 0 from kvt_PtpV2MgmtDefaultDsGet() is reported below as an
    // unknown id. This way a lack of room for the whole data set is named RESPONSE_TOO_BIG
    // instead.
    if (whole && r.room < KVT_PTP_MGMT_DEFAULT_DS_LEN)
        return packed(r, 0);
    const uint16_t n = kvt_PtpV2MgmtDefaultDsGet(r.clock, r.id, r.out, r.room);
    if (n == 0)
        return fail(r, KVT_PTP_MGMT_ERR_NO_SUCH_ID, "Invalid TLV Management ID");
    return n;
}

/* ---- Clock data sets ---- */

/* CURRENT_DATA_SET, PARENT_DATA_SET and TIME_PROPERTIES_DATA_SET: GETs of
 * the whole clock. */
uint16_t clockDs(Req &r)
{
    if (!allPorts(r))
        return badScope(r);
    if (!getOnly(r, false))
        return 0;
    if (r.id == KVT_PTP_MGMT_ID_PARENT_DATA_SET)
        return packed(r, kvt_PtpV2MgmtParentDsPack(&r.clock->parentDS, r.out, r.room));
    if (r.id == KVT_PTP_MGMT_ID_TIME_PROPERTIES_DATA_SET)
        return packed(r, kvt_PtpV2MgmtTimePropertiesDsPack(&r.clock->timePropertiesDS, r.out, r.room));
    // The two time values are held as timestamps in the clock but travel as time intervals, so
    // this data set is converted into a wire-side struct, while the other two are packed straight
    // from the clock.
    kvt_PtpMgmtCurrentDsS ds{};
    ds.stepsRemoved = r.clock->currentDS.stepsRemoved;
    kvt_PtpConvTimeStampToTimeInterval(&r.clock->currentDS.offsetFromMaster, &ds.offsetFromMaster);
    kvt_PtpConvTimeStampToTimeInterval(&r.clock->currentDS.meanPathDelay, &ds.meanPathDelay);
    return packed(r, kvt_PtpV2MgmtCurrentDsPack(&ds, r.out, r.room));
}

// Answers with a mix of two sources: identity, path delay, delay mechanism and version come from
// the port, the message intervals and the announce timeout from the configuration of its first
// multicast stream. A port without such a stream has no values for the latter and is refused.
uint16_t portDs(Req &r)
{
    if (!getOnly(r, false))
        return 0;
    kvt_PtpPortS *p = portByTarget(r, true);
    if (p == nullptr)
        return fail(r, KVT_PTP_MGMT_ERR_WRONG_VALUE, "GET port data set error: invalid port number");
    const kvt_PtpStreamS *s = p->firstMcastStream;
    if (s == nullptr)
        return fail(r, KVT_PTP_MGMT_ERR_NOT_SUPPORTED,
                    "GET port data set error: multicast not enabled, port data set invalid");
    kvt_PtpMgmtPortDsS ds{};
    ds.portIdentity = p->portDS.portIdentity;
    ds.portState = kvt_GetV2PortState(p);
    ds.logMinDelayReqInterval = s->config.logMinDelayReqInterval;
    ds.peerMeanPathDelay = p->portDS.peerMeanPathDelay;
    ds.logAnnounceInterval = s->config.logAnnounceInterval;
    ds.announceReceiptTimeout = s->config.announceReceiptTimeout;
    ds.logSyncInterval = s->config.logSyncInterval;
    ds.delayMechanism = p->portDS.delayMechanism;
    ds.logMinPdelayReqInterval = s->config.logMinPdelayReqInterval;
    // Keeps the low four bits, for example 0x12 gives 2. The version number member in PORT_MEMBERS
    // applies the same mask, so both ids report the same value.
    ds.versionNumber = static_cast<uint16_t>(p->portDS.versionNumber & 0x0F);
    return packed(r, kvt_PtpV2MgmtPortDsPack(&ds, r.out, r.room));
}

/* ---- Port data set members of the multicast stream ---- */

/* The members of the multicast stream's configuration, as octets on the wire. */
struct StreamMember {
    uint16_t id;
    const char *name;
    uint8_t (*get)(const kvt_PtpStreamS *s);
    void (*set)(kvt_PtpStreamS *s, uint8_t value);
};

// The two intervals are signed and cross the wire as two's complement: -3 is sent as 0xFD, and the
// cast in the setter turns 0xFD back into -3. The name is used for tracing. A new entry also needs
// a row in ROWS that leads to streamMember(), and streamMemberCheck() must know its range.
constexpr std::array<StreamMember, 3> STREAM_MEMBERS = {{
    {KVT_PTP_MGMT_ID_LOG_ANNOUNCE_INTERVAL, "logAnnounceInterval",
     [](const kvt_PtpStreamS *s) { return static_cast<uint8_t>(s->config.logAnnounceInterval); },
     [](kvt_PtpStreamS *s, uint8_t v) { s->config.logAnnounceInterval = static_cast<int8_t>(v); }},
    {KVT_PTP_MGMT_ID_ANNOUNCE_RECEIPT_TIMEOUT, "announceReceiptTimeout",
     [](const kvt_PtpStreamS *s) { return s->config.announceReceiptTimeout; },
     [](kvt_PtpStreamS *s, uint8_t v) { s->config.announceReceiptTimeout = v; }},
    {KVT_PTP_MGMT_ID_LOG_SYNC_INTERVAL, "logSyncInterval",
     [](const kvt_PtpStreamS *s) { return static_cast<uint8_t>(s->config.logSyncInterval); },
     [](kvt_PtpStreamS *s, uint8_t v) { s->config.logSyncInterval = static_cast<int8_t>(v); }},
}};

const StreamMember *streamMemberOf(uint16_t id)
{
    for (const StreamMember &m : STREAM_MEMBERS)
        if (m.id == id)
            return &m;
    return nullptr;
}

/* The value the clock's profile accepts for the member, as the stream
 * setters check it; false when refused or when the check would change it. */
bool streamMemberCheck(const kvt_PtpClockS *clock, uint16_t id, uint8_t value)
{
    const kvt_PtpProfileE profile = clock->config.profile;
    if (id == KVT_PTP_MGMT_ID_ANNOUNCE_RECEIPT_TIMEOUT) {
        uint8_t v = value;
        // The lower limit of 2 is tested here, ahead of the profile's own check, and holds
        // whichever profile is in use.
        return value >= 2 && kvt_PtpProfileAnncReceiptTimeoutCheckOfPeer(profile, KVT_TRUE, &v) == KVT_OK && v == value;
    }
    int8_t v = static_cast<int8_t>(value);
    const int8_t asGiven = v;
    // The octet is judged as a signed number: 0xF9 is -7 and passes, 0xF8 is -8 and fails, as does
    // 0x08. The profile check may narrow the range further.
    if (asGiven < -7 || asGiven > 7)
        return false;
    // Any id other than the announce interval counts as the sync interval here. A further interval
    // member would need its own message type.
    const uint32_t type = id == KVT_PTP_MGMT_ID_LOG_ANNOUNCE_INTERVAL ? KVT_PTP_V2_MSG_ANNOUNCE : KVT_PTP_V2_MSG_SYNC;
    return kvt_PtpProfileMsgIntervalCheckOfPeer(profile, KVT_TRUE, type, &v) == KVT_OK && v == asGiven;
}

// Sets the configuration first and then has the stream's timers updated, in that order, because
// the timers depend on the new value. Writing the configuration without the second step would
// leave them on the old one.
void streamMemberSet(const StreamMember &m, kvt_PtpStreamS *s, uint8_t value)
{
    m.set(s, value);
    kvt_PtpV2SetRequiredTimers(s);
}

// GET and SET of the members in STREAM_MEMBERS. A GET needs a target of exactly one port, while a
// SET may also address the whole clock. The value is checked before any port is touched, so a
// refused value changes nothing.
uint16_t streamMember(Req &r)
{
    const StreamMember *m = streamMemberOf(r.id);
    if (m == nullptr)
        return fail(r, KVT_PTP_MGMT_ERR_NO_SUCH_ID, "Invalid TLV Management ID");
    if (!isGet(r) && !isSet(r))
        return badAction(r);
    static constexpr const char *noMcast = "Port data set member error: multicast not enabled, port data set invalid";
    if (isGet(r)) {
        if (!onePort(r))
            return badScope(r);
        if (!noData(r))
            return badLength(r);
        kvt_PtpPortS *p = portByTarget(r);
        if (p == nullptr)
            return badScope(r);
        if (p->firstMcastStream == nullptr)
            return fail(r, KVT_PTP_MGMT_ERR_NOT_SUPPORTED, noMcast);
        const uint8_t v = m->get(p->firstMcastStream);
        return packed(r, kvt_PtpV2MgmtOctetMemberPack(&v, r.out, r.room));
    }
    if (r.dataLen != KVT_PTP_MGMT_MEMBER_LEN)
        return badLength(r);
    const uint8_t value = r.data[0];
    if (!streamMemberCheck(r.clock, r.id, value))
        return fail(r, KVT_PTP_MGMT_ERR_WRONG_VALUE, "Value out of range");
    if (allPorts(r)) {
        kvt_TraceLog(MOD, 3, "Setting %s for all ports to %d", kvt_W(m->name), kvt_W(value));
        kvt_PtpMgmtForEachPort(r.clock, [&](kvt_PtpPortS *p) {
            // Ports without a multicast stream are passed over without an error, unlike the
            // single-port case below, which refuses them. The answer is the requested value even
            // if some ports were skipped.
            if (p->firstMcastStream != nullptr)
                streamMemberSet(*m, p->firstMcastStream, value);
        });
    } else {
        kvt_PtpPortS *p = portByTarget(r);
        if (p == nullptr)
            return badScope(r);
        if (p->firstMcastStream == nullptr)
            return fail(r, KVT_PTP_MGMT_ERR_NOT_SUPPORTED, noMcast);
        kvt_TraceLog(MOD, 3, "Setting %s for port %u to %u", kvt_W(m->name), kvt_W(p->portDS.portIdentity.portNumber),
                     kvt_W(value));
        streamMemberSet(*m, p->firstMcastStream, value);
    }
    return packed(r, kvt_PtpV2MgmtOctetMemberPack(&value, r.out, r.room));
}

// Both commands differ only in the state they set: enabling puts the port into INITIALIZING,
// disabling into DISABLED. The length is checked before the action, so a SET with data is answered
// with WRONG_LENGTH and not with an invalid action.
uint16_t enableDisablePort(Req &r)
{
    const bool enable = r.id == KVT_PTP_MGMT_ID_ENABLE_PORT;
    if (!noData(r))
        return fail(r, KVT_PTP_MGMT_ERR_WRONG_LENGTH, "Invalid data length");
    if (r.action != KVT_PTP_MGMT_COMMAND)
        return badAction(r);
    const kvt_PtpPortOperStateE state = enable ? KVT_PTP_PORT_OPER_INITIALIZING : KVT_PTP_PORT_OPER_DISABLED;
    if (allPorts(r)) {
        kvt_PtpMgmtForEachPort(r.clock, [&](kvt_PtpPortS *p) { kvt_PtpV2SetPortState(p, state); });
        return 0;
    }
    kvt_PtpPortS *p = portByTarget(r);
    if (p == nullptr)
        return fail(r, KVT_PTP_MGMT_ERR_WRONG_VALUE,
                    enable ? "ENABLE command: invalid port number" : "DISABLE command: invalid port number");
    kvt_PtpV2SetPortState(p, state);
    return 0;
}

// Reads or sets the clock's time. Both paths end in a fresh read of the clock, so the answer to a
// SET carries the time at the moment of answering, which may be later than the time requested.
uint16_t timeMember(Req &r)
{
    if (!allPorts(r))
        return fail(r, KVT_PTP_MGMT_ERR_WRONG_VALUE, "Invalid port value");
    // A GET follows the noData() rule; any other action must bring a full time value. As this
    // comes before the action test, a COMMAND without data fails on its length.
    if (isGet(r) ? !noData(r) : r.dataLen != KVT_PTP_MGMT_TIME_LEN)
        return fail(r, KVT_PTP_MGMT_ERR_WRONG_LENGTH, "Invalid data length");
    if (!isGet(r) && !isSet(r))
        return badAction(r);
    if (isSet(r)) {
        // Time is set only while no stream of the clock is a slave, since a slave's time follows
        // its master. The test comes before the value is even unpacked.
        if (kvt_PtpClockHasSlaveStream(r.clock) == KVT_TRUE)
            return fail(r, KVT_PTP_MGMT_ERR_NOT_SUPPORTED, "Clock has ports in slave mode");
        kvt_TimeStampS t{};
        // The order matters: the clock is set only when the unpacker has delivered a value,
        // because a 0 from it ends the condition.
        if (kvt_PtpV2MgmtTimeUnpack(r.data, r.dataLen, &t) == 0 || kvt_PtpClockTimeSet(r.clock, &t) != KVT_OK)
            return fail(r, KVT_PTP_MGMT_ERR_WRONG_VALUE, "Time could not be set");
    }
    kvt_TimeStampS now{};
    if (kvt_PtpClockTimeGet(r.clock, 0, &now) != KVT_OK)
        return fail(r, KVT_PTP_MGMT_ERR_GENERAL_ERROR, "Time could not be read");
    return packed(r, kvt_PtpV2MgmtTimePack(&now, r.out, r.room));
}

/* UTC, traceability and timescale properties: members of the time properties. */
uint16_t timePropertiesMember(Req &r)
{
    if (!allPorts(r))
        return badScope(r);
    if (!isGet(r) && !isSet(r))
        return badAction(r);
    // UTC properties are the one member here whose SET has a length of its own; the others carry
    // the common member length.
    const bool utc = r.id == KVT_PTP_MGMT_ID_UTC_PROPERTIES;
    const uint16_t setLen = utc ? KVT_PTP_MGMT_UTC_PROPERTIES_LEN : KVT_PTP_MGMT_MEMBER_LEN;
    if (isGet(r) ? !noData(r) : r.dataLen != setLen)
        return badLength(r);
    using Pack = uint16_t (*)(const kvt_PtpTimePropertiesDS *, uint8_t *, uint16_t);
    using Unpack = uint16_t (*)(const uint8_t *, uint16_t, kvt_PtpTimePropertiesDS *);
    // The UTC pair is the default and the two ifs replace it. Both pointers must be changed
    // together, or a SET would be read in one layout and answered in another.
    Pack pack = kvt_PtpV2MgmtUtcPropertiesPack;
    Unpack unpack = kvt_PtpV2MgmtUtcPropertiesUnpack;
    if (r.id == KVT_PTP_MGMT_ID_TRACEABILITY_PROPERTIES) {
        pack = kvt_PtpV2MgmtTraceabilityPack;
        unpack = kvt_PtpV2MgmtTraceabilityUnpack;
    } else if (r.id == KVT_PTP_MGMT_ID_TIMESCALE_PROPERTIES) {
        pack = kvt_PtpV2MgmtTimescalePack;
        unpack = kvt_PtpV2MgmtTimescaleUnpack;
    }
    if (isSet(r)) {
        // The configured properties and those in use can differ, so the request is unpacked onto a
        // copy of each and the fields it does not touch keep their separate values. Nothing is
        // stored until both unpacks have succeeded.
        kvt_PtpTimePropertiesDS own = r.clock->config.timeProperties;
        kvt_PtpTimePropertiesDS inUse = r.clock->timePropertiesDS;
        if (unpack(r.data, r.dataLen, &own) == 0 || unpack(r.data, r.dataLen, &inUse) == 0)
            return badLength(r);
        r.clock->config.timeProperties = own;
        kvt_PtpClockTimePropertiesApply(r.clock, &inUse);
    }
    return packed(r, pack(&r.clock->timePropertiesDS, r.out, r.room));
}

/* ---- Unicast ---- */

bool portHasRunningContract(kvt_PtpPortS *p)
{
    bool running = false;
    kvt_DListS *head = &p->streamList;
    if (kvt_DListIsLinked(head) != KVT_TRUE)
        return false;
    // The list is circular and closes at its head, which is no stream itself. The links are
    // embedded in the streams, and portLink's offset leads from a link back to the stream that
    // contains it.
    for (kvt_DListS *link = head->next; link != nullptr && link != head; link = link->next) {
        const kvt_PtpStreamS *s = kvt_DListEntry<kvt_PtpStreamS>(link, offsetof(kvt_PtpStreamS, portLink));
        if (s->config.unicast != KVT_TRUE)
            continue;
        for (uint32_t i = 0; i < PTP_NEGOTIATED_NUM_MSG_TYPES; ++i)
            if (s->unicastData.rx[i].state != KVT_PTP_CONTRACT_RX_IDLE ||
                s->unicastData.tx[i].state != KVT_PTP_CONTRACT_TX_IDLE)
                running = true;
    }
    return running;
}

// Works on the port that received the message, not on the one the target names. Only a change from
// disabled to enabled has side effects; repeating a SET of 1 does not create the streams again.
uint16_t unicastNegotiationEnable(Req &r)
{
    if (!isGet(r) && !isSet(r))
        return badAction(r);
    if (isGet(r) ? !noData(r) : r.dataLen != KVT_PTP_MGMT_MEMBER_LEN)
        return badLength(r);
    kvt_PtpPortS *p = r.port;
    // A reference into the port's configuration, so the assignments below take effect at once.
    kvt_BooleanE &flag = p->config.unicastNegotiation.enabled;
    if (isSet(r)) {
        const kvt_BooleanE wanted = (r.data[0] & 0x01) != 0 ? KVT_TRUE : KVT_FALSE;
        if (wanted == KVT_TRUE && flag != KVT_TRUE) {
            bool anyRun = false;
            kvt_StatusE last = KVT_OK;
            kvt_DListS *head = &p->streamList;
            bool slaveSide = false;
            if (kvt_DListIsLinked(head) == KVT_TRUE)
                for (kvt_DListS *link = head->next; link != nullptr && link != head; link = link->next) {
                    const kvt_PtpStreamS *s = kvt_DListEntry<kvt_PtpStreamS>(link, offsetof(kvt_PtpStreamS, portLink));
                    // Any stream that is not master-only may act as a slave and so needs the
                    // streams of the unicast master table. With master-only streams, or none at
                    // all, just the flag changes.
                    if (s->config.mode != KVT_PTP_STREAM_MODE_MASTER_ONLY)
                        slaveSide = true;
                }
            // Set before the streams are created, so that negotiation already counts as enabled
            // while that runs. It is not taken back if the creation fails.
            flag = KVT_TRUE;
            if (slaveSide) {
                anyRun = true;
                last = kvt_PtpUmtStreamsCreate(p);
            }
            if (anyRun && last != KVT_OK)
                return 0; /* empty answer, no error */
        } else {
            flag = wanted;
        }
    }
    kvt_BooleanE value = flag;
    // Contracts that are still running outlive the flag: after a SET of 0 the answer still says 1
    // until the port's receive and transmit contracts are idle. Only the reported value is raised;
    // the flag stays as set.
    if (value != KVT_TRUE && portHasRunningContract(p))
        value = KVT_TRUE;
    return packed(r, kvt_PtpV2MgmtFlagPack(&value, r.out, r.room));
}

// Computes the size of the packed table: its head plus, for each entry in use, an address head and
// the address octets. It has to match what kvt_PtpUmtTlvPack() writes, since unicastMasterTable()
// relies on it to detect a lack of room.
uint16_t umtPackedSize(const kvt_PtpUmtS &umt)
{
    uint32_t n = KVT_PTP_ADDR_TBL_TLV_HEAD_LEN;
    if (umt.entries != nullptr)
        for (uint16_t i = 0; i < umt.maxTableSize; ++i)
            if (umt.entries[i].inUse == KVT_TRUE)
                n += KVT_PTP_PORT_ADDR_WIRE_HEAD_LEN + umt.entries[i].address.addressLength;
    // The sum is kept in 32 bits and capped, not truncated. A table of 70000 octets gives 65535,
    // which exceeds any possible room; truncation would give 4464 and could appear to fit.
    return static_cast<uint16_t>(std::min<uint32_t>(n, 0xFFFF));
}

// Reads or replaces the unicast master table of a single port. A SET is unpacked into a temporary
// table and swapped in by kvt_PtpUmtReplace(), then answered with the port's table as it stands
// afterwards.
uint16_t unicastMasterTable(Req &r)
{
    if (r.action == KVT_PTP_MGMT_COMMAND) {
        r.noAnswer = false;
        return 0;
    }
    if (!isGet(r) && !isSet(r))
        return badAction(r);
    if (isGet(r) ? !noData(r) : r.dataLen < KVT_PTP_ADDR_TBL_TLV_HEAD_LEN)
        return badLength(r);
    if (!onePort(r))
        return badScope(r);
    kvt_PtpPortS *p = portByTarget(r);
    if (p == nullptr)
        return badScope(r);
    if (isSet(r)) {
        /* Refused before anything is allocated: a size above the port's
         * table or beyond the bytes received. */
        const uint16_t tableSize = kvt_PtpWireGet16(r.data + 1);
        if (tableSize > p->unicastMasterTable.maxTableSize)
            return fail(r, KVT_PTP_MGMT_ERR_WRONG_VALUE, "Unicast Master Table size above the port's maximum");
        kvt_PtpUmtS fresh{};
        kvt_PtpUmtStructInit(&fresh);
        if (kvt_PtpUmtTlvUnpack(r.data, r.dataLen, &fresh) != KVT_OK)
            return fail(r, KVT_PTP_MGMT_ERR_GENERAL_ERROR, "Unicast Master Table SET failed");
        // The status is held back so that the temporary table is destroyed on success and on
        // failure alike, before the result is judged.
        const kvt_StatusE st = kvt_PtpUmtReplace(p, &fresh);
        kvt_PtpUmtDestroy(&fresh);
        if (st != KVT_OK)
            return fail(r, KVT_PTP_MGMT_ERR_GENERAL_ERROR, "Unicast Master Table SET failed");
    }
    // Measured before packing so that a table too large is answered with RESPONSE_TOO_BIG. Any
    // failure of the packer after this is a general error.
    const uint16_t need = umtPackedSize(p->unicastMasterTable);
    if (need > r.room)
        return packed(r, 0);
    uint16_t len = 0;
    if (kvt_PtpUmtTlvPack(&p->unicastMasterTable, r.out, r.room, &len) != KVT_OK)
        return fail(r, KVT_PTP_MGMT_ERR_GENERAL_ERROR, "Unicast Master Table GET failed");
    return len;
}

/* Read-only members of a port, GET only: the checks differ only by these
 * records. */
struct PortMemberRow {
    uint16_t id;
    bool setNotSettable;   /* a SET is NOT_SETABLE (else an invalid action) */
    bool onePortOnly;      /* the target must name one port */
    bool zeroOrAllIsFirst; /* portNumber 0 and 0xFFFF mean port 1 */
    // Returns the bytes written, or 0 without room, as packed() expects.
    uint16_t (*pack)(const kvt_PtpPortS *p, uint8_t *out, uint16_t room);
};

constexpr std::array<PortMemberRow, 3> PORT_MEMBERS = {{
    {KVT_PTP_MGMT_ID_VERSION_NUMBER, true, false, true,
     [](const kvt_PtpPortS *p, uint8_t *out, uint16_t room) {
         const uint16_t v = static_cast<uint16_t>(p->portDS.versionNumber & 0x0F);
         return kvt_PtpV2MgmtVersionNumberPack(&v, out, room);
     }},
    {KVT_PTP_MGMT_ID_UNICAST_MASTER_MAX_TABLE_SIZE, false, true, false,
     [](const kvt_PtpPortS *p, uint8_t *out, uint16_t room) {
         const uint16_t v = p->unicastMasterTable.maxTableSize;
         return kvt_PtpV2MgmtU16MemberPack(&v, out, room);
     }},
    {KVT_PTP_MGMT_ID_DELAY_MECHANISM, true, true, false,
     [](const kvt_PtpPortS *p, uint8_t *out, uint16_t room) {
         const uint8_t v = static_cast<uint8_t>(p->portDS.delayMechanism);
         return kvt_PtpV2MgmtOctetMemberPack(&v, out, room);
     }},
}};

// Applies the checks in a fixed order: action and length, then scope, then the port itself. What
// varies between the ids is taken from the row, so a new read-only member needs an entry in
// PORT_MEMBERS and a row in ROWS.
uint16_t portMember(Req &r)
{
    const PortMemberRow *row = nullptr;
    for (const PortMemberRow &m : PORT_MEMBERS)
        if (m.id == r.id)
            row = &m;
    if (row == nullptr)
        return fail(r, KVT_PTP_MGMT_ERR_NO_SUCH_ID, "Invalid TLV Management ID");
    if (!getOnly(r, row->setNotSettable))
        return 0;
    if (row->onePortOnly && !onePort(r))
        return badScope(r);
    const kvt_PtpPortS *p = portByTarget(r, row->zeroOrAllIsFirst);
    if (p == nullptr)
        return badScope(r);
    return packed(r, row->pack(p, r.out, r.room));
}

/* Ids that no row names: the clock's custom handlers would go here; none
 * are registered on a clock, so the id is unknown. */
uint16_t unknownId(Req &r)
{
    kvt_TraceLog(MOD, 1, "Unidentified MANAGEMENT message. Type = %u, managementID = %u", kvt_W(KVT_PTP_TLV_MANAGEMENT),
                 kvt_W(r.id));
    return fail(r, KVT_PTP_MGMT_ERR_NO_SUCH_ID, "Unrecognized Management ID");
}

// Maps an inclusive range of ids to one handler. A single id has first equal to last.
struct Row {
    uint16_t first;
    uint16_t last;
    const char *name;
    uint16_t (*fn)(Req &);
};

// The ranges do not overlap, so their order does not affect the result. A handler shared by
// several ids looks at r.id again to tell them apart. Ids in the gaps, such as 0x0008 or 0x2022,
// have no row and end in unknownId().
constexpr std::array<Row, 26> ROWS = {{
    {0x0000, 0x0001, "NULL_MANAGEMENT/CLOCK_DESCRIPTION", nullOrClockDescr},
    {0x0002, 0x0002, "USER_DESCRIPTION", userDescription},
    {0x0003, 0x0004, "NON_VOLATILE_STORAGE", notSupported},
    {0x0005, 0x0005, "INITIALIZE", initialize},
    {0x0006, 0x0007, "FAULT_LOG", notSupported},
    {0x2000, 0x2000, "DEFAULT_DATA_SET", defaultDs},
    {0x2001, 0x2003, "CURRENT/PARENT/TIME_PROPERTIES_DATA_SET", clockDs},
    {0x2004, 0x2004, "PORT_DATA_SET", portDs},
    {0x2005, 0x2008, "DEFAULT_DATA_SET member", defaultDs},
    {0x2009, 0x200B, "PORT_DATA_SET member", streamMember},
    {0x200C, 0x200C, "VERSION_NUMBER", portMember},
    {0x200D, 0x200E, "ENABLE/DISABLE_PORT", enableDisablePort},
    {0x200F, 0x200F, "TIME", timeMember},
    {0x2010, 0x2010, "CLOCK_ACCURACY", defaultDs},
    {0x2011, 0x2013, "TIME_PROPERTIES member", timePropertiesMember},
    {0x2014, 0x2014, "UNICAST_NEGOTIATION_ENABLE", unicastNegotiationEnable},
    {0x2015, 0x2016, "PATH_TRACE", notSupported},
    {0x2017, 0x2017, "GRANDMASTER_CLUSTER_TABLE", notSupported},
    {0x2018, 0x2018, "UNICAST_MASTER_TABLE", unicastMasterTable},
    {0x2019, 0x2019, "UNICAST_MASTER_MAX_TABLE_SIZE", portMember},
    {0x201A, 0x201C, "ACCEPTABLE_MASTER_TABLE", notSupported},
    {0x201D, 0x201D, "ALTERNATE_MASTER", notSupported},
    {0x201E, 0x2021, "ALTERNATE_TIME_OFFSET", notSupported},
    {0x4000, 0x4002, "TRANSPARENT_CLOCK", notSupported},
    {0x6000, 0x6000, "DELAY_MECHANISM", portMember},
    {0x6001, 0x6001, "LOG_MIN_PDELAY_REQ_INTERVAL", notSupported},
}};

// A linear search for the range that contains the id: 0x2006 is found in the row from 0x2005 to
// 0x2008. The test of fn passes over rows without a handler, which is what unfilled array elements
// would be. Returns nullptr when no range fits.
const Row *rowOf(uint16_t id)
{
    for (const Row &row : ROWS)
        if (row.fn != nullptr && id >= row.first && id <= row.last)
            return &row;
    return nullptr;
}

} // namespace

// Packs the default data set in use, or one member of it, and returns the bytes written. 0 can
// mean a null argument, an unknown id or a packer without room, so a caller that must tell these
// apart has to check beforehand.
uint16_t kvt_PtpV2MgmtDefaultDsGet(const kvt_PtpClockS *clock, uint16_t managementId, uint8_t *out, uint16_t room)
{
    if (clock == nullptr || out == nullptr)
        return 0;
    const kvt_PtpDefaultDS &ds = clock->defaultDS;
    uint8_t v = 0;
    switch (managementId) {
    case KVT_PTP_MGMT_ID_DEFAULT_DATA_SET:
        return kvt_PtpV2MgmtDefaultDsPack(&ds, out, room);
    case KVT_PTP_MGMT_ID_PRIORITY1:
        v = ds.priority1;
        break;
    case KVT_PTP_MGMT_ID_PRIORITY2:
        v = ds.priority2;
        break;
    case KVT_PTP_MGMT_ID_DOMAIN:
        v = ds.domainNumber;
        break;
    // A flag has its own packer and returns directly; the plain octet members share the one at the
    // end.
    case KVT_PTP_MGMT_ID_SLAVE_ONLY:
        return kvt_PtpV2MgmtFlagPack(&ds.slaveOnly, out, room);
    case KVT_PTP_MGMT_ID_CLOCK_ACCURACY:
        v = static_cast<uint8_t>(ds.clockQuality.clockAccuracy);
        break;
    default:
        KVT_TRACE_ALWAYS_RATED("Unknown DefaultDS memberId (managementId %d)", kvt_W(managementId));
        return 0;
    }
    return kvt_PtpV2MgmtOctetMemberPack(&v, out, room);
}

// Handles one TLV and reports two separate things. The return value is the number of request bytes
// used, so that a caller can step to the next TLV, or 0 for null arguments and malformed input.
// *respLength is the size of the answer, 0 when there is none. A refused request still returns its
// full size, since the TLV itself was well formed.
uint16_t kvt_V2HandleManagementTLV(uint16_t targetScope, kvt_PtpV2MsgS *msg, const uint8_t *tlv, uint16_t tlvBytes,
                                   uint8_t *respTlv, uint16_t respRoom, kvt_PtpPortS *port, uint16_t *respLength)
{
    // Cleared before any other test, so that every early return leaves a defined length of 0.
    if (respLength != nullptr)
        *respLength = 0;
    if (msg == nullptr || tlv == nullptr || respTlv == nullptr || port == nullptr || port->clock == nullptr ||
        respLength == nullptr)
        return 0;
    const uint16_t pn = port->portDS.portIdentity.portNumber;
    if (tlvBytes < KVT_PTP_TLV_HEAD_LEN) {
        // The type is read for the trace only if its two octets have arrived.
        kvt_TraceLog(MOD, 1, "Port %u: TLV packet too short, Type=%d", kvt_W(pn),
                     kvt_W(tlvBytes >= 2 ? kvt_PtpWireGet16(tlv) : 0));
        kvt_PtpPortRxErrorCount(port);
        return 0;
    }
    const uint16_t tlvType = kvt_PtpWireGet16(tlv);
    const uint16_t lengthField = kvt_PtpWireGet16(tlv + 2);
    // The length field counts the bytes after the type and length. This test ensures that they
    // were really received, and the reads further down depend on it.
    if (static_cast<uint32_t>(lengthField) + KVT_PTP_TLV_HEAD_LEN > tlvBytes) {
        kvt_TraceLog(MOD, 1, "Port %u: TLV packet too short", kvt_W(pn));
        kvt_PtpPortRxErrorCount(port);
        return 0;
    }
    if ((lengthField & 1) != 0) {
        kvt_TraceLog(MOD, 1, "Port %u: TLV packet invalid length", kvt_W(pn));
        kvt_PtpPortRxErrorCount(port);
        return 0;
    }
    // Cannot overflow 16 bits, because the sum was just shown not to exceed tlvBytes.
    const uint16_t consumed = static_cast<uint16_t>(lengthField + KVT_PTP_TLV_HEAD_LEN);
    // Other TLV types are skipped without an answer and without counting an error; the caller
    // moves on by the returned size.
    if (tlvType != KVT_PTP_TLV_MANAGEMENT)
        return consumed;
    // The length field includes the two octets of the management id, so anything smaller has no id
    // to read.
    if (lengthField < 2) {
        kvt_TraceLog(MOD, 1, "Port %u: TLV packet too short", kvt_W(pn));
        kvt_PtpPortRxErrorCount(port);
        return 0;
    }
    // This comes before the dispatch, so a request that cannot be answered is not carried out
    // either. The computation of r.room below also relies on this minimum to stay above zero.
    if (respRoom < KVT_PTP_MGMT_ERROR_TLV_MIN_LEN)
        return consumed; /* no room for any answer */

    Req r{};
    r.scope = targetScope;
    r.msg = msg;
    r.port = port;
    r.clock = port->clock;
    r.action = msg->body.mgmt.actionField;
    r.id = kvt_PtpWireGet16(tlv + 4);
    r.data = tlv + HEAD;
    // The id's two octets are taken off: a length field of 4 leaves 2 data octets, as INITIALIZE
    // expects for its key.
    r.dataLen = static_cast<uint16_t>(lengthField - 2);
    r.out = respTlv + HEAD;
    /* One byte is kept for the pad of an odd answer. */
    r.room = static_cast<uint16_t>(respRoom - HEAD - 1);
    memset(respTlv, 0, respRoom);
    const uint16_t type = KVT_PTP_TLV_MANAGEMENT;
    // Only type and id are known at this point. The length follows in a second call, after the
    // handler has returned its size.
    kvt_PtpV2MgmtTlvHeaderPack(&type, nullptr, &r.id, respTlv, respRoom);
    kvt_TraceLog(MOD, 2, "kvt_V2HandleManagementTLV: Management TLV Received:: (tlvType:%d)(mgmtId:%d)(action:%d)",
                 kvt_W(tlvType), kvt_W(r.id), kvt_W(r.action));

    const Row *row = rowOf(r.id);
    uint16_t n = row != nullptr ? row->fn(r) : unknownId(r);
    if (r.errorId != 0) {
        // Wipes the prepared header and whatever the handler may have written before it failed, so
        // that none of it shows up in the error TLV.
        memset(respTlv, 0, respRoom);
        *respLength = kvt_PtpV2MgmtErrorStatusTlvPack(respTlv, respRoom, r.errorId, r.id,
                                                      r.errorText != nullptr ? r.errorText
                                                                             : kvt_PtpV2MgmtErrorToStr(r.errorId));
        if (*respLength == 0) /* no room for the text: the error alone */
            *respLength = kvt_PtpV2MgmtErrorStatusTlvPack(respTlv, respRoom, r.errorId, r.id, nullptr);
        return consumed;
    }
    if (r.noAnswer)
        return consumed;
    // Answers must have an even length, the same rule the request was checked against. With n = 5,
    // out[5] becomes 0 and n becomes 6. The extra octet always fits because r.room held one back.
    if ((n & 1) != 0)
        r.out[n++] = 0; /* pad to an even length */
    // The length field covers the id and the data: 6 data octets give 8, and an empty answer gives
    // 2. *respLength counts the whole TLV instead, header included.
    const uint16_t len = static_cast<uint16_t>(n + 2);
    kvt_PtpV2MgmtTlvHeaderPack(nullptr, &len, nullptr, respTlv, respRoom);
    *respLength = static_cast<uint16_t>(n + HEAD);
    return consumed;
}
