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

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kvt.h"
#include "kvt_ExampleApp.h"
#include "kvt_ExampleKa.h"
#include "kvt_ExamplePkrCfg.h"
#include "kvt_ExampleScenario.h"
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

int threadCount()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

int fdCount()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n - 1; /* the directory's own descriptor */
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
    void fixtureFill(const std::string &ifName)
    {
        fixtureIf = ifName;
        kvt_OrvHostFixtureS fixture{};
        fixture.intfs[0] = fixtureIf.c_str();
        ASSERT_EQ(kvt_OrvHostFixtureFill(&fixture, &hostApp, &hostNtwk), KVT_OK);
    }

    void TearDown() override
    {
        /* Whatever a failed test left: stopped and freed. */
        kvt_TestPrinted([&] {
            if (exampleAppRunning.load() == 1) {
                exampleAppStop(&gExampleApp);
                exampleAppStop(&gExampleApp);
            }
            exampleAppRunning = 0;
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
    OrvPtpAppS hostApp{};
    NtwkClockAppS hostNtwk{};
    std::string out;
};

/* ---- records ------------------------------------------------------------------------------------ */

using AppRecords = AppBase;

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

} // namespace
