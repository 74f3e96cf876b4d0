/* The application's PTP side brought up through its own bring-up calls and
 * sockets, against linuxptp's ptp4l in a second namespace, over UDP/IPv4,
 * UDP/IPv6 and IEEE 802.3 with software time stamps: ptp4l as a
 * free-running master of our slave, and as a null-servo slave of our
 * master. Both ends read the same host clock, so the offsets measured are
 * near zero. What we send is decoded by tshark. The clock-recovery engine
 * is a recorder of the measurements it is handed. */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvt_ExamplePtp.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_ExamplePtpOps.h"
#include "kvt_ExamplePtpSocket.h"
#include "kvt_OrvIntfMap.h"
#include "kvt_OsSignal.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpStream.h"
#include "kvt_TestExamplePtp.h"
#include "kvt_TestPtp4l.h"
#include "kvt_TestPtpMsgWire.h"
#include "kvt_TestPtpNode.h"

namespace {

using namespace kvt_test;

/* ---- The engine's side: what reaches it ---------------------------------------------------------- */
struct Recorder {
    // Guards both vectors: the PTP side appends to them while the test thread polls.
    std::mutex lock;
    std::vector<examplePkrTimestampS> pairs;
    std::vector<exampleAppStreamS> servers;
};
// The recording lambdas capture nothing, so they reach the recorder as a global. It outlives each
// test, and SetUp empties it.
Recorder rec;

examplePtpPkrOpsS recorderOps()
{
    // Starts from the table for an absent engine and replaces only the entries these tests observe
    // or depend on; the rest keep their absent behaviour.
    examplePtpPkrOpsS ops = *examplePtpPkrOpsAbsent();
    ops.processTimestamp = [](kvt_ParamsS *, const examplePkrTimestampS *p) -> kvt_StatusE {
        std::lock_guard<std::mutex> l(rec.lock);
        rec.pairs.push_back(*p);
        return KVT_OK;
    };
    ops.streamCreateStructInit = [](exampleAppStreamS *s) -> kvt_StatusE {
        *s = exampleAppStreamS{};
        return KVT_OK;
    };
    ops.streamCreate = [](exampleAppStreamS *s) -> kvt_StatusE {
        std::lock_guard<std::mutex> l(rec.lock);
        // Stores a copy of the stream as it was at the call, so later changes to the caller's
        // struct don't show in the checks.
        rec.servers.push_back(*s);
        return KVT_OK;
    };
    // The forward 8 and the reverse path's 1 below are expected again in the recorded server,
    // which shows that the application asked the engine for them.
    ops.pktRateGet = [](uint32_t forward) { return forward != 0 ? 8 : 1; };
    ops.reversePathGet = [] { return 1u; };
    return ops;
}

// Only its address matters here: it goes in as the clock's extData and the stream's CGU id, and is
// compared with the cguId of the recorded server.
kvt_ParamsS device{};

int64_t offsetNs(const examplePkrTimestampS &p)
{
    // The offset is sign and magnitude, with the sign carried in a bit of the nanoseconds field,
    // so that bit is masked off before the sum. Seconds 0 and nanoseconds 250 with the sign bit
    // set give -250; seconds 1 and nanoseconds 500 without it give 1000000500.
    const int64_t mag = static_cast<int64_t>(p.offsetFromMasterSecondsLo) * 1000000000LL +
                        (p.offsetFromMasterNanoseconds & KVT_PTP_TS_NS_MASK);
    return (p.offsetFromMasterNanoseconds & KVT_PTP_TS_SIGN_BIT) != 0 ? -mag : mag;
}

struct Case {
    const char *name;
    Transport transport;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class AppInterop : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        // A skip in SetUp leaves out the test body, but TearDown still runs; it recognises this
        // case by the null net.
        if (!isRoot())
            GTEST_SKIP() << "needs root for network namespaces";
        if (!havePtp4l())
            GTEST_SKIP() << "ptp4l not installed";
        if (!kvt_TestFifoAllowed())
            GTEST_SKIP() << "needs SCHED_FIFO for the PTP tasks";
        // The counter gives each test its own namespace name, "ap0", then "ap1", so one test's
        // setup can't collide with that of the test before.
        net = std::make_unique<Ptp4lNetns>("ap" + std::to_string(counter++));
        ASSERT_TRUE(net->ok());
        {
            std::lock_guard<std::mutex> l(rec.lock);
            rec.pairs.clear();
            rec.servers.clear();
        }
        ops = recorderOps();
        // The table is a member of the fixture and is handed over by pointer, so TearDown has to
        // unset it before the fixture is destroyed.
        examplePtpPkrOpsSet(&ops);
    }

    void TearDown() override
    {
        if (net == nullptr)
            return;
        // Set as soon as the environment is initialised, so the stop and close also run when a
        // later step of the bring-up failed.
        if (up) {
            // examplePtpStop is called with this flag at 1; it goes back to 0 so that the next
            // test starts from the same state.
            exampleAppRunning = 1;
            EXPECT_EQ(examplePtpStop(), KVT_OK);
            exampleAppRunning = 0;
            examplePtpEnvClose();
        }
        if (signalTask)
            osSignalTaskStop();
        // Comes after the stop, so the PTP side is down before its engine table is taken away.
        examplePtpPkrOpsSet(nullptr);
        OrvIntfMapClear();
        // The time stamp mode is process-wide; startOurs switched it to software.
        kvt_SockTsModeSet(KVT_SOCK_TS_MODE_HARDWARE);
        if (HasFailure() && ptp4l != nullptr)
            printf("---- ptp4l output ----\n%s\n", ptp4l->output().c_str());
        // ptp4l runs inside the namespaces, so it ends before they are removed, and only after its
        // output has been printed for a failed test.
        ptp4l.reset();
        net.reset();
    }

    /* Our clock, port and multicast stream through the application's
     * bring-up, inside our namespace. */
    void startOurs(Transport t, bool slave)
    {
        // An ASSERT that fails in this helper returns from the helper alone, which is why the
        // callers check HasFatalFailure afterwards.
        ASSERT_EQ(kvt_SockTsModeSet(KVT_SOCK_TS_MODE_SOFTWARE), KVT_OK);
        ASSERT_EQ(osSignalTaskStart(), KVT_OK);
        signalTask = true;
        OrvIntfMapClear();
        ASSERT_EQ(OrvIntfMapEntrySet(0, "port-1", net->ifOurs().c_str(), 1, 0, 5, 1), KVT_OK);
        ASSERT_EQ(OrvIntfMapLinkStatusSet(net->ifOurs().c_str(), 1), 0);
        // The test interface is not in the built-in table, so index -1 selects the custom name set
        // on the next line.
        ASSERT_EQ(examplePtpInterfaceIndexSet(-1), KVT_OK);
        ASSERT_EQ(examplePtpInterfaceNameSet(net->ifOurs().c_str()), KVT_OK);
        ASSERT_EQ(examplePtpProfileSet(0), KVT_OK);
        ASSERT_EQ(examplePtpTwoStepFlagSet(1), KVT_OK);
        examplePtpAnnounceDefaultsSet(0, 3);
        const std::string local = ourAddressText(*net, t);
        // Runs inside our namespace so that the sockets opened by the bring-up belong to it. The
        // lambda returns a status, where the ASSERT macros can't be used, so each step hands its
        // error out to the check below.
        const kvt_StatusE status = net->ours().inside([&]() -> kvt_StatusE {
            kvt_StatusE s = examplePtpEnvInit();
            if (s != KVT_OK)
                return s;
            up = true;
            if ((s = examplePtpClockCreateStructInit(&clock)) != KVT_OK)
                return s;
            clock.ptpClock.extData = &device;
            clock.ptpClock.defaultDS.slaveOnly = slave ? KVT_TRUE : KVT_FALSE;
            // The lower priority1 wins the master election. As slave our 255 loses to the 127
            // given to ptp4l; as master our 100 beats its 200. Clock class 255 is the one for
            // slave-only clocks, and 248 is the default class.
            clock.ptpClock.defaultDS.priority1 = slave ? 255 : 100;
            clock.ptpClock.defaultDS.clockQuality.clockClass = slave ? 255 : 248;
            /* The host clock keeps UTC: an arbitrary timescale, as ptp4l's. */
            clock.ptpClock.timeProperties.ptpTimescale = KVT_FALSE;
            if ((s = examplePtpClockCreate(&clock)) != KVT_OK)
                return s;
            if ((s = examplePtpPortCreateStructInit(&port)) != KVT_OK)
                return s;
            // Clock, port and stream are created in this order because each needs the handle
            // returned for the one before.
            port.ptpPort.clockHandle = clock.ptpClockHandle;
            if ((s = examplePtpSocketStrToPortAddress(local.c_str(), &port.ptpPort.localAddr)) != KVT_OK)
                return s;
            snprintf(port.ptpPort.ifName, sizeof port.ptpPort.ifName, "%s", net->ifOurs().c_str());
            if ((s = examplePtpPortCreate(&port)) != KVT_OK)
                return s;
            if ((s = examplePtpStreamCreateStructInit(&stream)) != KVT_OK)
                return s;
            stream.ptpStream.portHandle = port.ptpPortHandle;
            stream.ptpStream.mode = slave ? KVT_PTP_STREAM_MODE_SLAVE_ONLY : KVT_PTP_STREAM_MODE_MASTER_ONLY;
            stream.ptpStream.unicast = KVT_FALSE;
            if ((s = examplePtpSocketStrToPortAddress(ptpGroupText(t), &stream.ptpStream.destAddr)) != KVT_OK)
                return s;
            // Has to precede the create call, since the server recorded there is expected to carry
            // this id.
            if ((s = examplePtpStreamCguIdSet(&stream, &device)) != KVT_OK)
                return s;
            return examplePtpStreamCreate(&stream);
        });
        ASSERT_EQ(status, KVT_OK);
    }

    uint32_t streamState()
    {
        // This value stays when the stream can't be looked up, so a polling caller sees it as a
        // state not yet reached rather than as an error.
        uint32_t state = 0xFFFFFFFFu;
        // The state is read under the clock's mutex because the PTP tasks may change it meanwhile.
        kvt_PtpClockWithMutex(0, [&](kvt_PtpClockS *) -> kvt_StatusE {
            kvt_PtpStreamS *s = nullptr;
            if (kvt_PtpStreamDataGet(stream.ptpStreamHandle, &s) == KVT_OK && s != nullptr)
                state = s->state;
            return KVT_OK;
        });
        return state;
    }

    std::vector<examplePkrTimestampS> pairs()
    {
        // Returns a copy taken under the lock, so callers can iterate while new pairs arrive. Two
        // calls in a row may therefore differ in size.
        std::lock_guard<std::mutex> l(rec.lock);
        return rec.pairs;
    }

    static int counter;
    std::unique_ptr<Ptp4lNetns> net;
    std::unique_ptr<Ptp4l> ptp4l;
    examplePtpPkrOpsS ops{};
    exampleAppClockS clock{};
    exampleAppPortS port{};
    exampleAppStreamS stream{};
    bool up = false;
    bool signalTask = false;
};

int AppInterop::counter = 0;

/* Our frames in the capture decode without a malformed field. */
void checkDecode(const std::string &path, const std::string &filter, const std::vector<std::string> &types)
{
    // Searches the full decode for tshark's own complaints; a failure prints at most the first
    // 4000 characters.
    const std::string verbose = tsharkVerboseOf(path, filter);
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose.substr(0, 4000);
    EXPECT_EQ(verbose.find("Expert Info (Error"), std::string::npos) << verbose.substr(0, 4000);
    // Each row holds the message type as text, such as "0x01", and the PTP version, which must be
    // 2.
    const auto rows = tsharkFields(path, {"ptp.v2.messagetype", "ptp.v2.versionptp"}, filter);
    std::map<std::string, int> seen;
    for (const auto &r : rows) {
        seen[r[0]]++;
        EXPECT_EQ(r[1], "2");
    }
    printf("tshark: %zu frames from us decoded\n", rows.size());
    // Looking up a type that never occurred inserts a count of 0, so a missing type fails here.
    // Types seen but not listed are accepted.
    for (const std::string &t : types)
        EXPECT_GT(seen[t], 0) << "no frame of type " << t << " from us";
}

/* ---- Our slave, ptp4l master ------------------------------------------------------------------------ */
class AppSlave : public AppInterop {};

TEST_P(AppSlave, ReachesSlaveAndFeedsBothDirectionsToTheEngine)
{
    const Case &c = GetParam();
    Ptp4lConfig p;
    p.transport = c.transport;
    // Better than our slave's 255, so ptp4l becomes master.
    p.priority1 = 127;
    // Intervals are powers of two in seconds: -3 asks for 8 Sync messages a second, and -2 below
    // allows a Delay_Req every quarter second on average. The 40 forward pairs awaited later thus
    // take about five seconds.
    p.logSyncInterval = -3;
    p.logMinDelayReqInterval = -2;
    ptp4l = std::make_unique<Ptp4l>();
    ASSERT_TRUE(ptp4l->start(*net, p));
    WireCapture wire;
    // Capturing starts before our side so that its first frames are included. Without tshark only
    // the decode check is dropped; the rest of the test still runs.
    const bool capturing = tsharkAvailable() && wire.start(*net, "appslave");
    startOurs(c.transport, true);
    ASSERT_FALSE(HasFatalFailure());
    {
        std::lock_guard<std::mutex> l(rec.lock);
        // The lock is held while the vector is read directly, as the recorder may still be called.
        ASSERT_EQ(rec.servers.size(), 1u) << "the stream's server is added on the stream event";
        EXPECT_EQ(rec.servers[0].pkr.serverId, stream.ptpStreamHandle);
        EXPECT_EQ(rec.servers[0].cguId, &device);
        EXPECT_EQ(rec.servers[0].pkr.fwdPacketRateType, 8u);
        EXPECT_EQ(rec.servers[0].pkr.bUseRevPath, KVT_TRUE);
    }
    // The pairs are awaited only once the stream is a slave; a timeout prints the state it was
    // stuck in.
    ASSERT_TRUE(waitUntil([&] { return streamState() == KVT_PTP_STREAM_STATE_SLAVE; }, 30000))
        << "state " << streamState();
    /* Forward pairs (Sync) and reverse ones (Delay_Req, whose egress stamp
     * came back through the socket's error queue with the stream's handle). */
    ASSERT_TRUE(waitUntil(
        [&] {
            uint32_t fwd = 0, rev = 0;
            // The conditional picks which of the two counters is incremented.
            for (const auto &pr : pairs())
                (pr.bForward != 0 ? fwd : rev)++;
            return fwd >= 40 && rev >= 8;
        },
        30000));
    std::vector<int64_t> offsets;
    for (const auto &pr : pairs()) {
        EXPECT_EQ(pr.serverId, stream.ptpStreamHandle);
        // Only forward pairs flagged valid carry an offset worth judging; the handle above is
        // checked on both directions.
        if (pr.bForward != 0 && pr.offsetFromMasterValid == 1)
            offsets.push_back(offsetNs(pr));
    }
    ASSERT_FALSE(offsets.empty());
    // A median is used because software time stamps pick up scheduling delays, and a few large
    // outliers must not decide the result. The limit is 200 microseconds either way.
    const int64_t median = medianOf(offsets);
    printf("%s: %zu pairs, median offset %lld ns\n", c.name, pairs().size(), static_cast<long long>(median));
    EXPECT_LT(std::llabs(median), 200000) << "same host clock on both ends";
    if (capturing) {
        wire.stop();
        // The capture is stopped before its file is read. 0x01 is Delay_Req, the event message a
        // slave has to send.
        checkDecode(wire.path(), ourFramesFilter(c.transport, net->macOurs()), {"0x01"});
    }
}

/* ---- Our master, ptp4l slave ----------------------------------------------------------------------------- */
class AppMaster : public AppInterop {};

TEST_P(AppMaster, AnswersAPtp4lSlaveThatMeasuresNearZero)
{
    const Case &c = GetParam();
    WireCapture wire;
    const bool capturing = tsharkAvailable() && wire.start(*net, "appmaster");
    // Our master comes up before ptp4l starts, so the slave finds it already there.
    startOurs(c.transport, false);
    ASSERT_FALSE(HasFatalFailure());
    Ptp4lConfig p;
    p.transport = c.transport;
    p.slave = true;
    p.priority1 = 200;
    p.logSyncInterval = -3;
    ptp4l = std::make_unique<Ptp4l>();
    ASSERT_TRUE(ptp4l->start(*net, p));
    ASSERT_TRUE(waitUntil([&] { return ptp4l->masterOffsets().size() >= 40; }, 40000)) << ptp4l->output();
    std::vector<long long> offsets = ptp4l->masterOffsets();
    // Drops the older half, measured while the slave was still settling: of 40 offsets the last 20
    // remain, of 41 the last 21.
    offsets.erase(offsets.begin(), offsets.begin() + offsets.size() / 2);
    const long long median = medianOf(offsets);
    printf("%s: ptp4l master offset median %lld ns over %zu lines\n", c.name, median, offsets.size());
    EXPECT_LT(std::llabs(median), 200000);
    {
        std::lock_guard<std::mutex> l(rec.lock);
        // The engine is fed only by streams that recover a clock, so streamCreate must not have
        // been called for this one.
        EXPECT_TRUE(rec.servers.empty()) << "a MASTER_ONLY stream has no server";
    }
    if (capturing) {
        wire.stop();
        // Sync, Follow_Up, Delay_Resp and Announce. Follow_Up is expected because startOurs sets
        // the two-step flag, and Delay_Resp shows that the slave's requests were answered.
        checkDecode(wire.path(), ourFramesFilter(c.transport, net->macOurs()), {"0x00", "0x08", "0x09", "0x0b"});
    }
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores; hence "Ieee802p3" without a dot. They must also be unique.
const Case CASES[] = {
    {"UdpIpv4", Transport::UDP_IPV4},
    {"UdpIpv6", Transport::UDP_IPV6},
    {"Ieee802p3", Transport::IEEE_802_3},
};

std::string caseName(const ::testing::TestParamInfo<Case> &i)
{
    return i.param.name;
}

// Both suites run over the same three cases, which makes six tests, each with its own namespaces
// and bring-up.
INSTANTIATE_TEST_SUITE_P(Transports, AppSlave, ::testing::ValuesIn(CASES), caseName);
INSTANTIATE_TEST_SUITE_P(Transports, AppMaster, ::testing::ValuesIn(CASES), caseName);

} // namespace
