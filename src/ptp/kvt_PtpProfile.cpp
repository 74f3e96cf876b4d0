/*
 * Routes questions about a PTP profile (creation defaults, value checks, best-master data, TLVs)
 * to the hook in that profile's row of one static table, with a generic answer where the slot is
 * empty. A caller names the profile by its id, which indexes the table, or passes an object that
 * is followed from stream to port to clock through links bound by kvt_PtpProfileObjectOpsSet;
 * without those links no object can be resolved. Modules bind their rows with
 * kvt_PtpProfileHooksSet at start, and the TLV hook can also be exchanged atomically later. A
 * thread-local mark lets a hook learn whether the network or the application caused the check.
 */
#include "kvt_PtpProfile.h"

#include <array>
#include <atomic>

#include "kvt_Error.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpStream.h"
#include "kvt_Trace.h"

namespace {

/* True while an ...OfPeer dispatcher runs on this thread. */
thread_local bool askedByPeer = false;

/* Marks the checks of its lifetime as asked by the network (peer false:
 * leaves the mark as it is). */
class PeerAsks {
public:
    // The old mark is saved before it is changed, and the new one is the old one or peer. A local
    // check nested inside a network one therefore still counts as asked by the network.
    explicit PeerAsks(bool peer = true) : was_(askedByPeer) { askedByPeer = was_ || peer; }
    // Puts back the saved value instead of false, so that the end of an inner scope does not clear
    // the mark of an outer one still running on this thread.
    ~PeerAsks() { askedByPeer = was_; }
    PeerAsks(const PeerAsks &) = delete;
    PeerAsks &operator=(const PeerAsks &) = delete;

private:
    bool was_;
};

/* ---- Hooks of the default profiles ---- */

constexpr const char *DEFAULT_ORGANISATION =
    "This profile is specified by the Precise Networked Clock Synchronization Working Group of the IM/ST Committee.";
constexpr const char *DEFAULT_SOURCE =
    "A copy of IEEE Std 1588-2008 may be obtained from the IEEE Standards Organization, https://standards.ieee.org";

// Callers receive the address of this record, so it has to have static lifetime and stay constant.
constexpr kvt_PtpProfileInfoS defaultE2eInfo = {
    "Default PTP profile for use with the delay request-response mechanism.",
    "Version 1.0",
    {0x00, 0x1B, 0x19, 0x00, 0x01, 0x00},
    DEFAULT_ORGANISATION,
    DEFAULT_SOURCE,
};

constexpr kvt_PtpProfileInfoS defaultP2pInfo = {
    "Default PTP profile for use with the peer delay mechanism.",
    "Version 2.0",
    {0x00, 0x1B, 0x19, 0x00, 0x02, 0x00},
    DEFAULT_ORGANISATION,
    DEFAULT_SOURCE,
};

} // namespace

// Hands out a pointer to the static record; the caller neither owns nor frees it.
kvt_StatusE kvt_PtpDefaultE2eProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo)
{
    KVT_CHECK_POINTER(profileInfo);
    *profileInfo = &defaultE2eInfo;
    return KVT_OK;
}

kvt_StatusE kvt_PtpDefaultP2pProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo)
{
    KVT_CHECK_POINTER(profileInfo);
    *profileInfo = &defaultP2pInfo;
    return KVT_OK;
}

// Every non-null duration is answered with KVT_OK, so a caller learns of a correction only by
// reading the value again. With strict set, an out-of-range value is replaced by the default;
// without it, the value is traced and left as it was.
kvt_StatusE kvt_PtpDefaultUnicastDurationCheck(uint32_t *duration, kvt_BooleanE strict)
{
    KVT_CHECK_POINTER(duration);
    // Both limits belong to the range: a duration equal to the minimum or the maximum passes
    // without a trace.
    if (*duration >= KVT_PTP_UNICAST_DURATION_MIN && *duration <= KVT_PTP_UNICAST_DURATION_MAX)
        return KVT_OK;
    KVT_PTP_PROFILE_TRACE_ALWAYS("   (ERROR) duration(%d) outside allowed Range (%u - %u)", kvt_W(*duration),
                                 kvt_W(KVT_PTP_UNICAST_DURATION_MIN), kvt_W(KVT_PTP_UNICAST_DURATION_MAX));
    if (strict != KVT_FALSE) {
        KVT_PTP_PROFILE_TRACE_ALWAYS("   (WARNING) Resetting to default (%u)", kvt_W(KVT_PTP_UNICAST_DURATION_DEFAULT));
        *duration = KVT_PTP_UNICAST_DURATION_DEFAULT;
    }
    return KVT_OK;
}

namespace {

/* ---- The table ----
 * The engine fills the names and ranges of every row and the hooks of the
 * default profiles; the profile modules bind the hooks of their own rows.
 * An empty slot gives the generic answer. */
constexpr kvt_PtpProfileRangeS DOMAIN_DEFAULT = {0, 127, 0};
// The fields are lowest, highest and default value. As 255 is the top of a byte, only 0 and 1 fall
// outside here, and a lenient check turns either into 3.
constexpr kvt_PtpProfileRangeS ANNC_DEFAULT = {2, 255, 3};

// The row's position has to equal its profileId, because lookups index the table with the id and
// never search the profileId field; a new profile needs its row at the matching place. Example for
// G.8265.1 with {4, 23, 4} and no domain hook: domain 50 is refused by a strict check and becomes
// 4 in a lenient one. A range such as {3, 3, 3} accepts the value 3 alone, and {0, 255, 0} accepts
// every byte.
kvt_PtpProfileDefS profileTbl[KVT_PTP_PROFILE_NUM] = {
    {.name = "Default Profile (E2E)",
     .profileId = KVT_PTP_PROFILE_DEFAULT_E2E,
     .infoGet = kvt_PtpDefaultE2eProfileInfoGet,
     .domainNumberRange = DOMAIN_DEFAULT,
     .anncReceiptTimeoutRange = ANNC_DEFAULT,
     .unicastDurationCheck = kvt_PtpDefaultUnicastDurationCheck},
    {.name = "Default Profile (P2P)",
     .profileId = KVT_PTP_PROFILE_DEFAULT_P2P,
     .infoGet = kvt_PtpDefaultP2pProfileInfoGet,
     .domainNumberRange = DOMAIN_DEFAULT,
     .anncReceiptTimeoutRange = ANNC_DEFAULT,
     .unicastDurationCheck = kvt_PtpDefaultUnicastDurationCheck},
    {.name = "Telecom Profile (G.8265.1)",
     .profileId = KVT_PTP_PROFILE_G8265_1,
     .domainNumberRange = {4, 23, 4},
     .anncReceiptTimeoutRange = ANNC_DEFAULT},
    {.name = "Telecom Profile (G.8275.1 v1)",
     .profileId = KVT_PTP_PROFILE_G8275_1_V1,
     .domainNumberRange = {24, 43, 24},
     .anncReceiptTimeoutRange = {3, 10, 3}},
    {.name = "Telecom Profile (G.8275.1 v2)",
     .profileId = KVT_PTP_PROFILE_G8275_1_V2,
     .domainNumberRange = {24, 43, 24},
     .anncReceiptTimeoutRange = {3, 10, 3}},
    {.name = "Telecom Profile (G.8275.2)",
     .profileId = KVT_PTP_PROFILE_G8275_2,
     .domainNumberRange = {44, 63, 44},
     .anncReceiptTimeoutRange = ANNC_DEFAULT},
    {.name = "Power Profile (C.37.238-2011)",
     .profileId = KVT_PTP_PROFILE_C37_238_2011,
     .domainNumberRange = DOMAIN_DEFAULT,
     .anncReceiptTimeoutRange = ANNC_DEFAULT},
    /* The default 254 lies outside the row's own range: the profile's own
     * domain check decides for this row. */
    {.name = "Power Profile (C.37.238-2017)",
     .profileId = KVT_PTP_PROFILE_C37_238_2017,
     .domainNumberRange = {0, 127, 254},
     .anncReceiptTimeoutRange = ANNC_DEFAULT},
    {.name = "TSN Profile (802.1AS 2011)",
     .profileId = KVT_PTP_PROFILE_802_1AS,
     .domainNumberRange = DOMAIN_DEFAULT,
     .anncReceiptTimeoutRange = ANNC_DEFAULT},
    {.name = "Power Utility Automation Profile (IEC 61850-9-3 2016)",
     .profileId = KVT_PTP_PROFILE_IEC_61850_9_3,
     .domainNumberRange = {0, 255, 0},
     .anncReceiptTimeoutRange = {3, 3, 3}},
    {.name = "High Availability Automation Profile (IEC 62439-3 L2P2P 2016)",
     .profileId = KVT_PTP_PROFILE_IEC_62439_3_L2P2P,
     .domainNumberRange = DOMAIN_DEFAULT,
     .anncReceiptTimeoutRange = {3, 3, 3}},
    {.name = "High Availability Automation Profile (IEC 62439-3 L3E2E 2016)",
     .profileId = KVT_PTP_PROFILE_IEC_62439_3_L3E2E,
     .domainNumberRange = DOMAIN_DEFAULT,
     .anncReceiptTimeoutRange = {3, 3, 3}},
    {.name = "Media Profile (AES67 2018)",
     .profileId = KVT_PTP_PROFILE_AES67,
     .domainNumberRange = DOMAIN_DEFAULT,
     .anncReceiptTimeoutRange = {2, 10, 3}},
    {.name = "Broadcast Profile (SMPTE 2019)",
     .profileId = KVT_PTP_PROFILE_SMPTE,
     .domainNumberRange = {0, 127, 127},
     .anncReceiptTimeoutRange = {2, 10, 3}},
    {.name = "Interop Profile (AES R16-2016)",
     .profileId = KVT_PTP_PROFILE_AES_R16,
     .domainNumberRange = DOMAIN_DEFAULT,
     .anncReceiptTimeoutRange = {2, 10, 3}},
    {.name = "Default Profile (E2E 2019)",
     .profileId = KVT_PTP_PROFILE_DEFAULT_E2E_2019,
     .domainNumberRange = DOMAIN_DEFAULT,
     .anncReceiptTimeoutRange = ANNC_DEFAULT,
     .unicastDurationCheck = kvt_PtpDefaultUnicastDurationCheck},
    {.name = "Default Profile (P2P 2019)",
     .profileId = KVT_PTP_PROFILE_DEFAULT_P2P_2019,
     .domainNumberRange = DOMAIN_DEFAULT,
     .anncReceiptTimeoutRange = ANNC_DEFAULT,
     .unicastDurationCheck = kvt_PtpDefaultUnicastDurationCheck},
};

/* Row 0: the fallback of the slots whose empty answer is "row 0's hook". */
const kvt_PtpProfileDefS &defaultRow = profileTbl[KVT_PTP_PROFILE_DEFAULT_E2E];

/* Bound once at start by the object modules (see the header). */
kvt_PtpProfileObjectOpsS objectLinks{};

/* The TlvAppend slot is the one written while the engine runs. */
kvt_PtpProfileTlvAppendFnT tlvAppendLoad(kvt_PtpProfileDefS &row)
{
    // The acquire load pairs with the release stores in kvt_PtpProfileHooksSet and
    // kvt_PtpProfileTlvAppendFnSet, so whatever a module wrote before it published its hook is
    // visible to the thread that calls it. The atomic_ref needs a non-const row, which is why
    // callers pass one.
    return std::atomic_ref<kvt_PtpProfileTlvAppendFnT>(row.tlvAppend).load(std::memory_order_acquire);
}

void traceNullPointer(const char *fn)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: NULL Pointer", kvt_W(fn));
}

/* The row of a profile id; NULL after the trace for an id above 16. */
kvt_PtpProfileDefS *rowOf(const char *fn, kvt_PtpProfileE profile)
{
    // The table holds KVT_PTP_PROFILE_NUM rows, so an id equal to that number is already past the
    // end.
    if (profile >= KVT_PTP_PROFILE_NUM) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: Invalid profileId (%u)(%u)", kvt_W(fn), kvt_W(profile),
                     kvt_W(KVT_PTP_PROFILE_NUM));
        return nullptr;
    }
    return &profileTbl[profile];
}

/* The row of an object's clock. Status 2012 when the clock cannot be found,
 * 2002 when its profile is out of range. */
kvt_StatusE rowOfClock(const char *fn, const kvt_PtpClockS *pPtpClock, kvt_PtpProfileDefS **ppRow)
{
    // A missing link is treated like a missing clock: until the object modules have bound their
    // functions, every object lookup that gets this far ends here.
    if (pPtpClock == nullptr || objectLinks.clockProfileGet == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: No clock for the object.", kvt_W(fn));
        return KVT_NOT_INITIALISED;
    }
    *ppRow = rowOf(fn, objectLinks.clockProfileGet(pPtpClock));
    // rowOf has already traced an id out of range, so nothing more is logged here.
    return *ppRow != nullptr ? KVT_OK : KVT_PARAMETER_INVALID;
}

kvt_StatusE rowOfPort(const char *fn, const kvt_PtpPortS *pPtpPort, kvt_PtpProfileDefS **ppRow)
{
    // Without the link the clock stays null, and rowOfClock then does the trace and returns the
    // status for both cases.
    const kvt_PtpClockS *clock = objectLinks.portClockGet != nullptr ? objectLinks.portClockGet(pPtpPort) : nullptr;
    return rowOfClock(fn, clock, ppRow);
}

kvt_StatusE rowOfStream(const char *fn, const kvt_PtpStreamS *pPtpStream, kvt_PtpProfileDefS **ppRow)
{
    const kvt_PtpPortS *port = objectLinks.streamPortGet != nullptr ? objectLinks.streamPortGet(pPtpStream) : nullptr;
    // Tested here rather than left to rowOfPort, which would pass a null port on to the
    // portClockGet link.
    if (port == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: No clock for the object.", kvt_W(fn));
        return KVT_NOT_INITIALISED;
    }
    return rowOfPort(fn, port, ppRow);
}

/* The generic range checks of an unsigned byte (DomainNumberCheck and
 * AnncReceiptTimeoutCheck of a row without a hook).
 * A management SET or a received Announce from the network reaches these
 * checks: their lines are rate-bounded, one bound per text and per asker
 * (the application's own calls, the network), so that a flood from the
 * network cannot hold back the line about a local mistake. */
enum Asker { LOCAL, PEER, ASKERS };
// Refusals and corrections have separate bounds, so a run of corrections does not use up the
// allowance of the refusals.
struct RangeRates {
    kvt_TraceRateS warning;
    kvt_TraceRateS error;
};
/* One of the checks of a byte against the row's range (the row's own hook,
 * when it has one, decides instead). */
struct RangeKind {
    // Name used as the prefix when rowOf traces an invalid profile id.
    const char *fn;
    const char *nullText; /* reported for a NULL value */
    // The hook and the range are pointers to members, which lets the one rangeCheck read either
    // pair of columns from whichever row it has found.
    kvt_PtpProfileU8CheckFnT kvt_PtpProfileDefS::*hook;
    kvt_PtpProfileRangeS kvt_PtpProfileDefS::*range;
    const char *warning;
    const char *error;
    // Points to an array with one entry per Asker, indexed directly by the enum value; ASKERS is
    // the array size and not an asker.
    RangeRates *rates; /* [ASKERS] */
};
// Shared by all profiles: the bounds are kept per kind of value and asker, not per row, so two
// profiles checked in turn draw on the same allowance.
RangeRates domainRates[ASKERS];
RangeRates anncRates[ASKERS];
const RangeKind DOMAIN_KIND = {
    "kvt_PtpProfileDomainNumberCheck",
    "Invalid pointer: domainNumber",
    &kvt_PtpProfileDefS::domainNumberCheck,
    &kvt_PtpProfileDefS::domainNumberRange,
    "   (WARNING) domainNumber(%d) outside profile range {%d,%d}. Defaulting to %d.",
    "   (ERROR) domainNumber(%d) outside profile range {%d,%d}.",
    domainRates,
};
const RangeKind ANNC_KIND = {
    "kvt_PtpProfileAnncReceiptTimeoutCheck",
    "Invalid pointer: anncReceiptTimeout",
    &kvt_PtpProfileDefS::anncReceiptTimeoutCheck,
    &kvt_PtpProfileDefS::anncReceiptTimeoutRange,
    "   (WARNING) anncReceiptTimeout(%d) outside profile range {%d,%d}. Defaulting to %d.",
    "   (ERROR) anncReceiptTimeout(%d) outside profile range {%d,%d}.",
    anncRates,
};

// A refusal leaves *pValue untouched and a correction overwrites it while still returning KVT_OK.
// Example with the range {2, 10, 3} and no hook: 12 gives KVT_PARAMETER_INVALID when strict,
// otherwise it becomes 3; 10 passes unchanged either way.
kvt_StatusE rangeCheck(const RangeKind &kind, Asker asker, kvt_PtpProfileE profile, kvt_BooleanE strict,
                       uint8_t *pValue)
{
    if (pValue == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, kind.nullText);
        return KVT_INVALID_POINTER;
    }
    const kvt_PtpProfileDefS *row = rowOf(kind.fn, profile);
    if (row == nullptr)
        return KVT_PARAMETER_INVALID;
    // A bound hook replaces the generic check completely: the row's range is not looked at before
    // or after it.
    if (row->*kind.hook != nullptr) {
        // The hook gets no asker argument, so the thread's mark carries that information to it.
        // The scope lasts until the hook has returned.
        const PeerAsks scope(asker == PEER);
        return (row->*kind.hook)(pValue, strict);
    }
    const kvt_PtpProfileRangeS &range = row->*kind.range;
    const uint8_t value = *pValue;
    if (value >= range.min && value <= range.max)
        return KVT_OK;
    // The entry is chosen by the asker the dispatcher passed in, which keeps network traffic and
    // local calls on separate bounds.
    RangeRates &rates = kind.rates[asker];
    if (strict != KVT_FALSE) {
        kvt_TraceAlwaysRated(&rates.error, kind.error, kvt_W(value), kvt_W(range.min), kvt_W(range.max));
        return KVT_PARAMETER_INVALID;
    }
    // The trace shows both the rejected value and the one that replaces it.
    kvt_TraceAlwaysRated(&rates.warning, kind.warning, kvt_W(value), kvt_W(range.min), kvt_W(range.max),
                         kvt_W(range.def));
    *pValue = range.def;
    return KVT_OK;
}

} // namespace

// Answers an id out of range with null and no trace. The pointer refers to the live row, so hooks
// bound later show through it.
const kvt_PtpProfileDefS *kvt_PtpProfileDefGet(kvt_PtpProfileE profile)
{
    return profile < KVT_PTP_PROFILE_NUM ? &profileTbl[profile] : nullptr;
}

// The links are copied, so the caller's structure may go away afterwards. A null argument clears
// them all, after which lookups by object answer KVT_NOT_INITIALISED. The copy takes no lock, so
// it has to be finished before other threads dispatch.
void kvt_PtpProfileObjectOpsSet(const kvt_PtpProfileObjectOpsS *pLinks)
{
    objectLinks = pLinks != nullptr ? *pLinks : kvt_PtpProfileObjectOpsS{};
}

/* ---- Dispatchers taking a profile id ---- */

kvt_StatusE kvt_PtpProfileInfoGet(kvt_PtpProfileE profile, const kvt_PtpProfileInfoS **profileInfo)
{
    // Row 0's infoGet is called without a null test: the table starts with it filled, and
    // kvt_PtpProfileHooksSet keeps the old one when a module supplies none.
    static constexpr const char *fn = "kvt_PtpProfileInfoGet";
    /* Row 0's record first, so every profile answers with a record. */
    kvt_StatusE status = defaultRow.infoGet(profileInfo);
    if (status != KVT_OK)
        return status;
    if (profileInfo == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: profileInfo");
        traceNullPointer(fn);
        return KVT_INVALID_POINTER;
    }
    // With an invalid id the call fails, yet *profileInfo already points to row 0's record; the
    // status has to be looked at first.
    const kvt_PtpProfileDefS *row = rowOf(fn, profile);
    if (row == nullptr)
        return KVT_PARAMETER_INVALID;
    // A hook overwrites the pointer set from row 0; with an empty slot row 0's record is the final
    // answer.
    return row->infoGet != nullptr ? row->infoGet(profileInfo) : KVT_OK;
}

kvt_StatusE kvt_PtpProfileClockStructInit(kvt_PtpProfileE profile, kvt_PtpClockCreateS *pClockCreate)
{
    static constexpr const char *fn = "kvt_PtpProfileClockStructInit";
    if (pClockCreate == nullptr) {
        traceNullPointer(fn);
        return KVT_INVALID_POINTER;
    }
    // The id is checked before anything is written, so a bad profile leaves the caller's record as
    // it was.
    const kvt_PtpProfileDefS *row = rowOf(fn, profile);
    if (row == nullptr)
        return KVT_PARAMETER_INVALID;
    // The generic defaults have to come first: the profile's hook then changes just the fields in
    // which it differs, and the reverse order would wipe its values.
    kvt_StatusE status = kvt_PtpClockCreateStructInit(pClockCreate);
    if (status != KVT_OK)
        return status;
    return row->clockStructInit != nullptr ? row->clockStructInit(pClockCreate) : KVT_OK;
}

kvt_StatusE kvt_PtpProfilePortStructInit(kvt_PtpProfileE profile, kvt_PtpPortCreateS *pPortCreate)
{
    // The caller must set clockHandle in the record before this call, although the rest of the
    // record is about to be filled with defaults.
    static constexpr const char *fn = "kvt_PtpProfilePortStructInit";
    if (pPortCreate == nullptr) {
        traceNullPointer(fn);
        return KVT_INVALID_POINTER;
    }
    const kvt_PtpProfileDefS *row = rowOf(fn, profile);
    if (row == nullptr)
        return KVT_PARAMETER_INVALID;
    // The port defaults come through a link and not a direct call, so this works only after the
    // port module has bound its functions.
    if (objectLinks.portCreateStructInit == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: No port create defaults.", kvt_W(fn));
        return KVT_NOT_INITIALISED;
    }
    /* The generic defaults clear the record; the profile's defaults look
     * at the clock the record names, so that name is kept. */
    const uint32_t clockHandle = pPortCreate->clockHandle;
    kvt_StatusE status = objectLinks.portCreateStructInit(pPortCreate);
    if (status != KVT_OK)
        return status;
    // Put back before the profile's hook runs and not after it, since the hook may need it to find
    // the clock.
    pPortCreate->clockHandle = clockHandle;
    return row->portStructInit != nullptr ? row->portStructInit(pPortCreate) : KVT_OK;
}

kvt_StatusE kvt_PtpProfileStreamStructInit(kvt_PtpProfileE profile, kvt_PtpStreamCreateS *pStreamCreate)
{
    // The stream record must already name its port on entry, in the same way as a port record
    // names its clock.
    static constexpr const char *fn = "kvt_PtpProfileStreamStructInit";
    if (pStreamCreate == nullptr) {
        traceNullPointer(fn);
        return KVT_INVALID_POINTER;
    }
    const kvt_PtpProfileDefS *row = rowOf(fn, profile);
    if (row == nullptr)
        return KVT_PARAMETER_INVALID;
    if (objectLinks.streamCreateStructInit == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: No stream create defaults.", kvt_W(fn));
        return KVT_NOT_INITIALISED;
    }
    /* As for ports: the profile's defaults look at the port the record
     * names, which the generic defaults would clear. */
    const uint32_t portHandle = pStreamCreate->portHandle;
    kvt_StatusE status = objectLinks.streamCreateStructInit(pStreamCreate);
    if (status != KVT_OK)
        return status;
    // As with the clock handle of a port, this has to precede the profile's hook.
    pStreamCreate->portHandle = portHandle;
    return row->streamStructInit != nullptr ? row->streamStructInit(pStreamCreate) : KVT_OK;
}

kvt_StatusE kvt_PtpProfileClockPreCreate(kvt_PtpClockCreateS *pClockCreate)
{
    static constexpr const char *fn = "kvt_PtpProfileClockPreCreate";
    if (pClockCreate == nullptr) {
        traceNullPointer(fn);
        return KVT_INVALID_POINTER;
    }
    // No clock object is passed in, so the profile is read from the creation record, and the hook
    // gets null as its second argument.
    const kvt_PtpProfileDefS *row = rowOf(fn, pClockCreate->profile);
    if (row == nullptr)
        return KVT_PARAMETER_INVALID;
    return row->clockPreCreate != nullptr ? row->clockPreCreate(pClockCreate, nullptr) : KVT_OK;
}

kvt_StatusE kvt_PtpProfileDomainNumberCheck(kvt_PtpProfileE profile, kvt_BooleanE strict, uint8_t *domainNumber)
{
    return rangeCheck(DOMAIN_KIND, LOCAL, profile, strict, domainNumber);
}

kvt_StatusE kvt_PtpProfileDomainNumberCheckOfPeer(kvt_PtpProfileE profile, kvt_BooleanE strict, uint8_t *domainNumber)
{
    // Gives the same verdict as the local form when the generic range decides; what differs is the
    // trace bound used and the mark a bound hook can read.
    return rangeCheck(DOMAIN_KIND, PEER, profile, strict, domainNumber);
}

// Tries the profile's own hook, then row 0's, and accepts the quality unchanged if both slots are
// empty. A hook bound to row 0 therefore also decides for every profile that brings none of its
// own.
kvt_StatusE kvt_PtpProfileClockClassCheck(kvt_PtpProfileE profile, kvt_BooleanE strict,
                                          kvt_PtpClockQualityS *clockQuality)
{
    KVT_CHECK_POINTER(clockQuality);
    const kvt_PtpProfileDefS *row = rowOf("kvt_PtpProfileClockClassCheck", profile);
    if (row == nullptr)
        return KVT_PARAMETER_INVALID;
    if (row->clockClassCheck != nullptr)
        return row->clockClassCheck(clockQuality, strict);
    if (defaultRow.clockClassCheck != nullptr)
        return defaultRow.clockClassCheck(clockQuality, strict);
    return KVT_OK;
}

// Falls back to row 0 in the same way as the clock class check. The two priority pointers are
// passed on as received, and strict moves from second place to last in the hook's argument list.
kvt_StatusE kvt_PtpProfileClockPriorityCheck(kvt_PtpProfileE profile, kvt_BooleanE strict, uint8_t *priority1,
                                             uint8_t *priority2, kvt_BooleanE slaveOnly)
{
    const kvt_PtpProfileDefS *row = rowOf("kvt_PtpProfileClockPriorityCheck", profile);
    if (row == nullptr)
        return KVT_PARAMETER_INVALID;
    if (row->clockPriorityCheck != nullptr)
        return row->clockPriorityCheck(priority1, priority2, slaveOnly, strict);
    if (defaultRow.clockPriorityCheck != nullptr)
        return defaultRow.clockPriorityCheck(priority1, priority2, slaveOnly, strict);
    return KVT_OK;
}

kvt_StatusE kvt_PtpProfileClockClassCheckOfPeer(kvt_PtpProfileE profile, kvt_BooleanE strict,
                                                kvt_PtpClockQualityS *clockQuality)
{
    // The guard needs a name: an unnamed temporary would be destroyed at the end of this
    // statement, and the check below would run without the mark.
    const PeerAsks peer;
    return kvt_PtpProfileClockClassCheck(profile, strict, clockQuality);
}

kvt_StatusE kvt_PtpProfileClockPriorityCheckOfPeer(kvt_PtpProfileE profile, kvt_BooleanE strict, uint8_t *priority1,
                                                   uint8_t *priority2, kvt_BooleanE slaveOnly)
{
    const PeerAsks peer;
    return kvt_PtpProfileClockPriorityCheck(profile, strict, priority1, priority2, slaveOnly);
}

kvt_StatusE kvt_PtpProfileAnncReceiptTimeoutCheck(kvt_PtpProfileE profile, kvt_BooleanE strict,
                                                  uint8_t *anncReceiptTimeout)
{
    return rangeCheck(ANNC_KIND, LOCAL, profile, strict, anncReceiptTimeout);
}

kvt_StatusE kvt_PtpProfileAnncReceiptTimeoutCheckOfPeer(kvt_PtpProfileE profile, kvt_BooleanE strict,
                                                        uint8_t *anncReceiptTimeout)
{
    return rangeCheck(ANNC_KIND, PEER, profile, strict, anncReceiptTimeout);
}

kvt_StatusE kvt_PtpProfileUnicastDurationCheck(kvt_PtpProfileE profile, kvt_BooleanE strict, uint32_t *duration)
{
    KVT_CHECK_POINTER(duration);
    const kvt_PtpProfileDefS *row = rowOf("kvt_PtpProfileUnicastDurationCheck", profile);
    if (row == nullptr)
        return KVT_PARAMETER_INVALID;
    // When a profile has its own check, its result is final; row 0 is not asked as a second
    // opinion.
    if (row->unicastDurationCheck != nullptr)
        return row->unicastDurationCheck(duration, strict);
    return defaultRow.unicastDurationCheck(duration, strict);
}

kvt_StatusE kvt_PtpProfileUnicastDurationCheckOfPeer(kvt_PtpProfileE profile, kvt_BooleanE strict, uint32_t *duration)
{
    const PeerAsks peer;
    return kvt_PtpProfileUnicastDurationCheck(profile, strict, duration);
}

// With neither a hook of the profile nor one in row 0, any interval is accepted and left
// unchanged.
kvt_StatusE kvt_PtpProfileQueryIntervalCheck(kvt_PtpProfileE profile, kvt_BooleanE strict, int8_t *queryInterval)
{
    KVT_CHECK_POINTER(queryInterval);
    const kvt_PtpProfileDefS *row = rowOf("kvt_PtpProfileQueryIntervalCheck", profile);
    if (row == nullptr)
        return KVT_PARAMETER_INVALID;
    if (row->queryIntervalCheck != nullptr)
        return row->queryIntervalCheck(queryInterval, strict);
    if (defaultRow.queryIntervalCheck != nullptr)
        return defaultRow.queryIntervalCheck(queryInterval, strict);
    return KVT_OK;
}

kvt_StatusE kvt_PtpProfileMsgIntervalCheck(kvt_PtpProfileE profile, kvt_BooleanE strict, uint32_t messageType,
                                           int8_t *pLogInterval)
{
    const kvt_PtpProfileDefS *row = rowOf("kvt_PtpProfileMsgIntervalCheck", profile);
    if (row == nullptr)
        return KVT_PARAMETER_INVALID;
    // There is no fallback to row 0 here, unlike the clock class, priority and query interval
    // checks: a profile without this hook accepts every interval.
    return row->msgIntervalCheck != nullptr ? row->msgIntervalCheck(messageType, pLogInterval, strict) : KVT_OK;
}

kvt_StatusE kvt_PtpProfileMsgIntervalCheckOfPeer(kvt_PtpProfileE profile, kvt_BooleanE strict, uint32_t messageType,
                                                 int8_t *pLogInterval)
{
    // The mark reaches the hook through the shared local path, so both forms apply the same rule
    // to the interval.
    const PeerAsks peer;
    return kvt_PtpProfileMsgIntervalCheck(profile, strict, messageType, pLogInterval);
}

// Meant to be called from inside a hook, on the thread that was asked. Work handed to another
// thread would read that thread's own mark instead.
bool kvt_PtpProfileAskedByPeer(void)
{
    return askedByPeer;
}

// pContext goes to the hook as it is and may be null, while the two candidates and the result
// pointer are required.
kvt_StatusE kvt_PtpProfileBmcaComparison(kvt_PtpProfileE profile, const void *pA, const void *pB, void *pContext,
                                         int8_t *pResult)
{
    static constexpr const char *fn = "kvt_PtpProfileBmcaComparison";
    if (pA == nullptr || pB == nullptr || pResult == nullptr) {
        traceNullPointer(fn);
        return KVT_INVALID_POINTER;
    }
    const kvt_PtpProfileDefS *row = rowOf(fn, profile);
    if (row == nullptr)
        return KVT_PARAMETER_INVALID;
    // With an empty slot KVT_OK comes back and *pResult is not written, so the caller has to give
    // it a starting value before the call.
    if (row->bmcaComparison != nullptr)
        *pResult = row->bmcaComparison(pA, pB, pContext);
    return KVT_OK;
}

// Replaces a row's hooks as a whole: a slot left empty in the new set is emptied in the row too,
// apart from the exceptions below. All slots but the TLV one are copied with plain writes, so this
// must not run while another thread dispatches through the row.
kvt_StatusE kvt_PtpProfileHooksSet(kvt_PtpProfileE profile, const kvt_PtpProfileDefS *hooks)
{
    kvt_PtpProfileDefS *row = rowOf("kvt_PtpProfileHooksSet", profile);
    if (row == nullptr)
        return KVT_PARAMETER_INVALID;
    // A null argument stands for an empty set of hooks and so unbinds the module's hooks, subject
    // to the same exceptions.
    kvt_PtpProfileDefS next = hooks != nullptr ? *hooks : kvt_PtpProfileDefS{};
    // Name, id and ranges belong to the engine, so whatever the module put into these four fields
    // is ignored.
    next.name = row->name;
    next.profileId = row->profileId;
    next.domainNumberRange = row->domainNumberRange;
    next.anncReceiptTimeoutRange = row->anncReceiptTimeoutRange;
    /* Rows 0 and 1 and the 2019 rows keep the engine's own hooks where the
     * module leaves a slot empty. */
    if (next.infoGet == nullptr)
        next.infoGet = row->infoGet;
    // Stricter than the rule for infoGet: just the engine's own duration check survives an empty
    // slot. A duration hook bound by an earlier call is dropped, whereas an earlier infoGet stays.
    if (next.unicastDurationCheck == nullptr && row->unicastDurationCheck == kvt_PtpDefaultUnicastDurationCheck)
        next.unicastDurationCheck = row->unicastDurationCheck;
    // The new TLV hook is set aside and the current one put into the copy, so that assigning the
    // whole row writes back the value already there. The change itself is then made by the atomic
    // store, last of all, when the other slots are in place.
    const kvt_PtpProfileTlvAppendFnT tlv = next.tlvAppend;
    next.tlvAppend = tlvAppendLoad(*row);
    *row = next;
    std::atomic_ref<kvt_PtpProfileTlvAppendFnT>(row->tlvAppend).store(tlv, std::memory_order_release);
    return KVT_OK;
}

// Changes this one slot and nothing else in the row, so it can be used while messages are being
// sent. A null hook empties the slot, and kvt_PtpProfileTlvAppend then returns 0.
kvt_StatusE kvt_PtpProfileTlvAppendFnSet(kvt_PtpProfileE profile, kvt_PtpProfileTlvAppendFnT hook)
{
    kvt_PtpProfileDefS *row = rowOf("kvt_PtpProfileTlvAppendFnSet", profile);
    if (row == nullptr)
        return KVT_PARAMETER_INVALID;
    std::atomic_ref<kvt_PtpProfileTlvAppendFnT>(row->tlvAppend).store(hook, std::memory_order_release);
    return KVT_OK;
}

/* ---- Dispatchers taking an object ---- */

namespace {

// These overloads let the compiler choose the lookup from the object's type, so that one template
// serves clocks, ports and streams.
kvt_StatusE rowOfObject(const char *fn, const kvt_PtpClockS *o, kvt_PtpProfileDefS **row) { return rowOfClock(fn, o, row); }
kvt_StatusE rowOfObject(const char *fn, const kvt_PtpPortS *o, kvt_PtpProfileDefS **row) { return rowOfPort(fn, o, row); }
kvt_StatusE rowOfObject(const char *fn, const kvt_PtpStreamS *o, kvt_PtpProfileDefS **row)
{
    return rowOfStream(fn, o, row);
}

/* The one preamble of the object dispatchers: arguments missing (present
 * false) are traced "fn: NULL Pointer" and refused with
 * KVT_INVALID_POINTER; otherwise the row of the object's clock is found and
 * its hook in slot called with args, or the generic KVT_OK for an empty
 * slot. */
template <class Obj, class Hook, class... Args>
kvt_StatusE objectDispatch(const char *fn, const Obj *obj, bool present, Hook kvt_PtpProfileDefS::*slot, Args... args)
{
    // The caller works out present because it knows which arguments are mandatory; a pointer that
    // may be null is simply left out of that test.
    if (!present) {
        traceNullPointer(fn);
        return KVT_INVALID_POINTER;
    }
    kvt_PtpProfileDefS *row = nullptr;
    const kvt_StatusE status = rowOfObject(fn, obj, &row);
    if (status != KVT_OK)
        return status;
    const Hook hook = row->*slot;
    // An empty slot leaves the objects behind args as they were, so a value offered for checking
    // counts as accepted.
    return hook != nullptr ? hook(args...) : KVT_OK;
}

} // namespace

kvt_StatusE kvt_PtpProfilePortPreCreate(kvt_PtpPortCreateS *pPortCreate, kvt_PtpClockS *pPtpClock)
{
    // The row is found from the clock, because here the port exists only as a creation record.
    return objectDispatch("kvt_PtpProfilePortPreCreate", pPtpClock, pPortCreate != nullptr && pPtpClock != nullptr,
                          &kvt_PtpProfileDefS::portPreCreate, pPortCreate, pPtpClock);
}

kvt_StatusE kvt_PtpProfileStreamPreCreate(kvt_PtpStreamCreateS *pStreamCreate, kvt_PtpPortS *pPtpPort)
{
    // Resolved through the parent port, which must already lead to its clock.
    return objectDispatch("kvt_PtpProfileStreamPreCreate", pPtpPort, pStreamCreate != nullptr && pPtpPort != nullptr,
                          &kvt_PtpProfileDefS::streamPreCreate, pStreamCreate, pPtpPort);
}

namespace {

/* PostCreate, DsUpdate and DataShow: one object, one slot; a NULL object
 * is also reported ("Invalid pointer: pPtpClock" and so on). */
template <class Obj, class Hook>
kvt_StatusE objectSlot(const char *fn, const char *nullReport, Obj *obj, Hook kvt_PtpProfileDefS::*slot)
{
    // Reports and then goes on: objectDispatch sees the same null pointer, adds its trace and
    // returns KVT_INVALID_POINTER.
    if (obj == nullptr)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, nullReport);
    return objectDispatch(fn, obj, obj != nullptr, slot, obj);
}

// Fixing the slot's type for each kind of object makes the compiler reject, for example, a port
// slot used with a clock.
kvt_StatusE clockSlot(const char *fn, kvt_PtpClockS *pPtpClock, kvt_PtpProfileClockFnT kvt_PtpProfileDefS::*slot)
{
    return objectSlot(fn, "Invalid pointer: pPtpClock", pPtpClock, slot);
}

kvt_StatusE portSlot(const char *fn, kvt_PtpPortS *pPtpPort, kvt_PtpProfilePortFnT kvt_PtpProfileDefS::*slot)
{
    return objectSlot(fn, "Invalid pointer: pPtpPort", pPtpPort, slot);
}

kvt_StatusE streamSlot(const char *fn, kvt_PtpStreamS *pPtpStream, kvt_PtpProfileStreamFnT kvt_PtpProfileDefS::*slot)
{
    return objectSlot(fn, "Invalid pointer: pPtpStream", pPtpStream, slot);
}

} // namespace

kvt_StatusE kvt_PtpProfileClockPostCreate(kvt_PtpClockS *pPtpClock)
{
    return clockSlot("kvt_PtpProfileClockPostCreate", pPtpClock, &kvt_PtpProfileDefS::clockPostCreate);
}

kvt_StatusE kvt_PtpProfilePortPostCreate(kvt_PtpPortS *pPtpPort)
{
    // The profile is reached through the port's clock, so the port has to be linked to it before
    // this is called.
    return portSlot("kvt_PtpProfilePortPostCreate", pPtpPort, &kvt_PtpProfileDefS::portPostCreate);
}

kvt_StatusE kvt_PtpProfileStreamPostCreate(kvt_PtpStreamS *pPtpStream)
{
    return streamSlot("kvt_PtpProfileStreamPostCreate", pPtpStream, &kvt_PtpProfileDefS::streamPostCreate);
}

kvt_StatusE kvt_PtpProfileClockDsUpdate(kvt_PtpClockS *pPtpClock)
{
    return clockSlot("kvt_PtpProfileClockDsUpdate", pPtpClock, &kvt_PtpProfileDefS::clockDsUpdate);
}

kvt_StatusE kvt_PtpProfilePortDsUpdate(kvt_PtpPortS *pPtpPort)
{
    return portSlot("kvt_PtpProfilePortDsUpdate", pPtpPort, &kvt_PtpProfileDefS::portDsUpdate);
}

kvt_StatusE kvt_PtpProfileStreamDsUpdate(kvt_PtpStreamS *pPtpStream)
{
    return streamSlot("kvt_PtpProfileStreamDsUpdate", pPtpStream, &kvt_PtpProfileDefS::streamDsUpdate);
}

kvt_StatusE kvt_PtpProfileClockDataShow(kvt_PtpClockS *pPtpClock)
{
    return clockSlot("kvt_PtpProfileClockDataShow", pPtpClock, &kvt_PtpProfileDefS::clockDataShow);
}

kvt_StatusE kvt_PtpProfilePortDataShow(kvt_PtpPortS *pPtpPort)
{
    return portSlot("kvt_PtpProfilePortDataShow", pPtpPort, &kvt_PtpProfileDefS::portDataShow);
}

kvt_StatusE kvt_PtpProfileStreamDataShow(kvt_PtpStreamS *pPtpStream)
{
    return streamSlot("kvt_PtpProfileStreamDataShow", pPtpStream, &kvt_PtpProfileDefS::streamDataShow);
}

kvt_StatusE kvt_PtpProfileStreamModeCheck(kvt_PtpStreamS *pPtpStream, uint32_t *pMode)
{
    // Without a hook *pMode stays as the caller set it, and the mode is accepted.
    return objectDispatch("kvt_PtpProfileStreamModeCheck", pPtpStream, pPtpStream != nullptr && pMode != nullptr,
                          &kvt_PtpProfileDefS::streamModeCheck, pPtpStream, pMode);
}

kvt_StatusE kvt_PtpProfilePortMasterOnlyCheck(kvt_PtpPortS *pPtpPort, uint32_t *pMasterOnly)
{
    // The value is passed by pointer so that a hook can adjust it as well as refuse it; the caller
    // should go on with *pMasterOnly and not with its own earlier copy.
    return objectDispatch("kvt_PtpProfilePortMasterOnlyCheck", pPtpPort, pPtpPort != nullptr && pMasterOnly != nullptr,
                          &kvt_PtpProfileDefS::portMasterOnlyCheck, pPtpPort, pMasterOnly);
}

kvt_StatusE kvt_PtpProfileUnicastGrantDenyCheck(kvt_PtpClockS *pPtpClock, uint32_t *pDeny)
{
    // Asked per clock, so the hook is not told which port the value is for.
    return objectDispatch("kvt_PtpProfileUnicastGrantDenyCheck", pPtpClock, pPtpClock != nullptr && pDeny != nullptr,
                          &kvt_PtpProfileDefS::unicastGrantDenyCheck, pPtpClock, pDeny);
}

kvt_StatusE kvt_PtpProfileEgressPktHeaderGet(kvt_PtpStreamS *pPtpStream, kvt_PtpV2MsgHeaderS *pHeader)
{
    return objectDispatch("kvt_PtpProfileEgressPktHeaderGet", pPtpStream, pPtpStream != nullptr && pHeader != nullptr,
                          &kvt_PtpProfileDefS::egressPktHeaderGet, pPtpStream, pHeader);
}

kvt_StatusE kvt_PtpProfileAnncRxCheck(kvt_PtpStreamS *pPtpStream, kvt_PtpV2MsgS *pMsg, void *pData)
{
    const PeerAsks peer; /* a received Announce: the network asks */
    // pData is not part of the presence test, so a null pData reaches the hook.
    return objectDispatch("kvt_PtpProfileAnncRxCheck", pPtpStream, pPtpStream != nullptr && pMsg != nullptr,
                          &kvt_PtpProfileDefS::anncRxCheck, pPtpStream, pMsg, pData);
}

kvt_StatusE kvt_PtpProfileAnncEgressDataGet(kvt_PtpStreamS *pPtpStream, kvt_PtpV2MsgAnncS *pAnncData)
{
    return objectDispatch("kvt_PtpProfileAnncEgressDataGet", pPtpStream, pPtpStream != nullptr && pAnncData != nullptr,
                          &kvt_PtpProfileDefS::anncEgressDataGet, pPtpStream, pAnncData);
}

// Does by hand what objectDispatch does, since a candidate is none of the types rowOfObject
// accepts. It first needs one more step, from the candidate to its stream.
kvt_StatusE kvt_PtpProfileBmcaDataAdd(kvt_PtpBmcaCandidateS *pCandidate, void *pProfileData)
{
    static constexpr const char *fn = "kvt_PtpProfileBmcaDataAdd";
    if (pCandidate == nullptr || pProfileData == nullptr) {
        traceNullPointer(fn);
        return KVT_INVALID_POINTER;
    }
    const kvt_PtpStreamS *stream =
        objectLinks.candidateStreamGet != nullptr ? objectLinks.candidateStreamGet(pCandidate) : nullptr;
    if (stream == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: No clock for the object.", kvt_W(fn));
        return KVT_NOT_INITIALISED;
    }
    kvt_PtpProfileDefS *row = nullptr;
    kvt_StatusE status = rowOfStream(fn, stream, &row);
    if (status != KVT_OK)
        return status;
    return row->bmcaDataAdd != nullptr ? row->bmcaDataAdd(pCandidate, pProfileData) : KVT_OK;
}

kvt_StatusE kvt_PtpProfileBmcaVirtualPortAdd(kvt_PtpPortS *pPtpPort, void *pProfileData)
{
    // The port itself leads to the profile here, so no candidate or stream is needed.
    return objectDispatch("kvt_PtpProfileBmcaVirtualPortAdd", pPtpPort, pPtpPort != nullptr && pProfileData != nullptr,
                          &kvt_PtpProfileDefS::bmcaVirtualPortAdd, pPtpPort, pProfileData);
}

// The result is not a status: 0 is returned for missing arguments, for an unresolved profile and
// for an empty slot, and the caller cannot tell these apart.
uint32_t kvt_PtpProfileTlvAppend(kvt_PtpStreamS *pPtpStream, uint32_t messageType, kvt_PtpV2MsgS *pMsg,
                                 uint8_t *pTlvBuf)
{
    static constexpr const char *fn = "kvt_PtpProfileTlvAppend";
    if (pPtpStream == nullptr || pMsg == nullptr || pTlvBuf == nullptr) {
        traceNullPointer(fn);
        return 0;
    }
    kvt_PtpProfileDefS *row = nullptr;
    if (rowOfStream(fn, pPtpStream, &row) != KVT_OK)
        return 0;
    // Loaded once into a local, so the test and the call use the same pointer even if
    // kvt_PtpProfileTlvAppendFnSet empties the slot in between.
    kvt_PtpProfileTlvAppendFnT hook = tlvAppendLoad(*row);
    return hook != nullptr ? hook(pPtpStream, messageType, pMsg, pTlvBuf) : 0;
}

/* ---- Profile families ---- */
namespace {

// Each family has a bit of its own so that a query can combine several with an OR; a new family
// needs the next free bit of the byte.
enum : uint8_t {
    FAMILY_G8265 = 0x01,
    FAMILY_G8275_1 = 0x02,
    FAMILY_G8275_2 = 0x04,
    FAMILY_802_1AS = 0x08,
    FAMILY_C37238_2011 = 0x10,
};

// Built at compile time and indexed by profile id, so it does not depend on the order of the lines
// below. A profile not listed keeps 0 and belongs to no family, as with AES67.
constexpr std::array<uint8_t, KVT_PTP_PROFILE_NUM> FAMILY_OF = [] {
    std::array<uint8_t, KVT_PTP_PROFILE_NUM> f{};
    f[KVT_PTP_PROFILE_G8265_1] = FAMILY_G8265;
    f[KVT_PTP_PROFILE_G8275_1_V1] = FAMILY_G8275_1;
    f[KVT_PTP_PROFILE_G8275_1_V2] = FAMILY_G8275_1;
    f[KVT_PTP_PROFILE_G8275_2] = FAMILY_G8275_2;
    f[KVT_PTP_PROFILE_C37_238_2011] = FAMILY_C37238_2011;
    f[KVT_PTP_PROFILE_802_1AS] = FAMILY_802_1AS;
    return f;
}();

bool inFamily(kvt_PtpProfileE profile, uint8_t families)
{
    // The bound is tested first because it guards the index; an id out of range is in no family
    // and is not traced.
    return profile < KVT_PTP_PROFILE_NUM && (FAMILY_OF[profile] & families) != 0;
}

} // namespace

bool kvt_PtpProfileIsG8265(kvt_PtpProfileE profile) { return inFamily(profile, FAMILY_G8265); }
// Covers both variants. G.8275.2 has 0x04 and the mask is 0x02 | 0x04 = 0x06, so it matches here,
// while the query for G.8275.1 alone gives 0x04 & 0x02 = 0.
bool kvt_PtpProfileIsG8275(kvt_PtpProfileE profile) { return inFamily(profile, FAMILY_G8275_1 | FAMILY_G8275_2); }
bool kvt_PtpProfileIsG8275_1(kvt_PtpProfileE profile) { return inFamily(profile, FAMILY_G8275_1); }
bool kvt_PtpProfileIs8021As(kvt_PtpProfileE profile) { return inFamily(profile, FAMILY_802_1AS); }
// False for the 2017 edition, which has no family bit.
bool kvt_PtpProfileIsC37238_2011(kvt_PtpProfileE profile) { return inFamily(profile, FAMILY_C37238_2011); }
bool kvt_PtpProfileIsTelecomUnicast(kvt_PtpProfileE profile)
{
    // The mask is 0x01 | 0x04 = 0x05, so both G.8275.1 versions, with 0x02, are left out.
    return inFamily(profile, FAMILY_G8265 | FAMILY_G8275_2);
}
bool kvt_PtpProfileAnncLossIsPtsf(kvt_PtpProfileE profile)
{
    // The mask is 0x01 | 0x04 | 0x08 = 0x0D: the telecom unicast profiles and 802.1AS answer true,
    // while G.8275.1 and the profiles without a family bit answer false.
    return inFamily(profile, FAMILY_G8265 | FAMILY_G8275_2 | FAMILY_802_1AS);
}
