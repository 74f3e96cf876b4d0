/* The telecom phase profiles against linuxptp's ptp4l in its telecom
 * configuration (dataset_comparison G.8275.x, the profile's domain and
 * rates), over veth pairs between network namespaces, software time
 * stamps:
 *  - our G.8275.1 grandmaster over IEEE 802.3 and a ptp4l G.8275.1 slave;
 *  - our G.8275.1 slave-only clock and a ptp4l G.8275.1 grandmaster;
 *  - our boundary clock between two ptp4l grandmasters, one per port,
 *    choosing by the alternate comparison, localPriority changing the
 *    choice;
 *  - G.8275.2 unicast over UDP/IPv4 at domain 44, both ways.
 * ptp4l never steers the host clock: its masters run free, its slaves use
 * the null servo with both step thresholds off (or the PI servo under the
 * clock guard); our clock only reads the host clock. */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kvt_PtpG8275.h"
#include "kvt_PtpProfiles.h"
#include "kvt_PtpUmt.h"
#include "kvt_TestPtp4lFixture.h"

namespace {

using namespace kvt_test;

constexpr const char *G8275P1_GROUP = "01:80:c2:00:00:0e";

/* The UTC offset ptp4l took from our Announce ("updating UTC offset to N"). */
long long announcedUtcOffsetSeconds(const Ptp4l &p)
{
    static const std::string key = "updating UTC offset to ";
    const std::string out = p.output();
    const size_t at = out.find(key);
    return at == std::string::npos ? 0 : std::atoll(out.c_str() + at + key.size());
}

class G8275Interop : public Ptp4lPeersTest {
protected:
    void SetUp() override { startFirstPair("t"); }
    void TearDown() override
    {
        Ptp4lPeersTest::TearDown();
        kvt_PtpFmtTelecomOpsSet(nullptr);
        kvt_PtpUmtTelecomOpsSet(nullptr);
    }

    /* Our G.8275.1 clock over 802.3 on the first pair. */
    PtpHostConfig telecomHost(uint16_t clockType)
    {
        PtpHostConfig c;
        c.transport = Transport::IEEE_802_3;
        c.profile = KVT_PTP_PROFILE_G8275_1_V2;
        c.clockType = clockType;
        c.ifName = net->ifOurs();
        c.l2Group = G8275P1_GROUP;
        host.setMac(net->macOurs());
        return c;
    }

    /* A ptp4l G.8275.1 grandmaster (free running, master only). */
    static Ptp4lConfig ptp4lGrandmaster(int clockClass)
    {
        Ptp4lConfig p;
        ptp4lTelecom(p, false);
        p.masterOnly = true;
        p.clockClass = clockClass;
        return p;
    }

    /* A ptp4l G.8275.2 unicast client of our master on the first pair. */
    Ptp4l *startG8275p2Client()
    {
        Ptp4lConfig p;
        ptp4lTelecom(p, true);
        p.slave = true;
        p.unicastMaster = net->localIp(Transport::UDP_IPV4);
        return startPtp4l(*net, p);
    }

    /* Our boundary clock (class 248: the generic default class 13 would make
     * it a clock that never takes a parent) with one port on each of two
     * pairs, a ptp4l grandmaster behind each: {grandmaster class, our port's
     * localPriority} per pair. beforeUs runs once the grandmasters are up. */
    struct BcSide {
        int gmClass;
        uint8_t localPriority;
    };
    bool startBoundaryClock(BcSide first, BcSide second, const std::function<bool()> &beforeUs = nullptr)
    {
        if (!startSecondPair("t") || startPtp4l(*net, ptp4lGrandmaster(first.gmClass)) == nullptr ||
            startPtp4l(*net2, ptp4lGrandmaster(second.gmClass)) == nullptr)
            return false;
        if (beforeUs && !beforeUs())
            return false;
        PtpHostConfig c = telecomHost(0x2002);
        c.g8275ClockClass = 248;
        c.g8275LocalPriority = first.localPriority;
        PtpHostPortConfig more;
        more.ifName = net2->ifOurs();
        memcpy(more.mac, net2->macOurs(), 6);
        more.g8275LocalPriority = second.localPriority;
        c.morePorts.push_back(more);
        return startHost(c);
    }
};

/* ---- Our G.8275.1 grandmaster, a ptp4l G.8275.1 slave ---------------------------------- */
TEST_F(G8275Interop, Ptp4lSlaveAcceptsOurG8275p1Grandmaster)
{
    PtpHostConfig c = telecomHost(KVT_PTP_G8275_CLOCK_TYPE_GM);
    /* A grandmaster locked to its primary reference with its time set:
     * it advertises its own class 6. */
    c.g8275ClockClass = 6;
    c.pll.pllMode = 1;
    c.pll.hwState = 6;
    c.timeSet = true;
    ASSERT_TRUE(startHost(c));
    WireCapture wire;
    const bool capturing = tsharkAvailable() && wire.start(*net, "g8275gm");
    Ptp4lConfig p;
    ptp4lTelecom(p, false);
    p.slave = true;
    Ptp4l *slave = startPtp4l(*net, p);
    ASSERT_NE(slave, nullptr);
    ASSERT_TRUE(host.waitState(host.mainStream(), KVT_PTP_STREAM_STATE_MASTER, 30000))
        << "state " << host.streamState(host.mainStream());

    const std::vector<uint8_t> id = host.clockIdentity();
    const std::string selected = "selected best master clock " + ptp4lIdText(id.data());
    EXPECT_TRUE(waitFor([&] { return slave->output().find(selected) != std::string::npos; }, 30))
        << "ptp4l did not select our clock";
    /* One master offset per Sync (16 a second): ptp4l measures against our
     * Sync, Follow_Up and Delay_Resp. */
    EXPECT_TRUE(waitFor([&] { return slave->masterOffsets().size() >= 100; }, 40))
        << slave->masterOffsets().size() << " offsets";
    /* A G.8275 grandmaster announces the PTP timescale with its UTC offset
     * while our clock reads the host's UTC clock; ptp4l, on the host's
     * UTC clock as well, takes the announced offset into its measure. */
    const long long utcOffsetNs = announcedUtcOffsetSeconds(*slave) * 1000000000LL;
    std::vector<long long> magnitudes;
    for (long long o : slave->masterOffsets())
        magnitudes.push_back(std::llabs(std::llabs(o) - utcOffsetNs));
    printf("ptp4l G.8275.1 slave: %zu offsets, median |master offset| %lld ns\n", magnitudes.size(),
           medianOf(magnitudes));
    EXPECT_LT(medianOf(magnitudes), 50000);
    wire.stop();
    EXPECT_EQ(host.streamState(host.mainStream()), KVT_PTP_STREAM_STATE_MASTER);

    if (!capturing)
        return;
    /* What we sent: domain 24 to the non-forwardable group; Announce every
     * 1/8 s, Sync every 1/16 s, the Delay_Resp carrying the Delay_Req
     * interval 1/16 s; the Announce body of a locked G.8275 grandmaster. */
    const std::string ours = ourFramesFilter(Transport::IEEE_802_3, net->macOurs());
    const std::string verbose = tsharkVerboseOf(wire.path(), ours);
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose.substr(0, 4000);
    const auto rows = tsharkFields(wire.path(),
                                   {"ptp.v2.messagetype", "ptp.v2.domainnumber", "eth.dst", "ptp.v2.logmessageperiod",
                                    "ptp.v2.an.grandmasterclockclass", "ptp.v2.an.priority1",
                                    "ptp.v2.an.grandmasterclockidentity", "ptp.v2.flags.timetraceable",
                                    "ptp.v2.flags.utcreasonable", "ptp.v2.an.grandmasterclockaccuracy"},
                                   ours);
    std::map<std::string, int> seen;
    for (const auto &r : rows) {
        seen[r[0]]++;
        EXPECT_EQ(r[1], "24") << "type " << r[0];
        EXPECT_EQ(r[2], G8275P1_GROUP) << "type " << r[0];
        if (r[0] == "0x0b") {
            EXPECT_EQ(r[3], "-3");
            EXPECT_EQ(r[4], "6");
            EXPECT_EQ(r[5], "128");
            EXPECT_EQ(r[6], hex64(id.data()));
            EXPECT_EQ(r[7], "1") << "timeTraceable of a locked grandmaster";
            EXPECT_EQ(r[8], "1") << "currentUtcOffsetValid of a locked grandmaster";
            EXPECT_EQ(r[9], "0xfe");
        } else if (r[0] == "0x00" || r[0] == "0x09") {
            EXPECT_EQ(r[3], "-4") << "type " << r[0];
        }
    }
    for (const char *type : {"0x0b", "0x00", "0x08", "0x09"})
        EXPECT_GT(seen[type], 0) << "no frame of type " << type << " from us";
    /* ptp4l's Delay_Req reach us on the same group, domain 24. */
    const auto theirs = tsharkFields(wire.path(), {"ptp.v2.messagetype", "ptp.v2.domainnumber", "eth.dst"},
                                     "ptp && ptp.v2.messagetype == 0x01");
    ASSERT_FALSE(theirs.empty());
    for (const auto &r : theirs) {
        EXPECT_EQ(r[1], "24");
        EXPECT_EQ(r[2], G8275P1_GROUP);
    }
    printf("tshark: %zu frames from us, %zu Delay_Req from ptp4l\n", rows.size(), theirs.size());
}

/* ---- Our G.8275.1 slave-only clock, a ptp4l G.8275.1 grandmaster ------------------------ */
TEST_F(G8275Interop, OurG8275p1SlaveFollowsPtp4lGrandmaster)
{
    Ptp4l *gm = startPtp4l(*net, ptp4lGrandmaster(6));
    ASSERT_NE(gm, nullptr);
    WireCapture wire;
    const bool capturing = tsharkAvailable() && wire.start(*net, "g8275slave");
    ASSERT_TRUE(startHost(telecomHost(KVT_PTP_G8275_CLOCK_TYPE_SLAVE)));
    ASSERT_TRUE(host.waitState(host.mainStream(), KVT_PTP_STREAM_STATE_SLAVE, 40000))
        << "state " << host.streamState(host.mainStream());
    host.clearSamples();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    wire.stop();

    const kvt_PtpParentDS parent = host.parentDs();
    EXPECT_EQ(6, parent.grandmasterClockQuality.clockClass);
    std::vector<long long> offsets, delays;
    for (const ServoSample &s : host.samples()) {
        if (s.streamHandle != host.mainStream())
            continue;
        if (s.offsetValid)
            offsets.push_back(std::llabs(s.offsetNs));
        if (s.delayValid)
            delays.push_back(s.delayNs);
    }
    /* 16 Sync a second for 10 s. */
    EXPECT_GE(offsets.size(), 100u);
    ASSERT_FALSE(delays.empty());
    printf("our G.8275.1 slave: %zu offsets, median |offset| %lld ns, median delay %lld ns\n", offsets.size(),
           medianOf(offsets), medianOf(delays));
    EXPECT_LT(medianOf(offsets), 50000);
    EXPECT_GT(medianOf(delays), 0);
    EXPECT_TRUE(host.waitState(host.mainStream(), KVT_PTP_STREAM_STATE_SLAVE, 15000));

    if (!capturing)
        return;
    /* The grandmaster is ptp4l, and our Delay_Req go to the group at
     * domain 24; a slave sends no Announce and no Sync. */
    const auto gmFrames = tsharkFields(wire.path(), {"ptp.v2.an.grandmasterclockidentity"},
                                       "ptp && ptp.v2.messagetype == 0x0b");
    ASSERT_FALSE(gmFrames.empty());
    EXPECT_EQ(0, memcmp(parent.grandmasterIdentity, identityOf(gmFrames[0][0]).data(), KVT_PTP_CLOCK_IDENTITY_LEN));
    const auto rows = tsharkFields(wire.path(), {"ptp.v2.messagetype", "ptp.v2.domainnumber", "eth.dst"},
                                   ourFramesFilter(Transport::IEEE_802_3, net->macOurs()));
    ASSERT_FALSE(rows.empty());
    for (const auto &r : rows) {
        EXPECT_EQ(r[0], "0x01");
        EXPECT_EQ(r[1], "24");
        EXPECT_EQ(r[2], G8275P1_GROUP);
    }
}

/* ---- Our boundary clock between two ptp4l grandmasters --------------------------------- */
TEST_F(G8275Interop, BoundaryClockChoosesByAlternateComparisonAndLocalPriority)
{
    /* Two grandmasters of the same quality: the local priority of the port
     * each one is heard on decides (the default comparison would take the
     * lower clock identity). */
    WireCapture wire1, wire2;
    ASSERT_TRUE(tsharkAvailable()) << "the grandmasters' identities are read from the wire";
    ASSERT_TRUE(startBoundaryClock({6, 100}, {6, 200}, [&] {
        return wire1.start(*net, "g8275bc1") && wire2.start(*net2, "g8275bc2");
    }));
    const uint32_t s1 = host.mainStream(0), s2 = host.mainStream(1);
    ASSERT_TRUE(host.waitState(s1, KVT_PTP_STREAM_STATE_SLAVE, 40000)) << "state " << host.streamState(s1);
    EXPECT_NE(host.streamState(s2), KVT_PTP_STREAM_STATE_SLAVE);

    /* The identities of the two grandmasters, from their Announce. */
    wire1.stop();
    wire2.stop();
    const auto a1 = tsharkFields(wire1.path(), {"ptp.v2.an.grandmasterclockidentity"},
                                 "ptp && ptp.v2.messagetype == 0x0b");
    const auto a2 = tsharkFields(wire2.path(), {"ptp.v2.an.grandmasterclockidentity"},
                                 "ptp && ptp.v2.messagetype == 0x0b");
    ASSERT_FALSE(a1.empty());
    ASSERT_FALSE(a2.empty());
    const std::vector<uint8_t> id1 = identityOf(a1[0][0]), id2 = identityOf(a2[0][0]);
    EXPECT_EQ(0, memcmp(host.parentDs().grandmasterIdentity, id1.data(), KVT_PTP_CLOCK_IDENTITY_LEN));
    const PtpHost::FmtView v = host.fmt();
    EXPECT_EQ(v.records.size(), 2u);

    /* A better local priority on the second port moves the choice there. */
    ASSERT_EQ(KVT_OK, kvt_PtpG8275PortLocalPrioritySet(host.portHandle(1), 50));
    ASSERT_TRUE(host.waitState(s2, KVT_PTP_STREAM_STATE_SLAVE, 30000)) << "state " << host.streamState(s2);
    EXPECT_TRUE(waitFor([&] { return host.streamState(s1) != KVT_PTP_STREAM_STATE_SLAVE; }, 10));
    EXPECT_EQ(0, memcmp(host.parentDs().grandmasterIdentity, id2.data(), KVT_PTP_CLOCK_IDENTITY_LEN));

    /* And back. */
    ASSERT_EQ(KVT_OK, kvt_PtpG8275PortLocalPrioritySet(host.portHandle(0), 10));
    ASSERT_TRUE(host.waitState(s1, KVT_PTP_STREAM_STATE_SLAVE, 30000)) << "state " << host.streamState(s1);
    EXPECT_EQ(0, memcmp(host.parentDs().grandmasterIdentity, id1.data(), KVT_PTP_CLOCK_IDENTITY_LEN));
}

/* The quality of the grandmaster comes before the local priority. */
TEST_F(G8275Interop, BoundaryClockTakesTheBetterClassWhateverTheLocalPriority)
{
    ASSERT_TRUE(startBoundaryClock({7, 1}, {6, 255}));
    const uint32_t s1 = host.mainStream(0), s2 = host.mainStream(1);
    ASSERT_TRUE(host.waitState(s2, KVT_PTP_STREAM_STATE_SLAVE, 40000)) << "state " << host.streamState(s2);
    EXPECT_NE(host.streamState(s1), KVT_PTP_STREAM_STATE_SLAVE);
    EXPECT_EQ(6, host.parentDs().grandmasterClockQuality.clockClass);
}

/* ---- G.8275.2: unicast over UDP/IPv4 at domain 44 --------------------------------------- */
PtpHostConfig unicastHost(Ptp4lNetns &net, bool slave)
{
    PtpHostConfig c;
    c.transport = Transport::UDP_IPV4;
    c.profile = KVT_PTP_PROFILE_G8275_2;
    c.clockType = slave ? KVT_PTP_G8275_CLOCK_TYPE_SLAVE : KVT_PTP_G8275_CLOCK_TYPE_GM;
    c.ifName = net.ifOurs();
    c.localIp = net.localIp(Transport::UDP_IPV4);
    c.unicast = true;
    if (slave)
        c.unicastMasterIp = net.peerIp(Transport::UDP_IPV4);
    else {
        c.g8275ClockClass = 6;
        c.pll.pllMode = 1;
        c.pll.hwState = 6;
        c.timeSet = true;
    }
    return c;
}

TEST_F(G8275Interop, G8275p2Ptp4lClientNegotiatesWithOurMasterAtDomain44)
{
    ASSERT_TRUE(startHost(unicastHost(*net, false)));
    WireCapture wire;
    const bool capturing = tsharkAvailable() && wire.start(*net, "g8275p2m");
    Ptp4l *client = startG8275p2Client();
    ASSERT_NE(client, nullptr);
    const std::vector<uint8_t> id = host.clockIdentity();
    const std::string selected = "selected best master clock " + ptp4lIdText(id.data());
    EXPECT_TRUE(waitFor([&] { return client->output().find(selected) != std::string::npos; }, 60))
        << "ptp4l did not select our clock";
    EXPECT_TRUE(waitFor([&] { return client->masterOffsets().size() >= 50; }, 40))
        << client->masterOffsets().size() << " offsets";
    wire.stop();
    if (!capturing)
        return;
    /* Our unicast messages to ptp4l's address at domain 44; a unicast Sync
     * carries no interval (0x7F), its rate is the one ptp4l was granted
     * (log2 -4: 16 a second). */
    const auto rows = tsharkFields(wire.path(),
                                   {"ptp.v2.messagetype", "ptp.v2.domainnumber", "ip.dst", "ptp.v2.flags.unicast",
                                    "ptp.v2.logmessageperiod", "ptp.v2.an.grandmasterclockclass", "frame.time_epoch"},
                                   std::string("ptp && ip.src == ") + Ptp4lNetns::ipv4A);
    std::map<std::string, int> seen;
    std::vector<double> syncTimes;
    for (const auto &r : rows) {
        seen[r[0]]++;
        EXPECT_EQ(r[1], "44") << "type " << r[0];
        EXPECT_EQ(r[2], Ptp4lNetns::ipv4B) << "type " << r[0];
        EXPECT_EQ(r[3], "1") << "type " << r[0];
        if (r[0] == "0x00") {
            EXPECT_EQ(r[4], "127");
            syncTimes.push_back(std::stod(r[6]));
        } else if (r[0] == "0x0b") {
            EXPECT_EQ(r[4], "0");
            EXPECT_EQ(r[5], "6");
        }
    }
    for (const char *type : {"0x0c", "0x0b", "0x00", "0x08", "0x09"})
        EXPECT_GT(seen[type], 0) << "no frame of type " << type << " from us";
    ASSERT_GE(syncTimes.size(), 20u);
    const double rate = static_cast<double>(syncTimes.size() - 1) / (syncTimes.back() - syncTimes.front());
    printf("G.8275.2 master: %zu unicast Sync at %.1f a second\n", syncTimes.size(), rate);
    EXPECT_GT(rate, 12.0);
    EXPECT_LT(rate, 20.0);
}

/* The port's interface rate (1 ns a bit, 160 bits before the stamp point and
 * 16 after) goes behind every GRANT we send, in the ITU-T interface-rate TLV
 * that tshark decodes. */
TEST_F(G8275Interop, G8275p2GrantsCarryThePortsInterfaceRateTlv)
{
    ASSERT_TRUE(tsharkAvailable()) << "the TLV is read from the wire";
    ASSERT_TRUE(startHost(unicastHost(*net, false)));
    kvt_PtpG8275TsIfRateS rate{};
    rate.interfaceBitPeriod = {0, 1000000000u}; /* attoseconds */
    rate.numberBitsBeforeTimestamp = 160;
    rate.numberBitsAfterTimestamp = 16;
    ASSERT_EQ(KVT_OK, kvt_PtpG8275PortTsIfRateSet(host.portHandle(0), &rate));
    WireCapture wire;
    ASSERT_TRUE(wire.start(*net, "g8275p2rate"));
    Ptp4l *client = startG8275p2Client();
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(waitFor([&] { return client->masterOffsets().size() >= 10; }, 60))
        << client->masterOffsets().size() << " offsets";
    wire.stop();
    const std::string grants = std::string("ptp && ptp.v2.messagetype == 0x0c && ptp.v2.sig.tlv.tlvType == 5 && ip.src == ") +
                               Ptp4lNetns::ipv4A;
    const auto rows = tsharkFields(wire.path(), {"frame.number"}, grants);
    ASSERT_FALSE(rows.empty()) << "no GRANT from us";
    /* tshark's field output gives a message's first TLV only: the decode of
     * each GRANT frame is read in full. */
    const std::string verbose = tsharkVerboseOf(wire.path(), grants);
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose.substr(0, 4000);
    size_t frames = 0;
    for (size_t at = verbose.find("Frame "); at != std::string::npos; frames++) {
        const size_t next = verbose.find("\nFrame ", at + 1);
        const std::string frame = verbose.substr(at, next == std::string::npos ? std::string::npos : next - at);
        at = next == std::string::npos ? next : next + 1;
        const size_t tlv = frame.find("tlvType: Organization extension (3)");
        ASSERT_NE(tlv, std::string::npos) << "GRANT without the interface-rate TLV:\n" << frame;
        const std::string rest = frame.substr(tlv);
        for (const char *line : {"lengthField: 18", "organizationId: 00:19:a7",
                                 "organizationSubType: Interface Rate TLV (0x000002)",
                                 "interfaceBitPeriod: 0x000000003b9aca00", "numberBitsBeforeTimestamp: 160",
                                 "numberBitsAfterTimestamp: 16"})
            EXPECT_NE(rest.find(line), std::string::npos) << line << " missing in\n" << rest;
    }
    EXPECT_EQ(frames, rows.size());
}

TEST_F(G8275Interop, G8275p2OurSlaveNegotiatesWithPtp4lMasterAtDomain44)
{
    Ptp4lConfig p;
    ptp4lTelecom(p, true);
    p.unicastListen = true;
    p.clockClass = 6;
    Ptp4l *master = startPtp4l(*net, p);
    ASSERT_NE(master, nullptr);
    WireCapture wire;
    const bool capturing = tsharkAvailable() && wire.start(*net, "g8275p2s");
    ASSERT_TRUE(startHost(unicastHost(*net, true)));
    ASSERT_TRUE(host.waitState(host.mainStream(), KVT_PTP_STREAM_STATE_SLAVE, 60000))
        << "state " << host.streamState(host.mainStream());
    host.clearSamples();
    std::this_thread::sleep_for(std::chrono::seconds(8));
    wire.stop();
    EXPECT_EQ(6, host.parentDs().grandmasterClockQuality.clockClass);
    std::vector<long long> offsets;
    for (const ServoSample &s : host.samples())
        if (s.streamHandle == host.mainStream() && s.offsetValid)
            offsets.push_back(std::llabs(s.offsetNs));
    /* 64 Sync a second for 8 s. */
    EXPECT_GE(offsets.size(), 300u);
    printf("our G.8275.2 slave: %zu offsets, median |offset| %lld ns\n", offsets.size(), medianOf(offsets));
    EXPECT_LT(medianOf(offsets), 50000);
    if (!capturing)
        return;
    const auto rows = tsharkFields(wire.path(), {"ptp.v2.messagetype", "ptp.v2.domainnumber", "ip.dst"},
                                   std::string("ptp && ip.src == ") + Ptp4lNetns::ipv4A);
    ASSERT_FALSE(rows.empty());
    for (const auto &r : rows) {
        EXPECT_EQ(r[1], "44") << "type " << r[0];
        EXPECT_EQ(r[2], Ptp4lNetns::ipv4B) << "type " << r[0];
    }
    /* The Sync service we asked for: G.8275.2's default log2 interval -6. */
    const auto requests = tsharkFields(wire.path(), {"ptp.v2.sig.tlv.messageType", "ptp.v2.sig.tlv.logInterMessagePeriod"},
                                       std::string("ptp && ptp.v2.messagetype == 0x0c && ip.src == ") +
                                           Ptp4lNetns::ipv4A);
    std::map<std::string, std::string> asked;
    for (const auto &r : requests)
        asked[r[0]] = r[1];
    EXPECT_EQ(asked["0x00"], "-6");
    EXPECT_EQ(asked["0x0b"], "0");
    const auto syncs = tsharkFields(wire.path(), {"frame.time_epoch"},
                                    std::string("ptp && ptp.v2.messagetype == 0x00 && ip.dst == ") +
                                        Ptp4lNetns::ipv4A);
    ASSERT_GE(syncs.size(), 2u);
    const double rate =
        static_cast<double>(syncs.size() - 1) / (std::stod(syncs.back()[0]) - std::stod(syncs.front()[0]));
    printf("ptp4l unicast Sync to us: %zu at %.1f a second\n", syncs.size(), rate);
    EXPECT_GT(rate, 48.0);
}

} // namespace
