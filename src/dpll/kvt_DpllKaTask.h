/* The Ka driver's process-wide machinery: the table of device instances it
 * serves, the driver task "kvDpllKaTask" that looks after every instance once
 * a second (step-time state machine, then the restore after a hitless
 * reference switch), the count of initialised instances that keeps the task
 * alive, and per instance the step-done callback and the NCO-assist
 * association. */
#ifndef KVT_DPLL_KA_TASK_H
#define KVT_DPLL_KA_TASK_H

#include <cstdint>

#include "kvt_OsTask.h"
#include "kvt_Params.h"
#include "kvt_Status.h"

constexpr uint32_t KVT_DPLL_KA_TABLE_SIZE = 8;
#define KVT_DPLL_KA_TASK_NAME "kvDpllKaTask"
constexpr int KVT_DPLL_KA_TASK_PRIORITY = 80;
constexpr int KVT_DPLL_KA_TASK_STACK = 0x4000;
constexpr int KVT_DPLL_KA_TASK_PERIOD_MS = 1000;

kvt_StatusE kvt_DpllKaStoreDeviceParam(kvt_ParamsS *hwParams);
/* Sets an instance's local mutex under the lock the task holds for each of
 * its passes over an instance: a pass never sees the pointer change under it. */
void kvt_DpllKaLocalMutexSet(kvt_ParamsS *hwParams, OsSemaIdT mutex);
/* Sets an instance's DPLL number under the same lock: the task's passes
 * read it while working on a stored instance. */
void kvt_DpllKaPllIdSet(kvt_ParamsS *hwParams, uint32_t pllId);
/* Empties the instance's slot once no pass of the task is working on it. */
kvt_StatusE kvt_DpllKaRemoveDeviceParam(kvt_ParamsS *hwParams);
kvt_StatusE kvt_DpllKaRegisterStepDoneFunc(kvt_ParamsS *hwParams, kvt_DpllStepDoneFnT fn);
kvt_StatusE kvt_DpllKaSetNCOAssistParamsSAssociation(kvt_ParamsS *pAPR, kvt_ParamsS *pNCOAssist);
kvt_StatusE kvt_DpllKaGetNCOAssistParamsSAssociation(kvt_ParamsS *pAPR, kvt_ParamsS **ppNCOAssist);
kvt_StatusE kvt_DpllKaParamsInit(kvt_ParamsS *hwParams);
kvt_StatusE kvt_DpllKaParamsClose(kvt_ParamsS *hwParams);
kvt_StatusE kvt_DpllKaTaskStart(void);
kvt_StatusE kvt_DpllKaTaskStop(void);

/* The tick the step-time state machine and the restore after a hitless
 * switch measure their waits with: osTickGet unless a test or bench installs
 * another source (ticks at osTickRateGet per second). NULL: osTickGet again. */
typedef uint32_t (*kvt_DpllKaTickFnT)(void);
void kvt_DpllKaTickSourceSet(kvt_DpllKaTickFnT fn);
uint32_t kvt_DpllKaTickGet(void);

/* The sleep of the driver's long waits (the unwind wait of the accumulated
 * phase-step removal, 5 s a time): osTaskDelay unless a test or bench
 * installs another that lets virtual time pass instead. NULL: osTaskDelay
 * again. */
typedef void (*kvt_DpllKaDelayFnT)(int ms);
void kvt_DpllKaDelaySourceSet(kvt_DpllKaDelayFnT fn);
void kvt_DpllKaDelay(int ms);

/* The task's running flag, handle and user count. */
kvt_BooleanE kvt_DpllKaTaskRunning(void);
OsTaskIdT kvt_DpllKaTaskId(void);
uint32_t kvt_DpllKaTaskUserCount(void);
/* Slot i of the table (NULL when empty or i out of range). */
kvt_ParamsS *kvt_DpllKaTableEntry(uint32_t i);

/* One pass over the table as the task makes it every second (step-time state
 * machine of every instance, then the restore pass); the task's body calls
 * it, tests and benches may too. */
void kvt_DpllKaTaskPass(void);

#endif
