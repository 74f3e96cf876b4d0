/* Bounded text copies into fixed fields: the board's copy refuses what does
 * not fit whole, the application's copy cuts to the field; neither writes
 * past the field, and a field without terminator is read only to its end. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvt_OrvText.h"

namespace {

/* An 8-byte field between guard bytes. */
struct Guarded {
    char before[4];
    char field[8];
    char after[4];
};

// Every byte starts as 'x', so a stray write shows up, and the field has no terminator until a
// copy puts one there.
Guarded filled()
{
    Guarded g;
    memset(&g, 'x', sizeof g);
    return g;
}

bool guardsIntact(const Guarded &g)
{
    // The guards have no terminator either, so their sizes must be given.
    return std::string(g.before, sizeof g.before) == "xxxx" && std::string(g.after, sizeof g.after) == "xxxx";
}

TEST(OrvText, TheBoardCopyTakesOnlyWholeTexts)
{
    struct Row {
        const char *src;
        bool copied;
    };
    // Seven characters and the terminator fill the 8 bytes exactly; an eighth character would need
    // a ninth byte.
    const Row rows[] = {{"", true}, {"eth0", true}, {"1234567", true}, {"12345678", false}, {nullptr, false}};
    for (const Row &row : rows) {
        Guarded g = filled();
        EXPECT_EQ(kvt_OrvTextCopy(g.field, row.src), row.copied) << (row.src ? row.src : "NULL");
        if (row.copied)
            EXPECT_STREQ(g.field, row.src);
        else
            EXPECT_EQ(std::string(g.field, sizeof g.field), "xxxxxxxx") << "untouched";
        EXPECT_TRUE(guardsIntact(g));
    }
    char one[1] = {'x'};
    EXPECT_FALSE(kvt_OrvTextCopy(nullptr, 8, "a"));
    // Even an empty text needs one byte for its terminator.
    EXPECT_FALSE(kvt_OrvTextCopy(one, 0, ""));
    EXPECT_EQ(one[0], 'x');
}

TEST(OrvText, TheApplicationCopyCutsToTheFieldAndClearsItsRest)
{
    struct Row {
        const char *src;
        const char *kept;
    };
    // The long text keeps 7 characters, and a null source counts as empty.
    const Row rows[] = {{"", ""}, {"eth0", "eth0"}, {"1234567", "1234567"}, {"123456789abc", "1234567"}, {nullptr, ""}};
    for (const Row &row : rows) {
        Guarded g = filled();
        kvt_OrvTextCopyCut(g.field, sizeof g.field, row.src);
        EXPECT_STREQ(g.field, row.kept);
        // For "eth0" n is 4 and four zero bytes must follow; for "1234567" just the terminator.
        const size_t n = strlen(row.kept);
        EXPECT_EQ(std::string(g.field + n, sizeof g.field - n), std::string(sizeof g.field - n, '\0'))
            << "the rest of the field is cleared";
        EXPECT_TRUE(guardsIntact(g));
    }
    char one[1] = {'x'};
    kvt_OrvTextCopyCut(one, 0, "abc");
    EXPECT_EQ(one[0], 'x') << "nothing written into a field of size 0";
    // One byte has room for the terminator only.
    kvt_OrvTextCopyCut(one, sizeof one, "abc");
    EXPECT_EQ(one[0], '\0');
    kvt_OrvTextCopyCut(nullptr, 8, "abc");
}

TEST(OrvText, AFieldWithoutTerminatorIsReadToItsEnd)
{
    Guarded g = filled();
    // The guard after the field holds 'x' too, so reading past the end would return more than
    // eight.
    EXPECT_EQ(kvt_OrvField(g.field), "xxxxxxxx");
    // The 'x' bytes behind the terminator stay in the field but must not appear in the result.
    memcpy(g.field, "ab\0", 3);
    EXPECT_EQ(kvt_OrvField(g.field), "ab");
}

} // namespace
