/*
 * Checks how a network clock source is chosen for a DPLL slot, and how the records behind that
 * choice are filled. The NtwkClockMap tests load a six-entry interface map, add candidate sources
 * to app through intf(), and run one selection through pick(), which keeps the result, the flag
 * and the captured trace for the checks. The record tests call the setters and the port lookup
 * directly. The last test fills the map and both records from one configuration, then runs the
 * same selection on them. The interface map and the published record pointers are global, so tests
 * that use the map clear it again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvt.h"

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// eth5 and eth6 both feed input 5, so two sources can compete for one slot. The other inputs are 4
// for eth4, 6 for eth10, and 0 for the two external entries. Each map priority is 9, which no test
// gives to a source, so a 9 in the result would show that the priority came from the map instead
// of from app.
class NtwkClockMap : public testing::Test {
protected:
    void SetUp() override
    {
        OrvIntfMapClear();
        ASSERT_EQ(OrvIntfMapEntrySet(0, "A", "eth5", 1, 0, 5, 9), KVT_OK);
        ASSERT_EQ(OrvIntfMapEntrySet(1, "B", "eth6", 2, 0, 5, 9), KVT_OK);
        ASSERT_EQ(OrvIntfMapEntrySet(2, "C", "eth4", 3, 0, 4, 9), KVT_OK);
        ASSERT_EQ(OrvIntfMapEntrySet(3, "D", "ext", 4, 0, 0, 9), KVT_OK);
        ASSERT_EQ(OrvIntfMapEntrySet(4, "E", "1pps-ext", 5, 0, 0, 9), KVT_OK);
        ASSERT_EQ(OrvIntfMapEntrySet(5, "F", "eth10", 6, 0, 6, 9), KVT_OK);
    }
    void TearDown() override { OrvIntfMapClear(); }

    // Makes app.intf[i] a candidate source. The reference input is preset to 0xEE, a value no slot
    // uses, so a test can tell whether the selection wrote to this entry. A failed ASSERT here
    // leaves this helper but not the calling test.
    void intf(uint32_t i, const char *linuxName, uint32_t srcType, uint32_t priority, uint32_t enabled = 1)
    {
        ASSERT_EQ(OrvNtwkClockIntfNamesSet(&app.intf[i], "user", linuxName), KVT_OK);
        app.intf[i].enabled = enabled;
        app.intf[i].srcType = srcType;
        app.intf[i].priority = priority;
        app.intf[i].dpllRefInput = 0xEE;
    }

    // Runs one selection and returns its status. The result is emptied and the flag set to 77
    // first, so that values left by an earlier pick() can't pass for fresh ones; a flag of 0
    // afterwards must have been written by the call.
    int pick(uint32_t slot)
    {
        out = OrvIntfMapEntryS{};
        flag = 77;
        CaptureStdout();
        const int r = OrvGetNtwkClockIntfMapTblP(&app, slot, &out, &flag);
        traces = GetCapturedStdout();
        return r;
    }

    NtwkClockAppS app{};
    OrvIntfMapEntryS out{};
    uint32_t flag = 0;
    std::string traces;
};

TEST_F(NtwkClockMap, SlotsMapToTheirReferenceInputs)
{
    // For source type 0 the entry's own name is looked up in the map. Types 1 and 2 stand for the
    // fixed map names "ext" and "1pps-ext", so the entry can be called "whatever" and slot 3 still
    // answers the right one.
    struct Case {
        uint32_t slot;
        const char *name;
        uint32_t srcType;
    } cases[] = {{0, "eth5", 0}, {1, "eth4", 0}, {2, "eth10", 0}, {3, "ext", 1}, {3, "1pps-ext", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptying app removes the candidate of the previous case, so that entry 2 is the sole
        // enabled one.
        app = NtwkClockAppS{};
        intf(2, c.srcType == 0 ? c.name : "whatever", c.srcType, 7);
        EXPECT_EQ(pick(c.slot), 0);
        EXPECT_STREQ(out.linuxIntfName, c.name);
        EXPECT_EQ(out.priority, 7);
        EXPECT_EQ(out.dpllRefInput, OrvNtwkClockSlotRefInput(c.slot));
        // The selection also writes the input back into the chosen app entry, replacing the 0xEE
        // from intf().
        EXPECT_EQ(app.intf[2].dpllRefInput, OrvNtwkClockSlotRefInput(c.slot));
        EXPECT_EQ(flag, 0u);
        EXPECT_THAT(traces, HasSubstr("Found a matching DPLL ref input for src type dpllRefInput="));
    }
}

// Both sources feed input 5 and so compete for slot 0. With priorities 3 and 2 the later eth6
// wins, with 2 and 3 the earlier eth5 is kept, and with 2 and 2 the later eth6 replaces it.
TEST_F(NtwkClockMap, TheLowestPriorityWinsAndALaterEqualOneReplaces)
{
    intf(0, "eth5", 0, 3);
    intf(1, "eth6", 0, 2);
    EXPECT_EQ(pick(0), 0);
    EXPECT_STREQ(out.linuxIntfName, "eth6");
    EXPECT_EQ(out.priority, 2);
    EXPECT_THAT(traces, HasSubstr("Multiple clock instances IntfName=eth6"));

    intf(0, "eth5", 0, 2);
    intf(1, "eth6", 0, 3);
    EXPECT_EQ(pick(0), 0);
    EXPECT_STREQ(out.linuxIntfName, "eth5");
    EXPECT_THAT(traces, HasSubstr("Using currently selected intf:: prevIf=eth5(2) curIf=eth6(3)"));
    EXPECT_EQ(app.intf[1].dpllRefInput, 0xEE); /* the kept-out entry is not written */

    // eth5 still has priority 2 from the step above, which makes this the tie.
    intf(1, "eth6", 0, 2);
    EXPECT_EQ(pick(0), 0);
    EXPECT_STREQ(out.linuxIntfName, "eth6");
}

TEST_F(NtwkClockMap, NothingFoundOrInvalidAnswersOne)
{
    // Each of the four entries fails for a different reason, so slot 0 is left without a source
    // although the table isn't empty.
    intf(0, "eth5", 0, 3, 2);       /* enabled must be exactly 1 */
    intf(1, "eth4", 0, 3);          /* feeds input 4, not slot 0's input 5 */
    intf(2, "unknown", 0, 3);
    intf(3, "x", 9, 3);             /* unknown source type */
    EXPECT_EQ(pick(0), 1);
    EXPECT_THAT(traces, HasSubstr("Cannot find src type for dpllRefInput=5"));
    EXPECT_THAT(traces, HasSubstr("Leaving OrvGetNtwkClockIntfMapTblP(): srcType=0 priority=0 status=1"));

    /* BITS needs a map entry "ext"/"1pps-ext" on input 0. */
    app = NtwkClockAppS{};
    intf(0, "eth5", 0, 3);
    EXPECT_EQ(pick(3), 1);

    // Slot 4 is the first one past the valid range 0 to 3. The flag must drop from 77 to 0 even
    // when the slot is refused.
    for (uint32_t slot : {4u, 100u}) {
        EXPECT_EQ(pick(slot), 1);
        EXPECT_EQ(flag, 0u);
        EXPECT_THAT(traces, HasSubstr("OrvGetNtwkClockIntfMapTblP(): Invalid parameter"));
    }
    // The call bypasses pick(), so the flag gets its own nonzero start value to show that a null
    // app still clears it.
    flag = 5;
    EXPECT_EQ(OrvGetNtwkClockIntfMapTblP(nullptr, 0, &out, &flag), 1);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(OrvGetNtwkClockIntfMapTblP(&app, 0, nullptr, nullptr), 1);
}

TEST(NtwkClockRecord, PointerAndTextSetters)
{
    NtwkClockAppS app{};
    EXPECT_EQ(OrvTimeSyncNtwkClockAppSet(&app), 0);
    EXPECT_EQ(OrvTimeSyncNtwkClockAppGet(), &app);
    EXPECT_EQ(OrvTimeSyncNtwkClockAppClear(), 0);
    EXPECT_EQ(OrvTimeSyncNtwkClockAppGet(), nullptr);

    // The length constant counts the terminator, so a text of exactly that many characters is one
    // too long. The user name "ok" would fit, yet it stays empty: both names must pass before
    // either is stored.
    const std::string tooLong(KVT_ORV_INTF_NAME_LEN, 'n');
    EXPECT_EQ(OrvNtwkClockIntfNamesSet(&app.intf[0], "ok", tooLong.c_str()), KVT_PARAMETER_INVALID);
    EXPECT_EQ(app.intf[0].usrIntfName[0], '\0');
    EXPECT_EQ(OrvNtwkClockIntfNamesSet(nullptr, "ok", "ok"), KVT_INVALID_POINTER);
    EXPECT_EQ(OrvNtwkClockSlotRefInput(4), -1);
}

// The index is (clock - 1) * 4 + (port - 1), with clocks 1 to 4 and ports 1 to 16. Clock 1 port 5
// and clock 2 port 1 both give 4, so a write through one pair shows through the other; clock 4
// port 16 gives 12 + 15 = 27.
TEST(PtpAppRecord, PortEntriesOverlapByTheirIndex)
{
    OrvPtpAppS app{};
    EXPECT_EQ(OrvPtpAppPortEntryGet(&app, 1, 5), &app.port[4]);
    EXPECT_EQ(OrvPtpAppPortEntryGet(&app, 2, 1), &app.port[4]);
    EXPECT_EQ(OrvPtpAppPortEntryGet(&app, 4, 16), &app.port[27]);
    for (auto [c, p] : {std::pair{0u, 1u}, {5u, 1u}, {1u, 0u}, {1u, 17u}})
        EXPECT_EQ(OrvPtpAppPortEntryGet(&app, c, p), nullptr);
    EXPECT_EQ(OrvPtpAppPortEntryGet(nullptr, 1, 1), nullptr);
}

TEST(PtpAppRecord, TextSettersRefuseWhatDoesNotFit)
{
    OrvPtpAppS app{};
    const char *members[] = {"eth1", nullptr, "eth3", "eth4"};
    // A null member leaves its own slot empty, and the members after it keep their positions.
    ASSERT_EQ(OrvPtpAppIntfSet(&app, 2, "lag0", members, 4), KVT_OK);
    EXPECT_EQ(app.intf[2].inUse, 1u);
    EXPECT_EQ(app.intf[2].isLag, 1u);
    EXPECT_STREQ(app.intf[2].lagMembers[2], "eth3");
    EXPECT_STREQ(app.intf[2].lagMembers[1], "");

    const char *longMember[] = {"0123456789abcdef"}; /* 16 characters: no room for the terminator */
    EXPECT_EQ(OrvPtpAppIntfSet(&app, 3, "lag1", longMember, 1), KVT_PARAMETER_INVALID);
    EXPECT_EQ(app.intf[3].inUse, 0u);
    EXPECT_EQ(OrvPtpAppIntfSet(&app, 16, "lag1", nullptr, 0), KVT_PARAMETER_INVALID);
    // Four members were accepted above and five are refused. The array holds just four, so the
    // count has to be checked before any member is read.
    EXPECT_EQ(OrvPtpAppIntfSet(&app, 3, "lag1", members, 5), KVT_PARAMETER_INVALID);

    OrvPtpAppPortS *p = OrvPtpAppPortEntryGet(&app, 1, 1);
    ASSERT_EQ(OrvPtpAppStreamCfgTextSet(p, "10.0.0.1", "10.0.0.2", "eth1"), KVT_OK);
    const std::string tooLong(KVT_ORV_PTP_APP_TEXT_LEN, 'x');
    EXPECT_EQ(OrvPtpAppStreamCfgTextSet(p, "1.1.1.1", tooLong.c_str(), nullptr), KVT_PARAMETER_INVALID);
    EXPECT_STREQ(p->streamCfg.ptpAppRemMC, "10.0.0.1");
    EXPECT_EQ(OrvPtpAppStreamCfgTextSet(nullptr, nullptr, nullptr, nullptr), KVT_INVALID_POINTER);
}

TEST(HostFixture, FillsTheMapAndBothRecordsForANamespaceSetUp)
{
    // Both records start uninitialised, so the checks below rest on what the fill writes.
    OrvPtpAppS app;
    NtwkClockAppS ntwk;
    kvt_OrvHostFixtureS cfg{};
    cfg.intfs[0] = "veth-a.1";
    cfg.intfs[1] = "veth-b";
    cfg.lagName = "lag0";
    cfg.lagMembers[0] = "veth-c";
    cfg.lagMembers[1] = "veth-d";
    ASSERT_EQ(kvt_OrvHostFixtureFill(&cfg, &app, &ntwk), KVT_OK);

    EXPECT_EQ(rtPtpAppP.load(), &app);
    EXPECT_EQ(OrvTimeSyncNtwkClockAppGet(), &ntwk);
    EXPECT_EQ(OrvIntfMapDpllRefInputGet("veth-a.1"), 5);
    EXPECT_EQ(OrvIntfMapDpllRefInputGet("veth-b"), 4);
    EXPECT_EQ(OrvIntfMapLinkStatusGet("veth-b"), 1u);
    EXPECT_EQ(OrvIntfMapDpllRefInputGet("ext"), 0);
    EXPECT_EQ(OrvIntfMapDpllRefInputGet("1pps-ext"), 0);
    EXPECT_EQ(OrvIntfMapBllIdGet("lag0"), 50);
    EXPECT_EQ(app.runState, KVT_ORV_PTP_APP_RUNNING);
    EXPECT_EQ(app.port[1].streamCfg.configured, 1u);
    EXPECT_STREQ(app.port[1].streamCfg.linuxIntfName, "veth-b");
    EXPECT_STREQ(app.port[2].streamCfg.linuxIntfName, "lag0");
    EXPECT_STREQ(app.intf[KVT_ORV_FIXTURE_INTFS].lagMembers[1], "veth-d");

    /* The records lead the network-clock selection to the configured sources. */
    OrvIntfMapEntryS out{};
    uint32_t flag = 0;
    // The capture keeps the selection traces out of the test output. It must be ended below,
    // because gtest allows one stdout capture at a time.
    CaptureStdout();
    EXPECT_EQ(OrvGetNtwkClockIntfMapTblP(&ntwk, KVT_ORV_SLOT_FIRST_1G, &out, &flag), 0);
    EXPECT_STREQ(out.linuxIntfName, "veth-a.1");
    EXPECT_EQ(OrvGetNtwkClockIntfMapTblP(&ntwk, KVT_ORV_SLOT_BITS, &out, &flag), 0);
    EXPECT_STREQ(out.linuxIntfName, "ext");
    EXPECT_EQ(OrvGetNtwkClockIntfMapTblP(&ntwk, KVT_ORV_SLOT_10G, &out, &flag), 1);
    GetCapturedStdout();

    kvt_OrvHostFixtureClear();
    EXPECT_EQ(rtPtpAppP.load(), nullptr);
    EXPECT_EQ(OrvIntfMapIndexByLinuxName("ext"), -1);

    // A fill that fails on a name must not publish the record, so the global pointer stays null.
    cfg.intfs[2] = "this-name-is-far-too-long-for-the-sixteen-byte-lag-and-interface-fields-of-the-record";
    EXPECT_EQ(kvt_OrvHostFixtureFill(&cfg, &app, &ntwk), KVT_PARAMETER_INVALID);
    EXPECT_EQ(rtPtpAppP.load(), nullptr);
    EXPECT_EQ(kvt_OrvHostFixtureFill(nullptr, &app, &ntwk), KVT_INVALID_POINTER);
    kvt_OrvHostFixtureClear();
}

} // namespace
