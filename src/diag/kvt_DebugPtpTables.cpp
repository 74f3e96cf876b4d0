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
