/*
 * Exercises the DPLL reference code, from a plain settings structure up to binding a named
 * interface. The device tests write settings and packed priorities through the mailbox and compare
 * raw register bytes taken with peek. RefBind fills the interface map first, because a binding
 * looks the interface up by name to find its DPLL input and priority. The Synce tests need no
 * device: they point the parameter directory at a temporary one and read back the file written
 * there. Much trouble is reported as text on stdout, so that is captured and searched.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "kvt.h"
#include "kvt_TestDpllDevice.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

TEST(RefDataCfg, CommandsSetTheirFields)
{
    kvt_PllRefDataS d{};
    kvt_PLL_ref_data_cfg(&d, KVT_REF_CFG_DEFAULT);
    for (uint32_t i = 0; i < KVT_PLL_REF_FIELDS; ++i)
        EXPECT_EQ(kvt_PllRefField(d, i), kvt_PllRefFieldTbl[i].defaultValue) << kvt_PllRefFieldTbl[i].name;
    EXPECT_EQ(d.ref_pfm_disqualify, 0x6568u);

    // Arguments are cut to their bit width before they are combined. For SYNC, 0x12 and 0x34 keep
    // the low nibbles 2 and 4 and give 0x24; FREQ keeps the low 16 bits, so 0x18000 becomes
    // 0x8000; four ones for CONFIG give 0x17, bits 0, 1, 2 and 4.
    struct Case {
        uint32_t cmd;
        int32_t a1, a2, a3, a4;
        uint32_t kvt_PllRefDataS::*field;
        uint32_t want;
    } cases[] = {
        {KVT_REF_CFG_CONFIG, 1, 1, 1, 1, &kvt_PllRefDataS::ref_config, 0x17},
        {KVT_REF_CFG_SYNC, 0x12, 0x34, 0, 0, &kvt_PllRefDataS::ref_sync, 0x24},
        {KVT_REF_CFG_SCM, 3, 0xF, 0, 0, &kvt_PllRefDataS::ref_scm, 0x17},
        {KVT_REF_CFG_CFM, 9, 0, 0, 0, &kvt_PllRefDataS::ref_cfm, 1},
        {KVT_REF_CFG_FREQ, 0x18000, 3125, 1, 1, &kvt_PllRefDataS::ref_freq_base, 0x8000},
        {KVT_REF_CFG_PFM_FILTER, 0x1FF, 0, 0, 0, &kvt_PllRefDataS::ref_pfm_filter_limit, 0xFF},
        {KVT_REF_CFG_PHASE_COMP, -1, 0, 0, 0, &kvt_PllRefDataS::ref_phase_offset_compensation, 0xFFFFFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cmd);
        EXPECT_EQ(kvt_PLL_ref_data_cfg(&d, c.cmd, c.a1, c.a2, c.a3, c.a4), KVT_OK);
        EXPECT_EQ(d.*c.field, c.want);
    }
    // The next three calls return KVT_OK although they set nothing, so the result can't tell them
    // from a success. The comparison with this copy shows that the structure stayed as it was.
    const kvt_PllRefDataS before = d;
    CaptureStdout();
    EXPECT_EQ(kvt_PLL_ref_data_cfg(&d, KVT_REF_CFG_SFM, 1), KVT_OK);
    EXPECT_EQ(kvt_PLL_ref_data_cfg(&d, 17, 1), KVT_OK);
    EXPECT_EQ(kvt_PLL_ref_data_cfg(nullptr, 0), KVT_OK);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Error REF_SFM not in data structure"));
    EXPECT_THAT(out, HasSubstr("unknown component for reference data structure, cmd=17"));
    EXPECT_EQ(memcmp(&before, &d, sizeof d), 0);
}

using DpllRef = kvt_TestDpllDevice;

TEST_F(DpllRef, ReferenceDataRoundTripsThroughTheMailbox)
{
    kvt_PllRefDataS d{};
    kvt_PLL_ref_data_cfg(&d, KVT_REF_CFG_DEFAULT);
    // 8000 * 3125 * 1 / 1 is 25,000,000 Hz. Both factors go out as 16-bit values: 8000 is 0x1F40
    // and 3125 is 0x0C35.
    kvt_PLL_ref_data_cfg(&d, KVT_REF_CFG_FREQ, 8000, 3125, 1, 1);
    kvt_PLL_ref_data_cfg(&d, KVT_REF_CFG_SCM_FINE, 0x12345678);
    ASSERT_EQ(kvt_PLL_ref_set(p, 5, &d), KVT_OK);
    EXPECT_THAT(peek(KVT_MB_REF, 5, 0x0585, 4), ElementsAre(0x1F, 0x40, 0x0C, 0x35)); /* 8000, 3125, MSB first */
    EXPECT_THAT(peek(KVT_MB_REF, 5, 0x05A8, 4), ElementsAre(0x12, 0x34, 0x56, 0x78));
    kvt_PllRefDataS back{};
    ASSERT_EQ(kvt_PLL_ref_get(p, 5, &back), KVT_OK);
    EXPECT_EQ(memcmp(&back, &d, sizeof d), 0);

    CaptureStdout();
    EXPECT_EQ(kvt_PLL_ref_get(p, 10, &back), KVT_ERROR);
    EXPECT_EQ(kvt_PLL_ref_set(nullptr, 0, &d), KVT_ERROR);
    EXPECT_EQ(kvt_PLL_ref_get(p, 0, nullptr), KVT_ERROR);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("kvt_PLL_ref_get: Wrong input parameters"));

    CaptureStdout();
    kvt_PLL_ref_print(p, 5);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Reference 5 - REF2N settings: \n"));
    EXPECT_THAT(out, HasSubstr("   ref_freq_base:                  8000 [0x1F40] \n"));
}

TEST_F(DpllRef, PrioritiesArePackedTwoPerByte)
{
    // Each byte holds an even input in its low nibble and the next odd one in its high nibble:
    // priorities 0 and 1 give 0x10, 8 and 9 give 0x98. The size argument counts bytes, not
    // entries.
    int32_t prio[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(kvt_PLL_synce_priority_cfg(p, 2, prio, sizeof prio), KVT_OK);
    EXPECT_THAT(peek(KVT_MB_DPLL, 2, 0x0614, 5), ElementsAre(0x10, 0x32, 0x54, 0x76, 0x98));
    int32_t back[12];
    // Two entries more than there are inputs, filled with a pattern, prove that get writes zeros
    // to the surplus.
    memset(back, 0x55, sizeof back);
    ASSERT_EQ(kvt_PLL_synce_priority_get(p, 2, back, sizeof back), KVT_OK);
    EXPECT_THAT(std::vector<int32_t>(back, back + 12), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0));

    // Four bits of a priority are kept: 16 becomes 0 and 15 fills the high nibble, giving 0xF0.
    // The array covers inputs 0 and 1 alone, so the next byte keeps 0x32.
    int32_t sixteen[2] = {16, 15};
    ASSERT_EQ(kvt_PLL_synce_priority_cfg(p, 2, sixteen, sizeof sixteen), KVT_OK);
    EXPECT_THAT(peek(KVT_MB_DPLL, 2, 0x0614, 2), ElementsAre(0xF0, 0x32));

    CaptureStdout();
    // DPLL 4 is out of range. The sizes are empty, negative or hold an odd number of entries (4
    // bytes is one, 12 bytes three), while a register byte takes two.
    for (auto [dpll, size] : {std::pair{4u, 40}, {0u, 0}, {0u, -4}, {0u, 4}, {0u, 12}})
        EXPECT_EQ(kvt_PLL_synce_priority_cfg(p, dpll, prio, size), KVT_ERROR) << dpll << " " << size;
    EXPECT_EQ(kvt_PLL_synce_priority_get(p, 0, nullptr, 40), KVT_ERROR);
    GetCapturedStdout();

    // Input 9 lives at 0x0614 + 9 / 2 = 0x0618, in the high nibble. 0x98 turns into 0x38, so input
    // 8 keeps its priority.
    EXPECT_EQ(OrvSetRefInputPriority(p, 2, 9, 3), KVT_OK);
    EXPECT_THAT(peek(KVT_MB_DPLL, 2, 0x0618, 1), ElementsAre(0x38));
    CaptureStdout();
    EXPECT_EQ(OrvSetRefInputPriority(p, 2, 10, 3), KVT_ERROR);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("OrvSetRefInputPriority(): ERROR retrieving DPLL priority"));

    CaptureStdout();
    kvt_PLL_synce_priority_print(p, 2);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("   DPLL 2 REFERENCE INPUT PRIORITIES     \n"));
    EXPECT_THAT(out, HasSubstr("   REF0P : Priority=00 Enabled \n"));
    EXPECT_THAT(out, HasSubstr("   REF0N : Priority=15 Disabled \n"));
    EXPECT_THAT(out, HasSubstr("   REF4N : Priority=03 Enabled \n"));
}

// Fixture with six interface map entries. In each, the third argument is the name a binding asks
// for, the sixth the DPLL input, and the seventh the priority used when the caller passes -1.
class RefBind : public kvt_TestDpllDevice {
protected:
    void SetUp() override
    {
        kvt_TestDpllDevice::SetUp();
        OrvIntfMapClear();
        ASSERT_EQ(OrvIntfMapEntrySet(0, "p4", "eth4", 1, 0, 4, 7), KVT_OK);
        ASSERT_EQ(OrvIntfMapEntrySet(1, "p2", "eth2", 2, 0, 2, 7), KVT_OK);
        ASSERT_EQ(OrvIntfMapEntrySet(2, "bits", "ext", 3, 0, 0, 9), KVT_OK);
        ASSERT_EQ(OrvIntfMapEntrySet(3, "pps", "1pps-ext", 4, 0, 0, 9), KVT_OK);
        ASSERT_EQ(OrvIntfMapEntrySet(4, "p10", "eth10", 5, 0, 6, 7), KVT_OK);
        // The map accepts input 12 although inputs run from 0 to 9, so the failure appears only at
        // binding.
        ASSERT_EQ(OrvIntfMapEntrySet(5, "bad", "eth99", 6, 0, 12, 7), KVT_OK);
        for (uint32_t d = 0; d < 4; ++d)
            before[d] = peek(KVT_MB_DPLL, d, 0x0614, 5);
    }
    void TearDown() override
    {
        OrvIntfMapClear();
        kvt_TestDpllDevice::TearDown();
    }
    std::vector<uint8_t> before[4];
};

TEST_F(RefBind, AnInterfaceOnInputFourGets25MHzAndItsPriorityInDpllsZeroOneAndThree)
{
    CaptureStdout();
    ASSERT_EQ(kvt_ConfigureDpllRefInput(p, "eth4", 3), KVT_OK);
    GetCapturedStdout();
    kvt_PllRefDataS d{};
    ASSERT_EQ(kvt_PLL_ref_get(p, 4, &d), KVT_OK);
    EXPECT_EQ(d.ref_freq_base * d.ref_freq_mult * d.ref_ratio_m / d.ref_ratio_n, 25000000u);
    EXPECT_EQ(d.ref_config, 1u);
    for (uint32_t dpll : {0u, 1u, 3u}) {
        SCOPED_TRACE(dpll);
        std::vector<uint8_t> want = before[dpll];
        // Input 4 is the low nibble of byte 4 / 2 = 2. The high nibble belongs to input 5 and has
        // to survive.
        want[2] = static_cast<uint8_t>((want[2] & 0xF0) | 3);
        EXPECT_EQ(peek(KVT_MB_DPLL, dpll, 0x0614, 5), want);
    }
    EXPECT_EQ(peek(KVT_MB_DPLL, 2, 0x0614, 5), before[2]); /* DPLL 2 untouched */

    /* -1 takes the map's priority (7). */
    CaptureStdout();
    ASSERT_EQ(kvt_ConfigureDpllRefInput(p, "eth4", -1), KVT_OK);
    GetCapturedStdout();
    EXPECT_EQ(peek(KVT_MB_DPLL, 1, 0x0616, 1)[0] & 0xF, 7);
}

TEST_F(RefBind, ExternalInputsAndTheTenGigabitInput)
{
    struct Case {
        const char *name;
        uint32_t hz;
        uint32_t n;
        const char *line;
        uint32_t customBandwidth; /* of the DPLL: 17000 Hz for E1/T1, 250 Hz for 1PPS */
    } cases[] = {{"ext", 2048000, 1, "Configuring external E1/T1 ref input for hitless transition", 135},
                 {"1pps-ext", 1, 8000, "Configuring external 1PPS ref input for hitless transition", 77}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureStdout();
        ASSERT_EQ(kvt_ConfigureDpllRefInput(p, c.name, 2), KVT_OK);
        EXPECT_THAT(GetCapturedStdout(), HasSubstr(c.line));
        kvt_PllRefDataS d{};
        ASSERT_EQ(kvt_PLL_ref_get(p, 0, &d), KVT_OK);
        EXPECT_EQ(d.ref_freq_base * d.ref_freq_mult * d.ref_ratio_m / d.ref_ratio_n, c.hz);
        // 1PPS is reached by dividing: with n at 8000, the other three factors must multiply to
        // 8000 to give 1 Hz.
        EXPECT_EQ(d.ref_ratio_n, c.n);
        EXPECT_EQ(peek(KVT_MB_DPLL, 3, 0x0614, 1)[0] & 0xF, 2);
        uint32_t bw = 0;
        ASSERT_EQ(kvt_DpllKaBandwidthCustomGet(p, &bw), KVT_OK);
        EXPECT_EQ(bw, c.customBandwidth);
        // The count belongs to the device and adds up over the loop: 1 after the first case, 2
        // after the second.
        EXPECT_EQ(p->msgCount[KVT_DPLL_DRIVER_MSG_HITLESS_ELEC_SWITCHING_INITIAL], &c == cases ? 1u : 2u);
    }
    kvt_PllRefDataS ref6{};
    ASSERT_EQ(kvt_PLL_ref_get(p, 6, &ref6), KVT_OK);
    CaptureStdout();
    // This binding returns KVT_OK although it prints two error lines. It writes the priority but
    // leaves the frequency settings of input 6 as they were.
    ASSERT_EQ(kvt_ConfigureDpllRefInput(p, "eth10", 15), KVT_OK);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("10G freq. configured during powerup: refInput=6"));
    EXPECT_THAT(out, HasSubstr("phxq_configure_10g_velmor_synce_cntrl(): Error not implemented yet, port_no=65535"));
    EXPECT_THAT(out, HasSubstr("ERROR SQUELCHING SCKOUT : refInput=6 for DPLL configuration priority=15"));
    kvt_PllRefDataS after{};
    ASSERT_EQ(kvt_PLL_ref_get(p, 6, &after), KVT_OK);
    EXPECT_EQ(memcmp(&after, &ref6, sizeof after), 0); /* no frequency change */
    EXPECT_EQ(peek(KVT_MB_DPLL, 0, 0x0617, 1)[0] & 0xF, 15);
}

TEST_F(RefBind, RefusalsTouchNoPriority)
{
    struct Case {
        const char *name;
        int8_t prio;
        const char *line;
    } cases[] = {
        {"eth2", 3, "No FREQ update for: refInput=2 for DPLL configuration"},
        {"eth4", 16, "Invalid parameter"},
        {nullptr, 3, "Invalid parameter"},
        {"nope", 3, "Unsupported interface=nope"},
        {"eth99", 3, "Unable to retrieve DPLL ref for refInput=12"},
    };
    // The causes differ: eth2 is in the map but its input gets no frequency, 16 does not fit in a
    // nibble, nope is not in the map. All four DPLLs are compared, so a partial binding would
    // show.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        CaptureStdout();
        EXPECT_EQ(kvt_ConfigureDpllRefInput(p, c.name, c.prio), KVT_ERROR);
        EXPECT_THAT(GetCapturedStdout(), HasSubstr(c.line));
        for (uint32_t d = 0; d < 4; ++d)
            EXPECT_EQ(peek(KVT_MB_DPLL, d, 0x0614, 5), before[d]);
    }
    EXPECT_EQ(kvt_ConfigureDpllRefInput(nullptr, "eth4", 3), KVT_ERROR);
}

class Synce : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array.
        char tmpl[] = "/tmp/kvt_synce_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = std::string(tmpl) + "/";
        ASSERT_EQ(kvt_OrvSynceParamDirSet(dir.c_str()), KVT_OK);
    }
    void TearDown() override
    {
        kvt_OrvSynceParamDirSet(nullptr);
        EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
    }
    std::string file(const char *name)
    {
        std::ifstream f(dir + name);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::string dir;
};

TEST_F(Synce, OneGigabitPortGoesIntoTheParameterFileExactly)
{
    CaptureStdout();
    EXPECT_EQ(bcm_configure_1g_bcm_synce_cntrl(1, 2), KVT_OK);
    EXPECT_EQ(file("ov_bcm_synce1"), "2");
    EXPECT_EQ(bcm_configure_1g_bcm_synce_cntrl(0, 3), KVT_OK);
    EXPECT_EQ(file("ov_bcm_synce0"), "3");
    // The first argument picks the file, the second is the number written to it. A refused value
    // must not touch the file, which still holds 2 afterwards.
    EXPECT_EQ(bcm_configure_1g_bcm_synce_cntrl(1, 4), KVT_ERROR);
    EXPECT_EQ(bcm_configure_1g_bcm_synce_cntrl(2, 1), KVT_ERROR);
    EXPECT_EQ(bcm_configure_1g_bcm_synce_cntrl(1, -1), KVT_ERROR);
    EXPECT_EQ(file("ov_bcm_synce1"), "2");
    kvt_OrvSynceParamDirSet((dir + "missing/").c_str());
    EXPECT_EQ(bcm_configure_1g_bcm_synce_cntrl(1, 1), KVT_ERROR);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Error opening ov_bcm driver parameter file"));

    // As long as the buffer itself, which leaves no room for the terminating null.
    const std::string tooLong(KVT_ORV_SYNCE_PATH_LEN, 'd');
    EXPECT_EQ(kvt_OrvSynceParamDirSet(tooLong.c_str()), KVT_PARAMETER_INVALID);
    char buf[KVT_ORV_SYNCE_PATH_LEN];
    kvt_OrvSynceParamDirSet(nullptr);
    kvt_OrvSynceParamDirGet(buf, sizeof buf);
    EXPECT_STREQ(buf, "/sys/module/ov_bcm/parameters/");
}

TEST_F(Synce, PortSelectionFailsForEveryRealInterface)
{
    // Of these cases, just none followed by two XXX succeeds, and blanks around the word are
    // ignored.
    struct Case {
        const char *a, *b, *c;
        kvt_StatusE want;
    } cases[] = {{"none", "XXX", "XXX", KVT_OK},
                 {" none   ", "XXX", "XXX", KVT_OK},
                 {"none", "none", "none", KVT_ERROR},
                 {"eth4", "XXX", "XXX", KVT_ERROR},
                 {"XXX", "XXX", "eth10", KVT_ERROR},
                 {nullptr, "XXX", "XXX", KVT_ERROR}};
    for (const Case &c : cases) {
        CaptureStdout();
        EXPECT_EQ(kvt_select_synce_eth_ports(c.a, c.b, c.c), c.want) << (c.a ? c.a : "NULL") << "/" << c.c;
        GetCapturedStdout();
    }
    CaptureStdout();
    kvt_select_synce_eth_ports("averyveryverylongname", "XXX", "XXX");
    // The name is cut to nine characters in this message.
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("bcm1_1g_port=averyvery "));
}

} // namespace
