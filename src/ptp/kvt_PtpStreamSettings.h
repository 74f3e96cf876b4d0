/* Reading and changing a running stream: lookups and getters of its data,
 * setters of its configuration (which take effect on the stream at once:
 * its timers are evaluated again where a setting steers them), its message
 * intervals, and the application side of its unicast contracts.
 *
 * Every handle operation finds the stream as kvt_PtpStreamDataGet does
 * (KVT_PARAMETER_INVALID for a handle above 127 or an empty slot) and
 * works under the mutex of the stream's clock. NULL out pointers give
 * KVT_INVALID_POINTER, booleans above 1 KVT_PARAMETER_INVALID. */
#ifndef KVT_PTP_STREAM_SETTINGS_H
#define KVT_PTP_STREAM_SETTINGS_H

#include <cstdint>

#include "kvt_PtpProfile.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpTime.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

/* ---- Lookups and getters ---------------------------------------------------------------- */

/* As kvt_PtpStreamDataGet; a stream of a clock of another profile is still
 * returned, with KVT_NOT_SUPPORTED. */
kvt_StatusE kvt_PtpStreamDataGetForProfile(kvt_PtpStreamHandleT streamHandle, kvt_PtpProfileE profile,
                                           kvt_PtpStreamS **ppStream);
kvt_StatusE kvt_PtpStreamConfigGet(kvt_PtpStreamHandleT streamHandle, kvt_PtpStreamCreateS *pStreamConfig);
kvt_StatusE kvt_PtpStreamClockHandleGet(kvt_PtpStreamHandleT streamHandle, uint32_t *clockHandle);
kvt_StatusE kvt_PtpStreamExtDataGet(kvt_PtpStreamHandleT streamHandle, void **ppExtData);
kvt_StatusE kvt_PtpStreamIngressClockClassGet(kvt_PtpStreamHandleT streamHandle, uint8_t *pClockClass);
kvt_StatusE kvt_PtpStreamOperStateGet(kvt_PtpStreamHandleT streamHandle, uint32_t *state);
/* The next sequenceId of each messageType. */
kvt_StatusE kvt_PtpStreamSeqIdGet(kvt_PtpStreamHandleT streamHandle, uint16_t seqId[KVT_PTP_NUM_MSG_TYPES]);
kvt_StatusE kvt_PtpStreamCurrentDsGet(kvt_PtpStreamHandleT streamHandle, kvt_PtpCurrentDsS *pCurrentDS);
/* The far end's data as the best-master comparison sees it. */
kvt_StatusE kvt_PtpStreamParentDsGet(kvt_PtpStreamHandleT streamHandle, kvt_PtpParentDS *pParentDS);

/* The lowest stream handle whose destAddr is the address, or whose port has
 * the port identity; KVT_TABLE_ENTRY_NOT_FOUND when none (*pStreamHandle
 * -1 for the port identity forms). Under the node mutex. */
kvt_StatusE kvt_PtpStreamHandleGetFromDestAddr(const kvt_PtpPortAddressS *pDestAddr, uint32_t *pStreamHandle);
kvt_StatusE kvt_PtpStreamHandleGetFromPortId(const kvt_PtpPortIdentityS *pPortId, uint32_t *pStreamHandle);
/* The stream of the port that handles a messageType: with a separate
 * peer-delay stream, Pdelay_Req, Pdelay_Resp and Pdelay_Resp_Follow_Up go
 * to the port's second multicast stream and the others to its first; else
 * the first multicast stream, or the stream created last on the port. */
kvt_StatusE kvt_PtpStreamHandleGetFromPortIdAndMsgType(const kvt_PtpPortIdentityS *pPortId, uint32_t messageType,
                                                       uint32_t *pStreamHandle);

/* ---- Setters ------------------------------------------------------------------------------ */

/* USE_BMC, SLAVE_ONLY or MASTER_ONLY (above: KVT_PARAMETER_INVALID); the
 * profile may refuse or adjust it. A mode that conflicts with the clock or
 * port is set with a warning. Then a best-master update is asked for. */
kvt_StatusE kvt_PtpStreamModeSet(kvt_PtpStreamHandleT streamHandle, kvt_PtpStreamModeE mode);
/* Class overrides (0 = none) and the largest clockClass accepted. */
kvt_StatusE kvt_PtpStreamIngressClockClassSet(kvt_PtpStreamHandleT streamHandle, uint8_t clockClass);
kvt_StatusE kvt_PtpStreamEgressClockClassSet(kvt_PtpStreamHandleT streamHandle, uint8_t clockClass);
kvt_StatusE kvt_PtpStreamMaxClockClassSet(kvt_PtpStreamHandleT streamHandle, uint8_t clockClass);
/* The settings below that steer the stream's timers evaluate them again. */
kvt_StatusE kvt_PtpStreamUncalibratedIntervalsSet(kvt_PtpStreamHandleT streamHandle, uint8_t intervals);
kvt_StatusE kvt_PtpStreamLockRequiredSet(kvt_PtpStreamHandleT streamHandle, kvt_BooleanE lockRequired);
kvt_StatusE kvt_PtpStreamTimeRequiredSet(kvt_PtpStreamHandleT streamHandle, kvt_BooleanE timeRequired);
/* The profile may refuse or adjust it. */
kvt_StatusE kvt_PtpStreamAnncReceiptTimeoutSet(kvt_PtpStreamHandleT streamHandle, uint8_t timeout);
/* 802.1AS only (else KVT_INVALID_OPERATION); at least 2. */
kvt_StatusE kvt_PtpStreamSyncReceiptTimeoutSet(kvt_PtpStreamHandleT streamHandle, uint8_t timeout);
kvt_StatusE kvt_PtpStreamMonitorTimingSet(kvt_PtpStreamHandleT streamHandle, kvt_BooleanE bUniNegMonitorTiming);
kvt_StatusE kvt_PtpStreamMonitorTimingMulticastMasterSet(kvt_PtpStreamHandleT streamHandle,
                                                         kvt_BooleanE bMonitorTimingReceiverMulticastMaster);
/* Retries (at most 255, or 0xFFFFFFFF for ever) and lock-out after denied
 * or unanswered requests; the request counters start again. */
kvt_StatusE kvt_PtpStreamUniNegDenialRetrySet(kvt_PtpStreamHandleT streamHandle, uint32_t retries, uint32_t lockoutSec);
kvt_StatusE kvt_PtpStreamUniNegTimeoutRetrySet(kvt_PtpStreamHandleT streamHandle, uint32_t retries, uint32_t lockoutSec);
/* Best-effort service of messageType 0-3 or 8-13. */
kvt_StatusE kvt_PtpStreamBestEffortEnableSet(kvt_PtpStreamHandleT streamHandle, uint32_t messageType,
                                             kvt_BooleanE enable);
kvt_StatusE kvt_PtpStreamBestEffortIntervalMaxSet(kvt_PtpStreamHandleT streamHandle, uint32_t messageType,
                                                  int8_t intervalMax);
/* Bytes added to sent event messages (messageType 0-3): an even count up
 * to 1500; the pad TLV length at least 4. */
kvt_StatusE kvt_PtpStreamEventMsgExtensionSet(kvt_PtpStreamHandleT streamHandle, uint32_t messageType,
                                              uint16_t padLength);
kvt_StatusE kvt_PtpStreamEventTlvPadLengthSet(kvt_PtpStreamHandleT streamHandle, uint32_t messageType,
                                              uint16_t ttlPadTlvLen);
/* Either or both delays (both NULL: KVT_INVALID_POINTER); an extreme
 * value of either refuses both (KVT_PARAMETER_INVALID). */
kvt_StatusE kvt_PtpStreamDelayAsymmetrySet(kvt_PtpStreamHandleT streamHandle, const kvt_TimeIntervalT *ingressDelay,
                                           const kvt_TimeIntervalT *egressDelay);
kvt_StatusE kvt_PtpStreamDelayAsymmetryNsSet(kvt_PtpStreamHandleT streamHandle, kvt_BooleanE isIngress, int32_t ns);
/* The grant table entry of the stream's far end grants the messageType. */
kvt_StatusE kvt_PtpStreamGrantMsgTypeAllow(kvt_PtpStreamHandleT streamHandle, uint32_t messageType);

/* ---- Message intervals ---------------------------------------------------------------------- */

/* The interval of a negotiable messageType (Sync, Announce, Delay_Resp for
 * Delay_Req, Pdelay_Resp for Pdelay_Req), after the profile's check. A
 * unicast stream of a negotiating port asks its master for it (a new
 * REQUEST); another stream takes it at once, its timers evaluated again
 * (Announce also sets the clock timers up again). */
kvt_StatusE kvt_PtpStreamLogIntervalSet(kvt_PtpStreamHandleT streamHandle, uint32_t messageType, int8_t interval);
kvt_StatusE kvt_PtpStreamLogAnnounceIntervalSet(kvt_PtpStreamHandleT streamHandle, int8_t logAnnounceInterval);
kvt_StatusE kvt_PtpStreamLogMinPdelayReqIntervalSet(kvt_PtpStreamHandleT streamHandle, int8_t logMinPdelayReqInterval);

/* ---- Unicast negotiation of the slave side ------------------------------------------------ */

/* The renewal window of the stream's RX contracts: the port must negotiate
 * (KVT_PARAMETER_INVALID, "Unicast negotiation not enabled for this
 * stream/port."), and renewSecs lie within 2 .. the smallest requested
 * duration - 5. */
kvt_StatusE kvt_PtpStreamUniNegRenewSet(kvt_PtpStreamHandleT streamHandle, uint32_t renewSecs);
/* The renewal window that a query interval gives: the seconds part of
 * 3 x 2^logQueryInterval (INT32_MAX above 2^28). */
int32_t kvt_PtpStreamRenewalWindowDerive(int8_t logQueryInterval);
/* The check alone, and the setting, on a stream whose clock mutex is held. */
kvt_StatusE kvt_PtpStreamUniNegRenewCheck(const kvt_PtpStreamS *pStream, uint32_t renewSecs);
kvt_StatusE kvt_PtpStreamUniNegRenewApply(kvt_PtpStreamS *pStream, uint32_t renewSecs);


/* ---- Contracts ---------------------------------------------------------------------------------- */

/* A contract asked for: logInterMessagePeriod 0, durationSec 300 by default. */
struct kvt_PtpContractS {
    int8_t logInterMessagePeriod;
    uint32_t durationSec;
};
kvt_StatusE kvt_PtpContractStructInit(kvt_PtpContractS *pContract);

/* One contract of a stream as it stands. */
struct kvt_PtpContractStatusS {
    int8_t logInterMessagePeriod;
    uint32_t durationSec;
    uint32_t remainingSec;
    kvt_PtpPortAddressS destAddr;
    uint16_t sequenceId;
};

/* flow of kvt_PtpContractStatusGet */
constexpr uint32_t KVT_PTP_CONTRACT_FLOW_RX = 0;
constexpr uint32_t KVT_PTP_CONTRACT_FLOW_TX = 1;

/* The stream's unicast master table entry asks for the messageType's
 * service (Delay_Resp only on an end-to-end port, Pdelay_Resp only on a
 * peer-to-peer one); with a contract whose period or duration differs the
 * RX contract asks anew. A stream without an entry: KVT_PARAMETER_INVALID. */
kvt_StatusE kvt_PtpContractRequest(kvt_PtpStreamHandleT streamHandle, uint32_t messageType,
                                   const kvt_PtpContractS *pContract);
/* The four services asked for again with that duration. */
kvt_StatusE kvt_PtpContractDurationSet(kvt_PtpStreamHandleT streamHandle, uint32_t durationSec);
/* The entry stops asking for the service; a contract the stream only
 * grants goes CANCELLING. */
kvt_StatusE kvt_PtpContractRxCancel(kvt_PtpStreamHandleT streamHandle, uint32_t messageType);
/* The port's stream of that far end cancels; without one a CANCEL is sent
 * to the address through the clock task. */
kvt_StatusE kvt_PtpContractCancelByAddr(kvt_PtpPortHandleT portHandle, uint32_t messageType,
                                        const kvt_PtpPortAddressS *pDestAddr);
kvt_StatusE kvt_PtpContractTxIdleSet(kvt_PtpStreamHandleT streamHandle, uint32_t messageType);
kvt_StatusE kvt_PtpContractTxCancel(kvt_PtpStreamHandleT streamHandle, uint32_t messageType);
/* flow KVT_PTP_CONTRACT_FLOW_RX or _TX (above: KVT_PARAMETER_INVALID). */
kvt_StatusE kvt_PtpContractStatusGet(kvt_PtpStreamHandleT streamHandle, uint32_t messageType, uint32_t flow,
                                     kvt_PtpContractStatusS *pStatus);
/* A granted contract taken over (for example from a protection peer): the
 * port's stream of status->destAddr (made when missing) grants the
 * messageType with the status's period, duration, remaining seconds and
 * sequenceId. *pStreamHandle (when given) = that stream. */
kvt_StatusE kvt_PtpContractTxStatusSet(kvt_PtpPortHandleT portHandle, uint32_t messageType,
                                       const kvt_PtpContractStatusS *pStatus, uint32_t *pStreamHandle);

#endif
