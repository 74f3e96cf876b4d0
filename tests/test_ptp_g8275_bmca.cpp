/* The G.8275 alternate best-master comparison: both stages, every deciding
 * member with its reason, the empty operands, the side-by-side display, and
 * the records the engine builds of its foreign masters, candidates and
 * streams with the comparison bound into its ordering and state decision. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "kvt_PtpAnnc.h"
#include "kvt_PtpFmt.h"
#include "kvt_PtpG8275Bmca.h"
#include "kvt_PtpG8275Data.h"
#include "kvt_PtpProfiles.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpStreamInt.h"
#include "kvt_PtpUmt.h"
#include "kvt_TestPtpPort.h"

namespace {

// Fills the whole clock identity with one byte value, so portId(0x50, 1) and portId(0x50, 2)
// differ in the port number alone, while portId(0x10, 1) sorts below both.
kvt_PtpPortIdentityS portId(uint8_t idByte, uint16_t portNumber)
{
    kvt_PtpPortIdentityS p{};
    memset(p.clockIdentity, idByte, KVT_PTP_CLOCK_IDENTITY_LEN);
    p.portNumber = portNumber;
    return p;
}

// Both operands of a comparison start from this record, so whatever a test changes is the only
// difference left. Class 6 lies below 128, which keeps the grandmaster identity out of the
// decision. The receiver identity 0x10 sorts below the sender 0x50, so a row that needs the
// opposite order has to replace the receiver.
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

// One row of the decision table. The two functions edit operand A and operand B, and a lambda
// without captures converts to such a pointer. A positive result means A is better and a negative
// one that B is; a magnitude of 2 appears only in rows settled by port identities, and 0 comes
// with an error reason.
struct Case {
    const char *name;
    void (*changeA)(kvt_PtpG8275BmcaDataS &);
    void (*changeB)(kvt_PtpG8275BmcaDataS &);
    int8_t result;
    const char *reason;
};

// A row's name states the rule and not the winner: "lower class wins" raises A to class 7 against
// 6 in B, so the expected result is -1. Rows that change one side only leave the other function
// empty.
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
         // Both sides move to 165, because raising A alone would let clockClass decide. With the
         // classes tied and no longer below 128, identity 0x40 against 0x50 makes A the better
         // one.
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
         // Two steps against one is a difference of a single step, which does not settle the
         // matter by stepsRemoved. A's receiver identity is then held against A's own sender: 0x60
         // above 0x50 gives -2, where the base value 0x10 gives -1.
         a.stepsRemoved = 2;
         a.receiverPortIdentity = portId(0x60, 1);
     },
     [](auto &) {}, -2, "portIdentityRxTxA"},
    {"A one step more, receiver is its sender",
     [](auto &a) {
         a.stepsRemoved = 2;
         // Equal receiver and sender identities leave nothing to order by, so the result is 0 and
         // the reason names the error.
         a.receiverPortIdentity = a.senderPortIdentity;
     },
     [](auto &) {}, 0, "error-1"},
    {"B one step more, receiver below its sender", [](auto &) {}, [](auto &b) { b.stepsRemoved = 2; }, 1,
     "portIdentityRxTxB"},
    {"B one step more, receiver is its sender", [](auto &) {},
     [](auto &b) {
         b.stepsRemoved = 2;
         // The mirror of the case for A: B has the extra step, so B's own two identities are
         // compared, and their equality has a reason string of its own.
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
        // Fresh records for each row keep one row's changes from reaching the next.
        kvt_PtpG8275BmcaDataS a = base();
        kvt_PtpG8275BmcaDataS b = base();
        c.changeA(a);
        c.changeB(b);
        kvt_PtpBmcReasonS r{};
        // 77 is a value no comparison returns, so a write to the result member would show in the
        // last check of the loop.
        r.result = 77;
        EXPECT_EQ(kvt_PtpBmcaG8275ProfileComparison(&a, &b, &r), c.result) << c.name;
        EXPECT_STREQ(r.reason, c.reason) << c.name;
        EXPECT_EQ(r.result, 77) << "only the reason is written";
    }
}

// A missing operand loses against a present one, so the sign follows the side that is there; two
// missing operands tie at 0 with the reason "empty".
TEST(G8275Comparison, EmptyOperandsAndTheStaticResult)
{
    const kvt_PtpG8275BmcaDataS a = base();
    kvt_PtpBmcReasonS r{};
    EXPECT_EQ(kvt_PtpBmcaG8275ProfileComparison(nullptr, nullptr, &r), 0);
    EXPECT_STREQ(r.reason, "empty");
    EXPECT_EQ(kvt_PtpBmcaG8275ProfileComparison(nullptr, &a, &r), -1);
    EXPECT_EQ(kvt_PtpBmcaG8275ProfileComparison(&a, nullptr, &r), 1);
    EXPECT_EQ(kvt_PtpBmcaG8275ProfileComparison(&a, &a, nullptr), 0);

    /* The clock task and the application compare without a reason record
     * at the same time (a shared scratch record raced under the thread
     * checker). */
    kvt_PtpG8275BmcaDataS worse = base();
    worse.grandmasterClockQuality.clockClass = 7;
    // Both threads run this same loop. They share the two records by reference and only read them,
    // so the comparison itself is the only place where they could meet in a write.
    auto compareMany = [&] {
        for (int i = 0; i < 2000; ++i)
            EXPECT_EQ(kvt_PtpBmcaG8275ProfileComparison(&a, &worse, nullptr), 1);
    };
    std::thread other(compareMany);
    compareMany();
    // The join has to come before the records and the lambda go out of scope, and a std::thread
    // destroyed while still joinable ends the program.
    other.join();
}

// The records differ only in stepsRemoved, 1 against 4. The first stage does not look at that
// member, so it returns 0 and points to the second; there a difference of 3 is more than one step
// and A wins directly.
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

/* ---- The side-by-side display ---- */

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(G8275Display, SideBySideLines)
{
    kvt_PtpG8275BmcaDataS a = base();
    kvt_PtpG8275BmcaDataS b = base();
    // Only the class and the sender's port number differ, so these two rows show that each column
    // is filled from its own operand. Port 0x12 also shows that ports are printed in hexadecimal
    // with four digits.
    b.grandmasterClockQuality.clockClass = 7;
    b.senderPortIdentity.portNumber = 0x12;
    CaptureStdout();
    kvt_PtpBmcaG8275DataSetShow(&a, &b);
    const std::string out = GetCapturedStdout();
    const char *lines[] = {
        "G.8275 BMC Data Set Comparison",
        "   MEMBER                  Data Set-A                               Data Set-B",
        "                 (Class) : 6                                        7     ",
        "              (Accuracy) : 0x21                                     0x21  ",
        "     (scaledLogVariance) : 0x4E5D                                   0x4E5D",
        "    grandmasterPriority2 : 128                                      128   ",
        "     grandmasterIdentity : 50:50:50:50:50:50:50:50 (port 0x0000)    50:50:50:50:50:50:50:50 (port 0x0000)",
        "            stepsRemoved : 1                                        1     ",
        "      senderPortIdentity : 50:50:50:50:50:50:50:50 (port 0x0001)    50:50:50:50:50:50:50:50 (port 0x0012)",
        "    receiverPortIdentity : 10:10:10:10:10:10:10:10 (port 0x0001)    10:10:10:10:10:10:10:10 (port 0x0001)",
    };
    // Each line is looked up by itself in the output, so neither the order of the lines nor any
    // text between them is checked.
    for (const char *l : lines)
        EXPECT_NE(std::string::npos, out.find(l)) << l << "\n" << out;
    /* The trace form prints only at the level asked for. */
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_BMC, 2);
    CaptureStdout();
    // The module level is 2, so a display asked for at level 3 stays silent. The call at level 2
    // below prints, even with no second data set.
    kvt_PtpBmcaG8275DataSetTrace(KVT_TRACE_MOD_PTP_BMC, 3, &a, &b);
    EXPECT_EQ(std::string::npos, GetCapturedStdout().find("G.8275 BMC"));
    CaptureStdout();
    kvt_PtpBmcaG8275DataSetTrace(KVT_TRACE_MOD_PTP_BMC, 2, &a, nullptr);
    EXPECT_NE(std::string::npos, GetCapturedStdout().find("G.8275 BMC"));
    /* Above level 2 the comparison prints the display and its result. */
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_BMC, 3);
    CaptureStdout();
    // No reason record is passed, yet the printed result still names clockClass: the reason for
    // the trace does not depend on the caller supplying a record.
    kvt_PtpBmcaG8275ProfileComparison(&a, &b, nullptr);
    const std::string res = GetCapturedStdout();
    // The level outlives this test, so it goes back to 0 before the result is checked.
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_BMC, 0);
    EXPECT_NE(std::string::npos,
              res.find("kvt_PtpBmcaG8275ProfileComparison: Result (1): A BETTER THAN B (reason: clockClass)"))
        << res;
}

/* ---- Records of the engine's objects on a G.8275.1 clock ---- */

class G8275Records : public kvt_TestPtpClockFixture {
protected:
    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override
    {
        cc.profile = KVT_PTP_PROFILE_G8275_1_V2;
        cc.defaultDS.domainNumber = 24;
    }
    void SetUp() override
    {
        // Registration precedes the base SetUp, so the profile named in the clock record is
        // already known when the fixture sets up its clock.
        kvt_PtpProfilesRegister();
        kvt_TestPtpClockFixture::SetUp();
        // A fatal failure or a skip in the base SetUp returns only from that function; without
        // this test the port would be created on a clock that may not exist.
        if (HasFatalFailure() || IsSkipped())
            return;
        kvt_PtpPortCreateS pc = kvt_TestPortRecord(1);
        // 100 differs from every local priority the tests give to a stream (9, 50, 60), so finding
        // it in a record proves that the value came from the port.
        kvt_PtpG8275PortData(&pc.profileData)->localPriority = 100;
        ph = portCreate(pc);
        port = kvt_PtpNodePortGet(ph);
        ASSERT_NE(nullptr, port);
    }
    void TearDown() override
    {
        // The clock is taken down while the telecom hooks are still set. They are not tied to a
        // clock, so they are cleared afterwards to keep them from reaching later tests.
        kvt_TestPtpClockFixture::TearDown();
        kvt_PtpFmtTelecomOpsSet(nullptr);
        kvt_PtpUmtTelecomOpsSet(nullptr);
    }
    // A localPriority of 0 leaves the stream without a value of its own, and the records built for
    // it then carry the port's 100.
    kvt_PtpStreamHandleT make(uint8_t host, uint32_t localPriority, kvt_PtpStreamModeE mode)
    {
        kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph, host);
        sc.profileData.word[KVT_PTP_G8275_STREAM_WORD_LOCAL_PRIORITY] = localPriority;
        sc.mode = mode;
        return streamCreate(sc);
    }
    // Apart from the stream and the class all members are fixed, so two records of the same class
    // can differ in a comparison only through what their streams contribute.
    kvt_PtpFmtRecordS record(kvt_PtpStreamS *s, uint8_t clockClass)
    {
        kvt_PtpFmtRecordS r{};
        r.stream = s;
        r.data.clockClass = clockClass;
        r.data.clockAccuracy = 0x21;
        r.data.offsetScaledLogVariance = 0x4E5D;
        r.data.grandmasterPriority1 = 128;
        r.data.grandmasterPriority2 = 128;
        memset(r.data.grandmasterIdentity, 0x77, 8);
        r.data.stepsRemoved = 2;
        r.data.sender = portId(0x77, 3);
        return r;
    }
    kvt_PtpPortHandleT ph = 0;
    kvt_PtpPortS *port = nullptr;
};

TEST_F(G8275Records, ForeignMasterRecordTakesPriorityFromStreamOrPort)
{
    // The first stream brings its own priority 9, the second has 0 and falls back to the port. The
    // second is also master-only, which has to appear as masterOnly in the built record.
    const kvt_PtpStreamHandleT own = make(2, 9, KVT_PTP_STREAM_MODE_USE_BMC);
    const kvt_PtpStreamHandleT fromPort = make(3, 0, KVT_PTP_STREAM_MODE_MASTER_ONLY);
    kvt_PtpG8275BmcaDataS out{};
    kvt_PtpFmtRecordS r = record(stream(own), 6);
    ASSERT_EQ(KVT_OK, kvt_PtpG8275BmcaDataAddTpPhaseData(&r, &out));
    EXPECT_EQ(9, out.localPriority);
    EXPECT_EQ(KVT_FALSE, out.masterOnly);
    EXPECT_EQ(6, out.grandmasterClockQuality.clockClass);
    EXPECT_EQ(0x21u, out.grandmasterClockQuality.clockAccuracy);
    EXPECT_EQ(0x4E5D, out.grandmasterClockQuality.offsetScaledLogVariance);
    EXPECT_EQ(2, out.stepsRemoved);
    EXPECT_EQ(3, out.senderPortIdentity.portNumber);
    // The receiver is the local port on which the stream lives, while the sender comes from the
    // foreign master's data.
    EXPECT_EQ(0, memcmp(&out.receiverPortIdentity, &port->portDS.portIdentity, sizeof out.receiverPortIdentity));
    r = record(stream(fromPort), 6);
    ASSERT_EQ(KVT_OK, kvt_PtpG8275BmcaDataAddTpPhaseData(&r, &out));
    EXPECT_EQ(100, out.localPriority);
    EXPECT_EQ(KVT_TRUE, out.masterOnly);
    /* PTSF-main raised: the record is still filled, the result 2038. */
    kvt_PtsfMaskSet(own, KVT_PTSF_LOSS_ANNOUNCE, 1);
    kvt_PtsfFlagSet(own, KVT_PTSF_LOSS_ANNOUNCE, 1);
    // The refusal is checked only if the raised Announce loss, after masking, shows in the main
    // flag.
    if (kvt_PtsfFlagGetAndMask(own, KVT_PTSF_MAIN) != 0) {
        r = record(stream(own), 7);
        // Cleared first, so that the 7 and the 9 found below were written by the refused call and
        // are not left from an earlier one.
        out = {};
        EXPECT_EQ(KVT_NOT_ELIGIBLE, kvt_PtpG8275BmcaDataAddTpPhaseData(&r, &out));
        EXPECT_EQ(7, out.grandmasterClockQuality.clockClass);
        EXPECT_EQ(9, out.localPriority);
    }
    /* Missing stream. */
    r.stream = nullptr;
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpG8275BmcaDataAddTpPhaseData(&r, &out));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpG8275BmcaDataAddTpPhaseData(nullptr, &out));
}

TEST_F(G8275Records, CandidateHookAndVirtualPortRefusal)
{
    const kvt_PtpStreamHandleT h = make(2, 0, KVT_PTP_STREAM_MODE_USE_BMC);
    kvt_PtpBmcaCandidateS c{};
    c.streamHandle = h;
    // A candidate carries a stream handle instead of a pointer, so the builder has to look the
    // stream up before it can take the priority; here that leads by way of the stream's 0 to the
    // port's 100.
    c.compareData = record(stream(h), 248).data;
    kvt_PtpG8275BmcaDataS out{};
    ASSERT_EQ(KVT_OK, kvt_PtpProfileBmcaDataAdd(&c, &out)) << "bound as the rows' BmcaDataAdd hook";
    EXPECT_EQ(248, out.grandmasterClockQuality.clockClass);
    EXPECT_EQ(100, out.localPriority);
    // No stream has this handle, and the failed lookup is reported with the same status as a null
    // candidate.
    c.streamHandle = 999;
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpG8275BmcaDataAdd(&c, &out));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpG8275BmcaDataAdd(nullptr, &out));
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpG8275BmcaVpDataAdd(port, &out)) << "not a virtual port";
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpG8275BmcaVpDataAdd(nullptr, &out));
}

TEST_F(G8275Records, EngineOrdersAndDecidesWithTheAlternateComparison)
{
    const kvt_PtpStreamHandleT h1 = make(2, 50, KVT_PTP_STREAM_MODE_USE_BMC);
    const kvt_PtpStreamHandleT h2 = make(3, 60, KVT_PTP_STREAM_MODE_USE_BMC);
    kvt_PtpFmtTelecomOpsS ops{};
    kvt_PtpFmtTelecomOpsGet(&ops);
    /* Two foreign masters equal but for the local priority of their
     * streams: the default comparison would call them equal (0 or by
     * identity); the alternate one prefers the lower local priority. */
    kvt_PtpFmtRecordS r1 = record(stream(h1), 6);
    kvt_PtpFmtRecordS r2 = record(stream(h2), 6);
    r2.data.sender = r1.data.sender;
    kvt_PtpFmtG8275DataU a{};
    kvt_PtpFmtG8275DataU b{};
    ASSERT_EQ(KVT_OK, ops.g8275DataBuild(&r1, &a));
    ASSERT_EQ(KVT_OK, ops.g8275DataBuild(&r2, &b));
    // Priority 50 against 60 makes the first operand better. Swapping the operands must flip the
    // sign, because an ordering that is not symmetric would depend on the sequence in which
    // masters are visited.
    EXPECT_EQ(1, ops.g8275Compare(&a, &b));
    EXPECT_EQ(-1, ops.g8275Compare(&b, &a));
    /* Stream against stream from their far-end Announce data. */
    kvt_PtpAnncFarEndS *f1 = kvt_PtpAnncFarEndGet(stream(h1));
    kvt_PtpAnncFarEndS *f2 = kvt_PtpAnncFarEndGet(stream(h2));
    ASSERT_NE(nullptr, f1);
    ASSERT_NE(nullptr, f2);
    // No Announce message arrives in this test, so the far-end data is written by hand and has to
    // be marked valid as well.
    f1->valid = f2->valid = KVT_TRUE;
    f1->grandmasterClockQuality.clockClass = 6;
    f2->grandmasterClockQuality.clockClass = 6;
    f1->stepsRemoved = f2->stepsRemoved = 1;
    f1->portIdentity = f2->portIdentity = portId(0x77, 1);
    EXPECT_EQ(1, kvt_PtpFmtG8275StreamCompare(stream(h1), stream(h2))) << "local priority 50 beats 60";
    EXPECT_EQ(-1, kvt_PtpFmtG8275StreamCompare(stream(h2), stream(h1)));
    // Class 7 against 6 now outweighs the better local priority 50, which shows that the class is
    // decided before the local priority.
    f1->grandmasterClockQuality.clockClass = 7;
    EXPECT_EQ(-1, kvt_PtpFmtG8275StreamCompare(stream(h1), stream(h2)));
    kvt_PtpG8275BmcaDataS s1{};
    EXPECT_EQ(KVT_OK, kvt_PtpG8275BmcaStreamDataAdd(stream(h1), &s1));
    EXPECT_EQ(7, s1.grandmasterClockQuality.clockClass);
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpG8275BmcaStreamDataAdd(nullptr, &s1));
}

/* The clock follows its virtual port (a local PRTC): the state audit hands
 * the stream decision a substitute best stream without a port. A master
 * stream that hears no Announce stays a master toward its slaves; one that
 * hears a better grandmaster than the virtual port's goes PASSIVE. */
TEST_F(G8275Records, VirtualPortParentKeepsMasterStreamsMasters)
{
    kvt_PtpVirtualPortCreateS vp{};
    vp.clockHandle = 0;
    ASSERT_EQ(KVT_OK, kvt_PtpVirtualPortCreateStructInit(&vp));
    // The virtual port takes the clock's own identity as its grandmaster identity, together with
    // class 6 and priority2 128, the values that the stream's far end is measured against below.
    memcpy(vp.clockIdentity, clock->defaultDS.clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    vp.clockQuality.clockClass = 6;
    vp.clockQuality.clockAccuracy = 0x21;
    vp.clockQuality.offsetScaledLogVariance = 0x4E5D;
    vp.priority2 = 128;
    kvt_PtpPortHandleT vh = 9;
    ASSERT_EQ(KVT_OK, kvt_PtpVirtualPortCreate(&vp, &vh));
    const kvt_PtpStreamHandleT h = make(2, 0, KVT_PTP_STREAM_MODE_USE_BMC);
    kvt_PtpStreamS substitute{};
    // The largest handle value and a null port mark this record as no real stream. The comparison
    // therefore cannot take its data from it and uses the clock's virtual port.
    substitute.handle = static_cast<kvt_PtpStreamHandleT>(-1);
    {
        // The test changes clock and stream members directly and calls engine functions on them,
        // so it holds the clock's lock until the end of this block.
        Lock l(clock);
        clock->gmSource = KVT_PTP_GM_SOURCE_LOCAL_VIRTUAL_PORT;
        clock->gmVirtualPort = kvt_PtpNodePortGet(vh);
        ASSERT_NE(nullptr, clock->gmVirtualPort);
        EXPECT_EQ(1, kvt_PtpFmtG8275StreamCompare(&substitute, stream(h))) << "no Announce heard";
        // Starting from LISTENING makes the move to PRE_MASTER visible as the work of the state
        // decision.
        stream(h)->state = KVT_PTP_STREAM_STATE_LISTENING;
        kvt_PtpStreamStateToM3(stream(h), &substitute);
        EXPECT_EQ(KVT_PTP_STREAM_STATE_PRE_MASTER, stream(h)->state) << kvt_PtpStreamStateToStr(stream(h)->state);

        kvt_PtpAnncFarEndS *far = kvt_PtpAnncFarEndGet(stream(h));
        far->valid = KVT_TRUE;
        // The far end first copies the virtual port's quality, so that afterwards only the member
        // changed on purpose decides: class 7 loses to 6, and then, with the class back at 6,
        // priority2 100 wins over 128.
        far->grandmasterClockQuality = vp.clockQuality;
        far->grandmasterPriority2 = 128;
        far->stepsRemoved = 1;
        far->portIdentity = portId(0x77, 1);
        far->grandmasterClockQuality.clockClass = 7;
        EXPECT_EQ(1, kvt_PtpFmtG8275StreamCompare(&substitute, stream(h))) << "class 6 beats 7";
        far->grandmasterClockQuality.clockClass = 6;
        far->grandmasterPriority2 = 100;
        EXPECT_EQ(-1, kvt_PtpFmtG8275StreamCompare(&substitute, stream(h))) << "priority2 100 beats 128";
        // The same call that gave PRE_MASTER now gives PASSIVE, because the stream hears a
        // grandmaster better than the virtual port.
        kvt_PtpStreamStateToM3(stream(h), &substitute);
        EXPECT_EQ(KVT_PTP_STREAM_STATE_PASSIVE, stream(h)->state) << kvt_PtpStreamStateToStr(stream(h)->state);
        // Put back while the lock is still held, so the clock no longer refers to the virtual port
        // when the fixture takes it down.
        clock->gmSource = KVT_PTP_GM_SOURCE_LOCAL_CLOCK;
        clock->gmVirtualPort = nullptr;
    }
}

} // namespace
