/* PPS edge to T1 sentence written on the Dorvan port, under the simulated
 * PHC and PPS: the time engine and the ToD engine run in real time on the
 * stand-ins, the PHC aligned to the PPS, and the latency of each sentence is
 * its arrival on the port's pseudo-terminal minus the edge of the second it
 * names. Prints the median and the 99th percentile. */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "kvt_BenchArgs.h"
#include "kvt_BenchOut.h"
#include "kvt_TestTodBoard.h"

int main(int argc, char **argv)
{
    const kvt_bench::Args args(argc, argv, "bench_tod",
                               "usage: bench_tod [EDGES]\n"
                               "PPS edge to T1 sentence on the Dorvan port, under the simulated PHC and PPS: median\n"
                               "and 99th percentile over EDGES seconds (5 to 86400, default 30).\n");
    args.positionalCount(1);
    const auto edges = static_cast<int>(args.positional(1, "EDGES", 30, 5, 86400));
    kvt_bench::Output out;

    std::vector<double> lat;
    {
        kvt_TestTodBoard tb;
        if (kvt_PHXQ_time_engine_start() == KVT_OK) {
            kvt_OrvTimeSampleS s{};
            kvt_TestWaitSample(0, &s, 5000);
            kvt_PHXQ_align_to_ext_pps(5000);
            kvt_PHXQ_tod_engine_start();
            tb.waitCount(1, 8000);
            const size_t first = tb.count();
            tb.waitCount(first + static_cast<size_t>(edges) - 1, (edges + 5) * 1000);
            const std::vector<kvt_TestSentence> v = tb.sentences();
            for (size_t i = first; i < v.size(); ++i) {
                const int64_t named = kvt_TestT1Seconds(v[i].text);
                if (named > 0)
                    lat.push_back(static_cast<double>(v[i].arrivalNs - named * 1000000000LL) / 1e6);
            }
            kvt_PHXQ_tod_engine_stop();
            kvt_PHXQ_time_engine_stop();
        }
    }
    if (lat.empty()) {
        fprintf(out.errors(), "bench_tod: no sentence arrived\n");
        return 1;
    }
    std::sort(lat.begin(), lat.end());
    auto pct = [&](double p) { return lat[std::min(lat.size() - 1, static_cast<size_t>(p * (lat.size() - 1) + 0.5))]; };
    fprintf(out.figures(), "bench_tod: PPS edge to T1 sentence on the Dorvan port (simulated PHC and PPS, %zu edges): p50 %.3f ms, p99 %.3f ms\n",
           lat.size(), pct(0.50), pct(0.99));
    return 0;
}
