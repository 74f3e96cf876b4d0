/*
 * Shows the tables a PTP port keeps about its partners and the unicast negotiation limits of ports
 * and clocks, and offers commands that request a contract or create and delete test objects. The
 * port commands run their printing as a lambda inside withPort, which holds the clock mutex for
 * the whole table and releases it on the way out; the clock command locks and releases by itself.
 * One table of negotiable message types drives the limit, contract and column output, so its order
 * decides the order shown. Request and test commands take no lock here and go straight to the
 * engine's calls.
 */
#include "kvt_DebugPtpTables.h"

#include <cstdio>
#include <iterator>
#include <type_traits>

#include "kvt_DebugBoard.h"
#include "kvt_PtpAcceptTbl.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockSettings.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPortSettings.h"
#include "kvt_PtpStreamSettings.h"
#include "kvt_PtpUniNegGrant.h"

namespace {

// Printed through "%s" or as a separator between table parts; the tables share it so that their
// rules have equal width.
constexpr const char *RULE = "-------------------------------------------------------\n";

const char *truth(uint32_t b)
{
    return b != 0 ? "TRUE" : "FALSE";
}

/* The address as text right-aligned in 17 columns with its protocol. */
void printAddress(const kvt_PtpPortAddressS &a)
{
    char text[KVT_PTP_PORT_ADDRESS_STR_LEN] = {};
    if (kvt_PtpPortAddressToStr(&a, text, sizeof text) != KVT_OK)
        text[0] = '\0';
    kvt_DebugPrintf("%17s (%d)    |", text, static_cast<int>(a.networkProtocol));
}

// Builds the IPv4 address 10.0.0.n; the zero-initialisation supplies the two middle octets. With n
// = 7 the result is 10.0.0.7.
kvt_PtpPortAddressS testAddress(uint8_t n)
{
    kvt_PtpPortAddressS a{};
    a.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4;
    a.addressLength = 4;
    a.addressField[0] = 10;
    a.addressField[3] = n;
    return a;
}

/* Runs fn(port) under the clock mutex of the port (recursive: the
 * engine's getters called by fn take it again); fn's status, when it has
 * one, is returned. */
template <class Fn>
kvt_StatusE withPort(kvt_PtpPortHandleT h, Fn fn)
{
    // fn must leave the port in existence, because port->clock is read after fn returns to find
    // the mutex to release.
    kvt_PtpPortS *port = nullptr;
    kvt_StatusE s = kvt_PtpPortLockByHandle(h, &port);
    // Nothing is released on this path, as the lock was not obtained. An unknown handle is
    // reported as an invalid parameter, other failures as they are.
    if (s != KVT_OK)
        return s == KVT_TABLE_ENTRY_NOT_FOUND ? KVT_PARAMETER_INVALID : s;
    // Decided at compile time, since the result of a void fn could not be assigned to s; such a
    // command counts as successful once the lock was obtained.
    if constexpr (std::is_void_v<decltype(fn(*port))>) {
        fn(*port);
        s = KVT_OK;
    } else {
        s = fn(*port);
    }
    // The only way out after a successful lock. A return inside fn leaves just the lambda, so
    // early returns there still release the mutex.
    return kvt_PtpClockMutexGive(port->clock, s);
}

/* The negotiable message types in the order they are shown (also the
 * columns of the clock's port table), with their contract index and their
 * names in the contract block. */
struct Negotiable {
    // type indexes arrays kept per message type, such as totals and PPS limits; index is for the
    // rx and tx contract arrays. The two are not interchangeable.
    uint32_t type;
    uint32_t index;
    const char *blockName;
};
// The heading ANNC, SYNC, DELAY, PDELAY in the clock command is fixed text, so reordering these
// rows would put figures under the wrong column.
constexpr Negotiable NEGOTIABLE[] = {
    {KVT_PTP_V2_MSG_ANNOUNCE, KVT_PTP_CONTRACT_INDEX_ANNOUNCE, "ANNOUNCE"},
    {KVT_PTP_V2_MSG_SYNC, KVT_PTP_CONTRACT_INDEX_SYNC, "SYNC"},
    {KVT_PTP_V2_MSG_DELAY_RESP, KVT_PTP_CONTRACT_INDEX_DELAY_RESP, "DELAY"},
    {KVT_PTP_V2_MSG_PDELAY_RESP, KVT_PTP_CONTRACT_INDEX_PDELAY_RESP, "PEER_DELAY"},
};
// The clock command fills an array of KVT_PTP_NUM_CONTRACT_TYPES by walking this table, so the
// sizes have to be equal.
static_assert(std::size(NEGOTIABLE) == KVT_PTP_NUM_CONTRACT_TYPES);

// Marks a limit that is switched off; each place that prints a limit tests for it so that it does
// not appear as 4294967295.
constexpr uint32_t NO_LIMIT = 0xFFFFFFFFu;

/* A limit as text: the number, or "(unlimited)" for 0xFFFFFFFF. */
struct LimitText {
    // Fits both forms: "(unlimited)" takes 12 bytes with its terminator, the longest number 11.
    // Being an object with its own buffer, it can be used twice in one print call without one text
    // overwriting the other.
    char text[16] = {};
    explicit LimitText(uint32_t v)
    {
        if (v == NO_LIMIT)
            snprintf(text, sizeof text, "(unlimited)");
        else
            snprintf(text, sizeof text, "%u", v);
    }
};

// Prints one direction of one contract; flow is only the label, the caller picks the matching rx
// or tx entry.
void printContract(const char *name, const char *flow, const kvt_PtpStreamContractS &c)
{
    kvt_DebugPrintf("   %-10s %s : state %u, expiry limit %u, logInterval %d, duration %u, remaining %u\n", name, flow,
                    c.state, c.renewalSecs, c.logInterval, c.durationSec, c.secondsRemaining);
}

/* The port's contract limits of one type through the engine's getters. */
kvt_StatusE printContractLimits(kvt_PtpPortHandleT h, const Negotiable &n)
{
    // The three getters run as a chain in which the first failure skips the rest, so the line
    // appears complete or not at all.
    uint32_t contracts = 0;
    uint32_t duration = 0;
    int8_t interval = 0;
    kvt_StatusE s = kvt_PtpPortContractLimitGet(h, n.type, &contracts);
    if (s == KVT_OK)
        s = kvt_PtpPortContractDurationMaxGet(h, n.type, &duration);
    if (s == KVT_OK)
        s = kvt_PtpPortContractIntervalMinGet(h, n.type, &interval);
    if (s != KVT_OK)
        return s;
    // The LimitText temporaries live until this call has finished, which is what keeps their text
    // pointers valid.
    kvt_DebugPrintf("   %-21s : maxContracts %s, maxDuration %s sec, minInterval %d\n", kvt_PtpV2MsgTypeToStr(n.type),
                    LimitText(contracts).text, LimitText(duration).text, static_cast<int>(interval));
    return KVT_OK;
}

// Shared by the master and slave tables; master adds the alternate priority column, otherwise the
// line ends after the stream handle.
void printAcceptable(const kvt_PtpArrayTblS &t, bool master)
{
    if (t.count == 0) {
        kvt_DebugPrintf("  >> EMPTY <<\n");
        return;
    }
    // Bounded by the capacity as well as the count, so a count beyond the table's size does not
    // lead past its end.
    for (uint32_t i = 0; i < t.count && i < t.capacity; ++i) {
        const auto *e = static_cast<const kvt_PtpAcceptableTblEntryS *>(kvt_PtpArrayTblEntryAt(&t, i));
        if (e == nullptr)
            break;
        printAddress(e->portAddress);
        // This handle value means that the entry names no stream.
        if (e->streamHandle == 0xFFFFFFFFu)
            kvt_DebugPrintf("    NULL");
        else
            kvt_DebugPrintf("%8u", e->streamHandle);
        if (master)
            kvt_DebugPrintf("      |%8u\n", e->alternatePriority1);
        else
            kvt_DebugPrintf("\n");
    }
}

} // namespace

kvt_StatusE kvt_DebugPtpPortAcceptableMasterTable(kvt_PtpPortHandleT h)
{
    const kvt_DebugShowScope scope;
    // The handle is captured only for the heading; everything else is read from the locked port.
    return withPort(h, [h](const kvt_PtpPortS &p) {
        const kvt_PtpArrayTblS &t = p.acceptableMasterTbl;
        kvt_DebugPrintf("Port %u: Acceptable Master Table\n", h);
        kvt_DebugPrintf("   enabled=%s, size=%u, max=%u\n\n", truth(p.config.acceptableMasterTableEnabled), t.count,
                        t.capacity);
        kvt_DebugPrintf("%s", RULE);
        kvt_DebugPrintf(" Port Address (PROTOCOL) | streamHandle | altPriority1 \n");
        kvt_DebugPrintf("%s", RULE);
        printAcceptable(t, true);
        kvt_DebugPrintf("           messageType   |  Dropped at AMT \n");
        // The shift binds tighter than the &, so this tests bit number type of the mask. Only
        // message types counted at this table get a line, even when their count is 0.
        for (uint32_t type = 0; type < KVT_PTP_NUM_MSG_TYPES; ++type)
            if ((KVT_PTP_ACCEPTABLE_MSG_COUNT_MASK >> type & 1u) != 0)
                kvt_DebugPrintf("%21s    |  %d \n", kvt_PtpV2MsgTypeToStr(type),
                                static_cast<int>(p.acceptableMasterDiscards[type]));
    });
}

kvt_StatusE kvt_DebugPtpPortAcceptableSlaveTable(kvt_PtpPortHandleT h)
{
    const kvt_DebugShowScope scope;
    return withPort(h, [h](const kvt_PtpPortS &p) {
        const kvt_PtpArrayTblS &t = p.acceptableSlaveTbl;
        kvt_DebugPrintf("Port %u: Acceptable Slave Table\n", h);
        kvt_DebugPrintf("   enabled=%s, size=%u, max=%u\n\n", truth(p.config.acceptableSlaveTableEnabled), t.count,
                        t.capacity);
        kvt_DebugPrintf("%s", RULE);
        kvt_DebugPrintf(" Port Address (PROTOCOL) | streamHandle\n");
        kvt_DebugPrintf("%s", RULE);
        printAcceptable(t, false);
    });
}

kvt_StatusE kvt_DebugPtpPortGrantTable(kvt_PtpPortHandleT h)
{
    const kvt_DebugShowScope scope;
    return withPort(h, [h](const kvt_PtpPortS &p) {
        const kvt_PtpArrayTblS &t = p.grantTbl;
        kvt_DebugPrintf("Port %u: Grant Table\n", h);
        kvt_DebugPrintf("   default denyService=%s, size=%u, max=%u\n\n",
                        truth(p.config.unicastNegotiation.denyServiceRequests), t.count, t.capacity);
        // Leaves the lambda only, after the summary line; withPort still releases the mutex.
        if (t.count == 0)
            return;
        kvt_DebugPrintf(" Port Address (PROTOCOL) | Message Types\n");
        kvt_DebugPrintf("%s", RULE);
        for (uint32_t i = 0; i < t.count && i < t.capacity; ++i) {
            const auto *e = static_cast<const kvt_PtpGrantConfigS *>(kvt_PtpArrayTblEntryAt(&t, i));
            if (e == nullptr)
                break;
            printAddress(e->address);
            // True until a type has been printed. The first type shares the line with the address,
            // later ones start with blanks up to the bar: a mask of 0x9 prints type 0 beside the
            // address and type 3 below it.
            bool first = true;
            for (uint32_t type = 0; type < KVT_PTP_NUM_MSG_TYPES; ++type) {
                if ((e->msgTypeMask >> type & 1u) == 0)
                    continue;
                kvt_DebugPrintf("%s %s\n", first ? "" : "                         |", kvt_PtpV2MsgTypeToStr(type));
                first = false;
            }
            // No bit of the mask was set, so the address line is still open and is finished here.
            if (first)
                kvt_DebugPrintf(" NONE\n");
            kvt_DebugPrintf("%s", RULE);
        }
    });
}

// Takes no lock itself; kvt_DebugPtpPortContracts calls it with the clock mutex held, and another
// caller should hold it too if the figures are to belong together.
void kvt_DebugPtpStreamContracts(const kvt_PtpStreamS &stream)
{
    kvt_DebugPrintf(" %4u   |%4u    |\n", stream.handle, static_cast<unsigned>(stream.state));
    for (const Negotiable &n : NEGOTIABLE) {
        // Contract arrays are indexed by contract index, not by message type.
        printContract(n.blockName, "(RX)", stream.unicastData.rx[n.index]);
        printContract(n.blockName, "(TX)", stream.unicastData.tx[n.index]);
    }
}

kvt_StatusE kvt_DebugPtpPortContracts(kvt_PtpPortHandleT h)
{
    const kvt_DebugShowScope scope;
    return withPort(h, [h](const kvt_PtpPortS &p) -> kvt_StatusE {
        const kvt_PtpPortUniNegConfigS &u = p.config.unicastNegotiation;
        kvt_DebugPrintf("Port %u: Unicast Negotiation Contract Summary\n", h);
        kvt_DebugPrintf("   Unicast Stacked-TLV setting: %s\n", u.stackedTlvEn != KVT_FALSE ? "ENABLED" : "DISABLED");
        // Has one element per message type, as the getter fills it, although only the negotiable
        // types are printed.
        uint32_t totals[KVT_PTP_NUM_MSG_TYPES] = {};
        kvt_StatusE s = kvt_PtpPortTotalPpsGet(h, totals);
        if (s != KVT_OK) {
            kvt_DebugPrintf("  >> ERROR (%d): Unable to retrieve Granted PPS totals for portHandle[%u]\n",
                            static_cast<int>(s), h);
            return s;
        }
        kvt_DebugPrintf("\nService Limits (PPS)\n");
        for (const Negotiable &n : NEGOTIABLE) {
            kvt_DebugPrintf("   %-21s : %4u (pps) granted, limit ", kvt_PtpV2MsgTypeToStr(n.type), totals[n.type]);
            // This limit comes straight from the port's configuration, while the contract limits
            // further down are fetched through getters that can fail.
            if (u.totalPpsLimit[n.type] == NO_LIMIT)
                kvt_DebugPrintf("unlimited \n");
            else
                kvt_DebugPrintf("%u (max) \n", u.totalPpsLimit[n.type]);
        }
        kvt_DebugPrintf("\nContract Limits\n");
        for (const Negotiable &n : NEGOTIABLE) {
            s = printContractLimits(h, n);
            // Ends the command with what has been printed so far; the stream part is then left
            // out.
            if (s != KVT_OK)
                return s;
        }
        kvt_DebugPrintf("\n Stream | State  |\n");
        kvt_DebugPrintf("%s", RULE);
        // The scan covers the node's whole handle range and picks the streams that point back to
        // this port. Unused handles yield null and are skipped.
        for (kvt_PtpStreamHandleT sh = 0; sh <= KVT_PTP_STREAM_HANDLE_MAX; ++sh) {
            const kvt_PtpStreamS *stream = kvt_PtpNodeStreamGet(sh);
            if (stream != nullptr && stream->port == &p)
                kvt_DebugPtpStreamContracts(*stream);
        }
        return KVT_OK;
    });
}

kvt_StatusE kvt_DebugPtpClockUnicastServiceLimits(kvt_PtpClockHandleT h)
{
    const kvt_DebugShowScope scope;
    kvt_DebugPrintf("\nkvt_DebugPtpClockUnicastServiceLimits:: clockHandle[%d]\n", static_cast<int>(h));
    kvt_DebugPrintf("%s", RULE);
    kvt_PtpClockS *clock = nullptr;
    // From a successful lock onward, each return has to go through kvt_PtpClockMutexGive; the
    // failure branch just below returns directly because no lock is held.
    kvt_StatusE s = kvt_PtpClockLock(h, &clock);
    if (s != KVT_OK) {
        kvt_DebugPrintf("  >> ERROR(%d): Unable to retrieve Clock Data for clockHandle[%d]\n", static_cast<int>(s),
                        static_cast<int>(h));
        return s;
    }
    uint32_t totals[KVT_PTP_NUM_MSG_TYPES] = {};
    s = kvt_PtpClockMsgTypeTotalsGet(h, totals);
    if (s != KVT_OK) {
        kvt_DebugPrintf("  >> ERROR (%d): Unable to retrieve Granted PPS totals for clockHandle[%d]\n",
                        static_cast<int>(s), static_cast<int>(h));
        return kvt_PtpClockMutexGive(clock, s);
    }
    kvt_DebugPrintf("\nClock[%u]: Unicast Negotiation Contract Limit Summary\n", h);
    kvt_DebugPrintf("Service Limits (PPS)    Configured      GRANTed\n");
    for (const Negotiable &n : NEGOTIABLE) {
        // The longest text, a ten-digit number followed by " (max)", needs 17 bytes with its
        // terminator.
        char configured[24];
        const uint32_t limit = clock->config.uniNegPpsLimit[n.type];
        if (limit == NO_LIMIT)
            snprintf(configured, sizeof configured, "unlimited");
        else
            snprintf(configured, sizeof configured, "%4u (max)", limit);
        kvt_DebugPrintf("%-24s%-16s%4u (pps)\n", kvt_PtpV2MsgTypeToStr(n.type), configured, totals[n.type]);
    }
    kvt_DebugPrintf("\n  Port handle       ANNC        SYNC        DELAY       PDELAY \n");
    // Ports are looked up across the node, so those of other clocks must be filtered out. A port
    // with negotiation off gets no row.
    for (kvt_PtpPortHandleT ph = 0; ph <= KVT_PTP_PORT_HANDLE_MAX; ++ph) {
        const kvt_PtpPortS *port = kvt_PtpNodePortGet(ph);
        if (port == nullptr || port->clock != clock || port->config.unicastNegotiation.enabled != KVT_TRUE)
            continue;
        uint32_t pps[KVT_PTP_NUM_CONTRACT_TYPES] = {};
        // Position i gives the column, NEGOTIABLE[i].index the contract type asked for; the two
        // need not be equal.
        for (size_t i = 0; i < KVT_PTP_NUM_CONTRACT_TYPES; ++i)
            pps[i] = kvt_PtpV2GetMsgTypePortTotalPps(port, nullptr, NEGOTIABLE[i].index);
        kvt_DebugPrintf("  %-11u       %-5u       %-5u       %-5u       %u\n", ph, pps[0], pps[1], pps[2], pps[3]);
    }
    kvt_DebugPrintf("\n---------------------- END -----------------------\n\n");
    return kvt_PtpClockMutexGive(clock, KVT_OK);
}

kvt_StatusE kvt_DebugPtpContractRequest(kvt_PtpStreamHandleT streamHandle, uint32_t messageType, const int8_t *interval,
                                        const uint32_t *duration)
{
    // With neither value given, a null contract is passed on. As soon as one is given a contract
    // is filled in, and the missing value gets a default.
    if (interval == nullptr && duration == nullptr)
        return kvt_PtpContractRequest(streamHandle, messageType, nullptr);
    kvt_PtpContractS contract{};
    const kvt_StatusE s = kvt_PtpContractStructInit(&contract);
    if (s != KVT_OK)
        return s;
    // The period is a base-2 logarithm of seconds, so the default of 1 asks for one message every
    // 2 s. An interval of -3 without a duration asks for 8 messages per second for the default
    // duration.
    contract.logInterMessagePeriod = interval != nullptr ? *interval : 1;
    contract.durationSec = duration != nullptr ? *duration : KVT_PTP_STREAM_DEFAULT_CONTRACT_DURATION;
    return kvt_PtpContractRequest(streamHandle, messageType, &contract);
}

/* ---- Test objects ---------------------------------------------------------------------------------- */

void kvt_DebugPtpTestPortCreate(uint8_t n)
{
    // The initialiser runs first, since the assignments below replace only some of the fields; if
    // it fails, no port is created.
    kvt_PtpPortCreateS pc{};
    if (kvt_PtpPortCreateStructInit(&pc) != KVT_OK)
        return;
    // The test port is tied to clock 0, port number 1 and requested handle 0; only its address
    // varies with n.
    pc.clockHandle = 0;
    pc.portNumber = 1;
    pc.localAddr = testAddress(n);
    pc.requestedHandle = 0;
    // Receives the handle and is then dropped, as is the status, so the caller does not learn
    // whether the creation worked.
    kvt_PtpPortHandleT h = 0;
    (void)kvt_PtpPortCreate(&pc, &h);
}

// Gives no sign of failure: the results of both the initialiser and the delete stay inside.
void kvt_DebugPtpTestPortDelete(kvt_PtpPortHandleT portHandle)
{
    kvt_PtpPortDeleteS del{};
    if (kvt_PtpPortDeleteStructInit(&del) == KVT_OK)
        (void)kvt_PtpPortDelete(portHandle, &del);
}

// Creates a stream on the given port towards 10.0.0.n. As with the test port, a failure is silent
// and the new handle is not handed back.
void kvt_DebugPtpTestStreamCreate(kvt_PtpPortHandleT portHandle, uint8_t n)
{
    kvt_PtpStreamCreateS sc{};
    if (kvt_PtpStreamCreateStructInit(&sc) != KVT_OK)
        return;
    sc.portHandle = portHandle;
    sc.destAddr = testAddress(n);
    sc.requestedHandle = 0;
    kvt_PtpStreamHandleT h = 0;
    (void)kvt_PtpStreamCreate(&sc, &h);
}

// Counterpart of the stream creation; the caller names the handle, as none was returned there.
void kvt_DebugPtpTestStreamDelete(kvt_PtpStreamHandleT streamHandle)
{
    kvt_PtpStreamDeleteS del{};
    if (kvt_PtpStreamDeleteStructInit(&del) == KVT_OK)
        (void)kvt_PtpStreamDelete(streamHandle, &del);
}
