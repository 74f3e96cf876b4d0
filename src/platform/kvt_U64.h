/* 64-bit and fixed-point arithmetic on the two-word value kvt_U64S, and the
 * conversions between nanoseconds, binary fractions of a second and packet
 * rates. Every operation is a pure function; each pointer argument is an
 * optional output (NULL: not written). */
#ifndef KVT_U64_H
#define KVT_U64_H

#include <cstdint>

/* Unsigned 64-bit value as two words, hi first: value = hi x 2^32 + lo.
 * kvt_S64Shift, kvt_S64Abs and kvt_U64Negate read it as two's complement
 * with the sign in bit 31 of hi. Passed and returned by value. */
struct kvt_U64S {
    uint32_t hi;
    uint32_t lo;
};

constexpr bool operator==(kvt_U64S a, kvt_U64S b)
{
    return a.hi == b.hi && a.lo == b.lo;
}

/* Conversions to and from the native 64-bit integer. */
constexpr uint64_t kvt_U64ToNative(kvt_U64S a)
{
    return (static_cast<uint64_t>(a.hi) << 32) | a.lo;
}

constexpr kvt_U64S kvt_U64FromNative(uint64_t v)
{
    return kvt_U64S{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
}

/* a + b modulo 2^64; *overflow is 1 when the true sum exceeds 2^64 - 1. */
kvt_U64S kvt_U64Add(kvt_U64S a, kvt_U64S b, uint8_t *overflow);

/* a - b modulo 2^64; *borrow is 1 when b is above a. */
kvt_U64S kvt_U64Sub(kvt_U64S a, kvt_U64S b, uint8_t *borrow);

/* 1 if a > b, -1 if a < b, 0 if equal (unsigned). */
int kvt_U64Compare(kvt_U64S a, kvt_U64S b);

/* The 64-bit product of two words. */
kvt_U64S kvt_U32Mult(uint32_t a, uint32_t b);

/* Low 64 bits of the 96-bit product a x b; bits 64-95 go to *top. */
kvt_U64S kvt_U64MultU32(kvt_U64S a, uint32_t b, uint32_t *top);

/* Quotient a / divisor with the remainder in *remainder. Divisor 0 gives
 * the quotient {0xFFFFFFFF, 0xFFFFFFFF} and the remainder 0xFFFFFFFF. */
kvt_U64S kvt_U64DivU32(kvt_U64S a, uint32_t divisor, uint32_t *remainder);

/* Quotient a / divisor with the remainder in *remainder. Divisor 0 gives all
 * ones for quotient and remainder. */
kvt_U64S kvt_U64DivU64(kvt_U64S a, kvt_U64S divisor, kvt_U64S *remainder);

/* Number of significant bits: 0 for 0, 32 (64) when the top bit is set. */
uint32_t kvt_U32NumBits(uint32_t v);
uint32_t kvt_U64NumBits(kvt_U64S v);

/* Logical shifts. The count is taken modulo 256; a count of 64 or more gives 0. */
kvt_U64S kvt_U64ShiftLeft(kvt_U64S a, uint32_t n);
kvt_U64S kvt_U64ShiftRight(kvt_U64S a, uint32_t n);
kvt_U64S kvt_U64ShiftLeft1(kvt_U64S a);
kvt_U64S kvt_U64ShiftRight1(kvt_U64S a);

kvt_U64S kvt_U64Not(kvt_U64S a);
kvt_U64S kvt_U64And(kvt_U64S a, kvt_U64S b);
kvt_U64S kvt_U64Or(kvt_U64S a, kvt_U64S b);

/* Two's complement negation. */
kvt_U64S kvt_U64Negate(kvt_U64S a);

/* Absolute value of a signed value (the most negative value stays as it is). */
kvt_U64S kvt_S64Abs(kvt_U64S a);

/* Signed shift: count > 0 shifts left, but when the shifted value does not
 * fit (a one-bit-at-a-time shift would change the sign bit on the way) a is
 * returned unchanged; count < 0 is an arithmetic right shift by -count (64 or
 * more gives 0 or all ones); count 0 returns a. */
kvt_U64S kvt_S64Shift(kvt_U64S a, int32_t count);

/* Low word of (a x b) / c, truncated. *roundUp is 1 when the remainder
 * exceeds c / 2 (integer halving), so that adding it rounds to nearest;
 * *quotientHi gets the quotient's high word. c of 0 gives 0xFFFFFFFF with the
 * high word 0xFFFFFFFF and *roundUp 0 (adding it must not wrap the result). */
uint32_t kvt_U32MultDivRound(uint32_t a, uint32_t b, uint32_t c, uint8_t *roundUp, uint32_t *quotientHi);

/* Low word of (a x c) / b, plus 1 when the remainder exceeds b / 2; b of 0
 * gives 0xFFFFFFFF. */
uint32_t kvt_U32MultDivRound2(uint32_t a, uint32_t b, uint32_t c);

/* a / b as a 32.32 fixed-point number rounded to nearest: the fraction is
 * returned and the integer part goes to *integerPart. b of 0 gives all ones. */
uint32_t kvt_U32RatioQ32(uint32_t a, uint32_t b, uint32_t *integerPart);

/* A fraction of a second in units of 2^-32 as nanoseconds, rounded to nearest. */
uint32_t kvt_Frac32ToNs(uint32_t fraction);

/* Nanoseconds as a fraction of a second in units of 2^-32 (may lie 1 below
 * the exact value); whole seconds of ns go to *seconds. */
uint32_t kvt_NsToFrac32(uint32_t ns, uint32_t *seconds);

/* Packet period of a rate in packets per second, in nanoseconds as unsigned
 * 16.16 fixed point (low 32 bits: periods of 65,536 ns or more wrap). Rate 0
 * gives 0xFFFFFFFF. */
uint32_t kvt_RateToPeriodQ16(uint32_t rate);

/* (a x b) >> 16; the 16 bits shifted out go to the top half of *fraction. */
kvt_U64S kvt_U32MultQ16(uint32_t a, uint32_t b, uint32_t *fraction);

/* Nanoseconds that count packets take at rate packets per second:
 * (count x kvt_RateToPeriodQ16(rate)) >> 16, the bits shifted out to the top
 * half of *fraction. */
kvt_U64S kvt_CountToNsQ16(uint32_t count, uint32_t rate, uint32_t *fraction);

#endif
