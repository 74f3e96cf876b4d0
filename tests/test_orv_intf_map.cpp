/*
 * Checks the global interface map: lookups by Linux name, user name and bllId, the link status,
 * and the setter that fills entries. Each test starts from three entries written in SetUp, and
 * some then change the table directly to reach states the setter doesn't produce. Lookups scan
 * from entry 0 and end at the first empty name, so entries must be filled without gaps to be
 * found.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvt.h"

namespace {

// The values are picked for the edges of the getters: priority 200 would turn negative if read as
// a signed byte, and type -3 would turn positive if the sign were lost.
class IntfMap : public testing::Test {
protected:
    void SetUp() override
    {
        OrvIntfMapClear();
        ASSERT_EQ(OrvIntfMapEntrySet(0, "Port A", "eth6", 11, 2, 5, 3), KVT_OK);
        ASSERT_EQ(OrvIntfMapEntrySet(1, "Port B", "eth7", 12, -3, 4, 200), KVT_OK);
        ASSERT_EQ(OrvIntfMapEntrySet(2, "BITS", "ext", 100, 0, 0, 14), KVT_OK);
    }
    void TearDown() override { OrvIntfMapClear(); }
};

TEST_F(IntfMap, LookupsByNameFindTheFirstEqualEntry)
{
    EXPECT_EQ(OrvIntfMapIndexByLinuxName("eth7"), 1);
    EXPECT_EQ(OrvIntfMapIndexByUserName("BITS"), 2);
    EXPECT_EQ(OrvIntfMapBllIdGet("eth6"), 11);
    EXPECT_EQ(OrvIntfMapBllIdByUserNameGet("Port B"), 12);
    EXPECT_EQ(OrvIntfMapDpllRefInputGet("eth6"), 5);
    EXPECT_EQ(OrvIntfMapPriorityGet("eth7"), 200);      /* 0..255 for a found entry */
    EXPECT_EQ(OrvIntfMapIntfTypeGet("eth7"), -3);       /* sign-extended */
    EXPECT_EQ(OrvIntfMapEntryGet("ext"), &OrvIntfMapTbl[2]);
    EXPECT_STREQ(OrvIntfMapLinuxNameGet(12), "eth7");
}

TEST_F(IntfMap, MissesAnswerTheirNoneValue)
{
    /* Names are compared whole: a prefix or a longer name is another name. */
    for (const char *name : {"eth", "eth66", "", "nope"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OrvIntfMapIndexByLinuxName(name), -1);
        EXPECT_EQ(OrvIntfMapBllIdGet(name), -1);
        EXPECT_EQ(OrvIntfMapDpllRefInputGet(name), -1);
        EXPECT_EQ(OrvIntfMapPriorityGet(name), -1);
        EXPECT_EQ(OrvIntfMapIntfTypeGet(name), -1);
        EXPECT_EQ(OrvIntfMapEntryGet(name), nullptr);
        EXPECT_EQ(OrvIntfMapLinkStatusGet(name), 0u);
        EXPECT_EQ(OrvIntfMapLinkStatusSet(name, 1), 1);
    }
    EXPECT_EQ(OrvIntfMapIndexByLinuxName(nullptr), -1);
    EXPECT_EQ(OrvIntfMapIndexByUserName(nullptr), -1);
    // "eth6" exists, but as a Linux name; the lookup by user name must not match it.
    EXPECT_EQ(OrvIntfMapBllIdByUserNameGet("eth6"), -1);
    EXPECT_EQ(OrvIntfMapLinuxNameGet(99), nullptr);
}

TEST_F(IntfMap, ScanStopsAtTheFirstEmptyName)
{
    /* Entry 4 holds a name, but entry 3 is empty: nothing past it is found. */
    ASSERT_EQ(OrvIntfMapEntrySet(4, "Hidden", "eth9", 14, 0, 6, 1), KVT_OK);
    EXPECT_EQ(OrvIntfMapIndexByLinuxName("eth9"), -1);
    EXPECT_EQ(OrvIntfMapIndexByUserName("Hidden"), -1);
    EXPECT_EQ(OrvIntfMapLinuxNameGet(14), nullptr);

    /* An empty user name ends the bllId scan even when the Linux name is set. */
    OrvIntfMapTbl[1].usrIntfName[0] = '\0';
    // bllId 100 belongs to entry 2, behind the entry 1 just blanked. The Linux name scan below
    // still reaches entry 2, since it tests a different field for its end.
    EXPECT_EQ(OrvIntfMapLinuxNameGet(100), nullptr);
    EXPECT_EQ(OrvIntfMapIndexByLinuxName("ext"), 2);
}

TEST_F(IntfMap, AFullMapIsScannedToItsLastEntryAndNoFurther)
{
    // With every entry named there is no empty name to end the scan, so the entry count has to.
    // "if11" sits in the last entry, and a search for "if12" must end there.
    for (uint32_t i = 0; i < KVT_ORV_INTF_MAP_ENTRIES; ++i) {
        const std::string n = "if" + std::to_string(i);
        ASSERT_EQ(OrvIntfMapEntrySet(i, n.c_str(), n.c_str(), static_cast<int32_t>(i), 0, 0, 0), KVT_OK);
    }
    EXPECT_EQ(OrvIntfMapIndexByLinuxName("if11"), 11);
    EXPECT_EQ(OrvIntfMapIndexByUserName("if12"), -1);
}

TEST_F(IntfMap, AnUnterminatedNameFieldIsReadOnlyToItsEnd)
{
    // Fills the whole field and leaves no terminator, so a plain string compare would run on into
    // the following bytes. A name of exactly the field's length matches; one character more
    // doesn't.
    memset(OrvIntfMapTbl[1].linuxIntfName, 'x', KVT_ORV_INTF_NAME_LEN);
    const std::string eighty(KVT_ORV_INTF_NAME_LEN, 'x');
    EXPECT_EQ(OrvIntfMapIndexByLinuxName(eighty.c_str()), 1);
    EXPECT_EQ(OrvIntfMapIndexByLinuxName((eighty + "x").c_str()), -1);
}

TEST_F(IntfMap, LinkStatusIsStoredPerEntry)
{
    EXPECT_EQ(OrvIntfMapLinkStatusSet("eth7", 1), 0);
    EXPECT_EQ(OrvIntfMapLinkStatusGet("eth7"), 1u);
    EXPECT_EQ(OrvIntfMapLinkStatusGet("eth6"), 0u);
    EXPECT_EQ(OrvIntfMapLinkStatusSet("eth7", 0), 0);
    EXPECT_EQ(OrvIntfMapLinkStatusGet("eth7"), 0u);
}

TEST_F(IntfMap, TheSetterRefusesNamesThatDoNotFitAndBadIndexes)
{
    const std::string fits(KVT_ORV_INTF_NAME_LEN - 1, 'a');
    const std::string tooLong(KVT_ORV_INTF_NAME_LEN, 'a');
    // The byte compare with this copy shows that a refused call changes nothing, even when the
    // user name "u" was valid and the Linux name was the one that failed.
    const OrvIntfMapEntryS before = OrvIntfMapTbl[1];
    EXPECT_EQ(OrvIntfMapEntrySet(1, tooLong.c_str(), "eth8", 1, 0, 0, 0), KVT_PARAMETER_INVALID);
    EXPECT_EQ(OrvIntfMapEntrySet(1, "u", tooLong.c_str(), 1, 0, 0, 0), KVT_PARAMETER_INVALID);
    EXPECT_EQ(OrvIntfMapEntrySet(KVT_ORV_INTF_MAP_ENTRIES, "u", "l", 1, 0, 0, 0), KVT_PARAMETER_INVALID);
    EXPECT_EQ(OrvIntfMapEntrySet(1, nullptr, "l", 1, 0, 0, 0), KVT_INVALID_POINTER);
    EXPECT_EQ(memcmp(&before, &OrvIntfMapTbl[1], sizeof before), 0);
    EXPECT_EQ(OrvIntfMapEntrySet(1, fits.c_str(), fits.c_str(), 1, 0, 0, 0), KVT_OK);
    EXPECT_EQ(OrvIntfMapIndexByLinuxName(fits.c_str()), 1);
}

} // namespace
