/*
 * Copies out what a stream keeps of its recent past: its state changes, its time-stamp records and
 * its last messages. Each call checks its pointers first, then does the copying in a lambda that
 * kvt_PtpStreamWithMutex runs with the clock's mutex held. The caller gets its own copies, except
 * for the texts of a state change, which are the pointers the stream holds.
 */
#include "kvt_PtpStreamRecords.h"

#include <cstring>

#include "kvt_Error.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpTsRec.h"

namespace {

/* Runs f on the stream under its clock's mutex; an empty slot is a bad
 * parameter. */

const char *text(const char *s)
{
    return s != nullptr ? s : "";
}

} // namespace

kvt_StatusE kvt_PtpStreamLogRingGet(kvt_PtpStreamHandleT streamHandle, kvt_PtpStreamLogRecordS *records,
                                    uint32_t *count, uint32_t *total)
{
    if (records == nullptr || count == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    if (*count > KVT_PTP_STREAM_STATE_HISTORY_LEN)
        *count = KVT_PTP_STREAM_STATE_HISTORY_LEN;
    const uint32_t wanted = *count;
    return kvt_PtpStreamWithMutex(streamHandle, [&](const kvt_PtpStreamS &s) -> kvt_StatusE {
        /* Records in use: as many as there were changes, up to the ring. */
        const uint32_t used = s.stateChangeCount < KVT_PTP_STREAM_STATE_HISTORY_LEN ? s.stateChangeCount
                                                                                   : KVT_PTP_STREAM_STATE_HISTORY_LEN;
        // The slot of the newest record. An index outside the ring falls back to slot 0, so the
        // array is not read past its end.
        uint32_t idx = s.stateHistoryIndex < KVT_PTP_STREAM_STATE_HISTORY_LEN ? s.stateHistoryIndex : 0;
        uint32_t n = 0;
        for (; n < wanted && n < used; ++n) {
            const kvt_PtpStreamStateHistoryS &h = s.stateHistory[idx];
            records[n] = {h.prevState,   h.newState,           h.time.seconds, h.time.nanoseconds,
                          text(h.reason), text(h.taskMsgName), text(h.rxMsgName)};
            // Steps back in time round the ring: with 20 slots and the newest record in slot 1,
            // the slots are read as 1, 0, 19, 18.
            idx = idx == 0 ? KVT_PTP_STREAM_STATE_HISTORY_LEN - 1 : idx - 1;
        }
        *count = n;
        if (total != nullptr)
            *total = s.stateChangeCount;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpStreamTsRecordGet(kvt_PtpStreamHandleT streamHandle, uint32_t kind, kvt_PtpTsRecordS *records,
                                     uint32_t *length, uint16_t *lastIndex)
{
    if (records == nullptr || length == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    if (kind >= KVT_PTP_NUM_EVENT_MSG_TYPES)
        return KVT_PARAMETER_INVALID;
    /* Whole records only. */
    *length -= *length % KVT_PTP_TS_RECORD_COPY_SIZE;
    // A *length of 200 has become 176 by now, room for two records of 88 bytes; anything below 88
    // has become 0.
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &s) -> kvt_StatusE {
        return kvt_PtpTsRecordTableCopy(&s, kind, records, length, lastIndex);
    });
}

kvt_StatusE kvt_PtpStreamLastMsgGet(kvt_PtpStreamHandleT streamHandle, uint32_t direction, uint32_t messageType,
                                    kvt_PtpV2MsgS *pMsg)
{
    KVT_CHECK_POINTER(pMsg);
    if (messageType >= KVT_PTP_NUM_MSG_TYPES)
        return KVT_PARAMETER_INVALID;
    return kvt_PtpStreamWithMutex(streamHandle, [&](const kvt_PtpStreamS &s) -> kvt_StatusE {
        if (direction == 1) {
            *pMsg = s.lastRxMsg[messageType];
            return KVT_OK;
        }
        *pMsg = kvt_PtpV2MsgS{};
        // Sent messages are kept packed, unlike received ones, so this direction can fail where
        // the other cannot.
        return kvt_PtpV2MsgHeaderAndBodyUnpack(s.lastTxMsg[messageType], KVT_PTP_STREAM_LAST_TX_BYTES, pMsg);
    });
}
