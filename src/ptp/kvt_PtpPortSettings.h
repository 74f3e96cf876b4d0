/* Settings of a port after its creation: the virtual port's record (read,
 * replaced, its PTSF flag) and the virtual port lookup.
 *
 * Every handle operation resolves the port as kvt_PtpPortDataGet does
 * (KVT_PARAMETER_INVALID for a handle above 3 or an empty slot) and works
 * under the clock mutex of the port's clock. A handle that holds an
 * ordinary port gives KVT_PARAMETER_INVALID ("<operation>: portHandle=%u
 * not Virtual Port"). */
#ifndef KVT_PTP_PORT_SETTINGS_H
#define KVT_PTP_PORT_SETTINGS_H

#include "kvt_PtpPort.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

/* The virtual port object; *ppPort NULL on failure. NULL out:
 * KVT_INVALID_POINTER ("Invalid pointer: ppPort"). */
kvt_StatusE kvt_PtpVirtualPortDataGet(kvt_PtpPortHandleT portHandle, kvt_PtpPortS **ppPort);
/* A copy of the stored virtual port record. */
kvt_StatusE kvt_PtpVirtualPortConfigGet(kvt_PtpPortHandleT portHandle, kvt_PtpVirtualPortCreateS *pVirtualPortConfig);
/* Replaces the stored record (its clockHandle and portNumber stay those of
 * the port), then asks for a best-master update. A clockIdentity of all
 * zeros or all ones is refused with ClockIdentityCheck's status; ptsf,
 * prtcClock or timeSet above 1 with KVT_PARAMETER_INVALID. */
kvt_StatusE kvt_PtpVirtualPortConfigSet(kvt_PtpPortHandleT portHandle,
                                        const kvt_PtpVirtualPortCreateS *pVirtualPortConfig);
/* TRUE takes the virtual port out of the best-master choice; then a
 * best-master update is asked for. */
kvt_StatusE kvt_PtpVirtualPortPtsfSet(kvt_PtpPortHandleT portHandle, kvt_BooleanE ptsf);

#endif
