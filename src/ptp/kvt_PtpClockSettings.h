/* Single settings of a running clock: clock type, steps removed, the
 * synchronizationUncertain flag, the class overrides changed in the clock
 * task, revertive selection, unicast request stacking, the BMCA flags and
 * update machinery, the path trace list, forcing the parent onto a stream,
 * and the clock lookups by profile and identity.
 *
 * Every handle operation resolves the handle with kvt_PtpClockDataGet
 * (KVT_PARAMETER_INVALID) and, where it writes more than one word, does so
 * under the clock mutex (KVT_MUTEX_TAKE_FAILED, KVT_MUTEX_GIVE_FAILED).
 * NULL out pointers give KVT_INVALID_POINTER ("Invalid pointer: <name>"),
 * booleans above 1 KVT_PARAMETER_INVALID ("Invalid boolean value: <name>"). */
#ifndef KVT_PTP_CLOCK_SETTINGS_H
#define KVT_PTP_CLOCK_SETTINGS_H

#include <cstdint>

#include "kvt_PtpClock.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

/* ---- Clock type and state ------------------------------------------------------------------ */

/* A non-zero configured clockType is used unchanged; otherwise the bits
 * given with bit 0 (ordinary) set while the clock has fewer than two ports,
 * bit 1 (boundary) from two ports up. */
kvt_StatusE kvt_PtpClockTypeSet(kvt_PtpClockHandleT clockHandle, uint16_t typeBits);
/* TRUE when the clock has at least one port. */
kvt_StatusE kvt_PtpClockEnabledGet(kvt_PtpClockHandleT clockHandle, kvt_BooleanE *pEnabled);

/* ---- Single settings -------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpClockMaxStepsRemovedSet(kvt_PtpClockHandleT clockHandle, uint16_t maxStepsRemoved);
kvt_StatusE kvt_PtpClockSyncUncertainEnable(kvt_PtpClockHandleT clockHandle, kvt_BooleanE enable);
/* The synchronizationUncertain flag of outgoing headers: FALSE unless
 * enabled; then the time properties' flag, and TRUE while the grandmaster
 * stream is UNCALIBRATED. NULL clock or out: KVT_INVALID_POINTER (no
 * report). Clock mutex held. */
kvt_StatusE kvt_PtpClockSyncUncertainGet(const kvt_PtpClockS *pClock, kvt_BooleanE *pFlag);

/* Posted to the clock task as SET_CLOCK_PARAM (applied in order with the
 * messages the task handles). Trigger above 1: KVT_PARAMETER_INVALID. */
kvt_StatusE kvt_PtpClockIngressClockClassSet(kvt_PtpClockHandleT clockHandle, uint8_t clockClass);
kvt_StatusE kvt_PtpClockEgressClockClassSet(kvt_PtpClockHandleT clockHandle, uint8_t clockClass);
kvt_StatusE kvt_PtpClockEgressClassUpdateTriggerSet(kvt_PtpClockHandleT clockHandle, uint32_t trigger);

/* TRUE also clears the manual switch target. */
kvt_StatusE kvt_PtpClockRevertiveEnSet(kvt_PtpClockHandleT clockHandle, kvt_BooleanE revertiveEn);
kvt_StatusE kvt_PtpClockUsePrevClassSet(kvt_PtpClockHandleT clockHandle, kvt_BooleanE usePrevClass);
/* An unchanged value returns KVT_OK at once. */
kvt_StatusE kvt_PtpClockStackInitialRequestSet(kvt_PtpClockHandleT clockHandle, kvt_BooleanE stackInitialRequest);
/* Sets stackedTlvEn of every port of the clock. */
kvt_StatusE kvt_PtpClockStackedTlvEnSet(kvt_PtpClockHandleT clockHandle, kvt_BooleanE stackedTlvEn);

/* ---- BMCA -------------------------------------------------------------------------------------------- */

/* Bits KVT_PTP_BMCA_FLAG_*; above 5: KVT_PARAMETER_INVALID. */
kvt_StatusE kvt_PtpClockBmcaFlagGet(kvt_PtpClockHandleT clockHandle, uint32_t bit, kvt_BooleanE *pFlagStatus);
kvt_StatusE kvt_PtpClockBmcaFlagClear(kvt_PtpClockHandleT clockHandle, uint32_t bit);
/* Store the setting and reconfigure the clock timers. Trigger above 3:
 * KVT_PARAMETER_INVALID. */
kvt_StatusE kvt_PtpClockBmcaUpdateTimerSet(kvt_PtpClockHandleT clockHandle, uint32_t seconds);
kvt_StatusE kvt_PtpClockBmcaUpdateTriggerSet(kvt_PtpClockHandleT clockHandle, uint32_t trigger);

/* ---- Forcing the parent ----------------------------------------------------------------------------- */

/* The local clock as its own parent. */
constexpr kvt_PtpStreamHandleT KVT_PTP_FORCE_SLAVE_LOCAL = 0xFFFFFFFEu; /* -2 */

/* Posts a SET_PARENT_DATA request: for KVT_PTP_FORCE_SLAVE_LOCAL the
 * clock's local parent data set (rxPortNumber 0); otherwise the stream's
 * far-end data (parent statistics cleared) with the stream's portNumber.
 * A stream lookup failure returns its status; a stream of another clock
 * KVT_NOT_ELIGIBLE. */
kvt_StatusE kvt_PtpClockForceSlaveStreamSet(kvt_PtpClockHandleT clockHandle, kvt_PtpStreamHandleT streamHandle);

/* ---- Path trace --------------------------------------------------------------------------------------------- */

/* FALSE frees the path trace list in use. */
kvt_StatusE kvt_PtpClockPathTraceEnable(kvt_PtpClockHandleT clockHandle, kvt_BooleanE enable);
/* Copies the list in use plus the clock's own identity; *pSize in: the
 * entries pIdentities holds, out: the entries written (0 on failure).
 * Disabled: KVT_FEATURE_DISABLED; a size below count + 1 (0 and 0xFFFF
 * included): KVT_INVALID_OPERATION. */
kvt_StatusE kvt_PtpClockPathTraceListGet(kvt_PtpClockHandleT clockHandle, uint16_t *pSize,
                                         kvt_PtpClockIdentityT *pIdentities);
/* Replaces the list used while the parent is external. */
kvt_StatusE kvt_PtpClockExtPathTraceListSet(kvt_PtpClockHandleT clockHandle, uint16_t count,
                                            const kvt_PtpClockIdentityT *pIdentities);
/* Traces the list's entries. */
kvt_StatusE kvt_PtpClockPathTraceListShow(const kvt_PtpPathTraceListS *pList);

/* ---- Appended TLVs ------------------------------------------------------------------------------------------ */

/* Writes tlvType and lengthField into the TLV header at pTlvBuffer (which
 * holds lengthField + 4 bytes) and queues it for the Announce messages of
 * the clock's streams: KVT_ERROR when no stream queued it. */
kvt_StatusE kvt_PtpClockAnncTlvPropagateEnqueue(kvt_PtpClockHandleT clockHandle, uint16_t tlvType,
                                                uint16_t lengthField, uint8_t *pTlvBuffer);
/* The alternate time offset table operations of the clock (as the
 * kvt_PtpTlvAltTimeOffset* operations). */
kvt_StatusE kvt_PtpClockAltTimeOffsetEntryAdd(kvt_PtpClockHandleT clockHandle, const kvt_PtpAltTimeOffsetS *entry);
kvt_StatusE kvt_PtpClockAltTimeOffsetEntryDel(kvt_PtpClockHandleT clockHandle, uint8_t keyField);
kvt_StatusE kvt_PtpClockAltTimeOffsetEntryEnable(kvt_PtpClockHandleT clockHandle, uint8_t keyField, uint32_t enabled);
kvt_StatusE kvt_PtpClockAltTimeOffsetEntryGet(kvt_PtpClockHandleT clockHandle, uint8_t keyField,
                                              kvt_PtpAltTimeOffsetS *out);
kvt_StatusE kvt_PtpClockAltTimeOffsetLearnedGet(kvt_PtpClockHandleT clockHandle, uint8_t keyField,
                                                kvt_PtpAltTimeOffsetS *out, OsTimeS *pRxTime, kvt_BooleanE clear);

/* ---- Current data set and times ------------------------------------------------------------------------------- */

/* The clock's current data set as the management forms carry it. */
kvt_StatusE kvt_PtpClockCurrentDsGet(kvt_PtpClockHandleT clockHandle, kvt_PtpCurrentDsS *pCurrentDS);
/* The clock time (hardware command CLOCK_TIME_GET); its failure returned. */
kvt_StatusE kvt_PtpClockTaiGet(kvt_PtpClockHandleT clockHandle, kvt_TimeStampS *pTai);
/* The clock time minus currentUtcOffset of the time properties in use. */
kvt_StatusE kvt_PtpClockUtcGet(kvt_PtpClockHandleT clockHandle, kvt_TimeStampS *pUtc);
/* The same with currentUtcOffsetValid; both pointers required. */
kvt_StatusE kvt_PtpClockUtcValidGet(kvt_PtpClockHandleT clockHandle, kvt_TimeStampS *pUtc, kvt_BooleanE *utcValid);

/* ---- Manual switch --------------------------------------------------------------------------------------------- */

/* Makes the foreign master of that address the manual switch target: the
 * address must pass kvt_PtpPortAddressCheck; revertive selection on:
 * KVT_INVALID_OPERATION; no foreign master record of the address, or one
 * not qualified: KVT_PARAMETER_INVALID. */
kvt_StatusE kvt_PtpClockManualSwitch(kvt_PtpClockHandleT clockHandle, const kvt_PtpPortAddressS *pPortAddr);

/* ---- Unicast grant limits ---------------------------------------------------------------------------------------- */

/* By messageType Sync, Announce, Delay_Resp or Pdelay_Resp (another type:
 * KVT_PARAMETER_INVALID): the clock's active grants, and the grant-count
 * limit in use (KVT_PTP_UNI_NEG_NO_LIMIT = none) that the grant decision
 * applies from the next request on. */
kvt_StatusE kvt_PtpClockUniNegGrantCountGet(kvt_PtpClockHandleT clockHandle, uint32_t messageType, uint32_t *count);
kvt_StatusE kvt_PtpClockUniNegGrantLimitGet(kvt_PtpClockHandleT clockHandle, uint32_t messageType, uint32_t *limit);
kvt_StatusE kvt_PtpClockUniNegGrantLimitSet(kvt_PtpClockHandleT clockHandle, uint32_t messageType, uint32_t limit);
/* Granted packets per second the clock allows for messageType 0-3 or 8-13
 * (others: KVT_PARAMETER_INVALID, "Invalid msgType=%d"). */
kvt_StatusE kvt_PtpClockUniNegPpsLimitSet(kvt_PtpClockHandleT clockHandle, uint32_t messageType, uint32_t value);
/* Granted packets per second of Sync, Announce, Delay_Resp and Pdelay_Resp
 * over the ports with unicast negotiation, at their messageType positions
 * (the others 0); KVT_NOT_SUPPORTED when no port negotiates. */
kvt_StatusE kvt_PtpClockMsgTypeTotalsGet(kvt_PtpClockHandleT clockHandle, uint32_t pTotal[KVT_PTP_NUM_MSG_TYPES]);

/* ---- Lookups ------------------------------------------------------------------------------------------------ */

/* The clock slot (NULL when there is no clock). */
kvt_StatusE kvt_PtpClockPtrGet(kvt_PtpClockS **ppPtpClock);
/* The stream of the lowest occupied handle, or NULL. */
kvt_StatusE kvt_PtpClockFirstStreamGet(kvt_PtpStreamS **clockStream);
/* A unicast stream has one server (0, 1); a multicast stream as many as
 * its clock's foreign master table has records (n, 0). Read under the
 * clock mutex. */
kvt_StatusE kvt_PtpStreamServerCountGet(kvt_PtpStreamHandleT streamHandle, uint32_t *numMcastServers,
                                        uint32_t *numUcastServers);

/* As kvt_PtpClockDataGet; a clock of another profile is still returned,
 * with KVT_NOT_SUPPORTED. */
kvt_StatusE kvt_PtpClockDataGetForProfile(kvt_PtpClockHandleT clockHandle, kvt_PtpProfileE profile,
                                          kvt_PtpClockS **ppClock);
/* The clock whose configured clockIdentity matches, or
 * KVT_TABLE_ENTRY_NOT_FOUND and NULL. */
/* kvt_PtpClockDataGetForProfile under the clock lock (kvt_PtpClockLock),
 * held on KVT_OK. */
kvt_StatusE kvt_PtpClockLockForProfile(kvt_PtpClockHandleT clockHandle, kvt_PtpProfileE profile,
                                       kvt_PtpClockS **ppClock);
kvt_StatusE kvt_PtpClockDataGetByIdentity(const kvt_PtpClockIdentityT clockIdentity, kvt_PtpClockS **ppClock);

#endif
