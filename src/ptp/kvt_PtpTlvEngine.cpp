/* The appended-TLV work bound to the clock's objects: the walks over the
 * TLVs of received messages, the clock's alternate time offset tables
 * (announced as grandmaster, learned from the grandmaster), the streams'
 * Announce propagation queues and the clock's custom handler registry.
 *
 * Everything here runs under the clock mutex: the walks and the queues in
 * the clock task, the table operations take it themselves. Every TLV is
 * read within the bytes that were received. */
#include <algorithm>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpStreamTimer.h"
#include "kvt_PtpTimer.h"
#include "kvt_PtpTlv.h"
#include "kvt_Trace.h"

namespace {

// These values select the cases of the walks below. A type that matches none of them takes the
// default path of kvt_PtpTlvAppendedHandle, which counts it and raises the event.
constexpr uint16_t TLV_ORGANIZATION_EXTENSION = 3;
constexpr uint16_t TLV_PATH_TRACE = 8;
constexpr uint16_t TLV_ALTERNATE_TIME_OFFSET = 9;
constexpr uint16_t TLV_PAD = 12;
constexpr uint16_t TLV_EXPERIMENTAL_FIRST = 0x4000; /* queued for propagation on an Announce */
constexpr uint16_t TLV_EXPERIMENTAL_LAST = 0x7FFF;
constexpr uint32_t MGMT_ACTION_RESPONSE = 2;
constexpr uint32_t MGMT_ACTION_ACKNOWLEDGE = 4;
constexpr uint32_t NO_STREAM = 0xFFFF;

// Big-endian read of one header word: bytes 0x40 0x00 give 0x4000. Two bytes must be readable at
// p, which the walks ensure by entering their loops only with at least 4 bytes left.
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

kvt_PtpPortS *portOf(const kvt_PtpStreamS *s) { return s != nullptr ? s->port : nullptr; }
// NULL when the stream, its port or the port's clock is missing, so callers need one test of the
// result to cover all three.
kvt_PtpClockS *clockOf(const kvt_PtpStreamS *s)
{
    kvt_PtpPortS *p = portOf(s);
    return p != nullptr ? p->clock : nullptr;
}
// For traces on error paths, where the stream itself may be the NULL argument: NO_STREAM is
// printed instead of dereferencing it.
uint32_t handleOf(const kvt_PtpStreamS *s) { return s != nullptr ? s->handle : NO_STREAM; }

// A slot is in use only when its keyField repeats its own index. A zeroed record therefore reads
// as present in slot 0 (0 == 0) and absent in slots 1 to 4, so emptying a slot takes more than
// clearing its bytes.
bool slotPresent(const kvt_PtpAltTimeOffsetS *table, uint32_t slot) { return table[slot].keyField == slot; }

/* Runs fn(clock) for the clock's table operations: lookup, then under the mutex. */
template <class Fn>
kvt_StatusE withClock(kvt_PtpClockHandleT clockHandle, Fn fn)
{
    return kvt_PtpClockWithMutex(clockHandle, fn);
}

/* Every stream of every port of the clock. */
template <class Fn>
void forEachStream(kvt_PtpClockS *clock, Fn fn)
{
    // The ports hang on the clock and the streams on each port, through links embedded in the
    // objects. An unlinked head ends the walk here, while for a port below it only skips that
    // port.
    kvt_DListS *ports = &clock->portList;
    if (kvt_DListIsLinked(ports) != KVT_TRUE)
        return;
    for (kvt_DListS *pl = ports->next; pl != nullptr && pl != ports; pl = pl->next) {
        kvt_PtpPortS *port = kvt_DListEntry<kvt_PtpPortS>(pl, offsetof(kvt_PtpPortS, clockLink));
        kvt_DListS *streams = &port->streamList;
        if (kvt_DListIsLinked(streams) != KVT_TRUE)
            continue;
        // The list is circular, so coming back to the head ends it. The next link is read after fn
        // returns, which means fn must not unlink or free the stream it is given.
        for (kvt_DListS *sl = streams->next; sl != nullptr && sl != streams; sl = sl->next)
            fn(kvt_DListEntry<kvt_PtpStreamS>(sl, offsetof(kvt_PtpStreamS, portLink)));
    }
}

} // namespace

/* ---- Alternate time offset tables -------------------------------------------------------------------- */

kvt_StatusE kvt_PtpTlvAltTimeOffsetEntryFind(const kvt_PtpAltTimeOffsetS *table, uint8_t keyField, uint32_t *pSlot)
{
    if (keyField > KVT_PTP_ALT_TIME_OFFSET_KEY_MAX)
        return KVT_PARAMETER_INVALID;
    // Written before the table is tested, so the caller gets the slot number even when the result
    // is KVT_INVALID_POINTER. With keyField above 4 it is left untouched.
    if (pSlot != nullptr)
        *pSlot = keyField;
    if (table == nullptr)
        return KVT_INVALID_POINTER;
    return slotPresent(table, keyField) ? KVT_TABLE_ENTRY_DUPLICATE : KVT_TABLE_ENTRY_NOT_FOUND;
}

// Stores the entry by value in the slot its keyField names, so adding the same key twice replaces
// the first record instead of failing. The arguments are checked inside the locked call, which is
// why a bad clock handle is reported ahead of a NULL entry.
kvt_StatusE kvt_PtpTlvAltTimeOffsetEntryAdd(kvt_PtpClockHandleT clockHandle, const kvt_PtpAltTimeOffsetS *entry)
{
    return withClock(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        if (entry == nullptr) {
            kvt_TraceAlways("kvt_PtpTlvAltTimeOffsetEntryAdd: altTimeS == NULL");
            return KVT_INVALID_POINTER;
        }
        if (entry->keyField > KVT_PTP_ALT_TIME_OFFSET_KEY_MAX) {
            kvt_TraceAlways("%s: Invalid keyField %d", kvt_W("kvt_PtpTlvAltTimeOffsetEntryAdd"),
                            kvt_W(static_cast<int>(entry->keyField)));
            return KVT_PARAMETER_INVALID;
        }
        const uint32_t slot = entry->keyField;
        // The presence test has to come before the store below, since afterwards the slot is
        // present in both cases and a replacement could not be told from an addition.
        kvt_TraceAlways(slotPresent(clock->altTimeOffset, slot)
                            ? "kvt_PtpTlvAltTimeOffsetEntryAdd: Record Replaced (keyField: %u)"
                            : "kvt_PtpTlvAltTimeOffsetEntryAdd: Record Added (keyField: %u)",
                        kvt_W(slot));
        // The name is cut in a local copy because the caller's entry is const. The array holds 12
        // bytes: the last one is forced to NUL, so a name without a terminator becomes 11
        // characters long, and the next test then cuts it to 10. Names of 10 characters or fewer
        // pass unchanged.
        kvt_PtpAltTimeOffsetS e = *entry;
        e.displayName[sizeof e.displayName - 1] = '\0';
        if (strnlen(e.displayName, sizeof e.displayName) > KVT_PTP_ALT_TIME_OFFSET_NAME_MAX)
            e.displayName[KVT_PTP_ALT_TIME_OFFSET_NAME_MAX] = '\0';
        clock->altTimeOffset[slot] = e;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpTlvAltTimeOffsetEntryDel(kvt_PtpClockHandleT clockHandle, uint8_t keyField)
{
    return withClock(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        if (keyField > KVT_PTP_ALT_TIME_OFFSET_KEY_MAX)
            return KVT_PARAMETER_INVALID;
        if (slotPresent(clock->altTimeOffset, keyField)) {
            kvt_TraceAlways("kvt_PtpTlvAltTimeOffsetEntryDel: Record Removed (keyField: %u)", kvt_W(keyField));
            clock->altTimeOffset[keyField] = kvt_PtpAltTimeOffsetS{};
            // The zeroed record has keyField 0, which slotPresent would take for a present entry
            // in slot 0. The unused mark is what makes the slot absent, so the two assignments
            // belong together and in this order.
            clock->altTimeOffset[keyField].keyField = KVT_PTP_ALT_TIME_OFFSET_UNUSED;
        } else {
            kvt_TraceAlways("kvt_PtpTlvAltTimeOffsetEntryDel: Entry does not exist");
        }
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpTlvAltTimeOffsetEntryEnable(kvt_PtpClockHandleT clockHandle, uint8_t keyField, uint32_t enabled)
{
    return withClock(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        if (keyField > KVT_PTP_ALT_TIME_OFFSET_KEY_MAX)
            return KVT_PARAMETER_INVALID;
        if (!slotPresent(clock->altTimeOffset, keyField)) {
            kvt_TraceAlways("kvt_PtpTlvAltTimeOffsetEntryEnable: Entry does not exist (keyField: %u)", kvt_W(keyField));
            return KVT_TABLE_ENTRY_NOT_FOUND;
        }
        kvt_TraceAlways("kvt_PtpTlvAltTimeOffsetEntryEnable: Record (keyField: %u)(enabled = %u)", kvt_W(keyField),
                        kvt_W(enabled));
        // The value is stored as given, but kvt_PtpTlvAltTimeOffsetAppend announces an entry only
        // when it equals 1. Any other value keeps the record in the table without announcing it.
        clock->altTimeOffset[keyField].enabled = enabled;
        return KVT_OK;
    });
}

// Copies the configured record out while the mutex is held, so the caller gets a consistent
// snapshot and no pointer into the table. Learned entries live in a separate table and are read
// with kvt_PtpTlvAltTimeOffsetLearnedGet.
kvt_StatusE kvt_PtpTlvAltTimeOffsetEntryGet(kvt_PtpClockHandleT clockHandle, uint8_t keyField,
                                            kvt_PtpAltTimeOffsetS *out)
{
    return withClock(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        if (keyField > KVT_PTP_ALT_TIME_OFFSET_KEY_MAX)
            return KVT_PARAMETER_INVALID;
        kvt_PtpAltTimeOffsetS *altTimeS = out;
        KVT_CHECK_POINTER(altTimeS);
        if (!slotPresent(clock->altTimeOffset, keyField))
            return KVT_TABLE_ENTRY_NOT_FOUND;
        *out = clock->altTimeOffset[keyField];
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpTlvAltTimeOffsetLearnedGet(kvt_PtpClockHandleT clockHandle, uint8_t keyField,
                                              kvt_PtpAltTimeOffsetS *out, OsTimeS *pRxTime, kvt_BooleanE clear)
{
    return withClock(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        kvt_PtpAltTimeOffsetS *altTimeS = out;
        // The pointer is tested before the keyField here, the reverse of
        // kvt_PtpTlvAltTimeOffsetEntryGet. With both arguments bad the two functions therefore
        // return different statuses.
        KVT_CHECK_POINTER(altTimeS);
        if (keyField > KVT_PTP_ALT_TIME_OFFSET_KEY_MAX)
            return KVT_PARAMETER_INVALID;
        // There is no presence test on learned slots: KVT_OK only means that the slot was read.
        // The enabled field of the copy tells whether it holds a live entry, as unpacking sets it
        // to 1 and clearing sets it to 0.
        kvt_PtpAltTimeOffsetLearnedS &l = clock->altTimeOffsetLearned[keyField];
        *out = l.entry;
        if (pRxTime != nullptr)
            *pRxTime = l.rxTime;
        // Copying and emptying happen in one hold of the mutex, so an entry learned by the clock
        // task cannot slip in between and be lost unread. The other learned slots and the
        // remembered grandmaster stay as they are.
        if (clear == KVT_TRUE)
            l = kvt_PtpAltTimeOffsetLearnedS{};
        return KVT_OK;
    });
}

kvt_BooleanE kvt_PtpTlvAltTimeOffsetLearnedFrom(const kvt_PtpClockS *clock, const kvt_PtpClockIdentityT gm)
{
    // The valid flag decides first, because the stored identity means nothing until a grandmaster
    // has been recorded, nor after it has been forgotten. A missing clock or identity also counts
    // as no match.
    if (clock == nullptr || gm == nullptr || clock->altTimeOffsetLearnedGmValid != KVT_TRUE)
        return KVT_FALSE;
    return memcmp(clock->altTimeOffsetLearnedGm, gm, KVT_PTP_CLOCK_IDENTITY_LEN) == 0 ? KVT_TRUE : KVT_FALSE;
}

void kvt_PtpTlvAltTimeOffsetLearnedClear(kvt_PtpClockS *clock, kvt_BooleanE forgetSource)
{
    if (clock == nullptr)
        return;
    // Only enabled is reset. The offsets, the name and the receive time remain in the slot and can
    // still be read, so readers must go by enabled and not by the other fields.
    for (kvt_PtpAltTimeOffsetLearnedS &l : clock->altTimeOffsetLearned)
        l.entry.enabled = 0;
    if (forgetSource == KVT_TRUE) {
        memset(clock->altTimeOffsetLearnedGm, 0, KVT_PTP_CLOCK_IDENTITY_LEN);
        clock->altTimeOffsetLearnedGmValid = KVT_FALSE;
    }
}

// Announces the configured table only, never the learned one. What was learned from a grandmaster
// travels on through the streams' propagation queues instead.
uint16_t kvt_PtpTlvAltTimeOffsetAppend(kvt_PtpStreamS *stream, uint32_t messageType, uint8_t *buf, uint32_t room)
{
    kvt_PtpClockS *clock = clockOf(stream);
    if (clock == nullptr || buf == nullptr || messageType != KVT_PTP_V2_MSG_ANNOUNCE) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 1, "kvt_PtpTlvAltTimeOffsetAppend: ERROR: ");
        return 0;
    }
    if (kvt_PtpClockIsGrandmaster(clock) != KVT_TRUE) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 4, "kvt_PtpTlvAltTimeOffsetAppend: Clock is not master, skipping");
        return 0;
    }
    uint32_t total = 0;
    for (uint32_t slot = 0; slot < KVT_PTP_ALT_TIME_OFFSET_ENTRIES; slot++) {
        const kvt_PtpAltTimeOffsetS &e = clock->altTimeOffset[slot];
        if (!slotPresent(clock->altTimeOffset, slot) || e.enabled != 1)
            continue;
        // The length depends on the name and is known only after packing, so each entry is built
        // here first. The caller's buffer then receives whole TLVs and no partial one.
        uint8_t one[KVT_PTP_ALT_TIME_OFFSET_MAX_LEN];
        const uint16_t len = kvt_PtpTlvAltTimeOffsetPack(&e, one);
        // Skips this entry but goes on with the next, since a shorter one may still fit. With room
        // 50 and entries of 30, 22 and 20 bytes, the first is stored, the second would reach 52
        // and is left out, and the third ends exactly at 50. As total never exceeds room, the
        // subtraction in the trace cannot wrap.
        if (len == 0 || total + len > room) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 1,
                         "kvt_PtpTlvAltTimeOffsetAppend: Stream %u: keyField %u (%u bytes) exceeds the TLV space left (%u)",
                         kvt_W(stream->handle), kvt_W(slot), kvt_W(len), kvt_W(room - total));
            continue;
        }
        memcpy(buf + total, one, len);
        total += len;
    }
    return static_cast<uint16_t>(total);
}

// Works in stages: unpack, compare the grandmaster with the one in parentDS, store in the learned
// table, then queue the original bytes for the clock's streams. A return of 0 means the TLV was
// not usable as such; a well-formed TLV that is merely ignored still returns its length.
uint32_t kvt_PtpTlvAltTimeOffsetHandle(kvt_PtpStreamS *stream, const kvt_PtpV2MsgS *rxMsg, const uint8_t *tlv,
                                       uint32_t size)
{
    kvt_PtpClockS *clock = clockOf(stream);
    if (clock == nullptr || rxMsg == nullptr || tlv == nullptr)
        return 0;
    if (rxMsg->header.messageType != KVT_PTP_V2_MSG_ANNOUNCE) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpTlvAltTimeOffsetHandle: ERROR : Stream %u messageType(%u) != ANNC",
                     kvt_W(stream->handle), kvt_W(rxMsg->header.messageType));
        return 0;
    }
    kvt_PtpAltTimeOffsetS e{};
    /* Every length the unpack accepts is valid, names of 0-2 characters
     * (20 and 22 bytes) included. */
    const uint32_t len = kvt_PtpTlvAltTimeOffsetUnpack(tlv, size, &e);
    if (len == 0) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpTlvAltTimeOffsetHandle: ERROR : Stream %u messageLength(%u) too small",
                     kvt_W(stream->handle), kvt_W(len));
        return len;
    }
    const uint8_t *gm = rxMsg->body.announce.grandmasterIdentity;
    // The comparison uses the grandmaster named in the Announce body, not the sender. On a
    // mismatch the TLV is neither learned nor propagated, so offsets of a grandmaster the clock
    // does not follow cannot reach its own Announces.
    if (memcmp(gm, clock->parentDS.grandmasterIdentity, KVT_PTP_CLOCK_IDENTITY_LEN) != 0)
        return len; /* an Announce of another grandmaster: not used */
    // A keyField above 4 has no slot in the learned table, so it is not stored. Control still
    // reaches the queueing below, and the TLV is passed on although this clock cannot keep it.
    if (e.keyField > KVT_PTP_ALT_TIME_OFFSET_KEY_MAX) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 2,
                     "kvt_PtpTlvAltTimeOffsetHandle: WARNING : Stream %u received keyField %u exceeds maxKey",
                     kvt_W(stream->handle), kvt_W(e.keyField));
    } else {
        // The first TLV from a new grandmaster disables what the previous one announced, so live
        // entries of two sources never mix. The clear also wipes the stored identity, which is why
        // the new one must be copied in after it.
        if (kvt_PtpTlvAltTimeOffsetLearnedFrom(clock, gm) != KVT_TRUE) {
            kvt_PtpTlvAltTimeOffsetLearnedClear(clock, KVT_TRUE);
            memcpy(clock->altTimeOffsetLearnedGm, gm, KVT_PTP_CLOCK_IDENTITY_LEN);
            clock->altTimeOffsetLearnedGmValid = KVT_TRUE;
        }
        kvt_PtpAltTimeOffsetLearnedS &l = clock->altTimeOffsetLearned[e.keyField];
        (void)osTimeGet(&l.rxTime, nullptr);
        // The unpacked entry carries enabled = 1, which makes the slot live again after a clear. A
        // repeated keyField overwrites the earlier entry, and the time taken just before is that
        // of the latest receipt.
        l.entry = e;
    }
    // Counts the TLV once as handed to propagation, however many streams accept it, even none. The
    // queue call wants the lengthField, hence the unpacked length less the 4 header bytes: a
    // 30-byte TLV is queued with lengthField 26.
    stream->counters.anncTlvIngressPropagated++;
    (void)kvt_PtpTlvAnnouncePropagateEnqueueClock(clock, tlv, TLV_ALTERNATE_TIME_OFFSET,
                                                  static_cast<uint16_t>(len - KVT_PTP_TLV_HEADER_LEN));
    return len;
}

/* ---- Propagation ------------------------------------------------------------------------------------------ */

uint16_t kvt_PtpTlvAnnouncePropagateEnqueue(kvt_PtpStreamS *stream, const uint8_t *tlv, uint16_t tlvType,
                                            uint16_t lengthField)
{
    // The sum is compared in 32 bits, so lengthField 0xFFFC gives 65536 and is refused instead of
    // wrapping to 0. A refusal here is added to the same dropped counter that the queue keeps,
    // provided there is a stream to count it on.
    if (stream == nullptr || tlv == nullptr ||
        static_cast<uint32_t>(lengthField) + KVT_PTP_TLV_HEADER_LEN > KVT_PTP_ANNC_MAX_LEN) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 1, "kvt_PtpTlvAnnouncePropagateEnqueue: ERROR: Stream %u: %p %u",
                     kvt_W(handleOf(stream)), kvt_W(static_cast<const void *>(tlv)), kvt_W(lengthField));
        if (stream != nullptr)
            stream->anncTlvQueue.dropped++;
        return 0;
    }
    return kvt_PtpTlvPropagateEnqueue(&stream->anncTlvQueue, tlv, tlvType, lengthField);
}

uint32_t kvt_PtpTlvAnnouncePropagateEnqueueClock(kvt_PtpClockS *clock, const uint8_t *tlv, uint16_t tlvType,
                                                 uint16_t lengthField)
{
    if (clock == nullptr || tlv == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 1, "kvt_PtpTlvAnnouncePropagateEnqueueClock: ERROR: ");
        return 0;
    }
    uint32_t queued = 0;
    forEachStream(clock, [&](kvt_PtpStreamS *s) {
        // Streams without a running Announce interval timer are passed over, which keeps TLVs out
        // of queues that no periodic Announce would empty. Each stream has its own copy and its
        // own limits, so one full queue does not stop the others. A result of 0 can simply mean
        // that no timer runs.
        if (kvt_PtpTimerActive(&s->timers[ANNOUNCE_INTERVAL_TIMER]) == KVT_TRUE &&
            kvt_PtpTlvAnnouncePropagateEnqueue(s, tlv, tlvType, lengthField) != 0)
            queued++;
    });
    return queued;
}

uint16_t kvt_PtpTlvAnnouncePropagateDequeueStream(kvt_PtpStreamS *stream, uint8_t *dst, uint16_t space,
                                                  kvt_BooleanE consume, uint16_t *pCount)
{
    // Cleared before the early returns, so the caller can use the count after an error or with an
    // empty queue.
    if (pCount != nullptr)
        *pCount = 0;
    if (stream == nullptr || dst == nullptr || space == 0) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 1, "kvt_PtpTlvAnnouncePropagateDequeueStream: Stream %u: ERROR: ",
                     kvt_W(handleOf(stream)));
        return 0;
    }
    kvt_PtpTlvPropagateQueueS &q = stream->anncTlvQueue;
    if (q.bytes == 0)
        return 0;
    // Only reports that the single queued TLV does not fit this time. The dequeue is still called,
    // because that is where a TLV that no Announce could carry gets discarded.
    if (q.bytes > space && q.count == 1)
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 2,
                     "kvt_PtpTlvAnnouncePropagateDequeueStream: Stream %u: TLV queue %u bytes too large for output (%u "
                     "bytes available)",
                     kvt_W(stream->handle), kvt_W(q.bytes), kvt_W(space));
    return kvt_PtpTlvPropagateDequeue(&q, dst, space, consume, pCount);
}

/* ---- Custom handlers of the clock ------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpTlvCustomHandlerSet(kvt_PtpClockHandleT clockHandle, uint16_t tlvType, uint32_t tlvId,
                                       kvt_PtpTlvCustomHandlerFnT handler)
{
    // This lookup serves only to trace an invalid handle, and its pointer is not used afterwards.
    // The registry is reached through the clock passed to the lambda, which is the one held under
    // the mutex.
    kvt_PtpClockS *clock = nullptr;
    const kvt_StatusE st = kvt_PtpClockDataGet(clockHandle, &clock);
    if (st != KVT_OK) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 1, "kvt_PtpTlvCustomHandlerSet: Invalid Clock (%d)",
                     kvt_W(static_cast<int>(clockHandle)));
        return st;
    }
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *c) {
        return kvt_PtpTlvCustomRegistrySet(&c->customTlv, tlvType, tlvId, handler);
    });
}

// Same two steps as kvt_PtpTlvCustomHandlerSet: a lookup for the trace, then the registry change
// under the mutex, so an entry cannot disappear while the clock task is dispatching a TLV to it.
kvt_StatusE kvt_PtpTlvCustomHandlerDel(kvt_PtpClockHandleT clockHandle, uint16_t tlvType, uint32_t tlvId)
{
    kvt_PtpClockS *clock = nullptr;
    const kvt_StatusE st = kvt_PtpClockDataGet(clockHandle, &clock);
    if (st != KVT_OK) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 1, "kvt_PtpTlvCustomHandlerDel: Invalid Clock (%d)",
                     kvt_W(static_cast<int>(clockHandle)));
        return st;
    }
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *c) {
        return kvt_PtpTlvCustomRegistryDel(&c->customTlv, tlvType, tlvId);
    });
}

/* ---- Walks ------------------------------------------------------------------------------------------------- */

uint16_t kvt_PtpTlvEventMsgHandle(kvt_PtpStreamS *stream, const kvt_PtpV2MsgS *rxMsg, const uint8_t *tlvArea,
                                  uint32_t size)
{
    static constexpr const char *FN = "kvt_PtpTlvEventMsgHandle";
    if (stream == nullptr || rxMsg == nullptr || tlvArea == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 1, "%s: NULL Pointer", kvt_W(FN));
        return 0;
    }
    const kvt_PtpV2MsgHeaderS &h = rxMsg->header;
    // The event messages have the lowest type values, so a single upper bound rejects every
    // general message. Those go through kvt_PtpTlvAppendedHandle.
    if (h.messageType > KVT_PTP_V2_MSG_PDELAY_RESP) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 1, "%s: Invalid messageType(%d): Only EVENT Messages permitted", kvt_W(FN),
                     kvt_W(static_cast<int>(h.messageType)));
        return 0;
    }
    const uint16_t minLen = kvt_PtpV2MsgTypeLengthGet(h.messageType);
    // A messageLength at or below the fixed length gives 0 instead of wrapping. For example, fixed
    // length 44 and messageLength 60 claim 16 bytes of TLVs; if only 12 were received, the next
    // line brings the walk down to 12.
    uint32_t appended = h.messageLength > minLen ? static_cast<uint32_t>(h.messageLength - minLen) : 0;
    appended = std::min(appended, size); /* never beyond what was received */
    kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 2, "%s: MsgType(%d) : MsgLen(%u) : Appended Bytes(%u)", kvt_W(FN),
                 kvt_W(static_cast<int>(h.messageType)), kvt_W(h.messageLength), kvt_W(appended));
    uint32_t off = 0;
    uint32_t n = 0;
    // Goes on while a full 4-byte header is left; 1 to 3 trailing bytes are ignored and not
    // counted in the result. The unsigned difference cannot wrap, because a TLV is accepted only
    // when it fits in what remains, so off never passes appended.
    while (appended - off > 3) {
        const uint8_t *tlv = tlvArea + off;
        const uint16_t type = get16(tlv);
        const uint16_t length = get16(tlv + 2);
        const uint32_t total = static_cast<uint32_t>(length) + KVT_PTP_TLV_HEADER_LEN;
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 2, "%s: Stream %u: TLV#(%u): TYPE:LENGTH (%u:%u)", kvt_W(FN),
                     kvt_W(stream->handle), kvt_W(++n), kvt_W(type), kvt_W(length));
        // Leaves before off moves, so the returned count covers only the TLVs that fit whole. The
        // rest of the area is dropped, since without a valid length there is no way to find the
        // next TLV.
        if (total > appended - off)
            break;
        // Type 0 is stepped over quietly like PAD. Custom handlers are not consulted for event
        // messages, so every other type is counted and reported, organization extensions included.
        if (type != 0 && type != TLV_PAD) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 1, "%s: Stream %u: Cannot process tlvType(%u):bytes(%u) sending unknown TLV event",
                         kvt_W(FN), kvt_W(stream->handle), kvt_W(type), kvt_W(total));
            stream->tlvNotProcessed++;
            kvt_PtpEventTlvReceived(stream->port, stream, rxMsg, tlv, length);
        }
        off += total;
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 3, "%s: Stream %u: tlvType(%u) - processed(%u):remaining(%u)", kvt_W(FN),
                     kvt_W(stream->handle), kvt_W(type), kvt_W(off), kvt_W(appended - off));
    }
    return static_cast<uint16_t>(off);
}

// Steps from TLV to TLV by the length in each header and hands each one to the code for its type.
// What that code returns never moves the walk, so a TLV that fails to unpack does not hide the
// ones after it.
uint16_t kvt_PtpTlvAppendedHandle(kvt_PtpStreamS *stream, const kvt_PtpV2MsgS *rxMsg, const uint8_t *tlvArea,
                                  uint32_t size, uint16_t maxTlvs)
{
    static constexpr const char *FN = "kvt_PtpTlvAppendedHandle";
    kvt_PtpClockS *clock = clockOf(stream);
    if (clock == nullptr || rxMsg == nullptr || tlvArea == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 1, "%s: NULL Pointer", kvt_W(FN));
        return 0;
    }
    // The result is 16 bits wide, so the area is capped to keep the final cast exact. Without the
    // cap, 65536 bytes walked would be returned as 0.
    size = std::min<uint32_t>(size, 0xFFFF);
    const kvt_PtpV2MsgHeaderS &h = rxMsg->header;
    const bool announce = h.messageType == KVT_PTP_V2_MSG_ANNOUNCE;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 2, "%s: MsgLen(%u) : Appended Bytes(%u)", kvt_W(FN), kvt_W(h.messageLength),
                 kvt_W(size));
    uint32_t off = 0;
    // n counts from 1, so maxTlvs 2 admits exactly two TLVs, and PAD uses up the limit like the
    // others. As in the event walk, size - off cannot wrap, because a TLV larger than the
    // remainder ends the loop.
    for (uint32_t n = 1; size - off > 3 && (maxTlvs == 0 || n <= maxTlvs); n++) {
        const uint8_t *tlv = tlvArea + off;
        const uint32_t remaining = size - off;
        const uint16_t type = get16(tlv);
        const uint16_t length = get16(tlv + 2);
        const uint32_t total = static_cast<uint32_t>(length) + KVT_PTP_TLV_HEADER_LEN;
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 2, "%s: TLV#(%u): TYPE:LENGTH (%u:%u)", kvt_W(FN), kvt_W(n), kvt_W(type),
                     kvt_W(length));
        if (total > remaining) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 1,
                         "Stream %u: Invalid TLV type %u length %u exceeds buffer %u bytes (processed %u TLVs %u bytes)",
                         kvt_W(stream->handle), kvt_W(type), kvt_W(length), kvt_W(remaining), kvt_W(n - 1), kvt_W(off));
            break;
        }
        // Counted only after the length check, so a TLV that runs past the buffer is not included,
        // while PAD and unknown types are.
        if (announce)
            stream->counters.anncTlvIngress++;
        switch (type) {
        case TLV_ALTERNATE_TIME_OFFSET:
            (void)kvt_PtpTlvAltTimeOffsetHandle(stream, rxMsg, tlv, total);
            break;
        case TLV_ORGANIZATION_EXTENSION: {
            kvt_BooleanE found = KVT_FALSE;
            // The handler is given no response buffer and a capacity of 0, so on this path it can
            // consume the TLV but not answer it. The byte count it returns is used for the trace
            // alone. found also stays FALSE when the TLV is too short to carry an id, and the
            // event below then reports it.
            const uint16_t done = kvt_PtpV2TlvCustomHandler(&clock->customTlv, stream->handle, rxMsg, tlv, total,
                                                            nullptr, 0, &found);
            if (found != KVT_TRUE)
                kvt_PtpEventTlvReceived(stream->port, stream, rxMsg, tlv, length);
            const uint32_t action = rxMsg->body.mgmt.actionField & 0x0Fu;
            if (h.messageType == KVT_PTP_V2_MSG_MANAGEMENT &&
                (action == MGMT_ACTION_RESPONSE || action == MGMT_ACTION_ACKNOWLEDGE))
                kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 1, "%s: VENDOR_EXT - expected to reply: action(%u):length(%u)",
                             kvt_W(FN), kvt_W(action), kvt_W(length));
            kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 2, "%s: VENDOR_EXT - tlvLen(%u), processed(%u)", kvt_W(FN), kvt_W(total),
                         kvt_W(done));
            break;
        }
        case TLV_PATH_TRACE: {
            const kvt_BooleanE support = clock->config.pathTraceEnabled;
            const kvt_BooleanE propagate = clock->config.pathTracePropagate;
            kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 2,
                         "%s: Stream %u: PATH_TRACE TLV Received, support enabled:%u, propagate enabled:%u", kvt_W(FN),
                         kvt_W(stream->handle), kvt_W(support), kvt_W(propagate));
            // The received path is queued unchanged only when this clock does not support path
            // trace itself and is configured to pass it on. With support enabled, or on a message
            // other than an Announce, the TLV is stepped over here without an event.
            if (announce && support != KVT_TRUE && propagate == KVT_TRUE) {
                stream->counters.anncTlvIngressPropagated++;
                (void)kvt_PtpTlvAnnouncePropagateEnqueueClock(clock, tlv, type, length);
            }
            break;
        }
        case TLV_PAD:
            break;
        default: {
            stream->tlvNotProcessed++;
            uint32_t propagated = 0;
            // Both ends of the range are included: 0x4000 and 0x7FFF are queued, 0x3FFF and 0x8000
            // are not. Queueing does not replace the report, so such a TLV is also counted as not
            // processed and raises the event.
            if (announce && type >= TLV_EXPERIMENTAL_FIRST && type <= TLV_EXPERIMENTAL_LAST) {
                propagated = 1;
                stream->counters.anncTlvIngressPropagated++;
                (void)kvt_PtpTlvAnnouncePropagateEnqueueClock(clock, tlv, type, length);
            }
            kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 1, "%s: Stream %u: Cannot process tlvType(%u):ignored bytes(%u), propagated(%u)",
                         kvt_W(FN), kvt_W(stream->handle), kvt_W(type), kvt_W(total), kvt_W(propagated));
            kvt_PtpEventTlvReceived(stream->port, stream, rxMsg, tlv, length);
            break;
        }
        }
        // The one place where the walk advances, shared by all the cases. It uses the length
        // checked against the remaining bytes above, so off stays within size.
        off += total;
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 3, "%s: tlvType(%u) - processed(%u):remaining(%u)", kvt_W(FN), kvt_W(type),
                     kvt_W(off), kvt_W(size - off));
    }
    return static_cast<uint16_t>(off);
}
