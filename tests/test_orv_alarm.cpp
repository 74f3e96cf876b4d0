/* Alarm engine: hysteresis and stall sequences as tables, the port-fault
 * and ESMC-lost checks with their messages, the queue's bounded wait and
 * drops, the 284-byte message and the 276-byte report as they reach a
 * recording remote-call server, a hung server, the event task without a
 * queue, and the tasks' start and stop. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kvt.h"
#include "kvt_TestLogFile.h"
#include "kvt_TestOrvAlarm.h"
#include "kvt_TestSlowWaiter.h"

namespace {

/* ---- hysteresis ---- */

TEST(OrvAlarmHysteresis, SequencesAsTables)
{
    struct Seq {
        const char *name;
        std::vector<uint32_t> samples; /* 1 present, 0 absent */
        std::vector<uint32_t> results;
    };
    const Seq seqs[] = {
        {"three present raise", {1, 1, 1, 1}, {0, 0, 1, 0}},
        {"absent while rising restarts", {1, 1, 0, 1, 1, 1}, {0, 0, 0, 0, 0, 1}},
        {"five absent clear", {1, 1, 1, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0, 0, 1, 0}},
        {"present while clearing goes back to raised",
         {1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0},
         {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"any value but 1 is absent", {1, 1, 2}, {0, 0, 0}},
    };
    for (const Seq &s : seqs) {
        kvt_TestClearHysteresis();
        for (size_t i = 0; i < s.samples.size(); ++i)
            EXPECT_EQ(OrvHysterisisCheck(s.samples[i], ORV_PTSF_PULL_IN_RANGE_OOR, 4), s.results[i])
                << s.name << " sample " << i;
    }
}

TEST(OrvAlarmHysteresis, EntriesAreSeparateAndRangesChecked)
{
    kvt_TestClearHysteresis();
    for (int i = 0; i < 3; ++i)
        OrvHysterisisCheck(1, ORV_PTSF_NOT_FREQ_LOCK, 16);
    EXPECT_EQ(OrvGetHysterisisState(ORV_PTSF_NOT_FREQ_LOCK, 16), KVT_ORV_HYST_RAISED);
    EXPECT_EQ(OrvGetHysterisisState(ORV_PTSF_NOT_PHASE_LOCK, 0), KVT_ORV_HYST_CLEAR);
    EXPECT_EQ(OrvHysterisisCheck(1, 2, 17), 0u);
    EXPECT_EQ(OrvHysterisisCheck(1, 32, 0), 0u);
    /* event type 0: getter and setter take it, the step refuses it */
    OrvSetHysterisisState(1, 0, 0);
    EXPECT_EQ(OrvGetHysterisisState(0, 0), KVT_ORV_HYST_RAISED);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(OrvHysterisisCheck(0, 0, 0), 0u);
    EXPECT_EQ(OrvGetHysterisisState(0, 0), KVT_ORV_HYST_RAISED);
    /* rising and clearing states answer 0 to the getter */
    kvt_TestClearHysteresis();
    OrvHysterisisCheck(1, 5, 1);
    EXPECT_EQ(OrvGetHysterisisState(5, 1), KVT_ORV_HYST_TRANSITION);
    kvt_TestClearHysteresis();
}

/* ---- stall steps ---- */

TEST(OrvAlarmStall, StepSequencesAsTables)
{
    struct Seq {
        const char *name;
        int8_t start;
        std::vector<uint32_t> totals;
        std::vector<uint32_t> results;
        std::vector<int> states;
    };
    const Seq seqs[] = {
        {"zero totals raise on the third pass", 0, {0, 0, 0, 0}, {3, 3, 1, 3}, {1, 2, 3, 3}},
        {"moving resets the rise", 0, {0, 0, 5, 5, 5, 5}, {3, 3, 3, 3, 3, 1}, {1, 2, 0, 1, 2, 3}},
        {"five moving clear", 3, {1, 2, 3, 4, 5}, {3, 3, 3, 3, 2}, {-4, -3, -2, -1, 0}},
        {"stall while clearing goes back", 3, {1, 2, 2, 3, 4, 5, 6, 7}, {3, 3, 3, 3, 3, 3, 3, 2},
         {-4, -3, 3, -4, -3, -2, -1, 0}},
        {"invalid state is reset", 7, {0}, {4}, {0}},
        {"invalid negative state is reset", -5, {9}, {4}, {0}},
    };
    for (const Seq &s : seqs) {
        kvt_OrvPtpPortMonS rec{};
        kvt_OrvEsmcPortMonS esmc{};
        rec.rxState = rec.txState = esmc.rxState = s.start;
        for (size_t i = 0; i < s.totals.size(); ++i) {
            EXPECT_EQ(OrvTimeSyncPortFaultCheck(&rec, s.totals[i], 1), s.results[i]) << s.name << " " << i;
            EXPECT_EQ(rec.rxState, s.states[i]) << s.name << " " << i;
            EXPECT_EQ(rec.savedRxCnt, s.totals[i]);
            EXPECT_EQ(OrvTimeSyncPortFaultCheck(&rec, s.totals[i], 0), s.results[i]) << s.name << " tx " << i;
            EXPECT_EQ(rec.txState, s.states[i]);
            EXPECT_EQ(OrvTimeSyncEsmcFaultCheck(&esmc, s.totals[i], 1), s.results[i]) << s.name << " esmc " << i;
            EXPECT_EQ(esmc.rxState, s.states[i]);
        }
    }
    kvt_OrvEsmcPortMonS esmc{};
    EXPECT_EQ(OrvTimeSyncEsmcFaultCheck(&esmc, 0, 0), 3u);
    EXPECT_EQ(esmc.rxState, 0);
}

class OrvAlarmQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(examplePtpAlarmEventMsgQueueCreate(), KVT_OK);
        memset(kvt_OrvPtpPortMonTbl, 0, sizeof kvt_OrvPtpPortMonTbl);
        memset(kvt_OrvEsmcPortMonTbl, 0, sizeof kvt_OrvEsmcPortMonTbl);
        OrvAlarmDropCountClear();
    }
    void TearDown() override
    {
        kvt_TestDrainAlarms();
        EXPECT_EQ(examplePtpAlarmEventMsgQueueDelete(), KVT_OK);
        OrvAlarmSendWaitMsSet(2000);
        memset(kvt_OrvPtpPortMonTbl, 0, sizeof kvt_OrvPtpPortMonTbl);
        memset(kvt_OrvEsmcPortMonTbl, 0, sizeof kvt_OrvEsmcPortMonTbl);
    }
};

/* Rx stalls three passes while Tx moves: one raise. Tx stalls too: no
 * second raise. Rx moves five passes while Tx still stalls: no clear. Tx
 * then moves: the clear comes on its fifth moving pass. */
TEST_F(OrvAlarmQueue, PortFaultRaisedOnceClearedWhenBothMove)
{
    kvt_OrvPtpPortMonS &rec = kvt_OrvPtpPortMonTbl[2];
    rec.inUse = 1;
    strcpy(rec.usrIntfName, "Eth-1/3");
    struct Pass {
        uint32_t rx, tx, result;
    };
    const Pass passes[] = {
        {10, 1, 3}, {10, 2, 3}, {10, 3, 1},                 /* rx stalls (saved 0 -> 10 moves first) */
        {10, 4, 3},                                         /* rx state 3 stays */
        {10, 4, 3}, {10, 4, 3}, {10, 4, 3},                 /* tx stalls: its raise is excepted */
        {11, 4, 3}, {12, 4, 3}, {13, 4, 3}, {14, 4, 3}, {15, 4, 3}, /* rx clears, tx still raised */
        {16, 5, 3}, {17, 6, 3}, {18, 7, 3}, {19, 8, 3}, {20, 9, 2},
    };
    /* The first pass moves rx from 0 to 10, so start from a stalled rx. */
    rec.savedRxCnt = 10;
    std::vector<uint32_t> results;
    for (const Pass &p : passes) {
        kvt_OrvPtpPortStatsS st{};
        st.rxTotal = p.rx;
        st.txTotal = p.tx;
        results.push_back(OrvTimeSyncPtpAlarmCheck(2, &st));
    }
    std::vector<uint32_t> expect;
    for (const Pass &p : passes)
        expect.push_back(p.result);
    EXPECT_EQ(results, expect);
    const auto msgs = kvt_TestDrainAlarms();
    ASSERT_EQ(msgs.size(), 2u);
    for (const auto &m : msgs) {
        EXPECT_EQ(m.category, ORV_ALARM_CATEGORY_PTP);
        EXPECT_EQ(m.eventType, ORV_PTP_PORT_FAULT);
        EXPECT_STREQ(m.text, "Eth-1/3");
    }
    EXPECT_EQ(msgs[0].condition, ORV_ALARM_RAISE);
    EXPECT_EQ(msgs[1].condition, ORV_ALARM_CLEAR);
    EXPECT_EQ(OrvTimeSyncPtpAlarmCheck(16, nullptr), 3u);
}

TEST_F(OrvAlarmQueue, EsmcPduLostRaisedAndCleared)
{
    kvt_OrvEsmcPortMonS &rec = kvt_OrvEsmcPortMonTbl[0];
    rec.inUse = 1;
    strcpy(rec.usrIntfName, "Eth-1/1");
    const uint32_t counts[] = {0, 0, 0, 0, 1, 2, 3, 4, 5};
    const uint32_t expect[] = {3, 3, 1, 3, 3, 3, 3, 3, 2};
    for (size_t i = 0; i < std::size(counts); ++i) {
        kvt_OrvEsmcStatS st{0, counts[i], 0, 0};
        EXPECT_EQ(OrvTimeSyncEsmcAlarmCheck(0, &st), expect[i]) << i;
    }
    const auto msgs = kvt_TestDrainAlarms();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].category, ORV_ALARM_CATEGORY_SYNCE);
    EXPECT_EQ(msgs[0].eventType, ORV_ESMC_PDU_LOST);
    EXPECT_EQ(msgs[0].condition, ORV_ALARM_RAISE);
    EXPECT_EQ(msgs[1].condition, ORV_ALARM_CLEAR);
    EXPECT_STREQ(msgs[1].text, "Eth-1/1");
}

/* A raiser at a full queue waits at most the send wait; the message is
 * dropped, counted and its status returned. */
TEST_F(OrvAlarmQueue, FullQueueBoundedWaitDropsAndCounts)
{
    kvt_OrvAlarmEventMsgS m{};
    m.msgType = ORV_ALARM_MSG_REPORT;
    m.eventType = ORV_PTP_CLOCK_OUTAGE;
    for (uint32_t i = 0; i < KVT_ORV_ALARM_QUEUE_SLOTS; ++i)
        ASSERT_EQ(examplePtpAlarmEventRxMsgQSend(&m), KVT_OK);
    OrvAlarmSendWaitMsSet(50);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(examplePtpAlarmEventRxMsgQSend(&m), KVT_MSGQ_SEND_FAILED);
    EXPECT_EQ(examplePtpAlarmEventRxMsgQSend(&m), KVT_MSGQ_SEND_FAILED);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(OrvAlarmDropCountGet(), 2u);
    m.msgType = ORV_ALARM_MSG_NONE; /* type 0 fails at once and is not a drop */
    EXPECT_EQ(examplePtpAlarmEventRxMsgQSend(&m), KVT_MSGQ_SEND_FAILED);
    EXPECT_EQ(OrvAlarmDropCountGet(), 2u);
}

/* A raiser held at a random point of its send (in a signal handler) while
 * the queue is deleted and made again: a raiser that loaded the queue before
 * the delete fails cleanly when it goes on, and never enters the freed
 * queue or counts itself in it too late (AddressSanitizer: a use after
 * free, a double free). */
TEST(OrvAlarmQueueLife, ARaiserHeldAcrossTheDeleteNeverEntersTheFreedQueue)
{
    kvt_TestSlowWaiter slow;
    ASSERT_TRUE(slow.installed());
    kvt_TestFdCapture err(2);
    kvt_TestFdCapture out(1);
    ASSERT_EQ(examplePtpAlarmEventMsgQueueCreate(), KVT_OK);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> sent{0};
    std::thread raiser([&] {
        kvt_OrvAlarmEventMsgS m{};
        m.msgType = ORV_ALARM_MSG_NONE; /* no wait, no drop counted */
        m.eventType = ORV_PTP_CLOCK_OUTAGE;
        kvt_OrvAlarmEventMsgS back{};
        while (!stop.load()) {
            sent += examplePtpAlarmEventRxMsgQSend(&m) == KVT_OK ? 1 : 0;
            if (OsMsgQIdT q = examplePtpAlarmEventMsgQueueGet(); q != nullptr)
                (void)osMsgQReceive(q, &back, sizeof back, OS_CANT_WAIT);
        }
    });
    std::mt19937 rng(48);
    for (int i = 0; i < 300; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
        ASSERT_TRUE(slow.hold(raiser));
        /* A raiser held inside the queue's lock holds the delete up until
         * it is let go: the delete runs beside, the raiser goes on after a
         * while either way. */
        std::thread remake([] {
            EXPECT_EQ(examplePtpAlarmEventMsgQueueDelete(), KVT_OK);
            EXPECT_EQ(examplePtpAlarmEventMsgQueueCreate(), KVT_OK);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        slow.releaseAndWait();
        remake.join();
    }
    stop = true;
    raiser.join();
    EXPECT_EQ(examplePtpAlarmEventMsgQueueDelete(), KVT_OK);
    out.text();
    err.text();
    EXPECT_GT(sent.load(), 0u);
}

/* ---- report at the recording server ---- */

class OrvAlarmReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(mkdtemp(dir_), nullptr);
        chmod(dir_, 0700);
        path_ = std::string(dir_) + "/ptpapp.socket";
        server_ = kvt_RpcxServerStart(path_.c_str());
        ASSERT_NE(server_, nullptr);
        ASSERT_EQ(OrvRpcxSocketPathSet(ORV_RPCX_SERVER_PTP_APP, path_.c_str()), KVT_OK);
        OrvAlarmDropCountClear();
    }
    void TearDown() override
    {
        /* The server goes first, so that calls still to come fail at once. */
        kvt_RpcxServerStop(server_);
        OrvAlarmSendWaitMsSet(2000);
        if (kvt_alarm_event_task_running() != 0)
            kvt_alarm_event_task_stop();
        examplePtpAlarmEventMsgQueueDelete();
        OrvRpcxSocketPathSet(ORV_RPCX_SERVER_PTP_APP, nullptr);
        kvt_RpcxTimeoutSet(5000, 5000);
        OrvAlarmSendWaitMsSet(2000);
        unlink(path_.c_str());
        rmdir(dir_);
    }
    bool waitCalls(uint32_t n)
    {
        for (int i = 0; i < 500 && kvt_RpcxServerCallCount(server_) < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return kvt_RpcxServerCallCount(server_) >= n;
    }
    /* The event task started against a server that never answers reports,
     * with calls timing out after callMs and raisers waiting sendWaitMs. */
    void startWithHungServer(uint32_t callMs, uint32_t sendWaitMs)
    {
        kvt_RpcxServerAnswerS hang;
        hang.hang = 1;
        kvt_RpcxServerAnswerSet(server_, ORV_RPCX_PTP_APP_REPORT_ALARM, hang);
        kvt_RpcxTimeoutSet(callMs, callMs);
        OrvAlarmSendWaitMsSet(sendWaitMs);
        ASSERT_EQ(kvt_alarm_event_task_start(), KVT_OK);
    }
    static kvt_OrvAlarmEventMsgS outageReport()
    {
        kvt_OrvAlarmEventMsgS m{};
        m.msgType = ORV_ALARM_MSG_REPORT;
        m.eventType = ORV_PTP_CLOCK_OUTAGE;
        return m;
    }
    char dir_[32] = "/tmp/kvt_alarm_XXXXXX";
    std::string path_;
    kvt_RpcxServer *server_ = nullptr;
};

TEST_F(OrvAlarmReport, ReportBytesAtTheServerTextTailZeroed)
{
    ASSERT_EQ(kvt_alarm_event_task_start(), KVT_OK);
    EXPECT_EQ(kvt_alarm_event_task_start(), KVT_MULTIPLE_INIT_ATTEMPT);
    kvt_OrvAlarmEventMsgS m;
    memset(&m, 0xA5, sizeof m); /* garbage everywhere, also after the text's end */
    m.msgType = ORV_ALARM_MSG_REPORT;
    m.category = ORV_ALARM_CATEGORY_SYNCE;
    m.categoryFlag = 7; /* the report puts 1 whatever the message holds */
    m.eventType = ORV_REF_INPUT_FAIL;
    m.eventFlag = 9;
    m.condition = ORV_ALARM_CLEAR;
    strcpy(m.text, "1PPS");
    ASSERT_EQ(examplePtpAlarmEventRxMsgQSend(&m), KVT_OK);
    /* a text without terminator leaves with 255 bytes and one */
    memset(m.text, 'x', sizeof m.text);
    ASSERT_EQ(examplePtpAlarmEventRxMsgQSend(&m), KVT_OK);
    ASSERT_TRUE(waitCalls(2));

    kvt_RpcxServerCallS call;
    ASSERT_TRUE(kvt_RpcxServerCallGet(server_, 0, &call));
    EXPECT_EQ(call.functionId, ORV_RPCX_PTP_APP_REPORT_ALARM);
    ASSERT_EQ(call.params.size(), 1u);
    ASSERT_EQ(call.params[0].size(), 276u);
    std::vector<uint8_t> expect(276, 0);
    const uint32_t words[5] = {2, 1, 22, 1, 2};
    for (int w = 0; w < 5; ++w)
        expect[w * 4] = static_cast<uint8_t>(words[w]);
    memcpy(expect.data() + 20, "1PPS", 4);
    EXPECT_EQ(call.params[0], expect);

    ASSERT_TRUE(kvt_RpcxServerCallGet(server_, 1, &call));
    ASSERT_EQ(call.params[0].size(), 276u);
    for (size_t i = 20; i < 275; ++i)
        ASSERT_EQ(call.params[0][i], 'x') << i;
    EXPECT_EQ(call.params[0][275], 0);

    EXPECT_EQ(ovPtpAppBllReportAlarmEvent(nullptr), 2);
}

/* A hung server: the event task sits in its call until the call's time-out;
 * the queue fills; raisers wait at most the send wait and their messages
 * are dropped and counted. */
TEST_F(OrvAlarmReport, HungServerNeverBlocksRaisers)
{
    startWithHungServer(2000, 20);
    const kvt_OrvAlarmEventMsgS m = outageReport();
    const auto t0 = std::chrono::steady_clock::now();
    uint32_t failed = 0;
    for (uint32_t i = 0; i < KVT_ORV_ALARM_QUEUE_SLOTS + 10; ++i)
        failed += examplePtpAlarmEventRxMsgQSend(&m) != KVT_OK;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_GE(failed, 8u);
    EXPECT_EQ(OrvAlarmDropCountGet(), failed);
}

/* The stop with a hung server and a full queue: the task ends after the
 * call it is in (at most one call's time-out past the stop's own waits,
 * where it used to work through every queued report), and every report
 * that was queued and never sent is counted as dropped. */
TEST_F(OrvAlarmReport, StopWithHungServerEndsAfterOneCall)
{
    startWithHungServer(200, 1);
    const kvt_OrvAlarmEventMsgS m = outageReport();
    ASSERT_EQ(examplePtpAlarmEventRxMsgQSend(&m), KVT_OK);
    ASSERT_TRUE(waitCalls(1)); /* the task is in its call */
    uint32_t queued = 1;
    for (uint32_t i = 0; i < KVT_ORV_ALARM_QUEUE_SLOTS; ++i)
        queued += examplePtpAlarmEventRxMsgQSend(&m) == KVT_OK ? 1 : 0;
    ASSERT_GE(queued, KVT_ORV_ALARM_QUEUE_SLOTS);
    const uint32_t dropsBefore = OrvAlarmDropCountGet();
    EXPECT_EQ(kvt_alarm_event_task_stop(), KVT_OK);
    EXPECT_EQ(kvt_alarm_event_task_running(), 0u);
    const uint32_t sent = kvt_RpcxServerCallCount(server_);
    EXPECT_LE(sent, 2u);
    EXPECT_EQ(OrvAlarmDropCountGet() - dropsBefore, queued - sent);
}

/* Without a queue the event task waits between reads instead of spinning. */
TEST_F(OrvAlarmReport, EventTaskWithoutQueueDoesNotSpin)
{
    /* The queue goes before the task starts: a queue deleted under a running
     * reader is the caller's error (stop the task first). */
    ASSERT_EQ(examplePtpAlarmEventMsgQueueDelete(), KVT_OK);
    ASSERT_EQ(kvt_alarm_event_task_start(), KVT_OK);
    timespec a{}, b{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    const double cpu = (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;
    EXPECT_LT(cpu, 0.5) << "the event task spins";
    EXPECT_EQ(kvt_alarm_event_task_stop(), KVT_OK);
    EXPECT_EQ(kvt_alarm_event_task_running(), 0u);
}

TEST_F(OrvAlarmReport, TasksStartAndStopTogether)
{
    OrvAlarmMonitorPeriodMsSet(50);
    OrvSetHysterisisState(1, 3, 3);
    ASSERT_EQ(kvt_alarm_tasks_start(), KVT_OK);
    EXPECT_EQ(OrvGetHysterisisState(3, 3), KVT_ORV_HYST_CLEAR);
    EXPECT_EQ(kvt_alarm_event_task_running(), 1u);
    EXPECT_EQ(kvt_alarm_monitor_task_running(), 1u);
    EXPECT_EQ(kvt_alarm_monitor_task_start(), KVT_MULTIPLE_INIT_ATTEMPT);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(kvt_alarm_monitor_task_stop(), KVT_OK);
    EXPECT_EQ(kvt_alarm_monitor_task_running(), 0u);
    EXPECT_EQ(kvt_alarm_event_task_running(), 0u);
    EXPECT_EQ(examplePtpAlarmEventMsgQueueGet(), nullptr);
    OrvAlarmMonitorPeriodMsSet(0);
}

/* ---- reference-input check ---- */

class OrvRefInputAlarm : public OrvAlarmQueue {
protected:
    void SetUp() override
    {
        OrvAlarmQueue::SetUp();
        kvt_TestClearHysteresis();
        OrvRefInputIntfNameTblInit();
        app_ = {};
        struct Entry {
            uint32_t srcType, priority;
            const char *usr, *linux;
        };
        const Entry entries[4] = {{KVT_ORV_SRC_ETHERNET, 1, "Eth-1/40", "eth40"},
                                  {KVT_ORV_SRC_ETHERNET, 2, "Eth-1/4", "eth4"},
                                  {KVT_ORV_SRC_E1T1, 3, "BITS-in", "ext"},
                                  {KVT_ORV_SRC_ETHERNET, 15, "Eth-1/5", "eth5"}};
        for (int i = 0; i < 4; ++i) {
            app_.intf[i].enabled = 1;
            app_.intf[i].srcType = entries[i].srcType;
            app_.intf[i].priority = entries[i].priority;
            OrvNtwkClockIntfNamesSet(&app_.intf[i], entries[i].usr, entries[i].linux);
        }
        OrvTimeSyncNtwkClockAppSet(&app_);
    }
    void TearDown() override
    {
        OrvTimeSyncNtwkClockAppClear();
        OrvRefInputIntfNameTblInit();
        kvt_TestClearHysteresis();
        OrvAlarmQueue::TearDown();
    }
    NtwkClockAppS app_{};
};

/* Reference 4 is bound to "eth4": the entry "eth40" (whose name begins
 * with it) never matches; raised on the third failing pass, one step per
 * pass. */
TEST_F(OrvRefInputAlarm, NamesMatchExactlyOneStepPerPass)
{
    strcpy(OrvRefInputIntfNameGet(4), "eth4");
    char name[80];
    const uint32_t expect[] = {3, 3, 1, 3};
    for (uint32_t r : expect) {
        EXPECT_EQ(OrvCheckRefInputAlarmCond(&app_, 4, 1, name), r);
    }
    EXPECT_STREQ(name, "");
    EXPECT_EQ(OrvGetHysterisisState(ORV_REF_INPUT_FAIL, 4), KVT_ORV_HYST_RAISED);
    /* the raise named the exact entry */
    kvt_TestClearHysteresis();
    OrvCheckRefInputAlarmCond(&app_, 4, 1, name);
    OrvCheckRefInputAlarmCond(&app_, 4, 1, name);
    EXPECT_EQ(OrvCheckRefInputAlarmCond(&app_, 4, 1, name), 1u);
    EXPECT_STREQ(name, "Eth-1/4");
    /* five good passes clear */
    const uint32_t clear[] = {3, 3, 3, 3, 2};
    for (uint32_t r : clear)
        EXPECT_EQ(OrvCheckRefInputAlarmCond(&app_, 4, 0, name), r);
    EXPECT_STREQ(name, "Eth-1/4");
}

TEST_F(OrvRefInputAlarm, EmptyPlaceholderAndPriority15NeverMatch)
{
    char name[80];
    /* slot 5: placeholder; slot 6: empty; both never step */
    OrvRefInputIntfNameGet(6)[0] = '\0';
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(OrvCheckRefInputAlarmCond(&app_, 5, 1, name), 3u);
        EXPECT_EQ(OrvCheckRefInputAlarmCond(&app_, 6, 1, name), 3u);
    }
    /* an entry of priority 15 is ignored even when its name is bound */
    strcpy(OrvRefInputIntfNameGet(5), "eth5");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(OrvCheckRefInputAlarmCond(&app_, 5, 1, name), 3u);
    for (uint32_t e = 0; e < KVT_ORV_ALARM_ENTRIES; ++e)
        EXPECT_EQ(kvt_OrvHysteresisTbl[ORV_REF_INPUT_FAIL][e].load(), 0) << e;
    /* other references match nothing */
    EXPECT_EQ(OrvCheckRefInputAlarmCond(&app_, 3, 1, name), 3u);
    EXPECT_EQ(OrvCheckRefInputAlarmCond(&app_, 12, 1, name), 3u);
}

TEST_F(OrvRefInputAlarm, ReferenceZeroIsTheBitsOr1ppsEntry)
{
    char name[80];
    EXPECT_EQ(OrvCheckRefInputAlarmCond(&app_, 0, 1, name), 3u);
    EXPECT_EQ(OrvCheckRefInputAlarmCond(&app_, 0, 1, name), 3u);
    EXPECT_EQ(OrvCheckRefInputAlarmCond(&app_, 0, 1, name), 1u);
    EXPECT_STREQ(name, "BITS");
    app_.intf[2].srcType = KVT_ORV_SRC_1PPS;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(OrvCheckRefInputAlarmCond(&app_, 0, 0, name), 3u);
    EXPECT_EQ(OrvCheckRefInputAlarmCond(&app_, 0, 0, name), 2u);
    EXPECT_STREQ(name, "1PPS");
    /* without an enabled external entry the state never steps */
    app_.intf[2].enabled = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(OrvCheckRefInputAlarmCond(&app_, 0, 1, name), 3u);
    EXPECT_EQ(kvt_OrvHysteresisTbl[ORV_REF_INPUT_FAIL][0].load(), 0);
}

TEST_F(OrvRefInputAlarm, ClearAndStatusRecord)
{
    OrvSetHysterisisState(1, ORV_REF_INPUT_FAIL, 4);
    OrvClearRefInputAlarm(4, "eth4");
    auto msgs = kvt_TestDrainAlarms();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].condition, ORV_ALARM_CLEAR);
    EXPECT_STREQ(msgs[0].text, "Eth-1/4");
    EXPECT_EQ(OrvGetHysterisisState(ORV_REF_INPUT_FAIL, 4), KVT_ORV_HYST_CLEAR);
    /* not raised: nothing posted; a prefix names no entry */
    OrvClearRefInputAlarm(4, "eth4");
    OrvSetHysterisisState(1, ORV_REF_INPUT_FAIL, 4);
    OrvClearRefInputAlarm(4, "eth");
    EXPECT_TRUE(kvt_TestDrainAlarms().empty());
    OrvClearRefInputAlarm(-1, "eth4");
    OrvClearRefInputAlarm(13, "eth4");

    kvt_OrvPllStatusS *rec = OrvTimeSyncNtwkClockAppGetStatusForAlarm(0);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->result, 2u);
    EXPECT_STREQ(rec->text, "Invalid instance number. \n");
    free(rec);
    rec = OrvTimeSyncNtwkClockAppGetStatusForAlarm(1); /* no DPLL instance here */
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->result, 3u);
    EXPECT_STREQ(rec->text, "Invalid Network clock state  \n");
    free(rec);
    examplePtpCheckRefInputAlarm(); /* the record fails: nothing posted */
    EXPECT_TRUE(kvt_TestDrainAlarms().empty());

    examplePtpCheckAlarmTaskCreate();
    examplePtpCheckAlarmTaskCreate();
    EXPECT_EQ(examplePtpCheckAlarmTaskRunning(), 1u);
    examplePtpCheckAlarmTaskDelete();
    EXPECT_EQ(examplePtpCheckAlarmTaskRunning(), 0u);
}

} // namespace
