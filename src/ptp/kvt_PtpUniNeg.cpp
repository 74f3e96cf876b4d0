/* Unicast negotiation: contract records, TLV dispatch, GRANT/CANCEL/ACK_CANCEL, ageing, renewal, lock-out. */
#include "kvt_PtpUniNeg.h"

#include <array>
#include <cstring>

#include "kvt_PtpClock.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpRx.h"
#include "kvt_PtpStreamInt.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpUmt.h"
#include "kvt_PtpUniNegGrant.h"
#include "kvt_PtpUniNegMsg.h"
#include "kvt_Trace.h"

namespace {

constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_PTP_UNICAST;
constexpr uint32_t NUM = PTP_NEGOTIATED_NUM_MSG_TYPES;
// With this value in a retry setting, the matching accounting method returns before it counts
// anything, so that kind of failure cannot lock the stream out.
constexpr uint32_t RETRIES_FOREVER = 0xFFFFFFFFu;
// Upper limit of the byte-sized countdowns in the request counters. kvt_PtpUniNegRetryCheck
// refuses larger settings, except RETRIES_FOREVER.
constexpr uint32_t UNIT_MAX_RETRIES = 255;

/* Per contract index: messageType and the three PTSF flags. */
struct IndexRow {
    // Does more than name the type: it is also the index into msgInterval, bestEffort and
    // bestEffortRetry when a GRANT is handled.
    uint32_t messageType;
    kvt_PtsfFlagE noActiveContract;
    kvt_PtsfFlagE rejected;
    kvt_PtsfFlagE rateTooLow;
    uint32_t umtInterval; /* index of the entry's max log interval */
};
// A row's position is the contract index, so the rows must keep the order of the
// KVT_PTP_UNI_NEG_INDEX_ constants. A row out of place would raise flags and events for another
// service.
constexpr std::array<IndexRow, NUM> INDEX_ROWS = {{
    {KVT_PTP_V2_MSG_SYNC, KVT_PTSF_NO_ACTIVE_CONTRACT_SYNC, KVT_PTSF_SYNC_REJECTED, KVT_PTSF_SYNC_RATE_TOO_LOW,
     KVT_PTP_UMT_IVL_SYNC},
    {KVT_PTP_V2_MSG_ANNOUNCE, KVT_PTSF_NO_ACTIVE_CONTRACT_ANNOUNCE, KVT_PTSF_ANNOUNCE_REJECTED,
     KVT_PTSF_ANNOUNCE_RATE_TOO_LOW, KVT_PTP_UMT_IVL_ANNOUNCE},
    {KVT_PTP_V2_MSG_DELAY_RESP, KVT_PTSF_NO_ACTIVE_CONTRACT_DELAY_RESP, KVT_PTSF_DELAY_RESP_REJECTED,
     KVT_PTSF_DELAY_RESP_RATE_TOO_LOW, KVT_PTP_UMT_IVL_DELAY_RESP},
    {KVT_PTP_V2_MSG_PDELAY_RESP, KVT_PTSF_NO_ACTIVE_CONTRACT_PEER_DELAY_RESP, KVT_PTSF_PDELAY_RESP_REJECTED,
     KVT_PTSF_PDELAY_RESP_RATE_TOO_LOW, KVT_PTP_UMT_IVL_PDELAY_RESP},
}};

// The state value is the position in the table, so names must stay in the order of the state
// constants. A state beyond the end is shown as INVALID.
constexpr std::array<const char *, 4> RX_STATE_NAMES = {"IDLE", "REQUESTING", "ACTIVE", "CANCELLING"};
constexpr std::array<const char *, 3> TX_STATE_NAMES = {"IDLE", "ACTIVE", "CANCELLING"};

const char *idxName(uint32_t index)
{
    return kvt_PtpUniNegMsgIndexToStr(index);
}

kvt_PtpPortS *portOf(const kvt_PtpStreamS *s)
{
    return s != nullptr ? s->port : nullptr;
}

// Null both for a stream without a port and for a port without a clock, so the result has to be
// tested before use.
kvt_PtpClockS *clockOf(const kvt_PtpStreamS *s)
{
    return (s != nullptr && s->port != nullptr) ? s->port->clock : nullptr;
}

bool portActive(const kvt_PtpPortS *p)
{
    return p != nullptr && p->operState == KVT_PTP_PORT_OPER_ACTIVE;
}

bool negotiates(const kvt_PtpPortS *p)
{
    return p != nullptr && p->config.unicastNegotiation.enabled == KVT_TRUE;
}

/* The delay contract of the port's mechanism, or NUM for none. */
uint32_t delayIndex(const kvt_PtpPortS *p)
{
    if (p == nullptr)
        return NUM;
    if (p->portDS.delayMechanism == KVT_PTP_DELAY_MECHANISM_E2E)
        return KVT_PTP_UNI_NEG_INDEX_DELAY_RESP;
    if (p->portDS.delayMechanism == KVT_PTP_DELAY_MECHANISM_P2P)
        return KVT_PTP_UNI_NEG_INDEX_PDELAY_RESP;
    // NUM is one past the last contract, so callers compare the result with NUM before they index
    // with it.
    return NUM;
}

void nullTrace(const char *fn)
{
    kvt_TraceAlways("%s:: Input Pointer == NULL)", kvt_W(fn));
}

bool indexBad(const char *fn, uint32_t index)
{
    if (index < NUM)
        return false;
    kvt_TraceAlways("%s:: Input uniNegMsgType=%d >= PTP_NEGOTIATED_NUM_MSG_TYPES", kvt_W(fn), kvt_W(index));
    return true;
}

// Clamps a configured retry count to what the byte counters can hold: 3 stays 3, and
// RETRIES_FOREVER becomes 255. That 255 is not used up, because the timeout and denial accounting
// both return early for RETRIES_FOREVER.
uint8_t retryByte(uint32_t retries)
{
    return static_cast<uint8_t>(retries > UNIT_MAX_RETRIES ? UNIT_MAX_RETRIES : retries);
}

kvt_PtpUmtTblEntryS *entryOf(const kvt_PtpStreamS *s)
{
    return kvt_PtpUmtEntryOfStream(s);
}

bool entryRequests(const kvt_PtpUmtTblEntryS *e, uint32_t index)
{
    switch (index) {
    case KVT_PTP_UNI_NEG_INDEX_SYNC:
        return e->reqSync == KVT_TRUE;
    case KVT_PTP_UNI_NEG_INDEX_ANNOUNCE:
        return e->reqAnnc == KVT_TRUE;
    case KVT_PTP_UNI_NEG_INDEX_DELAY_RESP:
        return e->reqDelayResp == KVT_TRUE;
    case KVT_PTP_UNI_NEG_INDEX_PDELAY_RESP:
        return e->reqPdelayResp == KVT_TRUE;
    default:
        return false;
    }
}

void flagSet(kvt_PtpStreamS *s, kvt_PtsfFlagE flag, bool value)
{
    kvt_PtsfFlagSet(s->handle, flag, value ? 1u : 0u);
}

/* ---- TLV dispatch table ------------------------------------------------------------------ */

typedef kvt_StatusE (*HandlerFnT)(kvt_PtpTaskMsgS *, const kvt_PtpV2SignalTlvS *, kvt_PtpPortS *, kvt_PtpStreamS **,
                                  kvt_PtpV2SignalTlvS *);
// needsStream marks the handlers that dereference *ppStream without a test of their own. The
// dispatcher drops such a TLV when no stream is known, so a new handler that uses the stream
// directly needs true here.
struct DispatchRow {
    bool needsStream;
    HandlerFnT handler;
};
kvt_StatusE requestRow(kvt_PtpTaskMsgS *m, const kvt_PtpV2SignalTlvS *t, kvt_PtpPortS *p, kvt_PtpStreamS **s,
                       kvt_PtpV2SignalTlvS *r)
{
    return kvt_PtpUniNegRequestHandle(m, t, p, s, r);
}
// Indexed by tlvType minus KVT_PTP_TLV_REQUEST_UNICAST_TX, so the rows follow the TLV type values:
// request, grant, cancel, acknowledge cancel. A request may arrive before there is a stream for
// its sender, which is why its row does not ask for one.
constexpr std::array<DispatchRow, 4> DISPATCH = {{
    {false, requestRow},
    {true, kvt_PtpUniNegGrantHandle},
    {true, kvt_PtpUniNegCancelHandle},
    {true, kvt_PtpUniNegAckCancelHandle},
}};

/* ---- RX evaluation once per second ---------------------------------------------------------- */

void rxSecond(kvt_PtpStreamS *s, uint32_t i, uint32_t &cancelMask)
{
    // Ages one receive contract by a second and then moves its state machine by at most one step.
    // It relies on c.required and c.renewNow having been refreshed earlier in the same pass, and
    // reports a CANCEL that is due through cancelMask instead of sending it.
    kvt_PtpStreamContractS &c = s->unicastData.rx[i];
    bool justExpired = false;
    // Sampled before the countdown, so the no-active-contract flag is not raised in the second of
    // expiry. With 1 second left, this pass counts to 0 and sets justExpired; the next pass finds
    // hadNone true and raises the flag.
    const bool hadNone = c.secondsRemaining == 0;
    if (!hadNone) {
        c.secondsRemaining--;
        if (c.secondsRemaining == 0) {
            kvt_TraceLog(MOD, 2, "Stream %lu: Contract [RX] %-14s : expired", kvt_W(s->handle), kvt_W(idxName(i)));
            justExpired = true;
        } else {
            kvt_TraceLog(MOD, 5, "Stream %lu: Contract [RX] %-14s : %lu seconds remaining", kvt_W(s->handle),
                         kvt_W(idxName(i)), kvt_W(c.secondsRemaining));
        }
    }
    if (hadNone && entryOf(s) != nullptr)
        flagSet(s, INDEX_ROWS[i].noActiveContract, true);
    const bool required = c.required == KVT_TRUE;
    // The state is read once, so a state entered in this pass is first acted on a second later.
    switch (c.state) {
    case KVT_PTP_CONTRACT_RX_IDLE:
        if (required)
            kvt_PtpContractRxStateSet(s, i, KVT_PTP_CONTRACT_RX_REQUESTING);
        break;
    case KVT_PTP_CONTRACT_RX_REQUESTING:
        // A renewal that went unanswered until the old grant ran out. Going to IDLE also clears
        // required; the next pass works out required again and, if the service is still wanted,
        // returns to REQUESTING.
        if (required && justExpired) {
            kvt_PtpEventUnicastContractExpired(s, INDEX_ROWS[i].messageType, 0);
            kvt_PtpContractRxStateSet(s, i, KVT_PTP_CONTRACT_RX_IDLE);
        } else if (!required) {
            // With no time left there is nothing granted to give back, so the request is just
            // dropped. If an earlier grant is still running during a renewal, it has to be
            // cancelled instead.
            kvt_PtpContractRxStateSet(s, i,
                                      c.secondsRemaining == 0 ? KVT_PTP_CONTRACT_RX_IDLE : KVT_PTP_CONTRACT_RX_CANCELLING);
        }
        break;
    case KVT_PTP_CONTRACT_RX_ACTIVE:
        // The old grant keeps counting down while the renewal is requested. With a renewalSecs of
        // 30, a 300 second grant goes back to REQUESTING when 30 seconds remain. A 20 second grant
        // is already inside that margin and is renewed at the next tick.
        if (!required)
            kvt_PtpContractRxStateSet(s, i, KVT_PTP_CONTRACT_RX_CANCELLING);
        else if (c.secondsRemaining <= c.renewalSecs || c.renewNow == KVT_TRUE)
            kvt_PtpContractRxStateSet(s, i, KVT_PTP_CONTRACT_RX_REQUESTING);
        break;
    case KVT_PTP_CONTRACT_RX_CANCELLING:
        // One CANCEL falls due per second while retries last. After N retries without an
        // acknowledgement, pass N + 1 gives up and goes to IDLE, so a silent peer cannot hold the
        // contract here.
        if (c.cancelRetries > 0) {
            c.cancelRetries--;
            cancelMask |= 1u << i;
        } else {
            kvt_PtpContractRxStateSet(s, i, KVT_PTP_CONTRACT_RX_IDLE);
        }
        break;
    default:
        break;
    }
}

// Ages one transmit contract, which this side has granted. There is no renewal here: the contract
// runs out unless its time is set again elsewhere. The CANCEL bits go into the same mask as those
// of rxSecond.
void txSecond(kvt_PtpStreamS *s, uint32_t i, uint32_t &cancelMask)
{
    kvt_PtpStreamContractS &c = s->unicastData.tx[i];
    if (c.secondsRemaining > 0) {
        c.secondsRemaining--;
        if (c.secondsRemaining == 0) {
            kvt_TraceLog(MOD, 2, "Stream %lu: Contract [TX] %-14s : expired", kvt_W(s->handle), kvt_W(idxName(i)));
            // Expiry ends an ACTIVE contract and reports it, the 1 marking the transmit direction
            // (rxSecond passes 0). A CANCELLING contract is left alone, so its remaining CANCEL
            // messages still fall due below.
            if (c.state == KVT_PTP_CONTRACT_TX_ACTIVE) {
                kvt_PtpEventUnicastContractExpired(s, INDEX_ROWS[i].messageType, 1);
                kvt_PtpContractTxStateSet(s, i, KVT_PTP_CONTRACT_TX_IDLE);
            }
        } else {
            kvt_TraceLog(MOD, 5, "Stream %lu: Contract [TX] %-14s : %lu seconds remaining", kvt_W(s->handle),
                         kvt_W(idxName(i)), kvt_W(c.secondsRemaining));
        }
    }
    if (c.state == KVT_PTP_CONTRACT_TX_CANCELLING) {
        if (c.cancelRetries > 0) {
            c.cancelRetries--;
            cancelMask |= 1u << i;
        } else {
            kvt_PtpContractTxStateSet(s, i, KVT_PTP_CONTRACT_TX_IDLE);
        }
    }
}

// Decides whether the contracts still running should be renewed early, together with one that is
// missing. It must run after the required flags are worked out and before rxSecond, which turns
// renewNow into REQUESTING in the same second. The port is dereferenced untested, so the caller
// has to rule out a stream without one.
void allServicesEvaluate(kvt_PtpStreamS *s)
{
    kvt_PtpPortS *p = portOf(s);
    kvt_PtpClockS *clock = clockOf(s);
    kvt_PtpStreamUnicastS &u = s->unicastData;
    // Bit 0 is the port's stacked TLV setting and bit 1 the clock's stacked initial request, so 3
    // means both are on. With 0 nothing is grouped and each contract renews on its own schedule.
    const uint32_t options = (p->config.unicastNegotiation.stackedTlvEn == KVT_TRUE ? 1u : 0u) |
                             ((clock != nullptr && clock->stackInitialRequest == KVT_TRUE) ? 2u : 0u);
    const uint32_t d = delayIndex(p);
    // Both helpers accept the NUM that delayIndex returns for a port without a delay mechanism,
    // and treat it as not required with no time left.
    auto req = [&](uint32_t i) { return i < NUM && u.rx[i].required == KVT_TRUE; };
    auto rem = [&](uint32_t i) { return i < NUM ? u.rx[i].secondsRemaining : 0u; };
    // The ASD value has one hex digit each for announce, sync and delay: 0x111 means all three are
    // required, 0x110 means no delay contract is.
    kvt_TraceLog(MOD, 3, "Stream %u: Evaluate all-services:: Options (0x%x), En ASD (%03x), RemainSec A/S/D (%u/%u/%u)",
                 kvt_W(s->handle), kvt_W(options),
                 kvt_W((req(KVT_PTP_UNI_NEG_INDEX_ANNOUNCE) ? 0x100u : 0u) | (req(KVT_PTP_UNI_NEG_INDEX_SYNC) ? 0x10u : 0u) |
                       (req(d) ? 1u : 0u)),
                 kvt_W(rem(KVT_PTP_UNI_NEG_INDEX_ANNOUNCE)), kvt_W(rem(KVT_PTP_UNI_NEG_INDEX_SYNC)), kvt_W(rem(d)));
    u.allServices = KVT_FALSE;
    if (options == 0)
        return;
    // Announce is left out on purpose of this test: sync and delay are requested only once
    // announce has time left, so a missing announce contract alone does not pull the others into
    // early renewal.
    const uint32_t timing[] = {KVT_PTP_UNI_NEG_INDEX_SYNC, KVT_PTP_UNI_NEG_INDEX_DELAY_RESP,
                               KVT_PTP_UNI_NEG_INDEX_PDELAY_RESP};
    bool missing = false;
    for (uint32_t i : timing)
        missing = missing || (req(i) && u.rx[i].secondsRemaining == 0);
    if (!missing)
        return;
    // Suppose sync has 200 seconds left and delay has none. Sync then gets renewNow, and rxSecond
    // moves it to REQUESTING beside delay even though its renewal margin is far off.
    u.allServices = KVT_TRUE;
    for (uint32_t i = 0; i < NUM; ++i)
        if (req(i) && u.rx[i].secondsRemaining != 0)
            u.rx[i].renewNow = KVT_TRUE;
}

} // namespace

/* ---- Names ------------------------------------------------------------------------------------- */

const char *kvt_PtpContractRxStateToStr(uint32_t state)
{
    return state < RX_STATE_NAMES.size() ? RX_STATE_NAMES[state] : "INVALID";
}

const char *kvt_PtpContractTxStateToStr(uint32_t state)
{
    return state < TX_STATE_NAMES.size() ? TX_STATE_NAMES[state] : "INVALID";
}

/* ---- Stream set-up -------------------------------------------------------------------------------- */

void kvt_PtpV2InitUnicastStreamData(kvt_PtpStreamS *stream)
{
    if (stream == nullptr) {
        nullTrace("kvt_PtpV2InitUnicastStreamData");
        return;
    }
    // Drops contracts, lock-out and totals in one go without sending a CANCEL or touching the PTSF
    // flags. The retry settings in stream->config must already be filled in, because the loop
    // loads the request budgets from them.
    stream->unicastData = kvt_PtpStreamUnicastS{};
    for (kvt_PtpStreamContractS &c : stream->unicastData.rx) {
        c.renewalSecs = KVT_PTP_UNI_NEG_DEFAULT_RENEWAL_SECS;
        kvt_PtpUniNegRequestCountersReset(&c.counters, &stream->config.retryDenial, &stream->config.retryTimeout);
    }
}

// Stores what later requests should ask for. States and granted times stay as they are, so a
// running contract keeps its terms, but the new renewal margin already counts at its next
// one-second tick.
void kvt_PtpV2SetUnicastSlaveData(kvt_PtpStreamS *stream, int8_t anncPeriod, uint32_t anncDuration, int8_t syncPeriod,
                                  uint32_t syncDuration, int8_t delayRespPeriod, uint32_t delayRespDuration,
                                  int8_t pdelayRespPeriod, uint32_t pdelayRespDuration, int32_t renewSecs)
{
    if (stream == nullptr) {
        nullTrace("kvt_PtpV2SetUnicastSlaveData");
        return;
    }
    kvt_PtpStreamUnicastS &u = stream->unicastData;
    const kvt_PtpPortS *p = portOf(stream);
    // In mixed mode the delay contract is the only one kvt_PtpV2DoUnicastStreamOverallState asks
    // for, so the sync and announce settings are left unchanged.
    if (p == nullptr || p->config.mixedMode != KVT_TRUE) {
        u.rx[KVT_PTP_UNI_NEG_INDEX_SYNC].requestedPeriod = syncPeriod;
        u.rx[KVT_PTP_UNI_NEG_INDEX_SYNC].requestedDuration = syncDuration;
        u.rx[KVT_PTP_UNI_NEG_INDEX_ANNOUNCE].requestedPeriod = anncPeriod;
        u.rx[KVT_PTP_UNI_NEG_INDEX_ANNOUNCE].requestedDuration = anncDuration;
    }
    u.rx[KVT_PTP_UNI_NEG_INDEX_DELAY_RESP].requestedPeriod = delayRespPeriod;
    u.rx[KVT_PTP_UNI_NEG_INDEX_DELAY_RESP].requestedDuration = delayRespDuration;
    u.rx[KVT_PTP_UNI_NEG_INDEX_PDELAY_RESP].requestedPeriod = pdelayRespPeriod;
    u.rx[KVT_PTP_UNI_NEG_INDEX_PDELAY_RESP].requestedDuration = pdelayRespDuration;
    // Zero or a negative value selects the default margin. The value is not compared with the
    // durations here; kvt_PtpUniNegRenewSecsCheck does that.
    const uint32_t renew = renewSecs > 0 ? static_cast<uint32_t>(renewSecs) : KVT_PTP_UNI_NEG_DEFAULT_RENEWAL_SECS;
    for (kvt_PtpStreamContractS &c : u.rx)
        c.renewalSecs = renew;
}

// Checks the settings without storing them. The loop does not stop at the first zero duration, so
// each bad one is traced before the call fails.
kvt_StatusE kvt_PtpUniNegRenewSecsCheck(uint32_t anncDuration, uint32_t syncDuration, uint32_t delayRespDuration,
                                        uint32_t pdelayRespDuration, int32_t renewSecs)
{
    struct Named {
        const char *text;
        uint32_t value;
        kvt_TraceRateS *rate; /* each text its own bound, counted under its text */
    };
    static kvt_TraceRateS rates[4];
    const Named durations[] = {{"Invalid desiredAnnouncGrantSecs=%lu.\r\n", anncDuration, &rates[0]},
                               {"Invalid desiredSyncGrantSecs=%lu.\r\n", syncDuration, &rates[1]},
                               {"Invalid desiredDelayRespGrantSecs=%lu.\r\n", delayRespDuration, &rates[2]},
                               {"Invalid desiredPdelayRespGrantSecs=%lu.\r\n", pdelayRespDuration, &rates[3]}};
    kvt_StatusE status = KVT_OK;
    uint32_t smallest = 0xFFFFFFFFu;
    for (const Named &d : durations) {
        if (d.value == 0) {
            kvt_TraceAlwaysRated(d.rate, d.text, kvt_W(d.value));
            status = KVT_PARAMETER_INVALID;
        }
        if (d.value < smallest)
            smallest = d.value;
    }
    if (status != KVT_OK)
        return status;
    // The margin must end at least 5 seconds before the shortest grant does. Durations 60, 300,
    // 300 and 300 allow 2 to 55. Signed 64-bit arithmetic keeps a short duration from wrapping: a
    // smallest of 4 gives -1, and then no renewSecs is accepted.
    const int64_t maxRenew = static_cast<int64_t>(smallest) - 5;
    if (renewSecs < 2 || renewSecs > maxRenew) {
        KVT_TRACE_ALWAYS_RATED("Invalid renewSecs=%lu (valid range: %lu - %lu).", kvt_W(renewSecs), kvt_W(2), kvt_W(maxRenew));
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

/* ---- States -------------------------------------------------------------------------------------------- */

void kvt_PtpContractRxStateSet(kvt_PtpStreamS *stream, uint32_t index, uint32_t state)
{
    // Holds the entry and exit actions of the receive states. Writing c.state directly would skip
    // the counter resets, the timers and the flag clearing that the rest of the state machine
    // depends on.
    static constexpr const char *fn = "kvt_PtpContractRxStateSet";
    if (stream == nullptr) {
        nullTrace(fn);
        return;
    }
    if (indexBad(fn, index))
        return;
    kvt_PtpStreamContractS &c = stream->unicastData.rx[index];
    const uint32_t old = c.state;
    // Setting the same state again does nothing. In particular, a repeated stop does not refill
    // cancelRetries, which would keep a contract in CANCELLING longer.
    if (old == state)
        return;
    const kvt_PtpStreamCreateS &cfg = stream->config;
    // The lock-out history is cleared only when the request succeeded, and before the reset, which
    // reads it. On any other exit the reset turns an exhausted budget into that history, so the
    // next attempt starts with the reduced budget.
    if (old == KVT_PTP_CONTRACT_RX_REQUESTING) {
        if (state == KVT_PTP_CONTRACT_RX_ACTIVE) {
            c.counters.lockedOutBeforeDenial = KVT_FALSE;
            c.counters.lockedOutBeforeTimeout = KVT_FALSE;
        }
        kvt_PtpUniNegRequestCountersReset(&c.counters, &cfg.retryDenial, &cfg.retryTimeout);
    }
    c.state = state;
    switch (state) {
    case KVT_PTP_CONTRACT_RX_ACTIVE:
        // Left set, this would send the fresh contract straight back to REQUESTING at the next
        // tick.
        c.renewNow = KVT_FALSE;
        kvt_PtpV2SetRequiredTimers(stream);
        break;
    case KVT_PTP_CONTRACT_RX_CANCELLING:
        // No CANCEL goes out from here. rxSecond uses up these retries, one per second.
        c.cancelRetries = KVT_PTP_UNI_NEG_CANCEL_RETRIES;
        break;
    case KVT_PTP_CONTRACT_RX_REQUESTING:
        kvt_PtpUniNegRequestCountersReset(&c.counters, &cfg.retryDenial, &cfg.retryTimeout);
        break;
    // Clears required too, so the contract stays idle until kvt_PtpV2DoUnicastStreamOverallState
    // asks for it again. The no-active-contract flag is not raised here but by the next rxSecond
    // pass that finds no time left.
    case KVT_PTP_CONTRACT_RX_IDLE:
        c.required = KVT_FALSE;
        c.secondsRemaining = 0;
        c.cancelRetries = 0;
        c.renewNow = KVT_FALSE;
        kvt_PtpV2SetRequiredTimers(stream);
        flagSet(stream, INDEX_ROWS[index].rejected, false);
        if (entryOf(stream) != nullptr)
            flagSet(stream, INDEX_ROWS[index].rateTooLow, false);
        break;
    default:
        break;
    }
    kvt_TraceLog(MOD, 4, "Stream %lu: Contract [RX] %-14s : state %s to %s", kvt_W(stream->handle),
                 kvt_W(idxName(index)), kvt_W(kvt_PtpContractRxStateToStr(old)),
                 kvt_W(kvt_PtpContractRxStateToStr(state)));
}

// Transmit counterpart of the receive setter. It has no request accounting, because retries and
// lock-out concern this side's own requests.
void kvt_PtpContractTxStateSet(kvt_PtpStreamS *stream, uint32_t index, uint32_t state)
{
    static constexpr const char *fn = "kvt_PtpContractTxStateSet";
    if (stream == nullptr) {
        nullTrace(fn);
        return;
    }
    if (indexBad(fn, index))
        return;
    kvt_PtpStreamContractS &c = stream->unicastData.tx[index];
    const uint32_t old = c.state;
    // ACTIVE set again is let through, so a contract that is granted anew while it runs gets its
    // timers set again. For the other states a repeat is ignored, which also keeps cancelRetries
    // from being refilled.
    if (old == state && state != KVT_PTP_CONTRACT_TX_ACTIVE)
        return;
    c.state = state;
    switch (state) {
    case KVT_PTP_CONTRACT_TX_ACTIVE:
        kvt_PtpV2SetRequiredTimers(stream);
        break;
    case KVT_PTP_CONTRACT_TX_CANCELLING:
        c.cancelRetries = KVT_PTP_UNI_NEG_CANCEL_RETRIES;
        break;
    case KVT_PTP_CONTRACT_TX_IDLE:
        // The granted terms are wiped before the timers are worked out again, so no old interval
        // or duration is left in the record at that point.
        c.logInterval = 0;
        c.durationSec = 0;
        c.secondsRemaining = 0;
        c.cancelRetries = 0;
        kvt_PtpV2SetRequiredTimers(stream);
        break;
    default:
        break;
    }
    kvt_TraceLog(MOD, 4, "Stream %lu: Contract [TX] %-14s : state %s to %s", kvt_W(stream->handle),
                 kvt_W(idxName(index)), kvt_W(kvt_PtpContractTxStateToStr(old)),
                 kvt_W(kvt_PtpContractTxStateToStr(state)));
}

/* ---- Request accounting ------------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpUniNegRetryCheck(const kvt_PtpStreamRetryS *retry, const char *name)
{
    if (retry == nullptr)
        return KVT_INVALID_POINTER;
    // 0 to 255 pass, 256 is refused, and 0xFFFFFFFF passes as the one exception above the byte
    // range.
    if (retry->retries != RETRIES_FOREVER && retry->retries > UNIT_MAX_RETRIES) {
        kvt_TraceAlways("Invalid %s.retries=%lu (0..255, or 0xFFFFFFFF for ever).", kvt_W(name), kvt_W(retry->retries));
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

// Loads the budgets for a new round of requests. The running totals of timeouts and denials are
// not touched.
void kvt_PtpUniNegRequestCountersReset(kvt_PtpUniNegRequestCountersS *c, const kvt_PtpStreamRetryS *retryDenial,
                                       const kvt_PtpStreamRetryS *retryTimeout)
{
    if (c == nullptr || retryDenial == nullptr || retryTimeout == nullptr) {
        nullTrace("kvt_PtpUniNegRequestCountersReset");
        return;
    }
    // A stream that was locked out before gets a shorter trial: the first denial locks it out
    // again. The history flag survives further resets until a contract becomes ACTIVE or
    // kvt_PtpUniNegLockoutClear runs.
    if (c->denialsExhausted == KVT_TRUE || c->lockedOutBeforeDenial == KVT_TRUE) {
        c->denialsExhausted = KVT_FALSE;
        c->lockedOutBeforeDenial = KVT_TRUE;
        c->denialsRemaining = 1;
    } else {
        c->denialsRemaining = retryByte(retryDenial->retries);
    }
    c->deniedSinceLastRequest = KVT_FALSE;
    if (c->timeoutsExhausted == KVT_TRUE || c->lockedOutBeforeTimeout == KVT_TRUE) {
        c->timeoutsExhausted = KVT_FALSE;
        c->lockedOutBeforeTimeout = KVT_TRUE;
        // kvt_PtpUniNegRequestTimeout counts when a request is sent, not when its answer is
        // overdue. With 2, the first call leaves 1 and the second reaches 0 and locks out.
        c->timeoutsRemaining = 2;
    } else {
        c->timeoutsRemaining = retryByte(retryTimeout->retries);
    }
}

// Starts the lock-out, which belongs to the whole stream although a single contract ran out of
// attempts. While it runs, kvt_PtpV2DoUnicastStreamOverallState requires no contract, so rxSecond
// also cancels those that are still ACTIVE.
void kvt_PtpUniNegRequestLockout(kvt_PtpStreamS *stream, uint32_t index)
{
    if (stream == nullptr || index >= NUM)
        return;
    kvt_PtpStreamUnicastS &u = stream->unicastData;
    const kvt_PtpUniNegRequestCountersS &c = u.rx[index].counters;
    kvt_TraceLog(MOD, 1, "Stream %lu: REQUEST for %s contract failed too many times :Deny(%u):Timeout(%u)",
                 kvt_W(stream->handle), kvt_W(idxName(index)), kvt_W(c.denialsExhausted), kvt_W(c.timeoutsExhausted));
    // A second contract that fails during a lock-out neither restarts nor lengthens it, and is not
    // added to totalLockouts.
    if (u.lockoutSecRemaining != 0)
        return;
    // If both budgets are used up, the denial setting decides the length.
    u.lockoutSecRemaining = c.denialsExhausted == KVT_TRUE ? stream->config.retryDenial.lockoutSec
                                                           : stream->config.retryTimeout.lockoutSec;
    flagSet(stream, KVT_PTSF_RETRY_ATTEMPTS_FAIL, true);
    u.totalLockouts++;
    kvt_TraceLog(MOD, 1, "Stream %lu: Master locked out. No contract REQUESTs for %lu sec.", kvt_W(stream->handle),
                 kvt_W(u.lockoutSecRemaining));
}

// Charges one request against the timeout budget. With retries at 3, call one leaves 2 and call
// two leaves 1. Call three leaves 0, marks the budget exhausted and starts the lock-out.
void kvt_PtpUniNegRequestTimeout(kvt_PtpStreamS *stream, uint32_t index)
{
    if (stream == nullptr || index >= NUM)
        return;
    const uint32_t retries = stream->config.retryTimeout.retries;
    kvt_PtpUniNegRequestCountersS &c = stream->unicastData.rx[index].counters;
    if (retries == RETRIES_FOREVER || c.timeoutsExhausted == KVT_TRUE)
        return;
    // The previous request was answered, though with a denial, so it is not charged as a timeout
    // as well.
    if (c.deniedSinceLastRequest == KVT_TRUE) {
        c.deniedSinceLastRequest = KVT_FALSE;
        if (c.timeoutsRemaining == 0)
            kvt_PtpUniNegRequestLockout(stream, index);
        return;
    }
    // A budget still at its full value means that no request went before this one, so nothing has
    // timed out yet. In the example of 3 retries, totalTimeouts therefore ends at 2.
    if (c.timeoutsRemaining < retries) {
        kvt_TraceLog(MOD, 2, "Stream=%d: (TIMEOUT) REQUEST for %s contract timed out.", kvt_W(stream->handle),
                     kvt_W(idxName(index)));
        c.totalTimeouts++;
    }
    // Reached with retries configured as 0: the first call locks the stream out without counting
    // down, which would wrap the byte.
    if (c.timeoutsRemaining == 0) {
        c.timeoutsExhausted = KVT_TRUE;
        kvt_PtpUniNegRequestLockout(stream, index);
        return;
    }
    c.timeoutsRemaining--;
    kvt_TraceLog(MOD, 2, "Stream %u, uniNegMsgType %s: (TIMEOUT) request sent- %u requests remaining",
                 kvt_W(stream->handle), kvt_W(idxName(index)), kvt_W(c.timeoutsRemaining));
    if (c.timeoutsRemaining == 0) {
        c.timeoutsExhausted = KVT_TRUE;
        kvt_PtpUniNegRequestLockout(stream, index);
    }
}

// Charges one denial. With retries at 2, the first leaves 1 and returns, and the second reaches 0
// and locks out. With retries at 0, the first denial already locks out.
void kvt_PtpUniNegRequestDenied(kvt_PtpStreamS *stream, uint32_t index)
{
    if (stream == nullptr || index >= NUM)
        return;
    kvt_PtpUniNegRequestCountersS &c = stream->unicastData.rx[index].counters;
    if (stream->config.retryDenial.retries == RETRIES_FOREVER || c.denialsExhausted == KVT_TRUE)
        return;
    kvt_TraceLog(MOD, 2, "Stream=%d: (G.8265.1) REQUEST for %s contract DENIED.", kvt_W(stream->handle),
                 kvt_W(idxName(index)));
    c.totalGrantsDenied++;
    // Tells the next kvt_PtpUniNegRequestTimeout call that an answer did arrive.
    c.deniedSinceLastRequest = KVT_TRUE;
    if (c.denialsRemaining != 0) {
        c.denialsRemaining--;
        kvt_TraceLog(MOD, 2, "Stream %u, uniNegMsgType %s: (DENIED) request sent- %u requests remaining",
                     kvt_W(stream->handle), kvt_W(idxName(index)), kvt_W(c.denialsRemaining));
        if (c.denialsRemaining != 0)
            return;
    }
    c.denialsExhausted = KVT_TRUE;
    kvt_PtpUniNegRequestLockout(stream, index);
}

void kvt_PtpUniNegLockoutClear(kvt_PtpStreamS *stream)
{
    if (stream == nullptr)
        return;
    for (kvt_PtpStreamContractS &c : stream->unicastData.rx) {
        // Zeroing the counters first removes the lock-out history, so the reset below loads the
        // full configured budgets and not the reduced ones. The per-contract totals go with it,
        // while totalLockouts is kept.
        c.counters = kvt_PtpUniNegRequestCountersS{};
        kvt_PtpUniNegRequestCountersReset(&c.counters, &stream->config.retryDenial, &stream->config.retryTimeout);
    }
    if (stream->unicastData.lockoutSecRemaining != 0)
        flagSet(stream, KVT_PTSF_RETRY_ATTEMPTS_FAIL, false);
    stream->unicastData.lockoutSecRemaining = 0;
}

/* ---- Which contracts a stream needs ------------------------------------------------------------------------ */

kvt_BooleanE kvt_PtpUniNegEntryReqAnnc(const kvt_PtpStreamS *stream)
{
    const kvt_PtpUmtTblEntryS *e = entryOf(stream);
    // A stream without a master table entry counts as wanting announce.
    return (e == nullptr || e->reqAnnc == KVT_TRUE) ? KVT_TRUE : KVT_FALSE;
}

// Works out afresh which receive contracts the stream needs; the states themselves follow in
// rxSecond. A master-only stream, or one without a table entry, leaves before anything changes, so
// its required flags keep the values they had.
void kvt_PtpV2DoUnicastStreamOverallState(kvt_PtpStreamS *stream)
{
    if (stream == nullptr)
        return;
    const kvt_PtpUmtTblEntryS *e = entryOf(stream);
    if (stream->config.mode == KVT_PTP_STREAM_MODE_MASTER_ONLY || e == nullptr)
        return;
    kvt_PtpStreamUnicastS &u = stream->unicastData;
    // Cleared up front so that each return below leaves the later services not required. An ACTIVE
    // contract that loses its flag this way is cancelled at the next rxSecond.
    for (kvt_PtpStreamContractS &c : u.rx)
        c.required = KVT_FALSE;
    kvt_PtpPortS *p = portOf(stream);
    if (!portActive(p) || !negotiates(p) || u.lockoutSecRemaining != 0)
        return;
    // Services are built up in steps: first announce, and once that contract has time left, sync
    // and delay. Mixed mode skips the steps and needs just the delay contract.
    if (p->config.mixedMode != KVT_TRUE) {
        u.rx[KVT_PTP_UNI_NEG_INDEX_ANNOUNCE].required = e->reqAnnc;
        if (e->reqAnnc != KVT_TRUE || u.rx[KVT_PTP_UNI_NEG_INDEX_ANNOUNCE].secondsRemaining == 0)
            return;
        // Timing contracts are held back until the stream is being selected or is in use as the
        // time source, unless monitorTiming asks for them anyway. This avoids loading masters that
        // are only being compared.
        if (stream->state != KVT_PTP_STREAM_STATE_UNCALIBRATED && stream->state != KVT_PTP_STREAM_STATE_SLAVE &&
            stream->config.monitorTiming != KVT_TRUE)
            return;
        u.rx[KVT_PTP_UNI_NEG_INDEX_SYNC].required = e->reqSync;
    }
    const uint32_t d = delayIndex(p);
    if (d < NUM)
        u.rx[d].required = entryRequests(e, d) ? KVT_TRUE : KVT_FALSE;
}

void kvt_PtpV2DoUnicastState(kvt_PtpStreamS *stream)
{
    if (stream == nullptr)
        return;
    kvt_PtpV2DoUnicastStreamOverallState(stream);
    if (portActive(portOf(stream)))
        return;
    // On an inactive port the contracts go straight to IDLE in both directions, without CANCELLING
    // and so without any CANCEL message.
    for (uint32_t i = 0; i < NUM; ++i) {
        kvt_PtpContractRxStateSet(stream, i, KVT_PTP_CONTRACT_RX_IDLE);
        kvt_PtpContractTxStateSet(stream, i, KVT_PTP_CONTRACT_TX_IDLE);
    }
}

// Only marks the receive contracts; the CANCEL messages go out from the following one-second
// passes, which must therefore keep running. Transmit contracts are not changed.
void kvt_PtpV2StopUnicastStream(kvt_PtpStreamS *stream)
{
    if (stream == nullptr) {
        nullTrace("kvt_PtpV2StopUnicastStream");
        return;
    }
    for (uint32_t i = 0; i < NUM; ++i) {
        const uint32_t cur = stream->unicastData.rx[i].state;
        if (cur == KVT_PTP_CONTRACT_RX_IDLE)
            continue;
        kvt_TraceLog(MOD, 2, "Stream %lu: Contract [RX] %-14s : CANCELLING: current %d: next %d", kvt_W(stream->handle),
                     kvt_W(idxName(i)), kvt_W(cur), kvt_W(KVT_PTP_CONTRACT_RX_CANCELLING));
        kvt_PtpContractRxStateSet(stream, i, KVT_PTP_CONTRACT_RX_CANCELLING);
    }
}

/* ---- Timers ---------------------------------------------------------------------------------------------------- */

void kvt_PtpV2UnicastQueryInterval(kvt_PtpStreamS *stream)
{
    if (stream == nullptr) {
        nullTrace("kvt_PtpV2UnicastQueryInterval");
        return;
    }
    // Requests are gathered as one bit per contract index and sent with a single call: indexes 0
    // and 2 waiting give a mask of 5.
    uint32_t mask = 0;
    kvt_PtpPortS *p = portOf(stream);
    for (uint32_t i = 0; i < NUM; ++i) {
        if (stream->unicastData.rx[i].state != KVT_PTP_CONTRACT_RX_REQUESTING)
            continue;
        mask |= 1u << i;
        // Stops at the top value instead of wrapping to 0. The count goes up by one per waiting
        // contract, not per call.
        if (p != nullptr && p->uniNegRequestPasses != 0xFFFFFFFFu)
            p->uniNegRequestPasses++;
    }
    if (mask != 0)
        kvt_PtpV2StartUnicastMsgFlowInternal(stream, mask);
}

// The one-second heartbeat of a stream. The order matters: the lock-out counts down first so that
// a lock-out ending now no longer blocks requests, then required is worked out, then grouped
// renewal, and last the state machines that read both. Calling it more or less often than once a
// second would distort the granted times.
kvt_StatusE kvt_PtpV2UnicastOncePerSecond(kvt_PtpStreamS *stream)
{
    if (stream == nullptr) {
        nullTrace("kvt_PtpV2UnicastOncePerSecond");
        return KVT_INVALID_POINTER;
    }
    kvt_PtpStreamUnicastS &u = stream->unicastData;
    if (u.lockoutSecRemaining != 0) {
        u.lockoutSecRemaining--;
        if (u.lockoutSecRemaining == 0) {
            flagSet(stream, KVT_PTSF_RETRY_ATTEMPTS_FAIL, false);
            kvt_TraceLog(MOD, 1, "Stream %lu: Master lockout has ended.", kvt_W(stream->handle));
        }
    }
    kvt_PtpUmtTelecomWtrTick(stream);
    // The lock-out and the wait-to-restore tick have already run by now, so both go on counting
    // for a stream without a port, while its contracts do not age.
    if (portOf(stream) == nullptr)
        return KVT_NOT_INITIALISED;
    kvt_PtpV2DoUnicastStreamOverallState(stream);
    allServicesEvaluate(stream);
    // Shared by both directions, with bit i standing for contract index i. The messages are sent
    // once, after both loops, and the result of that send becomes the return value.
    uint32_t cancelMask = 0;
    for (uint32_t i = 0; i < NUM; ++i)
        rxSecond(stream, i, cancelMask);
    for (uint32_t i = 0; i < NUM; ++i)
        txSecond(stream, i, cancelMask);
    if (stream->config.keepAlive != 0) {
        if (stream->keepAliveCountdown > 0)
            stream->keepAliveCountdown--;
        if (stream->keepAliveCountdown == 0)
            kvt_PtpEventStreamKeepAlive(stream);
    }
    if (cancelMask != 0)
        return kvt_PtpV2StopUnicastMsgFlowInternal(stream, cancelMask);
    return KVT_OK;
}

/* ---- Receive ------------------------------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpV2SignalUnicastNegTlvHandle(kvt_PtpTaskMsgS *rxMsg, const kvt_PtpV2SignalTlvS *tlv,
                                               kvt_PtpStreamS **ppStream, kvt_PtpPortS *port,
                                               kvt_PtpV2SignalTlvS *response)
{
    if (tlv == nullptr || ppStream == nullptr || port == nullptr || response == nullptr) {
        nullTrace("kvt_PtpV2SignalUnicastNegTlvHandle");
        return KVT_INVALID_POINTER;
    }
    *response = kvt_PtpV2SignalTlvS{};
    // May be null: a TLV can come from a sender that has no stream yet. The traces below then name
    // the port instead.
    kvt_PtpStreamS *stream = *ppStream;
    const kvt_PtpV2SignalTlvDefS *def = kvt_PtpV2SignalTlvDefGet(tlv->tlvType);
    if (def == nullptr) {
        if (stream != nullptr)
            kvt_TraceLog(MOD, 1, "Stream %lu: TLV type %s (0x%04X) not related to unicast negotiation.",
                         kvt_W(stream->handle), kvt_W(kvt_PtpTlvTypeToStr(tlv->tlvType)), kvt_W(tlv->tlvType));
        else
            kvt_TraceLog(MOD, 1, "Port %lu:   TLV type %s (0x%04X) not related to unicast negotiation.",
                         kvt_W(port->handle), kvt_W(kvt_PtpTlvTypeToStr(tlv->tlvType)), kvt_W(tlv->tlvType));
        return KVT_ERROR;
    }
    const uint32_t row = tlv->tlvType - KVT_PTP_TLV_REQUEST_UNICAST_TX;
    // With negotiation switched off, only REQUEST and GRANT are turned away. CANCEL and its
    // acknowledgement still pass, so contracts left from before can be ended.
    if ((tlv->tlvType == KVT_PTP_TLV_REQUEST_UNICAST_TX || tlv->tlvType == KVT_PTP_TLV_GRANT_UNICAST_TX) &&
        !negotiates(port)) {
        kvt_TraceLog(MOD, 1, "Port %lu: Received a %s TLV with unicast negotiation disabled.", kvt_W(port->handle),
                     kvt_W(def->name));
        return KVT_NOT_RUNNING;
    }
    if (DISPATCH[row].needsStream && stream == nullptr) {
        kvt_TraceLog(MOD, 1, "Port %lu: Discarded %s TLV: no associated stream.", kvt_W(port->handle),
                     kvt_W(def->name));
        return KVT_OK;
    }
    // A bad message type is dropped with KVT_OK, as is a TLV without its stream. The error codes
    // are for null pointers, foreign TLV types and disabled negotiation.
    if (kvt_PtpUniNegMsgTypeValid(tlv->messageType) != KVT_TRUE) {
        if (stream != nullptr)
            kvt_TraceLog(MOD, 1, "Stream %lu: Discarded %s TLV: messageType %s (0x%X) is invalid.", kvt_W(stream->handle),
                         kvt_W(def->name), kvt_W(kvt_PtpV2MsgTypeToStr(tlv->messageType)), kvt_W(tlv->messageType));
        else
            kvt_TraceLog(MOD, 1, "Port %lu:   Discarded %s TLV: messageType %s (0x%X) is invalid.", kvt_W(port->handle),
                         kvt_W(def->name), kvt_W(kvt_PtpV2MsgTypeToStr(tlv->messageType)), kvt_W(tlv->messageType));
        return KVT_OK;
    }
    return DISPATCH[row].handler(rxMsg, tlv, port, ppStream, response);
}

// Takes the answer to a request of this side. A duration of 0 is a denial. While the contract is
// ACTIVE or CANCELLING the GRANT changes nothing, so a duplicate does not extend the time.
kvt_StatusE kvt_PtpUniNegGrantHandle(kvt_PtpTaskMsgS *, const kvt_PtpV2SignalTlvS *tlv, kvt_PtpPortS *,
                                     kvt_PtpStreamS **ppStream, kvt_PtpV2SignalTlvS *)
{
    kvt_PtpStreamS *s = *ppStream;
    uint32_t i = NUM;
    if (kvt_PtpV2MessageTypeToIndex(tlv->messageType, &i) != KVT_OK)
        return KVT_OK;
    kvt_PtpStreamContractS &c = s->unicastData.rx[i];
    const int8_t period = tlv->logInterMessagePeriod;
    const uint32_t duration = tlv->durationField;
    const char *renewal = tlv->renewalInvited != 0 ? "TRUE" : "FALSE";
    kvt_TraceLog(MOD, 2, "Stream %lu: Contract [RX] %-14s : received GRANT", kvt_W(s->handle), kvt_W(idxName(i)));
    kvt_TraceLog(MOD, 3, "Stream %lu: Contract [RX] %-14s :    period=%d, duration=%u, renewal=%s", kvt_W(s->handle),
                 kvt_W(idxName(i)), kvt_W(period), kvt_W(duration), kvt_W(renewal));
    const IndexRow &row = INDEX_ROWS[i];
    kvt_PtpUmtTblEntryS *e = entryOf(s);
    const uint32_t type = row.messageType;
    if (c.state == KVT_PTP_CONTRACT_RX_REQUESTING && duration != 0) {
        // The terms are stored before the state is set, because entering ACTIVE works out the
        // stream's timers.
        c.logInterval = period;
        c.durationSec = duration;
        c.secondsRemaining = duration;
        // The granted response rate also sets how often this side sends its delay requests, as
        // each response needs a request.
        if (type == KVT_PTP_V2_MSG_DELAY_RESP)
            s->msgInterval[KVT_PTP_V2_MSG_DELAY_REQ].current = period;
        kvt_PtpContractRxStateSet(s, i, KVT_PTP_CONTRACT_RX_ACTIVE);
        kvt_PtpStreamIntervalUpdate(s, type, period);
        kvt_PtpUmtTelecomGrantTake(s, type, period);
        if (e != nullptr) {
            const int8_t maxIvl = e->maxLogInterval[row.umtInterval];
            // Periods are base 2 logarithms of seconds, so a larger number is a slower rate. A
            // maximum of -4 allows 16 messages per second at the slowest; a grant of -3 gives 8
            // and is flagged too low. The contract is kept all the same.
            const bool tooLow = maxIvl != KVT_PTP_LOG_INTERVAL_NONE && period > maxIvl;
            if (tooLow)
                kvt_TraceLog(MOD, 2, "Stream %lu: Contract [RX] %-14s : period=%d > configured max=%d",
                             kvt_W(s->handle), kvt_W(idxName(i)), kvt_W(period), kvt_W(maxIvl));
            flagSet(s, row.rateTooLow, tooLow);
            flagSet(s, row.noActiveContract, false);
        }
        kvt_PtpEventUnicastGrant(s, type, 0, period, duration, tlv->renewalInvited);
        s->unicastData.bestEffortRetry[type] = 0;
        flagSet(s, row.rejected, false);
    } else if (c.state == KVT_PTP_CONTRACT_RX_REQUESTING) {
        const kvt_PtpStreamBestEffortS &be = s->config.bestEffort[type];
        uint8_t &retry = s->unicastData.bestEffortRetry[type];
        // Best effort steps to a slower rate before a denial counts. With a requested period of -4
        // and an intervalMax of -1, three denials raise retry to 3. The fourth finds -1 not below
        // -1 and goes to the denial accounting.
        if (be.enabled == KVT_TRUE && static_cast<int32_t>(c.requestedPeriod) + retry < be.intervalMax) {
            retry++;
            kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1,
                         "%s: PTP_TLV_REQUEST_UNICAST_TX- DENIED! (Stream %d: messageType %d: requested interval %d: "
                         "retry interval %d )",
                         kvt_W("kvt_PtpUniNegGrantHandle"), kvt_W(s->handle), kvt_W(type), kvt_W(c.requestedPeriod),
                         kvt_W(c.requestedPeriod + retry));
            kvt_TraceLog(MOD, 2, "Stream %lu: Contract [RX] %-14s : DENIED! Interval %d: BestEffort retry interval %d",
                         kvt_W(s->handle), kvt_W(idxName(i)), kvt_W(c.requestedPeriod),
                         kvt_W(c.requestedPeriod + retry));
        } else {
            kvt_TraceLog(MOD, 1, "Stream %lu: Contract [RX] %-14s : DENIED (period=%d)(renewal=%s)", kvt_W(s->handle),
                         kvt_W(idxName(i)), kvt_W(period), kvt_W(renewal));
            kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1,
                         "%s: PTP_TLV_REQUEST_UNICAST_TX- DENIED! (Stream %d: messageType %d: requested interval %d)",
                         kvt_W("kvt_PtpUniNegGrantHandle"), kvt_W(s->handle), kvt_W(type), kvt_W(c.requestedPeriod));
            kvt_PtpEventUnicastRequest(clockOf(s), s->handle, type, KVT_PTP_UNI_NEG_EVENT_OWN_REQUEST_DENIED);
            kvt_PtpUniNegRequestDenied(s, i);
            // The next round of best effort starts again from the requested interval.
            retry = 0;
        }
        flagSet(s, row.rejected, true);
    } else if (c.state == KVT_PTP_CONTRACT_RX_IDLE && duration != 0) {
        // Nobody here is waiting for this grant, for instance because it came after the request
        // was dropped. Cancelling tells the peer to stop a flow that would otherwise run for the
        // full duration.
        kvt_PtpContractRxStateSet(s, i, KVT_PTP_CONTRACT_RX_CANCELLING);
    }
    return KVT_OK;
}

kvt_StatusE kvt_PtpUniNegCancelHandle(kvt_PtpTaskMsgS *, const kvt_PtpV2SignalTlvS *tlv, kvt_PtpPortS *,
                                      kvt_PtpStreamS **ppStream, kvt_PtpV2SignalTlvS *response)
{
    kvt_PtpStreamS *s = *ppStream;
    // The acknowledgement is prepared before any contract is looked at, so a CANCEL for a contract
    // that has already ended is still answered.
    response->tlvType = KVT_PTP_TLV_CANCEL_UNICAST_TX_ACK;
    response->messageType = tlv->messageType;
    uint32_t i = NUM;
    if (kvt_PtpV2MessageTypeToIndex(tlv->messageType, &i) != KVT_OK)
        return KVT_OK;
    // One CANCEL ends one direction. If both are ACTIVE for the message type, the transmit
    // contract goes and the receive contract stays.
    if (s->unicastData.tx[i].state == KVT_PTP_CONTRACT_TX_ACTIVE) {
        kvt_TraceLog(MOD, 2, "Stream %lu: Contract [TX] %-14s : received CANCEL", kvt_W(s->handle), kvt_W(idxName(i)));
        kvt_TraceLog(MOD, 2, "Stream %lu: Contract [TX] %-14s : sent ACK_CANCEL", kvt_W(s->handle), kvt_W(idxName(i)));
        kvt_PtpContractTxStateSet(s, i, KVT_PTP_CONTRACT_TX_IDLE);
    } else if (s->unicastData.rx[i].state == KVT_PTP_CONTRACT_RX_ACTIVE) {
        kvt_TraceLog(MOD, 2, "Stream %lu: Contract [RX] %-14s : received CANCEL", kvt_W(s->handle), kvt_W(idxName(i)));
        kvt_TraceLog(MOD, 2, "Stream %lu: Contract [RX] %-14s : sent ACK_CANCEL", kvt_W(s->handle), kvt_W(idxName(i)));
        // IDLE clears required, but the next one-second pass may set it again and start a new
        // request if the service is still wanted.
        kvt_PtpContractRxStateSet(s, i, KVT_PTP_CONTRACT_RX_IDLE);
    }
    return KVT_OK;
}

// Ends the wait in CANCELLING before the retries are used up, so no more CANCEL messages follow.
// In any other state the acknowledgement is ignored, which covers one that arrives after the
// contract has gone to IDLE.
kvt_StatusE kvt_PtpUniNegAckCancelHandle(kvt_PtpTaskMsgS *, const kvt_PtpV2SignalTlvS *tlv, kvt_PtpPortS *,
                                         kvt_PtpStreamS **ppStream, kvt_PtpV2SignalTlvS *)
{
    kvt_PtpStreamS *s = *ppStream;
    uint32_t i = NUM;
    if (kvt_PtpV2MessageTypeToIndex(tlv->messageType, &i) != KVT_OK)
        return KVT_OK;
    if (s->unicastData.tx[i].state == KVT_PTP_CONTRACT_TX_CANCELLING) {
        kvt_TraceLog(MOD, 2, "Stream %lu: Contract [TX] %-14s : received ACK_CANCEL", kvt_W(s->handle),
                     kvt_W(idxName(i)));
        kvt_PtpContractTxStateSet(s, i, KVT_PTP_CONTRACT_TX_IDLE);
    } else if (s->unicastData.rx[i].state == KVT_PTP_CONTRACT_RX_CANCELLING) {
        kvt_TraceLog(MOD, 2, "Stream %lu: Contract [RX] %-14s : received ACK_CANCEL", kvt_W(s->handle),
                     kvt_W(idxName(i)));
        kvt_PtpContractRxStateSet(s, i, KVT_PTP_CONTRACT_RX_IDLE);
    }
    return KVT_OK;
}
