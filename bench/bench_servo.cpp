/* Clock-recovery quality in virtual time, and the cost of the time-stamp
 * entry.
 *
 * Quality: a master sends 16 Sync and answers 16 Delay_Req a second (or
 * --rate of each) over paths of 50 us plus packet delay variation per
 * direction (gamma, shape 1.5, mean 30 us; or with congestion: 10 % of the
 * packets a further 0.2-1 ms in bursts; route: gamma, both base delays
 * 400 us higher from 1000 s to 1500 s; outage: gamma, every packet lost
 * from 1000 s for 60 s; load: gamma, the forward packets queueing for a
 * further exponential delay of mean 40 us for 300 s, then not for 300 s,
 * and so on, the path's delay unchanged; or replayed from --pdv-file). The local oscillator
 * starts 4.6 ppm off and wanders (random walk 2e-12 per 1/16 s). The engine
 * steers its DPLL's NCO through the driver router and the true time error
 * is read from the simulated clock; on the same time stamps the reference
 * PI servo (default gains of common PTP software) steers a copy of the
 * clock. 2000 s, the first 600 s left out of the figures.
 *
 * Acquisition: the engine alone from initial time errors 0, +-20 us,
 * +-200 us, +-1 ms and +-10 ms crossed with frequency errors 0, +-3 ppm and
 * +-10 ppm (gamma profile, wander as above): time to frequency correction
 * (the 1-s mean frequency error within the phase-slope limit plus 0.5 ppm
 * from then on: what is left is the phase pull-in), time to phase lock
 * (|TE| within 1 us from then on), the bound on it (|TE| at the frequency
 * correction over the not-locked phase-slope limit, plus 60 s; for a start
 * above the step threshold: the time of the step, then |TE| after it over
 * the limit, plus 60 s) and the largest |TE| from 60 s after phase lock
 * on; the worst case in a last line. The library's own lines go to the
 * file KVT_BENCH_TRACE names (or nowhere).
 *
 * Latency: kvt_PkrProcessTimestamp at 2k and 8k pairs/s with 1, 8 and 128
 * servers while the engine's timer-driven cycle runs.
 *
 * Options: --profile gamma|congestion|route|outage|load|both|all|none (several
 * separated by commas; default all; both: gamma and congestion), --pdv-file
 * F (forward and reverse delay in ns per line, "-" or "lost" or a negative
 * value for a lost packet), --rate PPS (1 to 128), --seconds N, --skip N,
 * --start TE_NS FREQ_PPB (the clock's start for the profiles, default 0
 * and 4600), --csv PREFIX (time-error series and SVG plot per profile), --test-router
 * (the tests' router on the clock instead of the Ka router on the
 * simulated device), --no-acquisition, --no-latency. */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "kvt.h"
#include "kvt_BenchArgs.h"
#include "kvt_BenchOut.h"
#include "kvt_TestPkrRouter.h"
#include "kvt_TestServoSim.h"

namespace {

/* The figures; the library's own talk (the platform's timer set-up, the
 * driver's and the engine's notes) goes to the trace file of the bench's
 * output while it runs. */
FILE *g_figures = stdout;
FILE *g_errors = stderr;

struct Figures {
    double teRms = 0, teMax = 0, freqRms = 0;
    double freqLockAt = -1, phaseLockAt = -1;
};

struct Series {
    std::vector<double> t, teEngine, tePi;
};

/* First time after which |value| stays within the limit to the end. */
double settledAt(const std::vector<double> &t, const std::vector<double> &v, double limit)
{
    double at = -1;
    for (size_t i = 0; i < v.size(); ++i) {
        if (std::fabs(v[i]) > limit)
            at = -1;
        else if (at < 0)
            at = t[i];
    }
    return at;
}

Figures figures(const std::vector<double> &t, const std::vector<double> &te, const std::vector<double> &f,
                double skip)
{
    Figures r;
    double s2 = 0, f2 = 0;
    size_t n = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] < skip)
            continue;
        s2 += te[i] * te[i];
        f2 += f[i] * f[i];
        r.teMax = std::max(r.teMax, std::fabs(te[i]));
        n++;
    }
    if (n > 0) {
        r.teRms = std::sqrt(s2 / n);
        r.freqRms = std::sqrt(f2 / n);
    }
    /* Frequency lock: the 1-s average frequency error within 15 ppb from
     * then on; phase lock: |TE| within 1 us from then on. */
    std::vector<double> t1, f1;
    for (size_t i = 0; i + 16 <= f.size(); i += 16) {
        double a = 0;
        for (size_t k = 0; k < 16; ++k)
            a += f[i + k];
        t1.push_back(t[i]);
        f1.push_back(a / 16);
    }
    r.freqLockAt = settledAt(t1, f1, 15);
    r.phaseLockAt = settledAt(t, te, 1000);
    return r;
}

std::string lockText(double at)
{
    if (at < 0)
        return "never";
    char b[32];
    snprintf(b, sizeof b, "%.0f s", at);
    return b;
}

void writeSvg(const std::string &path, const Series &s, const char *title)
{
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr) {
        fprintf(g_errors, "cannot write %s\n", path.c_str());
        return;
    }
    const double W = 1000, H = 500, L = 80, B = 40, T = 30;
    double lim = 0;
    for (double v : s.tePi)
        lim = std::max(lim, std::fabs(v));
    for (double v : s.teEngine)
        lim = std::max(lim, std::fabs(v));
    lim = std::min(std::max(lim, 1000.0), 50000.0);
    const double tmax = s.t.empty() ? 1 : s.t.back();
    auto X = [&](double t) { return L + (W - L - 20) * t / tmax; };
    auto Y = [&](double v) { return T + (H - T - B) * (0.5 - std::clamp(v, -lim, lim) / (2 * lim)); };
    fprintf(f, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" font-family=\"sans-serif\" font-size=\"12\">\n", W, H);
    fprintf(f, "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n<text x=\"%.0f\" y=\"18\">%s</text>\n", L, title);
    fprintf(f, "<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#999\"/>\n", L, Y(0), W - 20, Y(0));
    for (int k = -2; k <= 2; ++k) {
        const double v = lim * k / 2;
        fprintf(f, "<text x=\"4\" y=\"%.1f\">%.0f ns</text>\n", Y(v) + 4, v);
    }
    for (int k = 0; k <= 4; ++k)
        fprintf(f, "<text x=\"%.1f\" y=\"%.0f\">%.0f s</text>\n", X(tmax * k / 4) - 10, H - 10, tmax * k / 4);
    auto poly = [&](const std::vector<double> &v, const char *colour) {
        fprintf(f, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1\" points=\"", colour);
        const size_t step = std::max<size_t>(v.size() / 4000, 1);
        for (size_t i = 0; i < v.size(); i += step)
            fprintf(f, "%.1f,%.1f ", X(s.t[i]), Y(v[i]));
        fprintf(f, "\"/>\n");
    };
    poly(s.tePi, "#d62728");
    poly(s.teEngine, "#1f77b4");
    fprintf(f, "<text x=\"%.0f\" y=\"%.0f\" fill=\"#1f77b4\">engine</text>\n", W - 200, T + 14);
    fprintf(f, "<text x=\"%.0f\" y=\"%.0f\" fill=\"#d62728\">PI servo</text>\n", W - 120, T + 14);
    fprintf(f, "</svg>\n");
    fclose(f);
}

struct Options {
    std::vector<std::pair<std::string, kvt_TestPdvProfile>> profiles;
    double seconds = 2000, skip = 600;
    int rate = 16; /* Sync and Delay_Req a second */
    double phaseNs = 0, freqPpb = 4600; /* the clock's start for the profiles */
    std::string csv = "bench_servo";
    bool acquisition = true;
    bool latency = true;
    bool simDevice = true; /* the Ka router on the simulated device; false: the tests' router */
};

/* The board's time: this bench has none to keep. */
kvt_StatusE benchUserRouter(void *, const kvt_PkrUserMsgInS *, kvt_PkrUserMsgOutS *)
{
    return KVT_OK;
}

/* The simulated timing device on the virtual time source, DPLL 1 steering
 * clock, with an instance the Ka router drives. */
struct SimDevice {
    kvt_ParamsS *p = nullptr;
    bool up = false;

    bool start(const kvt_TimeSourceS &src, kvt_SimClockS *clock)
    {
        kvt_DpllSimConfigS cfg{};
        kvt_DpllSimConfigStructInit(&cfg);
        cfg.timeSource = src;
        cfg.phaseStepNs = 0; /* a step completes while virtual time stands still */
        if (kvt_DpllSimStart(&cfg) != KVT_OK || kvt_InitApi() != KVT_OK || kvt_CreateDeviceInstance(&p) != KVT_OK)
            return false;
        p->deviceType = KVT_DEVICE_TYPE_KA;
        p->pllParams.pllId = 1;
        cpuConfigChipSelect(p, 0);
        if (kvt_InitDeviceIdAndRev(p) != KVT_OK || kvt_DpllKaParamsMutexInit(p) != KVT_OK)
            return false;
        kvt_DpllKaPhaseStepMaskSet(p, KVT_OUTPUT_TYPE_HP, 5, 1);
        kvt_DpllKaOutputThatDrivesTimeStamperSet(p, KVT_OUTPUT_TYPE_HP, 5);
        up = kvt_DpllSimClockSteer(1, clock) == KVT_OK;
        return up;
    }
    void stop()
    {
        if (p != nullptr) {
            kvt_DpllSimClockSteer(1, nullptr);
            kvt_DpllKaParamsMutexDelete(p);
            kvt_FreeDeviceInstance(&p);
            kvt_CloseApi();
        }
        kvt_DpllSimStop();
    }
};

/* One run of the engine (and, when asked, the PI servo on a copy of the
 * clock) over a delay profile from a start phase and frequency. */
struct Run {
    kvt_TestPdvProfile profile;
    double seconds = 2000;
    double phaseNs = 0, freqPpb = 4600;
    bool pi = true;
};

struct RunOut {
    Series s;
    std::vector<double> fEngine, fPi;
    double pslNsPerS = 0; /* the engine's not-locked phase-slope limit */
    double stepThresholdNs = 0; /* |TE| above which the engine steps */
    double piKp = 0, piKi = 0;
};

bool runOnce(const Run &run, const Options &opt, RunOut &out)
{
    kvt_VirtualTimeS vt;
    const int64_t start = 1700000000LL * 1000000000LL;
    kvt_VirtualTimeSet(&vt, start);
    const kvt_TimeSourceS src = kvt_TimeSourceVirtual(&vt);
    kvt_SimClockConfigS cc;
    kvt_SimClockConfigStructInit(&cc);
    cc.initialPhaseNs = static_cast<int64_t>(run.phaseNs);
    cc.initialFreqPpb = run.freqPpb;
    cc.wanderPpbPerStep = 0.002; /* 2e-12 per 1/16 s */
    cc.seed = 42;
    kvt_SimClockS *engineClock = nullptr, *piClock = nullptr;
    if (kvt_SimClockCreate(&cc, &src, &engineClock) != KVT_OK || kvt_SimClockCreate(&cc, &src, &piClock) != KVT_OK)
        return false;
    kvt_LocalTimeBaseSimSet(engineClock);

    kvt_PkrCycleSourceSet(KVT_PKR_CYCLE_MANUAL);
    kvt_PkrInitS init{};
    kvt_PkrInitStructInit(&init);
    if (kvt_PkrInit(&init) != KVT_OK)
        return false;
    kvt_TestPkrDevice dev;
    dev.clock = engineClock;
    kvt_PkrAddDeviceS rec = kvt_TestPkrDeviceRecord(&dev);
    void *handle = &dev.params;
    SimDevice sd;
    if (opt.simDevice) {
        if (!sd.start(src, engineClock)) {
            sd.stop();
            return false;
        }
        handle = sd.p;
        kvt_PkrAddDeviceStructInit(handle, &rec);
        rec.driverMsgRouter = kvt_DpllKa1MsgRouter;
        rec.userMsgRouter = benchUserRouter;
    }
    out.pslNsPerS = rec.PKRFrequencyNotLockedPhaseSlopeLimit;
    out.stepThresholdNs = rec.stepTimeAdjustTimeThreshold;
    kvt_PkrAddServerS srv = kvt_TestPkrServerRecord(1, true, opt.rate);
    const bool added = kvt_PkrAddDevice(handle, &rec) == KVT_OK && kvt_PkrAddServer(handle, &srv) == KVT_OK;
    if (!added)
        return false;

    kvt_TestPiServo pi(1.0 / opt.rate);
    out.piKp = pi.kp();
    out.piKi = pi.ki();
    kvt_TestPdvModel pdv(run.profile, 1234);
    kvt_TestServoSim sim;
    sim.vt = &vt;
    sim.startNs = start;
    sim.syncRate = opt.rate;
    sim.delayReqRate = opt.rate;
    int64_t t3Engine = 0, t3Pi = 0;
    bool havePiDelay = false;
    int64_t piT3 = 0, piT4 = 0;
    Series &s = out.s;
    sim.delay = [&](bool fwd, int64_t sendRef) { return pdv.next(fwd, static_cast<double>(sendRef - start) / 1e9); };
    sim.onSync = [&](int64_t t1, int64_t arrival) {
        kvt_PkrTimestampS p = kvt_TestPkrPair(1, true, t1, kvt_SimClockLocalAt(engineClock, arrival));
        kvt_PkrProcessTimestamp(handle, &p);
        const int64_t t2 = kvt_SimClockLocalAt(piClock, arrival);
        if (!run.pi || !havePiDelay)
            return;
        const double offset = ((t2 - t1) - static_cast<double>(piT4 - piT3)) / 2;
        const kvt_TestPiServo::Out o = pi.sample(offset, t2);
        if (o.step)
            kvt_SimClockStep(piClock, o.stepNs);
        if (o.setFreq)
            kvt_SimClockNcoSet(piClock, o.ppb);
    };
    sim.onDelayReqSent = [&](int64_t send, int64_t) {
        t3Engine = kvt_SimClockLocalAt(engineClock, send);
        t3Pi = kvt_SimClockLocalAt(piClock, send);
    };
    sim.onDelayResp = [&](int64_t, int64_t t4) {
        kvt_PkrTimestampS p = kvt_TestPkrPair(1, false, t3Engine, t4);
        kvt_PkrProcessTimestamp(handle, &p);
        piT3 = t3Pi;
        piT4 = t4;
        havePiDelay = true;
    };
    sim.onCycle = [&](int64_t) { kvt_PkrCycleRun(); };
    sim.onSample = [&](int64_t now) {
        s.t.push_back(static_cast<double>(now - start) / 1e9);
        s.teEngine.push_back(kvt_SimClockPhaseAt(engineClock, now));
        out.fEngine.push_back(kvt_SimClockFreqPpb(engineClock));
        if (run.pi) {
            s.tePi.push_back(kvt_SimClockPhaseAt(piClock, now));
            out.fPi.push_back(kvt_SimClockFreqPpb(piClock));
        }
    };
    sim.run(static_cast<int64_t>(run.seconds * 1e9));

    kvt_PkrDeleteS del{};
    kvt_PkrDelete(&del);
    if (opt.simDevice)
        sd.stop();
    kvt_PkrCycleSourceSet(KVT_PKR_CYCLE_TIMER);
    kvt_LocalTimeBaseSimSet(nullptr);
    kvt_SimClockDelete(engineClock);
    kvt_SimClockDelete(piClock);
    return true;
}

/* The largest |TE| from a time on, and the time |TE| stays within 1 us
 * from after another on (-1: never). */
double maxFrom(const Series &s, const std::vector<double> &te, double from)
{
    double m = 0;
    for (size_t i = 0; i < s.t.size(); ++i)
        if (s.t[i] >= from)
            m = std::max(m, std::fabs(te[i]));
    return m;
}

double relockAfter(const Series &s, const std::vector<double> &te, double after)
{
    std::vector<double> t, v;
    for (size_t i = 0; i < s.t.size(); ++i) {
        if (s.t[i] >= after) {
            t.push_back(s.t[i]);
            v.push_back(te[i]);
        }
    }
    const double at = settledAt(t, v, 1000);
    return at < 0 ? -1 : at - after;
}

/* One quality run of both servos on one delay profile. */
bool quality(const std::string &name, const kvt_TestPdvProfile &profile, const Options &opt)
{
    Run run;
    run.profile = profile;
    run.seconds = opt.seconds;
    run.phaseNs = opt.phaseNs;
    run.freqPpb = opt.freqPpb;
    RunOut out;
    if (!runOnce(run, opt, out))
        return false;
    const Series &s = out.s;
    const Figures e = figures(s.t, s.teEngine, out.fEngine, opt.skip);
    const Figures p = figures(s.t, s.tePi, out.fPi, opt.skip);
    fprintf(g_figures, "profile %s on the %s at %d packets/s (%.0f s, figures after %.0f s): time error RMS ns, max |TE| ns, "
           "frequency error RMS ppb, time to frequency lock (15 ppb), time to phase lock (1 us)\n",
           name.c_str(), opt.simDevice ? "simulated device" : "test router", opt.rate, opt.seconds, opt.skip);
    fprintf(g_figures, "  engine:   TE rms %9.1f  max %9.1f  freq rms %9.2f  freq lock %s  phase lock %s\n", e.teRms, e.teMax,
           e.freqRms, lockText(e.freqLockAt).c_str(), lockText(e.phaseLockAt).c_str());
    fprintf(g_figures, "  PI servo: TE rms %9.1f  max %9.1f  freq rms %9.2f  freq lock %s  phase lock %s  (kp %.3f, ki %.4f)\n",
           p.teRms, p.teMax, p.freqRms, lockText(p.freqLockAt).c_str(), lockText(p.phaseLockAt).c_str(), out.piKp,
           out.piKi);
    if (profile.outageAtSec >= 0 && profile.outageAtSec < opt.seconds) {
        const double from = profile.outageAtSec, to = profile.outageAtSec + profile.outageSec;
        auto report = [&](const char *who, const std::vector<double> &te) {
            const double relock = relockAfter(s, te, to);
            fprintf(g_figures, "  %s max |TE| from the outage on %9.1f ns, |TE| within 1 us %s after it ends\n", who,
                   maxFrom(s, te, from), lockText(relock).c_str());
        };
        fprintf(g_figures, "  outage of %.0f s at %.0f s (holdover, then re-lock):\n", profile.outageSec, from);
        report("engine:  ", s.teEngine);
        report("PI servo:", s.tePi);
    }
    fprintf(g_figures, "  PI/engine TE rms ratio %.1f; targets: ratio >= 10 %s, max |TE| <= 1100 ns %s, freq rms <= 15 ppb %s\n",
           e.teRms > 0 ? p.teRms / e.teRms : 0.0, p.teRms >= 10 * e.teRms ? "met" : "MISSED",
           e.teMax <= 1100 ? "met" : "MISSED", e.freqRms <= 15 ? "met" : "MISSED");

    if (!opt.csv.empty()) {
        const std::string csv = opt.csv + "_" + name + ".csv";
        FILE *f = fopen(csv.c_str(), "w");
        if (f != nullptr) {
            fprintf(f, "time_s,te_engine_ns,te_pi_ns,freq_engine_ppb,freq_pi_ppb\n");
            for (size_t i = 0; i < s.t.size(); ++i)
                fprintf(f, "%.4f,%.1f,%.1f,%.3f,%.3f\n", s.t[i], s.teEngine[i], s.tePi[i], out.fEngine[i],
                        out.fPi[i]);
            fclose(f);
        }
        writeSvg(opt.csv + "_" + name + ".svg", s, ("Time error, " + name + " profile").c_str());
        fprintf(g_figures, "  series in %s, plot in %s_%s.svg\n", csv.c_str(), opt.csv.c_str(), name.c_str());
    }
    return true;
}

/* The acquisition table: the engine from every start of the grid. */
void acquisition(const Options &opt)
{
    const double phases[] = {0, 20e3, -20e3, 200e3, -200e3, 1e6, -1e6, 10e6, -10e6};
    const double freqs[] = {0, 3000, -3000, 10000, -10000};
    fprintf(g_figures, "acquisition at %d packets/s (gamma profile): start TE and frequency error; time to frequency correction "
           "(the 1-s mean error within the phase-slope limit + 0.5 ppm from then on), |TE| then, time to phase lock (1 us) and its bound "
           "(|TE| then / phase-slope limit + 60 s; above the step threshold: the step's time, then |TE| after it / phase-slope limit "
           "+ 60 s), largest |TE| from 60 s after phase lock on\n",
           opt.rate);
    fprintf(g_figures, "  %10s %9s  %9s %11s  %9s %9s  %8s  %s\n", "TE0 ns", "f0 ppb", "freq at", "|TE| then", "phase at",
           "bound", "max|TE|", "");
    double worstFreq = 0, worstSlack = INFINITY, worstTe = 0;
    int missed = 0;
    for (const double ph : phases) {
        for (const double fr : freqs) {
            Run run;
            run.phaseNs = ph;
            run.freqPpb = fr;
            run.pi = false;
            /* Long enough for the slowest pull-in below the step threshold. */
            run.seconds = std::fabs(ph) <= 500e3 ? (std::fabs(ph) + 15 * std::fabs(fr)) / 885 + 300 : 400;
            RunOut out;
            if (!runOnce(run, opt, out)) {
                fprintf(g_figures, "  %10.0f %9.0f  the engine could not be set up\n", ph, fr);
                missed++;
                continue;
            }
            const Series &s = out.s;
            std::vector<double> t1, f1;
            for (size_t i = 0; i + 16 <= out.fEngine.size(); i += 16) {
                double a = 0;
                for (size_t k = 0; k < 16; ++k)
                    a += out.fEngine[i + k];
                t1.push_back(s.t[i]);
                f1.push_back(a / 16);
            }
            const double freqAt = settledAt(t1, f1, out.pslNsPerS + 500);
            double teThen = NAN;
            for (size_t i = 0; i < s.t.size() && freqAt >= 0; ++i) {
                if (s.t[i] >= freqAt) {
                    teThen = std::fabs(s.teEngine[i]);
                    break;
                }
            }
            const double phaseAt = settledAt(s.t, s.teEngine, 1000);
            double bound = std::isnan(teThen) ? NAN : teThen / out.pslNsPerS + 60;
            if (std::fabs(ph) > out.stepThresholdNs) {
                /* Stepped: the step (a jump of |TE| by more than half the
                 * threshold from one sample to the next), then the pull-in
                 * of what it left. */
                bound = NAN;
                for (size_t i = 1; i < s.t.size(); ++i) {
                    if (std::fabs(s.teEngine[i] - s.teEngine[i - 1]) > out.stepThresholdNs / 2) {
                        bound = s.t[i] + std::fabs(s.teEngine[i]) / out.pslNsPerS + 60;
                        break;
                    }
                }
            }
            const double after = phaseAt >= 0 ? maxFrom(s, s.teEngine, phaseAt + 60) : NAN;
            const bool ok = freqAt >= 0 && freqAt <= 10 && phaseAt >= 0 && phaseAt <= bound;
            if (!ok)
                missed++;
            worstFreq = std::max(worstFreq, freqAt < 0 ? INFINITY : freqAt);
            worstSlack = std::min(worstSlack, phaseAt < 0 || std::isnan(bound) ? -INFINITY : bound - phaseAt);
            worstTe = std::max(worstTe, std::isnan(after) ? INFINITY : after);
            fprintf(g_figures, "  %10.0f %9.0f  %9s %11.0f  %9s %7.0f s  %8.0f  %s\n", ph, fr, lockText(freqAt).c_str(), teThen,
                   lockText(phaseAt).c_str(), bound, after, ok ? "met" : "MISSED");
            fflush(g_figures);
        }
    }
    fprintf(g_figures, "  worst: frequency corrected at %.0f s (target <= 10 s), phase lock %.0f s inside its bound, largest |TE| "
           "from 60 s after phase lock on %.0f ns; %d of %zu cells missed\n",
           worstFreq, worstSlack, worstTe, missed, std::size(phases) * std::size(freqs));
}

/* kvt_PkrProcessTimestamp latency while the timer-driven engine runs. */
void latency()
{
    const kvt_StatusE started = osSignalTaskStartApi();
    osTaskDelay(50);
    if (started != KVT_OK) {
        fprintf(g_figures, "latency: the signal task cannot start here (no SCHED_FIFO threads?)\n");
        return;
    }
    /* The pairs come from the PTP clock task: SCHED_FIFO 96 where allowed. */
    sched_param prio{};
    prio.sched_priority = 96;
    const bool fifo = pthread_setschedparam(pthread_self(), SCHED_FIFO, &prio) == 0;
    fprintf(g_figures, "kvt_PkrProcessTimestamp latency (ns) while the engine cycle runs: p50, p99, max, per rate and server count "
           "(caller %s)\n", fifo ? "SCHED_FIFO 96" : "not real-time");
    for (const uint32_t servers : {1u, 8u, 128u}) {
        for (const uint32_t rate : {2000u, 8000u}) {
            kvt_PkrCycleSourceSet(KVT_PKR_CYCLE_TIMER);
            kvt_PkrInitS init{};
            kvt_PkrInitStructInit(&init);
            if (kvt_PkrInit(&init) != KVT_OK)
                return;
            kvt_SimClockConfigS cc;
            kvt_SimClockConfigStructInit(&cc);
            kvt_SimClockS *clock = nullptr;
            kvt_SimClockCreate(&cc, nullptr, &clock);
            kvt_TestPkrDevice dev;
            dev.clock = clock;
            kvt_PkrAddDeviceS rec = kvt_TestPkrDeviceRecord(&dev);
            kvt_PkrAddDevice(&dev.params, &rec);
            for (uint32_t i = 0; i < servers; ++i) {
                kvt_PkrAddServerS s = kvt_TestPkrServerRecord(static_cast<uint16_t>(i), true, 64);
                kvt_PkrAddServer(&dev.params, &s);
            }
            const uint32_t total = rate * 3; /* 3 s */
            std::vector<double> ns;
            ns.reserve(total);
            const auto period = std::chrono::nanoseconds(1000000000LL / rate);
            auto next = std::chrono::steady_clock::now();
            int64_t t = kvt_SimClockRefNow(clock);
            for (uint32_t k = 0; k < total; ++k) {
                kvt_PkrTimestampS p = kvt_TestPkrPair(static_cast<uint16_t>(k % servers), k % 2 == 0, t, t + 50000);
                const auto a = std::chrono::steady_clock::now();
                kvt_PkrProcessTimestamp(&dev.params, &p);
                const auto b = std::chrono::steady_clock::now();
                ns.push_back(static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count()));
                t += 1000000000LL / rate;
                next += period;
                std::this_thread::sleep_until(next);
            }
            std::sort(ns.begin(), ns.end());
            fprintf(g_figures, "  %3u servers, %4u pairs/s: p50 %6.0f  p99 %6.0f  max %8.0f\n", servers, rate, ns[ns.size() / 2],
                   ns[ns.size() * 99 / 100], ns.back());
            kvt_PkrDeleteS del{};
            kvt_PkrDelete(&del);
            kvt_SimClockDelete(clock);
        }
    }
    prio.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &prio);
    osSignalTaskStopApi();
}

} // namespace

int main(int argc, char **argv)
{
    /* The command line, checked before anything runs. */
    const kvt_bench::Args args(
        argc, argv, "bench_servo",
        "usage: bench_servo [--profile NAME[,NAME...]] [--pdv-file F] [--rate PPS] [--start TE_NS FREQ_PPB]\n"
        "                   [--seconds N] [--skip N] [--csv PREFIX] [--test-router] [--no-acquisition] [--no-latency]\n"
        "Time error of the clock-recovery engine against a PI servo under packet-delay profiles, acquisition\n"
        "from the start offsets, and the engine's latency.\n"
        "  --profile NAME    gamma, congestion, route, outage, load, both (gamma and congestion), all (default) or none\n"
        "  --pdv-file F      one more profile: forward and reverse delay in ns per line (\"-\", \"lost\" or a\n"
        "                    negative value: a lost packet)\n"
        "  --rate PPS        packets a second, 1 to 128\n"
        "  --start TE_NS FREQ_PPB  the clock's start for the profiles (default 0 and 4600): TE_NS from -1e18\n"
        "                    to 1e18, FREQ_PPB from -1e6 to 1e6\n"
        "  --seconds N       of each profile (above 0, up to 100000); --skip N: seconds left out of the figures\n"
        "  --csv PREFIX      time-error series (PREFIX_NAME.csv) and plot (PREFIX_NAME.svg) per profile\n"
        "  --test-router     the tests' router on the clock instead of the Ka router on the simulated device\n"
        "  --no-acquisition, --no-latency  leave those parts out\n");
    Options opt;
    std::string which = "all";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char * {
            if (i + 1 >= argc)
                args.refuse(a + " needs a value");
            return argv[++i];
        };
        if (a == "--profile") {
            which = value();
            size_t from = 0;
            for (;;) {
                const size_t comma = which.find(',', from);
                const std::string name = which.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
                static const char *const names[] = {"gamma", "congestion", "route", "outage", "load", "both", "all", "none"};
                if (std::find(std::begin(names), std::end(names), name) == std::end(names))
                    args.refuse("no profile '" + name + "' (gamma, congestion, route, outage, load, both, all, none)");
                if (comma == std::string::npos)
                    break;
                from = comma + 1;
            }
        } else if (a == "--pdv-file") {
            kvt_TestPdvProfile p;
            std::string why;
            const std::string path = value();
            if (!kvt_TestPdvReadFile(path, p, why))
                args.refuse("--pdv-file: " + why);
            opt.profiles.emplace_back("file", p);
        } else if (a == "--rate") {
            opt.rate = static_cast<int>(args.integer("--rate", value(), 1, 128));
        } else if (a == "--start") {
            opt.phaseNs = args.real("--start TE_NS", value(), -1e18, 1e18);
            opt.freqPpb = args.real("--start FREQ_PPB", value(), -1e6, 1e6);
        } else if (a == "--no-acquisition") {
            opt.acquisition = false;
        } else if (a == "--seconds") {
            opt.seconds = args.real("--seconds", value(), 0, 100000);
        } else if (a == "--skip") {
            opt.skip = args.real("--skip", value(), 0, 100000);
        } else if (a == "--csv") {
            opt.csv = value();
            /* The files go where the prefix says: that directory must take them. */
            const size_t slash = opt.csv.rfind('/');
            const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : opt.csv.substr(0, slash);
            if (access(dir.c_str(), W_OK | X_OK) != 0)
                args.refuse("--csv: cannot write in " + dir + " (" + strerror(errno) + ")");
        } else if (a == "--test-router") {
            opt.simDevice = false;
        } else if (a == "--no-latency") {
            opt.latency = false;
        } else {
            args.refuse("unknown option '" + a + "'");
        }
    }
    if (!(opt.seconds > 0) || opt.skip >= opt.seconds)
        args.refuse("--seconds must be above 0 and --skip below it");
    auto wants = [&](const char *name, bool inBoth) {
        const std::string list = "," + which + ",";
        return list.find("," + std::string(name) + ",") != std::string::npos || list.find(",all,") != std::string::npos ||
               (inBoth && list.find(",both,") != std::string::npos);
    };
    std::vector<std::pair<std::string, kvt_TestPdvProfile>> built;
    if (wants("gamma", true))
        built.emplace_back("gamma", kvt_TestPdvProfile{});
    if (wants("congestion", true)) {
        kvt_TestPdvProfile c;
        c.kind = kvt_TestPdvKind::Congestion;
        built.emplace_back("congestion", c);
    }
    if (wants("route", false)) {
        kvt_TestPdvProfile r;
        r.routeAtSec = 1000;
        r.routeBackSec = 1500;
        r.routeFwdNs = r.routeRevNs = 400000;
        built.emplace_back("route", r);
    }
    if (wants("outage", false)) {
        kvt_TestPdvProfile o;
        o.outageAtSec = 1000;
        o.outageSec = 60;
        built.emplace_back("outage", o);
    }
    if (wants("load", false)) {
        kvt_TestPdvProfile l;
        l.loadAtSec = 0;
        l.loadOnSec = l.loadOffSec = 300;
        l.loadMeanNs = 40000;
        built.emplace_back("load", l);
    }
    opt.profiles.insert(opt.profiles.begin(), built.begin(), built.end());
    const kvt_bench::Output output;
    g_figures = output.figures();
    g_errors = output.errors();
    for (const auto &p : opt.profiles)
        if (!quality(p.first, p.second, opt))
            fprintf(g_errors, "profile %s: the engine could not be set up\n", p.first.c_str());
    if (opt.acquisition)
        acquisition(opt);
    if (opt.latency)
        latency();
    return 0;
}
