/* Device instances of the timing device (one kvt_ParamsS per DPLL), the
 * process-wide default device type, device initialisation through a driver
 * message router, and the device's identity registers. */
#ifndef KVT_DEV_INSTANCE_H
#define KVT_DEV_INSTANCE_H

#include <cstdint>

#include "kvt_DpllDriverMsg.h"
#include "kvt_Params.h"
#include "kvt_Status.h"

/* Device ids of the families the identity check names: Ka 3, Kb 5, Kc 3 and
 * Ke 3 consecutive ids. */
constexpr uint32_t KVT_DEVICE_ID_KA_FIRST = 0x0A30;
constexpr uint32_t KVT_DEVICE_ID_KA_COUNT = 3;
constexpr uint32_t KVT_DEVICE_ID_KB_FIRST = 0x0B50;
constexpr uint32_t KVT_DEVICE_ID_KB_COUNT = 5;
constexpr uint32_t KVT_DEVICE_ID_KC_FIRST = 0x0C30;
constexpr uint32_t KVT_DEVICE_ID_KC_COUNT = 3;
constexpr uint32_t KVT_DEVICE_ID_KE_FIRST = 0x0E30;
constexpr uint32_t KVT_DEVICE_ID_KE_COUNT = 3;
constexpr uint32_t KVT_DEVICE_ID_OTHER = 0x1234; /* of no family */

constexpr bool kvt_DeviceIdIn(uint32_t id, uint32_t first, uint32_t count)
{
    return id >= first && id - first < count;
}
bool kvt_DeviceIsKb(const kvt_ParamsS *p);   /* Kb-feature devices: type 8, Kb, Kc or Ke id */
bool kvt_DeviceIsKc(const kvt_ParamsS *p);   /* Kc id */

/* Records of kvt_InitDevice and kvt_CloseDevice; only their presence counts. */
struct kvt_InitDeviceS {
    uint32_t reserved;
};
struct kvt_CloseDeviceS {
    uint32_t reserved;
};

kvt_DeviceTypeE kvt_DeviceTypeGet(void);
kvt_StatusE kvt_DeviceTypeSet(kvt_DeviceTypeE type);

kvt_StatusE kvt_InitApi(void);
kvt_StatusE kvt_CloseApi(void);

kvt_StatusE kvt_CreateDeviceInstance(kvt_ParamsS **ppParams);
kvt_StatusE kvt_FreeDeviceInstance(kvt_ParamsS **ppParams);
kvt_StatusE kvt_ParamsLock(kvt_ParamsS *pParams);
kvt_StatusE kvt_ParamsUnlock(kvt_ParamsS *pParams);
/* Instances created and not yet freed. */
int32_t kvt_DeviceInstanceCount(void);

kvt_StatusE kvt_InitDeviceStructInit(kvt_ParamsS *pParams, kvt_InitDeviceS *par);
kvt_StatusE kvt_InitDevice(kvt_ParamsS *pParams, kvt_DpllDriverMsgRouterFnT router, kvt_InitDeviceS *par);
kvt_StatusE kvt_CloseDeviceStructInit(kvt_ParamsS *pParams, kvt_CloseDeviceS *par);
kvt_StatusE kvt_CloseDevice(kvt_ParamsS *pParams, kvt_CloseDeviceS *par);

kvt_StatusE kvt_InitDeviceIdAndRev(kvt_ParamsS *pParams);
kvt_StatusE kvt_GetDeviceId(kvt_ParamsS *pParams, uint8_t *deviceId);
kvt_StatusE kvt_GetDeviceId16Bits(kvt_ParamsS *pParams, uint32_t *deviceId);
kvt_StatusE kvt_GetDeviceRev(kvt_ParamsS *pParams, uint8_t *revision);
void kvt_PrintDeviceId(kvt_ParamsS *pParams);
void kvt_PrintDeviceRev(kvt_ParamsS *pParams);
kvt_StatusE kvt_ReadDeviceId(kvt_ParamsS *pParams, uint8_t *deviceId);
kvt_StatusE kvt_ReadDeviceRev(kvt_ParamsS *pParams, uint8_t *revision);

#endif
