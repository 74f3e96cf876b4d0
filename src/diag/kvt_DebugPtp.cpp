/*
 * Turns message counters, time-stamp flags, foreign master tables and Announce fields into text
 * for someone at a diagnostics console. The counter commands read a zeroed local array, format it
 * through countersText, and print or copy the finished string, so a failed read yields no partial
 * table. The table commands check the handle, take the clock's lock through the handle lookup and
 * pass the clock to withClockTable, which runs the dump or flush and gives the lock back. A return
 * added between that lookup and withClockTable would leave the mutex taken.
 */
#include "kvt_DebugPtp.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "kvt_DebugBoard.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpFmt.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"

namespace {

constexpr uint32_t MAX_PORT_HANDLE = 3;
constexpr uint32_t TLV_GROUP = KVT_PTP_NUM_MSG_TYPES; /* the Announce TLV counts */

bool counted(uint32_t type)
{
    // The range test comes first so that the shift count stays below the number of message types.
    // Type 9 gives 0x3F0F >> 9 = 0x1F, whose low bit is 1, so it is counted; type 5 gives 0x1F8,
    // low bit 0, so it is not.
    return type < KVT_PTP_NUM_MSG_TYPES && (KVT_DEBUG_PTP_COUNTED_TYPES >> type & 1u) != 0;
}

/* Received minus accepted, never below 0. */
uint32_t dropped(const kvt_PtpStreamMsgCountsS &c)
{
    // The subtraction is unsigned and would wrap: rx 3 with accepted 5 would otherwise show
    // 4294967294.
    return c.rx > c.accepted ? c.rx - c.accepted : 0;
}

void appendf(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string &out, const char *format, ...)
{
    char line[160];
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text would have had, so n can exceed the buffer: for
    // n = 200 the 159 characters that were stored are appended. A negative n is a formatting error
    // and adds nothing.
    if (n > 0)
        out.append(line, std::min(static_cast<size_t>(n), sizeof line - 1));
}

/* The ingress and egress parts; nameWidth is that of the column header. */
std::string countersText(kvt_PtpStreamHandleT h, const kvt_PtpStreamMsgCountsS *g, int nameWidth)
{
    std::string out;
    appendf(out, "\nPTP Ingress Message Count for Stream: %u\n", h);
    // An empty string padded to nameWidth gives that many blanks. With 21, the three blanks that
    // follow put RX at column 24, where the rows' "%-21s : " ends too.
    appendf(out, "%*s   RX          Dropped     Lost\n", nameWidth, "");
    for (uint32_t t = 0; t < KVT_PTP_NUM_MSG_TYPES; ++t)
        if (counted(t))
            appendf(out, "%-21s : %-12u%-12u%-12u\n", kvt_PtpV2MsgTypeToStr(t), g[t].rx, dropped(g[t]), g[t].lost);
    appendf(out, "\nPTP Egress Message Count for Stream: %u\n", h);
    for (uint32_t t = 0; t < KVT_PTP_NUM_MSG_TYPES; ++t)
        if (counted(t))
            appendf(out, "%-21s : %u\n", kvt_PtpV2MsgTypeToStr(t), g[t].tx);
    return out;
}

struct TsFlag {
    uint32_t bit;
    const char *text;
};
// Table order is the order in the text, so flags 0x05 read "RV,RX".
constexpr TsFlag TS_FLAGS[] = {{0x01, "RV"}, {0x02, "TX"}, {0x04, "RX"}, {0x08, "RT"}, {0x10, "PR"}};

struct TsName {
    uint32_t kind, index;
    const char *name;
};
constexpr TsName TS_NAMES[] = {
    {0, 0, "Sync-T1"},  {0, 1, "Sync-T2"},  {1, 0, "DReq-T3"},   {1, 1, "DReq-T4"},
    {2, 0, "PDreq-T1"}, {2, 1, "PDrsp-T4"}, {2, 2, "PDreq-T2"},  {2, 3, "PDrsp-T3"},
    {2, 4, "PDrsp-T3c"}, {3, 0, "PDrsp-T3"}, {3, 1, "PDreq-T2"},
};

/* Dumps or flushes the table of a clock whose lock the caller took, and
 * gives the lock back. */
template <class Fn>
kvt_StatusE withClockTable(kvt_PtpClockS *clock, Fn fn)
{
    // A clock without a table still goes through the give, so the lock is released on both
    // branches. The caller receives what the give returns for this status.
    const kvt_StatusE s = clock->fmt != nullptr ? fn(clock->fmt) : KVT_NOT_INITIALISED;
    return kvt_PtpClockMutexGive(clock, s);
}

/* The port of the handle with its clock's lock taken (kvt_PtpPortLockByHandle);
 * no port is a bad handle. */
kvt_StatusE portLocked(kvt_PtpPortHandleT h, kvt_PtpPortS **port)
{
    const kvt_StatusE s = kvt_PtpPortLockByHandle(h, port);
    return s == KVT_TABLE_ENTRY_NOT_FOUND ? KVT_PARAMETER_INVALID : s;
}

} // namespace

kvt_StatusE kvt_DebugPtpStreamCounters(kvt_PtpStreamHandleT h, uint32_t clear)
{
    const kvt_DebugShowScope scope;
    kvt_PtpStreamMsgCountsS g[KVT_PTP_STREAM_COUNTER_GROUPS]{};
    kvt_StatusE s = kvt_PtpStreamCountersGet(h, g);
    if (s != KVT_OK)
        return s;
    std::string out = countersText(h, g, 21);
    const kvt_PtpStreamMsgCountsS &tlv = g[TLV_GROUP];
    /* The group's counts: ingress, egress, ingress propagated, egress propagated. */
    appendf(out, "\nPTP TLV Count for Stream: %u\n", h);
    appendf(out, "ANNOUNCE TLV Ingress           : %u\n", tlv.rx);
    appendf(out, "ANNOUNCE TLV Ingress Propagate : %u\n", tlv.lost);
    appendf(out, "ANNOUNCE TLV Egress            : %u\n", tlv.accepted);
    appendf(out, "ANNOUNCE TLV Egress Propagate  : %u\n", tlv.tx);
    kvt_DebugPrintf("%s", out.c_str());
    // The clear follows the print, so the text shows the counts as they stood before it.
    if (clear != 0)
        s = kvt_PtpStreamCountersClear(h);
    return s;
}

kvt_StatusE kvt_DebugPtpStreamCountersClear(kvt_PtpStreamHandleT h)
{
    // Goes through the printing command, so the counts are shown before they are cleared, and a
    // failed read returns before anything is cleared.
    return kvt_DebugPtpStreamCounters(h, 1);
}

kvt_StatusE kvt_DebugPtpStreamCountersToBuf(kvt_PtpStreamHandleT h, char *buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return KVT_INVALID_POINTER;
    // Emptied before the read, so both a failing read and a text that does not fit leave an empty
    // string instead of old contents.
    buf[0] = '\0';
    kvt_PtpStreamMsgCountsS g[KVT_PTP_STREAM_COUNTER_GROUPS]{};
    const kvt_StatusE s = kvt_PtpStreamCountersGet(h, g);
    if (s != KVT_OK)
        return s;
    const std::string out = countersText(h, g, 15);
    // Equality is refused as well because the terminator needs a byte: a text of 500 characters
    // needs a size of at least 501.
    if (out.size() >= size)
        return KVT_TABLE_FULL;
    memcpy(buf, out.c_str(), out.size() + 1);
    return KVT_OK;
}

void kvt_DebugTsRecordFlagsStr(uint32_t flags, char *text, size_t size)
{
    if (text == nullptr || size == 0)
        return;
    std::string out;
    if (flags == 0)
        out = "EMPTY";
    // The comma goes in front of a name only when something is already there. Bits outside the
    // table add nothing, so flags 0x20 alone give an empty string, not "EMPTY".
    for (const TsFlag &f : TS_FLAGS)
        if ((flags & f.bit) != 0)
            out += std::string(out.empty() ? "" : ",") + f.text;
    // The cut is by characters, not by whole names: "RV,TX,RX" with size 5 becomes "RV,T". The
    // test for size 0 above keeps size - 1 from wrapping.
    const size_t n = std::min({out.size(), size - 1, KVT_DEBUG_TS_FLAGS_TEXT_SIZE - 1});
    memcpy(text, out.data(), n);
    text[n] = '\0';
}

const char *kvt_DebugTsRecordTsName(uint32_t kind, uint32_t index)
{
    for (const TsName &t : TS_NAMES)
        if (t.kind == kind && t.index == index)
            return t.name;
    return "UNKN";
}

kvt_StatusE kvt_DebugPtpPortFmt(kvt_PtpPortHandleT h)
{
    const kvt_DebugShowScope scope;
    if (h > MAX_PORT_HANDLE)
        return KVT_PARAMETER_INVALID;
    kvt_PtpPortS *port = nullptr;
    const kvt_StatusE s = portLocked(h, &port);
    if (s != KVT_OK)
        return s;
    char title[20];
    if (snprintf(title, sizeof title, "Port Handle %d", static_cast<int>(h)) < 0)
        title[0] = '\0';
    // Copied while the clock's lock is held. The dump uses it as the filter, whereas the clock
    // command passes a null pointer to take the table unfiltered.
    const kvt_PtpPortIdentityS id = port->portDS.portIdentity;
    return withClockTable(port->clock, [&](kvt_PtpFmtS *t) {
        kvt_PtpFmtDump(title, t, &id);
        return KVT_OK;
    });
}

kvt_StatusE kvt_DebugPtpClockFmt(kvt_PtpClockHandleT h)
{
    const kvt_DebugShowScope scope;
    if (h != 0)
        return KVT_PARAMETER_INVALID;
    kvt_PtpClockS *clock = nullptr;
    const kvt_StatusE s = kvt_PtpClockLock(h, &clock);
    if (s != KVT_OK)
        return s;
    char title[20];
    if (snprintf(title, sizeof title, "Clock Handle %d", static_cast<int>(h)) < 0)
        title[0] = '\0';
    return withClockTable(clock, [&](kvt_PtpFmtS *t) {
        kvt_PtpFmtDump(title, t, nullptr);
        return KVT_OK;
    });
}

kvt_StatusE kvt_DebugPtpPortFmtFlush(kvt_PtpPortHandleT h)
{
    if (h > MAX_PORT_HANDLE)
        return KVT_PARAMETER_INVALID;
    kvt_PtpPortS *port = nullptr;
    const kvt_StatusE s = portLocked(h, &port);
    if (s != KVT_OK)
        return s;
    const kvt_PtpPortIdentityS id = port->portDS.portIdentity;
    // Unlike the dumps, which report KVT_OK once they have run, the flush's own status is handed
    // to the give.
    return withClockTable(port->clock, [&](kvt_PtpFmtS *t) { return kvt_PtpFmtFlush(t, &id); });
}

kvt_StatusE kvt_DebugPtpClockFmtFlush(kvt_PtpClockHandleT h)
{
    if (h != 0)
        return KVT_PARAMETER_INVALID;
    kvt_PtpClockS *clock = nullptr;
    const kvt_StatusE s = kvt_PtpClockLock(h, &clock);
    if (s != KVT_OK)
        return s;
    return withClockTable(clock, [](kvt_PtpFmtS *t) { return kvt_PtpFmtFlush(t, nullptr); });
}

kvt_StatusE kvt_DebugStreamEgressAnncShow(kvt_PtpStreamHandleT h)
{
    const kvt_DebugShowScope scope;
    kvt_DebugPrintf("\n-------- Stream Egress ANNOUNCE data fields --------\n");
    kvt_PtpV2MsgAnncS a{};
    const kvt_StatusE s = kvt_PtpStreamEgressAnncDataGet(h, &a);
    if (s != KVT_OK) {
        kvt_DebugPrintf("kvt_DebugStreamEgressAnncShow(): Call to kvt_PtpStreamEgressAnncDataGet() failed! %d \n",
                        static_cast<int>(s));
        return s;
    }
    char id[3 * KVT_PTP_CLOCK_IDENTITY_LEN + 1] = {};
    // Each pass writes three characters and a terminator, and the next pass overwrites that
    // terminator, so the array needs 3 bytes per identity byte plus one. The last colon stays in
    // the text.
    for (uint32_t i = 0; i < KVT_PTP_CLOCK_IDENTITY_LEN; ++i)
        snprintf(id + 3 * i, sizeof id - 3 * i, "%02X:", a.grandmasterIdentity[i]);
    kvt_DebugPrintf("%25s: %u \n", "streamHandle", h);
    kvt_DebugPrintf("          originTimestamp: NA \n");
    kvt_DebugPrintf("%25s: %d \n", "currentUtcOffset", a.currentUtcOffset);
    kvt_DebugPrintf("%25s: %u \n", "grandmasterPriority1", a.grandmasterPriority1);
    kvt_DebugPrintf("%25s: %u \n", "grandmasterPriority2", a.grandmasterPriority2);
    kvt_DebugPrintf("%25s: %u:0x%02X:0x%04X \n", "grandmasterClockQuality", a.grandmasterClockQuality.clockClass,
                    a.grandmasterClockQuality.clockAccuracy, a.grandmasterClockQuality.offsetScaledLogVariance);
    kvt_DebugPrintf("%25s: %s \n", "grandmasterIdentity", id);
    kvt_DebugPrintf("%25s: %u \n", "stepsRemoved", a.stepsRemoved);
    kvt_DebugPrintf("%25s: %u \n", "timeSource", a.timeSource);
    return KVT_OK;
}

kvt_StatusE kvt_DebugPtpProductInfo(void)
{
    const kvt_DebugShowScope scope;
    char product[KVT_PTP_PRODUCT_DESC_SIZE] = {};
    char revision[KVT_PTP_REVISION_DATA_SIZE] = {};
    char user[KVT_PTP_USER_DESC_SIZE] = {};
    kvt_StatusE s = kvt_PtpNodeProductDescriptionGet(product);
    // Each read runs only if the one before it succeeded, so s holds the first failure and nothing
    // is printed from a partly filled set.
    if (s == KVT_OK)
        s = kvt_PtpNodeRevisionDataGet(revision);
    if (s == KVT_OK)
        s = kvt_PtpNodeUserDescriptionGet(user);
    if (s != KVT_OK)
        return s;
    /* Terminated whatever the node copied. */
    product[sizeof product - 1] = revision[sizeof revision - 1] = user[sizeof user - 1] = '\0';
    kvt_DebugPrintf("PTP Product Information\n=======================\nProduct Description: %s\n"
                    "Revision Data:       %s\nUser Description:    %s\n",
                    product, revision, user);
    return KVT_OK;
}

int kvt_DebugPtpBuildInfo(void)
{
    return kvt_DebugPrintf("PTP Build Information\n=====================\nRelease Version: %s\nRelease Date:    %s\n"
                           "Release Time:    %s\nRelease SW ID:   %s\nBuild Date:      %s\nBuild Time:      %s\n",
                           "5.3.8", "Fri Aug  6 2021", "12:22:04", "KVS20", "Sep  1 2022", "15:56:34");
}
