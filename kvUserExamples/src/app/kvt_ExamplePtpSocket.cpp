/* PTP socket objects: open, set-up, close, handle assignment and transmit. */
#include "kvt_ExamplePtpSocket.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_ExamplePtpSocketTbl.h"
#include "kvt_OrvText.h"
#include "kvt_OsMem.h"
#include "kvt_OsNetIf.h"
#include "kvt_OrvIntfMap.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpEvent.h"
#include "kvt_Trace.h"

namespace {

// The whole TOS octet, as IP_TOS expects it. The DSCP is its upper six bits: 184 >> 2 = 46, with
// the two low bits left 0.
constexpr uint8_t PTP_EVENT_TOS = 184;
constexpr int MCAST_TTL = 8;
constexpr uint32_t IPV4_MCAST_MASK = 0xF0000000u;
constexpr uint32_t IPV4_MCAST_NET = 0xE0000000u;
/* Every open prints the socket table, as one line of the report it is
 * made in (a stream a peer has made opens one, kvt_TraceRateReport). */
void tblPrintAtOpen()
{
    if (kvt_TraceRatePasses())
        examplePtpSocketTblPrint();
}

// Read at each use and not cached, so the mode in force when a socket is opened decides whether it
// gets a companion.
bool softwareStamps()
{
    return kvt_SockTsModeGet() == KVT_SOCK_TS_MODE_SOFTWARE;
}

uint32_t ipv4Word(const kvt_PtpPortAddressS &a)
{
    return (static_cast<uint32_t>(a.addressField[0]) << 24) | (static_cast<uint32_t>(a.addressField[1]) << 16) |
           (static_cast<uint32_t>(a.addressField[2]) << 8) | a.addressField[3];
}

// The address field is already in network order, as in_addr wants it, so the four bytes are copied
// without a swap.
in_addr inAddr(const kvt_PtpPortAddressS &a)
{
    in_addr in{};
    memcpy(&in, a.addressField, 4);
    return in;
}

// Returns the caller's own buffer, so the result can stand directly in a trace argument. Two
// addresses in one trace need two buffers, or the second would overwrite the first.
const char *addrText(const kvt_PtpPortAddressS *a, char *buf, uint32_t size)
{
    if (a == nullptr || examplePtpSocketPortAddressToStr(a, buf, size) != KVT_OK)
        kvt_OrvTextCopyCut(buf, size, "<none>");
    return buf;
}

/* Link-scope IPv6 addresses need the interface as scope. */
bool ipv6LinkScope(const uint8_t *a)
{
    // fe80::/10 is tested by the top ten bits, so fe80 to febf match while fec0 does not (0xC0 &
    // 0xC0 is 0xC0, not 0x80). For multicast the low nibble of the second byte is the scope, so
    // ff02 and ff12 both count as link scope.
    return (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) || (a[0] == 0xFF && (a[1] & 0x0F) == 0x02);
}

/* ---- Transmit companion (software time stamps) --------------------------------------------- */

/* A socket filter that accepts nothing: the companion never queues what it
 * receives. */
bool dropAll(int fd)
{
    // A single return instruction with the constant 0: the kernel keeps 0 bytes of a packet, which
    // means it is discarded before it reaches the receive queue.
    static sock_filter code[] = {{BPF_RET | BPF_K, 0, 0, 0}};
    sock_fprog prog{1, code};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) == 0;
}

/* Opens the transmit companion of the interface's descriptor: the same
 * family, bound where the descriptor is bound, sending on the same
 * interface as the descriptor would (IPv4: no UDP checksum, its TOS and
 * TTL), with software transmit stamps; it receives nothing and no
 * thread waits on it. -1 on failure (the descriptor then sends itself). */
int companionOpen(const examplePtpSocketIntfS *intf, uint32_t protocol)
{
    const int one = 1;
    const int flags = static_cast<int>(KVT_SOCK_TS_FLAGS_SOFTWARE);
    int fd = -1;
    if (protocol == KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3) {
        /* Protocol 0: a packet socket that receives nothing. */
        fd = socket(AF_PACKET, SOCK_DGRAM, 0);
        if (fd < 0)
            return -1;
        sockaddr_ll ll{};
        ll.sll_family = AF_PACKET;
        ll.sll_protocol = 0;
        ll.sll_ifindex = intf->ifIndex;
        // The interface index in the address ties the companion to the same link as the
        // descriptor. Protocol 0 must stay in both socket() and bind(), as a real protocol in
        // either would start reception.
        if (bind(fd, reinterpret_cast<sockaddr *>(&ll), sizeof ll) != 0 ||
            setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    const bool v6 = protocol == KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6;
    fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0)
        return -1;
    // Large enough for either address family; boundLen comes back with the real size and is what
    // the bind below passes on.
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    // The address is read back from the descriptor, so the companion gets the port really in use,
    // including a bridge port. Address reuse has to be set before bind because the descriptor
    // holds the same address and port, and the filter goes on before bind so that nothing can
    // queue in between.
    bool ok = getsockname(intf->fd, reinterpret_cast<sockaddr *>(&bound), &boundLen) == 0 &&
              setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 && dropAll(fd) &&
              setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0;
    if (ok && !v6) {
        // Only the index is filled in; with ip_mreqn that is enough to choose the outgoing
        // interface for multicast, whatever address the interface has.
        ip_mreqn mreq{};
        mreq.imr_ifindex = intf->ifIndex;
        const unsigned char off = 0;
        const int all = 0;
        // The companion does the sending, so it needs the descriptor's marking itself. Only the
        // event interface gets the TOS, in line with configIpv4, where the event port decides.
        const int tos = PTP_EVENT_TOS;
        int ttl = MCAST_TTL;
        ok = setsockopt(fd, SOL_SOCKET, SO_NO_CHECK, &one, sizeof one) == 0 &&
             setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &mreq, sizeof mreq) == 0 &&
             setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof off) == 0 &&
             setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &all, sizeof all) == 0 &&
             setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0 &&
             (intf->ptpIntfType != PTP_INTERFACE_EVENT || setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0);
    } else if (ok) {
        // IPv6 takes the interface as a plain index and the loop flag as an int, unlike the IPv4
        // options, which use a structure and a single byte here.
        const int index = intf->ifIndex;
        const int off = 0;
        ok = setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) == 0 &&
             setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &off, sizeof off) == 0;
#ifdef IPV6_MULTICAST_ALL
        // The result is not part of ok, so a kernel that knows the constant but refuses the option
        // does not cost the companion.
        setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_ALL, &off, sizeof off);
#endif
    }
    /* Not bound to the device: the descriptor, bound to it, takes every
     * unicast packet addressed to the port. */
    if (ok)
        ok = bind(fd, reinterpret_cast<sockaddr *>(&bound), boundLen) == 0;
    // One exit for a failed option or bind: the descriptor is still owned by this function and has
    // to be closed here, as no table entry knows it yet.
    if (!ok) {
        close(fd);
        return -1;
    }
    return fd;
}

// Has no status, because a missing companion is not an error of the open: examplePtpSocketTx falls
// back to the descriptor itself. Call it after the protocol set-up has bound the descriptor, since
// companionOpen copies the bound address.
void companionAttach(const examplePtpSocketIntfS *intf, uint32_t protocol)
{
    if (!softwareStamps())
        return;
    const int companion = companionOpen(intf, protocol);
    if (companion < 0) {
        kvt_TraceAlways("examplePtpSocketConfig: no transmit companion for fd %d (errno=%d); sending on it",
                        kvt_W(intf->fd), kvt_W(errno));
        return;
    }
    // The companion is filed under the descriptor it belongs to; examplePtpSocketTx looks it up by
    // that same descriptor for each message.
    examplePtpTblCompanionSet(intf->fd, companion);
}

/* ---- Set-up per protocol ------------------------------------------------------------------------ */

kvt_StatusE configIpv4(const kvt_PtpPortAddressS *local, const kvt_PtpPortAddressS *mcast,
                       examplePtpSocketIntfS *intf, const char *tsIfName)
{
    const int fd = intf->fd;
    // The port to bind. intfPrepare makes it equal to udpPort outside bridge mode, so one code
    // path serves both modes. udpPort keeps the PTP port and still tells event from general.
    const uint16_t port = intf->bridgeUdpPort;
    const int one = 1;
    kvt_TraceAlways("%s(): udpPort=%d pSrcAddr=0x%x ovbridgeUdpPort=%dpMcastAddr=0x%x", kvt_W("examplePtpSocketConfigIPv4"),
                    kvt_W(intf->udpPort), kvt_W(ipv4Word(*local)), kvt_W(port),
                    kvt_W(mcast != nullptr ? ipv4Word(*mcast) : 0));
    // Has to come before bind: sockets of several streams share the PTP ports on one host, and
    // without it a later bind to the same address and port would fail.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        kvt_TraceAlways("Unable to configure socket for address reuse. (errno=%d); udpPort=%d", kvt_W(errno), kvt_W(port));
        return KVT_NOT_INITIALISED;
    }
    // Sends datagrams with a zero UDP checksum, which IPv4 permits. configIpv6 has no such step.
    if (setsockopt(fd, SOL_SOCKET, SO_NO_CHECK, &one, sizeof one) != 0) {
        kvt_TraceAlways("Unable to configure socket for no checksum. (errno=%d); udpPort=%d", kvt_W(errno), kvt_W(port));
        return KVT_NOT_INITIALISED;
    }
    kvt_TraceAlways("examplePtpSocketConfigIPv4: Setting Non-blocking mode");
    int nonBlocking = 1;
    // A read that finds nothing queued then returns at once and cannot hold up the thread that
    // serves the other descriptors.
    if (ioctl(fd, FIONBIO, &nonBlocking) != 0) {
        kvt_TraceAlways("Unable to configure socket as non-blocking. (errno=%d); udpPort=%d", kvt_W(errno), kvt_W(port));
        return KVT_NOT_INITIALISED;
    }
    const in_addr localIn = inAddr(*local);
    // Multicast leaves through the interface that owns the local address, not through the one the
    // routing table would pick.
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &localIn, sizeof localIn) != 0) {
        kvt_TraceAlways("Unable to configure socket for multicast TX. (errno=%ld); udpPort=%d pSrcAddr=0x%x ovbridgeUdpPort=%d",
                        kvt_W(errno), kvt_W(intf->udpPort), kvt_W(ipv4Word(*local)), kvt_W(port));
        return KVT_NOT_INITIALISED;
    }
    // Tests udpPort and not the port to bind, since in bridge mode the bound port is derived from
    // the interface and would not match the event port.
    if (intf->udpPort == EXAMPLE_PTP_EVENT_PORT) {
        kvt_TraceAlways("examplePtpSocketConfigIPv4: Setting TOS for PTP Events");
        const int tos = PTP_EVENT_TOS;
        if (setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) != 0) {
            kvt_TraceAlways("Unable to configure socket DSCP. (errno=%d)", kvt_W(errno));
            return KVT_NOT_INITIALISED;
        }
    }
    if (mcast != nullptr) {
        kvt_TraceAlways("examplePtpSocketConfigIPv4: Setting TTL value");
        const int ttl = MCAST_TTL;
        if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
            kvt_TraceAlways("WARNING:::examplePtpSocketConfigIPv4: set TTL(8) failed");
        /* Only the groups this socket joins: sockets of other streams on the
         * same port join theirs. */
        const int all = 0;
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &all, sizeof all);
        kvt_TraceAlways("examplePtpSocketConfigIPv4: IP_ADD_MEMBERSHIP(1): 0x%x", kvt_W(ipv4Word(*mcast)));
        ip_mreq mreq{};
        mreq.imr_multiaddr = inAddr(*mcast);
        // The membership is made on the interface that owns the local address; the retry below
        // changes the group alone and keeps this interface.
        mreq.imr_interface = localIn;
        // If the wanted group cannot be joined, the default PTP group is tried before giving up. A
        // socket that went this way listens to the default group, although its table entry still
        // holds the address that was asked for.
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
            kvt_TraceAlways("examplePtpSocketConfigIPv4: IP_ADD_MEMBERSHIP(2)-Adding DEFAULT_PTP_DOMAIN_ADDRESS_IPV4=%s",
                            kvt_W(EXAMPLE_PTP_DEFAULT_MCAST_IPV4));
            inet_pton(AF_INET, EXAMPLE_PTP_DEFAULT_MCAST_IPV4, &mreq.imr_multiaddr);
            if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
                kvt_TraceAlways("Unable to add to multicast receive group. (errno=%ld) mcastAddr=0x%x srcAddr=0x%x ",
                                kvt_W(errno), kvt_W(ipv4Word(*mcast)), kvt_W(ipv4Word(*local)));
                return KVT_NOT_INITIALISED;
            }
        }
    }
    kvt_TraceAlways("examplePtpSocketConfigIPv4: IP_MULICAST_LOOP(0)");
    // Keeps our own multicast messages from being delivered back to sockets on this host.
    const unsigned char loop = 0;
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
        kvt_TraceAlways("Unable to configure socket for multicast Loopback. (errno=%ld); udpPort=%d ovbridgeUdpPort",
                        kvt_W(errno), kvt_W(intf->udpPort));
        return KVT_NOT_INITIALISED;
    }
    // Done before bind, so packets that arrive as soon as the port is bound already fall under the
    // time-stamping set-up. A non-zero result is handed on as the status of the open.
    const int ts = kvt_ConfigSotxHWTimestamping(tsIfName, fd);
    if (ts != 0) {
        kvt_TraceAlways("Unable to set Sotx HW timestamping. (status %d, errno=%d)", kvt_W(ts), kvt_W(errno));
        return static_cast<kvt_StatusE>(ts);
    }
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    char text[64];
    if (mcast != nullptr) {
        kvt_TraceAlways("MCAST..force binding PTP socket to pSrcAddr=0x%x ifIndex %d (%s) udpPort=%d ovbridgeUdpPort=%d",
                        kvt_W(ipv4Word(*local)), kvt_W(intf->ifIndex), kvt_W(intf->ifName), kvt_W(intf->udpPort),
                        kvt_W(port));
        kvt_TraceAlways("Binding PTP socket to socketSrcAddr=0x%x ifIndex %d (%s)", kvt_W(0), kvt_W(intf->ifIndex),
                        kvt_W(intf->ifName));
        // The wildcard address is needed for multicast: a socket bound to a unicast address does
        // not receive datagrams sent to the group. The interface is narrowed further down by
        // SO_BINDTODEVICE.
        sin.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0) {
            kvt_TraceAlways("examplePtpSocketConfigIPv4: Unable to bind socket. (errno=%d %s) address %s ifindex %d (%s)",
                            kvt_W(errno), kvt_W(strerror(errno)), kvt_W(addrText(local, text, sizeof text)),
                            kvt_W(intf->ifIndex), kvt_W(intf->ifName));
            kvt_TraceAlways("Treating bind socket error as WARNING>>>to udpPort=%d", kvt_W(port));
        } else {
            kvt_TraceAlways("SUCCESS: bind socket to udpPort=%d", kvt_W(port));
        }
    } else {
        kvt_TraceAlways("UNICAST..Binding PTP socket to pSrcAddr=0x%x ifIndex %d (%s) udpPort=%d ovbridgeUdpPort=%d",
                        kvt_W(ipv4Word(*local)), kvt_W(intf->ifIndex), kvt_W(intf->ifName), kvt_W(intf->udpPort),
                        kvt_W(port));
        // Without a group the socket takes datagrams for the local address alone, so here a failed
        // bind ends the set-up.
        sin.sin_addr = localIn;
        if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0) {
            kvt_TraceAlways("examplePtpSocketConfigIPv4: Unable to bind socket. (errno=%d %s) address %s ifindex %d (%s)",
                            kvt_W(errno), kvt_W(strerror(errno)), kvt_W(addrText(local, text, sizeof text)),
                            kvt_W(intf->ifIndex), kvt_W(intf->ifName));
            return KVT_NOT_INITIALISED;
        }
        kvt_TraceAlways("SUCCESS: bind socket to udpPort=%d", kvt_W(port));
    }
    // Limits the socket to one interface, which matters most for the wildcard bind above. Bridge
    // mode leaves the socket open to other interfaces; there the port number is what tells the
    // interfaces apart.
    if (examplePtpBridgeMode.load() == 0 &&
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, intf->ifName, static_cast<socklen_t>(strlen(intf->ifName))) != 0) {
        kvt_TraceAlways("Unable to configure socket SO_BINDTODEVICE to ifindex=%d (%s) udpPort=%d", kvt_W(intf->ifIndex),
                        kvt_W(intf->ifName), kvt_W(port));
        return KVT_NOT_INITIALISED;
    }
    return KVT_OK;
}

kvt_StatusE configIpv6(const kvt_PtpPortAddressS *local, const kvt_PtpPortAddressS *mcast,
                       examplePtpSocketIntfS *intf, const char *tsIfName)
{
    const int fd = intf->fd;
    const uint16_t port = intf->udpPort;
    sockaddr_in6 localSa{};
    localSa.sin6_family = AF_INET6;
    localSa.sin6_port = htons(port);
    memcpy(&localSa.sin6_addr, local->addressField, 16);
    sockaddr_in6 mcastSa{};
    mcastSa.sin6_family = AF_INET6;
    mcastSa.sin6_port = htons(port);
    if (mcast != nullptr)
        memcpy(&mcastSa.sin6_addr, mcast->addressField, 16);
    // A link-local address exists on each link, so the kernel refuses to bind it without a scope;
    // the interface index supplies that scope.
    if (local->addressField[0] == 0xFE && local->addressField[1] == 0x80) {
        localSa.sin6_scope_id = static_cast<uint32_t>(intf->ifIndex);
        kvt_TraceLog(KVT_TRACE_MOD_NETIF, 2, "examplePtpSocketConfigIPv6: Link local address setting sin6_scope_id to %d (%s)",
                     kvt_W(intf->ifIndex), kvt_W(intf->ifName));
    }
    // The same holds for a link-scope group, as the multicast case binds to the group address
    // itself.
    if (mcast != nullptr && mcast->addressField[0] == 0xFF && mcast->addressField[1] == 0x02) {
        mcastSa.sin6_scope_id = static_cast<uint32_t>(intf->ifIndex);
        kvt_TraceLog(KVT_TRACE_MOD_NETIF, 2, "examplePtpSocketConfigIPv6: Link local address setting sin6_scope_id to %d (%s)",
                     kvt_W(intf->ifIndex), kvt_W(intf->ifName));
    }
    /* The option chain: a failure is logged and the rest of the chain skipped. */
    const int one = 1;
    int nonBlocking = 1;
    const int index = intf->ifIndex;
    const int loop = 0;
    // The steps hang on each other: if setting non-blocking mode fails, for example, neither the
    // multicast options nor the join is tried. The function still goes on to time stamping and
    // bind, which have their own error returns.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        kvt_TraceAlways("examplePtpSocketConfigIPv6: Unable to configure socket for address reuse. (errno=%d); udpPort=%d",
                        kvt_W(errno), kvt_W(port));
    } else if (ioctl(fd, FIONBIO, &nonBlocking) != 0) {
        kvt_TraceAlways("examplePtpSocketConfigIPv6: Unable to configure socket as non-blocking. (errno=%d); udpPort=%d",
                        kvt_W(errno), kvt_W(port));
    } else if (setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) != 0) {
        kvt_TraceAlways("examplePtpSocketConfigIPv6: Unable to configure socket for multicast TX. (errno=%ld); udpPort=%d",
                        kvt_W(errno), kvt_W(port));
    } else if (setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
        kvt_TraceAlways("examplePtpSocketConfigIPv6: Unable to configure socket for multicast ;oopback. (errno=%ld); udpPort=%d",
                        kvt_W(errno), kvt_W(port));
    } else if (mcast != nullptr) {
        ipv6_mreq mreq{};
        // IPv6 names the interface of a membership by its index, so the local address plays no
        // part in the join.
        memcpy(&mreq.ipv6mr_multiaddr, mcast->addressField, 16);
        mreq.ipv6mr_interface = static_cast<unsigned>(intf->ifIndex);
        if (setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &mreq, sizeof mreq) != 0)
            kvt_TraceAlways("examplePtpSocketConfigIPv6: Unable to add to IPv6 multicast receive group. (errno=%ld)",
                            kvt_W(errno));
    }
    const int ts = kvt_ConfigSotxHWTimestamping(tsIfName, fd);
    if (ts != 0) {
        kvt_TraceAlways("examplePtpSocketConfigIPv6: Unable to set Sotx HW timestamping. (status %d, errno=%d)", kvt_W(ts),
                        kvt_W(errno));
        return static_cast<kvt_StatusE>(ts);
    }
    // With a group, the socket is bound to the group address and so takes only what is sent to it;
    // without one, to the local address. The IPv4 set-up differs and uses the wildcard address for
    // the multicast case.
    const sockaddr_in6 &at = mcast != nullptr ? mcastSa : localSa;
    if (bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0) {
        char text[64];
        kvt_TraceAlways("examplePtpSocketConfigIPv6: Unable to bind IPv6 socket. (errno=%d %s) address %s ifindex %d (%s)",
                        kvt_W(errno), kvt_W(strerror(errno)), kvt_W(addrText(mcast != nullptr ? mcast : local, text,
                                                                            sizeof text)),
                        kvt_W(intf->ifIndex), kvt_W(intf->ifName));
        return KVT_NOT_INITIALISED;
    }
    kvt_TraceAlways("examplePtpSocketConfigIPv6: SUCCESS: bind IPv6 socket to udpPort=%d", kvt_W(port));
    // There is no bridge-mode test here, so an IPv6 socket is tied to intf->ifName in both modes;
    // that name is the one examplePtpSocketConfig has just stored.
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, intf->ifName, static_cast<socklen_t>(strlen(intf->ifName))) != 0) {
        kvt_TraceAlways("Unable to configure socket SO_BINDTODEVICE to ifindex=%d (%s) udpPort=%d", kvt_W(intf->ifIndex),
                        kvt_W(intf->ifName), kvt_W(port));
        return KVT_NOT_INITIALISED;
    }
    return KVT_OK;
}

kvt_StatusE config802p3(const kvt_PtpPortAddressS *local, const kvt_PtpPortAddressS *mcast,
                        examplePtpSocketIntfS *intf, const char *tsIfName)
{
    const int fd = intf->fd;
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    // Packet sockets take the EtherType in network order, hence htons although this is not a port.
    ll.sll_protocol = htons(EXAMPLE_PTP_ETHERTYPE);
    ll.sll_ifindex = intf->ifIndex;
    ll.sll_halen = 6;
    if (mcast != nullptr) {
        // Asks the interface to accept frames for the group's six-byte MAC address, which its
        // receive filter could otherwise discard. A failure is logged and the set-up goes on, so
        // unicast frames still arrive.
        packet_mreq mreq{};
        mreq.mr_ifindex = intf->ifIndex;
        mreq.mr_type = PACKET_MR_MULTICAST;
        mreq.mr_alen = 6;
        memcpy(mreq.mr_address, mcast->addressField, 6);
        if (setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0)
            kvt_TraceAlways("examplePtpSocketConfig802p3: Unable to add to 802.3 multicast receive group. (errno=%ld)",
                            kvt_W(errno));
    }
    // As in the UDP set-ups, time stamping is in place before bind.
    const int ts = kvt_ConfigSotxHWTimestamping(tsIfName, fd);
    if (ts != 0) {
        kvt_TraceAlways("examplePtpSocketConfig802p3: Unable to set HW timestamping on HVC41QQ. (errno=%d)", kvt_W(errno));
        return static_cast<kvt_StatusE>(ts);
    }
    // For a packet socket, bind selects interface and EtherType, not a local MAC address; the
    // local address appears just in the error text.
    if (bind(fd, reinterpret_cast<sockaddr *>(&ll), sizeof ll) != 0) {
        char text[64];
        kvt_TraceAlways("examplePtpSocketConfig802p3: Unable to bind 802.3 socket. (errno=%d %s) address %s ifindex %d (%s)",
                        kvt_W(errno), kvt_W(strerror(errno)), kvt_W(addrText(local, text, sizeof text)),
                        kvt_W(intf->ifIndex), kvt_W(intf->ifName));
        return KVT_NOT_INITIALISED;
    }
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, intf->ifName, static_cast<socklen_t>(strlen(intf->ifName))) != 0) {
        kvt_TraceAlways("Unable to configure socket SO_BINDTODEVICE to ifindex=%d (%s)", kvt_W(intf->ifIndex),
                        kvt_W(intf->ifName));
        return KVT_NOT_INITIALISED;
    }
    return KVT_OK;
}

/* ---- Opening ----------------------------------------------------------------------------------- */

int socketOf(uint32_t protocol)
{
    // SOCK_DGRAM is used for the packet socket as well: the kernel then adds and strips the
    // Ethernet header, so buffers start with the PTP message for all three protocols.
    switch (protocol) {
    case KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4:
        return socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    case KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6:
        return socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    case KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3:
        return socket(AF_PACKET, SOCK_DGRAM, htons(EXAMPLE_PTP_ETHERTYPE));
    default:
        // Sets errno as a failed socket() would, so callers need one test for both cases and
        // openLag can still tell an unsupported protocol from a system error.
        errno = EPROTONOSUPPORT;
        return -1;
    }
}

// Gives the table entry its contents before a descriptor exists. Without a group the multicast
// address stays all zero, and the interface index stays -1 until examplePtpTblSetIf supplies the
// real one.
examplePtpSocketTblEntryS entryInit(const kvt_PtpPortAddressS *local, const kvt_PtpPortAddressS *mcast,
                                    uint16_t udpPort)
{
    examplePtpSocketTblEntryS e{};
    e.localAddr = *local;
    if (mcast != nullptr)
        e.mcastAddr = *mcast;
    e.udpPort = udpPort;
    e.ifIndex = -1;
    return e;
}

/* One descriptor of a plain interface: table entry, socket, set-up. */
kvt_StatusE openPlain(const kvt_PtpPortAddressS *local, const kvt_PtpPortAddressS *mcast, examplePtpSocketIntfS *intf,
                      examplePtpSocketS *owner)
{
    const examplePtpSocketTblEntryS init = entryInit(local, mcast, intf->udpPort);
    // The entry is reserved before the socket is created, so a full table costs no descriptor.
    // Later error returns leave the entry reserved; examplePtpSocketOpen releases it through the
    // owner.
    const int index = examplePtpTblReserve(&init, owner);
    if (index < 0) {
        kvt_TraceAlways("examplePtpSocketTblAdd: Maximum number of sockets reached.");
        return KVT_TABLE_FULL;
    }
    kvt_TraceAlways("examplePtpSocketTblAdd: Initializing a new entry entry=%d.", kvt_W(index));
    const int fd = socketOf(local->networkProtocol);
    if (fd < 0) {
        kvt_TraceAlways("examplePtpSocketTblAdd: Error opening socket. (errno=%d)", kvt_W(errno));
        return KVT_NOT_INITIALISED;
    }
    // The table accepts descriptors that fit an fd_set, at most FD_SETSIZE - 1. When it refuses,
    // the descriptor belongs to nobody and is closed here; once accepted it belongs to the entry,
    // so the returns below do not close it.
    if (examplePtpTblSetFd(index, fd) != KVT_OK) {
        kvt_TraceAlways("examplePtpSocketTblAdd: descriptor %d outside the select range 0..%d.", kvt_W(fd),
                        kvt_W(FD_SETSIZE - 1));
        close(fd);
        return KVT_NOT_INITIALISED;
    }
    // Must be stored before the set-up, which works on intf->fd.
    intf->fd = fd;
    const kvt_StatusE status = examplePtpSocketConfig(local, mcast, intf);
    // Written before the status is looked at, because the set-up fills in index and name early and
    // the entry should show them even if a later step failed.
    examplePtpTblSetIf(index, intf->ifIndex, intf->ifName);
    if (status != KVT_OK)
        return status;
    // Comes last, so an entry whose set-up failed is not armed.
    examplePtpTblArm(index);
    return KVT_OK;
}

/* Every named member of a LAG interface: its own descriptor and entry. */
kvt_StatusE openLag(const kvt_PtpPortAddressS *local, const kvt_PtpPortAddressS *mcast, examplePtpSocketIntfS *intf,
                    examplePtpSocketS *owner)
{
    // lagxIfName is filled by intfPrepare when the member list could be read, so an empty or
    // foreign name means the interface was not prepared as a LAG.
    if (strstr(intf->lagxIfName, "lag") == nullptr) {
        kvt_TraceAlways("%s():Error skt is NULL or invalid lag interface ", kvt_W("examplePtpLagSocketTblAdd"));
        return KVT_ERROR;
    }
    kvt_StatusE last = KVT_OK;
    for (examplePtpLagMemberS &m : intf->lagMember) {
        // Unused member slots have an empty name; a LAG with two members opens two descriptors and
        // passes over the other two slots.
        if (m.ifName[0] == '\0')
            continue;
        // A copy per member, as the conversion below puts that member's own MAC address into it;
        // the caller's address must stay unchanged for the next member.
        kvt_PtpPortAddressS src = *local;
        if (examplePtpBridgeMode.load() == 0) {
            uint8_t mac[6] = {};
            if (osGetMacAddr(m.ifName, mac) != 0) {
                kvt_TraceAlways("%s():ERROR socket for lag member port %s pSrcAddr=", kvt_W("examplePtpLagSocketTblAdd"),
                                kvt_W(m.ifName));
                return KVT_ERROR;
            }
            kvt_PtpConvertEth2ToPortAddress(mac, &src);
        }
        kvt_TraceAlways("%s():Creating socket for lag member port %s pSrcAddr=", kvt_W("examplePtpLagSocketTblAdd"),
                        kvt_W(m.ifName));
        // examplePtpSocketConfig takes the interface name of a LAG from spxIfName, so the member
        // has to be entered before it is called.
        kvt_OrvTextCopyCut(intf->spxIfName, sizeof intf->spxIfName, m.ifName);
        // In bridge mode each member has its own port, worked out in intfPrepare. configIpv4 reads
        // the port from the interface and not from the member, so it is moved over for this round.
        if (examplePtpBridgeMode.load() != 0)
            intf->bridgeUdpPort = m.udpPort;
        examplePtpSocketTblEntryS init = entryInit(&src, mcast, intf->udpPort);
        init.lag = 1;
        kvt_OrvTextCopyCut(init.lagIfName, sizeof init.lagIfName, intf->lagxIfName);
        const int index = examplePtpTblReserve(&init, owner);
        if (index < 0) {
            kvt_TraceAlways("%s(): Maximum number of sockets reached.", kvt_W("examplePtpLagSocketTblAdd"));
            return KVT_TABLE_FULL;
        }
        kvt_TraceAlways("%s(): Initializing a new entry entry=%d.", kvt_W("examplePtpLagSocketTblAdd"), kvt_W(index));
        // The protocol is taken from src after the MAC conversion and not from the caller's
        // address.
        const int fd = socketOf(src.networkProtocol);
        if (fd < 0) {
            if (errno == EPROTONOSUPPORT)
                kvt_TraceAlways("%s(): Unsupported network protocol %d", kvt_W("examplePtpLagSocketTblAdd"),
                                kvt_W(src.networkProtocol));
            else
                kvt_TraceAlways("%s(): Error opening socket. (errno=%d)", kvt_W("examplePtpLagSocketTblAdd"), kvt_W(errno));
            return KVT_NOT_INITIALISED;
        }
        if (examplePtpTblSetFd(index, fd) != KVT_OK) {
            kvt_TraceAlways("%s(): descriptor %d outside the select range 0..%d.", kvt_W("examplePtpLagSocketTblAdd"),
                            kvt_W(fd), kvt_W(FD_SETSIZE - 1));
            close(fd);
            return KVT_NOT_INITIALISED;
        }
        // The interface record is shared by the members: after the loop its descriptor is that of
        // the last one opened. The member keeps its own in m.fd, which transmit counting and
        // handle assignment rely on.
        intf->fd = fd;
        m.fd = fd;
        last = examplePtpSocketConfig(&src, mcast, intf);
        // Saved now, since the next member's set-up overwrites intf->ifIndex.
        m.ifIndex = intf->ifIndex;
        // Uses the member's name, because in bridge mode the set-up has put the bridge interface's
        // name into intf->ifName.
        examplePtpTblSetIf(index, intf->ifIndex, m.ifName);
        kvt_TraceAlways("%s(): After socket-config skt=0x%x fd=%d[%d] ifindex=%d ifName=%s",
                        kvt_W("examplePtpLagSocketTblAdd"), kvt_W(owner), kvt_W(fd), kvt_W(m.fd), kvt_W(m.ifIndex),
                        kvt_W(m.ifName));
        if (last == KVT_OK)
            examplePtpTblArm(index);
    }
    if (last == KVT_OK)
        tblPrintAtOpen();
    return last;
}

/* The interfaces of a new object before any descriptor is opened. */
void intfPrepare(examplePtpSocketS *skt, const char *linuxName)
{
    for (uint32_t t = 0; t < PTP_INTERFACE_NUM; t++) {
        examplePtpSocketIntfS &intf = skt->intf[t];
        // The record comes zeroed, but 0 is a valid descriptor, so "not open" has to be written as
        // -1. Transmit refuses a negative descriptor.
        intf.fd = -1;
        intf.ifIndex = -1;
        intf.ptpIntfType = t;
        // The two UDP ports of PTP are adjacent: type 0 gets the event port and type 1 the one
        // after it.
        intf.udpPort = static_cast<uint16_t>(EXAMPLE_PTP_EVENT_PORT + t);
        for (examplePtpLagMemberS &m : intf.lagMember) {
            m = examplePtpLagMemberS{};
            m.fd = -1;
            m.ifIndex = -1;
            m.udpPort = intf.udpPort;
        }
        intf.lag = 0;
        // Whether an interface is a LAG is judged by its name containing "lag"; a name such as
        // lag1 is treated as one, eth0 is not.
        if (strstr(linuxName, "lag") != nullptr) {
            intf.lag = 1;
            // Zeroed, so slots that are not filled in stay empty strings, which later loops take
            // as "no member".
            char names[EXAMPLE_LAG_MEMBER_COUNT][EXAMPLE_LAG_MEMBER_NAME_SIZE] = {};
            // The four pointers are written out by hand. If EXAMPLE_LAG_MEMBER_COUNT is raised,
            // the added ones would be null until they are listed here.
            char *members[EXAMPLE_LAG_MEMBER_COUNT] = {names[0], names[1], names[2], names[3]};
            if (OrvGetLagMembers(linuxName, members) != 0) {
                kvt_TraceAlways("%s():Error retrieving lag member ports for %s", kvt_W("examplePtpSocketAlloc"),
                                kvt_W(linuxName));
                // Without a member list the interface is opened like a plain one by openPlain, so
                // the open as a whole can still succeed.
                intf.lag = 0;
            } else {
                for (uint32_t k = 0; k < EXAMPLE_LAG_MEMBER_COUNT; k++) {
                    kvt_OrvTextCopyCut(intf.lagMember[k].ifName, sizeof intf.lagMember[k].ifName, names[k]);
                }
                kvt_TraceLog(KVT_TRACE_MOD_NETIF, 1, "%s():XXXLag Member for ptpIntfType=%d sktP=0x%x %s:%s[:%s]",
                             kvt_W("examplePtpSocketAlloc"), kvt_W(t), kvt_W(skt), kvt_W(names[0]), kvt_W(names[1]),
                             kvt_W(names[2]));
                kvt_OrvTextCopyCut(intf.lagxIfName, sizeof intf.lagxIfName, linuxName);
            }
        }
        if (examplePtpBridgeMode.load() != 0) {
            // Maps an interface to a pair of ports, 2 * id for type 0 and 2 * id + 1 for type 1.
            // Id 3 gives 6 and 7, id 4 gives 8 and 9, so the pairs of different ids do not
            // overlap.
            auto bridgePort = [&](const char *name) -> uint16_t {
                int32_t id = OrvIntfMapBllIdGet(name);
                if (id < 0) {
                    kvt_TraceAlways("%s():Error converting to BLL id intfName=%s: using bllId for eth6... ",
                                    kvt_W("examplePtpSocketAlloc"), kvt_W(name));
                    // An unknown name borrows the id of eth6, so it shares the ports of that
                    // interface.
                    id = OrvIntfMapBllIdGet("eth6");
                }
                return static_cast<uint16_t>(2 * id + static_cast<int32_t>(t));
            };
            intf.bridgeUdpPort = bridgePort(linuxName);
            // The members get ports from their own names, which openLag then puts in place one at
            // a time; the value above belongs to the LAG's name.
            if (intf.lag == 1)
                for (examplePtpLagMemberS &m : intf.lagMember)
                    if (m.ifName[0] != '\0')
                        m.udpPort = bridgePort(m.ifName);
        } else {
            intf.bridgeUdpPort = intf.udpPort;
        }
        // For a plain interface this name stays and is the one the link check uses. For a LAG it
        // is replaced by a member's name when the members are opened.
        kvt_OrvTextCopyCut(intf.spxIfName, sizeof intf.spxIfName, linuxName);
    }
}

} // namespace

/* ---- Open, set-up, close ------------------------------------------------------------------------ */
kvt_StatusE examplePtpSocketOpen(const kvt_PtpPortAddressS *localAddr, const kvt_PtpPortAddressS *mcastAddr,
                                 examplePtpSocketS **ppSocket)
{
    KVT_CHECK_POINTER(localAddr);
    KVT_CHECK_POINTER(ppSocket);
    const uint32_t protocol = localAddr->networkProtocol;
    // Checked before anything is allocated or reserved, so this return has nothing to undo.
    if (protocol != KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4 && protocol != KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6 &&
        protocol != KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3) {
        kvt_TraceAlways("examplePtpSocketOpen: Unsupported PTP network protocol=%lu", kvt_W(protocol));
        return KVT_PARAMETER_INVALID;
    }
    kvt_PtpPortAddressS mcast{};
    const kvt_PtpPortAddressS *group = nullptr;
    if (mcastAddr != nullptr) {
        // Works on a copy, as the address may be replaced below and the caller's is const. group
        // points to the copy and stays null for unicast, which is how the later steps tell the two
        // cases apart.
        mcast = *mcastAddr;
        group = &mcast;
        if (protocol == KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4 && (ipv4Word(mcast) & IPV4_MCAST_MASK) != IPV4_MCAST_NET) {
            kvt_TraceAlways("examplePtpSocketOpen: Multicast address=0x%08lX is not valid.", kvt_W(ipv4Word(mcast)));
            kvt_PtpConvertIPv4ToPortAddress(EXAMPLE_PTP_DEFAULT_MCAST_IPV4, &mcast);
        }
    }
    auto *skt = static_cast<examplePtpSocketS *>(osCalloc(1, sizeof(examplePtpSocketS)));
    if (skt == nullptr) {
        kvt_TraceAlways("Memory allocate for port socket structure failed.");
        kvt_TraceAlways("examplePtpSocketOpen: examplePtpSocketAlloc failed=%d.", kvt_W(KVT_NO_MEMORY));
        return KVT_NO_MEMORY;
    }
    kvt_TraceLog(KVT_TRACE_MOD_NETIF, 2, "examplePtpSocketAlloc: @ %p", kvt_W(skt));
    char linuxName[EXAMPLE_PTP_LINUX_IF_NAME_SIZE];
    examplePtpLinuxIntfNameGet(linuxName, sizeof linuxName);
    // Has to run before the loop below: it sets the lag flag that chooses between openLag and
    // openPlain, and the ports both of them use.
    intfPrepare(skt, linuxName);

    kvt_StatusE status = KVT_OK;
    // On Ethernet, event and general messages carry the same EtherType and have no ports, so one
    // socket serves both. The UDP protocols need one socket per port.
    const uint32_t interfaces = protocol == KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3 ? 1u : static_cast<uint32_t>(PTP_INTERFACE_NUM);
    for (uint32_t t = 0; t < interfaces && status == KVT_OK; t++) {
        examplePtpSocketIntfS &intf = skt->intf[t];
        status = intf.lag == 1 ? openLag(localAddr, group, &intf, skt) : openPlain(localAddr, group, &intf, skt);
    }
    // An error of the second interface also undoes the first, so a caller gets a complete object
    // or none; *ppSocket is not written on this path.
    if (status != KVT_OK) {
        /* Nothing refers to the half-opened object: its entries go with it. */
        examplePtpTblReleaseOwner(skt);
        examplePtpSocketFree(&skt);
        return status;
    }
    if (protocol == KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3) {
        // The general interface becomes a copy of the event one with the same descriptor, so
        // transmit can index by type for each protocol. The table still has a single entry for
        // that descriptor, and the type is put right afterwards because the copy brought the event
        // type along.
        skt->intf[PTP_INTERFACE_GENERAL] = skt->intf[PTP_INTERFACE_EVENT];
        skt->intf[PTP_INTERFACE_GENERAL].ptpIntfType = PTP_INTERFACE_GENERAL;
    }
    tblPrintAtOpen();
    *ppSocket = skt;
    return KVT_OK;
}

// The null group is what selects the unicast set-up; an IPv4 socket, for instance, is then bound
// to the local address and joins nothing.
kvt_StatusE examplePtpSocketOpenUnicast(const kvt_PtpPortAddressS *localAddr, examplePtpSocketS **ppSocket)
{
    return examplePtpSocketOpen(localAddr, nullptr, ppSocket);
}

kvt_StatusE examplePtpSocketOpenMulticast(const kvt_PtpPortAddressS *localAddr, const kvt_PtpPortAddressS *mcastAddr,
                                          examplePtpSocketS **ppSocket)
{
    return examplePtpSocketOpen(localAddr, mcastAddr, ppSocket);
}

// Sets up an already open descriptor: picks the interface name, looks up its index, runs the
// set-up of the protocol and then adds the transmit companion. It does not close the descriptor on
// failure; in the opening paths that falls to the release of the table entry.
kvt_StatusE examplePtpSocketConfig(const kvt_PtpPortAddressS *localAddr, const kvt_PtpPortAddressS *mcastAddr,
                                   examplePtpSocketIntfS *intf)
{
    KVT_CHECK_POINTER(localAddr);
    KVT_CHECK_POINTER(intf);
    char name[EXAMPLE_PTP_IF_NAME_SIZE];
    // For a LAG the member now being opened is in spxIfName; a plain interface uses the configured
    // name.
    if (intf->lag == 1)
        kvt_OrvTextCopyCut(name, sizeof name, intf->spxIfName);
    else
        examplePtpExampleIfNameGet(name, sizeof name);
    // Overrides both choices above: in bridge mode the traffic passes through one bridge
    // interface, and it is the port that identifies the real one.
    if (examplePtpBridgeMode.load() != 0)
        kvt_OrvTextCopyCut(name, sizeof name, EXAMPLE_PTP_BRIDGE_IF_NAME);

    ifreq req{};
    kvt_OrvTextCopyCut(req.ifr_name, sizeof req.ifr_name, name);
    // The descriptor serves here as the handle for the ioctl, so it has to be open. The index
    // found is needed by the binds, memberships and scopes of the protocol set-ups.
    if (intf->fd < 0 || ioctl(intf->fd, SIOCGIFINDEX, &req) != 0) {
        kvt_TraceAlways("Unable to obtain ifindex (errno=%ld) ifName %s fd %d", kvt_W(errno), kvt_W(name),
                        kvt_W(intf->fd));
        return KVT_NOT_INITIALISED;
    }
    intf->ifIndex = req.ifr_ifindex;
    kvt_OrvTextCopyCut(intf->ifName, sizeof intf->ifName, name);
    // Two buffers, because both address texts are used in the same trace call.
    char src[64];
    char grp[64];
    kvt_TraceLog(KVT_TRACE_MOD_NETIF, 1, "examplePtpSocketConfig: ifname %s ifindex %d udpPort %d srcAddr %s mcastAddr %s",
                 kvt_W(intf->ifName), kvt_W(intf->ifIndex), kvt_W(intf->udpPort), kvt_W(addrText(localAddr, src, sizeof src)),
                 kvt_W(addrText(mcastAddr, grp, sizeof grp)));

    kvt_StatusE status;
    switch (localAddr->networkProtocol) {
    case KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4:
        status = configIpv4(localAddr, mcastAddr, intf, name);
        break;
    case KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6:
        status = configIpv6(localAddr, mcastAddr, intf, name);
        break;
    case KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3:
        status = config802p3(localAddr, mcastAddr, intf, name);
        break;
    default:
        kvt_TraceAlways("examplePtpSocketConfig: Unsupported protocol %d", kvt_W(localAddr->networkProtocol));
        return KVT_INVALID_OPERATION;
    }
    if (status == KVT_INVALID_OPERATION)
        kvt_TraceAlways("examplePtpSocketConfig: Unsupported protocol %d", kvt_W(localAddr->networkProtocol));
    // The companion is attached after a complete set-up only, as it copies the address the
    // descriptor was bound to.
    if (status != KVT_OK)
        return status;
    /* The receive task waits on every descriptor of the socket table, so the
     * table entry registers the descriptor with it. */
    companionAttach(intf, localAddr->networkProtocol);
    return KVT_OK;
}

// Frees the memory and clears the caller's pointer, but closes no descriptor. The table entries
// must have been released before, or they would point at freed memory.
void examplePtpSocketFree(examplePtpSocketS **ppSocket)
{
    if (ppSocket == nullptr)
        return;
    kvt_TraceLog(KVT_TRACE_MOD_NETIF, 2, "examplePtpSocketFree: *ppPtpSkt=%p", kvt_W(*ppSocket));
    if (*ppSocket != nullptr)
        osFree(*ppSocket);
    *ppSocket = nullptr;
}

// Accepts a null or already closed object and reports KVT_OK. As the pointer is cleared on the way
// out, closing the same variable twice does nothing the second time.
kvt_StatusE examplePtpSocketClose(examplePtpSocketS **ppSocket)
{
    if (ppSocket == nullptr || *ppSocket == nullptr)
        return KVT_OK;
    /* Every entry of the object is released at once, so no entry points at
     * it once it is freed; the receive task closes each descriptor once. */
    examplePtpTblReleaseOwner(*ppSocket);
    examplePtpSocketFree(ppSocket);
    return KVT_OK;
}

/* ---- Handles -------------------------------------------------------------------------------------- */
namespace {

// Writes a port or stream handle into the table entries of the object. Both descriptors are passed
// because event and general have separate entries with UDP; on Ethernet the two are equal.
kvt_StatusE handleSet(examplePtpSocketS *skt, int32_t handle, bool isPort)
{
    if (skt == nullptr)
        return KVT_TABLE_EMPTY;
    bool firstLag = false;
    const uint32_t count = examplePtpTblHandleSet(skt, skt->intf[0].fd, skt->intf[1].fd, isPort, handle, &firstLag);
    // No matching entry means the object is not, or no longer, in the table; the caller sees the
    // same status as for a null object.
    if (count == 0)
        return KVT_TABLE_EMPTY;
    // A LAG's interface record holds one descriptor at a time, so the call above cannot reach all
    // its members. The member call then goes through their stored descriptors and gives them the
    // same handle.
    if (firstLag) {
        if (isPort)
            OrvSetLagMemberPortHandle(skt, handle);
        else
            OrvSetLagMemberStreamHandle(skt, handle);
    }
    return KVT_OK;
}

// Walks the members of both interfaces and updates the table for those with a descriptor. It
// reports KVT_OK even when there were none, for instance for an object without a LAG.
kvt_StatusE memberHandleSet(examplePtpSocketS *skt, int32_t handle, bool isPort)
{
    const char *func = isPort ? "OrvSetLagMemberPortHandle" : "OrvSetLagMemberStreamHandle";
    if (skt == nullptr) {
        kvt_TraceAlways("%s():SktP is NULL", kvt_W(func));
        return KVT_ERROR;
    }
    const bool bridge = examplePtpBridgeMode.load() != 0;
    for (const examplePtpSocketIntfS &intf : skt->intf) {
        for (const examplePtpLagMemberS &m : intf.lagMember) {
            // Slots without a member carry -1 from intfPrepare and are passed over.
            if (m.fd < 1)
                continue;
            if (isPort)
                kvt_TraceAlways("%s():sktP=0x%x ifnameP=%s fd=%d.lagxIfName=%s..", kvt_W(func), kvt_W(skt),
                                kvt_W(m.ifName), kvt_W(m.fd), kvt_W(intf.lagxIfName));
            else
                kvt_TraceAlways("%s():sktP=0x%x ifnameP=%s fd=%d lagxIfNameP=%s...", kvt_W(func), kvt_W(skt),
                                kvt_W(m.ifName), kvt_W(m.fd), kvt_W(intf.lagxIfName));
            examplePtpTblMemberHandleSet(m.ifName, m.fd, intf.lagxIfName, bridge, isPort, handle);
        }
    }
    return KVT_OK;
}

} // namespace

// Port and stream handles share one implementation; the flag chooses which of the two is written,
// here and in the member calls below.
kvt_StatusE examplePtpSocketPortHandleSet(examplePtpSocketS *socket, int32_t portHandle)
{
    return handleSet(socket, portHandle, true);
}

kvt_StatusE examplePtpSocketStreamHandleSet(examplePtpSocketS *socket, int32_t streamHandle)
{
    return handleSet(socket, streamHandle, false);
}

// Also reached from handleSet when the object's entry is a LAG, so it must not call back into
// examplePtpSocketPortHandleSet.
kvt_StatusE OrvSetLagMemberPortHandle(examplePtpSocketS *socket, int32_t portHandle)
{
    return memberHandleSet(socket, portHandle, true);
}

kvt_StatusE OrvSetLagMemberStreamHandle(examplePtpSocketS *socket, int32_t streamHandle)
{
    return memberHandleSet(socket, streamHandle, false);
}

/* ---- Transmit ---------------------------------------------------------------------------------------- */
kvt_StatusE examplePtpSocketTx(examplePtpSocketS *socket, const uint8_t *buffer, uint16_t length,
                               const kvt_PtpPortAddressS *dest, uint32_t intfType)
{
    KVT_CHECK_POINTER(socket);
    KVT_CHECK_POINTER(buffer);
    KVT_CHECK_POINTER(dest);
    // Checked before the type is used as an index into the two interfaces.
    if (intfType >= PTP_INTERFACE_NUM) {
        kvt_TraceLog(KVT_TRACE_MOD_NETIF, 1, "examplePtpSocketTx: ERROR: interface %u out of range", kvt_W(intfType));
        return KVT_PARAMETER_INVALID;
    }
    examplePtpSocketIntfS *intf = &socket->intf[intfType];
    kvt_TraceLog(KVT_TRACE_MOD_NETIF, 5, "examplePtpSocketTx: fd %d bufLen %u if %u buf[0] %x", kvt_W(intf->fd),
                 kvt_W(length), kvt_W(intfType), kvt_W(length > 0 ? buffer[0] : 0));
    // The descriptor also indexes the link-down counters, which have EXAMPLE_PTP_LINK_FD_MAX
    // places, so it is bounded at both ends before they are touched. An interface that was not
    // opened has -1 and ends here too.
    if (intf->fd < 0 || static_cast<uint32_t>(intf->fd) >= EXAMPLE_PTP_LINK_FD_MAX) {
        kvt_TraceLog(KVT_TRACE_MOD_NETIF, 1, "examplePtpSocketTx: ERROR: fd out of array bound fd %d array_size=%d",
                     kvt_W(intf->fd), kvt_W(EXAMPLE_PTP_LINK_FD_MAX));
        return KVT_ERROR;
    }
    examplePtpLinkDownCountsFirstClear();
    // The selection gets the interface record itself and may change its descriptor. That is why
    // the code below reads intf->fd afresh each time; do not cache it before this point.
    if (intf->lag == 1 && OrvSelectLagTxPort(intf, 1) != KVT_OK) {
        kvt_TraceLog(KVT_TRACE_MOD_NETIF, 1, "examplePtpSocketTx: Error in selecting Lag Tx port ");
        return KVT_ERROR;
    }
    // Link supervision: a link seen up clears the counter of its descriptor, a link seen down
    // raises it. Up to the limit the message is dropped quietly; beyond it the port selection is
    // repeated for a LAG and the link tested once more.
    if (examplePtpLinkCheckEnabled.load() != 0) {
        if (OrvRuntimeCheckLinkStatus(intf->fd, intf->spxIfName) == 1) {
            examplePtpLinkDownCountClear(intf->fd);
        } else {
            const uint32_t count = examplePtpLinkDownCountAdd(intf->fd);
            if (count <= EXAMPLE_PTP_LINK_DOWN_LIMIT) {
                kvt_TraceLog(KVT_TRACE_MOD_NETIF, 2, "examplePtpSocketTx: WARNING LINK may be DOWN fd %d intDownErrCnt=%d",
                             kvt_W(intf->fd), kvt_W(count));
                // Nothing was sent, yet the caller gets KVT_OK, so a short link loss does not look
                // like a failed port to it.
                return KVT_OK;
            }
            kvt_TraceLog(KVT_TRACE_MOD_NETIF, 2, "examplePtpSocketTx: LINK DOWN fd %d intfDownErrCnt=%d", kvt_W(intf->fd),
                         kvt_W(count));
            // Cleared before the new selection, while intf->fd still names the descriptor that was
            // counted; the counting for it starts over.
            examplePtpLinkDownCountClear(intf->fd);
            if (intf->lag == 1 && OrvSelectLagTxPort(intf, 0) != KVT_OK) {
                kvt_TraceLog(KVT_TRACE_MOD_NETIF, 1,
                             "examplePtpSocketTx: Error in selecting Lag Tx port..no member port available?? ");
                return KVT_ERROR;
            }
            // Tests what the selection left in the record. For a plain interface this is the same
            // descriptor again, so if it is still down its count restarts from the cleared value
            // and the message is dropped.
            if (OrvRuntimeCheckLinkStatus(intf->fd, intf->spxIfName) != 1) {
                const uint32_t again = examplePtpLinkDownCountAdd(intf->fd);
                kvt_TraceLog(KVT_TRACE_MOD_NETIF, 2, "examplePtpSocketTx: WARNING LINK may be DOWN fd %d intDownErrCnt=%d",
                             kvt_W(intf->fd), kvt_W(again));
                return KVT_OK;
            }
            examplePtpLinkDownCountClear(intf->fd);
        }
    } else {
        // With the check switched off the counter is kept clear, so switching it on later does not
        // start with old failures.
        examplePtpLinkDownCountClear(intf->fd);
    }
    if (intf->lag == 1) {
        bool counted = false;
        for (examplePtpLagMemberS &m : intf->lagMember) {
            // Finds the member by descriptor, since the selection leaves the chosen one in the
            // interface record. The count is raised before sendto, so it includes messages that
            // then fail to go out.
            if (m.fd == intf->fd && m.fd >= 0) {
                m.txCount++;
                counted = true;
                break;
            }
        }
        if (!counted)
            kvt_TraceLog(KVT_TRACE_MOD_NETIF, 2, "examplePtpSocketTx: Error in updating Tx port count ");
    }

    // Zeroed storage that fits the three address types; members not set below, such as the IPv6
    // flow label, stay 0.
    sockaddr_storage to{};
    socklen_t toLen = 0;
    switch (dest->networkProtocol) {
    case KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6: {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&to);
        in6->sin6_family = AF_INET6;
        // Addresses the PTP port itself and not the bridge port, so peers see standard port
        // numbers in bridge mode as well.
        in6->sin6_port = htons(intf->udpPort);
        memcpy(&in6->sin6_addr, dest->addressField, 16);
        // For fe80 or ff02 addresses the kernel cannot tell the link from the address; the index
        // settles it. Other addresses keep scope 0 and follow the routing table.
        if (ipv6LinkScope(dest->addressField))
            in6->sin6_scope_id = static_cast<uint32_t>(intf->ifIndex);
        toLen = sizeof *in6;
        break;
    }
    case KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3: {
        auto *ll = reinterpret_cast<sockaddr_ll *>(&to);
        ll->sll_family = AF_PACKET;
        ll->sll_protocol = htons(EXAMPLE_PTP_ETHERTYPE);
        // A packet socket has no routing: the index says which interface the frame leaves by, and
        // the kernel builds the Ethernet header from this address.
        ll->sll_ifindex = intf->ifIndex;
        ll->sll_halen = 6;
        memcpy(ll->sll_addr, dest->addressField, 6);
        toLen = sizeof *ll;
        break;
    }
    case KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4: {
        auto *in = reinterpret_cast<sockaddr_in *>(&to);
        in->sin_family = AF_INET;
        in->sin_port = htons(intf->udpPort);
        memcpy(&in->sin_addr, dest->addressField, 4);
        kvt_TraceLog(KVT_TRACE_MOD_NETIF, 5, "Sending IPv4/UDP messageDstAddr=%x port=%d", kvt_W(ipv4Word(*dest)),
                     kvt_W(intf->udpPort));
        toLen = sizeof *in;
        break;
    }
    default:
        kvt_TraceAlways("examplePtpSocketTx: Unsupported network protocol %d", kvt_W(dest->networkProtocol));
        return KVT_INVALID_OPERATION;
    }
    // Looked up after the LAG selection and link check are finished, because it has to match the
    // descriptor finally chosen. A negative result means there is none and the descriptor sends
    // itself.
    const int companion = examplePtpTblCompanionGet(intf->fd);
    const int sendFd = companion >= 0 ? companion : intf->fd;
    /* Never waits: a full send buffer (datagrams to a peer whose address does
     * not resolve wait in the neighbour queue, charged to the socket) is a
     * dropped message (KVT_PTP_TX_BUSY: the engine counts it and keeps the
     * port), not a stalled clock task. */
    if (sendto(sendFd, buffer, length, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&to), toLen) < 0) {
        // Saved at once, as the trace calls below may change errno before it is classified.
        const int err = errno;
        /* Bounded in rate: sends to a peer that cannot be reached fail one
         * after another, each would repeat both lines. */
        KVT_TRACE_LOG_RATED(KVT_TRACE_MOD_NETIF, 1,
                            "socket write failed. (pPtpSkt_addr=0x%x) [%s] fd=%d spxIfName =%s ifName=%s ifIndex=%d",
                            kvt_W(socket), kvt_W(strerror(err)), kvt_W(intf->fd), kvt_W(intf->spxIfName),
                            kvt_W(intf->ifName), kvt_W(intf->ifIndex));
        KVT_TRACE_LOG_RATED(KVT_TRACE_MOD_PTP_RX, 1, "socket write failed. (errno=%d)", kvt_W(err));
        // Separates a send that found no room, which costs one message, from a real error, so the
        // caller can treat the two differently.
        return kvt_SockTsSendBusy(err) ? KVT_PTP_TX_BUSY : KVT_ERROR;
    }
    if (companion >= 0) {
        /* PTP event messages are types 0..3. */
        const bool event = length > 0 && (buffer[0] & 0x0F) < 4;
        // Called for general messages too, with event false, since time stamping was switched on
        // for the companion as a whole and not per message.
        examplePtpTblCompanionStamps(intf->fd, companion, event);
    }
    return KVT_OK;
}
