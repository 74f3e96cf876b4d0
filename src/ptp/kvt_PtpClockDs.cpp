/*
 * Keeps a PTP clock's parent, current, time properties and default data sets in step with its
 * grandmaster source. Parent requests are checked and sent as a local control message; installing
 * a parent stores it, raises events and, with automatic updates on, runs the state audit. The
 * audit picks a best stream, chooses M1, M2, S0 or S1 from the configured class and the source,
 * runs a decision on the streams and then refreshes the data sets. Handle-based calls run under
 * the clock mutex; functions taking a clock pointer leave locking to their caller, except where
 * takeMutex asks for it.
 */
#include "kvt_PtpClockDs.h"
#include "kvt_PtpControl.h"
#include "kvt_PtpFmt.h"

#include <cstring>
#include <type_traits>

#include "kvt_Error.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpClockTask.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpStreamInt.h"
#include "kvt_PtpTime.h"
#include "kvt_PtpWalk.h"
#include "kvt_PtpUtil.h"
#include "kvt_Trace.h"

namespace {


constexpr const char *SOURCE_SET = "kvt_PtpClockParentDsSourceSet";
constexpr const char *AUDIT = "kvt_PtpClockStateAudit";

// Used for a substitute stream unless the parent is a virtual port, which brings its own
// configured value.
constexpr uint8_t DEFAULT_LOCAL_PRIORITY = 128;
// Classes 0 to 127 make a clock master-only. The library default class of 13 falls in this range,
// so a clock left at its defaults goes to M1.
constexpr uint8_t MASTER_ONLY_CLASS_LIMIT = 128;
// Limits a trace that could otherwise repeat on every audit: 50 audits pass silently, the 51st
// prints and the count starts again.
constexpr uint32_t AUDIT_NULL_STREAM_TRACE_EVERY = 51;
// Stands for no stream or no port in results and traces. Traces cast it to int32_t, so it prints
// as -1.
constexpr uint32_t NO_HANDLE = 0xFFFFFFFFu;

/* The substitute stream the audit hands to the stream decisions when the
 * parent is a virtual port or external, and the count of audits that found
 * a stream source without a stream. Process-wide; used under the clock
 * mutex of the one clock. */
kvt_PtpStreamS substituteStream;
uint32_t nullStreamAudits = 0;

// Folds every failure of the lookup into a null pointer, so callers choose the status they report.
kvt_PtpPortS *portByNumber(const kvt_PtpClockS *clock, uint16_t portNumber)
{
    kvt_PtpPortS *found = nullptr;
    return kvt_PtpPortFindByNumber(clock, portNumber, &found) == KVT_OK ? found : nullptr;
}

uint32_t streamHandleOf(const kvt_PtpStreamS *stream)
{
    return stream != nullptr ? stream->handle : NO_HANDLE;
}

// Compares field by field, so padding bytes cannot make two equal parents look different. A field
// added to the parent data set has to be added here too, or a change in it would be taken as no
// change and not be stored.
bool parentDsEqual(const kvt_PtpParentDS &a, const kvt_PtpParentDS &b)
{
    return kvt_PtpPortIdentityEqual(&a.parentPortIdentity, &b.parentPortIdentity) == KVT_TRUE &&
           a.parentStats == b.parentStats &&
           a.observedParentOffsetScaledLogVariance == b.observedParentOffsetScaledLogVariance &&
           a.observedParentClockPhaseChangeRate == b.observedParentClockPhaseChangeRate &&
           kvt_PtpClockIdentityEqual(a.grandmasterIdentity, b.grandmasterIdentity) == KVT_TRUE &&
           a.grandmasterClockQuality.clockClass == b.grandmasterClockQuality.clockClass &&
           a.grandmasterClockQuality.clockAccuracy == b.grandmasterClockQuality.clockAccuracy &&
           a.grandmasterClockQuality.offsetScaledLogVariance == b.grandmasterClockQuality.offsetScaledLogVariance &&
           a.grandmasterPriority1 == b.grandmasterPriority1 && a.grandmasterPriority2 == b.grandmasterPriority2;
}

// Compares the clock identity alone. Where the port number matters, as in restoreCheck, the caller
// tests it separately.
bool ownIdentity(const kvt_PtpClockS *clock, const kvt_PtpClockIdentityT identity)
{
    return kvt_PtpClockIdentityEqual(identity, clock->defaultDS.clockIdentity) == KVT_TRUE;
}

/* ---- Foreign master table and stream decisions ---------------------------------------------------
 * The foreign master records are kvt_PtpFmt's. The per-stream state
 * decisions are the stream internals' (kvt_PtpStreamInt). */

kvt_PtpStreamS *fmtStreamForParent(const kvt_PtpClockS *clock, const kvt_PtpPortS *port,
                                   const kvt_PtpParentDS *parentDS)
{
    // The cast lets callers hold a const clock although the table's function takes a mutable one.
    // A null port is passed when the search is for the clock as a whole.
    return kvt_PtpFmtStreamForParent(const_cast<kvt_PtpClockS *>(clock), port, parentDS);
}

void fmtCountsReset(kvt_PtpClockS *clock)
{
    kvt_PtpFmtCountsReset(clock);
}

void fmtDisqualifyClock(kvt_PtpClockS *clock)
{
    kvt_PtpFmtDisqualifyClock(clock);
}

using StreamDecisionFn = void (*)(kvt_PtpStreamS *stream, kvt_PtpStreamS *best);
// These wrappers give the decisions one signature, so decideAll can take any of them. The M2
// decision has no use for a best stream and drops the argument.
void streamToM1(kvt_PtpStreamS *stream, kvt_PtpStreamS *best) { kvt_PtpStreamStateToM1(stream, best); }
void streamToM2(kvt_PtpStreamS *stream, kvt_PtpStreamS *) { kvt_PtpStreamStateToM2(stream); }
void streamToS0(kvt_PtpStreamS *stream, kvt_PtpStreamS *best) { kvt_PtpStreamStateToS0(stream, best); }
void streamToM3(kvt_PtpStreamS *stream, kvt_PtpStreamS *best) { kvt_PtpStreamStateToM3(stream, best); }

/* ---- Parent data set requests ------------------------------------------------------------------ */

/* Request of a default restore: a receiving port identity, when given,
 * must be the clock's own with portNumber 0. */
kvt_StatusE restoreCheck(const kvt_PtpClockS *clock, const kvt_PtpPortIdentityS *rxId)
{
    // No receiver at all is accepted. The clock's own identity with port 0 passes too, while the
    // same identity with port 3 is refused, because a restore belongs to the clock and not to one
    // of its ports.
    if (rxId != nullptr && !(ownIdentity(clock, rxId->clockIdentity) && rxId->portNumber == 0)) {
        kvt_TraceAlways("%s: Invalid receivingPortIdentity for Default restore", kvt_W(SOURCE_SET));
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

/* Checks a parent data set source request and builds it (parent data set
 * and rxPortNumber). Clock mutex held; changes nothing. */
kvt_StatusE sourceRequestBuild(kvt_PtpClockS *clock, const kvt_PtpParentDS *parentDS,
                               const kvt_PtpPortIdentityS *rxId, kvt_PtpParentDS *request, uint16_t *rxPortNumber)
{
    // Three kinds of request are told apart: no parent restores the clock's own default, a parent
    // with the clock's own identity is a restore with the caller's values, and anything else is a
    // foreign parent whose receiving port must be found. The outputs mean something only when
    // KVT_OK is returned.
    kvt_StatusE status = KVT_OK;
    if (parentDS == nullptr) {
        status = restoreCheck(clock, rxId);
        if (status != KVT_OK)
            return status;
        // Built from the running default data set, so the restored parent carries the identity,
        // quality and priorities the clock has now.
        kvt_PtpClockLocalParentDataInit(&clock->defaultDS, request);
        *rxPortNumber = KVT_PTP_PARENT_RX_PORT_LOCAL;
    } else if (ownIdentity(clock, parentDS->parentPortIdentity.clockIdentity)) {
        status = restoreCheck(clock, rxId);
        if (status != KVT_OK)
            return status;
        *request = *parentDS;
        *rxPortNumber = KVT_PTP_PARENT_RX_PORT_LOCAL;
    } else {
        // Both the parent port identity and the grandmaster identity are checked before any
        // search, so a malformed parent does not reach the stream lookups.
        status = kvt_PtpPortIdentityCheck(&parentDS->parentPortIdentity);
        if (status != KVT_OK)
            return status;
        status = ClockIdentityCheck(parentDS->grandmasterIdentity);
        if (status != KVT_OK)
            return status;
        *request = *parentDS;
        // A receiver with the clock's own identity must name a real port. Port 0 means the clock
        // itself, which cannot have received a foreign parent.
        if (rxId != nullptr && ownIdentity(clock, rxId->clockIdentity)) {
            if (rxId->portNumber == 0) {
                kvt_TraceAlways("%s: Invalid portNumber (%d) for external ParentDS", kvt_W(SOURCE_SET),
                                kvt_W(rxId->portNumber));
                return KVT_PARAMETER_INVALID;
            }
            kvt_PtpPortS *port = portByNumber(clock, rxId->portNumber);
            if (port == nullptr) {
                kvt_TraceAlways("%s: portNumber (%d) not found: Status %d", kvt_W(SOURCE_SET),
                                kvt_W(rxId->portNumber), kvt_W(KVT_TABLE_ENTRY_NOT_FOUND));
                return KVT_TABLE_ENTRY_NOT_FOUND;
            }
            // The port has to have a stream for this very parent; naming an existing port is not
            // enough.
            if (kvt_PtpPortFindStreamForParentDS(port, parentDS) == nullptr) {
                kvt_TraceAlways("%s: ParentDS not found on Port %d", kvt_W(SOURCE_SET), kvt_W(rxId->portNumber));
                return KVT_ERROR;
            }
            *rxPortNumber = rxId->portNumber;
        } else if (rxId != nullptr) {
            // The receiver belongs to another clock, so no local port is searched. A well-formed
            // identity makes the parent external.
            status = kvt_PtpPortIdentityCheck(rxId);
            if (status != KVT_OK) {
                kvt_TraceAlways("%s: Invalid receivingPortIdentity", kvt_W(SOURCE_SET));
                return status;
            }
            *rxPortNumber = KVT_PTP_PARENT_RX_PORT_EXTERNAL;
        } else if (clock->config.parentDsClockWide == KVT_TRUE) {
            // One search over the whole clock, taking the port of the stream it returns. With no
            // stream, or a stream without a port, the parent counts as external instead of failing
            // the request.
            kvt_PtpStreamS *stream = kvt_PtpClockFindStreamForParentDS(clock, parentDS);
            if (stream != nullptr && stream->port != nullptr) {
                *rxPortNumber = stream->port->portDS.portIdentity.portNumber;
                kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "kvt_PtpClockParentDsSourceSet: Found parentDS on stream %d portNumber %d",
                             kvt_W(stream->handle), kvt_W(*rxPortNumber));
            } else {
                kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "kvt_PtpClockParentDsSourceSet: Could not find parentDS on clock!");
                *rxPortNumber = KVT_PTP_PARENT_RX_PORT_EXTERNAL;
            }
        } else {
            // Finds the lowest numbered port that has a stream for this parent. The start value
            // doubles as the result for no match, which relies on it being above the port numbers
            // in use. If ports 4 and 2 both match, the result is 2, whichever is visited first.
            uint32_t lowest = KVT_PTP_PARENT_RX_PORT_EXTERNAL;
            kvt_PtpClockPortsWalk(clock, [&](kvt_PtpPortS *port) {
                const uint16_t number = port->portDS.portIdentity.portNumber;
                if (number < lowest && kvt_PtpPortFindStreamForParentDS(port, parentDS) != nullptr)
                    lowest = number;
                // The walk goes on after a match, since a port visited later may have a lower
                // number.
                return true;
            });
            *rxPortNumber = static_cast<uint16_t>(lowest);
        }
    }
    // Set for all three kinds of request, so statistics a caller put in its parent data set are
    // replaced by the values for none observed.
    request->parentStats = KVT_FALSE;
    request->observedParentOffsetScaledLogVariance = KVT_PTP_PARENT_OBSERVED_VARIANCE_NONE;
    request->observedParentClockPhaseChangeRate = KVT_PTP_PARENT_OBSERVED_PHASE_RATE_NONE;
    return KVT_OK;
}

/* ---- Clock state ------------------------------------------------------------------------------------ */

/* The substitute stream of a virtual-port or external parent, filled from
 * the clock's data sets. */
kvt_PtpStreamS *substituteFill(kvt_PtpClockS *clock)
{
    // Clearing an object with memset is valid for trivially copyable types; the assertion stops
    // the build if a member with its own copy logic is added to the stream.
    static_assert(std::is_trivially_copyable_v<kvt_PtpStreamS>, "the substitute is cleared bytewise");
    kvt_PtpStreamS &s = substituteStream;
    // There is a single object, refilled on every call, so a pointer from an earlier call sees the
    // new contents. The clear removes whatever the previous audit left, including its port
    // pointer.
    memset(&s, 0, sizeof s);
    s.handle = NO_HANDLE;
    // Reads the clock's stored parent, which is why a new parent must be written to the clock
    // before the audit runs.
    s.farEndData = clock->parentDS;
    s.farEndPortIdentity = clock->localCompare.sender;
    s.currentDS.stepsRemoved = clock->currentDS.stepsRemoved;
    // The clock keeps these two as time stamps and a stream keeps them as intervals.
    // kvt_PtpV2UseStreamForClockDS converts in the other direction when it reads the substitute
    // back.
    kvt_PtpConvTimeStampToTimeInterval(&clock->currentDS.offsetFromMaster, &s.currentDS.offsetFromMaster);
    kvt_PtpConvTimeStampToTimeInterval(&clock->currentDS.meanPathDelay, &s.currentDS.meanPathDelay);
    s.currentDS.offsetFromMasterValid = clock->offsetFromMasterValid;
    s.currentDS.meanPathDelayValid = clock->meanPathDelayValid;

    /* The far end's time properties, as its Announce would carry them. */
    const kvt_PtpBmcCompareDataS &lc = clock->localCompare;
    kvt_PtpV2MsgS &annc = s.lastRxMsg[KVT_PTP_V2_MSG_ANNOUNCE];
    // farEndTimeProperties accepts the record only with this message type and a length other than
    // zero. Without both, the properties filled in below would be ignored.
    annc.header.messageType = KVT_PTP_V2_MSG_ANNOUNCE;
    // The flags in the compare record are separate values; here they are packed into the bits that
    // farEndTimeProperties unpacks again.
    uint16_t flags = 0;
    flags |= lc.leap61 != 0 ? KVT_PTP_FLAG_LEAP61 : 0;
    flags |= lc.leap59 != 0 ? KVT_PTP_FLAG_LEAP59 : 0;
    flags |= lc.currentUtcOffsetValid != 0 ? KVT_PTP_FLAG_UTC_OFFSET_VALID : 0;
    flags |= lc.ptpTimescale != 0 ? KVT_PTP_FLAG_PTP_TIMESCALE : 0;
    flags |= lc.timeTraceable != 0 ? KVT_PTP_FLAG_TIME_TRACEABLE : 0;
    flags |= lc.frequencyTraceable != 0 ? KVT_PTP_FLAG_FREQUENCY_TRACEABLE : 0;
    flags |= lc.synchronizationUncertain != 0 ? KVT_PTP_FLAG_SYNC_UNCERTAIN : 0;
    annc.header.flagField = flags;
    annc.header.messageLength = 64;
    annc.body.announce.currentUtcOffset = static_cast<int16_t>(lc.currentUtcOffset);
    annc.body.announce.timeSource = static_cast<uint8_t>(lc.timeSource);
    annc.body.announce.stepsRemoved = lc.stepsRemoved;

    // A virtual port supplies its own priority when it is the source and is still marked virtual.
    // An external parent keeps 128.
    uint8_t localPriority = DEFAULT_LOCAL_PRIORITY;
    if (clock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_VIRTUAL_PORT && clock->gmVirtualPort != nullptr &&
        clock->gmVirtualPort->isVirtual == KVT_TRUE)
        localPriority = clock->gmVirtualPort->virtualConfig.localPriority;
    s.config.profileData.raw[0] = localPriority;
    return &s;
}

/* Time properties a stream's far end announces: from its last received
 * Announce; false when it has none. */
bool farEndTimeProperties(const kvt_PtpStreamS *stream, kvt_PtpTimePropertiesDS *tp)
{
    // When this returns false, tp has not been touched, so the caller's previous values remain in
    // it.
    const kvt_PtpV2MsgS &annc = stream->lastRxMsg[KVT_PTP_V2_MSG_ANNOUNCE];
    if (annc.header.messageType != KVT_PTP_V2_MSG_ANNOUNCE || annc.header.messageLength == 0)
        return false;
    const uint16_t f = annc.header.flagField;
    tp->currentUtcOffset = annc.body.announce.currentUtcOffset;
    tp->currentUtcOffsetValid = (f & KVT_PTP_FLAG_UTC_OFFSET_VALID) != 0 ? KVT_TRUE : KVT_FALSE;
    tp->leap59 = (f & KVT_PTP_FLAG_LEAP59) != 0 ? KVT_TRUE : KVT_FALSE;
    tp->leap61 = (f & KVT_PTP_FLAG_LEAP61) != 0 ? KVT_TRUE : KVT_FALSE;
    tp->timeTraceable = (f & KVT_PTP_FLAG_TIME_TRACEABLE) != 0 ? KVT_TRUE : KVT_FALSE;
    tp->frequencyTraceable = (f & KVT_PTP_FLAG_FREQUENCY_TRACEABLE) != 0 ? KVT_TRUE : KVT_FALSE;
    tp->ptpTimescale = (f & KVT_PTP_FLAG_PTP_TIMESCALE) != 0 ? KVT_TRUE : KVT_FALSE;
    tp->timeSource = annc.body.announce.timeSource;
    tp->synchronizationUncertain = (f & KVT_PTP_FLAG_SYNC_UNCERTAIN) != 0 ? KVT_TRUE : KVT_FALSE;
    return true;
}

/* Runs decide on every stream of every port of the clock. */
void decideAll(kvt_PtpClockS *clock, StreamDecisionFn decide, kvt_PtpStreamS *best)
{
    // Both callbacks return true, so neither walk stops early and a stream's decision cannot keep
    // the rest from being visited.
    kvt_PtpClockPortsWalk(clock, [&](kvt_PtpPortS *port) {
        kvt_PtpPortStreamsWalk(port, [&](kvt_PtpStreamS *stream) {
            decide(stream, best);
            return true;
        });
        return true;
    });
}

/* The data sets after a slave state. */
kvt_StatusE slaveDataSets(kvt_PtpClockS *clock, kvt_PtpStreamS *best)
{
    // A virtual port source goes the local way here although the audit made a substitute for it:
    // kvt_PtpV2UseLocalForClockDS then takes its values from localCompare. An external source does
    // read the substitute.
    const bool fromStream = clock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_STREAM ||
                            clock->gmSource == KVT_PTP_GM_SOURCE_EXTERNAL;
    if (!fromStream || best == nullptr)
        return kvt_PtpV2UseLocalForClockDS(clock);
    // This call records best as the clock's grandmaster stream. For the substitute that is undone
    // right after, or the clock would go on pointing at a shared object that the next audit
    // refills.
    const kvt_StatusE status = kvt_PtpV2UseStreamForClockDS(clock, best);
    /* Only a real stream of the clock is its grandmaster stream. */
    if (best == &substituteStream)
        clock->gmStream = nullptr;
    return status;
}

// Writes stepsRemoved but no other member of the current data set, so both callers clear that data
// set first.
void localDataSetsFromCompare(kvt_PtpClockS *clock)
{
    const kvt_PtpBmcCompareDataS &lc = clock->localCompare;
    clock->currentDS.stepsRemoved = lc.stepsRemoved;
    // Flags are brought to KVT_TRUE or KVT_FALSE because kvt_PtpClockTimePropertiesApply compares
    // them with the old ones; two different non-zero values would otherwise count as a change.
    kvt_PtpTimePropertiesDS tp{};
    tp.currentUtcOffset = static_cast<int16_t>(lc.currentUtcOffset);
    tp.currentUtcOffsetValid = lc.currentUtcOffsetValid != 0 ? KVT_TRUE : KVT_FALSE;
    tp.leap59 = lc.leap59 != 0 ? KVT_TRUE : KVT_FALSE;
    tp.leap61 = lc.leap61 != 0 ? KVT_TRUE : KVT_FALSE;
    tp.timeTraceable = lc.timeTraceable != 0 ? KVT_TRUE : KVT_FALSE;
    tp.frequencyTraceable = lc.frequencyTraceable != 0 ? KVT_TRUE : KVT_FALSE;
    tp.ptpTimescale = lc.ptpTimescale != 0 ? KVT_TRUE : KVT_FALSE;
    tp.timeSource = lc.timeSource;
    tp.synchronizationUncertain = lc.synchronizationUncertain != 0 ? KVT_TRUE : KVT_FALSE;
    // Goes through the common function instead of assigning directly, so leap second and UTC
    // offset changes still raise their events.
    kvt_PtpClockTimePropertiesApply(clock, &tp);
}

} // namespace

/* ---- Port lookup ------------------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpPortFindByNumber(const kvt_PtpClockS *pPtpClock, uint16_t portNumber, kvt_PtpPortS **portData)
{
    KVT_CHECK_POINTER(pPtpClock);
    KVT_CHECK_POINTER(portData);
    *portData = nullptr;
    // Walks all port handles of the node, where handles without a port give null. Ports of the
    // node need not belong to this clock, so the owner is compared as well as the number.
    for (kvt_PtpPortHandleT h = 0; h < KVT_PTP_MAX_PORTS; ++h) {
        kvt_PtpPortS *port = kvt_PtpNodePortGet(h);
        if (port != nullptr && port->clock == pPtpClock && port->portDS.portIdentity.portNumber == portNumber) {
            *portData = port;
            return KVT_OK;
        }
    }
    return KVT_TABLE_ENTRY_NOT_FOUND;
}

/* ---- Parent data set ------------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpClockLocalParentDataInit(const kvt_PtpDefaultDS *pDefaultDS, kvt_PtpParentDS *pParentDS)
{
    // Makes the clock its own parent and its own grandmaster, with parent port number 0.
    // CheckParentDS accepts port 0 for exactly this case, the clock's own identity. The result is
    // built in a local and copied out at the end.
    KVT_CHECK_POINTER(pDefaultDS);
    KVT_CHECK_POINTER(pParentDS);
    kvt_PtpParentDS p{};
    memcpy(p.parentPortIdentity.clockIdentity, pDefaultDS->clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    p.parentPortIdentity.portNumber = 0;
    p.parentStats = KVT_FALSE;
    p.observedParentOffsetScaledLogVariance = KVT_PTP_PARENT_OBSERVED_VARIANCE_NONE;
    p.observedParentClockPhaseChangeRate = KVT_PTP_PARENT_OBSERVED_PHASE_RATE_NONE;
    memcpy(p.grandmasterIdentity, pDefaultDS->clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    p.grandmasterClockQuality = pDefaultDS->clockQuality;
    p.grandmasterPriority1 = pDefaultDS->priority1;
    p.grandmasterPriority2 = pDefaultDS->priority2;
    *pParentDS = p;
    return KVT_OK;
}

// KVT_OK means the request passed the checks and was sent, not that the parent is installed. The
// clock's parent data set is not changed here; building and sending happen under one hold of the
// clock mutex.
kvt_StatusE kvt_PtpClockParentDsSourceSet(kvt_PtpClockHandleT clockHandle, const kvt_PtpParentDS *parentDS,
                                          const kvt_PtpPortIdentityS *receivingPortIdentity)
{
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        kvt_PtpParentDS request{};
        uint16_t rxPortNumber = 0;
        kvt_StatusE status = sourceRequestBuild(clock, parentDS, receivingPortIdentity, &request, &rxPortNumber);
        if (status != KVT_OK)
            return status;
        return sendLocalControlMessage(clock->handle, &request, rxPortNumber);
    });
}

// A null identity means that no receiver is named, which leaves finding the port to the search in
// sourceRequestBuild.
kvt_StatusE kvt_PtpClockParentDsSourceSetByPort(kvt_PtpClockHandleT clockHandle, const kvt_PtpParentDS *parentDS,
                                                const kvt_PtpPortIdentityS *portIdentity)
{
    if (portIdentity == nullptr)
        return kvt_PtpClockParentDsSourceSet(clockHandle, parentDS, nullptr);
    kvt_PtpPortIdentityS rxId{};
    memcpy(rxId.clockIdentity, portIdentity->clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    rxId.portNumber = portIdentity->portNumber;
    return kvt_PtpClockParentDsSourceSet(clockHandle, parentDS, &rxId);
}

kvt_StatusE kvt_PtpClockExternalParentDsSet(kvt_PtpClockHandleT clockHandle, const kvt_PtpBmcCompareDataS *external)
{
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        // A null record refills localCompare through kvt_PtpClockLocalCompareDataGet and sends no
        // message, so this alone does not ask for a new parent.
        if (external == nullptr)
            return kvt_PtpClockLocalCompareDataGet(clock, &clock->localCompare);

        kvt_PtpParentDS parentDS{};
        kvt_StatusE status = kvt_PtpBmcCompareDataToParentDs(external, &parentDS);
        if (status != KVT_OK)
            return status;
        kvt_PtpParentDS request{};
        uint16_t rxPortNumber = 0;
        // No receiver is named, so the parent may turn out to be on one of the clock's own
        // streams. In that case the external check below is skipped.
        status = sourceRequestBuild(clock, &parentDS, nullptr, &request, &rxPortNumber);
        if (status != KVT_OK)
            return status;
        /* The clock task would refuse an external parent that fails the
         * check: refuse it here, before anything is stored. */
        if (rxPortNumber == KVT_PTP_PARENT_RX_PORT_EXTERNAL &&
            clock->defaultDS.clockQuality.clockClass >= MASTER_ONLY_CLASS_LIMIT) {
            status = CheckParentDS(clock, &request);
            if (status != KVT_OK)
                return status;
        }
        // Sending comes before the store, so a failed send leaves the previous localCompare in
        // place.
        status = sendLocalControlMessage(clock->handle, &request, rxPortNumber);
        if (status != KVT_OK)
            return status;
        /* Accepted: the task reads the record when it installs the parent
         * (it cannot run before the clock mutex is given). */
        clock->localCompare = *external;
        return KVT_OK;
    });
}

// Refuses a parent whose identities or port number cannot be right, but merely traces one that
// ranks worse than the local clock. With own priority1 128 and a grandmaster priority1 of 200, a
// line is printed and the result is still KVT_OK.
kvt_StatusE CheckParentDS(const kvt_PtpClockS *pClock, const kvt_PtpParentDS *parentDS)
{
    KVT_CHECK_POINTER(pClock);
    KVT_CHECK_POINTER(parentDS);
    const kvt_PtpParentDS *pParentDS = parentDS;
    KVT_CHECK_BOOLEAN(pParentDS->parentStats);
    if (ClockIdentityCheck(parentDS->parentPortIdentity.clockIdentity) != KVT_OK)
        return KVT_PARAMETER_INVALID;
    const uint16_t portNumber = parentDS->parentPortIdentity.portNumber;
    // All ones is the PTP wildcard for every port, so it cannot name a single parent port.
    if (portNumber == 0xFFFF) {
        kvt_TraceAlways("CheckParentDS:  parentPortIdentity.port ALL-ONES\r\n");
        return KVT_PARAMETER_INVALID;
    }
    // Port 0 stands for the clock itself, as in the local parent built by
    // kvt_PtpClockLocalParentDataInit. With a foreign identity it names no port.
    if (portNumber == 0 && !ownIdentity(pClock, parentDS->parentPortIdentity.clockIdentity)) {
        kvt_TraceAlways("CheckParentDS:  parentPortIdentity.port == 0\r\n");
        return KVT_PARAMETER_INVALID;
    }
    if (ClockIdentityCheck(parentDS->grandmasterIdentity) != KVT_OK)
        return KVT_PARAMETER_INVALID;

    const kvt_PtpDefaultDS &own = pClock->defaultDS;
    // Lower numbers rank better in PTP. The class is compared only at equal priority1, the order
    // in which the best master comparison weighs the two.
    if (parentDS->grandmasterPriority1 > own.priority1) {
        kvt_TraceAlways("CheckParentDS:  grandmasterPriority1 (%d) > local priority (%d)\r\n",
                        kvt_W(parentDS->grandmasterPriority1), kvt_W(own.priority1));
    } else if (parentDS->grandmasterPriority1 == own.priority1 &&
               parentDS->grandmasterClockQuality.clockClass > own.clockQuality.clockClass) {
        kvt_TraceAlways("CheckParentDS:  grandmaster clockClass (%d) > local clockClass (%d)\r\n",
                        kvt_W(parentDS->grandmasterClockQuality.clockClass), kvt_W(own.clockQuality.clockClass));
    }
    return KVT_OK;
}

// Installs a parent and brings the stream states in line with it. With takeMutex other than
// KVT_TRUE the caller must already hold the clock mutex, since the parent data set and the audit's
// substitute stream are used without further locking.
kvt_StatusE kvt_PtpClockConfigureParentDataSet(kvt_PtpClockS *pClock, const kvt_PtpParentDS *parentDS,
                                               kvt_BooleanE takeMutex)
{
    KVT_CHECK_POINTER(pClock);
    KVT_CHECK_POINTER(parentDS);
    kvt_StatusE status = KVT_OK;
    if (takeMutex == KVT_TRUE) {
        status = kvt_PtpClockMutexTake(pClock);
        if (status != KVT_OK)
            return status;
    }
    // An unchanged parent still raises the event unless the clock is configured for events on
    // change only. The audit below runs in both cases.
    if (parentDsEqual(*parentDS, pClock->parentDS)) {
        if (pClock->config.parentDsEventOnChangeOnly != KVT_TRUE)
            kvt_PtpEventParentDsChange(pClock, &pClock->parentDS);
    } else {
        // Stored before the event and the audit: the event hands out the clock's own copy, and the
        // audit may copy it into the substitute stream.
        pClock->parentDS = *parentDS;
        // Learned alternate time offsets are cleared when the changed parent names a foreign
        // grandmaster, even if another field such as a priority is all that differs. They are kept
        // when the clock itself is grandmaster.
        if (!ownIdentity(pClock, parentDS->grandmasterIdentity))
            kvt_PtpTlvAltTimeOffsetLearnedClear(pClock, KVT_TRUE);
        kvt_PtpEventParentDsChange(pClock, &pClock->parentDS);
    }
    // With automatic updates off, the parent is stored but the stream states stay as they were,
    // until an audit is run some other way, such as by kvt_PtpClockStreamStateUpdateAutoSet.
    if (pClock->config.streamStateUpdateAuto == KVT_TRUE)
        status = kvt_PtpClockStateAudit(pClock);
    if (status == KVT_OK)
        kvt_TraceLog(KVT_TRACE_MOD_PTP_STATE, 3, "%s: Clock Class (%d); ParentDS Source (%d); Server Stream (%d)",
                     kvt_W("kvt_PtpClockConfigureParentDataSet"), kvt_W(pClock->defaultDS.clockQuality.clockClass),
                     kvt_W(pClock->gmSource), kvt_W(static_cast<int32_t>(streamHandleOf(pClock->gmStream))));
    // No path between the take and this point returns early, so the mutex is given back after a
    // failed audit too. The audit's status is passed through the give call.
    if (takeMutex == KVT_TRUE)
        status = kvt_PtpClockMutexGive(pClock, status);
    return status;
}

kvt_PtpStreamS *kvt_PtpPortFindStreamForParentDS(kvt_PtpPortS *pPort, const kvt_PtpParentDS *parentDS)
{
    // The port is tested before its clock pointer is read in the call below.
    if (pPort == nullptr || parentDS == nullptr)
        return nullptr;
    return fmtStreamForParent(pPort->clock, pPort, parentDS);
}

kvt_PtpStreamS *kvt_PtpClockFindStreamForParentDS(kvt_PtpClockS *pClock, const kvt_PtpParentDS *parentDS)
{
    if (pClock == nullptr || parentDS == nullptr)
        return nullptr;
    // The null port widens the search from one port to the whole clock.
    return fmtStreamForParent(pClock, nullptr, parentDS);
}

/* ---- Clock state ---------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpClockStateAudit(kvt_PtpClockS *pClock)
{
    // First turns the grandmaster source into a best stream, then picks the state from the
    // configured class and, for the classes in between, from the source. Class 6 gives M1 and
    // class 255 gives S0 whatever the source; class 248 gives S1 with a stream, virtual port or
    // external source, and M2 when the clock itself is the source.
    KVT_CHECK_POINTER(pClock);
    kvt_PtpClockS &c = *pClock;
    const int32_t portHandle =
        c.gmStream != nullptr && c.gmStream->port != nullptr ? static_cast<int32_t>(c.gmStream->port->handle) : -1;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_STATE, 2, "%s: GM-Source location (%d): pStream(%p): pPort(%d)", kvt_W(AUDIT),
                 kvt_W(c.gmSource), kvt_W(c.gmStream), kvt_W(portHandle));

    kvt_PtpStreamS *best = nullptr;
    switch (c.gmSource) {
    case KVT_PTP_GM_SOURCE_LOCAL_STREAM:
        if (c.gmStream == nullptr) {
            // Each such audit fails before any state or data set is touched, but only some leave a
            // trace. The counter is shared by the process and is not cleared by a good audit in
            // between.
            if (++nullStreamAudits >= AUDIT_NULL_STREAM_TRACE_EVERY) {
                nullStreamAudits = 0;
                kvt_TraceLog(KVT_TRACE_MOD_PTP_STATE, 2, "%s: ORV:::GM-Source location is STREAM(%d): but pStream is NULL (%p)",
                             kvt_W(AUDIT), kvt_W(c.gmSource), kvt_W(c.gmStream));
            }
            return KVT_DATA_ERROR;
        }
        best = c.gmStream;
        break;
    case KVT_PTP_GM_SOURCE_LOCAL_VIRTUAL_PORT:
    case KVT_PTP_GM_SOURCE_EXTERNAL:
        best = substituteFill(pClock);
        break;
    default:
        break;
    }

    // Placed after the failure return above, so an audit without a usable stream leaves the counts
    // alone.
    fmtCountsReset(pClock);

    // The configured data set decides here, not the running one in the clock.
    const kvt_PtpDefaultDS &ds = c.config.defaultDS;
    if (ds.clockQuality.clockClass < MASTER_ONLY_CLASS_LIMIT) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_STATE, 2, "%s: MASTER_ONLY clock (ID: %d) entering M1: GM-Stream(%p).", kvt_W(AUDIT),
                     kvt_W(c.handle), kvt_W(best));
        return kvt_PtpClockStateToM1(pClock, best);
    }
    // Either sign is enough. The default data set check aligns the two, so in a checked
    // configuration they agree.
    if (ds.clockQuality.clockClass == KVT_PTP_CLOCK_CLASS_SLAVE_ONLY || ds.slaveOnly == KVT_TRUE) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_STATE, 2, "%s: SLAVE_ONLY clock (ID: %d) entering S0: GM-Stream(%p).", kvt_W(AUDIT),
                     kvt_W(c.handle), kvt_W(best));
        return kvt_PtpClockStateToS0(pClock, best);
    }
    // For the three sources named here best is not null, because the first switch set it or
    // returned. That is why its handle can be read directly.
    switch (c.gmSource) {
    case KVT_PTP_GM_SOURCE_LOCAL_STREAM:
        kvt_TraceLog(KVT_TRACE_MOD_PTP_STATE, 2, "%s: Local Clock (%d) entering CLIENT mode; Stream (%d)(%p)", kvt_W(AUDIT),
                     kvt_W(c.handle), kvt_W(best->handle), kvt_W(best));
        return kvt_PtpClockStateToS1(pClock, best);
    case KVT_PTP_GM_SOURCE_LOCAL_VIRTUAL_PORT:
        kvt_TraceLog(KVT_TRACE_MOD_PTP_STATE, 2, "%s: Local Clock (%d) entering CLIENT mode; Virtual Port (%d)(%p)", kvt_W(AUDIT),
                     kvt_W(c.handle),
                     kvt_W(static_cast<int32_t>(c.gmVirtualPort != nullptr ? c.gmVirtualPort->handle : NO_HANDLE)),
                     kvt_W(c.gmVirtualPort));
        return kvt_PtpClockStateToS1(pClock, best);
    case KVT_PTP_GM_SOURCE_EXTERNAL:
        kvt_TraceLog(KVT_TRACE_MOD_PTP_STATE, 2, "%s: Local Clock (%d) entering CLIENT mode; External Server (%p)", kvt_W(AUDIT),
                     kvt_W(c.handle), kvt_W(best));
        return kvt_PtpClockStateToS1(pClock, best);
    // Reached when the clock is its own source and its class is neither master-only nor
    // slave-only; best is null here.
    default:
        kvt_TraceLog(KVT_TRACE_MOD_PTP_STATE, 2, "%s: Local Clock (%d) entering M2 mode: GM-Stream(%p).", kvt_W(AUDIT),
                     kvt_W(c.handle), kvt_W(best));
        return kvt_PtpClockStateToM2(pClock, best);
    }
}

kvt_StatusE kvt_PtpClockStateToM1(kvt_PtpClockS *pClock, kvt_PtpStreamS *pBest)
{
    KVT_CHECK_POINTER(pClock);
    if (pBest != nullptr)
        kvt_TraceLog(KVT_TRACE_MOD_PTP_STATE, 2, "kvt_PtpClockStateToM1: Best Stream(%d) is NOT NULL on M1 Clock: Expect PASSIVE",
                     kvt_W(static_cast<int32_t>(pBest->handle)));
    // The state is written before the stream decisions run, so a decision that looks at its clock
    // sees the new one. The other state functions keep the same order.
    pClock->clockState = KVT_PTP_CLOCK_STATE_M1;
    decideAll(pClock, streamToM1, pBest);
    // A master takes its data sets from the local side even when a best stream was given; this
    // call also drops the link to the grandmaster stream.
    return kvt_PtpV2UseLocalForClockDS(pClock);
}

kvt_StatusE kvt_PtpClockStateToM2(kvt_PtpClockS *pClock, kvt_PtpStreamS *pBest)
{
    KVT_CHECK_POINTER(pClock);
    if (pBest != nullptr)
        kvt_TraceLog(KVT_TRACE_MOD_PTP_STATE, 2, "kvt_PtpClockStateToM2: Best Stream(%d) is NOT NULL on M2 Clock.",
                     kvt_W(static_cast<int32_t>(pBest->handle)));
    pClock->clockState = KVT_PTP_CLOCK_STATE_M2;
    // pBest satisfies the common signature but does not reach the M2 decision.
    decideAll(pClock, streamToM2, pBest);
    return kvt_PtpV2UseLocalForClockDS(pClock);
}

kvt_StatusE kvt_PtpClockStateToS0(kvt_PtpClockS *pClock, kvt_PtpStreamS *pBest)
{
    KVT_CHECK_POINTER(pClock);
    pClock->clockState = KVT_PTP_CLOCK_STATE_S0;
    decideAll(pClock, streamToS0, pBest);
    // Where the data sets come from depends on the source: a stream or external parent is read
    // through pBest, while no parent or a virtual port takes the local way.
    return slaveDataSets(pClock, pBest);
}

kvt_StatusE kvt_PtpClockStateToS1(kvt_PtpClockS *pClock, kvt_PtpStreamS *pBest)
{
    KVT_CHECK_POINTER(pClock);
    pClock->clockState = KVT_PTP_CLOCK_STATE_S1;
    // Walks the streams itself instead of calling decideAll, because each stream is verified
    // before its decision.
    kvt_PtpClockPortsWalk(pClock, [&](kvt_PtpPortS *port) {
        kvt_PtpPortStreamsWalk(port, [&](kvt_PtpStreamS *stream) {
            kvt_PtpStreamS *listed = nullptr;
            // Looks the stream up by its handle to confirm that the port's list and the handle
            // lookup lead to the same object. On a mismatch the port's remaining streams get no
            // decision, while the other ports are still walked and the data sets still updated.
            const kvt_StatusE status = kvt_PtpStreamDataGet(stream->handle, &listed);
            if (status != KVT_OK || listed != stream) {
                kvt_TraceAlways(">>>ERROR: Stream pointer Mismatch: status(%d): errorHandle(%d): list(%p): array(%p)",
                                kvt_W(status), kvt_W(static_cast<int32_t>(stream->handle)), kvt_W(stream),
                                kvt_W(listed));
                return false; /* ends this port's walk */
            }
            streamToM3(stream, pBest);
            return true;
        });
        return true;
    });
    return slaveDataSets(pClock, pBest);
}

/* ---- Data set sources ---------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpV2UseLocalForClockDS(kvt_PtpClockS *pClock)
{
    KVT_CHECK_POINTER(pClock);
    // Cleared before the branch below, which may put stepsRemoved back from localCompare. With the
    // clock itself as source it stays zero.
    pClock->currentDS = kvt_PtpCurrentDsIntS{};
    pClock->offsetFromMasterValid = KVT_FALSE;
    pClock->meanPathDelayValid = KVT_FALSE;
    pClock->gmStream = nullptr;
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "kvt_PtpV2UseLocalForClockDS: location %d", kvt_W(pClock->gmSource));
    // The clock's own configuration describes its time only when the clock is the source. With
    // another source, such as a virtual port, the compare record holds the properties of the time
    // in use.
    if (pClock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_CLOCK)
        kvt_PtpClockTimePropertiesApply(pClock, &pClock->config.timeProperties);
    else
        localDataSetsFromCompare(pClock);
    // Last on purpose, so the profile sees the finished data sets and the cleared stream link.
    kvt_PtpProfileClockDsUpdate(pClock);
    return KVT_OK;
}

kvt_StatusE kvt_PtpV2UseStreamForClockDS(kvt_PtpClockS *pClock, kvt_PtpStreamS *pStream)
{
    KVT_CHECK_POINTER(pClock);
    KVT_CHECK_POINTER(pStream);
    // Takes offsets, delays and their validity flags together, so a value is not left paired with
    // the flag of an earlier source.
    const kvt_PtpStreamCurrentDS &s = pStream->currentDS;
    pClock->currentDS.stepsRemoved = s.stepsRemoved;
    kvt_PtpConvTimeIntervalToTimeStamp(&s.offsetFromMaster, &pClock->currentDS.offsetFromMaster);
    kvt_PtpConvTimeIntervalToTimeStamp(&s.meanPathDelay, &pClock->currentDS.meanPathDelay);
    pClock->offsetFromMasterValid = s.offsetFromMasterValid;
    pClock->meanPathDelayValid = s.meanPathDelayValid;
    // Starts from the properties in force. A stream without a received Announce leaves them
    // unchanged and raises no event.
    kvt_PtpTimePropertiesDS tp = pClock->timePropertiesDS;
    if (farEndTimeProperties(pStream, &tp))
        kvt_PtpClockTimePropertiesApply(pClock, &tp);
    // Set before the profile update, so the profile finds the new stream. slaveDataSets clears it
    // again when the stream is the substitute.
    pClock->gmStream = pStream;
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "kvt_PtpV2UseStreamForClockDS: Stream %d", kvt_W(static_cast<int32_t>(pStream->handle)));
    kvt_PtpProfileClockDsUpdate(pClock);
    return KVT_OK;
}

kvt_StatusE kvt_PtpV2UseExternalForClockDS(kvt_PtpClockS *pClock)
{
    KVT_CHECK_POINTER(pClock);
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "kvt_PtpV2UseExternalForClockDS:");
    // Does the same resets as the local variant, but reads localCompare without looking at
    // gmSource.
    pClock->currentDS = kvt_PtpCurrentDsIntS{};
    pClock->offsetFromMasterValid = KVT_FALSE;
    pClock->meanPathDelayValid = KVT_FALSE;
    pClock->gmStream = nullptr;
    localDataSetsFromCompare(pClock);
    kvt_PtpProfileClockDsUpdate(pClock);
    return KVT_OK;
}

kvt_StatusE kvt_PtpClockTimePropertiesApply(kvt_PtpClockS *pClock, const kvt_PtpTimePropertiesDS *pTimeProperties)
{
    KVT_CHECK_POINTER(pClock);
    KVT_CHECK_POINTER(pTimeProperties);
    // The old values are saved before the overwrite because the events report them next to the new
    // ones.
    const kvt_PtpTimePropertiesDS previous = pClock->timePropertiesDS;
    pClock->timePropertiesDS = *pTimeProperties;
    const kvt_PtpTimePropertiesDS &now = pClock->timePropertiesDS;
    // A leap flag change and a UTC offset change are separate events, and one call can raise both.
    // Changes in the remaining members, such as timeTraceable, are stored without an event here.
    if (now.leap59 != previous.leap59 || now.leap61 != previous.leap61)
        kvt_PtpEventTimePropertiesChange(pClock, &now, previous.leap59, previous.leap61);
    // The old offset is passed as uint16_t, so a negative one arrives as its bit pattern: -1
    // becomes 65535.
    if (now.currentUtcOffset != previous.currentUtcOffset ||
        now.currentUtcOffsetValid != previous.currentUtcOffsetValid)
        kvt_PtpEventUtcOffsetChange(pClock, &now, static_cast<uint16_t>(previous.currentUtcOffset),
                                    previous.currentUtcOffsetValid);
    return KVT_OK;
}

// Replaces the default data set of a running clock. The caller's record is also an output: it
// returns with the clock's own identity and port count and with the corrections of the check, even
// if the set is refused.
kvt_StatusE kvt_PtpClockDefaultDsSet(kvt_PtpClockS *pClock, kvt_PtpDefaultDS *pDefaultDS, kvt_BooleanE takeMutex)
{
    KVT_CHECK_POINTER(pClock);
    KVT_CHECK_POINTER(pDefaultDS);
    kvt_StatusE status = KVT_OK;
    if (takeMutex == KVT_TRUE) {
        status = kvt_PtpClockMutexTake(pClock);
        if (status != KVT_OK)
            return status;
    }
    kvt_PtpClockS &c = *pClock;
    /* The identity and the port count belong to the running clock. */
    if (memcmp(pDefaultDS->clockIdentity, c.config.defaultDS.clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN) != 0) {
        // A different identity does not fail the call. It is replaced by the clock's own, and the
        // other fields of the request go on to be checked and applied.
        kvt_TraceAlways("   clockIdentity change denied");
        memcpy(pDefaultDS->clockIdentity, c.config.defaultDS.clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    }
    pDefaultDS->numberPorts = c.config.defaultDS.numberPorts;

    // The check runs on a copy, and the clock's configuration is written only after it succeeds,
    // so a refused set leaves the clock unchanged.
    kvt_PtpDefaultDS checked = *pDefaultDS;
    status = kvt_PtpClockDefaultDsCheck(&c.config, &checked);
    *pDefaultDS = checked; /* the profile's corrections go back to the caller */
    if (status == KVT_OK) {
        // Must come before the assignment below, which would make the two domains equal. Foreign
        // masters recorded so far belong to the old domain and must not win a comparison in the
        // new one.
        if (checked.domainNumber != c.config.defaultDS.domainNumber)
            fmtDisqualifyClock(pClock);
        // The running data set has a port count of its own that survives the copy. With 4 ports
        // configured and 2 in use, the configuration keeps 4 and the running data set keeps 2.
        const uint16_t numberPortsInUse = c.defaultDS.numberPorts;
        c.config.defaultDS = checked;
        c.defaultDS = checked;
        c.defaultDS.numberPorts = numberPortsInUse;
        // The new class and priorities can change the outcome of the best master comparison, so an
        // update is started. If that fails, its status is returned although both data sets are
        // already replaced.
        status = kvt_PtpClockBmcaUpdateInitiate(pClock);
    }
    if (takeMutex == KVT_TRUE)
        status = kvt_PtpClockMutexGive(pClock, status);
    return status;
}

// Gives the grandmaster class to advertise and may hold back an improvement until the clock
// follows its new source. It updates prevClockClass on the way, so despite its name it changes the
// clock.
kvt_StatusE kvt_PtpClockEgressClassGet(kvt_PtpClockS *pClock, uint8_t *pClockClass)
{
    KVT_CHECK_POINTER(pClock);
    KVT_CHECK_POINTER(pClockClass);
    kvt_PtpClockS &c = *pClock;
    // Zero marks that no class has been remembered yet; the configured class is the starting
    // point.
    if (c.prevClockClass == 0)
        c.prevClockClass = c.config.defaultDS.clockQuality.clockClass;
    const uint8_t gm = c.parentDS.grandmasterClockQuality.clockClass;
    // A higher number is a worse class. An equal or worse one takes effect at once: with 6
    // remembered and 7 from the parent, 7 is returned and remembered.
    if (gm >= c.prevClockClass) {
        c.prevClockClass = gm;
        *pClockClass = gm;
        return KVT_OK;
    }
    // Without the hold-back option the better class goes out directly, and the remembered class
    // stays as it was.
    if (c.config.uncalibrated.usePrevClass != KVT_TRUE) {
        *pClockClass = gm;
        return KVT_OK;
    }
    kvt_PtpPortS *virtualPort = nullptr;
    // A better class is adopted once the grandmaster stream is in the slave state or the parent is
    // a virtual port. With 248 remembered and a parent of class 6, callers get 248 until then and
    // 6 afterwards.
    const bool slaveStream = c.gmStream != nullptr && c.gmStream->state == KVT_PTP_STREAM_STATE_SLAVE;
    if (slaveStream || kvt_PtpClockVirtualPortForParentGet(pClock, &virtualPort) == KVT_TRUE) {
        c.prevClockClass = gm;
        *pClockClass = gm;
    } else {
        *pClockClass = c.prevClockClass;
    }
    return KVT_OK;
}

kvt_BooleanE kvt_PtpClockVirtualPortForParentGet(const kvt_PtpClockS *pClock, kvt_PtpPortS **ppPort)
{
    // Cleared before the clock is tested, so a caller that passed a pointer gets null on every
    // failure. The pointer itself is optional; the return value alone answers whether there is
    // such a port.
    if (ppPort != nullptr)
        *ppPort = nullptr;
    if (pClock == nullptr)
        return KVT_FALSE;
    kvt_PtpPortS *found = nullptr;
    kvt_PtpClockPortsWalk(pClock, [&](kvt_PtpPortS *port) {
        // The port must be virtual and also be the receiver named in localCompare; an ordinary
        // port with that identity does not count.
        if (port->isVirtual == KVT_TRUE &&
            kvt_PtpPortIdentityEqual(&port->portDS.portIdentity, &pClock->localCompare.receiver) == KVT_TRUE)
            found = port;
        // Returning false ends the walk at the first match.
        return found == nullptr;
    });
    if (ppPort != nullptr)
        *ppPort = found;
    return found != nullptr ? KVT_TRUE : KVT_FALSE;
}

/* ---- Handle operations ------------------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpClockExternalGrandmasterGet(kvt_PtpClockHandleT clockHandle, uint32_t *pPortHandle,
                                               uint32_t *pStreamHandle, kvt_BooleanE *bIsExternal)
{
    KVT_CHECK_POINTER(pStreamHandle);
    KVT_CHECK_POINTER(pPortHandle);
    KVT_CHECK_POINTER(bIsExternal);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        // The outputs are written only in the branches that return KVT_OK, so after an error they
        // hold what the caller put there.
        switch (clock->gmSource) {
        case KVT_PTP_GM_SOURCE_LOCAL_STREAM:
            if (clock->gmStream == nullptr || clock->gmStream->port == nullptr)
                return KVT_ERROR;
            *pStreamHandle = clock->gmStream->handle;
            *pPortHandle = clock->gmStream->port->handle;
            *bIsExternal = KVT_FALSE;
            return KVT_OK;
        // The clock itself and an external source both give no handles; bIsExternal is what tells
        // them apart.
        case KVT_PTP_GM_SOURCE_LOCAL_CLOCK:
            *pStreamHandle = NO_HANDLE;
            *pPortHandle = NO_HANDLE;
            *bIsExternal = KVT_FALSE;
            return KVT_OK;
        // A virtual port has a port handle but no stream, so the stream output says none.
        case KVT_PTP_GM_SOURCE_LOCAL_VIRTUAL_PORT:
            if (clock->gmVirtualPort == nullptr)
                return KVT_ERROR;
            *pStreamHandle = NO_HANDLE;
            *pPortHandle = clock->gmVirtualPort->handle;
            *bIsExternal = KVT_FALSE;
            return KVT_OK;
        case KVT_PTP_GM_SOURCE_EXTERNAL:
            *pStreamHandle = NO_HANDLE;
            *pPortHandle = NO_HANDLE;
            *bIsExternal = KVT_TRUE;
            return KVT_OK;
        default:
            return KVT_ERROR;
        }
    });
}

kvt_StatusE kvt_PtpClockSlaveStreamGet(kvt_PtpClockHandleT clockHandle, uint32_t *pStreamHandle)
{
    KVT_CHECK_POINTER(pStreamHandle);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        // Having a grandmaster stream is not enough: until it reaches the slave state the answer
        // is KVT_OK with NO_HANDLE, so callers have to test the handle and not just the status.
        const kvt_PtpStreamS *gm = clock->gmStream;
        *pStreamHandle = gm != nullptr && gm->state == KVT_PTP_STREAM_STATE_SLAVE ? gm->handle : NO_HANDLE;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpClockStreamStateUpdateAutoSet(kvt_PtpClockHandleT clockHandle, kvt_BooleanE enabled)
{
    KVT_CHECK_BOOLEAN(enabled);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        clock->config.streamStateUpdateAuto = enabled;
        // Switching on runs an audit at once, to catch up with parents stored while updates were
        // off. If that audit fails its status is returned, but the setting stays on. Switching off
        // leaves the present states alone.
        return enabled == KVT_TRUE ? kvt_PtpClockStateAudit(clock) : KVT_OK;
    });
}

const char *kvt_PtpGmSourceToStr(kvt_PtpGmSourceE source)
{
    // Indexed by the source value, so the order of the names has to follow the enumerators. With
    // five names, values 0 to 4 are looked up and 5 or more gives INVALID.
    static constexpr const char *names[] = {"INVALID", "LOCAL CLOCK", "LOCAL STREAM", "LOCAL VIRTUAL PORT",
                                            "EXTERNAL"};
    return source < sizeof names / sizeof names[0] ? names[source] : "INVALID";
}
