/* Board PTP getters: the counter getter and the counter clear pick the same
 * stream of a (clock, port) for every role and profile, a clear that finds
 * no stream says so, the refusals, the counter fill from the engine's
 * per-message-type counters and the address texts. */
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <thread>
#include <string>

#include "kvt.h"
#include "kvt_TestPtp4l.h"
#include "kvt_TestPtpHost.h"
#include "kvt_TestPtpPort.h"

namespace {

// Gives each test an engine clock with one port and two streams, and a board record whose entry
// for port 1 of clock 1 names the second stream's address. The first stream of the port and the
// stream found by address therefore differ, and a test can tell which of the two rules a call
// used. Tests change entry_ and app_ in place and call seed() before they look at counters.
class OrvPtpGetters : public kvt_TestPtpClockFixture {
protected:
    void SetUp() override
    {
        kvt_TestPtpClockFixture::SetUp();
        // A fatal assertion in the base SetUp() only leaves that function, so without this check
        // the port and streams would be created on a clock that was not set up.
        if (HasFatalFailure())
            return;
        const kvt_PtpPortHandleT ph = portCreate(1);
        first_ = streamCreate(kvt_TestStreamRecord(ph, 1));  /* 10.0.1.1 */
        second_ = streamCreate(kvt_TestStreamRecord(ph, 2)); /* 10.0.1.2 */
        app_ = {};
        // entry_ points into app_, so app_ has to be emptied first. Clock and port numbers of the
        // board count from 1.
        entry_ = OrvPtpAppPortEntryGet(&app_, 1, 1);
        ASSERT_NE(entry_, nullptr);
        entry_->streamCfg.configured = 1;
        entry_->streamCfg.transport = KVT_ORV_TRANSPORT_UDP_IPV4;
        ASSERT_EQ(OrvPtpAppStreamCfgTextSet(entry_, "10.0.1.2", nullptr, nullptr), KVT_OK);
    }

    /* Distinct counts in both streams: Sync of the first, Announce of the
     * second. */
    void seed()
    {
        // The counters belong to the engine's clock, so they are written with its lock held.
        Lock l(clock);
        stream(first_)->counters = {};
        stream(second_)->counters = {};
        // In order: rx, the count that is subtracted from rx to give dropped, lost, and tx. Here
        // dropped would be 10 - 8 = 2.
        stream(first_)->counters.msg[0] = {10, 8, 1, 20};
        stream(second_)->counters.msg[11] = {30, 27, 2, 40};
    }
    // Sums the Sync and the Announce rx, so one call serves both streams: after seed() it gives 10
    // for first_ and 30 for second_, and 0 for a stream that was cleared. It takes the clock's
    // lock itself.
    uint32_t syncRx(kvt_PtpStreamHandleT h)
    {
        Lock l(clock);
        return stream(h)->counters.msg[0].rx + stream(h)->counters.msg[11].rx;
    }

    OrvPtpAppS app_{};
    OrvPtpAppPortS *entry_ = nullptr;
    kvt_PtpStreamHandleT first_ = 0, second_ = 0;
};

/* The getter and the clear act on the same stream in every case; before the
 * mend the clear took the first stream of any master that is not a
 * boundary clock while the getter matched such a master by address. */
TEST_F(OrvPtpGetters, GetterAndClearPickTheSameStream)
{
    // One combination of role, boundary type and profile, with the stream both calls have to pick.
    struct Case {
        const char *name;
        uint32_t masterRole, boundaryType, profile;
        bool firstStream; /* else the stream whose address is ptpAppRemMC */
    };
    // The first stream is expected just for a master that is not a boundary clock under G.8265.1
    // or G.8275.2. The last two rows change one condition each, the boundary type or the role, and
    // fall back to the match by address.
    const Case cases[] = {
        {"slave, default profile", 0, 0, KVT_PTP_PROFILE_DEFAULT_E2E, false},
        {"master, default profile", 1, 0, KVT_PTP_PROFILE_DEFAULT_E2E, false},
        {"master, G.8275.1", 1, 0, KVT_PTP_PROFILE_G8275_1_V2, false},
        {"master, G.8265.1", 1, 0, KVT_PTP_PROFILE_G8265_1, true},
        {"master, G.8275.2", 1, 0, KVT_PTP_PROFILE_G8275_2, true},
        {"boundary master, G.8275.2", 1, KVT_ORV_PTP_APP_BOUNDARY, KVT_PTP_PROFILE_G8275_2, false},
        {"slave, G.8275.2", 0, 0, KVT_PTP_PROFILE_G8275_2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        entry_->clkMasterRole = c.masterRole;
        app_.clkBoundaryType = c.boundaryType;
        app_.clock[0].profile = c.profile;
        // The clear of the previous case left one stream at zero, so both are filled again.
        seed();
        kvt_OrvPtpPortStatsS stats;
        // A group the getter failed to write would keep this pattern and could not pass for the
        // expected 0.
        memset(&stats, 0xA5, sizeof stats);
        ASSERT_EQ(kvt_OrvGetPtpPortStats(&app_, 1, 1, &stats), KVT_OK);
        // Checking the other type for 0 as well shows that the counts come from one stream and are
        // not a sum over the port.
        if (c.firstStream) {
            EXPECT_EQ(stats.sync.rx, 10u);
            EXPECT_EQ(stats.announce.rx, 0u);
        } else {
            EXPECT_EQ(stats.announce.rx, 30u);
            EXPECT_EQ(stats.sync.rx, 0u);
        }
        ASSERT_EQ(kvt_OrvClearPtpPortStats(&app_, 1, 1), KVT_OK);
        // Looks at the engine's counters directly, so a getter and a clear that share a wrong
        // choice cannot hide it.
        const kvt_PtpStreamHandleT picked = c.firstStream ? first_ : second_;
        const kvt_PtpStreamHandleT other = c.firstStream ? second_ : first_;
        EXPECT_EQ(syncRx(picked), 0u) << "the clear left the getter's stream";
        EXPECT_NE(syncRx(other), 0u) << "the clear hit another stream";
        // The totals cover tx too, which syncRx() does not see: seed() put 20 or 40 there.
        ASSERT_EQ(kvt_OrvGetPtpPortStats(&app_, 1, 1, &stats), KVT_OK);
        EXPECT_EQ(stats.rxTotal, 0u);
        EXPECT_EQ(stats.txTotal, 0u);
    }
}

/* An address text with leading zeros matches no stream: the getter and the
 * clear both answer 2000 and no counter changes. So do an unconfigured
 * entry and a transport other than UDP/IPv4 and 802.3. */
TEST_F(OrvPtpGetters, NothingMatchedIsReportedByBoth)
{
    // One setting of the entry for which no stream may be found.
    struct Case {
        const char *name;
        const char *remMC;
        uint32_t configured, transport;
    };
    const Case cases[] = {
        {"leading zeros", "10.0.01.2", 1, KVT_ORV_TRANSPORT_UDP_IPV4},
        {"no such address", "10.0.1.9", 1, KVT_ORV_TRANSPORT_UDP_IPV4},
        {"other MAC text", "0A:00:01:02:00:01", 1, KVT_ORV_TRANSPORT_IEEE_802_3},
        {"not configured", "10.0.1.2", 0, KVT_ORV_TRANSPORT_UDP_IPV4},
        {"transport 1", "10.0.1.2", 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The setter accepts every one of these texts, so the refusal below comes from the stream
        // lookup and not from storing the address.
        ASSERT_EQ(OrvPtpAppStreamCfgTextSet(entry_, c.remMC, nullptr, nullptr), KVT_OK);
        entry_->streamCfg.configured = c.configured;
        entry_->streamCfg.transport = c.transport;
        seed();
        kvt_OrvPtpPortStatsS stats{};
        EXPECT_EQ(kvt_OrvGetPtpPortStats(&app_, 1, 1, &stats), KVT_ERROR);
        EXPECT_EQ(kvt_OrvClearPtpPortStats(&app_, 1, 1), KVT_ERROR);
        // Both streams keep their seeded counts, which shows that a failed lookup does not fall
        // back to the first stream.
        EXPECT_EQ(syncRx(first_), 10u);
        EXPECT_EQ(syncRx(second_), 30u);
    }
}

TEST_F(OrvPtpGetters, NumbersAndPointersRefused)
{
    kvt_OrvPtpPortStatsS stats{};
    // Clocks above 4 and ports above 16 are out of range, and so is 0 for both. 256 + 1 has the
    // low byte 1, so a number cut to 8 bits before the check would be taken for clock 1.
    const struct {
        uint32_t clockNum, portNum;
    } bad[] = {{0, 1}, {5, 1}, {1, 0}, {1, 17}, {256 + 1, 1}};
    for (const auto &b : bad) {
        EXPECT_EQ(kvt_OrvGetPtpPortStats(&app_, b.clockNum, b.portNum, &stats), KVT_ERROR) << b.clockNum;
        EXPECT_EQ(kvt_OrvClearPtpPortStats(&app_, b.clockNum, b.portNum), KVT_ERROR) << b.clockNum;
    }
    EXPECT_EQ(kvt_OrvGetPtpPortStats(nullptr, 1, 1, &stats), KVT_ERROR);
    EXPECT_EQ(kvt_OrvGetPtpPortStats(&app_, 1, 1, nullptr), KVT_ERROR);
    EXPECT_EQ(kvt_OrvClearPtpPortStats(nullptr, 1, 1), KVT_ERROR);
    /* port 5 of clock 1 is the entry of port 1 of clock 2 */
    OrvPtpAppPortS *shared = OrvPtpAppPortEntryGet(&app_, 1, 5);
    // Counted from 0 with four ports to a clock, both pairs give the same place: 0 * 4 + 4 and 1 *
    // 4 + 0 are both 4. A change to one is a change to the other.
    ASSERT_EQ(shared, OrvPtpAppPortEntryGet(&app_, 2, 1));
    *shared = *entry_;
    seed();
    EXPECT_EQ(kvt_OrvGetPtpPortStats(&app_, 2, 1, &stats), KVT_OK);
    EXPECT_EQ(stats.announce.rx, 30u);
    // Reads through one pair of numbers and clears through the other. Both reach second_, because
    // the copied entry carries its address 10.0.1.2.
    EXPECT_EQ(kvt_OrvClearPtpPortStats(&app_, 1, 5), KVT_OK);
    EXPECT_EQ(syncRx(second_), 0u);
}

/* The ten counted message types fill their groups and the totals; the
 * others (types 4-7 and the Announce TLV counts) are not counted. */
TEST_F(OrvPtpGetters, FillCountsTheTenMessageTypes)
{
    {
        // The lock covers only this block and is released before the fill is called.
        Lock l(clock);
        kvt_PtpStreamCountersS &k = stream(second_)->counters;
        k = {};
        for (uint32_t t = 0; t < KVT_PTP_NUM_MSG_TYPES; ++t)
            k.msg[t] = {100 + t, 90 + t, t, 200 + t};
        // The value is large enough to stand out in rxTotal if the TLV count were ever added to
        // it.
        k.anncTlvIngress = 7777;
    }
    kvt_OrvPtpPortStatsS s;
    // With every byte set beforehand, the 0 in reserved shows that the fill writes that member
    // too.
    memset(&s, 0xFF, sizeof s);
    ASSERT_EQ(kvt_OrvFillPtpPortStats(second_, &s), KVT_OK);
    EXPECT_EQ(s.reserved, 0u);
    // The members are references into s, so the table reads what the fill wrote. Types 4 to 7 have
    // no group and are left out.
    const struct {
        uint32_t type;
        const kvt_OrvPtpMsgStatsS &g;
    } groups[] = {{0, s.sync},       {1, s.delayReq},           {2, s.pdelayReq},  {3, s.pdelayResp},
                  {8, s.followUp},   {9, s.delayResp},          {10, s.pdelayRespFollowUp},
                  {11, s.announce},  {12, s.signaling},         {13, s.management}};
    uint32_t rx = 0, tx = 0;
    for (const auto &g : groups) {
        EXPECT_EQ(g.g.rx, 100 + g.type) << g.type;
        // Dropped is derived, not copied: (100 + t) - (90 + t) is 10 whatever the type.
        EXPECT_EQ(g.g.dropped, 10u) << g.type;
        EXPECT_EQ(g.g.lost, g.type) << g.type;
        EXPECT_EQ(g.g.tx, 200 + g.type) << g.type;
        rx += 100 + g.type;
        tx += 200 + g.type;
    }
    // The ten type numbers add up to 69, so rx is 10 * 100 + 69 = 1069 and tx is 2069. Counting
    // types 4 to 7 as well would raise rx by 422.
    EXPECT_EQ(s.rxTotal, rx);
    EXPECT_EQ(s.txTotal, tx);
    // The fill tells its two refusals apart, while the getter above it answers KVT_ERROR for both
    // bad numbers and null pointers.
    EXPECT_EQ(kvt_OrvFillPtpPortStats(second_, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_OrvFillPtpPortStats(77, &s), KVT_PARAMETER_INVALID);
}

TEST(OrvPtpAddrText, MacAndIpv4)
{
    // The MAC text uses the first six bytes and the IPv4 text the first four. The values show that
    // hex digits are upper case with leading zeros and decimal numbers have none.
    const uint8_t a[16] = {0x0A, 0x00, 0xFF, 0x07, 0xab, 0x01};
    // Six pairs of digits, five colons and the terminator make 18.
    char mac[18];
    kvt_OrvPortAddrToMacStr(a, mac);
    EXPECT_STREQ(mac, "0A:00:FF:07:AB:01");
    char ip[16];
    kvt_OrvPortAddrToIPv4Str(a, ip);
    EXPECT_STREQ(ip, "10.0.255.7");
    // The longest IPv4 text has 15 characters and with its terminator just fills the 16 bytes of
    // ip.
    const uint8_t top[4] = {255, 255, 255, 255};
    kvt_OrvPortAddrToIPv4Str(top, ip);
    EXPECT_STREQ(ip, "255.255.255.255");
}

/* ---- data sets ---- */

TEST_F(OrvPtpGetters, DataSetsCopyTheClockInTheBoardsRecords)
{
    {
        Lock l(clock);
        clock->defaultDS.numberPorts = 0;
        clock->defaultDS.priority1 = 77;
        clock->defaultDS.clockQuality = {6, 0x21, 0x4E5D};
        clock->timePropertiesDS.currentUtcOffset = -3;
        clock->timePropertiesDS.timeSource = 0x20;
        clock->timePropertiesDS.leap61 = KVT_TRUE;
        clock->parentDS.parentPortIdentity.portNumber = 9;
        clock->parentDS.grandmasterClockQuality = {7, 0xFE, 0xFFFF};
        clock->parentDS.grandmasterPriority2 = 3;
        clock->parentDS.observedParentClockPhaseChangeRate = -2;
        clock->currentDS.stepsRemoved = 2;
        // The engine keeps a magnitude with the sign as a bit in the nanoseconds word, and that
        // sign applies to the seconds as well. The board's record wants two's complement, so the
        // getter has to convert.
        clock->currentDS.offsetFromMaster = {{0, 1}, 500 | KVT_PTP_TS_SIGN_BIT}; /* -1.000000500 s */
        clock->offsetFromMasterValid = KVT_TRUE;
        clock->currentDS.meanPathDelay = {{0, 0}, 1000};
        // The delay is set to 1000 ns but marked not valid, so a 0 in the record proves that the
        // getter looks at the flag and not only at the value.
        clock->meanPathDelayValid = KVT_FALSE;
    }
    kvt_OrvPtpDefaultDsS d;
    memset(&d, 0xEE, sizeof d);
    // The default data set needs neither the board record nor an existing port: app is null, and
    // port 16 is in range though the fixture made only one port.
    ASSERT_EQ(kvt_OrvGetPtpDataSet(nullptr, 1, 16, KVT_ORV_PTP_DS_DEFAULT, &d), KVT_OK);
    EXPECT_EQ(d.numberPorts, 1u) << "0 ports is given as 1";
    EXPECT_EQ(d.priority1, 77u);
    EXPECT_EQ(d.clockClass, 6u);
    EXPECT_EQ(d.clockAccuracy, 0x21u);
    EXPECT_EQ(d.offsetScaledLogVariance, 0x4E5Du);
    // An identity built from a MAC by the EUI-64 rule has FF FE in bytes 3 and 4. The value also
    // differs from the 0xEE fill.
    EXPECT_EQ(d.clockIdentity[3], 0xFFu);
    EXPECT_EQ(d.twoStepFlag, 0u);

    kvt_OrvPtpCurrentDsS c;
    memset(&c, 0xEE, sizeof c);
    ASSERT_EQ(kvt_OrvGetPtpDataSet(nullptr, 1, 1, KVT_ORV_PTP_DS_CURRENT, &c), KVT_OK);
    EXPECT_EQ(c.stepsRemoved, 2u);
    /* -1,000,000,500 ns x 2^16, two's complement, low word first */
    const uint64_t scaled = static_cast<uint64_t>(-1000000500LL * 65536);
    // The product is -65,536,032,768,000, or 0xFFFFC465340C0000 as 64 bits, so the low word is
    // 0x340C0000 and the high word 0xFFFFC465.
    EXPECT_EQ(c.offsetFromMaster[0], static_cast<uint32_t>(scaled));
    EXPECT_EQ(c.offsetFromMaster[1], static_cast<uint32_t>(scaled >> 32));
    EXPECT_EQ(c.meanPathDelay[0], 0u) << "not valid: 0";
    EXPECT_EQ(c.meanPathDelay[1], 0u);

    kvt_OrvPtpTimePropertiesDsS t;
    memset(&t, 0xEE, sizeof t);
    ASSERT_EQ(kvt_OrvGetPtpDataSet(nullptr, 1, 1, KVT_ORV_PTP_DS_TIME_PROPERTIES, &t), KVT_OK);
    EXPECT_EQ(t.currentUtcOffset, -3);
    EXPECT_EQ(t.timeSource, 0x20u);
    EXPECT_EQ(t.leap61, 1u);
    EXPECT_EQ(t.leap59, 0u);

    kvt_OrvPtpParentDsS p;
    memset(&p, 0xEE, sizeof p);
    ASSERT_EQ(kvt_OrvGetPtpDataSet(nullptr, 1, 1, KVT_ORV_PTP_DS_PARENT, &p), KVT_OK);
    EXPECT_EQ(p.parentPortNumber, 9u);
    EXPECT_EQ(p.grandmasterClockClass, 7u);
    EXPECT_EQ(p.grandmasterClockAccuracy, 0xFEu);
    EXPECT_EQ(p.grandmasterOffsetScaledLogVariance, 0xFFFFu);
    EXPECT_EQ(p.grandmasterPriority2, 3u);
    // The engine's -2 appears in the record as the same 32 bits read without a sign.
    EXPECT_EQ(p.observedParentClockPhaseChangeRate, 0xFFFFFFFEu);
}

TEST_F(OrvPtpGetters, DataSetRefusals)
{
    kvt_OrvPtpParentDsS p;
    memset(&p, 0xEE, sizeof p);
    // Each row spoils one argument and keeps the others valid. Clock 2 is within the range, but
    // the fixture created just one clock, so that refusal comes from the engine lookup.
    const struct {
        const char *name;
        uint32_t clockNum, portNum, type;
        void *out;
    } bad[] = {
        {"NULL out", 1, 1, 0, nullptr}, {"type 4", 1, 1, 4, &p},   {"clock 0", 0, 1, 0, &p},
        {"clock 5", 5, 1, 0, &p},       {"port 0", 1, 0, 0, &p},   {"port 17", 1, 17, 0, &p},
        {"clock 2 has no engine clock", 2, 1, 0, &p},
    };
    for (const auto &b : bad)
        EXPECT_EQ(kvt_OrvGetPtpDataSet(nullptr, b.clockNum, b.portNum, b.type, b.out), KVT_ERROR) << b.name;
    EXPECT_EQ(p.parentPortNumber, 0xEEEEu) << "a refusal writes nothing";
}

TEST_F(OrvPtpGetters, PortDataSetCopiesEngineAndHostBytes)
{
    // Every byte differs from its neighbours, so a copy that starts at the wrong offset fails the
    // memcmp below.
    for (size_t i = 0; i < sizeof entry_->portCfg; ++i)
        entry_->portCfg[i] = static_cast<uint8_t>(i);
    // The record splits these four bytes: the first goes to portCfgTail0 and the other three to
    // portCfgTail1.
    const uint8_t tail[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    memcpy(entry_->portCfgTail, tail, sizeof tail);
    {
        Lock l(clock);
        kvt_PtpPortS *pt = port(0);
        ASSERT_NE(pt, nullptr);
        pt->portDS.peerMeanPathDelay = {0x01020304, 0x05060708};
        pt->portDS.delayMechanism = 2;
    }
    kvt_OrvPtpPortDataSetS r;
    // Unlike the counter fill, this getter leaves the reserved members alone, so they are expected
    // to keep 0xEE.
    memset(&r, 0xEE, sizeof r);
    ASSERT_EQ(kvt_OrvGetPtpPortDataSet(&app_, 1, 1, &r), KVT_OK);
    EXPECT_EQ(r.reserved0, 0xEEEEEEEEu);
    EXPECT_EQ(r.portNumber, 1u);
    EXPECT_EQ(r.portState, kvt_GetV2PortState(port(0)));
    EXPECT_EQ(memcmp(r.portCfg, entry_->portCfg, sizeof r.portCfg), 0);
    EXPECT_EQ(r.portCfgTail0, 0xA1u);
    EXPECT_EQ(r.reserved2[0], 0xEEu);
    // The 64-bit value 0x0102030405060708 with its lowest byte first: the engine's low word
    // 0x05060708 comes before the high word 0x01020304.
    const uint8_t pd[8] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(memcmp(r.peerMeanPathDelay, pd, sizeof pd), 0);
    EXPECT_EQ(r.portCfgTail1[0], 0xA2u);
    EXPECT_EQ(r.portCfgTail1[2], 0xA4u);
    EXPECT_EQ(r.reserved3, 0xEEu);
    EXPECT_EQ(r.delayMechanism, 2u);
    EXPECT_EQ(r.versionNumber, 2u);

    /* port 2 of clock 1 is engine port 1, which does not exist; port 5 of
     * clock 1 (handle 4) never does */
    EXPECT_EQ(kvt_OrvGetPtpPortDataSet(&app_, 1, 2, &r), KVT_ERROR);
    EXPECT_EQ(kvt_OrvGetPtpPortDataSet(&app_, 1, 5, &r), KVT_ERROR);
    EXPECT_EQ(kvt_OrvGetPtpPortDataSet(&app_, 0, 1, &r), KVT_ERROR);
    EXPECT_EQ(kvt_OrvGetPtpPortDataSet(&app_, 1, 17, &r), KVT_ERROR);
    EXPECT_EQ(kvt_OrvGetPtpPortDataSet(nullptr, 1, 1, &r), KVT_ERROR);
    EXPECT_EQ(kvt_OrvGetPtpPortDataSet(&app_, 1, 1, nullptr), KVT_ERROR);
}

/* ---- the counters of a live exchange with ptp4l ---- */

using namespace kvt_test;

// Seconds since the epoch, the same scale as tshark's frame.time_epoch, so the two can be compared
// directly. A double still resolves well under a microsecond at this size.
double realtimeNow()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

/* Our clock, slave of a ptp4l master over a veth pair, counts what the
 * wire shows: ptp4l is paused around the clear and around the read, so the
 * window between them has quiet edges; tshark counts the frames of each
 * type and direction in that window and the getter's groups equal them. */
TEST(OrvPtpGettersLive, CountersMatchTsharkOfAPtp4lExchange)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root for network namespaces";
    if (!havePtp4l() || !tsharkAvailable())
        GTEST_SKIP() << "needs ptp4l and tshark";
    Ptp4lNetns net("g");
    ASSERT_TRUE(net.ok());
    /* ptp4l as a free-running master, run here so that it can be paused */
    Ptp4lConfig pc;
    pc.priority1 = 127;
    TempFile conf("kvt_ptp4l_");
    ASSERT_TRUE(conf.writeAndClose(ptp4lConfigText(pc, net.ifTheirs())));
    Child ptp4l;
    // With -m ptp4l writes its messages to standard output, which the end of the test prints if a
    // check failed.
    ASSERT_TRUE(ptp4l.start({PTP4L, "-S", "-m", "-q", "-f", conf.path(), "-i", net.ifTheirs()}, net.theirs().name()));
    PtpHost host;
    PtpHostConfig hc;
    hc.ifName = net.ifOurs();
    hc.localIp = net.localIp(Transport::UDP_IPV4);
    host.setMac(net.macOurs());
    ASSERT_TRUE(host.start(net.ours(), hc)) << host.error();
    // Delay_Req is sent by a port that follows a master, so the counting window may open only
    // after our stream has become slave.
    ASSERT_TRUE(host.waitState(host.mainStream(), KVT_PTP_STREAM_STATE_SLAVE, 30000));

    OrvPtpAppS app{};
    OrvPtpAppPortS *entry = OrvPtpAppPortEntryGet(&app, 1, 1);
    entry->streamCfg.configured = 1;
    entry->streamCfg.transport = KVT_ORV_TRANSPORT_UDP_IPV4;
    // The PTP multicast group for IPv4, which the lookup compares with the host's stream. The
    // zeroed app makes the role slave, so the stream is found by this address.
    ASSERT_EQ(OrvPtpAppStreamCfgTextSet(entry, "224.0.1.129", nullptr, nullptr), KVT_OK);

    WireCapture wire;
    // The capture starts well before the window, so its start-up time cannot cost frames that the
    // counters see.
    ASSERT_TRUE(wire.start(net, "getters"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(ptp4l.signal(SIGSTOP));
    // Frames already under way when ptp4l was stopped are counted in this pause and then wiped by
    // the clear.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(kvt_OrvClearPtpPortStats(&app, 1, 1), KVT_OK);
    // Taken after the clear and before ptp4l continues, so its next frame falls inside both the
    // counters and the window.
    const double from = realtimeNow();
    ASSERT_TRUE(ptp4l.signal(SIGCONT));
    std::this_thread::sleep_for(std::chrono::seconds(8));
    ASSERT_TRUE(ptp4l.signal(SIGSTOP));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kvt_OrvPtpPortStatsS stats{};
    ASSERT_EQ(kvt_OrvGetPtpPortStats(&app, 1, 1, &stats), KVT_OK);
    // Taken after the read while ptp4l is still stopped, so no frame of its can fall between the
    // two.
    const double to = realtimeNow();
    // Gives the capture time to take in the last frames before it is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    wire.stop();
    // A stopped process does not act on an ordinary termination signal until it is continued.
    ptp4l.signal(SIGCONT);
    host.stop();

    std::map<std::pair<std::string, std::string>, uint32_t> wireCount; /* (source, type) */
    for (const auto &r : tsharkFields(wire.path(), {"frame.time_epoch", "ip.src", "ptp.v2.messagetype"}, "ptp")) {
        const double at = strtod(r[0].c_str(), nullptr);
        // The capture is longer than the window, so frames outside the two times are left out
        // here.
        if (at > from && at < to)
            ++wireCount[{r[1], r[2]}];
    }
    const std::string us = Ptp4lNetns::ipv4A, peer = Ptp4lNetns::ipv4B;
    // The table has no peer-delay types. The totals below must equal the sum of these seven
    // groups, so a counted peer-delay message would still be noticed.
    const struct {
        const char *name, *type;
        const kvt_OrvPtpMsgStatsS &g;
    } groups[] = {{"Sync", "0x00", stats.sync},           {"Delay_Req", "0x01", stats.delayReq},
                  {"Follow_Up", "0x08", stats.followUp},  {"Delay_Resp", "0x09", stats.delayResp},
                  {"Announce", "0x0b", stats.announce},   {"Signaling", "0x0c", stats.signaling},
                  {"Management", "0x0d", stats.management}};
    uint32_t rx = 0, tx = 0;
    for (const auto &g : groups) {
        // Looking up a missing pair inserts 0, so a type that never appeared on the wire is
        // compared with 0.
        const uint32_t in = wireCount[{peer, g.type}], out = wireCount[{us, g.type}];
        printf("%-10s received %3u (wire %3u)  sent %3u (wire %3u)\n", g.name, g.g.rx, in, g.g.tx, out);
        EXPECT_EQ(g.g.rx, in) << g.name;
        EXPECT_EQ(g.g.tx, out) << g.name;
        EXPECT_EQ(g.g.dropped, 0u) << g.name;
        rx += in;
        tx += out;
    }
    EXPECT_EQ(stats.rxTotal, rx);
    EXPECT_EQ(stats.txTotal, tx);
    /* 8 Sync a second for about 8 s, a Delay_Req about every second */
    EXPECT_GT(stats.sync.rx, 40u);
    // The lower bounds keep a silent link from passing because 0 equals 0. About 8 s give some 64
    // Sync and 8 Delay_Req, well above 40 and 3.
    EXPECT_GT(stats.delayReq.tx, 3u);
    if (HasFailure())
        printf("---- ptp4l output ----\n%s\n", ptp4l.output().c_str());
}

} // namespace
