/* What a stream keeps of its recent past, read by the diagnostics: the
 * state-change history (newest first), the time-stamp records of an event
 * message type, and the last received or sent message of a type. Each read
 * copies under the stream's clock mutex. */
#ifndef KVT_PTP_STREAM_RECORDS_H
#define KVT_PTP_STREAM_RECORDS_H

#include <cstdint>

#include "kvt_PtpClock.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpStream.h"
#include "kvt_Status.h"

/* Runs fn(stream) with the mutex of the stream's clock taken
 * (kvt_PtpStreamLockByHandle) and gives it back with fn's status; a handle
 * without a stream is a bad parameter here (KVT_PARAMETER_INVALID). */
template <class Fn>
kvt_StatusE kvt_PtpStreamWithMutex(kvt_PtpStreamHandleT streamHandle, Fn fn)
{
    kvt_PtpStreamS *stream = nullptr;
    const kvt_StatusE status = kvt_PtpStreamLockByHandle(streamHandle, &stream);
    if (status != KVT_OK)
        return status == KVT_TABLE_ENTRY_NOT_FOUND ? KVT_PARAMETER_INVALID : status;
    return kvt_PtpClockMutexGive(stream->port->clock, fn(*stream));
}

/* One state change of a stream as handed out: old and new state, the
 * monotonic OS time, the reason, the clock task message being handled and
 * the last received message type (action texts; "" when none). */
struct kvt_PtpStreamLogRecordS {
    uint32_t prevState;
    uint32_t newState;
    uint32_t seconds;
    uint32_t nanoseconds;
    const char *reason;
    const char *action;
    const char *action2;
};

/* Up to *count (at most 20) of the newest records, newest first, while the
 * ring's records are in use; *count = the records copied; *total (when not
 * NULL) = the stream's count of state changes. 2003 for NULL records or
 * count, 2002 for no stream. */
kvt_StatusE kvt_PtpStreamLogRingGet(kvt_PtpStreamHandleT streamHandle, kvt_PtpStreamLogRecordS *records,
                                    uint32_t *count, uint32_t *total);

/* The time-stamp records of event message type kind (0..3) into records of
 * *length bytes (88 each): *length = the bytes copied; 2007 when the ring
 * holds more than fits (the first records copied); *lastIndex (when not
 * NULL) = the index of the latest record. 2003 NULL records or length, 2002
 * kind above 3 or no stream. */
kvt_StatusE kvt_PtpStreamTsRecordGet(kvt_PtpStreamHandleT streamHandle, uint32_t kind, kvt_PtpTsRecordS *records,
                                     uint32_t *length, uint16_t *lastIndex);

/* The last message of messageType (0..13): direction 1 the received one as
 * it was unpacked, else the first 64 bytes of the sent one unpacked (that
 * unpack's status). 2003 NULL out, 2002 messageType above 13 or no stream. */
kvt_StatusE kvt_PtpStreamLastMsgGet(kvt_PtpStreamHandleT streamHandle, uint32_t direction, uint32_t messageType,
                                    kvt_PtpV2MsgS *pMsg);

#endif
