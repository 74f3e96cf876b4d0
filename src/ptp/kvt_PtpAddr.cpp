/*
 * Validates, compares, builds and formats PTP port addresses, and supplies the record callbacks of
 * a grant table keyed by such an address. A small protocol table decides which protocol numbers
 * are known, how long their addresses must be and what they are called. Conversions to text share
 * one bounded formatter, which writes a local buffer first and then gives the caller either the
 * whole string or an empty one with an error status. No state is kept between calls, so any
 * locking of the structures passed in is up to the caller.
 */
#include "kvt_PtpAddr.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kvt_Error.h"
#include "kvt_Trace.h"

namespace {


/* Protocols 1..6: required address length and display name. */
struct ProtocolRow {
    uint16_t length;
    const char *name;
};
// Indexed directly by networkProtocol, so the row order must follow the protocol numbers. Row 0
// supplies the name for every number that is not known.
constexpr std::array<ProtocolRow, 7> protocols = {{
    {0, "UNKNOWN"},
    {4, "UDP/IPv4"},
    {16, "UDP/IPv6"},
    {6, "802.3/Ethernet"},
    {2, "DeviceNet"},
    {2, "ControlNet"},
    {6, "PROFINET"},
}};

// Guards each index into the table above. It relies on the known protocols being one unbroken
// range, so a new protocol needs both a row and a wider range here.
constexpr bool knownProtocol(uint32_t p)
{
    return p >= KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4 && p <= KVT_PTP_NETWORK_PROTOCOL_PROFINET;
}

/* Copies text into the caller's buffer when it fits whole. */
bool putText(std::string_view text, char *str, uint32_t strSize)
{
    if (strSize == 0 || text.size() >= strSize)
        return false;
    memcpy(str, text.data(), text.size());
    str[text.size()] = '\0';
    return true;
}

void clearText(char *str, uint32_t strSize)
{
    if (strSize != 0)
        str[0] = '\0';
}

/* Formats into a local buffer, then into the caller's: a failure (or a text
 * that does not fit) traces the message, empties the text and gives 2002. */
template <class Build>
kvt_StatusE formatBounded(char *str, uint32_t strSize, const char *failure, Build build)
{
    // Large enough for each format used here: at most 15 characters for IPv4, 17 for a MAC address
    // and 39 for IPv6. The failure text is passed as the trace format itself, so it must not
    // contain a percent sign.
    char text[64];
    const int n = build(text, sizeof text);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text || !putText(std::string_view(text, static_cast<size_t>(n)), str, strSize)) {
        kvt_TraceAlways(failure);
        clearText(str, strSize);
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

constexpr const char *IPV4_FAIL = "   (ERROR) Cannot convert PTP port address to IPv4 string.\r\n";
constexpr const char *MAC_FAIL = "   (ERROR) Cannot convert PTP port address to 802.3 string.\r\n";
constexpr const char *IPV6_FAIL = "   (ERROR) Cannot convert PTP port address to IPv6 string.\r\n";

/* IPv6 text of 16 bytes: the longest run of zero bytes (at least two whole
 * groups' worth) becomes "::". Returns the text length. */
int ipv6Text(const uint8_t *a, char *out, size_t outSize)
{
    int chosenStart = -1;
    int chosenLen = 0;
    int runStart = -1;
    int runLen = 0;
    for (int i = 0; i < 16; ++i) {
        if (a[i] != 0) {
            runStart = -1;
            runLen = 0;
            continue;
        }
        if (runStart < 0) {
            runStart = i;
            runLen = 0;
        }
        ++runLen;
        // A run that is already chosen just grows in place. Another run takes over only when its
        // length, rounded down to even, is above 2 and above the chosen length: 3 zero bytes round
        // to 2 and do not qualify, 4 do. Of two equal runs the earlier one stays.
        if (chosenStart == runStart)
            chosenLen = runLen;
        else if ((runLen & ~1) > 2 && (runLen & ~1) > chosenLen) {
            chosenStart = runStart;
            chosenLen = runLen;
        }
    }
    // A run is counted in bytes and may begin or end inside a group, so the loop below tests both
    // bytes and prints a group that is only half covered.
    auto inRun = [&](int i) { return chosenStart >= 0 && i >= chosenStart && i < chosenStart + chosenLen; };

    size_t len = 0;
    bool compressed = false;
    bool lastWritten = false;
    // Each printed group brings its own trailing colon. For FE 80, thirteen zero bytes and 01, the
    // run covers bytes 2 to 14: group 0 gives "fe80:", group 1 drops that colon and adds "::",
    // groups 2 to 6 are skipped, and group 7 is only half in the run and gives "1:". Removing the
    // last colon leaves "fe80::1".
    for (int g = 0; g < 8; ++g) {
        const int b0 = 2 * g;
        if (inRun(b0) && inRun(b0 + 1)) {
            lastWritten = false;
            if (compressed)
                continue;
            compressed = true;
            if (len > 0 && out[len - 1] == ':')
                --len;
            if (len + 2 >= outSize)
                return -1;
            out[len++] = ':';
            out[len++] = ':';
            continue;
        }
        const unsigned value = (static_cast<unsigned>(a[b0]) << 8) | a[b0 + 1];
        const int n = snprintf(out + len, outSize - len, "%x:", value);
        if (n < 0 || static_cast<size_t>(n) >= outSize - len)
            return -1;
        len += static_cast<size_t>(n);
        lastWritten = true;
    }
    // Only the colon of a printed group is surplus. When the text ends in the compressed run, both
    // colons belong to it, as in "::" for sixteen zero bytes.
    if (lastWritten && len > 0)
        --len;
    out[len] = '\0';
    return static_cast<int>(len);
}

// Assembled byte by byte, so the result does not depend on host byte order or on the alignment of
// p. The bytes C0 A8 01 0A give 0xC0A8010A.
uint32_t be32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint32_t be16(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 8) | p[1];
}

} // namespace

kvt_StatusE kvt_PtpPortAddressCheck(const kvt_PtpPortAddressS *pPortAddress)
{
    KVT_CHECK_POINTER(pPortAddress);
    const uint32_t protocol = pPortAddress->networkProtocol;
    // Must come before the length test, which uses the protocol as a table index.
    if (!knownProtocol(protocol)) {
        KVT_TRACE_ALWAYS_RATED("   (ERROR) Invalid networkProtocol=%u.\r\n", kvt_W(protocol));
        return KVT_PARAMETER_INVALID;
    }
    if (pPortAddress->addressLength != protocols[protocol].length) {
        KVT_TRACE_ALWAYS_RATED("   (ERROR) Invalid addressLength=%u for networkProtocol=%u.\r\n",
                        kvt_W(pPortAddress->addressLength), kvt_W(protocol));
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

// The result names the first difference found, in the order protocol, length, bytes. It is not a
// sort order, and a null argument gives its own code rather than equality.
int kvt_PtpPortAddressCompare(const kvt_PtpPortAddressS *a, const kvt_PtpPortAddressS *b)
{
    if (a == nullptr || b == nullptr)
        return KVT_PTP_ADDR_CMP_INVALID;
    if (a->networkProtocol != b->networkProtocol)
        return KVT_PTP_ADDR_CMP_PROTOCOL;
    if (a->addressLength != b->addressLength)
        return KVT_PTP_ADDR_CMP_LENGTH;
    // Only the bytes in use are compared, so leftovers behind a 4-byte IPv4 address do not matter.
    // The cap keeps an oversized addressLength from reading past the field; this function does not
    // validate the length itself.
    const size_t n = a->addressLength < KVT_PTP_PORT_ADDRESS_FIELD_LEN ? a->addressLength : KVT_PTP_PORT_ADDRESS_FIELD_LEN;
    return memcmp(a->addressField, b->addressField, n) == 0 ? KVT_PTP_ADDR_CMP_EQUAL : KVT_PTP_ADDR_CMP_ADDRESS;
}

uint16_t kvt_PtpPortAddressLengthGet(uint32_t networkProtocol)
{
    return knownProtocol(networkProtocol) ? protocols[networkProtocol].length : 0;
}

const char *kvt_PtpNetworkProtocolToStr(uint32_t networkProtocol)
{
    return protocols[knownProtocol(networkProtocol) ? networkProtocol : 0].name;
}

kvt_StatusE kvt_PtpConvertIPv4ToPortAddress(const char *ipAddr, kvt_PtpPortAddressS *pPortAddress)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpConvertIPv4ToPortAddress:");
    KVT_CHECK_POINTER(ipAddr);
    KVT_CHECK_POINTER(pPortAddress);
    unsigned short b[4] = {};
    if (sscanf(ipAddr, "%3hu.%3hu.%3hu.%3hu", &b[0], &b[1], &b[2], &b[3]) != 4 || b[0] > 255 || b[1] > 255 ||
        b[2] > 255 || b[3] > 255) {
        kvt_TraceAlways("   (ERROR) Cannot convert ipAddr=%s.\r\n", kvt_W(ipAddr));
        return KVT_PARAMETER_INVALID;
    }
    // Built locally from zero and assigned at the end, so the unused address bytes are 0 and a
    // failed conversion leaves the caller's structure as it was.
    kvt_PtpPortAddressS address{};
    address.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4;
    address.addressLength = 4;
    for (int i = 0; i < 4; ++i)
        address.addressField[i] = static_cast<uint8_t>(b[i]);
    *pPortAddress = address;
    return KVT_OK;
}

kvt_StatusE kvt_PtpConvertEth2ToPortAddress(const uint8_t *eth2Address, kvt_PtpPortAddressS *pPortAddress)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpConvertEth2ToPortAddress:");
    KVT_CHECK_POINTER(eth2Address);
    KVT_CHECK_POINTER(pPortAddress);
    kvt_PtpPortAddressS address{};
    address.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3;
    address.addressLength = 6;
    // Reads exactly six bytes, which the caller must provide; the pointer carries no length.
    memcpy(address.addressField, eth2Address, 6);
    *pPortAddress = address;
    return KVT_OK;
}

kvt_StatusE kvt_PtpConvertPortAddressToIPv4(const kvt_PtpPortAddressS *pPortAddress, char *ipAddr, uint32_t ipAddrSize)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpConvertPortAddressToIPv4:");
    KVT_CHECK_POINTER(pPortAddress);
    KVT_CHECK_POINTER(ipAddr);
    clearText(ipAddr, ipAddrSize);
    if (pPortAddress->networkProtocol != KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4) {
        kvt_TraceAlways("   (ERROR) Port address is not a UDP/IPv4 address.\r\n");
        return KVT_PARAMETER_INVALID;
    }
    if (pPortAddress->addressLength != 4) {
        kvt_TraceAlways("   (ERROR) UDP/IPv4 port addressLength=%u (must be %u).\r\n",
                        kvt_W(pPortAddress->addressLength), kvt_W(4));
        return KVT_PARAMETER_INVALID;
    }
    return kvt_PtpIPv4ToStr(pPortAddress->addressField, ipAddr, ipAddrSize);
}

kvt_StatusE kvt_PtpPortAddressToStr(const kvt_PtpPortAddressS *pAddr, char *str, uint32_t strSize)
{
    KVT_CHECK_POINTER(pAddr);
    KVT_CHECK_POINTER(str);
    // Emptied before the checks, so every later refusal leaves an empty string instead of old
    // text. With strSize 0 nothing is written.
    clearText(str, strSize);
    // The formatters below read a fixed number of bytes and take no length, so protocol and length
    // have to agree first.
    const kvt_StatusE status = kvt_PtpPortAddressCheck(pAddr);
    if (status != KVT_OK)
        return status;
    switch (pAddr->networkProtocol) {
    case KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4:
        return kvt_PtpIPv4ToStr(pAddr->addressField, str, strSize);
    case KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6:
        return kvt_PtpIPv6ToStr(pAddr->addressField, str, strSize);
    case KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3:
        return kvt_PtpPortAddressToMacStr(pAddr->addressField, str, strSize);
    // Reached by DeviceNet, ControlNet and PROFINET addresses: they pass the check but have no
    // text form here, hence a different status from that of a malformed address.
    default:
        kvt_TraceAlways("Unable to convert port address to string (networkProtocol=%d)", kvt_W(pAddr->networkProtocol));
        return KVT_INVALID_OPERATION;
    }
}

kvt_StatusE kvt_PtpIPv4ToStr(const uint8_t *addr, char *str, uint32_t strSize)
{
    KVT_CHECK_POINTER(addr);
    KVT_CHECK_POINTER(str);
    return formatBounded(str, strSize, IPV4_FAIL, [&](char *text, size_t size) {
        return snprintf(text, size, "%d.%d.%d.%d", addr[0], addr[1], addr[2], addr[3]);
    });
}

kvt_StatusE kvt_PtpPortAddressToIPv4Str(const uint8_t *addr, char *str, uint32_t strSize)
{
    return kvt_PtpIPv4ToStr(addr, str, strSize);
}

kvt_StatusE kvt_PtpPortAddressToMacStr(const uint8_t *addr, char *str, uint32_t strSize)
{
    KVT_CHECK_POINTER(addr);
    KVT_CHECK_POINTER(str);
    return formatBounded(str, strSize, MAC_FAIL, [&](char *text, size_t size) {
        return snprintf(text, size, "%02X:%02X:%02X:%02X:%02X:%02X", addr[0], addr[1], addr[2], addr[3], addr[4],
                        addr[5]);
    });
}

kvt_StatusE kvt_PtpIPv6ToStr(const uint8_t *addr, char *str, uint32_t strSize)
{
    KVT_CHECK_POINTER(addr);
    KVT_CHECK_POINTER(str);
    // The -1 that ipv6Text returns for lack of space takes the same failure path as a negative
    // snprintf result.
    return formatBounded(str, strSize, IPV6_FAIL, [&](char *text, size_t size) { return ipv6Text(addr, text, size); });
}

kvt_StatusE kvt_PtpPortAddressToIPv6Str(const uint8_t *addr, char *str, uint32_t strSize)
{
    return kvt_PtpIPv6ToStr(addr, str, strSize);
}

void kvt_PtpPortAddressShow(const kvt_PtpPortAddressS *pPortAddress)
{
    if (pPortAddress == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pPortAddress");
        return;
    }
    const uint8_t *f = pPortAddress->addressField;
    const uint32_t protocol = pPortAddress->networkProtocol;
    const char *name = kvt_PtpNetworkProtocolToStr(protocol);
    // The layout follows the protocol alone and addressLength is not consulted, so this also
    // prints an address that kvt_PtpPortAddressCheck would refuse for its length.
    switch (protocol) {
    case KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4:
        kvt_TraceAlways("   portAddress=0x%08lX (%s)", kvt_W(be32(f)), kvt_W(name));
        break;
    case KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6:
        kvt_TraceAlways("   portAddress=0x%08lX.%08lX.%08lX.%08lX (%s)", kvt_W(be32(f)), kvt_W(be32(f + 4)),
                        kvt_W(be32(f + 8)), kvt_W(be32(f + 12)), kvt_W(name));
        break;
    case KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3:
    case KVT_PTP_NETWORK_PROTOCOL_PROFINET:
        kvt_TraceAlways("   portAddress=0x%04lX.%04lX.%04lX (%s)", kvt_W(be16(f)), kvt_W(be16(f + 2)),
                        kvt_W(be16(f + 4)), kvt_W(name));
        break;
    case KVT_PTP_NETWORK_PROTOCOL_DEVICENET:
    case KVT_PTP_NETWORK_PROTOCOL_CONTROLNET:
        kvt_TraceAlways("   portAddress=0x%04lX.%04lX (%s)", kvt_W(be16(f)), kvt_W(be16(f + 2)), kvt_W(name));
        break;
    default:
        kvt_TraceAlways("   portAddress transport type is UNKNOWN.");
        break;
    }
}

void kvt_PtpGrantTblEntryCopy(const void *key, void *entry, uint32_t /*index*/)
{
    if (key == nullptr || entry == nullptr)
        return;
    auto *grant = static_cast<kvt_PtpGrantConfigS *>(entry);
    // The key is a whole port address, copied with its protocol and length because the compare
    // below looks at both. A new record starts with the default message mask.
    memcpy(&grant->address, key, sizeof grant->address);
    grant->msgTypeMask = KVT_PTP_GRANT_DEFAULT_MASK;
}

int kvt_PtpGrantTblEntryCompare(const void *key, const void *entry)
{
    if (key == nullptr || entry == nullptr)
        return KVT_FALSE;
    const auto *grant = static_cast<const kvt_PtpGrantConfigS *>(entry);
    // The comparison's codes say how two addresses differ, while a table match needs yes or no, so
    // everything but equality becomes KVT_FALSE.
    return kvt_PtpPortAddressCompare(static_cast<const kvt_PtpPortAddressS *>(key), &grant->address) ==
                   KVT_PTP_ADDR_CMP_EQUAL
               ? KVT_TRUE
               : KVT_FALSE;
}

// Filled by position: the function that initialises a record comes first, the one that matches it
// second.
const kvt_PtpArrayTblOpsS kvt_PtpGrantTblOps = {kvt_PtpGrantTblEntryCopy, kvt_PtpGrantTblEntryCompare};
