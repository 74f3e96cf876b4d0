/* The clock-recovery servo alone on a simulated clock in virtual time:
 * acquisition, lock on delay variation with and without congestion,
 * forward-only operation, steps, holdover. */
#include <gtest/gtest.h>

#include <cmath>

#include "kvt_PkrServo.h"
#include "kvt_TestServoSim.h"

namespace {

struct ServoRun {
    double teRms = 0, teMax = 0, freqRms = 0;
    uint32_t steps = 0;
    kvt_PkrServoStatusS status{};
};

/* Runs the servo for durationSec on a clock with an oscillator error of
 * initPpb and returns the figures after skipSec. */
ServoRun runServo(kvt_TestPdvProfile profile, kvt_PkrServoConfigS cfg, double durationSec, double skipSec,
             double initPpb = 4600, double initPhaseNs = 0,
             std::function<double(bool, int64_t, double)> tweak = nullptr)
{
    kvt_VirtualTimeS vt;
    const int64_t start = 1700000000LL * 1000000000LL;
    kvt_VirtualTimeSet(&vt, start);
    kvt_TimeSourceS src = kvt_TimeSourceVirtual(&vt);
    kvt_SimClockConfigS cc;
    kvt_SimClockConfigStructInit(&cc);
    cc.initialFreqPpb = initPpb;
    cc.initialPhaseNs = static_cast<int64_t>(initPhaseNs);
    cc.wanderPpbPerStep = 0.002;
    cc.seed = 7;
    kvt_SimClockS *clock = nullptr;
    EXPECT_EQ(kvt_SimClockCreate(&cc, &src, &clock), KVT_OK);

    kvt_PkrServo servo(cfg);
    kvt_TestPdvModel pdv(profile, 11);
    kvt_TestServoSim sim;
    sim.vt = &vt;
    sim.startNs = start;
    int64_t t3 = 0;
    ServoRun r;
    double sumTe = 0, sumF = 0;
    uint64_t n = 0;
    sim.delay = [&](bool fwd, int64_t t) {
        const double d = pdv.next(fwd);
        return tweak ? tweak(fwd, t - start, d) : d;
    };
    sim.onSync = [&](int64_t t1, int64_t arrival) { servo.addForward(t1, kvt_SimClockLocalAt(clock, arrival), 0); };
    sim.onDelayReqSent = [&](int64_t sendRef, int64_t) { t3 = kvt_SimClockLocalAt(clock, sendRef); };
    sim.onDelayResp = [&](int64_t, int64_t t4) { servo.addReverse(t3, t4, 0); };
    sim.onCycle = [&](int64_t now) {
        const int64_t local = kvt_SimClockLocalAt(clock, now);
        const kvt_PkrServoActionS a = servo.cycle(local, false);
        if (a.step) {
            kvt_SimClockStep(clock, a.stepNs);
            servo.stepped(local, a.stepNs, local + static_cast<int64_t>(a.stepNs) + 1000000000);
            r.steps++;
        }
        if (a.setFreq) {
            kvt_SimClockNcoSet(clock, a.ncoPpb);
            servo.applied(local, a.ncoPpb);
        }
    };
    sim.onSample = [&](int64_t now) {
        if (now - start < static_cast<int64_t>(skipSec * 1e9))
            return;
        const double te = kvt_SimClockPhaseAt(clock, now);
        const double f = kvt_SimClockFreqPpb(clock);
        sumTe += te * te;
        sumF += f * f;
        r.teMax = std::max(r.teMax, std::fabs(te));
        n++;
    };
    sim.run(static_cast<int64_t>(durationSec * 1e9));
    if (n > 0) {
        r.teRms = std::sqrt(sumTe / n);
        r.freqRms = std::sqrt(sumF / n);
    }
    r.status = servo.status();
    kvt_SimClockDelete(clock);
    return r;
}

TEST(PkrServo, LocksOnGammaDelayVariation)
{
    const ServoRun r = runServo(kvt_TestPdvProfile{}, kvt_PkrServoConfigS{}, 1000, 600);
    printf("gamma: TE rms %.1f max %.1f ns, freq rms %.2f ppb, steps %u\n", r.teRms, r.teMax, r.freqRms, r.steps);
    EXPECT_LT(r.teMax, 1000);
    EXPECT_LT(r.freqRms, 15);
    EXPECT_TRUE(r.status.freqLocked);
    EXPECT_TRUE(r.status.phaseAligned);
}

TEST(PkrServo, LocksThroughCongestion)
{
    kvt_TestPdvProfile p;
    p.kind = kvt_TestPdvKind::Congestion;
    const ServoRun r = runServo(p, kvt_PkrServoConfigS{}, 1000, 600);
    printf("congestion: TE rms %.1f max %.1f ns, freq rms %.2f ppb\n", r.teRms, r.teMax, r.freqRms);
    EXPECT_LT(r.teMax, 1100);
    EXPECT_LT(r.freqRms, 15);
}

} // namespace

namespace {

/* The clock is set 1 ms ahead from outside: the servo sees the jump, steps
 * it out and is locked again. */
TEST(PkrServo, ExternalJumpIsSteppedOut)
{
    kvt_VirtualTimeS vt;
    const int64_t start = 1700000000LL * 1000000000LL;
    kvt_VirtualTimeSet(&vt, start);
    kvt_TimeSourceS src = kvt_TimeSourceVirtual(&vt);
    kvt_SimClockConfigS cc;
    kvt_SimClockConfigStructInit(&cc);
    cc.initialFreqPpb = 4600;
    kvt_SimClockS *clock = nullptr;
    ASSERT_EQ(kvt_SimClockCreate(&cc, &src, &clock), KVT_OK);
    kvt_PkrServo servo{kvt_PkrServoConfigS{}};
    kvt_TestPdvModel pdv(kvt_TestPdvProfile{}, 3);
    kvt_TestServoSim sim;
    sim.vt = &vt;
    sim.startNs = start;
    int64_t t3 = 0;
    uint32_t steps = 0;
    bool jumped = false;
    sim.delay = [&](bool fwd, int64_t) { return pdv.next(fwd); };
    sim.onSync = [&](int64_t t1, int64_t arrival) { servo.addForward(t1, kvt_SimClockLocalAt(clock, arrival), 0); };
    sim.onDelayReqSent = [&](int64_t sendRef, int64_t) { t3 = kvt_SimClockLocalAt(clock, sendRef); };
    sim.onDelayResp = [&](int64_t, int64_t t4) { servo.addReverse(t3, t4, 0); };
    sim.onCycle = [&](int64_t now) {
        if (!jumped && now - start > 400LL * 1000000000LL) {
            kvt_SimClockStep(clock, 1000000);
            jumped = true;
        }
        const int64_t local = kvt_SimClockLocalAt(clock, now);
        const kvt_PkrServoActionS a = servo.cycle(local, false);
        if (a.step) {
            kvt_SimClockStep(clock, a.stepNs);
            servo.stepped(local, a.stepNs, local + static_cast<int64_t>(a.stepNs) + 1000000000);
            steps++;
        }
        if (a.setFreq) {
            kvt_SimClockNcoSet(clock, a.ncoPpb);
            servo.applied(local, a.ncoPpb);
        }
    };
    sim.run(600LL * 1000000000LL);
    EXPECT_EQ(steps, 1u);
    EXPECT_EQ(servo.status().jumps, 1u);
    EXPECT_LT(std::fabs(kvt_SimClockPhaseNow(clock)), 1000.0);
    kvt_SimClockDelete(clock);
}

} // namespace
