/*
 * Formats error reports for stderr and the trace, and counts failures of the OS mechanisms.
 * Ordinary errors pass a rate check before they are written, while fatal ones skip it and end the
 * process. Pointer checks feed the ordinary path. Mechanism failures go to the trace alone, after
 * their counter in the shared atomic set has been raised.
 */
#include "kvt_Error.h"

#include <cstdio>
#include <cstdlib>

#include "kvt_OsTask.h"
#include "kvt_Trace.h"

std::atomic<uint32_t> taskMechErrCnt{0};
std::atomic<uint32_t> semaMechErrCnt{0};
std::atomic<uint32_t> mutexMechErrCnt{0};
std::atomic<uint32_t> msgqMechErrCnt{0};

namespace {

/* One format serves stderr and, with the log path's "\r\n" appended, the trace. */
struct ReportForm {
    const char *noFile;
    const char *fileAndLine;
    const char *fileOnly;
};

constexpr ReportForm errorForm{
    "Error: \"%s\"\n",
    "Error: \"%s\", in %s, line %s\n",
    "Error: \"%s\", in %s\n",
};

constexpr ReportForm fatalForm{
    "Fatal Error: \"%s\"\n",
    "Fatal Error: \"%s\", in %s, line %s\r\n",
    "Fatal Error: \"%s\", in %s\n\r\n",
};

void writeReport(const ReportForm &form, const char *message, const char *file, const char *line)
{
    // A line without a file is dropped: file NULL and line "12" select noFile, while file "a.c"
    // and line NULL select fileOnly.
    const char *fmt = file == nullptr ? form.noFile : (line != nullptr ? form.fileAndLine : form.fileOnly);
    if (file == nullptr)
        line = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The shorter formats leave the trailing arguments unused, which fprintf permits.
    fprintf(stderr, fmt, message, file, line);
#pragma GCC diagnostic pop
    kvt_TraceAlways(fmt, kvt_W(message), kvt_W(file), kvt_W(line));
}

// Indexed by OsMechanismE, so the order must follow the enum values: 2 selects the mutex counter.
std::atomic<uint32_t> *const mechanismCounters[] = {&taskMechErrCnt, &semaMechErrCnt, &mutexMechErrCnt, &msgqMechErrCnt};

} // namespace

void kvt_ErrorReport(kvt_ErrorSeverityE severity, const char *message, const char *file, const char *line)
{
    if (message == nullptr)
        return;
    if (severity == KVT_ERROR_SEVERITY_FATAL) {
        writeReport(fatalForm, message, file, line);
        // abort need not flush stdio buffers, so this comes first.
        fflush(stderr);
        osTaskDelay(1000);
        abort();
    }
    /* An error report is a line of the report it is made in (kvt_TraceRateReport). */
    if (!kvt_TraceRatePasses())
        return;
    writeReport(errorForm, message, file, line);
}

kvt_StatusE kvt_PointersCheck(std::initializer_list<kvt_PointerArgS> args, const char *file, const char *line)
{
    kvt_StatusE status = KVT_OK;
    // There is no early exit: for NULL, valid, NULL, two reports are attempted. The status is set
    // even if the rate check drops the report.
    for (const kvt_PointerArgS &a : args) {
        if (a.pointer == nullptr) {
            kvt_ErrorReport(KVT_ERROR_SEVERITY_ERROR, a.report, file, line);
            status = KVT_INVALID_POINTER;
        }
    }
    return status;
}

void handleMechanismIssues(const char *file, uint32_t line, OsMechanismE mechanism, const void *mechP,
                           int errorValue, int severity)
{
    // The type is unsigned, so this one test covers the range: 3 passes, 4 is traced and not
    // counted.
    if (mechanism >= sizeof mechanismCounters / sizeof mechanismCounters[0]) {
        kvt_TraceAlways("handleMechanismIssues: Unknown mechanism=%d", mechanism);
        return;
    }
    // The atomic add keeps counts from threads that fail at the same time.
    mechanismCounters[mechanism]->fetch_add(1);
    kvt_TraceAlways("e_0000=%d, e_0010=%d, e_0020=%d, e_0030=%d, e_0040=%d, e_addr=%p", msgqMechErrCnt,
                    mutexMechErrCnt, semaMechErrCnt, taskMechErrCnt, kvt_W(errorValue), kvt_W(mechP));
    // Any severity but 2 returns here, already counted and traced.
    if (severity != 2)
        return;
    kvt_TraceAlways("handleMechanismIssues: Called from %s: %d  Calling abort() ...", kvt_W(file), line);
    kvt_TraceAlways("msgqMechErrCnt=%d, mutexMechErrCnt=%d, semaMechErrCnt=%d, taskMechErrCnt=%d, errorValue=%d, "
                    "mechP=%p",
                    msgqMechErrCnt, mutexMechErrCnt, semaMechErrCnt, taskMechErrCnt, kvt_W(errorValue),
                    kvt_W(mechP));
    fflush(stdout);
    fflush(stderr);
    osTaskDelay(500);
    abort();
}
