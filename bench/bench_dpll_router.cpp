/* Cost of the Ka driver's message router on the behavioural device model:
 * for the lock-status, set-frequency, read-frequency, phase-step and
 * input-phase-error messages, the time of one call through
 * kvt_DpllKa1MsgRouter (p50/p99) and the register accesses it makes. Then
 * the duration of one pass of the driver task over a table of 8 instances,
 * idle and right after every instance stepped its phase. */
#include "kvt_BenchArgs.h"
#include "kvt_BenchDpll.h"

namespace {

using namespace kvt_BenchDpll;

struct Row {
    const char *name;
    kvt_DpllDriverMsgTypeE type;
    void (*args)(kvt_DpllDriverMsgInS &);
};

const Row kRows[] = {
    {"lock status (35)", KVT_DPLL_DRIVER_MSG_GET_HW_LOCK_STATUS, [](kvt_DpllDriverMsgInS &) {}},
    {"set frequency (2)", KVT_DPLL_DRIVER_MSG_SET_FREQ,
     [](kvt_DpllDriverMsgInS &i) { i.args.setFreq.freqOffsetInppt = 5000; }},
    {"read frequency (1)", KVT_DPLL_DRIVER_MSG_GET_FREQ_I_OR_P,
     [](kvt_DpllDriverMsgInS &i) { i.args.getFreqIorP.memPart = 0; }},
    {"phase step (6)", KVT_DPLL_DRIVER_MSG_STEP_TIME,
     [](kvt_DpllDriverMsgInS &i) { i.args.stepTime.deltaTime = 1000; }},
    {"input phase error (25)", KVT_DPLL_DRIVER_MSG_INPUT_PHASE_ERROR_WRITE,
     [](kvt_DpllDriverMsgInS &i) { i.args.inputPhaseErrorWrite.tieNs = -250; }},
};

kvt_StatusE route(kvt_ParamsS *p, const Row &r)
{
    kvt_DpllDriverMsgInS in{};
    in.msgType = r.type;
    r.args(in);
    kvt_DpllDriverMsgOutS out{};
    return kvt_DpllKa1MsgRouter(p, &in, &out);
}

bool routerRow(kvt_ParamsS *p, const Row &r)
{
    kvt_DpllSimLogClear();
    if (route(p, r) != KVT_OK) {
        printf("router %s failed\n", r.name);
        return false;
    }
    const Accesses a = accesses();
    constexpr int kCalls = 5000;
    std::vector<double> lat;
    lat.reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        const auto c0 = std::chrono::steady_clock::now();
        route(p, r);
        lat.push_back(nsSince(c0));
    }
    const double p50 = quantile(lat, 0.50);
    printf("router %-23s one call p50 %7.1f us, p99 %7.1f us, %2u data accesses + %2u page selects\n", r.name,
           p50 / 1e3, quantile(lat, 0.99) / 1e3, a.data, a.pageSelects);
    return true;
}

/* One pass of the task over the table; its time and accesses. */
double timedPass(Accesses *a)
{
    kvt_DpllSimLogClear();
    const auto c0 = std::chrono::steady_clock::now();
    kvt_DpllKaTaskPass();
    const double ns = nsSince(c0);
    *a = accesses();
    return ns;
}

bool taskPasses()
{
    std::vector<kvt_ParamsS *> ps;
    for (uint32_t i = 0; i < KVT_DPLL_KA_TABLE_SIZE - 1; ++i) /* the router's instance is the 8th */
        ps.push_back(open(i % 4));
    uint32_t inTable = 0;
    for (uint32_t i = 0; i < KVT_DPLL_KA_TABLE_SIZE; ++i)
        inTable += kvt_DpllKaTableEntry(i) != nullptr ? 1 : 0;
    constexpr int kPasses = 200;
    std::vector<double> idle, stepped;
    Accesses aIdle, aStepped;
    for (int i = 0; i < kPasses; ++i) {
        kvt_VirtualTimeAdvance(&gVt, 10 * KVT_NS_PER_SEC); /* every step's state machine run out */
        for (int k = 0; k < 6; ++k)
            kvt_DpllKaTaskPass();
        idle.push_back(timedPass(&aIdle));
        for (uint32_t e = 0; e < KVT_DPLL_KA_TABLE_SIZE; ++e) {
            kvt_ParamsS *p = kvt_DpllKaTableEntry(e);
            if (p != nullptr)
                route(p, kRows[3]);
        }
        stepped.push_back(timedPass(&aStepped));
    }
    printf("task pass, %u instances idle:            p50 %7.1f us, p99 %7.1f us, %2u data accesses + %2u page selects\n",
           inTable, quantile(idle, 0.5) / 1e3, quantile(idle, 0.99) / 1e3, aIdle.data, aIdle.pageSelects);
    printf("task pass, %u instances each just stepped: p50 %7.1f us, p99 %7.1f us, %2u data accesses + %2u page "
           "selects\n",
           inTable, quantile(stepped, 0.5) / 1e3, quantile(stepped, 0.99) / 1e3, aStepped.data, aStepped.pageSelects);
    for (kvt_ParamsS *p : ps)
        close(p);
    return inTable == KVT_DPLL_KA_TABLE_SIZE;
}

} // namespace

int main(int argc, char **argv)
{
    const kvt_bench::Args args(argc, argv, "bench_dpll_router",
                               "usage: bench_dpll_router\n"
                               "Cost of the Ka driver's message router on the behavioural device model per message,\n"
                               "and one pass of the driver task over 8 instances.\n");
    args.positionalCount(0);
    start(true);
    kvt_ParamsS *p = open(1);
    int rc = 0;
    for (const Row &r : kRows)
        if (!routerRow(p, r))
            rc = 1;
    if (!taskPasses()) {
        printf("the task table did not hold 8 instances\n");
        rc = 1;
    }
    close(p);
    stop();
    return rc;
}
