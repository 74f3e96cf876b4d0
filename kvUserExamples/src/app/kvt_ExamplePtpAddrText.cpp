/* Port addresses as text. */
#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_ExamplePtpAddrText.h"
#include "kvt_Trace.h"

namespace {

constexpr uint32_t IPV4_TEXT_MIN = 16;
constexpr uint32_t IPV6_TEXT_MIN = 46;
constexpr uint32_t MAC_TEXT_LEN = 17;

// Gives -1 for the colon and the terminator too, which is what ends a group in parseMac.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Six groups of one or two hexadecimal digits separated by colons, and
 * nothing else. */
bool parseMac(const char *text, uint8_t mac[6])
{
    const char *p = text;
    for (int g = 0; g < 6; g++) {
        int value = 0;
        int digits = 0;
        // The third digit is refused as soon as it is read, so value never passes 255 and the cast
        // below loses nothing: "1a" gives 1 * 16 + 10 = 26.
        for (int d; (d = hexDigit(*p)) >= 0; p++) {
            value = value * 16 + d;
            if (++digits > 2)
                return false;
        }
        if (digits == 0)
            return false;
        mac[g] = static_cast<uint8_t>(value);
        if (g < 5) {
            if (*p != ':')
                return false;
            p++;
        }
    }
    return *p == '\0';
}

} // namespace

kvt_StatusE examplePtpSocketStrToPortAddress(const char *text, kvt_PtpPortAddressS *addr)
{
    KVT_CHECK_POINTER(text);
    KVT_CHECK_POINTER(addr);
    kvt_PtpPortAddressS a{};
    // The order of the attempts does not matter for a MAC text: six groups without a double colon
    // are no valid IPv6 address, so inet_pton refuses them and parseMac gets its turn. The result
    // is built in a local record, so *addr keeps its old content on failure.
    if (inet_pton(AF_INET, text, a.addressField) == 1) {
        a.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4;
        a.addressLength = 4;
        kvt_TraceLog(KVT_TRACE_MOD_NETIF, 5, "examplePtpSocketStrToPortAddress: converted IPv4 string %s", kvt_W(text));
    } else if (inet_pton(AF_INET6, text, a.addressField) == 1) {
        a.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6;
        a.addressLength = 16;
        kvt_TraceLog(KVT_TRACE_MOD_NETIF, 5, "examplePtpSocketStrToPortAddress: converted IPv6 string %s", kvt_W(text));
    } else if (parseMac(text, a.addressField)) {
        a.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3;
        a.addressLength = 6;
        kvt_TraceLog(KVT_TRACE_MOD_NETIF, 5, "examplePtpSocketStrToPortAddress: converted 802.3 string %s", kvt_W(text));
    } else {
        kvt_TraceAlways("examplePtpSocketStrToPortAddress: ERROR cannot convert string %s to kvt_PortAddress (unsupported protocol?)",
                        kvt_W(text));
        return KVT_INVALID_OPERATION;
    }
    *addr = a;
    return KVT_OK;
}

kvt_StatusE examplePtpSocketPortAddressToStr(const kvt_PtpPortAddressS *addr, char *text, uint32_t size)
{
    KVT_CHECK_POINTER(text);
    if (size == 0)
        return KVT_ERROR;
    // The text is emptied before addr is looked at, so a caller that prints it after an error
    // finds a terminated string.
    text[0] = '\0';
    if (addr == nullptr)
        return KVT_ERROR;
    switch (addr->networkProtocol) {
    case KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4:
        if (size < IPV4_TEXT_MIN || inet_ntop(AF_INET, addr->addressField, text, size) == nullptr) {
            text[0] = '\0';
            return KVT_ERROR;
        }
        return KVT_OK;
    case KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6:
        if (size < IPV6_TEXT_MIN || inet_ntop(AF_INET6, addr->addressField, text, size) == nullptr) {
            text[0] = '\0';
            return KVT_ERROR;
        }
        return KVT_OK;
    case KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3: {
        const uint8_t *m = addr->addressField;
        const int n = snprintf(text, size, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
        // snprintf returns the length it wanted to write, so a short buffer shows here: the 17
        // characters need a size of at least 18.
        return n == static_cast<int>(MAC_TEXT_LEN) && static_cast<uint32_t>(n) < size ? KVT_OK : KVT_ERROR;
    }
    case KVT_PTP_NETWORK_PROTOCOL_NONE: {
        const int n = snprintf(text, size, "UNKNOWN protocol");
        return n >= 0 && static_cast<uint32_t>(n) < size ? KVT_OK : KVT_ERROR;
    }
    default:
        kvt_TraceAlways("examplePtpSocketPortAddressToStr: ERROR unsupported protocol %d", kvt_W(addr->networkProtocol));
        return KVT_INVALID_OPERATION;
    }
}
