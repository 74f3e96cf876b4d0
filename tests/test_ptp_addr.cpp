/*
 * Checks the PTP port address helpers: validation, comparison, parsing from text and MAC bytes,
 * formatting to text, console display, and the grant table that is keyed by such an address. Most
 * tests walk a table of cases built with one address builder, run each call with stdout and stderr
 * captured, then compare the status, the output value and the trace. The two streams carry
 * different reports here: bad values are looked for on stdout, null pointers on stderr. Output
 * structs and buffers are often filled with junk first, so that a call which clears, keeps or
 * overruns them can be told apart.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <random>
#include <string>

#include "kvt_PtpAddr.h"
#include "kvt_Trace.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Builds an address whose length field is independent of the bytes given, which is what lets the
// tables describe malformed addresses. Bytes that are not listed stay zero: addr(6, 6, {1, 2}) has
// length 6 and the bytes 1, 2, 0, 0, 0, 0. The copy loop has no bound of its own, so a list must
// not exceed the 16 bytes of the field.
kvt_PtpPortAddressS addr(uint32_t protocol, uint16_t length, std::initializer_list<uint8_t> bytes)
{
    kvt_PtpPortAddressS a{};
    a.networkProtocol = protocol;
    a.addressLength = length;
    size_t i = 0;
    for (uint8_t b : bytes)
        a.addressField[i++] = b;
    return a;
}

// Well-formed samples shared by the tests. They are const, so a test that needs a variant copies
// one and changes the copy.
const kvt_PtpPortAddressS IPV4 = addr(1, 4, {10, 0, 0, 1});
const kvt_PtpPortAddressS IPV6 = addr(2, 16, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
const kvt_PtpPortAddressS MAC = addr(3, 6, {0x00, 0x1b, 0x19, 0x00, 0xab, 0x0c});

// Keeps the streams apart so that a test can also pin down which one a report went to.
struct Output {
    std::string out;
    std::string err;
};

// Runs f and returns what it printed. GoogleTest allows one active capturer per stream, so calls
// must not be nested. Only the text comes back; callers take the status out through a variable
// their lambda captures by reference.
template <class F>
Output captured(F &&f)
{
    CaptureStdout();
    CaptureStderr();
    f();
    // Pushes text still held in the stdio buffer to the captured descriptor before it is read
    // back.
    fflush(stdout);
    Output o;
    o.err = GetCapturedStderr();
    o.out = GetCapturedStdout();
    return o;
}

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

/* ---- Check, compare, lengths ------------------------------------------------- */

TEST(PtpPortAddress, CheckTable)
{
    // A null trace means the address is accepted and nothing may be printed. The last rows show
    // that an unknown protocol is reported as such, whatever the length, and that the number is
    // printed unsigned: 0xFFFFFFFF appears as 4294967295.
    struct Case {
        const char *what;
        kvt_PtpPortAddressS a;
        kvt_StatusE status;
        const char *trace;
    } cases[] = {
        {"IPv4", IPV4, KVT_OK, nullptr},
        {"IPv6", IPV6, KVT_OK, nullptr},
        {"802.3", MAC, KVT_OK, nullptr},
        {"DeviceNet", addr(4, 2, {1, 2}), KVT_OK, nullptr},
        {"ControlNet", addr(5, 2, {1, 2}), KVT_OK, nullptr},
        {"PROFINET", addr(6, 6, {1, 2}), KVT_OK, nullptr},
        {"IPv6 with length 4", addr(2, 4, {1, 2, 3, 4}), KVT_PARAMETER_INVALID,
         "   (ERROR) Invalid addressLength=4 for networkProtocol=2.\r\n"},
        {"IPv4 with length 16", addr(1, 16, {}), KVT_PARAMETER_INVALID,
         "   (ERROR) Invalid addressLength=16 for networkProtocol=1.\r\n"},
        {"802.3 with length 0", addr(3, 0, {}), KVT_PARAMETER_INVALID,
         "   (ERROR) Invalid addressLength=0 for networkProtocol=3.\r\n"},
        {"IPv4 with a huge length", addr(1, 0xFFFF, {}), KVT_PARAMETER_INVALID,
         "   (ERROR) Invalid addressLength=65535 for networkProtocol=1.\r\n"},
        {"protocol 0", addr(0, 4, {}), KVT_PARAMETER_INVALID, "   (ERROR) Invalid networkProtocol=0.\r\n"},
        {"protocol 7", addr(7, 4, {}), KVT_PARAMETER_INVALID, "   (ERROR) Invalid networkProtocol=7.\r\n"},
        {"no address yet", addr(0xFFFE, 0, {}), KVT_PARAMETER_INVALID, "   (ERROR) Invalid networkProtocol=65534.\r\n"},
        {"all ones", addr(0xFFFFFFFF, 0, {}), KVT_PARAMETER_INVALID,
         "   (ERROR) Invalid networkProtocol=4294967295.\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kvt_StatusE status = 0;
        Output o = captured([&] { status = kvt_PtpPortAddressCheck(&c.a); });
        EXPECT_EQ(status, c.status);
        if (c.trace != nullptr) {
            EXPECT_TRUE(has(o.out, c.trace)) << o.out;
        } else {
            // Equality rather than a search: a valid address must pass without a word on stdout.
            EXPECT_EQ(o.out, "");
        }
    }
    Output o = captured([] { EXPECT_EQ(kvt_PtpPortAddressCheck(nullptr), KVT_INVALID_POINTER); });
    EXPECT_TRUE(has(o.err, "Invalid pointer: pPortAddress"));
}

// The result tells what differs first: 0 equal, 1 protocol, 2 length, 3 address bytes, -1 a null
// argument. IPV4 against MAC differs in all three respects and still gives 1, so the protocol is
// decided before the length and the bytes.
TEST(PtpPortAddress, CompareTable)
{
    kvt_PtpPortAddressS beyond = IPV4;
    beyond.addressField[4] = 0x77; /* beyond addressLength */
    // Length 300 is far more than the field holds, so the comparison has to stop at the field's 16
    // bytes. Changing index 15, the last one, in bogusC proves that it also gets that far.
    kvt_PtpPortAddressS bogusA = addr(1, 300, {1, 2, 3});
    kvt_PtpPortAddressS bogusB = bogusA;
    kvt_PtpPortAddressS bogusC = bogusA;
    bogusC.addressField[15] = 9;
    struct Case {
        const char *what;
        const kvt_PtpPortAddressS *a, *b;
        int expected;
    } cases[] = {
        {"equal", &IPV4, &IPV4, 0},
        {"bytes beyond addressLength do not count", &IPV4, &beyond, 0},
        {"protocol differs", &IPV4, &MAC, 1},
        {"length differs", &IPV4, nullptr, 2},
        {"address differs", &MAC, nullptr, 3},
        {"last IPv6 byte differs", &IPV6, nullptr, 3},
        {"a length beyond the field compares the 16 bytes", &bogusA, &bogusB, 0},
        {"... and sees the last byte", &bogusA, &bogusC, 3},
        {"NULL", &IPV4, nullptr, -1},
    };
    // Rows 3, 4 and 5 of the table hold a null placeholder for b, filled in below once their
    // variants exist. The indices follow the row order, so a row inserted above them means
    // changing these numbers; an unfilled row would yield -1.
    kvt_PtpPortAddressS longer = IPV4;
    longer.addressLength = 6;
    kvt_PtpPortAddressS otherMac = MAC;
    // Turns the sixth byte from 0x0c into 0x0d, the last byte that length 6 still covers.
    otherMac.addressField[5] ^= 1;
    kvt_PtpPortAddressS otherV6 = IPV6;
    otherV6.addressField[15] = 2;
    cases[3].b = &longer;
    cases[4].b = &otherMac;
    cases[5].b = &otherV6;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kvt_PtpPortAddressCompare(c.a, c.b), c.expected);
    }
    // The table has the null second argument; this is the null first one.
    EXPECT_EQ(kvt_PtpPortAddressCompare(nullptr, &IPV4), -1);
}

TEST(PtpPortAddress, LengthsAndNames)
{
    // Protocols outside 1 to 6 give length 0 and the name UNKNOWN, with no error status to test
    // for. A caller therefore has to treat a length of 0 as "no such protocol".
    struct Case {
        uint32_t protocol;
        uint16_t length;
        const char *name;
    } cases[] = {
        {0, 0, "UNKNOWN"},          {1, 4, "UDP/IPv4"},  {2, 16, "UDP/IPv6"},        {3, 6, "802.3/Ethernet"},
        {4, 2, "DeviceNet"},        {5, 2, "ControlNet"}, {6, 6, "PROFINET"},        {7, 0, "UNKNOWN"},
        {0xFFFE, 0, "UNKNOWN"},     {0xFFFFFFFF, 0, "UNKNOWN"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kvt_PtpPortAddressLengthGet(c.protocol), c.length) << c.protocol;
        EXPECT_STREQ(kvt_PtpNetworkProtocolToStr(c.protocol), c.name) << c.protocol;
    }
}

/* ---- Text to address --------------------------------------------------------------- */

TEST(PtpPortAddress, IPv4TextToAddress)
{
    // The bytes are read only for rows with ok set; refused texts leave them empty. The refusals
    // cover an octet over 255, too few octets, too many digits, a sign, letters and the empty
    // text.
    struct Case {
        const char *text;
        bool ok;
        uint8_t bytes[4];
    } cases[] = {
        {"10.0.0.1", true, {10, 0, 0, 1}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"192.168.1.256", false, {}},
        {"256.1.1.1", false, {}},
        {"1.2.3", false, {}},
        {"1234.1.1.1", false, {}},
        {"abc", false, {}},
        {"", false, {}},
        {"1.2.3.-1", false, {}},
    };
    // At this level the call prints its own name first, which the loop expects for good and bad
    // texts alike. The level outlives the test and other tests compare stdout exactly, so it goes
    // back to 0 at the end.
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        kvt_PtpPortAddressS a;
        // The fill serves both outcomes: after a success, bytes 4 to 15 must read 0 and so were
        // cleared by the call; after a refusal, the protocol must still read 0xEEEEEEEE.
        memset(&a, 0xEE, sizeof a);
        kvt_StatusE status = 0;
        Output o = captured([&] { status = kvt_PtpConvertIPv4ToPortAddress(c.text, &a); });
        EXPECT_TRUE(has(o.out, "kvt_PtpConvertIPv4ToPortAddress:\r\n"));
        if (c.ok) {
            EXPECT_EQ(status, KVT_OK);
            EXPECT_EQ(a.networkProtocol, 1u);
            EXPECT_EQ(a.addressLength, 4);
            EXPECT_EQ(memcmp(a.addressField, c.bytes, 4), 0);
            for (int i = 4; i < 16; ++i)
                EXPECT_EQ(a.addressField[i], 0) << i;
        } else {
            EXPECT_EQ(status, KVT_PARAMETER_INVALID);
            // The refused text is quoted in the trace as given, so the empty text ends in
            // "ipAddr=." with nothing between.
            EXPECT_TRUE(has(o.out, std::string("   (ERROR) Cannot convert ipAddr=") + c.text + ".\r\n")) << o.out;
            EXPECT_EQ(a.networkProtocol, 0xEEEEEEEEu); /* untouched */
        }
    }
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
}

TEST(PtpPortAddress, MacToAddress)
{
    const uint8_t mac[6] = {0x01, 0x1b, 0x19, 0x00, 0x00, 0xfe};
    kvt_PtpPortAddressS a;
    // Without this fill, a conversion that left the ten bytes after the MAC unwritten could pass
    // by luck.
    memset(&a, 0xEE, sizeof a);
    EXPECT_EQ(kvt_PtpConvertEth2ToPortAddress(mac, &a), KVT_OK);
    EXPECT_EQ(a.networkProtocol, 3u);
    EXPECT_EQ(a.addressLength, 6);
    EXPECT_EQ(memcmp(a.addressField, mac, 6), 0);
    for (int i = 6; i < 16; ++i)
        EXPECT_EQ(a.addressField[i], 0);
}

// Each row passes a single null pointer and expects the report to name that parameter. This
// separates the input check from the output check of the same function, as in the two "ipv4" rows.
TEST(PtpPortAddress, NullArgumentsNameTheArgument)
{
    kvt_PtpPortAddressS a{};
    char text[64];
    const uint8_t raw[16] = {};
    struct Case {
        const char *what;
        // The functions take different arguments, so each row wraps its call in a callable with
        // one common signature.
        std::function<kvt_StatusE()> call;
        const char *report;
    } cases[] = {
        {"ipv4 text", [&] { return kvt_PtpConvertIPv4ToPortAddress(nullptr, &a); }, "Invalid pointer: ipAddr"},
        {"ipv4 out", [&] { return kvt_PtpConvertIPv4ToPortAddress("1.2.3.4", nullptr); }, "Invalid pointer: pPortAddress"},
        {"mac in", [&] { return kvt_PtpConvertEth2ToPortAddress(nullptr, &a); }, "Invalid pointer: eth2Address"},
        {"mac out", [&] { return kvt_PtpConvertEth2ToPortAddress(raw, nullptr); }, "Invalid pointer: pPortAddress"},
        {"to ipv4 address", [&] { return kvt_PtpConvertPortAddressToIPv4(nullptr, text); }, "Invalid pointer: pPortAddress"},
        {"to ipv4 text", [&] { return kvt_PtpConvertPortAddressToIPv4(&IPV4, nullptr); }, "Invalid pointer: ipAddr"},
        {"to str address", [&] { return kvt_PtpPortAddressToStr(nullptr, text); }, "Invalid pointer: pAddr"},
        {"to str text", [&] { return kvt_PtpPortAddressToStr(&IPV4, nullptr); }, "Invalid pointer: str"},
        {"ipv4 str", [&] { return kvt_PtpIPv4ToStr(nullptr, text); }, "Invalid pointer: addr"},
        {"mac str", [&] { return kvt_PtpPortAddressToMacStr(raw, nullptr); }, "Invalid pointer: str"},
        {"ipv6 str", [&] { return kvt_PtpIPv6ToStr(nullptr, text); }, "Invalid pointer: addr"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kvt_StatusE status = 0;
        Output o = captured([&] { status = c.call(); });
        EXPECT_EQ(status, KVT_INVALID_POINTER);
        EXPECT_TRUE(has(o.err, c.report)) << o.err;
    }
}

/* ---- Address to text ---------------------------------------------------------------- */

TEST(PtpPortAddress, AddressToIPv4Text)
{
    // Both refusals return the same status; the trace tells a wrong protocol from an IPv4 address
    // whose length is not 4. The second kind, length 6, is refused although its first four bytes
    // would make a readable address.
    struct Case {
        const char *what;
        kvt_PtpPortAddressS a;
        kvt_StatusE status;
        const char *text;
        const char *trace;
    } cases[] = {
        {"ok", IPV4, KVT_OK, "10.0.0.1", nullptr},
        {"widest", addr(1, 4, {255, 255, 255, 255}), KVT_OK, "255.255.255.255", nullptr},
        {"not IPv4", IPV6, KVT_PARAMETER_INVALID, "", "   (ERROR) Port address is not a UDP/IPv4 address.\r\n"},
        {"bad length", addr(1, 6, {1, 2, 3, 4}), KVT_PARAMETER_INVALID, "",
         "   (ERROR) UDP/IPv4 port addressLength=6 (must be 4).\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The junk shows that a refusal leaves an empty string behind, not the caller's old
        // contents.
        char text[KVT_PTP_IPV4_STR_LEN] = "junk";
        kvt_StatusE status = 0;
        Output o = captured([&] { status = kvt_PtpConvertPortAddressToIPv4(&c.a, text); });
        EXPECT_EQ(status, c.status);
        EXPECT_STREQ(text, c.text);
        if (c.trace != nullptr) {
            EXPECT_TRUE(has(o.out, c.trace)) << o.out;
        }
    }
}

TEST(PtpPortAddress, AddressToTextByProtocol)
{
    // Two kinds of failure are kept apart. A valid address of a protocol without a text form, such
    // as 4 or 6, gives KVT_INVALID_OPERATION. An address with a bad protocol or length gives
    // KVT_PARAMETER_INVALID, with the same trace lines that kvt_PtpPortAddressCheck prints.
    struct Case {
        const char *what;
        kvt_PtpPortAddressS a;
        kvt_StatusE status;
        const char *text;
        const char *trace;
    } cases[] = {
        {"IPv4", IPV4, KVT_OK, "10.0.0.1", nullptr},
        {"IPv6", IPV6, KVT_OK, "2001:db8::1", nullptr},
        {"802.3", MAC, KVT_OK, "00:1B:19:00:AB:0C", nullptr},
        {"DeviceNet is valid but has no text", addr(4, 2, {1, 2}), KVT_INVALID_OPERATION, "",
         "Unable to convert port address to string (networkProtocol=4)"},
        {"PROFINET", addr(6, 6, {}), KVT_INVALID_OPERATION, "",
         "Unable to convert port address to string (networkProtocol=6)"},
        {"bad protocol", addr(9, 4, {}), KVT_PARAMETER_INVALID, "", "   (ERROR) Invalid networkProtocol=9.\r\n"},
        {"IPv6 with length 4", addr(2, 4, {1, 2, 3, 4}), KVT_PARAMETER_INVALID, "",
         "   (ERROR) Invalid addressLength=4 for networkProtocol=2.\r\n"},
        {"802.3 with length 8", addr(3, 8, {}), KVT_PARAMETER_INVALID, "",
         "   (ERROR) Invalid addressLength=8 for networkProtocol=3.\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        char text[KVT_PTP_PORT_ADDRESS_STR_LEN] = "junk";
        kvt_StatusE status = 0;
        Output o = captured([&] { status = kvt_PtpPortAddressToStr(&c.a, text); });
        EXPECT_EQ(status, c.status);
        EXPECT_STREQ(text, c.text);
        if (c.trace != nullptr) {
            EXPECT_TRUE(has(o.out, c.trace)) << o.out;
        }
    }
}

TEST(PtpPortAddress, TextsStayInsideTheCallersSize)
{
    const kvt_PtpPortAddressS wide4 = addr(1, 4, {255, 255, 255, 255});
    const kvt_PtpPortAddressS wide6 = addr(2, 16, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                   0xff, 0xff, 0xff, 0xff, 0xff});
    struct Case {
        const char *what;
        const kvt_PtpPortAddressS *a;
        size_t fits; /* smallest size that takes the text */
        const char *failure;
    } cases[] = {
        {"IPv4", &wide4, 16, "   (ERROR) Cannot convert PTP port address to IPv4 string.\r\n"},
        {"IPv6", &wide6, 40, "   (ERROR) Cannot convert PTP port address to IPv6 string.\r\n"},
        {"802.3", &MAC, 18, "   (ERROR) Cannot convert PTP port address to 802.3 string.\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t size = 0; size <= c.fits; ++size) {
            char buf[64];
            // '#' occurs in none of the texts, so any byte at or past the stated size that no
            // longer holds it was written out of bounds.
            memset(buf, '#', sizeof buf);
            kvt_StatusE status = 0;
            Output o = captured([&] { status = kvt_PtpPortAddressToStr(c.a, buf, static_cast<uint32_t>(size)); });
            for (size_t i = size; i < sizeof buf; ++i)
                ASSERT_EQ(buf[i], '#') << "size " << size << " written at " << i;
            if (size == c.fits) {
                EXPECT_EQ(status, KVT_OK);
                // At the smallest fitting size the text fills the buffer exactly, leaving one byte
                // for the NUL.
                EXPECT_EQ(strlen(buf), size - 1);
            } else {
                EXPECT_EQ(status, KVT_PARAMETER_INVALID) << size;
                EXPECT_TRUE(has(o.out, c.failure)) << o.out;
                // With size 0 not even a terminator may be written, so there is no empty string to
                // look for.
                if (size > 0) {
                    EXPECT_EQ(buf[0], '\0');
                }
            }
        }
    }
    /* The raw-byte forms take the same bounds. */
    const uint8_t raw[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    char small[7];
    kvt_StatusE s4 = 0, sMac = 0, s6 = 0;
    // The returned output is dropped on purpose: capturing here just keeps the three expected
    // error traces out of the test log.
    captured([&] {
        s4 = kvt_PtpPortAddressToIPv4Str(raw, small, sizeof small);
        sMac = kvt_PtpPortAddressToMacStr(raw, small, sizeof small);
        s6 = kvt_PtpPortAddressToIPv6Str(raw, small, sizeof small);
    });
    EXPECT_EQ(s4, KVT_PARAMETER_INVALID);
    EXPECT_EQ(sMac, KVT_PARAMETER_INVALID);
    EXPECT_EQ(s6, KVT_PARAMETER_INVALID);
    EXPECT_STREQ(small, "");
    char ok[64];
    // The same 16 raw bytes feed all three forms: IPv4 reads the first 4, the MAC form the first
    // 6, and IPv6 all of them. In IPv6 text each group loses its leading zeros, so bytes 1, 2
    // become "102".
    EXPECT_EQ(kvt_PtpPortAddressToIPv4Str(raw, ok), KVT_OK);
    EXPECT_STREQ(ok, "1.2.3.4");
    EXPECT_EQ(kvt_PtpPortAddressToMacStr(raw, ok), KVT_OK);
    EXPECT_STREQ(ok, "01:02:03:04:05:06");
    EXPECT_EQ(kvt_PtpPortAddressToIPv6Str(raw, ok), KVT_OK);
    EXPECT_STREQ(ok, "102:304:506:708:90a:b0c:d0e:f10");
}

TEST(PtpPortAddress, IPv6TextTable)
{
    // Pins down the exact spelling, which a parse-back test cannot, since several texts name the
    // same address. For example, the groups 2001, 0, 0, 1, 0, 0, 0, 1 have zero runs of two and
    // three; the longer becomes "::", giving "2001:0:0:1::1". With two equal runs the first is
    // shortened.
    struct Case {
        const char *what;
        uint8_t b[16];
        const char *text;
    } cases[] = {
        {"documentation address", {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
        {"all zero", {}, "::"},
        {"loopback", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {"trailing run", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "fe80::"},
        {"no zero bytes: eight groups, no trailing colon",
         {0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88},
         "1111:2222:3333:4444:5555:6666:7777:8888"},
        {"one zero group is not compressed",
         {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "2001:db8:0:1:1:1:1:1"},
        {"the longer of two runs", {0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:0:0:1::1"},
        {"equal runs: the first", {0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1}, "2001::1:1:0:0:1"},
        {"a run off the group boundary",
         {0x20, 0x01, 0x0d, 0, 0, 0, 0, 0xb8, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11},
         "2001:d00::b8:1111:1111:1111:1111"},
        {"leading zeros dropped", {0, 1, 0, 0x10, 0x01, 0, 0x0a, 0xbc, 0, 1, 0, 1, 0, 1, 0, 1}, "1:10:100:abc:1:1:1:1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        char text[KVT_PTP_IPV6_STR_LEN];
        // An assertion, because the text buffer starts uninitialised and is worth comparing only
        // after a success.
        ASSERT_EQ(kvt_PtpIPv6ToStr(c.b, text), KVT_OK);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(PtpPortAddress, IPv6TextParsesBackToTheSameBytes)
{
    // The fixed seed makes each run test the same addresses, so a failure can be repeated.
    std::mt19937 gen(1588);
    for (int n = 0; n < 20000; ++n) {
        uint8_t b[16];
        // About a quarter of the bytes are forced to zero, so that short zero runs and groups with
        // leading zeros turn up often.
        for (auto &x : b)
            x = static_cast<uint8_t>(gen() % 4 == 0 ? 0 : gen());
        /* Zero runs of random length and place. */
        const unsigned start = gen() % 16, len = gen() % 17;
        // The run is cut off at the end of the address: start 12 with length 10 clears bytes 12 to
        // 15. Length 0 leaves the bytes as drawn.
        for (unsigned i = start; i < 16 && i < start + len; ++i)
            b[i] = 0;
        char text[KVT_PTP_IPV6_STR_LEN];
        ASSERT_EQ(kvt_PtpIPv6ToStr(b, text), KVT_OK);
        uint8_t back[16];
        // The system's own parser acts as an independent judge; it returns 1 only for a text it
        // accepts as an IPv6 address.
        ASSERT_EQ(inet_pton(AF_INET6, text, back), 1) << text;
        ASSERT_EQ(memcmp(back, b, 16), 0) << text;
        ASSERT_LE(strlen(text), 39u);
    }
}

/* ---- Display -------------------------------------------------------------------------- */

TEST(PtpPortAddress, ShowByProtocol)
{
    // The grouping depends on the protocol: one 32-bit word for IPv4, four for IPv6, and 16-bit
    // groups for the others. The DeviceNet and ControlNet rows print four bytes although
    // addressLength is 2, so {0xa, 0xb} shows as 0x0A0B.0000.
    struct Case {
        kvt_PtpPortAddressS a;
        const char *line;
    } cases[] = {
        {IPV4, "   portAddress=0x0A000001 (UDP/IPv4)\r\n"},
        {IPV6, "   portAddress=0x20010DB8.00000000.00000000.00000001 (UDP/IPv6)\r\n"},
        {MAC, "   portAddress=0x001B.1900.AB0C (802.3/Ethernet)\r\n"},
        {addr(6, 6, {1, 2, 3, 4, 5, 6}), "   portAddress=0x0102.0304.0506 (PROFINET)\r\n"},
        {addr(4, 2, {1, 2, 3, 4}), "   portAddress=0x0102.0304 (DeviceNet)\r\n"},
        {addr(5, 2, {0xa, 0xb}), "   portAddress=0x0A0B.0000 (ControlNet)\r\n"},
        {addr(0xFFFE, 0, {}), "   portAddress transport type is UNKNOWN.\r\n"},
        {addr(0, 0, {}), "   portAddress transport type is UNKNOWN.\r\n"},
    };
    for (const auto &c : cases) {
        Output o = captured([&] { kvt_PtpPortAddressShow(&c.a); });
        // Compares the whole output, so an extra line or a changed line ending fails too.
        EXPECT_EQ(o.out, c.line);
    }
    Output o = captured([] { kvt_PtpPortAddressShow(nullptr); });
    EXPECT_TRUE(has(o.err, "Invalid pointer: pPortAddress"));
}

/* ---- Grant table ---------------------------------------------------------------------- */

TEST(PtpPortAddress, GrantTableOperations)
{
    kvt_PtpArrayTblS table{};
    ASSERT_EQ(kvt_PtpArrayTblCreate(2, sizeof(kvt_PtpGrantConfigS), &kvt_PtpGrantTblOps, &table), KVT_OK);
    // Adding takes the address as the key and returns the new entry, with the key stored in it and
    // the message mask already set to its default.
    auto *g = static_cast<kvt_PtpGrantConfigS *>(kvt_PtpArrayTblAdd(&table, &IPV4));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->msgTypeMask, 0x0A09u);
    EXPECT_EQ(kvt_PtpPortAddressCompare(&g->address, &IPV4), 0);
    g->msgTypeMask = 1;

    kvt_PtpPortAddressS same = IPV4;
    same.addressField[10] = 0x55; /* beyond the length: still the same far end */
    // Expects the very same pointer, so a lookup hands out the stored entry itself, not a copy.
    EXPECT_EQ(kvt_PtpArrayTblFind(&table, &same), g);
    // The same bytes with length 5 are another key, in line with result 2 of the address
    // comparison.
    kvt_PtpPortAddressS longer = IPV4;
    longer.addressLength = 5;
    EXPECT_EQ(kvt_PtpArrayTblFind(&table, &longer), nullptr);

    // Mind the opposite sense: this callback answers KVT_TRUE for a match, while
    // kvt_PtpPortAddressCompare answers 0. A null key simply does not match.
    EXPECT_EQ(kvt_PtpGrantTblEntryCompare(&IPV4, g), KVT_TRUE);
    EXPECT_EQ(kvt_PtpGrantTblEntryCompare(&MAC, g), KVT_FALSE);
    EXPECT_EQ(kvt_PtpGrantTblEntryCompare(nullptr, g), KVT_FALSE);
    // g points at an entry of this table, so it must not be used after this call.
    kvt_PtpArrayTblDestroy(&table);
}

} // namespace
