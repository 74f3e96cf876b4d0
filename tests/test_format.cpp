/*
 * Checks kvt_FormatWords, which expands a printf-style format into a bounded buffer, taking its
 * arguments from an array of six words. The helper fmt packs the words and returns the text, for
 * tests that compare only short output. The tests on wide fields and on truncation call the
 * function themselves, because they also look at the returned length and at what is left when the
 * text is cut.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "kvt.h"

namespace {

std::string fmt(const char *f, kvt_WordT a1 = 0, kvt_WordT a2 = 0, kvt_WordT a3 = 0, kvt_WordT a4 = 0,
                kvt_WordT a5 = 0, kvt_WordT a6 = 0)
{
    const kvt_WordT w[6] = {a1, a2, a3, a4, a5, a6};
    char buf[256];
    kvt_FormatWords(buf, sizeof buf, f, w);
    return buf;
}

TEST(FormatWords, ConversionsReadTheWordAsTheirOwnType)
{
    // A length modifier narrows the word before it is printed: %hhd keeps the low byte of 0x1FF,
    // 0xFF, which is -1 when signed, and %hu keeps 0x2345 of 0x12345, which is 9029.
    struct Case {
        const char *format;
        kvt_WordT word;
        const char *expected;
    } cases[] = {
        {"%d", kvt_W(-5), "-5"},
        {"%d", 0x1234567800000007ULL, "7"}, /* %d reads the low 32 bits only */
        {"%u", kvt_W(-1), "4294967295"},
        {"%x", 0xABCDEF0012345678ULL, "12345678"},
        {"%lx", 0xABCDEF0012345678ULL, "abcdef0012345678"},
        {"%lld", kvt_W(LLONG_MIN), "-9223372036854775808"},
        {"%hhd", 0x1FF, "-1"},
        {"%hu", 0x12345, "9029"},
        {"%5d|", 42, "   42|"},
        {"%-4d|", 7, "7   |"},
        {"%08X", 0xBEEF, "0000BEEF"},
        {"%c", 'A', "A"},
        {"%s", kvt_W("text"), "text"},
        {"%.2s", kvt_W("text"), "te"},
        {"%s", 0, "(null)"},
        {"100%%", 0, "100%"},
        {"%y", 1, "%y"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fmt(c.format, c.word), c.expected) << c.format;
}

TEST(FormatWords, StarWidthTakesAWordAndConversionsPastSixReadZero)
{
    EXPECT_EQ(fmt("%*d|", 4, 9), "   9|");
    // The seventh conversion has no word left and prints 0 instead of reading past the array.
    EXPECT_EQ(fmt("%d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6), "1 2 3 4 5 6 0");
}

TEST(FormatWords, WideStarFieldsAreWrittenWhole)
{
    /* Fields wider than the conversion's scratch space: every byte up to the
     * text that follows is the field's own (no stale bytes of the buffer). */
    struct Case {
        const char *format;
        kvt_WordT a1, a2, a3;
        std::string expected;
    } cases[] = {
        {"%*d|", 600, 7, 0, std::string(599, ' ') + "7|"},
        {"%-*d|", 600, 7, 0, "7" + std::string(599, ' ') + "|"},
        {"%*.*d|", 700, 3, 5, std::string(697, ' ') + "005|"},
        {"%.*s|", 2, kvt_W("text"), 0, "te|"},
    };
    for (const auto &c : cases) {
        const kvt_WordT w[6] = {c.a1, c.a2, c.a3, 0, 0, 0};
        char buf[1024];
        // The filler makes a padding byte that was counted but not written show up as Z in the
        // comparison.
        memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(kvt_FormatWords(buf, sizeof buf, c.format, w), static_cast<int>(c.expected.size())) << c.format;
        EXPECT_EQ(std::string(buf), c.expected) << c.format;
        /* Cut short: still terminated, the kept part exact. */
        char small[16];
        memset(small, 'Z', sizeof small);
        kvt_FormatWords(small, sizeof small, c.format, w);
        EXPECT_EQ(std::string(small), c.expected.substr(0, sizeof small - 1)) << c.format;
    }
}

TEST(FormatWords, NeverWritesThroughPercentN)
{
    int target = 77;
    EXPECT_EQ(fmt("a%nb", kvt_W(&target)), "ab");
    EXPECT_EQ(target, 77);
}

TEST(FormatWords, OutputIsBoundedAndTerminated)
{
    const kvt_WordT w[6] = {kvt_W("0123456789"), 0, 0, 0, 0, 0};
    char buf[8];
    memset(buf, 'x', sizeof buf);
    // The result is the untruncated length, 2 + 10 = 12, although only seven characters and the
    // terminator fit.
    EXPECT_EQ(kvt_FormatWords(buf, sizeof buf, "ab%s", w), 12);
    EXPECT_STREQ(buf, "ab01234");
    char wide[16];
    const kvt_WordT v[6] = {5, 0, 0, 0, 0, 0};
    EXPECT_EQ(kvt_FormatWords(wide, sizeof wide, "%600d", v), 600);
    EXPECT_EQ(strlen(wide), 15u);
    // A null format gives a negative result and leaves an empty string.
    EXPECT_LT(kvt_FormatWords(buf, sizeof buf, nullptr, w), 0);
    EXPECT_STREQ(buf, "");
}

} // namespace
