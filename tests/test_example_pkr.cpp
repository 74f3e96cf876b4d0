/* Bring-up of the clock-recovery engine by the application: environment,
 * device records (jump-time profiles, floors, routers), servers, the
 * reconfiguration under another id and the hybrid transients; and the whole
 * bring-up with the timer-driven engine on the simulated timing device. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>
#include <fstream>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <vector>

#include "kvt_DevInstance.h"
#include "kvt_DpllKa1Router.h"
#include "kvt_ExampleMain.h"
#include "kvt_ExamplePkr.h"
#include "kvt_ExamplePkrCfg.h"
#include "kvt_ExamplePkrNotify.h"
#include "kvt_ExamplePkrRouter.h"
#include "kvt_OsSignal.h"
#include "kvt_OsTimer.h"
#include "kvt_Pkr.h"
#include "kvt_TestDpll.h"
#include "kvt_TestExamplePkr.h"
#include "kvt_TestPtpNode.h"
#include "kvt_TestLogFile.h"

namespace {

using AppRecords = kvt_TestPkrAppRecords;

/* The engine on manual cycles with a custom device (type 9). */
class PkrBringUp : public kvt_TestPkrCustomEngine {
protected:
    /* Device on app's target clock, and servers of the given stream slots. */
    void bringUp(AppRecords &app, std::vector<uint16_t> ids)
    {
        // The steps are order-bound: initialise the record, set its DPLL number, add the device,
        // and after that add servers to it. An ASSERT inside a lambda leaves the lambda only, so
        // the later steps would still run.
        exampleAppClockS &clock = app.target();
        kvt_TestPrinted([&] {
            ASSERT_EQ(examplePkrClockCreateStructInit(&clock), KVT_OK);
            clock.pkr.pllId = TARGET_DPLL;
            ASSERT_EQ(examplePkrClockCreate(&clock), KVT_OK);
        });
        // The position in ids is also the index into the stream records, so app needs at least as
        // many streams as there are ids.
        for (uint32_t slot = 0; slot < ids.size(); ++slot) {
            exampleAppStreamS &s = app.streams[slot];
            kvt_TestPrinted([&] {
                ASSERT_EQ(examplePkrStreamCreateStructInit(&s), KVT_OK);
                // The initialiser leaves the stream without a device, so the device and the server
                // id are set between initialisation and creation.
                s.cguId = clock.cguId;
                s.pkr.serverId = ids[slot];
                ASSERT_EQ(examplePkrStreamCreate(&s), KVT_OK);
            });
        }
    }
    // A failed query counts as 0, so an unknown device looks the same as one without servers.
    uint32_t serverCount(kvt_ParamsS *device)
    {
        uint32_t n = 0;
        return kvt_PkrGetDeviceRegisterServerNum(device, &n) == KVT_OK ? n : 0;
    }
    // Asks for a setting of the server and takes success as proof that it is there; the range
    // itself is not used.
    bool serverExists(kvt_ParamsS *device, uint16_t id)
    {
        uint32_t range = 0;
        return kvt_PkrGetServerPullInRange(device, id, &range) == KVT_OK;
    }
    // Its address is what identifies the device to the engine, in the clock and stream records as
    // well as in the queries.
    kvt_ParamsS device{};
};

/* The start resets the configuration (a setting made before it does not
 * survive) and copies the init group into gPkrInit. */
TEST_F(PkrBringUp, EnvironmentStartsFromTheResetConfiguration)
{
    // The fixture has the engine running, and a second start would be refused, so it is closed
    // first.
    kvt_TestPrinted([] { examplePkrEnvClose(); });
    EXPECT_EQ(kvt_PkrIsPkrRunning(), KVT_FALSE);
    // This and the device mode set next are the values that must be gone after the start: 800
    // gives way to 750, and 2 to 0.
    kvt_PkrSetPkrTaskBasePeriodMs(800);
    kvt_PkrSetDevMode(2);
    const std::string said = kvt_TestPrinted([] { EXPECT_EQ(examplePkrEnvInit(), KVT_OK); });
    EXPECT_EQ(kvt_PkrIsPkrRunning(), KVT_TRUE);
    EXPECT_EQ(gPkrInit.taskBasePeriodMs, 750u);
    EXPECT_EQ(gPkrInit.pslFclTaskPeriodMs, 125u);
    EXPECT_EQ(gPkrInit.algGroup, 6u);
    EXPECT_EQ(gPkrInit.initSetting1, 90u);
    EXPECT_EQ(gPkrInit.initSetting3, 80u);
    EXPECT_EQ(kvt_PkrGetDevMode(), 0);
    // 750 is 6 * 125, so the check of the two task periods has nothing to warn about.
    EXPECT_FALSE(kvt_TestHas(said, "is not a multiple of the PSLFCL task period"));
    // A second start is refused with status 2006 but does not disturb the running engine, as the
    // group switch that follows still succeeds.
    EXPECT_EQ(kvt_TestPrinted([] { EXPECT_EQ(examplePkrEnvInit(), KVT_MULTIPLE_INIT_ATTEMPT); }).find("kvt_PkrInit() failed with status = 2006") != std::string::npos, true);
    EXPECT_EQ(examplePkrColdSwitchGroup(), KVT_OK);
    kvt_TestPrinted([] { EXPECT_EQ(examplePkrEnvClose(), KVT_OK); });
    // Switching the group needs a running engine; after the close it is refused with status 2041.
    EXPECT_EQ(kvt_TestPrinted([] { EXPECT_EQ(examplePkrColdSwitchGroup(), KVT_NOT_ALLOWED); }).find("PKR is not running with status = 2041") != std::string::npos, true);
    // Leaves the engine running, as the test found it.
    kvt_TestPrinted([] { ASSERT_EQ(examplePkrEnvInit(), KVT_OK); });
}

TEST_F(PkrBringUp, JumpTimeProfileZeroOnAKaDevice)
{
    kvt_DeviceTypeSet(KVT_DEVICE_TYPE_KA);
    // The two times lie on either side of the 4000 ms floor for this family: 1000 is raised to
    // 4000, while 4500 is kept and causes no message.
    kvt_PkrSetSetTimeExecutionTime(1000);
    kvt_PkrSetStepTimeExecutionTime(4500);
    exampleAppClockS clock{};
    clock.cguId = &device;
    const std::string said = kvt_TestPrinted([&] { ASSERT_EQ(examplePkrClockCreateStructInit(&clock), KVT_OK); });
    const kvt_PkrAddDeviceS &r = clock.pkr;
    EXPECT_EQ(r.jumpTimeDelay_A, 4u);
    EXPECT_EQ(r.jumpTimeDelay_B, 4u);
    EXPECT_EQ(r.jumpTimeDelay_C, 24u);
    EXPECT_EQ(r.packetTreatmentDetectTimeoutSec, 0u);
    EXPECT_EQ(r.setTimeExecutionTime, 4000u);
    EXPECT_EQ(r.stepTimeExecutionTime, 4500u);
    EXPECT_TRUE(kvt_TestHas(said, "examplePkrClockCreateStructInit: overwriting SetTime execution time from 1000 to 4000 ms"));
    EXPECT_FALSE(kvt_TestHas(said, "overwriting StepTime"));
    EXPECT_EQ(kvt_PkrGetSetTimeExecutionTime(), 4000); /* written back */
    EXPECT_EQ(r.devSetting1, 2u);
    EXPECT_EQ(r.devSetting2, 2u);
    // The sequence is a list ended by 0, so ten entries cover the nine steps and the end.
    const std::vector<int32_t> seq(r.jumpTimeSequence, r.jumpTimeSequence + 10);
    EXPECT_EQ(seq, (std::vector<int32_t>{2, 3, 9, 15, 5, 10, 7, 11, 8, 0}));
    EXPECT_EQ(r.stepTimeMaxTimePerAdjustment, 999999999u);
    // The driver router depends on the device family: a Ka device gets the Ka1 router, a custom
    // device its own.
    EXPECT_EQ(r.driverMsgRouter, kvt_DpllKa1MsgRouter);
    EXPECT_EQ(r.userMsgRouter, UserMsgRouter);
    EXPECT_EQ(r.useDriverMsgRouter, KVT_TRUE);
    EXPECT_EQ(r.cguNotify, examplePkrCguNotify);
    EXPECT_EQ(r.serverNotify, examplePkrServerNotify);
    EXPECT_EQ(r.elecNotify, examplePkrElecNotify);
    EXPECT_EQ(r.oneHzNotify, examplePkrOneHzNotify);
}

TEST_F(PkrBringUp, JumpTimeProfileOneAndOtherFamilies)
{
    kvt_PkrSetJumpTimeProfile(1);
    exampleAppClockS clock{};
    clock.cguId = &device;
    kvt_TestPrinted([&] { ASSERT_EQ(examplePkrClockCreateStructInit(&clock), KVT_OK); });
    // Profile 1 has a sequence of its own: four steps and the closing 0.
    const std::vector<int32_t> seq(clock.pkr.jumpTimeSequence, clock.pkr.jumpTimeSequence + 5);
    EXPECT_EQ(seq, (std::vector<int32_t>{15, 16, 1, 8, 0}));
    EXPECT_EQ(clock.pkr.driverMsgRouter, kvt_DpllCustomMsgRouter);
    EXPECT_EQ(clock.pkr.devSetting1, 1u);
    /* Profile 0 on family 9: floor 5000 ms and middle delay 1500 ms. */
    kvt_PkrSetJumpTimeProfile(0);
    kvt_TestPrinted([&] { ASSERT_EQ(examplePkrClockCreateStructInit(&clock), KVT_OK); });
    // 1500 ms in task periods of 125 ms gives 12.
    EXPECT_EQ(clock.pkr.jumpTimeDelay_B, 12u);
    EXPECT_EQ(clock.pkr.setTimeExecutionTime, 5000u);
    EXPECT_EQ(clock.pkr.stepTimeExecutionTime, 5000u);
    /* Any other profile leaves the sequence empty. */
    kvt_PkrSetJumpTimeProfile(7);
    kvt_TestPrinted([&] { ASSERT_EQ(examplePkrClockCreateStructInit(&clock), KVT_OK); });
    // A 0 in first place means the list ends before it begins.
    EXPECT_EQ(clock.pkr.jumpTimeSequence[0], 0);
    kvt_TestFdCapture err;
    EXPECT_EQ(examplePkrClockCreateStructInit(nullptr), KVT_INVALID_POINTER);
    EXPECT_TRUE(kvt_TestHas(err.text(), "Invalid pointer: pClock"));
}

TEST_F(PkrBringUp, AThresholdBelowTheResolutionIsRaisedBeforeTheDeviceIsAdded)
{
    AppRecords app(0, &device);
    exampleAppClockS &clock = app.target();
    kvt_TestPrinted([&] { ASSERT_EQ(examplePkrClockCreateStructInit(&clock), KVT_OK); });
    // Set after initialisation and before creation, because creation is the step that compares the
    // thresholds with the resolution. Both must come out at 600000.
    clock.pkr.stepTimeResolution = 600000;
    const std::string said = kvt_TestPrinted([&] { ASSERT_EQ(examplePkrClockCreate(&clock), KVT_OK); });
    EXPECT_EQ(clock.pkr.stepTimeAdjustTimeThreshold, 600000u);
    EXPECT_EQ(clock.pkr.stepTimeAdjustFreqThreshold, 600000u);
    EXPECT_TRUE(kvt_TestHas(said, std::string(90, '*')));
    EXPECT_TRUE(kvt_TestHas(said, "Warning: stepTimeAdjustTimeThreshold forced to match stepTimeResolution from configuration"));
    EXPECT_TRUE(kvt_TestHas(said, "Warning: stepTimeAdjustFreqThreshold forced to match stepTimeResolution from configuration"));
    EXPECT_TRUE(kvt_TestHas(said, "examplePkrClockCreate: PKR Device="));
    // The device is already registered, so a second add is refused. The removal after it succeeds,
    // which shows the first registration survived.
    const std::string again = kvt_TestPrinted([&] { EXPECT_NE(examplePkrClockCreate(&clock), KVT_OK); });
    EXPECT_TRUE(kvt_TestHas(again, "kvt_PkrAddDevice() failed with status = ")) << again;
    kvt_TestPrinted([&] { EXPECT_EQ(examplePkrClockRemove(&clock), KVT_OK); });
    kvt_TestFdCapture err;
    EXPECT_EQ(examplePkrClockRemove(nullptr), KVT_INVALID_POINTER);
    EXPECT_TRUE(kvt_TestHas(err.text(), "Invalid pointers"));
}

TEST_F(PkrBringUp, ServersFromTheConfigurationAndAFailedAddLeavesNothing)
{
    AppRecords app(2, &device);
    examplePkrCustomSrvParamSet(1, 2, 600);
    kvt_PkrSetSrvSetting43(77);
    // The record's field is compared through a cast to signed, so a negative setting has to come
    // through with its bits unchanged.
    kvt_PkrSetSrvSetting16(-5);
    bringUp(app, {0});
    const kvt_PkrAddServerS &r = app.streams[0].pkr;
    EXPECT_EQ(r.srvSetting43, 77u);
    EXPECT_EQ(static_cast<int32_t>(r.srvSetting16), -5);
    EXPECT_EQ(r.fwdPacketRateType, 64);
    EXPECT_EQ(r.revPacketRateType, 16);
    // -1 marks a server made while no configuration id was in force.
    EXPECT_EQ(r.algTypeMode, -1);
    EXPECT_EQ(r.srvCfgDefault, 1u);
    EXPECT_EQ(r.overrideAlgorithmData[0].param[0], 2u);
    EXPECT_TRUE(serverExists(&device, 0));

    /* The same id again: refused, and the engine keeps the one it had. */
    exampleAppStreamS &dup = app.streams[1];
    kvt_TestPrinted([&] { ASSERT_EQ(examplePkrStreamCreateStructInit(&dup), KVT_OK); });
    EXPECT_EQ(dup.cguId, nullptr);
    dup.cguId = &device;
    // An id not in use so far, so its absence afterwards shows that the failed add left no entry
    // behind.
    dup.pkr.serverId = 300;
    dup.pkr.fwdPacketRateType = 0; /* a record the engine refuses */
    const std::string said = kvt_TestPrinted([&] { EXPECT_NE(examplePkrStreamCreate(&dup), KVT_OK); });
    EXPECT_TRUE(kvt_TestHas(said, "examplePtpEventStreamCreate: kvt_PkrAddServer() failed with status")) << said;
    EXPECT_FALSE(serverExists(&device, 300));
    // The server added first is untouched by the failure.
    EXPECT_EQ(serverCount(&device), 1u);

    kvt_TestPrinted([&] { EXPECT_EQ(examplePkrStreamRemove(&app.streams[0]), KVT_OK); });
    EXPECT_FALSE(serverExists(&device, 0));
    const std::string bad = kvt_TestPrinted([&] { EXPECT_EQ(examplePkrStreamRemove(nullptr), KVT_INVALID_POINTER); });
    EXPECT_TRUE(kvt_TestHas(bad, "examplePkrStreamRemove: Invalid pStream="));
}

TEST_F(PkrBringUp, DebugPrintsCarryTheirPrefix)
{
    AppRecords app(1, &device);
    bringUp(app, {0});
    FILE *out = tmpfile();
    exampleDebugOutputFileSet(out);
    EXPECT_EQ(examplePkrClockDebugPrint(&app.target(), "x."), KVT_OK);
    // A null prefix is allowed and prints the bare names, which is why the check below looks for
    // the name straight after a line break.
    EXPECT_EQ(examplePkrStreamDebugPrint(&app.streams[0], nullptr), KVT_OK);
    // 300 characters do not fit in the prefix buffer; 127 are kept and the last place goes to the
    // terminating NUL.
    EXPECT_EQ(examplePkrClockDebugPrint(&app.target(), std::string(300, 'q').c_str()), KVT_OK);
    EXPECT_EQ(examplePkrEnvDebugPrint(), KVT_OK);
    // Diagnostics return to standard output before the temporary file is closed.
    exampleDebugOutputFileSet(nullptr);
    rewind(out);
    // Room for 65536 bytes; the resize after reading shortens the string to what the file held.
    std::string text(1 << 16, '\0');
    text.resize(fread(text.data(), 1, text.size(), out));
    fclose(out);
    EXPECT_TRUE(kvt_TestHas(text, "x.device.devMode = 0")) << text.substr(0, 400);
    EXPECT_TRUE(kvt_TestHas(text, "\nserver.serverId = 0")) << text.substr(0, 400);
    EXPECT_TRUE(kvt_TestHas(text, "gPkrInit.algGroup = 6"));
    /* The prefix is cut to the 128-character buffer. */
    EXPECT_TRUE(kvt_TestHas(text, std::string(127, 'q') + "devMode = 0"));
    EXPECT_FALSE(kvt_TestHas(text, std::string(128, 'q')));
}

TEST_F(PkrBringUp, ReconfigurationRecreatesTheActiveServerOrAll)
{
    // Runs the same set-up twice, first with only the active server made again and then with the
    // monitoring servers as well.
    for (kvt_BooleanE others : {KVT_FALSE, KVT_TRUE}) {
        kvt_TestPrinted([] { kvt_ExampleResetPkrGlobalCfg(); }); /* servers made under no id (-1) */
        AppRecords app(3, &device);
        bringUp(app, {0, 1, 2});
        // Server 1 becomes the active one, so it has to come back in both rounds while servers 0
        // and 2 depend on the flag.
        ASSERT_EQ(kvt_PkrSetActiveRef(&device, 1), KVT_OK);
        const std::string said =
            kvt_TestPrinted([&] { EXPECT_EQ(examplePkrReconfigureDeviceAndServer(2, others), KVT_OK); });
        EXPECT_EQ(app.target().pkr.pllId, static_cast<uint32_t>(TARGET_DPLL));
        EXPECT_EQ(app.target().slave, 1u);
        EXPECT_TRUE(serverExists(&device, 1)) << said;
        EXPECT_EQ(app.streams[1].pkr.algTypeMode, 2);
        EXPECT_EQ(app.streams[1].pkr.srvSetting8, 15000u);
        // Without the flag the monitoring servers stay removed, and the output tells the caller to
        // make them again.
        EXPECT_EQ(serverExists(&device, 0), others == KVT_TRUE);
        EXPECT_EQ(serverExists(&device, 2), others == KVT_TRUE);
        if (others == KVT_FALSE) {
            EXPECT_TRUE(kvt_TestHas(said, "Other (monitoring) server=0 must be re-created and have compatible GroupType with newACI=2"));
        } else {
            // The configuration id -1 is printed as an unsigned 32-bit number, which gives
            // 4294967295.
            EXPECT_TRUE(kvt_TestHas(said, "Recreate monitoring examplePkrStreamCreate(2) for serverId=2 cid=4294967295")) << said;
            EXPECT_EQ(app.streams[2].pkr.algTypeMode, -1); /* its own id again */
        }
        // The next round adds the same device again, which would be refused if it were still
        // registered.
        kvt_TestPrinted([&] { EXPECT_EQ(examplePkrClockRemove(&app.target()), KVT_OK); });
    }
}

/* The boundary-clock ids set the PA qualification limit (SrvSetting32) to 50
 * or 10000, past the engine's counters (the PA flag could never fall): their
 * servers come up with the longest limit the engine counts, 23, directly and
 * through the reconfiguration reference selection asks for. */
TEST_F(PkrBringUp, ServersComeUpUnderTheBoundaryClockIds)
{
    struct Case {
        int32_t id;
        uint32_t paLimit;
    } const cases[] = {{8, 50}, {9, 50}, {125, 10000}, {126, 10000}};
    for (const Case &c : cases) {
        const int32_t id = c.id;
        SCOPED_TRACE(id);
        // Clears what the previous id has set, so each case starts from the same configuration.
        kvt_TestPrinted([] { kvt_ExampleResetPkrGlobalCfg(); });
        kvt_TestPrinted([&] { ASSERT_EQ(examplePkrSetConfigParameters(id), KVT_OK); });
        const uint32_t paLimit = static_cast<uint32_t>(kvt_PkrGetSrvSetting32());
        // The configuration itself keeps the large limit; the cut to 23 shows up in the server's
        // own data below.
        EXPECT_EQ(paLimit, c.paLimit);
        AppRecords app(2, &device);
        ASSERT_NO_FATAL_FAILURE(bringUp(app, {0, 1}));
        for (uint16_t server : {uint16_t{0}, uint16_t{1}}) {
            EXPECT_TRUE(serverExists(&device, server)) << server;
            EXPECT_EQ(app.streams[server].pkr.algTypeMode, id);
            kvt_PkrServerSMDataS *sm = nullptr;
            ASSERT_EQ(kvt_PkrGetServerSMData(&device, server, &sm), KVT_OK);
            EXPECT_EQ(sm->gstPALimit, KVT_PKR_SM_LIMIT_MAX);
        }
        kvt_TestPrinted([&] { EXPECT_EQ(examplePkrClockRemove(&app.target()), KVT_OK); });
    }

    /* From servers made under no id (-1) to id 8, as reference selection switches. */
    kvt_TestPrinted([] { kvt_ExampleResetPkrGlobalCfg(); });
    AppRecords app(2, &device);
    ASSERT_NO_FATAL_FAILURE(bringUp(app, {0, 1}));
    ASSERT_EQ(kvt_PkrSetActiveRef(&device, 1), KVT_OK);
    const std::string said =
        kvt_TestPrinted([&] { EXPECT_EQ(examplePkrReconfigureDeviceAndServer(8, KVT_FALSE), KVT_OK); });
    EXPECT_TRUE(serverExists(&device, 1)) << said;
    EXPECT_EQ(app.streams[1].pkr.algTypeMode, 8);
    // The stream record also holds the shortened limit, not the 50 that id 8 configures.
    EXPECT_EQ(app.streams[1].pkr.srvSetting32, KVT_PKR_SM_LIMIT_MAX);
    kvt_TestPrinted([&] { EXPECT_EQ(examplePkrClockRemove(&app.target()), KVT_OK); });
}

/* The saved list holds every stream, not a fixed 8. */
TEST_F(PkrBringUp, ReconfigurationKeepsMoreThanEightStreams)
{
    AppRecords app(12, &device);
    std::vector<uint16_t> ids;
    // Ids run from 20 to 31 and so differ from the slot numbers. The active one, 31, sits in the
    // last slot, well past the eighth.
    for (uint16_t i = 0; i < 12; ++i)
        ids.push_back(static_cast<uint16_t>(20 + i));
    bringUp(app, ids);
    ASSERT_EQ(kvt_PkrSetActiveRef(&device, 31), KVT_OK);
    kvt_TestPrinted([&] { EXPECT_EQ(examplePkrReconfigureDeviceAndServer(0, KVT_TRUE), KVT_OK); });
    for (uint16_t id : ids)
        EXPECT_TRUE(serverExists(&device, id)) << id;
    EXPECT_EQ(serverCount(&device), 12u);
    uint16_t active = 0;
    ASSERT_EQ(kvt_PkrGetDeviceCurrActiveRef(&device, &active), KVT_OK);
    kvt_TestPrinted([&] { EXPECT_EQ(examplePkrClockRemove(&app.target()), KVT_OK); });
}

TEST_F(PkrBringUp, ReconfigurationNeedsTheEngineAndRefusesAnInvalidId)
{
    AppRecords app(1, &device);
    bringUp(app, {0});
    // Id 200 is refused by the configuration step with status 2002.
    std::string said = kvt_TestPrinted([&] { EXPECT_EQ(examplePkrReconfigureDeviceAndServer(200, KVT_TRUE), KVT_PARAMETER_INVALID); });
    EXPECT_TRUE(kvt_TestHas(said, "examplePkrReconfigureDeviceAndServer: Call to examplePkrSetConfigParameters() failed with status=2002"));
    EXPECT_FALSE(serverExists(&device, 0)); /* removed before the failing step */
    kvt_TestPrinted([] { examplePkrEnvClose(); });
    // The running check comes first, so a valid id such as 8 does not help while the engine is
    // closed.
    said = kvt_TestPrinted([&] { EXPECT_EQ(examplePkrReconfigureDeviceAndServer(8, KVT_TRUE), KVT_NOT_RUNNING); });
    EXPECT_TRUE(kvt_TestHas(said, "examplePkrReconfigureDeviceAndServer: PKR is not initialized status=2004"));
    kvt_TestPrinted([] { ASSERT_EQ(examplePkrEnvInit(), KVT_OK); });
}

TEST_F(PkrBringUp, HybridTransientRequestsAreCheckedBeforeTheEngineIsTold)
{
    AppRecords app(0, &device);
    bringUp(app, {});
    // 9 is no transient type used here, so the 0 read next must come from the engine.
    uint32_t type = 9;
    ASSERT_EQ(kvt_PkrGetHybridTransientStatus(&device, &type), KVT_OK);
    EXPECT_EQ(type, 0u);
    // The engine is already at type 0, and a request for the current type is refused.
    std::string said = kvt_TestPrinted([&] { EXPECT_EQ(examplePkrHandleHybridTransient(&device, 0), KVT_PARAMETER_INVALID); });
    EXPECT_TRUE(kvt_TestHas(said, "examplePkrHandleHybridTransient: cannot move to the same transient type."));
    said = kvt_TestPrinted([&] { EXPECT_EQ(examplePkrHandleHybridTransient(&device, 2), KVT_PARAMETER_INVALID); });
    EXPECT_TRUE(kvt_TestHas(said, "examplePkrHandleHybridTransient: unsupported hybrid transient setting"));
    EXPECT_EQ(examplePkrHandleHybridTransient(&device, 3), KVT_PARAMETER_INVALID);
    // The refused requests must have left the engine's state as it was.
    ASSERT_EQ(kvt_PkrGetHybridTransientStatus(&device, &type), KVT_OK);
    EXPECT_EQ(type, 0u);
    /* A custom device: the engine only. */
    EXPECT_EQ(examplePkrHandleHybridTransient(&device, 1), KVT_OK);
    ASSERT_EQ(kvt_PkrGetHybridTransientStatus(&device, &type), KVT_OK);
    EXPECT_EQ(type, 1u);
    // Going back to 0 is accepted because the current type is now 1.
    EXPECT_EQ(examplePkrHandleHybridTransient(&device, 0), KVT_OK);
    said = kvt_TestPrinted([&] { EXPECT_EQ(examplePkrHandleHybridTransientType2B(&device, 3), KVT_PARAMETER_INVALID); });
    EXPECT_TRUE(kvt_TestHas(said, "only transient type inactive and quick supported"));
    kvt_TestFdCapture err;
    EXPECT_EQ(examplePkrHybridTransientHook(nullptr, 0), KVT_INVALID_POINTER);
    EXPECT_EQ(examplePkrHybridTransientHook(&device, 0), KVT_OK);
    // The NCO assist switch concerns Ka devices, so on this one it succeeds with nothing to do.
    EXPECT_EQ(examplePkrNcoAssistModeSwitch(&device, 1), KVT_OK); /* not a Ka device */
    kvt_TestPrinted([&] { EXPECT_EQ(examplePkrClockRemove(&app.target()), KVT_OK); });
}

/* ---- the whole bring-up on the simulated timing device ------------------------------------ */

/* Names of this process's threads. */
std::vector<std::string> threadNames()
{
    // Linux lists a process's threads as directories under /proc/self/task, each with its name in
    // a file called comm.
    std::vector<std::string> names;
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return names;
    while (dirent *e = readdir(dir)) {
        // Skips the entries "." and "..", which are not threads.
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        // A thread that ends between the listing and this read leaves an empty name in the list,
        // which does no harm to the search.
        std::getline(in, name);
        names.push_back(name);
    }
    closedir(dir);
    return names;
}

bool threadRuns(const std::string &name)
{
    // The kernel keeps 15 characters of a thread name, so a longer name passed in would not be
    // found.
    for (const auto &n : threadNames())
        if (n == name)
            return true;
    return false;
}

/* A new task names itself once it runs: wait for the name (at most 5 s). */
bool threadShows(const std::string &name)
{
    // 5000 tries with 1 ms between them make the limit of about 5 s; the loop returns as soon as
    // the name appears.
    for (int i = 0; i < 5000; ++i) {
        if (threadRuns(name))
            return true;
        usleep(1000);
    }
    return false;
}

TEST(PkrBringUpOnTheSimulatedDevice, DeviceAndServersUpAndNothingLeftAfterRemoval)
{
    // The engine's tasks need real-time scheduling, which many accounts may not use; the test is
    // skipped there and not failed.
    if (!kvt_TestFifoAllowed())
        GTEST_SKIP() << "SCHED_FIFO threads are not permitted here";
    // Started before the engine, whose timers work by signals, and stopped as the last step of the
    // test.
    ASSERT_EQ(osSignalTaskStart(), KVT_OK);
    kvt_VirtualTimeS vt{};
    kvt_VirtualTimeSet(&vt, 1000 * KVT_NS_PER_SEC);
    kvt_ParamsS *ka = nullptr;
    kvt_TestDpllOpen(&vt, 0, TARGET_DPLL, &ka);
    ASSERT_NE(ka, nullptr);
    // The device type is process-wide, so the old one is kept and restored after the engine is
    // closed.
    const kvt_DeviceTypeE savedType = kvt_DeviceTypeGet();
    kvt_DeviceTypeSet(KVT_DEVICE_TYPE_KA);
    /* The process's first timer id reads as NULL and the platform keeps it
     * unarmed for good: one timer set and deleted takes it before counting. */
    timer_t warm = nullptr;
    kvt_TestPrinted([&] {
        kvt_SetHWTimer(KVT_PKR_TIMER_SIGNAL, &warm, 100000, [](int, int) {}, 0);
        kvt_DeleteHWTimer(KVT_PKR_TIMER_SIGNAL, &warm);
    });
    // Counted after the first timer has been used up, so the count at the end can be required to
    // be equal.
    const int timersBefore = kvt_TestTimerCount();
    {
        // The inner block destroys the application records before the checks for leftovers.
        AppRecords app(3, ka);
        kvt_TestPrinted([] { ASSERT_EQ(examplePkrEnvInit(), KVT_OK); });
        EXPECT_TRUE(threadShows(KVT_PKR_TASK_NAME));
        // The timer-driven engine arms timers of its own, unlike the manual engine in the tests
        // above.
        EXPECT_GT(kvt_TestTimerCount(), timersBefore);
        exampleAppClockS &clock = app.target();
        kvt_TestPrinted([&] {
            ASSERT_EQ(examplePkrClockCreateStructInit(&clock), KVT_OK);
            clock.pkr.pllId = TARGET_DPLL;
            ASSERT_EQ(examplePkrClockCreate(&clock), KVT_OK);
        });
        for (uint16_t slot = 0; slot < 3; ++slot) {
            exampleAppStreamS &s = app.streams[slot];
            kvt_TestPrinted([&] {
                ASSERT_EQ(examplePkrStreamCreateStructInit(&s), KVT_OK);
                s.cguId = ka;
                // Handle and server id are the same number, so the three servers get the ids 0, 1
                // and 2.
                s.pkr.serverId = exampleAppStreamHandleToServerId(slot);
                ASSERT_EQ(examplePkrStreamCreate(&s), KVT_OK);
            });
        }
        uint32_t servers = 0;
        ASSERT_EQ(kvt_PkrGetDeviceRegisterServerNum(ka, &servers), KVT_OK);
        EXPECT_EQ(servers, 3u);
        kvt_PkrDevRefModeE mode = 9;
        EXPECT_EQ(kvt_PkrGetDeviceRefMode(ka, &mode), KVT_OK);
        EXPECT_EQ(mode, KVT_PACKET_MODE);

        kvt_TestPrinted([&] {
            // Servers are removed before the device to which they belong.
            for (auto &s : app.streams)
                EXPECT_EQ(examplePkrStreamRemove(&s), KVT_OK);
            EXPECT_EQ(examplePkrClockRemove(&clock), KVT_OK);
        });
        EXPECT_NE(kvt_PkrGetDeviceRegisterServerNum(ka, &servers), KVT_OK); /* no such device */
        kvt_TestPrinted([] { EXPECT_EQ(examplePkrEnvClose(), KVT_OK); });
    }
    // There is no waiting here, so closing the engine has to have ended its task by the time it
    // returns.
    EXPECT_FALSE(threadRuns(KVT_PKR_TASK_NAME));
    EXPECT_EQ(kvt_TestTimerCount(), timersBefore);
    EXPECT_EQ(kvt_PkrIsPkrRunning(), KVT_FALSE);
    kvt_DeviceTypeSet(savedType);
    kvt_TestPrinted([] { kvt_ExampleResetPkrGlobalCfg(); });
    // The mutex and the instance go before the API and the simulator they depend on.
    kvt_DpllKaParamsMutexDelete(ka);
    kvt_FreeDeviceInstance(&ka);
    kvt_CloseApi();
    kvt_DpllSimStop();
    osSignalTaskStop();
}

} // namespace
