/* Lowest layer of the Ka DPLL driver: the reference and DPLL mailboxes with
 * their mask-and-semaphore handshake and the cached copies of every entry,
 * the per-instance local configuration mutex and the take/give pair every
 * driver operation uses, the sticky monitor bits with the sticky lock and the
 * user's callout, and small register operations shared by the time-of-day
 * and Kb-family code. */
#ifndef KVT_DPLL_KA_MAILBOX_H
#define KVT_DPLL_KA_MAILBOX_H

#include <cstdint>

#include "kvt_Params.h"
#include "kvt_RdWr.h"
#include "kvt_Status.h"

constexpr uint32_t KVT_MB_REF = 0;
constexpr uint32_t KVT_MB_DPLL = 1;

/* Types of kvt_DpllKaMutexesTake/Give. */
constexpr uint32_t KVT_DPLL_KA_MUTEX_LOCAL = 0;
constexpr uint32_t KVT_DPLL_KA_MUTEX_MULTISTEP = 1;

/* Semaphore polls (reads 1 ms apart) and the ToD control wait. */
constexpr uint32_t KVT_DPLL_KA_MB_SEM_POLLS = 50;
extern uint32_t kvt_DpllKaToDCtrlWaitMs; /* 1000 */

/* A window register of a mailbox entry: device address and length. */
struct kvt_DpllKaMbRegS {
    uint16_t addr;
    uint8_t len;
};
/* Window registers in the order of the cached copy words. */
extern const kvt_DpllKaMbRegS kvt_DpllKaRefMbRegs[KVT_KA_REF_MB_WORDS];
extern const kvt_DpllKaMbRegS kvt_DpllKaDpllMbRegs[KVT_KA_DPLL_MB_WORDS];
/* Copy word of a window register (-1 when it has none). */
int kvt_DpllKaMbWord(uint32_t mbId, uint32_t addr);

kvt_StatusE kvt_DpllKaSetupMailBoxRegisters(uint32_t mbId, kvt_RegAddrT *maskReg, kvt_RegAddrT *semReg);
kvt_StatusE kvt_DpllKaGetMailBoxSemaphoreStatus(kvt_ParamsS *hwParams, uint32_t mbId, uint32_t *status);
kvt_StatusE kvt_DpllKaWaitForAvailableMailBoxSemaphore(kvt_ParamsS *hwParams, uint32_t mbId);
kvt_StatusE kvt_DpllKaSetupMailboxForRead(kvt_ParamsS *hwParams, uint32_t mbId, uint32_t entry);
kvt_StatusE kvt_DpllKaSetupMailboxForWrite(kvt_ParamsS *hwParams, uint32_t mbId, uint32_t entry);
kvt_StatusE kvt_DpllKaSetMailboxSemWrite(kvt_ParamsS *hwParams, uint32_t mbId);
kvt_StatusE kvt_DpllKaUpdateMailboxCopy(kvt_ParamsS *hwParams, uint32_t mbId, uint32_t entry);
kvt_StatusE kvt_DpllKaUpdateAllMailboxCopies(kvt_ParamsS *hwParams);

kvt_StatusE kvt_DpllKaParamsMutexInit(kvt_ParamsS *hwParams);
kvt_StatusE kvt_DpllKaParamsMutexDelete(kvt_ParamsS *hwParams);
kvt_StatusE kvt_DpllKaMutexesTake(kvt_ParamsS *hwParams, uint32_t typeOfOperation, const char *name, kvt_StatusE *status);
kvt_StatusE kvt_DpllKaMutexesGive(kvt_ParamsS *hwParams, uint32_t typeOfOperation, const char *name, kvt_StatusE *status);
kvt_StatusE kvt_DpllKaLocalParamsReset(kvt_ParamsS *hwParams);

kvt_StatusE kvt_RefKaMonBitsClear(kvt_ParamsS *hwParams, uint32_t refId);
kvt_StatusE kvt_DpllKaStickyLockSet(kvt_ParamsS *hwParams, uint32_t lock);
kvt_StatusE kvt_DpllKaStickyReadMon(kvt_ParamsS *hwParams, int32_t refId, uint32_t *data);
kvt_StatusE kvt_DpllKaRefModeCheck(kvt_ParamsS *hwParams, uint32_t mode, uint32_t *flag);

kvt_StatusE kvt_DpllKaToDGetCtrlRegCmd(kvt_ParamsS *hwParams, uint32_t *cmd);
kvt_StatusE kvt_DpllKaToDWaitForCtrlRegAvailable(kvt_ParamsS *hwParams);
kvt_StatusE kvt_DpllKaToDCleanupCtrlReg(kvt_ParamsS *hwParams);

kvt_StatusE kvt_DpllKbReadPhaseMeasurementDone(kvt_ParamsS *hwParams);
kvt_StatusE kvt_DpllKbReadRefFreqOffsetDone(kvt_ParamsS *hwParams);
kvt_StatusE kvt_DpllKbReadRefPhaseErrorVsDpll(kvt_ParamsS *hwParams, uint32_t dpllId, uint32_t refId, int64_t *value);

/* Helpers of the driver modules. */
/* Checks the instance (2003, "Invalid pointer: hwParams") and its pllId
 * (2002, "Invalid dpllId: pllId"). */
kvt_StatusE kvt_DpllKaCheck(const kvt_ParamsS *hwParams);
/* Signed value of a 48-bit register from its buffer (least significant byte first). */
int64_t kvt_DpllKaS48FromBuf(const uint8_t *buf);

/* RAII hold of one of the two driver mutexes, in the status-word pattern:
 * the take stores its failure in the operation's status word; the give runs
 * only when this take succeeded. */
class kvt_DpllKaHold {
public:
    kvt_DpllKaHold(kvt_ParamsS *p, uint32_t type, const char *name, kvt_StatusE *status)
        : p_(p), type_(type), name_(name), status_(status),
          held_(kvt_DpllKaMutexesTake(p, type, name, status) == KVT_OK)
    {
    }
    ~kvt_DpllKaHold() { release(); }
    kvt_DpllKaHold(const kvt_DpllKaHold &) = delete;
    kvt_DpllKaHold &operator=(const kvt_DpllKaHold &) = delete;
    bool held() const { return held_; }
    void release()
    {
        if (held_) {
            held_ = false;
            kvt_DpllKaMutexesGive(p_, type_, name_, status_);
        }
    }

private:
    kvt_ParamsS *p_;
    uint32_t type_;
    const char *name_;
    kvt_StatusE *status_;
    bool held_;
};

#endif
