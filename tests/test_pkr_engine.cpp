/* Clock-recovery engine: the lifecycle with its timer, the device-add router
 * sequence, the stated statuses, removal while running, and the closed loop
 * in virtual time (frequency then phase lock, a 1 ms offset stepped out,
 * holdover on outage, forward-only operation, notifications on change with
 * their type indexes), with the tests' router on the clock and with the Ka
 * driver's router on the simulated timing device. */
#include <gtest/gtest.h>

#include <atomic>
#include <array>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <thread>

#include "kvt_OsSignal.h"
#include "kvt_TestDpll.h"
#include "kvt_TestPtpNode.h"
#include "kvt_TestPkrRouter.h"
#include "kvt_TestServoSim.h"

namespace {

kvt_PkrInitS initRecord()
{
    kvt_PkrInitS init{};
    kvt_PkrInitStructInit(&init);
    return init;
}

void deleteEngine()
{
    kvt_PkrDeleteS del{};
    kvt_PkrDeleteStructInit(&del);
    kvt_PkrDelete(&del);
}

TEST(PkrEngine, LifecycleWithTimer)
{
    if (!kvt_TestFifoAllowed())
        GTEST_SKIP() << "SCHED_FIFO threads are not allowed here";
    ASSERT_EQ(osSignalTaskStartApi(), KVT_OK);
    ASSERT_EQ(kvt_PkrCycleSourceSet(KVT_PKR_CYCLE_TIMER), KVT_OK);
    EXPECT_EQ(kvt_PkrIsPkrRunning(), KVT_FALSE);
    kvt_PkrInitS init = initRecord();
    init.taskBasePeriodMs = 800; /* not a multiple of 125: rounded */
    ASSERT_EQ(kvt_PkrInit(&init), KVT_OK);
    EXPECT_EQ(kvt_PkrIsPkrRunning(), KVT_TRUE);
    EXPECT_NE(osSignalCalloutGet(KVT_PKR_TIMER_SIGNAL), nullptr);
    EXPECT_EQ(kvt_PkrInit(&init), KVT_MULTIPLE_INIT_ATTEMPT);
    EXPECT_EQ(kvt_PkrCycleSourceSet(KVT_PKR_CYCLE_MANUAL), KVT_NOT_ALLOWED);
    EXPECT_EQ(kvt_PkrCycleRun(), KVT_NOT_ALLOWED);

    /* The timer drives the state machines: the DPLL's status is polled. */
    kvt_TestPkrDevice dev;
    kvt_PkrAddDeviceS rec = kvt_TestPkrDeviceRecord(&dev);
    ASSERT_EQ(kvt_PkrAddDevice(&dev.params, &rec), KVT_OK);
    auto polls = [&] {
        std::lock_guard<std::mutex> l(dev.lock);
        return std::count(dev.calls.begin(), dev.calls.end(), KVT_DPLL_DRIVER_MSG_GET_HW_LOCK_STATUS);
    };
    for (int i = 0; i < 300 && polls() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(polls(), 2);

    uint32_t group = 4, period = 700;
    EXPECT_EQ(kvt_PkrColdSwitchGroup(&group, &period), KVT_OK);
    EXPECT_EQ(period, 750u);
    group = 16;
    EXPECT_EQ(kvt_PkrColdSwitchGroup(&group, &period), KVT_PARAMETER_INVALID);

    deleteEngine();
    EXPECT_EQ(kvt_PkrIsPkrRunning(), KVT_FALSE);
    EXPECT_EQ(osSignalCalloutGet(KVT_PKR_TIMER_SIGNAL), nullptr);
    kvt_PkrDeleteS del{};
    EXPECT_EQ(kvt_PkrDelete(&del), KVT_NOT_RUNNING);
    osSignalTaskStopApi();
}

class PkrManual : public ::testing::Test {
protected:
    kvt_VirtualTimeS vt;
    kvt_SimClockS *clock = nullptr;
    kvt_TestPkrDevice dev;
    void *handle = &dev.params; /* the engine's device handle */
    int64_t start = 1700000000LL * 1000000000LL;
    kvt_TestPdvModel pdv{kvt_TestPdvProfile{}, 5}; /* one delay sequence over all runs */
    double syncRate = 16, delayReqRate = 16;      /* what the master really sends */

    void SetUp() override
    {
        kvt_VirtualTimeSet(&vt, start);
        kvt_TimeSourceS src = kvt_TimeSourceVirtual(&vt);
        kvt_SimClockConfigS cc;
        kvt_SimClockConfigStructInit(&cc);
        cc.initialFreqPpb = 4600;
        cc.wanderPpbPerStep = 0.002;
        ASSERT_EQ(kvt_SimClockCreate(&cc, &src, &clock), KVT_OK);
        dev.clock = clock;
        kvt_LocalTimeBaseSimSet(clock);
        ASSERT_EQ(kvt_PkrCycleSourceSet(KVT_PKR_CYCLE_MANUAL), KVT_OK);
        kvt_PkrInitS init = initRecord();
        ASSERT_EQ(kvt_PkrInit(&init), KVT_OK);
    }
    void TearDown() override
    {
        deleteEngine();
        kvt_PkrCycleSourceSet(KVT_PKR_CYCLE_TIMER);
        kvt_LocalTimeBaseSimSet(nullptr);
        kvt_SimClockDelete(clock);
    }

    /* The device record: the tests' routers on the recorder. */
    virtual kvt_PkrAddDeviceS deviceRecord() { return kvt_TestPkrDeviceRecord(&dev); }

    void addDevice(kvt_PkrAddDeviceS *rec = nullptr)
    {
        kvt_PkrAddDeviceS r = rec != nullptr ? *rec : deviceRecord();
        ASSERT_EQ(kvt_PkrAddDevice(handle, &r), KVT_OK);
    }

    /* Runs the network for seconds; pairs are delivered while deliver()
     * says so. */
    void run(double seconds, std::function<bool(int64_t)> deliver = nullptr, uint16_t id = 1)
    {
        kvt_TestServoSim sim;
        sim.vt = &vt;
        sim.startNs = vt.ns.load();
        sim.syncRate = syncRate;
        sim.delayReqRate = delayReqRate;
        int64_t t3 = 0;
        sim.delay = [&](bool fwd, int64_t) { return pdv.next(fwd); };
        sim.onSync = [&](int64_t t1, int64_t arrival) {
            kvt_PkrTimestampS p = kvt_TestPkrPair(id, true, t1, kvt_SimClockLocalAt(clock, arrival));
            if (!deliver || deliver(arrival))
                kvt_PkrProcessTimestamp(handle, &p);
        };
        sim.onDelayReqSent = [&](int64_t send, int64_t) { t3 = kvt_SimClockLocalAt(clock, send); };
        sim.onDelayResp = [&](int64_t, int64_t t4) {
            kvt_PkrTimestampS p = kvt_TestPkrPair(id, false, t3, t4);
            if (!deliver || deliver(t4))
                kvt_PkrProcessTimestamp(handle, &p);
        };
        sim.onCycle = [&](int64_t) { kvt_PkrCycleRun(); };
        sim.run(static_cast<int64_t>(seconds * 1e9));
    }

    std::vector<uint32_t> states()
    {
        std::vector<uint32_t> s;
        std::lock_guard<std::mutex> l(dev.lock);
        for (const auto &n : dev.cgu)
            if (n.type == KVT_PKR_CGU_NOTIFY_STATE)
                s.push_back(n.values[KVT_PKR_CGU_STATE]);
        return s;
    }
    double te() { return kvt_SimClockPhaseNow(clock); }

    /* Every notification names by its type a value that changed since the
     * last notification of that type (from all zero); a CGU type's value
     * sits at its word position (types 10..13 one word further, 14 at 10). */
    void expectNotifiedOnChange()
    {
        static constexpr uint32_t CGU_WORD[KVT_PKR_CGU_NUM_FLAGS] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                                                     KVT_PKR_CGU_TS, KVT_PKR_CGU_WS, KVT_PKR_CGU_STATE,
                                                                     KVT_PKR_CGU_RSTATUS, KVT_PKR_CGU_SW_HO_VALID,
                                                                     KVT_PKR_CGU_DROPPED};
        std::lock_guard<std::mutex> l(dev.lock);
        uint32_t last[KVT_PKR_CGU_NUM_FLAGS] = {};
        last[KVT_PKR_CGU_NOTIFY_STATE] = KVT_LOCK_STATE_UNKNOWN; /* the first pass reports its state */
        for (const auto &n : dev.cgu) {
            ASSERT_LT(n.type, KVT_PKR_CGU_NUM_FLAGS);
            EXPECT_EQ(n.device, handle);
            const uint32_t w = CGU_WORD[n.type];
            EXPECT_NE(n.values[w], last[n.type]) << "CGU type " << n.type << " word " << w;
            last[n.type] = n.values[w];
        }
        std::map<uint16_t, std::array<uint32_t, KVT_PKR_SERVER_NUM_FLAGS>> lastSrv;
        for (const auto &n : dev.server) {
            ASSERT_LT(n.type, KVT_PKR_SERVER_NUM_FLAGS);
            EXPECT_EQ(n.device, handle);
            uint32_t &was = lastSrv[n.serverId][n.type];
            EXPECT_NE(n.values[n.type], was) << "server type " << n.type;
            was = n.values[n.type];
        }
        /* The state's type carries a lock state. */
        for (const auto &n : dev.cgu)
            if (n.type == KVT_PKR_CGU_NOTIFY_STATE) {
                EXPECT_LE(n.values[KVT_PKR_CGU_STATE], static_cast<uint32_t>(KVT_HOLDOVER));
            }
    }

    /* What the DPLL does in holdover, beyond the message (the model's view). */
    virtual void expectDpllInHoldover(int32_t) {}

    /* Frequency then phase lock, a 1 ms offset stepped out, holdover on an
     * outage with the holdover frequency sent to the DPLL, each state
     * reported on change, lock again when the packets return. */
    void closedLoop()
    {
        addDevice();
        kvt_PkrAddServerS s = kvt_TestPkrServerRecord(1);
        ASSERT_EQ(kvt_PkrAddServer(handle, &s), KVT_OK);
        run(400);
        std::vector<uint32_t> st = states();
        ASSERT_GE(st.size(), 2u);
        EXPECT_EQ(st[0], KVT_FREQ_LOCK_ACQUIRING);
        EXPECT_NE(std::find(st.begin(), st.end(), KVT_FREQ_LOCK_ACQUIRED), st.end());
        EXPECT_EQ(st.back(), KVT_PHASE_LOCK_ACQUIRED);
        EXPECT_LT(std::fabs(te()), 1000.0);
        EXPECT_LT(std::fabs(kvt_SimClockFreqPpb(clock)), 15.0);
        kvt_PkrLockStateE lock{};
        EXPECT_EQ(kvt_PkrGetDeviceLockStatus(handle, &lock), KVT_OK);
        EXPECT_EQ(lock, KVT_PHASE_LOCK_ACQUIRED);
        {
            std::lock_guard<std::mutex> l(dev.lock);
            ASSERT_FALSE(dev.server.empty());
            EXPECT_EQ(dev.server.back().serverId, 1);
        }

        /* A 1 ms offset is stepped out, through the driver and the user router. */
        kvt_SimClockStep(clock, 1000000);
        run(120);
        {
            std::lock_guard<std::mutex> l(dev.lock);
            ASSERT_FALSE(dev.steps.empty());
            EXPECT_NEAR(dev.steps.back(), -1000000, 2000);
            ASSERT_FALSE(dev.userCalls.empty());
            EXPECT_EQ(dev.userCalls.back().msgType, KVT_PKR_USER_MSG_STEP_TIME);
            /* The signed delta is in the first seconds word, the second is 0. */
            EXPECT_EQ(static_cast<int32_t>(dev.userCalls.back().seconds.hi), static_cast<int32_t>(dev.steps.back()));
            EXPECT_EQ(dev.userCalls.back().seconds.lo, 0u);
        }
        EXPECT_LT(std::fabs(te()), 1000.0);

        /* Outage: holdover, with the holdover frequency sent to the DPLL. */
        const int64_t cut = vt.ns.load();
        run(30, [&](int64_t t) { return t < cut; });
        st = states();
        EXPECT_EQ(st.back(), KVT_HOLDOVER);
        {
            std::lock_guard<std::mutex> l(dev.lock);
            ASSERT_FALSE(dev.holdovers.empty());
            EXPECT_EQ(dev.holdovers.back().algHOValid, 1u);
            EXPECT_NEAR(dev.holdovers.back().algHOFreq, -4600000, 20000);
        }
        int32_t ho = 0;
        EXPECT_EQ(kvt_PkrGetCurrentHoldoverValue(handle, &ho), KVT_OK);
        EXPECT_NEAR(ho, -4600000, 20000);
        expectDpllInHoldover(ho);
        EXPECT_LT(std::fabs(te()), 2000.0);

        /* Packets back: locked again. */
        run(200);
        EXPECT_EQ(states().back(), KVT_PHASE_LOCK_ACQUIRED);
        EXPECT_LT(std::fabs(te()), 1000.0);
        expectNotifiedOnChange();
    }

    /* What the whole stack's demo meets: a master sending 8 Sync a second
     * and answering 1 Delay_Req a second where the server was set up for 64
     * and 16 (a multicast master picks its own intervals, and the first one
     * learnt is no change to be told of), a clock 600 us off, a device that
     * steps whole multiples of 125 us, a link of little delay variation.
     * One step, then frequency lock and phase lock within two minutes,
     * each reported once, and the clock within a microsecond. */
    void slowMasterCoarseSteps()
    {
        kvt_TestPdvProfile quiet;
        quiet.baseNs = 30000;
        quiet.gammaMeanNs = 2000;
        pdv = kvt_TestPdvModel(quiet, 9);
        syncRate = 8;
        delayReqRate = 1;
        kvt_SimClockStep(clock, 600000);
        kvt_PkrAddDeviceS rec = deviceRecord();
        rec.stepTimeResolution = 125000;
        addDevice(&rec);
        kvt_PkrAddServerS s = kvt_TestPkrServerRecord(1);
        s.fwdPacketRateType = 64;
        s.revPacketRateType = 16;
        ASSERT_EQ(kvt_PkrAddServer(handle, &s), KVT_OK);
        double freqLockAt = -1, phaseLockAt = -1;
        for (int sec = 1; sec <= 150; ++sec) {
            run(1);
            kvt_PkrLockStateE lock{};
            ASSERT_EQ(kvt_PkrGetDeviceLockStatus(handle, &lock), KVT_OK);
            if (freqLockAt < 0 && (lock == KVT_FREQ_LOCK_ACQUIRED || lock == KVT_PHASE_LOCK_ACQUIRED))
                freqLockAt = sec;
            if (phaseLockAt < 0 && lock == KVT_PHASE_LOCK_ACQUIRED)
                phaseLockAt = sec;
        }
        EXPECT_GT(freqLockAt, 0);
        EXPECT_LE(freqLockAt, 90);
        EXPECT_GT(phaseLockAt, 0);
        EXPECT_LE(phaseLockAt, 120);
        EXPECT_LT(std::fabs(te()), 1000.0);
        {
            std::lock_guard<std::mutex> l(dev.lock);
            ASSERT_EQ(dev.steps.size(), 1u);
            EXPECT_EQ(dev.steps[0] % 125000, 0);
        }
        /* Acquiring, frequency lock, phase lock: no state twice. */
        std::vector<uint32_t> st = states();
        while (!st.empty() && st.front() != KVT_FREQ_LOCK_ACQUIRING)
            st.erase(st.begin());
        const std::vector<uint32_t> expected = {KVT_FREQ_LOCK_ACQUIRING, KVT_FREQ_LOCK_ACQUIRED, KVT_PHASE_LOCK_ACQUIRED};
        EXPECT_EQ(st, expected);
    }

    /* Forward path only (the reverse path off): frequency lock. */
    void forwardOnly()
    {
        addDevice();
        kvt_PkrAddServerS s = kvt_TestPkrServerRecord(1, false);
        ASSERT_EQ(kvt_PkrAddServer(handle, &s), KVT_OK);
        run(300);
        const std::vector<uint32_t> st = states();
        ASSERT_FALSE(st.empty());
        EXPECT_EQ(st.back(), KVT_FREQ_LOCK_ACQUIRED);
        EXPECT_LT(std::fabs(kvt_SimClockFreqPpb(clock)), 15.0);
    }
};

TEST_F(PkrManual, DeviceAddRouterSequence)
{
    addDevice();
    const std::vector<uint32_t> expected = {KVT_DPLL_DRIVER_MSG_GET_DEVICE_INFO, KVT_DPLL_DRIVER_MSG_REGISTER_TOD_DONE_FUNC,
                                            KVT_DPLL_DRIVER_MSG_TAKE_HW_NCO_CONTROL, KVT_DPLL_DRIVER_MSG_SET_FREQ};
    EXPECT_EQ(dev.calls, expected);
    EXPECT_NE(dev.stepDone, nullptr);
    kvt_PkrAddDeviceS r = kvt_TestPkrDeviceRecord(&dev);
    EXPECT_EQ(kvt_PkrAddDevice(&dev.params, &r), KVT_TABLE_ENTRY_DUPLICATE);
    /* Removal hands back the step-done callback. */
    kvt_PkrRemoveDeviceS rd{};
    EXPECT_EQ(kvt_PkrRemoveDevice(&dev.params, &rd), KVT_OK);
    EXPECT_EQ(dev.calls.back(), KVT_DPLL_DRIVER_MSG_REGISTER_TOD_DONE_FUNC);
    EXPECT_EQ(dev.stepDone, nullptr);
    EXPECT_EQ(kvt_PkrRemoveDevice(&dev.params, &rd), KVT_TABLE_ENTRY_NOT_FOUND);
}

TEST_F(PkrManual, RecordsRefused)
{
    struct Case {
        const char *what;
        void (*change)(kvt_PkrAddDeviceS &);
    } const devCases[] = {
        {"mode 3", [](kvt_PkrAddDeviceS &r) { r.devMode = 3; }},
        {"boolean 2", [](kvt_PkrAddDeviceS &r) { r.useDriverMsgRouter = 2; }},
        {"exit below enter", [](kvt_PkrAddDeviceS &r) { r.exitPhaseLockStatusThreshold = 10; }},
    };
    for (const Case &c : devCases) {
        SCOPED_TRACE(c.what);
        kvt_PkrAddDeviceS r = kvt_TestPkrDeviceRecord(&dev);
        c.change(r);
        EXPECT_EQ(kvt_PkrAddDevice(&dev.params, &r), KVT_PARAMETER_INVALID);
    }
    addDevice();
    struct SrvCase {
        const char *what;
        void (*change)(kvt_PkrAddServerS &);
    } const srvCases[] = {
        {"no-server id", [](kvt_PkrAddServerS &r) { r.serverId = 0xFFFF; }},
        {"rate 0", [](kvt_PkrAddServerS &r) { r.fwdPacketRateType = 0; }},
    };
    for (const SrvCase &c : srvCases) {
        SCOPED_TRACE(c.what);
        kvt_PkrAddServerS r = kvt_TestPkrServerRecord(3);
        c.change(r);
        EXPECT_EQ(kvt_PkrAddServer(&dev.params, &r), KVT_PARAMETER_INVALID);
    }
    kvt_PkrAddServerS r = kvt_TestPkrServerRecord(3);
    r.srvSetting29 = 23;
    EXPECT_EQ(kvt_PkrAddServer(&dev.params, &r), KVT_OK);
    EXPECT_EQ(kvt_PkrAddServer(&dev.params, &r), KVT_TABLE_ENTRY_DUPLICATE);

    /* Qualification limits of 24 or more would keep a flag from ever
     * changing (the counters stop at 23): refused; 23 is taken. */
    struct LimitCase {
        uint16_t id;
        uint32_t v, l, pa, h;
        kvt_StatusE expect;
    } const limitCases[] = {{4, 24, 3, 10, 8, KVT_PARAMETER_INVALID},   {5, 3, 30, 10, 8, KVT_PARAMETER_INVALID},
                            {6, 3, 3, 50, 8, KVT_PARAMETER_INVALID},    {7, 3, 3, 10000, 100, KVT_PARAMETER_INVALID},
                            {8, 3, 3, 10, 24, KVT_PARAMETER_INVALID},   {9, 23, 23, 23, 23, KVT_OK}};
    for (const LimitCase &c : limitCases) {
        SCOPED_TRACE(c.id);
        kvt_PkrAddServerS lr = kvt_TestPkrServerRecord(c.id);
        lr.srvSetting29 = c.v;
        lr.srvSetting30 = c.l;
        lr.srvSetting32 = c.pa;
        lr.srvSetting40 = c.h;
        ASSERT_EQ(kvt_PkrAddServer(&dev.params, &lr), c.expect);
        kvt_PkrServerSMDataS *sm = nullptr;
        if (c.expect != KVT_OK) {
            EXPECT_NE(kvt_PkrGetServerSMData(&dev.params, c.id, &sm), KVT_OK) << "no server added";
            continue;
        }
        ASSERT_EQ(kvt_PkrGetServerSMData(&dev.params, c.id, &sm), KVT_OK);
        ASSERT_NE(sm, nullptr);
        EXPECT_EQ(sm->gstVLimit, c.v);
        EXPECT_EQ(sm->gstLLimit, c.l);
        EXPECT_EQ(sm->gstPALimit, c.pa);
        EXPECT_EQ(sm->gstHLimit, c.h);
    }
}

TEST_F(PkrManual, StatedStatuses)
{
    addDevice();
    uint16_t id = 7;
    EXPECT_EQ(kvt_PkrGetDeviceCurrActiveRef(&dev.params, &id), KVT_INVALID_OPERATION);
    EXPECT_EQ(id, KVT_PKR_NO_SERVER);
    int32_t ho = 0;
    EXPECT_EQ(kvt_PkrGetCurrentHoldoverValue(&dev.params, &ho), KVT_TABLE_EMPTY);
    uint32_t fwdDis = 0, revDis = 0;
    EXPECT_EQ(kvt_PkrGetCurrent1HzConfigData(&dev.params, &id, &fwdDis, &revDis), KVT_INVALID_OPERATION);

    kvt_PkrAddServerS s = kvt_TestPkrServerRecord(1);
    ASSERT_EQ(kvt_PkrAddServer(&dev.params, &s), KVT_OK);
    EXPECT_EQ(s.serverId, 1);
    EXPECT_EQ(kvt_PkrGetDeviceCurrActiveRef(&dev.params, &id), KVT_OK);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(kvt_PkrGetCurrentHoldoverValue(&dev.params, &ho), KVT_TABLE_EMPTY);

    /* The data path refuses what is not registered, never indexing with it. */
    struct Case {
        void *device;
        uint16_t id;
        kvt_StatusE status;
    } const cases[] = {
        {&dev.params, 1, KVT_OK},
        {&dev.params, 2, KVT_TABLE_ENTRY_NOT_FOUND},
        {&dev.params, 0xFFFF, KVT_PARAMETER_INVALID},
        {&dev, 1, KVT_OK}, /* same address as params */
        {reinterpret_cast<char *>(&dev.params) + 1, 1, KVT_TABLE_ENTRY_NOT_FOUND},
    };
    for (const Case &c : cases) {
        kvt_PkrTimestampS p = kvt_TestPkrPair(c.id, true, start, start + 50000);
        EXPECT_EQ(kvt_PkrProcessTimestamp(c.device, &p), c.status) << c.id;
    }
    EXPECT_EQ(kvt_PkrProcessTimestamp(&dev.params, nullptr), KVT_INVALID_POINTER);
    kvt_PkrTimestampS bad = kvt_TestPkrPair(1, true, start, start);
    bad.rxTs.nanosecondsField = 1000000000;
    EXPECT_EQ(kvt_PkrProcessTimestamp(&dev.params, &bad), KVT_PARAMETER_INVALID);

    kvt_PkrRemoveServerS rs{};
    kvt_PkrRemoveServerStructInit(&rs);
    rs.serverId = 1;
    EXPECT_EQ(kvt_PkrRemoveServer(&dev.params, &rs), KVT_OK);
    kvt_PkrTimestampS p = kvt_TestPkrPair(1, true, start, start + 50000);
    EXPECT_EQ(kvt_PkrProcessTimestamp(&dev.params, &p), KVT_TABLE_ENTRY_NOT_FOUND);
    EXPECT_EQ(kvt_PkrGetDeviceCurrActiveRef(&dev.params, &id), KVT_INVALID_OPERATION);
    EXPECT_EQ(kvt_PkrRemoveServer(&dev.params, &rs), KVT_TABLE_ENTRY_NOT_FOUND);

    deleteEngine();
    EXPECT_EQ(kvt_PkrProcessTimestamp(&dev.params, &p), KVT_NOT_RUNNING);
    EXPECT_EQ(kvt_PkrGetDeviceCurrActiveRef(&dev.params, &id), KVT_NOT_ALLOWED);
    kvt_PkrInitS init = initRecord();
    ASSERT_EQ(kvt_PkrInit(&init), KVT_OK);
}

TEST_F(PkrManual, ClosedLoop)
{
    closedLoop();
}

TEST_F(PkrManual, ForwardOnlyLocksFrequency)
{
    forwardOnly();
}

TEST_F(PkrManual, SlowMasterCoarseStepsLockWithinTwoMinutes)
{
    slowMasterCoarseSteps();
}

/* A peer's message-interval change reaches the server's direction; the 1 Hz
 * configuration of a direction is kept as given and read back. */
TEST_F(PkrManual, RateChangeAndOneHzConfiguration)
{
    addDevice();
    kvt_PkrAddServerS s = kvt_TestPkrServerRecord(1);
    ASSERT_EQ(kvt_PkrAddServer(handle, &s), KVT_OK);
    struct RateCase {
        uint16_t id;
        uint32_t forward;
        int32_t rate;
        kvt_StatusE status;
    } const rates[] = {
        {1, 1, 64, KVT_OK},   {1, 0, -4, KVT_OK},   {1, 1, 8192, KVT_OK},
        {1, 1, 0, KVT_PARAMETER_INVALID}, {1, 1, 8193, KVT_PARAMETER_INVALID}, {1, 0, -17, KVT_PARAMETER_INVALID},
        {1, 2, 16, KVT_PARAMETER_INVALID}, {2, 1, 16, KVT_TABLE_ENTRY_NOT_FOUND},
    };
    int32_t fwd = 16, rev = 16;
    for (const RateCase &c : rates) {
        SCOPED_TRACE(c.rate);
        ASSERT_EQ(kvt_PkrNotifyServerPktRateChange(handle, c.id, c.forward, c.rate), c.status);
        if (c.status == KVT_OK)
            (c.forward == 1 ? fwd : rev) = c.rate;
        int32_t f = 0, r = 0;
        ASSERT_EQ(kvt_PkrGetServerPktRate(handle, 1, &f, &r), KVT_OK);
        EXPECT_EQ(f, fwd);
        EXPECT_EQ(r, rev);
    }

    kvt_Pkr1HzConfigS cfg{};
    cfg.disabled = 0;
    cfg.realignmentType = 2;
    cfg.realignmentInterval = 300;
    cfg.params[0] = 7;
    ASSERT_EQ(kvt_PkrConfigServer1Hz(handle, 1, 1, &cfg), KVT_OK);
    kvt_Pkr1HzConfigS back{};
    ASSERT_EQ(kvt_PkrGetServer1HzConfigData(handle, 1, 1, &back), KVT_OK);
    EXPECT_EQ(back.realignmentType, 2u);
    EXPECT_EQ(back.realignmentInterval, 300u);
    EXPECT_EQ(back.params[0], 7u);
    kvt_Pkr1HzConfigS bad = cfg;
    bad.disabled = 2;
    EXPECT_EQ(kvt_PkrConfigServer1Hz(handle, 1, 1, &bad), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PkrConfigServer1Hz(handle, 2, 1, &cfg), KVT_TABLE_ENTRY_NOT_FOUND);
    EXPECT_EQ(kvt_PkrGetServer1HzConfigData(handle, 1, 1, nullptr), KVT_INVALID_POINTER);

    cfg.disabled = 1;
    ASSERT_EQ(kvt_PkrConfigServer1Hz(handle, 1, 0, &cfg), KVT_OK);
    ASSERT_EQ(kvt_PkrSetDevice1HzEnabled(handle, KVT_TRUE), KVT_OK);
    uint16_t id = 0;
    uint32_t fwdDis = 9, revDis = 9;
    ASSERT_EQ(kvt_PkrGetCurrent1HzConfigData(handle, &id, &fwdDis, &revDis), KVT_OK);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(fwdDis, 0u);
    EXPECT_EQ(revDis, 1u);
    ASSERT_EQ(kvt_PkrSetDevice1HzEnabled(handle, KVT_FALSE), KVT_OK);
    ASSERT_EQ(kvt_PkrGetCurrent1HzConfigData(handle, &id, &fwdDis, &revDis), KVT_OK);
    EXPECT_EQ(fwdDis, 1u);
}

/* A cycle held in the driver router (a bus transfer that hangs) does not
 * hold up the time-stamp entry: pairs are still taken while it waits. */
TEST_F(PkrManual, EntryNotHeldByBlockedCycle)
{
    addDevice();
    kvt_PkrAddServerS s = kvt_TestPkrServerRecord(1);
    ASSERT_EQ(kvt_PkrAddServer(handle, &s), KVT_OK);
    dev.hold();
    std::atomic<bool> stop{false};
    std::thread cycles([&] {
        while (!stop) {
            kvt_VirtualTimeAdvance(&vt, 125000000);
            kvt_PkrCycleRun();
        }
    });
    const bool blocked = dev.callWaiting(60);
    EXPECT_TRUE(blocked) << "no cycle reached the driver router";
    auto entries = std::async(std::launch::async, [&] {
        int ok = 0;
        const int64_t t = vt.ns.load();
        for (int k = 0; k < 64; ++k) {
            kvt_PkrTimestampS p = kvt_TestPkrPair(1, k % 2 == 0, t + k * 1000000, t + k * 1000000 + 50000);
            ok += kvt_PkrProcessTimestamp(handle, &p) == KVT_OK ? 1 : 0;
        }
        return ok;
    });
    /* A generous bound only to end the test if the entry did wait. */
    const bool returned = entries.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the time-stamp entry waited for the blocked cycle";
    {
        std::lock_guard<std::mutex> l(dev.holdLock);
        EXPECT_GT(dev.waiting, 0u); /* the cycle was still held meanwhile */
    }
    stop = true;
    dev.release();
    cycles.join();
    EXPECT_EQ(entries.get(), 64);
}

/* Callers on their own threads against the engine's cycle and against each
 * other, each case a few hundred rounds (the thread checker's build is what
 * finds a race; every build checks the answers):
 *  - the server mode and active reference that a setter changes are the
 *    ones the cycle steers by, read under the same lock;
 *  - a device slot rebuilt for a new device while getters look up another
 *    device in the table. */
TEST_F(PkrManual, ServerModeSetWhileCyclesRun)
{
    addDevice();
    for (uint16_t id = 1; id <= 2; ++id) {
        kvt_PkrAddServerS s = kvt_TestPkrServerRecord(id);
        ASSERT_EQ(kvt_PkrAddServer(handle, &s), KVT_OK);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    std::thread setter([&] {
        for (int k = 0; !stop; ++k) {
            const uint16_t id = static_cast<uint16_t>(1 + k % 2);
            if (kvt_PkrSetServerMode(handle, id, static_cast<uint32_t>(k / 2 % 2)) != KVT_OK ||
                kvt_PkrSetActiveRef(handle, id) != KVT_OK)
                failed.fetch_add(1);
        }
    });
    for (int k = 0; k < 600; ++k) {
        kvt_VirtualTimeAdvance(&vt, 125000000);
        ASSERT_EQ(kvt_PkrCycleRun(), KVT_OK);
    }
    stop = true;
    setter.join();
    EXPECT_EQ(failed.load(), 0);
    ASSERT_EQ(kvt_PkrSetServerMode(handle, 2, 0), KVT_OK);
    uint16_t active = 0;
    EXPECT_EQ(kvt_PkrGetDeviceCurrActiveRef(handle, &active), KVT_OK);
    EXPECT_EQ(active, 2);
}

TEST_F(PkrManual, DeviceSlotRebuiltWhileGettersLookUp)
{
    addDevice();
    kvt_TestPkrDevice other;
    other.clock = clock;
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread getters([&] {
        while (!stop) {
            kvt_PkrLockStateE st{};
            if (kvt_PkrGetDeviceLockStatus(handle, &st) != KVT_OK)
                wrong.fetch_add(1);
            const kvt_StatusE s = kvt_PkrGetDeviceLockStatus(&other.params, &st);
            if (s != KVT_OK && s != KVT_TABLE_ENTRY_NOT_FOUND)
                wrong.fetch_add(1);
        }
    });
    for (int k = 0; k < 300; ++k) {
        kvt_PkrAddDeviceS r = kvt_TestPkrDeviceRecord(&other);
        ASSERT_EQ(kvt_PkrAddDevice(&other.params, &r), KVT_OK);
        kvt_PkrRemoveDeviceS rd{};
        ASSERT_EQ(kvt_PkrRemoveDevice(&other.params, &rd), KVT_OK);
    }
    stop = true;
    getters.join();
    EXPECT_EQ(wrong.load(), 0);
}

/* The engine on the simulated timing device: the Ka driver's router steers
 * DPLL 1, whose NCO value drives the clock and whose phase steps on the
 * time-stamper output step it. */
class PkrSimDevice : public PkrManual {
protected:
    kvt_ParamsS *p = nullptr;

    void SetUp() override
    {
        PkrManual::SetUp();
        if (HasFatalFailure())
            return;
        kvt_TestDpllOpen(&vt, 0, 1, &p);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(kvt_DpllKaPhaseStepMaskSet(p, KVT_OUTPUT_TYPE_HP, 5, 1), KVT_OK);
        ASSERT_EQ(kvt_DpllKaOutputThatDrivesTimeStamperSet(p, KVT_OUTPUT_TYPE_HP, 5), KVT_OK);
        ASSERT_EQ(kvt_DpllSimClockSteer(1, clock), KVT_OK);
        handle = p;
        kvt_TestPkrDeviceBind(p, &dev);
    }
    void TearDown() override
    {
        deleteEngine();
        if (p != nullptr) {
            kvt_DpllSimClockSteer(1, nullptr);
            kvt_TestPkrDeviceBind(p, nullptr);
            kvt_DpllKaParamsMutexDelete(p);
            kvt_FreeDeviceInstance(&p);
            kvt_CloseApi();
        }
        kvt_DpllSimStop();
        PkrManual::TearDown();
    }

    kvt_PkrAddDeviceS deviceRecord() override
    {
        kvt_PkrAddDeviceS r = kvt_TestPkrDeviceRecord(&dev, p);
        r.driverMsgRouter = kvt_TestPkrKaSpyRouter;
        return r;
    }

    /* The DPLL's NCO holds the holdover value the engine sent, and the
     * clock it makes stays on frequency. */
    void expectDpllInHoldover(int32_t hoPpt) override
    {
        kvt_DpllSimDpllStateS st{};
        ASSERT_EQ(kvt_DpllSimDpllStateGet(1, &st), KVT_OK);
        EXPECT_EQ(st.mode, 4u);
        EXPECT_NEAR(kvt_SimClockNcoGet(clock), hoPpt / 1000.0, 0.01);
        EXPECT_LT(std::fabs(st.freqPpb), 15.0);
    }
};

TEST_F(PkrSimDevice, DeviceAddThroughKaRouter)
{
    addDevice();
    const std::vector<uint32_t> expected = {KVT_DPLL_DRIVER_MSG_GET_DEVICE_INFO, KVT_DPLL_DRIVER_MSG_REGISTER_TOD_DONE_FUNC,
                                            KVT_DPLL_DRIVER_MSG_TAKE_HW_NCO_CONTROL, KVT_DPLL_DRIVER_MSG_SET_FREQ};
    EXPECT_EQ(dev.calls, expected);
    EXPECT_TRUE(dev.unsupported.empty());
    kvt_DpllSimDpllStateS st{};
    ASSERT_EQ(kvt_DpllSimDpllStateGet(1, &st), KVT_OK);
    EXPECT_EQ(st.mode, 4u); /* NCO */
}

TEST_F(PkrSimDevice, ClosedLoop)
{
    closedLoop();
    kvt_DpllSimDpllStateS st{};
    ASSERT_EQ(kvt_DpllSimDpllStateGet(1, &st), KVT_OK);
    EXPECT_GE(st.phaseSteps, 1u); /* the 1 ms step went through the phase-step engine */
    std::lock_guard<std::mutex> l(dev.lock);
    EXPECT_TRUE(dev.unsupported.empty());
}

TEST_F(PkrSimDevice, ForwardOnlyLocksFrequency)
{
    forwardOnly();
}

TEST_F(PkrSimDevice, SlowMasterCoarseStepsLockWithinTwoMinutes)
{
    slowMasterCoarseSteps();
}

/* Removal while the timer-driven engine runs and pairs keep coming: once a
 * remove returns, nothing more is called for what it removed. */
/* The engine on its timer (20 ms cycles, state machines every 40 ms) with
 * one device on a simulated clock. */
class PkrEngineTimer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kvt_TestFifoAllowed())
            GTEST_SKIP() << "SCHED_FIFO threads are not allowed here";
        ASSERT_EQ(osSignalTaskStartApi(), KVT_OK);
        signalTasks_ = true;
        kvt_SimClockConfigS cc;
        kvt_SimClockConfigStructInit(&cc);
        ASSERT_EQ(kvt_SimClockCreate(&cc, nullptr, &clock), KVT_OK);
        kvt_PkrInitS init = initRecord();
        init.pslFclTaskPeriodMs = 20;
        init.taskBasePeriodMs = 40;
        ASSERT_EQ(kvt_PkrInit(&init), KVT_OK);
        dev.clock = clock;
        kvt_PkrAddDeviceS rec = kvt_TestPkrDeviceRecord(&dev);
        ASSERT_EQ(kvt_PkrAddDevice(&dev.params, &rec), KVT_OK);
    }
    void TearDown() override
    {
        if (!signalTasks_)
            return;
        deleteEngine();
        if (clock != nullptr)
            kvt_SimClockDelete(clock);
        osSignalTaskStopApi();
    }
    kvt_SimClockS *clock = nullptr;
    kvt_TestPkrDevice dev;
    bool signalTasks_ = false;
};

TEST_F(PkrEngineTimer, NothingAfterRemove)
{
    for (uint16_t id = 1; id <= 4; ++id) {
        kvt_PkrAddServerS s = kvt_TestPkrServerRecord(id);
        ASSERT_EQ(kvt_PkrAddServer(&dev.params, &s), KVT_OK);
    }
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        int64_t t = kvt_SimClockRefNow(clock);
        while (!stop) {
            for (uint16_t id = 1; id <= 4; ++id) {
                kvt_PkrTimestampS p = kvt_TestPkrPair(id, (t / 1000) % 2 == 0, t, t + 50000);
                kvt_PkrProcessTimestamp(&dev.params, &p);
            }
            t += 1000000;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kvt_PkrRemoveServerS rs{2};
    ASSERT_EQ(kvt_PkrRemoveServer(&dev.params, &rs), KVT_OK);
    size_t notifiedBefore;
    {
        std::lock_guard<std::mutex> l(dev.lock);
        notifiedBefore = dev.server.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard<std::mutex> l(dev.lock);
        for (size_t i = notifiedBefore; i < dev.server.size(); ++i)
            EXPECT_NE(dev.server[i].serverId, 2);
    }
    kvt_PkrRemoveDeviceS rd{};
    ASSERT_EQ(kvt_PkrRemoveDevice(&dev.params, &rd), KVT_OK);
    {
        std::lock_guard<std::mutex> l(dev.lock);
        dev.callDuringRemove = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    feeder.join();
    EXPECT_EQ(dev.callsAfterRemove, 0u);
}

/* The server's qualification record is the cycle's own: while the
 * timer-driven engine runs its state machines (which rewrite the record's
 * counters every pass), another thread is refused it rather than handed a
 * pointer into a record that the cycle writes and a remove frees. */
TEST_F(PkrEngineTimer, ServerSMDataIsGivenOnlyToTheCycle)
{
    kvt_PkrAddServerS s = kvt_TestPkrServerRecord(3);
    ASSERT_EQ(kvt_PkrAddServer(&dev.params, &s), KVT_OK);
    const uint32_t h = 1;
    ASSERT_EQ(kvt_PkrSetServerSMFlag(&dev.params, 3, KVT_PKR_SRV_H, &h), KVT_OK);

    uint32_t calls = 0;
    uint32_t refused = 0;
    volatile uint32_t counter = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < end) {
        kvt_PkrServerSMDataS *sm = reinterpret_cast<kvt_PkrServerSMDataS *>(&dev);
        const kvt_StatusE st = kvt_PkrGetServerSMData(&dev.params, 3, &sm);
        if (st == KVT_OK && sm != nullptr)
            counter = sm->gstHCount; /* a read of what the cycle writes */
        ++calls;
        refused += st == KVT_INVALID_OPERATION && sm == nullptr ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    (void)counter;
    EXPECT_GT(calls, 0u);
    EXPECT_EQ(refused, calls);
    kvt_PkrRemoveServerS rs{3};
    EXPECT_EQ(kvt_PkrRemoveServer(&dev.params, &rs), KVT_OK);
    kvt_PkrRemoveDeviceS rd{};
    ASSERT_EQ(kvt_PkrRemoveDevice(&dev.params, &rd), KVT_OK);
}

} // namespace
