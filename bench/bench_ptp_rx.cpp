/* Cost of one received Sync and Follow_Up pair of a two-step master on an
 * end-to-end port, from the receive entry the socket layer calls
 * (kvt_PtpRxMsgProcess) to event 10, the servo-data report with the offset
 * from master and the mean path delay, reaching the clock's event callback.
 * The set-up and each figure are described in kvt_BenchPtpRx.h.
 * Usage: bench_ptp_rx [runs, default 7] [pairs per run, default 20000] */
#include <cstdio>
#include <cstdlib>

#include "kvt_BenchArgs.h"
#include "kvt_BenchOut.h"
#include "kvt_BenchPtpRx.h"

int main(int argc, char **argv)
{
    const kvt_bench::Args args(argc, argv, "bench_ptp_rx",
                               "usage: bench_ptp_rx [RUNS [PAIRS]]\n"
                               "Cost of one received Sync and Follow_Up pair from the receive entry to the servo-data\n"
                               "event: RUNS (1 to 1000, default 7) of PAIRS pairs each (1 to 10000000, default 20000).\n");
    args.positionalCount(2);
    const auto runs = static_cast<int>(args.positional(1, "RUNS", 7, 1, 1000));
    const auto pairs = static_cast<uint32_t>(args.positional(2, "PAIRS", 20000, 1, 10000000));
    kvt_bench::Output out;
    kvt_bench_rx::RxFigures f;
    const char *error = "";
    if (!kvt_bench_rx::runRxBench(runs, pairs, &f, &error)) {
        fprintf(out.errors(), "bench_ptp_rx: %s\n", error);
        return 1;
    }
    kvt_bench_rx::printRxFigures(out.figures(), f);
    return 0;
}
