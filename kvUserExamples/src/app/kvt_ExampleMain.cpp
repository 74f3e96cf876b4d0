/* The application object and the process-wide state of the application. */
#include "kvt_ExampleMain.h"

#include <cstdarg>

// Defines the shared application object and its atomic state words, and sends printf-style
// diagnostics to the chosen stream, or to standard output when none is set.
exampleAppS gExampleApp{};

std::atomic<uint32_t> exampleAppRunning{0};
std::atomic<uint32_t> exampleRefSelectEnabled{0};
std::atomic<uint32_t> exampleAppResetHostRegs{1};
std::atomic<FILE *> exampleDebugOutputFile{nullptr};

void exampleDebugOutputFileSet(FILE *file)
{
    exampleDebugOutputFile.store(file);
}

int exampleDebugPrintf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The stream is looked up on each call, so a new setting applies from the next print.
    const int n = vfprintf(exampleDebugOutput(), format, args);
    va_end(args);
    return n;
}

uint32_t exampleAppIsRunning(void)
{
    return exampleAppRunning.load();
}

uint32_t exampleAppServerIdToStreamHandle(uint32_t serverId)
{
    return serverId;
}

uint32_t exampleAppStreamHandleToServerId(uint32_t streamHandle)
{
    return streamHandle;
}
