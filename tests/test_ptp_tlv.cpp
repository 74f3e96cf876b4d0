/* Appended TLVs: the search by type over well-formed and malformed areas
 * (every length from the wire bounded; a lengthField of 0xFFFC does not
 * wrap), the organization header, path trace lookup, the
 * ALTERNATE_TIME_OFFSET_INDICATOR golden bytes and malformed input, the
 * custom handler registry with its limits and the capacity handlers
 * receive, and the propagation queue that never jams. Inputs are exact-size
 * heap copies so that any overread is caught by the address sanitizer. */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kvt_PtpTlv.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a TLV in wire order: type and length big-endian, two bytes apiece, then the value. A
// lengthField given by the caller changes what the header claims but not the bytes that follow, so
// tlv(8, Bytes(8, 0), 9) is 12 bytes long and declares a 9-byte value.
Bytes tlv(uint16_t type, Bytes value, int lengthField = -1)
{
    // The default of -1 lies outside the 16-bit range, so any wire value, 0 and 0xFFFF included,
    // can still be forced.
    const uint16_t len = lengthField < 0 ? static_cast<uint16_t>(value.size()) : static_cast<uint16_t>(lengthField);
    Bytes b = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(len >> 8),
               static_cast<uint8_t>(len)};
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes &p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

/* An exact-size heap copy. */
std::unique_ptr<uint8_t[]> heap(const Bytes &b)
{
    // An empty input still gets one byte, so callers pass a valid pointer and the size argument
    // alone says that there is nothing to read. The copy is skipped then because data() of an
    // empty vector may be null, which memcpy does not allow.
    std::unique_ptr<uint8_t[]> p(new uint8_t[b.empty() ? 1 : b.size()]);
    if (!b.empty())
        memcpy(p.get(), b.data(), b.size());
    return p;
}

TEST(PtpTlvFind, WalkTable)
{
    // Sizes used for the offsets below: pad is 4 bytes (a header alone), path and atoi are 20
    // bytes (4 + 16).
    const Bytes pad = tlv(12, {});
    const Bytes path = tlv(8, Bytes(16, 0xAB));
    const Bytes atoi = tlv(9, Bytes(16, 0));
    struct Case {
        const char *name;
        Bytes area;
        uint16_t type;
        kvt_StatusE expected;
        // A value of -1 marks the failing cases, for which the result pointer must be null.
        long offset; /* of the TLV found */
    };
    // Fewer than 4 bytes in total is a parameter error, but 3 bytes left over after a valid TLV
    // just end the search as not found. Offset 10 is the 4-byte PAD plus a 6-byte TLV. With
    // 0xFFFC, header plus length is 0x10000, which would become 0 in 16 bits and leave a walk
    // standing still; the expected result is a stop there, without reaching the good TLV behind
    // it.
    const std::vector<Case> cases = {
        {"first", cat({path, atoi}), 8, KVT_OK, 0},
        {"after PAD and an unknown type", cat({pad, tlv(0x4001, {1, 2}), atoi}), 9, KVT_OK, 10},
        {"absent", cat({pad, path}), 9, KVT_TABLE_ENTRY_NOT_FOUND, -1},
        {"below a header", Bytes{0, 8, 0}, 8, KVT_PARAMETER_INVALID, -1},
        {"empty", Bytes{}, 8, KVT_PARAMETER_INVALID, -1},
        {"only a header", tlv(8, {}), 8, KVT_OK, 0},
        {"runs past the area", tlv(8, Bytes(8, 0), 9), 8, KVT_TABLE_ENTRY_NOT_FOUND, -1},
        {"0xFFFC before the wanted one", cat({tlv(0x4001, {}, 0xFFFC), atoi}), 9, KVT_TABLE_ENTRY_NOT_FOUND, -1},
        {"0xFFFF", tlv(8, Bytes(4, 0), 0xFFFF), 8, KVT_TABLE_ENTRY_NOT_FOUND, -1},
        {"a wanted one that does not fit", cat({pad, tlv(9, Bytes(3, 0), 16)}), 9, KVT_TABLE_ENTRY_NOT_FOUND, -1},
        {"trailing bytes below a header", cat({path, Bytes{0, 9, 0}}), 9, KVT_TABLE_ENTRY_NOT_FOUND, -1},
        {"odd length fits", tlv(0x2001, Bytes(3, 0)), 0x2001, KVT_OK, 0},
    };
    for (const Case &c : cases) {
        auto area = heap(c.area);
        // Declared inside the loop so that a pointer found by one case cannot satisfy or spoil the
        // next.
        const uint8_t *found = nullptr;
        EXPECT_EQ(kvt_PtpTlvFindByType(area.get(), static_cast<uint32_t>(c.area.size()), c.type, &found), c.expected)
            << c.name;
        // The result must point at the TLV header inside the caller's area, not at the value or at
        // a copy, so it stays usable no longer than that area.
        if (c.offset >= 0)
            EXPECT_EQ(found, area.get() + c.offset) << c.name;
        else
            EXPECT_EQ(found, nullptr) << c.name;
    }
    const uint8_t *found = nullptr;
    // The length of 8 would be acceptable by itself, so the null pointer is what gets refused
    // here.
    EXPECT_EQ(kvt_PtpTlvFindByType(nullptr, 8, 8, &found), KVT_INVALID_POINTER);
}

TEST(PtpTlvHelpers, HeaderWordsAndOrganizationHeader)
{
    uint8_t buf[16]{};
    // Both setters take the start of the TLV, not a moving cursor: the length lands at offset 2 by
    // itself. Their result is the 2 bytes written, for callers that add up sizes.
    EXPECT_EQ(kvt_PtpTlvTypeSet(0x1234, buf), 2);
    EXPECT_EQ(kvt_PtpTlvLengthSet(0xABCD, buf), 2);
    uint16_t type = 0;
    uint16_t length = 0;
    kvt_PtpTlvTypeLengthGet(buf, &type, &length);
    EXPECT_EQ(type, 0x1234);
    EXPECT_EQ(length, 0xABCD);

    const uint8_t oui[3] = {0x00, 0x80, 0xC2};
    const uint8_t sub[3] = {0x00, 0x00, 0x01};
    ASSERT_EQ(kvt_PtpTlvOrganizationHeaderPack(oui, sub, buf), 10);
    // Type 3, then length 6 for the two 3-byte fields, then the fields themselves: 4 + 6 = 10
    // bytes, the value returned by both pack and unpack.
    const Bytes golden = {0x00, 0x03, 0x00, 0x06, 0x00, 0x80, 0xC2, 0x00, 0x00, 0x01};
    EXPECT_EQ(Bytes(buf, buf + 10), golden);
    uint8_t o[3]{};
    uint8_t s[3]{};
    auto h = heap(golden);
    EXPECT_EQ(kvt_PtpTlvOrganizationHeaderUnpack(h.get(), 10, o, s), 10u);
    EXPECT_EQ(memcmp(o, oui, 3), 0);
    EXPECT_EQ(memcmp(s, sub, 3), 0);
    uint32_t value = 0;
    EXPECT_EQ(kvt_PtpTlvOuiToInt(oui, &value), 3);
    // The first byte is the most significant: 00 80 C2 becomes 0x0080C2.
    EXPECT_EQ(value, 0x0080C2u);

    /* Malformed: another type, lengthField below 6, longer than given. */
    for (const Bytes &bad : {tlv(9, Bytes(6, 0)), tlv(3, Bytes(5, 0)), tlv(3, Bytes(6, 0), 40), Bytes{0, 3, 0}}) {
        // The third input holds 10 bytes but declares 40, and the last is shorter than a header. A
        // result of 0 means refused, which cannot be confused with the 10 of a success.
        auto b = heap(bad);
        EXPECT_EQ(kvt_PtpTlvOrganizationHeaderUnpack(b.get(), static_cast<uint32_t>(bad.size()), o, s), 0u);
    }
}

TEST(PtpTlvHelpers, PathTraceLookupStaysWithinTheTlv)
{
    const uint8_t a[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const uint8_t b[8] = {2, 2, 2, 2, 2, 2, 2, 2};
    Bytes value(a, a + 8);
    value.insert(value.end(), b, b + 8);
    // Two 8-byte entries follow the header, at offsets 4 and 12, which makes 20 bytes.
    const Bytes t = tlv(8, value);
    auto h = heap(t);
    // Starts at a value that no lookup here can produce, so the check for 1 proves that index was
    // written.
    uint16_t index = 99;
    // The size argument counts from the TLV header, not from the value. So 20 covers both entries,
    // 19 leaves the second one byte short, 12 covers exactly the first, and 3 does not even cover
    // the header.
    EXPECT_EQ(kvt_PtpTlvPathTraceCopy(h.get(), 20, b, &index), KVT_TRUE);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(kvt_PtpTlvPathTraceCopy(h.get(), 19, b, &index), KVT_FALSE) << "second entry cut by maxBytes";
    EXPECT_EQ(kvt_PtpTlvPathTraceCopy(h.get(), 12, a, &index), KVT_TRUE);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(kvt_PtpTlvPathTraceCopy(h.get(), 3, a, &index), KVT_FALSE);
    /* A lengthField far beyond the bytes: only what maxBytes allows is read. */
    const Bytes lying = tlv(8, Bytes(a, a + 8), 0xFFF8);
    // 0xFFF8 is a multiple of 8, so as a list of entries the length looks well formed; the 12
    // bytes given are what must limit the lookup to one entry.
    auto l = heap(lying);
    EXPECT_EQ(kvt_PtpTlvPathTraceCopy(l.get(), 12, a, &index), KVT_TRUE);
    EXPECT_EQ(kvt_PtpTlvPathTraceCopy(l.get(), 12, b, &index), KVT_FALSE);
}

// Sample entry shared by the pack and the malformed-input tests. Its numbers must match the fixed
// bytes in GoldenBytes, so change both together.
kvt_PtpAltTimeOffsetS atoiEntry(const char *name)
{
    kvt_PtpAltTimeOffsetS e{};
    e.keyField = 2;
    e.enabled = 1;
    // Negative on purpose, to check the sign on the wire: -3600 is FF FF F1 F0, while 3600 below
    // is 00 00 0E 10.
    e.currentOffset = -3600;
    e.jumpSeconds = 3600;
    // The time goes out as 48 bits, hi as two bytes and then lo as four: 00 01 23 45 67 89.
    e.timeOfNextJump.hi = 0x0001;
    e.timeOfNextJump.lo = 0x23456789;
    // Copying one byte less than the array keeps the last zero from the initialisation, so the
    // name stays terminated even when it is cut.
    strncpy(e.displayName, name, sizeof e.displayName - 1);
    return e;
}

TEST(PtpTlvAltTimeOffset, GoldenBytes)
{
    // The extra bytes leave room for the guard byte that is checked right behind the longest TLV.
    uint8_t buf[KVT_PTP_ALT_TIME_OFFSET_MAX_LEN + 2]{};
    // The 19 bytes before the name length: header 4, key 1, offset 4, jump 4, time 6. The low
    // length byte is zero here and is filled in per case.
    const Bytes fixed = {0x00, 0x09, 0x00, 0x00, 0x02, 0xFF, 0xFF, 0xF1, 0xF0, 0x00, 0x00, 0x0E,
                         0x10, 0x00, 0x01, 0x23, 0x45, 0x67, 0x89};
    struct Case {
        const char *name;
        uint16_t total;
    };
    /* 10 characters: 19 + 11 = 30, no pad; 9: 29 + pad; 0-2 as well. */
    for (const Case &c : {Case{"ABCDEFGHIJ", 30}, Case{"ABCDEFGHI", 30}, Case{"", 20}, Case{"C", 22}, Case{"CE", 22}}) {
        // A non-zero fill shows both a pad byte that was not written as zero and a write past the
        // end.
        memset(buf, 0xEE, sizeof buf);
        const kvt_PtpAltTimeOffsetS e = atoiEntry(c.name);
        ASSERT_EQ(kvt_PtpTlvAltTimeOffsetPack(&e, buf), c.total) << c.name;
        Bytes expected = fixed;
        // The length leaves out the 4-byte header but includes the pad: for "C" it is 22 - 4 = 18.
        expected[3] = static_cast<uint8_t>(c.total - 4);
        expected.push_back(static_cast<uint8_t>(strlen(c.name)));
        expected.insert(expected.end(), c.name, c.name + strlen(c.name));
        // The name length byte does not count the pad. "C" gives 19 + 1 + 1 = 21 and is padded to
        // 22, while "CE" fills 22 exactly, so the name length is what tells the two apart.
        if (expected.size() % 2 != 0)
            expected.push_back(0);
        EXPECT_EQ(Bytes(buf, buf + c.total), expected) << c.name;
        EXPECT_EQ(buf[c.total], 0xEE) << "nothing written past the TLV";

        /* And back, from an exact-size copy. */
        auto h = heap(expected);
        kvt_PtpAltTimeOffsetS back{};
        EXPECT_EQ(kvt_PtpTlvAltTimeOffsetUnpack(h.get(), c.total, &back), c.total) << c.name;
        EXPECT_EQ(back.keyField, 2);
        // The wire bytes carry no enabled flag and back starts zeroed, so unpacking itself has to
        // set it.
        EXPECT_EQ(back.enabled, 1u);
        EXPECT_EQ(back.currentOffset, -3600);
        EXPECT_EQ(back.jumpSeconds, 3600);
        EXPECT_EQ(back.timeOfNextJump.hi, 1u);
        EXPECT_EQ(back.timeOfNextJump.lo, 0x23456789u);
        EXPECT_STREQ(back.displayName, c.name);
    }
}

TEST(PtpTlvAltTimeOffset, MalformedInputTable)
{
    uint8_t buf[KVT_PTP_ALT_TIME_OFFSET_MAX_LEN]{};
    const kvt_PtpAltTimeOffsetS e = atoiEntry("CET");
    // "CET" gives 19 + 1 + 3 = 23, padded to 24, with a lengthField of 20. Byte 19 is the name
    // length that the cases below change.
    const uint16_t n = kvt_PtpTlvAltTimeOffsetPack(&e, buf);
    const Bytes good(buf, buf + n);
    struct Case {
        const char *name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"another type", [&] { Bytes b = good; b[1] = 8; return b; }()});
    // 5 is the smallest name length that overruns: 20 + 5 = 25, whereas 4 would still end within
    // the 24 bytes by covering the pad.
    cases.push_back({"name longer than the TLV", [&] { Bytes b = good; b[19] = 5; return b; }()});
    cases.push_back({"name length 255", [&] { Bytes b = good; b[19] = 255; return b; }()});
    // Here the header agrees with the 19 bytes present, so the refusal has to come from the
    // missing name length byte.
    cases.push_back({"lengthField 15", [&] { Bytes b(good.begin(), good.begin() + 19); b[3] = 15; return b; }()});
    // This makes the length 0xFFFC, where adding the header in 16 bits would give 0 and seem to
    // fit.
    cases.push_back({"lengthField beyond the bytes", [&] { Bytes b = good; b[3] = 0xFC; b[2] = 0xFF; return b; }()});
    // Tries every prefix from 0 to 23 bytes. Even the loss of just the pad byte is refused, since
    // the header still declares 20 bytes of value.
    for (size_t cut = 0; cut < good.size(); ++cut)
        cases.push_back({"truncated", Bytes(good.begin(), good.begin() + static_cast<long>(cut))});
    for (const Case &c : cases) {
        auto h = heap(c.bytes);
        kvt_PtpAltTimeOffsetS out{};
        EXPECT_EQ(kvt_PtpTlvAltTimeOffsetUnpack(h.get(), static_cast<uint32_t>(c.bytes.size()), &out), 0u)
            << c.name << " " << c.bytes.size();
    }
    /* A name of more than 10 characters on the wire is kept cut to 10. */
    Bytes longName = {0x00, 0x09, 0x00, 0x1C, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12};
    for (int i = 0; i < 12; ++i)
        longName.push_back(static_cast<uint8_t>('a' + i));
    auto h = heap(longName);
    kvt_PtpAltTimeOffsetS out{};
    // The result is the full wire size, 20 + 12 = 32, although the stored name is cut; a caller
    // that advances by it lands behind the whole TLV.
    EXPECT_EQ(kvt_PtpTlvAltTimeOffsetUnpack(h.get(), static_cast<uint32_t>(longName.size()), &out), 32u);
    EXPECT_STREQ(out.displayName, "abcdefghij");
}

// Records the last handler call. It is global because the handler's parameters offer no place to
// pass a test object, so tests reset it before they count calls.
struct HandlerLog {
    uint32_t stream = 0;
    uint16_t capacity = 0;
    int calls = 0;
};
HandlerLog handlerLog;

uint16_t recordingHandler(uint32_t streamHandle, const kvt_PtpV2MsgS *, const uint8_t *tlvBytes, uint8_t *response,
                          uint16_t capacity)
{
    handlerLog.stream = streamHandle;
    handlerLog.capacity = capacity;
    handlerLog.calls++;
    // Filling the whole capacity turns a capacity larger than the real buffer into an overrun that
    // the sanitizer can report.
    if (response != nullptr)
        memset(response, 0x5A, capacity); /* writes all it was given */
    // Returns the size of the TLV handled, header included, which the dispatcher is expected to
    // pass on unchanged: a length of 8 gives 12.
    return static_cast<uint16_t>((tlvBytes[2] << 8 | tlvBytes[3]) + 4);
}

TEST(PtpTlvCustom, RegistryLimitsAndDispatch)
{
    kvt_PtpTlvCustomRegistryS reg{};
    // Fills the table with ids 0x1000 to 0x1007 under type 3; the dispatch checks below rely on
    // 0x1005 being among them.
    for (uint32_t i = 0; i < KVT_PTP_TLV_CUSTOM_HANDLERS; ++i)
        ASSERT_EQ(kvt_PtpTlvCustomRegistrySet(&reg, 3, 0x1000 + i, recordingHandler), KVT_OK) << i;
    EXPECT_EQ(kvt_PtpTlvCustomRegistrySet(&reg, 3, 0x2000, recordingHandler), KVT_TABLE_FULL) << "ninth";
    // The table is still full here, so a duplicate must be recognised before the lack of space is
    // reported.
    EXPECT_EQ(kvt_PtpTlvCustomRegistrySet(&reg, 3, 0x1003, recordingHandler), KVT_TABLE_ENTRY_DUPLICATE);
    EXPECT_EQ(kvt_PtpTlvCustomRegistrySet(&reg, 8, 1, recordingHandler), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpTlvCustomRegistrySet(&reg, 3, 1, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpTlvCustomRegistryDel(&reg, 3, 0x1003), KVT_OK);
    EXPECT_EQ(kvt_PtpTlvCustomHandlerExists(&reg, 3, 0x1003), KVT_FALSE);
    // The entry freed under type 3 is taken by type 1, so both types share one table and one
    // limit.
    EXPECT_EQ(kvt_PtpTlvCustomRegistrySet(&reg, 1, 0x2004, recordingHandler), KVT_OK) << "freed entry reused";
    EXPECT_EQ(kvt_PtpTlvCustomHandlerExists(&reg, 1, 0x2004), KVT_TRUE);
    EXPECT_EQ(kvt_PtpTlvCustomHandlerExists(&reg, 8, 0x2004), KVT_FALSE);

    /* Dispatch by organizationId: the handler gets the response capacity. */
    const Bytes org = tlv(3, {0x00, 0x10, 0x05, 0, 0, 1, 9, 9});
    auto h = heap(org);
    uint8_t response[12]{};
    kvt_BooleanE found = KVT_FALSE;
    handlerLog = {};
    EXPECT_EQ(kvt_PtpV2TlvCustomHandler(&reg, 7, nullptr, h.get(), static_cast<uint32_t>(org.size()), response,
                                        sizeof response, &found),
              12);
    EXPECT_EQ(found, KVT_TRUE);
    EXPECT_EQ(handlerLog.stream, 7u);
    EXPECT_EQ(handlerLog.capacity, sizeof response);
    /* No response area: capacity 0. */
    EXPECT_EQ(kvt_PtpV2TlvCustomHandler(&reg, 7, nullptr, h.get(), static_cast<uint32_t>(org.size()), nullptr, 64, &found),
              12);
    // The caller passed 64 together with a null response, so the dispatcher must replace the
    // capacity and not just forward it.
    EXPECT_EQ(handlerLog.capacity, 0);
    /* Management TLV by managementId. */
    const Bytes mgmt = tlv(1, {0x20, 0x04});
    auto m = heap(mgmt);
    EXPECT_EQ(kvt_PtpV2TlvCustomHandler(&reg, 1, nullptr, m.get(), 6, nullptr, 0, &found), 6);
    // Counts the three dispatches since the log was reset, so none of them called the handler
    // twice or skipped it.
    EXPECT_EQ(handlerLog.calls, 3);

    /* Unregistered, other types and TLVs too short to carry an id. */
    struct Bad {
        const char *name;
        Bytes bytes;
    };
    for (const Bad &b : {Bad{"unregistered", tlv(3, {0, 0, 1, 0, 0, 0})}, Bad{"type 8", tlv(8, Bytes(8, 0))},
                         Bad{"short org", tlv(3, {0x00, 0x10})}, Bad{"short mgmt", tlv(1, {0x20})},
                         Bad{"lying length", tlv(3, {0x00, 0x10, 0x05}, 0x400)}, Bad{"no header", Bytes{0, 3}}}) {
        // The lying TLV does hold the registered id 0x1005 in its 7 bytes, so its length of 0x400
        // is the sole reason to refuse it.
        auto p = heap(b.bytes);
        handlerLog.calls = 0;
        EXPECT_EQ(kvt_PtpV2TlvCustomHandler(&reg, 1, nullptr, p.get(), static_cast<uint32_t>(b.bytes.size()), response,
                                            sizeof response, &found),
                  0)
            << b.name;
        // found was left true by the dispatches above, so a refusal has to clear it actively.
        EXPECT_EQ(found, KVT_FALSE) << b.name;
        EXPECT_EQ(handlerLog.calls, 0) << b.name;
    }
}

TEST(PtpTlvPropagate, QueueCarriesWholeTlvsAndNeverJams)
{
    auto q = std::make_unique<kvt_PtpTlvPropagateQueueS>();
    *q = kvt_PtpTlvPropagateQueueS{};
    const Bytes small = tlv(0x4001, Bytes(6, 1));
    const Bytes mid = tlv(0x4002, Bytes(600, 2));
    /* Too large for any Announce: refused at enqueue and counted. */
    const Bytes huge = tlv(0x4003, Bytes(KVT_PTP_ANNC_TLV_ROOM - 3, 3));
    auto hs = heap(small);
    auto hm = heap(mid);
    auto hh = heap(huge);
    // The length argument is the value alone, while the result is the whole TLV or 0 when refused.
    // With the header, huge is one byte more than the Announce room.
    EXPECT_EQ(kvt_PtpTlvPropagateEnqueue(q.get(), hh.get(), 0x4003, static_cast<uint16_t>(huge.size() - 4)), 0);
    EXPECT_EQ(q->dropped, 1u);
    EXPECT_EQ(q->count, 0u);
    EXPECT_EQ(kvt_PtpTlvPropagateEnqueue(q.get(), hs.get(), 0x4001, 6), 10);
    EXPECT_EQ(kvt_PtpTlvPropagateEnqueue(q.get(), hm.get(), 0x4002, 600), 604);
    EXPECT_EQ(kvt_PtpTlvPropagateEnqueue(q.get(), hm.get(), 0x4002, 600), 604);
    EXPECT_EQ(kvt_PtpTlvPropagateEnqueue(q.get(), hm.get(), 0x4002, 600), 604);
    EXPECT_EQ(kvt_PtpTlvPropagateEnqueue(q.get(), hm.get(), 0x4002, 600), 604);
    // One small and four mid TLVs, headers included: 10 + 4 * 604 = 2426.
    EXPECT_EQ(q->bytes, 2426);
    EXPECT_EQ(kvt_PtpTlvPropagateEnqueue(q.get(), hm.get(), 0x4002, 600), 0) << "out of space";
    EXPECT_EQ(q->dropped, 2u);

    /* Peek without consuming, then take whole TLVs that fit. */
    std::vector<uint8_t> out(KVT_PTP_ANNC_TLV_ROOM);
    uint16_t count = 0;
    // 10 + 604 = 614 fits into 700 and a further 604 would not. KVT_FALSE leaves the queue as it
    // was, so the same call with KVT_TRUE must return the same 614 bytes.
    EXPECT_EQ(kvt_PtpTlvPropagateDequeue(q.get(), out.data(), 700, KVT_FALSE, &count), 614);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(q->count, 5u);
    EXPECT_EQ(kvt_PtpTlvPropagateDequeue(q.get(), out.data(), 700, KVT_TRUE, &count), 614);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), small);
    EXPECT_EQ(q->count, 3u);
    // 2426 - 614 = 1812, which is three mid TLVs.
    EXPECT_EQ(q->bytes, 1812);
    // One byte short of the front TLV's 604. It is neither split nor discarded; it waits for a
    // larger room.
    EXPECT_EQ(kvt_PtpTlvPropagateDequeue(q.get(), out.data(), 603, KVT_TRUE, &count), 0) << "front TLV does not fit";
    EXPECT_EQ(count, 0);
    /* Every Announce empties it in turn: it drains. */
    int announces = 0;
    // The limit of 10 makes a queue that does not drain fail the checks below instead of hanging
    // the test.
    while (q->bytes != 0 && announces < 10) {
        kvt_PtpTlvPropagateDequeue(q.get(), out.data(), KVT_PTP_ANNC_TLV_ROOM, KVT_TRUE, &count);
        ++announces;
    }
    EXPECT_EQ(q->bytes, 0);
    EXPECT_EQ(q->count, 0u);
    // Three TLVs in two rounds: one Announce has to take two of them together.
    EXPECT_EQ(announces, 2);

    /* Thousands of enqueue/dequeue rounds with mixed sizes: never stuck. */
    for (int round = 0; round < 5000; ++round) {
        const Bytes &t = (round % 3 == 0) ? mid : small;
        auto h = heap(t);
        kvt_PtpTlvPropagateEnqueue(q.get(), h.get(), 0x4001, static_cast<uint16_t>(t.size() - 4));
        if (round % 2 == 0)
            kvt_PtpTlvPropagateDequeue(q.get(), out.data(), KVT_PTP_ANNC_TLV_ROOM, KVT_TRUE, &count);
    }
    // The last round, 4999, is odd and adds without taking, so something remains to be drained
    // here.
    for (int i = 0; i < 10 && q->bytes != 0; ++i)
        kvt_PtpTlvPropagateDequeue(q.get(), out.data(), KVT_PTP_ANNC_TLV_ROOM, KVT_TRUE, &count);
    EXPECT_EQ(q->bytes, 0);
    EXPECT_EQ(kvt_PtpTlvPropagateDequeue(q.get(), nullptr, 10, KVT_TRUE, &count), 0);
    EXPECT_EQ(kvt_PtpTlvPropagateDequeue(q.get(), out.data(), 0, KVT_TRUE, &count), 0);
}

} // namespace
