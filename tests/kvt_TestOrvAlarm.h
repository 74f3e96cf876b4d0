/* Test helpers of the alarm tests: the messages waiting in the alarm queue
 * and a cleared hysteresis table. */
#ifndef KVT_TEST_ORV_ALARM_H
#define KVT_TEST_ORV_ALARM_H

#include <gtest/gtest.h>

#include <vector>

#include "kvt_OrvTimeSyncAlarm.h"

/* Reads every message that waits in the alarm queue (none without a queue). */
inline std::vector<kvt_OrvAlarmEventMsgS> kvt_TestDrainAlarms()
{
    std::vector<kvt_OrvAlarmEventMsgS> out;
    OsMsgQIdT q = examplePtpAlarmEventMsgQueueGet();
    while (q != nullptr && osMsgQNumMsgs(q) > 0) {
        kvt_OrvAlarmEventMsgS m{};
        EXPECT_EQ(examplePtpAlarmEventRxMsgQRead(&m), KVT_OK);
        out.push_back(m);
    }
    return out;
}

/* Every hysteresis state back to clear. */
inline void kvt_TestClearHysteresis()
{
    for (auto &row : kvt_OrvHysteresisTbl)
        for (auto &s : row)
            s.store(0);
}

#endif
