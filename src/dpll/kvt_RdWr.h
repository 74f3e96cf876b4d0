/* Register access of the timing device and the two process-wide protection
 * mutexes.
 *
 * Every register access of the process goes through these operations: the
 * address word carries the register's length, the single-step mutex
 * serialises each transfer (page select plus access) over the shared bus,
 * and the multi-step mutex keeps sequences of accesses (mailbox handshakes
 * and the like) from interleaving. Order: multi-step before single-step.
 * Values are host values; buffers hold them least significant byte first. */
#ifndef KVT_RDWR_H
#define KVT_RDWR_H

#include <cstdint>

#include "kvt_Params.h"
#include "kvt_Status.h"
#include "kvt_U64.h"

/* Optional access record: lockRequired 1 (or no record) makes the access
 * take the single-step mutex itself; any other value says the caller holds
 * it. The first word is not read. */
struct kvt_RdWrAccessS {
    uint32_t reserved;
    uint32_t lockRequired;
};

typedef uint32_t kvt_HwMutexOpE;
enum : kvt_HwMutexOpE {
    KVT_MUTEX_SINGLE_STEP_TAKE = 0,
    KVT_MUTEX_SINGLE_STEP_GIVE = 1,
    KVT_MUTEX_SINGLE_STEP_CREATE = 2,
    KVT_MUTEX_SINGLE_STEP_DESTROY = 3,
    KVT_MUTEX_MULTI_STEP_TAKE = 4,
    KVT_MUTEX_MULTI_STEP_GIVE = 5,
    KVT_MUTEX_MULTI_STEP_CREATE = 6,
    KVT_MUTEX_MULTI_STEP_DESTROY = 7,
};

typedef uint32_t kvt_HwMutexUserE;
enum : kvt_HwMutexUserE {
    API_SINGLESTEP = 0, /* also API_MUTEX_SINGLE_STEP_RDWR_DRIVER: the only creator */
    API_MULTISTEP = 1,
    USER_SINGLE = 2,
    USER_MULTI = 3,
};

/* Ka address word of a register of len bytes (1..64) at a device address. */
constexpr kvt_RegAddrT kvt_KaRegAddr(uint32_t devAddr, uint32_t len)
{
    return ((len - 1u) & 0x3Fu) << 16 | (devAddr & 0x7FFFu);
}

/* Length in bytes that the address word carries for the instance's family. */
uint32_t kvt_RegAddrLen(const kvt_ParamsS *pParams, kvt_RegAddrT regAddr);

kvt_StatusE kvt_Read(kvt_ParamsS *pParams, kvt_RdWrAccessS *pAccess, kvt_RegAddrT regAddr, uint32_t *data);
kvt_StatusE kvt_Write(kvt_ParamsS *pParams, kvt_RdWrAccessS *pAccess, kvt_RegAddrT regAddr, uint32_t data);
kvt_StatusE kvt_Read64(kvt_ParamsS *pParams, kvt_RdWrAccessS *pAccess, kvt_RegAddrT regAddr, kvt_U64S *data);
kvt_StatusE kvt_Write64(kvt_ParamsS *pParams, kvt_RdWrAccessS *pAccess, kvt_RegAddrT regAddr, kvt_U64S data);
kvt_StatusE kvt_ReadBuf(kvt_ParamsS *pParams, kvt_RdWrAccessS *pAccess, kvt_RegAddrT regAddr, uint8_t *regBuffer,
                        uint16_t count);
kvt_StatusE kvt_WriteBuf(kvt_ParamsS *pParams, kvt_RdWrAccessS *pAccess, kvt_RegAddrT regAddr,
                         const uint8_t *regBuffer, uint16_t count);
kvt_StatusE kvt_ReadModWrite(kvt_ParamsS *pParams, kvt_RdWrAccessS *pAccess, kvt_RegAddrT regAddr,
                             uint32_t writeData, uint32_t mask, uint32_t *prevValue);
/* One transfer without locking; the transfer layer's code unchanged. */
int kvt_ReadLow(kvt_ParamsS *pParams, kvt_RdWrAccessS *pAccess, kvt_RegAddrT regAddr, uint16_t count,
                uint8_t *regBuffer);
int kvt_WriteLow(kvt_ParamsS *pParams, kvt_RdWrAccessS *pAccess, kvt_RegAddrT regAddr, uint16_t count,
                 const uint8_t *regBuffer);

kvt_StatusE kvt_ReadWriteInit(void);
kvt_StatusE kvt_ReadWriteClose(void);
kvt_StatusE kvt_ReadWriteLock(void);
kvt_StatusE kvt_ReadWriteUnlock(void);

kvt_StatusE kvt_HwProtectionMutexOp(kvt_ParamsS *pParams, kvt_HwMutexOpE mutexOp, kvt_HwMutexUserE userIndicator);
kvt_StatusE kvt_HwDeviceProtectionMutexCreate(kvt_HwMutexOpE mutexOp, kvt_HwMutexUserE userIndicator);
kvt_StatusE kvt_HwDeviceProtectionMutexTake(kvt_ParamsS *pParams, kvt_HwMutexOpE mutexOp,
                                            kvt_HwMutexUserE userIndicator);
kvt_StatusE kvt_HwDeviceProtectionMutexGive(kvt_ParamsS *pParams, kvt_HwMutexOpE mutexOp,
                                            kvt_HwMutexUserE userIndicator);
kvt_StatusE kvt_HwDeviceProtectionMutexDestroy(kvt_HwMutexOpE mutexOp, kvt_HwMutexUserE userIndicator);

/* Protection state (for diagnostics and tests). */
extern OsSemaIdT kvt_HwDeviceSingleStepMutexId;
extern int32_t kvt_HwDeviceSingleStepUsers;
extern OsSemaIdT kvt_HwDeviceMultiStepMutexId;

#endif
