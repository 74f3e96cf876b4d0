#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "kvt_OsMem.h"
#include "kvt_OsMsgQ.h"
#include "kvt_TestSlowWaiter.h"

using namespace std::chrono;
using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

template <class Pred>
bool eventually(Pred pred, milliseconds limit = milliseconds(10000))
{
    auto end = steady_clock::now() + limit;
    while (!pred()) {
        if (steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

uint32_t waitersOf(OsMsgQIdT id)
{
    OsMsgQS *q = osMsgQRecordPeek(id);
    pthread_mutex_lock(&q->lock);
    uint32_t n = q->waiters;
    pthread_mutex_unlock(&q->lock);
    return n;
}

double secondsSince(steady_clock::time_point t0)
{
    return duration<double>(steady_clock::now() - t0).count();
}

/* A 16-byte message whose bytes all hold one value. */
std::array<uint8_t, 16> msgOf(uint8_t v)
{
    std::array<uint8_t, 16> m{};
    m.fill(v);
    return m;
}

TEST(OsMsgQ, FullQueueOversizeShortBufferAndEmptyNoWait)
{
    OsMsgQIdT q = osMsgQCreate(2, 16);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(osMsgQNumMsgs(q), 0);

    /* full queue: the third no-wait send fails without a word */
    auto a = msgOf(0xA1);
    auto b = msgOf(0xB2);
    CaptureStderr();
    EXPECT_EQ(osMsgQSend(q, a.data(), 16, OS_CANT_WAIT), OS_OK);
    EXPECT_EQ(osMsgQSend(q, b.data(), 16, OS_CANT_WAIT), OS_OK);
    EXPECT_EQ(osMsgQSend(q, a.data(), 16, OS_CANT_WAIT), OS_ERROR);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(osMsgQNumMsgs(q), 2);

    /* a receive frees a slot */
    std::array<uint8_t, 16> got{};
    EXPECT_EQ(osMsgQReceive(q, got.data(), 16, OS_CANT_WAIT), 16);
    EXPECT_EQ(got, a);
    EXPECT_EQ(osMsgQSend(q, a.data(), 16, OS_CANT_WAIT), OS_OK);

    /* oversize message */
    std::array<uint8_t, 17> big{};
    CaptureStderr();
    EXPECT_EQ(osMsgQSend(q, big.data(), 17, OS_WAIT_FOREVER), OS_ERROR);
    EXPECT_EQ(GetCapturedStderr(), "osMsgQSend: Invalid message size=17 exceeded max=16\n");
    EXPECT_EQ(osMsgQNumMsgs(q), 2);

    /* short receive buffer: 4 bytes copied, nothing beyond */
    std::array<uint8_t, 8> small{};
    small.fill(0xEE);
    EXPECT_EQ(osMsgQReceive(q, small.data(), 4, OS_CANT_WAIT), 4);
    EXPECT_EQ(small, (std::array<uint8_t, 8>{0xB2, 0xB2, 0xB2, 0xB2, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(osMsgQReceive(q, got.data(), 16, OS_CANT_WAIT), 16);
    EXPECT_EQ(got, a);

    /* empty, no wait: 0 and the buffer untouched */
    got.fill(0x55);
    CaptureStderr();
    EXPECT_EQ(osMsgQReceive(q, got.data(), 16, OS_CANT_WAIT), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(got, msgOf(0x55));

    /* a larger buffer gets the slot size */
    std::array<uint8_t, 64> large{};
    EXPECT_EQ(osMsgQSend(q, a.data(), 16, OS_CANT_WAIT), OS_OK);
    EXPECT_EQ(osMsgQReceive(q, large.data(), 64, OS_CANT_WAIT), 16);

    EXPECT_EQ(osMsgQDelete(q), OS_OK);
}

TEST(OsMsgQ, OrderIsKeptAcrossTheWrap)
{
    OsMsgQIdT q = osMsgQCreate(3, 4);
    uint32_t next = 0;
    uint32_t expect = 0;
    /* bursts of 1..3 sends and receives in changing patterns wrap both indexes many times */
    const int burst[][2] = {{3, 2}, {1, 1}, {2, 3}, {3, 1}, {1, 2}, {2, 2}, {1, 2}, {3, 3}, {2, 1}, {1, 2}};
    for (int round = 0; round < 5; ++round) {
        for (const auto &b : burst) {
            for (int i = 0; i < b[0] && osMsgQNumMsgs(q) < 3; ++i) {
                ASSERT_EQ(osMsgQSend(q, &next, sizeof next, OS_CANT_WAIT), OS_OK);
                ++next;
            }
            for (int i = 0; i < b[1]; ++i) {
                uint32_t v = 0xFFFFFFFF;
                int rc = osMsgQReceive(q, &v, sizeof v, OS_CANT_WAIT);
                if (expect == next) {
                    EXPECT_EQ(rc, 0);
                    continue;
                }
                ASSERT_EQ(rc, 4);
                EXPECT_EQ(v, expect);
                ++expect;
            }
            EXPECT_EQ(osMsgQNumMsgs(q), static_cast<int>(next - expect));
            EXPECT_LT(osMsgQRecordPeek(q)->inPtr, 3u);
            EXPECT_LT(osMsgQRecordPeek(q)->outPtr, 3u);
        }
    }
    EXPECT_GT(next, 30u);
    EXPECT_EQ(osMsgQDelete(q), OS_OK);
}

TEST(OsMsgQ, ShortMessagesLeaveTheRestOfTheSlot)
{
    OsMsgQIdT q = osMsgQCreate(1, 8);
    std::array<uint8_t, 8> got{};
    got.fill(0x77);
    ASSERT_EQ(osMsgQSend(q, "", 0, OS_CANT_WAIT), OS_OK);
    EXPECT_EQ(osMsgQReceive(q, got.data(), 8, OS_CANT_WAIT), 8);
    EXPECT_EQ(got, (std::array<uint8_t, 8>{})) << "a slot starts zeroed";
    ASSERT_EQ(osMsgQSend(q, "ABCDEFGH", 8, OS_CANT_WAIT), OS_OK);
    EXPECT_EQ(osMsgQReceive(q, got.data(), 8, OS_CANT_WAIT), 8);
    ASSERT_EQ(osMsgQSend(q, "xy", 2, OS_CANT_WAIT), OS_OK);
    EXPECT_EQ(osMsgQReceive(q, got.data(), 8, OS_CANT_WAIT), 8);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(got.data()), 8), "xyCDEFGH");
    EXPECT_EQ(osMsgQDelete(q), OS_OK);
}

TEST(OsMsgQ, TimedWaits)
{
    OsMsgQIdT q = osMsgQCreate(1, 4);
    uint32_t v = 0;

    /* an empty timed receive fails after its ticks (25 ticks = 100 ms) */
    auto t0 = steady_clock::now();
    EXPECT_EQ(osMsgQReceive(q, &v, 4, 25), OS_ERROR);
    double waited = secondsSince(t0);
    EXPECT_GE(waited, 0.095);
    EXPECT_LT(waited, 3.0);

    /* a full timed send fails after its ticks */
    ASSERT_EQ(osMsgQSend(q, &v, 4, OS_CANT_WAIT), OS_OK);
    t0 = steady_clock::now();
    EXPECT_EQ(osMsgQSend(q, &v, 4, 25), OS_ERROR);
    waited = secondsSince(t0);
    EXPECT_GE(waited, 0.095);
    EXPECT_LT(waited, 3.0);

    /* a timed send succeeds when a receiver makes room in time */
    std::thread receiver([&] {
        std::this_thread::sleep_for(milliseconds(50));
        uint32_t r = 0;
        EXPECT_EQ(osMsgQReceive(q, &r, 4, OS_CANT_WAIT), 4);
    });
    uint32_t w = 42;
    EXPECT_EQ(osMsgQSend(q, &w, 4, 2500), OS_OK);
    receiver.join();

    /* a receive waiting forever gets a message sent later */
    ASSERT_EQ(osMsgQReceive(q, &v, 4, OS_CANT_WAIT), 4);
    EXPECT_EQ(v, 42u);
    std::thread sender([&] {
        std::this_thread::sleep_for(milliseconds(50));
        uint32_t s = 7;
        EXPECT_EQ(osMsgQSend(q, &s, 4, OS_CANT_WAIT), OS_OK);
    });
    EXPECT_EQ(osMsgQReceive(q, &v, 4, OS_WAIT_FOREVER), 4);
    EXPECT_EQ(v, 7u);
    sender.join();
    EXPECT_EQ(osMsgQDelete(q), OS_OK);
}

/* Deleting a queue wakes every waiter, each of which fails; the record lives
 * until the last of them has left (AddressSanitizer checks the freeing). */
TEST(OsMsgQ, DeleteWakesEveryBlockedWaiter)
{
    struct Case {
        const char *what;
        bool fill;   /* senders need a full queue */
        int timeout; /* ticks */
        int waiters;
        const char *shutdownLine;
    };
    const Case cases[] = {
        {"one receiver, forever", false, OS_WAIT_FOREVER, 1,
         "osMsgQReceive: %p is shutting down (WAIT_FOREVER)\n"},
        {"three receivers, forever", false, OS_WAIT_FOREVER, 3,
         "osMsgQReceive: %p is shutting down (WAIT_FOREVER)\n"},
        {"two receivers, timed", false, 250 * 60, 2, "osMsgQReceive: %p is shutting down\n"},
        {"two senders, forever", true, OS_WAIT_FOREVER, 2, "osMsgQSend: %p is shutting down (WAIT_FOREVER)\n"},
        {"two senders, timed", true, 250 * 60, 2, "osMsgQSend: %p is shutting down (timeout)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OsMsgQIdT q = osMsgQCreate(1, 8);
        if (c.fill) {
            ASSERT_EQ(osMsgQSend(q, "full", 4, OS_CANT_WAIT), OS_OK);
        }
        std::vector<int> results(c.waiters, 12345);
        std::vector<std::thread> threads;
        CaptureStderr();
        for (int i = 0; i < c.waiters; ++i) {
            threads.emplace_back([&, i] {
                char buf[8] = {};
                results[i] = c.fill ? osMsgQSend(q, "more", 4, c.timeout) : osMsgQReceive(q, buf, 8, c.timeout);
            });
        }
        ASSERT_TRUE(eventually([&] { return waitersOf(q) == static_cast<uint32_t>(c.waiters); }));
        char text[128];
        snprintf(text, sizeof text, c.shutdownLine, static_cast<void *>(q));
        auto t0 = steady_clock::now();
        EXPECT_EQ(osMsgQDelete(q), OS_OK);
        for (auto &t : threads)
            t.join();
        EXPECT_LT(secondsSince(t0), 5.0);
        std::string err = GetCapturedStderr();
        for (int r : results)
            EXPECT_EQ(r, OS_ERROR);
        EXPECT_THAT(err, HasSubstr(text));
        EXPECT_THAT(err, HasSubstr(c.fill ? "osMsgQSend: Send during shutdown by (null)\n"
                                          : "osMsgQReceive: Receive during shutdown by (null)\n"));
    }
}

/* A waiter that is slow to come back from its wake-up (here: held in a signal
 * handler until the test lets it go) must still find the record: delete
 * waits a while for it, then leaves the freeing to it. */
TEST(OsMsgQ, DeleteNeverFreesUnderASlowWaiter)
{
    kvt_TestSlowWaiter slow;
    ASSERT_TRUE(slow.installed());
    for (bool sender : {false, true}) {
        SCOPED_TRACE(sender ? "sender" : "receiver");
        OsMsgQIdT q = osMsgQCreate(1, 8);
        if (sender) {
            ASSERT_EQ(osMsgQSend(q, "full", 4, OS_CANT_WAIT), OS_OK);
        }
        std::atomic<int> result{12345};
        CaptureStderr();
        std::thread waiter([&] {
            char buf[8];
            result = sender ? osMsgQSend(q, "more", 4, OS_WAIT_FOREVER) : osMsgQReceive(q, buf, 8, OS_WAIT_FOREVER);
        });
        ASSERT_TRUE(eventually([&] { return waitersOf(q) == 1; }));
        ASSERT_TRUE(slow.hold(waiter));
        OsMsgQS *rec = osMsgQRecordPeek(q);
        EXPECT_EQ(osMsgQDelete(q), OS_OK);
        EXPECT_EQ(osMsgQRecordPeek(q), nullptr);
        /* The waiter has not left: the record is still there, shut down and
         * held by the waiter's reference alone. */
        EXPECT_EQ(rec->shutdown, 1u);
        EXPECT_EQ(rec->refs.load(), 1u);
        EXPECT_EQ(result.load(), 12345);
        slow.release();
        waiter.join();
        GetCapturedStderr();
        EXPECT_EQ(result.load(), OS_ERROR);
    }
}

/* A deleted handle is stale for good: calls with it fail as on a queue that
 * is shut down, and a queue created later (which may take the same registry
 * slot) never receives what is sent with the old handle. */
TEST(OsMsgQ, DeletedHandleIsRefusedAndNeverNamesALaterQueue)
{
    OsMsgQIdT old = osMsgQCreate(2, 8);
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(osMsgQDelete(old), OS_OK);
    std::vector<OsMsgQIdT> later;
    for (int i = 0; i < 600; ++i) /* past one chunk of slots, so the old slot is taken again */
        later.push_back(osMsgQCreate(2, 8));
    char buf[8] = {};
    char text[160];
    CaptureStderr();
    EXPECT_EQ(osMsgQSend(old, "stale", 5, OS_CANT_WAIT), OS_ERROR);
    EXPECT_EQ(osMsgQReceive(old, buf, sizeof buf, OS_CANT_WAIT), OS_ERROR);
    EXPECT_EQ(osMsgQNumMsgs(old), -1);
    EXPECT_EQ(osMsgQDelete(old), OS_ERROR);
    std::string err = GetCapturedStderr();
    snprintf(text, sizeof text, "osMsgQSend: %p is shutdown\n", static_cast<void *>(old));
    EXPECT_THAT(err, HasSubstr(text));
    snprintf(text, sizeof text, "osMsgQDelete: %p is ALREADY in shutdown\n", static_cast<void *>(old));
    EXPECT_THAT(err, HasSubstr(text));
    for (OsMsgQIdT q : later) {
        EXPECT_NE(q, old);
        EXPECT_EQ(osMsgQNumMsgs(q), 0);
        EXPECT_EQ(osMsgQDelete(q), OS_OK);
    }
    /* A value that no create gave names no queue. */
    CaptureStderr();
    EXPECT_EQ(osMsgQSend(reinterpret_cast<OsMsgQIdT>(uintptr_t{0x7}), "x", 1, OS_CANT_WAIT), OS_ERROR);
    GetCapturedStderr();
}

/* Senders and receivers load a published handle and call with it while
 * another thread takes it away and deletes it, over and over: a call that
 * loaded the handle just before the delete either finishes first or fails
 * cleanly, never touching a freed queue (AddressSanitizer and
 * ThreadSanitizer watch). */
TEST(OsMsgQ, DeleteWhileOthersLoadTheHandleAndCall)
{
    std::atomic<OsMsgQIdT> published{nullptr};
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> sent{0};
    CaptureStderr();
    std::vector<std::thread> users;
    for (int i = 0; i < 4; ++i) {
        users.emplace_back([&, i] {
            char buf[8] = {};
            while (!stop.load()) {
                OsMsgQIdT q = published.load();
                if (q == nullptr) {
                    std::this_thread::yield();
                    continue;
                }
                if (i % 2 == 0)
                    sent += osMsgQSend(q, "m", 1, i == 0 ? OS_CANT_WAIT : 1) == OS_OK ? 1 : 0;
                else
                    (void)osMsgQReceive(q, buf, sizeof buf, i == 1 ? OS_CANT_WAIT : 1);
                (void)osMsgQNumMsgs(q);
            }
        });
    }
    for (int round = 0; round < 3000; ++round) {
        published.store(osMsgQCreate(2, 8));
        std::this_thread::yield();
        OsMsgQIdT q = published.exchange(nullptr);
        EXPECT_EQ(osMsgQDelete(q), OS_OK);
    }
    stop = true;
    for (auto &t : users)
        t.join();
    GetCapturedStderr();
    EXPECT_GT(sent.load(), 0u);
}

TEST(OsMsgQ, ManySendersAndReceiversKeepEachSendersOrder)
{
    constexpr int senders = 3;
    constexpr int receivers = 2;
    constexpr uint32_t perSender = 4000;
    struct Msg {
        uint32_t sender;
        uint32_t seq;
    };
    OsMsgQIdT q = osMsgQCreate(5, sizeof(Msg));
    std::atomic<uint32_t> received{0};
    std::vector<std::vector<uint32_t>> seen(receivers * senders);
    std::vector<std::thread> threads;
    for (int r = 0; r < receivers; ++r) {
        threads.emplace_back([&, r] {
            for (;;) {
                Msg m{};
                int rc = osMsgQReceive(q, &m, sizeof m, 25);
                if (rc == static_cast<int>(sizeof m)) {
                    if (m.sender == 0xFFFFFFFF)
                        return; /* stop */
                    seen[r * senders + m.sender].push_back(m.seq);
                    ++received;
                }
            }
        });
    }
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            for (uint32_t i = 0; i < perSender; ++i) {
                Msg m{static_cast<uint32_t>(s), i};
                ASSERT_EQ(osMsgQSend(q, &m, sizeof m, i % 2 == 0 ? OS_WAIT_FOREVER : 2500), OS_OK);
            }
        });
    }
    for (int s = 0; s < senders; ++s)
        threads[receivers + s].join();
    for (int r = 0; r < receivers; ++r) {
        Msg stop{0xFFFFFFFF, 0};
        ASSERT_EQ(osMsgQSend(q, &stop, sizeof stop, OS_WAIT_FOREVER), OS_OK);
    }
    for (int r = 0; r < receivers; ++r)
        threads[r].join();
    EXPECT_EQ(received.load(), senders * perSender);
    for (const auto &v : seen)
        for (size_t i = 1; i < v.size(); ++i)
            ASSERT_LT(v[i - 1], v[i]) << "one receiver sees one sender's messages in order";
    EXPECT_EQ(osMsgQNumMsgs(q), 0);
    EXPECT_EQ(osMsgQDelete(q), OS_OK);
}

TEST(OsMsgQ, NullArguments)
{
    CaptureStderr();
    EXPECT_EQ(osMsgQNumMsgs(nullptr), -1);
    OsMsgQIdT q = osMsgQCreate(1, 8);
    char buf[8];
    EXPECT_EQ(osMsgQSend(q, nullptr, 4, OS_CANT_WAIT), OS_ERROR);
    EXPECT_EQ(osMsgQReceive(q, nullptr, 8, OS_CANT_WAIT), OS_ERROR);
    EXPECT_EQ(osMsgQNumMsgs(q), 0);
    EXPECT_EQ(osMsgQReceive(q, buf, 8, OS_CANT_WAIT), 0);
    EXPECT_EQ(osMsgQDelete(q), OS_OK);
    EXPECT_EQ(GetCapturedStderr(), "osMsgQNumMsgs: NULL message queue ID\n"
                                   "osMsgQSend: NULL message\n"
                                   "osMsgQReceive: NULL buffer\n");
}

TEST(OsMsgQDeathTest, NullQueueEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char buf[4];
    EXPECT_DEATH(osMsgQSend(nullptr, buf, 4, OS_CANT_WAIT), "osMsgQSend: Queue NULL error");
    EXPECT_DEATH(osMsgQReceive(nullptr, buf, 4, OS_CANT_WAIT), "osMsgQReceive: Mutex NULL error");
    EXPECT_DEATH(osMsgQDelete(nullptr), "osMsgQDelete: Invalid message queue ID");
}

TEST(OsMem, CallocAndFree)
{
    auto *p = static_cast<uint8_t *>(osCalloc(10, 32));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 320; ++i)
        ASSERT_EQ(p[i], 0);
    EXPECT_EQ(osFree(p), 0);
    CaptureStderr();
    EXPECT_EQ(osFree(nullptr), 0);
    EXPECT_EQ(GetCapturedStderr(), "Null pointer passed to osFree()\n");
}

} // namespace
