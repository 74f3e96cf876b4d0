/* Scale of a master serving negotiated unicast slaves: our master against a
 * ptp4l master serving the same clients, in one run.
 *
 *   namespace M: our master (this process, the engine over UDP/IPv4)  --veth--+
 *                                                                             +-- namespace C: the clients
 *   namespace P: ptp4l master (unicast_listen, free running)          --veth--+
 *
 * The clients are a load generator of this program, run as a process of its
 * own inside C: N unicast slaves, each with its own address (aliases on the
 * veth towards the master), that ask for Announce (1/s), Sync and Delay_Resp
 * (64/s) service with REQUEST_UNICAST_TRANSMISSION, renew it before it ends,
 * and send a Delay_Req 64 times a second once Delay_Resp is granted. They
 * count what they receive: Sync, Follow_Up, Announce and the Delay_Resp
 * answers to their own Delay_Req messages.
 *
 * For N = 1, 8, 32 and 128 against our master, then against ptp4l, printed
 * per N: the master's CPU time per second of wall time (ours: this whole
 * process; ptp4l: its process), the Sync messages and the Delay_Resp answers
 * the clients missed, and the resident size of the master process. With
 * --long the 128 clients stay on our master for 10 minutes and the resident
 * size after 1 and after 10 minutes is printed.
 *
 * Nothing adjusts a clock: the clients only count, the ptp4l master runs
 * free, our clock reads the host's clock without setting it. Namespaces,
 * ptp4l and the client process are removed on any exit (kvt_TestNetns.h).
 *
 * Usage: bench_ptp_scale [seconds of each window, default 10] [--long]
 *        [--scale N] (only that number of clients, may be given more than once)
 *        [--ours] (our master only, no ptp4l run)
 * (needs root and ptp4l; about a minute per master for the set-up and the
 * negotiation) */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kvt_BenchArgs.h"
#include "kvt_BenchNet.h"
#include "kvt_BenchOut.h"
#include "kvt_BenchProc.h"
#include "kvt_TestNetns.h"
#include "kvt_TestPtp4l.h"
#include "kvt_PtpWire.h"
#include "kvt_TestPtpHost.h"

using namespace kvt_test;

namespace {

constexpr int LOG_SYNC = -6;        /* 64 a second */
constexpr int LOG_DELAY_RESP = -6;  /* Delay_Req 64 a second */
constexpr int LOG_ANNOUNCE = 0;
constexpr uint32_t CONTRACT_S = 60; /* asked for; renewed after half of it */
constexpr int MAX_CLIENTS = 128;
constexpr int SCALES[] = {1, 8, 32, 128};

/* ---- The clients (the load generator, a process of its own in C) ------------------------------------ */

enum : uint8_t { SYNC = 0x0, DELAY_REQ = 0x1, FOLLOW_UP = 0x8, DELAY_RESP = 0x9, ANNOUNCE = 0xB, SIGNALING = 0xC };
constexpr uint16_t TLV_REQUEST = 0x0004, TLV_GRANT = 0x0005;
constexpr size_t HEADER = 34;

struct Client {
    in_addr addr{};
    uint8_t identity[8] = {};
    uint16_t signalingSeq = 0, delayReqSeq = 0;
    bool granted[16] = {};           /* by messageType */
    double grantedAt = -1e9;         /* last time all three were granted */
    double lastRequest = -1e9;
    double nextDelayReq = 0;
    uint64_t sync = 0, followUp = 0, announce = 0, delayReq = 0, delayResp = 0;
};

struct Generator {
    std::vector<Client> clients;
    in_addr master{};
    int event = -1, general = -1;
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();

    double now() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); }

    void header(uint8_t *b, uint8_t type, uint16_t length, uint16_t seq, uint8_t control, int8_t logInterval,
                const Client &c)
    {
        memset(b, 0, HEADER);
        b[0] = type;
        b[1] = 2; /* PTP version 2 */
        kvt_PtpWirePut16(b + 2, length);
        b[6] = 0x04; /* unicastFlag */
        memcpy(b + 20, c.identity, 8);
        kvt_PtpWirePut16(b + 28, 1);
        kvt_PtpWirePut16(b + 30, seq);
        b[32] = control;
        b[33] = static_cast<uint8_t>(logInterval);
    }

    bool sendFrom(int fd, const Client &c, uint16_t port, const uint8_t *data, size_t length)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr = master;
        iovec iov{const_cast<uint8_t *>(data), length};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr m{};
        m.msg_name = &to;
        m.msg_namelen = sizeof to;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr *cm = CMSG_FIRSTHDR(&m);
        cm->cmsg_level = IPPROTO_IP;
        cm->cmsg_type = IP_PKTINFO;
        cm->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst = c.addr; /* the client's own address as the source */
        memcpy(CMSG_DATA(cm), &info, sizeof info);
        return sendmsg(fd, &m, 0) == static_cast<ssize_t>(length);
    }

    /* REQUEST_UNICAST_TRANSMISSION for the contracts not granted yet (all
     * three when renewing), stacked in one Signaling message. */
    void request(Client &c, bool renew)
    {
        struct Ask {
            uint8_t type;
            int8_t logPeriod;
        };
        static const Ask asks[] = {{ANNOUNCE, LOG_ANNOUNCE}, {SYNC, LOG_SYNC}, {DELAY_RESP, LOG_DELAY_RESP}};
        uint8_t b[HEADER + 10 + 3 * 10];
        size_t at = HEADER + 10;
        for (const Ask &a : asks) {
            if (c.granted[a.type] && !renew)
                continue;
            kvt_PtpWirePut16(b + at, TLV_REQUEST);
            kvt_PtpWirePut16(b + at + 2, 6);
            b[at + 4] = static_cast<uint8_t>(a.type << 4);
            b[at + 5] = static_cast<uint8_t>(a.logPeriod);
            kvt_PtpWirePut32(b + at + 6, CONTRACT_S);
            at += 10;
        }
        if (at == HEADER + 10)
            return;
        header(b, SIGNALING, static_cast<uint16_t>(at), c.signalingSeq++, 5, 0x7F, c);
        memset(b + HEADER, 0xFF, 10); /* targetPortIdentity: all ports */
        sendFrom(general, c, 320, b, at);
        c.lastRequest = now();
    }

    void delayReq(Client &c)
    {
        uint8_t b[HEADER + 10];
        header(b, DELAY_REQ, sizeof b, c.delayReqSeq++, 1, 0x7F, c);
        memset(b + HEADER, 0, 10);
        if (sendFrom(event, c, 319, b, sizeof b))
            c.delayReq++;
    }

    Client *clientAt(const in_addr &a)
    {
        const uint32_t host = ntohl(a.s_addr) & 0xFF;
        if (host < 1 || host > clients.size() || clients[host - 1].addr.s_addr != a.s_addr)
            return nullptr;
        return &clients[host - 1];
    }

    void received(const uint8_t *b, size_t n, Client &c)
    {
        if (n < HEADER)
            return;
        switch (b[0] & 0x0F) {
        case SYNC:
            c.sync++;
            break;
        case FOLLOW_UP:
            c.followUp++;
            break;
        case ANNOUNCE:
            c.announce++;
            break;
        case DELAY_RESP:
            /* Only the answers to this client's own requests. */
            if (n >= HEADER + 20 && memcmp(b + HEADER + 10, c.identity, 8) == 0)
                c.delayResp++;
            break;
        case SIGNALING:
            for (size_t at = HEADER + 10; at + 4 <= n;) {
                const uint16_t type = kvt_PtpWireGet16(b + at), len = kvt_PtpWireGet16(b + at + 2);
                if (at + 4 + len > n)
                    break;
                if (type == TLV_GRANT && len >= 8) {
                    const uint8_t msgType = b[at + 4] >> 4;
                    c.granted[msgType] = kvt_PtpWireGet32(b + at + 6) != 0;
                }
                at += 4 + len;
            }
            if (c.granted[ANNOUNCE] && c.granted[SYNC] && c.granted[DELAY_RESP])
                c.grantedAt = now();
            break;
        default:
            break;
        }
    }

    void drain(int fd)
    {
        uint8_t b[1500];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        for (;;) {
            iovec iov{b, sizeof b};
            msghdr m{};
            m.msg_iov = &iov;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(fd, &m, MSG_DONTWAIT);
            if (n < 0)
                return;
            for (cmsghdr *cm = CMSG_FIRSTHDR(&m); cm != nullptr; cm = CMSG_NXTHDR(&m, cm)) {
                if (cm->cmsg_level == IPPROTO_IP && cm->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    memcpy(&info, CMSG_DATA(cm), sizeof info);
                    if (Client *c = clientAt(info.ipi_addr))
                        received(b, static_cast<size_t>(n), *c);
                }
            }
        }
    }

    bool open(uint16_t port, int *fd)
    {
        *fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1, buffer = 8 << 20;
        setsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(*fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        setsockopt(*fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
        setsockopt(*fd, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        return *fd >= 0 && bind(*fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }

    /* One pass every millisecond: the Delay_Req messages due, the requests
     * not answered within a second, the renewals. */
    void pass()
    {
        const double t = now();
        for (Client &c : clients) {
            const bool all = c.granted[ANNOUNCE] && c.granted[SYNC] && c.granted[DELAY_RESP];
            if (!all && t - c.lastRequest > 1.0)
                request(c, false);
            else if (all && t - c.grantedAt > CONTRACT_S / 2.0 && t - c.lastRequest > 1.0)
                request(c, true);
            if (c.granted[DELAY_RESP] && t >= c.nextDelayReq) {
                delayReq(c);
                c.nextDelayReq = std::max(c.nextDelayReq + 1.0 / 64, t - 1.0 / 64);
            }
        }
    }

    /* Runs until done(); a pass every millisecond, receives in between. */
    template <class Done>
    void run(int timer, Done done)
    {
        pollfd fds[3] = {{event, POLLIN, 0}, {general, POLLIN, 0}, {timer, POLLIN, 0}};
        while (!done()) {
            if (poll(fds, 3, 100) <= 0)
                continue;
            if (fds[0].revents & POLLIN)
                drain(event);
            if (fds[1].revents & POLLIN)
                drain(general);
            if (fds[2].revents & POLLIN) {
                uint64_t expirations = 0;
                if (read(timer, &expirations, sizeof expirations) > 0)
                    pass();
            }
        }
    }
};

/* The client process: clients masterIp prefix(a.b.c) count warmup seconds.
 * Prints "MEASURING <ready>" when the window starts and "RESULT ..." at its
 * end. */
int clientsMain(int argc, char **argv)
{
    if (argc < 7)
        return 2;
    Generator g;
    inet_pton(AF_INET, argv[2], &g.master);
    const std::string prefix = argv[3];
    const int count = std::min(MAX_CLIENTS, std::max(1, atoi(argv[4])));
    const double warmup = atof(argv[5]), seconds = atof(argv[6]);
    g.clients.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) {
        Client &c = g.clients[static_cast<size_t>(i)];
        inet_pton(AF_INET, (prefix + "." + std::to_string(i + 1)).c_str(), &c.addr);
        const uint8_t id[8] = {0x02, 0x00, 0x5E, 0xFF, 0xFE, 0x00, 0x00, static_cast<uint8_t>(i + 1)};
        memcpy(c.identity, id, 8);
        c.nextDelayReq = static_cast<double>(i) / (64.0 * count); /* spread over the period */
    }
    if (!g.open(319, &g.event) || !g.open(320, &g.general)) {
        printf("ERROR sockets\n");
        return 1;
    }
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    itimerspec every{{0, 1000000}, {0, 1000000}};
    timerfd_settime(timer, 0, &every, nullptr);

    /* Warm-up: until every client has its three grants and Sync messages
     * come, or the warm-up time is over. */
    auto ready = [&] {
        int n = 0;
        for (const Client &c : g.clients)
            n += c.granted[ANNOUNCE] && c.granted[SYNC] && c.granted[DELAY_RESP] && c.sync > 64 ? 1 : 0;
        return n;
    };
    g.run(timer, [&] { return ready() == count || g.now() > warmup; });
    /* One more second for the last ones to settle, then the window. */
    const double settle = g.now() + 1.0;
    g.run(timer, [&] { return g.now() > settle; });
    for (Client &c : g.clients)
        c.sync = c.followUp = c.announce = c.delayReq = c.delayResp = 0;
    printf("MEASURING %d\n", ready() == 0 ? 0 : count);
    fflush(stdout);
    const double start = g.now();
    g.run(timer, [&] { return g.now() - start >= seconds; });
    const double wall = g.now() - start;

    uint64_t sync = 0, followUp = 0, announce = 0, delayReq = 0, delayResp = 0, minSync = UINT64_MAX;
    int granted = 0;
    for (const Client &c : g.clients) {
        sync += c.sync;
        followUp += c.followUp;
        announce += c.announce;
        delayReq += c.delayReq;
        delayResp += c.delayResp;
        minSync = std::min(minSync, c.sync);
        granted += c.granted[ANNOUNCE] && c.granted[SYNC] && c.granted[DELAY_RESP] ? 1 : 0;
    }
    printf("RESULT %.3f %d %llu %llu %llu %llu %llu %llu\n", wall, granted, static_cast<unsigned long long>(sync),
           static_cast<unsigned long long>(followUp), static_cast<unsigned long long>(announce),
           static_cast<unsigned long long>(delayReq), static_cast<unsigned long long>(delayResp),
           static_cast<unsigned long long>(minSync));
    fflush(stdout);
    return 0;
}

/* ---- The bench --------------------------------------------------------------------------------------- */

struct Phase {
    int clients = 0;
    int ready = 0, granted = 0;
    double wall = 0, cpu = 0;
    unsigned long long sync = 0, followUp = 0, announce = 0, delayReq = 0, delayResp = 0, minSync = 0;
    long rss = 0;
    bool ok = false;
};

/* One window: the clients in C against the master at masterIp, whose
 * process is masterPid. */
Phase runPhase(const std::string &self, const Netns &c, const std::string &masterIp, const std::string &prefix,
               int clients, int seconds, pid_t masterPid)
{
    Phase p;
    p.clients = clients;
    Child gen;
    if (!gen.start({self, "--clients", masterIp, prefix, std::to_string(clients), "40", std::to_string(seconds)},
                   c.name()))
        return p;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t at = std::string::npos;
    while (std::chrono::steady_clock::now() < deadline && (at = gen.output().find("MEASURING")) == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double cpu0 = kvt_bench::processCpuSeconds(masterPid);
    if (at == std::string::npos)
        return p;
    p.ready = atoi(gen.output().c_str() + at + 10);
    std::string out;
    /* The window itself is slept through in one piece: this thread's
     * looks at the clients' output (a file read each) count as our
     * master's CPU time. */
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(started + std::chrono::milliseconds(seconds * 1000 - 200));
    const auto end = started + std::chrono::seconds(seconds + 30);
    while (std::chrono::steady_clock::now() < end && (out = gen.output()).find("RESULT") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.cpu = kvt_bench::processCpuSeconds(masterPid) - cpu0;
    p.rss = kvt_bench::processRssKb(masterPid);
    const size_t r = out.find("RESULT");
    if (r == std::string::npos)
        return p;
    p.ok = sscanf(out.c_str() + r, "RESULT %lf %d %llu %llu %llu %llu %llu %llu", &p.wall, &p.granted, &p.sync,
                  &p.followUp, &p.announce, &p.delayReq, &p.delayResp, &p.minSync) == 8;
    return p;
}

void printPhase(FILE *f, const char *master, const Phase &p)
{
    if (!p.ok) {
        fprintf(f, "  %-6s %3d clients: no result (clients ready %d)\n", master, p.clients, p.ready);
        return;
    }
    const double expectedSync = static_cast<double>(p.clients) * 64.0 * p.wall;
    const double syncMissed = expectedSync > 0 ? 100.0 * (1.0 - static_cast<double>(p.sync) / expectedSync) : 0;
    /* Answers to requests sent just before the window may fall in it. */
    const double respMissed =
        p.delayReq > 0
            ? std::max(0.0, 100.0 * (1.0 - static_cast<double>(p.delayResp) / static_cast<double>(p.delayReq)))
            : 100.0;
    fprintf(f,
            "  %-6s %3d clients (%3d granted): CPU %7.2f ms/s (%5.1f%% of a core); Sync %7.0f/s, missed %6.2f%%; "
            "Delay_Resp %7.0f/s for %7.0f Delay_Req/s, missed %6.2f%%; RSS %6ld kB\n",
            master, p.clients, p.granted, 1000.0 * p.cpu / p.wall, 100.0 * p.cpu / p.wall,
            static_cast<double>(p.sync) / p.wall, std::max(0.0, syncMissed),
            static_cast<double>(p.delayResp) / p.wall, static_cast<double>(p.delayReq) / p.wall, respMissed, p.rss);
}

/* 128 aliases a.b.c.1.. on the interface inside the namespace. */
bool addAliases(const Netns &ns, const std::string &ifName, const std::string &prefix)
{
    TempFile batch("kvt_bench_aliases_", ".txt");
    std::string text;
    for (int i = 1; i <= MAX_CLIENTS; i++)
        text += "addr add " + prefix + "." + std::to_string(i) + "/16 dev " + ifName + "\n";
    return batch.writeAndClose(text) && shell("ip -n " + ns.name() + " -batch " + batch.path()) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "--clients") == 0)
        return clientsMain(argc, argv);

    const kvt_bench::Args args(
        argc, argv, "bench_ptp_scale",
        ("usage: bench_ptp_scale [SECONDS] [--long] [--scale N]... [--ours]\n"
         "Our master against a ptp4l master serving N negotiated unicast clients (needs root and ptp4l):\n"
         "  SECONDS    of each measuring window (3 to 86400, default 10)\n"
         "  --long     then 128 clients on our master for 10 minutes, with its resident size\n"
         "  --scale N  only N clients (1 to " + std::to_string(MAX_CLIENTS) + "; may be given more than once; "
         "default 1, 8, 32 and 128)\n"
         "  --ours     our master only, no ptp4l run\n")
            .c_str());
    int seconds = 10;
    bool longRun = false, oursOnly = false, secondsGiven = false;
    std::vector<int> scales;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--long") == 0) {
            longRun = true;
        } else if (strcmp(argv[i], "--ours") == 0) {
            oursOnly = true;
        } else if (strcmp(argv[i], "--scale") == 0) {
            if (i + 1 >= argc)
                args.refuse("--scale needs a value");
            scales.push_back(static_cast<int>(args.integer("--scale", argv[++i], 1, MAX_CLIENTS)));
        } else if (argv[i][0] == '-') {
            args.refuse(std::string("unknown option '") + argv[i] + "'");
        } else if (secondsGiven) {
            args.refuse(std::string("unexpected argument '") + argv[i] + "'");
        } else {
            seconds = static_cast<int>(args.integer("SECONDS", argv[i], 3, 86400));
            secondsGiven = true;
        }
    }
    if (scales.empty())
        scales.assign(std::begin(SCALES), std::end(SCALES));
    kvt_bench::Output out;
    if (!isRoot() || !havePtp4l()) {
        fprintf(out.errors(), "bench_ptp_scale: needs root and %s; skipped\n", PTP4L);
        return 0;
    }
    char selfPath[4096] = {};
    if (readlink("/proc/self/exe", selfPath, sizeof selfPath - 1) <= 0) {
        fprintf(out.errors(), "bench_ptp_scale: cannot find its own program\n");
        return 1;
    }

    Netns m("sM"), p("sP"), c("sC");
    const bool ok = m.ok() && p.ok() && c.ok() && kvt_bench::linkSpoke(c, "kvsc", "", m, "kvsm", "10.90.0.1/16") &&
                    kvt_bench::linkSpoke(c, "kvsq", "", p, "kvsp", "10.91.0.1/16") && addAliases(c, "kvsc", "10.90.1") &&
                    addAliases(c, "kvsq", "10.91.1");
    if (!ok) {
        fprintf(out.errors(), "bench_ptp_scale: namespace set-up failed\n");
        return 1;
    }

    /* Our master: negotiation on, room for 128 negotiated streams (every
     * stream handle of the node), no packet-rate ceiling below the load. */
    PtpHost host;
    PtpHostConfig cfg;
    cfg.transport = Transport::UDP_IPV4;
    cfg.ifName = "kvsm";
    cfg.localIp = "10.90.0.1";
    cfg.unicast = true;
    cfg.priority1 = 127;
    cfg.portSetup = [](kvt_PtpPortCreateS &rec) {
        kvt_PtpPortUniNegConfigS &u = rec.unicastNegotiation;
        u.maxNegotiatedStreams = MAX_CLIENTS;
        u.reservedStreamHandles = 0;
        u.streamCreateRate = MAX_CLIENTS;
        for (kvt_PtpUniNegGrantLimitS &g : u.grantLimit)
            g.limit = MAX_CLIENTS;
        for (uint32_t &limit : u.totalPpsLimit)
            if (limit != 0)
                limit = 0xFFFFFFFFu;
    };
    if (!host.start(m, cfg)) {
        fprintf(out.errors(), "bench_ptp_scale: host start failed: %s\n", host.error().c_str());
        return 1;
    }
    const pid_t self = getpid();
    std::vector<Phase> ours, theirs;
    for (int n : scales)
        ours.push_back(runPhase(selfPath, c, "10.90.0.1", "10.90.1", n, seconds, self));

    Phase first, tenth;
    if (longRun) {
        Child gen;
        const auto startedAt = std::chrono::steady_clock::now();
        gen.start({selfPath, "--clients", "10.90.0.1", "10.90.1", std::to_string(MAX_CLIENTS), "40", "630"}, c.name());
        std::this_thread::sleep_for(std::chrono::seconds(60));
        first.rss = kvt_bench::processRssKb(self);
        first.cpu = kvt_bench::processCpuSeconds(self);
        std::this_thread::sleep_until(startedAt + std::chrono::seconds(600));
        tenth.rss = kvt_bench::processRssKb(self);
        tenth.cpu = kvt_bench::processCpuSeconds(self);
        gen.stop();
    }
    host.stop();

    /* ptp4l as the master of the same clients. */
    Ptp4lConfig pc;
    pc.transport = Transport::UDP_IPV4;
    pc.unicastListen = true;
    pc.logSyncInterval = LOG_SYNC;
    TempFile conf("kvt_bench_scale_", ".cfg");
    Child master;
    pid_t masterPid = -1;
    if (!oursOnly && conf.writeAndClose(ptp4lConfigText(pc, "kvsp")) &&
        master.start({PTP4L, "-S", "-q", "-m", "-f", conf.path(), "-i", "kvsp"}, p.name()))
        masterPid = kvt_bench::findPtp4l(conf.path());
    if (masterPid > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(5)); /* past LISTENING */
        for (int n : scales)
            theirs.push_back(runPhase(selfPath, c, "10.91.0.1", "10.91.1", n, seconds, masterPid));
    } else if (!oursOnly) {
        fprintf(out.errors(), "bench_ptp_scale: ptp4l master did not start\n");
    }
    /* Where ptp4l could not keep up, what it said (port faults). */
    bool theirsFailed = theirs.empty() && !oursOnly;
    for (const Phase &ph : theirs)
        theirsFailed = theirsFailed || !ph.ok || ph.sync == 0;
    if (theirsFailed) {
        const std::string log = master.output();
        fprintf(out.errors(), "bench_ptp_scale: ptp4l master's last lines:\n%s\n",
                log.substr(log.size() > 2000 ? log.size() - 2000 : 0).c_str());
    }
    master.stop();

    FILE *f = out.figures();
    fprintf(f,
            "Master serving N negotiated unicast slaves (Announce 1/s, Sync %d/s, Delay_Req/Delay_Resp %d/s each;\n"
            "UDP/IPv4, software time stamps), windows of %d s: the master process's CPU time per second of wall\n"
            "time, the Sync messages the clients missed (against %d/s each), the Delay_Resp answers missed (against\n"
            "the Delay_Req messages sent) and the master's resident size (ours: the whole process with the engine):\n",
            1 << -LOG_SYNC, 1 << -LOG_DELAY_RESP, seconds, 1 << -LOG_SYNC);
    for (const Phase &ph : ours)
        printPhase(f, "ours", ph);
    for (const Phase &ph : theirs)
        printPhase(f, "ptp4l", ph);
    if (!ours.empty() && !theirs.empty() && ours.back().ok && theirs.back().ok && theirs.back().cpu > 0)
        fprintf(f, "  CPU ratio ours/ptp4l at %d clients: %.2f\n", MAX_CLIENTS,
                (ours.back().cpu / ours.back().wall) / (theirs.back().cpu / theirs.back().wall));
    if (longRun)
        fprintf(f,
                "  our master with %d clients for 10 minutes: RSS %ld kB after 1 minute, %ld kB after 10 minutes "
                "(%+ld kB); CPU %.2f ms/s over minutes 1 to 10\n",
                MAX_CLIENTS, first.rss, tenth.rss, tenth.rss - first.rss, 1000.0 * (tenth.cpu - first.cpu) / 540.0);
    return 0;
}
