/* Test helpers of the clock-recovery engine in virtual time: the engine on
 * manual cycles over a simulated clock, and a simulated master's exchange
 * handed to one of its servers. */
#ifndef KVT_TEST_PKR_ENGINE_H
#define KVT_TEST_PKR_ENGINE_H

#include <functional>
#include <memory>

#include "kvt_Pkr.h"
#include "kvt_SimClock.h"
#include "kvt_TestPkrRouter.h"
#include "kvt_TestServoSim.h"

/* Virtual time from startNs, a clock of config on it as the local time
 * base, the engine started on manual cycles (kvt_PkrCycleRun). */
inline kvt_StatusE kvt_TestPkrManualStart(kvt_VirtualTimeS *vt, int64_t startNs, const kvt_SimClockConfigS &config,
                                          kvt_SimClockS **clock)
{
    kvt_VirtualTimeSet(vt, startNs);
    kvt_TimeSourceS src = kvt_TimeSourceVirtual(vt);
    kvt_StatusE s = kvt_SimClockCreate(&config, &src, clock);
    if (s != KVT_OK)
        return s;
    kvt_LocalTimeBaseSimSet(*clock);
    if ((s = kvt_PkrCycleSourceSet(KVT_PKR_CYCLE_MANUAL)) != KVT_OK)
        return s;
    kvt_PkrInitS init{};
    kvt_PkrInitStructInit(&init);
    return kvt_PkrInit(&init);
}

/* The engine deleted, the timer cycles and the host's time base back. */
inline void kvt_TestPkrManualStop(kvt_SimClockS *clock)
{
    kvt_PkrDeleteS del{};
    kvt_PkrDeleteStructInit(&del);
    kvt_PkrDelete(&del);
    kvt_PkrCycleSourceSet(KVT_PKR_CYCLE_TIMER);
    kvt_LocalTimeBaseSimSet(nullptr);
    kvt_SimClockDelete(clock);
}

/* sim's exchange handed to server id of the device: each pair stamped on
 * clock, handed over while deliver(arrival) says so (always without one),
 * an engine cycle at each of sim's cycles. */
inline void kvt_TestPkrExchange(kvt_TestServoSim &sim, void *handle, kvt_SimClockS *clock, uint16_t id,
                                std::function<bool(int64_t)> deliver = nullptr)
{
    auto t3 = std::make_shared<int64_t>(0);
    sim.onSync = [=](int64_t t1, int64_t arrival) {
        kvt_PkrTimestampS p = kvt_TestPkrPair(id, true, t1, kvt_SimClockLocalAt(clock, arrival));
        if (!deliver || deliver(arrival))
            kvt_PkrProcessTimestamp(handle, &p);
    };
    sim.onDelayReqSent = [=](int64_t send, int64_t) { *t3 = kvt_SimClockLocalAt(clock, send); };
    sim.onDelayResp = [=](int64_t, int64_t t4) {
        kvt_PkrTimestampS p = kvt_TestPkrPair(id, false, *t3, t4);
        if (!deliver || deliver(t4))
            kvt_PkrProcessTimestamp(handle, &p);
    };
    sim.onCycle = [](int64_t) { kvt_PkrCycleRun(); };
}

#endif
