/* C37.238 power profiles (editions 2011 and 2017): the checks (strict and
 * not strict, texts and statuses), the create-record defaults, the
 * IEEE_C37_238 TLV sent behind Announce messages (byte-exact, both
 * editions, decoded by tshark), the TLV received with its inaccuracy
 * check (PTSF flag, foreign master disqualification, saturating sums),
 * the received-Announce length check, the relay of a boundary clock and
 * the application operations. */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kvt_PtpC37p238.h"
#include "kvt_PtpClockTask.h"
#include "kvt_PtpFmt.h"
#include "kvt_PtpIssue.h"
#include "kvt_PtpMgmt.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpProfiles.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpRx.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpTlv.h"
#include "kvt_PtpWire.h"
#include "kvt_TestLogFile.h"
#include "kvt_TestPtpMsgWire.h"
#include "kvt_TestPtpProfileClock.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using Bytes = std::vector<uint8_t>;

bool has(const std::string &out, const std::string &text) { return out.find(text) != std::string::npos; }

// Sender of the injected Announces. Its clock identity differs from GM, the grandmaster named in
// their body, so the messages look like those of a clock that relays another one's time.
const kvt_PtpPortIdentityS MASTER = {{0xAA, 0xBB, 0xCC, 0xFF, 0xFE, 0x00, 0x00, 0x01}, 1};
const uint8_t GM[8] = {0x10, 0x20, 0x30, 0xFF, 0xFE, 0x40, 0x50, 0x60};

/* An IEEE_C37_238 TLV as a far end would send it. */
Bytes c37Tlv(uint8_t subType, uint16_t gmId, uint32_t second, uint32_t third, uint16_t lengthField = 18)
{
    // 4 bytes of type and length plus the value, 22 bytes by default. What is not written below
    // stays 0, including the upper subtype bytes 7 and 8 and the two closing bytes 20 and 21.
    Bytes t(4 + lengthField, 0);
    // Type 3 is the organization extension TLV; the three bytes 1C 12 9D that follow the length
    // say whose extension it is, and the subtype in byte 9 says which edition.
    kvt_PtpWirePut16(t.data(), 3);
    kvt_PtpWirePut16(t.data() + 2, lengthField);
    t[4] = 0x1C;
    t[5] = 0x12;
    t[6] = 0x9D;
    t[9] = subType;
    // The three data fields end at byte 20, so they are written only when the buffer has the full
    // 22 bytes. With a lengthField below 18 the puts could run past the vector.
    if (t.size() >= 22) {
        kvt_PtpWirePut16(t.data() + 10, gmId);
        kvt_PtpWirePut32(t.data() + 12, second);
        kvt_PtpWirePut32(t.data() + 16, third);
    }
    return t;
}

/* An Announce from MASTER with the TLVs behind it. */
Bytes announce(const Bytes &tlvs, uint16_t seq, uint8_t domain = 0)
{
    Bytes b(KVT_PTP_V2_ANNC_LEN, 0);
    kvt_PtpV2MsgHeaderS h{};
    h.messageType = KVT_PTP_V2_MSG_ANNOUNCE;
    h.versionPTP = 2;
    // The length in the header covers the TLVs too. With one 22-byte TLV behind the 64-byte
    // Announce it is 86, the number the receive-length test works with.
    h.messageLength = static_cast<uint16_t>(KVT_PTP_V2_ANNC_LEN + tlvs.size());
    // The flag for a valid UTC offset goes with the currentUtcOffset of 37 set in the body below.
    h.flagField = KVT_PTP_FLAG_UTC_OFFSET_VALID | KVT_PTP_FLAG_PTP_TIMESCALE;
    h.sourcePortIdentity = MASTER;
    h.sequenceId = seq;
    h.domainNumber = domain;
    h.logMessageInterval = 0;
    kvt_PtpV2MsgHeaderPack(&h, b.data());
    kvt_PtpV2MsgAnncS body{};
    body.currentUtcOffset = 37;
    body.grandmasterPriority1 = 128;
    body.grandmasterPriority2 = 128;
    body.grandmasterClockQuality = {6, 0x21, 0x4E5D};
    memcpy(body.grandmasterIdentity, GM, 8);
    body.timeSource = 0x20;
    kvt_PtpV2MsgAnncBodyPack(&body, b.data() + KVT_PTP_V2_HEADER_LEN);
    // TLVs are appended as they are, without padding or checks, so a test can hand in a malformed
    // one.
    b.insert(b.end(), tlvs.begin(), tlvs.end());
    return b;
}

/* ---- Checks without objects ---- */

TEST(C37p238Checks, PriorityOfEdition2011)
{
    // The refusal and warning texts are printed at trace level 1. The level goes back to 0 at the
    // end, so that later tests do not print into their own captures.
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    struct Case {
        uint8_t p1, p2;
        kvt_BooleanE slaveOnly, strict;
        kvt_StatusE status;
        uint8_t p1After, p2After;
        // Each text listed has to appear in the output. An empty list demands that nothing is
        // printed at all.
        std::vector<std::string> texts;
    };
    // The one allowed value depends on slaveOnly: 255 for a slave-only clock, 128 otherwise.
    // Strict keeps the wrong value and refuses; not strict replaces it and returns KVT_OK. In the
    // last row the slave-only clock's 128 and 7 are both wrong, although 128 is right for a
    // master, and both become 255.
    const Case cases[] = {
        {128, 128, KVT_FALSE, KVT_TRUE, KVT_OK, 128, 128, {}},
        {255, 255, KVT_TRUE, KVT_TRUE, KVT_OK, 255, 255, {}},
        {100, 128, KVT_FALSE, KVT_TRUE, KVT_PARAMETER_INVALID, 100, 128,
         {"   (ERROR) C37.238 2011 priority1(100) is invalid. Only allowed(128)"}},
        {100, 128, KVT_FALSE, KVT_FALSE, KVT_OK, 128, 128,
         {"   (WARNING) C37.238 2011 priority1=100 is invalid. Defaulting to 128."}},
        /* strict: priority2 is still checked after priority1's refusal */
        {1, 2, KVT_TRUE, KVT_TRUE, KVT_PARAMETER_INVALID, 1, 2,
         {"(ERROR) C37.238 2011 priority1(1) is invalid. Only allowed(255)",
          "(ERROR) C37.238 2011 priority2(2) is invalid. Only allowed(255)"}},
        {128, 7, KVT_TRUE, KVT_FALSE, KVT_OK, 255, 255,
         {"(WARNING) C37.238 2011 priority1=128 is invalid. Defaulting to 255.",
          "(WARNING) C37.238 2011 priority2=7 is invalid. Defaulting to 255."}},
    };
    for (const Case &c : cases) {
        // Copies, because the check corrects the values through the pointers and the table is
        // const.
        uint8_t p1 = c.p1, p2 = c.p2;
        CaptureStdout();
        EXPECT_EQ(c.status, kvt_PtpC37p238ClockPriorityCheck(&p1, &p2, c.slaveOnly, c.strict));
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(c.p1After, p1);
        EXPECT_EQ(c.p2After, p2);
        for (const std::string &t : c.texts)
            EXPECT_TRUE(has(out, t)) << t << "\n" << out;
        if (c.texts.empty()) {
            EXPECT_EQ("", out);
        }
    }
    /* A NULL pointer skips that priority. */
    uint8_t p2 = 7;
    // A priority2 of 7 is still corrected to 128 although priority1 is missing, so the early skip
    // must not end the whole check.
    EXPECT_EQ(KVT_OK, kvt_PtpC37p238ClockPriorityCheck(nullptr, &p2, KVT_FALSE, KVT_FALSE));
    EXPECT_EQ(128, p2);
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
}

TEST(C37p238Checks, DomainOfEdition2017)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    struct Case {
        uint8_t domain;
        kvt_BooleanE strict;
        kvt_StatusE status;
        uint8_t after;
        const char *text;
    };
    // Allowed are 0 to 127 and the single value 254. Without strict a wrong domain becomes 254,
    // the profile's default: 200 and 255 both end there, though one lies below it and the other
    // above.
    const Case cases[] = {
        {0, KVT_TRUE, KVT_OK, 0, nullptr},
        {127, KVT_TRUE, KVT_OK, 127, nullptr},
        {254, KVT_TRUE, KVT_OK, 254, nullptr},
        {200, KVT_TRUE, KVT_PARAMETER_INVALID, 200,
         "kvt_PtpC37p238v2ClockDomainRangeCheck   (ERROR) domainNumber(200) profile range {0-127 and 254}."},
        {200, KVT_FALSE, KVT_OK, 254,
         "kvt_PtpC37p238v2ClockDomainRangeCheck   (WARNING) domainNumber(200) outside profile range {0-127 and 254}. "
         "Defaulting to 254."},
        {255, KVT_FALSE, KVT_OK, 254, "domainNumber(255) outside"},
    };
    // Besides the status, the rows fix the silence of accepted values: a domain in range must not
    // print anything, even at trace level 1.
    for (const Case &c : cases) {
        uint8_t d = c.domain;
        CaptureStdout();
        EXPECT_EQ(c.status, kvt_PtpC37p238v2ClockDomainRangeCheck(&d, c.strict));
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(c.after, d);
        if (c.text != nullptr)
            EXPECT_TRUE(has(out, c.text)) << out;
        else
            EXPECT_EQ("", out);
    }
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpC37p238v2ClockDomainRangeCheck(nullptr, KVT_TRUE));
    /* Row 6 keeps the engine's range check of its row {0, 127}. */
    kvt_PtpProfilesRegister();
    // Set anew before the calls below, as each check gets a pointer and may write the value back.
    uint8_t d = 200;
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpProfileDomainNumberCheck(KVT_PTP_PROFILE_C37_238_2011, KVT_TRUE, &d));
    d = 200;
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpProfileDomainNumberCheck(KVT_PTP_PROFILE_C37_238_2017, KVT_TRUE, &d));
    d = 254;
    // Reaches the 2017 check through the profile table. 254 lies outside 0 to 127, so it passes
    // just because the 2017 row takes its own check.
    EXPECT_EQ(KVT_OK, kvt_PtpProfileDomainNumberCheck(KVT_PTP_PROFILE_C37_238_2017, KVT_TRUE, &d));
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
}

TEST(C37p238Checks, MessageIntervals)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    struct Case {
        uint32_t type;
        int8_t value;
        kvt_BooleanE strict;
        kvt_StatusE status;
        int8_t after;
        const char *text;
    };
    // Sync, Announce and both peer-delay messages accept interval 0 alone. Delay_Req and
    // Delay_Resp are not judged: -1 and 4 pass even with strict, unchanged and without a message.
    const Case cases[] = {
        {KVT_PTP_V2_MSG_SYNC, 0, KVT_TRUE, KVT_OK, 0, nullptr},
        {KVT_PTP_V2_MSG_SYNC, -1, KVT_TRUE, KVT_PARAMETER_INVALID, -1,
         "   (ERROR) kvt_PtpC37p238MsgIntervalCheck: SYNC Interval = -1 is invalid for power profile."},
        {KVT_PTP_V2_MSG_ANNOUNCE, 2, KVT_FALSE, KVT_OK, 0,
         "   (WARNING) kvt_PtpC37p238MsgIntervalCheck: ANNOUNCE Interval = 2 is invalid for power profile. Defaulting to 0."},
        {KVT_PTP_V2_MSG_PDELAY_REQ, 1, KVT_TRUE, KVT_PARAMETER_INVALID, 1, "PEER DELAY REQUEST Interval = 1"},
        {KVT_PTP_V2_MSG_PDELAY_RESP, -3, KVT_FALSE, KVT_OK, 0, "Interval = -3 is invalid for power profile."},
        {KVT_PTP_V2_MSG_DELAY_REQ, -1, KVT_TRUE, KVT_OK, -1, nullptr},
        {KVT_PTP_V2_MSG_DELAY_RESP, 4, KVT_TRUE, KVT_OK, 4, nullptr},
    };
    for (const Case &c : cases) {
        // The value is signed, so -1 and -3 also have to appear as negative numbers in the texts
        // compared below.
        int8_t v = c.value;
        CaptureStdout();
        EXPECT_EQ(c.status, kvt_PtpC37p238MsgIntervalCheck(c.type, &v, c.strict));
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(c.after, v);
        if (c.text != nullptr)
            EXPECT_TRUE(has(out, c.text)) << c.text << "\n" << out;
        else
            EXPECT_EQ("", out);
    }
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpC37p238MsgIntervalCheck(KVT_PTP_V2_MSG_SYNC, nullptr, KVT_TRUE));
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
}

TEST(C37p238Checks, SaturatingSums)
{
    EXPECT_EQ(kvt_PtpC37p238SaturatingAdd(1, 2), 3u);
    // 0xFFFFFFF0 + 0x0F is exactly 0xFFFFFFFF and needs no clamping. With 0x10 on the next line a
    // plain 32-bit sum would wrap to 0, and a huge inaccuracy would look perfect.
    EXPECT_EQ(kvt_PtpC37p238SaturatingAdd(0xFFFFFFF0u, 0x0F), 0xFFFFFFFFu);
    EXPECT_EQ(kvt_PtpC37p238SaturatingAdd(0xFFFFFFF0u, 0x10), 0xFFFFFFFFu);
    EXPECT_EQ(kvt_PtpC37p238SaturatingAdd(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(kvt_PtpC37p238SaturatingAdd(0, 0), 0u);
}

TEST(C37p238Checks, DataCodecsOfBothEditions)
{
    kvt_PtpC37p238TlvDataS d{};
    d.grandmasterId = 0x0107;
    d.grandmasterTimeInaccuracy = 0x11223344;
    d.networkTimeInaccuracy = 0x55667788;
    uint8_t b[12];
    // Filled with 0xEE so that a byte the packer skips shows up; the last two bytes have to be
    // written as 0 and not just left alone.
    memset(b, 0xEE, sizeof b);
    ASSERT_EQ(kvt_PtpC37p238TlvDataPack(&d, b), 12);
    const uint8_t want2011[12] = {0x01, 0x07, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x00, 0x00};
    EXPECT_EQ(0, memcmp(b, want2011, 12));
    memset(b, 0xEE, sizeof b);
    ASSERT_EQ(kvt_PtpC37p238v2TlvDataPack(&d, b), 12);
    // Both editions use 12 data bytes, but 2017 sends zeros where 2011 has the grandmaster
    // inaccuracy. The value set as networkTimeInaccuracy goes out in bytes 6 to 9, and the 2017
    // unpack gives it back as totalTimeInaccuracy.
    const uint8_t want2017[12] = {0x01, 0x07, 0x00, 0x00, 0x00, 0x00, 0x55, 0x66, 0x77, 0x88, 0x00, 0x00};
    EXPECT_EQ(0, memcmp(b, want2017, 12)) << "the reserved field is sent as 0";
    kvt_PtpC37p238TlvDataS back{};
    ASSERT_EQ(kvt_PtpC37p238TlvDataUnpack(want2011, &back), 12);
    EXPECT_EQ(back.grandmasterId, 0x0107);
    EXPECT_EQ(back.grandmasterTimeInaccuracy, 0x11223344u);
    EXPECT_EQ(back.networkTimeInaccuracy, 0x55667788u);
    ASSERT_EQ(kvt_PtpC37p238v2TlvDataUnpack(want2017, &back), 12);
    EXPECT_EQ(back.reserved, 0u);
    EXPECT_EQ(back.totalTimeInaccuracy, 0x55667788u);
    // A missing argument on either side gives the length 0, which a caller can add to its offset
    // without moving on.
    EXPECT_EQ(kvt_PtpC37p238TlvDataPack(nullptr, b), 0);
    EXPECT_EQ(kvt_PtpC37p238v2TlvDataPack(&d, nullptr), 0);
    EXPECT_EQ(kvt_PtpC37p238v2TlvDataUnpack(nullptr, &back), 0);
    EXPECT_EQ(kvt_PtpC37p238v2TlvDataUnpack(b, nullptr), 0);
}

TEST(C37p238Checks, CreateRecordDefaults)
{
    kvt_PtpProfilesRegister();
    struct Case {
        kvt_PtpProfileE profile;
        uint8_t clockClass;
        uint8_t priority;
        kvt_BooleanE slaveOnly;
        uint8_t domain;
        // One expectation for four settings: required and append, both for the power-profile TLV
        // and for the alternate time offset TLV. The 2011 edition turns them all on, the 2017
        // edition turns them all off.
        kvt_BooleanE flags;
        uint32_t version;
    };
    const Case cases[] = {
        {KVT_PTP_PROFILE_C37_238_2011, 255, 255, KVT_TRUE, 0, KVT_TRUE, 2011},
        {KVT_PTP_PROFILE_C37_238_2011, 6, 128, KVT_FALSE, 0, KVT_TRUE, 2011},
        {KVT_PTP_PROFILE_C37_238_2017, 255, 255, KVT_TRUE, 254, KVT_FALSE, 2017},
        {KVT_PTP_PROFILE_C37_238_2017, 248, 128, KVT_FALSE, 254, KVT_FALSE, 2017},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile);
        kvt_PtpClockCreateS cc{};
        kvt_PtpClockCreateStructInit(&cc);
        // Has to be set before the profile's clockStructInit runs, which takes the clock class as
        // its input: 255 gives a slave-only clock with priorities of 255, while 6 and 248 give 128
        // and slaveOnly FALSE.
        cc.defaultDS.clockQuality.clockClass = c.clockClass;
        const kvt_PtpProfileDefS *row = kvt_PtpProfileDefGet(c.profile);
        ASSERT_NE(row, nullptr);
        // Called through the profile's table row, so this also checks that the row is wired to the
        // initialiser of its own edition.
        ASSERT_EQ(KVT_OK, row->clockStructInit(&cc));
        EXPECT_EQ(c.priority, cc.defaultDS.priority1);
        EXPECT_EQ(c.priority, cc.defaultDS.priority2);
        EXPECT_EQ(c.slaveOnly, cc.defaultDS.slaveOnly);
        EXPECT_EQ(c.domain, cc.defaultDS.domainNumber);
        const kvt_PtpC37p238ClockConfigS *cfg = kvt_PtpC37p238Config(&cc);
        EXPECT_EQ(0, cfg->grandmasterId);
        EXPECT_EQ(50u, cfg->localTimeInaccuracy);
        EXPECT_EQ(0u, cfg->networkTimeInaccuracy);

        kvt_PtpPortCreateS pc{};
        ASSERT_EQ(KVT_OK, row->portStructInit(&pc));
        EXPECT_EQ(KVT_PTP_DELAY_MECHANISM_P2P, pc.delayMechanism);
        kvt_PtpStreamCreateS sc{};
        ASSERT_EQ(KVT_OK, row->streamStructInit(&sc));
        EXPECT_EQ(0, sc.logAnnounceInterval);
        EXPECT_EQ(3, sc.announceReceiptTimeout);
        EXPECT_EQ(0, sc.logSyncInterval);
        // The stream settings of the profile live in generic words of profileData, reached by
        // index. They are uint32_t, hence the cast of the boolean.
        EXPECT_EQ(static_cast<uint32_t>(c.flags), sc.profileData.word[KVT_PTP_C37P238_STREAM_WORD_REQUIRED]);
        EXPECT_EQ(static_cast<uint32_t>(c.flags), sc.profileData.word[KVT_PTP_C37P238_STREAM_WORD_APPEND]);
        EXPECT_EQ(c.version, sc.profileData.word[KVT_PTP_C37P238_STREAM_WORD_VERSION]);
        EXPECT_EQ(1000u, sc.profileData.word[KVT_PTP_C37P238_STREAM_WORD_NTI_MAX]);
        EXPECT_EQ(c.flags, sc.altTimeOffsetTlvRequired);
        EXPECT_EQ(c.flags, sc.altTimeOffsetTlvAppend);
    }
    /* Editions the rows do not name. */
    kvt_PtpStreamCreateS sc{};
    // An unknown edition is not refused. It returns KVT_OK with version 0 and the flags off, and a
    // stream set up this way appends no TLV.
    ASSERT_EQ(KVT_OK, kvt_PtpC37p238StreamStructInitForVersion(&sc, 2020));
    EXPECT_EQ(0u, sc.profileData.word[KVT_PTP_C37P238_STREAM_WORD_VERSION]);
    EXPECT_EQ(KVT_FALSE, sc.altTimeOffsetTlvRequired);
    /* NULL records and information records. */
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpC37p238ClockStructInit(nullptr));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpC37p238v2PortStructInit(nullptr));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpC37p238StreamStructInit(nullptr));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpC37p238ProfileInfoGet(nullptr));
    const kvt_PtpProfileInfoS *info = nullptr;
    ASSERT_EQ(KVT_OK, kvt_PtpProfileInfoGet(KVT_PTP_PROFILE_C37_238_2017, &info));
    EXPECT_STREQ("Version 2.0", info->version);
    // The same organization bytes 1C 12 9D that open the TLV, followed by three zeros.
    const uint8_t id[6] = {0x1C, 0x12, 0x9D, 0, 0, 0};
    EXPECT_EQ(0, memcmp(id, info->profileIdentifier, 6));
    ASSERT_EQ(KVT_OK, kvt_PtpProfileInfoGet(KVT_PTP_PROFILE_C37_238_2011, &info));
    EXPECT_STREQ("Version 1.0", info->version);
    EXPECT_TRUE(has(info->description, "Power System Applications"));
}

/* Strict and not strict creation of a 2011 clock with a master's priority1 of 100. */
TEST(C37p238Checks, StrictCreationRefusesWrongPriority)
{
    kvt_PtpProfilesRegister();
    for (kvt_BooleanE strict : {KVT_TRUE, KVT_FALSE}) {
        // A fresh record in each round, because the run without strict writes the corrected
        // priority back into it.
        kvt_PtpClockCreateS cc{};
        ASSERT_EQ(KVT_OK, kvt_PtpProfileClockStructInit(KVT_PTP_PROFILE_C37_238_2011, &cc));
        cc.profile = KVT_PTP_PROFILE_C37_238_2011;
        cc.profileStrict = strict;
        // Set after the profile's defaults, which had put a permitted value there. The identity,
        // the command function and the callback are filled in so that the priority is the single
        // flaw; the KVT_OK of the run without strict confirms that.
        cc.defaultDS.priority1 = 100;
        const uint8_t id[8] = {0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};
        memcpy(cc.defaultDS.clockIdentity, id, 8);
        cc.hwCmdFn = kvt_TestHwCmd;
        cc.eventCallback = kvt_TestEvents::callback;
        kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
        CaptureStdout();
        // Checks the record alone; no clock is created, so nothing has to be torn down between the
        // rounds.
        const kvt_StatusE st = kvt_PtpClockCreateCheck(&cc);
        const std::string out = GetCapturedStdout();
        kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
        SCOPED_TRACE(out);
        if (strict == KVT_TRUE) {
            EXPECT_EQ(KVT_PARAMETER_INVALID, st);
            EXPECT_TRUE(has(out, "C37.238 2011 priority1(100) is invalid. Only allowed(128)")) << out;
        } else {
            EXPECT_EQ(KVT_OK, st);
            EXPECT_EQ(128, cc.defaultDS.priority1);
        }
    }
}

/* ---- A power-profile clock ---- */

class C37Clock : public kvt_TestProfileClockFixture {
protected:
    // Hides the base fixture's start() and calls it with an adjustment of the port record, so each
    // test of this class gets the port setting below without asking for it.
    void start(kvt_PtpProfileE pr)
    {
        /* Both streams carry general messages (none is the peer-delay stream). */
        kvt_TestProfileClockFixture::start(pr, [](kvt_PtpPortCreateS &pc) { pc.separatePdelayStream = KVT_FALSE; });
    }

    // Makes the stream issue one Announce and returns the message as sent. The sent list is
    // emptied first, so an Announce of an earlier step cannot be returned by mistake; the result
    // is empty if none went out.
    Bytes announceOf(kvt_PtpStreamS *st)
    {
        sentClear();
        {
            // Held just for the internal issue call. Callers must not hold the clock's lock
            // themselves when they use this helper.
            Lock l(clock);
            kvt_PtpV2IssueAnnounce(st);
        }
        for (const Bytes &f : sentOf(KVT_PTP_V2_MSG_ANNOUNCE))
            if (f.size() >= KVT_PTP_V2_ANNC_LEN)
                return f;
        return {};
    }

    /* The IEEE_C37_238 TLV of a sent Announce (empty when there is none). */
    static Bytes c37Of(const Bytes &annc)
    {
        // Steps from TLV to TLV behind the fixed Announce part. The loop condition keeps the
        // 4-byte type and length inside the message, and the step at the end is at least 4, so a
        // TLV of length 0 cannot stall it.
        for (size_t off = KVT_PTP_V2_ANNC_LEN; off + 4 <= annc.size();) {
            const uint16_t type = kvt_PtpWireGet16(annc.data() + off);
            const uint16_t len = kvt_PtpWireGet16(annc.data() + off + 2);
            // A length that runs past the message ends the search, since the position of a
            // following TLV could not be trusted either.
            if (off + 4 + len > annc.size())
                break;
            // A length of at least 6 makes sure that the organization bytes and the subtype exist
            // before they are read. Other TLVs, such as the alternate time offset one, are stepped
            // over. The returned slice includes the 4 header bytes, 22 bytes in the normal case.
            if (type == 3 && len >= 6 && annc[off + 4] == 0x1C && annc[off + 5] == 0x12 && annc[off + 6] == 0x9D)
                return Bytes(annc.begin() + static_cast<long>(off), annc.begin() + static_cast<long>(off + 4 + len));
            off += 4 + len;
        }
        return {};
    }

    // Sets the clock's grandmaster source by hand, so a test gets a clock that follows st without
    // waiting for the best-master decision. Both fields belong together and are changed under one
    // lock.
    void followStream(kvt_PtpStreamS *st)
    {
        Lock l(clock);
        clock->gmSource = KVT_PTP_GM_SOURCE_LOCAL_STREAM;
        clock->gmStream = st;
    }
};

TEST_F(C37Clock, GrandmasterSendsItsTlvOfEachEditionByteExact)
{
    struct Case {
        kvt_PtpProfileE profile;
        Bytes want; /* 22 bytes */
    };
    // Both expect id 7 and the default local inaccuracy of 50 (0x32). In 2011 it stands as the
    // grandmaster inaccuracy in bytes 12 to 15, with a network inaccuracy of 0 behind it; in 2017
    // bytes 12 to 15 are reserved and the 50 is the total in bytes 16 to 19. The subtype in byte 9
    // is 1 or 2.
    const Case cases[] = {
        {KVT_PTP_PROFILE_C37_238_2011,
         {0x00, 0x03, 0x00, 0x12, 0x1C, 0x12, 0x9D, 0x00, 0x00, 0x01, 0x00, 0x07, 0x00, 0x00, 0x00, 0x32, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00}},
        {KVT_PTP_PROFILE_C37_238_2017,
         {0x00, 0x03, 0x00, 0x12, 0x1C, 0x12, 0x9D, 0x00, 0x00, 0x02, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x32, 0x00, 0x00}},
    };
    std::vector<Bytes> frames;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile);
        start(c.profile);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(KVT_OK, kvt_PtpC37p238GrandmasterIdSet(0, 7));
        // A 2017 stream does not append the TLV by default, so it is switched on here; 2011
        // streams do so from the start.
        if (c.profile == KVT_PTP_PROFILE_C37_238_2017) {
            ASSERT_EQ(KVT_OK, kvt_PtpC37p238StreamTlvConfigSet(m->handle, 0, 1));
        }
        becomeGrandmaster();
        const Bytes annc = announceOf(m);
        ASSERT_FALSE(annc.empty());
        EXPECT_EQ(c.want, c37Of(annc));
        EXPECT_EQ(kvt_PtpWireGet16(annc.data() + 2), annc.size()) << "messageLength covers the TLVs";
        frames.push_back(kvt_test::udpFrame(annc));
        kvt_PtpC37p238TlvDataS egress{};
        ASSERT_EQ(KVT_OK, kvt_PtpC37p238ClockEgressTlvDataGet(0, &egress));
        EXPECT_EQ(7, egress.grandmasterId);
        // Ends this profile's clock so that the next round can start another one. gtest calls
        // TearDown once more after the test, so the fixture has to cope with being torn down
        // twice.
        TearDown();
    }
    // The byte comparisons above have already run by now; what is skipped without tshark is just
    // the independent decoding.
    if (!kvt_test::tsharkAvailable())
        GTEST_SKIP() << "tshark not installed";
    const std::string path = kvt_test::tempPath("c37tlv");
    ASSERT_TRUE(kvt_test::pcapWrite(path, frames));
    // The columns follow this order. The 2011 frame is checked in columns 2 and 3 (50 and 0), the
    // 2017 frame in column 4 (total 50), since the editions fill different fields.
    const auto rows = kvt_test::tsharkFields(path, {"ptp.v2.an.oe.organizationSubType", "ptp.v2.an.oe.grandmasterID",
                                                    "ptp.v2.an.oe.grandmasterTimeInaccuracy",
                                                    "ptp.v2.an.oe.networkTimeInaccuracy",
                                                    "ptp.v2.an.oe.totalTimeInaccuracy", "_ws.expert"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "0x000001");
    EXPECT_EQ(rows[0][1], "7");
    EXPECT_EQ(rows[0][2], "50");
    EXPECT_EQ(rows[0][3], "0");
    EXPECT_EQ(rows[1][0], "0x000002");
    EXPECT_EQ(rows[1][1], "7");
    EXPECT_EQ(rows[1][4], "50");
    const std::string v = kvt_test::tsharkVerbose(path);
    EXPECT_FALSE(has(v, "Malformed")) << v;
    unlink(path.c_str());
}

TEST_F(C37Clock, StreamWithoutFlagsOrVersionSendsNoTlv)
{
    start(KVT_PTP_PROFILE_C37_238_2017);
    ASSERT_FALSE(HasFatalFailure());
    becomeGrandmaster();
    EXPECT_TRUE(c37Of(announceOf(m)).empty()) << "2017 streams append nothing by default";
    /* An Announce without a TLV area is an error. */
    kvt_PtpV2MsgS msg{};
    uint8_t buf[64];
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_TLV, 1);
    // Error lines are limited in rate. The refill makes sure that the line expected below is not
    // held back because earlier tests have used up the allowance.
    kvt_TraceRateRefill();
    CaptureStdout();
    // No buffer is given for the TLV. The call must report 0 bytes, as the caller adds the result
    // to the message length.
    EXPECT_EQ(0u, kvt_PtpC37p238TlvAppend(m, KVT_PTP_V2_MSG_ANNOUNCE, &msg, nullptr));
    const std::string out = GetCapturedStdout();
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_TLV, 0);
    EXPECT_TRUE(has(out, "kvt_PtpC37p238TlvAppend: ERROR: ")) << out;
    /* A stream version that is neither edition appends nothing. */
    m->config.profileData.word[KVT_PTP_C37P238_STREAM_WORD_APPEND] = 1;
    // Written straight into the word, because the public setter accepts no arbitrary year; 2012,
    // for one, is refused there.
    m->config.profileData.word[KVT_PTP_C37P238_STREAM_WORD_VERSION] = 2020;
    EXPECT_EQ(0u, kvt_PtpC37p238TlvAppend(m, KVT_PTP_V2_MSG_ANNOUNCE, &msg, buf));
    // A 2011 stream on a 2017 clock shows that two settings are at work: the stream's version
    // picks subtype 1, while the clock's profile picks the data layout, so bytes 12 to 15 are 0
    // and the total of 50 follows.
    m->config.profileData.word[KVT_PTP_C37P238_STREAM_WORD_VERSION] = 2011;
    EXPECT_EQ(22u, kvt_PtpC37p238TlvAppend(m, KVT_PTP_V2_MSG_ANNOUNCE, &msg, buf));
    EXPECT_EQ(buf[9], 1) << "the subtype follows the stream's version";
    EXPECT_EQ(kvt_PtpWireGet32(buf + 12), 0u) << "the data follow the clock's edition (2017: reserved 0)";
    EXPECT_EQ(kvt_PtpWireGet32(buf + 16), 50u);
}

/* The engine offers every message it sends with room for TLVs to the
 * hook: the messages other than Announce are normal, get no TLV and no
 * error line, however many are sent. A real error (a stream whose TLV
 * version is neither edition, once per Announce) prints a bounded number
 * of lines and counts every one. */
TEST_F(C37Clock, MessagesOtherThanAnnounceAreNoErrorAndErrorsAreBounded)
{
    static const char *const ERROR_LINE = "kvt_PtpC37p238TlvAppend: ERROR: ";
    start(KVT_PTP_PROFILE_C37_238_2011);
    ASSERT_FALSE(HasFatalFailure());
    constexpr uint32_t FLOOD = 200;
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_TLV, 1);
    kvt_TraceRateRefill();
    // The counts run on across tests, so what this test adds is always taken as the difference
    // from here.
    const kvt_TestRateCounts before = kvt_TestRateCountsOf(ERROR_LINE);
    CaptureStdout();
    {
        // Covers the internal calls of this block. It has to end before announceOf() is used
        // further down, which takes the same lock itself.
        Lock l(clock);
        /* Management messages the clock starts go through the hook ... */
        const kvt_PtpPortAddressS dest = m->config.destAddr;
        for (uint32_t i = 0; i < FLOOD; ++i)
            EXPECT_EQ(kvt_PtpV2MgmtTlvInitiate(&dest, m, nullptr, 0, nullptr, 0), KVT_OK);
        /* ... as do Signaling (unicast negotiation answers) and the rest. */
        const uint32_t types[] = {KVT_PTP_V2_MSG_SYNC, KVT_PTP_V2_MSG_FOLLOW_UP, KVT_PTP_V2_MSG_DELAY_RESP,
                                  KVT_PTP_V2_MSG_SIGNALING, KVT_PTP_V2_MSG_MANAGEMENT};
        kvt_PtpV2MsgS msg{};
        uint8_t buf[64];
        // Calls the profile hook directly with the other message types, so the result 0 can be
        // seen for each call and not just the missing error line.
        for (uint32_t type : types)
            for (uint32_t i = 0; i < FLOOD; ++i)
                EXPECT_EQ(0u, kvt_PtpProfileTlvAppend(m, type, &msg, buf)) << type;
    }
    std::string out = GetCapturedStdout();
    EXPECT_FALSE(has(out, ERROR_LINE)) << out.substr(0, 2000);
    // The count includes suppressed lines, so this is stricter than the look at the output: not
    // even a hidden error may have been raised.
    EXPECT_EQ(kvt_TestRateCountsOf(ERROR_LINE).count, before.count);
    EXPECT_GE(sentOf(KVT_PTP_V2_MSG_MANAGEMENT).size(), 1u) << "the management messages were sent";

    /* Announces of a stream whose TLV version is neither edition. */
    m->config.profileData.word[KVT_PTP_C37P238_STREAM_WORD_VERSION] = 2020;
    CaptureStdout();
    for (uint32_t i = 0; i < FLOOD; ++i)
        EXPECT_TRUE(c37Of(announceOf(m)).empty());
    out = GetCapturedStdout();
    m->config.profileData.word[KVT_PTP_C37P238_STREAM_WORD_VERSION] = 2011;
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_TLV, 0);
    // The summary of suppressed lines quotes the error text as well, so it would be counted as an
    // error line. Those matches are taken off to leave the lines really printed.
    const size_t lines = kvt_TestOccurrences(out, ERROR_LINE) -
                         kvt_TestOccurrences(out, std::string("suppressed of: ") + ERROR_LINE);
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, KVT_TRACE_RATE_BURST + 1) << out.substr(0, 2000); /* one may be earned back */
    const kvt_TestRateCounts after = kvt_TestRateCountsOf(ERROR_LINE);
    // All 200 errors must be counted, printed or not. If, say, 5 lines had been printed, the next
    // check would ask for at least 195 suppressed ones.
    EXPECT_EQ(after.count - before.count, FLOOD);
    EXPECT_GE(after.suppressed - before.suppressed, FLOOD - lines);
}

TEST_F(C37Clock, BoundaryClockAddsItsInaccuracyAndSaturates)
{
    struct Case {
        kvt_PtpProfileE profile;
        Bytes far;
        uint16_t gmId;
        uint32_t second, third;
    };
    // The clock adds its own default of 50. For 2011 just the network part grows, 200 + 50 = 250,
    // and the grandmaster part of 100 is passed on. For 2017 everything goes into one total: 100 +
    // 200 + 50 = 350, or 300 + 50 from a far end of the same edition. The rows near 0xFFFFFFF0
    // must stop at 0xFFFFFFFF.
    const Case cases[] = {
        {KVT_PTP_PROFILE_C37_238_2011, c37Tlv(1, 7, 100, 200), 7, 100, 250},
        {KVT_PTP_PROFILE_C37_238_2011, c37Tlv(1, 7, 100, 0xFFFFFFF0u), 7, 100, 0xFFFFFFFFu},
        /* 2017: a 2011 far end's grandmaster inaccuracy joins the total. */
        {KVT_PTP_PROFILE_C37_238_2017, c37Tlv(1, 9, 100, 200), 9, 0, 350},
        {KVT_PTP_PROFILE_C37_238_2017, c37Tlv(2, 9, 0, 300), 9, 0, 350},
        {KVT_PTP_PROFILE_C37_238_2017, c37Tlv(1, 9, 0xFFFFFFF0u, 0x20), 9, 0, 0xFFFFFFFFu},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.profile << " third " << c.third);
        start(c.profile);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(KVT_OK, kvt_PtpC37p238StreamTlvConfigSet(s->handle, 0, 0));
        // With the largest limit no saturated sum can exceed it, so the huge values of some rows
        // are relayed and do not raise the inaccuracy flag.
        ASSERT_EQ(KVT_OK, kvt_PtpC37p238StreamNetworkTimeInaccuracyMaxSet(s->handle, 0xFFFFFFFFu));
        // The injected Announce has no alternate time offset TLV. The 2011 defaults require one
        // and would refuse the message as too short.
        ASSERT_EQ(KVT_OK, kvt_PtpC37p238StreamAltTimeOffsetTlvConfigSet(s->handle, 0, 0));
        // The domain is taken from the clock, since the two editions start in different ones (0
        // and 254). The sequence number rises with each message.
        inject(announce(c.far, ++seq, clock->defaultDS.domainNumber));
        followStream(s);
        kvt_PtpC37p238TlvDataS out{};
        ASSERT_EQ(KVT_OK, kvt_PtpC37p238ClockEgressTlvDataGet(0, &out));
        EXPECT_EQ(c.gmId, out.grandmasterId);
        EXPECT_EQ(c.second, out.grandmasterTimeInaccuracy);
        EXPECT_EQ(c.third, out.networkTimeInaccuracy);
        ASSERT_EQ(KVT_OK, kvt_PtpC37p238StreamTlvConfigSet(m->handle, 0, 1));
        // The relay is checked twice: above in the computed egress data and here in the bytes
        // really sent.
        const Bytes t = c37Of(announceOf(m));
        ASSERT_EQ(t.size(), 22u);
        EXPECT_EQ(kvt_PtpWireGet16(t.data() + 10), c.gmId);
        EXPECT_EQ(kvt_PtpWireGet32(t.data() + 16), c.third);
        TearDown();
    }
}

TEST_F(C37Clock, FarEndInaccuracyRaisesPtsfAndDisqualifies)
{
    start(KVT_PTP_PROFILE_C37_238_2011);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(KVT_OK, kvt_PtpC37p238StreamAltTimeOffsetTlvConfigSet(s->handle, 0, 0));
    // Reads the flag through the public call, before the test takes the clock's lock in the loop
    // below.
    const auto flag = [&] { return kvt_PtsfFlagGet(s->handle, KVT_PTSF_NETWORK_TIME_INACCURACY_EXCEEDED); };
    // Looks the record up anew on each use instead of keeping a pointer, and returns nullptr if
    // the stream has no record. Callers hold the clock's lock while they use the result.
    const auto record = [&]() -> kvt_PtpFmtRecordS * {
        kvt_PtpFmtS *fmt = kvt_PtpFmtOfClock(clock);
        for (uint16_t i = 0; fmt != nullptr && i < fmt->activeCount; ++i)
            if (fmt->records[i].stream == s)
                return &fmt->records[i];
        return nullptr;
    };
    struct Step {
        Bytes tlv;
        uint32_t flag;
        bool disqualified;
    };
    // The limit is the default of 1000 and is compared with the sum of both parts: 400 + 500 = 900
    // passes, 600 + 500 = 1100 does not. Exactly 1000 is still allowed and 1001 is not. The good
    // steps between the bad ones show that the flag is cleared again.
    const Step steps[] = {
        {c37Tlv(1, 7, 400, 500), 0, false},
        {c37Tlv(1, 7, 600, 500), 1, true},
        {c37Tlv(1, 7, 400, 500), 0, false},
        /* A wrapping 32-bit sum would read 0x10 and pass. */
        {c37Tlv(1, 7, 0xFFFFFFF0u, 0x20), 1, true},
        {c37Tlv(2, 7, 0, 1000), 0, false},
        {c37Tlv(2, 7, 0, 1001), 1, true},
    };
    /* The foreign master record exists before the steps. */
    inject(announce(c37Tlv(1, 7, 1, 1), ++seq, clock->defaultDS.domainNumber));
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 2);
    for (const Step &st : steps) {
        SCOPED_TRACE(kvt_PtpWireGet32(st.tlv.data() + 12));
        {
            // Puts the record back to qualified before each step. Otherwise the disqualification
            // by one step would still be seen in the next, and a good step could not show that it
            // leaves the record alone.
            Lock l(clock);
            kvt_PtpFmtRecordS *r = record();
            if (r != nullptr) {
                r->qualified = 1;
                r->currentCount = 3;
            }
        }
        CaptureStdout();
        inject(announce(st.tlv, ++seq, clock->defaultDS.domainNumber));
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(st.flag, flag());
        Lock l(clock);
        kvt_PtpFmtRecordS *r = record();
        // Also catches the case in which the block above found no record and silently set nothing.
        ASSERT_NE(r, nullptr);
        if (st.disqualified) {
            EXPECT_EQ(0u, r->qualified);
            EXPECT_TRUE(has(out, "kvt_PtpC37p238TlvHandle: FMT Entry disqualified due to totalTimeInaccuracyexceeding "
                                 "threshold value, networkTimeInaccuracyMax: 1000"))
                << out;
        } else {
            EXPECT_EQ(1u, r->qualified);
        }
    }
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    kvt_PtpC37p238TlvDataS far{};
    ASSERT_EQ(KVT_OK, kvt_PtpC37p238StreamFarEndTlvDataGet(s->handle, &far));
    // The last step exceeded the limit, yet its data are held: a far end over the limit is
    // disqualified, but its values stay readable.
    EXPECT_EQ(1001u, far.totalTimeInaccuracy);
}

TEST_F(C37Clock, WrongLengthTlvChangesNothing)
{
    start(KVT_PTP_PROFILE_C37_238_2011);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(KVT_OK, kvt_PtpC37p238StreamAltTimeOffsetTlvConfigSet(s->handle, 0, 0));
    // With the TLV required, an Announce needs 86 bytes, and the shortened one further down would
    // be refused by that length check instead of by the TLV handling this test is after.
    ASSERT_EQ(KVT_OK, kvt_PtpC37p238StreamTlvConfigSet(s->handle, 0, 0));
    inject(announce(c37Tlv(1, 7, 100, 200), ++seq));
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_TLV, 1);
    CaptureStdout();
    // A length field of 20 makes a 24-byte TLV with different values in it. The data of the valid
    // one before, 7, 100 and 200, must survive, so the length has to be checked before anything is
    // stored.
    inject(announce(c37Tlv(1, 9, 900, 900, 20), ++seq));
    const std::string out = GetCapturedStdout();
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_TLV, 0);
    EXPECT_TRUE(has(out, "kvt_PtpC37p238TlvHandle: ERROR - TLV Length (expected 18: actual 20)")) << out;
    kvt_PtpC37p238TlvDataS far{};
    ASSERT_EQ(KVT_OK, kvt_PtpC37p238StreamFarEndTlvDataGet(s->handle, &far));
    EXPECT_EQ(7, far.grandmasterId);
    EXPECT_EQ(100u, far.grandmasterTimeInaccuracy);
    EXPECT_EQ(200u, far.networkTimeInaccuracy);
    /* A TLV whose lengthField runs past the message never reaches the handler. */
    Bytes cut = announce(c37Tlv(1, 5, 1, 1), ++seq);
    // Cuts 4 of the TLV's 22 bytes while its length field still says 18. The message length in the
    // header is then corrected from 86 to 82, which leaves the TLV as the one inconsistent part.
    cut.erase(cut.end() - 4, cut.end());
    kvt_PtpWirePut16(cut.data() + 2, static_cast<uint16_t>(cut.size()));
    inject(cut);
    ASSERT_EQ(KVT_OK, kvt_PtpC37p238StreamFarEndTlvDataGet(s->handle, &far));
    // Still the id of the first Announce; the cut TLV carried 5.
    EXPECT_EQ(7, far.grandmasterId);
    /* Direct calls with missing arguments. */
    EXPECT_EQ(0, kvt_PtpC37p238TlvHandle(s->handle, nullptr, nullptr, nullptr, 0));
    kvt_PtpV2MsgS msg{};
    const Bytes t = c37Tlv(1, 1, 1, 1);
    // Handle 999 belongs to no stream here, so the handler has nowhere to store the otherwise
    // well-formed TLV and reports 0 bytes used.
    EXPECT_EQ(0, kvt_PtpC37p238TlvHandle(999, &msg, t.data(), nullptr, 0));
}

TEST_F(C37Clock, ReceivedAnnounceLengthFollowsTheRequiredTlvs)
{
    start(KVT_PTP_PROFILE_C37_238_2011);
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        uint32_t atoi, c37;
        uint16_t length;
        kvt_StatusE status;
    };
    // The minimum is 64 bytes plus the required TLVs: 19 for the alternate time offset and 22 for
    // the power profile. That gives 64, 83, 86 and 105, each tried at the limit and below it. The
    // requirement is a minimum length, so the check does not prove that the TLVs are really there.
    const Case cases[] = {
        {1, 1, 100, KVT_PARAMETER_INVALID}, {1, 1, 105, KVT_OK}, {0, 0, 63, KVT_PARAMETER_INVALID},
        {0, 0, 64, KVT_OK},                 {1, 0, 82, KVT_PARAMETER_INVALID}, {1, 0, 83, KVT_OK},
        {0, 1, 85, KVT_PARAMETER_INVALID},  {0, 1, 86, KVT_OK},
    };
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    for (const Case &c : cases) {
        // Both flags are written directly into the stream's configuration, since all rows share
        // one stream and go through the four combinations.
        s->config.altTimeOffsetTlvRequired = c.atoi != 0 ? KVT_TRUE : KVT_FALSE;
        s->config.profileData.word[KVT_PTP_C37P238_STREAM_WORD_REQUIRED] = c.c37;
        kvt_PtpV2MsgS msg{};
        // The length in the header is all the check gets to work with; no TLV bytes and no buffer
        // are needed.
        msg.header.messageLength = c.length;
        CaptureStdout();
        EXPECT_EQ(c.status, kvt_PtpC37p238AnncRxCheck(s, &msg, nullptr)) << c.length;
        const std::string out = GetCapturedStdout();
        if (c.status != KVT_OK) {
            EXPECT_TRUE(has(out, "kvt_PtpC37p238AnncRxCheck: Received message too short (Req:")) << out;
        }
    }
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpC37p238AnncRxCheck(nullptr, nullptr, nullptr));
}

TEST_F(C37Clock, OperationsAndTheirRefusals)
{
    start(KVT_PTP_PROFILE_C37_238_2011);
    ASSERT_FALSE(HasFatalFailure());
    const uint32_t sh = s->handle;
    uint16_t id = 0;
    uint32_t u = 0;
    kvt_PtpC37p238TlvDataS d{};
    kvt_PtpC37p238ClockConfigS cfg{};
    kvt_PtpC37p238ClockPerfDataS perf{};
    struct Row {
        const char *what;
        kvt_StatusE got, want;
    };
    // The calls run in row order as the table is built. The accepted version 2017 comes after the
    // refused 2012 and stays in effect, which the check behind the loop relies on. The handles 120
    // and 1 belong to no stream and no clock.
    const Row rows[] = {
        {"required 2", kvt_PtpC37p238StreamTlvConfigSet(sh, 2, 0), KVT_PARAMETER_INVALID},
        {"append 2", kvt_PtpC37p238StreamTlvConfigSet(sh, 0, 2), KVT_PARAMETER_INVALID},
        {"no stream", kvt_PtpC37p238StreamTlvConfigSet(120, 1, 1), KVT_PARAMETER_INVALID},
        {"version 2012", kvt_PtpC37p238StreamProfileTlvVersionSet(sh, 2012), KVT_PARAMETER_INVALID},
        {"version 2017", kvt_PtpC37p238StreamProfileTlvVersionSet(sh, 2017), KVT_OK},
        {"alt required 3", kvt_PtpC37p238StreamAltTimeOffsetTlvConfigSet(sh, 3, 0), KVT_PARAMETER_INVALID},
        {"NTI max get NULL", kvt_PtpC37p238StreamNetworkTimeInaccuracyMaxGet(sh, nullptr), KVT_INVALID_POINTER},
        {"far end NULL", kvt_PtpC37p238StreamFarEndTlvDataGet(sh, nullptr), KVT_INVALID_POINTER},
        {"gm id get NULL", kvt_PtpC37p238GrandmasterIdGet(0, nullptr), KVT_INVALID_POINTER},
        {"local get NULL", kvt_PtpC37p238LocalTimeInaccuracyGet(0, nullptr), KVT_INVALID_POINTER},
        {"network get NULL", kvt_PtpC37p238NetworkTimeInaccuracyGet(0, nullptr), KVT_INVALID_POINTER},
        {"config NULL", kvt_PtpC37p238ClockConfigGet(0, nullptr), KVT_INVALID_POINTER},
        {"egress NULL", kvt_PtpC37p238ClockEgressTlvDataGet(0, nullptr), KVT_INVALID_POINTER},
        {"perf NULL", kvt_PtpC37p238ClockPerfDataGet(0, nullptr), KVT_INVALID_POINTER},
        {"no clock", kvt_PtpC37p238GrandmasterIdGet(1, &id), KVT_PARAMETER_INVALID},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.want, r.got) << r.what;
    EXPECT_EQ(2017u, s->config.profileData.word[KVT_PTP_C37P238_STREAM_WORD_VERSION]);

    /* Writes and reads. */
    EXPECT_EQ(KVT_OK, kvt_PtpC37p238StreamTlvConfigSet(sh, 0, 1));
    EXPECT_EQ(0u, s->config.profileData.word[KVT_PTP_C37P238_STREAM_WORD_REQUIRED]);
    EXPECT_EQ(1u, s->config.profileData.word[KVT_PTP_C37P238_STREAM_WORD_APPEND]);
    EXPECT_EQ(KVT_OK, kvt_PtpC37p238StreamAltTimeOffsetTlvConfigSet(sh, 0, 1));
    EXPECT_EQ(KVT_FALSE, s->config.altTimeOffsetTlvRequired);
    EXPECT_EQ(KVT_TRUE, s->config.altTimeOffsetTlvAppend);
    EXPECT_EQ(KVT_OK, kvt_PtpC37p238StreamNetworkTimeInaccuracyMaxSet(sh, 1234));
    EXPECT_EQ(KVT_OK, kvt_PtpC37p238StreamNetworkTimeInaccuracyMaxGet(sh, &u));
    EXPECT_EQ(1234u, u);
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    CaptureStdout();
    // An id outside the 2011 range is reported but not refused: the call returns KVT_OK and keeps
    // the 2. Callers cannot tell from the status that the id was out of range.
    EXPECT_EQ(KVT_OK, kvt_PtpC37p238GrandmasterIdSet(0, 2));
    std::string out = GetCapturedStdout();
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    EXPECT_TRUE(has(out, "kvt_PtpC37p238GrandmasterIdSet: ID(2) out of range for profile(6)")) << out;
    EXPECT_EQ(KVT_OK, kvt_PtpC37p238GrandmasterIdGet(0, &id));
    EXPECT_EQ(2, id) << "stored all the same";
    EXPECT_EQ(KVT_OK, kvt_PtpC37p238LocalTimeInaccuracySet(0, 70));
    EXPECT_EQ(KVT_OK, kvt_PtpC37p238LocalTimeInaccuracyGet(0, &u));
    EXPECT_EQ(70u, u);
    EXPECT_EQ(KVT_OK, kvt_PtpC37p238NetworkTimeInaccuracySet(0, 30));
    EXPECT_EQ(KVT_OK, kvt_PtpC37p238NetworkTimeInaccuracyGet(0, &u));
    EXPECT_EQ(30u, u);
    EXPECT_EQ(KVT_OK, kvt_PtpC37p238ClockConfigGet(0, &cfg));
    EXPECT_EQ(2, cfg.grandmasterId);
    EXPECT_EQ(70u, cfg.localTimeInaccuracy);
    EXPECT_EQ(30u, cfg.networkTimeInaccuracy);
    becomeGrandmaster();
    EXPECT_EQ(KVT_OK, kvt_PtpC37p238ClockPerfDataGet(0, &perf));
    EXPECT_EQ(2, perf.grandmasterId);
    // As grandmaster the clock is its own parent, so both ids are the 2 set above and the total is
    // its local 70 plus its network 30.
    EXPECT_EQ(2, perf.parentGrandmasterId);
    EXPECT_EQ(100u, perf.totalTimeInaccuracy);
    EXPECT_EQ(0, memcmp(perf.grandmasterIdentity, clock->defaultDS.clockIdentity, 8));

    /* With a grandmaster stream: the far end's id and its inaccuracies added (saturating). */
    ASSERT_EQ(KVT_OK, kvt_PtpC37p238StreamAltTimeOffsetTlvConfigSet(sh, 0, 0));
    ASSERT_EQ(KVT_OK, kvt_PtpC37p238StreamTlvConfigSet(sh, 0, 0));
    // Raised to the maximum so that the saturated values further down do not trip the inaccuracy
    // limit.
    ASSERT_EQ(KVT_OK, kvt_PtpC37p238StreamNetworkTimeInaccuracyMaxSet(sh, 0xFFFFFFFFu));
    inject(announce(c37Tlv(1, 9, 10, 20), ++seq));
    followStream(s);
    EXPECT_EQ(KVT_OK, kvt_PtpC37p238ClockPerfDataGet(0, &perf));
    EXPECT_EQ(9, perf.parentGrandmasterId);
    // The far end's 10 + 20 is added to the clock's own 70 + 30. With 0xFFFFFFFF from the far end,
    // the next reading has to stay at that maximum and must not wrap.
    EXPECT_EQ(130u, perf.totalTimeInaccuracy);
    inject(announce(c37Tlv(1, 9, 0xFFFFFFFFu, 20), ++seq));
    EXPECT_EQ(KVT_OK, kvt_PtpC37p238ClockPerfDataGet(0, &perf));
    EXPECT_EQ(0xFFFFFFFFu, perf.totalTimeInaccuracy);
    EXPECT_EQ(KVT_OK, kvt_PtpC37p238StreamFarEndTlvDataGet(sh, &d));
    EXPECT_EQ(9, d.grandmasterId);
}

TEST_F(C37Clock, Edition2017RefusesNetworkInaccuracyAndShowsItsData)
{
    start(KVT_PTP_PROFILE_C37_238_2017);
    ASSERT_FALSE(HasFatalFailure());
    uint32_t u = 0;
    // The 2017 edition has one total and no separate network value, so both the setter and the
    // getter refuse, with KVT_NOT_ALLOWED and not as a bad parameter.
    EXPECT_EQ(KVT_NOT_ALLOWED, kvt_PtpC37p238NetworkTimeInaccuracySet(0, 5));
    EXPECT_EQ(KVT_NOT_ALLOWED, kvt_PtpC37p238NetworkTimeInaccuracyGet(0, &u));
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    CaptureStdout();
    // The same id 2 draws a range message from a 2011 clock. Here the capture must be empty even
    // at trace level 1.
    EXPECT_EQ(KVT_OK, kvt_PtpC37p238GrandmasterIdSet(0, 2));
    EXPECT_EQ("", GetCapturedStdout()) << "no range in the 2017 edition";
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    becomeGrandmaster();
    // One capture takes the output of all three show calls, so the texts below are searched in the
    // clock, port and stream sections together.
    CaptureStdout();
    EXPECT_EQ(KVT_OK, kvt_PtpProfileClockDataShow(clock));
    EXPECT_EQ(KVT_OK, kvt_PtpProfilePortDataShow(p));
    EXPECT_EQ(KVT_OK, kvt_PtpProfileStreamDataShow(s));
    const std::string out = GetCapturedStdout();
    // The leading blanks belong to the expected text, since they align the labels in the display.
    // The values are the defaults of the edition, such as Req(0) App(0) and a total of 50, apart
    // from the id set above.
    for (const char *t : {"\nIEEE C37.238(v2017) Profile: Clock Configured Data\n", "        Config grandmasterId: 2 \n",
                          "  Config localTimeInaccuracy: 50 \n", "             Egress reserved field: 0 \n",
                          "        Egress totalTimeInaccuracy: 50 \n", "\nPC37.238(v2017) Profile Port Data\n",
                          "  >> No data to display <<\n", "\nIEEE C37.238(v2017) Profile Stream Data\n",
                          "           Profile TLV configuration: Req(0) App(0) Version(2017) \n",
                          "      networkTimeInaccuracyMax: 1000 \n"})
        EXPECT_TRUE(has(out, t)) << t << "\n" << out;
    // Labels that must not appear: a 2017 clock has no network value to configure, and the far
    // end's data are left out while the required flag is 0.
    EXPECT_FALSE(has(out, "Config networkTimeInaccuracy")) << out;
    EXPECT_FALSE(has(out, "Far End totalTimeInaccuracy")) << "only with the required flag";
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpC37p238ClockShow(nullptr));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpC37p238PortShow(nullptr));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpC37p238StreamShow(nullptr));
}

TEST_F(C37Clock, Edition2011ShowsItsData)
{
    start(KVT_PTP_PROFILE_C37_238_2011);
    ASSERT_FALSE(HasFatalFailure());
    // As its own grandmaster, the clock sends its local 50 as the grandmaster inaccuracy and 0 for
    // the network, which are the two egress values expected below.
    becomeGrandmaster();
    CaptureStdout();
    EXPECT_EQ(KVT_OK, kvt_PtpProfileClockDataShow(clock));
    EXPECT_EQ(KVT_OK, kvt_PtpProfileStreamDataShow(s));
    const std::string out = GetCapturedStdout();
    // The stream requires the TLV by default, Req(1), so the far end's lines are shown although no
    // Announce has been injected; they read 0.
    for (const char *t : {"\nIEEE C37.238(v2011) Profile: Clock Configured Data\n",
                          "Config networkTimeInaccuracy: 0 \n", "  Egress grandmasterTimeInaccuracy: 50 \n",
                          "      Egress networkTimeInaccuracy: 0 \n", "\nIEEE C37.238(v2011) Profile Stream Data\n",
                          "           Profile TLV configuration: Req(1) App(1) Version(2011) \n",
                          "      Far End grandmasterTimeInaccuracy: 0 \n", "      Far End networkTimeInaccuracy: 0 \n"})
        EXPECT_TRUE(has(out, t)) << t << "\n" << out;
}

/* The operations refuse clocks of other profiles (the default profile here). */
TEST_F(kvt_TestPtpClockFixture, C37p238OperationsRefuseOtherProfiles)
{
    // The base fixture is used directly, so its clock runs the default profile 0. The port and the
    // stream are valid, which leaves the profile as the reason for the refusals.
    kvt_PtpProfilesRegister();
    const kvt_PtpPortHandleT ph = portCreate();
    const kvt_PtpStreamHandleT sh = streamCreate(kvt_TestStreamRecord(ph));
    uint16_t id = 0;
    kvt_PtpC37p238TlvDataS d{};
    CaptureStdout();
    EXPECT_EQ(KVT_NOT_ALLOWED, kvt_PtpC37p238GrandmasterIdGet(0, &id));
    EXPECT_EQ(KVT_NOT_ALLOWED, kvt_PtpC37p238GrandmasterIdSet(0, 7));
    EXPECT_EQ(KVT_NOT_ALLOWED, kvt_PtpC37p238StreamTlvConfigSet(sh, 1, 1));
    EXPECT_EQ(KVT_NOT_ALLOWED, kvt_PtpC37p238StreamFarEndTlvDataGet(sh, &d));
    const std::string out = GetCapturedStdout();
    // The refusal names the clock and the profile it really runs. This text is captured without
    // raising a trace level first.
    EXPECT_TRUE(has(out, "Clock(0): Power Profile not in use (0)(DEFAULT PROFILE (E2E))."));
    /* The alternate-time-offset setter has no profile check. */
    EXPECT_EQ(KVT_OK, kvt_PtpC37p238StreamAltTimeOffsetTlvConfigSet(sh, 1, 1));
}

} // namespace
