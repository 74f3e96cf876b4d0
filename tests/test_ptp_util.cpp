/*
 * Checks the helpers that compare, format, classify and trace PTP identities and packets, and pins
 * the exact text they give. The identity tests build their port identities from the shared
 * constant ID through pid(), and printed text is collected by capturedStdout() so that it can be
 * compared as a string. The packet test lays raw header bytes in a buffer of the stated length, so
 * the length checks are tested along with the bit tests. The trace test changes the level of a
 * trace module and leaves it at 0 when it ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvt_PtpUtil.h"
#include "kvt_Trace.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Runs f and returns what it wrote to standard output. Googletest allows one capture of standard
// output at a time, so calls must not be nested.
template <class F>
std::string capturedStdout(F &&f)
{
    CaptureStdout();
    f();
    // Text still held in the stdio buffer has to reach the redirected descriptor before the
    // capture ends.
    fflush(stdout);
    return GetCapturedStdout();
}

// All eight bytes differ, so a swapped or skipped byte shows up in the formatted texts.
const kvt_PtpClockIdentityT ID = {0x00, 0x1b, 0x19, 0xff, 0xfe, 0x0a, 0xbc, 0x01};

// The array parameter is really a pointer, so the copy names the size 8 itself; id must point to
// eight bytes.
kvt_PtpPortIdentityS pid(const kvt_PtpClockIdentityT id, uint16_t number)
{
    kvt_PtpPortIdentityS p{};
    memcpy(p.clockIdentity, id, 8);
    p.portNumber = number;
    return p;
}

TEST(PtpIdentity, EqualityAndWildcard)
{
    kvt_PtpClockIdentityT other;
    memcpy(other, ID, 8);
    EXPECT_EQ(kvt_PtpClockIdentityEqual(ID, other), KVT_TRUE);
    // Changes 0x01 to 0x00 in the last byte only, so a comparison that stops early would still
    // call the two equal.
    other[7] ^= 1;
    EXPECT_EQ(kvt_PtpClockIdentityEqual(ID, other), KVT_FALSE);
    EXPECT_EQ(kvt_PtpClockIdentityEqual(ID, nullptr), KVT_FALSE);

    kvt_PtpClockIdentityT all;
    memset(all, 0xFF, 8);
    EXPECT_EQ(kvt_PtpClockIdentityIsWildcard(all), KVT_TRUE);
    // The wildcard needs 0xFF in all eight bytes; a single cleared bit in the middle is enough to
    // lose it.
    all[3] = 0xFE;
    EXPECT_EQ(kvt_PtpClockIdentityIsWildcard(all), KVT_FALSE);
    EXPECT_EQ(kvt_PtpClockIdentityIsWildcard(nullptr), KVT_FALSE);

    // c differs from a in the port number alone and d in the clock identity alone, so both parts
    // must take part in the comparison.
    const kvt_PtpPortIdentityS a = pid(ID, 1), b = pid(ID, 1), c = pid(ID, 2), d = pid(other, 1);
    EXPECT_EQ(kvt_PtpPortIdentityEqual(&a, &b), KVT_TRUE);
    EXPECT_EQ(kvt_PtpPortIdentityEqual(&a, &c), KVT_FALSE);
    EXPECT_EQ(kvt_PtpPortIdentityEqual(&a, &d), KVT_FALSE);
    EXPECT_EQ(kvt_PtpPortIdentityEqual(&a, nullptr), KVT_FALSE);
}

TEST(PtpIdentity, TextsStayInsideTheCallersSize)
{
    char buf[64];
    EXPECT_STREQ(kvt_PtpClockIdentityToStr(ID, buf), "00:1b:19:ff:fe:0a:bc:01");
    const kvt_PtpPortIdentityS p = pid(ID, 0xABCD);
    EXPECT_STREQ(kvt_PtpPortIdentityToStr(&p, buf), "00:1b:19:ff:fe:0a:bc:01 (port: 0xabcd)");
    // The length constant counts the terminator: 23 characters of identity, 15 of " (port:
    // 0xabcd)" and one zero byte make 39.
    EXPECT_EQ(strlen(buf) + 1, KVT_PTP_PORT_IDENTITY_STR_LEN);

    // Sizes 0 to 44 run past the 39 bytes the longer text needs. Bytes from buf[size] on must keep
    // their '#', and at size 0 this forbids even a terminator.
    for (uint32_t size = 0; size < 45; ++size) {
        memset(buf, '#', sizeof buf);
        kvt_PtpClockIdentityToStr(ID, buf, size);
        for (size_t i = size; i < sizeof buf; ++i)
            ASSERT_EQ(buf[i], '#') << "clock identity, size " << size;
        memset(buf, '#', sizeof buf);
        kvt_PtpPortIdentityToStr(&p, buf, size);
        for (size_t i = size; i < sizeof buf; ++i)
            ASSERT_EQ(buf[i], '#') << "port identity, size " << size;
    }
    // A missing buffer or identity gives an empty string, not a null pointer, so the result can go
    // straight into a print call.
    EXPECT_STREQ(kvt_PtpClockIdentityToStr(ID, nullptr), "");
    EXPECT_STREQ(kvt_PtpClockIdentityToStr(nullptr, buf), "");
    EXPECT_STREQ(kvt_PtpPortIdentityToStr(nullptr, buf), "");
}

TEST(PtpIdentity, PortStateTexts)
{
    // The position in this table is the numeric port state; 10 is the first value past its end.
    const char *names[] = {"UNKNOWN",  "INITIALIZING", "FAULTY",  "DISABLED",     "LISTENING",
                           "PRE_MASTER", "MASTER",     "PASSIVE", "UNCALIBRATED", "SLAVE"};
    for (uint32_t s = 0; s < 10; ++s)
        EXPECT_STREQ(kvt_PtpPortStateToStr(s), names[s]);
    EXPECT_STREQ(kvt_PtpPortStateToStr(10), "UNKNOWN");
    EXPECT_STREQ(kvt_PtpPortStateToStr(0xFFFFFFFF), "UNKNOWN");
}

TEST(PtpPacket, Classification)
{
    // The header bytes that decide the result; the others stay zero. In version 2 the low half of
    // byte 0 is the message type, the low half of byte 1 the version, and 0x04 in byte 6 the
    // unicast flag. In version 1 byte 20 tells event (1) from general (2).
    struct Case {
        const char *what;
        uint8_t byte0, byte1, byte6, byte20;
        uint16_t length;
        kvt_BooleanE event, unicast;
    } cases[] = {
        {"v2 Sync", 0x00, 0x02, 0x00, 0, 44, KVT_TRUE, KVT_FALSE},
        {"v2 Delay_Req, unicast", 0x01, 0x02, 0x04, 0, 44, KVT_TRUE, KVT_TRUE},
        {"v2 Pdelay_Resp with transportSpecific", 0x13, 0x12, 0x00, 0, 54, KVT_TRUE, KVT_FALSE},
        {"v2 Announce is general", 0x0B, 0x02, 0x04, 0, 64, KVT_FALSE, KVT_TRUE},
        {"v2 Follow_Up is general", 0x08, 0x02, 0x00, 0, 44, KVT_FALSE, KVT_FALSE},
        {"v2 messageType 7 is still an event", 0x07, 0x02, 0x00, 0, 44, KVT_TRUE, KVT_FALSE},
        {"v2 too short for an event but long enough for the flag", 0x00, 0x02, 0x04, 0, 20, KVT_FALSE, KVT_TRUE},
        {"v2 too short for the flag", 0x00, 0x02, 0x04, 0, 7, KVT_FALSE, KVT_FALSE},
        {"v1 event", 0x00, 0x01, 0x04, 1, 124, KVT_TRUE, KVT_FALSE},
        {"v1 general", 0x00, 0x01, 0x04, 2, 124, KVT_FALSE, KVT_FALSE},
        {"v3 unknown", 0x00, 0x03, 0x04, 1, 44, KVT_FALSE, KVT_FALSE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        /* Exactly length bytes, so a read beyond them is caught. */
        std::vector<uint8_t> buf(c.length, 0);
        const uint8_t set[][2] = {{0, c.byte0}, {1, c.byte1}, {6, c.byte6}, {20, c.byte20}};
        // Bytes that lie outside the packet are left out: a length of 20 has no byte 20. At length
        // 7 byte 6 is still written, yet the packet must not read as unicast.
        for (const auto &s : set)
            if (s[0] < c.length)
                buf[s[0]] = s[1];
        EXPECT_EQ(kvt_PtpPktIsEventMsg(buf.data(), c.length), c.event);
        EXPECT_EQ(kvt_PtpPktIsUnicast(buf.data(), c.length), c.unicast);
    }
    EXPECT_EQ(kvt_PtpPktIsEventMsg(nullptr, 100), KVT_FALSE);
    EXPECT_EQ(kvt_PtpPktIsUnicast(nullptr, 100), KVT_FALSE);
}

TEST(PtpIdentity, TraceHelpersFollowTheConsoleLevel)
{
    const kvt_PtpPortIdentityS p = pid(ID, 3);
    // A line is shown when its level is not 0 and not above the module's level: 2 at module level
    // 2 prints, 2 at module level 1 does not, and 0 stays silent even at module level 0.
    struct Case {
        kvt_TraceLevelT moduleLevel, level;
        bool shown;
    } cases[] = {{0, 0, false}, {0, 1, false}, {1, 2, false}, {2, 2, true}, {6, 1, true}};
    for (const auto &c : cases) {
        kvt_TraceLevelSet(KVT_TRACE_MOD_SIGNAL_TASK, c.moduleLevel);
        std::string out = capturedStdout([&] {
            kvt_PtpTraceClockIdentity(31, c.level, "Grandmaster", ID);
            kvt_PtpTracePortIdentity(31, c.level, "Parent", &p);
        });
        const std::string expected = c.shown ? "Grandmaster...\r\n00:1b:19:ff:fe:0a:bc:01\r\nParent...\r\n"
                                               "00:1b:19:ff:fe:0a:bc:01 (port: 0x0003)\r\n"
                                             : "";
        EXPECT_EQ(out, expected) << int(c.moduleLevel) << "/" << int(c.level);
    }
    // Puts the module back to silent, so that tests run later in the same program see no trace
    // output.
    kvt_TraceLevelSet(KVT_TRACE_MOD_SIGNAL_TASK, 0);
    EXPECT_EQ(capturedStdout([&] { kvt_PtpTraceClockIdentity(45, 0, "x", ID); }), "");
}

TEST(PtpIdentity, ParentDataSetShow)
{
    kvt_PtpParentDS ds{};
    ds.parentPortIdentity = pid(ID, 1);
    ds.parentStats = KVT_TRUE;
    // The largest 16-bit value must print as 65535, not -1, while the phase change rate below is
    // signed and prints its minus sign.
    ds.observedParentOffsetScaledLogVariance = 0xFFFF;
    ds.observedParentClockPhaseChangeRate = -5;
    memcpy(ds.grandmasterIdentity, ID, 8);
    // Makes the grandmaster differ from the parent in the last byte, so printing the wrong one of
    // the two identities is noticed.
    ds.grandmasterIdentity[7] = 0x77;
    ds.grandmasterClockQuality = kvt_PtpClockQualityS{6, 0x21, 0x4E5D};
    ds.grandmasterPriority1 = 128;
    ds.grandmasterPriority2 = 127;
    std::string out = capturedStdout([&] { EXPECT_EQ(kvt_PtpParentDsShow(&ds), KVT_OK); });
    EXPECT_EQ(out,
              "Parent port identity: 00:1b:19:ff:fe:0a:bc:01 (port: 0x0001)\r\n"
              "Parent statistics valid: TRUE\r\n"
              "   Observed parent offset scaled log variance: 65535\r\n"
              "   Observed parent clock phase change rate   : -5\r\n"
              "Grandmaster data:\r\n"
              "   identity: 00:1b:19:ff:fe:0a:bc:77\r\n"
              "   quality class:    6\r\n"
              "   quality accuracy: 0x21\r\n"
              "   clock quality offset scaled log variance: 0x4E5D\r\n"
              "   priority 1: 128\r\n"
              "   priority 2: 127\r\n"
              "  \r\n");
    ds.parentStats = 2; /* only 1 reads TRUE */
    out = capturedStdout([&] { kvt_PtpParentDsShow(&ds); });
    EXPECT_NE(out.find("Parent statistics valid: FALSE\r\n"), std::string::npos);
    testing::internal::CaptureStderr();
    // A null data set is reported on standard error and by the status.
    EXPECT_EQ(kvt_PtpParentDsShow(nullptr), KVT_INVALID_POINTER);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid pointer: pParentDs"), std::string::npos);
}

} // namespace
