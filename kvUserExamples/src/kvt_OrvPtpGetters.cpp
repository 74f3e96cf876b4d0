/*
 * Answers port statistics requests by clock and port number from counters that are kept per PTP
 * stream. Both the getter and the clear first let pickStream turn the pair into a stream handle,
 * so they act on the same stream. The getter then copies the stream's counter groups into the port
 * record through a table that maps message types to record members. The two address formatters
 * produce the text by which a stream's destination is compared with the configured remote address.
 */
#include "kvt_OrvPtpGetters.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_OrvText.h"
#include "kvt_PtpProfile.h"
#include "kvt_Trace.h"

namespace {

constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_BOARD_TIME;
// The search probes handles 0 to 31; a stream with a higher handle would not be found.
constexpr uint32_t MAX_STREAMS = 32;

/* Which record group each counted message type fills. */
struct Counted {
    // Also the index into the counter groups read from the stream, so it must stay below
    // KVT_PTP_STREAM_COUNTER_GROUPS.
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
    // This lookup also vets the arguments: app and clockNum are used directly further down, only
    // after an entry was found.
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
    // Clock numbers start at 1, the array at 0: clock 1 reads app->clock[0].
    const uint32_t profile = app->clock[clockNum - 1].profile;
    const uint32_t transport = entry->streamCfg.transport;
    /* A master of a unicast telecom profile serves its first stream,
     * whatever its address; one rule for the getter and the clear. */
    const bool firstStream =
        masterRole && !boundary && kvt_PtpProfileIsTelecomUnicast(static_cast<kvt_PtpProfileE>(profile));
    for (uint32_t h = 0; h < MAX_STREAMS; ++h) {
        kvt_PtpStreamS *stream = nullptr;
        // A handle without stream data or destination address is passed over, not taken as the
        // end, so gaps between open streams do no harm.
        if (kvt_PtpStreamDataGet(h, &stream) != KVT_OK || stream == nullptr ||
            stream->config.destAddr.addressLength == 0)
            continue;
        if (firstStream) {
            kvt_TraceLog(MOD, 4, "%s(): Retrieving ordinary master clock stats clockNum=%d portNum=%d", kvt_W(fn),
                         kvt_W(clockNum), kvt_W(portNum));
            return static_cast<int32_t>(h);
        }
        // Large enough for both formats: 18 bytes for a MAC address and 16 for IPv4, terminator
        // included.
        char text[24] = {};
        if (transport == KVT_ORV_TRANSPORT_UDP_IPV4)
            kvt_OrvPortAddrToIPv4Str(stream->config.destAddr.addressField, text);
        else if (transport == KVT_ORV_TRANSPORT_IEEE_802_3)
            kvt_OrvPortAddrToMacStr(stream->config.destAddr.addressField, text);
        else {
            // An unsupported transport ends the search at the first stream that has an address,
            // since no later one could be compared either.
            kvt_TraceLog(MOD, 4, "%s(): Stream transport type is invalid::: clkNum=%d portNum=%d", kvt_W(fn),
                         kvt_W(clockNum), kvt_W(portNum));
            return -1;
        }
        const std::string_view remote = kvt_OrvField(entry->streamCfg.ptpAppRemMC);
        kvt_TraceLog(MOD, 4, "%s(): Comparing ptpAppRemMC=%s with streamCfgAddr=%s", kvt_W(fn),
                     kvt_W(std::string(remote).c_str()), kvt_W(text));
        if (remote == text) {
            kvt_TraceLog(MOD, 4, "%s(): Retrieving slave/boundary clock stats clockNum=%d portNum=%d streamCfgpAddr=%s ",
                         kvt_W(fn), kvt_W(clockNum), kvt_W(portNum), kvt_W(text));
            return static_cast<int32_t>(h);
        }
    }
    // No match leaves *status at the KVT_ERROR set on entry, the same answer as for an invalid or
    // unconfigured port.
    return -1;
}

} // namespace

void kvt_OrvPortAddrToMacStr(const uint8_t *a, char *text)
{
    if (a == nullptr || text == nullptr)
        return;
    // text needs room for 18 bytes: 17 characters and the terminator. With a NULL argument the
    // buffer is left as it was, so the caller should initialise it.
    snprintf(text, 18, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
}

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

kvt_StatusE kvt_OrvFillPtpPortStats(kvt_PtpStreamHandleT streamHandle, kvt_OrvPtpPortStatsS *stats)
{
    KVT_CHECK_POINTER(stats);
    *stats = {};
    kvt_PtpStreamMsgCountsS groups[KVT_PTP_STREAM_COUNTER_GROUPS];
    // The record was zeroed before this read, so on failure the caller gets zeros and not earlier
    // figures.
    const kvt_StatusE status = kvt_PtpStreamCountersGet(streamHandle, groups);
    if (status != KVT_OK)
        return status;
    for (const Counted &c : COUNTED) {
        const kvt_PtpStreamMsgCountsS &g = groups[c.msgType];
        // The second value is the received messages that were not accepted: rx 100 and accepted 97
        // give 3. It relies on accepted not exceeding rx. The totals add up only the types listed
        // in COUNTED.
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
    const int32_t h = pickStream(fn, app, clockNum, portNum, &status);
    // pickStream leaves status at KVT_ERROR even when it finds a stream, so status counts only for
    // a negative handle.
    return h < 0 ? status : kvt_OrvFillPtpPortStats(static_cast<kvt_PtpStreamHandleT>(h), stats);
}

kvt_StatusE kvt_OrvClearPtpPortStats(OrvPtpAppS *app, uint32_t clockNum, uint32_t portNum)
{
    static const char *fn = "kvt_OrvClearPtpPortStats";
    kvt_StatusE status;
    const int32_t h = pickStream(fn, app, clockNum, portNum, &status);
    if (h < 0) {
        kvt_TraceLog(MOD, 4, "%s(): no stream matched clockNum=%d portNum=%d\n", kvt_W(fn), kvt_W(clockNum),
                     kvt_W(portNum));
        return status;
    }
    kvt_TraceLog(MOD, 4, "%s(): clearing stats clockNum=%d portNum=%d", kvt_W(fn), kvt_W(clockNum), kvt_W(portNum));
    // The handle comes from the same rule as in kvt_OrvGetPtpPortStats, so with an unchanged
    // configuration this clears the counters that function reports.
    return kvt_PtpStreamCountersClear(static_cast<kvt_PtpStreamHandleT>(h));
}
