/* The user message router, the time operations on the PHC time engine,
 * the custom DPLL driver router and the small engine helpers around them. */
#include "kvt_ExamplePkrRouter.h"

#include <array>
#include <numeric>

#include "kvt_Error.h"
#include "kvt_ExamplePkrCfg.h"
#include "kvt_OrvTimeSyncEngine.h"
#include "kvt_Trace.h"

namespace {

constexpr uint32_t NS_PER_SEC = 1000000000u;

/* The zero-step counter and the adjustment-modifier setting. */
std::atomic<uint32_t> zeroStepCount{0};
// Zeroed at program start. exampleAdjModifier passes the values on only while the type is 2.
kvt_PkrAdjModifierS adjModifierSetting{};

// The stand-by answer when no operations are installed. An offset of 0 lies below
// ZERO_STEP_MIN_OFFSET_NS, so with it a zero step request remains without effect.
int32_t noOffsetFromMaster(void)
{
    return 0;
}

constexpr examplePkrRouterOpsS DEFAULT_OPS = {noOffsetFromMaster};
// Never null, since examplePkrRouterOpsSet replaces a null with the defaults;
// examplePkrStepTimeTsu therefore calls through it without a test. Being atomic, a change is seen
// either entirely or not at all.
std::atomic<const examplePkrRouterOpsS *> routerOps{&DEFAULT_OPS};

/* Every N-th zero step request is the one that may act. */
constexpr uint32_t ZERO_STEP_PERIOD = 5;
// The comparison is signed, so a negative offset does not reach it however large it is.
constexpr int32_t ZERO_STEP_MIN_OFFSET_NS = 5;

} // namespace

void examplePkrRouterOpsSet(const examplePkrRouterOpsS *ops)
{
    // Only the pointer is kept, so the caller's structure and the function in it must stay alive
    // for as long as they are installed. Null brings the defaults back.
    routerOps.store(ops != nullptr ? ops : &DEFAULT_OPS);
}

void examplePkrNsCarry(kvt_U64S *seconds, uint32_t *nanoseconds)
{
    // With either pointer missing nothing is carried. Otherwise 7 s and 2500000000 ns become 9 s
    // and 500000000 ns; a 32-bit nanosecond count can carry 4 seconds at most.
    if (seconds == nullptr || nanoseconds == nullptr)
        return;
    /* Whole seconds leave the nanoseconds, 1000000000 included. */
    if (*nanoseconds >= NS_PER_SEC) {
        *seconds = kvt_U64FromNative(kvt_U64ToNative(*seconds) + *nanoseconds / NS_PER_SEC);
        *nanoseconds %= NS_PER_SEC;
    }
}

uint32_t examplePkrZeroStepCountGet(void)
{
    // Counts the zero step requests since the last one that acted, because examplePkrStepTimeTsu
    // sets the counter back to 0 then.
    return zeroStepCount.load();
}

/* ---- User message router ------------------------------------------------------------- */

kvt_StatusE UserMsgRouter(void *hwParams, const kvt_PkrUserMsgInS *inData, kvt_PkrUserMsgOutS *outData)
{
    // The cases below read inData and write outData without further tests.
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(hwParams), KVT_POINTER_ARG(inData), KVT_POINTER_ARG(outData));
    kvt_StatusE status = KVT_OK;
    switch (inData->msgType) {
    case KVT_PKR_USER_MSG_SET_TIME:
        status = examplePkrSetTimeTsu(hwParams, inData->seconds, inData->nanoseconds, inData->flag);
        break;
    case KVT_PKR_USER_MSG_STEP_TIME:
        // A step message carries its signed nanoseconds in the high word of the seconds. The cast
        // restores the sign, so 0xFFFFFF9C becomes -100.
        status = examplePkrStepTimeTsu(hwParams, static_cast<int32_t>(inData->seconds.hi));
        break;
    case KVT_PKR_USER_MSG_ADJUST_TIME:
        status = examplePkrAdjustTimeTsu(hwParams, inData->seconds, inData->nanoseconds, inData->flag);
        break;
    // Accepted without any action: the status stays KVT_OK and the call is still traced below,
    // number 4 with a text of its own.
    case 3:
    case 4:
    case 5:
        break;
    case KVT_PKR_USER_MSG_ADJ_MODIFIER:
        // The one message that is answered through outData; the others report by status alone.
        status = exampleAdjModifier(hwParams, &outData->adjModifier);
        break;
    default:
        // Leaves at once, so an unknown message does not get the trace line below.
        return KVT_UNKNOWN_MESSAGE;
    }
    kvt_TraceLog(KVT_TRACE_MOD_DPLL, 2,
                 inData->msgType == 4 ? "ApplicationVinxMsgRouter: s=%d  hwP=%p  msg=%d"
                                      : "UserMsgRouter: s=%d  hwP=%p  msg=%d",
                 kvt_W(status), kvt_W(hwParams), kvt_W(inData->msgType));
    return status;
}

// The device argument is ignored, because the time is set on the PHC time engine and not on the
// device.
kvt_StatusE examplePkrSetTimeTsu(void *, kvt_U64S seconds, uint32_t nanoseconds, uint32_t flag)
{
    static constexpr const char *NAME = "examplePkrSetTimeTsu";
    static constexpr const char *LINE = "%s(): Set time %u:%u.%09u set time in progress";
    // The same event is traced under three modules, so it shows up in whichever of them is
    // enabled.
    kvt_TraceLog(KVT_TRACE_MOD_BOARD_TIME, 1, LINE, kvt_W(NAME), kvt_W(seconds.hi), kvt_W(seconds.lo),
                 kvt_W(nanoseconds));
    kvt_TraceLog(KVT_TRACE_MOD_DPLL_STEP, 1, LINE, kvt_W(NAME), kvt_W(seconds.hi), kvt_W(seconds.lo),
                 kvt_W(nanoseconds));
    kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 2, "%s(): >>>>>>>>>Set time %u:%u.%09u set time in progress", kvt_W(NAME),
                 kvt_W(seconds.hi), kvt_W(seconds.lo), kvt_W(nanoseconds));
    // Seconds, nanoseconds and flag go through unchanged. No carry is made here, so the
    // nanoseconds arrive at the time engine as the caller gave them.
    const kvt_StatusE status = kvt_PHXQ_set_time_delta(seconds, nanoseconds, flag);
    if (status != KVT_OK)
        kvt_TraceAlways("examplePkrSetTimeTsu: ERROR kvt_PHXQ_set_time_delta returned status %d", kvt_W(status));
    return status;
}

kvt_StatusE examplePkrStepTimeTsu(void *hwParams, int32_t deltaNs)
{
    static constexpr const char *NAME = "examplePkrStepTimeTsu";
    static constexpr const char *LINE = "%s(): Step time %09u Step time in progress";
    kvt_TraceLog(KVT_TRACE_MOD_BOARD_TIME, 1, LINE, kvt_W(NAME), kvt_W(deltaNs));
    // A real step goes straight to the time engine and leaves the zero step counter as it is.
    if (deltaNs != 0) {
        kvt_TraceLog(KVT_TRACE_MOD_DPLL_STEP, 1, LINE, kvt_W(NAME), kvt_W(deltaNs));
        return kvt_PHXQ_step_time_ns(deltaNs);
    }

    // Read on each zero request, because the no-op line below prints the offset too.
    const int32_t offsetNs = routerOps.load()->offsetFromMasterGet();
    // fetch_add returns the old value, so adding 1 gives the number of this request.
    const uint32_t count = zeroStepCount.fetch_add(1) + 1;
    // With an offset of 8 ns the requests 1 to 4 are no-ops and the fifth acts. With an offset of
    // 3 ns the fifth is a no-op too, the count goes on, and the next chance is the tenth.
    if (count % ZERO_STEP_PERIOD == 0 && offsetNs >= ZERO_STEP_MIN_OFFSET_NS) {
        // Starts the next round of five, before it is known whether the calls below succeed.
        zeroStepCount.store(0);
        kvt_PkrCGUOffsetS offset{};
        kvt_StatusE status = kvt_PkrGetCGUOffset(hwParams, &offset);
        if (status == KVT_OK) {
            kvt_TraceAlways("%s(): CGU offset ::%u.%09u", kvt_W(NAME), kvt_W(offset.seconds.lo),
                            kvt_W(offset.nanoseconds));
            // The offset that was read is written back with its nanoseconds below one second, any
            // whole seconds having been moved to the seconds first.
            examplePkrNsCarry(&offset.seconds, &offset.nanoseconds);
            status = kvt_PkrSetCGUOffset(hwParams, offset.seconds, offset.nanoseconds);
        }
        kvt_TraceLog(KVT_TRACE_MOD_DPLL_STEP, 1, LINE, kvt_W(NAME), 0);
        // If the offset could not be read or written back, the time engine is not called.
        if (status != KVT_OK)
            return status;
        return kvt_PHXQ_step_time_ns(0);
    }
    static constexpr const char *NOOP =
        "%s(): 0 deltaNs step time requested. applyCount=%d(MOD5=%d) offsetNsec=%09d Treated as NOOP";
    kvt_TraceLog(KVT_TRACE_MOD_DPLL_STEP, 1, NOOP, kvt_W(NAME), kvt_W(count), kvt_W(count % ZERO_STEP_PERIOD),
                 kvt_W(offsetNs));
    kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 1, NOOP, kvt_W(NAME), kvt_W(count), kvt_W(count % ZERO_STEP_PERIOD),
                 kvt_W(offsetNs));
    // A skipped zero step counts as success, so the caller cannot tell it from one that acted.
    return KVT_OK;
}

kvt_StatusE examplePkrAdjustTimeTsu(void *hwParams, kvt_U64S seconds, uint32_t nanoseconds, uint32_t flag)
{
    // With whole seconds the request takes the set-time path, and the flag is passed along for the
    // time engine to interpret. Only a request below one second's worth of seconds is handled as a
    // step.
    if (seconds.hi != 0 || seconds.lo != 0)
        return examplePkrSetTimeTsu(hwParams, seconds, nanoseconds, flag);
    /* A nanosecond count above the signed range is no time adjustment. */
    if (nanoseconds > static_cast<uint32_t>(INT32_MAX))
        return KVT_PARAMETER_INVALID;
    // The check above keeps the value within 0 to INT32_MAX, so both this cast and the negation
    // below are free of overflow.
    const int32_t ns = static_cast<int32_t>(nanoseconds);
    // A flag of 1 makes the step negative, any other value positive: 250 ns with flag 1 steps by
    // -250. Zero nanoseconds end up as a counted zero step request.
    return examplePkrStepTimeTsu(hwParams, flag == 1 ? -ns : ns);
}

kvt_StatusE exampleAdjModifier(void *hwParams, kvt_PkrAdjModifierS *adjModifierData)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(hwParams), KVT_POINTER_ARG(adjModifierData));
    adjModifierData->type = adjModifierSetting.type;
    // For other types the values are left as the caller had them, so they may be read only when
    // the type comes back as 2.
    if (adjModifierSetting.type == 2) {
        for (uint32_t i = 0; i < 5; ++i)
            adjModifierData->values[i] = adjModifierSetting.values[i];
    }
    // This test comes last because it overrides the configured type. The function still returns
    // KVT_OK, so the refusal is visible only in the type of 1.
    if (kvt_PHXQ_get_step_time_ready() == KVT_FALSE) {
        adjModifierData->type = 1;
        kvt_TraceAlways("exampleAdjModifier: kvt_PHXQ_get_step_time_ready returned FALSE, rejecting 1Hz adjustment");
    }
    return KVT_OK;
}

/* ---- Custom DPLL driver router ------------------------------------------------------- */

std::atomic<uint32_t> exampleDcoAdjustTimeReadable{1};

namespace {

/* How the custom router answers one message number. */
enum class CustomAnswerE : uint8_t {
    // Appears only in the level 4 call trace that counted messages get. It is the default for each
    // number that customAnswers does not list.
    UNSUPPORTED_SILENT, /* 2043 without a log */
    UNSUPPORTED_LOGGED, /* 2043, logged */
    OK,                 /* 0, no action */
    DEVICE_INFO,
    SET_FREQ,
    // The word is written through the lockStatus member, whichever of the messages asked.
    ZERO_WORD,          /* status word 0 */
    DCO_READABLE,
    // The holdover values are traced and otherwise not used.
    HOLDOVER_OFFSET,
};

// Starts from the silent refusal for each number and then overwrites the exceptions. When a number
// is listed twice, the later assignment wins.
constexpr std::array<CustomAnswerE, KVT_DPLL_DRIVER_MSG_COUNT> customAnswers()
{
    std::array<CustomAnswerE, KVT_DPLL_DRIVER_MSG_COUNT> t{};
    t.fill(CustomAnswerE::UNSUPPORTED_SILENT);
    for (uint32_t m : {8u, 13u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 24u, 27u, 28u, 29u, 30u, 31u, 32u, 37u, 39u, 41u,
                       43u, 44u, 45u, 46u})
        t[m] = CustomAnswerE::UNSUPPORTED_LOGGED;
    for (uint32_t m : {1u, 3u, 4u, 5u, 6u, 7u, 47u, 51u})
        t[m] = CustomAnswerE::OK;
    t[0] = CustomAnswerE::DEVICE_INFO;
    t[2] = CustomAnswerE::SET_FREQ;
    for (uint32_t m : {9u, 10u, 11u, 12u, 35u})
        t[m] = CustomAnswerE::ZERO_WORD;
    t[48] = CustomAnswerE::DCO_READABLE;
    t[73] = CustomAnswerE::HOLDOVER_OFFSET;
    return t;
}

// Built at compile time, so a message number beyond the table in one of the lists above stops the
// build instead of writing outside the array.
constexpr auto CUSTOM_ANSWERS = customAnswers();

} // namespace

kvt_StatusE kvt_DpllCustomMsgRouter(void *hwParams, const kvt_DpllDriverMsgInS *inData,
                                    kvt_DpllDriverMsgOutS *outData)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(hwParams), KVT_POINTER_ARG(inData), KVT_POINTER_ARG(outData));
    // The caller must pass a kvt_ParamsS here, since its message counters are updated below.
    kvt_ParamsS *device = static_cast<kvt_ParamsS *>(hwParams);
    const uint32_t msg = inData->msgType;
    // Stays in force for numbers beyond the table. These are refused with a log line but are
    // neither counted nor looked up.
    CustomAnswerE answer = CustomAnswerE::UNSUPPORTED_LOGGED;
    if (msg < KVT_DPLL_DRIVER_MSG_COUNT) {
        // The message number also indexes the counters of the device, so a larger table would need
        // more counters there.
        static_assert(KVT_DPLL_DRIVER_MSG_COUNT <= KVT_PARAMS_MSG_COUNTERS);
        // The counter is a plain field, and the atomic reference keeps calls from several tasks
        // from losing a count. Relaxed order is enough because the number only goes into the
        // trace.
        const uint32_t count =
            std::atomic_ref<uint32_t>(device->msgCount[msg]).fetch_add(1, std::memory_order_relaxed) + 1;
        kvt_TraceLog(KVT_TRACE_MOD_DPLL, 4, "DpllCustomMsgRouter Call: hwP=%p  msg=%d #=%u", kvt_W(hwParams),
                     kvt_W(msg), kvt_W(count));
        answer = CUSTOM_ANSWERS[msg];
    }
    switch (answer) {
    case CustomAnswerE::DEVICE_INFO:
        outData->result.getDeviceInfo = {KVT_DEVICE_TYPE_CUSTOM, 0, 0};
        return KVT_OK;
    // The frequency in the request is not read; the caller is told KVT_OK.
    case CustomAnswerE::SET_FREQ:
        (void)kvt_PkrGetHwDcoResolutionInPpt();
        return KVT_OK;
    case CustomAnswerE::ZERO_WORD:
        outData->result.lockStatus.value = 0;
        return KVT_OK;
    case CustomAnswerE::DCO_READABLE:
        // The same switch that examplePkrDcoAdjustTimeReadableGet reports, so both ways of asking
        // agree.
        outData->result.lockStatus.value = exampleDcoAdjustTimeReadable.load();
        return KVT_OK;
    case CustomAnswerE::HOLDOVER_OFFSET: {
        const kvt_DpllDrvArgHoldoverS &h = inData->args.setModeHoldoverFreqOffset;
        kvt_TraceLog(KVT_TRACE_MOD_DPLL, 3, "kvt_DpllCustomMsgRouter: lastServerId=%u", kvt_W(h.lastServerId));
        kvt_TraceLog(KVT_TRACE_MOD_DPLL, 3, "kvt_DpllCustomMsgRouter: lastDfValue=%d", kvt_W(h.lastDfValue));
        kvt_TraceLog(KVT_TRACE_MOD_DPLL, 3, "kvt_DpllCustomMsgRouter: algHOFreq=%d algHOValid=%s", kvt_W(h.algHOFreq),
                     kvt_W(h.algHOValid != 0 ? "true" : "false"));
        return KVT_OK;
    }
    case CustomAnswerE::OK:
        return KVT_OK;
    case CustomAnswerE::UNSUPPORTED_LOGGED:
        kvt_TraceLog(KVT_TRACE_MOD_DPLL, 3, "DpllCustomMsgRouter: s=%d  hwP=%p  msg=%d", kvt_W(KVT_UNKNOWN_MESSAGE),
                     kvt_W(hwParams), kvt_W(msg));
        return KVT_UNKNOWN_MESSAGE;
    // Leaves the switch for the common refusal at the end, which returns the same status as the
    // logged case.
    case CustomAnswerE::UNSUPPORTED_SILENT:
        break;
    }
    return KVT_UNKNOWN_MESSAGE;
}

/* ---- Step-time resolution -------------------------------------------------------------- */

uint32_t examplePkrLcm(uint32_t a, uint32_t b)
{
    // A zero operand has no useful multiple. The 0 returned for it is refused by limitInRange.
    if (a == 0 || b == 0)
        return 0;
    if (a == b)
        return a;
    // Dividing before multiplying in 64 bits cannot overflow for 32-bit operands. For 8 and 10
    // this is 8 / 2 * 10 = 40.
    const uint64_t lcm = static_cast<uint64_t>(a) / std::gcd(a, b) * b;
    /* A multiple beyond 32 bits stays the largest word: every limit refuses it. */
    return lcm > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(lcm);
}

kvt_StatusE examplePkrClockPeriodStep(uint32_t frequencyHz, uint32_t *periodNs, uint32_t *stepNs)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(periodNs), KVT_POINTER_ARG(stepNs));
    // Keeps the divisions below from dividing by zero. Neither output is written in that case.
    if (frequencyHz == 0)
        return KVT_PARAMETER_INVALID;
    *periodNs = NS_PER_SEC / frequencyHz;
    // The search works in picoseconds because many clock periods are not whole nanoseconds. The
    // largest product, 1000 times this value, fits easily into 64 bits.
    constexpr uint64_t PS_PER_SEC = 1000000000000ull;
    // Looks for the smallest number of clock periods that fills whole nanoseconds. At 156250000 Hz
    // a period is 6400 ps, so *periodNs is cut to 6, and k = 5 gives 32000 ps and a step of 32 ns.
    // At 25000000 Hz k = 1 already gives 40 ns.
    for (uint64_t k = 1; k <= 1000; ++k) {
        // The division cuts off fractions of a picosecond, so a multiple that lies less than 1 ps
        // above a whole nanosecond is accepted as well.
        const uint64_t ps = k * PS_PER_SEC / frequencyHz;
        if (ps % 1000 == 0) {
            const uint64_t step = ps / 1000;
            *stepNs = step > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(step);
            return KVT_OK;
        }
    }
    // No multiple up to 1000 periods fits. *periodNs has been written by then, but *stepNs has
    // not.
    return KVT_PARAMETER_INVALID;
}

namespace {

/* The LCM of the steps of the device's non-zero frequencies into *limit;
 * KVT_PARAMETER_INVALID (logged with what) at the first that fails. */
kvt_StatusE frequenciesLimit(const uint32_t (&freqHz)[KVT_DPLL_DRIVER_MSG_NUM_FREQS], const char *failure,
                             uint32_t *limit)
{
    for (uint32_t f : freqHz) {
        // Zero marks an unused slot. With all slots unused, *limit keeps the value the caller
        // started with.
        if (f == 0)
            continue;
        uint32_t period = 0;
        uint32_t step = 0;
        const kvt_StatusE s = examplePkrClockPeriodStep(f, &period, &step);
        // A single step has to stay below the maximum, whereas the combined value checked by
        // limitInRange may be equal to it. The accumulated *limit is not checked in this loop,
        // that is left to the caller.
        if (s != KVT_OK || step > EXAMPLE_STEP_TIME_RESOLUTION_MAX_NS - 1) {
            kvt_TraceAlways(failure, kvt_W(f), kvt_W(step));
            return KVT_PARAMETER_INVALID;
        }
        *limit = examplePkrLcm(*limit, step);
    }
    return KVT_OK;
}

bool limitInRange(uint32_t v)
{
    // Refuses both special results of examplePkrLcm, the 0 for a zero operand and, being above the
    // limit, the largest word for an overflow.
    return v >= 1 && v <= EXAMPLE_STEP_TIME_RESOLUTION_MAX_NS;
}

} // namespace

kvt_StatusE examplePkrRecalculateStepTimeResolution(void *hwParams, uint32_t *newStepTimeResolutionNs)
{
    // 1 is neutral for the least common multiple, so a limit without any frequency does not
    // influence the result. It also gives the failure lines at the end defined values when an
    // early step fails.
    uint32_t user = 1;
    uint32_t device = 1;
    uint32_t output = 1;
    kvt_StatusE status = KVT_OK;
    // Tested by hand, so that a null pointer also passes through the failure lines at the end of
    // the function. From here on each step runs only while the status is KVT_OK, and the first
    // failure is the one returned.
    if (hwParams == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: hwParams");
        status = KVT_INVALID_POINTER;
    } else if (newStepTimeResolutionNs == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: newStepTimeResolutionNs");
        status = KVT_INVALID_POINTER;
    }
    uint32_t freqs[KVT_DPLL_DRIVER_MSG_NUM_FREQS] = {};
    if (status == KVT_OK)
        status = kvt_PkrGetUserStepTimeResolution(hwParams, &user);
    if (status == KVT_OK)
        status = kvt_PkrGetPhaseStepResolutionsFreq(hwParams, freqs);
    if (status == KVT_OK)
        status = frequenciesLimit(freqs, "Error: StepTime resolution calculation failed for %d Hz, outputPeriodNs=%d",
                                  &device);
    if (status == KVT_OK) {
        uint32_t outs[KVT_DPLL_DRIVER_MSG_NUM_FREQS] = {};
        status = kvt_PkrGetOutputClocksFreq(hwParams, outs);
        if (status == KVT_OK)
            status = frequenciesLimit(outs, "Error: output clock period calculation failed for %d Hz, outputPeriodNs=%d",
                                      &output);
    }
    uint32_t resolution = 0;
    if (status == KVT_OK) {
        // Each of the three limits is tested alone first, because a 0 or an overflowed value must
        // not enter the combination.
        if (!limitInRange(user) || !limitInRange(device) || !limitInRange(output)) {
            status = KVT_PARAMETER_INVALID;
        } else {
            // The result is a multiple of all three limits: 4, 10 and 32 give 20 for the first two
            // and then 160.
            resolution = examplePkrLcm(examplePkrLcm(user, device), output);
            // Limits that are each in range can still have a common multiple beyond it.
            if (resolution > EXAMPLE_STEP_TIME_RESOLUTION_MAX_NS) {
                kvt_TraceAlways("Error: new StepTime resolution %u ns is greater than allowable limit of %u ns.",
                                kvt_W(resolution), kvt_W(EXAMPLE_STEP_TIME_RESOLUTION_MAX_NS));
                status = KVT_PARAMETER_INVALID;
            }
        }
    }
    // The engine is asked before the output is written, so *newStepTimeResolutionNs changes only
    // when the engine has accepted the value.
    if (status == KVT_OK)
        status = kvt_PkrSetStepTimeResolution(hwParams, resolution);
    if (status == KVT_OK) {
        *newStepTimeResolutionNs = resolution;
        kvt_TraceLog(KVT_TRACE_MOD_DPLL, 2,
                     "examplePkrRecalculateStepTimeResolution: success, setting StepTime resolution to %u ns.",
                     kvt_W(resolution));
        kvt_TraceLog(KVT_TRACE_MOD_DPLL, 2,
                     "   currUserStepTimeResNs = %d, currDeviceLimitStepTimeResNs = %d, "
                     "currOutputClkPeriodStepTimeResNs = %d",
                     kvt_W(user), kvt_W(device), kvt_W(output));
        return KVT_OK;
    }
    // Reached by any failure above. The limits printed next show how far the calculation came, a 1
    // possibly meaning that the limit was not determined.
    kvt_TraceAlways("examplePkrRecalculateStepTimeResolution: failure, StepTime resolution not reset, status=%d",
                    kvt_W(status));
    kvt_TraceAlways("   currUserStepTimeResNs=%d, currDeviceLimitStepTimeResNs=%d, currOutputClkPeriodStepTimeResNs=%d",
                    kvt_W(user), kvt_W(device), kvt_W(output));
    return status;
}

/* ---- Engine feeds and switches ------------------------------------------------------------ */

kvt_StatusE examplePkrTimestampFeed(void *hwParams, uint16_t serverId, const kvt_TimeStampS *txTs,
                                    const kvt_TimeStampS *rxTs, uint32_t forward)
{
    // Only the two timestamps are tested, since they are copied here; hwParams is handed to the
    // engine as it is.
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(txTs), KVT_POINTER_ARG(rxTs));
    // Zeroed, so members that are not set below have a defined value.
    kvt_PkrTimestampS pair{};
    pair.serverId = serverId;
    pair.rxTs = *rxTs;
    pair.txTs = *txTs;
    pair.bForward = forward;
    return kvt_PkrProcessTimestamp(hwParams, &pair);
}

kvt_StatusE examplePkrAppMsgDispatch(void *hwParams, uint16_t serverId, const kvt_PkrAppMsgS *message)
{
    uint32_t enabled = 0;
    // The null test comes first, before the engine is asked. A missing message, a failed query and
    // disabled handling all end quietly with KVT_OK.
    if (message == nullptr || kvt_PkrMsgHandlingEnabledGet(hwParams, &enabled) != KVT_OK || enabled == 0)
        return KVT_OK;
    // Word 0 holds the kind, and for kind 0 word 2 holds the sub-kind. Kind 2 and other values
    // without a case are ignored.
    switch (message->words[0]) {
    case 0:
        switch (message->words[2]) {
        case 0:
        case 1:
            (void)kvt_PkrHandleMsgKind0(hwParams, serverId, message);
            break;
        // The preparation with word 7 runs before the handler of the same message. Its result is
        // ignored, so the handler runs even if it failed.
        case 2:
            (void)kvt_PkrMsgKind0Sub2Prepare(hwParams, message->words[7]);
            (void)kvt_PkrHandleMsgKind0Sub2(hwParams, serverId, message);
            break;
        case 3:
            (void)kvt_PkrHandleMsgKind0Sub3(hwParams);
            break;
        default:
            break;
        }
        break;
    case 1:
        (void)kvt_PkrHandleMsgKind1(hwParams, serverId, message);
        break;
    case 3:
        (void)kvt_PkrHandleMsgKind3(hwParams, serverId, message);
        break;
    case 4:
        (void)kvt_PkrHandleMsgKind4(hwParams, serverId, message);
        break;
    default:
        break;
    }
    // The results of the handlers are dropped, so KVT_OK does not say that the message was
    // processed.
    return KVT_OK;
}

kvt_StatusE examplePkrProxySwitch(void *hwParamsActive, void *hwParamsActiveStandby, void *hwParamsMonitor,
                                  void *hwParamsMonitorStandby, uint16_t serverId)
{
    // Logs a failure and lets the sequence go on, so one failing call does not leave the remaining
    // devices unswitched.
    auto step = [](kvt_StatusE status, const char *failure) {
        if (status != KVT_OK)
            kvt_TraceAlways(failure, kvt_W(status));
    };
    // The order matters: the active device goes into holdover first, then sending is switched off
    // on the active pair and receiving on the monitor pair. Only after that are the opposite
    // directions switched on, so the old senders are told to stop before the new ones start.
    step(kvt_PkrSetHoldover(hwParamsActive, KVT_TRUE), "kvt_PkrSetHoldover() hwParamsActive failed with status = %lu");
    step(kvt_PkrSetProxyTxDisabled(hwParamsActive), "kvt_PkrSetProxyTxDisabled() hwParamsActive failed with status = %lu");
    step(kvt_PkrSetProxyTxDisabled(hwParamsActiveStandby),
         "kvt_PkrSetProxyTxDisabled() hwParamsActiveStandby failed with status = %lu");
    step(kvt_PkrSetProxyRxDisabled(hwParamsMonitor), "kvt_PkrSetProxyRxDisabled() hwParamsMonitor failed with status = %lu");
    step(kvt_PkrSetProxyRxDisabled(hwParamsMonitorStandby),
         "kvt_PkrSetProxyRxDisabled() hwParamsMonitorStandby failed with status = %lu");
    // Done while receiving is already off and sending not yet on for the monitor device. This is
    // the only step that uses the server id.
    step(kvt_PkrSetServerMode(hwParamsMonitor, serverId, 0), "kvt_PkrSetServerMode() failed with status = %lu");
    // From here the roles are exchanged: the monitor pair sends and the active pair receives.
    step(kvt_PkrSetProxyTxEnabled(hwParamsMonitor), "kvt_PkrSetProxyTxEnabled() hwParamsMonitor failed with status = %lu");
    step(kvt_PkrSetProxyTxEnabled(hwParamsMonitorStandby),
         "kvt_PkrSetProxyTxEnabled() hwParamsMonitorStandby failed with status = %lu");
    step(kvt_PkrSetProxyRxEnabled(hwParamsActive), "kvt_PkrSetProxyRxEnabled() hwParamsActive failed with status = %lu");
    step(kvt_PkrSetProxyRxEnabled(hwParamsActiveStandby),
         "kvt_PkrSetProxyRxEnabled() hwParamsActiveStandby failed with status = %lu");
    // Failures are visible in the trace only; the caller gets KVT_OK in each case.
    return KVT_OK;
}

/* ---- Oscillator stubs ----------------------------------------------------------------------- */

kvt_StatusE examplePkrDcoGetFreq(void *, int32_t *freqOffsetInPartsPerTrillion)
{
    // A null pointer gives KVT_PARAMETER_INVALID here. With a valid pointer the value is left as
    // the caller set it.
    if (freqOffsetInPartsPerTrillion == nullptr) {
        kvt_TraceAlways("examplePkrDcoGetFreq: Null freqOffsetInPartsPerTrillion pointer; Abort!");
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

kvt_StatusE examplePkrDcoSetFreq(void *, int32_t)
{
    (void)kvt_PkrGetHwDcoResolutionInPpt();
    return KVT_OK;
}

namespace {
kvt_StatusE dcoZero(uint32_t *value)
{
    // Shared by the five stub getters below. A null pointer is accepted and still answered with
    // KVT_OK.
    if (value != nullptr)
        *value = 0;
    return KVT_OK;
}
} // namespace

kvt_StatusE examplePkrDcoStubGet1(void *, uint32_t *value)
{
    return dcoZero(value);
}
kvt_StatusE examplePkrDcoStubGet2(void *, uint32_t *value)
{
    return dcoZero(value);
}
kvt_StatusE examplePkrDcoStubGet3(void *, uint32_t *value)
{
    return dcoZero(value);
}
kvt_StatusE examplePkrDcoStubGet4(void *, uint32_t *value)
{
    return dcoZero(value);
}
kvt_StatusE examplePkrDcoStubGet5(void *, uint32_t *value)
{
    return dcoZero(value);
}

kvt_StatusE examplePkrDcoAdjustTimeReadableGet(void *, uint32_t, uint32_t *readable)
{
    // The word comes from the switch that the custom driver router also reads. A null pointer is
    // accepted, and the second argument has no influence.
    if (readable != nullptr)
        *readable = exampleDcoAdjustTimeReadable.load();
    return KVT_OK;
}

// This stub and the seven after it do nothing and report success, so a caller cannot take KVT_OK
// as a sign that the hardware was touched.
kvt_StatusE examplePkrDcoStub1(void *)
{
    return KVT_OK;
}
kvt_StatusE examplePkrDcoStub2(void *)
{
    return KVT_OK;
}
kvt_StatusE examplePkrDcoStub3(void *)
{
    return KVT_OK;
}
kvt_StatusE examplePkrDcoStub4(void *)
{
    return KVT_OK;
}
kvt_StatusE examplePkrDcoStub5(void *)
{
    return KVT_OK;
}
kvt_StatusE examplePkrDcoStub6(void *)
{
    return KVT_OK;
}
kvt_StatusE examplePkrDcoStub7(void *)
{
    return KVT_OK;
}
kvt_StatusE examplePkrDcoStub8(void *)
{
    return KVT_OK;
}
