/* Port addresses from and to text: the three protocols, the strict MAC
 * form and the buffer sizes. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvt_ExamplePtpSocket.h"

namespace {

// One text and what parsing it must give. The protocol and length are compared only for rows that
// expect KVT_OK, so refused rows leave them 0.
struct TextCase {
    const char *text;
    kvt_StatusE status;
    uint32_t protocol;
    uint16_t length;
};

TEST(AddrText, TextGivesTheAddressOfItsProtocol)
{
    const TextCase cases[] = {
        {"10.0.0.1", KVT_OK, KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4, 4},
        {"224.0.1.129", KVT_OK, KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4, 4},
        {"fd00::1", KVT_OK, KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6, 16},
        {"ff0e::181", KVT_OK, KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6, 16},
        {"01:1b:19:00:00:00", KVT_OK, KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3, 6},
        {"1:2:3:a:B:fF", KVT_OK, KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3, 6},
        /* Refused: a group above 0xFF, trailing text, too few or too many
         * groups, signs and prefixes, letters beyond f, nothing. */
        {"01:02:03:04:05:100", KVT_INVALID_OPERATION, 0, 0},
        {"01:02:03:04:05:06x", KVT_INVALID_OPERATION, 0, 0},
        {"01:02:03:04:05:06:", KVT_INVALID_OPERATION, 0, 0},
        {"01:02:03:04:05", KVT_INVALID_OPERATION, 0, 0},
        {"01:02:03:04:05:06:07", KVT_INVALID_OPERATION, 0, 0},
        {"0x1:2:3:4:5:6", KVT_INVALID_OPERATION, 0, 0},
        {"-1:2:3:4:5:6", KVT_INVALID_OPERATION, 0, 0},
        {"01:02:03:04:05:g6", KVT_INVALID_OPERATION, 0, 0},
        {"10.0.0.256", KVT_INVALID_OPERATION, 0, 0},
        {"", KVT_INVALID_OPERATION, 0, 0},
    };
    for (const TextCase &c : cases) {
        kvt_PtpPortAddressS a{};
        // 99 is none of the protocols expected in the table, so an accepted text must overwrite it
        // and a refused one must leave it in place.
        a.networkProtocol = 99;
        EXPECT_EQ(examplePtpSocketStrToPortAddress(c.text, &a), c.status) << c.text;
        if (c.status == KVT_OK) {
            EXPECT_EQ(a.networkProtocol, c.protocol) << c.text;
            EXPECT_EQ(a.addressLength, c.length) << c.text;
        } else {
            EXPECT_EQ(a.networkProtocol, 99u) << c.text << " changed the address";
        }
    }
    // The table checks only protocol and length; this checks the bytes, with one-digit groups and
    // mixed case: "a" gives 0x0A and "fF" gives 0xFF.
    kvt_PtpPortAddressS mac{};
    ASSERT_EQ(examplePtpSocketStrToPortAddress("1:2:3:a:B:fF", &mac), KVT_OK);
    const uint8_t want[6] = {1, 2, 3, 0x0A, 0x0B, 0xFF};
    EXPECT_EQ(memcmp(mac.addressField, want, 6), 0);
    // A null argument has its own status, distinct from the one for malformed text.
    EXPECT_EQ(examplePtpSocketStrToPortAddress(nullptr, &mac), KVT_INVALID_POINTER);
    EXPECT_EQ(examplePtpSocketStrToPortAddress("10.0.0.1", nullptr), KVT_INVALID_POINTER);
}

// One address, a buffer size and the expected result. The protocol is used only when address is
// NULL, and a NULL text leaves the buffer's content unchecked.
struct ToTextCase {
    const char *address; /* as text, or NULL for a protocol of its own */
    uint32_t protocol;
    uint32_t size;
    kvt_StatusE status;
    const char *text;
};

TEST(AddrText, AddressGivesTextWhenTheBufferHoldsIt)
{
    const ToTextCase cases[] = {
        {"10.0.0.1", 0, 16, KVT_OK, "10.0.0.1"},
        {"10.0.0.1", 0, 15, KVT_ERROR, ""},
        {"fd00::1", 0, 46, KVT_OK, "fd00::1"},
        {"fd00::1", 0, 40, KVT_ERROR, ""},
        {"01:1b:19:00:00:0e", 0, 18, KVT_OK, "01:1B:19:00:00:0E"},
        {"01:1b:19:00:00:0e", 0, 17, KVT_ERROR, nullptr},
        {nullptr, KVT_PTP_NETWORK_PROTOCOL_NONE, 32, KVT_OK, "UNKNOWN protocol"},
        {nullptr, 4, 32, KVT_INVALID_OPERATION, ""},
    };
    for (const ToTextCase &c : cases) {
        kvt_PtpPortAddressS a{};
        if (c.address != nullptr) {
            ASSERT_EQ(examplePtpSocketStrToPortAddress(c.address, &a), KVT_OK);
        } else {
            a.networkProtocol = c.protocol;
        }
        char text[64];
        // The fill leaves no terminator, so an expected "" passes only if the call wrote one.
        memset(text, 'z', sizeof text);
        EXPECT_EQ(examplePtpSocketPortAddressToStr(&a, text, c.size), c.status) << (c.address ? c.address : "proto");
        if (c.text != nullptr) {
            EXPECT_STREQ(text, c.text);
        }
        // This is the first byte beyond the size passed in, so a new row's size must stay below
        // 64.
        EXPECT_EQ(text[c.size], 'z') << "written past the buffer";
    }
}

TEST(AddrText, NoAddressEmptiesTheBuffer)
{
    // Starts non-empty so that the empty string afterwards proves the call cleared it.
    char text[8] = "abc";
    EXPECT_EQ(examplePtpSocketPortAddressToStr(nullptr, text, sizeof text), KVT_ERROR);
    EXPECT_STREQ(text, "");
    kvt_PtpPortAddressS a{};
    EXPECT_EQ(examplePtpSocketPortAddressToStr(&a, nullptr, 8), KVT_INVALID_POINTER);
}

} // namespace
