/* Holdover quality and holdover actions. */
#include "kvt_HoldoverUtils.h"

#include <cstring>

#include "kvt_Error.h"
#include "kvt_Pkr.h"
#include "kvt_Trace.h"

namespace {
constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_PKR;

// Traces the status on its way out, so each early return of the grading leaves a log line.
kvt_StatusE failure(kvt_StatusE s)
{
    kvt_TraceLog(MOD, 1, "kvt_GetHoldoverQuality: failure status=%u", kvt_W(s));
    return s;
}
} // namespace

void kvt_GetAccumulatedTIE(kvt_HoldoverQualityS *q)
{
    kvt_TraceLog(MOD, 2, "kvt_GetAccumulatedTIE: ");
    q->holdSecs = q->holdoverIncrementCount * q->holdoverSecsPerIncrement;
    // Seconds times ppt gives picoseconds, and the division by 1000 turns them into nanoseconds: 6
    // increments of 600 s are 3600 s, and at 100 ppt that is 360000 ps or 360 ns. The product is
    // formed in 64 bits because 86400 s at 100000 ppt already exceeds 32 bits.
    const uint64_t tie = static_cast<uint64_t>(q->holdSecs) * q->currentHoldoverAccuracyPpt / 1000u;
    q->holdoverTIEns = static_cast<uint32_t>(tie);
    // The record's base error is added on top: a base of 50 ns turns the 360 ns above into 410 ns.
    if (q->baseTIEns != 0)
        q->holdoverTIEns += q->baseTIEns;
    kvt_TraceLog(MOD, 3,
                 "kvt_GetAccumulatedTIE: holdoverTIEns=%d = holdoverIncrementCount=%d * holdoverSecsPerIncrement=%d "
                 "for holdSecs=%d using currentHoldoverAccuracyPpt=%d ",
                 kvt_W(q->holdoverTIEns), kvt_W(q->holdoverIncrementCount), kvt_W(q->holdoverSecsPerIncrement),
                 kvt_W(q->holdSecs), kvt_W(q->currentHoldoverAccuracyPpt));
}

namespace {

/* The grading; *paramsRead tells whether the engine's parameters came. */
kvt_StatusE grade(void *device, kvt_HoldoverQualityS *q, bool *paramsRead)
{
    *paramsRead = false;
    kvt_TraceLog(MOD, 2, "kvt_GetHoldoverQuality: ");
    if (device == nullptr || q == nullptr) {
        kvt_ErrorReport(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers", __FILE__, KVT_STR(__LINE__));
        return failure(KVT_INVALID_POINTER);
    }
    memset(q, 0, sizeof *q);
    kvt_StatusE s = kvt_PkrGetCurrentHoldoverQualityParameters(device, q);
    if (s != KVT_OK) {
        /* Without the engine's parameters there is nothing to grade: storing
         * a quality computed from an empty record would wipe the
         * accumulation and report the holdover as within its limit. */
        kvt_TraceAlways("kvt_GetHoldoverQuality: kvt_PkrGetCurrentHoldoverQualityParameters failure=%d", kvt_W(s));
        memset(q, 0, sizeof *q);
        return failure(s);
    }
    *paramsRead = true;
    q->holdoverQuality = KVT_HO_QUALITY_UNKNOWN;
    if (q->currentAlgHoldover == 0 && q->devMode == 0)
        kvt_TraceLog(MOD, 1, "kvt_GetHoldoverQuality: Device=%p; No holdover history yet.", kvt_W(device));
    kvt_GetAccumulatedTIE(q);
    // An error equal to the limit still counts as within it: with a limit of 410 ns, 410 is in and
    // 411 is out. syncEStatus is at this point the value read with the parameters; it is worked
    // out anew further down, after the quality is stored.
    if (q->holdoverTIEns > q->inSpecHoldoverLimit)
        q->holdoverQuality = KVT_HO_QUALITY_OUT;
    else
        q->holdoverQuality = q->syncEStatus == 1 ? KVT_HO_QUALITY_SYNCE : KVT_HO_QUALITY_IN;
    // Overrides the grade above, so it has to come after the comparison and before the store, or
    // the engine would be given a grade for a device without an active server.
    if (q->pkrState == KVT_NO_ACTIVE_SERVER)
        q->holdoverQuality = KVT_HO_QUALITY_UNKNOWN;
    // Count and action go back as they were read, so grading alone does not advance the
    // accumulation. If this fails, q still holds the finished grade.
    s = kvt_PkrStoreHoldoverAccum(device, q->holdoverQuality, q->holdoverTIEns, q->holdoverIncrementCount,
                                  q->holdoverAction);
    if (s != KVT_OK) {
        kvt_TraceAlways("kvt_GetHoldoverQuality: Call to kvt_PkrStoreHoldoverAccum() failed= %d\n", kvt_W(s));
        return failure(s);
    }
    kvt_TraceLog(MOD, 2,
                 "kvt_GetHoldoverQuality: Returns: holdoverTIEns=%d gives holdoverQuality=%d (0=UNKNOWN, 1=IN, "
                 "2=SYNCE, 3=OUT) and currentAlgHoldover=%d  ",
                 kvt_W(q->holdoverTIEns), kvt_W(q->holdoverQuality), kvt_W(q->currentAlgHoldover));
    kvt_PkrCGUStatusFlagsS cgu{};
    // The flags are needed for the manual holdover case below. A failure here returns after the
    // quality was stored, with syncEStatus still as it was read.
    s = kvt_PkrGetCGUStatusFlags(device, &cgu);
    if (s != KVT_OK) {
        kvt_TraceAlways("kvt_GetHoldoverQuality: Call to kvt_PkrGetCGUStatusFlags failed=%d", kvt_W(s));
        return failure(s);
    }
    q->syncEStatus = 0;
    // Traceable in two cases: frequency or phase lock in hybrid or electric mode, or manual servo
    // holdover in hybrid mode with hwL nonzero. Anything else leaves the 0 set above.
    if ((q->pkrState == KVT_FREQ_LOCK_ACQUIRED || q->pkrState == KVT_PHASE_LOCK_ACQUIRED) &&
        (q->devMode == KVT_HYBRID_MODE || q->devMode == KVT_ELECTRIC_MODE)) {
        q->syncEStatus = 1;
        kvt_TraceLog(MOD, 2, "kvt_GetHoldoverQuality: SYNCE TRACEABLE");
    } else if (q->pkrState == KVT_MANUAL_SERVO_HOLDOVER && q->devMode == KVT_HYBRID_MODE && cgu.hwL != 0) {
        q->syncEStatus = 1;
        kvt_TraceLog(MOD, 2, "kvt_GetHoldoverQuality: HYBRID+SE SYNCE TRACEABLE");
    } else {
        kvt_TraceLog(MOD, 2, "kvt_GetHoldoverQuality: SYNCE NOT TRACEABLE");
    }
    kvt_TraceLog(MOD, 3, "kvt_GetHoldoverQuality: serverId=%u devMode=%u pkrState=%u", kvt_W(q->serverId),
                 kvt_W(q->devMode), kvt_W(q->pkrState));
    return KVT_OK;
}

} // namespace

// The caller sees only the status. After a failed parameter read the record is all zeros; after a
// failed store or flags read it still holds the computed values.
kvt_StatusE kvt_GetHoldoverQuality(void *device, kvt_HoldoverQualityS *q)
{
    bool paramsRead = false;
    return grade(device, q, &paramsRead);
}

kvt_StatusE kvt_DpllHoldoverStateChange(void *device, uint32_t action)
{
    kvt_TraceLog(MOD, 2, "kvt_DpllHoldoverStateChange: holdoverAction=%u (0=CLEAR, 1=INCREMENT, 2=FREEZE)",
                 kvt_W(action));
    if (device == nullptr) {
        kvt_ErrorReport(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: hwParams", __FILE__, KVT_STR(__LINE__));
        return KVT_INVALID_POINTER;
    }
    kvt_HoldoverQualityS q{};
    bool paramsRead = false;
    // Each action starts with a fresh grading, which itself stores quality and error in the
    // engine, so even an action refused below has been through that store.
    kvt_StatusE s = grade(device, &q, &paramsRead);
    /* 2010 from the store or the flags read still leaves a graded record;
     * any other failure, and any failed parameter read, stops here before
     * the accumulation is touched. */
    if (s != KVT_OK && (s != KVT_TABLE_ENTRY_NOT_FOUND || !paramsRead)) {
        kvt_TraceAlways("kvt_DpllHoldoverStateChange: Call to kvt_GetHoldoverQuality() failed= %d\n", kvt_W(s));
        return s;
    }
    switch (action) {
    case KVT_HO_ACTION_CLEAR:
        // Outside phase lock the request is passed over without an error: nothing is cleared and
        // the function still returns KVT_OK.
        if (q.pkrState == KVT_PHASE_LOCK_ACQUIRED) {
            s = kvt_PkrClearHoldoverAccum(device);
            if (s != KVT_OK) {
                kvt_TraceAlways("kvt_DpllHoldoverStateChange: Call to kvt_PkrClearHoldoverAccum() failed= %d\n", kvt_W(s));
                return s;
            }
            kvt_TraceLog(MOD, 4, "kvt_DpllHoldoverStateChange: CLEARED Holdover accumulaton data");
        }
        break;
    case KVT_HO_ACTION_INCREMENT:
        // The stored error still belongs to the old count; the next grading works with the new
        // one. With a count of 6 read, 7 is stored beside the error of 6 increments.
        s = kvt_PkrStoreHoldoverAccum(device, q.holdoverQuality, q.holdoverTIEns, q.holdoverIncrementCount + 1,
                                      KVT_HO_ACTION_INCREMENT);
        if (s != KVT_OK) {
            kvt_TraceAlways("kvt_DpllHoldoverStateChange: Call to kvt_PkrStoreHoldoverAccum() failed= %d (INCREMENT)\n",
                            kvt_W(s));
            return s;
        }
        kvt_TraceLog(MOD, 4, "kvt_DpllHoldoverStateChange: INCREMENT holdoverIncrementCount=%u",
                     kvt_W(q.holdoverIncrementCount + 1));
        break;
    case KVT_HO_ACTION_FREEZE:
        // Same count as read, so the accumulated time stands still and only the recorded action
        // changes.
        s = kvt_PkrStoreHoldoverAccum(device, q.holdoverQuality, q.holdoverTIEns, q.holdoverIncrementCount,
                                      KVT_HO_ACTION_FREEZE);
        if (s != KVT_OK) {
            kvt_TraceAlways("kvt_DpllHoldoverStateChange: Call to kvt_PkrStoreHoldoverAccum() failed= %d (FREEZE)\n",
                            kvt_W(s));
            return s;
        }
        kvt_TraceLog(MOD, 4, "kvt_DpllHoldoverStateChange: FREEZE");
        break;
    default:
        kvt_TraceAlways("kvt_DpllHoldoverStateChange: Unhandled holdoverAction=%d; status = %d\n", kvt_W(action),
                        kvt_W(KVT_PARAMETER_INVALID));
        return KVT_PARAMETER_INVALID;
    }
    // q is not read again after the action, so the traces show the count from before an increment.
    kvt_TraceLog(MOD, 2,
                 "kvt_DpllHoldoverStateChange: Returns: syncEStatus=%u (0=NOT_Traceable, 1=Traceable); "
                 "currentSyncEAccuracyPpt=%u; currentHoldoverCategory=%u",
                 kvt_W(q.syncEStatus), kvt_W(q.currentSyncEAccuracyPpt), kvt_W(q.currentHoldoverCategory));
    kvt_TraceLog(MOD, 3,
                 "kvt_DpllHoldoverStateChange: holdoverTIEns=%u currentAlgHoldover=%u holdoverQuality=%u "
                 "currentHoldoverAccuracyPpt=%u inSpecHoldoverLimit=%u holdoverIncrementCount=%u",
                 kvt_W(q.holdoverTIEns), kvt_W(static_cast<uint32_t>(q.currentAlgHoldover)), kvt_W(q.holdoverQuality),
                 kvt_W(q.currentHoldoverAccuracyPpt), kvt_W(q.inSpecHoldoverLimit), kvt_W(q.holdoverIncrementCount));
    kvt_TraceLog(MOD, 3, "                               holdSecs=%u holdoverAction=%u", kvt_W(q.holdSecs), kvt_W(action));
    kvt_TraceLog(MOD, 3,
                 "                               devMode=%u (PKY=0 HYB=1 ELEC=2) pkrState=%u (FREQ_ACQ=0 FL=1 PL=2 H=3 "
                 "RF=4 NAS=5 UK=6 MF=7 MH=8 SH=9)",
                 kvt_W(q.devMode), kvt_W(q.pkrState));
    // A KVT_TABLE_ENTRY_NOT_FOUND let through after the grading is not passed on; the caller gets
    // KVT_OK once the action is handled.
    return KVT_OK;
}
