/* Cost of one received Sync and Follow_Up pair of a two-step master on an
 * end-to-end port, from the receive entry the socket layer calls
 * (kvt_PtpRxMsgProcess) to event 10, the servo-data report with the offset
 * from master and the mean path delay, reaching the clock's event callback.
 * The set-up and each figure are described in kvt_BenchPtpRx.h.
 * Usage: bench_ptp_rx [runs, default 7] [pairs per run, default 20000] */
#include <cstdio>
#include <cstdlib>

#include "kvt_BenchOut.h"
#include "kvt_BenchPtpRx.h"

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const uint32_t pairs = argc > 2 ? static_cast<uint32_t>(std::max(1, atoi(argv[2]))) : 20000;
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
