/* Performance records of the clock-recovery engine: the running figures over
 * scripted updates (averages, extremes, changes between updates, gaps, the
 * phase that is not there yet), and the engine's records over a closed loop
 * in virtual time, recomputed from the updates read back cycle by cycle
 * (after-lock figures only once the servo is frequency locked, none across
 * an outage, fresh records for a device added again). */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "kvt_PkrPerf.h"
#include "kvt_TestPkrEngine.h"

using kvt_pkr::PerfAccum;
using kvt_pkr::PerfSeries;

namespace {

constexpr int32_t I32_MIN = std::numeric_limits<int32_t>::min();
constexpr int32_t I32_MAX = std::numeric_limits<int32_t>::max();

/* ---- the running figures ----------------------------------------------------------- */

TEST(PkrPerfSeries, RoundedMean)
{
    const struct {
        int64_t sum;
        uint64_t n;
        int32_t mean;
    } cases[] = {
        {0, 0, 0},          {5, 0, 0},           {7, 2, 4},           {-7, 2, -4},
        {3, 2, 2},          {-3, 2, -2},         {-1, 3, 0},          {2, 3, 1},
        {-2, 3, -1},        {390, 5, 78},        {19, 4, 5},          {17, 2, 9},
        {std::numeric_limits<int64_t>::min(), 1, I32_MIN},
        {std::numeric_limits<int64_t>::max(), 1, I32_MAX},
        {static_cast<int64_t>(I32_MIN) * 4, 4, I32_MIN},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PerfSeries::roundedMean(c.sum, c.n), c.mean) << c.sum << " / " << c.n;
}

TEST(PkrPerfSeries, ValuesAndChanges)
{
    /* Each case: the values in order (a gap where gapBefore says so), then
     * the figures. */
    struct Case {
        std::vector<int32_t> values;
        std::vector<bool> gapBefore;
        int32_t cur, avg, min, max;
        uint64_t changes;
        int32_t dcur, davg, dmin, dmax;
    };
    const Case cases[] = {
        /* +30, -40, 0, -110: mean size 45 */
        {{100, 130, 90, 90, -20}, {}, -20, 78, -20, 130, 4, -110, 45, -110, 30},
        /* one value: no change */
        {{-7}, {}, -7, -7, -7, -7, 0, 0, 0, 0, 0},
        /* a gap before the third: changes -16 and +1 only */
        {{10, -6, 7, 8}, {false, false, true, false}, 8, 5, -6, 10, 2, 1, 9, -16, 1},
        /* a gap before every value: no changes at all */
        {{1, 2, 3}, {true, true, true}, 3, 2, 1, 3, 0, 0, 0, 0, 0},
        /* the change of the extremes is kept within 32 bits */
        {{I32_MIN, I32_MAX, I32_MIN}, {}, I32_MIN, I32_MIN / 3 - 1, I32_MIN, I32_MAX, 2, I32_MIN, I32_MAX, I32_MIN,
         I32_MAX},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        PerfSeries s;
        for (size_t k = 0; k < c.values.size(); ++k) {
            if (k < c.gapBefore.size() && c.gapBefore[k])
                s.gap();
            s.add(c.values[k]);
        }
        SCOPED_TRACE(i);
        EXPECT_EQ(s.count(), c.values.size());
        EXPECT_EQ(s.current(), c.cur);
        EXPECT_EQ(s.average(), c.avg);
        EXPECT_EQ(s.min(), c.min);
        EXPECT_EQ(s.max(), c.max);
        EXPECT_EQ(s.changes(), c.changes);
        EXPECT_EQ(s.changeCurrent(), c.dcur);
        EXPECT_EQ(s.changeAverage(), c.davg);
        EXPECT_EQ(s.changeMin(), c.dmin);
        EXPECT_EQ(s.changeMax(), c.dmax);
    }
}

TEST(PkrPerfAccum, PhaseValues)
{
    const struct {
        double ns;
        int32_t held;
    } cases[] = {
        {10.4, 10},
        {-5.6, -6},
        {7.5, 8},
        {-2.5, -3},
        {1e12, I32_MAX},
        {-1e12, I32_MIN},
        {std::nan(""), 0},
        /* a measurement never reads as "not available" */
        {static_cast<double>(KVT_PKR_PERF_PHASE_NOT_AVAILABLE), KVT_PKR_PERF_PHASE_NOT_AVAILABLE - 1},
        {static_cast<double>(KVT_PKR_PERF_PHASE_NOT_AVAILABLE) + 0.2, KVT_PKR_PERF_PHASE_NOT_AVAILABLE - 1},
        {static_cast<double>(KVT_PKR_PERF_PHASE_NOT_AVAILABLE) + 1, KVT_PKR_PERF_PHASE_NOT_AVAILABLE + 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PerfAccum::phaseValue(c.ns), c.held) << c.ns;
}

TEST(PkrPerfAccum, RecordFromScriptedUpdates)
{
    kvt_PkrPerfRecordS r{};
    PerfAccum none;
    none.fill(r);
    EXPECT_EQ(r.valid, 0u);
    EXPECT_EQ(r.freqUpdates, 0u);
    EXPECT_EQ(r.currentPhaseOffsetNs, KVT_PKR_PERF_PHASE_NOT_AVAILABLE);

    /* Frequency every update; phase on four of them, missing on the third. */
    const struct {
        int32_t ppt;
        bool phase;
        double ns;
    } updates[] = {{100, false, 0}, {130, true, 10.4}, {90, true, -5.6}, {90, false, 0}, {-20, true, 7}, {-20, true, 7.5}};
    PerfAccum acc;
    for (size_t i = 0; i < std::size(updates); ++i) {
        acc.add(updates[i].ppt, updates[i].phase, updates[i].ns);
        acc.fill(r);
        /* "Not available" until the first phase update, never after it. */
        EXPECT_EQ(r.currentPhaseOffsetNs == KVT_PKR_PERF_PHASE_NOT_AVAILABLE, i == 0) << i;
    }
    r = kvt_PkrPerfRecordS{};
    r.l4TargetPpt = 8000; /* left as it is */
    acc.fill(r);
    EXPECT_EQ(r.valid, 1u);
    EXPECT_EQ(r.l4TargetPpt, 8000);
    EXPECT_EQ(r.freqUpdates, 6u);
    EXPECT_EQ(r.currentFreqOffsetPpt, -20);
    EXPECT_EQ(r.freqOffsetAvgPpt, 62); /* 370 / 6 */
    EXPECT_EQ(r.freqOffsetMinPpt, -20);
    EXPECT_EQ(r.freqOffsetMaxPpt, 130);
    /* +30, -40, 0, -110, 0 */
    EXPECT_EQ(r.freqDeltaCurrentPpt, 0);
    EXPECT_EQ(r.freqDeltaAvgPpt, 36);
    EXPECT_EQ(r.freqDeltaMinPpt, -110);
    EXPECT_EQ(r.freqDeltaMaxPpt, 30);
    /* 10, -6, (gap) 7, 8 */
    EXPECT_EQ(r.phaseUpdates, 4u);
    EXPECT_EQ(r.currentPhaseOffsetNs, 8);
    EXPECT_EQ(r.phaseOffsetAvgNs, 5);
    EXPECT_EQ(r.phaseOffsetMinNs, -6);
    EXPECT_EQ(r.phaseOffsetMaxNs, 10);
    EXPECT_EQ(r.phaseDeltaCurrentNs, 1);
    EXPECT_EQ(r.phaseDeltaAvgNs, 9);
    EXPECT_EQ(r.phaseDeltaMinNs, -16);
    EXPECT_EQ(r.phaseDeltaMaxNs, 1);

    /* A gap of the whole record: the next update brings no change. */
    acc.gap();
    acc.add(500, true, 100);
    acc.fill(r);
    EXPECT_EQ(r.freqDeltaCurrentPpt, 0);
    EXPECT_EQ(r.freqDeltaMaxPpt, 30);
    EXPECT_EQ(r.phaseDeltaCurrentNs, 1);
    EXPECT_EQ(r.phaseDeltaMaxNs, 1);
    EXPECT_EQ(r.phaseOffsetMaxNs, 100);
    EXPECT_EQ(r.freqOffsetMaxPpt, 500);

    /* A time error the servo could not compute is no phase update. */
    acc.add(500, true, std::nan(""));
    acc.add(500, true, 300);
    acc.fill(r);
    EXPECT_EQ(r.phaseUpdates, 6u);
    EXPECT_EQ(r.phaseOffsetMinNs, -6);
    EXPECT_EQ(r.phaseDeltaCurrentNs, 1); /* no change across the gap */
}

/* ---- the engine's records ------------------------------------------------------------ */

/* The figures of one series recomputed from its updates. */
struct RefSeries {
    std::vector<int32_t> values;
    std::vector<int64_t> changes;
    bool follows = false;

    void add(int32_t v)
    {
        if (follows)
            changes.push_back(static_cast<int64_t>(v) - values.back());
        values.push_back(v);
        follows = true;
    }
    void gap() { follows = false; }

    static int32_t mean(long double sum, size_t n) { return n == 0 ? 0 : static_cast<int32_t>(std::lround(sum / n)); }
    void expect(int32_t cur, int32_t avg, int32_t min, int32_t max, int32_t dcur, int32_t davg, int32_t dmin,
                int32_t dmax) const
    {
        ASSERT_FALSE(values.empty());
        long double sum = 0, dsum = 0;
        for (int32_t v : values)
            sum += v;
        for (int64_t d : changes)
            dsum += std::llabs(d);
        EXPECT_EQ(cur, values.back());
        EXPECT_EQ(avg, mean(sum, values.size()));
        EXPECT_EQ(min, *std::min_element(values.begin(), values.end()));
        EXPECT_EQ(max, *std::max_element(values.begin(), values.end()));
        EXPECT_EQ(dcur, changes.empty() ? 0 : changes.back());
        EXPECT_EQ(davg, mean(dsum, changes.size()));
        EXPECT_EQ(dmin, changes.empty() ? 0 : *std::min_element(changes.begin(), changes.end()));
        EXPECT_EQ(dmax, changes.empty() ? 0 : *std::max_element(changes.begin(), changes.end()));
    }
};

struct RefRecord {
    RefSeries freq, phase;
    kvt_PkrPerfRecordS last{};

    /* One cycle: the record after it; an update is one more in its count. */
    void cycle(const kvt_PkrPerfRecordS &r)
    {
        step(freq, r.freqUpdates, last.freqUpdates, r.currentFreqOffsetPpt, r.freqDeltaCurrentPpt,
             last.freqDeltaCurrentPpt);
        step(phase, r.phaseUpdates, last.phaseUpdates, r.currentPhaseOffsetNs, r.phaseDeltaCurrentNs,
             last.phaseDeltaCurrentNs);
        last = r;
    }
    /* The current change: the one from the update before, or none after a
     * gap (the last one stays). */
    static void step(RefSeries &s, uint32_t count, uint32_t lastCount, int32_t value, int32_t change,
                     int32_t lastChange)
    {
        ASSERT_LE(count, lastCount + 1);
        if (count != lastCount + 1) {
            s.gap();
            return;
        }
        if (s.follows)
            EXPECT_EQ(change, static_cast<int64_t>(value) - s.values.back());
        else
            EXPECT_EQ(change, lastChange);
        s.add(value);
    }
    void expect(const kvt_PkrPerfRecordS &r) const
    {
        EXPECT_EQ(r.valid, freq.values.empty() ? 0u : 1u);
        EXPECT_EQ(r.freqUpdates, freq.values.size());
        EXPECT_EQ(r.phaseUpdates, phase.values.size());
        {
            SCOPED_TRACE("frequency");
            freq.expect(r.currentFreqOffsetPpt, r.freqOffsetAvgPpt, r.freqOffsetMinPpt, r.freqOffsetMaxPpt,
                        r.freqDeltaCurrentPpt, r.freqDeltaAvgPpt, r.freqDeltaMinPpt, r.freqDeltaMaxPpt);
        }
        {
            SCOPED_TRACE("phase");
            phase.expect(r.currentPhaseOffsetNs, r.phaseOffsetAvgNs, r.phaseOffsetMinNs, r.phaseOffsetMaxNs,
                         r.phaseDeltaCurrentNs, r.phaseDeltaAvgNs, r.phaseDeltaMinNs, r.phaseDeltaMaxNs);
        }
    }
};

class PkrPerfEngine : public ::testing::Test {
protected:
    kvt_VirtualTimeS vt;
    kvt_SimClockS *clock = nullptr;
    kvt_TestPkrDevice dev;
    void *handle = &dev.params;
    kvt_TestPdvModel pdv{kvt_TestPdvProfile{}, 11};

    void SetUp() override
    {
        kvt_SimClockConfigS cc;
        kvt_SimClockConfigStructInit(&cc);
        cc.initialFreqPpb = 4600;
        ASSERT_EQ(kvt_TestPkrManualStart(&vt, 1700000000LL * 1000000000LL, cc, &clock), KVT_OK);
        dev.clock = clock;
    }
    void TearDown() override { kvt_TestPkrManualStop(clock); }

    void addDevice()
    {
        kvt_PkrAddDeviceS r = kvt_TestPkrDeviceRecord(&dev);
        r.enterPhaseLockStatusThreshold = 1000;
        r.exitPhaseLockStatusThreshold = 1500;
        ASSERT_EQ(kvt_PkrAddDevice(handle, &r), KVT_OK);
    }
    /* A two-way server whose phase loop has a time constant of 200 s. */
    void addServer(uint16_t id)
    {
        kvt_PkrAddServerS s = kvt_TestPkrServerRecord(id);
        s.overrideAlgorithmData[0].active[0] = 1;
        s.overrideAlgorithmData[0].param[0] = KVT_PKR_OVR_PHASE_TAU_SEC;
        s.overrideAlgorithmData[0].value[0] = 200;
        ASSERT_EQ(kvt_PkrAddServer(handle, &s), KVT_OK);
    }
    kvt_PkrPerformanceStatisticsS perf()
    {
        kvt_PkrPerformanceStatisticsS p{};
        EXPECT_EQ(kvt_PkrGetPerformanceStatistics(handle, &p), KVT_OK);
        return p;
    }

    /* The exchange of server 1 for seconds, pairs delivered while deliver()
     * says so, each(p) after every engine cycle. */
    void run(double seconds, const std::function<void(const kvt_PkrPerformanceStatisticsS &)> &each,
             const std::function<bool(int64_t)> &deliver = nullptr)
    {
        kvt_TestServoSim sim;
        sim.vt = &vt;
        sim.startNs = vt.ns.load();
        sim.delay = [&](bool fwd, int64_t) { return pdv.next(fwd); };
        kvt_TestPkrExchange(sim, handle, clock, 1, deliver);
        sim.onCycle = [&](int64_t) {
            kvt_PkrCycleRun();
            each(perf());
        };
        sim.run(static_cast<int64_t>(seconds * 1e9));
    }
};

TEST_F(PkrPerfEngine, RecordsFollowTheServoUpdates)
{
    addDevice();
    kvt_PkrPerformanceStatisticsS p = perf();
    for (const kvt_PkrPerfRecordS *r : {&p.afterFreqLock, &p.anyState}) {
        EXPECT_EQ(r->valid, 0u);
        EXPECT_EQ(r->freqUpdates, 0u);
        EXPECT_EQ(r->currentPhaseOffsetNs, KVT_PKR_PERF_PHASE_NOT_AVAILABLE);
    }
    addServer(1);

    RefRecord any, locked;
    uint32_t cycles = 0, notAvailable = 0, lockedBeforeState = 0;
    int32_t firstPpt = 0;
    ASSERT_EQ(kvt_PkrGetDeviceFreqOffset(handle, &firstPpt), KVT_OK);
    bool stateLocked = false;
    auto each = [&](const kvt_PkrPerformanceStatisticsS &q) {
        ++cycles;
        any.cycle(q.anyState);
        locked.cycle(q.afterFreqLock);
        /* Every cycle with an active server is an update of the any-state
         * record, its frequency one the device was set to. */
        EXPECT_EQ(q.anyState.freqUpdates, cycles);
        {
            std::lock_guard<std::mutex> l(dev.lock);
            const int32_t v = q.anyState.currentFreqOffsetPpt;
            EXPECT_TRUE(v == firstPpt || std::find(dev.freqs.begin(), dev.freqs.end(), v) != dev.freqs.end()) << v;
        }
        if (q.anyState.currentPhaseOffsetNs == KVT_PKR_PERF_PHASE_NOT_AVAILABLE)
            notAvailable++;
        /* The after-lock record is a part of the any-state one. */
        EXPECT_LE(q.afterFreqLock.freqUpdates, q.anyState.freqUpdates);
        EXPECT_LE(q.afterFreqLock.phaseUpdates, q.anyState.phaseUpdates);
        /* Frequency lock of the servo comes before the device state says so. */
        kvt_PkrLockStateE lock{};
        ASSERT_EQ(kvt_PkrGetDeviceLockStatus(handle, &lock), KVT_OK);
        if (lock == KVT_FREQ_LOCK_ACQUIRED || lock == KVT_PHASE_LOCK_ACQUIRED) {
            stateLocked = true;
            EXPECT_EQ(q.afterFreqLock.valid, 1u);
        } else if (!stateLocked && q.afterFreqLock.valid == 1) {
            lockedBeforeState++;
        }
        kvt_PkrServerStatusFlagsS f{};
        ASSERT_EQ(kvt_PkrGetServerStatusFlags(handle, 1, &f), KVT_OK);
        if (f.L4 == 1) {
            EXPECT_EQ(q.afterFreqLock.valid, 1u);
        }
    };
    run(240, each);
    ASSERT_TRUE(stateLocked);
    EXPECT_GT(notAvailable, 0u); /* the first cycles measure no phase */
    EXPECT_GT(lockedBeforeState, 0u);
    EXPECT_LT(locked.freq.values.size(), any.freq.values.size());
    ASSERT_FALSE(locked.phase.values.empty());
    {
        SCOPED_TRACE("any state after lock");
        any.expect(perf().anyState);
    }
    {
        SCOPED_TRACE("after frequency lock");
        locked.expect(perf().afterFreqLock);
    }
    /* The current values are the device's frequency and the clock's time error. */
    p = perf();
    int32_t ppt = 0;
    ASSERT_EQ(kvt_PkrGetDeviceFreqOffset(handle, &ppt), KVT_OK);
    EXPECT_EQ(p.anyState.currentFreqOffsetPpt, ppt);
    EXPECT_EQ(p.afterFreqLock.currentFreqOffsetPpt, ppt);
    EXPECT_NEAR(p.anyState.currentPhaseOffsetNs, kvt_SimClockPhaseNow(clock), 1000.0);
    EXPECT_NEAR(p.afterFreqLock.freqOffsetAvgPpt, -4600000, 50000);
    /* Targets: the frequency lock's 8 ppb; the phase lock's 1000 ns over 200 s. */
    EXPECT_EQ(p.afterFreqLock.l4TargetPpt, 8000);
    EXPECT_EQ(p.anyState.l4TargetPpt, 8000);
    EXPECT_EQ(p.afterFreqLock.l1TargetPpt, 5000);
    EXPECT_EQ(p.anyState.l1TargetPpt, 5000);

    /* An outage: no phase measured (and no change across it); holdover
     * counts for the any-state record only. */
    const uint32_t phaseBefore = p.anyState.phaseUpdates;
    const uint32_t lockedBefore = p.afterFreqLock.freqUpdates;
    const int64_t cut = vt.ns.load();
    uint32_t outageCycles = 0;
    run(
        20,
        [&](const kvt_PkrPerformanceStatisticsS &q) {
            each(q);
            outageCycles++;
        },
        [&](int64_t t) { return t < cut; });
    p = perf();
    EXPECT_LT(p.anyState.phaseUpdates - phaseBefore, outageCycles / 2);
    EXPECT_LT(p.afterFreqLock.freqUpdates - lockedBefore, outageCycles / 2);
    run(120, each);
    {
        SCOPED_TRACE("any state after the outage");
        any.expect(perf().anyState);
    }
    {
        SCOPED_TRACE("after frequency lock, after the outage");
        locked.expect(perf().afterFreqLock);
    }

    /* The device added again starts with fresh records. */
    kvt_PkrRemoveDeviceS rm{};
    kvt_PkrRemoveDeviceStructInit(handle, &rm);
    ASSERT_EQ(kvt_PkrRemoveDevice(handle, &rm), KVT_OK);
    kvt_PkrPerformanceStatisticsS gone{};
    EXPECT_EQ(kvt_PkrGetPerformanceStatistics(handle, &gone), KVT_TABLE_ENTRY_NOT_FOUND);
    addDevice();
    p = perf();
    for (const kvt_PkrPerfRecordS *r : {&p.afterFreqLock, &p.anyState}) {
        EXPECT_EQ(r->valid, 0u);
        EXPECT_EQ(r->freqUpdates, 0u);
        EXPECT_EQ(r->phaseUpdates, 0u);
        EXPECT_EQ(r->freqOffsetMaxPpt, 0);
        EXPECT_EQ(r->currentPhaseOffsetNs, KVT_PKR_PERF_PHASE_NOT_AVAILABLE);
    }
}

TEST_F(PkrPerfEngine, RefusedReads)
{
    addDevice();
    EXPECT_EQ(kvt_PkrGetPerformanceStatistics(handle, nullptr), KVT_INVALID_POINTER);
    kvt_PkrPerformanceStatisticsS p{};
    EXPECT_EQ(kvt_PkrGetPerformanceStatistics(nullptr, &p), KVT_INVALID_POINTER);
    int other = 0;
    EXPECT_EQ(kvt_PkrGetPerformanceStatistics(&other, &p), KVT_TABLE_ENTRY_NOT_FOUND);
}

} // namespace
