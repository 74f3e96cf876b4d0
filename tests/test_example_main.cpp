/* The application object's shared model: role indexes, defaults of the
 * process-wide state, the stream identity and the diagnostics output. */
#include <gtest/gtest.h>

#include <cstdio>

#include "kvt_ExampleMain.h"

// Role values serve directly as clock indexes and as DPLL numbers, so renumbering one would move
// its settings to another DPLL.
TEST(ExampleMain, RolesAreFixedClockIndexes)
{
    struct Row {
        exampleDpllRoleE role;
        uint32_t index;
    };
    const Row rows[] = {{SYNCE_DPLL, 0}, {TARGET_DPLL, 1}, {CHASSIS_DPLL, 2}, {NCO_ASSIST_DPLL, 3}};
    for (const Row &r : rows)
        EXPECT_EQ(r.role, r.index);
}

// Holds only while nothing in the same process has brought the application up or changed its state
// beforehand.
TEST(ExampleMain, ProcessStateStartsEmptyWithItsDefaults)
{
    EXPECT_EQ(gExampleApp.clock, nullptr);
    EXPECT_EQ(gExampleApp.clockCount, 0u);
    EXPECT_EQ(gExampleApp.port, nullptr);
    EXPECT_EQ(gExampleApp.stream, nullptr);
    EXPECT_EQ(kvt_Params0, nullptr);
    EXPECT_EQ(kvt_Params1, nullptr);
    EXPECT_EQ(kvt_Params2, nullptr);
    EXPECT_EQ(exampleAppIsRunning(), 0u);
    EXPECT_EQ(exampleRefSelectEnabled.load(), 0u);
    // The one flag here that starts set; the rest of the state starts null or 0.
    EXPECT_EQ(exampleAppResetHostRegs.load(), 1u);
}

TEST(ExampleMain, ServerIdAndStreamHandleAreTheSameNumber)
{
    // The conversion passes values through unchanged, up to 0xFFFF, the top of the 16-bit range.
    for (uint32_t v : {0u, 1u, 15u, 127u, 0xFFFFu})
        EXPECT_EQ(exampleAppServerIdToStreamHandle(v), v);
    for (uint32_t v : {0u, 42u, 127u})
        EXPECT_EQ(exampleAppStreamHandleToServerId(v), v);
}

TEST(ExampleMain, DiagnosticsGoToTheSetStreamOrStandardOutput)
{
    EXPECT_EQ(exampleDebugOutput(), stdout);
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    exampleDebugOutputFileSet(f);
    EXPECT_EQ(exampleDebugOutput(), f);
    // Null selects standard output again. This comes before fclose, so the diagnostics do not keep
    // a closed stream.
    exampleDebugOutputFileSet(nullptr);
    EXPECT_EQ(exampleDebugOutput(), stdout);
    fclose(f);
}
