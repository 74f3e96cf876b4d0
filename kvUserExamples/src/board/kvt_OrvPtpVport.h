/* The board's virtual port for an external time source: a PRTC-traceable
 * GPS source (or, mode 1, the external ToD input) added to a PTP clock and
 * enabled, so that the best-master choice can take it. */
#ifndef KVT_ORV_PTP_VPORT_H
#define KVT_ORV_PTP_VPORT_H

#include <cstdint>

#include "kvt_OrvPtpAppRecord.h"
#include "kvt_PtpPort.h"
#include "kvt_Status.h"

/* Mode of the source: 1 the external ToD input, any other value GPS. */
constexpr uint32_t ORV_PTP_VPORT_MODE_EXT_TOD = 1;

/* Creates and enables the virtual port on the clock. Reads the clock's
 * configuration (its status on failure) and the first clock entry of app
 * in use (priorities, variance); the create's status is returned, the
 * later configuration and PTSF steps are not checked. KVT_INVALID_POINTER
 * for a NULL record. */
kvt_StatusE OrvPtpVirtualPortAdd(uint32_t clockHandle, OrvPtpAppS *app, uint32_t mode);

/* The engine calls it makes (a test replaces them); NULL: the engine's. */
struct OrvPtpVportOpsS {
    kvt_StatusE (*clockConfigGet)(uint32_t clockHandle, kvt_PtpClockCreateS *config);
    kvt_StatusE (*create)(kvt_PtpVirtualPortCreateS *create, uint32_t *portHandle);
    kvt_StatusE (*configSet)(uint32_t portHandle, const kvt_PtpVirtualPortCreateS *config);
    kvt_StatusE (*ptsfSet)(uint32_t portHandle, kvt_BooleanE ptsf);
};
void OrvPtpVportOpsSet(const OrvPtpVportOpsS *ops);

/* The virtual port of the external ToD input on clock 0, followed by a
 * best-master update of the clock (under its mutex). Only while the host's
 * runtime PTP application record runs (runState 3); else KVT_ERROR with
 * nothing created. The port's failure is returned; no clock 0 after it:
 * KVT_ERROR. The ToD engine's external input calls it through its PTP
 * operations (kvt_OrvTodEngine.h), once. */
kvt_StatusE OrvPtpVportCreate(void);

#endif
