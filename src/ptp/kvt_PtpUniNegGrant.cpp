/* Unicast grant decision, service limits and negotiated streams. */
#include "kvt_PtpUniNegGrant.h"

#include <array>
#include <cstring>

#include "kvt_OsTime.h"
#include "kvt_PtpAcceptTbl.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpArray.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpRx.h"
#include "kvt_PtpStreamInt.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpUniNeg.h"
#include "kvt_PtpWalk.h"
#include "kvt_Trace.h"

namespace {

constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_PTP_UNICAST;
// NUM doubles as the "no index" marker: an index starts at NUM and keeps that value when the
// messageType is not negotiable, so index >= NUM has to be ruled out before it selects an array
// element.
constexpr uint32_t NUM = PTP_NEGOTIATED_NUM_MSG_TYPES;
// Ceiling of the 32-bit packet rates. Totals stop here instead of wrapping.
constexpr uint32_t PPS_MAX = 0xFFFFFFFFu;

/* Contract index -> index of the clock's grant-count limits (Announce, Sync, Delay_Resp, Pdelay_Resp). */
constexpr std::array<uint32_t, NUM> CONTRACT_TO_GRANT_INDEX = {KVT_PTP_UNI_NEG_GRANT_SYNC, KVT_PTP_UNI_NEG_GRANT_ANNOUNCE,
                                                              KVT_PTP_UNI_NEG_GRANT_DELAY_RESP,
                                                              KVT_PTP_UNI_NEG_GRANT_PDELAY_RESP};

// Adds two rates in 64 bits and clips the result, so 0xFFFFFFFF + 1 stays 0xFFFFFFFF. A wrapped
// sum would look like a nearly idle port and let a request pass its limit.
uint32_t satAdd(uint32_t a, uint32_t b)
{
    const uint64_t s = static_cast<uint64_t>(a) + b;
    return s > PPS_MAX ? PPS_MAX : static_cast<uint32_t>(s);
}

/* Packets per second of a period from the wire, kept above every 32-bit
 * limit when it does not fit in 32 bits (2^32 stands for anything larger). */
uint64_t requestPps(int8_t period)
{
    // The period is a base-2 logarithm of seconds, so a positive value means less than one packet
    // per second. Such a request counts as 0: period 1 (one packet every 2 s) adds nothing to the
    // rate checks.
    if (period > 0)
        return 0;
    // The wire value can go down to -128, and a shift by 64 or more is undefined even in 64 bits.
    if (period < -32)
        return 1ull << 32;
    // Period -4 gives 16 packets per second. Period -32 gives 2^32, one more than PPS_MAX, so it
    // cannot fit under a 32-bit limit.
    return 1ull << static_cast<uint32_t>(-period);
}

const char *idxName(uint32_t i)
{
    return kvt_PtpUniNegMsgIndexToStr(i);
}

// Reports the refusal as an event and nothing more. The refusal itself is the zero durationField
// in the response, which is already in place where this is called.
void deny(kvt_PtpClockS *clock, const kvt_PtpPortS *port, uint32_t messageType, uint32_t code)
{
    kvt_PtpEventUnicastRequest(clock, port->handle, messageType, code);
}

bool liveNegotiated(const kvt_PtpStreamS *s)
{
    return s->unicastData.createdByNegotiation == KVT_TRUE;
}

// Tells whether a stream can be given up. State 0 is IDLE in both directions, and both state and
// remaining seconds must be 0: a contract still in CANCELLING holds the stream even when its time
// has run out.
bool contractsEnded(const kvt_PtpStreamS *s)
{
    for (uint32_t i = 0; i < NUM; ++i) {
        if (s->unicastData.tx[i].state != 0 || s->unicastData.tx[i].secondsRemaining != 0 ||
            s->unicastData.rx[i].state != 0 || s->unicastData.rx[i].secondsRemaining != 0)
            return false;
    }
    // A stream tied to a unicast master table entry is kept although its contracts are idle.
    return s->umtEntry == nullptr;
}

// Counted afresh by walking the port's streams on each call, so there is no separate counter to
// keep in step when streams are created or deleted.
uint32_t negotiatedCount(const kvt_PtpPortS *port)
{
    uint32_t n = 0;
    kvt_PtpPortStreamsWalk(port, [&n](kvt_PtpStreamS *s) {
        if (liveNegotiated(s))
            ++n;
    });
    return n;
}

// Scans the handles of the whole node, not of one port, because the ports share them.
uint32_t freeStreamHandles()
{
    uint32_t n = 0;
    for (uint32_t h = 0; h < KVT_PTP_MAX_STREAMS; ++h)
        if (kvt_PtpNodeStreamGet(h) == nullptr)
            ++n;
    return n;
}

/* Deletes one negotiated stream of the port whose contracts have all ended
 * (never the one a message is being handled for). true when one went. */
bool reclaimOne(kvt_PtpPortS *port, const kvt_PtpStreamS *keep)
{
    kvt_PtpStreamS *victim = nullptr;
    kvt_PtpPortStreamsWalk(port, [&](kvt_PtpStreamS *s) {
        if (s != keep && liveNegotiated(s) && contractsEnded(s)) {
            victim = s;
            return false;
        }
        return true;
    });
    // The deletion waits until the walk is over, so the stream list is not changed while it is
    // being walked.
    if (victim == nullptr)
        return false;
    kvt_TraceLog(MOD, 2, "Port %u: Reclaiming negotiated stream %u (no contract left)", kvt_W(port->handle),
                 kvt_W(victim->handle));
    return kvt_PtpStreamDeleteInternal(victim, nullptr) == KVT_OK;
}

/* The creation rate window of the port: true when one more creation fits. */
bool createRateAllows(kvt_PtpPortS *port)
{
    const uint32_t rate = port->config.unicastNegotiation.streamCreateRate;
    // Rate 0 permits no negotiated stream at all; it does not mean unlimited.
    if (rate == 0)
        return false;
    OsTimeS now{};
    osTimeGet(&now, nullptr);
    // The window is one second of the OS time and starts again when that second changes. It does
    // not slide: with rate 5, five creations late in one second and five early in the next are all
    // allowed.
    if (now.seconds != port->uniNegCreateWindowSec) {
        port->uniNegCreateWindowSec = now.seconds;
        port->uniNegCreateWindowCount = 0;
    }
    // This only tests the window. kvt_PtpUniNegStreamCreate raises the count after a creation has
    // succeeded, so failed attempts use up nothing.
    return port->uniNegCreateWindowCount < rate;
}

} // namespace

/* ---- Totals ---------------------------------------------------------------------------------- */

uint32_t kvt_PtpUniNegPeriodToPps(int8_t period)
{
    // Periods slower than one packet per second count as 0 here too, in line with requestPps, so
    // running contracts and new requests are weighed the same way.
    if (period > 0)
        return 0;
    // Period -31 gives 2^31, the largest power of two that fits. From -32 on the shift would reach
    // the width of the type, which is undefined, so the result is the ceiling.
    if (period < -31)
        return PPS_MAX;
    return 1u << static_cast<uint32_t>(-period);
}

// Sums the granted TX rates of one message type over the port's streams. The caller passes the
// stream whose request is being decided as excludedStream: with a limit of 16 and its own contract
// running at 16, a renewal at 16 is weighed as 0 + 16 and passes instead of being counted twice.
uint32_t kvt_PtpV2GetMsgTypePortTotalPps(const kvt_PtpPortS *port, const kvt_PtpStreamS *excludedStream, uint32_t index)
{
    if (port == nullptr) {
        kvt_TraceAlways("%s:: Input Pointer == NULL)", kvt_W("kvt_PtpV2GetMsgTypePortTotalPps"));
        return 0;
    }
    if (index >= NUM)
        return 0;
    uint32_t total = 0;
    kvt_PtpPortStreamsWalk(port, [&](kvt_PtpStreamS *s) {
        const kvt_PtpStreamContractS &c = s->unicastData.tx[index];
        // The remaining time decides whether a contract counts, not its state, so one that is
        // being cancelled still takes up rate until its seconds are 0.
        if (s != excludedStream && c.secondsRemaining != 0)
            total = satAdd(total, kvt_PtpUniNegPeriodToPps(c.logInterval));
    });
    return total;
}

// Adds up the port totals with the same saturation. The index is not checked here, but the port
// function returns 0 for one out of range, so the sum is then 0.
uint32_t kvt_PtpV2GetMsgTypeClockTotalPps(const kvt_PtpClockS *clock, const kvt_PtpStreamS *excludedStream,
                                          uint32_t index)
{
    if (clock == nullptr) {
        kvt_TraceAlways("%s:: Input Pointer == NULL)", kvt_W("kvt_PtpV2GetMsgTypeClockTotalPps"));
        return 0;
    }
    uint32_t total = 0;
    kvt_PtpClockPortsWalk(clock, [&](kvt_PtpPortS *p) {
        total = satAdd(total, kvt_PtpV2GetMsgTypePortTotalPps(p, excludedStream, index));
    });
    return total;
}

// Counts contracts regardless of their rate. A contract with period 1 adds 0 to the packet totals
// but still takes one place here, which is why rates and counts are limited separately.
uint32_t kvt_PtpV2GetPortContractCount(const kvt_PtpPortS *port, const kvt_PtpStreamS *excludedStream, uint32_t index)
{
    if (port == nullptr) {
        kvt_TraceAlways("%s:: Input Pointer == NULL)", kvt_W("kvt_PtpV2GetPortContractCount"));
        return 0;
    }
    if (index >= NUM)
        return 0;
    uint32_t n = 0;
    kvt_PtpPortStreamsWalk(port, [&](kvt_PtpStreamS *s) {
        if (s != excludedStream && s->unicastData.tx[index].secondsRemaining != 0)
            ++n;
    });
    return n;
}

// Clock-wide counterpart of the port count, with the same exclusion of the requesting stream on
// whichever port it lives.
uint32_t kvt_PtpV2GetClockContractCount(const kvt_PtpClockS *clock, const kvt_PtpStreamS *excludedStream,
                                        uint32_t index)
{
    if (clock == nullptr) {
        kvt_TraceAlways("%s:: Input Pointer == NULL)", kvt_W("kvt_PtpV2GetClockContractCount"));
        return 0;
    }
    uint32_t n = 0;
    kvt_PtpClockPortsWalk(clock, [&](kvt_PtpPortS *p) { n += kvt_PtpV2GetPortContractCount(p, excludedStream, index); });
    return n;
}

// Translates a messageType into the slot of the clock's grant limits, whose order differs from the
// contract order. On failure *pSlot stays untouched, and with a null pSlot the call is a plain
// check of the type.
kvt_StatusE kvt_PtpUniNegGrantSlotGet(uint32_t messageType, uint32_t *pSlot)
{
    uint32_t index = 0;
    const kvt_StatusE status = kvt_PtpV2MessageTypeToIndex(messageType, &index);
    if (status == KVT_OK && pSlot != nullptr)
        *pSlot = CONTRACT_TO_GRANT_INDEX[index];
    return status;
}

// In mixed mode a port supports negotiation for type 2 alone, and only as MASTER. Otherwise a
// MASTER port supports it whatever the type, and a LISTENING port for type 1.
kvt_BooleanE kvt_PtpV2CheckPortSupportsNegotiation(const kvt_PtpPortS *port, uint32_t type)
{
    if (port == nullptr)
        return KVT_FALSE;
    // The cast is there because the state getter takes a non-const port.
    const uint32_t state = kvt_GetV2PortState(const_cast<kvt_PtpPortS *>(port));
    if (port->config.mixedMode == KVT_TRUE)
        return (state == KVT_PTP_PORT_STATE_MASTER && type == 2) ? KVT_TRUE : KVT_FALSE;
    return (state == KVT_PTP_PORT_STATE_MASTER || (state == KVT_PTP_PORT_STATE_LISTENING && type == 1)) ? KVT_TRUE
                                                                                                          : KVT_FALSE;
}

/* ---- Grant table ------------------------------------------------------------------------------ */

kvt_BooleanE kvt_PtpPortGrantTblMsgAllowed(const kvt_PtpPortS *port, const kvt_PtpPortAddressS *address,
                                           uint32_t messageType)
{
    // The mask has one bit for each messageType in 32 bits. A type of 32 or more would make the
    // shift undefined, so it is refused here.
    if (port == nullptr || address == nullptr || messageType >= 32)
        return KVT_FALSE;
    const auto *entry = static_cast<const kvt_PtpGrantConfigS *>(kvt_PtpArrayTblFind(&port->grantTbl, address));
    // An entry overrides the port's general setting in both directions: an address whose mask
    // lacks the bit is refused even when denyServiceRequests is off.
    if (entry != nullptr)
        return (entry->msgTypeMask & (1u << messageType)) != 0 ? KVT_TRUE : KVT_FALSE;
    return port->config.unicastNegotiation.denyServiceRequests == KVT_TRUE ? KVT_FALSE : KVT_TRUE;
}

// Sets or clears one messageType for an address, leaving the other bits of the mask alone. Returns
// the entry, or null for bad arguments or when the table yields no entry.
void *kvt_PtpPortGrantTblMsgSet(kvt_PtpPortS *port, const kvt_PtpPortAddressS *address, uint32_t messageType,
                                kvt_BooleanE set)
{
    if (port == nullptr || address == nullptr || messageType >= 32)
        return nullptr;
    // The entry is obtained the same way for clearing as for setting. An entry left with an empty
    // mask is not the same as no entry: it refuses the address, whereas an absent one falls back
    // to denyServiceRequests.
    auto *entry = static_cast<kvt_PtpGrantConfigS *>(kvt_PtpArrayTblAdd(&port->grantTbl, address));
    if (entry == nullptr)
        return nullptr;
    if (set == KVT_TRUE)
        entry->msgTypeMask |= 1u << messageType;
    else
        entry->msgTypeMask &= ~(1u << messageType);
    return entry;
}

/* ---- Checks ------------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpUniNegRequestValid(kvt_PtpPortS *port, uint32_t messageType, uint32_t duration,
                                      kvt_BooleanE *countAsRxError)
{
    // Cleared before the first return, so the caller can read it after any result. It becomes TRUE
    // for requests that are malformed in themselves, not for those refused because of local
    // settings.
    if (countAsRxError != nullptr)
        *countAsRxError = KVT_FALSE;
    if (port == nullptr || port->clock == nullptr)
        return KVT_INVALID_POINTER;
    // The slave-only and zero-duration traces below run before an unknown type is refused, so the
    // index needs a defined value by then.
    uint32_t index = NUM;
    const bool known = kvt_PtpUniNegMsgTypeValid(messageType) == KVT_TRUE;
    if (known)
        kvt_PtpV2MessageTypeToIndex(messageType, &index);
    // Not counted as a receive error: the request may be well formed, this clock just cannot serve
    // it.
    if (port->clock->defaultDS.slaveOnly == KVT_TRUE) {
        kvt_TraceLog(MOD, 2, "Port %u: Cannot create %s TX service: clock is slave-only", kvt_W(port->handle),
                     kvt_W(idxName(index)));
        return KVT_PARAMETER_INVALID;
    }
    if (duration == 0) {
        kvt_TraceLog(MOD, 2, "Port %u: Cannot create %s TX service: durationField=0", kvt_W(port->handle),
                     kvt_W(idxName(index)));
        if (countAsRxError != nullptr)
            *countAsRxError = KVT_TRUE;
        return KVT_PARAMETER_INVALID;
    }
    if (!known) {
        kvt_TraceLog(MOD, 2, "Port %u: Cannot create TX service: unknown messageType=%d", kvt_W(port->handle),
                     kvt_W(messageType));
        if (countAsRxError != nullptr)
            *countAsRxError = KVT_TRUE;
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

// Creates the stream for a requester that has none yet. When the port limit or the node's handles
// are short, one finished stream is reclaimed first, and the limits are then tested again because
// the reclaim may have found nothing. Each refusal for lack of room raises uniNegStreamsRefused
// and returns KVT_TABLE_FULL; *ppStream is written on success only.
kvt_StatusE kvt_PtpUniNegStreamCreate(kvt_PtpPortS *port, const kvt_PtpPortAddressS *farEnd, uint32_t messageType,
                                      int8_t period, const kvt_PtpTaskMsgS *rxMsg, kvt_PtpStreamS **ppStream)
{
    if (port == nullptr || port->clock == nullptr || farEnd == nullptr || ppStream == nullptr)
        return KVT_INVALID_POINTER;
    const kvt_PtpPortUniNegConfigS &uc = port->config.unicastNegotiation;
    /* Room: the port's limit, the node's reserved handles, the creation rate. */
    if (negotiatedCount(port) >= uc.maxNegotiatedStreams || freeStreamHandles() <= uc.reservedStreamHandles)
        reclaimOne(port, nullptr);
    if (negotiatedCount(port) >= uc.maxNegotiatedStreams) {
        port->uniNegStreamsRefused++;
        kvt_TraceLog(MOD, 1, "Port %u: negotiated stream limit (%u) reached", kvt_W(port->handle),
                     kvt_W(uc.maxNegotiatedStreams));
        return KVT_TABLE_FULL;
    }
    // With 4 reserved handles, 4 free ones mean refusal, while 5 free ones allow one creation and
    // leave the 4 untouched.
    if (freeStreamHandles() <= uc.reservedStreamHandles) {
        port->uniNegStreamsRefused++;
        kvt_TraceLog(MOD, 1, "Port %u: stream handles left (%u) are reserved for configured streams",
                     kvt_W(port->handle), kvt_W(uc.reservedStreamHandles));
        return KVT_TABLE_FULL;
    }
    if (!createRateAllows(port)) {
        port->uniNegStreamsRefused++;
        kvt_TraceLog(MOD, 1, "Port %u: negotiated stream creation rate (%u/s) reached", kvt_W(port->handle),
                     kvt_W(uc.streamCreateRate));
        return KVT_TABLE_FULL;
    }
    // The order matters: general defaults first, then those of the profile, then the fields this
    // stream needs, so that the later ones win.
    kvt_PtpStreamCreateS sc{};
    kvt_PtpStreamCreateStructInit(&sc);
    kvt_PtpProfileStreamStructInit(port->clock->config.profile, &sc);
    sc.portHandle = port->handle;
    sc.destAddr = *farEnd;
    sc.mode = KVT_PTP_STREAM_MODE_USE_BMC;
    sc.unicast = KVT_TRUE;
    // Or-ed in, so flags set by the two initialisers remain.
    sc.createFlags |= KVT_PTP_STREAM_CREATE_FLAG_EVENT;
    sc.requestedHandle = -1;
    uint32_t index = NUM;
    kvt_PtpV2MessageTypeToIndex(messageType, &index);
    kvt_TraceLog(MOD, 2, "Port %u: Creating stream for %s TX service", kvt_W(port->handle), kvt_W(idxName(index)));
    kvt_PtpStreamS *stream = nullptr;
    const kvt_StatusE st =
        kvt_PtpStreamCreateInternal(&sc, port, rxMsg != nullptr ? rxMsg->userData : nullptr, &stream);
    // A failed creation leaves the window count and the output pointer unchanged.
    if (st != KVT_OK)
        return st;
    port->uniNegCreateWindowCount++;
    // This mark makes the stream count against maxNegotiatedStreams and lets reclaimOne delete it
    // once its contracts have ended. Streams without it are never reclaimed there.
    stream->unicastData.createdByNegotiation = KVT_TRUE;
    // The Signaling message that asked for the service arrived before this stream existed, so it
    // is entered in the stream's counters here.
    kvt_PtpStreamMsgCountsS &sig = stream->counters.msg[KVT_PTP_V2_MSG_SIGNALING];
    sig.rx++;
    sig.accepted++;
    stream->windowRxCount[KVT_PTP_V2_MSG_SIGNALING]++;
    // For a stream that already exists, kvt_PtpUniNegRequestHandle makes this call itself.
    kvt_PtpStreamGrantedIntervalSet(stream, messageType, period);
    *ppStream = stream;
    return KVT_OK;
}

/* ---- Decision ------------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpUniNegRequestHandle(kvt_PtpTaskMsgS *rxMsg, const kvt_PtpV2SignalTlvS *request,
                                       kvt_PtpPortS *port, kvt_PtpStreamS **ppStream, kvt_PtpV2SignalTlvS *response)
{
    static constexpr const char *fn = "kvt_PtpV2CheckUnicastRequest";
    // Decides one REQUEST in a fixed order: validity, rates, access tables, contract counts,
    // duration, interval. The first check that fails ends the decision. Both outcomes are written
    // to the response, and a denial still returns KVT_OK; an error status stands for a request
    // that could not be processed.
    if (request == nullptr || port == nullptr || ppStream == nullptr || response == nullptr) {
        kvt_TraceAlways("%s:: Input Pointer == NULL)", kvt_W("kvt_PtpV2SignalUnicastNegTlvHandle"));
        return KVT_INVALID_POINTER;
    }
    kvt_PtpStreamS *stream = *ppStream;
    const uint32_t type = request->messageType;
    uint32_t index = NUM;
    const bool known = kvt_PtpUniNegMsgTypeValid(type) == KVT_TRUE;
    if (known)
        kvt_PtpV2MessageTypeToIndex(type, &index);
    const int8_t period = request->logInterMessagePeriod;
    const uint32_t duration = request->durationField;
    if (stream != nullptr) {
        // This relies on the numeric order of the stream states. The return comes before the
        // response is filled, so its tlvType stays as the caller set it and no GRANT is formed.
        if (stream->state < KVT_PTP_STREAM_STATE_PASSIVE) {
            kvt_TraceLog(MOD, 2, "Stream %lu: Contract [TX] %-14s : received REQUEST while STATE = %d",
                         kvt_W(stream->handle), kvt_W(idxName(index)), kvt_W(stream->state));
            return KVT_INVALID_OPERATION;
        }
        kvt_TraceLog(MOD, 2, "Stream %lu: Contract [TX] %-14s : received REQUEST", kvt_W(stream->handle),
                     kvt_W(idxName(index)));
        kvt_TraceLog(MOD, 3, "Stream %lu: Contract [TX] %-14s :    period=%d, duration=%u", kvt_W(stream->handle),
                     kvt_W(idxName(index)), kvt_W(period), kvt_W(duration));
    }
    *response = kvt_PtpV2SignalTlvS{};
    // The response starts out as a denial: the cleared record has durationField 0, and the GRANT
    // TLV carries both answers. A check that leaves the block below therefore needs no clean-up
    // unless the duration has been set already.
    response->tlvType = KVT_PTP_TLV_GRANT_UNICAST_TX;
    response->messageType = type;
    response->logInterMessagePeriod = period;

    kvt_PtpClockS *clock = port->clock;
    bool granted = false;
    // The loop runs once. It gives the checks a common exit through break, with granted still
    // false.
    do {
        if (clock == nullptr) {
            kvt_TraceAlways("%s:: NULL pointer: pPort or pPort->clock or request", kvt_W(fn));
            break;
        }
        kvt_BooleanE rxError = KVT_FALSE;
        if (kvt_PtpUniNegRequestValid(port, type, duration, &rxError) != KVT_OK) {
            // Malformed requests raise the port's receive error count but produce no denial event.
            if (rxError == KVT_TRUE)
                kvt_PtpPortRxErrorCount(port);
            break;
        }
        // Keeps the marker value NUM from being used as an index into the limit arrays below.
        if (index >= NUM) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 2,
                         "%s:: Received invalid uniNegMsgType=%d >= PTP_NEGOTIATED_NUM_MSG_TYPES (%s), denying grant",
                         kvt_W(fn), kvt_W(index), kvt_W(idxName(index)));
            kvt_PtpPortRxErrorCount(port);
            break;
        }
        const kvt_PtpUniNegGrantLimitS &lim = port->grantLimit[index];
        // A maximum duration of 0 switches the service off for this port and message type. This
        // refusal is traced but not reported as an event.
        if (lim.durationMax == 0) {
            kvt_TraceLog(MOD, 2, "Port %u: Cannot create %s TX service: configured with maxDurationSec=0",
                         kvt_W(port->handle), kvt_W(idxName(index)));
            break;
        }
        /* Port rate. */
        const uint64_t newPps = requestPps(period);
        // The requester's own contract is left out, since a grant replaces it.
        const uint32_t portActive = kvt_PtpV2GetMsgTypePortTotalPps(port, stream, index);
        const uint32_t portLimit = port->config.unicastNegotiation.totalPpsLimit[type];
        // The sum is formed in 64 bits and cannot wrap. With limit 128 and 120 active, period -3
        // adds 8 and just fits, while period -4 adds 16 and is refused at 136. A limit of 0
        // refuses even a request that adds nothing.
        if (portLimit == 0 || static_cast<uint64_t>(portLimit) < portActive + newPps) {
            kvt_TraceLog(MOD, 1,
                         "%s: Port(%d): Unicast Request for message(%u) exceeds Port Limit(%lu):: (activePps=%lu, "
                         "newPps=%lu).",
                         kvt_W("kvt_PtpV2CheckMsgTypePortLimits"), kvt_W(port->handle), kvt_W(type), kvt_W(portLimit),
                         kvt_W(portActive), kvt_W(newPps > PPS_MAX ? PPS_MAX : static_cast<uint32_t>(newPps)));
            deny(clock, port, type, KVT_PTP_UNI_NEG_EVENT_LIMIT);
            break;
        }
        /* Clock rate. */
        const uint32_t clockLimit = clock->config.uniNegPpsLimit[type];
        // Needs its own test: a request slower than one packet per second on an idle clock would
        // otherwise pass a limit of 0.
        if (clockLimit == 0) {
            kvt_TraceLog(MOD, 1, "%s: Unicast Request for message(%u) disabled for Clock(%lu)::",
                         kvt_W("kvt_PtpV2CheckMsgTypeClockLimits"), kvt_W(type), kvt_W(clock->handle));
            deny(clock, port, type, KVT_PTP_UNI_NEG_EVENT_LIMIT);
            break;
        }
        const uint32_t clockActive = kvt_PtpV2GetMsgTypeClockTotalPps(clock, stream, index);
        const uint64_t clockSum = clockActive + newPps;
        // A request slower than one packet per second is judged by the active rate alone. With
        // limit 64 and 64 active, period 1 passes, but period 0 makes 65 and is refused.
        const bool clockOver = period <= 0 ? (clockSum > PPS_MAX || clockSum > clockLimit) : clockActive > clockLimit;
        // Clipped for the trace, which prints a 32-bit number; the decision above uses the full
        // value.
        const uint32_t newPpsShown = newPps > PPS_MAX ? PPS_MAX : static_cast<uint32_t>(newPps);
        if (clockOver) {
            kvt_TraceLog(MOD, 1,
                         "%s: Clock (%d): Unicast Request for message(%u) exceeds Clock Limit(%lu):: (activePps=%lu, "
                         "newPps=%lu).",
                         kvt_W("kvt_PtpV2CheckMsgTypeClockLimits"), kvt_W(clock->handle), kvt_W(type),
                         kvt_W(clockLimit), kvt_W(clockActive), kvt_W(newPpsShown));
            deny(clock, port, type, KVT_PTP_UNI_NEG_EVENT_LIMIT);
            break;
        }
        /* Deny-service and grant table: an address with a grant table entry
         * is served by its entry whatever denyServiceRequests says. */
        const kvt_PtpPortAddressS *src = rxMsg != nullptr ? &rxMsg->srcAddr : nullptr;
        // An unknown source address counts as having no entry, so denyServiceRequests then
        // applies.
        const bool hasEntry = src != nullptr && kvt_PtpArrayTblFind(&port->grantTbl, src) != nullptr;
        if (port->config.unicastNegotiation.denyServiceRequests == KVT_TRUE && !hasEntry) {
            kvt_TraceLog(MOD, 2, "Port %u: Cannot create %s TX service: denyServiceRequests configured to reject",
                         kvt_W(port->handle), kvt_W(idxName(index)));
            deny(clock, port, type, KVT_PTP_UNI_NEG_EVENT_DENY_SERVICE);
            break;
        }
        // A source without an entry got past the previous check only because denyServiceRequests
        // is off, so it is allowed here as well. What this refuses is an entry whose mask lacks
        // the requested type.
        if (src != nullptr && kvt_PtpPortGrantTblMsgAllowed(port, src, type) != KVT_TRUE) {
            kvt_TraceLog(MOD, 2, "Port %u: Cannot create %s TX service: grant table configured to reject",
                         kvt_W(port->handle), kvt_W(idxName(index)));
            deny(clock, port, type, KVT_PTP_UNI_NEG_EVENT_GRANT_TABLE);
            break;
        }
        // With this table enabled a requester must be listed, and an unknown source address counts
        // as not listed.
        if (port->config.acceptableSlaveTableEnabled == KVT_TRUE &&
            (src == nullptr || kvt_PtpArrayTblFind(&port->acceptableSlaveTbl, src) == nullptr)) {
            char text[KVT_PTP_PORT_ADDRESS_STR_LEN] = "?";
            // The text is put back to "?" when the conversion fails, so the trace does not depend
            // on what was left in the buffer.
            if (src != nullptr && kvt_PtpPortAddressToStr(src, text, sizeof text) != KVT_OK)
                strcpy(text, "?");
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "DENYING Request from node not in AST: %s", kvt_W(text));
            deny(clock, port, type, KVT_PTP_UNI_NEG_EVENT_LIMIT);
            break;
        }
        /* Contract counts. */
        const uint32_t portCount = kvt_PtpV2GetPortContractCount(port, stream, index);
        // Since the requester is not in the count, a renewal passes on a full port: with limit 8,
        // seven others plus its own contract are fine, while eight others mean refusal.
        if (lim.limit != KVT_PTP_UNI_NEG_NO_LIMIT && portCount >= lim.limit) {
            kvt_TraceLog(MOD, 2, "Port %u: Cannot create %s TX service: max port contracts reached (%u)",
                         kvt_W(port->handle), kvt_W(idxName(index)), kvt_W(lim.limit));
            deny(clock, port, type, KVT_PTP_UNI_NEG_EVENT_CONTRACTS);
            break;
        }
        // The clock keeps its limits in a different order from the contracts, hence the
        // translation; the contract index itself would pick another message type's limit.
        const uint32_t clockGrantLimit = clock->uniNegGrant[CONTRACT_TO_GRANT_INDEX[index]].limit;
        if (clockGrantLimit != KVT_PTP_UNI_NEG_NO_LIMIT &&
            kvt_PtpV2GetClockContractCount(clock, stream, index) >= clockGrantLimit) {
            kvt_TraceLog(MOD, 2, "Port %u: Cannot create %s TX service: max clock contracts reached (%u)",
                         kvt_W(port->handle), kvt_W(idxName(index)), kvt_W(clockGrantLimit));
            deny(clock, port, type, KVT_PTP_UNI_NEG_EVENT_CONTRACTS);
            break;
        }
        /* Duration. */
        uint32_t checkedDuration = duration;
        const kvt_BooleanE strict = clock->config.profileStrict;
        // A duration above the port's maximum is refused, not shortened. The profile check
        // receives the address of checkedDuration, and the value it leaves there is the one
        // granted.
        if (duration > lim.durationMax ||
            kvt_PtpProfileUnicastDurationCheckOfPeer(clock->config.profile, strict, &checkedDuration) != KVT_OK) {
            KVT_TRACE_ALWAYS_RATED("%s: Port=%d: Unicast Request duration REJECTED (%s)!", kvt_W(fn), kvt_W(port->handle),
                            kvt_W(strict == KVT_TRUE ? "STRICT" : "NOT STRICT"));
            deny(clock, port, type, KVT_PTP_UNI_NEG_EVENT_DURATION);
            break;
        }
        /* Interval. */
        if (period < lim.intervalMin) {
            kvt_TraceLog(MOD, 3, "%s: Port=%d Unicast Request interval %d for msgType %s REJECTED!", kvt_W(fn),
                         kvt_W(port->handle), kvt_W(period), kvt_W(idxName(index)));
            // The denial names the shortest interval this port serves and invites a new request.
            // With a minimum of -4, a request for -7 is answered with period -4 and duration 0.
            response->logInterMessagePeriod = lim.intervalMin;
            response->renewalInvited = 1;
            deny(clock, port, type, KVT_PTP_UNI_NEG_EVENT_LIMIT);
            break;
        }
        // From here on the response reads as a grant, so a later refusal has to set the duration
        // back to 0.
        response->durationField = checkedDuration;
        response->renewalInvited = kvt_PtpProfileIsG8265(clock->config.profile) ? 0 : 1;
        /* G.8265.1: the period also passes the profile's interval check. */
        if (kvt_PtpProfileIsG8265(clock->config.profile)) {
            int8_t checkedPeriod = period;
            const kvt_StatusE st = kvt_PtpProfileMsgIntervalCheckOfPeer(
                clock->config.profile, clock->config.profileStrict, type, &checkedPeriod);
            response->logInterMessagePeriod = checkedPeriod;
            // The interval is compared with the port's minimum again, because the profile check
            // works on checkedPeriod through a pointer and the earlier comparison covered the
            // requested value only.
            if (st != KVT_OK || checkedPeriod < lim.intervalMin) {
                response->durationField = 0;
                KVT_TRACE_ALWAYS_RATED("%s: Port=%d (G.8265.1) Unicast Request REJECTED (%s)!", kvt_W(fn), kvt_W(port->handle),
                                kvt_W(clock->config.profileStrict == KVT_TRUE ? "STRICT" : "NOT STRICT"));
                deny(clock, port, type, KVT_PTP_UNI_NEG_EVENT_LIMIT);
                break;
            }
        }
        granted = true;
    } while (false);

    if (granted) {
        // The stream is created after the decision, so a refused request takes no stream handle
        // and no place in the creation window.
        if (stream == nullptr) {
            const kvt_StatusE st =
                kvt_PtpUniNegStreamCreate(port, &rxMsg->srcAddr, type, period, rxMsg, &stream);
            if (st != KVT_OK) {
                /* No room for the requester: answered as a denial, nothing created. */
                response->durationField = 0;
                // The invitation is withdrawn along with the duration; the checks above had
                // already filled in both for a grant.
                response->renewalInvited = 0;
                deny(clock, port, type, KVT_PTP_UNI_NEG_EVENT_LIMIT);
                kvt_TraceLog(MOD, 1, "Port %lu:   REQUEST for %s (0x%X) contract DENIED.", kvt_W(port->handle),
                             kvt_W(idxName(index)), kvt_W(type));
                // Lack of room counts as an ordinary denial and thus as a handled request. Other
                // creation errors go back to the caller.
                return st == KVT_TABLE_FULL ? KVT_OK : st;
            }
            *ppStream = stream;
        } else {
            kvt_PtpStreamGrantedIntervalSet(stream, type, period);
        }
        kvt_PtpStreamContractS &c = stream->unicastData.tx[index];
        // Has to be read before the state is set to ACTIVE below. A renewal of an active Announce
        // contract does not count as a start; one coming from IDLE or CANCELLING does.
        const bool anncStarts = index == KVT_PTP_CONTRACT_INDEX_ANNOUNCE && c.state != KVT_PTP_CONTRACT_TX_ACTIVE;
        c.requestedPeriod = period;
        c.requestedDuration = duration;
        c.logInterval = period;
        c.durationSec = response->durationField;
        // The full granted time replaces what was left: a contract of 300 s with 40 s remaining
        // goes back to 300, not to 340. With a non-zero value here the contract enters the rate
        // totals and counts used for other requesters.
        c.secondsRemaining = response->durationField;
        kvt_TraceLog(MOD, 2, "Stream %lu: Contract [TX] %-14s : sent GRANT", kvt_W(stream->handle), kvt_W(idxName(index)));
        kvt_TraceLog(MOD, 3, "Stream %lu: Contract [TX] %-14s :    period=%d, duration=%u, renewal=%s",
                     kvt_W(stream->handle), kvt_W(idxName(index)), kvt_W(period), kvt_W(response->durationField),
                     kvt_W(response->renewalInvited != 0 ? "TRUE" : "FALSE"));
        kvt_PtpContractTxStateSet(stream, index, KVT_PTP_CONTRACT_TX_ACTIVE);
        /* A new Announce service: the stream's state is decided now, not at
         * the clock's next periodic update (up to 8 s on a clock without
         * configured streams); until then its Announces would carry the
         * alternate-master flag and the requester would drop them. */
        if (anncStarts)
            kvt_PtpClockBmcaUpdateInitiate(clock);
        kvt_PtpEventUnicastGrant(stream, type, 1, period, response->durationField, response->renewalInvited);
        return KVT_OK;
    }
    // Reached by denials from the checks; the response already holds the answer and an existing
    // contract of the stream keeps running unchanged.
    if (stream != nullptr) {
        kvt_TraceLog(MOD, 1, "Stream %lu: REQUEST for %s (0x%X) contract DENIED.", kvt_W(stream->handle),
                     kvt_W(idxName(index)), kvt_W(type));
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "Stream=%d; Interval request for uniNegMsgType=%d - %s DENIED!",
                     kvt_W(stream->handle), kvt_W(index), kvt_W(idxName(index)));
    } else {
        kvt_TraceLog(MOD, 1, "Port %lu:   REQUEST for %s (0x%X) contract DENIED.", kvt_W(port->handle),
                     kvt_W(idxName(index)), kvt_W(type));
    }
    return KVT_OK;
}
