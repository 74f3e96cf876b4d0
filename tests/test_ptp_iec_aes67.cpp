/* IEC 61850-9-3, IEC 62439-3 (L2P2P, L3E2E), AES67 and 1588-2019 rows:
 * one table of their create-record defaults and information records, one
 * table of their message-interval limits (strict and not strict, texts),
 * the generic range checks their rows keep, and the row-9 display. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvt_PtpC37p238.h"
#include "kvt_PtpIecAes67.h"
#include "kvt_PtpProfiles.h"
#include "kvt_TestPtpPort.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

bool has(const std::string &out, const std::string &text) { return out.find(text) != std::string::npos; }

// Lies outside every interval these rows set, so it cannot be mistaken for a real value. Only the
// two delay intervals are resolved through it; announce and sync are compared as they stand, so
// KEEP may appear there only in the 2019 rows, which leave the loop earlier.
constexpr int8_t KEEP = 99; /* the library default stays */

// One profile's expected values after its init functions have run over records the library has
// already initialised.
struct DefaultsRow {
    kvt_PtpProfileE profile;
    uint8_t priorityOfSlaveOnly; /* priority1 = priority2 of a clock of class 255 */
    uint32_t delayMechanism;
    int8_t announce, sync, delayReq, pdelayReq;
    uint8_t id[6];
    const char *version;
    const char *text;
    const char *organisation;
};

// The zeros for priority and delay mechanism in the two 2019 rows are placeholders: the test
// leaves the loop for those rows before it reads them.
const DefaultsRow DEFAULTS[] = {
    {KVT_PTP_PROFILE_IEC_61850_9_3, 255, KVT_PTP_DELAY_MECHANISM_P2P, 0, 0, KEEP, KEEP, {0x00, 0x0C, 0xCD, 0x00, 0x01, 0x00},
     "Version 1.0", "IEC/IEEE 61850-9-3 Precision time protocol profile for power utility automation",
     "IEC Technical Committee 57 Working Group 10"},
    {KVT_PTP_PROFILE_IEC_62439_3_L2P2P, 255, KVT_PTP_DELAY_MECHANISM_P2P, 0, 0, KEEP, KEEP,
     {0x00, 0x15, 0x4E, 0x00, 0x01, 0x80}, "Version 1.0",
     "IEC 62439-3 Precision Time Protocol profile for High-availability Automation Networks",
     "IEC Technical Committee SC65C Working Group 15"},
    {KVT_PTP_PROFILE_IEC_62439_3_L3E2E, 255, KVT_PTP_DELAY_MECHANISM_E2E, 1, 0, 0, KEEP,
     {0x00, 0x15, 0x4E, 0x00, 0x01, 0x40}, "Version 1.0",
     "IEC 62439-3 Precision Time Protocol profile for High-availability Automation Networks",
     "IEC Technical Committee SC65C Working Group 15"},
    {KVT_PTP_PROFILE_AES67, 128, KVT_PTP_DELAY_MECHANISM_E2E, 1, -3, 0, 0, {0x00, 0x0B, 0x5E, 0x00, 0x01, 0x00},
     "Version 1.0", "PTP profile for media applications", "This profile is specified by the AES Standards Committee."},
    {KVT_PTP_PROFILE_DEFAULT_E2E_2019, 0, 0, KEEP, KEEP, KEEP, KEEP, {0x00, 0x1B, 0x19, 0x01, 0x01, 0x00}, "Version 1.0",
     "Default PTP profile for use with the delay request-response mechanism.",
     "This profile is specified by the Precise Networked Clock Synchronization Working Group of the IM/ST Committee."},
    {KVT_PTP_PROFILE_DEFAULT_P2P_2019, 0, 0, KEEP, KEEP, KEEP, KEEP, {0x00, 0x1B, 0x19, 0x02, 0x01, 0x00}, "Version 1.0",
     "Default PTP profile for use with the peer delay mechanism.",
     "This profile is specified by the Precise Networked Clock Synchronization Working Group of the IM/ST Committee."},
};

// Looks up each row, compares its information record, then runs its clock, port and stream init
// functions on fresh records and compares what they wrote. Fields marked KEEP are compared with an
// untouched library record.
TEST(IecAes67Rows, DefaultsAndInformationRecords)
{
    // Each test registers for itself, so that it also passes when run alone under a filter. In a
    // full run this is therefore called several times in one process.
    kvt_PtpProfilesRegister();
    // Stream and port defaults are taken once and never handed to a row. Each row works on a copy,
    // so what one profile writes cannot reach the next, and lib still holds the true default for
    // KEEP.
    kvt_PtpStreamCreateS lib{};
    kvt_PtpStreamCreateStructInit(&lib);
    kvt_PtpPortCreateS libPort{};
    kvt_PtpPortCreateStructInit(&libPort);
    for (const DefaultsRow &r : DEFAULTS) {
        SCOPED_TRACE(r.profile);
        const kvt_PtpProfileDefS *row = kvt_PtpProfileDefGet(r.profile);
        // Fatal, because row is dereferenced below.
        ASSERT_NE(row, nullptr);
        const kvt_PtpProfileInfoS *info = nullptr;
        ASSERT_EQ(KVT_OK, kvt_PtpProfileInfoGet(r.profile, &info));
        EXPECT_EQ(0, memcmp(r.id, info->profileIdentifier, 6));
        EXPECT_STREQ(r.version, info->version);
        EXPECT_STREQ(r.text, info->description);
        EXPECT_STREQ(r.organisation, info->organisation);
        // The source text is only required to exist; its wording is not pinned here.
        EXPECT_NE(nullptr, info->source);
        const bool is2019 = r.profile == KVT_PTP_PROFILE_DEFAULT_E2E_2019 || r.profile == KVT_PTP_PROFILE_DEFAULT_P2P_2019;
        if (is2019) {
            /* Only the information record; everything else as the default profile. */
            EXPECT_EQ(nullptr, row->clockStructInit);
            EXPECT_EQ(nullptr, row->streamStructInit);
            EXPECT_EQ(nullptr, row->msgIntervalCheck);
            // The row has no duration check of its own, but the pointer holds the default function
            // rather than null.
            EXPECT_EQ(kvt_PtpDefaultUnicastDurationCheck, row->unicastDurationCheck);
            continue;
        }
        // Class 255 must give a slave-only clock, class 6 an ordinary one. With AES67 both give
        // priority 128, so there only slaveOnly tells them apart; with the IEC rows the priorities
        // go from 255 to 128 as well.
        for (uint8_t cls : {uint8_t{255}, uint8_t{6}}) {
            kvt_PtpClockCreateS cc{};
            kvt_PtpClockCreateStructInit(&cc);
            cc.defaultDS.clockQuality.clockClass = cls;
            // A value other than the expected 0, so the check below proves that the init function
            // writes the domain and does not just leave it alone.
            cc.defaultDS.domainNumber = 9;
            ASSERT_EQ(KVT_OK, row->clockStructInit(&cc));
            const uint8_t prio = cls == 255 ? r.priorityOfSlaveOnly : 128;
            EXPECT_EQ(prio, cc.defaultDS.priority1);
            EXPECT_EQ(prio, cc.defaultDS.priority2);
            EXPECT_EQ(cls == 255 ? KVT_TRUE : KVT_FALSE, cc.defaultDS.slaveOnly);
            EXPECT_EQ(0, cc.defaultDS.domainNumber);
        }
        kvt_PtpPortCreateS pc = libPort;
        ASSERT_EQ(KVT_OK, row->portStructInit(&pc));
        EXPECT_EQ(r.delayMechanism, pc.delayMechanism);
        kvt_PtpStreamCreateS sc = lib;
        ASSERT_EQ(KVT_OK, row->streamStructInit(&sc));
        EXPECT_EQ(r.announce, sc.logAnnounceInterval);
        // The same receipt timeout holds for the four rows that get this far, so it is not a
        // column of the table.
        EXPECT_EQ(3, sc.announceReceiptTimeout);
        EXPECT_EQ(r.sync, sc.logSyncInterval);
        // For L2P2P, for example, delayReq is KEEP and the library's own value is expected; for
        // L3E2E it is 0 and must have been written.
        EXPECT_EQ(r.delayReq == KEEP ? lib.logMinDelayReqInterval : r.delayReq, sc.logMinDelayReqInterval);
        EXPECT_EQ(r.pdelayReq == KEEP ? lib.logMinPdelayReqInterval : r.pdelayReq, sc.logMinPdelayReqInterval);
        EXPECT_EQ(KVT_INVALID_POINTER, row->clockStructInit(nullptr));
        EXPECT_EQ(KVT_INVALID_POINTER, row->portStructInit(nullptr));
        EXPECT_EQ(KVT_INVALID_POINTER, row->streamStructInit(nullptr));
    }
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpAes67ProfileInfoGet(nullptr));
}

/* Per row: the message types with a rule {type, min, max, value written};
 * every other type passes with any value. */
struct IntervalRule {
    // Message type the limits apply to; min and max are both allowed values, and def is what a
    // check that is not strict writes in place of a refused one.
    uint32_t type;
    int8_t min, max, def;
};
// The check function is listed beside the profile so that the test can compare it with the
// registered row and also call it directly.
struct IntervalRow {
    kvt_PtpProfileE profile;
    kvt_PtpProfileMsgIntervalCheckFnT check;
    std::vector<IntervalRule> rules;
    // Matched as part of the output, so the leading blanks count: the IEC texts start with three,
    // the AES67 text with none.
    const char *error;   /* the first part of the refusal text */
    const char *profileText;
};

// Tries 4 rows with 7 message types, 17 values and both modes, 952 calls in all, through the
// generic entry point. Each call must end in one of three ways: accepted silently, refused with
// the value untouched, or accepted with the value replaced.
TEST(IecAes67Rows, MessageIntervalLimitsOfEveryRow)
{
    kvt_PtpProfilesRegister();
    // Typed as uint32_t so that the braced list in the loop below has a single element type, which
    // a range-for over such a list needs.
    constexpr uint32_t SYNC = KVT_PTP_V2_MSG_SYNC, DREQ = KVT_PTP_V2_MSG_DELAY_REQ, PREQ = KVT_PTP_V2_MSG_PDELAY_REQ,
                       PRESP = KVT_PTP_V2_MSG_PDELAY_RESP, DRESP = KVT_PTP_V2_MSG_DELAY_RESP,
                       ANNC = KVT_PTP_V2_MSG_ANNOUNCE;
    const IntervalRow rows[] = {
        {KVT_PTP_PROFILE_IEC_61850_9_3, kvt_Ptp61850_9_3MsgIntervalCheck,
         {{SYNC, 0, 0, 0}, {PREQ, 0, 0, 0}, {PRESP, 0, 0, 0}, {ANNC, 0, 0, 0}},
         "   (ERROR) kvt_Ptp61850_9_3MsgIntervalCheck: ", "IEC61850-9-3 Profile"},
        {KVT_PTP_PROFILE_IEC_62439_3_L2P2P, kvt_Ptp62439_3_L2p2p_MsgIntervalCheck,
         {{SYNC, 0, 0, 0}, {PREQ, 0, 0, 0}, {PRESP, 0, 0, 0}, {ANNC, 0, 0, 0}},
         "   (ERROR) kvt_Ptp62439_3_L2p2p_MsgIntervalCheck: ", "IEC62439-3 L2P2P Profile"},
        {KVT_PTP_PROFILE_IEC_62439_3_L3E2E, kvt_Ptp62439_3_L3e2e_MsgIntervalCheck,
         {{SYNC, 0, 0, 0}, {DREQ, 0, 0, 0}, {DRESP, 0, 0, 0}, {ANNC, 0, 4, 1}},
         "   (ERROR) kvt_Ptp62439_3_L3e2e_MsgIntervalCheck: ", "IEC62439-3 L3E2E Profile"},
        {KVT_PTP_PROFILE_AES67, kvt_PtpAes67MsgIntervalCheck,
         {{SYNC, -4, 1, -3}, {DREQ, -3, 5, 0}, {PREQ, 0, 5, 0}, {PRESP, 0, 5, 0}, {ANNC, 0, 4, 1}},
         "(ERROR) kvt_PtpAes67MsgIntervalCheck: ", "AES67-2018 Profile"},
    };
    // The texts are matched on stdout, so the PTP trace level is raised for the loop and put back
    // to 0 after it, to leave later tests as they were.
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    for (const IntervalRow &row : rows) {
        SCOPED_TRACE(row.profile);
        EXPECT_EQ(row.check, kvt_PtpProfileDefGet(row.profile)->msgIntervalCheck);
        for (uint32_t type : {SYNC, DREQ, PREQ, PRESP, DRESP, ANNC, uint32_t{KVT_PTP_V2_MSG_SIGNALING}}) {
            // Stays null for a type without a rule, which then has to pass with any value:
            // Delay_Req under IEC 61850-9-3, for instance.
            const IntervalRule *rule = nullptr;
            for (const IntervalRule &r : row.rules)
                if (r.type == type)
                    rule = &r;
            // The range reaches past both ends of every limit in the table, the widest being -4
            // and 5. An int is used so that the value prints as a number and not as a character.
            for (int v = -8; v <= 8; ++v) {
                const bool inside = rule == nullptr || (v >= rule->min && v <= rule->max);
                for (kvt_BooleanE strict : {KVT_TRUE, KVT_FALSE}) {
                    // Set anew for each call, since a check that is not strict may overwrite it.
                    int8_t value = static_cast<int8_t>(v);
                    CaptureStdout();
                    const kvt_StatusE st = kvt_PtpProfileMsgIntervalCheck(row.profile, strict, type, &value);
                    const std::string out = GetCapturedStdout();
                    SCOPED_TRACE(testing::Message() << "type " << type << " value " << v << " strict " << strict);
                    if (inside) {
                        EXPECT_EQ(KVT_OK, st);
                        EXPECT_EQ(v, value);
                        EXPECT_EQ("", out);
                    } else if (strict == KVT_TRUE) {
                        EXPECT_EQ(KVT_PARAMETER_INVALID, st);
                        EXPECT_EQ(v, value);
                        // AES67 with Sync at 2 must give "Interval = 2 is invalid for AES67-2018
                        // Profile." after the prefix and the type's name.
                        const std::string text = std::string(row.error) + kvt_PtpV2MsgTypeToStr(type) +
                                                 " Interval = " + std::to_string(v) + " is invalid for " +
                                                 row.profileText + ".";
                        EXPECT_TRUE(has(out, text)) << text << "\n" << out;
                    } else {
                        EXPECT_EQ(KVT_OK, st);
                        // The replacement is the rule's own default, not the nearest limit: AES67
                        // Sync at 2 becomes -3, although 1 would be allowed.
                        EXPECT_EQ(rule->def, value);
                        EXPECT_TRUE(has(out, "(WARNING) ")) << out;
                        EXPECT_TRUE(has(out, std::string(" is invalid for ") + row.profileText +
                                                 ". Defaulting to " + std::to_string(rule->def) + "."))
                            << out;
                    }
                }
            }
        }
        // Called directly on the row's function, so the null check proven here is its own and not
        // one of the generic entry point.
        EXPECT_EQ(KVT_INVALID_POINTER, row.check(SYNC, nullptr, KVT_TRUE));
    }
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    /* The 2019 rows check nothing of their own. */
    int8_t v = -7;
    EXPECT_EQ(KVT_OK, kvt_PtpProfileMsgIntervalCheck(KVT_PTP_PROFILE_DEFAULT_P2P_2019, KVT_TRUE, SYNC, &v));
    EXPECT_EQ(-7, v);
}

// Checks domain number and announce receipt timeout in strict mode only, by status alone.
TEST(IecAes67Rows, GenericRangesOfTheRows)
{
    kvt_PtpProfilesRegister();
    // Domain and timeout go through separate calls; they share a line only to keep the table
    // short.
    struct Case {
        kvt_PtpProfileE profile;
        uint8_t domain;
        kvt_StatusE domainStatus;
        uint8_t timeout;
        kvt_StatusE timeoutStatus;
    };
    // AES67 has two lines, one on each side of its limits: 127 and 10 pass, 128 and 11 do not.
    // Domain 200 separates IEC 61850-9-3, which takes it, from the two IEC 62439-3 rows.
    const Case cases[] = {
        {KVT_PTP_PROFILE_IEC_61850_9_3, 200, KVT_OK, 4, KVT_PARAMETER_INVALID},
        {KVT_PTP_PROFILE_IEC_62439_3_L2P2P, 200, KVT_PARAMETER_INVALID, 4, KVT_PARAMETER_INVALID},
        {KVT_PTP_PROFILE_IEC_62439_3_L3E2E, 200, KVT_PARAMETER_INVALID, 3, KVT_OK},
        {KVT_PTP_PROFILE_AES67, 127, KVT_OK, 10, KVT_OK},
        {KVT_PTP_PROFILE_AES67, 128, KVT_PARAMETER_INVALID, 11, KVT_PARAMETER_INVALID},
        {KVT_PTP_PROFILE_DEFAULT_E2E_2019, 127, KVT_OK, 255, KVT_OK},
    };
    // Swallows whatever the refusals print; nothing here is compared with it.
    CaptureStdout();
    for (const Case &c : cases) {
        // The checks take a pointer they may write through, while the table is const.
        uint8_t d = c.domain;
        uint8_t t = c.timeout;
        EXPECT_EQ(c.domainStatus, kvt_PtpProfileDomainNumberCheck(c.profile, KVT_TRUE, &d)) << c.profile;
        EXPECT_EQ(c.timeoutStatus, kvt_PtpProfileAnncReceiptTimeoutCheck(c.profile, KVT_TRUE, &t)) << c.profile;
    }
    GetCapturedStdout();
}

/* Row 9 shows its stream's alternate-time-offset flags and counts as a
 * power profile for the C37.238 operations. */
class Iec61850Clock : public kvt_TestPtpClockFixture {
protected:
    // Registers the rows before the create record names one of them.
    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override
    {
        kvt_PtpProfilesRegister();
        cc.profile = KVT_PTP_PROFILE_IEC_61850_9_3;
    }
};

TEST_F(Iec61850Clock, StreamDisplayAndPowerOperations)
{
    const kvt_PtpPortHandleT ph = portCreate();
    kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph);
    // This one flag is what must show up as Req(1) in the display below.
    sc.altTimeOffsetTlvRequired = KVT_TRUE;
    const kvt_PtpStreamHandleT sh = streamCreate(sc);
    CaptureStdout();
    EXPECT_EQ(KVT_OK, kvt_PtpProfileStreamDataShow(stream(sh)));
    // Runs inside the capture, so anything it prints lands in the same text; the search below is
    // for a part of the text and is not disturbed.
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_Ptp61850_9_3StreamShow(nullptr));
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(has(out, "\nIEC61850-9-3-2016 Profile Stream Data\n--------------------------------------\n"
                         "   ALT_TIME_OFFSET TLV configuration: Req(1) App(0)  \n"))
        << out;
    EXPECT_EQ(KVT_OK, kvt_PtpC37p238LocalTimeInaccuracySet(0, 80));
    uint32_t u = 0;
    EXPECT_EQ(KVT_OK, kvt_PtpC37p238LocalTimeInaccuracyGet(0, &u));
    EXPECT_EQ(80u, u);
    EXPECT_EQ(KVT_NOT_ALLOWED, kvt_PtpC37p238NetworkTimeInaccuracySet(0, 1)) << "row 9 speaks the 2017 edition";
    CaptureStdout();
    // Must succeed and yet print nothing, which a status check alone would not show.
    EXPECT_EQ(KVT_OK, kvt_PtpC37p238ClockShow(clock));
    EXPECT_EQ("", GetCapturedStdout()) << "row 9 shows no clock data";
}

} // namespace
