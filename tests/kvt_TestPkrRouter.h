/* Test helpers of the clock-recovery engine: a driver router that steers a
 * simulated clock directly and records every call, a recording router in
 * front of the Ka driver's router (for a device on the simulated timing
 * device), a user router that records its calls, and notify callbacks that
 * record what they get. */
#ifndef KVT_TEST_PKR_ROUTER_H
#define KVT_TEST_PKR_ROUTER_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "kvt_DpllKa1Router.h"
#include "kvt_Pkr.h"
#include "kvt_SimClock.h"

struct kvt_TestPkrDevice {
    kvt_ParamsS params{};           /* the device handle */
    kvt_SimClockS *clock = nullptr; /* the clock the DPLL makes */
    std::mutex lock;
    std::vector<uint32_t> calls;    /* driver messages in order */
    std::vector<int32_t> freqs;     /* SET_FREQ arguments, ppt */
    std::vector<int32_t> steps;     /* STEP_TIME arguments, ns */
    std::vector<kvt_DpllDrvArgHoldoverS> holdovers; /* message 73 */
    std::vector<uint32_t> unsupported; /* messages answered 2043 */
    kvt_DpllStepDoneFnT stepDone = nullptr;
    std::vector<kvt_PkrUserMsgInS> userCalls;
    std::vector<kvt_PkrCguNotifyS> cgu;
    std::vector<kvt_PkrServerNotifyS> server;
    std::vector<kvt_PkrOneHzNotifyS> oneHz;
    bool callDuringRemove = false;  /* set by a test: calls after this are errors */
    uint32_t callsAfterRemove = 0;

    /* While held, driver router calls wait (as on a hung bus) until released. */
    std::mutex holdLock;
    std::condition_variable holdCv;
    bool held = false;
    uint32_t waiting = 0; /* calls waiting now */

    void hold()
    {
        std::lock_guard<std::mutex> l(holdLock);
        held = true;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> l(holdLock);
            held = false;
        }
        holdCv.notify_all();
    }
    void waitWhileHeld()
    {
        std::unique_lock<std::mutex> l(holdLock);
        waiting++;
        holdCv.notify_all();
        holdCv.wait(l, [this] { return !held; });
        waiting--;
    }
    /* Waits up to seconds for a call to be waiting. */
    bool callWaiting(int seconds)
    {
        std::unique_lock<std::mutex> l(holdLock);
        return holdCv.wait_for(l, std::chrono::seconds(seconds), [this] { return waiting > 0; });
    }

    bool supported(uint32_t msg) const
    {
        for (uint32_t u : unsupported)
            if (u == msg)
                return false;
        return true;
    }
};

/* Recorders bound to a handle that is not their own params (a device
 * instance of the Ka driver). */
inline std::map<void *, kvt_TestPkrDevice *> &kvt_TestPkrBindings()
{
    static std::map<void *, kvt_TestPkrDevice *> m;
    return m;
}
inline std::mutex &kvt_TestPkrBindingsLock()
{
    static std::mutex m;
    return m;
}
/* hw's calls and notifications are recorded in d (NULL: unbind). */
inline void kvt_TestPkrDeviceBind(void *hw, kvt_TestPkrDevice *d)
{
    std::lock_guard<std::mutex> l(kvt_TestPkrBindingsLock());
    if (d == nullptr)
        kvt_TestPkrBindings().erase(hw);
    else
        kvt_TestPkrBindings()[hw] = d;
}

/* The recorder of a handle: the bound one, else the record whose first
 * member params is the handle. */
inline kvt_TestPkrDevice *kvt_TestPkrDeviceOf(void *hw)
{
    {
        std::lock_guard<std::mutex> l(kvt_TestPkrBindingsLock());
        const auto it = kvt_TestPkrBindings().find(hw);
        if (it != kvt_TestPkrBindings().end())
            return it->second;
    }
    return reinterpret_cast<kvt_TestPkrDevice *>(hw);
}

inline kvt_StatusE kvt_TestPkrDriverRouter(void *hw, const kvt_DpllDriverMsgInS *in, kvt_DpllDriverMsgOutS *out)
{
    kvt_TestPkrDevice *d = kvt_TestPkrDeviceOf(hw);
    d->waitWhileHeld();
    std::lock_guard<std::mutex> l(d->lock);
    d->calls.push_back(in->msgType);
    if (d->callDuringRemove)
        d->callsAfterRemove++;
    if (!d->supported(in->msgType))
        return KVT_UNKNOWN_MESSAGE;
    switch (in->msgType) {
    case KVT_DPLL_DRIVER_MSG_GET_DEVICE_INFO:
        out->result.getDeviceInfo = {KVT_DEVICE_TYPE_KA, 0x1234, 0};
        return KVT_OK;
    case KVT_DPLL_DRIVER_MSG_REGISTER_TOD_DONE_FUNC:
        d->stepDone = in->args.registerTodDoneFunc.stepDoneFn;
        return KVT_OK;
    case KVT_DPLL_DRIVER_MSG_TAKE_HW_NCO_CONTROL:
        return KVT_OK;
    case KVT_DPLL_DRIVER_MSG_SET_FREQ:
        d->freqs.push_back(in->args.setFreq.freqOffsetInppt);
        kvt_SimClockNcoSet(d->clock, in->args.setFreq.freqOffsetInppt / 1000.0);
        return KVT_OK;
    case KVT_DPLL_DRIVER_MSG_STEP_TIME:
        d->steps.push_back(in->args.stepTime.deltaTime);
        kvt_SimClockStep(d->clock, in->args.stepTime.deltaTime);
        return KVT_OK;
    case KVT_DPLL_DRIVER_MSG_SET_MODE_HOLDOVER_FREQ_OFFSET: {
        d->holdovers.push_back(in->args.setModeHoldoverFreqOffset);
        const auto &h = in->args.setModeHoldoverFreqOffset;
        kvt_SimClockNcoSet(d->clock, (h.algHOValid == 1 ? h.algHOFreq : h.lastDfValue) / 1000.0);
        return KVT_OK;
    }
    case KVT_DPLL_DRIVER_MSG_GET_HW_LOCK_STATUS:
    case KVT_DPLL_DRIVER_MSG_GET_HW_MANUAL_HOLDOVER_STATUS:
    case KVT_DPLL_DRIVER_MSG_GET_HW_MANUAL_FREERUN_STATUS:
    case KVT_DPLL_DRIVER_MSG_GET_HW_OUT_OF_RANGE_STATUS:
    case KVT_DPLL_DRIVER_MSG_GET_HW_SYNC_INPUT_EN_STATUS:
        out->result.lockStatus.value = 0;
        return KVT_OK;
    default:
        return KVT_UNKNOWN_MESSAGE;
    }
}

/* Records the call, then the Ka driver's router handles it on the device
 * instance hw (bound to its recorder with kvt_TestPkrDeviceBind). */
inline kvt_StatusE kvt_TestPkrKaSpyRouter(void *hw, const kvt_DpllDriverMsgInS *in, kvt_DpllDriverMsgOutS *out)
{
    kvt_TestPkrDevice *d = kvt_TestPkrDeviceOf(hw);
    {
        std::lock_guard<std::mutex> l(d->lock);
        d->calls.push_back(in->msgType);
        if (d->callDuringRemove)
            d->callsAfterRemove++;
        switch (in->msgType) {
        case KVT_DPLL_DRIVER_MSG_SET_FREQ:
            d->freqs.push_back(in->args.setFreq.freqOffsetInppt);
            break;
        case KVT_DPLL_DRIVER_MSG_STEP_TIME:
            d->steps.push_back(in->args.stepTime.deltaTime);
            break;
        case KVT_DPLL_DRIVER_MSG_SET_MODE_HOLDOVER_FREQ_OFFSET:
            d->holdovers.push_back(in->args.setModeHoldoverFreqOffset);
            break;
        case KVT_DPLL_DRIVER_MSG_REGISTER_TOD_DONE_FUNC:
            d->stepDone = in->args.registerTodDoneFunc.stepDoneFn;
            break;
        default:
            break;
        }
    }
    const kvt_StatusE s = kvt_DpllKa1MsgRouter(hw, in, out);
    if (s == KVT_UNKNOWN_MESSAGE) {
        std::lock_guard<std::mutex> l(d->lock);
        d->unsupported.push_back(in->msgType);
    }
    return s;
}

inline kvt_StatusE kvt_TestPkrUserRouter(void *hw, const kvt_PkrUserMsgInS *in, kvt_PkrUserMsgOutS *)
{
    kvt_TestPkrDevice *d = kvt_TestPkrDeviceOf(hw);
    std::lock_guard<std::mutex> l(d->lock);
    d->userCalls.push_back(*in);
    if (d->callDuringRemove)
        d->callsAfterRemove++;
    return KVT_OK;
}

inline void kvt_TestPkrCguNotify(const kvt_PkrNotifyS *n)
{
    kvt_TestPkrDevice *d = kvt_TestPkrDeviceOf(n->cgu.device);
    std::lock_guard<std::mutex> l(d->lock);
    d->cgu.push_back(n->cgu);
    if (d->callDuringRemove)
        d->callsAfterRemove++;
}

inline void kvt_TestPkrServerNotify(const kvt_PkrNotifyS *n)
{
    kvt_TestPkrDevice *d = kvt_TestPkrDeviceOf(n->server.device);
    std::lock_guard<std::mutex> l(d->lock);
    d->server.push_back(n->server);
    if (d->callDuringRemove)
        d->callsAfterRemove++;
}

inline void kvt_TestPkrOneHzNotify(const kvt_PkrNotifyS *n)
{
    kvt_TestPkrDevice *d = kvt_TestPkrDeviceOf(n->oneHz.device);
    std::lock_guard<std::mutex> l(d->lock);
    d->oneHz.push_back(n->oneHz);
}

/* A device record with the test routers and callbacks bound (handle: the
 * device handle when it is not d's own params). */
inline kvt_PkrAddDeviceS kvt_TestPkrDeviceRecord(kvt_TestPkrDevice *d, void *handle = nullptr)
{
    kvt_PkrAddDeviceS r{};
    kvt_PkrAddDeviceStructInit(handle != nullptr ? handle : &d->params, &r);
    r.driverMsgRouter = kvt_TestPkrDriverRouter;
    r.userMsgRouter = kvt_TestPkrUserRouter;
    r.cguNotify = kvt_TestPkrCguNotify;
    r.serverNotify = kvt_TestPkrServerNotify;
    r.oneHzNotify = kvt_TestPkrOneHzNotify;
    return r;
}

inline kvt_PkrAddServerS kvt_TestPkrServerRecord(uint16_t id, bool twoWay = true, int32_t rate = 16)
{
    kvt_PkrAddServerS r{};
    kvt_PkrAddServerStructInit(&r);
    r.serverId = id;
    r.bUseRevPath = twoWay ? KVT_TRUE : KVT_FALSE;
    r.fwdPacketRateType = rate;
    r.revPacketRateType = rate;
    return r;
}

/* A pair record from nanosecond times. */
inline kvt_PkrTimestampS kvt_TestPkrPair(uint16_t id, bool forward, int64_t txNs, int64_t rxNs)
{
    kvt_PkrTimestampS p{};
    p.serverId = id;
    p.bForward = forward ? 1 : 0;
    p.txTs = kvt_NsToTimeStamp(txNs);
    p.rxTs = kvt_NsToTimeStamp(rxNs);
    return p;
}

#endif
