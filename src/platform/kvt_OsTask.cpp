/*
 * Runs named SCHED_FIFO threads as tasks, each described by a heap record linked into one
 * process-wide list behind a static record for the main thread. osTaskSpawn fills a record, starts
 * entryPtWrapper on it and appends it; osTaskDelete cancels and joins the thread, then unlinks and
 * frees the record. The look-ups by thread or name prefix hand out pointers into these records
 * after dropping listLock, so such a pointer is good only until that task is deleted. The restart
 * helpers keep their own settings under restartLock and can replace the whole process with another
 * program.
 */
#include "kvt_OsTask.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kvt_Error.h"
#include "kvt_OsTime.h"
#include "kvt_Trace.h"

extern char **environ;

namespace {

/* The task list: a static head for the program's main thread ("CLI"), set up
 * by the first spawn, and the spawned tasks appended behind it. Spawns and
 * deletes are made one at a time by the starting and stopping code; the lock
 * only keeps the look-ups of other threads (task names in diagnostics)
 * consistent with them. */
OsTaskS headRecord{};
OsTaskS *taskList = nullptr;
std::mutex listLock;

/* Held by a spawner from the creation of a thread until its record is in the
 * list; a new task passes it before calling its entry, so that it always
 * finds itself in the list. */
std::mutex startGate;

// Read at each spawn, so a change leaves running tasks as they are.
uint8_t priorityBase = 0;

// The record holds a plain uint32_t, so the ending thread's store and the deleting thread's load
// go through an atomic_ref instead of a lock.
std::atomic_ref<uint32_t> finishedFlag(OsTaskS *task)
{
    return std::atomic_ref<uint32_t>(task->finished);
}

// For messages only: a 64-bit id loses its upper half, so 0x7f12a4c01700 prints as a4c01700.
// Comparisons use pthread_equal on the full id.
unsigned tidHex(pthread_t thread)
{
    return static_cast<unsigned>(thread);
}

int fifoMax()
{
    return sched_get_priority_max(SCHED_FIFO);
}

int fifoMin()
{
    return sched_get_priority_min(SCHED_FIFO);
}

/* Prints the failing POSIX call, frees the record and ends the process. */
[[noreturn]] void spawnFailure(OsTaskIdT task, const char *call, int err, bool attrLive)
{
    // Destroying attributes that were never initialised is undefined, so the caller tells whether
    // pthread_attr_init had succeeded.
    if (attrLive)
        pthread_attr_destroy(&task->attributes);
    free(task);
    fprintf(stderr, "osTaskSpawn: Error in %s, %s=%d\n", call,
            strcmp(call, "pthread_attr_setstacksize") == 0 ? "errno" : "err", err);
    std::string report = std::string("osTaskSpawn: Error in ") + call;
    KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, report.c_str());
    abort(); /* the fatal report does not come back */
}

void appendToList(OsTaskIdT task)
{
    std::lock_guard<std::mutex> guard(listLock);
    // Whichever thread makes the first spawn is recorded as "CLI", so that spawn has to come from
    // the main thread.
    if (taskList == nullptr) {
        headRecord = OsTaskS{};
        headRecord.thread = pthread_self();
        headRecord.priority = priorityBase != 0 ? priorityBase : 0;
        strncpy(headRecord.name, "CLI", sizeof headRecord.name - 1);
        taskList = &headRecord;
    }
    OsTaskS *tail = taskList;
    while (tail->next != nullptr)
        tail = tail->next;
    // Appending keeps the list in spawn order, which decides the task a prefix look-up finds
    // first.
    tail->next = task;
}

/* Unlinks a record; false when the list has no head. */
bool unlinkFromList(OsTaskIdT task)
{
    std::lock_guard<std::mutex> guard(listLock);
    if (taskList == nullptr)
        return false;
    // Looking one record ahead means the static head can never be unlinked. A record that is not
    // in the list changes nothing and still gives true.
    for (OsTaskS *r = taskList; r->next != nullptr; r = r->next) {
        if (r->next == task) {
            r->next = task->next;
            break;
        }
    }
    return true;
}

OsTaskIdT findByThread(pthread_t thread)
{
    std::lock_guard<std::mutex> guard(listLock);
    for (OsTaskS *r = taskList; r != nullptr; r = r->next)
        if (pthread_equal(r->thread, thread))
            return r;
    return nullptr;
}

/* First record whose name begins with prefix; the main thread's head record
 * is never a candidate (it is not a spawned task). */
OsTaskIdT findByNamePrefix(const char *prefix)
{
    std::lock_guard<std::mutex> guard(listLock);
    // An empty prefix compares zero characters and so matches the first spawned task.
    const size_t n = strlen(prefix);
    for (OsTaskS *r = taskList; r != nullptr; r = r->next)
        if (r != &headRecord && strncmp(r->name, prefix, n) == 0)
            return r;
    return nullptr;
}

void markFinished(void *arg)
{
    finishedFlag(static_cast<OsTaskIdT>(arg)).store(1);
}

void *entryPtWrapper(void *arg)
{
    auto *task = static_cast<OsTaskIdT>(arg);
    // Linux keeps only 15 characters of a thread name, so system tools may show less than the 31
    // the record can hold.
    if (prctl(PR_SET_NAME, task->name, 0, 0, 0) != 0)
        fprintf(stderr, "entryPtWrapper: Error in prctl, err=%d\n", errno);
    {
        // Nothing is protected here; taking the lock is just the wait for osTaskSpawn to release
        // it after appendToList.
        std::lock_guard<std::mutex> listed(startGate);
    }
    int oldState = 0;
    // Deferred cancellation takes effect only at cancellation points, so osTaskDelete cannot cut
    // the task off in the middle of other code.
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &oldState);
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &oldState);

    int rv = 0;
    // The handler runs on cancellation, and pop(1) runs it on a normal return too, so finished is
    // set either way. Push and pop are macros that open and close a block and must stay in the
    // same scope.
    pthread_cleanup_push(markFinished, task);
    rv = task->entry(task->argument);
    pthread_cleanup_pop(1);

    // A cancelled task never gets here and keeps the 0 from calloc. As finished is already 1 by
    // now, returnValue may be relied on only after a join, as in osTaskDelete.
    task->returnValue = rv;
    fprintf(stderr, "entryPtWrapper for %s was not cancelled; exit return=%d \n", task->name, rv);
    handleMechanismIssues(__FILE__, __LINE__, OS_MECH_TASK, task, static_cast<int>(task->thread), 0);
    return reinterpret_cast<void *>(static_cast<intptr_t>(rv));
}

/* Restart settings of OrvKillUselessThread; empty means "the default". */
struct RestartSettings {
    char program[256];
    char option[32];
};
RestartSettings restart{};
std::mutex restartLock;

constexpr const char *RESTART_LOCAL_PROGRAM = "./orvTimeSync";
constexpr const char *RESTART_LOCAL_OPTION = "-x";
constexpr const char *RESTART_TMP_PROGRAM = "/tmp/orv_timesync_1.sh";
constexpr const char *RESTART_TMP_OPTION = "-d";

/* Resolves the settings (defaults looked up now) into the caller's copies. */
void restartResolve(std::string &program, std::string &option)
{
    std::lock_guard<std::mutex> guard(restartLock);
    // Program and option fall back separately, but on the same existence test. With only the
    // program set and ./orvTimeSync present in the current directory, the option becomes "-x".
    const bool localExists = access(RESTART_LOCAL_PROGRAM, F_OK) == 0;
    program = restart.program[0] != '\0' ? restart.program
                                         : (localExists ? RESTART_LOCAL_PROGRAM : RESTART_TMP_PROGRAM);
    option = restart.option[0] != '\0' ? restart.option : (localExists ? RESTART_LOCAL_OPTION : RESTART_TMP_OPTION);
}

// Backs the pointers returned by both restart getters. A later call of either one on the same
// thread overwrites the text, so a caller that needs both must copy the first.
thread_local std::string resolvedText;

bool skipForRestart(const OsTaskS *r)
{
    // The first name is matched on three characters, the second in full.
    return strncmp(r->name, "CLI", 3) == 0 || strcmp(r->name, "orv_dorvan_rtc_calibration") == 0;
}

} // namespace

// Sets up the attributes, creates the thread with the start gate held and returns its record. The
// record stays owned by this module; osTaskDelete is what releases it.
OsTaskIdT osTaskSpawn(const char *name, int priority, int /*options*/, int stackSize, OsTaskEntryFnT entry,
                      int argument)
{
    if (entry == nullptr) {
        fputs("osTaskSpawn: NULL entry function\n", stderr);
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "osTaskSpawn: Cannot create task");
        return nullptr;
    }
    // The zeroed memory is relied on: next is null, finished is 0, and the byte after the at most
    // 31 copied name characters is the terminator. A null name stays empty.
    auto *task = static_cast<OsTaskIdT>(calloc(1, sizeof(OsTaskS)));
    if (task == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "osTaskSpawn: Cannot create task");
        return nullptr;
    }
    task->entry = entry;
    task->argument = argument;
    if (name != nullptr)
        strncpy(task->name, name, sizeof task->name - 1);

    int rc = pthread_attr_init(&task->attributes);
    if (rc != 0)
        spawnFailure(task, "pthread_attr_init", rc, false);
    // osTaskDelete joins the thread, which a detached one would not allow.
    rc = pthread_attr_setdetachstate(&task->attributes, PTHREAD_CREATE_JOINABLE);
    if (rc != 0)
        spawnFailure(task, "pthread_attr_setdetachstate", rc, true);
    // A negative size counts as 0, and the sum is rounded up to a multiple of 16: 10001 + 131072 =
    // 141073 becomes 141088.
    size_t stack = static_cast<size_t>(stackSize < 0 ? 0 : stackSize) + OS_TASK_STACK_EXTRA;
    stack = (stack + 15) & ~static_cast<size_t>(15);
    rc = pthread_attr_setstacksize(&task->attributes, stack);
    if (rc != 0)
        spawnFailure(task, "pthread_attr_setstacksize", rc, true);
    // Without this the new thread would inherit the spawner's policy and priority, and the values
    // set below would be ignored.
    rc = pthread_attr_setinheritsched(&task->attributes, PTHREAD_EXPLICIT_SCHED);
    if (rc != 0)
        spawnFailure(task, "pthread_attr_setinheritsched", rc, true);
    struct sched_param param{};
    rc = pthread_attr_getschedparam(&task->attributes, &param);
    if (rc != 0)
        spawnFailure(task, "pthread_attr_getschedparam", rc, true);

    const int maxPrio = fifoMax();
    if (priority > maxPrio || priority <= 0) {
        fprintf(stderr, "osTaskSpawn: Error in provided priority=%d > %d or <= %d\n", priority, maxPrio, 0);
        pthread_attr_destroy(&task->attributes);
        free(task);
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "osTaskSpawn: Error in provided priority");
        return nullptr;
    }
    int applied = priority;
    // With a maximum of 99 and a base of 80, a request of 99 is applied as 80 and one of 90 as 71,
    // so the distances between tasks are kept. The result is not clamped: base 40 with request 50
    // gives -9.
    if (priorityBase != 0)
        applied = priorityBase - abs(maxPrio - priority);

    // The policy goes in before the priority because glibc checks a priority against the range of
    // the policy already set, and the default policy accepts only 0.
    rc = pthread_attr_setschedpolicy(&task->attributes, SCHED_FIFO);
    if (rc != 0)
        spawnFailure(task, "pthread_attr_setschedpolicy", rc, true);
    param.sched_priority = applied;
    rc = pthread_attr_setschedparam(&task->attributes, &param);
    if (rc != 0)
        spawnFailure(task, "pthread_attr_setschedparam", rc, true);
    task->priority = applied;
    std::unique_lock<std::mutex> gate(startGate);
    rc = pthread_create(&task->thread, &task->attributes, entryPtWrapper, task);
    if (rc != 0) {
        // spawnFailure does not return, so the destructor of gate would never release the lock.
        gate.unlock();
        spawnFailure(task, "pthread_create", rc, true);
    }
    /* From here on the thread runs and uses the record: a failure is fatal
     * without freeing it. */
    rc = pthread_setschedparam(task->thread, SCHED_FIFO, &param);
    if (rc != 0) {
        fprintf(stderr, "osTaskSpawn: Error in pthread_setschedparam, err=%d\n", rc);
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "osTaskSpawn: Error in pthread_setschedparam");
    }
    // A created thread no longer depends on its attributes, so they can go while it runs.
    rc = pthread_attr_destroy(&task->attributes);
    if (rc != 0) {
        fprintf(stderr, "osTaskSpawn: Error in pthread_attr_destroy, err=%d\n", rc);
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "osTaskSpawn: Error in pthread_attr_destroy");
    }

    appendToList(task);
    // From here the task can enter its entry function, possibly before the spawn hook is called.
    gate.unlock();
    osTaskSpawnHook(task->thread, task->name);
    return task;
}

// Waits for the thread to end, which takes until its next cancellation point. Once past the two
// checks at the top, the record is freed even when the result is OS_ERROR, so the pointer must not
// be used again or the call repeated.
int osTaskDelete(OsTaskIdT task)
{
    if (task == nullptr || task->thread == 0) {
        fputs("osTaskDelete: tid invalid!\n", stderr);
        handleMechanismIssues(__FILE__, __LINE__, OS_MECH_TASK, task, KVT_INVALID_POINTER, 2);
        return OS_ERROR;
    }
    if (task == &headRecord) {
        /* The main thread's record is no spawned task: never cancelled or freed. */
        fprintf(stderr, "osTaskDelete: %s is the main thread, not deleted\n", task->name);
        return OS_ERROR;
    }
    int retVal = OS_OK;
    bool joinable = true;
    int rc = pthread_cancel(task->thread);
    if (rc != 0) {
        fprintf(stderr, "osTaskDelete: pthread_cancel of tid=0x%x (%s) failed; errno=%d!\n", tidHex(task->thread),
                task->name, rc);
        // A thread that has ended but was not joined still holds system resources, so a failed
        // cancel is no error here and the join goes ahead.
        if (finishedFlag(task).load() != 0) {
            fprintf(stderr, "osTaskDelete: WARNING: task already finished tid=0x%x (%s). Continuing\n",
                    tidHex(task->thread), task->name);
        } else {
            /* No such thread: nothing to join. */
            retVal = rc;
            joinable = false;
        }
    }
    if (joinable) {
        void *thrReturnVal = nullptr;
        // The wrapper and markFinished write to the record until the thread ends, so the free
        // below has to wait for this.
        rc = pthread_join(task->thread, &thrReturnVal);
        if (rc != 0) {
            fprintf(stderr, "osTaskDelete: Error in pthread_join for %p thrReturnVal=%p, err=%d (%s)\n",
                    static_cast<void *>(task), thrReturnVal, rc, strerror(rc));
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "osTaskDelete: Error in pthread_join");
            retVal = rc;
        } else {
            fprintf(stderr, "osTaskDelete: taskName= %s had returnVal=%d\n", task->name, task->returnValue);
        }
    }
    fflush(stderr);
    // The hook gets a pointer to the name inside the record, so it comes before the free.
    // Unlinking also comes first, so that no list walk can reach freed memory.
    osTaskDeleteHook(task->thread, task->name);
    if (!unlinkFromList(task))
        fputs("cleanTaskList: NULL taskList!\n", stderr);
    free(task);
    if (retVal != OS_OK) {
        fprintf(stderr, "osTaskDelete: Error deleting task. retVal = %d\n", retVal);
        return OS_ERROR;
    }
    return OS_OK;
}

int osTaskDelay(int ms)
{
    if (ms < 0)
        return -1;
    struct timespec req{};
    // tv_nsec must stay below one second: 2500 ms becomes 2 s and 500,000,000 ns.
    if (ms >= 1000) {
        req.tv_sec = ms / 1000;
        ms %= 1000;
    }
    // Only a request of exactly 0 gets here, and it becomes 1000 / 250 = 4 ms. For 2000 ms the
    // remainder is 0 too, but tv_sec is 2.
    if (req.tv_sec == 0 && ms == 0)
        ms = 1000 / osTickRateGet();
    req.tv_nsec = static_cast<long>(ms) * 1000000L;

    struct timespec rem{};
    int rc;
    while ((rc = nanosleep(&req, &rem)) != 0 && errno == EINTR) {
        pthread_testcancel();
        // Sleeping on for the remainder keeps signals from shortening the delay. An error other
        // than EINTR leaves the loop and gives -1.
        req = rem;
    }
    pthread_testcancel();
    return rc == 0 ? 0 : -1;
}

void osPrintTasks(void)
{
    // Held while printing, because a delete needs the same lock to unlink a record before freeing
    // it.
    std::lock_guard<std::mutex> guard(listLock);
    if (taskList == nullptr) {
        fputs("osPrintTasks: NULL taskList!\n", stderr);
        return;
    }
    int position = 1;
    for (OsTaskS *r = taskList; r != nullptr; r = r->next, ++position)
        fprintf(stderr, "%d. %s %p (pthreadid %#x)\n", position, r->name, static_cast<void *>(r), tidHex(r->thread));
    fputs("\n", stderr);
}

uint8_t osTaskPriorityBaseGet(void)
{
    return priorityBase;
}

// Applies from the next osTaskSpawn on; OrvSetTaskPriority does not use the base.
int osTaskPriorityBaseSet(uint8_t base)
{
    priorityBase = base;
    return 0;
}

const char *osTaskNameGet(pthread_t thread)
{
    OsTaskIdT task = findByThread(thread);
    // Points into the task's record, so the text is gone once the task is deleted.
    return task != nullptr ? task->name : nullptr;
}

OsTaskIdT osTaskSelfFind(pthread_t *threadId)
{
    OsTaskIdT task = findByThread(pthread_self());
    if (threadId != nullptr)
        *threadId = task != nullptr ? task->thread : OS_TASK_TID_NONE;
    return task;
}

pthread_t osTaskIdSelf(void)
{
    OsTaskIdT task = findByThread(pthread_self());
    return task != nullptr ? task->thread : OS_TASK_TID_NONE;
}

int osTaskSpawnHook(pthread_t, const char *)
{
    return 0;
}

int osTaskDeleteHook(pthread_t, const char *)
{
    return 0;
}

int osTaskActiveHook(pthread_t task, const char *)
{
    // Resolving the caller walks the list under listLock; a real id skips that.
    if (pthread_equal(task, OS_TASK_TID_NONE))
        task = osTaskIdSelf();
    (void)task;
    return 0;
}

int osTaskIdleHook(pthread_t task, const char *)
{
    if (pthread_equal(task, OS_TASK_TID_NONE))
        task = osTaskIdSelf();
    (void)task;
    return 0;
}

void OrvKillThread(const char *name)
{
    if (name == nullptr)
        return;
    OsTaskIdT task = findByNamePrefix(name);
    if (task == nullptr) {
        fprintf(stderr, "%s(): Cannot find task %s in taskList\n", "OrvKillThread", name);
        return;
    }
    // Blocks until the task has ended. If several names share the prefix, only the earliest
    // spawned task goes.
    osTaskDelete(task);
}

void OrvSetTaskPriority(const char *name, int priority)
{
    constexpr const char *fn = "OrvSetTaskPriority";
    OsTaskIdT task = name != nullptr ? findByNamePrefix(name) : nullptr;
    if (task == nullptr) {
        fprintf(stderr, "%s(): Unable to find the task in taskList..\n", fn);
        return;
    }
    int applied = priority;
    // Out-of-range values are pulled in rather than refused as in osTaskSpawn: 0 becomes 1 and 120
    // becomes 99 on Linux.
    if (applied < fifoMin())
        applied = fifoMin();
    if (applied > fifoMax())
        applied = fifoMax();
    struct sched_param param{};
    param.sched_priority = applied;
    if (pthread_setschedparam(task->thread, SCHED_FIFO, &param) != 0) {
        fprintf(stderr, "%s(): Error setting priority..\n", fn);
        return;
    }
    // Stored only after the system took the value, so the record keeps the old priority on
    // failure.
    task->priority = applied;
    fprintf(stderr, "%s(): Set priority of %s as %d..\n", fn, task->name, applied);
}

kvt_StatusE OrvRestartProgramSet(const char *program, const char *option)
{
    // Both lengths are checked before anything changes, so a refused call leaves the earlier
    // settings in force. The >= leaves room for the terminator.
    if ((program != nullptr && strlen(program) >= sizeof restart.program) ||
        (option != nullptr && strlen(option) >= sizeof restart.option))
        return KVT_PARAMETER_INVALID;
    std::lock_guard<std::mutex> guard(restartLock);
    // Each call replaces both texts: passing only a program drops an option set earlier. An empty
    // string acts like NULL, since emptiness marks the default.
    restart = RestartSettings{};
    if (program != nullptr)
        strncpy(restart.program, program, sizeof restart.program - 1);
    if (option != nullptr)
        strncpy(restart.option, option, sizeof restart.option - 1);
    return KVT_OK;
}

const char *OrvRestartProgramGet(void)
{
    std::string option;
    restartResolve(resolvedText, option);
    return resolvedText.c_str();
}

const char *OrvRestartOptionGet(void)
{
    std::string program;
    restartResolve(program, resolvedText);
    return resolvedText.c_str();
}

// Works on the descriptor and not the path, so the file that is checked is the same one
// OrvKillUselessThread executes, even if the path is replaced in between. The first failing test
// gives the reason; mode 0755 passes the last one, 0775 does not.
kvt_StatusE OrvRestartProgramCheck(int fd, const char **why)
{
    const char *reason = nullptr;
    struct stat st{};
    if (fstat(fd, &st) != 0)
        reason = "cannot stat";
    else if (!S_ISREG(st.st_mode))
        reason = "not a regular file";
    else if (st.st_uid != 0 && st.st_uid != geteuid())
        reason = "not owned by root or by this user";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        reason = "writable by group or others";
    // Also written on success, as null.
    if (why != nullptr)
        *why = reason;
    return reason == nullptr ? KVT_OK : KVT_NOT_ALLOWED;
}

// Does not return when the restart works, because the exec ends all threads of this process. A
// return means that no restart took place.
void OrvKillUselessThread(void)
{
    const char *victim = nullptr;
    {
        std::lock_guard<std::mutex> guard(listLock);
        for (OsTaskS *r = taskList; r != nullptr; r = r->next) {
            if (!skipForRestart(r)) {
                victim = r->name;
                break;
            }
        }
    }
    if (victim == nullptr)
        return;
    printf("OrvKillUselessThread catch error(TaskName:%s), restart PTP!\n", victim);
    // An exec discards buffered stdio output, so the message would be lost without this.
    fflush(stdout);

    std::string program;
    std::string option;
    restartResolve(program, option);
    /* The descriptor stays open across the exec so that a script's
     * interpreter can read it through /dev/fd; O_NONBLOCK keeps a FIFO from
     * blocking the open. */
    int fd = open(program.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        kvt_TraceAlways("OrvKillUselessThread: restart program %s cannot be opened, errno=%d; no restart",
                        kvt_W(program.c_str()), kvt_W(errno));
        return;
    }
    const char *why = nullptr;
    if (OrvRestartProgramCheck(fd, &why) != KVT_OK) {
        kvt_TraceAlways("OrvKillUselessThread: restart program %s refused (%s); no restart", kvt_W(program.c_str()),
                        kvt_W(why));
        close(fd);
        return;
    }
    /* Clear O_NONBLOCK for the new program. */
    int flags = fcntl(fd, F_GETFL);
    // File status flags survive the exec, so the new program would otherwise inherit a
    // non-blocking descriptor. The other flags are kept.
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    char *argv[] = {program.data(), option.data(), nullptr};
    // Comes back only on failure, so the lines below are the error path.
    fexecve(fd, argv, environ);
    kvt_TraceAlways("OrvKillUselessThread: restart of %s failed, errno=%d", kvt_W(program.c_str()), kvt_W(errno));
    close(fd);
}
