/*
 * Checks that network clock settings reach the DPLL registers, using the device from the base
 * fixture. Reinitialising walks the sources of the registered app record, while setting a master
 * reference takes one interface name and a priority. Both find the DPLL input through the global
 * interface map, so the map must be filled first. Results are read back with peek() and from the
 * captured trace.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "kvt.h"
#include "kvt_TestDpllDevice.h"

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

class NtwkClockCfg : public kvt_TestDpllDevice {
protected:
    void SetUp() override
    {
        kvt_TestDpllDevice::SetUp();
        OrvIntfMapClear();
        ASSERT_EQ(OrvIntfMapEntrySet(0, "p5", "eth5", 1, 0, 5, 3), KVT_OK);
        ASSERT_EQ(OrvIntfMapEntrySet(1, "p4", "eth4", 2, 0, 4, 3), KVT_OK);
        ASSERT_EQ(OrvIntfMapEntrySet(2, "bits", "ext", 3, 0, 0, 9), KVT_OK);
        ASSERT_EQ(OrvNtwkClockIntfNamesSet(&app.intf[0], "p5", "eth5"), KVT_OK);
        app.intf[0].enabled = 1;
        app.intf[0].priority = 2;
        ASSERT_EQ(OrvNtwkClockIntfNamesSet(&app.intf[3], "bits", "ext"), KVT_OK);
        app.intf[3].enabled = 1;
        app.intf[3].srcType = KVT_ORV_SRC_E1T1;
        app.intf[3].priority = 20;
        // kvt_Params0 is global and the tests overwrite it, so TearDown puts this pointer back
        // before the base class takes the device down.
        saved = kvt_Params0;
    }
    void TearDown() override
    {
        kvt_Params0 = saved;
        OrvTimeSyncNtwkClockAppClear();
        OrvIntfMapClear();
        kvt_TestDpllDevice::TearDown();
    }
    NtwkClockAppS app{};
    kvt_ParamsS *saved = nullptr;
};

TEST_F(NtwkClockCfg, ReinitializeConfiguresEachPresentSource)
{
    // The two preconditions are checked in order: parameters first, then the app record. Each one
    // missing gives status 1 with its own message.
    kvt_Params0 = nullptr;
    CaptureStdout();
    EXPECT_EQ(OrvTimeSyncNtwkClockReinitialize(), 1);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Error PTP not configured, please start PTP app\n"));
    kvt_Params0 = p;
    CaptureStdout();
    EXPECT_EQ(OrvTimeSyncNtwkClockReinitialize(), 1);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("NtwkClockAppS structure is NULL"));

    OrvTimeSyncNtwkClockAppSet(&app);
    CaptureStdout();
    EXPECT_EQ(OrvTimeSyncNtwkClockReinitialize(), 0); /* the BITS source's status */
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("First-1G-phy=eth5 Second-1G-phy=none 10G-phy=none"));
    EXPECT_THAT(out, HasSubstr("ERROR.. configuring synce synchronisation source"));
    EXPECT_THAT(out, HasSubstr("Initializing Ext clock interface =ext"));
    // Each priority takes four bits, with input 5 in the upper half of its register and input 0 in
    // the lower half, hence the shift here and the mask below.
    EXPECT_EQ(peek(KVT_MB_DPLL, 0, 0x0616, 1)[0] >> 4, 3);    /* input 5: priority 2 + 1 */
    EXPECT_EQ(peek(KVT_MB_DPLL, 3, 0x0614, 1)[0] & 0xF, 15);  /* BITS: priority 20 -> 15 */
}

TEST_F(NtwkClockCfg, MasterReference)
{
    kvt_Params0 = p;
    CaptureStdout();
    // Priority 200 is limited to 15. The priority is traced before the port lookup fails, so
    // status 1 doesn't mean that nothing was attempted.
    EXPECT_EQ(OrvTimeSyncNtwkClockSetMasterReference("eth5", 200), 1);
    std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Using NEVER priority for DPLL"));
    EXPECT_THAT(out, HasSubstr("Setting DPLL ref Input intfNamp=eth5 priority=15 refInpu=5"));
    EXPECT_THAT(out, HasSubstr("Error no phy found for interface [eth5]"));
    EXPECT_THAT(out, HasSubstr("Cannot configure PLL entry for eth5"));

    CaptureStdout();
    EXPECT_EQ(OrvTimeSyncNtwkClockSetMasterReference("ext", 4), 0); /* input 0: no port selection */
    EXPECT_EQ(OrvTimeSyncNtwkClockSetMasterReference("nope", 4), 1);
    EXPECT_EQ(OrvTimeSyncNtwkClockSetMasterReference(nullptr, 4), 1);
    out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Cannot find map table entry for nope"));
    // The priority arrives here as given, 4, without the added 1 that reinitialising applies.
    EXPECT_EQ(peek(KVT_MB_DPLL, 1, 0x0614, 1)[0] & 0xF, 4);
}

} // namespace
