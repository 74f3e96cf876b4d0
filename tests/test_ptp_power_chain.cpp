/* A C37.238 power-profile chain of our own stacks, each in a network
 * namespace of its own (UDP/IPv4, delay request-response as the test host
 * carries it on a boundary clock's further ports, software time stamps):
 * grandmaster -- boundary clock (two ports) -- slave. The grandmaster and
 * the boundary clock run in processes of their own (this program started
 * again with a role); the slave runs in the test. The IEEE_C37_238 TLV
 * values travel the chain: the boundary clock relays the grandmaster's id
 * and inaccuracies with its own inaccuracy added, the slave keeps them as
 * its far end's and would send them on with its own added. */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kvt_PtpC37p238.h"
#include "kvt_PtpProfiles.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpTlv.h"
#include "kvt_TestPtpHost.h"

namespace {

using namespace kvt_test;

constexpr const char *ROLE_ENV = "KVT_POWER_CHAIN_ROLE";

/* What each stack is given (2011 edition). */
constexpr uint16_t GM_ID = 7;
constexpr uint32_t GM_LOCAL = 100;   /* grandmasterTimeInaccuracy it sends */
constexpr uint32_t GM_NETWORK = 20;  /* networkTimeInaccuracy it sends */
constexpr uint16_t BC_ID = 8;        /* sent only as grandmaster; opens its Announce gate */
constexpr uint32_t BC_LOCAL = 50;
constexpr uint32_t SLAVE_LOCAL = 30;

std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

/* A role: "gm|if|ip|seconds" or "bc|if1|ip1|if2|ip2|seconds". The process
 * already runs inside its namespace. It prints the TLV data it sends once a
 * second ("egress <id> <second> <third>"). */
[[noreturn]] void role(const char *plan)
{
    const std::vector<std::string> f = split(plan, '|');
    const bool gm = f[0] == "gm";
    PtpHostConfig c;
    c.transport = Transport::UDP_IPV4;
    c.profile = KVT_PTP_PROFILE_C37_238_2011;
    c.ifName = f[1];
    c.localIp = f[2];
    c.idByte = gm ? 0x10 : 0x20;
    c.clockClass = gm ? 6 : 248;
    if (!gm) {
        PtpHostPortConfig second;
        second.ifName = f[3];
        second.localIp = f[4];
        c.morePorts.push_back(second);
    }
    kvt_PtpProfilesRegister();
    const int seconds = atoi(f.back().c_str());
    PtpHost host;
    if (!host.start(c)) {
        fprintf(stderr, "role %s: %s\n", f[0].c_str(), host.error().c_str());
        _exit(2);
    }
    kvt_PtpC37p238GrandmasterIdSet(0, gm ? GM_ID : BC_ID);
    kvt_PtpC37p238LocalTimeInaccuracySet(0, gm ? GM_LOCAL : BC_LOCAL);
    kvt_PtpC37p238NetworkTimeInaccuracySet(0, gm ? GM_NETWORK : 0);
    if (gm) {
        /* 2011 streams require the alternate time offset TLV: the grandmaster announces one. */
        kvt_PtpAltTimeOffsetS e{};
        e.keyField = 0;
        e.enabled = 1;
        e.currentOffset = -18000;
        snprintf(e.displayName, sizeof e.displayName, "EST");
        kvt_PtpTlvAltTimeOffsetEntryAdd(0, &e);
    }
    for (int i = 0; i < seconds; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        kvt_PtpC37p238TlvDataS d{};
        kvt_PtpC37p238ClockEgressTlvDataGet(0, &d);
        printf("egress %u %u %u state %u\n", d.grandmasterId, d.grandmasterTimeInaccuracy, d.networkTimeInaccuracy,
               host.streamState(host.mainStream()));
        fflush(stdout);
    }
    host.stop();
    _exit(0);
}

[[maybe_unused]] const bool roleRun = [] {
    const char *plan = getenv(ROLE_ENV);
    if (plan != nullptr)
        role(plan);
    return false;
}();

/* Three namespaces in a row: A (grandmaster) -- B (boundary clock) -- C (slave). */
struct Chain {
    Netns a{"pwa"}, b{"pwb"}, c{"pwc"};
    bool ok = false;
    Chain()
    {
        ok = a.ok() && b.ok() && c.ok() && a.addVethPair("kvpw0", "kvpw1") &&
             shell("ip -n " + a.name() + " link set kvpw1 netns " + b.name()) == 0 && b.addVethPair("kvpw2", "kvpw3") &&
             shell("ip -n " + b.name() + " link set kvpw3 netns " + c.name()) == 0 &&
             up(a, "kvpw0", "10.89.1.1/24") && up(b, "kvpw1", "10.89.1.2/24") && up(b, "kvpw2", "10.89.2.1/24") &&
             up(c, "kvpw3", "10.89.2.2/24");
    }
    static bool up(Netns &ns, const std::string &ifName, const std::string &addr)
    {
        return shell("ip -n " + ns.name() + " link set " + ifName + " up") == 0 &&
               shell("ip -n " + ns.name() + " link set lo up") == 0 &&
               shell("ip -n " + ns.name() + " addr add " + addr + " dev " + ifName) == 0 &&
               /* multicast leaves by this interface */
               shell("ip -n " + ns.name() + " route add 224.0.0.0/4 dev " + ifName + " 2>/dev/null") >= 0;
    }
};

TEST(PowerProfileChain, TlvValuesTravelFromGrandmasterThroughBoundaryClockToSlave)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root for network namespaces";
    Chain chain;
    ASSERT_TRUE(chain.ok);
    Child gm, bc;
    ASSERT_TRUE(gm.start({"/usr/bin/env", std::string(ROLE_ENV) + "=gm|kvpw0|10.89.1.1|90", selfPath()},
                         chain.a.name()));
    ASSERT_TRUE(bc.start({"/usr/bin/env",
                          std::string(ROLE_ENV) + "=bc|kvpw1|10.89.1.2|kvpw2|10.89.2.1|90", selfPath()},
                         chain.b.name()));

    PtpHost slave;
    PtpHostConfig c;
    c.transport = Transport::UDP_IPV4;
    c.profile = KVT_PTP_PROFILE_C37_238_2011;
    c.ifName = "kvpw3";
    c.localIp = "10.89.2.2";
    c.idByte = 0x30;
    c.clockClass = 255; /* slave-only */
    c.slaveOnly = true;
    kvt_PtpProfilesRegister();
    ASSERT_TRUE(slave.start(chain.c, c)) << slave.error();
    ASSERT_EQ(KVT_OK, kvt_PtpC37p238LocalTimeInaccuracySet(0, SLAVE_LOCAL));

    /* The slave hears the boundary clock, which relays the grandmaster. */
    kvt_PtpC37p238TlvDataS far{};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(75);
    bool relayed = false;
    while (std::chrono::steady_clock::now() < until) {
        if (kvt_PtpC37p238StreamFarEndTlvDataGet(slave.mainStream(), &far) == KVT_OK && far.grandmasterId == GM_ID &&
            far.networkTimeInaccuracy == GM_NETWORK + BC_LOCAL) {
            relayed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_TRUE(relayed) << "far end " << far.grandmasterId << " " << far.grandmasterTimeInaccuracy << " "
                         << far.networkTimeInaccuracy << "\nslave state " << slave.streamState(slave.mainStream())
                         << "\n--- grandmaster ---\n"
                         << gm.output().substr(0, 3000) << "\n--- boundary clock ---\n"
                         << bc.output().substr(0, 3000);
    EXPECT_EQ(GM_ID, far.grandmasterId);
    EXPECT_EQ(GM_LOCAL, far.grandmasterTimeInaccuracy) << "the grandmaster's own inaccuracy stays";
    EXPECT_EQ(GM_NETWORK + BC_LOCAL, far.networkTimeInaccuracy) << "the boundary clock adds its own";
    /* 170 ns is within the slave's limit of 1000: no PTSF. */
    EXPECT_EQ(0u, kvt_PtsfFlagGet(slave.mainStream(), KVT_PTSF_NETWORK_TIME_INACCURACY_EXCEEDED));

    /* The slave follows the boundary clock and would send the values on with its own inaccuracy. */
    EXPECT_TRUE(slave.waitState(slave.mainStream(), KVT_PTP_STREAM_STATE_SLAVE, 30000))
        << "state " << slave.streamState(slave.mainStream());
    kvt_PtpC37p238TlvDataS egress{};
    ASSERT_EQ(KVT_OK, kvt_PtpC37p238ClockEgressTlvDataGet(0, &egress));
    EXPECT_EQ(GM_ID, egress.grandmasterId);
    EXPECT_EQ(GM_LOCAL, egress.grandmasterTimeInaccuracy);
    EXPECT_EQ(GM_NETWORK + BC_LOCAL + SLAVE_LOCAL, egress.networkTimeInaccuracy);
    kvt_PtpC37p238ClockPerfDataS perf{};
    ASSERT_EQ(KVT_OK, kvt_PtpC37p238ClockPerfDataGet(0, &perf));
    EXPECT_EQ(GM_ID, perf.parentGrandmasterId);
    EXPECT_EQ(GM_LOCAL + GM_NETWORK + BC_LOCAL + SLAVE_LOCAL, perf.totalTimeInaccuracy);

    /* The boundary clock's own line says the same. */
    slave.stop();
    gm.stop();
    bc.stop();
    const std::string bcOut = bc.output();
    const std::string line = "egress " + std::to_string(GM_ID) + " " + std::to_string(GM_LOCAL) + " " +
                             std::to_string(GM_NETWORK + BC_LOCAL);
    EXPECT_NE(bcOut.find(line), std::string::npos) << bcOut.substr(0, 3000);
    const std::string gmLine = "egress " + std::to_string(GM_ID) + " " + std::to_string(GM_LOCAL) + " " +
                               std::to_string(GM_NETWORK);
    EXPECT_NE(gm.output().find(gmLine), std::string::npos) << gm.output().substr(0, 3000);
}

} // namespace
