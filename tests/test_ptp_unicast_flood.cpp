/* A flood of forged unicast requests whose answers cannot be delivered:
 * 10,000 REQUEST_UNICAST_TRANSMISSION messages from 2,000 forged sources,
 * routed in our namespace through a next hop that never answers ARP, so
 * every answer and every granted stream's message waits in the kernel's
 * neighbour queue until resolution fails. Meanwhile a ptp4l unicast
 * client of our master (16 Sync a second) must go on being served: no send
 * to an unreachable peer may stall the clock task or take the send buffer
 * of another stream. The client's offsets are counted, not timed. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kvt_TestPtp4l.h"
#include "kvt_TestPtpHost.h"

namespace {

using namespace kvt_test;
using Clock = std::chrono::steady_clock;

constexpr int SOURCES = 2000;
constexpr int REQUESTS = 10000;
constexpr auto FLOOD_TIME = std::chrono::seconds(18);
constexpr const char *BLACKHOLE = "10.88.1.77"; /* on the link, never answers ARP */

/* An IPv4 datagram to our general port from a forged source: a Signaling
 * message with REQUEST_UNICAST_TRANSMISSION TLVs for Announce and Sync. */
std::vector<uint8_t> forgedRequest(uint32_t src, uint32_t dst, uint16_t seq)
{
    std::vector<uint8_t> ptp(44, 0);
    ptp[0] = 0x0C; /* Signaling */
    ptp[1] = 0x02;
    ptp[6] = 0x04; /* unicastFlag */
    for (int i = 0; i < 4; ++i)
        ptp[20 + i] = static_cast<uint8_t>(src >> (24 - 8 * i));
    ptp[24] = 0xFF;
    ptp[25] = 0xFE;
    ptp[29] = 1; /* portNumber */
    ptp[30] = static_cast<uint8_t>(seq >> 8);
    ptp[31] = static_cast<uint8_t>(seq);
    ptp[32] = 5;
    ptp[33] = 0x7F;
    for (int i = 34; i < 44; ++i)
        ptp[i] = 0xFF; /* targetPortIdentity: all */
    const uint8_t tlvs[2][10] = {{0x00, 0x04, 0x00, 0x06, 0xB0, 0x00, 0x00, 0x00, 0x00, 60},
                                 {0x00, 0x04, 0x00, 0x06, 0x00, 0xFC, 0x00, 0x00, 0x00, 60}};
    for (const auto &t : tlvs)
        ptp.insert(ptp.end(), t, t + sizeof t);
    ptp[2] = static_cast<uint8_t>(ptp.size() >> 8);
    ptp[3] = static_cast<uint8_t>(ptp.size());

    std::vector<uint8_t> d(28, 0);
    d[0] = 0x45;
    const size_t total = d.size() + ptp.size();
    d[2] = static_cast<uint8_t>(total >> 8);
    d[3] = static_cast<uint8_t>(total);
    d[8] = 64;
    d[9] = IPPROTO_UDP;
    memcpy(&d[12], &src, 4); /* network order already */
    memcpy(&d[16], &dst, 4);
    const uint16_t sport = 320, dport = 320;
    d[20] = sport >> 8;
    d[21] = sport & 0xFF;
    d[22] = dport >> 8;
    d[23] = dport & 0xFF;
    const size_t udpLen = 8 + ptp.size();
    d[24] = static_cast<uint8_t>(udpLen >> 8);
    d[25] = static_cast<uint8_t>(udpLen); /* checksum 0: none */
    d.insert(d.end(), ptp.begin(), ptp.end());
    return d;
}

/* Sends the flood from the peer's namespace, evenly over FLOOD_TIME; the
 * number sent. */
int flood(Netns &peer, const char *ourIp)
{
    return peer.inside([&] {
        const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
        if (fd < 0)
            return 0;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        inet_pton(AF_INET, ourIp, &to.sin_addr);
        int sent = 0;
        const auto start = Clock::now();
        for (int i = 0; i < REQUESTS; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(FLOOD_TIME) * i / REQUESTS);
            const uint32_t host = (10u << 24) | (99u << 16) | static_cast<uint32_t>(1 + i % SOURCES);
            const auto pkt = forgedRequest(htonl(host), to.sin_addr.s_addr, static_cast<uint16_t>(i / SOURCES));
            if (sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) ==
                static_cast<ssize_t>(pkt.size()))
                ++sent;
        }
        close(fd);
        return sent;
    });
}

TEST(UnicastFlood, ClientIsServedWhileForgedRequestsAnswerIntoABlackhole)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root for network namespaces";
    if (!havePtp4l())
        GTEST_SKIP() << "ptp4l not installed";
    Ptp4lNetns net("fl");
    ASSERT_TRUE(net.ok());
    const std::string ns = net.ours().name();
    ASSERT_EQ(shell("ip -n " + ns + " route add 10.99.0.0/16 via " + BLACKHOLE + " dev " + net.ifOurs()), 0);
    ASSERT_EQ(shell("ip netns exec " + ns + " sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf." +
                    net.ifOurs() + ".rp_filter=0"),
              0);

    PtpHost host;
    PtpHostConfig c;
    c.ifName = net.ifOurs();
    c.localIp = net.localIp(Transport::UDP_IPV4);
    c.unicast = true;
    c.priority1 = 100;
    ASSERT_TRUE(host.start(net.ours(), c)) << host.error();

    Ptp4lConfig p;
    p.slave = true;
    p.lockingServo = true;
    p.logSyncInterval = -4;
    p.unicastMaster = net.localIp(Transport::UDP_IPV4);
    Ptp4l ptp4l;
    ASSERT_TRUE(ptp4l.start(net, p)) << "ptp4l did not start";
    const auto ready = Clock::now() + std::chrono::seconds(90);
    while (Clock::now() < ready && ptp4l.masterOffsets().size() < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_GE(ptp4l.masterOffsets().size(), 20u) << ptp4l.output();

    const size_t before = ptp4l.masterOffsets().size();
    const auto start = Clock::now();
    const int sent = flood(net.theirs(), net.localIp(Transport::UDP_IPV4));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const size_t during = ptp4l.masterOffsets().size() - before;
    const uint32_t txFailures = host.txFailures(), txCount = host.txCount();
    host.stop();

    EXPECT_EQ(sent, REQUESTS);
    /* 16 offsets a second when fully served; a stalled clock task gave a
     * quarter of that. Half is the bar, far from either. */
    const double want = 16.0 * seconds;
    EXPECT_GE(static_cast<double>(during), want / 2)
        << during << " offsets in " << seconds << " s; our sends " << txCount << ", failed " << txFailures << "\n"
        << ptp4l.output().substr(ptp4l.output().size() > 6000 ? ptp4l.output().size() - 6000 : 0);
    printf("client offsets during the flood: %zu in %.1f s (%.0f when fully served)\n", during, seconds, want);
}

} // namespace
