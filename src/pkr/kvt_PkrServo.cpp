/* The clock-recovery servo of one packet server. */
#include "kvt_PkrServo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double NS_PER_S = 1e9;
/* Horizon of the frequency fit and the least number of per-second minima
 * (forward) that make a first frequency estimate. */
constexpr double FIT_HORIZON_SEC = 480;
constexpr uint32_t FIT_MIN_POINTS = 4;
/* ... and the largest standard error of the first estimate that the
 * servo acts on (the first seconds' fit may be ppm off). */
constexpr double FIRST_FIT_MAX_STD_PPB = 1000;
/* After a time jump the frequency from before holds for this many seconds. */
constexpr uint32_t HELD_SLOPE_POINTS = 120;
/* Least per-second minima of each direction in the window before a step. */
constexpr uint32_t STEP_MIN_POINTS = 12;
/* The frequency counts as settled below this standard error, and no longer
 * above the second (a fit whose error hovers at the first does not flap). */
constexpr double FREQ_LOCK_STD_PPB = 8;
constexpr double FREQ_UNLOCK_STD_PPB = 16;
/* ... and when its estimates of the last seconds lie within this spread
 * (an oscillator that wanders fits a short line well, but not for long), no
 * longer beyond the second. */
constexpr double FREQ_LOCK_SPREAD_PPB = 10;
constexpr double FREQ_UNLOCK_SPREAD_PPB = 20;
/* The long phase time constant takes over once the error is this share of
 * the phase-lock threshold. */
constexpr double SETTLED_SHARE = 0.25;
/* ... growing from the short one by this many seconds a second: a frequency
 * estimate still some ppb off leaves an error of that times the time
 * constant, and the estimate improves as its horizon grows. */
constexpr double TAU_GROWTH = 0.5;
constexpr double TAU_CARRY_NS = 200;
/* ... and no longer than this until the frequency has first locked: the
 * young estimate some tens of ppb off held the clock f tau off (a
 * microsecond at 8 packets a second, where the lock comes later). */
constexpr double TAU_UNLOCKED_SEC = 8;
/* The long time constant holds through an excursion out of the phase-lock
 * threshold for this long, when below this many thresholds (a load on one
 * direction at a few packets a second moves the estimate a microsecond or
 * two for minutes; the short one then pulled at hundreds of ppb). */
constexpr double SETTLED_HOLD_SEC = 120;
constexpr double SETTLED_HOLD_THRESHOLDS = 4;
/* Least per-second minima of a direction in the phase window. */
constexpr uint32_t PHASE_MIN_POINTS = 4;
/* The phase window is no longer than the frequency estimate carries its
 * minima within this error (standard error times age): a young estimate
 * tens of ppb off carried over the full window put the phase microseconds
 * off, and acquisition pulled in towards that. */
constexpr double PHASE_CARRY_NS = 300;
constexpr double PHASE_MIN_WINDOW_SEC = 8;
constexpr double PHASE_HORIZON_SHARE = 0.8;
/* ... when the window's floor of a direction lies this far above the longer
 * one's. */
constexpr double LOAD_LIFT_NS = 1000;
/* Holdover average: time constant and least time of lock before it counts. */
constexpr double HOLDOVER_TAU_SEC = 300;
constexpr double HOLDOVER_MIN_SEC = 60;
/* Window of the packet-rate ratios: at least these seconds and packets. */
constexpr double RATE_WINDOW_SEC = 4;
constexpr double RATE_WINDOW_PACKETS = 8;
/* Silence of the reverse path, in its packet intervals, that is an outage
 * (Delay_Req intervals are drawn at random up to twice the mean). */
constexpr double REV_OUTAGE_INTERVALS = 3;
/* Silence of the forward path, in its packet intervals, that is an outage. */
constexpr double FWD_OUTAGE_INTERVALS = 2.5;
/* Range of the packet rates learnt from the arrivals (pps). */
constexpr double MIN_RATE_PPS = 1.0 / 16;
constexpr double MAX_RATE_PPS = 8192;
/* Rejection of congested per-second minima: residual above this many robust
 * deviations, and never below the floor. */
constexpr double OUTLIER_SIGMAS = 3.0;
constexpr double OUTLIER_FLOOR_NS = 2000;
/* Passes of the frequency fit, and how far above the line (in mean
 * deviations of the minima below it) the lower-envelope passes keep a
 * minimum. */
constexpr int FIT_PASSES = 4;
constexpr double ENVELOPE_DEVS = 2.0;
/* ... and the stretches they weigh by their scatter (the deviation below
 * the floor counts as the floor). */
constexpr int64_t BLOCK_NS = 30LL * 1000000000LL;
constexpr uint32_t BLOCKS = 18;
constexpr double BLOCK_DEV_FLOOR_NS = 500;
constexpr double BLOCK_MIN_POINTS = 8;
/* Per-second minima in a row at one level off the line that make a route
 * change candidate (more than the seconds of the jump watch, which goes
 * first) ... */
constexpr uint32_t ROUTE_SECONDS = 4;
/* ... and the seconds in a row the candidate's minima must all stay off the
 * old floor before it is taken. A load on top of the path lifts the minima
 * of its direction too, but not every packet waits: the per-second minimum
 * comes back to the floor now and then (a third to a half of the seconds
 * at 4-16 packets a second under an exponential queue of 40 us), where a
 * change of the path moves every sample. */
constexpr uint32_t ROUTE_CONFIRM_SECONDS = 32;
/* An estimate of the time error that moves by more than this from one
 * cycle to the next is held off for some seconds (and this many packet
 * intervals of the slower direction) before the loop acts on it: when a
 * route changes in both directions, the first packets of one direction
 * reach the new floor before the other's, and the estimate sits half the
 * change off until the other's arrive, then some microseconds off while
 * the new floor is a few samples' worth. A move counts once the estimate
 * has stayed put for the hold; one that comes back never moved the clock. */
constexpr double TRANSIENT_NS = 3000;
constexpr double TRANSIENT_HOLD_SEC = 4;
constexpr double TRANSIENT_HOLD_INTERVALS = 4;
/* Both directions' minima this far off to the same side: a change of route
 * under watch. */
constexpr double ROUTE_WATCH_NS = 50000;

double secs(int64_t dt)
{
    return static_cast<double>(dt) / NS_PER_S;
}

} // namespace

kvt_PkrServo::kvt_PkrServo(const kvt_PkrServoConfigS &config) : cfg_(config)
{
    reset();
}

double kvt_PkrServo::freqLockTargetPpb()
{
    return FREQ_LOCK_STD_PPB;
}

double kvt_PkrServo::phaseLockTargetPpb() const
{
    return cfg_.tauSec > 0 ? cfg_.enterPhaseLockNs / cfg_.tauSec : 0.0;
}

void kvt_PkrServo::configure(const kvt_PkrServoConfigS &config)
{
    cfg_ = config;
}

void kvt_PkrServo::reset()
{
    const double nco = nco_;
    const bool ncoSet = ncoSetOnce_;
    const kvt_PkrServoConfigS cfg = cfg_;
    *this = kvt_PkrServo(cfg, 0);
    nco_ = nco;
    ncoSetOnce_ = ncoSet;
    st_.ncoPpb = nco;
}

kvt_PkrServo::kvt_PkrServo(const kvt_PkrServoConfigS &config, int) : cfg_(config) {}

double kvt_PkrServo::phiAt(int64_t t) const
{
    if (segCount_ == 0)
        return 0.0;
    uint32_t idx = segHead_;
    for (uint32_t n = 0; n < segCount_; ++n) {
        const Seg &s = segs_[idx];
        if (s.t0 <= t || n + 1 == segCount_)
            return s.phi0 + s.ppb * secs(t - s.t0);
        idx = (idx + static_cast<uint32_t>(segs_.size()) - 1) % static_cast<uint32_t>(segs_.size());
    }
    return 0.0;
}

void kvt_PkrServo::applied(int64_t nowLocal, double ppb)
{
    const double phi = phiAt(nowLocal);
    segHead_ = (segHead_ + 1) % static_cast<uint32_t>(segs_.size());
    segs_[segHead_] = Seg{nowLocal, phi, ppb};
    segCount_ = std::min<uint32_t>(segCount_ + 1, static_cast<uint32_t>(segs_.size()));
    nco_ = ppb;
    ncoSetOnce_ = true;
    st_.ncoPpb = ppb;
}

void kvt_PkrServo::stepped(int64_t nowLocal, double deltaNs, int64_t blankUntilLocal)
{
    const double phi = phiAt(nowLocal) + deltaNs;
    segHead_ = (segHead_ + 1) % static_cast<uint32_t>(segs_.size());
    segs_[segHead_] = Seg{nowLocal + static_cast<int64_t>(std::llround(deltaNs)), phi, nco_};
    segCount_ = std::min<uint32_t>(segCount_ + 1, static_cast<uint32_t>(segs_.size()));
    blankUntil_ = blankUntilLocal;
    stepPending_ = true;
    settled_ = false;
    teRefSet_ = false;
    /* The open buckets hold samples from before the step: keep them (they
     * are free of the applied phase), but drop the estimate's extrapolation. */
    lockInRun_ = 0;
}

void kvt_PkrServo::stepSettled(int64_t nowLocal)
{
    if (stepPending_) {
        blankUntil_ = std::min(blankUntil_, nowLocal);
        stepPending_ = false;
    }
}

void kvt_PkrServo::warmStart(double oscPpb)
{
    hoSum_ = -oscPpb;
    hoWeight_ = 1.0;
    st_.holdoverPpb = -oscPpb;
}

void kvt_PkrServo::addForward(int64_t t1, int64_t t2, double correctionNs, double peerDelayNs)
{
    if (t2 < blankUntil_)
        return;
    if (!haveOrigin_) {
        origin_ = t2;
        haveOrigin_ = true;
    }
    const double x = static_cast<double>(t2 - t1) - correctionNs;
    peerDelayNs_ = peerDelayNs;
    addPoint(0, t2, x - phiAt(t2));
}

void kvt_PkrServo::addReverse(int64_t t3, int64_t t4, double correctionNs)
{
    if (!cfg_.useReverse || t3 < blankUntil_ || !haveOrigin_)
        return;
    const double y = static_cast<double>(t4 - t3) - correctionNs;
    addPoint(1, t3, y + phiAt(t3));
}

/* A peer may send fewer packets than the server was set up for (a
 * multicast master chooses its own Sync interval, and the first interval
 * learnt is no change to be told of): the rate the packets really come at
 * is the power of two nearest the median of their recent spacings, which
 * losses below one in two do not move. */
void kvt_PkrServo::noteArrival(int dir, int64_t t)
{
    if (lastArrival_[dir] != INT64_MIN && t > lastArrival_[dir]) {
        gaps_[dir][gapHead_[dir]] = t - lastArrival_[dir];
        gapHead_[dir] = (gapHead_[dir] + 1) % GAPS;
        gapCount_[dir] = std::min(gapCount_[dir] + 1, GAPS);
        if (gapCount_[dir] >= GAPS / 2) {
            std::array<int64_t, GAPS> g = gaps_[dir];
            const auto end = g.begin() + gapCount_[dir];
            const auto mid = g.begin() + gapCount_[dir] / 2;
            std::nth_element(g.begin(), mid, end);
            const double pps = NS_PER_S / static_cast<double>(std::max<int64_t>(*mid, 1));
            learnedPps_[dir] = std::clamp(std::exp2(std::round(std::log2(pps))), MIN_RATE_PPS, MAX_RATE_PPS);
        }
    }
    lastArrival_[dir] = std::max(lastArrival_[dir], t);
}

double kvt_PkrServo::expectedRate(int dir) const
{
    const double configured = dir == 0 ? cfg_.fwdRatePps : cfg_.revRatePps;
    const double learned = learnedPps_[dir];
    return learned > 0 && learned < configured ? learned : configured;
}

void kvt_PkrServo::addPoint(int dir, int64_t t, double v)
{
    st_.samples++;
    noteArrival(dir, t);
    lastSample_[dir] = std::max(lastSample_[dir], t);
    const double rate = expectedRate(dir);
    const double window = std::max(RATE_WINDOW_SEC, RATE_WINDOW_PACKETS / std::max(rate, MIN_RATE_PPS));
    if (recentStart_[dir] == INT64_MIN || secs(t - recentStart_[dir]) >= window) {
        /* INT64_MIN: no window yet, nothing to measure against. */
        const double expected = recentStart_[dir] == INT64_MIN ? 0.0 : rate * secs(t - recentStart_[dir]);
        if (expected > 0) {
            if (dir == 0)
                st_.fwdRateRatio = recentCount_[dir] / expected;
            else
                st_.revRateRatio = recentCount_[dir] / expected;
        }
        recentStart_[dir] = t;
        recentCount_[dir] = 0;
    }
    recentCount_[dir]++;

    Bucket &b = cur_[dir];
    const int64_t index = (t - origin_) / static_cast<int64_t>(NS_PER_S);
    if (index > b.index) {
        closeBucket(dir);
        b = Bucket{};
        b.index = index;
    }
    const double slope = slopeDetrend();
    const double key = dir == 0 ? v - slope * secs(t - origin_) : v + slope * secs(t - origin_);
    if (b.count == 0 || key < b.key) {
        b.key = key;
        b.best = Point{t, v};
    }
    b.count++;
}

void kvt_PkrServo::closeBucket(int dir)
{
    Bucket &b = cur_[dir];
    if (b.count == 0)
        return;
    histHead_[dir] = (histHead_[dir] + 1) % HIST;
    hist_[dir][histHead_[dir]] = b.best;
    histCount_[dir] = std::min(histCount_[dir] + 1, HIST);
    b.count = 0;
    watchJump(dir, b.best);
    watchRoute(dir, b.best);
}

/* A route change moves the least delay of one direction or both, and a
 * change of path delay cannot be told from the clock by time transfer:
 * what the servo can do is keep it out of the frequency and take what it
 * does to the phase at once. A change is a run of per-second minima off the
 * fitted line by more than the congestion cutoff, on one side and at one
 * level (congestion scatters); in both directions to the same side of
 * their lines it is a time jump of the clock instead, the jump watch's. The
 * history of the direction before the run is moved by the run's mean
 * offset: the fit goes on with one line, and the phase window takes the
 * new level at once. A symmetric change moves both directions equally and
 * leaves the phase as it was; an asymmetric one moves the estimated time
 * error by half its size, which is slewed out like any other. */
uint32_t kvt_PkrServo::levelOf(int dir, int64_t t) const
{
    uint32_t g = 0;
    while (g < boundCount_[dir] && bounds_[dir][g] <= t)
        g++;
    return g;
}

void kvt_PkrServo::watchRoute(int dir, const Point &p)
{
    if (!haveLine_ || !st_.freqLocked || !cfg_.useReverse)
        return;
    const double sign = dir == 0 ? 1.0 : -1.0;
    const double t = secs(p.t - origin_);
    const double res = sign * p.v - (lineY_[dir] + lineSlope_ * (t - lineT_[dir]));
    const bool same = routeRun_[dir] == 0 || (res > 0) == (routeSum_[dir] > 0);
    if (std::fabs(res) <= lineCutoff_ || !same) {
        routeRun_[dir] = 0;
        routeSum_[dir] = 0;
        return;
    }
    if (routeRun_[dir] == 0) {
        routeStart_[dir] = p.t;
        routeLo_[dir] = routeHi_[dir] = res;
    }
    routeRun_[dir]++;
    routeSum_[dir] += res;
    routeLo_[dir] = std::min(routeLo_[dir], res);
    routeHi_[dir] = std::max(routeHi_[dir], res);
    if (routeRun_[dir] < ROUTE_SECONDS)
        return;
    const int other = 1 - dir;
    /* One level over the first seconds; later minima only have to stay off
     * the old floor on the same side. */
    if (routeRun_[dir] == ROUTE_SECONDS && routeHi_[dir] - routeLo_[dir] > lineCutoff_) {
        /* Scattered: congestion. */
        routeRun_[dir] = 0;
        routeSum_[dir] = 0;
        return;
    }
    if (routeRun_[dir] < ROUTE_CONFIRM_SECONDS)
        return;
    if (routeRun_[other] > 0 && (routeSum_[other] > 0) == (routeSum_[dir] > 0)) {
        /* A jump of the clock. */
        routeRun_[dir] = 0;
        routeSum_[dir] = 0;
        return;
    }
    /* The frequency fit gives the stretch from the run on a level of its
     * own; the jump watch's references move to the new level. */
    const double dv = sign * routeSum_[dir] / routeRun_[dir];
    /* A change that left the fit's horizon (or the oldest kept) goes. */
    while (boundCount_[dir] > 0 &&
           (boundCount_[dir] == ROUTE_BOUNDS || secs(p.t - bounds_[dir][0]) > FIT_HORIZON_SEC + 1)) {
        std::copy(bounds_[dir].begin() + 1, bounds_[dir].end(), bounds_[dir].begin());
        boundCount_[dir]--;
    }
    bounds_[dir][boundCount_[dir]++] = routeStart_[dir];
    for (uint32_t n = 0, idx = snapHead_; n < snapCount_; ++n) {
        Snap &sn = snaps_[idx];
        if (sn.t < routeStart_[dir])
            (dir == 0 ? sn.minF : sn.minR) += dv;
        idx = (idx + static_cast<uint32_t>(snaps_.size()) - 1) % static_cast<uint32_t>(snaps_.size());
    }
    (dir == 0 ? minF_ : minR_) += dv;
    /* The phase takes the new floor from the new points alone. */
    phaseFrom_[dir] = routeStart_[dir];
    lineY_[dir] += sign * dv;
    routeRun_[dir] = 0;
    routeSum_[dir] = 0;
    jumpRun_[dir] = 0;
    jumpSum_[dir] = 0;
    routes_++;
    st_.routeChanges = routes_;
}

/* A clock that was set or stepped from outside moves every later sample of
 * both directions by the same amount (opposite signs): seen for some
 * seconds in a row, the history before it is moved along, so that the
 * estimate takes the jump at once (and a large one is stepped out). */
void kvt_PkrServo::watchJump(int dir, const Point &p)
{
    /* Only on a settled frequency: a young estimate some hundred ppb off
     * (the first seconds' one) carries the references microseconds astray
     * and "saw" a jump, holding that frequency for minutes. */
    if (cfg_.jumpDetectNs <= 0 || !haveEstimate_ || !st_.freqLocked)
        return;
    /* Measured against the estimate of some seconds before the point, which
     * the jump cannot have reached yet. */
    const Snap *ref = nullptr;
    for (uint32_t n = 0, idx = snapHead_; n < snapCount_; ++n) {
        if (secs(p.t - snaps_[idx].t) >= 4.0) {
            ref = &snaps_[idx];
            break;
        }
        idx = (idx + static_cast<uint32_t>(snaps_.size()) - 1) % static_cast<uint32_t>(snaps_.size());
    }
    if (ref == nullptr || (dir == 1 && std::isnan(ref->minR)))
        return;
    const double dt = secs(p.t - ref->t);
    const double pred = dir == 0 ? ref->minF + ref->slope * dt : ref->minR - ref->slope * dt;
    const double dev = p.v - pred;
    const bool same = jumpRun_[dir] == 0 || (dev > 0) == (jumpSum_[dir] > 0);
    if (std::fabs(dev) > cfg_.jumpDetectNs && same) {
        if (jumpRun_[dir] == 0)
            jumpStart_[dir] = p.t;
        jumpRun_[dir]++;
        jumpSum_[dir] += dev;
    } else {
        jumpRun_[dir] = 0;
        jumpSum_[dir] = 0;
        return;
    }
    const uint32_t need = std::max<uint32_t>(cfg_.jumpSeconds, 1);
    double jump = 0;
    int64_t before = 0;
    if (cfg_.useReverse && !std::isnan(ref->minR)) {
        if (jumpRun_[0] < need || jumpRun_[1] < need)
            return;
        const double jf = jumpSum_[0] / jumpRun_[0], jr = jumpSum_[1] / jumpRun_[1];
        if ((jf > 0) == (jr > 0) || std::fabs(jf + jr) > 0.5 * std::max(std::fabs(jf), std::fabs(jr)))
            return;
        jump = (jf - jr) / 2;
        before = std::min(jumpStart_[0], jumpStart_[1]);
    } else {
        if (jumpRun_[0] < need)
            return;
        jump = jumpSum_[0] / jumpRun_[0];
        before = jumpStart_[0];
    }
    heldSlope_ = ref->slope;
    shiftHistory(jump, before);
    jumpRun_ = {};
    jumpSum_ = {};
}

void kvt_PkrServo::shiftHistory(double jumpNs, int64_t before)
{
    (void)jumpNs;
    (void)before;
    /* The samples before the jump no longer describe the clock: start the
     * packet selection afresh and keep the frequency until the new samples
     * fit one of their own. */
    histCount_ = {};
    histHead_ = {};
    cur_ = {};
    haveLine_ = false;
    routeRun_ = {};
    routeSum_ = {};
    boundCount_ = {};
    phaseFrom_ = {INT64_MIN, INT64_MIN};
    snapCount_ = 0;
    heldStd_ = st_.freqStdPpb;
    holdSlope_ = true;
    haveEstimate_ = false;
    jumps_++;
    st_.jumps = jumps_;
}

void kvt_PkrServo::estimate(int64_t now)
{
    /* Points of a direction, newest first, the open bucket included. */
    auto forEach = [&](int dir, double horizonSec, auto fn) {
        if (cur_[dir].count > 0)
            fn(cur_[dir].best);
        uint32_t idx = histHead_[dir];
        for (uint32_t n = 0; n < histCount_[dir]; ++n) {
            const Point &p = hist_[dir][idx];
            if (secs(now - p.t) > horizonSec)
                break;
            fn(p);
            idx = (idx + HIST - 1) % HIST;
        }
    };
    const bool twoWay = cfg_.useReverse;
    const int dirs = twoWay ? 2 : 1;

    /* Frequency: common slope of both directions (the reverse one negated),
     * each stretch between route changes with a level of its own. The first
     * pass takes every minimum, the second none of the congested ones (its
     * line and spread are the route watch's and the estimate's standard
     * error); the last ones keep the lower part of the minima only, the
     * line sinking towards the floor: a load on top of the path that comes
     * and goes lifts the minima of its stretches (the line through them
     * all tilted tens of ppb with a load of minutes), the floor stays. */
    double slope = 0, slopeStd = 0;
    uint32_t fwdPoints = 0;
    double cutoff = INFINITY, upper = INFINITY;
    constexpr uint32_t G = ROUTE_BOUNDS + 1;
    double lineT[2][G] = {}, lineY[2][G] = {};
    for (int pass = 0; pass < FIT_PASSES; ++pass) {
        double sxy = 0, sxx = 0, ssr = 0;
        uint32_t total = 0, levels = 0;
        double absDev = 0, lowDev = 0;
        uint32_t rejected = 0, low = 0;
        const double prevSlope = slope;
        double prevT[2][G], prevY[2][G];
        std::copy(&lineT[0][0], &lineT[0][0] + 2 * G, &prevT[0][0]);
        std::copy(&lineY[0][0], &lineY[0][0] + 2 * G, &prevY[0][0]);
        /* The lower-envelope passes weigh each stretch of a direction by
         * the scatter of its minima about the line: a loaded stretch
         * scatters several times as wide as a light one. */
        auto blockOf = [&](int64_t t) {
            return static_cast<uint32_t>(std::clamp<int64_t>((now - t) / BLOCK_NS, 0, BLOCKS - 1));
        };
        double blockW[2][BLOCKS];
        std::fill(&blockW[0][0], &blockW[0][0] + 2 * BLOCKS, 1.0);
        for (int dir = 0; dir < dirs && pass >= 2; ++dir) {
            const double sign = dir == 0 ? 1.0 : -1.0;
            double sum[BLOCKS] = {}, cnt[BLOCKS] = {};
            forEach(dir, FIT_HORIZON_SEC, [&](const Point &p) {
                const uint32_t g = levelOf(dir, p.t);
                const double res = sign * p.v - (prevY[dir][g] + prevSlope * (secs(p.t - origin_) - prevT[dir][g]));
                if (std::fabs(res) > cutoff)
                    return;
                sum[blockOf(p.t)] += std::fabs(res);
                cnt[blockOf(p.t)] += 1;
            });
            /* A stretch of a few points only (the newest) counts with the
             * direction's scatter. */
            double allSum = 0, allCnt = 0;
            for (uint32_t b = 0; b < BLOCKS; ++b) {
                allSum += sum[b];
                allCnt += cnt[b];
            }
            for (uint32_t b = 0; b < BLOCKS; ++b) {
                const double dev = cnt[b] >= BLOCK_MIN_POINTS ? sum[b] / cnt[b] : allCnt > 0 ? allSum / allCnt : 0.0;
                const double r = BLOCK_DEV_FLOOR_NS / std::max(dev, BLOCK_DEV_FLOOR_NS);
                blockW[dir][b] = r * r * r * r;
            }
        }
        for (int dir = 0; dir < dirs; ++dir) {
            const double sign = dir == 0 ? 1.0 : -1.0;
            double n[G] = {}, st[G] = {}, sy[G] = {};
            uint32_t count = 0;
            auto keep = [&](uint32_t g, double t, double y) {
                if (pass == 0)
                    return true;
                /* Delay only adds: a minimum far above the line is
                 * congestion, one far below it a jump of the clock. */
                const double res = y - (prevY[dir][g] + prevSlope * (t - prevT[dir][g]));
                return std::fabs(res) <= cutoff && res <= upper;
            };
            forEach(dir, FIT_HORIZON_SEC, [&](const Point &p) {
                const uint32_t g = levelOf(dir, p.t);
                const double t = secs(p.t - origin_), y = sign * p.v;
                if (!keep(g, t, y)) {
                    rejected++;
                    return;
                }
                const double w = blockW[dir][blockOf(p.t)];
                n[g] += w;
                st[g] += w * t;
                sy[g] += w * y;
                count++;
            });
            const uint32_t points = count;
            for (uint32_t g = 0; g < G; ++g) {
                if (n[g] == 0)
                    continue;
                lineT[dir][g] = st[g] / n[g];
                lineY[dir][g] = sy[g] / n[g];
                levels++;
            }
            if (points < 2)
                continue;
            forEach(dir, FIT_HORIZON_SEC, [&](const Point &p) {
                const uint32_t g = levelOf(dir, p.t);
                const double t = secs(p.t - origin_), y = sign * p.v;
                if (!keep(g, t, y))
                    return;
                const double w = blockW[dir][blockOf(p.t)];
                sxy += w * (t - lineT[dir][g]) * (y - lineY[dir][g]);
                sxx += w * (t - lineT[dir][g]) * (t - lineT[dir][g]);
            });
            total += points;
            if (dir == 0)
                fwdPoints = pass < 2 ? points : fwdPoints;
        }
        if (pass >= 2 && (sxx <= 0 || total < 2 * FIT_MIN_POINTS)) {
            slope = prevSlope;
            break;
        }
        if (sxx <= 0 || fwdPoints < 2) {
            if (holdSlope_) {
                slope = heldSlope_;
                slopeStd = heldStd_;
                break;
            }
            st_.freqValid = false;
            return;
        }
        slope = sxy / sxx;
        for (int dir = 0; dir < dirs; ++dir) {
            const double sign = dir == 0 ? 1.0 : -1.0;
            forEach(dir, FIT_HORIZON_SEC, [&](const Point &p) {
                const uint32_t g = levelOf(dir, p.t);
                const double t = secs(p.t - origin_), y = sign * p.v;
                const double res = y - (lineY[dir][g] + slope * (t - lineT[dir][g]));
                if (pass >= 1 && std::fabs(res) > cutoff)
                    return;
                ssr += res * res;
                absDev += std::fabs(res);
                if (res < 0) {
                    lowDev -= res;
                    low++;
                }
            });
        }
        if (pass >= 1)
            upper = ENVELOPE_DEVS * std::max(lowDev / std::max<uint32_t>(low, 1), OUTLIER_FLOOR_NS / OUTLIER_SIGMAS);
        if (pass >= 2)
            continue;
        const double dof = total > levels + 1 ? total - levels - 1 : 1;
        slopeStd = std::sqrt(ssr / dof / sxx);
        if (pass == 0) {
            cutoff = std::max(OUTLIER_SIGMAS * 1.2533 * absDev / std::max<uint32_t>(total, 1), OUTLIER_FLOOR_NS);
        } else {
            st_.outliers = rejected;
            haveLine_ = true;
            for (int dir = 0; dir < 2; ++dir) {
                lineT_[dir] = lineT[dir][boundCount_[dir]];
                lineY_[dir] = lineY[dir][boundCount_[dir]];
            }
            lineSlope_ = slope;
            lineCutoff_ = cutoff;
            fitSlope_ = slope;
        }
    }
    if (holdSlope_) {
        /* After a jump: the frequency from before until the fit has a
         * horizon of its own again. */
        if (fwdPoints < HELD_SLOPE_POINTS || slopeStd > heldStd_) {
            slope = heldSlope_;
            slopeStd = heldStd_;
        } else {
            holdSlope_ = false;
        }
    } else if (fwdPoints < FIT_MIN_POINTS || (!st_.freqValid && slopeStd > FIRST_FIT_MAX_STD_PPB)) {
        st_.freqValid = false;
        return;
    }
    st_.freqValid = true;
    st_.freqPpb = slope;
    st_.freqStdPpb = slopeStd;

    /* Phase: least-delayed per-second minima of the window, carried to now. */
    /* Once the frequency is settled a longer window reaches back as far as
     * the fit's horizon and the carry allow: a load on top of one direction
     * for minutes lifts every minimum of the window (the floor is touched,
     * but rarely), and the estimate went a microsecond off with it. */
    double window = cfg_.windowSec;
    const double longest = st_.freqLocked ? std::max(window, FIT_HORIZON_SEC * PHASE_HORIZON_SHARE) : window;
    double longWindow = window;
    if (slopeStd > 0) {
        longWindow = std::clamp(PHASE_CARRY_NS / slopeStd, std::min(PHASE_MIN_WINDOW_SEC, window), longest);
        window = std::min(window, longWindow);
    }
    double minF = INFINITY, minR = INFINITY, longF = INFINITY, longR = INFINITY;
    uint32_t nF = 0, nR = 0;
    /* Once locked, both directions over the same stretch of time: a change
     * of both floors at once (a route change, or its return) reaches the
     * two minima closer together (one a packet before the other moved the
     * estimate by half the change for cycles). */
    int64_t upTo = INT64_MAX;
    if (twoWay && lastSample_[0] != INT64_MIN && lastSample_[1] != INT64_MIN &&
        std::llabs(lastSample_[0] - lastSample_[1]) < static_cast<int64_t>(NS_PER_S) && st_.freqLocked)
        upTo = std::min(lastSample_[0], lastSample_[1]);
    forEach(0, longWindow, [&](const Point &p) {
        if (p.t < phaseFrom_[0] || p.t > upTo)
            return;
        const double v = p.v - slope * secs(p.t - now);
        longF = std::min(longF, v);
        if (secs(now - p.t) > window)
            return;
        minF = std::min(minF, v);
        nF++;
    });
    if (twoWay) {
        forEach(1, longWindow, [&](const Point &p) {
            if (p.t < phaseFrom_[1] || p.t > upTo)
                return;
            const double v = p.v + slope * secs(p.t - now);
            longR = std::min(longR, v);
            if (secs(now - p.t) > window)
                return;
            minR = std::min(minR, v);
            nR++;
        });
    }
    /* A direction whose floor the window's minima no longer reach (a load
     * on top of it) takes the floor from the longer window. */
    if (minF - longF > LOAD_LIFT_NS)
        minF = longF;
    if (minR - longR > LOAD_LIFT_NS)
        minR = longR;
    if (nF < PHASE_MIN_POINTS) {
        haveEstimate_ = false;
        return;
    }
    haveEstimate_ = true;
    estTime_ = now;
    windowPoints_ = twoWay ? std::min(nF, nR) : nF;
    minF_ = minF;
    if (twoWay && nR > 0) {
        minR_ = minR;
        haveMinR_ = true;
    }
    /* One reference a second for the jump watch. */
    if (snapCount_ == 0 || secs(now - snaps_[snapHead_].t) >= 1.0) {
        snapHead_ = (snapHead_ + 1) % static_cast<uint32_t>(snaps_.size());
        snaps_[snapHead_] = Snap{now, minF, twoWay && nR > 0 ? minR : NAN, slope};
        snapCount_ = std::min<uint32_t>(snapCount_ + 1, static_cast<uint32_t>(snaps_.size()));
    }
    if (twoWay && nR >= PHASE_MIN_POINTS) {
        estOsc_ = (minF - minR) / 2;
        st_.delayNs = (minF + minR) / 2;
        st_.phaseValid = true;
    } else if (peerDelayNs_ >= 0) {
        estOsc_ = minF - peerDelayNs_;
        st_.delayNs = peerDelayNs_;
        st_.phaseValid = true;
    } else {
        /* Forward only: hold the phase the clock had at frequency lock. */
        st_.phaseValid = false;
        if (!fwdOnlyRefSet_ && st_.freqLocked) {
            fwdOnlyRef_ = minF + phiAt(now);
            fwdOnlyRefSet_ = true;
        }
        estOsc_ = fwdOnlyRefSet_ ? minF - fwdOnlyRef_ : 0.0;
        st_.delayNs = fwdOnlyRefSet_ ? fwdOnlyRef_ : minF;
    }
}

/* A jump of the clock moves the minima of the two directions to opposite
 * sides of their floors, a change of route moves both far off to the same
 * side; a load or plain delay variation lifts them some ten microseconds
 * (at a few packets a second the per-second minimum of a direction lies
 * that far above its floor every other second, and the loop, held off
 * then, pulled at the short time constant in between). */
bool kvt_PkrServo::jumpWatched() const
{
    if (!cfg_.useReverse || !haveMinR_)
        return jumpRun_[0] > 0;
    if (jumpRun_[0] == 0 || jumpRun_[1] == 0)
        return false;
    const double f = jumpSum_[0] / jumpRun_[0], r = jumpSum_[1] / jumpRun_[1];
    return (f > 0) != (r > 0) || std::min(std::fabs(f), std::fabs(r)) > ROUTE_WATCH_NS;
}

bool kvt_PkrServo::holdTransient(int64_t now, double timeError)
{
    if (!haveEstimate_ || !st_.phaseValid) {
        teRefSet_ = false;
        transientSince_ = INT64_MIN;
        return false;
    }
    const bool held = transientSince_ != INT64_MIN;
    if (!teRefSet_ || (!held && std::fabs(timeError - teRef_) <= TRANSIENT_NS)) {
        teRef_ = timeError;
        teRefSet_ = true;
        return false;
    }
    /* Off the last estimate acted on, or moving again under hold (back to
     * where it was, too: the first seconds of a new floor are a few
     * samples' worth): it counts once it has stayed for the hold. */
    if (!held || std::fabs(timeError - transientAt_) > TRANSIENT_NS) {
        transientSince_ = now;
        transientAt_ = timeError;
    }
    const double slower = std::max(std::min(st_.fwdRatePps, st_.revRatePps), MIN_RATE_PPS);
    const double hold = std::max(TRANSIENT_HOLD_SEC, TRANSIENT_HOLD_INTERVALS / slower);
    if (secs(now - transientSince_) < hold)
        return true;
    teRef_ = timeError;
    transientSince_ = INT64_MIN;
    return false;
}

kvt_PkrServoActionS kvt_PkrServo::cycle(int64_t nowLocal, bool holdover)
{
    kvt_PkrServoActionS act{};
    const double dt = lastCycle_ == INT64_MIN ? 0.125 : std::clamp(secs(nowLocal - lastCycle_), 0.0, 1.0);
    lastCycle_ = nowLocal;
    if (stepPending_ && nowLocal >= blankUntil_)
        stepPending_ = false;

    st_.fwdRatePps = expectedRate(0);
    st_.revRatePps = expectedRate(1);
    const double fwdOutage = std::max(cfg_.outageSec, FWD_OUTAGE_INTERVALS / std::max(st_.fwdRatePps, MIN_RATE_PPS));
    const double revOutage = std::max(cfg_.outageSec, REV_OUTAGE_INTERVALS / std::max(st_.revRatePps, MIN_RATE_PPS));
    st_.outage = lastSample_[0] == INT64_MIN || secs(nowLocal - lastSample_[0]) > fwdOutage;
    st_.reverseOk = !cfg_.useReverse ||
                    (lastSample_[1] != INT64_MIN && secs(nowLocal - lastSample_[1]) <= revOutage);
    if (st_.outage)
        st_.fwdRateRatio = 0;
    if (cfg_.useReverse && !st_.reverseOk)
        st_.revRateRatio = 0;

    if (!st_.outage)
        estimate(nowLocal);

    const bool locked = st_.freqLocked;
    if (st_.freqValid && !st_.outage && (freqHistCount_ == 0 || secs(nowLocal - freqHistLast_) >= 1.0)) {
        freqHist_[freqHistHead_] = fitSlope_;
        freqHistHead_ = (freqHistHead_ + 1) % static_cast<uint32_t>(freqHist_.size());
        freqHistCount_ = std::min<uint32_t>(freqHistCount_ + 1, static_cast<uint32_t>(freqHist_.size()));
        freqHistLast_ = nowLocal;
    } else if (!st_.freqValid || st_.outage) {
        freqHistCount_ = 0;
    }
    double spread = INFINITY;
    if (freqHistCount_ == freqHist_.size()) {
        const auto [lo, hi] = std::minmax_element(freqHist_.begin(), freqHist_.end());
        spread = *hi - *lo;
    }
    st_.freqLocked = st_.freqValid && !st_.outage &&
                     st_.freqStdPpb < (locked ? FREQ_UNLOCK_STD_PPB : FREQ_LOCK_STD_PPB) &&
                     spread < (locked ? FREQ_UNLOCK_SPREAD_PPB : FREQ_LOCK_SPREAD_PPB);
    if (st_.freqLocked && !locked)
        freqLockSince_ = nowLocal;

    double target = nco_;
    const bool phaseUsable = haveEstimate_ && (st_.phaseValid || fwdOnlyRefSet_);
    double timeError = 0;
    if (haveEstimate_)
        timeError = estOsc_ + st_.freqPpb * secs(nowLocal - estTime_) + phiAt(nowLocal);
    st_.timeErrorNs = timeError;
    st_.estimated = haveEstimate_;
    const bool transient = holdTransient(nowLocal, timeError);

    /* Phase alignment with hysteresis; not judged on a level change under
     * watch (a change seen in one direction first moves the estimate by
     * half of it for a moment). */
    const bool levelWatched = jumpWatched() || transient;
    if (st_.phaseValid && !st_.outage && !stepPending_ && !levelWatched) {
        if (std::fabs(timeError) < cfg_.enterPhaseLockNs) {
            if (lockInRun_ < cfg_.lockInCount)
                lockInRun_++;
            if (lockInRun_ >= cfg_.lockInCount)
                st_.phaseAligned = true;
        } else {
            lockInRun_ = 0;
            if (std::fabs(timeError) > cfg_.exitPhaseLockNs)
                st_.phaseAligned = false;
        }
    } else if (!st_.phaseValid) {
        st_.phaseAligned = false;
        lockInRun_ = 0;
    }
    /* The short time constant pulls the error in at the full phase-slope
     * limit and on to well inside the threshold; the long one holds it. */
    /* A short excursion of the estimate out of the threshold (the few
     * points of a new floor just after a change of path) keeps the long
     * one for some seconds: the short one pulled at the full phase-slope
     * limit towards an estimate a microsecond off. */
    if (st_.phaseAligned)
        unalignedSince_ = INT64_MIN;
    else if (unalignedSince_ == INT64_MIN)
        unalignedSince_ = nowLocal;
    if (!st_.phaseAligned) {
        if (secs(nowLocal - unalignedSince_) >= SETTLED_HOLD_SEC ||
            std::fabs(timeError) > SETTLED_HOLD_THRESHOLDS * cfg_.exitPhaseLockNs)
            settled_ = false;
    } else if (!settled_ && std::fabs(timeError) < SETTLED_SHARE * cfg_.enterPhaseLockNs) {
        settled_ = true;
        settledSince_ = nowLocal;
    }

    if (holdover || st_.outage) {
        if (st_.holdoverValid)
            target = st_.holdoverPpb;
    } else if (st_.freqValid && !stepPending_) {
        /* No step while a jump is being watched, nor on the first few
         * seconds after one. */
        const bool watching = levelWatched || windowPoints_ < STEP_MIN_POINTS;
        /* The device steps whole multiples of its resolution: the nearest
         * one; what is left (under half the resolution) is slewed out. A
         * step that rounds to nothing is no step. */
        const double res = std::max(cfg_.stepResolutionNs, 1.0);
        const double stepNs = std::round(-timeError / res) * res;
        const bool toStep = cfg_.stepThresholdNs > 0 && std::fabs(timeError) > cfg_.stepThresholdNs && stepNs != 0;
        if (phaseUsable && !watching && toStep) {
            act.step = true;
            act.stepNs = stepNs;
            settled_ = false;
            return act;
        }
        target = -st_.freqPpb;
        /* A time error to be stepped out is not slewed meanwhile. */
        if (phaseUsable && !toStep && !levelWatched) {
            double tau = cfg_.acquireTauSec;
            if (settled_) {
                tau = std::min(cfg_.tauSec, cfg_.acquireTauSec + TAU_GROWTH * secs(nowLocal - settledSince_));
                /* A frequency estimate f off leaves an error of f tau: the
                 * time constant grows no faster than the estimate improves. */
                if (st_.freqStdPpb > 0)
                    tau = std::max(cfg_.acquireTauSec, std::min(tau, TAU_CARRY_NS / st_.freqStdPpb));
                if (freqLockSince_ == INT64_MIN)
                    tau = std::min(tau, TAU_UNLOCKED_SEC);
            }
            const double psl = st_.freqLocked ? cfg_.pslLockedNsPerS : cfg_.pslNotLockedNsPerS;
            target += std::clamp(-timeError / tau, -psl, psl);
        }
        /* Holdover average over the time of lock. */
        if (st_.freqLocked && (st_.phaseAligned || !st_.phaseValid)) {
            const double a = dt / HOLDOVER_TAU_SEC;
            hoSum_ = hoSum_ * (1 - a) + target * a;
            hoWeight_ = hoWeight_ * (1 - a) + a;
            if (hoWeight_ > 0 && secs(nowLocal - freqLockSince_) >= HOLDOVER_MIN_SEC) {
                st_.holdoverPpb = hoSum_ / hoWeight_;
                st_.holdoverValid = true;
            }
        }
    }
    target = std::clamp(target, -cfg_.maxFreqPpb, cfg_.maxFreqPpb);
    const double fcl = (st_.freqLocked ? cfg_.fclLockedPpbPerS : cfg_.fclNotLockedPpbPerS) * std::max(dt, 0.001);
    target = std::clamp(target, nco_ - fcl, nco_ + fcl);
    if (!ncoSetOnce_ || target != nco_) {
        act.setFreq = true;
        act.ncoPpb = target;
    }
    return act;
}
