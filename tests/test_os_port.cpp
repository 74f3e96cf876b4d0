/*
 * Checks the wrappers for formatted printing, memory, strings, absolute value and errno at their
 * limits, such as cut output, null pointers, zero sizes and INT_MIN. Many formatting tests write
 * into a Guarded buffer, then compare the returned count and the stored text and check that the
 * bytes behind the buffer are unchanged. The formatters must return the number of characters
 * stored, not the number wanted, so that callers can add results up as offsets. Which destinations
 * osSprintf accepts is checked at compile time.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "kvt_LogMsgQ.h"
#include "kvt_OsPort.h"

namespace {

/* A destination followed by guard bytes that no call may touch. */
template <size_t N>
struct Guarded {
    char buf[N];
    char guard[16];
    // Neither array is zeroed or terminated, so a formatter that leaves out its terminator cannot
    // pass by luck.
    Guarded()
    {
        memset(buf, 'x', sizeof buf);
        memset(guard, 'G', sizeof guard);
    }
    bool guardIntact() const
    {
        for (char c : guard)
            if (c != 'G')
                return false;
        return true;
    }
};

// The 300 characters must exceed KVT_LOG_LINE_SIZE - 1, or the whole-line checks would cut
// nothing.
const std::string kLong(300, 'a');

TEST(OsSnprintf, CutsToTheSizeAndReportsWhatWasStored)
{
    struct Case {
        size_t size;
        const char *text;
        int expectedResult;
        const char *expectedText;
    } cases[] = {
        {16, "hello", 5, "hello"},
        {6, "hello", 5, "hello"},    /* exactly fits with its terminator */
        {5, "hello", 4, "hell"},     /* one short: cut */
        {1, "hello", 0, ""},
        {16, "", 0, ""},
    };
    for (const auto &c : cases) {
        Guarded<16> g;
        // The size passed may be smaller than the real 16 bytes. For "hello" with size 5 the
        // standard snprintf would return 5, the length wanted; here it must be 4, the length
        // stored.
        EXPECT_EQ(osSnprintf(g.buf, c.size, "%s", c.text), c.expectedResult) << c.size << " " << c.text;
        EXPECT_STREQ(g.buf, c.expectedText);
        EXPECT_TRUE(g.guardIntact());
    }

    Guarded<KVT_LOG_LINE_SIZE> line;
    EXPECT_EQ(osSnprintf(line.buf, sizeof line.buf, "%s", kLong.c_str()), KVT_LOG_LINE_SIZE - 1);
    EXPECT_EQ(strlen(line.buf), static_cast<size_t>(KVT_LOG_LINE_SIZE - 1));
    EXPECT_TRUE(line.guardIntact());
}

TEST(OsSnprintf, RefusesWhatItCannotFormat)
{
    Guarded<8> g;
    EXPECT_EQ(osSnprintf(g.buf, 0, "%s", "text"), 0); /* size 0 writes nothing */
    EXPECT_EQ(g.buf[0], 'x');
    EXPECT_LT(osSnprintf(nullptr, 8, "%d", 1), 0);
    EXPECT_EQ(osSnprintf(nullptr, 0, "%d", 1), 0);
    const char *noFormat = nullptr;
    EXPECT_LT(osSnprintf(g.buf, sizeof g.buf, noFormat), 0);
    EXPECT_TRUE(g.guardIntact());
}

TEST(OsSnprintf, AddingResultsUpNeverPassesTheEnd)
{
    /* The usual way of building a line piece by piece: with results that are
     * what was stored, the offset never passes size - 1. */
    Guarded<32> g;
    size_t off = 0;
    // Each early piece has 8 characters, so three bring the offset to 24. The fourth has 8 bytes
    // left, stores 7 and stops at 31; later calls get size 1 and return 0. If the wanted length
    // were returned, the offset would pass 32 and the unsigned subtraction would wrap to a huge
    // size.
    for (int i = 0; i < 20; ++i) {
        int n = osSnprintf(g.buf + off, sizeof g.buf - off, "item %d, ", i);
        ASSERT_GE(n, 0);
        off += static_cast<size_t>(n);
        ASSERT_LT(off, sizeof g.buf);
    }
    EXPECT_EQ(off, sizeof g.buf - 1);
    EXPECT_EQ(strlen(g.buf), sizeof g.buf - 1);
    EXPECT_TRUE(g.guardIntact());
}

/* osSprintf takes character arrays only: a pointer carries no size. */
template <class P>
concept SprintfAccepts = requires(P p) { osSprintf(p, "%d", 1); };
// The parameter is a reference because a plain array parameter would decay to a pointer and lose
// its size.
static_assert(SprintfAccepts<char (&)[16]>);
static_assert(!SprintfAccepts<char *>);
static_assert(!SprintfAccepts<const char (&)[16]>);

TEST(OsSprintf, BoundedByTheArraySize)
{
    Guarded<8> small;
    EXPECT_EQ(osSprintf(small.buf, "%s-%d", "abcdef", 12345), 7);
    EXPECT_STREQ(small.buf, "abcdef-");
    EXPECT_TRUE(small.guardIntact());

    Guarded<KVT_LOG_LINE_SIZE> line;
    EXPECT_EQ(osSprintf(line.buf, "%s", kLong.c_str()), KVT_LOG_LINE_SIZE - 1);
    EXPECT_TRUE(line.guardIntact());

    // The int lies directly behind the four name bytes, so a fifth byte written would change it.
    struct Record {
        char name[4];
        int after;
    } rec{{}, 0x5A5A5A5A};
    EXPECT_EQ(osSprintf(rec.name, "%s", "longname"), 3);
    EXPECT_STREQ(rec.name, "lon");
    EXPECT_EQ(rec.after, 0x5A5A5A5A);

    char exact[12];
    EXPECT_EQ(osSprintf(exact, "%d %s", -42, "ok"), 6);
    EXPECT_STREQ(exact, "-42 ok");
}

TEST(OsAbs, EveryIntHasANonNegativeResult)
{
    // INT_MIN has no positive counterpart in int, so its result is held at INT_MAX.
    struct {
        int in, out;
    } cases[] = {{0, 0}, {5, 5}, {-5, 5}, {INT_MAX, INT_MAX}, {-INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}};
    for (const auto &c : cases)
        EXPECT_EQ(osAbs(c.in), c.out) << c.in;
}

TEST(OsMemory, CopiesSetsAndRefusesNullWithoutCrashing)
{
    char src[8] = "abcdefg";
    char dst[8] = {};
    EXPECT_EQ(osMemcpy(dst, src, sizeof src), dst);
    EXPECT_STREQ(dst, "abcdefg");
    EXPECT_EQ(osMemset(dst, 'z', 3), dst);
    EXPECT_EQ(std::string(dst), "zzzdefg");

    EXPECT_EQ(osMemcpy(nullptr, nullptr, 0), nullptr);
    // A null source is accepted when the count is 0 and the destination comes back; with a count
    // of 4 the result is null and nothing is written.
    EXPECT_EQ(osMemcpy(dst, nullptr, 0), dst);
    EXPECT_EQ(osMemcpy(dst, nullptr, 4), nullptr);
    EXPECT_EQ(osMemcpy(nullptr, src, 4), nullptr);
    EXPECT_EQ(osMemset(nullptr, 0, 4), nullptr);
    EXPECT_EQ(std::string(dst), "zzzdefg");
}

TEST(OsStrings, LengthAndBoundedAppend)
{
    EXPECT_EQ(osStrlen("abc"), 3u);
    EXPECT_EQ(osStrlen(""), 0u);
    EXPECT_EQ(osStrlen(nullptr), 0u);

    char text[8] = "ab";
    // The 3 limits the characters taken from the source, not the size of the destination: 2 + 3
    // and a terminator use 6 of the 8 bytes.
    EXPECT_EQ(osStrncat(text, "cdefghij", 3), text);
    EXPECT_STREQ(text, "abcde");
    EXPECT_EQ(osStrncat(text, nullptr, 3), text);
    EXPECT_EQ(osStrncat(nullptr, "x", 1), nullptr);
    EXPECT_STREQ(text, "abcde");
}

TEST(OsErrno, IsThePerThreadValue)
{
    errno = EAGAIN;
    EXPECT_EQ(osErrno(), EAGAIN);
    int other = 0;
    std::thread t([&other] {
        errno = ENOENT;
        other = osErrno();
    });
    // The join must come before the read of the thread's result, or the two would race.
    t.join();
    EXPECT_EQ(other, ENOENT);
    EXPECT_EQ(osErrno(), EAGAIN);
}

} // namespace
