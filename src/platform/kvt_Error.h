/* Error reports and the failure counters of the OS mechanisms. */
#ifndef KVT_ERROR_H
#define KVT_ERROR_H

#include <atomic>
#include <initializer_list>

#include "kvt_Status.h"

typedef uint32_t kvt_ErrorSeverityE;
enum : kvt_ErrorSeverityE { KVT_ERROR_SEVERITY_ERROR = 0, KVT_ERROR_SEVERITY_FATAL = 1 };

typedef uint32_t OsMechanismE;
enum : OsMechanismE { OS_MECH_TASK = 0, OS_MECH_SEMA = 1, OS_MECH_MUTEX = 2, OS_MECH_MSGQ = 3 };

/* Process-wide counts of mechanism failures; they start at 0 and are never
 * reset. Any thread may count (every waiter that a delete wakes does), so
 * they are atomic; each still reads as a plain 32-bit word. */
extern std::atomic<uint32_t> taskMechErrCnt;
extern std::atomic<uint32_t> semaMechErrCnt;
extern std::atomic<uint32_t> mutexMechErrCnt;
extern std::atomic<uint32_t> msgqMechErrCnt;

/* Writes "Error: ..." (severity 0) or "Fatal Error: ..." (severity 1, then a
 * one-second pause and abort) to stderr and the trace. A NULL message writes
 * nothing. file and line are texts and may be NULL. */
void kvt_ErrorReport(kvt_ErrorSeverityE severity, const char *message, const char *file, const char *line);

/* Counts a failure of an OS mechanism and traces the counters; severity 2 aborts. */
void handleMechanismIssues(const char *file, uint32_t line, OsMechanismE mechanism, const void *mechP,
                           int errorValue, int severity);

#define KVT_STR_(x) #x
#define KVT_STR(x) KVT_STR_(x)

/* Report with the calling source file and line. */
#define KVT_ERROR_REPORT(severity, message) kvt_ErrorReport((severity), (message), __FILE__, KVT_STR(__LINE__))

/* Argument checks that open every library operation. */
#define KVT_CHECK_POINTER(p)                                                         \
    do {                                                                             \
        if ((p) == nullptr) {                                                        \
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: " #p);      \
            return KVT_INVALID_POINTER;                                              \
        }                                                                            \
    } while (0)

/* One pointer argument of kvt_PointersCheck: the pointer and its report. */
struct kvt_PointerArgS {
    const void *pointer;
    const char *report; /* "Invalid pointer: <name>" */
};
#define KVT_POINTER_ARG(p) kvt_PointerArgS{(p), "Invalid pointer: " #p}

/* Checks several pointer arguments at once: each NULL one is reported (in
 * the order given, with the caller's file and line); KVT_INVALID_POINTER
 * when any was NULL, else KVT_OK. */
kvt_StatusE kvt_PointersCheck(std::initializer_list<kvt_PointerArgS> args, const char *file, const char *line);
#define KVT_CHECK_POINTERS(...)                                                               \
    do {                                                                                      \
        const kvt_StatusE kvtPointersStatus_ = kvt_PointersCheck({__VA_ARGS__}, __FILE__, KVT_STR(__LINE__)); \
        if (kvtPointersStatus_ != KVT_OK)                                                     \
            return kvtPointersStatus_;                                                        \
    } while (0)

#define KVT_CHECK_BOOLEAN(b)                                                         \
    do {                                                                             \
        if ((b) > KVT_TRUE) {                                                        \
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid boolean value: " #b); \
            return KVT_PARAMETER_INVALID;                                            \
        }                                                                            \
    } while (0)

#endif
