/* The 802.1AS (gPTP) profile against linuxptp's ptp4l in its gPTP
 * configuration (transportSpecific 1, peer delay over IEEE 802.3 to the
 * 802.1AS group, the Follow_Up information TLV, path trace, asCapable from
 * the peer-delay exchanges), over veth pairs between network namespaces,
 * software time stamps:
 *  - our grandmaster taken by a ptp4l slave, which measures against it;
 *  - our end station following a ptp4l grandmaster;
 *  - our time-aware relay (two ports, not grandmaster-capable) between a
 *    ptp4l grandmaster and a ptp4l slave: the Sync/Follow_Up passed on
 *    downstream carry the upstream origin, a correction of residence time
 *    and link delay, and the cumulative rate offset.
 * ptp4l never steers the host clock: its masters run free, its slaves use
 * the null servo with both step thresholds off; our clock only reads the
 * host clock. All clocks here read the one host clock: offsets are the
 * measuring noise of software stamps, rate ratios are 1. */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kvt_Ptp802p1.h"
#include "kvt_PtpProfiles.h"
#include "kvt_PtpPortSettings.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpStreamSettings.h"
#include "kvt_TestPtp4lFixture.h"

namespace {

using namespace kvt_test;

/* A port's 802.1AS peer data and a stream's PTSF flags, read under the
 * clock mutex. */
struct PeerView {
    bool found = false;
    kvt_Ptp802p1RateRatioS rateRatio{};
    kvt_Ptp802p1PropDelayS propDelay{};
    uint32_t lostResponses = 0;
    uint32_t asCapableRaised = 0;
    uint32_t mainRaised = 0;
};

PeerView peerView(uint32_t streamHandle)
{
    PeerView v;
    kvt_PtpClockWithMutex(0, [&](kvt_PtpClockS *) -> kvt_StatusE {
        kvt_PtpStreamS *s = nullptr;
        if (kvt_PtpStreamDataGet(streamHandle, &s) != KVT_OK || s == nullptr)
            return KVT_OK;
        const kvt_Ptp802p1PortDataS *p = kvt_Ptp802p1PortData(s->port);
        if (p == nullptr)
            return KVT_OK;
        v.found = true;
        v.rateRatio = p->rateRatio;
        v.propDelay = p->propDelay;
        v.lostResponses = p->lostResponses;
        v.asCapableRaised = kvt_PtsfFlagGet(streamHandle, KVT_PTSF_AS_CAPABLE);
        v.mainRaised = kvt_PtsfFlagGet(streamHandle, KVT_PTSF_MAIN);
        return KVT_OK;
    });
    return v;
}

/* The neighbour rate offsets (ppb) and propagation delays (ns) a port
 * computed, sampled once a second while its peer-delay exchanges run. */
struct PeerSeries {
    std::vector<long long> ratePpb;
    std::vector<long long> delayNs;
    uint32_t invalid = 0;
};

PeerSeries samplePeer(uint32_t streamHandle, int seconds)
{
    PeerSeries out;
    for (int i = 0; i < seconds; i++) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const PeerView v = peerView(streamHandle);
        if (!v.found || v.rateRatio.rateRatioValid == KVT_FALSE || v.propDelay.propDelayValid == KVT_FALSE) {
            out.invalid++;
            continue;
        }
        out.ratePpb.push_back(v.rateRatio.offsetPpb);
        out.delayNs.push_back(v.propDelay.neighborPropDelay);
    }
    return out;
}

std::vector<long long> magnitudes(const std::vector<long long> &v)
{
    std::vector<long long> m;
    for (long long x : v)
        m.push_back(std::llabs(x));
    return m;
}

/* A link of software stamps between two ends on one host clock: a rate
 * ratio within 1e-4 of 1, a small positive delay. */
void expectSaneLink(const PeerSeries &peer)
{
    ASSERT_FALSE(peer.ratePpb.empty()) << peer.invalid << " samples without a valid ratio and delay";
    printf("our port: median |rate offset| %lld ppb, median neighbour delay %lld ns\n",
           medianOf(magnitudes(peer.ratePpb)), medianOf(peer.delayNs));
    EXPECT_LT(medianOf(magnitudes(peer.ratePpb)), 100000);
    EXPECT_GT(medianOf(peer.delayNs), 0);
    EXPECT_LT(medianOf(peer.delayNs), 1000000);
    EXPECT_LE(peer.invalid, 1u) << "the link stays usable";
}

class GptpInterop : public Ptp4lPeersTest {
protected:
    void SetUp() override { startFirstPair("gp"); }

    /* Our 802.1AS clock over 802.3 on the first pair. */
    PtpHostConfig gptpHost(bool gmCapable)
    {
        PtpHostConfig c;
        c.transport = Transport::IEEE_802_3;
        c.profile = KVT_PTP_PROFILE_802_1AS;
        c.p2p = true;
        c.gmCapable = gmCapable;
        c.ifName = net->ifOurs();
        c.l2Group = GPTP_GROUP;
        host.setMac(net->macOurs());
        return c;
    }

    static Ptp4lConfig ptp4lSlave()
    {
        Ptp4lConfig p;
        ptp4lGptp(p);
        p.slave = true;
        p.priority1 = 255; /* below every grandmaster */
        return p;
    }

    /* A free-running ptp4l grandmaster, better than any clock of ours (an
     * 802.1AS clock of ours has priority1 246 or 255). */
    static Ptp4lConfig ptp4lGrandmaster()
    {
        Ptp4lConfig p;
        ptp4lGptp(p);
        p.priority1 = 100;
        return p;
    }

    /* Our frames on a pair, as tshark decodes them: none malformed and none
     * with a warning. */
    static void expectCleanDecode(const WireCapture &wire, const uint8_t *mac)
    {
        const std::string verbose = tsharkVerboseOf(wire.path(), ourFramesFilter(Transport::IEEE_802_3, mac));
        EXPECT_FALSE(verbose.empty());
        EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose.substr(0, 4000);
        EXPECT_EQ(verbose.find("Expert Info (Warn"), std::string::npos) << verbose.substr(0, 4000);
    }
};

/* ---- Our grandmaster, a ptp4l slave -------------------------------------------------------- */
TEST_F(GptpInterop, Ptp4lSlaveTakesOurGrandmaster)
{
    ASSERT_TRUE(startHost(gptpHost(true)));
    WireCapture wire;
    const bool capturing = tsharkAvailable() && wire.start(*net, "gptpgm");
    Ptp4l *slave = startPtp4l(*net, ptp4lSlave());
    ASSERT_NE(slave, nullptr);
    ASSERT_TRUE(host.waitState(host.mainStream(), KVT_PTP_STREAM_STATE_MASTER, 30000))
        << "state " << host.streamState(host.mainStream());

    /* ptp4l finds our peer-delay answers good enough for asCapable, takes
     * our clock and measures against our Sync and Follow_Up (one offset per
     * Sync, 8 a second). */
    const std::vector<uint8_t> id = host.clockIdentity();
    EXPECT_TRUE(waitFor([&] { return slave->output().find("setting asCapable") != std::string::npos; }, 30))
        << "ptp4l never found the link asCapable";
    const std::string selected = "selected best master clock " + ptp4lIdText(id.data());
    EXPECT_TRUE(waitFor([&] { return slave->output().find(selected) != std::string::npos; }, 30))
        << "ptp4l did not select our clock";
    EXPECT_TRUE(waitFor([&] { return slave->masterOffsets().size() >= 60; }, 40))
        << slave->masterOffsets().size() << " offsets";
    const std::vector<long long> offsets = magnitudes(slave->masterOffsets());
    printf("ptp4l gPTP slave: %zu offsets, median |master offset| %lld ns\n", offsets.size(), medianOf(offsets));
    EXPECT_LT(medianOf(offsets), 100000);
    EXPECT_EQ(slave->output().find("resetting asCapable"), std::string::npos) << "the link lost asCapable";

    /* Our side of the link: ptp4l answers our Pdelay_Req, the neighbour
     * rate ratio is 1 and the link delay small and positive. */
    const PeerSeries peer = samplePeer(host.mainStream(), 6);
    wire.stop();
    expectSaneLink(peer);
    const PeerView v = peerView(host.mainStream());
    EXPECT_EQ(v.asCapableRaised, 0u);
    EXPECT_EQ(host.streamState(host.mainStream()), KVT_PTP_STREAM_STATE_MASTER);
    /* The grandmaster's own Follow_Up information: the local one. */
    int32_t source = 0;
    kvt_Ptp802p1FollowUpInfoS egress{};
    ASSERT_EQ(kvt_Ptp802p1EgressFollowUpInfoGet(0, &egress, &source), KVT_OK);
    EXPECT_EQ(source, -1);

    if (!capturing)
        return;
    expectCleanDecode(wire, net->macOurs());
    /* Every message of ours: transportSpecific (majorSdoId) 1 to the
     * 802.1AS group; every Follow_Up with the Follow_Up information TLV of
     * a grandmaster (rate offset 0); every Announce with the path trace of
     * our clock alone. */
    const std::string ours = ourFramesFilter(Transport::IEEE_802_3, net->macOurs());
    const auto rows = tsharkFields(wire.path(),
                                   {"ptp.v2.messagetype", "ptp.v2.majorsdoid", "eth.dst", "ptp.as.fu.organizationSubType",
                                    "ptp.as.fu.cumulativeScaledRateOffset", "ptp.v2.an.pathsequence",
                                    "ptp.v2.an.priority1", "ptp.v2.an.grandmasterclockclass"},
                                   ours);
    std::map<std::string, int> seen;
    for (const auto &r : rows) {
        seen[r[0]]++;
        EXPECT_EQ(r[1], "0x01") << "type " << r[0];
        EXPECT_EQ(r[2], GPTP_GROUP) << "type " << r[0];
        if (r[0] == "0x08") {
            EXPECT_EQ(r[3], "1");
            EXPECT_EQ(r[4], "0");
        } else if (r[0] == "0x0b") {
            EXPECT_EQ(r[5], hex64(id.data()));
            EXPECT_EQ(r[6], "246");
            EXPECT_EQ(r[7], "248");
        }
    }
    for (const char *type : {"0x0b", "0x00", "0x08", "0x02", "0x03", "0x0a"})
        EXPECT_GT(seen[type], 0) << "no frame of type " << type << " from us";
    printf("tshark: %zu frames from us (%d Sync, %d Follow_Up, %d Pdelay_Resp)\n", rows.size(), seen["0x00"],
           seen["0x08"], seen["0x03"]);
}

/* ---- Our end station, a ptp4l grandmaster --------------------------------------------------- */
TEST_F(GptpInterop, OurSlaveFollowsPtp4lGrandmaster)
{
    Ptp4l *gm = startPtp4l(*net, ptp4lGrandmaster());
    ASSERT_NE(gm, nullptr);
    WireCapture wire;
    const bool capturing = tsharkAvailable() && wire.start(*net, "gptpslave");
    /* Not grandmaster-capable: an end station that only follows. */
    ASSERT_TRUE(startHost(gptpHost(false)));
    ASSERT_TRUE(host.waitState(host.mainStream(), KVT_PTP_STREAM_STATE_SLAVE, 40000))
        << "state " << host.streamState(host.mainStream());
    host.clearSamples();
    const PeerSeries peer = samplePeer(host.mainStream(), 10);
    wire.stop();

    std::vector<long long> offsets;
    for (const ServoSample &s : host.samples())
        if (s.streamHandle == host.mainStream() && s.offsetValid)
            offsets.push_back(std::llabs(s.offsetNs));
    /* 8 Sync a second for 10 s. */
    EXPECT_GE(offsets.size(), 60u);
    printf("our gPTP slave: %zu offsets, median |offset| %lld ns\n", offsets.size(), medianOf(offsets));
    EXPECT_LT(medianOf(offsets), 100000);
    expectSaneLink(peer);
    EXPECT_EQ(host.streamState(host.mainStream()), KVT_PTP_STREAM_STATE_SLAVE);

    /* The grandmaster's Follow_Up information reached us and is what our
     * clock would pass on, from this stream; the application heard of it
     * (event 28) with the grandmaster's identity. */
    kvt_Ptp802p1FollowUpInfoS received{}, egress{};
    int32_t source = -1;
    ASSERT_EQ(kvt_Ptp802p1StreamFollowUpInfoGet(host.mainStream(), &received), KVT_OK);
    ASSERT_EQ(kvt_Ptp802p1EgressFollowUpInfoGet(0, &egress, &source), KVT_OK);
    EXPECT_EQ(source, static_cast<int32_t>(host.mainStream()));
    EXPECT_EQ(received.cumulativeScaledRateOffset, 0) << "a grandmaster's own rate offset";
    EXPECT_GE(host.eventCount(KVT_PTP_EVENT_FOLLOW_UP_INFO), 1u);
    const kvt_PtpParentDS parent = host.parentDs();
    EXPECT_EQ(parent.grandmasterPriority1, 100);
    EXPECT_NE(0, memcmp(parent.grandmasterIdentity, host.clockIdentity().data(), KVT_PTP_CLOCK_IDENTITY_LEN));
    /* ptp4l's side: our answers keep the link asCapable. */
    EXPECT_NE(gm->output().find("setting asCapable"), std::string::npos);
    EXPECT_EQ(gm->output().find("resetting asCapable"), std::string::npos);

    /* asCapable on our side: a threshold below the link delay makes the
     * link unusable at the next exchange, and the station stops following
     * the grandmaster heard over it; a wide threshold again, and it follows
     * again. */
    const kvt_PtpPortHandleT port = host.portHandle(0);
    ASSERT_EQ(kvt_PtpPortNeighborPropDelayThreshSet(port, 1), KVT_OK);
    EXPECT_TRUE(waitFor([&] { return peerView(host.mainStream()).asCapableRaised != 0; }, 5));
    EXPECT_TRUE(waitFor([&] { return host.streamState(host.mainStream()) != KVT_PTP_STREAM_STATE_SLAVE; }, 15))
        << "state " << host.streamState(host.mainStream());
    ASSERT_EQ(kvt_PtpPortNeighborPropDelayThreshSet(port, 0xFFFFFFFFu), KVT_OK);
    EXPECT_TRUE(waitFor([&] { return peerView(host.mainStream()).asCapableRaised == 0; }, 5));
    EXPECT_TRUE(host.waitState(host.mainStream(), KVT_PTP_STREAM_STATE_SLAVE, 30000))
        << "state " << host.streamState(host.mainStream());

    if (!capturing)
        return;
    expectCleanDecode(wire, net->macOurs());
    const std::string ours = ourFramesFilter(Transport::IEEE_802_3, net->macOurs());
    const auto gmFrames = tsharkFields(wire.path(), {"ptp.v2.an.grandmasterclockidentity"},
                                       "ptp.v2.messagetype == 0x0b && !(" + ours + ")");
    ASSERT_FALSE(gmFrames.empty());
    EXPECT_EQ(0, memcmp(parent.grandmasterIdentity, identityOf(gmFrames[0][0]).data(), KVT_PTP_CLOCK_IDENTITY_LEN));
    /* Our station answers and asks peer delay and never sends Sync: before
     * it heard the grandmaster it was its own parent, which announces
     * (priority1 255: not grandmaster-capable) but has no time to give. */
    const auto rows = tsharkFields(wire.path(), {"ptp.v2.messagetype", "ptp.v2.majorsdoid", "eth.dst",
                                                 "ptp.v2.an.priority1"},
                                   ours);
    ASSERT_FALSE(rows.empty());
    std::set<std::string> types;
    for (const auto &r : rows) {
        types.insert(r[0]);
        EXPECT_EQ(r[1], "0x01");
        EXPECT_EQ(r[2], GPTP_GROUP);
        if (r[0] == "0x0b") {
            EXPECT_EQ(r[3], "255");
        }
    }
    for (const char *type : {"0x02", "0x03", "0x0a"})
        EXPECT_EQ(types.count(type), 1u) << "no frame of type " << type << " from us";
    for (const char *type : {"0x00", "0x08"})
        EXPECT_EQ(types.count(type), 0u) << "a frame of type " << type << " from us";
}

/* ---- Our time-aware relay between a ptp4l grandmaster and a ptp4l slave ----------------------- */
TEST_F(GptpInterop, RelayPassesSyncFromPtp4lGrandmasterToPtp4lSlave)
{
    ASSERT_TRUE(startSecondPair("gp"));
    WireCapture up, down;
    ASSERT_TRUE(tsharkAvailable()) << "the relayed Follow_Up are read from the wire";
    ASSERT_TRUE(up.start(*net, "gptpup"));
    ASSERT_TRUE(down.start(*net2, "gptpdown"));
    Ptp4l *gm = startPtp4l(*net, ptp4lGrandmaster());
    ASSERT_NE(gm, nullptr);
    /* A bridge that is not grandmaster-capable: it only passes time on. */
    PtpHostConfig c = gptpHost(false);
    PtpHostPortConfig more;
    more.ifName = net2->ifOurs();
    memcpy(more.mac, net2->macOurs(), 6);
    c.morePorts.push_back(more);
    ASSERT_TRUE(startHost(c));
    Ptp4l *slave = startPtp4l(*net2, ptp4lSlave());
    ASSERT_NE(slave, nullptr);
    const uint32_t upStream = host.mainStream(0), downStream = host.mainStream(1);
    ASSERT_TRUE(host.waitState(upStream, KVT_PTP_STREAM_STATE_SLAVE, 40000)) << "state " << host.streamState(upStream);
    ASSERT_TRUE(host.waitState(downStream, KVT_PTP_STREAM_STATE_MASTER, 30000))
        << "state " << host.streamState(downStream);

    /* The slave takes the grandmaster behind us and measures against the
     * Sync we pass on: the offsets stay small only when each Follow_Up
     * carries the time the Sync spent upstream and in our bridge. */
    const kvt_PtpParentDS parent = host.parentDs();
    const std::string selected = "selected best master clock " + ptp4lIdText(parent.grandmasterIdentity);
    EXPECT_TRUE(waitFor([&] { return slave->output().find(selected) != std::string::npos; }, 30))
        << "ptp4l did not select the grandmaster behind our relay";
    EXPECT_TRUE(waitFor([&] { return slave->masterOffsets().size() >= 60; }, 40))
        << slave->masterOffsets().size() << " offsets";
    const std::vector<long long> offsets = magnitudes(slave->masterOffsets());
    printf("ptp4l gPTP slave behind our relay: %zu offsets, median |master offset| %lld ns\n", offsets.size(),
           medianOf(offsets));
    EXPECT_LT(medianOf(offsets), 100000);
    EXPECT_EQ(slave->output().find("resetting asCapable"), std::string::npos);
    EXPECT_EQ(gm->output().find("resetting asCapable"), std::string::npos);
    up.stop();
    down.stop();

    expectCleanDecode(down, net2->macOurs());
    /* Each Follow_Up we pass on downstream carries the origin of a Sync of
     * the grandmaster and a correction of the time since that Sync left
     * the grandmaster (link delay and our residence): the time between
     * the two Sync on the wire, as the captures stamp them. */
    std::map<std::pair<std::string, std::string>, double> upstreamSyncAt; /* origin -> upstream Sync time */
    {
        std::map<std::string, double> syncAt; /* sequenceId -> time */
        for (const auto &r : tsharkFields(up.path(), {"ptp.v2.sequenceid", "frame.time_epoch"},
                                          "ptp && ptp.v2.messagetype == 0x00"))
            syncAt[r[0]] = std::stod(r[1]);
        for (const auto &r : tsharkFields(up.path(),
                                          {"ptp.v2.sequenceid", "ptp.v2.fu.preciseorigintimestamp.seconds",
                                           "ptp.v2.fu.preciseorigintimestamp.nanoseconds"},
                                          "ptp && ptp.v2.messagetype == 0x08"))
            if (syncAt.count(r[0]) != 0)
                upstreamSyncAt[{r[1], r[2]}] = syncAt[r[0]];
    }
    ASSERT_FALSE(upstreamSyncAt.empty());
    const std::string oursDown = ourFramesFilter(Transport::IEEE_802_3, net2->macOurs());
    std::map<std::string, double> ourSyncAt;
    for (const auto &r : tsharkFields(down.path(), {"ptp.v2.sequenceid", "frame.time_epoch"},
                                      oursDown + " && ptp.v2.messagetype == 0x00"))
        ourSyncAt[r[0]] = std::stod(r[1]);
    const auto downFu = tsharkFields(down.path(),
                                     {"ptp.v2.sequenceid", "ptp.v2.fu.preciseorigintimestamp.seconds",
                                      "ptp.v2.fu.preciseorigintimestamp.nanoseconds", "ptp.v2.correction.ns",
                                      "ptp.as.fu.cumulativeScaledRateOffset", "ptp.v2.majorsdoid"},
                                     oursDown + " && ptp.v2.messagetype == 0x08");
    ASSERT_GE(downFu.size(), 40u);
    std::vector<long long> corrections, rates, misses;
    for (const auto &r : downFu) {
        const long long correction = std::atoll(r[3].c_str());
        corrections.push_back(correction);
        rates.push_back(static_cast<int32_t>(std::strtoul(r[4].c_str(), nullptr, 0)) / 2199);
        EXPECT_EQ(r[5], "0x01");
        const auto up = upstreamSyncAt.find({r[1], r[2]});
        if (up != upstreamSyncAt.end() && ourSyncAt.count(r[0]) != 0)
            misses.push_back(correction - std::llround((ourSyncAt[r[0]] - up->second) * 1e9));
    }
    printf("relay: %zu Follow_Up downstream, %zu matched upstream; correction median %lld ns, max %lld ns; "
           "median |correction - time between the Sync| %lld ns; median |cumulative rate offset| %lld ppb\n",
           downFu.size(), misses.size(), medianOf(corrections),
           *std::max_element(corrections.begin(), corrections.end()), medianOf(magnitudes(misses)),
           medianOf(magnitudes(rates)));
    EXPECT_GE(misses.size(), downFu.size() * 9 / 10) << "the origin is the grandmaster's";
    EXPECT_GT(*std::min_element(corrections.begin(), corrections.end()), 0);
    EXPECT_LT(*std::max_element(corrections.begin(), corrections.end()), 1000000000LL);
    EXPECT_LT(medianOf(magnitudes(misses)), 50000);
    EXPECT_LT(medianOf(magnitudes(rates)), 100000);

    /* Our Announce downstream, once we follow the grandmaster: its identity
     * one step away, the path trace of the grandmaster and our relay. */
    const std::string gmAnnc = oursDown + " && ptp.v2.messagetype == 0x0b && ptp.v2.an.grandmasterclockidentity == " +
                               hex64(parent.grandmasterIdentity);
    const auto annc = tsharkFields(down.path(), {"ptp.v2.an.localstepsremoved"}, gmAnnc);
    ASSERT_GE(annc.size(), 5u);
    for (const auto &r : annc)
        EXPECT_EQ(r[0], "1");
    const std::vector<uint8_t> ourId = host.clockIdentity();
    const auto traced = tsharkFields(down.path(), {"ptp.v2.messagetype"},
                                     gmAnnc + " && ptp.v2.an.pathsequence == " + hex64(parent.grandmasterIdentity) +
                                         " && ptp.v2.an.pathsequence == " + hex64(ourId.data()));
    EXPECT_EQ(traced.size(), annc.size()) << "path trace of the grandmaster and our relay";
}

} // namespace
