/* orv_timing_app: runs one example scenario of the timing application on
 * given interfaces, with the board's missing parts replaced by stand-ins
 * chosen by options, and prints one status line per second.
 *
 *   orv_timing_app --scenario NAME [options]      (--help lists both) */
#include <getopt.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "kvt.h"
#include "kvt_ExampleApp.h"
#include "kvt_ExampleKa.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_ExampleScenario.h"
#include "kvt_OrvTimeSyncEngine.h"
#include "kvt_OrvTimeSyncPaths.h"
#include "kvt_OrvTimeSyncSim.h"

namespace {

/* PHC 0 of the board is the simulated local clock itself: the simulated
 * PHC and latch tables, the board's device paths in a directory of our own,
 * and the PHC time engine running on them. The PTP clock's hardware time
 * commands (a one-step Sync's origin, an Announce's origin) so read the same
 * time the software time stamps are taken in; the clock's time is the DPLL
 * model's, which already applies the clock-recovery engine's steps, so the
 * engine's echo of a step on the PHC (and the time engine's initial set to
 * the CPU time) moves nothing. */
class SimBoard {
public:
    SimBoard() = default;
    SimBoard(const SimBoard &) = delete;
    SimBoard &operator=(const SimBoard &) = delete;
    ~SimBoard() { stop(); }
    bool start(kvt_SimClockS *clock)
    {
        char tmpl[] = "/tmp/orv_timing_app_XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return false;
        dir_ = tmpl;
        kvt_OrvSimPhcAttachMode(0, clock, KVT_ORV_SIM_PHC_CLOCK_TIME);
        kvt_OrvSimPhcSelect(true);
        kvt_OrvBoardPathsS p{};
        kvt_OrvBoardPathsStructInit(&p);
        snprintf(p.phcPrefix, sizeof p.phcPrefix, "%s/ptp", dir_.c_str());
        snprintf(p.ovPtpPrefix, sizeof p.ovPtpPrefix, "%s/ov_ptp", dir_.c_str());
        snprintf(p.ttyPrefix, sizeof p.ttyPrefix, "%s/ttyS", dir_.c_str());
        snprintf(p.ppsPrefix, sizeof p.ppsPrefix, "%s/pps", dir_.c_str());
        snprintf(p.memDevice, sizeof p.memDevice, "%s/mem", dir_.c_str());
        p.fpgaPhysBase = 0;
        if (kvt_OrvBoardPathsSet(&p) != KVT_OK)
            return false;
        running_ = kvt_PHXQ_time_engine_start() == KVT_OK;
        return running_;
    }
    void stop()
    {
        if (running_)
            kvt_PHXQ_time_engine_stop();
        running_ = false;
        if (dir_.empty())
            return;
        kvt_OrvBoardPathsSet(nullptr);
        kvt_OrvSimPhcSelect(false);
        kvt_OrvSimPhcAttach(0, nullptr);
        rmdir(dir_.c_str());
        dir_.clear();
    }

private:
    std::string dir_;
    bool running_ = false;
};


std::atomic<bool> stopNow{false};

void onSignal(int)
{
    stopNow = true;
}

struct Options {
    const char *scenario = "examplePtpMulticastSlave";
    const char *ifName[2] = {nullptr, nullptr};
    const char *local[2] = {nullptr, nullptr};
    const char *dest[2] = {nullptr, nullptr};
    bool simDevice = false;
    bool simClock = false;
    double phaseNs = 0;
    double freqPpb = 0;
    bool swStamps = false;
    bool hostFixture = false;
    bool noAlignWait = false;
    int duration = 0; /* 0: until a signal */
};

void usage(FILE *out)
{
    fprintf(out,
            "usage: orv_timing_app [options]\n"
            "Runs one example scenario of the timing application and prints one status line a second\n"
            "(stream state, engine state, measured offset, true time error of the simulated clock,\n"
            "DPLL frequency) until the duration ends or SIGINT/SIGTERM, then stops the stack.\n\n"
            "options:\n"
            "  --scenario NAME        scenario to run (default examplePtpMulticastSlave)\n"
            "  --if NAME              interface of the clock and of port 0\n"
            "  --if2 NAME             interface of port 1\n"
            "  --local ADDR, --local2 ADDR   local address of port 0 / port 1 instead of the scenario's\n"
            "  --dest ADDR, --dest2 ADDR     far end of stream 0 / stream 1 instead of the scenario's\n"
            "  --sim-device           simulated timing device behind the SPI layer instead of spidev\n"
            "  --sim-clock PHASE_NS,FREQ_PPB  simulated local clock on CLOCK_REALTIME with this initial\n"
            "                         phase and frequency error; time stamps, the DPLL and PHC 0 of the\n"
            "                         board use it; the clock announces an arbitrary timescale\n"
            "  --sw-timestamps        software time stamps instead of hardware time stamping; the\n"
            "                         clocks send two-step Syncs and announce an arbitrary timescale\n"
            "  --host-fixture         fill the host's interface map and application records from the\n"
            "                         interfaces given (for a machine without the board's host process)\n"
            "  --no-align-wait        skip the 15 s device alignment wait of the DPLL bring-up\n"
            "                         (simulated device only)\n"
            "  --duration SEC         stop after SEC seconds (default: run until a signal)\n"
            "  --help                 this text\n\n"
            "scenarios:\n");
    uint32_t count = 0;
    const exampleScenarioS *table = exampleScenarioTable(&count);
    for (uint32_t i = 0; i < count; ++i)
        fprintf(out, "  %-36s %s\n", table[i].name, table[i].summary);
}

bool parse(int argc, char **argv, Options *o)
{
    enum { IF1 = 1000, IF2, LOCAL1, LOCAL2, DEST1, DEST2, SIMDEV, SIMCLK, SWTS, FIXTURE, NOWAIT, DURATION, SCEN, HELP };
    static const option longOpts[] = {
        {"scenario", required_argument, nullptr, SCEN},  {"if", required_argument, nullptr, IF1},
        {"if2", required_argument, nullptr, IF2},        {"local", required_argument, nullptr, LOCAL1},
        {"local2", required_argument, nullptr, LOCAL2},  {"dest", required_argument, nullptr, DEST1},
        {"dest2", required_argument, nullptr, DEST2},    {"sim-device", no_argument, nullptr, SIMDEV},
        {"sim-clock", required_argument, nullptr, SIMCLK}, {"sw-timestamps", no_argument, nullptr, SWTS},
        {"host-fixture", no_argument, nullptr, FIXTURE}, {"no-align-wait", no_argument, nullptr, NOWAIT},
        {"duration", required_argument, nullptr, DURATION}, {"help", no_argument, nullptr, HELP},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "", longOpts, nullptr)) != -1) {
        switch (c) {
        case SCEN: o->scenario = optarg; break;
        case IF1: o->ifName[0] = optarg; break;
        case IF2: o->ifName[1] = optarg; break;
        case LOCAL1: o->local[0] = optarg; break;
        case LOCAL2: o->local[1] = optarg; break;
        case DEST1: o->dest[0] = optarg; break;
        case DEST2: o->dest[1] = optarg; break;
        case SIMDEV: o->simDevice = true; break;
        case SIMCLK: {
            char *end = nullptr;
            o->phaseNs = strtod(optarg, &end);
            if (end == optarg || *end != ',') {
                fprintf(stderr, "orv_timing_app: --sim-clock wants PHASE_NS,FREQ_PPB\n");
                return false;
            }
            const char *f = end + 1;
            o->freqPpb = strtod(f, &end);
            if (end == f || *end != '\0' || !std::isfinite(o->phaseNs) || !std::isfinite(o->freqPpb)) {
                fprintf(stderr, "orv_timing_app: --sim-clock wants PHASE_NS,FREQ_PPB\n");
                return false;
            }
            o->simClock = true;
            break;
        }
        case SWTS: o->swStamps = true; break;
        case FIXTURE: o->hostFixture = true; break;
        case NOWAIT: o->noAlignWait = true; break;
        case DURATION: {
            char *end = nullptr;
            const long v = strtol(optarg, &end, 10);
            if (end == optarg || *end != '\0' || v < 0 || v > 86400 * 365) {
                fprintf(stderr, "orv_timing_app: --duration wants seconds\n");
                return false;
            }
            o->duration = static_cast<int>(v);
            break;
        }
        case HELP: usage(stdout); exit(0);
        default: usage(stderr); return false;
        }
    }
    if (optind != argc) {
        fprintf(stderr, "orv_timing_app: unexpected argument '%s'\n", argv[optind]);
        return false;
    }
    if (o->noAlignWait && !o->simDevice) {
        fprintf(stderr, "orv_timing_app: --no-align-wait needs --sim-device\n");
        return false;
    }
    return true;
}

/* The host's adjustments: interfaces and addresses of the options. */
kvt_StatusE adjust(exampleAppS *app, void *context)
{
    const Options &o = *static_cast<const Options *>(context);
    if (o.ifName[0] != nullptr)
        exampleAppClockInterfaceSet(&app->clock[TARGET_DPLL], EXAMPLE_IF_INDEX_CUSTOM, o.ifName[0]);
    /* Software stamps and the simulated clock keep the host's wall-clock
     * time, which is UTC: the clock announces an arbitrary timescale (as a
     * free-running ptp4l on the host clock does), so that what it announces
     * matches the time it sends. The PTP timescale would tell its slaves
     * that this time is TAI, currentUtcOffset seconds ahead of UTC. */
    if (o.simClock || o.swStamps)
        app->clock[TARGET_DPLL].ptpClock.timeProperties.ptpTimescale = KVT_FALSE;
    for (uint32_t j = 0; j < 2; ++j) {
        if (j < app->portCount && o.ifName[j] != nullptr)
            exampleAppPortInterfaceSet(&app->port[j], EXAMPLE_IF_INDEX_CUSTOM, o.ifName[j]);
        if (o.local[j] != nullptr) {
            if (j >= app->portCount || exampleAppPortAddressSet(&app->port[j], o.local[j]) != KVT_OK) {
                fprintf(stderr, "orv_timing_app: cannot use local address '%s' for port %u\n", o.local[j], j);
                return KVT_PARAMETER_INVALID;
            }
        }
        if (o.dest[j] != nullptr) {
            if (j >= app->streamCount || exampleAppStreamDestAddressSet(&app->stream[j], o.dest[j]) != KVT_OK) {
                fprintf(stderr, "orv_timing_app: cannot use far end '%s' for stream %u\n", o.dest[j], j);
                return KVT_PARAMETER_INVALID;
            }
        }
    }
    return KVT_OK;
}

int noDelay(int)
{
    return 0;
}

const char *streamStateText(uint32_t s)
{
    switch (s) {
    case KVT_PTP_STREAM_STATE_INITIALIZING: return "INITIALIZING";
    case KVT_PTP_STREAM_STATE_IDLE: return "IDLE";
    case KVT_PTP_STREAM_STATE_LISTENING: return "LISTENING";
    case KVT_PTP_STREAM_STATE_PRE_MASTER: return "PRE_MASTER";
    case KVT_PTP_STREAM_STATE_MASTER: return "MASTER";
    case KVT_PTP_STREAM_STATE_PASSIVE: return "PASSIVE";
    case KVT_PTP_STREAM_STATE_UNCALIBRATED: return "UNCALIBRATED";
    case KVT_PTP_STREAM_STATE_SLAVE: return "SLAVE";
    case 0xFFFFFFFFu: return "-";
    default: {
        static char text[16];
        snprintf(text, sizeof text, "%u", s);
        return text;
    }
    }
}

const char *lockText(kvt_PkrLockStateE s)
{
    struct Row {
        kvt_PkrLockStateE state;
        const char *text;
    };
    static constexpr Row rows[] = {
        {KVT_FREQ_LOCK_ACQUIRING, "ACQUIRING"}, {KVT_FREQ_LOCK_ACQUIRED, "FREQ_LOCK"},
        {KVT_PHASE_LOCK_ACQUIRED, "PHASE_LOCK"}, {KVT_HOLDOVER, "HOLDOVER"},
        {KVT_REF_FAILED, "REF_FAILED"},          {KVT_NO_ACTIVE_SERVER, "NO_SERVER"},
        {KVT_MANUAL_FREERUN, "FREERUN"},
    };
    for (const Row &r : rows)
        if (r.state == s)
            return r.text;
    return "UNKNOWN";
}

/* State and offset of stream 0 under its clock's mutex, taken by the
 * stream's handle (kvt_PtpStreamWithMutex). */
void streamStatus(uint32_t *state, int64_t *offsetNs, bool *valid)
{
    *state = 0xFFFFFFFFu;
    *valid = false;
    kvt_PtpStreamWithMutex(0, [&](const kvt_PtpStreamS &s) {
        *state = s.state;
        *valid = s.currentDS.offsetFromMasterValid == KVT_TRUE;
        const kvt_TimeIntervalT v = s.currentDS.offsetFromMaster;
        const int64_t scaled = static_cast<int64_t>(static_cast<uint64_t>(v.hi) << 32 | v.lo);
        *offsetNs = scaled / 65536; /* scaled nanoseconds */
        return KVT_OK;
    });
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, &o))
        return 2;
    const exampleScenarioS *scenario = exampleScenarioFind(o.scenario);
    if (scenario == nullptr) {
        fprintf(stderr, "orv_timing_app: no scenario '%s' (--help lists them)\n", o.scenario);
        return 2;
    }
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    signal(SIGHUP, onSignal);

    /* The board drives a Ka-family device. */
    kvt_DeviceTypeSet(KVT_DEVICE_TYPE_KA);
    kvt_SimClockS *simClock = nullptr;
    SimBoard board;
    if (o.simClock) {
        kvt_SimClockConfigS cfg{};
        kvt_SimClockConfigStructInit(&cfg);
        cfg.initialPhaseNs = static_cast<int64_t>(o.phaseNs);
        cfg.initialFreqPpb = o.freqPpb;
        if (kvt_SimClockCreate(&cfg, &kvt_TimeSourceRealtime, &simClock) != KVT_OK) {
            fprintf(stderr, "orv_timing_app: cannot create the simulated clock\n");
            return 1;
        }
        kvt_LocalTimeBaseSimSet(simClock);
        if (!board.start(simClock)) {
            fprintf(stderr, "orv_timing_app: cannot start the PHC time engine on the simulated clock\n");
            board.stop();
            return 1;
        }
    }
    if (o.simDevice) {
        kvt_DpllSimConfigS cfg{};
        kvt_DpllSimConfigStructInit(&cfg);
        if (kvt_DpllSimStart(&cfg) != KVT_OK) {
            fprintf(stderr, "orv_timing_app: cannot start the simulated device\n");
            return 1;
        }
        if (simClock != nullptr)
            kvt_DpllSimClockSteer(TARGET_DPLL, simClock);
        if (o.noAlignWait) {
            const exampleKaOpsS ops{nullptr, noDelay, nullptr};
            exampleKaOpsSet(&ops);
        }
    }
    if (o.swStamps) {
        kvt_SockTsModeSet(KVT_SOCK_TS_MODE_SOFTWARE);
        /* A one-step Sync carries the time its egress is stamped at, which
         * only the hardware can write into it on the way out: with software
         * stamps its origin would be a clock reading taken before the send,
         * early by the whole way through the stack. The clocks send two
         * steps instead, the Follow_Up carrying the measured egress stamp. */
        examplePtpTwoStepFlagSet(1);
    }
    static OrvPtpAppS hostApp;
    static NtwkClockAppS hostNtwk;
    if (o.hostFixture) {
        kvt_OrvHostFixtureS fixture{};
        fixture.intfs[0] = o.ifName[0] != nullptr ? o.ifName[0] : "eth0";
        fixture.intfs[1] = o.ifName[1];
        if (kvt_OrvHostFixtureFill(&fixture, &hostApp, &hostNtwk) != KVT_OK) {
            fprintf(stderr, "orv_timing_app: cannot fill the host records\n");
            return 1;
        }
    }

    exampleScenarioHookS hook{adjust, &o};
    const kvt_StatusE status = exampleScenarioRun(scenario, &hook);
    printf("orv_timing_app: %s started with status %d\n", scenario->name, static_cast<int>(status));
    fflush(stdout);

    /* One line a second on the monotonic clock; the stack's real-time
     * signals interrupt plain sleeps. */
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const time_t start = next.tv_sec;
    while (status == KVT_OK && !stopNow && (o.duration == 0 || next.tv_sec - start < o.duration)) {
        next.tv_sec += 1;
        while (!stopNow && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
        uint32_t state = 0;
        int64_t offset = 0;
        bool valid = false;
        streamStatus(&state, &offset, &valid);
        kvt_PkrLockStateE lock = KVT_LOCK_STATE_UNKNOWN;
        int32_t ppt = 0;
        if (kvt_Params0 != nullptr) {
            kvt_PkrGetDeviceLockStatus(kvt_Params0, &lock);
            kvt_PkrGetDeviceFreqOffset(kvt_Params0, &ppt);
        }
        char te[32] = "-";
        if (simClock != nullptr)
            snprintf(te, sizeof te, "%.0f", kvt_SimClockPhaseNow(simClock));
        char off[32] = "-";
        if (valid)
            snprintf(off, sizeof off, "%" PRId64, offset);
        printf("t=%lds stream=%s engine=%s offset_ns=%s true_te_ns=%s dpll_freq_ppb=%.3f\n",
               static_cast<long>(next.tv_sec - start), streamStateText(state), lockText(lock), off, te,
               static_cast<double>(ppt) / 1000.0);
        fflush(stdout);
    }
    const kvt_StatusE stop = exampleAppShutdown();
    printf("orv_timing_app: stopped with status %d\n", static_cast<int>(stop));
    if (o.simDevice)
        kvt_DpllSimStop();
    board.stop();
    if (simClock != nullptr) {
        kvt_LocalTimeBaseSimSet(nullptr);
        kvt_SimClockDelete(simClock);
    }
    return status == KVT_OK && stop == KVT_OK ? 0 : 1;
}
