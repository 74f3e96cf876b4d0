/*
 * Keeps the life cycle of device instances: create, initialise through the caller's router,
 * identify over the registers, close and free. The process-wide default type decides whether
 * creating and freeing also update the Ka device table, while the later steps go by the instance's
 * own deviceType. lifeLock covers the instance count and one parameter mutex, which the first
 * creation makes and the last free deletes. The identity getters and printers use the values that
 * kvt_InitDeviceIdAndRev stored, so that call has to come before them; the read functions go to
 * the registers each time.
 */
#include "kvt_DevInstance.h"

#include <atomic>
#include <mutex>

#include "kvt_DpllKaRegs.h"
#include "kvt_DpllKaTask.h"
#include "kvt_Error.h"
#include "kvt_OsMem.h"
#include "kvt_OsSema.h"
#include "kvt_RdWr.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

namespace {

constexpr kvt_TraceModIdT kMod = KVT_TRACE_MOD_LOG;

// Atomic because it is set without lifeLock, yet read inside the sections that hold it.
std::atomic<kvt_DeviceTypeE> defaultType{KVT_DEVICE_TYPE_NONE};
/* Guards the instance count and the shared parameter mutex's pointer:
 * instances are made and freed on any thread. */
std::mutex lifeLock;
// One mutex for all instances, not one each; null while no instance exists.
OsSemaIdT paramsMutex = nullptr;
int32_t instanceCount = 0;

// Copies the pointer and lets go of lifeLock before the caller waits on the mutex. Waiting with
// lifeLock held would deadlock: the thread holding the parameter mutex needs lifeLock in
// kvt_ParamsUnlock to give it back.
OsSemaIdT paramsMutexGet()
{
    std::lock_guard<std::mutex> g(lifeLock);
    return paramsMutex;
}

/* Reports each missing pointer of an init/close request (both, when both are missing). */
bool paramsAndParOk(const kvt_ParamsS *pParams, const void *par)
{
    if (pParams == nullptr)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: kvt_Params");
    if (par == nullptr)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: par");
    return pParams != nullptr && par != nullptr;
}

} // namespace

// Needs the stored deviceId, so the answer is meaningful only once that has been filled. The
// ranges are half open: 0x0B54 is 4 past the first Kb id and matches, 0x0B55 is 5 past it and does
// not.
bool kvt_DeviceIsKb(const kvt_ParamsS *p)
{
    return p != nullptr && p->deviceType == KVT_DEVICE_TYPE_KA &&
           (kvt_DeviceIdIn(p->deviceId, KVT_DEVICE_ID_KB_FIRST, KVT_DEVICE_ID_KB_COUNT) ||
            kvt_DeviceIdIn(p->deviceId, KVT_DEVICE_ID_KC_FIRST, KVT_DEVICE_ID_KC_COUNT) ||
            kvt_DeviceIdIn(p->deviceId, KVT_DEVICE_ID_KE_FIRST, KVT_DEVICE_ID_KE_COUNT));
}

// Unlike kvt_DeviceIsKb, this goes by the id alone and ignores deviceType.
bool kvt_DeviceIsKc(const kvt_ParamsS *p)
{
    return p != nullptr && kvt_DeviceIdIn(p->deviceId, KVT_DEVICE_ID_KC_FIRST, KVT_DEVICE_ID_KC_COUNT);
}

kvt_DeviceTypeE kvt_DeviceTypeGet(void)
{
    return defaultType.load();
}

kvt_StatusE kvt_DeviceTypeSet(kvt_DeviceTypeE type)
{
    defaultType.store(type);
    return KVT_OK;
}

kvt_StatusE kvt_InitApi(void)
{
    return kvt_ReadWriteInit();
}

kvt_StatusE kvt_CloseApi(void)
{
    return kvt_ReadWriteClose();
}

int32_t kvt_DeviceInstanceCount(void)
{
    std::lock_guard<std::mutex> g(lifeLock);
    return instanceCount;
}

kvt_StatusE kvt_CreateDeviceInstance(kvt_ParamsS **ppParams)
{
    kvt_TraceLog(kMod, 2, "kvt_CreateDeviceInstance");
    if (ppParams == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: kvt_Params");
        return KVT_INVALID_POINTER;
    }
    // The caller's pointer must be null on entry, so a live instance is never overwritten and
    // lost.
    if (*ppParams != nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "kvt_CreateDeviceInstance: kvt_Params pointer not NULL");
        return KVT_PARAMETER_INVALID;
    }
    auto *p = static_cast<kvt_ParamsS *>(osCalloc(1, sizeof(kvt_ParamsS)));
    if (p == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "kvt_CreateDeviceInstance: Unable to allocate device structure");
        return KVT_NO_MEMORY;
    }
    // Held to the end of the function, including the table call below. std::mutex is not
    // recursive, so nothing called from here may use kvt_ParamsLock, kvt_ParamsUnlock or
    // kvt_DeviceInstanceCount.
    std::lock_guard<std::mutex> g(lifeLock);
    *ppParams = p;
    ++instanceCount;
    if (paramsMutex == nullptr) {
        paramsMutex = osMutexCreate();
        if (paramsMutex == nullptr)
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "kvt_CreateDeviceInstance: Unable to create mutex");
    }
    p->currentPage = KVT_PAGE_NONE;
    // The default type is tested here, not a field of the new instance. kvt_FreeDeviceInstance
    // makes the same test, so the default must be the same at both times for the table entry to be
    // added and removed in pairs.
    if (kvt_DeviceTypeGet() == KVT_DEVICE_TYPE_KA) {
        const kvt_StatusE s = kvt_DpllKaStoreDeviceParam(p);
        if (s != KVT_OK) {
            /* Undo the creation; the instance is not in the table, so freeing
             * must not look for it there. */
            --instanceCount;
            // If this was the first instance, the count is back from 1 to 0 and the mutex made
            // above goes too. If another instance exists, the count returns from 2 to 1 and the
            // mutex stays for it.
            if (instanceCount <= 0 && paramsMutex != nullptr) {
                osMutexDelete(paramsMutex);
                paramsMutex = nullptr;
                instanceCount = 0;
            }
            osFree(p);
            *ppParams = nullptr;
            return s;
        }
    }
    return KVT_OK;
}

kvt_StatusE kvt_FreeDeviceInstance(kvt_ParamsS **ppParams)
{
    kvt_TraceLog(kMod, 2, "kvt_FreeDeviceInstance");
    if (ppParams == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: kvt_Params");
        return KVT_INVALID_POINTER;
    }
    if (*ppParams == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: *kvt_Params");
        return KVT_INVALID_POINTER;
    }
    std::lock_guard<std::mutex> g(lifeLock);
    if (kvt_DeviceTypeGet() == KVT_DEVICE_TYPE_KA) {
        const kvt_StatusE s = kvt_DpllKaRemoveDeviceParam(*ppParams);
        // Nothing has been changed yet: the count, the mutex and the caller's pointer stay as they
        // were, so the instance still belongs to the caller.
        if (s != KVT_OK)
            return s;
    }
    if (instanceCount > 0)
        --instanceCount;
    // Only the last instance takes the mutex down. Failures to take or delete it are reported but
    // do not stop the free, and the pointer is cleared either way so that the next creation makes
    // a new mutex.
    if (instanceCount == 0 && paramsMutex != nullptr) {
        if (osMutexTake(paramsMutex) != OS_OK)
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "kvt_FreeDeviceInstance: Unable to take mutex");
        if (osMutexDelete(paramsMutex) != OS_OK)
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "kvt_FreeDeviceInstance: Unable to delete mutex");
        paramsMutex = nullptr;
    }
    osFree(*ppParams);
    *ppParams = nullptr;
    return KVT_OK;
}

// pParams is only checked, it does not choose a lock: threads working on different instances also
// wait for each other. Without a mutex the call succeeds and locks nothing.
kvt_StatusE kvt_ParamsLock(kvt_ParamsS *pParams)
{
    KVT_CHECK_POINTER(pParams);
    const OsSemaIdT m = paramsMutexGet();
    if (m == nullptr)
        return KVT_OK;
    return osMutexTake(m) == OS_OK ? KVT_OK : KVT_SEM_TAKE_FAILED;
}

kvt_StatusE kvt_ParamsUnlock(kvt_ParamsS *pParams)
{
    KVT_CHECK_POINTER(pParams);
    const OsSemaIdT m = paramsMutexGet();
    if (m == nullptr)
        return KVT_OK;
    return osMutexGive(m) == OS_OK ? KVT_OK : KVT_SEM_GIVE_FAILED;
}

// Only checks the two pointers; the record is left unwritten.
kvt_StatusE kvt_InitDeviceStructInit(kvt_ParamsS *pParams, kvt_InitDeviceS *par)
{
    kvt_TraceLog(kMod, 2, "kvt_InitDeviceStructInit");
    return paramsAndParOk(pParams, par) ? KVT_OK : KVT_INVALID_POINTER;
}

kvt_StatusE kvt_CloseDeviceStructInit(kvt_ParamsS *pParams, kvt_CloseDeviceS *par)
{
    kvt_TraceLog(kMod, 2, "kvt_CloseDeviceStructInit");
    if (pParams == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: kvt_Params");
        return KVT_INVALID_POINTER;
    }
    if (par == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: par");
        return KVT_INVALID_POINTER;
    }
    return KVT_OK;
}

kvt_StatusE kvt_InitDevice(kvt_ParamsS *pParams, kvt_DpllDriverMsgRouterFnT router, kvt_InitDeviceS *par)
{
    kvt_TraceLog(kMod, 1, "kvt_InitDevice");
    if (kvt_InitDeviceStructInit(pParams, par) != KVT_OK)
        return KVT_INVALID_POINTER;
    // A second initialisation is refused until kvt_CloseDevice has brought the state back to NONE.
    if (pParams->initState != KVT_INIT_STATE_NONE) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "Device already initialized");
        return KVT_MULTIPLE_INIT_ATTEMPT;
    }
    // Types 4 to 8 go through the router. For type 3, or with no router, the result is KVT_OK but
    // initState stays NONE, so success alone does not prove that the device was initialised.
    if (pParams->deviceType < 4 || pParams->deviceType > 8 || router == nullptr)
        return KVT_OK;
    kvt_DpllDriverMsgInS in{};
    in.msgType = KVT_DPLL_DRIVER_MSG_DEVICE_PARAMS_INIT;
    kvt_DpllDriverMsgOutS out{};
    const kvt_StatusE s = router(pParams, &in, &out);
    if (s != KVT_OK)
        return s;
    // The router reports its part through initState; only DRIVER is advanced to DONE, and another
    // state is kept as the router left it.
    if (pParams->initState == KVT_INIT_STATE_DRIVER)
        pParams->initState = KVT_INIT_STATE_DONE;
    return KVT_OK;
}

kvt_StatusE kvt_CloseDevice(kvt_ParamsS *pParams, kvt_CloseDeviceS *par)
{
    kvt_TraceLog(kMod, 1, "kvt_CloseDevice");
    if (!paramsAndParOk(pParams, par))
        return KVT_INVALID_POINTER;
    // Set before the close work starts. If that work fails, the function returns without the reset
    // to NONE below.
    pParams->initState = KVT_INIT_STATE_CLOSING;
    if (pParams->deviceType == KVT_DEVICE_TYPE_KA) {
        const kvt_StatusE s = kvt_DpllKaParamsClose(pParams);
        if (s != KVT_OK)
            return s;
    }
    pParams->initState = KVT_INIT_STATE_NONE;
    return KVT_OK;
}

kvt_StatusE kvt_InitDeviceIdAndRev(kvt_ParamsS *pParams)
{
    KVT_CHECK_POINTER(pParams);
    if (pParams->deviceType != KVT_DEVICE_TYPE_KA)
        return KVT_OK;
    // Both registers are read even when the first read fails. The revision is stored only if both
    // succeed, and an id outside the known families is merely traced, still with KVT_OK.
    uint32_t id = 0;
    const kvt_StatusE s1 = kvt_Read(pParams, nullptr, kvt_KaRegAddr(kvt_KaReg::DEVICE_ID, 2), &id);
    pParams->deviceId = id;
    uint32_t rev = 0;
    const kvt_StatusE s2 = kvt_Read(pParams, nullptr, kvt_KaRegAddr(kvt_KaReg::REVISION, 1), &rev);
    if (s1 != KVT_OK || s2 != KVT_OK)
        return s1 | s2;
    pParams->revision = rev;
    if (kvt_DeviceIdIn(id, KVT_DEVICE_ID_KA_FIRST, KVT_DEVICE_ID_KA_COUNT))
        kvt_TraceAlways("This code is intended to run on KVKAX devices deviceId=0x%d", id);
    else if (kvt_DeviceIdIn(id, KVT_DEVICE_ID_KB_FIRST, KVT_DEVICE_ID_KB_COUNT))
        kvt_TraceAlways("This code is intended to run on KVKBX devices deviceId=0x%d", id);
    else if (kvt_DeviceIdIn(id, KVT_DEVICE_ID_KC_FIRST, KVT_DEVICE_ID_KC_COUNT))
        kvt_TraceAlways("This code is intended to run on KVKCX devices");
    else if (kvt_DeviceIdIn(id, KVT_DEVICE_ID_KE_FIRST, KVT_DEVICE_ID_KE_COUNT))
        kvt_TraceAlways("This code is intended to run on KVKEX devices");
    else
        kvt_TraceAlways("This code is running on an INCORRECT DEVICE = 0x%x", id);
    return KVT_OK;
}

// Gives the low byte only: 0x0B52 becomes 0x52. The first Ka, Kc and Ke ids all become 0x30, so
// telling families apart takes kvt_GetDeviceId16Bits.
kvt_StatusE kvt_GetDeviceId(kvt_ParamsS *pParams, uint8_t *deviceId)
{
    KVT_CHECK_POINTER(pParams);
    KVT_CHECK_POINTER(deviceId);
    *deviceId = static_cast<uint8_t>(pParams->deviceId);
    return KVT_OK;
}

kvt_StatusE kvt_GetDeviceId16Bits(kvt_ParamsS *pParams, uint32_t *deviceId)
{
    KVT_CHECK_POINTER(pParams);
    KVT_CHECK_POINTER(deviceId);
    *deviceId = pParams->deviceId;
    return KVT_OK;
}

kvt_StatusE kvt_GetDeviceRev(kvt_ParamsS *pParams, uint8_t *revision)
{
    KVT_CHECK_POINTER(pParams);
    KVT_CHECK_POINTER(revision);
    *revision = static_cast<uint8_t>(pParams->revision);
    return KVT_OK;
}

void kvt_PrintDeviceId(kvt_ParamsS *pParams)
{
    if (pParams == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: kvt_Params");
        kvt_TraceAlways("Invalid pointer.");
        return;
    }
    kvt_TraceAlways("Device Id = %d", pParams->deviceId);
}

void kvt_PrintDeviceRev(kvt_ParamsS *pParams)
{
    if (pParams == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: kvt_Params");
        kvt_TraceAlways("Invalid pointer.");
        return;
    }
    kvt_TraceAlways("Device Revision = %d", pParams->revision);
}

// Reads the register without updating the stored deviceId. The output is written only on success,
// again cut to the low byte.
kvt_StatusE kvt_ReadDeviceId(kvt_ParamsS *pParams, uint8_t *deviceId)
{
    KVT_CHECK_POINTER(pParams);
    KVT_CHECK_POINTER(deviceId);
    if (pParams->deviceType != KVT_DEVICE_TYPE_KA)
        return KVT_NOT_INITIALISED;
    uint32_t v = 0;
    const kvt_StatusE s = kvt_Read(pParams, nullptr, kvt_KaRegAddr(kvt_KaReg::DEVICE_ID, 2), &v);
    if (s == KVT_OK)
        *deviceId = static_cast<uint8_t>(v);
    return s;
}

// Leaves the stored revision alone, and the output too when the read fails.
kvt_StatusE kvt_ReadDeviceRev(kvt_ParamsS *pParams, uint8_t *revision)
{
    KVT_CHECK_POINTER(pParams);
    KVT_CHECK_POINTER(revision);
    if (pParams->deviceType != KVT_DEVICE_TYPE_KA)
        return KVT_NOT_INITIALISED;
    uint32_t v = 0;
    const kvt_StatusE s = kvt_Read(pParams, nullptr, kvt_KaRegAddr(kvt_KaReg::REVISION, 1), &v);
    if (s == KVT_OK)
        *revision = static_cast<uint8_t>(v);
    return s;
}
