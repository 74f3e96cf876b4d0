/* Stress of the board engines' stop paths: the alarm engine stopped and
 * started while PTSF alarms are raised from other threads (the clock task's
 * way), and the ToD engine started and stopped while other threads ask
 * whether it runs (the warm start's way). Each runs for the stress length
 * (kvt_TestStress.h); the sanitizer builds judge them: no queue or record
 * used after its free, no double free, no data race. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kvt.h"
#include "kvt_TestLogFile.h"
#include "kvt_TestPtpAppServer.h"
#include "kvt_TestStress.h"
#include "kvt_TestTodBoard.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point stressEnd()
{
    return Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(kvt_TestStressSeconds() * 1000));
}

/* Raisers flip the phase and frequency PTSF of their own streams; the main thread stops the alarm tasks (monitor,
 * event task and queue) and starts them again, over and over. Reports that
 * reach the recording server in between are the PTP application's. */
TEST(StressBoardEngines, AlarmEngineStoppedAndStartedWhilePtsfAlarmsAreRaised)
{
    kvt_TestPtpAppServer ptpApp;
    ASSERT_TRUE(ptpApp.ok());
    OrvAlarmSendWaitMsSet(5);
    OrvAlarmMonitorPeriodMsSet(20);
    /* The raisers' traces while the queue is full or gone go to a file. */
    kvt_TestFdCapture out(1);

    std::atomic<bool> stop{false};
    std::atomic<uint32_t> raised{0};
    std::vector<std::thread> raisers;
    /* More raisers than processors, so that some are preempted between
     * loading the queue and sending on it. */
    for (uint32_t stream = 0; stream < 16; ++stream) {
        raisers.emplace_back([&, stream] {
            uint32_t value = 1;
            while (!stop.load()) {
                OrvPtsfAlarmEvaluate(stream, KVT_PTSF_PHASE, value);
                OrvPtsfAlarmEvaluate(stream, KVT_PTSF_FREQUENCY, value);
                value ^= 1;
                raised.fetch_add(2);
                /* Without a queue every raise is refused at once: pace
                 * them then; with one, a full queue paces them. */
                if (examplePtpAlarmEventMsgQueueGet() == nullptr)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    uint32_t cycles = 0;
    const auto end = stressEnd();
    while (Clock::now() < end) {
        ASSERT_EQ(kvt_alarm_tasks_start(), KVT_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(cycles % 3 * 5));
        ASSERT_EQ(kvt_alarm_monitor_task_stop(), KVT_OK);
        EXPECT_EQ(examplePtpAlarmEventMsgQueueGet(), nullptr);
        ++cycles;
    }
    stop = true;
    for (auto &t : raisers)
        t.join();
    EXPECT_GT(cycles, 3u);
    EXPECT_GT(raised.load(), 0u);
    EXPECT_GT(ptpApp.reports(), 0u) << "reports reached the PTP application between the stops";
    OrvAlarmSendWaitMsSet(2000);
    OrvAlarmMonitorPeriodMsSet(0);
}

/* Readers ask whether the ToD engine runs (as the warm start does from its
 * own thread) while the main thread starts and stops it on the simulated
 * board. */
TEST(StressBoardEngines, TodEngineStartedAndStoppedWhileItsStateIsRead)
{
    kvt_TestTodBoard tb;
    ASSERT_EQ(kvt_PHXQ_time_engine_start(), KVT_OK);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> seenRunning{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                if (kvt_OrvTodEngineRunning())
                    seenRunning.fetch_add(1);
                (void)kvt_PHXQ_get_step_time_ready();
                std::this_thread::yield();
            }
        });
    }
    uint32_t cycles = 0;
    const auto end = stressEnd();
    while (Clock::now() < end) {
        ASSERT_EQ(kvt_PHXQ_tod_engine_start(), KVT_OK);
        EXPECT_EQ(kvt_PHXQ_tod_engine_start(), KVT_MULTIPLE_INIT_ATTEMPT);
        std::this_thread::sleep_for(std::chrono::milliseconds(cycles % 4 * 10));
        ASSERT_EQ(kvt_PHXQ_tod_engine_stop(), KVT_OK);
        EXPECT_FALSE(kvt_OrvTodEngineRunning());
        ++cycles;
    }
    stop = true;
    for (auto &t : readers)
        t.join();
    EXPECT_GT(cycles, 3u);
    EXPECT_GT(seenRunning.load(), 0u);
    EXPECT_EQ(kvt_PHXQ_time_engine_stop(), KVT_OK);
}

} // namespace
