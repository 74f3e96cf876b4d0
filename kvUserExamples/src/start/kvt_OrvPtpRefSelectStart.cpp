/*
 * Starts reference selection from a default configuration built on the starting call's stack,
 * where a failed first step keeps the second from running; the conditional entry reads the enable
 * setting once and answers a disabled selection like a successful start.
 */
#include "kvt_OrvPtpRefSelectStart.h"

#include "kvt_ExampleMain.h"
#include "kvt_ExampleRefSelectDb.h"
#include "kvt_ExampleRefSelectTask.h"
#include "kvt_Trace.h"

int OrvPtpStartRefSelectApp(void)
{
    static constexpr const char *fn = "OrvPtpStartRefSelectApp";
    exampleRefSelectConfigS config{};
    if (exampleRefSelectAppStructInit(&config) != KVT_OK) {
        kvt_TraceAlways("Error initializing RefSelectApp Structure=%s", kvt_W(fn));
        return 1;
    }
    if (exampleRefSelectAppStart(&config) != KVT_OK) {
        kvt_TraceAlways("Error starting RefSelectApp task=%s", kvt_W(fn));
        return 1;
    }
    return 0;
}

int OrvPtpRefSelectAppStartIfEnabled(void)
{
    return exampleRefSelectEnabled.load() == 1 ? OrvPtpStartRefSelectApp() : 0;
}
