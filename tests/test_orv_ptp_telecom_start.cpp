/* The board's telecom start-ups: each variant's engine and example
 * settings and records checked from its table row, the host record checked
 * as a whole before anything starts (entry count, interface name length,
 * MAC text), and a call while a start-up's application runs. The calls
 * after the record fill are fakes; the environment start's fake resets the
 * clock-recovery configuration as the real one does. IEEE 802.3 variants
 * run inside a private network namespace with a veth interface. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvt_ApiConfig.h"
#include "kvt_ExampleApp.h"
#include "kvt_ExampleMain.h"
#include "kvt_ExamplePkrCfg.h"
#include "kvt_ExamplePtp.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_ExamplePtpSocket.h"
#include "kvt_OrvPtpTelecomStart.h"
#include "kvt_OrvPtpVport.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpTime.h"
#include "kvt_TestNetns.h"
#include "kvt_TestStartUpSuite.h"

namespace {

using kvt_test::Netns;

struct Calls {
    std::string log;
    kvt_StatusE startStatus = KVT_OK;
    kvt_StatusE vpStatus = KVT_OK;
    kvt_StatusE contractsStatus = KVT_OK;
    std::string synceTenG;
    uint32_t bmcAlg = 0;
};
Calls calls;

kvt_StatusE fakeEnv()
{
    calls.log += "env ";
    /* What the environment start does to the clock-recovery settings. */
    return kvt_ExampleResetPkrGlobalCfg();
}
kvt_StatusE fakeStart(exampleAppS *app)
{
    calls.log += "start(" + std::to_string(app->portCount) + "," + std::to_string(app->streamCount) + ") ";
    return calls.startStatus;
}
int fakeMasterRefSelect()
{
    calls.log += "refselect ";
    return 0;
}
kvt_StatusE fakeRefSelect(const char *, uint32_t bmcAlg)
{
    calls.log += "refselect ";
    calls.bmcAlg = bmcAlg;
    return KVT_OK;
}
kvt_StatusE fakeVp(uint32_t, OrvPtpAppS *, uint32_t mode)
{
    calls.log += "vp(" + std::to_string(mode) + ") ";
    return calls.vpStatus;
}
kvt_StatusE fake1Hz(kvt_ParamsS *, kvt_BooleanE enable)
{
    calls.log += "1hz(" + std::to_string(enable) + ") ";
    return KVT_OK;
}
kvt_StatusE fakeContracts(exampleAppStreamS *, uint32_t mask)
{
    char text[32];
    snprintf(text, sizeof text, "contracts(0x%X) ", mask);
    calls.log += text;
    return calls.contractsStatus;
}
kvt_StatusE fakeTwoStep(uint32_t clock, kvt_BooleanE flag)
{
    calls.log += "twostep(" + std::to_string(clock) + "," + std::to_string(flag) + ") ";
    return KVT_OK;
}
kvt_StatusE fakeSynce(const char *a, const char *b, const char *c)
{
    calls.log += std::string("synce(") + a + "," + b + "," + c + ") ";
    return KVT_OK;
}
kvt_StatusE fakePhc(int32_t phc, uint32_t)
{
    calls.log += "phc(" + std::to_string(phc) + ") ";
    return KVT_OK;
}

constexpr OrvPtpTelecomOpsS FAKES{fakeEnv,  fakeStart,     fakeMasterRefSelect, fakeRefSelect, fakeVp,
                                  fake1Hz,  fakeContracts, fakeTwoStep,         fakeSynce,     fakePhc};

/* The settings the start-ups make, read back. */
struct Settings {
    int32_t configMode, configId, devMode, serverMode, ppsA, ppsB, ppsC, rateFwd, rateRev, ifIndex;
    bool operator==(const Settings &) const = default;
};
Settings readSettings()
{
    return {kvt_GetPkrConfigMode(), kvt_PkrGetConfigId(),   kvt_PkrGetDevMode(),    kvt_PkrGetServerDevMode(),
            kvt_GetPps(0),          kvt_GetStreamPpsB(0),   kvt_GetStreamPpsC(0),   kvt_PkrGetPktRate(1),
            kvt_PkrGetPktRate(0),   examplePtpInterfaceIndexGet()};
}
std::string text(const Settings &s)
{
    char t[200];
    snprintf(t, sizeof t, "mode %d id %d dev %d srv %d pps %d/%d/%d rates %d/%d if %d", s.configMode, s.configId,
             s.devMode, s.serverMode, s.ppsA, s.ppsB, s.ppsC, s.rateFwd, s.rateRev, s.ifIndex);
    return t;
}

/* What every run starts from: values no start-up writes. */
/* (The packet rates are not among them: the environment start resets
 * them to 64 and 16.) */
constexpr int32_t MODE0 = 77, PPS0 = 3, RATE0 = 5, IF0 = 3;
void presetSentinels()
{
    kvt_SetPkrConfigMode(MODE0);
    kvt_SetPps(0, PPS0);
    kvt_SetStreamPpsB(0, PPS0);
    kvt_SetStreamPpsC(0, PPS0);
    kvt_PkrSetPktRate(RATE0, 1);
    kvt_PkrSetPktRate(RATE0, 0);
    examplePtpInterfaceIndexSet(IF0);
    kvt_PkrSetDevMode(5);
    kvt_PkrSetServerDevMode(5);
    kvt_PkrSetConfigId(3);
}

/* One row of the expectations: the variant's settings in hybrid (h) and
 * packet (p) mode, and its records. */
struct Row {
    const char *name;
    Settings h, p;
    uint16_t clockType;
    uint32_t lastTpWord, slave;
    int deny; /* -1 unchanged */
    uint32_t unicast;
    int8_t delayReqWritten;
    const char *after; /* the calls after the start */
    bool ieee802p3;
};

constexpr int D = -1; /* the reset's configuration id */
/* clang-format off */
const Row ROWS[] = {
    {"OrvPtpTelecomPhaseG8275p1MasterIPv4", {2, D, 0, 0, 16, PPS0, 8, 64, 16, 0}, {2, D, 0, 0, 16, PPS0, 8, 64, 16, 0},
     4097, 1, 0, -1, 0, -3, "vp(0) phc(0) ", false},
    {"OrvPtpTelecomPhaseG8275p1BcIPv4", {4, 128, 1, 1, 16, PPS0, 8, 64, 16, 0}, {4, 127, 0, 0, 16, PPS0, 8, 64, 16, 0},
     8194, 0, 1, -1, 0, -4, "phc(0) ", false},
    {"OrvPtpTelecomPhaseG8275p1SlaveIPv4", {MODE0, 128, 1, 1, 16, 16, 8, 64, 16, IF0}, {MODE0, 127, 0, 0, 16, 16, 8, 64, 16, IF0},
     16385, 0, 1, -1, 0, -4, "1hz(1) synce(none,none,kvtif0) phc(0) ", false},
    {"OrvPtpTelecomPhaseG8275p1MasterIEEE802_3", {2, D, 0, 0, 16, PPS0, 8, 64, 16, 0}, {2, D, 0, 0, 16, PPS0, 8, 64, 16, 0},
     4097, 1, 0, -1, 0, -4, "vp(0) phc(0) ", true},
    {"OrvPtpTelecomPhaseG8275p1BcIEEE802_3", {4, 128, 1, 1, 16, PPS0, 8, 64, 16, 0}, {4, 127, 0, 0, 16, PPS0, 8, 64, 16, 0},
     8194, 0, 1, -1, 0, -4, "phc(0) ", true},
    {"OrvPtpTelecomPhaseG8275p1SlaveIEEE802_3", {4, 128, 1, 1, 16, 16, 8, 64, 16, IF0}, {MODE0, 127, 0, 0, 16, 16, 8, 64, 16, IF0},
     16385, 0, 1, 1, 0, -4, "1hz(1) synce(none,none,kvtif0) phc(0) ", true},
    {"OrvPtpTelecomPhaseG8275p2Master", {2, D, 0, 0, 16, PPS0, PPS0, 64, 16, 0}, {2, D, 0, 0, 16, PPS0, PPS0, 64, 16, 0},
     4097, 1, 0, 0, 0, -4, "vp(0) phc(0) ", false},
    {"OrvPtpTelecomPhaseG8275p2Slave", {MODE0, 128, 1, 1, PPS0, 16, 8, 64, 16, 0}, {MODE0, 127, 0, 0, PPS0, 16, 8, 64, 16, 0},
     16385, 0, 1, 0, 1, -4, "1hz(1) synce(none,none,kvtif0) phc(0) ", false},
    {"OrvPtpTelecomPhaseG8275p2Bc", {4, 9, 1, 1, 16, PPS0, PPS0, 64, 16, 0}, {4, 8, 0, 0, 16, PPS0, PPS0, 64, 16, 0},
     8194, 0, 1, 0, 1, -4, "contracts(0xA01) phc(0) ", false},
    {"OrvPtpTelecomG8265Master", {2, D, 0, 0, 16, PPS0, PPS0, 64, 16, 0}, {2, D, 0, 0, 16, PPS0, PPS0, 64, 16, 0},
     1, 0, 0, 0, 0, -4, "phc(0) ", false},
    /* The configuration set before the environment start is reset by it. */
    {"OrvPtpTelecomG8265Slave", {4, D, 0, 0, PPS0, 16, 8, 64, 16, 0}, {4, D, 0, 0, PPS0, 16, 8, 64, 16, 0},
     1, 0, 1, 0, 1, -4, "contracts(0xA01) phc(0) ", false},
    {"OrvPtpTelecomG8265Bc", {4, 8, 0, 0, 16, PPS0, PPS0, 64, 16, 0}, {4, 8, 0, 0, 16, PPS0, PPS0, 64, 16, 0},
     2, 0, 1, -1, 0, -4, "contracts(0xA01) phc(0) ", false},
};
/* clang-format on */

/* A host record: clock 1 in use with one configured entry on port 1. */
OrvPtpAppS hostRecord(bool ieee802p3, uint32_t profile)
{
    OrvPtpAppS app{};
    OrvPtpAppClockS &c = app.clock[0];
    c.inUse = 1;
    c.twoStepFlag = 1;
    c.clockClass = 6;
    c.clockAccuracy = 0x21;
    c.offsetScaledLogVariance = 0x4E5D;
    c.priority1 = 128;
    c.priority2 = 100;
    c.domainNumber = profile == KVT_PTP_PROFILE_G8275_2 ? 44 : (profile == KVT_PTP_PROFILE_G8265_1 ? 4 : 24);
    c.profile = profile;
    OrvPtpAppPortS *e = OrvPtpAppPortEntryGet(&app, 1, 1);
    e->streamCfg.configured = 1;
    e->streamCfg.unicastNeg = 1;
    OrvPtpAppStreamCfgTextSet(e, ieee802p3 ? "01:80:c2:00:00:0e" : "10.77.0.2", "10.77.0.1", "kvtif0");
    return app;
}

uint32_t profileOf(const char *name)
{
    if (strstr(name, "G8275p1") != nullptr)
        return KVT_PTP_PROFILE_G8275_1_V2;
    if (strstr(name, "G8275p2") != nullptr)
        return KVT_PTP_PROFILE_G8275_2;
    return KVT_PTP_PROFILE_G8265_1;
}

class TelecomStart : public kvt_TestStartUpSuite {
protected:
    void SetUp() override
    {
        calls = Calls{};
        OrvPtpTelecomOpsSet(&FAKES);
        OrvPtpTelecomRunningClear();
        profile = examplePtpProfileGet();
        ifIndex = examplePtpInterfaceIndexGet();
        refSelect = exampleRefSelectEnabled.load();
        exampleRefSelectEnabled.store(0);
    }
    void TearDown() override
    {
        release();
        OrvPtpTelecomOpsSet(nullptr);
        OrvPtpTelecomRunningClear();
        examplePtpProfileSet(profile);
        examplePtpInterfaceIndexSet(ifIndex);
        exampleRefSelectEnabled.store(refSelect);
        exampleAppRunning.store(0);
        (void)kvt_ExampleResetPkrGlobalCfg();
    }

    /* Runs a start-up (inside a namespace holding "kvtif0" when it is
     * IEEE 802.3) with its printed lines kept in out. */
    int run(const char *name, OrvPtpAppS *app, bool ieee802p3, bool fresh = true)
    {
        if (fresh)
            release();
        calls.log.clear();
        const OrvPtpTelecomVariantS *v = OrvPtpTelecomVariantFind(name);
        EXPECT_NE(v, nullptr) << name;
        testing::internal::CaptureStdout();
        int result = 1;
        if (ieee802p3 && ns != nullptr)
            result = ns->inside([&] { return OrvPtpTelecomStart(v, app); });
        else
            result = OrvPtpTelecomStart(v, app);
        out = testing::internal::GetCapturedStdout();
        return result;
    }

    /* A namespace with the interface "kvtif0" (root only). */
    bool namespaceUp()
    {
        if (ns != nullptr)
            return true;
        if (!kvt_test::isRoot())
            return false;
        ns = std::make_unique<Netns>("ts");
        return ns->ok() && ns->addVethPair("kvtif0", "kvtif1");
    }

    std::unique_ptr<Netns> ns;
    std::string out;
    uint32_t profile = 0;
    int32_t ifIndex = 0;
    uint32_t refSelect = 0;
};

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

/* Each variant, in hybrid and in packet mode: the settings of its row, in
 * the row's order around the environment start, and its records. */
TEST_F(TelecomStart, EachVariantMakesTheSettingsAndRecordsOfItsRow)
{
    uint32_t count = 0;
    const OrvPtpTelecomVariantS *table = OrvPtpTelecomVariants(&count);
    ASSERT_EQ(count, std::size(ROWS));
    for (uint32_t i = 0; i < count; ++i) {
        const Row &row = ROWS[i];
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(table[i].name, row.name);
        if (row.ieee802p3 && !namespaceUp()) {
            printf("%s: skipped (needs root for its interface)\n", row.name);
            continue;
        }
        for (uint32_t hybrid : {1u, 0u}) {
            SCOPED_TRACE(hybrid ? "hybrid" : "packet");
            OrvPtpAppS app = hostRecord(row.ieee802p3, profileOf(row.name));
            app.hybridMode = hybrid;
            presetSentinels();
            ASSERT_EQ(0, run(row.name, &app, row.ieee802p3)) << out;
            const Settings want = hybrid ? row.h : row.p;
            const Settings got = readSettings();
            EXPECT_TRUE(got == want) << "got  " << text(got) << "\nwant " << text(want);
            EXPECT_EQ(profileOf(row.name), examplePtpProfileGet());

            /* Records: one port and one stream for the one entry. */
            ASSERT_NE(gExampleApp.clock, nullptr);
            const kvt_PtpClockCreateS &c = gExampleApp.clock[TARGET_DPLL].ptpClock;
            const bool slave = strstr(row.name, "Slave") != nullptr;
            EXPECT_EQ(row.clockType, c.clockType);
            EXPECT_EQ(profileOf(row.name), static_cast<uint32_t>(c.profile));
            EXPECT_EQ(KVT_TRUE, c.profileStrict);
            EXPECT_EQ(slave ? 255 : 6, c.defaultDS.clockQuality.clockClass);
            EXPECT_EQ(slave ? 254u : 0x21u, c.defaultDS.clockQuality.clockAccuracy);
            EXPECT_EQ(0x4E5D, c.defaultDS.clockQuality.offsetScaledLogVariance);
            EXPECT_EQ(100, c.defaultDS.priority2);
            EXPECT_EQ(app.clock[0].domainNumber, c.defaultDS.domainNumber);
            EXPECT_EQ(slave ? KVT_TRUE : KVT_FALSE, c.defaultDS.slaveOnly);
            EXPECT_EQ(row.lastTpWord, static_cast<uint32_t>(c.timeProperties.synchronizationUncertain));
            EXPECT_EQ(row.slave, gExampleApp.clock[TARGET_DPLL].slave);
            const kvt_PtpPortCreateS &p = gExampleApp.port[0].ptpPort;
            EXPECT_EQ(KVT_PTP_DELAY_MECHANISM_E2E, p.delayMechanism);
            EXPECT_EQ(profileOf(row.name) == KVT_PTP_PROFILE_G8275_1_V2 ? KVT_FALSE : KVT_TRUE,
                      p.unicastNegotiation.enabled);
            if (row.deny >= 0) {
                EXPECT_EQ(static_cast<uint32_t>(row.deny), static_cast<uint32_t>(p.unicastNegotiation.denyServiceRequests));
            }
            EXPECT_STREQ("kvtif0", gExampleApp.port[0].ifName);
            const kvt_PtpStreamCreateS &s = gExampleApp.stream[0].ptpStream;
            EXPECT_EQ(0u, s.portHandle);
            EXPECT_EQ(0u, static_cast<uint32_t>(s.mode));
            EXPECT_EQ(row.unicast, static_cast<uint32_t>(s.unicast));
            EXPECT_EQ(-3, s.logAnnounceInterval);
            EXPECT_EQ(-4, s.logSyncInterval);
            EXPECT_EQ(-4, s.logMinDelayReqInterval);
            /* The intervals written back into the host's entry. */
            const OrvPtpAppStreamCfgS &back = OrvPtpAppPortEntryGet(&app, 1, 1)->streamCfg;
            EXPECT_EQ(-3, back.logAnnounceInterval);
            EXPECT_EQ(3, back.announceReceiptTimeout);
            EXPECT_EQ(-4, back.logSyncInterval);
            EXPECT_EQ(row.delayReqWritten, back.logMinDelayReqInterval);
            /* The calls: the start with one port and one stream, what the
             * row does after it, the two-step clock, PHC 0. */
            EXPECT_TRUE(has(calls.log, "start(1,1) ")) << calls.log;
            std::string after = calls.log.substr(calls.log.find("start(1,1) ") + 11);
            after.erase(after.find("twostep(0,1) "), 13);
            EXPECT_EQ(row.after, after) << calls.log;
            /* Banners and the hybrid/packet line of the rows that print it. */
            const bool narrow = strstr(row.name, "G8275p1Bc") != nullptr;
            EXPECT_TRUE(has(out, std::string(row.name) + (narrow ? "(): Entering \n" : "():  Entering \n"))) << out;
            EXPECT_TRUE(has(out, std::string(row.name) + (narrow ? "(): Exiting \n" : "():  Exiting \n"))) << out;
            if (slave && profileOf(row.name) != KVT_PTP_PROFILE_G8265_1) {
                EXPECT_TRUE(has(out, std::string(row.name) + (hybrid ? "()::: configuring to operate in HYBRID mode\n"
                                                                     : "()::: configuring to operate in PACKET mode\n")))
                    << out;
            }
        }
    }
}

TEST_F(TelecomStart, IeeeMasterConvertsTheFarEndMacAndReadsItsInterface)
{
    if (!namespaceUp())
        GTEST_SKIP() << "needs root for its interface";
    OrvPtpAppS app = hostRecord(true, KVT_PTP_PROFILE_G8275_1_V2);
    ASSERT_EQ(0, run("OrvPtpTelecomPhaseG8275p1MasterIEEE802_3", &app, true)) << out;
    EXPECT_TRUE(has(out, "OrvPtpTelecomPhaseG8275p1MasterIEEE802_3():Converted Dest. MAC address 01:80:C2:00:00:0E\n"))
        << out;
    const kvt_PtpPortAddressS &d = gExampleApp.stream[0].ptpStream.destAddr;
    const uint8_t group[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
    EXPECT_EQ(6u, d.addressLength);
    EXPECT_EQ(0, memcmp(group, d.addressField, 6));
    EXPECT_STREQ("kvtif0", gExampleApp.clock[TARGET_DPLL].ifName);
    EXPECT_EQ(6u, gExampleApp.port[0].ptpPort.localAddr.addressLength);

    /* A boundary clock names the port in its line. */
    ASSERT_EQ(0, run("OrvPtpTelecomPhaseG8275p1BcIEEE802_3", &app, true)) << out;
    EXPECT_TRUE(has(out, "(): portIndex=0 Converted Dest. MAC address 01:80:C2:00:00:0E\n")) << out;
}

/* An interface the kernel does not know ends the start-up before the
 * application starts. */
TEST_F(TelecomStart, UnknownIeeeInterfaceEndsBeforeTheStart)
{
    if (!namespaceUp())
        GTEST_SKIP() << "needs root for its interface";
    OrvPtpAppS app = hostRecord(true, KVT_PTP_PROFILE_G8275_1_V2);
    OrvPtpAppStreamCfgTextSet(OrvPtpAppPortEntryGet(&app, 1, 1), nullptr, nullptr, "kvtnone7");
    EXPECT_EQ(1, run("OrvPtpTelecomPhaseG8275p1SlaveIEEE802_3", &app, true));
    EXPECT_TRUE(has(out, "OrvPtpTelecomPhaseG8275p1SlaveIEEE802_3() Error gettinf ifIndex for linuxIntfName=kvtnone7\n"))
        << out;
    EXPECT_FALSE(has(calls.log, "start")) << calls.log;
    EXPECT_TRUE(has(calls.log, "env ")) << "the environment was started at that entry";
}

/* Far-end MAC texts: six bytes of one or two hexadecimal digits between
 * colons, nothing more; anything else refuses the record before the
 * environment starts. */
TEST_F(TelecomStart, FarEndMacTextIsParsedStrictly)
{
    if (!namespaceUp())
        GTEST_SKIP() << "needs root for its interface";
    struct Case {
        const char *text;
        bool ok;
    };
    const Case cases[] = {
        {"01:80:c2:00:00:0e", true},  {"01:1B:19:00:00:00", true},     {"1:80:c2:0:0:e", true},
        {"01:80:c2:00:00", false},    {"01:80:c2:00:00:0e:ff", false}, {"01:80:c2:00:00:0ex", false},
        {"001:80:c2:00:00:0e", false}, {"01-80-c2-00-00-0e", false},   {"", false},
        {"01:80:c2:00:00:", false},   {" 01:80:c2:00:00:0e", false},   {"01:80:c2:00:00:0e ", false},
        {"10.77.0.2", false},         {"0x1:80:c2:00:00:0e", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        OrvPtpAppS app = hostRecord(true, KVT_PTP_PROFILE_G8275_1_V2);
        OrvPtpAppStreamCfgTextSet(OrvPtpAppPortEntryGet(&app, 1, 1), c.text, nullptr, nullptr);
        const int result = run("OrvPtpTelecomPhaseG8275p1MasterIEEE802_3", &app, true);
        EXPECT_EQ(c.ok ? 0 : 1, result) << out;
        if (!c.ok) {
            EXPECT_EQ("", calls.log);
            EXPECT_TRUE(has(out, "is not a MAC address, nothing started")) << out;
        }
    }
}

/* Interface names: 31 characters fit the application port, 32 are refused
 * before anything starts. */
TEST_F(TelecomStart, InterfaceNamesTooLongAreRefused)
{
    const std::string fits(31, 'e');
    const std::string tooLong(32, 'e');
    OrvPtpAppS app = hostRecord(false, KVT_PTP_PROFILE_G8275_1_V2);
    OrvPtpAppPortS *e = OrvPtpAppPortEntryGet(&app, 1, 1);
    ASSERT_EQ(KVT_OK, OrvPtpAppStreamCfgTextSet(e, nullptr, nullptr, fits.c_str()));
    ASSERT_EQ(0, run("OrvPtpTelecomPhaseG8275p1MasterIPv4", &app, false)) << out;
    EXPECT_EQ(fits, gExampleApp.port[0].ifName);

    ASSERT_EQ(KVT_OK, OrvPtpAppStreamCfgTextSet(e, nullptr, nullptr, tooLong.c_str()));
    EXPECT_EQ(1, run("OrvPtpTelecomPhaseG8275p1MasterIPv4", &app, false));
    EXPECT_EQ("", calls.log);
    EXPECT_TRUE(has(out, "linuxIntfName of clock 1 port 1 longer than 31 characters, nothing started")) << out;

    /* A text without its terminator in the record's 80 bytes. */
    memset(e->streamCfg.linuxIntfName, 'e', sizeof e->streamCfg.linuxIntfName);
    EXPECT_EQ(1, run("OrvPtpTelecomPhaseG8275p1MasterIPv4", &app, false));
    EXPECT_EQ("", calls.log);
}

/* Four configured entries start four ports and streams; a fifth refuses the
 * record before anything starts; none is refused too. */
TEST_F(TelecomStart, AFifthConfiguredEntryIsRefusedBeforeAnythingStarts)
{
    OrvPtpAppS app = hostRecord(false, KVT_PTP_PROFILE_G8275_2);
    app.clock[1] = app.clock[0];
    const struct {
        uint32_t clock, port;
    } more[] = {{1, 2}, {1, 3}, {2, 1}, {2, 2}};
    for (const auto &m : more) {
        OrvPtpAppPortS *e = OrvPtpAppPortEntryGet(&app, m.clock, m.port);
        e->streamCfg.configured = 1;
        OrvPtpAppStreamCfgTextSet(e, "10.77.0.2", "10.77.0.1", "kvtif0");
    }
    /* Five: refused. */
    const exampleAppS before = gExampleApp;
    EXPECT_EQ(1, run("OrvPtpTelecomPhaseG8275p2Slave", &app, false));
    EXPECT_EQ("", calls.log);
    EXPECT_TRUE(has(out, "more than 4 configured PTP entries, nothing started")) << out;
    EXPECT_EQ(before.clock, gExampleApp.clock);

    /* Four: one port and one stream each, the last entry's interface for SyncE. */
    OrvPtpAppPortEntryGet(&app, 2, 2)->streamCfg.configured = 0;
    ASSERT_EQ(0, run("OrvPtpTelecomPhaseG8275p2Slave", &app, false)) << out;
    EXPECT_TRUE(has(calls.log, "start(4,4) ")) << calls.log;
    /* The object holds eight streams; the four never started keep no
     * application data (the stop frees only the counted ones). */
    for (uint32_t k = 4; k < 8; ++k)
        EXPECT_EQ(nullptr, gExampleApp.stream[k].ptpStream.extData) << k;
    for (uint32_t a = 0; a < 4; ++a) {
        EXPECT_EQ(a, gExampleApp.stream[a].ptpStream.portHandle);
        EXPECT_TRUE(has(out, "OrvPtpTelecomPhaseG8275p2Slave(): qorsaPortIndx=" + std::to_string(a) +
                                 " linuxIntfName=kvtif0\n"))
            << out;
    }

    /* None: refused. */
    OrvPtpAppS empty{};
    empty.clock[0].inUse = 1;
    EXPECT_EQ(1, run("OrvPtpTelecomPhaseG8275p2Slave", &empty, false));
    EXPECT_EQ("", calls.log);
    EXPECT_TRUE(has(out, "no configured PTP entry, nothing started")) << out;
    EXPECT_EQ(1, run("OrvPtpTelecomPhaseG8275p2Slave", nullptr, false));
    EXPECT_EQ("", calls.log);
}

/* While a start-up's application runs, every start-up answers that one's
 * result and starts nothing. */
TEST_F(TelecomStart, ACallWhileRunningAnswersTheRunningResultAndStartsNothing)
{
    OrvPtpAppS app = hostRecord(false, KVT_PTP_PROFILE_G8275_2);
    ASSERT_EQ(0, run("OrvPtpTelecomPhaseG8275p2Bc", &app, false)) << out;
    exampleAppRunning.store(1);
    const exampleAppS before = gExampleApp;
    for (const char *name : {"OrvPtpTelecomPhaseG8275p2Bc", "OrvPtpTelecomG8265Master"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(0, run(name, &app, false, false));
        EXPECT_EQ("", calls.log);
        EXPECT_TRUE(has(out, "OrvPtpTelecomPhaseG8275p2Bc is running, nothing started")) << out;
        EXPECT_EQ(before.clock, gExampleApp.clock);
    }
    exampleAppRunning.store(0);

    /* A start-up whose step after the start failed answers 1 while it runs. */
    calls.vpStatus = KVT_ERROR;
    ASSERT_EQ(1, run("OrvPtpTelecomPhaseG8275p2Master", &app, false));
    exampleAppRunning.store(1);
    EXPECT_EQ(1, run("OrvPtpTelecomPhaseG8275p2Slave", &app, false, false));
    EXPECT_EQ("", calls.log);
}

/* Failures of the start: checked where the row says so. */
TEST_F(TelecomStart, StartAndContractFailuresAsTheRowsSay)
{
    OrvPtpAppS app = hostRecord(false, KVT_PTP_PROFILE_G8265_1);
    calls.startStatus = KVT_ERROR;
    EXPECT_EQ(1, run("OrvPtpTelecomG8265Master", &app, false));
    EXPECT_FALSE(has(calls.log, "phc")) << calls.log;
    /* Unchecked start (G.8265.1 slave): its contracts are what it checks. */
    EXPECT_EQ(0, run("OrvPtpTelecomG8265Slave", &app, false)) << calls.log;
    calls.startStatus = KVT_OK;
    calls.contractsStatus = KVT_ERROR;
    EXPECT_EQ(1, run("OrvPtpTelecomG8265Slave", &app, false));
    EXPECT_EQ(0, run("OrvPtpTelecomG8265Bc", &app, false)) << "the boundary clock does not check its contracts";
}

/* Reference selection: masters start the board's default one, boundary
 * clocks and slaves their own with the profile's comparison. */
TEST_F(TelecomStart, ReferenceSelectionByRoleAndProfile)
{
    exampleRefSelectEnabled.store(1);
    OrvPtpAppS app = hostRecord(false, KVT_PTP_PROFILE_G8275_2);
    ASSERT_EQ(0, run("OrvPtpTelecomPhaseG8275p2Master", &app, false)) << out;
    EXPECT_TRUE(has(calls.log, "refselect start")) << calls.log;
    ASSERT_EQ(0, run("OrvPtpTelecomPhaseG8275p2Slave", &app, false)) << out;
    EXPECT_EQ(2u, calls.bmcAlg);
    OrvPtpAppS g8265 = hostRecord(false, KVT_PTP_PROFILE_G8265_1);
    ASSERT_EQ(0, run("OrvPtpTelecomG8265Bc", &g8265, false)) << out;
    EXPECT_EQ(1u, calls.bmcAlg);
}

/* ---- The virtual port of the masters ---- */

kvt_PtpVirtualPortCreateS vpSeen{};
std::string vpLog;
kvt_StatusE vpConfigGet(uint32_t, kvt_PtpClockCreateS *config)
{
    *config = kvt_PtpClockCreateS{};
    for (uint32_t i = 0; i < 8; ++i)
        config->defaultDS.clockIdentity[i] = static_cast<uint8_t>(0xB0 + i);
    return KVT_OK;
}
kvt_StatusE vpCreate(kvt_PtpVirtualPortCreateS *create, uint32_t *port)
{
    vpSeen = *create;
    *port = 9;
    vpLog += "create ";
    return KVT_OK;
}
kvt_StatusE vpConfig(uint32_t port, const kvt_PtpVirtualPortCreateS *config)
{
    vpLog += "config(" + std::to_string(port) + "," + std::to_string(config->timeSet) + ") ";
    return KVT_ERROR; /* not checked */
}
kvt_StatusE vpPtsf(uint32_t port, kvt_BooleanE ptsf)
{
    vpLog += "ptsf(" + std::to_string(port) + "," + std::to_string(ptsf) + ") ";
    return KVT_OK;
}

TEST(OrvPtpVport, AddsAnEnabledPrtcSourceFromTheFirstClockInUse)
{
    const OrvPtpVportOpsS ops{vpConfigGet, vpCreate, vpConfig, vpPtsf};
    OrvPtpVportOpsSet(&ops);
    OrvPtpAppS app{};
    app.clock[0].inUse = 0;
    app.clock[1].inUse = 1;
    app.clock[1].priority1 = 90;
    app.clock[1].priority2 = 91;
    app.clock[1].offsetScaledLogVariance = 0x4E5D;
    OrvPtpAppPortEntryGet(&app, 2, 1)->streamCfg.localPriority = 77;
    vpLog.clear();
    EXPECT_EQ(KVT_OK, OrvPtpVirtualPortAdd(0, &app, 0));
    EXPECT_EQ("create config(9,1) ptsf(9,0) ", vpLog);
    EXPECT_EQ(KVT_TRUE, vpSeen.prtcClock);
    EXPECT_EQ(KVT_TRUE, vpSeen.ptsf) << "created out of the choice, enabled afterwards";
    EXPECT_EQ(6, vpSeen.clockQuality.clockClass);
    EXPECT_EQ(0x21u, vpSeen.clockQuality.clockAccuracy);
    EXPECT_EQ(0x4E5D, vpSeen.clockQuality.offsetScaledLogVariance);
    EXPECT_EQ(90, vpSeen.priority1);
    EXPECT_EQ(91, vpSeen.priority2);
    EXPECT_EQ(77, vpSeen.localPriority);
    EXPECT_EQ(0xB0, vpSeen.clockIdentity[0]);
    EXPECT_EQ(0x20u, vpSeen.timeProperties.timeSource);
    EXPECT_EQ(1u, vpSeen.createEventEn);
    /* The external ToD input. */
    EXPECT_EQ(KVT_OK, OrvPtpVirtualPortAdd(0, &app, 1));
    EXPECT_EQ(0x20u, vpSeen.clockQuality.clockAccuracy);
    EXPECT_EQ(0x4B32, vpSeen.clockQuality.offsetScaledLogVariance);
    EXPECT_EQ(KVT_INVALID_POINTER, OrvPtpVirtualPortAdd(0, nullptr, 0));
    OrvPtpVportOpsSet(nullptr);
}

} // namespace
