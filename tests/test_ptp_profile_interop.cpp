/* The defaults and message intervals of the utility, automation and media
 * profiles on the wire: per profile row our clock runs as master with the
 * row's defaults (UDP/IPv4, the row's delay mechanism, software time
 * stamps) against a ptp4l slave in a network namespace; a capture on
 * ptp4l's end shows the logMessageInterval fields and the spacing of our
 * Sync and Announce messages, and ptp4l takes us as its best master. */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "kvt_PtpProfiles.h"
#include "kvt_TestPtp4l.h"
#include "kvt_TestPtpHost.h"

namespace {

using namespace kvt_test;

struct Row {
    const char *name;
    kvt_PtpProfileE profile;
    bool p2p;               /* the row's delay mechanism */
    int8_t announce, sync;  /* the row's defaults, as sent */
    int8_t delayReq;        /* E2E: the interval our Delay_Resp tells the slave */
};

const Row ROWS[] = {
    {"IEC 61850-9-3", KVT_PTP_PROFILE_IEC_61850_9_3, true, 0, 0, 0},
    {"IEC 62439-3 L2P2P", KVT_PTP_PROFILE_IEC_62439_3_L2P2P, true, 0, 0, 0},
    {"IEC 62439-3 L3E2E", KVT_PTP_PROFILE_IEC_62439_3_L3E2E, false, 1, 0, 0},
    {"AES67", KVT_PTP_PROFILE_AES67, false, 1, -3, 0},
    {"AES R16", KVT_PTP_PROFILE_AES_R16, false, 1, -1, 0},
    {"1588-2019 E2E", KVT_PTP_PROFILE_DEFAULT_E2E_2019, false, 1, 0, 0},
    {"1588-2019 P2P", KVT_PTP_PROFILE_DEFAULT_P2P_2019, true, 1, 0, 0},
};

/* Seconds between successive frames of one type (median). */
double medianSpacing(const std::vector<double> &times)
{
    std::vector<double> d;
    for (size_t i = 1; i < times.size(); ++i)
        d.push_back(times[i] - times[i - 1]);
    return medianOf(d);
}

TEST(ProfileIntervalsOnTheWire, OurMasterPerRowAgainstPtp4l)
{
    if (!isRoot() || !havePtp4l() || !tsharkAvailable())
        GTEST_SKIP() << "needs root, ptp4l and tshark";
    int n = 0;
    for (const Row &r : ROWS) {
        SCOPED_TRACE(r.name);
        Ptp4lNetns net("pi" + std::to_string(n++));
        ASSERT_TRUE(net.ok());
        WireCapture wire;
        ASSERT_TRUE(wire.start(net, "profiv"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Ptp4lConfig pc;
        pc.transport = Transport::UDP_IPV4;
        pc.p2p = r.p2p;
        pc.slave = true;
        pc.logSyncInterval = r.sync;
        Ptp4l ptp4l;
        ASSERT_TRUE(ptp4l.start(net, pc));

        PtpHost host;
        PtpHostConfig c;
        c.transport = Transport::UDP_IPV4;
        c.profile = static_cast<int>(r.profile);
        c.ifName = net.ifOurs();
        c.localIp = net.localIp(Transport::UDP_IPV4);
        c.clockClass = 6;
        c.p2p = r.p2p;
        host.setMac(net.macOurs());
        kvt_PtpProfilesRegister();
        ASSERT_TRUE(host.start(net.ours(), c)) << host.error();
        /* Enough Announce messages at the slowest rate (2 s) to see their spacing. */
        std::this_thread::sleep_for(std::chrono::seconds(9));
        wire.stop();
        host.stop();
        ptp4l.stop();

        const auto rows = tsharkFields(wire.path(),
                                       {"frame.time_relative", "ptp.v2.messagetype", "ptp.v2.logmessageperiod",
                                        "ptp.v2.domainnumber"},
                                       ourFramesFilter(Transport::UDP_IPV4, net.macOurs()));
        std::vector<double> syncAt, anncAt;
        int delayResp = 0, pdelayReq = 0;
        for (const auto &f : rows) {
            const std::string &type = f[1];
            EXPECT_EQ("0", f[3]) << "domain";
            if (type == "0x00") {
                syncAt.push_back(std::stod(f[0]));
                EXPECT_EQ(std::to_string(r.sync), f[2]) << "Sync logMessageInterval";
            } else if (type == "0x0b") {
                anncAt.push_back(std::stod(f[0]));
                EXPECT_EQ(std::to_string(r.announce), f[2]) << "Announce logMessageInterval";
            } else if (type == "0x09") {
                ++delayResp;
                EXPECT_EQ(std::to_string(r.delayReq), f[2]) << "Delay_Resp logMessageInterval";
            } else if (type == "0x02") {
                ++pdelayReq;
            }
        }
        ASSERT_GE(anncAt.size(), 3u) << "Announce messages";
        ASSERT_GE(syncAt.size(), 4u) << "Sync messages";
        const double syncWant = std::ldexp(1.0, r.sync), anncWant = std::ldexp(1.0, r.announce);
        EXPECT_NEAR(medianSpacing(syncAt), syncWant, syncWant * 0.35) << "Sync spacing";
        EXPECT_NEAR(medianSpacing(anncAt), anncWant, anncWant * 0.35) << "Announce spacing";
        /* ptp4l's first Delay_Req may come after the window; the Delay_Resp
         * we sent carry the row's interval (checked above). */
        (void)delayResp;
        if (r.p2p) {
            EXPECT_GT(pdelayReq, 0) << "a peer-delay port measures its link";
        }
        /* ptp4l takes our clock as its best master. */
        const std::vector<uint8_t> id = host.clockIdentity();
        char idText[40];
        snprintf(idText, sizeof idText, "%02x%02x%02x.%02x%02x.%02x%02x%02x", id[0], id[1], id[2], id[3], id[4], id[5],
                 id[6], id[7]);
        EXPECT_NE(ptp4l.output().find(std::string("selected best master clock ") + idText), std::string::npos)
            << ptp4l.output().substr(0, 2000);
    }
}

} // namespace
