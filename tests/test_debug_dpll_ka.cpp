/*
 * Checks the debug printers and PLL status getters against a simulated DPLL device. The fixture's
 * helpers, or direct pokes into mailbox entries, put known values into the simulator; a test then
 * calls a debug function and compares the filled record or the captured text. The tests share the
 * device handle p and the virtual clock vt from the base fixture, so a mode or register set early
 * in a test still holds for its later calls. Printed text is checked only by fragments, while the
 * frequency text and the returned fields are compared as whole values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvt.h"
#include "kvt_TestDpllDevice.h"

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// The text is padded with spaces on the right, so the return value is 14 whatever the number.
// 2048000 gives nine characters and five spaces, while 123456789 fills all fourteen with
// "123.456789 MHz". The pair 999 and 1000 pins the step from Hz to kHz.
TEST(DebugFreq, TextWithItsUnitInFourteenColumns)
{
    struct Case {
        uint32_t hz;
        const char *want;
    } cases[] = {{2048000, "2.048 MHz     "}, {1500, "1.5 kHz       "}, {25000000, "25 MHz        "},
                 {1, "1 Hz          "},       {999, "999 Hz        "},  {1000, "1 kHz         "},
                 {123456789, "123.456789 MHz"}};
    for (const Case &c : cases) {
        char buf[32];
        EXPECT_EQ(kvt_DebugFreqText(c.hz, buf, sizeof buf), 14) << c.hz;
        EXPECT_STREQ(buf, c.want);
    }
    char buf[32];
    EXPECT_GT(kvt_DebugFreqText(4000000000u, buf, sizeof buf), 0); /* above the defined units: still text */
    // Five bytes cannot hold the fourteen columns, so the result is 0 and not a shortened text.
    EXPECT_EQ(kvt_DebugFreqText(2048000, buf, 5), 0);
}

// Adds the debug output setup, the board hooks and the reference name table to the simulated
// device, plus helpers that bring the simulator into a known state.
class DebugDpll : public kvt_TestDpllDevice {
protected:
    void SetUp() override
    {
        kvt_TestDpllDevice::SetUp();
        // The tests read printed output through CaptureStdout, so no debug output file is set.
        exampleDebugOutputFileSet(nullptr);
        OrvBoardDiagHooksInstall();
        OrvRefInputIntfNameTblInit();
    }
    void TearDown() override
    {
        // The board function is taken out while the device still exists; the base tear-down comes
        // last, the reverse of SetUp.
        kvt_DebugBoardFnSet(nullptr);
        kvt_TestDpllDevice::TearDown();
    }
    // With m and n both 1 the nominal frequency is base times mult: 8000 x 256 is 2.048 MHz and
    // 8000 x 3125 is 25 MHz. The mailbox copy of the reference is updated after the simulator has
    // the new values, because the debug functions report from the device's registers.
    void nominal(uint32_t ref, uint16_t base, uint16_t mult, uint16_t m, uint16_t n)
    {
        ASSERT_EQ(kvt_DpllSimRefNominalSet(ref, base, mult, m, n), KVT_OK);
        ASSERT_EQ(kvt_DpllKaUpdateMailboxCopy(p, KVT_MB_REF, ref), KVT_OK);
    }
    // The list fills the table from reference 0 upwards and the rest stay 0, so each call replaces
    // the priorities set before it. The table has ten entries, and a list must not be longer than
    // that.
    void priorities(uint32_t dpll, std::initializer_list<int32_t> prio)
    {
        int32_t t[10] = {};
        std::copy(prio.begin(), prio.end(), t);
        ASSERT_EQ(kvt_PLL_synce_priority_cfg(p, dpll, t, sizeof t), KVT_OK);
    }
    // Time has to move before the simulator is advanced, so that it sees the five seconds as
    // passed. The lock test calls this between choosing a reference and expecting freqLock 1.
    void settle()
    {
        kvt_VirtualTimeAdvance(&vt, 5 * KVT_NS_PER_SEC);
        kvt_DpllSimAdvance();
    }
};

TEST_F(DebugDpll, ReferenceStatusEntryFromTheRegisters)
{
    nominal(3, 8000, 256, 1, 1);
    priorities(0, {1, 2, 4, 9});
    // 0x05 has bits 0 and 2 set, which come back as LOS and CFM with SCM clear. Reference 2 gets
    // no fault and serves as the contrast for the failed flag.
    ASSERT_EQ(kvt_DpllSimRefFailSet(3, 0x05), KVT_OK);
    kvt_OrvPllRefStatusS e{};
    ASSERT_EQ(kvt_DebugRefStatusGet(p, 3, &e), KVT_OK);
    EXPECT_EQ(e.refId, 3);
    // The frequency is stored scaled to its unit: 2048000 Hz becomes 2.048 with unit 2, which is
    // MHz.
    EXPECT_EQ(e.freqUnit, 2u);
    EXPECT_FLOAT_EQ(e.freq, 2.048f);
    EXPECT_EQ(e.los, 1u);
    EXPECT_EQ(e.scm, 0u);
    EXPECT_EQ(e.cfm, 1u);
    EXPECT_EQ(e.failed, 1u);
    EXPECT_EQ(e.priority, 9); /* odd reference: bits 4-7 */
    ASSERT_EQ(kvt_DebugRefStatusGet(p, 2, &e), KVT_OK);
    EXPECT_EQ(e.priority, 4); /* even reference: bits 0-3 */
    EXPECT_EQ(e.failed, 0u);
    ASSERT_EQ(kvt_DebugRefStatusGet(p, 11, &e), KVT_OK);
    EXPECT_EQ(e.priority, 0); /* no priority register */
    // Reference ids run from 0 to 11, so 12 is the first one refused.
    EXPECT_EQ(kvt_DebugRefStatusGet(p, 12, &e), KVT_PARAMETER_INVALID);

    CaptureStdout();
    // The last argument is a second reference to name on the same line, and -1 means there is
    // none. The later call with 1 and 4 prints REF0N(1)+REF2P(4): the number is the id halved,
    // with P for even and N for odd ids.
    ASSERT_EQ(kvt_DebugRefPrint(p, 0, 3, -1), KVT_OK);
    // Priority 15 is printed as "never". The change comes after the first print, which still needs
    // priority 9 on reference 3.
    priorities(0, {1, 15});
    ASSERT_EQ(kvt_DebugRefPrint(p, 0, 1, 4), KVT_OK);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Ref REF1N(3)         : 2.048 MHz      [FAIL] -- Flags: LOS:1 SCM:0 CFM:1 GST:0 PFM:0 -- Priority: 9\n"));
    EXPECT_THAT(out, HasSubstr("Ref REF0N(1)+REF2P(4): "));
    EXPECT_THAT(out, HasSubstr("[ OK ] -- Flags: LOS:0 SCM:0 CFM:0 GST:0 PFM:0 -- Priority: never\n"));
}

TEST_F(DebugDpll, SyncTableReadsOnlyReferencesThatExist)
{
    // The high four bits hold the sync reference and the low four the mode. 0x31 is reference 3 in
    // mode 1, 0xC1 is number 12 in mode 1, and 0x32 is reference 3 in mode 2.
    const uint8_t three = 0x31, twelve = 0xC1, mode2 = 0x32;
    ASSERT_EQ(kvt_DpllSimMbEntryPoke(KVT_MB_REF, 2, 0x05A0, &three, 1), KVT_OK);
    ASSERT_EQ(kvt_DpllSimMbEntryPoke(KVT_MB_REF, 4, 0x05A0, &twelve, 1), KVT_OK);
    ASSERT_EQ(kvt_DpllSimMbEntryPoke(KVT_MB_REF, 6, 0x05A0, &mode2, 1), KVT_OK);
    int32_t sync[KVT_DEBUG_REFS];
    ASSERT_EQ(kvt_DebugRefSyncInputsGet(p, sync), KVT_OK);
    EXPECT_EQ(sync[2], 3);
    EXPECT_EQ(sync[4], -1); /* sync number 12 names no reference */
    EXPECT_EQ(sync[6], -1); /* sync mode is not 1 */
    // Reference 0 was never poked, so it shows the result for an entry without a sync setting.
    EXPECT_EQ(sync[0], -1);
}

TEST_F(DebugDpll, ReferenceConfigurationPrint)
{
    nominal(4, 8000, 3125, 1, 1);
    priorities(0, {0, 0, 0, 0, 15});
    // The two disqualify bytes are stored high byte first: 0x65, 0x68 is 0x6568, or 25960, and 50
    // x 25960 / 1000 gives the 1298 ppm expected below.
    const uint8_t pfmCtrl = 1, config = 4, pfmDisq[2] = {0x65, 0x68};
    ASSERT_EQ(kvt_DpllSimMbEntryPoke(KVT_MB_REF, 4, 0x0598, pfmDisq, 2), KVT_OK);
    ASSERT_EQ(kvt_DpllSimMbEntryPoke(KVT_MB_REF, 4, 0x0597, &pfmCtrl, 1), KVT_OK);
    ASSERT_EQ(kvt_DpllSimMbEntryPoke(KVT_MB_REF, 4, 0x058D, &config, 1), KVT_OK);
    CaptureStdout();
    ASSERT_EQ(kvt_DebugRefConfigKa(p, 4, 5), KVT_OK);
    // The configuration print refuses reference 10, although the status entry accepts ids up to
    // 11. The refusal also prints a line that is checked at the end, so this call has to stay
    // inside the capture.
    EXPECT_EQ(kvt_DebugRefConfigKa(p, 10, -1), KVT_ERROR);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("\nRef REF2P (4) Configuration\n   Frequency:         25 MHz        \n"));
    EXPECT_THAT(out, HasSubstr("   PFM Disqual:       1298 ppm\n")); /* 50 x 0x6568 / 1000 */
    EXPECT_THAT(out, HasSubstr("   Diff. Input:       TRUE (1)\n   Priority:          never (15)\n"));
    EXPECT_THAT(out, HasSubstr("   Sync Input:        Ref REF2N (5)\n"));
    EXPECT_THAT(out, HasSubstr("   Error 2000 querying reference configuration.\n"));
}

TEST_F(DebugDpll, GettersInFreerunNcoAndLock)
{
    kvt_OrvPllStatusS st;
    // The fill pattern makes untouched fields visible: dpllId still reads 0x5A after the alarm
    // getter, while the label of reference 7 has become an empty string.
    memset(&st, 0x5A, sizeof st);
    ASSERT_EQ(kvt_DpllKaModeSet(p, KVT_DPLL_MODE_FREERUN), KVT_OK);
    ASSERT_EQ(kvt_AlarmOrvGetPllStatusKa(p, 0, nullptr, &st), KVT_OK);
    EXPECT_EQ(st.filled, 1u);
    // The two getters report a missing reference differently. The alarm getter gives 0xFF in
    // freerun; the printing getter gives 13 in freerun and 12 in NCO mode.
    EXPECT_EQ(st.currentRef, 0xFF);
    EXPECT_EQ(st.dpllMode, 0);
    EXPECT_EQ(st.refStatusValid, 1);
    EXPECT_EQ(st.ref[7].refId, 7);
    EXPECT_STREQ(st.ref[7].label, "");
    EXPECT_EQ(st.dpllId, 0x5A); /* the alarm getter leaves the printing getter's fields */

    CaptureStdout();
    ASSERT_EQ(kvt_OrvGetPllStatusKa(p, 0, nullptr, &st), KVT_OK);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("DPLL 0: freqLock:0 hold:0 ref: NONE\n"));
    EXPECT_EQ(st.currentRef, 13);
    EXPECT_EQ(st.dpllId, 0);

    ASSERT_EQ(kvt_DpllKaModeSet(p, KVT_DPLL_MODE_NCO), KVT_OK);
    CaptureStdout();
    ASSERT_EQ(kvt_OrvGetPllStatusKa(p, 0, nullptr, &st), KVT_OK);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr(" NCO\n"));
    EXPECT_EQ(st.currentRef, 12);

    // Reference 5 needs a nominal frequency before the DPLL is told to lock to it, and settle()
    // must run before the status is read.
    nominal(5, 8000, 3125, 1, 1);
    ASSERT_EQ(kvt_DpllKaHWModeSet(p, KVT_DPLL_MODE_REFLOCK, 5, 0), KVT_OK);
    settle();
    memset(&st, 0, sizeof st);
    ASSERT_EQ(kvt_AlarmOrvGetPllStatusKa(p, 0, nullptr, &st), KVT_OK);
    EXPECT_EQ(st.currentRef, 5);
    EXPECT_EQ(st.dpllMode, 2);
    CaptureStdout();
    ASSERT_EQ(kvt_OrvGetPllStatusKa(p, 0, nullptr, &st), KVT_OK);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("DPLL 0: freqLock:1 hold:0 ref:5\n"));
    EXPECT_EQ(st.freqLock, 1u);
    EXPECT_EQ(st.currentRef, 5);
}

// A caller can't take filled as success: it is 1 after a bad DPLL id, a null device and a failed
// transfer. refStatusValid stays 0 when the reference entries can't be used.
TEST_F(DebugDpll, GetterFailuresStillMarkTheRecordFilled)
{
    kvt_OrvPllStatusS st{};
    CaptureStderr();
    EXPECT_EQ(kvt_AlarmOrvGetPllStatusKa(p, 6, nullptr, &st), KVT_PARAMETER_INVALID);
    EXPECT_EQ(st.filled, 1u);
    EXPECT_EQ(st.refStatusValid, 0);
    EXPECT_EQ(st.currentRef, 0);
    st = {};
    EXPECT_EQ(kvt_AlarmOrvGetPllStatusKa(nullptr, 0, nullptr, &st), KVT_INVALID_POINTER);
    EXPECT_EQ(st.filled, 1u);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("Invalid dpllId: pllId"));

    /* A failing register transfer part way through the reference entries. */
    st = {};
    kvt_DpllSimFailTransfer(40);
    const kvt_StatusE s = kvt_AlarmOrvGetPllStatusKa(p, 0, nullptr, &st);
    // The status is kept in s and the fault cleared before any check, so that the tear-down works
    // with a device that answers again.
    kvt_DpllSimFaultsClear();
    EXPECT_NE(s, KVT_OK);
    EXPECT_EQ(st.filled, 1u);
    EXPECT_EQ(st.refStatusValid, 0);
}

TEST_F(DebugDpll, PrintingGetterLabelsBoundInterfaces)
{
    NtwkClockAppS app{};
    ASSERT_EQ(OrvNtwkClockIntfNamesSet(&app.intf[1], "Port 5", "eth5"), KVT_OK);
    app.intf[1].dpllRefInput = 5;
    // The name is written straight into the table entry the getter returns. The label "[Port 5]"
    // comes from the bound interface in app instead, and reference 4, which has no binding, keeps
    // an empty label.
    strcpy(OrvRefInputIntfNameGet(5), "eth5");
    kvt_OrvPllStatusS st{};
    CaptureStdout();
    ASSERT_EQ(kvt_OrvGetPllStatusKa(p, 0, &app, &st), KVT_OK);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("kvt_OrvGetPllStatusKa(): DPLL ref=5 PHY_port=eth5 is selected\n"));
    EXPECT_STREQ(st.ref[5].label, "[Port 5]");
    EXPECT_STREQ(st.ref[4].label, "");
}

TEST_F(DebugDpll, ShowCommandsPrintTheirKeyLines)
{
    // The range is two bytes, high byte first, in tenths of a ppm: 0, 125 prints as 12.5 ppm. A
    // phase slope limit of zero prints as Unlimited, and bandwidth code 3 as 130 Hz.
    const uint8_t range[2] = {0, 125}, psl[2] = {0, 0}, bw = 3, cfg = 0x40;
    ASSERT_EQ(kvt_DpllSimMbEntryPoke(KVT_MB_DPLL, 0, 0x060E, range, 2), KVT_OK);
    ASSERT_EQ(kvt_DpllSimMbEntryPoke(KVT_MB_DPLL, 0, 0x0608, psl, 2), KVT_OK);
    ASSERT_EQ(kvt_DpllSimMbEntryPoke(KVT_MB_DPLL, 0, 0x0605, &bw, 1), KVT_OK);
    ASSERT_EQ(kvt_DpllSimMbEntryPoke(KVT_MB_DPLL, 0, 0x0607, &cfg, 1), KVT_OK);
    // Freerun makes both the configuration and the status line show NONE as the reference.
    ASSERT_EQ(kvt_DpllKaModeSet(p, KVT_DPLL_MODE_FREERUN), KVT_OK);
    CaptureStdout();
    ASSERT_EQ(kvt_DebugDpllConfigKa(p, 0), KVT_OK);
    ASSERT_EQ(kvt_DebugPllStatusKa(p, 0), KVT_OK);
    ASSERT_EQ(kvt_DebugMailboxDumpKa(p, KVT_MB_REF, 0), KVT_OK);
    ASSERT_EQ(kvt_DebugMailboxDumpKa(p, KVT_MB_DPLL, 0), KVT_OK);
    ASSERT_EQ(kvt_DebugRefStatusAllKa(p, 12), KVT_OK);
    ASSERT_EQ(kvt_DebugRefConfigAllKa(p, 2), KVT_OK);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("DPLL 0 Configuration:\n   Mode:               Freerun (0)\n   Current Ref:        NONE\n"));
    EXPECT_THAT(out, HasSubstr("   Bandwidth:          130 Hz (3)\n"));
    EXPECT_THAT(out, HasSubstr("   Phase slope limit:  Unlimited - 0 ns/s\n   Pull-in range:      12.5 ppm\n"));
    EXPECT_THAT(out, HasSubstr("   Edge select:        Falling edge (1)\n"));
    EXPECT_THAT(out, HasSubstr("DPLL 0: freqLock:0 hold:0 ref: NONE\n"));
    EXPECT_THAT(out, HasSubstr("Ref mailbox: 0\n  p->ref_freq_base:                "));
    EXPECT_THAT(out, HasSubstr("DPLL mailbox: 0\n  p->dpll_bw_fixed:              3  (0x3)\n"));
    EXPECT_THAT(out, HasSubstr("  p->dpll_range:               125  (0x7d)\n"));
    // The status lines write the id without a space, as in REF4N(9), and the configuration
    // headings with one, as in REF1P (2), so each fragment can match only its own command.
    EXPECT_THAT(out, HasSubstr("Ref REF4N(9)"));
    EXPECT_THAT(out, HasSubstr("Ref REF1P (2) Configuration\n"));

    CaptureStdout();
    EXPECT_EQ(kvt_DebugRegisterDumpKa(p), KVT_OK);
    const std::string dump = GetCapturedStdout();
    EXPECT_THAT(dump, HasSubstr("Chip Id : 0x"));
    EXPECT_THAT(dump, HasSubstr("Page 0a: HP Out\n        00 01 02 03"));
    EXPECT_THAT(dump, HasSubstr("page 0B: Ref MailBox - Ref 11\n"));
    EXPECT_THAT(dump, HasSubstr("page 0C: DPLL Mailbox - DPLL 5\n"));

    // The capture just keeps the expected error messages out of the test log; their text is
    // dropped.
    CaptureStderr();
    EXPECT_EQ(kvt_DebugRegisterDumpKa(nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_DebugPllStatusKa(p, 6), KVT_PARAMETER_INVALID);
    GetCapturedStderr();
}

TEST_F(DebugDpll, ReferenceToInterfaceTable)
{
    strcpy(OrvRefInputIntfNameGet(4), "eth4");
    char buf[KVT_DEBUG_PHY_TBL_LEN];
    const int last = kvt_OrvRefInputPhyPortTblGet(buf, sizeof buf);
    // Each heading line is 25 characters with its newline, so the rows begin at offset 50.
    EXPECT_EQ(std::string(buf, 25), "REF-IN          PHY-Port\n");
    EXPECT_EQ(std::string(buf + 25, 25), "------          --------\n");
    const std::string rows(buf + 50);
    EXPECT_THAT(rows, HasSubstr("REF2P           eth4  \n"));
    EXPECT_THAT(rows, HasSubstr("REF11                none\n"));
    // The return value is the length of the last row, not of the whole table. A buffer too small
    // for the table, or a null one, gives -1.
    EXPECT_EQ(last, static_cast<int>(strlen("REF11                none\n")));
    EXPECT_EQ(kvt_OrvRefInputPhyPortTblGet(buf, 100), -1);
    EXPECT_EQ(kvt_OrvRefInputPhyPortTblGet(nullptr, 2000), -1);
}

} // namespace
