/* Port addresses as text: dotted IPv4, IPv6, and 802.3 MAC addresses. */
#ifndef KVT_EXAMPLE_PTP_ADDR_TEXT_H
#define KVT_EXAMPLE_PTP_ADDR_TEXT_H

#include <cstdint>

#include "kvt_Status.h"
#include "kvt_Types.h"

/* ---- Address text ------------------------------------------------------------------------ */
/* Dotted IPv4 (protocol 1), IPv6 (2) or six hexadecimal groups separated
 * by colons (3); anything else: 2042. Every group of a MAC text is at most
 * 0xFF and the whole text is consumed. */
kvt_StatusE examplePtpSocketStrToPortAddress(const char *text, kvt_PtpPortAddressS *addr);
kvt_StatusE examplePtpSocketPortAddressToStr(const kvt_PtpPortAddressS *addr, char *text, uint32_t size);

#endif
