/* Time-of-day sentences of the board: the T1 sentence that names a second
 * ("T1hhmmssMMDDYYYYZ0000", 21 characters, no line end) and the NMEA ZDA
 * sentence ("$GPZDA,hhmmss,DD,MM,YYYY,00,00*CS" and CR LF, 35 characters),
 * their parsers, the NMEA checksum, the UTC date check and conversion to
 * POSIX seconds, and the text trimmers. */
#ifndef KVT_ORV_TOD_SENTENCE_H
#define KVT_ORV_TOD_SENTENCE_H

#include <cstddef>
#include <cstdint>

#include "kvt_Status.h"
#include "kvt_U64.h"

/* PHC time latched at a PPS edge. */
struct kvt_OrvTsuTimestampS {
    uint32_t secHi;
    uint32_t secLo;
    uint32_t nsec;
};

/* Broken-down UTC time. */
struct kvt_OrvTodInfoS {
    int32_t sec;
    int32_t min;
    int32_t hour;
    int32_t day;   /* 1..31 */
    int32_t month; /* 1..12 */
    int32_t year;  /* four digits */
};

constexpr uint32_t KVT_ORV_TOD_BUF_LEN = 64;    /* working buffer of every sentence */
constexpr uint32_t KVT_ORV_TOD_T1_LEN = 21;
constexpr uint32_t KVT_ORV_TOD_ZDA_LEN = 35;
constexpr uint32_t KVT_ORV_TOD_MIN_LEN = 17;    /* a shorter sentence is no sentence */

/* The T1 sentence of the time's seconds into buf (at most len bytes with
 * the terminator). KVT_ERROR for NULL, len <= 0 or a time that does not
 * break down. */
kvt_StatusE kvt_get_tod_din_T1_format(const kvt_OrvTsuTimestampS *ts, char *buf, int32_t len);
/* The ZDA sentence with its checksum and CR LF. Same refusals. */
kvt_StatusE kvt_get_tod_din_NMEA_format(const kvt_U64S *sec, char *buf, int32_t len);

/* Writes "%02X\r\n" of the checksum right after the first '*' of the
 * sentence, which lives in a buffer of size bytes. KVT_ERROR when the text
 * does not begin with '$', has no '*' at index 2..37, or the buffer has no
 * room for the checksum, the line end and the terminator. */
kvt_StatusE kvt_compute_nmea_chksum(char *sentence, size_t size);
/* KVT_OK when the two characters after the '*' are the checksum. */
kvt_StatusE kvt_verify_nmea_chksum(const char *sentence);

kvt_StatusE OrvParseTodT1String(const char *text, kvt_OrvTodInfoS *info);
kvt_StatusE OrvParseTodNmeaString(const char *text, kvt_OrvTodInfoS *info);
kvt_StatusE OrvParseTodNmeaChecked(const char *text, kvt_OrvTodInfoS *info);

/* KVT_OK when every field is in range (see the date rules), else KVT_ERROR. */
kvt_StatusE OrvCheckDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second);
/* POSIX seconds of the broken-down UTC time as {hi, lo}. */
kvt_StatusE OrvConvertUtcToSeconds(const kvt_OrvTodInfoS *info, kvt_U64S *seconds);

/* Leading white space skipped; trailing white space cut in place; both. */
char *kvt_str_ltrim(char *text);
char *kvt_str_rtrim(char *text);
char *kvt_str_trim(char *text);

#endif
