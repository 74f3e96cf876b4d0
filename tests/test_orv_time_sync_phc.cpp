/* PHC access of the board: the path settings, the device tables, opening a
 * PHC, the step's normalisation, the PPS latch read through ov_ptp, and the
 * time difference. Device calls go to recording tables or to the simulated
 * PHC; nothing opens a device of this machine. */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "kvt_TestBoardTime.h"

namespace {

/* ---- board path settings --------------------------------------------------------------------- */

TEST(OrvBoardPaths, DefaultsAreTheBoardsPaths)
{
    // A null record puts the built-in defaults back. The settings have no handle and outlive a
    // test, so each test that reads defaults resets them first.
    kvt_OrvBoardPathsSet(nullptr);
    kvt_OrvBoardPathsS p{};
    ASSERT_EQ(kvt_OrvBoardPathsGet(&p), KVT_OK);
    EXPECT_STREQ(p.phcPrefix, "/dev/ptp");
    EXPECT_STREQ(p.ovPtpPrefix, "/dev/ov_ptp");
    EXPECT_STREQ(p.ttyPrefix, "/dev/ttyS");
    EXPECT_STREQ(p.ppsPrefix, "/dev/test");
    EXPECT_STREQ(p.memDevice, "/dev/mem");
    EXPECT_EQ(p.fpgaPhysBase, 0x520000000ULL);
    char buf[KVT_ORV_PATH_LEN];
    const struct {
        kvt_OrvBoardDevE dev;
        int32_t n;
        const char *want;
    } cases[] = {{KVT_ORV_DEV_PHC, 0, "/dev/ptp0"},
                 {KVT_ORV_DEV_OV_PTP, 3, "/dev/ov_ptp3"},
                 {KVT_ORV_DEV_TTY, 1, "/dev/ttyS1"},
                 {KVT_ORV_DEV_PPS, 2, "/dev/test2"}};
    // A path is the kind's prefix followed by the decimal number: "/dev/ov_ptp" and 3 give
    // "/dev/ov_ptp3".
    for (const auto &c : cases) {
        ASSERT_EQ(kvt_OrvBoardPathBuild(c.dev, c.n, buf, sizeof buf), KVT_OK);
        EXPECT_STREQ(buf, c.want);
    }
}

TEST(OrvBoardPaths, RefusesBadRecordsAndShortBuffers)
{
    kvt_OrvBoardPathsSet(nullptr);
    kvt_OrvBoardPathsS p{};
    // Each refused record is a freshly initialised one with a single field broken, so the refusal
    // can only come from that field.
    kvt_OrvBoardPathsStructInit(&p);
    p.ttyPrefix[0] = '\0';
    EXPECT_EQ(kvt_OrvBoardPathsSet(&p), KVT_PARAMETER_INVALID);
    kvt_OrvBoardPathsStructInit(&p);
    // Filling the whole array leaves no terminating NUL. Such a field must be refused, since
    // reading it as a string would run past its end.
    memset(p.memDevice, 'x', sizeof p.memDevice);
    EXPECT_EQ(kvt_OrvBoardPathsSet(&p), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_OrvBoardPathsGet(nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_OrvBoardPathsStructInit(nullptr), KVT_INVALID_POINTER);
    // Reading the settings back after the refused sets shows that the earlier prefix is still in
    // force.
    kvt_OrvBoardPathsGet(&p);
    EXPECT_STREQ(p.ttyPrefix, "/dev/ttyS");
    // "/dev/ov_ptp0" needs 13 bytes with its NUL and only 8 are there. The buffer ends up as an
    // empty string, so a caller that ignores the result never gets a cut-off path.
    char small[8] = "keep";
    EXPECT_EQ(kvt_OrvBoardPathBuild(KVT_ORV_DEV_OV_PTP, 0, small, sizeof small), KVT_PARAMETER_INVALID);
    EXPECT_STREQ(small, "");
    char buf[32];
    // The buffer is long enough here, so the refusal is due to the device kind 4 and not to the
    // length.
    EXPECT_EQ(kvt_OrvBoardPathBuild(static_cast<kvt_OrvBoardDevE>(4), 0, buf, sizeof buf), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_OrvBoardPathBuild(KVT_ORV_DEV_PHC, 0, nullptr, 8), KVT_INVALID_POINTER);
}

/* ---- a recording PHC table --------------------------------------------------------------------- */

struct Recorder {
    // Counts successful opens only. The fixture compares it with closes after each test, so a
    // refused open must not raise it.
    int opens = 0;
    int closes = 0;
    // Returned as it is by the capability query; a non-zero value also sets errno to EOPNOTSUPP.
    int capsResult = 0;
    // Non-zero makes recOpen fail with this errno. Zero lets it succeed.
    int openErrno = 0;
    int adjResult = 0;
    struct timex lastTx{};
    int adjCalls = 0;
    std::string lastPath;
    /* latch */
    int latchOpens = 0;
    int latchCloses = 0;
    int latchOpenErrno = 0;
    // Any non-zero value is returned unchanged together with ioctlErrno, and the latched time is
    // then not written.
    int ioctlResult = 0;
    int ioctlErrno = 0;
    int32_t lastClockId = 0;
    unsigned long lastRequest = 0;
    // Signed and 64 bits wide, so a test can present a negative time or one beyond 32 bits.
    int64_t latchSec = 0;
    int64_t latchNs = 0;
};
// Global because the entries of the device tables are plain functions without a context argument.
// The fixture resets it before each test.
Recorder rec;

int recOpen(const char *path, int)
{
    // Stored before the failure check, so the path of a refused open is recorded as well.
    rec.lastPath = path;
    if (rec.openErrno != 0) {
        errno = rec.openErrno;
        return -1;
    }
    rec.opens++;
    // A real descriptor is returned because the clock id is computed from it and recClose really
    // closes it.
    return open("/dev/null", O_RDWR | O_CLOEXEC);
}
int recClose(int fd)
{
    rec.closes++;
    return close(fd);
}
int recCaps(int, struct ptp_clock_caps *)
{
    if (rec.capsResult != 0)
        errno = EOPNOTSUPP;
    return rec.capsResult;
}
int recGet(clockid_t, struct timespec *ts)
{
    ts->tv_sec = 5;
    ts->tv_nsec = 6;
    return 0;
}
int recSet(clockid_t, const struct timespec *)
{
    return 0;
}
int recAdj(clockid_t, struct timex *tx)
{
    // Copied by value, because the structure belongs to the caller and may be gone when the test
    // looks at it.
    rec.lastTx = *tx;
    rec.adjCalls++;
    return rec.adjResult;
}
int recLatchOpen(const char *path, int)
{
    // Shares lastPath with recOpen, so the later open wins. A PPS read opens the PHC first and the
    // latch device second, which leaves the ov_ptp path here.
    rec.lastPath = path;
    if (rec.latchOpenErrno != 0) {
        errno = rec.latchOpenErrno;
        return -1;
    }
    rec.latchOpens++;
    return open("/dev/null", O_RDWR | O_CLOEXEC);
}
int recLatchClose(int fd)
{
    rec.latchCloses++;
    return close(fd);
}
int recIoctl(int, unsigned long request, void *arg)
{
    rec.lastRequest = request;
    auto *r = static_cast<ov_ptp_pps_time_ty *>(arg);
    // The request and the clock id are recorded before the failure check, so they are available
    // for a failing call too.
    rec.lastClockId = r->ptp_clk_id;
    if (rec.ioctlResult != 0) {
        errno = rec.ioctlErrno;
        return rec.ioctlResult;
    }
    r->pps_time.tv_sec = rec.latchSec;
    r->pps_time.tv_nsec = rec.latchNs;
    return 0;
}

const kvt_OrvPhcOpsS recPhc = {"recording", recOpen, recClose, recCaps, recGet, recSet, recAdj};
const kvt_OrvPpsLatchOpsS recLatch = {"recording", recLatchOpen, recLatchClose, recIoctl};

// Runs a test against the recording tables and checks afterwards that every descriptor opened
// through them was closed. This balance check also covers the error paths, so the single tests
// need not repeat it.
class OrvPhcRecorded : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Counters and forced failures left by an earlier test would otherwise upset this one's
        // results and the balance check.
        rec = Recorder{};
        ASSERT_EQ(kvt_OrvPhcOpsSet(&recPhc), KVT_OK);
        ASSERT_EQ(kvt_OrvPpsLatchOpsSet(&recLatch), KVT_OK);
    }
    void TearDown() override
    {
        // Null selects the Linux tables again. The tests without this fixture rely on finding them
        // installed.
        kvt_OrvPhcOpsSet(nullptr);
        kvt_OrvPpsLatchOpsSet(nullptr);
        EXPECT_EQ(rec.opens, rec.closes) << "a PHC stayed open";
        EXPECT_EQ(rec.latchOpens, rec.latchCloses) << "an ov_ptp device stayed open";
    }
};

TEST(OrvPhcTables, ATableWithAMissingEntryIsRefused)
{
    // A full copy with one entry cleared: the table must be checked as a whole when it is set, not
    // when the missing entry is first called.
    kvt_OrvPhcOpsS bad = recPhc;
    bad.adjTime = nullptr;
    EXPECT_EQ(kvt_OrvPhcOpsSet(&bad), KVT_INVALID_POINTER);
    // The refused table must not replace the one in use.
    EXPECT_EQ(kvt_OrvPhcOpsGet(), &kvt_OrvPhcOpsLinux);
    kvt_OrvPpsLatchOpsS badLatch = recLatch;
    badLatch.ioctl = nullptr;
    EXPECT_EQ(kvt_OrvPpsLatchOpsSet(&badLatch), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_OrvPpsLatchOpsGet(), &kvt_OrvPpsLatchOpsLinux);
}

TEST(OrvPhcTables, TheLinuxTableOpensTheRealPathsOfTheSettings)
{
    kvt_TestTempDir dir;
    kvt_OrvBoardPathsS p{};
    kvt_OrvBoardPathsStructInit(&p);
    // With this prefix, PHC number 0 resolves to "ptp0" inside the temporary directory, which the
    // PPS read below uses.
    snprintf(p.phcPrefix, sizeof p.phcPrefix, "%s/ptp", dir.path().c_str());
    kvt_OrvBoardPathsSet(&p);
    clockid_t id = 0;
    // The file does not exist yet, so this is the failure of the open itself.
    EXPECT_EQ(kvt_PHC_open((dir.path() + "/ptp0").c_str(), &id), KVT_IO_ERROR);
    /* A regular file is no PHC: the capability query fails and the file is closed again. */
    FILE *f = fopen((dir.path() + "/ptp0").c_str(), "w");
    fclose(f);
    EXPECT_EQ(kvt_PHC_open((dir.path() + "/ptp0").c_str(), &id), KVT_IO_ERROR);
    kvt_U64S sec{};
    uint32_t ns = 0;
    EXPECT_EQ(kvt_PHY_read_PPS_time(0, &sec, &ns), KVT_IO_ERROR);
    // The prefix points into a directory that belongs to this test, so it must not stay in force
    // for the next one.
    kvt_OrvBoardPathsSet(nullptr);
}

TEST_F(OrvPhcRecorded, OpenStoresTheDynamicClockIdAndCloseFreesIt)
{
    clockid_t id = 0;
    ASSERT_EQ(kvt_PHC_open("/x/ptp3", &id), KVT_OK);
    // Linux forms a dynamic clock id as the inverted descriptor shifted left by three, with 3 in
    // the low bits. Descriptor 5 gives ~5 = -6, then -48, then -45. The id is therefore negative,
    // its low three bits are 3, and shifting back and inverting yields 5 again.
    EXPECT_LT(id, 0);
    EXPECT_EQ(id & 7, 3);
    EXPECT_EQ(kvt_PhcFdToClockId(kvt_PhcClockIdToFd(id)), id);
    EXPECT_EQ(kvt_PHC_close(id), KVT_OK);
    EXPECT_EQ(kvt_PHC_close(KVT_PHC_CLOCK_ID_NONE), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PHC_open(nullptr, &id), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PHC_open("/x", nullptr), KVT_PARAMETER_INVALID);
}

TEST_F(OrvPhcRecorded, AFailedCapabilityQueryClosesThePhcAgain)
{
    rec.capsResult = -1;
    // A marker value: a failed open must leave the caller's id alone.
    clockid_t id = 77;
    EXPECT_EQ(kvt_PHC_open("/x/ptp0", &id), KVT_IO_ERROR);
    EXPECT_EQ(id, 77);
    EXPECT_EQ(rec.opens, 1);
    EXPECT_EQ(rec.closes, 1);
    // Now the open fails before the capability query. Nothing was opened, so nothing may be
    // closed, which the fixture's balance check confirms.
    rec.openErrno = ENOENT;
    EXPECT_EQ(kvt_PHC_open("/x/ptp0", &id), KVT_IO_ERROR);
}

TEST_F(OrvPhcRecorded, ClockCommandsStoreAndFetchThePhcNumber)
{
    int32_t n = 3;
    EXPECT_EQ(kvt_PHC_clock_cmd(KVT_PHC_CMD_SET_CLOCK_NO, &n), KVT_OK);
    // Overwritten so that the 3 below can only come from the stored number.
    n = -9;
    EXPECT_EQ(kvt_PHC_clock_cmd(KVT_PHC_CMD_GET_CLOCK_NO, &n), KVT_OK);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(kvt_PHC_clock_cmd(18, &n), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PHC_clock_cmd(KVT_PHC_CMD_GET_CLOCK_NO, nullptr), KVT_PARAMETER_INVALID);
    // The stored number outlives the test, so it is left at 0 for the tests that follow.
    n = 0;
    kvt_PHC_clock_cmd(KVT_PHC_CMD_SET_CLOCK_NO, &n);
}

struct AdjustCase {
    // Direction of the step, 1 or -1. The size is given unsigned in sec and ns.
    int32_t sign;
    kvt_U64S sec;
    uint32_t ns;
    // The normalised form keeps the nanoseconds in 0 to 999999999 and lets the seconds carry the
    // sign, so seconds are rounded down for a negative step.
    int64_t wantSec;
    int64_t wantNs;
};

// Adds the table of cases to the recording fixture, so each step is also checked for a PHC left
// open.
class OrvPhcAdjust : public OrvPhcRecorded, public ::testing::WithParamInterface<AdjustCase> {};

TEST_P(OrvPhcAdjust, TheStepReachesTheKernelNormalised)
{
    const AdjustCase &c = GetParam();
    ASSERT_EQ(kvt_PHY_adjust_time(2, c.sign, &c.sec, &c.ns), KVT_OK);
    EXPECT_EQ(rec.lastTx.modes, 0x2100u);
    EXPECT_EQ(rec.lastTx.time.tv_sec, c.wantSec);
    // tv_usec carries nanoseconds here, not microseconds: the expected values go up to 999999999.
    EXPECT_EQ(rec.lastTx.time.tv_usec, c.wantNs);
    EXPECT_NE(rec.lastPath.find("ptp2"), std::string::npos);
}

// A step of -0.3 s becomes -1 s plus 700000000 ns. Nanoseconds of a second or more are carried:
// -(1 s + 1500000000 ns) is -2.5 s, which becomes -3 s plus 500000000 ns. The high word counts
// units of 2^32 seconds, so {1, 5} is 4294967301.
INSTANTIATE_TEST_SUITE_P(
    Table, OrvPhcAdjust,
    ::testing::Values(AdjustCase{-1, {0, 0}, 300000000, -1, 700000000}, AdjustCase{-1, {0, 0}, 1, -1, 999999999},
                      AdjustCase{1, {0, 0}, 1500000000, 1, 500000000}, AdjustCase{-1, {0, 2}, 0, -2, 0},
                      AdjustCase{1, {1, 5}, 7, 4294967301LL, 7}, AdjustCase{-1, {0, 1}, 1500000000, -3, 500000000},
                      AdjustCase{1, {0, 0}, 0, 0, 0}));

TEST_F(OrvPhcRecorded, AdjustRefusesBadArgumentsAndReportsAKernelRefusal)
{
    const kvt_U64S sec{0, 1};
    const uint32_t ns = 0;
    EXPECT_EQ(kvt_PHY_adjust_time(-1, 1, &sec, &ns), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PHY_adjust_time(0, 0, &sec, &ns), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PHY_adjust_time(0, 2, &sec, &ns), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PHY_adjust_time(0, 1, nullptr, &ns), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PHY_adjust_time(0, 1, &sec, nullptr), KVT_PARAMETER_INVALID);
    // All 64 bits set does not fit into signed seconds. It must be refused, as a plain conversion
    // would turn it into a small negative step.
    const kvt_U64S huge{0xFFFFFFFFu, 0xFFFFFFFFu};
    EXPECT_EQ(kvt_PHY_adjust_time(0, 1, &huge, &ns), KVT_PARAMETER_INVALID);
    // The refusals above must happen before the clock is touched.
    EXPECT_EQ(rec.adjCalls, 0);
    rec.adjResult = -1;
    EXPECT_EQ(kvt_PHY_adjust_time(0, 1, &sec, &ns), KVT_IO_ERROR);
}

TEST_F(OrvPhcRecorded, ThePpsReadPassesThePhcClockIdAndReturnsTheLatchedTime)
{
    // Splits into high word 1 and low word 2, so swapped or truncated halves would show.
    rec.latchSec = 0x100000002LL;
    rec.latchNs = 999999999;
    kvt_U64S sec{};
    uint32_t ns = 0;
    ASSERT_EQ(kvt_PHY_read_PPS_time(1, &sec, &ns), KVT_OK);
    EXPECT_EQ(sec.hi, 1u);
    EXPECT_EQ(sec.lo, 2u);
    EXPECT_EQ(ns, 999999999u);
    EXPECT_EQ(rec.lastRequest, 0x123ul);
    // The latch driver receives the dynamic id of the PHC, recognisable by its sign and low bits,
    // and not the plain PHC number 1.
    EXPECT_LT(rec.lastClockId, 0);
    EXPECT_EQ(rec.lastClockId & 7, 3);
    EXPECT_NE(rec.lastPath.find("ov_ptp1"), std::string::npos);
    EXPECT_EQ(kvt_PHY_read_PPS_time(-1, &sec, &ns), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PHY_read_PPS_time(0, nullptr, &ns), KVT_PARAMETER_INVALID);
}

TEST_F(OrvPhcRecorded, AnyNonZeroIoctlResultIsAFailureWithTheOutputsUntouched)
{
    // A test for negative results alone would take 5 and 1 as success, and a test of errno alone
    // would miss the last three cases.
    const struct {
        int result;
        int err;
    } cases[] = {{-1, EFAULT}, {5, 0}, {-19, 0}, {1, 0}};
    for (const auto &c : cases) {
        rec.ioctlResult = c.result;
        rec.ioctlErrno = c.err;
        // Marker values that a failed read must not overwrite.
        kvt_U64S sec{7, 7};
        uint32_t ns = 7;
        EXPECT_EQ(kvt_PHY_read_PPS_time(0, &sec, &ns), KVT_IO_ERROR) << c.result;
        EXPECT_EQ(sec.hi, 7u);
        EXPECT_EQ(sec.lo, 7u);
        EXPECT_EQ(ns, 7u);
    }
}

TEST_F(OrvPhcRecorded, AnOutOfRangeLatchIsAFailure)
{
    rec.latchSec = 1;
    // One above the largest valid nanosecond value. The ioctl itself succeeds here, so the refusal
    // comes from checking the returned time.
    rec.latchNs = 1000000000;
    kvt_U64S sec{};
    uint32_t ns = 0;
    EXPECT_EQ(kvt_PHY_read_PPS_time(0, &sec, &ns), KVT_IO_ERROR);
    rec.latchSec = -1;
    rec.latchNs = 0;
    EXPECT_EQ(kvt_PHY_read_PPS_time(0, &sec, &ns), KVT_IO_ERROR);
}

TEST_F(OrvPhcRecorded, AMissingOvPtpDeviceClosesThePhcAgain)
{
    // The PHC is already open when the latch device fails, so the read has to close it on this
    // path; the fixture checks that.
    rec.latchOpenErrno = ENOENT;
    kvt_U64S sec{};
    uint32_t ns = 0;
    EXPECT_EQ(kvt_PHY_read_PPS_time(0, &sec, &ns), KVT_IO_ERROR);
    EXPECT_EQ(rec.opens, 1);
    rec.openErrno = ENOENT;
    EXPECT_EQ(kvt_PHY_read_PPS_time(0, &sec, &ns), KVT_IO_ERROR);
    EXPECT_EQ(rec.latchOpens, 0);
}

TEST(OrvPhcAccess, TheEngineMustRunToReadThePhcTime)
{
    // Unlike the PPS read, this call clears its outputs even when it fails, so the markers must be
    // gone.
    kvt_U64S sec{9, 9};
    uint32_t ns = 9;
    EXPECT_EQ(kvt_PHXQ_get_time(&sec, &ns), KVT_NOT_RUNNING);
    EXPECT_EQ(sec.lo, 0u);
    EXPECT_EQ(ns, 0u);
    EXPECT_EQ(kvt_PHXQ_get_time(nullptr, &ns), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PHXQ_get_latched_time(&sec, &ns), KVT_NOT_RUNNING);
    EXPECT_EQ(kvt_PHXQ_get_latched_time(&sec, nullptr), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PHXQ_set_time_delta(kvt_U64S{0, 0}, 5, 0), KVT_MUTEX_TAKE_FAILED);
    EXPECT_EQ(kvt_PHXQ_set_time(nullptr, 0), KVT_PARAMETER_INVALID);
    const kvt_U64S s{0, 1};
    EXPECT_EQ(kvt_PHXQ_set_time(&s, 1000000000), KVT_PARAMETER_INVALID);
}

TEST(OrvPhcAccess, SetAndGetWorkOnTheSimulatedPhcWithoutTouchingTheSimulatedClock)
{
    // Supplies the simulated PHC 0 and its clock, so it has to exist before the first PHC call.
    kvt_TestSimBoard board;
    const kvt_U64S s{0, 1000};
    ASSERT_EQ(kvt_PHXQ_set_time(&s, 250000000), KVT_OK);
    int64_t t = 0;
    ASSERT_EQ(kvt_OrvSimPhcTimeGet(0, &t), KVT_OK);
    // The simulated time runs on between the set and the read, hence the tolerance of 0.2 s.
    EXPECT_NEAR(static_cast<double>(t), 1000.25e9, 0.2e9);
    kvt_SimClockStatsS stats{};
    kvt_SimClockStatsGet(board.clock0(), &stats);
    // The set moved the PHC's own time only; the clock underneath saw neither a set nor a step.
    EXPECT_EQ(stats.sets + stats.steps, 0u);
    const uint32_t ns = 1;
    const kvt_U64S back{0, 500};
    // Steps back by 500 s and 1 ns, from about 1000.25 s to about 500.25 s.
    ASSERT_EQ(kvt_PHY_adjust_time(0, -1, &back, &ns), KVT_OK);
    ASSERT_EQ(kvt_OrvSimPhcTimeGet(0, &t), KVT_OK);
    EXPECT_NEAR(static_cast<double>(t), 500.25e9, 0.2e9);
    /* A PHC without a simulated clock does not open. */
    const uint32_t zero = 0;
    EXPECT_EQ(kvt_PHY_adjust_time(3, 1, &back, &zero), KVT_IO_ERROR);
}

/* In clock time mode PHC 0 is the simulated clock itself: it reads the
 * clock's time (the time base of the time stamps), follows the clock's own
 * steps, and a set or a step of the PHC is counted but moves nothing (the
 * clock's time is the DPLL model's, which applies the engine's steps). */
TEST(OrvPhcAccess, InClockTimeModeThePhcIsTheSimulatedClock)
{
    kvt_TestSimBoard board(3000000);
    // Attaching again switches PHC 0 of the existing board to the other mode.
    ASSERT_EQ(kvt_OrvSimPhcAttachMode(0, board.clock0(), KVT_ORV_SIM_PHC_CLOCK_TIME), KVT_OK);
    // The two times are read one after the other, so they differ by the short time between the
    // calls. The checks allow 1 ms for it.
    auto phcMinusClock = [&] {
        int64_t phc = 0;
        EXPECT_EQ(kvt_OrvSimPhcTimeGet(0, &phc), KVT_OK);
        return static_cast<double>(phc - kvt_SimClockLocalNow(board.clock0()));
    };
    EXPECT_NEAR(phcMinusClock(), 0, 1e6);

    // The set and the step are far larger than the 1 ms tolerance, so either one taking effect
    // would be noticed.
    const kvt_U64S s{0, 1000};
    ASSERT_EQ(kvt_PHXQ_set_time(&s, 250000000), KVT_OK);
    const uint32_t ns = 300000000;
    const kvt_U64S back{0, 500};
    ASSERT_EQ(kvt_PHY_adjust_time(0, -1, &back, &ns), KVT_OK);
    EXPECT_NEAR(phcMinusClock(), 0, 1e6);
    // Starts at 1 so that the 0 below must have been written by the call.
    int64_t offset = 1;
    ASSERT_EQ(kvt_OrvSimPhcOffsetGet(0, &offset), KVT_OK);
    EXPECT_EQ(offset, 0);
    kvt_OrvSimPhcRequestsS requests{};
    ASSERT_EQ(kvt_OrvSimPhcRequestsGet(0, &requests), KVT_OK);
    EXPECT_EQ(requests.sets, 1u);
    EXPECT_EQ(requests.steps, 1u);
    kvt_SimClockStatsS stats{};
    kvt_SimClockStatsGet(board.clock0(), &stats);
    EXPECT_EQ(stats.sets + stats.steps, 0u) << "the PHC never moves its clock";

    /* The clock's own step (the DPLL's) is the PHC's. */
    kvt_SimClockStep(board.clock0(), 7e9);
    // An offset kept separately by the PHC would leave it 7 s behind the clock here.
    EXPECT_NEAR(phcMinusClock(), 0, 1e6);
    /* The PPS latch is the clock's last whole second. */
    kvt_U64S sec{};
    uint32_t latchNs = 1;
    ASSERT_EQ(kvt_PHY_read_PPS_time(0, &sec, &latchNs), KVT_OK);
    EXPECT_EQ(latchNs, 0u);
    // Read after the latch, so a second may have passed in between; the comparison therefore
    // allows one second.
    const int64_t local = kvt_SimClockLocalNow(board.clock0());
    EXPECT_NEAR(static_cast<double>(sec.lo), static_cast<double>(local / 1000000000), 1.0);

    /* Own time mode counts its requests too and moves its offset. */
    ASSERT_EQ(kvt_OrvSimPhcAttach(0, board.clock0()), KVT_OK);
    // Attaching again cleared the request counts, so only this step is counted. It moves the PHC
    // 500 s + 300000000 ns ahead of its clock, the 500.3e9 expected below.
    ASSERT_EQ(kvt_PHY_adjust_time(0, 1, &back, &ns), KVT_OK);
    ASSERT_EQ(kvt_OrvSimPhcRequestsGet(0, &requests), KVT_OK);
    EXPECT_EQ(requests.sets, 0u);
    EXPECT_EQ(requests.steps, 1u);
    EXPECT_NEAR(phcMinusClock(), 500.3e9, 1e6);

    EXPECT_EQ(kvt_OrvSimPhcAttachMode(0, board.clock0(), static_cast<kvt_OrvSimPhcModeE>(2)), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_OrvSimPhcAttachMode(4, board.clock0(), KVT_ORV_SIM_PHC_CLOCK_TIME), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_OrvSimPhcRequestsGet(0, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_OrvSimPhcRequestsGet(-1, &requests), KVT_PARAMETER_INVALID);
}

struct DiffCase {
    // s and e are the two times, d and dNs the expected size of e minus s. The size is unsigned,
    // so sign holds the direction: 1 when e is not earlier than s, otherwise -1.
    kvt_U64S s;
    uint32_t sNs;
    kvt_U64S e;
    uint32_t eNs;
    kvt_U64S d;
    uint32_t dNs;
    int32_t sign;
};

TEST(OrvPhcAccess, DiffTimeGivesTheAbsoluteDifferenceAndTheSign)
{
    // Equal times count as sign 1. The fourth and fifth cases borrow across the 32-bit word
    // boundary: from 1 ns before 2^32 s to 2^32 s is 1 ns. The last one has more than a second in
    // its nanoseconds: 5 s + 1500000000 ns is 6.5 s, which is 0.5 s before 7 s.
    const DiffCase cases[] = {
        {{0, 100}, 5, {0, 100}, 5, {0, 0}, 0, 1},
        {{0, 100}, 300000000, {0, 101}, 0, {0, 0}, 700000000, 1},
        {{0, 101}, 0, {0, 100}, 300000000, {0, 0}, 700000000, -1},
        {{0, 0xFFFFFFFF}, 999999999, {1, 0}, 0, {0, 0}, 1, 1},
        {{1, 0}, 0, {0, 0}, 1, {0, 0xFFFFFFFF}, 999999999, -1},
        {{0, 5}, 1500000000, {0, 7}, 0, {0, 0}, 500000000, 1},
    };
    for (const DiffCase &c : cases) {
        kvt_U64S d{};
        uint32_t dNs = 0;
        int32_t sign = 0;
        ASSERT_EQ(kvt_diff_time(&c.s, &c.sNs, &c.e, &c.eNs, &d, &dNs, &sign), KVT_OK);
        EXPECT_EQ(d.hi, c.d.hi);
        EXPECT_EQ(d.lo, c.d.lo);
        EXPECT_EQ(dNs, c.dNs);
        EXPECT_EQ(sign, c.sign);
    }
    kvt_U64S a{}, d{};
    uint32_t n = 0, dn = 0;
    int32_t sign = 0;
    EXPECT_EQ(kvt_diff_time(&a, &n, &a, &n, &d, &dn, nullptr), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_diff_time(nullptr, &n, &a, &n, &d, &dn, &sign), KVT_PARAMETER_INVALID);
}

TEST(OrvPhcAccess, OpenAndCloseDevice)
{
    int fd = -1;
    EXPECT_EQ(kvt_Open_Device("/nonexistent/dev", O_RDWR, &fd), KVT_IO_ERROR);
    EXPECT_EQ(kvt_Open_Device(nullptr, O_RDWR, &fd), KVT_PARAMETER_INVALID);
    ASSERT_EQ(kvt_Open_Device("/dev/null", O_RDWR, &fd), KVT_OK);
    EXPECT_EQ(kvt_Close_Device(fd), KVT_OK);
    EXPECT_EQ(kvt_Close_Device(-1), KVT_PARAMETER_INVALID);
    // The number is valid in form but already closed, so the failure comes from the system's
    // close. This differs from -1, which is refused as an argument. No other open may be placed
    // between the two closes, as it could be given the same number.
    EXPECT_EQ(kvt_Close_Device(fd), KVT_IO_ERROR);
}

} // namespace
