/* G.8275 clock-class evaluation. */
#include "kvt_PtpG8275Class.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "kvt_Error.h"
#include "kvt_PtpClockDs.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpWalk.h"
#include "kvt_Trace.h"

namespace {

constexpr uint8_t CLASS_FREERUN = 248;
constexpr uint8_t CLASS_SLAVE_ONLY = 255;
constexpr uint8_t CLASS_BC_IN_HOLDOVER = 135;
constexpr uint8_t CLASS_PRC_LOCKED_MAX = 6;
constexpr uint8_t CLASS_GM_HOLDOVER_IN_SPEC = 7;

/* By method: category 1, 2, 3 and the boundary clock beyond holdover. The
 * method-1 category-2 entry is the last equipment class set. */
std::array<std::array<std::atomic<uint8_t>, 4>, KVT_PTP_G8275_CLASS_EVAL_NUM> classTable = {{
    {140, 150, 160, 165},
    {7, 8, 52, 187},
    {7, 8, 52, 187},
}};

/* Method mapping of the Table 6.2 classes (method 0) to the other methods. */
struct ClassMap {
    uint8_t from;
    uint8_t to; /* 0: the clock's equipment class */
};
constexpr ClassMap METHOD1_MAP[] = {{140, 7}, {150, 0}, {160, 52}, {165, 187}};
constexpr ClassMap METHOD2_MAP[] = {{140, 7}, {150, 8}, {160, 52}, {165, 187}};

// Mode 0x21 counts as physical here even when kvt_PtpG8275ClockStateEval takes its state from the
// streams, so the grandmaster class still follows hwState in that mode.
bool physicalMode(uint32_t mode)
{
    return mode == 1 || mode == 2 || mode == 3 || mode == KVT_PTP_G8275_PLL_MODE_HYBRID;
}

// A nonzero type in the clock itself wins over the configured one; 0 means it has not been set.
uint16_t clockTypeOf(const kvt_PtpClockS *clock)
{
    return clock->clockType != 0 ? clock->clockType : clock->config.clockType;
}

const kvt_PtpG8275ClockSettingsS &settings(const kvt_PtpClockS *clock)
{
    return *kvt_PtpG8275Settings(&clock->config);
}

// An out-of-range setting reads as method 0, so the result is always a valid row of classTable.
uint8_t methodOf(const kvt_PtpClockS *clock)
{
    const uint32_t m = settings(clock).classEvalMethod;
    return static_cast<uint8_t>(m < KVT_PTP_G8275_CLASS_EVAL_NUM ? m : 0);
}

/* The classes of methods 1 and 2 are the Table 6.2 classes (method 0)
 * renamed; their numbers do not keep the order of quality (52 above 8, a
 * configurable equipment class), so the grandmaster evaluation compares and
 * buckets in Table 6.2 classes and the result is renamed afterwards. */
const ClassMap *methodMap(uint32_t method)
{
    return method == KVT_PTP_G8275_CLASS_EVAL_TABLE_6_4 ? METHOD1_MAP : METHOD2_MAP;
}

// Classes that the map does not list pass through unchanged. With method 1 and equipment class 20,
// 160 becomes 52, 150 has a target of 0 and so becomes 20, and 135 or 248 stay as they are.
uint8_t methodClassOf(uint32_t method, uint8_t equipment, uint8_t table62Class)
{
    /* Only this way round: a method's classes need not be distinct from
     * other categories' (the equipment class is any value). */
    if (method == KVT_PTP_G8275_CLASS_EVAL_TABLE_6_2)
        return table62Class;
    const ClassMap *map = methodMap(method);
    // The bound is taken from METHOD1_MAP for either map, so both maps must keep the same number
    // of entries.
    for (size_t i = 0; i < std::size(METHOD1_MAP); ++i)
        if (map[i].from == table62Class)
            return map[i].to != 0 ? map[i].to : equipment;
    return table62Class;
}

// Rounds a class up to the next fallback step: 6 gives 7, 8 gives 140, 150 stays 150, and anything
// above 160 gives 248.
uint8_t bucketOf(uint8_t clockClass)
{
    for (uint8_t b : {uint8_t{7}, uint8_t{140}, uint8_t{150}, uint8_t{160}})
        if (clockClass <= b)
            return b;
    return CLASS_FREERUN;
}

uint8_t parentClass(const kvt_PtpClockS *clock)
{
    return clock->parentDS.grandmasterClockQuality.clockClass;
}

uint8_t egressClass(kvt_PtpClockS *clock)
{
    // Seeded with the class advertised now, so that c holds a defined value whatever the getter,
    // whose status is ignored, does with it.
    uint8_t c = clock->profileState.advertisedClockClass;
    (void)kvt_PtpClockEgressClassGet(clock, &c);
    return c;
}

// Holdover that has left its specification gives the same state whichever state the caller would
// have had; inSpec is used only while hldSpec is nonzero.
kvt_PtpG8275ClockStateE byHoldoverSpec(const kvt_PtpPllPerfDataS &pll, kvt_PtpG8275ClockStateE inSpec)
{
    return pll.hldSpec != 0 ? inSpec : KVT_PTP_G8275_CLOCK_STATE_HOLDOVER_OUT_SPEC;
}

} // namespace

kvt_PtpG8275ClassTableS kvt_PtpG8275ClassTableGet(kvt_PtpG8275ClassEvalMethodE method)
{
    // The row is read entry by entry, not as one snapshot. That is enough while a single entry,
    // the equipment class, can change after start.
    const auto &row = classTable[method < KVT_PTP_G8275_CLASS_EVAL_NUM ? method : 0];
    return {row[0].load(), row[1].load(), row[2].load(), row[3].load()};
}

// Changes what kvt_PtpG8275ClassTableGet reports for method 1. The class evaluation itself takes
// the equipment class from the clock's settings, so this call alone does not alter an advertised
// class.
void kvt_PtpG8275ClassTableEquipmentSet(uint8_t equipmentClass)
{
    classTable[KVT_PTP_G8275_CLASS_EVAL_TABLE_6_4][1].store(equipmentClass);
}

kvt_PtpG8275ClassDescE kvt_PtpG8275ClassDescFromState(kvt_PtpG8275ClockStateE state)
{
    if (state == KVT_PTP_G8275_CLOCK_STATE_FREERUN)
        return KVT_PTP_G8275_CLASS_DESC_FREERUN;
    // Depends on the order of the enumerators: every state up to HOLDOVER_IN_SPEC other than
    // FREERUN, which was handled above, is described as holdover. A new state has to be placed
    // with this in mind.
    if (state <= KVT_PTP_G8275_CLOCK_STATE_HOLDOVER_IN_SPEC)
        return KVT_PTP_G8275_CLASS_DESC_HOLDOVER;
    if (state == KVT_PTP_G8275_CLOCK_STATE_LOCKED)
        return KVT_PTP_G8275_CLASS_DESC_LOCKED;
    return KVT_PTP_G8275_CLASS_DESC_UNKNOWN;
}

kvt_BooleanE kvt_PtpG8275VpIsPrtc(const kvt_PtpPortS *vp, const kvt_PtpPllPerfDataS *pll)
{
    if (vp == nullptr || pll == nullptr)
        return KVT_FALSE;
    const bool prtc = vp->isVirtual == KVT_TRUE && vp->virtualConfig.prtcClock == KVT_TRUE &&
                      vp->virtualConfig.ptsf == KVT_FALSE && physicalMode(pll->pllMode);
    return prtc ? KVT_TRUE : KVT_FALSE;
}

// Software view of the state. swState settles it alone except for 6, where the stream states are
// counted and the best evidence wins: a slave stream, then an uncalibrated one, then holdover or
// freerun.
kvt_PtpG8275ClockStateE kvt_PtpG8275ClockStateFromStreams(kvt_PtpClockS *pClock, const kvt_PtpPllPerfDataS *pll)
{
    if (pClock == nullptr || pll == nullptr)
        return KVT_PTP_G8275_CLOCK_STATE_FREERUN;
    switch (pll->swState) {
    case 3:
    case 4:
    case 5:
        return byHoldoverSpec(*pll, KVT_PTP_G8275_CLOCK_STATE_ACQUIRING);
    case 2:
        return byHoldoverSpec(*pll, KVT_PTP_G8275_CLOCK_STATE_HOLDOVER_IN_SPEC);
    case 6:
        break;
    default:
        return KVT_PTP_G8275_CLOCK_STATE_FREERUN;
    }
    // One counter per stream state, with INVALID as the last slot. The clamp below puts larger
    // state values into that slot instead of indexing past the array.
    std::array<uint32_t, KVT_PTP_STREAM_STATE_INVALID + 1> count{};
    kvt_PtpClockPortsWalk(pClock, [&](kvt_PtpPortS *port) {
        if (port->isVirtual == KVT_TRUE) {
            // A virtual port has its streams skipped and counts as one entry: as a slave when it
            // is the clock's current grandmaster source, otherwise as passive.
            const bool parent = pClock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_VIRTUAL_PORT && pClock->gmVirtualPort == port;
            count[parent ? KVT_PTP_STREAM_STATE_SLAVE : KVT_PTP_STREAM_STATE_PASSIVE]++;
            return;
        }
        kvt_PtpPortStreamsWalk(port, [&](kvt_PtpStreamS *s) {
            count[std::min<uint32_t>(s->state, KVT_PTP_STREAM_STATE_INVALID)]++;
        });
    });
    if (count[KVT_PTP_STREAM_STATE_SLAVE] != 0 || pClock->gmSource == KVT_PTP_GM_SOURCE_EXTERNAL)
        return KVT_PTP_G8275_CLOCK_STATE_LOCKED;
    if (count[KVT_PTP_STREAM_STATE_UNCALIBRATED] != 0)
        return KVT_PTP_G8275_CLOCK_STATE_ACQUIRING;
    // Freerun needs both no master or passive entry and a fallback already at 248. A clock without
    // streams whose fallback is 135 is therefore still in holdover, in or out of specification by
    // hldSpec.
    if (count[KVT_PTP_STREAM_STATE_MASTER] == 0 && count[KVT_PTP_STREAM_STATE_PASSIVE] == 0 &&
        kvt_PtpG8275Data(pClock)->fallbackCategory >= CLASS_FREERUN)
        return KVT_PTP_G8275_CLOCK_STATE_FREERUN;
    return byHoldoverSpec(*pll, KVT_PTP_G8275_CLOCK_STATE_HOLDOVER_IN_SPEC);
}

// Chooses between the hardware and the stream view of the state. It may overwrite *pll, so the
// caller should store the PLL data only after this call.
kvt_PtpG8275ClockStateE kvt_PtpG8275ClockStateEval(kvt_PtpClockS *pClock, const kvt_PtpPortS *, kvt_PtpPllPerfDataS *pll)
{
    if (pClock == nullptr || pll == nullptr)
        return KVT_PTP_G8275_CLOCK_STATE_FREERUN;
    if (settings(pClock).enableBypass == KVT_TRUE) {
        // Bypass makes the PLL data look locked and traceable as well, so that the class
        // evaluation, which reads the same record afterwards, agrees with the state returned here.
        pll->hwState = 6;
        pll->swState = 6;
        pll->hldQual = 3;
        pll->hldSpec = 1;
        pll->syncETrace = 1;
        return KVT_PTP_G8275_CLOCK_STATE_LOCKED;
    }
    // In mode 0x21 the hardware decides only outside hwState 4 to 6. With hwState 5 the streams
    // and swState are consulted, while with hwState 2 the switch below reports holdover.
    const bool hw = pll->pllMode == 1 || pll->pllMode == 2 || pll->pllMode == 3 ||
                    (pll->pllMode == KVT_PTP_G8275_PLL_MODE_HYBRID && (pll->hwState < 4 || pll->hwState > 6));
    if (!hw)
        return kvt_PtpG8275ClockStateFromStreams(pClock, pll);
    switch (pll->hwState) {
    case 6:
        return KVT_PTP_G8275_CLOCK_STATE_LOCKED;
    case 4:
    case 5:
        return byHoldoverSpec(*pll, KVT_PTP_G8275_CLOCK_STATE_ACQUIRING);
    // Unlike 4 and 5, this state counts as acquiring whatever hldSpec says.
    case 3:
        return KVT_PTP_G8275_CLOCK_STATE_ACQUIRING;
    case 2:
    case 7:
        return byHoldoverSpec(*pll, KVT_PTP_G8275_CLOCK_STATE_HOLDOVER_IN_SPEC);
    default:
        return KVT_PTP_G8275_CLOCK_STATE_FREERUN;
    }
}

kvt_StatusE kvt_PtpG8275p1ClockClassEvalGM_Method1(kvt_PtpClockS *pClock, const kvt_PtpPllPerfDataS *pll,
                                                   uint8_t *clockClass)
{
    KVT_CHECK_POINTER(pClock);
    KVT_CHECK_POINTER(pll);
    KVT_CHECK_POINTER(clockClass);
    kvt_PtpG8275ClockDataS *d = kvt_PtpG8275Data(pClock);
    /* Candidates and the fallback in Table 6.2 classes; the method's
     * renaming follows (kvt_PtpG8275ClockClassEvaluate). */
    const kvt_PtpG8275ClassTableS t = kvt_PtpG8275ClassTableGet(KVT_PTP_G8275_CLASS_EVAL_TABLE_6_2);
    const uint8_t fallback = d->fallbackCategory;
    uint8_t cls = *clockClass;
    if (physicalMode(pll->pllMode)) {
        uint8_t candidate = 0;
        bool decided = false;
        // Locked or settling takes the parent's class directly and ignores the fallback. This is
        // the way back to full quality: class 6 resets the fallback to 7.
        if (pll->hwState == 6 || pll->settlingTimeActive == 1) {
            cls = parentClass(pClock);
            decided = true;
        } else if (pll->hwState != 2 && pll->hwState != 3 && pll->hwState != 4 && pll->hwState != 5 &&
                   pll->hwState != 7) {
            *clockClass = CLASS_FREERUN;
            // Freerun has to be recorded as the fallback too, since this path returns before the
            // common update at the end.
            d->fallbackCategory = CLASS_FREERUN;
            return KVT_OK;
        } else if (pll->hldSpec != 0) {
            candidate = CLASS_GM_HOLDOVER_IN_SPEC;
            // In-spec holdover reaches class 7 only straight from a good lock. With a fallback of
            // 140 the candidate 7 is refused and the class stays 140.
            if (fallback <= CLASS_GM_HOLDOVER_IN_SPEC) {
                cls = CLASS_GM_HOLDOVER_IN_SPEC;
                decided = true;
            }
        } else {
            // Any hldQual other than 1 or 2 is treated as category 3. With a fallback of 7 and
            // hldQual 2 the class becomes 150, and 150 is then the fallback.
            candidate = pll->hldQual == 1 ? t.holdoverCat1 : (pll->hldQual == 2 ? t.holdoverCat2 : t.holdoverCat3);
            if (fallback <= candidate) {
                cls = candidate;
                decided = true;
            }
        }
        if (!decided) {
            /* The candidate is better than the fallback: it does not improve
             * past it until the PLL locks again. */
            if (d->timeSet == KVT_TRUE && fallback == CLASS_FREERUN)
                cls = std::max(candidate, t.holdoverCat1);
            else
                cls = fallback;
        }
    } else if (pll->pllMode == KVT_PTP_G8275_PLL_MODE_PACKET) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_BMC, 1, "kvt_PtpG8275p1ClockClassEvalGM_Method1: T-GM clock operating in packet mode");
        cls = egressClass(pClock);
    }
    *clockClass = cls;
    // The next pass starts from this step. In a PLL mode handled by neither branch, the class
    // passed in is kept and only the bucket is refreshed.
    d->fallbackCategory = bucketOf(cls);
    return KVT_OK;
}

// Moves between three fallback steps: 135 in holdover, the method's class beyond holdover, and
// 248. The clock state selects which steps may be reached, and the fallback keeps a degraded clock
// from returning to 135 before it locks.
kvt_StatusE kvt_PtpG8275ClockClassEvalBC(kvt_PtpClockS *pClock, const kvt_PtpPllPerfDataS *pll, uint8_t *clockClass)
{
    KVT_CHECK_POINTER(pClock);
    KVT_CHECK_POINTER(pll);
    KVT_CHECK_POINTER(clockClass);
    kvt_PtpG8275ClockDataS *d = kvt_PtpG8275Data(pClock);
    const uint32_t method = methodOf(pClock);
    const uint8_t h = kvt_PtpG8275ClassTableGet(method).bcBeyondHoldover;
    /* Compared in the method's classes, as advertised; kept as the
     * category chosen, never read back from a class value. */
    const uint8_t fb = methodClassOf(method, settings(pClock).equipmentClass, d->fallbackCategory);
    // The step is carried as an enumerator because its advertised class and its stored category
    // can differ: BeyondHoldover advertises 187 with methods 1 and 2 but is stored as 165.
    enum class Fall { InHoldover, BeyondHoldover, Freerun };
    auto categoryOf = [](Fall f) {
        switch (f) {
        case Fall::InHoldover:
            return CLASS_BC_IN_HOLDOVER;
        case Fall::BeyondHoldover:
            return kvt_PtpG8275ClassTableGet(KVT_PTP_G8275_CLASS_EVAL_TABLE_6_2).bcBeyondHoldover;
        default:
            return CLASS_FREERUN;
        }
    };
    auto fallTo = [&](Fall f) {
        *clockClass = f == Fall::InHoldover ? CLASS_BC_IN_HOLDOVER : (f == Fall::BeyondHoldover ? h : CLASS_FREERUN);
        d->fallbackCategory = categoryOf(f);
    };
    if (d->clockState == KVT_PTP_G8275_CLOCK_STATE_LOCKED || pll->settlingTimeActive == 1) {
        const uint8_t cls = pll->settlingTimeActive == 1 ? parentClass(pClock) : egressClass(pClock);
        *clockClass = cls;
        // Prepares the step for a later loss of lock. With method 0, a locked class of 6 allows
        // 135, a class of 7 to 165 allows only 165, and 248 leads to freerun.
        d->fallbackCategory =
            categoryOf(cls <= CLASS_PRC_LOCKED_MAX ? Fall::InHoldover : (h >= cls ? Fall::BeyondHoldover : Fall::Freerun));
        return KVT_OK;
    }
    switch (d->clockState) {
    case KVT_PTP_G8275_CLOCK_STATE_ACQUIRING:
        // A fallback worse than h means the clock was in freerun. It may rise to the step beyond
        // holdover if the time was set at the last update and the parent's class is good enough,
        // but never to 135.
        if (fb > h)
            fallTo(d->timeSet == KVT_TRUE && parentClass(pClock) <= h ? Fall::BeyondHoldover : Fall::Freerun);
        else
            fallTo(fb <= CLASS_BC_IN_HOLDOVER && pll->hldSpec != 0 ? Fall::InHoldover : Fall::BeyondHoldover);
        break;
    case KVT_PTP_G8275_CLOCK_STATE_HOLDOVER_IN_SPEC:
        // Keeps the step that was reached and does not improve it: 135 stays 135, the
        // beyond-holdover step stays there, and 248 stays freerun.
        fallTo(fb <= CLASS_BC_IN_HOLDOVER ? Fall::InHoldover : (fb <= h ? Fall::BeyondHoldover : Fall::Freerun));
        break;
    case KVT_PTP_G8275_CLOCK_STATE_HOLDOVER_OUT_SPEC:
        fallTo(fb <= h ? Fall::BeyondHoldover : Fall::Freerun);
        break;
    default:
        fallTo(Fall::Freerun);
        break;
    }
    return KVT_OK;
}

kvt_StatusE kvt_PtpG8275ClockClassEval(kvt_PtpClockS *pClock, const kvt_PtpPortS *parentVp,
                                       const kvt_PtpPllPerfDataS *pll, uint8_t *clockClass)
{
    KVT_CHECK_POINTER(pClock);
    KVT_CHECK_POINTER(pll);
    KVT_CHECK_POINTER(clockClass);
    const uint16_t type = clockTypeOf(pClock);
    // The last condition keeps a clock on the grandmaster rules after it has lost its qualifying
    // virtual port, for as long as its source is the local clock.
    const bool gm = type == KVT_PTP_G8275_CLOCK_TYPE_GM || kvt_PtpG8275VpIsPrtc(parentVp, pll) == KVT_TRUE ||
                    (pClock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_CLOCK &&
                     kvt_PtpG8275Data(pClock)->prtcHoldover == KVT_TRUE);
    if (gm)
        return kvt_PtpG8275p1ClockClassEvalGM_Method1(pClock, pll, clockClass);
    // A slave without holdover support advertises 255 and leaves fallbackCategory untouched.
    if (type == KVT_PTP_G8275_CLOCK_TYPE_SLAVE && settings(pClock).holdoverSupported != KVT_TRUE) {
        *clockClass = CLASS_SLAVE_ONLY;
        return KVT_OK;
    }
    return kvt_PtpG8275ClockClassEvalBC(pClock, pll, clockClass);
}

kvt_StatusE kvt_PtpG8275ClockClassEvaluate(kvt_PtpClockS *pClock, const kvt_PtpPortS *parentVp,
                                           const kvt_PtpPllPerfDataS *pll)
{
    KVT_CHECK_POINTER(pClock);
    KVT_CHECK_POINTER(pll);
    const uint32_t method = settings(pClock).classEvalMethod;
    // Checked on the raw setting, because methodOf would quietly turn a bad value into method 0.
    // The parent's class is advertised and the error makes the data update stop there.
    if (method >= KVT_PTP_G8275_CLASS_EVAL_NUM) {
        pClock->profileState.advertisedClockClass = parentClass(pClock);
        return KVT_PARAMETER_INVALID;
    }
    uint8_t cls = pClock->profileState.advertisedClockClass;
    const kvt_StatusE status = kvt_PtpG8275ClockClassEval(pClock, parentVp, pll, &cls);
    if (status != KVT_OK)
        return status;
    if (method != KVT_PTP_G8275_CLASS_EVAL_TABLE_6_2) {
        cls = methodClassOf(method, settings(pClock).equipmentClass, cls);
    }
    kvt_PtpG8275ClockDataS *d = kvt_PtpG8275Data(pClock);
    // Derived afresh from the category on each pass. Feeding a renamed class back in would lose
    // the step, as 7 can stand for either 7 or 140.
    d->fallbackClass = methodClassOf(method, settings(pClock).equipmentClass, d->fallbackCategory);
    pClock->profileState.advertisedClockClass = cls;
    return KVT_OK;
}

kvt_StatusE kvt_PtpG8275ClockDataUpdate(kvt_PtpClockS *pClock)
{
    static constexpr const char *fn = "kvt_PtpG8275ClockDataUpdate";
    if (pClock == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pClock");
        return KVT_OK;
    }
    if (pClock->config.profile >= KVT_PTP_PROFILE_NUM) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: Invalid profileId (%u)(expected %u)", kvt_W(fn),
                     kvt_W(pClock->config.profile), kvt_W(KVT_PTP_PROFILE_G8275_1_V1));
        return KVT_OK;
    }
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "kvt_PtpG8275ClockDataUpdate:: Clock(%u): G.8275 Re-Evaluation.",
                 kvt_W(pClock->handle));
    kvt_PtpPllPerfDataS pll{};
    if (kvt_PtpClockPerformanceGet(pClock, &pll) != KVT_OK)
        return KVT_OK;
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 3,
                 "kvt_PtpG8275ClockDataUpdate:: >>>  pllMode(0x%02X):hwState(%u):swState(%u):hldQual(%u):hldSpec(%u):syncETrace(%u):",
                 kvt_W(pll.pllMode), kvt_W(pll.hwState), kvt_W(pll.swState), kvt_W(pll.hldQual), kvt_W(pll.hldSpec),
                 kvt_W(pll.syncETrace));
    kvt_PtpG8275ClockDataS *d = kvt_PtpG8275Data(pClock);
    kvt_PtpPortS *vp = nullptr;
    if (kvt_PtpClockVirtualPortForParentGet(pClock, &vp) != KVT_TRUE)
        vp = nullptr;
    // With a parent virtual port the flag follows that port. Without one it is cleared unless the
    // source is the local clock, where the old value survives and keeps the grandmaster rules in
    // force.
    if (vp != nullptr)
        d->prtcHoldover = kvt_PtpG8275VpIsPrtc(vp, &pll);
    else if (pClock->gmSource != KVT_PTP_GM_SOURCE_LOCAL_CLOCK)
        d->prtcHoldover = KVT_FALSE;

    const kvt_PtpG8275ClockStateE state = kvt_PtpG8275ClockStateEval(pClock, vp, &pll);
    // Stored after the state evaluation so that the values forced by bypass are kept, and before
    // the class evaluation, which reads clockState.
    d->pll = pll;
    d->clockState = state;
    d->classDesc = kvt_PtpG8275ClassDescFromState(state);
    if (kvt_PtpG8275ClockClassEvaluate(pClock, vp, &pll) != KVT_OK)
        return KVT_OK;

    const kvt_PtpTimePropertiesDS &tp = pClock->timePropertiesDS;
    if (settings(pClock).enableBypass == KVT_TRUE) {
        d->frequencyTraceable = tp.frequencyTraceable;
        d->timeSet = tp.timeTraceable;
    } else {
        // Modes 1 to 3 need every condition at once: hwState 4 or 6, SyncE traceable and holdover
        // quality 1. Other modes look at swState and pass on the flag of the time properties.
        if (pll.pllMode >= 1 && pll.pllMode <= 3)
            d->frequencyTraceable =
                (pll.hwState == 4 || pll.hwState == 6) && pll.syncETrace != 0 && pll.hldQual == 1 ? KVT_TRUE : KVT_FALSE;
        else if (pll.swState == 4 || pll.swState == 6)
            d->frequencyTraceable = tp.frequencyTraceable;
        else
            d->frequencyTraceable = KVT_FALSE;
        if (vp != nullptr) {
            d->timeSet = vp->virtualConfig.timeSet;
        } else {
            uint32_t set = 0;
            if (kvt_PtpClockTimeSetStatusGet(pClock, &set) != KVT_OK)
                return KVT_OK;
            d->timeSet = set != 0 ? KVT_TRUE : KVT_FALSE;
        }
    }
    // Overrides only the advertised class. The fallback stays, so the next pass resumes from the
    // step already reached.
    if (d->timeSet != KVT_TRUE)
        pClock->profileState.advertisedClockClass = CLASS_FREERUN;
    return KVT_OK;
}

kvt_StatusE kvt_PtpG8275ClassEvalMethodSet(uint32_t clockHandle, kvt_PtpG8275ClassEvalMethodE method)
{
    if (method >= KVT_PTP_G8275_CLASS_EVAL_NUM)
        return KVT_PARAMETER_INVALID;
    kvt_PtpClockS *clock = nullptr;
    const kvt_StatusE status = kvt_PtpClockLockG8275(clockHandle, &clock);
    if (status != KVT_OK)
        return status;
    // The new method is applied and the class recomputed under the same lock, so both change
    // together. The update's return value carries no information, as it is KVT_OK in every case.
    kvt_PtpG8275Settings(&clock->config)->classEvalMethod = method;
    kvt_PtpG8275ClockDataUpdate(clock);
    return kvt_PtpClockMutexGive(clock, KVT_OK);
}

kvt_StatusE kvt_PtpG8275ClockStateGet(uint32_t clockHandle, kvt_PtpG8275ClockStateE *g8275p1State,
                                      kvt_PtpG8275ClassDescE *g8275p1ClassDesc)
{
    KVT_CHECK_POINTER(g8275p1State);
    KVT_CHECK_POINTER(g8275p1ClassDesc);
    kvt_PtpClockS *clock = nullptr;
    const kvt_StatusE status = kvt_PtpClockLockG8275(clockHandle, &clock);
    if (status != KVT_OK)
        return status;
    // Refreshes the data first, so a read also moves the fallback and the advertised class on by
    // one pass.
    kvt_PtpG8275ClockDataUpdate(clock);
    *g8275p1State = kvt_PtpG8275Data(clock)->clockState;
    *g8275p1ClassDesc = kvt_PtpG8275Data(clock)->classDesc;
    return kvt_PtpClockMutexGive(clock, KVT_OK);
}
