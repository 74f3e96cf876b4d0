/* The application's clock-recovery utilities on the real engine (manual
 * cycles, the tests' recording routers): 1 Hz set-up words, forced
 * reference, holdover warm start, PSL/FCL, mode switching, time-stamp
 * logging, and the PLL settling timer on its real signal. */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "kvt_DevInstance.h"
#include "kvt_ExampleMain.h"
#include "kvt_ExamplePkrCfg.h"
#include "kvt_ExampleUtils.h"
#include "kvt_OsSignal.h"
#include "kvt_Pkr.h"
#include "kvt_TestExamplePkr.h"
#include "kvt_TestPtpNode.h"
#include "kvt_TestLogFile.h"
#include "kvt_TestPkrRouter.h"

namespace {

/* The engine (manual cycles) with one device on the recording routers and
 * servers 3 and 4. */
class PkrUtils : public ::testing::Test {
protected:
    // Global configuration is reset and the cycle source switched to manual before kvt_PkrInit;
    // the device must exist before servers 3 and 4 can be added to it. The fatal assertions
    // matter: a failure here keeps the test body from running on a half-built engine.
    void SetUp() override
    {
        kvt_TestPrinted([] { kvt_ExampleResetPkrGlobalCfg(); });
        ASSERT_EQ(kvt_PkrCycleSourceSet(KVT_PKR_CYCLE_MANUAL), KVT_OK);
        kvt_PkrInitS init{};
        kvt_PkrInitStructInit(&init);
        ASSERT_EQ(kvt_PkrInit(&init), KVT_OK);
        kvt_PkrAddDeviceS rec = kvt_TestPkrDeviceRecord(&dev);
        ASSERT_EQ(kvt_PkrAddDevice(device(), &rec), KVT_OK);
        for (uint16_t id : {uint16_t{3}, uint16_t{4}}) {
            kvt_PkrAddServerS s = kvt_TestPkrServerRecord(id);
            ASSERT_EQ(kvt_PkrAddServer(device(), &s), KVT_OK);
        }
    }
    void TearDown() override
    {
        // Teardown deletes the engine while dev is still alive, since the device was registered
        // through a pointer into that member. The cycle source goes back to the timer only after
        // the deletion.
        kvt_PkrDeleteS del{};
        kvt_PkrDeleteStructInit(&del);
        kvt_PkrDelete(&del);
        kvt_PkrCycleSourceSet(KVT_PKR_CYCLE_TIMER);
        kvt_TestPrinted([] { kvt_ExampleResetPkrGlobalCfg(); });
        // Custom words are cleared separately for index 0 and 1, so that the 555 and 16 set in
        // OneHzWordsFromTheArguments cannot replace computed words in a later test.
        for (uint32_t d : {0u, 1u}) {
            examplePkrCustom1HzParamClearAll(d);
            examplePkrCustomSrvParamClearAll(d);
        }
    }
    kvt_ParamsS *device() { return &dev.params; }
    // Reads the 1 Hz words back from the engine, so tests compare what was stored rather than what
    // was passed. On a failed read the test is marked failed and the caller continues with the
    // zeroed structure or whatever the getter left in it.
    kvt_Pkr1HzConfigS oneHz(uint16_t id, uint32_t forward)
    {
        kvt_Pkr1HzConfigS c{};
        EXPECT_EQ(kvt_PkrGetServer1HzConfigData(device(), id, forward, &c), KVT_OK);
        return c;
    }
    kvt_TestPkrDevice dev;
};

TEST_F(PkrUtils, OneHzWordsFromTheArguments)
{
    struct Case {
        uint32_t interval;
        int32_t rate;
        uint32_t word15;
    };
    // Word 15 is checked on both sides of an interval of 30. The longer rows match interval minus
    // 30 (240 gives 210, 31 gives 1), while 20 and 30 both give 10.
    for (const Case &c : {Case{20, 64, 10}, Case{240, 16, 210}, Case{30, 8, 10}, Case{31, 8, 1}}) {
        ASSERT_EQ(exampleConfigure1Hz(device(), 1, 3, 4, c.interval, 1, c.rate, 7), KVT_OK);
        // The params array starts at word 3, so word n sits at index n - 3: word 5 is params[2],
        // word 8 is params[5] and word 15 is params[12].
        const kvt_Pkr1HzConfigS got = oneHz(3, 1);
        EXPECT_EQ(got.disabled, 0u);
        EXPECT_EQ(got.realignmentType, 4u);
        EXPECT_EQ(got.realignmentInterval, c.interval);
        // Word 5 is the interval times the rate, for example 20 * 64 = 1280 in the first row and
        // 240 * 16 = 3840 in the second.
        EXPECT_EQ(got.params[2], c.interval * static_cast<uint32_t>(c.rate)); /* word 5 */
        EXPECT_EQ(got.params[5], 7u);                                         /* word 8 */
        EXPECT_EQ(got.params[12], c.word15) << c.interval;                    /* word 15 */
    }
    /* A custom word replaces the computed one; the other path keeps its own. */
    ASSERT_EQ(examplePkrCustom1HzParamSet(1, 12, 555), KVT_OK);
    // Custom words are addressed by array index, not by word number: index 20 set here is read
    // back as params[20].
    ASSERT_EQ(examplePkrCustom1HzParamSet(1, 20, 16), KVT_OK);
    // The enable argument is stored inverted, so passing 0 here must read back as disabled = 1. By
    // the pattern of the rows above, interval 120 would give 90 in params[12]; reading 555 shows
    // that the custom word won.
    ASSERT_EQ(exampleConfigure1Hz(device(), 0, 3, 1, 120, 1, 64, 1), KVT_OK);
    const kvt_Pkr1HzConfigS got = oneHz(3, 1);
    EXPECT_EQ(got.disabled, 1u);
    EXPECT_EQ(got.params[12], 555u);
    EXPECT_EQ(got.params[20], 16u);
}

TEST_F(PkrUtils, TheReversePathWithoutReversePathSettingIsOnlyLogged)
{
    kvt_PkrSetBUseRevPath(0);
    const kvt_Pkr1HzConfigS before = oneHz(3, 0);
    // With the reverse path switched off, the call returns KVT_OK even for a null device, so that
    // setting is decided before the device matters. The same null device on the forward path gives
    // KVT_INVALID_POINTER in the next test.
    EXPECT_EQ(exampleConfigure1Hz(nullptr, 1, 3, 1, 100, 0, 16, 1), KVT_OK);
    EXPECT_EQ(exampleConfigure1Hz(device(), 1, 3, 1, 100, 0, 16, 1), KVT_OK);
    EXPECT_EQ(oneHz(3, 0).realignmentInterval, before.realignmentInterval);
    kvt_PkrSetBUseRevPath(1);
    EXPECT_EQ(exampleConfigure1Hz(device(), 1, 3, 1, 100, 0, 16, 1), KVT_OK);
    // Once the reverse path is in use the same arguments reach the engine: 100 * 16 = 1600 in word
    // 5.
    EXPECT_EQ(oneHz(3, 0).params[2], 1600u);
}

TEST_F(PkrUtils, FailuresAreLoggedAndReturned)
{
    // Server 99 was never added, so reading its 1 Hz data fails first. Both the getter's line and
    // the closing line with the numeric status 2010 are expected, and the engine's code comes back
    // unchanged.
    std::string said = kvt_TestPrinted([&] { EXPECT_EQ(exampleConfigure1Hz(device(), 1, 99, 1, 100, 1, 16, 1), KVT_TABLE_ENTRY_NOT_FOUND); });
    EXPECT_TRUE(kvt_TestHas(said, "kvt_PkrGetServer1HzConfigData device")) << said;
    EXPECT_TRUE(kvt_TestHas(said, "exampleConfigure1Hz: Failed=2010 (bFwd: 1)")) << said;
    {
        kvt_TestFdCapture err;
        EXPECT_EQ(exampleConfigure1Hz(nullptr, 1, 3, 1, 100, 1, 16, 1), KVT_INVALID_POINTER);
        EXPECT_TRUE(kvt_TestHas(err.text(), "Invalid pointer: hwParams"));
    }
    EXPECT_EQ(examplePkrServer1HzInit(nullptr, 3), KVT_INVALID_POINTER);
}

TEST_F(PkrUtils, ServerOneHzInitTakesBothPathsFromTheConfiguration)
{
    kvt_PkrSetBUseRevPath(1);
    kvt_PkrSetOneHzRealignmentInterval(60);
    kvt_PkrSet1HzEnabled(1);
    ASSERT_EQ(examplePkrServer1HzInit(device(), 4), KVT_OK);
    // One configured interval feeds both paths, but the rates differ: 60 * 64 = 3840 forward and
    // 60 * 16 = 960 in reverse.
    EXPECT_EQ(oneHz(4, 1).params[2], 60u * 64u);
    EXPECT_EQ(oneHz(4, 0).params[2], 60u * 16u);
    EXPECT_EQ(oneHz(4, 1).disabled, 0u);
    /* SrvSetting1 1 skips the forward path. */
    kvt_PkrSetSrvSetting1(1);
    // Changing the interval from 60 to 90 makes the skipped path visible: forward must still show
    // the old 60, while reverse takes the new 90.
    kvt_PkrSetOneHzRealignmentInterval(90);
    ASSERT_EQ(examplePkrServer1HzInit(device(), 4), KVT_OK);
    EXPECT_EQ(oneHz(4, 1).realignmentInterval, 60u);
    EXPECT_EQ(oneHz(4, 0).realignmentInterval, 90u);
}

TEST_F(PkrUtils, ForcedReferenceChecksModeAndReference)
{
    // Mode 3 is refused although server 3 exists, so the error comes from the mode alone. The next
    // call uses the valid mode 1 with 0xFFFF, the no-server id, which is logged as 65535.
    std::string said = kvt_TestPrinted([&] { EXPECT_EQ(examplePkrForceActiveRef(device(), 3, 3), KVT_INVALID_OPERATION); });
    EXPECT_TRUE(kvt_TestHas(said, "examplePkrForceActiveRef: Invalid userMode requested (3)"));
    said = kvt_TestPrinted([&] { EXPECT_EQ(examplePkrForceActiveRef(device(), 1, 0xFFFF), KVT_PARAMETER_INVALID); });
    EXPECT_TRUE(kvt_TestHas(said, "examplePkrForceActiveRef: Switch to protocol mode with invalid serverID=65535"));
    said = kvt_TestPrinted([&] { EXPECT_EQ(examplePkrForceActiveRef(device(), 0, 4), KVT_OK); });
    uint16_t active = 0;
    ASSERT_EQ(kvt_PkrGetDeviceCurrActiveRef(device(), &active), KVT_OK);
    EXPECT_EQ(active, 4);
    // The old reference in the message is server 3, which was therefore active before the call
    // although nothing in this test selected it.
    EXPECT_TRUE(kvt_TestHas(said, "examplePkrForceActiveRef: Changing from PACKET ref=3 to PACKET ref=4")) << said;
    /* Hybrid for a packet server: its mode changes first. */
    said = kvt_TestPrinted([&] { EXPECT_EQ(examplePkrForceActiveRef(device(), 1, 3), KVT_OK); });
    EXPECT_TRUE(kvt_TestHas(said, "Changing the mode of PACKET serverId=3 to HYBRID mode")) << said;
    // The mode is read back from the engine, so the log line alone does not satisfy the test.
    uint32_t hybrid = 0;
    ASSERT_EQ(kvt_PkrIsServerInHybridMode(device(), 3, &hybrid), KVT_OK);
    EXPECT_EQ(hybrid, 1u);
}

TEST_F(PkrUtils, WarmStartOfNoServerMakesNoEngineCall)
{
    const std::string said =
        kvt_TestPrinted([&] { EXPECT_EQ(exampleGetHoldoverAndWarmStartServer(device(), 0xFFFF), KVT_NOT_ALLOWED); });
    EXPECT_TRUE(kvt_TestHas(said, "exampleGetHoldoverAndWarmStartServer: Server=65535 is not valid; status=2041"));
    /* A real server: the first getter without a value yet stops it. */
    const std::string more = kvt_TestPrinted([&] { EXPECT_NE(exampleGetHoldoverAndWarmStartServer(device(), 3), KVT_OK); });
    EXPECT_TRUE(kvt_TestHas(more, "exampleGetHoldoverAndWarmStartServer: Get")) << more;
}

TEST_F(PkrUtils, PslFclFromTheConfigurationReachesTheEngine)
{
    // The values are placed in the global configuration first; the engine sees them when
    // examplePkrReConfigurePSLFCLFromConfig runs. Reading them through kvt_PkrGetPFConfigData
    // proves that second step. The negative offset also checks that the sign survives.
    kvt_PkrSetPslFclStaticOffset(-25);
    kvt_PkrSetPKRFrequencyLockedPhaseSlopeLimit(700);
    kvt_PkrSetAdjSize1HzFCL(2, 12345, 678);
    ASSERT_EQ(examplePkrReConfigurePSLFCLFromConfig(device()), KVT_OK);
    kvt_PkrPFConfigS pf{};
    ASSERT_EQ(kvt_PkrGetPFConfigData(device(), &pf), KVT_OK);
    EXPECT_EQ(pf.PKRFrequencyLockedPhaseSlopeLimit, 700u);
    EXPECT_EQ(pf.adjSize1HzFCL[2], 12345u);
    EXPECT_EQ(pf.FCL_1Hz[2], 678u);
    EXPECT_EQ(pf.staticOffset, -25);
    FILE *out = tmpfile();
    // Both print functions write to the debug output file, so it is redirected to a temporary
    // stream for the two calls.
    exampleDebugOutputFileSet(out);
    EXPECT_EQ(kvt_PFGetConfigureData(device()), KVT_OK);
    EXPECT_EQ(examplePkrPrintPSLFCLLockData(device()), KVT_OK);
    // The redirection has to end before fclose below, otherwise the utilities would keep a pointer
    // to a closed stream.
    exampleDebugOutputFileSet(nullptr);
    // A stream that was just written must be repositioned before it is read; rewind does this and
    // also moves to the start of the text.
    rewind(out);
    std::string text(4096, '\0');
    // The string is cut to the number of bytes actually read, up to 4096, which drops the zero
    // padding.
    text.resize(fread(text.data(), 1, text.size(), out));
    fclose(out);
    EXPECT_TRUE(kvt_TestHas(text, "    PKRFrequencyLockedPhaseS...: 700 ns/s")) << text;
    EXPECT_TRUE(kvt_TestHas(text, "    adjSize1HzFCL[2] :  12345   FCL_1Hz[2]: 678")) << text;
    EXPECT_TRUE(kvt_TestHas(text, "PSL/FCL data: lock:")) << text;
}

TEST_F(PkrUtils, ModeSwitchingAppliesTheIdAndSetsTheServerMode)
{
    const std::string said = kvt_TestPrinted([&] { EXPECT_EQ(examplePkrModeSwitching(device(), 3, 9), KVT_OK); });
    EXPECT_TRUE(kvt_TestHas(said, "examplePkrModeSwitching: Changing mode to ACI9")) << said;
    // The applied id stays in the global configuration after the call, which is why the fixture
    // resets that configuration around each test.
    EXPECT_EQ(kvt_PkrGetConfigId(), 9);
    uint32_t hybrid = 0;
    ASSERT_EQ(kvt_PkrIsServerInHybridMode(device(), 3, &hybrid), KVT_OK);
    EXPECT_EQ(hybrid, 1u); /* DevMode 1 of id 9 */
    EXPECT_EQ(oneHz(3, 1).realignmentType, 4u);
    /* Without a device: the two failure lines, and the engine's refusal. */
    const std::string none = kvt_TestPrinted([&] { EXPECT_NE(examplePkrModeSwitching(nullptr, 3, 8), KVT_OK); });
    EXPECT_TRUE(kvt_TestHas(none, "examplePkrModeSwitching: Failed to call examplePkrSet1HzEnabled(); status=2003.")) << none;
    EXPECT_TRUE(kvt_TestHas(none, "examplePkrModeSwitching: Failed to call examplePkrSetConfigParameters(8); status=2003."));
}

TEST_F(PkrUtils, ReConfigure1HzSettingsRefusesOtherIdsButSetsTheServerMode)
{
    kvt_PkrSetDevMode(1);
    // The overall result is KVT_OK although id 7 is refused: the refusal is only logged, and the
    // call still goes on to set the server mode from DevMode, here 1 for hybrid.
    const std::string said = kvt_TestPrinted([&] { EXPECT_EQ(exampleReConfigure1HzSettings(device(), 4, 7), KVT_OK); });
    EXPECT_TRUE(kvt_TestHas(said, "exampleReConfigure1HzSettings: ACI 7 is not supported by this function; status=2002."));
    EXPECT_TRUE(kvt_TestHas(said, "exampleReConfigure1HzSettings: Failed to call examplePkrSet1HzEnabled(); status=2002."));
    uint32_t hybrid = 0;
    ASSERT_EQ(kvt_PkrIsServerInHybridMode(device(), 4, &hybrid), KVT_OK);
    EXPECT_EQ(hybrid, 1u);
    // After the reset in SetUp the id reads -1, so this value shows that the refused id 7 was not
    // stored.
    EXPECT_EQ(kvt_PkrGetConfigId(), -1); /* nothing applied */
}

TEST_F(PkrUtils, ForceHoldoverAndPullInRangeReachTheEngine)
{
    EXPECT_EQ(examplePkrForceHoldover(device(), KVT_TRUE), KVT_OK);
    // The forced state is checked through the engine's own status flags, where swMH reads 1 while
    // holdover is forced.
    kvt_PkrCGUStatusFlagsS flags{};
    ASSERT_EQ(kvt_PkrGetCGUStatusFlags(device(), &flags), KVT_OK);
    EXPECT_EQ(flags.swMH, 1u);
    EXPECT_EQ(examplePkrForceHoldover(device(), KVT_FALSE), KVT_OK);
    EXPECT_EQ(examplePkrReConfigurePullInRange(device(), 3, 4600), KVT_OK);
    uint32_t range = 0;
    ASSERT_EQ(kvt_PkrGetServerPullInRange(device(), 3, &range), KVT_OK);
    EXPECT_EQ(range, 4600u);
    // Server 77 does not exist in the fixture, so the engine's failure must be both logged and
    // returned.
    const std::string said = kvt_TestPrinted([&] { EXPECT_NE(examplePkrReConfigurePullInRange(device(), 77, 1), KVT_OK); });
    EXPECT_TRUE(kvt_TestHas(said, "examplePkrReConfigurePullInRange: kvt_PkrReconfigureServerPullInRange() failed="));
}

/* ---- time-stamp logging ---------------------------------------------------------------- */

TEST(PkrTsLogging, LinesGoToTheFileOrStandardOutput)
{
    // The fields are given by position, in the order of the column header checked in the next
    // test: flow 3, forward 1, sequence 77, then transmit 0,100,5, receive 0,101,6 and correction
    // 0,9.
    const kvt_PkrTsLogRecordS r = {3, 1, 77, 0, 100, 5, 0, 101, 6, 0, 9};
    const std::string line = "3,1,77, 0,100,5, 0,101,6, 0,9\n";
    EXPECT_EQ(kvt_TestPrinted([&] { EXPECT_EQ(exampleTSLogging(&r), KVT_OK); }), line);

    // mkstemp replaces the six X characters in place, so the path has to be a writable array and
    // not a string literal.
    char path[] = "/tmp/kvt_tslogXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The logger opens the file by name itself, so the descriptor from mkstemp is not needed.
    close(fd);
    ASSERT_EQ(exampleTsLogFileNameSet(path), KVT_OK);
    EXPECT_EQ(exampleTSLogging(&r), KVT_OK);
    EXPECT_EQ(exampleTSLogging(&r), KVT_OK);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Two calls must leave two lines, so the second does not overwrite the first. The file is read
    // without closing the log, so each line must have reached it by the time the call returns.
    EXPECT_EQ(text, line + line);
    unlink(path);

    // Setting a name does not open the file, so a path in a directory that does not exist is
    // accepted here and fails at the first logged record.
    ASSERT_EQ(exampleTsLogFileNameSet("/nonexistent-dir/x.csv"), KVT_OK);
    const std::string said = kvt_TestPrinted([&] { EXPECT_EQ(exampleTSLogging(&r), KVT_IO_ERROR); });
    EXPECT_TRUE(kvt_TestHas(said, "exampleTSLogging: fopen() of /nonexistent-dir/x.csv returned NULL"));
    // The length limit lies between 31 and 32 characters. No record is logged under the accepted
    // 31-character name, so no such file is created.
    EXPECT_EQ(exampleTsLogFileNameSet(std::string(32, 'a').c_str()), KVT_PARAMETER_INVALID);
    EXPECT_EQ(exampleTsLogFileNameSet(std::string(31, 'a').c_str()), KVT_OK);
    // A null name returns logging to standard output. It also keeps the 31-character name from
    // staying in force for later tests in the process.
    EXPECT_EQ(exampleTsLogFileNameSet(nullptr), KVT_OK);
    EXPECT_EQ(kvt_TestPrinted([&] { EXPECT_EQ(exampleTSLogging(&r), KVT_OK); }), line);
}

TEST_F(PkrUtils, TimeStampLoggingOnTheTargetDevice)
{
    // The server logging functions take no device argument and work on the global kvt_Params0, so
    // the test swaps it and keeps the old value.
    kvt_ParamsS *saved = kvt_Params0;
    kvt_Params0 = nullptr;
    EXPECT_EQ(exampleEnableTSLoggingOnServer(3, 10), KVT_OK); /* no device: nothing */
    kvt_Params0 = device();
    const std::string said = kvt_TestPrinted([&] { EXPECT_EQ(exampleEnableTSLoggingOnServer(3, 10), KVT_OK); });
    EXPECT_TRUE(kvt_TestHas(said, "exampleEnableTSLoggingOnServer: TimeStamp logging enabled on serverId=3 for approx. 10 seconds"));
    EXPECT_TRUE(kvt_TestHas(said, "Flow#,FWD,Seq, TxH,L,Ns, RxH,L,Ns, CorrH,L"));
    EXPECT_EQ(exampleDisableTSLoggingOnServer(3), KVT_OK);
    const std::string bad = kvt_TestPrinted([&] { EXPECT_NE(exampleEnableTSLoggingOnServer(55, 10), KVT_OK); });
    EXPECT_TRUE(kvt_TestHas(bad, "exampleEnableTSLoggingOnServer: Call to examplePkrTsLoggingCtrl() failed="));
    // Without this the global would point into the fixture's dev after the test object is gone.
    // The checks above are non-fatal, so a failed one still reaches this line.
    kvt_Params0 = saved;
}

/* ---- PLL settling timer ---------------------------------------------------------------- */

class SettlingTimer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The signal task is started once for the whole suite, and only where SCHED_FIFO threads
        // are permitted; otherwise taskStarted stays false and SetUp skips each test.
        if (kvt_TestFifoAllowed())
            taskStarted = osSignalTaskStart() == KVT_OK;
        /* The process's first timer id reads as NULL and the platform keeps
         * it unarmed for good: one arm and cancel take it before counting. */
        if (taskStarted)
            kvt_TestPrinted([] {
                examplePtpSettlingTimerSet(0, 30, 1);
                examplePtpSettlingTimerSet(0, 30, 0);
            });
    }
    static void TearDownTestSuite()
    {
        if (taskStarted)
            osSignalTaskStop();
        taskStarted = false;
    }
    void SetUp() override
    {
        if (!taskStarted)
            GTEST_SKIP() << "SCHED_FIFO threads are not permitted here";
    }
    void TearDown() override
    {
        // Cancels whatever timer a test left armed. When there is none, the call merely prints a
        // refusal, which the capture keeps out of the test output.
        kvt_TestPrinted([] { examplePtpSettlingTimerSet(0, 0, 0); });
        // The flag is cleared by hand as well, because the override can be set without a timer, as
        // the end of the first test does, and then there is nothing to cancel.
        ClockSettlingTimeActive.store(0);
    }
    static bool taskStarted;
};
bool SettlingTimer::taskStarted = false;

TEST_F(SettlingTimer, ArmTwiceCancelTwiceAndOtherClocks)
{
    // Timers are counted relative to this value, so others already existing in the process do not
    // disturb the checks.
    const int before = kvt_TestTimerCount();
    std::string said = kvt_TestPrinted([] { EXPECT_EQ(examplePtpSettlingTimerSet(0, 30, 1), KVT_OK); });
    EXPECT_EQ(ClockSettlingTimeActive.load(), 1u);
    EXPECT_EQ(exampleGetPtpPLLSettlingTimeOverride(0), 1u);
    EXPECT_EQ(kvt_TestTimerCount(), before + 1);
    // A second arm is refused and leaves the running timer in place rather than restarting it.
    said = kvt_TestPrinted([] { EXPECT_EQ(examplePtpSettlingTimerSet(0, 30, 1), KVT_TABLE_ENTRY_DUPLICATE); });
    EXPECT_TRUE(kvt_TestHas(said, "examplePtpSettlingTimerSet(): Timer for clockHandle=0 already exists. status=2009"));
    said = kvt_TestPrinted([] { EXPECT_EQ(examplePtpSettlingTimerSet(0, 30, 0), KVT_OK); });
    EXPECT_TRUE(kvt_TestHas(said, "examplePtpSettlingTimerSet(): rtsignal=54 timer DELETED at clockHandle=0")) << said;
    EXPECT_EQ(ClockSettlingTimeActive.load(), 0u);
    EXPECT_EQ(kvt_TestTimerCount(), before);
    said = kvt_TestPrinted([] { EXPECT_EQ(examplePtpSettlingTimerSet(0, 30, 0), KVT_TABLE_ENTRY_NOT_FOUND); });
    EXPECT_TRUE(kvt_TestHas(said, "examplePtpSettlingTimerSet(): No timer at clockHandle=0 to cancel. status=2010"));
    // With one clock, handle 0 is the sole valid one: 1 is the first value past the limit and 5
    // lies well beyond it. The setters return KVT_TABLE_FULL, while the getter has no status to
    // return and reports 0.
    for (uint32_t handle : {1u, 5u}) {
        said = kvt_TestPrinted([&] {
            EXPECT_EQ(examplePtpSettlingTimerSet(handle, 30, 1), KVT_TABLE_FULL);
            EXPECT_EQ(exampleSetPtpPLLSettlingTimeOverride(handle, 1), KVT_TABLE_FULL);
            EXPECT_EQ(exampleGetPtpPLLSettlingTimeOverride(handle), 0u);
        });
        EXPECT_TRUE(kvt_TestHas(said, "examplePtpSettlingTimerSet(): provided clockHandle=" + std::to_string(handle) +
                                  " exceeds max clocks=1 failure=2007"));
        EXPECT_TRUE(kvt_TestHas(said, "exampleSetPtpPLLSettlingTimeOverride(): provided clockHandle="));
        EXPECT_TRUE(kvt_TestHas(said, "exampleGetPtpPLLSettlingTimeOverride(): provided clockHandle="));
    }
    // The override also works without a timer: the one armed above is already cancelled, yet the
    // getter reads 1.
    EXPECT_EQ(exampleSetPtpPLLSettlingTimeOverride(0, 1), KVT_OK);
    EXPECT_EQ(exampleGetPtpPLLSettlingTimeOverride(0), 1u);
}

TEST_F(SettlingTimer, ExpiresOnItsSignalAndLeavesNoTimerBehind)
{
    const int before = kvt_TestTimerCount();
    // Repeating the cycle exposes leftovers: a record not released would make the next arm fail as
    // a duplicate, and a timer not deleted would raise the count.
    for (int cycle = 0; cycle < 3; ++cycle) {
        kvt_TestPrinted([] { ASSERT_EQ(examplePtpSettlingTimerSet(0, 1, 1), KVT_OK); });
        EXPECT_EQ(ClockSettlingTimeActive.load(), 1u);
        // The timer runs for 1 second; the 10 second limit only bounds the wait on a slow machine.
        // The steady clock keeps the limit independent of changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ClockSettlingTimeActive.load() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(ClockSettlingTimeActive.load(), 0u) << "cycle " << cycle;
        /* The callout deletes the spent timer before it lets go of the record. */
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(kvt_TestTimerCount(), before) << "cycle " << cycle;
        // KVT_TABLE_ENTRY_NOT_FOUND shows that expiry released the record too, not just the flag
        // and the timer.
        const std::string said = kvt_TestPrinted([] { EXPECT_EQ(examplePtpSettlingTimerSet(0, 1, 0), KVT_TABLE_ENTRY_NOT_FOUND); });
        EXPECT_TRUE(kvt_TestHas(said, "No timer at clockHandle=0 to cancel. status=2010"));
    }
}

/* A signal of another timer, or a late one with the timer still running,
 * is not its expiry. */
TEST_F(SettlingTimer, OtherSignalsAndEarlySignalsAreIgnored)
{
    kvt_TestPrinted([] { ASSERT_EQ(examplePtpSettlingTimerSet(0, 30, 1), KVT_OK); });
    // The handler is called directly, without waiting for a real signal. 53 differs from the 54
    // named in the deletion message, so the call must leave the flag set.
    examplePtpSettlingTimerFn(53, 0);
    EXPECT_EQ(ClockSettlingTimeActive.load(), 1u);
    // Here the signal number is the right one, but the 30 second timer was armed a moment ago and
    // still has time left, so the handler must not treat the call as expiry. TearDown cancels the
    // timer.
    examplePtpSettlingTimerFn(EXAMPLE_SETTLING_TIMER_SIGNAL, 0);
    EXPECT_EQ(ClockSettlingTimeActive.load(), 1u);
}

} // namespace
