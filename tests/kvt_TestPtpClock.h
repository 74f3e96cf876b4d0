/* Test helpers of the clock tests: a node with its timer task for each
 * test, a recording event callback, a hardware-command stand-in, create
 * records, and a look at what a clock posts to its own queue. */
#ifndef KVT_TEST_PTP_CLOCK_H
#define KVT_TEST_PTP_CLOCK_H

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "kvt_OsMsgQ.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpClockDs.h"
#include "kvt_PtpClockTask.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpNode.h"
#include "kvt_TestPtpNode.h"
#include "kvt_Trace.h"

/* One event as the application saw it. */
struct kvt_TestEvent {
    uint32_t id = 0;
    kvt_PtpEventClockS clock{};          /* 2, 3 */
    kvt_PtpEventParentDsS parent{};      /* 14 */
    kvt_PtpEventTimePropertiesS time{};  /* 19, 20 */
    uint32_t bmcaClockHandle = 0;        /* 9 */
    uint16_t bmcaCandidates = 0;
};

/* The recording event callback and its record (process-wide: the engine
 * keeps a plain function pointer). */
class kvt_TestEvents {
public:
    static void callback(kvt_PtpEventE id, void *data)
    {
        kvt_TestEvent e;
        e.id = id;
        switch (id) {
        case KVT_PTP_EVENT_CLOCK_CREATE:
        case KVT_PTP_EVENT_CLOCK_DELETE:
            memcpy(&e.clock, data, sizeof e.clock);
            break;
        case KVT_PTP_EVENT_PARENT_DS:
            memcpy(&e.parent, data, sizeof e.parent);
            break;
        case KVT_PTP_EVENT_LEAP_CHANGE:
        case KVT_PTP_EVENT_UTC_OFFSET_CHANGE:
            memcpy(&e.time, data, sizeof e.time);
            break;
        case KVT_PTP_EVENT_BMCA_UPDATE: {
            const auto *r = static_cast<const kvt_PtpEventBmcaUpdateS *>(data);
            e.bmcaClockHandle = r->clockHandle;
            e.bmcaCandidates = r->numCandidates;
            break;
        }
        default:
            break;
        }
        std::lock_guard<std::mutex> l(lock());
        list().push_back(e);
    }
    static void clear()
    {
        std::lock_guard<std::mutex> l(lock());
        list().clear();
    }
    static std::vector<kvt_TestEvent> all()
    {
        std::lock_guard<std::mutex> l(lock());
        return list();
    }
    static std::vector<uint32_t> ids()
    {
        std::vector<uint32_t> out;
        for (const kvt_TestEvent &e : all())
            out.push_back(e.id);
        return out;
    }
    static size_t count(uint32_t id)
    {
        size_t n = 0;
        for (const kvt_TestEvent &e : all())
            n += e.id == id ? 1 : 0;
        return n;
    }

private:
    static std::mutex &lock()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<kvt_TestEvent> &list()
    {
        static std::vector<kvt_TestEvent> v;
        return v;
    }
};

/* Hardware commands: the clock reads 1000 s; everything else succeeds. */
inline kvt_StatusE kvt_TestHwCmd(kvt_PtpHwCmdE command, void *data)
{
    if (command == KVT_PTP_HW_CMD_CLOCK_TIME_GET) {
        auto *r = static_cast<kvt_PtpHwCmdTimeGetS *>(data);
        r->time = kvt_TimeStampS{};
        r->time.secondsField.lo = 1000;
    }
    return KVT_OK;
}

inline int kvt_TestHwContext = 0;

/* Library defaults with an identity of idByte repeated, the recording
 * callback, the stand-in hardware commands and a hardware context. */
inline kvt_PtpClockCreateS kvt_TestClockRecord(uint8_t idByte = 0x11)
{
    kvt_PtpClockCreateS rec{};
    kvt_PtpClockCreateStructInit(&rec);
    for (uint32_t i = 0; i < KVT_PTP_CLOCK_IDENTITY_LEN; i++)
        rec.defaultDS.clockIdentity[i] = static_cast<uint8_t>(idByte + i);
    rec.eventCallback = kvt_TestEvents::callback;
    rec.hwCmdFn = kvt_TestHwCmd;
    rec.extData = &kvt_TestHwContext;
    return rec;
}

/* A node for each test; whatever clock is left is deleted at the end. */
class kvt_TestClockFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        KVT_TEST_NEED_FIFO();
        ASSERT_EQ(kvt_PtpNodeCreate(), KVT_OK);
        kvt_TestEvents::clear();
    }
    void TearDown() override
    {
        kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
        kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_STATE, 0);
        kvt_PtpClockDelete(0, nullptr);
        kvt_PtpShutdown();
    }

    /* Creates clock 0 from the record (defaults when none). */
    kvt_PtpClockS *createClock(kvt_PtpClockCreateS rec = kvt_TestClockRecord())
    {
        kvt_PtpClockHandleT handle = 77;
        EXPECT_EQ(kvt_PtpClockCreate(&rec, &handle), KVT_OK);
        EXPECT_EQ(handle, 0u);
        kvt_PtpClockS *clock = nullptr;
        EXPECT_EQ(kvt_PtpClockDataGet(0, &clock), KVT_OK);
        return clock;
    }
};

/* Points the node's control route of clock 0 at a queue of the test while
 * it lives, so that what the clock posts to its task can be read. */
class kvt_TestControlRoute {
public:
    kvt_TestControlRoute()
    {
        queue_ = osMsgQCreate(8, KVT_PTP_TASK_MSG_SIZE);
        EXPECT_EQ(kvt_PtpNodeMutexTake(), KVT_OK);
        saved_ = kvt_PtpNodeClockMsgQGet(0);
        kvt_PtpNodeClockMsgQSet(0, queue_);
        kvt_PtpNodeMutexGive(KVT_OK);
    }
    ~kvt_TestControlRoute()
    {
        if (kvt_PtpNodeMutexTake() == KVT_OK) {
            kvt_PtpNodeClockMsgQSet(0, saved_);
            kvt_PtpNodeMutexGive(KVT_OK);
        }
        osMsgQDelete(queue_);
    }
    kvt_TestControlRoute(const kvt_TestControlRoute &) = delete;
    kvt_TestControlRoute &operator=(const kvt_TestControlRoute &) = delete;

    /* The next posted SET_PARENT_DATA record; false when none waits. */
    bool next(kvt_PtpLocalCtrlParentDataS *out, kvt_PtpTaskMsgS *msg = nullptr)
    {
        kvt_PtpTaskMsgS m{};
        if (osMsgQReceive(queue_, &m, sizeof m, OS_CANT_WAIT) <= 0)
            return false;
        memcpy(out, m.payload, sizeof *out);
        if (msg != nullptr)
            *msg = m;
        return true;
    }
    int pending() const { return osMsgQNumMsgs(queue_); }

private:
    OsMsgQIdT queue_ = nullptr;
    OsMsgQIdT saved_ = nullptr;
};

#endif
