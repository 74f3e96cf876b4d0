/* CPU cost of our slave next to a ptp4l slave, both following the same
 * ptp4l master at 128 Sync messages a second over veth pairs, in software
 * time-stamping mode.
 *
 *   namespace A: our slave (this process)      --veth--+
 *                                                      +-- namespace B: ptp4l master, two ports
 *   namespace C: ptp4l slave (null servo)      --veth--+
 *
 * The CPU time of this process (every engine thread, the receive thread
 * and the application thread of the host) and of the ptp4l slave process
 * are read over the same window. Nothing adjusts the host clock: the master
 * runs free and the ptp4l slave uses the null servo.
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
 * Usage: bench_ptp_interop [seconds of the CPU window, default 30, at least 5]
 * (needs root and ptp4l; about 45 s more for the set-up and the in-process
 * measurement) */
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "kvt_BenchOut.h"
#include "kvt_BenchPtpRx.h"
#include "kvt_TestNetns.h"
#include "kvt_TestPtp4l.h"
#include "kvt_TestPtpHost.h"

using namespace kvt_test;

namespace {

constexpr int LOG_SYNC_INTERVAL = -7; /* 128 a second */

double ourCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

/* utime + stime of a process, in seconds; negative when unreadable. */
double processCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; i++) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/* The pid of the ptp4l process that runs with the given configuration file. */
pid_t findPtp4l(const std::string &confPath)
{
    DIR *dir = opendir("/proc");
    if (dir == nullptr)
        return -1;
    pid_t found = -1;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != "ptp4l")
            continue;
        std::ifstream cmd(std::string("/proc/") + e->d_name + "/cmdline");
        const std::string args((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
        if (args.find(confPath) != std::string::npos)
            found = static_cast<pid_t>(atoi(e->d_name));
    }
    closedir(dir);
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 30;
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
    const std::string nb = "ip -n " + b.name() + " ";
    bool ok = a.ok() && b.ok() && c.ok() && b.addVethPair("kvbm1", "kvbs1") && b.addVethPair("kvbm2", "kvbs2") &&
              shell(nb + "link set kvbs1 netns " + a.name()) == 0 && shell(nb + "link set kvbs2 netns " + c.name()) == 0 &&
              shell("ip -n " + a.name() + " link set kvbs1 up") == 0 &&
              shell("ip -n " + c.name() + " link set kvbs2 up") == 0 &&
              shell(nb + "addr add 10.89.1.1/24 dev kvbm1") == 0 && shell(nb + "addr add 10.89.2.1/24 dev kvbm2") == 0 &&
              shell("ip -n " + a.name() + " addr add 10.89.1.2/24 dev kvbs1") == 0 &&
              shell("ip -n " + c.name() + " addr add 10.89.2.2/24 dev kvbs2") == 0;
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
    if (!host.start(a, cfg)) {
        fprintf(out.errors(), "bench_ptp_interop: host start failed: %s\n", host.error().c_str());
        return 1;
    }
    /* The engine alone, before any PTP traffic: its 8 ms tick and timers. */
    const double idle0 = ourCpuSeconds();
    const auto i0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double idleCpu = (ourCpuSeconds() - idle0) /
                           std::chrono::duration<double>(std::chrono::steady_clock::now() - i0).count();

    Child master, theirSlave;
    master.start({PTP4L, "-S", "-q", "-m", "-f", masterConf}, b.name());
    theirSlave.start({PTP4L, "-S", "-q", "-m", "-f", slaveConf}, c.name());

    const bool slave = host.waitState(host.mainStream(), KVT_PTP_STREAM_STATE_SLAVE, 30000);
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < settle && theirSlave.output().find("rms") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const pid_t theirPid = findPtp4l(slaveConf);
    if (!slave || theirPid <= 0) {
        fprintf(out.errors(), "bench_ptp_interop: slaves not running (ours SLAVE: %d, ptp4l pid %d)\n", slave ? 1 : 0,
                static_cast<int>(theirPid));
        return 1;
    }

    host.clearSamples();
    const double ours0 = ourCpuSeconds();
    const double theirs0 = processCpuSeconds(theirPid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double ours1 = ourCpuSeconds();
    const double theirs1 = processCpuSeconds(theirPid);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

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
            "Slave CPU time per second of wall time over %.1f s at %d Sync/s (UDP/IPv4, software time stamps,\n"
            "both slaves following the same ptp4l master):\n",
            wall, 1 << -LOG_SYNC_INTERVAL);
    fprintf(f, "  %-28s %8.2f ms CPU per second  (%zu offsets for %u Sync messages sent, %.1f per second)\n",
            "ours (whole process)", 1000.0 * (ours1 - ours0) / wall, offsets, sent,
            static_cast<double>(offsets) / wall);
    fprintf(f, "  %-28s %8.2f ms CPU per second\n", "ptp4l slave (nullf)", 1000.0 * (theirs1 - theirs0) / wall);
    fprintf(f, "  %-28s %8.2f ms CPU per second  (our process before any PTP traffic)\n", "ours, idle engine",
            1000.0 * idleCpu);

    if (rxOk)
        kvt_bench_rx::printRxFigures(f, rx);
    else
        fprintf(out.errors(), "in-process measurement failed: %s\n", rxError);

    host.stop();
    theirSlave.stop();
    master.stop();
    return 0;
}
