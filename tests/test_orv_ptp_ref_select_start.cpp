/* The board's start of reference selection: at once with the default
 * configuration, refused (1, traced) while reference selection runs, and
 * only when the application's setting is on for the conditional start. */
#include <gtest/gtest.h>

#include <cstring>

#include "kvt_TestLogFile.h"
#include "kvt_TestRefSelect.h"

namespace {

class OrvRefSelectStart : public kvt_TestRefSelect {
protected:
    void SetUp() override
    {
        ASSERT_EQ(setvbuf(log.file(), nullptr, _IOLBF, 4096), 0);
        ASSERT_EQ(kvt_TraceInit(log.file()), KVT_OK);
        kvt_TestRefSelect::SetUp(); /* the tables, no task */
        exampleRefSelectEnabled = 0;
    }
    void TearDown() override
    {
        kvt_TestRefSelect::TearDown();
        exampleRefSelectEnabled = 0;
        kvt_TraceClose(log.file());
    }
    kvt_TestLogFile log;
};

TEST_F(OrvRefSelectStart, StartsWithTheDefaultsAndRefusesASecondStart)
{
    ASSERT_EQ(OrvPtpStartRefSelectApp(), 0);
    EXPECT_EQ(exampleRefSelectTaskRunningCheck(), KVT_OK);
    exampleRefSelectConfigS config{};
    exampleRefSelectConfigS defaults{};
    ASSERT_EQ(exampleRefSelectAppConfigGet(&config), KVT_OK);
    ASSERT_EQ(exampleRefSelectAppStructInit(&defaults), KVT_OK);
    EXPECT_EQ(memcmp(&config, &defaults, sizeof config), 0) << "the configuration in force is the default one";

    EXPECT_EQ(OrvPtpStartRefSelectApp(), 1);
    EXPECT_TRUE(log.waitFor("Error starting RefSelectApp task=OrvPtpStartRefSelectApp"));
    EXPECT_EQ(log.occurrences("Error initializing RefSelectApp Structure"), 0u);
    EXPECT_EQ(exampleRefSelectTaskRunningCheck(), KVT_OK) << "the running task is kept";
}

TEST_F(OrvRefSelectStart, TheConditionalStartFollowsTheSetting)
{
    struct Row {
        uint32_t enabled;
        bool started;
    };
    const Row rows[] = {{0, false}, {2, false}, {1, true}};
    for (const Row &row : rows) {
        exampleRefSelectEnabled = row.enabled;
        EXPECT_EQ(OrvPtpRefSelectAppStartIfEnabled(), 0) << row.enabled;
        EXPECT_EQ(exampleRefSelectTaskRunningCheck() == KVT_OK, row.started) << row.enabled;
    }
    /* On and already running: the start's refusal is the answer. */
    EXPECT_EQ(OrvPtpRefSelectAppStartIfEnabled(), 1);
}

} // namespace
