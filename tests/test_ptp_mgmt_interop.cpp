/* Management of our clock by linuxptp's pmc over a veth pair between two
 * network namespaces (UDP/IPv4 and IEEE 802.3): pmc's GET requests of the
 * data sets and members get answers with our clock's values, a SET of
 * PRIORITY1 is refused while the clock is read-only from the network and
 * takes effect once the policy allows it, and tshark decodes every answer
 * and error on the wire with no malformed field. A clock with two ports,
 * each on its own veth pair to a namespace of its own, is a boundary clock:
 * pmc's multicast request on one side is answered there and forwarded on
 * the other side with one boundary hop less. */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kvt_PtpClock.h"
#include "kvt_PtpMgmt.h"
#include "kvt_TestPtp4l.h"
#include "kvt_TestPtpHost.h"

namespace {

using namespace kvt_test;

constexpr const char *PMC = "/usr/sbin/pmc";

struct TransportCase {
    const char *name;
    Transport transport;
    const char *flag;
};

void PrintTo(const TransportCase &c, std::ostream *os)
{
    *os << c.name;
}

/* pmc's output for the commands, run in a namespace on an interface with
 * the given boundaryHops. */
std::string runPmc(const char *flag, int boundaryHops, const std::string &ifName, const std::string &ns,
                   const std::vector<std::string> &commands)
{
    std::vector<std::string> args = {PMC, flag, "-b", std::to_string(boundaryHops), "-d", "0", "-i", ifName};
    args.insert(args.end(), commands.begin(), commands.end());
    Child child;
    if (!child.start(args, ns))
        return "";
    const int status = child.wait(20000);
    EXPECT_EQ(status, 0) << child.output();
    return child.output();
}

/* The value pmc printed for a field of an answer block, "" when absent. */
std::string pmcField(const std::string &out, const std::string &block, const std::string &name)
{
    const size_t at = out.find("RESPONSE MANAGEMENT " + block);
    if (at == std::string::npos)
        return "";
    const size_t f = out.find("\t\t" + name, at);
    if (f == std::string::npos)
        return "";
    size_t v = f + 2 + name.size();
    while (v < out.size() && (out[v] == ' ' || out[v] == '\t'))
        v++;
    const size_t e = out.find('\n', v);
    return out.substr(v, e == std::string::npos ? std::string::npos : e - v);
}

/* pmc prints identities as "xxxxxx.xxxx.xxxxxx". */
std::string pmcIdentityText(const std::vector<uint8_t> &id)
{
    if (id.size() < 8)
        return "";
    char text[32];
    snprintf(text, sizeof text, "%02x%02x%02x.%02x%02x.%02x%02x%02x", id[0], id[1], id[2], id[3], id[4], id[5], id[6],
             id[7]);
    return text;
}

/* What every pmc test needs: root for the namespaces, and pmc. */
class PmcTest : public ::testing::TestWithParam<TransportCase> {
protected:
    void SetUp() override
    {
        if (!isRoot())
            GTEST_SKIP() << "needs root for network namespaces";
        if (access(PMC, X_OK) != 0)
            GTEST_SKIP() << "pmc not installed";
    }
};

class PmcInterop : public PmcTest {
protected:
    void SetUp() override
    {
        PmcTest::SetUp();
        if (IsSkipped())
            return;
        net = std::make_unique<Ptp4lNetns>("m" + std::to_string(counter++));
        ASSERT_TRUE(net->ok());
        PtpHostConfig c;
        c.transport = GetParam().transport;
        c.ifName = net->ifOurs();
        c.localIp = net->localIp(c.transport);
        c.priority1 = 128;
        host.setMac(net->macOurs());
        ASSERT_TRUE(host.start(net->ours(), c)) << host.error();
    }
    void TearDown() override
    {
        host.stop();
        net.reset();
    }

    /* pmc's output for the commands, run in the peer namespace. */
    std::string pmc(const std::vector<std::string> &commands)
    {
        return runPmc(GetParam().flag, 0, net->ifTheirs(), net->theirs().name(), commands);
    }

    /* pmc asks again until an answer of the id is printed (the first
     * request may go out before our sockets see the group). */
    std::string pmcUntil(const std::vector<std::string> &commands, const std::string &expect)
    {
        std::string out;
        for (int i = 0; i < 10; ++i) {
            out = pmc(commands);
            if (out.find(expect) != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return out;
    }

    static std::string field(const std::string &out, const std::string &block, const std::string &name)
    {
        return pmcField(out, block, name);
    }

    std::string ownIdentityText() const
    {
        /* pmc prints identities as "xxxxxx.xxxx.xxxxxx". */
        kvt_PtpClockS *clock = nullptr;
        if (kvt_PtpClockDataGet(0, &clock) != KVT_OK)
            return "";
        const uint8_t *id = clock->defaultDS.clockIdentity;
        char text[32];
        snprintf(text, sizeof text, "%02x%02x%02x.%02x%02x.%02x%02x%02x", id[0], id[1], id[2], id[3], id[4], id[5],
                 id[6], id[7]);
        return text;
    }

    static int counter;
    std::unique_ptr<Ptp4lNetns> net;
    PtpHost host;
};

int PmcInterop::counter = 0;

TEST_P(PmcInterop, GetAnswersAndSetPriority1)
{
    WireCapture capture;
    const bool capturing = capture.start(*net, "kvt_mgmt_pmc_");
    if (capturing)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const std::string out =
        pmcUntil({"GET DEFAULT_DATA_SET", "GET CURRENT_DATA_SET", "GET PARENT_DATA_SET", "GET TIME_PROPERTIES_DATA_SET",
                  "GET PORT_DATA_SET", "GET PRIORITY1", "GET DOMAIN"},
                 "RESPONSE MANAGEMENT DOMAIN");
    SCOPED_TRACE(out);
    const std::string id = ownIdentityText();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(field(out, "DEFAULT_DATA_SET", "priority1"), "128");
    EXPECT_EQ(field(out, "DEFAULT_DATA_SET", "priority2"), "128");
    EXPECT_EQ(field(out, "DEFAULT_DATA_SET", "numberPorts"), "1");
    EXPECT_EQ(field(out, "DEFAULT_DATA_SET", "clockIdentity"), id);
    EXPECT_EQ(field(out, "DEFAULT_DATA_SET", "domainNumber"), "0");
    EXPECT_EQ(field(out, "CURRENT_DATA_SET", "stepsRemoved"), "0");
    EXPECT_EQ(field(out, "PARENT_DATA_SET", "grandmasterIdentity"), id);
    EXPECT_EQ(field(out, "TIME_PROPERTIES_DATA_SET", "currentUtcOffset"), "37");
    EXPECT_EQ(field(out, "PORT_DATA_SET", "portIdentity"), id + "-1");
    EXPECT_EQ(field(out, "PORT_DATA_SET", "delayMechanism"), "1");
    EXPECT_EQ(field(out, "PORT_DATA_SET", "versionNumber"), "2");
    EXPECT_EQ(field(out, "PRIORITY1", "priority1"), "128");
    EXPECT_EQ(field(out, "DOMAIN", "domainNumber"), "0");

    /* Read-only by default: the SET is answered with an error and changes nothing. */
    const std::string refused = pmc({"SET PRIORITY1 99", "GET PRIORITY1"});
    EXPECT_NE(refused.find("RESPONSE MANAGEMENT_ERROR_STATUS"), std::string::npos) << refused;
    EXPECT_EQ(field(refused, "PRIORITY1", "priority1"), "128") << refused;

    kvt_PtpMgmtPolicyS pol{};
    pol.networkWriteEnable = KVT_TRUE;
    ASSERT_EQ(kvt_PtpMgmtPolicySet(0, &pol), KVT_OK);
    const std::string taken = pmc({"SET PRIORITY1 99", "GET PRIORITY1"});
    EXPECT_EQ(field(taken, "PRIORITY1", "priority1"), "99") << taken;
    /* Read under the clock's lock: the clock task wrote it. */
    uint8_t priority1 = 0;
    ASSERT_EQ(kvt_PtpClockWithMutex(0,
                                    [&](kvt_PtpClockS *clock) -> kvt_StatusE {
                                        priority1 = clock->defaultDS.priority1;
                                        return KVT_OK;
                                    }),
              KVT_OK);
    EXPECT_EQ(priority1, 99);

    /* An id we do not serve gets an error pmc understands. */
    const std::string unsupported = pmc({"GET LOG_MIN_PDELAY_REQ_INTERVAL"});
    EXPECT_NE(unsupported.find("RESPONSE MANAGEMENT_ERROR_STATUS"), std::string::npos) << unsupported;

    EXPECT_TRUE(capturing || access("/usr/bin/dumpcap", X_OK) != 0);
    if (!capturing || !tsharkAvailable())
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    capture.stop();
    const std::string filter = ourFramesFilter(GetParam().transport, net->macOurs()) + " && ptp.v2.messagetype == 0x0d";
    const std::string decoded = tsharkVerboseOf(capture.path(), filter);
    EXPECT_EQ(decoded.find("Malformed"), std::string::npos) << decoded;
    EXPECT_EQ(decoded.find("Expert Info (Error"), std::string::npos) << decoded;
    const auto rows = tsharkFields(capture.path(),
                                   {"ptp.v2.mm.action", "ptp.v2.mm.managementId", "ptp.v2.mm.tlvType",
                                    "ptp.v2.mm.managementErrorId", "ptp.v2.mm.displayData"},
                                   filter);
    size_t answers = 0;
    std::vector<std::string> errors;
    for (const auto &row : rows) {
        EXPECT_EQ(row[0], "2") << "every frame of ours is a RESPONSE";
        answers++;
        if (row[2] == "2" || row[2] == "0x0002")
            errors.push_back(row[3] + " " + row[4]);
    }
    EXPECT_GE(answers, 10u);
    const std::vector<std::string> expected = {"5 Management write access disabled",
                                               "6 PDelay measurements not supported"};
    EXPECT_EQ(errors, expected);
}

INSTANTIATE_TEST_SUITE_P(Transports, PmcInterop,
                         ::testing::Values(TransportCase{"UDPv4", Transport::UDP_IPV4, "-4"},
                                           TransportCase{"L2", Transport::IEEE_802_3, "-2"}),
                         [](const ::testing::TestParamInfo<TransportCase> &i) { return i.param.name; });

/* Two ports of one clock, each on a veth pair to a namespace of its own:
 * pmc runs in A, a capture runs in B (and in A). */
class PmcBoundaryClock : public PmcTest {
protected:
    void SetUp() override
    {
        PmcTest::SetUp();
        if (IsSkipped())
            return;
        const std::string tag = std::to_string(counter++);
        netA = std::make_unique<Ptp4lNetns>("bc" + tag);
        ASSERT_TRUE(netA->ok());
        netB = std::make_unique<Ptp4lNetns>(netA->ours(), "bd" + tag, 2);
        ASSERT_TRUE(netB->ok());
        const Transport t = GetParam().transport;
        PtpHostConfig c;
        c.transport = t;
        c.ifName = netA->ifOurs();
        c.localIp = netA->localIp(t);
        c.logAnnounceInterval = -2; /* both ports MASTER within a second */
        PtpHostPortConfig second;
        second.ifName = netB->ifOurs();
        second.localIp = netB->localIp(t);
        memcpy(second.mac, netB->macOurs(), 6);
        c.morePorts.push_back(second);
        host.setMac(netA->macOurs());
        ASSERT_TRUE(host.start(netA->ours(), c)) << host.error();
        ASSERT_NE(host.mainStream(1), KVT_PTP_STREAM_HANDLE_NONE) << "the second port runs";
    }
    void TearDown() override
    {
        host.stop();
        netB.reset();
        netA.reset();
    }

    /* The frames of a capture sent from an address of ours (the port's
     * end of a pair) that are MANAGEMENT messages. */
    static std::string managementFrom(Transport t, const Ptp4lNetns &net, bool ours)
    {
        std::string from;
        if (t == Transport::IEEE_802_3) {
            const uint8_t *m = net.macOurs();
            char text[48];
            snprintf(text, sizeof text, "eth.src %s %02x:%02x:%02x:%02x:%02x:%02x", ours ? "==" : "!=", m[0], m[1], m[2],
                     m[3], m[4], m[5]);
            from = text;
        } else {
            from = std::string("ip.src ") + (ours ? "== " : "!= ") + net.localIp(t);
        }
        return "ptp.v2.messagetype == 0x0d && " + from;
    }

    static int counter;
    std::unique_ptr<Ptp4lNetns> netA;
    std::unique_ptr<Ptp4lNetns> netB;
    PtpHost host;
};

int PmcBoundaryClock::counter = 0;

TEST_P(PmcBoundaryClock, MulticastRequestIsAnsweredAndForwardedWithOneHopLess)
{
    const Transport t = GetParam().transport;
    ASSERT_TRUE(host.waitState(host.mainStream(0), KVT_PTP_STREAM_STATE_MASTER, 15000));
    ASSERT_TRUE(host.waitState(host.mainStream(1), KVT_PTP_STREAM_STATE_MASTER, 15000));
    if (access("/usr/bin/dumpcap", X_OK) != 0 || !tsharkAvailable())
        GTEST_SKIP() << "dumpcap and tshark needed to see the forwarded request";
    WireCapture onA, onB;
    ASSERT_TRUE(onA.start(*netA, "kvt_mgmt_bc_a_"));
    ASSERT_TRUE(onB.start(*netB, "kvt_mgmt_bc_b_"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kvt_PtpMgmtStatsS before{};
    kvt_PtpMgmtStatsGet(&before);

    std::string out;
    for (int i = 0; i < 10 && out.find("RESPONSE MANAGEMENT DEFAULT_DATA_SET") == std::string::npos; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        out = runPmc(GetParam().flag, 2, netA->ifTheirs(), netA->theirs().name(), {"GET DEFAULT_DATA_SET"});
    }
    SCOPED_TRACE(out);
    /* Our answer reached pmc in A: the clock with its two ports. */
    EXPECT_EQ(pmcField(out, "DEFAULT_DATA_SET", "clockIdentity"), pmcIdentityText(host.clockIdentity()));
    EXPECT_EQ(pmcField(out, "DEFAULT_DATA_SET", "numberPorts"), "2");
    kvt_PtpMgmtStatsS after{};
    kvt_PtpMgmtStatsGet(&after);
    EXPECT_GE(after.forwarded - before.forwarded, 1u);
    EXPECT_EQ(after.forwardFailed, before.forwardFailed);

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    onA.stop();
    onB.stop();
    const std::vector<std::string> cols = {"ptp.v2.clockidentity", "ptp.v2.sourceportid", "ptp.v2.sequenceid",
                                           "ptp.v2.mm.startingboundaryhops", "ptp.v2.mm.boundaryhops",
                                           "ptp.v2.mm.action", "ptp.v2.mm.managementId", "ptp.v2.flags.unicast"};
    /* pmc's requests as sent in A, and what our second port sent in B. */
    const auto requests = tsharkFields(onA.path(), cols, managementFrom(t, *netA, false));
    const auto forwarded = tsharkFields(onB.path(), cols, managementFrom(t, *netB, true));
    ASSERT_FALSE(requests.empty()) << tsharkVerbose(onA.path());
    ASSERT_FALSE(forwarded.empty()) << tsharkVerbose(onB.path());
    for (const auto &f : forwarded) {
        SCOPED_TRACE(f[0] + " seq " + f[2]);
        EXPECT_EQ(f[3], "2") << "startingBoundaryHops as pmc sent it";
        EXPECT_EQ(f[4], "1") << "one boundary hop less";
        EXPECT_EQ(f[5], "0") << "a GET, never our answer";
        EXPECT_EQ(f[6], "8192") << "DEFAULT_DATA_SET";
        EXPECT_NE(f[7], "1") << "forwarded to the group";
        /* The very request pmc sent: its source and sequence. */
        const bool fromPmc = std::any_of(requests.begin(), requests.end(), [&](const std::vector<std::string> &r) {
            return r[0] == f[0] && r[1] == f[1] && r[2] == f[2] && r[4] == "2";
        });
        EXPECT_TRUE(fromPmc);
        EXPECT_NE(f[0], hex64(host.clockIdentity().data())) << "the sender stays pmc";
    }
    /* Nothing forwarded is malformed on the wire. */
    const std::string decoded = tsharkVerboseOf(onB.path(), managementFrom(t, *netB, true));
    EXPECT_EQ(decoded.find("Malformed"), std::string::npos) << decoded;
}

INSTANTIATE_TEST_SUITE_P(Transports, PmcBoundaryClock,
                         ::testing::Values(TransportCase{"UDPv4", Transport::UDP_IPV4, "-4"},
                                           TransportCase{"L2", Transport::IEEE_802_3, "-2"}),
                         [](const ::testing::TestParamInfo<TransportCase> &i) { return i.param.name; });

} // namespace
