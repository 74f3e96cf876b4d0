/* A GoogleTest fixture of our test host against ptp4l peers: our namespace
 * and its pairs (a first one, a second one for a host of two ports), the
 * peers, the host; the peers' output is printed when the test failed, and
 * everything is stopped and taken down after each test. Each test program
 * names its pairs with its own tag. */
#ifndef KVT_TEST_PTP4L_FIXTURE_H
#define KVT_TEST_PTP4L_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kvt_PtpProfiles.h"
#include "kvt_TestPtp4l.h"
#include "kvt_TestPtpHost.h"

namespace kvt_test {

class Ptp4lPeersTest : public ::testing::Test {
protected:
    /* Skips without root or ptp4l; the first pair, tagged tag<n>. */
    void startFirstPair(const std::string &tag)
    {
        if (!isRoot())
            GTEST_SKIP() << "needs root for network namespaces";
        if (!havePtp4l())
            GTEST_SKIP() << "ptp4l not installed";
        kvt_PtpProfilesRegister();
        net = std::make_unique<Ptp4lNetns>(tag + std::to_string(counter()++));
        ASSERT_TRUE(net->ok());
    }

    /* A second pair from our namespace, in subnet 2. */
    bool startSecondPair(const std::string &tag)
    {
        net2 = std::make_unique<Ptp4lNetns>(net->ours(), tag + std::to_string(counter()++), 2);
        return net2->ok();
    }

    void TearDown() override
    {
        host.stop();
        for (size_t i = 0; i < peers.size(); i++)
            if (HasFailure() && peers[i] != nullptr)
                printf("---- ptp4l %zu output ----\n%s\n", i, peers[i]->output().c_str());
        peers.clear();
        net2.reset();
        net.reset();
    }

    bool startHost(const PtpHostConfig &c)
    {
        const bool ok = host.start(net->ours(), c);
        if (!ok)
            ADD_FAILURE() << "host: " << host.error();
        return ok;
    }

    Ptp4l *startPtp4l(Ptp4lNetns &pair, const Ptp4lConfig &c)
    {
        peers.push_back(std::make_unique<Ptp4l>());
        if (!peers.back()->start(pair, c))
            return nullptr;
        return peers.back().get();
    }

    std::unique_ptr<Ptp4lNetns> net;
    std::unique_ptr<Ptp4lNetns> net2;
    std::vector<std::unique_ptr<Ptp4l>> peers;
    PtpHost host;

private:
    static int &counter()
    {
        static int n = 0;
        return n;
    }
};

} // namespace kvt_test

#endif
