/*
 * Checks 64-bit arithmetic on values held as two 32-bit words, and the fixed-point conversions for
 * nanoseconds, fractions of a second and packet rates. Fixed tables come first and pin down the
 * edge cases: carries, word boundaries, division by zero and wrapping results. A long random run
 * then compares the functions with the compiler's 128-bit integers. The helpers U, V and N move
 * values between the word pair and uint64_t, so that both sides can be compared. The random
 * generator starts from a fixed seed, so a failure comes back with the same inputs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "kvt_U64.h"

/* Found by argument-dependent lookup, so it lives beside the type. */
static std::ostream &operator<<(std::ostream &os, kvt_U64S a)
{
    // The text has a fixed length of 24 characters plus the terminator, so 40 bytes are enough for
    // any value.
    char text[40];
    snprintf(text, sizeof text, "{0x%08X, 0x%08X}", a.hi, a.lo);
    return os << text;
}

namespace {

using u128 = unsigned __int128;
using s128 = __int128;

constexpr uint32_t ONES = 0xFFFFFFFFu;

// The upper word comes first, as the number is written: U(1, 0) is 2^32 and U(0, 1) is 1.
kvt_U64S U(uint32_t hi, uint32_t lo)
{
    return kvt_U64S{hi, lo};
}

uint64_t V(kvt_U64S a)
{
    // The upper word is widened before the shift; shifting a 32-bit value by 32 is undefined.
    return (static_cast<uint64_t>(a.hi) << 32) | a.lo;
}

// The inverse of V: the cast of the lower half drops the upper 32 bits, so V(N(v)) gives v back.
kvt_U64S N(uint64_t v)
{
    return kvt_U64S{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
}

/* ---- the edge cases of the arithmetic table --------------------------- */

TEST(U64Add, CarryAndOverflowFlag)
{
    // The sum is taken modulo 2^64, and overflow is 1 exactly when the true sum does not fit. A
    // carry from lo into hi alone, as in the first row, does not set it.
    struct Case {
        kvt_U64S a, b, sum;
        uint8_t overflow;
    } cases[] = {
        {U(0, ONES), U(0, 1), U(1, 0), 0},
        {U(ONES, 0), U(1, 0), U(0, 0), 1},
        {U(ONES, ONES), U(0, 1), U(0, 0), 1},
        {U(0, 0), U(0, 0), U(0, 0), 0},
        {U(ONES, ONES), U(ONES, ONES), U(ONES, ONES - 1), 1},
        /* The carry out of lo brings the result's hi back to a's hi: the sum
         * still wrapped. */
        {U(5, ONES), U(ONES, 1), U(5, 0), 1},
        {U(0x80000000u, 0), U(0x80000000u, 0), U(0, 0), 1},
        {U(0x7FFFFFFFu, ONES), U(0, 1), U(0x80000000u, 0), 0},
    };
    for (const auto &c : cases) {
        // 0xAA is neither 0 nor 1, so a call that leaves the flag unwritten fails the check.
        uint8_t flag = 0xAA;
        EXPECT_EQ(kvt_U64Add(c.a, c.b, &flag), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(flag, c.overflow) << c.a << " + " << c.b;
        // The flag is optional; passing null must not change the sum.
        EXPECT_EQ(kvt_U64Add(c.a, c.b, nullptr), c.sum);
    }
}

TEST(U64Sub, BorrowFlag)
{
    // borrow is 1 when b is the larger, and the difference then wraps: (3, 3) - (3, 4) is -1,
    // which is all ones.
    struct Case {
        kvt_U64S a, b, diff;
        uint8_t borrow;
    } cases[] = {
        {U(0, 0), U(0, 1), U(ONES, ONES), 1},
        {U(1, 0), U(0, 1), U(0, ONES), 0},
        {U(3, 3), U(3, 3), U(0, 0), 0},
        {U(3, 3), U(3, 4), U(ONES, ONES), 1},
        /* The borrow out of lo brings the result's hi back to a's hi: b was
         * still the larger. */
        {U(5, 0), U(ONES, 1), U(5, ONES), 1},
        {U(0, 0), U(ONES, ONES), U(0, 1), 1},
        {U(ONES, ONES), U(ONES, ONES), U(0, 0), 0},
    };
    for (const auto &c : cases) {
        uint8_t flag = 0xAA;
        EXPECT_EQ(kvt_U64Sub(c.a, c.b, &flag), c.diff) << c.a << " - " << c.b;
        EXPECT_EQ(flag, c.borrow) << c.a << " - " << c.b;
        EXPECT_EQ(kvt_U64Sub(c.a, c.b, nullptr), c.diff);
    }
}

TEST(U64Compare, HiWordDecidesFirst)
{
    EXPECT_EQ(kvt_U64Compare(U(1, 0), U(0, ONES)), 1);
    EXPECT_EQ(kvt_U64Compare(U(0, ONES), U(1, 0)), -1);
    EXPECT_EQ(kvt_U64Compare(U(7, 7), U(7, 7)), 0);
    // The lower words count only when the upper ones are equal.
    EXPECT_EQ(kvt_U64Compare(U(7, 8), U(7, 7)), 1);
    EXPECT_EQ(kvt_U64Compare(U(0x80000000u, 0), U(0x7FFFFFFFu, ONES)), 1); /* unsigned */
}

TEST(U64Shift, CountRangesAndModulo256)
{
    const kvt_U64S a = U(0x12345678u, 0x9ABCDEF0u);
    // The count is taken modulo 256, and what remains is a true shift: 64 to 255 gives 0. So 200
    // clears the value, while 260 acts like 4. From 32 on, one word moves into the other and
    // shifts by the rest: 36 is a word move plus 4.
    struct Case {
        uint32_t n;
        kvt_U64S left, right;
    } cases[] = {
        {0, a, a},
        {1, U(0x2468ACF1u, 0x3579BDE0u), U(0x091A2B3Cu, 0x4D5E6F78u)},
        {4, U(0x23456789u, 0xABCDEF00u), U(0x01234567u, 0x89ABCDEFu)},
        {32, U(0x9ABCDEF0u, 0), U(0, 0x12345678u)},
        {36, U(0xABCDEF00u, 0), U(0, 0x01234567u)},
        {63, U(0, 0), U(0, 0)},
        {64, U(0, 0), U(0, 0)},
        {200, U(0, 0), U(0, 0)},
        {256, a, a},                                                   /* 256 mod 256 = 0 */
        {256 + 4, U(0x23456789u, 0xABCDEF00u), U(0x01234567u, 0x89ABCDEFu)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kvt_U64ShiftLeft(a, c.n), c.left) << "<< " << c.n;
        EXPECT_EQ(kvt_U64ShiftRight(a, c.n), c.right) << ">> " << c.n;
    }
    EXPECT_EQ(kvt_U64ShiftLeft(U(1, 0), 63), U(0, 0));
    // The value a has neither its top nor its bottom bit set, so its shifts by 63 give 0 in the
    // table. These two lines check that a bit that should survive does, at the far end of the
    // other word.
    EXPECT_EQ(kvt_U64ShiftLeft(U(0, 1), 63), U(0x80000000u, 0));
    EXPECT_EQ(kvt_U64ShiftRight(U(0x80000000u, 0), 63), U(0, 1));
    // The top bit of hi falls out, and the top bit of lo crosses into hi as 1.
    EXPECT_EQ(kvt_U64ShiftLeft1(U(0x80000000u, 0x80000000u)), U(1, 0));
    EXPECT_EQ(kvt_U64ShiftRight1(U(1, 1)), U(0, 0x80000000u));
}

TEST(U64Div, DivisorZeroOneAndExact)
{
    uint32_t rem = 0;
    EXPECT_EQ(kvt_U64DivU32(U(0, 10), 3, &rem), U(0, 3));
    EXPECT_EQ(rem, 1u);
    // Division by zero does not trap: quotient and remainder both come back as all ones.
    EXPECT_EQ(kvt_U64DivU32(U(5, 6), 0, &rem), U(ONES, ONES));
    EXPECT_EQ(rem, ONES);
    EXPECT_EQ(kvt_U64DivU32(U(5, 6), 1, &rem), U(5, 6));
    EXPECT_EQ(rem, 0u);
    // 2^64 - 1 is (2^32 - 1) x (2^32 + 1), so the quotient is 2^32 + 1, with a 1 in each word and
    // no remainder.
    EXPECT_EQ(kvt_U64DivU32(U(ONES, ONES), ONES, &rem), U(1, 1));
    EXPECT_EQ(rem, 0u);
    // (2^64 - 1) / 2^31 is 2^33 - 1, which needs the upper word. The remainder may be left out by
    // passing null.
    EXPECT_EQ(kvt_U64DivU32(U(ONES, ONES), 0x80000000u, nullptr), U(1, ONES));

    kvt_U64S r64{};
    EXPECT_EQ(kvt_U64DivU64(U(0, 10), U(0, 3), &r64), U(0, 3));
    EXPECT_EQ(r64, U(0, 1));
    EXPECT_EQ(kvt_U64DivU64(U(5, 6), U(0, 0), &r64), U(ONES, ONES));
    EXPECT_EQ(r64, U(ONES, ONES));
    EXPECT_EQ(kvt_U64DivU64(U(5, 6), U(0, 1), &r64), U(5, 6));
    EXPECT_EQ(r64, U(0, 0));
    // Equal upper words and a dividend smaller by one: the quotient is 0 and the dividend comes
    // back as the remainder.
    EXPECT_EQ(kvt_U64DivU64(U(1, 5), U(1, 6), &r64), U(0, 0));
    EXPECT_EQ(r64, U(1, 5));
    // Dividing by 2^32 splits the number into its words: hi is the quotient and lo the remainder.
    EXPECT_EQ(kvt_U64DivU64(U(ONES, ONES), U(1, 0), &r64), U(0, ONES));
    EXPECT_EQ(r64, U(0, ONES));
}

TEST(U64Mult, ProductsKeepEveryBit)
{
    EXPECT_EQ(kvt_U32Mult(ONES, ONES), U(0xFFFFFFFEu, 1));
    uint32_t top = 0;
    // The product has up to 96 bits. The function returns the lower 64 and puts the upper 32 in
    // top, so nothing is lost.
    EXPECT_EQ(kvt_U64MultU32(U(ONES, ONES), ONES, &top), U(ONES, 1));
    EXPECT_EQ(top, 0xFFFFFFFEu);
    // Doubling lo carries 1 into hi: 2 x 1 + 1 = 3.
    EXPECT_EQ(kvt_U64MultU32(U(1, 0x80000000u), 2, &top), U(3, 0));
    EXPECT_EQ(top, 0u);
}

TEST(U64NumBits, Boundaries)
{
    // The result is the place of the highest set bit counted from 1, so 0 needs no bits and (1, 0)
    // needs 32 + 1 = 33.
    EXPECT_EQ(kvt_U32NumBits(0), 0u);
    EXPECT_EQ(kvt_U32NumBits(1), 1u);
    EXPECT_EQ(kvt_U32NumBits(0x80000000u), 32u);
    EXPECT_EQ(kvt_U64NumBits(U(0, 0)), 0u);
    EXPECT_EQ(kvt_U64NumBits(U(0, ONES)), 32u);
    EXPECT_EQ(kvt_U64NumBits(U(1, 0)), 33u);
    EXPECT_EQ(kvt_U64NumBits(U(0x80000000u, 0)), 64u);
}

TEST(U64Bitwise, BothWords)
{
    EXPECT_EQ(kvt_U64Not(U(0xF0F0F0F0u, 0)), U(0x0F0F0F0Fu, ONES));
    EXPECT_EQ(kvt_U64And(U(0xFF00u, 0xF0u), U(0x0FF0u, 0x3Cu)), U(0x0F00u, 0x30u));
    EXPECT_EQ(kvt_U64Or(U(0xFF00u, 0xF0u), U(0x0FF0u, 0x3Cu)), U(0xFFF0u, 0xFCu));
}

TEST(S64, NegateAbsAndSignedShift)
{
    // Negation is two's complement across both words: with lo not 0, hi becomes its complement,
    // and 1 turns into all ones.
    EXPECT_EQ(kvt_U64Negate(U(0, 1)), U(ONES, ONES));
    EXPECT_EQ(kvt_S64Abs(U(ONES, ONES)), U(0, 1));
    EXPECT_EQ(kvt_U64Negate(U(1, 0)), U(ONES, 0));   /* lo 0: hi = -hi */
    EXPECT_EQ(kvt_U64Negate(U(0, 0)), U(0, 0));
    EXPECT_EQ(kvt_S64Abs(U(0x7FFFFFFFu, ONES)), U(0x7FFFFFFFu, ONES));
    EXPECT_EQ(kvt_S64Abs(U(0x80000000u, 0)), U(0x80000000u, 0)); /* no positive counterpart */

    // A positive count shifts left, a negative one right. A left shift whose result does not fit
    // returns the value unchanged and is not cut off: -1 by 63 just fits as the minimum, while -2
    // by 63 stays -2. Right shifts round down, so a negative number ends at -1 and a positive one
    // at 0, however large the count. The minimum int32_t is among the counts because it has no
    // positive counterpart.
    struct Case {
        int64_t a;
        int32_t count;
        int64_t expected;
    } cases[] = {
        {-8, -1, -4},
        {0x4000000000000000LL, 1, 0x4000000000000000LL}, /* would set the sign: unchanged */
        {0x4000000000000000LL, 2, 0x4000000000000000LL}, /* passes through the sign bit */
        {0x2000000000000000LL, 1, 0x4000000000000000LL},
        {-1, 63, std::numeric_limits<int64_t>::min()},
        {-2, 63, -2},
        {-3, 1, -6},
        {std::numeric_limits<int64_t>::min(), 1, std::numeric_limits<int64_t>::min()},
        {1, 64, 1},
        {0, 100, 0},
        {-7, 0, -7},
        {-7, -64, -1},
        {7, -64, 0},
        {-7, std::numeric_limits<int32_t>::min(), -1},
        {7, std::numeric_limits<int32_t>::max(), 7},
        {std::numeric_limits<int64_t>::min(), -63, -1},
        {std::numeric_limits<int64_t>::max(), -62, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(static_cast<int64_t>(V(kvt_S64Shift(N(static_cast<uint64_t>(c.a)), c.count))), c.expected)
            << c.a << " shifted by " << c.count;
}

TEST(U32MultDiv, RoundingFlags)
{
    // Both outputs start with a value that the first call must replace with 0.
    uint8_t flag = 0xAA;
    uint32_t hi = 0xAA;
    // 7 x 3 / 4 is 5 with remainder 1, less than half of 4, so the flag is 0. The quotient is
    // returned unrounded; the flag tells the caller whether to add 1.
    EXPECT_EQ(kvt_U32MultDivRound(7, 3, 4, &flag, &hi), 5u);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(hi, 0u);
    // 21 / 8 leaves 5, and twice 5 is above 8: the flag is 1 while the result stays 2.
    EXPECT_EQ(kvt_U32MultDivRound(7, 3, 8, &flag, &hi), 2u);
    EXPECT_EQ(flag, 1);
    // The quotient can need 64 bits; its upper word goes to hi.
    EXPECT_EQ(kvt_U32MultDivRound(ONES, ONES, 1, &flag, &hi), 1u);
    EXPECT_EQ(hi, 0xFFFFFFFEu);
    EXPECT_EQ(flag, 0);
    /* Division by 0 saturates and asks for no rounding, so that adding the
     * flag cannot wrap the result to 0. */
    EXPECT_EQ(kvt_U32MultDivRound(5, 5, 0, &flag, &hi), ONES);
    EXPECT_EQ(hi, ONES);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(kvt_U32MultDivRound(7, 3, 8, nullptr, nullptr), 2u);

    // Here the divisor is the second argument, not the third as above: the call computes first x
    // third / second. The rounding is already in the result, and an exact half is not rounded up.
    EXPECT_EQ(kvt_U32MultDivRound2(3, 4, 2), 1u); /* 6 / 4, remainder 2 not above 2 */
    EXPECT_EQ(kvt_U32MultDivRound2(7, 4, 1), 2u); /* 7 / 4, remainder 3 */
    EXPECT_EQ(kvt_U32MultDivRound2(7, 0, 1), ONES);
    EXPECT_EQ(kvt_U32MultDivRound2(10, 5, 5), 10u);
}

TEST(FixedPoint, RatioQ32)
{
    // The ratio is split into whole units and a 32-bit fraction: 3 / 2 gives integer 1 and
    // fraction 0x80000000, which is one half.
    uint32_t integer = 0;
    EXPECT_EQ(kvt_U32RatioQ32(1, 2, &integer), 0x80000000u);
    EXPECT_EQ(integer, 0u);
    EXPECT_EQ(kvt_U32RatioQ32(3, 2, &integer), 0x80000000u);
    EXPECT_EQ(integer, 1u);
    EXPECT_EQ(kvt_U32RatioQ32(1, 3, &integer), 0x55555555u);
    EXPECT_EQ(kvt_U32RatioQ32(2, 3, &integer), 0xAAAAAAABu); /* rounded to nearest */
    EXPECT_EQ(kvt_U32RatioQ32(ONES, 1, &integer), 0u);
    EXPECT_EQ(integer, ONES);
    // With a divisor of 0 both parts saturate to all ones.
    EXPECT_EQ(kvt_U32RatioQ32(1, 0, &integer), ONES);
    EXPECT_EQ(integer, ONES);
}

TEST(FixedPoint, FractionsOfASecond)
{
    struct {
        // The result is rounded to the nearest nanosecond. 0x10000 is 15258.79 ns and gives 15259;
        // 1 is 0.23 ns and gives 0. The largest fraction rounds up to a full 1000000000, so a
        // caller must expect a whole second here.
        uint32_t frac, ns;
    } toNs[] = {{0x80000000u, 500000000u}, {ONES, 1000000000u}, {0x10000u, 15259u}, {0, 0}, {1, 0}, {5, 1}};
    for (const auto &c : toNs)
        EXPECT_EQ(kvt_Frac32ToNs(c.frac), c.ns) << std::hex << c.frac;

    struct {
        // The fraction may come out one unit low: half a second gives 0x7FFFFFFF and not
        // 0x80000000. Whole seconds are split off first, so the largest input has 4 seconds and
        // 294967295 ns. That row takes its fraction from the function itself, called with null for
        // the seconds.
        uint32_t ns, frac, seconds;
    } toFrac[] = {
        {500000000u, 0x7FFFFFFFu, 0},
        {123456789u, 0x1F9ADD37u, 0},
        {0, 0, 0},
        {1000000000u, 0, 1},
        {ONES, kvt_NsToFrac32(ONES % 1000000000u, nullptr), 4},
    };
    for (const auto &c : toFrac) {
        uint32_t seconds = 0xAA;
        EXPECT_EQ(kvt_NsToFrac32(c.ns, &seconds), c.frac) << c.ns;
        EXPECT_EQ(seconds, c.seconds) << c.ns;
    }
}

TEST(FixedPoint, PacketRatesAndPeriods)
{
    struct {
        // Nanoseconds with 16 fraction bits in a 32-bit word, so the whole part is kept modulo
        // 65536. At 8000 a second, 125000 - 65536 = 59464, which is 0xE848. A rate of 0 gives all
        // ones.
        uint32_t rate, periodQ16;
    } cases[] = {
        {16000, 0xF4240000u},            /* 62,500 ns */
        {0, ONES},
        {64000, 0x3D090000u},             /* 15,625 ns */
        {8000, 0xE8480000u},              /* 125,000 ns wraps */
        {1000000, 0x03E80000u},           /* 1,000 ns */
        {3, 0x43555555u},                 /* bits 16-47 of 333,333,333.33 ns in 32.32 */
    };
    for (const auto &c : cases)
        EXPECT_EQ(kvt_RateToPeriodQ16(c.rate), c.periodQ16) << c.rate;

    uint32_t frac = 0;
    EXPECT_EQ(kvt_U32MultQ16(0x12345u, 0x10000u, &frac), U(0, 0x12345u));
    EXPECT_EQ(frac, 0u);
    // 0x8000 is one half, so 3 times it is 1.5: the whole part is returned, and the 16 fraction
    // bits land in the upper half of frac, as 0x80000000.
    EXPECT_EQ(kvt_U32MultQ16(3, 0x8000u, &frac), U(0, 1));
    EXPECT_EQ(frac, 0x80000000u);
    EXPECT_EQ(kvt_U32MultQ16(ONES, ONES, &frac), U(0xFFFFu, 0xFFFE0000u));
    EXPECT_EQ(frac, 0x00010000u);

    /* 100 packets at 16,000 a second take 6.25 ms. */
    EXPECT_EQ(kvt_CountToNsQ16(100, 16000, &frac), U(0, 6250000u));
    EXPECT_EQ(frac, 0u);
}

/* ---- randomised comparison against 128-bit arithmetic ----------------- */

struct SplitMix64 {
    // The whole state of the generator. Each call moves it on by a fixed step, so the order of the
    // calls decides which value goes where.
    uint64_t s;
    uint64_t operator()()
    {
        // The addition and the products wrap modulo 2^64 by intention; unsigned overflow is well
        // defined.
        uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
};

/* Mostly random words, often edge values, so that carries, borrows, sign
 * bits and word boundaries are hit every few cases. */
uint32_t word(SplitMix64 &rng)
{
    static constexpr uint32_t edges[] = {0, 1, 2, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu,
                                         999999999u, 1000000000u, 8000u, 0xFFFFu, 0x10000u};
    uint64_t r = rng();
    // The three lowest bits choose the kind: one case in eight is an edge value, one a small
    // number, and the other six are plain random words.
    switch (r & 7) {
    case 0:
        // Uses the bits from 8 up, clear of those that chose the case, so the choice of edge value
        // does not depend on it.
        return edges[(r >> 8) % (sizeof edges / sizeof edges[0])];
    case 1:
        return static_cast<uint32_t>(r >> 32) >> ((r >> 3) & 31); /* small magnitudes */
    default:
        return static_cast<uint32_t>(r >> 32);
    }
}

uint64_t value(SplitMix64 &rng)
{
    // The upper word is drawn in its own statement. With both calls in one expression the order
    // would be up to the compiler, and the same seed could give different values.
    uint64_t hi = word(rng);
    return (hi << 32) | word(rng);
}

/* Literal form of the nanoseconds-to-fraction rule: 4r plus the upper word of
 * r x 0x4B82FA09 built from 16-bit halves with the carry kept. */
uint32_t nsToFracByHalves(uint32_t r)
{
    // The multiplier 0x4B82FA09 is split as 19330 (0x4B82) and 64009 (0xFA09), and r likewise, so
    // that each partial product belongs to one 16-bit column.
    const uint32_t rl = r & 0xFFFFu, rh = r >> 16;
    const uint64_t ll = static_cast<uint64_t>(rl) * 64009u;
    // The upper part of the lowest product is added in; without it the result would sometimes be
    // one too small.
    const uint64_t mid = static_cast<uint64_t>(rh) * 64009u + static_cast<uint64_t>(rl) * 19330u + (ll >> 16);
    const uint64_t hh = static_cast<uint64_t>(rh) * 19330u;
    // 4r does not wrap, because r is below 10^9 and 4 x 10^9 is below 2^32.
    return 4u * r + static_cast<uint32_t>(hh + (mid >> 16));
}

TEST(U64Random, MatchesWideArithmetic)
{
    constexpr int kCases = 1200000;
    SplitMix64 rng{0x5EEDC0FFEE1234ULL};
    int failures = 0;
    auto check = [&failures](bool ok, const char *what, uint64_t x, uint64_t y, uint64_t z = 0) {
        if (ok)
            return;
        // Each failure is counted but only the first 20 are reported, so that one broken function
        // does not flood the output. The count is checked once after the loop.
        if (++failures <= 20)
            ADD_FAILURE() << what << " a=0x" << std::hex << x << " b=0x" << y << " c=0x" << z;
    };

    for (int i = 0; i < kCases; ++i) {
        const uint64_t a = value(rng), b = value(rng);
        const uint32_t w = word(rng), x = word(rng), y = word(rng);
        const kvt_U64S A = N(a), B = N(b);

        uint8_t flag = 0;
        u128 sum = static_cast<u128>(a) + b;
        // The 128-bit sum keeps the carry in bit 64, so shifting it down by 64 gives the expected
        // flag, 0 or 1.
        check(V(kvt_U64Add(A, B, &flag)) == static_cast<uint64_t>(sum) && flag == static_cast<uint8_t>(sum >> 64),
              "add", a, b);
        // Signed and wide enough for both operands: a negative difference means a borrow, and its
        // lower 64 bits are the wrapped result.
        s128 diff = static_cast<s128>(a) - static_cast<s128>(b);
        check(V(kvt_U64Sub(A, B, &flag)) == static_cast<uint64_t>(diff) && flag == (diff < 0 ? 1 : 0), "sub", a, b);
        check(kvt_U64Compare(A, B) == (a > b ? 1 : (a < b ? -1 : 0)), "compare", a, b);

        check(V(kvt_U32Mult(w, x)) == static_cast<uint64_t>(static_cast<u128>(w) * x), "mult32", w, x);
        uint32_t top = 0;
        u128 prod = static_cast<u128>(a) * w;
        check(V(kvt_U64MultU32(A, w, &top)) == static_cast<uint64_t>(prod) && top == static_cast<uint32_t>(prod >> 64),
              "mult64x32", a, w);

        uint32_t rem32 = 0;
        kvt_U64S q32 = kvt_U64DivU32(A, w, &rem32);
        // The quotient is checked by multiplying back. Quotient x divisor + remainder equal to a,
        // with the remainder below the divisor, holds for one pair only.
        if (w == 0)
            check(V(q32) == ~uint64_t{0} && rem32 == ONES, "div32 by 0", a, w);
        else
            check(static_cast<u128>(V(q32)) * w + rem32 == a && rem32 < w, "div32", a, w);

        /* Divisors of every size: shrink b now and then. */
        const uint64_t d = (i & 1) ? (b >> (w & 63)) : b;
        kvt_U64S rem64{};
        kvt_U64S q64 = kvt_U64DivU64(A, N(d), &rem64);
        // The shrinking can bring the divisor down to 0, so that case is met here as well.
        if (d == 0)
            check(V(q64) == ~uint64_t{0} && V(rem64) == ~uint64_t{0}, "div64 by 0", a, d);
        else
            check(static_cast<u128>(V(q64)) * d + V(rem64) == a && V(rem64) < d, "div64", a, d);

        uint32_t bits = 0;
        for (uint64_t t = a; t != 0; t >>= 1)
            ++bits;
        check(kvt_U64NumBits(A) == bits, "numbits64", a, 0);
        // __builtin_clz is undefined for 0, so zero is answered separately.
        check(kvt_U32NumBits(w) == (w == 0 ? 0u : 32u - static_cast<uint32_t>(__builtin_clz(w))), "numbits32", w, 0);

        // Counts run from 0 to 511, so the modulo 256 rule is exercised: n = 260 gives m = 4. The
        // model answers 0 for m of 64 and more.
        const uint32_t n = x & 511;
        const uint32_t m = n & 255;
        check(V(kvt_U64ShiftLeft(A, n)) == (m >= 64 ? 0 : static_cast<uint64_t>(static_cast<u128>(a) << m)), "shl", a,
              n);
        check(V(kvt_U64ShiftRight(A, n)) == (m >= 64 ? 0 : static_cast<uint64_t>(static_cast<u128>(a) >> m)), "shr",
              a, n);
        check(V(kvt_U64ShiftLeft1(A)) == static_cast<uint64_t>(static_cast<u128>(a) * 2), "shl1", a, 0);
        check(V(kvt_U64ShiftRight1(A)) == a / 2, "shr1", a, 0);
        check(V(kvt_U64Not(A)) == ~a && V(kvt_U64And(A, B)) == (a & b) && V(kvt_U64Or(A, B)) == (a | b), "bitwise", a,
              b);

        // Held in 128 bits so that -sa exists even for the smallest 64-bit value. Negate and abs
        // are both expected to return that value's own bit pattern.
        const s128 sa = static_cast<int64_t>(a);
        check(static_cast<s128>(static_cast<int64_t>(V(kvt_U64Negate(A)))) ==
                  (sa == std::numeric_limits<int64_t>::min() ? sa : -sa),
              "negate", a, 0);
        check(V(kvt_S64Abs(A)) == (sa < 0 ? static_cast<uint64_t>(-sa) : a), "abs", a, 0);

        /* Signed shift: counts of -80..80 mostly, with a rare wide one. */
        int32_t count = static_cast<int32_t>(y % 161) - 80;
        // Happens about once in 256 cases. The top byte is 0xFF, so the wide counts are negative:
        // they test right shifts far beyond 64.
        if ((y >> 24) == 0xFF)
            count = static_cast<int32_t>(y);
        s128 expected;
        if (count >= 0) {
            if (count >= 64) {
                expected = sa;
            } else {
                // A product of at most 2^63 x 2^63 fits in 128 bits, so whether it still fits in
                // 64 can be tested afterwards. Multiplying also avoids left-shifting a negative
                // number.
                s128 shifted = sa * (static_cast<s128>(1) << count);
                bool fits = shifted >= std::numeric_limits<int64_t>::min() && shifted <= std::numeric_limits<int64_t>::max();
                expected = fits ? shifted : sa;
            }
        } else {
            // Negated in 64 bits, where even the smallest int32_t has a positive counterpart.
            int64_t k = -static_cast<int64_t>(count);
            // A shift by 128 or more would be undefined for the 128-bit model, so large counts get
            // the sign fill directly.
            expected = k >= 100 ? (sa < 0 ? -1 : 0) : (sa >> k);
        }
        check(static_cast<int64_t>(V(kvt_S64Shift(A, count))) == expected, "s64shift", a, static_cast<uint64_t>(count));

        /* (w x x) / y with rounding. */
        uint8_t round = 0;
        uint32_t qhi = 0;
        uint32_t qlo = kvt_U32MultDivRound(w, x, y, &round, &qhi);
        u128 p = static_cast<u128>(w) * x;
        if (y == 0) {
            check(qlo == ONES && qhi == ONES && round == 0, "multdivround by 0", w, x, y);
        } else {
            u128 q = p / y, r = p % y;
            // The flag asks for rounding only when the remainder is more than half the divisor.
            // The comparison is made in 128 bits, where 2 * r cannot overflow.
            check(qlo == static_cast<uint32_t>(q) && qhi == static_cast<uint32_t>(q >> 32) && round == (2 * r > y ? 1 : 0),
                  "multdivround", w, x, y);
        }
        uint32_t r2 = kvt_U32MultDivRound2(w, x, y);
        if (x == 0) {
            check(r2 == ONES, "multdivround2 by 0", w, x, y);
        } else {
            u128 pp = static_cast<u128>(w) * y;
            // The divisor is x and y is a factor. The expected value is cut to 32 bits in the same
            // way as the function's result.
            check(r2 == static_cast<uint32_t>(pp / x + (2 * (pp % x) > x ? 1 : 0)), "multdivround2", w, x, y);
        }

        uint32_t integer = 0;
        uint32_t fraction = kvt_U32RatioQ32(w, x, &integer);
        if (x != 0) {
            /* The nearest 32.32 value: |q x b - a x 2^32| is at most b / 2. */
            s128 q = (static_cast<s128>(integer) << 32) | fraction;
            s128 err = q * x - (static_cast<s128>(w) << 32);
            // The two comparisons differ on purpose: an error of exactly half a unit is accepted
            // above the true value but not below it, so ties must round up.
            check(2 * err <= x && -2 * err < x, "ratioq32", w, x);
        }

        /* ns <-> fractions of a second */
        u128 exactNs2 = static_cast<u128>(w) * 2000000000u; /* twice the exact value in 2^-32 units */
        // Adding 2^32 to the doubled value and shifting by 33 rounds to nearest. For w = 5 the
        // exact value is 1.16, and the result is 1.
        check(kvt_Frac32ToNs(w) == static_cast<uint32_t>((exactNs2 + (static_cast<u128>(1) << 32)) >> 33),
              "frac32tons", w, 0);
        uint32_t seconds = 0;
        uint32_t f = kvt_NsToFrac32(w, &seconds);
        uint32_t r = w % 1000000000u;
        uint32_t exact = static_cast<uint32_t>((static_cast<u128>(r) << 32) / 1000000000u);
        // The fraction must equal the rule exactly, and may be one below the exact quotient. The
        // rule's multiplier is 2^64 / 10^9 less its 4 x 2^32, with the remainder of that division
        // dropped, so the result can fall short but not exceed.
        check(seconds == w / 1000000000u && f == nsToFracByHalves(r) && (f == exact || f + 1 == exact), "nstofrac32",
              w, f, exact);

        /* Periods: the rule as stated, and a period within 2 units of 10^9 x 2^16 / rate. */
        uint32_t period = kvt_RateToPeriodQ16(x);
        if (x == 0) {
            check(period == ONES, "rate 0", x, period);
        } else {
            // Multiples of 8000 go through 62500 ns, half the period at 8000, since 125000 has no
            // room in the 16 whole bits; the doubling may wrap. At 8000, 0xF4240000 x 2 becomes
            // 0xE8480000. Other rates take the nearest 32.32 value and drop its lower 16 bits.
            uint32_t rule = (x % 8000u == 0)
                                ? (0xF4240000u / (x / 8000u)) * 2u
                                : static_cast<uint32_t>(((static_cast<u128>(1000000000u) << 32) + x / 2) / x >> 16);
            u128 exactQ16 = (static_cast<u128>(1000000000u) << 16) / x;
            uint32_t exactLow = static_cast<uint32_t>(exactQ16);
            // Adding 2 before the unsigned comparison accepts differences from -2 to 2, also
            // across the wrap: -1 becomes 1 and passes, while 3 becomes 5 and fails.
            check(period == rule && static_cast<uint32_t>(period - exactLow + 2) <= 4, "ratetoperiod", x, period);
        }
        uint32_t q16frac = 0;
        u128 pq = static_cast<u128>(w) * x;
        check(V(kvt_U32MultQ16(w, x, &q16frac)) == static_cast<uint64_t>(pq >> 16) &&
                  q16frac == (static_cast<uint32_t>(pq & 0xFFFF) << 16),
              "multq16", w, x);
        // The conversion must agree with the 32-bit period found above, also for rate 0, where
        // that period is all ones.
        u128 pc = static_cast<u128>(w) * period;
        check(V(kvt_CountToNsQ16(w, x, &q16frac)) == static_cast<uint64_t>(pc >> 16) &&
                  q16frac == (static_cast<uint32_t>(pc & 0xFFFF) << 16),
              "counttonsq16", w, x);
    }
    EXPECT_EQ(failures, 0);
}

} // namespace
