/*
 * Reads and writes PTP type-length-value records in raw message bytes, dispatches management and
 * organization-extension records to registered handlers, and keeps a byte queue of records to be
 * carried in Announce messages. Fields go through big-endian byte helpers, and fittingLength is
 * the shared bounds test, giving 0 for a record that runs past its area. A handler is registered
 * under a type and id; for a received record the same pair is read from its bytes and looked up.
 * The registry and the queue belong to the caller and no lock is taken here, so callers must
 * serialize access to them.
 */
#include "kvt_PtpTlv.h"

#include <cstring>

#include "kvt_Trace.h"

namespace {

// Built from single bytes, so the result depends on neither host byte order nor alignment: 0x01,
// 0x02 gives 0x0102. The caller guarantees two readable bytes.
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t *p)
{
    // Each byte is widened before its shift; a byte of 0x80 or more shifted by 24 as a plain int
    // would reach the sign bit.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t *p, uint32_t v)
{
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}

constexpr uint16_t TLV_TYPE_MANAGEMENT = 1;
constexpr uint16_t TLV_TYPE_ORGANIZATION_EXTENSION = 3;
constexpr uint16_t TLV_TYPE_PATH_TRACE = 8;
constexpr uint16_t TLV_TYPE_ALTERNATE_TIME_OFFSET = 9;
// lengthField counts only the bytes after the 4-byte header: 3 of OUI and 3 of subtype.
constexpr uint16_t ORG_HEADER_MIN_LENGTH = 6;

/* Total length (header included) of the TLV at tlv when it fits in size
 * bytes, else 0. */
uint32_t fittingLength(const uint8_t *tlv, uint32_t size)
{
    if (size < KVT_PTP_TLV_HEADER_LEN)
        return 0;
    // Added in 32 bits: a lengthField of 0xFFFF gives 65539, where a 16-bit sum would wrap to 3
    // and seem to fit.
    const uint32_t total = static_cast<uint32_t>(get16(tlv + 2)) + KVT_PTP_TLV_HEADER_LEN;
    // A fitting TLV is at least a header long, so 0 can only mean failure.
    return total <= size ? total : 0;
}

} // namespace

/* ---- Helpers ------------------------------------------------------------------------------------------ */

void kvt_PtpTlvTypeLengthGet(const uint8_t *tlv, uint16_t *pTlvType, uint16_t *pLengthField)
{
    // On NULL the outputs stay unwritten. There is no size argument: the caller must know that
    // four bytes are readable.
    if (tlv == nullptr)
        return;
    if (pTlvType != nullptr)
        *pTlvType = get16(tlv);
    if (pLengthField != nullptr)
        *pLengthField = get16(tlv + 2);
}

uint16_t kvt_PtpTlvTypeSet(uint16_t tlvType, uint8_t *buf)
{
    put16(buf, tlvType);
    return 2;
}

// buf is the start of the TLV, as for kvt_PtpTlvTypeSet. Advancing it by that function's return
// value first would put the length at offset 4.
uint16_t kvt_PtpTlvLengthSet(uint16_t lengthField, uint8_t *buf)
{
    put16(buf + 2, lengthField);
    return 2;
}

// The length written covers the OUI and subtype alone. A caller that appends data must set it
// again with kvt_PtpTlvLengthSet: 10 data bytes make it 16.
uint16_t kvt_PtpTlvOrganizationHeaderPack(const uint8_t oui[3], const uint8_t subType[3], uint8_t *buf)
{
    put16(buf, TLV_TYPE_ORGANIZATION_EXTENSION);
    put16(buf + 2, ORG_HEADER_MIN_LENGTH);
    memcpy(buf + 4, oui, 3);
    memcpy(buf + 7, subType, 3);
    return KVT_PTP_TLV_ORG_HEADER_LEN;
}

// Returns the length of the whole TLV, data after the subtype included, so a caller can step over
// it: lengthField 16 gives 20. On failure it returns 0 and leaves oui and subType unwritten.
uint32_t kvt_PtpTlvOrganizationHeaderUnpack(const uint8_t *tlv, uint32_t size, uint8_t oui[3], uint8_t subType[3])
{
    if (tlv == nullptr || size < KVT_PTP_TLV_HEADER_LEN)
        return 0;
    const uint16_t type = get16(tlv);
    const uint16_t length = get16(tlv + 2);
    if (type != TLV_TYPE_ORGANIZATION_EXTENSION) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 4, "kvt_PtpTlvOrganizationHeaderUnpack: Invalid tlvType (%u)", kvt_W(type));
        return 0;
    }
    // A lengthField below 6 would let the copies below read bytes that belong to the next TLV.
    if (length < ORG_HEADER_MIN_LENGTH || fittingLength(tlv, size) == 0) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 4, "kvt_PtpTlvOrganizationHeaderUnpack: Invalid length (%u)", kvt_W(length));
        return 0;
    }
    memcpy(oui, tlv + 4, 3);
    memcpy(subType, tlv + 7, 3);
    return static_cast<uint32_t>(length) + KVT_PTP_TLV_HEADER_LEN;
}

// The first byte becomes the most significant: 0x01, 0x02, 0x03 gives 0x010203. Returns the number
// of bytes consumed.
uint16_t kvt_PtpTlvOuiToInt(const uint8_t bytes[3], uint32_t *value)
{
    *value = static_cast<uint32_t>(bytes[0]) << 16 | static_cast<uint32_t>(bytes[1]) << 8 | bytes[2];
    return 3;
}

// Gives the first match. *pTlv points into area, so it is valid only as long as that buffer is.
kvt_StatusE kvt_PtpTlvFindByType(const uint8_t *area, uint32_t size, uint16_t tlvType, const uint8_t **pTlv)
{
    if (area == nullptr || pTlv == nullptr)
        return KVT_INVALID_POINTER;
    *pTlv = nullptr;
    if (size < KVT_PTP_TLV_HEADER_LEN)
        return KVT_PARAMETER_INVALID;
    /* 32-bit offsets: a lengthField of 0xFFFC cannot wrap the walk back. */
    uint32_t off = 0;
    // off grows only by lengths that fitted in the rest, so size - off cannot go below zero. A
    // tail shorter than a header ends the walk.
    while (size - off >= KVT_PTP_TLV_HEADER_LEN) {
        const uint32_t total = fittingLength(area + off, size - off);
        if (total == 0)
            return KVT_TABLE_ENTRY_NOT_FOUND; /* runs past the area: nothing after it is trusted */
        // Compared only after the fit test, so a TLV handed out lies wholly inside area.
        if (get16(area + off) == tlvType) {
            *pTlv = area + off;
            return KVT_OK;
        }
        // total includes the header, so even a TLV with lengthField 0 moves the walk forward.
        off += total;
    }
    return KVT_TABLE_ENTRY_NOT_FOUND;
}

// Searches the identities of a path trace TLV for clockIdentity and copies none of them. *pIndex
// is the zero-based position of the first match and is written only on KVT_TRUE.
kvt_BooleanE kvt_PtpTlvPathTraceCopy(const uint8_t *tlv, uint32_t maxBytes, const kvt_PtpClockIdentityT clockIdentity,
                                     uint16_t *pIndex)
{
    if (tlv == nullptr || clockIdentity == nullptr || maxBytes < KVT_PTP_TLV_HEADER_LEN ||
        get16(tlv) != TLV_TYPE_PATH_TRACE)
        return KVT_FALSE;
    uint32_t length = get16(tlv + 2);
    // A TLV longer than maxBytes is not refused: the search covers the part that lies within the
    // limit.
    if (length > maxBytes - KVT_PTP_TLV_HEADER_LEN)
        length = maxBytes - KVT_PTP_TLV_HEADER_LEN;
    // The division leaves out an incomplete identity at the end, so memcmp stays within length.
    const uint32_t entries = length / KVT_PTP_CLOCK_IDENTITY_LEN;
    for (uint32_t i = 0; i < entries; i++) {
        if (memcmp(tlv + KVT_PTP_TLV_HEADER_LEN + i * KVT_PTP_CLOCK_IDENTITY_LEN, clockIdentity,
                   KVT_PTP_CLOCK_IDENTITY_LEN) == 0) {
            if (pIndex != nullptr)
                *pIndex = static_cast<uint16_t>(i);
            return KVT_TRUE;
        }
    }
    return KVT_FALSE;
}

/* ---- Alternate time offset ---------------------------------------------------------------------------------- */

uint16_t kvt_PtpTlvAltTimeOffsetPack(const kvt_PtpAltTimeOffsetS *entry, uint8_t *buf)
{
    // buf must have room for 20 bytes, the longest name and one pad byte, as no capacity is
    // passed. The entry's enabled flag is neither tested nor sent.
    if (entry == nullptr || buf == nullptr)
        return 0;
    // The limit also covers a displayName that fills its field without a terminator.
    const size_t nameLen = strnlen(entry->displayName, KVT_PTP_ALT_TIME_OFFSET_NAME_MAX);
    put16(buf, TLV_TYPE_ALTERNATE_TIME_OFFSET);
    buf[4] = entry->keyField;
    // The cast keeps the two's complement bits, which the unpack turns back: -1 travels as
    // 0xFFFFFFFF.
    put32(buf + 5, static_cast<uint32_t>(entry->currentOffset));
    put32(buf + 9, static_cast<uint32_t>(entry->jumpSeconds));
    put16(buf + 13, static_cast<uint16_t>(entry->timeOfNextJump.hi));
    put32(buf + 15, entry->timeOfNextJump.lo);
    buf[19] = static_cast<uint8_t>(nameLen);
    memcpy(buf + 20, entry->displayName, nameLen);
    uint16_t total = static_cast<uint16_t>(20 + nameLen);
    // Pads to an even length. A 3-character name gives 23, padded to 24, so lengthField is 20
    // while the name's length byte stays 3.
    if ((total & 1) != 0)
        buf[total++] = 0;
    put16(buf + 2, static_cast<uint16_t>(total - KVT_PTP_TLV_HEADER_LEN));
    return total;
}

uint32_t kvt_PtpTlvAltTimeOffsetUnpack(const uint8_t *tlv, uint32_t size, kvt_PtpAltTimeOffsetS *entry)
{
    if (tlv == nullptr || entry == nullptr || size < KVT_PTP_TLV_HEADER_LEN)
        return 0;
    const uint16_t type = get16(tlv);
    const uint16_t length = get16(tlv + 2);
    if (type != TLV_TYPE_ALTERNATE_TIME_OFFSET) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpTlvAltTimeOffsetUnpack: Invalid tlvType (%u)", kvt_W(type));
        return 0;
    }
    /* The fixed part and the name's length byte: lengthField 16 at least
     * (an empty name gives 16, padded to 16 as well). */
    const uint32_t total = fittingLength(tlv, size);
    // This minimum also guarantees that the name's length byte at offset 19 lies inside the TLV
    // before it is read.
    if (length < KVT_PTP_ALT_TIME_OFFSET_FIXED_LEN + 1 - KVT_PTP_TLV_HEADER_LEN || total == 0) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 4, "kvt_PtpTlvAltTimeOffsetUnpack: Invalid length (%u)", kvt_W(length));
        return 0;
    }
    const uint8_t nameLen = tlv[19];
    // The name must end within the TLV: with lengthField 20 the total is 24, so a name length of 4
    // passes and 5 is refused.
    if (20u + nameLen > total) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 4, "kvt_PtpTlvAltTimeOffsetUnpack: Invalid length (%u)", kvt_W(length));
        return 0;
    }
    // Starts zeroed, so the bytes after a short name are 0. *entry is written only once all checks
    // have passed.
    kvt_PtpAltTimeOffsetS e{};
    e.keyField = tlv[4];
    // Not a field of the TLV: a received entry counts as enabled.
    e.enabled = 1;
    e.currentOffset = static_cast<int32_t>(get32(tlv + 5));
    e.jumpSeconds = static_cast<int32_t>(get32(tlv + 9));
    e.timeOfNextJump.hi = get16(tlv + 13);
    e.timeOfNextJump.lo = get32(tlv + 15);
    // A longer name is cut, not refused. The return value is still the full TLV length, so the
    // caller's next offset stays right.
    const uint32_t kept = nameLen < KVT_PTP_ALT_TIME_OFFSET_NAME_MAX ? nameLen : KVT_PTP_ALT_TIME_OFFSET_NAME_MAX;
    memcpy(e.displayName, tlv + 20, kept);
    *entry = e;
    return total;
}

/* ---- Custom handlers ------------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpTlvCustomRegistrySet(kvt_PtpTlvCustomRegistryS *reg, uint16_t tlvType, uint32_t tlvId,
                                        kvt_PtpTlvCustomHandlerFnT handler)
{
    if (reg == nullptr || handler == nullptr)
        return KVT_INVALID_POINTER;
    // This also keeps type 0 out of the table; a slot with type and id 0 is a free one, so the
    // registry must be zeroed before first use.
    if (tlvType != TLV_TYPE_MANAGEMENT && tlvType != TLV_TYPE_ORGANIZATION_EXTENSION)
        return KVT_PARAMETER_INVALID;
    // Holds the first free slot while the scan goes on to the end: after a deletion the same key
    // may sit behind a free slot, and stopping early would store it twice.
    kvt_PtpTlvCustomEntryS *free = nullptr;
    for (uint32_t i = 0; i < KVT_PTP_TLV_CUSTOM_HANDLERS; i++) {
        kvt_PtpTlvCustomEntryS &e = reg->entry[i];
        if (e.tlvType == tlvType && e.tlvId == tlvId) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 1, "kvt_PtpTlvCustomHandlerSet: Clock(%u),Entry(%u) duplicate:: tlvType(%u),tlvId(%u)",
                         kvt_W(0), kvt_W(i), kvt_W(tlvType), kvt_W(tlvId));
            return KVT_TABLE_ENTRY_DUPLICATE;
        }
        if (free == nullptr && e.tlvType == 0 && e.tlvId == 0)
            free = &e;
    }
    if (free == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 1, "kvt_PtpTlvCustomHandlerSet: Clock(%u) Table full:: tlvType(%u),tlvId(%u)",
                     kvt_W(0), kvt_W(tlvType), kvt_W(tlvId));
        return KVT_TABLE_FULL;
    }
    *free = kvt_PtpTlvCustomEntryS{tlvType, tlvId, handler};
    kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 2, "kvt_PtpTlvCustomHandlerSet: Clock(%u),Entry(%u) Set:: tlvType(%u),tlvId(%u)",
                 kvt_W(0), kvt_W(free - reg->entry), kvt_W(tlvType), kvt_W(tlvId));
    return KVT_OK;
}

kvt_StatusE kvt_PtpTlvCustomRegistryDel(kvt_PtpTlvCustomRegistryS *reg, uint16_t tlvType, uint32_t tlvId)
{
    if (reg == nullptr)
        return KVT_INVALID_POINTER;
    for (uint32_t i = 0; i < KVT_PTP_TLV_CUSTOM_HANDLERS; i++) {
        kvt_PtpTlvCustomEntryS &e = reg->entry[i];
        // The handler test keeps a request for type 0, id 0 from matching free slots.
        if (e.tlvType == tlvType && e.tlvId == tlvId && e.handler != nullptr) {
            // Zeroing returns the slot to the state that kvt_PtpTlvCustomRegistrySet takes as
            // free.
            e = kvt_PtpTlvCustomEntryS{};
            kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 2, "kvt_PtpTlvCustomHandlerDel: Clock(%u),Entry(%u) removed:: tlvType(%u),tlvId(%u)",
                         kvt_W(0), kvt_W(i), kvt_W(tlvType), kvt_W(tlvId));
        }
    }
    // Also the result when nothing matched, so deleting a key twice is no error.
    return KVT_OK;
}

namespace {
// The result points into the registry itself and stops being valid for its key when that entry is
// deleted. Free slots are passed over by their NULL handler.
const kvt_PtpTlvCustomEntryS *customFind(const kvt_PtpTlvCustomRegistryS *reg, uint16_t tlvType, uint32_t tlvId)
{
    if (reg == nullptr)
        return nullptr;
    for (const kvt_PtpTlvCustomEntryS &e : reg->entry)
        if (e.handler != nullptr && e.tlvType == tlvType && e.tlvId == tlvId)
            return &e;
    return nullptr;
}
} // namespace

kvt_BooleanE kvt_PtpTlvCustomHandlerExists(const kvt_PtpTlvCustomRegistryS *reg, uint16_t tlvType, uint32_t tlvId)
{
    if (tlvType != TLV_TYPE_MANAGEMENT && tlvType != TLV_TYPE_ORGANIZATION_EXTENSION)
        return KVT_FALSE;
    if (customFind(reg, tlvType, tlvId) == nullptr)
        return KVT_FALSE;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 3, "      >>>> Custom Handler Found...");
    return KVT_TRUE;
}

// Extracts the registry key: the 16-bit id of a management TLV, or the 24-bit OUI of an
// organization extension. The subtype takes no part, so one handler serves all subtypes of an OUI.
// Both outputs stay unwritten on KVT_FALSE.
kvt_BooleanE kvt_PtpTlvCustomIdGet(const uint8_t *tlv, uint32_t size, uint16_t *pTlvType, uint32_t *pTlvId)
{
    if (tlv == nullptr || pTlvType == nullptr || pTlvId == nullptr || fittingLength(tlv, size) == 0)
        return KVT_FALSE;
    const uint32_t total = fittingLength(tlv, size);
    const uint16_t type = get16(tlv);
    // The minimum totals are the 4-byte header plus the id: 2 bytes here, 3 for the OUI below.
    if (type == TLV_TYPE_MANAGEMENT && total >= 6) {
        *pTlvId = get16(tlv + 4);
    } else if (type == TLV_TYPE_ORGANIZATION_EXTENSION && total >= 7) {
        kvt_PtpTlvOuiToInt(tlv + 4, pTlvId);
    } else {
        return KVT_FALSE;
    }
    *pTlvType = type;
    return KVT_TRUE;
}

uint16_t kvt_PtpV2TlvCustomHandler(const kvt_PtpTlvCustomRegistryS *reg, uint32_t streamHandle,
                                   const kvt_PtpV2MsgS *rxMsg, const uint8_t *tlv, uint32_t size, uint8_t *response,
                                   uint16_t responseCapacity, kvt_BooleanE *pFound)
{
    // Cleared before any early return. The function returns 0 when no handler ran, and a handler
    // may return 0 too, so pFound is what tells the two apart.
    if (pFound != nullptr)
        *pFound = KVT_FALSE;
    uint16_t type = 0;
    uint32_t id = 0;
    if (kvt_PtpTlvCustomIdGet(tlv, size, &type, &id) == KVT_FALSE) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 1, "kvt_PtpV2TlvCustomHandler: ERROR: tlvType(%u) not handled",
                     kvt_W(tlv != nullptr && size >= 2 ? get16(tlv) : 0));
        return 0;
    }
    kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 2, "kvt_PtpV2TlvCustomHandler: Stream(%u),tlvType(%u),tlvId(0x%X)",
                 kvt_W(streamHandle), kvt_W(type), kvt_W(id));
    const kvt_PtpTlvCustomEntryS *e = customFind(reg, type, id);
    if (e == nullptr)
        return 0;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 2, "      >>>> Custom Handler Found...");
    if (pFound != nullptr)
        *pFound = KVT_TRUE;
    /* No response area: the handler may write nothing. */
    return e->handler(streamHandle, rxMsg, tlv, response, response != nullptr ? responseCapacity : 0);
}

/* ---- Announce propagation queue ---------------------------------------------------------------------------------------- */

uint16_t kvt_PtpTlvPropagateEnqueue(kvt_PtpTlvPropagateQueueS *q, const uint8_t *tlv, uint16_t tlvType,
                                    uint16_t lengthField)
{
    // The caller must supply lengthField + 4 readable bytes, and lengthField must equal the one
    // inside the TLV: the dequeue finds record boundaries from the copied bytes. tlvType serves
    // only the traces.
    if (q == nullptr || tlv == nullptr)
        return 0;
    const uint32_t size = static_cast<uint32_t>(lengthField) + KVT_PTP_TLV_HEADER_LEN;
    /* A TLV that no Announce can carry would stay at the front for ever. */
    if (size > KVT_PTP_ANNC_TLV_ROOM) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 1, "kvt_PtpTlvAnnouncePropagateEnqueue: ERROR: TLV 0x%04x size %u bytes too large",
                     kvt_W(tlvType), kvt_W(size));
        q->dropped++;
        return 0;
    }
    // bytes is the used length of buf. A TLV that does not fit is refused whole and counted in
    // dropped, and the queue keeps what it had.
    if (size > static_cast<uint32_t>(KVT_PTP_TLV_PROPAGATE_QUEUE_LEN - q->bytes)) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 1,
                     "kvt_PtpTlvAnnouncePropagateEnqueue: ERROR out of space, could not queue TLV 0x%04x size %u bytes (remaining %u)",
                     kvt_W(tlvType), kvt_W(size), kvt_W(KVT_PTP_TLV_PROPAGATE_QUEUE_LEN - q->bytes));
        q->dropped++;
        return 0;
    }
    // Records lie back to back in arrival order with nothing between them.
    memcpy(q->buf + q->bytes, tlv, size);
    q->bytes = static_cast<uint16_t>(q->bytes + size);
    q->count++;
    return static_cast<uint16_t>(size);
}

// Copies whole TLVs from the front while they fit in space and returns the bytes copied. Without
// consume the copied records stay queued, so the next call gives them again.
uint16_t kvt_PtpTlvPropagateDequeue(kvt_PtpTlvPropagateQueueS *q, uint8_t *dst, uint16_t space, kvt_BooleanE consume,
                                    uint16_t *pCount)
{
    if (pCount != nullptr)
        *pCount = 0;
    if (q == nullptr || dst == nullptr || space == 0)
        return 0;
    uint32_t off = 0;
    uint32_t copied = 0;
    uint16_t n = 0;
    while (off + KVT_PTP_TLV_HEADER_LEN <= q->bytes) {
        const uint32_t size = fittingLength(q->buf + off, q->bytes - off);
        if (size == 0 || size > KVT_PTP_ANNC_TLV_ROOM) {
            /* Cannot happen for what the enqueue accepted; dropped rather
             * than left to jam the queue. */
            q->dropped++;
            // With an unusable length the next boundary is unknown, so everything from here on is
            // discarded, even when consume is not set.
            q->bytes = static_cast<uint16_t>(off);
            break;
        }
        // Stops instead of trying a smaller record further back, which keeps the order. With space
        // 50 and records of 20, 24 and 10 bytes, the first two go (44) and the third waits, as 54
        // exceeds 50.
        if (copied + size > space) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP_TLV, 3,
                         "kvt_PtpTlvAnnouncePropagateDequeueStream: WARNING Partial dequeue type %u, size %u, remaining %u CANNOT FIT",
                         kvt_W(get16(q->buf + off)), kvt_W(size), kvt_W(space - copied));
            break;
        }
        memcpy(dst + copied, q->buf + off, size);
        copied += size;
        off += size;
        n++;
    }
    if (consume == KVT_TRUE && off != 0) {
        // The rest moves to the front so that the next record again starts at offset 0; the ranges
        // may overlap, hence memmove.
        memmove(q->buf, q->buf + off, q->bytes - off);
        q->bytes = static_cast<uint16_t>(q->bytes - off);
        // Guards the count against wrapping below zero.
        q->count = q->count >= n ? q->count - n : 0;
    }
    // Records discarded above were not subtracted from count, so an empty queue sets it to 0 here.
    if (q->bytes == 0)
        q->count = 0;
    if (pCount != nullptr)
        *pCount = n;
    return static_cast<uint16_t>(copied);
}
