/* The PTP clock's event callback: every event the engine reports, by a
 * table of handlers indexed by event number. */
#include <cinttypes>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kvt_Error.h"
#include "kvt_ExamplePtp.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_ExamplePtpOps.h"
#include "kvt_ExamplePtpSocket.h"
#include "kvt_ExampleRefSelectOutput.h"
#include "kvt_OsMem.h"
#include "kvt_OsShutdown.h"
#include "kvt_Ptp802p1.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpClockSettings.h"
#include "kvt_PtpClockDs.h"
#include "kvt_PtpControl.h"
#include "kvt_PtpG8275Bmca.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpTime.h"
#include "kvt_PtpUtil.h"
#include "kvt_Trace.h"

namespace {

constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_PTP;
constexpr kvt_TraceModIdT MOD_BMC = KVT_TRACE_MOD_PTP_BMC;
constexpr const char *LINE39 = "=======================================";
constexpr const char *LINE38 = "======================================";

// Read afresh at each use, so a handler follows the current setting. With it on, the handlers pass
// records to reference selection; with it off, bmcaUpdate makes the choice itself.
bool refSelect()
{
    return exampleRefSelectEnabled.load() == 1;
}

/* The comparison forms of the profiles; a candidate's profile data holds
 * the form of its clock's profile at its start. */
/* The G.8265.1 form is reference selection's record (the unicast master
 * table's layout). */
using G8265p1Data = exampleRefSelectG8265p1DataS;
// formOf copies sizeof(T) bytes out of the profile data, so a form larger than that field would
// read past its end. These checks stop the build instead.
static_assert(sizeof(G8265p1Data) <= KVT_PTP_BMCA_PROFILE_DATA_LEN, "G.8265.1 form fits the profile data");
static_assert(sizeof(kvt_PtpG8275BmcaDataS) <= KVT_PTP_BMCA_PROFILE_DATA_LEN, "G.8275 form fits the profile data");

/* The unicast-master comparison of G.8265.1: PTSF, then clockClass when the
 * grandmasters differ, then stepsRemoved; negative when a is worse. (The
 * local priority takes part only when asked for, which this choice does
 * not.) */
int8_t g8265p1Compare(const G8265p1Data &a, const G8265p1Data &b, const char **reason)
{
    // A PTSF decides only when exactly one side has it. If both have one, they cancel out and the
    // next criteria decide.
    if (a.ptsfMain != 0 && b.ptsfMain == 0) {
        *reason = "PTSF";
        return -1;
    }
    if (b.ptsfMain != 0 && a.ptsfMain == 0) {
        *reason = "PTSF";
        return 1;
    }
    // The class is skipped when both sides name the same grandmaster, since then they differ only
    // in the path to it. With different grandmasters the lower class wins: class 6 as a against
    // class 7 as b returns 1.
    if (memcmp(a.grandmasterIdentity, b.grandmasterIdentity, KVT_PTP_CLOCK_IDENTITY_LEN) != 0 &&
        a.clockClass != b.clockClass) {
        *reason = "clockClass";
        return a.clockClass < b.clockClass ? 1 : -1;
    }
    if (a.stepsRemoved != b.stepsRemoved) {
        *reason = "stepsRemoved";
        return a.stepsRemoved < b.stepsRemoved ? 1 : -1;
    }
    *reason = "equal";
    return 0;
}

/* The G.8265.1 form of a comparison record (the local clock's, or a
 * candidate's whose clock has no G.8265.1 form of its own). */
G8265p1Data g8265p1Of(const kvt_PtpBmcCompareDataS &local)
{
    // No PTSF is set in this form, so against a candidate that has one the local clock wins at the
    // first step of g8265p1Compare.
    G8265p1Data d{};
    d.ptsfMain = 0;
    d.clockClass = static_cast<uint8_t>(local.clockClass);
    memcpy(d.grandmasterIdentity, local.grandmasterIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    d.stepsRemoved = local.stepsRemoved;
    return d;
}

/* The G.8275 form of a comparison record, likewise. */
kvt_PtpG8275BmcaDataS g8275Of(const kvt_PtpBmcCompareDataS &local)
{
    // The record starts zeroed and the local priority is the default constant, as neither
    // masterOnly nor a local priority is taken from the comparison record.
    kvt_PtpG8275BmcaDataS d{};
    d.localPriority = KVT_PTP_DEFAULT_PRIORITY;
    d.receiverPortIdentity = local.receiver;
    d.grandmasterClockQuality.clockClass = static_cast<uint8_t>(local.clockClass);
    d.grandmasterClockQuality.clockAccuracy = local.clockAccuracy;
    d.grandmasterClockQuality.offsetScaledLogVariance = static_cast<uint16_t>(local.offsetScaledLogVariance);
    d.grandmasterPriority2 = local.grandmasterPriority2;
    memcpy(d.grandmasterIdentity, local.grandmasterIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    d.stepsRemoved = local.stepsRemoved;
    d.senderPortIdentity = local.sender;
    return d;
}

// Copies the bytes into a properly typed object instead of casting the raw buffer, which need not
// be aligned for T. The caller picks T by the clock's profile; the bytes themselves are not
// checked to hold that form.
template <class T>
T formOf(const kvt_PtpBmcaCandidateS &c)
{
    T d{};
    memcpy(&d, c.profileData.raw, sizeof d);
    return d;
}

// The profiles whose candidates carry a kvt_PtpG8275BmcaDataS in their profile data. A profile
// added here changes both the comparison in bmcaUpdate and the record that refSelectStreamUpdate
// sends.
bool isG8275(uint32_t profile)
{
    return profile == KVT_PTP_PROFILE_G8275_1_V1 || profile == KVT_PTP_PROFILE_G8275_1_V2 ||
           profile == KVT_PTP_PROFILE_G8275_2;
}

/* The G.8275 form as reference selection's record. */
exampleRefSelectG8275DataS g8275Record(const kvt_PtpG8275BmcaDataS &f)
{
    // Copied field by field because the two structures are separate types; the nested clock
    // quality is flattened into three plain members.
    exampleRefSelectG8275DataS d{};
    d.masterOnly = f.masterOnly;
    d.localPriority = f.localPriority;
    d.receiverPortIdentity = f.receiverPortIdentity;
    d.clockClass = f.grandmasterClockQuality.clockClass;
    d.clockAccuracy = f.grandmasterClockQuality.clockAccuracy;
    d.offsetScaledLogVariance = f.grandmasterClockQuality.offsetScaledLogVariance;
    d.grandmasterPriority2 = f.grandmasterPriority2;
    memcpy(d.grandmasterIdentity, f.grandmasterIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    d.stepsRemoved = f.stepsRemoved;
    d.senderPortIdentity = f.senderPortIdentity;
    return d;
}

/* ---- Reference selection ------------------------------------------------------------------------- */

/* Hands one record to reference selection; a failure is traced. */
template <class T>
void refSelectSend(uint32_t type, uint32_t action, const T &record)
{
    // The record's type sets the payload size, so callers must pass exactly the type that belongs
    // to the message type and action. Handlers return nothing to the engine, so a refusal ends in
    // the trace and the handler goes on.
    const kvt_StatusE status = examplePtpRefSelectSend(type, action, &record, sizeof record);
    if (status != KVT_OK)
        kvt_TraceLog(MOD, 2, "examplePtpEventHandler: reference selection refused type %u action %u: %u", kvt_W(type),
                     kvt_W(action), kvt_W(status));
}

/* Protocol-clock update: the local clock's comparison data in each form. */
void refSelectClockUpdate(uint32_t clockHandle, uint32_t profile, const kvt_PtpBmcCompareDataS &local)
{
    // The three forms come from the same comparison record, so an entry reads the same whichever
    // form a search uses.
    exampleRefSelectProtocolClockS r{};
    r.clockHandle = clockHandle;
    r.protoInfo1 = profile;
    r.bmcData = local;
    r.g8265p1Data = g8265p1Of(local);
    r.g8275Data = g8275Record(g8275Of(local));
    refSelectSend(EXAMPLE_REF_SELECT_MSG_PROTOCOL_CLOCK, EXAMPLE_REF_SELECT_ACTION_UPDATE, r);
}

/* Protocol-stream update of a candidate: its comparison data, the form of
 * its clock's profile taken from its profile data, and the other forms
 * built from the comparison data, so that every search of reference
 * selection compares the candidates by what they announce (as the local
 * clock's entry is compared). */
void refSelectStreamUpdate(uint32_t clockHandle, uint32_t profile, const kvt_PtpBmcaCandidateS &c)
{
    exampleRefSelectProtocolStreamS r{};
    r.streamId = c.streamHandle;
    r.clockId = clockHandle;
    r.protoInfo1 = profile;
    r.ptpDataValid = 1;
    r.bmcData = c.compareData;
    // The profile data is read only as the form that the profile promises. Under G.8265.1, for
    // example, the G.8275 record is built from compareData, because the raw bytes hold the other
    // layout.
    r.g8265p1Data = profile == KVT_PTP_PROFILE_G8265_1 ? formOf<G8265p1Data>(c) : g8265p1Of(c.compareData);
    r.g8275Data = g8275Record(isG8275(profile) ? formOf<kvt_PtpG8275BmcaDataS>(c) : g8275Of(c.compareData));
    refSelectSend(EXAMPLE_REF_SELECT_MSG_PROTOCOL_STREAM, EXAMPLE_REF_SELECT_ACTION_UPDATE, r);
}

/* ---- Offset statistics of event 10 --------------------------------------------------------- */
std::mutex ofmLock;
// Indexed by stream handle and guarded by ofmLock, since examplePtpOfmStatsGet and
// examplePtpOfmStatsClear may be called from other threads than the event callback.
examplePtpOfmStatsS ofm[EXAMPLE_PTP_OFM_STREAMS];

// A nanosecond count in the shape of the trace format "%u:%u.%09u": the upper and lower 32 bits of
// the seconds, then the remaining nanoseconds.
struct Split {
    uint32_t hi;
    uint32_t lo;
    uint32_t ns;
};

// With 1,000,000,000 ns to the second, 2,500,000,007 becomes hi 0, lo 2 and ns 500,000,007. hi is
// nonzero only from 2^32 seconds on.
Split splitNs(uint64_t ns)
{
    const uint64_t secs = ns / KVT_PTP_NS_PER_SEC;
    return {static_cast<uint32_t>(secs >> 32), static_cast<uint32_t>(secs), static_cast<uint32_t>(ns % KVT_PTP_NS_PER_SEC)};
}

// Adds one offset magnitude to its stream's slot, then reports and resets a slot whose period is
// full. A stream handle of 16 or more is not counted but does no harm, as the array is indexed
// only after the range test.
void ofmUpdate(uint32_t stream, uint64_t magnitude)
{
    std::lock_guard<std::mutex> l(ofmLock);
    if (stream < EXAMPLE_PTP_OFM_STREAMS) {
        examplePtpOfmStatsS &s = ofm[stream];
        // Shifts the window down by one so that the newest sample sits in the last place. The
        // ranges overlap, which memmove allows and memcpy does not.
        memmove(&s.window[0], &s.window[1], sizeof s.window - sizeof s.window[0]);
        s.window[EXAMPLE_PTP_OFM_WINDOW - 1] = magnitude;
        if (s.windowFill < EXAMPLE_PTP_OFM_WINDOW)
            s.windowFill++;
        /* The spread of the window counts only the slots filled so far. */
        uint64_t hi = 0;
        uint64_t lo = UINT64_MAX;
        // The window fills from its end: with 3 samples the loop visits 7, 8 and 9. Starting at 0
        // would take the untouched zeros as samples and make the spread too large.
        for (uint32_t k = EXAMPLE_PTP_OFM_WINDOW - s.windowFill; k < EXAMPLE_PTP_OFM_WINDOW; k++) {
            hi = s.window[k] > hi ? s.window[k] : hi;
            lo = s.window[k] < lo ? s.window[k] : lo;
        }
        // Keeps the largest spread of the period. For samples 100, 140 and 120 the spread is 140 -
        // 100 = 40; a first sample alone gives 0.
        if (hi - lo > s.mtie)
            s.mtie = hi - lo;
        /* The first sample of a period is told by the count: a period may
         * start with offsets of 0. */
        if (s.count == 0) {
            s.maxNs = magnitude;
            s.minNs = magnitude;
        } else if (magnitude > s.maxNs) {
            s.maxNs = magnitude;
        } else if (magnitude < s.minNs) {
            s.minNs = magnitude;
        }
        // An unsigned sum that wrapped is smaller than the value just added, which is the sign of
        // a carry. With sumNs at 2^64 - 5 and a magnitude of 8, the sum becomes 3, and 3 < 8 adds
        // one to sumNsHigh.
        s.sumNs += magnitude;
        if (s.sumNs < magnitude)
            s.sumNsHigh++;
        s.count++;
    }
    for (uint32_t k = 0; k < EXAMPLE_PTP_OFM_STREAMS; k++) {
        examplePtpOfmStatsS &s = ofm[k];
        // The count rises by one per sample and is reset below under the same lock, so it meets
        // the period length exactly and a test for equality is enough.
        if (s.count != EXAMPLE_PTP_OFM_PERIOD)
            continue;
        const Split mx = splitNs(s.maxNs);
        const Split mn = splitNs(s.minNs);
        // The two halves are joined into 128 bits for the division. The average of 200 values of
        // 64 bits fits 64 bits again, so the cast cuts nothing off.
        const unsigned __int128 sum = (static_cast<unsigned __int128>(s.sumNsHigh) << 64) | s.sumNs;
        const Split av = splitNs(static_cast<uint64_t>(sum / EXAMPLE_PTP_OFM_PERIOD));
        const Split mt = splitNs(s.mtie);
        char line[200];
        snprintf(line, sizeof line,
                 "examplePtpEventServoData: Stream %u: OFM_max=%u:%u.%09u, OFM_min=%u:%u.%09u, OFM_avg=%u:%u.%09u, "
                 "OFM_mtie=%u:%u.%09u",
                 k, mx.hi, mx.lo, mx.ns, mn.hi, mn.lo, mn.ns, 0u, av.lo, av.ns, mt.hi, mt.lo, mt.ns);
        kvt_TraceLog(KVT_TRACE_MOD_SERVO_STATS, 1, "%s", kvt_W(line));
        // Only the period's figures start again. The window and its fill stay, so the first spread
        // of the next period still spans the last nine samples of this one.
        s.count = 0;
        s.sumNs = 0;
        s.sumNsHigh = 0;
        s.mtie = 0;
        s.maxNs = 0;
        s.minNs = 0;
    }
}

/* ---- Events ------------------------------------------------------------------------------------ */

void contractRejected(void *data)
{
    kvt_TraceLog(MOD, 3, "examplePtpEventContractRejected:");
    if (data == nullptr) {
        kvt_TraceLog(MOD, 1, "   (ERROR) eventData is NULL.");
        return;
    }
    const auto *r = static_cast<const kvt_PtpEventContractRejectedS *>(data);
    kvt_TraceLog(MOD, 1, "Stream %u: Contract rejected: messageId=%u, errorType=%d", kvt_W(r->handle),
                 kvt_W(r->messageType), kvt_W(r->errorType));
}

// Registers the new clock with reference selection, together with its local comparison data.
// Without reference selection the event needs no action, as bmcaUpdate gets the local data with
// its own event.
void clockCreated(void *data)
{
    kvt_TraceLog(MOD_BMC, 3, "%s:", kvt_W("examplePtpEventClockCreate"));
    if (data == nullptr) {
        kvt_TraceAlways("   (ERROR) eventData is NULL.");
        return;
    }
    const auto *r = static_cast<const kvt_PtpEventClockS *>(data);
    if (refSelect())
        refSelectClockUpdate(r->clockHandle, r->profile, r->localData);
}

void clockDeleted(void *data)
{
    kvt_TraceLog(MOD_BMC, 3, "%s:", kvt_W("examplePtpEventClockDelete"));
    if (data == nullptr) {
        kvt_TraceAlways("   (ERROR) eventData is NULL.");
        return;
    }
    const auto *r = static_cast<const kvt_PtpEventClockS *>(data);
    // A delete carries just the clock handle as payload, not the record that the update sends.
    if (refSelect())
        refSelectSend(EXAMPLE_REF_SELECT_MSG_PROTOCOL_CLOCK, EXAMPLE_REF_SELECT_ACTION_DELETE, r->clockHandle);
}

// The port's extData is its socket, which is closed here. The local pointer exists because
// examplePtpSocketClose takes the address of the caller's pointer.
void portDeleted(void *data)
{
    if (data == nullptr) {
        kvt_TraceAlways("   (ERROR) eventData is NULL.");
        return;
    }
    const auto *r = static_cast<const kvt_PtpPortEventS *>(data);
    auto *skt = static_cast<examplePtpSocketS *>(r->extData);
    examplePtpSocketClose(&skt);
}

/* Event 5, steps 4 and 5 share this tail. */
void streamCreatedSocket(const kvt_PtpEventStreamCreateS *r, const kvt_PtpStreamCreateS *cfg)
{
    // Gives the stream its own socket: an extension record to keep it in, then the port's
    // settings, then the open, then the handles written to the socket. Each stage runs only if the
    // one before succeeded, and the last trace line reports the outcome.
    const uint32_t handle = r->streamHandle;
    auto *ext = static_cast<examplePtpStreamExtDataS *>(cfg->extData);
    kvt_StatusE status = KVT_OK;
    // A stream without an extension record gets a zeroed one, attached through the engine, because
    // the socket pointer needs a home until streamDeleted closes it.
    if (ext == nullptr) {
        ext = static_cast<examplePtpStreamExtDataS *>(osCalloc(1, sizeof(examplePtpStreamExtDataS)));
        if (ext == nullptr) {
            kvt_TraceAlways("Error allocating memory for external stream data.");
            status = KVT_NO_MEMORY;
        } else {
            status = kvt_PtpStreamExtDataSet(handle, ext);
            if (status != KVT_OK) {
                // The engine did not take the record, so this function still owns it and must free
                // it. Clearing ext keeps the freed pointer from being used further down.
                osFree(ext);
                ext = nullptr;
            }
        }
    }
    if (status == KVT_OK) {
        // The stream's configuration names only its port, so the interface name and the local
        // address for the socket are fetched from the port's configuration.
        kvt_PtpPortCreateS port{};
        status = kvt_PtpPortConfigGet(cfg->portHandle, &port);
        if (status != KVT_OK) {
            kvt_TraceAlways("examplePtpEventStreamCreate: kvt_PtpPortConfigGet() failed=%lu", kvt_W(status));
        } else {
            examplePtpLinuxIntfNameSet(port.ifName);
            status = examplePtpSocketOpenUnicast(&port.localAddr, &ext->socket);
            if (status != KVT_OK) {
                kvt_TraceAlways("examplePtpEventStreamCreate: examplePtpSocketUcastOpen() failed=%lu streamHandle=%d",
                                kvt_W(status), kvt_W(handle));
            } else {
                // A failure here is traced but kept in its own variable, so it does not fail the
                // step. The port handle's result below does go into status. Either way the open
                // socket stays in ext->socket for streamDeleted to close.
                kvt_StatusE s = examplePtpSocketStreamHandleSet(ext->socket, static_cast<int32_t>(handle));
                if (s != KVT_OK)
                    kvt_TraceAlways("examplePtpEventStreamCreate: examplePtpSocketStreamHandleSet() failed=%lu streamHandle=%d",
                                    kvt_W(s), kvt_W(handle));
                status = examplePtpSocketPortHandleSet(ext->socket, static_cast<int32_t>(cfg->portHandle));
                if (status != KVT_OK)
                    kvt_TraceAlways("examplePtpEventStreamCreate: examplePtpSocketPortHandleSet() failed=%lu streamHandle=%d",
                                    kvt_W(status), kvt_W(handle));
            }
        }
    }
    if (status == KVT_OK)
        kvt_TraceLog(MOD, 1, "examplePtpEventStreamCreate: created stream %d Tx socket, status %d", kvt_W(handle),
                     kvt_W(status));
    else
        kvt_TraceAlways("examplePtpEventStreamCreate: ERROR creating port %d stream %d Tx socket, status %d",
                        kvt_W(cfg->portHandle), kvt_W(handle), kvt_W(status));
}

// Works in three stages: a server in the packet engine for a stream that can be a slave, a socket
// for a unicast stream, and the entry in reference selection. A failed server does not stop the
// other two.
void streamCreated(void *data)
{
    kvt_TraceLog(MOD, 3, "examplePtpEventStreamCreate:");
    const auto *r = static_cast<const kvt_PtpEventStreamCreateS *>(data);
    if (r == nullptr || r->pStreamConfig == nullptr) {
        kvt_TraceLog(MOD, 1, "   (ERROR) eventData is NULL.");
        return;
    }
    const kvt_PtpStreamCreateS *cfg = r->pStreamConfig;
    /* Every unicast stream sends on its own socket, with or without an engine
     * server: on the port's socket its messages would wait behind the
     * datagrams of every other peer there (answers to senders, streams to
     * peers whose address does not resolve) and be dropped with them. */
    const bool socketStep = cfg->unicast == KVT_TRUE;
    // This value stays for a master-only stream and when a step of the server's creation fails, so
    // reference selection is told that the stream has no server.
    uint16_t serverId = EXAMPLE_PKR_NO_SERVER;
    if (cfg->mode != KVT_PTP_STREAM_MODE_MASTER_ONLY) {
        const examplePtpPkrOpsS *pkr = examplePtpPkrOps();
        kvt_PtpPortCreateS port{};
        exampleAppStreamS server{};
        kvt_StatusE status = kvt_PtpPortConfigGet(cfg->portHandle, &port);
        if (status == KVT_OK)
            status = pkr->streamCreateStructInit(&server);
        if (status == KVT_OK) {
            // The event's hardware context is the device on which the server is created.
            server.cguId = static_cast<kvt_ParamsS *>(r->hwContext);
            server.pkr.serverId = static_cast<uint16_t>(exampleAppStreamHandleToServerId(r->streamHandle));
            // PTP gives message intervals as powers of two in seconds, while the engine server
            // wants packets per second: an interval of -4 stands for 16 messages a second. Sync
            // sets the forward rate, the delay requests the reverse rate.
            server.pkr.fwdPacketRateType = static_cast<uint32_t>(kvt_PtpLog2IntervalToPps(cfg->logSyncInterval));
            server.pkr.revPacketRateType = static_cast<uint32_t>(kvt_PtpLog2IntervalToPps(cfg->logMinDelayReqInterval));
            // With the delay mechanism disabled no delay requests are exchanged, so the reverse
            // path would get no timestamps. Otherwise the application's setting decides.
            if (port.delayMechanism == KVT_PTP_DELAY_MECHANISM_DISABLED)
                server.pkr.bUseRevPath = KVT_FALSE;
            else
                server.pkr.bUseRevPath = pkr->reversePathGet() != 0 ? KVT_TRUE : KVT_FALSE;
            status = pkr->streamCreate(&server);
        }
        // Taken over only after the creation succeeded, and read back from the structure that
        // streamCreate was given.
        if (status == KVT_OK)
            serverId = server.pkr.serverId;
    }
    if (socketStep)
        streamCreatedSocket(r, cfg);
    // Comes after the server's creation because the entry carries the server id.
    if (refSelect()) {
        const exampleRefSelectProtocolStreamAddS add{r->streamHandle, r->clockHandle, serverId};
        refSelectSend(EXAMPLE_REF_SELECT_MSG_PROTOCOL_STREAM, EXAMPLE_REF_SELECT_ACTION_ADD, add);
    }
}

// Undoes streamCreated in an order that matters: the socket pointer lives in the extension record,
// so the socket is closed first and the record freed last. The traced status is that of the close,
// or KVT_OK when there is no record.
void streamDeleted(void *data)
{
    if (data == nullptr) {
        kvt_TraceAlways("examplePtpEventStreamDelete: eventData == NULL; return status = %d", kvt_W(KVT_INVALID_POINTER));
        return;
    }
    const auto *r = static_cast<const kvt_PtpEventStreamDeleteS *>(data);
    kvt_StatusE status = KVT_OK;
    auto *ext = static_cast<examplePtpStreamExtDataS *>(r->extData);
    if (ext != nullptr)
        status = examplePtpSocketClose(&ext->socket);
    if (refSelect()) {
        const exampleRefSelectProtocolStreamDeleteS del{r->streamHandle, r->clockHandle};
        refSelectSend(EXAMPLE_REF_SELECT_MSG_PROTOCOL_STREAM, EXAMPLE_REF_SELECT_ACTION_DELETE, del);
    }
    if (ext != nullptr)
        examplePtpStreamExtDataFree(&ext);
    kvt_TraceAlways("examplePtpEventStreamDelete: return status = %d", kvt_W(status));
}

void streamState(void *data)
{
    if (data == nullptr) {
        kvt_TraceAlways("   (ERROR) eventData is NULL.");
        return;
    }
    const auto *r = static_cast<const kvt_PtpEventStreamStateS *>(data);
    kvt_TraceLog(MOD, 3, "Stream %d to State %d (%s)", kvt_W(r->streamHandle), kvt_W(r->newState),
                 kvt_W(kvt_PtpOperStateToStr(r->newState)));
    // KVT_PTP_STREAM_STATE_INVALID itself passes without the error line; values above it lie
    // outside the known states.
    if (r->newState > KVT_PTP_STREAM_STATE_INVALID)
        kvt_TraceLog(MOD, 1, "(ERROR) Bad stream operating state (%d).", kvt_W(r->newState));
}

// Refreshes the candidate's entry in reference selection between two best-master events. It does
// nothing without reference selection, where each best-master event brings its own candidate list.
void streamKeepAlive(void *data)
{
    if (data == nullptr) {
        kvt_TraceAlways("examplePtpEventStreamKeepAlive: (ERROR) eventData is NULL.");
        return;
    }
    const auto *r = static_cast<const kvt_PtpEventKeepAliveS *>(data);
    if (refSelect())
        refSelectStreamUpdate(r->clockHandle, r->profile, r->candidate);
}

/* ---- Event 9: the application's best-master choice --------------------------------------------- */

void bmcaUpdate(void *data)
{
    // Runs in four stages: compare the local clock with each candidate, point the packet engine at
    // the winner, set the egress clockClass override if asked for, and hand the resulting parent
    // data to the clock. With reference selection on, the data is passed on and none of these
    // stages run here.
    constexpr const char *FN = "examplePtpEventClockBmcaUpdate";
    kvt_TraceLog(MOD_BMC, 3, "%s:", kvt_W(FN));
    if (data == nullptr) {
        kvt_TraceAlways("%s: (ERROR) eventData is NULL.", kvt_W(FN));
        return;
    }
    const auto *r = static_cast<const kvt_PtpEventBmcaUpdateS *>(data);
    kvt_PtpClockCreateS config{};
    // The configuration supplies slaveOnly and egressClassUpdateTrigger for the stages below.
    // Without it the event is dropped before reference selection hears of it.
    if (kvt_PtpClockConfigGet(r->clockHandle, &config) != KVT_OK) {
        kvt_TraceAlways("%s: (ERROR): Unable to retrieve Data for Clock (%d)", kvt_W(FN), kvt_W(r->clockHandle));
        return;
    }
    const uint32_t profile = r->profile;
    // The count is cut to KVT_PTP_BMCA_MAX_CANDIDATES, and a missing list counts as empty, so the
    // loops below run zero times and the local clock remains the choice.
    const uint16_t count =
        r->candidates != nullptr ? (r->numCandidates < KVT_PTP_BMCA_MAX_CANDIDATES ? r->numCandidates
                                                                                   : KVT_PTP_BMCA_MAX_CANDIDATES)
                                 : 0;
    if (refSelect()) {
        // The clock's entry is sent ahead of the candidates, whose records refer to it by clockId.
        // The choice is then left to reference selection, so this path sets neither a parent nor a
        // server.
        refSelectClockUpdate(r->clockHandle, profile, r->localData);
        for (uint16_t i = 0; i < count; i++)
            refSelectStreamUpdate(r->clockHandle, profile, r->candidates[i]);
        return;
    }
    // Checked after the reference-selection branch, so it limits only the comparison made here.
    // For an unknown profile the current parent data stays as it is.
    if (profile >= KVT_PTP_PROFILE_NUM) {
        kvt_TraceAlways("%s: Unknown CLOCK PROFILE %d:: Custom Comparison Required.)", kvt_W(FN), kvt_W(profile));
        return;
    }
    /* Best so far: the local clock (id -1). A slave-only clock never
     * serves its own time, so there the first candidate wins whatever the
     * local data say (its priority1 128 would beat every server of 150). */
    const bool slaveOnly = config.defaultDS.slaveOnly == KVT_TRUE;
    // The best entry is held in three forms side by side. The profile decides which one is
    // compared, and all three are replaced together when a candidate wins.
    int32_t best = -1;
    int32_t standby = -1;
    kvt_PtpBmcCompareDataS bestDefault = r->localData;
    G8265p1Data best8265 = g8265p1Of(r->localData);
    kvt_PtpG8275BmcaDataS best8275 = g8275Of(r->localData);
    for (uint16_t i = 0; i < count; i++) {
        const kvt_PtpBmcaCandidateS &c = r->candidates[i];
        int8_t result;
        const char *reason = "unknown";
        const char *which;
        // Holds only until a first candidate is taken. From then on best is 0 or more, and later
        // candidates must win by the profile's comparison.
        if (best < 0 && slaveOnly) {
            result = -1;
            reason = "slaveOnly";
            which = "slave-only clock";
        } else if (profile == KVT_PTP_PROFILE_G8265_1) {
            // The current best is the first argument, so a negative result means the candidate is
            // better. An equal result keeps the best, so of two equal candidates the earlier in
            // the list stays.
            result = g8265p1Compare(best8265, formOf<G8265p1Data>(c), &reason);
            which = "G8265.1 profile";
        } else if (isG8275(profile)) {
            kvt_PtpBmcReasonS rs{};
            const kvt_PtpG8275BmcaDataS cand = formOf<kvt_PtpG8275BmcaDataS>(c);
            result = kvt_PtpBmcaG8275ProfileComparison(&best8275, &cand, &rs);
            reason = rs.reason;
            which = "G8275.1 profile";
        } else {
            kvt_PtpBmcReasonS rs{};
            // Other profiles compare the common comparison records, with no profile data involved.
            result = static_cast<int8_t>(kvt_PtpV2BmcDataSetCompareOrEmpty(&bestDefault, &c.compareData, &rs));
            reason = rs.reason;
            which = "default profile";
        }
        char line[160];
        // The format is built in two steps: only the profile text goes in now, and the doubled
        // percent signs come out as single ones for the trace call below.
        snprintf(line, sizeof line, "%%s: PTP server %%d %%s than %%d (%s, reason %%s)", which);
        // The cast makes the local clock's id of -1 appear as 65535 in this line.
        kvt_TraceLog(MOD_BMC, 2, line, kvt_W(FN), kvt_W(static_cast<uint16_t>(best)), kvt_W(result < 0 ? "worse" : "better"),
                     kvt_W(c.streamHandle), kvt_W(reason != nullptr ? reason : ""));
        if (result < 0) {
            // The standby is the entry that the winner displaced, not a ranked second. If streams
            // 3 and 5 win in turn, best is 5 and standby 3; a later loser changes neither, even if
            // it is better than 3. It is used in the trace lines only.
            standby = best;
            best = static_cast<int32_t>(c.streamHandle);
            bestDefault = c.compareData;
            // Both forms are copied from the same bytes, but only the one that fits the profile is
            // compared in the next round. The size checks near the top keep both copies inside the
            // profile data.
            best8265 = formOf<G8265p1Data>(c);
            best8275 = formOf<kvt_PtpG8275BmcaDataS>(c);
        }
    }
    auto *device = static_cast<kvt_ParamsS *>(r->hwContext);
    const examplePtpPkrOpsS *pkr = examplePtpPkrOps();
    uint32_t lockState = KVT_FREQ_LOCK_ACQUIRING;
    if (best < 0) {
        const bool virtualParent = false;
        kvt_TraceLog(MOD_BMC, 2, virtualParent ? "%s: Virtual Port selected as the best" : "%s: Clock defaultDS selected as the best",
                     kvt_W(FN));
        kvt_TraceLog(MOD_BMC, 2, "Best is Virtual Port:%d , bestPktStream:%d, standbyPktStream:%d", kvt_W(virtualParent ? 1 : 0),
                     kvt_W(-1), kvt_W(standby));
        kvt_TraceLog(MOD_BMC, 1, "%s: no valid packet server available, TODO ...", kvt_W(FN));
    } else {
        kvt_TraceLog(MOD_BMC, 2, "Best is Virtual Port:%d , bestPktStream:%d, standbyPktStream:%d", kvt_W(0), kvt_W(best),
                     kvt_W(standby));
        // Preset to packet mode, so a query that leaves the variable alone leads to the packet
        // server being selected.
        uint32_t mode = KVT_PACKET_MODE;
        pkr->deviceRefModeGet(device, &mode);
        const uint16_t server = static_cast<uint16_t>(exampleAppStreamHandleToServerId(static_cast<uint32_t>(best)));
        if (mode == KVT_PACKET_MODE) {
            kvt_TraceLog(MOD_BMC, 2, "%s: KVT_PACKET_MODE selecting active server %d", kvt_W(FN), kvt_W(best));
            pkr->activeRefSet(device, server);
        } else if (mode == KVT_HYBRID_MODE) {
            pkr->activeRefSet(device, server);
            kvt_TraceLog(MOD_BMC, 1, "%s: KVT_HYBRID_MODE selected ... TODO best server %d", kvt_W(FN), kvt_W(best));
        } else if (mode == KVT_ELECTRIC_MODE) {
            // In electric mode the packet server takes over only once the electrical reference has
            // failed. The preset of lockState is a different state, so a query that does not fill
            // it in leads to monitoring.
            pkr->deviceLockStatusGet(device, &lockState);
            if (lockState == KVT_REF_FAILED) {
                kvt_TraceLog(MOD_BMC, 2, "%s: KVT_ELECTRIC_MODE REF_FAILED, picking packet server %d", kvt_W(FN), kvt_W(best));
                pkr->activeRefSet(device, server);
            } else {
                kvt_TraceLog(MOD_BMC, 2, "%s: KVT_ELECTRIC_MODE, monitoring packet server %d", kvt_W(FN), kvt_W(best));
                // The packet server is only watched and does not drive the clock, so the parent
                // data goes back to the local clock's. Otherwise the clock would announce a
                // grandmaster it does not follow.
                bestDefault = r->localData;
            }
        }
    }
    // The override is worked out anew at each best-master event that gets this far, so a change of
    // lock shows in the announced class from the next such event on.
    if (config.egressClassUpdateTrigger == 1) {
        uint16_t server = 0;
        uint32_t fwdDisabled = 0;
        uint32_t revDisabled = 0;
        const kvt_StatusE got = pkr->current1HzConfigGet(device, &server, &fwdDisabled, &revDisabled);
        // Phase lock is expected only if the 1 Hz configuration was read and both directions are
        // in use. With revDisabled at 1, for example, a frequency lock is as much as can be
        // reached and counts as locked.
        const uint32_t expected =
            (got != KVT_OK || fwdDisabled != 0 || revDisabled != 0) ? KVT_FREQ_LOCK_ACQUIRED : KVT_PHASE_LOCK_ACQUIRED;
        uint32_t state = KVT_FREQ_LOCK_ACQUIRING;
        pkr->deviceLockStatusGet(device, &state);
        uint8_t override;
        if (state == expected) {
            kvt_TraceLog(MOD_BMC, 1, "%s: PKR locked, disabled egress clockClass override", kvt_W(FN));
            // Zero is the value that lifts the override, as the trace line above says, so it
            // cannot be used to announce a class of 0.
            override = 0;
        } else if (pkr->bcAlgorithmGet() == 6) {
            kvt_TraceLog(MOD_BMC, 1, "%s: PKR not locked, BC egress clockClass override 255", kvt_W(FN));
            override = 255;
        } else {
            // Until the lock is reached the local clock's own class is announced instead of the
            // parent's, narrowed to the 8 bits that the setter takes.
            override = static_cast<uint8_t>(r->localData.clockClass);
            kvt_TraceLog(MOD_BMC, 1, "%s: PKR not locked, egress clockClass override %u", kvt_W(FN), kvt_W(override));
        }
        kvt_PtpClockEgressClockClassSet(r->clockHandle, override);
    }
    // Comes last because bestDefault may have gone back to the local data in electric mode. It
    // also runs when no candidate won, and then makes the local clock's data the parent data.
    const kvt_StatusE parent = kvt_PtpClockExternalParentDsSet(r->clockHandle, &bestDefault);
    if (parent != KVT_OK)
        kvt_TraceLog(MOD_BMC, 1, "%s: parent data set not taken, status %u", kvt_W(FN), kvt_W(parent));
}

/* ---- Event 10 ------------------------------------------------------------------------------------ */
void servoData(void *data)
{
    // Tested ahead of everything else, so that during a shutdown no timestamp reaches the servo
    // and the statistics stand still too.
    if (osShutdownInProgress == 1) {
        kvt_TraceLog(KVT_TRACE_MOD_APP_EVENT, 1, "%s(): PTP in shutdown mode..Not sending the timestamps to servo",
                     kvt_W("examplePtpEventServoData"));
        return;
    }
    if (data == nullptr)
        return;
    const auto *r = static_cast<const kvt_PtpEventServoDataS *>(data);
    // A copy, because it is made positive for the trace and the statistics, while the servo must
    // get the signed original further down.
    kvt_TimeStampS ofm = r->offsetFromMaster;
    char sign = '+';
    if (kvt_PtpTimeStampIsNegative(&ofm)) {
        kvt_PtpTimeStampNegate(&ofm);
        sign = '-';
    }
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 4, "examplePtpEventServoData: Stream %u: tsPairType=%u, corr=0x%08x%08x, peerMeanDelay=0x%08x%08x",
                 kvt_W(r->streamHandle), kvt_W(r->tsPairType), kvt_W(r->correctionField.hi), kvt_W(r->correctionField.lo),
                 kvt_W(r->peerMeanPathDelay.hi), kvt_W(r->peerMeanPathDelay.lo));
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 4, "examplePtpEventServoData: Stream %u: OFM=%c%u:%u.%09u, OFMvalid=%u",
                 kvt_W(r->streamHandle), kvt_W(sign), kvt_W(ofm.secondsField.hi), kvt_W(ofm.secondsField.lo),
                 kvt_W(ofm.nanosecondsField), kvt_W(r->offsetFromMasterValid));
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 4, "examplePtpEventServoData:           rxTs=%u:%u.%09u, txTs=%u:%u.%09u",
                 kvt_W(r->rxTs.secondsField.hi), kvt_W(r->rxTs.secondsField.lo), kvt_W(r->rxTs.nanosecondsField),
                 kvt_W(r->txTs.secondsField.hi), kvt_W(r->txTs.secondsField.lo), kvt_W(r->txTs.nanosecondsField));
    // An offset not marked valid stays out of the statistics. The seconds halves are joined first:
    // hi 0, lo 3 and 5 ns give 3,000,000,005.
    if (r->offsetFromMasterValid == 1) {
        const uint64_t secs = (static_cast<uint64_t>(ofm.secondsField.hi) << 32) | ofm.secondsField.lo;
        ofmUpdate(r->streamHandle, secs * KVT_PTP_NS_PER_SEC + (ofm.nanosecondsField & KVT_PTP_TS_NS_MASK));
    }
    examplePkrTimestampS pair{};
    pair.serverId = static_cast<uint16_t>(exampleAppStreamHandleToServerId(r->streamHandle));
    pair.rxTs = r->rxTs;
    pair.txTs = r->txTs;
    pair.correctionField = r->correctionField;
    pair.peerDelayValid = 0;
    pair.bForward = 1;
    // Pairs are forward unless they come from the delay exchange, which measures the direction
    // from slave to master.
    if (r->tsPairType == KVT_PTP_TS_PAIR_DELAY)
        pair.bForward = 0;
    // Only a peer-to-peer sync pair brings a path delay; for other types the field stays zero and
    // is marked as not valid.
    if (r->tsPairType == KVT_PTP_TS_PAIR_SYNC_P2P) {
        pair.peerDelayValid = 1;
        pair.peerMeanPathDelay = r->peerMeanPathDelay;
    }
    // Taken from the event and not from the local copy, whose sign was removed. Only the low 32
    // bits of the seconds are passed on.
    pair.offsetFromMasterSecondsLo = r->offsetFromMaster.secondsField.lo;
    pair.offsetFromMasterNanoseconds = r->offsetFromMaster.nanosecondsField;
    pair.offsetFromMasterValid = r->offsetFromMasterValid;
    const auto *ext = static_cast<const examplePtpStreamExtDataS *>(r->streamExtData);
    // The device handle is needed only for the servo call, so a stream without one has been traced
    // and counted by now, but its timestamps go no further.
    if (ext == nullptr || ext->cguId == nullptr) {
        kvt_TraceAlways("examplePtpEventServoData: pStreamExtData=%p or pStreamExtData->cguId was NULL.", kvt_W(ext));
        return;
    }
    const kvt_StatusE status = examplePtpPkrOps()->processTimestamp(ext->cguId, &pair);
    if (status != KVT_OK) {
        kvt_TraceLog(MOD, 1, "kvt_PkrProcessTimestamp() failed with status=%lu.", kvt_W(status));
        kvt_TraceLog(KVT_TRACE_MOD_DPLL_STEP, 1, "kvt_PkrProcessTimestamp() failed with status=%lu.", kvt_W(status));
    }
}

void rateTooLow(void *data)
{
    if (data == nullptr) {
        kvt_TraceAlways("   (ERROR) eventData is NULL.");
        return;
    }
    const auto *r = static_cast<const kvt_PtpEventRxRateS *>(data);
    // The alarm is traced under both modules, so it shows if either one is turned up; with both on
    // it appears twice.
    for (kvt_TraceModIdT m : {static_cast<kvt_TraceModIdT>(MOD), static_cast<kvt_TraceModIdT>(KVT_TRACE_MOD_PTP_RX)})
        kvt_TraceLog(m, 1, "Stream %lu: [PTP ALARM] %s rxCount=%lu, expected=%lu, period=%u sec.", kvt_W(r->streamHandle),
                     kvt_W(kvt_PtpV2MsgTypeToStr(r->messageType)), kvt_W(r->rxCount), kvt_W(r->expectedCount),
                     kvt_W(r->period));
}

void squelch(void *data)
{
    if (data == nullptr) {
        kvt_TraceAlways("   (ERROR) eventData is NULL.");
        return;
    }
    const auto *r = static_cast<const kvt_PtpEventSquelchS *>(data);
    kvt_TraceAlways("Clock %lu: SQUELCH event - Output clocks %s.", kvt_W(r->clockHandle),
                    kvt_W(r->squelch != 0 ? "ENABLED" : "DISABLED"));
}

// Follows a changed message rate in two stages: the packet engine is told the server's new rate,
// then the 1 Hz configuration of that direction is written again with it. Both need the device
// from the stream's extension record, so the handler stops without one.
void msgInterval(void *data)
{
    constexpr const char *FN = "examplePtpEventMsgIntvlChange";
    kvt_TraceAlways("%s: EVENT Notification", kvt_W(FN));
    if (data == nullptr) {
        kvt_TraceAlways("   (ERROR) eventData is NULL.");
        return;
    }
    const auto *r = static_cast<const kvt_PtpEventMsgIntervalS *>(data);
    const auto *ext = static_cast<const examplePtpStreamExtDataS *>(r->streamExtData);
    if (ext == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: streamExtData");
        return;
    }
    if (ext->cguId == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: cguId");
        return;
    }
    // In PTP version 2, Sync is type 0, Delay_Req 1 and Pdelay_Req 2. Higher types, such as
    // Announce, carry no rate that the servo depends on.
    if (r->messageType > KVT_PTP_V2_MSG_PDELAY_REQ)
        return;
    const uint32_t forward = r->messageType == KVT_PTP_V2_MSG_SYNC ? 1 : 0;
    const uint16_t server = static_cast<uint16_t>(exampleAppStreamHandleToServerId(r->streamHandle));
    const int32_t pps = kvt_PtpLog2IntervalToPps(r->newLogInterval);
    const examplePtpPkrOpsS *pkr = examplePtpPkrOps();
    kvt_StatusE status = pkr->notifyServerPktRateChange(ext->cguId, server, forward, pps);
    if (status != KVT_OK) {
        kvt_TraceAlways("Stream %lu: Call to kvt_PkrNotifyServerPktRateChange() failed with status=%d.\r\n",
                        kvt_W(r->streamHandle), kvt_W(status));
        return;
    }
    // A request's rate concerns the reverse direction, which has no 1 Hz configuration to renew
    // while the reverse path is off.
    if (forward == 0 && pkr->reversePathGet() == 0)
        return;
    examplePkr1HzConfigS cfg{};
    status = pkr->server1HzConfigGet(ext->cguId, server, forward, &cfg);
    if (status != KVT_OK) {
        kvt_TraceAlways("Server %lu: Call to kvt_PkrGetServer1HzConfigData() failed with status=%d.\r\n", kvt_W(server),
                        kvt_W(status));
        return;
    }
    // A direction that is switched off must stay off; the call below would configure it.
    if (cfg.disabled != 0)
        return;
    // The realignment settings are the ones just read, so the packet rate is the one value meant
    // to change.
    status = pkr->configure1Hz(ext->cguId, 1, server, cfg.realignmentType, cfg.realignmentInterval, forward, pps, 0);
    if (status != KVT_OK)
        kvt_TraceAlways("Server %u: Call to exampleConfigure1Hz() %s failed with status=%d.\r\n", kvt_W(server),
                        kvt_W(forward != 0 ? "forward" : "reverse"), kvt_W(status));
}

void parentDs(void *data)
{
    if (data == nullptr) {
        kvt_TraceAlways("   (ERROR) eventData is NULL.");
        return;
    }
    const auto *r = static_cast<const kvt_PtpEventParentDsS *>(data);
    char clockId[KVT_PTP_CLOCK_IDENTITY_STR_LEN];
    char gmId[KVT_PTP_CLOCK_IDENTITY_STR_LEN];
    char source[KVT_PTP_PORT_IDENTITY_STR_LEN];
    kvt_PtpClockIdentityToStr(r->clockIdentity, clockId);
    kvt_PtpClockIdentityToStr(r->parentDS.grandmasterIdentity, gmId);
    kvt_PtpPortIdentityToStr(&r->parentDS.parentPortIdentity, source);
    // The block is printed with kvt_TraceAlways, so the module's level has to be checked by hand.
    // It appears from level 2 on, and not when the level cannot be told.
    const kvt_TraceLevelT level = kvt_TraceLevelGet(KVT_TRACE_MOD_PTP_STATE);
    if (level == KVT_TRACE_LEVEL_INVALID || level <= 1)
        return;
    char line[65];
    memset(line, '=', 64);
    line[64] = '\0';
    const kvt_PtpClockQualityS &q = r->parentDS.grandmasterClockQuality;
    kvt_TraceAlways("Parent Data Set Update Event message: Clock %u:(%s) ", kvt_W(r->clockHandle), kvt_W(clockId));
    kvt_TraceAlways("%s", kvt_W(line));
    kvt_TraceAlways("    GM Identity:  %s", kvt_W(gmId));
    kvt_TraceAlways("    Source Port:  %s", kvt_W(source));
    kvt_TraceAlways("     GM Quality:  %d:0x%02X:0x%04X", kvt_W(q.clockClass), kvt_W(q.clockAccuracy),
                    kvt_W(q.offsetScaledLogVariance));
    kvt_TraceAlways(" GM Priority1/2:  %d:%d", kvt_W(r->parentDS.grandmasterPriority1),
                    kvt_W(r->parentDS.grandmasterPriority2));
    kvt_TraceAlways("%s", kvt_W(line));
}

// Gives the unicast grant event a row in the table, so that it is ignored quietly instead of being
// traced by unknownEvent.
void nothing(void *) {}

void contractExpired(void *data)
{
    if (data == nullptr) {
        kvt_TraceAlways("   (ERROR) eventData is NULL.");
        return;
    }
    const auto *r = static_cast<const kvt_PtpEventContractExpiredS *>(data);
    kvt_TraceAlways("Stream %u: %s %s contract expired", kvt_W(r->streamHandle),
                    kvt_W(kvt_PtpV2MsgTypeToStr(r->messageType)), kvt_W(r->direction != 0 ? "TX" : "RX"));
}

// Prints the three port identities side by side, so that the answering port can be told from the
// one that asked and the one that received. Of the receive time's seconds only the low 32 bits are
// shown.
void multiplePeerResp(void *data)
{
    kvt_TraceAlways("examplePtpEventMultiplePeerResp: Multiple Peer Response Notification.");
    if (data == nullptr) {
        kvt_TraceAlways("       >>>: (ERROR) eventData is NULL.");
        return;
    }
    const auto *r = static_cast<const kvt_PtpEventMultiplePeerRespS *>(data);
    char tx[KVT_PTP_PORT_IDENTITY_STR_LEN];
    char req[KVT_PTP_PORT_IDENTITY_STR_LEN];
    char rx[KVT_PTP_PORT_IDENTITY_STR_LEN];
    kvt_PtpPortIdentityToStr(&r->sourcePortIdentity, tx);
    kvt_PtpPortIdentityToStr(&r->requestingPortIdentity, req);
    kvt_PtpPortIdentityToStr(&r->portIdentity, rx);
    kvt_TraceAlways("   streamHandle: %u", kvt_W(r->streamHandle));
    kvt_TraceAlways("     sequenceId: %u", kvt_W(r->sequenceId));
    kvt_TraceAlways("           rxTs: %010u:%010u", kvt_W(r->rxTs.secondsField.lo), kvt_W(r->rxTs.nanosecondsField));
    kvt_TraceAlways("      TX PortId: %s", kvt_W(tx));
    kvt_TraceAlways("     REQ PortId: %s", kvt_W(req));
    kvt_TraceAlways("      RX PortId: %s", kvt_W(rx));
}

void unknownTlv(void *data)
{
    if (data == nullptr) {
        kvt_TraceAlways("   (ERROR) eventData is NULL.");
        return;
    }
    const auto *r = static_cast<const kvt_PtpEventTlvS *>(data);
    kvt_TraceAlways("Unknown TLV: Port %u: ", kvt_W(r->portHandle));
    kvt_TraceAlways("%s", kvt_W(LINE39));
    // Unlike the lines above, the header is subject to the trace level: it shows only with the TLV
    // module at 2 or more.
    kvt_PtpV2MsgHeaderTrace(&r->msg.header, KVT_TRACE_MOD_PTP_TLV, 2);
}

// Only reports the change of the two leap flags; it sets nothing in the clock, unlike
// utcOffsetChange.
void leapChange(void *data)
{
    if (data == nullptr) {
        kvt_TraceAlways("   (ERROR) eventData is NULL.");
        return;
    }
    const auto *r = static_cast<const kvt_PtpEventTimePropertiesS *>(data);
    kvt_TraceAlways("LEAP Seconds Change Event: Clock %u: ", kvt_W(r->clockHandle));
    kvt_TraceAlways("%s", kvt_W(LINE38));
    kvt_TraceAlways("  Parameter  |  current  |  previous  |");
    kvt_TraceAlways("%s", kvt_W(LINE38));
    kvt_TraceAlways("   leap59    |     %d     |     %d      |", kvt_W(r->currentTimeProperties.leap59),
                    kvt_W(r->previous.leap.leap59));
    kvt_TraceAlways("   leap61    |     %d     |     %d      |", kvt_W(r->currentTimeProperties.leap61),
                    kvt_W(r->previous.leap.leap61));
    kvt_TraceAlways("%s", kvt_W(LINE38));
}

void utcOffsetChange(void *data)
{
    if (data == nullptr) {
        kvt_TraceAlways("   (ERROR) eventData is NULL.");
        return;
    }
    const auto *r = static_cast<const kvt_PtpEventTimePropertiesS *>(data);
    const kvt_PtpTimePropertiesDS &now = r->currentTimeProperties;
    kvt_TraceAlways("UTC Offset Change Event: Clock %u: ", kvt_W(r->clockHandle));
    kvt_TraceAlways("%s", kvt_W(LINE38));
    kvt_TraceAlways("  Parameter  |  current  |  previous  |");
    kvt_TraceAlways("%s", kvt_W(LINE38));
    kvt_TraceAlways("  utcOffset  |     %3d   |     %3d    |", kvt_W(now.currentUtcOffset),
                    kvt_W(r->previous.utc.currentUtcOffset));
    kvt_TraceAlways("  utcValid   |       %d   |       %d    |", kvt_W(now.currentUtcOffsetValid),
                    kvt_W(r->previous.utc.currentUtcOffsetValid));
    kvt_TraceAlways("%s", kvt_W(LINE38));
    // The received offset is taken into the clock only when it is flagged as valid. The flag is
    // tested first, so an offset without it never reaches the setter.
    if (now.currentUtcOffsetValid == KVT_TRUE && kvt_PtpClockUtcOffsetSet(r->clockHandle, now.currentUtcOffset) != KVT_OK)
        kvt_TraceAlways("examplePtpEventUtcOffsetChange: ERROR Setting Local Current UTC Offset");
}

// Shows the stepsRemoved of the received Announce beside the limit, with its sender and the
// receiving port, so the path that is too long can be found.
void maxStepsRemoved(void *data)
{
    if (data == nullptr) {
        kvt_TraceAlways("   (ERROR) eventData is NULL.");
        return;
    }
    const auto *r = static_cast<const kvt_PtpEventMaxStepsRemovedS *>(data);
    char src[KVT_PTP_PORT_IDENTITY_STR_LEN];
    char rx[KVT_PTP_PORT_IDENTITY_STR_LEN];
    kvt_PtpPortIdentityToStr(&r->announce.header.sourcePortIdentity, src);
    kvt_PtpPortIdentityToStr(&r->portIdentity, rx);
    kvt_TraceAlways("MAX Steps Removed Event message: Clock %u: ", kvt_W(r->clockHandle));
    kvt_TraceAlways("%s", kvt_W(LINE38));
    kvt_TraceAlways("               Source Port:  %s", kvt_W(src));
    kvt_TraceAlways("            Receiving Port:  %s", kvt_W(rx));
    kvt_TraceAlways("  Transmitted stepsRemoved:  %d", kvt_W(r->announce.body.announce.stepsRemoved));
    kvt_TraceAlways("    Max stepsRemoved Limit:  %d", kvt_W(r->maxStepsRemoved));
    kvt_TraceAlways("%s", kvt_W(LINE38));
}

void portFaulty(void *data)
{
    if (data == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: eventData");
        return;
    }
    const auto *r = static_cast<const kvt_PtpEventPortFaultS *>(data);
    kvt_TraceAlways("Port Faulty: Port %u:", kvt_W(r->portHandle));
    kvt_TraceAlways("Port Faulty: Fault Type %u:", kvt_W(r->faultType));
    kvt_TraceAlways("%s", kvt_W(LINE39));
}

void streamDisqualified(void *data)
{
    if (data == nullptr) {
        kvt_TraceAlways("   (ERROR) eventData is NULL.");
        return;
    }
    const auto *r = static_cast<const kvt_PtpEventStreamDisqualifiedS *>(data);
    if (refSelect()) {
        // Apart from the two ids the record stays zero, so ptpDataValid is 0 where
        // refSelectStreamUpdate sends 1. It is sent as an update and not as a delete, because the
        // stream itself still exists.
        exampleRefSelectProtocolStreamS invalid{};
        invalid.streamId = r->streamHandle;
        invalid.clockId = r->clockHandle;
        refSelectSend(EXAMPLE_REF_SELECT_MSG_PROTOCOL_STREAM, EXAMPLE_REF_SELECT_ACTION_UPDATE, invalid);
    } else {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_STATE, 2, "Stream Disqualified Event Message: streamHandle: %u", kvt_W(r->streamHandle));
    }
}

// Only traces the message, at level 2 of the TLV module; no answer is sent and no setting is
// changed from here.
void mgmtTlv(void *data)
{
    if (data == nullptr) {
        kvt_TraceAlways("   (ERROR) eventData is NULL.");
        return;
    }
    const auto *r = static_cast<const kvt_PtpEventMgmtTlvS *>(data);
    constexpr kvt_TraceModIdT M = KVT_TRACE_MOD_PTP_TLV;
    kvt_TraceLog(M, 2, "Management TLV: Port %u:", kvt_W(r->portHandle));
    kvt_TraceLog(M, 2, "%s", kvt_W(LINE39));
    kvt_PtpV2MsgHeaderTrace(&r->msg.header, M, 2);
    kvt_TraceLog(M, 2, "Management TLV: Rx Port Number: %u", kvt_W(r->portIdentity.portNumber));
    kvt_TraceLog(M, 2, "Management TLV: tlvLength: %u", kvt_W(r->tlvLength));
    kvt_TraceLog(M, 2, "Management TLV: managementId: %u", kvt_W(r->managementId));
    kvt_TraceLog(M, 2, "Management TLV: startingBoundaryHops: %u", kvt_W(r->msg.body.mgmt.startingBoundaryHops));
    kvt_TraceLog(M, 2, "Management TLV: boundaryHops: %u", kvt_W(r->msg.body.mgmt.boundaryHops));
    kvt_TraceLog(M, 2, "Management TLV: actionField: %u", kvt_W(r->msg.body.mgmt.actionField));
}

void portCreated(void *data)
{
    if (data == nullptr) {
        kvt_TraceAlways("   (ERROR) eventData is NULL.");
        return;
    }
    // Only traced: the port's socket is not opened in this handler, although portDeleted closes
    // it.
    const auto *r = static_cast<const kvt_PtpPortEventS *>(data);
    kvt_TraceLog(MOD, 2, "examplePtpEventPortCreate: Port handle %d created (isVirtualPort %d)", kvt_W(r->portHandle),
                 kvt_W(r->isVirtual));
}

void followUpInfoOne(const char *which, const kvt_Ptp802p1FollowUpInfoS &t)
{
    // The same flag serves both conversions in this function. Each result is printed before the
    // next call writes the flag again.
    kvt_BooleanE valid = KVT_FALSE;
    const int32_t rate = kvt_Ptp802p1ScaledRateOffsetToPpb(t.cumulativeScaledRateOffset, &valid);
    char line[128];
    // As in bmcaUpdate, the format is made in two steps: "Old" or "New" goes in now, and the
    // doubled percent signs are left for the trace call.
    snprintf(line, sizeof line, "Followup Info TLV %s: cumulativeScaledRateOffset: %%d (%%d ppb, valid %%d)", which);
    kvt_TraceLog(MOD, 1, line, kvt_W(t.cumulativeScaledRateOffset), kvt_W(rate), kvt_W(valid));
    snprintf(line, sizeof line, "Followup Info TLV %s: gmTimeBaseIndicator: %%d", which);
    kvt_TraceLog(MOD, 1, line, kvt_W(t.gmTimeBaseIndicator));
    // The three 32-bit words are printed without gaps, as one number of 24 hexadecimal digits with
    // word 0 in front.
    snprintf(line, sizeof line, "Followup Info TLV %s: lastGmPhaseChange: 0x%%08x%%08x%%08x", which);
    kvt_TraceLog(MOD, 1, line, kvt_W(t.lastGmPhaseChange[0]), kvt_W(t.lastGmPhaseChange[1]),
                 kvt_W(t.lastGmPhaseChange[2]));
    const int32_t freq = kvt_Ptp802p1ScaledRateOffsetToPpb(t.scaledLastGmFreqChange, &valid);
    snprintf(line, sizeof line, "Followup Info TLV %s: scaledLastGmFreqChange: %%d (%%d ppb, valid %%d)", which);
    kvt_TraceLog(MOD, 1, line, kvt_W(t.scaledLastGmFreqChange), kvt_W(freq), kvt_W(valid));
}

void followUpInfo(void *data)
{
    if (data == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: eventData");
        return;
    }
    const auto *r = static_cast<const kvt_PtpEventFollowUpInfoS *>(data);
    char gm[KVT_PTP_CLOCK_IDENTITY_STR_LEN] = "";
    kvt_PtpClockIdentityToStr(r->grandmasterIdentity, gm);
    kvt_TraceLog(MOD, 1, "Followup Info TLV Changed Event: Best stream: %d, gmIdentity: %s",
                 kvt_W(static_cast<int32_t>(r->streamHandle)), kvt_W(gm));
    followUpInfoOne("Old", r->previous);
    followUpInfoOne("New", r->current);
}

void unknownEvent(kvt_PtpEventE id)
{
    kvt_TraceLog(MOD, 2, "   Unknown or unhandled event=%d.", kvt_W(id));
}

using HandlerFn = void (*)(void *);

// The handler is found by comparing ids, so the order of the rows is free. The search ends at the
// first match, so a second row for the same event would never run.
struct EventRow {
    kvt_PtpEventE id;
    HandlerFn fn;
};

/* The handler of every event the application acts on. */
constexpr EventRow EVENT_ROWS[] = {
    {KVT_PTP_EVENT_CONTRACT_REJECTED, contractRejected},
    {KVT_PTP_EVENT_CLOCK_CREATE, clockCreated},
    {KVT_PTP_EVENT_CLOCK_DELETE, clockDeleted},
    {KVT_PTP_EVENT_PORT_DELETE, portDeleted},
    {KVT_PTP_EVENT_STREAM_CREATE, streamCreated},
    {KVT_PTP_EVENT_STREAM_DELETE, streamDeleted},
    {KVT_PTP_EVENT_STREAM_STATE, streamState},
    {KVT_PTP_EVENT_STREAM_KEEP_ALIVE, streamKeepAlive},
    {KVT_PTP_EVENT_BMCA_UPDATE, bmcaUpdate},
    {KVT_PTP_EVENT_SERVO_DATA, servoData},
    {KVT_PTP_EVENT_RX_RATE_LOW, rateTooLow},
    {KVT_PTP_EVENT_SQUELCH, squelch},
    {KVT_PTP_EVENT_MSG_INTERVAL, msgInterval},
    {KVT_PTP_EVENT_PARENT_DS, parentDs},
    {KVT_PTP_EVENT_UNICAST_GRANT, nothing},
    {KVT_PTP_EVENT_CONTRACT_EXPIRED, contractExpired},
    {KVT_PTP_EVENT_MULTIPLE_PEER_RESP, multiplePeerResp},
    {KVT_PTP_EVENT_TLV_RECEIVED, unknownTlv},
    {KVT_PTP_EVENT_LEAP_CHANGE, leapChange},
    {KVT_PTP_EVENT_UTC_OFFSET_CHANGE, utcOffsetChange},
    {KVT_PTP_EVENT_MAX_STEPS_REMOVED, maxStepsRemoved},
    {KVT_PTP_EVENT_PORT_FAULT, portFaulty},
    {KVT_PTP_EVENT_STREAM_DISQUALIFIED, streamDisqualified},
    {KVT_PTP_EVENT_MGMT_TLV_RECEIVED, mgmtTlv},
    {KVT_PTP_EVENT_PORT_CREATE, portCreated},
    {KVT_PTP_EVENT_FOLLOW_UP_INFO, followUpInfo},
};

/* ---- Reports that the network can cause ----------------------------------------------------------
 * What a handler prints for an event that a received message (or a peer's
 * contract) causes is one report under the bound of its event, so that no
 * sender floods the log: the first few print, then one per interval, and
 * the first printed after some were held back says how many. Streams are
 * bounded where a peer can have them made: unicast ones (each opens its own
 * socket, and every open prints the socket table; that bound earns a report
 * back only every ten minutes). */
struct ReportRow {
    // A row's position also selects its entry in reportRates, so moving or adding rows shifts
    // which bound belongs to which event.
    kvt_PtpEventE id;
    const char *name; /* the report's first line, naming its bound */
};
constexpr ReportRow REPORT_ROWS[] = {
    {KVT_PTP_EVENT_CONTRACT_REJECTED, "Stream %u: Contract rejected: messageId=%u, errorType=%d"},
    {KVT_PTP_EVENT_STREAM_CREATE, "examplePtpEventStreamCreate: created stream %d Tx socket, status %d"},
    {KVT_PTP_EVENT_STREAM_DELETE, "examplePtpEventStreamDelete: return status = %d"},
    {KVT_PTP_EVENT_MSG_INTERVAL, "%s: EVENT Notification"},
    {KVT_PTP_EVENT_PARENT_DS, "Parent Data Set Update Event message: Clock %u:(%s) "},
    {KVT_PTP_EVENT_CONTRACT_EXPIRED, "Stream %u: %s %s contract expired"},
    {KVT_PTP_EVENT_MULTIPLE_PEER_RESP, "examplePtpEventMultiplePeerResp: Multiple Peer Response Notification."},
    {KVT_PTP_EVENT_TLV_RECEIVED, "Unknown TLV: Port %u: "},
    {KVT_PTP_EVENT_LEAP_CHANGE, "LEAP Seconds Change Event: Clock %u: "},
    {KVT_PTP_EVENT_UTC_OFFSET_CHANGE, "UTC Offset Change Event: Clock %u: "},
    {KVT_PTP_EVENT_MAX_STEPS_REMOVED, "MAX Steps Removed Event message: Clock %u: "},
    {KVT_PTP_EVENT_MGMT_TLV_RECEIVED, "Management TLV: Port %u:"},
    {KVT_PTP_EVENT_FOLLOW_UP_INFO, "Followup Info TLV Changed Event: Best stream: %d, gmIdentity: %s"},
};
constexpr uint32_t STREAM_REPORT_INTERVALS = 60; /* 60 x 10 s */
// One bound serves an event for all streams and clocks together, and it keeps its state between
// calls. Only the second entry is given the long interval; the entries after it are
// default-initialised like the first. The check below breaks the build if the stream-creation row
// leaves that position.
kvt_TraceRateS reportRates[std::size(REPORT_ROWS)] = {kvt_TraceRateS(), kvt_TraceRateS(STREAM_REPORT_INTERVALS)};
static_assert(REPORT_ROWS[1].id == KVT_PTP_EVENT_STREAM_CREATE, "the stream bound is the second");

/* A stream a peer can have made: unicast (event 5), or one with its own
 * socket (event 6). */
bool peerStream(kvt_PtpEventE id, const void *data)
{
    // Without data there is nothing to judge by, so the handler's error line for a missing record
    // prints without a bound.
    if (data == nullptr)
        return false;
    if (id == KVT_PTP_EVENT_STREAM_CREATE) {
        const kvt_PtpStreamCreateS *cfg = static_cast<const kvt_PtpEventStreamCreateS *>(data)->pStreamConfig;
        return cfg != nullptr && cfg->unicast == KVT_TRUE;
    }
    // The deletion is judged by the socket in the extension record, so this has to run while the
    // record still exists, that is before streamDeleted frees it.
    const auto *ext = static_cast<const examplePtpStreamExtDataS *>(static_cast<const kvt_PtpEventStreamDeleteS *>(data)->extData);
    return ext != nullptr && ext->socket != nullptr;
}

/* The bound of the event's report (name set), or NULL for an event that
 * prints as it comes. */
kvt_TraceRateS *reportRate(kvt_PtpEventE id, const void *data, const char **name)
{
    for (size_t i = 0; i < std::size(REPORT_ROWS); i++) {
        if (REPORT_ROWS[i].id != id)
            continue;
        // Streams that no peer can cause print without a bound, so the application's own streams
        // are not held back by a flood of others.
        if ((id == KVT_PTP_EVENT_STREAM_CREATE || id == KVT_PTP_EVENT_STREAM_DELETE) && !peerStream(id, data))
            return nullptr;
        *name = REPORT_ROWS[i].name;
        return &reportRates[i];
    }
    return nullptr;
}

} // namespace

// Entry point for the engine's events: it picks the bound of the event's report, then runs the
// matching handler from EVENT_ROWS, or unknownEvent if there is none. The bound must be looked up
// first, because streamDeleted frees the record that peerStream reads.
void examplePtpEventHandler(kvt_PtpEventE eventType, void *eventData)
{
    const char *name = nullptr;
    kvt_TraceRateS *rate = reportRate(eventType, eventData, &name);
    // The object lives until the function returns, so the handler's output falls within one
    // report. As an unnamed temporary it would end before the handler ran.
    kvt_TraceRateReport report(rate, name);
    kvt_TraceLog(MOD, 3, "examplePtpEventHandler: eventType=%lu", kvt_W(eventType));
    for (const EventRow &row : EVENT_ROWS) {
        if (row.id == eventType) {
            row.fn(eventData);
            return;
        }
    }
    unknownEvent(eventType);
}

// The slot is copied whole under the lock, so the figures belong together. Just after a report the
// count is 0 while the window still holds its samples.
kvt_StatusE examplePtpOfmStatsGet(uint32_t stream, examplePtpOfmStatsS *stats)
{
    KVT_CHECK_POINTER(stats);
    if (stream >= EXAMPLE_PTP_OFM_STREAMS)
        return KVT_PARAMETER_INVALID;
    std::lock_guard<std::mutex> l(ofmLock);
    *stats = ofm[stream];
    return KVT_OK;
}

// Empties the windows as well, unlike the reset at the end of a period, so the next spread is
// built from new samples alone.
void examplePtpOfmStatsClear(void)
{
    std::lock_guard<std::mutex> l(ofmLock);
    for (examplePtpOfmStatsS &s : ofm)
        s = examplePtpOfmStatsS{};
}

kvt_StatusE examplePtpRefSelectSend(uint32_t type, uint32_t action, const void *payload, uint32_t size)
{
    // The size is tested first, because the record has a fixed payload field and the copy below
    // must not run past it.
    if (size > EXAMPLE_REF_SELECT_PAYLOAD_BYTES) {
        kvt_TraceLog(MOD, 1, "examplePtpRefSelectSend: payload of %u bytes does not fit the record (%u)", kvt_W(size),
                     kvt_W(EXAMPLE_REF_SELECT_PAYLOAD_BYTES));
        return KVT_DATA_ERROR;
    }
    // A NULL payload is accepted when the size is 0, for messages that consist of type and action
    // alone.
    if (payload == nullptr && size != 0)
        return KVT_INVALID_POINTER;
    // The record starts zeroed, so the bytes behind a short payload are 0 and not leftovers from
    // the stack.
    exampleRefSelectBackplaneMsgS msg{};
    msg.type = type;
    msg.action = action;
    if (size != 0)
        memcpy(msg.payload, payload, size);
    return exampleRefSelectSendMsgToBackplane(&msg);
}
