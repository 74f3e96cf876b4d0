/*
 * Keeps 48 raw flags and 48 mask bits per stream; a flag is effective when both its own bits are
 * 1. Every change goes through flagWrite or maskSetInternal, which alter one bit under the PTSF
 * mutex, give the mutex back and call fire. From there fire runs the flag's callback and
 * recomputes the derived flags it feeds; those writes call fire again, so a change climbs step by
 * step towards KVT_PTSF_MAIN. kvt_PtsfInit must succeed before flags, masks or callbacks can be
 * set, while readers work on atomics without taking the mutex.
 */
#include "kvt_PtpPtsf.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>

#include "kvt_Error.h"
#include "kvt_OsSema.h"
#include "kvt_Trace.h"

namespace {


/* ---- Flags, their names and what they feed ---- */

constexpr std::array<const char *, KVT_PTSF_NUM_FLAGS> FLAG_TEXT = {
    "PTSF-user",
    "PTSF-QLTooLow",
    "PTSF-LOSFromPHY",
    "PTSF-waitToRestoreActive",
    "PTSF-retryAttemptsFail",
    "PTSF-announceRejected",
    "PTSF-syncRejected",
    "PTSF-delayRespRejected",
    "PTSF-pdelayRespRejected",
    "PTSF-announceRateTooLow",
    "PTSF-syncRateTooLow",
    "PTSF-delayRespRateTooLow",
    "PTSF-pdelayRespRateTooLow",
    "PTSF-lossAnnounce",
    "PTSF-lossSync",
    "PTSF-lossFollowUp",
    "PTSF-lossSyncOrFollowUp",
    "PTSF-lossDelayResp",
    "PTSF-lossPdelayResp",
    "PTSF-lossPdelayFollowUp",
    "PTSF-packetRejectReset",
    "PTSF-lossTimeStamps",
    "PTSF-localTimeInaccuracyExceeded",
    "PTSF-networkTimeInaccuracyExceeded",
    "PTSF-pullInRangeOOR",
    "PTSF-PDVFreqMetricFail",
    "PTSF-freqVarTooHigh",
    "PTSF-notFreqLock",
    "PTSF-PDVPhaseMetricFail",
    "PTSF-phaseVarTooHigh",
    "PTSF-notPhaseLock",
    "PTSF-misc",
    "PTSF-contract",
    "PTSF-timeout",
    "PTSF-unusable",
    "PTSF-frequency",
    "PTSF-phase",
    "PTSF-main",
    "PTSF-pDelayMultipleResponsesReceived",
    "PTSF-pDelayAboveThreshold",
    "PTSF-pDelayAllowedLostResponses",
    "PTSF-asCapable",
    "PTSF-pDelayRatioInvalid",
    "PTSF-noActiveContractAnnounce",
    "PTSF-noActiveContractSync",
    "PTSF-noActiveContractDelayResp",
    "PTSF-noActiveContractPeerDelayResp",
    "PTSF-manualLockout",
};

using FlagSet = uint64_t;

// The 1 is widened to 64 bits before the shift, because flags 32 to 47 would overrun a 32-bit
// value.
constexpr FlagSet bit(kvt_PtsfFlagE flag)
{
    return FlagSet{1} << flag;
}

// Both ends are included: bits(4, 6) gives 0x70. With first above last the set is empty.
constexpr FlagSet bits(kvt_PtsfFlagE first, kvt_PtsfFlagE last)
{
    FlagSet set = 0;
    for (kvt_PtsfFlagE f = first; f <= last; ++f)
        set |= bit(f);
    return set;
}

/* A derived flag is raised exactly when one of its inputs is effective. */
struct DerivedDef {
    kvt_PtsfFlagE flag;
    FlagSet inputs;
};
// The links must stay free of cycles, because fire follows them recursively. Two rows take other
// derived flags as input: phase takes frequency, and main takes misc to phase plus asCapable.
constexpr std::array<DerivedDef, 8> DERIVED = {{
    {KVT_PTSF_MISC, bits(KVT_PTSF_USER, KVT_PTSF_WAIT_TO_RESTORE_ACTIVE) | bit(KVT_PTSF_MANUAL_LOCKOUT)},
    {KVT_PTSF_CONTRACT, bits(KVT_PTSF_RETRY_ATTEMPTS_FAIL, KVT_PTSF_PDELAY_RESP_RATE_TOO_LOW) |
                            bits(KVT_PTSF_NO_ACTIVE_CONTRACT_ANNOUNCE, KVT_PTSF_NO_ACTIVE_CONTRACT_PEER_DELAY_RESP)},
    {KVT_PTSF_TIMEOUT, bits(KVT_PTSF_LOSS_ANNOUNCE, KVT_PTSF_LOSS_PDELAY_FOLLOW_UP)},
    {KVT_PTSF_UNUSABLE, bits(KVT_PTSF_PACKET_REJECT_RESET, KVT_PTSF_NETWORK_TIME_INACCURACY_EXCEEDED)},
    {KVT_PTSF_FREQUENCY, bits(KVT_PTSF_PULL_IN_RANGE_OOR, KVT_PTSF_NOT_FREQ_LOCK)},
    {KVT_PTSF_PHASE, bit(KVT_PTSF_PULL_IN_RANGE_OOR) | bits(KVT_PTSF_PDV_PHASE_METRIC_FAIL, KVT_PTSF_NOT_PHASE_LOCK) |
                         bit(KVT_PTSF_FREQUENCY)},
    {KVT_PTSF_AS_CAPABLE, bits(KVT_PTSF_PDELAY_MULTIPLE_RESPONSES_RECEIVED, KVT_PTSF_PDELAY_ALLOWED_LOST_RESPONSES) |
                              bit(KVT_PTSF_PDELAY_RATIO_INVALID)},
    {KVT_PTSF_MAIN, bits(KVT_PTSF_MISC, KVT_PTSF_PHASE) | bit(KVT_PTSF_AS_CAPABLE)},
}};

// One past the last flag, so it can mark an empty evaluator slot without clashing with a real
// flag.
constexpr kvt_PtsfFlagE NO_FLAG = KVT_PTSF_NUM_FLAGS;

/* The evaluators a flag runs when it changes effectively, in this order:
 * the derived flags it feeds, by flag number (24 runs frequency then phase,
 * 35 runs phase then main). */
struct Evaluators {
    // Two slots are enough for the present DERIVED table. If a flag came to feed a third derived
    // flag, makeEvaluators would index past the array during constant evaluation and the build
    // would stop.
    std::array<kvt_PtsfFlagE, 2> derived{NO_FLAG, NO_FLAG};
};

// Inverts DERIVED at compile time, from "derived flag and its inputs" to "input and the derived
// flags it feeds".
constexpr std::array<Evaluators, KVT_PTSF_NUM_FLAGS> makeEvaluators()
{
    std::array<Evaluators, KVT_PTSF_NUM_FLAGS> table{};
    for (kvt_PtsfFlagE f = 0; f < KVT_PTSF_NUM_FLAGS; ++f) {
        size_t n = 0;
        // Walking d upwards, rather than walking DERIVED directly, puts the slots in flag-number
        // order however the rows of DERIVED are arranged.
        for (kvt_PtsfFlagE d = 0; d < KVT_PTSF_NUM_FLAGS; ++d)
            for (const DerivedDef &def : DERIVED)
                if (def.flag == d && (def.inputs & bit(f)) != 0)
                    table[f].derived[n++] = d;
    }
    return table;
}
constexpr std::array<Evaluators, KVT_PTSF_NUM_FLAGS> EVALUATORS = makeEvaluators();

// Pins the order for the flag that feeds both: frequency has to be settled first, since phase
// takes it as an input.
static_assert(EVALUATORS[KVT_PTSF_PULL_IN_RANGE_OOR].derived[0] == KVT_PTSF_FREQUENCY &&
              EVALUATORS[KVT_PTSF_PULL_IN_RANGE_OOR].derived[1] == KVT_PTSF_PHASE);
static_assert(EVALUATORS[KVT_PTSF_FREQUENCY].derived[0] == KVT_PTSF_PHASE &&
              EVALUATORS[KVT_PTSF_FREQUENCY].derived[1] == KVT_PTSF_MAIN);
// Main feeds nothing, so the recursion through fire ends here at the latest.
static_assert(EVALUATORS[KVT_PTSF_MAIN].derived[0] == NO_FLAG);

// A flag without a row in DERIVED gives the empty set, and derivedValue then yields 0 for it.
constexpr FlagSet inputsOf(kvt_PtsfFlagE derived)
{
    for (const DerivedDef &def : DERIVED)
        if (def.flag == derived)
            return def.inputs;
    return 0;
}

/* ---- Module state ---- */

/* One row per stream handle: flag bits 0..31, 32..47, mask bits 0..31,
 * 32..47. Written under the PTSF mutex, read without a lock. */
struct PtsfRow {
    std::atomic<uint32_t> flags[2];
    std::atomic<uint32_t> masks[2];
};
// Guards the packing into four plain 32-bit words, with no padding or extra lock state in the
// atomics.
static_assert(sizeof(PtsfRow) == 16);

kvt_PtsfConfigS config{};
// NULL means not initialised; rowFor and the callback registration both test this pointer for it.
std::atomic<PtsfRow *> table{nullptr};
std::atomic<uint32_t> maxStreams{0};
std::atomic<OsSemaIdT> ptsfMutex{nullptr};

// Callbacks and fire styles are kept per flag, not per stream: one registration serves all
// streams, and the callback tells them apart by the handle in its data.
std::array<std::atomic<kvt_PtsfCallbackFnT>, KVT_PTSF_NUM_FLAGS> callbacks{};
std::array<std::atomic<kvt_PtsfFireStyleE>, KVT_PTSF_NUM_FLAGS> fireStyles{};

/* Orders the board-alarm decisions of the frequency and phase evaluators:
 * the decision, the post and the new hysteresis state of one evaluation are
 * not interleaved with another thread's. */
std::mutex alarmLock;
std::atomic<kvt_PtsfAlarmFnT> alarmFn{nullptr};

// Flag 37, for example, is bit 5 of word 1.
uint32_t bitGet(const std::atomic<uint32_t> (&words)[2], kvt_PtsfFlagE flag)
{
    return (words[flag / 32].load(std::memory_order_acquire) >> (flag % 32)) & 1u;
}

/* Only under the PTSF mutex. */
void bitPut(std::atomic<uint32_t> (&words)[2], kvt_PtsfFlagE flag, uint32_t value)
{
    const uint32_t m = 1u << (flag % 32);
    if (value != 0)
        words[flag / 32].fetch_or(m, std::memory_order_acq_rel);
    else
        words[flag / 32].fetch_and(~m, std::memory_order_acq_rel);
}

// Joins the two halves into one 64-bit set that can be tested against the DERIVED inputs. The four
// loads form one consistent picture only while the caller holds the PTSF mutex, as flagWrite does
// for its second compute.
FlagSet effectiveSet(const PtsfRow &row)
{
    FlagSet flags = row.flags[0].load(std::memory_order_acquire) |
                    (FlagSet{row.flags[1].load(std::memory_order_acquire)} << 32);
    FlagSet masks = row.masks[0].load(std::memory_order_acquire) |
                    (FlagSet{row.masks[1].load(std::memory_order_acquire)} << 32);
    return flags & masks;
}

// Example: with loss-of-Announce raised but its mask 0, the timeout flag computes to 0; once that
// mask is 1, it computes to 1.
uint32_t derivedValue(const PtsfRow &row, kvt_PtsfFlagE derived)
{
    return (effectiveSet(row) & inputsOf(derived)) != 0 ? 1u : 0u;
}

/* The row of a stream after the argument checks, or NULL after their trace. */
PtsfRow *rowFor(const char *fn, kvt_PtpStreamHandleT streamHandle)
{
    // The table is loaded before maxStreams, the reverse of the order in which kvt_PtsfInit stores
    // them. A caller that sees a new table therefore also sees the size that belongs to it.
    PtsfRow *rows = table.load(std::memory_order_acquire);
    if (rows == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTSF, 1, "%s: PTSF module not initialized.", kvt_W(fn));
        return nullptr;
    }
    // Valid handles run from 0 to maxStreams - 1.
    if (streamHandle >= maxStreams.load(std::memory_order_acquire)) {
        kvt_TraceLog(KVT_TRACE_MOD_PTSF, 1, "%s: Invalid streamHandle=%lu.", kvt_W(fn), kvt_W(streamHandle));
        return nullptr;
    }
    return &rows[streamHandle];
}

// Adds the flag check for callers that take a flag from outside; the flag indexes fixed arrays and
// selects one of two words, so 48 and above must stop here. A bad handle is reported first, and
// then the flag is not looked at.
PtsfRow *rowFor(const char *fn, kvt_PtpStreamHandleT streamHandle, kvt_PtsfFlagE flag)
{
    PtsfRow *row = rowFor(fn, streamHandle);
    if (row != nullptr && flag >= KVT_PTSF_NUM_FLAGS) {
        kvt_TraceLog(KVT_TRACE_MOD_PTSF, 1, "%s: Invalid flag=%d.", kvt_W(fn), kvt_W(flag));
        return nullptr;
    }
    return row;
}

// Tells fire which of the two bits has just changed; the other one is then the unchanged partner
// that decides whether the change counts.
enum : uint32_t { EVENT_FLAG = 0, EVENT_MASK = 1 };

// Declared ahead of its body because the calls form a ring: flagWrite calls fire, which reaches
// flagWrite again through evaluate.
void fire(kvt_PtpStreamHandleT streamHandle, PtsfRow &row, kvt_PtsfFlagE flag, uint32_t event, uint32_t value,
          uint32_t mask);

/* Writes a flag bit when it differs. value is read from the row under the
 * mutex by compute (so a derived flag is never written from inputs another
 * thread has since changed); the quick test before the mutex only skips
 * work that the thread changing the inputs will do itself. */
template <class Compute>
void flagWrite(kvt_PtpStreamHandleT streamHandle, PtsfRow &row, kvt_PtsfFlagE flag, Compute compute)
{
    if (bitGet(row.flags, flag) == compute())
        return;
    OsSemaIdT mutex = ptsfMutex.load(std::memory_order_acquire);
    if (mutex == nullptr || osMutexTake(mutex) != OS_OK) {
        kvt_TraceLog(KVT_TRACE_MOD_PTSF, 1, "kvt_PtsfFlagSetInternal: Mutex take failed.");
        return;
    }
    // Computed again because inputs, or the flag itself, may have changed while this thread waited
    // for the mutex. If another thread has already written the same value, that thread also does
    // the reporting and nothing is fired here.
    const uint32_t value = compute();
    if (bitGet(row.flags, flag) == value) {
        osMutexGive(mutex);
        return;
    }
    bitPut(row.flags, flag, value);
    // Read before the mutex is given, so that the flag and mask handed to fire belong to the same
    // moment.
    const uint32_t mask = bitGet(row.masks, flag);
    // The mutex must be given before fire, since callbacks may set flags and the derived
    // evaluators take it again.
    osMutexGive(mutex);
    fire(streamHandle, row, flag, EVENT_FLAG, value, mask);
}

void flagSetInternal(kvt_PtpStreamHandleT streamHandle, PtsfRow &row, kvt_PtsfFlagE flag, uint32_t value)
{
    flagWrite(streamHandle, row, flag, [value] { return value; });
}

// The mask counterpart of flagWrite. Masking out a raised flag withdraws it from its derived
// flags, and enabling the mask of a raised flag brings it in, without the raw flag changing.
void maskSetInternal(kvt_PtpStreamHandleT streamHandle, PtsfRow &row, kvt_PtsfFlagE flag, uint32_t enable)
{
    if (bitGet(row.masks, flag) == enable)
        return;
    OsSemaIdT mutex = ptsfMutex.load(std::memory_order_acquire);
    if (mutex == nullptr || osMutexTake(mutex) != OS_OK) {
        kvt_TraceLog(KVT_TRACE_MOD_PTSF, 1, "%s: Mutex take failed.", kvt_W("kvt_PtsfMaskSet"));
        return;
    }
    if (bitGet(row.masks, flag) == enable) {
        osMutexGive(mutex);
        return;
    }
    bitPut(row.masks, flag, enable);
    const uint32_t raw = bitGet(row.flags, flag);
    osMutexGive(mutex);
    // The raw flag goes in as value and the new mask as mask. Disabling the mask of a raised flag
    // passes value 1, mask 0: the change is effective, and the callback receives 1 & 0 = 0.
    fire(streamHandle, row, flag, EVENT_MASK, raw, enable);
}

/* The alarm of the frequency (35) and phase (36) evaluators: the registered
 * alarm function decides with the value the evaluation is about to write. */
void alarmEvaluate(kvt_PtpStreamHandleT streamHandle, const PtsfRow &row, kvt_PtsfFlagE derived)
{
    const kvt_PtsfAlarmFnT fn = alarmFn.load();
    if (fn == nullptr)
        return;
    // Held across the call. The lock is not recursive, so the alarm function must not set a flag
    // or mask that leads back to the frequency or phase evaluator.
    std::lock_guard<std::mutex> guard(alarmLock);
    fn(streamHandle, derived, derivedValue(row, derived));
}

// The alarm function is called before the flag is written, and also when the derived value turns
// out unchanged, so it can see repeated calls with the same value.
void evaluate(kvt_PtpStreamHandleT streamHandle, PtsfRow &row, kvt_PtsfFlagE derived)
{
    if (derived == KVT_PTSF_FREQUENCY || derived == KVT_PTSF_PHASE)
        alarmEvaluate(streamHandle, row, derived);
    flagWrite(streamHandle, row, derived, [&row, derived] { return derivedValue(row, derived); });
}

/* Runs with the PTSF mutex given. */
void fire(kvt_PtpStreamHandleT streamHandle, PtsfRow &row, kvt_PtsfFlagE flag, uint32_t event, uint32_t value,
          uint32_t mask)
{
    // Here effective means that flag AND mask has changed, not that the result is 1. A flag change
    // shows through when its mask is 1, a mask change when the raw flag is 1. Clearing an unmasked
    // flag is thus effective too, which is how derived flags get cleared.
    const uint32_t effective = event == EVENT_FLAG ? mask : value;
    kvt_TraceLog(KVT_TRACE_MOD_PTSF, event == EVENT_FLAG ? 2 : 3,
                 "Stream %lu: %s set to %d (mask=%d) event %u effective %u", kvt_W(streamHandle),
                 kvt_W(FLAG_TEXT[flag]), kvt_W(value), kvt_W(mask), kvt_W(event), kvt_W(effective));

    const kvt_PtsfCallbackFnT callback = callbacks[flag].load(std::memory_order_acquire);
    const kvt_PtsfFireStyleE style = fireStyles[flag].load(std::memory_order_acquire);
    bool wanted;
    // FLAG_CHANGE reports raw changes even while masked, ANY_CHANGE reports mask changes as well,
    // and the default reports a change of the masked result.
    switch (style) {
    case KVT_PTSF_FIRE_FLAG_CHANGE:
        wanted = event == EVENT_FLAG;
        break;
    case KVT_PTSF_FIRE_ANY_CHANGE:
        wanted = true;
        break;
    default:
        wanted = effective != 0;
        break;
    }
    if (callback != nullptr && wanted) {
        kvt_TraceLog(KVT_TRACE_MOD_PTSF, 4,
                     "Stream %lu: %s callback executing... (fireStyle %u, effective %u, raw %u, mask %u)",
                     kvt_W(streamHandle), kvt_W(FLAG_TEXT[flag]), kvt_W(style), kvt_W(effective), kvt_W(value),
                     kvt_W(mask));
        // The callback gets the masked value, so a flag raised under mask 0 with style FLAG_CHANGE
        // arrives as 0. The record lives on this stack frame and is valid only during the call.
        // Derived flags have not yet been recomputed for this change.
        const kvt_PtsfCallbackDataS data{streamHandle, flag, value & mask};
        callback(&data);
    }
    // Example with all masks on and the other flags clear: raising flag 24 evaluates 35, which
    // becomes 1 and evaluates 36, which becomes 1 and raises 37. Back in 35, the evaluation of 37
    // finds it already 1 and stops. Back in 24, 36 is evaluated a second time: its alarm function
    // is called again, but nothing is written.
    if (effective != 0)
        for (kvt_PtsfFlagE derived : EVALUATORS[flag].derived)
            if (derived != NO_FLAG)
                evaluate(streamHandle, row, derived);
}

} // namespace

// Gives the caller a usable default to adjust before kvt_PtsfInit, which rejects a maxStreams of
// 0.
kvt_StatusE kvt_PtsfConfigStructInit(kvt_PtsfConfigS *pConfig)
{
    if (pConfig == nullptr) {
        kvt_TraceAlways("%s: Invalid pConfig pointer.\r\n", kvt_W("kvt_PtsfConfigStructInit"));
        return KVT_INVALID_POINTER;
    }
    pConfig->maxStreams = KVT_PTSF_DEFAULT_MAX_STREAMS;
    return KVT_OK;
}

// Sets the module up, or replaces a running set-up with cleared flags and masks. No stream's state
// is carried over, so masks have to be set again after a repeated init.
kvt_StatusE kvt_PtsfInit(const kvt_PtsfConfigS *pConfig)
{
    if (pConfig == nullptr) {
        kvt_TraceAlways("%s: Invalid pConfig pointer.\r\n", kvt_W("kvt_PtsfConfigStructCheck"));
        return KVT_INVALID_POINTER;
    }
    if (pConfig->maxStreams == 0) {
        kvt_TraceAlways("%s: Invalid pConfig->maxStreams=%lu.\r\n", kvt_W("kvt_PtsfConfigStructCheck"),
                        kvt_W(pConfig->maxStreams));
        return KVT_PARAMETER_INVALID;
    }
    // Callbacks have to be registered after init, since each valid call drops the earlier ones.
    // The alarm function is left as it is.
    for (kvt_PtsfFlagE f = 0; f < KVT_PTSF_NUM_FLAGS; ++f) {
        callbacks[f].store(nullptr, std::memory_order_release);
        fireStyles[f].store(KVT_PTSF_FIRE_EFFECTIVE, std::memory_order_release);
    }
    // The empty parentheses zero the rows. With all masks 0, raised flags are recorded but feed no
    // derived flag until their masks are enabled.
    PtsfRow *rows = new (std::nothrow) PtsfRow[pConfig->maxStreams]();
    if (rows == nullptr) {
        kvt_TraceAlways("%s: Memory allocate failed.\r\n", kvt_W("kvt_PtsfInit"));
        return KVT_NO_MEMORY;
    }
    // Rows and mutex are both obtained before anything is swapped, so a failure of either leaves
    // the previous table and mutex in place.
    OsSemaIdT mutex = osMutexCreate();
    if (mutex == nullptr) {
        kvt_TraceAlways("%s: Mutex create failed.\r\n", kvt_W("kvt_PtsfInit"));
        delete[] rows;
        return KVT_MUTEX_CREATE_FAILED;
    }

    /* A second init replaces the first one's table and mutex. */
    PtsfRow *oldRows = table.exchange(nullptr, std::memory_order_acq_rel);
    OsSemaIdT oldMutex = ptsfMutex.exchange(mutex, std::memory_order_acq_rel);
    config = *pConfig;
    // Stored before the table pointer, whose release store publishes both to rowFor.
    maxStreams.store(pConfig->maxStreams, std::memory_order_release);
    table.store(rows, std::memory_order_release);
    if (oldMutex != nullptr)
        osMutexDelete(oldMutex);
    delete[] oldRows;
    return KVT_OK;
}

// May be called without a prior init, or twice: with neither table nor mutex there is nothing to
// do and the answer is KVT_OK.
kvt_StatusE kvt_PtsfClose(void)
{
    static constexpr const char *fn = "kvt_PtsfClose";
    OsSemaIdT mutex = ptsfMutex.load(std::memory_order_acquire);
    if (mutex == nullptr && table.load(std::memory_order_acquire) == nullptr)
        return KVT_OK; /* nothing set up */
    // Taking the mutex waits until a bit write in progress has finished. If it cannot be taken,
    // the table stays in use.
    if (mutex == nullptr || osMutexTake(mutex) != OS_OK) {
        kvt_TraceAlways("%s: Mutex lock failed.\r\n", kvt_W(fn));
        return KVT_MUTEX_TAKE_FAILED;
    }
    if (osMutexDelete(mutex) != OS_OK) {
        kvt_TraceAlways("%s: Mutex delete failed.\r\n", kvt_W(fn));
        return KVT_MUTEX_DELETE_FAILED;
    }
    ptsfMutex.store(nullptr, std::memory_order_release);
    // The pointer is cleared before the rows are deleted, so calls that start afterwards get the
    // "not initialized" trace.
    PtsfRow *rows = table.exchange(nullptr, std::memory_order_acq_rel);
    maxStreams.store(0, std::memory_order_release);
    config.maxStreams = 0;
    delete[] rows;
    return KVT_OK;
}

// Any non-zero value counts as 1. Derived flags are accepted too; a value written to one lasts
// until the next evaluation recomputes it from its inputs.
void kvt_PtsfFlagSet(kvt_PtpStreamHandleT streamHandle, kvt_PtsfFlagE flag, uint32_t value)
{
    PtsfRow *row = rowFor("kvt_PtsfFlagSet", streamHandle, flag);
    if (row != nullptr)
        flagSetInternal(streamHandle, *row, flag, value != 0 ? 1u : 0u);
}

// Goes through the flags one at a time in number order, derived ones included, so callbacks and
// evaluations run between the steps and not once at the end.
void kvt_PtsfFlagSetAll(kvt_PtpStreamHandleT streamHandle, uint32_t value)
{
    PtsfRow *row = rowFor("kvt_PtsfFlagSetAll", streamHandle);
    if (row == nullptr)
        return;
    for (kvt_PtsfFlagE f = 0; f < KVT_PTSF_NUM_FLAGS; ++f)
        flagSetInternal(streamHandle, *row, f, value != 0 ? 1u : 0u);
}

// Gives the raw flag whatever its mask. An invalid handle or flag also gives 0, which the caller
// cannot tell from a clear flag except by the trace.
uint32_t kvt_PtsfFlagGet(kvt_PtpStreamHandleT streamHandle, kvt_PtsfFlagE flag)
{
    const PtsfRow *row = rowFor("kvt_PtsfFlagGet", streamHandle, flag);
    return row != nullptr ? bitGet(row->flags, flag) : 0;
}

// The value that counts for derived flags. The two bits are loaded one after the other without the
// mutex, so a change by another thread can fall between them.
uint32_t kvt_PtsfFlagGetAndMask(kvt_PtpStreamHandleT streamHandle, kvt_PtsfFlagE flag)
{
    const PtsfRow *row = rowFor("kvt_PtsfFlagGetAndMask", streamHandle, flag);
    return row != nullptr ? (bitGet(row->flags, flag) & bitGet(row->masks, flag)) : 0;
}

void kvt_PtsfMaskSet(kvt_PtpStreamHandleT streamHandle, kvt_PtsfFlagE flag, uint32_t enable)
{
    PtsfRow *row = rowFor("kvt_PtsfMaskSet", streamHandle, flag);
    if (row != nullptr)
        maskSetInternal(streamHandle, *row, flag, enable != 0 ? 1u : 0u);
}

// Each step is a full mask change: with enable 0, every raised flag whose mask was 1 is withdrawn
// from its derived flags as its turn comes.
void kvt_PtsfMaskSetAll(kvt_PtpStreamHandleT streamHandle, uint32_t enable)
{
    PtsfRow *row = rowFor("kvt_PtsfMaskSetAll", streamHandle);
    if (row == nullptr)
        return;
    for (kvt_PtsfFlagE f = 0; f < KVT_PTSF_NUM_FLAGS; ++f)
        maskSetInternal(streamHandle, *row, f, enable != 0 ? 1u : 0u);
}

uint32_t kvt_PtsfMaskGet(kvt_PtpStreamHandleT streamHandle, kvt_PtsfFlagE flag)
{
    const PtsfRow *row = rowFor("kvt_PtsfMaskGet", streamHandle, flag);
    return row != nullptr ? bitGet(row->masks, flag) : 0;
}

// A NULL callback removes the registration, and NULL options select the default style. Registering
// does not report the present state; the callback first runs at the next matching change.
kvt_StatusE kvt_PtsfCallbackSetWithOptions(kvt_PtsfFlagE flag, kvt_PtsfCallbackFnT callback,
                                           const kvt_PtsfCallbackOptionsS *pOptions)
{
    static constexpr const char *fn = "kvt_PtsfCallbackSetWithOptions";
    if (table.load(std::memory_order_acquire) == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTSF, 1, "%s: PTSF module not initialized.", kvt_W(fn));
        return KVT_NOT_RUNNING;
    }
    if (flag >= KVT_PTSF_NUM_FLAGS) {
        kvt_TraceLog(KVT_TRACE_MOD_PTSF, 1, "%s: Invalid flag=%d.", kvt_W(fn), kvt_W(flag));
        return KVT_PARAMETER_INVALID;
    }
    const kvt_PtsfFireStyleE style = pOptions != nullptr ? pOptions->fireStyle : KVT_PTSF_FIRE_EFFECTIVE;
    if (style > KVT_PTSF_FIRE_ANY_CHANGE) {
        kvt_TraceLog(KVT_TRACE_MOD_PTSF, 1, "%s: Invalid fireStyle=%u.", kvt_W(fn), kvt_W(style));
        return KVT_PARAMETER_INVALID;
    }
    // The style is stored first because fire loads the callback first: a thread that sees the new
    // callback then also sees its style.
    fireStyles[flag].store(style, std::memory_order_release);
    callbacks[flag].store(callback, std::memory_order_release);
    return KVT_OK;
}

kvt_StatusE kvt_PtsfCallbackSet(kvt_PtsfFlagE flag, kvt_PtsfCallbackFnT callback)
{
    return kvt_PtsfCallbackSetWithOptions(flag, callback, nullptr);
}

kvt_StatusE kvt_PtsfCallbackOptionsStructInit(kvt_PtsfCallbackOptionsS *pOptions)
{
    KVT_CHECK_POINTER(pOptions);
    pOptions->fireStyle = KVT_PTSF_FIRE_EFFECTIVE;
    return KVT_OK;
}

// The result is never NULL and points to constant text, so it can go straight into a trace and
// must not be freed.
const char *kvt_PtsfFlagToStr(kvt_PtsfFlagE flag)
{
    return flag < KVT_PTSF_NUM_FLAGS ? FLAG_TEXT[flag] : "(invalid)";
}

// Needs no prior init, and the setting survives kvt_PtsfInit and kvt_PtsfClose; NULL switches the
// alarm evaluation off. An evaluation that has already loaded the old function can still call it
// after this returns.
void kvt_PtsfAlarmFnSet(kvt_PtsfAlarmFnT fn)
{
    alarmFn.store(fn);
}
