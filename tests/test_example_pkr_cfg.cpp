/* The application's clock-recovery configuration: settings and their group
 * defaults, the 1 Hz tables, the packet rates, the custom tables and the
 * configuration ids (golden setting dumps: what each id changes against the
 * group defaults). */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kvt_DevInstance.h"
#include "kvt_ExamplePkrCfg.h"
#include "kvt_TestExamplePkr.h"
#include "kvt_TestLogFile.h"

namespace {

/* What fn prints on standard output. */
std::string valueText(int32_t v)
{
    return std::to_string(v);
}
// Widened to int so that the byte is written as a number with its sign: -1 gives "-1".
std::string valueText(int8_t v)
{
    return std::to_string(static_cast<int>(v));
}
std::string valueText(uint8_t v)
{
    return std::to_string(static_cast<unsigned>(v));
}
// Both halves go into the text as hi:lo, so {0, 32768} reads "0:32768". A change in either half
// alone therefore changes the dump line.
std::string valueText(kvt_U64S v)
{
    return std::to_string(v.hi) + ":" + std::to_string(v.lo);
}

/* Every setting, table entry, rate and custom entry as "name=value" lines. */
std::set<std::string> dump()
{
    // A set sorts the lines, so two dumps compare equal whatever order the values were read in.
    // Each line carries both name and value, so a changed value turns up as a different line.
    std::set<std::string> lines;
// Expanded once per entry of the three setting lists below. The name becomes the text before the
// equals sign and also selects the getter, and the getter's return type picks the valueText
// overload. A setting added to one of those lists enters the dumps by itself, but its type needs a
// fitting overload.
#define DUMP_SETTING(name, type, init, ...) lines.insert(std::string(#name "=") + valueText(kvt_PkrGet##name()));
    EXAMPLE_PKR_DEVICE_SETTINGS(DUMP_SETTING)
    EXAMPLE_PKR_SERVER_SETTINGS(DUMP_SETTING)
    EXAMPLE_PKR_INIT_SETTINGS(DUMP_SETTING)
#undef DUMP_SETTING
    for (uint32_t i = 0; i < 5; ++i) {
        // Each of the three 1 Hz tables is read at indexes 0 to 4; index 5 is the first one that
        // the getters refuse.
        uint32_t size = 0, limit = 0;
        EXPECT_EQ(kvt_PkrGetAdjSize1HzPSL(i, &size, &limit), KVT_OK);
        lines.insert("PSL[" + std::to_string(i) + "]=" + std::to_string(size) + "," + std::to_string(limit));
        EXPECT_EQ(kvt_PkrGetAdjSize1HzFCL(i, &size, &limit), KVT_OK);
        lines.insert("FCL[" + std::to_string(i) + "]=" + std::to_string(size) + "," + std::to_string(limit));
        EXPECT_EQ(kvt_PkrGetAdjSize1HzAdjScaling(i, &size, &limit), KVT_OK);
        lines.insert("Scaling[" + std::to_string(i) + "]=" + std::to_string(size) + "," + std::to_string(limit));
    }
    lines.insert("Rate[fwd]=" + std::to_string(kvt_PkrGetPktRate(EXAMPLE_PKR_DIR_FORWARD)));
    lines.insert("Rate[rev]=" + std::to_string(kvt_PkrGetPktRate(EXAMPLE_PKR_DIR_REVERSE)));
    // Starts zeroed, so an entry that the getter does not fill counts as inactive below.
    kvt_PkrAddServerS server{};
    EXPECT_EQ(examplePkrAddServerCustomParamsGet(&server), KVT_OK);
    // Position 0 of the copied tables is the forward path and position 1 the reverse one. The
    // direction arguments run the other way round: 1 means forward, and the tests pass 0 for
    // reverse.
    const char *dirs[2] = {"fwd", "rev"};
    for (uint32_t d = 0; d < 2; ++d) {
        const kvt_PkrOverrideTableS &t = server.overrideAlgorithmData[d];
        for (uint32_t k = 0; k < KVT_PKR_OVERRIDE_ENTRIES; ++k) {
            // Only active entries give a line. The index in the line is the position in the packed
            // copy, which can be lower than the entry's place in the table it came from.
            if (t.active[k] != 0)
                lines.insert("SrvParam[" + std::string(dirs[d]) + "][" + std::to_string(k) +
                             "]=" + std::to_string(t.param[k]) + "," + std::to_string(t.value[k]));
        }
        kvt_Pkr1HzConfigS oneHz{};
        // The getter writes only the words that have a custom value, so whatever still holds the
        // filler afterwards was not set. A filler of zero would hide custom zeros such as the
        // expected "OneHz[fwd][5]=0". A custom value of 0xFFFFFFFF itself gives no line.
        std::fill(std::begin(oneHz.params), std::end(oneHz.params), 0xFFFFFFFFu);
        EXPECT_EQ(examplePkrCustom1HzParamsGet(d == 0 ? EXAMPLE_PKR_DIR_FORWARD : EXAMPLE_PKR_DIR_REVERSE, &oneHz),
                  KVT_OK);
        for (uint32_t n = 0; n < KVT_PKR_1HZ_PARAMS; ++n) {
            if (oneHz.params[n] != 0xFFFFFFFFu)
                lines.insert("OneHz[" + std::string(dirs[d]) + "][" + std::to_string(n) +
                             "]=" + std::to_string(oneHz.params[n]));
        }
    }
    return lines;
}

void clearCustomTables()
{
    // Each clear call takes one direction, so both paths have to be named.
    for (uint32_t d : {EXAMPLE_PKR_DIR_FORWARD, EXAMPLE_PKR_DIR_REVERSE}) {
        examplePkrCustomSrvParamClearAll(d);
        examplePkrCustom1HzParamClearAll(d);
    }
}

/* The dump lines of the group defaults with cleared custom tables. */
std::set<std::string> defaultsDump()
{
    // The reset logs a line per group; running it inside kvt_TestPrinted catches that output. The
    // dump must come last, after the settings and the custom tables are back in their starting
    // state.
    kvt_TestPrinted([] { kvt_ExampleResetPkrGlobalCfg(); });
    clearCustomTables();
    return dump();
}

/* The lines of the current dump that differ from the defaults. */
std::set<std::string> changedLines(const std::set<std::string> &defaults)
{
    std::set<std::string> changed;
    // The comparison goes one way: it yields the new line of a changed value and not the default
    // line it replaced. When ConfigId goes from -1 to 8, the result holds "ConfigId=8" alone. An
    // entry that exists only in the defaults would go unnoticed, which is why the defaults are
    // taken with empty custom tables.
    for (const auto &line : dump()) {
        if (defaults.count(line) == 0)
            changed.insert(line);
    }
    return changed;
}

// Turns a set into one text with a line per entry, so that a failing EXPECT_EQ on two of them
// shows a line-by-line difference instead of two long containers.
std::string join(const std::set<std::string> &lines)
{
    std::ostringstream out;
    for (const auto &l : lines)
        out << l << "\n";
    return out.str();
}

// The configuration and the device type are global state that outlives a test. The fixture
// therefore puts both into a known state before each test and restores them afterwards, so that
// tests can run in any order.
class PkrCfg : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old type has to be read before it is overwritten, and type 0 is set before the
        // defaults are dumped, so the snapshot belongs to device type 0.
        savedType = kvt_DeviceTypeGet();
        kvt_DeviceTypeSet(0);
        defaults = defaultsDump();
    }
    void TearDown() override
    {
        kvt_DeviceTypeSet(savedType);
        kvt_TestPrinted([] { kvt_ExampleResetPkrGlobalCfg(); });
        clearCustomTables();
    }
    kvt_DeviceTypeE savedType = 0;
    // Snapshot taken in SetUp. changedLines compares later dumps against it, so a test sees just
    // what it changed itself.
    std::set<std::string> defaults;
};

TEST_F(PkrCfg, GroupResetsWriteTheDefaultsAndLogTheirLines)
{
    // One setting of each group, a packet rate and a table row are first moved off their defaults.
    // Without that, a reset that did nothing would pass the checks below.
    kvt_PkrSetDevMode(2);
    kvt_PkrSetSrvSetting43(5);
    kvt_PkrSetAlgGroup(1);
    kvt_PkrSetPktRate(128, EXAMPLE_PKR_DIR_FORWARD);
    kvt_PkrSetAdjSize1HzFCL(4, 1, 2);
    const std::string said = kvt_TestPrinted([] { EXPECT_EQ(kvt_ExampleResetPkrGlobalCfg(), KVT_OK); });
    EXPECT_NE(said.find("kvt_ExampleResetPkrDeviceGlobalCfg: Initializing kvt_PkrAddDeviceS globals"), std::string::npos);
    EXPECT_NE(said.find("kvt_ExampleResetPkrServerGlobalCfg: Initializing kvt_PkrAddServerS globals"), std::string::npos);
    EXPECT_NE(said.find("kvt_ExampleResetPkrInitGlobalCfg: Initializing kvt_PkrInitS globals"), std::string::npos);
    EXPECT_EQ(kvt_PkrGetDevMode(), 0);
    EXPECT_EQ(kvt_PkrGetSrvSetting43(), 1000000000);
    EXPECT_EQ(kvt_PkrGetAlgGroup(), 6);
    EXPECT_EQ(kvt_PkrGetPktRate(EXAMPLE_PKR_DIR_FORWARD), 64);
    EXPECT_EQ(kvt_PkrGetPktRate(EXAMPLE_PKR_DIR_REVERSE), 16);
    uint32_t size = 0, limit = 0;
    ASSERT_EQ(kvt_PkrGetAdjSize1HzFCL(4, &size, &limit), KVT_OK);
    EXPECT_EQ(size, 1000000u);
    EXPECT_EQ(limit, 7000000u);

    /* Each group resets only itself. */
    kvt_PkrSetDevMode(2);
    // DevMode, SrvSetting43 and AlgGroup stand for the device, server and init groups. After each
    // single reset the test reads a value of another group as well: the server reset must leave
    // DevMode at 2 and AlgGroup at 1, and AlgGroup returns to 6 only with the init reset.
    kvt_PkrSetSrvSetting43(5);
    kvt_PkrSetAlgGroup(1);
    kvt_TestPrinted([] { EXPECT_EQ(kvt_ExampleResetPkrServerGlobalCfg(), KVT_OK); });
    EXPECT_EQ(kvt_PkrGetDevMode(), 2);
    EXPECT_EQ(kvt_PkrGetSrvSetting43(), 1000000000);
    EXPECT_EQ(kvt_PkrGetAlgGroup(), 1);
    kvt_TestPrinted([] { EXPECT_EQ(kvt_ExampleResetPkrDeviceGlobalCfg(), KVT_OK); });
    EXPECT_EQ(kvt_PkrGetDevMode(), 0);
    EXPECT_EQ(kvt_PkrGetAlgGroup(), 1);
    kvt_TestPrinted([] { EXPECT_EQ(kvt_ExampleResetPkrInitGlobalCfg(), KVT_OK); });
    EXPECT_EQ(kvt_PkrGetAlgGroup(), 6);
}

TEST_F(PkrCfg, DefaultsOfTheGroups)
{
    // A sample of the defaults, spelled exactly as dump() writes them. Looking up one line at a
    // time lets a failure name the line that is missing.
    const std::vector<std::string> expected = {
        "OneHzRealignmentType=1", "DevExtra5=490000000", "SrvSetting16=-1", "StepTimeResolution=125000",
        "JumpTimeProfile=0", "PkrPkrStateMachinePeriodMs=10000", "SrvSetting51=0:32768", "DeviceFamilyKnown=-1",
        "SrvSetting11=4", "SrvSetting21=-1", "SrvSetting45=10800", "ConfigId=-1", "InitSetting2=0",
        "InitSetting1=90", "InitSetting3=80", "PkrTaskBasePeriodMs=750", "AlgGroup=6", "PSLFCLTaskPeriodMs=125",
        "PSL[0]=1000,4", "PSL[1]=4000,885", "PSL[2]=10000,4000", "PSL[3]=0,0", "FCL[4]=1000000,7000000",
        "Scaling[4]=10000000,1000", "Rate[fwd]=64", "Rate[rev]=16"};
    for (const auto &line : expected)
        EXPECT_EQ(defaults.count(line), 1u) << line;
}

TEST_F(PkrCfg, SettersStoreAndGettersReadEveryWidth)
{
    EXPECT_EQ(kvt_PkrSetSrvSetting51(kvt_U64S{7, 9}), KVT_OK);
    // The extra parentheses are needed: without them the preprocessor would take the comma inside
    // the braces as a separator between macro arguments.
    EXPECT_EQ(kvt_PkrGetSrvSetting51(), (kvt_U64S{7, 9}));
    EXPECT_EQ(kvt_PkrSetDeviceFamilyKnown(-1), KVT_OK);
    EXPECT_EQ(kvt_PkrGetDeviceFamilyKnown(), -1);
    // 200 lies beyond the 127 that a signed byte can hold; stored in one, it would read back as
    // -56.
    EXPECT_EQ(kvt_PkrSetInitSetting2(200), KVT_OK);
    EXPECT_EQ(kvt_PkrGetInitSetting2(), 200);
    EXPECT_EQ(kvt_PkrSet1HzEnabled(1), KVT_OK);
    EXPECT_EQ(kvt_PkrGet1HzEnabled(), 1);
    EXPECT_EQ(kvt_PkrSetPktRate(32, 1), KVT_OK);
    EXPECT_EQ(kvt_PkrSetPktRate(8, 7), KVT_OK); /* any direction but 1 is the reverse one */
    EXPECT_EQ(kvt_PkrGetPktRate(1), 32);
    EXPECT_EQ(kvt_PkrGetPktRate(0), 8);
}

TEST_F(PkrCfg, TableIndexAndFastLockFilterAreChecked)
{
    // Pairs the setter and getter of one table. The three tables share these signatures, so a
    // single loop body can check them all.
    struct Case {
        kvt_StatusE (*set)(uint32_t, uint32_t, uint32_t);
        kvt_StatusE (*get)(uint32_t, uint32_t *, uint32_t *);
    };
    for (const Case &c : {Case{kvt_PkrSetAdjSize1HzPSL, kvt_PkrGetAdjSize1HzPSL},
                          Case{kvt_PkrSetAdjSize1HzFCL, kvt_PkrGetAdjSize1HzFCL},
                          Case{kvt_PkrSetAdjSize1HzAdjScaling, kvt_PkrGetAdjSize1HzAdjScaling}}) {
        // Index 5 is one past the last row. Comparing whole dumps shows that the refused call
        // changed no other table or setting either, and the same row check is then passed with
        // index 4, the last valid one.
        const auto before = dump();
        EXPECT_EQ(c.set(5, 1, 1), KVT_PARAMETER_INVALID);
        EXPECT_EQ(dump(), before);
        uint32_t size = 0, limit = 0;
        EXPECT_EQ(c.get(5, &size, &limit), KVT_PARAMETER_INVALID);
        EXPECT_EQ(c.set(4, 11, 12), KVT_OK);
        EXPECT_EQ(c.get(4, &size, &limit), KVT_OK);
        EXPECT_EQ(size, 11u);
        EXPECT_EQ(limit, 12u);
        // The capture ends when the lambda returns, so each table gets its own and the text must
        // be read before that. Index 0 is valid, which leaves the null size pointer as the only
        // reason for the failure.
        const std::string err = [&] {
            kvt_TestFdCapture cap;
            EXPECT_EQ(c.get(0, nullptr, &limit), KVT_INVALID_POINTER);
            return cap.text();
        }();
        EXPECT_NE(err.find("Invalid pointer: size"), std::string::npos);
    }
    // 8 and -1 are the nearest values outside the range 0 to 7. The setting must still read 0
    // after the first refusal, and 7 must be accepted.
    const std::string said = kvt_TestPrinted([] { EXPECT_EQ(kvt_PkrSetFastLockBW(8), KVT_PARAMETER_INVALID); });
    EXPECT_NE(said.find("kvt_PkrSetFastLockBW: filter_type=8 outside of range: 0 to 7; return=2002"), std::string::npos);
    EXPECT_EQ(kvt_PkrGetFastLockBW(), 0);
    kvt_TestPrinted([] { EXPECT_EQ(kvt_PkrSetFastLockBW(-1), KVT_PARAMETER_INVALID); });
    EXPECT_EQ(kvt_PkrSetFastLockBW(7), KVT_OK);
    EXPECT_EQ(kvt_PkrGetFastLockBW(), 7);
}

TEST_F(PkrCfg, CustomServerParametersFillTheLowestFreeEntryAndRefuseTheFortyFirst)
{
    const uint32_t fwd = EXAMPLE_PKR_DIR_FORWARD;
    // Fills every entry of the forward path: parameter 100 + p lands in entry p, so 103 sits in
    // entry 3 and 105 in entry 5. The later checks rely on this layout.
    for (uint32_t p = 0; p < 40; ++p)
        ASSERT_EQ(examplePkrCustomSrvParamSet(fwd, 100 + p, p), KVT_OK);
    // A new parameter number finds no free entry, whereas 105 on the next line is already in the
    // table and needs none.
    EXPECT_EQ(examplePkrCustomSrvParamSet(fwd, 500, 1), KVT_TABLE_FULL);
    EXPECT_EQ(examplePkrCustomSrvParamSet(fwd, 105, 77), KVT_OK); /* an active one is overwritten */
    EXPECT_EQ(examplePkrCustomSrvParamSet(EXAMPLE_PKR_DIR_REVERSE, 500, 1), KVT_OK); /* the other path has room */
    EXPECT_EQ(examplePkrCustomSrvParamClear(fwd, 103), KVT_OK);
    EXPECT_EQ(examplePkrCustomSrvParamSet(fwd, 500, 5), KVT_OK);   /* takes entry 3 */

    kvt_PkrAddServerS server{};
    ASSERT_EQ(examplePkrAddServerCustomParamsGet(&server), KVT_OK);
    // All 40 forward entries are active again at this point, so nothing is skipped in the copy and
    // its positions equal the table entries. That is what allows position 3 to prove that 500
    // reused the cleared entry.
    const kvt_PkrOverrideTableS &f = server.overrideAlgorithmData[0];
    EXPECT_EQ(f.param[3], 500u);
    EXPECT_EQ(f.value[3], 5u);
    EXPECT_EQ(f.param[5], 105u);
    EXPECT_EQ(f.value[5], 77u);
    EXPECT_EQ(f.active[39], 1u);
    const kvt_PkrOverrideTableS &r = server.overrideAlgorithmData[1];
    EXPECT_EQ(r.active[0], 1u);
    EXPECT_EQ(r.param[0], 500u);
    EXPECT_EQ(r.active[1], 0u);

    /* Inactive entries in the middle are skipped: the copy is packed. */
    EXPECT_EQ(examplePkrCustomSrvParamClearAll(fwd), KVT_OK);
    examplePkrCustomSrvParamSet(fwd, 1, 10);
    examplePkrCustomSrvParamSet(fwd, 2, 20);
    examplePkrCustomSrvParamSet(fwd, 3, 30);
    // Parameters 1, 2 and 3 took entries 0, 1 and 2. With entry 1 cleared, parameter 3 moves up to
    // position 1 of the copy and position 2 stays inactive.
    examplePkrCustomSrvParamClear(fwd, 2);
    kvt_PkrAddServerS packed{};
    ASSERT_EQ(examplePkrAddServerCustomParamsGet(&packed), KVT_OK);
    EXPECT_EQ(packed.overrideAlgorithmData[0].param[1], 3u);
    EXPECT_EQ(packed.overrideAlgorithmData[0].active[2], 0u);

    // Created only now, so the captured text comes from the call with the null pointer and not
    // from the calls before it.
    kvt_TestFdCapture cap;
    EXPECT_EQ(examplePkrAddServerCustomParamsGet(nullptr), KVT_INVALID_POINTER);
    EXPECT_NE(cap.text().find("Invalid pointer: pkrAddServer"), std::string::npos);
}

TEST_F(PkrCfg, Custom1HzParametersReplaceTheirWords)
{
    // Word indexes run from 0 to 39, so 40 is the first one refused, for setting as well as for
    // clearing. The next lines use both ends of the range.
    EXPECT_EQ(examplePkrCustom1HzParamSet(1, 40, 1), KVT_PARAMETER_INVALID);
    EXPECT_EQ(examplePkrCustom1HzParamClear(1, 40), KVT_PARAMETER_INVALID);
    EXPECT_EQ(examplePkrCustom1HzParamSet(1, 0, 11), KVT_OK);
    EXPECT_EQ(examplePkrCustom1HzParamSet(1, 39, 12), KVT_OK);
    EXPECT_EQ(examplePkrCustom1HzParamSet(0, 5, 13), KVT_OK);
    kvt_Pkr1HzConfigS c{};
    // A value put in by the caller beforehand shows that the getter leaves words without a custom
    // value on this path as they were.
    c.params[5] = 99;
    ASSERT_EQ(examplePkrCustom1HzParamsGet(1, &c), KVT_OK);
    EXPECT_EQ(c.params[0], 11u);
    EXPECT_EQ(c.params[39], 12u);
    EXPECT_EQ(c.params[5], 99u); /* set on the reverse path only */
    EXPECT_EQ(examplePkrCustom1HzParamClear(1, 0), KVT_OK);
    // A fresh zeroed structure: word 0 must keep that zero now that its custom value 11 is
    // cleared, while word 39 is still replaced by 12.
    kvt_Pkr1HzConfigS d{};
    ASSERT_EQ(examplePkrCustom1HzParamsGet(1, &d), KVT_OK);
    EXPECT_EQ(d.params[0], 0u);
    EXPECT_EQ(d.params[39], 12u);
    kvt_TestFdCapture cap;
    EXPECT_EQ(examplePkrCustom1HzParamsGet(1, nullptr), KVT_INVALID_POINTER);
    EXPECT_NE(cap.text().find("Invalid pointer: config1Hz"), std::string::npos);
}

TEST_F(PkrCfg, AnIdAboveTheMaximumTouchesNothing)
{
    // Moves a setting and a custom entry off their defaults. Both must survive, which shows that
    // the upper limit is checked before anything is reset; 129 is the first id refused this way.
    kvt_PkrSetDevMode(2);
    examplePkrCustomSrvParamSet(1, 9, 9);
    const auto before = dump();
    const std::string said = kvt_TestPrinted([] { EXPECT_EQ(examplePkrSetConfigParameters(129), KVT_PARAMETER_INVALID); });
    EXPECT_EQ(dump(), before);
    EXPECT_NE(said.find("examplePkrSetConfigParameters: invalid configId=129 >= max=129"), std::string::npos);
    EXPECT_NE(said.find("examplePkrSetConfigParameters: Setup for configId=129; failure status=2002"),
              std::string::npos);
}

TEST_F(PkrCfg, AnIdWithoutARowResetsStoresTheIdAndFails)
{
    // These ids pass the upper limit but have no row. That includes -2, whereas -1 is accepted and
    // changes nothing in the golden dumps.
    for (int32_t id : {14, 15, 100, -2}) {
        // Dirtied anew for each id. Neither change may appear in the result: the reset comes
        // first, then the id is stored, and only then does the call fail.
        kvt_PkrSetDevMode(2);
        examplePkrCustomSrvParamSet(1, 9, 9);
        std::string said = kvt_TestPrinted([&] { EXPECT_EQ(examplePkrSetConfigParameters(id), KVT_PARAMETER_INVALID); });
        const std::set<std::string> expected = {"BUseRevPath=1", "ConfigId=" + std::to_string(id)};
        EXPECT_EQ(join(changedLines(defaults)), join(expected)) << id;
        EXPECT_NE(said.find("examplePkrSetConfigParameters: Unhandled configId=" + std::to_string(id)),
                  std::string::npos);
    }
}

/* Golden dumps: the lines each id changes against the group defaults. */
struct Golden {
    int32_t id;
    kvt_DeviceTypeE deviceType;
    // Forward packet rate in force when the id is applied. The values expected for id 1 fit a rate
    // of 32: OneHz[fwd][2]=7456 is 32 times 233, and OneHz[rev][2]=3744 is 16 times 234. No
    // "Rate[fwd]=32" line is expected, because applying an id puts the rates back to 64 and 16.
    int32_t fwdRateBefore;
    // The complete list in any order: a line missing here fails the test just as an extra one
    // does.
    std::vector<std::string> changed;
};

// Thirteen entries per path, so further overrides of a row start at index 13. The first five
// parameter numbers of the reverse path are those of the forward path plus 50 (0 and 50, 6 and
// 56), and the rest are the same on both. GOLDEN copies this list while it is being initialized,
// and globals of one file are initialized in order of definition, so this one has to stay above
// it.
const std::vector<std::string> BC_OVERRIDES_8 = {
    "SrvParam[fwd][0]=0,1",        "SrvParam[fwd][1]=6,1000000",   "SrvParam[fwd][2]=13,0",
    "SrvParam[fwd][3]=19,1000000", "SrvParam[fwd][4]=30,1",        "SrvParam[fwd][5]=102,10000",
    "SrvParam[fwd][6]=104,0",      "SrvParam[fwd][7]=106,200000",  "SrvParam[fwd][8]=109,80000",
    "SrvParam[fwd][9]=123,12000000", "SrvParam[fwd][10]=126,1040186", "SrvParam[fwd][11]=127,8390",
    "SrvParam[fwd][12]=128,10",    "SrvParam[rev][0]=50,4",        "SrvParam[rev][1]=56,1000000",
    "SrvParam[rev][2]=63,0",       "SrvParam[rev][3]=69,1000000",  "SrvParam[rev][4]=80,1",
    "SrvParam[rev][5]=102,10000",  "SrvParam[rev][6]=104,0",       "SrvParam[rev][7]=106,200000",
    "SrvParam[rev][8]=109,80000",  "SrvParam[rev][9]=123,12000000", "SrvParam[rev][10]=126,1040186",
    "SrvParam[rev][11]=127,8390",  "SrvParam[rev][12]=128,10",
};

std::vector<std::string> row8OnKa()
{
    // Base list for id 8 on device type 8. The rows for id 8 on type 5 and for ids 122 and 127 are
    // derived from it through replaced(), so an edit here changes their expectations too.
    std::vector<std::string> v = {
        "BUseRevPath=1", "DeviceFamilyKnown=1", "ConfigId=8", "SrvSetting3=6", "SrvSetting6=1", "SrvSetting5=13",
        "AlgGroup=2", "SrvSetting36=1", "SrvSetting31=3000", "SrvSetting38=512", "SrvSetting32=50",
        "SrvSetting46=2", "OnlyAllowSteps=1", "1HzEnabled=1", "OneHzRealignmentType=4",
        "PKRFrequencyLockedPhaseSlopeLimit=1000000000", "PKRFrequencyNotLockedPhaseSlopeLimit=1000000000",
        "EnterPhaseLockStatusThreshold=100", "OneHz[fwd][23]=30", "OneHz[rev][23]=30", "OneHz[fwd][38]=6",
        "OneHz[rev][38]=6", "OneHz[fwd][17]=16", "OneHz[rev][17]=16", "ExitPhaseLockStatusThreshold=700",
        "StepTimeAdjustTimeThreshold=20000", "StepTimeAdjustFreqThreshold=20000", "StepTimeResolution=100",
        "AdjustTimeMinThreshold=0", "SrvSetting47=1", "SrvSetting52=17", "DevHybridAdjMode=1", "SrvSetting50=1"};
    v.insert(v.end(), BC_OVERRIDES_8.begin(), BC_OVERRIDES_8.end());
    return v;
}

// Derives one row from another. A value that differs needs its old line in drop and its new one in
// add, as with SrvSetting38 going from 512 to 100; with the old line left in, both would be
// expected and the comparison would fail. A value that returns to its default is only dropped.
std::vector<std::string> replaced(std::vector<std::string> v, const std::vector<std::string> &drop,
                                  const std::vector<std::string> &add)
{
    // Matches whole lines, value included. A line that does not occur in v is ignored without
    // notice, so a misspelled one shows up only later as a failing golden dump.
    for (const auto &d : drop)
        v.erase(std::remove(v.begin(), v.end(), d), v.end());
    v.insert(v.end(), add.begin(), add.end());
    return v;
}

std::vector<std::string> row102()
{
    // Base list for id 102, from which the row for id 104 is derived as well. Word 2 is ten times
    // the packet rate of its path: 640 for 64 and 160 for 16.
    return {"BUseRevPath=1", "ConfigId=102", "SrvSetting20=500000", "SrvSetting4=7",
            "EnterPhaseLockStatusThreshold=1500000", "ExitPhaseLockStatusThreshold=3000000", "SrvSetting19=50000",
            "SrvSetting11=7", "MaxAdjFreqTime=240", "PKRFrequencyLockedPhaseSlopeLimit=256",
            "PKRFrequencyNotLockedPhaseSlopeLimit=512", "PKRFrequencyFastPhaseSlopeLimit=1000000000",
            "PSL[0]=1000000,100", "PSL[1]=10000000,200", "PKRFrequencyLockedFrequencyChangeLimit=1500",
            "PKRFrequencyNotLockedFrequencyChangeLimit=6500", "PKRFrequencyFastFrequencyChangeLimit=1",
            "FCL[0]=2000000,6500", "FCL[1]=100000000,7000000", "1HzEnabled=1", "OneHzRealignmentInterval=60",
            "DevSetting5=1", "AdjustFreqMinPhase=500", "FastLock1HzEnable=1", "FastLock1HzInterval=2",
            "FastLock1HzTotalPeriod=140", "FastLock1HzDelay=39", "LockedPhaseOutlierThreshold=0",
            "StepTimeAdjustFreqThreshold=6000000", "StepTimeResolution=50", "OneHz[fwd][6]=300", "OneHz[rev][6]=300",
            "OneHz[fwd][7]=20", "OneHz[rev][7]=20", "OneHz[fwd][10]=1", "OneHz[rev][10]=1",
            "OneHz[fwd][11]=1000000000", "OneHz[rev][11]=1000000000", "OneHz[fwd][5]=1", "OneHz[rev][5]=1",
            "OneHz[fwd][23]=12000", "OneHz[rev][23]=12000", "OneHz[fwd][2]=640", "OneHz[rev][2]=160",
            "JumpLoggingThresholdNs=1000000000"};
}

// An id can occur more than once with different device types: id 0 leaves DeviceFamilyKnown at -1
// on type 0 and sets it to 1 on type 8. The row for 122 keeps "ConfigId=8" from its base list,
// since that is the id stored in the end, while the row for 127 replaces it. Id 16 has no
// BUseRevPath line because that setting keeps its default there.
const std::vector<Golden> GOLDEN = {
    {-1, 0, 64, {}},
    {0, 0, 64, {"BUseRevPath=1", "ConfigId=0"}},
    {0, 8, 64, {"BUseRevPath=1", "ConfigId=0", "DeviceFamilyKnown=1"}},
    {1, 0, 32, {"BUseRevPath=1", "ConfigId=1", "1HzEnabled=1", "OneHzRealignmentInterval=240", "OneHzSM=0",
                "PSL[1]=4000,25", "LockInThreshold=2000", "LockInCount=1", "LockOutThreshold=4000",
                "ExitPhaseLockStatusThreshold=2000", "OneHz[fwd][2]=7456", "OneHz[fwd][5]=0", "OneHz[fwd][9]=488",
                "OneHz[fwd][10]=2", "OneHz[fwd][12]=210", "OneHz[fwd][23]=1800", "OneHz[rev][2]=3744",
                "OneHz[rev][5]=0", "OneHz[rev][9]=488", "OneHz[rev][10]=5", "OneHz[rev][12]=210",
                "OneHz[rev][23]=1800"}},
    {3, 0, 64, {"BUseRevPath=1", "ConfigId=3", "SrvSetting4=2", "SrvSetting8=15000", "1HzEnabled=1",
                "OneHzRealignmentInterval=300", "OneHz[fwd][2]=18752", "OneHz[fwd][5]=1", "OneHz[fwd][9]=488",
                "OneHz[fwd][10]=2", "OneHz[fwd][12]=270", "OneHz[fwd][23]=1800", "OneHz[rev][2]=4704",
                "OneHz[rev][5]=1", "OneHz[rev][9]=488", "OneHz[rev][10]=5", "OneHz[rev][12]=270",
                "OneHz[rev][23]=1800", "LockInThreshold=1500", "LockInCount=1", "LockOutThreshold=2500",
                "ExitPhaseLockStatusThreshold=2000", "PSL[0]=400,2", "PSL[1]=1000,8", "PSL[2]=3000,15",
                "PSL[3]=10000000,885", "Scaling[0]=100,1000", "Scaling[1]=400,250", "Scaling[2]=1000,400",
                "Scaling[3]=2000,800", "SrvParam[fwd][0]=132,2", "SrvParam[fwd][1]=51,256",
                "SrvParam[fwd][2]=53,2048", "SrvParam[rev][0]=132,2", "SrvParam[rev][1]=51,256",
                "SrvParam[rev][2]=53,2048", "DevSetting5=1"}},
    {8, 8, 64, row8OnKa()},
    {8, 5, 64,
     replaced(row8OnKa(), {"DevHybridAdjMode=1", "SrvSetting50=1", "SrvSetting38=512"},
              {"DevHybridAdjMode=0", "SrvSetting30=5", "SrvSetting39=40", "SrvSetting38=100", "SrvSetting42=50000",
               "SrvParam[fwd][13]=136,17", "SrvParam[fwd][14]=137,500", "SrvParam[fwd][15]=138,40",
               "SrvParam[fwd][16]=139,11500", "SrvParam[fwd][17]=140,7", "SrvParam[rev][13]=136,17",
               "SrvParam[rev][14]=137,500", "SrvParam[rev][15]=138,40", "SrvParam[rev][16]=139,11500",
               "SrvParam[rev][17]=140,7"})},
    {10, 0, 64, {"BUseRevPath=1", "ConfigId=10", "SrvSetting4=2", "SrvSetting3=7", "SrvSetting5=3", "FastLockBW=7",
                 "SrvSetting23=150", "SrvSetting22=800", "SrvParam[fwd][0]=0,200", "SrvParam[fwd][1]=102,221600",
                 "SrvParam[rev][0]=50,200", "SrvParam[rev][1]=102,221600"}},
    {16, 0, 64, {"ConfigId=16", "SrvSetting3=1", "SrvSetting4=2"}},
    {102, 0, 64, row102()},
    {104, 0, 64,
     replaced(row102(),
              {"ConfigId=102", "PKRFrequencyLockedPhaseSlopeLimit=256", "PKRFrequencyNotLockedPhaseSlopeLimit=512",
               "PKRFrequencyLockedFrequencyChangeLimit=1500", "PKRFrequencyFastFrequencyChangeLimit=1",
               "FCL[0]=2000000,6500", "AdjustFreqMinPhase=500", "FastLock1HzTotalPeriod=140", "FastLock1HzDelay=39",
               "LockedPhaseOutlierThreshold=0"},
              {"ConfigId=104", "SrvSetting28=1", "SrvSetting29=13", "PKRFrequencyLockedPhaseSlopeLimit=1000",
               "PKRFrequencyNotLockedPhaseSlopeLimit=1000", "PKRFrequencyLockedFrequencyChangeLimit=2500",
               "FCL[0]=2000000,5500", "AdjustFreqMinPhase=1", "FastLock1HzTotalPeriod=150", "FastLock1HzDelay=60"})},
    {110, 0, 64, {"BUseRevPath=1", "ConfigId=110", "StepTimeResolution=100000", "SrvSetting4=1", "SrvSetting3=6",
                  "SrvSetting5=8", "1HzEnabled=1", "AdjustTimeMinThreshold=0", "OneHzSM=0", "OneHz[rev][5]=0",
                  "OneHzRealignmentInterval=5", "AdjustFreqMinPhase=0"}},
    {122, 8, 64,
     replaced(row8OnKa(),
              {"SrvSetting5=13", "SrvSetting31=3000", "EnterPhaseLockStatusThreshold=100",
               "ExitPhaseLockStatusThreshold=700"},
              {"SrvSetting5=24", "SrvSetting31=20000", "EnterPhaseLockStatusThreshold=20000",
               "ExitPhaseLockStatusThreshold=20000"})},
    {127, 8, 64,
     replaced(row8OnKa(), {"ConfigId=8", "OneHz[fwd][17]=16", "OneHz[rev][17]=16", "SrvSetting5=13", "SrvSetting32=50"},
              {"ConfigId=127", "PkrPkrStateMachinePeriodMs=2000", "PkrCguStateMachineReportingPeriodMs=1000",
               "SetTimeExecutionTime=0", "StepTimeExecutionTime=10000", "SrvSetting30=1", "SrvSetting41=180000",
               "SrvSetting32=10000", "SrvSetting33=1000", "OneHz[fwd][20]=16", "OneHz[rev][20]=16",
               "SrvSetting5=15", "OneHz[fwd][16]=15000", "OneHz[rev][16]=15000", "OneHz[fwd][17]=2",
               "OneHz[rev][17]=2", "SrvParam[fwd][13]=28,200", "SrvParam[fwd][14]=1,8", "SrvParam[fwd][15]=2,8",
               "SrvParam[fwd][16]=3,8"})},
};

TEST_F(PkrCfg, GoldenDumpsOfTheConfigurationIds)
{
    for (const Golden &g : GOLDEN) {
        // The rows share one test and thus one global state, so each starts with its own device
        // type and a reset. The loop does not clear the custom tables itself; entries left over
        // from the previous row would appear as unexpected lines.
        kvt_DeviceTypeSet(g.deviceType);
        kvt_TestPrinted([] { kvt_ExampleResetPkrGlobalCfg(); });
        // Has to follow the reset, which writes the forward rate back to 64.
        kvt_PkrSetPktRate(g.fwdRateBefore, EXAMPLE_PKR_DIR_FORWARD);
        const std::string said =
            kvt_TestPrinted([&] { EXPECT_EQ(examplePkrSetConfigParameters(g.id), KVT_OK) << "id " << g.id; });
        std::set<std::string> expected(g.changed.begin(), g.changed.end());
        EXPECT_EQ(join(changedLines(defaults)), join(expected)) << "id " << g.id << " device type " << g.deviceType;
        EXPECT_EQ(said.find("failure status"), std::string::npos) << said;
    }
}

TEST_F(PkrCfg, TheConfigurationLineShowsTheRatesInForceAndTheRatesAreReset)
{
    // Trace level 2 is set for this one call and put back to 0 at once, because the fixture does
    // not restore trace levels.
    kvt_TraceLevelSet(KVT_TRACE_MOD_LOG, 2);
    // A rate other than the default 64 tells the two moments apart: the log line must show 32, the
    // rate at the time of the call, while the getter reads 64 afterwards.
    kvt_PkrSetPktRate(32, 1);
    const std::string said = kvt_TestPrinted([] { EXPECT_EQ(examplePkrSetConfigParameters(1), KVT_OK); });
    kvt_TraceLevelSet(KVT_TRACE_MOD_LOG, 0);
    EXPECT_NE(said.find("examplePkrSetConfigParameters: configId=1 (fwd: 32, rev: 16)"), std::string::npos);
    EXPECT_EQ(kvt_PkrGetPktRate(1), 64);
}

TEST_F(PkrCfg, WarningOfRow122OnAnUnknownFamily)
{
    // SetUp chose device type 0. Here id 122 warns but still succeeds, and it ends with the
    // SrvSetting5 value of row 8, which is 13, instead of the 24 expected on device type 8.
    const std::string said = kvt_TestPrinted([] { EXPECT_EQ(examplePkrSetConfigParameters(122), KVT_OK); });
    EXPECT_NE(said.find("Warning: Unsupported Bandwidth for GROUP_2A. PKR is configured using ACI_BC_FULL_ON_PATH_PHASE"),
              std::string::npos);
    EXPECT_EQ(kvt_PkrGetConfigId(), 8);
    EXPECT_EQ(kvt_PkrGetSrvSetting5(), 13);
    EXPECT_EQ(kvt_PkrGetSrvSetting30(), 3); /* family 0 keeps hybrid adjust mode 4: no row-8 tail */
}

TEST_F(PkrCfg, BaseDefaultsClearTheCustomTablesAndMarkAKnownFamilyOnce)
{
    // DeviceFamilyKnown still has its default of -1 here, so the call below is expected to turn it
    // into 1 for this type.
    kvt_DeviceTypeSet(9);
    examplePkrCustomSrvParamSet(0, 1, 1);
    examplePkrCustom1HzParamSet(1, 1, 1);
    EXPECT_EQ(examplePkrSetDefaultConfig(), KVT_OK);
    EXPECT_EQ(kvt_PkrGetDeviceFamilyKnown(), 1);
    EXPECT_EQ(kvt_PkrGetBUseRevPath(), 1);
    kvt_PkrAddServerS server{};
    examplePkrAddServerCustomParamsGet(&server);
    // The server parameter was set with direction 0, the reverse path, so its entry has to be
    // looked for in table 1 of the copy.
    EXPECT_EQ(server.overrideAlgorithmData[1].active[0], 0u);
    kvt_DeviceTypeSet(3);
    // An explicit 0 has to survive the second call, even though the device type is again a nonzero
    // one.
    kvt_PkrSetDeviceFamilyKnown(0);
    EXPECT_EQ(examplePkrSetDefaultConfig(), KVT_OK);
    EXPECT_EQ(kvt_PkrGetDeviceFamilyKnown(), 0); /* only -1 becomes 1 */
}

} // namespace
