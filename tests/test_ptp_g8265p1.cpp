/* G.8265.1 row: checks strict and not strict with their texts, stream
 * defaults, the QL hold-off, the master-selection record, the application
 * operations (QL, squelch, hold-off, wait-to-restore) and the displays. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kvt_PtpFmt.h"
#include "kvt_PtpG8265p1.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpProfiles.h"
#include "kvt_PtpStreamTimer.h"
#include "kvt_PtpUtil.h"
#include "kvt_PtpSyncDelay.h"
#include "kvt_PtpTimer.h"
#include "kvt_TestLogFile.h"
#include "kvt_TestPtpUniNeg.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

bool has(const std::string &out, const std::string &text)
{
    return out.find(text) != std::string::npos;
}

TEST(G8265p1Checks, ClockClassQueryIntervalAndDuration)
{
    struct Case {
        uint8_t cls;
        kvt_BooleanE strict;
        kvt_StatusE status;
        bool second;
    };
    // Class 81 lies between the accepted 80 and 160 and is still refused, so the check is no plain
    // range. Refused classes pass when not strict, with a second line of text.
    const Case cases[] = {
        {80, KVT_TRUE, KVT_OK, false},  {160, KVT_TRUE, KVT_OK, false}, {255, KVT_TRUE, KVT_OK, false},
        {13, KVT_TRUE, KVT_PARAMETER_INVALID, false}, {13, KVT_FALSE, KVT_OK, true},
        {81, KVT_TRUE, KVT_PARAMETER_INVALID, false}, {162, KVT_FALSE, KVT_OK, true},
    };
    for (const Case &c : cases) {
        kvt_PtpClockQualityS q{c.cls, 0xFE, 0xFFFF};
        CaptureStdout();
        EXPECT_EQ(c.status, kvt_PtpG8265p1ClockClassCheck(&q, c.strict)) << int(c.cls);
        const std::string out = GetCapturedStdout();
        // The check passes judgement but does not correct: a class let through when not strict
        // stays as it was.
        EXPECT_EQ(c.cls, q.clockClass);
        // The first line is due for a refusal and for a tolerated violation alike. Class 13 not
        // strict returns OK with second set, so both lines are expected; class 80 prints neither.
        // The full stop after the number keeps 13 from matching a longer number.
        EXPECT_EQ(c.status != KVT_OK || c.second, has(out, "(G.8265.1) Invalid clockClass=" + std::to_string(c.cls) + "."));
        EXPECT_EQ(c.second, has(out, "(G.8265.1) Continuing with unsupported mode."));
    }
    // The same q serves both calls, which works because neither changes it; the last EXPECT
    // confirms that.
    int8_t q = -1;
    CaptureStdout();
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8265p1QueryIntervalCheck(&q, KVT_TRUE));
    EXPECT_TRUE(has(GetCapturedStdout(), "Invalid logQueryInterval=-1 (must be >0)."));
    CaptureStdout();
    EXPECT_EQ(KVT_OK, kvt_PtpG8265p1QueryIntervalCheck(&q, KVT_FALSE));
    EXPECT_TRUE(has(GetCapturedStdout(), "Parameter range violated. Continuing with unsupported mode."));
    EXPECT_EQ(-1, q);
    // Values sit at the edges of 60 to 1000: 59 is one too short, 1000 still passes strictly, and
    // 1001 passes only when not strict.
    uint32_t d = 59;
    CaptureStdout();
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8265p1UnicastDurationCheck(&d, KVT_TRUE));
    EXPECT_TRUE(has(GetCapturedStdout(), "Invalid uni-neg duration=59 (valid range: 60-1000)."));
    d = 1000;
    EXPECT_EQ(KVT_OK, kvt_PtpG8265p1UnicastDurationCheck(&d, KVT_TRUE));
    d = 1001;
    CaptureStdout();
    EXPECT_EQ(KVT_OK, kvt_PtpG8265p1UnicastDurationCheck(&d, KVT_FALSE));
    EXPECT_TRUE(has(GetCapturedStdout(), "Parameter range violated."));
    EXPECT_EQ(1001u, d);
}

TEST(G8265p1Checks, MessageIntervals)
{
    struct Case {
        uint32_t type;
        int8_t value;
        kvt_BooleanE strict;
        kvt_StatusE status;
        const char *text;
    };
    // Sync at -7 is the lowest accepted value and -8 the first refused; Announce is already
    // refused at -4, and Delay_Resp at 5 is one above the top. Pdelay_Req and management have no
    // range here, so even 100 passes silently. Types 5 and 14 are refused even when not strict:
    // leniency covers the value, not the message type.
    const Case cases[] = {
        {KVT_PTP_V2_MSG_SYNC, -7, KVT_TRUE, KVT_OK, nullptr},
        {KVT_PTP_V2_MSG_SYNC, -8, KVT_TRUE, KVT_PARAMETER_INVALID,
         "kvt_PtpTelecomLogIntvlCheck: Invalid log2 SYNC interval=-8 (G.8265.1 valid range: -7 to 4).\r\n"},
        {KVT_PTP_V2_MSG_SYNC, -8, KVT_FALSE, KVT_OK, "Parameter range violated. Continuing with unsupported mode."},
        {KVT_PTP_V2_MSG_ANNOUNCE, -4, KVT_TRUE, KVT_PARAMETER_INVALID, "(G.8265.1 valid range: -3 to 4)"},
        {KVT_PTP_V2_MSG_DELAY_RESP, 5, KVT_TRUE, KVT_PARAMETER_INVALID, "interval=5"},
        {KVT_PTP_V2_MSG_PDELAY_REQ, 100, KVT_TRUE, KVT_OK, nullptr},
        {KVT_PTP_V2_MSG_MANAGEMENT, 100, KVT_TRUE, KVT_OK, nullptr},
        {5, 0, KVT_FALSE, KVT_PARAMETER_INVALID, "kvt_PtpTelecomLogIntvlCheck: Message type"},
        {14, 0, KVT_FALSE, KVT_PARAMETER_INVALID, "(0xE) is invalid.\r\n"},
    };
    for (const Case &c : cases) {
        int8_t v = c.value;
        CaptureStdout();
        EXPECT_EQ(c.status, kvt_PtpTelecomLogIntvlCheck(c.type, &v, c.strict)) << c.type << " " << int(c.value);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(c.value, v) << "kept";
        // No text means that the call has to be silent. The test for nullptr is also needed
        // because has() would build a std::string from it, which is undefined.
        if (c.text != nullptr) {
            EXPECT_TRUE(has(out, c.text)) << c.text << "\n" << out;
        } else {
            EXPECT_EQ("", out);
        }
    }
    // The pointer error is reported on stderr, while the range texts above went to stdout, so the
    // other stream is captured.
    CaptureStderr();
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpTelecomLogIntvlCheck(KVT_PTP_V2_MSG_SYNC, nullptr, KVT_TRUE));
    EXPECT_TRUE(has(GetCapturedStderr(), "Invalid pointer: logIntvl"));
}

// Slave-only G.8265.1 clock in domain 4. Derived fixtures change the setup through members that
// the record hooks read during creation, so those members must be set before SetUp runs.
class G8265p1 : public kvt_TestUniNegFixture {
protected:
    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override
    {
        cc.profile = KVT_PTP_PROFILE_G8265_1;
        // Messages made by the tests have to carry this domain number too.
        cc.defaultDS.domainNumber = 4;
        cc.defaultDS.slaveOnly = KVT_TRUE;
        cc.defaultDS.clockQuality.clockClass = 255;
        // Read once, while the clock is being created; a later change of holdOff has no effect on
        // the clock.
        cc.telecom.qlHoldOffSec = holdOff;
    }
    void SetUp() override
    {
        // Registered before the base fixture creates a clock that uses one of these profiles.
        kvt_PtpProfilesRegister();
        kvt_TestUniNegFixture::SetUp();
    }
    void TearDown() override
    {
        // The base teardown runs first, with the telecom hooks still in place. They are then
        // cleared so that the next test in the process does not inherit them.
        kvt_TestUniNegFixture::TearDown();
        kvt_PtpUmtTelecomOpsSet(nullptr);
        kvt_PtpFmtTelecomOpsSet(nullptr);
        kvt_PtpSyncDelayOpsSet(nullptr);
    }
    void dsUpdate()
    {
        // The update runs with the clock mutex held. If taking it fails, the ASSERT returns before
        // the update and before a give that has no matching take.
        ASSERT_EQ(KVT_OK, kvt_PtpClockMutexTake(clock));
        kvt_PtpG8265p1ClockDsUpdate(clock);
        kvt_PtpClockMutexGive(clock, KVT_OK);
    }
    kvt_PtpStreamHandleT addMaster(uint8_t n)
    {
        // The init call fills the defaults, and only the port and the address are set over them.
        kvt_PtpUmtEntryS e{};
        EXPECT_EQ(KVT_OK, kvt_PtpUmtEntryStructInit(&e));
        e.streamCreate.portHandle = ph;
        e.streamCreate.destAddr = kvt_TestIpv4(10, 0, 6, n);
        // Starts as a value that is no stream handle, so a failed add does not look like stream 0.
        // The checks are EXPECT because a function that returns a value cannot use ASSERT.
        kvt_PtpStreamHandleT h = 0xFFFFFFFFu;
        EXPECT_EQ(KVT_OK, kvt_PtpUmtEntryAdd(&e, &h));
        return h;
    }
    // In seconds; 0 lets a new quality level through at the next update.
    uint32_t holdOff = 0;
};

TEST_F(G8265p1, PostCreateDefaultsAndStreamRetries)
{
    EXPECT_EQ(KVT_TRUE, clock->stackInitialRequest);
    EXPECT_EQ(KVT_TRUE, kvt_PtpG8265p1Data(clock)->outputsEnabled);
    // No grandmaster has been heard yet, so the level follows from the clock's own class 255.
    kvt_PtpTelecomClassQlS ql{};
    ASSERT_EQ(KVT_OK, kvt_PtpG8265p1ClockQlGet(0, &ql));
    EXPECT_EQ(KVT_PTP_TELECOM_QL_DNU, ql.qlOptionI) << "class 255";
    kvt_PtpStreamCreateS sc{};
    sc.portHandle = ph;
    ASSERT_EQ(KVT_OK, kvt_PtpProfileStreamStructInit(KVT_PTP_PROFILE_G8265_1, &sc));
    EXPECT_EQ(3u, sc.retryDenial.retries);
    EXPECT_EQ(60u, sc.retryDenial.lockoutSec);
    EXPECT_EQ(3u, sc.retryTimeout.retries);
    EXPECT_EQ(60u, sc.retryTimeout.lockoutSec);
    CaptureStderr();
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpG8265p1ClockQlGet(0, nullptr));
    EXPECT_TRUE(has(GetCapturedStderr(), "Invalid pointer: ql"));
    const kvt_PtpProfileInfoS *info = nullptr;
    ASSERT_EQ(KVT_OK, kvt_PtpProfileInfoGet(KVT_PTP_PROFILE_G8265_1, &info));
    EXPECT_EQ(0x00, info->profileIdentifier[3]);
    EXPECT_EQ(0x01, info->profileIdentifier[4]);
}

// The class is written straight into the parent data set, with no message or master selection
// involved. With a hold-off of 0 one update is enough: 84 reads as PRC, then 96 as SSU-B.
TEST_F(G8265p1, QlFollowsTheGrandmasterWithoutHoldOff)
{
    clock->parentDS.grandmasterClockQuality.clockClass = 84;
    dsUpdate();
    kvt_PtpTelecomClassQlS ql{};
    ASSERT_EQ(KVT_OK, kvt_PtpG8265p1ClockQlGet(0, &ql));
    EXPECT_EQ(KVT_PTP_TELECOM_QL_PRC, ql.qlOptionI);
    clock->parentDS.grandmasterClockQuality.clockClass = 96;
    dsUpdate();
    ASSERT_EQ(KVT_OK, kvt_PtpG8265p1ClockQlGet(0, &ql));
    EXPECT_EQ(KVT_PTP_TELECOM_QL_SSU_B, ql.qlOptionI);
}

class G8265p1HoldOff : public G8265p1 {
protected:
    void SetUp() override
    {
        // Must come before the base SetUp, which copies the value into the clock record.
        holdOff = 10;
        G8265p1::SetUp();
    }
};

// Walks one clock through the whole hold-off: locked, dropped, held, expired, and then the cases
// where no timer starts. Each stage builds on the state the one before left behind.
TEST_F(G8265p1HoldOff, DropKeepsTheOldQlUntilTheUpdateAfterExpiry)
{
    /* Locked to a PRC grandmaster through a parent stream: no hold-off. */
    clock->parentDS.grandmasterClockQuality.clockClass = 84;
    // Only the fact that gmStream is not null matters for this update. It points to a local
    // object, so it is cleared again right after.
    kvt_PtpStreamS fake{};
    clock->gmStream = &fake;
    dsUpdate();
    clock->gmStream = nullptr;
    kvt_PtpTelecomClassQlS ql{};
    /* The grandmaster drops (no parent stream): the timer starts, the QL stays. */
    clock->parentDS.grandmasterClockQuality.clockClass = 110;
    // The hold-off lines are trace output and appear only with the level raised; it goes back to 0
    // once the expiry line has been seen.
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_BMC, 2);
    CaptureStdout();
    dsUpdate();
    EXPECT_TRUE(has(GetCapturedStdout(), "Clock 0: QL Hold off timer started (10 sec)."));
    EXPECT_EQ(KVT_TRUE, kvt_PtpTimerActive(&clock->profileState.qlHoldOffTimer));
    ASSERT_EQ(KVT_OK, kvt_PtpG8265p1ClockQlGet(0, &ql));
    EXPECT_EQ(KVT_PTP_TELECOM_QL_PRC, ql.qlOptionI);
    // Another update while the timer runs must neither let the new level through nor end the
    // hold-off.
    dsUpdate();
    ASSERT_EQ(KVT_OK, kvt_PtpG8265p1ClockQlGet(0, &ql));
    EXPECT_EQ(KVT_PTP_TELECOM_QL_PRC, ql.qlOptionI) << "still held";
    /* The display shows the hold-off. */
    CaptureStdout();
    EXPECT_EQ(KVT_OK, kvt_PtpG8265p1ClockDataShow(clock));
    const std::string show = GetCapturedStdout();
    EXPECT_TRUE(has(show, "G.8265.1 (Telecom Profile - FREQUENCY) information:")) << show;
    EXPECT_TRUE(has(show, "QL (Option I):   QL-PRC")) << show;
    // The text is matched in two parts because the seconds left between them depend on how fast
    // the test runs.
    EXPECT_TRUE(has(show, "HOLD OFF ACTIVE (")) << show;
    EXPECT_TRUE(has(show, "/10 sec remaining)]")) << show;
    EXPECT_TRUE(has(show, "Output clock(s): ENABLED")) << show;
    /* Expiry (as the timer task counts it), then the next update. */
    ASSERT_EQ(KVT_OK, kvt_PtpClockMutexTake(clock));
    // Counting one expiry by hand saves the ten-second wait. The count alone does not change the
    // level; the next update reads it and acts.
    clock->profileState.qlHoldOffTimer.expiredCount = 1;
    kvt_PtpClockMutexGive(clock, KVT_OK);
    CaptureStdout();
    dsUpdate();
    EXPECT_TRUE(has(GetCapturedStdout(), "Clock 0: QL Hold off expired."));
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_BMC, 0);
    ASSERT_EQ(KVT_OK, kvt_PtpG8265p1ClockQlGet(0, &ql));
    EXPECT_EQ(KVT_PTP_TELECOM_QL_DNU, ql.qlOptionI);
    // The update that acted on the expiry also stopped the timer.
    EXPECT_EQ(KVT_FALSE, kvt_PtpTimerActive(&clock->profileState.qlHoldOffTimer));
    /* Hold-off 0: the QL changes at the next update. */
    ASSERT_EQ(KVT_OK, kvt_PtpG8265p1QlHoldOffSet(0, 0));
    clock->parentDS.grandmasterClockQuality.clockClass = 255;
    dsUpdate();
    ASSERT_EQ(KVT_OK, kvt_PtpG8265p1ClockQlGet(0, &ql));
    // Classes 110 and 255 both read as DNU in option I, so the SSM code is what shows that the
    // level has moved on.
    EXPECT_EQ(255u, ql.ssmCode);
    /* A hold-off does not start while the current row has no SSM code (255):
     * the QL stays until the hold-off is switched off or a parent appears. */
    ASSERT_EQ(KVT_OK, kvt_PtpG8265p1QlHoldOffSet(0, 10));
    // A better class arrives, but there is still no parent stream and the hold-off is 10 again: no
    // timer starts and the old level remains.
    clock->parentDS.grandmasterClockQuality.clockClass = 84;
    dsUpdate();
    EXPECT_EQ(KVT_FALSE, kvt_PtpTimerActive(&clock->profileState.qlHoldOffTimer));
    ASSERT_EQ(KVT_OK, kvt_PtpG8265p1ClockQlGet(0, &ql));
    EXPECT_EQ(255u, ql.ssmCode);
}

TEST_F(G8265p1, CandidateRecordFromTheEntrysTelecomData)
{
    const kvt_PtpStreamHandleT h = addMaster(1);
    {
        ASSERT_EQ(KVT_OK, kvt_PtpClockMutexTake(clock));
        // Puts class 84 and 3 steps into the table entry as if an Announce had brought them. It
        // changes the entry, so the clock mutex is held.
        kvt_PtpUmtTelecomAnncTake(stream(h), 84, 3);
        kvt_PtpClockMutexGive(clock, KVT_OK);
    }
    ASSERT_EQ(KVT_OK, kvt_PtpUmtEntryLocalPrioritySet(h, 7));
    kvt_PtsfFlagSet(h, KVT_PTSF_LOSS_SYNC, 1);
    kvt_PtpBmcaCandidateS c{};
    c.streamHandle = h;
    // Only the grandmaster identity is set in the comparison data and the rest stays zero. The 84
    // and the 3 expected below can therefore come from nowhere but the table entry.
    memset(c.compareData.grandmasterIdentity, 0x42, 8);
    kvt_PtpG8265p1CandidateDataS out{};
    // Goes through the profile layer, while the calls further down use the profile's own function
    // directly.
    ASSERT_EQ(KVT_OK, kvt_PtpProfileBmcaDataAdd(&c, &out));
    EXPECT_EQ(7, out.localPriority);
    EXPECT_EQ(84, out.clockClass);
    EXPECT_EQ(3, out.stepsRemoved);
    EXPECT_EQ(0x42, out.grandmasterIdentity[7]);
    // Flags are kept in 32-bit words: index by f / 32, bit by f % 32.
    EXPECT_NE(0u, out.ptsfFlags[KVT_PTSF_LOSS_SYNC / 32] & (1u << (KVT_PTSF_LOSS_SYNC % 32)));
    /* A stream without an entry: the three are 0 and it is traced. */
    const kvt_PtpStreamHandleT plain = streamCreate(kvt_TestStreamRecord(ph, 3));
    c.streamHandle = plain;
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    CaptureStdout();
    // A missing entry is traced but is no failure. The same out record is used again on purpose:
    // the 7 and 84 left in it must be overwritten with 0.
    ASSERT_EQ(KVT_OK, kvt_PtpG8265p1BmcaDataAdd(&c, &out));
    EXPECT_TRUE(has(GetCapturedStdout(), "kvt_PtpEventClockBmcaUpdate: Error: No UMT entry for stream " +
                                             std::to_string(plain)));
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    EXPECT_EQ(0, out.localPriority);
    EXPECT_EQ(0, out.clockClass);
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpG8265p1BmcaDataAdd(nullptr, &out));
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8265p1BmcaVpDataAdd(p, &out)) << "not virtual";
}

TEST_F(G8265p1, WaitToRestoreSetShortensOrStops)
{
    const kvt_PtpStreamHandleT a = addMaster(1);
    const kvt_PtpStreamHandleT b = addMaster(2);
    // Looks the telecom data up through the stream's table entry on each use.
    auto data = [&](kvt_PtpStreamHandleT h) {
        return kvt_PtpTelecomDataOf(&kvt_PtpUmtEntryOfStream(stream(h))->telecomData);
    };
    kvt_PtpG8265p1WtrArm(data(a));
    kvt_PtpG8265p1WtrArm(data(b));
    // One entry has more time left than the new setting of 60 and the other less, so a single call
    // shows both outcomes.
    ASSERT_EQ(KVT_OK, kvt_PtpUmtEntryWtrStart(a, 300));
    ASSERT_EQ(KVT_OK, kvt_PtpUmtEntryWtrStart(b, 20));
    CaptureStdout();
    // The new value works as a ceiling on running timers: 300 drops to 60, while 20 stays because
    // raising it would lengthen the wait. The setting itself becomes 60 for the clock.
    ASSERT_EQ(KVT_OK, kvt_PtpG8265p1WtrSet(0, 60));
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(has(out, "Stream " + std::to_string(a) + ": Reducing current WTR from 300 to 60.")) << out;
    EXPECT_FALSE(has(out, "Stream " + std::to_string(b) + ": Reducing"));
    EXPECT_EQ(60u, data(a)->wtrRemaining);
    EXPECT_EQ(20u, data(b)->wtrRemaining) << "a larger value leaves the entry alone";
    EXPECT_EQ(60u, clock->config.telecom.waitToRestoreSec);
    // Zero is more than a small ceiling: it ends the running wait on both entries.
    ASSERT_EQ(KVT_OK, kvt_PtpG8265p1WtrSet(0, 0));
    EXPECT_EQ(KVT_FALSE, kvt_PtpG8265p1WtrActiveGet(data(a)));
    EXPECT_EQ(KVT_FALSE, kvt_PtpG8265p1WtrActiveGet(data(b)));
}

/* A slave of two unicast masters, one per stream, the parent heard on the
 * first: the Announce receipt time-out of the second stream leaves the
 * parent's record qualified and best; the first stream's own time-out
 * disqualifies it and the other master takes first place. */
TEST_F(G8265p1, AnnounceTimeoutOfAnotherStreamKeepsTheParent)
{
    const kvt_PtpStreamHandleT ha = addMaster(1);
    const kvt_PtpStreamHandleT hb = addMaster(2);
    kvt_PtpStreamS *a = stream(ha);
    kvt_PtpStreamS *b = stream(hb);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Both masters share all but the last identity byte, which n replaces.
    auto identity = [](uint8_t n) {
        kvt_PtpPortIdentityS id = kvt_TestFarIdentity(1);
        id.clockIdentity[7] = n;
        return id;
    };
    /* Two Announce messages each (a qualification window), class 84 on a,
     * 96 on b. */
    auto hear = [&](kvt_PtpStreamS *on, uint8_t n, uint8_t clockClass) {
        kvt_PtpV2MsgHeaderS h{};
        h.messageType = KVT_PTP_V2_MSG_ANNOUNCE;
        // Same domain as the clock of this fixture.
        h.domainNumber = 4;
        h.sourcePortIdentity = identity(n);
        kvt_PtpV2MsgAnncS m{};
        // Both masters send the same priorities, accuracy and variance, so the clock class ranks
        // them: 84 comes before 96.
        m.grandmasterPriority1 = 128;
        m.grandmasterPriority2 = 128;
        m.grandmasterClockQuality.clockClass = clockClass;
        m.grandmasterClockQuality.clockAccuracy = 0xFE;
        m.grandmasterClockQuality.offsetScaledLogVariance = 0xFFFF;
        memcpy(m.grandmasterIdentity, h.sourcePortIdentity.clockIdentity, 8);
        for (int k = 0; k < 2; ++k)
            ASSERT_EQ(KVT_OK, kvt_PtpFmtEntryUpdate(kvt_PtpFmtOfClock(clock), &h, &m, on, &on->config.destAddr));
    };
    struct Record {
        bool found;
        bool qualified;
        bool best;
    };
    // A record is identified by stream and sender together. If none matches, all three fields are
    // false, so a false qualified also covers a record that is gone. Callers hold the clock lock
    // while the table is read.
    auto recordOf = [&](kvt_PtpStreamS *on, uint8_t n) {
        const kvt_PtpFmtS *t = kvt_PtpFmtOfClock(clock);
        const kvt_PtpPortIdentityS id = identity(n);
        for (uint16_t i = 0; i < t->activeCount; ++i)
            if (t->records[i].stream == on && kvt_PtpPortIdentityEqual(&t->records[i].data.sender, &id) == KVT_TRUE)
                return Record{true, t->records[i].qualified != 0, t->bestIndex == i};
        return Record{false, false, false};
    };
    // Calls the timer's handler directly on the stream's own receipt timer, so no real time
    // passes. The clock lock must be held by the caller.
    auto expire = [&](kvt_PtpStreamS *on) { kvt_PtpTimerAnnounceReceipt(&on->timers[ANNOUNCE_RECEIPT_TIMER]); };
    {
        Lock l(clock);
        hear(a, 0xA, 84);
        hear(b, 0xB, 96);
        ASSERT_EQ(KVT_OK, kvt_PtpFmtEntryQualify(kvt_PtpFmtOfClock(clock), a));
        ASSERT_EQ(KVT_OK, kvt_PtpFmtEntryQualify(kvt_PtpFmtOfClock(clock), b));
        // The parent is written by hand, since no master selection has run that would name it. The
        // time-out of b is then handled on a clock that has a as its parent.
        clock->parentDS.parentPortIdentity = identity(0xA);
    }
    {
        Lock l(clock);
        // Both records must be qualified and a must be best at this point, or the checks after the
        // time-outs would prove nothing.
        const Record ra = recordOf(a, 0xA), rb = recordOf(b, 0xB);
        ASSERT_TRUE(ra.found && ra.qualified && ra.best);
        ASSERT_TRUE(rb.found && rb.qualified && !rb.best);
    }

    /* The other master's stream times out: the parent stays. */
    {
        Lock l(clock);
        expire(b);
        const Record ra = recordOf(a, 0xA);
        EXPECT_TRUE(ra.qualified) << "the parent is not on the timed-out stream";
        EXPECT_TRUE(ra.best);
    }
    // The time-out still has its effect on the stream it belongs to, and on that one alone.
    EXPECT_EQ(1u, kvt_PtsfFlagGet(hb, KVT_PTSF_LOSS_ANNOUNCE)) << "the silent stream is marked";
    EXPECT_EQ(0u, kvt_PtsfFlagGet(ha, KVT_PTSF_LOSS_ANNOUNCE));

    /* The parent's own stream times out: it goes, the other master is first. */
    {
        Lock l(clock);
        // The time-out above hit b, so it has to be heard and qualified again; otherwise no other
        // master could take first place when a goes.
        hear(b, 0xB, 96);
        ASSERT_EQ(KVT_OK, kvt_PtpFmtEntryQualify(kvt_PtpFmtOfClock(clock), b));
        ASSERT_TRUE(recordOf(b, 0xB).qualified);
        expire(a);
        EXPECT_FALSE(recordOf(a, 0xA).qualified);
        EXPECT_TRUE(recordOf(b, 0xB).best);
    }
    EXPECT_EQ(1u, kvt_PtsfFlagGet(ha, KVT_PTSF_LOSS_ANNOUNCE));
}

TEST_F(G8265p1, SquelchEnableAndTheTelecomDisplay)
{
    CaptureStderr();
    // 2 is neither KVT_TRUE nor KVT_FALSE; the call refuses it and does not treat it as true.
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8265p1SquelchEventEnable(0, 2));
    EXPECT_TRUE(has(GetCapturedStderr(), "Invalid boolean value: enabled"));
    ASSERT_EQ(KVT_OK, kvt_PtpG8265p1SquelchEventEnable(0, KVT_TRUE));
    EXPECT_EQ(KVT_TRUE, clock->config.telecom.evtSquelchEn);
    ASSERT_EQ(KVT_OK, kvt_PtpG8265p1SquelchEventEnable(0, KVT_FALSE));
    EXPECT_EQ(KVT_FALSE, clock->config.telecom.evtSquelchEn);
    CaptureStdout();
    ASSERT_EQ(KVT_OK, kvt_PtpTelecomClockShow(0));
    const std::string out = GetCapturedStdout();
    // Whole lines with their line breaks are compared, so spacing and order within a line count as
    // well.
    for (const char *t : {"\nTelecom Profile information:\n", "Squelch event: DISABLED\n", "\nSlave Only: TRUE\n",
                          "\nStream State Update Mode: AUTO\n", " Ingress clockClass over-ride: 0 :DISABLED\n",
                          "     Egress clockClass update: 0 (UPDATE WHEN QUALIFIED)\n"})
        EXPECT_TRUE(has(out, t)) << t << "\n" << out;
    EXPECT_STREQ("PTSF-lossSync", kvt_PtpTelecomPtsfFlagToStr(KVT_PTSF_LOSS_SYNC));
    /* A clock of another profile. */
    clock->config.profile = KVT_PTP_PROFILE_DEFAULT_E2E;
    EXPECT_EQ(KVT_NOT_SUPPORTED, kvt_PtpG8265p1QlHoldOffSet(0, 3));
    clock->config.profile = KVT_PTP_PROFILE_G8265_1;
}

/* The grant decision of a G.8265.1 master: every request also passes the
 * profile's interval check. The port's own limits are lowered below the
 * profile's so that only the profile check can refuse. */
class G8265p1Master : public G8265p1 {
protected:
    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override
    {
        // Takes profile and domain from the slave fixture, then turns the clock into a master.
        // This has to come first, or the base would set slaveOnly and class 255 again.
        G8265p1::clockRecordAdjust(cc);
        cc.defaultDS.slaveOnly = KVT_FALSE;
        cc.defaultDS.clockQuality.clockClass = 84;
        // Read at creation, so a derived fixture has to set strict before SetUp.
        cc.profileStrict = strict;
    }
    void portRecordAdjust(kvt_PtpPortCreateS &pc) override
    {
        // -8 and -4 are each one step below the lowest interval of the profile, -7 for Sync and -3
        // for Announce.
        pc.unicastNegotiation.grantLimit[KVT_PTP_UNI_NEG_GRANT_SYNC].intervalMin = -8;
        pc.unicastNegotiation.grantLimit[KVT_PTP_UNI_NEG_GRANT_ANNOUNCE].intervalMin = -4;
    }
    // Sends one request from 10.0.7.host and returns the last TLV of the answer. What was sent
    // earlier is cleared first, so an old answer cannot be taken for the new one; with no answer
    // the result is all zero.
    kvt_PtpV2SignalTlvS request(uint32_t type, int8_t period, uint32_t duration, uint8_t host)
    {
        kvt_TestTx::instance().clear();
        std::vector<uint8_t> m = kvt_TestSignaling({kvt_TestTlv(KVT_PTP_TLV_REQUEST_UNICAST_TX, type, period, duration)});
        // Byte 4 of the PTP header is the domain number; the message is moved into the clock's
        // domain.
        m[4] = clock->defaultDS.domainNumber;
        feed(m, kvt_TestIpv4(10, 0, 7, host));
        std::vector<kvt_PtpV2SignalTlvS> tlvs = sentTlvs();
        return tlvs.empty() ? kvt_PtpV2SignalTlvS{} : tlvs.back();
    }
    struct GrantCase {
        uint32_t type;
        int8_t period;
        uint32_t duration; /* granted; 0 = refused */
    };
    /* Each case from its own requester; the answer, the event and the trace. */
    void grantTable(const std::vector<GrantCase> &cases)
    {
        // Hosts count up from 1 in table order, so case k comes from 10.0.7.k and meets no
        // contract of an earlier case. The tests look streams up by these addresses afterwards.
        uint8_t host = 1;
        // The trace names the mode, so a clock created with the wrong strictness would fail here
        // as well.
        const std::string refusal = std::string("kvt_PtpV2CheckUnicastRequest: Port=") + std::to_string(ph) +
                                    " (G.8265.1) Unicast Request REJECTED (" +
                                    (strict == KVT_TRUE ? "STRICT" : "NOT STRICT") + ")!";
        for (const GrantCase &c : cases) {
            // Emptied for each case, so the rejection counted below belongs to this request.
            kvt_TestEvents::instance().clear();
            CaptureStdout();
            // Every case asks for 120 seconds: a grant has to return exactly 120 and a refusal 0.
            const kvt_PtpV2SignalTlvS g = request(c.type, c.period, 120, host++);
            const std::string out = GetCapturedStdout();
            const std::string what = std::to_string(c.type) + " at " + std::to_string(c.period);
            // A refusal is also a grant TLV, with duration 0, so the type is the same in both
            // outcomes. A missing answer has type 0 and ends the table here.
            ASSERT_EQ(KVT_PTP_TLV_GRANT_UNICAST_TX, g.tlvType) << what;
            EXPECT_EQ(c.type, g.messageType) << what;
            EXPECT_EQ(c.duration, g.durationField) << what;
            EXPECT_EQ(c.period, g.logInterMessagePeriod) << what << ": the period asked for is answered";
            EXPECT_EQ(0u, g.renewalInvited) << what << ": G.8265.1 never invites renewal";
            const auto rejected = kvt_TestEvents::instance().of(KVT_PTP_EVENT_CONTRACT_REJECTED);
            if (c.duration == 0) {
                ASSERT_EQ(1u, rejected.size()) << what;
                EXPECT_EQ(KVT_PTP_UNI_NEG_EVENT_LIMIT, rejected[0].value) << what;
                EXPECT_TRUE(has(out, refusal)) << what << "\n" << out;
            } else {
                EXPECT_TRUE(rejected.empty()) << what;
                EXPECT_FALSE(has(out, "REJECTED")) << what << "\n" << out;
            }
        }
    }
    kvt_BooleanE strict = KVT_TRUE;
};

class G8265p1MasterNotStrict : public G8265p1Master {
protected:
    void SetUp() override
    {
        // Set ahead of the base SetUp, because the clock record takes the value during creation.
        strict = KVT_FALSE;
        G8265p1Master::SetUp();
    }
};

TEST_F(G8265p1Master, StrictGrantDecisionRefusesIntervalsOutsideTheProfile)
{
    // Sync is tried on both sides of its range: -8 and 5 are refused, -7 is granted. The port
    // limits would admit -8 and -4, so those refusals come from the profile.
    const std::vector<GrantCase> cases = {
        {KVT_PTP_V2_MSG_SYNC, -8, 0},      {KVT_PTP_V2_MSG_SYNC, -7, 120},      {KVT_PTP_V2_MSG_SYNC, 5, 0},
        {KVT_PTP_V2_MSG_ANNOUNCE, -4, 0},  {KVT_PTP_V2_MSG_ANNOUNCE, -3, 120},  {KVT_PTP_V2_MSG_DELAY_RESP, -7, 120},
        {KVT_PTP_V2_MSG_DELAY_RESP, 5, 0},
    };
    grantTable(cases);
    /* A refused request creates no stream; a granted one does. */
    EXPECT_EQ(nullptr, streamOf(kvt_TestIpv4(10, 0, 7, 1)));
    // Host 2 is the second case, Sync at -7, which was granted.
    EXPECT_NE(nullptr, streamOf(kvt_TestIpv4(10, 0, 7, 2)));
}

/* A flood of forged requests from anyone, each with an interval or a
 * duration outside the profile: each is refused, but the profile check's
 * line is bounded in rate and every one is counted; the application's own
 * check with the same value still says it, unbounded. */
TEST_F(G8265p1Master, AFloodOfRequestsOutsideTheProfileIsSaidAtABoundedRate)
{
    // format is the text with its placeholders as the code prints it, and printed is the same line
    // with the values filled in.
    struct Flood {
        const char *what;
        uint32_t type;
        int8_t period;
        uint32_t duration;
        const char *format;
        const char *printed;
        std::function<kvt_StatusE()> localCall; /* the application's check of the same value */
    };
    // Each flood breaks just one rule. The first asks for interval 5, above the top of 4, with a
    // valid 120 seconds; the second asks for 59 seconds, below 60, with interval 0, which is in
    // range.
    const Flood floods[] = {
        {"interval", KVT_PTP_V2_MSG_SYNC, 5, 120,
         "%s: Invalid log2 %s interval=%d (G.8265.1 valid range: %d to %d).\r\n",
         "kvt_PtpTelecomLogIntvlCheck: Invalid log2 SYNC interval=5 (G.8265.1 valid range: -7 to 4).",
         [] {
             int8_t v = 5;
             return kvt_PtpProfileMsgIntervalCheck(KVT_PTP_PROFILE_G8265_1, KVT_TRUE, KVT_PTP_V2_MSG_SYNC, &v);
         }},
        {"duration", KVT_PTP_V2_MSG_SYNC, 0, 59, "Invalid uni-neg duration=%lu (valid range: %lu-%lu).",
         "Invalid uni-neg duration=59 (valid range: 60-1000).",
         [] {
             uint32_t d = 59;
             return kvt_PtpProfileUnicastDurationCheck(KVT_PTP_PROFILE_G8265_1, KVT_TRUE, &d);
         }},
    };
    for (const Flood &f : floods) {
        SCOPED_TRACE(f.what);
        kvt_TestExpectBoundedFlood(
            f.format, f.printed, 200,
            [&](uint32_t n) {
                // Reports how many of the n requests were really answered with a refusal, so that
                // lost requests cannot pass for refused ones.
                uint32_t refused = 0;
                for (uint32_t i = 0; i < n; ++i) {
                    // Hosts run from 1 to 250 and start again: i = 249 gives 250 and i = 250 gives
                    // 1. The sum stays within a byte.
                    const kvt_PtpV2SignalTlvS g =
                        request(f.type, f.period, f.duration, static_cast<uint8_t>(1 + i % 250));
                    // An unanswered request returns an all-zero TLV; the type test keeps its zero
                    // duration from counting as a refusal.
                    refused += g.tlvType == KVT_PTP_TLV_GRANT_UNICAST_TX && g.durationField == 0;
                }
                return refused;
            },
            f.localCall);
    }
    // Host 1 sends in both floods, so a stream made by either would be found here.
    EXPECT_EQ(nullptr, streamOf(kvt_TestIpv4(10, 0, 7, 1))) << "no refused request made a stream";
}

// The same -8, -4 and 5 that the strict clock refuses are granted here, with the requested
// interval returned unchanged.
TEST_F(G8265p1MasterNotStrict, GrantDecisionKeepsOutOfProfileIntervalsWithinThePortLimits)
{
    grantTable({
        {KVT_PTP_V2_MSG_SYNC, -8, 120},
        {KVT_PTP_V2_MSG_ANNOUNCE, -4, 120},
        {KVT_PTP_V2_MSG_SYNC, 5, 120},
    });
    // Host 1 is the first case, Sync at -8: the grant has to leave an active transmit contract
    // behind, not just a favourable answer.
    kvt_PtpStreamS *s = streamOf(kvt_TestIpv4(10, 0, 7, 1));
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(KVT_PTP_CONTRACT_TX_ACTIVE, s->unicastData.tx[KVT_PTP_UNI_NEG_INDEX_SYNC].state);
}

} // namespace
