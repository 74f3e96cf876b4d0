/* G.8265.1 telecom frequency profile. */
#include "kvt_PtpG8265p1.h"

#include <cstdio>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_PtpClockSettings.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpShowOut.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpTimer.h"
#include "kvt_PtpUmt.h"
#include "kvt_PtpWalk.h"
#include "kvt_Trace.h"

namespace {

// Supplies the G.8265.1 row of the profile table and the application calls that tune such a clock.
// The hooks give defaults, judge settings, fill master-selection records and pick the clock's QL
// row. State lives in the clock's profile state: creation sets the QL row, and the data-set update
// later replaces it from the grandmaster's clockClass, at once or after a hold-off. The
// application calls take a clock handle and do their work under the clock mutex through one
// helper, so a setting they store is seen by the next hook that reads it.
constexpr kvt_PtpProfileInfoS INFO = {
    "ITU-T PTP Profile for Frequency distribution without timing support from the network (Unicast mode)",
    "Version 1.0",
    {0x00, 0x19, 0xA7, 0x00, 0x01, 0x00},
    "This profile is specified by the ITU-T",
    "ITU-T Recommendations may be obtained from the ITU, https://www.itu.int/rec/T-REC-G",
};

constexpr const char *RANGE_VIOLATED = "Parameter range violated. Continuing with unsupported mode.";
constexpr uint32_t DURATION_MIN = 60;
constexpr uint32_t DURATION_MAX = 1000;

/* Strict: the error status; otherwise the second message and KVT_OK. */
kvt_StatusE lenient(kvt_BooleanE strict, const char *second)
{
    // The strict path adds no trace of its own, because the callers have already reported the bad
    // value. The lenient path leaves that value as it is: nothing is clamped or replaced, and the
    // caller goes on with it.
    if (strict != KVT_FALSE)
        return KVT_PARAMETER_INVALID;
    KVT_PTP_PROFILE_TRACE_ALWAYS(second);
    return KVT_OK;
}

// Lower limit of the log2 interval for one message type; the upper limit INTERVAL_MAX is common to
// the table. A type without a row here is accepted by kvt_PtpTelecomLogIntvlCheck with whatever
// interval it has, so a new limit needs a row.
struct IntervalLimit {
    uint32_t messageType;
    int8_t min;
};
constexpr IntervalLimit LIMITS[] = {
    {KVT_PTP_V2_MSG_SYNC, -7},
    {KVT_PTP_V2_MSG_DELAY_REQ, -7},
    {KVT_PTP_V2_MSG_DELAY_RESP, -7},
    {KVT_PTP_V2_MSG_ANNOUNCE, -3},
};
constexpr int8_t INTERVAL_MAX = 4;

// Accepts a null candidate, so callers need to test only the returned stream. The stream is looked
// up by handle and can be null as well.
kvt_PtpStreamS *streamOf(const kvt_PtpBmcaCandidateS *c)
{
    return c != nullptr ? kvt_PtpNodeStreamGet(c->streamHandle) : nullptr;
}

/* Runs fn(clock) under the mutex of a G.8265.1 clock. */
template <class Fn>
kvt_StatusE withClock(uint32_t clockHandle, Fn fn)
{
    kvt_PtpClockS *clock = nullptr;
    const kvt_StatusE status = kvt_PtpClockLockForProfile(clockHandle, KVT_PTP_PROFILE_G8265_1, &clock);
    if (status != KVT_OK)
        return status;
    // fn(clock) is an argument of the call, so it has finished before the mutex is given back. fn
    // must therefore not release the mutex itself, and its status travels through
    // kvt_PtpClockMutexGive.
    return kvt_PtpClockMutexGive(clock, fn(clock));
}

const char *enabledText(kvt_BooleanE v) { return v == KVT_TRUE ? "ENABLED" : "DISABLED"; }

// Shared by the profile's display hook and kvt_PtpTelecomClockShow. Without a current QL row the
// row of clockClass 0 is shown, so the row pointer is usable in the prints below.
void qlLines(kvt_PtpClockS *clock)
{
    const kvt_PtpTelecomClassQlS *row = kvt_PtpG8265p1Data(clock)->qlRow;
    if (row == nullptr)
        row = kvt_PtpTelecomClassToQlRow(0);
    kvt_PtpShowPrintf("QL (Option I):   %s\n", kvt_PtpTelecomQlToStr(row->qlOptionI));
    kvt_PtpShowPrintf("   (Option II):  %s\n", kvt_PtpTelecomQlToStr(row->qlOptionII));
    kvt_PtpShowPrintf("   (Option III): %s\n", kvt_PtpTelecomQlToStr(row->qlOptionIII));
    const kvt_PtpTimerS &t = clock->profileState.qlHoldOffTimer;
    if (kvt_PtpTimerActive(&t) == KVT_TRUE) {
        const uint32_t hold = clock->config.telecom.qlHoldOffSec;
        const uint32_t elapsed = t.elapsed.secondsField.lo;
        // With a hold-off of 300 and 100 seconds elapsed this prints 200/300.
        // kvt_PtpG8265p1QlHoldOffSet can lower the setting while the timer runs; the comparison
        // then prints 0 where the unsigned subtraction would wrap to a huge number.
        kvt_PtpShowPrintf(" [HOLD OFF ACTIVE (%u/%u sec remaining)]\n", hold > elapsed ? hold - elapsed : 0, hold);
    }
    kvt_PtpShowPrintf("Squelch event: %s\n", enabledText(clock->config.telecom.evtSquelchEn));
    kvt_PtpShowPrintf("Output clock(s): %s\n", kvt_PtpG8265p1Data(clock)->outputsEnabled == KVT_TRUE ? "ENABLED" : "SQUELCHED");
}

} // namespace

// Gives a typed view of the clock's raw profile state, not a copy, so writes through it change the
// clock. The clock must not be null and must run this profile, since other profiles lay out the
// same bytes differently.
kvt_PtpG8265p1ClockDataS *kvt_PtpG8265p1Data(kvt_PtpClockS *clock)
{
    return reinterpret_cast<kvt_PtpG8265p1ClockDataS *>(clock->profileState.raw);
}

kvt_StatusE kvt_PtpG8265p1ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo)
{
    KVT_CHECK_POINTER(profileInfo);
    *profileInfo = &INFO;
    return KVT_OK;
}

// Sets just the two retry pairs; the remaining fields keep what the caller put into the record.
kvt_StatusE kvt_PtpG8265p1StreamStructInit(kvt_PtpStreamCreateS *pStreamCreate)
{
    KVT_CHECK_POINTER(pStreamCreate);
    pStreamCreate->retryDenial = {3, 60};
    pStreamCreate->retryTimeout = {3, 60};
    return KVT_OK;
}

kvt_StatusE kvt_PtpG8265p1ClockPostCreate(kvt_PtpClockS *pClock)
{
    KVT_CHECK_POINTER(pClock);
    pClock->stackInitialRequest = KVT_TRUE;
    kvt_PtpG8265p1ClockDataS *d = kvt_PtpG8265p1Data(pClock);
    d->outputsEnabled = KVT_TRUE;
    // Until the first data-set update the QL comes from the configured clockClass. The pointer
    // refers to a row of the shared QL table, so the clock doesn't own it and must not free it.
    d->qlRow = kvt_PtpTelecomClassToQlRow(pClock->config.defaultDS.clockQuality.clockClass);
    return KVT_OK;
}

// Two outcomes. The QL row follows the parent's clockClass when there is no hold-off, a
// grandmaster is selected or the hold-off has run out. Otherwise the old row stays and a timer is
// started. With a hold-off of 300, losing the grandmaster keeps the old QL, updates during the
// next 300 seconds change nothing, and the update that finds the timer expired takes the new
// class.
kvt_StatusE kvt_PtpG8265p1ClockDsUpdate(kvt_PtpClockS *pClock)
{
    if (pClock == nullptr)
        return KVT_OK;
    kvt_PtpG8265p1ClockDataS *d = kvt_PtpG8265p1Data(pClock);
    kvt_PtpTimerS &timer = pClock->profileState.qlHoldOffTimer;
    const uint32_t holdOff = pClock->config.telecom.qlHoldOffSec;
    // Read once and kept, because both the decision and the timer clean-up below depend on the
    // same answer.
    const bool expired = kvt_PtpTimerExpiredTake(&timer) != 0;
    if (holdOff == 0 || pClock->gmStream != nullptr || expired) {
        d->qlRow = kvt_PtpTelecomClassToQlRow(pClock->parentDS.grandmasterClockQuality.clockClass);
        // Also reached when a grandmaster is selected again, or the hold-off is set to 0, while
        // the timer still runs. Stopping it here keeps an old hold-off from ending later and
        // acting on a newer situation.
        if (kvt_PtpTimerActive(&timer) == KVT_TRUE || expired) {
            kvt_PtpTimerStop(&timer);
            kvt_TraceLog(KVT_TRACE_MOD_PTP_BMC, 2, "Clock %lu: QL Hold off expired.", kvt_W(pClock->handle));
        }
        return KVT_OK;
    }
    // A running timer is left alone, otherwise repeated updates would keep pushing the end of the
    // hold-off away. There is also nothing to hold without a current row or when its ssmCode is
    // 255.
    if (kvt_PtpTimerActive(&timer) != KVT_TRUE && d->qlRow != nullptr && d->qlRow->ssmCode != 255) {
        kvt_TimeStampS interval{};
        interval.secondsField.lo = holdOff;
        // A failed start is not reported to the caller. The timer then stays inactive, so the next
        // update without a grandmaster comes here and tries again.
        if (kvt_PtpTimerStart(pClock->handle, &timer, &interval, 0) == KVT_OK)
            kvt_TraceLog(KVT_TRACE_MOD_PTP_BMC, 1, "Clock %lu: QL Hold off timer started (%lu sec).", kvt_W(pClock->handle),
                         kvt_W(holdOff));
    }
    return KVT_OK;
}

kvt_StatusE kvt_PtpG8265p1ClockClassCheck(kvt_PtpClockQualityS *clockQuality, kvt_BooleanE strict)
{
    KVT_CHECK_POINTER(clockQuality);
    const uint32_t c = clockQuality->clockClass;
    // Even values from 80 to 160 pass, and so does 255. For example 84 is accepted, while 85 (odd)
    // and 162 (above the range) are not.
    if (c == 255 || (c >= 80 && c <= 160 && c % 2 == 0))
        return KVT_OK;
    KVT_PTP_PROFILE_TRACE_ALWAYS("(G.8265.1) Invalid clockClass=%u.", kvt_W(c));
    return lenient(strict, "(G.8265.1) Continuing with unsupported mode.");
}

kvt_StatusE kvt_PtpG8265p1UnicastDurationCheck(uint32_t *duration, kvt_BooleanE strict)
{
    KVT_CHECK_POINTER(duration);
    // Both limits belong to the range: 60 and 1000 pass, 59 and 1001 don't. In lenient mode an
    // outside value is only traced and stays in *duration.
    if (*duration >= DURATION_MIN && *duration <= DURATION_MAX)
        return KVT_OK;
    KVT_PTP_PROFILE_TRACE_ALWAYS("Invalid uni-neg duration=%lu (valid range: %lu-%lu).", kvt_W(*duration),
                                 kvt_W(DURATION_MIN), kvt_W(DURATION_MAX));
    return lenient(strict, RANGE_VIOLATED);
}

kvt_StatusE kvt_PtpG8265p1QueryIntervalCheck(int8_t *queryInterval, kvt_BooleanE strict)
{
    KVT_CHECK_POINTER(queryInterval);
    // There is a lower limit only: 0 passes and -1 is reported, while large values are not
    // questioned here.
    if (*queryInterval >= 0)
        return KVT_OK;
    kvt_TraceAlways("Invalid logQueryInterval=%d (must be >%d).", kvt_W(*queryInterval), kvt_W(0));
    return lenient(strict, RANGE_VIOLATED);
}

kvt_StatusE kvt_PtpTelecomLogIntvlCheck(uint32_t messageType, int8_t *logIntvl, kvt_BooleanE strict)
{
    static constexpr const char *fn = "kvt_PtpTelecomLogIntvlCheck";
    // These message types are refused whatever the strict setting is, and before the interval
    // pointer is looked at. Types 4 to 7 lie inside the numeric range and so need their own test.
    if (messageType > KVT_PTP_V2_MSG_TYPE_MAX || (messageType >= 4 && messageType <= 7)) {
        KVT_PTP_PROFILE_TRACE_ALWAYS("%s: Message type %s (0x%X) is invalid.\r\n", kvt_W(fn),
                                     kvt_W(kvt_PtpV2MsgTypeToStr(messageType)), kvt_W(messageType));
        return KVT_PARAMETER_INVALID;
    }
    if (logIntvl == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: logIntvl");
        return KVT_INVALID_POINTER;
    }
    for (const IntervalLimit &l : LIMITS) {
        if (l.messageType != messageType)
            continue;
        // Sync at -7 passes and at -8 fails; Announce at -4 already fails since its minimum is -3.
        // Both accept up to 4. A lenient caller gets KVT_OK with the interval unchanged, unlike
        // the G.8275 check, which replaces it with a default.
        if (*logIntvl >= l.min && *logIntvl <= INTERVAL_MAX)
            return KVT_OK;
        KVT_PTP_PROFILE_TRACE_ALWAYS("%s: Invalid log2 %s interval=%d (G.8265.1 valid range: %d to %d).\r\n", kvt_W(fn),
                                     kvt_W(kvt_PtpV2MsgTypeToStr(messageType)), kvt_W(*logIntvl), kvt_W(l.min),
                                     kvt_W(INTERVAL_MAX));
        return lenient(strict, RANGE_VIOLATED);
    }
    return KVT_OK;
}

// Builds the record from three sources: the PTSF state of the candidate's stream, the telecom data
// of its UMT entry, and the grandmaster identity the candidate carries. The caller must pass room
// for a kvt_PtpG8265p1CandidateDataS, as the void pointer hides the type.
kvt_StatusE kvt_PtpG8265p1BmcaDataAdd(kvt_PtpBmcaCandidateS *candidate, void *profileData)
{
    static constexpr const char *fn = "kvt_PtpG8265p1BmcaDataAdd";
    kvt_PtpStreamS *stream = streamOf(candidate);
    kvt_PtpClockS *clock = stream != nullptr && stream->port != nullptr ? stream->port->clock : nullptr;
    if (profileData == nullptr || clock == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: NULL Pointer", kvt_W(fn));
        return KVT_INVALID_POINTER;
    }
    if (clock->config.profile != KVT_PTP_PROFILE_G8265_1) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: Invalid Profile (%d: Expected %d)", kvt_W(fn), kvt_W(clock->config.profile),
                     kvt_W(KVT_PTP_PROFILE_G8265_1));
        return KVT_PARAMETER_INVALID;
    }
    // The record is cleared first because the loop below only ORs bits in, and because a stream
    // without a UMT entry never gets its priority, class and steps written.
    auto *out = static_cast<kvt_PtpG8265p1CandidateDataS *>(profileData);
    *out = kvt_PtpG8265p1CandidateDataS{};
    out->ptsfMain = kvt_PtsfFlagGetAndMask(stream->handle, KVT_PTSF_MAIN) != 0 ? KVT_TRUE : KVT_FALSE;
    // Flag 35, for example, lands in word 1 at bit 3. The record has two words, so
    // KVT_PTSF_NUM_FLAGS must not go above 64 unless KVT_PTP_G8265P1_PTSF_WORDS grows with it.
    for (kvt_PtsfFlagE f = 0; f < KVT_PTSF_NUM_FLAGS; ++f) {
        const uint32_t bit = 1u << (f % 32);
        const uint32_t flag = kvt_PtsfFlagGet(stream->handle, f);
        if (flag != 0)
            out->ptsfFlags[f / 32] |= bit;
        if (kvt_PtsfMaskGet(stream->handle, f) != 0)
            out->ptsfMasks[f / 32] |= bit;
    }
    kvt_PtpUmtTblEntryS *e = kvt_PtpUmtEntryOfStream(stream);
    if (e != nullptr) {
        const kvt_PtpTelecomUmtEntryDataS *d = kvt_PtpTelecomDataOf(&e->telecomData);
        out->localPriority = d->localPriority;
        out->clockClass = d->clockClass;
        out->stepsRemoved = d->stepsRemoved;
    } else {
        // A missing entry is not an error for the caller: the record keeps zeros in these three
        // fields, the identity is still copied and KVT_OK is returned.
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpEventClockBmcaUpdate: Error: No UMT entry for stream %lu",
                     kvt_W(stream->handle));
    }
    memcpy(out->grandmasterIdentity, candidate->compareData.grandmasterIdentity, sizeof out->grandmasterIdentity);
    return KVT_OK;
}

// Does for a virtual port what kvt_PtpG8265p1BmcaDataAdd does for a stream, but takes the values
// from the port's configuration. It doesn't clear the record: ptsfFlags and ptsfMasks keep
// whatever the caller had in them.
kvt_StatusE kvt_PtpG8265p1BmcaVpDataAdd(kvt_PtpPortS *port, void *profileData)
{
    static constexpr const char *fn = "kvt_PtpG8265p1BmcaVpDataAdd";
    if (port == nullptr || profileData == nullptr || port->clock == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: NULL Pointer", kvt_W(fn));
        return KVT_INVALID_POINTER;
    }
    if (port->clock->config.profile != KVT_PTP_PROFILE_G8265_1) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: Invalid Profile (%d: Expected %d)", kvt_W(fn),
                     kvt_W(port->clock->config.profile), kvt_W(KVT_PTP_PROFILE_G8265_1));
        return KVT_PARAMETER_INVALID;
    }
    if (port->isVirtual != KVT_TRUE) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: Port(%d) NOT configured for Virtual operations", kvt_W(fn),
                     kvt_W(port->handle));
        return KVT_PARAMETER_INVALID;
    }
    auto *out = static_cast<kvt_PtpG8265p1CandidateDataS *>(profileData);
    const kvt_PtpVirtualPortCreateS &vp = port->virtualConfig;
    out->ptsfMain = vp.ptsf;
    out->localPriority = vp.localPriority;
    out->clockClass = vp.clockQuality.clockClass;
    out->stepsRemoved = vp.stepsRemoved;
    memcpy(out->grandmasterIdentity, vp.clockIdentity, sizeof out->grandmasterIdentity);
    return KVT_OK;
}

kvt_StatusE kvt_PtpG8265p1ClockDataShow(kvt_PtpClockS *pClock)
{
    KVT_CHECK_POINTER(pClock);
    kvt_PtpShowPrintf("\nG.8265.1 (Telecom Profile - FREQUENCY) information:\n");
    kvt_PtpShowPrintf("----------------------------------------------------\n");
    qlLines(pClock);
    return KVT_OK;
}

// Hooks that are not assigned here keep the empty state from the initialisation, so a new hook
// takes effect only once it is added to this list.
kvt_PtpProfileDefS kvt_PtpG8265p1ProfileRow(void)
{
    kvt_PtpProfileDefS row{};
    row.infoGet = kvt_PtpG8265p1ProfileInfoGet;
    row.streamStructInit = kvt_PtpG8265p1StreamStructInit;
    row.clockPostCreate = kvt_PtpG8265p1ClockPostCreate;
    row.clockDsUpdate = kvt_PtpG8265p1ClockDsUpdate;
    row.clockClassCheck = kvt_PtpG8265p1ClockClassCheck;
    row.unicastDurationCheck = kvt_PtpG8265p1UnicastDurationCheck;
    row.queryIntervalCheck = kvt_PtpG8265p1QueryIntervalCheck;
    row.msgIntervalCheck = kvt_PtpTelecomLogIntvlCheck;
    row.bmcaDataAdd = kvt_PtpG8265p1BmcaDataAdd;
    row.bmcaVirtualPortAdd = kvt_PtpG8265p1BmcaVpDataAdd;
    row.clockDataShow = kvt_PtpG8265p1ClockDataShow;
    return row;
}

/* ---- Application operations ---- */

kvt_StatusE kvt_PtpG8265p1ClockQlGet(uint32_t clockHandle, kvt_PtpTelecomClassQlS *ql)
{
    KVT_CHECK_POINTER(ql);
    return withClock(clockHandle, [&](kvt_PtpClockS *c) {
        // The row is copied out under the mutex, so the caller keeps a stable result even if the
        // clock moves to another QL later.
        const kvt_PtpTelecomClassQlS *row = kvt_PtpG8265p1Data(c)->qlRow;
        *ql = row != nullptr ? *row : *kvt_PtpTelecomClassToQlRow(0);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpG8265p1SquelchEventEnable(uint32_t clockHandle, kvt_BooleanE enabled)
{
    KVT_CHECK_BOOLEAN(enabled);
    return withClock(clockHandle, [&](kvt_PtpClockS *c) {
        /* Switching off while squelched: the outputs are first reported
         * enabled (the event is sent only when it changes what was sent). */
        if (enabled == KVT_FALSE && c->config.telecom.evtSquelchEn == KVT_TRUE)
            kvt_PtpEventSquelch(c, 1);
        // Stored after the event above, which thus runs while the old setting is still in place.
        c->config.telecom.evtSquelchEn = enabled;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpG8265p1QlHoldOffSet(uint32_t clockHandle, uint32_t seconds)
{
    return withClock(clockHandle, [&](kvt_PtpClockS *c) {
        // Only the setting changes; a timer already running keeps its length. Setting 0 makes the
        // next data-set update drop the hold-off and follow the parent's class.
        c->config.telecom.qlHoldOffSec = seconds;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpG8265p1WtrSet(uint32_t clockHandle, uint32_t seconds)
{
    return withClock(clockHandle, [&](kvt_PtpClockS *c) {
        c->config.telecom.waitToRestoreSec = seconds;
        // A wait-to-restore that is already running is only ever shortened. With 200 seconds
        // remaining, a new value of 100 restarts it at 100, 300 leaves it at 200, and 0 ends it.
        // Streams without a UMT entry or without a running wait are passed over and meet the new
        // value later.
        kvt_PtpClockStreamsWalk(c, [&](kvt_PtpStreamS *s) {
            kvt_PtpUmtTblEntryS *e = kvt_PtpUmtEntryOfStream(s);
            if (e == nullptr)
                return;
            kvt_PtpTelecomUmtEntryDataS *d = kvt_PtpTelecomDataOf(&e->telecomData);
            if (kvt_PtpG8265p1WtrActiveGet(d) != KVT_TRUE)
                return;
            if (seconds == 0) {
                kvt_PtpG8265p1WtrActiveClear(d);
            } else if (seconds < d->wtrRemaining) {
                kvt_TraceAlways("Stream %lu: Reducing current WTR from %lu to %lu.", kvt_W(s->handle),
                                kvt_W(d->wtrRemaining), kvt_W(seconds));
                kvt_PtpG8265p1WtrStart(s->handle, d, seconds);
            }
        });
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpTelecomClockShow(uint32_t clockHandle)
{
    return withClock(clockHandle, [&](kvt_PtpClockS *c) {
        const kvt_PtpClockCreateS &cfg = c->config;
        kvt_PtpShowPrintf("\nTelecom Profile information:\n");
        qlLines(c);
        kvt_PtpShowPrintf("\nSlave Only: %s\n", c->defaultDS.slaveOnly == KVT_TRUE ? "TRUE" : "FALSE");
        kvt_PtpShowPrintf("\nRevertive BMCA: %s\n", cfg.bmca.revertiveEn == KVT_TRUE ? "TRUE" : "FALSE");
        kvt_PtpShowPrintf("\nBMCA Update Trigger: %d", static_cast<int>(cfg.bmca.updateTrigger));
        kvt_PtpShowPrintf("\nAuto BMCA Update: %s (%d seconds)\n", cfg.bmca.updateTimerSec != 0 ? "TRUE" : "FALSE",
               static_cast<int>(cfg.bmca.updateTimerSec));
        kvt_PtpShowPrintf("\nStream State Update Mode: %s\n", cfg.streamStateUpdateAuto == KVT_TRUE ? "AUTO" : "MANUAL");
        kvt_PtpShowPrintf("\nClock Ingress/Egress clockClass (QL) over-ride configuration:\n");
        // An override of 0 means that none is set, hence the DISABLED note here and on the egress
        // line.
        kvt_PtpShowPrintf(" Ingress clockClass over-ride: %d %s\n", cfg.ingressClockClass,
               cfg.ingressClockClass == 0 ? ":DISABLED" : "");
        kvt_PtpShowPrintf("  Egress clockClass over-ride: %d %s\n", cfg.egressClockClass, cfg.egressClockClass == 0 ? ":DISABLED" : "");
        kvt_PtpShowPrintf("     Egress clockClass update: %d (UPDATE WHEN %s)\n", static_cast<int>(cfg.egressClassUpdateTrigger),
               cfg.egressClassUpdateTrigger != 0 ? "LOCKED" : "QUALIFIED");
        return KVT_OK;
    });
}

const char *kvt_PtpTelecomPtsfFlagToStr(kvt_PtsfFlagE flag)
{
    return kvt_PtsfFlagToStr(flag);
}
