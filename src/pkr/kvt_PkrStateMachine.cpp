/* Support state machines of the clock-recovery engine. */
#include "kvt_PkrStateMachine.h"

#include "kvt_Error.h"
#include "kvt_HoldoverUtils.h"
#include "kvt_Pkr.h"
#include "kvt_Trace.h"

// Read by index, L together with H gives 6 whatever V and PA are. With H clear, V alone gives 0, V
// with L gives 1 (index 12), and V with L and PA gives 2 (index 13). The other combinations give
// 3.
const std::array<kvt_PkrLockStateE, 16> kvt_PkrPacketStateTable = {3, 3, 3, 3, 3, 3, 6, 6, 0, 0, 3, 3, 1, 2, 6, 6};
// The same rows as the packet table with the halves swapped, because RF counts the opposite way
// from V: a clear RF selects the half that holds states 0, 1 and 2. RF 0, L 1, H 0 and low bit 1
// make index 5, state 2; the same bits with RF 1 make index 13, state 3.
const std::array<kvt_PkrLockStateE, 16> kvt_PkrRefStateTable = {0, 0, 3, 3, 1, 2, 6, 6, 3, 3, 3, 3, 3, 3, 6, 6};
// kvt_PkrCGUStateMachine reads this with index 1, 2 or 3: hwMH alone gives 8, hwMF alone gives 7
// and both together give 6.
const std::array<kvt_PkrLockStateE, 4> kvt_PkrManualStateTable = {6, 8, 7, 6};

namespace {

constexpr kvt_TraceModIdT SM_MOD = 1;
constexpr kvt_TraceModIdT HO_MOD = KVT_TRACE_MOD_PKR;
#define CGU_PREFIX "LOG_PKR_SM kvt_PkrCGUStateMachine: "

// The line number expands here, so a report from an entry point that uses this helper carries the
// helper's position, not that of the entry point.
kvt_StatusE invalidPointers()
{
    kvt_ErrorReport(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers", __FILE__, KVT_STR(__LINE__));
    return KVT_INVALID_POINTER;
}

// The table indices are sums of weighted bits, so a flag word other than 1 must count as 0. A raw
// 2 in the top place would otherwise add 16 and run past a 16-entry table.
uint32_t bit(uint32_t flag)
{
    return flag == 1 ? 1u : 0u;
}

/* Next value of a qualification counter: it stops short of a multiple of 24. */
uint32_t advance(uint32_t count)
{
    // 22 becomes 23 and 23 stays 23, so a counter that starts at 0 holds there instead of growing
    // without bound.
    return (count + 1) % 24 == 0 ? count : count + 1;
}

/* The server's status flags (gstH into *gstH once they are read, when
 * given) and its qualification data; the first failure is returned. */
kvt_StatusE readFlagsAndData(void *device, uint16_t serverId, kvt_PkrServerStatusFlagsS *f, kvt_PkrServerSMDataS **sm,
                             uint32_t *gstH = nullptr)
{
    kvt_StatusE s = kvt_PkrGetServerStatusFlags(device, serverId, f);
    if (s != KVT_OK)
        return s;
    // Handed over before the second read, so the caller already holds the present gstH if the
    // qualification data cannot be had.
    if (gstH != nullptr)
        *gstH = f->gstH;
    // The pointer leads into the server's live record, so counter changes made through it last
    // until the next call. The getter gives it only to the thread that runs the cycles and answers
    // KVT_INVALID_OPERATION to others, which limits the server functions here to that thread.
    s = kvt_PkrGetServerSMData(device, serverId, sm);
    if (s != KVT_OK)
        return s;
    return *sm == nullptr ? KVT_INVALID_POINTER : KVT_OK;
}

/* A holdover action of the CGU machine; a failure is traced with its tag. */
kvt_StatusE action(void *device, kvt_HoldoverActionE act, const char *tag)
{
    // The status goes back to the caller, which decides whether a failed action also stops the
    // state from being stored.
    const kvt_StatusE s = kvt_DpllHoldoverStateChange(device, act);
    if (s != KVT_OK)
        kvt_TraceAlways(CGU_PREFIX "Call to kvt_DpllHoldoverStateChange() failed=%d%s", kvt_W(s), kvt_W(tag));
    return s;
}

} // namespace

kvt_StatusE kvt_PkrProcess_L_Flag(void *device, uint16_t serverId, uint32_t *result)
{
    if (device == nullptr || result == nullptr)
        return invalidPointers();
    kvt_PkrServerStatusFlagsS f{};
    const kvt_StatusE s = kvt_PkrGetServerStatusFlags(device, serverId, &f);
    // Traced before the status is tested. The flags start zeroed and the getter writes them only
    // on success, so a failed read logs zeros.
    kvt_TraceLog(SM_MOD, 1, "LOG_PKR_SM kvt_PkrProcess_L_Flag: kvt_PkrGetServerStatusFlags gave L1=%d, L2=%d, L3=%d, L4=%d",
                 kvt_W(f.L1), kvt_W(f.L2), kvt_W(f.L3), kvt_W(f.L4));
    if (s != KVT_OK)
        return s;
    kvt_PkrServerSMDataS *sm = nullptr;
    const kvt_StatusE sd = kvt_PkrGetServerSMData(device, serverId, &sm);
    if (sd != KVT_OK)
        return sd;
    if (sm == nullptr)
        return KVT_INVALID_POINTER;
    const uint32_t mask = sm->ignoreMask;
    // Mask bits 0, 1 and 2 excuse L2, L3 and L4; L1 has no mask bit and is always required. With
    // L1=1, L2=0, L3=1, L4=1 a mask of 1 gives L=1, while a mask of 0 gives 0.
    const uint32_t L = f.L1 & (f.L2 | (mask & 1u)) & (f.L3 | ((mask >> 1) & 1u)) & (f.L4 | ((mask >> 2) & 1u));
    *result = L;
    // The stored L is the raw value that kvt_PkrApplyGstToFlag later reads for gstL, so this
    // function has to run before that one in a pass.
    const kvt_StatusE st = kvt_PkrSetServerSMFlag(device, serverId, KVT_PKR_SRV_L, &L);
    kvt_TraceLog(SM_MOD, 1, "LOG_PKR_SM kvt_PkrProcess_L_Flag: called  kvt_PkrSetServerSMFlag with L=0x%x", kvt_W(L));
    return st;
}

kvt_StatusE kvt_PkrProcessFlagHysteresis(void *device, uint16_t serverId, uint32_t *result)
{
    if (device == nullptr || result == nullptr)
        return invalidPointers();
    kvt_PkrServerStatusFlagsS f{};
    kvt_PkrServerSMDataS *sm = nullptr;
    const kvt_StatusE s = readFlagsAndData(device, serverId, &f, &sm, result);
    if (s != KVT_OK)
        return s;
    uint32_t r = f.gstH;
    // The flag falls at once and rises late: a single pass with H at 0 clears gstH, while setting
    // it takes a run of passes with H at 1.
    if (f.gstH != 0) {
        if (f.H == 0)
            r = 0;
    } else if (f.H == 1) {
        // The test comes before the count, so the rise takes one pass more than the limit. With a
        // limit of 3 the count goes 0, 1, 2, 3 over three passes and the fourth sets gstH; a limit
        // of 0 sets it on the first.
        if (sm->gstHCount >= sm->gstHLimit) {
            r = 1;
            sm->gstHCount = 0;
        } else {
            sm->gstHCount = advance(sm->gstHCount);
        }
    } else {
        // An interrupted run starts again from zero, so passes with H at 1 count only when they
        // follow one another.
        sm->gstHCount = 0;
    }
    *result = r;
    return kvt_PkrSetServerSMFlag(device, serverId, KVT_PKR_SRV_GST_H, &r);
}

// The mirror image of kvt_PkrProcessFlagHysteresis: a qualified flag rises on the first pass whose
// raw flag is 1 and falls only after the raw flag has stayed at 0 for longer than the limit.
kvt_StatusE kvt_PkrApplyGstToFlag(void *device, uint16_t serverId, uint32_t flag, uint32_t *result)
{
    if (device == nullptr || result == nullptr)
        return invalidPointers();
    kvt_PkrServerStatusFlagsS f{};
    kvt_PkrServerSMDataS *sm = nullptr;
    const kvt_StatusE s = readFlagsAndData(device, serverId, &f, &sm);
    if (s != KVT_OK)
        return s;
    // The count is taken as a pointer into the server's record, because the shared logic below
    // must update the counter that belongs to the chosen flag.
    uint32_t raw, gst, limit, *count;
    switch (flag) {
    case KVT_PKR_SRV_GST_V:
        raw = f.V, gst = f.gstV, limit = sm->gstVLimit, count = &sm->gstVCount;
        break;
    case KVT_PKR_SRV_GST_L:
        raw = f.L, gst = f.gstL, limit = sm->gstLLimit, count = &sm->gstLCount;
        break;
    case KVT_PKR_SRV_GST_PA:
        raw = f.PA, gst = f.gstPA, limit = sm->gstPALimit, count = &sm->gstPACount;
        break;
    // An unknown flag leaves the result and the counters untouched.
    default:
        kvt_TraceAlways("LOG_PKR_SM AAGVLPAF: Cannot apply the GST on invalid flag %d", kvt_W(flag));
        return KVT_PARAMETER_INVALID;
    }
    uint32_t r = gst;
    // With a limit of 2, two passes with raw at 0 move the count from 0 to 2 and the third clears
    // the flag. One pass with raw set in between puts the count back to 0.
    if (gst == 1) {
        if (raw != 0) {
            *count = 0;
        } else if (*count >= limit) {
            r = 0;
            *count = 0;
        } else {
            *count = advance(*count);
        }
    } else if (raw == 1) {
        r = 1;
    }
    *result = r;
    return kvt_PkrSetServerSMFlag(device, serverId, flag, &r);
}

// One pass for one server. The order matters: L is derived first, then H, V, L and PA are
// qualified, and the state is looked up last from the qualified values.
kvt_StatusE kvt_PkrPktServerSM(void *device, uint16_t serverId, kvt_PkrLockStateE *state)
{
    if (device == nullptr || state == nullptr)
        return invalidPointers();
    // gstH stays 0 when its qualification is skipped below, so the H bit of the index is then 0
    // whatever gstH the server's record holds.
    uint32_t gstV = 0, gstL = 0, gstH = 0, gstPA = 0, L = 0;
    kvt_TraceLog(SM_MOD, 1, "LOG_PKR_SM kvt_PkrPktServerSM: start");
    kvt_StatusE s = kvt_PkrProcess_L_Flag(device, serverId, &L);
    if (s != KVT_OK)
        return s;
    kvt_PkrDevRefModeE mode = KVT_PACKET_MODE;
    const kvt_StatusE modeStatus = kvt_PkrGetDeviceRefMode(device, &mode);
    kvt_TraceLog(SM_MOD, 1, "LOG_PKR_SM kvt_PkrPktServerSM: devRefMode=%d", kvt_W(mode));
    kvt_PkrCGUStatusFlagsS cgu{};
    // A failed read of the device flags does not end the pass; it skips the H qualification and
    // the holdover override, and the state comes from the table alone.
    const bool cguRead = kvt_PkrGetCGUStatusFlags(device, &cgu) == KVT_OK;
    /* Without a readable mode the H qualification does not run. */
    if (cguRead && modeStatus == KVT_OK && mode != KVT_ELECTRIC_MODE) {
        uint32_t valid = 0;
        // This reads the stored gstV, which is qualified further down, so the decision rests on
        // the value left by the previous pass.
        const kvt_StatusE vs = kvt_PkrIsServerClkStreamValid(device, serverId, &valid);
        bool run = vs == KVT_OK && valid == 1;
        if (!run && vs == KVT_OK) {
            // A stream that is not valid yet can still have H qualified when SA is set, which is
            // why the flags are read here as a fallback.
            kvt_PkrServerStatusFlagsS f{};
            run = kvt_PkrGetServerStatusFlags(device, serverId, &f) == KVT_OK && f.SA == 1;
        }
        if (run) {
            s = kvt_PkrProcessFlagHysteresis(device, serverId, &gstH);
            if (s != KVT_OK)
                return s;
        }
    }
    if ((s = kvt_PkrApplyGstToFlag(device, serverId, KVT_PKR_SRV_GST_V, &gstV)) != KVT_OK)
        return s;
    if ((s = kvt_PkrApplyGstToFlag(device, serverId, KVT_PKR_SRV_GST_L, &gstL)) != KVT_OK)
        return s;
    if ((s = kvt_PkrApplyGstToFlag(device, serverId, KVT_PKR_SRV_GST_PA, &gstPA)) != KVT_OK)
        return s;
    // gstV=1, gstL=1, gstH=0 and gstPA=1 give 8+4+1=13, which the packet table maps to 2.
    const uint32_t index = bit(gstV) * 8 + bit(gstL) * 4 + bit(gstH) * 2 + bit(gstPA);
    kvt_PkrLockStateE st = kvt_PkrPacketStateTable[index];
    // The device's flags outrank the table here. The trace below still shows the table index, so
    // index and state need not match in the log.
    if (cguRead && cgu.V == 0 && cgu.WS == 1)
        st = KVT_HOLDOVER;
    *state = st;
    // The setter takes a pointer to a 32-bit word, hence the copy of the state.
    const uint32_t value = st;
    s = kvt_PkrSetServerSMFlag(device, serverId, KVT_PKR_SRV_STATE, &value);
    kvt_TraceLog(SM_MOD, 1,
                 "LOG_PKR_SM kvt_PkrPktServerSM: hwparams=0x%x serverId %d Called kvt_PkrSetServerSMFlag with "
                 "lookupTableIndex=0x%x serverState=0x%x",
                 kvt_W(device), kvt_W(serverId), kvt_W(index), kvt_W(st));
    return s;
}

// Derives the electrical-reference state straight from the raw flags, with no qualification
// counters in between.
kvt_StatusE kvt_PkrElecRefSM(void *device, kvt_PkrLockStateE *state)
{
    if (device == nullptr || state == nullptr)
        return invalidPointers();
    kvt_PkrDevRefModeE mode = KVT_PACKET_MODE;
    kvt_StatusE s = kvt_PkrGetDeviceRefMode(device, &mode);
    if (s != KVT_OK)
        return s;
    // In packet mode the call succeeds without writing the state, so a caller has to give it a
    // value beforehand.
    if (mode != KVT_HYBRID_MODE && mode != KVT_ELECTRIC_MODE)
        return KVT_OK;
    kvt_PkrElecRefStatusFlagsS f{};
    s = kvt_PkrGetElecRefStatusFlags(device, &f);
    if (s != KVT_OK)
        return s;
    // RF=0, L=1, H=0 and SE=0 give index 4, state 1; setting H as well gives index 6, state 6.
    const uint32_t index = bit(f.RF) * 8 + bit(f.L) * 4 + bit(f.H) * 2 + bit(f.SE);
    const kvt_PkrLockStateE st = kvt_PkrRefStateTable[index];
    *state = st;
    s = kvt_PkrSetElecRefSMState(device, st);
    kvt_TraceLog(SM_MOD, 1,
                 "LOG_PKR_SM kvt_PkrElecRefSM: Called kvt_PkrSetElecRefSMState with lookupTableIndex=0x%x "
                 "elecRefState=0x%x",
                 kvt_W(index), kvt_W(st));
    return s;
}

namespace {

/* The active server's PA flag (0 without one or when unreadable). */
uint32_t activePa(void *device, uint16_t active)
{
    if (active == KVT_PKR_NO_SERVER)
        return 0;
    kvt_PkrServerStatusFlagsS f{};
    return kvt_PkrGetServerStatusFlags(device, active, &f) == KVT_OK ? bit(f.PA) : 0;
}

} // namespace

// Decides the device state in order of precedence: hardware manual commands, then the software
// holdover request in packet and hybrid mode, then the tables. The state is stored for later
// readers, and the matching holdover action is sent along with it.
kvt_StatusE kvt_PkrCGUStateMachine(void *device, kvt_PkrLockStateE *state)
{
    if (device == nullptr || state == nullptr)
        return invalidPointers();
    kvt_TraceLog(HO_MOD, 2, CGU_PREFIX "\n");
    kvt_PkrCGUStatusFlagsS last{}, f{};
    kvt_StatusE s = kvt_PkrGetLastCGUStatusFlags(device, &last);
    if (s != KVT_OK) {
        kvt_TraceAlways(CGU_PREFIX "Call to kvt_PkrGetLastCGUStatusFlags() failed=%d", kvt_W(s));
        return s;
    }
    if ((s = kvt_PkrGetCGUStatusFlags(device, &f)) != KVT_OK) {
        kvt_TraceAlways(CGU_PREFIX "Call to kvt_PkrGetCGUStatusFlags() failed=%d", kvt_W(s));
        return s;
    }
    kvt_PkrDevRefModeE mode = KVT_PACKET_MODE;
    if ((s = kvt_PkrGetDeviceRefMode(device, &mode)) != KVT_OK) {
        kvt_TraceAlways(CGU_PREFIX "Call to kvt_PkrGetDeviceRefMode() failed=%d", kvt_W(s));
        return s;
    }

    /* Manual commands. */
    if (f.hwMF == 1 || f.hwMH == 1) {
        // hwMF weighs 2 and hwMH weighs 1. Reaching this branch without hwMF means that hwMH is
        // set, hence the fixed 1.
        const uint32_t index = f.hwMF == 1 ? 2 + bit(f.hwMH) : 1;
        const kvt_PkrLockStateE st = kvt_PkrManualStateTable[index];
        kvt_TraceLog(SM_MOD, 1, CGU_PREFIX "HWMF or HWMH called kvt_PkrSetCGUSMState with lookupTableIndex=0x%x cguState=0x%x",
                     kvt_W(index), kvt_W(st));
        *state = st;
        // The manual state is stored before the mode is checked, so an invalid mode returns
        // KVT_NOT_SUPPORTED with the state already changed.
        if ((s = kvt_PkrSetCGUSMState(device, st)) != KVT_OK)
            return s;
        static const char *const mhLines[] = {CGU_PREFIX "PACKET hwMH INCREMENT", CGU_PREFIX "HYBRID hwMH INCREMENT",
                                              CGU_PREFIX "ELECTRIC hwMH INCREMENT"};
        static const char *const mfLines[] = {CGU_PREFIX "PACKET hwMF FREEZE", CGU_PREFIX "HYBRID hwMF FREEZE",
                                              CGU_PREFIX "ELECTRIC hwMF FREEZE"};
        // The mode indexes the two text arrays, which hold three entries in the order packet,
        // hybrid, electric; larger values must not get past this point.
        if (mode > KVT_ELECTRIC_MODE) {
            kvt_TraceAlways(CGU_PREFIX "INVALID devRefMode=%d", kvt_W(mode));
            return KVT_NOT_SUPPORTED;
        }
        if (f.hwMH == 1)
            kvt_TraceLog(HO_MOD, 3, mhLines[mode]);
        if (f.hwMF == 1)
            kvt_TraceLog(HO_MOD, 3, mfLines[mode]);
        // With both commands set the increment goes first and the freeze second, and a failed
        // increment leaves the freeze unsent.
        if (f.hwMH == 1 && (s = action(device, KVT_HO_ACTION_INCREMENT, " (INCREMENT hwMH)")) != KVT_OK)
            return s;
        if (f.hwMF == 1 && (s = action(device, KVT_HO_ACTION_FREEZE, " (FREEZE hwMF)")) != KVT_OK)
            return s;
        return KVT_OK;
    }

    kvt_TraceLog(SM_MOD, 1, CGU_PREFIX "devRefMode=%d", kvt_W(mode));
    kvt_PkrLockStateE st = KVT_LOCK_STATE_UNKNOWN;
    switch (mode) {
    case KVT_ELECTRIC_MODE: {
        const uint32_t index = bit(f.RF) * 8 + bit(f.hwL) * 4 + bit(f.hwH) * 2 + bit(f.SE);
        st = kvt_PkrRefStateTable[index];
        kvt_TraceLog(SM_MOD, 1, CGU_PREFIX "ELEC mode with lookupTableIndex=0x%x cguState=0x%x", kvt_W(index), kvt_W(st));
        // States that mean running without a usable reference advance the holdover accounting and
        // the others freeze it. The action has to succeed before the state is stored.
        if (st == KVT_HOLDOVER || st == KVT_REF_FAILED || st == KVT_MANUAL_HOLDOVER) {
            kvt_TraceLog(HO_MOD, 1, CGU_PREFIX "ELECTRIC INCREMENT");
            s = action(device, KVT_HO_ACTION_INCREMENT, " (ELECTRIC INCREMENT)");
        } else {
            kvt_TraceLog(HO_MOD, 1, "kvt_PkrCGUStateMachine: ELECTRIC FREEZE");
            s = action(device, KVT_HO_ACTION_FREEZE, " (ELECTRIC FREEZE)");
        }
        if (s != KVT_OK)
            return s;
        break;
    }
    case KVT_HYBRID_MODE:
    case KVT_PACKET_MODE: {
        const bool hybrid = mode == KVT_HYBRID_MODE;
        // A software holdover request skips the table and the active-server lookup. Its action
        // comes first, so a failure leaves the stored state as it was.
        if (f.swMH == 1) {
            kvt_TraceLog(HO_MOD, 1, hybrid ? CGU_PREFIX "HYBRID swMH INCREMENT" : CGU_PREFIX "PACKET swMH INCREMENT");
            if ((s = action(device, KVT_HO_ACTION_INCREMENT, hybrid ? "(HYBRID swMH)" : " (PACKET swMH)")) != KVT_OK)
                return s;
            *state = KVT_MANUAL_SERVO_HOLDOVER;
            s = kvt_PkrSetCGUSMState(device, KVT_MANUAL_SERVO_HOLDOVER);
            kvt_TraceLog(SM_MOD, 1, CGU_PREFIX "Called kvt_PkrSetCGUSMState with cguState=%u", kvt_W(KVT_MANUAL_SERVO_HOLDOVER));
            return s;
        }
        // The lookup status can be ignored because the variable starts as "no server" and the
        // getter reports that value too when it finds none.
        uint16_t active = KVT_PKR_NO_SERVER;
        (void)kvt_PkrGetDeviceCurrActiveRef(device, &active);
        const bool haveActive = active != KVT_PKR_NO_SERVER;
        bool increment = false;
        uint32_t index = 0;
        if (hybrid) {
            // WS ends once V is back. f is a local copy, so the cleared flag has to be written
            // back to reach the next pass.
            if (f.WS == 1 && f.V == 1) {
                f.WS = 0;
                (void)kvt_PkrSetCGUStatusFlags(device, &f);
            }
            // Hybrid mode shares the reference table with electric mode, but the lowest bit is the
            // active server's PA instead of SE.
            index = bit(f.RF) * 8 + bit(f.hwL) * 4 + bit(f.hwH) * 2 + activePa(device, active);
            st = haveActive ? kvt_PkrRefStateTable[index] : KVT_NO_ACTIVE_SERVER;
            kvt_TraceLog(SM_MOD, 1, CGU_PREFIX "HYBRD mode with lookupTableIndex=0x%x cguState=0x%x", kvt_W(index), kvt_W(st));
            // Of the states the reference table holds, 0, 1 and 3 count as holdover here and 2 and
            // 6 freeze. Without an active server nothing is accumulated.
            increment = haveActive && (st == 0 || st == 1 || st == 3 || st == 4 || st == 8 || st == 9);
        } else {
            const uint32_t V = haveActive ? bit(f.V) : 0;
            const uint32_t pa = activePa(device, active);
            if (f.WS == 1) {
                // Clearing WS takes effect on the next pass; this one still reports holdover.
                if (f.V != 0) {
                    f.WS = 0;
                    (void)kvt_PkrSetCGUStatusFlags(device, &f);
                }
                st = haveActive ? KVT_HOLDOVER : KVT_NO_ACTIVE_SERVER;
                index = 0;
            } else {
                index = V * 8 + bit(f.swL) * 4 + bit(f.swH) * 2 + pa;
                st = haveActive ? kvt_PkrPacketStateTable[index] : KVT_NO_ACTIVE_SERVER;
            }
            // Unlike hybrid mode, states 0 and 1 do not increment in packet mode.
            increment = haveActive && (st == 3 || st == 4 || st == 8 || st == 9);
        }
        if (increment) {
            kvt_TraceLog(HO_MOD, 1, hybrid ? CGU_PREFIX "HYBRID INCREMENT" : CGU_PREFIX "PACKET INCREMENT");
            s = action(device, KVT_HO_ACTION_INCREMENT, hybrid ? " (HYBRID INCREMENT)" : " (PACKET INCREMENT)");
        } else {
            kvt_TraceLog(HO_MOD, 1, CGU_PREFIX "PACKET FREEZE");
            s = action(device, KVT_HO_ACTION_FREEZE, " (PACKET FREEZE)");
        }
        if (!hybrid)
            kvt_TraceLog(SM_MOD, 1, CGU_PREFIX "PKT mode with lookupTableIndex=0x%x cguState=0x%x", kvt_W(index), kvt_W(st));
        // A failed action ends the pass only with an active server. Without one the state is still
        // stored below, so that readers see that no server is active.
        if (s != KVT_OK && haveActive)
            return s;
        break;
    }
    default:
        kvt_TraceAlways(CGU_PREFIX "INVALID devRefMode=%d", kvt_W(mode));
        return KVT_NOT_SUPPORTED;
    }

    *state = st;
    s = kvt_PkrSetCGUSMState(device, st);
    kvt_TraceLog(SM_MOD, 1, CGU_PREFIX "Called kvt_PkrSetCGUSMState with cguState=%u", kvt_W(st));
    // The accumulated holdover is cleared only after the new state is stored, and the caller then
    // receives the status of the clear.
    if (s == KVT_OK && st == KVT_PHASE_LOCK_ACQUIRED) {
        kvt_TraceLog(HO_MOD, 1, CGU_PREFIX "PHASE CLEAR");
        s = action(device, KVT_HO_ACTION_CLEAR, " (ELECTRIC PHASE)");
    }
    return s;
}
