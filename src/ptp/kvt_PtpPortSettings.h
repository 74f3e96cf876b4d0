/* Settings of a port after its creation: delay and rate-ratio settings,
 * masterOnly, faults, the unicast service switches, the virtual port's
 * record (read, replaced, its PTSF flag) and the port lookups.
 *
 * Every handle operation resolves the port as kvt_PtpPortDataGet does
 * (KVT_PARAMETER_INVALID for a handle above 3 or an empty slot) and works
 * under the clock mutex of the port's clock. A handle that holds an
 * ordinary port gives KVT_PARAMETER_INVALID ("<operation>: portHandle=%u
 * not Virtual Port"). */
#ifndef KVT_PTP_PORT_SETTINGS_H
#define KVT_PTP_PORT_SETTINGS_H

#include "kvt_PtpClock.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpTime.h"
#include "kvt_PtpAddr.h"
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

/* ---- Data and delay settings ------------------------------------------------------------------ */

kvt_StatusE kvt_PtpPortPdRespTxMethodSet(kvt_PtpPortHandleT portHandle, uint32_t pdRespTxMethod);
kvt_StatusE kvt_PtpPortPeerMeanPathDelayGet(kvt_PtpPortHandleT portHandle, kvt_TimeIntervalT *peerMeanPathDelay);
kvt_StatusE kvt_PtpPortRateRatioEnabledGet(kvt_PtpPortHandleT portHandle, uint32_t *pRateRatioEnabled);
kvt_StatusE kvt_PtpPortRateRatioEnabledSet(kvt_PtpPortHandleT portHandle, kvt_BooleanE rateRatioEnabled);
kvt_StatusE kvt_PtpPortNumRateRatioPktsGet(kvt_PtpPortHandleT portHandle, uint32_t *pNumRateRatioPkts);
/* 1, 2, 4, 8 or 16, and at most the smallest numTsRecords of the port's
 * streams (KVT_PARAMETER_INVALID). */
kvt_StatusE kvt_PtpPortNumRateRatioPktsSet(kvt_PtpPortHandleT portHandle, uint32_t numRateRatioPkts);
kvt_StatusE kvt_PtpPortPassThroughEnSet(kvt_PtpPortHandleT portHandle, kvt_BooleanE passThroughEn);
/* The profile may refuse or adjust the value; on success a best-master
 * update is asked for. */
kvt_StatusE kvt_PtpPortMasterOnlySet(kvt_PtpPortHandleT portHandle, kvt_BooleanE bMasterOnly);

/* The port's neighbour rate ratio record (802.1AS). */
kvt_StatusE kvt_PtpPortNeighborRateRatioGet(kvt_PtpPortHandleT portHandle, kvt_PtpPortRateRatioS *pNeighborRateRatio);
/* 802.1AS only (another profile: KVT_INVALID_OPERATION): the neighbour
 * propagation delay above which the port is not asCapable, in ns. */
kvt_StatusE kvt_PtpPortNeighborPropDelayThreshSet(kvt_PtpPortHandleT portHandle, uint32_t delayNs);
kvt_StatusE kvt_PtpPortNeighborPropDelayThreshGet(kvt_PtpPortHandleT portHandle, uint32_t *pDelayNs);

/* ---- Faults ------------------------------------------------------------------------------------- */

/* The port goes FAULTY with fault type 9 ("User Forced Port into Faulty"). */
kvt_StatusE kvt_PtpPortFaultForce(kvt_PtpPortHandleT portHandle);
/* A FAULTY port goes INITIALIZING; any other state is left. */
kvt_StatusE kvt_PtpPortFaultClear(kvt_PtpPortHandleT portHandle);
kvt_StatusE kvt_PtpPortLastFaultTypeGet(kvt_PtpPortHandleT portHandle, uint32_t *pLastFaultType);
kvt_StatusE kvt_PtpPortLastTxErrorGet(kvt_PtpPortHandleT portHandle, uint32_t *pLastTxError);
kvt_StatusE kvt_PtpPortFaultCounterGet(kvt_PtpPortHandleT portHandle, uint32_t *pFaultCounter);

/* ---- Unicast negotiation service ------------------------------------------------------------------ */

kvt_StatusE kvt_PtpPortStackedTlvEnSet(kvt_PtpPortHandleT portHandle, kvt_BooleanE stackedTlvEn);
/* The profile may refuse or adjust the value; defaultGrant follows as its inverse. */
kvt_StatusE kvt_PtpPortDenyServiceRequestsSet(kvt_PtpPortHandleT portHandle, kvt_BooleanE bDenyServiceRequest);
/* Deprecated form: kvt_PtpPortDenyServiceRequestsSet(handle, !flag). */
kvt_StatusE kvt_PtpGrantDefaultSet(kvt_PtpPortHandleT portHandle, kvt_BooleanE flag);

/* Packets per second the port grants of messageType 0-3 or 8-13 (others:
 * KVT_PARAMETER_INVALID, "Invalid msgType=%d"). */
kvt_StatusE kvt_PtpPortTotalPpsLimitSet(kvt_PtpPortHandleT portHandle, uint32_t messageType, uint32_t limit);
/* Packets per second granted on the port at the messageType positions of
 * Sync, Announce, Delay_Resp and Pdelay_Resp (the others 0); a port
 * without unicast negotiation: KVT_NOT_SUPPORTED. */
kvt_StatusE kvt_PtpPortTotalPpsGet(kvt_PtpPortHandleT portHandle, uint32_t pTotal[KVT_PTP_NUM_MSG_TYPES]);

/* The service limits of one negotiable messageType (Sync, Announce,
 * Delay_Resp, Pdelay_Resp; another type: KVT_PARAMETER_INVALID), applied
 * by the grant decision from the next request on: contracts granted now,
 * the most contracts, the longest duration (10..1000 s; outside that a
 * strict clock refuses, another stores it with a trace) and the smallest
 * log2 interval. */
kvt_StatusE kvt_PtpPortContractCountGet(kvt_PtpPortHandleT portHandle, uint32_t messageType, uint32_t *count);
kvt_StatusE kvt_PtpPortContractLimitGet(kvt_PtpPortHandleT portHandle, uint32_t messageType, uint32_t *limit);
kvt_StatusE kvt_PtpPortContractLimitSet(kvt_PtpPortHandleT portHandle, uint32_t messageType, uint32_t limit);
kvt_StatusE kvt_PtpPortContractDurationMaxGet(kvt_PtpPortHandleT portHandle, uint32_t messageType,
                                              uint32_t *durationMax);
kvt_StatusE kvt_PtpPortContractDurationMaxSet(kvt_PtpPortHandleT portHandle, uint32_t messageType,
                                              uint32_t durationMax);
kvt_StatusE kvt_PtpPortContractIntervalMinGet(kvt_PtpPortHandleT portHandle, uint32_t messageType,
                                              int8_t *intervalMin);
kvt_StatusE kvt_PtpPortContractIntervalMinSet(kvt_PtpPortHandleT portHandle, uint32_t messageType,
                                              int8_t intervalMin);

/* The grant table: per far-end address the message types granted to it
 * whatever denyServiceRequests says. StructInit clears the record with no
 * address (networkProtocol 0xFFFE). Set finds or adds the address's entry
 * (a full table: KVT_TABLE_FULL); Get copies it (none:
 * KVT_TABLE_ENTRY_NOT_FOUND); Remove and Clear answer KVT_OK whether or
 * not there was an entry. */
kvt_StatusE kvt_PtpGrantConfigStructInit(kvt_PtpGrantConfigS *pConfig);
kvt_StatusE kvt_PtpGrantConfigSet(kvt_PtpPortHandleT portHandle, const kvt_PtpGrantConfigS *pConfig);
kvt_StatusE kvt_PtpGrantConfigGet(kvt_PtpPortHandleT portHandle, const kvt_PtpPortAddressS *pAddress,
                                  kvt_PtpGrantConfigS *pConfig);
kvt_StatusE kvt_PtpGrantConfigRemove(kvt_PtpPortHandleT portHandle, const kvt_PtpPortAddressS *pAddress);
kvt_StatusE kvt_PtpGrantConfigClear(kvt_PtpPortHandleT portHandle);

/* ---- Unicast master table ---------------------------------------------------------------------------- */

/* -10..10 (else KVT_PARAMETER_INVALID); the port needs its unicast master
 * table and the profile may refuse or adjust the interval. Every stream's
 * renewal window is checked against 3 x 2^interval first (the first that
 * fails is returned and nothing changes); then the table's interval is set
 * and the running query timers start again with it. */
kvt_StatusE kvt_PtpPortLogQueryIntervalSet(kvt_PtpPortHandleT portHandle, int8_t logQueryInterval);

/* ---- Lookups ------------------------------------------------------------------------------------------ */

/* As kvt_PtpPortDataGet; a port of a clock of another profile is still
 * returned, with KVT_NOT_SUPPORTED. */
kvt_StatusE kvt_PtpPortDataGetForProfile(kvt_PtpPortHandleT portHandle, kvt_PtpProfileE profile, kvt_PtpPortS **ppPort);
/* (kvt_PtpPortFindByNumber is in kvt_PtpClockDs.h.) */
/* By port identity: a wildcard clockIdentity or portNumber 0xFFFE finds
 * nothing; portNumber 0 or 0xFFFF matches the clockIdentity alone. Clock
 * mutex held. */
kvt_StatusE kvt_PtpPortFindByIdentity(const kvt_PtpPortIdentityS *pPortIdentity, kvt_PtpPortS **portData);

#endif
