/* The Ka family's DPLL driver message router: counts each call in the device
 * instance, traces it, runs the driver operation the message names and
 * returns its status (kvt_DpllDriverMsg.h lists the messages and records). */
#ifndef KVT_DPLL_KA1_ROUTER_H
#define KVT_DPLL_KA1_ROUTER_H

#include "kvt_DpllDriverMsg.h"

/* Of type kvt_DpllDriverMsgRouterFnT; hwParams is the DPLL's kvt_ParamsS.
 * NULL hwParams, inData or outData: KVT_INVALID_POINTER, nothing counted;
 * a message the Ka family does not handle: KVT_UNKNOWN_MESSAGE. */
kvt_StatusE kvt_DpllKa1MsgRouter(void *hwParams, const kvt_DpllDriverMsgInS *inData, kvt_DpllDriverMsgOutS *outData);

/* Message 0: device id of the instance, family 8, revision 0 (written even
 * when the id cannot be had). */
kvt_StatusE kvt_DpllKaGetDeviceInfo(kvt_ParamsS *hwParams, uint32_t *devType, uint32_t *devId, uint32_t *devRev);
/* Message 7: whole seconds through a relative time-of-day write, else a phase
 * step of the nanoseconds (negated when bBackwardAdjust is 1). */
kvt_StatusE kvt_DpllKajumpActiveCGU(kvt_ParamsS *hwParams, kvt_U64S seconds, uint32_t nanoSeconds,
                                    uint32_t bBackwardAdjust);

#endif
