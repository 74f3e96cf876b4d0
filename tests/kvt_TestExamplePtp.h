/* Test support for the application's PTP side: a set-up of two network
 * namespaces joined by veth pairs (ours and the peer's), the board's
 * records filled for our interfaces, the PTP socket environment in software
 * time-stamping mode, the trace buffer to read what was logged, and a few
 * frames and helpers. */
#ifndef KVT_TEST_EXAMPLE_PTP_H
#define KVT_TEST_EXAMPLE_PTP_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/net_tstamp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kvt_ExamplePtpGlobals.h"
#include "kvt_ExamplePtpSocket.h"
#include "kvt_OrvHostFixture.h"
#include "kvt_OrvIntfMap.h"
#include "kvt_OsSockTs.h"
#include "kvt_TestLogFile.h"
#include "kvt_TestNetns.h"
#include "kvt_Trace.h"

namespace kvt_test {

/* Our namespace and the peer's, joined by the named veth pairs (our end,
 * the peer's end); the first pair carries IPv4 and IPv6 addresses. */
class PairNets {
public:
    PairNets(const std::string &tag, const std::vector<std::pair<std::string, std::string>> &pairs)
        : ours_("xa" + tag), theirs_("xb" + tag), pairs_(pairs)
    {
        ok_ = ours_.ok() && theirs_.ok() && shell("ip -n " + ours_.name() + " link set lo up") == 0 &&
              shell("ip -n " + theirs_.name() + " link set lo up") == 0;
        for (const auto &p : pairs_) {
            ok_ = ok_ && ours_.addVethPair(p.first, p.second) &&
                  shell("ip -n " + ours_.name() + " link set " + p.second + " netns " + theirs_.name()) == 0 &&
                  shell("ip -n " + theirs_.name() + " link set " + p.second + " up") == 0;
        }
        if (ok_ && !pairs_.empty()) {
            const std::string &a = pairs_[0].first;
            const std::string &b = pairs_[0].second;
            ok_ = shell("ip -n " + ours_.name() + " addr add " + std::string(IPV4_OURS) + "/24 dev " + a) == 0 &&
                  shell("ip -n " + theirs_.name() + " addr add " + std::string(IPV4_THEIRS) + "/24 dev " + b) == 0 &&
                  shell("ip -n " + ours_.name() + " addr add " + std::string(IPV6_OURS) + "/64 dev " + a + " nodad") == 0 &&
                  shell("ip -n " + theirs_.name() + " addr add " + std::string(IPV6_THEIRS) + "/64 dev " + b +
                        " nodad") == 0;
        }
    }

    bool ok() const { return ok_; }
    Netns &ours() { return ours_; }
    Netns &theirs() { return theirs_; }

    /* The MAC of one of our interfaces. */
    bool mac(const std::string &ifName, uint8_t out[6])
    {
        return ours_.inside([&] {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            if (fd < 0)
                return false;
            ifreq req{};
            snprintf(req.ifr_name, sizeof req.ifr_name, "%s", ifName.c_str());
            const bool got = ioctl(fd, SIOCGIFHWADDR, &req) == 0;
            close(fd);
            if (got)
                memcpy(out, req.ifr_hwaddr.sa_data, 6);
            return got;
        });
    }

    static constexpr const char *IPV4_OURS = "10.89.1.1";
    static constexpr const char *IPV4_THEIRS = "10.89.1.2";
    static constexpr const char *IPV6_OURS = "fd00:89:1::1";
    static constexpr const char *IPV6_THEIRS = "fd00:89:1::2";

private:
    Netns ours_;
    Netns theirs_;
    std::vector<std::pair<std::string, std::string>> pairs_;
    bool ok_ = false;
};

/* Software receive stamps are switched on in the kernel shortly after the
 * first socket of the host asks for them (in a deferred work item), and
 * off again shortly after the last such socket closes. A datagram that
 * arrives in between carries no stamp, and the receive road drops it as a
 * zero stamp: a test that opens its sockets and has the peer send at once
 * loses that datagram now and then. One stamping socket held for the whole
 * test program keeps the stamps on; the first use waits until a datagram
 * over the loopback comes back stamped. */
class RxStampsHeld {
public:
    static RxStampsHeld &instance()
    {
        static RxStampsHeld held;
        return held;
    }
    bool ok() const { return ok_; }

private:
    RxStampsHeld()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        const int flags = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&at), &len) != 0 ||
            setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) != 0)
            return;
        /* Bounded by time, not by rounds: over the loopback a round takes
         * microseconds, far less than the kernel takes to switch the stamps
         * on, so an unstamped round waits a little before the next. */
        const int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ok_ && tx >= 0 && std::chrono::steady_clock::now() < deadline) {
            sendto(tx, "s", 1, 0, reinterpret_cast<sockaddr *>(&at), sizeof at);
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) == 1)
                ok_ = readStamped();
            if (!ok_)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (tx >= 0)
            close(tx);
    }
    ~RxStampsHeld()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool readStamped()
    {
        char byte = 0;
        iovec iov{&byte, 1};
        alignas(cmsghdr) uint8_t control[256];
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        if (recvmsg(fd_, &m, MSG_DONTWAIT) < 0)
            return false;
        for (cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_TIMESTAMPING)
                continue;
            timespec ts[3];
            memcpy(ts, CMSG_DATA(c), sizeof ts);
            return ts[0].tv_sec != 0 || ts[0].tv_nsec != 0;
        }
        return false;
    }
    int fd_ = -1;
    bool ok_ = false;
};

/* What the trace buffer has gathered since the last read (kvt_TraceAlways
 * lines and the module levels asked for). */
class TraceLog {
public:
    TraceLog()
    {
        kvt_TraceInit(file_.file());
        kvt_TestTraceBufferText();
    }
    ~TraceLog()
    {
        kvt_TraceBufferLevelSetAll(0);
        kvt_TraceClose(file_.file());
    }
    /* The text since the last call. */
    std::string take()
    {
        text_ += kvt_TestTraceBufferText();
        std::string t;
        t.swap(text_);
        return t;
    }
    /* Waits until the text holds needle; the text stays for take(). */
    bool waitFor(const std::string &needle, int timeoutMs = 5000)
    {
        for (int waited = 0;; waited += 20) {
            text_ += kvt_TestTraceBufferText();
            if (text_.find(needle) != std::string::npos)
                return true;
            if (waited >= timeoutMs)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    kvt_TestLogFile file_;
    std::string text_;
};

/* Polls cond every 10 ms; false after timeoutMs. */
inline bool waitUntil(const std::function<bool()> &cond, int timeoutMs = 5000)
{
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

inline bool fdOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

inline int openFdCount()
{
    int n = 0;
    for (int fd = 0; fd < 4096; fd++)
        if (fdOpen(fd))
            n++;
    return n;
}

/* A PTP Sync of 44 bytes (two-step flag set). */
inline std::vector<uint8_t> syncFrame(uint16_t sequenceId, const uint8_t clockId[8])
{
    std::vector<uint8_t> m(44, 0);
    m[0] = 0x00;          /* Sync */
    m[1] = 0x02;          /* version 2 */
    m[3] = 44;            /* messageLength */
    m[6] = 0x02;          /* twoStepFlag */
    memcpy(&m[20], clockId, 8);
    m[29] = 1;            /* portNumber */
    m[30] = static_cast<uint8_t>(sequenceId >> 8);
    m[31] = static_cast<uint8_t>(sequenceId);
    m[33] = 0;            /* logMessageInterval */
    return m;
}

/* A port address from text. */
inline kvt_PtpPortAddressS addrOf(const char *text)
{
    kvt_PtpPortAddressS a{};
    examplePtpSocketStrToPortAddress(text, &a);
    return a;
}

} // namespace kvt_test

#endif
