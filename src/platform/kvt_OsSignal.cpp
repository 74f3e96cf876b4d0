#include "kvt_OsSignal.h"

#include "kvt_OsSignalTid.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "kvt_Error.h"
#include "kvt_LogMsgQ.h"
#include "kvt_OsTask.h"
#include "kvt_Trace.h"

std::atomic<uint32_t> errsendCnt{0};

namespace {

/* Trace modules of the signal dispatch: registration and the signal task. */

/* Callout table, one entry per signal number 0..64. Written by register and
 * unregister, read by the handler (signal context) and the signal task. */
std::array<std::atomic<osSignalCalloutFnT>, KVT_OS_SIGNAL_MAX + 1> callouts{};

/* Pipe ends, -1 when closed. */
std::atomic<int> pipeReadFd{-1};
std::atomic<int> pipeWriteFd{-1};

/* Handlers between loading the write end and their last write to it: the
 * write end is not closed while one is inside, so a handler never writes to
 * a descriptor number that has meanwhile been closed and reused. */
std::atomic<int> handlersWriting{0};

std::atomic<OsTaskIdT> signalTask{nullptr};
std::atomic<uint32_t> signalTaskRunning{0};
std::atomic<pid_t> signalTaskTid{0};
std::atomic<osSignalTaskTidHookFnT> signalTaskTidHook{nullptr};

/* Publishes the signal task's thread id (0: none) and tells the hook. */
void signalTaskTidSet(pid_t tid)
{
    signalTaskTid.store(tid);
    const osSignalTaskTidHookFnT hook = signalTaskTidHook.load();
    if (hook != nullptr)
        hook(tid);
}

static_assert(std::atomic<osSignalCalloutFnT>::is_always_lock_free, "callouts are read in signal context");
static_assert(std::atomic<int>::is_always_lock_free, "pipe ends are read in signal context");

bool inTable(int sigNum)
{
    return sigNum >= 0 && sigNum <= KVT_OS_SIGNAL_MAX;
}

/* Trace on both modules of the signal dispatch. */
void traceSignal(kvt_TraceLevelT level, const char *format, kvt_WordT a1 = 0, kvt_WordT a2 = 0)
{
    kvt_TraceLog(KVT_TRACE_MOD_SIGNAL, level, format, a1, a2);
    kvt_TraceLog(KVT_TRACE_MOD_SIGNAL_TASK, level, format, a1, a2);
}

void closeWriteEnd()
{
    const int fd = pipeWriteFd.exchange(-1);
    if (fd < 0)
        return;
    while (handlersWriting.load() != 0)
        sched_yield();
    close(fd);
}

void closeReadEnd()
{
    const int fd = pipeReadFd.exchange(-1);
    if (fd >= 0)
        close(fd);
}

/* The write end goes first, so no handler ever writes into a pipe without a reader. */
void closePipe()
{
    closeWriteEnd();
    closeReadEnd();
}

void writeStderr(const char *text, size_t len)
{
    ssize_t rc = write(STDERR_FILENO, text, len);
    (void)rc;
}

void ignoreSignal(int sigNum)
{
    struct sigaction sa{};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(sigNum, &sa, nullptr);
}

void runCallout(uint8_t sigNum)
{
    osSignalCalloutFnT callout = sigNum >= 1 && sigNum <= KVT_OS_SIGNAL_MAX ? callouts[sigNum].load() : nullptr;
    if (callout == nullptr) {
        if (osShutdownInProgress.load() != 1)
            kvt_TraceAlways("osSignalTask: unhandled signal=%d received or > %d", sigNum, KVT_OS_SIGNAL_MAX);
        return;
    }
    traceSignal(3, "osSignalTask: Run handler=%p for sigNum=%d", kvt_W(callout), sigNum);
    callout(sigNum, 0);
}

} // namespace

kvt_StatusE osSignalHandlerRegister(int sigNum, osSignalCalloutFnT callout)
{
    if (callout == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: callout");
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "osSignalHandlerRegister: NULL callout provided");
        return KVT_INVALID_POINTER;
    }
    if (!inTable(sigNum)) {
        kvt_TraceAlways("osSignalHandlerRegister: signal %d handler, not enough space", kvt_W(sigNum));
        return KVT_TABLE_FULL;
    }
    /* The entry is set before the handler is installed, so the handler never
     * sees its own signal without a callout. */
    callouts[sigNum].store(callout);
    struct sigaction sa{};
    sa.sa_handler = osSignalHandlerWrapper;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(sigNum, &sa, nullptr) != 0) {
        const int err = errno;
        callouts[sigNum].store(nullptr);
        kvt_TraceAlways("osSignalHandlerRegister: signal %d handler refused by the system, errno=%d", kvt_W(sigNum),
                        kvt_W(err));
        return KVT_ERROR;
    }
    traceSignal(2, "osSignalHandlerRegister: New sigNum=%d", kvt_W(sigNum));
    return KVT_OK;
}

kvt_StatusE osSignalHandlerUnregister(int sigNum)
{
    kvt_StatusE result = KVT_OK;
    if (!inTable(sigNum)) {
        kvt_TraceAlways("Error Unregistering signal %d handler, out of range", kvt_W(sigNum));
        result = KVT_TABLE_FULL;
    } else {
        callouts[sigNum].store(nullptr);
        traceSignal(2, "osSignalHandlerUnregister: Removed sigNum=%d", kvt_W(sigNum));
    }
    ignoreSignal(sigNum);
    osTaskDelay(10);
    return result;
}

osSignalCalloutFnT osSignalCalloutGet(int sigNum)
{
    return inTable(sigNum) ? callouts[sigNum].load() : nullptr;
}

void osSignalHandlerWrapper(int sigNum)
{
    static constexpr char noCallout[] = "osSignalHandlerWrapper: ERROR No callout registered\n";
    static constexpr char epipe[] = "osSignalHandlerWrapper: Error EPIPE!\n";
    const int savedErrno = errno;

    if (!inTable(sigNum) || callouts[sigNum].load() == nullptr) {
        writeStderr(noCallout, sizeof noCallout); /* with its terminating zero byte */
        errno = savedErrno;
        return;
    }
    handlersWriting.fetch_add(1);
    const int fd = pipeWriteFd.load();
    if (fd < 0) {
        writeStderr("|", 1);
    } else {
        const uint8_t byte = static_cast<uint8_t>(sigNum);
        bool written = false;
        bool brokenPipe = false;
        for (int attempt = 0; attempt < 3 && !written && !brokenPipe; ++attempt) {
            if (write(fd, &byte, 1) == 1)
                written = true;
            else if (errno == EPIPE)
                brokenPipe = true;
        }
        if (brokenPipe)
            writeStderr(epipe, sizeof epipe - 1);
        else if (!written)
            writeStderr("*", 1);
    }
    handlersWriting.fetch_sub(1);
    errno = savedErrno;
}

int osSignalTask(int)
{
    kvt_TraceAlways("osSignalTask: started");
    signalTaskRunning.store(1);
    /* Timers direct their signals to this thread: it must take them even
     * when the thread that started it had them blocked. */
    sigset_t realtime;
    sigemptyset(&realtime);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        sigaddset(&realtime, sig);
    pthread_sigmask(SIG_UNBLOCK, &realtime, nullptr);
    signalTaskTidSet(gettid());
    while (signalTaskRunning.load() != 0) {
        const int fd = pipeReadFd.load();
        if (fd < 0) {
            osTaskDelay(100);
            continue;
        }
        /* The wait is a poll: the handler of a signal directed at this
         * thread runs at once in it even under runtimes that hold signal
         * handlers back until the thread enters a call they know blocks
         * (ThreadSanitizer's). The read then finds its byte. */
        pollfd ready{fd, POLLIN, 0};
        (void)poll(&ready, 1, -1);
        uint8_t byte = 0;
        const ssize_t n = read(fd, &byte, 1);
        const int err = errno;
        osTaskActiveHook(OS_TASK_TID_NONE, "osSignalTask");
        if (n == 1) {
            runCallout(byte);
            osTaskIdleHook(OS_TASK_TID_NONE, "osSignalTask");
            continue;
        }
        if (n < 0 && (err == EAGAIN || err == EINTR))
            continue;
        if (n == 0 || err == EPIPE) {
            kvt_TraceLog(KVT_TRACE_MOD_SIGNAL_TASK, 0, "READ PIPE CLOSED!");
            signalTaskRunning.store(0);
            closePipe();
            break;
        }
        if (osShutdownInProgress.load() != 1)
            kvt_TraceAlways("osSignalTask: unhandled error %d", kvt_W(err));
        osTaskIdleHook(OS_TASK_TID_NONE, "osSignalTask");
    }
    signalTaskTidSet(0);
    osTaskDelay(2000);
    closePipe();
    return 0;
}

kvt_StatusE osSignalTaskStart(void)
{
    fputs("osSignalTaskStart: starting signal task\n", stdout);
    if (signalTask.load() != nullptr || signalTaskRunning.load() != 0) {
        fputs("osSignalTaskStart: task already started!\n", stdout);
        return KVT_MULTIPLE_INIT_ATTEMPT;
    }
    if (pipeReadFd.load() >= 0 || pipeWriteFd.load() >= 0) {
        kvt_TraceLog(KVT_TRACE_MOD_SIGNAL_TASK, 0, "osSignalTaskStart: ERROR, signal pipes still open??? %d %d",
                     kvt_W(pipeReadFd.load()), kvt_W(pipeWriteFd.load()));
        return KVT_ERROR;
    }
    int fds[2] = {-1, -1};
    /* Close-on-exec: the pipe is the library's own and never passes to a
     * program that replaces the process. */
    const int rc = pipe2(fds, O_CLOEXEC);
    if (rc != 0) {
        printf("osSignalTaskStart: Error creating pipe: %d, errno %d\n", rc, errno);
        return KVT_MULTIPLE_INIT_ATTEMPT;
    }
    int flags = fcntl(fds[0], F_GETFL);
    if (flags == -1 || fcntl(fds[0], F_SETFL, flags & ~O_NONBLOCK) == -1)
        fputs("osSignalTaskStart: fcntl(1) failed\n", stdout);
    flags = fcntl(fds[1], F_GETFL);
    if (flags == -1)
        printf("osSignalTaskStart: Error pipe failed O_NONBLOCK : %d, errno %d\n", flags, errno);
    else if (fcntl(fds[1], F_SETFL, flags | O_NONBLOCK) == -1)
        fputs("osSignalTaskStart: fcntl(2) failed\n", stdout);
    pipeReadFd.store(fds[0]);
    pipeWriteFd.store(fds[1]);

    OsTaskIdT task = osTaskSpawn(KVT_OS_SIGNAL_TASK_NAME, KVT_OS_SIGNAL_TASK_PRIORITY, 0, KVT_OS_SIGNAL_TASK_STACK,
                                 osSignalTask, 0);
    if (task == nullptr) {
        signalTaskRunning.store(0);
        closePipe();
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "osSignalTaskStart: Could not spawn signal handling task!");
        return KVT_TASK_CREATE_FAILED;
    }
    signalTask.store(task);
    return KVT_OK;
}

int osSignalTaskStop(void)
{
    fputs("osSignalTaskStop: stopping signal task\n", stdout);
    signalTaskRunning.store(0);
    osTaskDelay(1010);
    OsTaskIdT task = signalTask.exchange(nullptr);
    if (task == nullptr)
        return OS_OK;
    const int rc = osTaskDelete(task);
    /* Also when the task was deleted inside its wait. */
    if (signalTaskTid.load() != 0)
        signalTaskTidSet(0);
    if (rc != OS_OK)
        kvt_TraceAlways("Could not delete signal task, failed= %d", kvt_W(rc));
    closePipe();
    return rc;
}

kvt_StatusE osSignalTaskStartApi(void)
{
    return osSignalTaskStart();
}

int osSignalTaskStopApi(void)
{
    return osSignalTaskStop();
}

uint32_t osSignalTaskRunning(void)
{
    return signalTaskRunning.load();
}

pid_t osSignalTaskTidGet(void)
{
    return signalTaskTid.load();
}

void osSignalTaskTidHookSet(osSignalTaskTidHookFnT hook)
{
    signalTaskTidHook.store(hook);
}

int osInterruptConnect(void *vector, void (*routine)(int), int parameter)
{
    if (vector == nullptr || routine == nullptr || parameter == 0)
        kvt_LogToMsgQPrint("osInterruptConnect: Either vector, routine or parameter is NULL");
    return OS_OK;
}
