/* Signal dispatch: a registered signal's asynchronous handler only writes the
 * signal number into a pipe; the signal task "kvOsSignalTask" reads the pipe
 * and runs the callout registered for that signal, one after the other in
 * arrival order. Every timer callout of the system runs this way. */
#ifndef KVT_OS_SIGNAL_H
#define KVT_OS_SIGNAL_H

#include <atomic>
#include "kvt_OsShutdown.h"
#include "kvt_Status.h"

/* Callout of a signal: called in the signal task with the signal number and 0. */
typedef void (*osSignalCalloutFnT)(int sigNum, int param);

/* Highest signal number of the callout table (entries 0..64). */
constexpr int KVT_OS_SIGNAL_MAX = 64;

/* Signal task: name, priority and stack size. */
constexpr const char *KVT_OS_SIGNAL_TASK_NAME = "kvOsSignalTask";
constexpr int KVT_OS_SIGNAL_TASK_PRIORITY = 96;
constexpr int KVT_OS_SIGNAL_TASK_STACK = 8192;

/* Error count of the clock-recovery engine's timer (signal 62): the engine's
 * callout counts its failures here; the application clears it at its stop.
 * (While osShutdownInProgress is 1 the signal task keeps its error traces
 * to itself.) */
extern std::atomic<uint32_t> errsendCnt;

/* Stores the callout of sigNum and installs the asynchronous handler for it.
 * 0; KVT_TABLE_FULL for a number outside 0..64; KVT_ERROR when the system refuses a handler
 * for that signal (the entry is cleared again). A NULL callout is fatal. */
kvt_StatusE osSignalHandlerRegister(int sigNum, osSignalCalloutFnT callout);

/* Clears the callout of sigNum; the signal is then ignored. 0; KVT_TABLE_FULL for a
 * number outside 0..64. Sleeps 10 ms before returning. */
kvt_StatusE osSignalHandlerUnregister(int sigNum);

/* The callout registered for sigNum, or NULL (also for numbers out of range). */
osSignalCalloutFnT osSignalCalloutGet(int sigNum);

/* The asynchronous handler installed for every registered signal. Uses
 * nothing but write. */
void osSignalHandlerWrapper(int sigNum);

/* Entry of the signal task. */
int osSignalTask(int argument);

/* Creates the pipe and spawns "kvOsSignalTask" (priority 96, stack 8192).
 * 0; KVT_MULTIPLE_INIT_ATTEMPT when already started or the pipe cannot be made; KVT_ERROR when pipe
 * ends are still open. */
kvt_StatusE osSignalTaskStart(void);

/* Stops and deletes the signal task and closes the pipe: 0 or the result of
 * osTaskDelete. Takes about one second. */
int osSignalTaskStop(void);

/* Entry points of the application's environment start and close. */
kvt_StatusE osSignalTaskStartApi(void);
int osSignalTaskStopApi(void);

/* 1 while the signal task runs its loop. */
uint32_t osSignalTaskRunning(void);

/* Interrupt connection of other platforms; connects nothing here. OS_OK. */
int osInterruptConnect(void *vector, void (*routine)(int), int parameter);

#endif
