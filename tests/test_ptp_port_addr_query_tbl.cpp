/*
 * Exercises a PTP port address query table from set-up through entry handling and rate conversion
 * to its packed octet form. A table must go through StructInit, have maxTableSize filled in and
 * then be created before entries can be added, and status tracks this as 1 after the init and 2
 * after the create. The query rate is held as logQueryInterval, the base-2 logarithm of the
 * seconds between packets, which the rate setters, the getters and the TLV packers all work from.
 * Each test builds its own tables, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvt_PtpPortAddrQueryTbl.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using Bytes = std::vector<uint8_t>;

kvt_PtpPortAddressS ipv4(uint8_t last)
{
    kvt_PtpPortAddressS a{};
    a.networkProtocol = 1;
    a.addressLength = 4;
    a.addressField[0] = 10;
    a.addressField[3] = last;
    return a;
}

// The last address octet is repeated in userData, so a lookup can be checked for returning the
// whole matching entry: entry(2) carries 0x1002.
kvt_PtpPortAddrQueryEntryS entry(uint8_t last)
{
    kvt_PtpPortAddrQueryEntryS e{};
    e.entryStatus = KVT_PTP_ADDR_TBL_ENTRY_IN_USE;
    e.userData[0] = 0x1000u + last;
    e.address = ipv4(last);
    return e;
}

// Owns a created table for the length of a test. The size is set between init and create because
// create refuses a maxTableSize of 0.
struct Table {
    kvt_PtpPortAddrQueryTblS t{};
    explicit Table(uint16_t size)
    {
        EXPECT_EQ(KVT_OK, kvt_GenericPortAddrTblStructInit(&t));
        t.maxTableSize = size;
        EXPECT_EQ(KVT_OK, kvt_GenericPortAddrTblCreate(&t));
    }
    ~Table()
    {
        // Destroy is refused unless the table is in the created state, so a failed create is not
        // followed by a second failure here.
        if (t.status == KVT_PTP_ADDR_TBL_CREATED)
            kvt_GenericPortAddrTblDestroy(&t);
    }
};

TEST(PtpPortAddrQueryTbl, LifecycleStates)
{
    kvt_PtpPortAddrQueryTblS t{};
    EXPECT_EQ(KVT_NOT_SUPPORTED, kvt_GenericPortAddrTblCreate(&t)); /* never set up */
    ASSERT_EQ(KVT_OK, kvt_GenericPortAddrTblStructInit(&t));
    EXPECT_EQ(1u, t.status);
    EXPECT_EQ(1, t.logQueryInterval);
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_GenericPortAddrTblCreate(&t)); /* maxTableSize 0 */
    EXPECT_EQ(KVT_NOT_SUPPORTED, kvt_GenericPortAddrTblDestroy(&t));
    t.maxTableSize = 3;
    ASSERT_EQ(KVT_OK, kvt_GenericPortAddrTblCreate(&t));
    EXPECT_EQ(2u, t.status);
    for (uint16_t i = 0; i < 3; ++i)
        EXPECT_EQ(KVT_PTP_ADDR_TBL_ENTRY_EMPTY, t.portInfo[i].entryStatus);
    EXPECT_EQ(KVT_NOT_SUPPORTED, kvt_GenericPortAddrTblStructInit(&t)); /* created: refused */
    EXPECT_EQ(KVT_NOT_SUPPORTED, kvt_GenericPortAddrTblCreate(&t));
    EXPECT_EQ(KVT_OK, kvt_GenericPortAddrTblReset(&t)); /* destroys and re-initialises */
    EXPECT_EQ(1u, t.status);
    EXPECT_EQ(nullptr, t.portInfo);
    EXPECT_EQ(0, t.maxTableSize);
    // Neither of the two states seen above. Reset has already cleared portInfo, so overwriting the
    // status strands no allocation.
    t.status = 3;
    EXPECT_EQ(KVT_NOT_SUPPORTED, kvt_GenericPortAddrTblReset(&t));
}

TEST(PtpPortAddrQueryTbl, CreateRefusesBadIntervalsAndLeavesNothing)
{
    kvt_PtpPortAddrQueryTblS t{};
    kvt_GenericPortAddrTblStructInit(&t);
    t.maxTableSize = 2;
    t.intervalMax = 40;
    CaptureStderr();
    EXPECT_EQ(KVT_NOT_INITIALISED, kvt_GenericPortAddrTblCreate(&t));
    // The init left logQueryInterval at 1, which now lies above intervalMax.
    t.intervalMax = -12;
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_GenericPortAddrTblCreate(&t));
    t.intervalMax = 10;
    t.logQueryInterval = 11;
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_GenericPortAddrTblCreate(&t));
    GetCapturedStderr();
    EXPECT_EQ(nullptr, t.portInfo);
    EXPECT_EQ(1u, t.status);
}

TEST(PtpPortAddrQueryTbl, AddFindGetDelete)
{
    Table tb(2);
    kvt_PtpPortAddrQueryTblS &t = tb.t;
    const kvt_PtpPortAddrQueryEntryS a = entry(1), b = entry(2), c = entry(3);
    EXPECT_EQ(KVT_OK, kvt_GenericPortAddrTblAdd(&t, &a));
    EXPECT_EQ(KVT_TABLE_ENTRY_DUPLICATE, kvt_GenericPortAddrTblAdd(&t, &a));
    EXPECT_EQ(KVT_OK, kvt_GenericPortAddrTblAdd(&t, &b));
    EXPECT_EQ(KVT_TABLE_FULL, kvt_GenericPortAddrTblAdd(&t, &c));
    EXPECT_EQ(2, t.actualTableSize);

    kvt_PtpPortAddrQueryEntryS *found = nullptr;
    EXPECT_EQ(KVT_OK, kvt_GenericPortAddrTblFind(&t, &b, &found));
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(0x1002u, found->userData[0]);
    // The caller must clear the result pointer before each search; a leftover pointer is refused
    // even though the entry exists.
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_GenericPortAddrTblFind(&t, &b, &found)); /* *found not NULL */
    found = nullptr;
    // A miss still returns KVT_OK, so callers have to test the pointer and not only the return
    // code.
    EXPECT_EQ(KVT_OK, kvt_GenericPortAddrTblFind(&t, &c, &found));
    EXPECT_EQ(nullptr, found);

    EXPECT_EQ(KVT_OK, kvt_GenericPortAddrTblDelete(&t, &a));
    EXPECT_EQ(KVT_OK, kvt_GenericPortAddrTblDelete(&t, &c)); /* absent: not an error */
    EXPECT_EQ(1, t.actualTableSize);
    kvt_PtpPortAddrQueryEntryS got{};
    EXPECT_EQ(KVT_OK, kvt_GenericPortAddrTblEntryGet(&t, &got, 0)); /* the 0th entry in use is b */
    EXPECT_EQ(2, got.address.addressField[3]);
    // The index counts entries in use, not slots: b sits in slot 1, but with a deleted it is entry
    // 0 and there is no entry 1.
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_GenericPortAddrTblEntryGet(&t, &got, 1));
    EXPECT_EQ(KVT_OK, kvt_GenericPortAddrTblAdd(&t, &c)); /* into the freed slot */
    EXPECT_EQ(3, t.portInfo[0].address.addressField[3]);
}

TEST(PtpPortAddrQueryTbl, NullArgumentsAreReportedByName)
{
    CaptureStderr();
    // Both pointers are null in one call, and both must be reported, so the check may not stop at
    // the first.
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_GenericPortAddrTblAdd(nullptr, nullptr));
    const std::string err = GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Invalid pointer: tblPar"));
    EXPECT_NE(std::string::npos, err.find("Invalid pointer: gpaPar"));
    EXPECT_NE(std::string::npos, err.find("kvt_PtpPortAddrQueryTbl"));
}

TEST(PtpPortAddrQueryTbl, RateSetTable)
{
    struct Case {
        uint32_t type, value;
        int8_t interval;
        uint32_t written;
    };
    // Type 1 is packets per second and type 2 seconds per packet. Values that are not powers of
    // two move to the slower rate: 5 packets per second becomes 4 (interval -2), 5 seconds becomes
    // 8 (interval 3). Extremes are clamped to intervals -10 and 10, and the value applied is
    // written back to the caller.
    const Case cases[] = {
        {1, 5, -2, 4}, {1, 4, -2, 4}, {2, 5, 3, 8}, {2, 4, 2, 4}, {1, 2048, -10, 1024},
        {2, 100000, 10, 1024}, {0, 0, 0, 1}, {1, 1, 0, 1}, {2, 1, 0, 1},
    };
    for (const Case &c : cases) {
        kvt_PtpPortAddrQueryTblS t{};
        kvt_GenericPortAddrTblStructInit(&t);
        kvt_PtpQueryRateS r{c.type, c.value};
        EXPECT_EQ(KVT_OK, kvt_GenericPortAddrTblRateSet(&t, &r)) << c.type << "/" << c.value;
        EXPECT_EQ(c.interval, t.logQueryInterval) << c.type << "/" << c.value;
        EXPECT_EQ(c.written, r.value) << c.type << "/" << c.value;
    }
}

TEST(PtpPortAddrQueryTbl, RateRefusalsAndGetters)
{
    kvt_PtpPortAddrQueryTblS t{};
    kvt_GenericPortAddrTblStructInit(&t);
    kvt_PtpQueryRateS r{};
    EXPECT_EQ(KVT_OK, kvt_GenericPortAddrTblRateGet(&t, &r));
    EXPECT_EQ(2u, r.type);
    EXPECT_EQ(2u, r.value);
    uint32_t v = 0;
    // Interval 1 means one packet every 2 seconds, which has no whole number of packets per
    // second.
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_GenericPortAddrTblPktPerSecGet(&t, &v));
    EXPECT_EQ(KVT_OK, kvt_GenericPortAddrTblSecPerPktGet(&t, &v));
    EXPECT_EQ(2u, v);
    CaptureStderr();
    r = {3, 1};
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_GenericPortAddrTblRateSet(&t, &r));
    r = {1, 0};
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_GenericPortAddrTblRateSet(&t, &r));
    // 4 packets per second needs interval -2, below this minimum.
    t.intervalMin = 1;
    r = {1, 4};
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_GenericPortAddrTblRateSet(&t, &r));
    t.intervalMin = -10;
    // 4 seconds per packet needs interval 2, above this maximum.
    t.intervalMax = -1;
    r = {2, 4};
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_GenericPortAddrTblRateSet(&t, &r));
    t.status = 0;
    EXPECT_EQ(KVT_NOT_SUPPORTED, kvt_GenericPortAddrTblRateGet(&t, &r));
    GetCapturedStderr();
    // Brings back the default limits; with intervalMax still -1, the 8 second interval set at the
    // end would be refused.
    kvt_GenericPortAddrTblStructInit(&t);
    EXPECT_EQ(KVT_OK, kvt_GenericPortAddrTblLogIntervalSet(&t, -3));
    EXPECT_EQ(KVT_OK, kvt_GenericPortAddrTblPktPerSecGet(&t, &v));
    // Interval -3 is an eighth of a second, so 2^3 = 8 packets per second.
    EXPECT_EQ(8u, v);
    CaptureStderr();
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_GenericPortAddrTblLogIntervalSet(&t, 12));
    GetCapturedStderr();
    EXPECT_EQ(-3, t.logQueryInterval); /* restored */
    uint32_t pps = 5;
    EXPECT_EQ(KVT_OK, kvt_GenericPortAddrTblPktPerSecSet(&t, &pps));
    EXPECT_EQ(4u, pps);
    uint32_t spp = 5;
    EXPECT_EQ(KVT_OK, kvt_GenericPortAddrTblSecPerPktSet(&t, &spp));
    EXPECT_EQ(8u, spp);
}

TEST(PtpPortAddrQueryTbl, PortAddressWireForm)
{
    uint8_t buf[24];
    uint16_t len = 99;
    const kvt_PtpPortAddressS a = ipv4(7);
    ASSERT_EQ(KVT_OK, kvt_GenericPortAddrPack(&a, buf, sizeof buf, &len));
    EXPECT_EQ(8, len);
    // Protocol and length are two octets each, high octet first, followed by just addressLength
    // address octets.
    EXPECT_EQ((Bytes{0, 1, 0, 4, 10, 0, 0, 7}), Bytes(buf, buf + 8));
    kvt_PtpPortAddressS back{};
    memset(back.addressField, 0xCC, sizeof back.addressField);
    ASSERT_EQ(KVT_OK, kvt_GenericPortAddrUnpack(&back, buf, 8, &len));
    EXPECT_EQ(8, len);
    EXPECT_EQ(0xCC, back.addressField[4]); /* beyond addressLength: untouched */

    kvt_PtpPortAddressS big = a;
    big.addressLength = 17;
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_GenericPortAddrPack(&big, buf, sizeof buf, &len));
    EXPECT_EQ(0, len);
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_GenericPortAddrPack(&a, buf, 7, &len)); /* buffer too small */
    EXPECT_EQ(0, len);
}

TEST(PtpPortAddrQueryTbl, PortAddressUnpackMalformedTable)
{
    struct Case {
        const char *what;
        Bytes wire;
    };
    // The second case supplies all 17 octets, so only the length limit can refuse it. In the last,
    // 4 + 0xFFFF would wrap to 3 in 16 bits and seem to fit the 6 octets given.
    const Case cases[] = {
        {"head cut", {0, 1, 0}},
        {"addressLength 17", {0, 1, 0, 17, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
        {"addressLength past the bytes", {0, 1, 0, 4, 10, 0, 0}},
        {"addressLength 0xFFFF", {0, 1, 0xFF, 0xFF, 1, 2}},
    };
    for (const Case &c : cases) {
        kvt_PtpPortAddrQueryEntryS e{};
        e.entryStatus = KVT_PTP_ADDR_TBL_ENTRY_EMPTY;
        uint16_t len = 55;
        EXPECT_EQ(KVT_PARAMETER_INVALID,
                  kvt_GenericPortAddrTblEntryUnpack(&e, c.wire.data(), static_cast<uint16_t>(c.wire.size()), &len))
            << c.what;
        EXPECT_EQ(0, len) << c.what;
        // A failed unpack must not mark the slot as in use.
        EXPECT_EQ(KVT_PTP_ADDR_TBL_ENTRY_EMPTY, e.entryStatus) << c.what;
    }
}

TEST(PtpPortAddrQueryTbl, TlvFromTableGoldenAndCountChecks)
{
    Table tb(3);
    kvt_PtpPortAddrQueryTblS &t = tb.t;
    const kvt_PtpPortAddrQueryEntryS a = entry(1), b = entry(2);
    kvt_GenericPortAddrTblAdd(&t, &a);
    kvt_GenericPortAddrTblAdd(&t, &b);
    uint8_t buf[64];
    uint16_t len = 0;
    ASSERT_EQ(KVT_OK, kvt_V2PackPortAddrTblTlvFromGen(&t, buf, sizeof buf, &len));
    EXPECT_EQ(20, len); /* 3 + 2 x 8 = 19, one pad octet */
    // Interval 1, a two-octet count of 2, two 8-octet addresses, then the zero pad that makes the
    // length even.
    const Bytes golden = {0x01, 0x00, 0x02, 0, 1, 0, 4, 10, 0, 0, 1, 0, 1, 0, 4, 10, 0, 0, 2, 0};
    EXPECT_EQ(golden, Bytes(buf, buf + len));
    EXPECT_EQ(KVT_TABLE_FULL, kvt_V2PackPortAddrTblTlvFromGen(&t, buf, 19, &len)); /* pad does not fit */
    EXPECT_EQ(0, len);

    // Writing the slot directly bypasses Add, so the count goes stale. The packer must refuse a
    // mismatch in either direction, hence the second try with two in use and a count of 3.
    t.portInfo[2] = entry(3); /* three in use, actualTableSize 2 */
    CaptureStderr();
    EXPECT_EQ(KVT_IO_ERROR, kvt_V2PackPortAddrTblTlvFromGen(&t, buf, sizeof buf, &len));
    t.portInfo[2].entryStatus = KVT_PTP_ADDR_TBL_ENTRY_EMPTY;
    t.actualTableSize = 3;
    EXPECT_EQ(KVT_IO_ERROR, kvt_V2PackPortAddrTblTlvFromGen(&t, buf, sizeof buf, &len));
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(0, len);
}

TEST(PtpPortAddrQueryTbl, TlvFromListSkipsUnusedSlots)
{
    // The all-zero middle address has addressLength 0 and counts as an unused slot.
    const kvt_PtpPortAddressS addrs[3] = {ipv4(5), kvt_PtpPortAddressS{}, ipv4(6)};
    kvt_PtpPortAddrListS list{3, -1, 2, addrs};
    uint8_t buf[32];
    uint16_t len = 0;
    ASSERT_EQ(KVT_OK, kvt_V2PackPortAddrTblTlvFromIeee(&list, buf, sizeof buf, &len));
    EXPECT_EQ(20, len);
    // Interval -1 as a signed octet.
    EXPECT_EQ(0xFF, buf[0]);
    EXPECT_EQ(5, buf[10]);
    // The first address fills octets 3 to 10 and the second 11 to 18, so the skipped slot leaves
    // no gap.
    EXPECT_EQ(6, buf[18]);
    // A null address array is accepted when the list is empty.
    const kvt_PtpPortAddrListS empty{0, 0, 0, nullptr};
    ASSERT_EQ(KVT_OK, kvt_V2PackPortAddrTblTlvFromIeee(&empty, buf, sizeof buf, &len));
    EXPECT_EQ(4, len); /* head plus pad */
}

} // namespace
