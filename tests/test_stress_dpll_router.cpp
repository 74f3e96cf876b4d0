/* Stress of the Ka driver's message router: several threads call it on one
 * instance at once, as the clock-recovery engine's cycle, its callers and
 * the application do, for a bounded time (KVT_STRESS_SECONDS, 20 s by
 * default). The sanitizer builds are what judge it: no data race on the
 * instance and no use of freed memory; every call answers with a status. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "kvt.h"
#include "kvt_TestDpll.h"
#include "kvt_TestStress.h"

namespace {

using Clock = std::chrono::steady_clock;

void stepDoneNothing(void *) {}

/* Messages that end without waiting for the device's seconds, with their
 * arguments. */
struct Msg {
    kvt_DpllDriverMsgTypeE type;
    void (*args)(kvt_DpllDriverMsgInS &, std::mt19937 &);
};

void none(kvt_DpllDriverMsgInS &, std::mt19937 &) {}

const Msg kMsgs[] = {
    {KVT_DPLL_DRIVER_MSG_GET_DEVICE_INFO, none},
    {KVT_DPLL_DRIVER_MSG_TAKE_HW_NCO_CONTROL, none},
    {KVT_DPLL_DRIVER_MSG_RETURN_HW_NCO_CONTROL, none},
    {KVT_DPLL_DRIVER_MSG_SET_FREQ,
     [](kvt_DpllDriverMsgInS &i, std::mt19937 &r) { i.args.setFreq.freqOffsetInppt = static_cast<int32_t>(r() % 200000) - 100000; }},
    {KVT_DPLL_DRIVER_MSG_GET_FREQ_I_OR_P, [](kvt_DpllDriverMsgInS &i, std::mt19937 &) { i.args.getFreqIorP.memPart = 0; }},
    {KVT_DPLL_DRIVER_MSG_GET_HW_LOCK_STATUS, none},
    {KVT_DPLL_DRIVER_MSG_GET_HW_MANUAL_FREERUN_STATUS, none},
    {KVT_DPLL_DRIVER_MSG_GET_HW_MANUAL_HOLDOVER_STATUS, none},
    {KVT_DPLL_DRIVER_MSG_GET_HW_SYNC_INPUT_EN_STATUS, none},
    {KVT_DPLL_DRIVER_MSG_GET_HW_OUT_OF_RANGE_STATUS, none},
    {KVT_DPLL_DRIVER_MSG_CURRENT_REF_GET, none},
    {KVT_DPLL_DRIVER_MSG_GET_STEP_TIME_ACTIVE, none},
    {KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_ENABLE, none},
    {KVT_DPLL_DRIVER_MSG_PHASE_STEP_OUTPUT_IS_HP, none},
    {KVT_DPLL_DRIVER_MSG_GET_OUTPUT_CLOCKS_FREQ, none},
    {KVT_DPLL_DRIVER_MSG_GET_PHASE_STEP_RESOLUTIONS_FREQ, none},
    {KVT_DPLL_DRIVER_MSG_GET_SW_HYBRID_TRANSIENT_STATUS, none},
    {KVT_DPLL_DRIVER_MSG_SET_SW_HYBRID_TRANSIENT_STATUS,
     [](kvt_DpllDriverMsgInS &i, std::mt19937 &r) { i.args.setSwHybridTransient.transientType = r() % 3; }},
    {KVT_DPLL_DRIVER_MSG_GET_HW_HOLDOVER_READY, [](kvt_DpllDriverMsgInS &i, std::mt19937 &) { i.args.getHwHoldoverReady.dpllId = 1; }},
    {KVT_DPLL_DRIVER_MSG_GET_MODIFY_STEP_TIME_NS,
     [](kvt_DpllDriverMsgInS &i, std::mt19937 &) { i.args.getModifyStepTimeNs.deltaTime = 1000; }},
    {KVT_DPLL_DRIVER_MSG_REGISTER_TOD_DONE_FUNC,
     [](kvt_DpllDriverMsgInS &i, std::mt19937 &r) { i.args.registerTodDoneFunc.stepDoneFn = r() % 2 ? stepDoneNothing : nullptr; }},
    {KVT_DPLL_DRIVER_MSG_SET_MODE_HOLDOVER_FREQ_OFFSET,
     [](kvt_DpllDriverMsgInS &i, std::mt19937 &r) {
         i.args.setModeHoldoverFreqOffset.lastDfValue = static_cast<int32_t>(r() % 1000);
         i.args.setModeHoldoverFreqOffset.algHOFreq = static_cast<int32_t>(r() % 1000);
         i.args.setModeHoldoverFreqOffset.algHOValid = r() % 2;
     }},
};

TEST(DpllRouterStress, ConcurrentRouterCallsOnOneInstance)
{
    kvt_VirtualTimeS vt;
    kvt_VirtualTimeSet(&vt, 1000 * KVT_NS_PER_SEC);
    kvt_ParamsS *p = nullptr;
    kvt_TestDpllOpen(&vt, 0, 1, &p);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(kvt_DpllKaPhaseStepMaskSet(p, KVT_OUTPUT_TYPE_HP, 5, 1), KVT_OK);
    ASSERT_EQ(kvt_DpllKaOutputThatDrivesTimeStamperSet(p, KVT_OUTPUT_TYPE_HP, 5), KVT_OK);

    const auto until = Clock::now() + std::chrono::duration<double>(kvt_TestStressSeconds());
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<uint32_t>(t + 1));
            while (!stop) {
                const Msg &m = kMsgs[rng() % std::size(kMsgs)];
                kvt_DpllDriverMsgInS in{};
                kvt_DpllDriverMsgOutS out{};
                in.msgType = m.type;
                m.args(in, rng);
                (void)kvt_DpllKa1MsgRouter(p, &in, &out);
                calls.fetch_add(1, std::memory_order_relaxed);
            }
        });
    /* The model's time moves on meanwhile. */
    while (Clock::now() < until) {
        kvt_VirtualTimeAdvance(&vt, 10 * (KVT_NS_PER_SEC / 1000));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    for (auto &th : threads)
        th.join();
    EXPECT_GT(calls.load(), 100u);
    /* Every call was counted (the counters are the instance's). */
    uint64_t counted = 0;
    for (uint32_t m = 0; m < KVT_DPLL_DRIVER_MSG_COUNT; ++m)
        counted += p->msgCount[m];
    EXPECT_EQ(counted, calls.load());

    kvt_DpllKaParamsClose(p);
    kvt_DpllKaParamsMutexDelete(p);
    kvt_FreeDeviceInstance(&p);
    kvt_CloseApi();
    kvt_DpllSimStop();
}

} // namespace
