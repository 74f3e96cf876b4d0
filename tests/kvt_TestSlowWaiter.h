/* A waiter that is slow to come back from its wake-up: while one of these
 * lives, SIGUSR1 holds the thread it is sent to in a handler until
 * release() (at most 3 s). */
#ifndef KVT_TEST_SLOW_WAITER_H
#define KVT_TEST_SLOW_WAITER_H

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <thread>

class kvt_TestSlowWaiter {
public:
    kvt_TestSlowWaiter()
    {
        runs_ = 0;
        released_ = false;
        struct sigaction sa{};
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        installed_ = sigaction(SIGUSR1, &sa, &old_) == 0;
    }
    ~kvt_TestSlowWaiter()
    {
        released_ = true;
        if (installed_)
            sigaction(SIGUSR1, &old_, nullptr);
    }
    kvt_TestSlowWaiter(const kvt_TestSlowWaiter &) = delete;
    kvt_TestSlowWaiter &operator=(const kvt_TestSlowWaiter &) = delete;

    bool installed() const { return installed_; }

    /* Holds the thread in the handler; true once it is there (within 10 s). */
    bool hold(std::thread &t)
    {
        runs_ = 0;
        released_ = false;
        pthread_kill(t.native_handle(), SIGUSR1);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (runs_.load() == 0) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    void release() { released_ = true; }

    /* Releases the thread and waits until it has left the handler, so that
     * the next hold() holds it again at once. */
    void releaseAndWait()
    {
        release();
        while (inside_.load() != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }

private:
    static void handler(int)
    {
        ++inside_;
        ++runs_;
        for (int i = 0; i < 300 && !released_.load(); ++i) {
            struct timespec ts{0, 10000000};
            nanosleep(&ts, nullptr);
        }
        --inside_;
    }

    static inline std::atomic<int> runs_{0};
    static inline std::atomic<bool> released_{false};
    static inline std::atomic<int> inside_{0};
    struct sigaction old_{};
    bool installed_ = false;
};

#endif
