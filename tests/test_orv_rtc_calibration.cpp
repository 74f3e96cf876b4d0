/* The Dorvan RTC calibration task: create and delete with their results and
 * report lines, the calibration period setting, and the task's rounds (PHC
 * time in the report line, the ToD change event at a recording ToD service,
 * the outcome on standard output, the ToD-change-sent flag) on the
 * simulated PHC. */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "kvt.h"
#include "kvt_TestBoardTime.h"
#include "kvt_TestLogFile.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

class OrvRtcCalibration : public testing::Test {
protected:
    void SetUp() override
    {
        /* The task's report lines are printed at once on the log output;
         * line buffering hands each of them to the captured text as it is
         * written (the log task flushes only after the queued records). */
        ASSERT_EQ(setvbuf(log.file(), nullptr, _IOLBF, 4096), 0);
        ASSERT_EQ(kvt_TraceInit(log.file()), KVT_OK);
        ASSERT_FALSE(dir.path().empty());
        todPath = dir.file("TodRpcxMsg.socket");
        ASSERT_EQ(OrvRpcxSocketPathSet(ORV_RPCX_SERVER_TOD, todPath.c_str()), KVT_OK);
        kvt_RpcxTimeoutSet(2000, 2000);
        OrvTodChangeSentSet(0);
    }
    void TearDown() override
    {
        OrvDorvanRtcCalibrationTaskDelete();
        if (server != nullptr)
            kvt_RpcxServerStop(server);
        if (engineRunning) {
            EXPECT_EQ(kvt_PHXQ_time_engine_stop(), KVT_OK);
        }
        board.reset();
        OrvRpcxSocketPathSet(ORV_RPCX_SERVER_TOD, nullptr);
        kvt_RpcxTimeoutSet(KVT_RPCX_DEFAULT_TIMEOUT_MS, KVT_RPCX_DEFAULT_TIMEOUT_MS);
        OrvDorvanRtcCalibrationPeriodSet(KVT_ORV_RTC_CAL_PERIOD_DEFAULT_S);
        OrvTodChangeSentSet(0);
        kvt_TraceClose(log.file());
    }
    void startTod()
    {
        server = kvt_RpcxServerStart(todPath.c_str());
        ASSERT_NE(server, nullptr);
    }
    /* The PHC time engine on a simulated PHC 0 whose time is set to sec,
     * after the engine's own start-up set (to the CPU time), which comes
     * before its first sample. */
    void startEngineAt(uint64_t sec)
    {
        board = std::make_unique<kvt_TestSimBoard>();
        ASSERT_EQ(kvt_PHXQ_time_engine_start(), KVT_OK);
        engineRunning = true;
        kvt_OrvTimeSampleS first{};
        ASSERT_TRUE(kvt_TestWaitSample(0, &first));
        const kvt_U64S s = kvt_U64FromNative(sec);
        ASSERT_EQ(kvt_PHXQ_set_time(&s, 0), KVT_OK);
    }
    /* True once the server recorded count ToD change events. */
    bool waitCalls(uint32_t count, int timeoutMs = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (kvt_RpcxServerCallCountOf(server, ORV_RPCX_TOD_CHANGE_EVENT) >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    kvt_TestLogFile log;
    kvt_TestTempDir dir;
    std::string todPath;
    kvt_RpcxServer *server = nullptr;
    std::unique_ptr<kvt_TestSimBoard> board;
    bool engineRunning = false;
};

TEST(OrvRtcCalibrationPeriod, DefaultIsHalfADayAndZeroIsRefused)
{
    EXPECT_EQ(OrvDorvanRtcCalibrationPeriodGet(), 43200u);
    EXPECT_EQ(OrvDorvanRtcCalibrationPeriodSet(0), KVT_PARAMETER_INVALID);
    EXPECT_EQ(OrvDorvanRtcCalibrationPeriodGet(), 43200u);
    EXPECT_EQ(OrvDorvanRtcCalibrationPeriodSet(7), KVT_OK);
    EXPECT_EQ(OrvDorvanRtcCalibrationPeriodGet(), 7u);
    EXPECT_EQ(OrvDorvanRtcCalibrationPeriodSet(0xFFFFFFFFu), KVT_OK);
    EXPECT_EQ(OrvDorvanRtcCalibrationPeriodGet(), 0xFFFFFFFFu);
    EXPECT_EQ(OrvDorvanRtcCalibrationPeriodSet(KVT_ORV_RTC_CAL_PERIOD_DEFAULT_S), KVT_OK);
}

TEST_F(OrvRtcCalibration, CreateDeleteAndTheirReports)
{
    EXPECT_EQ(OrvDorvanRtcCalibrationTaskDelete(), 0);
    EXPECT_TRUE(log.waitFor("OrvDorvanRtcCalibrationTaskDelete(): Dorvan rtc calibration task is not running!!!"));

    ASSERT_EQ(OrvDorvanRtcCalibrationTaskCreate(), KVT_OK);
    EXPECT_TRUE(log.waitFor("OrvDorvanRtcCalibrationTask(): Dorvan RTC Calibration: RTC Calibration task started"));
    EXPECT_EQ(OrvDorvanRtcCalibrationTaskCreate(), KVT_MULTIPLE_INIT_ATTEMPT);

    /* The default period: the delete cancels the task in its sleep, before
     * any round. */
    EXPECT_EQ(OrvDorvanRtcCalibrationTaskDelete(), 0);
    EXPECT_TRUE(log.waitFor("OrvDorvanRtcCalibrationTaskDelete():Dorvan rtc calibration task stopped!!!"));
    EXPECT_EQ(log.occurrences("Starting Dorvan RTC calibration"), 0u);
    EXPECT_EQ(OrvTodChangeSentGet(), 0u);

    /* The handle was cleared: a second delete finds none, a create works again. */
    EXPECT_EQ(OrvDorvanRtcCalibrationTaskDelete(), 0);
    EXPECT_TRUE(log.waitFor("Dorvan rtc calibration task is not running!!!", 2));
    ASSERT_EQ(OrvDorvanRtcCalibrationTaskCreate(), KVT_OK);
    EXPECT_TRUE(log.waitFor("RTC Calibration task started", 2));
    EXPECT_EQ(OrvDorvanRtcCalibrationTaskDelete(), 0);
}

TEST_F(OrvRtcCalibration, EachPeriodSendsTheTodChangeEventWithThePhcTime)
{
    startTod();
    startEngineAt(1000000);
    ASSERT_EQ(OrvDorvanRtcCalibrationPeriodSet(1), KVT_OK);
    CaptureStdout();
    ASSERT_EQ(OrvDorvanRtcCalibrationTaskCreate(), KVT_OK);
    const bool twoRounds = waitCalls(2);
    EXPECT_EQ(OrvDorvanRtcCalibrationTaskDelete(), 0);
    const std::string out = GetCapturedStdout();
    ASSERT_TRUE(twoRounds);

    kvt_RpcxServerCallS call;
    ASSERT_TRUE(kvt_RpcxServerCallGet(server, 0, &call));
    EXPECT_EQ(call.functionId, ORV_RPCX_TOD_CHANGE_EVENT);
    ASSERT_EQ(call.params.size(), 1u);
    EXPECT_EQ(call.params[0], (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(OrvTodChangeSentGet(), 1u);
    EXPECT_NE(out.find("ovVQXCallTodChangeEvent success\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("ovVQXCallTodChangeEvent fail"), std::string::npos) << out;

    /* The report line names the PHC's seconds (set to 1,000,000 above, about
     * a second before the first round) and the wall-clock time as ctime text. */
    const std::string text = log.text();
    const std::string head = "OrvDorvanRtcCalibrationTask(): Starting Dorvan RTC calibration:";
    const size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos) << text;
    const unsigned long phcSec = std::stoul(text.substr(at + head.size()));
    EXPECT_GE(phcSec, 1000000ul);
    EXPECT_LE(phcSec, 1000030ul);
    const size_t cpu = text.find(" cpu_time=", at);
    ASSERT_NE(cpu, std::string::npos);
    char now[32] = "";
    const time_t t = time(nullptr);
    ASSERT_NE(ctime_r(&t, now), nullptr);
    /* ctime text: the weekday, month and year of now (a round just ran). */
    EXPECT_EQ(text.substr(cpu + 10, 3), std::string(now, 3));
    EXPECT_EQ(text.substr(cpu + 10 + 20, 4), std::string(now + 20, 4));
}

TEST_F(OrvRtcCalibration, AFailedCallIsPrintedAndStillSetsTheFlag)
{
    /* No ToD service; no time engine either: the PHC read fails (traced) and
     * the round goes on with time 0.0. */
    ASSERT_EQ(OrvDorvanRtcCalibrationPeriodSet(1), KVT_OK);
    CaptureStdout();
    ASSERT_EQ(OrvDorvanRtcCalibrationTaskCreate(), KVT_OK);
    const bool round = log.waitFor("Starting Dorvan RTC calibration:0.0 cpu_time=");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (OrvTodChangeSentGet() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(OrvDorvanRtcCalibrationTaskDelete(), 0);
    const std::string out = GetCapturedStdout();
    ASSERT_TRUE(round) << log.text();
    EXPECT_TRUE(log.waitFor("kvt_PHXQ_get_time: Get time error, time engine not running yet..."));
    EXPECT_EQ(OrvTodChangeSentGet(), 1u);
    EXPECT_NE(out.find("ovVQXCallTodChangeEvent fail\n"), std::string::npos) << out;
}

TEST_F(OrvRtcCalibration, ADeleteDuringTheRemoteCallWaitsForTheCallToEnd)
{
    /* The ToD service holds its answer; the delete arriving meanwhile does not
     * cut the call (nor the remote-call library's state) short: the task ends
     * at its next sleep, after the call has failed on its time-out. */
    startTod();
    kvt_RpcxServerAnswerS slow{};
    slow.hang = 1;
    kvt_RpcxServerAnswerSet(server, ORV_RPCX_TOD_CHANGE_EVENT, slow);
    kvt_RpcxTimeoutSet(2000, 1000);
    ASSERT_EQ(OrvDorvanRtcCalibrationPeriodSet(1), KVT_OK);
    CaptureStdout();
    ASSERT_EQ(OrvDorvanRtcCalibrationTaskCreate(), KVT_OK);
    const bool called = waitCalls(1);
    EXPECT_EQ(OrvDorvanRtcCalibrationTaskDelete(), 0);
    const std::string out = GetCapturedStdout();
    ASSERT_TRUE(called);
    EXPECT_EQ(OrvTodChangeSentGet(), 1u);
    EXPECT_NE(out.find("ovVQXCallTodChangeEvent fail\n"), std::string::npos) << out;

    /* A new task works with a service that answers again. */
    kvt_RpcxServerAnswerSet(server, ORV_RPCX_TOD_CHANGE_EVENT, kvt_RpcxServerAnswerS{});
    OrvTodChangeSentSet(0);
    CaptureStdout();
    ASSERT_EQ(OrvDorvanRtcCalibrationTaskCreate(), KVT_OK);
    const bool again = waitCalls(2);
    EXPECT_EQ(OrvDorvanRtcCalibrationTaskDelete(), 0);
    const std::string out2 = GetCapturedStdout();
    ASSERT_TRUE(again);
    EXPECT_NE(out2.find("ovVQXCallTodChangeEvent success\n"), std::string::npos) << out2;
}

} // namespace
