/*
 * Checks the PTP time arithmetic: sign-magnitude time stamps, scaled 64-bit intervals, the
 * conversions between them, message-interval logarithms, CRC-32 and the text forms. Small builders
 * make stamps and intervals from plain numbers, and the tables compare each result bit for bit, so
 * a wrong sign on a zero also fails. The last test repeats the stamp and interval arithmetic on a
 * million random cases against a reference written with 128-bit integers. Error paths are checked
 * through captured stdout for traces and captured stderr for reports, and trace levels raised for
 * a test are put back to 0.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "kvt_PtpTime.h"
#include "kvt_Trace.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// A stamp with 62-bit seconds is about 2^92 nanoseconds, too large for any 64-bit type, so the
// reference results need this compiler extension.
typedef __int128 i128;
// The sign of a stamp is one bit of its nanoseconds word. That leaves room for counts up to
// 0x7FFFFFFF, which is more than a second, so nanoseconds can be stored unnormalised.
constexpr uint32_t SIGN = KVT_PTP_TS_SIGN_BIT;
constexpr uint32_t NS = KVT_PTP_NS_PER_SEC;

// Seconds are hi * 2^32 + lo, and the sign covers the whole stamp: -1.5 s is ts(0, 1, 500000000,
// true). A negative zero can be written too, and several tests depend on it.
kvt_TimeStampS ts(uint32_t hi, uint32_t lo, uint32_t ns, bool negative = false)
{
    return kvt_TimeStampS{{hi, lo}, ns | (negative ? SIGN : 0u)};
}

kvt_TimeStampS ts64(uint64_t seconds, uint32_t ns, bool negative = false)
{
    return kvt_TimeStampS{kvt_U64FromNative(seconds), ns | (negative ? SIGN : 0u)};
}

// Intervals count 1/65536 of a nanosecond in two's complement, so 1 ns is 65536 and -1 ns is
// -65536. The cast keeps the bit pattern while the value goes into the unsigned pair.
kvt_TimeIntervalT iv(int64_t v)
{
    return kvt_U64FromNative(static_cast<uint64_t>(v));
}

int64_t nat(kvt_TimeIntervalT v)
{
    return static_cast<int64_t>(kvt_U64ToNative(v));
}

// Compares the raw fields, so -0 differs from +0, and 1999999999 ns differs from 1 s and 999999999
// ns even though the values are equal.
bool same(const kvt_TimeStampS &a, const kvt_TimeStampS &b)
{
    return a.secondsField.hi == b.secondsField.hi && a.secondsField.lo == b.secondsField.lo &&
           a.nanosecondsField == b.nanosecondsField;
}

std::string show(const kvt_TimeStampS &t)
{
    char b[80];
    snprintf(b, sizeof b, "{hi %u, lo %u, ns %u%s}", t.secondsField.hi, t.secondsField.lo,
             t.nanosecondsField & KVT_PTP_TS_NS_MASK, (t.nanosecondsField & SIGN) ? ", negative" : "");
    return b;
}

// A macro, so that a failure is reported at the line of the test. Both arguments are named twice,
// so they should have no side effects.
#define EXPECT_TS(actual, expected) EXPECT_TRUE(same(actual, expected)) << show(actual) << " != " << show(expected)

/* Signed nanoseconds of a stamp (nanoseconds need not be normalised). */
i128 value(const kvt_TimeStampS &t)
{
    // Unnormalised nanoseconds simply add up: 1 s with 1999999999 ns gives 2999999999. Both zeros
    // come out as 0, so a caller that cares about the sign of a zero has to look at the sign bit
    // itself.
    const i128 m = static_cast<i128>(kvt_U64ToNative(t.secondsField)) * NS + (t.nanosecondsField & KVT_PTP_TS_NS_MASK);
    return (t.nanosecondsField & SIGN) ? -m : m;
}

/* The normalised stamp of a value; a zero takes the given sign. */
kvt_TimeStampS fromValue(i128 v, bool negativeZero)
{
    // Example: -1500000000 has the magnitude 1500000000, which splits into 1 s and 500000000 ns,
    // with the sign bit set. The flag matters only when the value is 0, where the number can no
    // longer tell which zero is meant.
    const bool negative = v < 0 || (v == 0 && negativeZero);
    const i128 m = v < 0 ? -v : v;
    return ts64(static_cast<uint64_t>(m / NS), static_cast<uint32_t>(m % NS), negative);
}

template <class F>
std::string capturedStdout(F &&f)
{
    CaptureStdout();
    f();
    fflush(stdout);
    return GetCapturedStdout();
}

// No flush is needed here, since stderr is not fully buffered.
template <class F>
std::string capturedStderr(F &&f)
{
    CaptureStderr();
    f();
    return GetCapturedStderr();
}

/* ---- Time-stamp addition and subtraction --------------------------------- */

TEST(PtpTimeStamp, AddAndSubTable)
{
    struct Case {
        const char *what;
        // A zero result is negative only if both terms are negative once subtraction has flipped
        // the second one: -0 - +0 stays -0, while -1.2 + 1.2 gives +0. In 3.1 - 1.5 the
        // nanoseconds are too small, so a second is borrowed: 1100000000 - 500000000 leaves
        // 600000000 ns and 1 s.
        kvt_TimeStampS a, b;
        bool subtract;
        kvt_TimeStampS expected;
    } cases[] = {
        {"0.999999999 + 0.000000001 = 1", ts(0, 0, 999999999), ts(0, 0, 1), false, ts(0, 1, 0)},
        {"-0.5 + 0.2 = -0.3", ts(0, 0, 500000000, true), ts(0, 0, 200000000), false, ts(0, 0, 300000000, true)},
        {"0.2 + -0.5 = -0.3", ts(0, 0, 200000000), ts(0, 0, 500000000, true), false, ts(0, 0, 300000000, true)},
        {"1.2 - 1.2 = +0", ts(0, 1, 200000000), ts(0, 1, 200000000), true, ts(0, 0, 0)},
        {"-1.2 + 1.2 = +0", ts(0, 1, 200000000, true), ts(0, 1, 200000000), false, ts(0, 0, 0)},
        {"-0 + -0 = -0", ts(0, 0, 0, true), ts(0, 0, 0, true), false, ts(0, 0, 0, true)},
        {"-0 - +0 = -0", ts(0, 0, 0, true), ts(0, 0, 0), true, ts(0, 0, 0, true)},
        {"+0 + -0 = +0", ts(0, 0, 0), ts(0, 0, 0, true), false, ts(0, 0, 0)},
        {"-1.5 + -2.7 = -4.2", ts(0, 1, 500000000, true), ts(0, 2, 700000000, true), false,
         ts(0, 4, 200000000, true)},
        {"3.1 - 1.5 borrows", ts(0, 3, 100000000), ts(0, 1, 500000000), true, ts(0, 1, 600000000)},
        {"1.5 - 3.1 negative", ts(0, 1, 500000000), ts(0, 3, 100000000), true, ts(0, 1, 600000000, true)},
        {"borrow from hi word", ts(1, 0, 0), ts(0, 0, 1), true, ts(0, 0xFFFFFFFF, 999999999)},
        {"carry into hi word", ts(0, 0xFFFFFFFF, 600000000), ts(0, 0, 400000000), false, ts(1, 0, 0)},
        {"seconds beyond 48 bits carry on", ts(0xFFFF, 0xFFFFFFFF, 999999999), ts(0, 0, 1), false, ts(0x10000, 0, 0)},
        {"unnormalised nanoseconds", ts(0, 0, 1999999999), ts(0, 0, 1), false, ts(0, 2, 0)},
        {"unnormalised negative operand", ts(0, 1, 0), ts(0, 0, 1500000000, true), false, ts(0, 0, 500000000, true)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kvt_TimeStampS r{};
        if (c.subtract)
            kvt_PtpTimeStampSub(&r, &c.a, &c.b);
        else
            kvt_PtpTimeStampAdd(&r, &c.a, &c.b);
        EXPECT_TS(r, c.expected);
    }
}

TEST(PtpTimeStamp, OperandsAreNotChangedAndResultMayAliasThem)
{
    kvt_TimeStampS a = ts(0, 5, 1, true);
    const kvt_TimeStampS b = ts(0, 2, 999999999);
    kvt_TimeStampS r{};
    kvt_PtpTimeStampSub(&r, &a, &b);
    EXPECT_TS(a, ts(0, 5, 1, true));
    EXPECT_TS(b, ts(0, 2, 999999999));
    // -5.000000001 - 2.999999999 is -8 exactly: the signs differ after the flip, so the magnitudes
    // add and the nanoseconds carry.
    EXPECT_TS(r, ts(0, 8, 0, true));
    // The result is also the first operand, so the function must not read a field of it after
    // writing that field. The call after the next one goes further and uses one stamp for all
    // three arguments.
    kvt_PtpTimeStampAdd(&a, &a, &b);
    EXPECT_TS(a, ts(0, 2, 2, true));
    kvt_PtpTimeStampSub(&a, &a, &a);
    EXPECT_TS(a, ts(0, 0, 0));
}

TEST(PtpTimeStamp, MagnitudeSubAndAddUnsignedIgnoreSigns)
{
    kvt_TimeStampS r{};
    const kvt_TimeStampS p = ts(0, 1, 0, true), q = ts(0, 2, 500000000);
    // Works on |p| - |q| = 1 - 2.5, so the negative sign comes from the sizes and not from the
    // sign bit of p.
    kvt_PtpTimeStampMagnitudeSub(&r, &p, &q);
    EXPECT_TS(r, ts(0, 1, 500000000, true));
    kvt_PtpTimeStampAddUnsigned(&r, &p, &q);
    EXPECT_TS(r, ts(0, 3, 500000000));
    // The largest unnormalised nanoseconds: twice 2147483647 is 4294967294, which just fits 32
    // unsigned bits and normalises to 4 s and 294967294 ns.
    const kvt_TimeStampS big = ts(0, 0, 0x7FFFFFFF, true);
    kvt_PtpTimeStampAddUnsigned(&r, &big, &big);
    EXPECT_TS(r, ts(0, 4, 294967294));
}

TEST(PtpTimeStamp, SignTestsAndNegate)
{
    kvt_TimeStampS negZero = ts(0, 0, 0, true);
    // The sign test looks at the bit alone, so -0 counts as negative, and the zero test does not
    // accept it. Code that wants to catch both zeros has to allow for this.
    EXPECT_EQ(kvt_PtpTimeStampIsNegative(&negZero), 1u);
    EXPECT_EQ(kvt_PtpTimeStampIsZero(&negZero), KVT_FALSE);
    kvt_PtpTimeStampNegate(&negZero);
    EXPECT_EQ(kvt_PtpTimeStampIsZero(&negZero), KVT_TRUE);
    EXPECT_EQ(kvt_PtpTimeStampIsNegative(&negZero), 0u);
    // The low word and the nanoseconds are 0 here, so this fails if the zero test leaves out the
    // high word.
    const kvt_TimeStampS hiOnly = ts(1, 0, 0);
    EXPECT_EQ(kvt_PtpTimeStampIsZero(&hiOnly), KVT_FALSE);
    EXPECT_EQ(kvt_PtpTimeStampIsNegative(nullptr), 0u);
    EXPECT_EQ(kvt_PtpTimeStampIsZero(nullptr), KVT_FALSE);
}

TEST(PtpTimeStamp, NullPointersAreReportedAndNothingIsWritten)
{
    // A recognisable value: after the calls it must still be there, because a null operand stops
    // the work before the result is written.
    kvt_TimeStampS r = ts(0, 7, 7);
    const kvt_TimeStampS a = ts(0, 1, 1);
    std::string err = capturedStderr([&] {
        kvt_PtpTimeStampAdd(&r, nullptr, &a);
        kvt_PtpTimeStampSub(&r, &a, nullptr);
        kvt_PtpTimeStampAdd(nullptr, &a, &a);
        divTime(&r, nullptr, 2);
        kvt_PtpTimeStampMul(nullptr, &a, 2);
        kvt_PtpTimeStampNegate(nullptr);
    });
    EXPECT_TS(r, ts(0, 7, 7));
    // The reports carry the parameter name of the argument that was null, so renaming a parameter
    // in the library also changes these texts.
    EXPECT_NE(err.find("Invalid pointer: a"), std::string::npos);
    EXPECT_NE(err.find("Invalid pointer: b"), std::string::npos);
    EXPECT_NE(err.find("Invalid pointer: result"), std::string::npos);
    EXPECT_NE(err.find("Invalid pointer: x"), std::string::npos);
    EXPECT_NE(err.find("Invalid pointer: ts"), std::string::npos);
}

/* ---- Division and multiplication ------------------------------------------ */

TEST(PtpTimeStamp, DivTimeTable)
{
    struct Case {
        const char *what;
        kvt_TimeStampS x;
        // The sign of the result combines the signs of stamp and divisor. Whole seconds are
        // divided first, and each second left over adds the same whole-nanosecond share: 2 s / 3
        // leaves 2 s, and two shares of 333333333 make 666666666. INT32_MIN has no positive
        // int32_t counterpart, so its magnitude of 2147483648 has to be formed in a wider or
        // unsigned type.
        int32_t d;
        kvt_TimeStampS expected;
    } cases[] = {
        {"3 s / 2", ts(0, 3, 0), 2, ts(0, 1, 500000000)},
        {"1.000000001 s / -2 is a negative 0.5 s", ts(0, 1, 1), -2, ts(0, 0, 500000000, true)},
        {"-3 s / -2 is positive", ts(0, 3, 0, true), -2, ts(0, 1, 500000000)},
        {"-3 s / 2 is negative", ts(0, 3, 0, true), 2, ts(0, 1, 500000000, true)},
        {"10 s / 3: remainder rounded per second", ts(0, 10, 0), 3, ts(0, 3, 333333333)},
        {"2 s / 3: not renormalised", ts(0, 2, 0), 3, ts(0, 0, 666666666)},
        {"5.000000009 s / 1", ts(0, 5, 9), 1, ts(0, 5, 9)},
        {"divisor INT32_MIN", ts(0, 0xFFFFFFFF, 0), INT32_MIN, ts(0, 1, 0, true)},
        {"1 s / 1e9", ts(0, 1, 0), 1000000000, ts(0, 0, 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kvt_TimeStampS r{};
        divTime(&r, &c.x, c.d);
        EXPECT_TS(r, c.expected);
    }
}

TEST(PtpTimeStamp, DivTimeFailuresGiveTheErrorValue)
{
    kvt_TimeStampS r{};
    const kvt_TimeStampS x = ts(0, 3, 0);
    // A zero divisor is reported on stderr, while a numerator beyond 32-bit seconds is only
    // traced, so the second half of the test needs the trace level. Both store the error value in
    // the result.
    std::string err = capturedStderr([&] { divTime(&r, &x, 0); });
    EXPECT_TS(r, KVT_PTP_TIMESTAMP_ERROR);
    EXPECT_NE(err.find("Divide by zero\n"), std::string::npos);

    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    const kvt_TimeStampS big = ts(2, 0, 0);
    // Cleared so that the error value left by the division by zero cannot pass for the result of
    // this call.
    r = kvt_TimeStampS{};
    std::string out = capturedStdout([&] { divTime(&r, &big, 2); });
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    EXPECT_TS(r, KVT_PTP_TIMESTAMP_ERROR);
    EXPECT_NE(out.find("divTime: numerator out of range (x->secondsField.hi=2)"), std::string::npos) << out;
}

TEST(PtpTimeStamp, MulTable)
{
    struct Case {
        const char *what;
        kvt_TimeStampS x;
        // Factors up to 0xFFFF are accepted. Nanoseconds carry into seconds and seconds into the
        // high word: 2147483647 ns by 2 is 4 s and 294967294 ns, and 0x80000000 s by 2 is exactly
        // 2^32 s. A factor of 0 keeps the sign, so a negative stamp becomes -0.
        uint32_t m;
        kvt_TimeStampS expected;
    } cases[] = {
        {"by 0 keeps the sign", ts(0, 3, 5, true), 0, ts(0, 0, 0, true)},
        {"by 0 positive", ts(0, 3, 5), 0, ts(0, 0, 0)},
        {"by 1", ts(0, 3, 5), 1, ts(0, 3, 5)},
        {"0.5 s by 3", ts(0, 0, 500000000), 3, ts(0, 1, 500000000)},
        {"negative 1.25 s by 4", ts(0, 1, 250000000, true), 4, ts(0, 5, 0, true)},
        {"largest factor", ts(0, 1, 1), 0xFFFF, ts(0, 0xFFFF, 65535)},
        {"seconds carry into hi", ts(0, 0x80000000, 0), 2, ts(1, 0, 0)},
        {"unnormalised nanoseconds", ts(0, 0, 0x7FFFFFFF), 2, ts(0, 4, 294967294)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kvt_TimeStampS r{};
        kvt_PtpTimeStampMul(&r, &c.x, c.m);
        EXPECT_TS(r, c.expected);
    }
    kvt_TimeStampS r{};
    const kvt_TimeStampS x = ts(0, 1, 0);
    // 0x10000 is the first refused factor. The result becomes the error value and does not keep
    // its old content.
    std::string err = capturedStderr([&] { kvt_PtpTimeStampMul(&r, &x, 0x10000); });
    EXPECT_TS(r, KVT_PTP_TIMESTAMP_ERROR);
    EXPECT_NE(err.find("Multiplier out of range"), std::string::npos);
}

/* ---- Ratio ----------------------------------------------------------------- */

TEST(PtpTimeStamp, RatioPpbTable)
{
    struct Case {
        const char *what;
        kvt_TimeStampS a, b;
        // The result is (a / b - 1) * 10^9: 1.000001 s over 1 s gives 1000. With different signs
        // it is -(r + 10^9), where r is the ratio of the magnitudes in ppb, so -1 s over 2 s gives
        // -(500000000 + 1000000000). Results beyond 32 bits become the nearest limit and set the
        // flag. The largest a is near 18.446744 s, because its nanoseconds times 10^9 must stay
        // below 2^64.
        int32_t expected;
        uint32_t flag;
    } cases[] = {
        {"1.000001 s over 1 s", ts(0, 1, 1000), ts(0, 1, 0), 1000, 0},
        {"0.999999 s over 1 s", ts(0, 0, 999999000), ts(0, 1, 0), -1000, 0},
        {"equal", ts(0, 7, 5), ts(0, 7, 5), 0, 0},
        {"b zero", ts(0, 1, 0), ts(0, 0, 0), 0x7FFFFFFF, 1},
        {"b zero with hi set: only lo is used", ts(0, 1, 0), ts(5, 0, 0), 0x7FFFFFFF, 1},
        {"a zero", ts(0, 0, 0), ts(0, 1, 0), -1000000000, 0},
        {"a too large", ts(0, 19, 0), ts(0, 1, 0), 0x7FFFFFFF, 1},
        {"a too large and signs differ", ts(0, 19, 0, true), ts(0, 1, 0), INT32_MIN, 1},
        {"a = 18.446744072 s fits", ts(0, 18, 446744072), ts(0, 18, 446744072), 0, 0},
        {"ratio 3: 2e9 ppb still fits", ts(0, 3, 0), ts(0, 1, 0), 2000000000, 0},
        {"ratio 4: 3e9 ppb overflows", ts(0, 4, 0), ts(0, 1, 0), 0x7FFFFFFF, 1},
        {"ratio 2: 1e9 ppb", ts(0, 2, 0), ts(0, 1, 0), 1000000000, 0},
        {"signs differ: -(r + 1e9)", ts(0, 1, 0, true), ts(0, 2, 0), -1500000000, 0},
        {"signs differ, overflow", ts(0, 2, 0, true), ts(0, 1, 0), INT32_MIN, 1},
        {"a nanoseconds only, large", ts(0, 0, 0x7FFFFFFF), ts(0, 0, 1), 0x7FFFFFFF, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at 99 so that a flag which is not written on success would be noticed. The flag
        // pointer is optional, as the call with nullptr below shows.
        uint32_t flag = 99;
        EXPECT_EQ(kvt_PtpTimeStampRatioPpb(&c.a, &c.b, &flag), c.expected);
        EXPECT_EQ(flag, c.flag);
        EXPECT_EQ(kvt_PtpTimeStampRatioPpb(&c.a, &c.b, nullptr), c.expected);
    }
}

/* ---- Conversions ------------------------------------------------------------- */

TEST(PtpTimeConv, TimeStampToIntervalTable)
{
    struct Case {
        const char *what;
        kvt_TimeStampS in;
        kvt_StatusE status;
        // An interval holds up to 2^63 / 65536 = 140737488355328 ns, about 140737 s. Larger stamps
        // up to 281474 s are accepted with KVT_OK but come out as the largest or smallest
        // interval. From 281475 s on, or with a high word set, the status is an error and the
        // output is 0.
        int64_t expected;
    } cases[] = {
        {"-1 ns", ts(0, 0, 1, true), KVT_OK, -65536},
        {"1 s", ts(0, 1, 0), KVT_OK, 65536000000000LL},
        {"-0 is 0", ts(0, 0, 0, true), KVT_OK, 0},
        {"140737 s fits", ts(0, 140737, 0), KVT_OK, 140737000000000LL * 65536},
        {"281,474 s passes as too large", ts(0, 281474, 0), KVT_OK, INT64_MAX},
        {"-281,474 s passes as the most negative value", ts(0, 281474, 0, true), KVT_OK, INT64_MIN},
        {"281,475 s refused", ts(0, 281475, 0), KVT_PARAMETER_INVALID, 0},
        {"hi word refused", ts(1, 0, 0), KVT_PARAMETER_INVALID, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A nonzero start value, so the expected 0 for a refused stamp proves that the output was
        // written.
        kvt_TimeIntervalT out = iv(12345);
        EXPECT_EQ(kvt_PtpConvTimeStampToTimeInterval(&c.in, &out), c.status);
        EXPECT_EQ(nat(out), c.expected);
    }
}

TEST(PtpTimeConv, OutOfRangeIsTracedOnBothModules)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_RX, 1);
    const kvt_TimeStampS in = ts(0, 281475, 7);
    kvt_TimeIntervalT out = iv(1);
    std::string text = capturedStdout([&] { EXPECT_EQ(kvt_PtpConvTimeStampToTimeInterval(&in, &out), KVT_PARAMETER_INVALID); });
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_RX, 0);
    const std::string line = "kvt_PtpConvTimeStampToTimeInterval: Input OOR (0:281475:7)\r\n";
    // The same line is expected twice, once for each of the two modules whose level was raised.
    // With only one of them enabled the text would appear once.
    EXPECT_EQ(text, line + line);
    EXPECT_EQ(nat(out), 0);
}

TEST(PtpTimeConv, InputKeepsItsSign)
{
    const kvt_TimeStampS in = ts(0, 0, 1, true);
    kvt_TimeIntervalT out{};
    ASSERT_EQ(kvt_PtpConvTimeStampToTimeInterval(&in, &out), KVT_OK);
    // The conversion has to work with the magnitude; this makes sure that it does not clear the
    // sign bit in the caller's stamp on the way.
    EXPECT_EQ(kvt_PtpTimeStampIsNegative(&in), 1u);
}

TEST(PtpTimeConv, IntervalToTimeStampTable)
{
    struct Case {
        const char *what;
        // Rounding works on the magnitude: add 32768, then divide by 65536. So -32768 gives -1 ns,
        // away from zero, and -32767 gives 0, stored as +0. Both ends of the range round to the
        // same magnitude, 2^47 ns or 140737.488355328 s.
        int64_t in;
        kvt_TimeStampS expected;
    } cases[] = {
        {"half a nanosecond rounds up", 32768, ts(0, 0, 1)},
        {"just below half rounds down", 32767, ts(0, 0, 0)},
        {"-32,767 gives +0", -32767, ts(0, 0, 0)},
        {"-32,768 gives -1 ns", -32768, ts(0, 0, 1, true)},
        {"1.5 s", 1500000000LL * 65536, ts(0, 1, 500000000)},
        {"-2 s", -2000000000LL * 65536, ts(0, 2, 0, true)},
        {"most positive", INT64_MAX, ts(0, 140737, 488355328)},
        {"most negative", INT64_MIN, ts(0, 140737, 488355328, true)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const kvt_TimeIntervalT in = iv(c.in);
        kvt_TimeStampS out = ts(9, 9, 9);
        EXPECT_EQ(kvt_PtpConvTimeIntervalToTimeStamp(&in, &out), KVT_OK);
        EXPECT_TS(out, c.expected);
    }
}

TEST(PtpTimeConv, NullPointersNameTheArgument)
{
    struct Case {
        const char *what;
        std::function<kvt_StatusE()> call;
        const char *report;
        // Text that must not appear. The input pointer is checked first and ends the call, so with
        // two null arguments only the input is named.
        const char *absent;
    };
    kvt_TimeStampS t{};
    kvt_TimeIntervalT i{};
    const Case cases[] = {
        {"null stamp in", [&] { return kvt_PtpConvTimeStampToTimeInterval(nullptr, &i); }, "Invalid pointer: pInTimeStamp", nullptr},
        {"null interval out", [&] { return kvt_PtpConvTimeStampToTimeInterval(&t, nullptr); }, "Invalid pointer: pOutTimeInterval", nullptr},
        {"both null: input only", [&] { return kvt_PtpConvTimeStampToTimeInterval(nullptr, nullptr); }, "Invalid pointer: pInTimeStamp", "pOutTimeInterval"},
        {"null interval in", [&] { return kvt_PtpConvTimeIntervalToTimeStamp(nullptr, &t); }, "Invalid pointer: pInTimeInterval", nullptr},
        {"null stamp out", [&] { return kvt_PtpConvTimeIntervalToTimeStamp(&i, nullptr); }, "Invalid pointer: pOutTimeStamp", nullptr},
        {"both null: input only", [&] { return kvt_PtpConvTimeIntervalToTimeStamp(nullptr, nullptr); }, "Invalid pointer: pInTimeInterval", "pOutTimeStamp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kvt_StatusE status = 0;
        std::string err = capturedStderr([&] { status = c.call(); });
        EXPECT_EQ(status, KVT_INVALID_POINTER);
        EXPECT_NE(err.find(c.report), std::string::npos) << err;
        if (c.absent != nullptr) {
            EXPECT_EQ(err.find(c.absent), std::string::npos) << err;
        }
    }
}

TEST(PtpTimeConv, CurrentDataSetMembersOutOfRangeComeOutAsZero)
{
    kvt_PtpCurrentDsIntS in{};
    in.stepsRemoved = 3;
    in.offsetFromMaster = ts(0, 0, 1, true);
    // 300000 s is past the limit of the stamp conversion, so this member becomes 0 while the call
    // as a whole still returns KVT_OK. A caller cannot tell this from a real delay of 0 by the
    // status.
    in.meanPathDelay = ts(0, 300000, 0);
    kvt_PtpCurrentDsS out{};
    out.meanPathDelay = iv(77);
    EXPECT_EQ(kvt_PtpCurrentDsConvert(&in, &out), KVT_OK);
    EXPECT_EQ(out.stepsRemoved, 3);
    EXPECT_EQ(nat(out.offsetFromMaster), -65536);
    EXPECT_EQ(nat(out.meanPathDelay), 0);
    std::string err = capturedStderr([&] { EXPECT_EQ(kvt_PtpCurrentDsConvert(nullptr, &out), KVT_INVALID_POINTER); });
    EXPECT_NE(err.find("Invalid pointer: pIn"), std::string::npos);
}

/* ---- Intervals ---------------------------------------------------------------- */

TEST(PtpTimeInterval, OperationTable)
{
    // INT64_MAX and INT64_MIN act as out-of-range marks and stick: adding, negating or shifting
    // leaves them as they are. Sums that overflow turn into the mark of their sign. Subtraction is
    // addition of the negated value, which is why 0 minus the largest value is again the largest.
    enum Op { ADD, SUB, NEG, RSHIFT };
    struct Case {
        const char *what;
        Op op;
        int64_t a, b;
        int64_t expected;
    } cases[] = {
        {"most positive + -1 stays most positive", ADD, INT64_MAX, -1, INT64_MAX},
        {"-1 + most positive", ADD, -1, INT64_MAX, INT64_MAX},
        {"most negative + 1 stays", ADD, INT64_MIN, 1, INT64_MIN},
        {"two large positives saturate", ADD, INT64_MAX - 10, 11, INT64_MAX},
        {"two large positives that fit", ADD, INT64_MAX - 10, 9, INT64_MAX - 1},
        {"two large negatives saturate", ADD, INT64_MIN + 10, -11, INT64_MIN},
        {"two negatives reaching the minimum", ADD, INT64_MIN + 10, -10, INT64_MIN},
        {"0 + x", ADD, 0, -5, -5},
        {"x + 0", ADD, 7, 0, 7},
        {"0 + most negative", ADD, 0, INT64_MIN, INT64_MIN},
        {"signs differ", ADD, 1000, -3000, -2000},
        {"0 - most positive is most positive", SUB, 0, INT64_MAX, INT64_MAX},
        {"0 - most negative is most negative", SUB, 0, INT64_MIN, INT64_MIN},
        {"5 - 7", SUB, 5, 7, -2},
        {"most negative - 1 saturates", SUB, INT64_MIN + 1, 2, INT64_MIN},
        {"negate 0", NEG, 0, 0, 0},
        {"negate most positive stays", NEG, INT64_MAX, 0, INT64_MAX},
        {"negate most negative stays", NEG, INT64_MIN, 0, INT64_MIN},
        {"negate -5", NEG, -5, 0, 5},
        {"-1 >> 70 is -1", RSHIFT, -1, 70, -1},
        {"1 >> 70 is 0", RSHIFT, 1, 70, 0},
        {"-8 >> 1 is -4", RSHIFT, -8, 1, -4},
        {"-7 >> 1 is -4", RSHIFT, -7, 1, -4},
        {"x >> 63", RSHIFT, INT64_MAX - 1, 63, 0},
        {"x >> 0", RSHIFT, -9, 0, -9},
        {"most positive unchanged", RSHIFT, INT64_MAX, 3, INT64_MAX},
        {"most negative unchanged", RSHIFT, INT64_MIN, 3, INT64_MIN},
        {"0 stays 0", RSHIFT, 0, 3, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kvt_TimeIntervalT r{};
        switch (c.op) {
        case ADD: r = kvt_PtpTimeIntervalAdd(iv(c.a), iv(c.b)); break;
        case SUB: r = kvt_PtpTimeIntervalSub(iv(c.a), iv(c.b)); break;
        case NEG: r = kvt_PtpTimeIntervalNegate(iv(c.a)); break;
        // Here b is the shift count. The shift rounds down, so -7 >> 1 is -4, and counts of 64 or
        // more give -1 or 0 according to the sign.
        case RSHIFT: r = kvt_PtpTimeIntervalRShift(iv(c.a), static_cast<uint8_t>(c.b)); break;
        }
        EXPECT_EQ(nat(r), c.expected);
    }
}

TEST(PtpTimeInterval, SignAndValidity)
{
    struct Case {
        int64_t v;
        // The two marks get signs of their own, 2 and -2, so one call tells apart a valid value
        // and an out-of-range one. Their neighbours INT64_MAX - 1 and INT64_MIN + 1 are ordinary
        // values.
        int sign;
        kvt_BooleanE valid;
    } cases[] = {
        {0, 0, KVT_TRUE},        {1, 1, KVT_TRUE},          {INT64_MAX - 1, 1, KVT_TRUE},
        {INT64_MAX, 2, KVT_FALSE}, {-1, -1, KVT_TRUE},      {INT64_MIN + 1, -1, KVT_TRUE},
        {INT64_MIN, -2, KVT_FALSE},
    };
    for (const auto &c : cases) {
        const kvt_TimeIntervalT v = iv(c.v);
        EXPECT_EQ(kvt_PtpTimeIntervalSign(v), c.sign) << c.v;
        EXPECT_EQ(kvt_PtpTimeIntervalIsValid(&v), c.valid) << c.v;
    }
    EXPECT_EQ(kvt_PtpTimeIntervalIsValid(nullptr), KVT_FALSE);
}

/* ---- Message intervals ----------------------------------------------------------- */

TEST(PtpLog2Interval, PpsToLog2)
{
    struct Case {
        // A positive rate is packets per second, a negative one seconds per packet: 128 is one
        // packet every 2^-7 s and gives -7, while -4 is one every 4 s and gives 2. Rate 0 gives 1
        // without a report. -32768 is refused, as its magnitude does not fit int16_t.
        int16_t rate;
        int8_t expected;
        bool reported;
    } cases[] = {
        {1, 0, false},      {128, -7, false},   {16, -4, false},  {8, -3, false},  {16384, -14, false},
        {-4, 2, false},     {-1, 0, false},     {-16384, 14, false}, {0, 1, false}, {3, 0, true},
        {-3, 0, true},      {-32768, 0, true},  {32767, 0, true},  {12, 0, true},
    };
    for (const auto &c : cases) {
        int8_t r = 99;
        std::string err = capturedStderr([&] { r = kvt_PtpPpsToLog2Interval(c.rate); });
        // A refused rate returns 0, which is also the right answer for one packet per second, so
        // only the report shows the error.
        EXPECT_EQ(r, c.expected) << c.rate;
        EXPECT_EQ(err.find("Packets per second must be power of 2") != std::string::npos, c.reported) << c.rate;
    }
}

TEST(PtpLog2Interval, SecondsPerPacketToLog2)
{
    struct Case {
        int16_t seconds;
        int8_t expected;
        // Zero and negative times have a report of their own, apart from positive times that are
        // not a power of two. Both kinds return 0.
        const char *report;
    } cases[] = {
        {1, 0, nullptr}, {2, 1, nullptr}, {16384, 14, nullptr}, {0, 0, "Seconds per packet error"},
        {-2, 0, "Seconds per packet error"}, {3, 0, "Packet interval must be power of 2"},
    };
    for (const auto &c : cases) {
        int8_t r = 99;
        std::string err = capturedStderr([&] { r = kvt_PtpSecondsPerPktToLog2Interval(c.seconds); });
        EXPECT_EQ(r, c.expected) << c.seconds;
        if (c.report != nullptr) {
            EXPECT_NE(err.find(c.report), std::string::npos) << c.seconds;
        } else {
            EXPECT_EQ(err, "") << c.seconds;
        }
    }
}

TEST(PtpLog2Interval, Log2ToPpsAndScale)
{
    struct Case {
        int8_t log2;
        // This is the inverse of the rate conversion, so positive logarithms come back as negative
        // rates: 3 gives -8. Only the low five bits of the magnitude count, so 33 acts like 1 and
        // -32 like 0. Magnitude 31 gives INT32_MIN for both signs.
        int32_t pps;
    } pps[] = {
        {-7, 128}, {3, -8}, {0, 1}, {-1, 2}, {1, -2}, {-31, INT32_MIN}, {-32, 1}, {33, -2}, {-128, 1}, {127, INT32_MIN},
    };
    for (const auto &c : pps)
        EXPECT_EQ(kvt_PtpLog2IntervalToPps(c.log2), c.pps) << int(c.log2);

    struct Scale {
        int8_t log2;
        uint16_t count;
        // The number of packets that fall into count seconds at one packet per 2^log2 s: 10 s at
        // log2 -3 are 80 packets, and at 2 they are 10 / 4 = 2. Shifts of 32 or more give 0 here
        // and do not wrap as in the rate conversion.
        uint32_t expected;
    } scale[] = {
        {0, 10, 10}, {2, 10, 2}, {-3, 10, 80}, {-16, 0xFFFF, 0xFFFF0000u}, {31, 0xFFFF, 0}, {32, 0xFFFF, 0},
        {127, 1, 0}, {-32, 1, 0}, {-128, 1, 0},
    };
    for (const auto &c : scale)
        EXPECT_EQ(kvt_PtpLog2IntervalScale(c.log2, c.count), c.expected) << int(c.log2);
}

/* ---- CRC-32 --------------------------------------------------------------------------- */

TEST(PtpCrc32, KnownValues)
{
    const char *check = "123456789";
    // The usual check value of CRC-32 for the digits 1 to 9, so polynomial, bit order and final
    // inversion are all covered. An empty, negative or null input gives 0.
    EXPECT_EQ(kvt_PtpCrc32(check, 9), 0xCBF43926u);
    EXPECT_EQ(kvt_PtpCrc32("a", 1), 0xE8B7BE43u);
    EXPECT_EQ(kvt_PtpCrc32(check, 0), 0u);
    EXPECT_EQ(kvt_PtpCrc32(check, -1), 0u);
    EXPECT_EQ(kvt_PtpCrc32(nullptr, 9), 0u);
}

/* ---- Text ---------------------------------------------------------------------------- */

TEST(PtpTimeText, TimestampToStrStaysInsideTheBuffer)
{
    struct Case {
        const char *what;
        kvt_TimeStampS t;
        // Seconds take ten columns and nanoseconds nine, so with the colon the text is 20
        // characters plus the terminator. A minus sign uses up a padding space; with ten-digit
        // seconds there is none left and the last digit of the nanoseconds is cut off.
        const char *expected;
    } cases[] = {
        {"ordinary", ts(0, 12, 5), "        12:        5"},
        {"widest normalised", ts(0, 0xFFFFFFFF, 999999999), "4294967295:999999999"},
        {"negative takes a padding space", ts(0, 12, 5, true), "       -12:        5"},
        {"negative zero", ts(0, 0, 0, true), "        -0:        0"},
        {"negative with ten-digit seconds is cut", ts(0, 0xFFFFFFFF, 999999999, true), "-4294967295:99999999"},
        {"unnormalised nanoseconds are cut", ts(0, 0xFFFFFFFF, 0x7FFFFFFF), "4294967295:214748364"},
        {"only the low seconds word", ts(7, 3, 0), "         3:        0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Eight spare bytes filled with a marker follow the documented length, so a write past the
        // end shows up in the loop below and does not damage the stack.
        char buf[KVT_PTP_TIMESTAMP_STR_LEN + 8];
        memset(buf, '#', sizeof buf);
        EXPECT_STREQ(kvt_PtpTimestampToStr(&c.t, buf), c.expected);
        for (size_t i = KVT_PTP_TIMESTAMP_STR_LEN; i < sizeof buf; ++i)
            EXPECT_EQ(buf[i], '#') << "written past the buffer at " << i;
    }
}

TEST(PtpTimeText, TimestampToStrHonoursSmallerSizes)
{
    const kvt_TimeStampS t = ts(0, 0xFFFFFFFF, 0x7FFFFFFF, true);
    // The full text here is 22 characters, so the sizes run from no room at all through every cut
    // position to one byte more than needed.
    for (uint32_t size = 0; size <= 24; ++size) {
        char buf[32];
        memset(buf, '#', sizeof buf);
        const char *r = kvt_PtpTimestampToStr(&t, buf, size);
        for (size_t i = size; i < sizeof buf; ++i)
            ASSERT_EQ(buf[i], '#') << "size " << size;
        if (size > 0) {
            EXPECT_EQ(r, buf);
            EXPECT_LT(strlen(buf), size);
        } else {
            // With size 0 not even a terminator fits, so the function returns an empty string from
            // elsewhere and leaves the buffer alone.
            EXPECT_STREQ(r, "");
        }
    }
    EXPECT_STREQ(kvt_PtpTimestampToStr(&t, nullptr, 21), "");
    char buf[21] = "x";
    EXPECT_STREQ(kvt_PtpTimestampToStr(nullptr, buf), "");
}

TEST(PtpTimeText, TraceTimeStamp)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_NETIF, 2);
    const kvt_TimeStampS neg = ts(0, 4, 5, true), big = ts(1, 4, 999999999);
    std::string out = capturedStdout([&] {
        kvt_PtpTraceTimeStamp(20, 2, 7, "offset", &neg);
        kvt_PtpTraceTimeStamp(20, 2, 8, "t1", &big);
        // Level 3 is above the module's level of 2, so this line must be missing from the output.
        kvt_PtpTraceTimeStamp(20, 3, 9, "too detailed", &big);
    });
    kvt_TraceLevelSet(KVT_TRACE_MOD_NETIF, 0);
    // The sign is printed for positive stamps too, and nanoseconds are padded with zeros to nine
    // digits. Seconds that need the high word are shown as 4294967295, whatever their low word
    // holds.
    EXPECT_EQ(out, "Stream 7: offset: -4.000000005\r\nStream 8: t1: +4294967295.999999999\r\n");
}

/* ---- Randomised comparison with 128-bit arithmetic ------------------------------------- */

class Random {
public:
    // The seed is fixed by the test, so each run of the same build goes through the same cases and
    // a failure can be repeated.
    explicit Random(uint64_t seed) : gen_(seed) {}
    // Takes the top n bits of the generator. Zero needs its own branch, because shifting a 64-bit
    // value by 64 is undefined.
    uint64_t bits(int n) { return n == 0 ? 0 : (gen_() >> (64 - n)); }
    /* A value of a random bit length up to n bits: small and large values alike. */
    uint64_t spread(int n) { return bits(static_cast<int>(gen_() % static_cast<uint64_t>(n + 1))); }
    bool coin() { return (gen_() & 1) != 0; }
    uint32_t nanos()
    {
        // Mixes four kinds: ordinary values, anything up to 31 bits, the points 0, 499999999 and
        // 999999998 near carry and borrow limits, and values of random length that favour small
        // numbers.
        switch (gen_() % 4) {
        case 0: return static_cast<uint32_t>(gen_() % NS);
        case 1: return static_cast<uint32_t>(bits(31)); /* unnormalised too */
        case 2: return static_cast<uint32_t>(gen_() % 3) * 499999999u;
        default: return static_cast<uint32_t>(spread(30));
        }
    }
    kvt_TimeStampS stamp(int secondsBits) { return ts64(spread(secondsBits), nanos(), coin()); }
    int64_t interval()
    {
        // One case in eight is a value with special handling and one is any 64-bit pattern. The
        // other six have a random length, so that short and long values meet in one sum.
        switch (gen_() % 8) {
        case 0: {
            static constexpr int64_t specials[] = {0, 1, -1, INT64_MAX, INT64_MIN, INT64_MAX - 1, INT64_MIN + 1};
            return specials[gen_() % 7];
        }
        case 1: return static_cast<int64_t>(gen_()); /* anywhere, overflow likely */
        default: {
            // At most 63 bits, so the value is not negative and can be negated without overflow.
            const int64_t m = static_cast<int64_t>(spread(63));
            return coin() ? -m : m;
        }
        }
    }

private:
    std::mt19937_64 gen_;
};

i128 clamp64(i128 v)
{
    if (v > INT64_MAX)
        return INT64_MAX;
    if (v < INT64_MIN)
        return INT64_MIN;
    return v;
}

bool extreme(int64_t v)
{
    return v == INT64_MAX || v == INT64_MIN;
}

int64_t refNegate(int64_t a)
{
    // Zero and the two marks stay as they are. That also keeps INT64_MIN away from the minus,
    // which could not represent its result.
    return (a == 0 || extreme(a)) ? a : -a;
}

int64_t refAdd(int64_t a, int64_t b)
{
    // The order of these tests is part of the rule. Zero comes first, so 0 plus a mark returns the
    // mark; then a is looked at before b, so the largest plus the smallest value gives the first
    // operand.
    if (a == 0)
        return b;
    if (b == 0)
        return a;
    if (extreme(a))
        return a;
    if (extreme(b))
        return b;
    // The sum is formed in 128 bits, where it cannot overflow, and is then cut to the 64-bit
    // limits, which are also the out-of-range marks.
    return static_cast<int64_t>(clamp64(static_cast<i128>(a) + b));
}

int64_t refRShift(int64_t a, unsigned n)
{
    if (a == 0 || extreme(a))
        return a;
    // Counts above 64 are treated as 64: a 64-bit value divided by 2^64 is already 0 or, rounded
    // down, -1, and a shift by 128 or more would be undefined.
    i128 d = static_cast<i128>(1) << (n >= 64 ? 64 : n);
    i128 q = static_cast<i128>(a) / d;
    // Division truncates towards zero, while the shift rounds down. For -7 and n = 1 the quotient
    // is -3, and as -3 * 2 is not -7 it is lowered to -4.
    if (a < 0 && q * d != a)
        q -= 1; /* floor */
    return static_cast<int64_t>(q);
}

TEST(PtpTimeRandom, AgreesWith128BitArithmetic)
{
    Random rnd(0x5EED'1588'2008ull);
    constexpr int CASES = 1000000;
    int failures = 0;
    std::string first;
    // Counts each failure but keeps the text of the first five only, so a broken function does not
    // flood the log with a million lines.
    auto fail = [&](const std::string &what) {
        if (failures++ < 5)
            first += what + "\n";
    };

    for (int i = 0; i < CASES; ++i) {
        /* Stamps: sums stay below 2^64 seconds. */
        const kvt_TimeStampS a = rnd.stamp(62), b = rnd.stamp(62);
        // The signs are saved because value() loses them for zeros: a zero sum is negative only if
        // both operands are, and a zero difference only if a is negative and b is not.
        const bool na = a.nanosecondsField & SIGN, nb = b.nanosecondsField & SIGN;
        kvt_TimeStampS r{};
        kvt_PtpTimeStampAdd(&r, &a, &b);
        if (!same(r, fromValue(value(a) + value(b), na && nb)))
            fail("add " + show(a) + " + " + show(b) + " = " + show(r));
        kvt_PtpTimeStampSub(&r, &a, &b);
        if (!same(r, fromValue(value(a) - value(b), na && !nb)))
            fail("sub " + show(a) + " - " + show(b) + " = " + show(r));

        /* Product: seconds below 2^47 keep it below 2^64. */
        const kvt_TimeStampS x = rnd.stamp(47);
        // At most 16 bits, so the factor stays within 0xFFFF and does not meet the refusal that
        // the table test covers.
        const uint32_t m = static_cast<uint32_t>(rnd.spread(16));
        kvt_PtpTimeStampMul(&r, &x, m);
        if (!same(r, fromValue(value(x) * m, x.nanosecondsField & SIGN)))
            fail("mul " + show(x) + " x " + std::to_string(m) + " = " + show(r));

        /* Stamp to interval: in range (and a little beyond) of the seconds limit. */
        const kvt_TimeStampS c = ts(0, static_cast<uint32_t>(rnd.bits(19) % 281600), rnd.nanos(), rnd.coin());
        kvt_TimeIntervalT civ{};
        const kvt_StatusE st = kvt_PtpConvTimeStampToTimeInterval(&c, &civ);
        // Seconds are drawn up to 281599, just past the 281474 that are still accepted. Only 125
        // of the 524288 possible draws lie beyond, which is still some 240 cases in a million.
        if (c.secondsField.lo > KVT_PTP_TS_TO_INTERVAL_MAX_SECONDS) {
            if (st != KVT_PARAMETER_INVALID || nat(civ) != 0)
                fail("conv OOR " + show(c));
        } else if (st != KVT_OK || nat(civ) != static_cast<int64_t>(clamp64(value(c) * 65536))) {
            fail("conv " + show(c) + " = " + std::to_string(nat(civ)));
        }

        /* Interval to stamp: rounded half up to the nanosecond, never -0. */
        const int64_t v = rnd.interval();
        const kvt_TimeIntervalT vin = iv(v);
        kvt_PtpConvTimeIntervalToTimeStamp(&vin, &r);
        // Widened before the minus, since the magnitude of INT64_MIN does not fit int64_t.
        const i128 mag = v < 0 ? -static_cast<i128>(v) : static_cast<i128>(v);
        const i128 rounded = (mag + 32768) / 65536;
        // The flag is false because a small negative interval such as -100 rounds to 0 and must
        // give +0.
        if (!same(r, fromValue(v < 0 ? -rounded : rounded, false)))
            fail("toStamp " + std::to_string(v) + " = " + show(r));

        /* Interval arithmetic. */
        const int64_t p = rnd.interval(), q = rnd.interval();
        if (nat(kvt_PtpTimeIntervalAdd(iv(p), iv(q))) != refAdd(p, q))
            fail("iadd " + std::to_string(p) + " + " + std::to_string(q));
        // Subtraction is defined as adding the negated value, so the marks behave here just as
        // they do in an addition.
        if (nat(kvt_PtpTimeIntervalSub(iv(p), iv(q))) != refAdd(p, refNegate(q)))
            fail("isub " + std::to_string(p) + " - " + std::to_string(q));
        if (nat(kvt_PtpTimeIntervalNegate(iv(p))) != refNegate(p))
            fail("ineg " + std::to_string(p));
        // Seven bits give counts from 0 to 127, so about half of the shifts are 64 or more.
        const unsigned n = static_cast<unsigned>(rnd.bits(7));
        if (nat(kvt_PtpTimeIntervalRShift(iv(p), static_cast<uint8_t>(n))) != refRShift(p, n))
            fail("ishift " + std::to_string(p) + " >> " + std::to_string(n));
    }
    // One check after the loop keeps the test library out of the million passes, and the collected
    // texts show the operands of the first failures.
    EXPECT_EQ(failures, 0) << first;
}

} // namespace
