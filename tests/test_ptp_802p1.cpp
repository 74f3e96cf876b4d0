/* 802.1AS rate-offset conversions at and beyond their limits. */
#include <gtest/gtest.h>

#include "kvt_Ptp802p1.h"

namespace {

TEST(RateOffset, PpbToScaledAndBack)
{
    struct Row {
        int32_t ppb;
        int32_t scaled;
        kvt_BooleanE valid;
    };
    const Row rows[] = {
        {0, 0, KVT_TRUE},
        {1, 2199, KVT_TRUE},
        {-1, -2199, KVT_TRUE},
        {976572, 976572 * 2199, KVT_TRUE},
        {-976572, -976572 * 2199, KVT_TRUE},
        {976573, 0x7FFFFFFF, KVT_FALSE},
        {-976573, static_cast<int32_t>(0x80000000u), KVT_FALSE},
    };
    for (const Row &r : rows) {
        kvt_BooleanE valid = KVT_TRUE;
        EXPECT_EQ(kvt_Ptp802p1PpbToScaledRateOffset(r.ppb, &valid), r.scaled) << r.ppb;
        EXPECT_EQ(valid, r.valid) << r.ppb;
    }
    EXPECT_EQ(kvt_Ptp802p1PpbToScaledRateOffset(5, nullptr), 5 * 2199);
}

TEST(RateOffset, ScaledToPpbClampsOutsideTheRange)
{
    struct Row {
        int32_t scaled;
        int32_t ppb;
        kvt_BooleanE valid;
    };
    const Row rows[] = {
        {0, 0, KVT_TRUE},
        {2199 * 1000, 1000, KVT_TRUE},
        {-2199 * 1000, -1000, KVT_TRUE},
        {2198, 0, KVT_TRUE},
        {976572 * 2199, 976572, KVT_TRUE},
        {0x7FFFFFFF, 976573, KVT_FALSE},
        {static_cast<int32_t>(0x80000000u), -976573, KVT_FALSE},
    };
    for (const Row &r : rows) {
        kvt_BooleanE valid = KVT_FALSE;
        EXPECT_EQ(kvt_Ptp802p1ScaledRateOffsetToPpb(r.scaled, &valid), r.ppb) << r.scaled;
        EXPECT_EQ(valid, r.valid) << r.scaled;
    }
}

} // namespace
