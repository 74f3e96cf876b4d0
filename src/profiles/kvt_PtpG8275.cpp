/* G.8275.1 and G.8275.2 telecom phase profiles. */
#include "kvt_PtpG8275.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpClockDs.h"
#include "kvt_PtpG8275Bmca.h"
#include "kvt_PtpG8275Class.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpShowOut.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpStreamRecords.h"
#include "kvt_PtpTlv.h"
#include "kvt_PtpWalk.h"
#include "kvt_PtpUniNegTlv.h"
#include "kvt_PtpWire.h"
#include "kvt_Trace.h"

namespace {

// Supplies the table rows of the two G.8275.1 versions and of G.8275.2, plus the application calls
// for their clocks. Init hooks fill create records, check hooks refuse or tolerate settings
// according to the clock's strict flag, and the Announce hooks turn the clock state into outgoing
// flags and data. Settings sit in the create record's profile data, run-time state in the clock's
// profile state. Setters work under the clock mutex and, where master selection depends on the
// value, start a new selection after giving the mutex back. An optional interface-rate TLV is sent
// per port and remembered per stream.
constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_PTP;

constexpr const char *ITU_ORG = "This profile is specified by the ITU-T";
constexpr const char *ITU_SOURCE = "ITU-T Recommendations may be obtained from the ITU, https://www.itu.int/rec/T-REC-G";
constexpr const char *FULL_TEXT = "ITU-T PTP profile for phase/time distribution with full timing support from the network";
constexpr const char *PARTIAL_TEXT =
    "ITU-T PTP profile for time distribution with partial timing support from the network (unicast mode)";

constexpr kvt_PtpProfileInfoS INFO_P1V1 = {FULL_TEXT, "Version 1.0", {0x00, 0x19, 0xA7, 0x01, 0x01, 0x00}, ITU_ORG,
                                           ITU_SOURCE};
constexpr kvt_PtpProfileInfoS INFO_P1V2 = {FULL_TEXT, "Version 2.0", {0x00, 0x19, 0xA7, 0x01, 0x02, 0x00}, ITU_ORG,
                                           ITU_SOURCE};
constexpr kvt_PtpProfileInfoS INFO_P2 = {PARTIAL_TEXT, "Version 1.0", {0x00, 0x19, 0xA7, 0x02, 0x01, 0x00}, ITU_ORG,
                                         ITU_SOURCE};

// The one priority1 value these profiles use: it is the default of a new clock, the only value the
// priority check accepts, and what is written into both received and sent Announce data.
constexpr uint8_t PRIORITY1 = 128;
constexpr uint8_t SLAVE_PRIORITY2 = 255;

// A null clock simply counts as not G.8275, so the result of clockOfStream can be passed in
// untested.
bool isG8275(const kvt_PtpClockS *clock)
{
    return clock != nullptr && kvt_PtpProfileIsG8275(clock->config.profile);
}

// The run-time type wins once it is set; a value of 0 there means the configured type still
// applies. The type checks below go through here so that they agree with each other.
uint16_t clockTypeOf(const kvt_PtpClockS *clock)
{
    return clock->clockType != 0 ? clock->clockType : clock->config.clockType;
}

// Returns null if the stream, its port or the port's clock is missing, which lets callers replace
// three tests with one.
kvt_PtpClockS *clockOfStream(const kvt_PtpStreamS *s)
{
    return s != nullptr && s->port != nullptr ? s->port->clock : nullptr;
}

/* The check's strict/lenient outcome: strict traces the error and refuses,
 * otherwise the warning is traced and the check passes. */
kvt_StatusE strictOr(kvt_BooleanE strict, const char *error, const char *warning, kvt_WordT a1 = 0)
{
    if (strict != KVT_FALSE) {
        kvt_TraceAlways(error, a1);
        return KVT_PARAMETER_INVALID;
    }
    // The offending value is not corrected on this path; the caller goes on with what was
    // configured.
    kvt_TraceAlways(warning, a1);
    return KVT_OK;
}

/* ---- Clock quality check (row 3) ---- */

template <size_t N>
bool inList(uint32_t v, const std::array<uint32_t, N> &list)
{
    for (uint32_t x : list)
        if (x == v)
            return true;
    return false;
}
// These three lists serve only the first G.8275.1 version. The rows of the other two profiles have
// no clock quality check.
constexpr std::array<uint32_t, 12> ALLOWED_CLASSES = {6, 7, 8, 52, 135, 140, 150, 160, 165, 187, 248, 255};
constexpr std::array<uint32_t, 3> ALLOWED_ACCURACY = {0x20, 0x21, 0xFE};
constexpr std::array<uint32_t, 3> ALLOWED_VARIANCE = {0x4B32, 0x4E5D, 0xFFFF};

/* ---- Message intervals ---- */
struct IntervalRange {
    int8_t min;
    int8_t max;
    // The value a lenient check writes in place of one outside min..max, so it must lie within
    // that range itself.
    int8_t def;
};
struct IntervalRule {
    const char *profileText;
    IntervalRange timing;   /* Sync, Delay_Req, Delay_Resp */
    IntervalRange announce;
};
// The timing messages have a single allowed value, -4, which is 16 messages per second. The
// defaults -4 and -3 equal what streamStructInit puts into a new G.8275.1 stream; change both
// together.
constexpr IntervalRule P1_RULE = {"G.8275.1", {-4, -4, -4}, {-3, 0, -3}};
// Sync and delay messages may run from 128 per second (-7) down to one per second (0). The
// defaults -6 and 0 match streamStructInit's values for G.8275.2.
constexpr IntervalRule P2_RULE = {"G.8275.2", {-7, 0, -6}, {-3, 0, 0}};

// Picks the range by message type, then accepts, refuses or repairs the value. For G.8275.2 a Sync
// interval of 1 is refused in strict mode and left alone; in lenient mode it becomes -6 and the
// check passes, so callers must read *interval again afterwards.
kvt_StatusE intervalCheck(const IntervalRule &rule, uint32_t messageType, int8_t *interval, kvt_BooleanE strict)
{
    if (interval == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: log2MsgInterval");
        return KVT_INVALID_POINTER;
    }
    const IntervalRange *r = nullptr;
    switch (messageType) {
    case KVT_PTP_V2_MSG_SYNC:
    case KVT_PTP_V2_MSG_DELAY_REQ:
    case KVT_PTP_V2_MSG_DELAY_RESP:
        r = &rule.timing;
        break;
    case KVT_PTP_V2_MSG_ANNOUNCE:
        r = &rule.announce;
        break;
    default:
        // Other message types have no limit in these profiles and pass unchanged. The null test
        // comes earlier, so even for them the pointer must be valid.
        return KVT_OK;
    }
    // Copied before any change, so that the warning below reports the value that was passed in and
    // not the default.
    const int8_t v = *interval;
    if (v >= r->min && v <= r->max)
        return KVT_OK;
    const char *name = kvt_PtpV2MsgTypeToStr(messageType);
    if (strict != KVT_FALSE) {
        KVT_PTP_PROFILE_TRACE_ALWAYS("   (ERROR) %s: %s Interval(%d) is invalid. Range {%d:%d}",
                                     kvt_W(rule.profileText), kvt_W(name), kvt_W(v), kvt_W(r->min), kvt_W(r->max));
        return KVT_PARAMETER_INVALID;
    }
    KVT_PTP_PROFILE_TRACE_ALWAYS("   (WARNING) %s: %s Interval=%d is invalid. Range {%d:%d} Defaulting to %d.",
                                 kvt_W(rule.profileText), kvt_W(name), kvt_W(v), kvt_W(r->min), kvt_W(r->max),
                                 kvt_W(r->def));
    *interval = r->def;
    return KVT_OK;
}

/* ---- Announce flags per clock state ---- */
enum FlagSource : uint8_t { ZERO, ONE, DS };
// Says for one clock state where each Announce flag comes from: fixed 0, fixed 1, or the clock's
// timePropertiesDS. The fields ending in Gm replace their neighbours when the clock type is GM;
// the leap flags have no such variant.
struct AnncFlagRow {
    FlagSource leap;       /* leap61 and leap59 */
    FlagSource utcValid;
    FlagSource utcValidGm;
    FlagSource timescale;
    FlagSource timescaleGm;
    FlagSource traceable;
    FlagSource traceableGm;
};
constexpr AnncFlagRow FREERUN_FLAGS = {ZERO, ZERO, ZERO, ONE, ONE, ZERO, ZERO};
// Indexed directly by the clock state, so the rows must stay in the order of the state values, the
// same order as the names in kvt_PtpG8275ClockStateToStr. For a locked clock whose
// currentUtcOffsetValid is FALSE, a GM still sends the flag as 1, while another clock type sends
// 0.
constexpr AnncFlagRow ANNC_FLAGS[] = {
    FREERUN_FLAGS,                          /* FREERUN */
    {DS, ONE, DS, ONE, ONE, ONE, ONE},      /* ACQUIRING */
    {ZERO, DS, DS, ONE, ONE, ZERO, ZERO},   /* holdover outside its limits */
    {ZERO, ONE, ONE, ONE, ONE, ONE, ONE},   /* holdover within its limits */
    {DS, DS, ONE, DS, ONE, DS, ONE},        /* LOCKED */
};

bool flagValue(FlagSource s, kvt_BooleanE ds)
{
    // A data-set value counts as set only when it equals KVT_TRUE exactly; another non-zero value
    // gives a cleared flag.
    return s == ONE || (s == DS && ds == KVT_TRUE);
}

// Clears the bit as well as setting it, so a flag left in the header by earlier steps doesn't
// survive when the table says 0. The cast undoes the promotion to int.
void flagPut(uint16_t &flags, uint16_t bit, bool on)
{
    flags = static_cast<uint16_t>(on ? (flags | bit) : (flags & ~bit));
}

/* The interface rates last received per stream handle. */
std::array<kvt_PtpG8275TsIfRateS, KVT_PTP_MAX_STREAMS> rxIfRate{};

// A rate with four zero fields stands for "not configured". kvt_PtpG8275PortTsIfRateClear relies
// on this to switch the TLV off.
bool rateSet(const kvt_PtpG8275TsIfRateS &r)
{
    return r.interfaceBitPeriod.hi != 0 || r.interfaceBitPeriod.lo != 0 || r.numberBitsBeforeTimestamp != 0 ||
           r.numberBitsAfterTimestamp != 0;
}

constexpr uint16_t KVT_PTP_SIGNALING_HEAD_LEN = 44;
constexpr uint8_t ITU_OUI[3] = {0x00, 0x19, 0xA7};
constexpr uint32_t ITU_OUI_ID = 0x0019A7; /* the custom handler key of ITU_OUI */
constexpr uint8_t IF_RATE_SUBTYPE[3] = {0x00, 0x00, 0x02};

/* Port and stream lookups of the application operations, only for G.8275 clocks. */
template <class Obj>
kvt_StatusE g8275Only(const char *text, uint32_t handle, Obj *obj, const kvt_PtpClockS *clock)
{
    // The text must take two arguments, the handle and the profile number. A missing clock is
    // refused too and shows up in the trace as profile 0xFFFFFFFF.
    if (isG8275(clock))
        return KVT_OK;
    (void)obj;
    kvt_TraceAlways(text, kvt_W(handle), kvt_W(clock != nullptr ? clock->config.profile : 0xFFFFFFFFu));
    return KVT_NOT_SUPPORTED;
}

/* Runs fn(clock) under the clock mutex of a G.8275 clock. */
template <class Fn>
kvt_StatusE withG8275Clock(uint32_t clockHandle, Fn fn)
{
    kvt_PtpClockS *clock = nullptr;
    const kvt_StatusE status = kvt_PtpClockLockG8275(clockHandle, &clock);
    if (status != KVT_OK)
        return status;
    // fn runs while the mutex is still held, since it is evaluated as an argument before the
    // release. It must not give the mutex back itself.
    return kvt_PtpClockMutexGive(clock, fn(clock));
}

template <class Fn>
kvt_StatusE withG8275Port(uint32_t portHandle, Fn fn)
{
    // The profile is tested inside the locked section, so it can't change between the test and fn.
    // For a port of another profile fn isn't called and the caller gets KVT_NOT_SUPPORTED.
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) -> kvt_StatusE {
        const kvt_StatusE status =
            g8275Only("kvt_PtpPortDataGetG8275: Port(%u) Profile(%u)(any 8275 expected)", portHandle, port, port->clock);
        return status != KVT_OK ? status : fn(port);
    });
}

template <class Fn>
kvt_StatusE withG8275Stream(uint32_t streamHandle, Fn fn)
{
    // Same pattern as withG8275Port, with the clock reached through the stream's port. A stream
    // without a port or clock is therefore refused as unsupported, not dereferenced.
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) -> kvt_StatusE {
        const kvt_StatusE status = g8275Only("kvt_PtpStreamDataGetG8275: Stream(%u) Profile(%u)(any 8275 expected)",
                                             streamHandle, &stream, clockOfStream(&stream));
        return status != KVT_OK ? status : fn(&stream);
    });
}

// The caller must set clockType before this runs, because the class, priority2 and slaveOnly
// defaults hang on it. For a type other than slave or GM those three fields keep the values they
// came with; the rest is filled in regardless.
kvt_StatusE clockStructInit(kvt_PtpClockCreateS *cc, uint8_t domain)
{
    if (cc == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pClockCreateS");
        return KVT_INVALID_POINTER;
    }
    cc->defaultDS.clockQuality.clockAccuracy = 0xFE;
    cc->defaultDS.clockQuality.offsetScaledLogVariance = 0xFFFF;
    cc->defaultDS.priority1 = PRIORITY1;
    // A slave gets the lowest standing in the master comparison, 255 for both class and priority2,
    // and 255 is also the only priority2 the priority check accepts for a slave-only clock.
    if (cc->clockType == KVT_PTP_G8275_CLOCK_TYPE_SLAVE) {
        cc->defaultDS.clockQuality.clockClass = 255;
        cc->defaultDS.priority2 = SLAVE_PRIORITY2;
        cc->defaultDS.slaveOnly = KVT_TRUE;
    } else if (cc->clockType == KVT_PTP_G8275_CLOCK_TYPE_GM) {
        cc->defaultDS.clockQuality.clockClass = 248;
        cc->defaultDS.priority2 = 128;
        cc->defaultDS.slaveOnly = KVT_FALSE;
    }
    cc->defaultDS.domainNumber = domain;
    kvt_PtpG8275ClockSettingsS *g = kvt_PtpG8275Settings(cc);
    *g = kvt_PtpG8275ClockSettingsS{};
    g->enableBypass = KVT_FALSE;
    g->localPriority = 128;
    g->classEvalMethod = KVT_PTP_G8275_CLASS_EVAL_TABLE_6_2;
    // Held here as a setting only; kvt_PtpG8275ClockPostCreate hands it to the class table when
    // the clock is created.
    g->equipmentClass = 8;
    g->holdoverSupported = KVT_FALSE;
    // Matches enableBypass being FALSE above. kvt_PtpG8275ClockBypassEnable keeps these two
    // settings opposite when it changes them.
    cc->uncalibrated.usePrevClass = KVT_TRUE;
    cc->syncUncertainEnabled = KVT_TRUE;
    return KVT_OK;
}

// The defaults depend on the type of the clock the port will belong to, so clockHandle must be
// filled in first. If that clock isn't found or runs another profile, type stays 0 and the port
// gets the neutral set: requests granted, not master-only.
kvt_StatusE portStructInit(kvt_PtpPortCreateS *pc)
{
    if (pc == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pPortCreateS");
        return KVT_INVALID_POINTER;
    }
    kvt_PtpClockS *clock = nullptr;
    uint16_t type = 0;
    if (kvt_PtpClockLockIfAny(pc->clockHandle, &clock) == KVT_OK) {
        if (isG8275(clock))
            type = clockTypeOf(clock);
        // The type has been copied out, so the mutex is given back before the caller's record is
        // filled. It is released for clocks of other profiles too, as the lock was taken for them
        // as well.
        kvt_PtpClockMutexGive(clock, KVT_OK);
    }
    pc->delayMechanism = KVT_PTP_DELAY_MECHANISM_E2E;
    kvt_PtpG8275PortDataS *pd = kvt_PtpG8275PortData(&pc->profileData);
    *pd = kvt_PtpG8275PortDataS{};
    pd->localPriority = 128;
    const bool slave = type == KVT_PTP_G8275_CLOCK_TYPE_SLAVE;
    const bool gm = type == KVT_PTP_G8275_CLOCK_TYPE_GM;
    // Denying requests and granting by default are set as opposites. A slave denies, while a GM
    // and a clock of unknown type grant. kvt_PtpG8275PortPreCreate restores this relation if the
    // application changes only one of them.
    pc->unicastNegotiation.denyServiceRequests = slave ? KVT_TRUE : KVT_FALSE;
    pc->unicastNegotiation.defaultGrant = slave ? KVT_FALSE : KVT_TRUE;
    pc->masterOnly = gm ? KVT_TRUE : KVT_FALSE;
    // Kept beside masterOnly in the profile data so that kvt_PtpG8275PortPreCreate can tell that
    // master-only was called for even if masterOnly was reset in between.
    pd->gmMasterOnly = gm ? KVT_TRUE : KVT_FALSE;
    return KVT_OK;
}

// A stream on a master-only port of a G.8275 clock starts as MASTER_ONLY; otherwise master
// selection decides. portHandle must be set beforehand: an unknown port is not an error and leads
// to the second choice.
kvt_StatusE streamStructInit(kvt_PtpStreamCreateS *sc, bool g8275p2)
{
    if (sc == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pStreamCreateS");
        return KVT_INVALID_POINTER;
    }
    kvt_PtpPortS *port = nullptr;
    bool masterOnly = false;
    if (kvt_PtpPortLockByHandle(sc->portHandle, &port) == KVT_OK) {
        // Both facts are read under the mutex and combined, so a master-only port of another
        // profile doesn't influence the stream.
        masterOnly = isG8275(port->clock) && port->config.masterOnly == KVT_TRUE;
        kvt_PtpClockMutexGive(port->clock, KVT_OK);
    }
    sc->mode = masterOnly ? KVT_PTP_STREAM_MODE_MASTER_ONLY : KVT_PTP_STREAM_MODE_USE_BMC;
    // The wish is stored twice, as the stream mode and as a word of the profile data.
    // kvt_PtpG8275StreamMasterOnlySet updates the same pair.
    sc->profileData.word[KVT_PTP_G8275_STREAM_WORD_MASTER_ONLY] = masterOnly ? KVT_TRUE : KVT_FALSE;
    sc->profileData.word[KVT_PTP_G8275_STREAM_WORD_LOCAL_PRIORITY] = 0;
    sc->monitorTiming = KVT_FALSE;
    sc->monitorTimingMulticastMaster = KVT_FALSE;
    sc->lockRequired = KVT_TRUE;
    sc->announceReceiptTimeout = 3;
    // The intervals differ per profile and equal the defaults of P2_RULE and P1_RULE. Only
    // G.8275.2 also sets the denial retry; for G.8275.1 that field keeps the caller's value.
    if (g8275p2) {
        sc->logAnnounceInterval = 0;
        sc->logSyncInterval = -6;
        sc->logMinDelayReqInterval = -6;
        sc->retryDenial.retries = 3;
        sc->retryDenial.lockoutSec = 60;
    } else {
        sc->logAnnounceInterval = -3;
        sc->logSyncInterval = -4;
        sc->logMinDelayReqInterval = -4;
    }
    return KVT_OK;
}

} // namespace

/* ---- Data of the clock ---- */

kvt_PtpG8275ClockSettingsS *kvt_PtpG8275Settings(kvt_PtpClockCreateS *record)
{
    // A typed view of the record's raw profile bytes, not a copy: writing through it changes the
    // record. The record must belong to a G.8275 clock, as another profile may use these bytes
    // differently.
    return reinterpret_cast<kvt_PtpG8275ClockSettingsS *>(record->profileData.raw);
}
const kvt_PtpG8275ClockSettingsS *kvt_PtpG8275Settings(const kvt_PtpClockCreateS *record)
{
    return reinterpret_cast<const kvt_PtpG8275ClockSettingsS *>(record->profileData.raw);
}
kvt_PtpG8275ClockDataS *kvt_PtpG8275Data(kvt_PtpClockS *clock)
{
    // Reads the run-time bytes of the clock, separate from the settings above, which are part of
    // its configuration. The clock must not be null.
    return reinterpret_cast<kvt_PtpG8275ClockDataS *>(clock->profileState.raw);
}
const kvt_PtpG8275ClockDataS *kvt_PtpG8275Data(const kvt_PtpClockS *clock)
{
    return reinterpret_cast<const kvt_PtpG8275ClockDataS *>(clock->profileState.raw);
}

/* ---- Hooks ---- */

kvt_StatusE kvt_PtpG8275p1v1ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo)
{
    KVT_CHECK_POINTER(profileInfo);
    *profileInfo = &INFO_P1V1;
    return KVT_OK;
}
kvt_StatusE kvt_PtpG8275p1v2ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo)
{
    KVT_CHECK_POINTER(profileInfo);
    *profileInfo = &INFO_P1V2;
    return KVT_OK;
}
kvt_StatusE kvt_PtpG8275p2ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo)
{
    KVT_CHECK_POINTER(profileInfo);
    *profileInfo = &INFO_P2;
    return KVT_OK;
}

// The G.8275.1 and G.8275.2 clocks share their defaults except for the domain number, 24 here and
// 44 for G.8275.2.
kvt_StatusE kvt_PtpG8275p1ClockStructInit(kvt_PtpClockCreateS *pClockCreateS) { return clockStructInit(pClockCreateS, 24); }
kvt_StatusE kvt_PtpG8275p2ClockStructInit(kvt_PtpClockCreateS *pClockCreateS) { return clockStructInit(pClockCreateS, 44); }
kvt_StatusE kvt_PtpG8275p1PortStructInit(kvt_PtpPortCreateS *pPortCreateS) { return portStructInit(pPortCreateS); }
kvt_StatusE kvt_PtpG8275p2PortStructInit(kvt_PtpPortCreateS *pPortCreateS) { return portStructInit(pPortCreateS); }
kvt_StatusE kvt_PtpG8275p1StreamStructInit(kvt_PtpStreamCreateS *pStreamCreateS)
{
    return streamStructInit(pStreamCreateS, false);
}
kvt_StatusE kvt_PtpG8275p2StreamStructInit(kvt_PtpStreamCreateS *pStreamCreateS)
{
    return streamStructInit(pStreamCreateS, true);
}

// Last adjustment before a port is created: it brings two pairs of related settings into
// agreement, whichever of them the application touched, and then reports a grant setting that
// doesn't suit the clock type.
kvt_StatusE kvt_PtpG8275PortPreCreate(kvt_PtpPortCreateS *pPortCreateS, kvt_PtpClockS *pClockS)
{
    if (pPortCreateS == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pPortCreateS");
        return KVT_INVALID_POINTER;
    }
    kvt_PtpG8275PortDataS *pd = kvt_PtpG8275PortData(&pPortCreateS->profileData);
    // A TRUE in either field wins. If gmMasterOnly is TRUE, masterOnly is forced to it, so a port
    // prepared for a GM stays master-only; otherwise gmMasterOnly takes over masterOnly.
    if (pd->gmMasterOnly == KVT_TRUE)
        pPortCreateS->masterOnly = KVT_TRUE;
    else
        pd->gmMasterOnly = pPortCreateS->masterOnly;
    kvt_PtpPortUniNegConfigS &un = pPortCreateS->unicastNegotiation;
    // defaultGrant FALSE decides first: with deny FALSE the result is deny TRUE. Otherwise deny
    // decides: grant TRUE with deny TRUE becomes grant FALSE. Either way the two end up opposite,
    // so later code may look at just one of them.
    if (un.defaultGrant == KVT_FALSE)
        un.denyServiceRequests = KVT_TRUE;
    else
        un.defaultGrant = un.denyServiceRequests == KVT_TRUE ? KVT_FALSE : KVT_TRUE;
    // The result is dropped on purpose: the check serves here for its trace, and a mismatch
    // doesn't stop the port from being created, even on a strict clock. Without a clock there is
    // no type to compare with.
    if (pClockS != nullptr)
        (void)kvt_PtpG8275UnicastGrantDenyCheck(pClockS, &un.denyServiceRequests);
    return KVT_OK;
}

// Puts the run-time state at its starting point: free running, with the configured clockClass both
// advertised and kept as the fallback. It must run before the hooks that read this state, such as
// the Announce ones.
kvt_StatusE kvt_PtpG8275ClockPostCreate(kvt_PtpClockS *pClockS)
{
    if (pClockS == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pClockS");
        return KVT_INVALID_POINTER;
    }
    kvt_PtpG8275ClockDataS *d = kvt_PtpG8275Data(pClockS);
    *d = kvt_PtpG8275ClockDataS{};
    d->clockState = KVT_PTP_G8275_CLOCK_STATE_FREERUN;
    d->classDesc = KVT_PTP_G8275_CLASS_DESC_FREERUN;
    d->fallbackClass = pClockS->config.defaultDS.clockQuality.clockClass;
    d->fallbackCategory = d->fallbackClass;
    d->prtcHoldover = KVT_FALSE;
    pClockS->profileState.advertisedClockClass = pClockS->config.defaultDS.clockQuality.clockClass;
    // The call carries only the class and no clock, so the value isn't bound to this clock.
    // Creating a further G.8275 clock, or kvt_PtpG8275ClockEquipmentClassSet, passes its own value
    // to the same table.
    kvt_PtpG8275ClassTableEquipmentSet(kvt_PtpG8275Settings(&pClockS->config)->equipmentClass);
    pClockS->stackInitialRequest = KVT_TRUE;
    return KVT_OK;
}

// Judges class, accuracy and variance independently. Strict mode stops at the first value outside
// its list; lenient mode traces them one after another, changes nothing and passes. A clockClass
// of 13 with an accuracy of 0x20 thus gives one message, about the class.
kvt_StatusE kvt_PtpG8275p1ClockQualityCheck(kvt_PtpClockQualityS *clockQuality, kvt_BooleanE strict)
{
    KVT_CHECK_POINTER(clockQuality);
    struct Item {
        uint32_t value;
        bool ok;
        const char *error;
        const char *warning;
    };
    // The tests are done while the array is built, and the loop only reports. Each text must hold
    // exactly one placeholder, because the trace calls pass the value as their single argument.
    const Item items[] = {
        {clockQuality->clockClass, inList(clockQuality->clockClass, ALLOWED_CLASSES),
         "   (ERROR) G.8275.1 (edition 1) clockclass(%d) Non-Standard value.",
         "   (WARNING) G.8275.1 (edition 1) clockclass(%d) Using Non-Standard value."},
        {clockQuality->clockAccuracy, inList(clockQuality->clockAccuracy, ALLOWED_ACCURACY),
         "   (ERROR) G.8275.1 (edition 1) clockAccuracy(0x%02X) Non-Standard value.",
         "   (WARNING) G.8275.1 (edition 1) clockAccuracy(0x%02X) Using Non-Standard value."},
        {clockQuality->offsetScaledLogVariance, inList(clockQuality->offsetScaledLogVariance, ALLOWED_VARIANCE),
         "   (ERROR) G.8275.1 (edition 1) offsetScaledLogVariance(0x%04X) Non-Standard value.",
         "   (WARNING) G.8275.1 (edition 1) offsetScaledLogVariance(0x%04X) Using Non-Standard value."},
    };
    for (const Item &i : items) {
        if (i.ok)
            continue;
        if (strict != KVT_FALSE) {
            KVT_PTP_PROFILE_TRACE_LOG(MOD, 1, i.error, kvt_W(i.value));
            return KVT_PARAMETER_INVALID;
        }
        KVT_PTP_PROFILE_TRACE_LOG(MOD, 1, i.warning, kvt_W(i.value));
    }
    return KVT_OK;
}

// Either pointer may be null, which skips the check of that value. Lenient mode overwrites a wrong
// value with the allowed one, so the caller must use the pointed-to values afterwards. priority2
// is free unless the clock is slave-only.
kvt_StatusE kvt_PtpG8275ClockPriorityCheck(uint8_t *priority1, uint8_t *priority2, kvt_BooleanE slaveOnly,
                                           kvt_BooleanE strict)
{
    kvt_StatusE pending = KVT_OK;
    if (priority1 != nullptr && *priority1 != PRIORITY1) {
        if (strict != KVT_FALSE) {
            KVT_PTP_PROFILE_TRACE_ALWAYS("   (ERROR) G.8275 priority1(%u) is invalid. Only allowed(%u)",
                                         kvt_W(*priority1), kvt_W(PRIORITY1));
            // Remembered instead of returned, so that a wrong priority2 is reported in the same
            // call. A strict slave-only clock with priority1 100 and priority2 128 gets both
            // messages.
            pending = KVT_PARAMETER_INVALID;
        } else {
            KVT_PTP_PROFILE_TRACE_ALWAYS("   (WARNING) G.8275 priority1=%u is invalid. Defaulting to %u.",
                                         kvt_W(*priority1), kvt_W(PRIORITY1));
            *priority1 = PRIORITY1;
        }
    }
    if (slaveOnly == KVT_TRUE && priority2 != nullptr && *priority2 != SLAVE_PRIORITY2) {
        if (strict != KVT_FALSE) {
            KVT_PTP_PROFILE_TRACE_ALWAYS(
                "   (ERROR) G.8275 priority2(%u) is invalid for Slave-Only Clock. Only allowed(%u)", kvt_W(*priority2),
                kvt_W(SLAVE_PRIORITY2));
            return KVT_PARAMETER_INVALID;
        }
        KVT_PTP_PROFILE_TRACE_ALWAYS(
            "   (WARNING) G.8275 priority2=%u is invalid for Slave-Only Clock. Defaulting to %u.", kvt_W(*priority2),
            kvt_W(SLAVE_PRIORITY2));
        *priority2 = SLAVE_PRIORITY2;
    }
    return pending;
}

// A slave must deny unicast requests and a GM must not; other clock types may do either. In
// lenient mode a mismatch is traced and *bGrantDeny stays as it is.
kvt_StatusE kvt_PtpG8275UnicastGrantDenyCheck(kvt_PtpClockS *pClockS, uint32_t *bGrantDeny)
{
    if (bGrantDeny == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: bGrantDeny");
        return KVT_INVALID_POINTER;
    }
    KVT_CHECK_POINTER(pClockS);
    const kvt_BooleanE strict = pClockS->config.profileStrict;
    const uint16_t type = clockTypeOf(pClockS);
    if (type == KVT_PTP_G8275_CLOCK_TYPE_SLAVE && *bGrantDeny != KVT_TRUE)
        return strictOr(strict, "   (ERROR) G.8275 Port on clockType (SLAVE) must set denyServiceRequests = TRUE",
                        "   (WARNING) G.8275 Port on clockType (SLAVE) should set denyServiceRequests = TRUE");
    if (type == KVT_PTP_G8275_CLOCK_TYPE_GM && *bGrantDeny != KVT_FALSE)
        return strictOr(strict, "   (ERROR) G.8275 Port on clockType (MASTER) must set denyServiceRequests = FALSE",
                        "   (WARNING) G.8275 Port on clockType (MASTER) should set denyServiceRequests = FALSE");
    return KVT_OK;
}

// Only the contradictory pairs are objected to: MASTER_ONLY on a slave and SLAVE_ONLY on a GM.
// USE_BMC passes for both types. The mode itself isn't changed, so a lenient clock runs with the
// one requested.
kvt_StatusE kvt_PtpG8275StreamModeCheck(kvt_PtpStreamS *pStreamS, uint32_t *pMode)
{
    KVT_CHECK_POINTER(pStreamS);
    KVT_CHECK_POINTER(pMode);
    kvt_PtpClockS *clock = clockOfStream(pStreamS);
    if (clock == nullptr)
        return KVT_INVALID_POINTER;
    const kvt_BooleanE strict = clock->config.profileStrict;
    const uint16_t type = clockTypeOf(clock);
    if (type == KVT_PTP_G8275_CLOCK_TYPE_SLAVE && *pMode == KVT_PTP_STREAM_MODE_MASTER_ONLY)
        return strictOr(strict, "   (ERROR) G.8275.1 Stream on clockType (SLAVE) must set masterOnly = FALSE.",
                        "   (WARNING) G.8275.1 Stream on clockType (SLAVE) should set masterOnly = FALSE.");
    if (type == KVT_PTP_G8275_CLOCK_TYPE_GM && *pMode == KVT_PTP_STREAM_MODE_SLAVE_ONLY)
        return strictOr(strict, "   (ERROR) G.8275.1 Stream on clockType (GM) must set masterOnly = TRUE.",
                        "   (WARNING) G.8275.1 Stream on clockType (GM) should set masterOnly = TRUE.");
    return KVT_OK;
}

// Unlike the other checks this one also stores: when it passes, the value is written to the port's
// configuration. A refusal leaves the port as it was. Callers must therefore not treat it as a
// pure test.
kvt_StatusE kvt_PtpG8275PortMasterOnlyCheck(kvt_PtpPortS *pPortS, uint32_t *pMasterOnly)
{
    KVT_CHECK_POINTER(pPortS);
    KVT_CHECK_POINTER(pMasterOnly);
    kvt_PtpClockS *clock = pPortS->clock;
    if (clock == nullptr)
        return KVT_INVALID_POINTER;
    const kvt_BooleanE strict = clock->config.profileStrict;
    const uint16_t type = clockTypeOf(clock);
    const uint32_t value = *pMasterOnly;
    if (type == KVT_PTP_G8275_CLOCK_TYPE_SLAVE && value == KVT_TRUE) {
        if (strict != KVT_FALSE) {
            kvt_TraceAlways("   (ERROR) G.8275.1 Port on clockType (SLAVE) must set masterOnly = FALSE.");
            return KVT_PARAMETER_INVALID;
        }
        kvt_TraceAlways("   (WARNING) G.8275.1 Port on clockType (SLAVE) should set masterOnly = FALSE.");
    } else if (type == KVT_PTP_G8275_CLOCK_TYPE_GM && value == KVT_FALSE) {
        if (strict != KVT_FALSE) {
            kvt_TraceAlways("   (ERROR) G.8275.1 Port on clockType (GM) must set masterOnly = TRUE.");
            return KVT_PARAMETER_INVALID;
        }
        // Returns without looking at the streams, since they can only conflict with a port being
        // set to master-only and the value here is FALSE.
        pPortS->config.masterOnly = value;
        return KVT_OK;
    }
    if (value == KVT_TRUE) {
        kvt_StatusE noted = KVT_OK;
        // The walk goes through the port's streams without stopping at the first conflict, so a
        // strict clock traces each SLAVE_ONLY stream before the request is refused. The streams
        // themselves are not switched to another mode.
        kvt_PtpPortStreamsWalk(pPortS, [&](kvt_PtpStreamS *s) {
            if (s->config.mode != KVT_PTP_STREAM_MODE_SLAVE_ONLY)
                return;
            if (strict != KVT_FALSE) {
                kvt_TraceAlways("   (ERROR) G.8275.1 Attempt to set Port(%u) to masterOnly but Stream(%u) is SLAVE_ONLY.",
                                kvt_W(pPortS->handle), kvt_W(s->handle));
                noted = KVT_PARAMETER_INVALID;
            } else {
                kvt_TraceAlways("   (WARNING) G.8275.1 Setting Port(%u) to masterOnly with Stream(%u) as SLAVE_ONLY.",
                                kvt_W(pPortS->handle), kvt_W(s->handle));
            }
        });
        if (noted != KVT_OK)
            return noted;
    }
    pPortS->config.masterOnly = value;
    return KVT_OK;
}

// Adjusts the header of an outgoing Announce message; other message types pass untouched. The
// clock state picks a row of ANNC_FLAGS and the clock type picks the column, and the chosen values
// then replace the flags in the header.
kvt_StatusE kvt_PtpG8275EgressPktHeaderGet(kvt_PtpStreamS *pPtpStream, kvt_PtpV2MsgHeaderS *pHeader)
{
    if (pPtpStream == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pPtpStream");
        return KVT_INVALID_POINTER;
    }
    if (pHeader == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pHeader");
        return KVT_INVALID_POINTER;
    }
    if (pHeader->messageType != KVT_PTP_V2_MSG_ANNOUNCE)
        return KVT_OK;
    kvt_PtpClockS *clock = clockOfStream(pPtpStream);
    if (clock == nullptr)
        return KVT_INVALID_POINTER;
    const kvt_PtpG8275ClockDataS *d = kvt_PtpG8275Data(clock);
    // Done before the bypass test, so the mark is added even when bypass is on. The bit is only
    // ever set here; when the clock is locked it keeps whatever the header already has.
    if (clock->config.syncUncertainEnabled == KVT_TRUE && d->clockState != KVT_PTP_G8275_CLOCK_STATE_LOCKED)
        pHeader->flagField |= KVT_PTP_FLAG_SYNC_UNCERTAIN;
    if (kvt_PtpG8275Settings(&clock->config)->enableBypass == KVT_TRUE)
        return KVT_OK;
    pHeader->sourcePortIdentity = pPtpStream->port->portDS.portIdentity;
    // Preset so that row is valid for a state value beyond the table, which is then announced as
    // free running after a warning.
    const AnncFlagRow *row = &FREERUN_FLAGS;
    if (d->clockState < std::size(ANNC_FLAGS)) {
        row = &ANNC_FLAGS[d->clockState];
    } else {
        kvt_TraceAlways("kvt_PtpG8275AnncHeaderGet: (WARNING): UNKNOWN Clock State (%d).", kvt_W(d->clockState));
        kvt_TraceAlways("                              >>> Assuming FREERUN...");
    }
    const bool gm = clockTypeOf(clock) == KVT_PTP_G8275_CLOCK_TYPE_GM;
    const kvt_PtpTimePropertiesDS &tp = clock->timePropertiesDS;
    uint16_t &f = pHeader->flagField;
    flagPut(f, KVT_PTP_FLAG_LEAP61, flagValue(row->leap, tp.leap61));
    flagPut(f, KVT_PTP_FLAG_LEAP59, flagValue(row->leap, tp.leap59));
    flagPut(f, KVT_PTP_FLAG_UTC_OFFSET_VALID, flagValue(gm ? row->utcValidGm : row->utcValid, tp.currentUtcOffsetValid));
    flagPut(f, KVT_PTP_FLAG_PTP_TIMESCALE, flagValue(gm ? row->timescaleGm : row->timescale, tp.ptpTimescale));
    flagPut(f, KVT_PTP_FLAG_TIME_TRACEABLE, flagValue(gm ? row->traceableGm : row->traceable, tp.timeTraceable));
    // Comes from the clock's own run-time data and not from the table or timePropertiesDS, so it
    // doesn't depend on the state row chosen above.
    flagPut(f, KVT_PTP_FLAG_FREQUENCY_TRACEABLE, d->frequencyTraceable == KVT_TRUE);
    return KVT_OK;
}

// Checks a received Announce message and normalises it. Type and version are tested only on a
// strict clock, and the clock quality only for the first G.8275.1 version. The checks form one
// chain, so at most one of them sets the status. The last parameter is not used.
kvt_StatusE kvt_PtpG8275AnncRxCheck(kvt_PtpStreamS *pPtpStream, kvt_PtpV2MsgS *pMsg, void *)
{
    KVT_CHECK_POINTER(pPtpStream);
    KVT_CHECK_POINTER(pMsg);
    kvt_PtpClockS *clock = clockOfStream(pPtpStream);
    if (clock == nullptr)
        return KVT_INVALID_POINTER;
    const kvt_BooleanE strict = clock->config.profileStrict;
    kvt_StatusE status = KVT_OK;
    if (strict != KVT_FALSE && pMsg->header.messageType != KVT_PTP_V2_MSG_ANNOUNCE) {
        KVT_PTP_PROFILE_TRACE_LOG(MOD, 1, "kvt_PtpG8275AnncRxCheck: messageType != ANNOUNCE (Act:%u)",
                                  kvt_W(pMsg->header.messageType));
        status = KVT_PARAMETER_INVALID;
    } else if (strict != KVT_FALSE && pMsg->header.versionPTP != 2) {
        KVT_PTP_PROFILE_TRACE_LOG(MOD, 1, "kvt_PtpG8275AnncRxCheck: INVALID versionPTP (Act:%u)",
                                  kvt_W(pMsg->header.versionPTP));
        status = KVT_PARAMETER_INVALID;
    } else if (clock->config.profile == KVT_PTP_PROFILE_G8275_1_V1) {
        status = kvt_PtpG8275p1ClockQualityCheck(&pMsg->body.announce.grandmasterClockQuality, strict);
    } else if (clock->config.profile != KVT_PTP_PROFILE_G8275_1_V2 && clock->config.profile != KVT_PTP_PROFILE_G8275_2) {
        KVT_PTP_PROFILE_TRACE_LOG(MOD, 1, "kvt_PtpG8275AnncRxCheck: INVALID profile ID (Act:%u)",
                                  kvt_W(clock->config.profile));
        status = KVT_PARAMETER_INVALID;
    }
    /* G.8275 ignores priority1, whatever the checks found. */
    pMsg->body.announce.grandmasterPriority1 = PRIORITY1;
    // Tested only after priority1 has been overwritten, so the message is normalised for refused
    // messages too. The domain number is looked at last, once the other checks have passed.
    if (status != KVT_OK)
        return status;
    return kvt_PtpProfileDomainNumberCheckOfPeer(clock->config.profile, strict, &pMsg->header.domainNumber);
}

// Fills the body of an outgoing Announce message. A locked clock passes on its parent's quality,
// identity and distance; in the other states it presents itself as the grandmaster, with steps
// removed 0. The header part is done by kvt_PtpG8275EgressPktHeaderGet.
kvt_StatusE kvt_PtpG8275AnncDataGet(kvt_PtpStreamS *pPtpStream, kvt_PtpV2MsgAnncS *pAnncData)
{
    if (pPtpStream == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pPtpStream");
        return KVT_INVALID_POINTER;
    }
    if (pAnncData == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pAnncData");
        return KVT_INVALID_POINTER;
    }
    kvt_PtpClockS *clock = clockOfStream(pPtpStream);
    if (clock == nullptr)
        return KVT_INVALID_POINTER;
    // With bypass on, the data stays exactly as the caller prepared it, advertised class included.
    if (kvt_PtpG8275Settings(&clock->config)->enableBypass == KVT_TRUE)
        return KVT_OK;
    const kvt_PtpG8275ClockDataS *d = kvt_PtpG8275Data(clock);
    kvt_PtpV2MsgAnncS &a = *pAnncData;
    a.grandmasterPriority1 = PRIORITY1;
    // Taken from the advertised class in every state, even when locked, where the rest of the
    // quality comes from the parent. Changing the class sent therefore means changing
    // advertisedClockClass.
    a.grandmasterClockQuality.clockClass = clock->profileState.advertisedClockClass;
    switch (d->clockState) {
    case KVT_PTP_G8275_CLOCK_STATE_LOCKED:
        a.currentUtcOffset = clock->timePropertiesDS.currentUtcOffset;
        a.grandmasterClockQuality.clockAccuracy = clock->parentDS.grandmasterClockQuality.clockAccuracy;
        a.grandmasterClockQuality.offsetScaledLogVariance =
            clock->parentDS.grandmasterClockQuality.offsetScaledLogVariance;
        a.grandmasterPriority2 = clock->parentDS.grandmasterPriority2;
        memcpy(a.grandmasterIdentity, clock->parentDS.grandmasterIdentity, sizeof a.grandmasterIdentity);
        a.stepsRemoved = clock->currentDS.stepsRemoved;
        a.timeSource = static_cast<uint8_t>(clock->timePropertiesDS.timeSource);
        // Leaves here because the assignments after the switch would overwrite the parent's data
        // with the clock's own.
        return KVT_OK;
    case KVT_PTP_G8275_CLOCK_STATE_ACQUIRING:
    case KVT_PTP_G8275_CLOCK_STATE_HOLDOVER_OUT_SPEC:
    case KVT_PTP_G8275_CLOCK_STATE_HOLDOVER_IN_SPEC:
        a.currentUtcOffset = clock->timePropertiesDS.currentUtcOffset;
        break;
    case KVT_PTP_G8275_CLOCK_STATE_FREERUN:
        // A free-running clock uses the configured offset, while the acquiring and holdover states
        // above keep the one in timePropertiesDS.
        a.currentUtcOffset = clock->config.timeProperties.currentUtcOffset;
        break;
    default:
        kvt_TraceAlways("kvt_PtpG8275AnncDataGet: (WARNING): UNKNOWN Clock State (%d).", kvt_W(d->clockState));
        kvt_TraceAlways("                           >>> Assuming FREERUN...");
        a.currentUtcOffset = clock->config.timeProperties.currentUtcOffset;
        break;
    }
    // The same two values that clockStructInit gives a new clock, so a clock that isn't locked
    // claims no better accuracy than an unconfigured one.
    a.grandmasterClockQuality.clockAccuracy = 0xFE;
    a.grandmasterClockQuality.offsetScaledLogVariance = 0xFFFF;
    a.grandmasterPriority2 = clock->defaultDS.priority2;
    memcpy(a.grandmasterIdentity, clock->defaultDS.clockIdentity, sizeof a.grandmasterIdentity);
    a.stepsRemoved = 0;
    a.timeSource = 0xA0;
    return KVT_OK;
}

// Lenient callers get an out-of-range interval replaced: Sync at -6, fine for G.8275.2, becomes -4
// here.
kvt_StatusE kvt_PtpG8275p1MsgIntervalCheck(uint32_t messageType, int8_t *log2MsgInterval, kvt_BooleanE strict)
{
    return intervalCheck(P1_RULE, messageType, log2MsgInterval, strict);
}

kvt_StatusE kvt_PtpG8275p2MsgIntervalCheck(uint32_t messageType, int8_t *log2MsgInterval, kvt_BooleanE strict)
{
    return intervalCheck(P2_RULE, messageType, log2MsgInterval, strict);
}

/* ---- Interface-rate TLV ---- */

uint16_t kvt_PtpG8275TsIfRatePack(const kvt_PtpG8275TsIfRateS *rate, uint8_t *buf, uint16_t bufLen)
{
    // Refuses a short buffer before anything is written, so 0 means the buffer is untouched. The
    // fields take 4 + 4 + 2 + 2 = 12 bytes.
    if (rate == nullptr || buf == nullptr || bufLen < KVT_PTP_G8275_TS_IF_RATE_BODY_LEN)
        return 0;
    kvt_PtpWirePut32(buf, rate->interfaceBitPeriod.hi);
    kvt_PtpWirePut32(buf + 4, rate->interfaceBitPeriod.lo);
    kvt_PtpWirePut16(buf + 8, rate->numberBitsBeforeTimestamp);
    kvt_PtpWirePut16(buf + 10, rate->numberBitsAfterTimestamp);
    return KVT_PTP_G8275_TS_IF_RATE_BODY_LEN;
}

// The counterpart of kvt_PtpG8275TsIfRatePack, with the same offsets 0, 4, 8 and 10; change both
// together. A longer buffer is accepted and its tail ignored. On KVT_FALSE *rate isn't written.
kvt_BooleanE kvt_PtpG8275TsIfRateUnpack(const uint8_t *buf, uint16_t len, kvt_PtpG8275TsIfRateS *rate)
{
    if (rate == nullptr || buf == nullptr || len < KVT_PTP_G8275_TS_IF_RATE_BODY_LEN)
        return KVT_FALSE;
    rate->interfaceBitPeriod.hi = kvt_PtpWireGet32(buf);
    rate->interfaceBitPeriod.lo = kvt_PtpWireGet32(buf + 4);
    rate->numberBitsBeforeTimestamp = kvt_PtpWireGet16(buf + 8);
    rate->numberBitsAfterTimestamp = kvt_PtpWireGet16(buf + 10);
    return KVT_TRUE;
}

// Adds the port's interface rate behind a unicast grant, and returns the number of bytes added, or
// 0 if nothing applies. It needs a G.8275.2 clock, a Signaling message whose first TLV is a grant,
// and a configured rate. No buffer size is passed, so the caller must leave room for
// KVT_PTP_G8275_TS_IF_RATE_TLV_LEN bytes at pTlvBuf.
uint32_t kvt_PtpG8275TlvAppend(kvt_PtpStreamS *pPtpStream, uint32_t messageType, kvt_PtpV2MsgS *pMsg, uint8_t *pTlvBuf)
{
    if (pPtpStream == nullptr || pMsg == nullptr || pTlvBuf == nullptr) {
        kvt_TraceAlways("kvt_PtpG8275TlvAppend: ERROR: NULL Pointer (%p, %p, %p)", kvt_W(pPtpStream), kvt_W(pMsg),
                        kvt_W(pTlvBuf));
        return 0;
    }
    const kvt_PtpClockS *clock = clockOfStream(pPtpStream);
    if (clock == nullptr || clock->config.profile != KVT_PTP_PROFILE_G8275_2 ||
        messageType != KVT_PTP_V2_MSG_SIGNALING)
        return 0;
    /* The caller appends behind what it packed: pMsg's messageLength holds
     * the bytes already in the buffer, which ends at pTlvBuf. A Signaling
     * message's first TLV follows its 44 bytes of header and target. */
    const uint16_t packed = pMsg->header.messageLength;
    // The first TLV needs at least its 4 bytes of type and length, so fewer than 48 packed bytes
    // mean there is none to inspect.
    if (packed < KVT_PTP_SIGNALING_HEAD_LEN + 4)
        return 0;
    // Counts back from the end of the packed data. With 56 bytes packed, the first TLV starts 56 -
    // 44 = 12 bytes before pTlvBuf. This holds only while messageLength equals the bytes really in
    // the buffer.
    const uint8_t *firstTlv = pTlvBuf - packed + KVT_PTP_SIGNALING_HEAD_LEN;
    if (kvt_PtpWireGet16(firstTlv) != KVT_PTP_TLV_GRANT_UNICAST_TX)
        return 0;
    const kvt_PtpG8275TsIfRateS &rate = kvt_PtpG8275PortData(&pPtpStream->port->config.profileData)->tsIfRate;
    if (!rateSet(rate))
        return 0;
    // Layout: type at 0, length at 2, organisation at 4, subtype at 7, rate at 10.
    // kvt_PtpG8275TlvHandle reads the same offsets.
    uint8_t *p = pTlvBuf;
    kvt_PtpWirePut16(p, KVT_PTP_TLV_ORGANIZATION_EXTENSION);
    kvt_PtpWirePut16(p + 2, KVT_PTP_G8275_TS_IF_RATE_LENGTH_FIELD);
    memcpy(p + 4, ITU_OUI, 3);
    memcpy(p + 7, IF_RATE_SUBTYPE, 3);
    kvt_PtpG8275TsIfRatePack(&rate, p + 10, KVT_PTP_G8275_TS_IF_RATE_BODY_LEN);
    return KVT_PTP_G8275_TS_IF_RATE_TLV_LEN;
}

// Takes the interface rate out of a received TLV and keeps it for the stream, to be read with
// kvt_PtpG8275StreamTsIfRateGet. It returns 0 on every path, stored or not, so the result doesn't
// tell the caller whether the TLV was used.
uint32_t kvt_PtpG8275TlvHandle(uint32_t streamHandle, const uint8_t *tlv, uint16_t len)
{
    kvt_PtpStreamS *stream = kvt_PtpNodeStreamGet(streamHandle);
    // The two comparisons below read up to byte 9, hence the minimum of 10. The handle is also an
    // index into rxIfRate and so must lie below KVT_PTP_MAX_STREAMS.
    if (stream == nullptr || !isG8275(clockOfStream(stream)) || tlv == nullptr || len < 10 ||
        streamHandle >= KVT_PTP_MAX_STREAMS)
        return 0;
    if (memcmp(tlv + 4, ITU_OUI, 3) != 0 || memcmp(tlv + 7, IF_RATE_SUBTYPE, 3) != 0)
        return 0;
    const uint16_t lengthField = kvt_PtpWireGet16(tlv + 2);
    // The length field must match exactly, and the bytes handed over must cover the whole TLV.
    // Otherwise the rate stored earlier for this stream stays.
    if (lengthField != KVT_PTP_G8275_TS_IF_RATE_LENGTH_FIELD || len < KVT_PTP_G8275_TS_IF_RATE_TLV_LEN) {
        kvt_TraceLog(MOD, 1, "kvt_PtpG8275TlvHandle: ERROR - TLV Length (expected %d: actusl %d)",
                     kvt_W(KVT_PTP_G8275_TS_IF_RATE_LENGTH_FIELD), kvt_W(lengthField));
        return 0;
    }
    kvt_PtpG8275TsIfRateUnpack(tlv + 10, static_cast<uint16_t>(len - 10), &rxIfRate[streamHandle]);
    return 0;
}

uint16_t kvt_PtpG8275TlvHandle(uint32_t streamHandle, const kvt_PtpV2MsgS *, const uint8_t *tlv, uint8_t *, uint16_t)
{
    // This overload has the parameter list of the custom handler that
    // kvt_PtpG8275TsIfRateTlvEnable registers. It only works out the length and leaves the rest to
    // the other overload.
    if (tlv == nullptr)
        return 0;
    /* The engine hands over only TLVs that fit their message: the TLV's
     * own length bounds what is read. */
    const uint32_t len = std::min<uint32_t>(kvt_PtpWireGet16(tlv + 2) + 4u, 0xFFFF);
    // The sum is formed in 32 bits and capped before this cast. A length field of 0xFFFE plus 4
    // gives 65538, capped to 65535; in 16 bits it would have wrapped to 2.
    return static_cast<uint16_t>(kvt_PtpG8275TlvHandle(streamHandle, tlv, static_cast<uint16_t>(len)));
}

/* ---- Displays ---- */

namespace {

const char *yesNo(uint32_t v)
{
    return v != 0 ? "TRUE" : "FALSE";
}

} // namespace

kvt_StatusE kvt_PtpG8275ClockDataShow(kvt_PtpClockS *pClockS)
{
    KVT_CHECK_POINTER(pClockS);
    // The display mixes two sources: d holds the run-time state, cfg the configured settings. A
    // changed setting can thus show up before the state has followed it.
    const kvt_PtpG8275ClockDataS *d = kvt_PtpG8275Data(pClockS);
    const kvt_PtpG8275ClockSettingsS *cfg = kvt_PtpG8275Settings(&pClockS->config);
    kvt_PtpShowPrintf("\nG.8275 Profile: Clock Data\n");
    kvt_PtpShowPrintf("---------------------------\n");
    kvt_PtpShowPrintf("                  clockState: %u (%s)\n", d->clockState, kvt_PtpG8275ClockStateToStr(d->clockState));
    kvt_PtpShowPrintf("              clockClassDesc: %u (%s)\n", d->classDesc, kvt_PtpG8275ClassDescToStr(d->classDesc));
    kvt_PtpShowPrintf("            Advertised Class: %u\n", pClockS->profileState.advertisedClockClass);
    kvt_PtpShowPrintf("              Fallback Class: %u\n", d->fallbackClass);
    kvt_PtpShowPrintf("               PRTC Holdover: %s\n", yesNo(d->prtcHoldover));
    kvt_PtpShowPrintf("         Frequency Traceable: %s\n", yesNo(d->frequencyTraceable));
    kvt_PtpShowPrintf("              Time Traceable: %s\n", yesNo(pClockS->timePropertiesDS.timeTraceable));
    kvt_PtpShowPrintf("                    Time Set: %s\n", yesNo(d->timeSet));
    kvt_PtpShowPrintf("               localPriority: %u\n", cfg->localPriority);
    kvt_PtpShowPrintf("     class Evaluation Method: %u (%s)\n", cfg->classEvalMethod,
           kvt_PtpG8275ClassEvalMethodToStr(cfg->classEvalMethod));
    kvt_PtpShowPrintf("             Equipment Class: %u\n", cfg->equipmentClass);
    kvt_PtpShowPrintf("       G.8275 Bypass Enabled: %s\n", yesNo(cfg->enableBypass));
    kvt_PtpShowPrintf("    T-TSC Holdover Supported: %s\n", yesNo(cfg->holdoverSupported));
    kvt_PtpShowPrintf("   PLL data pllOperatingMode: 0x%02x\n", d->pll.pllMode);
    kvt_PtpShowPrintf("PLL data hwPllOperatingState: %u\n", d->pll.hwState);
    kvt_PtpShowPrintf("PLL data swPllOperatingState: %u\n", d->pll.swState);
    kvt_PtpShowPrintf(" PLL data pllHoldoverQuality: %u\n", d->pll.hldQual);
    kvt_PtpShowPrintf("    PLL data bHoldoverInSpec: %u\n", d->pll.hldSpec);
    kvt_PtpShowPrintf("     PLL data synceTraceable: %u\n", d->pll.syncETrace);
    return KVT_OK;
}

kvt_StatusE kvt_PtpG8275PortDataShow(kvt_PtpPortS *pPortS)
{
    KVT_CHECK_POINTER(pPortS);
    const kvt_PtpG8275PortDataS *d = kvt_PtpG8275PortData(&pPortS->config.profileData);
    kvt_PtpShowPrintf("\nG.8275 Profile: Port Configured Data\n");
    kvt_PtpShowPrintf("-------------------------------------\n");
    kvt_PtpShowPrintf("               localPriority: %u\n", d->localPriority);
    kvt_PtpShowPrintf("                  masterOnly: %s\n", yesNo(pPortS->config.masterOnly));
    kvt_PtpShowPrintf("         denyServiceRequests: %s\n", yesNo(pPortS->config.unicastNegotiation.denyServiceRequests));
    // The rate is listed only for G.8275.2, as kvt_PtpG8275TlvAppend sends it for no other
    // profile.
    if (pPortS->clock != nullptr && pPortS->clock->config.profile == KVT_PTP_PROFILE_G8275_2) {
        kvt_PtpShowPrintf("Timestamp Interface Parameters:\n");
        kvt_PtpShowPrintf("          bit period (attoSec): 0x%08X:%08X \n", d->tsIfRate.interfaceBitPeriod.hi,
               d->tsIfRate.interfaceBitPeriod.lo);
        kvt_PtpShowPrintf("     numberBitsBeforeTimestamp: %u\n", d->tsIfRate.numberBitsBeforeTimestamp);
        kvt_PtpShowPrintf("      numberBitsAfterTimestamp: %u\n", d->tsIfRate.numberBitsAfterTimestamp);
    }
    return KVT_OK;
}

kvt_StatusE kvt_PtpG8275StreamDataShow(kvt_PtpStreamS *pStreamS)
{
    KVT_CHECK_POINTER(pStreamS);
    const kvt_PtpClockS *clock = clockOfStream(pStreamS);
    kvt_PtpShowPrintf("\nG.8275 Profile: Stream Configured Data\n");
    kvt_PtpShowPrintf("---------------------------------------\n");
    kvt_PtpShowPrintf("               localPriority: %u\n",
           pStreamS->config.profileData.word[KVT_PTP_G8275_STREAM_WORD_LOCAL_PRIORITY]);
    // Derived from the stream mode, not from the master-only word in the profile data, so it shows
    // what the stream is configured to run with.
    kvt_PtpShowPrintf("                  masterOnly: %s\n",
           yesNo(pStreamS->config.mode == KVT_PTP_STREAM_MODE_MASTER_ONLY ? 1 : 0));
    kvt_PtpShowPrintf("     UNCALIBRATED behaviour:\n");
    // The clock's lines are left out for a stream without a port or clock; the stream's own
    // settings are still printed.
    if (clock != nullptr) {
        kvt_PtpShowPrintf("          Use Previous Class: %s\n", yesNo(clock->config.uncalibrated.usePrevClass));
        kvt_PtpShowPrintf("              Previous Class: %u\n", clock->prevClockClass);
    }
    kvt_PtpShowPrintf("                   Intervals: %u\n", pStreamS->config.uncalibratedIntervals);
    kvt_PtpShowPrintf("               Lock Required: %s\n", yesNo(pStreamS->config.lockRequired));
    return KVT_OK;
}

/* ---- Rows ---- */

kvt_PtpProfileDefS kvt_PtpG8275ProfileRow(kvt_PtpProfileE profile)
{
    // Hooks that are not assigned keep the empty state of this initialisation. Most are common to
    // the three profiles; the conditional ones below pick by profile.
    kvt_PtpProfileDefS row{};
    const bool p2 = profile == KVT_PTP_PROFILE_G8275_2;
    // Anything other than the two G.8275.1 versions gets the G.8275.2 description, whereas the p2
    // choices below treat anything but G.8275.2 as G.8275.1. The function should therefore be
    // called with one of these three profiles only.
    row.infoGet = profile == KVT_PTP_PROFILE_G8275_1_V1   ? kvt_PtpG8275p1v1ProfileInfoGet
                  : profile == KVT_PTP_PROFILE_G8275_1_V2 ? kvt_PtpG8275p1v2ProfileInfoGet
                                                          : kvt_PtpG8275p2ProfileInfoGet;
    row.clockStructInit = p2 ? kvt_PtpG8275p2ClockStructInit : kvt_PtpG8275p1ClockStructInit;
    row.portStructInit = p2 ? kvt_PtpG8275p2PortStructInit : kvt_PtpG8275p1PortStructInit;
    row.streamStructInit = p2 ? kvt_PtpG8275p2StreamStructInit : kvt_PtpG8275p1StreamStructInit;
    row.portPreCreate = kvt_PtpG8275PortPreCreate;
    row.clockPostCreate = kvt_PtpG8275ClockPostCreate;
    row.clockDsUpdate = kvt_PtpG8275ClockDataUpdate;
    row.clockClassCheck = profile == KVT_PTP_PROFILE_G8275_1_V1 ? kvt_PtpG8275p1ClockQualityCheck : nullptr;
    row.clockPriorityCheck = kvt_PtpG8275ClockPriorityCheck;
    row.streamModeCheck = kvt_PtpG8275StreamModeCheck;
    row.portMasterOnlyCheck = kvt_PtpG8275PortMasterOnlyCheck;
    row.unicastGrantDenyCheck = kvt_PtpG8275UnicastGrantDenyCheck;
    row.egressPktHeaderGet = kvt_PtpG8275EgressPktHeaderGet;
    row.anncRxCheck = kvt_PtpG8275AnncRxCheck;
    row.anncEgressDataGet = kvt_PtpG8275AnncDataGet;
    row.msgIntervalCheck = p2 ? kvt_PtpG8275p2MsgIntervalCheck : kvt_PtpG8275p1MsgIntervalCheck;
    row.bmcaDataAdd = kvt_PtpG8275BmcaDataAdd;
    row.bmcaVirtualPortAdd = kvt_PtpG8275BmcaVpDataAdd;
    // Set for the G.8275.1 rows as well; the function tests the profile itself and adds nothing
    // there.
    row.tlvAppend = kvt_PtpG8275TlvAppend;
    row.clockDataShow = kvt_PtpG8275ClockDataShow;
    row.portDataShow = kvt_PtpG8275PortDataShow;
    row.streamDataShow = kvt_PtpG8275StreamDataShow;
    return row;
}

/* ---- Application operations ---- */

kvt_StatusE kvt_PtpClockDataGetG8275(uint32_t clockHandle, kvt_PtpClockS **clock)
{
    KVT_CHECK_POINTER(clock);
    kvt_PtpClockS *c = nullptr;
    const kvt_StatusE status = kvt_PtpClockLockG8275(clockHandle, &c);
    if (status != KVT_OK)
        return status;
    *clock = c;
    // The mutex is given back before returning, so the pointer comes without a lock. Code that
    // goes on to change the clock should use kvt_PtpClockLockG8275, which keeps it.
    return kvt_PtpClockMutexGive(c, KVT_OK);
}

// On success it returns with the clock mutex held, and the caller must release it with
// kvt_PtpClockMutexGive. On failure no lock is left behind and *clock isn't written.
kvt_StatusE kvt_PtpClockLockG8275(uint32_t clockHandle, kvt_PtpClockS **clock)
{
    KVT_CHECK_POINTER(clock);
    kvt_PtpClockS *c = nullptr;
    const kvt_StatusE status = kvt_PtpClockLock(clockHandle, &c);
    if (status != KVT_OK)
        return status;
    const kvt_StatusE only =
        g8275Only("kvt_PtpClockDataGetG8275: Clock(%u) Profile(%u)(any 8275 expected)", clockHandle, c, c);
    // The clock was locked before its profile could be read, so a clock of another profile must be
    // unlocked again here; otherwise it would stay blocked.
    if (only != KVT_OK)
        return kvt_PtpClockMutexGive(c, only);
    *clock = c;
    return KVT_OK;
}

// Looks the port up first, so that a bad handle returns that lookup's own status, and then tests
// the profile under the mutex. *port is written only if both succeed.
kvt_StatusE kvt_PtpPortDataGetG8275(uint32_t portHandle, kvt_PtpPortS **port)
{
    KVT_CHECK_POINTER(port);
    kvt_PtpPortS *p = nullptr;
    const kvt_StatusE status = kvt_PtpPortDataGet(portHandle, &p);
    if (status != KVT_OK)
        return status;
    return withG8275Port(portHandle, [&](kvt_PtpPortS *locked) {
        *port = locked;
        return KVT_OK;
    });
}

// Works like kvt_PtpPortDataGetG8275: a plain lookup for the handle's status, then the profile
// test under the mutex. *stream stays unwritten on failure.
kvt_StatusE kvt_PtpStreamDataGetG8275(uint32_t streamHandle, kvt_PtpStreamS **stream)
{
    KVT_CHECK_POINTER(stream);
    kvt_PtpStreamS *s = nullptr;
    const kvt_StatusE status = kvt_PtpStreamDataGet(streamHandle, &s);
    if (status != KVT_OK)
        return status;
    return withG8275Stream(streamHandle, [&](kvt_PtpStreamS *locked) {
        *stream = locked;
        return KVT_OK;
    });
}

// Refuses 0 before taking any lock. The clock pointer is carried out of the locked section because
// the new master selection is started only afterwards.
kvt_StatusE kvt_PtpG8275ClockLocalPrioritySet(uint32_t clockHandle, uint8_t localPriority)
{
    if (localPriority == 0)
        return KVT_PARAMETER_INVALID;
    kvt_PtpClockS *clock = nullptr;
    kvt_StatusE status = withG8275Clock(clockHandle, [&](kvt_PtpClockS *c) {
        kvt_PtpG8275Settings(&c->config)->localPriority = localPriority;
        clock = c;
        return KVT_OK;
    });
    // Runs after the mutex has been given back and only if the priority was really stored. On
    // failure clock is still null, so the test also guards the call.
    if (status == KVT_OK)
        kvt_PtpClockBmcaUpdateInitiate(clock);
    return status;
}

// Updates the clock's setting and the class table together, so that the class shown for the clock
// and the one used in the table don't drift apart.
kvt_StatusE kvt_PtpG8275ClockEquipmentClassSet(uint32_t clockHandle, uint8_t equipmentClass)
{
    return withG8275Clock(clockHandle, [&](kvt_PtpClockS *c) {
        kvt_PtpG8275Settings(&c->config)->equipmentClass = equipmentClass;
        kvt_PtpG8275ClassTableEquipmentSet(equipmentClass);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpG8275ClockBypassEnable(uint32_t clockHandle, kvt_BooleanE enableBypass)
{
    KVT_CHECK_BOOLEAN(enableBypass);
    return withG8275Clock(clockHandle, [&](kvt_PtpClockS *c) {
        kvt_PtpG8275Settings(&c->config)->enableBypass = enableBypass;
        // Kept opposite to the bypass: with bypass on, the previous class is no longer used while
        // uncalibrated; switching it off restores the default from clockStructInit. A value set
        // separately by the application is overwritten.
        c->config.uncalibrated.usePrevClass = enableBypass == KVT_TRUE ? KVT_FALSE : KVT_TRUE;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpG8275ClockHoldoverSupportedSet(uint32_t clockHandle, kvt_BooleanE holdoverSupported)
{
    KVT_CHECK_BOOLEAN(holdoverSupported);
    return withG8275Clock(clockHandle, [&](kvt_PtpClockS *c) {
        kvt_PtpG8275Settings(&c->config)->holdoverSupported = holdoverSupported;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpG8275TsIfRateTlvEnable(uint32_t clockHandle, kvt_BooleanE tsIfRateTlvEn)
{
    KVT_CHECK_BOOLEAN(tsIfRateTlvEn);
    // kvt_PtpG8275TlvHandle is overloaded; the type of this variable selects the version with the
    // handler's parameter list.
    kvt_PtpTlvCustomHandlerFnT handler = kvt_PtpG8275TlvHandle;
    // Controls reception only. Sending depends on the rate configured at the port. Removal must
    // use the same TLV type and organisation key as registration, or the handler stays in place.
    return tsIfRateTlvEn == KVT_TRUE
               ? kvt_PtpTlvCustomHandlerSet(clockHandle, KVT_PTP_TLV_ORGANIZATION_EXTENSION, ITU_OUI_ID, handler)
               : kvt_PtpTlvCustomHandlerDel(clockHandle, KVT_PTP_TLV_ORGANIZATION_EXTENSION, ITU_OUI_ID);
}

// Same order as for the clock's priority: 0 is refused, the value is stored under the mutex, and
// master selection is started after its release.
kvt_StatusE kvt_PtpG8275PortLocalPrioritySet(uint32_t portHandle, uint8_t localPriority)
{
    if (localPriority == 0)
        return KVT_PARAMETER_INVALID;
    kvt_PtpClockS *clock = nullptr;
    kvt_StatusE status = withG8275Port(portHandle, [&](kvt_PtpPortS *p) {
        kvt_PtpG8275PortData(&p->config.profileData)->localPriority = localPriority;
        clock = p->clock;
        return KVT_OK;
    });
    if (status == KVT_OK)
        kvt_PtpClockBmcaUpdateInitiate(clock);
    return status;
}

kvt_StatusE kvt_PtpG8275PortTsIfRateSet(uint32_t portHandle, const kvt_PtpG8275TsIfRateS *rate)
{
    return withG8275Port(portHandle, [&](kvt_PtpPortS *p) {
        // A null rate stores zeros, which rateSet reads as not configured, so
        // kvt_PtpG8275TlvAppend stops adding the TLV. The rate is copied, and the caller's record
        // may go away afterwards.
        kvt_PtpG8275PortData(&p->config.profileData)->tsIfRate = rate != nullptr ? *rate : kvt_PtpG8275TsIfRateS{};
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpG8275PortTsIfRateClear(uint32_t portHandle)
{
    return kvt_PtpG8275PortTsIfRateSet(portHandle, nullptr);
}

// Unlike the clock and port setters this one accepts 0, which is also the value streamStructInit
// gives a new stream. It starts a new master selection once the mutex is free.
kvt_StatusE kvt_PtpG8275StreamLocalPrioritySet(uint32_t streamHandle, uint8_t localPriority)
{
    kvt_PtpClockS *clock = nullptr;
    kvt_StatusE status = withG8275Stream(streamHandle, [&](kvt_PtpStreamS *s) {
        s->config.profileData.word[KVT_PTP_G8275_STREAM_WORD_LOCAL_PRIORITY] = localPriority;
        clock = clockOfStream(s);
        return KVT_OK;
    });
    if (status == KVT_OK)
        kvt_PtpClockBmcaUpdateInitiate(clock);
    return status;
}

// Turns the flag into a stream mode, has the active profile judge it, and stores it only if it is
// accepted. It isn't limited to G.8275 clocks: for others only the mode is set. Note that FALSE
// selects USE_BMC, not SLAVE_ONLY.
kvt_StatusE kvt_PtpG8275StreamMasterOnlySet(uint32_t streamHandle, kvt_BooleanE bMasterOnly)
{
    KVT_CHECK_BOOLEAN(bMasterOnly);
    kvt_PtpStreamS *stream = nullptr;
    kvt_StatusE status = kvt_PtpStreamLockByHandle(streamHandle, &stream);
    if (status != KVT_OK)
        return status == KVT_TABLE_ENTRY_NOT_FOUND ? KVT_PARAMETER_INVALID : status;
    kvt_PtpClockS *clock = clockOfStream(stream);
    uint32_t mode = bMasterOnly == KVT_TRUE ? KVT_PTP_STREAM_MODE_MASTER_ONLY : KVT_PTP_STREAM_MODE_USE_BMC;
    // The mode goes in by pointer and is stored from the same variable, so a value adjusted by the
    // profile's check is the one that takes effect.
    status = kvt_PtpProfileStreamModeCheck(stream, &mode);
    if (status == KVT_OK) {
        stream->config.mode = mode;
        // The profile word has this meaning only for G.8275, so the profile data of other clocks
        // is left alone.
        if (isG8275(clock))
            stream->config.profileData.word[KVT_PTP_G8275_STREAM_WORD_MASTER_ONLY] = bMasterOnly;
    }
    // Reached on refusal as well, since the lock from kvt_PtpStreamLockByHandle must be released
    // on both paths. Only then, and only on success, is master selection started.
    status = kvt_PtpClockMutexGive(clock, status);
    if (status == KVT_OK)
        kvt_PtpClockBmcaUpdateInitiate(clock);
    return status;
}

// Returns the rate last taken from a received TLV, not the one configured at the port. The table
// starts out as zeros, so four zero fields mean that nothing has been received for this stream.
kvt_StatusE kvt_PtpG8275StreamTsIfRateGet(uint32_t streamHandle, kvt_PtpG8275TsIfRateS *tsIfRateS)
{
    KVT_CHECK_POINTER(tsIfRateS);
    return withG8275Stream(streamHandle, [&](kvt_PtpStreamS *s) {
        *tsIfRateS = rxIfRate[s->handle % KVT_PTP_MAX_STREAMS];
        return KVT_OK;
    });
}

const char *kvt_PtpG8275ClockStateToStr(kvt_PtpG8275ClockStateE state)
{
    static constexpr const char *NAMES[] = {"FREERUN", "ACQUIRING", "HOLDOVER (OUT SPEC)", "HOLDOVER (IN SPEC)", "LOCKED",
                                            "UNKNOWN"};
    // The last entry serves as the catch-all. With six names, states 0 to 4 map to their own and 5
    // or more to index 5. A new state must be inserted before UNKNOWN and in the order of the
    // state values.
    return NAMES[state < std::size(NAMES) - 1 ? state : std::size(NAMES) - 1];
}

const char *kvt_PtpG8275ClassDescToStr(kvt_PtpG8275ClassDescE desc)
{
    static constexpr const char *NAMES[] = {"FREERUN", "HOLDOVER", "LOCKED", "UNKNOWN"};
    // Same clamping as above: 0 to 2 have names, and 3 or more gives UNKNOWN, so the array is
    // never read past its end.
    return NAMES[desc < std::size(NAMES) - 1 ? desc : std::size(NAMES) - 1];
}

const char *kvt_PtpG8275ClassEvalMethodToStr(kvt_PtpG8275ClassEvalMethodE method)
{
    static constexpr const char *NAMES[] = {"G.8275.1: Table 6.2", "G.8275.1: Table 6.4", "Varnok Mobile", "UNKNOWN"};
    // Methods 0 to 2 are named and larger values show UNKNOWN. The string is static, so callers
    // may keep the pointer but must not free it.
    return NAMES[method < std::size(NAMES) - 1 ? method : std::size(NAMES) - 1];
}
