/* Shared set-up of the DPLL driver benchmarks: the behavioural device model
 * under the SPI layer on a virtual time that stands still, a device that
 * answers every command at once (no busy reads: the figures are the
 * software's cost, not waits on the device), traces of the register and
 * DPLL modules off, and Ka instances on it. Every access goes through the
 * model's access log, whose counts give the accesses of a call. */
#ifndef KVT_BENCH_DPLL_H
#define KVT_BENCH_DPLL_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "kvt.h"

namespace kvt_BenchDpll {

inline kvt_VirtualTimeS gVt;

/* Keeps the set-up's unconditional lines (device identification, table
 * entries) off standard output while it lives: the program prints figures only. */
class Quiet {
public:
    Quiet()
    {
        fflush(stdout);
        saved_ = dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            ::close(null);
        }
    }
    ~Quiet()
    {
        fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, 1);
            ::close(saved_);
        }
    }
    Quiet(const Quiet &) = delete;
    Quiet &operator=(const Quiet &) = delete;

private:
    int saved_;
};

/* Starts the model and the API; exits the program when that fails. */
inline void start(bool joinTaskTable)
{
    Quiet q;
    kvt_VirtualTimeSet(&gVt, 1000 * KVT_NS_PER_SEC);
    kvt_DpllSimConfigS cfg{};
    kvt_DpllSimConfigStructInit(&cfg);
    cfg.timeSource = kvt_TimeSourceVirtual(&gVt);
    cfg.phaseStepNs = 0;
    cfg.busyReads = 0;
    for (kvt_TraceModIdT m : {KVT_TRACE_MOD_REG, KVT_TRACE_MOD_DPLL, KVT_TRACE_MOD_DPLL_STEP}) {
        kvt_TraceLevelSet(m, 0);
        kvt_TraceBufferLevelSet(m, 0);
    }
    if (kvt_DpllSimStart(&cfg) != KVT_OK || kvt_InitApi() != KVT_OK ||
        (joinTaskTable && kvt_DeviceTypeSet(KVT_DEVICE_TYPE_KA) != KVT_OK)) {
        fprintf(stderr, "model or API start failed\n");
        exit(1);
    }
}

/* A Ka instance of DPLL pllId with its local mutex; HP output 5 drives the
 * time stamper and is the one stepped. */
inline kvt_ParamsS *open(uint32_t pllId)
{
    Quiet q;
    kvt_ParamsS *p = nullptr;
    if (kvt_CreateDeviceInstance(&p) != KVT_OK) {
        fprintf(stderr, "instance create failed\n");
        exit(1);
    }
    p->deviceType = KVT_DEVICE_TYPE_KA;
    p->pllParams.pllId = pllId;
    cpuConfigChipSelect(p, 0);
    if (kvt_InitDeviceIdAndRev(p) != KVT_OK || kvt_DpllKaParamsMutexInit(p) != KVT_OK ||
        kvt_DpllKaPhaseStepMaskSet(p, KVT_OUTPUT_TYPE_HP, 5, 1) != KVT_OK ||
        kvt_DpllKaOutputThatDrivesTimeStamperSet(p, KVT_OUTPUT_TYPE_HP, 5) != KVT_OK) {
        fprintf(stderr, "instance set-up failed\n");
        exit(1);
    }
    return p;
}

inline void close(kvt_ParamsS *p)
{
    Quiet q;
    kvt_DpllKaParamsClose(p);
    kvt_DpllKaParamsMutexDelete(p);
    kvt_FreeDeviceInstance(&p);
}

inline void stop()
{
    Quiet q;
    kvt_CloseApi();
    kvt_DeviceTypeSet(KVT_DEVICE_TYPE_NONE);
    kvt_DpllSimStop();
}

/* Accesses of the log since the last clear: data transfers and page selects. */
struct Accesses {
    uint32_t data = 0;
    uint32_t pageSelects = 0;
};

inline Accesses accesses()
{
    Accesses a;
    for (uint32_t i = 0; i < kvt_DpllSimLogCount(); ++i) {
        kvt_DpllSimLogEntryS e{};
        if (kvt_DpllSimLogGet(i, &e) != KVT_OK)
            continue;
        (e.pageSelect ? a.pageSelects : a.data)++;
    }
    return a;
}

inline double nsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

/* The q-quantile of the samples (sorts them). */
inline double quantile(std::vector<double> &v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

} // namespace kvt_BenchDpll

#endif
