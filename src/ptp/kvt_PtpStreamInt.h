/* Stream internals: the stream of a far-end address, sequenceId tracking,
 * changed message intervals, the once-per-second receive-rate and drift
 * work, the time-stamp log, the TLV settings of a stream, and the four
 * decisions that move a stream toward SLAVE, MASTER, PASSIVE or LISTENING
 * once the clock has decided its own role (S0, M1, M2, S1/M3).
 *
 * Everything runs in the clock task or under the clock mutex; the setters
 * that take a stream handle take the mutex themselves. Every messageType
 * taken from a message is range-checked before it indexes a per-type
 * record. */
#ifndef KVT_PTP_STREAM_INT_H
#define KVT_PTP_STREAM_INT_H

#include <cstdint>

#include "kvt_PtpEvent.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

struct kvt_PtpPortS;

/* ---- Lookup ----------------------------------------------------------------------------- */

/* The first stream in the port's list whose destAddr equals the address;
 * NULL when none (or a NULL argument). */
kvt_PtpStreamS *kvt_PtpPortStreamFindByAddr(kvt_PtpPortS *port, const kvt_PtpPortAddressS *address);

/* The port's own streams first, then those of every other port of the
 * clock with the same localAddr. None: traced, NULL. */
kvt_PtpStreamS *kvt_PtpClockStreamFindByAddr(kvt_PtpPortS *port, const kvt_PtpPortAddressS *address);

/* ---- Sequence ids and intervals ------------------------------------------------------------ */

/* Lost-message accounting of an accepted message. A sequenceId equal to the
 * last, or behind it (a late or repeated message: a forward gap of 32768 or
 * more), counts nothing and keeps the last sequenceId. */
void kvt_PtpStreamSeqIdCheck(kvt_PtpStreamS *stream, const kvt_PtpV2MsgS *msg);

/* Records the far end's interval of a type (0..13; others ignored); a change
 * from a reported value is traced and raised as event 13. */
void kvt_PtpStreamIntervalUpdate(kvt_PtpStreamS *stream, uint32_t messageType, int8_t interval);

/* A granted interval: Sync, Pdelay_Resp (3), Delay_Resp (9), Announce. */
kvt_PtpStreamS *kvt_PtpStreamGrantedIntervalSet(kvt_PtpStreamS *stream, uint32_t messageType, int8_t interval);

/* ---- Once per second ----------------------------------------------------------------------- */

/* Eight-second receive-rate window; event 11 for a too low rate. KVT_OK. */
kvt_StatusE kvt_PtpStreamRxRateCheck(kvt_PtpStreamS *stream);

/* Telecom loss time-outs (G.8265.1, G.8275.2 unicast master table streams). */
void kvt_PtpStreamPtsfCheck(kvt_PtpStreamS *stream);

/* Drift of the offset from master in ns per second (0x7FFFFFFF unknown). */
void kvt_PtpStreamDriftUpdate(kvt_PtpStreamS *stream);
constexpr int32_t KVT_PTP_STREAM_DRIFT_UNKNOWN = 0x7FFFFFFF;
int32_t kvt_PtpStreamDriftGet(const kvt_PtpStreamS *stream);

/* The stream's once-per-second checks: rate window, PTSF loss, drift. */
void kvt_PtpStreamOncePerSecond(kvt_PtpStreamS *stream);

/* Clears the stream's PTSF flags 1, 3, 4, 5-19 and 43-46. */
void kvt_PtpStreamPtsfFlagsClear(kvt_PtpStreamS *stream);

/* ---- Time-stamp log ------------------------------------------------------------------------ */

struct kvt_PtpTsLogRecordS {
    uint8_t syncPair; /* 1 Sync pair, 0 Delay pair */
    uint16_t sequenceId;
    uint32_t streamHandle;
    kvt_U64S txTsSeconds;
    kvt_U64S rxTsSeconds;
    kvt_U64S correctionField;
    uint32_t txTsNanoseconds;
    uint32_t rxTsNanoseconds;
};
typedef void (*kvt_PtpTsLogRecordFnT)(const kvt_PtpTsLogRecordS *record);

struct kvt_PtpTsLogConfigS {
    uint32_t durationSec;            /* 0xFFFFFFFF no end; 0 stop */
    kvt_PtpTsLogRecordFnT callback;  /* NULL */
};
constexpr uint32_t KVT_PTP_TS_LOG_FOREVER = 0xFFFFFFFFu;

kvt_StatusE kvt_PtpTsLogConfigStructInit(kvt_PtpTsLogConfigS *pConfig);
kvt_StatusE kvt_PtpTsLogConfigSet(kvt_PtpStreamHandleT streamHandle, const kvt_PtpTsLogConfigS *pConfig);
/* After each event 10: the record to the logging callback while the
 * stream's logging seconds last (the ONE_SEC timer counts them down). */
void kvt_PtpStreamTsCallbackInvoke(kvt_PtpStreamS *stream, const kvt_PtpEventServoDataS *servo);

/* ---- TLV settings -------------------------------------------------------------------------- */
kvt_StatusE kvt_PtpStreamProfileTlvRequiredSet(kvt_PtpStreamHandleT streamHandle, uint32_t required, uint32_t append);
kvt_StatusE kvt_PtpStreamTlvAppendProcessSet(kvt_PtpStreamHandleT streamHandle, uint32_t tlvAppend,
                                             uint32_t tlvProcess);

/* ---- Stream-state decisions ------------------------------------------------------------------ */
void kvt_PtpStreamStateToS0(kvt_PtpStreamS *stream, kvt_PtpStreamS *best);
void kvt_PtpStreamStateToM1(kvt_PtpStreamS *stream, kvt_PtpStreamS *best);
void kvt_PtpStreamStateToM2(kvt_PtpStreamS *stream);
void kvt_PtpStreamStateToM3(kvt_PtpStreamS *stream, kvt_PtpStreamS *best);

#endif
