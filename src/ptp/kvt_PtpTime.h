/* PTP time arithmetic: signed time stamps (kvt_TimeStampS), scaled-nanosecond
 * intervals (kvt_TimeIntervalT), the conversions between them, the log2
 * message-interval conversions and CRC-32.
 *
 * Every operation is a pure function: nothing is allocated, locked or kept,
 * so any thread may call them. Result records may be the same records as the
 * operands. Time-stamp operations given a NULL pointer report it and write
 * nothing. */
#ifndef KVT_PTP_TIME_H
#define KVT_PTP_TIME_H

#include <cstdint>
#include "kvt_PtpTypes.h"
#include "kvt_Trace.h"

/* Trace modules of the time arithmetic. */

/* The value divTime and kvt_PtpTimeStampMul write when they fail. */
constexpr kvt_TimeStampS KVT_PTP_TIMESTAMP_ERROR = {{0x0000FFFFu, 0xFFFFFFFFu}, 0xFFFFFFFFu};

/* Largest seconds count that kvt_PtpConvTimeStampToTimeInterval accepts. */
constexpr uint32_t KVT_PTP_TS_TO_INTERVAL_MAX_SECONDS = 281474;

/* Largest factor of kvt_PtpTimeStampMul. */
constexpr uint32_t KVT_PTP_TS_MUL_MAX = 0xFFFF;

/* Current data set as reported to the application. */
struct kvt_PtpCurrentDsS {
    uint16_t stepsRemoved;
    kvt_TimeIntervalT offsetFromMaster;
    kvt_TimeIntervalT meanPathDelay;
};

/* Current data set as the engine keeps it, with signed time stamps. */
struct kvt_PtpCurrentDsIntS {
    uint16_t stepsRemoved;
    kvt_TimeStampS offsetFromMaster;
    kvt_TimeStampS meanPathDelay;
};

/* ---- Time stamps ---------------------------------------------------------- */

/* result = a + b, signed and normalised. Opposite signs that cancel give a
 * positive zero; two negative zeros give a negative zero. */
void kvt_PtpTimeStampAdd(kvt_TimeStampS *result, const kvt_TimeStampS *a, const kvt_TimeStampS *b);

/* result = a - b (a plus b with its sign flipped). */
void kvt_PtpTimeStampSub(kvt_TimeStampS *result, const kvt_TimeStampS *a, const kvt_TimeStampS *b);

/* |a| - |b| of two magnitudes (sign bits ignored): the signed difference. */
void kvt_PtpTimeStampMagnitudeSub(kvt_TimeStampS *result, const kvt_TimeStampS *p, const kvt_TimeStampS *q);

/* result = x / divisor. Seconds above 32 bits are traced and a divisor of 0
 * reported; both write KVT_PTP_TIMESTAMP_ERROR. The remainder of the seconds
 * adds 10^9 / |divisor| rounded per second left over; the nanoseconds are not
 * renormalised. */
void divTime(kvt_TimeStampS *result, const kvt_TimeStampS *x, int32_t divisor);

/* result = x * factor for a factor 0..0xFFFF (else reported and
 * KVT_PTP_TIMESTAMP_ERROR); the result carries the sign of x. */
void kvt_PtpTimeStampMul(kvt_TimeStampS *result, const kvt_TimeStampS *x, uint32_t factor);

/* Flips the sign bit in place. */
void kvt_PtpTimeStampNegate(kvt_TimeStampS *ts);

/* 1 when the sign bit is set (a negative zero included), else 0; NULL gives 0. */
uint32_t kvt_PtpTimeStampIsNegative(const kvt_TimeStampS *ts);

/* TRUE only when all three words are 0 (a negative zero is not zero). */
kvt_BooleanE kvt_PtpTimeStampIsZero(const kvt_TimeStampS *ts);

/* (a / b - 1) x 10^9 from the low seconds words and nanoseconds. *overflow
 * (may be NULL) is 1 when the result was clamped to 0x7FFFFFFF / 0x80000000
 * or b is zero. */
int32_t kvt_PtpTimeStampRatioPpb(const kvt_TimeStampS *a, const kvt_TimeStampS *b, uint32_t *overflow);

/* Sum of the magnitudes, sign bits ignored; the result is positive. */
void kvt_PtpTimeStampAddUnsigned(kvt_TimeStampS *result, const kvt_TimeStampS *a, const kvt_TimeStampS *b);

/* ---- Conversions ----------------------------------------------------------- */

/* Time stamp to scaled nanoseconds. Seconds above 281,474 are traced and
 * refused with KVT_PARAMETER_INVALID and a zero output. A magnitude that does
 * not fit the signed 64-bit interval comes out as the matching extreme
 * (too large, or the most negative value). */
kvt_StatusE kvt_PtpConvTimeStampToTimeInterval(const kvt_TimeStampS *pInTimeStamp, kvt_TimeIntervalT *pOutTimeInterval);

/* Scaled nanoseconds to a time stamp, rounded half up to the nanosecond;
 * never a negative zero. */
kvt_StatusE kvt_PtpConvTimeIntervalToTimeStamp(const kvt_TimeIntervalT *pInTimeInterval, kvt_TimeStampS *pOutTimeStamp);

/* The engine's current data set as reported; a time out of range comes out
 * as 0. */
kvt_StatusE kvt_PtpCurrentDsConvert(const kvt_PtpCurrentDsIntS *pIn, kvt_PtpCurrentDsS *pOut);

/* ---- Intervals --------------------------------------------------------------- */

kvt_TimeIntervalT kvt_PtpTimeIntervalAdd(kvt_TimeIntervalT a, kvt_TimeIntervalT b);
kvt_TimeIntervalT kvt_PtpTimeIntervalSub(kvt_TimeIntervalT a, kvt_TimeIntervalT b);
kvt_TimeIntervalT kvt_PtpTimeIntervalNegate(kvt_TimeIntervalT a);
kvt_TimeIntervalT kvt_PtpTimeIntervalRShift(kvt_TimeIntervalT a, uint8_t n);

/* 0 zero, 1 positive, 2 the most positive value, -1 negative, -2 the most
 * negative value. */
int kvt_PtpTimeIntervalSign(kvt_TimeIntervalT a);

/* FALSE for either extreme (and for NULL). */
kvt_BooleanE kvt_PtpTimeIntervalIsValid(const kvt_TimeIntervalT *a);

/* ---- Message intervals ------------------------------------------------------- */

/* Packets per second (negative: seconds per packet) to a log2 interval. */
int8_t kvt_PtpPpsToLog2Interval(int16_t rate);
int8_t kvt_PtpSecondsPerPktToLog2Interval(int16_t secondsPerPkt);
int32_t kvt_PtpLog2IntervalToPps(int8_t log2Interval);
/* count per second scaled to count per interval; shifts of 32 or more give 0. */
uint32_t kvt_PtpLog2IntervalScale(int8_t log2Interval, uint16_t count);

/* ---- CRC-32 (IEEE 802.3) ------------------------------------------------------- */
uint32_t kvt_PtpCrc32(const void *data, int16_t length);

/* ---- Text ---------------------------------------------------------------------- */

/* Size of the text of kvt_PtpTimestampToStr for a normalised stamp. */
constexpr uint32_t KVT_PTP_TIMESTAMP_STR_LEN = 21;

/* "%10lu:%9lu" of the low seconds word and the nanoseconds; a negative stamp
 * gets '-' before its seconds. At most bufSize bytes are written, the
 * terminator included (the text is cut to fit). Returns buf, or "" when buf
 * is NULL or bufSize 0. */
const char *kvt_PtpTimestampToStr(const kvt_TimeStampS *ts, char *buf, uint32_t bufSize = KVT_PTP_TIMESTAMP_STR_LEN);

/* Traces "Stream %u: %s: %c%u.%09u" under the module's levels. */
void kvt_PtpTraceTimeStamp(kvt_TraceModIdT modId, kvt_TraceLevelT level, uint32_t streamHandle, const char *text,
                           const kvt_TimeStampS *ts);

#endif
