/* Configuration of the clock-recovery engine kept by the application:
 * settings, group resets, custom tables and the configuration ids. */
#include "kvt_ExamplePkrCfg.h"

#include <array>
#include <atomic>
#include <mutex>

#include "kvt_DevInstance.h"
#include "kvt_Error.h"
#include "kvt_Trace.h"

namespace {

/* ---- Storage ------------------------------------------------------------------------ */

#define EXAMPLE_PKR_DEFINE_SETTING(name, type, init, ...) std::atomic<type> s##name{};
// The macro above ignores init, so each setting starts as a zero atomic. The init values of the
// lists arrive only through the group resets further down; until one of them or a setter has run,
// the getters return zero and not the default.
EXAMPLE_PKR_DEVICE_SETTINGS(EXAMPLE_PKR_DEFINE_SETTING)
EXAMPLE_PKR_SERVER_SETTINGS(EXAMPLE_PKR_DEFINE_SETTING)
EXAMPLE_PKR_INIT_SETTINGS(EXAMPLE_PKR_DEFINE_SETTING)
#undef EXAMPLE_PKR_DEFINE_SETTING

std::atomic<int32_t> fwdPktRate{0};
// The packet rates sit outside the settings lists because one setter and one getter serve both
// directions, so the server reset has to store their defaults by hand.
std::atomic<int32_t> revPktRate{0};

// Bounds the index in the table setters and getters; each default table below spells out five
// entries.
constexpr uint32_t TABLE_1HZ_SIZE = KVT_PKR_1HZ_TABLE_SIZE;

/* One 1 Hz table of the device group. */
struct Table1HzS {
    // Entry i is the pair size[i] and limit[i]. The two numbers are separate atomics, written one
    // after the other; customLock does not cover these tables.
    std::array<std::atomic<uint32_t>, TABLE_1HZ_SIZE> size{};
    std::array<std::atomic<uint32_t>, TABLE_1HZ_SIZE> limit{};
};
// The three tables share type, reset and accessors and differ only in their defaults.
// Configuration rows overwrite single entries, and the entries a row does not name keep these
// defaults.
Table1HzS tablePsl;
Table1HzS tableFcl;
Table1HzS tableScaling;

// Plain counterpart of a Table1HzS entry, since constexpr data cannot be held in atomics.
struct Entry1HzDefaultS {
    uint32_t size;
    uint32_t limit;
};
using Defaults1HzT = std::array<Entry1HzDefaultS, TABLE_1HZ_SIZE>;
// The last two entries are zero by default. A row that sets index 1 to {4000, 25} still leaves
// {1000, 4} at index 0 and {10000, 4000} at index 2.
constexpr Defaults1HzT PSL_DEFAULTS = {{{1000, 4}, {4000, 885}, {10000, 4000}, {0, 0}, {0, 0}}};
// One limit for the whole range of sizes: by default only the size differs from entry to entry.
constexpr Defaults1HzT FCL_DEFAULTS = {
    {{100, 7000000}, {1000, 7000000}, {10000, 7000000}, {100000, 7000000}, {1000000, 7000000}}};
constexpr Defaults1HzT SCALING_DEFAULTS = {
    {{1000, 1000}, {10000, 1000}, {100000, 1000}, {1000000, 1000}, {10000000, 1000}}};

// Rewrites the whole table, so nothing an earlier configuration stored in a single entry survives.
void table1HzReset(Table1HzS &table, const Defaults1HzT &defaults)
{
    for (uint32_t i = 0; i < TABLE_1HZ_SIZE; ++i) {
        table.size[i].store(defaults[i].size);
        table.limit[i].store(defaults[i].limit);
    }
}

// The index is checked before anything is stored, so a refused call changes nothing. Size and
// limit are taken as they come, with no check on range or on ascending order between entries.
kvt_StatusE table1HzSet(Table1HzS &table, uint32_t index, uint32_t size, uint32_t limit)
{
    if (index >= TABLE_1HZ_SIZE)
        return KVT_PARAMETER_INVALID;
    table.size[index].store(size);
    table.limit[index].store(limit);
    return KVT_OK;
}

kvt_StatusE table1HzGet(const Table1HzS &table, uint32_t index, uint32_t *size, uint32_t *limit)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(size), KVT_POINTER_ARG(limit));
    // On a bad index *size and *limit keep what the caller had in them, so the status must be
    // looked at before the outputs are used.
    if (index >= TABLE_1HZ_SIZE)
        return KVT_PARAMETER_INVALID;
    *size = table.size[index].load();
    *limit = table.limit[index].load();
    return KVT_OK;
}

/* The custom tables, one lock for all four: their entries are searched and
 * filled as a whole. */
struct CustomSrvEntryS {
    // Marks the slot as used. The number alone cannot do that, because 0 is a real parameter
    // number: bcOverrides sets parameter 0 on the forward path.
    uint32_t active;
    uint32_t param;
    uint32_t value;
};
// Here the position in the array is the parameter number, so no number is stored. The set flag
// tells a custom value of 0 from an entry that leaves the caller's value alone.
struct Custom1HzEntryS {
    uint32_t set;
    uint32_t value;
};
// In both members the outer index comes from dirIndex: 0 is the forward path, 1 the reverse path.
// The srv tables are searched by parameter number, the oneHz tables are addressed directly.
struct CustomTablesS {
    std::array<std::array<CustomSrvEntryS, EXAMPLE_PKR_CUSTOM_ENTRIES>, 2> srv{};
    std::array<std::array<Custom1HzEntryS, EXAMPLE_PKR_CUSTOM_ENTRIES>, 2> oneHz{};
};
CustomTablesS customTables;
// Held for one call of a custom table function, not for a whole configuration row. The mutex is
// not recursive, so code holding it must not call another of these functions; the row helpers
// therefore go through the public functions without the lock.
std::mutex customLock;

// Any direction other than EXAMPLE_PKR_DIR_FORWARD selects the reverse table; there is no error
// for an unknown direction. The packet rate accessors follow the same rule.
constexpr size_t dirIndex(uint32_t direction)
{
    return direction == EXAMPLE_PKR_DIR_FORWARD ? 0 : 1;
}

kvt_DeviceTypeE family(void)
{
    return kvt_DeviceTypeGet();
}

// The range 4 to 10 matches the device types that familyTail has a case for; a type added to one
// needs a look at the other.
bool familyIsKnownType(kvt_DeviceTypeE type)
{
    return type >= 4 && type <= 10;
}

// Has the form the accessor macro expects of a check function: it gets the new value before it is
// stored, and any result but KVT_OK makes the setter return it and keep the old value. Both ends
// of the range are accepted, so 0 and EXAMPLE_PKR_FAST_LOCK_BW_MAX pass.
kvt_StatusE fastLockBwCheck(int32_t filterType)
{
    if (filterType < 0 || filterType > EXAMPLE_PKR_FAST_LOCK_BW_MAX) {
        kvt_TraceAlways("kvt_PkrSetFastLockBW: filter_type=%d outside of range: %d to %d; return=%d", kvt_W(filterType),
                        0, kvt_W(EXAMPLE_PKR_FAST_LOCK_BW_MAX), kvt_W(KVT_PARAMETER_INVALID));
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

} // namespace

/* ---- Setters and getters ------------------------------------------------------------- */

#define EXAMPLE_PKR_ACCESSORS(name, type, init, ...)                               \
    kvt_StatusE kvt_PkrSet##name(type value)                                      \
    {                                                                             \
        __VA_OPT__(if (const kvt_StatusE check = __VA_ARGS__(value); check != KVT_OK) return check;) \
        s##name.store(value);                                                     \
        return KVT_OK;                                                            \
    }                                                                             \
    type kvt_PkrGet##name(void)                                                   \
    {                                                                             \
        return s##name.load();                                                    \
    }
// Each list entry becomes a setter and a getter. The optional fourth argument names a check
// function; without one the setter has no way to fail and returns KVT_OK. That is why the rows
// below can join setters with | and keep a status that stays KVT_OK unless a checked setter or a
// table function refuses.
EXAMPLE_PKR_DEVICE_SETTINGS(EXAMPLE_PKR_ACCESSORS)
EXAMPLE_PKR_SERVER_SETTINGS(EXAMPLE_PKR_ACCESSORS)
EXAMPLE_PKR_INIT_SETTINGS(EXAMPLE_PKR_ACCESSORS)
#undef EXAMPLE_PKR_ACCESSORS

kvt_StatusE kvt_PkrSetPktRate(int32_t rate, uint32_t direction)
{
    (direction == EXAMPLE_PKR_DIR_FORWARD ? fwdPktRate : revPktRate).store(rate);
    return KVT_OK;
}

// The value is the last one set or the default of the server reset. As
// examplePkrSetConfigParameters runs that reset, a rate read after it is the default until the
// caller sets the rate again.
int32_t kvt_PkrGetPktRate(uint32_t direction)
{
    return (direction == EXAMPLE_PKR_DIR_FORWARD ? fwdPktRate : revPktRate).load();
}

kvt_StatusE kvt_PkrSetAdjSize1HzPSL(uint32_t index, uint32_t size, uint32_t limit)
{
    return table1HzSet(tablePsl, index, size, limit);
}

kvt_StatusE kvt_PkrGetAdjSize1HzPSL(uint32_t index, uint32_t *size, uint32_t *limit)
{
    return table1HzGet(tablePsl, index, size, limit);
}

kvt_StatusE kvt_PkrSetAdjSize1HzFCL(uint32_t index, uint32_t size, uint32_t limit)
{
    return table1HzSet(tableFcl, index, size, limit);
}

kvt_StatusE kvt_PkrGetAdjSize1HzFCL(uint32_t index, uint32_t *size, uint32_t *limit)
{
    return table1HzGet(tableFcl, index, size, limit);
}

kvt_StatusE kvt_PkrSetAdjSize1HzAdjScaling(uint32_t index, uint32_t size, uint32_t limit)
{
    return table1HzSet(tableScaling, index, size, limit);
}

kvt_StatusE kvt_PkrGetAdjSize1HzAdjScaling(uint32_t index, uint32_t *size, uint32_t *limit)
{
    return table1HzGet(tableScaling, index, size, limit);
}

/* ---- Group resets ------------------------------------------------------------------------ */

#define EXAMPLE_PKR_RESET_SETTING(name, type, init, ...) s##name.store(init);

kvt_StatusE kvt_ExampleResetPkrDeviceGlobalCfg(void)
{
    kvt_TraceAlways("kvt_ExampleResetPkrDeviceGlobalCfg: Initializing kvt_PkrAddDeviceS globals");
    // Stores the init value of each device setting. The three 1 Hz tables are not part of the list
    // and need the explicit resets that follow.
    EXAMPLE_PKR_DEVICE_SETTINGS(EXAMPLE_PKR_RESET_SETTING)
    table1HzReset(tablePsl, PSL_DEFAULTS);
    table1HzReset(tableFcl, FCL_DEFAULTS);
    table1HzReset(tableScaling, SCALING_DEFAULTS);
    return KVT_OK;
}

// Also puts both packet rates back to their defaults. Code that needs the rates in force has to
// read them before this runs, as examplePkrSetConfigParameters does.
kvt_StatusE kvt_ExampleResetPkrServerGlobalCfg(void)
{
    kvt_TraceAlways("kvt_ExampleResetPkrServerGlobalCfg: Initializing kvt_PkrAddServerS globals");
    EXAMPLE_PKR_SERVER_SETTINGS(EXAMPLE_PKR_RESET_SETTING)
    fwdPktRate.store(EXAMPLE_PKR_FWD_PKT_RATE_DEFAULT);
    revPktRate.store(EXAMPLE_PKR_REV_PKT_RATE_DEFAULT);
    return KVT_OK;
}

kvt_StatusE kvt_ExampleResetPkrInitGlobalCfg(void)
{
    kvt_TraceAlways("kvt_ExampleResetPkrInitGlobalCfg: Initializing kvt_PkrInitS globals");
    EXAMPLE_PKR_INIT_SETTINGS(EXAMPLE_PKR_RESET_SETTING)
    return KVT_OK;
}

#undef EXAMPLE_PKR_RESET_SETTING

// Runs the three group resets one after the other, and a failure in one does not stop the next.
// The custom tables are not touched here; examplePkrSetDefaultConfig clears them.
kvt_StatusE kvt_ExampleResetPkrGlobalCfg(void)
{
    uint32_t status = kvt_ExampleResetPkrDeviceGlobalCfg();
    status |= kvt_ExampleResetPkrServerGlobalCfg();
    status |= kvt_ExampleResetPkrInitGlobalCfg();
    // The status is the bitwise OR of the results, which relies on KVT_OK being 0. If two calls
    // fail with different codes the result can match neither, so only the comparison with KVT_OK
    // is meaningful. The rows below gather their status in the same way.
    return static_cast<kvt_StatusE>(status);
}

/* ---- Custom tables ----------------------------------------------------------------------- */

kvt_StatusE examplePkrCustomSrvParamSet(uint32_t direction, uint32_t param, uint32_t value)
{
    std::lock_guard<std::mutex> lock(customLock);
    auto &table = customTables.srv[dirIndex(direction)];
    // Looks for the parameter first, so that a number occupies at most one slot per direction and
    // a second set replaces the value. An update therefore still works when the table is full.
    for (auto &entry : table) {
        if (entry.active != 0 && entry.param == param) {
            entry.value = value;
            return KVT_OK;
        }
    }
    // A new parameter takes the first free slot, which may be a gap left by
    // examplePkrCustomSrvParamClear; slot order is thus not always the order of setting.
    for (auto &entry : table) {
        if (entry.active == 0) {
            entry = {1, param, value};
            return KVT_OK;
        }
    }
    // Reached only for a parameter that is not in the table yet, when no slot is free. The table
    // is left unchanged.
    return KVT_TABLE_FULL;
}

kvt_StatusE examplePkrCustomSrvParamClear(uint32_t direction, uint32_t param)
{
    std::lock_guard<std::mutex> lock(customLock);
    // The slot is emptied in place and later entries do not move up;
    // examplePkrAddServerCustomParamsGet closes such gaps on output. Clearing a parameter that was
    // never set also returns KVT_OK.
    for (auto &entry : customTables.srv[dirIndex(direction)]) {
        if (entry.active != 0 && entry.param == param)
            entry = {};
    }
    return KVT_OK;
}

kvt_StatusE examplePkrCustomSrvParamClearAll(uint32_t direction)
{
    std::lock_guard<std::mutex> lock(customLock);
    customTables.srv[dirIndex(direction)] = {};
    return KVT_OK;
}

kvt_StatusE examplePkrCustom1HzParamSet(uint32_t direction, uint32_t n, uint32_t value)
{
    // n is the position itself, so the bound is the table size. The highest position the rows
    // below use is 38, set in block1HzB, and EXAMPLE_PKR_CUSTOM_ENTRIES must stay above it or
    // those rows fail.
    if (n >= EXAMPLE_PKR_CUSTOM_ENTRIES)
        return KVT_PARAMETER_INVALID;
    std::lock_guard<std::mutex> lock(customLock);
    customTables.oneHz[dirIndex(direction)][n] = {1, value};
    return KVT_OK;
}

kvt_StatusE examplePkrCustom1HzParamClear(uint32_t direction, uint32_t n)
{
    if (n >= EXAMPLE_PKR_CUSTOM_ENTRIES)
        return KVT_PARAMETER_INVALID;
    std::lock_guard<std::mutex> lock(customLock);
    customTables.oneHz[dirIndex(direction)][n] = {};
    return KVT_OK;
}

kvt_StatusE examplePkrCustom1HzParamClearAll(uint32_t direction)
{
    std::lock_guard<std::mutex> lock(customLock);
    customTables.oneHz[dirIndex(direction)] = {};
    return KVT_OK;
}

kvt_StatusE examplePkrCustom1HzParamsGet(uint32_t direction, kvt_Pkr1HzConfigS *config1Hz)
{
    KVT_CHECK_POINTER(config1Hz);
    // Lets one index n address both the custom table and config1Hz->params without a second bounds
    // check.
    static_assert(EXAMPLE_PKR_CUSTOM_ENTRIES == KVT_PKR_1HZ_PARAMS);
    std::lock_guard<std::mutex> lock(customLock);
    const auto &table = customTables.oneHz[dirIndex(direction)];
    // Only positions that were set are written. The caller has to fill config1Hz with its base
    // values first, and these overrides are then laid on top.
    for (uint32_t n = 0; n < EXAMPLE_PKR_CUSTOM_ENTRIES; ++n) {
        if (table[n].set != 0)
            config1Hz->params[n] = table[n].value;
    }
    return KVT_OK;
}

kvt_StatusE examplePkrAddServerCustomParamsGet(kvt_PkrAddServerS *pkrAddServer)
{
    KVT_CHECK_POINTER(pkrAddServer);
    // The output has as many slots as a custom table, so next cannot run past its end even when
    // the table is full.
    static_assert(EXAMPLE_PKR_CUSTOM_ENTRIES == KVT_PKR_OVERRIDE_ENTRIES);
    std::lock_guard<std::mutex> lock(customLock);
    for (uint32_t dir = 0; dir < 2; ++dir) {
        kvt_PkrOverrideTableS &out = pkrAddServer->overrideAlgorithmData[dir];
        // Counts output slots separately from input slots so that gaps are closed: entries in
        // slots 0 and 2 come out in 0 and 1. Output slots past the last one written are not
        // cleared here and keep what the record held before.
        uint32_t next = 0;
        for (const auto &entry : customTables.srv[dir]) {
            if (entry.active == 0)
                continue;
            out.active[next] = 1;
            out.param[next] = entry.param;
            out.value[next] = entry.value;
            // Advances only for a copied entry and starts again at 0 for the other direction.
            ++next;
        }
    }
    return KVT_OK;
}

/* ---- Configuration ids ------------------------------------------------------------------- */

namespace {

/* Both paths of a custom table. */
kvt_StatusE customSrvBoth(uint32_t param, uint32_t value)
{
    // The operator | does not short-circuit, so the reverse path is set even if the forward path
    // was refused.
    return static_cast<kvt_StatusE>(examplePkrCustomSrvParamSet(EXAMPLE_PKR_DIR_FORWARD, param, value) |
                                    examplePkrCustomSrvParamSet(EXAMPLE_PKR_DIR_REVERSE, param, value));
}

// As customSrvBoth, but n is a position in the 1 Hz table, so the possible failure is a number out
// of range and not a full table.
kvt_StatusE custom1HzBoth(uint32_t n, uint32_t value)
{
    return static_cast<kvt_StatusE>(examplePkrCustom1HzParamSet(EXAMPLE_PKR_DIR_FORWARD, n, value) |
                                    examplePkrCustom1HzParamSet(EXAMPLE_PKR_DIR_REVERSE, n, value));
}

// Lets a row state its overrides as a list; the active flag is added when the entry is stored.
struct ParamValueS {
    uint32_t param;
    uint32_t value;
};

// Goes through the whole list even after a failure: with too few free slots the entries that fit
// are stored and the status carries KVT_TABLE_FULL.
template <size_t N>
uint32_t customSrvList(uint32_t direction, const std::array<ParamValueS, N> &list)
{
    uint32_t status = 0;
    for (const auto &pv : list)
        status |= examplePkrCustomSrvParamSet(direction, pv.param, pv.value);
    return status;
}

template <size_t N>
uint32_t customSrvListBoth(const std::array<ParamValueS, N> &list)
{
    uint32_t status = 0;
    for (const auto &pv : list)
        status |= customSrvBoth(pv.param, pv.value);
    return status;
}

// Empties both directions of both kinds of table, so that the parameter lists applied afterwards
// start from slot 0.
kvt_StatusE clearAllCustomTables(void)
{
    return static_cast<kvt_StatusE>(
        examplePkrCustomSrvParamClearAll(EXAMPLE_PKR_DIR_FORWARD) | examplePkrCustomSrvParamClearAll(EXAMPLE_PKR_DIR_REVERSE) |
        examplePkrCustom1HzParamClearAll(EXAMPLE_PKR_DIR_FORWARD) | examplePkrCustom1HzParamClearAll(EXAMPLE_PKR_DIR_REVERSE));
}

/* The packet rates in force when the configuration call began. */
struct RatesS {
    // Passed to the rows by value because the stored rates have been reset to their defaults by
    // the time a row runs.
    int32_t fwd;
    int32_t rev;
};

/* 1 Hz block A (realignment interval RI and last value SM read now). */
uint32_t block1HzA(const RatesS &r)
{
    // Taken from the settings and not from an argument, so a row must set the interval before it
    // calls this block. The rows that use it set 240 or 300; an interval under 30 would make ri -
    // 30 negative and wrap to a huge unsigned value.
    const int32_t ri = kvt_PkrGetOneHzRealignmentInterval();
    const uint32_t sm = static_cast<uint32_t>(kvt_PkrGetOneHzSM());
    const uint32_t fwd = EXAMPLE_PKR_DIR_FORWARD;
    const uint32_t rev = EXAMPLE_PKR_DIR_REVERSE;
    uint32_t s = 0;
    // With a forward rate of 16 and an interval of 240 this is 16 * 233 = 3728. The reverse path
    // subtracts 6 and not 7, so the same rate gives 16 * 234 = 3744 there, and parameter 12 is 210
    // on both paths.
    s |= examplePkrCustom1HzParamSet(fwd, 2, static_cast<uint32_t>(r.fwd * (ri - 7)));
    s |= examplePkrCustom1HzParamSet(fwd, 5, sm);
    s |= examplePkrCustom1HzParamSet(fwd, 9, 488);
    s |= examplePkrCustom1HzParamSet(fwd, 10, 2);
    s |= examplePkrCustom1HzParamSet(fwd, 12, static_cast<uint32_t>(ri - 30));
    s |= examplePkrCustom1HzParamSet(fwd, 23, 1800);
    s |= examplePkrCustom1HzParamSet(rev, 2, static_cast<uint32_t>(r.rev * (ri - 6)));
    s |= examplePkrCustom1HzParamSet(rev, 5, sm);
    s |= examplePkrCustom1HzParamSet(rev, 9, 488);
    s |= examplePkrCustom1HzParamSet(rev, 10, 5);
    s |= examplePkrCustom1HzParamSet(rev, 12, static_cast<uint32_t>(ri - 30));
    s |= examplePkrCustom1HzParamSet(rev, 23, 1800);
    return s;
}

// with17 is true for the rows built on row8Common and false for those built on row11xKnown, where
// parameter 17 stays unset and the caller's own value remains.
uint32_t block1HzB(bool with17)
{
    uint32_t s = custom1HzBoth(23, 30) | custom1HzBoth(38, 6);
    if (with17)
        s |= custom1HzBoth(17, 16);
    return s;
}

uint32_t block1HzC(const RatesS &r)
{
    uint32_t s = custom1HzBoth(6, 300) | custom1HzBoth(7, 20) | custom1HzBoth(10, 1) | custom1HzBoth(11, 1000000000) |
                 custom1HzBoth(5, 1) | custom1HzBoth(23, 12000);
    // Depends on the rate alone, not on the realignment interval as in block1HzA: a rate of 64
    // gives 640.
    s |= examplePkrCustom1HzParamSet(EXAMPLE_PKR_DIR_FORWARD, 2, static_cast<uint32_t>(r.fwd * 10));
    s |= examplePkrCustom1HzParamSet(EXAMPLE_PKR_DIR_REVERSE, 2, static_cast<uint32_t>(r.rev * 10));
    return s;
}

/* DevHybridAdjMode (and SrvSetting50) by device family. */
uint32_t familyTail(void)
{
    // Types 8 and 10 are the only ones that raise SrvSetting50, which examplePkrSetDefaultConfig
    // has set to 0. A type without a case leaves both settings as they are and still counts as
    // success.
    switch (family()) {
    case 4:
    case 5:
    case 7:
        return kvt_PkrSetDevHybridAdjMode(0);
    case 6:
        return kvt_PkrSetDevHybridAdjMode(1);
    case 8:
    case 10:
        return kvt_PkrSetDevHybridAdjMode(1) | kvt_PkrSetSrvSetting50(1);
    case 9:
        return kvt_PkrSetDevHybridAdjMode(4);
    default:
        return KVT_OK;
    }
}

// Brings both step thresholds down from the 500000 of the default configuration to 20000. Row 122
// reads the time threshold back and reuses it, so a change here reaches that row too.
uint32_t stepBlock(void)
{
    return kvt_PkrSetStepTimeAdjustTimeThreshold(20000) | kvt_PkrSetStepTimeAdjustFreqThreshold(20000) |
           kvt_PkrSetStepTimeResolution(100);
}

// Replaces the slope limits of 885 from the default configuration by 1000000000 and the enter
// threshold of 1000 by 100. The exit threshold is left to the calling row, since it differs
// between them.
uint32_t lockBlock(void)
{
    return kvt_PkrSetOnlyAllowSteps(1) | kvt_PkrSet1HzEnabled(1) | kvt_PkrSetOneHzRealignmentType(4) |
           kvt_PkrSetPKRFrequencyLockedPhaseSlopeLimit(1000000000) |
           kvt_PkrSetPKRFrequencyNotLockedPhaseSlopeLimit(1000000000) | kvt_PkrSetEnterPhaseLockStatusThreshold(100);
}

// Overwrites entries 0 to 3, with sizes rising from 400 to 10000000; later entries keep their
// defaults.
uint32_t pslSet(void)
{
    return kvt_PkrSetAdjSize1HzPSL(0, 400, 2) | kvt_PkrSetAdjSize1HzPSL(1, 1000, 8) |
           kvt_PkrSetAdjSize1HzPSL(2, 3000, 15) | kvt_PkrSetAdjSize1HzPSL(3, 10000000, 885);
}

// The setting has more than two states: -1 stands for not decided yet and is turned into 1 by
// examplePkrSetDefaultConfig when the device type is in the known range. Only 1 counts as known
// here.
bool familyKnown(void)
{
    return kvt_PkrGetDeviceFamilyKnown() == 1;
}

// A row runs on top of the group resets and the default configuration, so what it does not mention
// has the value from there. The rows that do not use the rates leave the parameter unnamed but
// keep the signature the row table needs.
uint32_t row0(const RatesS &)
{
    return kvt_PkrSetDevMode(0) | kvt_PkrSetSrvSetting3(0) | kvt_PkrSetSrvSetting4(0) | kvt_PkrSet1HzEnabled(0);
}

uint32_t row1Common(const RatesS &r)
{
    uint32_t s = kvt_PkrSetSrvSetting24(0) | kvt_PkrSetDevMode(0) | kvt_PkrSetSrvSetting3(0) |
                 kvt_PkrSetSrvSetting4(0) | kvt_PkrSet1HzEnabled(1) | kvt_PkrSetOneHzRealignmentType(1) |
                 kvt_PkrSetOneHzRealignmentInterval(240) | kvt_PkrSetOneHzSM(0);
    // Has to be a statement of its own after the setters above: the block reads back the interval
    // 240 and the last value 0, and the operands of | have no fixed order of evaluation.
    s |= block1HzA(r);
    // Changes only entry 1, from {4000, 885} to {4000, 25}; the neighbouring entries stay at their
    // defaults.
    s |= kvt_PkrSetAdjSize1HzPSL(1, 4000, 25) | kvt_PkrSetLockInThreshold(2000) | kvt_PkrSetLockInCount(1) |
         kvt_PkrSetLockOutThreshold(4000) | kvt_PkrSetEnterPhaseLockStatusThreshold(1000) |
         kvt_PkrSetExitPhaseLockStatusThreshold(2000);
    return s;
}

uint32_t row1(const RatesS &r)
{
    return row1Common(r);
}

uint32_t row21(const RatesS &r)
{
    return row1Common(r) | kvt_PkrSetSrvSetting4(7);
}

// Row 18 is the same list with SrvSetting4 at 3 in place of 2.
uint32_t row2(const RatesS &)
{
    return kvt_PkrSetDevMode(0) | kvt_PkrSetSrvSetting3(0) | kvt_PkrSetSrvSetting4(2) | kvt_PkrSetSrvSetting8(15000) |
           kvt_PkrSet1HzEnabled(0);
}

uint32_t row3(const RatesS &r)
{
    uint32_t s = kvt_PkrSetDevMode(0) | kvt_PkrSetSrvSetting3(0) | kvt_PkrSetSrvSetting4(2) |
                 kvt_PkrSetSrvSetting8(15000) | kvt_PkrSet1HzEnabled(1) | kvt_PkrSetOneHzRealignmentType(1) |
                 kvt_PkrSetOneHzRealignmentInterval(300);
    // Reads the interval 300 just set, so parameter 12 becomes 270 and a forward rate of 16 gives
    // 16 * 293 = 4688. The last value is the 1 left by the default configuration, the same that is
    // stored again at the end of the row.
    s |= block1HzA(r);
    s |= kvt_PkrSetLockInThreshold(1500) | kvt_PkrSetLockInCount(1) | kvt_PkrSetLockOutThreshold(2500) |
         kvt_PkrSetEnterPhaseLockStatusThreshold(1000) | kvt_PkrSetExitPhaseLockStatusThreshold(2000);
    s |= pslSet();
    // Entries 0 to 3 get new sizes and limits; entry 4 stays {10000000, 1000}.
    s |= kvt_PkrSetAdjSize1HzAdjScaling(0, 100, 1000) | kvt_PkrSetAdjSize1HzAdjScaling(1, 400, 250) |
         kvt_PkrSetAdjSize1HzAdjScaling(2, 1000, 400) | kvt_PkrSetAdjSize1HzAdjScaling(3, 2000, 800);
    s |= customSrvListBoth(std::array<ParamValueS, 3>{{{132, 2}, {51, 256}, {53, 2048}}});
    s |= kvt_PkrSetOneHzSM(1) | kvt_PkrSetDevSetting5(1);
    return s;
}

/* The limits shared by rows 4, 5 and 6. */
uint32_t fastLimits(void)
{
    // Of the FCL table only entry 0 changes, its size going from 100 to 1000000000 while the limit
    // stays 7000000. The minimum phase for frequency adjustment drops from the default 20 to 0.
    return pslSet() | kvt_PkrSetAdjSize1HzFCL(0, 1000000000, 7000000) |
           kvt_PkrSetPKRFrequencyNotLockedPhaseSlopeLimit(1000000000) |
           kvt_PkrSetPKRFrequencyNotLockedFrequencyChangeLimit(7000000) | kvt_PkrSetAdjustFreqMinPhase(0) |
           kvt_PkrSetAdjustTimeMinThreshold(0) | kvt_PkrSetAdjFreqDynamicAdjustmentEnable(0) |
           kvt_PkrSetSrvSetting44(0);
}

// The realignment type and interval are stored although 1 Hz is switched off, and no 1 Hz
// parameters are derived from them here.
uint32_t row4(const RatesS &)
{
    uint32_t s = kvt_PkrSetPkrTaskBasePeriodMs(125) | kvt_PkrSetSrvSetting3(5) | kvt_PkrSetSrvSetting5(0) |
                 kvt_PkrSetDevMode(0) | kvt_PkrSetServerDevMode(0) | kvt_PkrSetSrvSetting11(5) |
                 kvt_PkrSetSrvSetting46(2) | kvt_PkrSet1HzEnabled(0) | kvt_PkrSetOneHzRealignmentType(1) |
                 kvt_PkrSetOneHzRealignmentInterval(300);
    s |= fastLimits();
    s |= familyTail();
    return s;
}

// Common body of rows 5 and 6. devMode goes to the device and to the server setting alike, so the
// two cannot drift apart.
uint32_t row5Common(const RatesS &r, int32_t devMode, bool setSrv27)
{
    uint32_t s = kvt_PkrSetAlgGroup(1) | kvt_PkrSetSrvSetting3(5) | kvt_PkrSetSrvSetting5(0) |
                 kvt_PkrSetDevMode(devMode) | kvt_PkrSetSrvSetting4(2) | kvt_PkrSetServerDevMode(devMode) |
                 kvt_PkrSetSrvSetting11(5) | kvt_PkrSetSrvSetting46(2);
    if (setSrv27)
        s |= kvt_PkrSetSrvSetting27(1);
    s |= kvt_PkrSet1HzEnabled(1) | kvt_PkrSetOneHzRealignmentType(1) | kvt_PkrSetOneHzRealignmentInterval(300) |
         kvt_PkrSetDevSetting5(1) | kvt_PkrSetEnterPhaseLockStatusThreshold(1000) |
         kvt_PkrSetExitPhaseLockStatusThreshold(1500);
    s |= fastLimits();
    s |= kvt_PkrSetLockInThreshold(1500) | kvt_PkrSetLockInCount(2) | kvt_PkrSetLockOutThreshold(2500);
    // Reverse path only; the forward table stays empty in these rows.
    s |= customSrvList(EXAMPLE_PKR_DIR_REVERSE, std::array<ParamValueS, 3>{{{51, 256}, {52, 64}, {53, 512}}});
    // Placed after the interval has been set to 300, which the block reads to work out parameters
    // 2 and 12.
    s |= block1HzA(r);
    s |= familyTail();
    return s;
}

uint32_t row5(const RatesS &r)
{
    return row5Common(r, 0, true);
}

// Differs from row 5 in mode 1 for device and server and in leaving SrvSetting27 at its reset
// value.
uint32_t row6(const RatesS &r)
{
    return row5Common(r, 1, false);
}

// Only entry 0 of the PSL table is replaced, by a size of 1000000000 with the limit 885.
uint32_t row7(const RatesS &)
{
    return kvt_PkrSetSrvSetting4(0) | kvt_PkrSetDevMode(0) | kvt_PkrSetSrvSetting3(6) | kvt_PkrSetSrvSetting5(1) |
           kvt_PkrSet1HzEnabled(0) | kvt_PkrSetAdjustTimeMinThreshold(0) | kvt_PkrSetAdjSize1HzPSL(0, 1000000000, 885) |
           kvt_PkrSetSrvSetting49(0);
}

/* The forward and reverse overrides of the boundary-clock rows (8, 9, 110
 * and their relatives); the first forward value differs between them. */
uint32_t bcOverrides(uint32_t fwdParam0, uint32_t param126, uint32_t param127)
{
    // The forward list and the reverse list pair up with an offset of 50: 0 with 50, 6 with 56, 13
    // with 63, 19 with 69 and 30 with 80. Only the first pair can differ in value, as the reverse
    // one is fixed at 4.
    uint32_t s = customSrvList(EXAMPLE_PKR_DIR_FORWARD,
                               std::array<ParamValueS, 5>{{{0, fwdParam0}, {6, 1000000}, {13, 0}, {19, 1000000}, {30, 1}}});
    s |= customSrvList(EXAMPLE_PKR_DIR_REVERSE,
                       std::array<ParamValueS, 5>{{{50, 4}, {56, 1000000}, {63, 0}, {69, 1000000}, {80, 1}}});
    // Numbers from 102 up are the same on both paths. With the five above they take 13 slots in
    // each direction, counted from tables that the default configuration has emptied.
    s |= customSrvListBoth(std::array<ParamValueS, 8>{{{102, 10000},
                                                        {104, 0},
                                                        {106, 200000},
                                                        {109, 80000},
                                                        {123, 12000000},
                                                        {126, param126},
                                                        {127, param127},
                                                        {128, 10}}});
    return s;
}

// Common body of rows 8 and 9, and through nested calls the base of rows 122 and 125 to 128. Later
// statements deliberately overwrite earlier ones, so the order of the statements is part of the
// result.
uint32_t row8Common(int32_t devMode, bool setSrvDevMode, int32_t exitThreshold, bool setSrv37)
{
    uint32_t s = kvt_PkrSetDevMode(devMode);
    if (setSrvDevMode)
        s |= kvt_PkrSetServerDevMode(devMode);
    s |= kvt_PkrSetSrvSetting3(6) | kvt_PkrSetSrvSetting6(1) | kvt_PkrSetSrvSetting5(13) | kvt_PkrSetAlgGroup(2) |
         kvt_PkrSetSrvSetting36(1);
    if (setSrv37)
        s |= kvt_PkrSetSrvSetting37(0);
    s |= kvt_PkrSetSrvSetting26(0) | kvt_PkrSetInitialFrequencyOffset(0) | kvt_PkrSetSrvSetting30(3) |
         kvt_PkrSetSrvSetting31(3000) | kvt_PkrSetSrvSetting38(512) | kvt_PkrSetSrvSetting39(32) |
         kvt_PkrSetSrvSetting34(1) | kvt_PkrSetSrvSetting35(0) | kvt_PkrSetSrvSetting32(50) | kvt_PkrSetSrvSetting46(2);
    s |= lockBlock();
    s |= block1HzB(true);
    s |= kvt_PkrSetExitPhaseLockStatusThreshold(exitThreshold);
    s |= stepBlock();
    s |= kvt_PkrSetAdjustTimeMinThreshold(0) | kvt_PkrSetSrvSetting47(1) | kvt_PkrSetSrvSetting52(17);
    s |= bcOverrides(1, 1040186, 8390);
    // Must come before the test below, which reads the DevHybridAdjMode written here.
    s |= familyTail();
    // SrvSetting5 was set to 13 above, so the device type decides. Types 4, 5 and 7 pass because
    // familyTail gave them mode 0; type 6 has mode 1 and passes by name; types 8, 9 and 10 have
    // mode 1 or 4 and are left out.
    if ((kvt_PkrGetDevHybridAdjMode() == 0 || family() == 6) && kvt_PkrGetSrvSetting5() == 13) {
        // Overwrites values set earlier in this function: SrvSetting30 goes from 3 to 5,
        // SrvSetting39 from 32 to 40 and SrvSetting38 from 512 to 100.
        s |= kvt_PkrSetSrvSetting30(5) | kvt_PkrSetSrvSetting39(40) | kvt_PkrSetSrvSetting38(100) |
             kvt_PkrSetSrvSetting41(5000) | kvt_PkrSetSrvSetting42(50000);
        // Raises the use of each custom table from 13 to 18 slots.
        s |= customSrvListBoth(
            std::array<ParamValueS, 5>{{{136, 17}, {137, 500}, {138, 40}, {139, 11500}, {140, 7}}});
    }
    return s;
}

// Does not write the server mode, which is 0 from the default configuration and so agrees with the
// device mode.
uint32_t row8(const RatesS &)
{
    return row8Common(0, false, 700, true);
}

// Mode 1 is written to device and server, and the exit threshold is 2500 where row 8 has 700.
uint32_t row9(const RatesS &)
{
    return row8Common(1, true, 2500, false);
}

uint32_t row10(const RatesS &)
{
    uint32_t s = kvt_PkrSetSrvSetting4(2) | kvt_PkrSetDevMode(0) | kvt_PkrSetSrvSetting3(7) | kvt_PkrSetSrvSetting5(3) |
                 kvt_PkrSet1HzEnabled(0) | kvt_PkrSetFastLockBW(7) | kvt_PkrSetSrvSetting23(150) |
                 kvt_PkrSetSrvSetting22(800);
    // Parameter 0 on the forward path and 50 on the reverse path are the same pair as in
    // bcOverrides, here with one value for both.
    s |= examplePkrCustomSrvParamSet(EXAMPLE_PKR_DIR_FORWARD, 0, 200);
    s |= examplePkrCustomSrvParamSet(EXAMPLE_PKR_DIR_REVERSE, 50, 200);
    s |= customSrvBoth(102, 221600);
    return s;
}

uint32_t row11(const RatesS &)
{
    return kvt_PkrSetSrvSetting4(0) | kvt_PkrSetDevMode(0) | kvt_PkrSetSrvSetting3(8) | kvt_PkrSet1HzEnabled(0);
}

// Serves the ids 12 and 13, which therefore differ only in the stored configuration id.
uint32_t row12(const RatesS &)
{
    return kvt_PkrSetSrvSetting4(0) | kvt_PkrSetDevMode(2) | kvt_PkrSet1HzEnabled(0);
}

// Switches off the reverse path, which the default configuration has just switched on. The custom
// tables are already empty when the row is reached through examplePkrSetConfigParameters.
uint32_t row16(const RatesS &)
{
    return kvt_PkrSetBUseRevPath(0) | kvt_PkrSetDevMode(0) | kvt_PkrSetSrvSetting3(1) | kvt_PkrSetSrvSetting4(2) |
           kvt_PkrSetSrvSetting8(0) | clearAllCustomTables();
}

// Changes nothing, so the id stands for the plain default configuration. The entry is still
// needed, because an id without a row is refused.
uint32_t row17(const RatesS &)
{
    return KVT_OK;
}

uint32_t row18(const RatesS &)
{
    return kvt_PkrSetDevMode(0) | kvt_PkrSetSrvSetting3(0) | kvt_PkrSetSrvSetting4(3) | kvt_PkrSetSrvSetting8(15000) |
           kvt_PkrSet1HzEnabled(0);
}

/* Rows 102 to 105: what differs between them. */
struct Row10xS {
    // When false, SrvSetting28 and SrvSetting29 keep their reset values and srvSetting29 is
    // ignored; the 3 in ROW_102 is such a value without effect.
    bool srv28And29;
    int32_t srvSetting29;
    int32_t lockedPsl;
    int32_t notLockedPsl;
    int32_t lockedFcl;
    int32_t fastFcl;
    // Limit of entry 0 of the FCL table, whose size is 2000000 in all four rows.
    uint32_t fcl0Limit;
    int32_t adjustFreqMinPhase;
    int32_t fastLockInterval;
    int32_t fastLockTotalPeriod;
    int32_t fastLockDelay;
    // When true the outlier threshold is set to 0; when false it stays at its reset value.
    bool outlierZero;
};

// Common body of rows 102 to 105. Values written as literals are shared by the four rows; a value
// that has to differ in one of them belongs in Row10xS.
uint32_t row10x(const RatesS &r, const Row10xS &v)
{
    uint32_t s = kvt_PkrSetSrvSetting20(500000) | kvt_PkrSetSrvSetting24(0) | kvt_PkrSetDevMode(0) |
                 kvt_PkrSetSrvSetting3(0) | kvt_PkrSetSrvSetting4(7) | kvt_PkrSetEnterPhaseLockStatusThreshold(1500000) |
                 kvt_PkrSetExitPhaseLockStatusThreshold(3000000) | kvt_PkrSetSrvSetting19(50000) |
                 kvt_PkrSetSrvSetting11(7) | kvt_PkrSetMaxAdjFreqTime(240);
    if (v.srv28And29)
        s |= kvt_PkrSetSrvSetting28(1) | kvt_PkrSetSrvSetting29(v.srvSetting29);
    s |= kvt_PkrSetPKRFrequencyLockedPhaseSlopeLimit(v.lockedPsl) |
         kvt_PkrSetPKRFrequencyNotLockedPhaseSlopeLimit(v.notLockedPsl) |
         kvt_PkrSetPKRFrequencyFastPhaseSlopeLimit(1000000000);
    // Only entries 0 and 1 are replaced, here and in the FCL table below; the higher entries keep
    // their default sizes and limits.
    s |= kvt_PkrSetAdjSize1HzPSL(0, 1000000, 100) | kvt_PkrSetAdjSize1HzPSL(1, 10000000, 200);
    s |= kvt_PkrSetPKRFrequencyLockedFrequencyChangeLimit(v.lockedFcl) |
         kvt_PkrSetPKRFrequencyNotLockedFrequencyChangeLimit(6500) |
         kvt_PkrSetPKRFrequencyFastFrequencyChangeLimit(v.fastFcl);
    s |= kvt_PkrSetAdjSize1HzFCL(0, 2000000, v.fcl0Limit) | kvt_PkrSetAdjSize1HzFCL(1, 100000000, 7000000);
    s |= kvt_PkrSet1HzEnabled(1) | kvt_PkrSetOneHzRealignmentType(1) | kvt_PkrSetOneHzRealignmentInterval(60) |
         kvt_PkrSetDevSetting5(1) | kvt_PkrSetAdjustFreqMinPhase(v.adjustFreqMinPhase) | kvt_PkrSetFastLock1HzEnable(1) |
         kvt_PkrSetFastLock1HzInterval(v.fastLockInterval) | kvt_PkrSetFastLock1HzTotalPeriod(v.fastLockTotalPeriod) |
         kvt_PkrSetFastLock1HzDelay(v.fastLockDelay);
    if (v.outlierZero)
        s |= kvt_PkrSetLockedPhaseOutlierThreshold(0);
    s |= kvt_PkrSetStepTimeAdjustTimeThreshold(500000) | kvt_PkrSetStepTimeAdjustFreqThreshold(6000000) |
         kvt_PkrSetStepTimeResolution(50);
    // Uses the packet rates only. The interval of 60 set above does not enter into the 1 Hz
    // parameters.
    s |= block1HzC(r);
    s |= kvt_PkrSetJumpLoggingThresholdNs(1000000000);
    return s;
}

// The initializers are positional and must follow the field order of Row10xS. Read in that order,
// row 102 has slope limits 256 locked and 512 not locked, change limits 1500 locked and 1 fast,
// and a fast lock interval of 2, total period of 140 and delay of 39.
constexpr Row10xS ROW_102 = {false, 3, 256, 512, 1500, 1, 6500, 500, 2, 140, 39, true};
constexpr Row10xS ROW_103 = {true, 10, 512, 512, 5500, 7000000, 6500, 500, 3, 130, 40, false};
constexpr Row10xS ROW_104 = {true, 13, 1000, 1000, 2500, 7000000, 5500, 1, 2, 150, 60, false};
constexpr Row10xS ROW_105 = {true, 21, 256, 512, 3500, 7000000, 6500, 500, 3, 220, 70, false};

uint32_t row102(const RatesS &r)
{
    return row10x(r, ROW_102);
}
uint32_t row103(const RatesS &r)
{
    return row10x(r, ROW_103);
}
uint32_t row104(const RatesS &r)
{
    return row10x(r, ROW_104);
}
uint32_t row105(const RatesS &r)
{
    return row10x(r, ROW_105);
}

/* The known-family form of rows 110, 111, 113 and 114. */
uint32_t row11xKnown(int32_t devMode, int32_t exitThreshold, bool setSrv37, int32_t srvSetting5)
{
    uint32_t s = kvt_PkrSetDevMode(devMode);
    // Mode 0 needs no server write, since the default configuration has already stored 0 there.
    if (devMode != 0)
        s |= kvt_PkrSetServerDevMode(devMode);
    s |= kvt_PkrSetSrvSetting3(6) | kvt_PkrSetSrvSetting6(1) | kvt_PkrSetSrvSetting5(srvSetting5) |
         kvt_PkrSetPkrTaskBasePeriodMs(125) | kvt_PkrSetSrvSetting36(1);
    if (setSrv37)
        s |= kvt_PkrSetSrvSetting37(0);
    s |= kvt_PkrSetSrvSetting26(0) | kvt_PkrSetInitialFrequencyOffset(0) | kvt_PkrSetSrvSetting30(3) |
         kvt_PkrSetSrvSetting31(3000) | kvt_PkrSetSrvSetting38(512) | kvt_PkrSetSrvSetting39(32) |
         kvt_PkrSetSrvSetting34(1) | kvt_PkrSetSrvSetting35(0);
    s |= lockBlock();
    s |= block1HzB(false);
    s |= kvt_PkrSetExitPhaseLockStatusThreshold(exitThreshold);
    s |= stepBlock();
    // Same parameter numbers as in row8Common with other values for the first forward parameter
    // and for 126 and 127.
    s |= bcOverrides(4, 1027604, 20971);
    s |= familyTail();
    return s;
}

uint32_t row110Other(int32_t srvSetting5)
{
    uint32_t s = kvt_PkrSetStepTimeResolution(100000) | kvt_PkrSetSrvSetting4(1) | kvt_PkrSetDevMode(0) |
                 kvt_PkrSetSrvSetting3(6) | kvt_PkrSetSrvSetting5(srvSetting5) | kvt_PkrSet1HzEnabled(1) |
                 kvt_PkrSetAdjustTimeMinThreshold(0) | kvt_PkrSetOneHzSM(0);
    // Reads back the last value set to 0 in the statement above; before it the setting was 1 from
    // the default configuration. Only the reverse path gets the parameter.
    s |= examplePkrCustom1HzParamSet(EXAMPLE_PKR_DIR_REVERSE, 5, static_cast<uint32_t>(kvt_PkrGetOneHzSM()));
    s |= kvt_PkrSetOneHzRealignmentType(1) | kvt_PkrSetOneHzRealignmentInterval(5) | kvt_PkrSetDevSetting5(0) |
         kvt_PkrSetAdjustFreqMinPhase(0);
    return s;
}

// The choice follows the known-family flag. Row 113 makes the same choice and differs only in
// SrvSetting5: 15 instead of 10 when known, 5 instead of 8 otherwise.
uint32_t row110(const RatesS &)
{
    return familyKnown() ? row11xKnown(0, 700, true, 10) : row110Other(8);
}

uint32_t row113(const RatesS &)
{
    return familyKnown() ? row11xKnown(0, 700, true, 15) : row110Other(5);
}

uint32_t row111(const RatesS &)
{
    if (familyKnown())
        return row11xKnown(1, 2500, false, 10);
    // Form for a family that is not known: no custom tables are filled, and the interval is 2. Row
    // 114 has a similar list with realignment type 1 in place of 4, SrvSetting5 at 5 in place of
    // 8, and no DevExtra3.
    return kvt_PkrSetSrvSetting4(1) | kvt_PkrSetSrvSetting3(6) | kvt_PkrSetSrvSetting5(8) | kvt_PkrSetDevMode(1) |
           kvt_PkrSetServerDevMode(1) | kvt_PkrSet1HzEnabled(1) | kvt_PkrSetOneHzRealignmentInterval(2) |
           kvt_PkrSetDevSetting5(0) | kvt_PkrSetDevExtra3(125) | kvt_PkrSetOneHzRealignmentType(4) |
           kvt_PkrSetAdjustTimeMinThreshold(0) | kvt_PkrSetAdjustFreqMinPhase(20);
}

uint32_t row114(const RatesS &)
{
    if (familyKnown())
        return row11xKnown(1, 2500, false, 15);
    return kvt_PkrSetSrvSetting4(1) | kvt_PkrSetSrvSetting3(6) | kvt_PkrSetSrvSetting5(5) | kvt_PkrSetDevMode(1) |
           kvt_PkrSetServerDevMode(1) | kvt_PkrSet1HzEnabled(1) | kvt_PkrSetOneHzRealignmentType(1) |
           kvt_PkrSetOneHzRealignmentInterval(2) | kvt_PkrSetDevSetting5(0) | kvt_PkrSetAdjustFreqMinPhase(20);
}

uint32_t row122(const RatesS &)
{
    // The nested call resets the whole configuration before it applies row 8, so the changes of
    // this row have to follow it.
    uint32_t s = examplePkrSetConfigParameters(8);
    if (familyKnown()) {
        // Row 8 has set this to 20000 through stepBlock. The value then replaces 3000 in
        // SrvSetting31, 100 as enter threshold and 700 as exit threshold.
        const int32_t threshold = kvt_PkrGetStepTimeAdjustTimeThreshold();
        s |= kvt_PkrSetSrvSetting5(24) | kvt_PkrSetSrvSetting31(threshold) |
             kvt_PkrSetEnterPhaseLockStatusThreshold(threshold) | kvt_PkrSetExitPhaseLockStatusThreshold(threshold);
    } else {
        // Only a warning: the settings of row 8 stay in force and the status is that of the nested
        // call.
        kvt_TraceAlways("Warning: Unsupported Bandwidth for GROUP_2A. PKR is configured using ACI_BC_FULL_ON_PATH_PHASE");
    }
    return s;
}

uint32_t row12x(int32_t baseId, int32_t id)
{
    // baseId must lead to a row that does not come back here, or the calls would not end; 8 and 9
    // do not nest further. The nested call reads the packet rates after the outer reset and so
    // gets the defaults, which has no effect because rows 8 and 9 do not use them.
    uint32_t s = examplePkrSetConfigParameters(baseId);
    s |= kvt_PkrSetPkrPkrStateMachinePeriodMs(2000) | kvt_PkrSetSrvSetting47(1) |
         kvt_PkrSetPkrCguStateMachineReportingPeriodMs(1000) | kvt_PkrSetSetTimeExecutionTime(0) |
         kvt_PkrSetStepTimeExecutionTime(0) | kvt_PkrSetSrvSetting30(1) | kvt_PkrSetSrvSetting41(120000) |
         kvt_PkrSetSrvSetting32(10000) | kvt_PkrSetSrvSetting33(1000);
    s |= custom1HzBoth(20, 16);
    // The nested call has stored baseId as the configuration id, so the real id is written last.
    s |= kvt_PkrSetConfigId(id);
    return s;
}

uint32_t row125(const RatesS &)
{
    return row12x(8, 125);
}
uint32_t row126(const RatesS &)
{
    return row12x(9, 126);
}

uint32_t row12y(int32_t baseId, int32_t id)
{
    // Three levels deep: 127 applies 125, which applies 8, and 128 goes through 126 to 9. Each
    // level starts with a full reset, so only what is set after the innermost call lasts.
    uint32_t s = examplePkrSetConfigParameters(baseId);
    // Overrides the values of the levels below: the step execution time goes from 0 to 10000,
    // SrvSetting5 from 13 to 15 and SrvSetting41 from 120000 to 180000.
    s |= kvt_PkrSetStepTimeExecutionTime(10000) | kvt_PkrSetSrvSetting5(15) | kvt_PkrSetSrvSetting41(180000);
    // Parameter 17 was 16 from block1HzB and becomes 2; parameter 16 is new.
    s |= custom1HzBoth(16, 15000) | custom1HzBoth(17, 2);
    // Adds four new forward entries, which brings that table to 22 slots when row8Common has taken
    // its extra branch and to 17 when it has not.
    s |= customSrvList(EXAMPLE_PKR_DIR_FORWARD, std::array<ParamValueS, 4>{{{28, 200}, {1, 8}, {2, 8}, {3, 8}}});
    s |= kvt_PkrSetConfigId(id);
    return s;
}

uint32_t row127(const RatesS &)
{
    return row12y(125, 127);
}
uint32_t row128(const RatesS &)
{
    return row12y(126, 128);
}

// Runs after the default configuration has been applied and replaces it by the plain init values
// of the settings lists. The custom tables stay empty from the default configuration.
uint32_t rowReset(const RatesS &)
{
    return kvt_ExampleResetPkrGlobalCfg();
}

struct ConfigRowS {
    int32_t id;
    // Returns the ORed status of its calls, with the settings already changed even if that status
    // reports a failure.
    uint32_t (*apply)(const RatesS &rates);
};

// The link between id and function; the order has no meaning, as the whole table is searched. Ids
// must be unique, since the search keeps the last match, and an id that is absent, such as 14, is
// refused as unhandled.
constexpr ConfigRowS CONFIG_ROWS[] = {
    {-1, rowReset}, {0, row0},     {1, row1},     {2, row2},     {3, row3},     {4, row4},     {5, row5},
    {6, row6},      {7, row7},     {8, row8},     {9, row9},     {10, row10},   {11, row11},   {12, row12},
    {13, row12},    {16, row16},   {17, row17},   {18, row18},   {21, row21},   {102, row102}, {103, row103},
    {104, row104},  {105, row105}, {110, row110}, {111, row111}, {113, row113}, {114, row114}, {122, row122},
    {125, row125},  {126, row126}, {127, row127}, {128, row128},
};

} // namespace

kvt_StatusE examplePkrSetDefaultConfig(void)
{
    uint32_t s = 0;
    // Decides the flag only while it is -1, so a value chosen elsewhere is kept. For a type
    // outside the known range it stays -1, and familyKnown then reports false.
    if (kvt_PkrGetDeviceFamilyKnown() == -1 && familyIsKnownType(family()))
        s |= kvt_PkrSetDeviceFamilyKnown(1);
    // From here on the values replace the init values of the settings lists, so for the settings
    // named here this function and not the list gives the base that the rows build on.
    s |= kvt_PkrSetBUseRevPath(1) | kvt_PkrSetSrvSetting3(0) | kvt_PkrSetSrvSetting4(0) | kvt_PkrSetSrvSetting8(0) |
         kvt_PkrSetSrvSetting5(0) | kvt_PkrSetServerDevMode(0) | kvt_PkrSet1HzEnabled(0);
    s |= kvt_PkrSetOneHzRealignmentType(1) | kvt_PkrSetOneHzRealignmentInterval(120);
    s |= kvt_PkrSetFastLock1HzEnable(0) | kvt_PkrSetFastLock1HzInterval(0) | kvt_PkrSetFastLock1HzDelay(0);
    s |= kvt_PkrSetStepTimeAdjustTimeThreshold(500000) | kvt_PkrSetStepTimeAdjustFreqThreshold(500000);
    s |= kvt_PkrSetPKRFrequencyLockedPhaseSlopeLimit(885) | kvt_PkrSetPKRFrequencyNotLockedPhaseSlopeLimit(885) |
         kvt_PkrSetPKRFrequencyFastPhaseSlopeLimit(885);
    s |= kvt_PkrSetPKRFrequencyLockedFrequencyChangeLimit(7000000) |
         kvt_PkrSetPKRFrequencyNotLockedFrequencyChangeLimit(7000000) |
         kvt_PkrSetPKRFrequencyFastFrequencyChangeLimit(7000000);
    // Already done by the device group reset when called from examplePkrSetConfigParameters;
    // repeated so that this function gives the same tables when it is called by itself.
    table1HzReset(tablePsl, PSL_DEFAULTS);
    table1HzReset(tableFcl, FCL_DEFAULTS);
    table1HzReset(tableScaling, SCALING_DEFAULTS);
    // The last value 1 stored here is what block1HzA copies into parameter 5 for the rows that do
    // not set their own before calling it.
    s |= kvt_PkrSetLockInThreshold(1000) | kvt_PkrSetLockInCount(2) | kvt_PkrSetLockOutThreshold(2000) |
         kvt_PkrSetAdjustFreqMinPhase(20) | kvt_PkrSetOneHzSM(1) | kvt_PkrSetEnterPhaseLockStatusThreshold(1000) |
         kvt_PkrSetExitPhaseLockStatusThreshold(1500);
    // The group resets leave the custom tables alone. Without this the overrides of the previous
    // configuration would remain, reach the next server and use up slots.
    s |= clearAllCustomTables();
    s |= kvt_PkrSetPSLFCLTaskPeriodMs(125) | kvt_PkrSetSrvSetting50(0);
    return static_cast<kvt_StatusE>(s);
}

kvt_StatusE examplePkrSetConfigParameters(int32_t configId)
{
    // Must be read before the reset below, which returns both rates to their defaults. The rows
    // get the rates as they were when the call began.
    const RatesS rates = {kvt_PkrGetPktRate(EXAMPLE_PKR_DIR_FORWARD), kvt_PkrGetPktRate(EXAMPLE_PKR_DIR_REVERSE)};
    uint32_t status = KVT_OK;
    // Only the upper bound is tested, because -1 is a valid id with a row of its own; other
    // negative ids fail in the table search. An id refused here leaves the configuration
    // untouched.
    if (configId >= EXAMPLE_PKR_CONFIG_ID_MAX) {
        kvt_TraceAlways("examplePkrSetConfigParameters: invalid configId=%d >= max=%d", kvt_W(configId),
                        kvt_W(EXAMPLE_PKR_CONFIG_ID_MAX));
        status = KVT_PARAMETER_INVALID;
    } else {
        kvt_TraceLog(KVT_TRACE_MOD_LOG, 2, "examplePkrSetConfigParameters: configId=%d (fwd: %u, rev: %u)",
                     kvt_W(configId), kvt_W(rates.fwd), kvt_W(rates.rev));
        // Reset, default configuration, id and row build on each other in this order, and a
        // failure stops the steps after it. Within a row there is no such stop.
        status = kvt_ExampleResetPkrGlobalCfg();
        if (status == KVT_OK)
            status = examplePkrSetDefaultConfig();
        if (status == KVT_OK)
            status = kvt_PkrSetConfigId(configId);
        if (status == KVT_OK) {
            const ConfigRowS *row = nullptr;
            for (const auto &candidate : CONFIG_ROWS) {
                if (candidate.id == configId)
                    row = &candidate;
            }
            if (row != nullptr) {
                status = row->apply(rates);
            } else {
                kvt_TraceAlways("examplePkrSetConfigParameters: Unhandled configId=%d", kvt_W(configId));
                // By this point the reset and the defaults have been applied and the id is stored,
                // so unlike an id above the maximum an unhandled one has already replaced the
                // earlier configuration.
                status = KVT_PARAMETER_INVALID;
            }
        }
    }
    if (status == KVT_OK)
        return KVT_OK;
    // A nested call prints this line for its own id first, so a failing base configuration shows
    // up once for each level.
    kvt_TraceAlways("examplePkrSetConfigParameters: Setup for configId=%d; failure status=%d", kvt_W(configId),
                    kvt_W(status));
    return static_cast<kvt_StatusE>(status);
}
