/* orv_timing_app: runs one example scenario of the timing application on
 * given interfaces, with the board's missing parts replaced by stand-ins
 * chosen by options, and prints one status line per second.
 *
 *   orv_timing_app --scenario NAME [options]      (--help lists both) */
#include <fcntl.h>
#include <getopt.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <string>

#include "kvt.h"
#include "kvt_ExampleApp.h"
#include "kvt_ExampleKa.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_ExamplePtpSocket.h"
#include "kvt_OrvDiagHooks.h"
#include "kvt_ExampleScenario.h"
#include "kvt_OrvTimeSyncEngine.h"
#include "kvt_OrvTimeSyncPaths.h"
#include "kvt_OrvTimeSyncSim.h"
#include "kvt_OrvRemoteCall.h"
#include "kvt_RpcxServer.h"
#include "kvt_Spi.h"

namespace {

/* A new directory of our own under $TMPDIR (else /tmp), named PREFIX_XXXXXX;
 * "" when it cannot be made. */
std::string privateDir(const char *prefix)
{
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/" + prefix + "_XXXXXX";
    return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
}

/* PHC 0 of the board is the simulated local clock itself: the simulated
 * PHC and latch tables, the board's device paths in a directory of our own
 * (under $TMPDIR, else /tmp),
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
        dir_ = privateDir("orv_timing_app");
        if (dir_.empty())
            return false;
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
        /* As the board's warm start: the PHC clock mutex that guards the
         * setting of a PHC's seconds, the time engine, and a wait for its
         * first PPS sample, on which a PHC is set at the next PPS edge (a
         * setting without one fails and says so). */
        mutex_ = kvt_PHXQ_phc_clock_mutex_create() == KVT_OK;
        running_ = mutex_ && kvt_PHXQ_time_engine_start() == KVT_OK;
        uint32_t waited = 0;
        if (running_)
            (void)kvt_PHXQ_wait_time_engine_ready(ENGINE_READY_MS, &waited);
        return running_;
    }
    void stop()
    {
        if (running_)
            kvt_PHXQ_time_engine_stop();
        running_ = false;
        if (mutex_)
            kvt_PHXQ_phc_clock_mutex_delete();
        mutex_ = false;
        if (dir_.empty())
            return;
        kvt_OrvBoardPathsSet(nullptr);
        kvt_OrvSimPhcSelect(false);
        kvt_OrvSimPhcAttach(0, nullptr);
        rmdir(dir_.c_str());
        dir_.clear();
    }

private:
    static constexpr uint32_t ENGINE_READY_MS = 5000; /* a PPS edge a second */
    std::string dir_;
    bool mutex_ = false;
    bool running_ = false;
};

/* A board process that the stack calls, played by a remote-call server on
 * a socket in a directory of our own (under $TMPDIR, else /tmp) that
 * answers every call with success, as the board's process does: the ToD
 * process (the ToD change event and the ESMC PDUs) and the PTP application
 * process (the alarm reports, which the program prints). */
class RpcxPeer {
public:
    RpcxPeer() = default;
    RpcxPeer(const RpcxPeer &) = delete;
    RpcxPeer &operator=(const RpcxPeer &) = delete;
    ~RpcxPeer() { stop(); }
    bool start(kvt_OrvRpcxServerE which, const char *prefix)
    {
        dir_ = privateDir(prefix);
        if (dir_.empty())
            return false;
        const std::string path = dir_ + "/peer.socket";
        server_ = kvt_RpcxServerStart(path.c_str());
        which_ = which;
        if (server_ == nullptr || OrvRpcxSocketPathSet(which, path.c_str()) != KVT_OK) {
            stop();
            return false;
        }
        return true;
    }
    void stop()
    {
        if (server_ != nullptr) {
            OrvRpcxSocketPathSet(which_, nullptr);
            kvt_RpcxServerStop(server_);
            server_ = nullptr;
        }
        if (!dir_.empty())
            rmdir(dir_.c_str());
        dir_.clear();
    }
    kvt_RpcxServer *server() const { return server_; }

private:
    std::string dir_;
    kvt_OrvRpcxServerE which_{};
    kvt_RpcxServer *server_ = nullptr;
};


/* SIGINT, SIGTERM and SIGHUP stop the program. They are blocked in every
 * thread (the stack's tasks inherit the mask of the main thread, which
 * blocks them before anything starts) and taken by the main thread alone,
 * which so wakes at once from its wait between two status lines. */
bool stopNow = false;

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

/* Waits until the monotonic time `until`, or until a stop signal comes
 * (stopNow is then set). */
void waitUntil(const timespec &until)
{
    const sigset_t set = stopSignals();
    while (!stopNow) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t leftNs = (static_cast<int64_t>(until.tv_sec) - now.tv_sec) * 1000000000 + (until.tv_nsec - now.tv_nsec);
        if (leftNs <= 0)
            return;
        const timespec left{static_cast<time_t>(leftNs / 1000000000), static_cast<long>(leftNs % 1000000000)};
        if (sigtimedwait(&set, nullptr, &left) > 0)
            stopNow = true;
    }
}

constexpr uint32_t IFS = EXAMPLE_SCENARIO_HOST_IFS; /* interfaces and local addresses */
constexpr uint32_t DESTS = 4;                        /* far ends */
const char *const IF_OPTION[IFS] = {"--if", "--if2", "--if3"};
const char *const LOCAL_OPTION[IFS] = {"--local", "--local2", "--local3"};
const char *const DEST_OPTION[DESTS] = {"--dest", "--dest2", "--dest3", "--dest4"};

struct Options {
    const char *scenario = "examplePtpMulticastSlave";
    const char *ifName[IFS] = {};
    const char *local[IFS] = {};
    const char *dest[DESTS] = {};
    const char *logPath = "orv_timing_app.log";
    bool logGiven = false;
    bool verbose = false;
    bool simDevice = false;
    bool simClock = false;
    int64_t phaseNs = 0;
    double freqPpb = 0;
    int32_t profile = -1; /* the scenario's */
    bool swStamps = false;
    bool hostFixture = false;
    bool noAlignWait = false;
    int logAnnounce = 127; /* 127: the scenario's */
    int duration = 0; /* 0: until a signal */
};

void usage(FILE *out)
{
    fprintf(out,
            "usage: orv_timing_app [options]\n"
            "Runs one example scenario of the timing application and prints one status line a second\n"
            "(state of the stream the clock follows, else of stream 0; engine state, measured offset,\n"
            "true time error of the simulated clock, DPLL frequency) until the duration ends or\n"
            "SIGINT/SIGTERM, then stops the stack.\n\n"
            "options:\n"
            "  --scenario NAME        scenario to run (default examplePtpMulticastSlave)\n"
            "  --if NAME              interface of the clock and of port 0 (every scenario)\n"
            "  --if2 NAME, --if3 NAME interface of port 1 / port 2 (scenarios with two / three ports)\n"
            "  --local ADDR, --local2 ADDR, --local3 ADDR\n"
            "                         local address of port 0 / 1 / 2 instead of the scenario's; it\n"
            "                         must be on the port's interface\n"
            "  --dest ADDR, --dest2 ADDR, --dest3 ADDR, --dest4 ADDR\n"
            "                         far end of stream 0 / 1 / 2 / 3 instead of the scenario's\n"
            "  --log FILE             the library's trace and log output (default orv_timing_app.log)\n"
            "  -v, --verbose          the library's trace and log output on the console instead\n"
            "  --sim-device           simulated timing device behind the SPI layer instead of spidev\n"
            "  --sim-clock PHASE_NS,FREQ_PPB  simulated local clock on CLOCK_REALTIME with this initial\n"
            "                         phase and frequency error; time stamps, the DPLL and PHC 0 of the\n"
            "                         board use it; the clock announces an arbitrary timescale (the\n"
            "                         G.8275 profiles: the PTP timescale, the clock then runs TAI,\n"
            "                         CLOCK_REALTIME plus currentUtcOffset)\n"
            "  --sw-timestamps        software time stamps instead of hardware time stamping; the\n"
            "                         clocks send two-step Syncs and announce an arbitrary timescale\n"
            "                         (G.8275: the PTP timescale, time stamps in TAI)\n"
            "  --host-fixture         fill the host's interface map and application records from the\n"
            "                         interfaces given (for a machine without the board's host process)\n"
            "                         and answer the board's ToD process's remote calls\n"
            "  --no-align-wait        skip the 15 s device alignment wait of the DPLL bring-up\n"
            "                         (simulated device only)\n"
            "  --log-announce N       Announce interval of the streams, 2^N s (-3 to 4; default: the\n"
            "                         scenario's); their foreign masters qualify within 4 such intervals\n"
            "  --duration SEC         stop after SEC seconds (default: run until a signal)\n"
            "  --help                 this text\n\n"
            "scenarios (ports, streams: the interfaces and addresses each binds):\n");
    uint32_t count = 0;
    const exampleScenarioS *table = exampleScenarioTable(&count);
    for (uint32_t i = 0; i < count; ++i)
        fprintf(out, "  %-36s %s\n", table[i].name, table[i].summary);
}

/* What the simulated clock supports: an initial phase that keeps its time
 * positive and within 64-bit nanoseconds for centuries (about +-31 years),
 * and an initial frequency error that the DPLL's NCO can steer out. */
constexpr double SIM_PHASE_MAX_NS = 1e18;
constexpr double SIM_FREQ_MAX_PPB = 1e6;

/* --sim-clock PHASE_NS,FREQ_PPB within the ranges above. */
bool parseSimClock(const char *text, Options *o)
{
    char *end = nullptr;
    const double phase = strtod(text, &end);
    bool ok = end != text && *end == ',';
    if (ok) {
        const char *f = end + 1;
        o->freqPpb = strtod(f, &end);
        ok = end != f && *end == '\0';
    }
    if (!ok || !(std::fabs(phase) <= SIM_PHASE_MAX_NS) || !(std::fabs(o->freqPpb) <= SIM_FREQ_MAX_PPB)) {
        fprintf(stderr,
                "orv_timing_app: --sim-clock wants PHASE_NS,FREQ_PPB with PHASE_NS from -1e18 to 1e18 and "
                "FREQ_PPB from -1e6 to 1e6\n");
        return false;
    }
    o->phaseNs = std::llround(phase);
    o->simClock = true;
    return true;
}

bool parse(int argc, char **argv, Options *o)
{
    enum { IF1 = 1000, IF2, IF3, LOCAL1, LOCAL2, LOCAL3, DEST1, DEST2, DEST3, DEST4, SIMDEV, SIMCLK, SWTS, FIXTURE,
           NOWAIT, ANNOUNCE, DURATION, SCEN, LOG, HELP };
    static const option longOpts[] = {
        {"scenario", required_argument, nullptr, SCEN},  {"if", required_argument, nullptr, IF1},
        {"if2", required_argument, nullptr, IF2},        {"if3", required_argument, nullptr, IF3},
        {"local", required_argument, nullptr, LOCAL1},   {"local2", required_argument, nullptr, LOCAL2},
        {"local3", required_argument, nullptr, LOCAL3},  {"dest", required_argument, nullptr, DEST1},
        {"dest2", required_argument, nullptr, DEST2},    {"dest3", required_argument, nullptr, DEST3},
        {"dest4", required_argument, nullptr, DEST4},    {"log", required_argument, nullptr, LOG},
        {"verbose", no_argument, nullptr, 'v'},          {"sim-device", no_argument, nullptr, SIMDEV},
        {"sim-clock", required_argument, nullptr, SIMCLK}, {"sw-timestamps", no_argument, nullptr, SWTS},
        {"host-fixture", no_argument, nullptr, FIXTURE}, {"no-align-wait", no_argument, nullptr, NOWAIT},
        {"log-announce", required_argument, nullptr, ANNOUNCE},
        {"duration", required_argument, nullptr, DURATION}, {"help", no_argument, nullptr, HELP},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    int index = -1;
    bool given[HELP - IF1 + 1] = {};
    opterr = 0; /* one line of our own below instead of getopt's */
    while ((c = getopt_long(argc, argv, ":v", longOpts, &index)) != -1) {
        /* An option with a value given twice: the first would be dropped
         * without a word. */
        if (c >= IF1 && c < HELP && index >= 0 && longOpts[index].has_arg == required_argument) {
            if (given[c - IF1]) {
                fprintf(stderr, "orv_timing_app: --%s given twice\n", longOpts[index].name);
                return false;
            }
            given[c - IF1] = true;
        }
        index = -1;
        switch (c) {
        case SCEN: o->scenario = optarg; break;
        case IF1: case IF2: case IF3: o->ifName[c - IF1] = optarg; break;
        case LOCAL1: case LOCAL2: case LOCAL3: o->local[c - LOCAL1] = optarg; break;
        case DEST1: case DEST2: case DEST3: case DEST4: o->dest[c - DEST1] = optarg; break;
        case LOG: o->logPath = optarg; o->logGiven = true; break;
        case 'v': o->verbose = true; break;
        case SIMDEV: o->simDevice = true; break;
        case SIMCLK:
            if (!parseSimClock(optarg, o))
                return false;
            break;
        case SWTS: o->swStamps = true; break;
        case FIXTURE: o->hostFixture = true; break;
        case NOWAIT: o->noAlignWait = true; break;
        case ANNOUNCE: {
            char *end = nullptr;
            const long v = strtol(optarg, &end, 10);
            if (end == optarg || *end != '\0' || v < -3 || v > 4) {
                fprintf(stderr, "orv_timing_app: --log-announce wants -3 to 4\n");
                return false;
            }
            o->logAnnounce = static_cast<int>(v);
            break;
        }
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
        default: {
            const char *text = argv[optind - 1];
            if (c == ':')
                fprintf(stderr, "orv_timing_app: option '%s' needs a value; --help lists the options\n", text);
            else if (optopt == 0)
                fprintf(stderr, "orv_timing_app: unknown or ambiguous option '%s'; --help lists the options\n", text);
            else if (optopt < IF1)
                fprintf(stderr, "orv_timing_app: unknown option '-%c'; --help lists the options\n", optopt);
            else
                fprintf(stderr, "orv_timing_app: option '%s' takes no value; --help lists the options\n", text);
            return false;
        }
        }
    }
    if (optind != argc) {
        fprintf(stderr, "orv_timing_app: unexpected argument '%s'; --help lists the options\n", argv[optind]);
        return false;
    }
    if (o->verbose && o->logGiven) {
        fprintf(stderr, "orv_timing_app: -v shows the library's output on the console, --log puts it in a file: "
                        "give one of them\n");
        return false;
    }
    if (o->noAlignWait && !o->simDevice) {
        fprintf(stderr, "orv_timing_app: --no-align-wait needs --sim-device\n");
        return false;
    }
    return true;
}

/* Why the start failed, when the program knows it better than a status:
 * printed as the last line. */
char failReason[256];

/* The address (text) is one of the interface's own. */
bool addressOnInterface(const kvt_PtpPortAddressS &addr, const char *ifName)
{
    const bool v4 = addr.networkProtocol == KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4;
    const bool v6 = addr.networkProtocol == KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6;
    if (!v4 && !v6)
        return true; /* a MAC address is the interface's by construction */
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return true; /* cannot tell: the bind will */
    bool found = false;
    for (const ifaddrs *i = list; i != nullptr && !found; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || strcmp(i->ifa_name, ifName) != 0)
            continue;
        if (v4 && i->ifa_addr->sa_family == AF_INET)
            found = memcmp(&reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr, addr.addressField, 4) == 0;
        else if (v6 && i->ifa_addr->sa_family == AF_INET6)
            found = memcmp(&reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr)->sin6_addr, addr.addressField, 16) == 0;
    }
    freeifaddrs(list);
    return found;
}

/* The G.8275 profiles announce the PTP timescale in every clock state,
 * whatever the clock's own time properties say: their time must be TAI. */
bool ptpTimescaleProfile(int32_t profile)
{
    return profile == KVT_PTP_PROFILE_G8275_1_V1 || profile == KVT_PTP_PROFILE_G8275_1_V2 ||
           profile == KVT_PTP_PROFILE_G8275_2;
}

/* The host's adjustments: interfaces and addresses of the options, and
 * every port's local address on its interface. */
kvt_StatusE adjust(exampleAppS *app, void *context)
{
    const Options &o = *static_cast<const Options *>(context);
    exampleAppClockInterfaceSet(&app->clock[TARGET_DPLL], EXAMPLE_IF_INDEX_CUSTOM, o.ifName[0]);
    /* Software stamps and the simulated clock keep the host's wall-clock
     * time, UTC, or TAI where the profile runs the PTP timescale (the time
     * base then adds the clock's currentUtcOffset, see main). Elsewhere the
     * clock announces an arbitrary timescale (as a free-running ptp4l on the
     * host clock does), so that what it announces matches the time it
     * sends: the PTP timescale would tell its slaves that this time is TAI. */
    kvt_PtpTimePropertiesDS &tp = app->clock[TARGET_DPLL].ptpClock.timeProperties;
    if (o.simClock || o.swStamps) {
        if (ptpTimescaleProfile(o.profile))
            tp.currentUtcOffset = KVT_PTP_DEFAULT_CURRENT_UTC_OFFSET;
        else
            tp.ptpTimescale = KVT_FALSE;
    }
    for (uint32_t j = 0; j < app->portCount && j < IFS; ++j) {
        exampleAppPortInterfaceSet(&app->port[j], EXAMPLE_IF_INDEX_CUSTOM, o.ifName[j]);
        if (o.local[j] != nullptr && exampleAppPortAddressSet(&app->port[j], o.local[j]) != KVT_OK) {
            snprintf(failReason, sizeof failReason, "cannot use local address '%s' of port %u (%s)", o.local[j], j,
                     LOCAL_OPTION[j]);
            return KVT_PARAMETER_INVALID;
        }
        const kvt_PtpPortAddressS &local = app->port[j].ptpPort.localAddr;
        if (!addressOnInterface(local, o.ifName[j])) {
            char text[64] = "?";
            examplePtpSocketPortAddressToStr(&local, text, sizeof text);
            snprintf(failReason, sizeof failReason,
                     "local address %s of port %u is not on interface %s (add it there, or %s sets another)", text, j,
                     o.ifName[j], LOCAL_OPTION[j]);
            return KVT_PARAMETER_INVALID;
        }
    }
    /* The ports and streams the options name exist (checked before the
     * start). */
    for (uint32_t k = 0; k < DESTS && k < app->streamCount; ++k) {
        if (o.dest[k] != nullptr && exampleAppStreamDestAddressSet(&app->stream[k], o.dest[k]) != KVT_OK) {
            snprintf(failReason, sizeof failReason, "cannot use far end '%s' for stream %u (%s)", o.dest[k], k,
                     DEST_OPTION[k]);
            return KVT_PARAMETER_INVALID;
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
    kvt_PtpClockWithMutex(0, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        /* The stream the clock follows: a scenario with several streams
         * (several servers, or a peer-delay stream beside the one that
         * carries Sync) synchronises through one of them. Else stream 0. */
        kvt_PtpStreamS *s = nullptr;
        if (clock != nullptr && clock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_STREAM && clock->gmStream != nullptr)
            s = clock->gmStream;
        if (s != nullptr || (kvt_PtpStreamDataGet(0, &s) == KVT_OK && s != nullptr)) {
            *state = s->state;
            *valid = s->currentDS.offsetFromMasterValid == KVT_TRUE;
            const kvt_TimeIntervalT v = s->currentDS.offsetFromMaster;
            const int64_t scaled = static_cast<int64_t>(static_cast<uint64_t>(v.hi) << 32 | v.lo);
            *offsetNs = scaled / 65536; /* scaled nanoseconds */
        }
        return KVT_OK;
    });
}

/* Effective capability bit of this process. */
bool hasCapability(int cap)
{
    FILE *f = fopen("/proc/self/status", "r");
    if (f == nullptr)
        return false;
    char line[256];
    unsigned long long eff = 0;
    while (fgets(line, sizeof line, f) != nullptr)
        if (sscanf(line, "CapEff: %llx", &eff) == 1)
            break;
    fclose(f);
    return ((eff >> cap) & 1u) != 0;
}

/* What the scenario needs before anything starts: one line naming what is
 * missing and the option that supplies it, or an empty text. */
std::string preflight(const Options &o, const exampleScenarioS *scenario)
{
    constexpr int CAP_NET_BIND_SERVICE_BIT = 10;
    constexpr int CAP_NET_RAW_BIT = 13;
    constexpr int CAP_SYS_NICE_BIT = 23;
    if (!(hasCapability(CAP_SYS_NICE_BIT) && hasCapability(CAP_NET_RAW_BIT) &&
          hasCapability(CAP_NET_BIND_SERVICE_BIT)))
        return "needs root, or the capabilities CAP_SYS_NICE (real-time tasks), CAP_NET_RAW and "
               "CAP_NET_BIND_SERVICE (PTP sockets)";
    const uint32_t needed = std::max<uint32_t>(1, std::min(scenario->ports, IFS));
    for (uint32_t j = 0; j < needed; ++j)
        if (o.ifName[j] == nullptr)
            return std::string(scenario->name) + " runs " + std::to_string(scenario->ports) + " port(s): " +
                   IF_OPTION[j] + " names the interface of " + (j == 0 ? "the clock and port 0" : "port " + std::to_string(j));
    for (uint32_t j = 0; j < IFS; ++j)
        if (o.ifName[j] != nullptr && if_nametoindex(o.ifName[j]) == 0)
            return std::string("no interface '") + o.ifName[j] + "' (" + IF_OPTION[j] + ")";
    for (uint32_t j = scenario->ports; j < IFS; ++j)
        if (o.local[j] != nullptr)
            return std::string(scenario->name) + " has no port " + std::to_string(j) + " for " + LOCAL_OPTION[j] +
                   " (it runs " + std::to_string(scenario->ports) + " port(s))";
    for (uint32_t k = scenario->streams; k < DESTS; ++k)
        if (o.dest[k] != nullptr)
            return std::string(scenario->name) + " has no stream " + std::to_string(k) + " for " + DEST_OPTION[k] +
                   " (it runs " + std::to_string(scenario->streams) + " stream(s))";
    if (!o.simDevice && access(KVT_SPI_REGISTER_NODE, R_OK | W_OK) != 0)
        return std::string("no timing device (") + KVT_SPI_REGISTER_NODE + "); --sim-device runs a simulated one";
    if (!o.hostFixture)
        return "no host process fills the interface map and the PTP application record; --host-fixture fills them "
               "from the interfaces given";
    return "";
}

/* Under --host-fixture: the program prints one line for each alarm raise
 * and clear that the stand-in of the board's PTP application process
 * received from the board's alarm engine. */
class AlarmLines {
public:
    explicit AlarmLines(const RpcxPeer &peer) : peer_(peer) {}
    /* The alarm reports received since the last call, one line each. */
    void print(FILE *out)
    {
        kvt_RpcxServerCallS call;
        kvt_RpcxServer *const server = peer_.server();
        for (; server != nullptr && kvt_RpcxServerCallGet(server, next_, &call); ++next_) {
            if (call.functionId != ORV_RPCX_PTP_APP_REPORT_ALARM || call.params.empty() ||
                call.params[0].size() != KVT_ORV_ALARM_REPORT_LEN)
                continue;
            const std::vector<uint8_t> &r = call.params[0];
            auto word = [&r](size_t i) {
                return static_cast<uint32_t>(r[i * 4]) | static_cast<uint32_t>(r[i * 4 + 1]) << 8 |
                       static_cast<uint32_t>(r[i * 4 + 2]) << 16 | static_cast<uint32_t>(r[i * 4 + 3]) << 24;
            };
            const std::string text(reinterpret_cast<const char *>(r.data()) + 20,
                                   strnlen(reinterpret_cast<const char *>(r.data()) + 20, KVT_ORV_ALARM_TEXT_LEN));
            fprintf(out, "orv_timing_app: alarm %s: %s (event %u) \"%s\"\n",
                    word(4) == ORV_ALARM_RAISE ? "raised" : "cleared", eventName(word(2)), word(2), text.c_str());
        }
        fflush(out);
    }
private:
    static const char *eventName(uint32_t id)
    {
        switch (id) {
        case ORV_PTSF_PULL_IN_RANGE_OOR: return "PULL_IN_RANGE_OOR";
        case ORV_PTSF_NOT_FREQ_LOCK: return "NOT_FREQ_LOCK";
        case ORV_PTSF_NOT_PHASE_LOCK: return "NOT_PHASE_LOCK";
        case ORV_PTP_PORT_FAULT: return "PTP_PORT_FAULT";
        case ORV_PDV_TOO_LARGE_FOR_FREQ_LOCK: return "PDV_TOO_LARGE_FOR_FREQ_LOCK";
        case ORV_PDV_TOO_LARGE_FOR_PHASE_LOCK: return "PDV_TOO_LARGE_FOR_PHASE_LOCK";
        case ORV_PTP_TRANSIT_TIME_ERR: return "PTP_TRANSIT_TIME_ERR";
        case ORV_PTP_CLOCK_OUTAGE: return "PTP_CLOCK_OUTAGE";
        case ORV_REF_INPUT_FAIL: return "REF_INPUT_FAIL";
        case ORV_SYNCE_HW_LOCK: return "SYNCE_HW_LOCK";
        case ORV_SYNCE_LOCK_OOR: return "SYNCE_LOCK_OOR";
        case ORV_ESMC_PDU_LOST: return "ESMC_PDU_LOST";
        default: return "alarm";
        }
    }
    const RpcxPeer &peer_;
    uint32_t next_ = 0;
};

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, &o))
        return 2;
    const sigset_t stops = stopSignals();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    const exampleScenarioS *scenario = exampleScenarioFind(o.scenario);
    if (scenario == nullptr) {
        fprintf(stderr, "orv_timing_app: no scenario '%s' (--help lists them)\n", o.scenario);
        return 2;
    }
    const std::string missing = preflight(o, scenario);
    if (!missing.empty()) {
        fprintf(stderr, "orv_timing_app: %s\n", missing.c_str());
        return 2;
    }
    /* The program's own lines go to the console; the library's trace and
     * log output (its standard output and error) to the log file, unless
     * -v keeps it on the console. */
    FILE *console = stdout;
    FILE *errOut = stderr;
    if (!o.verbose) {
        const int fd = open(o.logPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            fprintf(stderr, "orv_timing_app: cannot write the log file %s: %s (--log names another)\n", o.logPath,
                    strerror(errno));
            return 2;
        }
        fflush(stdout);
        fflush(stderr);
        console = fdopen(fcntl(1, F_DUPFD_CLOEXEC, 3), "w");
        errOut = fdopen(fcntl(2, F_DUPFD_CLOEXEC, 3), "w");
        if (console == nullptr || errOut == nullptr || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) {
            fprintf(stderr, "orv_timing_app: cannot send the library's output to %s\n", o.logPath);
            return 2;
        }
        close(fd);
        setvbuf(stdout, nullptr, _IOLBF, 0);
        setvbuf(console, nullptr, _IOLBF, 0);
        setvbuf(errOut, nullptr, _IONBF, 0);
        fprintf(console, "orv_timing_app: the library's trace and log output goes to %s (-v shows it here)\n",
                o.logPath);
    }
    /* Show commands print to exampleDebugOutputFile when it is set. */
    OrvBoardDiagHooksInstall();

    /* The board drives a Ka-family device. */
    kvt_DeviceTypeSet(KVT_DEVICE_TYPE_KA);
    /* Under the PTP timescale the local time base runs TAI: the wall clock
     * (UTC) plus the currentUtcOffset the clock announces. */
    o.profile = scenario->profile;
    if ((o.simClock || o.swStamps) && ptpTimescaleProfile(o.profile))
        kvt_LocalTimeBaseTimescaleSet(static_cast<int64_t>(KVT_PTP_DEFAULT_CURRENT_UTC_OFFSET) * KVT_NS_PER_SEC);
    kvt_SimClockS *simClock = nullptr;
    SimBoard board;
    if (o.simClock) {
        kvt_SimClockConfigS cfg{};
        kvt_SimClockConfigStructInit(&cfg);
        cfg.initialPhaseNs = static_cast<int64_t>(o.phaseNs);
        cfg.initialFreqPpb = o.freqPpb;
        if (kvt_SimClockCreate(&cfg, &kvt_TimeSourceLocalWall, &simClock) != KVT_OK) {
            fprintf(errOut, "orv_timing_app: cannot create the simulated clock\n");
            return 1;
        }
        kvt_LocalTimeBaseSimSet(simClock);
        if (!board.start(simClock)) {
            fprintf(errOut, "orv_timing_app: cannot start the PHC time engine on the simulated clock\n");
            board.stop();
            return 1;
        }
    }
    if (o.simDevice) {
        kvt_DpllSimConfigS cfg{};
        kvt_DpllSimConfigStructInit(&cfg);
        cfg.timeSource = kvt_TimeSourceLocalWall; /* the simulated clock's reference */
        if (kvt_DpllSimStart(&cfg) != KVT_OK) {
            fprintf(errOut, "orv_timing_app: cannot start the simulated device\n");
            return 1;
        }
        if (simClock != nullptr)
            kvt_DpllSimClockSteer(TARGET_DPLL, simClock);
        if (o.noAlignWait) {
            const exampleKaOpsS ops{nullptr, noDelay, nullptr};
            exampleKaOpsSet(&ops);
        }
    }
    if (o.logAnnounce != 127)
        examplePtpAnnounceDefaultsSet(static_cast<int8_t>(o.logAnnounce), examplePtpAnnounceReceiptTimeoutGet());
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
    RpcxPeer todPeer;
    RpcxPeer ptpAppPeer;
    AlarmLines alarms(ptpAppPeer);
    if (o.hostFixture) {
        if (!todPeer.start(ORV_RPCX_SERVER_TOD, "orv_timing_tod")) {
            fprintf(errOut, "orv_timing_app: cannot start the stand-in of the board's ToD process\n");
            return 1;
        }
        if (!ptpAppPeer.start(ORV_RPCX_SERVER_PTP_APP, "orv_timing_ptpapp")) {
            fprintf(errOut, "orv_timing_app: cannot start the stand-in of the board's PTP application process\n");
            return 1;
        }
        kvt_OrvHostFixtureS fixture{};
        for (uint32_t j = 0; j < IFS && o.ifName[j] != nullptr; ++j)
            fixture.intfs[j] = o.ifName[j];
        if (kvt_OrvHostFixtureFill(&fixture, &hostApp, &hostNtwk) != KVT_OK) {
            fprintf(errOut, "orv_timing_app: cannot fill the host records\n");
            return 1;
        }
    }

    const exampleScenarioHookS hook{adjust, &o, {o.ifName[0], o.ifName[1], o.ifName[2]}};
    const kvt_StatusE status = exampleScenarioRun(scenario, &hook);
    if (status == KVT_OK)
        fprintf(console, "orv_timing_app: %s started with status 0\n", scenario->name);

    /* One line a second on the monotonic clock. */
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const time_t start = next.tv_sec;
    while (status == KVT_OK && !stopNow && (o.duration == 0 || next.tv_sec - start < o.duration)) {
        next.tv_sec += 1;
        waitUntil(next);
        if (stopNow)
            break;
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
        alarms.print(console);
        fprintf(console, "t=%lds stream=%s engine=%s offset_ns=%s true_te_ns=%s dpll_freq_ppb=%.3f\n",
               static_cast<long>(next.tv_sec - start), streamStateText(state), lockText(lock), off, te,
               static_cast<double>(ppt) / 1000.0);
    }
    const kvt_StatusE stop = exampleAppShutdown();
    alarms.print(console);
    ptpAppPeer.stop();
    /* After a failed start the stop only removes what the start made: its
     * line would only blur the reason, unless it failed too. */
    if (status == KVT_OK || stop != KVT_OK)
        fprintf(console, "orv_timing_app: stopped with status %d\n", static_cast<int>(stop));
    if (o.simDevice)
        kvt_DpllSimStop();
    board.stop();
    if (simClock != nullptr) {
        kvt_LocalTimeBaseSimSet(nullptr);
        kvt_SimClockDelete(simClock);
    }
    kvt_LocalTimeBaseTimescaleSet(0);
    if (status != KVT_OK)
        fprintf(errOut, "orv_timing_app: %s did not start: %s\n", scenario->name,
                failReason[0] != '\0' ? failReason
                                       : (std::string("status ") + std::to_string(static_cast<int>(status)) +
                                          (o.verbose ? "" : std::string(" (") + o.logPath + " says more)"))
                                             .c_str());
    return status == KVT_OK && stop == KVT_OK ? 0 : 1;
}
