/* IEEE C37.238 power profiles (editions 2011 and 2017). */
#include "kvt_PtpC37p238.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_PtpFmt.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpShowOut.h"
#include "kvt_PtpStreamRecords.h"
#include "kvt_PtpStreamInt.h"
#include "kvt_PtpStreamTimer.h"
#include "kvt_PtpTime.h"
#include "kvt_PtpWire.h"
#include "kvt_Trace.h"

namespace {

// Implements the power profile hooks and operations for the 2011 and 2017 editions. Received
// Announce TLVs are unpacked into a table indexed by stream handle and judged against a per-stream
// limit. When the clock follows a stream, that entry plus the local inaccuracy becomes the TLV
// that the clock sends; otherwise its own settings do. Settings live inside the generic create
// records: the clock's in profileData.raw, the stream's in profileData.word. Registration installs
// the hooks, creating a clock registers the TLV handler, and the application operations check the
// profile under the mutex first.
constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_PTP;
constexpr kvt_TraceModIdT MOD_TLV = KVT_TRACE_MOD_PTP_TLV;
// The TLV type under which the receive handler is registered; IEEE 1588 uses it for TLVs told
// apart by organisation and subtype.
constexpr uint16_t TLV_ORGANIZATION_EXTENSION = 3;

constexpr const char *POWER_TEXT =
    "IEEE Standard Profile for Use of IEEE 1588 Precision Time Protocol in Power System Applications";
constexpr const char *POWER_ORG =
    "This profile is specified by the IEEE 1588 Profile for Power System Applications Working Group of the IEEE "
    "Power System Relaying Committee and IEEE Power System Substation Committee";
constexpr const char *POWER_SOURCE = "IEEE Standards may be obtained from the IEEE Standards Association, "
                                     "https://standards.ieee.org";

constexpr kvt_PtpProfileInfoS INFO_2011 = {POWER_TEXT, "Version 1.0", {0x1C, 0x12, 0x9D, 0x00, 0x00, 0x00}, POWER_ORG,
                                           POWER_SOURCE};
constexpr kvt_PtpProfileInfoS INFO_2017 = {POWER_TEXT, "Version 2.0", {0x1C, 0x12, 0x9D, 0x00, 0x00, 0x00}, POWER_ORG,
                                           POWER_SOURCE};

constexpr uint8_t C37_OUI[3] = {0x1C, 0x12, 0x9D};
// The subtype tells a receiver which layout follows. The stream's version word selects it, not the
// clock's profile.
constexpr uint8_t SUBTYPE_2011[3] = {0x00, 0x00, 0x01};
constexpr uint8_t SUBTYPE_2017[3] = {0x00, 0x00, 0x02};

// These values double as defaults and as the sole values that the priority check accepts: 128 for
// a clock that may become master, 255 for a slave-only one.
constexpr uint8_t PRIORITY_MASTER = 128;
constexpr uint8_t PRIORITY_SLAVE_ONLY = 255;
constexpr uint8_t SLAVE_ONLY_CLASS = 255;
// The 2017 default lies outside the continuous range 0 to 127, so the range check has to admit it
// separately.
constexpr uint8_t DOMAIN_2017 = 254;
constexpr uint8_t DOMAIN_2017_RANGE_MAX = 127;
constexpr uint32_t LOCAL_TIME_INACCURACY_DEFAULT = 50;
// Default limit for the sum of the far end's two inaccuracies; a stream above it is disqualified.
constexpr uint32_t NTI_MAX_DEFAULT = 1000;

/* The far end's TLV data last received, per stream handle (clock mutex). */
std::array<kvt_PtpC37p238TlvDataS, KVT_PTP_MAX_STREAMS> farEnd{};

// IEC 61850-9-3 counts as a power profile here, so its clocks pass the checks of the operations
// below although no hooks are registered for it here.
bool isPowerProfile(kvt_PtpProfileE p)
{
    return p == KVT_PTP_PROFILE_C37_238_2011 || p == KVT_PTP_PROFILE_C37_238_2017 ||
           p == KVT_PTP_PROFILE_IEC_61850_9_3;
}

kvt_PtpClockS *clockOfStream(const kvt_PtpStreamS *s)
{
    return s != nullptr && s->port != nullptr ? s->port->clock : nullptr;
}

/* The edition the clock speaks: row 6 is 2011, any other row 2017. */
uint32_t editionOf(const kvt_PtpClockS *clock)
{
    return clock->config.profile == KVT_PTP_PROFILE_C37_238_2011 ? KVT_PTP_C37P238_VERSION_2011
                                                                : KVT_PTP_C37P238_VERSION_2017;
}

// Two forms of access to the profile's words: this one returns a reference into a create record
// for writing, the next one reads from a live stream's configuration.
uint32_t &streamWord(kvt_PtpStreamCreateS &sc, uint32_t word) { return sc.profileData.word[word]; }
uint32_t streamWord(const kvt_PtpStreamS *s, uint32_t word) { return s->config.profileData.word[word]; }

// Handles beyond the table give NULL instead of an out-of-range access, and each caller has its
// own answer to that.
kvt_PtpC37p238TlvDataS *farEndOf(uint32_t streamHandle)
{
    return streamHandle < farEnd.size() ? &farEnd[streamHandle] : nullptr;
}

/* Runs fn(clock) under the clock mutex of a power-profile clock. */
template <class Fn>
kvt_StatusE withPowerClock(uint32_t clockHandle, Fn fn)
{
    // The profile check runs inside the mutex, so the profile cannot change between the check and
    // fn. fn is skipped when the check fails, and its own status is passed through otherwise.
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        const kvt_StatusE status = kvt_PtpC37p238ClockCheck(clockHandle, clock);
        return status != KVT_OK ? status : fn(clock);
    });
}

// The stream counterpart: the check goes by the profile of the clock that the stream belongs to,
// and fn gets the stream as a pointer that is not NULL.
template <class Fn>
kvt_StatusE withPowerStream(uint32_t streamHandle, Fn fn)
{
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) -> kvt_StatusE {
        const kvt_StatusE status = kvt_PtpC37p238StreamCheck(streamHandle, &stream);
        return status != KVT_OK ? status : fn(&stream);
    });
}

// Writes the 12 data bytes after the organisation header: the identifier at 0, four bytes at 2,
// four bytes at 6 and two zero bytes at 10. Returns 0 without writing when either pointer is NULL.
uint16_t dataPack(const kvt_PtpC37p238TlvDataS *d, uint8_t *buf, bool v2017)
{
    if (d == nullptr || buf == nullptr)
        return 0;
    kvt_PtpWirePut16(buf, d->grandmasterId);
    // The 2017 edition reserves these four bytes, so they are sent as zero whatever the record
    // holds there.
    kvt_PtpWirePut32(buf + 2, v2017 ? 0u : d->grandmasterTimeInaccuracy);
    // Sent from the same field in both editions; in 2017 these bytes carry the total inaccuracy.
    kvt_PtpWirePut32(buf + 6, d->networkTimeInaccuracy);
    kvt_PtpWirePut16(buf + 10, 0);
    return KVT_PTP_C37P238_TLV_DATA_LEN;
}

// Installed as a stream timer operation in kvt_PtpC37p238Register. A missing clock yields 0.
uint32_t gmIdOfClock(kvt_PtpClockS *clock)
{
    return clock != nullptr ? kvt_PtpC37p238Config(&clock->config)->grandmasterId : 0;
}

} // namespace

/* ---- Settings in the records ---- */

kvt_PtpC37p238ClockConfigS *kvt_PtpC37p238Config(kvt_PtpClockCreateS *record)
{
    return reinterpret_cast<kvt_PtpC37p238ClockConfigS *>(record->profileData.raw);
}
const kvt_PtpC37p238ClockConfigS *kvt_PtpC37p238Config(const kvt_PtpClockCreateS *record)
{
    return reinterpret_cast<const kvt_PtpC37p238ClockConfigS *>(record->profileData.raw);
}

// Unsigned addition wraps, and a wrapped sum is smaller than either operand: 0xFFFFFFF0 + 0x20
// gives 0x10, which is below a, so the maximum is returned. A huge inaccuracy then stays huge.
uint32_t kvt_PtpC37p238SaturatingAdd(uint32_t a, uint32_t b)
{
    const uint32_t sum = a + b;
    return sum < a ? 0xFFFFFFFFu : sum;
}

/* ---- TLV data codecs ---- */

uint16_t kvt_PtpC37p238TlvDataPack(const kvt_PtpC37p238TlvDataS *tlvData, uint8_t *buf)
{
    return dataPack(tlvData, buf, false);
}

uint16_t kvt_PtpC37p238v2TlvDataPack(const kvt_PtpC37p238TlvDataS *tlvData, uint8_t *buf)
{
    return dataPack(tlvData, buf, true);
}

// Reads both editions with the same offsets as the packing and ignores the last two bytes. The
// buffer's length is not known here, so the caller must have checked it, as
// kvt_PtpC37p238TlvHandle does.
uint16_t kvt_PtpC37p238TlvDataUnpack(const uint8_t *buf, kvt_PtpC37p238TlvDataS *tlvData)
{
    if (buf == nullptr || tlvData == nullptr)
        return 0;
    tlvData->grandmasterId = kvt_PtpWireGet16(buf);
    tlvData->grandmasterTimeInaccuracy = kvt_PtpWireGet32(buf + 2);
    tlvData->networkTimeInaccuracy = kvt_PtpWireGet32(buf + 6);
    return KVT_PTP_C37P238_TLV_DATA_LEN;
}

// Reports each NULL pointer by name; the shared unpacking then checks again and returns 0.
uint16_t kvt_PtpC37p238v2TlvDataUnpack(const uint8_t *pInTlvBuf, kvt_PtpC37p238TlvDataS *pTlvDataS)
{
    if (pInTlvBuf == nullptr)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pInTlvBuf");
    if (pTlvDataS == nullptr)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pTlvDataS");
    return kvt_PtpC37p238TlvDataUnpack(pInTlvBuf, pTlvDataS);
}

/* ---- Profile checks of the application operations ---- */

kvt_StatusE kvt_PtpC37p238ClockCheck(uint32_t clockHandle, const kvt_PtpClockS *clock)
{
    // A missing clock is mapped to the end marker of the profile enumeration, which is no power
    // profile, so it is refused in the same way as a wrong profile.
    const kvt_PtpProfileE p = clock != nullptr ? clock->config.profile : KVT_PTP_PROFILE_NUM;
    if (isPowerProfile(p))
        return KVT_OK;
    kvt_TraceAlways("Clock(%u): Power Profile not in use (%u)(%s).", kvt_W(clockHandle), kvt_W(p),
                    kvt_W(kvt_PtpProfileIdToStr(p)));
    return KVT_NOT_ALLOWED;
}

kvt_StatusE kvt_PtpC37p238StreamCheck(uint32_t streamHandle, const kvt_PtpStreamS *stream)
{
    (void)streamHandle;
    const kvt_PtpClockS *clock = clockOfStream(stream);
    // Handle 0 stands in when there is no clock. It matters for the trace text alone, because the
    // check fails on the NULL clock anyway.
    return kvt_PtpC37p238ClockCheck(clock != nullptr ? clock->handle : 0, clock);
}

// Gives the clock out after checking its profile. The mutex covers this lookup, not the caller's
// later use of the pointer.
kvt_StatusE kvt_PtpC37p238ClockDataGet(uint32_t clockHandle, kvt_PtpClockS **ppClock)
{
    KVT_CHECK_POINTER(ppClock);
    return withPowerClock(clockHandle, [&](kvt_PtpClockS *clock) {
        *ppClock = clock;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpC37p238StreamDataGet(uint32_t streamHandle, kvt_PtpStreamS **ppStream)
{
    KVT_CHECK_POINTER(ppStream);
    // The plain lookup comes first so that an unknown handle returns its own status; the second
    // pass repeats it under the mutex and adds the profile check. Callers should go by the status
    // and not by the pointer.
    const kvt_StatusE status = kvt_PtpStreamDataGet(streamHandle, ppStream);
    if (status != KVT_OK)
        return status;
    return withPowerStream(streamHandle, [&](kvt_PtpStreamS *stream) {
        *ppStream = stream;
        return KVT_OK;
    });
}

/* ---- TLV data the clock sends ---- */

void kvt_PtpC37p238ClockTlvDataGet(const kvt_PtpClockS *clock, kvt_PtpC37p238TlvDataS *tlvData)
{
    if (clock == nullptr || tlvData == nullptr)
        return;
    const kvt_PtpC37p238ClockConfigS *cfg = kvt_PtpC37p238Config(&clock->config);
    const bool v2011 = editionOf(clock) == KVT_PTP_C37P238_VERSION_2011;
    const kvt_PtpC37p238TlvDataS *far = nullptr;
    // Far-end data counts just while the clock follows a stream. In every other case, and for a
    // handle outside the table, far stays NULL and the clock speaks for itself.
    if (clock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_STREAM && clock->gmStream != nullptr)
        far = farEndOf(clock->gmStream->handle);
    kvt_PtpC37p238TlvDataS d{};
    if (far != nullptr) {
        // The grandmaster's identifier is passed on from upstream, not replaced by the one
        // configured here.
        d.grandmasterId = far->grandmasterId;
        if (v2011) {
            // In 2011 the grandmaster's own share passes through unchanged and this clock adds its
            // inaccuracy to the network's share. A far end with 100 and 200 and a local 50 gives
            // 100 and 250.
            d.grandmasterTimeInaccuracy = far->grandmasterTimeInaccuracy;
            d.networkTimeInaccuracy = kvt_PtpC37p238SaturatingAdd(far->networkTimeInaccuracy, cfg->localTimeInaccuracy);
        } else {
            /* A 2011 far end's grandmaster inaccuracy joins the total. */
            d.reserved = 0;
            // In 2017 there is one total, so the same numbers give 100 + 200 + 50 = 350. Both
            // additions saturate, so neither step can wrap to a small total.
            d.totalTimeInaccuracy = kvt_PtpC37p238SaturatingAdd(
                far->grandmasterTimeInaccuracy,
                kvt_PtpC37p238SaturatingAdd(far->totalTimeInaccuracy, cfg->localTimeInaccuracy));
        }
    } else {
        // Acting as the source, the clock announces its own identifier. In 2011 its local
        // inaccuracy fills the grandmaster's field, and the network share comes from the
        // configuration.
        d.grandmasterId = cfg->grandmasterId;
        if (v2011) {
            d.grandmasterTimeInaccuracy = cfg->localTimeInaccuracy;
            d.networkTimeInaccuracy = cfg->networkTimeInaccuracy;
        } else {
            d.reserved = 0;
            d.totalTimeInaccuracy = cfg->localTimeInaccuracy;
        }
    }
    *tlvData = d;
}

// Same result as the call it wraps, but a NULL pointer is reported as an error where that one
// returns silently.
kvt_StatusE kvt_PtpC37p238ClockTlvDataGetChecked(const kvt_PtpClockS *pPtpClock, kvt_PtpC37p238TlvDataS *pTlvDataS)
{
    KVT_CHECK_POINTER(pPtpClock);
    KVT_CHECK_POINTER(pTlvDataS);
    kvt_PtpC37p238ClockTlvDataGet(pPtpClock, pTlvDataS);
    return KVT_OK;
}

/* ---- Create-record defaults ---- */

kvt_StatusE kvt_PtpC37p238ClockStructInitForVersion(kvt_PtpClockCreateS *pClockInitS, uint32_t edition)
{
    KVT_CHECK_POINTER(pClockInitS);
    kvt_PtpDefaultDS &ds = pClockInitS->defaultDS;
    const bool slaveOnly = ds.clockQuality.clockClass == SLAVE_ONLY_CLASS;
    ds.priority1 = slaveOnly ? PRIORITY_SLAVE_ONLY : PRIORITY_MASTER;
    ds.priority2 = slaveOnly ? PRIORITY_SLAVE_ONLY : PRIORITY_MASTER;
    ds.slaveOnly = slaveOnly ? KVT_TRUE : KVT_FALSE;
    // Any edition other than 2011 gets the 2017 default domain.
    ds.domainNumber = edition == KVT_PTP_C37P238_VERSION_2011 ? 0 : DOMAIN_2017;
    // The settings are zeroed as a whole before the defaults go in, so bytes left by another
    // profile in the shared area cannot show through.
    kvt_PtpC37p238ClockConfigS *cfg = kvt_PtpC37p238Config(pClockInitS);
    *cfg = kvt_PtpC37p238ClockConfigS{};
    cfg->grandmasterId = 0;
    cfg->localTimeInaccuracy = LOCAL_TIME_INACCURACY_DEFAULT;
    cfg->networkTimeInaccuracy = 0;
    return KVT_OK;
}

// Both editions use the peer delay mechanism and differ in nothing else at port level, so there is
// no edition parameter.
kvt_StatusE kvt_PtpC37p238PortStructInitForVersion(kvt_PtpPortCreateS *pPortInitS)
{
    KVT_CHECK_POINTER(pPortInitS);
    pPortInitS->delayMechanism = KVT_PTP_DELAY_MECHANISM_P2P;
    return KVT_OK;
}

kvt_StatusE kvt_PtpC37p238StreamStructInitForVersion(kvt_PtpStreamCreateS *pStreamInitS, uint32_t edition)
{
    KVT_CHECK_POINTER(pStreamInitS);
    kvt_PtpStreamCreateS &sc = *pStreamInitS;
    // Intervals are powers of two in seconds, so 0 means one message per second; it is also the
    // one value that the interval check accepts. With three intervals of timeout, Announce
    // messages may stay away for about 3 s.
    sc.logAnnounceInterval = 0;
    sc.announceReceiptTimeout = 3;
    sc.logSyncInterval = 0;
    const kvt_BooleanE v2011 = edition == KVT_PTP_C37P238_VERSION_2011 ? KVT_TRUE : KVT_FALSE;
    // A 2011 stream demands and sends the profile's TLV from the start. A 2017 stream has both
    // words at 0 and sends none until kvt_PtpC37p238StreamTlvConfigSet turns it on.
    streamWord(sc, KVT_PTP_C37P238_STREAM_WORD_REQUIRED) = v2011;
    streamWord(sc, KVT_PTP_C37P238_STREAM_WORD_APPEND) = v2011;
    // An unknown edition is stored as 0, which kvt_PtpC37p238TlvAppend refuses, so no TLV of an
    // undefined layout goes out.
    streamWord(sc, KVT_PTP_C37P238_STREAM_WORD_VERSION) =
        edition == KVT_PTP_C37P238_VERSION_2011 || edition == KVT_PTP_C37P238_VERSION_2017 ? edition : 0;
    streamWord(sc, KVT_PTP_C37P238_STREAM_WORD_NTI_MAX) = NTI_MAX_DEFAULT;
    // The alternate time offset TLV follows the same pattern: expected and sent by default in
    // 2011, off in 2017.
    sc.altTimeOffsetTlvRequired = v2011;
    sc.altTimeOffsetTlvAppend = v2011;
    return KVT_OK;
}

/* ---- Hooks ---- */

kvt_StatusE kvt_PtpC37p238ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo)
{
    KVT_CHECK_POINTER(profileInfo);
    *profileInfo = &INFO_2011;
    return KVT_OK;
}

kvt_StatusE kvt_PtpC37p238v2ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo)
{
    KVT_CHECK_POINTER(profileInfo);
    *profileInfo = &INFO_2017;
    return KVT_OK;
}

kvt_StatusE kvt_PtpC37p238ClockStructInit(kvt_PtpClockCreateS *pClockInitS)
{
    return kvt_PtpC37p238ClockStructInitForVersion(pClockInitS, KVT_PTP_C37P238_VERSION_2011);
}
kvt_StatusE kvt_PtpC37p238v2ClockStructInit(kvt_PtpClockCreateS *pClockInitS)
{
    return kvt_PtpC37p238ClockStructInitForVersion(pClockInitS, KVT_PTP_C37P238_VERSION_2017);
}
kvt_StatusE kvt_PtpC37p238PortStructInit(kvt_PtpPortCreateS *pPortInitS)
{
    return kvt_PtpC37p238PortStructInitForVersion(pPortInitS);
}
kvt_StatusE kvt_PtpC37p238v2PortStructInit(kvt_PtpPortCreateS *pPortInitS)
{
    return kvt_PtpC37p238PortStructInitForVersion(pPortInitS);
}
kvt_StatusE kvt_PtpC37p238StreamStructInit(kvt_PtpStreamCreateS *pStreamInitS)
{
    return kvt_PtpC37p238StreamStructInitForVersion(pStreamInitS, KVT_PTP_C37P238_VERSION_2011);
}
kvt_StatusE kvt_PtpC37p238v2StreamStructInit(kvt_PtpStreamCreateS *pStreamInitS)
{
    return kvt_PtpC37p238StreamStructInitForVersion(pStreamInitS, KVT_PTP_C37P238_VERSION_2017);
}

kvt_StatusE kvt_PtpC37p238ClockPostCreate(kvt_PtpClockS *pClockS)
{
    KVT_CHECK_POINTER(pClockS);
    /* A new clock starts without far-end data. */
    farEnd.fill(kvt_PtpC37p238TlvDataS{});
    // Routes received organisation TLVs of this profile to kvt_PtpC37p238TlvHandle. An entry that
    // is already there is no failure, since the handler is in place either way.
    kvt_StatusE status = kvt_PtpTlvCustomRegistrySet(&pClockS->customTlv, TLV_ORGANIZATION_EXTENSION,
                                                     KVT_PTP_C37P238_OUI, kvt_PtpC37p238TlvHandle);
    return status == KVT_TABLE_ENTRY_DUPLICATE ? KVT_OK : status;
}

// Accepts 0 to 127 and 254. Strict mode refuses other values and leaves them alone; otherwise they
// are replaced. Domain 200 gives an error in strict mode and becomes 254 without it.
kvt_StatusE kvt_PtpC37p238v2ClockDomainRangeCheck(uint8_t *domainNumber, kvt_BooleanE strict)
{
    KVT_CHECK_POINTER(domainNumber);
    const uint8_t d = *domainNumber;
    if (d <= DOMAIN_2017_RANGE_MAX || d == DOMAIN_2017)
        return KVT_OK;
    if (strict != KVT_FALSE) {
        KVT_PTP_PROFILE_TRACE_LOG(
            MOD, 1, "kvt_PtpC37p238v2ClockDomainRangeCheck   (ERROR) domainNumber(%d) profile range {%d-%d and %d}.",
            kvt_W(d), kvt_W(0), kvt_W(DOMAIN_2017_RANGE_MAX), kvt_W(DOMAIN_2017));
        return KVT_PARAMETER_INVALID;
    }
    KVT_PTP_PROFILE_TRACE_LOG(
        MOD, 1,
        "kvt_PtpC37p238v2ClockDomainRangeCheck   (WARNING) domainNumber(%d) outside profile range {%d-%d and %d}. "
        "Defaulting to %d.",
        kvt_W(d), kvt_W(0), kvt_W(DOMAIN_2017_RANGE_MAX), kvt_W(DOMAIN_2017), kvt_W(DOMAIN_2017));
    *domainNumber = DOMAIN_2017;
    return KVT_OK;
}

kvt_StatusE kvt_PtpC37p238ClockPriorityCheck(uint8_t *priority1, uint8_t *priority2, kvt_BooleanE slaveOnly,
                                             kvt_BooleanE strict)
{
    // Exactly one value is allowed for both priorities, so there is no range to test.
    const uint8_t allowed = slaveOnly == KVT_TRUE ? PRIORITY_SLAVE_ONLY : PRIORITY_MASTER;
    struct Item {
        uint8_t *value;
        const char *name;
    };
    kvt_StatusE status = KVT_OK;
    for (const Item &it : {Item{priority1, "priority1"}, Item{priority2, "priority2"}}) {
        // A NULL pointer skips that priority, so a caller can check just one of the two.
        if (it.value == nullptr || *it.value == allowed)
            continue;
        if (strict != KVT_FALSE) {
            KVT_PTP_PROFILE_TRACE_LOG(MOD, 1, "   (ERROR) C37.238 2011 %s(%u) is invalid. Only allowed(%u)",
                                      kvt_W(it.name), kvt_W(*it.value), kvt_W(allowed));
            // The loop goes on after an error so that both priorities are logged in one pass; the
            // error status is kept even if the second value is right.
            status = KVT_PARAMETER_INVALID;
        } else {
            KVT_PTP_PROFILE_TRACE_LOG(MOD, 1, "   (WARNING) C37.238 2011 %s=%u is invalid. Defaulting to %u.",
                                      kvt_W(it.name), kvt_W(*it.value), kvt_W(allowed));
            *it.value = allowed;
        }
    }
    return status;
}

kvt_StatusE kvt_PtpC37p238MsgIntervalCheck(uint32_t messageType, int8_t *log2MsgInterval, kvt_BooleanE strict)
{
    KVT_CHECK_POINTER(log2MsgInterval);
    switch (messageType) {
    // The profile fixes the rate of these message types alone; intervals of other messages are
    // accepted as they are.
    case KVT_PTP_V2_MSG_SYNC:
    case KVT_PTP_V2_MSG_PDELAY_REQ:
    case KVT_PTP_V2_MSG_PDELAY_RESP:
    case KVT_PTP_V2_MSG_ANNOUNCE:
        break;
    default:
        return KVT_OK;
    }
    const int8_t v = *log2MsgInterval;
    // The profile allows one message per second, which is a logarithm of 0. An interval of -3,
    // eight messages per second, is refused in strict mode and set to 0 otherwise.
    if (v == 0)
        return KVT_OK;
    const char *name = kvt_PtpV2MsgTypeToStr(messageType);
    if (strict != KVT_FALSE) {
        KVT_PTP_PROFILE_TRACE_LOG(
            MOD, 1, "   (ERROR) kvt_PtpC37p238MsgIntervalCheck: %s Interval = %d is invalid for power profile.",
            kvt_W(name), kvt_W(v));
        return KVT_PARAMETER_INVALID;
    }
    KVT_PTP_PROFILE_TRACE_LOG(
        MOD, 1,
        "   (WARNING) kvt_PtpC37p238MsgIntervalCheck: %s Interval = %d is invalid for power profile. Defaulting "
        "to %d.",
        kvt_W(name), kvt_W(v), kvt_W(0));
    *log2MsgInterval = 0;
    return KVT_OK;
}

kvt_StatusE kvt_PtpC37p238AnncRxCheck(kvt_PtpStreamS *pStreamS, kvt_PtpV2MsgS *pMsg, void *pData)
{
    (void)pData;
    KVT_CHECK_POINTER(pStreamS);
    KVT_CHECK_POINTER(pMsg);
    // Adds up the shortest length that an Announce can have with the TLVs this stream demands. It
    // is a test of length and does not look for the TLVs themselves; what a stream appends when
    // sending has no influence on it.
    uint32_t required = KVT_PTP_C37P238_ANNC_MIN_LEN;
    if (pStreamS->config.altTimeOffsetTlvRequired != KVT_FALSE)
        required += KVT_PTP_C37P238_ANNC_ATOI_LEN;
    if (streamWord(pStreamS, KVT_PTP_C37P238_STREAM_WORD_REQUIRED) != 0)
        required += KVT_PTP_C37P238_TLV_LEN;
    // The length comes from the message header, and extra length beyond the requirement is
    // accepted.
    const uint32_t actual = pMsg->header.messageLength;
    if (actual < required) {
        KVT_PTP_PROFILE_TRACE_LOG(MOD, 1, "kvt_PtpC37p238AnncRxCheck: Received message too short (Req:%u)(Act:%u)",
                                  kvt_W(required), kvt_W(actual));
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

// Writes the profile's TLV at pTlvBuf and returns its length in bytes, or 0 when nothing is to be
// added.
uint32_t kvt_PtpC37p238TlvAppend(kvt_PtpStreamS *pStreamS, uint32_t messageType, kvt_PtpV2MsgS *pMsg,
                                 uint8_t *pTlvBuf)
{
    /* The engine offers every message it sends with room for TLVs (Signaling,
     * Management, ...) to this hook; only Announce messages carry the power
     * profile's TLV, the others get nothing and no word. */
    if (messageType != KVT_PTP_V2_MSG_ANNOUNCE)
        return 0;
    const uint32_t version = pStreamS != nullptr ? streamWord(pStreamS, KVT_PTP_C37P238_STREAM_WORD_VERSION) : 0;
    kvt_PtpClockS *clock = clockOfStream(pStreamS);
    if (pStreamS == nullptr || pMsg == nullptr || pTlvBuf == nullptr || clock == nullptr ||
        (version != KVT_PTP_C37P238_VERSION_2011 && version != KVT_PTP_C37P238_VERSION_2017)) {
        /* Once per Announce sent while it lasts: bounded in rate. */
        KVT_TRACE_LOG_RATED(MOD_TLV, 1, "kvt_PtpC37p238TlvAppend: ERROR: ");
        return 0;
    }
    // Either word is enough for sending: a stream that demands the TLV from its peer also sends it
    // itself.
    if (streamWord(pStreamS, KVT_PTP_C37P238_STREAM_WORD_REQUIRED) == 0 &&
        streamWord(pStreamS, KVT_PTP_C37P238_STREAM_WORD_APPEND) == 0)
        return 0;
    // The stream's version decides subtype and reserved bytes, while the values are worked out by
    // the clock's edition in kvt_PtpC37p238ClockTlvDataGet.
    const bool v2017 = version == KVT_PTP_C37P238_VERSION_2017;
    uint16_t len = kvt_PtpTlvOrganizationHeaderPack(C37_OUI, v2017 ? SUBTYPE_2017 : SUBTYPE_2011, pTlvBuf);
    kvt_PtpC37p238TlvDataS d{};
    kvt_PtpC37p238ClockTlvDataGet(clock, &d);
    len = static_cast<uint16_t>(len + dataPack(&d, pTlvBuf + len, v2017));
    // The length field can be set just when the total is known, and it leaves out the type and
    // length fields. A TLV of 4 + 6 + 12 = 22 bytes carries the length 18.
    kvt_PtpTlvLengthSet(static_cast<uint16_t>(len - KVT_PTP_TLV_HEADER_LEN), pTlvBuf);
    return len;
}

// Stores the far end's data and decides whether the stream stays eligible. Each path returns 0,
// because this TLV is not answered.
uint16_t kvt_PtpC37p238TlvHandle(uint32_t streamHandle, const kvt_PtpV2MsgS *msg, const uint8_t *tlv,
                                 uint8_t *response, uint16_t responseCapacity)
{
    (void)responseCapacity;
    if (msg == nullptr)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: msg");
    if (tlv == nullptr)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: tlv");
    /* The engine offers no response area to TLVs of received Announce
     * messages; this handler writes none, so none is required. */
    (void)response;
    if (msg == nullptr || tlv == nullptr)
        return 0;
    kvt_PtpStreamS *stream = nullptr;
    // The handler is reached through a registry and gets a handle, so it has to find the stream
    // and confirm its profile itself before touching the profile's words, which mean something
    // else under another profile.
    if (kvt_PtpStreamDataGet(streamHandle, &stream) != KVT_OK || stream == nullptr)
        return 0;
    if (kvt_PtpC37p238StreamCheck(streamHandle, stream) != KVT_OK)
        return 0;
    // The length field follows the two bytes of the type. Requiring the exact value guards the
    // fixed offsets used by the unpacking, and a TLV of another length leaves the earlier data in
    // place.
    const uint16_t lengthField = kvt_PtpWireGet16(tlv + 2);
    if (lengthField != KVT_PTP_C37P238_TLV_LENGTH_FIELD) {
        kvt_TraceLog(MOD_TLV, 1, "kvt_PtpC37p238TlvHandle: ERROR - TLV Length (expected %d: actual %d)",
                     kvt_W(KVT_PTP_C37P238_TLV_LENGTH_FIELD), kvt_W(lengthField));
        return 0;
    }
    kvt_PtpC37p238TlvDataS *far = farEndOf(streamHandle);
    if (far == nullptr)
        return 0;
    // The table is updated before the limit is judged, so displays and queries show the data of a
    // rejected far end too.
    kvt_PtpC37p238TlvDataUnpack(tlv + KVT_PTP_TLV_ORG_HEADER_LEN, far);
    /* Saturating: a sum that wraps would pass a far end of huge inaccuracy. */
    const uint32_t inaccuracy = kvt_PtpC37p238SaturatingAdd(far->grandmasterTimeInaccuracy, far->networkTimeInaccuracy);
    const uint32_t max = streamWord(stream, KVT_PTP_C37P238_STREAM_WORD_NTI_MAX);
    // The limit itself still passes: with the default of 1000, shares of 400 and 600 are accepted,
    // and 400 and 601 raise the flag.
    if (inaccuracy > max) {
        kvt_PtsfFlagSet(streamHandle, KVT_PTSF_NETWORK_TIME_INACCURACY_EXCEEDED, 1);
        kvt_PtpClockS *clock = clockOfStream(stream);
        kvt_PtpFmtS *fmt = kvt_PtpFmtOfClock(clock);
        // Taking the stream out of the foreign master table keeps it from being chosen as source.
        // A clock without such a table just gets the flag.
        if (fmt != nullptr)
            (void)kvt_PtpFmtDisqualifyStream(fmt, stream);
        kvt_TraceLog(MOD, 2,
                     "kvt_PtpC37p238TlvHandle: FMT Entry disqualified due to totalTimeInaccuracyexceeding threshold "
                     "value, networkTimeInaccuracyMax: %u, Far End Inaccuracy: %u , streamHandle: %u",
                     kvt_W(max), kvt_W(inaccuracy), kvt_W(streamHandle));
    } else {
        // Each good TLV lowers the flag again, so it reflects the latest Announce and not an
        // earlier peak.
        kvt_PtsfFlagSet(streamHandle, KVT_PTSF_NETWORK_TIME_INACCURACY_EXCEEDED, 0);
    }
    return 0;
}

/* ---- Displays ---- */

kvt_StatusE kvt_PtpC37p238ClockShow(kvt_PtpClockS *pClockS)
{
    KVT_CHECK_POINTER(pClockS);
    // That profile shares the operations but not this display, so nothing is printed and the call
    // still succeeds.
    if (pClockS->config.profile == KVT_PTP_PROFILE_IEC_61850_9_3)
        return KVT_OK;
    const uint32_t ed = editionOf(pClockS);
    const kvt_PtpC37p238ClockConfigS *cfg = kvt_PtpC37p238Config(&pClockS->config);
    kvt_PtpShowPrintf("\nIEEE C37.238(v%u) Profile: Clock Configured Data\n", ed);
    kvt_PtpShowPrintf("-----------------------------------------------------\n");
    kvt_PtpShowPrintf("        Config grandmasterId: %u \n", static_cast<unsigned>(cfg->grandmasterId));
    kvt_PtpShowPrintf("  Config localTimeInaccuracy: %u \n", cfg->localTimeInaccuracy);
    if (ed == KVT_PTP_C37P238_VERSION_2011)
        kvt_PtpShowPrintf("Config networkTimeInaccuracy: %u \n", cfg->networkTimeInaccuracy);
    kvt_PtpC37p238TlvDataS d{};
    // Works out the outgoing data afresh, so the display shows what an Announce would carry at
    // this moment, including the upstream share while a stream is followed.
    kvt_PtpC37p238ClockTlvDataGet(pClockS, &d);
    kvt_PtpShowPrintf("\nIEEE C37.238(v%u) Profile: Clock Egress IEEE_C37_238 TLV Data\n", ed);
    kvt_PtpShowPrintf("---------------------------------------------------------------\n");
    kvt_PtpShowPrintf("              Egress grandmasterId: %u \n", static_cast<unsigned>(d.grandmasterId));
    if (ed == KVT_PTP_C37P238_VERSION_2011) {
        kvt_PtpShowPrintf("  Egress grandmasterTimeInaccuracy: %u \n", d.grandmasterTimeInaccuracy);
        kvt_PtpShowPrintf("      Egress networkTimeInaccuracy: %u \n", d.networkTimeInaccuracy);
    } else {
        kvt_PtpShowPrintf("             Egress reserved field: %u \n", d.reserved);
        kvt_PtpShowPrintf("        Egress totalTimeInaccuracy: %u \n", d.totalTimeInaccuracy);
    }
    return KVT_OK;
}

// The profile keeps no data per port. The heading is printed all the same, so the display shows
// that the profile was asked.
kvt_StatusE kvt_PtpC37p238PortShow(kvt_PtpPortS *pPortS)
{
    KVT_CHECK_POINTER(pPortS);
    const kvt_PtpClockS *clock = pPortS->clock;
    if (clock == nullptr || clock->config.profile == KVT_PTP_PROFILE_IEC_61850_9_3)
        return KVT_OK;
    kvt_PtpShowPrintf("\nPC37.238(v%u) Profile Port Data\n", editionOf(clock));
    kvt_PtpShowPrintf("--------------------------------------\n");
    kvt_PtpShowPrintf("  >> No data to display <<\n");
    return KVT_OK;
}

kvt_StatusE kvt_PtpC37p238StreamShow(kvt_PtpStreamS *pStreamS)
{
    KVT_CHECK_POINTER(pStreamS);
    const kvt_PtpClockS *clock = clockOfStream(pStreamS);
    const bool v2017 = clock != nullptr && clock->config.profile == KVT_PTP_PROFILE_C37_238_2017;
    const kvt_PtpC37p238TlvDataS *far = farEndOf(pStreamS->handle);
    // Stands in for a handle outside the table, so the prints below show zeros and need no test
    // for NULL.
    const kvt_PtpC37p238TlvDataS none{};
    if (far == nullptr)
        far = &none;
    const uint32_t required = streamWord(pStreamS, KVT_PTP_C37P238_STREAM_WORD_REQUIRED);
    kvt_PtpShowPrintf("\n%s Profile Stream Data\n", v2017 ? "IEEE C37.238(v2017)" : "IEEE C37.238(v2011)");
    kvt_PtpShowPrintf("--------------------------------------\n");
    kvt_PtpShowPrintf("           Profile TLV configuration: Req(%u) App(%u) Version(%u) \n", required,
           streamWord(pStreamS, KVT_PTP_C37P238_STREAM_WORD_APPEND),
           streamWord(pStreamS, KVT_PTP_C37P238_STREAM_WORD_VERSION));
    kvt_PtpShowPrintf("      networkTimeInaccuracyMax: %u \n", streamWord(pStreamS, KVT_PTP_C37P238_STREAM_WORD_NTI_MAX));
    kvt_PtpShowPrintf("               Far End grandmasterId: %u \n", static_cast<unsigned>(far->grandmasterId));
    // The inaccuracies are shown just when the stream demands the TLV. Otherwise the peer may not
    // send one, and the zeros of an empty entry would look like a perfect clock.
    if (required != 0) {
        if (v2017) {
            kvt_PtpShowPrintf("      Far End totalTimeInaccuracy: %u \n", far->totalTimeInaccuracy);
            kvt_PtpShowPrintf("      Far End Reserved Field: %u \n", far->reserved);
        } else {
            kvt_PtpShowPrintf("      Far End grandmasterTimeInaccuracy: %u \n", far->grandmasterTimeInaccuracy);
            kvt_PtpShowPrintf("      Far End networkTimeInaccuracy: %u \n", far->networkTimeInaccuracy);
        }
    }
    return KVT_OK;
}

/* ---- Rows ---- */

kvt_PtpProfileDefS kvt_PtpC37p238ProfileRow(kvt_PtpProfileE profile)
{
    const bool v2017 = profile == KVT_PTP_PROFILE_C37_238_2017;
    kvt_PtpProfileDefS row{};
    row.infoGet = v2017 ? kvt_PtpC37p238v2ProfileInfoGet : kvt_PtpC37p238ProfileInfoGet;
    row.clockStructInit = v2017 ? kvt_PtpC37p238v2ClockStructInit : kvt_PtpC37p238ClockStructInit;
    row.portStructInit = v2017 ? kvt_PtpC37p238v2PortStructInit : kvt_PtpC37p238PortStructInit;
    row.streamStructInit = v2017 ? kvt_PtpC37p238v2StreamStructInit : kvt_PtpC37p238StreamStructInit;
    row.clockPostCreate = kvt_PtpC37p238ClockPostCreate;
    // The two editions restrict different things: 2017 limits the domain number, 2011 the
    // priorities. The other check is left null in each case.
    row.domainNumberCheck = v2017 ? kvt_PtpC37p238v2ClockDomainRangeCheck : nullptr;
    row.clockPriorityCheck = v2017 ? nullptr : kvt_PtpC37p238ClockPriorityCheck;
    row.anncRxCheck = kvt_PtpC37p238AnncRxCheck;
    row.msgIntervalCheck = kvt_PtpC37p238MsgIntervalCheck;
    row.tlvAppend = kvt_PtpC37p238TlvAppend;
    row.clockDataShow = kvt_PtpC37p238ClockShow;
    row.portDataShow = kvt_PtpC37p238PortShow;
    row.streamDataShow = kvt_PtpC37p238StreamShow;
    return row;
}

void kvt_PtpC37p238Register(void)
{
    for (kvt_PtpProfileE p : {KVT_PTP_PROFILE_C37_238_2011, KVT_PTP_PROFILE_C37_238_2017}) {
        const kvt_PtpProfileDefS row = kvt_PtpC37p238ProfileRow(p);
        kvt_PtpProfileHooksSet(p, &row);
    }
    kvt_PtpStreamTimerOpsS ops{};
    // Reads the current operations first and changes one entry. Writing back a fresh record would
    // wipe the operations that other modules have installed.
    kvt_PtpStreamTimerOpsGet(&ops);
    ops.c37238GrandmasterIdGet = gmIdOfClock;
    kvt_PtpStreamTimerOpsSet(&ops);
}

/* ---- Application operations ---- */

kvt_StatusE kvt_PtpC37p238StreamTlvConfigSet(uint32_t streamHandle, uint32_t required, uint32_t append)
{
    KVT_CHECK_BOOLEAN(required);
    KVT_CHECK_BOOLEAN(append);
    return withPowerStream(streamHandle, [&](kvt_PtpStreamS *s) {
        streamWord(s->config, KVT_PTP_C37P238_STREAM_WORD_REQUIRED) = required;
        streamWord(s->config, KVT_PTP_C37P238_STREAM_WORD_APPEND) = append;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpC37p238StreamProfileTlvVersionSet(uint32_t streamHandle, uint32_t version)
{
    return withPowerStream(streamHandle, [&](kvt_PtpStreamS *s) {
        // Tested after the profile check, so a stream of another profile gets that error first. An
        // undefined version leaves the old one in force.
        if (version != KVT_PTP_C37P238_VERSION_2011 && version != KVT_PTP_C37P238_VERSION_2017) {
            kvt_TraceLog(MOD, 1, "kvt_PtpC37p238StreamProfileTlvVersionSet: Undefined Profile Version(%u)",
                         kvt_W(version));
            return KVT_PARAMETER_INVALID;
        }
        streamWord(s->config, KVT_PTP_C37P238_STREAM_WORD_VERSION) = version;
        return KVT_OK;
    });
}

// Checks the two booleans and leaves the change itself to the stream layer's setter, because these
// settings are ordinary stream fields and not profile words.
kvt_StatusE kvt_PtpC37p238StreamAltTimeOffsetTlvConfigSet(uint32_t streamHandle, uint32_t required, uint32_t append)
{
    KVT_CHECK_BOOLEAN(required);
    KVT_CHECK_BOOLEAN(append);
    return kvt_PtpStreamProfileTlvRequiredSet(streamHandle, required, append);
}

kvt_StatusE kvt_PtpC37p238StreamNetworkTimeInaccuracyMaxSet(uint32_t streamHandle, uint32_t networkTimeInaccuracyMax)
{
    // The new limit applies from the next TLV received. A flag that is already raised stays until
    // then.
    return withPowerStream(streamHandle, [&](kvt_PtpStreamS *s) {
        streamWord(s->config, KVT_PTP_C37P238_STREAM_WORD_NTI_MAX) = networkTimeInaccuracyMax;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpC37p238StreamNetworkTimeInaccuracyMaxGet(uint32_t streamHandle, uint32_t *pNetworkTimeInaccuracyMax)
{
    return withPowerStream(streamHandle, [&](kvt_PtpStreamS *s) {
        // The pointer is tested inside the guarded part, so a wrong handle or profile is reported
        // ahead of a NULL output.
        KVT_CHECK_POINTER(pNetworkTimeInaccuracyMax);
        *pNetworkTimeInaccuracyMax = streamWord(s, KVT_PTP_C37P238_STREAM_WORD_NTI_MAX);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpC37p238StreamFarEndTlvDataGet(uint32_t streamHandle, kvt_PtpC37p238TlvDataS *pTlvData)
{
    return withPowerStream(streamHandle, [&](kvt_PtpStreamS *s) {
        KVT_CHECK_POINTER(pTlvData);
        // Returns a copy of the last received data. Zeros come back when the handle is outside the
        // table or no TLV has arrived yet.
        const kvt_PtpC37p238TlvDataS *far = farEndOf(s->handle);
        *pTlvData = far != nullptr ? *far : kvt_PtpC37p238TlvDataS{};
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpC37p238GrandmasterIdSet(uint32_t clockHandle, uint16_t grandmasterId)
{
    return withPowerClock(clockHandle, [&](kvt_PtpClockS *c) {
        // The 2011 range is advisory: a value outside it is logged and then stored like any other.
        // For other profiles it is not checked.
        if (editionOf(c) == KVT_PTP_C37P238_VERSION_2011 &&
            (grandmasterId < KVT_PTP_C37P238_GM_ID_MIN || grandmasterId > KVT_PTP_C37P238_GM_ID_MAX))
            kvt_TraceLog(MOD, 1, "kvt_PtpC37p238GrandmasterIdSet: ID(%u) out of range for profile(%u)",
                         kvt_W(grandmasterId), kvt_W(c->config.profile));
        kvt_PtpC37p238Config(&c->config)->grandmasterId = grandmasterId;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpC37p238GrandmasterIdGet(uint32_t clockHandle, uint16_t *pC37p238GrandmasterId)
{
    return withPowerClock(clockHandle, [&](kvt_PtpClockS *c) {
        KVT_CHECK_POINTER(pC37p238GrandmasterId);
        *pC37p238GrandmasterId = kvt_PtpC37p238Config(&c->config)->grandmasterId;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpC37p238LocalTimeInaccuracySet(uint32_t clockHandle, uint32_t localTimeInaccuracy)
{
    // Takes effect with the next TLV built, since the outgoing data is worked out from the
    // settings each time. The value is added to the far end's when a stream is followed, or
    // announced as the clock's own share.
    return withPowerClock(clockHandle, [&](kvt_PtpClockS *c) {
        kvt_PtpC37p238Config(&c->config)->localTimeInaccuracy = localTimeInaccuracy;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpC37p238LocalTimeInaccuracyGet(uint32_t clockHandle, uint32_t *pLocalTimeInaccuracy)
{
    return withPowerClock(clockHandle, [&](kvt_PtpClockS *c) {
        KVT_CHECK_POINTER(pLocalTimeInaccuracy);
        *pLocalTimeInaccuracy = kvt_PtpC37p238Config(&c->config)->localTimeInaccuracy;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpC37p238NetworkTimeInaccuracySet(uint32_t clockHandle, uint32_t networkTimeInaccuracy)
{
    return withPowerClock(clockHandle, [&](kvt_PtpClockS *c) {
        // Just the 2011 edition sends a separate network share. For other profiles the setting
        // would have no effect, so it is refused with KVT_NOT_ALLOWED.
        if (editionOf(c) != KVT_PTP_C37P238_VERSION_2011)
            return KVT_NOT_ALLOWED;
        kvt_PtpC37p238Config(&c->config)->networkTimeInaccuracy = networkTimeInaccuracy;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpC37p238NetworkTimeInaccuracyGet(uint32_t clockHandle, uint32_t *pNetworkTimeInaccuracy)
{
    return withPowerClock(clockHandle, [&](kvt_PtpClockS *c) {
        // The edition is tested before the output pointer, so a clock that is not 2011 gets
        // KVT_NOT_ALLOWED even with a NULL pointer.
        if (editionOf(c) != KVT_PTP_C37P238_VERSION_2011)
            return KVT_NOT_ALLOWED;
        KVT_CHECK_POINTER(pNetworkTimeInaccuracy);
        *pNetworkTimeInaccuracy = kvt_PtpC37p238Config(&c->config)->networkTimeInaccuracy;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpC37p238ClockConfigGet(uint32_t clockHandle, kvt_PtpC37p238ClockConfigS *clockProfileCfgS)
{
    return withPowerClock(clockHandle, [&](kvt_PtpClockS *c) {
        // The caller gets a copy of the settings, so changing it does not touch the clock.
        KVT_CHECK_POINTER(clockProfileCfgS);
        *clockProfileCfgS = *kvt_PtpC37p238Config(&c->config);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpC37p238ClockEgressTlvDataGet(uint32_t clockHandle, kvt_PtpC37p238TlvDataS *pTlvData)
{
    return withPowerClock(clockHandle, [&](kvt_PtpClockS *c) {
        KVT_CHECK_POINTER(pTlvData);
        *pTlvData = kvt_PtpC37p238TlvDataS{};
        // Uses the same source as the Announce TLV, so the result changes with the followed stream
        // and not just with the configuration.
        kvt_PtpC37p238ClockTlvDataGet(c, pTlvData);
        return KVT_OK;
    });
}

// Sums up the clock's identity, its grandmaster and the inaccuracy of its time. The record is
// built aside and handed over at the end, complete.
kvt_StatusE kvt_PtpC37p238ClockPerfDataGet(uint32_t clockHandle, kvt_PtpC37p238ClockPerfDataS *clockPerfDataS)
{
    return withPowerClock(clockHandle, [&](kvt_PtpClockS *c) {
        KVT_CHECK_POINTER(clockPerfDataS);
        const kvt_PtpC37p238ClockConfigS *cfg = kvt_PtpC37p238Config(&c->config);
        kvt_PtpC37p238ClockPerfDataS out{};
        out.grandmasterId = cfg->grandmasterId;
        // Starts from the assumption that the clock is its own grandmaster; the value is replaced
        // below when a stream is followed.
        out.parentGrandmasterId = cfg->grandmasterId;
        // The clock's own part: in 2011 the configured network share counts as well, while in 2017
        // there is just the local one.
        out.totalTimeInaccuracy = editionOf(c) == KVT_PTP_C37P238_VERSION_2011
                                      ? kvt_PtpC37p238SaturatingAdd(cfg->localTimeInaccuracy, cfg->networkTimeInaccuracy)
                                      : cfg->localTimeInaccuracy;
        memcpy(out.grandmasterIdentity, c->parentDS.grandmasterIdentity, sizeof out.grandmasterIdentity);
        out.timeTraceable = c->timePropertiesDS.timeTraceable;
        (void)kvt_PtpConvTimeStampToTimeInterval(&c->currentDS.offsetFromMaster, &out.offsetFromMaster);
        if (c->gmSource == KVT_PTP_GM_SOURCE_LOCAL_STREAM && c->gmStream != nullptr) {
            const kvt_PtpC37p238TlvDataS *far = farEndOf(c->gmStream->handle);
            if (far != nullptr) {
                out.parentGrandmasterId = far->grandmasterId;
                // Adds both far-end shares on top of the clock's own part, saturating at each
                // step. A local 50 with a network share of 0 and a far end of 100 and 200 gives
                // 350.
                out.totalTimeInaccuracy = kvt_PtpC37p238SaturatingAdd(
                    far->networkTimeInaccuracy,
                    kvt_PtpC37p238SaturatingAdd(far->grandmasterTimeInaccuracy, out.totalTimeInaccuracy));
            }
        }
        *clockPerfDataS = out;
        return KVT_OK;
    });
}
