/*
 * Answers the board's queries for PTP port statistics and PTP data sets by copying the stack's
 * state into flat board records. The statistics calls go through pickStream, which maps a (clock,
 * port) pair of the host's record to a stream handle by comparing far-end addresses; the counters
 * are then read or cleared by that handle. The data-set calls skip the stream search and copy
 * clock or port fields inside a callback that runs under the clock's lock. Clock and port numbers
 * are 1-based here, while the stack's clock indexes and port handles start at 0.
 */
#include "kvt_OrvPtpGetters.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_OrvText.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpStreamRecords.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpWalk.h"
#include "kvt_PtpTime.h"
#include "kvt_Trace.h"

namespace {

constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_BOARD_TIME;
// Handles 0..31 are searched; a stream with a higher handle would not be found.
constexpr uint32_t MAX_STREAMS = 32;

/* Which record group each counted message type fills. */
struct Counted {
    // The PTP messageType value, which is also the index into the counter groups read from the
    // stream.
    uint32_t msgType;
    kvt_OrvPtpMsgStatsS kvt_OrvPtpPortStatsS::*group;
};
constexpr std::array<Counted, 10> COUNTED = {{
    {0, &kvt_OrvPtpPortStatsS::sync},
    {1, &kvt_OrvPtpPortStatsS::delayReq},
    {2, &kvt_OrvPtpPortStatsS::pdelayReq},
    {3, &kvt_OrvPtpPortStatsS::pdelayResp},
    {8, &kvt_OrvPtpPortStatsS::followUp},
    {9, &kvt_OrvPtpPortStatsS::delayResp},
    {10, &kvt_OrvPtpPortStatsS::pdelayRespFollowUp},
    {11, &kvt_OrvPtpPortStatsS::announce},
    {12, &kvt_OrvPtpPortStatsS::signaling},
    {13, &kvt_OrvPtpPortStatsS::management},
}};

/* The stream that serves (clock, port): its handle, or -1 with the status
 * to answer. */
int32_t pickStream(const char *fn, OrvPtpAppS *app, uint32_t clockNum, uint32_t portNum, kvt_StatusE *status)
{
    *status = KVT_ERROR;
    OrvPtpAppPortS *entry = OrvPtpAppPortEntryGet(app, clockNum, portNum);
    if (entry == nullptr) {
        kvt_TraceAlways("Invalid Clock instance or Port number of NULL pointer for response");
        return -1;
    }
    if (entry->streamCfg.configured == 0) {
        kvt_TraceLog(MOD, 4, "%s(): Stream is not configured clkNum=%d portNum=%d", kvt_W(fn), kvt_W(clockNum),
                     kvt_W(portNum));
        return -1;
    }
    const bool masterRole = entry->clkMasterRole == 1;
    const bool boundary = app->clkBoundaryType == KVT_ORV_PTP_APP_BOUNDARY;
    if (masterRole)
        kvt_TraceLog(MOD, 4, "%s(): clkMasterRole=1", kvt_W(fn));
    if (boundary)
        kvt_TraceLog(MOD, 4, "%s(): clkBoundaryType=1", kvt_W(fn));
    // The entry lookup has already refused a NULL app and a clock number outside 1..4, so this
    // index stays within 0..3.
    const uint32_t profile = app->clock[clockNum - 1].profile;
    const uint32_t transport = entry->streamCfg.transport;
    /* A master of a unicast telecom profile serves its first stream,
     * whatever its address; one rule for the getter and the clear. */
    const bool firstStream =
        masterRole && !boundary && kvt_PtpProfileIsTelecomUnicast(static_cast<kvt_PtpProfileE>(profile));
    // The lowest matching handle wins. A handle that cannot be read, or whose stream has no
    // far-end address, is passed over rather than ending the search.
    for (uint32_t h = 0; h < MAX_STREAMS; ++h) {
        /* The far-end address is copied under the stream's clock lock: the
         * stream may be deleted at any time. */
        kvt_PtpPortAddressS dest{};
        // Only the copy is made under the lock; formatting, comparing and tracing work on dest
        // afterwards, so the lock is held briefly.
        if (kvt_PtpStreamWithMutex(h, [&dest](const kvt_PtpStreamS &stream) {
                dest = stream.config.destAddr;
                return KVT_OK;
            }) != KVT_OK ||
            dest.addressLength == 0)
            continue;
        // Decided before the transport is looked at, so this kind of master is served even when
        // its transport is neither UDP/IPv4 nor IEEE 802.3.
        if (firstStream) {
            kvt_TraceLog(MOD, 4, "%s(): Retrieving ordinary master clock stats clockNum=%d portNum=%d", kvt_W(fn),
                         kvt_W(clockNum), kvt_W(portNum));
            return static_cast<int32_t>(h);
        }
        // Large enough for both forms: 17 characters of MAC text or at most 15 of dotted IPv4,
        // plus the terminator.
        char text[24] = {};
        if (transport == KVT_ORV_TRANSPORT_UDP_IPV4)
            kvt_OrvPortAddrToIPv4Str(dest.addressField, text);
        else if (transport == KVT_ORV_TRANSPORT_IEEE_802_3)
            kvt_OrvPortAddrToMacStr(dest.addressField, text);
        else {
            kvt_TraceLog(MOD, 4, "%s(): Stream transport type is invalid::: clkNum=%d portNum=%d", kvt_W(fn),
                         kvt_W(clockNum), kvt_W(portNum));
            return -1;
        }
        const std::string_view remote = kvt_OrvField(entry->streamCfg.ptpAppRemMC);
        kvt_TraceLog(MOD, 4, "%s(): Comparing ptpAppRemMC=%s with streamCfgAddr=%s", kvt_W(fn),
                     kvt_W(std::string(remote).c_str()), kvt_W(text));
        // An exact text comparison, so the configured address must be spelled as the formatters
        // write it: MAC digits in upper case with colons, IPv4 without leading zeros.
        // 0A:1B:2C:3D:4E:5F matches, 0a:1b:2c:3d:4e:5f does not.
        if (remote == text) {
            kvt_TraceLog(MOD, 4, "%s(): Retrieving slave/boundary clock stats clockNum=%d portNum=%d streamCfgpAddr=%s ",
                         kvt_W(fn), kvt_W(clockNum), kvt_W(portNum), kvt_W(text));
            return static_cast<int32_t>(h);
        }
    }
    return -1;
}

} // namespace

// Reads six bytes from a and needs room for 18 characters in text. With either pointer NULL, text
// is left untouched, so a caller that may pass NULL has to preset it.
void kvt_OrvPortAddrToMacStr(const uint8_t *a, char *text)
{
    if (a == nullptr || text == nullptr)
        return;
    snprintf(text, 18, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
}

// Reads four bytes from a and needs room for 16 characters in text. Unlike the MAC form it empties
// text first, so a NULL address yields an empty string and a trace line.
void kvt_OrvPortAddrToIPv4Str(const uint8_t *a, char *text)
{
    if (text == nullptr)
        return;
    text[0] = '\0';
    if (a == nullptr || snprintf(text, 16, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]) < 0) {
        text[0] = '\0';
        kvt_TraceAlways("   (ERROR) Cannot convert PTP port address to IPv4 string.\r\n");
    }
}

// Clears stats before reading the counters, so a failed read leaves zeros and not the figures of
// an earlier call. The totals add up just the message types listed in COUNTED.
kvt_StatusE kvt_OrvFillPtpPortStats(kvt_PtpStreamHandleT streamHandle, kvt_OrvPtpPortStatsS *stats)
{
    KVT_CHECK_POINTER(stats);
    *stats = {};
    kvt_PtpStreamMsgCountsS groups[KVT_PTP_STREAM_COUNTER_GROUPS];
    const kvt_StatusE status = kvt_PtpStreamCountersGet(streamHandle, groups);
    if (status != KVT_OK)
        return status;
    for (const Counted &c : COUNTED) {
        const kvt_PtpStreamMsgCountsS &g = groups[c.msgType];
        // The second value is what was received but not accepted: 10 received with 8 accepted
        // gives 2.
        stats->*c.group = {g.rx, g.rx - g.accepted, g.lost, g.tx};
        stats->rxTotal += g.rx;
        stats->txTotal += g.tx;
    }
    return KVT_OK;
}

kvt_StatusE kvt_OrvGetPtpPortStats(OrvPtpAppS *app, uint32_t clockNum, uint32_t portNum, kvt_OrvPtpPortStatsS *stats)
{
    static const char *fn = "kvt_OrvGetPtpPortStats";
    if (stats == nullptr) {
        kvt_TraceAlways("Invalid Clock instance or Port number of NULL pointer for response");
        return KVT_ERROR;
    }
    kvt_StatusE status;
    // pickStream sets status before it can return, so status is defined whenever h is negative.
    const int32_t h = pickStream(fn, app, clockNum, portNum, &status);
    return h < 0 ? status : kvt_OrvFillPtpPortStats(static_cast<kvt_PtpStreamHandleT>(h), stats);
}

kvt_StatusE kvt_OrvClearPtpPortStats(OrvPtpAppS *app, uint32_t clockNum, uint32_t portNum)
{
    static const char *fn = "kvt_OrvClearPtpPortStats";
    kvt_StatusE status;
    // The same selection as in kvt_OrvGetPtpPortStats, so for an unchanged configuration and set
    // of streams the counters cleared are those the getter reports.
    const int32_t h = pickStream(fn, app, clockNum, portNum, &status);
    if (h < 0) {
        kvt_TraceLog(MOD, 4, "%s(): no stream matched clockNum=%d portNum=%d\n", kvt_W(fn), kvt_W(clockNum),
                     kvt_W(portNum));
        return status;
    }
    kvt_TraceLog(MOD, 4, "%s(): clearing stats clockNum=%d portNum=%d", kvt_W(fn), kvt_W(clockNum), kvt_W(portNum));
    return kvt_PtpStreamCountersClear(static_cast<kvt_PtpStreamHandleT>(h));
}

/* ---- data sets ---- */

namespace {

// Repeats the ranges of OrvPtpAppPortEntryGet for the clock data sets, which are read without the
// host's record.
bool numbersOk(uint32_t clockNum, uint32_t portNum)
{
    return clockNum >= 1 && clockNum <= KVT_ORV_PTP_APP_CLOCKS && portNum >= 1 &&
           portNum <= KVT_ORV_PTP_APP_PORTS_PER_CLOCK;
}

/* Traces one current-data-set time as "%c%u.%09u (valid %d)" and answers
 * its scaled value as {low word, high word}, 0 when not valid. */
void currentTime(const char *fn, const char *label, const char *invalid, const char *scaledLine,
                 const kvt_TimeStampS &ts, bool valid, uint32_t (&out)[2])
{
    char value[96];
    // The trace shows 32 bits of seconds; a larger count is shown as the maximum, 4294967295. This
    // affects the printed text only, since the scaled value is converted from the full timestamp.
    const uint32_t sec = ts.secondsField.hi != 0 ? 0xFFFFFFFFu : ts.secondsField.lo;
    // The sign is kept in a bit of the nanoseconds field, so it is printed separately and masked
    // out of the number.
    snprintf(value, sizeof value, "%s: %c%u.%09u (valid %d)\n", label,
             (ts.nanosecondsField & KVT_PTP_TS_SIGN_BIT) != 0 ? '-' : '+', sec,
             ts.nanosecondsField & KVT_PTP_TS_NS_MASK, valid ? 1 : 0);
    kvt_TraceAlways("\n%s(): VQX value=%s..", kvt_W(fn), kvt_W(value));
    // Zeroed before the validity test, so an invalid time reads as 0. The words alone do not tell
    // it from a true zero; the trace does.
    out[0] = out[1] = 0;
    if (!valid) {
        kvt_TraceAlways(invalid, kvt_W(fn));
        return;
    }
    kvt_TimeIntervalT scaled{};
    (void)kvt_PtpConvTimeStampToTimeInterval(&ts, &scaled);
    // Joins the two words for the trace: hi 1 and lo 2 print as 0x0000000100000002. The casts to
    // 64 bits must come before the shift, or the high word would be lost.
    const unsigned long long v = (static_cast<unsigned long long>(scaled.hi) << 32) | scaled.lo;
    kvt_TraceAlways(scaledLine, kvt_W(fn), kvt_W(v), kvt_W(scaled.hi), kvt_W(scaled.lo));
    out[0] = scaled.lo;
    out[1] = scaled.hi;
}

void copyDefault(const kvt_PtpClockS &c, kvt_OrvPtpDefaultDsS *d)
{
    const kvt_PtpDefaultDS &s = c.defaultDS;
    d->twoStepFlag = s.twoStepFlag;
    memcpy(d->clockIdentity, s.clockIdentity, sizeof d->clockIdentity);
    // A clock that reports no ports is answered as having one.
    d->numberPorts = s.numberPorts == 0 ? 1 : s.numberPorts;
    d->clockClass = s.clockQuality.clockClass;
    d->clockAccuracy = static_cast<uint8_t>(s.clockQuality.clockAccuracy);
    d->offsetScaledLogVariance = s.clockQuality.offsetScaledLogVariance;
    d->priority1 = s.priority1;
    d->priority2 = s.priority2;
    d->domainNumber = s.domainNumber;
    d->slaveOnly = s.slaveOnly;
}

void copyCurrent(const char *fn, const kvt_PtpClockS &c, kvt_OrvPtpCurrentDsS *d)
{
    // Both times below are traced while the caller still holds the clock's lock, and each is
    // guarded by its own valid flag, so one can be zero while the other carries a value.
    d->stepsRemoved = c.currentDS.stepsRemoved;
    currentTime(fn, "Offset from master   ", "%s(): Offset_from Master not VALID...",
                "%s(): currentOffset scaled_64=0x%016llx hi=0x%08x lo=0x%08x\n", c.currentDS.offsetFromMaster,
                c.offsetFromMasterValid == KVT_TRUE, d->offsetFromMaster);
    currentTime(fn, "Mean Path Delay   ", "%s(): Mean Path Delay not VALID...",
                "%s(): mean-path-delay scaled_64=0x%16llx hi=0x%08x lo=0x%08x\n", c.currentDS.meanPathDelay,
                c.meanPathDelayValid == KVT_TRUE, d->meanPathDelay);
}

void copyTimeProperties(const kvt_PtpClockS &c, kvt_OrvPtpTimePropertiesDsS *d)
{
    const kvt_PtpTimePropertiesDS &s = c.timePropertiesDS;
    d->currentUtcOffsetValid = s.currentUtcOffsetValid;
    d->currentUtcOffset = s.currentUtcOffset;
    d->leap59 = s.leap59;
    d->leap61 = s.leap61;
    d->timeTraceable = s.timeTraceable;
    d->frequencyTraceable = s.frequencyTraceable;
    d->ptpTimescale = s.ptpTimescale;
    d->timeSource = static_cast<uint8_t>(s.timeSource);
}

void copyParent(const kvt_PtpClockS &c, kvt_OrvPtpParentDsS *d)
{
    const kvt_PtpParentDS &s = c.parentDS;
    memcpy(d->parentClockIdentity, s.parentPortIdentity.clockIdentity, sizeof d->parentClockIdentity);
    d->parentPortNumber = s.parentPortIdentity.portNumber;
    d->parentStats = s.parentStats;
    d->observedParentOffsetScaledLogVariance = s.observedParentOffsetScaledLogVariance;
    // The cast keeps the bit pattern of a negative rate: -1 is handed on as 0xFFFFFFFF, and the
    // reader has to take it as signed again.
    d->observedParentClockPhaseChangeRate = static_cast<uint32_t>(s.observedParentClockPhaseChangeRate);
    memcpy(d->grandmasterIdentity, s.grandmasterIdentity, sizeof d->grandmasterIdentity);
    d->grandmasterClockClass = s.grandmasterClockQuality.clockClass;
    d->grandmasterClockAccuracy = static_cast<uint8_t>(s.grandmasterClockQuality.clockAccuracy);
    d->grandmasterOffsetScaledLogVariance = s.grandmasterClockQuality.offsetScaledLogVariance;
    d->grandmasterPriority1 = s.grandmasterPriority1;
    d->grandmasterPriority2 = s.grandmasterPriority2;
}

} // namespace

// The caller must pass in out the record that belongs to type, because the untyped pointer is cast
// on the strength of type alone. The first argument is ignored, and portNum is checked for range
// but selects nothing, as these data sets belong to the clock.
kvt_StatusE kvt_OrvGetPtpDataSet(const void *, uint32_t clockNum, uint32_t portNum, uint32_t type, void *out)
{
    static const char *fn = "kvt_OrvGetPtpDataSet";
    if (out == nullptr || type > KVT_ORV_PTP_DS_PARENT || !numbersOk(clockNum, portNum)) {
        kvt_TraceAlways("%s(): Invalid Parameter..", kvt_W(fn));
        return KVT_ERROR;
    }
    // The whole copy runs under the clock's lock, so the fields of one answer belong together.
    // Clock number 1 is index 0 in the stack.
    const kvt_StatusE status = kvt_PtpClockWithMutex(clockNum - 1, [&](kvt_PtpClockS *c) {
        switch (type) {
        case KVT_ORV_PTP_DS_DEFAULT:
            copyDefault(*c, static_cast<kvt_OrvPtpDefaultDsS *>(out));
            break;
        case KVT_ORV_PTP_DS_CURRENT:
            copyCurrent(fn, *c, static_cast<kvt_OrvPtpCurrentDsS *>(out));
            break;
        case KVT_ORV_PTP_DS_TIME_PROPERTIES:
            copyTimeProperties(*c, static_cast<kvt_OrvPtpTimePropertiesDsS *>(out));
            break;
        // The check above refuses a type beyond KVT_ORV_PTP_DS_PARENT. A new data set needs both
        // that bound raised and its own case here, or it would be copied as parent data.
        default:
            copyParent(*c, static_cast<kvt_OrvPtpParentDsS *>(out));
            break;
        }
        return KVT_OK;
    });
    // The callback itself answers KVT_OK in each case, so a failure here comes from reaching the
    // clock. Its particular status is folded into KVT_ERROR.
    if (status != KVT_OK) {
        kvt_TraceAlways("%s(): ClockDataGet failed...", kvt_W(fn));
        return KVT_ERROR;
    }
    return KVT_OK;
}

// Merges two sources into one record: the configuration bytes come from the host's application
// record, the state, delay and version from the stack's port.
kvt_StatusE kvt_OrvGetPtpPortDataSet(OrvPtpAppS *app, uint32_t clockNum, uint32_t portNum,
                                     kvt_OrvPtpPortDataSetS *out)
{
    static const char *fn = "kvt_OrvGetPtpPortDataSet";
    const OrvPtpAppPortS *entry = OrvPtpAppPortEntryGet(app, clockNum, portNum);
    if (out == nullptr || entry == nullptr) {
        kvt_TraceAlways("%s():Invalid Parameter forthe call", kvt_W(fn));
        return KVT_ERROR;
    }
    // The same formula as the index in OrvPtpAppPortEntryGet, so entry and port stay paired: clock
    // 2 port 3 gives 4 + 2 = 6. Changing one without the other would mix the configuration of one
    // port with the state of another.
    const kvt_PtpPortHandleT handle = (clockNum - 1) * 4 + (portNum - 1);
    /* The port is read under its clock lock, taken by handle: a port
     * pointer looked up without it may already be freed. */
    const kvt_StatusE status = kvt_PtpPortWithMutex(handle, [&](kvt_PtpPortS *port) {
        // The number the caller asked with, not one read from the port; clock 1 port 5 and clock 2
        // port 1 reach the same handle 4 but answer 5 and 1.
        out->portNumber = static_cast<uint16_t>(portNum);
        out->portState = kvt_GetV2PortState(port);
        memcpy(out->portCfg, entry->portCfg, sizeof out->portCfg);
        out->portCfgTail0 = entry->portCfgTail[0];
        const kvt_TimeIntervalT pd = port->portDS.peerMeanPathDelay;
        const uint64_t v = (static_cast<uint64_t>(pd.hi) << 32) | pd.lo;
        // Writes the delay lowest byte first whatever the host's byte order: 0x0102 gives 02, 01
        // and then zeros. The destination may not exceed 8 bytes, or the shift would reach the
        // width of v.
        for (size_t b = 0; b < sizeof out->peerMeanPathDelay; ++b)
            out->peerMeanPathDelay[b] = static_cast<uint8_t>(v >> (8 * b));
        // Continues the host's tail bytes from the second one; the first went into portCfgTail0
        // above.
        memcpy(out->portCfgTail1, entry->portCfgTail + 1, sizeof out->portCfgTail1);
        out->delayMechanism = port->portDS.delayMechanism;
        out->versionNumber = static_cast<uint8_t>(port->portDS.versionNumber);
        return KVT_OK;
    });
    if (status != KVT_OK) {
        kvt_TraceAlways("%s():Call to kvt_PtpPortDataGet() failed!", kvt_W(fn));
        return KVT_ERROR;
    }
    return KVT_OK;
}
