/* The application object: its records (struct init and free), the start
 * and stop of the whole stack in their order with the failure tails, and
 * example scenarios run end to end against linuxptp's ptp4l in network
 * namespaces over UDP/IPv4, UDP/IPv6 and IEEE 802.3 (software time stamps,
 * ptp4l free-running or on the null servo), each shut down without leaving
 * a thread, timer, descriptor or namespace behind.
 *
 * The board's timing device is the simulated one behind the SPI layer and
 * its alignment wait is skipped, as orv_timing_app does with
 * --sim-device --no-align-wait. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kvt.h"
#include "kvt_ExampleApp.h"
#include "kvt_ExampleKa.h"
#include "kvt_ExamplePkr.h"
#include "kvt_OrvPtpP2pStart.h"
#include "kvt_OrvPtpPowerStart.h"
#include "kvt_OrvPtpTelecomStart.h"
#include "kvt_OrvTimeSyncEngine.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_ExamplePkrCfg.h"
#include "kvt_ExampleRefSelectBest.h"
#include "kvt_ExampleRefSelectDb.h"
#include "kvt_ExampleRefSelectTask.h"
#include "kvt_ExampleScenario.h"
#include "kvt_PtpC37p238.h"
#include "kvt_PtpProfiles.h"
#include "kvt_TestBoardTime.h"
#include "kvt_TestExamplePkr.h"
#include "kvt_TestExamplePtp.h"
#include "kvt_TestPtp4l.h"
#include "kvt_TestPtpNode.h"

using testing::HasSubstr;

namespace {

using namespace kvt_test;

int noDelay(int)
{
    return 0;
}

/* Entries of a /proc directory of this process. */
int procEntries(const char *path)
{
    int n = 0;
    if (DIR *d = opendir(path)) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

int threadCount()
{
    return procEntries("/proc/self/task");
}

int fdCount()
{
    return procEntries("/proc/self/fd") - 1; /* the directory's own descriptor */
}

/* The process's first timer id reads as NULL and the platform keeps it
 * unarmed for good: one timer set and deleted takes it before counting. */
void warmTimers()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    timer_t warm = nullptr;
    kvt_TestPrinted([&] {
        kvt_SetHWTimer(KVT_PKR_TIMER_SIGNAL, &warm, 100000, [](int, int) {}, 0);
        kvt_DeleteHWTimer(KVT_PKR_TIMER_SIGNAL, &warm);
    });
}

/* A C37.238-2017 grandmaster of our PTP engine for the board's power
 * slave to follow: this program started again in the peer's namespace with
 * "<interface>|<seconds>" in KVT_POWER_GM_ROLE (IEEE 802.3, the profile
 * row's defaults, the TLV of its edition appended to its Announces). */
constexpr const char *POWER_GM_ROLE = "KVT_POWER_GM_ROLE";
constexpr uint16_t POWER_GM_ID = 9;
constexpr uint32_t POWER_GM_INACCURACY = 40;

[[noreturn]] void powerGrandmaster(const std::string &plan)
{
    const size_t bar = plan.find('|');
    PtpHostConfig c;
    c.transport = Transport::IEEE_802_3;
    c.profile = KVT_PTP_PROFILE_C37_238_2017;
    c.ifName = plan.substr(0, bar);
    c.idByte = 0x50;
    c.priority1 = 128;
    PtpHost host;
    uint8_t mac[6] = {};
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq req{};
    snprintf(req.ifr_name, sizeof req.ifr_name, "%s", c.ifName.c_str());
    if (fd < 0 || ioctl(fd, SIOCGIFHWADDR, &req) != 0)
        _exit(3);
    close(fd);
    memcpy(mac, req.ifr_hwaddr.sa_data, 6);
    host.setMac(mac);
    kvt_PtpProfilesRegister();
    if (!host.start(c)) {
        fprintf(stderr, "power grandmaster: %s\n", host.error().c_str());
        _exit(2);
    }
    kvt_PtpC37p238StreamTlvConfigSet(host.mainStream(), 0, 1);
    kvt_PtpC37p238GrandmasterIdSet(0, POWER_GM_ID);
    kvt_PtpC37p238LocalTimeInaccuracySet(0, POWER_GM_INACCURACY);
    std::this_thread::sleep_for(std::chrono::seconds(atoi(plan.c_str() + bar + 1)));
    host.stop();
    _exit(0);
}

[[maybe_unused]] const bool powerGrandmasterRun = [] {
    const char *plan = getenv(POWER_GM_ROLE);
    if (plan != nullptr)
        powerGrandmaster(plan);
    return false;
}();

/* The Ka device type, the simulated device without its alignment wait, and
 * the process-wide words of the application put back after each test. */
class AppBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedType = kvt_DeviceTypeGet();
        kvt_DeviceTypeSet(KVT_DEVICE_TYPE_KA);
        const exampleKaOpsS ops{nullptr, noDelay, nullptr};
        exampleKaOpsSet(&ops);
        kvt_DpllSimConfigS cfg{};
        kvt_DpllSimConfigStructInit(&cfg);
        ASSERT_EQ(kvt_DpllSimStart(&cfg), KVT_OK);
        gExampleApp = exampleAppS{};
        exampleAppRunning = 0;
        fixtureFill("lo");
    }

    /* The host's interface map and records on one interface (the DPLL
     * reference inputs the records name come from it). */
    void fixtureFill(const std::string &ifName, const std::string &secondIf = "")
    {
        fixtureIf = ifName;
        fixtureIf2 = secondIf;
        kvt_OrvHostFixtureS fixture{};
        fixture.intfs[0] = fixtureIf.c_str();
        if (!fixtureIf2.empty())
            fixture.intfs[1] = fixtureIf2.c_str();
        ASSERT_EQ(kvt_OrvHostFixtureFill(&fixture, &hostApp, &hostNtwk), KVT_OK);
    }

    void TearDown() override
    {
        /* Whatever a failed test left: stopped and freed. */
        kvt_TestPrinted([&] {
            if (exampleAppRunning.load() == 1)
                exampleAppStop(&gExampleApp);
            if (exampleAppRunning.load() == 1)
                exampleAppStop(&gExampleApp);
            if (exampleAppRunning.load() == 1) {
                ADD_FAILURE() << "the application could not be stopped";
                return;
            }
            exampleAppStructFree(&gExampleApp);
            if (envUp)
                exampleEnvClose();
            kvt_ExampleResetPkrGlobalCfg();
        });
        kvt_OrvHostFixtureClear();
        kvt_DpllSimStop();
        exampleKaOpsSet(nullptr);
        kvt_DeviceTypeSet(savedType);
    }

    /* The environment, with its output kept. */
    kvt_StatusE envInit()
    {
        kvt_StatusE s = KVT_ERROR;
        out += kvt_TestPrinted([&] { s = exampleEnvInit(); });
        envUp = s == KVT_OK;
        return s;
    }

    kvt_StatusE envClose()
    {
        kvt_StatusE s = KVT_ERROR;
        out += kvt_TestPrinted([&] { s = exampleEnvClose(); });
        envUp = false;
        return s;
    }

    template <class Fn> kvt_StatusE quiet(Fn fn)
    {
        kvt_StatusE s = KVT_ERROR;
        out += kvt_TestPrinted([&] { s = fn(); });
        return s;
    }

    kvt_DeviceTypeE savedType = 0;
    bool envUp = false;
    std::string fixtureIf;
    std::string fixtureIf2;
    OrvPtpAppS hostApp{};
    NtwkClockAppS hostNtwk{};
    std::string out;
};

/* ---- records ------------------------------------------------------------------------------------ */

/* The records of an application in a started environment (ports and
 * streams need the PTP side, the struct init configures a reference input
 * of the target DPLL through the device core). */
class AppRecords : public AppBase {
protected:
    void SetUp() override
    {
        AppBase::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        if (!kvt_TestFifoAllowed())
            GTEST_SKIP() << "needs SCHED_FIFO for the PTP tasks";
        ASSERT_EQ(envInit(), KVT_OK) << out;
    }
};

TEST_F(AppRecords, ZeroCountsAllocateNothingAndAllocatedRecordsAreDefaulted)
{
    exampleAppS app{};
    EXPECT_EQ(quiet([&] { return exampleAppStructInit(0, 0, 0, &app); }), KVT_OK);
    EXPECT_EQ(app.clock, nullptr);
    EXPECT_EQ(app.port, nullptr);
    EXPECT_EQ(app.stream, nullptr);
    EXPECT_EQ(app.clockCount + app.portCount + app.streamCount, 0u);
    EXPECT_THAT(out, HasSubstr("exampleAppStructInit: Most devices (ids SYNCE_DPLL=0, TARGET_DPLL=1, "
                               "NCO_ASSIST_DPLL=3, CHASSIS_DPLL=2)"));
    EXPECT_EQ(exampleAppStructFree(&app), KVT_OK);

    ASSERT_EQ(quiet([&] { return exampleAppStructInit(4, 2, 3, &app); }), KVT_OK);
    ASSERT_NE(app.clock, nullptr);
    ASSERT_NE(app.port, nullptr);
    ASSERT_NE(app.stream, nullptr);
    EXPECT_EQ(app.clockCount, 4u);
    EXPECT_EQ(app.portCount, 2u);
    EXPECT_EQ(app.streamCount, 3u);
    for (uint32_t i = 0; i < 4; ++i) {
        const exampleAppClockS &c = app.clock[i];
        EXPECT_EQ(c.ifIndex, EXAMPLE_IF_INDEX_UNSET);
        EXPECT_STREQ(c.ifName, "");
        EXPECT_EQ(c.ptpClockHandle, EXAMPLE_HANDLE_NONE);
        EXPECT_EQ(c.started, 0u);
        ASSERT_NE(c.kaClock.params, nullptr) << "clock " << i;
        EXPECT_EQ(c.kaClock.clockIndex, i);
        EXPECT_EQ(c.kaClock.params->pllParams.dKa.stickyLockCallout != nullptr, true);
    }
    /* The roles' instances are published, the chassis one is not. */
    EXPECT_EQ(kvt_Params0, app.clock[TARGET_DPLL].kaClock.params);
    EXPECT_EQ(kvt_Params1, app.clock[NCO_ASSIST_DPLL].kaClock.params);
    EXPECT_EQ(kvt_Params2, app.clock[SYNCE_DPLL].kaClock.params);
    EXPECT_EQ(app.clock[TARGET_DPLL].kaClock.params->deviceType, KVT_DEVICE_TYPE_KA);
    EXPECT_NE(app.clock[TARGET_DPLL].kaClock.params->pllParams.dKa.localConfigMutex, nullptr);
    for (uint32_t j = 0; j < 2; ++j) {
        EXPECT_EQ(app.port[j].ifIndex, EXAMPLE_IF_INDEX_UNSET);
        EXPECT_EQ(app.port[j].ptpPortHandle, EXAMPLE_HANDLE_NONE);
    }
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(app.stream[k].ptpStreamHandle, EXAMPLE_HANDLE_NONE);
        EXPECT_EQ(app.stream[k].pkr.algTypeMode, static_cast<uint32_t>(kvt_PkrGetConfigId()));
    }

    /* Free: the arrays and the device instances of the unstarted clocks go
     * (the leak checker of the test build sees any that stays), and the
     * published roles with them. */
    EXPECT_EQ(exampleAppStructFree(&app), KVT_OK);
    EXPECT_EQ(app.clock, nullptr);
    EXPECT_EQ(app.port, nullptr);
    EXPECT_EQ(app.stream, nullptr);
    EXPECT_EQ(app.clockCount + app.portCount + app.streamCount, 0u);
    EXPECT_EQ(kvt_Params0, nullptr);
    EXPECT_EQ(kvt_Params1, nullptr);
    EXPECT_EQ(kvt_Params2, nullptr);
    /* A second free has nothing left to do. */
    EXPECT_EQ(exampleAppStructFree(&app), KVT_OK);
}

TEST_F(AppRecords, HybridEngineModeMakesTheNcoAssistClockElectric)
{
    exampleAppS app{};
    ASSERT_EQ(kvt_PkrSetDevMode(1), KVT_OK);
    ASSERT_EQ(quiet([&] { return exampleAppStructInit(4, 0, 0, &app); }), KVT_OK);
    EXPECT_EQ(app.clock[NCO_ASSIST_DPLL].pkr.devMode, 2u);
    EXPECT_NE(app.clock[TARGET_DPLL].pkr.devMode, 2u);
    EXPECT_THAT(out, HasSubstr(">>>>><<<exampleAppStructInit: in HYBRID mode set NCO DPLL[3] KVT_ELECTRIC_MODE"));
    exampleAppStructFree(&app);
}

/* A prepared application that is never started owns its device
 * instances: the stop that refuses (not running) frees them with the
 * arrays. */
TEST_F(AppRecords, StopOfAPreparedButUnstartedApplicationFreesItsDeviceInstances)
{
    ASSERT_EQ(quiet([] { return exampleAppStructInit(4, 1, 1, &gExampleApp); }), KVT_OK);
    ASSERT_NE(kvt_Params0, nullptr);
    EXPECT_EQ(quiet([] { return exampleAppStop(&gExampleApp); }), KVT_INVALID_OPERATION);
    EXPECT_THAT(out, HasSubstr("An appl has not been started, start one first"));
    EXPECT_THAT(out, HasSubstr("exampleAppStop() Cleanup successful....Exiting...."));
    EXPECT_EQ(gExampleApp.clock, nullptr);
    EXPECT_EQ(gExampleApp.port, nullptr);
    EXPECT_EQ(gExampleApp.stream, nullptr);
    EXPECT_EQ(gExampleApp.clockCount, 0u);
    EXPECT_EQ(kvt_Params0, nullptr);
    EXPECT_EQ(kvt_Params1, nullptr);
    EXPECT_EQ(kvt_Params2, nullptr);
    EXPECT_EQ(exampleAppIsRunning(), 0u);
}

TEST_F(AppRecords, NullRecordsAreRefusedWithTheirNames)
{
    struct Row {
        const char *what;
        kvt_StatusE (*call)();
        kvt_StatusE want;
        const char *text;
    };
    static const Row rows[] = {
        {"struct init", [] { return exampleAppStructInit(1, 1, 1, nullptr); }, KVT_INVALID_POINTER,
         "Invalid pointer: pApp"},
        {"struct free", [] { return exampleAppStructFree(nullptr); }, KVT_INVALID_POINTER, "Invalid pointer: pApp"},
        {"start", [] { return exampleAppStart(nullptr); }, KVT_INVALID_POINTER, "Invalid pointer: pApp"},
        {"stop", [] { return exampleAppStop(nullptr); }, KVT_INVALID_POINTER, "Invalid pointer: pApp"},
        {"clock interface", [] { return exampleAppClockInterfaceSet(nullptr, 0, "x"); }, KVT_INVALID_POINTER,
         "Invalid pointer: pClock"},
        {"port interface", [] { return exampleAppPortInterfaceSet(nullptr, 0, "x"); }, KVT_INVALID_POINTER,
         "Invalid pointer: pPort"},
        {"port interface get", [] { return exampleAppPortInterfaceGet(nullptr, nullptr, nullptr, 0); },
         KVT_INVALID_POINTER, "Invalid pointer: pPort"},
        {"address from interface", [] { return exampleAppPortAddressFromInterfaceIPv4(nullptr); },
         KVT_INVALID_POINTER, "Invalid pointer: pPort"},
        {"port address", [] { return exampleAppPortAddressSet(nullptr, "10.0.0.1"); }, KVT_INVALID_POINTER,
         "Invalid pointers"},
        {"port address text", [] {
             static exampleAppPortS p{};
             return exampleAppPortAddressSet(&p, nullptr);
         },
         KVT_INVALID_POINTER, "Invalid pointers"},
        {"stream address", [] { return exampleAppStreamDestAddressSet(nullptr, "10.0.0.1"); }, KVT_INVALID_POINTER,
         "Invalid pointers"},
        {"debug print", [] { return exampleAppDebugPrint(nullptr, "", 0); }, KVT_INVALID_POINTER,
         "Invalid pointer: pApp"},
    };
    for (const Row &r : rows) {
        kvt_StatusE s = KVT_OK;
        kvt_TestFdCapture err(2);
        const std::string printed = kvt_TestPrinted([&] { s = r.call(); });
        EXPECT_EQ(s, r.want) << r.what;
        EXPECT_THAT(err.text() + printed, HasSubstr(r.text)) << r.what;
    }
}

TEST_F(AppRecords, InterfaceNamesAreCutAndTerminatedAndTheGetterRespectsItsBuffer)
{
    exampleAppPortS port{};
    const std::string longName(40, 'n');
    ASSERT_EQ(exampleAppPortInterfaceSet(&port, EXAMPLE_IF_INDEX_CUSTOM, longName.c_str()), KVT_OK);
    EXPECT_EQ(port.ifIndex, EXAMPLE_IF_INDEX_CUSTOM);
    EXPECT_EQ(std::string(port.ifName), longName.substr(0, 31));

    struct Row {
        uint32_t size;
        kvt_StatusE want;
        const char *text; /* expected buffer contents */
    };
    ASSERT_EQ(exampleAppPortInterfaceSet(&port, EXAMPLE_IF_INDEX_CUSTOM, "eth7"), KVT_OK);
    static const Row rows[] = {
        {0, KVT_PARAMETER_INVALID, "########"}, /* refused, nothing written */
        {1, KVT_OK, ""},
        {3, KVT_OK, "et"},
        {5, KVT_OK, "eth7"},
        {8, KVT_OK, "eth7"},
    };
    for (const Row &r : rows) {
        char text[9] = "########";
        int32_t index = 99;
        EXPECT_EQ(exampleAppPortInterfaceGet(&port, &index, text, r.size), r.want) << r.size;
        EXPECT_STREQ(text, r.text) << r.size;
        EXPECT_EQ(index, r.want == KVT_OK ? EXAMPLE_IF_INDEX_CUSTOM : 99) << r.size;
    }
    /* Either output may be left out. */
    int32_t index = 0;
    EXPECT_EQ(exampleAppPortInterfaceGet(&port, &index, nullptr, 0), KVT_OK);
    EXPECT_EQ(index, EXAMPLE_IF_INDEX_CUSTOM);
    EXPECT_EQ(exampleAppPortInterfaceGet(&port, nullptr, nullptr, 0), KVT_OK);

    /* NULL clears the whole name. */
    exampleAppClockS clock{};
    ASSERT_EQ(exampleAppClockInterfaceSet(&clock, 2, "abc"), KVT_OK);
    EXPECT_STREQ(clock.ifName, "abc");
    ASSERT_EQ(exampleAppClockInterfaceSet(&clock, 3, nullptr), KVT_OK);
    EXPECT_EQ(clock.ifIndex, 3);
    const char zeros[EXAMPLE_IF_NAME_SIZE] = {};
    EXPECT_EQ(memcmp(clock.ifName, zeros, sizeof zeros), 0);

    /* An unknown address type is refused. */
    EXPECT_EQ(quiet([&] { return exampleAppPortAddressFromInterfaceCommon(&port, 5); }), KVT_INVALID_OPERATION);
}

TEST_F(AppRecords, SmallHelpers)
{
    EXPECT_EQ(exampleAppServerIdToStreamHandle(7), 7u);
    EXPECT_EQ(exampleAppStreamHandleToServerId(9), 9u);
    EXPECT_EQ(exampleAppResetHostRegsSet(0), KVT_OK);
    EXPECT_EQ(exampleAppResetHostRegsGet(), 0u);
    EXPECT_EQ(exampleAppResetHostRegsSet(1), KVT_OK);
    EXPECT_EQ(exampleAppResetHostRegsGet(), 1u);
    int32_t offset = 1;
    kvt_TestPrinted([&] { offset = OrvGetOffsetFromMaster(); });
    EXPECT_EQ(offset, 0) << "no PTP clock";

    exampleAppPortS port{};
    EXPECT_EQ(exampleAppPortAddressSet(&port, "10.1.2.3"), KVT_OK);
    EXPECT_NE(exampleAppPortAddressSet(&port, "not an address"), KVT_OK);
    exampleAppStreamS stream{};
    EXPECT_EQ(exampleAppStreamDestAddressSet(&stream, "224.0.1.129"), KVT_OK);
}

/* Clocks are addressed by role: a role beyond the clock count is no clock. */
TEST_F(AppRecords, RoleAccessBeyondTheClockCountFindsNoClock)
{
    exampleAppS app{};
    ASSERT_EQ(quiet([&] { return exampleAppStructInit(2, 0, 0, &app); }), KVT_OK);
    EXPECT_EQ(exampleAppClockByRole(&app, SYNCE_DPLL), &app.clock[0]);
    EXPECT_EQ(exampleAppClockByRole(&app, TARGET_DPLL), &app.clock[1]);
    EXPECT_EQ(exampleAppClockByRole(&app, CHASSIS_DPLL), nullptr);
    EXPECT_EQ(exampleAppClockByRole(&app, NCO_ASSIST_DPLL), nullptr);
    EXPECT_EQ(exampleAppClockByRole(&app, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(exampleAppClockByRole(nullptr, 0), nullptr);
    EXPECT_EQ(kvt_Params1, nullptr) << "no NCO-assist clock";
    exampleAppStructFree(&app);
    EXPECT_EQ(exampleAppClockByRole(&app, 0), nullptr);
}

TEST_F(AppRecords, DebugPrintListsTheRecords)
{
    ASSERT_EQ(quiet([] { return exampleAppStructInit(4, 1, 2, &gExampleApp); }), KVT_OK) << out;
    out.clear();
    EXPECT_EQ(quiet([] { return exampleAppDebugPrint(&gExampleApp, "> ", 1); }), KVT_OK);
    for (const char *line : {"> clockCount = 4", "> clock[0].started = 0", "> clock[3].started = 0",
                             "> portCount = 1", "> port[0].started = 0", "> streamCount = 2",
                             "> stream[1].started = 0"})
        EXPECT_THAT(out, HasSubstr(line));
    out.clear();
    EXPECT_EQ(quiet([] { return exampleAppDebugPrint(&gExampleApp, nullptr, 2); }), KVT_OK);
    EXPECT_THAT(out, HasSubstr("clock[1].pkr."));
    EXPECT_THAT(out, HasSubstr("stream[0].pkr."));
    EXPECT_EQ(out.find("clock[0].pkr."), std::string::npos);
}

/* The records of a prepared application own their streams' external data
 * until the streams start: freeing the records frees it (the leak checker
 * of the test build sees any that stays). */
TEST_F(AppRecords, FreeOfUnstartedStreamsFreesTheirExternalData)
{
    ASSERT_EQ(quiet([] { return exampleAppStructInit(4, 1, 2, &gExampleApp); }), KVT_OK) << out;
    ASSERT_NE(gExampleApp.stream[0].ptpStream.extData, nullptr);
    EXPECT_EQ(exampleAppStructFree(&gExampleApp), KVT_OK);
    EXPECT_EQ(gExampleApp.stream, nullptr);
    ASSERT_EQ(quiet([] { return exampleAppStructInit(4, 1, 2, &gExampleApp); }), KVT_OK) << out;
    EXPECT_EQ(quiet([] { return exampleAppStop(&gExampleApp); }), KVT_INVALID_OPERATION);
    EXPECT_EQ(gExampleApp.stream, nullptr);
}

/* ---- start and stop ------------------------------------------------------------------------------ */

/* The environment up, the records of counts prepared, and the TARGET_DPLL
 * clock on an interface of this namespace (its PTP clock identity comes
 * from the interface's MAC). */
class AppStartStop : public AppBase {
protected:
    void SetUp() override
    {
        AppBase::SetUp();
        if (HasFatalFailure())
            return;
        if (!kvt_TestFifoAllowed())
            GTEST_SKIP() << "needs SCHED_FIFO for the PTP tasks";
        ASSERT_EQ(envInit(), KVT_OK) << out;
    }

    kvt_StatusE prepare(uint32_t clocks, uint32_t ports, uint32_t streams, const char *clockIf = "lo")
    {
        const kvt_StatusE s = quiet([&] { return exampleAppStructInit(clocks, ports, streams, &gExampleApp); });
        if (s == KVT_OK && clocks > TARGET_DPLL)
            exampleAppClockInterfaceSet(&gExampleApp.clock[TARGET_DPLL], EXAMPLE_IF_INDEX_CUSTOM, clockIf);
        return s;
    }

    kvt_StatusE start()
    {
        return quiet([] { return exampleAppStart(&gExampleApp); });
    }

    kvt_StatusE stop()
    {
        return quiet([] { return exampleAppStop(&gExampleApp); });
    }

    /* Position of a text in the output, npos when missing (reported). */
    size_t at(const std::string &text, size_t from = 0)
    {
        const size_t p = out.find(text, from);
        EXPECT_NE(p, std::string::npos) << "missing: " << text;
        return p;
    }

    /* The texts appear in this order in the output. */
    void inOrder(const std::vector<std::string> &texts)
    {
        size_t from = 0;
        for (const std::string &t : texts) {
            const size_t p = out.find(t, from);
            ASSERT_NE(p, std::string::npos) << "missing or out of order: " << t << "\n" << out;
            from = p + t.size();
        }
    }
};

TEST_F(AppStartStop, ClocksStartInOrderAreAssociatedAndStopInReverse)
{
    /* The board's time engine learns from the application whether the
     * target DPLL is set (it then pauses after each pass). */
    EXPECT_FALSE(kvt_OrvTimeEngineTargetDpllPresent());
    ASSERT_EQ(prepare(4, 0, 0), KVT_OK) << out;
    EXPECT_TRUE(kvt_OrvTimeEngineTargetDpllPresent());
    ASSERT_EQ(start(), KVT_OK) << out;
    EXPECT_TRUE(kvt_OrvTimeEngineTargetDpllPresent());
    EXPECT_EQ(exampleAppIsRunning(), 1u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(gExampleApp.clock[i].started, 1u) << i;
        EXPECT_EQ(gExampleApp.clock[i].cguId, gExampleApp.clock[i].kaClock.params) << i;
        EXPECT_EQ(gExampleApp.clock[i].kaClock.params->pllParams.pllId, i);
        EXPECT_EQ(gExampleApp.clock[i].pkr.pllId, i);
    }
    const exampleAppClockS &target = gExampleApp.clock[TARGET_DPLL];
    EXPECT_EQ(kvt_Params0, target.cguId);
    EXPECT_NE(target.ptpClockHandle, EXAMPLE_HANDLE_NONE);
    EXPECT_EQ(target.ptpClock.extData, target.cguId);
    EXPECT_EQ(target.kaClock.params->pllParams.dKa.ncoAssist, gExampleApp.clock[NCO_ASSIST_DPLL].cguId);
    /* Not a slave: the target DPLL locks on its reference. */
    EXPECT_EQ(target.kaClock.params->pllParams.dKa.pllPriorMode, static_cast<uint32_t>(KVT_DPLL_MODE_AUTO));
    inOrder({"exampleAppStart() App CLOCK (0) started successfully=0.",
             "HOOK UP PKR to DPLL:::examplePkrClockCreate(1) SucceeSS",
             "exampleAppStart() App CLOCK (1) started successfully=0.",
             "exampleAppStart() App CLOCK (2) started successfully=0.",
             "exampleAppStart() App CLOCK (3) started successfully=0.", "exampleAppStart: Completed with status=0"});

    /* While it runs, nothing else starts. */
    out.clear();
    EXPECT_EQ(start(), KVT_INVALID_OPERATION);
    EXPECT_THAT(out, HasSubstr("exampleAppStart: Completed with status=2042"));
    EXPECT_EQ(quiet([] { return exampleEnvInit(); }), KVT_INVALID_OPERATION);
    EXPECT_THAT(out, HasSubstr("An app is currently running, stop it before starting another app"));
    exampleAppS other{};
    EXPECT_EQ(quiet([&] { return exampleAppStructInit(1, 1, 1, &other); }), KVT_INVALID_OPERATION);
    EXPECT_EQ(other.clock, nullptr);

    out.clear();
    ASSERT_EQ(stop(), KVT_OK) << out;
    inOrder({"exampleAppStop() Entering::", "exampleAppStop() PTP stop completed::", "exampleAppStop() All streams deleted:",
             "exampleAppStop() All PTP ports deleted:", "exampleAppStop() Deleting PTP clock:",
             "exampleAppStop() Deleting PKR clock:", "exampleAppStop() exampleKaClock removed",
             "exampleAppStop() All PTP clock, ports, stream and DPLLKa clocks removed",
             "exampleAppStop: Application stopped", "exampleAppStop() Cleanup successful....Exiting...."});
    EXPECT_EQ(out.find("Something failed"), std::string::npos) << out;
    EXPECT_EQ(exampleAppIsRunning(), 0u);
    EXPECT_EQ(gExampleApp.clock, nullptr);
    EXPECT_EQ(gExampleApp.clockCount, 0u);
    EXPECT_EQ(kvt_Params0, nullptr);
    EXPECT_EQ(kvt_Params1, nullptr);
    EXPECT_EQ(kvt_Params2, nullptr);
    EXPECT_FALSE(kvt_OrvTimeEngineTargetDpllPresent());
    /* Stopped: a further stop is refused, and the environment closes. */
    EXPECT_EQ(stop(), KVT_INVALID_OPERATION);
    EXPECT_EQ(envClose(), KVT_OK) << out;
    /* Closed: the query is removed, whatever the pointer holds. */
    kvt_ParamsS stray{};
    kvt_Params0 = &stray;
    EXPECT_FALSE(kvt_OrvTimeEngineTargetDpllPresent());
    kvt_Params0 = nullptr;
}

/* Each start step that fails ends the start with its status and leaves
 * the application running for the stop; the stop removes what was made.
 * A PTP clock that was never made keeps its handle -1, which its delete
 * refuses: that stop reports the failure with the arrays freed and a
 * second stop completes. */
TEST_F(AppStartStop, FailureTailsAndTheSecondStop)
{
    struct Row {
        const char *what;
        uint32_t clocks, ports, streams;
        void (*inject)(exampleAppS *app);
        kvt_StatusE want;      /* of the start; KVT_OK: any failure */
        const char *failLine;  /* logged by the start */
        uint32_t clocksStarted;
        bool firstStopFails;   /* the first stop reports a removal failure */
    };
    static const Row rows[] = {
        {"PTP clock create (no such interface)", 4, 0, 0,
         [](exampleAppS *app) {
             exampleAppClockInterfaceSet(&app->clock[TARGET_DPLL], EXAMPLE_IF_INDEX_CUSTOM, "kvtnosuch0");
         },
         KVT_OK, "exampleAppStartClock: Call to examplePtpClockCreate(1) failed=", 1, true},
        {"association without the NCO-assist clock", 2, 0, 0, [](exampleAppS *) {}, KVT_PARAMETER_INVALID,
         "exampleAppStart() failed to associate Target DPLL with SyncE DPLL or NCO-Assist DPLL with status 2002", 2,
         false},
        {"port create (no such interface)", 4, 1, 0,
         [](exampleAppS *app) {
             exampleAppPortInterfaceSet(&app->port[0], EXAMPLE_IF_INDEX_CUSTOM, "kvtnosuch0");
             exampleAppPortAddressSet(&app->port[0], "10.77.0.1");
         },
         KVT_OK, "exampleAppStartPort: Call to examplePtpPortCreate(0) failed=", 4, false},
        {"stream of a port beyond the port count", 4, 0, 1, [](exampleAppS *app) { app->stream[0].ptpStream.portHandle = 0; },
         KVT_PARAMETER_INVALID, "exampleAppStartStream: stream 0 names port 0 of 0 ports", 4, false},
    };
    bool first = true;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        /* Each run from the host's start: the stop closed the PTP side. */
        if (!first) {
            ASSERT_EQ(envClose(), KVT_OK) << out;
            ASSERT_EQ(envInit(), KVT_OK) << out;
        }
        first = false;
        out.clear();
        ASSERT_EQ(prepare(r.clocks, r.ports, r.streams), KVT_OK) << out;
        r.inject(&gExampleApp);
        const kvt_StatusE s = start();
        if (r.want != KVT_OK)
            EXPECT_EQ(s, r.want);
        else
            EXPECT_NE(s, KVT_OK);
        EXPECT_THAT(out, HasSubstr(r.failLine));
        EXPECT_THAT(out, HasSubstr("exampleAppStart: Completed with status=" + std::to_string(static_cast<int>(s))));
        EXPECT_EQ(exampleAppIsRunning(), 1u) << "the stop removes what a failed start made";
        uint32_t started = 0;
        for (uint32_t i = 0; i < gExampleApp.clockCount; ++i)
            started += gExampleApp.clock[i].started;
        EXPECT_EQ(started, r.clocksStarted);

        out.clear();
        const kvt_StatusE first = stop();
        if (r.firstStopFails) {
            EXPECT_NE(first, KVT_OK);
            EXPECT_THAT(out, HasSubstr("exampleAppStop: Failed removing PTP Clock=0"));
            EXPECT_THAT(out, HasSubstr("exampleAppStop: Something failed during removal, retStatus="));
            EXPECT_EQ(exampleAppIsRunning(), 1u);
            EXPECT_EQ(gExampleApp.clock, nullptr) << "the objects are gone, so are their records";
            out.clear();
            EXPECT_EQ(stop(), KVT_OK) << out;
        } else {
            EXPECT_EQ(first, KVT_OK) << out;
        }
        EXPECT_THAT(out, HasSubstr("exampleAppStop: Application stopped"));
        EXPECT_EQ(exampleAppIsRunning(), 0u);
        EXPECT_EQ(gExampleApp.clock, nullptr);
        EXPECT_EQ(gExampleApp.port, nullptr);
        EXPECT_EQ(gExampleApp.stream, nullptr);
        EXPECT_EQ(kvt_Params0, nullptr);
        EXPECT_EQ(kvt_Params1, nullptr);
        EXPECT_EQ(kvt_Params2, nullptr);
    }
}

/* The host's one call at the end: stop, reference selection stop and the
 * environment's close; a stop that is refused ends it there. */
TEST_F(AppStartStop, ShutdownStopsAndClosesTheEnvironment)
{
    ASSERT_EQ(prepare(4, 0, 0), KVT_OK) << out;
    ASSERT_EQ(start(), KVT_OK) << out;
    ASSERT_EQ(quiet([] { return exampleAppShutdown(); }), KVT_OK) << out;
    envUp = false;
    EXPECT_EQ(exampleAppIsRunning(), 0u);
    EXPECT_EQ(gExampleApp.clock, nullptr);
    /* Not running: the stop refuses and nothing else is done. */
    EXPECT_EQ(quiet([] { return exampleAppShutdown(); }), KVT_INVALID_OPERATION);
}

/* The engine's start-up scenarios run the whole start from the
 * configuration on; without a port their stream cannot start, so both end
 * in a failure, and the engine's shutdown removes what they started. */
TEST_F(AppBase, PkrStartUpsFailCleanlyWithoutAPortAndTheShutdownRemovesWhatTheyStarted)
{
    if (!kvt_TestFifoAllowed())
        GTEST_SKIP() << "needs SCHED_FIFO for the PTP tasks";
    struct Row {
        const char *what;
        kvt_StatusE (*startUp)();
        bool printsFailure;
    };
    static const Row rows[] = {
        {"examplePkrMain", examplePkrMain, true},
        {"examplePkrHybridMain", examplePkrHybridMain, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        out.clear();
        const kvt_StatusE s = quiet(r.startUp);
        envUp = true;
        EXPECT_NE(s, KVT_OK) << out;
        const std::string line = "examplePkrMain: Some startup code did not work. status=" + std::to_string(static_cast<int>(s));
        EXPECT_EQ(out.find(line) != std::string::npos, r.printsFailure) << out;
        EXPECT_EQ(exampleAppIsRunning(), 1u) << "a failed start leaves its objects to the stop";
        /* A stop that reports a failed removal is repeated, as a host would. */
        kvt_StatusE down = quiet([] { return examplePkrAppShutdown(); });
        if (down != KVT_OK)
            down = quiet([] { return examplePkrAppShutdown(); });
        EXPECT_EQ(down, KVT_OK) << out;
        envUp = false;
        EXPECT_EQ(exampleAppIsRunning(), 0u);
        EXPECT_EQ(gExampleApp.clock, nullptr);
        EXPECT_EQ(gExampleApp.stream, nullptr);
        EXPECT_EQ(kvt_Params0, nullptr);
        EXPECT_EQ(kvt_Params1, nullptr);
        EXPECT_EQ(kvt_Params2, nullptr);
        kvt_ExampleResetPkrGlobalCfg();
    }
}

/* ---- end to end against ptp4l ---------------------------------------------------------------------- */

struct E2eCase {
    const char *name;
    Transport transport;
};

void PrintTo(const E2eCase &c, std::ostream *os)
{
    *os << c.name;
}

const E2eCase E2E_CASES[] = {
    {"UdpIpv4", Transport::UDP_IPV4},
    {"Ieee802p3", Transport::IEEE_802_3},
    {"UdpIpv6", Transport::UDP_IPV6},
};

std::string e2eName(const ::testing::TestParamInfo<E2eCase> &i)
{
    return i.param.name;
}

/* Our application in namespace A through an example scenario, on the
 * simulated device and a simulated local clock, the records pointed at A's
 * end of the pair and the transport's addresses by the scenario hook (as
 * orv_timing_app does with --if, --local and --dest); ptp4l in B. */
class AppEndToEnd : public AppBase, public ::testing::WithParamInterface<E2eCase> {
protected:
    void SetUp() override
    {
        if (!isRoot())
            GTEST_SKIP() << "needs root for network namespaces";
        if (!havePtp4l())
            GTEST_SKIP() << "ptp4l not installed";
        if (!kvt_TestFifoAllowed())
            GTEST_SKIP() << "needs SCHED_FIFO for the PTP tasks";
        net = std::make_unique<Ptp4lNetns>("e" + std::to_string(counter++), ourInterface());
        ASSERT_TRUE(net->ok());
        nsNames = {net->ours().name(), net->theirs().name()};
        AppBase::SetUp();
        if (HasFatalFailure())
            return;
        fixtureFill(net->ifOurs());
        ASSERT_EQ(kvt_SockTsModeSet(KVT_SOCK_TS_MODE_SOFTWARE), KVT_OK);
        kvt_SimClockConfigS cfg{};
        kvt_SimClockConfigStructInit(&cfg);
        cfg.initialPhaseNs = startPhaseNs;
        cfg.initialFreqPpb = freqPpb;
        ASSERT_EQ(kvt_SimClockCreate(&cfg, &kvt_TimeSourceRealtime, &simClock), KVT_OK);
        kvt_LocalTimeBaseSimSet(simClock);
        ASSERT_EQ(kvt_DpllSimClockSteer(TARGET_DPLL, simClock), KVT_OK);
        /* PHC 0 of the board is the same clock, with the PHC time engine
         * running: the PTP clock's hardware time commands read the time the
         * stamps are taken in (as orv_timing_app sets it up). */
        board = std::make_unique<kvt_TestTempDir>();
        kvt_OrvSimPhcAttachMode(0, simClock, KVT_ORV_SIM_PHC_CLOCK_TIME);
        kvt_OrvSimPhcSelect(true);
        kvt_OrvBoardPathsS paths{};
        kvt_OrvBoardPathsStructInit(&paths);
        snprintf(paths.phcPrefix, sizeof paths.phcPrefix, "%s/ptp", board->path().c_str());
        snprintf(paths.ovPtpPrefix, sizeof paths.ovPtpPrefix, "%s/ov_ptp", board->path().c_str());
        ASSERT_EQ(kvt_OrvBoardPathsSet(&paths), KVT_OK);
        ASSERT_EQ(kvt_PHXQ_time_engine_start(), KVT_OK);
        warmTimers();
    }

    void TearDown() override
    {
        if (net == nullptr)
            return;
        if (envUp && exampleAppRunning.load() == 1)
            kvt_TestPrinted([] { exampleAppShutdown(); });
        AppBase::TearDown();
        kvt_SockTsModeSet(KVT_SOCK_TS_MODE_HARDWARE);
        if (board != nullptr) {
            kvt_PHXQ_time_engine_stop();
            kvt_OrvBoardPathsSet(nullptr);
            kvt_OrvSimPhcSelect(false);
            kvt_OrvSimPhcAttach(0, nullptr);
            board.reset();
        }
        if (simClock != nullptr) {
            kvt_DpllSimClockSteer(TARGET_DPLL, nullptr);
            kvt_LocalTimeBaseSimSet(nullptr);
            kvt_SimClockDelete(simClock);
        }
        if (HasFailure() && ptp4l != nullptr)
            printf("---- ptp4l output ----\n%s\n", ptp4l->output().c_str());
        ptp4l.reset();
        net.reset();
        /* No namespace left behind. */
        const std::string list = commandOutput("ip netns list");
        for (const std::string &n : nsNames)
            EXPECT_EQ(list.find(n), std::string::npos) << n << " left behind";
    }

    /* The name of our end of the pair; empty: the helper's own. */
    virtual std::string ourInterface() const { return ""; }

    /* The host's adjustments of the records. */
    static kvt_StatusE adjust(exampleAppS *app, void *context)
    {
        auto *self = static_cast<AppEndToEnd *>(context);
        const char *ifName = self->net->ifOurs().c_str();
        uint32_t s = exampleAppClockInterfaceSet(&app->clock[TARGET_DPLL], EXAMPLE_IF_INDEX_CUSTOM, ifName);
        s |= exampleAppPortInterfaceSet(&app->port[0], EXAMPLE_IF_INDEX_CUSTOM, ifName);
        s |= exampleAppPortAddressSet(&app->port[0], self->local.c_str());
        s |= exampleAppStreamDestAddressSet(&app->stream[0], ptpGroupText(self->GetParam().transport));
        if (self->extraAdjust)
            self->extraAdjust(app);
        self->adjusted = true;
        return static_cast<kvt_StatusE>(s);
    }

    /* Runs the scenario inside our namespace (the stack's tasks and sockets
     * stay there). */
    kvt_StatusE run(const char *scenarioName)
    {
        const exampleScenarioS *scenario = exampleScenarioFind(scenarioName);
        EXPECT_NE(scenario, nullptr) << scenarioName;
        if (scenario == nullptr)
            return KVT_ERROR;
        local = ourAddressText(*net, GetParam().transport);
        const exampleScenarioHookS hook{adjust, this, {}};
        envUp = true; /* the scenario starts the environment */
        return quiet([&] { return net->ours().inside([&] { return exampleScenarioRun(scenario, &hook); }); });
    }

    uint32_t streamState(uint32_t handle = 0)
    {
        uint32_t state = 0xFFFFFFFFu;
        kvt_PtpClockWithMutex(0, [&](kvt_PtpClockS *) -> kvt_StatusE {
            kvt_PtpStreamS *st = nullptr;
            if (kvt_PtpStreamDataGet(handle, &st) == KVT_OK && st != nullptr)
                state = st->state;
            return KVT_OK;
        });
        return state;
    }

    struct Counts {
        int threads, timers, fds;
    };
    static Counts counts() { return {threadCount(), kvt_TestTimerCount(), fdCount()}; }

    /* The host's end: everything it started is gone again. */
    void shutdownAndCheck(const Counts &before)
    {
        EXPECT_EQ(quiet([] { return exampleAppShutdown(); }), KVT_OK) << out;
        envUp = false;
        EXPECT_EQ(exampleAppIsRunning(), 0u);
        EXPECT_EQ(gExampleApp.clock, nullptr);
        EXPECT_EQ(kvt_Params0, nullptr);
        EXPECT_TRUE(waitUntil([&] { return threadCount() == before.threads; }, 5000))
            << threadCount() << " threads, " << before.threads << " before";
        EXPECT_EQ(kvt_TestTimerCount(), before.timers);
        EXPECT_EQ(fdCount(), before.fds);
    }

    /* ptp4l's offsets from us: one "master offset" line a Sync, or the
     * "rms" of a summary when it sums several Syncs up. */
    std::vector<long long> offsets() const
    {
        std::vector<long long> v = ptp4l->masterOffsets();
        const std::string text = ptp4l->output();
        static const std::string key = "rms ";
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + key.size())) {
            const char *p = text.c_str() + at + key.size();
            char *end = nullptr;
            const long long x = strtoll(p, &end, 10);
            if (end != p)
                v.push_back(x);
        }
        return v;
    }

    static int counter;
    int64_t startPhaseNs = 0; /* of the simulated clock, against the host clock */
    static constexpr double freqPpb = 0;
    std::unique_ptr<Ptp4lNetns> net;
    std::unique_ptr<Ptp4l> ptp4l;
    std::vector<std::string> nsNames;
    kvt_SimClockS *simClock = nullptr;
    std::unique_ptr<kvt_TestTempDir> board;
    std::string local;
    std::function<void(exampleAppS *app)> extraAdjust;
    bool adjusted = false;
};

int AppEndToEnd::counter = 0;

/* ptp4l is the better master: our multicast slave scenario follows it. */
TEST_P(AppEndToEnd, SlaveScenarioFollowsAPtp4lMaster)
{
    Ptp4lConfig p;
    p.transport = GetParam().transport;
    p.priority1 = 127;
    p.logSyncInterval = -3;
    p.logMinDelayReqInterval = -2;
    ptp4l = std::make_unique<Ptp4l>();
    ASSERT_TRUE(ptp4l->start(*net, p));
    const Counts before = counts();

    ASSERT_EQ(run("examplePtpMulticastSlave"), KVT_OK) << out;
    EXPECT_TRUE(adjusted);
    EXPECT_EQ(gExampleApp.clock[TARGET_DPLL].slave, 1u);
    EXPECT_EQ(gExampleApp.port[0].started, 1u);
    EXPECT_EQ(gExampleApp.stream[0].started, 1u);
    EXPECT_EQ(gExampleApp.stream[0].cguId, kvt_Params0);
    ASSERT_TRUE(waitUntil([&] { return streamState() == KVT_PTP_STREAM_STATE_SLAVE; }, 25000))
        << "state " << streamState();
    /* The engine has the stream's server and gets its measurements. */
    uint32_t servers = 0;
    EXPECT_EQ(kvt_PkrGetDeviceRegisterServerNum(kvt_Params0, &servers), KVT_OK);
    EXPECT_EQ(servers, 1u);
    shutdownAndCheck(before);
}

/* We are the better master: a ptp4l slave measures its offset from us. */
TEST_P(AppEndToEnd, MasterScenarioServesAPtp4lSlave)
{
    /* The simulated clock runs on the host clock, which keeps UTC: an
     * arbitrary timescale, as ptp4l's. */
    extraAdjust = [](exampleAppS *app) { app->clock[TARGET_DPLL].ptpClock.timeProperties.ptpTimescale = KVT_FALSE; };
    const Counts before = counts();
    ASSERT_EQ(run("examplePtpMulticastMaster"), KVT_OK) << out;
    EXPECT_EQ(gExampleApp.clock[TARGET_DPLL].slave, 0u);
    Ptp4lConfig p;
    p.transport = GetParam().transport;
    p.slave = true;
    p.priority1 = 200;
    ptp4l = std::make_unique<Ptp4l>();
    ASSERT_TRUE(ptp4l->start(*net, p));
    ASSERT_TRUE(waitUntil([&] { return offsets().size() >= 5; }, 30000)) << ptp4l->output();
    EXPECT_TRUE(waitUntil([&] { return streamState() == KVT_PTP_STREAM_STATE_MASTER; }, 1000))
        << "state " << streamState();
    const long long median = medianOf(offsets());
    printf("%s: ptp4l's median offset from us %lld ns\n", GetParam().name, median);
    EXPECT_LT(std::llabs(median), 1000000) << "our simulated clock runs on the host clock";
    ptp4l->stop();
    shutdownAndCheck(before);
}

INSTANTIATE_TEST_SUITE_P(Transports, AppEndToEnd, ::testing::ValuesIn(E2E_CASES), e2eName);

/* The board's peer-to-peer start-ups on the interface names they use,
 * against ptp4l with peer delay over IEEE 802.3. */
class BoardP2pStart : public AppEndToEnd {
protected:
    std::string ourInterface() const override { return slaveTest() ? ORV_PTP_P2P_SLAVE_IF : ORV_PTP_P2P_MASTER_IF; }

    void SetUp() override
    {
        savedProfile = examplePtpProfileGet();
        AppEndToEnd::SetUp();
    }

    void TearDown() override
    {
        AppEndToEnd::TearDown();
        examplePtpProfileSet(savedProfile);
    }

    uint32_t savedProfile = 0;

    static bool slaveTest()
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        return name.rfind("Slave", 0) == 0;
    }

    kvt_StatusE startUp(kvt_StatusE (*fn)())
    {
        envUp = true; /* the start-up starts the environment */
        return quiet([&] { return net->ours().inside(fn); });
    }

    /* The start-up's records: one peer-to-peer port, two multicast streams. */
    void checkRecords(bool slave)
    {
        EXPECT_EQ(examplePtpProfileGet(), 1u);
        const exampleAppClockS &clock = gExampleApp.clock[TARGET_DPLL];
        EXPECT_STREQ(clock.ifName, slave ? ORV_PTP_P2P_SLAVE_IF : ORV_PTP_P2P_MASTER_IF);
        EXPECT_EQ(clock.slave, slave ? 1u : 0u);
        EXPECT_EQ(clock.ptpClock.defaultDS.slaveOnly, slave ? KVT_TRUE : KVT_FALSE);
        EXPECT_EQ(clock.ptpClock.profileStrict, KVT_TRUE);
        ASSERT_EQ(gExampleApp.portCount, 1u);
        EXPECT_EQ(gExampleApp.port[0].ptpPort.delayMechanism, KVT_PTP_DELAY_MECHANISM_P2P);
        EXPECT_EQ(gExampleApp.port[0].ptpPort.unicastNegotiation.enabled, KVT_FALSE);
        EXPECT_EQ(0, memcmp(gExampleApp.port[0].ptpPort.localAddr.addressField, net->macOurs(), 6));
        ASSERT_EQ(gExampleApp.streamCount, 2u);
        static const uint8_t groups[2][6] = {{0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E}, {0x01, 0x1B, 0x19, 0x00, 0x00, 0x00}};
        for (uint32_t k = 0; k < 2; ++k) {
            const kvt_PtpStreamCreateS &st = gExampleApp.stream[k].ptpStream;
            EXPECT_EQ(gExampleApp.stream[k].started, 1u) << k;
            EXPECT_EQ(st.unicast, KVT_FALSE) << k;
            EXPECT_EQ(st.destAddr.addressLength, 6u) << k;
            EXPECT_EQ(0, memcmp(st.destAddr.addressField, groups[k], 6)) << k;
        }
    }
};

/* Master on "eth1.2": a ptp4l slave with peer delay measures its offset from us. */
TEST_P(BoardP2pStart, MasterServesAPtp4lPeerDelaySlave)
{
    const Counts before = counts();
    ASSERT_EQ(startUp(OrvPtpEthP2pMasterStart), KVT_OK) << out;
    checkRecords(false);
    Ptp4lConfig p;
    p.transport = Transport::IEEE_802_3;
    p.p2p = true;
    p.slave = true;
    p.priority1 = 200;
    ptp4l = std::make_unique<Ptp4l>();
    ASSERT_TRUE(ptp4l->start(*net, p));
    EXPECT_TRUE(waitUntil([&] { return offsets().size() >= 5; }, 30000)) << ptp4l->output();
    ptp4l->stop();
    shutdownAndCheck(before);
}

/* Slave on "eth1.1": a ptp4l master with peer delay becomes our parent. */
TEST_P(BoardP2pStart, SlaveFollowsAPtp4lPeerDelayMaster)
{
    Ptp4lConfig p;
    p.transport = Transport::IEEE_802_3;
    p.p2p = true;
    p.logSyncInterval = -3;
    /* Counted before ptp4l starts and checked after it stops: none of the
     * descriptors of its run is counted on either side. */
    const Counts before = counts();
    ptp4l = std::make_unique<Ptp4l>();
    ASSERT_TRUE(ptp4l->start(*net, p));
    ASSERT_EQ(startUp(OrvPtpEthP2pSlaveStart), KVT_OK) << out;
    checkRecords(true);
    EXPECT_TRUE(waitUntil([&] {
        return streamState(0) == KVT_PTP_STREAM_STATE_SLAVE || streamState(1) == KVT_PTP_STREAM_STATE_SLAVE;
    }, 25000)) << "states " << streamState(0) << " " << streamState(1) << "\n" << ptp4l->output();
    ptp4l->stop();
    shutdownAndCheck(before);
}

INSTANTIATE_TEST_SUITE_P(Ieee802p3, BoardP2pStart, ::testing::Values(E2E_CASES[1]), e2eName);

/* The board's G.8275.1 grandmaster start-up over IEEE 802.3, from a host
 * record naming our interface and the non-forwardable group, against a
 * ptp4l G.8275.1 slave (alternate comparison, domain 24): ptp4l selects us
 * and measures; the wire carries domain 24 to the group at the board's
 * rates (Announce 8, Sync 16 a second; Delay_Resp gives 16). */
class BoardTelecomStart : public AppEndToEnd {
protected:
    void SetUp() override
    {
        savedProfile = examplePtpProfileGet();
        savedIfIndex = examplePtpInterfaceIndexGet();
        AppEndToEnd::SetUp();
    }
    void TearDown() override
    {
        AppEndToEnd::TearDown();
        OrvPtpTelecomRunningClear();
        examplePtpProfileSet(savedProfile);
        examplePtpInterfaceIndexSet(savedIfIndex);
    }
    uint32_t savedProfile = 0;
    int32_t savedIfIndex = 0;
};

TEST_P(BoardTelecomStart, G8275p1MasterOverIeee802p3ServesAPtp4lTelecomSlave)
{
    OrvPtpAppS record{};
    OrvPtpAppClockS &c = record.clock[0];
    c.inUse = 1;
    c.twoStepFlag = 1;
    c.clockClass = 6;
    c.clockAccuracy = 0x21;
    c.offsetScaledLogVariance = 0x4E5D;
    c.priority1 = 128;
    c.priority2 = 128;
    c.domainNumber = 24;
    c.profile = KVT_PTP_PROFILE_G8275_1_V2;
    OrvPtpAppPortS *entry = OrvPtpAppPortEntryGet(&record, 1, 1);
    entry->streamCfg.configured = 1;
    entry->streamCfg.localPriority = 128;
    ASSERT_EQ(KVT_OK, OrvPtpAppStreamCfgTextSet(entry, "01:80:C2:00:00:0E", nullptr, net->ifOurs().c_str()));

    WireCapture wire;
    const bool capturing = tsharkAvailable() && wire.start(*net, "boardg8275");
    const Counts before = counts();
    envUp = true; /* the start-up starts the environment */
    int result = 1;
    out += kvt_TestPrinted([&] {
        result = net->ours().inside([&] { return OrvPtpTelecomPhaseG8275p1MasterIEEE802_3(&record); });
    });
    ASSERT_EQ(0, result) << out;
    EXPECT_EQ(-3, entry->streamCfg.logAnnounceInterval);
    EXPECT_EQ(-4, entry->streamCfg.logSyncInterval);
    EXPECT_EQ(-4, entry->streamCfg.logMinDelayReqInterval);
    EXPECT_EQ(3, entry->streamCfg.announceReceiptTimeout);

    Ptp4lConfig p;
    ptp4lTelecom(p, false);
    p.slave = true;
    ptp4l = std::make_unique<Ptp4l>();
    ASSERT_TRUE(ptp4l->start(*net, p));
    EXPECT_TRUE(waitUntil([&] { return offsets().size() >= 50; }, 40000)) << ptp4l->output();
    EXPECT_NE(ptp4l->output().find("selected best master clock"), std::string::npos) << ptp4l->output();
    wire.stop();
    ptp4l->stop();
    shutdownAndCheck(before);

    if (!capturing)
        return;
    const std::string ours = ourFramesFilter(Transport::IEEE_802_3, net->macOurs());
    const auto rows = tsharkFields(wire.path(),
                                   {"ptp.v2.messagetype", "ptp.v2.domainnumber", "eth.dst", "ptp.v2.logmessageperiod"},
                                   ours);
    std::map<std::string, int> seen;
    for (const auto &r : rows) {
        seen[r[0]]++;
        EXPECT_EQ(r[1], "24") << "type " << r[0];
        EXPECT_EQ(r[2], "01:80:c2:00:00:0e") << "type " << r[0];
        if (r[0] == "0x0b") {
            EXPECT_EQ(r[3], "-3");
        } else if (r[0] == "0x00" || r[0] == "0x09") {
            EXPECT_EQ(r[3], "-4") << "type " << r[0];
        }
    }
    for (const char *type : {"0x0b", "0x00", "0x09"})
        EXPECT_GT(seen[type], 0) << "no frame of type " << type << " from us";
    printf("board G.8275.1 master: %zu frames from us at domain 24 to 01:80:c2:00:00:0e\n", rows.size());
}

INSTANTIATE_TEST_SUITE_P(Ieee802p3, BoardTelecomStart, ::testing::Values(E2E_CASES[1]), e2eName);

/* The board's power-profile scenarios on the interface names they use,
 * over IEEE 802.3 with peer delay: the utility slave against a ptp4l
 * peer-delay master (domain 0), and the C37.238-2017 ones on the wire
 * (domain 254, which ptp4l does not take). */
class BoardPowerStart : public BoardP2pStart {
protected:
    /* Our frames of the capture: type, domain, destination, interval and
     * the C37.238 TLV's subtype, grandmaster id and inaccuracy. */
    std::vector<std::vector<std::string>> ourFrames(const std::string &path) const
    {
        return tsharkFields(path,
                            {"ptp.v2.messagetype", "ptp.v2.domainnumber", "eth.dst", "ptp.v2.logmessageperiod",
                             "ptp.v2.an.oe.organizationSubType", "ptp.v2.an.oe.grandmasterID",
                             "ptp.v2.an.oe.totalTimeInaccuracy"},
                            ourFramesFilter(Transport::IEEE_802_3, net->macOurs()));
    }
    static std::string rowText(const std::vector<std::string> &r)
    {
        std::string t;
        for (const std::string &f : r)
            t += f + "|";
        return t;
    }
};

constexpr const char *PDELAY_GROUP_TEXT = "01:80:c2:00:00:0e";
constexpr const char *PTP_GROUP_TEXT = "01:1b:19:00:00:00";

/* Utility automation slave on "eth1.1": a ptp4l peer-delay master becomes
 * our parent; we measure the link to it on the peer-delay group. */
TEST_P(BoardPowerStart, SlaveUtilityFollowsAPtp4lPeerDelayMaster)
{
    Ptp4lConfig p;
    p.transport = Transport::IEEE_802_3;
    p.p2p = true;
    p.logSyncInterval = 0;
    p.logAnnounceInterval = 0;
    WireCapture wire;
    const bool capturing = tsharkAvailable() && wire.start(*net, "powerutil");
    const Counts before = counts();
    ptp4l = std::make_unique<Ptp4l>();
    ASSERT_TRUE(ptp4l->start(*net, p));
    ASSERT_EQ(startUp(OrvPtpUtilitySlave), KVT_OK) << out;
    EXPECT_EQ(examplePtpProfileGet(), static_cast<uint32_t>(KVT_PTP_PROFILE_IEC_61850_9_3));
    const kvt_PtpClockCreateS &c = gExampleApp.clock[TARGET_DPLL].ptpClock;
    EXPECT_EQ(c.defaultDS.slaveOnly, KVT_TRUE);
    EXPECT_EQ(c.defaultDS.domainNumber, 0);
    EXPECT_EQ(c.defaultDS.clockQuality.clockClass, 255);
    EXPECT_TRUE(waitUntil([&] {
        return streamState(0) == KVT_PTP_STREAM_STATE_SLAVE || streamState(1) == KVT_PTP_STREAM_STATE_SLAVE;
    }, 30000)) << "states " << streamState(0) << " " << streamState(1) << "\n" << ptp4l->output();
    wire.stop();
    ptp4l->stop();
    shutdownAndCheck(before);
    if (!capturing)
        return;
    int pdelayReq = 0;
    for (const auto &r : ourFrames(wire.path())) {
        EXPECT_EQ(r[1], "0") << rowText(r);
        EXPECT_NE(r[0], "0x0b") << "a slave-only clock announces nothing";
        if (r[0] == "0x02") {
            ++pdelayReq;
            EXPECT_EQ(r[2], PDELAY_GROUP_TEXT) << rowText(r);
        }
    }
    EXPECT_GT(pdelayReq, 0) << "our port measures its link";
}

/* C37.238-2017 grandmaster on "eth1.2", alone on its link: it announces at
 * the profile's intervals in domain 254, with the profile's TLV of the 2017
 * edition behind each Announce, and measures its link on the peer-delay group. */
TEST_P(BoardPowerStart, Master2017AnnouncesWithTheTlvOfItsEdition)
{
    WireCapture wire;
    if (!tsharkAvailable() || !wire.start(*net, "power2017m"))
        GTEST_SKIP() << "needs tshark and dumpcap";
    const Counts before = counts();
    ASSERT_EQ(startUp(OrvPtpPowerMaster2017), KVT_OK) << out;
    const kvt_PtpClockCreateS &c = gExampleApp.clock[TARGET_DPLL].ptpClock;
    EXPECT_EQ(c.defaultDS.domainNumber, 254);
    EXPECT_EQ(c.defaultDS.clockQuality.clockClass, 187);
    EXPECT_TRUE(waitUntil([&] {
        return streamState(0) == KVT_PTP_STREAM_STATE_MASTER || streamState(1) == KVT_PTP_STREAM_STATE_MASTER;
    }, 20000)) << "states " << streamState(0) << " " << streamState(1);
    /* A few Announce messages at one a second. */
    std::this_thread::sleep_for(std::chrono::seconds(4));
    wire.stop();
    shutdownAndCheck(before);

    std::map<std::string, int> seen;
    for (const auto &r : ourFrames(wire.path())) {
        seen[r[0]]++;
        EXPECT_EQ(r[1], "254") << rowText(r);
        if (r[0] == "0x02") {
            EXPECT_EQ(r[2], PDELAY_GROUP_TEXT) << rowText(r);
        }
        if (r[0] != "0x0b" && r[0] != "0x00")
            continue;
        EXPECT_TRUE(r[2] == PDELAY_GROUP_TEXT || r[2] == PTP_GROUP_TEXT) << rowText(r);
        EXPECT_EQ(r[3], "0") << "the profile's Announce and Sync interval: " << rowText(r);
        if (r[0] == "0x0b") {
            EXPECT_EQ(r[4], "0x000002") << "the 2017 edition's TLV: " << rowText(r);
            EXPECT_FALSE(r[5].empty()) << rowText(r);
            EXPECT_FALSE(r[6].empty()) << "totalTimeInaccuracy of the 2017 edition: " << rowText(r);
        }
    }
    EXPECT_GE(seen["0x0b"], 2) << "Announce";
    EXPECT_GE(seen["0x00"], 2) << "Sync";
    EXPECT_GT(seen["0x02"], 0) << "Pdelay_Req";
}

/* C37.238-2017 slave on "eth1.1" behind a grandmaster of the same
 * edition (our engine in the peer's namespace): it takes the grandmaster
 * as its parent and keeps the TLV data of its Announces; on the wire the
 * Announces carry the 2017 TLV and our port measures its link in domain 254
 * on the peer-delay group. */
TEST_P(BoardPowerStart, Slave2017FollowsAGrandmasterOfItsEditionAndKeepsItsTlv)
{
    WireCapture wire;
    const bool capturing = tsharkAvailable() && wire.start(*net, "power2017s");
    const Counts before = counts();
    Child gm;
    ASSERT_TRUE(gm.start({"/usr/bin/env", std::string(POWER_GM_ROLE) + "=" + net->ifTheirs() + "|60", selfPath()},
                         net->theirs().name()));
    ASSERT_EQ(startUp(OrvPtpPowerSlave2017), KVT_OK) << out;
    const kvt_PtpClockCreateS &c = gExampleApp.clock[TARGET_DPLL].ptpClock;
    EXPECT_EQ(c.defaultDS.slaveOnly, KVT_TRUE);
    EXPECT_EQ(c.defaultDS.domainNumber, 254);
    EXPECT_EQ(c.defaultDS.priority1, 255);
    EXPECT_EQ(c.defaultDS.priority2, 255);
    EXPECT_EQ(c.defaultDS.clockQuality.clockClass, 255);
    EXPECT_EQ(c.defaultDS.clockQuality.clockAccuracy, 0x31);

    /* The grandmaster's TLV data, kept by the stream that hears it. */
    kvt_PtpC37p238TlvDataS far{};
    const bool heard = waitUntil([&] {
        for (uint32_t k = 0; k < gExampleApp.streamCount; ++k)
            if (kvt_PtpC37p238StreamFarEndTlvDataGet(gExampleApp.stream[k].ptpStreamHandle, &far) == KVT_OK &&
                far.grandmasterId == POWER_GM_ID)
                return true;
        return false;
    }, 30000);
    EXPECT_TRUE(heard) << "far end id " << far.grandmasterId << "\n" << gm.output().substr(0, 3000);
    EXPECT_EQ(POWER_GM_INACCURACY, far.totalTimeInaccuracy);
    EXPECT_TRUE(waitUntil([&] {
        return streamState(0) == KVT_PTP_STREAM_STATE_SLAVE || streamState(1) == KVT_PTP_STREAM_STATE_SLAVE;
    }, 20000)) << "states " << streamState(0) << " " << streamState(1);
    wire.stop();
    gm.stop();
    shutdownAndCheck(before);
    if (!capturing)
        return;

    int announces = 0, pdelayReq = 0;
    const auto theirs = tsharkFields(wire.path(),
                                     {"ptp.v2.domainnumber", "ptp.v2.an.oe.organizationSubType",
                                      "ptp.v2.an.oe.grandmasterID", "ptp.v2.an.oe.totalTimeInaccuracy"},
                                     "ptp.v2.messagetype == 0x0b");
    for (const auto &r : theirs) {
        ++announces;
        EXPECT_EQ(r[0], "254") << rowText(r);
        EXPECT_EQ(r[1], "0x000002") << "the 2017 edition's TLV: " << rowText(r);
        EXPECT_EQ(r[2], std::to_string(POWER_GM_ID)) << rowText(r);
        EXPECT_EQ(r[3], std::to_string(POWER_GM_INACCURACY)) << rowText(r);
    }
    for (const auto &r : ourFrames(wire.path())) {
        EXPECT_EQ(r[1], "254") << rowText(r);
        EXPECT_NE(r[0], "0x0b") << "a slave-only clock announces nothing";
        if (r[0] == "0x02") {
            ++pdelayReq;
            EXPECT_EQ(r[2], PDELAY_GROUP_TEXT) << rowText(r);
        }
    }
    EXPECT_GT(announces, 0) << "the grandmaster's Announce messages";
    EXPECT_GT(pdelayReq, 0) << "our port measures its link";
}

INSTANTIATE_TEST_SUITE_P(Ieee802p3, BoardPowerStart, ::testing::Values(E2E_CASES[1]), e2eName);

/* Our simulated clock starts well off the host clock, before the PHC time
 * engine starts (which sets the PHC to the CPU time): what our master sends
 * (one-step Sync origins read through the hardware time command, Delay_Resp
 * receive stamps, Announce) must all come from the one time base, so a
 * ptp4l slave on the host clock measures exactly our clock's error. */
class AppEndToEndOffClock : public AppEndToEnd {
protected:
    AppEndToEndOffClock() { startPhaseNs = 4000000; }
};

TEST_P(AppEndToEndOffClock, APtp4lSlaveMeasuresTheErrorOfOurClock)
{
    extraAdjust = [](exampleAppS *app) { app->clock[TARGET_DPLL].ptpClock.timeProperties.ptpTimescale = KVT_FALSE; };
    const Counts before = counts();
    ASSERT_EQ(run("examplePtpMulticastMaster"), KVT_OK) << out;
    Ptp4lConfig p;
    p.transport = GetParam().transport;
    p.slave = true;
    p.priority1 = 200;
    /* Its summary interval: one signed "master offset" line a Sync, never
     * an (unsigned) rms summary. */
    p.logSyncInterval = -7;
    ptp4l = std::make_unique<Ptp4l>();
    ASSERT_TRUE(ptp4l->start(*net, p));
    ASSERT_TRUE(waitUntil([&] { return ptp4l->masterOffsets().size() >= 5; }, 30000)) << ptp4l->output();
    const long long median = medianOf(ptp4l->masterOffsets());
    const double error = kvt_SimClockPhaseNow(simClock);
    printf("%s: ptp4l's median offset from us %lld ns, our clock's error %.0f ns\n", GetParam().name, median, error);
    /* ptp4l's offset is its time minus ours. */
    EXPECT_NEAR(static_cast<double>(median), -error, 1000000.0) << ptp4l->output();
    kvt_OrvSimPhcRequestsS requests{};
    ASSERT_EQ(kvt_OrvSimPhcRequestsGet(0, &requests), KVT_OK);
    EXPECT_GE(requests.sets, 1u) << "the time engine's initial set reached the PHC";
    ptp4l->stop();
    shutdownAndCheck(before);
}

INSTANTIATE_TEST_SUITE_P(Ipv4, AppEndToEndOffClock, ::testing::Values(E2E_CASES[0]), e2eName);

/* The stream pass of the stop, on a scenario run without a peer. */
class AppStopStreamPass : public AppEndToEnd {};

/* A clock-recovery server that cannot be removed keeps the ports, clocks
 * and DPLLs, and the records that describe them; the next stop removes
 * them and completes. */
TEST_P(AppStopStreamPass, AFailedServerRemovalKeepsTheObjectsAndTheirRecords)
{
    ASSERT_EQ(run("examplePtpMulticastSlave"), KVT_OK) << out;
    exampleAppStreamS &stream = gExampleApp.stream[0];
    kvt_ParamsS *const device = stream.cguId;
    ASSERT_NE(device, nullptr);
    /* Point the stream at a device the engine does not know. */
    stream.cguId = gExampleApp.clock[SYNCE_DPLL].cguId;
    out.clear();
    const kvt_StatusE first = quiet([] { return exampleAppStop(&gExampleApp); });
    EXPECT_NE(first, KVT_OK);
    EXPECT_THAT(out, HasSubstr("exampleAppStop: Failed removing PKR stream=0"));
    EXPECT_EQ(out.find("Deleting PTP port"), std::string::npos) << "ports stay";
    EXPECT_EQ(exampleAppIsRunning(), 1u);
    ASSERT_NE(gExampleApp.clock, nullptr) << "records of live objects are kept";
    ASSERT_NE(gExampleApp.port, nullptr);
    ASSERT_NE(gExampleApp.stream, nullptr);
    EXPECT_EQ(gExampleApp.port[0].started, 1u);
    EXPECT_EQ(gExampleApp.clock[TARGET_DPLL].started, 1u);
    EXPECT_EQ(kvt_Params0, device);

    gExampleApp.stream[0].cguId = device;
    out.clear();
    EXPECT_EQ(quiet([] { return exampleAppStop(&gExampleApp); }), KVT_OK) << out;
    EXPECT_EQ(exampleAppIsRunning(), 0u);
    EXPECT_EQ(gExampleApp.clock, nullptr);
    EXPECT_EQ(kvt_Params0, nullptr);
    EXPECT_EQ(quiet([] { return exampleEnvClose(); }), KVT_OK) << out;
    envUp = false;
}

/* A MASTER_ONLY stream has no clock-recovery server: the stream pass
 * leaves it to its port's deletion instead of failing its removal. */
TEST_P(AppStopStreamPass, AMasterOnlyStreamIsLeftToItsPortsDeletion)
{
    extraAdjust = [](exampleAppS *app) { app->stream[0].ptpStream.mode = KVT_PTP_STREAM_MODE_MASTER_ONLY; };
    ASSERT_EQ(run("examplePtpMulticastMaster"), KVT_OK) << out;
    ASSERT_EQ(gExampleApp.stream[0].started, 1u);
    uint32_t servers = 99;
    EXPECT_EQ(kvt_PkrGetDeviceRegisterServerNum(kvt_Params0, &servers), KVT_OK);
    EXPECT_EQ(servers, 0u);
    out.clear();
    EXPECT_EQ(quiet([] { return exampleAppStop(&gExampleApp); }), KVT_OK) << out;
    EXPECT_EQ(out.find("Failed removing"), std::string::npos) << out;
    /* The PTP stop took the port with the node: it is not deleted twice. */
    EXPECT_THAT(out, HasSubstr("exampleAppStop() PTP port portId=0 removed with the PTP node:"));
    EXPECT_EQ(out.find("Already removed"), std::string::npos) << out;
    EXPECT_EQ(out.find("not initialized"), std::string::npos) << out;
    EXPECT_EQ(exampleAppIsRunning(), 0u);
    EXPECT_EQ(quiet([] { return exampleEnvClose(); }), KVT_OK) << out;
    envUp = false;
}

INSTANTIATE_TEST_SUITE_P(Ipv4, AppStopStreamPass, ::testing::Values(E2E_CASES[0]), e2eName);

/* Reference selection end to end: our two-port slave scenario with each
 * port on an interface of its own, a free-running ptp4l master behind each
 * (clockClass 6 behind port 0, 7 behind port 1, both master-only so that
 * neither gives way to what our other port announces), one multicast
 * stream per port, and reference selection running the telecom search
 * with a wait-to-restore time on both stream entries. What is checked is
 * the whole road: the engine's announces and time-outs, the application's
 * PTP events, "RefSelectTask", and its output into the clock-recovery
 * engine's active server and clock 0's parent data set. */
class AppRefSelectEndToEnd : public AppEndToEnd {
protected:
    static constexpr uint32_t WTR_SEC = 15;

    void SetUp() override
    {
        AppEndToEnd::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        second = std::make_unique<Ptp4lNetns>(net->ours(), "r" + std::to_string(counter++), 2);
        ASSERT_TRUE(second->ok());
        nsNames.push_back(second->theirs().name());
        fixtureFill(net->ifOurs(), second->ifOurs());
    }

    void TearDown() override
    {
        if (net != nullptr && HasFailure()) {
            std::string table;
            kvt_TestPrinted([&] { exampleRefSelectDbTableDisplayToBuf(&table); });
            printf("---- reference selection ----\n%s\n", table.c_str());
            if (ptp4l2 != nullptr)
                printf("---- second ptp4l output ----\n%s\n", ptp4l2->output().c_str());
        }
        /* The application first (it has sockets on both pairs), then the
         * second peer, then what the base fixture made. */
        if (envUp && exampleAppRunning.load() == 1 && quiet([] { return exampleAppShutdown(); }) == KVT_OK)
            envUp = false;
        if (exampleRefSelectTaskRunningCheck() == KVT_OK)
            kvt_TestPrinted([] { exampleRefSelectAppStop(); });
        exampleRefSelectEnabled = 0;
        ptp4l2.reset();
        second.reset();
        AppEndToEnd::TearDown();
    }

    /* The host's part before the start: port 1 on the second pair, both
     * streams toward ptp4l's group, and reference selection started with
     * the telecom search (the clock-recovery device is handed to it by the
     * application's clock start). */
    void adjustForTwoMasters(exampleAppS *app)
    {
        uint32_t s = exampleAppPortInterfaceSet(&app->port[1], EXAMPLE_IF_INDEX_CUSTOM, second->ifOurs().c_str());
        s |= exampleAppPortAddressSet(&app->port[1], second->localIp(Transport::UDP_IPV4));
        s |= exampleAppStreamDestAddressSet(&app->stream[1], ptpGroupText(Transport::UDP_IPV4));
        /* The shortest Announce interval of the profile, as the masters
         * send: a 4 s qualification window. */
        for (uint32_t k = 0; k < 2; ++k)
            app->stream[k].ptpStream.logAnnounceInterval = 0;
        exampleRefSelectConfigS config{};
        s |= exampleRefSelectAppStructInit(&config);
        config.bmcAlg = EXAMPLE_REF_SELECT_BMC_TELECOM;
        exampleRefSelectEnabled = 1;
        s |= exampleRefSelectAppStart(&config);
        hostStatus = static_cast<kvt_StatusE>(s);
    }

    /* The database entry of stream k of clock 0 (connectionId -1: none). */
    static exampleRefSelectDbEntryS entryOf(int32_t stream)
    {
        std::vector<exampleRefSelectDbEntryS> all(EXAMPLE_REF_SELECT_DB_ENTRIES);
        uint32_t count = EXAMPLE_REF_SELECT_DB_ENTRIES;
        exampleRefSelectDbEntryS none{};
        exampleRefSelectDbEntryClear(&none);
        if (exampleRefSelectBestServersGet(&count, all.data()) != KVT_OK)
            return none;
        for (uint32_t i = 0; i < count; ++i)
            if (all[i].entryType == EXAMPLE_REF_SELECT_ENTRY_STREAM && all[i].streamId == stream && all[i].clockId == 0)
                return all[i];
        return none;
    }

    /* The stream reference selection has chosen; -1 none (or the clock). */
    static int32_t selectedStream()
    {
        exampleRefSelectDbEntryS best{};
        if (exampleRefSelectActiveServerGet(&best) != KVT_OK || best.entryType != EXAMPLE_REF_SELECT_ENTRY_STREAM)
            return -1;
        return best.streamId;
    }

    /* The engine's active server and the class of clock 0's grandmaster
     * follow the selection of stream k (connection id conn). */
    static bool outputFollows(int32_t conn, uint8_t clockClass)
    {
        uint16_t active = 0xFFFF;
        if (kvt_PkrGetDeviceCurrActiveRef(kvt_Params0, &active) != KVT_OK || active != static_cast<uint16_t>(conn))
            return false;
        kvt_PtpParentDS parent{};
        return kvt_PtpClockParentDsGet(0, &parent) == KVT_OK && parent.grandmasterClockQuality.clockClass == clockClass;
    }

    static double secondsSince(std::chrono::steady_clock::time_point t)
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    }

    std::unique_ptr<Ptp4lNetns> second;
    std::unique_ptr<Ptp4l> ptp4l2;
    kvt_StatusE hostStatus = KVT_ERROR;
};

/* The class-6 master is selected; stopped, the selection moves to the
 * class-7 master once its announces time out; back, the class-6 master is
 * taken again only when the wait-to-restore time has run. */
TEST_P(AppRefSelectEndToEnd, TheBetterMasterIsSelectedLostAndTakenBackAfterWaitToRestore)
{
    Ptp4lConfig better;
    better.transport = Transport::UDP_IPV4;
    better.clockClass = 6;
    better.masterOnly = true;
    better.logSyncInterval = -3;
    better.logMinDelayReqInterval = -2;
    Ptp4lConfig worse = better;
    worse.clockClass = 7;
    ptp4l = std::make_unique<Ptp4l>();
    ptp4l2 = std::make_unique<Ptp4l>();
    ASSERT_TRUE(ptp4l->start(*net, better));
    ASSERT_TRUE(ptp4l2->start(*second, worse));
    extraAdjust = [this](exampleAppS *app) { adjustForTwoMasters(app); };

    ASSERT_EQ(run("examplePtpMulticastTwoPortSlave"), KVT_OK) << out;
    ASSERT_EQ(hostStatus, KVT_OK) << out;
    ASSERT_EQ(gExampleApp.stream[0].started + gExampleApp.stream[1].started, 2u);
    ASSERT_EQ(exampleRefSelectTaskRunningCheck(), KVT_OK);
    ASSERT_NE(kvt_Params0, nullptr);

    /* Both masters reach reference selection, each through its own stream. */
    ASSERT_TRUE(waitUntil(
        [&] {
            const exampleRefSelectDbEntryS a = entryOf(0);
            const exampleRefSelectDbEntryS b = entryOf(1);
            return a.ptpDataValid == 1 && exampleRefSelectEntryClass(&a) == 6 && b.ptpDataValid == 1 &&
                   exampleRefSelectEntryClass(&b) == 7;
        },
        30000));
    const int32_t conn0 = entryOf(0).connectionId;
    const int32_t conn1 = entryOf(1).connectionId;
    ASSERT_NE(conn0, -1);
    ASSERT_NE(conn1, -1);
    ASSERT_NE(conn0, conn1);

    /* The better one is selected, and the engine and clock 0 follow. */
    ASSERT_TRUE(waitUntil([&] { return selectedStream() == 0; }, 15000)) << "selected " << selectedStream();
    ASSERT_TRUE(waitUntil([&] { return outputFollows(conn0, 6); }, 15000));
    ASSERT_EQ(exampleRefSelectEntryWtrSet(conn0, WTR_SEC), KVT_OK);
    ASSERT_EQ(exampleRefSelectEntryWtrSet(conn1, WTR_SEC), KVT_OK);

    /* The better master stops: its announces time out, the other is taken. */
    const auto stopped = std::chrono::steady_clock::now();
    ptp4l->stop();
    ASSERT_TRUE(waitUntil([&] { return selectedStream() == 1; }, 30000)) << "selected " << selectedStream();
    const auto lost = std::chrono::steady_clock::now();
    const double timeout = std::chrono::duration<double>(lost - stopped).count();
    printf("selection moved %.1f s after the better master stopped\n", timeout);
    EXPECT_GE(timeout, 2.0) << "not before the announce receipt time-out";
    EXPECT_EQ(entryOf(0).ptpDataValid, 0u);
    EXPECT_EQ(entryOf(0).wtrActive, 1u) << "the reference that lost the selection waits";

    /* It comes back at once; its data is valid again long before the
     * wait-to-restore time has run, and the selection stays. */
    ASSERT_TRUE(ptp4l->start(*net, better));
    ASSERT_TRUE(waitUntil([&] { return outputFollows(conn1, 7); }, 15000));
    ASSERT_TRUE(waitUntil([&] { return entryOf(0).ptpDataValid == 1; }, 15000));
    const double validAgain = secondsSince(lost);
    EXPECT_EQ(selectedStream(), 1) << "valid again " << validAgain << " s after the loss";
    ASSERT_LT(validAgain, WTR_SEC - 1.0) << "too slow to see the wait";

    /* The wait runs out: the better master is taken back. */
    ASSERT_TRUE(waitUntil([&] { return selectedStream() == 0; }, (WTR_SEC + 15) * 1000)) << "selected "
                                                                                          << selectedStream();
    const double restored = secondsSince(lost);
    printf("taken back %.1f s after the loss (data valid again after %.1f s, wait-to-restore %u s)\n", restored,
           validAgain, WTR_SEC);
    EXPECT_GE(restored, WTR_SEC - 0.5);
    EXPECT_TRUE(waitUntil([&] { return outputFollows(conn0, 6); }, 15000));
    EXPECT_EQ(entryOf(0).wtrActive, 0u);
}

INSTANTIATE_TEST_SUITE_P(Ipv4, AppRefSelectEndToEnd, ::testing::Values(E2E_CASES[0]), e2eName);

} // namespace
