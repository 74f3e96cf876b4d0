/* Cost of the PTP message codec: header pack and unpack, and the unpack of
 * a received Announce and Sync with its range checks.
 * Usage: bench_ptp_msg [iterations, default 2000000] */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvt_BenchArgs.h"
#include "kvt_BenchOut.h"
#include "kvt_PtpMsg.h"

namespace {

// Calls fn with the indices 0 to iterations - 1 between two clock readings and returns the mean in
// nanoseconds, loop overhead included. iterations must be above zero because it is the divisor;
// main asks for at least 1.
template <class F>
double nsPerCall(long iterations, F fn)
{
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < iterations; ++i)
        fn(i);
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(iterations);
}

// Volatile so that the store of each result has to happen; without it the optimiser could drop
// codec calls whose results nobody reads.
volatile uint32_t sink;

} // namespace

int main(int argc, char **argv)
{
    const kvt_bench::Args args(argc, argv, "bench_ptp_msg",
                               "usage: bench_ptp_msg [ITERATIONS]\n"
                               "Cost of the PTP message codec: header pack and unpack, Announce and Sync unpack;\n"
                               "ITERATIONS of each (1 to 1000000000, default 2000000).\n");
    args.positionalCount(1);
    const long iterations = static_cast<long>(args.positional(1, "ITERATIONS", 2000000, 1, 1000000000));
    kvt_bench::Output output;
    kvt_PtpV2MsgHeaderS hdr{};
    hdr.messageType = KVT_PTP_V2_MSG_ANNOUNCE;
    hdr.versionPTP = 2;
    // 34 bytes of common header plus 30 of Announce body, which is the whole of buf.
    hdr.messageLength = 64;
    hdr.flagField = 0x0008;
    hdr.logMessageInterval = 1;
    memset(hdr.sourcePortIdentity.clockIdentity, 0x42, 8);
    kvt_PtpV2MsgAnncS annc{};
    annc.grandmasterPriority1 = 128;
    annc.grandmasterClockQuality = {6, 0x21, 0x4E5D};
    uint8_t buf[64];
    kvt_PtpV2MsgHeaderPack(&hdr, buf);
    kvt_PtpV2MsgAnncBodyPack(&annc, buf + 34);

    // Only sequenceId changes from call to call, and the cast wraps it at 65536: with 2000000
    // iterations the last value is 33919. The body packed above from byte 34 on is not packed
    // again, and both loops that follow read buf.
    const double pack = nsPerCall(iterations, [&](long i) {
        hdr.sequenceId = static_cast<uint16_t>(i);
        sink = kvt_PtpV2MsgHeaderPack(&hdr, buf);
    });
    kvt_PtpV2MsgHeaderS out{};
    const double unpack = nsPerCall(iterations, [&](long) { sink = kvt_PtpV2MsgHeaderUnpack(buf, &out); });
    kvt_PtpV2MsgS msg{};
    const double rxAnnc = nsPerCall(iterations, [&](long) { sink = kvt_PtpV2MsgRxUnpack(buf, 64, &msg); });
    // 34 bytes of header plus the 10-byte origin timestamp, which stays zero since only the header
    // is packed into it. hdr is reused, so type and length must change before that pack.
    uint8_t sync[44] = {};
    hdr.messageType = KVT_PTP_V2_MSG_SYNC;
    hdr.messageLength = 44;
    kvt_PtpV2MsgHeaderPack(&hdr, sync);
    const double rxSync = nsPerCall(iterations, [&](long) { sink = kvt_PtpV2MsgRxUnpack(sync, 44, &msg); });

    FILE *f = output.figures();
    fprintf(f, "PTP message codec: time per call, mean of %ld calls each\n", iterations);
    fprintf(f, "  header pack:           %8.1f ns (34-byte common header)\n", pack);
    fprintf(f, "  header unpack:         %8.1f ns\n", unpack);
    fprintf(f, "  received Announce:     %8.1f ns (receive checks, header and body unpacked)\n", rxAnnc);
    fprintf(f, "  received Sync:         %8.1f ns (receive checks, header and body unpacked)\n", rxSync);
    return 0;
}
