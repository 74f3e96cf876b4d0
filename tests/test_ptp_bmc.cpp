/*
 * Checks the best master comparison: its result, the reason text it reports, its traces, its
 * displays and the conversion of records from and to clock data sets. A positive result favours A
 * and a negative one B; 1 means better, 2 better by topology, and 0 that nothing was decided. The
 * comparison settles empty operands first, then ranks by quality (Figure 27) if the grandmasters
 * differ or one record is the local clock's own, and otherwise by path (Figure 28). Trace levels
 * are state shared by the whole process, so tests that raise one set it back to 0.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "kvt_PtpBmc.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_Trace.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The identity type is an array, so the parameter is a pointer and the bytes land in the caller's
// field. Identities built here differ in the last byte, or in the first when one is given.
void setId(kvt_PtpClockIdentityT id, uint8_t last, uint8_t first = 0x00)
{
    const uint8_t base[8] = {first, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, last};
    memcpy(id, base, 8);
}

kvt_PtpPortIdentityS port(uint8_t last, uint16_t number)
{
    kvt_PtpPortIdentityS p{};
    setId(p.clockIdentity, last);
    p.portNumber = number;
    return p;
}

/* A record from a master whose grandmaster is ...:77, received on port 1 of
 * the local clock ...:10 from the master's port ...:20 / 1. */
kvt_PtpBmcCompareDataS base()
{
    // Zeroed first, so fields not listed below are equal in any two records. The receiver ...:10
    // lies below the sender ...:20, which matters when the steps of two records differ by one.
    kvt_PtpBmcCompareDataS d{};
    d.grandmasterPriority1 = 128;
    d.grandmasterPriority2 = 128;
    setId(d.grandmasterIdentity, 0x77);
    d.clockClass = 6;
    d.clockAccuracy = 0x21;
    d.offsetScaledLogVariance = 0x4E5D;
    d.stepsRemoved = 1;
    d.currentUtcOffset = 37;
    d.timeSource = 0x20;
    d.sender = port(0x20, 1);
    d.receiver = port(0x10, 1);
    return d;
}

// Runs f with stdout redirected. The flush brings text still held in the C stdio buffer into the
// returned string. Captures cannot be nested, so f must not start one itself.
template <class F>
std::string capturedStdout(F &&f)
{
    CaptureStdout();
    f();
    fflush(stdout);
    return GetCapturedStdout();
}

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

/* ---- Figure 27: different grandmasters ------------------------------------------- */

TEST(PtpBmc, DifferentGrandmasterTable)
{
    // Before the change, A and B differ only in the grandmaster identity, ...:77 against ...:78,
    // so A would win by identity. A case that names another field thus shows that this field is
    // looked at earlier. For example, variance 0x14E5D is cut to 0x4E5D and ties, and priority2
    // 128 against 129 then decides for A.
    struct Case {
        const char *what;
        std::function<void(kvt_PtpBmcCompareDataS &a, kvt_PtpBmcCompareDataS &b)> change;
        kvt_PtpBmcResultE expected;
        const char *reason;
    } cases[] = {
        {"priority1 128 against 127, before any class difference",
         [](auto &a, auto &b) { b.grandmasterPriority1 = 127; a.clockClass = 5; }, -1, "grandmasterPriority1"},
        {"priority1 lower in A", [](auto &a, auto &) { a.grandmasterPriority1 = 1; }, 1, "grandmasterPriority1"},
        {"clockClass", [](auto &, auto &b) { b.clockClass = 7; }, 1, "clockClass"},
        {"clockClass compares its low byte only", [](auto &a, auto &b) { a.clockClass = 0x107; b.clockClass = 0x06; }, -1,
         "clockClass"},
        {"clockClass 0x106 equals 6: accuracy decides",
         [](auto &a, auto &b) { a.clockClass = 0x106; b.clockAccuracy = 0x20; }, -1, "clockAccuracy"},
        {"clockAccuracy before variance",
         [](auto &a, auto &b) { a.clockAccuracy = 0x20; b.offsetScaledLogVariance = 1; }, 1, "clockAccuracy"},
        {"clockAccuracy compares all 32 bits", [](auto &a, auto &) { a.clockAccuracy = 0x100; }, -1, "clockAccuracy"},
        {"offsetScaledLogVariance", [](auto &a, auto &) { a.offsetScaledLogVariance = 0x4E5E; }, -1,
         "offsetScaledLogVariance"},
        {"variance compares its low 16 bits only",
         [](auto &a, auto &b) { a.offsetScaledLogVariance = 0x14E5D; b.grandmasterPriority2 = 129; }, 1,
         "grandmasterPriority2"},
        {"priority2", [](auto &a, auto &) { a.grandmasterPriority2 = 200; }, -1, "grandmasterPriority2"},
        {"identity as a byte string, first byte weighs most",
         [](auto &a, auto &) { setId(a.grandmasterIdentity, 0x00, 0x01); }, -1, "grandmasterIdentity"},
        {"identity lower in A", [](auto &a, auto &) { setId(a.grandmasterIdentity, 0x70); }, 1, "grandmasterIdentity"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kvt_PtpBmcCompareDataS a = base(), b = base();
        setId(b.grandmasterIdentity, 0x78); /* a different grandmaster */
        c.change(a, b);
        // Starts with a value outside the result range and no text, so both members must be
        // written by the call.
        kvt_PtpBmcReasonS r{99, nullptr};
        EXPECT_EQ(kvt_PtpV2BmcDataSetComparison(&a, &b, &r), c.expected);
        EXPECT_EQ(r.result, c.expected);
        ASSERT_NE(r.reason, nullptr);
        EXPECT_STREQ(r.reason, c.reason);
        /* The same decision seen from the other side. */
        EXPECT_EQ(kvt_PtpV2BmcDataSetComparison(&b, &a, &r), -c.expected);
        EXPECT_STREQ(r.reason, c.reason);
        // Calling the Figure 27 step directly must agree with the full comparison, which picks
        // that step because the identities differ.
        EXPECT_EQ(BmcDataSetCompareDiffGM(&a, &b, &r), c.expected);
    }
}

// A record compared with itself ties on each field down to the identity. The step is called
// directly, because the full comparison would send two equal non-local records to Figure 28.
TEST(PtpBmc, Figure27WithNothingToChooseTraces)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_BMC, 1);
    const kvt_PtpBmcCompareDataS a = base();
    kvt_PtpBmcReasonS r{};
    // 9 is no valid result, so a call that returned nothing useful would not pass for the expected
    // 0.
    kvt_PtpBmcResultE result = 9;
    std::string out = capturedStdout([&] { result = BmcDataSetCompareDiffGM(&a, &a, &r); });
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_BMC, 0);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(r.reason, "unknown");
    EXPECT_EQ(out, "BmcDataSetCompareDiffGM: Figure 27 Algorithm (Part 1): NO BEST MASTER DETERMINED\r\n");
}

/* ---- Figure 28: the same grandmaster ------------------------------------------------ */

TEST(PtpBmc, SameGrandmasterTable)
{
    // s is stepsRemoved, tx the sender and rx the receiver. Steps two or more apart decide alone
    // with 1 or -1. Steps one apart look at the farther record: its receiver above its sender
    // gives 2 or -2, below gives 1 or -1, equal gives 0 with an error reason. Equal steps compare
    // the sender identities, then the receiver port numbers. A sender's port number does not
    // count: ...:20 port 9 beats ...:21 port 1.
    struct Case {
        const char *what;
        uint16_t sA;
        kvt_PtpPortIdentityS txA, rxA;
        uint16_t sB;
        kvt_PtpPortIdentityS txB, rxB;
        kvt_PtpBmcResultE expected;
        const char *reason;
    } cases[] = {
        {"equal steps, A's sender lower", 2, port(0x20, 9), port(0x10, 1), 2, port(0x21, 1), port(0x10, 1), 2,
         "clockIdentityTxAB"},
        {"equal steps, A's sender higher", 2, port(0x22, 1), port(0x10, 1), 2, port(0x21, 1), port(0x10, 1), -2,
         "clockIdentityTxAB"},
        {"equal steps and senders, A's receiver port lower", 2, port(0x20, 1), port(0x10, 1), 2, port(0x20, 5),
         port(0x10, 2), 2, "portNumberRxAB"},
        {"equal steps and senders, A's receiver port higher", 2, port(0x20, 1), port(0x10, 3), 2, port(0x20, 1),
         port(0x10, 2), -2, "portNumberRxAB"},
        {"identical sender and receiver ports", 2, port(0x20, 1), port(0x10, 1), 2, port(0x20, 1), port(0x10, 1), 0,
         "error-2"},
        {"steps 1 and 3", 1, port(0x20, 1), port(0x10, 1), 3, port(0x21, 1), port(0x10, 1), 1, "stepsRemoved"},
        {"steps 3 and 1", 3, port(0x20, 1), port(0x10, 1), 1, port(0x21, 1), port(0x10, 1), -1, "stepsRemoved"},
        {"steps 65535 and 0 do not wrap", 65535, port(0x20, 1), port(0x10, 1), 0, port(0x21, 1), port(0x10, 1), -1,
         "stepsRemoved"},
        {"steps 0 and 65535", 0, port(0x20, 1), port(0x10, 1), 65535, port(0x21, 1), port(0x10, 1), 1, "stepsRemoved"},
        {"steps 2 and 1, A's receiver above its sender", 2, port(0x20, 1), port(0x30, 1), 1, port(0x21, 1),
         port(0x10, 1), -2, "clockIdentityRxTxA"},
        {"steps 2 and 1, A's receiver below its sender", 2, port(0x20, 1), port(0x10, 1), 1, port(0x21, 1),
         port(0x10, 1), -1, "clockIdentityRxTxA"},
        {"steps 2 and 1, A's receiver is its sender", 2, port(0x20, 1), port(0x20, 2), 1, port(0x21, 1),
         port(0x10, 1), 0, "error-1"},
        {"steps 1 and 2, B's receiver below its sender", 1, port(0x20, 1), port(0x10, 1), 2, port(0x21, 1),
         port(0x10, 1), 1, "clockIdentityRxTxB"},
        {"steps 1 and 2, B's receiver above its sender", 1, port(0x20, 1), port(0x10, 1), 2, port(0x21, 1),
         port(0x30, 1), 2, "clockIdentityRxTxB"},
        {"steps 1 and 2, B's receiver is its sender", 1, port(0x20, 1), port(0x10, 1), 2, port(0x21, 1),
         port(0x21, 4), 0, "error-3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kvt_PtpBmcReasonS r{};
        // The path step takes its inputs as separate values, so it is tried alone before the same
        // values go through whole records.
        EXPECT_EQ(BmcDataSetCompareSameGM(c.sA, &c.txA, &c.rxA, c.sB, &c.txB, &c.rxB, &r), c.expected);
        EXPECT_STREQ(r.reason, c.reason);

        /* Through the comparison: same grandmaster, not local. */
        kvt_PtpBmcCompareDataS a = base(), b = base();
        // base() names grandmaster ...:77, which is no receiver in the table, so neither record is
        // local and Figure 28 is reached.
        a.stepsRemoved = c.sA;
        a.sender = c.txA;
        a.receiver = c.rxA;
        b.stepsRemoved = c.sB;
        b.sender = c.txB;
        b.receiver = c.rxB;
        r = kvt_PtpBmcReasonS{};
        EXPECT_EQ(kvt_PtpV2BmcDataSetComparison(&a, &b, &r), c.expected);
        EXPECT_STREQ(r.reason, c.reason);
        // The short form takes no reason and must give the same result.
        EXPECT_EQ(kvt_PtpV2BmcDataSetCompare(&a, &b), c.expected);
        // Only the result is checked after the swap, because the reason may change with it:
        // clockIdentityRxTxA becomes clockIdentityRxTxB when A and B trade places.
        EXPECT_EQ(kvt_PtpV2BmcDataSetComparison(&b, &a, &r), -c.expected);
    }
}

TEST(PtpBmc, TheLocalClockIsAlwaysComparedByFigure27)
{
    /* The local clock ...:10 is grandmaster; a far record names the same
     * grandmaster with more steps, which Figure 28 would rank. */
    kvt_PtpBmcCompareDataS local = base();
    // Grandmaster, sender and receiver are all ...:10, with sender port 0 and a receiver port
    // other than 0: this is what makes a record local.
    setId(local.grandmasterIdentity, 0x10);
    local.sender = port(0x10, 0);
    local.receiver = port(0x10, 1);
    local.stepsRemoved = 0;
    // Copied from the local record, so all quality fields and the grandmaster tie and just the
    // path differs.
    kvt_PtpBmcCompareDataS far = local;
    far.sender = port(0x20, 1);
    far.receiver = port(0x10, 2);
    far.stepsRemoved = 3;
    // The premise of the test: exactly one of the two records is local. Without it the results
    // below would prove nothing about the choice of figure.
    ASSERT_EQ(kvt_PtpBmcCompareDataIsLocal(&local), KVT_TRUE);
    ASSERT_EQ(kvt_PtpBmcCompareDataIsLocal(&far), KVT_FALSE);

    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_BMC, 1);
    // One local operand is enough, whichever side it is on, so both orders must end undecided.
    for (bool localFirst : {true, false}) {
        kvt_PtpBmcReasonS r{};
        kvt_PtpBmcResultE result = 9;
        std::string out = capturedStdout([&] {
            result = localFirst ? kvt_PtpV2BmcDataSetComparison(&local, &far, &r)
                                : kvt_PtpV2BmcDataSetComparison(&far, &local, &r);
        });
        EXPECT_EQ(result, 0);
        EXPECT_STREQ(r.reason, "unknown");
        EXPECT_TRUE(has(out, "NO BEST MASTER DETERMINED")) << out;
    }
    /* A quality difference is then decided by Figure 27 too. */
    far.grandmasterPriority2 = 1;
    kvt_PtpBmcReasonS r{};
    // The far record is B, and its priority2 of 1 beats 128. Figure 28 would have said 1 instead,
    // since 0 steps against 3 favours A, so the sign shows which figure was used.
    EXPECT_EQ(kvt_PtpV2BmcDataSetComparison(&local, &far, &r), -1);
    EXPECT_STREQ(r.reason, "grandmasterPriority2");
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_BMC, 0);
}

// Starts from a record that is local and breaks one condition per case, so each condition is shown
// to be needed by itself.
TEST(PtpBmc, IsLocalTable)
{
    struct Case {
        const char *what;
        std::function<void(kvt_PtpBmcCompareDataS &)> change;
        kvt_BooleanE expected;
    } cases[] = {
        {"own data through port 1", [](auto &) {}, KVT_TRUE},
        {"receiver port 0", [](auto &d) { d.receiver.portNumber = 0; }, KVT_FALSE},
        {"sender port 1", [](auto &d) { d.sender.portNumber = 1; }, KVT_FALSE},
        {"another grandmaster", [](auto &d) { setId(d.grandmasterIdentity, 0x99); }, KVT_FALSE},
        {"another receiver", [](auto &d) { setId(d.receiver.clockIdentity, 0x99); }, KVT_FALSE},
        {"another sender", [](auto &d) { setId(d.sender.clockIdentity, 0x99); }, KVT_FALSE},
    };
    for (const auto &c : cases) {
        kvt_PtpBmcCompareDataS d = base();
        setId(d.grandmasterIdentity, 0x10);
        d.sender = port(0x10, 0);
        d.receiver = port(0x10, 1);
        c.change(d);
        EXPECT_EQ(kvt_PtpBmcCompareDataIsLocal(&d), c.expected) << c.what;
    }
    // A missing record answers false rather than being read.
    EXPECT_EQ(kvt_PtpBmcCompareDataIsLocal(nullptr), KVT_FALSE);
}

// Any record beats none, and two missing ones tie. The same answers must come from the full
// comparison, which meets missing operands before it reads a field.
TEST(PtpBmc, EmptyOperands)
{
    const kvt_PtpBmcCompareDataS a = base();
    struct Case {
        const kvt_PtpBmcCompareDataS *a, *b;
        kvt_PtpBmcResultE expected;
    } cases[] = {{nullptr, nullptr, 0}, {nullptr, &a, -1}, {&a, nullptr, 1}};
    for (const auto &c : cases) {
        kvt_PtpBmcReasonS r{};
        EXPECT_EQ(kvt_PtpV2BmcDataSetCompareOrEmpty(c.a, c.b, &r), c.expected);
        EXPECT_STREQ(r.reason, "empty");
        r = kvt_PtpBmcReasonS{};
        EXPECT_EQ(kvt_PtpV2BmcDataSetComparison(c.a, c.b, &r), c.expected);
        EXPECT_STREQ(r.reason, "empty");
        // The reason is optional here: a null pointer leaves the result unchanged.
        EXPECT_EQ(kvt_PtpV2BmcDataSetCompareOrEmpty(c.a, c.b, nullptr), c.expected);
    }
    kvt_PtpBmcReasonS r{};
    // With both records present the call goes on to the normal comparison. Same grandmaster,
    // steps, sender and receiver port end in the Figure 28 tie, hence error-2 and not empty.
    EXPECT_EQ(kvt_PtpV2BmcDataSetCompareOrEmpty(&a, &a, &r), 0);
    EXPECT_STREQ(r.reason, "error-2");
}

// Swapping the operands must negate the result, or two clocks that hold the same pair of records
// could both pick themselves or both pick the other.
TEST(PtpBmc, ComparisonIsAntisymmetricOverRandomRecords)
{
    // A fixed seed gives the same records on each run, so a failure can be repeated.
    std::mt19937 gen(27);
    auto small = [&](uint32_t n) { return static_cast<uint32_t>(gen() % n); };
    for (int i = 0; i < 20000; ++i) {
        kvt_PtpBmcCompareDataS r[2];
        for (auto &d : r) {
            d = base();
            d.grandmasterPriority1 = static_cast<uint8_t>(127 + small(2));
            // Gives 6, 7, 0x106 or 0x107. The added bit 8 must not count, so 0x106 ties with 6;
            // the variance below gets an extra bit 16 for the same purpose.
            d.clockClass = 6 + small(2) + (small(2) << 8);
            d.clockAccuracy = 0x20 + small(2);
            d.offsetScaledLogVariance = 0x4E5D + small(2) + (small(2) << 16);
            d.grandmasterPriority2 = static_cast<uint8_t>(128 + small(2));
            // Two possible identities make the grandmasters equal about half the time, so both
            // figures are reached. Neither equals a sender or receiver identity used here, so no
            // record is local.
            setId(d.grandmasterIdentity, static_cast<uint8_t>(0x77 + small(2)));
            d.stepsRemoved = static_cast<uint16_t>(small(4));
            d.sender = port(static_cast<uint8_t>(0x20 + small(3)), static_cast<uint16_t>(small(2)));
            // Receivers range over 0x1F to 0x21 and senders over 0x20 to 0x22, so a receiver can
            // lie below, on or above its sender, which covers the error ties too.
            d.receiver = port(static_cast<uint8_t>(0x1F + small(3)), static_cast<uint16_t>(small(3)));
        }
        kvt_PtpBmcReasonS ab{}, ba{};
        const auto x = kvt_PtpV2BmcDataSetComparison(&r[0], &r[1], &ab);
        const auto y = kvt_PtpV2BmcDataSetComparison(&r[1], &r[0], &ba);
        ASSERT_EQ(x, -y) << ab.reason << " / " << ba.reason;
        ASSERT_GE(x, -2);
        ASSERT_LE(x, 2);
    }
}

/* ---- Texts and traces ---------------------------------------------------------------- */

TEST(PtpBmc, ResultTexts)
{
    // Covers the five valid results, the first value beyond them on either side, and both ends of
    // the int8_t range.
    struct Case {
        int8_t result;
        const char *text;
    } cases[] = {
        {2, "A TOPOLOGICALLY BETTER THAN B"}, {1, "A BETTER THAN B"}, {0, "A EQUALS B"},
        {-1, "B BETTER THAN A"}, {-2, "B TOPOLOGICALLY BETTER THAN A"}, {3, "INVALID BMCA RESULT"},
        {-3, "INVALID BMCA RESULT"}, {127, "INVALID BMCA RESULT"}, {-128, "INVALID BMCA RESULT"},
    };
    // The cast makes a failure print the number; an int8_t would be streamed as a character.
    for (const auto &c : cases)
        EXPECT_STREQ(kvt_PtpBmcaResultToStr(c.result), c.text) << int(c.result);
}

// A decided comparison prints nothing at level 2. Level 3 shows the algorithm part and the result,
// and level 5 also shows the start line and the side-by-side display.
TEST(PtpBmc, ComparisonTracesByLevel)
{
    kvt_PtpBmcCompareDataS a = base(), b = base();
    b.grandmasterPriority1 = 127;
    setId(b.grandmasterIdentity, 0x78);

    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_BMC, 2);
    // The message for an undecided Figure 27 does appear at level 1, but here priority1 decides,
    // so the output stays empty.
    std::string quiet = capturedStdout([&] { kvt_PtpV2BmcDataSetCompare(&a, &b); });
    EXPECT_EQ(quiet, "");

    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_BMC, 5);
    std::string out = capturedStdout([&] { kvt_PtpV2BmcDataSetCompare(&a, &b); });
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_BMC, 0);
    // rfind from position 0 can match at the very start only, so this tests that the output begins
    // with the text.
    EXPECT_EQ(out.rfind("BmcDataSetComparison: start\r\nBMC Data Set Comparison\r\n", 0), 0u) << out;
    EXPECT_TRUE(has(out, "BmcDataSetCompareDiffGM: Figure 27 Algorithm (Part 1)\r\n"));
    EXPECT_TRUE(has(out, "kvt_PtpV2BmcDataSetComparison: Result (-1): B BETTER THAN A by grandmasterPriority1\r\n"))
        << out;

    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_BMC, 3);
    // Makes the grandmasters equal again, so the path step runs. Steps 1 against 3 are two apart
    // and decide without looking at the receivers.
    b = a;
    b.stepsRemoved = 3;
    out = capturedStdout([&] { kvt_PtpV2BmcDataSetCompare(&a, &b); });
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_BMC, 0);
    EXPECT_TRUE(has(out, "BmcDataSetCompareSameGM: Figure 28 Algorithm (Part 2 - X)\r\n"));
    EXPECT_TRUE(has(out, "Result (1): A BETTER THAN B by stepsRemoved\r\n")) << out;
}

// Does what a left-aligned printf field does: shorter text is filled with blanks on the right,
// longer text is kept whole.
std::string padded(const std::string &s, size_t width)
{
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

TEST(PtpBmc, SideBySideDisplay)
{
    // Most of the fields below are made different, so a value printed in the wrong column would
    // show.
    kvt_PtpBmcCompareDataS a = base(), b = base();
    b.grandmasterPriority1 = 127;
    b.clockClass = 248;
    b.clockAccuracy = 0xFE;
    b.offsetScaledLogVariance = 0xFFFF;
    b.stepsRemoved = 2;
    setId(b.grandmasterIdentity, 0x78);
    b.receiver = port(0x10, 2);
    // The letters in 0xab show that identities print in lower case, and 0x1234 that ports print as
    // four hex digits.
    b.sender = port(0xab, 0x1234);

    const std::string stars(34, '*');
    const std::string under = "  ********                 ************                             ************";
    // The whole text is compared, blanks and line ends included. A value takes 40 columns in A and
    // 6 in B; hex values spend two of these on the 0x prefix, hence 38 and 4. The grandmaster
    // identity has no port of its own and prints with port 0x0000.
    const std::string expected =
        "BMC Data Set Comparison\r\n" + stars + "\r\n" +
        "   MEMBER                  ANNOUNCE-A                               ANNOUNCE-B\r\n" + under + "\r\n" +
        " grandmasterIdentity     : 00:11:22:33:44:55:66:77 (port 0x0000)    00:11:22:33:44:55:66:78 (port 0x0000)\r\n" +
        " grandmasterPriority1    : " + padded("128", 40) + " " + padded("127", 6) + "\r\n" +
        " grandmasterClockQuality :\r\n" +
        "                 (Class) : " + padded("6", 40) + " " + padded("248", 6) + "\r\n" +
        "              (Accuracy) : 0x" + padded("21", 38) + " 0x" + padded("FE", 4) + "\r\n" +
        "     (scaledLogVariance) : 0x" + padded("4E5D", 38) + " 0x" + padded("FFFF", 4) + "\r\n" +
        " grandmasterPriority2    : " + padded("128", 40) + " " + padded("128", 6) + "\r\n" +
        " stepsRemoved            : " + padded("1", 40) + " " + padded("2", 6) + "\r\n" +
        " receivingPortIdentity   : 00:11:22:33:44:55:66:10 (port 0x0001)    00:11:22:33:44:55:66:10 (port 0x0002)\r\n" +
        "  \r\n" + stars + "\r\n" +
        "   MEMBER                  HEADER-A                                 HEADER-B\r\n" + under + "\r\n" +
        " sourcePortIdentity      : 00:11:22:33:44:55:66:20 (port 0x0001)    00:11:22:33:44:55:66:ab (port 0x1234)\r\n" +
        "  \r\n";
    EXPECT_EQ(capturedStdout([&] { kvt_PtpBmcDataSetDisplay(&a, &b); }), expected);

    /* The show form only under the module's console level. */
    struct Case {
        kvt_TraceLevelT moduleLevel, showLevel;
        bool shown;
    } cases[] = {{0, 0, false}, {0, 1, false}, {2, 3, false}, {3, 3, true}, {6, 1, true}};
    // Output needs a show level no higher than the module's level, and a module at level 0 stays
    // silent even for show level 0.
    for (const auto &c : cases) {
        kvt_TraceLevelSet(KVT_TRACE_MOD_APP, c.moduleLevel);
        // The number 30 selects the module whose level was set just above through
        // KVT_TRACE_MOD_APP, so the two must stay the same value.
        std::string out = capturedStdout([&] { kvt_PtpBmcDataSetCompareShow(30, c.showLevel, &a, &b); });
        EXPECT_EQ(out == expected, c.shown) << int(c.moduleLevel) << "/" << int(c.showLevel);
        // Together with the comparison before it, this rules out partial output: the text is
        // either complete or absent.
        EXPECT_EQ(out.empty(), !c.shown);
    }
    kvt_TraceLevelSet(KVT_TRACE_MOD_APP, 0);
    // A module number of 99 prints nothing, even at show level 0.
    EXPECT_EQ(capturedStdout([&] { kvt_PtpBmcDataSetCompareShow(99, 0, &a, &b); }), "");
}

// The single form has its own field order and also lists currentUtcOffset and timeSource, which
// the side-by-side form leaves out. timeSource prints in decimal, so the 0x20 from base() appears
// as 32.
TEST(PtpBmc, SingleRecordDisplay)
{
    const kvt_PtpBmcCompareDataS a = base();
    const std::string out = capturedStdout([&] { kvt_PtpBmcCompareDataShow(&a); });
    const std::string expected =
        "BMC Data Set Comparison\r\n" + std::string(34, '*') + "\r\n" +
        "   MEMBER                  ANNOUNCE-A\r\n" +
        "  ********                 ************\r\n" +
        " receivingPortIdentity   : 00:11:22:33:44:55:66:10 (port: 0x0001)\r\n" +
        " sourcePortIdentity      : 00:11:22:33:44:55:66:20 (port: 0x0001)\r\n" +
        " grandmasterIdentity     : 00:11:22:33:44:55:66:77\r\n" +
        " grandmasterPriority1    : " + padded("128", 40) + "\r\n" +
        " grandmasterPriority2    : " + padded("128", 40) + "\r\n" +
        " stepsRemoved            : " + padded("1", 40) + "\r\n" +
        " currentUtcOffset        : " + padded("37", 40) + "\r\n" +
        " timeSource              : " + padded("32", 40) + "\r\n" +
        " grandmasterClockQuality :\r\n" +
        "                 (Class) : " + padded("6", 40) + "\r\n" +
        "              (Accuracy) : 0x" + padded("21", 38) + "\r\n" +
        "     (scaledLogVariance) : 0x" + padded("4E5D", 38) + "\r\n" +
        "  \r\n";
    EXPECT_EQ(out, expected);
}

/* ---- Converters ---------------------------------------------------------------------- */

TEST(PtpBmc, FromDefaultDataSet)
{
    kvt_PtpDefaultDS ds{};
    setId(ds.clockIdentity, 0x42);
    ds.priority1 = 10;
    ds.priority2 = 20;
    ds.clockQuality = kvt_PtpClockQualityS{165, 0xFE, 0xFFFF};
    ds.domainNumber = 24;
    kvt_PtpBmcCompareDataS d;
    // Filled with a non-zero pattern, so a field the converter forgot would not pass for a zero.
    // This matters for stepsRemoved and the two port numbers, whose expected value is 0.
    memset(&d, 0xEE, sizeof d);
    ASSERT_EQ(kvt_PtpBmcCompareDataFromDefaultDs(&ds, &d), KVT_OK);
    EXPECT_EQ(d.grandmasterPriority1, 10);
    EXPECT_EQ(d.grandmasterPriority2, 20);
    EXPECT_EQ(memcmp(d.grandmasterIdentity, ds.clockIdentity, 8), 0);
    EXPECT_EQ(d.clockClass, 165u);
    EXPECT_EQ(d.clockAccuracy, 0xFEu);
    EXPECT_EQ(d.offsetScaledLogVariance, 0xFFFFu);
    EXPECT_EQ(d.stepsRemoved, 0);
    // The clock is its own sender and receiver as well as its grandmaster, so its one identity is
    // copied to three places.
    EXPECT_EQ(memcmp(d.sender.clockIdentity, ds.clockIdentity, 8), 0);
    EXPECT_EQ(memcmp(d.receiver.clockIdentity, ds.clockIdentity, 8), 0);
    EXPECT_EQ(d.sender.portNumber, 0);
    // With receiver port 0 the record does not yet count as local; it has to be given a receiving
    // port before kvt_PtpBmcCompareDataIsLocal answers true.
    EXPECT_EQ(d.receiver.portNumber, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(kvt_PtpBmcCompareDataFromDefaultDs(nullptr, &d), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpBmcCompareDataFromDefaultDs(&ds, nullptr), KVT_INVALID_POINTER);
    testing::internal::GetCapturedStderr();
}

TEST(PtpBmc, ToParentDataSet)
{
    const kvt_PtpBmcCompareDataS d = base();
    kvt_PtpParentDS p;
    // The same fill pattern as above: the fixed values checked below must be written by the
    // converter and not left over.
    memset(&p, 0xEE, sizeof p);
    ASSERT_EQ(kvt_PtpBmcCompareDataToParentDs(&d, &p), KVT_OK);
    // The parent is the port that sent the record, not the grandmaster it names: ...:20 port 1
    // here, while ...:77 goes to grandmasterIdentity.
    EXPECT_EQ(memcmp(p.parentPortIdentity.clockIdentity, d.sender.clockIdentity, 8), 0);
    EXPECT_EQ(p.parentPortIdentity.portNumber, 1);
    EXPECT_EQ(p.parentStats, KVT_FALSE);
    // This and the phase change rate are fixed values, not taken from the record: its own variance
    // of 0x4E5D goes to the grandmaster's clock quality instead.
    EXPECT_EQ(p.observedParentOffsetScaledLogVariance, 0xFFFF);
    EXPECT_EQ(p.observedParentClockPhaseChangeRate, 0x7FFFFFFF);
    EXPECT_EQ(memcmp(p.grandmasterIdentity, d.grandmasterIdentity, 8), 0);
    EXPECT_EQ(p.grandmasterClockQuality.clockClass, 6);
    EXPECT_EQ(p.grandmasterClockQuality.clockAccuracy, 0x21u);
    EXPECT_EQ(p.grandmasterClockQuality.offsetScaledLogVariance, 0x4E5D);
    EXPECT_EQ(p.grandmasterPriority1, 128);
    EXPECT_EQ(p.grandmasterPriority2, 128);
    // The refusals may write to stderr; the text is taken away unchecked, and just the status
    // counts.
    testing::internal::CaptureStderr();
    EXPECT_EQ(kvt_PtpBmcCompareDataToParentDs(nullptr, &p), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpBmcCompareDataToParentDs(&d, nullptr), KVT_INVALID_POINTER);
    testing::internal::GetCapturedStderr();
}

} // namespace
