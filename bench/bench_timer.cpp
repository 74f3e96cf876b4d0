/* Interval of the 8 ms hardware timer on signal 63 as its callout sees it in
 * the signal task, idle and with every core kept busy by spinning threads.
 * Three phases: idle, all cores busy, all cores busy with the signal blocked
 * outside the signal task.
 * Usage: bench_timer [seconds per phase, default 30] */
#include <algorithm>
#include <csignal>
#include <pthread.h>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "kvt_BenchArgs.h"
#include "kvt_BenchOut.h"
#include "kvt_OsSignal.h"
#include "kvt_OsTask.h"
#include "kvt_OsTimer.h"

namespace {

constexpr int SIG_TICK = 63;
constexpr uint32_t PERIOD_MS = 8;

/* Expiry times of the running phase, written only by the signal task. */
struct Phase {
    std::vector<int64_t> stamps;
    std::atomic<size_t> count{0};
    int64_t startNs = 0;
    int64_t endNs = 0;
};
std::atomic<Phase *> current{nullptr};

int64_t nowNs()
{
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void tickCallout(int, int)
{
    Phase *phase = current.load(std::memory_order_acquire);
    if (phase == nullptr)
        return;
    const size_t n = phase->count.load(std::memory_order_relaxed);
    if (n < phase->stamps.size()) {
        phase->stamps[n] = nowNs();
        phase->count.store(n + 1, std::memory_order_release);
    }
}

void run(Phase &phase, int seconds)
{
    phase.stamps.assign(static_cast<size_t>(seconds) * (1000 / PERIOD_MS) * 2 + 64, 0);
    phase.count = 0;
    /* An absolute deadline: the expiry signals often interrupt this thread's sleep. */
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    phase.startNs = nowNs();
    current.store(&phase, std::memory_order_release);
    std::this_thread::sleep_until(until);
    current.store(nullptr, std::memory_order_release);
    phase.endNs = nowNs();
    osTaskDelay(50); /* a callout that loaded the phase has finished */
}

/* Runs a phase with one spinning thread per core; they stop at its end. */
void runBusy(Phase &phase, int seconds, unsigned cores)
{
    std::atomic<bool> spin{true};
    std::vector<std::thread> spinners;
    for (unsigned i = 0; i < cores; ++i)
        spinners.emplace_back([&spin] {
            volatile uint64_t x = 0;
            while (spin.load(std::memory_order_relaxed))
                x = x + 1;
        });
    run(phase, seconds);
    spin = false;
    for (auto &t : spinners)
        t.join();
}

int64_t percentile(const std::vector<int64_t> &sorted, double p)
{
    const size_t at = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

void report(FILE *out, const char *name, const Phase &phase)
{
    const double seconds = static_cast<double>(phase.endNs - phase.startNs) / 1e9;
    const size_t n = phase.count.load(std::memory_order_acquire);
    if (n < 2) {
        fprintf(out, "%-6s no expiries recorded\n", name);
        return;
    }
    std::vector<int64_t> intervals;
    intervals.reserve(n - 1);
    for (size_t i = 1; i < n; ++i)
        intervals.push_back(phase.stamps[i] - phase.stamps[i - 1]);
    std::vector<int64_t> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    size_t late1ms = 0;
    size_t missed = 0;
    for (int64_t v : intervals) {
        if (v > (PERIOD_MS + 1) * 1000000LL)
            ++late1ms;
        if (v > PERIOD_MS * 3 / 2 * 1000000LL)
            ++missed;
    }
    const double rate = static_cast<double>(n) / seconds;
    fprintf(out,
            "%-6s %6zu callouts in %.1f s (%.1f/s)  interval us: min %7.1f  p50 %7.1f  p99 %7.1f  max %8.1f"
            "  | >9 ms: %zu  >12 ms: %zu\n",
            name, n, seconds, rate, sorted.front() / 1e3, percentile(sorted, 0.50) / 1e3,
            percentile(sorted, 0.99) / 1e3, sorted.back() / 1e3, late1ms, missed);
}

} // namespace

int main(int argc, char **argv)
{
    const kvt_bench::Args args(argc, argv, "bench_timer",
                               "usage: bench_timer [SECONDS]\n"
                               "Interval of the 8 ms hardware timer as its callout sees it: idle, all cores busy, and\n"
                               "all cores busy with the signal blocked outside the signal task; SECONDS per phase\n"
                               "(1 to 86400, default 30).\n");
    args.positionalCount(1);
    const auto seconds = static_cast<int>(args.positional(1, "SECONDS", 30, 1, 86400));
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    kvt_bench::Output out;

    if (osSignalTaskStart() != KVT_OK) {
        fprintf(out.errors(), "bench_timer: the signal task did not start\n");
        return 1;
    }
    timer_t timer = nullptr;
    kvt_SetHWTimer(SIG_TICK, &timer, PERIOD_MS, tickCallout, 1);
    osTaskDelay(200);

    Phase idle;
    run(idle, seconds);

    /* All cores busy; the kernel hands each expiry signal to one of the
     * process's threads that does not block it, often this (SCHED_OTHER)
     * main thread, which then waits for a core before the handler runs. */
    Phase busy;
    runBusy(busy, seconds, cores);

    /* The same, with this thread and the spinners blocking the signal, so
     * that only the signal task (SCHED_FIFO) takes it. */
    sigset_t tick;
    sigemptyset(&tick);
    sigaddset(&tick, SIG_TICK);
    pthread_sigmask(SIG_BLOCK, &tick, nullptr);
    Phase busyBlocked;
    runBusy(busyBlocked, seconds, cores);
    pthread_sigmask(SIG_UNBLOCK, &tick, nullptr);

    kvt_DeleteHWTimer(SIG_TICK, &timer);
    osSignalTaskStop();

    FILE *f = out.figures();
    fprintf(f,
            "%u ms periodic timer on signal %d, callout in the signal task (SCHED_FIFO %d), %d s a phase:\n"
            "callouts seen, time between two callouts, and how many came more than 1 ms late (>9 ms) or\n"
            "missed a tick (>12 ms); busyN: N spinning threads, one a core\n",
            PERIOD_MS, SIG_TICK, KVT_OS_SIGNAL_TASK_PRIORITY, seconds);
    report(f, "idle", idle);
    char busyName[32];
    snprintf(busyName, sizeof busyName, "busy%u", cores);
    report(f, busyName, busy);
    fprintf(f, "busy with the signal blocked in the other threads of the process:\n");
    report(f, busyName, busyBlocked);
    return 0;
}
