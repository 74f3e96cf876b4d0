/* Stress of the clock-recovery engine under concurrent callers: devices and
 * servers are added and removed while other threads run the engine's
 * cycles, call its getters and setters and hand it time-stamp pairs. Runs
 * for a bounded time (KVT_STRESS_SECONDS, 20 s by default); the sanitizer
 * builds are what judge it: no use of freed or rebuilt records, no data
 * race, and every call answers with one of its statuses. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "kvt_TestPkrEngine.h"
#include "kvt_TestStress.h"

namespace {

using Clock = std::chrono::steady_clock;

// Two devices are enough for calls on one device to overlap with the removal or re-adding of the
// other, while threads still often collide on the same one.
constexpr int kDevices = 2;
constexpr uint16_t kServersPerDevice = 3;

/* The statuses a call on a device or server that may be gone at any time
 * can give. */
bool expectedStatus(kvt_StatusE s)
{
    // Since a device can vanish between any two calls, absence, duplication and a full or empty
    // table count as normal answers. A status outside this list is a failure, so a new status that
    // the engine may rightly return has to be added here.
    switch (s) {
    case KVT_OK:
    case KVT_TABLE_ENTRY_NOT_FOUND:
    case KVT_TABLE_ENTRY_DUPLICATE:
    case KVT_INVALID_OPERATION:
    case KVT_UNKNOWN_MESSAGE:
    case KVT_TABLE_FULL:
    case KVT_TABLE_EMPTY: /* a value not there yet */
        return true;
    default:
        return false;
    }
}

// Holds what the threads share: the virtual time, the simulated clock, the device records and the
// atomic counters. The threads use it through references, so they must be joined before the test
// body returns.
class PkrStress : public ::testing::Test {
protected:
    kvt_VirtualTimeS vt;
    kvt_SimClockS *clock = nullptr;
    // A fixed array keeps each element at one address for the whole test, which the handles depend
    // on.
    std::array<kvt_TestPkrDevice, kDevices> devs;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> unexpected{0}, calls{0};

    void SetUp() override
    {
        kvt_SimClockConfigS cc;
        kvt_SimClockConfigStructInit(&cc);
        // A fatal failure here ends SetUp and keeps the test body from running, so no thread
        // starts without a clock.
        ASSERT_EQ(kvt_TestPkrManualStart(&vt, 1700000000LL * KVT_NS_PER_SEC, cc, &clock), KVT_OK);
        for (auto &d : devs)
            d.clock = clock;
    }
    void TearDown() override { kvt_TestPkrManualStop(clock); }

    // The handle is the address of the params member, so it can be passed in whether or not the
    // engine currently knows the device; removing and re-adding a device reuses the same handle.
    void *handle(int i) { return &devs[static_cast<size_t>(i)].params; }
    // Ids are distinct across devices while a device has at most ten servers: device 0 has 100 to
    // 102, device 1 has 110 to 112.
    static uint16_t serverId(int dev, int k) { return static_cast<uint16_t>(100 + dev * 10 + k); }

    void check(kvt_StatusE s)
    {
        // Relaxed order is enough for a plain total; the final read comes after the joins.
        calls.fetch_add(1, std::memory_order_relaxed);
        // The counter rises only for unexpected statuses, and fetch_add returns the old value, so
        // the first ten are reported in detail and later ones are only counted.
        if (!expectedStatus(s) && unexpected.fetch_add(1) < 10)
            ADD_FAILURE() << "unexpected status " << s;
    }
};

TEST_F(PkrStress, AddRemoveWhileCyclesGettersSettersAndEntriesRun)
{
    const auto until = Clock::now() + std::chrono::duration<double>(kvt_TestStressSeconds());
    std::vector<std::thread> threads;

    /* Devices and their servers come and go. */
    threads.emplace_back([&] {
        // Each thread owns a generator with a fixed seed: its draws repeat from run to run, but
        // the interleaving with other threads does not.
        std::mt19937 rng(1);
        while (!stop) {
            const int i = static_cast<int>(rng() % kDevices);
            kvt_PkrAddDeviceS rec = kvt_TestPkrDeviceRecord(&devs[static_cast<size_t>(i)]);
            // With the three callbacks null, the record gives the engine no test code to call from
            // its cycles.
            rec.cguNotify = nullptr;
            rec.serverNotify = nullptr;
            rec.oneHzNotify = nullptr;
            // The device may still be registered from an earlier round, because only about half
            // the rounds remove it; a duplicate status is then accepted, here and for its servers.
            check(kvt_PkrAddDevice(handle(i), &rec));
            for (int k = 0; k < kServersPerDevice; ++k) {
                kvt_PkrAddServerS s = kvt_TestPkrServerRecord(serverId(i, k), k % 2 == 0);
                check(kvt_PkrAddServer(handle(i), &s));
            }
            // Waits 200 to 2199 microseconds so that the other threads meet a populated device
            // before parts of it are taken away.
            std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 2000));
            kvt_PkrRemoveServerS rs{serverId(i, static_cast<int>(rng() % kServersPerDevice))};
            check(kvt_PkrRemoveServer(handle(i), &rs));
            // Removing the device while servers are still registered on it exercises teardown of a
            // populated device; skipping this half the time leaves a partly filled one for the
            // next round.
            if (rng() % 2 == 0) {
                kvt_PkrRemoveDeviceS rd{};
                check(kvt_PkrRemoveDevice(handle(i), &rd));
            }
        }
    });

    /* The engine's cycles on virtual time. */
    threads.emplace_back([&] {
        while (!stop) {
            // Each pass moves virtual time by 125 ms, eight cycles to a virtual second. There is
            // no sleep, so virtual time is not tied to the wall clock.
            kvt_VirtualTimeAdvance(&vt, 125 * (KVT_NS_PER_SEC / 1000));
            check(kvt_PkrCycleRun());
        }
    });

    /* Time-stamp pairs of every server, some of them gone. */
    threads.emplace_back([&] {
        std::mt19937 rng(2);
        while (!stop) {
            const int i = static_cast<int>(rng() % kDevices);
            const uint16_t id = serverId(i, static_cast<int>(rng() % kServersPerDevice));
            // One atomic load serves both stamps, so the pair stays exactly 60000 ns apart even
            // while the cycle thread advances the time.
            const int64_t t = vt.ns.load();
            kvt_PkrTimestampS p = kvt_TestPkrPair(id, rng() % 2 == 0, t - 60000, t);
            check(kvt_PkrProcessTimestamp(handle(i), &p));
        }
    });

    /* Getters. */
    for (int g = 0; g < 2; ++g)
        threads.emplace_back([&, g] {
            std::mt19937 rng(10 + g);
            while (!stop) {
                const int i = static_cast<int>(rng() % kDevices);
                void *h = handle(i);
                const uint16_t id = serverId(i, static_cast<int>(rng() % kServersPerDevice));
                kvt_PkrLockStateE st{};
                kvt_PkrCGUStatusFlagsS cgu{};
                kvt_PkrServerStatusFlagsS sf{};
                kvt_HoldoverQualityS hq{};
                kvt_PkrStatisticsS stats{};
                kvt_PkrPerformanceStatisticsS perf{};
                kvt_PkrPathInfoS path{};
                kvt_Pkr1HzConfigS oneHz{};
                kvt_PkrDevRefModeE mode{};
                uint16_t active = 0, sid = 0;
                uint32_t u = 0, u2 = 0, fwdD = 0, revD = 0;
                int32_t i32 = 0, i32b = 0;
                // Only statuses are checked, so outputs such as i32 and u are reused between
                // calls. The device or server may go midway through the list, hence consecutive
                // calls can succeed and then report it missing.
                check(kvt_PkrGetDeviceLockStatus(h, &st));
                check(kvt_PkrGetCGUStatusFlags(h, &cgu));
                check(kvt_PkrGetDeviceRefMode(h, &mode));
                check(kvt_PkrGetDeviceCurrActiveRef(h, &active));
                check(kvt_PkrGetCurrentHoldoverQualityParameters(h, &hq));
                check(kvt_PkrGetDeviceFreqOffset(h, &i32));
                check(kvt_PkrGetCurrentHoldoverValue(h, &i32));
                check(kvt_PkrGetOutputOffset(h, &i32));
                check(kvt_PkrGetDeviceRegisterServerNum(h, &u));
                check(kvt_PkrGetPerformanceStatistics(h, &perf));
                check(kvt_PkrGetDeviceMostRecentPathInfo(h, &path));
                check(kvt_PkrGetCurrent1HzConfigData(h, &sid, &fwdD, &revD));
                check(kvt_PkrGetUserStepTimeResolution(h, &u));
                check(kvt_PkrGetServerStatusFlags(h, id, &sf));
                check(kvt_PkrIsServerInHybridMode(h, id, &u));
                check(kvt_PkrGetServerDF(h, id, &i32));
                check(kvt_PkrGetServerHoldoverValue(h, id, &i32));
                check(kvt_PkrGetStatistics(h, id, &stats));
                check(kvt_PkrGetServerMostRecentPathInfo(h, id, &path));
                check(kvt_PkrGetServer1HzConfigData(h, id, 1, &oneHz));
                check(kvt_PkrGetServerPktRate(h, id, &i32, &i32b));
                check(kvt_PkrGetServerPullInRange(h, id, &u2));
                check(kvt_PkrIsServerClkStreamValid(h, id, &u2));
            }
        });

    /* Setters. */
    threads.emplace_back([&] {
        std::mt19937 rng(20);
        while (!stop) {
            const int i = static_cast<int>(rng() % kDevices);
            void *h = handle(i);
            const uint16_t id = serverId(i, static_cast<int>(rng() % kServersPerDevice));
            kvt_PkrStatisticsS stats{};
            kvt_PkrStatisticsStructInit(&stats);
            kvt_Pkr1HzConfigS oneHz{};
            oneHz.disabled = rng() % 2;
            oneHz.realignmentInterval = 1;
            const uint32_t flag = 1;
            // Draws 0 to 13, so default stands for 13 alone; a new case needs the modulus raised
            // too.
            switch (rng() % 14) {
            case 0: check(kvt_PkrSetServerMode(h, id, rng() % 2)); break;
            case 1: check(kvt_PkrSetActiveRef(h, id)); break;
            case 2: check(kvt_PkrSetHoldover(h, rng() % 2 == 0 ? KVT_TRUE : KVT_FALSE)); break;
            // Adding 1 keeps the resolution between 1 and 1000, never zero.
            case 3: check(kvt_PkrSetStepTimeResolution(h, 1 + rng() % 1000)); break;
            case 4: check(kvt_PkrConfigServer1Hz(h, id, 1, &oneHz)); break;
            case 5: check(kvt_PkrSetDevice1HzEnabled(h, rng() % 2 == 0 ? KVT_TRUE : KVT_FALSE)); break;
            case 6: check(kvt_PkrStartStatistics(h, id, &stats)); break;
            case 7: check(kvt_PkrStopStatistics(h, id)); break;
            case 8: check(kvt_PkrClearStatistics(h, id)); break;
            case 9: check(kvt_PkrReconfigureServerPullInRange(h, id, rng() % 2 == 0 ? 0 : 100000)); break;
            case 10: check(kvt_PkrNotifyServerPktRateChange(h, id, 1, rng() % 2 == 0 ? 16 : 64)); break;
            case 11: check(kvt_PkrSetServerSMFlag(h, id, 0, &flag)); break;
            case 12: check(kvt_PkrWarmStartServer(h, id, 1000)); break;
            default: check(kvt_PkrSetCGUOffset(h, kvt_U64S{0, 1}, 5)); break;
            }
        }
    });

    // Ends at the time limit or, within about 50 ms, after the first unexpected status.
    while (Clock::now() < until && unexpected.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Must precede the joins: workers leave their loops only on this flag, after finishing the
    // pass they are in.
    stop = true;
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(unexpected.load(), 0u);
    // Guards against a run that passes merely because the threads hardly called anything.
    EXPECT_GT(calls.load(), 1000u);
    // Clears leftover devices before TearDown stops the engine's test setup. The status is ignored
    // because the last round may already have removed them.
    for (int i = 0; i < kDevices; ++i) {
        kvt_PkrRemoveDeviceS rd{};
        kvt_PkrRemoveDevice(handle(i), &rd);
    }
}

} // namespace
