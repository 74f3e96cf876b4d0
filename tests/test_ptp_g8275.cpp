/* G.8275.1 and G.8275.2 rows: defaults per clock type, the checks (strict
 * and not strict, exact texts and statuses), the received Announce check,
 * the Announce flags and body sent per G.8275 clock state, the message
 * interval limits, the interface-rate TLV and the application operations. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kvt_OsSema.h"
#include "kvt_PtpFmt.h"
#include "kvt_PtpG8275.h"
#include "kvt_PtpG8275Class.h"
#include "kvt_PtpProfiles.h"
#include "kvt_PtpTlv.h"
#include "kvt_PtpUmt.h"
#include "kvt_PtpWire.h"
#include "kvt_TestPtpPort.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// The match is by substring, so the tables below may list whole lines or just fragments of them.
// An empty text would match at position 0 of whatever was printed, so rows that expect silence
// leave their text list empty, or their pointer null, and are compared with "" instead.
bool has(const std::string &out, const std::string &text)
{
    return out.find(text) != std::string::npos;
}

/* ---- Checks without objects ---- */

TEST(G8275Checks, PriorityStrictAndNotStrict)
{
    // p1 and p2 go in by pointer, and p1After and p2After are what must be in them when the check
    // returns. An empty text list means that the check must print nothing. A filled list is only
    // searched for, so further output in such a row goes unnoticed.
    struct Case {
        uint8_t p1, p2;
        kvt_BooleanE slaveOnly, strict;
        kvt_StatusE status;
        uint8_t p1After, p2After;
        std::vector<std::string> texts;
    };
    // In a strict clock a bad value is refused and stays as it was; otherwise it is replaced and
    // the status is KVT_OK. In the third row priority1 100 becomes 128, while priority2 7 survives
    // because the clock is not slave-only. In the fifth row the same 7 becomes 255, because a
    // slave-only clock allows nothing else.
    const Case cases[] = {
        {128, 255, KVT_TRUE, KVT_TRUE, KVT_OK, 128, 255, {}},
        {100, 7, KVT_FALSE, KVT_TRUE, KVT_PARAMETER_INVALID, 100, 7,
         {"   (ERROR) G.8275 priority1(100) is invalid. Only allowed(128)"}},
        {100, 7, KVT_FALSE, KVT_FALSE, KVT_OK, 128, 7, {"   (WARNING) G.8275 priority1=100 is invalid. Defaulting to 128."}},
        {128, 7, KVT_TRUE, KVT_TRUE, KVT_PARAMETER_INVALID, 128, 7,
         {"   (ERROR) G.8275 priority2(7) is invalid for Slave-Only Clock. Only allowed(255)"}},
        {128, 7, KVT_TRUE, KVT_FALSE, KVT_OK, 128, 255,
         {"   (WARNING) G.8275 priority2=7 is invalid for Slave-Only Clock. Defaulting to 255."}},
        /* strict: both reported, priority1's refusal pending while priority2 is checked */
        {1, 7, KVT_TRUE, KVT_TRUE, KVT_PARAMETER_INVALID, 1, 7,
         {"(ERROR) G.8275 priority1(1) is invalid.", "(ERROR) G.8275 priority2(7) is invalid for Slave-Only Clock."}},
    };
    for (const Case &c : cases) {
        // The check may write through both pointers, so it gets copies. The row itself has to stay
        // intact for the comparisons after the call.
        uint8_t p1 = c.p1, p2 = c.p2;
        // GoogleTest allows one stdout capture at a time, and the capture ends only when its text
        // is fetched. Each CaptureStdout() therefore needs its own GetCapturedStdout() before the
        // next one starts, here before the next row.
        CaptureStdout();
        EXPECT_EQ(c.status, kvt_PtpG8275ClockPriorityCheck(&p1, &p2, c.slaveOnly, c.strict));
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(c.p1After, p1);
        EXPECT_EQ(c.p2After, p2);
        for (const std::string &t : c.texts)
            EXPECT_TRUE(has(out, t)) << t << "\n" << out;
        if (c.texts.empty()) {
            EXPECT_EQ("", out);
        }
    }
}

TEST(G8275Checks, ClockQualityOfEditionOne)
{
    // The quality texts compared below are taken with the PTP trace level at 1. The level belongs
    // to the trace module and not to an object of this test, so it is put back to 0 after the loop
    // for the tests that follow.
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    struct Case {
        uint8_t cls;
        uint32_t acc;
        uint16_t var;
        kvt_BooleanE strict;
        kvt_StatusE status;
        std::vector<std::string> texts;
    };
    // The rows fix the order of the checks: class, then accuracy, then variance. With class 13,
    // accuracy 0x31 and variance 0x1234 a lenient check warns about the three of them and returns
    // KVT_OK. In strict mode {6, 0x31, 0x1234} reports the accuracy alone, so the last row needs
    // the accepted accuracy 0x20 to get as far as the variance.
    const Case cases[] = {
        {6, 0x21, 0x4E5D, KVT_TRUE, KVT_OK, {}},
        {255, 0xFE, 0xFFFF, KVT_TRUE, KVT_OK, {}},
        {13, 0x21, 0x4E5D, KVT_TRUE, KVT_PARAMETER_INVALID,
         {"   (ERROR) G.8275.1 (edition 1) clockclass(13) Non-Standard value."}},
        {13, 0x31, 0x1234, KVT_FALSE, KVT_OK,
         {"   (WARNING) G.8275.1 (edition 1) clockclass(13) Using Non-Standard value.",
          "   (WARNING) G.8275.1 (edition 1) clockAccuracy(0x31) Using Non-Standard value.",
          "   (WARNING) G.8275.1 (edition 1) offsetScaledLogVariance(0x1234) Using Non-Standard value."}},
        {6, 0x31, 0x1234, KVT_TRUE, KVT_PARAMETER_INVALID,
         {"   (ERROR) G.8275.1 (edition 1) clockAccuracy(0x31) Non-Standard value."}},
        {6, 0x20, 0x1234, KVT_TRUE, KVT_PARAMETER_INVALID,
         {"   (ERROR) G.8275.1 (edition 1) offsetScaledLogVariance(0x1234) Non-Standard value."}},
    };
    for (const Case &c : cases) {
        kvt_PtpClockQualityS q{c.cls, c.acc, c.var};
        CaptureStdout();
        EXPECT_EQ(c.status, kvt_PtpG8275p1ClockQualityCheck(&q, c.strict));
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(c.cls, q.clockClass) << "never changed";
        for (const std::string &t : c.texts)
            EXPECT_TRUE(has(out, t)) << t << "\n" << out;
        if (c.strict == KVT_TRUE && c.status != KVT_OK) {
            EXPECT_FALSE(has(out, "WARNING")) << "a strict check stops at the first error";
        }
    }
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    /* Row 4 has no quality check: the dispatcher takes the generic answer. */
    kvt_PtpProfilesRegister();
    kvt_PtpClockQualityS q{13, 0x31, 0x1234};
    EXPECT_EQ(KVT_OK, kvt_PtpProfileClockClassCheck(KVT_PTP_PROFILE_G8275_1_V2, KVT_TRUE, &q));
    // The same quality, 13/0x31/0x1234, passes for edition 2 and is refused for edition 1, so the
    // dispatcher picks the check by profile. The trace level is already back at 0 here, so the
    // refusal does not depend on tracing.
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpProfileClockClassCheck(KVT_PTP_PROFILE_G8275_1_V1, KVT_TRUE, &q));
}

TEST(G8275Checks, MessageIntervalsPerProfile)
{
    // p2 selects the G.8275.2 function instead of the G.8275.1 one. value and after are base-2
    // logarithms of seconds, so -4 stands for 16 messages per second. A null text means that the
    // check must stay silent.
    struct Case {
        bool p2;
        uint32_t type;
        int8_t value;
        kvt_BooleanE strict;
        kvt_StatusE status;
        int8_t after;
        const char *text;
    };
    // An out-of-range value is replaced by the default of the profile and message type, which need
    // not be the nearest limit: Announce 1 becomes -3 in G.8275.1, and Announce -4 becomes 0 in
    // G.8275.2. The Delay_Resp rows stand on either side of a limit, -7 accepted and -8 refused.
    // Pdelay_Req in G.8275.1 and Signaling in G.8275.2 have no range here, so 5 and even 100 pass
    // unchanged.
    const Case cases[] = {
        {false, KVT_PTP_V2_MSG_SYNC, -4, KVT_TRUE, KVT_OK, -4, nullptr},
        {false, KVT_PTP_V2_MSG_SYNC, -3, KVT_FALSE, KVT_OK, -4,
         "   (WARNING) G.8275.1: SYNC Interval=-3 is invalid. Range {-4:-4} Defaulting to -4."},
        {false, KVT_PTP_V2_MSG_ANNOUNCE, 1, KVT_FALSE, KVT_OK, -3, "Range {-3:0} Defaulting to -3."},
        {false, KVT_PTP_V2_MSG_DELAY_REQ, -5, KVT_TRUE, KVT_PARAMETER_INVALID, -5,
         "   (ERROR) G.8275.1: DELAY REQUEST Interval(-5) is invalid. Range {-4:-4}"},
        {false, KVT_PTP_V2_MSG_PDELAY_REQ, 5, KVT_TRUE, KVT_OK, 5, nullptr},
        {true, KVT_PTP_V2_MSG_SYNC, 1, KVT_FALSE, KVT_OK, -6, "G.8275.2: SYNC Interval=1 is invalid. Range {-7:0} Defaulting to -6."},
        {true, KVT_PTP_V2_MSG_ANNOUNCE, -4, KVT_FALSE, KVT_OK, 0, "Range {-3:0} Defaulting to 0."},
        {true, KVT_PTP_V2_MSG_DELAY_RESP, -7, KVT_TRUE, KVT_OK, -7, nullptr},
        {true, KVT_PTP_V2_MSG_DELAY_RESP, -8, KVT_TRUE, KVT_PARAMETER_INVALID, -8,
         "   (ERROR) G.8275.2: DELAY RESPONSE Interval(-8) is invalid. Range {-7:0}"},
        {true, KVT_PTP_V2_MSG_SIGNALING, 100, KVT_TRUE, KVT_OK, 100, nullptr},
    };
    for (const Case &c : cases) {
        int8_t v = c.value;
        CaptureStdout();
        const kvt_StatusE st = c.p2 ? kvt_PtpG8275p2MsgIntervalCheck(c.type, &v, c.strict)
                                    : kvt_PtpG8275p1MsgIntervalCheck(c.type, &v, c.strict);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(c.status, st) << c.value;
        EXPECT_EQ(c.after, v);
        if (c.text != nullptr) {
            EXPECT_TRUE(has(out, c.text)) << c.text << "\n" << out;
        } else {
            EXPECT_EQ("", out);
        }
    }
    // Null pointer reports go to stderr, unlike the range messages above, which go to stdout. The
    // capture has to match the stream, or the text would be missed.
    CaptureStderr();
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpG8275p1MsgIntervalCheck(KVT_PTP_V2_MSG_SYNC, nullptr, KVT_TRUE));
    EXPECT_TRUE(has(GetCapturedStderr(), "Invalid pointer: log2MsgInterval"));
}

TEST(G8275Checks, NamesEndInUnknown)
{
    // State 4 still has a name and 5 is the first value past it, so this pair guards the upper
    // bound of the name lookup. The class description and the evaluation method are probed in the
    // same way with 3, and the description also with 99, far outside the table.
    EXPECT_STREQ("HOLDOVER (OUT SPEC)", kvt_PtpG8275ClockStateToStr(2));
    EXPECT_STREQ("LOCKED", kvt_PtpG8275ClockStateToStr(4));
    EXPECT_STREQ("UNKNOWN", kvt_PtpG8275ClockStateToStr(5));
    EXPECT_STREQ("HOLDOVER", kvt_PtpG8275ClassDescToStr(1));
    EXPECT_STREQ("UNKNOWN", kvt_PtpG8275ClassDescToStr(3));
    EXPECT_STREQ("UNKNOWN", kvt_PtpG8275ClassDescToStr(99));
    EXPECT_STREQ("Varnok Mobile", kvt_PtpG8275ClassEvalMethodToStr(2));
    EXPECT_STREQ("UNKNOWN", kvt_PtpG8275ClassEvalMethodToStr(3));
}

TEST(G8275Checks, ClockDefaultsPerClockType)
{
    kvt_PtpProfilesRegister();
    struct Case {
        kvt_PtpProfileE profile;
        uint16_t type;
        uint8_t cls, p2, domain;
        kvt_BooleanE slaveOnly;
    };
    // The plain defaults serve as the reference for the third row: for clock type 0x2002, G.8275.2
    // is expected to leave class, priority2 and slaveOnly as the generic initialiser sets them.
    // Reading them from a record keeps the row valid if those generic values change.
    kvt_PtpClockCreateS generic{};
    kvt_PtpClockCreateStructInit(&generic);
    const Case cases[] = {
        {KVT_PTP_PROFILE_G8275_1_V1, KVT_PTP_G8275_CLOCK_TYPE_SLAVE, 255, 255, 24, KVT_TRUE},
        {KVT_PTP_PROFILE_G8275_1_V2, KVT_PTP_G8275_CLOCK_TYPE_GM, 248, 128, 24, KVT_FALSE},
        {KVT_PTP_PROFILE_G8275_2, 0x2002, generic.defaultDS.clockQuality.clockClass, generic.defaultDS.priority2, 44,
         generic.defaultDS.slaveOnly},
    };
    for (const Case &c : cases) {
        kvt_PtpClockCreateS cc{};
        // The type must be in the record before the initialiser runs, because the defaults are
        // chosen by it: SLAVE gives class 255 and priority2 255, GM gives 248 and 128. The first
        // check after the call shows that the type survives the initialisation.
        cc.clockType = c.type;
        ASSERT_EQ(KVT_OK, kvt_PtpProfileClockStructInit(c.profile, &cc));
        EXPECT_EQ(c.type, cc.clockType);
        EXPECT_EQ(c.cls, cc.defaultDS.clockQuality.clockClass);
        EXPECT_EQ(0xFEu, cc.defaultDS.clockQuality.clockAccuracy);
        EXPECT_EQ(0xFFFF, cc.defaultDS.clockQuality.offsetScaledLogVariance);
        EXPECT_EQ(128, cc.defaultDS.priority1);
        EXPECT_EQ(c.p2, cc.defaultDS.priority2);
        EXPECT_EQ(c.slaveOnly, cc.defaultDS.slaveOnly);
        EXPECT_EQ(c.domain, cc.defaultDS.domainNumber);
        const kvt_PtpG8275ClockSettingsS *g = kvt_PtpG8275Settings(&cc);
        EXPECT_EQ(KVT_FALSE, g->enableBypass);
        EXPECT_EQ(128, g->localPriority);
        EXPECT_EQ(0u, g->classEvalMethod);
        EXPECT_EQ(8, g->equipmentClass);
        EXPECT_EQ(KVT_FALSE, g->holdoverSupported);
        EXPECT_EQ(KVT_TRUE, cc.uncalibrated.usePrevClass);
        EXPECT_EQ(KVT_TRUE, cc.syncUncertainEnabled);
    }
    // One stderr capture spans the three calls, and the texts differ by parameter name. Finding
    // all three names proves that each initialiser reported its own null pointer.
    CaptureStderr();
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpG8275p1ClockStructInit(nullptr));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpG8275p2PortStructInit(nullptr));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpG8275p2StreamStructInit(nullptr));
    const std::string err = GetCapturedStderr();
    EXPECT_TRUE(has(err, "Invalid pointer: pClockCreateS"));
    EXPECT_TRUE(has(err, "Invalid pointer: pPortCreateS"));
    EXPECT_TRUE(has(err, "Invalid pointer: pStreamCreateS"));
    const kvt_PtpProfileInfoS *info = nullptr;
    ASSERT_EQ(KVT_OK, kvt_PtpProfileInfoGet(KVT_PTP_PROFILE_G8275_2, &info));
    EXPECT_STREQ("Version 1.0", info->version);
    EXPECT_EQ(0x02, info->profileIdentifier[3]);
    ASSERT_EQ(KVT_OK, kvt_PtpProfileInfoGet(KVT_PTP_PROFILE_G8275_1_V2, &info));
    EXPECT_STREQ("Version 2.0", info->version);
    EXPECT_STREQ("This profile is specified by the ITU-T", info->organisation);
}

TEST(G8275Checks, InterfaceRateBodyRoundTrip)
{
    kvt_PtpG8275TsIfRateS r{};
    // The period is given as a high and a low 32-bit word and goes on the wire high word first,
    // each field big-endian: 0x05F5E100 ends up as 05 F5 E1 00 in bytes 4 to 7. The two bit counts
    // use four different byte values, so swapped fields or swapped bytes would show in the
    // comparison.
    r.interfaceBitPeriod = {0x00000000u, 0x05F5E100u};
    r.numberBitsBeforeTimestamp = 0x0102;
    r.numberBitsAfterTimestamp = 0x0304;
    uint8_t buf[12];
    ASSERT_EQ(12, kvt_PtpG8275TsIfRatePack(&r, buf, sizeof buf));
    const uint8_t expected[12] = {0, 0, 0, 0, 0x05, 0xF5, 0xE1, 0x00, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(0, memcmp(expected, buf, 12));
    kvt_PtpG8275TsIfRateS back{};
    ASSERT_EQ(KVT_TRUE, kvt_PtpG8275TsIfRateUnpack(buf, 12, &back));
    EXPECT_EQ(0, memcmp(&r, &back, sizeof r));
    // The body is 4 + 4 + 2 + 2 = 12 bytes, and 11 is one too few. Packing then reports 0 bytes
    // and unpacking returns KVT_FALSE, so callers must look at the result before they use the
    // buffer or the record.
    EXPECT_EQ(0, kvt_PtpG8275TsIfRatePack(&r, buf, 11));
    EXPECT_EQ(KVT_FALSE, kvt_PtpG8275TsIfRateUnpack(buf, 11, &back));
}

/* ---- A G.8275 clock ---- */

struct ClockSetup {
    kvt_PtpProfileE profile;
    uint16_t clockType;
    kvt_BooleanE strict;
};

// The clock is not started by GoogleTest's SetUp but by start(), because a test has to choose
// profile, clock type and strictness first. start() stores that choice, and clockRecordAdjust()
// turns it into the create record during the base fixture's set-up. portRecord() and
// streamRecord() then build records with the same profile's defaults and need the clock to be
// running.
class G8275Clock : public kvt_TestPtpClockFixture {
protected:
    ClockSetup setup{KVT_PTP_PROFILE_G8275_1_V2, 0, KVT_FALSE};

    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override
    {
        // The profile's initialiser clears the record, so what the base fixture had put there is
        // saved first. Identity, hardware command function and event callback are copied back
        // afterwards; without that the clock would run without the fixture's hooks and with
        // another identity.
        const kvt_PtpClockCreateS keep = cc;
        cc.clockType = setup.clockType;
        ASSERT_EQ(KVT_OK, kvt_PtpProfileClockStructInit(setup.profile, &cc));
        memcpy(cc.defaultDS.clockIdentity, keep.defaultDS.clockIdentity, sizeof cc.defaultDS.clockIdentity);
        cc.hwCmdFn = keep.hwCmdFn;
        cc.eventCallback = keep.eventCallback;
        // Profile and strictness are written after the initialiser, since a value set before it
        // would be lost when the record is cleared. clockType is the exception: it is set before,
        // because the initialiser reads and keeps it.
        cc.profile = setup.profile;
        cc.profileStrict = setup.strict;
        if (setup.profile == KVT_PTP_PROFILE_G8275_1_V1 && setup.clockType != KVT_PTP_G8275_CLOCK_TYPE_SLAVE &&
            setup.clockType != KVT_PTP_G8275_CLOCK_TYPE_GM)
            cc.defaultDS.clockQuality.clockClass = 248; /* edition 1 allows only its list */
    }
    // An ASSERT that fails inside set-up leaves only the function it stands in, so start() returns
    // normally even then. Tests therefore check HasFatalFailure() right after it and stop before
    // they touch a clock that may not exist.
    void start(ClockSetup s)
    {
        // The choice has to be stored before the base SetUp() runs, because clockRecordAdjust()
        // reads it from there. started_ is also raised before that call, so a set-up that fails
        // halfway is still torn down.
        setup = s;
        kvt_PtpProfilesRegister();
        started_ = true;
        kvt_TestPtpClockFixture::SetUp();
    }
    // This deliberately empty override keeps GoogleTest from running the base set-up ahead of the
    // test body, when no profile has been chosen yet. start() calls the base version explicitly.
    void SetUp() override {}
    void TearDown() override
    {
        // TearDown() can run twice: a loop may call it between two clocks, and GoogleTest calls it
        // again at the end of the test. started_ lets the base tear-down run once per start(). The
        // telecom operations are unset either way, so that no later test inherits the hooks of
        // this profile.
        if (started_)
            kvt_TestPtpClockFixture::TearDown();
        started_ = false;
        kvt_PtpFmtTelecomOpsSet(nullptr);
        kvt_PtpUmtTelecomOpsSet(nullptr);
    }
    bool started_ = false;
    kvt_PtpPortCreateS portRecord(uint8_t host = 1)
    {
        kvt_PtpPortCreateS pc{};
        pc.clockHandle = 0;
        // The port defaults depend on the type of the clock that clockHandle names, so the handle
        // is filled in first and clock 0 must be running. EXPECT is used because a function that
        // returns a value cannot contain an ASSERT.
        EXPECT_EQ(KVT_OK, kvt_PtpProfilePortStructInit(setup.profile, &pc));
        pc.localAddr = kvt_TestPortRecord(host).localAddr;
        return pc;
    }
    kvt_PtpStreamCreateS streamRecord(kvt_PtpPortHandleT ph, uint8_t host = 1)
    {
        kvt_PtpStreamCreateS sc{};
        // The handle must name a port that already exists, because mode and master-only flag of
        // the stream defaults are taken from that port. Only the destination address comes from
        // the generic test record, chosen by host.
        sc.portHandle = ph;
        EXPECT_EQ(KVT_OK, kvt_PtpProfileStreamStructInit(setup.profile, &sc));
        const kvt_PtpStreamCreateS base = kvt_TestStreamRecord(ph, host);
        sc.destAddr = base.destAddr;
        return sc;
    }
};

TEST_F(G8275Clock, PortAndStreamDefaultsFollowTheClockType)
{
    struct Case {
        uint16_t type;
        kvt_BooleanE deny, grant, masterOnly;
        kvt_PtpStreamModeE mode;
    };
    // A SLAVE clock denies service requests and so grants nothing, while a GM grants and is
    // master-only on both port and stream. Type 0x2002 grants as well but leaves the direction to
    // the best master selection. In each row grant is the opposite of deny.
    const Case cases[] = {
        {KVT_PTP_G8275_CLOCK_TYPE_SLAVE, KVT_TRUE, KVT_FALSE, KVT_FALSE, KVT_PTP_STREAM_MODE_USE_BMC},
        {KVT_PTP_G8275_CLOCK_TYPE_GM, KVT_FALSE, KVT_TRUE, KVT_TRUE, KVT_PTP_STREAM_MODE_MASTER_ONLY},
        {0x2002, KVT_FALSE, KVT_TRUE, KVT_FALSE, KVT_PTP_STREAM_MODE_USE_BMC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        // Each row needs a clock of its own type, so the loop starts one and ends it with an
        // explicit TearDown(). Without that call the next start() would set up a second clock on
        // top of the first.
        start({KVT_PTP_PROFILE_G8275_2, c.type, KVT_FALSE});
        ASSERT_FALSE(HasFatalFailure());
        kvt_PtpPortCreateS pc = portRecord();
        EXPECT_EQ(KVT_PTP_DELAY_MECHANISM_E2E, pc.delayMechanism);
        EXPECT_EQ(c.deny, pc.unicastNegotiation.denyServiceRequests);
        EXPECT_EQ(c.grant, pc.unicastNegotiation.defaultGrant);
        EXPECT_EQ(c.masterOnly, pc.masterOnly);
        EXPECT_EQ(c.masterOnly, kvt_PtpG8275PortData(&pc.profileData)->gmMasterOnly);
        EXPECT_EQ(128, kvt_PtpG8275PortData(&pc.profileData)->localPriority);
        const kvt_PtpPortHandleT ph = portCreate(pc);
        const kvt_PtpStreamCreateS sc = streamRecord(ph);
        EXPECT_EQ(c.mode, sc.mode);
        // A stream starts with local priority 0, which means that the port's value, 128 here,
        // applies. A stream has a priority of its own only once this word is set to something
        // else.
        EXPECT_EQ(0u, sc.profileData.word[KVT_PTP_G8275_STREAM_WORD_LOCAL_PRIORITY]);
        EXPECT_EQ(c.masterOnly, sc.profileData.word[KVT_PTP_G8275_STREAM_WORD_MASTER_ONLY]);
        EXPECT_EQ(0, sc.logAnnounceInterval);
        EXPECT_EQ(-6, sc.logSyncInterval);
        EXPECT_EQ(-6, sc.logMinDelayReqInterval);
        EXPECT_EQ(3u, sc.retryDenial.retries);
        EXPECT_EQ(60u, sc.retryDenial.lockoutSec);
        EXPECT_EQ(KVT_TRUE, sc.lockRequired);
        TearDown();
    }
}

/* The stream defaults follow the port the record names, not port 0: the
 * generic defaults, which run first and clear the record, keep the port
 * handle (and the port defaults the clock handle). */
TEST_F(G8275Clock, StreamDefaultsFollowTheNamedPort)
{
    start({KVT_PTP_PROFILE_G8275_1_V2, 0x2002, KVT_FALSE});
    ASSERT_FALSE(HasFatalFailure());
    kvt_PtpPortCreateS first = portRecord(1);
    EXPECT_EQ(KVT_FALSE, first.masterOnly);
    const kvt_PtpPortHandleT p0 = portCreate(first);
    kvt_PtpPortCreateS second = portRecord(2);
    // Type 0x2002 does not force a direction, so the two ports differ only by this assignment. If
    // the stream defaults looked at port 0 regardless of the handle, the stream on the second port
    // would come out as USE_BMC and the checks on onSecond would fail.
    second.masterOnly = KVT_TRUE;
    const kvt_PtpPortHandleT p1 = portCreate(second);
    ASSERT_NE(p0, p1);

    const kvt_PtpStreamCreateS onFirst = streamRecord(p0);
    EXPECT_EQ(p0, onFirst.portHandle);
    EXPECT_EQ(KVT_PTP_STREAM_MODE_USE_BMC, onFirst.mode);
    EXPECT_EQ(KVT_FALSE, onFirst.profileData.word[KVT_PTP_G8275_STREAM_WORD_MASTER_ONLY]);
    const kvt_PtpStreamCreateS onSecond = streamRecord(p1);
    EXPECT_EQ(p1, onSecond.portHandle);
    EXPECT_EQ(KVT_PTP_STREAM_MODE_MASTER_ONLY, onSecond.mode);
    EXPECT_EQ(KVT_TRUE, onSecond.profileData.word[KVT_PTP_G8275_STREAM_WORD_MASTER_ONLY]);

    /* The port record keeps the clock it names through the defaults. */
    kvt_PtpPortCreateS pc{};
    // A non-zero handle is needed here, since a cleared field would read 0 and could not be told
    // from a kept one. This test creates no clock 3, and the port defaults still return KVT_OK.
    pc.clockHandle = 3;
    EXPECT_EQ(KVT_OK, kvt_PtpProfilePortStructInit(KVT_PTP_PROFILE_G8275_1_V2, &pc));
    EXPECT_EQ(3u, pc.clockHandle);
}

TEST_F(G8275Clock, PortPreCreateAndGrantDenyCheck)
{
    start({KVT_PTP_PROFILE_G8275_1_V2, KVT_PTP_G8275_CLOCK_TYPE_SLAVE, KVT_FALSE});
    ASSERT_FALSE(HasFatalFailure());
    kvt_PtpPortCreateS pc = portRecord();
    // The record asks a SLAVE clock's port to grant service, which a lenient clock only warns
    // about. denyServiceRequests stays FALSE, so the recomputed defaultGrant is TRUE again.
    pc.unicastNegotiation.defaultGrant = KVT_TRUE;
    pc.unicastNegotiation.denyServiceRequests = KVT_FALSE;
    CaptureStdout();
    EXPECT_EQ(KVT_OK, kvt_PtpG8275PortPreCreate(&pc, clock));
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(has(out, "   (WARNING) G.8275 Port on clockType (SLAVE) should set denyServiceRequests = TRUE")) << out;
    EXPECT_EQ(KVT_TRUE, pc.unicastNegotiation.defaultGrant) << "defaultGrant = !denyServiceRequests";
    // Now defaultGrant is FALSE while denyServiceRequests is still FALSE from above. The call
    // resolves the conflict by setting denyServiceRequests to TRUE, which is what a SLAVE clock is
    // expected to have, and so prints nothing.
    pc.unicastNegotiation.defaultGrant = KVT_FALSE;
    CaptureStdout();
    EXPECT_EQ(KVT_OK, kvt_PtpG8275PortPreCreate(&pc, clock));
    EXPECT_EQ("", GetCapturedStdout());
    EXPECT_EQ(KVT_TRUE, pc.unicastNegotiation.denyServiceRequests);
    /* gmMasterOnly TRUE forces masterOnly; otherwise follows it. */
    kvt_PtpG8275PortData(&pc.profileData)->gmMasterOnly = KVT_TRUE;
    pc.masterOnly = KVT_FALSE;
    kvt_PtpG8275PortPreCreate(&pc, clock);
    EXPECT_EQ(KVT_TRUE, pc.masterOnly);
    /* strict */
    clock->config.profileStrict = KVT_TRUE;
    uint32_t deny = KVT_FALSE;
    CaptureStdout();
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8275UnicastGrantDenyCheck(clock, &deny));
    EXPECT_TRUE(has(GetCapturedStdout(), "   (ERROR) G.8275 Port on clockType (SLAVE) must set denyServiceRequests = TRUE"));
    // The type is changed in the running clock instead of starting another one, because the check
    // reads it at the time of the call. The rule is then the reverse of the SLAVE one: a GM must
    // not deny requests, so deny has to be TRUE to provoke the refusal.
    clock->clockType = KVT_PTP_G8275_CLOCK_TYPE_GM;
    deny = KVT_TRUE;
    CaptureStdout();
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8275UnicastGrantDenyCheck(clock, &deny));
    EXPECT_TRUE(has(GetCapturedStdout(), "   (ERROR) G.8275 Port on clockType (MASTER) must set denyServiceRequests = FALSE"));
    clock->config.profileStrict = KVT_FALSE;
    CaptureStdout();
    EXPECT_EQ(KVT_OK, kvt_PtpG8275UnicastGrantDenyCheck(clock, &deny));
    EXPECT_TRUE(has(GetCapturedStdout(), "   (WARNING) G.8275 Port on clockType (MASTER) should set denyServiceRequests = FALSE"));
    clock->clockType = 0x2002;
    EXPECT_EQ(KVT_OK, kvt_PtpG8275UnicastGrantDenyCheck(clock, &deny));
    CaptureStderr();
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpG8275UnicastGrantDenyCheck(clock, nullptr));
    EXPECT_TRUE(has(GetCapturedStderr(), "Invalid pointer: bGrantDeny"));
}

TEST_F(G8275Clock, StreamModeAndPortMasterOnlyChecks)
{
    start({KVT_PTP_PROFILE_G8275_1_V2, KVT_PTP_G8275_CLOCK_TYPE_SLAVE, KVT_FALSE});
    ASSERT_FALSE(HasFatalFailure());
    clock->clockType = KVT_PTP_G8275_CLOCK_TYPE_SLAVE;
    const kvt_PtpPortHandleT ph = portCreate(portRecord());
    kvt_PtpStreamCreateS sc = streamRecord(ph, 2);
    // This stream is SLAVE_ONLY on purpose. The port check looks at the port's streams too, so a
    // request for masterOnly can run into two objections: the clock type and this stream.
    sc.mode = KVT_PTP_STREAM_MODE_SLAVE_ONLY;
    const kvt_PtpStreamHandleT sh = streamCreate(sc);
    kvt_PtpPortS *port = kvt_PtpNodePortGet(ph);
    ASSERT_NE(nullptr, port);
    uint32_t mode = KVT_PTP_STREAM_MODE_MASTER_ONLY;
    CaptureStdout();
    EXPECT_EQ(KVT_OK, kvt_PtpG8275StreamModeCheck(stream(sh), &mode));
    EXPECT_TRUE(has(GetCapturedStdout(), "   (WARNING) G.8275.1 Stream on clockType (SLAVE) should set masterOnly = FALSE."));
    /* Non-strict SLAVE port asked for masterOnly: the warnings, and TRUE. */
    uint32_t mo = KVT_TRUE;
    CaptureStdout();
    EXPECT_EQ(KVT_OK, kvt_PtpG8275PortMasterOnlyCheck(port, &mo));
    std::string out = GetCapturedStdout();
    EXPECT_TRUE(has(out, "   (WARNING) G.8275.1 Port on clockType (SLAVE) should set masterOnly = FALSE.")) << out;
    EXPECT_TRUE(has(out, "   (WARNING) G.8275.1 Setting Port(" + std::to_string(ph) + ") to masterOnly with Stream(" +
                             std::to_string(sh) + ") as SLAVE_ONLY."))
        << out;
    // Both warnings were printed, yet the requested value is in the port. In a lenient clock the
    // check itself stores the setting, so it must not be called merely to ask whether a change
    // would be allowed.
    EXPECT_EQ(KVT_TRUE, port->config.masterOnly);
    /* Strict: refused, the port keeps its value. */
    clock->config.profileStrict = KVT_TRUE;
    // The lenient call above left TRUE in the port. It is put back to FALSE so that the refused
    // request for TRUE can be seen to change nothing.
    port->config.masterOnly = KVT_FALSE;
    CaptureStdout();
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8275PortMasterOnlyCheck(port, &mo));
    EXPECT_TRUE(has(GetCapturedStdout(), "   (ERROR) G.8275.1 Port on clockType (SLAVE) must set masterOnly = FALSE."));
    EXPECT_EQ(KVT_FALSE, port->config.masterOnly);
    mode = KVT_PTP_STREAM_MODE_MASTER_ONLY;
    CaptureStdout();
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8275StreamModeCheck(stream(sh), &mode));
    EXPECT_TRUE(has(GetCapturedStdout(), "   (ERROR) G.8275.1 Stream on clockType (SLAVE) must set masterOnly = FALSE."));
    /* A boundary clock: the SLAVE_ONLY stream blocks masterOnly in a strict clock. */
    clock->clockType = 0x2002;
    CaptureStdout();
    // With type 0x2002 the clock type no longer objects, which leaves the SLAVE_ONLY stream as the
    // sole reason for the refusal. mo is still TRUE from the start of the test.
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8275PortMasterOnlyCheck(port, &mo));
    EXPECT_TRUE(has(GetCapturedStdout(), "   (ERROR) G.8275.1 Attempt to set Port(" + std::to_string(ph) +
                                             ") to masterOnly but Stream(" + std::to_string(sh) + ") is SLAVE_ONLY."));
    EXPECT_EQ(KVT_FALSE, port->config.masterOnly);
    /* A GM port set to masterOnly FALSE in a non-strict clock: no message. */
    clock->clockType = KVT_PTP_G8275_CLOCK_TYPE_GM;
    clock->config.profileStrict = KVT_FALSE;
    // The port starts from TRUE so that the accepted FALSE shows as a change. A lenient GM takes
    // it without a message, whereas its stream check further down does warn, so the two checks are
    // not symmetrical.
    port->config.masterOnly = KVT_TRUE;
    mo = KVT_FALSE;
    CaptureStdout();
    EXPECT_EQ(KVT_OK, kvt_PtpG8275PortMasterOnlyCheck(port, &mo));
    EXPECT_EQ("", GetCapturedStdout());
    EXPECT_EQ(KVT_FALSE, port->config.masterOnly);
    mode = KVT_PTP_STREAM_MODE_SLAVE_ONLY;
    CaptureStdout();
    EXPECT_EQ(KVT_OK, kvt_PtpG8275StreamModeCheck(stream(sh), &mode));
    EXPECT_TRUE(has(GetCapturedStdout(), "   (WARNING) G.8275.1 Stream on clockType (GM) should set masterOnly = TRUE."));
    clock->config.profileStrict = KVT_TRUE;
    mo = KVT_FALSE;
    CaptureStdout();
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8275PortMasterOnlyCheck(port, &mo));
    EXPECT_TRUE(has(GetCapturedStdout(), "   (ERROR) G.8275.1 Port on clockType (GM) must set masterOnly = TRUE."));
}

TEST_F(G8275Clock, ReceivedAnnounceCheck)
{
    // Edition 1 is used because it is the one with a clock quality check, and strict mode because
    // each bad field then ends in a refusal. The lenient behaviour is tried at the end on the same
    // clock.
    start({KVT_PTP_PROFILE_G8275_1_V1, 0x2002, KVT_TRUE});
    ASSERT_FALSE(HasFatalFailure());
    const kvt_PtpPortHandleT ph = portCreate(portRecord());
    const kvt_PtpStreamHandleT sh = streamCreate(streamRecord(ph, 2));
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    // The check writes into the message: priority1 7 becomes 128, and a lenient clock also
    // rewrites the domain. Each case therefore begins with a new valid message and spoils a single
    // field, so that the refusal has one possible cause.
    auto announce = [] {
        kvt_PtpV2MsgS m{};
        m.header.messageType = KVT_PTP_V2_MSG_ANNOUNCE;
        m.header.versionPTP = 2;
        m.header.domainNumber = 24;
        m.body.announce.grandmasterPriority1 = 7;
        m.body.announce.grandmasterClockQuality = {6, 0x21, 0x4E5D};
        return m;
    };
    kvt_PtpV2MsgS m = announce();
    EXPECT_EQ(KVT_OK, kvt_PtpG8275AnncRxCheck(stream(sh), &m, nullptr));
    EXPECT_EQ(128, m.body.announce.grandmasterPriority1);
    m = announce();
    m.header.versionPTP = 1;
    CaptureStdout();
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8275AnncRxCheck(stream(sh), &m, nullptr));
    EXPECT_TRUE(has(GetCapturedStdout(), "kvt_PtpG8275AnncRxCheck: INVALID versionPTP (Act:1)"));
    // The rewriting of priority1 does not depend on the outcome, so a caller cannot take an
    // unchanged message for granted after a refusal.
    EXPECT_EQ(128, m.body.announce.grandmasterPriority1) << "also when the check fails";
    m = announce();
    m.header.messageType = KVT_PTP_V2_MSG_SYNC;
    CaptureStdout();
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8275AnncRxCheck(stream(sh), &m, nullptr));
    EXPECT_TRUE(has(GetCapturedStdout(), "kvt_PtpG8275AnncRxCheck: messageType != ANNOUNCE (Act:0)"));
    m = announce();
    m.body.announce.grandmasterClockQuality.clockClass = 13;
    CaptureStdout();
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8275AnncRxCheck(stream(sh), &m, nullptr));
    EXPECT_TRUE(has(GetCapturedStdout(), "clockclass(13) Non-Standard value."));
    m = announce();
    m.header.domainNumber = 50;
    CaptureStdout();
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8275AnncRxCheck(stream(sh), &m, nullptr));
    // The text is not examined, but the capture has to be closed, or the next CaptureStdout()
    // would fail.
    GetCapturedStdout();
    /* Not strict: warnings, the domain defaulted. */
    clock->config.profileStrict = KVT_FALSE;
    m = announce();
    m.header.domainNumber = 50;
    m.body.announce.grandmasterClockQuality.clockClass = 13;
    CaptureStdout();
    EXPECT_EQ(KVT_OK, kvt_PtpG8275AnncRxCheck(stream(sh), &m, nullptr));
    GetCapturedStdout();
    // Domain 50 was replaced by the profile's default 24 inside the message, and class 13 was
    // merely warned about. In the strict clock either of the two fields alone had been enough for
    // a refusal.
    EXPECT_EQ(24, m.header.domainNumber);
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
}

/* The Announce of a stream, packed as the engine sends it. */
struct PackedAnnounce {
    // A copy of the flag field from the packed header, read as a big-endian 16-bit value so that
    // it can be compared with the flag constants. The same two bytes are also present in bytes.
    uint16_t flags;
    std::vector<uint8_t> bytes;
};

class G8275Announce : public G8275Clock {
protected:
    kvt_PtpStreamHandleT sh = 0;
    kvt_PtpPortHandleT ph = 0;

    void open(uint16_t clockType)
    {
        start({KVT_PTP_PROFILE_G8275_1_V2, clockType, KVT_FALSE});
        ASSERT_FALSE(HasFatalFailure());
        kvt_PtpPortCreateS pc = portRecord();
        // Both flags are cleared because gmMasterOnly alone would force masterOnly back to TRUE
        // when the port is created. With both FALSE, the GM test gets the same kind of port as the
        // boundary clock test.
        pc.masterOnly = KVT_FALSE;
        kvt_PtpG8275PortData(&pc.profileData)->gmMasterOnly = KVT_FALSE;
        ph = portCreate(pc);
        sh = streamCreate(streamRecord(ph, 2));
        /* Data sets the states read. */
        kvt_PtpTimePropertiesDS &tp = clock->timePropertiesDS;
        // The offset is 37 here and 35 in the configuration below, so the value in the packed body
        // shows its source. In the same way leap59 is the only flag set among the time properties:
        // another flag found in a message was added by the clock state and not copied.
        tp.currentUtcOffset = 37;
        tp.currentUtcOffsetValid = KVT_FALSE;
        tp.leap59 = KVT_TRUE;
        tp.leap61 = KVT_FALSE;
        tp.timeTraceable = KVT_FALSE;
        tp.ptpTimescale = KVT_FALSE;
        tp.timeSource = 0x20;
        clock->config.timeProperties.currentUtcOffset = 35;
        clock->parentDS.grandmasterClockQuality = {6, 0x21, 0x4E5D};
        clock->parentDS.grandmasterPriority2 = 99;
        memset(clock->parentDS.grandmasterIdentity, 0xAB, 8);
        clock->currentDS.stepsRemoved = 2;
        clock->profileState.advertisedClockClass = 6;
    }
    PackedAnnounce pack(kvt_PtpG8275ClockStateE state, kvt_BooleanE freqTraceable = KVT_FALSE)
    {
        // State and frequency flag are written straight into the profile data, which bypasses the
        // logic that normally derives them. This makes states reachable that no real course of
        // events would produce, such as 7.
        kvt_PtpG8275Data(clock)->clockState = state;
        kvt_PtpG8275Data(clock)->frequencyTraceable = freqTraceable;
        PackedAnnounce p;
        p.bytes.assign(64, 0);
        // The engine's packer is run with the clock mutex held. It is released before the length
        // is compared.
        EXPECT_EQ(KVT_OK, kvt_PtpClockMutexTake(clock));
        const uint16_t n = kvt_PtpV2MsgAnncPack(stream(sh), p.bytes.data(), nullptr);
        kvt_PtpClockMutexGive(clock, KVT_OK);
        EXPECT_EQ(64, n);
        // The flag field stands at byte 6 of the PTP header. The full Announce has 64 bytes: 34 of
        // header, 10 of origin timestamp and 20 of body, which is why the body comparisons begin
        // at byte 44.
        p.flags = kvt_PtpWireGet16(p.bytes.data() + 6);
        return p;
    }
};

constexpr uint16_t L61 = KVT_PTP_FLAG_LEAP61, L59 = KVT_PTP_FLAG_LEAP59, UTC = KVT_PTP_FLAG_UTC_OFFSET_VALID,
                   TS = KVT_PTP_FLAG_PTP_TIMESCALE, TT = KVT_PTP_FLAG_TIME_TRACEABLE,
                   FT = KVT_PTP_FLAG_FREQUENCY_TRACEABLE, SU = KVT_PTP_FLAG_SYNC_UNCERTAIN;
// This mask limits the comparisons to the flags that depend on the clock state. Other bits of the
// field, which come from elsewhere in the engine, cannot make a row fail.
constexpr uint16_t STATE_FLAGS = L61 | L59 | UTC | TS | TT | FT | SU;

TEST_F(G8275Announce, HeaderFlagsAndBodyPerClockStateOfABoundaryClock)
{
    open(0x2002);
    ASSERT_FALSE(HasFatalFailure());
    /* Time properties: leap59 set, utcValid/timescale/traceable clear. */
    struct Case {
        kvt_PtpG8275ClockStateE state;
        uint16_t flags;
    };
    // LOCKED passes the time properties on as they are, which leaves leap59 alone. The other
    // states add the PTP timescale and synchronizationUncertain themselves, and ACQUIRING and
    // HOLDOVER_IN_SPEC also UTC validity and time traceability. Only ACQUIRING among these keeps
    // the leap flag. The unknown state 7 must look like FREERUN.
    const Case cases[] = {
        {KVT_PTP_G8275_CLOCK_STATE_FREERUN, TS | SU},
        {KVT_PTP_G8275_CLOCK_STATE_ACQUIRING, L59 | UTC | TS | TT | SU},
        {KVT_PTP_G8275_CLOCK_STATE_HOLDOVER_OUT_SPEC, TS | SU},
        {KVT_PTP_G8275_CLOCK_STATE_HOLDOVER_IN_SPEC, UTC | TS | TT | SU},
        {KVT_PTP_G8275_CLOCK_STATE_LOCKED, L59},
        {7, TS | SU},
    };
    /* Body bytes 44..63 of the FREERUN form and of LOCKED. */
    const uint8_t ownId[8] = {0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        CaptureStdout();
        const PackedAnnounce p = pack(c.state);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(c.flags, p.flags & STATE_FLAGS);
        const uint8_t *body = p.bytes.data() + 44;
        /* sourcePortIdentity = the port's own identity */
        EXPECT_EQ(0, memcmp(p.bytes.data() + 20, ownId, 8));
        /* Body from byte 44: currentUtcOffset, reserved, priority1, class,
         * accuracy, variance, priority2, grandmasterIdentity, stepsRemoved,
         * timeSource. */
        std::vector<uint8_t> expected(20, 0);
        const bool locked = c.state == KVT_PTP_G8275_CLOCK_STATE_LOCKED;
        // States 1 to 4 carry the offset of the time properties, 37. Any other value, here
        // including the unknown 7, falls back to the configured 35.
        const bool tpOffset = c.state >= 1 && c.state <= 4;
        kvt_PtpWirePut16(expected.data(), tpOffset ? 37 : 35);
        expected[3] = 128;
        expected[4] = 6; /* the advertised class */
        // From here on the source depends on LOCKED: it repeats the parent's grandmaster data, and
        // the other states describe this clock itself, with accuracy 0xFE, variance 0xFFFF, its
        // own identity and zero steps removed. Index n of expected is byte 44 + n of the message,
        // so stepsRemoved at 17 is byte 61. Priority1 and class above do not follow this split.
        expected[5] = locked ? 0x21 : 0xFE;
        kvt_PtpWirePut16(expected.data() + 6, locked ? 0x4E5D : 0xFFFF);
        expected[8] = locked ? 99 : clock->defaultDS.priority2;
        if (locked)
            memset(expected.data() + 9, 0xAB, 8);
        else
            memcpy(expected.data() + 9, ownId, 8);
        kvt_PtpWirePut16(expected.data() + 17, locked ? 2 : 0);
        expected[19] = locked ? 0x20 : 0xA0;
        EXPECT_EQ(0, memcmp(expected.data(), body, expected.size())) << "body bytes 44..63";
        // Header and body are filled by two functions that look at the state separately, so an
        // unknown state must be reported by both.
        if (c.state > 4) {
            EXPECT_TRUE(has(out, "kvt_PtpG8275AnncHeaderGet: (WARNING): UNKNOWN Clock State (7).")) << out;
            EXPECT_TRUE(has(out, "kvt_PtpG8275AnncDataGet: (WARNING): UNKNOWN Clock State (7).")) << out;
        }
    }
    /* frequencyTraceable from the G.8275 data. */
    EXPECT_EQ(FT, pack(KVT_PTP_G8275_CLOCK_STATE_LOCKED, KVT_TRUE).flags & FT);
    /* Bypass leaves the engine's Announce. */
    ASSERT_EQ(KVT_OK, kvt_PtpG8275ClockBypassEnable(0, KVT_TRUE));
    // Enabling bypass also switches off the use of the previous class in the uncalibrated state,
    // so the call changes more than its own flag.
    EXPECT_EQ(KVT_FALSE, clock->config.uncalibrated.usePrevClass);
    // Without bypass, FREERUN sets the PTP timescale flag as well, as the first row above shows.
    // Its absence here proves that the G.8275 header step was skipped.
    const PackedAnnounce b = pack(KVT_PTP_G8275_CLOCK_STATE_FREERUN);
    EXPECT_EQ(SU, b.flags & (SU | TS)) << "only synchronizationUncertain is set under bypass";
}

TEST_F(G8275Announce, GrandmasterFlagsInLockedAndAcquiring)
{
    open(KVT_PTP_G8275_CLOCK_TYPE_GM);
    ASSERT_FALSE(HasFatalFailure());
    // A locked GM is itself the source of time, so UTC validity, timescale and time traceability
    // are set although the data set has them clear. The boundary clock in the same state sent
    // leap59 alone.
    EXPECT_EQ(L59 | UTC | TS | TT, pack(KVT_PTP_G8275_CLOCK_STATE_LOCKED).flags & STATE_FLAGS);
    EXPECT_EQ(L59 | TS | TT | SU, pack(KVT_PTP_G8275_CLOCK_STATE_ACQUIRING).flags & STATE_FLAGS)
        << "a GM takes currentUtcOffsetValid of its data set while acquiring";
    // synchronizationUncertain is sent only while this setting is on. With it off, FREERUN is left
    // with the timescale flag.
    clock->config.syncUncertainEnabled = KVT_FALSE;
    EXPECT_EQ(TS, pack(KVT_PTP_G8275_CLOCK_STATE_FREERUN).flags & STATE_FLAGS);
}

TEST_F(G8275Announce, InterfaceRateTlvOnGrantsOfG8275p2Only)
{
    open(0x2002);
    ASSERT_FALSE(HasFatalFailure());
    /* A Signaling message with a GRANT as first TLV, 44 + 10 bytes packed. */
    std::vector<uint8_t> buf(200, 0);
    // The first TLV of a Signaling message begins at byte 44, after 34 bytes of header and 10 of
    // target port identity. With the 10 bytes of the grant the message ends at 54.
    kvt_PtpWirePut16(buf.data() + 44, KVT_PTP_TLV_GRANT_UNICAST_TX);
    kvt_PtpV2MsgS msg{};
    msg.header.messageType = KVT_PTP_V2_MSG_SIGNALING;
    msg.header.messageLength = 54;
    // The append function gets no start of the message, only this end position and messageLength.
    // It can find the first TLV only by going back that many bytes, 54 here, so pointer and length
    // must agree.
    uint8_t *at = buf.data() + 54;
    /* Row 4: never. */
    kvt_PtpG8275TsIfRateS rate{{0, 1000000}, 10, 20};
    ASSERT_EQ(KVT_OK, kvt_PtpG8275PortTsIfRateSet(ph, &rate));
    EXPECT_EQ(0u, kvt_PtpG8275TlvAppend(stream(sh), KVT_PTP_V2_MSG_SIGNALING, &msg, at));
    clock->config.profile = KVT_PTP_PROFILE_G8275_2;
    EXPECT_EQ(22u, kvt_PtpG8275TlvAppend(stream(sh), KVT_PTP_V2_MSG_SIGNALING, &msg, at));
    // Four bytes of type and length, then 18 (0x12) of value: organisation 00 19 A7, subtype 00 00
    // 02 and the 12-byte rate body. The rate set above can be read in it: 0x000F4240 is 1000000,
    // 0x0A is 10 and 0x14 is 20. Together this makes the 22 bytes returned.
    const uint8_t expected[22] = {0x00, 0x03, 0x00, 0x12, 0x00, 0x19, 0xA7, 0x00, 0x00, 0x02, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0x0F, 0x42, 0x40, 0x00, 0x0A, 0x00, 0x14};
    EXPECT_EQ(0, memcmp(expected, at, 22));
    /* Not a grant first; not Signaling; the rate cleared. */
    kvt_PtpWirePut16(buf.data() + 44, KVT_PTP_TLV_REQUEST_UNICAST_TX);
    EXPECT_EQ(0u, kvt_PtpG8275TlvAppend(stream(sh), KVT_PTP_V2_MSG_SIGNALING, &msg, at));
    kvt_PtpWirePut16(buf.data() + 44, KVT_PTP_TLV_GRANT_UNICAST_TX);
    EXPECT_EQ(0u, kvt_PtpG8275TlvAppend(stream(sh), KVT_PTP_V2_MSG_ANNOUNCE, &msg, at));
    msg.header.messageLength = 20; /* shorter than a Signaling head: nothing read */
    EXPECT_EQ(0u, kvt_PtpG8275TlvAppend(stream(sh), KVT_PTP_V2_MSG_SIGNALING, &msg, at));
    msg.header.messageLength = 54;
    ASSERT_EQ(KVT_OK, kvt_PtpG8275PortTsIfRateClear(ph));
    EXPECT_EQ(0u, kvt_PtpG8275TlvAppend(stream(sh), KVT_PTP_V2_MSG_SIGNALING, &msg, at));
    CaptureStdout();
    EXPECT_EQ(0u, kvt_PtpG8275TlvAppend(nullptr, KVT_PTP_V2_MSG_SIGNALING, &msg, at));
    EXPECT_TRUE(has(GetCapturedStdout(), "kvt_PtpG8275TlvAppend: ERROR: NULL Pointer"));
    /* Receive: kept per stream; a wrong length is reported and changes nothing. */
    kvt_PtpG8275TsIfRateS got{};
    // The handler returns 0 for an accepted TLV just as for a rejected one, so the return value
    // says nothing about success. The checks read the stored rate back instead.
    EXPECT_EQ(0u, kvt_PtpG8275TlvHandle(sh, expected, sizeof expected));
    ASSERT_EQ(KVT_OK, kvt_PtpG8275StreamTsIfRateGet(sh, &got));
    EXPECT_EQ(0, memcmp(&rate, &got, sizeof got));
    uint8_t bad[22];
    memcpy(bad, expected, sizeof bad);
    bad[3] = 16;
    // The last byte is part of the second bit count. If the handler stored the TLV in spite of its
    // wrong length, that count would read 0x99 instead of 20 and the comparison below would fail.
    bad[21] = 0x99;
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    CaptureStdout();
    EXPECT_EQ(0u, kvt_PtpG8275TlvHandle(sh, bad, sizeof bad));
    EXPECT_TRUE(has(GetCapturedStdout(), "kvt_PtpG8275TlvHandle: ERROR - TLV Length (expected 18: actusl 16)"));
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    ASSERT_EQ(KVT_OK, kvt_PtpG8275StreamTsIfRateGet(sh, &got));
    EXPECT_EQ(0, memcmp(&rate, &got, sizeof got));
    /* Truncated input is never read past its end. */
    EXPECT_EQ(0u, kvt_PtpG8275TlvHandle(sh, expected, 12));
    EXPECT_EQ(0u, kvt_PtpG8275TlvHandle(sh, nullptr, 22));
    CaptureStderr();
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpG8275StreamTsIfRateGet(sh, nullptr));
    EXPECT_TRUE(has(GetCapturedStderr(), "Invalid pointer: tsIfRateS"));
}

/* The interface-rate TLV reaches the stream only while its handler is
 * registered in the clock's custom TLV handlers: through the walk of TLVs
 * appended to a received message (as a Signaling message's further TLVs
 * are walked), with the TLV's own length bounding what is read. */
TEST_F(G8275Clock, InterfaceRateTlvHandlerFollowsTheEnable)
{
    start({KVT_PTP_PROFILE_G8275_2, 0x2002, KVT_FALSE});
    ASSERT_FALSE(HasFatalFailure());
    const kvt_PtpPortHandleT ph = portCreate(portRecord());
    const kvt_PtpStreamHandleT sh = streamCreate(streamRecord(ph, 2));
    kvt_PtpV2MsgS msg{};
    msg.header.messageType = KVT_PTP_V2_MSG_SIGNALING;
    // 44 bytes up to the first TLV plus the 22 of one interface-rate TLV. The TLV itself is handed
    // over in a separate buffer.
    msg.header.messageLength = 44 + 22;
    // The low word of the bit period sits at byte 14: 4 of type and length, 6 of organisation and
    // subtype, 4 of the high word. It serves as a mark that tells which delivery was stored. The
    // buffer is cut to lengthField + 4 only after the writes, so a length of 16 gives 20 bytes,
    // and a length of 2 gives 6, too few for organisation and subtype.
    auto tlvOf = [](uint32_t bitPeriodLo, uint16_t lengthField) {
        std::vector<uint8_t> t = {0x00, 0x03, 0x00, 0x12, 0x00, 0x19, 0xA7, 0x00, 0x00, 0x02, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x14};
        kvt_PtpWirePut32(t.data() + 14, bitPeriodLo);
        kvt_PtpWirePut16(t.data() + 2, lengthField);
        t.resize(lengthField + 4u, 0);
        return t;
    };
    // The engine's TLV walk is entered directly with the clock locked, so no packet has to be
    // sent. The TLV goes in with its true buffer size.
    auto deliver = [&](const std::vector<uint8_t> &t) {
        Lock l(clock);
        return kvt_PtpTlvAppendedHandle(stream(sh), &msg, t.data(), static_cast<uint32_t>(t.size()), 1);
    };
    // A stream that has not stored a rate yet reads as 0, which none of the deliveries below uses
    // as its period. 0 therefore means that nothing has been taken so far.
    auto received = [&] {
        kvt_PtpG8275TsIfRateS r{};
        EXPECT_EQ(KVT_OK, kvt_PtpG8275StreamTsIfRateGet(sh, &r));
        return r.interfaceBitPeriod.lo;
    };
    // The handler is looked up by TLV type together with the organisation 0x0019A7, so a handler
    // of another organisation for the same type would not count.
    auto registered = [&] {
        Lock l(clock);
        return kvt_PtpTlvCustomHandlerExists(&clock->customTlv, KVT_PTP_TLV_ORGANIZATION_EXTENSION, 0x0019A7);
    };

    /* Not registered: the TLV is walked but not taken. */
    EXPECT_EQ(KVT_FALSE, registered());
    deliver(tlvOf(1000000, 18));
    EXPECT_EQ(0u, received());

    CaptureStderr();
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8275TsIfRateTlvEnable(0, 2));
    EXPECT_TRUE(has(GetCapturedStderr(), "Invalid boolean value: tsIfRateTlvEn"));
    ASSERT_EQ(KVT_OK, kvt_PtpG8275TsIfRateTlvEnable(0, KVT_TRUE));
    EXPECT_EQ(KVT_TRUE, registered());
    EXPECT_EQ(KVT_TABLE_ENTRY_DUPLICATE, kvt_PtpG8275TsIfRateTlvEnable(0, KVT_TRUE)) << "the registration's status";
    // With the handler registered the walk reports the 22 bytes of the TLV as consumed, and the
    // period arrives in the stream. The refused second registration just before has not disturbed
    // the first one.
    EXPECT_EQ(22u, deliver(tlvOf(1000000, 18)));
    EXPECT_EQ(1000000u, received());
    kvt_PtpG8275TsIfRateS all{};
    ASSERT_EQ(KVT_OK, kvt_PtpG8275StreamTsIfRateGet(sh, &all));
    EXPECT_EQ(10, all.numberBitsBeforeTimestamp);
    EXPECT_EQ(20, all.numberBitsAfterTimestamp);

    /* A TLV too short for its body, or one whose length leaves no room for
     * the subtype, changes nothing; the length is reported. */
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    CaptureStdout();
    // The two faulty TLVs carry periods of their own, 2000000 and 3000000. If either were taken,
    // the final check would show which one instead of the 1000000 delivered earlier.
    deliver(tlvOf(2000000, 16));
    deliver(tlvOf(3000000, 2));
    const std::string out = GetCapturedStdout();
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    EXPECT_TRUE(has(out, "kvt_PtpG8275TlvHandle: ERROR - TLV Length (expected 18: actusl 16)")) << out;
    EXPECT_EQ(1000000u, received());

    /* Disabled: no longer taken; the clock lookup's failure is returned. */
    ASSERT_EQ(KVT_OK, kvt_PtpG8275TsIfRateTlvEnable(0, KVT_FALSE));
    EXPECT_EQ(KVT_FALSE, registered());
    deliver(tlvOf(4000000, 18));
    EXPECT_EQ(1000000u, received());
    EXPECT_NE(KVT_OK, kvt_PtpG8275TsIfRateTlvEnable(3, KVT_TRUE));
}

/* The displays of the row slots: the G.8275 clock data with its state and
 * PLL words, the port settings (with the interface rate on G.8275.2 only)
 * and the stream settings. */
TEST_F(G8275Clock, ClockPortAndStreamDisplays)
{
    start({KVT_PTP_PROFILE_G8275_2, 0x2002, KVT_FALSE});
    ASSERT_FALSE(HasFatalFailure());
    kvt_PtpPortCreateS pc = portRecord();
    // The port gets 17, the stream 9 below, and the clock keeps its default 128. Three different
    // values make sure that each display prints the priority of its own level.
    kvt_PtpG8275PortData(&pc.profileData)->localPriority = 17;
    const kvt_PtpPortHandleT ph = portCreate(pc);
    const kvt_PtpStreamHandleT sh = streamCreate(streamRecord(ph, 2));
    const kvt_PtpG8275TsIfRateS rate{{0x1, 0x2345}, 10, 20};
    ASSERT_EQ(KVT_OK, kvt_PtpG8275PortTsIfRateSet(ph, &rate));
    ASSERT_EQ(KVT_OK, kvt_PtpG8275StreamLocalPrioritySet(sh, 9));
    {
        // The clock is locked while its internal data is changed by hand. The enclosing block ends
        // the lock before the display functions run.
        Lock l(clock);
        kvt_PtpG8275ClockDataS *d = kvt_PtpG8275Data(clock);
        d->clockState = KVT_PTP_G8275_CLOCK_STATE_HOLDOVER_IN_SPEC;
        d->classDesc = KVT_PTP_G8275_CLASS_DESC_HOLDOVER;
        d->fallbackClass = 135;
        d->timeSet = KVT_TRUE;
        // The values are placed in the order of the members, and the display lines below show
        // where they end up: mode 0x21, hardware state 2, software state 3. Distinct numbers for
        // those three would reveal swapped lines.
        d->pll = kvt_PtpPllPerfDataS{0x21, 2, 3, 1, 1, 0, 0};
        clock->profileState.advertisedClockClass = 135;
        clock->prevClockClass = 6;
        kvt_PtpG8275Settings(&clock->config)->classEvalMethod = KVT_PTP_G8275_CLASS_EVAL_TABLE_6_4;
        stream(sh)->config.uncalibratedIntervals = 4;
    }
    // Runs one display function and returns what it printed. The status is checked while the
    // capture is still open, and the capture is then closed, so the calls below can follow one
    // another.
    auto shown = [](const std::function<kvt_StatusE()> &fn) {
        CaptureStdout();
        EXPECT_EQ(KVT_OK, fn());
        return GetCapturedStdout();
    };
    const std::string c = shown([&] { return kvt_PtpProfileClockDataShow(clock); });
    // The leading blanks belong to the expected text: the labels are right-aligned so that the
    // colons line up. A changed column width fails these checks just like a changed value. The
    // order of the lines is not checked.
    for (const char *line : {"\nG.8275 Profile: Clock Data\n", "                  clockState: 3 (HOLDOVER (IN SPEC))\n",
                             "              clockClassDesc: 1 (HOLDOVER)\n", "            Advertised Class: 135\n",
                             "              Fallback Class: 135\n", "                    Time Set: TRUE\n",
                             "               localPriority: 128\n",
                             "     class Evaluation Method: 1 (G.8275.1: Table 6.4)\n",
                             "             Equipment Class: 8\n", "       G.8275 Bypass Enabled: FALSE\n",
                             "   PLL data pllOperatingMode: 0x21\n", "PLL data hwPllOperatingState: 2\n",
                             "PLL data swPllOperatingState: 3\n", " PLL data pllHoldoverQuality: 1\n",
                             "    PLL data bHoldoverInSpec: 1\n", "     PLL data synceTraceable: 0\n"})
        EXPECT_TRUE(has(c, line)) << line << "\n" << c;
    const std::string p = shown([&] { return kvt_PtpProfilePortDataShow(kvt_PtpNodePortGet(ph)); });
    // The bit period is shown as two hexadecimal words, high first, so {0x1, 0x2345} reads
    // 00000001:00002345. This block of lines appears because the clock runs G.8275.2.
    for (const char *line : {"\nG.8275 Profile: Port Configured Data\n", "               localPriority: 17\n",
                             "                  masterOnly: FALSE\n", "         denyServiceRequests: FALSE\n",
                             "Timestamp Interface Parameters:\n",
                             "          bit period (attoSec): 0x00000001:00002345 \n",
                             "     numberBitsBeforeTimestamp: 10\n", "      numberBitsAfterTimestamp: 20\n"})
        EXPECT_TRUE(has(p, line)) << line << "\n" << p;
    const std::string s = shown([&] { return kvt_PtpProfileStreamDataShow(stream(sh)); });
    for (const char *line : {"\nG.8275 Profile: Stream Configured Data\n", "               localPriority: 9\n",
                             "                  masterOnly: FALSE\n", "     UNCALIBRATED behaviour:\n",
                             "          Use Previous Class: TRUE\n", "              Previous Class: 6\n",
                             "                   Intervals: 4\n", "               Lock Required: TRUE\n"})
        EXPECT_TRUE(has(s, line)) << line << "\n" << s;
    ASSERT_EQ(KVT_OK, kvt_PtpG8275StreamMasterOnlySet(sh, KVT_TRUE));
    EXPECT_TRUE(has(shown([&] { return kvt_PtpG8275StreamDataShow(stream(sh)); }), "masterOnly: TRUE\n"));

    /* G.8275.1: no interface rate. */
    clock->config.profile = KVT_PTP_PROFILE_G8275_1_V2;
    EXPECT_FALSE(has(shown([&] { return kvt_PtpG8275PortDataShow(kvt_PtpNodePortGet(ph)); }), "Timestamp Interface"));
    clock->config.profile = KVT_PTP_PROFILE_G8275_2;
    CaptureStderr();
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpG8275ClockDataShow(nullptr));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpG8275PortDataShow(nullptr));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpG8275StreamDataShow(nullptr));
    const std::string err = GetCapturedStderr();
    for (const char *text : {"Invalid pointer: pClockS", "Invalid pointer: pPortS", "Invalid pointer: pStreamS"})
        EXPECT_TRUE(has(err, text)) << text;
}

TEST_F(G8275Clock, ApplicationOperations)
{
    start({KVT_PTP_PROFILE_G8275_2, 0x2002, KVT_FALSE});
    ASSERT_FALSE(HasFatalFailure());
    const kvt_PtpPortHandleT ph = portCreate(portRecord());
    const kvt_PtpStreamHandleT sh = streamCreate(streamRecord(ph, 2));
    // Clock and port refuse a local priority of 0, whereas the stream setter further down accepts
    // it. Only for a stream does 0 have a meaning, namely to fall back to its port.
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8275ClockLocalPrioritySet(0, 0));
    EXPECT_EQ(KVT_OK, kvt_PtpG8275ClockLocalPrioritySet(0, 5));
    EXPECT_EQ(5, kvt_PtpG8275Settings(&clock->config)->localPriority);
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8275PortLocalPrioritySet(ph, 0));
    EXPECT_EQ(KVT_OK, kvt_PtpG8275PortLocalPrioritySet(ph, 6));
    EXPECT_EQ(6, kvt_PtpG8275PortData(&kvt_PtpNodePortGet(ph)->config.profileData)->localPriority);
    EXPECT_EQ(KVT_OK, kvt_PtpG8275StreamLocalPrioritySet(sh, 0)) << "0: use the port's";
    EXPECT_EQ(KVT_OK, kvt_PtpG8275StreamLocalPrioritySet(sh, 9));
    EXPECT_EQ(9u, stream(sh)->config.profileData.word[KVT_PTP_G8275_STREAM_WORD_LOCAL_PRIORITY]);
    EXPECT_EQ(KVT_OK, kvt_PtpG8275ClockEquipmentClassSet(0, 42));
    // The equipment class is also written into the table of class values, as the second-category
    // holdover entry. That table is fetched without naming a clock, so the setting reaches beyond
    // clock 0. The next call puts 8 back, so that later tests find the usual value.
    EXPECT_EQ(42, kvt_PtpG8275ClassTableGet(KVT_PTP_G8275_CLASS_EVAL_TABLE_6_4).holdoverCat2);
    EXPECT_EQ(KVT_OK, kvt_PtpG8275ClockEquipmentClassSet(0, 8));
    CaptureStderr();
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8275ClockBypassEnable(0, 2));
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8275ClockHoldoverSupportedSet(0, 2));
    const std::string err = GetCapturedStderr();
    EXPECT_TRUE(has(err, "Invalid boolean value: enableBypass"));
    EXPECT_TRUE(has(err, "Invalid boolean value: holdoverSupported"));
    EXPECT_EQ(KVT_OK, kvt_PtpG8275ClockHoldoverSupportedSet(0, KVT_TRUE));
    EXPECT_EQ(KVT_TRUE, kvt_PtpG8275Settings(&clock->config)->holdoverSupported);
    /* Master-only setter: mode and the G.8275 flag. */
    EXPECT_EQ(KVT_OK, kvt_PtpG8275StreamMasterOnlySet(sh, KVT_TRUE));
    // The setter keeps two places in step: the stream's mode, which the engine uses, and the
    // master-only word of the profile block. Setting it to FALSE selects USE_BMC, so a stream that
    // was SLAVE_ONLY before would not get that mode back.
    EXPECT_EQ(KVT_PTP_STREAM_MODE_MASTER_ONLY, stream(sh)->config.mode);
    EXPECT_EQ(KVT_TRUE, stream(sh)->config.profileData.word[KVT_PTP_G8275_STREAM_WORD_MASTER_ONLY]);
    EXPECT_EQ(KVT_OK, kvt_PtpG8275StreamMasterOnlySet(sh, KVT_FALSE));
    EXPECT_EQ(KVT_PTP_STREAM_MODE_USE_BMC, stream(sh)->config.mode);
    EXPECT_EQ(KVT_FALSE, stream(sh)->config.profileData.word[KVT_PTP_G8275_STREAM_WORD_MASTER_ONLY]);
    CaptureStderr();
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8275StreamMasterOnlySet(sh, 2));
    EXPECT_TRUE(has(GetCapturedStderr(), "Invalid boolean value: bMasterOnly"));
    kvt_PtpClockS *c = nullptr;
    EXPECT_EQ(KVT_OK, kvt_PtpClockDataGetG8275(0, &c));
    EXPECT_NE(KVT_OK, kvt_PtpClockDataGetG8275(3, &c)) << "the lookup's own failure";
    /* A clock of another profile. */
    clock->config.profile = KVT_PTP_PROFILE_DEFAULT_E2E;
    CaptureStdout();
    // Handles and priority are valid in these three calls, so the clock's profile is the only
    // reason for the refusal. Port and stream operations find it through the clock they belong to.
    EXPECT_EQ(KVT_NOT_SUPPORTED, kvt_PtpG8275ClockLocalPrioritySet(0, 5));
    EXPECT_EQ(KVT_NOT_SUPPORTED, kvt_PtpG8275PortLocalPrioritySet(ph, 5));
    EXPECT_EQ(KVT_NOT_SUPPORTED, kvt_PtpG8275StreamLocalPrioritySet(sh, 5));
    const std::string out = GetCapturedStdout();
    // The profile is put back before the texts are compared, so the clock is torn down under the
    // profile it was created with.
    clock->config.profile = KVT_PTP_PROFILE_G8275_2;
    EXPECT_TRUE(has(out, "kvt_PtpClockDataGetG8275: Clock(0) Profile(0)(any 8275 expected)")) << out;
    EXPECT_TRUE(has(out, "kvt_PtpPortDataGetG8275: Port(" + std::to_string(ph) + ") Profile(0)(any 8275 expected)"));
    EXPECT_TRUE(has(out, "kvt_PtpStreamDataGetG8275: Stream(" + std::to_string(sh) + ") Profile(0)(any 8275 expected)"));
}

/* Mend: on a stream of another profile the setter changes the mode only;
 * the profile block (C37.238 keeps its own words there) is left alone. */
TEST_F(G8275Clock, MasterOnlySetterLeavesOtherProfilesBlocksAlone)
{
    start({KVT_PTP_PROFILE_C37_238_2017, 0, KVT_FALSE});
    ASSERT_FALSE(HasFatalFailure());
    // Port and stream come from the generic test records here, not from portRecord() and
    // streamRecord(), so that the profile block contains just what the test writes into it.
    const kvt_PtpPortHandleT ph = portCreate(kvt_TestPortRecord(1));
    kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph, 2);
    // Four different non-zero words fill the block. Had the setter written its TRUE or FALSE into
    // the master-only word, as it does on a G.8275 stream, one of these values would be lost.
    sc.profileData.word[0] = 0x11;
    sc.profileData.word[1] = 0x22;
    sc.profileData.word[2] = 0x33;
    sc.profileData.word[3] = 0x44;
    const kvt_PtpStreamHandleT sh = streamCreate(sc);
    // A copy of the block as the created stream holds it, not as the record had it. Any change
    // that creation itself made is thus kept out of the two comparisons.
    const kvt_PtpStreamProfileDataU before = stream(sh)->config.profileData;
    EXPECT_EQ(KVT_OK, kvt_PtpG8275StreamMasterOnlySet(sh, KVT_TRUE));
    EXPECT_EQ(KVT_PTP_STREAM_MODE_MASTER_ONLY, stream(sh)->config.mode);
    EXPECT_EQ(0, memcmp(&before, &stream(sh)->config.profileData, sizeof before));
    // Both directions are tried, since a setter might spare the block when switching on and still
    // clear a word when switching off.
    EXPECT_EQ(KVT_OK, kvt_PtpG8275StreamMasterOnlySet(sh, KVT_FALSE));
    EXPECT_EQ(KVT_PTP_STREAM_MODE_USE_BMC, stream(sh)->config.mode);
    EXPECT_EQ(0, memcmp(&before, &stream(sh)->config.profileData, sizeof before));
}

} // namespace
