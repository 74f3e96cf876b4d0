/*
 * Checks the reference input name table: a slot reads as an empty string before the init, as the
 * placeholder after it, and as null outside 0 to 11.
 */
#include <gtest/gtest.h>

#include "kvt.h"

namespace {

TEST(RefInputName, SlotsZeroToElevenHoldThePlaceholderAfterInit)
{
    EXPECT_STREQ(OrvRefInputIntfNameGet(0), "");
    OrvRefInputIntfNameTblInit();
    for (int32_t i = 0; i < 12; ++i)
        EXPECT_STREQ(OrvRefInputIntfNameGet(i), "     none");
    EXPECT_EQ(OrvRefInputIntfNameGet(11), kvt_OrvRefInputNameTbl[11]);
    for (int32_t bad : {12, -1, 1000})
        EXPECT_EQ(OrvRefInputIntfNameGet(bad), nullptr);
}

} // namespace
