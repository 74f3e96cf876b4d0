/* Cost of trace calls: a call whose module levels are off (the common case in
 * the timing paths), one that goes to the trace buffer, one to the console
 * (a /dev/null log output FILE), and a queued log message. Takes Google
 * Benchmark's --benchmark_* options. */
#include <cstdio>

#include "kvt_BenchOut.h"
#include "kvt_LogMsgQ.h"
#include "kvt_Trace.h"

#if __has_include(<benchmark/benchmark.h>)
#include <benchmark/benchmark.h>

namespace {

FILE *devNull = nullptr;

void startTracing()
{
    if (devNull == nullptr) {
        devNull = fopen("/dev/null", "w");
        kvt_TraceInit(devNull);
    }
    kvt_TraceLevelSetAll(0);
    kvt_TraceBufferLevelSetAll(0);
}

void BM_TraceLevelOff(benchmark::State &state)
{
    startTracing();
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 2); /* on, but below the message level */
    kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP, 2);
    kvt_WordT i = 0;
    for (auto _ : state) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "offset=%d delay=%d", i, i + 1);
        benchmark::ClobberMemory();
        ++i;
    }
}
BENCHMARK(BM_TraceLevelOff);
BENCHMARK(BM_TraceLevelOff)->Threads(2);

void BM_TraceToBuffer(benchmark::State &state)
{
    startTracing();
    kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP, 3);
    kvt_WordT i = 0;
    for (auto _ : state) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "offset=%d delay=%d", i, i + 1);
        ++i;
    }
    kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP, 0);
}
BENCHMARK(BM_TraceToBuffer);
BENCHMARK(BM_TraceToBuffer)->Threads(2);

void BM_TraceToConsole(benchmark::State &state)
{
    startTracing();
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 3);
    kvt_WordT i = 0;
    for (auto _ : state) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "offset=%d delay=%d", i, i + 1);
        ++i;
    }
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
}
BENCHMARK(BM_TraceToConsole);

/* Queueing to the log task; once the queue is full a send only reports it. */
void BM_LogToMsgQ(benchmark::State &state)
{
    startTracing();
    kvt_WordT i = 0;
    int queued = 0;
    int refused = 0;
    for (auto _ : state) {
        int r = kvt_LogToMsgQ(5000, "offset=%d", i++);
        (r == 336 ? queued : refused)++;
    }
    state.counters["queued"] = queued;
    state.counters["refused"] = refused;
}
BENCHMARK(BM_LogToMsgQ);

} // namespace

int main(int argc, char **argv)
{
    static const char *const legend[] = {
        "Time and CPU per call of one trace or log call (/threads:2: two threads calling at once):",
        "  BM_TraceLevelOff    a trace call whose module levels are below its level: nothing is kept",
        "  BM_TraceToBuffer    a trace line formatted into the trace buffer",
        "  BM_TraceToConsole   a trace line formatted and written to the log output (/dev/null)",
        "  BM_LogToMsgQ        a log message sent to the log task's queue (written to /dev/null by the",
        "                      task); queued / refused: sends of the measured run it took / refused as full",
        nullptr};
    kvt_bench::answerGoogleBenchmarkHelp(argc, argv, legend);
    kvt_bench::Output out;
    const int rc = kvt_bench::runGoogleBenchmarks(argc, argv, out, legend);
    if (devNull != nullptr) {
        fflush(stderr);
        kvt_TraceClose(devNull);
        fclose(devNull);
    }
    return rc;
}

#else

int main()
{
    fputs("bench_trace: Google Benchmark is not available\n", stderr);
    return 0;
}

#endif
