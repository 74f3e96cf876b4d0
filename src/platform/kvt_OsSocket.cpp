/*
 * Opens and drives IPv4 UDP sockets through the system's socket calls; the caller's sockInfoS
 * record is what carries state from one call to the next. sockOpen copies the requested mode and
 * addresses into the record, lets sockIfaceParamsGet complete them from the interface, then
 * configures, binds and, for multicast, joins the group. Sending, receiving and closing work from
 * the descriptor, port and addresses kept there, and a negative descriptor means closed. Addresses
 * stay in host byte order and are converted where they enter or leave the system's structures.
 */
#include "kvt_OsSocket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_OsNetIf.h"
#include "kvt_Trace.h"

namespace {


/* Interfaces looked at when the record names none. */
constexpr size_t IF_LIST_ROOM = 10;
constexpr const char ETH_PREFIX[] = "eth";
constexpr short IF_WANTED_FLAGS = IFF_UP | IFF_RUNNING;

constexpr int MULTICAST_TTL = 64;
constexpr sockIpAddrT MULTICAST_NET = 0xE0000000; /* 224.0.0.0/4 */
constexpr sockIpAddrT MULTICAST_NET_MASK = 0xF0000000;
constexpr sockIpAddrT BROADCAST_ALL = 0xFFFFFFFF;

constexpr int RECV_ATTEMPTS = 4;
// Goes into tv_usec alone, so it must stay below 1000000; a longer wait would need tv_sec as well.
constexpr long SELECT_WAIT_US = 500000;

constexpr uint32_t HEADER_LEN_BROADCAST = 18;
constexpr uint32_t HEADER_LEN_OTHER = 42;

/* Fatal reports of NULL arguments. */
constexpr const char ERR_SOCK_DATA[] = "Invalid socket data structure pointer";
constexpr const char ERR_INIT_DATA[] = "Invalid initialisation data structure pointer";
constexpr const char ERR_SOCK_INFO[] = "Invalid socket info structure pointer";
constexpr const char ERR_ADDRESS[] = "Invalid address pointer";
constexpr const char ERR_IFACE_NAME[] = "Invalid ifaceName pointer";
constexpr const char ERR_FD_SET[] = "Invalid FD_SELECT_SET pointer";
constexpr const char ERR_POINTERS[] = "invalid pointers";

// Tests a pointer argument and reports NULL as fatal. It does not return from the calling
// function, which goes on to use the pointer and so relies on the fatal report not coming back.
// The do/while makes it a single statement that takes a semicolon.
#define SOCK_REQUIRE(p, message)                                      \
    do {                                                              \
        if ((p) == nullptr)                                           \
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, (message));    \
    } while (0)

// Builds a zeroed interface request for name. strnlen bounds the copy, so a longer name is cut at
// OS_IF_NAME_MAX characters and still terminated.
ifreq ifRequest(const char *name)
{
    ifreq req{};
    size_t n = strnlen(name, OS_IF_NAME_MAX);
    memcpy(req.ifr_name, name, n);
    req.ifr_name[n] = '\0';
    return req;
}

// Copies the generic address into a sockaddr_in rather than casting the pointer, which avoids
// alignment and aliasing trouble. The caller must know that it is an AF_INET address.
sockIpAddrT hostAddr(const sockaddr *source)
{
    sockaddr_in sin;
    memcpy(&sin, source, sizeof sin);
    return ntohl(sin.sin_addr.s_addr);
}

sockaddr_in sockAddrIn(sockIpAddrT addr, uint16_t port)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(addr);
    sin.sin_port = htons(port);
    return sin;
}

in_addr inAddr(sockIpAddrT addr)
{
    in_addr a{};
    a.s_addr = htonl(addr);
    return a;
}

/* The record's descriptor, or a throw-away one when the record is closed. */
class QuerySocket {
public:
    // Ownership is decided from the descriptor passed in, before fd_ is replaced, so the
    // destructor closes only a socket created here and leaves the record's own one open. If
    // socket() fails, fd() stays negative and the caller has to test it.
    explicit QuerySocket(int fd) : fd_(fd), own_(fd < 0)
    {
        if (own_)
            fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    }
    ~QuerySocket()
    {
        if (own_ && fd_ >= 0)
            close(fd_);
    }
    // A copy would close the same descriptor a second time.
    QuerySocket(const QuerySocket &) = delete;
    QuerySocket &operator=(const QuerySocket &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
    bool own_;
};

/* Names the first interface beginning with "eth" that is up and running (and
 * multicast, for a multicast record). */
bool findEthInterface(int fd, sockInfoS *sock)
{
    std::array<ifreq, IF_LIST_ROOM> list{};
    ifconf conf{};
    conf.ifc_len = static_cast<int>(sizeof list);
    conf.ifc_req = list.data();
    if (ioctl(fd, SIOCGIFCONF, &conf) < 0)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "Failed to get network interface list");
    // The kernel rewrites ifc_len to the bytes it filled in. A completely full list may have been
    // cut short, so the search goes on with the entries that fit and only leaves a trace.
    if (static_cast<size_t>(conf.ifc_len) >= sizeof list)
        kvt_TraceLog(KVT_TRACE_MOD_SOCKET, 1, "Device list may exceed allocated space");

    // Every wanted bit must be set, not just one of them: a multicast record needs up, running and
    // multicast together, so an interface that is up without a carrier is passed over.
    const short wanted =
        static_cast<short>(sock->mode == SOCK_MODE_MULTICAST ? IF_WANTED_FLAGS | IFF_MULTICAST : IF_WANTED_FLAGS);
    size_t count = static_cast<size_t>(conf.ifc_len) / sizeof(ifreq);
    for (size_t i = 0; i < count && i < list.size(); ++i) {
        // Works on a copy because SIOCGIFFLAGS writes the flags into the same union that holds the
        // address in the list entry.
        ifreq req = list[i];
        req.ifr_name[sizeof req.ifr_name - 1] = '\0';
        // The length leaves out the terminator, so three characters are compared and "eth0" or
        // "eth12" both match.
        if (strncmp(req.ifr_name, ETH_PREFIX, sizeof ETH_PREFIX - 1) != 0)
            continue;
        if (ioctl(fd, SIOCGIFFLAGS, &req) < 0)
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "Failed to get device flags");
        if ((req.ifr_flags & wanted) == wanted) {
            snprintf(sock->ifName, sizeof sock->ifName, "%s", req.ifr_name);
            return true;
        }
    }
    return false;
}

/* Closes the record's descriptor after a failed open. */
int openFailed(sockInfoS *sock)
{
    if (sock->fd >= 0)
        close(sock->fd);
    sock->fd = -1;
    return -1;
}

// Traces errno before openFailed runs, since close() may change it. The format must take exactly
// one value, the error number.
int openStepFailed(sockInfoS *sock, const char *format)
{
    kvt_TraceAlways(format, kvt_W(errno));
    return openFailed(sock);
}

int setIntOption(int fd, int level, int name, int value)
{
    return setsockopt(fd, level, name, &value, sizeof value);
}

// Used for both joining and leaving, so that the two name the same group and interface. For this
// the record's groupAddr and localAddr must not change between sockOpen and sockClose.
ip_mreq groupRequest(const sockInfoS *sock)
{
    ip_mreq req{};
    req.imr_multiaddr = inAddr(sock->groupAddr);
    req.imr_interface = inAddr(sock->localAddr);
    return req;
}

// FD_SET and its companions index a fixed bit array without checking, so a descriptor of -1 or of
// FD_SETSIZE and above would touch memory outside the set. fn names the calling helper in the
// trace.
bool fdSelectable(const sockInfoS *sock, const char *fn)
{
    if (sock->fd >= 0 && sock->fd < FD_SETSIZE)
        return true;
    kvt_TraceAlways("%s: (ERROR) descriptor %d outside the select range 0..%d.", kvt_W(fn), kvt_W(sock->fd),
                    kvt_W(FD_SETSIZE - 1));
    return false;
}

} // namespace

void sockInfoStructInit(sockInfoS *sock)
{
    SOCK_REQUIRE(sock, ERR_SOCK_INFO);
    *sock = sockInfoS{};
    sock->family = AF_INET;
    // Zeroing alone would leave 0 here, which is a valid descriptor and would make the record look
    // open.
    sock->fd = -1;
}

int sockIfaceParamsGet(sockInfoS *sock)
{
    SOCK_REQUIRE(sock, ERR_SOCK_INFO);
    // Interface queries need some socket to go through but not a particular one, so this also
    // works on a closed record, whose descriptor stays -1.
    QuerySocket s(sock->fd);
    if (s.fd() < 0) {
        kvt_TraceAlways("sockIfaceParamsGet: Unable to open socket : %ld", kvt_W(errno));
        return -1;
    }
    sock->ifName[sizeof sock->ifName - 1] = '\0';
    if (sock->ifName[0] == '\0' && !findEthInterface(s.fd(), sock)) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Failed to find an ethernet interface");
        return -1;
    }

    // An address given by the caller is kept and not checked against the interface; only 0 asks
    // for the interface's own.
    if (sock->localAddr == 0) {
        ifreq req = ifRequest(sock->ifName);
        req.ifr_addr.sa_family = AF_INET;
        if (ioctl(s.fd(), SIOCGIFADDR, &req) < 0)
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "Failed to get ip address");
        sock->localAddr = hostAddr(&req.ifr_addr);
    }

    ifreq req = ifRequest(sock->ifName);
    if (ioctl(s.fd(), SIOCGIFHWADDR, &req) < 0)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "Unable to get MAC Address!");
    memcpy(sock->macAddr, req.ifr_hwaddr.sa_data, sizeof sock->macAddr);

    // Each query gets a fresh request, because the answer to the previous one overwrote the union
    // that the address family is set in.
    req = ifRequest(sock->ifName);
    req.ifr_addr.sa_family = AF_INET;
    if (ioctl(s.fd(), SIOCGIFNETMASK, &req) < 0)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "Unable to get NetMask!");
    sock->netmask = hostAddr(&req.ifr_netmask);

    kvt_TraceLog(KVT_TRACE_MOD_SOCKET, 1, "Device \"%s\" IP= %08X NetMask= %08X", kvt_W(sock->ifName),
                 kvt_W(sock->localAddr), kvt_W(sock->netmask));
    const uint8_t *m = sock->macAddr;
    kvt_TraceLog(KVT_TRACE_MOD_SOCKET, 1, "Device address= %02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                 m[5]);
    return 0;
}

int sockOpen(const char *ifName, sockInfoS *sock, const sockAddrS *addr, uint16_t port)
{
    SOCK_REQUIRE(sock, ERR_SOCK_DATA);
    SOCK_REQUIRE(addr, ERR_INIT_DATA);
    // Both argument checks come before the record is written, so a refused mode or group leaves it
    // untouched. The mode is unsigned, so one upper bound covers the whole range.
    if (addr->mode > SOCK_MODE_OPEN_ONLY) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid socket mode supplied");
        return -1;
    }
    if (addr->mode == SOCK_MODE_MULTICAST && (addr->groupAddr & MULTICAST_NET_MASK) != MULTICAST_NET) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Non-multicast address supplied");
        return -1;
    }

    // The record is expected to be closed here, as its descriptor is overwritten below without
    // being looked at. The fields must be set before sockIfaceParamsGet, which reads the mode,
    // name, address and descriptor.
    sock->family = AF_INET;
    sock->mode = addr->mode;
    sock->port = port;
    sock->localAddr = addr->localAddr;
    sock->groupAddr = addr->groupAddr;
    snprintf(sock->ifName, sizeof sock->ifName, "%s", ifName != nullptr ? ifName : "");
    sock->fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock->fd < 0)
        return openStepFailed(sock, "Unable to open socket : %ld");
    if (sockIfaceParamsGet(sock) != 0) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Unable to get interface parameters");
        return openFailed(sock);
    }
    /* The subnet's broadcast address is known once the netmask has been read. */
    if (sock->mode == SOCK_MODE_BROADCAST) {
        sockIpAddrT subnetBroadcast = (sock->localAddr & sock->netmask) | ~sock->netmask;
        if (sock->groupAddr != subnetBroadcast && sock->groupAddr != BROADCAST_ALL) {
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Non-broadcast address supplied");
            return openFailed(sock);
        }
    }

    // Has to come before bind() to have an effect there; it lets several sockets share the same
    // group and port.
    if (setIntOption(sock->fd, SOL_SOCKET, SO_REUSEADDR, 1) < 0)
        return openStepFailed(sock, "Unable to configure socket for address reuse: %ld");
    // sockRecv depends on this: with nothing waiting, recvfrom() then fails with EAGAIN instead of
    // holding up the caller.
    int nonBlocking = 1;
    if (ioctl(sock->fd, FIONBIO, &nonBlocking) < 0)
        return openStepFailed(sock, "Unable to configure socket as non-blocking: %d");
    if (sock->mode == SOCK_MODE_OPEN_ONLY)
        return 0;

    // Binding to the group address keeps out datagrams sent to the same port at other addresses.
    // The other modes bind to the local address, which is filled in by now even if the caller
    // passed 0.
    sockaddr_in local = sockAddrIn(sock->mode == SOCK_MODE_MULTICAST ? sock->groupAddr : sock->localAddr, port);
    if (bind(sock->fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) < 0)
        return openStepFailed(sock, "Unable to bind socket : %ld");

    switch (sock->mode) {
    case SOCK_MODE_MULTICAST: {
        if (setIntOption(sock->fd, IPPROTO_IP, IP_MULTICAST_TTL, MULTICAST_TTL) < 0)
            return openStepFailed(sock, "Unable to set time to live: %ld");
        ip_mreq group = groupRequest(sock);
        if (setsockopt(sock->fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) < 0)
            return openStepFailed(sock, "Unable to add to multicast receive group: %ld");
        break;
    }
    case SOCK_MODE_BROADCAST:
        // Without this option the kernel refuses a send to a broadcast address.
        if (setIntOption(sock->fd, SOL_SOCKET, SO_BROADCAST, 1) < 0)
            return openStepFailed(sock, "Unable to configure socket for broadcast address: %ld");
        break;
    // Only unicast gets here, as the mode range was checked above and open-only has returned.
    // Interface and time to live are set so that multicast sent from this socket leaves through
    // the chosen interface.
    default: {
        in_addr local_if = inAddr(sock->localAddr);
        if (setsockopt(sock->fd, IPPROTO_IP, IP_MULTICAST_IF, &local_if, sizeof local_if) < 0)
            return openStepFailed(sock, "Unable to configure multicast socket : %ld");
        if (setIntOption(sock->fd, IPPROTO_IP, IP_MULTICAST_TTL, MULTICAST_TTL) < 0)
            return openStepFailed(sock, "Unable to set time to live: %ld");
        break;
    }
    }
    return 0;
}

int sockClose(sockInfoS *sock)
{
    SOCK_REQUIRE(sock, ERR_SOCK_DATA);
    if (sock->fd < 0)
        return 0;
    kvt_TraceLog(KVT_TRACE_MOD_SOCKET, 1, "Closing socket");
    if (sock->mode == SOCK_MODE_MULTICAST) {
        ip_mreq group = groupRequest(sock);
        // The result is ignored because closing the descriptor ends the membership anyway.
        setsockopt(sock->fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &group, sizeof group);
    }
    close(sock->fd);
    // Marks the record closed, so a second sockClose does nothing and cannot close a descriptor
    // number that has since been reused.
    sock->fd = -1;
    return 0;
}

// *length is both input and output, so it must be set again before each send. A full send buffer
// counts as a failure, since the socket does not wait.
int sockSend(sockInfoS *sock, sockIpAddrT dest, const void *data, uint32_t *length)
{
    SOCK_REQUIRE(sock, ERR_SOCK_DATA);
    SOCK_REQUIRE(data, ERR_POINTERS);
    SOCK_REQUIRE(length, ERR_POINTERS);
    sockaddr_in to = sockAddrIn(dest, sock->port);
    ssize_t sent = sendto(sock->fd, data, *length, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    if (sent < 0) {
        // Saved at once, because later calls may change errno.
        int error = errno;
        *length = 0;
        // An unreachable peer is treated as a passing network condition: it returns 0 and is
        // traced at a lower level than real failures.
        if (error == ENETUNREACH || error == EHOSTDOWN || error == EHOSTUNREACH) {
            kvt_TraceLog(KVT_TRACE_MOD_NETIF, 1, "Unable to send to socket: remote host is unreachable, error %ld",
                         kvt_W(error));
            return 0;
        }
        kvt_TraceAlways("Unable to send to socket : %ld", kvt_W(error));
        return -1;
    }
    *length = static_cast<uint32_t>(sent);
    return static_cast<int>(sent);
}

int sockRecv(sockInfoS *sock, void *buffer, uint32_t size, sockIpAddrT *srcAddr, uint32_t *addrLen)
{
    SOCK_REQUIRE(sock, ERR_SOCK_DATA);
    SOCK_REQUIRE(buffer, ERR_POINTERS);
    SOCK_REQUIRE(srcAddr, ERR_ADDRESS);
    SOCK_REQUIRE(addrLen, ERR_ADDRESS);
    // The attempts follow one another without a pause, so they only bridge a very short gap;
    // callers that want to wait use sockSelect first. Any error other than "nothing waiting" ends
    // the loop at once.
    for (int attempt = 0; attempt < RECV_ATTEMPTS; ++attempt) {
        sockaddr_in from{};
        // recvfrom() overwrites the length, so it is set anew for each attempt.
        socklen_t fromLen = sizeof from;
        ssize_t got = recvfrom(sock->fd, buffer, size, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
        // An empty datagram is a valid result and returns 0. One longer than size is cut to size,
        // and the rest is lost. The sender's address is written only on success.
        if (got >= 0) {
            *srcAddr = ntohl(from.sin_addr.s_addr);
            *addrLen = sizeof from.sin_addr.s_addr;
            return static_cast<int>(got);
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            kvt_TraceAlways("Unable to receive from socket : %ld", kvt_W(errno));
            return -1;
        }
    }
    kvt_TraceAlways("sockRecv: recvfrom() failed %ld times with errno=%d (EAGAIN)", RECV_ATTEMPTS - 1, EAGAIN);
    return -1;
}

int sockTosSet(sockInfoS *sock, uint8_t tos)
{
    SOCK_REQUIRE(sock, ERR_SOCK_DATA);
    if (setIntOption(sock->fd, IPPROTO_IP, IP_TOS, tos) < 0) {
        kvt_TraceAlways("Unable to configure socket TOS field. Error value: %ld", kvt_W(errno));
        return -1;
    }
    return 0;
}

// Picks a fixed value by mode; nothing is measured from the socket, so a closed record works too.
int sockHeaderLenGet(const sockInfoS *sock, uint32_t *length)
{
    SOCK_REQUIRE(sock, ERR_SOCK_INFO);
    SOCK_REQUIRE(length, ERR_POINTERS);
    *length = sock->mode == SOCK_MODE_BROADCAST ? HEADER_LEN_BROADCAST : HEADER_LEN_OTHER;
    return 0;
}

int sockProtocolNameGet(const sockInfoS *sock, const char **name)
{
    SOCK_REQUIRE(sock, ERR_SOCK_INFO);
    SOCK_REQUIRE(name, ERR_POINTERS);
    *name = "IEEE 802.3";
    return 0;
}

int sockMacAddrGet(const sockInfoS *sock, uint8_t *macAddr)
{
    SOCK_REQUIRE(sock, ERR_SOCK_INFO);
    SOCK_REQUIRE(macAddr, ERR_ADDRESS);
    memcpy(macAddr, sock->macAddr, sizeof sock->macAddr);
    return 0;
}

int sockIfaceNameGet(const sockInfoS *sock, char *ifName)
{
    SOCK_REQUIRE(sock, ERR_SOCK_INFO);
    SOCK_REQUIRE(ifName, ERR_IFACE_NAME);
    // Stops at 20 characters even if the record's name has no terminator, which leaves room for
    // the one added below.
    size_t len = strnlen(sock->ifName, SOCK_IFACE_NAME_SIZE - 1);
    memcpy(ifName, sock->ifName, len);
    ifName[len] = '\0';
    return 0;
}

int sockAddrToText(sockIpAddrT addr, char *buffer, uint32_t *length)
{
    if (buffer == nullptr || length == nullptr)
        return -1;
    char text[OS_IPV4_TEXT_SIZE];
    int len = snprintf(text, sizeof text, "%u.%u.%u.%u", (addr >> 24) & 0xFFu, (addr >> 16) & 0xFFu,
                       (addr >> 8) & 0xFFu, addr & 0xFFu);
    if (len < 0 || static_cast<uint32_t>(len) >= *length) {
        if (*length > 0)
            buffer[0] = '\0';
        return -1;
    }
    memcpy(buffer, text, static_cast<size_t>(len) + 1);
    *length = static_cast<uint32_t>(len);
    return 0;
}

// The type is handed out before the conversion, so it is set even when the text does not fit and
// -1 is returned.
int sockPortAddrToText(sockPortAddrS portAddr, uint8_t *type, char *buffer, uint32_t *length)
{
    if (type == nullptr)
        return -1;
    *type = portAddr.type;
    return sockAddrToText(portAddr.addr, buffer, length);
}

int sockAddrFromText(const char *text, sockIpAddrT *addr)
{
    SOCK_REQUIRE(text, ERR_ADDRESS);
    SOCK_REQUIRE(addr, ERR_ADDRESS);
    in_addr parsed{};
    // inet_pton() returns 1 only for a full four-part address; short forms such as "10.1" are
    // refused. As a bad text is fatal, this does not suit input that may be wrong.
    if (inet_pton(AF_INET, text, &parsed) != 1)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "Error converting ip address");
    *addr = ntohl(parsed.s_addr);
    return 0;
}

// Tells equal from different only; the result gives no order and cannot be used for sorting.
int sockAddrCompare(sockIpAddrT a, sockIpAddrT b)
{
    return a == b ? 0 : 1;
}

// The caller owns the block until it passes the same pointer variable to sockLinkIdDelete.
int sockLinkIdCreate(void **linkId)
{
    SOCK_REQUIRE(linkId, ERR_POINTERS);
    void *id = calloc(1, sizeof(uint32_t));
    if (id == nullptr)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "Unable to allocate memory for link ID");
    *linkId = id;
    return 0;
}

int sockLinkIdDelete(void **linkId)
{
    SOCK_REQUIRE(linkId, ERR_POINTERS);
    // free() accepts NULL and the pointer is cleared afterwards, so deleting the same variable
    // twice does no harm.
    free(*linkId);
    *linkId = nullptr;
    return 0;
}

int sockFdSet(const sockInfoS *sock, fd_set *set)
{
    SOCK_REQUIRE(sock, ERR_SOCK_INFO);
    SOCK_REQUIRE(set, ERR_FD_SET);
    if (!fdSelectable(sock, "sockFdSet"))
        return -1;
    FD_SET(sock->fd, set);
    return 0;
}

int sockFdClr(const sockInfoS *sock, fd_set *set)
{
    SOCK_REQUIRE(sock, ERR_SOCK_INFO);
    SOCK_REQUIRE(set, ERR_FD_SET);
    if (!fdSelectable(sock, "sockFdClr"))
        return -1;
    FD_CLR(sock->fd, set);
    return 0;
}

// Meant for the set as sockSelect left it. A refused descriptor reads as not ready, so the caller
// cannot tell the two apart from the result.
int sockFdIsSet(const sockInfoS *sock, fd_set *set)
{
    SOCK_REQUIRE(sock, ERR_SOCK_INFO);
    SOCK_REQUIRE(set, ERR_FD_SET);
    if (!fdSelectable(sock, "sockFdIsSet"))
        return 0;
    return FD_ISSET(sock->fd, set) ? 1 : 0;
}

int sockSelect(fd_set *readSet)
{
    SOCK_REQUIRE(readSet, ERR_FD_SET);
    timeval wait{};
    wait.tv_usec = SELECT_WAIT_US;
    // Passing FD_SETSIZE spares callers from tracking their highest descriptor and covers the
    // range the set helpers accept. select() changes the set, so it must be filled again before
    // each call.
    int ready = select(FD_SETSIZE, readSet, nullptr, nullptr, &wait);
    if (ready < 0) {
        // A signal is reported like a timeout so that a polling loop simply carries on. The set
        // then does not show which sockets are ready, so callers must go by the return value
        // before testing it.
        if (errno == EINTR) {
            kvt_TraceLog(KVT_TRACE_MOD_SOCKET, 1, "Socket select interrupted");
            return 0;
        }
        return -1;
    }
    return ready;
}
