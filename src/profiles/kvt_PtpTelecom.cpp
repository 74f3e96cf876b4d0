/* Telecom profile common data: QL tables, the telecom data of a unicast
 * master entry, loss monitors and wait-to-restore. */
#include "kvt_PtpTelecom.h"

#include <array>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpFmt.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpSyncDelay.h"
#include "kvt_PtpUniNegTlv.h"
#include "kvt_Trace.h"

namespace {

// Relies on the INV levels being numbered consecutively from KVT_PTP_TELECOM_QL_INV0, as their
// names are in QL_NAMES; inv(7) is the level printed as "QL-INV7".
constexpr kvt_PtpTelecomQlE inv(uint32_t n) { return KVT_PTP_TELECOM_QL_INV0 + n; }

// Indexed directly by the QL value, so the order must follow the numbering of the levels. A level
// added without its name here would leave a null pointer at the end of the array, which
// kvt_PtpTelecomQlToStr would hand out.
constexpr const char *QL_NAMES[KVT_PTP_TELECOM_QL_NUM] = {
    "QL-undef", "QL-PRC",   "QL-SSU-A", "QL-SSU-B", "QL-SEC",   "QL-DNU",   "QL-PRS",   "QL-STU",   "QL-ST2",
    "QL-TNC",   "QL-ST3E",  "QL-ST3",   "QL-SMC",   "QL-ST4",   "QL-PROV",  "QL-DUS",   "QL-UNK",   "QL-INV0",
    "QL-INV1",  "QL-INV2",  "QL-INV3",  "QL-INV4",  "QL-INV5",  "QL-INV6",  "QL-INV7",  "QL-INV8",  "QL-INV9",
    "QL-INV10", "QL-INV11", "QL-INV12", "QL-INV13", "QL-INV14", "QL-INV15", "QL-FAILED",
};

/* SSM code 0..15 -> clockClass. */
constexpr std::array<uint8_t, 16> SSM_TO_CLASS = {82, 80, 84, 88, 90, 92, 94, 86, 96, 98, 102, 104, 106, 100, 108, 110};

// The even clockClass values in this range map one to one onto the leading 16 rows of
// kvt_PtpG8265p1QlTbl.
constexpr uint8_t CLASS_ROW_FIRST = 80;
constexpr uint8_t CLASS_ROW_LAST = 110;

/* The loss monitors with a receive count, in their stored order. */
struct LossMonDef {
    // A pointer to member, so that one loop in kvt_PtpTelecomLossCheck can serve every counted
    // monitor of whichever entry it is given.
    kvt_PtpTelecomLossMonS kvt_PtpTelecomUmtEntryDataS::*mon;
    uint32_t messageType;
    kvt_PtsfFlagE flag;
};
constexpr LossMonDef LOSS_MONS[] = {
    {&kvt_PtpTelecomUmtEntryDataS::sync, KVT_PTP_V2_MSG_SYNC, KVT_PTSF_LOSS_SYNC},
    {&kvt_PtpTelecomUmtEntryDataS::followUp, KVT_PTP_V2_MSG_FOLLOW_UP, KVT_PTSF_LOSS_FOLLOW_UP},
    {&kvt_PtpTelecomUmtEntryDataS::delayResp, KVT_PTP_V2_MSG_DELAY_RESP, KVT_PTSF_LOSS_DELAY_RESP},
    {&kvt_PtpTelecomUmtEntryDataS::pdelayResp, KVT_PTP_V2_MSG_PDELAY_RESP, KVT_PTSF_LOSS_PDELAY_RESP},
    {&kvt_PtpTelecomUmtEntryDataS::pdelayFollowUp, KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP, KVT_PTSF_LOSS_PDELAY_FOLLOW_UP},
};

/* Config loss timeouts in the order of the add record: Sync, Follow_Up,
 * Sync-or-Follow_Up, Delay_Resp, Pdelay_Resp, Pdelay_Resp_Follow_Up. */
enum : uint32_t { CFG_SYNC, CFG_FOLLOW_UP, CFG_SYNC_OR_FOLLOW_UP, CFG_DELAY_RESP, CFG_PDELAY_RESP, CFG_PDELAY_FOLLOW_UP };

// Changes the timeout of one monitor. With countdownToo the countdown starts afresh at the new
// value; without it a running countdown is only ever shortened. With countdown 7, a new timeout of
// 4 cuts it to 4, while a new timeout of 20 leaves it at 7 until the next reload. An unknown index
// changes nothing.
void setTimeoutAndCountdown(kvt_PtpTelecomUmtEntryDataS *d, uint32_t which, uint8_t seconds, bool countdownToo)
{
    auto apply = [&](uint8_t &timeout, uint8_t &countdown) {
        timeout = seconds;
        if (countdownToo)
            countdown = seconds;
        else if (countdown > seconds)
            countdown = seconds;
    };
    switch (which) {
    case CFG_SYNC:
        apply(d->sync.timeout, d->sync.countdown);
        break;
    case CFG_FOLLOW_UP:
        apply(d->followUp.timeout, d->followUp.countdown);
        break;
    case CFG_SYNC_OR_FOLLOW_UP:
        apply(d->syncOrFollowUp.timeout, d->syncOrFollowUp.countdown);
        break;
    case CFG_DELAY_RESP:
        apply(d->delayResp.timeout, d->delayResp.countdown);
        break;
    case CFG_PDELAY_RESP:
        apply(d->pdelayResp.timeout, d->pdelayResp.countdown);
        break;
    case CFG_PDELAY_FOLLOW_UP:
        apply(d->pdelayFollowUp.timeout, d->pdelayFollowUp.countdown);
        break;
    default:
        break;
    }
}

/* A monitor's timeout raised to the least value, countdown reloaded when running. */
void raiseTimeout(uint8_t &timeout, uint8_t &countdown, uint8_t least)
{
    // A timeout of 0 means the monitor is switched off, and a message interval must not switch it
    // on.
    if (timeout == 0)
        return;
    if (least > timeout)
        timeout = least;
    // A countdown of 0 is an expired monitor and stays expired, so a new interval alone does not
    // withdraw a reported loss. With timeout 3, countdown 2 and least 8, both become 8.
    if (countdown != 0)
        countdown = timeout;
}

// Finds the telecom data through the stream's unicast master entry. The result is nullptr for a
// stream without such an entry, and each caller has to choose its own answer for that case.
kvt_PtpTelecomUmtEntryDataS *entryData(const kvt_PtpStreamS *stream)
{
    kvt_PtpUmtTblEntryS *e = kvt_PtpUmtEntryOfStream(stream);
    return e != nullptr ? kvt_PtpTelecomDataOf(&e->telecomData) : nullptr;
}

/* ---- Operations bound into the unicast master table ---- */

void umtConfigApply(const kvt_PtpTelecomUmtEntryConfigS *config, kvt_PtpTelecomUmtEntryDataU *area)
{
    // The whole area is cleared first because the apply function returns without writing when
    // config is NULL. The entry then has zero timeouts and no QL row, which is why the readers of
    // qlRow test it for nullptr.
    memset(area, 0, sizeof *area);
    kvt_PtpTelecomUmtEntryConfigApply(config, kvt_PtpTelecomDataOf(area));
}
void umtLocalPrioritySet(kvt_PtpTelecomUmtEntryDataU *area, uint8_t priority)
{
    kvt_PtpTelecomDataOf(area)->localPriority = priority;
}
uint8_t umtLocalPriorityGet(const kvt_PtpTelecomUmtEntryDataU *area)
{
    return kvt_PtpTelecomDataOf(area)->localPriority;
}
void umtLossTimeoutSet(kvt_PtpTelecomUmtEntryDataU *area, uint32_t which, uint8_t seconds)
{
    // Passes false so that a changed timeout cannot prolong a countdown that is already running.
    setTimeoutAndCountdown(kvt_PtpTelecomDataOf(area), which, seconds, false);
}
kvt_StatusE umtQlSsmGet(const kvt_PtpTelecomUmtEntryDataU *area, uint8_t *ssm)
{
    KVT_CHECK_POINTER(ssm);
    // 255 does not only mean that no row is set: the row for clockClass 255 and the default row
    // carry it as their SSM code too.
    const kvt_PtpTelecomClassQlS *row = kvt_PtpTelecomDataOf(area)->qlRow;
    *ssm = static_cast<uint8_t>(row != nullptr ? row->ssmCode : 255);
    return KVT_OK;
}
kvt_StatusE umtWtrStart(uint32_t streamHandle, kvt_PtpTelecomUmtEntryDataU *area, uint32_t seconds)
{
    // The start is silently ignored while the entry is not armed, so KVT_OK does not prove that a
    // timer is running.
    kvt_PtpG8265p1WtrStart(streamHandle, kvt_PtpTelecomDataOf(area), seconds);
    return KVT_OK;
}
void umtPtsfCheck(kvt_PtpStreamS *stream, kvt_PtpTelecomUmtEntryDataU *area)
{
    kvt_PtpTelecomLossCheck(stream, kvt_PtpTelecomDataOf(area));
}
void umtBmcaDataUpdate(kvt_PtpTelecomUmtEntryDataU *area, uint8_t clockClass, uint16_t stepsRemoved)
{
    kvt_PtpTelecomBmcaDataUpdate(kvt_PtpTelecomDataOf(area), clockClass, stepsRemoved);
}
void umtMsgTimeoutCheck(kvt_PtpTelecomUmtEntryDataU *area, uint32_t messageType, int8_t logInterval,
                        const kvt_PtpTelecomUmtEntryConfigS *config)
{
    kvt_PtpTelecomMsgTimeoutCheck(kvt_PtpTelecomDataOf(area), messageType, logInterval, config);
}
void umtWtrTick(uint32_t streamHandle, kvt_PtpTelecomUmtEntryDataU *area)
{
    kvt_PtpG8265p1WtrTick(streamHandle, kvt_PtpTelecomDataOf(area));
}
// Refuses only the two "do not use" levels, DNU and DUS. An entry with no row yet counts as
// QL-undef and is allowed, so a master is not shut out before its first clockClass has arrived.
kvt_BooleanE qlAllows(const kvt_PtpTelecomUmtEntryDataS *d)
{
    const kvt_PtpTelecomQlE ql = d->qlRow != nullptr ? d->qlRow->qlOptionI : KVT_PTP_TELECOM_QL_UNDEF;
    return ql == KVT_PTP_TELECOM_QL_DNU || ql == KVT_PTP_TELECOM_QL_DUS ? KVT_FALSE : KVT_TRUE;
}
kvt_BooleanE umtQualityAllowed(const kvt_PtpTelecomUmtEntryDataU *area)
{
    return qlAllows(kvt_PtpTelecomDataOf(area));
}
void umtStatusFill(const kvt_PtpTelecomUmtEntryDataU *area, kvt_PtpUmtEntryStatusS *status)
{
    const kvt_PtpTelecomUmtEntryDataS *d = kvt_PtpTelecomDataOf(area);
    // Falls back to the default row, so the status holds a valid row even before any quality is
    // known.
    const kvt_PtpTelecomClassQlS &row = d->qlRow != nullptr ? *d->qlRow : kvt_PtpG8265p1QlTbl[KVT_PTP_G8265P1_QL_ROW_DEFAULT];
    // The status stores the row as plain bytes; this stops the build if the row outgrows them,
    // since the memcpy below would then write past the field.
    static_assert(sizeof row <= sizeof status->qlRow, "the QL row fits the status");
    memcpy(status->qlRow, &row, sizeof row);
    status->wtrRemaining = d->wtrRemaining;
}

/* ---- Operations bound into the foreign master table ---- */

kvt_BooleanE fmtUmtDataPresent(const kvt_PtpStreamS *stream)
{
    return kvt_PtpUmtEntryOfStream(stream) != nullptr ? KVT_TRUE : KVT_FALSE;
}
// A stream without a unicast master entry has no bmcaAllow setting that could exclude it, so it is
// allowed.
kvt_BooleanE fmtUmtBmcaAllowed(const kvt_PtpStreamS *stream)
{
    const kvt_PtpUmtTblEntryS *e = kvt_PtpUmtEntryOfStream(stream);
    return e == nullptr || e->bmcaAllow != KVT_FALSE ? KVT_TRUE : KVT_FALSE;
}
// Gathers the comparison input from three places: the signal-fail state from the PTSF flags, the
// grandmaster identity from the foreign master record, and class, priority and steps from the
// telecom entry. Without an entry those last three stay 0.
kvt_PtpG8265p1BmcaDataS g8265p1Record(const kvt_PtpFmtRecordS *r)
{
    kvt_PtpG8265p1BmcaDataS out{};
    out.ptsfMain = kvt_PtsfFlagGetAndMask(r->stream->handle, KVT_PTSF_MAIN) != 0 ? KVT_TRUE : KVT_FALSE;
    memcpy(out.grandmasterIdentity, r->data.grandmasterIdentity, sizeof out.grandmasterIdentity);
    if (const kvt_PtpTelecomUmtEntryDataS *d = entryData(r->stream)) {
        out.clockClass = d->clockClass;
        out.localPriority = d->localPriority;
        out.stepsRemoved = d->stepsRemoved;
    }
    return out;
}
// Converts both records to the G.8265.1 form and leaves the ordering to the unicast master table's
// own comparison, so both tables rank masters by the same rules. The clock argument is not used.
int32_t fmtUmtCompare(const kvt_PtpClockS *, const kvt_PtpFmtRecordS *a, const kvt_PtpFmtRecordS *b)
{
    const kvt_PtpG8265p1BmcaDataS ra = g8265p1Record(a);
    const kvt_PtpG8265p1BmcaDataS rb = g8265p1Record(b);
    /* The telecom local priority of the entries always takes part. */
    kvt_PtpUmtCmpCtlS ctl{1, nullptr};
    return kvt_PtpUmtEntryCompare(&ra, &rb, &ctl);
}
uint8_t fmtTelecomPriority(const kvt_PtpStreamS *stream)
{
    const kvt_PtpTelecomUmtEntryDataS *d = entryData(stream);
    return d != nullptr ? d->localPriority : 0;
}
kvt_BooleanE fmtWtrActive(const kvt_PtpStreamS *stream)
{
    const kvt_PtpTelecomUmtEntryDataS *d = entryData(stream);
    return d != nullptr ? kvt_PtpG8265p1WtrActiveGet(d) : KVT_FALSE;
}
void fmtWtrStart(kvt_PtpStreamS *stream, uint32_t seconds)
{
    if (kvt_PtpTelecomUmtEntryDataS *d = entryData(stream))
        kvt_PtpG8265p1WtrStart(stream->handle, d, seconds);
}
// Without an entry there is no timer to wait for, so the answer is KVT_TRUE and the stream is not
// held back.
kvt_BooleanE fmtWtrExpired(const kvt_PtpStreamS *stream)
{
    const kvt_PtpTelecomUmtEntryDataS *d = entryData(stream);
    return d != nullptr ? kvt_PtpG8265p1WtrExpired(d) : KVT_TRUE;
}
void fmtWtrArm(kvt_PtpStreamS *stream)
{
    if (kvt_PtpTelecomUmtEntryDataS *d = entryData(stream))
        kvt_PtpG8265p1WtrArm(d);
}
void fmtWtrActiveClear(kvt_PtpStreamS *stream)
{
    if (kvt_PtpTelecomUmtEntryDataS *d = entryData(stream))
        kvt_PtpG8265p1WtrActiveClear(d);
}
uint32_t fmtWtrRemaining(const kvt_PtpStreamS *stream)
{
    const kvt_PtpTelecomUmtEntryDataS *d = entryData(stream);
    return d != nullptr ? d->wtrRemaining : 0;
}

} // namespace

// Each row holds an SSM code followed by its quality level in three option columns. The position
// matters: row i of the first 16 belongs to clockClass 80 + 2 * i, and its SSM code must be the
// inverse of SSM_TO_CLASS. Row 10, for example, is class 100 with code 13, and SSM_TO_CLASS[13] is
// 100. The last two rows serve clockClass 255 and everything unmapped.
const kvt_PtpTelecomClassQlS kvt_PtpG8265p1QlTbl[KVT_PTP_G8265P1_QL_ROWS] = {
    {1, inv(1), KVT_PTP_TELECOM_QL_PRS, inv(1)},
    {0, inv(0), KVT_PTP_TELECOM_QL_STU, KVT_PTP_TELECOM_QL_UNK},
    {2, KVT_PTP_TELECOM_QL_PRC, inv(2), inv(2)},
    {7, inv(7), KVT_PTP_TELECOM_QL_ST2, inv(7)},
    {3, inv(3), inv(3), inv(3)},
    {4, KVT_PTP_TELECOM_QL_SSU_A, KVT_PTP_TELECOM_QL_TNC, inv(4)},
    {5, inv(5), inv(5), inv(5)},
    {6, inv(6), inv(6), inv(6)},
    {8, KVT_PTP_TELECOM_QL_SSU_B, inv(8), inv(8)},
    {9, inv(9), inv(9), inv(9)},
    {13, inv(13), KVT_PTP_TELECOM_QL_ST3E, inv(13)},
    {10, inv(10), KVT_PTP_TELECOM_QL_ST3, inv(10)},
    {11, KVT_PTP_TELECOM_QL_SEC, inv(11), KVT_PTP_TELECOM_QL_SEC},
    {12, inv(12), KVT_PTP_TELECOM_QL_SMC, inv(12)},
    {14, inv(14), KVT_PTP_TELECOM_QL_PROV, inv(14)},
    {15, KVT_PTP_TELECOM_QL_DNU, KVT_PTP_TELECOM_QL_DUS, inv(15)},
    {255, KVT_PTP_TELECOM_QL_DNU, KVT_PTP_TELECOM_QL_DNU, KVT_PTP_TELECOM_QL_DNU},
    {255, KVT_PTP_TELECOM_QL_UNDEF, KVT_PTP_TELECOM_QL_UNDEF, KVT_PTP_TELECOM_QL_UNDEF},
};

const char *kvt_PtpTelecomQlToStr(kvt_PtpTelecomQlE ql)
{
    return ql < KVT_PTP_TELECOM_QL_NUM ? QL_NAMES[ql] : "ERROR";
}

// Never returns nullptr. Class 84 gives row (84 - 80) / 2 = 2, the QL-PRC row; an odd class such
// as 85, or one outside the range such as 6, gives the default row.
const kvt_PtpTelecomClassQlS *kvt_PtpTelecomClassToQlRow(uint8_t clockClass)
{
    if (clockClass >= CLASS_ROW_FIRST && clockClass <= CLASS_ROW_LAST && clockClass % 2 == 0)
        return &kvt_PtpG8265p1QlTbl[(clockClass - CLASS_ROW_FIRST) / 2];
    if (clockClass == 255)
        return &kvt_PtpG8265p1QlTbl[KVT_PTP_G8265P1_QL_ROW_255];
    return &kvt_PtpG8265p1QlTbl[KVT_PTP_G8265P1_QL_ROW_DEFAULT];
}

// Compares addresses, not contents, so the row must point into the table itself. A copy of a row,
// or nullptr, yields the default index.
uint32_t kvt_PtpTelecomQlRowIndex(const kvt_PtpTelecomClassQlS *row)
{
    for (uint32_t i = 0; i < KVT_PTP_G8265P1_QL_ROWS; ++i)
        if (row == &kvt_PtpG8265p1QlTbl[i])
            return i;
    return KVT_PTP_G8265P1_QL_ROW_DEFAULT;
}

kvt_StatusE kvt_PtpTelecomSsmToClockClass(uint32_t ssmCode, uint8_t *clockClass)
{
    KVT_CHECK_POINTER(clockClass);
    // Codes above 15 have no class; they are traced and *clockClass is left untouched.
    if (ssmCode >= SSM_TO_CLASS.size()) {
        kvt_TraceAlways("Could not convert SSM QL=%u to a clockClass.", kvt_W(ssmCode));
        return KVT_PARAMETER_INVALID;
    }
    *clockClass = SSM_TO_CLASS[ssmCode];
    return KVT_OK;
}

// Views the raw bytes of the area as the telecom structure without copying, so writes through the
// result change the table entry itself.
kvt_PtpTelecomUmtEntryDataS *kvt_PtpTelecomDataOf(kvt_PtpTelecomUmtEntryDataU *area)
{
    return reinterpret_cast<kvt_PtpTelecomUmtEntryDataS *>(area->raw);
}

const kvt_PtpTelecomUmtEntryDataS *kvt_PtpTelecomDataOf(const kvt_PtpTelecomUmtEntryDataU *area)
{
    return reinterpret_cast<const kvt_PtpTelecomUmtEntryDataS *>(area->raw);
}

kvt_StatusE kvt_PtpTelecomUmtEntryConfigCheck(const kvt_PtpTelecomUmtEntryConfigS *)
{
    return KVT_OK;
}

void kvt_PtpTelecomUmtEntryConfigApply(const kvt_PtpTelecomUmtEntryConfigS *config, kvt_PtpTelecomUmtEntryDataS *data)
{
    if (config == nullptr || data == nullptr)
        return;
    *data = kvt_PtpTelecomUmtEntryDataS{};
    data->localPriority = config->localPriority;
    data->qlRow = &kvt_PtpG8265p1QlTbl[KVT_PTP_G8265P1_QL_ROW_DEFAULT];
    // The index i doubles as the CFG_ selector, so the enum must keep the order of
    // config->lossTimeout. Passing true starts each countdown at its full timeout; starting at 0
    // would report a loss on the first check without a new message.
    for (uint32_t i = 0; i < KVT_PTP_UMT_LOSS_TIMEOUT_NUM; ++i)
        setTimeoutAndCountdown(data, i, config->lossTimeout[i], true);
    data->lossTimeStamps.reload = KVT_PTP_TELECOM_LOSS_TIME_STAMPS_SEC;
    data->lossTimeStamps.countdown = KVT_PTP_TELECOM_LOSS_TIME_STAMPS_SEC;
}

// Takes over the quality a master announces. The row is looked up here once, so qlAllows and the
// SSM and status readers work from the stored pointer and do not map the class again.
void kvt_PtpTelecomBmcaDataUpdate(kvt_PtpTelecomUmtEntryDataS *data, uint8_t clockClass, uint16_t stepsRemoved)
{
    if (data == nullptr)
        return;
    data->qlRow = kvt_PtpTelecomClassToQlRow(clockClass);
    data->clockClass = clockClass;
    data->stepsRemoved = stepsRemoved;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "%s(): %u: clockClass(%d) pQuality=%d", kvt_W("kvt_PtpTelecomBmcaDataUpdate"),
                 kvt_W(kvt_PtpTelecomQlRowIndex(data->qlRow)), kvt_W(clockClass), kvt_W(data->qlRow->qlOptionI));
}

// The shortest timeout in whole seconds that spans two message intervals, 2 * 2^logInterval. An
// interval of 0 gives 2 and 3 gives 16; negative values, intervals below a second, give 1, because
// two of them last at most one second.
uint8_t kvt_PtpTelecomLeastTimeout(int8_t logInterval)
{
    if (logInterval < 0)
        return 1;
    /* 2 << 7 is 256: everything from 7 up is past the byte. */
    if (logInterval >= 7)
        return 255;
    return static_cast<uint8_t>(2u << logInterval);
}

// Raises timeouts that are too short for the message interval, so that a slow but regular sender
// is not reported as lost. Timeouts are never lowered here, and the configuration argument is not
// used.
void kvt_PtpTelecomMsgTimeoutCheck(kvt_PtpTelecomUmtEntryDataS *data, uint32_t messageType, int8_t logInterval,
                                   const kvt_PtpTelecomUmtEntryConfigS *)
{
    if (data == nullptr)
        return;
    const uint8_t least = kvt_PtpTelecomLeastTimeout(logInterval);
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 4, "kvt_PtpTelecomMsgTimeoutCheck: msgType %d, intvl %d, minTimeout %d",
                 kvt_W(messageType), kvt_W(logInterval), kvt_W(least));
    switch (messageType) {
    // Follow_Up messages come at the Sync rate, so the Sync interval bounds all three monitors;
    // the Pdelay_Resp case covers its follow-up in the same way.
    case KVT_PTP_V2_MSG_SYNC:
        raiseTimeout(data->sync.timeout, data->sync.countdown, least);
        raiseTimeout(data->followUp.timeout, data->followUp.countdown, least);
        raiseTimeout(data->syncOrFollowUp.timeout, data->syncOrFollowUp.countdown, least);
        break;
    case KVT_PTP_V2_MSG_DELAY_RESP:
        raiseTimeout(data->delayResp.timeout, data->delayResp.countdown, least);
        break;
    case KVT_PTP_V2_MSG_PDELAY_RESP:
        raiseTimeout(data->pdelayResp.timeout, data->pdelayResp.countdown, least);
        raiseTimeout(data->pdelayFollowUp.timeout, data->pdelayFollowUp.countdown, least);
        break;
    default:
        break;
    }
}

// Bound into the sync-delay operations by kvt_PtpTelecomRegister. The combined monitor has no
// receive count of its own, so without this call it would run down even while messages arrive.
void kvt_PtpTelecomSyncOrFollowUpTimeoutReload(kvt_PtpStreamS *stream)
{
    if (kvt_PtpTelecomUmtEntryDataS *d = entryData(stream))
        d->syncOrFollowUp.countdown = d->syncOrFollowUp.timeout;
}

kvt_BooleanE kvt_PtpTelecomStreamUmtCheck(const kvt_PtpStreamS *stream)
{
    const kvt_PtpTelecomUmtEntryDataS *d = entryData(stream);
    return d == nullptr ? KVT_TRUE : qlAllows(d);
}

// Each call is one tick of every monitor, and as the timeouts are in seconds it has to run once a
// second. With timeout 3 and no new messages the countdown goes 2, 1, 0 and the loss flag is
// raised on the third call; one accepted message reloads it to 3 and clears the flag.
void kvt_PtpTelecomLossCheck(kvt_PtpStreamS *stream, kvt_PtpTelecomUmtEntryDataS *data)
{
    if (stream == nullptr || data == nullptr)
        return;
    const uint32_t h = stream->handle;
    for (const LossMonDef &def : LOSS_MONS) {
        kvt_PtpTelecomLossMonS &m = data->*def.mon;
        const uint32_t count = stream->counters.msg[def.messageType].accepted;
        // A switched-off monitor clears its flag on each call, so a loss reported before the
        // timeout was set to 0 does not linger.
        if (m.timeout == 0) {
            kvt_PtsfFlagSet(h, def.flag, 0);
        } else {
            // Tests for a difference, not for growth, so a counter that wraps or is reset still
            // counts as reception.
            if (count == m.lastCount) {
                if (m.countdown != 0)
                    m.countdown--;
            } else {
                m.countdown = m.timeout;
            }
            kvt_PtsfFlagSet(h, def.flag, m.countdown == 0 ? 1 : 0);
        }
        // Kept up to date for switched-off monitors too, so that messages from that time do not
        // pass for new ones when the monitor is switched on.
        m.lastCount = count;
    }
    kvt_PtpTelecomCountdownS &sf = data->syncOrFollowUp;
    if (sf.timeout == 0) {
        kvt_PtsfFlagSet(h, KVT_PTSF_LOSS_SYNC_OR_FOLLOW_UP, 0);
    } else {
        // Counts down unconditionally, as the reload comes from
        // kvt_PtpTelecomSyncOrFollowUpTimeoutReload on the receive side.
        if (sf.countdown != 0)
            sf.countdown--;
        kvt_PtsfFlagSet(h, KVT_PTSF_LOSS_SYNC_OR_FOLLOW_UP, sf.countdown == 0 ? 1 : 0);
    }
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "kvt_PtpStreamPtsfCheck: Stream %u: rx counts S/F/D/PD/PF = %u/%u/%u/%u/%u",
                 kvt_W(h), kvt_W(data->sync.lastCount), kvt_W(data->followUp.lastCount),
                 kvt_W(data->delayResp.lastCount), kvt_W(data->pdelayResp.lastCount),
                 kvt_W(data->pdelayFollowUp.lastCount));
    /* lossTimeStamps: its mask follows the timing contracts. */
    bool running = false;
    for (uint32_t type : {KVT_PTP_V2_MSG_SYNC, KVT_PTP_V2_MSG_DELAY_RESP, KVT_PTP_V2_MSG_PDELAY_RESP}) {
        uint32_t idx = 0;
        // One granted contract with time left is enough. The index test keeps the access within
        // the rx array, and message types without an index are skipped.
        if (kvt_PtpV2MessageTypeToIndex(type, &idx) == KVT_OK && idx < KVT_PTP_NUM_CONTRACT_TYPES &&
            stream->unicastData.rx[idx].secondsRemaining != 0)
            running = true;
    }
    auto &ts = data->lossTimeStamps;
    if (!running) {
        // With no contract running the countdown is held at its full value, so each new contract
        // gets the whole period before the mask becomes 1. A reload of 0 means no such period, and
        // the mask is 1 at once.
        ts.countdown = ts.reload;
        kvt_PtsfMaskSet(h, KVT_PTSF_LOSS_TIME_STAMPS, ts.reload == 0 ? 1 : 0);
    } else {
        if (ts.countdown != 0)
            ts.countdown--;
        kvt_PtsfMaskSet(h, KVT_PTSF_LOSS_TIME_STAMPS, ts.countdown == 0 ? 1 : 0);
    }
}

/* ---- Wait-to-restore ---- */

void kvt_PtpG8265p1WtrArm(kvt_PtpTelecomUmtEntryDataS *data)
{
    // Arming is the precondition for kvt_PtpG8265p1WtrStart. It outlasts start, expiry and
    // clearing, and goes only when the configuration is applied anew.
    if (data != nullptr)
        data->wtrArmed = KVT_TRUE;
}

void kvt_PtpG8265p1WtrStart(uint32_t streamHandle, kvt_PtpTelecomUmtEntryDataS *data, uint32_t seconds)
{
    if (data == nullptr || data->wtrArmed != KVT_TRUE)
        return;
    // A start while the timer is running replaces the remaining time. With 0 seconds the timer is
    // active but already expired, so no PTSF flag is raised.
    data->wtrRemaining = seconds;
    data->wtrActive = KVT_TRUE;
    if (seconds != 0) {
        kvt_PtsfFlagSet(streamHandle, KVT_PTSF_WAIT_TO_RESTORE_ACTIVE, 1);
        kvt_TraceLog(KVT_TRACE_MOD_PTP_BMC, 1, "Stream=%lu: (G.8265.1) Wait to Restore timer started (%lu sec).",
                     kvt_W(streamHandle), kvt_W(seconds));
    }
}

// One call takes one second off. The flag falls on the call after the count reaches 0: started
// with 2, the ticks leave 1 and 0, and the third clears the flag, though kvt_PtpG8265p1WtrExpired
// is already true after the second. wtrActive stays set until it is cleared explicitly.
void kvt_PtpG8265p1WtrTick(uint32_t streamHandle, kvt_PtpTelecomUmtEntryDataS *data)
{
    if (data == nullptr)
        return;
    if (data->wtrRemaining == 0 || data->wtrActive != KVT_TRUE) {
        kvt_PtsfFlagSet(streamHandle, KVT_PTSF_WAIT_TO_RESTORE_ACTIVE, 0);
        return;
    }
    data->wtrRemaining--;
    // Limits the trace to one line in ten seconds, the last of them at 0.
    if (data->wtrRemaining % 10 == 0)
        kvt_TraceLog(KVT_TRACE_MOD_PTP_BMC, 2, "Stream %lu: (G.8265.1) Wait to Restore expires in %lu sec.",
                     kvt_W(streamHandle), kvt_W(data->wtrRemaining));
}

kvt_BooleanE kvt_PtpG8265p1WtrExpired(const kvt_PtpTelecomUmtEntryDataS *data)
{
    if (data == nullptr)
        return KVT_TRUE;
    // A timer that was never started, or was cleared, counts as expired: there is nothing left to
    // wait for.
    return data->wtrActive != KVT_TRUE || data->wtrRemaining == 0 ? KVT_TRUE : KVT_FALSE;
}

kvt_BooleanE kvt_PtpG8265p1WtrActiveGet(const kvt_PtpTelecomUmtEntryDataS *data)
{
    return data != nullptr && data->wtrActive == KVT_TRUE ? KVT_TRUE : KVT_FALSE;
}

void kvt_PtpG8265p1WtrActiveClear(kvt_PtpTelecomUmtEntryDataS *data)
{
    // Leaves the remaining time and the PTSF flag alone; the next tick sees the timer inactive and
    // lowers the flag.
    if (data != nullptr)
        data->wtrActive = KVT_FALSE;
}

// Connects the functions above to the unicast master table, the foreign master table and the
// sync-delay code, which reach the telecom data only through these pointers.
void kvt_PtpTelecomRegister(void)
{
    kvt_PtpUmtTelecomOpsS umt{};
    umt.configApply = umtConfigApply;
    umt.localPrioritySet = umtLocalPrioritySet;
    umt.localPriorityGet = umtLocalPriorityGet;
    umt.lossTimeoutSet = umtLossTimeoutSet;
    umt.qlSsmGet = umtQlSsmGet;
    umt.wtrStart = umtWtrStart;
    umt.ptsfCheck = umtPtsfCheck;
    umt.bmcaDataUpdate = umtBmcaDataUpdate;
    umt.msgTimeoutCheck = umtMsgTimeoutCheck;
    umt.wtrTick = umtWtrTick;
    umt.qualityAllowed = umtQualityAllowed;
    umt.statusFill = umtStatusFill;
    kvt_PtpUmtTelecomOpsSet(&umt);

    kvt_PtpFmtTelecomOpsS fmt{};
    // Reads the current operations before changing them, so that hooks not assigned here survive
    // the Set call; the sync-delay operations below are handled the same way. The unicast table's
    // set is built from empty instead.
    kvt_PtpFmtTelecomOpsGet(&fmt);
    fmt.umtDataPresent = fmtUmtDataPresent;
    fmt.umtBmcaAllowed = fmtUmtBmcaAllowed;
    fmt.umtCompare = fmtUmtCompare;
    fmt.telecomPriority = fmtTelecomPriority;
    fmt.wtrActive = fmtWtrActive;
    fmt.wtrStart = fmtWtrStart;
    fmt.wtrExpired = fmtWtrExpired;
    fmt.wtrArm = fmtWtrArm;
    fmt.wtrActiveClear = fmtWtrActiveClear;
    fmt.wtrRemaining = fmtWtrRemaining;
    kvt_PtpFmtTelecomOpsSet(&fmt);

    kvt_PtpSyncDelayOpsS sd{};
    kvt_PtpSyncDelayOpsGet(&sd);
    sd.syncOrFollowUpReload = kvt_PtpTelecomSyncOrFollowUpTimeoutReload;
    kvt_PtpSyncDelayOpsSet(&sd);
}
