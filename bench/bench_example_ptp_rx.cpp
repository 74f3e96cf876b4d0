/* Cost of one measurement on the application's receive road: a master's
 * Sync and Follow_Up leave a peer namespace over a veth pair, our socket
 * layer's receive task reads them (software time stamps) and hands them to
 * the PTP engine, the clock task completes the pair, and the application's
 * event handler passes the measurement to the clock-recovery engine (here a
 * recorder that notes the moment it is called).
 *
 * Our side is brought up with the application's own calls (environment,
 * clock, port, multicast stream); the stream is then put in SLAVE under the
 * scripted master so that no Announce exchange is needed. The engine's
 * 8 ms tick is held back (no signal task, its signal blocked), so no timer
 * of the engine runs and the stream stays SLAVE for the whole measurement.
 * Figures:
 *   - latency: Follow_Up sent by the peer -> measurement handed to the
 *     engine, one pair at a time (median, 90th percentile, min);
 *   - CPU: the receive task's and the clock task's CPU time per measurement
 *     while pairs arrive at a steady rate.
 * Needs root (network namespaces) and SCHED_FIFO.
 * Usage: bench_example_ptp_rx [pairs, default 2000] [rate per second, default 500] */
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kvt_BenchArgs.h"
#include "kvt_BenchOut.h"
#include "kvt_BenchPtpRx.h"
#include "kvt_ExamplePtp.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_ExamplePtpOps.h"
#include "kvt_ExamplePtpSocket.h"
#include "kvt_OrvIntfMap.h"
#include "kvt_OsSockTs.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpStreamState.h"
#include "kvt_TestPtp4l.h"

namespace {

using namespace kvt_test;
using Mono = std::chrono::steady_clock;

std::atomic<uint64_t> handed{0};
std::atomic<int64_t> lastHandedNs{0};

int64_t monoNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Mono::now().time_since_epoch()).count();
}

examplePtpPkrOpsS recorder()
{
    examplePtpPkrOpsS ops = *examplePtpPkrOpsAbsent();
    ops.processTimestamp = [](kvt_ParamsS *, const examplePkrTimestampS *) -> kvt_StatusE {
        lastHandedNs.store(monoNs(), std::memory_order_relaxed);
        handed.fetch_add(1, std::memory_order_release);
        return KVT_OK;
    };
    ops.streamCreateStructInit = [](exampleAppStreamS *s) -> kvt_StatusE {
        *s = exampleAppStreamS{};
        return KVT_OK;
    };
    ops.streamCreate = [](exampleAppStreamS *) -> kvt_StatusE { return KVT_OK; };
    ops.pktRateGet = [](uint32_t) { return 1; };
    return ops;
}

kvt_ParamsS device{};

/* A Sync (two-step) or Follow_Up of the master. */
std::vector<uint8_t> frame(uint8_t type, uint16_t seq, uint32_t originSec)
{
    std::vector<uint8_t> buf(KVT_PTP_V2_SYNC_LEN, 0);
    kvt_bench_rx::frame(buf.data(), type, seq, kvt_bench_rx::stamp(originSec, 0));
    return buf;
}

/* CPU nanoseconds of the process's thread named name (schedstat). */
uint64_t threadCpuNs(const std::string &name)
{
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return 0;
    uint64_t total = 0;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string line;
        if (!std::getline(comm, line) || line.rfind(name, 0) != 0)
            continue;
        std::ifstream sched(base + "/schedstat");
        uint64_t ns = 0;
        sched >> ns;
        total += ns;
    }
    closedir(dir);
    return total;
}

struct Figures {
    double latMedianUs = 0, latP90Us = 0, latMinUs = 0;
    double rxCpuUs = 0, clockCpuUs = 0;
    uint64_t measured = 0;
};

bool run(uint32_t pairs, uint32_t rate, Figures *f, std::string *error)
{
    Ptp4lNetns net("bx");
    if (!net.ok()) {
        *error = "network namespaces";
        return false;
    }
    kvt_SockTsModeSet(KVT_SOCK_TS_MODE_SOFTWARE);
    examplePtpPkrOpsS ops = recorder();
    examplePtpPkrOpsSet(&ops);
    OrvIntfMapClear();
    OrvIntfMapEntrySet(0, "port-1", net.ifOurs().c_str(), 1, 0, 5, 1);
    OrvIntfMapLinkStatusSet(net.ifOurs().c_str(), 1);
    examplePtpInterfaceIndexSet(-1);
    examplePtpInterfaceNameSet(net.ifOurs().c_str());
    exampleAppClockS clock{};
    exampleAppPortS port{};
    exampleAppStreamS stream{};
    const kvt_StatusE up = net.ours().inside([&]() -> kvt_StatusE {
        kvt_StatusE s = examplePtpEnvInit();
        if (s == KVT_OK)
            s = examplePtpClockCreateStructInit(&clock);
        if (s == KVT_OK) {
            clock.ptpClock.extData = &device;
            clock.ptpClock.defaultDS.slaveOnly = KVT_TRUE;
            clock.ptpClock.defaultDS.clockQuality.clockClass = 255;
            clock.ptpClock.defaultDS.priority1 = 255;
            s = examplePtpClockCreate(&clock);
        }
        if (s == KVT_OK)
            s = examplePtpPortCreateStructInit(&port);
        if (s == KVT_OK) {
            examplePtpSocketStrToPortAddress(Ptp4lNetns::ipv4A, &port.ptpPort.localAddr);
            snprintf(port.ptpPort.ifName, sizeof port.ptpPort.ifName, "%s", net.ifOurs().c_str());
            s = examplePtpPortCreate(&port);
        }
        if (s == KVT_OK)
            s = examplePtpStreamCreateStructInit(&stream);
        if (s == KVT_OK) {
            stream.ptpStream.portHandle = port.ptpPortHandle;
            stream.ptpStream.mode = KVT_PTP_STREAM_MODE_SLAVE_ONLY;
            examplePtpSocketStrToPortAddress("224.0.1.129", &stream.ptpStream.destAddr);
            s = examplePtpStreamCguIdSet(&stream, &device);
        }
        if (s == KVT_OK)
            s = examplePtpStreamCreate(&stream);
        return s;
    });
    bool ok = up == KVT_OK;
    if (!ok)
        *error = "bring-up failed: " + std::to_string(up);

    /* The scripted master is the parent; the stream follows it. */
    if (ok) {
        kvt_PtpClockWithMutex(0, [&](kvt_PtpClockS *c) -> kvt_StatusE {
            kvt_PtpStreamS *s = nullptr;
            kvt_PtpPortS *p = nullptr;
            if (kvt_PtpStreamDataGet(stream.ptpStreamHandle, &s) != KVT_OK ||
                kvt_PtpPortDataGet(port.ptpPortHandle, &p) != KVT_OK)
                return KVT_ERROR;
            c->parentDS.parentPortIdentity = kvt_bench_rx::MASTER;
            kvt_PtpV2PortFaultCleared(p);
            kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_IDLE, s, "BENCH");
            kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_LISTENING, s, "BENCH");
            kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_SLAVE, s, "BENCH");
            ok = s->state == KVT_PTP_STREAM_STATE_SLAVE;
            return KVT_OK;
        });
        if (!ok)
            *error = "stream not put in SLAVE";
    }

    /* The master's sockets in the peer namespace. */
    int sender = -1;
    if (ok) {
        sender = net.theirs().inside([&] {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            ip_mreqn mreq{};
            mreq.imr_ifindex = static_cast<int>(if_nametoindex(net.ifTheirs().c_str()));
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &mreq, sizeof mreq);
            return fd;
        });
        ok = sender >= 0;
    }
    auto sendTo = [&](const std::vector<uint8_t> &m, uint16_t udpPort) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(udpPort);
        inet_pton(AF_INET, "224.0.1.129", &to.sin_addr);
        return sendto(sender, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
               static_cast<ssize_t>(m.size());
    };
    uint16_t seq = 0;
    auto sendPair = [&](int64_t *followUpSentNs) {
        ++seq;
        if (!sendTo(frame(KVT_PTP_V2_MSG_SYNC, seq, 0), 319))
            return false;
        *followUpSentNs = monoNs();
        return sendTo(frame(KVT_PTP_V2_MSG_FOLLOW_UP, seq, 1000u + seq), 320);
    };

    /* Latency, one pair at a time. */
    std::vector<double> lat;
    for (uint32_t i = 0; ok && i < pairs; i++) {
        const uint64_t target = handed.load(std::memory_order_acquire) + 1;
        int64_t sentNs = 0;
        if (!sendPair(&sentNs)) {
            ok = false;
            *error = "send";
            break;
        }
        const int64_t deadline = monoNs() + 200000000;
        while (handed.load(std::memory_order_acquire) < target && monoNs() < deadline)
            std::this_thread::yield();
        if (handed.load(std::memory_order_acquire) < target) {
            /* Lost or late: let a late one come, then count from there. */
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            continue;
        }
        lat.push_back(static_cast<double>(lastHandedNs.load() - sentNs) / 1000.0);
    }
    if (ok && lat.size() < pairs / 2) {
        ok = false;
        *error = "measurements did not reach the engine (" + std::to_string(lat.size()) + " of " + std::to_string(pairs) + ")";
    }
    if (ok) {
        std::sort(lat.begin(), lat.end());
        f->latMinUs = lat.front();
        f->latMedianUs = lat[lat.size() / 2];
        f->latP90Us = lat[lat.size() * 9 / 10];
    }

    /* CPU at a steady rate. */
    if (ok) {
        const uint64_t rx0 = threadCpuNs(EXAMPLE_PTP_RX_TASK_NAME);
        const uint64_t ck0 = threadCpuNs("tPtpClock");
        const uint64_t h0 = handed.load();
        const auto period = std::chrono::nanoseconds(1000000000LL / rate);
        auto next = Mono::now();
        for (uint32_t i = 0; i < pairs; i++) {
            int64_t sentNs = 0;
            sendPair(&sentNs);
            next += period;
            std::this_thread::sleep_until(next);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const uint64_t n = handed.load() - h0;
        f->measured = n;
        if (n > 0) {
            f->rxCpuUs = static_cast<double>(threadCpuNs(EXAMPLE_PTP_RX_TASK_NAME) - rx0) / 1000.0 / static_cast<double>(n);
            f->clockCpuUs = static_cast<double>(threadCpuNs("tPtpClock") - ck0) / 1000.0 / static_cast<double>(n);
        }
    }

    if (sender >= 0)
        close(sender);
    exampleAppRunning = 1;
    examplePtpStop();
    exampleAppRunning = 0;
    examplePtpEnvClose();
    examplePtpPkrOpsSet(nullptr);
    OrvIntfMapClear();
    kvt_SockTsModeSet(KVT_SOCK_TS_MODE_HARDWARE);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    const kvt_bench::Args args(argc, argv, "bench_example_ptp_rx",
                               "usage: bench_example_ptp_rx [PAIRS [RATE]]\n"
                               "Latency and CPU cost of one Sync and Follow_Up pair on the application's receive road\n"
                               "(needs root): PAIRS measured (10 to 1000000, default 2000), RATE pairs a second\n"
                               "for the CPU figures (1 to 10000, default 500).\n");
    args.positionalCount(2);
    const auto pairs = static_cast<uint32_t>(args.positional(1, "PAIRS", 2000, 10, 1000000));
    const auto rate = static_cast<uint32_t>(args.positional(2, "RATE", 500, 1, 10000));
    kvt_bench::Output out;
    if (!isRoot()) {
        fprintf(out.errors(), "bench_example_ptp_rx: needs root for network namespaces\n");
        return 1;
    }
    Figures f;
    std::string error;
    const kvt_bench_rx::TickSignalBlocked tick;
    if (!run(pairs, rate, &f, &error)) {
        fprintf(out.errors(), "bench_example_ptp_rx: %s\n", error.c_str());
        return 1;
    }
    FILE *o = out.figures();
    fprintf(o, "Sync/Follow_Up over veth -> measurement handed to the clock-recovery engine, application road, software stamps\n");
    fprintf(o, "latency Follow_Up sent -> engine, one pair at a time (us): median %.1f  p90 %.1f  min %.1f\n",
            f.latMedianUs, f.latP90Us, f.latMinUs);
    fprintf(o, "CPU per measurement at %u pairs/s over %llu measurements (us): receive task %.2f  clock task %.2f  total %.2f\n",
            rate, static_cast<unsigned long long>(f.measured), f.rxCpuUs, f.clockCpuUs, f.rxCpuUs + f.clockCpuUs);
    return 0;
}
