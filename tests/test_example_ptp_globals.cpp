/* The application's PTP settings: defaults, ranges, the exclusive flags,
 * the interface table and names, the default addresses. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvt_ExamplePtpGlobals.h"
#include "kvt_TestLogFile.h"

namespace {

// The settings live outside the fixture and outlast a test, so SetUp puts back those that the
// tests change and that a later test reads first. The custom interface name is not among them: it
// keeps what the last test stored.
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        examplePtpProfileSet(0);
        examplePtpInterfaceIndexSet(0);
        // Setting flag 1 also clears flag 2, so this one call restores the default state of both.
        examplePtpExclusiveFlag1Set(1);
        // A null address drops the stored text, after which the getter returns KVT_FALSE.
        examplePtpDefaultLocalAddrSet(nullptr);
        examplePtpDefaultDestAddrSet(nullptr);
    }
};

TEST_F(Settings, DefaultsAreThoseOfTheBoard)
{
    EXPECT_EQ(examplePtpTwoStepFlagGet(), 0u);
    EXPECT_EQ(examplePtpEgressClassWhenLockedGet(), 0u);
    EXPECT_EQ(examplePtpProfileGet(), 0u);
    EXPECT_EQ(examplePtpExclusiveFlag1Get(), 1u);
    EXPECT_EQ(examplePtpExclusiveFlag2Get(), 0u);
    EXPECT_EQ(examplePtpPortOptionGet(), 1u);
    EXPECT_EQ(examplePtpClockTypeGet(), 0u);
    EXPECT_EQ(examplePtpInterfaceIndexGet(), 0);
    // Index -1 selects the custom name instead of a table entry. This text holds only until a name
    // is first set, so this test has to run before the one that stores "veth0".
    EXPECT_STREQ(kvt_GetExampleInterfaceStr(-1), "uninitialized");
    EXPECT_EQ(examplePtpDelayMechanismGet(), 1u);
    EXPECT_EQ(examplePtpLogAnnounceIntervalGet(), 1);
    EXPECT_EQ(examplePtpAnnounceReceiptTimeoutGet(), 3u);
    EXPECT_EQ(examplePtpAuxByteGet(), 255u);
    EXPECT_EQ(examplePtpRxBlockMask.load(), 0u);
    EXPECT_EQ(examplePtpTxBlockMask.load(), 0u);
    EXPECT_EQ(examplePtpClockHandle.load(), 0xFFFFFFFFu);
}

TEST_F(Settings, RangesAreRefusedAndKeepTheOldValue)
{
    // 5 differs from the 0 of SetUp, so the read below tells a kept value from one reset by the
    // refused 17.
    ASSERT_EQ(examplePtpProfileSet(5), KVT_OK);
    EXPECT_EQ(examplePtpProfileSet(17), KVT_PARAMETER_INVALID);
    EXPECT_EQ(examplePtpProfileGet(), 5u);
    struct Row {
        int32_t index;
        kvt_StatusE status;
    };
    // Accepted indexes are -1 for the custom name and 0 to 3 for the four table entries. The order
    // matters: 3 is the last accepted row, so it must still be stored after 4 is refused.
    for (const Row &r : {Row{-2, KVT_PARAMETER_INVALID}, Row{-1, KVT_OK}, Row{3, KVT_OK}, Row{4, KVT_PARAMETER_INVALID}}) {
        EXPECT_EQ(examplePtpInterfaceIndexSet(r.index), r.status) << r.index;
        EXPECT_EQ(examplePtpAuxIndexSet(r.index), r.status) << r.index;
    }
    EXPECT_EQ(examplePtpInterfaceIndexGet(), 3);
    EXPECT_EQ(examplePtpDelayMechanismSet(3), KVT_PARAMETER_INVALID);
    EXPECT_EQ(examplePtpDelayMechanismGet(), 1u);
}

TEST_F(Settings, TheExclusiveFlagsClearEachOther)
{
    EXPECT_EQ(examplePtpExclusiveFlag2Set(1), KVT_OK);
    EXPECT_EQ(examplePtpExclusiveFlag1Get(), 0u);
    EXPECT_EQ(examplePtpExclusiveFlag2Query(), 1u);
    EXPECT_EQ(examplePtpExclusiveFlag1Set(1), KVT_OK);
    EXPECT_EQ(examplePtpExclusiveFlag2Get(), 0u);
    examplePtpExclusiveFlag2Select(1);
    EXPECT_EQ(examplePtpExclusiveFlag2Get(), 1u);
    EXPECT_EQ(examplePtpExclusiveFlag1Get(), 0u);
    // Clearing one flag does not raise the other, so both may be 0 together; only both at 1 is
    // excluded.
    examplePtpExclusiveFlag2Select(0);
    EXPECT_EQ(examplePtpExclusiveFlag2Get(), 0u);
    EXPECT_EQ(examplePtpExclusiveFlag1Get(), 0u);
}

TEST_F(Settings, InterfaceNamesComeFromTheTableOrTheCustomName)
{
    examplePtpInterfaceTableInit();
    const char *names[] = {"eth6", "eth7", "eth8", "eth9"};
    for (int32_t i = 0; i < 4; i++)
        EXPECT_STREQ(kvt_GetExampleInterfaceStr(i), names[i]);
    // Of the 40 characters 31 are kept. The null name refused further down leaves this stored name
    // untouched.
    const std::string longName(40, 'x');
    ASSERT_EQ(examplePtpInterfaceNameSet(longName.c_str()), KVT_OK);
    EXPECT_EQ(std::string(kvt_GetExampleInterfaceStr(-1)), std::string(31, 'x'));
    EXPECT_EQ(examplePtpInterfaceNameSet(nullptr), KVT_INVALID_POINTER);
    ASSERT_EQ(examplePtpInterfaceIndexSet(-1), KVT_OK);
    // Eight bytes hold seven characters and the terminator, so the stored 31 are cut again on the
    // way out.
    char name[8];
    examplePtpExampleIfNameGet(name, sizeof name);
    EXPECT_STREQ(name, "xxxxxxx");
    examplePtpInterfaceNameSet("veth0");
    examplePtpExampleIfNameGet(name, sizeof name);
    EXPECT_STREQ(name, "veth0");
}

TEST_F(Settings, AnIndexOutsideTheTableIsReportedAndGivesAnEmptyName)
{
    kvt_TestLogFile log;
    osLogStreamSet(log.file());
    // Index 4 is the first past the table; the caller gets an empty string, not a null pointer.
    EXPECT_STREQ(kvt_GetExampleInterfaceStr(4), "");
    osLogStreamClear(log.file());
}

TEST_F(Settings, DefaultAddressesAreStoredAsTextAndConverted)
{
    kvt_PtpPortAddressS a{};
    EXPECT_EQ(examplePtpDefaultLocalAddrGet(&a), KVT_FALSE);
    EXPECT_EQ(a.networkProtocol, KVT_PTP_NETWORK_PROTOCOL_NONE);
    ASSERT_EQ(examplePtpDefaultLocalAddrSet("10.1.2.3"), KVT_OK);
    EXPECT_EQ(examplePtpDefaultLocalAddrGet(&a), KVT_TRUE);
    EXPECT_EQ(a.networkProtocol, KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4);
    EXPECT_EQ(a.addressField[0], 10);
    EXPECT_EQ(a.addressField[3], 3);
    // The reset leaves a local address available, unlike setting null.
    examplePtpDefaultAddrsReset();
    EXPECT_EQ(examplePtpDefaultLocalAddrGet(&a), KVT_TRUE);
    EXPECT_EQ(examplePtpDefaultLocalAddrSet(nullptr), KVT_OK);
    EXPECT_EQ(examplePtpDefaultLocalAddrGet(&a), KVT_FALSE);
    // The struct still held the IPv4 address from the earlier call, so NONE here shows that a
    // failed get overwrites it.
    EXPECT_EQ(a.networkProtocol, KVT_PTP_NETWORK_PROTOCOL_NONE);
}

TEST_F(Settings, TheNextSocketsInterfaceNameIsCut)
{
    examplePtpLinuxIntfNameSet(std::string(50, 'l').c_str());
    // The buffer is larger than the 50 characters set, so the cut to 31 comes from the stored name
    // and not from the reader's size.
    char out[64];
    examplePtpLinuxIntfNameGet(out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(31, 'l'));
    examplePtpLinuxIntfNameSet(nullptr);
    examplePtpLinuxIntfNameGet(out, sizeof out);
    EXPECT_STREQ(out, "");
}

} // namespace
