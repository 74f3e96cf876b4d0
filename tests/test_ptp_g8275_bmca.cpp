/* The G.8275 alternate best-master comparison: both stages, every deciding
 * member with its reason, and the empty operands. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvt_PtpG8275Bmca.h"

namespace {

kvt_PtpPortIdentityS portId(uint8_t idByte, uint16_t portNumber)
{
    kvt_PtpPortIdentityS p{};
    memset(p.clockIdentity, idByte, KVT_PTP_CLOCK_IDENTITY_LEN);
    p.portNumber = portNumber;
    return p;
}

kvt_PtpG8275BmcaDataS base()
{
    kvt_PtpG8275BmcaDataS d{};
    d.localPriority = 128;
    d.receiverPortIdentity = portId(0x10, 1);
    d.grandmasterClockQuality.clockClass = 6;
    d.grandmasterClockQuality.clockAccuracy = 0x21;
    d.grandmasterClockQuality.offsetScaledLogVariance = 0x4E5D;
    d.grandmasterPriority2 = 128;
    memset(d.grandmasterIdentity, 0x50, KVT_PTP_CLOCK_IDENTITY_LEN);
    d.stepsRemoved = 1;
    d.senderPortIdentity = portId(0x50, 1);
    return d;
}

struct Case {
    const char *name;
    void (*changeA)(kvt_PtpG8275BmcaDataS &);
    void (*changeB)(kvt_PtpG8275BmcaDataS &);
    int8_t result;
    const char *reason;
};

const Case CASES[] = {
    {"lower class wins", [](auto &a) { a.grandmasterClockQuality.clockClass = 7; }, [](auto &) {}, -1, "clockClass"},
    {"lower accuracy wins", [](auto &) {}, [](auto &b) { b.grandmasterClockQuality.clockAccuracy = 0x20; }, -1,
     "clockAccuracy"},
    {"lower variance wins", [](auto &a) { a.grandmasterClockQuality.offsetScaledLogVariance = 1; }, [](auto &) {}, 1,
     "offsetScaledLogVariance"},
    {"lower priority2 wins", [](auto &) {}, [](auto &b) { b.grandmasterPriority2 = 200; }, 1, "grandmasterPriority2"},
    {"lower local priority wins", [](auto &a) { a.localPriority = 5; }, [](auto &) {}, 1, "localPriority"},
    {"identity decides from class 128",
     [](auto &a) {
         a.grandmasterClockQuality.clockClass = 165;
         memset(a.grandmasterIdentity, 0x40, 8);
     },
     [](auto &b) { b.grandmasterClockQuality.clockClass = 165; }, 1, "clockIdentity"},
    {"identity ignored below class 128, then topology", [](auto &a) { memset(a.grandmasterIdentity, 0x40, 8); },
     [](auto &) {}, 0, "error-2"},
    {"two more steps lose", [](auto &a) { a.stepsRemoved = 3; }, [](auto &) {}, -1, "stepsRemoved"},
    {"B two more steps loses", [](auto &) {}, [](auto &b) { b.stepsRemoved = 3; }, 1, "stepsRemoved"},
    {"A one step more, receiver below its sender", [](auto &a) { a.stepsRemoved = 2; }, [](auto &) {}, -1,
     "portIdentityRxTxA"},
    {"A one step more, receiver above its sender",
     [](auto &a) {
         a.stepsRemoved = 2;
         a.receiverPortIdentity = portId(0x60, 1);
     },
     [](auto &) {}, -2, "portIdentityRxTxA"},
    {"A one step more, receiver is its sender",
     [](auto &a) {
         a.stepsRemoved = 2;
         a.receiverPortIdentity = a.senderPortIdentity;
     },
     [](auto &) {}, 0, "error-1"},
    {"B one step more, receiver below its sender", [](auto &) {}, [](auto &b) { b.stepsRemoved = 2; }, 1,
     "portIdentityRxTxB"},
    {"B one step more, receiver is its sender", [](auto &) {},
     [](auto &b) {
         b.stepsRemoved = 2;
         b.receiverPortIdentity = b.senderPortIdentity;
     },
     0, "error-3"},
    {"same steps, lower sender wins", [](auto &) {}, [](auto &b) { b.senderPortIdentity = portId(0x50, 2); }, 2,
     "portIdentityTxAB"},
    {"same steps and sender, lower receiver port wins", [](auto &a) { a.receiverPortIdentity.portNumber = 3; },
     [](auto &) {}, -2, "portIdentityRxAB"},
};

TEST(G8275Comparison, EachMemberDecidesInItsTurn)
{
    for (const Case &c : CASES) {
        kvt_PtpG8275BmcaDataS a = base();
        kvt_PtpG8275BmcaDataS b = base();
        c.changeA(a);
        c.changeB(b);
        kvt_PtpBmcReasonS r{};
        r.result = 77;
        EXPECT_EQ(kvt_PtpBmcaG8275ProfileComparison(&a, &b, &r), c.result) << c.name;
        EXPECT_STREQ(r.reason, c.reason) << c.name;
        EXPECT_EQ(r.result, 77) << "only the reason is written";
    }
}

TEST(G8275Comparison, EmptyOperandsAndTheStaticResult)
{
    const kvt_PtpG8275BmcaDataS a = base();
    kvt_PtpBmcReasonS r{};
    EXPECT_EQ(kvt_PtpBmcaG8275ProfileComparison(nullptr, nullptr, &r), 0);
    EXPECT_STREQ(r.reason, "empty");
    EXPECT_EQ(kvt_PtpBmcaG8275ProfileComparison(nullptr, &a, &r), -1);
    EXPECT_EQ(kvt_PtpBmcaG8275ProfileComparison(&a, nullptr, &r), 1);
    EXPECT_EQ(kvt_PtpBmcaG8275ProfileComparison(&a, &a, nullptr), 0);
}

TEST(G8275Comparison, StagesAloneStopAtTheirBoundary)
{
    kvt_PtpG8275BmcaDataS a = base();
    kvt_PtpG8275BmcaDataS b = base();
    b.stepsRemoved = 4;
    kvt_PtpBmcReasonS r{};
    EXPECT_EQ(kvt_PtpBmcaG8275ProfileComparisonP1(&a, &b, &r), 0);
    EXPECT_STREQ(r.reason, "part-2");
    EXPECT_EQ(kvt_PtpBmcaG8275ProfileComparisonP2(&a, &b, &r), 1);
    EXPECT_STREQ(r.reason, "stepsRemoved");
}

} // namespace
