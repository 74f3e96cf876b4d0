#include "kvt_DebugPtpTables.h"

#include "kvt_DebugBoard.h"
#include "kvt_PtpAcceptTbl.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpMsg.h"

namespace {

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

kvt_PtpPortAddressS testAddress(uint8_t n)
{
    kvt_PtpPortAddressS a{};
    a.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4;
    a.addressLength = 4;
    a.addressField[0] = 10;
    a.addressField[3] = n;
    return a;
}

/* Runs fn(port) under the clock mutex of the port. */
template <class Fn>
kvt_StatusE withPort(kvt_PtpPortHandleT h, Fn fn)
{
    kvt_PtpPortS *port = nullptr;
    kvt_StatusE s = kvt_PtpPortDataGet(h, &port);
    if (s != KVT_OK)
        return s;
    if (port == nullptr || port->clock == nullptr)
        return KVT_NOT_INITIALISED;
    s = kvt_PtpClockMutexTake(port->clock);
    if (s != KVT_OK)
        return s;
    fn(*port);
    return kvt_PtpClockMutexGive(port->clock, KVT_OK);
}

void printAcceptable(const kvt_PtpArrayTblS &t, bool master)
{
    if (t.count == 0) {
        kvt_DebugPrintf("  >> EMPTY <<\n");
        return;
    }
    for (uint32_t i = 0; i < t.count && i < t.capacity; ++i) {
        const auto *e = static_cast<const kvt_PtpAcceptableTblEntryS *>(kvt_PtpArrayTblEntryAt(&t, i));
        if (e == nullptr)
            break;
        printAddress(e->portAddress);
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
        for (uint32_t type = 0; type < KVT_PTP_NUM_MSG_TYPES; ++type)
            if ((KVT_PTP_ACCEPTABLE_MSG_COUNT_MASK >> type & 1u) != 0)
                kvt_DebugPrintf("%21s    |  %d \n", kvt_PtpV2MsgTypeToStr(type),
                                static_cast<int>(p.acceptableMasterDiscards[type]));
    });
}

kvt_StatusE kvt_DebugPtpPortAcceptableSlaveTable(kvt_PtpPortHandleT h)
{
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
    return withPort(h, [h](const kvt_PtpPortS &p) {
        const kvt_PtpArrayTblS &t = p.grantTbl;
        kvt_DebugPrintf("Port %u: Grant Table\n", h);
        kvt_DebugPrintf("   default denyService=%s, size=%u, max=%u\n\n",
                        truth(p.config.unicastNegotiation.denyServiceRequests), t.count, t.capacity);
        if (t.count == 0)
            return;
        kvt_DebugPrintf(" Port Address (PROTOCOL) | Message Types\n");
        kvt_DebugPrintf("%s", RULE);
        for (uint32_t i = 0; i < t.count && i < t.capacity; ++i) {
            const auto *e = static_cast<const kvt_PtpGrantConfigS *>(kvt_PtpArrayTblEntryAt(&t, i));
            if (e == nullptr)
                break;
            printAddress(e->address);
            bool first = true;
            for (uint32_t type = 0; type < KVT_PTP_NUM_MSG_TYPES; ++type) {
                if ((e->msgTypeMask >> type & 1u) == 0)
                    continue;
                kvt_DebugPrintf("%s %s\n", first ? "" : "                         |", kvt_PtpV2MsgTypeToStr(type));
                first = false;
            }
            if (first)
                kvt_DebugPrintf(" NONE\n");
            kvt_DebugPrintf("%s", RULE);
        }
    });
}

/* ---- Test objects ---------------------------------------------------------------------------------- */

void kvt_DebugPtpTestPortCreate(uint8_t n)
{
    kvt_PtpPortCreateS pc{};
    if (kvt_PtpPortCreateStructInit(&pc) != KVT_OK)
        return;
    pc.clockHandle = 0;
    pc.portNumber = 1;
    pc.localAddr = testAddress(n);
    pc.requestedHandle = 0;
    kvt_PtpPortHandleT h = 0;
    (void)kvt_PtpPortCreate(&pc, &h);
}

void kvt_DebugPtpTestPortDelete(kvt_PtpPortHandleT portHandle)
{
    kvt_PtpPortDeleteS del{};
    if (kvt_PtpPortDeleteStructInit(&del) == KVT_OK)
        (void)kvt_PtpPortDelete(portHandle, &del);
}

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

void kvt_DebugPtpTestStreamDelete(kvt_PtpStreamHandleT streamHandle)
{
    kvt_PtpStreamDeleteS del{};
    if (kvt_PtpStreamDeleteStructInit(&del) == KVT_OK)
        (void)kvt_PtpStreamDelete(streamHandle, &del);
}
