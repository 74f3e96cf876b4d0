/* Telecom common data: the QL tables and conversions, the least loss
 * timeout of a grant, the loss monitors, wait-to-restore, and the telecom
 * data of a unicast master entry as the engine drives it on a G.8265.1
 * clock. */
#include <gtest/gtest.h>

#include <string>

#include "kvt_OsSema.h"
#include "kvt_PtpFmt.h"
#include "kvt_PtpProfiles.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpSyncDelay.h"
#include "kvt_PtpTelecom.h"
#include "kvt_TestPtpUniNeg.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

/* The clock mutex for the time of a scope, as the clock task holds it. */
class kvt_TestClockLock {
public:
    // The mutex is held from here to the end of the enclosing braces. The tests close that scope
    // before they go back to calls that take a stream handle.
    explicit kvt_TestClockLock(kvt_PtpClockS *c) : clock_(c) { osMutexTake(clock_->mutex); }
    ~kvt_TestClockLock() { osMutexGive(clock_->mutex); }
    // A copy would give the same mutex back a second time when it is destroyed, so copying is
    // ruled out.
    kvt_TestClockLock(const kvt_TestClockLock &) = delete;
    kvt_TestClockLock &operator=(const kvt_TestClockLock &) = delete;

private:
    kvt_PtpClockS *clock_;
};

/* ---- QL tables ---- */

struct QlCase {
    uint8_t clockClass;
    uint32_t row;
    // 255 marks a row that has no SSM code; real codes are 0 to 15.
    uint32_t ssm;
    const char *optionI;
    const char *optionII;
    const char *optionIII;
};

// Even classes from 80 to 110 map to row (class - 80) / 2, so 90 gives row 5. Class 255 has row 16
// to itself, and the odd, too large and too small classes tried here share row 17. The SSM codes
// do not follow the row order, which is why they are listed one by one.
const QlCase QL_CASES[] = {
    {80, 0, 1, "QL-INV1", "QL-PRS", "QL-INV1"},
    {82, 1, 0, "QL-INV0", "QL-STU", "QL-UNK"},
    {84, 2, 2, "QL-PRC", "QL-INV2", "QL-INV2"},
    {86, 3, 7, "QL-INV7", "QL-ST2", "QL-INV7"},
    {88, 4, 3, "QL-INV3", "QL-INV3", "QL-INV3"},
    {90, 5, 4, "QL-SSU-A", "QL-TNC", "QL-INV4"},
    {92, 6, 5, "QL-INV5", "QL-INV5", "QL-INV5"},
    {94, 7, 6, "QL-INV6", "QL-INV6", "QL-INV6"},
    {96, 8, 8, "QL-SSU-B", "QL-INV8", "QL-INV8"},
    {98, 9, 9, "QL-INV9", "QL-INV9", "QL-INV9"},
    {100, 10, 13, "QL-INV13", "QL-ST3E", "QL-INV13"},
    {102, 11, 10, "QL-INV10", "QL-ST3", "QL-INV10"},
    {104, 12, 11, "QL-SEC", "QL-INV11", "QL-SEC"},
    {106, 13, 12, "QL-INV12", "QL-SMC", "QL-INV12"},
    {108, 14, 14, "QL-INV14", "QL-PROV", "QL-INV14"},
    {110, 15, 15, "QL-DNU", "QL-DUS", "QL-INV15"},
    {255, 16, 255, "QL-DNU", "QL-DNU", "QL-DNU"},
    {81, 17, 255, "QL-undef", "QL-undef", "QL-undef"},
    {112, 17, 255, "QL-undef", "QL-undef", "QL-undef"},
    {6, 17, 255, "QL-undef", "QL-undef", "QL-undef"},
    {0, 17, 255, "QL-undef", "QL-undef", "QL-undef"},
};

TEST(TelecomQl, ClassToRowTable)
{
    for (const QlCase &c : QL_CASES) {
        SCOPED_TRACE(c.clockClass);
        const kvt_PtpTelecomClassQlS *row = kvt_PtpTelecomClassToQlRow(c.clockClass);
        // An undefined class still yields a row, the QL-undef one, so a null result is an error
        // for every case of the table. The assertion stops the test before the row is read.
        ASSERT_NE(nullptr, row);
        EXPECT_EQ(c.row, kvt_PtpTelecomQlRowIndex(row));
        EXPECT_EQ(c.ssm, row->ssmCode);
        EXPECT_STREQ(c.optionI, kvt_PtpTelecomQlToStr(row->qlOptionI));
        EXPECT_STREQ(c.optionII, kvt_PtpTelecomQlToStr(row->qlOptionII));
        EXPECT_STREQ(c.optionIII, kvt_PtpTelecomQlToStr(row->qlOptionIII));
    }
}

TEST(TelecomQl, NamesAndTheirEnd)
{
    EXPECT_STREQ("QL-undef", kvt_PtpTelecomQlToStr(0));
    EXPECT_STREQ("QL-UNK", kvt_PtpTelecomQlToStr(16));
    // The QL-INV names form a run that starts at 17, so QL-INVn has the value 17 + n and the run
    // ends at 32. Value 33 is the last one with a name; from 34 on the text is ERROR.
    EXPECT_STREQ("QL-INV0", kvt_PtpTelecomQlToStr(17));
    EXPECT_STREQ("QL-INV15", kvt_PtpTelecomQlToStr(32));
    EXPECT_STREQ("QL-FAILED", kvt_PtpTelecomQlToStr(33));
    EXPECT_STREQ("ERROR", kvt_PtpTelecomQlToStr(34));
    EXPECT_STREQ("ERROR", kvt_PtpTelecomQlToStr(0xFFFFFFFFu));
}

TEST(TelecomQl, SsmToClockClassAndBack)
{
    // Indexed by SSM code: entry 4 is class 90, whose row carries SSM 4 again. The loop checks
    // this round trip for all 16 codes.
    const uint8_t expected[16] = {82, 80, 84, 88, 90, 92, 94, 86, 96, 98, 102, 104, 106, 100, 108, 110};
    for (uint32_t ssm = 0; ssm < 16; ++ssm) {
        uint8_t cc = 0;
        ASSERT_EQ(KVT_OK, kvt_PtpTelecomSsmToClockClass(ssm, &cc));
        EXPECT_EQ(expected[ssm], cc);
        /* The inverse of the class table. */
        EXPECT_EQ(ssm, kvt_PtpTelecomClassToQlRow(cc)->ssmCode);
    }
    // 16 is the first value past the valid codes, and 255 is the marker of rows without a code, so
    // that marker cannot be converted back into a class.
    for (uint32_t bad : {16u, 255u, 0xFFFFFFFFu}) {
        // 77 is not a class the conversion gives for a valid code, so finding it unchanged shows
        // that a refused code leaves the output alone.
        uint8_t cc = 77;
        CaptureStdout();
        EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpTelecomSsmToClockClass(bad, &cc));
        const std::string out = GetCapturedStdout();
        EXPECT_NE(std::string::npos, out.find("Could not convert SSM QL=" + std::to_string(bad) + " to a clockClass."));
        EXPECT_EQ(77, cc);
    }
    // The capture only keeps the report of the null pointer out of the test log; its text is not
    // compared.
    testing::internal::CaptureStderr();
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpTelecomSsmToClockClass(1, nullptr));
    testing::internal::GetCapturedStderr();
}

/* ---- Least timeout and grants ---- */

TEST(TelecomTimeout, LeastTimeoutOfAnIntervalIsBounded)
{
    // The least timeout is twice the message interval, 2^(interval + 1) seconds, kept within 1 to
    // 255. Interval 3 gives 16 s; interval 7 would give 256 and is cut to 255; below -1 the result
    // stays at 1. The cases at 31, 32 and both ends of the int8_t range cover exponents too large
    // or too small for a plain shift.
    struct {
        int8_t interval;
        uint8_t least;
    } const cases[] = {{-128, 1}, {-7, 1}, {-1, 1}, {0, 2}, {1, 4}, {3, 16}, {4, 32},
                       {6, 128}, {7, 255}, {8, 255}, {31, 255}, {32, 255}, {127, 255}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.interval);
        EXPECT_EQ(c.least, kvt_PtpTelecomLeastTimeout(c.interval));
    }
}

kvt_PtpTelecomUmtEntryDataS appliedDefaults()
{
    kvt_PtpTelecomUmtEntryConfigS cfg{};
    // The order is init, check, apply, so the data is built from a configuration that has passed
    // the check. EXPECT is used because the ASSERT macros need a function that returns void.
    EXPECT_EQ(KVT_OK, kvt_PtpTelecomUmtEntryConfigStructInit(&cfg));
    EXPECT_EQ(KVT_OK, kvt_PtpTelecomUmtEntryConfigCheck(&cfg));
    kvt_PtpTelecomUmtEntryDataS d{};
    kvt_PtpTelecomUmtEntryConfigApply(&cfg, &d);
    return d;
}

TEST(TelecomTimeout, ApplyGivesTheDefaults)
{
    const kvt_PtpTelecomUmtEntryDataS d = appliedDefaults();
    EXPECT_EQ(255, d.localPriority);
    EXPECT_EQ(KVT_PTP_G8265P1_QL_ROW_DEFAULT, kvt_PtpTelecomQlRowIndex(d.qlRow));
    // These five monitors work from message counters and so also start with a last count of 0. The
    // combined Sync or Follow_Up monitor is checked apart from them, as it is reloaded by a call.
    for (const kvt_PtpTelecomLossMonS *m : {&d.sync, &d.followUp, &d.delayResp, &d.pdelayResp, &d.pdelayFollowUp}) {
        EXPECT_EQ(8, m->timeout);
        EXPECT_EQ(8, m->countdown);
        EXPECT_EQ(0u, m->lastCount);
    }
    EXPECT_EQ(8, d.syncOrFollowUp.timeout);
    EXPECT_EQ(8, d.syncOrFollowUp.countdown);
    EXPECT_EQ(30, d.lossTimeStamps.reload);
    EXPECT_EQ(30, d.lossTimeStamps.countdown);
    EXPECT_EQ(0u, d.wtrRemaining);
    EXPECT_EQ(0u, d.wtrActive);
    EXPECT_EQ(0u, d.wtrArmed);
}

TEST(TelecomTimeout, GrantRaisesTheTimeoutsOfItsType)
{
    /* Sync at -4 with 8 configured: unchanged. */
    kvt_PtpTelecomUmtEntryDataS d = appliedDefaults();
    // Interval -4 needs only 1 s, less than the 8 s configured. A grant can raise a timeout but
    // does not lower it.
    kvt_PtpTelecomMsgTimeoutCheck(&d, KVT_PTP_V2_MSG_SYNC, -4, nullptr);
    EXPECT_EQ(8, d.sync.timeout);
    /* Sync at 3: 16, a running countdown reloaded, one at 0 stays, a
     * monitor switched off stays off; Delay_Resp untouched. */
    d.sync.countdown = 2;
    d.followUp.countdown = 0;
    d.syncOrFollowUp.timeout = 0;
    d.syncOrFollowUp.countdown = 0;
    // Interval 3 needs 2^4 = 16 s, more than the 8 s in force. A Sync grant also covers Follow_Up
    // and the combined monitor. A countdown already at 0 has run out and must not be restarted by
    // a grant, and a timeout of 0 means switched off.
    kvt_PtpTelecomMsgTimeoutCheck(&d, KVT_PTP_V2_MSG_SYNC, 3, nullptr);
    EXPECT_EQ(16, d.sync.timeout);
    EXPECT_EQ(16, d.sync.countdown);
    EXPECT_EQ(16, d.followUp.timeout);
    EXPECT_EQ(0, d.followUp.countdown);
    EXPECT_EQ(0, d.syncOrFollowUp.timeout);
    EXPECT_EQ(0, d.syncOrFollowUp.countdown);
    EXPECT_EQ(8, d.delayResp.timeout);
    /* Delay_Resp at 4 and Pdelay_Resp at 5; Announce changes nothing; an
     * interval of 9 cannot shift past the byte. */
    kvt_PtpTelecomMsgTimeoutCheck(&d, KVT_PTP_V2_MSG_DELAY_RESP, 4, nullptr);
    EXPECT_EQ(32, d.delayResp.timeout);
    EXPECT_EQ(32, d.delayResp.countdown);
    kvt_PtpTelecomMsgTimeoutCheck(&d, KVT_PTP_V2_MSG_PDELAY_RESP, 5, nullptr);
    EXPECT_EQ(64, d.pdelayResp.timeout);
    EXPECT_EQ(64, d.pdelayFollowUp.timeout);
    // A copy of the whole record, so that a change to any field by an Announce grant would show
    // up, not just a change to the timeouts.
    const kvt_PtpTelecomUmtEntryDataS before = d;
    kvt_PtpTelecomMsgTimeoutCheck(&d, KVT_PTP_V2_MSG_ANNOUNCE, 4, nullptr);
    EXPECT_EQ(0, memcmp(&before, &d, sizeof d));
    // Interval 9 would need 1024 s, so the timeout stops at 255, the most its byte can hold.
    kvt_PtpTelecomMsgTimeoutCheck(&d, KVT_PTP_V2_MSG_SYNC, 9, nullptr);
    EXPECT_EQ(255, d.sync.timeout);
    kvt_PtpTelecomMsgTimeoutCheck(nullptr, KVT_PTP_V2_MSG_SYNC, 3, nullptr);
}

TEST(TelecomBmcaData, AnnounceSetsTheRowAndTheValues)
{
    kvt_PtpTelecomUmtEntryDataS d = appliedDefaults();
    // The trace line is compared as well, so the receive module has to be at level 1 during the
    // call and is put back to 0 right after it.
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_RX, 1);
    CaptureStdout();
    kvt_PtpTelecomBmcaDataUpdate(&d, 84, 3);
    const std::string out = GetCapturedStdout();
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_RX, 0);
    EXPECT_NE(std::string::npos, out.find("kvt_PtpTelecomBmcaDataUpdate(): 2: clockClass(84) pQuality=1")) << out;
    EXPECT_EQ(84, d.clockClass);
    EXPECT_EQ(3, d.stepsRemoved);
    EXPECT_EQ(KVT_PTP_TELECOM_QL_PRC, d.qlRow->qlOptionI);
}

/* ---- The engine's G.8265.1 clock with a unicast master entry ---- */

class Telecom : public kvt_TestUniNegFixture {
protected:
    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override
    {
        cc.profile = KVT_PTP_PROFILE_G8265_1;
        cc.defaultDS.domainNumber = 4;
        cc.defaultDS.slaveOnly = KVT_TRUE;
        cc.defaultDS.clockQuality.clockClass = 255;
    }
    void SetUp() override
    {
        // The profiles are registered before the base SetUp, because the clock record of this
        // fixture asks for the G.8265.1 profile.
        kvt_PtpProfilesRegister();
        kvt_TestUniNegFixture::SetUp();
        // A failed ASSERT or a skip in the base SetUp only returns from that function, so it has
        // to be tested here before the port handle is used.
        if (HasFatalFailure() || IsSkipped())
            return;
        kvt_PtpUmtEntryS e{};
        ASSERT_EQ(KVT_OK, kvt_PtpUmtEntryStructInit(&e));
        e.streamCreate.portHandle = ph;
        e.streamCreate.destAddr = kvt_TestIpv4(10, 0, 6, 1);
        ASSERT_EQ(KVT_OK, kvt_PtpUmtEntryAdd(&e, &h));
        s = stream(h);
        ASSERT_NE(nullptr, s);
        kvt_PtpUmtTblEntryS *entry = kvt_PtpUmtEntryOfStream(s);
        ASSERT_NE(nullptr, entry);
        // This points into the table entry itself, so the tests see what the engine writes without
        // fetching it again, and a value written through it is what the engine reads next.
        d = kvt_PtpTelecomDataOf(&entry->telecomData);
    }
    void TearDown() override
    {
        kvt_TestUniNegFixture::TearDown();
        // The ops are cleared after the base TearDown, so the fixture is still torn down with them
        // in place. Left set, they would carry over into later tests of the same process.
        kvt_PtpUmtTelecomOpsSet(nullptr);
        kvt_PtpFmtTelecomOpsSet(nullptr);
        kvt_PtpSyncDelayOpsSet(nullptr);
    }
    /* One second of the stream's PTSF check, under the clock mutex. */
    void second()
    {
        // Tests advance time by calling this once per simulated second, so no test has to wait for
        // a loss timeout.
        kvt_TestClockLock l(clock);
        kvt_PtpStreamPtsfCheck(s);
    }
    uint32_t flag(kvt_PtsfFlagE f) { return kvt_PtsfFlagGet(h, f); }

    kvt_PtpStreamHandleT h = 0;
    kvt_PtpStreamS *s = nullptr;
    kvt_PtpTelecomUmtEntryDataS *d = nullptr;
};

TEST_F(Telecom, EntryAddAppliesTheTelecomDataAndTheStatusShowsIt)
{
    EXPECT_EQ(255, d->localPriority);
    EXPECT_EQ(KVT_PTP_G8265P1_QL_ROW_DEFAULT, kvt_PtpTelecomQlRowIndex(d->qlRow));
    EXPECT_EQ(30, d->lossTimeStamps.reload);
    uint8_t ssm = 0;
    // KVT_FALSE makes the access a read. Before an Announce has been taken the entry sits on the
    // default row, which has no SSM code and therefore reads 255.
    EXPECT_EQ(KVT_OK, kvt_PtpUmtParamAccess(h, KVT_PTP_UMT_PARAM_QL, KVT_FALSE, &ssm));
    EXPECT_EQ(255, ssm);
    {
        kvt_TestClockLock l(clock);
        kvt_PtpUmtTelecomAnncTake(s, 90, 2);
    }
    EXPECT_EQ(KVT_OK, kvt_PtpUmtParamAccess(h, KVT_PTP_UMT_PARAM_QL, KVT_FALSE, &ssm));
    // Class 90 selects row 5, whose SSM code is 4.
    EXPECT_EQ(4, ssm);
    kvt_PtpUmtEntryStatusS st{};
    ASSERT_EQ(KVT_OK, kvt_PtpUmtEntryStatusGet(h, &st));
    kvt_PtpTelecomClassQlS row{};
    // The status carries the row as plain storage, so it is copied into a typed record before its
    // fields are read.
    memcpy(&row, st.qlRow, sizeof row);
    EXPECT_EQ(4u, row.ssmCode);
    EXPECT_EQ(KVT_PTP_TELECOM_QL_SSU_A, row.qlOptionI);
    /* Local priority and loss time-out setters reach the telecom data. */
    EXPECT_EQ(KVT_OK, kvt_PtpUmtEntryLocalPrioritySet(h, 9));
    EXPECT_EQ(9, d->localPriority);
    EXPECT_EQ(KVT_OK, kvt_PtpUmtEntryDelayRespTimeoutSet(h, 3));
    EXPECT_EQ(3, d->delayResp.timeout);
    // Setting a timeout also restarts the countdown with the new value, so a shorter limit takes
    // effect at once.
    EXPECT_EQ(3, d->delayResp.countdown);
    EXPECT_EQ(KVT_OK, kvt_PtpUmtEntrySyncOrFollowUpTimeoutSet(h, 5));
    EXPECT_EQ(5, d->syncOrFollowUp.timeout);
}

TEST_F(Telecom, QualificationFollowsTheQl)
{
    // With no Announce taken yet the entry qualifies, although its QL has no SSM code.
    EXPECT_EQ(KVT_TRUE, kvt_PtpTelecomStreamUmtCheck(s));
    EXPECT_EQ(KVT_TRUE, kvt_PtpFmtEntryQualifyUmt(s));
    for (uint8_t dnu : {uint8_t{110}, uint8_t{255}}) {
        {
            kvt_TestClockLock l(clock);
            kvt_PtpUmtTelecomAnncTake(s, dnu, 1);
        }
        EXPECT_EQ(KVT_FALSE, kvt_PtpTelecomStreamUmtCheck(s));
        EXPECT_EQ(KVT_FALSE, kvt_PtpFmtEntryQualifyUmt(s));
    }
    {
        kvt_TestClockLock l(clock);
        // QL-PRC makes the entry qualify again, so the disqualification follows the latest
        // Announce and is not latched.
        kvt_PtpUmtTelecomAnncTake(s, 84, 1);
    }
    EXPECT_EQ(KVT_TRUE, kvt_PtpFmtEntryQualifyUmt(s));
    /* A stream without an entry always passes. */
    const kvt_PtpStreamHandleT plain = streamCreate(kvt_TestStreamRecord(ph, 3));
    EXPECT_EQ(KVT_TRUE, kvt_PtpTelecomStreamUmtCheck(stream(plain)));
}

TEST_F(Telecom, SyncLossOfThreeSecondsRaisesOnTheThirdSecondAndClearsOnTheNextSync)
{
    ASSERT_EQ(KVT_OK, kvt_PtpUmtEntrySyncTimeoutSet(h, 3));
    {
        kvt_TestClockLock l(clock);
        s->counters.msg[KVT_PTP_V2_MSG_SYNC].accepted = 5; /* Sync arrived: reload */
    }
    // The accepted count of 5 differs from the last count of 0, so this second reloads the
    // countdown to 3. The next two seconds bring it to 2 and 1, and the one after them reaches 0
    // and raises the flag.
    second();
    EXPECT_EQ(3, d->sync.countdown);
    EXPECT_EQ(0u, flag(KVT_PTSF_LOSS_SYNC));
    second();
    second();
    EXPECT_EQ(0u, flag(KVT_PTSF_LOSS_SYNC));
    second();
    EXPECT_EQ(1u, flag(KVT_PTSF_LOSS_SYNC)) << "third second without Sync";
    second();
    EXPECT_EQ(1u, flag(KVT_PTSF_LOSS_SYNC));
    {
        kvt_TestClockLock l(clock);
        s->counters.msg[KVT_PTP_V2_MSG_SYNC].accepted++;
    }
    // One more accepted Sync is enough: the same check that sees the new count reloads the
    // countdown and clears the flag.
    second();
    EXPECT_EQ(0u, flag(KVT_PTSF_LOSS_SYNC));
    EXPECT_EQ(3, d->sync.countdown);
    /* A monitor switched off keeps its flag down. */
    ASSERT_EQ(KVT_OK, kvt_PtpUmtEntryFollowUpTimeoutSet(h, 0));
    // With the six seconds before it, this loop makes 16 seconds without Delay_Resp, enough for
    // its default of 8 to run out, while Follow_Up with a timeout of 0 stays quiet.
    for (int i = 0; i < 10; ++i)
        second();
    EXPECT_EQ(0u, flag(KVT_PTSF_LOSS_FOLLOW_UP));
    EXPECT_EQ(1u, flag(KVT_PTSF_LOSS_DELAY_RESP)) << "the default 8 s ran out";
}

TEST_F(Telecom, SyncOrFollowUpCountsDownAndIsReloadedByAPair)
{
    ASSERT_EQ(KVT_OK, kvt_PtpUmtEntrySyncOrFollowUpTimeoutSet(h, 2));
    {
        kvt_TestClockLock l(clock);
        // Starts from a known countdown: the first second leaves 1, the second one reaches 0 and
        // raises the flag.
        d->syncOrFollowUp.countdown = 2;
    }
    second();
    EXPECT_EQ(0u, flag(KVT_PTSF_LOSS_SYNC_OR_FOLLOW_UP));
    second();
    EXPECT_EQ(1u, flag(KVT_PTSF_LOSS_SYNC_OR_FOLLOW_UP));
    {
        kvt_TestClockLock l(clock);
        kvt_PtpSyncDelayOpsS ops{};
        kvt_PtpSyncDelayOpsGet(&ops);
        // Calling through the fetched ops tests the hook that was registered, not just the
        // function behind it. The reload sets the countdown back to 2, and the flag is checked
        // after the next second.
        ops.syncOrFollowUpReload(s); /* what a completed two-step pair calls */
    }
    EXPECT_EQ(2, d->syncOrFollowUp.countdown);
    second();
    EXPECT_EQ(0u, flag(KVT_PTSF_LOSS_SYNC_OR_FOLLOW_UP));
    /* A stream without an entry is left alone. */
    const kvt_PtpStreamHandleT plain = streamCreate(kvt_TestStreamRecord(ph, 3));
    kvt_PtpTelecomSyncOrFollowUpTimeoutReload(stream(plain));
    kvt_PtpTelecomSyncOrFollowUpTimeoutReload(nullptr);
}

TEST_F(Telecom, LossTimeStampsMaskFollowsTheTimingContracts)
{
    second();
    // Without a timing contract each second puts the countdown back to 30, so it cannot run out.
    EXPECT_EQ(30, d->lossTimeStamps.countdown);
    uint32_t idx = 0;
    ASSERT_EQ(KVT_OK, kvt_PtpV2MessageTypeToIndex(KVT_PTP_V2_MSG_SYNC, &idx));
    {
        kvt_TestClockLock l(clock);
        // Stands in for a granted Sync contract. 100 s is well above the 30 s of the mask, so the
        // contract outlasts the countdown.
        s->unicastData.rx[idx].secondsRemaining = 100;
    }
    for (int i = 0; i < 29; ++i)
        second();
    EXPECT_EQ(1, d->lossTimeStamps.countdown);
    second();
    EXPECT_EQ(0, d->lossTimeStamps.countdown);
    {
        kvt_TestClockLock l(clock);
        s->unicastData.rx[idx].secondsRemaining = 0;
    }
    // Once no contract has time left, the next check reloads the mask from 0 to 30, ready for a
    // new contract.
    second();
    EXPECT_EQ(30, d->lossTimeStamps.countdown);
}

TEST_F(Telecom, GrantRaisesTheEntrysTimeouts)
{
    {
        kvt_TestClockLock l(clock);
        // The same raise to 16 s as in the direct test, this time by way of the stream and the
        // hook, to show that the grant reaches the data of the right entry.
        kvt_PtpUmtTelecomGrantTake(s, KVT_PTP_V2_MSG_SYNC, 3);
    }
    EXPECT_EQ(16, d->sync.timeout);
    EXPECT_EQ(16, d->sync.countdown);
    EXPECT_EQ(16, d->followUp.timeout);
    EXPECT_EQ(8, d->delayResp.timeout);
}

TEST_F(Telecom, WaitToRestoreArmStartTickAndExpiry)
{
    /* Never armed: nothing. */
    EXPECT_EQ(KVT_OK, kvt_PtpUmtEntryWtrStart(h, 25));
    // Starting an entry that was not armed returns KVT_OK but changes nothing, and a timer that is
    // not running counts as expired.
    EXPECT_EQ(KVT_FALSE, kvt_PtpG8265p1WtrActiveGet(d));
    EXPECT_EQ(KVT_TRUE, kvt_PtpG8265p1WtrExpired(d));
    /* Armed, 0 seconds: active, no flag, expired at once. */
    kvt_PtpG8265p1WtrArm(d);
    // Arming survives a start: the 25 s start further down works without arming again.
    EXPECT_EQ(KVT_OK, kvt_PtpUmtEntryWtrStart(h, 0));
    EXPECT_EQ(KVT_TRUE, kvt_PtpG8265p1WtrActiveGet(d));
    EXPECT_EQ(KVT_TRUE, kvt_PtpG8265p1WtrExpired(d));
    EXPECT_EQ(0u, flag(KVT_PTSF_WAIT_TO_RESTORE_ACTIVE));
    /* 25 seconds: flag raised, remaining traced at 20, 10 and 0, flag
     * cleared on the tick after 0. */
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_BMC, 2);
    CaptureStdout();
    EXPECT_EQ(KVT_OK, kvt_PtpUmtEntryWtrStart(h, 25));
    EXPECT_EQ(1u, flag(KVT_PTSF_WAIT_TO_RESTORE_ACTIVE));
    EXPECT_EQ(KVT_FALSE, kvt_PtpG8265p1WtrExpired(d));
    // The 25 ticks take the remaining time from 25 to 0. The timer then counts as expired but the
    // flag is still up; it takes a 26th tick to clear it.
    for (int i = 0; i < 25; ++i) {
        kvt_TestClockLock l(clock);
        kvt_PtpUmtTelecomWtrTick(s);
    }
    EXPECT_EQ(0u, d->wtrRemaining);
    EXPECT_EQ(KVT_TRUE, kvt_PtpG8265p1WtrExpired(d));
    EXPECT_EQ(1u, flag(KVT_PTSF_WAIT_TO_RESTORE_ACTIVE));
    {
        kvt_TestClockLock l(clock);
        kvt_PtpUmtTelecomWtrTick(s);
    }
    const std::string out = GetCapturedStdout();
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_BMC, 0);
    EXPECT_EQ(0u, flag(KVT_PTSF_WAIT_TO_RESTORE_ACTIVE));
    const std::string hs = std::to_string(h);
    EXPECT_NE(std::string::npos, out.find("Stream=" + hs + ": (G.8265.1) Wait to Restore timer started (25 sec)."));
    for (int left : {20, 10, 0})
        EXPECT_NE(std::string::npos,
                  out.find("Stream " + hs + ": (G.8265.1) Wait to Restore expires in " + std::to_string(left) + " sec."))
            << left;
    // The remaining time is traced at multiples of ten only. The starting value of 25 appears in
    // the start message and not as an expiry line.
    EXPECT_EQ(std::string::npos, out.find("expires in 15 sec."));
    EXPECT_EQ(std::string::npos, out.find("expires in 25 sec."));
    // The active mark is separate from expiry, as the 0 s start showed, and is dropped by this
    // explicit call.
    kvt_PtpG8265p1WtrActiveClear(d);
    EXPECT_EQ(KVT_FALSE, kvt_PtpG8265p1WtrActiveGet(d));
}

} // namespace
