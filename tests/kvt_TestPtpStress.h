/* The frame of the engine's stress tests: a node for each test (clock 0
 * and the node gone after it), and threads that each run a body over and
 * over until the deadline or stop_, recording statuses outside the
 * expected ones. */
#ifndef KVT_TEST_PTP_STRESS_H
#define KVT_TEST_PTP_STRESS_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kvt_PtpClock.h"
#include "kvt_PtpNode.h"
#include "kvt_TestPtpNode.h"

class kvt_TestPtpStressFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        KVT_TEST_NEED_FIFO();
        ASSERT_EQ(kvt_PtpNodeCreate(), KVT_OK);
    }
    void TearDown() override
    {
        kvt_PtpClockDelete(0, nullptr);
        kvt_PtpShutdown();
    }

    /* Runs body(rng) on a thread (name: what it stands for) until the
     * deadline or stop_. */
    void spawn(const char *name, std::function<void(std::mt19937 &)> body)
    {
        threads_.emplace_back([this, name, body, seed = static_cast<unsigned>(threads_.size() + 1)] {
            (void)name;
            std::mt19937 rng(seed);
            while (!stop_.load() && std::chrono::steady_clock::now() < deadline_)
                body(rng);
        });
    }
    void joinAll()
    {
        for (std::thread &t : threads_)
            t.join();
        threads_.clear();
    }

    /* Records a status outside the expected set (first few kept). */
    void expectStatus(const char *call, kvt_StatusE status, std::initializer_list<kvt_StatusE> allowed)
    {
        for (kvt_StatusE a : allowed)
            if (status == a)
                return;
        std::lock_guard<std::mutex> l(badLock_);
        if (bad_.size() < 20)
            bad_.push_back(std::string(call) + " -> " + std::to_string(status));
    }

    std::atomic<bool> stop_{false};
    std::chrono::steady_clock::time_point deadline_;
    std::vector<std::thread> threads_;
    std::mutex badLock_;
    std::vector<std::string> bad_;
};

#endif
