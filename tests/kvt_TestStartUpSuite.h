/* Base of the start-up tests whose environment start is a fake: the
 * environment the record inits need, started once for the program, and the
 * application object's records freed between runs (with the application
 * data of streams that never started). */
#ifndef KVT_TEST_START_UP_SUITE_H
#define KVT_TEST_START_UP_SUITE_H

#include <gtest/gtest.h>

#include "kvt_ExampleApp.h"
#include "kvt_ExampleMain.h"
#include "kvt_ExamplePtp.h"
#include "kvt_ExamplePtpSocket.h"
#include "kvt_PtpNode.h"

class kvt_TestStartUpSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(KVT_OK, exampleEnvInit()); }
    static void TearDownTestSuite()
    {
        /* A prepared application that never started keeps its PTP node
         * and socket environment through the environment close. */
        (void)kvt_PtpShutdown();
        (void)examplePtpSocketEnvClose();
        (void)exampleEnvClose();
    }
    static void release()
    {
        for (uint32_t k = 0; gExampleApp.stream != nullptr && k < gExampleApp.streamCount; ++k) {
            auto *ext = static_cast<examplePtpStreamExtDataS *>(gExampleApp.stream[k].ptpStream.extData);
            if (ext != nullptr)
                examplePtpStreamExtDataFree(&ext);
            gExampleApp.stream[k].ptpStream.extData = nullptr;
        }
        exampleAppStructFree(&gExampleApp);
    }
};

#endif
