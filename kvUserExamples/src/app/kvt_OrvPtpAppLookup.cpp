/*
 * Answers questions about the streams, ports and clock held in the shared object gExampleApp by
 * searching it afresh on each call; nothing is cached and the object is not changed here. An
 * address text is turned into bytes and compared with the far end of each stream, while an
 * interface name is compared with port names, a LAG port being expanded into its members first.
 * Both clock checks go through one accessor for the target clock. A registrar object hands one of
 * them to the ToD engine during static initialization, so that check has to cope with a clock that
 * is not set yet.
 */
#include "kvt_OrvPtpAppLookup.h"

#include <array>
#include <cstring>

#include "kvt_ExampleMain.h"
#include "kvt_ExamplePtpSocket.h"
#include "kvt_OrvText.h"
#include "kvt_OrvTodEngine.h"
#include "kvt_PtpAddr.h"
#include "kvt_Trace.h"

namespace {

constexpr uint32_t MAX_STREAMS = 8;
constexpr uint32_t ADDR_TEXT_SIZE = 64;

/* Text of a far-end address: MAC text or dotted IPv4 text. */
void addrText(const kvt_PtpPortAddressS &a, bool mac, char (&buf)[ADDR_TEXT_SIZE])
{
    // Keeps the trace text a valid empty string should the converter write nothing.
    buf[0] = '\0';
    if (mac)
        kvt_PtpPortAddressToMacStr(a.addressField, buf, sizeof buf);
    else
        kvt_PtpPortAddressToIPv4Str(a.addressField, buf, sizeof buf);
}

/* The streams the lookups walk: 0..7 below the application's count. */
uint32_t streamsToWalk()
{
    // Callers index the stream array without a test of their own, so a NULL array must give zero
    // whatever the count says.
    if (gExampleApp.stream == nullptr)
        return 0;
    // A count of 3 gives 3, a count of 12 gives 8.
    return gExampleApp.streamCount < MAX_STREAMS ? gExampleApp.streamCount : MAX_STREAMS;
}

/* A colon-separated text is a MAC address, parsed strictly (six groups of
 * at most two hexadecimal digits, nothing after them). */
bool macPortAddress(const char *text, kvt_PtpPortAddressS *out)
{
    // The text is parsed into a temporary that must come out as IEEE 802.3, and its bytes are then
    // converted into out. The && chain stops at the first failure, so the conversion runs only on
    // a good parse.
    kvt_PtpPortAddressS parsed{};
    return examplePtpSocketStrToPortAddress(text, &parsed) == KVT_OK &&
           parsed.networkProtocol == KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3 &&
           kvt_PtpConvertEth2ToPortAddress(parsed.addressField, out) == KVT_OK;
}

/* The application clock of TARGET_DPLL, or NULL while there is none. */
const exampleAppClockS *targetClock(const char *fn, int clockIndex)
{
    // A nonzero index is only reported: the argument never selects a clock, and the lookup goes on
    // with TARGET_DPLL.
    if (clockIndex != 0)
        kvt_TraceAlways("%s(): Invalid clkIndx..assuming it is 0 ", kvt_W(fn));
    if (gExampleApp.clock == nullptr || gExampleApp.clockCount <= TARGET_DPLL)
        return nullptr;
    return &gExampleApp.clock[TARGET_DPLL];
}

/* The up to four member names of a LAG, each a terminated buffer. */
struct LagMembers {
    char name[EXAMPLE_LAG_MEMBER_COUNT][EXAMPLE_LAG_MEMBER_NAME_SIZE] = {};
    // Points into name of the same object, in the form OrvGetLagMembers takes. A copied LagMembers
    // would still point into the original's buffers, so use it in place as a local.
    std::array<char *, EXAMPLE_LAG_MEMBER_COUNT> ptr{};
    LagMembers()
    {
        for (uint32_t i = 0; i < EXAMPLE_LAG_MEMBER_COUNT; ++i)
            ptr[i] = name[i];
    }
    bool fetch(const char *lagName) { return OrvGetLagMembers(lagName, ptr.data()) == 0; }
};

// Matches "lag" in lower case anywhere in the name, not just at the start.
bool containsLag(std::string_view name)
{
    return name.find("lag") != std::string_view::npos;
}

} // namespace

int OrvGetStreamIdForClockSource(const char *text)
{
    constexpr const char *FN = "OrvGetStreamIdForClockSource";
    kvt_TraceAlways("%s():Entry transportAddr= (%s)", kvt_W(FN), kvt_W(text != nullptr ? text : "NULL"));
    if (text == nullptr) {
        kvt_TraceAlways("%s(): NULL Clock IP address", kvt_W(FN));
        return -1;
    }
    kvt_PtpPortAddressS want{};
    // A colon alone decides between the two parsers, and the same flag later picks the text form
    // of the traced addresses.
    const bool mac = strchr(text, ':') != nullptr;
    if (mac) {
        if (!macPortAddress(text, &want)) {
            kvt_TraceAlways("%s():Error converting MAC Addr to PortAddr (%s)", kvt_W(FN), kvt_W(text));
            return -1;
        }
    } else if (examplePtpSocketStrToPortAddress(text, &want) != KVT_OK) {
        kvt_TraceAlways("%s():Error converting IPv4Addr to PortAddr (%s)", kvt_W(FN), kvt_W(text));
        return -1;
    }
    const uint32_t count = streamsToWalk();
    for (uint32_t i = 0; i < count; ++i) {
        const exampleAppStreamS &s = gExampleApp.stream[i];
        const kvt_PtpPortAddressS &a = s.ptpStream.destAddr;
        char have[ADDR_TEXT_SIZE];
        // This text serves the traces only; the match below is made on the raw address bytes.
        addrText(a, mac, have);
        /* Only the bytes both addresses hold are compared. */
        const bool match = a.addressLength != 0 && a.addressLength <= sizeof a.addressField &&
                           a.addressLength <= want.addressLength &&
                           memcmp(a.addressField, want.addressField, a.addressLength) == 0;
        // A stream with address length 0 never gets here; without that test memcmp over zero bytes
        // would report equality and an unset stream would match any address. The first matching
        // stream wins.
        if (match) {
            kvt_TraceAlways("^%s^(): Matching Clock source found indx=%d serverId=%d addr=^%s^ addrLen=%d addrType=%d",
                            kvt_W(text), kvt_W(i), kvt_W(s.pkr.serverId), kvt_W(have), kvt_W(a.addressLength),
                            kvt_W(a.networkProtocol));
            return static_cast<int>(i);
        }
        kvt_TraceAlways("^%s^(): Clock source finding loop indx=%d serverId=%d addr=^%s^ addrLen=%d addrType=%d",
                        kvt_W(text), kvt_W(i), kvt_W(s.pkr.serverId), kvt_W(have), kvt_W(a.addressLength),
                        kvt_W(a.networkProtocol));
    }
    kvt_TraceAlways("%s(): No matching Clock source found ", kvt_W(FN));
    return -1;
}

int OrvPrintStreamAddr(void)
{
    const uint32_t count = streamsToWalk();
    for (uint32_t i = 0; i < count; ++i) {
        const exampleAppStreamS &s = gExampleApp.stream[i];
        const kvt_PtpPortAddressS &a = s.ptpStream.destAddr;
        // The listing ends at the first stream without an address, so streams after such a gap are
        // not traced.
        if (a.addressLength == 0)
            break;
        char have[ADDR_TEXT_SIZE];
        // Anything other than UDP over IPv4 is printed in MAC form.
        addrText(a, a.networkProtocol != KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4, have);
        kvt_TraceAlways("%s(): Clock source finding loop indx=%d serverId=%d addr=%s addrLen=%d addrType=%d",
                        kvt_W("OrvPrintStreamAddr"), kvt_W(i), kvt_W(s.pkr.serverId), kvt_W(have),
                        kvt_W(a.addressLength), kvt_W(a.networkProtocol));
    }
    return 0;
}

// The result is the position in the port array. With ports "eth0" and "lag1", the latter holding
// members "eth2" and "eth3", the name "eth3" gives 1. The first port that matches ends the search.
int16_t OrvGetPkrServerIdFromIfName(const char *name)
{
    constexpr const char *FN = "OrvGetPkrServerIdFromIfName";
    if (name == nullptr || containsLag(name)) {
        kvt_TraceAlways("%s(): Invalid ifName pointer or a LAG interface=%s", kvt_W(FN),
                        kvt_W(name != nullptr ? name : "NULL"));
        return -1;
    }
    const uint32_t count = gExampleApp.port != nullptr ? gExampleApp.portCount : 0;
    // The INT16_MAX bound keeps the index representable in the return type, so a valid result
    // cannot turn negative and be taken for -1.
    for (uint32_t i = 0; i < count && i <= INT16_MAX; ++i) {
        const std::string_view ifName = kvt_OrvField(gExampleApp.port[i].ifName);
        if (!containsLag(ifName)) {
            if (ifName == name)
                return static_cast<int16_t>(i);
            continue;
        }
        LagMembers m;
        // A string_view need not end in a terminator, and the member lookup takes a C string,
        // hence the copy.
        const std::string lagName(ifName);
        // A failed member lookup ends the whole search, so ports after this LAG are not examined.
        if (!m.fetch(lagName.c_str())) {
            kvt_TraceAlways("%s():Error retrieving lag member ports for %s", kvt_W(FN), kvt_W(lagName.c_str()));
            return -1;
        }
        // Empty slots are unused members and are skipped, so they cannot match an empty name.
        for (const auto &member : m.name)
            if (member[0] != '\0' && kvt_OrvField(member) == name)
                return static_cast<int16_t>(i);
    }
    return -1;
}

kvt_StatusE OrvGetFirstLagMemberPort(const char *lagName, char *out)
{
    constexpr const char *FN = "OrvGetFirstLagMemberPort";
    if (lagName == nullptr || out == nullptr) {
        kvt_TraceAlways("%s(): Null input parameters", kvt_W(FN));
        return KVT_ERROR;
    }
    LagMembers m;
    if (!m.fetch(lagName)) {
        kvt_TraceAlways("%s():Error retrieving lag member ports for %s", kvt_W(FN), kvt_W(lagName));
        return KVT_ERROR;
    }
    for (auto &member : m.name) {
        // Forces a terminator into the last byte, which bounds the strlen below and limits the
        // copy to EXAMPLE_LAG_MEMBER_NAME_SIZE bytes.
        member[EXAMPLE_LAG_MEMBER_NAME_SIZE - 1] = '\0';
        if (member[0] == '\0')
            continue;
        kvt_TraceLog(KVT_TRACE_MOD_NETIF, 2, "%s():Using LAG member port %s", kvt_W(FN), kvt_W(member));
        // The only write to out: on every KVT_ERROR return the caller's buffer is unchanged.
        memcpy(out, member, strlen(member) + 1);
        return KVT_OK;
    }
    kvt_TraceAlways("%s():No lag member ports for %s", kvt_W(FN), kvt_W(lagName));
    return KVT_ERROR;
}

int OrvCheckClockTypeForMasterMode(int clockIndex)
{
    constexpr const char *FN = "OrvCheckClockTypeForMasterMode";
    const exampleAppClockS *c = targetClock(FN, clockIndex);
    // With no target clock the test fails and the answer is 1, the same as for a clock that is not
    // slave-only.
    if (c != nullptr && c->ptpClock.defaultDS.slaveOnly == KVT_TRUE) {
        kvt_TraceLog(KVT_TRACE_MOD_BOARD_TIME, 1, "%s(): OC-Slave clock type ", kvt_W(FN));
        return 0;
    }
    kvt_TraceLog(KVT_TRACE_MOD_BOARD_TIME, 1, "%s(): OC-Master or Boundary clock type ", kvt_W(FN));
    return 1;
}

int OrvCheckClockTypeForOrdinaryMaster(int clockIndex)
{
    constexpr const char *FN = "OrvCheckClockTypeForOrdinaryMaster";
    const exampleAppClockS *c = targetClock(FN, clockIndex);
    // Tests the application's own slave mark, not slaveOnly of the default data set, so the two
    // checks can differ: a clock with slave set and slaveOnly false gives 0 here and 1 in
    // OrvCheckClockTypeForMasterMode. A missing clock gives 1.
    if (c != nullptr && c->slave != 0) {
        kvt_TraceLog(KVT_TRACE_MOD_BOARD_TIME, 1, "%s(): OC-Slave clock or boundary type ", kvt_W(FN));
        return 0;
    }
    kvt_TraceLog(KVT_TRACE_MOD_BOARD_TIME, 1, "%s(): OC-Master type ", kvt_W(FN));
    return 1;
}

namespace {

/* The board's ToD engine asks the clock kind through this registration,
 * made when the program loads: the board sits below the application. */
struct TodClockKindRegistrar {
    // Runs before main, in an order relative to other source files that C++ leaves open, so the
    // registration function must not depend on objects another file constructs dynamically.
    TodClockKindRegistrar() { kvt_OrvTodClockKindRegister(OrvCheckClockTypeForOrdinaryMaster); }
} todClockKindRegistrar;

} // namespace
