/* Test helpers of the node and timer tests: the signal task as a test
 * environment, threads by name, and a stand-in clock with a mutex and a
 * queue registered in the node (the clock module proper comes later). */
#ifndef KVT_TEST_PTP_NODE_H
#define KVT_TEST_PTP_NODE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "kvt_OsMsgQ.h"
#include "kvt_OsSema.h"
#include "kvt_OsSignal.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpTimer.h"

/* Tasks are SCHED_FIFO threads: the tests need the right to create one. */
inline bool kvt_TestFifoAllowed()
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    struct sched_param param{};
    param.sched_priority = KVT_PTP_TIMER_TASK_PRIORITY;
    pthread_attr_setschedparam(&attr, &param);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, [](void *) -> void * { return nullptr; }, nullptr);
    pthread_attr_destroy(&attr);
    if (rc == 0)
        pthread_join(thread, nullptr);
    return rc == 0;
}

/* The thread ids of the process whose name (comm) is name. */
inline std::vector<pid_t> kvt_TestThreadsNamed(const std::string &name)
{
    std::vector<pid_t> tids;
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return tids;
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            tids.push_back(static_cast<pid_t>(std::stoi(e->d_name)));
    }
    closedir(dir);
    return tids;
}

/* The signal task runs for the whole test program: it carries the 8 ms tick. */
class kvt_TestSignalTaskEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (kvt_TestFifoAllowed())
            started_ = osSignalTaskStart() == KVT_OK;
    }
    void TearDown() override
    {
        if (started_)
            osSignalTaskStop();
    }

private:
    bool started_ = false;
};

#define KVT_TEST_NEED_FIFO()                                                   \
    do {                                                                       \
        if (!kvt_TestFifoAllowed())                                            \
            GTEST_SKIP() << "SCHED_FIFO threads are not permitted here";       \
    } while (0)

/* A clock as far as the node and the timer task use it: create record
 * defaults, a clock mutex and a message queue of 16 task-message slots. */
struct kvt_TestClock {
    kvt_PtpClockS clock{};

    explicit kvt_TestClock(uint8_t idByte = 1, uint32_t requestedHandle = KVT_PTP_HANDLE_ANY)
    {
        kvt_PtpClockCreateStructInit(&clock.config);
        memset(clock.config.defaultDS.clockIdentity, idByte, KVT_PTP_CLOCK_IDENTITY_LEN);
        clock.config.requestedHandle = requestedHandle;
        clock.defaultDS = clock.config.defaultDS;
        clock.mutex = osMutexCreate();
        clock.msgQ = osMsgQCreate(16, 1584);
        clock.handle = 0xFFFFFFFFu;
        kvt_DListInit(&clock.portList);
    }
    ~kvt_TestClock()
    {
        osMsgQDelete(clock.msgQ);
        osMutexDelete(clock.mutex);
    }
    kvt_TestClock(const kvt_TestClock &) = delete;
    kvt_TestClock &operator=(const kvt_TestClock &) = delete;
};

/* A port with the given create values. */
inline kvt_PtpPortS kvt_TestPort(int32_t requestedHandle, uint16_t portNumber)
{
    kvt_PtpPortS port{};
    port.config.requestedHandle = requestedHandle;
    port.config.portNumber = portNumber;
    return port;
}

/* Polls done() every 2 ms until it holds or the limit has passed; its last answer. */
template <class Pred>
bool kvt_TestWaitUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

#endif
