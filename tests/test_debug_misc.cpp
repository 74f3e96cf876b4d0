/*
 * Checks the debug register access commands, the number-to-text helpers and the build information
 * print. The register tests run on the simulated device and compare what is printed as well as the
 * status returned. The text tests need no device and concentrate on buffer limits, extreme values
 * and bases that are refused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "kvt.h"
#include "kvt_TestDpllDevice.h"

using testing::HasSubstr;
using testing::StartsWith;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

using DebugMisc = kvt_TestDpllDevice;

// The printed address word has the byte count less one in its upper half and the register in its
// lower half. Two bytes at 0x0001 give 00010001; three bytes at 0x0003 are read as four and give
// 00030003.
TEST_F(DebugMisc, RegisterReadBuildsTheAddressWordAndPrintsTheValue)
{
    char want[64];
    // The same value is expected three times: in hex, unsigned and signed.
    snprintf(want, sizeof want, "00010001 : %08X, %u, %d, err 0\n", p->deviceId, p->deviceId,
             static_cast<int>(p->deviceId));
    CaptureStdout();
    EXPECT_EQ(kvt_DebugRegisterRead(p, nullptr, 0x0001, 2), KVT_OK);
    EXPECT_EQ(GetCapturedStdout(), want);

    /* Three bytes read four; eight are cut to four with a note on standard error. */
    CaptureStdout();
    EXPECT_EQ(kvt_DebugRegisterRead(p, nullptr, 0x0003, 3), KVT_OK);
    EXPECT_THAT(GetCapturedStdout(), StartsWith("00030003 : "));
    CaptureStdout();
    CaptureStderr();
    // Bit 15 of the register number is dropped, so 0x8003 gives the same address word as 0x0003.
    EXPECT_EQ(kvt_DebugRegisterRead(p, nullptr, 0x8003, 8), KVT_OK);
    EXPECT_EQ(GetCapturedStderr(), "Enforced Max. 4 bytes\n");
    EXPECT_THAT(GetCapturedStdout(), StartsWith("00030003 : "));
}

TEST_F(DebugMisc, RegisterWriteAndItsRefusals)
{
    // Unlike a read, a write does not round three bytes up to four; it refuses that size, and zero
    // too.
    EXPECT_EQ(kvt_DebugRegisterWrite(p, nullptr, 0x0614, 3, 1), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_DebugRegisterWrite(p, nullptr, 0x0614, 0, 1), KVT_PARAMETER_INVALID);
    CaptureStderr();
    EXPECT_EQ(kvt_DebugRegisterRead(nullptr, nullptr, 1, 1), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_DebugRegisterWrite(nullptr, nullptr, 1, 1, 0), KVT_INVALID_POINTER);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("Invalid pointer: kvt_Params"));

    // A device type without register addresses is not an error: both calls print a note and return
    // KVT_OK. The type is put back at the end because the fixture's tear-down still uses this
    // device.
    p->deviceType = KVT_DEVICE_TYPE_CUSTOM;
    CaptureStdout();
    EXPECT_EQ(kvt_DebugRegisterRead(p, nullptr, 1, 1), KVT_OK);
    EXPECT_EQ(kvt_DebugRegisterWrite(p, nullptr, 1, 1, 0), KVT_OK);
    EXPECT_EQ(GetCapturedStdout(), "No read address for device\nNo write address for device\n");
    p->deviceType = KVT_DEVICE_TYPE_KA;
}

TEST(DebugText, DecimalText)
{
    char buf[32];
    EXPECT_EQ(kvt_DebugU64ToText(buf, sizeof buf, 1000005), 7);
    EXPECT_STREQ(buf, "1000005");
    EXPECT_EQ(kvt_DebugU64ToText(buf, sizeof buf, 0), 1);
    EXPECT_STREQ(buf, "0");
    EXPECT_EQ(kvt_DebugU64ToText(buf, sizeof buf, UINT64_MAX), 20);
    EXPECT_STREQ(buf, "18446744073709551615");
    // Seven digits need eight bytes with the terminator, so a size of 7 gives 0 and an empty
    // string.
    EXPECT_EQ(kvt_DebugU64ToText(buf, 7, 1000005), 0); /* no room for the terminator */
    EXPECT_STREQ(buf, "");
    // The struct holds the high word first, so {1, 0} is 2 to the power 32. This variant returns
    // 11 for ten digits, as it counts the terminator; kvt_DebugU64ToText does not.
    EXPECT_EQ(kvt_DebugU64SToText(buf, sizeof buf, kvt_U64S{1, 0}), 11);
    EXPECT_STREQ(buf, "4294967296");
    EXPECT_EQ(kvt_DebugU64ToText(nullptr, 10, 1), 0);
}

// Bases 2 to 35 are accepted, and others give an empty string. INT32_MIN is included because its
// magnitude does not fit an int32_t; in base 2 it takes a sign, 32 digits and the terminator, 34
// bytes in all.
TEST(DebugText, BaseConversion)
{
    struct Case {
        int32_t value;
        int32_t base;
        const char *want;
    } cases[] = {{255, 16, "ff"},     {-10, 2, "-1010"},          {0, 10, "0"},
                 {35, 35, "10"},      {INT32_MIN, 10, "-2147483648"}, {INT32_MIN, 2, "-10000000000000000000000000000000"},
                 {10, 36, ""},        {10, 1, ""},                {10, -5, ""}};
    for (const Case &c : cases) {
        // The buffer starts with text so that an empty result proves the function wrote to it.
        char buf[40] = "junk";
        kvt_DebugIntToText(c.value, buf, sizeof buf, c.base);
        EXPECT_STREQ(buf, c.want) << c.value << " base " << c.base;
    }
    // "-100" needs five bytes with its terminator, so four bytes give an empty string and not a
    // cut number.
    char small[4] = "xyz";
    kvt_DebugIntToText(-100, small, sizeof small, 10);
    EXPECT_STREQ(small, "");
}

TEST(DebugText, BuildInformation)
{
    CaptureStdout();
    const int n = kvt_DebugApiBuildInfo();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(n, static_cast<int>(out.size()));
    // The comparison stops at the build date label because the text after it is not fixed here;
    // the length check still covers the whole output.
    EXPECT_THAT(out, StartsWith("API Build Information\n=====================\nRelease Version: 5.3.8\n"
                                "Release Type:    PRODUCTION\nRelease Date:    Fri Aug  6 2021\n"
                                "Release Time:    12:09:52\nRelease SW ID:   KVS10\nBuild Date:      "));
}

} // namespace
