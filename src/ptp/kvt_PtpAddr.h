/* PTP port addresses (kvt_PtpPortAddressS): checks, comparison, conversions
 * from and to text, the display, and the two record operations of a port's
 * grant table.
 *
 * Every text output is bounded by the size the caller gives (the default is
 * the size the text needs at most); a text that does not fit is refused and
 * left empty. A length field is never trusted beyond the 16 bytes of
 * addressField. */
#ifndef KVT_PTP_ADDR_H
#define KVT_PTP_ADDR_H

#include <cstdint>
#include "kvt_PtpArray.h"
#include "kvt_PtpTypes.h"

/* Text sizes, terminator included. */
constexpr uint32_t KVT_PTP_IPV4_STR_LEN = 16;      /* "255.255.255.255" */
constexpr uint32_t KVT_PTP_MAC_STR_LEN = 18;       /* "FF:FF:FF:FF:FF:FF" */
constexpr uint32_t KVT_PTP_IPV6_STR_LEN = 46;      /* as INET6_ADDRSTRLEN; the longest text needs 40 */
constexpr uint32_t KVT_PTP_PORT_ADDRESS_STR_LEN = 46;

/* Results of kvt_PtpPortAddressCompare. */
enum : int {
    KVT_PTP_ADDR_CMP_EQUAL = 0,
    KVT_PTP_ADDR_CMP_PROTOCOL = 1,
    KVT_PTP_ADDR_CMP_LENGTH = 2,
    KVT_PTP_ADDR_CMP_ADDRESS = 3,
    KVT_PTP_ADDR_CMP_INVALID = -1, /* a NULL operand */
};

/* KVT_OK when networkProtocol is 1..6 and addressLength the protocol's
 * length; else traced and KVT_PARAMETER_INVALID (NULL: KVT_INVALID_POINTER). */
kvt_StatusE kvt_PtpPortAddressCheck(const kvt_PtpPortAddressS *pPortAddress);

/* 0 equal; 1 networkProtocol differs; 2 addressLength differs; 3 the first
 * addressLength bytes (at most 16) differ; -1 for a NULL operand. */
int kvt_PtpPortAddressCompare(const kvt_PtpPortAddressS *a, const kvt_PtpPortAddressS *b);

/* Length of the protocol's addresses; 0 for protocols outside 1..6. */
uint16_t kvt_PtpPortAddressLengthGet(uint32_t networkProtocol);

/* Name of the protocol for displays, or "UNKNOWN". */
const char *kvt_PtpNetworkProtocolToStr(uint32_t networkProtocol);

/* Dotted IPv4 text to a UDP/IPv4 address. */
kvt_StatusE kvt_PtpConvertIPv4ToPortAddress(const char *ipAddr, kvt_PtpPortAddressS *pPortAddress);

/* 6-byte MAC address to an IEEE 802.3 address. */
kvt_StatusE kvt_PtpConvertEth2ToPortAddress(const uint8_t *eth2Address, kvt_PtpPortAddressS *pPortAddress);

/* A UDP/IPv4 address as dotted text. */
kvt_StatusE kvt_PtpConvertPortAddressToIPv4(const kvt_PtpPortAddressS *pPortAddress, char *ipAddr,
                                            uint32_t ipAddrSize = KVT_PTP_IPV4_STR_LEN);

/* An address as text by its protocol (IPv4, IPv6, 802.3); the check's status
 * for a bad address, KVT_INVALID_OPERATION for the other protocols. */
kvt_StatusE kvt_PtpPortAddressToStr(const kvt_PtpPortAddressS *pAddr, char *str,
                                    uint32_t strSize = KVT_PTP_PORT_ADDRESS_STR_LEN);

/* Texts of raw address bytes (4, 6 or 16 bytes). */
kvt_StatusE kvt_PtpIPv4ToStr(const uint8_t *addr, char *str, uint32_t strSize = KVT_PTP_IPV4_STR_LEN);
kvt_StatusE kvt_PtpPortAddressToIPv4Str(const uint8_t *addr, char *str, uint32_t strSize = KVT_PTP_IPV4_STR_LEN);
kvt_StatusE kvt_PtpPortAddressToMacStr(const uint8_t *addr, char *str, uint32_t strSize = KVT_PTP_MAC_STR_LEN);
kvt_StatusE kvt_PtpIPv6ToStr(const uint8_t *addr, char *str, uint32_t strSize = KVT_PTP_IPV6_STR_LEN);
kvt_StatusE kvt_PtpPortAddressToIPv6Str(const uint8_t *addr, char *str, uint32_t strSize = KVT_PTP_IPV6_STR_LEN);

/* Traces the address always, in the form of its protocol. */
void kvt_PtpPortAddressShow(const kvt_PtpPortAddressS *pPortAddress);

/* ---- Grant table ------------------------------------------------------------
 * One entry of a port's grant table: the far end's address (the key) and the
 * message types granted to it (bit n = messageType n). */
struct kvt_PtpGrantConfigS {
    kvt_PtpPortAddressS address;
    uint32_t msgTypeMask;
};

/* Mask of a new entry: Sync, Delay_Resp, Pdelay_Resp and Announce. */
constexpr uint32_t KVT_PTP_GRANT_DEFAULT_MASK = 0x0A09;

/* Record operations of the grant table: the key is a kvt_PtpPortAddressS,
 * the entry a kvt_PtpGrantConfigS. */
void kvt_PtpGrantTblEntryCopy(const void *key, void *entry, uint32_t index);
int kvt_PtpGrantTblEntryCompare(const void *key, const void *entry);

extern const kvt_PtpArrayTblOpsS kvt_PtpGrantTblOps;

#endif
