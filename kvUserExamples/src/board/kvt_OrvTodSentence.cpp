/* Time-of-day sentences of the board. */
#include "kvt_OrvTodSentence.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

namespace {

// A ZDA sentence built here has its '*' at index 30, and a two-digit fraction such as ".00" after
// the seconds would move it to 33. The upper bound also limits the scan, so at most 38 characters
// are examined.
constexpr size_t STAR_FIRST = 2;
constexpr size_t STAR_LAST = 37;

bool breakDown(uint64_t seconds, struct tm *tm)
{
    // A larger value would turn negative in the signed time_t. gmtime_r itself fails when the year
    // does not fit an int, so both formatters depend on this result before using tm.
    if (seconds > static_cast<uint64_t>(INT64_MAX))
        return false;
    const time_t t = static_cast<time_t>(seconds);
    return gmtime_r(&t, tm) != nullptr;
}

/* Index of the '*' that ends the checked part, or -1. */
long starIndex(const char *s)
{
    // The first '*' decides: one at index 1 gives -1 even if another follows within the range.
    const size_t n = strnlen(s, STAR_LAST + 1);
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '*')
            return i >= STAR_FIRST ? static_cast<long>(i) : -1;
    }
    return -1;
}

// XOR of the characters strictly between '$' and '*', which is why the loop starts at 1 and stops
// before star.
uint8_t checksum(const char *s, long star)
{
    uint8_t c = 0;
    for (long i = 1; i < star; ++i)
        c ^= static_cast<uint8_t>(s[i]);
    return c;
}

/* The checked sentence's '*' index, or -1 after the failure trace. */
long checkedStar(const char *fn, const char *s)
{
    if (s == nullptr || s[0] != '$') {
        KVT_TRACE_ALWAYS_RATED("%s():NULL NMEA string pointer or invalid NMEA start character", kvt_W(fn));
        return -1;
    }
    const long star = starIndex(s);
    if (star < 0)
        KVT_TRACE_ALWAYS_RATED("%s: Invalid NMA_ZDA string", kvt_W(fn));
    return star;
}

// Days from 1970-01-01 in the Gregorian calendar. The year is counted from March, so a leap day
// falls at its end and needs no special case. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy
// 306 and doe 135080; 4 * 146097 + 135080 - 719468 = 0.
constexpr int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted by 399 to round down: year -1
    // belongs to era -1.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}
static_assert(daysFromCivil(1970, 1, 1) == 0);
static_assert(daysFromCivil(2000, 3, 1) == 11017);

} // namespace

// Only the seconds go into the sentence; nsec is not used. 951868800 seconds, midnight of 1 March
// 2000, give "T100000003012000Z0000". The month stands before the day here, the reverse of the ZDA
// order.
kvt_StatusE kvt_get_tod_din_T1_format(const kvt_OrvTsuTimestampS *ts, char *buf, int32_t len)
{
    if (ts == nullptr || buf == nullptr || len <= 0) {
        kvt_TraceAlways("kvt_get_tod_din_T1_format: Error wrong input parameters, ts=%p,tod_buf=%p,tod_len=%d",
                        kvt_W(ts), kvt_W(buf), kvt_W(len));
        return KVT_ERROR;
    }
    struct tm tm{};
    if (!breakDown((static_cast<uint64_t>(ts->secHi) << 32) + ts->secLo, &tm)) {
        kvt_TraceAlways("kvt_get_tod_din_T1_format: Error converting timestamp into broken-down time");
        return KVT_ERROR;
    }
    char text[KVT_ORV_TOD_BUF_LEN];
    snprintf(text, sizeof text, "T1%02d%02d%02d%02d%02d%04dZ0000", tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_year + 1900);
    // The copy is bounded by the caller's len; 22 bytes hold the whole sentence and its
    // terminator.
    snprintf(buf, static_cast<size_t>(len), "%s", text);
    kvt_TraceLog(KVT_TRACE_MOD_TSU, 2, "kvt_get_tod_din_T1_format: %s", kvt_W(buf));
    return KVT_OK;
}

// The sentence is first built up to its '*', then kvt_compute_nmea_chksum completes it in the
// local buffer. The caller's buf is written only after that succeeds, and needs 36 bytes for the
// full sentence.
kvt_StatusE kvt_get_tod_din_NMEA_format(const kvt_U64S *sec, char *buf, int32_t len)
{
    if (sec == nullptr || buf == nullptr || len <= 0) {
        kvt_TraceAlways("kvt_get_tod_din_NMEA_format: Error wrong input parameters, ts=%p,tod_buf=%p,tod_len=%d",
                        kvt_W(sec), kvt_W(buf), kvt_W(len));
        return KVT_ERROR;
    }
    struct tm tm{};
    if (!breakDown(kvt_U64ToNative(*sec), &tm)) {
        kvt_TraceAlways("kvt_get_tod_din_NMEA_format: Error converting timestamp into broken-down time");
        return KVT_ERROR;
    }
    char text[KVT_ORV_TOD_BUF_LEN];
    snprintf(text, sizeof text, "%s,%02d%02d%02d,%02d,%02d,%04d,%02d,%02d*", "$GPZDA", tm.tm_hour, tm.tm_min,
             tm.tm_sec, tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, 0, 0);
    if (kvt_compute_nmea_chksum(text, sizeof text) != KVT_OK)
        return KVT_ERROR;
    snprintf(buf, static_cast<size_t>(len), "%s", text);
    kvt_TraceLog(KVT_TRACE_MOD_TSU, 2, "kvt_get_tod_din_NMEA_format: %s", kvt_W(buf));
    return KVT_OK;
}

// Works in place and overwrites whatever followed the '*'. For a '*' at index 30 the buffer must
// hold at least 36 bytes: 31 up to and including the '*', two digits, CR, LF and the terminator.
kvt_StatusE kvt_compute_nmea_chksum(char *sentence, size_t size)
{
    const long star = checkedStar("kvt_compute_nmea_chksum", sentence);
    if (star < 0)
        return KVT_ERROR;
    /* "XX\r\n" and the terminator after the '*'. */
    if (static_cast<size_t>(star) + 6 > size) {
        KVT_TRACE_ALWAYS_RATED("%s: Invalid NMA_ZDA string", kvt_W("kvt_compute_nmea_chksum"));
        return KVT_ERROR;
    }
    snprintf(sentence + star + 1, size - static_cast<size_t>(star) - 1, "%02X\r\n", checksum(sentence, star));
    return KVT_OK;
}

// Recomputes the checksum and compares it as text with upper-case hex digits, the form
// kvt_compute_nmea_chksum writes. Characters after the two digits are not examined, so the line
// end may be absent.
kvt_StatusE kvt_verify_nmea_chksum(const char *sentence)
{
    const long star = checkedStar("kvt_verify_nmea_chksum", sentence);
    if (star < 0)
        return KVT_ERROR;
    // Makes sure both digits exist before they are read, since the text may end right after the
    // '*'.
    if (strnlen(sentence + star + 1, 2) < 2)
        return KVT_ERROR;
    char want[3];
    snprintf(want, sizeof want, "%02X", checksum(sentence, star));
    return sentence[star + 1] == want[0] && sentence[star + 2] == want[1] ? KVT_OK : KVT_ERROR;
}

// Fixed field widths split the run of digits, and the first two characters are skipped without
// being compared with "T1". KVT_OK means that at least one field was converted; fields not reached
// keep the caller's values, so initialise info and check its ranges afterwards, as
// OrvConvertUtcToSeconds does.
kvt_StatusE OrvParseTodT1String(const char *text, kvt_OrvTodInfoS *info)
{
    if (text == nullptr || info == nullptr) {
        KVT_TRACE_ALWAYS_RATED("%s(): NULL pointer ", kvt_W("OrvParseTodT1String"));
        return KVT_ERROR;
    }
    const int n = sscanf(text, "%*2s%2d%2d%2d%2d%2d%4d", &info->hour, &info->min, &info->sec, &info->month,
                         &info->day, &info->year);
    return n > 0 ? KVT_OK : KVT_ERROR;
}

kvt_StatusE OrvParseTodNmeaString(const char *text, kvt_OrvTodInfoS *info)
{
    if (text == nullptr || info == nullptr) {
        KVT_TRACE_ALWAYS_RATED("%s(): NULL pointer ", kvt_W("OrvParseTodNmeaString"));
        return KVT_ERROR;
    }
    int n = 0;
    // The two formats differ only in what they skip after the seconds: ".00," takes four
    // characters, a plain comma one. "$GPZDA,123519.00,04,07,2002" gives 12:35:19, day 4, month 7,
    // year 2002.
    if (strchr(text, '.') != nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 4, "%s(): parsing timestr with dot notation", kvt_W("OrvParseTodNmeaString"));
        n = sscanf(text, "%*7s%2d%2d%2d%*4c%2d%*c%2d%*c%4d", &info->hour, &info->min, &info->sec, &info->day,
                   &info->month, &info->year);
    } else {
        kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 4, "%s(): parsing timestr without dot notation",
                     kvt_W("OrvParseTodNmeaString"));
        n = sscanf(text, "%*7s%2d%2d%2d%*c%2d%*c%2d%*c%4d", &info->hour, &info->min, &info->sec, &info->day,
                   &info->month, &info->year);
    }
    return n > 0 ? KVT_OK : KVT_ERROR;
}

// The checksum is verified before parsing, so a sentence that fails it leaves info unchanged.
kvt_StatusE OrvParseTodNmeaChecked(const char *text, kvt_OrvTodInfoS *info)
{
    if (text == nullptr || info == nullptr || kvt_verify_nmea_chksum(text) != KVT_OK) {
        KVT_TRACE_ALWAYS_RATED("%s(): NULL pointer or NMEA checksum verification failure", kvt_W("OrvParseTodNmeaChecked"));
        return KVT_ERROR;
    }
    return OrvParseTodNmeaString(text, info);
}

// The lower year bound keeps the result of OrvConvertUtcToSeconds from going negative before its
// cast to unsigned. Second 60 is let through, which admits a leap second.
kvt_StatusE OrvCheckDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second)
{
    if (year < 1970 || year > 2050 || month < 1 || month > 12 || day < 1 || day > 31)
        return KVT_ERROR;
    if (day == 31 && (month == 4 || month == 6 || month == 9 || month == 11))
        return KVT_ERROR;
    if (month == 2 && day > 29)
        return KVT_ERROR;
    if (hour < 0 || hour > 24 || minute < 0 || minute > 60 || second < 0 || second > 60)
        return KVT_ERROR;
    return KVT_OK;
}

kvt_StatusE OrvConvertUtcToSeconds(const kvt_OrvTodInfoS *info, kvt_U64S *seconds)
{
    if (seconds == nullptr || info == nullptr ||
        OrvCheckDateTime(info->year, info->month, info->day, info->hour, info->min, info->sec) != KVT_OK) {
        KVT_TRACE_ALWAYS_RATED("OrvConvertUtcToSeconds():timestamp pointer is NULL or CheckDateTime failed year=%04d mon=%02d day=%02d hour=%02d min=%02d sec=%02d",
                        kvt_W(info != nullptr ? info->year : 0), kvt_W(info != nullptr ? info->month : 0),
                        kvt_W(info != nullptr ? info->day : 0), kvt_W(info != nullptr ? info->hour : 0),
                        kvt_W(info != nullptr ? info->min : 0), kvt_W(info != nullptr ? info->sec : 0));
        return KVT_ERROR;
    }
    // The 64-bit operands keep the products from overflowing 32 bits. Midnight of 1 March 2000
    // gives 11017 * 86400 = 951868800, and 23:59:60 gives the same value as 00:00:00 of the next
    // day.
    const int64_t epoch = daysFromCivil(info->year, info->month, info->day) * 86400 + int64_t{info->hour} * 3600 +
                          int64_t{info->min} * 60 + info->sec;
    *seconds = kvt_U64FromNative(static_cast<uint64_t>(epoch));
    kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 3, "%s(): epochSecs=0x%llx ts->high=%d ts->low=%d ",
                 kvt_W("OrvConvertUtcToSeconds"), kvt_W(static_cast<uint64_t>(epoch)), kvt_W(seconds->hi),
                 kvt_W(seconds->lo));
    return KVT_OK;
}

// Returns a pointer into the caller's text, not a copy. If the text was allocated, keep the
// original pointer for freeing it.
char *kvt_str_ltrim(char *text)
{
    if (text == nullptr)
        return nullptr;
    // The cast matters because isspace is undefined for negative char values.
    while (*text != '\0' && isspace(static_cast<unsigned char>(*text)))
        ++text;
    return text;
}

// Shortens the string by writing terminators into it, so the text must be writable.
char *kvt_str_rtrim(char *text)
{
    if (text == nullptr)
        return nullptr;
    size_t n = strlen(text);
    while (n > 0 && isspace(static_cast<unsigned char>(text[n - 1])))
        text[--n] = '\0';
    return text;
}

char *kvt_str_trim(char *text)
{
    // NULL passes through both calls. A text of only white space becomes the empty string at its
    // old terminator.
    return kvt_str_rtrim(kvt_str_ltrim(text));
}
