/* Test helpers of the application's clock-recovery side: what a call
 * prints on standard output, text search, and the count of the process's
 * POSIX timers, and an application object of the tests' own. */
#ifndef KVT_TEST_EXAMPLE_PKR_H
#define KVT_TEST_EXAMPLE_PKR_H

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvt_DevInstance.h"
#include "kvt_ExampleMain.h"
#include "kvt_ExamplePkr.h"
#include "kvt_ExamplePkrCfg.h"
#include "kvt_Pkr.h"
#include "kvt_TestLogFile.h"

/* What fn prints on standard output (the library's lines included). */
template <class Fn>
std::string kvt_TestPrinted(Fn fn)
{
    fflush(stdout);
    kvt_TestFdCapture cap(1);
    fn();
    fflush(stdout);
    return cap.text();
}

inline bool kvt_TestHas(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

/* POSIX timers of this process (/proc/self/timers). The platform keeps the
 * process's first timer id, which reads as NULL, unarmed for good: a test
 * that counts sets and deletes one timer first. */
inline int kvt_TestTimerCount()
{
    std::ifstream in("/proc/self/timers");
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        if (line.rfind("ID:", 0) == 0)
            ++n;
    return n;
}

/* The application object with clocks 0..3 and count streams, owned by the
 * test; the previous object comes back at the end. */
struct kvt_TestPkrAppRecords {
    std::vector<exampleAppClockS> clocks;
    std::vector<exampleAppStreamS> streams;
    exampleAppS saved{};
    kvt_TestPkrAppRecords(uint32_t streamCount, kvt_ParamsS *target) : clocks(4), streams(streamCount)
    {
        saved = gExampleApp;
        gExampleApp = exampleAppS{};
        gExampleApp.clock = clocks.data();
        gExampleApp.clockCount = 4;
        gExampleApp.stream = streams.empty() ? nullptr : streams.data();
        gExampleApp.streamCount = streamCount;
        clocks[TARGET_DPLL].cguId = target;
    }
    ~kvt_TestPkrAppRecords() { gExampleApp = saved; }
    exampleAppClockS &target() { return clocks[TARGET_DPLL]; }
};

/* The engine on manual cycles with a custom device (type 9), served by the
 * application's own driver router; the base of the bring-up fixtures. */
class kvt_TestPkrCustomEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedType = kvt_DeviceTypeGet();
        kvt_DeviceTypeSet(KVT_DEVICE_TYPE_CUSTOM);
        ASSERT_EQ(kvt_PkrCycleSourceSet(KVT_PKR_CYCLE_MANUAL), KVT_OK);
        kvt_TestPrinted([] { ASSERT_EQ(examplePkrEnvInit(), KVT_OK); });
    }
    void TearDown() override
    {
        kvt_TestPrinted([] { examplePkrEnvClose(); });
        kvt_PkrCycleSourceSet(KVT_PKR_CYCLE_TIMER);
        kvt_DeviceTypeSet(savedType);
        kvt_TestPrinted([] { kvt_ExampleResetPkrGlobalCfg(); });
    }
    kvt_DeviceTypeE savedType = 0;
};

#endif
