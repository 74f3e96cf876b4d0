/* Reading and changing a running clock's configuration: the whole create
 * record, the default data set and its single settings, the time
 * properties, the egress overrides and the BMCA update request.
 *
 * Every handle operation resolves the handle with kvt_PtpClockDataGet
 * (KVT_PARAMETER_INVALID) and, unless said otherwise, writes under the clock mutex (KVT_MUTEX_TAKE_FAILED,
 * KVT_MUTEX_GIVE_FAILED). NULL out pointers give KVT_INVALID_POINTER, booleans above 1 give KVT_PARAMETER_INVALID. */
#ifndef KVT_PTP_CLOCK_CONFIG_H
#define KVT_PTP_CLOCK_CONFIG_H

#include <cstdint>

#include "kvt_PtpBmc.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

/* Applies a create record to the clock (create and configuration change):
 * configuration, time properties, data sets, source local, BMCA flags,
 * parent data set and comparison record, empty port list, alternate time
 * offsets unused, grant limits. Clock mutex held (or the clock not yet
 * shared). */
kvt_StatusE kvt_PtpClockConfigApply(kvt_PtpClockS *pClock, const kvt_PtpClockCreateS *pClockCreate);

/* Copies the configuration (no lock). */
kvt_StatusE kvt_PtpClockConfigGet(kvt_PtpClockHandleT clockHandle, kvt_PtpClockCreateS *pClockConfig);

/* Checks the record, refuses while ports are attached (KVT_NOT_ALLOWED), keeps the
 * clock's task name, priority, stack size, queue length, clockIdentity,
 * numberPorts and handle (written back into the caller's record with a
 * trace each), applies it and requests a BMCA update. */
kvt_StatusE kvt_PtpClockConfigSet(kvt_PtpClockHandleT clockHandle, kvt_PtpClockCreateS *pClockConfig);

/* ---- Default data set ------------------------------------------------------------------ */

kvt_StatusE kvt_PtpClockDefaultDsGet(kvt_PtpClockHandleT clockHandle, kvt_PtpDefaultDS *pDefaultDS);
/* The configured default data set, with a virtual-port parent's quality and
 * priorities, or the G.8275 advertised class where that applies. */
kvt_StatusE kvt_PtpClockDefaultDsEffectiveGet(kvt_PtpClockHandleT clockHandle, kvt_PtpDefaultDS *pDefaultDS);
kvt_StatusE kvt_PtpClockDefaultDsSetByHandle(kvt_PtpClockHandleT clockHandle, kvt_PtpDefaultDS *pDefaultDS);
kvt_StatusE kvt_PtpClockQualitySet(kvt_PtpClockHandleT clockHandle, const kvt_PtpClockQualityS *pClockQuality);
/* Changes the configured clockClass only. */
kvt_StatusE kvt_PtpClockClassSet(kvt_PtpClockHandleT clockHandle, uint8_t clockClass);
kvt_StatusE kvt_PtpClockSlaveOnlySet(kvt_PtpClockHandleT clockHandle, kvt_BooleanE slaveOnly);
kvt_StatusE kvt_PtpClockTwoStepFlagSet(kvt_PtpClockHandleT clockHandle, kvt_BooleanE twoStepFlag);
kvt_StatusE kvt_PtpClockDomainNumberSet(kvt_PtpClockHandleT clockHandle, uint8_t domainNumber);
/* NULL keeps a value; both NULL: KVT_INVALID_POINTER without a message. */
kvt_StatusE kvt_PtpClockPrioritySet(kvt_PtpClockHandleT clockHandle, const uint8_t *priority1,
                                    const uint8_t *priority2);
kvt_StatusE kvt_PtpClockClassGet(kvt_PtpClockHandleT clockHandle, uint8_t *pClockClass);

/* ---- Other data sets ---------------------------------------------------------------------- */

kvt_StatusE kvt_PtpClockParentDsGet(kvt_PtpClockHandleT clockHandle, kvt_PtpParentDS *pParentDS);
kvt_StatusE kvt_PtpClockTimePropertiesDsGet(kvt_PtpClockHandleT clockHandle,
                                            kvt_PtpTimePropertiesDS *pTimePropertiesDS);
kvt_StatusE kvt_PtpClockLocalTimePropertiesGet(kvt_PtpClockHandleT clockHandle,
                                               kvt_PtpTimePropertiesDS *pTimeProperties);
kvt_StatusE kvt_PtpClockLocalTimePropertiesSet(kvt_PtpClockHandleT clockHandle,
                                               const kvt_PtpTimePropertiesDS *pTimeProperties);
kvt_StatusE kvt_PtpClockUtcOffsetSet(kvt_PtpClockHandleT clockHandle, int16_t currentUtcOffset);
/* The clock's own comparison record with the configured time properties. */
kvt_StatusE kvt_PtpClockLocalCompareDataGet(const kvt_PtpClockS *pClock, kvt_PtpBmcCompareDataS *pData);

/* ---- BMCA and egress ------------------------------------------------------------------------ */

/* Sets the foreign master table's update request and raises the BMCA
 * update event. Clock mutex held. */
kvt_StatusE kvt_PtpClockBmcaUpdateInitiate(kvt_PtpClockS *pClock);

/* Override id 0..12 on with *pValue, or off with NULL; under the clock
 * mutex. */
kvt_StatusE kvt_PtpClockEgressOverrideSet(kvt_PtpClockHandleT clockHandle, kvt_PtpClockEgressOverrideIdE id,
                                          const kvt_PtpEgressOverrideValueU *pValue);

#endif
