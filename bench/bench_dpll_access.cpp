/* Cost of the DPLL register-access layer on the behavioural device model:
 * kvt_Read (1 byte), kvt_ReadModWrite (1 byte) and kvt_ReadBuf (24 bytes),
 * each one thread alone and with 8 threads contending for the device
 * (every thread on its own copy of the instance, as the driver's callers
 * are); throughput and the p50/p99 latency of one call. Then the time and
 * access count of a full mailbox refresh (every reference and DPLL mailbox
 * entry read into the instance's copies). */
#include <thread>

#include "kvt_BenchArgs.h"
#include "kvt_BenchDpll.h"

namespace {

using namespace kvt_BenchDpll;

constexpr kvt_RegAddrT kBuf = kvt_KaRegAddr(0x0700, 1);

bool readOne(kvt_ParamsS *p, uint32_t t)
{
    uint32_t v = 0;
    return kvt_Read(p, nullptr, kvt_KaRegAddr(0x0700 + t, 1), &v) == KVT_OK;
}

bool readModWriteOne(kvt_ParamsS *p, uint32_t t)
{
    return kvt_ReadModWrite(p, nullptr, kvt_KaRegAddr(0x0710 + t, 1), t, 0x0F, nullptr) == KVT_OK;
}

bool readBuf24(kvt_ParamsS *p, uint32_t)
{
    uint8_t b[24];
    return kvt_ReadBuf(p, nullptr, kBuf, b, sizeof b) == KVT_OK;
}

struct Row {
    const char *name;
    bool (*call)(kvt_ParamsS *, uint32_t);
};

/* Runs call n times on each of threads threads; prints calls per second
 * (all threads together) and the p50/p99 of one call. */
bool measure(kvt_ParamsS *p, const Row &r, uint32_t threads, int n)
{
    std::vector<std::vector<double>> lat(threads);
    std::vector<int> failed(threads, 0);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> ts;
    for (uint32_t t = 0; t < threads; ++t)
        ts.emplace_back([&, t] {
            kvt_ParamsS local = *p;
            local.pllParams.pllId = t % 4;
            lat[t].reserve(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                const auto c0 = std::chrono::steady_clock::now();
                if (!r.call(&local, t)) {
                    failed[t] = 1;
                    return;
                }
                lat[t].push_back(nsSince(c0));
            }
        });
    for (auto &t : ts)
        t.join();
    const double totalNs = nsSince(t0);
    std::vector<double> all;
    for (uint32_t t = 0; t < threads; ++t) {
        if (failed[t] != 0) {
            printf("%s failed\n", r.name);
            return false;
        }
        all.insert(all.end(), lat[t].begin(), lat[t].end());
    }
    const double calls = static_cast<double>(all.size());
    const double p50 = quantile(all, 0.50);
    const double p99 = quantile(all, 0.99);
    printf("%-22s threads %u: %9.0f calls/s in all, latency of one call p50 %7.0f ns, p99 %8.0f ns\n", r.name,
           threads, calls / (totalNs / 1e9), p50, p99);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const kvt_bench::Args args(argc, argv, "bench_dpll_access",
                               "usage: bench_dpll_access\n"
                               "Cost of the DPLL register-access layer on the behavioural device model: kvt_Read,\n"
                               "kvt_ReadModWrite and kvt_ReadBuf with 1 and 8 threads, and a full mailbox refresh.\n");
    args.positionalCount(0);
    start(false);
    kvt_ParamsS *p = open(1);
    const Row rows[] = {{"kvt_Read(1 byte)", readOne},
                        {"kvt_ReadModWrite(1 b)", readModWriteOne},
                        {"kvt_ReadBuf(24 bytes)", readBuf24}};
    constexpr int kCalls = 50000;
    int rc = 0;
    for (const Row &r : rows)
        for (uint32_t threads : {1u, 8u})
            if (!measure(p, r, threads, threads == 1 ? kCalls : kCalls / 4))
                rc = 1;

    /* Full mailbox refresh: the access count of one, then the time over many. */
    kvt_DpllSimLogClear();
    if (kvt_DpllKaUpdateAllMailboxCopies(p) != KVT_OK) {
        printf("mailbox refresh failed\n");
        rc = 1;
    } else {
        const Accesses a = accesses();
        constexpr int kRefreshes = 200;
        std::vector<double> lat;
        for (int i = 0; i < kRefreshes; ++i) {
            const auto c0 = std::chrono::steady_clock::now();
            kvt_DpllKaUpdateAllMailboxCopies(p);
            lat.push_back(nsSince(c0));
        }
        const double p50 = quantile(lat, 0.50);
        printf("full mailbox refresh (all ref and DPLL entries): p50 %.1f us, p99 %.1f us, %u data accesses + %u page "
               "selects\n",
               p50 / 1e3, quantile(lat, 0.99) / 1e3, a.data, a.pageSelects);
    }
    close(p);
    stop();
    return rc;
}
