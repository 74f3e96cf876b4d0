/*
 * Reads and changes network interface settings through ioctls on a datagram socket that lives for
 * one call. A typical call checks its arguments, opens an IfSocket, has ifRequest build a request
 * carrying the interface name, and hands it to the kernel; setSockAddr and getSockAddr move IPv4
 * addresses in and out of it. Address, netmask and flags overlap in one union inside ifreq, so
 * going from one of them to the next starts from a fresh or saved request. Failures are returned,
 * merely traced, or end the process, depending on the function. The state shared between calls is
 * aliasCounter.
 */
#include "kvt_OsNetIf.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_Trace.h"

namespace {


/* Flags osSetIfIpv4Addr gives the interface: up, broadcast, running, multicast. */
constexpr short IF_FLAGS_CONFIGURED = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST;
/* Flags of a new address alias: up and broadcast. */
constexpr short IF_FLAGS_ALIAS = IFF_UP | IFF_BROADCAST;

/* Exit status of the start-up queries when no socket can be opened. */
constexpr int EXIT_NO_SOCKET = -5;

/* Alias numbers handed out by osAddIpAddr; the first alias is 1. */
std::atomic<uint32_t> aliasCounter{0};

/* A throw-away datagram socket, closed when it goes out of scope. */
class IfSocket {
public:
    // A failed open leaves fd_ at -1 and the reason in errno; callers test ok() before they use
    // fd().
    IfSocket() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~IfSocket()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // Not copyable: two objects holding the same descriptor would close it twice.
    IfSocket(const IfSocket &) = delete;
    IfSocket &operator=(const IfSocket &) = delete;
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_;
};

/* An interface request for name, cut to the interface-name limit. */
ifreq ifRequest(const char *name)
{
    // Zeroed first, so the kernel sees no stray bytes in the fields a caller leaves alone.
    ifreq req{};
    static_assert(sizeof req.ifr_name > OS_IF_NAME_MAX);
    strncpy(req.ifr_name, name, OS_IF_NAME_MAX);
    req.ifr_name[OS_IF_NAME_MAX] = '\0';
    return req;
}

// The null test comes first because inet_pton reads its text. It returns 1 for a well-formed
// dotted address and 0 for text such as "10.0.0", which is therefore refused.
bool parseIpv4(const char *text, in_addr *addr)
{
    return text != nullptr && inet_pton(AF_INET, text, addr) == 1;
}

// Goes through a local sockaddr_in and memcpy, since writing the generic sockaddr through a cast
// pointer would break the aliasing rules.
void setSockAddr(sockaddr *target, in_addr addr)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr = addr;
    memcpy(target, &sin, sizeof sin);
}

in_addr getSockAddr(const sockaddr *source)
{
    sockaddr_in sin;
    memcpy(&sin, source, sizeof sin);
    return sin.sin_addr;
}

/* 1 to 15 characters, not beginning with '-', no '/' and no white space. */
bool ifNameIsValid(const char *name)
{
    // Looks at 16 characters at most, enough to tell a name that is too long from one of exactly
    // 15.
    size_t len = strnlen(name, OS_IF_NAME_MAX + 1);
    if (len == 0 || len > OS_IF_NAME_MAX || name[0] == '-')
        return false;
    for (size_t i = 0; i < len; ++i) {
        // The character tests take an unsigned char value; a negative plain char would be
        // undefined behaviour.
        unsigned char c = static_cast<unsigned char>(name[i]);
        // The isprint test also refuses control characters.
        if (c == '/' || isspace(c) || !isprint(c))
            return false;
    }
    return true;
}

} // namespace

int osGetMacAddr(const char *ifName, uint8_t *macAddr)
{
    kvt_TraceLog(KVT_TRACE_MOD_NETIF, 1, "osGetMacAddr:");
    if (ifName == nullptr) {
        kvt_TraceAlways("   (ERROR) ifName is NULL.\r\n");
        if (macAddr == nullptr)
            kvt_TraceAlways("   (ERROR) macAddr is NULL.\r\n");
        return -1;
    }
    // An over-long name is traced but does not end the call: ifRequest below cuts it to 15
    // characters.
    if (strnlen(ifName, OS_IF_NAME_MAX + 1) > OS_IF_NAME_MAX)
        kvt_TraceAlways("   (ERROR) ifName length > %u\r\n", OS_IF_NAME_MAX);
    if (macAddr == nullptr) {
        kvt_TraceAlways("   (ERROR) macAddr is NULL.\r\n");
        return -1;
    }
    IfSocket s;
    if (!s.ok()) {
        kvt_TraceAlways("   (ERROR) Socket Create Failed (errno=%d).\r\n", kvt_W(errno));
        return -1;
    }
    ifreq req = ifRequest(ifName);
    if (ioctl(s.fd(), SIOCGIFHWADDR, &req) < 0) {
        kvt_TraceAlways("Unable to get MAC Address for %s!\r\n", kvt_W(req.ifr_name));
        return -1;
    }
    // For an Ethernet interface the address is the first 6 bytes of sa_data.
    memcpy(macAddr, req.ifr_hwaddr.sa_data, OS_MAC_ADDR_LEN);
    return 0;
}

int osGetIfIpv4Addr(const char *ifName, char *ipAddr, uint32_t size)
{
    if (ifName == nullptr || ipAddr == nullptr || size == 0) {
        kvt_TraceAlways("osGetIfIpv4Addr: (ERROR) ifName=%p ipAddr=%p size=%u.", kvt_W(ifName), kvt_W(ipAddr),
                        size);
        return -1;
    }
    // Emptied before anything can fail, so a later return of -1 leaves an empty string and not the
    // caller's old content.
    ipAddr[0] = '\0';
    IfSocket s;
    if (!s.ok()) {
        kvt_TraceAlways("   (ERROR) Socket Create Failed (errno=%d).\r\n", kvt_W(errno));
        exit(EXIT_NO_SOCKET);
    }
    ifreq req = ifRequest(ifName);
    req.ifr_addr.sa_family = AF_INET;
    if (ioctl(s.fd(), SIOCGIFADDR, &req) < 0)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "Unable to get the IP address!");

    char text[INET_ADDRSTRLEN];
    in_addr addr = getSockAddr(&req.ifr_addr);
    inet_ntop(AF_INET, &addr, text, sizeof text);
    size_t len = strlen(text);
    if (len >= size) {
        kvt_TraceAlways("osGetIfIpv4Addr: (ERROR) %u bytes cannot hold address %s.", size, kvt_W(text));
        return -1;
    }
    memcpy(ipAddr, text, len + 1);
    return 0;
}

int osGetIfIpv6Addr(const char *, char *ipAddr, uint32_t size)
{
    if (ipAddr != nullptr && size > 0)
        ipAddr[0] = '\0';
    return -1;
}

// Both texts are parsed before the socket is opened, so a bad netmask cannot leave the new address
// half configured.
void osSetIfIpv4Addr(const char *ifName, const char *ipAddr, const char *netmask)
{
    in_addr addr{}, mask{};
    if (ifName == nullptr || !parseIpv4(ipAddr, &addr) || !parseIpv4(netmask, &mask)) {
        kvt_TraceAlways("osSetIfIpv4Addr: (ERROR) Invalid arguments ifName=%s ipAddr=%s netmask=%s.",
                        kvt_W(ifName ? ifName : "NULL"), kvt_W(ipAddr ? ipAddr : "NULL"),
                        kvt_W(netmask ? netmask : "NULL"));
        return;
    }
    IfSocket s;
    if (!s.ok()) {
        kvt_TraceAlways("   (ERROR) Socket Create Failed (errno=%d).\r\n", kvt_W(errno));
        exit(EXIT_NO_SOCKET);
    }
    ifreq req = ifRequest(ifName);
    setSockAddr(&req.ifr_addr, addr);
    if (ioctl(s.fd(), SIOCSIFADDR, &req) < 0)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "Unable to set the source IP address!");

    // Follows the address request because Linux gives a newly set address a default mask, which
    // would replace a netmask set earlier.
    req = ifRequest(ifName);
    setSockAddr(&req.ifr_netmask, mask);
    if (ioctl(s.fd(), SIOCSIFNETMASK, &req) < 0)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "Unable to set the source IP mask!");

    req = ifRequest(ifName);
    // Assigned, not merged with the current flags: a flag outside this set that can be changed,
    // such as IFF_PROMISC, is requested off.
    req.ifr_flags = IF_FLAGS_CONFIGURED;
    if (ioctl(s.fd(), SIOCSIFFLAGS, &req) < 0)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "Unable to set the ethernet interface flags!");
}

void osAddIpAddr(const char *ifName, const char *ipAddr, const char *netmask)
{
    static constexpr const char *fn = "osAddIpAddr";
    // Stays -1 until the first ioctl stores its result; fail captures it by reference and so
    // traces the value current at the time of the failure.
    int status = -1;
    /* Every argument is checked before the first request, so a refused
     * argument leaves the interface as it was. */
    auto fail = [&](const char *format, const char *text = nullptr) {
        kvt_TraceAlways(format, kvt_W(fn), kvt_W(text));
        kvt_TraceLog(KVT_TRACE_MOD_NETIF, 1, "%s: Function failed with status=%d.", kvt_W(fn), kvt_W(status));
    };

    IfSocket s;
    if (!s.ok())
        return fail("%s: (ERROR) Could not open socket.");
    if (ifName == nullptr)
        return fail("%s: (ERROR) ifName is NULL.");
    if (ifName[0] == '\0')
        return fail("%s: (ERROR) ifName is zero-length.");
    in_addr addr{}, mask{};
    if (!parseIpv4(ipAddr, &addr))
        return fail("%s: (ERROR) Invalid format for srcIp=%s.", ipAddr ? ipAddr : "NULL");
    if (!parseIpv4(netmask, &mask))
        return fail("%s: (ERROR) Invalid format for subnetMask=%s.", netmask ? netmask : "NULL");

    // Taken after the argument checks, so refused arguments use up no number. A failure from here
    // on does, and leaves a gap in the numbering. The atomic increment gives concurrent callers
    // different numbers.
    uint32_t n = ++aliasCounter;
    ifreq req{};
    // For "eth0" and n = 3 the name is "eth0:3". Name, colon and digits must fit in 15 characters
    // together: a 14-character name with ":1" makes 16 and is refused, as a cut name would denote
    // another alias.
    int len = snprintf(req.ifr_name, sizeof req.ifr_name, "%s:%u", ifName, n);
    if (len < 0 || static_cast<size_t>(len) > OS_IF_NAME_MAX)
        return fail("%s: (ERROR) Error formatting interface name.");
    const ifreq alias = req;

    // Setting an address on a name with a colon creates the alias, so this request goes first; the
    // netmask and flags requests then find it by that name.
    setSockAddr(&req.ifr_addr, addr);
    if ((status = ioctl(s.fd(), SIOCSIFADDR, &req)) < 0)
        return fail("%s: (ERROR) Adding IP address failed (SIOCSIFADDR).");

    req = alias;
    setSockAddr(&req.ifr_netmask, mask);
    if ((status = ioctl(s.fd(), SIOCSIFNETMASK, &req)) < 0)
        return fail("%s: Setting subnet mask failed (SIOCSIFNETMASK).");

    req = alias;
    req.ifr_flags = IF_FLAGS_ALIAS;
    if ((status = ioctl(s.fd(), SIOCSIFFLAGS, &req)) < 0)
        return fail("%s: Setting interface flags failed (SIOCSIFFLAGS).");
}

int osSetIfPromiscuous(const char *ifName, int on)
{
    kvt_TraceLog(KVT_TRACE_MOD_NETIF, 1, "osSetIfPromiscuous:");
    if (ifName == nullptr) {
        kvt_TraceAlways("   (ERROR) ifName is NULL.");
        return -1;
    }
    if (ifName[0] == '\0') {
        kvt_TraceAlways("   (ERROR) ifName is zero-length.");
        return -1;
    }
    IfSocket s;
    if (!s.ok()) {
        kvt_TraceAlways("   (ERROR) Socket Create Failed (errno=%d).", kvt_W(errno));
        return -1;
    }
    ifreq req = ifRequest(ifName);
    // Reads the current flags so that the write below changes just the promiscuous bit: 0x1003
    // becomes 0x1103 when switched on, and 0x1003 again when switched off.
    int result = ioctl(s.fd(), SIOCGIFFLAGS, &req);
    if (result < 0)
        return result;
    if (on == 1)
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_PROMISC);
    else
        req.ifr_flags = static_cast<short>(req.ifr_flags & ~IFF_PROMISC);
    return ioctl(s.fd(), SIOCSIFFLAGS, &req);
}

kvt_StatusE kvt_ConfigIPV4Address(const char *ifName, const char *ipAddr)
{
    KVT_CHECK_POINTER(ifName);
    KVT_CHECK_POINTER(ipAddr);
    if (!ifNameIsValid(ifName)) {
        kvt_TraceAlways("kvt_ConfigIPV4Address: (ERROR) Invalid interface name.");
        return KVT_PARAMETER_INVALID;
    }
    in_addr addr{};
    if (!parseIpv4(ipAddr, &addr)) {
        kvt_TraceAlways("kvt_ConfigIPV4Address: (ERROR) Invalid IPv4 address %s.", kvt_W(ipAddr));
        return KVT_PARAMETER_INVALID;
    }

    /* The same change as "ifconfig <ifName> <ipAddr> up", made directly. */
    auto failed = [&](int error) {
        // The callers pass errno as an argument, so the value is fixed before printf or the
        // closing of the socket can change it.
        printf("kvt_ConfigIPV4Address: ifconfig failed running cmd: ifconfig %s %s up ; Returned errno=%d\n",
               ifName, ipAddr, error);
        fflush(stdout);
        return KVT_SYSTEM_COMMAND_FAILED;
    };
    IfSocket s;
    if (!s.ok())
        return failed(errno);
    ifreq req = ifRequest(ifName);
    setSockAddr(&req.ifr_addr, addr);
    if (ioctl(s.fd(), SIOCSIFADDR, &req) < 0)
        return failed(errno);
    req = ifRequest(ifName);
    // The current flags are read and IFF_UP is added, so the others stay as they are, unlike in
    // osSetIfIpv4Addr, which replaces them.
    if (ioctl(s.fd(), SIOCGIFFLAGS, &req) < 0)
        return failed(errno);
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    if (ioctl(s.fd(), SIOCSIFFLAGS, &req) < 0)
        return failed(errno);
    return KVT_OK;
}
