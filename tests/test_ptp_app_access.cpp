/* What the application reaches of a running clock: the port configuration
 * and the data bound to ports and streams, the egress clockClass setter,
 * and the clock mutex taken again by its holder (the application's
 * callbacks run with it held and call these operations). */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "kvt_PtpClock.h"
#include "kvt_PtpClockSettings.h"
#include "kvt_PtpControl.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpStream.h"
#include "kvt_TestPtpPort.h"

namespace {

class AppAccess : public kvt_TestPtpClockFixture {};

TEST_F(AppAccess, PortConfigurationAndDataAreReadAndReplaced)
{
    kvt_PtpPortCreateS pc = kvt_TestPortRecord(3);
    snprintf(pc.ifName, sizeof pc.ifName, "%s", "veth-a.1");
    int marker = 0;
    pc.extData = &marker;
    const kvt_PtpPortHandleT h = portCreate(pc);
    ASSERT_EQ(h, 0u);
    kvt_PtpPortCreateS got{};
    ASSERT_EQ(kvt_PtpPortConfigGet(h, &got), KVT_OK);
    EXPECT_STREQ(got.ifName, "veth-a.1");
    EXPECT_EQ(got.portNumber, 1u) << "the generated number";
    EXPECT_EQ(memcmp(&got.localAddr, &pc.localAddr, sizeof pc.localAddr), 0);
    void *ext = nullptr;
    ASSERT_EQ(kvt_PtpPortExtDataGet(h, &ext), KVT_OK);
    EXPECT_EQ(ext, &marker);
    ASSERT_EQ(kvt_PtpPortExtDataSet(h, nullptr), KVT_OK);
    ASSERT_EQ(kvt_PtpPortExtDataGet(h, &ext), KVT_OK);
    EXPECT_EQ(ext, nullptr);
    /* Refusals. */
    EXPECT_EQ(kvt_PtpPortConfigGet(h, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpPortExtDataGet(h, nullptr), KVT_INVALID_POINTER);
    for (kvt_PtpPortHandleT bad : {1u, 3u, 4u, 0xFFFFFFFFu}) {
        EXPECT_EQ(kvt_PtpPortConfigGet(bad, &got), KVT_PARAMETER_INVALID) << bad;
        EXPECT_EQ(kvt_PtpPortExtDataSet(bad, &marker), KVT_PARAMETER_INVALID) << bad;
    }
}

TEST_F(AppAccess, StreamDataIsBoundAndComesBackInItsEvents)
{
    const kvt_PtpPortHandleT ph = portCreate();
    const kvt_PtpStreamHandleT sh = streamCreate(kvt_TestStreamRecord(ph));
    int marker = 0;
    ASSERT_EQ(kvt_PtpStreamExtDataSet(sh, &marker), KVT_OK);
    EXPECT_EQ(stream(sh)->config.extData, &marker);
    EXPECT_EQ(kvt_PtpStreamExtDataSet(sh + 1, &marker), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpStreamExtDataSet(128, &marker), KVT_PARAMETER_INVALID);
}

TEST_F(AppAccess, TheEgressClockClassIsPostedToTheClockTask)
{
    ASSERT_EQ(kvt_PtpClockEgressClockClassSet(0, 165), KVT_OK);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    uint8_t value = 0;
    while (std::chrono::steady_clock::now() < end) {
        kvt_PtpClockWithMutex(0, [&](kvt_PtpClockS *c) -> kvt_StatusE {
            value = c->config.egressClockClass;
            return KVT_OK;
        });
        if (value == 165)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(value, 165u);
    EXPECT_EQ(kvt_PtpClockEgressClockClassSet(1, 6), KVT_PARAMETER_INVALID);
}

TEST_F(AppAccess, TheHolderTakesTheClockMutexAgainAndOthersWait)
{
    const kvt_PtpPortHandleT ph = portCreate();
    ASSERT_EQ(kvt_PtpClockMutexTake(clock), KVT_OK);
    /* As a callback would: engine operations under the held mutex. */
    kvt_PtpPortCreateS got{};
    EXPECT_EQ(kvt_PtpPortConfigGet(ph, &got), KVT_OK);
    EXPECT_EQ(kvt_PtpClockMutexTake(clock), KVT_OK);
    EXPECT_EQ(kvt_PtpClockMutexGive(clock, KVT_OK), KVT_OK);

    std::atomic<bool> done{false};
    std::thread other([&] {
        kvt_PtpPortCreateS o{};
        kvt_PtpPortConfigGet(ph, &o);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load()) << "another thread waits while the holder keeps it";
    EXPECT_EQ(kvt_PtpClockMutexGive(clock, KVT_OK), KVT_OK);
    other.join();
    EXPECT_TRUE(done.load());
}

/* The clock task takes the mutex with a time-out (it gives up when the
 * clock is being deleted): that take records its holder too, so the event
 * callbacks it runs can call engine operations. */
TEST_F(AppAccess, ATimedTakeRecordsItsHolderAndTimesOutForOthers)
{
    const kvt_PtpPortHandleT ph = portCreate();
    ASSERT_EQ(kvt_PtpClockMutexTakeT(clock, 10), KVT_OK);
    kvt_PtpPortCreateS got{};
    EXPECT_EQ(kvt_PtpPortConfigGet(ph, &got), KVT_OK);
    EXPECT_EQ(kvt_PtpClockMutexTakeT(clock, 10), KVT_OK);
    EXPECT_EQ(kvt_PtpClockMutexGive(clock, KVT_OK), KVT_OK);

    kvt_StatusE other = KVT_OK;
    std::thread t([&] { other = kvt_PtpClockMutexTakeT(clock, 5); });
    t.join();
    EXPECT_EQ(other, KVT_TIMEOUT);
    EXPECT_EQ(kvt_PtpClockMutexGive(clock, KVT_OK), KVT_OK);

    std::thread after([&] {
        other = kvt_PtpClockMutexTakeT(clock, 5);
        if (other == KVT_OK)
            kvt_PtpClockMutexGive(clock, KVT_OK);
    });
    after.join();
    EXPECT_EQ(other, KVT_OK) << "given back in full";
    EXPECT_EQ(kvt_PtpClockMutexTakeT(nullptr, 5), KVT_MUTEX_TAKE_FAILED);
}

} // namespace
