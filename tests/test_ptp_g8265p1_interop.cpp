/* G.8265.1 against linuxptp's ptp4l: our slave-only clock negotiates
 * unicast service over UDP/IPv4 (domain 4) with two free-running ptp4l
 * unicast masters of different clockClass (84, QL-PRC, and 96, QL-SSU-B),
 * both on one bridge in our namespace, each in a namespace of its own. The
 * clock takes the better QL; when that master stops, its Announce messages
 * time out and the other one is taken; when it is back, it is taken again
 * only once the wait-to-restore time (short here) has run; and the silence
 * of the master that is not the parent leaves the parent alone. ptp4l runs
 * free with software time stamps and our clock only reads the host clock:
 * nothing steers the host clock. */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kvt_PtpG8265p1.h"
#include "kvt_PtpProfiles.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpSyncDelay.h"
#include "kvt_PtpUmt.h"
#include "kvt_TestPtp4l.h"
#include "kvt_TestPtpHost.h"

namespace {

using namespace kvt_test;
using Clock = std::chrono::steady_clock;

constexpr uint8_t CLASS_BETTER = 84; /* QL-PRC */
constexpr uint8_t CLASS_WORSE = 96;  /* QL-SSU-B */
constexpr uint32_t WTR_SEC = 6;
constexpr int8_t LOG_ANNOUNCE = -1; /* receipt time-out 3 x 0.5 s */

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

class G8265p1Interop : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = ptp4lSkipReason();
        if (!why.empty())
            GTEST_SKIP() << why;
        kvt_PtpProfilesRegister();
        net = std::make_unique<Ptp4lBridge>("g8" + std::to_string(counter++), 2);
        ASSERT_TRUE(net->ok());
    }
    void TearDown() override
    {
        host.stop();
        if (HasFailure()) {
            const std::vector<std::pair<int, std::string>> views = {{0, "better"}, {1, "worse"}};
            for (const auto &v : views)
                if (masters[v.first] != nullptr)
                    printf("---- ptp4l %s (class %u) output ----\n%s\n", v.second.c_str(),
                           v.first == 0 ? CLASS_BETTER : CLASS_WORSE, masters[v.first]->output().c_str());
        }
        for (auto &m : masters)
            m.reset();
        net.reset();
        kvt_PtpFmtTelecomOpsSet(nullptr);
        kvt_PtpUmtTelecomOpsSet(nullptr);
        kvt_PtpSyncDelayOpsSet(nullptr);
    }

    /* ptp4l master k on its namespace's leg of the bridge. */
    bool startMaster(int k)
    {
        Ptp4lConfig p;
        p.transport = Transport::UDP_IPV4;
        p.domain = 4;
        p.clockClass = k == 0 ? CLASS_BETTER : CLASS_WORSE;
        p.masterOnly = true;
        p.unicastListen = true;
        p.logAnnounceInterval = LOG_ANNOUNCE;
        p.logSyncInterval = -3;
        p.logMinDelayReqInterval = -3;
        masters[k] = std::make_unique<Ptp4l>();
        return masters[k]->start(net->peer(k), net->ifPeer(k), p);
    }

    /* Our G.8265.1 slave-only clock: one unicast master entry per master. A
     * locked-out master is asked again after 2 s instead of the profile's
     * 60 s, so that a master that was away for a few seconds is heard again
     * within the test. */
    bool startHost()
    {
        PtpHostConfig c;
        c.transport = Transport::UDP_IPV4;
        c.profile = KVT_PTP_PROFILE_G8265_1;
        c.ifName = net->ifOurs();
        c.localIp = Ptp4lBridge::ipv4Ours;
        c.unicast = true;
        c.slaveOnly = true;
        c.clockClass = 255;
        c.unicastMasterIp = Ptp4lBridge::peerIp(0);
        c.moreUnicastMasterIps = {Ptp4lBridge::peerIp(1)};
        c.logAnnounceInterval = LOG_ANNOUNCE;
        c.announceReceiptTimeout = 3;
        c.logSyncInterval = -3;
        c.logMinDelayReqInterval = -3;
        c.contractDuration = 60;
        c.clockSetup = [](kvt_PtpClockCreateS &r) {
            r.defaultDS.domainNumber = 4;
            r.defaultDS.slaveOnly = KVT_TRUE;
            r.defaultDS.clockQuality.clockClass = 255;
            r.telecom.waitToRestoreSec = WTR_SEC;
        };
        c.umtEntrySetup = [](kvt_PtpUmtEntryS &e) {
            e.entryConfig.reqTiming = KVT_TRUE; /* Sync and Delay_Resp service while the master is used */
            e.streamCreate.retryTimeout.lockoutSec = 2;
            e.streamCreate.retryDenial.lockoutSec = 2;
        };
        const bool ok = host.start(net->ours(), c);
        if (!ok)
            ADD_FAILURE() << "host: " << host.error();
        return ok;
    }

    uint8_t parentClass() const { return host.parentDs().grandmasterClockQuality.clockClass; }

    static kvt_PtpTelecomQlE clockQl()
    {
        kvt_PtpTelecomClassQlS ql{};
        return kvt_PtpG8265p1ClockQlGet(0, &ql) == KVT_OK ? ql.qlOptionI : KVT_PTP_TELECOM_QL_FAILED;
    }

    /* Whether the foreign master table holds a qualified record of the clock. */
    bool qualified(const std::vector<uint8_t> &identity) const
    {
        for (const auto &r : host.fmt().records)
            if (r.first == identity && r.second)
                return true;
        return false;
    }

    /* Offsets measured on the stream since the samples were last cleared. */
    size_t measured(uint32_t stream) const
    {
        size_t n = 0;
        for (const ServoSample &s : host.samples())
            n += s.streamHandle == stream && s.offsetValid ? 1 : 0;
        return n;
    }

    static int counter;
    std::unique_ptr<Ptp4lBridge> net;
    std::unique_ptr<Ptp4l> masters[2];
    PtpHost host;
};

int G8265p1Interop::counter = 0;

TEST_F(G8265p1Interop, SelectsByQlFailsOverAndReturnsAfterWaitToRestore)
{
    ASSERT_TRUE(startMaster(0));
    ASSERT_TRUE(startMaster(1));
    ASSERT_TRUE(startHost());
    const uint32_t sa = host.unicastStream(0);
    const uint32_t sb = host.unicastStream(1);
    ASSERT_NE(sa, KVT_PTP_STREAM_HANDLE_NONE);
    ASSERT_NE(sb, KVT_PTP_STREAM_HANDLE_NONE);
    const auto begin = Clock::now();

    /* Both masters negotiated and heard; the better QL is taken and measured. */
    ASSERT_TRUE(waitFor([&] { return host.streamState(sa) == KVT_PTP_STREAM_STATE_SLAVE; }, 20))
        << "state " << host.streamState(sa) << ", parent class " << unsigned(parentClass());
    EXPECT_EQ(CLASS_BETTER, parentClass());
    const kvt_PtpParentDS parentA = host.parentDs();
    const std::vector<uint8_t> idA(parentA.grandmasterIdentity,
                                   parentA.grandmasterIdentity + KVT_PTP_CLOCK_IDENTITY_LEN);
    EXPECT_TRUE(waitFor([&] { return clockQl() == KVT_PTP_TELECOM_QL_PRC; }, 5)) << clockQl();
    EXPECT_TRUE(waitFor([&] { return host.fmt().records.size() == 2; }, 5)) << "both masters in the table";
    host.clearSamples();
    EXPECT_TRUE(waitFor([&] { return measured(sa) >= 8; }, 5)) << measured(sa);
    EXPECT_NE(KVT_PTP_STREAM_STATE_SLAVE, host.streamState(sb));
    printf("better master selected and measured %.1f s after the start\n", secondsSince(begin));

    /* The better master stops: after its Announce receipt time-out the
     * other one is taken, with its QL. */
    const auto stopped = Clock::now();
    masters[0]->stop();
    ASSERT_TRUE(waitFor([&] { return parentClass() == CLASS_WORSE; }, 10)) << "parent class " << unsigned(parentClass());
    const double failover = secondsSince(stopped);
    printf("failover %.2f s after the better master stopped\n", failover);
    EXPECT_GE(failover, 1.0) << "not before the Announce receipt time-out (1.5 s)";
    EXPECT_EQ(1u, kvt_PtsfFlagGet(sa, KVT_PTSF_LOSS_ANNOUNCE));
    EXPECT_TRUE(waitFor([&] { return host.streamState(sb) == KVT_PTP_STREAM_STATE_SLAVE; }, 10))
        << "state " << host.streamState(sb);
    EXPECT_TRUE(waitFor([&] { return clockQl() == KVT_PTP_TELECOM_QL_SSU_B; }, 5)) << clockQl();
    host.clearSamples();
    EXPECT_TRUE(waitFor([&] { return measured(sb) >= 8; }, 5)) << measured(sb);

    /* It comes back: negotiated and qualified again, it waits out the
     * wait-to-restore time before it is taken again. */
    ASSERT_TRUE(startMaster(0));
    ASSERT_TRUE(waitFor([&] { return qualified(idA); }, 15)) << "the better master is not heard again";
    const auto back = Clock::now();
    bool keptWhileWaiting = true;
    uint32_t wtrSeen = 0;
    const bool restored = waitFor(
        [&] {
            kvt_PtpUmtEntryStatusS st{};
            if (kvt_PtpUmtEntryStatusGet(sa, &st) == KVT_OK)
                wtrSeen = std::max(wtrSeen, st.wtrRemaining);
            const bool a = parentClass() == CLASS_BETTER;
            if (a && secondsSince(back) < WTR_SEC - 1.5)
                keptWhileWaiting = false;
            return a;
        },
        WTR_SEC + 8.0);
    const double waited = secondsSince(back);
    printf("taken back %.2f s after it was qualified again (wait-to-restore %u s, %u s seen left)\n", waited, WTR_SEC,
           wtrSeen);
    EXPECT_TRUE(keptWhileWaiting) << "taken back after " << waited << " s";
    ASSERT_TRUE(restored) << "parent class " << unsigned(parentClass());
    EXPECT_LE(waited, WTR_SEC + 3.0);
    EXPECT_GE(wtrSeen, WTR_SEC - 2) << "the entry's wait-to-restore ran";
    EXPECT_TRUE(waitFor([&] { return host.streamState(sa) == KVT_PTP_STREAM_STATE_SLAVE; }, 10))
        << "state " << host.streamState(sa);
    EXPECT_TRUE(waitFor([&] { return clockQl() == KVT_PTP_TELECOM_QL_PRC; }, 5)) << clockQl();

    /* The other master stops: its stream times out, the parent stays. */
    const auto silent = Clock::now();
    masters[1]->stop();
    bool parentKept = true;
    while (secondsSince(silent) < 4.0) {
        if (parentClass() != CLASS_BETTER || host.streamState(sa) != KVT_PTP_STREAM_STATE_SLAVE)
            parentKept = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(1u, kvt_PtsfFlagGet(sb, KVT_PTSF_LOSS_ANNOUNCE)) << "the silent master's stream timed out";
    EXPECT_TRUE(parentKept) << "parent class " << unsigned(parentClass()) << ", state " << host.streamState(sa);
    EXPECT_TRUE(qualified(idA));
    printf("whole run %.1f s\n", secondsSince(begin));
}

} // namespace
