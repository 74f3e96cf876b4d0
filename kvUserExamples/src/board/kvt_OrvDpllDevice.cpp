/* The DPLL device instances and the bandwidth of an external reference input. */
#include "kvt_OrvDpllDevice.h"

#include <cmath>

#include "kvt_DpllDriverMsg.h"
#include "kvt_DpllKa1Router.h"
#include "kvt_DpllKaMode.h"
#include "kvt_Trace.h"

// All three start NULL, so code using a handle has to allow for a device that is not set yet.
kvt_ParamsS *kvt_Params0 = nullptr;
kvt_ParamsS *kvt_Params1 = nullptr;
kvt_ParamsS *kvt_Params2 = nullptr;

// Computes 32 x log10(bandwidth), rounded to nearest: 1 gives 0, 2 gives 10 (from 9.63), 10 gives
// 32 and 100 gives 64. Zero is answered first because its logarithm is not finite; it shares the
// result 0 with a bandwidth of 1.
uint32_t exampleKaCustomBandwidth(uint32_t bandwidth)
{
    if (bandwidth == 0)
        return 0;
    return static_cast<uint32_t>(std::lround(std::log10(static_cast<double>(bandwidth)) * 32.0));
}

kvt_StatusE kvNtwkClkCfgExtRefInput(kvt_ParamsS *params, uint32_t which)
{
    static const char *const FN = "kvNtwkClkCfgExtRefInput";
    if (params == nullptr) {
        kvt_TraceAlways("%s(): NULL kvt_ParamsS pointer", kvt_W(FN));
        return KVT_ERROR;
    }
    // Any value of which other than 1 takes the target bandwidth.
    const uint32_t bandwidth = which == 1 ? EXAMPLE_KA_EXT_REF_BANDWIDTH_1PPS : EXAMPLE_KA_TARGET_BANDWIDTH;
    kvt_StatusE status = kvt_DpllKaBandwidthSet(params, EXAMPLE_KA_BANDWIDTH_CUSTOM);
    if (status == KVT_OK)
        status = kvt_DpllKaBandwidthCustomSet(params, exampleKaCustomBandwidth(bandwidth));
    if (status != KVT_OK) {
        kvt_TraceAlways("%s() failed to set custom BW custBW=%d ", kvt_W(FN), kvt_W(exampleKaCustomBandwidth(bandwidth)));
        return KVT_ERROR;
    }
    kvt_DpllDriverMsgInS in{};
    kvt_DpllDriverMsgOutS out{};
    // Sent only once both bandwidth calls have succeeded.
    in.msgType = KVT_DPLL_DRIVER_MSG_HITLESS_ELEC_SWITCHING_INITIAL;
    in.args.hitlessElecSwitching.refId = 0;
    in.args.hitlessElecSwitching.syncId = -1;
    (void)kvt_DpllKa1MsgRouter(params, &in, &out);
    return KVT_OK;
}
