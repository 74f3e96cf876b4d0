/* Unicast negotiation against linuxptp's ptp4l over a veth pair between two
 * network namespaces, software time stamps, both ways: a ptp4l unicast
 * client (unicast_master_table) negotiates with our master and reports
 * offsets, and our unicast master table slave negotiates with a ptp4l
 * master (unicast_listen 1) and measures. Neither end ever steers the host
 * clock: the ptp4l master runs free, the ptp4l client's PI servo runs under
 * the clock guard (its steering never reaches the kernel). The Signaling
 * frames are checked with tshark when it is there. */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "kvt_PtpUniNeg.h"
#include "kvt_TestPtp4l.h"
#include "kvt_TestPtpHost.h"

namespace {

using namespace kvt_test;

struct Case {
    const char *name;
    Transport transport;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class UnicastInterop : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (!isRoot())
            GTEST_SKIP() << "needs root for network namespaces";
        if (!havePtp4l())
            GTEST_SKIP() << "ptp4l not installed";
        net = std::make_unique<Ptp4lNetns>("u" + std::to_string(counter++));
        ASSERT_TRUE(net->ok());
    }
    void TearDown() override
    {
        host.stop();
        if (HasFailure() && ptp4l != nullptr)
            printf("---- ptp4l output ----\n%s\n", ptp4l->output().c_str());
        ptp4l.reset();
        net.reset();
    }
    const char *peerIp(Transport t) const
    {
        return t == Transport::UDP_IPV6 ? Ptp4lNetns::ipv6B : Ptp4lNetns::ipv4B;
    }
    bool startHost(Transport t, bool slave)
    {
        PtpHostConfig c;
        c.transport = t;
        c.ifName = net->ifOurs();
        c.localIp = net->localIp(t);
        c.unicast = true;
        c.slaveOnly = slave;
        c.priority1 = slave ? 200 : 100;
        if (slave)
            c.unicastMasterIp = peerIp(t);
        const bool ok = host.start(net->ours(), c);
        if (!ok)
            ADD_FAILURE() << "host: " << host.error();
        return ok;
    }

    static int counter;
    std::unique_ptr<Ptp4lNetns> net;
    std::unique_ptr<Ptp4l> ptp4l;
    PtpHost host;
};

int UnicastInterop::counter = 0;

/* Our Signaling frames decode cleanly: no malformed field. */
void checkSignaling(const std::string &path, const std::string &filter, const std::string &tlvType)
{
    const std::string verbose = tsharkVerboseOf(path, filter + " && ptp.v2.messagetype == 0x0c");
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose.substr(0, 4000);
    EXPECT_EQ(verbose.find("Expert Info (Error"), std::string::npos) << verbose.substr(0, 4000);
    const auto rows = tsharkFields(path, {"ptp.v2.sig.tlv.tlvType", "ptp.v2.sig.tlv.lengthField"},
                                   filter + " && ptp.v2.messagetype == 0x0c");
    bool seen = false;
    for (const auto &r : rows)
        seen = seen || r[0] == tlvType;
    EXPECT_TRUE(seen) << "no Signaling TLV of type " << tlvType << " from us (" << rows.size() << " frames)";
}

/* ---- A ptp4l unicast client of our master ---------------------------------------------- */
TEST_P(UnicastInterop, Ptp4lClientNegotiatesWithOurMasterAndReportsOffsets)
{
    const Transport t = GetParam().transport;
    ASSERT_TRUE(startHost(t, false));
    WireCapture wire;
    const bool capturing = tsharkAvailable() && wire.start(*net, "uniclient");
    Ptp4lConfig p;
    p.transport = t;
    p.slave = true;
    p.lockingServo = true;
    p.priority1 = 128;
    p.logSyncInterval = -3;
    p.unicastMaster = net->localIp(t);
    ptp4l = std::make_unique<Ptp4l>();
    ASSERT_TRUE(ptp4l->start(*net, p)) << "ptp4l (or the clock guard it runs under) did not start";
    static const std::string slave = "UNCALIBRATED to SLAVE on MASTER_CLOCK_SELECTED";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < end &&
           (ptp4l->masterOffsets().size() < 20 || ptp4l->output().find(slave) == std::string::npos))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    wire.stop();
    /* ptp4l picks our clock from the unicast Announce messages it negotiated,
     * measures against our Sync, Follow_Up and Delay_Resp, and its servo
     * locks: SLAVE. */
    const std::string out = ptp4l->output();
    EXPECT_NE(out.find("selected best master clock 424344.4546.474849"), std::string::npos) << out;
    EXPECT_NE(out.find("UNCALIBRATED on RS_SLAVE"), std::string::npos) << out;
    EXPECT_NE(out.find(slave), std::string::npos) << out;
    const auto offsets = ptp4l->masterOffsets();
    ASSERT_GE(offsets.size(), 20u);
    /* Same host clock at both ends: the offsets stay small. */
    long long worst = 0;
    for (size_t i = offsets.size() / 2; i < offsets.size(); ++i)
        worst = std::max(worst, std::llabs(offsets[i]));
    EXPECT_LT(worst, 2000000LL);
    if (capturing)
        checkSignaling(wire.path(), ourFramesFilter(t, net->macOurs()), "5");
}

/* ---- Our unicast slave of a ptp4l master ---------------------------------------------------- */
TEST_P(UnicastInterop, OurSlaveNegotiatesWithPtp4lAndMeasures)
{
    const Transport t = GetParam().transport;
    Ptp4lConfig p;
    p.transport = t;
    p.slave = false;
    p.priority1 = 100;
    p.unicastListen = true;
    ptp4l = std::make_unique<Ptp4l>();
    ASSERT_TRUE(ptp4l->start(*net, p));
    WireCapture wire;
    const bool capturing = tsharkAvailable() && wire.start(*net, "unislave");
    ASSERT_TRUE(startHost(t, true));
    const uint32_t s = host.mainStream();
    EXPECT_TRUE(host.waitState(s, KVT_PTP_STREAM_STATE_SLAVE, 45000)) << "state " << host.streamState(s);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    size_t measured = 0;
    while (std::chrono::steady_clock::now() < end) {
        measured = 0;
        for (const ServoSample &x : host.samples())
            if (x.offsetValid && x.delayValid)
                ++measured;
        if (measured >= 10)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    wire.stop();
    EXPECT_GE(measured, 10u);
    int64_t worst = 0;
    const auto samples = host.samples();
    for (size_t i = samples.size() / 2; i < samples.size(); ++i)
        if (samples[i].offsetValid)
            worst = std::max<int64_t>(worst, std::llabs(samples[i].offsetNs));
    EXPECT_LT(worst, 2000000LL);
    if (capturing)
        checkSignaling(wire.path(), ourFramesFilter(t, net->macOurs()), "4");
}

/* Short real contracts: our slave renews each of them before it runs out,
 * and none passes through IDLE while the stream stays SLAVE. */
TEST_P(UnicastInterop, OurSlaveRenewsShortContractsWithoutReachingIdle)
{
    const Transport t = GetParam().transport;
    Ptp4lConfig p;
    p.transport = t;
    p.slave = false;
    p.priority1 = 100;
    p.unicastListen = true;
    ptp4l = std::make_unique<Ptp4l>();
    ASSERT_TRUE(ptp4l->start(*net, p));
    PtpHostConfig c;
    c.transport = t;
    c.ifName = net->ifOurs();
    c.localIp = net->localIp(t);
    c.unicast = true;
    c.slaveOnly = true;
    c.priority1 = 200;
    c.unicastMasterIp = peerIp(t);
    c.contractDuration = 8;
    ASSERT_TRUE(host.start(net->ours(), c)) << host.error();
    const uint32_t s = host.mainStream();
    ASSERT_TRUE(host.waitState(s, KVT_PTP_STREAM_STATE_SLAVE, 45000)) << "state " << host.streamState(s);
    static constexpr uint32_t NEEDED[] = {KVT_PTP_CONTRACT_INDEX_ANNOUNCE, KVT_PTP_CONTRACT_INDEX_SYNC,
                                          KVT_PTP_CONTRACT_INDEX_DELAY_RESP};
    /* The timing contracts follow the Announce one: wait until all three run. */
    const auto allActive = [&] {
        const auto rx = host.rxContracts(s);
        if (rx.size() != KVT_PTP_NUM_CONTRACT_TYPES)
            return false;
        for (uint32_t i : NEEDED)
            if (rx[i].first != KVT_PTP_CONTRACT_RX_ACTIVE)
                return false;
        return true;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!allActive() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(allActive());
    std::array<int, KVT_PTP_NUM_CONTRACT_TYPES> renewals{};
    std::array<uint32_t, KVT_PTP_NUM_CONTRACT_TYPES> lastLeft{};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        const auto rx = host.rxContracts(s);
        ASSERT_EQ(rx.size(), size_t{KVT_PTP_NUM_CONTRACT_TYPES});
        for (uint32_t i : NEEDED) {
            ASSERT_NE(rx[i].first, uint32_t{KVT_PTP_CONTRACT_RX_IDLE})
                << "contract " << i << " reached IDLE (" << lastLeft[i] << " s were left, " << renewals[i]
                << " renewals before)";
            if (rx[i].second > lastLeft[i] && lastLeft[i] != 0)
                ++renewals[i];
            lastLeft[i] = rx[i].second;
        }
        ASSERT_EQ(host.streamState(s), uint32_t{KVT_PTP_STREAM_STATE_SLAVE});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    /* 8 s contracts over 20 s: each renewed at least twice. */
    for (uint32_t i : NEEDED)
        EXPECT_GE(renewals[i], 2) << "contract " << i;
}

INSTANTIATE_TEST_SUITE_P(Transports, UnicastInterop,
                         ::testing::Values(Case{"UDPv4", Transport::UDP_IPV4}, Case{"UDPv6", Transport::UDP_IPV6}),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

} // namespace
