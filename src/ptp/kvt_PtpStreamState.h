/* Stream state machine, port operating state and the timers each stream
 * state needs.
 *
 * kvt_PtpV2ToStreamState is the one place where a stream's state is
 * written; kvt_PtpV2DoStreamState evaluates a stream after every received
 * message and once per second; kvt_PtpV2SetPortState changes a port's
 * operating state and moves its streams with it; kvt_PtpV2SetRequiredTimers
 * starts the stream timers the new state needs and stops the others.
 *
 * Everything here runs in the clock task or in an API call that holds the
 * clock mutex. */
#ifndef KVT_PTP_STREAM_STATE_H
#define KVT_PTP_STREAM_STATE_H

#include <cstdint>

#include "kvt_PtpPort.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

/* IEEE 1588 portState values. */
typedef uint32_t kvt_PtpPortStateE;
enum : kvt_PtpPortStateE {
    KVT_PTP_PORT_STATE_INITIALIZING = 1,
    KVT_PTP_PORT_STATE_FAULTY = 2,
    KVT_PTP_PORT_STATE_DISABLED = 3,
    KVT_PTP_PORT_STATE_LISTENING = 4,
    KVT_PTP_PORT_STATE_PRE_MASTER = 5,
    KVT_PTP_PORT_STATE_MASTER = 6,
    KVT_PTP_PORT_STATE_PASSIVE = 7,
    KVT_PTP_PORT_STATE_UNCALIBRATED = 8,
    KVT_PTP_PORT_STATE_SLAVE = 9,
};

/* portState of a stream state (INVALID and above: FAULTY). */
kvt_PtpPortStateE kvt_PtpStreamStateToPortState(uint32_t streamState);

/* Changes the stream's state (refused requests change nothing, silently). */
void kvt_PtpV2ToStreamState(kvt_PtpStreamStateE newState, kvt_PtpStreamS *stream, const char *reason);
void kvt_PtpV2ToStreamStateUnknown(kvt_PtpStreamStateE newState, kvt_PtpStreamS *stream);

/* Periodic evaluation of one stream. */
void kvt_PtpV2DoStreamState(kvt_PtpStreamS *stream);

/* Port operating state (kvt_PtpPortOperStateE). */
void kvt_PtpV2SetPortState(kvt_PtpPortS *port, kvt_PtpPortOperStateE state);
void kvt_PtpV2PortFaultCleared(kvt_PtpPortS *port);
/* Fault-cleared check, then the evaluation of the given stream or, for
 * NULL, of every stream of the port. */
void kvt_PtpV2PortOncePerSecond(kvt_PtpPortS *port, kvt_PtpStreamS *stream);

/* The IEEE portState the port reports. */
uint32_t kvt_GetV2PortState(kvt_PtpPortS *port);

/* Bit n = stream timer id n (kvt_PtpStreamTimerIdE). */
constexpr uint32_t kvt_PtpTimerBit(uint32_t timerId) { return 1u << timerId; }

/* The timer mask the stream's state needs (PRE_MASTER kept while it runs);
 * 0 for NULL or a stream without port. */
uint32_t kvt_PtpV2RequiredTimersGet(kvt_PtpStreamS *stream);
/* Starts the timers of the mask and stops the others. */
void kvt_PtpV2SetRequiredTimers(kvt_PtpStreamS *stream);

/* Interval getters (the intervals kvt_PtpStreamTimerStart uses). */
kvt_StatusE kvt_PtpV2AnncReceiptTimeoutGet(kvt_PtpStreamS *stream, kvt_TimeStampS *out);
kvt_StatusE kvt_PtpV2SyncIntervalGet(kvt_PtpStreamS *stream, kvt_TimeStampS *out);
kvt_StatusE kvt_PtpV2AnncIntervalGet(kvt_PtpStreamS *stream, kvt_TimeStampS *out);
kvt_StatusE kvt_PtpV2QualificationTimeoutGet(kvt_PtpStreamS *stream, kvt_TimeStampS *out);
kvt_StatusE kvt_PtpV2PreMasterTimeoutGet(kvt_PtpStreamS *stream, kvt_TimeStampS *out);
kvt_StatusE kvt_PtpV2UncalibratedTimeoutGet(kvt_PtpStreamS *stream, kvt_TimeStampS *out);
kvt_StatusE kvt_PtpV2DelayReqIntervalGet(kvt_PtpStreamS *stream, kvt_TimeStampS *out);
kvt_StatusE kvt_PtpV2PeerDelayReqIntervalGet(kvt_PtpStreamS *stream, kvt_TimeStampS *out);
kvt_StatusE kvt_PtpV2SyncReceiptTimeoutGet(kvt_PtpStreamS *stream, kvt_TimeStampS *out);

/* Zeroes the stream's offset and delay values. */
void kvt_PtpStreamInitGenericCalcValues(kvt_PtpStreamS *stream);

#endif
