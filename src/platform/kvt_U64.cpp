/*
 * Computes on two-word 64-bit values by joining the words into a native integer, calculating there
 * and splitting the result again, while the bitwise operations work on the words directly. The
 * time and packet-rate conversions rest on the same 64-bit products, and kvt_CountToNsQ16 chains
 * kvt_RateToPeriodQ16 into kvt_U32MultQ16. No function keeps state, so calls may come in any
 * order. A zero divisor or rate is caught before the division and answered with all ones.
 */
#include "kvt_U64.h"

#include <bit>

/* The two-word value is carried through the native 64-bit integer: every
 * operation below is exact modulo 2^64, and the products that need more than
 * 64 bits are formed from two 64-bit halves. */

namespace {

constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint64_t kNsPerSecond = 1000000000u;

// Callers name T explicitly because an expression such as x ? 1 : 0 is an int, and deducing T from
// both arguments would then conflict with a uint8_t pointer.
template <class T>
void put(T *out, T value)
{
    if (out != nullptr)
        *out = value;
}

constexpr kvt_U64S N(uint64_t v)
{
    return kvt_U64FromNative(v);
}

constexpr uint64_t V(kvt_U64S a)
{
    return kvt_U64ToNative(a);
}

} // namespace

kvt_U64S kvt_U64Add(kvt_U64S a, kvt_U64S b, uint8_t *overflow)
{
    uint64_t sum = V(a) + V(b);
    /* A carry out of bit 63 leaves the sum below either operand. */
    put<uint8_t>(overflow, sum < V(a) ? 1 : 0);
    return N(sum);
}

kvt_U64S kvt_U64Sub(kvt_U64S a, kvt_U64S b, uint8_t *borrow)
{
    put<uint8_t>(borrow, V(b) > V(a) ? 1 : 0);
    return N(V(a) - V(b));
}

int kvt_U64Compare(kvt_U64S a, kvt_U64S b)
{
    uint64_t x = V(a), y = V(b);
    return x > y ? 1 : (x < y ? -1 : 0);
}

kvt_U64S kvt_U32Mult(uint32_t a, uint32_t b)
{
    return N(static_cast<uint64_t>(a) * b);
}

kvt_U64S kvt_U64MultU32(kvt_U64S a, uint32_t b, uint32_t *top)
{
    /* a x b = (hi x b) x 2^32 + lo x b; each partial product fits 64 bits. */
    uint64_t low = static_cast<uint64_t>(a.lo) * b;
    // The sum cannot overflow: (2^32 - 1)^2 + (2^32 - 1) is below 2^64. For a = {1, 0xFFFFFFFF}
    // and b = 2, low is 0x1FFFFFFFE, high is 2 + 1 = 3, and the result is {3, 0xFFFFFFFE} with top
    // 0.
    uint64_t high = static_cast<uint64_t>(a.hi) * b + (low >> 32);
    put<uint32_t>(top, static_cast<uint32_t>(high >> 32));
    return kvt_U64S{static_cast<uint32_t>(high), static_cast<uint32_t>(low)};
}

kvt_U64S kvt_U64DivU32(kvt_U64S a, uint32_t divisor, uint32_t *remainder)
{
    if (divisor == 0) {
        put<uint32_t>(remainder, 0xFFFFFFFFu);
        return N(kAllOnes);
    }
    uint64_t x = V(a);
    put<uint32_t>(remainder, static_cast<uint32_t>(x % divisor));
    return N(x / divisor);
}

kvt_U64S kvt_U64DivU64(kvt_U64S a, kvt_U64S divisor, kvt_U64S *remainder)
{
    uint64_t d = V(divisor);
    if (d == 0) {
        put<kvt_U64S>(remainder, N(kAllOnes));
        return N(kAllOnes);
    }
    uint64_t x = V(a);
    put<kvt_U64S>(remainder, N(x % d));
    return N(x / d);
}

uint32_t kvt_U32NumBits(uint32_t v)
{
    return static_cast<uint32_t>(std::bit_width(v));
}

uint32_t kvt_U64NumBits(kvt_U64S v)
{
    return static_cast<uint32_t>(std::bit_width(V(v)));
}

kvt_U64S kvt_U64ShiftLeft(kvt_U64S a, uint32_t n)
{
    // The range test after the mask is needed because a native shift by 64 or more is undefined. A
    // count of 256 becomes 0 and returns a unchanged.
    n &= 0xFFu;
    return n >= 64 ? N(0) : N(V(a) << n);
}

kvt_U64S kvt_U64ShiftRight(kvt_U64S a, uint32_t n)
{
    n &= 0xFFu;
    return n >= 64 ? N(0) : N(V(a) >> n);
}

kvt_U64S kvt_U64ShiftLeft1(kvt_U64S a)
{
    return N(V(a) << 1);
}

kvt_U64S kvt_U64ShiftRight1(kvt_U64S a)
{
    return N(V(a) >> 1);
}

kvt_U64S kvt_U64Not(kvt_U64S a)
{
    return kvt_U64S{~a.hi, ~a.lo};
}

kvt_U64S kvt_U64And(kvt_U64S a, kvt_U64S b)
{
    return kvt_U64S{a.hi & b.hi, a.lo & b.lo};
}

kvt_U64S kvt_U64Or(kvt_U64S a, kvt_U64S b)
{
    return kvt_U64S{a.hi | b.hi, a.lo | b.lo};
}

kvt_U64S kvt_U64Negate(kvt_U64S a)
{
    return N(uint64_t{0} - V(a));
}

kvt_U64S kvt_S64Abs(kvt_U64S a)
{
    return (a.hi & 0x80000000u) != 0 ? kvt_U64Negate(a) : a;
}

kvt_U64S kvt_S64Shift(kvt_U64S a, int32_t count)
{
    const int64_t v = static_cast<int64_t>(V(a));
    if (count == 0)
        return a;
    if (count > 0) {
        if (count >= 64)
            return a; /* only 0 fits, and 0 shifted is 0 */
        /* The shift fits when the top count + 1 bits all equal the sign. */
        int64_t top = v >> (63 - count);
        // For v = 2^62 and count 1, top is 1, so the shift would reach the sign bit and a is
        // returned. For v = -4 and count 2, top is -1 and the result is -16.
        if (top != 0 && top != -1)
            return a;
        return N(V(a) << count);
    }
    // Widened before the negation, since negating INT32_MIN in 32 bits would overflow.
    const int64_t m = -static_cast<int64_t>(count);
    if (m >= 64)
        return N(v < 0 ? kAllOnes : 0);
    return N(static_cast<uint64_t>(v >> m));
}

uint32_t kvt_U32MultDivRound(uint32_t a, uint32_t b, uint32_t c, uint8_t *roundUp, uint32_t *quotientHi)
{
    if (c == 0) {
        put<uint8_t>(roundUp, 0);
        put<uint32_t>(quotientHi, 0xFFFFFFFFu);
        return 0xFFFFFFFFu;
    }
    uint64_t p = static_cast<uint64_t>(a) * b;
    uint64_t q = p / c;
    // An exact half does not round up: 5 x 1 / 2 leaves remainder 1, which is not above 2 / 2, so
    // the flag stays 0.
    put<uint8_t>(roundUp, p % c > c / 2 ? 1 : 0);
    put<uint32_t>(quotientHi, static_cast<uint32_t>(q >> 32));
    return static_cast<uint32_t>(q);
}

uint32_t kvt_U32MultDivRound2(uint32_t a, uint32_t b, uint32_t c)
{
    if (b == 0)
        return 0xFFFFFFFFu;
    uint64_t p = static_cast<uint64_t>(a) * c;
    return static_cast<uint32_t>(p / b) + (p % b > b / 2 ? 1u : 0u);
}

uint32_t kvt_U32RatioQ32(uint32_t a, uint32_t b, uint32_t *integerPart)
{
    if (b == 0) {
        put<uint32_t>(integerPart, 0xFFFFFFFFu);
        return 0xFFFFFFFFu;
    }
    /* a x 2^32 + b / 2 stays below 2^64. */
    uint64_t q = ((static_cast<uint64_t>(a) << 32) + b / 2) / b;
    // For 3 / 2 the quotient is 0x180000000: integer part 1, fraction 0x80000000.
    put<uint32_t>(integerPart, static_cast<uint32_t>(q >> 32));
    return static_cast<uint32_t>(q);
}

uint32_t kvt_Frac32ToNs(uint32_t fraction)
{
    // Adding 2^31 before the shift rounds to nearest. The largest fraction, 0xFFFFFFFF, therefore
    // gives 1000000000, a full second.
    return static_cast<uint32_t>((static_cast<uint64_t>(fraction) * kNsPerSecond + 0x80000000u) >> 32);
}

uint32_t kvt_NsToFrac32(uint32_t ns, uint32_t *seconds)
{
    put<uint32_t>(seconds, static_cast<uint32_t>(ns / kNsPerSecond));
    // With r below 10^9 the sum formed below stays under 2^32, so it cannot wrap into a further
    // second.
    const uint32_t r = static_cast<uint32_t>(ns % kNsPerSecond);
    /* 2^32 / 10^9 = 4.294967296...: 4r plus r x 0.294967296 in 0.32 fixed
     * point (0x4B82FA09), truncated, so the result may lie 1 below. */
    return 4u * r + static_cast<uint32_t>((static_cast<uint64_t>(r) * 0x4B82FA09u) >> 32);
}

uint32_t kvt_RateToPeriodQ16(uint32_t rate)
{
    if (rate == 0)
        return 0xFFFFFFFFu;
    // For rate 16000 this gives 0xF4240000 / 2 x 2 = 0xF4240000, which is 62,500 ns in 16.16.
    if (rate % 8000u == 0) {
        /* 125 us in 16.16 is 0x1E8480000, kept halved to fit the word. */
        return (0xF4240000u / (rate / 8000u)) * 2u;
    }
    /* 10^9 x 2^32 + rate / 2 stays below 2^64. */
    const uint64_t periodQ32 = ((kNsPerSecond << 32) + rate / 2) / rate;
    return static_cast<uint32_t>(periodQ32 >> 16);
}

kvt_U64S kvt_U32MultQ16(uint32_t a, uint32_t b, uint32_t *fraction)
{
    uint64_t p = static_cast<uint64_t>(a) * b;
    put<uint32_t>(fraction, static_cast<uint32_t>(p & 0xFFFFu) << 16);
    return N(p >> 16);
}

kvt_U64S kvt_CountToNsQ16(uint32_t count, uint32_t rate, uint32_t *fraction)
{
    // Two packets at 16000 per second take 2 x 62,500 = 125,000 ns.
    return kvt_U32MultQ16(count, kvt_RateToPeriodQ16(rate), fraction);
}
