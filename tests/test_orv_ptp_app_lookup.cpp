/* The board's lookups over the application's streams, ports and LAG
 * members, and the two checks of the application's target clock. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvt_ExampleMain.h"
#include "kvt_OrvHostFixture.h"
#include "kvt_OrvPtpAppLookup.h"
#include "kvt_PtpAddr.h"
#include "kvt_TestExamplePtp.h"
#include "kvt_TestPtpPort.h"

namespace {

using kvt_test::TraceLog;

// Builds an IEEE 802.3 address from raw bytes. The length is fixed at 6 whatever the list holds,
// so callers must pass exactly six bytes.
kvt_PtpPortAddressS mac(std::initializer_list<uint8_t> bytes)
{
    kvt_PtpPortAddressS r{};
    r.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3;
    r.addressLength = 6;
    std::copy(bytes.begin(), bytes.end(), r.addressField);
    return r;
}

/* An application object of two clocks, four ports (one of them on the
 * host's LAG) and four streams; the host's records with the LAG "lag1" of
 * members "mem1" and "mem2". */
class AppLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The copy must be taken before the fields are replaced, because the new pointers lead
        // into this fixture's own arrays and would dangle once it is destroyed.
        saved = gExampleApp;
        snprintf(port[0].ifName, sizeof port[0].ifName, "eth0");
        snprintf(port[1].ifName, sizeof port[1].ifName, "lag1");
        snprintf(port[2].ifName, sizeof port[2].ifName, "eth2");
        snprintf(port[3].ifName, sizeof port[3].ifName, "mem1");
        stream[0].ptpStream.destAddr = kvt_TestIpv4(10, 1, 2, 3);
        stream[0].pkr.serverId = 0;
        stream[1].ptpStream.destAddr = mac({0x01, 0x1B, 0x19, 0x00, 0x00, 0x00});
        stream[1].pkr.serverId = 1;
        stream[2].ptpStream.destAddr = kvt_TestIpv4(10, 1, 2, 9);
        stream[2].pkr.serverId = 2;
        /* stream[3] has no far-end address. */
        gExampleApp.clock = clock;
        gExampleApp.clockCount = 2;
        gExampleApp.port = port;
        gExampleApp.portCount = 4;
        gExampleApp.stream = stream;
        gExampleApp.streamCount = 4;

        cfg.intfs[0] = "eth0";
        cfg.intfs[1] = "eth2";
        cfg.lagName = "lag1";
        cfg.lagMembers[0] = "mem1";
        cfg.lagMembers[1] = "mem2";
        // The LAG's members are kept in the host's record and not in gExampleApp, so the member
        // lookups depend on this fill. It publishes pointers to app and ntwk, which TearDown
        // withdraws while both still exist.
        ASSERT_EQ(kvt_OrvHostFixtureFill(&cfg, &app, &ntwk), KVT_OK);
    }

    void TearDown() override
    {
        kvt_OrvHostFixtureClear();
        gExampleApp = saved;
    }

    exampleAppS saved{};
    exampleAppClockS clock[2]{};
    exampleAppPortS port[4]{};
    exampleAppStreamS stream[4]{};
    kvt_OrvHostFixtureS cfg{};
    OrvPtpAppS app{};
    NtwkClockAppS ntwk{};
};

// The text is converted to address bytes first and then compared, so different spellings of one
// MAC address find the same stream. Text with a colon is read as a MAC address, other text as
// IPv4. The answer is the index in the stream table, and -1 covers both text that can't be
// converted and an address no stream has.
TEST_F(AppLookup, AStreamIsFoundByItsFarEndAddressText)
{
    struct Case {
        const char *text;
        int index;
    };
    // The group 100 shows why the range check matters: cut down to one byte, 0x100 would become
    // 0x00 and the text would wrongly match stream 1.
    const Case cases[] = {
        {"10.1.2.3", 0},
        {"10.1.2.9", 2},
        {"01:1B:19:00:00:00", 1},
        {"1:1b:19:0:0:0", 1},           /* one-digit groups, lower case */
        {"10.1.2.4", -1},               /* no stream */
        {"01:1B:19:00:00:01", -1},      /* no stream */
        {"01:1B:19:00:00:100", -1},     /* a group above 0xFF */
        {"01:1B:19:00:00:00x", -1},     /* text after the sixth group */
        {"01:1B:19:00:00", -1},         /* five groups */
        {"fe80::1", -1},                /* colon text is read as a MAC */
        {"10.1.2", -1},                 /* not an address */
        {"", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OrvGetStreamIdForClockSource(c.text), c.index) << c.text;
    EXPECT_EQ(OrvGetStreamIdForClockSource(nullptr), -1);
}

TEST_F(AppLookup, TheStreamSearchTracesWhatItCompares)
{
    TraceLog log;
    ASSERT_EQ(OrvGetStreamIdForClockSource("01:1b:19:00:00:00"), 1);
    std::string t = log.take();
    EXPECT_NE(t.find("OrvGetStreamIdForClockSource():Entry transportAddr= (01:1b:19:00:00:00)"), std::string::npos) << t;
    // From the loop on, the trace lines carry the searched address in place of the function name.
    // Stream 0 is traced as compared before stream 1 matches.
    EXPECT_NE(t.find("^01:1b:19:00:00:00^(): Clock source finding loop indx=0 serverId=0"), std::string::npos) << t;
    EXPECT_NE(t.find("^01:1b:19:00:00:00^(): Matching Clock source found indx=1 serverId=1"), std::string::npos) << t;

    ASSERT_EQ(OrvGetStreamIdForClockSource("01:1B:19:00:00:100"), -1);
    t = log.take();
    EXPECT_NE(t.find("OrvGetStreamIdForClockSource():Error converting MAC Addr to PortAddr (01:1B:19:00:00:100)"),
              std::string::npos) << t;
    // The two conversion errors have separate messages, which shows which way the text was parsed
    // although both answer -1.
    ASSERT_EQ(OrvGetStreamIdForClockSource("10.1.2"), -1);
    EXPECT_NE(log.take().find("OrvGetStreamIdForClockSource():Error converting IPv4Addr to PortAddr (10.1.2)"),
              std::string::npos);
    ASSERT_EQ(OrvGetStreamIdForClockSource(nullptr), -1);
    EXPECT_NE(log.take().find("OrvGetStreamIdForClockSource(): NULL Clock IP address"), std::string::npos);
    ASSERT_EQ(OrvGetStreamIdForClockSource("10.9.9.9"), -1);
    EXPECT_NE(log.take().find("OrvGetStreamIdForClockSource(): No matching Clock source found "), std::string::npos);
}

// Streams 0 to 8 share one address, so the index returned tells which streams were skipped. Stream
// 0 has length 0, so the first answer is 1; once stream 1 gets the impossible length 200, the
// answer moves on to 2.
TEST_F(AppLookup, OnlyTheFirstEightStreamsAndAddressesWithALengthAreCompared)
{
    exampleAppStreamS many[10]{};
    for (auto &s : many)
        s.ptpStream.destAddr = kvt_TestIpv4(10, 0, 0, 7);
    many[9].ptpStream.destAddr = kvt_TestIpv4(10, 0, 0, 9);
    many[0].ptpStream.destAddr.addressLength = 0; /* holds the bytes but no length */
    gExampleApp.stream = many;
    gExampleApp.streamCount = 10;
    EXPECT_EQ(OrvGetStreamIdForClockSource("10.0.0.7"), 1);
    EXPECT_EQ(OrvGetStreamIdForClockSource("10.0.0.9"), -1) << "stream 9 is beyond the eight";
    many[1].ptpStream.destAddr.addressLength = 200; /* more than the field holds */
    EXPECT_EQ(OrvGetStreamIdForClockSource("10.0.0.7"), 2);
    // The count still says 10 here, so the null table has to be noticed by itself.
    gExampleApp.stream = nullptr;
    EXPECT_EQ(OrvGetStreamIdForClockSource("10.0.0.7"), -1);
}

// Unlike the search, which steps over a stream without an address, the print ends there. Stream 3
// has none, so three lines appear at first.
TEST_F(AppLookup, TheAddressPrintStopsAtTheFirstStreamWithoutAnAddress)
{
    TraceLog log;
    EXPECT_EQ(OrvPrintStreamAddr(), 0);
    const std::string t = log.take();
    EXPECT_NE(t.find("OrvPrintStreamAddr(): Clock source finding loop indx=0 serverId=0 addr=10.1.2.3 addrLen=4 addrType=1"),
              std::string::npos) << t;
    EXPECT_NE(t.find("indx=1 serverId=1 addr=01:1B:19:00:00:00 addrLen=6 addrType=3"), std::string::npos) << t;
    EXPECT_NE(t.find("indx=2 serverId=2 addr=10.1.2.9"), std::string::npos) << t;
    EXPECT_EQ(t.find("indx=3"), std::string::npos) << t;
    // Stream 2 still has its address, but it is no longer printed because stream 1 now ends the
    // loop.
    stream[1].ptpStream.destAddr.addressLength = 0;
    EXPECT_EQ(OrvPrintStreamAddr(), 0);
    EXPECT_EQ(log.take().find("indx=2"), std::string::npos);
}

// The ports are tried in order, each by its own name or, for a port on a LAG, by the names of the
// LAG's members. "mem1" is the name of port 3 but also a member of port 1's LAG, so the answer is
// 1. The LAG's own name is refused although port 1 carries it, and "eth" shows that a prefix isn't
// a match.
TEST_F(AppLookup, ThePortOfAnInterfaceOrOfALagMember)
{
    struct Case {
        const char *name;
        int16_t index;
    };
    const Case cases[] = {
        {"eth0", 0}, {"eth2", 2}, {"mem1", 1}, /* a member of the LAG port comes before port 3 */
        {"mem2", 1}, {"eth9", -1}, {"lag1", -1}, {"mylag", -1}, {"", -1}, {"eth", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OrvGetPkrServerIdFromIfName(c.name), c.index) << c.name;
    TraceLog log;
    EXPECT_EQ(OrvGetPkrServerIdFromIfName(nullptr), -1);
    EXPECT_NE(log.take().find("OrvGetPkrServerIdFromIfName(): Invalid ifName pointer or a LAG interface=NULL"),
              std::string::npos);
    // The same message serves for a null name and for a LAG name, with the name at its end telling
    // them apart.
    EXPECT_EQ(OrvGetPkrServerIdFromIfName("lag1"), -1);
    EXPECT_NE(log.take().find("Invalid ifName pointer or a LAG interface=lag1"), std::string::npos);
}

// Port 0 is compared before the LAG port, so "eth0" is still found. At port 1 the members can't be
// fetched and the search gives up, which leaves "eth2" at port 2 out of reach.
TEST_F(AppLookup, PortsAfterAFailedMemberLookupAreNotReached)
{
    kvt_OrvHostFixtureClear(); /* no host record: the members cannot be fetched */
    TraceLog log;
    EXPECT_EQ(OrvGetPkrServerIdFromIfName("eth0"), 0);
    EXPECT_EQ(OrvGetPkrServerIdFromIfName("eth2"), -1);
    EXPECT_NE(log.take().find("OrvGetPkrServerIdFromIfName():Error retrieving lag member ports for lag1"),
              std::string::npos);
}

TEST_F(AppLookup, AnUnterminatedPortNameIsReadOnlyToItsEnd)
{
    // Without a terminator the compare has to stop at the field's size. The name that fills the
    // field exactly matches, and the one with an extra "y" is a different name.
    memset(port[0].ifName, 'x', sizeof port[0].ifName);
    const std::string full(sizeof port[0].ifName, 'x');
    EXPECT_EQ(OrvGetPkrServerIdFromIfName(full.c_str()), 0);
    EXPECT_EQ(OrvGetPkrServerIdFromIfName((full + "y").c_str()), -1);
}

// Copies out the first member name that isn't empty. It answers KVT_ERROR for null arguments, for
// a LAG whose members are all empty, and when there is no host record; each case has its own trace
// message.
TEST_F(AppLookup, TheFirstMemberOfALag)
{
    char out[16];
    TraceLog log;
    kvt_TraceBufferLevelSet(KVT_TRACE_MOD_NETIF, 2);
    ASSERT_EQ(OrvGetFirstLagMemberPort("lag1", out), KVT_OK);
    EXPECT_STREQ(out, "mem1");
    EXPECT_NE(log.take().find("OrvGetFirstLagMemberPort():Using LAG member port mem1"), std::string::npos);

    /* The first non-empty member, not the first slot. */
    bool found = false;
    // The loop edits the record the lookup reads, and finds the LAG by its flags so that the test
    // doesn't depend on which entry the fill used.
    for (OrvPtpAppIntfS &intf : app.intf)
        if (intf.inUse != 0 && intf.isLag != 0) {
            intf.lagMembers[0][0] = '\0';
            found = true;
        }
    ASSERT_TRUE(found);
    ASSERT_EQ(OrvGetFirstLagMemberPort("lag1", out), KVT_OK);
    EXPECT_STREQ(out, "mem2");
    for (OrvPtpAppIntfS &intf : app.intf)
        if (intf.inUse != 0 && intf.isLag != 0)
            intf.lagMembers[1][0] = '\0';
    EXPECT_EQ(OrvGetFirstLagMemberPort("lag1", out), KVT_ERROR);
    EXPECT_NE(log.take().find("OrvGetFirstLagMemberPort():No lag member ports for lag1"), std::string::npos);

    EXPECT_EQ(OrvGetFirstLagMemberPort(nullptr, out), KVT_ERROR);
    EXPECT_EQ(OrvGetFirstLagMemberPort("lag1", nullptr), KVT_ERROR);
    EXPECT_NE(log.take().find("OrvGetFirstLagMemberPort(): Null input parameters"), std::string::npos);
    // With the record withdrawn, fetching the members itself fails, which is reported differently
    // from a LAG that was found but has no members.
    kvt_OrvHostFixtureClear();
    EXPECT_EQ(OrvGetFirstLagMemberPort("lag1", out), KVT_ERROR);
    EXPECT_NE(log.take().find("OrvGetFirstLagMemberPort():Error retrieving lag member ports for lag1"),
              std::string::npos);
}

// The two checks read different fields of the target clock: master mode is possible unless
// slaveOnly is set, and ordinary master holds when slave is 0. The four cases cover each
// combination, so a check that read the other's field would fail in the last two.
TEST_F(AppLookup, TheTargetClockTellsMasterModeAndOrdinaryMaster)
{
    struct Case {
        kvt_BooleanE slaveOnly;
        uint32_t slave;
        int masterMode;
        int ordinaryMaster;
    };
    const Case cases[] = {
        {KVT_FALSE, 0, 1, 1},
        {KVT_TRUE, 1, 0, 0},
        {KVT_FALSE, 1, 1, 0}, /* a boundary clock: may be master, not an ordinary master */
        {KVT_TRUE, 0, 0, 1},
    };
    for (const Case &c : cases) {
        clock[TARGET_DPLL].ptpClock.defaultDS.slaveOnly = c.slaveOnly;
        clock[TARGET_DPLL].slave = c.slave;
        // Clock 0 gets the opposite values, so an answer taken from it would be wrong in every
        // case.
        clock[0].ptpClock.defaultDS.slaveOnly = KVT_TRUE - c.slaveOnly; /* never looked at */
        clock[0].slave = 1 - c.slave;
        EXPECT_EQ(OrvCheckClockTypeForMasterMode(0), c.masterMode);
        EXPECT_EQ(OrvCheckClockTypeForMasterMode(3), c.masterMode) << "any index reads the target clock";
        EXPECT_EQ(OrvCheckClockTypeForOrdinaryMaster(0), c.ordinaryMaster);
        EXPECT_EQ(OrvCheckClockTypeForOrdinaryMaster(-1), c.ordinaryMaster);
    }
    TraceLog log;
    kvt_TraceBufferLevelSet(KVT_TRACE_MOD_BOARD_TIME, 1);
    clock[TARGET_DPLL].ptpClock.defaultDS.slaveOnly = KVT_TRUE;
    clock[TARGET_DPLL].slave = 1;
    // Index 2 is past the two clocks. It brings a warning in the trace, but the answer still comes
    // from the target clock.
    EXPECT_EQ(OrvCheckClockTypeForMasterMode(2), 0);
    EXPECT_EQ(OrvCheckClockTypeForOrdinaryMaster(0), 0);
    const std::string t = log.take();
    EXPECT_NE(t.find("OrvCheckClockTypeForMasterMode(): Invalid clkIndx..assuming it is 0 "), std::string::npos) << t;
    EXPECT_NE(t.find("OrvCheckClockTypeForMasterMode(): OC-Slave clock type "), std::string::npos) << t;
    EXPECT_NE(t.find("OrvCheckClockTypeForOrdinaryMaster(): OC-Slave clock or boundary type "), std::string::npos) << t;

    /* Without the target clock: both answer master. */
    gExampleApp.clockCount = 1;
    EXPECT_EQ(OrvCheckClockTypeForMasterMode(0), 1);
    EXPECT_EQ(OrvCheckClockTypeForOrdinaryMaster(0), 1);
    // Here the count is valid again and the array is missing, so the pointer needs its own check.
    gExampleApp.clock = nullptr;
    gExampleApp.clockCount = 2;
    EXPECT_EQ(OrvCheckClockTypeForMasterMode(0), 1);
    EXPECT_EQ(OrvCheckClockTypeForOrdinaryMaster(0), 1);
}

} // namespace
