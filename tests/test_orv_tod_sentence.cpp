/* Time-of-day sentences: T1 and ZDA formats, the NMEA checksum with its
 * buffer size, the parsers, the date check and the conversion to POSIX
 * seconds, and the trimmers. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvt_OrvTodSentence.h"

namespace {

// The layout is T1, then hhmmss, mmddyyyy, Z and 0000, so 1700000000 (14 November 2023, 22:13:20)
// gives T1 221320 11142023 Z0000. The month comes before the day, the reverse of ZDA.
TEST(OrvTodSentence, T1OfASecond)
{
    const struct {
        uint64_t seconds;
        const char *want;
    } cases[] = {
        {1700000000ULL, "T122132011142023Z0000"},
        {1735689599ULL, "T123595912312024Z0000"}, /* 2024-12-31 23:59:59 */
        {0ULL, "T100000001011970Z0000"},
        {951782400ULL, "T100000002292000Z0000"}, /* 29 February 2000 */
    };
    for (const auto &c : cases) {
        // The timestamp holds the seconds as two 32-bit halves, high half first. The third member
        // is 999999999 and must not round the time up: 1735689599 still prints 23:59:59 and not
        // the new year.
        const kvt_OrvTsuTimestampS ts{static_cast<uint32_t>(c.seconds >> 32), static_cast<uint32_t>(c.seconds),
                                      999999999};
        char buf[KVT_ORV_TOD_BUF_LEN];
        ASSERT_EQ(kvt_get_tod_din_T1_format(&ts, buf, sizeof buf), KVT_OK);
        EXPECT_STREQ(buf, c.want);
        // The constant counts 2 + 6 + 8 + 1 + 4 = 21 characters and leaves out the terminator.
        EXPECT_EQ(strlen(buf), KVT_ORV_TOD_T1_LEN);
    }
}

TEST(OrvTodSentence, FormattersRefuseBadArgumentsAndCutToTheCallersLength)
{
    const kvt_OrvTsuTimestampS ts{0, 1700000000, 0};
    char buf[KVT_ORV_TOD_BUF_LEN];
    EXPECT_EQ(kvt_get_tod_din_T1_format(nullptr, buf, sizeof buf), KVT_ERROR);
    EXPECT_EQ(kvt_get_tod_din_T1_format(&ts, nullptr, sizeof buf), KVT_ERROR);
    EXPECT_EQ(kvt_get_tod_din_T1_format(&ts, buf, 0), KVT_ERROR);
    EXPECT_EQ(kvt_get_tod_din_T1_format(&ts, buf, -5), KVT_ERROR);
    // The length includes the terminator, so 6 keeps five characters. The cut counts as success,
    // so the result alone does not tell a caller that the sentence is whole.
    ASSERT_EQ(kvt_get_tod_din_T1_format(&ts, buf, 6), KVT_OK);
    EXPECT_STREQ(buf, "T1221");
    // A seconds count of 2^64 - 1 is refused outright, not cut.
    const kvt_OrvTsuTimestampS far{0xFFFFFFFFu, 0xFFFFFFFFu, 0};
    EXPECT_EQ(kvt_get_tod_din_T1_format(&far, buf, sizeof buf), KVT_ERROR);
    const kvt_U64S sec{0, 1700000000};
    EXPECT_EQ(kvt_get_tod_din_NMEA_format(&sec, buf, 0), KVT_ERROR);
    EXPECT_EQ(kvt_get_tod_din_NMEA_format(nullptr, buf, sizeof buf), KVT_ERROR);
}

TEST(OrvTodSentence, ZdaOfASecondWithItsChecksum)
{
    const kvt_U64S sec{0, 1700000000};
    char buf[KVT_ORV_TOD_BUF_LEN];
    ASSERT_EQ(kvt_get_tod_din_NMEA_format(&sec, buf, sizeof buf), KVT_OK);
    // ZDA puts the day before the month. The two digits after '*' are the XOR of the characters
    // between '$' and '*', in hexadecimal.
    EXPECT_STREQ(buf, "$GPZDA,221320,14,11,2023,00,00*4E\r\n");
    // Here the constant covers the line end too: 30 characters before the '*', 3 for it and its
    // digits, 2 for CR and LF, 35 in all.
    EXPECT_EQ(strlen(buf), KVT_ORV_TOD_ZDA_LEN);
    EXPECT_EQ(kvt_verify_nmea_chksum(buf), KVT_OK);
    std::string changed = buf;
    // Index 8 is the second hour digit. Turning '2' into '3' flips one bit, so the sum becomes 4F
    // and no longer matches the 4E in the text.
    changed[8] = '3';
    EXPECT_EQ(kvt_verify_nmea_chksum(changed.c_str()), KVT_ERROR);
    std::string lower = buf;
    lower[32] = 'e';
    EXPECT_EQ(kvt_verify_nmea_chksum(lower.c_str()), KVT_ERROR) << "the comparison is case-sensitive";
}

TEST(OrvTodSentence, ChecksumWriterTakesTheBufferSize)
{
    char exact[] = "$AB*\0\0\0\0\0";   /* '*' at 3: 3 + 6 = 9 bytes needed; the array has 10 */
    ASSERT_EQ(kvt_compute_nmea_chksum(exact, 9), KVT_OK);
    // 'A' is 0x41 and 'B' is 0x42, so their XOR is 0x03; the leading zero has to be written as
    // well.
    EXPECT_STREQ(exact, "$AB*03\r\n");
    char tight[] = "$AB*\0\0\0\0";
    // The terminator would land at index 8, one past the 8 bytes stated, so the call must fail
    // before it writes the first digit.
    EXPECT_EQ(kvt_compute_nmea_chksum(tight, 8), KVT_ERROR);
    EXPECT_STREQ(tight, "$AB*") << "nothing written past a short buffer";
    char noDollar[16] = "AB*";
    EXPECT_EQ(kvt_compute_nmea_chksum(noDollar, sizeof noDollar), KVT_ERROR);
    // A '*' straight after the '$' leaves nothing to sum, which is an error and not a checksum of
    // 00.
    char starTooEarly[16] = "$*AB";
    EXPECT_EQ(kvt_compute_nmea_chksum(starTooEarly, sizeof starTooEarly), KVT_ERROR);
    // The 64 bytes leave ample room, so it is the missing '*' alone that makes this fail.
    char noStar[64] = "$GPZDA,221320,14,11,2023,00,00,000000000";
    EXPECT_EQ(kvt_compute_nmea_chksum(noStar, sizeof noStar), KVT_ERROR);
    EXPECT_EQ(kvt_compute_nmea_chksum(nullptr, 10), KVT_ERROR);
    EXPECT_EQ(kvt_verify_nmea_chksum("$AB*"), KVT_ERROR) << "no checksum digits";
    EXPECT_EQ(kvt_verify_nmea_chksum("$AB*0"), KVT_ERROR);
    EXPECT_EQ(kvt_verify_nmea_chksum(nullptr), KVT_ERROR);
}

TEST(OrvTodSentence, ParsersReadTheFieldsAndKeepWhatTheyDoNotRead)
{
    kvt_OrvTodInfoS t1{};
    ASSERT_EQ(OrvParseTodT1String("T122132011142023Z0000", &t1), KVT_OK);
    EXPECT_EQ(t1.hour, 22);
    EXPECT_EQ(t1.min, 13);
    EXPECT_EQ(t1.sec, 20);
    EXPECT_EQ(t1.month, 11);
    EXPECT_EQ(t1.day, 14);
    EXPECT_EQ(t1.year, 2023);
    kvt_OrvTodInfoS a{}, b{};
    ASSERT_EQ(OrvParseTodNmeaString("$GPZDA,221320,14,11,2023,00,00*4E\r\n", &a), KVT_OK);
    // The added ".00" changes the sum by 0x2E ^ 0x30 ^ 0x30 = 0x2E, which turns 4E into 60. The
    // parsed fields must come out the same as without the fraction.
    ASSERT_EQ(OrvParseTodNmeaString("$GPZDA,221320.00,14,11,2023,00,00*60\r\n", &b), KVT_OK);
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(a.day, 14);
    EXPECT_EQ(a.month, 11);
    EXPECT_EQ(a.year, 2023);
    // The members run sec, min, hour, day, month, year. Each starts with a different value, which
    // shows whether it was overwritten.
    kvt_OrvTodInfoS partial{1, 2, 3, 4, 5, 6};
    // Two fields are enough for success, so KVT_OK does not prove that all six were set. 08 and 09
    // must be read as decimal, since neither is a valid octal number.
    ASSERT_EQ(OrvParseTodT1String("T10809", &partial), KVT_OK);
    EXPECT_EQ(partial.hour, 8);
    EXPECT_EQ(partial.min, 9);
    EXPECT_EQ(partial.sec, 1) << "a field after the last one read keeps its value";
    EXPECT_EQ(partial.year, 6);
    EXPECT_EQ(OrvParseTodT1String("", &partial), KVT_ERROR);
    EXPECT_EQ(OrvParseTodT1String("T1xx", &partial), KVT_ERROR);
    EXPECT_EQ(OrvParseTodT1String(nullptr, &partial), KVT_ERROR);
    EXPECT_EQ(OrvParseTodNmeaString("$GPZDA,", &partial), KVT_ERROR);
    EXPECT_EQ(OrvParseTodNmeaChecked("$GPZDA,221320,14,11,2023,00,00*4E\r\n", &a), KVT_OK);
    EXPECT_EQ(OrvParseTodNmeaChecked("$GPZDA,221320,14,11,2023,00,00*4F\r\n", &a), KVT_ERROR);
}

TEST(OrvTodSentence, DateCheck)
{
    // February is allowed 29 days whatever the year, so 2023-02-29 passes and 2023-02-30 fails.
    // The time limits are loose at the top: 24:60:60 passes, while hour 25 and minute 61 fail.
    const struct {
        int y, mo, d, h, mi, s;
        kvt_StatusE want;
    } cases[] = {
        {2023, 1, 15, 0, 0, 0, KVT_OK},    {2023, 4, 31, 0, 0, 0, KVT_ERROR}, {2023, 2, 30, 0, 0, 0, KVT_ERROR},
        {2023, 2, 29, 0, 0, 0, KVT_OK},    {2051, 1, 1, 0, 0, 0, KVT_ERROR},  {1969, 12, 31, 0, 0, 0, KVT_ERROR},
        {2023, 1, 1, 25, 0, 0, KVT_ERROR}, {2023, 1, 1, 24, 60, 60, KVT_OK},  {2023, 13, 1, 0, 0, 0, KVT_ERROR},
        {2023, 0, 1, 0, 0, 0, KVT_ERROR},  {2023, 6, 31, 0, 0, 0, KVT_ERROR}, {2023, 12, 31, 23, 59, 59, KVT_OK},
        {2023, 1, 0, 0, 0, 0, KVT_ERROR},  {2023, 1, 1, -1, 0, 0, KVT_ERROR}, {2023, 1, 1, 0, 61, 0, KVT_ERROR},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OrvCheckDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s), c.want) << c.y << "-" << c.mo << "-" << c.d;
}

TEST(OrvTodSentence, UtcToPosixSeconds)
{
    // Times past the end of a day carry over: 23:59:60 and 24:00:00 on 31 December 2024 both give
    // 1735689600, the start of 2025.
    const struct {
        kvt_OrvTodInfoS t;
        uint64_t want;
    } cases[] = {
        {{0, 0, 0, 1, 1, 2000}, 946684800ULL},   {{0, 0, 0, 15, 1, 2023}, 1673740800ULL},
        {{0, 0, 0, 28, 2, 2023}, 1677542400ULL}, {{0, 0, 0, 1, 3, 2000}, 951868800ULL},
        {{20, 13, 22, 14, 11, 2023}, 1700000000ULL},
        {{0, 0, 0, 29, 2, 2023}, 1677628800ULL}, /* rolls into 1 March */
        {{60, 59, 23, 31, 12, 2024}, 1735689600ULL},
        {{0, 0, 24, 31, 12, 2024}, 1735689600ULL},
    };
    for (const auto &c : cases) {
        kvt_U64S out{};
        ASSERT_EQ(OrvConvertUtcToSeconds(&c.t, &out), KVT_OK);
        EXPECT_EQ(kvt_U64ToNative(out), c.want);
    }
    const kvt_OrvTodInfoS bad[] = {{0, 0, 0, 31, 4, 2023}, {0, 0, 0, 30, 2, 2023}, {0, 0, 0, 1, 1, 2051}, {0, 0, 25, 1, 1, 2023}};
    for (const auto &b : bad) {
        // The 7s are markers: a refused time must leave the caller's value alone.
        kvt_U64S out{7, 7};
        EXPECT_EQ(OrvConvertUtcToSeconds(&b, &out), KVT_ERROR);
        EXPECT_EQ(out.lo, 7u);
    }
    EXPECT_EQ(OrvConvertUtcToSeconds(&cases[0].t, nullptr), KVT_ERROR);
    EXPECT_EQ(OrvConvertUtcToSeconds(nullptr, nullptr), KVT_ERROR);
}

TEST(OrvTodSentence, Trimmers)
{
    char a[] = "  \t eth0 \r\n";
    EXPECT_STREQ(kvt_str_trim(a), "eth0");
    // With nothing but blanks, trimming must stop at the ends of the string and give an empty one.
    char b[] = "   ";
    EXPECT_STREQ(kvt_str_trim(b), "");
    // An empty string has no last character to look at, so trimming from the right must cope with
    // length 0.
    char c[] = "";
    EXPECT_STREQ(kvt_str_rtrim(c), "");
    char d[] = " x";
    EXPECT_STREQ(kvt_str_ltrim(d), "x");
    EXPECT_EQ(kvt_str_trim(nullptr), nullptr);
}

} // namespace
