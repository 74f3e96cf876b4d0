/* The clock-recovery servo of one packet server: turns time-stamp pairs into
 * the frequency and phase corrections of the DPLL it steers.
 *
 * Packet delay variation only ever adds delay, so the servo estimates from
 * the least-delayed packets. It works on the oscillator's own time error:
 * every sample has the phase the servo itself applied (NCO frequency
 * integrated over time, plus steps) taken out, so what remains is the free
 * oscillator, a straight line to within nanoseconds over minutes, plus the
 * path delay. Per second and direction it keeps the least-delayed sample;
 *  - the frequency of the oscillator is the common slope of the per-second
 *    minima of both directions, fitted by least squares over a long horizon
 *    with the delayed ones (congestion) rejected;
 *  - the phase is the minimum over a shorter window of those per-second
 *    minima, each carried to the present along that slope: forward minus
 *    reverse over two, the delay cancelling;
 *  - the loop sets the NCO to the negated oscillator frequency plus a phase
 *    correction of the present time error over a time constant, the
 *    correction within the phase-slope limit and its changes within the
 *    frequency-change limit; a time error above the step threshold is
 *    stepped out instead;
 *  - in holdover the NCO holds the average of the NCO frequency over the
 *    last minutes of lock.
 *  - a change of route moves the delay floor of a direction: seen for some
 *    seconds in a row as a steady level off the fitted line, the frequency
 *    fit gives that direction a new level from then on and the phase window
 *    starts there, so that neither sees a step (see watchRoute);
 * Without the reverse path the servo locks frequency only and holds the
 * phase it had when frequency lock came (or aligns it with a peer delay).
 *
 * Times are local time stamps in ns; frequencies in ppb (ns per s). The
 * class is not thread safe: one engine cycle drives it. */
#ifndef KVT_PKR_SERVO_H
#define KVT_PKR_SERVO_H

#include <array>
#include <cstdint>

struct kvt_PkrServoConfigS {
    double pslNotLockedNsPerS = 885;   /* phase-slope limit before frequency lock */
    double pslLockedNsPerS = 885;      /* after */
    double fclNotLockedPpbPerS = 7000; /* frequency-change limits */
    double fclLockedPpbPerS = 7000;
    double stepThresholdNs = 500000;   /* |time error| above: step (0: never step) */
    double stepResolutionNs = 1;       /* the device steps whole multiples of this */
    double enterPhaseLockNs = 1000;    /* phase aligned below ... */
    double exitPhaseLockNs = 1500;     /* ... until above */
    uint32_t lockInCount = 2;          /* cycles below the enter threshold */
    bool useReverse = true;            /* two-way; false: forward only */
    double windowSec = 64;             /* packet-selection window of the phase */
    double tauSec = 100;               /* phase time constant when aligned */
    double acquireTauSec = 4;          /* ... before, and until the error has settled well inside */
    double outageSec = 2;              /* silence of the forward path that is an outage */
    double fwdRatePps = 16;            /* expected packet rates */
    double revRatePps = 16;
    double maxFreqPpb = 1000000;       /* NCO range */
    double jumpDetectNs = 10000;       /* a time jump of the clock seen this large (0: not watched) */
    uint32_t jumpSeconds = 3;          /* ... in this many seconds in a row */
};

struct kvt_PkrServoStatusS {
    bool freqValid;     /* oscillator frequency estimated */
    bool freqLocked;    /* ... and settled */
    bool phaseValid;    /* time error estimated (two-way or known delay) */
    bool phaseAligned;  /* |time error| within the phase-lock thresholds */
    bool outage;        /* no forward packets */
    bool reverseOk;     /* reverse packets arrive (or the reverse path is not used) */
    bool holdoverValid; /* a holdover frequency exists */
    double freqPpb;     /* estimated oscillator frequency error */
    double freqStdPpb;  /* its standard error */
    double timeErrorNs; /* estimated time error now (local - master) */
    bool estimated;     /* timeErrorNs is an estimate of this cycle (else 0) */
    double delayNs;     /* estimated least one-way delay */
    double ncoPpb;      /* NCO frequency commanded */
    double holdoverPpb; /* holdover frequency */
    double fwdRateRatio; /* packets received / expected over the last seconds */
    double revRateRatio;
    double fwdRatePps;   /* packet rates expected: the configured ones, or the ones the */
    double revRatePps;   /* packets arrive at when the peer sends fewer */
    uint32_t samples;
    uint32_t outliers;  /* per-second minima rejected as congested */
    uint32_t jumps;     /* time jumps of the clock taken into the history */
    uint32_t routeChanges; /* changes of path delay taken into the history */
};

/* What the engine is to do after a cycle. */
struct kvt_PkrServoActionS {
    bool setFreq;   /* write ncoPpb */
    double ncoPpb;
    bool step;      /* step the time by stepNs (after which report it with stepped) */
    double stepNs;
};

class kvt_PkrServo {
public:
    explicit kvt_PkrServo(const kvt_PkrServoConfigS &config = kvt_PkrServoConfigS{});

    void configure(const kvt_PkrServoConfigS &config);
    const kvt_PkrServoConfigS &config() const { return cfg_; }

    /* Forgets everything learnt (a cold start); the NCO keeps its value. */
    void reset();

    /* One pair: forward (t1 master send, t2 local receive) or reverse (t3
     * local send, t4 master receive), the correction taken out. peerDelayNs
     * is a known one-way delay or a negative value. */
    void addForward(int64_t t1, int64_t t2, double correctionNs, double peerDelayNs = -1);
    void addReverse(int64_t t3, int64_t t4, double correctionNs);

    /* One cycle at local time now. In holdover the NCO is held. */
    kvt_PkrServoActionS cycle(int64_t nowLocal, bool holdover);

    /* Report of what the device did: the NCO now runs at ppb (from now);
     * a step of deltaNs was made at now (samples are ignored until
     * blankUntil, the step's execution time). */
    void applied(int64_t nowLocal, double ppb);
    void stepped(int64_t nowLocal, double deltaNs, int64_t blankUntilLocal);
    /* The step has settled (the driver's step-done callback). */
    void stepSettled(int64_t nowLocal);

    /* A warm start: the NCO frequency to start from. */
    void warmStart(double oscPpb);

    /* The device's step granularity (the engine's setting may change while
     * the servo runs). */
    void setStepResolution(double ns) { cfg_.stepResolutionNs = ns >= 1 ? ns : 1; }

    kvt_PkrServoStatusS status() const { return st_; }

    /* The frequency lock counts below this standard error of the estimate. */
    static double freqLockTargetPpb();
    /* The frequency error at which the phase loop still holds the time
     * error inside the phase-lock threshold (threshold over time constant). */
    double phaseLockTargetPpb() const;

private:
    kvt_PkrServo(const kvt_PkrServoConfigS &config, int); /* without reset */

    struct Point {
        int64_t t;   /* local time */
        double v;    /* oscillator-relative value: fwd u = x - phi, rev w = -(y + phi) */
    };
    struct Bucket {
        int64_t index = INT64_MIN;
        Point best{};
        double key = 0;
        uint32_t count = 0;
    };
    static constexpr uint32_t HIST = 512; /* per-second minima kept per direction */

    double phiAt(int64_t t) const;
    void addPoint(int dir, int64_t t, double v);
    void closeBucket(int dir);
    void estimate(int64_t now);
    void watchJump(int dir, const Point &p);
    void watchRoute(int dir, const Point &p);
    bool holdTransient(int64_t now, double timeError);
    bool jumpWatched() const;
    uint32_t levelOf(int dir, int64_t t) const;
    void noteArrival(int dir, int64_t t);
    double expectedRate(int dir) const;
    void shiftHistory(double jumpNs, int64_t before);
    double slopeDetrend() const { return st_.freqValid ? st_.freqPpb : 0.0; }

    kvt_PkrServoConfigS cfg_;
    kvt_PkrServoStatusS st_{};

    /* Applied phase: piecewise linear in local time. */
    struct Seg {
        int64_t t0;
        double phi0;
        double ppb;
    };
    std::array<Seg, 64> segs_{};
    uint32_t segCount_ = 0;
    uint32_t segHead_ = 0; /* index of the newest */

    bool haveOrigin_ = false;
    int64_t origin_ = 0;
    int64_t blankUntil_ = INT64_MIN;
    bool stepPending_ = false;

    /* Per direction (0 forward, 1 reverse, stored as -(y + phi) so that both
     * lie on the same line osc(t) + const). */
    std::array<Bucket, 2> cur_{};
    std::array<std::array<Point, HIST>, 2> hist_{};
    std::array<uint32_t, 2> histCount_{};
    std::array<uint32_t, 2> histHead_{};
    std::array<int64_t, 2> lastSample_{INT64_MIN, INT64_MIN};
    std::array<uint32_t, 2> recentCount_{};
    std::array<int64_t, 2> recentStart_{INT64_MIN, INT64_MIN};
    /* Recent spacings of the packets of each direction: the rate the peer
     * really sends at. */
    static constexpr uint32_t GAPS = 16;
    std::array<std::array<int64_t, GAPS>, 2> gaps_{};
    std::array<uint32_t, 2> gapCount_{};
    std::array<uint32_t, 2> gapHead_{};
    std::array<int64_t, 2> lastArrival_{INT64_MIN, INT64_MIN};
    std::array<double, 2> learnedPps_{0, 0};

    /* The frequency fit's line per direction (value = sign * v against
     * seconds from origin_) and its congestion cutoff, for the route watch. */
    bool haveLine_ = false;
    std::array<double, 2> lineT_{}, lineY_{};
    double lineSlope_ = 0, lineCutoff_ = 0;
    /* The slope through all the uncongested minima: the frequency lock
     * judges how steady it is (the lower-envelope one is steadier on an
     * oscillator that wanders). */
    double fitSlope_ = 0;
    std::array<uint32_t, 2> routeRun_{};
    std::array<double, 2> routeSum_{}, routeLo_{}, routeHi_{};
    std::array<int64_t, 2> routeStart_{};
    std::array<int64_t, 2> phaseFrom_{INT64_MIN, INT64_MIN}; /* the phase window's points start here */
    /* Route changes in the fit's horizon: the frequency fit gives each
     * stretch between them a level of its own. */
    static constexpr uint32_t ROUTE_BOUNDS = 8;
    std::array<std::array<int64_t, ROUTE_BOUNDS>, 2> bounds_{};
    std::array<uint32_t, 2> boundCount_{};
    std::array<uint32_t, 2> jumpRun_{};
    std::array<double, 2> jumpSum_{};
    std::array<int64_t, 2> jumpStart_{};
    double minF_ = 0, minR_ = 0;
    bool haveMinR_ = false;
    struct Snap {
        int64_t t;
        double minF, minR, slope;
    };
    std::array<Snap, 8> snaps_{};
    uint32_t snapHead_ = 0, snapCount_ = 0;
    bool holdSlope_ = false;
    uint32_t windowPoints_ = 0;
    double heldSlope_ = 0, heldStd_ = 0;
    uint32_t jumps_ = 0;
    uint32_t routes_ = 0;

    /* The time error the loop last acted on, and a move off it under hold. */
    bool teRefSet_ = false;
    double teRef_ = 0, transientAt_ = 0;
    int64_t transientSince_ = INT64_MIN;

    double peerDelayNs_ = -1;
    bool haveEstimate_ = false;
    int64_t estTime_ = 0;
    double estOsc_ = 0;       /* oscillator phase at estTime_ */
    double fwdOnlyRef_ = 0;   /* forward-only phase reference */
    bool fwdOnlyRefSet_ = false;

    double nco_ = 0;
    bool ncoSetOnce_ = false;
    int64_t lastCycle_ = INT64_MIN;
    uint32_t lockInRun_ = 0;
    bool settled_ = false;    /* the error has come well inside the lock threshold */
    int64_t settledSince_ = 0;
    int64_t unalignedSince_ = INT64_MIN; /* out of the phase-lock threshold since */
    double hoSum_ = 0;        /* holdover average */
    double hoWeight_ = 0;
    int64_t freqLockSince_ = INT64_MIN;
    std::array<double, 16> freqHist_{}; /* frequency estimates, one a second */
    uint32_t freqHistHead_ = 0, freqHistCount_ = 0;
    int64_t freqHistLast_ = 0;
};

#endif
