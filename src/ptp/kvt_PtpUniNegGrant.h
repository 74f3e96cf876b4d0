/* The master side of unicast negotiation: the answer to a
 * REQUEST_UNICAST_TRANSMISSION TLV. Each request is answered by a GRANT
 * with the requested duration when it passes every configured limit, with
 * duration 0 (a denial) otherwise. The checks run in a fixed order: the
 * port and clock packet-rate limits (arithmetic saturates, whatever period
 * the wire carries), deny-service and the grant table, the acceptable slave
 * table, the port and clock contract counts, the duration and the interval.
 *
 * Negotiation cannot exhaust the engine: a requester without a stream gets
 * one only while the port's count of negotiated streams is below its
 * limit, while streams are created no faster than the port's creation rate
 * allows, and while the node keeps its reserved stream handles free for
 * configured streams; a request refused by the acceptable slave table or
 * by these limits creates nothing and is answered with a denial. A
 * negotiated stream whose contracts have all ended is reclaimed before a
 * new one is refused for room.
 *
 * Runs in the clock task with the clock mutex held. */
#ifndef KVT_PTP_UNI_NEG_GRANT_H
#define KVT_PTP_UNI_NEG_GRANT_H

#include <cstdint>

#include "kvt_PtpClockTask.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpUniNegTlv.h"
#include "kvt_Status.h"

struct kvt_PtpClockS;
struct kvt_PtpPortS;

/* Codes of event 1 (kvt_PtpEventUnicastRequest). */
constexpr uint32_t KVT_PTP_UNI_NEG_EVENT_LIMIT = 0;
constexpr uint32_t KVT_PTP_UNI_NEG_EVENT_DURATION = 1;
constexpr uint32_t KVT_PTP_UNI_NEG_EVENT_DENY_SERVICE = 2;
constexpr uint32_t KVT_PTP_UNI_NEG_EVENT_GRANT_TABLE = 3;
constexpr uint32_t KVT_PTP_UNI_NEG_EVENT_CONTRACTS = 4;
constexpr uint32_t KVT_PTP_UNI_NEG_EVENT_OWN_REQUEST_DENIED = 5;

/* The REQUEST row of the dispatch. The answer (a GRANT, possibly with
 * duration 0) is left in response; KVT_INVALID_OPERATION (no answer) when
 * the matched stream is INITIALIZING or IDLE; the failure of the stream
 * creation for a granted service. */
kvt_StatusE kvt_PtpUniNegRequestHandle(kvt_PtpTaskMsgS *rxMsg, const kvt_PtpV2SignalTlvS *request,
                                       kvt_PtpPortS *port, kvt_PtpStreamS **ppStream, kvt_PtpV2SignalTlvS *response);

/* A stream for a requester (profile stream defaults, far end = farEnd,
 * USE_BMC, unicast, stream-create event with the message's user data),
 * within the port's negotiated-stream limits. KVT_TABLE_FULL when a limit
 * refuses it. */
kvt_StatusE kvt_PtpUniNegStreamCreate(kvt_PtpPortS *port, const kvt_PtpPortAddressS *farEnd, uint32_t messageType,
                                      int8_t period, const kvt_PtpTaskMsgS *rxMsg, kvt_PtpStreamS **ppStream);

/* Slave-only clock, duration 0 or a type that cannot be negotiated:
 * KVT_PARAMETER_INVALID, *countAsRxError TRUE for the last two. */
kvt_StatusE kvt_PtpUniNegRequestValid(kvt_PtpPortS *port, uint32_t messageType, uint32_t duration,
                                      kvt_BooleanE *countAsRxError);

/* Packets per second of the granted TX contracts of an index (streams
 * other than excludedStream with seconds remaining), saturating at
 * 0xFFFFFFFF; contract counts alike. 0 for a NULL port or clock. */
uint32_t kvt_PtpV2GetMsgTypePortTotalPps(const kvt_PtpPortS *port, const kvt_PtpStreamS *excludedStream, uint32_t index);
uint32_t kvt_PtpV2GetMsgTypeClockTotalPps(const kvt_PtpClockS *clock, const kvt_PtpStreamS *excludedStream,
                                          uint32_t index);
uint32_t kvt_PtpV2GetPortContractCount(const kvt_PtpPortS *port, const kvt_PtpStreamS *excludedStream, uint32_t index);
uint32_t kvt_PtpV2GetClockContractCount(const kvt_PtpClockS *clock, const kvt_PtpStreamS *excludedStream,
                                        uint32_t index);

/* The clock's grant-count slot (KVT_PTP_UNI_NEG_GRANT_*) of a
 * negotiable messageType; KVT_PARAMETER_INVALID (traced) for another type. */
kvt_StatusE kvt_PtpUniNegGrantSlotGet(uint32_t messageType, uint32_t *pSlot);

/* Packets per second of a log interval: 2^(-period) for period 0 or below
 * (saturating at 0xFFFFFFFF), 0 for a positive period. */
uint32_t kvt_PtpUniNegPeriodToPps(int8_t period);

kvt_BooleanE kvt_PtpV2CheckPortSupportsNegotiation(const kvt_PtpPortS *port, uint32_t type);

/* The port's grant table: with an entry for the address, TRUE when the
 * messageType's bit is set; without one, TRUE unless denyServiceRequests.
 * MsgSet finds or adds the entry and sets or clears the bit (NULL when the
 * table is full). The caller holds the clock mutex. */
kvt_BooleanE kvt_PtpPortGrantTblMsgAllowed(const kvt_PtpPortS *port, const kvt_PtpPortAddressS *address,
                                           uint32_t messageType);
void *kvt_PtpPortGrantTblMsgSet(kvt_PtpPortS *port, const kvt_PtpPortAddressS *address, uint32_t messageType,
                                kvt_BooleanE set);

#endif
