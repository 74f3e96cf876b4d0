/*
 * Exercises the defaults writers and the validator of the PTP clock create record. A test fills a
 * record through the init functions, changes fields, runs the check, and then compares the
 * returned status, the trace text and the record itself, because the check may correct fields in
 * place. The table-driven cases start from one record known to pass, so an unexpected result
 * points at the change under test. Trace text is gathered by redirecting stdout around a call, and
 * most messages are counted so that a repeated report fails as well. The last groups tie the
 * validator to the profile table, whose domain range decides between correction and refusal.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kvt_PtpClockCreate.h"
#include "kvt_PtpProfile.h"
#include "kvt_Trace.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

/* The trace output while f runs (error reports reach it too; their copy on
 * stderr is dropped). */
template <class F>
std::string captured(F &&f)
{
    // googletest allows one active capture per stream, so f must not start a capture of its own. A
    // fatal assertion inside f leaves f alone; the code below still runs and ends both captures.
    CaptureStdout();
    CaptureStderr();
    f();
    // Moves text still held in the C library's buffer into the capture while stdout is redirected.
    fflush(stdout);
    // The stderr capture has to be ended even though its text is not wanted, otherwise the next
    // CaptureStderr() would abort the program.
    GetCapturedStderr();
    return GetCapturedStdout();
}

// Counts overlapping matches, since the search resumes one character after the last hit: "aa"
// occurs twice in "aaa". An empty needle matches at each position including the end, so "ab" would
// give 3.
size_t count(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
        ++n;
    return n;
}

// Gives a record the function binding that the check insists on. It ignores its arguments and
// reports success, so it has no influence on a result.
kvt_StatusE hwCmd(kvt_PtpHwCmdE, void *)
{
    return KVT_OK;
}

/* A record that passes every check. */
kvt_PtpClockCreateS validRecord()
{
    // The braces matter: the init function leaves clockType as it finds it, so the record must
    // start zeroed for that field to have a defined value.
    kvt_PtpClockCreateS r{};
    // EXPECT rather than ASSERT, because a fatal assertion contains a plain return and does not
    // compile in a function that returns a value.
    EXPECT_EQ(kvt_PtpClockCreateStructInit(&r), KVT_OK);
    // The identity and hwCmdFn are the two defaults that the check refuses (all zeros and a null
    // pointer), so these are what must be filled in to turn the defaults into a passing record.
    const uint8_t id[8] = {0x00, 0x1B, 0x19, 0xFF, 0xFE, 0x00, 0x00, 0x01};
    memcpy(r.defaultDS.clockIdentity, id, sizeof id);
    r.hwCmdFn = hwCmd;
    return r;
}

TEST(ClockCreateStructInit, WritesEveryDefault)
{
    kvt_PtpClockCreateS r;
    // A non-zero fill exposes a field the init function forgets. In a zeroed record, a missing
    // write of a zero default would go unnoticed.
    memset(&r, 0xA5, sizeof r);
    // clockType is an input to the init function: it is set before the call and has to come
    // through it unchanged.
    r.clockType = 0x1234;
    ASSERT_EQ(kvt_PtpClockCreateStructInit(&r), KVT_OK);

    EXPECT_STREQ(r.taskName, "tPtpClock");
    EXPECT_EQ(r.taskPriority, 96u);
    EXPECT_EQ(r.taskStackSize, 16384u);
    EXPECT_EQ(r.msgQLength, 128u);
    EXPECT_EQ(r.clockType, 0x1234) << "clockType set before the defaults survives them";
    EXPECT_EQ(r.profile, 0u);
    EXPECT_EQ(r.profileStrict, KVT_FALSE);

    EXPECT_EQ(r.defaultDS.twoStepFlag, KVT_FALSE);
    // The default identity is all zeros, a value the check refuses, so the caller is forced to
    // supply a real one.
    for (uint8_t b : r.defaultDS.clockIdentity)
        EXPECT_EQ(b, 0);
    EXPECT_EQ(r.defaultDS.numberPorts, 0);
    EXPECT_EQ(r.defaultDS.clockQuality.clockClass, 13);
    EXPECT_EQ(r.defaultDS.clockQuality.clockAccuracy, 0x31u);
    EXPECT_EQ(r.defaultDS.clockQuality.offsetScaledLogVariance, 0xCD70);
    EXPECT_EQ(r.defaultDS.priority1, 128);
    EXPECT_EQ(r.defaultDS.priority2, 128);
    EXPECT_EQ(r.defaultDS.domainNumber, 0);
    EXPECT_EQ(r.defaultDS.slaveOnly, KVT_FALSE);
    EXPECT_EQ(r.defaultDS.sdoId, 0);

    EXPECT_EQ(r.maxStepsRemoved, 255);
    // The offset has a value although its valid flag is off, so the two members have to be read as
    // a pair.
    EXPECT_EQ(r.timeProperties.currentUtcOffset, 37);
    EXPECT_EQ(r.timeProperties.currentUtcOffsetValid, KVT_FALSE);
    EXPECT_EQ(r.timeProperties.leap59, KVT_FALSE);
    EXPECT_EQ(r.timeProperties.leap61, KVT_FALSE);
    EXPECT_EQ(r.timeProperties.timeTraceable, KVT_FALSE);
    EXPECT_EQ(r.timeProperties.frequencyTraceable, KVT_FALSE);
    EXPECT_EQ(r.timeProperties.ptpTimescale, KVT_TRUE);
    EXPECT_EQ(r.timeProperties.timeSource, 0xA0u);
    EXPECT_EQ(r.timeProperties.synchronizationUncertain, KVT_FALSE);

    for (uint8_t b : r.profileData.raw)
        EXPECT_EQ(b, 0);
    EXPECT_EQ(r.telecom.waitToRestoreSec, 0u);
    EXPECT_EQ(r.telecom.qlHoldOffSec, 0u);
    EXPECT_EQ(r.telecom.evtSquelchEn, KVT_FALSE);
    EXPECT_EQ(r.maxForeignRecords, 8);
    EXPECT_EQ(r.bmca.updateTrigger, 0u);
    EXPECT_EQ(r.bmca.updateTimerSec, 8u);
    EXPECT_EQ(r.bmca.revertiveEn, KVT_TRUE);
    EXPECT_EQ(r.uncalibrated.usePrevClass, KVT_FALSE);
    EXPECT_EQ(r.eventCallback, nullptr);
    EXPECT_EQ(r.hwCmdFn, nullptr);
    EXPECT_EQ(r.ingressClockClass, 0);
    EXPECT_EQ(r.egressClockClass, 0);
    for (uint32_t i = 0; i < KVT_PTP_CLOCK_EGRESS_OVERRIDE_NUM; ++i) {
        EXPECT_EQ(r.egressOverride.enable[i], KVT_FALSE);
        EXPECT_EQ(r.egressOverride.value[i].u32, 0u);
    }
    EXPECT_EQ(r.egressClassUpdateTrigger, 0u);
    for (uint32_t limit : r.uniNegGrantLimit)
        EXPECT_EQ(limit, 0xFFFFFFFFu);
    // The table is indexed by PTP messageType. The four unlimited entries are Sync (0),
    // Pdelay_Resp (3), Delay_Resp (9) and Announce (11); for example entry 1 is 0 and entry 3 is
    // 0xFFFFFFFF.
    for (uint32_t type = 0; type < KVT_PTP_NUM_MSG_TYPES; ++type) {
        const bool unlimited = type == 0 || type == 3 || type == 9 || type == 11;
        EXPECT_EQ(r.uniNegPpsLimit[type], unlimited ? 0xFFFFFFFFu : 0u) << "messageType " << type;
    }
    EXPECT_EQ(r.extData, nullptr);
    EXPECT_EQ(r.requestedHandle, 0xFFFFFFFFu);
    EXPECT_EQ(r.streamStateUpdateAuto, KVT_TRUE);
    EXPECT_EQ(r.pathTraceEnabled, KVT_FALSE);
    EXPECT_EQ(r.pathTracePropagate, KVT_TRUE);
    EXPECT_EQ(r.syncUncertainEnabled, KVT_FALSE);
    EXPECT_EQ(r.parentDsEventOnChangeOnly, KVT_FALSE);
    EXPECT_EQ(r.parentDsClockWide, KVT_TRUE);
}

TEST(ClockCreateStructInit, CompanionDefaultsAndNullRecords)
{
    kvt_PtpDefaultDS ds;
    memset(&ds, 0x5A, sizeof ds);
    ASSERT_EQ(kvt_PtpClockDefaultDsStructInit(&ds), KVT_OK);
    // The stand-alone data set init is compared with the one nested in a create record, so the two
    // ways of getting defaults cannot drift apart in the identity.
    kvt_PtpClockCreateS reference{};
    kvt_PtpClockCreateStructInit(&reference);
    EXPECT_EQ(memcmp(&ds.clockIdentity, &reference.defaultDS.clockIdentity, sizeof ds.clockIdentity), 0);
    EXPECT_EQ(ds.clockQuality.clockClass, 13);
    EXPECT_EQ(ds.priority1, 128);
    EXPECT_EQ(ds.priority2, 128);
    EXPECT_EQ(ds.numberPorts, 0);
    EXPECT_EQ(ds.slaveOnly, KVT_FALSE);

    kvt_PtpClockQualityS q{};
    ASSERT_EQ(kvt_PtpClockQualityStructInit(&q), KVT_OK);
    EXPECT_EQ(q.clockClass, 13);
    EXPECT_EQ(q.clockAccuracy, 0x31u);
    EXPECT_EQ(q.offsetScaledLogVariance, 0xCD70);

    kvt_PtpTimePropertiesDS tp;
    memset(&tp, 0x5A, sizeof tp);
    ASSERT_EQ(kvt_PtpClockTimePropertiesStructInit(&tp), KVT_OK);
    EXPECT_EQ(tp.currentUtcOffset, 37);
    EXPECT_EQ(tp.ptpTimescale, KVT_TRUE);
    EXPECT_EQ(tp.timeSource, 0xA0u);
    EXPECT_EQ(tp.leap61, KVT_FALSE);

    kvt_PtpClockDeleteS del{KVT_FALSE, KVT_TRUE};
    ASSERT_EQ(kvt_PtpClockDeleteStructInit(&del), KVT_OK);
    EXPECT_EQ(del.forceDelete, KVT_TRUE);
    EXPECT_EQ(del.fireEvent, KVT_FALSE);

    // Each call passes a null pointer and must name the parameter at fault. The lambdas are
    // wrapped in std::function so that functions with different parameter types fit in one table.
    struct Case {
        const char *text;
        std::function<kvt_StatusE()> call;
    } cases[] = {
        {"Invalid pointer: pClockCreate", [] { return kvt_PtpClockCreateStructInit(nullptr); }},
        {"Invalid pointer: pDefaultDS", [] { return kvt_PtpClockDefaultDsStructInit(nullptr); }},
        {"Invalid pointer: pClockQuality", [] { return kvt_PtpClockQualityStructInit(nullptr); }},
        {"Invalid pointer: pTimeProperties", [] { return kvt_PtpClockTimePropertiesStructInit(nullptr); }},
        {"Invalid pointer: pClockDelete", [] { return kvt_PtpClockDeleteStructInit(nullptr); }},
        {"Invalid pointer: pClockCreate", [] { return kvt_PtpClockCreateCheck(nullptr); }},
        {"Invalid pointer: pDefaultDS", [] {
             // The record is real here so that the null pointer reported is the data set and not
             // the record.
             kvt_PtpClockCreateS r{};
             return kvt_PtpClockDefaultDsCheck(&r, nullptr);
         }},
    };
    for (const auto &c : cases) {
        // Starts as success, so a call that did not store its result would fail the comparison
        // below.
        kvt_StatusE status = KVT_OK;
        std::string out = captured([&] { status = c.call(); });
        EXPECT_EQ(status, KVT_INVALID_POINTER) << c.text;
        EXPECT_NE(out.find(c.text), std::string::npos) << c.text << " in: " << out;
    }
}

// Checks how the nine-character default name is stored in its fixed-size field when the memory
// held other text before.
TEST(ClockCreateStructInit, TaskNameIsCutToItsField)
{
    kvt_PtpClockCreateS r;
    // The fill contains no NUL byte, so any terminator found afterwards was written by the init
    // function.
    memset(&r, 'x', sizeof r);
    ASSERT_EQ(kvt_PtpClockCreateStructInit(&r), KVT_OK);
    // strnlen is bounded by the field, so a missing terminator gives a wrong length instead of a
    // read past the field.
    EXPECT_EQ(strnlen(r.taskName, sizeof r.taskName), strlen("tPtpClock"));
    // In a field longer than ten bytes this also covers the tail: a copy that stopped after the
    // name's own terminator would leave an 'x' here.
    EXPECT_EQ(r.taskName[sizeof r.taskName - 1], '\0');
}

// Walks through the two refusals a caller meets when it passes the plain defaults: first the
// identity, then, once that is set, the missing function binding.
TEST(ClockCreateCheck, RecordFromDefaultsAloneFailsOnClockIdentityFirst)
{
    kvt_PtpClockCreateS r{};
    kvt_PtpClockCreateStructInit(&r);
    kvt_StatusE status = KVT_OK;
    std::string out = captured([&] { status = kvt_PtpClockCreateCheck(&r); });
    EXPECT_EQ(status, KVT_PARAMETER_INVALID);
    EXPECT_EQ(count(out, "   (ERROR) clockIdentity is invalid (all 0's or all 1's).\r\n"), 1u) << out;
    // Both faults are present in this record. The absence of the second message shows that the
    // check stops at the identity and does not go on to the binding.
    EXPECT_EQ(out.find("hwCmdFn"), std::string::npos) << "the identity is checked before the binding";

    memcpy(r.defaultDS.clockIdentity, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    out = captured([&] { status = kvt_PtpClockCreateCheck(&r); });
    EXPECT_EQ(status, KVT_PARAMETER_INVALID);
    EXPECT_EQ(count(out, "   (ERROR) hwCmdFn must have a function binding.\r\n"), 1u) << out;
}

/* One case of the create-record check: a change to a valid record, the
 * status, the texts that must appear (each exactly once) and a look at the
 * record afterwards. */
struct CheckCase {
    const char *name;
    // Applied to a fresh valid record, so a case states just its difference from a record that
    // passes.
    std::function<void(kvt_PtpClockCreateS &)> change;
    kvt_StatusE status;
    // An empty list is a demand too: the check must then print nothing at all.
    std::vector<std::string> texts;
    // nullptr makes an empty std::function, which means that the record is not looked at
    // afterwards.
    std::function<void(const kvt_PtpClockCreateS &)> after;
};

// Runs each case on its own record and labels failures with the case name through SCOPED_TRACE.
void runCheckCases(const std::vector<CheckCase> &cases)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew in each pass because the check may write corrections into the record, for
        // instance a domain of 128 changed to 0.
        kvt_PtpClockCreateS r = validRecord();
        c.change(r);
        kvt_StatusE status = KVT_OK;
        std::string out = captured([&] { status = kvt_PtpClockCreateCheck(&r); });
        EXPECT_EQ(status, c.status);
        // A count of 1 catches a message printed twice as well as a missing one. When texts are
        // listed, other output beside them is accepted.
        for (const auto &t : c.texts)
            EXPECT_EQ(count(out, t), 1u) << "'" << t << "' in:\n" << out;
        if (c.texts.empty()) {
            EXPECT_EQ(out, "");
        }
        // Calling an empty std::function would throw, hence the test first.
        if (c.after)
            c.after(r);
    }
}

TEST(ClockCreateCheck, EveryCheckWithItsCodeAndText)
{
    const std::string badIdentity = "   (ERROR) clockIdentity is invalid (all 0's or all 1's).\r\n";
    runCheckCases({
        {"valid record", [](auto &) {}, KVT_OK, {}, nullptr},
        {"empty task name and zero queue length",
         [](auto &r) {
             // Two faults in one stage are both reported: the check goes through the task settings
             // before it returns.
             r.taskName[0] = '\0';
             r.msgQLength = 0;
         },
         KVT_PARAMETER_INVALID,
         {"   (ERROR) taskName is zero-length.\r\n", "   (ERROR) msgQLength must be non-zero.\r\n"},
         nullptr},
        {"all three task settings",
         [](auto &r) {
             // The expected text is one string holding three messages, so it fixes their order and
             // the blank line between them, which separate strings would not.
             r.taskName[0] = '\0';
             r.taskStackSize = 0;
             r.msgQLength = 0;
         },
         KVT_PARAMETER_INVALID,
         {"   (ERROR) taskName is zero-length.\r\n\r\n   (ERROR) taskStackSize must be non-zero.\r\n\r\n"
          "   (ERROR) msgQLength must be non-zero.\r\n"},
         nullptr},
        {"zero stack", [](auto &r) { r.taskStackSize = 0; }, KVT_PARAMETER_INVALID,
         {"   (ERROR) taskStackSize must be non-zero.\r\n"}, nullptr},
        {"task settings are checked before anything else",
         [](auto &r) {
             // Faults from three stages are combined. The queue length belongs to the earliest
             // stage, so its message must appear although later fields are wrong as well.
             r.msgQLength = 0;
             r.hwCmdFn = nullptr;
             r.profileStrict = 7;
         },
         KVT_PARAMETER_INVALID, {"   (ERROR) msgQLength must be non-zero.\r\n"},
         nullptr},
        {"profile 17 becomes 0", [](auto &r) { r.profile = 17; }, KVT_OK,
         {"   (WARNING) profile=17 is INVALID. Defaulting to 0."},
         [](const auto &r) { EXPECT_EQ(r.profile, 0u); }},
        {"profileStrict above 1", [](auto &r) { r.profileStrict = 2; }, KVT_PARAMETER_INVALID,
         {"Invalid boolean value: clockCreate->profileStrict"}, nullptr},
        {"twoStepFlag and slaveOnly above 1",
         [](auto &r) {
             r.defaultDS.twoStepFlag = 2;
             r.defaultDS.slaveOnly = 3;
         },
         KVT_PARAMETER_INVALID,
         {"Error: \"Invalid boolean value: pDefaultDS->twoStepFlag\"",
          "Error: \"Invalid boolean value: pDefaultDS->slaveOnly\""},
         [](const auto &r) { EXPECT_EQ(r.defaultDS.slaveOnly, 3u) << "booleans are refused, never clamped"; }},
        {"domain 128 on profile 0, not strict", [](auto &r) { r.defaultDS.domainNumber = 128; }, KVT_OK,
         {"   (WARNING) domainNumber(128) outside profile range {0,127}. Defaulting to 0."},
         [](const auto &r) { EXPECT_EQ(r.defaultDS.domainNumber, 0); }},
        {"domain 128 on profile 0, strict",
         [](auto &r) {
             // With profileStrict set, the same 128 that is otherwise replaced by 0 is refused,
             // and the caller's value stays in the record.
             r.defaultDS.domainNumber = 128;
             r.profileStrict = KVT_TRUE;
         },
         KVT_PARAMETER_INVALID, {"   (ERROR) domainNumber(128) outside profile range {0,127}."},
         [](const auto &r) { EXPECT_EQ(r.defaultDS.domainNumber, 128); }},
        {"domain 200 on profile 9 passes",
         [](auto &r) {
             // 200 lies outside the {0,127} of profile 0 but passes here even in strict mode, so
             // the range comes from the record's own profile.
             r.profile = KVT_PTP_PROFILE_IEC_61850_9_3;
             r.profileStrict = KVT_TRUE;
             r.defaultDS.domainNumber = 200;
         },
         KVT_OK, {}, nullptr},
        {"an invalid profile is checked as profile 0",
         [](auto &r) {
             // Strict mode governs the domain, not the profile number: 99 is still replaced by 0
             // with a warning. The replacement must come before the range check, so that domain 4
             // is measured against {0,127}.
             r.profile = 99;
             r.profileStrict = KVT_TRUE;
             r.defaultDS.domainNumber = 4;
         },
         KVT_OK, {"   (WARNING) profile=99 is INVALID. Defaulting to 0."}, nullptr},
        {"numberPorts 4 passes", [](auto &r) { r.defaultDS.numberPorts = 4; }, KVT_OK, {}, nullptr},
        {"numberPorts 5", [](auto &r) { r.defaultDS.numberPorts = 5; }, KVT_PARAMETER_INVALID,
         {"   (ERROR) numberPorts (5) greater than MAX (4)\r\n"}, nullptr},
        {"clockIdentity all ones", [](auto &r) { memset(r.defaultDS.clockIdentity, 0xFF, 8); },
         KVT_PARAMETER_INVALID, {badIdentity}, nullptr},
        {"clockIdentity all zero", [](auto &r) { memset(r.defaultDS.clockIdentity, 0x00, 8); },
         KVT_PARAMETER_INVALID, {badIdentity}, nullptr},
        {"clockIdentity with one other byte passes", [](auto &r) {
             // Seven bytes of 0xFF and one of 0xFE: a pattern is refused when all eight bytes have
             // it, so a single different byte is enough.
             memset(r.defaultDS.clockIdentity, 0xFF, 8);
             r.defaultDS.clockIdentity[7] = 0xFE;
         },
         KVT_OK, {}, nullptr},
        {"slaveOnly with clockClass 6",
         [](auto &r) {
             // slaveOnly and clockClass 255 imply each other. Here the flag wins and class 6
             // becomes 255; in the next case class 255 sets the flag. With both already in
             // agreement nothing is changed or printed.
             r.defaultDS.slaveOnly = KVT_TRUE;
             r.defaultDS.clockQuality.clockClass = 6;
         },
         KVT_OK, {"   Forcing clockClass=255 for slaveOnly=TRUE."},
         [](const auto &r) { EXPECT_EQ(r.defaultDS.clockQuality.clockClass, 255); }},
        {"clockClass 255 without slaveOnly", [](auto &r) { r.defaultDS.clockQuality.clockClass = 255; }, KVT_OK,
         {"   Forcing slaveOnly=TRUE for clockClass=255."},
         [](const auto &r) { EXPECT_EQ(r.defaultDS.slaveOnly, KVT_TRUE); }},
        {"slaveOnly with clockClass 255 is left alone",
         [](auto &r) {
             r.defaultDS.slaveOnly = KVT_TRUE;
             r.defaultDS.clockQuality.clockClass = 255;
         },
         KVT_OK, {}, nullptr},
        {"revertiveEn and evtSquelchEn above 1",
         [](auto &r) {
             r.bmca.revertiveEn = 2;
             r.telecom.evtSquelchEn = 5;
         },
         KVT_PARAMETER_INVALID,
         {"Invalid boolean value: clockCreate->bmca.revertiveEn", "Invalid boolean value: clockCreate->telecom.evtSquelchEn"},
         nullptr},
        {"evtSquelchEn above 1", [](auto &r) { r.telecom.evtSquelchEn = 2; }, KVT_PARAMETER_INVALID,
         {"Invalid boolean value: clockCreate->telecom.evtSquelchEn"}, nullptr},
        {"default data set is checked before the booleans of the record",
         [](auto &r) {
             // Both stages contain a fault. The data set is checked first, so the port count is
             // the fault that gets reported.
             r.defaultDS.numberPorts = 9;
             r.bmca.revertiveEn = 2;
         },
         KVT_PARAMETER_INVALID, {"   (ERROR) numberPorts (9) greater than MAX (4)\r\n"}, nullptr},
        {"no hwCmdFn", [](auto &r) { r.hwCmdFn = nullptr; }, KVT_PARAMETER_INVALID,
         {"   (ERROR) hwCmdFn must have a function binding.\r\n"}, nullptr},
        {"QL hold-off with squelch event",
         [](auto &r) {
             // The combination is legal and only draws a warning, so the status stays KVT_OK.
             r.telecom.qlHoldOffSec = 5;
             r.telecom.evtSquelchEn = KVT_TRUE;
         },
         KVT_OK, {"   (WARNING) QL hold off and SQUELCH event are both enabled."}, nullptr},
    });
}

TEST(ClockCreateDefaults, EveryProfileRowThroughTheDispatcher)
{
    kvt_PtpClockCreateS generic{};
    ASSERT_EQ(kvt_PtpClockCreateStructInit(&generic), KVT_OK);
    for (kvt_PtpProfileE p = 0; p < KVT_PTP_PROFILE_NUM; ++p) {
        SCOPED_TRACE(p);
        const kvt_PtpProfileDefS *row = kvt_PtpProfileDefGet(p);
        kvt_PtpClockCreateS r;
        // The fill shows bytes the init leaves alone. clockType is then zeroed by hand because the
        // init keeps it, and it must equal the zero in the generic record for the memcmp below,
        // which also compares padding.
        memset(&r, 0x3C, sizeof r);
        r.clockType = 0;
        // A failed ASSERT returns from the lambda, not from the test, so the loop would carry on
        // with the next steps.
        captured([&] { ASSERT_EQ(kvt_PtpProfileClockStructInit(p, &r), KVT_OK); });
        if (row->clockStructInit == nullptr) {
            EXPECT_EQ(memcmp(&r, &generic, sizeof r), 0) << "a row without its own defaults gives the generic ones";
        }

        /* the record of that profile, checked: the row's domain range decides */
        r.profile = p;
        memcpy(r.defaultDS.clockIdentity, "\x00\x1B\x19\xFF\xFE\x00\x00\x02", 8);
        r.hwCmdFn = hwCmd;
        // Copied before the first check, which may correct the domain in r; the strict run needs
        // the uncorrected value.
        kvt_PtpClockCreateS strict = r;
        strict.profileStrict = KVT_TRUE;
        // Saved for the same reason: after the check, r may hold the range's default instead of
        // the profile's own domain.
        const uint8_t domain = r.defaultDS.domainNumber;
        const bool inRange = domain >= row->domainNumberRange.min && domain <= row->domainNumberRange.max;
        kvt_StatusE status = KVT_OK;
        captured([&] { status = kvt_PtpClockCreateCheck(&r); });
        EXPECT_EQ(status, KVT_OK);
        // For a range of {24,43} with default 24, a domain of 30 would stay and a domain of 10
        // would become 24. The strict copy accepts the first and refuses the second.
        EXPECT_EQ(r.defaultDS.domainNumber, inRange ? domain : row->domainNumberRange.def);
        captured([&] { status = kvt_PtpClockCreateCheck(&strict); });
        EXPECT_EQ(status, inRange ? KVT_OK : KVT_PARAMETER_INVALID);
    }
}

TEST(ClockCreateCheck, NoEventCallbackIsAccepted)
{
    kvt_PtpClockCreateS r = validRecord();
    // A null callback is also the default; writing it here keeps the test valid if validRecord()
    // ever sets one. In contrast to hwCmdFn, this binding is optional.
    r.eventCallback = nullptr;
    EXPECT_EQ(kvt_PtpClockCreateCheck(&r), KVT_OK);
}

TEST(ClockDefaultDsCheck, UsesTheProfileOfTheRecord)
{
    kvt_PtpClockCreateS r = validRecord();
    // The data set is passed apart from the record. The record supplies the profile and
    // strictness, while the domain is read from, and corrected in, this copy.
    kvt_PtpDefaultDS ds = r.defaultDS;
    kvt_TraceRateRefill(); /* the range lines are bounded in rate; the tests before may have used them */

    /* G.8275.1 allows domains 24..43 */
    r.profile = KVT_PTP_PROFILE_G8275_1_V1;
    ds.domainNumber = 10;
    std::string out = captured([&] { EXPECT_EQ(kvt_PtpClockDefaultDsCheck(&r, &ds), KVT_OK); });
    EXPECT_EQ(ds.domainNumber, 24);
    EXPECT_NE(out.find("domainNumber(10) outside profile range {24,43}. Defaulting to 24."), std::string::npos);

    r.profileStrict = KVT_TRUE;
    // One above the upper limit of 43. Strict mode refuses it and must leave the caller's 44 in
    // place.
    ds.domainNumber = 44;
    captured([&] { EXPECT_EQ(kvt_PtpClockDefaultDsCheck(&r, &ds), KVT_PARAMETER_INVALID); });
    EXPECT_EQ(ds.domainNumber, 44);

    /* Called directly, an invalid profile is refused by the profile check. */
    r.profile = 17;
    // Domain 0 is fine for profile 0. kvt_PtpClockCreateCheck would first turn 17 into 0 and
    // accept the record; the direct call has no such correction step.
    ds.domainNumber = 0;
    kvt_StatusE status = KVT_OK;
    captured([&] { status = kvt_PtpClockDefaultDsCheck(&r, &ds); });
    EXPECT_EQ(status, KVT_PARAMETER_INVALID);
}

} // namespace
