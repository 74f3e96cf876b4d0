/* Software cost of one register access through the SPI layer, with the
 * simulated device under it: open, page select, one transfer, close, and the
 * signal mask changes around both transfers. Module 0's trace levels are 0.
 * Takes Google Benchmark's --benchmark_* options when built with it. */
#include <cstdint>
#include <cstdio>

#include "kvt_BenchArgs.h"
#include "kvt_BenchOut.h"

#include "kvt_Params.h"
#include "kvt_Spi.h"
#include "kvt_SpiSim.h"
#include "kvt_Trace.h"

namespace {

kvt_ParamsS kaDevice()
{
    kvt_ParamsS p{};
    p.deviceType = KVT_DEVICE_TYPE_KA;
    snprintf(p.csDevName, sizeof p.csDevName, "%s", KVT_SPI_REGISTER_NODE);
    p.currentPage = KVT_PAGE_NONE;
    return p;
}

void setUp()
{
    kvt_SpiSimReset();
    kvt_SpiBackendSet(&kvt_SpiSimBackend);
    /* The device's own look at the signal mask is test instrumentation. */
    kvt_SpiSimSignalProbeSet(false);
    kvt_TraceLevelSet(KVT_TRACE_MOD_REG, 0);
    kvt_TraceBufferLevelSet(KVT_TRACE_MOD_REG, 0);
}

/* Page 0x0C, offset 0x30: the 4-byte register 0x0630 region of the Ka map. */
constexpr kvt_RegAddrT kAddr = (0x0Cu << 7) | 0x30u;

/* One access; false when it failed. */
bool readOnce(kvt_ParamsS &p, uint8_t *buf, uint32_t n)
{
    return cpuSpiRead(&p, kAddr, buf, n) == 0;
}

bool writeOnce(kvt_ParamsS &p, uint8_t *buf, uint32_t n)
{
    return cpuSpiWrite(&p, kAddr, buf, n) == 0;
}

} // namespace

#if __has_include(<benchmark/benchmark.h>)
#include <benchmark/benchmark.h>

namespace {

template <bool (*Access)(kvt_ParamsS &, uint8_t *, uint32_t)>
void BM_Access(benchmark::State &state)
{
    setUp();
    kvt_ParamsS p = kaDevice();
    const auto n = static_cast<uint32_t>(state.range(0));
    uint8_t buf[KVT_SPI_DRV_LIMIT] = {};
    for (auto _ : state) {
        if (!Access(p, buf, n)) {
            state.SkipWithError("register access failed");
            break;
        }
        benchmark::DoNotOptimize(buf);
    }
    state.SetItemsProcessed(state.iterations());
    kvt_SpiBackendSet(nullptr);
}

} // namespace

BENCHMARK(BM_Access<readOnce>)->Name("SpiRead/bytes")->Arg(1)->Arg(24);
BENCHMARK(BM_Access<writeOnce>)->Name("SpiWrite/bytes")->Arg(1)->Arg(24);

int main(int argc, char **argv)
{
    static const char *const legend[] = {
        "One register access through the SPI layer on the simulated device (open, page select, transfer,",
        "close, signal mask around both transfers): Time and CPU per access, items_per_second = accesses a second.",
        "  SpiRead/bytes/N   a read of N bytes;  SpiWrite/bytes/N   a write of N bytes",
        nullptr};
    kvt_bench::answerGoogleBenchmarkHelp(argc, argv, legend);
    kvt_bench::Output out;
    return kvt_bench::runGoogleBenchmarks(argc, argv, out, legend);
}

#else
#include <chrono>

int main(int argc, char **argv)
{
    const kvt_bench::Args args(argc, argv, "bench_spi",
                               "usage: bench_spi\n"
                               "Software cost of one register access through the SPI layer on the simulated device.\n");
    args.positionalCount(0);
    kvt_bench::Output out;
    setUp();
    kvt_ParamsS p = kaDevice();
    uint8_t buf[KVT_SPI_DRV_LIMIT] = {};
    struct Row {
        const char *name;
        bool (*access)(kvt_ParamsS &, uint8_t *, uint32_t);
        uint32_t bytes;
    } rows[] = {{"SpiRead", readOnce, 1}, {"SpiRead", readOnce, 24}, {"SpiWrite", writeOnce, 1},
                {"SpiWrite", writeOnce, 24}};
    constexpr int kIterations = 200000;
    for (const Row &r : rows) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kIterations; ++i) {
            if (!r.access(p, buf, r.bytes)) {
                fprintf(out.errors(), "%s/bytes:%u failed\n", r.name, r.bytes);
                return 1;
            }
        }
        auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        fprintf(out.figures(), "%s/bytes:%-2u %10.1f ns per access\n", r.name, r.bytes, ns / kIterations);
    }
    kvt_SpiBackendSet(nullptr);
    return 0;
}
#endif
