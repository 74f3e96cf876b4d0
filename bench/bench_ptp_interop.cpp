/* CPU cost of our slave next to a ptp4l slave, both slave-only, first idle
 * (no master yet: nothing to do but wait for Announce messages), then both
 * following the same ptp4l master at 128 Sync messages a second over veth
 * pairs, in software time-stamping mode.
 *
 *   namespace A: our slave (this process)      --veth--+
 *                                                      +-- namespace B: ptp4l master, two ports
 *   namespace C: ptp4l slave (null servo)      --veth--+
 *
 * The CPU time of this process (every engine thread, the receive thread
 * and the application thread of the host) and of the ptp4l slave process
 * are read over the same windows, with the thread wake-ups (context
 * switches of every thread) of both. Nothing adjusts the host clock: the
 * master runs free and the ptp4l slave uses the null servo.
 *
 * Before that, in the same run, the in-process cost of one received Sync
 * and Follow_Up pair from the receive entry to event 10 (the servo-data
 * report with the offset from master and the mean path delay) is measured
 * on a node of its own (kvt_BenchPtpRx.h); both sets of figures are printed
 * together at the end.
 *
 * The namespaces, ptp4l processes and configuration files are removed on
 * any exit, Ctrl-C and SIGTERM included (kvt_TestNetns.h).
 *
 * Usage: bench_ptp_interop [seconds of each CPU window, default 30, at least 5]
 * (needs root and ptp4l; about 45 s more for the set-up and the in-process
 * measurement) */
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "kvt_BenchNet.h"
#include "kvt_BenchArgs.h"
#include "kvt_BenchOut.h"
#include "kvt_BenchProc.h"
#include "kvt_BenchPtpRx.h"
#include "kvt_TestNetns.h"
#include "kvt_TestPtp4l.h"
#include "kvt_TestPtpHost.h"

using namespace kvt_test;

namespace {

constexpr int LOG_SYNC_INTERVAL = -7; /* 128 a second */

/* CPU seconds and wake-ups of both slaves over one window of wall time. */
struct Window {
    double wall = 0;
    double ours = 0, theirs = 0;           /* CPU seconds */
    double oursWakes = 0, theirsWakes = 0; /* context switches */
    kvt_bench::SwitchesByThread oursByThread; /* over the window */
    double oursMsPerSec() const { return 1000.0 * ours / wall; }
    double theirsMsPerSec() const { return 1000.0 * theirs / wall; }
};

Window measure(pid_t theirPid, int seconds)
{
    const pid_t self = getpid();
    const double ours0 = kvt_bench::processCpuSeconds(self), theirs0 = kvt_bench::processCpuSeconds(theirPid);
    const kvt_bench::SwitchesByThread byThread0 = kvt_bench::threadSwitches(self);
    const unsigned long long ow0 = kvt_bench::processSwitches(self), tw0 = kvt_bench::processSwitches(theirPid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    Window w;
    w.ours = kvt_bench::processCpuSeconds(self) - ours0;
    w.theirs = kvt_bench::processCpuSeconds(theirPid) - theirs0;
    w.oursWakes = static_cast<double>(kvt_bench::processSwitches(self) - ow0);
    w.theirsWakes = static_cast<double>(kvt_bench::processSwitches(theirPid) - tw0);
    for (const auto &[name, n] : kvt_bench::threadSwitches(self)) {
        const auto before = byThread0.find(name);
        w.oursByThread[name] = n - (before != byThread0.end() && before->second <= n ? before->second : 0);
    }
    w.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return w;
}

void printWindow(FILE *f, const char *what, const Window &w)
{
    fprintf(f, "  %-34s ours %7.2f ms/s, ptp4l %7.2f ms/s, ratio %5.2f; wake-ups/s ours %6.1f, ptp4l %6.1f\n", what,
            w.oursMsPerSec(), w.theirsMsPerSec(), w.theirs > 0 ? w.ours / w.theirs : 0.0, w.oursWakes / w.wall,
            w.theirsWakes / w.wall);
    fprintf(f, "  %-34s", "  our wake-ups/s by thread:");
    for (const auto &[name, n] : w.oursByThread)
        if (static_cast<double>(n) / w.wall >= 0.5)
            fprintf(f, " %s %.1f", name.c_str(), static_cast<double>(n) / w.wall);
    fprintf(f, "\n");
}

} // namespace

int main(int argc, char **argv)
{
    const kvt_bench::Args args(argc, argv, "bench_ptp_interop",
                               "usage: bench_ptp_interop [SECONDS]\n"
                               "CPU cost of our slave next to a ptp4l slave, idle and following a ptp4l master (needs\n"
                               "root and ptp4l): SECONDS of each CPU window (5 to 86400, default 30), and about 45 s\n"
                               "more for the set-up and the in-process measurement.\n");
    args.positionalCount(1);
    const auto seconds = static_cast<int>(args.positional(1, "SECONDS", 30, 5, 86400));
    kvt_bench::Output out;
    if (!isRoot() || !havePtp4l()) {
        fprintf(out.errors(), "bench_ptp_interop: needs root and %s; skipped\n", PTP4L);
        return 0;
    }

    /* The in-process cost first: it needs the node to itself. */
    kvt_bench_rx::RxFigures rx;
    const char *rxError = "";
    const bool rxOk = kvt_bench_rx::runRxBench(5, 10000, &rx, &rxError);

    Netns a("bA"), b("bB"), c("bC");
    const bool ok = a.ok() && b.ok() && c.ok() &&
                    kvt_bench::linkSpoke(b, "kvbm1", "10.89.1.1/24", a, "kvbs1", "10.89.1.2/24") &&
                    kvt_bench::linkSpoke(b, "kvbm2", "10.89.2.1/24", c, "kvbs2", "10.89.2.2/24");
    if (!ok) {
        fprintf(out.errors(), "bench_ptp_interop: namespace set-up failed\n");
        return 1;
    }

    const std::string common = "[global]\ndomainNumber 0\nlogAnnounceInterval 0\nlogMinDelayReqInterval 0\n"
                               "time_stamping software\ntx_timestamp_timeout 100\nnetwork_transport UDPv4\n"
                               "delay_mechanism E2E\nlogSyncInterval " +
                               std::to_string(LOG_SYNC_INTERVAL) + "\n";
    TempFile masterFile("kvt_bench_master_", ".cfg");
    TempFile slaveFile("kvt_bench_slave_", ".cfg");
    if (!masterFile.writeAndClose(common + "priority1 127\nfree_running 1\n[kvbm1]\n[kvbm2]\n") ||
        !slaveFile.writeAndClose(common + "slaveOnly 1\nclock_servo nullf\nfirst_step_threshold 0.0\nstep_threshold 0.0\nsummary_interval 0\n[kvbs2]\n")) {
        fprintf(out.errors(), "bench_ptp_interop: cannot write the ptp4l configurations\n");
        return 1;
    }
    const std::string &masterConf = masterFile.path();
    const std::string &slaveConf = slaveFile.path();

    PtpHost host;
    PtpHostConfig cfg;
    cfg.transport = Transport::UDP_IPV4;
    cfg.ifName = "kvbs1";
    cfg.localIp = "10.89.1.2";
    cfg.logSyncInterval = LOG_SYNC_INTERVAL;
    cfg.slaveOnly = true; /* as the ptp4l slave: no master role while no master is heard */
    if (!host.start(a, cfg)) {
        fprintf(out.errors(), "bench_ptp_interop: host start failed: %s\n", host.error().c_str());
        return 1;
    }
    /* Both slaves idle, before any PTP traffic: the engine's 8 ms tick and
     * timers against ptp4l's own waiting. */
    Child master, theirSlave;
    theirSlave.start({PTP4L, "-S", "-q", "-m", "-f", slaveConf}, c.name());
    pid_t theirPid = -1;
    for (int i = 0; i < 50 && theirPid <= 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        theirPid = kvt_bench::findPtp4l(slaveConf);
    }
    if (theirPid <= 0) {
        fprintf(out.errors(), "bench_ptp_interop: the ptp4l slave did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2)); /* both past their start-up */
    const Window idle = measure(theirPid, seconds);

    master.start({PTP4L, "-S", "-q", "-m", "-f", masterConf}, b.name());
    const bool slave = host.waitState(host.mainStream(), KVT_PTP_STREAM_STATE_SLAVE, 30000);
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < settle && theirSlave.output().find("rms") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!slave || kvt_bench::findPtp4l(slaveConf) != theirPid) {
        fprintf(out.errors(), "bench_ptp_interop: slaves not running (ours SLAVE: %d, ptp4l pid %d)\n", slave ? 1 : 0,
                static_cast<int>(theirPid));
        return 1;
    }

    host.clearSamples();
    const Window load = measure(theirPid, seconds);
    const double wall = load.wall;

    /* Offsets against the Sync sequenceIds the master used in the window. */
    size_t offsets = 0;
    uint32_t firstSeq = 0, lastSeq = 0;
    for (const ServoSample &s : host.samples()) {
        if (!s.offsetValid || s.tsPairType != KVT_PTP_TS_PAIR_SYNC)
            continue;
        if (offsets == 0)
            firstSeq = s.sequenceId;
        lastSeq = s.sequenceId;
        offsets++;
    }
    const uint32_t sent = offsets == 0 ? 0 : static_cast<uint16_t>(lastSeq - firstSeq) + 1u;
    FILE *f = out.figures();
    fprintf(f,
            "Slave CPU time per second of wall time (ours: the whole process; ptp4l: the slave with the null servo),\n"
            "ratio ours/ptp4l, and thread wake-ups per second of each, over windows of %.1f s (idle) and %.1f s\n"
            "(UDP/IPv4, software time stamps, both slave-only):\n",
            idle.wall, wall);
    printWindow(f, "idle (no master yet)", idle);
    char what[64];
    snprintf(what, sizeof what, "following the master, %d Sync/s", 1 << -LOG_SYNC_INTERVAL);
    printWindow(f, what, load);
    fprintf(f, "  %-34s %zu offsets for %u Sync messages sent, %.1f per second\n", "our slave's measurements", offsets,
            sent, static_cast<double>(offsets) / wall);

    if (rxOk)
        kvt_bench_rx::printRxFigures(f, rx);
    else
        fprintf(out.errors(), "in-process measurement failed: %s\n", rxError);

    host.stop();
    theirSlave.stop();
    master.stop();
    return 0;
}
