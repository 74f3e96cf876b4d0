/* The board's power-profile scenarios: every entry point's records checked
 * from its row (clock quality, priorities, domain, ports, streams and
 * their groups), the TLV configuration of every stream per profile and
 * role, the peer-delay method by the example two-step flag, the ways a
 * scenario ends early, and a call while a scenario's application runs. The
 * environment start, the application start and the TLV calls are fakes;
 * the scenarios run inside a network namespace holding interfaces of the
 * board's names (root only). */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "kvt_ExampleApp.h"
#include "kvt_ExampleMain.h"
#include "kvt_ExamplePtp.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_ExamplePtpSocket.h"
#include "kvt_OrvPtpPowerStart.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpProfile.h"
#include "kvt_TestNetns.h"
#include "kvt_TestStartUpSuite.h"

namespace {

using kvt_test::Netns;

// Collects the calls of the fakes in order and holds the statuses they answer with. Each log entry
// ends in a space, so expected texts need one as well.
struct Calls {
    std::string log;
    kvt_StatusE envStatus = KVT_OK;
    kvt_StatusE startStatus = KVT_OK;
};
// The operations are plain function pointers and cannot carry state, so the fakes share this
// object. SetUp() replaces it for every test.
Calls calls;

// Logs before it answers, so a failing call is visible in the log too.
kvt_StatusE fakeEnv()
{
    calls.log += "env ";
    return calls.envStatus;
}
/* The start hands out stream handles from 20 on. */
kvt_StatusE fakeStart(exampleAppS *app)
{
    // The counts are read from the object the scenario built, so the log also shows that the
    // records were complete before the start.
    calls.log += "start(" + std::to_string(app->portCount) + "," + std::to_string(app->streamCount) + ") ";
    // Starting at 20 keeps handles apart from stream indexes 0 to 3: a TLV call made with an index
    // instead of the handle written here would show in the log.
    for (uint32_t k = 0; k < app->streamCount; ++k)
        app->stream[k].ptpStreamHandle = 20 + k;
    return calls.startStatus;
}
kvt_StatusE fakeTlv(uint32_t stream, uint32_t required, uint32_t append)
{
    calls.log += "tlv(" + std::to_string(stream) + "," + std::to_string(required) + "," + std::to_string(append) + ") ";
    return KVT_OK;
}
// Answers an error each time, yet the scenarios have to go on to the next stream and end with
// KVT_OK.
kvt_StatusE fakeAtoi(uint32_t stream, uint32_t required, uint32_t append)
{
    calls.log += "atoi(" + std::to_string(stream) + "," + std::to_string(required) + "," + std::to_string(append) + ") ";
    return KVT_ERROR; /* not checked */
}
constexpr OrvPtpPowerOpsS FAKES{fakeEnv, fakeStart, fakeTlv, fakeAtoi};

/* The board's interfaces in the namespace, with their MACs. */
struct BoardIf {
    // One interface, its other veth end and the MAC it is given.
    const char *name, *peer, *mac;
};
// Every MAC is different, so a port that took its address from the wrong interface is noticed.
constexpr BoardIf IFS[] = {{"eth0", "kvpq0", "02:00:00:00:00:00"},
                           {"eth1", "kvpq1", "02:00:00:00:01:00"},
                           {"eth1.1", "kvpq2", "02:00:00:00:01:01"},
                           {"eth1.2", "kvpq3", "02:00:00:00:01:02"}};

// An unknown name gives an empty text, which never equals the 17 characters of macText(). The name
// must not be null; the rows without a second interface have one port, so their nullptr is not
// passed here.
std::string macOf(const char *ifName)
{
    for (const BoardIf &i : IFS)
        if (strcmp(i.name, ifName) == 0)
            return i.mac;
    return "";
}
// Writes lower case with two digits a byte, the form used in IFS, so the two texts can be compared
// directly.
std::string macText(const uint8_t *m)
{
    char t[24];
    snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

/* One entry point with what its row gives. */
struct Row {
    const char *name;
    kvt_StatusE (*fn)(void);
    uint32_t profile;
    uint32_t ports, streams;
    // if1 is null in the rows with one port.
    const char *if0, *if1;
    uint8_t clockClass;
    int accuracy; /* -1: the profile's default */
    // Expected in both priority1 and priority2.
    uint8_t priority;
    uint8_t domain;
    kvt_BooleanE slaveOnly;
    // Not the same as slaveOnly: the two-port rows have 1 here and KVT_FALSE there.
    uint32_t appSlave;
    const char *tlv; /* the TLV calls after the start */
};

/* clang-format off */
const Row ROWS[] = {
    {"OrvPtpPowerMaster2011", OrvPtpPowerMaster2011, KVT_PTP_PROFILE_C37_238_2011, 1, 2, "eth1.2", nullptr, 187, -1, 128, 0,
     KVT_FALSE, 0, "tlv(20,1,1) atoi(20,0,1) tlv(21,1,1) atoi(21,0,1) "},
    {"OrvPtpPowerSlave2011", OrvPtpPowerSlave2011, KVT_PTP_PROFILE_C37_238_2011, 1, 2, "eth1.1", nullptr, 255, 0x31, 255, 0,
     KVT_TRUE, 1, "tlv(20,1,1) atoi(20,0,1) tlv(21,1,1) atoi(21,0,1) "},
    {"OrvPtpPowerMaster2017", OrvPtpPowerMaster2017, KVT_PTP_PROFILE_C37_238_2017, 1, 2, "eth1.2", nullptr, 187, -1, 128, 254,
     KVT_FALSE, 0, "tlv(20,0,1) atoi(20,0,1) tlv(21,0,1) atoi(21,0,1) "},
    {"OrvPtpPowerSlave2017", OrvPtpPowerSlave2017, KVT_PTP_PROFILE_C37_238_2017, 1, 2, "eth1.1", nullptr, 255, 0x31, 255, 254,
     KVT_TRUE, 1, "tlv(20,0,1) atoi(20,0,1) tlv(21,0,1) atoi(21,0,1) "},
    {"OrvPtpPowerBc2017", OrvPtpPowerBc2017, KVT_PTP_PROFILE_C37_238_2017, 2, 4, "eth0", "eth1", 187, 0x31, 128, 254,
     KVT_FALSE, 1, "tlv(20,0,1) atoi(20,0,1) tlv(21,0,1) atoi(21,0,1) tlv(22,0,1) atoi(22,0,1) tlv(23,0,1) atoi(23,0,1) "},
    {"OrvPtpUtilityMaster", OrvPtpUtilityMaster, KVT_PTP_PROFILE_IEC_61850_9_3, 1, 2, "eth1.2", nullptr, 187, -1, 128, 0,
     KVT_FALSE, 0, "tlv(20,0,0) atoi(20,0,1) tlv(21,0,0) atoi(21,0,1) "},
    {"OrvPtpUtilitySlave", OrvPtpUtilitySlave, KVT_PTP_PROFILE_IEC_61850_9_3, 1, 2, "eth1.1", nullptr, 255, 0x31, 255, 0,
     KVT_TRUE, 1, "tlv(20,0,0) atoi(20,0,1) tlv(21,0,0) atoi(21,0,1) "},
    {"OrvPtpUtilityBc", OrvPtpUtilityBc, KVT_PTP_PROFILE_IEC_61850_9_3, 2, 4, "eth0", "eth1", 187, 0x31, 128, 0,
     KVT_FALSE, 1, "tlv(20,0,0) atoi(20,0,1) tlv(21,0,0) atoi(21,0,1) tlv(22,0,0) atoi(22,0,1) tlv(23,0,0) atoi(23,0,1) "},
};
/* clang-format on */

const uint8_t PDELAY_GROUP[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
// Each port has two streams, the even one sending to the peer-delay group and the odd one to this
// group. Bridges do not forward 01:80:C2:00:00:0E, which keeps peer-delay messages on one link.
const uint8_t PTP_GROUP[6] = {0x01, 0x1B, 0x19, 0x00, 0x00, 0x00};

// Gives every test its own network namespace with the board's interfaces, installs the fakes, and
// puts back the process-wide example settings afterwards.
class PowerStart : public kvt_TestStartUpSuite {
protected:
    void SetUp() override
    {
        if (!kvt_test::isRoot())
            GTEST_SKIP() << "needs root for a namespace with the board's interfaces";
        ns = std::make_unique<Netns>("pws");
        ASSERT_TRUE(ns->ok());
        for (const BoardIf &i : IFS) {
            ASSERT_TRUE(ns->addVethPair(i.name, i.peer));
            // A new veth interface gets a random MAC, so the one the tests expect is set here.
            ASSERT_EQ(0, kvt_test::shell("ip -n " + ns->name() + " link set " + i.name + " address " + i.mac));
        }
        calls = Calls{};
        OrvPtpPowerOpsSet(&FAKES);
        // The scenarios change the profile for the whole process, and one test sets the two-step
        // flag, so both are kept for TearDown().
        profile = examplePtpProfileGet();
        twoStep = examplePtpTwoStepFlagGet();
    }
    void TearDown() override
    {
        release();
        OrvPtpPowerOpsSet(nullptr);
        examplePtpProfileSet(profile);
        examplePtpTwoStepFlagSet(twoStep);
        // A test that sets the flag may end early on a failed assertion, and a flag left at 1
        // would make the next scenario answer that an application is running.
        exampleAppRunning.store(0);
        ns.reset();
    }
    /* Runs an entry point inside the namespace, with its printed lines in out. */
    kvt_StatusE run(kvt_StatusE (*fn)(void), bool fresh = true)
    {
        // With fresh false the object of the previous run stays, which the tests of a running
        // application depend on.
        if (fresh)
            release();
        // Only the log is emptied. The statuses in calls stay, so a test can set one before it
        // calls run().
        calls.log.clear();
        testing::internal::CaptureStdout();
        // The scenario looks up interfaces by name, and the board's names exist only in this
        // namespace.
        const kvt_StatusE status = ns->inside(fn);
        out = testing::internal::GetCapturedStdout();
        return status;
    }

    std::unique_ptr<Netns> ns;
    std::string out;
    uint32_t profile = 0, twoStep = 0;
};

TEST_F(PowerStart, EachEntryPointMakesTheRecordsOfItsRow)
{
    for (const Row &r : ROWS) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(KVT_OK, run(r.fn)) << out;
        // The whole log is compared, so an extra call, a missing one or a different order fails.
        EXPECT_EQ("env start(" + std::to_string(r.ports) + "," + std::to_string(r.streams) + ") " + r.tlv, calls.log);
        EXPECT_EQ(r.profile, examplePtpProfileGet());

        const exampleAppClockS &clock = gExampleApp.clock[TARGET_DPLL];
        const kvt_PtpClockCreateS &c = clock.ptpClock;
        EXPECT_STREQ(r.if0, clock.ifName);
        EXPECT_EQ(r.profile, static_cast<uint32_t>(c.profile));
        EXPECT_EQ(r.clockClass, c.defaultDS.clockQuality.clockClass);
        // The rows with accuracy -1 take the expected value from the profile's own defaults, so no
        // number is repeated for them.
        kvt_PtpClockCreateS defaults{};
        ASSERT_EQ(KVT_OK, kvt_PtpProfileClockStructInit(r.profile, &defaults));
        EXPECT_EQ(r.accuracy < 0 ? defaults.defaultDS.clockQuality.clockAccuracy : r.accuracy,
                  c.defaultDS.clockQuality.clockAccuracy);
        EXPECT_EQ(r.priority, c.defaultDS.priority1);
        EXPECT_EQ(r.priority, c.defaultDS.priority2);
        EXPECT_EQ(r.domain, c.defaultDS.domainNumber);
        EXPECT_EQ(r.slaveOnly, c.defaultDS.slaveOnly);
        EXPECT_EQ(r.appSlave, clock.slave);

        ASSERT_EQ(r.ports, gExampleApp.portCount);
        for (uint32_t p = 0; p < r.ports; ++p) {
            const exampleAppPortS &port = gExampleApp.port[p];
            // The first port uses if0 and the second if1; the clock itself has the name of the
            // first.
            const char *name = p == 0 ? r.if0 : r.if1;
            EXPECT_STREQ(name, port.ifName) << p;
            EXPECT_EQ(KVT_PTP_DELAY_MECHANISM_P2P, port.ptpPort.delayMechanism) << p;
            EXPECT_EQ(KVT_FALSE, port.ptpPort.unicastNegotiation.enabled) << p;
            EXPECT_EQ(6u, port.ptpPort.localAddr.addressLength) << p;
            EXPECT_EQ(macOf(name), macText(port.ptpPort.localAddr.addressField)) << p;
        }
        ASSERT_EQ(r.streams, gExampleApp.streamCount);
        for (uint32_t k = 0; k < r.streams; ++k) {
            const kvt_PtpStreamCreateS &s = gExampleApp.stream[k].ptpStream;
            // Streams are shared out evenly and in order. With 4 streams on 2 ports each port has
            // 2, so k = 0 and 1 belong to port 0 and k = 2 and 3 to port 1.
            EXPECT_EQ(k / (r.streams / r.ports), s.portHandle) << k;
            EXPECT_EQ(KVT_PTP_STREAM_MODE_USE_BMC, s.mode) << k;
            EXPECT_EQ(KVT_FALSE, s.unicast) << k;
            // The intervals are powers of two, so 0 means one message a second.
            EXPECT_EQ(0, s.logAnnounceInterval) << k;
            EXPECT_EQ(0, s.logSyncInterval) << k;
            EXPECT_EQ(6u, s.destAddr.addressLength) << k;
            EXPECT_EQ(0, memcmp(k % 2 == 0 ? PDELAY_GROUP : PTP_GROUP, s.destAddr.addressField, 6)) << k;
        }
    }
}

/* The parametrised scenarios: a profile without a TLV row leaves the
 * master's C37.238 TLV alone and gives the others required and appended. */
TEST_F(PowerStart, TlvFlagsOfAProfileWithoutARow)
{
    // These entry points take the profile as a parameter, unlike those in ROWS.
    struct Case {
        kvt_StatusE (*fn)(uint32_t);
        const char *tlv;
    };
    const Case cases[] = {
        {OrvPtpPowerProfileMasterStart, "atoi(20,0,1) atoi(21,0,1) "},
        {OrvPtpPowerProfileSlaveStart, "tlv(20,1,1) atoi(20,0,1) tlv(21,1,1) atoi(21,0,1) "},
    };
    for (const Case &c : cases) {
        release();
        calls.log.clear();
        testing::internal::CaptureStdout();
        // run() takes functions without a parameter, so its steps are repeated here around a
        // lambda that passes the profile.
        const kvt_StatusE status = ns->inside([&] { return c.fn(KVT_PTP_PROFILE_DEFAULT_E2E); });
        out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(KVT_OK, status) << out;
        EXPECT_EQ(std::string("env start(1,2) ") + c.tlv, calls.log);
        EXPECT_EQ(0, gExampleApp.clock[TARGET_DPLL].ptpClock.defaultDS.domainNumber);
    }
    // Without a row for the profile, a master gets called as false, which is why its log above has
    // no tlv() entries.
    const OrvPtpPowerTlvFlagsS none = OrvPtpPowerTlvFlags(KVT_PTP_PROFILE_G8275_1_V2, OrvPtpPowerRoleE::MASTER);
    EXPECT_FALSE(none.called);
    // ROWS has no two-port scenario for the 2011 profile, so its flags are checked directly. They
    // are the same 1 and 1 that its master and slave rows show.
    const OrvPtpPowerTlvFlagsS bc = OrvPtpPowerTlvFlags(KVT_PTP_PROFILE_C37_238_2011, OrvPtpPowerRoleE::TWO_PORT);
    EXPECT_TRUE(bc.called);
    EXPECT_EQ(1u, bc.required);
    EXPECT_EQ(1u, bc.append);
}

/* The port's peer-delay answer follows the example two-step flag, as the
 * clock's two-step flag does. */
TEST_F(PowerStart, PeerDelayMethodFollowsTheExampleTwoStepFlag)
{
    // Flag 0 has to give method 19 and flag 1 method 2.
    for (const auto &[flag, method] : {std::pair<uint32_t, uint32_t>{0, 19}, {1, 2}}) {
        SCOPED_TRACE(flag);
        // Set before the run, because the scenario reads the flag while it builds the port and
        // clock records.
        ASSERT_EQ(KVT_OK, examplePtpTwoStepFlagSet(flag));
        ASSERT_EQ(KVT_OK, run(OrvPtpUtilityBc)) << out;
        for (uint32_t p = 0; p < 2; ++p)
            EXPECT_EQ(method, gExampleApp.port[p].ptpPort.pdRespTxMethod) << p;
        EXPECT_EQ(flag != 0 ? KVT_TRUE : KVT_FALSE, gExampleApp.clock[TARGET_DPLL].ptpClock.defaultDS.twoStepFlag);
    }
}

/* The first failing step's status; nothing after it runs. */
TEST_F(PowerStart, AFailingStepEndsTheScenarioWithItsStatus)
{
    calls.envStatus = KVT_INVALID_OPERATION;
    EXPECT_EQ(KVT_INVALID_OPERATION, run(OrvPtpPowerSlave2017));
    EXPECT_EQ("env ", calls.log);
    // Back to KVT_OK, or the next scenario would end at the environment step and never reach the
    // start.
    calls.envStatus = KVT_OK;

    calls.startStatus = KVT_ERROR;
    EXPECT_EQ(KVT_ERROR, run(OrvPtpPowerMaster2011));
    EXPECT_EQ("env start(1,2) ", calls.log) << "no TLV call after a failed start";
    calls.startStatus = KVT_OK;

    /* The two-port scenario's second interface is missing: its port has no MAC. */
    ASSERT_EQ(0, kvt_test::shell("ip -n " + ns->name() + " link del eth1"));
    // Only a failure is required, not a particular status. The log shows that the environment step
    // had already run and the start had not.
    EXPECT_NE(KVT_OK, run(OrvPtpPowerBc2017));
    EXPECT_EQ("env ", calls.log) << "refused before the start";

    /* An unknown profile is refused before anything is called. */
    release();
    // Called without run() and outside the namespace, since the profile is refused before any
    // interface is needed. KVT_PTP_PROFILE_NUM is the first number past the profiles.
    calls.log.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(KVT_PARAMETER_INVALID, OrvPtpPowerProfileMasterStart(KVT_PTP_PROFILE_NUM));
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("", calls.log);
    EXPECT_NE(std::string::npos, out.find("OrvPtpPowerProfileMasterStart(): profile")) << out;
    EXPECT_EQ(KVT_INVALID_POINTER, OrvPtpPowerStart(nullptr, KVT_PTP_PROFILE_C37_238_2017));
}

/* While a scenario's application runs: the same call answers its status,
 * every other one 2042; neither calls anything or changes the object or
 * the example profile. */
TEST_F(PowerStart, ACallWhileRunningAnswersAndStartsNothing)
{
    ASSERT_EQ(KVT_OK, run(OrvPtpPowerSlave2017)) << out;
    // The fake start runs no application, so the flag is raised by hand.
    exampleAppRunning.store(1);
    // Copies the struct with its pointers but not what they point to. Equal pointers later show
    // that no new records were allocated.
    const exampleAppS before = gExampleApp;
    // The clock's contents are copied separately, because a change made through the same pointer
    // would not show in before.
    const exampleAppClockS clockBefore = gExampleApp.clock[TARGET_DPLL];
    const struct {
        kvt_StatusE (*fn)(void);
        kvt_StatusE want;
    } cases[] = {{OrvPtpPowerSlave2017, KVT_OK},
                 {OrvPtpPowerSlave2011, KVT_INVALID_OPERATION},
                 {OrvPtpPowerMaster2017, KVT_INVALID_OPERATION},
                 {OrvPtpUtilityBc, KVT_INVALID_OPERATION}};
    for (const auto &c : cases) {
        // The object must be kept here, since a release would remove the very records that have to
        // stay unchanged.
        EXPECT_EQ(c.want, run(c.fn, false));
        EXPECT_EQ("", calls.log);
        EXPECT_NE(std::string::npos, out.find("an application is running, nothing started")) << out;
        EXPECT_EQ(before.clock, gExampleApp.clock);
        EXPECT_EQ(before.stream, gExampleApp.stream);
        EXPECT_EQ(before.streamCount, gExampleApp.streamCount);
        EXPECT_EQ(0, memcmp(&clockBefore, &gExampleApp.clock[TARGET_DPLL], sizeof clockBefore));
        // Also holds after the refused 2011 and utility calls, so the check for a running
        // application comes before the profile is set.
        EXPECT_EQ(static_cast<uint32_t>(KVT_PTP_PROFILE_C37_238_2017), examplePtpProfileGet());
    }
    /* An application another start-up made: the scenario's own call is refused too. */
    exampleAppRunning.store(0);
    release();
    // This object was not made by a scenario, so the call that was answered with KVT_OK above is
    // now refused like the others.
    ASSERT_EQ(KVT_OK, exampleAppStructInit(2, 1, 1, &gExampleApp));
    exampleAppRunning.store(1);
    EXPECT_EQ(KVT_INVALID_OPERATION, run(OrvPtpPowerSlave2017, false));
    EXPECT_EQ("", calls.log);
    exampleAppRunning.store(0);
}

TEST_F(PowerStart, ProfileSelectionAnswersZero)
{
    EXPECT_EQ(KVT_OK, OrvPtpPowerProfileSet(KVT_PTP_PROFILE_IEC_61850_9_3));
    EXPECT_EQ(static_cast<uint32_t>(KVT_PTP_PROFILE_IEC_61850_9_3), examplePtpProfileGet());
    // The status does not tell whether the profile was taken; a caller has to read it back, as the
    // next line does.
    EXPECT_EQ(KVT_OK, OrvPtpPowerProfileSet(KVT_PTP_PROFILE_NUM)) << "refused by the setter, answered 0";
    EXPECT_EQ(static_cast<uint32_t>(KVT_PTP_PROFILE_IEC_61850_9_3), examplePtpProfileGet());
    uint32_t count = 0;
    const OrvPtpPowerScenarioS *table = OrvPtpPowerScenarios(&count);
    ASSERT_EQ(3u, count);
    // Compares addresses, so the lookup has to return the entry of the table itself and not a
    // copy. The slave's entry is the second of the three.
    EXPECT_EQ(&table[1], OrvPtpPowerScenarioOf(OrvPtpPowerRoleE::SLAVE));
}

} // namespace
