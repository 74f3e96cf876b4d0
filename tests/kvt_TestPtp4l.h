/* Test support for runs against linuxptp: two network namespaces joined by
 * a veth pair (ours on one end, ptp4l on the other) with IPv4 and IPv6
 * addresses, and ptp4l started from a written configuration. ptp4l always
 * runs with software time stamps and is never allowed to steer the host
 * clock: as a master it runs free, as a slave it uses the null servo, or
 * the PI servo under the clock guard (kvt_TestClockGuard.c: its calls that
 * would set or steer a clock never reach the kernel) when it has to lock
 * and reach SLAVE. Several ptp4l peers can also share one link with us
 * through a bridge in our namespace (Ptp4lBridge). */
#ifndef KVT_TEST_PTP4L_H
#define KVT_TEST_PTP4L_H

#include <net/if.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kvt_TestNetns.h"
#include "kvt_TestPtpMsgWire.h"
#include "kvt_TestPtpHost.h"

namespace kvt_test {

constexpr const char *PTP4L = "/usr/sbin/ptp4l";
#ifdef KVT_TEST_CLOCK_GUARD
constexpr const char *CLOCK_GUARD = KVT_TEST_CLOCK_GUARD;
#else
constexpr const char *CLOCK_GUARD = ""; /* not built into this program */
#endif

/* The clock guard is built into this program and keeps every clock-steering
 * call from the kernel here (its own check says so). */
inline bool clockGuardWorks()
{
    if (CLOCK_GUARD[0] == '\0' || access(CLOCK_GUARD, X_OK) != 0)
        return false;
    Child check;
    return check.start({CLOCK_GUARD, "--check"}) && check.wait(10000) == 0;
}

inline bool havePtp4l()
{
    return access(PTP4L, X_OK) == 0;
}

/* Why a test against ptp4l in namespaces cannot run here ("" when it can). */
inline std::string ptp4lSkipReason()
{
    if (!isRoot())
        return "needs root for network namespaces";
    if (!havePtp4l())
        return "ptp4l not installed";
    return "";
}

/* Polls done until it holds or the seconds have passed; its last answer. */
template <class Pred>
bool waitFor(Pred done, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

/* Our namespace (A) and ptp4l's (B), joined by one veth pair: subnet 1
 * (10.88.1.0/24, fd00:88:1::/64), A's end .1 and B's end .2. A further
 * peer joins an A that already exists through a pair of its own in a
 * subnet of its own, so that one host of ours faces several ptp4l peers,
 * each behind its own interface. */
class Ptp4lNetns {
public:
    /* ourIf names our end of the pair (default "kvp<tag>a"). */
    explicit Ptp4lNetns(const std::string &tag, const std::string &ourIf = "")
        : owned_(std::make_unique<Netns>("pa" + tag)), ours_(*owned_), theirs_("pb" + tag),
          ifA_(ourIf.empty() ? "kvp" + tag + "a" : ourIf), ifB_("kvp" + tag + "b"), subnet_(1)
    {
        ok_ = owned_->ok() && join();
    }

    /* A further peer namespace joined to ours (which must outlive this
     * object), in subnet 10.88.<subnet>.0/24 and fd00:88:<subnet>::/64. */
    Ptp4lNetns(Netns &ours, const std::string &tag, int subnet)
        : ours_(ours), theirs_("pb" + tag), ifA_("kvp" + tag + "a"), ifB_("kvp" + tag + "b"), subnet_(subnet)
    {
        ok_ = ours_.ok() && join();
    }

    bool ok() const { return ok_; }
    Netns &ours() { return ours_; }
    Netns &theirs() { return theirs_; }
    const std::string &ifOurs() const { return ifA_; }
    const std::string &ifTheirs() const { return ifB_; }
    const uint8_t *macOurs() const { return mac_; }

    /* The addresses of subnet 1. */
    static constexpr const char *ipv4A = "10.88.1.1";
    static constexpr const char *ipv4B = "10.88.1.2";
    static constexpr const char *ipv6A = "fd00:88:1::1";
    static constexpr const char *ipv6B = "fd00:88:1::2";

    /* Our end's and ptp4l's end's addresses of this pair. */
    const char *localIp(Transport t) const { return (t == Transport::UDP_IPV6 ? v6A_ : v4A_).c_str(); }
    const char *peerIp(Transport t) const { return (t == Transport::UDP_IPV6 ? v6B_ : v4B_).c_str(); }

private:
    bool join()
    {
        const std::string n = std::to_string(subnet_);
        v4A_ = "10.88." + n + ".1";
        v4B_ = "10.88." + n + ".2";
        v6A_ = "fd00:88:" + n + "::1";
        v6B_ = "fd00:88:" + n + "::2";
        return theirs_.ok() && ours_.addVethPair(ifA_, ifB_) &&
               shell("ip -n " + ours_.name() + " link set " + ifB_ + " netns " + theirs_.name()) == 0 &&
               shell("ip -n " + theirs_.name() + " link set " + ifB_ + " up") == 0 &&
               shell("ip -n " + theirs_.name() + " link set lo up") == 0 &&
               shell("ip -n " + ours_.name() + " link set lo up") == 0 &&
               shell("ip -n " + ours_.name() + " addr add " + v4A_ + "/24 dev " + ifA_) == 0 &&
               shell("ip -n " + theirs_.name() + " addr add " + v4B_ + "/24 dev " + ifB_) == 0 &&
               shell("ip -n " + ours_.name() + " addr add " + v6A_ + "/64 dev " + ifA_ + " nodad") == 0 &&
               shell("ip -n " + theirs_.name() + " addr add " + v6B_ + "/64 dev " + ifB_ + " nodad") == 0 && readMac();
    }

    bool readMac()
    {
        return ours_.inside([&] {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            if (fd < 0)
                return false;
            ifreq req{};
            snprintf(req.ifr_name, sizeof req.ifr_name, "%s", ifA_.c_str());
            const bool ok = ioctl(fd, SIOCGIFHWADDR, &req) == 0;
            close(fd);
            if (ok)
                memcpy(mac_, req.ifr_hwaddr.sa_data, 6);
            return ok;
        });
    }

    std::unique_ptr<Netns> owned_; /* ours when this pair made it */
    Netns &ours_;
    Netns theirs_;
    std::string ifA_;
    std::string ifB_;
    int subnet_;
    std::string v4A_, v4B_, v6A_, v6B_;
    uint8_t mac_[6] = {};
    bool ok_ = false;
};

/* Several peers on one link seen by one interface of ours: our namespace
 * holds a bridge with our address (10.88.1.1/24), and each peer namespace
 * is joined to the bridge by a veth pair of its own, peer k at
 * 10.88.1.<k + 2>. The bridge and the pairs go with the namespaces. */
class Ptp4lBridge {
public:
    Ptp4lBridge(const std::string &tag, int peers)
        : ours_("pa" + tag), bridge_("kvb" + tag)
    {
        ok_ = ours_.ok() && shell("ip -n " + ours_.name() + " link add " + bridge_ + " type bridge") == 0 &&
              shell("ip -n " + ours_.name() + " link set " + bridge_ + " up") == 0 &&
              shell("ip -n " + ours_.name() + " link set lo up") == 0 &&
              shell("ip -n " + ours_.name() + " addr add " + ipv4Ours + "/24 dev " + bridge_) == 0;
        for (int k = 0; ok_ && k < peers; ++k)
            ok_ = join(tag, k);
    }

    bool ok() const { return ok_; }
    Netns &ours() { return ours_; }
    const std::string &ifOurs() const { return bridge_; }
    Netns &peer(int k) { return *peers_[static_cast<size_t>(k)]; }
    const std::string &ifPeer(int k) const { return peerIfs_[static_cast<size_t>(k)]; }
    static std::string peerIp(int k) { return "10.88.1." + std::to_string(k + 2); }

    static constexpr const char *ipv4Ours = "10.88.1.1";

private:
    bool join(const std::string &tag, int k)
    {
        const std::string n = std::to_string(k);
        const std::string legOurs = bridge_ + "a" + n, legTheirs = bridge_ + "b" + n;
        peers_.push_back(std::make_unique<Netns>("pb" + tag + "x" + n));
        peerIfs_.push_back(legTheirs);
        Netns &peer = *peers_.back();
        return peer.ok() && ours_.addVethPair(legOurs, legTheirs) &&
               shell("ip -n " + ours_.name() + " link set " + legOurs + " master " + bridge_) == 0 &&
               shell("ip -n " + ours_.name() + " link set " + legTheirs + " netns " + peer.name()) == 0 &&
               shell("ip -n " + peer.name() + " link set " + legTheirs + " up") == 0 &&
               shell("ip -n " + peer.name() + " link set lo up") == 0 &&
               shell("ip -n " + peer.name() + " addr add " + peerIp(k) + "/24 dev " + legTheirs) == 0;
    }

    Netns ours_;
    std::string bridge_;
    std::vector<std::unique_ptr<Netns>> peers_;
    std::vector<std::string> peerIfs_;
    bool ok_ = false;
};

/* Our end's local address as text for a transport: its IP address, or
 * its MAC for IEEE 802.3. */
inline std::string ourAddressText(const Ptp4lNetns &net, Transport t)
{
    if (t == Transport::IEEE_802_3) {
        const uint8_t *m = net.macOurs();
        char text[32];
        snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        return text;
    }
    return net.localIp(t);
}

/* The PTP primary multicast group of a transport, as text. */
inline const char *ptpGroupText(Transport t)
{
    switch (t) {
    case Transport::UDP_IPV4:
        return "224.0.1.129";
    case Transport::UDP_IPV6:
        return "ff0e::181";
    default:
        return "01:1b:19:00:00:00";
    }
}

struct Ptp4lConfig {
    Transport transport = Transport::UDP_IPV4;
    bool p2p = false;
    bool slave = false; /* slaveOnly with the null servo; else a free-running master */
    bool lockingServo = false; /* slave: the PI servo under the clock guard (locks, reaches SLAVE) */
    int priority1 = 127;
    int logSyncInterval = -3;
    int logAnnounceInterval = 0;
    int logMinDelayReqInterval = 0;
    int extraLogLines = 0;
    int clockClass = -1;           /* master: the clockClass it announces; -1 ptp4l's own (248) */
    bool masterOnly = false;       /* master: stays master whatever it hears */
    bool unicastListen = false;    /* master: grant unicast service on request */
    std::string unicastMaster;     /* slave: ask this master for unicast service */
    int domain = 0;
    int txTimestampTimeoutMs = 100; /* software stamps of a busy host can be late */
    std::string globalExtra;       /* further [global] lines (telecom settings) */
    std::string portExtra;         /* further lines of the interface's section */
};

/* The [global] lines of ptp4l's telecom phase profiles: the alternate
 * comparison, the profile's domain, rates and (G.8275.1) the
 * non-forwardable group. The helpers above keep the roles' safety lines. */
inline void ptp4lTelecom(Ptp4lConfig &c, bool unicastProfile)
{
    c.domain = unicastProfile ? 44 : 24;
    c.logAnnounceInterval = unicastProfile ? 0 : -3;
    c.logSyncInterval = -4;
    c.logMinDelayReqInterval = -4;
    c.priority1 = 128;
    c.globalExtra += "dataset_comparison G.8275.x\n";
    c.globalExtra += "G.8275.defaultDS.localPriority 128\n";
    c.globalExtra += "maxStepsRemoved 255\n";
    if (!unicastProfile) {
        c.transport = Transport::IEEE_802_3;
        c.globalExtra += "ptp_dst_mac 01:80:C2:00:00:0E\n";
    }
}

/* The 802.1AS (gPTP) group of every message, as text. */
constexpr const char *GPTP_GROUP = "01:80:c2:00:00:0e";

/* ptp4l as a time-aware system of 802.1AS: transportSpecific 1, peer delay
 * over 802.3 to the 802.1AS group, the Follow_Up information TLV, path
 * trace, asCapable evaluated from the peer-delay exchanges. Software time
 * stamps: the neighbour delay threshold (and its lower limit) are wide, a
 * Sync is taken as two-step, a transmit stamp is waited for generously. */
inline void ptp4lGptp(Ptp4lConfig &c)
{
    c.transport = Transport::IEEE_802_3;
    c.p2p = true;
    c.logSyncInterval = -3;
    c.logAnnounceInterval = 0;
    c.txTimestampTimeoutMs = 200;
    c.globalExtra += "gmCapable 1\n";
    c.globalExtra += "transportSpecific 0x1\n";
    c.globalExtra += std::string("ptp_dst_mac ") + GPTP_GROUP + "\n";
    c.globalExtra += std::string("p2p_dst_mac ") + GPTP_GROUP + "\n";
    c.globalExtra += "follow_up_info 1\n";
    c.globalExtra += "path_trace_enabled 1\n";
    c.globalExtra += "syncReceiptTimeout 3\n";
    c.globalExtra += "neighborPropDelayThresh 20000000\n";
    c.globalExtra += "min_neighbor_prop_delay -20000000\n";
    c.globalExtra += "assume_two_step 1\n";
    c.globalExtra += "asCapable auto\n";
    /* ptp4l tells of asCapable changes at its debug level only. */
    c.globalExtra += "logging_level 7\n";
}

inline std::string ptp4lConfigText(const Ptp4lConfig &c, const std::string &ifName)
{
    std::string t = "[global]\n";
    t += "priority1 " + std::to_string(c.priority1) + "\n";
    t += "domainNumber " + std::to_string(c.domain) + "\n";
    t += "logSyncInterval " + std::to_string(c.logSyncInterval) + "\n";
    t += "logAnnounceInterval " + std::to_string(c.logAnnounceInterval) + "\n";
    t += "logMinDelayReqInterval " + std::to_string(c.logMinDelayReqInterval) + "\n";
    t += "logMinPdelayReqInterval 0\n";
    t += "announceReceiptTimeout 3\n";
    t += "time_stamping software\n";
    t += "tx_timestamp_timeout " + std::to_string(c.txTimestampTimeoutMs) + "\n";
    t += std::string("network_transport ") + transportName(c.transport) + "\n";
    t += std::string("delay_mechanism ") + (c.p2p ? "P2P" : "E2E") + "\n";
    if (c.slave) {
        t += "slaveOnly 1\n";
        t += c.lockingServo ? "clock_servo pi\n" : "clock_servo nullf\n";
        /* Either servo still asks for a step when an offset passes a step
         * threshold; with both off none is ever asked for. */
        t += "first_step_threshold 0.0\n";
        t += "step_threshold 0.0\n";
        /* One line per Sync: the summary interval equals the Sync interval. */
        t += "summary_interval " + std::to_string(c.logSyncInterval) + "\n";
    } else {
        t += "free_running 1\n";
        if (c.clockClass >= 0)
            t += "clockClass " + std::to_string(c.clockClass) + "\n";
        if (c.masterOnly)
            t += "masterOnly 1\n";
    }
    t += c.globalExtra;
    if (!c.unicastMaster.empty()) {
        /* Within the 1000 s our ports grant by default (ptp4l asks 3600 s). */
        t += "unicast_req_duration 300\n";
        t += "[unicast_master_table]\n";
        t += "table_id 1\n";
        t += "logQueryInterval 0\n";
        t += std::string(transportName(c.transport)) + " " + c.unicastMaster + "\n";
    }
    t += "[" + ifName + "]\n";
    if (c.unicastListen)
        t += "unicast_listen 1\n";
    if (!c.unicastMaster.empty())
        t += "unicast_master_table 1\n";
    t += c.portExtra;
    return t;
}

/* ptp4l running in B with its output kept. */
class Ptp4l {
public:
    bool start(Ptp4lNetns &net, const Ptp4lConfig &c) { return start(net.theirs(), net.ifTheirs(), c); }

    /* On the interface ifName of namespace ns. */
    bool start(Netns &ns, const std::string &ifName, const Ptp4lConfig &c)
    {
        conf_ = std::make_unique<TempFile>("kvt_ptp4l_");
        if (!conf_->writeAndClose(ptp4lConfigText(c, ifName)))
            return false;
        std::vector<std::string> args = {PTP4L, "-S", "-m", "-q", "-f", conf_->path(), "-i", ifName};
        if (c.lockingServo) {
            /* A servo that steers runs only where its steering cannot reach the host clock. */
            if (!clockGuardWorks())
                return false;
            args.insert(args.begin(), CLOCK_GUARD);
        }
        return child_.start(args, ns.name());
    }
    ~Ptp4l() { child_.stop(); }
    std::string output() const { return child_.output(); }
    bool running() { return child_.running(); }
    void stop() { child_.stop(); }

    /* The "master offset" values ptp4l logged. */
    std::vector<long long> masterOffsets() const
    {
        std::vector<long long> out;
        static const std::string key = "master offset";
        const std::string text = output();
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + key.size())) {
            const char *p = text.c_str() + at + key.size();
            char *end = nullptr;
            const long long v = strtoll(p, &end, 10);
            if (end != p)
                out.push_back(v);
        }
        return out;
    }

private:
    std::unique_ptr<TempFile> conf_; /* removed after ptp4l has stopped */
    Child child_;
};

/* Frames on ptp4l's end of the pair, captured by dumpcap into a file. */
class WireCapture {
public:
    bool start(Ptp4lNetns &net, const std::string &tag)
    {
        path_ = tempPath(tag);
        Reaper::add(Reaper::Kind::FILE, path_);
        unlink(path_.c_str());
        if (access("/usr/bin/dumpcap", X_OK) != 0)
            return false;
        return child_.start({"/usr/bin/dumpcap", "-q", "-i", net.ifTheirs(), "-w", path_}, net.theirs().name());
    }
    /* Ends the capture; the file is complete afterwards. */
    void stop() { child_.stop(); }
    const std::string &path() const { return path_; }
    ~WireCapture()
    {
        child_.stop();
        if (!path_.empty()) {
            unlink(path_.c_str());
            Reaper::remove(Reaper::Kind::FILE, path_);
        }
    }

private:
    Child child_;
    std::string path_;
};

/* A display filter for the frames our end sent. */
inline std::string ourFramesFilter(Transport t, const uint8_t *mac)
{
    char text[64];
    switch (t) {
    case Transport::UDP_IPV4:
        return std::string("ptp && ip.src == ") + Ptp4lNetns::ipv4A;
    case Transport::UDP_IPV6:
        return std::string("ptp && ipv6.src == ") + Ptp4lNetns::ipv6A;
    default:
        snprintf(text, sizeof text, "ptp && eth.src == %02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                 mac[4], mac[5]);
        return text;
    }
}

/* The verbose decode of the frames the filter selects. */
inline std::string tsharkVerboseOf(const std::string &path, const std::string &filter)
{
    return commandOutput("tshark -n -r " + path + " -Y '" + filter + "' -V 2>&1");
}

/* ptp4l's "selected best master clock" name of a clock identity. */
inline std::string ptp4lIdText(const uint8_t *id)
{
    char text[40];
    snprintf(text, sizeof text, "%02x%02x%02x.%02x%02x.%02x%02x%02x", id[0], id[1], id[2], id[3], id[4], id[5], id[6],
             id[7]);
    return text;
}

/* A clock identity as tshark shows it (0x0102...) as 8 bytes. */
inline std::vector<uint8_t> identityOf(const std::string &hex)
{
    std::vector<uint8_t> id;
    for (size_t i = 2; i + 1 < hex.size() && id.size() < 8; i += 2)
        id.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return id;
}


template <class T>
inline T medianOf(std::vector<T> v)
{
    if (v.empty())
        return T{};
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace kvt_test

#endif
