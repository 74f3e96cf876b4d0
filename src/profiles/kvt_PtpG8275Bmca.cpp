/* G.8275 alternate best-master comparison. */
#include "kvt_PtpG8275Bmca.h"

#include <cstdio>
#include <cstring>

#include "kvt_PtpAnnc.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpG8275Data.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpUtil.h"
#include "kvt_Trace.h"

namespace {

// Decides which of two candidate time sources is better under G.8275 rules. Every candidate,
// whether a foreign-master record, a BMCA candidate, a virtual port, a stream's stored Announce
// data or a portless substitute stream, is first turned into one common kvt_PtpG8275BmcaDataS.
// Part 1 then ranks two such records by clock attributes, and part 2 settles a tie by steps
// removed and port identities. A positive result favours A, a negative one B, and 0 means
// undecided. kvt_PtpG8275BmcaRegister hooks the record builder and the two compare functions into
// the engine's operations table, through which the engine reaches them.
constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_PTP_BMC;

/* Where a comparison without a caller's reason record writes its reason:
 * one per thread (the clock task and the application compare at once). */
thread_local kvt_PtpBmcReasonS staticResult{};

// Lets the comparisons write a reason without testing for null each time. The fallback record is
// overwritten by the next comparison on the same thread, so a caller that wants to keep the reason
// must pass its own record.
kvt_PtpBmcReasonS *resultOf(kvt_PtpBmcReasonS *result)
{
    return result != nullptr ? result : &staticResult;
}

/* The lower value wins: 1 when A's is lower, -1 when B's, 0 equal. */
template <class T>
int8_t lowerWins(T a, T b)
{
    // Compares instead of subtracting, so the result fits int8_t whatever the operands: 0 against
    // 65535 gives 1, where a difference would be cut off.
    return a < b ? 1 : (b < a ? -1 : 0);
}

/* -1 a lower than b, 1 higher, 0 equal: clockIdentity in memory order,
 * then portNumber. */
int identityOrder(const kvt_PtpPortIdentityS &a, const kvt_PtpPortIdentityS &b)
{
    // memcmp compares unsigned bytes from the first one on, so the first differing byte decides
    // and 0x80 ranks above 0x7F.
    const int c = memcmp(a.clockIdentity, b.clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    if (c != 0)
        return c < 0 ? -1 : 1;
    return a.portNumber < b.portNumber ? -1 : (a.portNumber > b.portNumber ? 1 : 0);
}

/* Text buffers of the side-by-side display (shared by all callers). */
char idText[6][32];

// buf must hold at least 32 bytes. The text is 8 pairs of digits and 7 colons, 23 characters plus
// the terminator, which matches the %-23s columns of the display.
void idFormat(const kvt_PtpClockIdentityT id, char *buf)
{
    snprintf(buf, 32, "%02hx:%02hx:%02hx:%02hx:%02hx:%02hx:%02hx:%02hx", static_cast<unsigned short>(id[0]),
             static_cast<unsigned short>(id[1]), static_cast<unsigned short>(id[2]), static_cast<unsigned short>(id[3]),
             static_cast<unsigned short>(id[4]), static_cast<unsigned short>(id[5]), static_cast<unsigned short>(id[6]),
             static_cast<unsigned short>(id[7]));
}

// Printed for a side whose record is null, so the display can read both sides without further
// tests.
const kvt_PtpG8275BmcaDataS EMPTY_RECORD{};

/* The common part of every record of a stream: masterOnly, localPriority
 * and the receiver. */
void streamPart(const kvt_PtpStreamS *stream, const kvt_PtpPortS *port, kvt_PtpG8275BmcaDataS *out)
{
    const kvt_PtpG8275PortDataS *pd = kvt_PtpG8275PortData(&port->config.profileData);
    // A stream in master-only mode overrides the port; in any other mode the port's own setting
    // applies.
    out->masterOnly = stream->config.mode == KVT_PTP_STREAM_MODE_MASTER_ONLY ? KVT_TRUE : port->config.masterOnly;
    const uint32_t own = stream->config.profileData.word[KVT_PTP_G8275_STREAM_WORD_LOCAL_PRIORITY];
    // A stream value of 0 means not set and falls back to the port: stream 0 with port 128 gives
    // 128, stream 10 with port 128 gives 10.
    out->localPriority = own != 0 ? static_cast<uint8_t>(own) : pd->localPriority;
    out->receiverPortIdentity = port->portDS.portIdentity;
}

// Any signal-fail flag within KVT_PTSF_MAIN makes the stream not eligible. The builders call this
// last, so the record is already complete when KVT_NOT_ELIGIBLE is returned and can still be
// compared.
kvt_StatusE eligibility(const kvt_PtpStreamS *stream)
{
    return kvt_PtsfFlagGetAndMask(stream->handle, KVT_PTSF_MAIN) != 0 ? KVT_NOT_ELIGIBLE : KVT_OK;
}

// A bounds check on the profile number only: other profiles of the table pass as well, although
// the trace names a G.8275 row as the expected one.
bool profileInRange(const char *fn, const kvt_PtpClockS *clock)
{
    if (clock->config.profile < KVT_PTP_PROFILE_NUM)
        return true;
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: Invalid profileId (%u)(expected %u)", kvt_W(fn), kvt_W(clock->config.profile),
                 kvt_W(KVT_PTP_PROFILE_G8275_1_V1));
    return false;
}

/* ---- Operations bound into the engine ---- */

kvt_StatusE fmtBuild(const kvt_PtpFmtRecordS *record, kvt_PtpFmtG8275DataU *out)
{
    static_assert(sizeof(kvt_PtpG8275BmcaDataS) <= sizeof out->raw, "the record fits the engine's area");
    // Clears the engine's whole area, not just the part the record covers, so the remaining bytes
    // are defined and a failed build leaves zeros. out is written here before the builder tests
    // any pointer, so it must not be null.
    memset(out, 0, sizeof *out);
    return kvt_PtpG8275BmcaDataAddTpPhaseData(record, reinterpret_cast<kvt_PtpG8275BmcaDataS *>(out->raw));
}

// Both arguments must point to real areas: their raw members are taken before the comparison can
// apply its own null handling. The reason goes to the per-thread record.
int32_t fmtCompare(const kvt_PtpFmtG8275DataU *a, const kvt_PtpFmtG8275DataU *b)
{
    return kvt_PtpBmcaG8275ProfileComparison(reinterpret_cast<const kvt_PtpG8275BmcaDataS *>(a->raw),
                                             reinterpret_cast<const kvt_PtpG8275BmcaDataS *>(b->raw), nullptr);
}

/* The record of the best "stream" when the clock follows a virtual port or
 * an external source: the clock state audit then hands over a substitute
 * stream without a port, filled from the clock's parent data set. */
kvt_StatusE substituteRecord(const kvt_PtpStreamS *best, kvt_PtpClockS *clock, kvt_PtpG8275BmcaDataS *out)
{
    // A virtual port holds its attributes in its own configuration, so the record comes from there
    // and the substitute stream is not read. The status may then be KVT_NOT_ELIGIBLE.
    if (clock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_VIRTUAL_PORT && clock->gmVirtualPort != nullptr)
        return kvt_PtpG8275BmcaVpDataAdd(clock->gmVirtualPort, out);
    *out = kvt_PtpG8275BmcaDataS{};
    // The substitute carries its local priority in the first byte of the profile block. There is
    // no port to fall back to, so a 0 stays 0 here, unlike in streamPart.
    out->localPriority = best->config.profileData.raw[0];
    out->grandmasterClockQuality = best->farEndData.grandmasterClockQuality;
    out->grandmasterPriority2 = best->farEndData.grandmasterPriority2;
    memcpy(out->grandmasterIdentity, best->farEndData.grandmasterIdentity, sizeof out->grandmasterIdentity);
    out->stepsRemoved = best->currentDS.stepsRemoved;
    out->senderPortIdentity = best->farEndPortIdentity;
    // The substitute has no port whose identity could serve as receiver, so the clock's local
    // comparison data supplies it.
    out->receiverPortIdentity = clock->localCompare.receiver;
    return KVT_OK;
}

/* A stream that holds no Announce from its far end has no candidate of its
 * own: the best one is better (a master port with only slaves behind it
 * stays a master). */
int8_t streamCompare(const kvt_PtpStreamS *best, const kvt_PtpStreamS *stream)
{
    kvt_PtpG8275BmcaDataS a{};
    kvt_PtpG8275BmcaDataS b{};
    kvt_StatusE sa = KVT_INVALID_POINTER;
    // A best stream without a port marks the substitute. Its clock cannot be reached from it, so
    // the clock is taken from the port of the stream it is compared with. A null best goes to the
    // other branch, which reports KVT_INVALID_POINTER.
    if (best != nullptr && best->port == nullptr && stream != nullptr && stream->port != nullptr &&
        stream->port->clock != nullptr)
        sa = substituteRecord(best, stream->port->clock, &a);
    else
        sa = kvt_PtpG8275BmcaStreamDataAdd(best, &a);
    const kvt_StatusE sb = kvt_PtpG8275BmcaStreamDataAdd(stream, &b);
    // Only a missing pointer stops the ranking, with 0 for no preference. KVT_NOT_ELIGIBLE passes,
    // so a stream with a signal-fail flag is still compared by its attributes.
    if (sa == KVT_INVALID_POINTER || sb == KVT_INVALID_POINTER)
        return 0;
    kvt_PtpBmcReasonS reason{};
    return kvt_PtpBmcaG8275ProfileComparison(&a, stream->anncFarEnd.valid == KVT_TRUE ? &b : nullptr, &reason);
}

} // namespace

// Returns 1 or -1 when an attribute decides and 0 when part 2 has to. A missing record loses to a
// present one, and two missing records are equal.
int8_t kvt_PtpBmcaG8275ProfileComparisonP1(const kvt_PtpG8275BmcaDataS *a, const kvt_PtpG8275BmcaDataS *b,
                                           kvt_PtpBmcReasonS *result)
{
    kvt_TraceLog(MOD, 3, "kvt_PtpBmcaG8275ProfileComparisonP1: (Stage 1)");
    kvt_PtpBmcReasonS *r = resultOf(result);
    r->reason = "unknown";
    if (a == nullptr || b == nullptr) {
        r->reason = "empty";
        return a != nullptr ? 1 : (b != nullptr ? -1 : 0);
    }
    struct Step {
        int8_t order;
        const char *name;
    };
    // The order of the entries is the order of precedence, because the loop stops at the first
    // difference. With class 6 on both sides and accuracy 0x21 against 0x20, the second entry
    // returns -1 for B, whatever the priorities say. localPriority comes before the grandmaster
    // identity, so a local setting can outweigh it.
    const Step steps[] = {
        {lowerWins(a->grandmasterClockQuality.clockClass, b->grandmasterClockQuality.clockClass), "clockClass"},
        {lowerWins(a->grandmasterClockQuality.clockAccuracy, b->grandmasterClockQuality.clockAccuracy), "clockAccuracy"},
        {lowerWins(a->grandmasterClockQuality.offsetScaledLogVariance, b->grandmasterClockQuality.offsetScaledLogVariance),
         "offsetScaledLogVariance"},
        {lowerWins(a->grandmasterPriority2, b->grandmasterPriority2), "grandmasterPriority2"},
        {lowerWins(a->localPriority, b->localPriority), "localPriority"},
    };
    for (const Step &s : steps) {
        if (s.order != 0) {
            r->reason = s.name;
            return s.order;
        }
    }
    // Testing A's class is enough, since unequal classes have already returned above. Below the
    // threshold, two different grandmasters with equal attributes stay tied, and part 2 picks
    // between them by topology instead of by identity.
    if (a->grandmasterClockQuality.clockClass >= KVT_PTP_G8275_GM_ID_CLASS_MIN) {
        const int c = memcmp(a->grandmasterIdentity, b->grandmasterIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
        if (c != 0) {
            r->reason = "clockIdentity";
            // The lower identity wins, so a negative memcmp result favours A.
            return c < 0 ? 1 : -1;
        }
    }
    r->reason = "part-2";
    return 0;
}

// Ranks two records that part 1 left equal, by the path to the grandmaster. The sign names the
// better side. The size tells how it was decided: 1 for a shorter path, 2 where port identities
// broke the tie between paths of equal length or turned a one-step difference the other way
// around.
int8_t kvt_PtpBmcaG8275ProfileComparisonP2(const kvt_PtpG8275BmcaDataS *a, const kvt_PtpG8275BmcaDataS *b,
                                           kvt_PtpBmcReasonS *result)
{
    kvt_TraceLog(MOD, 3, "kvt_PtpBmcaG8275ProfileComparisonP2: Stage 2");
    kvt_PtpBmcReasonS *r = resultOf(result);
    r->reason = "unknown";
    if (a == nullptr || b == nullptr) {
        r->reason = "empty";
        return a != nullptr ? 1 : (b != nullptr ? -1 : 0);
    }
    // Held in 32 bits so that the + 1 below cannot wrap: 65535 + 1 gives 65536, not 0.
    const uint32_t sA = a->stepsRemoved;
    const uint32_t sB = b->stepsRemoved;
    // Two or more steps apart, the shorter path wins outright: A at 5 and B at 3 gives 5 > 4 and
    // returns -1.
    if (sA > sB + 1) {
        r->reason = "stepsRemoved";
        return -1;
    }
    // Exactly one step longer, for example A at 4 and B at 3, A can no longer win. Its receiving
    // port is compared with the port that sent to it: a lower receiver returns -1, a higher one
    // -2. Equal identities mean the port is hearing itself, which yields 0 and an error reason.
    if (sA == sB + 1) {
        r->reason = "portIdentityRxTxA";
        const int o = identityOrder(a->receiverPortIdentity, a->senderPortIdentity);
        if (o == 0)
            r->reason = "error-1";
        return static_cast<int8_t>(o < 0 ? -1 : (o > 0 ? -2 : 0));
    }
    if (sB > sA + 1) {
        r->reason = "stepsRemoved";
        return 1;
    }
    // The mirror image for B one step longer, with the signs turned: A at 3 and B at 4 returns 1
    // or 2.
    if (sB == sA + 1) {
        r->reason = "portIdentityRxTxB";
        const int o = identityOrder(b->receiverPortIdentity, b->senderPortIdentity);
        if (o == 0)
            r->reason = "error-3";
        return static_cast<int8_t>(o < 0 ? 1 : (o > 0 ? 2 : 0));
    }
    // With equal steps the lower sender identity wins, by clock identity first and port number
    // second.
    const int senders = identityOrder(a->senderPortIdentity, b->senderPortIdentity);
    if (senders != 0) {
        r->reason = "portIdentityTxAB";
        return static_cast<int8_t>(senders < 0 ? 2 : -2);
    }
    // The same sender was heard on two receiving ports, so the lower port number decides. The
    // receivers' clock identities are not compared.
    if (a->receiverPortIdentity.portNumber != b->receiverPortIdentity.portNumber) {
        r->reason = "portIdentityRxAB";
        return static_cast<int8_t>(a->receiverPortIdentity.portNumber < b->receiverPortIdentity.portNumber ? 2 : -2);
    }
    // Sender and receiver port number both match, so nothing is left to tell the records apart.
    r->reason = "error-2";
    return 0;
}

// Runs part 2 only when part 1 returns 0. Nulls are settled here first, so a caller may pass null
// for an absent candidate and the present one wins with 1 or -1.
int8_t kvt_PtpBmcaG8275ProfileComparison(const kvt_PtpG8275BmcaDataS *a, const kvt_PtpG8275BmcaDataS *b,
                                         kvt_PtpBmcReasonS *result)
{
    kvt_PtpBmcReasonS *r = resultOf(result);
    int8_t res;
    if (a == nullptr || b == nullptr) {
        r->reason = "empty";
        res = a != nullptr ? 1 : (b != nullptr ? -1 : 0);
    } else {
        res = kvt_PtpBmcaG8275ProfileComparisonP1(a, b, r);
        if (res == 0)
            res = kvt_PtpBmcaG8275ProfileComparisonP2(a, b, r);
    }
    // The dump is printed unconditionally once the module's level is 3 or higher, so the level has
    // to be tested here. Null records are fine for the display.
    if (kvt_TraceLevelGet(MOD) > 2) {
        kvt_PtpBmcaG8275DataSetShow(a, b);
        kvt_TraceAlways("kvt_PtpBmcaG8275ProfileComparison: Result (%d): %s (reason: %s)", kvt_W(res),
                        kvt_W(kvt_PtpBmcaResultToStr(res)), kvt_W(r->reason));
    }
    return res;
}

// Each value column of side A is 41 characters wide, so side B lines up: %-40d plus a space,
// 0x%-38X plus a space, or 23 identity characters, 14 for the port and 4 spaces. Keep these sums
// equal when changing a format.
void kvt_PtpBmcaG8275DataSetShow(const kvt_PtpG8275BmcaDataS *a, const kvt_PtpG8275BmcaDataS *b)
{
    const kvt_PtpG8275BmcaDataS &A = a != nullptr ? *a : EMPTY_RECORD;
    const kvt_PtpG8275BmcaDataS &B = b != nullptr ? *b : EMPTY_RECORD;
    idFormat(A.grandmasterIdentity, idText[0]);
    idFormat(A.receiverPortIdentity.clockIdentity, idText[1]);
    idFormat(A.senderPortIdentity.clockIdentity, idText[2]);
    idFormat(B.grandmasterIdentity, idText[3]);
    idFormat(B.receiverPortIdentity.clockIdentity, idText[4]);
    idFormat(B.senderPortIdentity.clockIdentity, idText[5]);
    kvt_TraceAlways("G.8275 BMC Data Set Comparison");
    kvt_TraceAlways("**********************************");
    kvt_TraceAlways("   MEMBER                  Data Set-A                               Data Set-B");
    kvt_TraceAlways("  ********                 ************                             ************");
    kvt_TraceAlways(" grandmasterClockQuality :");
    kvt_TraceAlways("                 (Class) : %-40d %-6d", kvt_W(A.grandmasterClockQuality.clockClass),
                    kvt_W(B.grandmasterClockQuality.clockClass));
    kvt_TraceAlways("              (Accuracy) : 0x%-38X 0x%-4X", kvt_W(A.grandmasterClockQuality.clockAccuracy),
                    kvt_W(B.grandmasterClockQuality.clockAccuracy));
    kvt_TraceAlways("     (scaledLogVariance) : 0x%-38X 0x%-4X", kvt_W(A.grandmasterClockQuality.offsetScaledLogVariance),
                    kvt_W(B.grandmasterClockQuality.offsetScaledLogVariance));
    kvt_TraceAlways("    grandmasterPriority2 : %-40d %-6d", kvt_W(A.grandmasterPriority2), kvt_W(B.grandmasterPriority2));
    kvt_TraceAlways("           localPriority : %-40d %-6d", kvt_W(A.localPriority), kvt_W(B.localPriority));
    // A grandmaster identity has no port number; the fixed 0 only keeps the row in the same layout
    // as the port identities.
    kvt_TraceAlways("     grandmasterIdentity : %-23s (port 0x%04X)    %-23s (port 0x%04X)", kvt_W(idText[0]), kvt_W(0),
                    kvt_W(idText[3]), kvt_W(0));
    kvt_TraceAlways("**********************************");
    kvt_TraceAlways("            stepsRemoved : %-40d %-6d", kvt_W(A.stepsRemoved), kvt_W(B.stepsRemoved));
    kvt_TraceAlways("      senderPortIdentity : %-23s (port 0x%04X)    %-23s (port 0x%04X)", kvt_W(idText[2]),
                    kvt_W(A.senderPortIdentity.portNumber), kvt_W(idText[5]), kvt_W(B.senderPortIdentity.portNumber));
    kvt_TraceAlways("    receiverPortIdentity : %-23s (port 0x%04X)    %-23s (port 0x%04X)", kvt_W(idText[1]),
                    kvt_W(A.receiverPortIdentity.portNumber), kvt_W(idText[4]), kvt_W(B.receiverPortIdentity.portNumber));
    kvt_TraceAlways("  ");
}

void kvt_PtpBmcaG8275DataSetTrace(kvt_TraceModIdT modId, kvt_TraceLevelT level, const kvt_PtpG8275BmcaDataS *a,
                                  const kvt_PtpG8275BmcaDataS *b)
{
    const kvt_TraceLevelT console = kvt_TraceLevelGet(modId);
    // A level of 0 or an invalid one prints nothing. Otherwise the dump appears when the
    // configured level reaches the requested one: configured 3 with requested 2 prints, 1 with 2
    // does not.
    if (console != 0 && console != KVT_TRACE_LEVEL_INVALID && console >= level)
        kvt_PtpBmcaG8275DataSetShow(a, b);
}

/* ---- Records of candidates ---- */

kvt_StatusE kvt_PtpG8275BmcaDataAddTpPhaseData(const kvt_PtpFmtRecordS *entry, kvt_PtpG8275BmcaDataS *out)
{
    static constexpr const char *fn = "kvt_PtpG8275BmcaDataAddTpPhaseData";
    // A null entry, stream or port all end up as a null port, so the single test below covers the
    // whole chain.
    const kvt_PtpStreamS *stream = entry != nullptr ? entry->stream : nullptr;
    const kvt_PtpPortS *port = stream != nullptr ? stream->port : nullptr;
    if (out == nullptr || port == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: NULL Pointer", kvt_W(fn));
        return KVT_INVALID_POINTER;
    }
    *out = kvt_PtpG8275BmcaDataS{};
    streamPart(stream, port, out);
    const kvt_PtpBmcCompareDataS &d = entry->data;
    out->grandmasterClockQuality.clockClass = static_cast<uint8_t>(d.clockClass);
    out->grandmasterClockQuality.clockAccuracy = d.clockAccuracy;
    out->grandmasterClockQuality.offsetScaledLogVariance = static_cast<uint16_t>(d.offsetScaledLogVariance);
    out->grandmasterPriority2 = d.grandmasterPriority2;
    memcpy(out->grandmasterIdentity, d.grandmasterIdentity, sizeof out->grandmasterIdentity);
    out->stepsRemoved = d.stepsRemoved;
    out->senderPortIdentity = d.sender;
    // The status reflects the stream's signal-fail flags only; the record is filled either way.
    return eligibility(stream);
}

kvt_StatusE kvt_PtpG8275BmcaDataAdd(kvt_PtpBmcaCandidateS *candidate, void *profileData)
{
    static constexpr const char *fn = "kvt_PtpG8275BmcaDataAdd";
    kvt_PtpStreamS *stream = nullptr;
    // The handle is looked up only when both arguments are present, so a null argument and an
    // unknown stream take the same error path.
    if (candidate != nullptr && profileData != nullptr)
        stream = kvt_PtpNodeStreamGet(candidate->streamHandle);
    const kvt_PtpPortS *port = stream != nullptr ? stream->port : nullptr;
    if (port == nullptr || port->clock == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: NULL Pointer", kvt_W(fn));
        return KVT_INVALID_POINTER;
    }
    if (!profileInRange(fn, port->clock))
        return KVT_NOT_ALLOWED;
    // Wraps the candidate in a temporary record so that both kinds of candidate share one builder.
    // Only stream and data need setting, as the builder reads nothing else of it.
    kvt_PtpFmtRecordS record{};
    record.stream = stream;
    record.data = candidate->compareData;
    return kvt_PtpG8275BmcaDataAddTpPhaseData(&record, static_cast<kvt_PtpG8275BmcaDataS *>(profileData));
}

kvt_StatusE kvt_PtpG8275BmcaVpDataAdd(kvt_PtpPortS *port, void *profileData)
{
    static constexpr const char *fn = "kvt_PtpG8275BmcaVpDataAdd";
    if (port == nullptr || profileData == nullptr || port->clock == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: NULL Pointer", kvt_W(fn));
        return KVT_INVALID_POINTER;
    }
    if (!profileInRange(fn, port->clock))
        return KVT_NOT_ALLOWED;
    // virtualConfig is used only for a port marked virtual, so an ordinary port is refused before
    // anything is written to profileData.
    if (port->isVirtual != KVT_TRUE) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: Port(%d) NOT configured for Virtual operations", kvt_W(fn),
                     kvt_W(port->handle));
        return KVT_PARAMETER_INVALID;
    }
    auto *out = static_cast<kvt_PtpG8275BmcaDataS *>(profileData);
    const kvt_PtpVirtualPortCreateS &vp = port->virtualConfig;
    *out = kvt_PtpG8275BmcaDataS{};
    out->localPriority = vp.localPriority;
    out->grandmasterClockQuality = vp.clockQuality;
    out->grandmasterPriority2 = vp.priority2;
    memcpy(out->grandmasterIdentity, vp.clockIdentity, sizeof out->grandmasterIdentity);
    out->stepsRemoved = vp.stepsRemoved;
    // A virtual port has no far end, so its own identity stands for both receiver and sender.
    out->receiverPortIdentity = port->portDS.portIdentity;
    out->senderPortIdentity = port->portDS.portIdentity;
    // The signal-fail state comes from the configuration here, since there is no stream whose
    // flags could be read. The record is complete even when the port is not eligible.
    return vp.ptsf == KVT_TRUE ? KVT_NOT_ELIGIBLE : KVT_OK;
}

kvt_StatusE kvt_PtpG8275BmcaStreamDataAdd(const kvt_PtpStreamS *stream, kvt_PtpG8275BmcaDataS *out)
{
    static constexpr const char *fn = "kvt_PtpG8275BmcaStreamDataAdd";
    const kvt_PtpPortS *port = stream != nullptr ? stream->port : nullptr;
    if (out == nullptr || port == nullptr || port->clock == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: NULL Pointer", kvt_W(fn));
        return KVT_INVALID_POINTER;
    }
    if (!profileInRange(fn, port->clock))
        return KVT_NOT_ALLOWED;
    *out = kvt_PtpG8275BmcaDataS{};
    streamPart(stream, port, out);
    // The lookup takes a non-const stream, hence the cast.
    const kvt_PtpAnncFarEndS *far = kvt_PtpAnncFarEndGet(const_cast<kvt_PtpStreamS *>(stream));
    // Without far-end data the class, priority, identity and steps stay 0, which would rank as the
    // best values where the lower one wins. The status does not show this, so streamCompare tests
    // anncFarEnd.valid for the stream it ranks against the best one.
    if (far != nullptr) {
        out->grandmasterClockQuality = far->grandmasterClockQuality;
        out->grandmasterPriority2 = far->grandmasterPriority2;
        memcpy(out->grandmasterIdentity, far->grandmasterIdentity, sizeof out->grandmasterIdentity);
        out->stepsRemoved = far->stepsRemoved;
        out->senderPortIdentity = far->portIdentity;
    }
    return eligibility(stream);
}

void kvt_PtpG8275BmcaRegister(void)
{
    kvt_PtpFmtTelecomOpsS ops{};
    // Reads the current table first and replaces three entries, because the set call hands over a
    // whole table and would otherwise pass the remaining operations as null.
    kvt_PtpFmtTelecomOpsGet(&ops);
    ops.g8275DataBuild = fmtBuild;
    ops.g8275Compare = fmtCompare;
    ops.g8275StreamCompare = streamCompare;
    kvt_PtpFmtTelecomOpsSet(&ops);
}
