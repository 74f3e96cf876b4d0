/* TLVs appended to PTP messages: the generic helpers (type and length, the
 * organization-extension header, search by type, path trace lookup), the
 * ALTERNATE_TIME_OFFSET_INDICATOR codec, the per-clock registry of custom
 * handlers through which the profiles receive their TLVs, and the
 * per-stream queue that carries TLVs heard from the parent into the
 * stream's own Announce messages.
 *
 * Nothing here trusts a length from the wire: every TLV read is bounded by
 * the bytes given, offsets are 32-bit (a lengthField of 0xFFFC cannot wrap
 * a walk), and a TLV is returned only when it fits whole. */
#ifndef KVT_PTP_TLV_H
#define KVT_PTP_TLV_H

#include <cstdint>

#include "kvt_OsTime.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

struct kvt_PtpV2MsgS;
struct kvt_PtpClockS;
struct kvt_PtpStreamS;

constexpr uint16_t KVT_PTP_TLV_HEADER_LEN = 4;
constexpr uint16_t KVT_PTP_TLV_ORG_HEADER_LEN = 10; /* header, organizationId, organizationSubType */

/* ---- Helpers ----------------------------------------------------------------------------------- */

/* Reads the two header words (the caller guarantees 4 bytes). */
void kvt_PtpTlvTypeLengthGet(const uint8_t *tlv, uint16_t *pTlvType, uint16_t *pLengthField);
/* Write one header word big-endian into the TLV header at buf (the type
 * at bytes 0-1, the length at bytes 2-3); each returns 2. */
uint16_t kvt_PtpTlvTypeSet(uint16_t tlvType, uint8_t *buf);
uint16_t kvt_PtpTlvLengthSet(uint16_t lengthField, uint8_t *buf);
/* tlvType 3, lengthField 6, organizationId, organizationSubType -> 10. */
uint16_t kvt_PtpTlvOrganizationHeaderPack(const uint8_t oui[3], const uint8_t subType[3], uint8_t *buf);
/* lengthField + 4, or 0 for another tlvType, a lengthField below 6 or a
 * TLV longer than size. */
uint32_t kvt_PtpTlvOrganizationHeaderUnpack(const uint8_t *tlv, uint32_t size, uint8_t oui[3], uint8_t subType[3]);
/* value = byte0 << 16 | byte1 << 8 | byte2; returns 3. */
uint16_t kvt_PtpTlvOuiToInt(const uint8_t bytes[3], uint32_t *value);

/* The first TLV of tlvType in area[0..size) that fits whole. Size below 4:
 * KVT_PARAMETER_INVALID; none (or a TLV before it running past size):
 * KVT_TABLE_ENTRY_NOT_FOUND. */
kvt_StatusE kvt_PtpTlvFindByType(const uint8_t *area, uint32_t size, uint16_t tlvType, const uint8_t **pTlv);

/* TRUE when clockIdentity is one of the entries of the PATH_TRACE TLV
 * (lengthField limited to maxBytes - 4, whole 8-byte entries only), with
 * its position in *pIndex. */
kvt_BooleanE kvt_PtpTlvPathTraceCopy(const uint8_t *tlv, uint32_t maxBytes, const kvt_PtpClockIdentityT clockIdentity,
                                     uint16_t *pIndex);

/* ---- Alternate time offset ------------------------------------------------------------------------ */

constexpr uint8_t KVT_PTP_ALT_TIME_OFFSET_KEY_MAX = 4;
constexpr uint32_t KVT_PTP_ALT_TIME_OFFSET_NAME_MAX = 10;
constexpr uint16_t KVT_PTP_ALT_TIME_OFFSET_FIXED_LEN = 19; /* header + fields before displayName */
constexpr uint16_t KVT_PTP_ALT_TIME_OFFSET_MAX_LEN = 30;   /* with a 10-character name */

struct kvt_PtpAltTimeOffsetS {
    uint8_t keyField;  /* 0..4 */
    uint32_t enabled;  /* 1 = announced */
    int32_t currentOffset;
    int32_t jumpSeconds;
    struct {
        uint32_t hi; /* upper 16 bits */
        uint32_t lo;
    } timeOfNextJump;
    char displayName[12]; /* at most 10 characters, NUL-terminated */
};

/* Packs the TLV into buf (room for KVT_PTP_ALT_TIME_OFFSET_MAX_LEN);
 * returns its length (even). A name longer than 10 characters is cut. */
uint16_t kvt_PtpTlvAltTimeOffsetPack(const kvt_PtpAltTimeOffsetS *entry, uint8_t *buf);
/* Unpacks a TLV of size bytes: lengthField + 4, or 0 for another type, a
 * TLV shorter than its fixed part, a lengthField beyond size, or a name
 * length beyond the TLV. enabled = 1; the name is cut to 10 characters. */
uint32_t kvt_PtpTlvAltTimeOffsetUnpack(const uint8_t *tlv, uint32_t size, kvt_PtpAltTimeOffsetS *entry);

/* A learned entry: what the grandmaster announced and when (monotonic). */
struct kvt_PtpAltTimeOffsetLearnedS {
    kvt_PtpAltTimeOffsetS entry;
    OsTimeS rxTime;
};

/* Configured table of a clock (slot = keyField; a slot is present when its
 * stored keyField equals the slot number; the clock marks its slots unused
 * with keyField 255 when its configuration is applied): 0..4 give
 * KVT_TABLE_ENTRY_DUPLICATE (present) or KVT_TABLE_ENTRY_NOT_FOUND (not),
 * *pSlot = keyField; above 4 KVT_PARAMETER_INVALID. */
kvt_StatusE kvt_PtpTlvAltTimeOffsetEntryFind(const kvt_PtpAltTimeOffsetS *table, uint8_t keyField, uint32_t *pSlot);

/* Table operations of the clock (handle 0), under the clock mutex. Each
 * returns the clock lookup status first. Add: NULL entry
 * KVT_INVALID_POINTER, keyField above 4 KVT_PARAMETER_INVALID, else the
 * whole entry is stored (added or replaced). Del: keyField above 4
 * KVT_PARAMETER_INVALID, else KVT_OK (present or not). Enable: above 4
 * KVT_PARAMETER_INVALID, absent KVT_TABLE_ENTRY_NOT_FOUND. Get: above 4
 * KVT_PARAMETER_INVALID, NULL out KVT_INVALID_POINTER, absent
 * KVT_TABLE_ENTRY_NOT_FOUND. LearnedGet: the learned slot (and its receive
 * time when pRxTime is given); clear TRUE empties the slot afterwards. */
kvt_StatusE kvt_PtpTlvAltTimeOffsetEntryAdd(kvt_PtpClockHandleT clockHandle, const kvt_PtpAltTimeOffsetS *entry);
kvt_StatusE kvt_PtpTlvAltTimeOffsetEntryDel(kvt_PtpClockHandleT clockHandle, uint8_t keyField);
kvt_StatusE kvt_PtpTlvAltTimeOffsetEntryEnable(kvt_PtpClockHandleT clockHandle, uint8_t keyField, uint32_t enabled);
kvt_StatusE kvt_PtpTlvAltTimeOffsetEntryGet(kvt_PtpClockHandleT clockHandle, uint8_t keyField,
                                            kvt_PtpAltTimeOffsetS *out);
kvt_StatusE kvt_PtpTlvAltTimeOffsetLearnedGet(kvt_PtpClockHandleT clockHandle, uint8_t keyField,
                                              kvt_PtpAltTimeOffsetS *out, OsTimeS *pRxTime, kvt_BooleanE clear);

/* The configured entries a grandmaster announces, packed one after another
 * in slot order into buf (room bytes; an entry that does not fit is left
 * out). 0 for another messageType than Announce or when the clock is not
 * the grandmaster. Clock mutex held. */
uint16_t kvt_PtpTlvAltTimeOffsetAppend(kvt_PtpStreamS *stream, uint32_t messageType, uint8_t *buf, uint32_t room);

/* Receipt of one ALTERNATE_TIME_OFFSET_INDICATOR TLV (size bytes available)
 * of an Announce: learned when the Announce comes from the clock's
 * grandmaster, then queued for propagation. Returns the TLV length, 0 when
 * it does not unpack. Clock mutex held. */
uint32_t kvt_PtpTlvAltTimeOffsetHandle(kvt_PtpStreamS *stream, const kvt_PtpV2MsgS *rxMsg, const uint8_t *tlv,
                                       uint32_t size);
/* TRUE when the learned table came from that grandmaster. */
kvt_BooleanE kvt_PtpTlvAltTimeOffsetLearnedFrom(const kvt_PtpClockS *clock, const kvt_PtpClockIdentityT gm);
/* Disables the five learned entries; forgetSource TRUE also forgets the
 * grandmaster they came from. */
void kvt_PtpTlvAltTimeOffsetLearnedClear(kvt_PtpClockS *clock, kvt_BooleanE forgetSource);

/* ---- Custom handlers ----------------------------------------------------------------------------- */

/* What the engine calls for a registered TLV (the TLV fits the message):
 * the handler may write up to responseCapacity bytes of response; returns
 * the bytes it processed. */
typedef uint16_t (*kvt_PtpTlvCustomHandlerFnT)(uint32_t streamHandle, const kvt_PtpV2MsgS *rxMsg, const uint8_t *tlv,
                                               uint8_t *response, uint16_t responseCapacity);

constexpr uint32_t KVT_PTP_TLV_CUSTOM_HANDLERS = 8;
struct kvt_PtpTlvCustomEntryS {
    uint16_t tlvType; /* 0 with tlvId 0: free */
    uint32_t tlvId;   /* managementId (type 1) or organizationId (type 3) */
    kvt_PtpTlvCustomHandlerFnT handler;
};
struct kvt_PtpTlvCustomRegistryS {
    kvt_PtpTlvCustomEntryS entry[KVT_PTP_TLV_CUSTOM_HANDLERS];
};

/* Registry operations (the clock-handle forms are in the clock module).
 * Set: NULL handler KVT_INVALID_POINTER; a type other than 1 and 3
 * KVT_PARAMETER_INVALID; duplicate KVT_TABLE_ENTRY_DUPLICATE; full
 * KVT_TABLE_FULL. Del frees every matching entry. */
kvt_StatusE kvt_PtpTlvCustomRegistrySet(kvt_PtpTlvCustomRegistryS *reg, uint16_t tlvType, uint32_t tlvId,
                                        kvt_PtpTlvCustomHandlerFnT handler);
kvt_StatusE kvt_PtpTlvCustomRegistryDel(kvt_PtpTlvCustomRegistryS *reg, uint16_t tlvType, uint32_t tlvId);
kvt_BooleanE kvt_PtpTlvCustomHandlerExists(const kvt_PtpTlvCustomRegistryS *reg, uint16_t tlvType, uint32_t tlvId);
/* The id of a TLV of size bytes: managementId (needs 6 bytes) or
 * organizationId (needs 7); FALSE for other types or too few bytes. */
kvt_BooleanE kvt_PtpTlvCustomIdGet(const uint8_t *tlv, uint32_t size, uint16_t *pTlvType, uint32_t *pTlvId);
/* Dispatches the TLV to its handler: the handler's result, 0 when none is
 * registered (*pFound FALSE) or the TLV does not carry an id. */
uint16_t kvt_PtpV2TlvCustomHandler(const kvt_PtpTlvCustomRegistryS *reg, uint32_t streamHandle,
                                   const kvt_PtpV2MsgS *rxMsg, const uint8_t *tlv, uint32_t size, uint8_t *response,
                                   uint16_t responseCapacity, kvt_BooleanE *pFound);

/* ---- Announce propagation queue ---------------------------------------------------------------------- */

constexpr uint16_t KVT_PTP_ANNC_MAX_LEN = 1436;      /* largest Announce with its TLVs */
constexpr uint16_t KVT_PTP_ANNC_BODY_LEN = 64;
constexpr uint16_t KVT_PTP_ANNC_TLV_ROOM = KVT_PTP_ANNC_MAX_LEN - KVT_PTP_ANNC_BODY_LEN; /* 1372 */
constexpr uint16_t KVT_PTP_TLV_PROPAGATE_QUEUE_LEN = 2872;

struct kvt_PtpTlvPropagateQueueS {
    uint32_t count;  /* TLVs queued */
    uint16_t bytes;  /* bytes queued */
    uint32_t dropped; /* TLVs refused for size or space */
    uint8_t buf[KVT_PTP_TLV_PROPAGATE_QUEUE_LEN];
};

/* Queues a whole TLV (header included, lengthField + 4 bytes read from
 * tlv). A TLV that could never fit an Announce after its body (more than
 * 1372 bytes) or that exceeds the free space is refused and counted:
 * returns the bytes queued, 0 when refused. */
uint16_t kvt_PtpTlvPropagateEnqueue(kvt_PtpTlvPropagateQueueS *q, const uint8_t *tlv, uint16_t tlvType,
                                    uint16_t lengthField);
/* Copies whole TLVs from the front while they fit space; *pCount = the
 * TLVs copied. With consume they leave the queue. A front TLV that can
 * never fit an Announce is dropped and counted, so the queue never jams. */
uint16_t kvt_PtpTlvPropagateDequeue(kvt_PtpTlvPropagateQueueS *q, uint8_t *dst, uint16_t space, kvt_BooleanE consume,
                                    uint16_t *pCount);

/* The stream's queue (clock mutex held): bytes queued, 0 when refused
 * (NULL, larger than an Announce can carry, out of space). */
uint16_t kvt_PtpTlvAnnouncePropagateEnqueue(kvt_PtpStreamS *stream, const uint8_t *tlv, uint16_t tlvType,
                                            uint16_t lengthField);
/* Queued on every stream of the clock whose Announce interval timer runs;
 * returns how many queued it. */
uint32_t kvt_PtpTlvAnnouncePropagateEnqueueClock(kvt_PtpClockS *clock, const uint8_t *tlv, uint16_t tlvType,
                                                 uint16_t lengthField);
/* Whole TLVs of the stream's queue into dst (space bytes); *pCount = TLVs. */
uint16_t kvt_PtpTlvAnnouncePropagateDequeueStream(kvt_PtpStreamS *stream, uint8_t *dst, uint16_t space,
                                                  kvt_BooleanE consume, uint16_t *pCount);

/* ---- Clock registry and the walks ---------------------------------------------------------------- */

/* The clock's registry: the clock lookup status first, then as
 * kvt_PtpTlvCustomRegistrySet / Del. */
kvt_StatusE kvt_PtpTlvCustomHandlerSet(kvt_PtpClockHandleT clockHandle, uint16_t tlvType, uint32_t tlvId,
                                       kvt_PtpTlvCustomHandlerFnT handler);
kvt_StatusE kvt_PtpTlvCustomHandlerDel(kvt_PtpClockHandleT clockHandle, uint16_t tlvType, uint32_t tlvId);

/* TLVs after the body of a received event message (Sync, Delay_Req,
 * Pdelay_Req, Pdelay_Resp): size = the bytes after the body that were
 * received, messageLength beyond them is not trusted. PAD is skipped,
 * every other TLV raises event 18. Returns the bytes walked (0 on error).
 * Clock mutex held. */
uint16_t kvt_PtpTlvEventMsgHandle(kvt_PtpStreamS *stream, const kvt_PtpV2MsgS *rxMsg, const uint8_t *tlvArea,
                                  uint32_t size);
/* TLVs after the body of a received general message (size bytes; maxTlvs
 * 0 = no limit): alternate time offsets, custom handlers, path trace
 * propagation, PAD; the rest counted as not processed (and on an Announce,
 * types 0x4000-0x7FFF queued for propagation) with event 18. Returns the
 * bytes walked. Clock mutex held. */
uint16_t kvt_PtpTlvAppendedHandle(kvt_PtpStreamS *stream, const kvt_PtpV2MsgS *rxMsg, const uint8_t *tlvArea,
                                  uint32_t size, uint16_t maxTlvs);

#endif
