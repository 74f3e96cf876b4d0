/* Management TLV heads, the error-status TLV, PTPText and the data-set payloads. */
#include "kvt_PtpMgmtTlv.h"

#include <algorithm>
#include <cstring>

#include "kvt_PtpMsg.h"
#include "kvt_PtpWire.h"

namespace {

// Converts the contents of PTP management TLVs between host structures and wire bytes, with a pack
// and an unpack function for each payload. The fixed-size payloads share one pattern: fits()
// checks both pointers and the length, then the fields are moved at fixed offsets, so a refused
// call leaves its output untouched. CLOCK_DESCRIPTION varies in length, so it walks a running
// offset and works on a local copy that is handed over only on success. Pack and unpack repeat the
// same literal offsets and bit numbers, and a layout change must be made in both. The limit below
// is the largest count that one length octet can hold.
constexpr uint16_t TEXT_MAX = 255;

// Gate for the fixed-size payloads. Callers run it before touching either side, and the helpers
// they call afterwards without a length rely on it. The order of the two pointers does not matter,
// as both are only compared with null.
bool fits(const void *a, const void *b, uint16_t bufLen, uint16_t need)
{
    return a != nullptr && b != nullptr && bufLen >= need;
}

// Anything other than KVT_FALSE counts as set, so a host flag holding an odd non-zero value still
// gives exactly one bit. bit must be 0 to 7, or the cast to an octet drops it.
uint8_t flagBit(kvt_BooleanE b, unsigned bit)
{
    return static_cast<uint8_t>(b != KVT_FALSE ? (1u << bit) : 0u);
}

// Inverse of flagBit: it looks at one bit and ignores the rest, so reserved bits set by a peer do
// not disturb the flags.
kvt_BooleanE bitFlag(uint8_t octet, unsigned bit)
{
    return (octet & (1u << bit)) != 0 ? KVT_TRUE : KVT_FALSE;
}

void putU64(uint8_t *p, kvt_U64S v)
{
    // The high word goes first, which together with big-endian words makes the eight bytes one
    // big-endian 64-bit number: hi 1, lo 2 gives 00 00 00 01 00 00 00 02.
    kvt_PtpWirePut32(p, v.hi);
    kvt_PtpWirePut32(p + 4, v.lo);
}

kvt_U64S getU64(const uint8_t *p)
{
    // The braces fill by position, so this line depends on the order in which kvt_U64S declares
    // its members, unlike putU64, which names them.
    return kvt_U64S{kvt_PtpWireGet32(p), kvt_PtpWireGet32(p + 4)};
}

/* Length of a host text field that need not be terminated when full. */
uint16_t hostTextLen(const char *text, uint16_t fieldLen)
{
    // The bound keeps the scan inside a field that is full and has no terminator; the result is
    // then fieldLen itself.
    return static_cast<uint16_t>(strnlen(text, fieldLen));
}

/* Writes a PTPText of the first n characters of a host field; the bytes
 * written or 0 when they do not fit. */
uint16_t putText(const char *text, uint16_t fieldLen, uint16_t wireMax, uint8_t *buf, uint16_t room)
{
    // wireMax must stay at or below 255 because n is stored in a single octet; the callers here
    // pass 128 at most.
    const uint16_t n = std::min(hostTextLen(text, fieldLen), wireMax);
    if (room < n + 1)
        return 0;
    buf[0] = static_cast<uint8_t>(n);
    memcpy(buf + 1, text, n);
    return static_cast<uint16_t>(n + 1);
}

/* Reads a PTPText into a host field of fieldLen bytes keeping at most
 * fieldLen - 1 characters; the wire bytes or 0 when it overruns. */
uint16_t getText(const uint8_t *buf, uint16_t room, char *field, uint16_t fieldLen)
{
    // The result counts the whole wire text even when the host field keeps less of it, so the
    // caller's offset still lands on the next field.
    return kvt_PtpV2TextUnpack(buf, room, field, fieldLen);
}

} // namespace

/* ---- TLV head and error status ------------------------------------------------------------ */

uint16_t kvt_PtpV2MgmtTlvHeaderUnpack(const uint8_t *tlv, uint16_t bufLen, uint16_t *tlvType, uint16_t *lengthField,
                                      uint16_t *managementId)
{
    // Four bytes are enough to read the type and length. The result is 6 even when only 4 or 5
    // bytes were given, so it means that the head was read, not that six bytes are present.
    if (tlv == nullptr || bufLen < 4)
        return 0;
    const uint16_t type = kvt_PtpWireGet16(tlv);
    const uint16_t length = kvt_PtpWireGet16(tlv + 2);
    // Stays in place for other TLV types and for TLVs too short to carry an id, so a caller can
    // tell "no id" from an id that was read.
    uint16_t id = KVT_PTP_MGMT_MANAGEMENT_ID_NONE;
    // Both lengths are tested: lengthField must cover the id and bufLen must really contain it.
    // The offsets differ because an error-status TLV has its errorId at bytes 4-5 and the
    // managementId only behind it.
    if (type == KVT_PTP_TLV_MANAGEMENT && length > 1 && bufLen >= 6)
        id = kvt_PtpWireGet16(tlv + 4);
    else if (type == KVT_PTP_TLV_MANAGEMENT_ERROR_STATUS && length > 3 && bufLen >= 8)
        id = kvt_PtpWireGet16(tlv + 6);
    if (tlvType != nullptr)
        *tlvType = type;
    if (lengthField != nullptr)
        *lengthField = length;
    if (managementId != nullptr)
        *managementId = id;
    return KVT_PTP_MGMT_TLV_HEAD_LEN;
}

uint16_t kvt_PtpV2MgmtTlvHeaderPack(const uint16_t *tlvType, const uint16_t *lengthField,
                                    const uint16_t *managementId, uint8_t *tlv, uint16_t bufLen)
{
    // All six bytes are required even when just one field is given, so the same buffer can be
    // completed by later calls, for instance once the payload length is known.
    if (tlv == nullptr || bufLen < KVT_PTP_MGMT_TLV_HEAD_LEN)
        return 0;
    if (tlvType != nullptr)
        kvt_PtpWirePut16(tlv, *tlvType);
    if (lengthField != nullptr)
        kvt_PtpWirePut16(tlv + 2, *lengthField);
    if (managementId != nullptr)
        kvt_PtpWirePut16(tlv + 4, *managementId);
    return KVT_PTP_MGMT_TLV_HEAD_LEN;
}

uint16_t kvt_PtpV2MgmtErrorStatusTlvPack(uint8_t *tlv, uint16_t bufLen, uint16_t errorId, uint16_t managementId,
                                         const char *text)
{
    if (tlv == nullptr)
        return 0;
    // Starts from the form without text: 4 bytes of type and length, 2 of errorId, 2 of
    // managementId and 4 that stay zero.
    uint16_t size = KVT_PTP_MGMT_ERROR_TLV_MIN_LEN;
    uint16_t n = 0;
    if (text != nullptr) {
        n = static_cast<uint16_t>(strnlen(text, KVT_PTP_MGMT_ERROR_TEXT_MAX));
        // Adds the length octet, the characters and a pad that keeps the TLV even. For "abc" this
        // is 12 + 1 + 3 + 0 = 16, and for "ab" it is 12 + 1 + 2 + 1 = 16. An empty text is not the
        // same as NULL: it still takes a length octet and a pad, giving 14.
        size = static_cast<uint16_t>(size + 1 + n + ((n % 2 == 0) ? 1 : 0));
    }
    if (bufLen < size)
        return 0;
    // Clears the whole TLV first, since bytes 8-11 and the pad octet are not written again below.
    memset(tlv, 0, size);
    kvt_PtpWirePut16(tlv, KVT_PTP_TLV_MANAGEMENT_ERROR_STATUS);
    // lengthField leaves out the type and length fields themselves, so the 12-byte TLV without
    // text carries 8.
    kvt_PtpWirePut16(tlv + 2, static_cast<uint16_t>(size - 4));
    kvt_PtpWirePut16(tlv + 4, errorId);
    kvt_PtpWirePut16(tlv + 6, managementId);
    if (text != nullptr) {
        tlv[12] = static_cast<uint8_t>(n);
        memcpy(tlv + 13, text, n);
    }
    return size;
}

uint16_t kvt_PtpV2MgmtErrorStatusTlvUnpack(const uint8_t *tlv, uint16_t bufLen, uint32_t *errorId,
                                           uint32_t *managementId, char *text, uint16_t textSize)
{
    if (tlv == nullptr || bufLen < KVT_PTP_MGMT_ERROR_TLV_MIN_LEN)
        return 0;
    const uint16_t length = kvt_PtpWireGet16(tlv + 2);
    // Computed in 32 bits so that a huge lengthField cannot wrap: 0xFFFF gives 65539, which is
    // above any bufLen, where 16 bits would give 3. Once the check below has passed, size fits the
    // 16-bit result.
    const uint32_t size = 4u + length;
    if (kvt_PtpWireGet16(tlv) != KVT_PTP_TLV_MANAGEMENT_ERROR_STATUS || length < 8 || size > bufLen)
        return 0;
    // Needed for a TLV without displayData, where the text unpack below is skipped and the caller
    // must still get an empty string. A TLV refused above leaves text as it was.
    if (text != nullptr && textSize != 0)
        memset(text, 0, textSize);
    // The text is limited to the bytes of this TLV, not to bufLen, so it cannot run into whatever
    // follows. With no text buffer the call still checks the length octet. This comes before the
    // ids are stored, so a bad text leaves both ids unwritten.
    if (size > KVT_PTP_MGMT_ERROR_TLV_MIN_LEN &&
        kvt_PtpV2TextUnpack(tlv + KVT_PTP_MGMT_ERROR_TLV_MIN_LEN,
                            static_cast<uint16_t>(size - KVT_PTP_MGMT_ERROR_TLV_MIN_LEN), text,
                            text != nullptr ? textSize : 0) == 0)
        return 0;
    if (errorId != nullptr)
        *errorId = kvt_PtpWireGet16(tlv + 4);
    if (managementId != nullptr)
        *managementId = kvt_PtpWireGet16(tlv + 6);
    return static_cast<uint16_t>(size);
}

/* ---- PTPText ------------------------------------------------------------------------------ */

uint16_t kvt_PtpV2TextPack(const char *src, uint8_t *dst, uint16_t dstSize, uint16_t maxChars)
{
    if (src == nullptr || dst == nullptr)
        return 0;
    // The count has to fit the length octet whatever maxChars says. The scan also stops at this
    // limit, so src needs no terminator within it. "abcdef" with maxChars 4 is written as 4, a, b,
    // c, d and returns 5.
    const uint16_t limit = std::min(maxChars, TEXT_MAX);
    const uint16_t n = static_cast<uint16_t>(strnlen(src, limit));
    // A destination that is too small is refused rather than given a shorter text; only maxChars
    // and the octet limit cut it.
    if (dstSize < n + 1)
        return 0;
    dst[0] = static_cast<uint8_t>(n);
    memcpy(dst + 1, src, n);
    return static_cast<uint16_t>(n + 1);
}

uint16_t kvt_PtpV2TextUnpack(const uint8_t *src, uint16_t srcLen, char *dst, uint16_t dstSize)
{
    // Done before the source is checked, so dst holds an empty string when the call returns 0.
    if (dst != nullptr && dstSize != 0)
        memset(dst, 0, dstSize);
    if (src == nullptr || srcLen == 0)
        return 0;
    const uint16_t n = src[0];
    // The length octet comes from the wire and is checked against the bytes given before anything
    // is copied.
    if (srcLen < n + 1)
        return 0;
    if (dst != nullptr && dstSize != 0) {
        // At least one of the zeroed bytes is left over, and it terminates the string. With
        // dstSize 5, a text of 4 is kept whole and a text of 5 is cut to 4.
        const uint16_t kept = n < dstSize ? n : static_cast<uint16_t>(dstSize - 1);
        memcpy(dst, src + 1, kept);
    }
    // Counts what the text takes on the wire, not what was kept: 200 characters read into 64 bytes
    // keep 63 and return 201.
    return static_cast<uint16_t>(n + 1);
}

/* ---- CLOCK_DESCRIPTION --------------------------------------------------------------------- */

uint16_t kvt_PtpV2MgmtClockDescrPack(const kvt_PtpMgmtClockDescriptionS *cd, uint8_t *buf, uint16_t bufLen)
{
    if (cd == nullptr || buf == nullptr)
        return 0;
    // Zero-filled because the octet behind manufacturerIdentity and the final pad are skipped, not
    // written. The other fields take at most 386 bytes (2 + 129 + 18 + 4 + 65 + 33 + 129 + 6),
    // which leaves 20 of the 406 for the protocol address.
    uint8_t out[KVT_PTP_MGMT_CLOCK_DESCR_MAX_LEN] = {};
    uint16_t off = 0;
    const uint16_t room = sizeof out;
    kvt_PtpWirePut16(out, cd->clockType);
    off = 2;
    off = static_cast<uint16_t>(off + putText(cd->physicalLayerProtocol, KVT_PTP_MGMT_PHYS_LAYER_PROTOCOL_LEN,
                                              KVT_PTP_MGMT_PHYS_LAYER_PROTOCOL_LEN, out + off,
                                              static_cast<uint16_t>(room - off)));
    // Limits the host's length to the size of the array, which guards both the read below and the
    // room in out. The limited value is also the one sent, so count and bytes agree.
    const uint16_t physLen = std::min(cd->physicalAddressLength, KVT_PTP_MGMT_PHYS_ADDRESS_LEN);
    kvt_PtpWirePut16(out + off, physLen);
    memcpy(out + off + 2, cd->physicalAddress, physLen);
    off = static_cast<uint16_t>(off + 2 + physLen);
    // This helper is not told how much room is left, so out must be large enough for its longest
    // address.
    const uint16_t addrLen = kvt_PtpV2PortAddressPack(&cd->protocolAddress, out + off);
    if (addrLen == 0)
        return 0;
    off = static_cast<uint16_t>(off + addrLen);
    memcpy(out + off, cd->manufacturerIdentity, KVT_PTP_MGMT_MANUFACTURER_ID_LEN);
    // The extra 1 steps over an octet that stays zero after the three identity bytes.
    off = static_cast<uint16_t>(off + KVT_PTP_MGMT_MANUFACTURER_ID_LEN + 1);
    off = static_cast<uint16_t>(off + putText(cd->productDescription, KVT_PTP_MGMT_PRODUCT_DESCRIPTION_LEN,
                                              KVT_PTP_MGMT_PRODUCT_DESCRIPTION_LEN, out + off,
                                              static_cast<uint16_t>(room - off)));
    off = static_cast<uint16_t>(off + putText(cd->revisionData, KVT_PTP_MGMT_REVISION_DATA_LEN,
                                              KVT_PTP_MGMT_REVISION_DATA_LEN, out + off,
                                              static_cast<uint16_t>(room - off)));
    off = static_cast<uint16_t>(off + putText(cd->userDescription, KVT_PTP_MGMT_USER_DESCRIPTION_LEN,
                                              KVT_PTP_MGMT_USER_DESCRIPTION_LEN, out + off,
                                              static_cast<uint16_t>(room - off)));
    memcpy(out + off, cd->profileIdentity, KVT_PTP_MGMT_PROFILE_ID_LEN);
    off = static_cast<uint16_t>(off + KVT_PTP_MGMT_PROFILE_ID_LEN);
    // Pads to an even length, so 31 bytes become 32. The fullest payload is already even at 406,
    // so the pad does not go past out.
    if (off % 2 != 0)
        off++;
    if (bufLen < off)
        return 0;
    memcpy(buf, out, off);
    return off;
}

uint16_t kvt_PtpV2MgmtClockDescrUnpack(const uint8_t *buf, uint16_t bufLen, kvt_PtpMgmtClockDescriptionS *cd)
{
    if (buf == nullptr || cd == nullptr)
        return 0;
    // Fields are collected here and copied to the caller at the very end, so a payload that breaks
    // off midway leaves *cd unchanged. The zero fill also covers the unused end of the physical
    // address.
    kvt_PtpMgmtClockDescriptionS h{};
    uint32_t off = 0;
    // Reads off by reference, so each call gives the bytes left at that moment. The subtraction
    // must not go below zero, so every step has to check its size against room() before it moves
    // off.
    auto room = [&]() { return static_cast<uint16_t>(bufLen - off); };
    if (bufLen < 2)
        return 0;
    h.clockType = kvt_PtpWireGet16(buf);
    off = 2;
    uint16_t used = getText(buf + off, room(), h.physicalLayerProtocol, KVT_PTP_MGMT_PHYS_LAYER_PROTOCOL_LEN);
    if (used == 0)
        return 0;
    off += used;
    if (room() < 2)
        return 0;
    const uint16_t physLen = kvt_PtpWireGet16(buf + off);
    off += 2;
    if (room() < physLen)
        return 0;
    // An address longer than the host array is cut, not refused. With 20 bytes on the wire 16 are
    // kept, yet off moves by all 20 so that the next field is read from the right place.
    h.physicalAddressLength = std::min(physLen, KVT_PTP_MGMT_PHYS_ADDRESS_LEN);
    memcpy(h.physicalAddress, buf + off, h.physicalAddressLength);
    off += physLen;
    used = kvt_PtpV2PortAddressUnpackBounded(buf + off, room(), &h.protocolAddress);
    if (used == 0)
        return 0;
    off += used;
    // Asks for the skipped octet as well, because off moves over it below.
    if (room() < KVT_PTP_MGMT_MANUFACTURER_ID_LEN + 1)
        return 0;
    memcpy(h.manufacturerIdentity, buf + off, KVT_PTP_MGMT_MANUFACTURER_ID_LEN);
    off += KVT_PTP_MGMT_MANUFACTURER_ID_LEN + 1;
    used = getText(buf + off, room(), h.productDescription, KVT_PTP_MGMT_PRODUCT_DESCRIPTION_LEN);
    if (used == 0)
        return 0;
    off += used;
    used = getText(buf + off, room(), h.revisionData, KVT_PTP_MGMT_REVISION_DATA_LEN);
    if (used == 0)
        return 0;
    off += used;
    used = getText(buf + off, room(), h.userDescription, KVT_PTP_MGMT_USER_DESCRIPTION_LEN);
    if (used == 0)
        return 0;
    off += used;
    if (room() < KVT_PTP_MGMT_PROFILE_ID_LEN)
        return 0;
    memcpy(h.profileIdentity, buf + off, KVT_PTP_MGMT_PROFILE_ID_LEN);
    off += KVT_PTP_MGMT_PROFILE_ID_LEN;
    *cd = h;
    // A final pad octet is neither required nor counted, so this can be one less than the length
    // the pack function returned.
    return static_cast<uint16_t>(off);
}

/* ---- Data sets ------------------------------------------------------------------------------ */

uint16_t kvt_PtpV2MgmtDefaultDsPack(const kvt_PtpDefaultDS *ds, uint8_t *buf, uint16_t bufLen)
{
    if (!fits(ds, buf, bufLen, KVT_PTP_MGMT_DEFAULT_DS_LEN))
        return 0;
    // Bytes 1 and 19 are reserved; this is the only place that sets them.
    memset(buf, 0, KVT_PTP_MGMT_DEFAULT_DS_LEN);
    buf[0] = static_cast<uint8_t>(flagBit(ds->twoStepFlag, 0) | flagBit(ds->slaveOnly, 1));
    kvt_PtpWirePut16(buf + 2, ds->numberPorts);
    buf[4] = ds->priority1;
    kvt_PtpV2ClockQualityPack(&ds->clockQuality, buf + 5);
    buf[9] = ds->priority2;
    kvt_PtpV2ClockIdentityPack(ds->clockIdentity, buf + 10);
    buf[18] = ds->domainNumber;
    return KVT_PTP_MGMT_DEFAULT_DS_LEN;
}

// Takes the members from the offsets used by the pack function above and does not look at bytes 1
// and 19. Nothing is checked for range, so the caller gets the values as the peer sent them.
uint16_t kvt_PtpV2MgmtDefaultDsUnpack(const uint8_t *buf, uint16_t bufLen, kvt_PtpDefaultDS *ds)
{
    if (!fits(ds, buf, bufLen, KVT_PTP_MGMT_DEFAULT_DS_LEN))
        return 0;
    ds->twoStepFlag = bitFlag(buf[0], 0);
    ds->slaveOnly = bitFlag(buf[0], 1);
    ds->numberPorts = kvt_PtpWireGet16(buf + 2);
    ds->priority1 = buf[4];
    kvt_PtpV2ClockQualityUnpack(buf + 5, &ds->clockQuality);
    ds->priority2 = buf[9];
    kvt_PtpV2ClockIdentityUnpack(buf + 10, ds->clockIdentity);
    ds->domainNumber = buf[18];
    return KVT_PTP_MGMT_DEFAULT_DS_LEN;
}

uint16_t kvt_PtpV2MgmtCurrentDsPack(const kvt_PtpMgmtCurrentDsS *ds, uint8_t *buf, uint16_t bufLen)
{
    if (!fits(ds, buf, bufLen, KVT_PTP_MGMT_CURRENT_DS_LEN))
        return 0;
    memset(buf, 0, KVT_PTP_MGMT_CURRENT_DS_LEN);
    // The three fields fill the 18 bytes without a gap: 2, then 8 and 8.
    kvt_PtpWirePut16(buf, ds->stepsRemoved);
    putU64(buf + 2, ds->offsetFromMaster);
    putU64(buf + 10, ds->meanPathDelay);
    return KVT_PTP_MGMT_CURRENT_DS_LEN;
}

uint16_t kvt_PtpV2MgmtCurrentDsUnpack(const uint8_t *buf, uint16_t bufLen, kvt_PtpMgmtCurrentDsS *ds)
{
    if (!fits(ds, buf, bufLen, KVT_PTP_MGMT_CURRENT_DS_LEN))
        return 0;
    ds->stepsRemoved = kvt_PtpWireGet16(buf);
    ds->offsetFromMaster = getU64(buf + 2);
    ds->meanPathDelay = getU64(buf + 10);
    return KVT_PTP_MGMT_CURRENT_DS_LEN;
}

uint16_t kvt_PtpV2MgmtParentDsPack(const kvt_PtpParentDS *ds, uint8_t *buf, uint16_t bufLen)
{
    if (!fits(ds, buf, bufLen, KVT_PTP_MGMT_PARENT_DS_LEN))
        return 0;
    // Byte 11 is not written below and gets its zero here. The port identity takes bytes 0-9, so
    // the flag octet starts at 10.
    memset(buf, 0, KVT_PTP_MGMT_PARENT_DS_LEN);
    kvt_PtpV2PortIdentityPack(&ds->parentPortIdentity, buf);
    buf[10] = flagBit(ds->parentStats, 0);
    kvt_PtpWirePut16(buf + 12, ds->observedParentOffsetScaledLogVariance);
    // The cast keeps the two's complement bits and the unpack casts them back, so -1 travels as FF
    // FF FF FF.
    kvt_PtpWirePut32(buf + 14, static_cast<uint32_t>(ds->observedParentClockPhaseChangeRate));
    buf[18] = ds->grandmasterPriority1;
    kvt_PtpV2ClockQualityPack(&ds->grandmasterClockQuality, buf + 19);
    buf[23] = ds->grandmasterPriority2;
    kvt_PtpV2ClockIdentityPack(ds->grandmasterIdentity, buf + 24);
    return KVT_PTP_MGMT_PARENT_DS_LEN;
}

uint16_t kvt_PtpV2MgmtParentDsUnpack(const uint8_t *buf, uint16_t bufLen, kvt_PtpParentDS *ds)
{
    if (!fits(ds, buf, bufLen, KVT_PTP_MGMT_PARENT_DS_LEN))
        return 0;
    kvt_PtpV2PortIdentityUnpack(buf, &ds->parentPortIdentity);
    ds->parentStats = bitFlag(buf[10], 0);
    ds->observedParentOffsetScaledLogVariance = kvt_PtpWireGet16(buf + 12);
    ds->observedParentClockPhaseChangeRate = static_cast<int32_t>(kvt_PtpWireGet32(buf + 14));
    ds->grandmasterPriority1 = buf[18];
    kvt_PtpV2ClockQualityUnpack(buf + 19, &ds->grandmasterClockQuality);
    ds->grandmasterPriority2 = buf[23];
    kvt_PtpV2ClockIdentityUnpack(buf + 24, ds->grandmasterIdentity);
    return KVT_PTP_MGMT_PARENT_DS_LEN;
}

uint16_t kvt_PtpV2MgmtTimePropertiesDsPack(const kvt_PtpTimePropertiesDS *ds, uint8_t *buf, uint16_t bufLen)
{
    if (!fits(ds, buf, bufLen, KVT_PTP_MGMT_TIME_PROPERTIES_DS_LEN))
        return 0;
    memset(buf, 0, KVT_PTP_MGMT_TIME_PROPERTIES_DS_LEN);
    kvt_PtpWirePut16(buf, static_cast<uint16_t>(ds->currentUtcOffset));
    // Bits 0 to 5 are shared with the UTC, traceability and timescale members further down, which
    // send parts of this octet at the same positions. An offset of 37 with valid UTC offset, PTP
    // timescale and traceable time gives 00 25 1C, as 4 + 8 + 16 is 0x1C.
    buf[2] = static_cast<uint8_t>(flagBit(ds->leap61, 0) | flagBit(ds->leap59, 1) |
                                  flagBit(ds->currentUtcOffsetValid, 2) | flagBit(ds->ptpTimescale, 3) |
                                  flagBit(ds->timeTraceable, 4) | flagBit(ds->frequencyTraceable, 5));
    buf[3] = static_cast<uint8_t>(ds->timeSource);
    return KVT_PTP_MGMT_TIME_PROPERTIES_DS_LEN;
}

uint16_t kvt_PtpV2MgmtTimePropertiesDsUnpack(const uint8_t *buf, uint16_t bufLen, kvt_PtpTimePropertiesDS *ds)
{
    if (!fits(ds, buf, bufLen, KVT_PTP_MGMT_TIME_PROPERTIES_DS_LEN))
        return 0;
    // The cast through int16_t restores the sign, so a negative offset survives the unsigned wire
    // read.
    ds->currentUtcOffset = static_cast<int16_t>(kvt_PtpWireGet16(buf));
    ds->leap61 = bitFlag(buf[2], 0);
    ds->leap59 = bitFlag(buf[2], 1);
    ds->currentUtcOffsetValid = bitFlag(buf[2], 2);
    ds->ptpTimescale = bitFlag(buf[2], 3);
    ds->timeTraceable = bitFlag(buf[2], 4);
    ds->frequencyTraceable = bitFlag(buf[2], 5);
    ds->timeSource = buf[3];
    return KVT_PTP_MGMT_TIME_PROPERTIES_DS_LEN;
}

uint16_t kvt_PtpV2MgmtPortDsPack(const kvt_PtpMgmtPortDsS *ds, uint8_t *buf, uint16_t bufLen)
{
    if (!fits(ds, buf, bufLen, KVT_PTP_MGMT_PORT_DS_LEN))
        return 0;
    memset(buf, 0, KVT_PTP_MGMT_PORT_DS_LEN);
    kvt_PtpV2PortIdentityPack(&ds->portIdentity, buf);
    // portState and delayMechanism are 32 bits wide in the host form but one octet on the wire, so
    // only their low 8 bits are sent.
    buf[10] = static_cast<uint8_t>(ds->portState);
    // The log intervals are signed and travel as two's complement octets: -3 is sent as FD, and
    // the int8_t cast in the unpack turns it back into -3.
    buf[11] = static_cast<uint8_t>(ds->logMinDelayReqInterval);
    putU64(buf + 12, ds->peerMeanPathDelay);
    buf[20] = static_cast<uint8_t>(ds->logAnnounceInterval);
    buf[21] = ds->announceReceiptTimeout;
    buf[22] = static_cast<uint8_t>(ds->logSyncInterval);
    buf[23] = static_cast<uint8_t>(ds->delayMechanism);
    buf[24] = static_cast<uint8_t>(ds->logMinPdelayReqInterval);
    // Only the low four bits carry the version. The upper four are sent as zero and masked off
    // again on reading, so a received 0x12 gives version 2.
    buf[25] = static_cast<uint8_t>(ds->versionNumber & 0x0F);
    return KVT_PTP_MGMT_PORT_DS_LEN;
}

uint16_t kvt_PtpV2MgmtPortDsUnpack(const uint8_t *buf, uint16_t bufLen, kvt_PtpMgmtPortDsS *ds)
{
    if (!fits(ds, buf, bufLen, KVT_PTP_MGMT_PORT_DS_LEN))
        return 0;
    kvt_PtpV2PortIdentityUnpack(buf, &ds->portIdentity);
    ds->portState = buf[10];
    ds->logMinDelayReqInterval = static_cast<int8_t>(buf[11]);
    ds->peerMeanPathDelay = getU64(buf + 12);
    ds->logAnnounceInterval = static_cast<int8_t>(buf[20]);
    ds->announceReceiptTimeout = buf[21];
    ds->logSyncInterval = static_cast<int8_t>(buf[22]);
    ds->delayMechanism = buf[23];
    ds->logMinPdelayReqInterval = static_cast<int8_t>(buf[24]);
    ds->versionNumber = static_cast<uint16_t>(buf[25] & 0x0F);
    return KVT_PTP_MGMT_PORT_DS_LEN;
}

/* ---- Members --------------------------------------------------------------------------------- */

uint16_t kvt_PtpV2MgmtOctetMemberPack(const uint8_t *value, uint8_t *buf, uint16_t bufLen)
{
    if (!fits(value, buf, bufLen, KVT_PTP_MGMT_MEMBER_LEN))
        return 0;
    buf[0] = *value;
    // The member is two octets long, so the unused second one is set to zero instead of leaking
    // old buffer contents; the unpack does not look at it.
    buf[1] = 0;
    return KVT_PTP_MGMT_MEMBER_LEN;
}

uint16_t kvt_PtpV2MgmtOctetMemberUnpack(const uint8_t *buf, uint16_t bufLen, uint8_t *value)
{
    if (!fits(value, buf, bufLen, KVT_PTP_MGMT_MEMBER_LEN))
        return 0;
    *value = buf[0];
    return KVT_PTP_MGMT_MEMBER_LEN;
}

uint16_t kvt_PtpV2MgmtFlagPack(const kvt_BooleanE *flag, uint8_t *buf, uint16_t bufLen)
{
    if (!fits(flag, buf, bufLen, KVT_PTP_MGMT_MEMBER_LEN))
        return 0;
    buf[0] = flagBit(*flag, 0);
    buf[1] = 0;
    return KVT_PTP_MGMT_MEMBER_LEN;
}

// Only bit 0 decides, so an octet of 0x02 reads as KVT_FALSE.
uint16_t kvt_PtpV2MgmtFlagUnpack(const uint8_t *buf, uint16_t bufLen, kvt_BooleanE *flag)
{
    if (!fits(flag, buf, bufLen, KVT_PTP_MGMT_MEMBER_LEN))
        return 0;
    *flag = bitFlag(buf[0], 0);
    return KVT_PTP_MGMT_MEMBER_LEN;
}

uint16_t kvt_PtpV2MgmtU16MemberPack(const uint16_t *value, uint8_t *buf, uint16_t bufLen)
{
    if (!fits(value, buf, bufLen, KVT_PTP_MGMT_MEMBER_LEN))
        return 0;
    // The value fills both octets, so there is no reserved octet to clear here.
    kvt_PtpWirePut16(buf, *value);
    return KVT_PTP_MGMT_MEMBER_LEN;
}

uint16_t kvt_PtpV2MgmtU16MemberUnpack(const uint8_t *buf, uint16_t bufLen, uint16_t *value)
{
    if (!fits(value, buf, bufLen, KVT_PTP_MGMT_MEMBER_LEN))
        return 0;
    *value = kvt_PtpWireGet16(buf);
    return KVT_PTP_MGMT_MEMBER_LEN;
}

uint16_t kvt_PtpV2MgmtVersionNumberPack(const uint16_t *versionNumber, uint8_t *buf, uint16_t bufLen)
{
    if (!fits(versionNumber, buf, bufLen, KVT_PTP_MGMT_MEMBER_LEN))
        return 0;
    // Same four-bit rule as in the port data set: higher bits of the host value are dropped, not
    // reported.
    buf[0] = static_cast<uint8_t>(*versionNumber & 0x0F);
    buf[1] = 0;
    return KVT_PTP_MGMT_MEMBER_LEN;
}

uint16_t kvt_PtpV2MgmtVersionNumberUnpack(const uint8_t *buf, uint16_t bufLen, uint16_t *versionNumber)
{
    if (!fits(versionNumber, buf, bufLen, KVT_PTP_MGMT_MEMBER_LEN))
        return 0;
    *versionNumber = static_cast<uint16_t>(buf[0] & 0x0F);
    return KVT_PTP_MGMT_MEMBER_LEN;
}

uint16_t kvt_PtpV2MgmtTimePack(const kvt_TimeStampS *time, uint8_t *buf, uint16_t bufLen)
{
    if (!fits(time, buf, bufLen, KVT_PTP_MGMT_TIME_LEN))
        return 0;
    // The timestamp helper gets no buffer length, so the check above is what keeps it inside the
    // caller's ten bytes. Its own return value is passed on as the result.
    return kvt_PtpV2TimestampPack(time, buf);
}

uint16_t kvt_PtpV2MgmtTimeUnpack(const uint8_t *buf, uint16_t bufLen, kvt_TimeStampS *time)
{
    if (!fits(time, buf, bufLen, KVT_PTP_MGMT_TIME_LEN))
        return 0;
    return kvt_PtpV2TimestampUnpack(buf, time);
}

uint16_t kvt_PtpV2MgmtUtcPropertiesPack(const kvt_PtpTimePropertiesDS *tp, uint8_t *buf, uint16_t bufLen)
{
    if (!fits(tp, buf, bufLen, KVT_PTP_MGMT_UTC_PROPERTIES_LEN))
        return 0;
    kvt_PtpWirePut16(buf, static_cast<uint16_t>(tp->currentUtcOffset));
    buf[2] = static_cast<uint8_t>(flagBit(tp->leap61, 0) | flagBit(tp->leap59, 1) |
                                  flagBit(tp->currentUtcOffsetValid, 2));
    // In the full time properties data set this octet holds timeSource; here it is reserved and
    // sent as zero.
    buf[3] = 0;
    return KVT_PTP_MGMT_UTC_PROPERTIES_LEN;
}

uint16_t kvt_PtpV2MgmtUtcPropertiesUnpack(const uint8_t *buf, uint16_t bufLen, kvt_PtpTimePropertiesDS *tp)
{
    if (!fits(tp, buf, bufLen, KVT_PTP_MGMT_UTC_PROPERTIES_LEN))
        return 0;
    tp->currentUtcOffset = static_cast<int16_t>(kvt_PtpWireGet16(buf));
    tp->leap61 = bitFlag(buf[2], 0);
    tp->leap59 = bitFlag(buf[2], 1);
    tp->currentUtcOffsetValid = bitFlag(buf[2], 2);
    return KVT_PTP_MGMT_UTC_PROPERTIES_LEN;
}

uint16_t kvt_PtpV2MgmtTraceabilityPack(const kvt_PtpTimePropertiesDS *tp, uint8_t *buf, uint16_t bufLen)
{
    if (!fits(tp, buf, bufLen, KVT_PTP_MGMT_MEMBER_LEN))
        return 0;
    // The flags keep bits 4 and 5 instead of moving down to 0 and 1, so both set gives 0x30.
    buf[0] = static_cast<uint8_t>(flagBit(tp->timeTraceable, 4) | flagBit(tp->frequencyTraceable, 5));
    buf[1] = 0;
    return KVT_PTP_MGMT_MEMBER_LEN;
}

uint16_t kvt_PtpV2MgmtTraceabilityUnpack(const uint8_t *buf, uint16_t bufLen, kvt_PtpTimePropertiesDS *tp)
{
    if (!fits(tp, buf, bufLen, KVT_PTP_MGMT_MEMBER_LEN))
        return 0;
    tp->timeTraceable = bitFlag(buf[0], 4);
    tp->frequencyTraceable = bitFlag(buf[0], 5);
    return KVT_PTP_MGMT_MEMBER_LEN;
}

uint16_t kvt_PtpV2MgmtTimescalePack(const kvt_PtpTimePropertiesDS *tp, uint8_t *buf, uint16_t bufLen)
{
    if (!fits(tp, buf, bufLen, KVT_PTP_MGMT_MEMBER_LEN))
        return 0;
    // The flag stays at bit 3, so a PTP timescale is sent as 0x08. The second octet is not
    // reserved here but carries timeSource.
    buf[0] = flagBit(tp->ptpTimescale, 3);
    buf[1] = static_cast<uint8_t>(tp->timeSource);
    return KVT_PTP_MGMT_MEMBER_LEN;
}

uint16_t kvt_PtpV2MgmtTimescaleUnpack(const uint8_t *buf, uint16_t bufLen, kvt_PtpTimePropertiesDS *tp)
{
    if (!fits(tp, buf, bufLen, KVT_PTP_MGMT_MEMBER_LEN))
        return 0;
    tp->ptpTimescale = bitFlag(buf[0], 3);
    tp->timeSource = buf[1];
    return KVT_PTP_MGMT_MEMBER_LEN;
}
