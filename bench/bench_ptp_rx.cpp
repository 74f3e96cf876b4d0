/* Cost of one received Sync and Follow_Up pair of a two-step master on an
 * end-to-end port, from the receive entry the socket layer calls
 * (kvt_PtpRxMsgProcess) to event 10 reaching the clock's event callback.
 *
 * A node with clock 0, one port and its multicast stream is made through
 * the public API; the stream is put in SLAVE under the scripted master, and
 * the master's frames are handed to the receive entry with chosen time
 * stamps. The 8 ms tick is not started, so no timer of the engine runs and
 * the stream stays SLAVE for the whole measurement. Figures:
 *   - pair latency: Sync and Follow_Up posted, then wait for their event 10
 *     (the hand-over to the clock task included), one pair at a time;
 *   - pipelined: pairs posted in batches of 32, waiting for the batch's
 *     events: the cost per pair and per message when the clock task is busy;
 *   - receive entry: the posting calls alone, per message;
 *   - in the clock task: the receive checks, dispatch and handlers of one
 *     message, called directly under the clock mutex (Sync alone, and
 *     Follow_Up as pair minus Sync).
 * Each figure is the median of several runs (min and max shown).
 * Usage: bench_ptp_rx [runs, default 7] [pairs per run, default 20000] */
#include <cstdio>
#include <cstdlib>

#include "kvt_BenchPtpRx.h"

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const uint32_t pairs = argc > 2 ? static_cast<uint32_t>(std::max(1, atoi(argv[2]))) : 20000;
    kvt_bench_rx::RxFigures f;
    const char *error = "";
    if (!kvt_bench_rx::runRxBench(runs, pairs, &f, &error)) {
        fprintf(stderr, "bench_ptp_rx: %s\n", error);
        return 1;
    }
    kvt_bench_rx::printRxFigures(f);
    return 0;
}
