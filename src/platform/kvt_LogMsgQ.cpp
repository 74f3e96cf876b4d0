#include "kvt_LogMsgQ.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <pthread.h>

#include "kvt_Error.h"
#include "kvt_Format.h"
#include "kvt_LogBuffer.h"
#include "kvt_LogSlot.h"
#include "kvt_OsMsgQ.h"
#include "kvt_OsTask.h"
#include "kvt_Trace.h"

namespace {

constexpr kvt_TraceLevelT TRACE_LEVEL = 2;

/* How long a shutdown waits for room for its stop record while the log
 * task is draining the queue: one second. */
constexpr int STOP_SEND_TICKS = KVT_OS_TICK_RATE;

/* Longest text printed from a record, whatever its field holds. */
constexpr int RECORD_TEXT_MAX = KVT_LOG_MAX_TEXT_LEN;

/* What other threads write through: the log output FILE (NULL: stdout), the
 * log-queue buffer and the queue. Set-up, shutdown and FILE changes (one at a
 * time, under lifecycleLock) replace or retire them; a retired object is
 * freed or handed back only when no thread still uses it. */
kvt_LogSlot<FILE> outFile;
kvt_LogSlot<kvt_LogBufferS> queueBuffer;
kvt_LogSlot<OsMsgQHandleS> queue;
std::mutex lifecycleLock;

std::atomic<bool> enabled{false};      /* queued logging enabled */
std::atomic<bool> fullReported{false}; /* a full queue has been reported since the last successful send */
OsTaskIdT logTask = nullptr;           /* under lifecycleLock */

/* Prints at once on the log output FILE or stdout. */
int printOut(const char *text)
{
    auto out = outFile.acquire();
    return kvt_LogPrintf(out ? out.get() : stdout, "%s\r\n", text);
}

/* ---- printing of one record ---- */

int32_t word32(kvt_WordT w)
{
    return static_cast<int32_t>(static_cast<uint32_t>(w));
}

void printText(const kvt_LogMsgS &msg, FILE *out)
{
    kvt_LogPrintf(out, "%.*s\r\n", RECORD_TEXT_MAX, msg.text);
}

void printWithArgs(const kvt_LogMsgS &msg, FILE *out)
{
    const int id = static_cast<int>(msg.eNumId);
    kvt_LogPrintf(out, "%.*s ", RECORD_TEXT_MAX, msg.text);
    kvt_LogPrintf(out, "a_%d=%d, a_%d=%d, a_%d=%d, a_%d=%d, a_%d=%d, a_%d=%d\r\n", id, word32(msg.args[0]), id + 10,
                  word32(msg.args[1]), id + 20, word32(msg.args[2]), id + 30, word32(msg.args[3]), id + 40,
                  word32(msg.args[4]), id + 50, word32(msg.args[5]));
}

/* Ids whose text is followed by the signed 64-bit value of words 1 (high
 * half) and 2 (low half). */
constexpr std::array<uint32_t, 14> idsWith64 = {14706, 20000, 20400, 20500, 20600, 23001, 23007,
                                                23301, 23700, 23900, 24301, 25000, 25001, 25400};

void printWith64(const kvt_LogMsgS &msg, FILE *out)
{
    if (std::find(idsWith64.begin(), idsWith64.end(), msg.eNumId) == idsWith64.end()) {
        printText(msg, out);
        return;
    }
    const uint64_t bits = (static_cast<uint64_t>(static_cast<uint32_t>(msg.args[0])) << 32) |
                          static_cast<uint32_t>(msg.args[1]);
    kvt_LogPrintf(out, "%.*s%" PRId64 "\r\n", RECORD_TEXT_MAX, msg.text, static_cast<int64_t>(bits));
}

struct IdRange {
    uint32_t first;
    uint32_t last;
    void (*print)(const kvt_LogMsgS &, FILE *);
};

constexpr IdRange idRanges[] = {
    {50000, 89999, printText},
    {2, 9999, printWithArgs},
    {11000, 39999, printWith64},
    {90000, 94900, printText},
};

void printEnumerated(const kvt_LogMsgS &msg, FILE *out)
{
    for (const IdRange &r : idRanges) {
        if (msg.eNumId >= r.first && msg.eNumId <= r.last) {
            r.print(msg, out);
            return;
        }
    }
    kvt_LogPrintf(stdout, "\nkvt_MsgQLogTaskFn: msg.logMsgType=%d, Unhandled Enum=%d\r\n", 0,
                  static_cast<int>(msg.eNumId));
}

/* ---- sending ---- */

int sendRecord(const kvt_LogMsgS &msg, bool formatted)
{
    auto q = queue.acquire();
    if (!q || !enabled.load())
        return KVT_NOT_RUNNING;
    if (osMsgQSend(q.get(), &msg, sizeof msg, OS_CANT_WAIT) == OS_OK) {
        if (fullReported.load(std::memory_order_relaxed))
            fullReported.store(false, std::memory_order_relaxed);
        return sizeof msg;
    }
    if (!fullReported.exchange(true))
        fputs(formatted ? "\n***** LogQ Full for Formatted (printed once)\n"
                        : "\n***** LogQ Full for Non-Formatted (printed once)\n",
              stderr);
    return KVT_MSGQ_SEND_FAILED;
}

} // namespace

int kvt_LogPrintf(FILE *file, const char *format, ...)
{
    char text[KVT_LOG_LINE_SIZE];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0)
        return n;
    text[sizeof text - 1] = '\0';
    size_t len = strlen(text);

    {
        auto buffer = queueBuffer.acquire();
        if (buffer)
            kvt_LogBufferWrite(buffer.get(), text, len);
    }

    if (file != nullptr)
        return fputs(text, file);
    return static_cast<int>(len);
}

int kvt_LogToMsgQ(int kind, const char *format, kvt_WordT a1, kvt_WordT a2, kvt_WordT a3, kvt_WordT a4,
                  kvt_WordT a5, kvt_WordT a6)
{
    const kvt_WordT words[KVT_FORMAT_WORDS] = {a1, a2, a3, a4, a5, a6};
    if (kind == KVT_LOG_PRINT_NOW) {
        if (format == nullptr) {
            fputs("kvt_LogToMsgQ: No format string provided!\n", stdout);
            return KVT_ERROR;
        }
        char text[KVT_LOG_LINE_SIZE];
        kvt_FormatWords(text, sizeof text, format, words);
        return printOut(text);
    }

    kvt_LogMsgS msg{};
    osTimeGetRealtime(&msg.time, nullptr);
    msg.logMsgType = KVT_LOG_MSG_ENUM;
    msg.eNumId = static_cast<uint32_t>(kind);
    std::copy(std::begin(words), std::end(words), msg.args);
    if (format != nullptr) {
        const size_t fmtLen = strlen(format) % 65536; /* the length is kept in 16 bits */
        if (fmtLen > static_cast<size_t>(KVT_LOG_MAX_FMT_LEN)) {
            fputs("kvt_LogToMsgQ: String length exceeds MAX_FMT_LEN configuration!\n", stdout);
            return 0;
        }
        kvt_FormatWords(msg.text, KVT_LOG_MAX_TEXT_LEN + 1, format, words);
    }
    return sendRecord(msg, format != nullptr);
}

int kvt_LogToMsgQPrint(const char *format, kvt_WordT a1, kvt_WordT a2, kvt_WordT a3, kvt_WordT a4,
                       kvt_WordT a5, kvt_WordT a6)
{
    return kvt_LogToMsgQ(KVT_LOG_PRINT_NOW, format, a1, a2, a3, a4, a5, a6);
}

int kvt_Log3ToMsgQ(int kind, const char *format, kvt_WordT a1, kvt_WordT a2, kvt_WordT a3, kvt_WordT a4,
                   kvt_WordT a5, kvt_WordT a6, const void *callerId, uint16_t line)
{
    constexpr size_t PREFIXED_FMT_MAX = 216;
    OsTimeS now{};
    osTimeGetRealtime(&now, nullptr);
    char newFormat[KVT_LOG_LINE_SIZE];
    if (format == nullptr) {
        snprintf(newFormat, sizeof newFormat, "[%u.%09u, %p:%u]", now.seconds, now.nanoseconds, callerId,
                 static_cast<unsigned>(line));
    } else if (size_t len = strlen(format); len < PREFIXED_FMT_MAX) {
        snprintf(newFormat, sizeof newFormat, "[%u.%09u, %p:%u] %s", now.seconds, now.nanoseconds, callerId,
                 static_cast<unsigned>(line), format);
    } else {
        fprintf(stderr,
                "kvt_Log3ToMsgQ: Formatted length too long (%d >= MAX_FMT_LEN=%d); cannot add time and ids.\n",
                static_cast<int>(std::min<size_t>(len, INT32_MAX)), KVT_LOG_LINE_SIZE);
        snprintf(newFormat, sizeof newFormat, "%s", format);
    }
    return kvt_LogToMsgQ(kind, newFormat, a1, a2, a3, a4, a5, a6);
}

void kvt_LogMsgPrint(const kvt_LogMsgS *msg, FILE *out)
{
    if (msg == nullptr)
        return;
    if (out == nullptr)
        out = stdout;
    if (msg->logMsgType == KVT_LOG_MSG_ENUM) {
        printEnumerated(*msg, out);
    } else if (msg->logMsgType == KVT_LOG_MSG_TEXT && msg->eNumId == 1) {
        kvt_LogPrintf(out, "[%u.%09u] %.*s\r\n", msg->time.seconds, msg->time.nanoseconds, RECORD_TEXT_MAX,
                      msg->text);
    } else {
        kvt_LogPrintf(stdout, "kvt_MsgQLogTaskFn: Unknown msg.logMsgType=%d, msg.eNumId=%d\n",
                      static_cast<int>(msg->logMsgType), static_cast<int>(msg->eNumId));
    }
}

int kvt_MsgQLogTaskFn(int)
{
    for (;;) {
        pthread_testcancel();
        if (!enabled.load()) {
            osTaskDelay(1000);
            continue;
        }
        /* The queue outlives this task: the shutdown deletes the task first. */
        OsMsgQIdT q = queue.peek();
        if (q == nullptr) {
            osTaskDelay(1000);
            continue;
        }
        kvt_LogMsgS msg{};
        int received = osMsgQReceive(q, &msg, sizeof msg, OS_WAIT_FOREVER);
        if (received > 0 && msg.logMsgType == KVT_LOG_MSG_STOP) {
            osTaskDelay(2000);
            return 0;
        }
        msg.textRef = msg.text;
        osTaskActiveHook(OS_TASK_TID_NONE, "kvt_MsgQLogTaskFn");
        {
            /* A delete can end the task inside a blocked write; the hold on
             * the FILE is released as the task's stack unwinds. */
            auto out = outFile.acquire();
            FILE *file = out ? out.get() : stdout;
            if (received > 0)
                kvt_LogMsgPrint(&msg, file);
            fflush(file);
        }
        osTaskIdleHook(OS_TASK_TID_NONE, "kvt_MsgQLogTaskFn");
    }
}

kvt_StatusE kvt_SetupLogToMsgQ(FILE *file)
{
    std::lock_guard<std::mutex> lock(lifecycleLock);
    if (file != nullptr)
        outFile.replace(file);
    if (queue.peek() != nullptr)
        return KVT_MULTIPLE_INIT_ATTEMPT;

    kvt_LogBufferS *buffer = queueBuffer.peek();
    if (kvt_LogBufferCheck(buffer) != KVT_OK) {
        kvt_StatusE st = kvt_LogBufferCreate(&buffer, KVT_LOG_BUFFER_SIZE);
        if (st != KVT_OK) {
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "kvt_SetupLogToMsgQ: kvt_LogBufferCreate failed");
            return st;
        }
        queueBuffer.replace(buffer);
    }

    OsMsgQIdT q = osMsgQCreate(KVT_LOG_QUEUE_SLOTS, sizeof(kvt_LogMsgS));
    if (q == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "kvt_SetupLogToMsgQ: queue creation failed");
        return KVT_MSGQ_CREATE_FAILED;
    }
    queue.replace(q);
    enabled.store(true);

    if (logTask != nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "kvt_SetupLogToMsgQ: task already exists");
        return KVT_MULTIPLE_INIT_ATTEMPT;
    }
    logTask = osTaskSpawn(KVT_LOG_TASK_NAME, KVT_LOG_TASK_PRIORITY, 0, KVT_LOG_TASK_STACK, kvt_MsgQLogTaskFn, 0);
    if (logTask == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "kvt_SetupLogToMsgQ: task creation failed");
        return KVT_TASK_CREATE_FAILED;
    }
    return KVT_OK;
}

kvt_StatusE kvt_ShutdownLogToMsgQ(FILE *file)
{
    std::lock_guard<std::mutex> lock(lifecycleLock);
    kvt_StatusE result = KVT_OK;
    OsMsgQIdT q = queue.peek();

    /* Ask the task to stop. A disabled task does not drain the queue, so then
     * the record goes in only if there is room; otherwise the wait is short.
     * The task delete below ends the task either way. */
    if (q != nullptr) {
        kvt_LogMsgS stop{};
        stop.logMsgType = KVT_LOG_MSG_STOP;
        osMsgQSend(q, &stop, sizeof stop, enabled.load() ? STOP_SEND_TICKS : OS_CANT_WAIT);
    }
    osTaskDelay(100);

    bool taskGone = true;
    if (logTask != nullptr) {
        if (osTaskDelete(logTask) != OS_OK) {
            fputs("   (ERROR) MsgQ Logging task delete failed.\n", stdout);
            result = KVT_TASK_DELETE_FAILED;
            taskGone = false;
        }
        logTask = nullptr; /* the task record is freed by the delete in every case */
    }

    enabled.store(false);
    if (q == nullptr) {
        fputs("kvt_ShutdownLogToMsgQ: Logging queue does not exist\n", stdout);
    } else {
        queue.retire(); /* senders are out of the queue from here on */
        /* A task that could not be deleted may still wait on the queue: the
         * queue is then left allocated rather than freed under it. */
        if (taskGone && osMsgQDelete(q) != OS_OK) {
            fputs("kvt_ShutdownLogToMsgQ: Error deleting queue\n", stdout);
            outFile.retire();
            if (file != nullptr)
                fflush(file);
            return KVT_MSGQ_DELETE_FAILED;
        }
    }
    outFile.retire();
    if (file != nullptr)
        fflush(file);

    if (result != KVT_OK || kvt_LogBufferCheck(queueBuffer.peek()) != KVT_OK)
        return result;
    kvt_LogBufferS *buffer = queueBuffer.retire();
    kvt_StatusE st = kvt_LogBufferDelete(&buffer);
    if (st != KVT_OK) {
        fputs("kvt_ShutdownLogToMsgQ: Error deleting queue\n", stdout);
        queueBuffer.replace(buffer);
        return st;
    }
    return KVT_OK;
}

int kvt_ReEnableLogToMsgQ(void)
{
    enabled.store(true);
    kvt_TraceLog(KVT_TRACE_MOD_LOG, TRACE_LEVEL, "kvt_ReEnableLogToMsgQ");
    return 0;
}

int kvt_DisableLogToMsgQ(void)
{
    kvt_TraceLog(KVT_TRACE_MOD_LOG, TRACE_LEVEL, "kvt_DisableLogToMsgQ");
    osTaskDelay(500);
    enabled.store(false);
    return 0;
}

kvt_StatusE kvt_ChangeLogToMsgQFilePtr(FILE *file)
{
    kvt_TraceLog(KVT_TRACE_MOD_LOG, TRACE_LEVEL, "kvt_ChangeLogToMsgQFilePtr");
    if (file == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "kvt_ChangeLogToMsgQFilePtr: NULL pointer");
        return KVT_INVALID_POINTER;
    }
    std::lock_guard<std::mutex> lock(lifecycleLock);
    /* The former FILE belongs to the caller and stays open. */
    outFile.replace(file);
    return KVT_OK;
}

int kvt_LogToMsgQPrintStats(FILE *file)
{
    if (file == nullptr)
        return kvt_LogPrintf(stderr, "kvt_LogToMsgQPrintStats: NULL argument\n");
    return kvt_LogPrintf(file, "kvt_LogToMsgQPrintStats: Error stats not enabled\n");
}

uint32_t kvt_LogToMsgQBufferDumpToPath(const char *path, int32_t length, uint32_t consume)
{
    if (path == nullptr)
        return 0;
    FILE *file = fopen(path, "a");
    if (file == nullptr)
        return 0;
    uint32_t n = kvt_LogToMsgQBufferDumpToFile(file, length, consume);
    fclose(file);
    return n;
}

uint32_t kvt_LogToMsgQBufferDumpToFile(FILE *file, int32_t length, uint32_t consume)
{
    auto buffer = queueBuffer.acquire();
    return kvt_LogBufferDumpToFile(buffer.get(), file, length, consume);
}

kvt_StatusE kvt_LogToMsgQBufferConsume(uint32_t count)
{
    auto buffer = queueBuffer.acquire();
    return kvt_LogBufferConsume(buffer.get(), count);
}

kvt_StatusE kvt_LogToMsgQBufferResize(uint32_t newSize)
{
    auto buffer = queueBuffer.acquire();
    return kvt_LogBufferResize(buffer.get(), newSize);
}

kvt_StatusE kvt_LogToMsgQBufferInfoGet(uint32_t *size, uint32_t *count)
{
    auto buffer = queueBuffer.acquire();
    return kvt_LogBufferInfoGet(buffer.get(), size, count);
}
