/* The clock-recovery servo alone on a simulated clock in virtual time:
 * acquisition, lock on delay variation with and without congestion,
 * forward-only operation, steps, holdover, changes of path delay. */
#include <gtest/gtest.h>

#include <cmath>

#include "kvt_PkrServo.h"
#include "kvt_TestServoSim.h"

namespace {

struct ServoRun {
    double teRms = 0, teMax = 0, freqRms = 0;
    uint32_t steps = 0;
    kvt_PkrServoStatusS status{};
    double teAfterStep = NAN;      /* true time error just after the (last) step */
    double stepAtSec = -1;         /* when it was made */
    double freqLockSec = -1;       /* first frequency lock */
    double phaseAlignSec = -1;     /* first phase alignment */
    uint32_t freqLockChanges = 0;  /* how often the frequency lock came or went */
    double teEnd = 0;              /* true time error at the end */
    double teMaxAll = 0;           /* largest |true time error| from the start */
    double lockSec = -1;           /* |true time error| within 1 us from then on */
    double freqMax = 0;            /* largest |1-s mean frequency error| after skipSec */
    double freqMaxSec = -1;        /* ... where it ends */
};

/* Runs the servo for durationSec on a clock with an oscillator error of
 * initPpb and returns the figures after skipSec. */
ServoRun runServo(kvt_TestPdvProfile profile, kvt_PkrServoConfigS cfg, double durationSec, double skipSec,
             double initPpb = 4600, double initPhaseNs = 0,
             std::function<double(bool, int64_t, double)> tweak = nullptr, double wanderPpb = 0.002, double rate = 16,
             uint64_t seed = 11)
{
    kvt_VirtualTimeS vt;
    const int64_t start = 1700000000LL * 1000000000LL;
    kvt_VirtualTimeSet(&vt, start);
    kvt_TimeSourceS src = kvt_TimeSourceVirtual(&vt);
    kvt_SimClockConfigS cc;
    kvt_SimClockConfigStructInit(&cc);
    cc.initialFreqPpb = initPpb;
    cc.initialPhaseNs = static_cast<int64_t>(initPhaseNs);
    cc.wanderPpbPerStep = wanderPpb;
    cc.seed = seed == 11 ? 7 : seed + 1;
    kvt_SimClockS *clock = nullptr;
    EXPECT_EQ(kvt_SimClockCreate(&cc, &src, &clock), KVT_OK);

    kvt_PkrServo servo(cfg);
    kvt_TestPdvModel pdv(profile, seed);
    kvt_TestServoSim sim;
    sim.vt = &vt;
    sim.startNs = start;
    sim.syncRate = sim.delayReqRate = rate;
    int64_t t3 = 0;
    ServoRun r;
    double sumTe = 0, sumF = 0, sum1 = 0;
    uint64_t n = 0, n1 = 0;
    sim.delay = [&](bool fwd, int64_t t) {
        const double d = pdv.next(fwd, static_cast<double>(t - start) / 1e9);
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
            r.teAfterStep = kvt_SimClockPhaseAt(clock, now);
            r.stepAtSec = static_cast<double>(now - start) / 1e9;
        }
        if (a.setFreq) {
            kvt_SimClockNcoSet(clock, a.ncoPpb);
            servo.applied(local, a.ncoPpb);
        }
        const kvt_PkrServoStatusS st = servo.status();
        const double t = static_cast<double>(now - start) / 1e9;
        if (st.freqLocked != (r.freqLockSec >= 0 && r.freqLockChanges % 2 == 1))
            r.freqLockChanges++;
        if (st.freqLocked && r.freqLockSec < 0)
            r.freqLockSec = t;
        if (st.phaseAligned && r.phaseAlignSec < 0)
            r.phaseAlignSec = t;
    };
    sim.onSample = [&](int64_t now) {
        const double te = kvt_SimClockPhaseAt(clock, now);
        r.teMaxAll = std::max(r.teMaxAll, std::fabs(te));
        if (std::fabs(te) > 1000)
            r.lockSec = -1;
        else if (r.lockSec < 0)
            r.lockSec = static_cast<double>(now - start) / 1e9;
        if (now - start < static_cast<int64_t>(skipSec * 1e9))
            return;
        const double f = kvt_SimClockFreqPpb(clock);
        sum1 += f;
        if (++n1 == 16) {
            if (std::fabs(sum1 / 16) > r.freqMax) {
                r.freqMax = std::fabs(sum1 / 16);
                r.freqMaxSec = static_cast<double>(now - start) / 1e9;
            }
            sum1 = 0;
            n1 = 0;
        }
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
    r.teEnd = kvt_SimClockPhaseNow(clock);
    kvt_SimClockDelete(clock);
    return r;
}

/* The first sample of each direction of a new servo, at times around 0 and
 * far from it: it starts the rate window without arithmetic on the window's
 * "none yet" mark (clang's undefined-behaviour check stops the program on a
 * signed overflow there). */
TEST(PkrServo, FirstSampleOfEachDirection)
{
    const int64_t times[] = {0, 1700000000LL * 1000000000LL, -1000000000LL, INT64_C(9000000000) * 1000000000LL};
    for (int64_t t : times) {
        SCOPED_TRACE(t);
        kvt_PkrServo servo;
        servo.addForward(t - 50000, t, 0);
        servo.addReverse(t + 1000000, t + 1050000, 0);
        EXPECT_EQ(servo.status().samples, 2u);
    }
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

namespace {

/* A network of little delay variation (software stamps on a short link). */
kvt_TestPdvProfile quietLink()
{
    kvt_TestPdvProfile p;
    p.baseNs = 30000;
    p.gammaMeanNs = 2000;
    return p;
}

/* The clock starts 600 us off and 3 ppm fast: the one step after acquisition
 * lands on the target to within the estimate's error when the device steps
 * to the nanosecond, and to within half the step resolution when it steps
 * whole multiples of it (what is left is then slewed out). */
TEST(PkrServo, StepLandsOnTarget)
{
    struct Case {
        double resolutionNs;
        double boundNs;
    };
    for (const Case &c : {Case{1, 2000}, Case{125000, 62500 + 2000}, Case{100000, 50000 + 2000}}) {
        kvt_PkrServoConfigS cfg;
        cfg.stepResolutionNs = c.resolutionNs;
        const ServoRun r = runServo(quietLink(), cfg, 40, 0, 3000, 600000);
        EXPECT_EQ(r.steps, 1u) << c.resolutionNs;
        EXPECT_LT(std::fabs(r.teAfterStep), c.boundNs) << c.resolutionNs;
        EXPECT_LT(r.stepAtSec, 20) << c.resolutionNs;
    }
}

/* After the step the rest is pulled in at the full phase-slope limit, and
 * frequency lock and phase alignment come within two minutes; the lock does
 * not come and go. */
TEST(PkrServo, LocksWithinTwoMinutesAfterStep)
{
    for (const double phaseNs : {600000.0, 900000.0, -700000.0}) {
        kvt_PkrServoConfigS cfg;
        cfg.stepResolutionNs = 125000;
        const ServoRun r = runServo(quietLink(), cfg, 150, 0, phaseNs > 0 ? 3000 : -5000, phaseNs);
        ASSERT_EQ(r.steps, 1u) << phaseNs;
        EXPECT_GE(r.freqLockSec, 0) << phaseNs;
        EXPECT_LT(r.freqLockSec, 60) << phaseNs;
        EXPECT_EQ(r.freqLockChanges, 1u) << phaseNs;
        ASSERT_GE(r.phaseAlignSec, 0) << phaseNs;
        /* The pull-in runs at the limit, and no slower. */
        const double pullIn = std::fabs(r.teAfterStep) / cfg.pslNotLockedNsPerS;
        EXPECT_LT(r.phaseAlignSec - r.stepAtSec, pullIn + 10) << phaseNs;
        EXPECT_LT(r.phaseAlignSec, 120) << phaseNs;
        EXPECT_TRUE(r.status.phaseAligned) << phaseNs;
        EXPECT_LT(std::fabs(r.teEnd), 1000) << phaseNs;
    }
}

/* No frequency lock within two minutes on an oscillator whose frequency
 * wanders far more than the fit allows, nor on a path whose delays vary by
 * hundreds of microseconds. */
TEST(PkrServo, NoFrequencyLockOnWanderOrNoise)
{
    struct Case {
        const char *what;
        double wanderPpb;
        double pdvMeanNs;
    };
    for (const Case &c : {Case{"wander", 8.0, 2000}, Case{"noise", 0.002, 400000}}) {
        kvt_TestPdvProfile p = quietLink();
        p.gammaMeanNs = c.pdvMeanNs;
        const ServoRun r = runServo(p, kvt_PkrServoConfigS{}, 120, 0, 3000, 0, nullptr, c.wanderPpb);
        printf("%s: freq lock at %.1f s\n", c.what, r.freqLockSec);
        EXPECT_LT(r.freqLockSec, 0) << c.what;
        EXPECT_FALSE(r.status.freqLocked) << c.what;
    }
}

/* Acquisition from starts below the step threshold: the frequency error is
 * taken out in the first seconds (the error once grew for 8 s at the start
 * frequency before the first estimate was acted on), and the pull-in then
 * runs at the phase-slope limit: |TE| stays within 1 us from (largest |TE|
 * / limit) + 60 s on. */
TEST(PkrServo, AcquiresAtTheLimitFromTheFirstSeconds)
{
    struct Case {
        double phaseNs, freqPpb;
    };
    for (const Case &c : {Case{-200000, -8000}, Case{200000, 10000}, Case{0, -10000}, Case{20000, 0}, Case{0, 3000}}) {
        const kvt_PkrServoConfigS cfg;
        const ServoRun r = runServo(kvt_TestPdvProfile{}, cfg, 420, 0, c.freqPpb, c.phaseNs);
        const double grown = r.teMaxAll - std::fabs(c.phaseNs);
        printf("start %.0f ns %.0f ppb: |TE| grew by %.0f ns, within 1 us from %.1f s\n", c.phaseNs, c.freqPpb, grown,
               r.lockSec);
        EXPECT_LT(grown, 6 * std::fabs(c.freqPpb) + 5000) << c.phaseNs << " " << c.freqPpb;
        EXPECT_EQ(r.steps, 0u);
        EXPECT_EQ(r.status.jumps, 0u); /* no time jump "seen" on a young frequency estimate */
        ASSERT_GE(r.lockSec, 0) << c.phaseNs << " " << c.freqPpb;
        EXPECT_LE(r.lockSec, r.teMaxAll / cfg.pslNotLockedNsPerS + 60) << c.phaseNs << " " << c.freqPpb;
    }
}

/* Both base delays rise by 400 us and come back later: the change is taken
 * where it happens, the frequency fit does not see it (the old floor leaving
 * the fit's horizon once drove the frequency 160 ppb off some 415 s after
 * each change), and the time error stays where it was. */
TEST(PkrServo, SymmetricRouteChangeLeavesFrequencyAndPhase)
{
    auto route = [](bool, int64_t t, double d) {
        return d >= 0 && t >= 300 * 1000000000LL && t < 800 * 1000000000LL ? d + 400000 : d;
    };
    /* At 8 packets a second the first packet of one direction at the old
     * floor's return came a cycle before the other's, and the clock saw
     * a 1-s frequency error of over 200 ppb. */
    for (const double rate : {16.0, 8.0}) {
        kvt_PkrServoConfigS cfg;
        cfg.fwdRatePps = cfg.revRatePps = rate;
        const ServoRun r = runServo(kvt_TestPdvProfile{}, cfg, 1400, 200, 4600, 0, route, 0.002, rate);
        printf("route change at %.0f/s: TE rms %.1f max %.1f ns, freq rms %.2f max %.2f ppb (%.0f s), changes %u\n",
               rate, r.teRms, r.teMax, r.freqRms, r.freqMax, r.freqMaxSec, r.status.routeChanges);
        EXPECT_EQ(r.status.routeChanges, 4u) << rate; /* two directions, twice */
        EXPECT_LT(r.teMax, 1100) << rate;
        EXPECT_LT(r.freqRms, 15) << rate;
        EXPECT_LT(r.freqMax, 30) << rate;
        EXPECT_EQ(r.steps, 0u) << rate;
        EXPECT_TRUE(r.status.phaseAligned) << rate;
    }
}

/* Only the forward delay rises: two-way time transfer cannot tell this from
 * a time error of half the change, so the servo takes it as one, at the
 * change, and slews it out within the phase-slope limit: the clock ends half
 * the change behind, with the frequency untouched by the change. */
TEST(PkrServo, AsymmetricRouteChangeMovesThePhaseByHalf)
{
    auto route = [](bool fwd, int64_t t, double d) { return d >= 0 && fwd && t >= 300 * 1000000000LL ? d + 200000 : d; };
    const ServoRun r = runServo(kvt_TestPdvProfile{}, kvt_PkrServoConfigS{}, 700, 600, 4600, 0, route);
    printf("asymmetric route change: TE at the end %.1f ns, changes %u\n", r.teEnd, r.status.routeChanges);
    EXPECT_EQ(r.status.routeChanges, 1u);
    EXPECT_NEAR(r.teEnd, -100000, 1500);
    EXPECT_LT(std::fabs(r.status.freqPpb - 4600), 15);
    EXPECT_EQ(r.steps, 0u);
}

} // namespace

namespace {

/* The forward direction is loaded with queueing (exponential, mean 40 us)
 * for 300 s, then light for 300 s, and so on; the path's delay never
 * changes. The per-second minima of the loaded direction still touch the
 * floor now and then: at 16, 8 and 4 packets a second no route change (nor
 * jump, nor step) is taken, and the frequency sees no excursion (at 4 and
 * 8 a second the loop once pulled at the full slope for a second on an
 * estimate a few microseconds off); at 16 and 8 the time error stays
 * near the targets, on several draws of the delays at 8. */
TEST(PkrServo, OneWayLoadCycleIsNoRouteChange)
{
    kvt_TestPdvProfile p;
    p.loadAtSec = 0;
    p.loadOnSec = p.loadOffSec = 300;
    p.loadMeanNs = 40000;
    struct Case {
        double rate;
        uint64_t seed;
        double teMaxNs, freqMaxPpb;
    };
    /* At 8 a second the load lifts the phase estimate by up to a
     * microsecond on some draws (1188 ns on the first one here). */
    for (const Case &c : {Case{16, 11, 1100, 15}, Case{8, 11, 1300, 30}, Case{8, 3, 1100, 30}, Case{8, 5, 1100, 30},
                          Case{4, 11, INFINITY, 60}}) {
        kvt_PkrServoConfigS cfg;
        cfg.fwdRatePps = cfg.revRatePps = c.rate;
        const ServoRun r = runServo(p, cfg, 1800, 600, 4600, 0, nullptr, 0.002, c.rate, c.seed);
        printf("load cycle at %.0f/s, seed %llu: TE rms %.1f max %.1f ns, freq rms %.2f max %.2f ppb (%.0f s), changes %u, "
               "jumps %u\n",
               c.rate, static_cast<unsigned long long>(c.seed), r.teRms, r.teMax, r.freqRms, r.freqMax, r.freqMaxSec,
               r.status.routeChanges, r.status.jumps);
        EXPECT_EQ(r.status.routeChanges, 0u) << c.rate << " " << c.seed;
        EXPECT_EQ(r.status.jumps, 0u) << c.rate << " " << c.seed;
        EXPECT_EQ(r.steps, 0u) << c.rate << " " << c.seed;
        EXPECT_LT(r.teMax, c.teMaxNs) << c.rate << " " << c.seed;
        EXPECT_LT(r.freqMax, c.freqMaxPpb) << c.rate << " " << c.seed;
    }
}

} // namespace
