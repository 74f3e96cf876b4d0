/* Egress overrides: a stream's own set, cleared, shown and seen in what the
 * stream sends; the clock's shown as set. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "kvt.h"
#include "kvt_PtpEgressOverride.h"
#include "kvt_TestPtpPort.h"
#include "kvt_TestPtpStream.h"

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The body is empty on purpose: names the tests use without declaring, such as stream_ and clock,
// come from the included test headers.
class PtpEgressOverride : public kvt_TestPtpStreamFixture {};

TEST_F(PtpEgressOverride, EgressOverridesSetClearedShownAndSent)
{
    // One union carries every field's value, so the member written must match the field id: u8 for
    // priority1, u16 for the variance. It is reset before each use so that a call starts from a
    // fresh value.
    kvt_PtpStreamEgressOverrideValueU v{};
    v.u8 = 77;
    ASSERT_EQ(kvt_PtpStreamEgressOverrideAnncFieldSet(stream_, KVT_PTP_STREAM_OVR_PRIORITY1, &v), KVT_OK);
    v = {};
    v.u16 = 0x4321;
    ASSERT_EQ(kvt_PtpStreamEgressOverrideAnncFieldSet(stream_, KVT_PTP_STREAM_OVR_OFFSET_VARIANCE, &v), KVT_OK);
    v = {};
    // Wider than the field on purpose. The setter answers KVT_OK and trims instead of refusing:
    // 0x1234 is stored as 0x34, and 0xF3 below as 3.
    v.u16 = 0x1234;
    ASSERT_EQ(kvt_PtpStreamEgressOverrideAnncFieldSet(stream_, KVT_PTP_STREAM_OVR_MINOR_SDO_ID, &v), KVT_OK);
    v = {};
    v.u8 = 0xF3;
    ASSERT_EQ(kvt_PtpStreamEgressOverrideAnncFieldSet(stream_, KVT_PTP_STREAM_OVR_MINOR_VERSION_PTP, &v), KVT_OK);
    {
        // The config is read directly here, so the clock is locked for these checks only; the
        // inner block releases it before the calls below.
        Lock l(clock);
        const kvt_PtpStreamEgressOverrideS &o = stream(stream_)->config.egressOverride;
        EXPECT_EQ(o.enable[KVT_PTP_STREAM_OVR_PRIORITY1], 1u);
        EXPECT_EQ(o.priority1, 77u);
        EXPECT_EQ(o.offsetScaledLogVariance, 0x4321u);
        EXPECT_EQ(o.minorSdoId, 0x34u); /* its low byte kept */
        EXPECT_EQ(o.minorVersionPTP, 3u); /* its low four bits kept */
    }
    /* The Announce the stream would send carries them. */
    kvt_PtpV2MsgAnncS a{};
    ASSERT_EQ(kvt_PtpStreamEgressAnncDataGet(stream_, &a), KVT_OK);
    EXPECT_EQ(a.grandmasterPriority1, 77u);
    EXPECT_EQ(a.grandmasterClockQuality.offsetScaledLogVariance, 0x4321u);

    // Output is captured around the one call and ended before any matcher runs, so text printed by
    // a failing check can't mix with the table.
    CaptureStdout();
    EXPECT_EQ(kvt_PtpStreamEgressOverrideShow(stream_), KVT_OK);
    const std::string text = GetCapturedStdout();
    EXPECT_THAT(text, testing::StartsWith("\nEgress Override Param:   Override    Value\n"));
    EXPECT_THAT(text, HasSubstr("                   Priority1:      T        77\n"));
    EXPECT_THAT(text, HasSubstr("             Offset Variance:      T        0x4321\n"));
    // Never set, so the row shows F. Its value is left out of the match because it is not this
    // test's to fix.
    EXPECT_THAT(text, HasSubstr("                   Priority2:      F        "));
    /* Shown in the table's order: minorSdoId right after the first. */
    EXPECT_LT(text.find("transportSpecific/majorSdoId"), text.find("minorSdoId"));
    // find gives the first position of each name, so a smaller result means an earlier row.
    EXPECT_LT(text.find("minorSdoId"), text.find("Domain"));
    EXPECT_LT(text.find("Priority2"), text.find("GM Clock Class"));

    /* Cleared by a NULL value: the clock's own priority goes out again. */
    ASSERT_EQ(kvt_PtpStreamEgressOverrideAnncFieldSet(stream_, KVT_PTP_STREAM_OVR_PRIORITY1, nullptr), KVT_OK);
    ASSERT_EQ(kvt_PtpStreamEgressAnncDataGet(stream_, &a), KVT_OK);
    EXPECT_NE(a.grandmasterPriority1, 77u);

    /* Refusals: an id above 19, a boolean above 1, no stream. */
    v = {};
    v.boolean = static_cast<kvt_BooleanE>(2);
    EXPECT_EQ(kvt_PtpStreamEgressOverrideAnncFieldSet(stream_, 20, &v), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpStreamEgressOverrideAnncFieldSet(stream_, KVT_PTP_STREAM_OVR_TIME_TRACEABLE, &v),
              KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpStreamEgressOverrideAnncFieldSet(120, KVT_PTP_STREAM_OVR_PRIORITY1, nullptr), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpStreamEgressOverrideShow(120), KVT_PARAMETER_INVALID);
    // Taken only after the last call above. The refused boolean must have left its enable flag at
    // 0, not half set.
    Lock l(clock);
    EXPECT_EQ(stream(stream_)->config.egressOverride.enable[KVT_PTP_STREAM_OVR_TIME_TRACEABLE], 0u);
}

TEST_F(PtpEgressOverride, ClockTableAsSet)
{
    kvt_PtpEgressOverrideValueU v{};
    v.u8 = 6;
    ASSERT_EQ(kvt_PtpClockEgressOverrideSet(0, KVT_PTP_EGRESS_OVERRIDE_CLOCK_CLASS, &v), KVT_OK);
    v = {};
    // A negative value shows that the signed member is stored and printed as signed: the row reads
    // -3, not a large unsigned number.
    v.s16 = -3;
    ASSERT_EQ(kvt_PtpClockEgressOverrideSet(0, KVT_PTP_EGRESS_OVERRIDE_CURRENT_UTC_OFFSET, &v), KVT_OK);
    v = {};
    v.u16 = 0x12;
    ASSERT_EQ(kvt_PtpClockEgressOverrideSet(0, KVT_PTP_EGRESS_OVERRIDE_STEPS_REMOVED, &v), KVT_OK);
    CaptureStdout();
    EXPECT_EQ(kvt_PtpClockEgressOverrideShow(0), KVT_OK);
    const std::string text = GetCapturedStdout();
    EXPECT_THAT(text, testing::StartsWith("\nEgress Override Param:   Override   Value\n---"));
    EXPECT_THAT(text, HasSubstr("               Clock Class:      T        6\n"));
    EXPECT_THAT(text, HasSubstr("        Current UTC Offset:      T        -3\n"));
    EXPECT_THAT(text, HasSubstr("             Steps Removed:      T        0x12\n"));
    // A row that was never set still appears, with F and the value 0.
    EXPECT_THAT(text, HasSubstr("                 Priority1:      F        0\n"));
    EXPECT_EQ(kvt_PtpClockEgressOverrideShow(1), KVT_PARAMETER_INVALID);
}

} // namespace
