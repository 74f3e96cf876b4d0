/* Tasks of the platform layer: joinable SCHED_FIFO threads with a name, a
 * priority and a record in the process-wide task list. A task runs until
 * osTaskDelete cancels it at one of its cancellation points. */
#ifndef KVT_OS_TASK_H
#define KVT_OS_TASK_H

#include <pthread.h>
#include "kvt_Status.h"

/* Entry function of a task: one int argument, int result. A task is expected
 * never to return; a return is counted as a mechanism failure. */
typedef int (*OsTaskEntryFnT)(int);

enum : uint32_t { OS_TASK_NAME_LEN = 32 }; /* 31 characters and the terminator */
enum : uint32_t { OS_TASK_STACK_EXTRA = 131072 }; /* added to every requested stack size */

struct OsTaskS {
    pthread_t thread;           /* the POSIX thread */
    pthread_attr_t attributes;  /* used while the thread is created */
    OsTaskEntryFnT entry;       /* the task's entry function */
    OsTaskS *next;              /* next record of the task list */
    int32_t argument;           /* passed to the entry function */
    int32_t priority;           /* the SCHED_FIFO priority applied */
    int32_t returnValue;        /* set when the entry function returns */
    uint32_t finished;          /* 1 once the thread has left its entry */
    char name[OS_TASK_NAME_LEN]; /* at most 31 characters, always terminated */
};
typedef OsTaskS *OsTaskIdT;

/* Thread id that means "none" (and, as the task argument of the hooks, the
 * calling task). */
#define OS_TASK_TID_NONE (static_cast<pthread_t>(-1))

/* Starts a task; priority 1..99, options ignored, stack size in bytes (the
 * thread gets 128 KiB more). Any failure ends the process with a fatal report. */
OsTaskIdT osTaskSpawn(const char *name, int priority, int options, int stackSize, OsTaskEntryFnT entry,
                      int argument);

/* Cancels, joins, unlinks and frees a task. OS_OK or OS_ERROR. */
int osTaskDelete(OsTaskIdT task);

/* Sleeps ms milliseconds (0: one tick), resuming after signals; always a
 * cancellation point. 0, or -1 when the sleep fails. */
int osTaskDelay(int ms);

/* Prints the task list on stderr. */
void osPrintTasks(void);

/* Priority base: 0 (default) is off; when set, a requested priority p is
 * applied as base - |99 - p|. */
uint8_t osTaskPriorityBaseGet(void);
int osTaskPriorityBaseSet(uint8_t base);

/* Name of the task running on the given thread, or NULL when no task runs there. */
const char *osTaskNameGet(pthread_t thread);

/* The calling thread's record and (through threadId, which may be NULL) its
 * thread id; NULL and OS_TASK_TID_NONE when the caller is not in the list. */
OsTaskIdT osTaskSelfFind(pthread_t *threadId);

/* The calling thread's id if it is in the task list, else OS_TASK_TID_NONE (-1). */
pthread_t osTaskIdSelf(void);

/* Hooks: called after a spawn and during a delete, and by task loops after a
 * blocking wait returns (active) and before they block again (idle). A task
 * of OS_TASK_TID_NONE (-1) means the calling task. They do nothing and return 0. */
int osTaskSpawnHook(pthread_t task, const char *text);
int osTaskDeleteHook(pthread_t task, const char *text);
int osTaskActiveHook(pthread_t task, const char *text);
int osTaskIdleHook(pthread_t task, const char *text);

/* Maintenance helpers. */
/* Deletes the first task whose name begins with name; NULL does nothing. */
void OrvKillThread(const char *name);
/* Sets the SCHED_FIFO priority (clamped to 1..99) of the first task whose
 * name begins with name. */
void OrvSetTaskPriority(const char *name, int priority);
/* When the list holds a task other than the main thread ("CLI...") and
 * "orv_dorvan_rtc_calibration", replaces the process with the restart
 * program; refuses (traced) a program that is not a regular file owned by
 * root or the process's user and closed to writes by group and others. */
void OrvKillUselessThread(void);

/* Restart program and its option used by OrvKillUselessThread. Defaults:
 * "./orvTimeSync" "-x" when that file exists, else "/tmp/orv_timesync_1.sh"
 * "-d". A NULL argument restores the default. The texts are copied
 * (at most 255 and 31 characters); KVT_OK or KVT_PARAMETER_INVALID when too long. */
kvt_StatusE OrvRestartProgramSet(const char *program, const char *option);
/* Current restart program and option (the defaults resolved at the call). */
const char *OrvRestartProgramGet(void);
const char *OrvRestartOptionGet(void);

/* Check of a restart program on an open descriptor: KVT_OK when it is a
 * regular file owned by root or the process's user and not writable by
 * group or others; otherwise KVT_NOT_ALLOWED with a reason in *why (may be NULL). */
kvt_StatusE OrvRestartProgramCheck(int fd, const char **why);

#endif
