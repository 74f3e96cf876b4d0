/* Queue send-to-receive latency between two SCHED_FIFO tasks.
 *
 * A sender task (priority 89) stamps CLOCK_MONOTONIC into a 16-byte message
 * and sends it; a receiver task (priority 90) blocked in osMsgQReceive
 * (OS_WAIT_FOREVER) reads the clock as soon as the receive returns. The
 * sender paces its messages 200 us apart so that each one finds the receiver
 * waiting. Run as root (SCHED_FIFO). Prints p50, p99 and max in microseconds
 * for the tasks on any CPU and for both tasks on one CPU. */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <pthread.h>
#include <sched.h>

#include "kvt_BenchArgs.h"
#include "kvt_BenchOut.h"
#include "kvt_OsMsgQ.h"
#include "kvt_OsSema.h"
#include "kvt_OsTask.h"

namespace {

constexpr int SAMPLES = 20000;
constexpr int WARMUP = 200;
constexpr long PACE_NS = 200000;

struct Msg {
    int64_t sentNs;
    int64_t index;
};

OsMsgQIdT queue = nullptr;
OsSemaIdT done = nullptr;
std::vector<int64_t> latencyNs(SAMPLES + WARMUP);
int pinCpu = -1;

int64_t nowNs()
{
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void pin()
{
    if (pinCpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(pinCpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

int receiver(int)
{
    pin();
    for (int i = 0; i < SAMPLES + WARMUP; ++i) {
        Msg m{};
        if (osMsgQReceive(queue, &m, sizeof m, OS_WAIT_FOREVER) != static_cast<int>(sizeof m))
            break;
        latencyNs[static_cast<size_t>(m.index)] = nowNs() - m.sentNs;
    }
    osSema4Give(done);
    for (;;)
        osTaskDelay(1000);
    return 0;
}

int sender(int)
{
    pin();
    struct timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < SAMPLES + WARMUP; ++i) {
        next.tv_nsec += PACE_NS;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        Msg m{nowNs(), i};
        osMsgQSend(queue, &m, sizeof m, OS_WAIT_FOREVER);
    }
    for (;;)
        osTaskDelay(1000);
    return 0;
}

void run(FILE *out, const char *label, int cpu)
{
    pinCpu = cpu;
    queue = osMsgQCreate(8, 16);
    done = osSema4CreateBinary(0);
    OsTaskIdT rx = osTaskSpawn("benchRx", 90, 0, 8192, receiver, 0);
    OsTaskIdT tx = osTaskSpawn("benchTx", 89, 0, 8192, sender, 0);
    osSema4Take(done, OS_WAIT_FOREVER);
    osTaskDelete(tx);
    osTaskDelete(rx);
    osMsgQDelete(queue);
    osSema4Delete(done);

    std::vector<int64_t> v(latencyNs.begin() + WARMUP, latencyNs.end());
    std::sort(v.begin(), v.end());
    auto pct = [&](double p) { return static_cast<double>(v[static_cast<size_t>(p * (v.size() - 1))]) / 1000.0; };
    fprintf(out, "%-28s samples=%zu  p50=%7.2f us  p99=%7.2f us  max=%8.2f us\n", label, v.size(), pct(0.50),
            pct(0.99), static_cast<double>(v.back()) / 1000.0);
}

} // namespace

int main(int argc, char **argv)
{
    const kvt_bench::Args args(argc, argv, "bench_msgq",
                               "usage: bench_msgq\n"
                               "Queue send-to-receive latency between two SCHED_FIFO tasks (run as root): p50, p99\n"
                               "and max, tasks on any CPU and both on CPU 0.\n");
    args.positionalCount(0);
    kvt_bench::Output out;
    fprintf(out.figures(), "Latency from osMsgQSend to the return of the receiver's osMsgQReceive (SCHED_FIFO receiver 90,\n"
                           "sender 89, 16-byte messages 200 us apart): median, 99th percentile and maximum\n");
    run(out.figures(), "tasks on any CPU", -1);
    run(out.figures(), "both tasks on CPU 0", 0);
    return 0;
}
