/*
 * Checks the table of PTP profiles and the dispatcher functions that pick a row from it and call
 * that row's hook or give a generic answer. Some dispatchers take the profile id directly. Others
 * get a clock, port, stream or candidate and walk from it to a clock's profile through lookups
 * that the fixture binds before each test and unbinds after it. Small fake objects supply that
 * walk, so no engine is needed. Many expectations compare the exact trace text, so the helper that
 * captures stdout and the trace level set by the fixture are part of the checks. Lookups, trace
 * level, append hooks and call counters are process-wide state that a test can pass on to the
 * next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpStream.h"
#include "kvt_Trace.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {


/* The trace output while f runs (error reports reach it too). */
template <class F>
std::string captured(F &&f)
{
    // Both streams are redirected before f runs, and both captures have to end before this helper
    // is called again, because googletest allows one capturer per stream at a time. Calls of
    // captured must therefore not be nested.
    CaptureStdout();
    CaptureStderr();
    f();
    // Pushes text still held in the stdio buffer into the capture before it is read back.
    fflush(stdout);
    // The stderr text is dropped, but the call is still needed: it ends the capture and gives
    // stderr back. Only stdout is compared by the tests.
    GetCapturedStderr();
    return GetCapturedStdout();
}

/* Stand-ins for the engine's clock, port and stream: the dispatchers reach
 * them only through the bound lookups. */
struct FakeClock {
    // The end of every walk: the profile id that selects the row. It can be set to an id outside
    // the table, as the refusal test does with 17.
    kvt_PtpProfileE profile;
};
struct FakePort {
    // May be null, which makes the port detached; ObjectsWithoutAClockAreRefused relies on that.
    FakeClock *clock;
};
struct FakeStream {
    FakePort *port;
};
struct FakeCandidate {
    FakeStream *stream;
};

// Counts the calls of the two generic default functions in fakeLinks. They sit at file scope
// because a lambda that becomes a plain function pointer can't capture. The fixture doesn't reset
// them, so a test that counts calls sets them to zero first, as StructInitsApplyTheGenericDefaults
// does.
int portDefaultsCalls = 0;
int streamDefaultsCalls = 0;

// Entries are matched to the struct by position, so their order must follow
// kvt_PtpProfileObjectOpsS. Each of the first four makes one step: clock to profile, port to
// clock, stream to port, candidate to stream. For a candidate of Objects(17) the steps chain as
// candidate, stream, port, clock, 17. None of them tests for null, so a caller must check what one
// step returned before it takes the next.
const kvt_PtpProfileObjectOpsS fakeLinks = {
    [](const kvt_PtpClockS *c) { return reinterpret_cast<const FakeClock *>(c)->profile; },
    [](const kvt_PtpPortS *p) { return reinterpret_cast<kvt_PtpClockS *>(reinterpret_cast<const FakePort *>(p)->clock); },
    [](const kvt_PtpStreamS *s) { return reinterpret_cast<kvt_PtpPortS *>(reinterpret_cast<const FakeStream *>(s)->port); },
    [](const kvt_PtpBmcaCandidateS *c) {
        return reinterpret_cast<kvt_PtpStreamS *>(reinterpret_cast<const FakeCandidate *>(c)->stream);
    },
    [](kvt_PtpPortCreateS *) -> kvt_StatusE {
        // Counts and reports success without touching the record, which lets a test tell a call
        // that was made from one that was refused earlier.
        ++portDefaultsCalls;
        return KVT_OK;
    },
    [](kvt_PtpStreamCreateS *) -> kvt_StatusE {
        ++streamDefaultsCalls;
        return KVT_OK;
    },
};

/* A clock, port and stream of one profile. */
struct Objects {
    // Each member takes the address of the one before it, and members are built in the order they
    // are declared, clock first. An object must stay where it was built: a copy would hold
    // pointers into the original.
    explicit Objects(kvt_PtpProfileE profile) : clock{profile}, port{&clock}, stream{&port}, candidate{&stream} {}
    FakeClock clock;
    FakePort port;
    FakeStream stream;
    FakeCandidate candidate;
    // The engine's types are only names here; the lookups in fakeLinks cast the pointer back to
    // the fake type before they read it.
    kvt_PtpClockS *c() { return reinterpret_cast<kvt_PtpClockS *>(&clock); }
    kvt_PtpPortS *p() { return reinterpret_cast<kvt_PtpPortS *>(&port); }
    kvt_PtpStreamS *s() { return reinterpret_cast<kvt_PtpStreamS *>(&stream); }
    kvt_PtpBmcaCandidateS *cand() { return reinterpret_cast<kvt_PtpBmcaCandidateS *>(&candidate); }
};

// Gives each test bound lookups and PTP tracing, and takes back afterwards what could reach the
// next test.
class ProfileTest : public testing::Test {
protected:
    void SetUp() override
    {
        kvt_PtpProfileObjectOpsSet(&fakeLinks);
        // Without this level the tests that compare trace text exactly would depend on whatever
        // level was set before them.
        kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    }
    void TearDown() override
    {
        kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
        // Clearing the lookups keeps a test from running on a table bound by an earlier one, such
        // as the local copy with a failing entry.
        kvt_PtpProfileObjectOpsSet(nullptr);
        // The append slot is filled at run time, so each row is emptied here; a hook left behind
        // would break the tests that expect zero bytes from an empty slot.
        for (kvt_PtpProfileE p = 0; p < KVT_PTP_PROFILE_NUM; ++p)
            kvt_PtpProfileTlvAppendFnSet(p, nullptr);
    }
};

/* ---- The table ---- */

struct RowExpect {
    const char *name;
    // Ranges are written as minimum, maximum, default, and both ends are allowed values. {24, 43,
    // 24} accepts 24 to 43 and falls back to 24.
    kvt_PtpProfileRangeS domain;
    kvt_PtpProfileRangeS annc;
};
// The position in this list is the profile id, so a row must not be moved or inserted without the
// same change to the ids. The default need not lie inside its range: row 7 allows 0 to 127 and
// falls back to 254.
const RowExpect ROWS[KVT_PTP_PROFILE_NUM] = {
    {"Default Profile (E2E)", {0, 127, 0}, {2, 255, 3}},
    {"Default Profile (P2P)", {0, 127, 0}, {2, 255, 3}},
    {"Telecom Profile (G.8265.1)", {4, 23, 4}, {2, 255, 3}},
    {"Telecom Profile (G.8275.1 v1)", {24, 43, 24}, {3, 10, 3}},
    {"Telecom Profile (G.8275.1 v2)", {24, 43, 24}, {3, 10, 3}},
    {"Telecom Profile (G.8275.2)", {44, 63, 44}, {2, 255, 3}},
    {"Power Profile (C.37.238-2011)", {0, 127, 0}, {2, 255, 3}},
    {"Power Profile (C.37.238-2017)", {0, 127, 254}, {2, 255, 3}},
    {"TSN Profile (802.1AS 2011)", {0, 127, 0}, {2, 255, 3}},
    {"Power Utility Automation Profile (IEC 61850-9-3 2016)", {0, 255, 0}, {3, 3, 3}},
    {"High Availability Automation Profile (IEC 62439-3 L2P2P 2016)", {0, 127, 0}, {3, 3, 3}},
    {"High Availability Automation Profile (IEC 62439-3 L3E2E 2016)", {0, 127, 0}, {3, 3, 3}},
    {"Media Profile (AES67 2018)", {0, 127, 0}, {2, 10, 3}},
    {"Broadcast Profile (SMPTE 2019)", {0, 127, 127}, {2, 10, 3}},
    {"Interop Profile (AES R16-2016)", {0, 127, 0}, {2, 10, 3}},
    {"Default Profile (E2E 2019)", {0, 127, 0}, {2, 255, 3}},
    {"Default Profile (P2P 2019)", {0, 127, 0}, {2, 255, 3}},
};

TEST_F(ProfileTest, SeventeenRowsWithNamesIdsAndRanges)
{
    for (kvt_PtpProfileE p = 0; p < KVT_PTP_PROFILE_NUM; ++p) {
        SCOPED_TRACE(p);
        // The row is looked up by id and compared field by field with the expectation at the same
        // index.
        const kvt_PtpProfileDefS *row = kvt_PtpProfileDefGet(p);
        // An ASSERT, since the lines below read through the pointer.
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->name, ROWS[p].name);
        // The id stored in the row must equal its index; otherwise the id a row reports and the id
        // that finds it would differ.
        EXPECT_EQ(row->profileId, p);
        EXPECT_EQ(row->domainNumberRange.min, ROWS[p].domain.min);
        EXPECT_EQ(row->domainNumberRange.max, ROWS[p].domain.max);
        EXPECT_EQ(row->domainNumberRange.def, ROWS[p].domain.def);
        EXPECT_EQ(row->anncReceiptTimeoutRange.min, ROWS[p].annc.min);
        EXPECT_EQ(row->anncReceiptTimeoutRange.max, ROWS[p].annc.max);
        EXPECT_EQ(row->anncReceiptTimeoutRange.def, ROWS[p].annc.def);
    }
    // 17 is the first id past the table, and the largest 32-bit value is what -1 turns into as an
    // unsigned id. Both must give null rather than a row.
    EXPECT_EQ(kvt_PtpProfileDefGet(17), nullptr);
    EXPECT_EQ(kvt_PtpProfileDefGet(0xFFFFFFFFu), nullptr);
}

TEST_F(ProfileTest, DefaultRowsShareTheDefaultHooks)
{
    // Rows 0 and 1 and their 2019 counterparts 15 and 16 hold the same function, compared by
    // address.
    for (kvt_PtpProfileE p : {0u, 1u, 15u, 16u})
        EXPECT_EQ(kvt_PtpProfileDefGet(p)->unicastDurationCheck, kvt_PtpDefaultUnicastDurationCheck) << p;
    EXPECT_EQ(kvt_PtpProfileDefGet(0)->infoGet, kvt_PtpDefaultE2eProfileInfoGet);
    EXPECT_EQ(kvt_PtpProfileDefGet(1)->infoGet, kvt_PtpDefaultP2pProfileInfoGet);
    /* slots no row fills */
    for (kvt_PtpProfileE p = 0; p < KVT_PTP_PROFILE_NUM; ++p) {
        const kvt_PtpProfileDefS *row = kvt_PtpProfileDefGet(p);
        // These five slots are empty in each row, so their dispatchers have to cope with a null
        // hook for all profiles. A profile that gains one of these hooks needs this test changed
        // with it.
        EXPECT_EQ(row->portDsUpdate, nullptr);
        EXPECT_EQ(row->streamDsUpdate, nullptr);
        EXPECT_EQ(row->clockPreCreate, nullptr);
        EXPECT_EQ(row->streamPreCreate, nullptr);
        EXPECT_EQ(row->bmcaComparison, nullptr);
    }
}

/* ---- Profile ids ---- */

TEST_F(ProfileTest, ProfileAboveSixteenIsRefusedByEveryDispatcher)
{
    uint8_t u8 = 0;
    uint32_t u32 = 60;
    int8_t s8 = 0;
    // An arbitrary mark that the comparison dispatcher would overwrite if it went on; it is
    // checked after the loop.
    int8_t result = 42;
    kvt_PtpClockQualityS quality{};
    const kvt_PtpProfileInfoS *info = nullptr;
    kvt_PtpClockCreateS clockCreate{};
    // The record is zero but for this mark. Had the clock defaults been applied, taskName would
    // read "tPtpClock" instead of being empty, so the two checks after the loop show that the
    // refusal came before any write.
    clockCreate.clockType = 77;
    auto *portCreate = reinterpret_cast<kvt_PtpPortCreateS *>(&u32);
    auto *streamCreate = reinterpret_cast<kvt_PtpStreamCreateS *>(&u32);
    // For the object dispatchers the bad id isn't an argument: they find 17 by walking from the
    // object to its clock.
    Objects bad(17);
    uint8_t buffer[64] = {};
    auto *msg = reinterpret_cast<kvt_PtpV2MsgS *>(buffer);

    // The name is what the trace line must begin with, so it has to match the dispatcher called
    // beside it. The lambdas capture the locals above by reference and run while those are still
    // alive.
    struct Case {
        const char *name;
        std::function<kvt_StatusE()> call;
    } cases[] = {
        {"kvt_PtpProfileInfoGet", [&] { return kvt_PtpProfileInfoGet(17, &info); }},
        {"kvt_PtpProfileClockStructInit", [&] { return kvt_PtpProfileClockStructInit(17, &clockCreate); }},
        {"kvt_PtpProfilePortStructInit", [&] { return kvt_PtpProfilePortStructInit(17, portCreate); }},
        {"kvt_PtpProfileStreamStructInit", [&] { return kvt_PtpProfileStreamStructInit(17, streamCreate); }},
        {"kvt_PtpProfileClockPreCreate", [&] {
             // No clock exists yet before creation, so the id is taken from the record's own
             // profile field. The port and stream versions below take it from the parent object
             // instead.
             kvt_PtpClockCreateS r{};
             r.profile = 17;
             return kvt_PtpProfileClockPreCreate(&r);
         }},
        {"kvt_PtpProfilePortPreCreate", [&] { return kvt_PtpProfilePortPreCreate(portCreate, bad.c()); }},
        {"kvt_PtpProfileStreamPreCreate", [&] { return kvt_PtpProfileStreamPreCreate(streamCreate, bad.p()); }},
        {"kvt_PtpProfileClockPostCreate", [&] { return kvt_PtpProfileClockPostCreate(bad.c()); }},
        {"kvt_PtpProfilePortPostCreate", [&] { return kvt_PtpProfilePortPostCreate(bad.p()); }},
        {"kvt_PtpProfileStreamPostCreate", [&] { return kvt_PtpProfileStreamPostCreate(bad.s()); }},
        {"kvt_PtpProfileClockDsUpdate", [&] { return kvt_PtpProfileClockDsUpdate(bad.c()); }},
        {"kvt_PtpProfilePortDsUpdate", [&] { return kvt_PtpProfilePortDsUpdate(bad.p()); }},
        {"kvt_PtpProfileStreamDsUpdate", [&] { return kvt_PtpProfileStreamDsUpdate(bad.s()); }},
        {"kvt_PtpProfileDomainNumberCheck", [&] { return kvt_PtpProfileDomainNumberCheck(17, KVT_FALSE, &u8); }},
        {"kvt_PtpProfileClockClassCheck", [&] { return kvt_PtpProfileClockClassCheck(17, KVT_FALSE, &quality); }},
        {"kvt_PtpProfileClockPriorityCheck",
         [&] { return kvt_PtpProfileClockPriorityCheck(17, KVT_FALSE, &u8, &u8, KVT_FALSE); }},
        {"kvt_PtpProfileAnncReceiptTimeoutCheck",
         [&] { return kvt_PtpProfileAnncReceiptTimeoutCheck(17, KVT_FALSE, &u8); }},
        {"kvt_PtpProfileStreamModeCheck", [&] { return kvt_PtpProfileStreamModeCheck(bad.s(), &u32); }},
        {"kvt_PtpProfilePortMasterOnlyCheck", [&] { return kvt_PtpProfilePortMasterOnlyCheck(bad.p(), &u32); }},
        {"kvt_PtpProfileUnicastDurationCheck",
         [&] { return kvt_PtpProfileUnicastDurationCheck(17, KVT_FALSE, &u32); }},
        {"kvt_PtpProfileUnicastGrantDenyCheck", [&] { return kvt_PtpProfileUnicastGrantDenyCheck(bad.c(), &u32); }},
        {"kvt_PtpProfileEgressPktHeaderGet", [&] {
             return kvt_PtpProfileEgressPktHeaderGet(bad.s(), reinterpret_cast<kvt_PtpV2MsgHeaderS *>(buffer));
         }},
        {"kvt_PtpProfileAnncRxCheck", [&] { return kvt_PtpProfileAnncRxCheck(bad.s(), msg, nullptr); }},
        {"kvt_PtpProfileAnncEgressDataGet", [&] {
             return kvt_PtpProfileAnncEgressDataGet(bad.s(), reinterpret_cast<kvt_PtpV2MsgAnncS *>(buffer));
         }},
        {"kvt_PtpProfileQueryIntervalCheck", [&] { return kvt_PtpProfileQueryIntervalCheck(17, KVT_FALSE, &s8); }},
        {"kvt_PtpProfileMsgIntervalCheck", [&] { return kvt_PtpProfileMsgIntervalCheck(17, KVT_FALSE, 0, &s8); }},
        {"kvt_PtpProfileBmcaDataAdd", [&] { return kvt_PtpProfileBmcaDataAdd(bad.cand(), buffer); }},
        {"kvt_PtpProfileBmcaVirtualPortAdd", [&] { return kvt_PtpProfileBmcaVirtualPortAdd(bad.p(), buffer); }},
        {"kvt_PtpProfileBmcaComparison",
         [&] { return kvt_PtpProfileBmcaComparison(17, buffer, buffer, nullptr, &result); }},
        {"kvt_PtpProfileClockDataShow", [&] { return kvt_PtpProfileClockDataShow(bad.c()); }},
        {"kvt_PtpProfilePortDataShow", [&] { return kvt_PtpProfilePortDataShow(bad.p()); }},
        {"kvt_PtpProfileStreamDataShow", [&] { return kvt_PtpProfileStreamDataShow(bad.s()); }},
        {"kvt_PtpProfileTlvAppendFnSet", [&] { return kvt_PtpProfileTlvAppendFnSet(17, nullptr); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kvt_StatusE status = KVT_OK;
        // The status is kept and checked outside the capture, so that a failure message goes to
        // the test's output and not into the compared text.
        std::string out = captured([&] { status = c.call(); });
        EXPECT_EQ(status, KVT_PARAMETER_INVALID);
        // Equality, not a search: a refused call prints this one line and nothing more. The id
        // appears twice in it.
        EXPECT_EQ(out, std::string(c.name) + ": Invalid profileId (17)(17)\r\n");
    }
    /* nothing was changed or called */
    EXPECT_EQ(clockCreate.clockType, 77);
    EXPECT_STREQ(clockCreate.taskName, "");
    // The port and stream struct initialisers must refuse the id before they reach the bound
    // default functions.
    EXPECT_EQ(portDefaultsCalls + streamDefaultsCalls, 0);
    EXPECT_EQ(result, 42);

    // Starts at 1 so that the 0 expected below can only come from the call. This dispatcher
    // returns a number of bytes and not a status, which is why it stands outside the table of
    // cases.
    uint32_t appended = 1;
    std::string out = captured([&] { appended = kvt_PtpProfileTlvAppend(bad.s(), 11, msg, buffer); });
    EXPECT_EQ(appended, 0u);
    EXPECT_EQ(out, "kvt_PtpProfileTlvAppend: Invalid profileId (17)(17)\r\n");

    /* a wrapped-around id is above 16 too */
    EXPECT_EQ(kvt_PtpProfileMsgIntervalCheck(0xFFFFFFFFu, KVT_FALSE, 0, &s8), KVT_PARAMETER_INVALID);
}

/* ---- Range checks ---- */

TEST_F(ProfileTest, DomainAndTimeoutRangesOfEveryRow)
{
    // Lets one loop test both checks: they share a signature, and a pointer to member picks the
    // column of ROWS that belongs to each.
    struct Kind {
        const char *what;
        kvt_StatusE (*check)(kvt_PtpProfileE, kvt_BooleanE, uint8_t *);
        kvt_PtpProfileRangeS RowExpect::*range;
    } kinds[] = {
        {"domainNumber", kvt_PtpProfileDomainNumberCheck, &RowExpect::domain},
        {"anncReceiptTimeout", kvt_PtpProfileAnncReceiptTimeoutCheck, &RowExpect::annc},
    };
    for (const auto &k : kinds) {
        for (kvt_PtpProfileE p = 0; p < KVT_PTP_PROFILE_NUM; ++p) {
            // For row 3 the timeout kind picks {3, 10, 3} and the domain kind {24, 43, 24}.
            const kvt_PtpProfileRangeS r = ROWS[p].*(k.range);
            SCOPED_TRACE(std::string(k.what) + " row " + std::to_string(p));
            kvt_TraceRateRefill(); // the lines are bounded in rate, and every row's are read
            for (uint8_t inside : {r.min, r.max}) {
                for (kvt_BooleanE strict : {KVT_FALSE, KVT_TRUE}) {
                    // A fresh copy for each call, since the check gets a pointer and may change
                    // the value. Inside the range it must neither change it nor print, strict or
                    // not.
                    uint8_t v = inside;
                    std::string out = captured([&] { EXPECT_EQ(k.check(p, strict, &v), KVT_OK); });
                    EXPECT_EQ(v, inside);
                    EXPECT_EQ(out, "");
                }
            }
            // The values just below and just above the range, where they exist. They are held as
            // int, and an end at 0 or 255 adds none, because a step beyond it would not fit in the
            // byte. The domain range of row 3 gives 23 and 44; that of row 9, 0 to 255, gives
            // nothing.
            std::vector<int> outside;
            if (r.min > 0)
                outside.push_back(r.min - 1);
            if (r.max < 255)
                outside.push_back(r.max + 1);
            for (int o : outside) {
                // The part shared by warning and error. For row 3 and domain 23 it is "(23)
                // outside profile range {24,43}.", to which the lenient form adds " Defaulting to
                // 24."
                const std::string range = "(" + std::to_string(o) + ") outside profile range {" +
                                          std::to_string(r.min) + "," + std::to_string(r.max) + "}.";
                uint8_t v = static_cast<uint8_t>(o);
                // Lenient mode repairs the value and succeeds. An expectation that fails inside
                // the capture also puts its message into out, so the text comparison then fails as
                // well.
                std::string out = captured([&] { EXPECT_EQ(k.check(p, KVT_FALSE, &v), KVT_OK); });
                EXPECT_EQ(v, r.def);
                EXPECT_EQ(out, "   (WARNING) " + std::string(k.what) + range + " Defaulting to " +
                                   std::to_string(r.def) + ".\r\n");
                // The lenient call has replaced v by the default, so the outside value must be put
                // back before the strict call.
                v = static_cast<uint8_t>(o);
                out = captured([&] { EXPECT_EQ(k.check(p, KVT_TRUE, &v), KVT_PARAMETER_INVALID); });
                EXPECT_EQ(v, o) << "a strict refusal keeps the value";
                EXPECT_EQ(out, "   (ERROR) " + std::string(k.what) + range + "\r\n");
            }
        }
    }
}

TEST_F(ProfileTest, RangeEdgeCasesOfTheProfiles)
{
    // Row 0 ends at 127, so 128 is the first value refused: lenient mode turns it into 0, strict
    // mode returns an error.
    uint8_t v = 128;
    EXPECT_EQ(kvt_PtpProfileDomainNumberCheck(0, KVT_FALSE, &v), KVT_OK);
    EXPECT_EQ(v, 0);
    v = 128;
    captured([&] { EXPECT_EQ(kvt_PtpProfileDomainNumberCheck(0, KVT_TRUE, &v), KVT_PARAMETER_INVALID); });
    // Row 9 allows the full byte, so a domain that row 0 would refuse passes even in strict mode.
    v = 200;
    EXPECT_EQ(kvt_PtpProfileDomainNumberCheck(9, KVT_TRUE, &v), KVT_OK);
    EXPECT_EQ(v, 200);
    // Row 3 starts its timeout at 3, above the 2 that many other rows accept. Lenient mode raises
    // 2 to 3; strict mode refuses it and leaves 2 in place.
    v = 2;
    captured([&] { EXPECT_EQ(kvt_PtpProfileAnncReceiptTimeoutCheck(3, KVT_FALSE, &v), KVT_OK); });
    EXPECT_EQ(v, 3);
    v = 2;
    // The captured text is dropped; the capture only keeps the expected error line out of the
    // test's output.
    captured([&] { EXPECT_EQ(kvt_PtpProfileAnncReceiptTimeoutCheck(3, KVT_TRUE, &v), KVT_PARAMETER_INVALID); });
    EXPECT_EQ(v, 2);
}

TEST_F(ProfileTest, UnicastDurationCheckOfEveryRow)
{
    // Strict works differently here from the range checks above. Both modes return KVT_OK for a
    // bad duration and print an error; strict then resets the value to 300, while lenient leaves
    // it. So 5 stays 5 when lenient and becomes 300 when strict. A caller can't tell from the
    // status that the value was out of range. The ends 10 and 1000 themselves are accepted.
    struct Case {
        uint32_t value;
        kvt_BooleanE strict;
        uint32_t after;
        const char *out;
    } cases[] = {
        {10, KVT_FALSE, 10, ""},
        {1000, KVT_TRUE, 1000, ""},
        {5, KVT_FALSE, 5, "   (ERROR) duration(5) outside allowed Range (10 - 1000)\r\n"},
        {5, KVT_TRUE, 300,
         "   (ERROR) duration(5) outside allowed Range (10 - 1000)\r\n   (WARNING) Resetting to default (300)\r\n"},
        {1001, KVT_FALSE, 1001, "   (ERROR) duration(1001) outside allowed Range (10 - 1000)\r\n"},
        {0, KVT_TRUE, 300,
         "   (ERROR) duration(0) outside allowed Range (10 - 1000)\r\n   (WARNING) Resetting to default (300)\r\n"},
    };
    for (kvt_PtpProfileE p = 0; p < KVT_PTP_PROFILE_NUM; ++p) {
        for (const auto &c : cases) {
            SCOPED_TRACE("row " + std::to_string(p) + " value " + std::to_string(c.value));
            // The cases are used again for the next row, so the check works on a copy.
            uint32_t v = c.value;
            std::string out = captured([&] { EXPECT_EQ(kvt_PtpProfileUnicastDurationCheck(p, c.strict, &v), KVT_OK); });
            EXPECT_EQ(v, c.after);
            EXPECT_EQ(out, c.out);
        }
    }
}

/* ---- Pointers ---- */

TEST_F(ProfileTest, NullArgumentsAreRefusedWithTheirReports)
{
    // Profile 0 is valid, so where an object of o is passed the null argument is the only reason
    // to refuse.
    Objects o(0);
    uint8_t buffer[64] = {};
    auto *msg = reinterpret_cast<kvt_PtpV2MsgS *>(buffer);
    // Two forms of text occur: "Invalid pointer:" with the argument's name, and the dispatcher's
    // own name followed by "NULL Pointer". The expected part depends on which of them the call
    // gives.
    struct Case {
        const char *text; /* the report, then the trace */
        std::function<kvt_StatusE()> call;
    } cases[] = {
        {"Invalid pointer: profileInfo", [] { return kvt_PtpProfileInfoGet(3, nullptr); }},
        {"kvt_PtpProfileClockStructInit: NULL Pointer\r\n", [] { return kvt_PtpProfileClockStructInit(0, nullptr); }},
        {"kvt_PtpProfilePortStructInit: NULL Pointer\r\n", [] { return kvt_PtpProfilePortStructInit(0, nullptr); }},
        {"kvt_PtpProfileStreamStructInit: NULL Pointer\r\n", [] { return kvt_PtpProfileStreamStructInit(0, nullptr); }},
        {"kvt_PtpProfileClockPreCreate: NULL Pointer\r\n", [] { return kvt_PtpProfileClockPreCreate(nullptr); }},
        {"kvt_PtpProfilePortPreCreate: NULL Pointer\r\n", [&] { return kvt_PtpProfilePortPreCreate(nullptr, o.c()); }},
        {"kvt_PtpProfileStreamPreCreate: NULL Pointer\r\n",
         [&] { return kvt_PtpProfileStreamPreCreate(nullptr, o.p()); }},
        {"Invalid pointer: pPtpClock", [] { return kvt_PtpProfileClockPostCreate(nullptr); }},
        {"Invalid pointer: pPtpPort", [] { return kvt_PtpProfilePortPostCreate(nullptr); }},
        {"Invalid pointer: pPtpStream", [] { return kvt_PtpProfileStreamPostCreate(nullptr); }},
        {"Invalid pointer: pPtpClock", [] { return kvt_PtpProfileClockDsUpdate(nullptr); }},
        {"Invalid pointer: pPtpPort", [] { return kvt_PtpProfilePortDsUpdate(nullptr); }},
        {"Invalid pointer: pPtpStream", [] { return kvt_PtpProfileStreamDsUpdate(nullptr); }},
        {"Invalid pointer: pPtpClock", [] { return kvt_PtpProfileClockDataShow(nullptr); }},
        {"Invalid pointer: pPtpPort", [] { return kvt_PtpProfilePortDataShow(nullptr); }},
        {"Invalid pointer: pPtpStream", [] { return kvt_PtpProfileStreamDataShow(nullptr); }},
        {"Invalid pointer: domainNumber", [] { return kvt_PtpProfileDomainNumberCheck(0, KVT_FALSE, nullptr); }},
        {"Invalid pointer: clockQuality", [] { return kvt_PtpProfileClockClassCheck(0, KVT_FALSE, nullptr); }},
        {"Invalid pointer: anncReceiptTimeout",
         [] { return kvt_PtpProfileAnncReceiptTimeoutCheck(0, KVT_FALSE, nullptr); }},
        {"Invalid pointer: duration", [] { return kvt_PtpProfileUnicastDurationCheck(0, KVT_FALSE, nullptr); }},
        {"Invalid pointer: queryInterval", [] { return kvt_PtpProfileQueryIntervalCheck(0, KVT_FALSE, nullptr); }},
        {"kvt_PtpProfileStreamModeCheck: NULL Pointer\r\n", [&] { return kvt_PtpProfileStreamModeCheck(o.s(), nullptr); }},
        {"kvt_PtpProfilePortMasterOnlyCheck: NULL Pointer\r\n",
         [&] { return kvt_PtpProfilePortMasterOnlyCheck(nullptr, nullptr); }},
        {"kvt_PtpProfileUnicastGrantDenyCheck: NULL Pointer\r\n",
         [&] { return kvt_PtpProfileUnicastGrantDenyCheck(o.c(), nullptr); }},
        {"kvt_PtpProfileEgressPktHeaderGet: NULL Pointer\r\n",
         [&] { return kvt_PtpProfileEgressPktHeaderGet(o.s(), nullptr); }},
        {"kvt_PtpProfileAnncRxCheck: NULL Pointer\r\n", [&] { return kvt_PtpProfileAnncRxCheck(nullptr, msg, nullptr); }},
        {"kvt_PtpProfileAnncEgressDataGet: NULL Pointer\r\n",
         [&] { return kvt_PtpProfileAnncEgressDataGet(o.s(), nullptr); }},
        {"kvt_PtpProfileBmcaDataAdd: NULL Pointer\r\n", [&] { return kvt_PtpProfileBmcaDataAdd(o.cand(), nullptr); }},
        {"kvt_PtpProfileBmcaVirtualPortAdd: NULL Pointer\r\n",
         [&] { return kvt_PtpProfileBmcaVirtualPortAdd(nullptr, buffer); }},
        {"kvt_PtpProfileBmcaComparison: NULL Pointer\r\n",
         [&] { return kvt_PtpProfileBmcaComparison(0, buffer, buffer, nullptr, nullptr); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        kvt_StatusE status = KVT_OK;
        std::string out = captured([&] { status = c.call(); });
        EXPECT_EQ(status, KVT_INVALID_POINTER);
        // A search and not an equality, because a call may print more than the part named in the
        // case.
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
    }
    /* the object dispatchers trace their own name as well */
    std::string out = captured([] { kvt_PtpProfileStreamDataShow(nullptr); });
    EXPECT_NE(out.find("kvt_PtpProfileStreamDataShow: NULL Pointer\r\n"), std::string::npos);

    // Starts at 1 so that 0 shows the refusal; as the result is a byte count, there is no status
    // to report the null pointer.
    uint32_t appended = 1;
    out = captured([&] { appended = kvt_PtpProfileTlvAppend(o.s(), 11, msg, nullptr); });
    EXPECT_EQ(appended, 0u);
    EXPECT_EQ(out, "kvt_PtpProfileTlvAppend: NULL Pointer\r\n");

    /* the priority and interval checks pass their pointers to the hook only */
    EXPECT_EQ(kvt_PtpProfileClockPriorityCheck(0, KVT_TRUE, nullptr, nullptr, KVT_FALSE), KVT_OK);
    // Since the dispatcher lets null through, a hook placed in one of these slots has to check its
    // pointers itself.
    EXPECT_EQ(kvt_PtpProfileMsgIntervalCheck(0, KVT_TRUE, 0, nullptr), KVT_OK);
}

/* ---- Generic answers ---- */

TEST_F(ProfileTest, InfoRecordsOfTheDefaultProfiles)
{
    const kvt_PtpProfileInfoS *info = nullptr;
    ASSERT_EQ(kvt_PtpProfileInfoGet(0, &info), KVT_OK);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->description, "Default PTP profile for use with the delay request-response mechanism.");
    EXPECT_STREQ(info->version, "Version 1.0");
    const uint8_t e2eId[6] = {0x00, 0x1B, 0x19, 0x00, 0x01, 0x00};
    // Compared as six raw bytes. The identifier begins with a zero byte, so a string comparison
    // would stop at once and accept a wrong value.
    EXPECT_EQ(memcmp(info->profileIdentifier, e2eId, 6), 0);
    EXPECT_STREQ(info->organisation, "This profile is specified by the Precise Networked Clock Synchronization "
                                     "Working Group of the IM/ST Committee.");
    EXPECT_NE(std::string(info->source).find("IEEE Std 1588-2008"), std::string::npos);
    EXPECT_NE(std::string(info->source).find("IEEE Standards Organization"), std::string::npos);
    // Kept to compare addresses below: the rows without a record must return this very record, not
    // one with equal text.
    const kvt_PtpProfileInfoS *e2e = info;

    ASSERT_EQ(kvt_PtpProfileInfoGet(1, &info), KVT_OK);
    EXPECT_STREQ(info->description, "Default PTP profile for use with the peer delay mechanism.");
    EXPECT_STREQ(info->version, "Version 2.0");
    const uint8_t p2pId[6] = {0x00, 0x1B, 0x19, 0x00, 0x02, 0x00};
    // Differs from the identifier of row 0 only in the fifth byte, 0x02 instead of 0x01.
    EXPECT_EQ(memcmp(info->profileIdentifier, p2pId, 6), 0);

    /* a row without its own record answers with row 0's */
    for (kvt_PtpProfileE p = 2; p < KVT_PTP_PROFILE_NUM; ++p) {
        // Cleared in each round so that a call which succeeds without setting the pointer can't
        // pass on the value left by the row before.
        info = nullptr;
        EXPECT_EQ(kvt_PtpProfileInfoGet(p, &info), KVT_OK);
        EXPECT_EQ(info, e2e) << p;
    }

    /* hooks called directly */
    EXPECT_EQ(kvt_PtpDefaultP2pProfileInfoGet(&info), KVT_OK);
    EXPECT_STREQ(info->version, "Version 2.0");
    // The hook refuses null on its own, so this protection doesn't depend on the dispatcher being
    // in front of it.
    std::string out = captured([] { EXPECT_EQ(kvt_PtpDefaultE2eProfileInfoGet(nullptr), KVT_INVALID_POINTER); });
    EXPECT_NE(out.find("Invalid pointer: profileInfo"), std::string::npos);
}

TEST_F(ProfileTest, EmptySlotsGiveTheGenericAnswers)
{
    // All zero and handed to many of the calls below in different roles. It is shared by all rows,
    // and the check at the end of each round shows that no call wrote to it.
    uint8_t buffer[64] = {};
    auto *msg = reinterpret_cast<kvt_PtpV2MsgS *>(buffer);
    for (kvt_PtpProfileE p = 0; p < KVT_PTP_PROFILE_NUM; ++p) {
        SCOPED_TRACE(p);
        Objects o(p);
        // These starting values are marks: a dispatcher with nothing to call must return KVT_OK
        // and leave them as they are. Strict is passed as true where it exists, which shows that
        // strictness alone, without a hook, refuses nothing.
        uint32_t value = 7;
        int8_t s8 = -3;
        int8_t result = 42;
        kvt_PtpClockQualityS quality{6, 0x21, 0x4E5D};
        uint8_t p1 = 1, p2 = 2;
        kvt_PtpClockCreateS cc{};
        cc.profile = p;

        EXPECT_EQ(kvt_PtpProfileClockPreCreate(&cc), KVT_OK);
        EXPECT_EQ(kvt_PtpProfilePortPreCreate(reinterpret_cast<kvt_PtpPortCreateS *>(buffer), o.c()), KVT_OK);
        EXPECT_EQ(kvt_PtpProfileStreamPreCreate(reinterpret_cast<kvt_PtpStreamCreateS *>(buffer), o.p()), KVT_OK);
        EXPECT_EQ(kvt_PtpProfileClockPostCreate(o.c()), KVT_OK);
        EXPECT_EQ(kvt_PtpProfilePortPostCreate(o.p()), KVT_OK);
        EXPECT_EQ(kvt_PtpProfileStreamPostCreate(o.s()), KVT_OK);
        EXPECT_EQ(kvt_PtpProfileClockDsUpdate(o.c()), KVT_OK);
        EXPECT_EQ(kvt_PtpProfilePortDsUpdate(o.p()), KVT_OK);
        EXPECT_EQ(kvt_PtpProfileStreamDsUpdate(o.s()), KVT_OK);
        EXPECT_EQ(kvt_PtpProfileClockClassCheck(p, KVT_TRUE, &quality), KVT_OK);
        EXPECT_EQ(quality.clockClass, 6);
        EXPECT_EQ(kvt_PtpProfileClockPriorityCheck(p, KVT_TRUE, &p1, &p2, KVT_FALSE), KVT_OK);
        // 1 + 2: neither priority was replaced by a default.
        EXPECT_EQ(p1 + p2, 3);
        EXPECT_EQ(kvt_PtpProfileStreamModeCheck(o.s(), &value), KVT_OK);
        EXPECT_EQ(kvt_PtpProfilePortMasterOnlyCheck(o.p(), &value), KVT_OK);
        EXPECT_EQ(kvt_PtpProfileUnicastGrantDenyCheck(o.c(), &value), KVT_OK);
        // One check for the three calls above, which were all given the same word.
        EXPECT_EQ(value, 7u);
        EXPECT_EQ(kvt_PtpProfileEgressPktHeaderGet(o.s(), reinterpret_cast<kvt_PtpV2MsgHeaderS *>(buffer)), KVT_OK);
        EXPECT_EQ(kvt_PtpProfileAnncRxCheck(o.s(), msg, nullptr), KVT_OK);
        EXPECT_EQ(kvt_PtpProfileAnncEgressDataGet(o.s(), reinterpret_cast<kvt_PtpV2MsgAnncS *>(buffer)), KVT_OK);
        EXPECT_EQ(kvt_PtpProfileQueryIntervalCheck(p, KVT_TRUE, &s8), KVT_OK);
        EXPECT_EQ(kvt_PtpProfileMsgIntervalCheck(p, KVT_TRUE, 11, &s8), KVT_OK);
        EXPECT_EQ(s8, -3);
        EXPECT_EQ(kvt_PtpProfileBmcaDataAdd(o.cand(), buffer), KVT_OK);
        EXPECT_EQ(kvt_PtpProfileBmcaVirtualPortAdd(o.p(), buffer), KVT_OK);
        EXPECT_EQ(kvt_PtpProfileBmcaComparison(p, buffer, buffer, nullptr, &result), KVT_OK);
        EXPECT_EQ(result, 42) << "an empty comparison slot leaves the result untouched";
        // Zero bytes appended, which tells the caller that the message doesn't grow. It holds only
        // while no earlier test has left a hook in the slot.
        EXPECT_EQ(kvt_PtpProfileTlvAppend(o.s(), 11, msg, buffer), 0u);
        EXPECT_EQ(kvt_PtpProfileClockDataShow(o.c()), KVT_OK);
        EXPECT_EQ(kvt_PtpProfilePortDataShow(o.p()), KVT_OK);
        EXPECT_EQ(kvt_PtpProfileStreamDataShow(o.s()), KVT_OK);
        for (uint8_t b : buffer)
            ASSERT_EQ(b, 0);
    }
}

TEST_F(ProfileTest, StructInitsApplyTheGenericDefaults)
{
    kvt_PtpClockCreateS r;
    // Fills the record with a pattern, so a field that later holds its default must have been
    // written and wasn't merely zero from the start.
    memset(&r, 0x77, sizeof r);
    // Set after the fill: the clock type is the caller's input and must survive while the defaults
    // overwrite other fields.
    r.clockType = 0x4001;
    ASSERT_EQ(kvt_PtpProfileClockStructInit(KVT_PTP_PROFILE_G8275_1_V1, &r), KVT_OK);
    EXPECT_EQ(r.clockType, 0x4001);
    EXPECT_STREQ(r.taskName, "tPtpClock");
    EXPECT_EQ(r.defaultDS.priority1, 128);
    // The id passed in doesn't end up in the record. A caller that goes on to
    // kvt_PtpProfileClockPreCreate, which takes its id from this field, must set it first or row 0
    // is used.
    EXPECT_EQ(r.profile, 0u) << "the generic defaults; the profile's hook adjusts what it owns";

    /* Whole records (a word cast to them was read misaligned and past its
     * end, which clang's undefined-behaviour check stops on). */
    kvt_PtpPortCreateS port{};
    kvt_PtpStreamCreateS stream{};
    // Zeroed here so that the expected count of 1 for each doesn't depend on tests that ran
    // before.
    portDefaultsCalls = streamDefaultsCalls = 0;
    EXPECT_EQ(kvt_PtpProfilePortStructInit(4, &port), KVT_OK);
    EXPECT_EQ(kvt_PtpProfileStreamStructInit(4, &stream), KVT_OK);
    EXPECT_EQ(portDefaultsCalls, 1);
    EXPECT_EQ(streamDefaultsCalls, 1);

    /* a failure of the generic defaults is the result */
    kvt_PtpProfileObjectOpsS failing = fakeLinks;
    // A copy with one entry replaced, as fakeLinks itself is const. The status of the bound
    // function must come back unchanged instead of being turned into a general error.
    failing.portCreateStructInit = [](kvt_PtpPortCreateS *) -> kvt_StatusE { return KVT_NO_MEMORY; };
    kvt_PtpProfileObjectOpsSet(&failing);
    EXPECT_EQ(kvt_PtpProfilePortStructInit(4, &port), KVT_NO_MEMORY);
}

TEST_F(ProfileTest, TlvAppendSlotIsSetAtRunTime)
{
    // Static, so that the lambda can use them without a capture; with one it could not become the
    // plain function pointer the slot holds. They outlive the test, hence the reset before use.
    static int calls;
    static uint32_t lastType;
    calls = 0;
    // Writes 22 bytes and returns 22, following the contract that the result is the number of
    // bytes put into the buffer.
    kvt_PtpProfileTlvAppendFnT hook = [](kvt_PtpStreamS *, uint32_t messageType, kvt_PtpV2MsgS *, uint8_t *buf) -> uint32_t {
        ++calls;
        lastType = messageType;
        memset(buf, 0xAB, 22);
        return 22;
    };
    // One object for the row that gets the hook and one for a neighbour that doesn't, to show that
    // the slot belongs to a single row.
    Objects g8275(KVT_PTP_PROFILE_G8275_2);
    Objects other(KVT_PTP_PROFILE_G8275_1_V1);
    uint8_t msg[64] = {};
    uint8_t tlv[64] = {};
    ASSERT_EQ(kvt_PtpProfileTlvAppendFnSet(KVT_PTP_PROFILE_G8275_2, hook), KVT_OK);
    EXPECT_EQ(kvt_PtpProfileDefGet(KVT_PTP_PROFILE_G8275_2)->tlvAppend, hook);
    EXPECT_EQ(kvt_PtpProfileTlvAppend(g8275.s(), 12, reinterpret_cast<kvt_PtpV2MsgS *>(msg), tlv), 22u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(lastType, 12u);
    // The last of the 22 bytes, index 21, so the hook was given the caller's own buffer.
    EXPECT_EQ(tlv[21], 0xAB);
    EXPECT_EQ(kvt_PtpProfileTlvAppend(other.s(), 12, reinterpret_cast<kvt_PtpV2MsgS *>(msg), tlv), 0u);
    EXPECT_EQ(calls, 1) << "only the row that holds the hook calls it";

    // Null is a valid argument here and empties the slot. The append then returns 0 again and the
    // call count stays at 1.
    ASSERT_EQ(kvt_PtpProfileTlvAppendFnSet(KVT_PTP_PROFILE_G8275_2, nullptr), KVT_OK);
    EXPECT_EQ(kvt_PtpProfileTlvAppend(g8275.s(), 12, reinterpret_cast<kvt_PtpV2MsgS *>(msg), tlv), 0u);
    EXPECT_EQ(calls, 1);
}

TEST_F(ProfileTest, ObjectsWithoutAClockAreRefused)
{
    Objects o(0);
    /* a detached stream: its port gives no clock */
    FakePort detached{nullptr};
    FakeStream stream{&detached};
    auto *s = reinterpret_cast<kvt_PtpStreamS *>(&stream);
    // The walk goes from stream to port to a null clock. The dispatcher must notice that before it
    // asks for the profile, because the first entry of fakeLinks would read through the null
    // pointer. The status differs from the one for a null argument, since the stream itself was
    // given.
    std::string out = captured([&] { EXPECT_EQ(kvt_PtpProfileStreamPostCreate(s), KVT_NOT_INITIALISED); });
    EXPECT_EQ(out, "kvt_PtpProfileStreamPostCreate: No clock for the object.\r\n");

    /* lookups not bound */
    kvt_PtpProfileObjectOpsSet(nullptr);
    uint32_t record = 0;
    // Even the shortest walk, from a clock to its profile, needs one lookup, so with none bound
    // the object dispatchers refuse objects that are otherwise valid.
    EXPECT_EQ(kvt_PtpProfileClockDsUpdate(o.c()), KVT_NOT_INITIALISED);
    EXPECT_EQ(kvt_PtpProfilePortDataShow(o.p()), KVT_NOT_INITIALISED);
    EXPECT_EQ(kvt_PtpProfileStreamDataShow(o.s()), KVT_NOT_INITIALISED);
    EXPECT_EQ(kvt_PtpProfileBmcaDataAdd(o.cand(), &record), KVT_NOT_INITIALISED);
    // These two get the id directly, yet they need the binding too: the generic defaults for ports
    // and streams are reached through the same table of functions.
    EXPECT_EQ(kvt_PtpProfilePortStructInit(0, reinterpret_cast<kvt_PtpPortCreateS *>(&record)), KVT_NOT_INITIALISED);
    EXPECT_EQ(kvt_PtpProfileStreamStructInit(0, reinterpret_cast<kvt_PtpStreamCreateS *>(&record)), KVT_NOT_INITIALISED);
    /* the id dispatchers do not need them */
    uint8_t v = 5;
    EXPECT_EQ(kvt_PtpProfileDomainNumberCheck(0, KVT_TRUE, &v), KVT_OK);
}

/* Each family predicate holds for exactly the rows of its standard, and for
 * no id above 16. */
TEST(ProfileFamilies, EachPredicateHoldsForItsRowsOnly)
{
    // The predicates work on the id alone, so this test does without the fixture and its lookups.
    // Each case lists the complete set of ids for which its predicate is true.
    struct Predicate {
        const char *name;
        bool (*holds)(kvt_PtpProfileE);
        std::vector<kvt_PtpProfileE> rows;
    };
    // The sets overlap on purpose of the expectations: KVT_PTP_PROFILE_G8275_2 is listed under
    // G.8275, telecom unicast and Announce loss. A new profile has to be added to each list whose
    // predicate accepts it.
    const Predicate predicates[] = {
        {"G.8265", kvt_PtpProfileIsG8265, {KVT_PTP_PROFILE_G8265_1}},
        {"G.8275",
         kvt_PtpProfileIsG8275,
         {KVT_PTP_PROFILE_G8275_1_V1, KVT_PTP_PROFILE_G8275_1_V2, KVT_PTP_PROFILE_G8275_2}},
        {"G.8275.1", kvt_PtpProfileIsG8275_1, {KVT_PTP_PROFILE_G8275_1_V1, KVT_PTP_PROFILE_G8275_1_V2}},
        {"802.1AS", kvt_PtpProfileIs8021As, {KVT_PTP_PROFILE_802_1AS}},
        {"C37.238-2011", kvt_PtpProfileIsC37238_2011, {KVT_PTP_PROFILE_C37_238_2011}},
        {"telecom unicast", kvt_PtpProfileIsTelecomUnicast, {KVT_PTP_PROFILE_G8265_1, KVT_PTP_PROFILE_G8275_2}},
        {"Announce loss PTSF",
         kvt_PtpProfileAnncLossIsPtsf,
         {KVT_PTP_PROFILE_G8265_1, KVT_PTP_PROFILE_G8275_2, KVT_PTP_PROFILE_802_1AS}},
    };
    for (const Predicate &p : predicates) {
        SCOPED_TRACE(p.name);
        for (kvt_PtpProfileE profile = 0; profile < KVT_PTP_PROFILE_NUM; ++profile) {
            // Membership is worked out for each id in the table, so a predicate that accepts one
            // row too many fails just like one that misses a row.
            const bool expected = std::find(p.rows.begin(), p.rows.end(), profile) != p.rows.end();
            EXPECT_EQ(p.holds(profile), expected) << "profile " << profile;
        }
        // The first id past the table and the largest 32-bit value: a predicate must answer false
        // for both, so a test such as "at or above some id" without an upper limit would fail
        // here.
        EXPECT_FALSE(p.holds(KVT_PTP_PROFILE_NUM));
        EXPECT_FALSE(p.holds(0xFFFFFFFFu));
    }
}

} // namespace
