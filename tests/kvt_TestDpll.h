/* Test helpers of the DPLL driver tests: the behavioural model on virtual
 * time and a Ka device instance on it, and the model's access log. */
#ifndef KVT_TEST_DPLL_H
#define KVT_TEST_DPLL_H

#include <gtest/gtest.h>

#include <vector>

#include "kvt.h"

/* A Ka instance of DPLL pllId on the model's device, identified, without
 * its local mutex. */
inline void kvt_TestDpllInstance(uint32_t pllId, kvt_ParamsS **p)
{
    ASSERT_EQ(kvt_CreateDeviceInstance(p), KVT_OK);
    (*p)->deviceType = KVT_DEVICE_TYPE_KA;
    kvt_DpllKaPllIdSet(*p, pllId); /* the task may be passing over stored instances */
    cpuConfigChipSelect(*p, 0);
    ASSERT_EQ(kvt_InitDeviceIdAndRev(*p), KVT_OK);
}

/* The same with its local mutex (a second instance beside the fixture's). */
inline void kvt_TestDpllInstanceWithMutex(uint32_t pllId, kvt_ParamsS **p)
{
    kvt_TestDpllInstance(pllId, p);
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_EQ(kvt_DpllKaParamsMutexInit(*p), KVT_OK);
}

/* Starts the model on vt (phase steps complete phaseStepNs after their
 * command; 0: at once, since virtual time stands still while the driver
 * polls) and a Ka instance of DPLL pllId with its local mutex. */
inline void kvt_TestDpllOpen(kvt_VirtualTimeS *vt, int64_t phaseStepNs, uint32_t pllId, kvt_ParamsS **p)
{
    kvt_DpllSimConfigS cfg{};
    kvt_DpllSimConfigStructInit(&cfg);
    cfg.timeSource = kvt_TimeSourceVirtual(vt);
    cfg.phaseStepNs = phaseStepNs;
    ASSERT_EQ(kvt_DpllSimStart(&cfg), KVT_OK);
    ASSERT_EQ(kvt_InitApi(), KVT_OK);
    kvt_TestDpllInstanceWithMutex(pllId, p);
}

/* The data accesses of the log (page selects left out). */
inline std::vector<kvt_DpllSimLogEntryS> kvt_TestDpllAccesses()
{
    std::vector<kvt_DpllSimLogEntryS> v;
    for (uint32_t i = 0; i < kvt_DpllSimLogCount(); ++i) {
        kvt_DpllSimLogEntryS e{};
        EXPECT_EQ(kvt_DpllSimLogGet(i, &e), KVT_OK);
        if (!e.pageSelect)
            v.push_back(e);
    }
    return v;
}

#endif
