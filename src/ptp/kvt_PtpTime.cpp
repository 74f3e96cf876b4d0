/*
 * Does the arithmetic for two forms of time, converts between them, and adds helpers for message
 * rates, a CRC and trace text. A time stamp is sign and magnitude: 64-bit seconds in two words,
 * and a nanosecond word whose top bit is the sign. An interval is a signed 64-bit count of
 * nanoseconds times 2^16, whose two extreme values mark overflow and stay as they are through
 * further arithmetic. Signed stamp sums and differences are reduced to adding or subtracting
 * magnitudes, with the sign settled separately. The only shared data is a constant table, so calls
 * may come in any order.
 */
#include "kvt_PtpTime.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "kvt_Error.h"

namespace {

constexpr uint32_t NS_PER_SEC = KVT_PTP_NS_PER_SEC;

/* Most positive magnitude in nanoseconds whose interval (x 2^16) fits. */
constexpr uint64_t INTERVAL_MAX_NS = static_cast<uint64_t>(INT64_MAX) >> 16;

constexpr uint32_t nsMagnitude(const kvt_TimeStampS &ts)
{
    return ts.nanosecondsField & KVT_PTP_TS_NS_MASK;
}

constexpr bool isNeg(const kvt_TimeStampS &ts)
{
    return (ts.nanosecondsField & KVT_PTP_TS_SIGN_BIT) != 0;
}

/* Adds whole seconds to the 64-bit seconds, carrying across both words. */
kvt_U64S addSeconds(kvt_U64S seconds, uint32_t add)
{
    return kvt_U64Add(seconds, kvt_U64S{0, add}, nullptr);
}

/* A magnitude with its nanoseconds below 10^9: the whole seconds of the
 * nanosecond word are carried into the seconds. Values produced by divTime
 * (or received) may hold more than a second in the nanosecond word. */
struct Magnitude {
    kvt_U64S seconds;
    uint32_t ns;
};

// 5 s with 2100000000 ns becomes 7 s with 100000000 ns. magnitudeSub depends on this, since it
// compares the seconds first and borrows at most one.
Magnitude normalised(const kvt_TimeStampS &ts)
{
    const uint32_t n = nsMagnitude(ts);
    return Magnitude{addSeconds(ts.secondsField, n / NS_PER_SEC), n % NS_PER_SEC};
}

// ns must stay below 2^31, or it would run into the sign bit.
kvt_TimeStampS makeStamp(kvt_U64S seconds, uint32_t ns, bool negative)
{
    return kvt_TimeStampS{seconds, ns | (negative ? KVT_PTP_TS_SIGN_BIT : 0u)};
}

/* |a| + |b|, normalised, without sign. */
kvt_TimeStampS magnitudeAdd(const kvt_TimeStampS &a, const kvt_TimeStampS &b)
{
    // Up to four whole seconds can come out of this sum, hence a division rather than a single
    // conditional carry.
    const uint32_t n = nsMagnitude(a) + nsMagnitude(b); /* at most 2^32 - 2 */
    kvt_U64S seconds = kvt_U64Add(a.secondsField, b.secondsField, nullptr);
    seconds = addSeconds(seconds, n / NS_PER_SEC);
    return makeStamp(seconds, n % NS_PER_SEC, false);
}

/* |p| - |q| as a signed stamp. */
kvt_TimeStampS magnitudeSub(const kvt_TimeStampS &pIn, const kvt_TimeStampS &qIn)
{
    const Magnitude p = normalised(pIn);
    const Magnitude q = normalised(qIn);
    const int cmp = kvt_U64Compare(p.seconds, q.seconds);
    // With equal seconds the nanoseconds alone decide the sign; equal magnitudes give zero without
    // a sign bit.
    if (cmp == 0) {
        if (p.ns >= q.ns)
            return makeStamp(kvt_U64S{0, 0}, p.ns - q.ns, false);
        return makeStamp(kvt_U64S{0, 0}, q.ns - p.ns, true);
    }
    const Magnitude &big = cmp > 0 ? p : q;
    const Magnitude &small = cmp > 0 ? q : p;
    kvt_U64S seconds = kvt_U64Sub(big.seconds, small.seconds, nullptr);
    uint32_t ns;
    // Borrows one second: 3 s 200 ns less 1 s 500 ns gives 1 s 999999700 ns. The borrow cannot
    // pass below zero, because big has at least one second more than small here.
    if (big.ns < small.ns) {
        seconds = kvt_U64Sub(seconds, kvt_U64S{0, 1}, nullptr);
        ns = NS_PER_SEC + big.ns - small.ns;
    } else {
        ns = big.ns - small.ns;
    }
    return makeStamp(seconds, ns, cmp < 0);
}

kvt_TimeStampS signedAdd(const kvt_TimeStampS &a, const kvt_TimeStampS &b)
{
    const bool na = isNeg(a);
    const bool nb = isNeg(b);
    // Like signs add the magnitudes and keep the sign. Unlike signs subtract the negative
    // operand's magnitude from the other's: -3 s + 5 s is |5| - |3| = 2 s, and -5 s + 3 s is |3| -
    // |5| = -2 s.
    if (na == nb) {
        kvt_TimeStampS r = magnitudeAdd(a, b);
        if (na)
            r.nanosecondsField |= KVT_PTP_TS_SIGN_BIT;
        return r;
    }
    return na ? magnitudeSub(b, a) : magnitudeSub(a, b);
}

constexpr int64_t toNative(kvt_TimeIntervalT v)
{
    return static_cast<int64_t>(kvt_U64ToNative(v));
}

constexpr kvt_TimeIntervalT fromNative(int64_t v)
{
    return kvt_U64FromNative(static_cast<uint64_t>(v));
}

// The end values stand for an overflow in that direction, not for an amount, so the interval
// functions test for them before calculating.
constexpr bool isExtreme(int64_t v)
{
    return v == INT64_MAX || v == INT64_MIN;
}

// Entry i is the remainder of the byte value i under the reflected CRC-32 polynomial, worked from
// the low bit up. Being constexpr, the table is ready before any code runs.
constexpr std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[i] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> crcTable = makeCrcTable();

/* Power-of-two exponent of v (1..2^15), or -1. */
int log2Exact(uint32_t v)
{
    // Subtracting 1 clears the lowest set bit and sets those below it, so the AND is 0 only for a
    // single set bit: 8 & 7 is 0, but 6 & 5 is 4.
    if (v == 0 || (v & (v - 1)) != 0)
        return -1;
    return static_cast<int>(kvt_U32NumBits(v)) - 1;
}

} // namespace

// Returns from the calling function, so it fits only functions returning void; the result stays
// unwritten when a pointer is NULL.
#define KVT_PTP_TIME_CHECK(p)                                                   \
    do {                                                                        \
        if ((p) == nullptr) {                                                   \
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: " #p); \
            return;                                                             \
        }                                                                       \
    } while (0)

// result may be the same object as a or b, because the sum is complete before it is stored.
void kvt_PtpTimeStampAdd(kvt_TimeStampS *result, const kvt_TimeStampS *a, const kvt_TimeStampS *b)
{
    KVT_PTP_TIME_CHECK(result);
    KVT_PTP_TIME_CHECK(a);
    KVT_PTP_TIME_CHECK(b);
    *result = signedAdd(*a, *b);
}

void kvt_PtpTimeStampSub(kvt_TimeStampS *result, const kvt_TimeStampS *a, const kvt_TimeStampS *b)
{
    KVT_PTP_TIME_CHECK(result);
    KVT_PTP_TIME_CHECK(a);
    KVT_PTP_TIME_CHECK(b);
    // a - b is computed as a + (-b); the sign is flipped in a copy so that the caller's b stays
    // unchanged.
    kvt_TimeStampS negB = *b;
    negB.nanosecondsField ^= KVT_PTP_TS_SIGN_BIT;
    *result = signedAdd(*a, negB);
}

// The signs of p and q are ignored: -5 s and 3 s give +2 s here, while kvt_PtpTimeStampSub gives
// -8 s.
void kvt_PtpTimeStampMagnitudeSub(kvt_TimeStampS *result, const kvt_TimeStampS *p, const kvt_TimeStampS *q)
{
    KVT_PTP_TIME_CHECK(result);
    KVT_PTP_TIME_CHECK(p);
    KVT_PTP_TIME_CHECK(q);
    *result = magnitudeSub(*p, *q);
}

void divTime(kvt_TimeStampS *result, const kvt_TimeStampS *x, int32_t divisor)
{
    KVT_PTP_TIME_CHECK(result);
    KVT_PTP_TIME_CHECK(x);
    // Only the low seconds word is divided, so a larger numerator yields the error stamp.
    if (x->secondsField.hi != 0) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "divTime: numerator out of range (x->secondsField.hi=%lu)",
                     kvt_W(x->secondsField.hi));
        *result = KVT_PTP_TIMESTAMP_ERROR;
        return;
    }
    if (divisor == 0) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Divide by zero\n");
        *result = KVT_PTP_TIMESTAMP_ERROR;
        return;
    }
    const bool negative = isNeg(*x) != (divisor < 0);
    // Negated as unsigned, so that INT32_MIN becomes 2^31 without signed overflow.
    const uint32_t d = divisor < 0 ? 0u - static_cast<uint32_t>(divisor) : static_cast<uint32_t>(divisor);
    const uint32_t n = nsMagnitude(*x);
    // Whole seconds are divided directly, and each second left over adds one share of 10^9 / d ns,
    // rounded to nearest. For 7 s 100 ns by 2: seconds 3, one left over, nanoseconds 50 +
    // 500000000.
    const uint32_t lo = x->secondsField.lo;
    /* Below 2^31 for every divisor (see the bound per divisor range). */
    const uint32_t ns = n / d + ((NS_PER_SEC + d / 2) / d) * (lo % d);
    *result = makeStamp(kvt_U64S{0, lo / d}, ns, negative);
}

void kvt_PtpTimeStampMul(kvt_TimeStampS *result, const kvt_TimeStampS *x, uint32_t factor)
{
    KVT_PTP_TIME_CHECK(result);
    KVT_PTP_TIME_CHECK(x);
    if (factor > KVT_PTP_TS_MUL_MAX) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Multiplier out of range");
        *result = KVT_PTP_TIMESTAMP_ERROR;
        return;
    }
    /* Seconds x factor modulo 2^64 plus the whole seconds of the nanosecond
     * product (at most 2^31 x 2^16, exact in 64 bits). */
    const uint64_t nsProduct = static_cast<uint64_t>(nsMagnitude(*x)) * factor;
    // 1 s 600000000 ns times 3 has a nanosecond product of 1800000000: one second is carried,
    // giving 4 s 800000000 ns.
    kvt_U64S seconds = kvt_U64MultU32(x->secondsField, factor, nullptr);
    seconds = kvt_U64Add(seconds, kvt_U64FromNative(nsProduct / NS_PER_SEC), nullptr);
    *result = makeStamp(seconds, static_cast<uint32_t>(nsProduct % NS_PER_SEC), isNeg(*x));
}

void kvt_PtpTimeStampNegate(kvt_TimeStampS *ts)
{
    KVT_PTP_TIME_CHECK(ts);
    ts->nanosecondsField ^= KVT_PTP_TS_SIGN_BIT;
}

uint32_t kvt_PtpTimeStampIsNegative(const kvt_TimeStampS *ts)
{
    // NULL counts as not negative.
    return (ts != nullptr && isNeg(*ts)) ? 1u : 0u;
}

kvt_BooleanE kvt_PtpTimeStampIsZero(const kvt_TimeStampS *ts)
{
    if (ts == nullptr)
        return KVT_FALSE;
    return (ts->secondsField.hi == 0 && ts->secondsField.lo == 0 && ts->nanosecondsField == 0) ? KVT_TRUE
                                                                                              : KVT_FALSE;
}

// Computes (a / b - 1) x 10^9, the deviation of a from b in parts per billion. 1.000001 s against
// 1 s gives r = 1000001000 and the result 1000. Only the low seconds words take part. The flag is
// written on every path, so the caller need not clear it first.
int32_t kvt_PtpTimeStampRatioPpb(const kvt_TimeStampS *a, const kvt_TimeStampS *b, uint32_t *overflow)
{
    uint32_t internalFlag = 0;
    uint32_t &flag = overflow != nullptr ? *overflow : internalFlag;
    if (a == nullptr || b == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, a == nullptr ? "Invalid pointer: a" : "Invalid pointer: b");
        flag = 1;
        return INT32_MAX;
    }
    constexpr uint64_t A_MAX = 18446744072ull; /* largest A with A x 10^9 below 2^64 */
    constexpr uint64_t BILLION = NS_PER_SEC;
    const uint64_t A = static_cast<uint64_t>(a->secondsField.lo) * BILLION + nsMagnitude(*a);
    const uint64_t B = static_cast<uint64_t>(b->secondsField.lo) * BILLION + nsMagnitude(*b);
    const bool neg = isNeg(*a) != isNeg(*b);

    // Tested before A, so zero over zero also reports overflow.
    if (B == 0) {
        flag = 1;
        return INT32_MAX;
    }
    // Beyond this the product A x 10^9 below would no longer fit in 64 bits; the limit is about
    // 18.4 s.
    if (a->secondsField.lo != 0 && A > A_MAX) {
        flag = 1;
        return neg ? INT32_MIN : INT32_MAX;
    }
    if (A == 0) {
        flag = 0;
        return -1000000000;
    }
    const uint64_t r = (A * BILLION) / B;
    if (!neg) {
        // a is smaller than b, so the result is negative, from -10^9 to -1; the subtraction is
        // done signed for that reason.
        if (r <= BILLION - 1) {
            flag = 0;
            return static_cast<int32_t>(static_cast<int64_t>(r) - static_cast<int64_t>(BILLION));
        }
        const uint64_t h = r - BILLION;
        // Reached when a is about 3.147 times b or more, as the deviation then no longer fits in
        // int32_t.
        if (h >= (1ull << 31)) {
            flag = 1;
            return INT32_MAX;
        }
        flag = 0;
        return static_cast<int32_t>(h);
    }
    // With unlike signs the ratio is -r, and taking off the 1 makes it -(r + 10^9): -1 s against 1
    // s gives -2000000000.
    const uint64_t g = r + BILLION;
    if (g >= (1ull << 31)) {
        flag = 1;
        return INT32_MIN;
    }
    flag = 0;
    return -static_cast<int32_t>(g);
}

void kvt_PtpTimeStampAddUnsigned(kvt_TimeStampS *result, const kvt_TimeStampS *a, const kvt_TimeStampS *b)
{
    KVT_PTP_TIME_CHECK(result);
    KVT_PTP_TIME_CHECK(a);
    KVT_PTP_TIME_CHECK(b);
    *result = magnitudeAdd(*a, *b);
}

kvt_StatusE kvt_PtpConvTimeStampToTimeInterval(const kvt_TimeStampS *pInTimeStamp, kvt_TimeIntervalT *pOutTimeInterval)
{
    KVT_CHECK_POINTER(pInTimeStamp);
    KVT_CHECK_POINTER(pOutTimeInterval);
    const kvt_TimeStampS in = *pInTimeStamp;
    // Two kinds of excess are told apart: seconds above this limit give 0 and an error status,
    // while a value that passes here but is too large for the interval gives an overflow marker
    // and KVT_OK.
    if (in.secondsField.hi != 0 || in.secondsField.lo > KVT_PTP_TS_TO_INTERVAL_MAX_SECONDS) {
        static constexpr const char *fmt = "kvt_PtpConvTimeStampToTimeInterval: Input OOR (%lu:%lu:%lu)";
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, fmt, kvt_W(in.secondsField.hi), kvt_W(in.secondsField.lo),
                     kvt_W(in.nanosecondsField));
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, fmt, kvt_W(in.secondsField.hi), kvt_W(in.secondsField.lo),
                     kvt_W(in.nanosecondsField));
        *pOutTimeInterval = kvt_TimeIntervalT{0, 0};
        return KVT_PARAMETER_INVALID;
    }
    const uint64_t magnitudeNs = static_cast<uint64_t>(in.secondsField.lo) * NS_PER_SEC + nsMagnitude(in);
    if (magnitudeNs > INTERVAL_MAX_NS) {
        /* Beyond 2^63 scaled nanoseconds: the overflow marker of the sign. */
        *pOutTimeInterval = isNeg(in) ? KVT_PTP_TIME_INTERVAL_MIN : KVT_PTP_TIME_INTERVAL_MAX;
        return KVT_OK;
    }
    // At most (2^47 - 1) x 2^16, which stays clear of both extremes, so a converted amount cannot
    // be mistaken for a marker. 2 ns becomes 131072, and -2 ns its two's complement.
    const uint64_t scaled = magnitudeNs << 16;
    *pOutTimeInterval = kvt_U64FromNative(isNeg(in) ? 0u - scaled : scaled);
    return KVT_OK;
}

kvt_StatusE kvt_PtpConvTimeIntervalToTimeStamp(const kvt_TimeIntervalT *pInTimeInterval, kvt_TimeStampS *pOutTimeStamp)
{
    KVT_CHECK_POINTER(pInTimeInterval);
    KVT_CHECK_POINTER(pOutTimeStamp);
    const int64_t v = toNative(*pInTimeInterval);
    const bool negative = v < 0;
    // Negated as unsigned, because INT64_MIN has no positive counterpart; it becomes 2^63, which
    // is 2^47 ns or about 140737 s.
    const uint64_t m = negative ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    // Drops the 16 fraction bits, rounding halves away from zero: 98304 is 1.5 ns, and (3 + 1) >>
    // 1 gives 2. A small negative interval may round to 0; it then gets no sign bit, which
    // kvt_PtpTimeStampIsZero would not accept as zero.
    const uint64_t t = ((m >> 15) + 1) >> 1;
    const uint64_t seconds = t / NS_PER_SEC;
    const uint32_t ns = static_cast<uint32_t>(t % NS_PER_SEC);
    *pOutTimeStamp = makeStamp(kvt_U64FromNative(seconds), ns, negative && t != 0);
    return KVT_OK;
}

kvt_StatusE kvt_PtpCurrentDsConvert(const kvt_PtpCurrentDsIntS *pIn, kvt_PtpCurrentDsS *pOut)
{
    KVT_CHECK_POINTER(pIn);
    KVT_CHECK_POINTER(pOut);
    const kvt_PtpCurrentDsIntS in = *pIn;
    pOut->stepsRemoved = in.stepsRemoved;
    /* An out-of-range member is written as 0 by the conversion itself. */
    (void)kvt_PtpConvTimeStampToTimeInterval(&in.offsetFromMaster, &pOut->offsetFromMaster);
    (void)kvt_PtpConvTimeStampToTimeInterval(&in.meanPathDelay, &pOut->meanPathDelay);
    // An out-of-range member does not change the status.
    return KVT_OK;
}

kvt_TimeIntervalT kvt_PtpTimeIntervalAdd(kvt_TimeIntervalT a, kvt_TimeIntervalT b)
{
    const int64_t x = toNative(a);
    const int64_t y = toNative(b);
    if (x == 0)
        return b;
    if (y == 0)
        return a;
    // A marker outweighs any ordinary amount, and when both operands are markers the first one
    // wins.
    if (isExtreme(x))
        return a;
    if (isExtreme(y))
        return b;
    // Added as unsigned so that wrapping is defined. Operands of unlike sign cannot overflow; with
    // like signs a wrap shows as a changed sign: 2^62 + 2^62 turns negative and is replaced by the
    // maximum marker.
    const int64_t sum = static_cast<int64_t>(static_cast<uint64_t>(x) + static_cast<uint64_t>(y));
    if ((x > 0) != (y > 0))
        return fromNative(sum);
    if (x > 0)
        return sum > 0 ? fromNative(sum) : KVT_PTP_TIME_INTERVAL_MAX;
    return sum < 0 ? fromNative(sum) : KVT_PTP_TIME_INTERVAL_MIN;
}

kvt_TimeIntervalT kvt_PtpTimeIntervalSub(kvt_TimeIntervalT a, kvt_TimeIntervalT b)
{
    return kvt_PtpTimeIntervalAdd(a, kvt_PtpTimeIntervalNegate(b));
}

kvt_TimeIntervalT kvt_PtpTimeIntervalNegate(kvt_TimeIntervalT a)
{
    const int64_t x = toNative(a);
    // Markers must not be negated: -INT64_MAX is INT64_MIN + 1, which would pass for an ordinary
    // amount, and -INT64_MIN does not fit.
    if (x == 0 || isExtreme(x))
        return a;
    return fromNative(-x);
}

kvt_TimeIntervalT kvt_PtpTimeIntervalRShift(kvt_TimeIntervalT a, uint8_t n)
{
    const int64_t x = toNative(a);
    if (x == 0 || isExtreme(x))
        return a;
    // Positive values round towards zero and negative ones downwards: 5 shifted by 1 is 2, -5 is
    // -3, and a large shift of a negative value ends at -1. Shifts of 64 or more are handled apart
    // because the language leaves them undefined.
    if (x > 0)
        return fromNative(n >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(x) >> n));
    return fromNative(n >= 64 ? -1 : (x >> n));
}

int kvt_PtpTimeIntervalSign(kvt_TimeIntervalT a)
{
    const int64_t x = toNative(a);
    if (x == 0)
        return 0;
    // Magnitude 2 tells an overflow marker from an ordinary positive or negative amount.
    if (x == INT64_MAX)
        return 2;
    if (x == INT64_MIN)
        return -2;
    return x > 0 ? 1 : -1;
}

kvt_BooleanE kvt_PtpTimeIntervalIsValid(const kvt_TimeIntervalT *a)
{
    if (a == nullptr)
        return KVT_FALSE;
    return isExtreme(toNative(*a)) ? KVT_FALSE : KVT_TRUE;
}

int8_t kvt_PtpPpsToLog2Interval(int16_t rate)
{
    if (rate == 0)
        return 1;
    // A positive rate is packets per second, a negative one seconds per packet: 8 gives -3 and -4
    // gives 2. Widened before negating, since -(-32768) does not fit in int16_t.
    const uint32_t magnitude = rate < 0 ? static_cast<uint32_t>(-static_cast<int32_t>(rate)) : static_cast<uint32_t>(rate);
    const int k = log2Exact(magnitude);
    // Only -32768 reaches exponent 15. A refused rate returns 0, the same as a rate of 1, so just
    // the error report tells them apart.
    if (k < 0 || k > 14) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Packets per second must be power of 2");
        return 0;
    }
    return static_cast<int8_t>(rate > 0 ? -k : k);
}

int8_t kvt_PtpSecondsPerPktToLog2Interval(int16_t secondsPerPkt)
{
    if (secondsPerPkt <= 0) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Seconds per packet error");
        return 0;
    }
    // 16 seconds per packet gives 4.
    const int k = log2Exact(static_cast<uint32_t>(secondsPerPkt));
    if (k < 0) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Packet interval must be power of 2");
        return 0;
    }
    return static_cast<int8_t>(k);
}

int32_t kvt_PtpLog2IntervalToPps(int8_t log2Interval)
{
    if (log2Interval == 0)
        return 1;
    // The reverse mapping: -3 gives 8 packets per second, and 2 gives -4, meaning 4 seconds per
    // packet. Exponents are taken modulo 32 to keep the shift defined.
    if (log2Interval < 0) {
        const uint32_t shift = static_cast<uint32_t>(-static_cast<int32_t>(log2Interval)) % 32;
        return static_cast<int32_t>(1u << shift);
    }
    const uint32_t shift = static_cast<uint32_t>(log2Interval) % 32;
    return static_cast<int32_t>(0u - (1u << shift));
}

uint32_t kvt_PtpLog2IntervalScale(int8_t log2Interval, uint16_t count)
{
    // Computes count x 2^-log2Interval: a count of 10 gives 80 for -3, and 2 for 2, fractions
    // dropped. An exponent of 32 or more either way gives 0 instead of an undefined shift.
    if (log2Interval >= 0)
        return log2Interval >= 32 ? 0u : static_cast<uint32_t>(count) >> log2Interval;
    const int32_t shift = -static_cast<int32_t>(log2Interval);
    return shift >= 32 ? 0u : static_cast<uint32_t>(count) << shift;
}

uint32_t kvt_PtpCrc32(const void *data, int16_t length)
{
    if (data == nullptr || length <= 0)
        return 0;
    const auto *p = static_cast<const uint8_t *>(data);
    // Starting from all ones and inverting at the end are part of the standard CRC-32; the ASCII
    // digits 123456789 give 0xCBF43926.
    uint32_t crc = 0xFFFFFFFFu;
    for (int16_t i = 0; i < length; ++i)
        crc = crcTable[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

const char *kvt_PtpTimestampToStr(const kvt_TimeStampS *ts, char *buf, uint32_t bufSize)
{
    // A string is returned on every path, so the call can stand directly as a trace argument.
    if (buf == nullptr || bufSize == 0)
        return "";
    buf[0] = '\0';
    if (ts == nullptr)
        return buf;
    /* Whole text first (at most 10 + 1 + 1 + 10 characters), then cut to the
     * caller's size: the sign bit never reaches the digits, and a negative
     * stamp takes one padding space of the seconds when there is one. */
    char seconds[16];
    // Padded to ten places, enough for the largest 32-bit value; the high seconds word is not
    // shown.
    snprintf(seconds, sizeof seconds, "%10lu", static_cast<unsigned long>(ts->secondsField.lo));
    char text[32];
    if (isNeg(*ts)) {
        if (seconds[0] == ' ') {
            char *digit = seconds;
            // Moves to the last blank before the digits, so the minus sits next to the number and
            // the width stays the same. Ten-digit seconds leave no blank, and the text grows by
            // one character.
            while (digit[1] == ' ')
                ++digit;
            *digit = '-';
            snprintf(text, sizeof text, "%s:%9lu", seconds, static_cast<unsigned long>(nsMagnitude(*ts)));
        } else {
            snprintf(text, sizeof text, "-%s:%9lu", seconds, static_cast<unsigned long>(nsMagnitude(*ts)));
        }
    } else {
        snprintf(text, sizeof text, "%s:%9lu", seconds, static_cast<unsigned long>(nsMagnitude(*ts)));
    }
    snprintf(buf, bufSize, "%s", text);
    return buf;
}

void kvt_PtpTraceTimeStamp(kvt_TraceModIdT modId, kvt_TraceLevelT level, uint32_t streamHandle, const char *text,
                           const kvt_TimeStampS *ts)
{
    if (ts == nullptr)
        return;
    // Seconds beyond 32 bits are shown as 4294967295 rather than as a misleading low word.
    const uint32_t seconds = ts->secondsField.hi != 0 ? 0xFFFFFFFFu : ts->secondsField.lo;
    kvt_TraceLog(modId, level, "Stream %u: %s: %c%u.%09u", kvt_W(streamHandle), kvt_W(text != nullptr ? text : ""),
                 kvt_W(isNeg(*ts) ? '-' : '+'), kvt_W(seconds), kvt_W(nsMagnitude(*ts)));
}
