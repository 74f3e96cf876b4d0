/* Lifetime of clocks, ports and streams under concurrent callers: one
 * thread deletes and re-creates clock 0 with its ports and streams every 2
 * to 22 ms, a second one creates and deletes clock 0 at the same time,
 * while others call getters, setters, show commands, the board's getters,
 * stream create/delete and the receive entry on it. Nothing may reach freed
 * memory (the sanitizer builds report it) and a caller of a deleted
 * object gets the bad-handle status.
 *
 * The stress runs for KVT_STRESS_SECONDS seconds (default 20). */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "kvt_DebugBoard.h"
#include "kvt_DebugPtp.h"
#include "kvt_DebugPtpDs.h"
#include "kvt_DebugPtpTables.h"
#include "kvt_OrvPtpAppRecord.h"
#include "kvt_OrvPtpGetters.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpClockSettings.h"
#include "kvt_PtpClockTask.h"
#include "kvt_PtpFmt.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpPortSettings.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpStreamSettings.h"
#include "kvt_TestPtpPort.h"
#include "kvt_TestStress.h"
#include "kvt_Trace.h"

namespace {

using Clock = std::chrono::steady_clock;

::testing::Environment *const signalEnv = ::testing::AddGlobalTestEnvironment(new kvt_TestSignalTaskEnv);

int stressSeconds()
{
    return static_cast<int>(kvt_TestStressSeconds());
}

kvt_PtpClockCreateS clockRecord()
{
    kvt_PtpClockCreateS cc{};
    kvt_PtpClockCreateStructInit(&cc);
    const uint8_t id[KVT_PTP_CLOCK_IDENTITY_LEN] = {0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};
    memcpy(cc.defaultDS.clockIdentity, id, sizeof id);
    cc.hwCmdFn = kvt_TestHwCmd;
    return cc;
}

kvt_StatusE createClock()
{
    kvt_PtpClockCreateS cc = clockRecord();
    kvt_PtpClockHandleT handle = 0;
    return kvt_PtpClockCreate(&cc, &handle);
}

kvt_StatusE createPort(uint8_t host, kvt_PtpPortHandleT *handle)
{
    kvt_PtpPortCreateS pc = kvt_TestPortRecord(host);
    return kvt_PtpPortCreate(&pc, handle);
}

kvt_StatusE createStream(kvt_PtpPortHandleT port, uint8_t host, kvt_PtpStreamHandleT *handle)
{
    kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(port, host);
    return kvt_PtpStreamCreate(&sc, handle);
}

/* The library's traces and the show commands' lines go to /dev/null while
 * the stress runs: thousands of "not initialized" lines are expected. */
class QuietOutput {
public:
    QuietOutput()
    {
        null_ = fopen("/dev/null", "w");
        kvt_TraceInit(null_);
        kvt_DebugBoardFnS fns{};
        fns.outputFile = [] { return nullFile(); };
        nullFile() = null_;
        kvt_DebugBoardFnSet(&fns);
    }
    ~QuietOutput()
    {
        kvt_DebugBoardFnSet(nullptr);
        kvt_TraceClose(null_);
        nullFile() = nullptr;
        if (null_ != nullptr)
            fclose(null_);
    }
    QuietOutput(const QuietOutput &) = delete;
    QuietOutput &operator=(const QuietOutput &) = delete;

private:
    static FILE *&nullFile()
    {
        static FILE *file = nullptr;
        return file;
    }
    FILE *null_ = nullptr;
};

class PtpLifetime : public ::testing::Test {
protected:
    void SetUp() override
    {
        KVT_TEST_NEED_FIFO();
        ASSERT_EQ(kvt_PtpNodeCreate(), KVT_OK);
    }
    void TearDown() override
    {
        kvt_PtpClockDelete(0, nullptr);
        kvt_PtpShutdown();
    }

    /* Runs body(rng) on a thread until the deadline or stop. */
    void spawn(const char *name, std::function<void(std::mt19937 &)> body)
    {
        threads_.emplace_back([this, name, body, seed = static_cast<unsigned>(threads_.size() + 1)] {
            (void)name;
            std::mt19937 rng(seed);
            while (!stop_.load() && Clock::now() < deadline_)
                body(rng);
        });
    }
    void joinAll()
    {
        for (std::thread &t : threads_)
            t.join();
        threads_.clear();
    }

    /* Records a status outside the expected set (first few kept). */
    void expectStatus(const char *call, kvt_StatusE status, std::initializer_list<kvt_StatusE> allowed)
    {
        for (kvt_StatusE a : allowed)
            if (status == a)
                return;
        std::lock_guard<std::mutex> l(badLock_);
        if (bad_.size() < 20)
            bad_.push_back(std::string(call) + " -> " + std::to_string(status));
    }

    std::atomic<bool> stop_{false};
    Clock::time_point deadline_;
    std::vector<std::thread> threads_;
    std::mutex badLock_;
    std::vector<std::string> bad_;
};

/* Delete and re-create of clock 0 with two ports and their streams against
 * every kind of caller. */
TEST_F(PtpLifetime, DeleteAndRecreateUnderConcurrentCallers)
{
    QuietOutput quiet;
    deadline_ = Clock::now() + std::chrono::seconds(stressSeconds());
    std::atomic<uint32_t> rounds{0};

    /* The reconfiguring thread. */
    spawn("life", [&](std::mt19937 &rng) {
        if (createClock() == KVT_OK) {
            kvt_PtpPortHandleT ports[2] = {0, 0};
            for (uint8_t p = 0; p < 2; p++) {
                if (createPort(static_cast<uint8_t>(p + 1), &ports[p]) != KVT_OK)
                    continue;
                kvt_PtpStreamHandleT s = 0;
                createStream(ports[p], static_cast<uint8_t>(p + 1), &s);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2 + rng() % 21));
            if (rng() % 2 == 0) {
                kvt_PtpPortDeleteS pd{};
                kvt_PtpPortDeleteStructInit(&pd);
                pd.forceDelete = KVT_TRUE;
                kvt_PtpPortDelete(ports[rng() % 2], &pd);
            }
        }
        kvt_PtpClockDeleteS del{KVT_TRUE, KVT_TRUE};
        expectStatus("kvt_PtpClockDelete", kvt_PtpClockDelete(0, &del), {KVT_OK});
        rounds++;
    });

    /* A second thread creates and deletes clock 0 at the same time: a
     * delete may come while the other thread's create is still setting
     * its clock up, and a create may find the handle taken or lose its
     * clock to the other thread's delete (the bad-handle status). */
    spawn("second life", [&](std::mt19937 &rng) {
        expectStatus("kvt_PtpClockCreate (second)", createClock(),
                     {KVT_OK, KVT_PARAMETER_INVALID, KVT_TABLE_FULL});
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        kvt_PtpClockDeleteS del{KVT_TRUE, (rng() % 2) != 0 ? KVT_TRUE : KVT_FALSE};
        expectStatus("kvt_PtpClockDelete (second)", kvt_PtpClockDelete(0, &del), {KVT_OK});
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    });

    /* The board's getters: a slave port that picks its stream by the
     * far-end address (10.0.1.2, the second port's stream), and a master
     * of a unicast telecom profile that takes the first stream. */
    OrvPtpAppS apps[2]{};
    for (uint32_t a = 0; a < 2; a++) {
        apps[a].clock[0].profile = a == 0 ? KVT_PTP_PROFILE_DEFAULT_E2E : KVT_PTP_PROFILE_G8275_2;
        for (uint32_t portNum = 1; portNum <= 2; portNum++) {
            OrvPtpAppPortS *entry = OrvPtpAppPortEntryGet(&apps[a], 1, portNum);
            ASSERT_NE(entry, nullptr);
            entry->streamCfg.configured = 1;
            entry->streamCfg.transport = KVT_ORV_TRANSPORT_UDP_IPV4;
            entry->clkMasterRole = a;
            ASSERT_EQ(OrvPtpAppStreamCfgTextSet(entry, "10.0.1.2", nullptr, nullptr), KVT_OK);
        }
    }
    spawn("board getters", [&](std::mt19937 &rng) {
        OrvPtpAppS *app = &apps[rng() % 2];
        const uint32_t portNum = 1 + rng() % 2;
        kvt_OrvPtpPortStatsS stats{};
        kvt_OrvGetPtpPortStats(app, 1, portNum, &stats);
        kvt_OrvClearPtpPortStats(app, 1, portNum);
        kvt_OrvFillPtpPortStats(rng() % 4, &stats);
        const std::initializer_list<kvt_StatusE> ok = {KVT_OK, KVT_ERROR};
        kvt_OrvPtpPortDataSetS port{};
        expectStatus("kvt_OrvGetPtpPortDataSet", kvt_OrvGetPtpPortDataSet(app, 1, portNum, &port), ok);
        union {
            kvt_OrvPtpDefaultDsS def;
            kvt_OrvPtpCurrentDsS current;
            kvt_OrvPtpTimePropertiesDsS time;
            kvt_OrvPtpParentDsS parent;
        } ds{};
        expectStatus("kvt_OrvGetPtpDataSet", kvt_OrvGetPtpDataSet(nullptr, 1, portNum, rng() % 4, &ds), ok);
    });

    /* Clock getters: OK while the clock lives, the bad-handle status once it
     * is gone. */
    spawn("clock getters", [&](std::mt19937 &) {
        const std::initializer_list<kvt_StatusE> ok = {KVT_OK, KVT_PARAMETER_INVALID};
        kvt_PtpDefaultDS ds{};
        expectStatus("kvt_PtpClockDefaultDsGet", kvt_PtpClockDefaultDsGet(0, &ds), ok);
        expectStatus("kvt_PtpClockDefaultDsEffectiveGet", kvt_PtpClockDefaultDsEffectiveGet(0, &ds), ok);
        uint8_t cls = 0;
        expectStatus("kvt_PtpClockClassGet", kvt_PtpClockClassGet(0, &cls), ok);
        kvt_PtpParentDS parent{};
        expectStatus("kvt_PtpClockParentDsGet", kvt_PtpClockParentDsGet(0, &parent), ok);
        kvt_PtpCurrentDsS current{};
        expectStatus("kvt_PtpClockCurrentDsGet", kvt_PtpClockCurrentDsGet(0, &current), ok);
        kvt_PtpClockCreateS config{};
        expectStatus("kvt_PtpClockConfigGet", kvt_PtpClockConfigGet(0, &config), ok);
        void *ext = nullptr;
        expectStatus("kvt_PtpClockExtDataGet", kvt_PtpClockExtDataGet(0, &ext), ok);
        uint32_t count = 8;
        kvt_PtpFmtEntryInfoS entries[8]{};
        kvt_PtpFmtGet(0, &count, entries);
        kvt_TimeStampS utc{};
        kvt_PtpClockUtcGet(0, &utc);
        kvt_BooleanE flag = KVT_FALSE;
        kvt_PtpClockBmcaFlagGet(0, 0, &flag);
        uint16_t size = 0;
        kvt_PtpClockIdentityT list[4]{};
        kvt_PtpClockPathTraceListGet(0, &size, list);
    });

    /* Clock setters. */
    spawn("clock setters", [&](std::mt19937 &rng) {
        const std::initializer_list<kvt_StatusE> ok = {KVT_OK, KVT_PARAMETER_INVALID};
        const uint8_t p1 = static_cast<uint8_t>(rng() % 255);
        expectStatus("kvt_PtpClockPrioritySet", kvt_PtpClockPrioritySet(0, &p1, nullptr), ok);
        expectStatus("kvt_PtpClockClassSet", kvt_PtpClockClassSet(0, (rng() % 2) != 0 ? 248 : 255), ok);
        expectStatus("kvt_PtpClockDomainNumberSet", kvt_PtpClockDomainNumberSet(0, 0), ok);
        expectStatus("kvt_PtpClockExtDataSet", kvt_PtpClockExtDataSet(0, nullptr), ok);
        expectStatus("kvt_PtpClockRxEnable", kvt_PtpClockRxEnable(0, KVT_TRUE), ok);
        kvt_PtpClockBmcaUpdateTimerSet(0, 1 + rng() % 4);
        kvt_PtpClockPathTraceEnable(0, (rng() % 2) != 0 ? KVT_TRUE : KVT_FALSE);
    });

    /* Show commands of the clock, its ports and streams. */
    spawn("show", [&](std::mt19937 &rng) {
        kvt_DebugClockDataSet(0);
        kvt_DebugPtpClockProfileShow(0);
        kvt_DebugPtpClockFmt(0);
        kvt_DebugPtpClockUnicastServiceLimits(0);
        kvt_DebugPtpStreamPointerList(0);
        const kvt_PtpPortHandleT port = rng() % KVT_PTP_MAX_PORTS;
        kvt_DebugPortDataSet(port);
        kvt_DebugPtpPortFmt(port);
        kvt_DebugPtpPortGrantTable(port);
        const kvt_PtpStreamHandleT stream = rng() % 4;
        kvt_DebugStreamDataSet(stream);
        kvt_DebugPtpStreamCounters(stream, 0);
        kvt_DebugPtpAll();
    });

    /* Port and stream callers, and streams made and deleted on the ports. */
    spawn("ports and streams", [&](std::mt19937 &rng) {
        const kvt_PtpPortHandleT port = rng() % KVT_PTP_MAX_PORTS;
        kvt_PtpPortCreateS pc{};
        kvt_PtpPortConfigGet(port, &pc);
        uint32_t value = 0;
        kvt_PtpPortFaultCounterGet(port, &value);
        kvt_PtpPortRateRatioEnabledSet(port, KVT_TRUE);
        kvt_PtpStreamHandleT stream = 0;
        if (createStream(port, static_cast<uint8_t>(10 + rng() % 100), &stream) == KVT_OK) {
            kvt_PtpStreamCreateS sc{};
            kvt_PtpStreamConfigGet(stream, &sc);
            uint32_t clock = 0;
            kvt_PtpStreamClockHandleGet(stream, &clock);
            kvt_PtpStreamDeleteS sd{};
            kvt_PtpStreamDeleteStructInit(&sd);
            kvt_PtpStreamDelete(stream, &sd);
        }
        kvt_PtpStreamCountersClear(rng() % 4);
    });

    /* The receive entry the socket layer calls. */
    spawn("receive", [&](std::mt19937 &rng) {
        uint8_t packet[44]{};
        packet[0] = 0x00; /* Sync */
        packet[1] = 0x02;
        packet[3] = sizeof packet;
        kvt_PtpRxMsgDataS rx{};
        rx.srcAddr = kvt_TestIpv4(10, 0, 1, 1);
        rx.destAddr = kvt_TestIpv4(10, 0, 0, static_cast<uint8_t>(1 + rng() % 2));
        kvt_PtpRxMsgProcess(packet, sizeof packet, &rx);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    });

    joinAll();
    EXPECT_GT(rounds.load(), 10u);
    EXPECT_TRUE(bad_.empty()) << ::testing::PrintToString(bad_);
}

/* The default data set getters hand out one data set as a setter installed
 * it, never a mix of two. */
TEST_F(PtpLifetime, DefaultDataSetGettersSeeWholeDataSets)
{
    QuietOutput quiet;
    ASSERT_EQ(createClock(), KVT_OK);
    kvt_PtpDefaultDS sets[2]{};
    ASSERT_EQ(kvt_PtpClockDefaultDsGet(0, &sets[0]), KVT_OK);
    sets[1] = sets[0];
    sets[0].clockQuality = {6, 0x21, 0x4E5D};
    sets[0].priority1 = 10;
    sets[0].priority2 = 20;
    sets[0].domainNumber = 4;
    sets[1].clockQuality = {248, 0xFE, 0xFFFF};
    sets[1].priority1 = 200;
    sets[1].priority2 = 210;
    sets[1].domainNumber = 44;
    /* What each looks like once installed (the profile may correct it). */
    for (kvt_PtpDefaultDS &set : sets) {
        ASSERT_EQ(kvt_PtpClockDefaultDsSetByHandle(0, &set), KVT_OK);
        ASSERT_EQ(kvt_PtpClockDefaultDsGet(0, &set), KVT_OK);
    }
    ASSERT_NE(sets[0].clockQuality.clockClass, sets[1].clockQuality.clockClass);
    auto same = [](const kvt_PtpDefaultDS &a, const kvt_PtpDefaultDS &b) {
        return a.clockQuality.clockClass == b.clockQuality.clockClass &&
               a.clockQuality.clockAccuracy == b.clockQuality.clockAccuracy &&
               a.clockQuality.offsetScaledLogVariance == b.clockQuality.offsetScaledLogVariance &&
               a.priority1 == b.priority1 && a.priority2 == b.priority2 && a.domainNumber == b.domainNumber &&
               a.slaveOnly == b.slaveOnly && a.twoStepFlag == b.twoStepFlag;
    };

    deadline_ = Clock::now() + std::chrono::seconds(std::min(stressSeconds(), 5));
    std::atomic<uint64_t> torn{0};
    std::atomic<uint64_t> reads{0};
    spawn("setter", [&](std::mt19937 &) {
        for (kvt_PtpDefaultDS set : sets)
            kvt_PtpClockDefaultDsSetByHandle(0, &set);
    });
    for (int reader = 0; reader < 2; reader++) {
        spawn("getter", [&](std::mt19937 &) {
            kvt_PtpDefaultDS got{};
            if (kvt_PtpClockDefaultDsGet(0, &got) == KVT_OK && !same(got, sets[0]) && !same(got, sets[1]))
                torn++;
            uint8_t cls = 0;
            if (kvt_PtpClockClassGet(0, &cls) == KVT_OK && cls != sets[0].clockQuality.clockClass &&
                cls != sets[1].clockQuality.clockClass)
                torn++;
            if (torn.load() != 0)
                stop_ = true;
            reads++;
        });
    }
    joinAll();
    EXPECT_EQ(torn.load(), 0u) << "of " << reads.load() << " reads";
}

} // namespace
