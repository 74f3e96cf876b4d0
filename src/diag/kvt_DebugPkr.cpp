/*
 * Prints the state and configuration of the PKR engine's devices and servers on the diagnostics
 * stream, one exported command per view. A typical command fetches a record from the engine,
 * prints it and returns the engine's status, so the output can be partial when a later call fails.
 * Shared formatting sits in the unnamed namespace: CGU flags, signed two-word values, path delays
 * and performance sections. The state kept here is the sleep function, used by the two commands
 * that wait; the message-call counters belong to the caller's params and are printed on standard
 * output instead.
 */
#include "kvt_DebugPkr.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "kvt_DebugBoard.h"
#include "kvt_Error.h"
#include "kvt_Pkr.h"

namespace {

constexpr const char *MODULE = "kvt_DebugPkr";
constexpr const char *NO_HW = "NULL pointer passed in for hwParams.\n";
constexpr const char *RULE = "-----------------------------------------------------------------------------\n";

// Atomic, so the function can be replaced while another thread runs a command that waits. Null,
// the initial value, means the standard thread sleep.
std::atomic<kvt_DebugPkrSleepFnT> sleepFn{nullptr};

void sleepMs(uint32_t ms)
{
    // The pointer is loaded once, so the null test and the call see the same function even if it
    // is replaced in between.
    const kvt_DebugPkrSleepFnT fn = sleepFn.load();
    if (fn != nullptr)
        fn(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Exactly 1 counts as true: a flag word of 2 prints FALSE. Code that takes nonzero as true, such
// as the timestamp validity tests in the server commands, tests the word itself.
const char *trueFalse(uint32_t v)
{
    return v == 1 ? "TRUE" : "FALSE";
}

// The sign of a two-word value is the top bit of hi, as in a 64-bit two's complement integer; lo
// has no part in it.
bool negative(kvt_U64S v)
{
    return (v.hi & 0x80000000u) != 0;
}

/* The magnitude of a signed value held as two words. */
kvt_U64S magnitude(kvt_U64S v)
{
    // Negation is done on the unsigned 64-bit word, where wrapping is defined. hi 0xFFFFFFFF with
    // lo 0xFFFFFFFB becomes hi 0, lo 5. The lowest value, hi 0x80000000 with lo 0, comes back
    // unchanged, which read as unsigned is its right magnitude.
    uint64_t x = static_cast<uint64_t>(v.hi) << 32 | v.lo;
    if (negative(v))
        x = 0 - x;
    return kvt_U64S{static_cast<uint32_t>(x >> 32), static_cast<uint32_t>(x)};
}

struct LockText {
    kvt_PkrLockStateE state;
    const char *text;
};
constexpr LockText LOCK_TEXTS[] = {
    {KVT_FREQ_LOCK_ACQUIRING, "KVT_FREQ_LOCK_ACQUIRING \n"},
    {KVT_FREQ_LOCK_ACQUIRED, "KVT_FREQ_LOCK_ACQUIRED \n"},
    {KVT_PHASE_LOCK_ACQUIRED, "KVT_PHASE_LOCK_ACQUIRED \n"},
    {KVT_HOLDOVER, "KVT_HOLDOVER \n"},
    {KVT_REF_FAILED, "KVT_REF_FAILED \n"},
    {KVT_NO_ACTIVE_SERVER, "KVT_NO_ACTIVE_SERVER \n"},
    {KVT_MANUAL_FREERUN, "KVT_MANUAL_FREERUN \n"},
    {KVT_MANUAL_HOLDOVER, "KVT_MANUAL_HOLDOVER \n"},
    {KVT_MANUAL_SERVO_HOLDOVER, "KVT_MANUAL_SERVO_HOLDOVER \n"},
};

// Indexed directly by the realignment type, so the order of the texts must follow the type's
// numbers: 0 gives REALIGNMENT_ON_GOOD_LOCK, 5 gives REALIGNMENT_LAST, and 6 or more is answered
// with NOT VALID by the lookup.
constexpr const char *REALIGN_TEXTS[] = {"REALIGNMENT_ON_GOOD_LOCK", "REALIGNMENT_PERIODIC", "REALIGNMENT_MANUAL",
                                         "REALIGNMENT_PERIODIC_U",   "REALIGNMENT_PER_PACKET", "REALIGNMENT_LAST"};

struct MsgName {
    uint32_t msg;
    const char *name;
};
// Builds the number and its text from one token, so the two cannot drift apart: SET_TIME yields
// KVT_DPLL_DRIVER_MSG_SET_TIME and the same word as a string.
#define KVT_MSG_NAME(n) {KVT_DPLL_DRIVER_MSG_##n, "KVT_DPLL_DRIVER_MSG_" #n}
// Both the name lookup and the call statistics walk this table, so a new driver message needs a
// row here to get a name and a line in the statistics. The rows need no numeric order, as the
// lookup compares them in turn.
constexpr MsgName MSG_NAMES[] = {
    KVT_MSG_NAME(GET_DEVICE_INFO),
    KVT_MSG_NAME(GET_FREQ_I_OR_P),
    KVT_MSG_NAME(SET_FREQ),
    KVT_MSG_NAME(TAKE_HW_NCO_CONTROL),
    KVT_MSG_NAME(RETURN_HW_NCO_CONTROL),
    KVT_MSG_NAME(SET_TIME),
    KVT_MSG_NAME(JUMP_ACTIVE_CGU),
    KVT_MSG_NAME(GET_HW_MANUAL_FREERUN_STATUS),
    KVT_MSG_NAME(GET_HW_MANUAL_HOLDOVER_STATUS),
    KVT_MSG_NAME(GET_HW_SYNC_INPUT_EN_STATUS),
    KVT_MSG_NAME(GET_HW_OUT_OF_RANGE_STATUS),
    KVT_MSG_NAME(DEVICE_PARAMS_INIT),
    KVT_MSG_NAME(CURRENT_REF_GET),
    KVT_MSG_NAME(CURRENT_REF_SET),
    KVT_MSG_NAME(INPUT_PHASE_ERROR_WRITE),
    KVT_MSG_NAME(INPUT_PHASE_ERROR_WRITE_CTRL_READY),
    KVT_MSG_NAME(REGISTER_TOD_DONE_FUNC),
    KVT_MSG_NAME(CONFIRM_HW_CNTRL),
    KVT_MSG_NAME(GET_HW_LOCK_STATUS),
    KVT_MSG_NAME(GET_STEP_TIME_CURR_MAX_STEP_SIZE),
    KVT_MSG_NAME(CLEAR_HOLDOVER_FFO),
    KVT_MSG_NAME(SET_AFBDIV),
    KVT_MSG_NAME(DETERMINE_MAX_STEP_SIZE_PER_ADJUSTMENT),
    KVT_MSG_NAME(ADJUST_TIME),
    KVT_MSG_NAME(ADJUST_TIME_DCO_READABLE),
    KVT_MSG_NAME(BC_HYBRID_ACTION_PHASE_LOCK),
    KVT_MSG_NAME(BC_HYBRID_ACTION_OUT_OF_LOCK),
    KVT_MSG_NAME(HITLESS_ELEC_SWITCHING_INITIAL),
    KVT_MSG_NAME(HITLESS_ELEC_SWITCHING_STAGE1),
    KVT_MSG_NAME(HITLESS_ELEC_SWITCHING_STAGE2),
    KVT_MSG_NAME(SET_NCO_ASSIST_ENABLE),
    KVT_MSG_NAME(GET_NCO_ASSIST_ENABLE),
    KVT_MSG_NAME(GET_NCO_ASSIST_PARAMS),
    KVT_MSG_NAME(GET_NCO_ASSIST_FREQ_OFFSET),
    KVT_MSG_NAME(GET_NCO_ASSIST_HW_LOCK_STATUS),
    KVT_MSG_NAME(GET_NCO_ASSIST_SYNC_INPUT_EN_STATUS),
    KVT_MSG_NAME(GET_NCO_ASSIST_OUT_OF_RANGE_STATUS),
    KVT_MSG_NAME(GET_NCO_ASSIST_MANUAL_HOLDOVER_STATUS),
    KVT_MSG_NAME(GET_NCO_ASSIST_MANUAL_FREERUN_STATUS),
    KVT_MSG_NAME(GET_MODIFY_STEP_TIME_NS),
    KVT_MSG_NAME(PHASE_STEP_OUTPUT_IS_HP),
    KVT_MSG_NAME(SET_MODE_HOLDOVER),
    KVT_MSG_NAME(GET_STEP_TIME_ACTIVE),
    KVT_MSG_NAME(GET_HW_HOLDOVER_READY),
    KVT_MSG_NAME(GET_MONITOR_STATUS_BITS),
    KVT_MSG_NAME(GET_PHASE_STEP_RESOLUTIONS_FREQ),
    KVT_MSG_NAME(GET_OUTPUT_CLOCKS_FREQ),
    KVT_MSG_NAME(GET_SW_HYBRID_TRANSIENT_STATUS),
    KVT_MSG_NAME(SET_SW_HYBRID_TRANSIENT_STATUS),
};
#undef KVT_MSG_NAME

/* "<sign>0x%X%08X" onto the diagnostics stream inside format's "%s". */
void printSigned(const char *format, kvt_U64S v, const char *plusSign)
{
    // The text is formatted first and then printed in one call, so format must contain exactly one
    // string conversion. 32 bytes leave room for a short sign, 0x and at most 16 hex digits.
    char text[32];
    kvt_DebugPkrSignedHexText(text, sizeof text, v, plusSign);
    kvt_DebugPrintf(format, text);
}

/* CGU status lines; 2000 after an invalid lock state. */
kvt_StatusE cguStatus(void *device)
{
    kvt_PkrCGUStatusFlagsS f{};
    const kvt_StatusE s = kvt_PkrGetCGUStatusFlags(device, &f);
    if (s != KVT_OK)
        return s;
    kvt_DebugPrintf("\nCGUStatusFlags (details):\n");
    kvt_DebugPrintf("Device = %p:\n\thwH = %d, hwL = %d, RF = %d, SE = %d, hwMH = %d, hwMF = %d\n", device,
                    static_cast<int>(f.hwH), static_cast<int>(f.hwL), static_cast<int>(f.RF), static_cast<int>(f.SE),
                    static_cast<int>(f.hwMH), static_cast<int>(f.hwMF));
    kvt_DebugPrintf("\tswL = %d, swH = %d, V = %d, swMH = %d\n", static_cast<int>(f.swL), static_cast<int>(f.swH),
                    static_cast<int>(f.V), static_cast<int>(f.swMH));
    kvt_DebugPrintf("\tTS = %d, WS = %d\n\n", static_cast<int>(f.TS), static_cast<int>(f.WS));
    kvt_DebugPrintf("Device Lock state = ");
    // The flag lines are already out when the state turns out to be unknown, so they are followed
    // by the invalid-type line; the soft reset, holdover and dropped-packet lines are then left
    // out.
    const char *text = kvt_DebugPkrLockStateText(f.state);
    if (text == nullptr) {
        kvt_DebugPrintf("Invalid lock type: %d \n", static_cast<int>(f.state));
        return KVT_ERROR;
    }
    kvt_DebugPrintf("%s", text);
    kvt_DebugPrintf("Soft Reset Status = %d\n", static_cast<int>(f.RStatus));
    kvt_DebugPrintf("Validity of S/W Holdover Value = %d\n", static_cast<int>(f.swHoValid));
    kvt_DebugPrintf("Dropped Packets are more than 50%% = %d\n", static_cast<int>(f.DroppedPackets));
    return KVT_OK;
}

/* Step 3 of the device status (not electric mode): the active server, the
 * server count, the phase lines and the 1 Hz state. */
kvt_StatusE deviceServerLines(void *device)
{
    uint16_t active = KVT_PKR_NO_SERVER;
    kvt_StatusE s = kvt_PkrGetDeviceCurrActiveRef(device, &active);
    // KVT_INVALID_OPERATION is let through so that the reference number is still printed; active
    // keeps KVT_PKR_NO_SERVER unless the engine wrote to it. Other failures end here.
    if (s != KVT_OK && s != KVT_INVALID_OPERATION) {
        kvt_DebugPrintf(" Call to kvt_PkrGetDeviceCurrActiveRef() failed=%d\n", static_cast<int>(s));
        return s;
    }
    kvt_DebugPrintf("\tThe current reference clock is %d\n", static_cast<int>(active));
    // Returning the status makes kvt_DebugPkrDeviceStatus stop as well, so no CGU, frequency or
    // holdover lines follow in this case.
    if (s == KVT_INVALID_OPERATION) {
        kvt_DebugPrintf("\t1Hz data not applicable due to serverId= %d\n", static_cast<int>(active));
        return s;
    }
    uint32_t count = 0;
    if ((s = kvt_PkrGetDeviceRegisterServerNum(device, &count)) != KVT_OK) {
        kvt_DebugPrintf(" Call to kvt_PkrGetDeviceRegisterServerNum() failed=%d\n", static_cast<int>(s));
        return s;
    }
    kvt_DebugPrintf("\tThe registered packet/hybrid server count is %u\n", count);
    uint32_t stability = 0;
    if ((s = kvt_PkrGetDevicePhaseStabilityIndicator(device, &stability)) != KVT_OK) {
        kvt_DebugPrintf(" Call to kvt_PkrGetDevicePhaseStabilityIndicator() failed=%d\n", static_cast<int>(s));
        return s;
    }
    kvt_DebugPrintf("\tThe phase stability factor is %d ns\n", static_cast<int>(stability));
    kvt_U64S accuracy{};
    if ((s = kvt_PkrGetDevicePhaseAlignmentAccuracy(device, &accuracy)) != KVT_OK) {
        kvt_DebugPrintf(" Call to kvt_PkrGetDevicePhaseAlignmentAccuracy() failed=%d\n", static_cast<int>(s));
        return s;
    }
    printSigned("\tThe phase alignment accuracy is %s ns\n", accuracy, "");
    uint16_t oneHzServer = KVT_PKR_NO_SERVER;
    uint32_t fwdDisabled = 1, revDisabled = 1;
    if ((s = kvt_PkrGetCurrent1HzConfigData(device, &oneHzServer, &fwdDisabled, &revDisabled)) != KVT_OK) {
        kvt_DebugPrintf(" Call to kvt_PkrGetCurrent1HzConfigData() failed=%d\n", static_cast<int>(s));
        return s;
    }
    // The 1 Hz data needs both directions. One disabled path is enough to end here, with KVT_OK,
    // so the caller goes on to the CGU status.
    if (fwdDisabled != 0 || revDisabled != 0) {
        kvt_DebugPrintf("\t  Note: 1Hz is NOT enabled on forward or reverse path.\n");
        return KVT_OK;
    }
    kvt_Pkr1HzAlignmentS align{};
    if ((s = kvt_PkrGetDevice1HzMostRecentAlignmentDifference(device, &align)) != KVT_OK) {
        kvt_DebugPrintf(" Call to kvt_PkrGetDevice1HzMostRecentAlignmentDifference() failed=%d\n",
                        static_cast<int>(s));
        return s;
    }
    printSigned("\tThe current phase alignment accuracy is %s ns\n", align.calculatedOffset, " ");
    kvt_DebugPrintf("\tThe current phase alignment network quality is %d\n",
                    static_cast<int>(align.estimatedNetworkQuality));
    kvt_DebugPrintf("\tThe current phase alignment assigned %d\n", static_cast<int>(align.assigned));
    // The metric has its own status variable because its failure is just reported: the data list
    // still follows and the function still returns KVT_OK.
    kvt_Pkr1HzMetricS metric{};
    const kvt_StatusE ms = kvt_PkrGet1HzMetric(device, active, &metric);
    if (ms != KVT_OK)
        kvt_DebugPrintf(" Call to kvt_PkrGet1HzMetric() failed=%d\n", static_cast<int>(ms));
    else
        kvt_DebugPrintf("\t1Hz Metrics (after Phase_Lock): Mean= %d, Standard Deviation= %d\n", metric.mean,
                        metric.stdDev);
    kvt_DebugPrintf("\t1Hz Metrics Data:\n");
    /* The engine's entries run from index -1 on; the walk ends at the last
     * one (its answer other than 0) and is bounded besides. */
    int32_t index = -1;
    for (uint32_t n = 0; n < 1024; ++n) {
        kvt_Pkr1HzMetricsDataS d{};
        // index goes in as the last entry seen and comes back as the next one. An answer that does
        // not raise it ends the loop, so an engine that repeats an entry cannot fill the list up
        // to the 1024 bound.
        const int32_t before = index;
        if (kvt_PkrGet1HzMetricsDataNext(device, &index, &d) != KVT_OK || index <= before)
            break;
        const kvt_U64S m = magnitude(d.adjustment);
        kvt_DebugPrintf("\t\t[%d] adjustment %c0x%X%08X ns usable %d applied %d quality %d\n", index,
                        negative(d.adjustment) ? '-' : ' ', m.hi, m.lo, 1, 1,
                        static_cast<int>(d.usedSeconds));
    }
    return KVT_OK;
}

// Takes two words, hi before lo, and shows them raw and unsigned; a negative value is followed by
// its magnitude in brackets. Words 0xFFFFFFFF and 0xFFFFFFFB print as 4294967295.4294967291 and
// then -(5). The hi half of the magnitude appears when it is not 0. The dot separates two words
// and is no decimal point.
void print1HzWords(const char *label, const uint32_t *w)
{
    const kvt_U64S v{w[0], w[1]};
    kvt_DebugPrintf("%-30s: %u.%u", label, v.hi, v.lo);
    if (negative(v)) {
        const kvt_U64S m = magnitude(v);
        if (m.hi == 0)
            kvt_DebugPrintf("  -(%u)", m.lo);
        else
            kvt_DebugPrintf("  -(%u.%u)", m.hi, m.lo);
    }
    kvt_DebugPrintf("\n");
}

// The caller passes the getter's status along with the record, so a failed read becomes one N/A
// line and the record's fields are not shown.
void printAlignment(kvt_StatusE s, const kvt_Pkr1HzAlignmentS &a)
{
    if (s != KVT_OK) {
        kvt_DebugPrintf("N/A (status %d)\n", static_cast<int>(s));
        return;
    }
    kvt_DebugPrintf("calculatedOffset:            %d ns (0x%X%X)\n", static_cast<int32_t>(a.calculatedOffset.lo),
                    a.calculatedOffset.hi, a.calculatedOffset.lo);
    kvt_DebugPrintf("estimatedNetworkQuality:     %u\n", a.estimatedNetworkQuality);
    kvt_DebugPrintf("assigned:                    %u\n", a.assigned);
}

// A 0 entry terminates the sequence and is itself printed with (end): 3, 7, 0 gives three lines. A
// sequence without a 0 stops after KVT_PKR_SEQUENCE_SIZE entries.
void printSequence(const char *name, const int32_t *seq)
{
    for (uint32_t i = 0; i < KVT_PKR_SEQUENCE_SIZE; ++i) {
        char label[40];
        snprintf(label, sizeof label, "%s[%u]", name, i);
        if (seq[i] == 0) {
            kvt_DebugPrintf("  %-29s: %d (end)\n", label, seq[i]);
            return;
        }
        kvt_DebugPrintf("  %-29s: %d\n", label, seq[i]);
    }
}

// Shared printer of the device and the server view: the caller makes the engine call and hands
// over its status, which is returned unchanged. A non-null who chooses the pointer form of heading
// and failure, a null one the server number, so the conversion inside those texts has to match.
kvt_StatusE pathInfo(kvt_StatusE s, const kvt_PkrPathInfoS &info, const char *heading, const void *who,
                     const char *failure, int serverId)
{
    kvt_DebugPrintf("%s", RULE);
    if (s != KVT_OK) {
        if (who != nullptr)
            kvt_DebugPrintf(failure, who);
        else
            kvt_DebugPrintf(failure, serverId);
        kvt_DebugPrintf("%s", RULE);
        return s;
    }
    if (who != nullptr)
        kvt_DebugPrintf(heading, who);
    else
        kvt_DebugPrintf(heading, static_cast<unsigned>(serverId));
    // The low word of the offset and the delay are taken as signed 32-bit nanosecond counts and
    // shown with reversed sign. With o = -30 and m = -100 the lines read offset 30, mean 100,
    // forward 130 (mean plus offset) and reverse 70 (mean minus offset).
    const int32_t o = static_cast<int32_t>(info.offsetFromMaster.lo);
    const int32_t m = static_cast<int32_t>(info.meanPathDelay);
    /* Unsigned arithmetic: the engine's words can be anything. */
    auto neg = [](int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); };
    auto sub = [](int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); };
    kvt_DebugPrintf("          Offset From Master        : %d ns\n", neg(o));
    kvt_DebugPrintf("          Mean Path Delay           : %d ns\n", neg(m));
    kvt_DebugPrintf("          Forward Path Delay        : %d ns\n", sub(neg(m), o));
    kvt_DebugPrintf("          Reverse Path Delay        : %d ns\n", sub(o, m));
    kvt_DebugPrintf(info.usedInPhase != 0 ? "\n\t Current data was used in phase calculations. \n"
                                          : "\n\t Current data was not used for phase calculations. \n");
    kvt_DebugPrintf("%s", RULE);
    return s;
}

/* The sections of a performance block: values indented by 13 blanks, each
 * label in a 17-character column. The phase sections are left out while
 * 1 Hz alignment is not enabled. */
using PerfField = int32_t kvt_PkrPerfRecordS::*;
// One row of a section: a label and the record member to read. The member pointer lets one table
// serve both the after-lock and the any-state record.
struct PerfLine {
    const char *label;
    PerfField field;
};
// phase marks a section that perfBlock leaves out without 1 Hz alignment. A section with fewer
// than four rows fills the rest with {}, whose null label is skipped.
struct PerfSection {
    const char *title;
    const char *unit;
    bool phase;
    PerfLine lines[4];
};
constexpr PerfSection PERF_SECTIONS[] = {
    {"--- Frequency Offset\n",
     "ppt",
     false,
     {{"Average:", &kvt_PkrPerfRecordS::freqOffsetAvgPpt},
      {"Current DF:", &kvt_PkrPerfRecordS::currentFreqOffsetPpt},
      {"DF Min:", &kvt_PkrPerfRecordS::freqOffsetMinPpt},
      {"DF Max:", &kvt_PkrPerfRecordS::freqOffsetMaxPpt}}},
    {"--- Phase Offset\n",
     "ns",
     true,
     {{"Average:", &kvt_PkrPerfRecordS::phaseOffsetAvgNs},
      {"Current Offset:", &kvt_PkrPerfRecordS::currentPhaseOffsetNs},
      {"Phase Min:", &kvt_PkrPerfRecordS::phaseOffsetMinNs},
      {"Phase Max:", &kvt_PkrPerfRecordS::phaseOffsetMaxNs}}},
    {"--- Freq Stability\n",
     "ppt",
     false,
     {{"Average:", &kvt_PkrPerfRecordS::freqDeltaAvgPpt},
      {"Current DFDelta:", &kvt_PkrPerfRecordS::freqDeltaCurrentPpt},
      {"DFDelta Min:", &kvt_PkrPerfRecordS::freqDeltaMinPpt},
      {"DFDelta Max:", &kvt_PkrPerfRecordS::freqDeltaMaxPpt}}},
    {"--- Phase Stability\n",
     "ns",
     true,
     {{"Average:", &kvt_PkrPerfRecordS::phaseDeltaAvgNs},
      {"Current DeltaPi:", &kvt_PkrPerfRecordS::phaseDeltaCurrentNs},
      {"DeltaPi Min:", &kvt_PkrPerfRecordS::phaseDeltaMinNs},
      {"DeltaPi Max:", &kvt_PkrPerfRecordS::phaseDeltaMaxNs}}},
    {"--- L1 and L4 Active State Targets\n",
     "ppt",
     false,
     {{"L4:", &kvt_PkrPerfRecordS::l4TargetPpt}, {"L1:", &kvt_PkrPerfRecordS::l1TargetPpt}, {}, {}}},
};

void perfBlock(const char *heading, const kvt_PkrPerfRecordS &r, bool withPhase)
{
    kvt_DebugPrintf("%s", heading);
    for (const PerfSection &sec : PERF_SECTIONS) {
        if (sec.phase && !withPhase)
            continue;
        kvt_DebugPrintf("%s", sec.title);
        // r.*line.field reads the member named by the table row from this record. The null test
        // keeps the two unused rows of the L1 and L4 section from being read through a null member
        // pointer.
        for (const PerfLine &line : sec.lines)
            if (line.label != nullptr)
                kvt_DebugPrintf("             %-17s%d %s\n", line.label, static_cast<int>(r.*line.field), sec.unit);
    }
}

} // namespace

// Searches the table and returns a static text that carries its own line end, or null for a state
// that is not listed; cguStatus turns that null into KVT_ERROR.
const char *kvt_DebugPkrLockStateText(kvt_PkrLockStateE state)
{
    for (const LockText &t : LOCK_TEXTS)
        if (t.state == state)
            return t.text;
    return nullptr;
}

const char *kvt_DebugPkrRealignmentText(uint32_t type)
{
    return type < std::size(REALIGN_TEXTS) ? REALIGN_TEXTS[type] : "NOT VALID";
}

// Writes the sign, 0x, then hi without padding and lo padded to eight digits: 5 gives 0x000000005
// and -5 gives -0x000000005. The padding keeps the two words readable as one number, as hi 1 with
// lo 2 gives 0x100000002. A null plusSign counts as no sign.
int kvt_DebugPkrSignedHexText(char *buf, size_t size, kvt_U64S value, const char *plusSign)
{
    if (buf == nullptr || size == 0)
        return 0;
    const kvt_U64S m = magnitude(value);
    char text[48];
    const int n = snprintf(text, sizeof text, "%s0x%X%08X", negative(value) ? "-" : (plusSign != nullptr ? plusSign : ""),
                           m.hi, m.lo);
    // n leaves out the terminator, so size must be at least n + 1. A text that does not fit leaves
    // an empty buffer and 0 rather than a cut number that would look valid.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buf[0] = '\0';
        return 0;
    }
    memcpy(buf, text, static_cast<size_t>(n) + 1);
    return n;
}

const char *kvt_DebugPkrDriverMsgName(uint32_t msg)
{
    for (const MsgName &m : MSG_NAMES)
        if (m.msg == msg)
            return m.name;
    return nullptr;
}

// Replaces the wait used by kvt_DebugPkrPathStatistics and kvt_DebugPkr1HzConfig for the whole
// process; null restores the standard thread sleep. The function receives milliseconds, and one
// that returns at once makes the path statistics be read before the collecting period has passed.
void kvt_DebugPkrSleepFnSet(kvt_DebugPkrSleepFnT fn)
{
    sleepFn.store(fn);
}

kvt_StatusE kvt_DebugPkrDeviceConfig(void *device)
{
    if (device == nullptr)
        return KVT_INVALID_POINTER;
    kvt_DebugPrintf("Device %p configuration:\n", device);
    kvt_PkrDevRefModeE mode = 0;
    const kvt_StatusE s = kvt_PkrGetDeviceRefMode(device, &mode);
    if (s != KVT_OK)
        return s;
    kvt_DebugPrintf("     The reference clock mode is %d\n", static_cast<int>(mode));
    return KVT_OK;
}

kvt_StatusE kvt_DebugPkrCGUStatus(void *device)
{
    return cguStatus(device);
}

// Runs in order: reference mode, server lines unless in electric mode, CGU status, frequency
// offset, holdover value, then the electrical flags in hybrid and electric mode. The mode is read
// first because it decides which later parts apply. A failure ends the sequence, except in the
// frequency offset read, which is just reported, and for a KVT_TABLE_EMPTY holdover.
kvt_StatusE kvt_DebugPkrDeviceStatus(void *device)
{
    kvt_DebugPrintf("Device = %p\n", device);
    if (device == nullptr)
        return KVT_INVALID_POINTER;
    kvt_PkrDevRefModeE mode = 0;
    kvt_StatusE s = kvt_PkrGetDeviceRefMode(device, &mode);
    if (s != KVT_OK) {
        kvt_DebugPrintf(" Call to kvt_PkrGetDeviceRefMode() failed=%d\n", static_cast<int>(s));
        return s;
    }
    kvt_DebugPrintf("\tThe reference clock mode is %d\n", static_cast<int>(mode));
    if (mode != KVT_ELECTRIC_MODE && (s = deviceServerLines(device)) != KVT_OK)
        return s;
    if ((s = cguStatus(device)) != KVT_OK) {
        kvt_DebugPrintf("kvt_DebugHybridState: No reference currently selected.\n");
        return s;
    }
    int32_t ppt = 0;
    if ((s = kvt_PkrGetDeviceFreqOffset(device, &ppt)) != KVT_OK)
        kvt_DebugPrintf("kvt_DebugHybridState: Failed to get freq. status=%d\n", static_cast<int>(s));
    else
        kvt_DebugPrintf("     The frequency offset is %d ppt\n", ppt);
    int32_t holdover = 0;
    s = kvt_PkrGetCurrentHoldoverValue(device, &holdover);
    // KVT_TABLE_EMPTY means there is no valid holdover value yet; it is printed and the command
    // goes on. In hybrid and electric mode the flag read then replaces s, while otherwise
    // KVT_TABLE_EMPTY is what the command returns.
    if (s == KVT_OK)
        kvt_DebugPrintf("\nThe current holdover value is %d ppt\n\n", holdover);
    else if (s == KVT_TABLE_EMPTY)
        kvt_DebugPrintf("Call to kvt_PkrGetCurrentHoldoverValue() does not have valid holdover yet (%d) \n",
                        static_cast<int>(s));
    else {
        kvt_DebugPrintf("Call to kvt_PkrGetCurrentHoldoverValue() failed=%d \n", static_cast<int>(s));
        return s;
    }
    if (mode == KVT_HYBRID_MODE || mode == KVT_ELECTRIC_MODE) {
        kvt_PkrElecRefStatusFlagsS f{};
        if ((s = kvt_PkrGetElecRefStatusFlags(device, &f)) != KVT_OK) {
            kvt_DebugPrintf("kvt_GetPkrDeviceStatus: Call to kvt_PkrGetElecRefStatusFlags(hwParams) failed=%d\n",
                            static_cast<int>(s));
            return s;
        }
        kvt_DebugPrintf("Electrical Reference Status Flags:\n");
        kvt_DebugPrintf(" RF = %s\n", trueFalse(f.RF));
        kvt_DebugPrintf(" L  = %s\n", trueFalse(f.L));
        kvt_DebugPrintf(" H  = %s\n", trueFalse(f.H));
        kvt_DebugPrintf(" SE = %s\n\n", trueFalse(f.SE));
    }
    return s;
}

// Reads and prints one setting at a time and returns at the first failing getter, so the last line
// shown tells how far the query came. The failure itself is not printed here; the caller has the
// status.
kvt_StatusE kvt_DebugPkrServerConfig(void *device, uint16_t id)
{
    if (device == nullptr)
        return KVT_INVALID_POINTER;
    kvt_DebugPrintf("Device %p, Server clock %u configuration data:\n", device, static_cast<unsigned>(id));
    uint32_t format = 0, hybrid = 0, single = 0, range = 0, osc = 0, filter = 0;
    int32_t alg = 0, fwd = 0, rev = 0;
    kvt_StatusE s;
    if ((s = kvt_PkrGetServerTimestampFormat(device, id, &format)) != KVT_OK)
        return s;
    kvt_DebugPrintf("     Timestamp is in format of %d\n", static_cast<int>(format));
    if ((s = kvt_PkrIsServerInHybridMode(device, id, &hybrid)) != KVT_OK)
        return s;
    kvt_DebugPrintf("     The server clock is in mode of %d (1-hybrid, 0-packet)\n", static_cast<int>(hybrid));
    if ((s = kvt_PkrIsServerUseSinglePath(device, id, &single)) != KVT_OK)
        return s;
    kvt_DebugPrintf(single == 1 ? "     Using SINGLE path\n" : "     Using BOTH (FORWARD & REVERSE) paths\n");
    if ((s = kvt_PkrGetServerPullInRange(device, id, &range)) != KVT_OK)
        return s;
    kvt_DebugPrintf("     The pull-in range is +/- %d.%dppm\n", static_cast<int>(range / 1000),
                    static_cast<int>(range % 1000));
    if ((s = kvt_PkrGetServerAlgTypeMode(device, id, &alg)) != KVT_OK)
        return s;
    kvt_DebugPrintf("     The algorithm type mode is %d\n", alg);
    if ((s = kvt_PkrGetServerOscillatorFilterType(device, id, &osc)) != KVT_OK)
        return s;
    kvt_DebugPrintf("     The oscillator filter type is %d\n", static_cast<int>(osc));
    if ((s = kvt_PkrGetServerFilterType(device, id, &filter)) != KVT_OK)
        return s;
    kvt_DebugPrintf("     The filter type is %d\n", static_cast<int>(filter));
    if ((s = kvt_PkrGetServerPktRate(device, id, &fwd, &rev)) != KVT_OK)
        return s;
    kvt_DebugPrintf("     The packet rate (fwd/rev): %d/%d\n", fwd, rev);
    return KVT_OK;
}

kvt_StatusE kvt_GetPkrServerStatus(void *device, uint16_t id)
{
    if (device == nullptr)
        return KVT_INVALID_POINTER;
    kvt_DebugPrintf("Device %p, Server clock %u status:\n", device, static_cast<unsigned>(id));
    kvt_StatusE s = KVT_OK;
    // KVT_PKR_NO_SERVER skips the stream queries and goes straight to the status flags. For
    // another id the three queries form a chain: each later one runs when the one before gave
    // KVT_OK, so a failure falls through to the single check at the end.
    if (id != KVT_PKR_NO_SERVER) {
        uint32_t valid = 0, uMode = 0, ppt = 0;
        s = kvt_PkrIsServerClkStreamValid(device, id, &valid);
        if (s == KVT_OK) {
            kvt_DebugPrintf(valid != 0 ? "     Timestamps are VALID\n" : "     Timestamps are INVALID\n");
            s = kvt_PkrIsServerInUMode(device, id, &uMode);
        }
        if (s == KVT_OK) {
            kvt_DebugPrintf(uMode != 0 ? "     Clock is in 'U' period\n" : "     Clock is NOT in 'U' period\n");
            s = kvt_PkrGetServerClkStabilityIndicator(device, id, &ppt);
        }
        // KVT_INVALID_OPERATION from one of the three queries is tolerated: the remaining stream
        // lines are missing but the flags are still shown. Another error leaves before the flags
        // are read.
        if (s == KVT_OK)
            kvt_DebugPrintf("     The server clock stability factor is %u ppt\n", ppt);
        else if (s != KVT_INVALID_OPERATION)
            return s;
    }
    kvt_PkrServerStatusFlagsS f{};
    if ((s = kvt_PkrGetServerStatusFlags(device, id, &f)) != KVT_OK) {
        kvt_DebugPrintf("kvt_GetPkrServerStatus: Call to kvt_PkrGetServerStatusFlags() failed=%d\n",
                        static_cast<int>(s));
        return s;
    }
    auto d = [](uint32_t v) { return static_cast<int>(v); };
    kvt_DebugPrintf("\nServerStatusFlags (details):\n");
    kvt_DebugPrintf("Device %p: server:%d\n\tL1 = %d, L2 = %d, L3 = %d, L4 = %d, L = %d, gstL = %d\n", device,
                    static_cast<int>(id), d(f.L1), d(f.L2), d(f.L3), d(f.L4), d(f.L), d(f.gstL));
    kvt_DebugPrintf("\tV = %d, gstV = %d, S = %d, U = %d, U1 = %d\n", d(f.V), d(f.gstV), d(f.S), d(f.U), d(f.U1));
    kvt_DebugPrintf("\tPE =%d, PA = %d, gstPA = %d, H = %d, gstH = %d\n", d(f.PE), d(f.PA), d(f.gstPA), d(f.H),
                    d(f.gstH));
    kvt_DebugPrintf("\tOOR =%d, TTE = %d, OUT = %d, OL = %d, FWD_RR = %d, REV_RR = %d\n", d(f.OOR), d(f.TTE),
                    d(f.OUT), d(f.OL), d(f.FWD_RR), d(f.REV_RR));
    kvt_DebugPrintf("\tSTEP =%d, PLF = %d, PLR = %d, DIR = %d\n", d(f.STEP), d(f.PLF), d(f.PLR), d(f.DIR));
    kvt_DebugPrintf("\tAF = S%d, AR = S%d, STATE= %d\n\n", d(f.AF), d(f.AR), d(f.STATE));
    return KVT_OK;
}

// Describes one server in sentences and, when it is the active one, adds the device's lock state.
// The timestamp format read may fail without ending the command, while a failing validity,
// stability, U mode, path or flag query returns at once.
kvt_StatusE kvt_DebugPkrServerState(void *device, uint16_t id)
{
    if (device == nullptr) {
        kvt_DebugPrintf("Device = %p\n", device);
        return KVT_INVALID_POINTER;
    }
    const unsigned u = id;
    kvt_DebugPrintf("Device %p, Server clock %u status:\n", device, u);
    uint32_t format = 0;
    kvt_StatusE s = kvt_PkrGetServerTimestampFormat(device, id, &format);
    if (s != KVT_OK)
        kvt_DebugPrintf("Call to kvt_PkrGetServerTimestampFormat() failed=%d \n", static_cast<int>(s));
    else
        kvt_DebugPrintf("Timestamps from server %u on the device %p is in format of %s\n", u, device,
                        format != 0 ? "Non-PTP" : "PTP");
    uint32_t valid = 0;
    if ((s = kvt_PkrIsServerClkStreamValid(device, id, &valid)) != KVT_OK) {
        kvt_DebugPrintf("Call to kvt_PkrIsServerClkStreamValid() failed=%d \n", static_cast<int>(s));
        return s;
    }
    if (valid != 0) {
        kvt_DebugPrintf("Timestamps from server %u on the device %p are VALID.\n", u, device);
        // The lock state belongs to the device, so it is shown for this server just while the
        // server is the active reference. A failed active-reference query is treated like another
        // server being active.
        uint16_t active = KVT_PKR_NO_SERVER;
        if (kvt_PkrGetDeviceCurrActiveRef(device, &active) == KVT_OK && active == id) {
            if (cguStatus(device) != KVT_OK)
                kvt_DebugPrintf("kvt_DebugHybridState: No reference currently selected.\n");
        } else {
            kvt_DebugPrintf("This Server is not the current active reference\n");
            kvt_DebugPrintf("Therefore Device Lock state is Not Applicable to this server\n");
        }
    } else {
        kvt_DebugPrintf("Timestamps from server %u on the device %p are INVALID.\n", u, device);
        kvt_DebugPrintf("Therefore Device Lock state is Not Applicable to this server\n");
    }
    uint32_t ppt = 0, uMode = 0, single = 0;
    if ((s = kvt_PkrGetServerClkStabilityIndicator(device, id, &ppt)) != KVT_OK) {
        kvt_DebugPrintf("Call to kvt_PkrGetServerClkStabilityIndicator() failed=%d \n", static_cast<int>(s));
        return s;
    }
    kvt_DebugPrintf("The server %u on the device %p has clock stability factor of %u ppt\n", u, device, ppt);
    if ((s = kvt_PkrIsServerInUMode(device, id, &uMode)) != KVT_OK) {
        kvt_DebugPrintf("Call to kvt_PkrGetServerClkStabilityIndicator() failed=%d \n", static_cast<int>(s));
        return s;
    }
    kvt_DebugPrintf(uMode != 0 ? "Clock from server %u on the device %p is in U Mode.\n"
                               : "Clock from server %u on the device %p is NOT in U Mode.\n",
                    u, device);
    if ((s = kvt_PkrIsServerUseSinglePath(device, id, &single)) != KVT_OK) {
        kvt_DebugPrintf("Call to kvt_PkrIsServerUseSinglePath() failed=%d \n", static_cast<int>(s));
        return s;
    }
    kvt_DebugPrintf(single == 1 ? "The server %u on the device %p is using SINGLE path.\n"
                                : "The server %u on the device %p is using BOTH (FORWARD & REVERSE) paths.\n",
                    u, device);
    kvt_PkrServerStatusFlagsS f{};
    if ((s = kvt_PkrGetServerStatusFlags(device, id, &f)) != KVT_OK) {
        kvt_DebugPrintf("Call to kvt_PkrGetServerStatusFlags() failed=%d \n", static_cast<int>(s));
        return s;
    }
    kvt_DebugPrintf("Server %d Status:\n", static_cast<int>(id));
    kvt_DebugPrintf("\tLocked   = %s\n", trueFalse(f.L));
    kvt_DebugPrintf("\tValid    = %s\n", trueFalse(f.V));
    kvt_DebugPrintf("\tHoldover = %s\n", trueFalse(f.H));
    kvt_DebugPrintf("\tPA       = %s\n", trueFalse(f.PA));
    return KVT_OK;
}

// Takes a timed measurement: find the 1 Hz server, clear old statistics, start, wait, read, stop
// and print. It blocks the caller for about 10.5 seconds with the standard sleep. The failed flag
// carries an early error past the measurement to the common end line, and s keeps the status that
// is returned.
kvt_StatusE kvt_DebugPkrPathStatistics(void *device)
{
    kvt_DebugPrintf("\n\n------------------ Get OFM and path delay information for device %p ------------------ \n",
                    device);
    uint16_t id = KVT_PKR_NO_SERVER;
    uint32_t fwdDisabled = 0, revDisabled = 0;
    kvt_PkrStatisticsS st{};
    kvt_StatusE s = kvt_PkrGetCurrent1HzConfigData(device, &id, &fwdDisabled, &revDisabled);
    // KVT_NOT_RUNNING is no obstacle to collecting. s is replaced by the structure initialisation
    // that follows, so that status is not what the caller gets.
    bool failed = s != KVT_OK && s != KVT_NOT_RUNNING;
    if (!failed) {
        if (fwdDisabled != 0 || revDisabled != 0) {
            kvt_DebugPrintf("\nNote: 1Hz not enabled on forward or reverse path.\n");
            kvt_DebugPrintf("      Only 'percentage selected packets' value is valid.\n");
        }
        if ((s = kvt_PkrStatisticsStructInit(&st)) != KVT_OK) {
            kvt_DebugPrintf("Error initialising pkrStats structure\n");
            failed = true;
        }
    }
    if (!failed) {
        st.enable[0] = st.enable[1] = st.enable[2] = 1;
        st.periodSec = 10;
        // The percentile is held in hundredths of a percent: 9000 is printed below as 9000 / 100 =
        // 90%.
        st.percentile = 9000;
        // Clearing comes before starting, so that data from an earlier run does not count in this
        // one. After a failed clear the collection is not started.
        if ((s = kvt_PkrClearStatistics(device, id)) != KVT_OK) {
            kvt_DebugPrintf("Error clearing statistics\n");
            failed = true;
        } else if ((s = kvt_PkrStartStatistics(device, id, &st)) != KVT_OK) {
            kvt_DebugPrintf("Error starting statistics\n");
            failed = true;
        }
    }
    if (failed) {
        kvt_DebugPrintf("\nError in getting PKR data; status=%d", static_cast<int>(s));
    } else {
        kvt_DebugPrintf("\n Collecting path statistics for server %u ...... \n", static_cast<unsigned>(id));
        // 10 s become 10000 ms, plus 500 ms of margin so that the read comes after the period has
        // ended.
        sleepMs(st.periodSec * 1000 + 500);
        s = kvt_PkrGetStatistics(device, id, &st);
        // Collection is stopped whether or not the read succeeded, and the stop's own status is
        // dropped so that s still tells how the read went.
        kvt_PkrStopStatistics(device, id);
        if (s != KVT_OK) {
            kvt_DebugPrintf("Error in PkrGetStatistics=%d\n", static_cast<int>(s));
        } else {
            // Mean of a direction's two path delay values, each joined from its words as a signed
            // 64-bit number: 100 and 104 give 100 + (52 - 50) = 102. Integer halving rounds a half
            // either way: 101 and 104 give 103, 100 and 103 give 101. The low 32 bits are returned
            // as nanoseconds.
            auto delay = [](const kvt_PkrDirStatsS &d) {
                const int64_t a = static_cast<int64_t>(static_cast<uint64_t>(d.pathDelay[0].hi) << 32 | d.pathDelay[0].lo);
                const int64_t b = static_cast<int64_t>(static_cast<uint64_t>(d.pathDelay[1].hi) << 32 | d.pathDelay[1].lo);
                /* Halved before adding: no overflow for any pair of words. */
                return static_cast<int32_t>(static_cast<uint64_t>(a + (b / 2 - a / 2)));
            };
            const kvt_PkrDirStatsS &f = st.dir[0], &r = st.dir[1];
            const int32_t fwd = delay(f);
            kvt_DebugPrintf("  Forward PDV transit time at percentile %u%%: %u ns\n", st.percentile / 100,
                            f.transitTime.lo);
            kvt_DebugPrintf("  Forward Path Delay: %d ns\n", fwd);
            kvt_DebugPrintf("  Percent of selected forward packets: %u\n", f.percentSelected);
            int32_t rev = 0;
            if (f.unavailable == 0 && r.unavailable == 0) {
                rev = delay(r);
                kvt_DebugPrintf("  Reverse PDV transit time at percentile %u%%: %u ns\n", st.percentile / 100,
                                r.transitTime.lo);
                kvt_DebugPrintf("  Reverse Path Delay: %d ns\n", rev);
                kvt_DebugPrintf("  Percent of selected reverse packets: %u\n", r.percentSelected);
            }
            // With both directions measured, forward 130 and reverse 70 give mean 100 and offset
            // 130 - 100 = 30, half the difference of the two. The sum is taken in 64 bits because
            // two large int32_t delays would overflow.
            const int32_t mean = static_cast<int32_t>((static_cast<int64_t>(fwd) + rev) / 2);
            kvt_DebugPrintf("\n  Mean Path delay    = %d ns\n", mean);
            kvt_DebugPrintf("\n  Offset From Master = %d ns\n", static_cast<int32_t>(static_cast<int64_t>(fwd) - mean));
        }
    }
    kvt_DebugPrintf("\n\n ------------- End of OFM/Path information query for server %u ----------- \n\n",
                    static_cast<unsigned>(id));
    return s;
}

kvt_StatusE kvt_DebugPkrDevicePathInfo(void *device)
{
    kvt_PkrPathInfoS info{};
    const kvt_StatusE s = kvt_PkrGetDeviceMostRecentPathInfo(device, &info);
    return pathInfo(s, info, "--- Most recent Path information for device %p:\n", device,
                    " Path delay is calculated by PKR-Phase module, which is not enabled on device %p \n", 0);
}

kvt_StatusE kvt_DebugPkrPerformanceStatistics(void *device)
{
    if (device == nullptr)
        return KVT_INVALID_POINTER;
    kvt_DebugPrintf("\n\n------------------ PKR Get Statistics Starts for device %p ------------------ \n", device);
    /* Without a 1 Hz state (no active server) there is no phase to show. */
    uint16_t id = KVT_PKR_NO_SERVER;
    uint32_t fwdDisabled = 1, revDisabled = 1;
    // A failed query may leave the flags partly written, so both are forced back to disabled; the
    // command then shows the frequency figures instead of giving up.
    if (kvt_PkrGetCurrent1HzConfigData(device, &id, &fwdDisabled, &revDisabled) != KVT_OK)
        fwdDisabled = revDisabled = 1;
    kvt_PkrPerformanceStatisticsS p{};
    // A failed read leaves out the sections but not the closing line, and no error line is
    // written, so the caller has to look at the returned status.
    const kvt_StatusE s = kvt_PkrGetPerformanceStatistics(device, &p);
    if (s == KVT_OK) {
        const bool phase = fwdDisabled == 0 && revDisabled == 0;
        if (!phase)
            kvt_DebugPrintf("\n\n<Phase Locking is disabled. Showing only Frequency Stats.>\n");
        // The marker value in the after-lock record stands for missing data and suppresses both
        // blocks. It is consulted just when phase is shown, so a device with frequency figures
        // alone still gets them.
        if (phase && p.afterFreqLock.currentPhaseOffsetNs == KVT_PKR_PERF_PHASE_NOT_AVAILABLE) {
            kvt_DebugPrintf("\n\n<Performance Statistics are not available yet.>\n\n");
        } else {
            // The after-lock record is shown when its valid word is 1, otherwise a line says that
            // lock is still missing; the any-state block follows in both cases.
            if (p.afterFreqLock.valid == 1)
                perfBlock("\n\n<Performance Statistics After Frequency Lock>\n", p.afterFreqLock, phase);
            else
                kvt_DebugPrintf("\n\n<Performance Statistics After Frequency Lock>\n--- Device is not frequency locked yet. \n");
            perfBlock("\n\n<Any State Performance Statistics>\n", p.anyState, phase);
        }
    }
    kvt_DebugPrintf("\n\n ------------------ PKR Statistics Ends ------------------ \n");
    return s;
}

// Passes a null who, so that pathInfo prints the server number with the integer conversions in
// these two texts.
kvt_StatusE kvt_DebugPkrServerPathInfo(void *device, uint16_t id)
{
    kvt_PkrPathInfoS info{};
    const kvt_StatusE s = kvt_PkrGetServerMostRecentPathInfo(device, id, &info);
    return pathInfo(s, info, "--- Most recent Path information for server %u:\n", nullptr,
                    " Path delay is calculated by the PKR-Phase module, which is not enabled on server %d \n", id);
}

// Prints the 1 Hz configuration for the given id and direction, then the latest alignments. The
// result is the configuration read's status: a failing alignment read shows as N/A and does not
// change it.
kvt_StatusE kvt_DebugPkr1HzConfig(void *device, uint16_t id, uint32_t forward)
{
    if (device == nullptr) {
        kvt_DebugPrintf("%s", NO_HW);
        return KVT_PARAMETER_INVALID;
    }
    kvt_Pkr1HzConfigS c{};
    const kvt_StatusE s = kvt_PkrGet1HzConfigData(device, id, forward, &c);
    if (s != KVT_OK)
        return s;
    const uint32_t *p = c.params;
    kvt_DebugPrintf("%-30s: %s\n", "disabled", trueFalse(c.disabled));
    kvt_DebugPrintf("%-30s: %s\n", "realignmentType", kvt_DebugPkrRealignmentText(c.realignmentType));
    kvt_DebugPrintf("%-30s: %u\n", "realignmentInterval", c.realignmentInterval);
    /* The parameter words in the order they are shown: a24, a2 (two words),
     * a22, a4, a31, a5, a32 (two words each), a6, a7, a10, a18..a21, a26, a30. */
    kvt_DebugPrintf("%-30s: %s\n", "a24", trueFalse(p[0]));
    kvt_DebugPrintf("%-30s: %u.%u\n", "a2", p[1], p[2]);
    kvt_DebugPrintf("%-30s: %s\n", "a22", trueFalse(p[3]));
    // Signed values take two words each, so the index moves by 2: a4 uses words 4 and 5, a31 uses
    // 6 and 7, a5 uses 8 and 9, a32 uses 10 and 11.
    print1HzWords("a4", &p[4]);
    print1HzWords("a31", &p[6]);
    print1HzWords("a5", &p[8]);
    print1HzWords("a32", &p[10]);
    kvt_DebugPrintf("%-30s: %s\n", "a6", trueFalse(p[12]));
    // These words follow without a gap: i runs from 0 to 5 and reads words 13 to 18, so a name
    // added or removed here would no longer fit the fixed index 19 of a26 below.
    const char *const plain[] = {"a7", "a10", "a18", "a19", "a20", "a21"};
    for (size_t i = 0; i < std::size(plain); ++i)
        kvt_DebugPrintf("%-30s: %u\n", plain[i], p[13 + i]);
    kvt_DebugPrintf("%-30s: %d\n", "a26", static_cast<int32_t>(p[19]));
    kvt_DebugPrintf("%-30s: %u\n", "a30", p[20]);

    sleepMs(100);
    kvt_Pkr1HzAlignmentS a{};
    kvt_StatusE as = kvt_PkrGetDevice1HzMostRecentAlignmentDifference(device, &a);
    kvt_DebugPrintf("Device most recent alignment:\n");
    kvt_DebugPrintf("-----------------------------\n");
    printAlignment(as, a);
    kvt_DebugPrintf("\n");
    const uint16_t other = static_cast<uint16_t>(id >> 1);
    // Cleared before reuse, so nothing of the device's alignment can show up under the server's
    // heading.
    a = kvt_Pkr1HzAlignmentS{};
    as = kvt_PkrGetServer1HzMostRecentAlignmentDifference(device, other, &a);
    kvt_DebugPrintf("Server %d most recent alignment:\n", static_cast<int>(other));
    kvt_DebugPrintf("--------------------------------\n");
    printAlignment(as, a);
    kvt_DebugPrintf("\n");
    return s;
}

kvt_StatusE kvt_DebugPkrPrintPSLFCLData(void *device)
{
    kvt_PkrPFConfigS c{};
    // A null device starts out with the failure status, is reported as an error, and then joins
    // the engine's failures in the common printed line and return.
    kvt_StatusE s = KVT_INVALID_POINTER;
    if (device == nullptr)
        kvt_ErrorReport(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: hwParams", MODULE, nullptr);
    else
        s = kvt_PkrGetPFConfigData(device, &c);
    if (s != KVT_OK) {
        kvt_DebugPrintf("kvt_PkrGetPSLFCLConfigureData: Failed=%d\n", static_cast<int>(s));
        return s;
    }
    // Formats the value with its unit into one text before it goes behind the padded label, so
    // that numbers and words share one layout. The format's conversion must match the type of
    // value; a text over 63 characters would be cut.
    auto line = [](const char *label, const char *format, auto value) {
        char text[64];
        snprintf(text, sizeof text, format, value);
        kvt_DebugPrintf("  %-29s: %s\n", label, text);
    };
    kvt_DebugPrintf("PSL/FCL data:\n");
    line("PFMode", "%s", c.PFMode == 0 ? "packet" : c.PFMode == 1 ? "hybrid" : "unknown");
    line("setTimeStepTimeThreshold", "%u ns", c.setTimeStepTimeThreshold);
    line("stepTimeAdjustTimeThreshold", "%u ns", c.stepTimeAdjustTimeThreshold);
    line("stepTimeAdjustFreqThreshold", "%u ns", c.stepTimeAdjustFreqThreshold);
    line("bUseAdjustTimeHybrid", "%s", c.bUseAdjustTimeHybrid != 0 ? "True" : "False");
    line("bUseAdjustTimePacket", "%s", c.bUseAdjustTimePacket != 0 ? "True" : "False");
    line("setTimeResolution", "%u ns", c.setTimeResolution);
    line("stepTimeResolution", "%u ns", c.stepTimeResolution);
    line("stepTimeMaxTimePerAdjustment", "%u ns", c.stepTimeMaxTimePerAdjustment);
    line("setTimeExecutionTime", "%u ms", c.setTimeExecutionTime);
    line("stepTimeExecutionTime", "%u ms", c.stepTimeExecutionTime);
    line("adjustTimeExecutionTime", "%u ms", c.adjustTimeExecutionTime);
    line("adjustTimeMinThreshold", "%u ns", c.adjustTimeMinThreshold);
    kvt_DebugPrintf("  Phase Slope Limits \n");
    kvt_DebugPrintf("     PKRFrequencyLockedPhaseS...: %d ns/s\n", static_cast<int>(c.PKRFrequencyLockedPhaseSlopeLimit));
    kvt_DebugPrintf("     PKRFrequencyNotLockedPha...: %d ns/s\n",
                    static_cast<int>(c.PKRFrequencyNotLockedPhaseSlopeLimit));
    kvt_DebugPrintf("     PKRFrequencyFastPhaseSlo...: %d ns/s\n", static_cast<int>(c.PKRFrequencyFastPhaseSlopeLimit));
    // Each row pairs an adjustment size with the phase slope limit at the same index. The
    // frequency and scaling tables below are read the same way, so both arrays of a pair need
    // KVT_PKR_1HZ_TABLE_SIZE entries.
    for (uint32_t i = 0; i < KVT_PKR_1HZ_TABLE_SIZE; ++i)
        kvt_DebugPrintf("     adjSize1HzPSL[%d]: %6d   : PSL_1Hz: %d ns/s\n", static_cast<int>(i),
                        static_cast<int>(c.adjSize1HzPSL[i]), static_cast<int>(c.PSL_1Hz[i]));
    kvt_DebugPrintf("  Frequency Change Limits \n");
    kvt_DebugPrintf("     PKRFrequencyLockedFreque...: %d ppt/s\n",
                    static_cast<int>(c.PKRFrequencyLockedFrequencyChangeLimit));
    kvt_DebugPrintf("     PKRFrequencyNotLockedFre...: %d ppt/s\n",
                    static_cast<int>(c.PKRFrequencyNotLockedFrequencyChangeLimit));
    kvt_DebugPrintf("     PKRFrequencyFastFrequenc...: %d ppt/s\n",
                    static_cast<int>(c.PKRFrequencyFastFrequencyChangeLimit));
    for (uint32_t i = 0; i < KVT_PKR_1HZ_TABLE_SIZE; ++i)
        kvt_DebugPrintf("     adjSize1HzFCL[%d]: %6d   : FCL_1Hz: %d ppt/s\n", static_cast<int>(i),
                        static_cast<int>(c.adjSize1HzFCL[i]), static_cast<int>(c.FCL_1Hz[i]));
    kvt_DebugPrintf("  Phase Adjustment Scaling Ratios \n");
    // The scaling is shown in tenths of a percent: 250 in this column stands for 25 percent.
    for (uint32_t i = 0; i < KVT_PKR_1HZ_TABLE_SIZE; ++i)
        kvt_DebugPrintf("     adjSize1HzAdjScaling[%d]: %6d   : adjScaling_1Hz: %d * 1/10 percent\n",
                        static_cast<int>(i), static_cast<int>(c.adjSize1HzAdjScaling[i]),
                        static_cast<int>(c.adjScaling_1Hz[i]));
    /* The engine's configuration record holds the fields up to the scaling
     * ratios, the jump-time sequence and the static offset; those are shown. */
    line("staticOffset", "%d ns", c.staticOffset);
    printSequence("jumpTimeSequence", c.jumpTimeSequence);
    return KVT_OK;
}

kvt_StatusE kvt_DebugPkrHoldoverQualityParams(void *device)
{
    kvt_HoldoverQualityS h{};
    const kvt_StatusE s = kvt_PkrGetCurrentHoldoverQualityParameters(device, &h);
    if (s != KVT_OK)
        return s;
    // Label and value pairs are gathered first so that one loop prints them in the same layout, in
    // the order of the rows. Values are brought to int32_t for %d, so an unsigned 32-bit word
    // above 0x7FFFFFFF shows as negative.
    const struct {
        const char *label;
        int32_t value;
    } rows[] = {
        {" ", static_cast<int32_t>(h.word0)},
        {" ", static_cast<int32_t>(h.word1)},
        {"hoParam.serverId", static_cast<int32_t>(h.serverId)},
        {"hoParam.currentAlgHoldover", h.currentAlgHoldover},
        {"hoParam.lastAlgHoldover", h.lastAlgHoldover},
        {"hoParam.currentHWDF", h.currentHWDF},
        {"hoParam.holdSecs", static_cast<int32_t>(h.holdSecs)},
        {"hoParam.devMode", static_cast<int32_t>(h.devMode)},
        {"hoParam.oscFilter", static_cast<int32_t>(h.oscFilter)},
        {"hoParam.pkrState", static_cast<int32_t>(h.pkrState)},
        {"hoParam.localOscillatorFreqCategory", static_cast<int32_t>(h.localOscillatorFreqCategory)},
        {"hoParam.currentHoldoverCategory", static_cast<int32_t>(h.currentHoldoverCategory)},
        {"hoParam.currentHoldoverAccuracyPpt", static_cast<int32_t>(h.currentHoldoverAccuracyPpt)},
        {"hoParam.holdoverAction", static_cast<int32_t>(h.holdoverAction)},
        {"hoParam.holdoverQuality", static_cast<int32_t>(h.holdoverQuality)},
        {"hoParam.syncEStatus", static_cast<int32_t>(h.syncEStatus)},
        {"hoParam.currentSyncEAccuracyPpt", static_cast<int32_t>(h.currentSyncEAccuracyPpt)},
        {"hoParam.inSpecHoldoverLimit", static_cast<int32_t>(h.inSpecHoldoverLimit)},
        {"hoParam.holdoverTIEns", static_cast<int32_t>(h.holdoverTIEns)},
        {"hoParam.holdoverIncrementCount", static_cast<int32_t>(h.holdoverIncrementCount)},
    };
    kvt_DebugPrintf("kvt_DebugPkrHoldoverQualityParams:\n");
    for (const auto &r : rows)
        kvt_DebugPrintf("  %-35s: %d\n", r.label, r.value);
    return KVT_OK;
}

// Hands the record to the engine's parameter printer with a context that holds the line prefix.
// The context is initialised first and the prefix set after it, so the initialisation cannot undo
// it; a null prefix is replaced by an empty text. The record itself is not tested here.
kvt_StatusE kvt_DebugPkrPrintInitParams(const kvt_PkrInitS *init, const char *prefix)
{
    kvt_PkrParamsPrintCtxS ctx{};
    kvt_StatusE s = kvt_PkrParamsPrintCtxInit(&ctx);
    if (s != KVT_OK)
        return s;
    ctx.prefix = prefix != nullptr ? prefix : "";
    return kvt_PkrInitParamsPrint(init, &ctx);
}

// Works as for the init parameters, with the device also placed in the context for the printer.
// The record is passed on untested.
kvt_StatusE kvt_DebugPkrPrintDeviceParams(void *device, const kvt_PkrAddDeviceS *record, const char *prefix)
{
    kvt_PkrParamsPrintCtxS ctx{};
    kvt_StatusE s = kvt_PkrParamsPrintCtxInit(&ctx);
    if (s != KVT_OK)
        return s;
    ctx.prefix = prefix != nullptr ? prefix : "";
    ctx.device = device;
    return kvt_PkrAddDeviceParamsPrint(record, &ctx);
}

kvt_StatusE kvt_DebugPkrPrintServerParams(void *device, const kvt_PkrAddServerS *record, const char *prefix)
{
    // Checked here, before the context is built, because serverId is read from the record below;
    // the other two parameter print commands do not look into theirs.
    KVT_CHECK_POINTER(record);
    kvt_PkrParamsPrintCtxS ctx{};
    kvt_StatusE s = kvt_PkrParamsPrintCtxInit(&ctx);
    if (s != KVT_OK)
        return s;
    ctx.prefix = prefix != nullptr ? prefix : "";
    ctx.device = device;
    ctx.serverId = record->serverId;
    return kvt_PkrAddServerParamsPrint(record, &ctx);
}

kvt_StatusE kvt_DebugPkrDevicePassThrough(void *device, uint32_t value)
{
    if (device == nullptr) {
        kvt_DebugPrintf("%s", NO_HW);
        kvt_PkrDebugDeviceCall(device, value);
        return KVT_PARAMETER_INVALID;
    }
    // The engine call's outcome is not reflected: for a device that is given, the result is
    // KVT_OK. The server variant below returns the engine's status instead.
    kvt_PkrDebugDeviceCall(device, value);
    return KVT_OK;
}

kvt_StatusE kvt_DebugPkrServerPassThrough(void *device, uint32_t value1, uint32_t value2)
{
    if (device == nullptr) {
        kvt_DebugPrintf("%s", NO_HW);
        return KVT_PARAMETER_INVALID;
    }
    return kvt_PkrDebugServerCall(device, value1, value2);
}

kvt_StatusE kvt_DebugPkrDevicePrint(void *device)
{
    if (device == nullptr)
        return KVT_INVALID_POINTER;
    kvt_DebugPrintf("Device = %p\n", device);
    return KVT_OK;
}

kvt_StatusE kvt_DebugPrintPkrByStreamNum(void *device)
{
    kvt_StatusE s = KVT_OK;
    if (device == nullptr) {
        kvt_DebugPrintf("%s", NO_HW);
        s = KVT_PARAMETER_INVALID;
    }
    kvt_DebugPrintf("kvt_DebugPrintPkrByStreamNum not available...\n");
    return s;
}

kvt_StatusE kvt_DebugPkrVersion(void)
{
    kvt_DebugPrintf("PKR version = %d.%d.%d - Patch %d\n", 5, 3, 8, 0);
    return KVT_OK;
}

kvt_StatusE kvt_DebugPkrBuildInfo(void)
{
    // The date and time macros are filled in when this source file is compiled, so they describe
    // the build, while the release fields are fixed texts that have to be edited by hand.
    kvt_DebugPrintf("PKR Build Information\n=====================\nRelease Version: %s\nRelease Date:    %s\n"
                    "Release Time:    %s\nRelease SW ID:   %s\nBuild Date:      %s\nBuild Time:      %s\n",
                    "5.3.8", "Fri Aug  6 2021", "12:09:49", "KVS10", __DATE__, __TIME__);
    return KVT_OK;
}

kvt_StatusE kvt_DisplayMsgRouterCallStatistics(kvt_ParamsS *params)
{
    if (params == nullptr) {
        kvt_ErrorReport(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: hwParams", MODULE, nullptr);
        return KVT_INVALID_POINTER;
    }
    printf("kvt_DisplayMsgRouterCallStatistics():\n");
    // The number is tested against KVT_PARAMS_MSG_COUNTERS before it indexes msgCount, so a listed
    // message beyond the counters is skipped. Messages with a count of 0 are left out too, and an
    // instance without counted calls gives the heading alone.
    for (const MsgName &m : MSG_NAMES)
        if (m.msg < KVT_PARAMS_MSG_COUNTERS && params->msgCount[m.msg] != 0)
            printf("%10u calls to %s\n", params->msgCount[m.msg], m.name);
    return KVT_OK;
}
