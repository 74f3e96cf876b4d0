/* Interface operations: read or change one network interface (hardware
 * address, IPv4 address, promiscuous mode, address aliases) through interface
 * ioctls on a throw-away datagram socket of the calling thread's network
 * namespace. */
#ifndef KVT_OS_NET_IF_H
#define KVT_OS_NET_IF_H

#include <cstdint>
#include "kvt_Status.h"

/* Longest interface name an interface request carries; longer names are cut. */
constexpr uint32_t OS_IF_NAME_MAX = 15;

/* Length of a hardware (MAC) address. */
constexpr uint32_t OS_MAC_ADDR_LEN = 6;

/* Room for a dotted IPv4 text with its terminator ("255.255.255.255"). */
constexpr uint32_t OS_IPV4_TEXT_SIZE = 16;

/* Reads the 6-byte hardware address of ifName into macAddr. 0, or -1 after a
 * trace of the reason. */
int osGetMacAddr(const char *ifName, uint8_t *macAddr);

/* Writes the interface's IPv4 address as dotted text into ipAddr: at most
 * size bytes, always terminated. 0, or -1 for a NULL argument or a size of 0.
 * A kernel refusal is fatal; no socket ends the process with status -5. */
int osGetIfIpv4Addr(const char *ifName, char *ipAddr, uint32_t size);

/* IPv6 interface addresses are not supported: empties ipAddr (when it has
 * room) and returns -1. */
int osGetIfIpv6Addr(const char *ifName, char *ipAddr, uint32_t size);

/* Sets the interface's IPv4 address and netmask and its flags to up,
 * broadcast, running and multicast. A NULL argument or a text that is no
 * IPv4 address is traced and changes nothing; a kernel refusal is fatal; no
 * socket ends the process with status -5. */
void osSetIfIpv4Addr(const char *ifName, const char *ipAddr, const char *netmask);

/* Adds the address as the next alias "<ifName>:<n>" (n counts from 1, process
 * wide) with the netmask, up and broadcast. Failures are traced. */
void osAddIpAddr(const char *ifName, const char *ipAddr, const char *netmask);

/* on = 1 sets promiscuous mode, any other value clears it. 0, -1 for a bad
 * name or no socket, or the result of the failing flags request. */
int osSetIfPromiscuous(const char *ifName, int on);

/* Sets the interface's IPv4 address and brings it up, like
 * "ifconfig <ifName> <ipAddr> up", through interface ioctls (no program is
 * run). The name must be 1 to 15 characters, not begin with '-' and hold no
 * '/' or white space, and the address must be a dotted IPv4 address: else
 * KVT_PARAMETER_INVALID. NULL arguments: KVT_INVALID_POINTER. A refused request: KVT_SYSTEM_COMMAND_FAILED. */
kvt_StatusE kvt_ConfigIPV4Address(const char *ifName, const char *ipAddr);

#endif
