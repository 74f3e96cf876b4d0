/* Foreign master table as the application sees it: the entry list of
 * kvt_PtpFmtGet, its display and the path trace dump, on a clock made by
 * the clock module with two ports and one stream on each. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kvt_PtpFmt.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpTimer.h"
#include "kvt_PtpUtil.h"
#include "kvt_TestPtpPort.h"

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

::testing::Environment *const signalTaskEnv = ::testing::AddGlobalTestEnvironment(new kvt_TestSignalTaskEnv);

// Senders differ only in the last identity byte: n = 5 gives aa:bb:cc:ff:fe:00:00:05 with port
// number 3, which is the text the display tests look for.
kvt_PtpPortIdentityS senderId(uint8_t n)
{
    kvt_PtpPortIdentityS id{};
    const uint8_t base[KVT_PTP_CLOCK_IDENTITY_LEN] = {0xAA, 0xBB, 0xCC, 0xFF, 0xFE, 0x00, 0x00, 0x00};
    memcpy(id.clockIdentity, base, sizeof base);
    id.clockIdentity[7] = n;
    id.portNumber = 3;
    return id;
}

// Runs f with stdout redirected and returns what it printed. Captures of one stream cannot nest in
// gtest, so f must not start its own. An ASSERT inside f would only leave f, hence the EXPECT
// checks in the callers.
template <class F>
std::string capturedStdout(F &&f)
{
    CaptureStdout();
    f();
    // Pushes out what stdio still buffers, so that the text lands in this capture and not after
    // it.
    fflush(stdout);
    return GetCapturedStdout();
}

// Fixture with clock 0 and two ports, where stream k receives on port k. Tests fill the foreign
// master table through announce() and then read it back through the application calls.
class FmtView : public kvt_TestPtpClockFixture {
protected:
    // Both arrays share one index: streamH[k] is created on portH[k].
    kvt_PtpPortHandleT portH[2] = {};
    kvt_PtpStreamHandleT streamH[2] = {};

    void SetUp() override
    {
        kvt_TestPtpClockFixture::SetUp();
        // A fatal failure or a skip in the base SetUp only returns from that function, so it has
        // to be tested here before the clock is touched.
        if (IsSkipped() || HasFatalFailure())
            return;
        /* No timer runs: no qualification window changes the table under the test. */
        ASSERT_EQ(kvt_PtpTimerClockEnable(0, 0), KVT_OK);
        portH[0] = portCreate(1);
        portH[1] = portCreate(2);
        streamH[0] = streamCreate(kvt_TestStreamRecord(portH[0], 1));
        streamH[1] = streamCreate(kvt_TestStreamRecord(portH[1], 2));
        // The lock lasts to the end of SetUp and covers the change of the BMCA flags.
        Lock l(clock);
        clock->bmcaFlags &= ~(1u << KVT_PTP_BMCA_FLAG_FMT_QUALIFICATION); /* the first Announce qualifies */
    }

    /* One Announce of sender n (its own grandmaster) on stream k. */
    void announce(uint32_t k, uint8_t n, uint8_t priority1, uint16_t stepsRemoved = 0, uint16_t flags = 0x0008)
    {
        kvt_PtpV2MsgHeaderS h{};
        h.messageType = KVT_PTP_V2_MSG_ANNOUNCE;
        h.sourcePortIdentity = senderId(n);
        // The default 0x0008 is ptpTimescale alone.
        h.flagField = flags;
        kvt_PtpV2MsgAnncS a{};
        a.grandmasterPriority1 = priority1;
        a.grandmasterPriority2 = 127;
        a.grandmasterClockQuality.clockClass = 6;
        a.grandmasterClockQuality.clockAccuracy = 0x21;
        a.grandmasterClockQuality.offsetScaledLogVariance = 0x4E5D;
        // The sender is its own grandmaster, so the same identity text turns up in two columns of
        // the display.
        memcpy(a.grandmasterIdentity, h.sourcePortIdentity.clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
        a.stepsRemoved = stepsRemoved;
        a.currentUtcOffset = 36;
        a.timeSource = 0x20;
        // The last address byte follows n, so two senders never share an address.
        const kvt_PtpPortAddressS addr = kvt_TestIpv4(10, 0, 9, n);
        // Held for both the stream lookup and the table update. A failed ASSERT below ends only
        // this method; the calling test goes on.
        Lock l(clock);
        ASSERT_EQ(kvt_PtpFmtEntryUpdate(kvt_PtpFmtOfClock(clock), &h, &a, stream(streamH[k]), &addr), KVT_OK);
    }

    uint16_t portNumber(uint32_t k) { return port(portH[k])->portDS.portIdentity.portNumber; }
};

} // namespace

// The table is filled with two records first, then flags are set on the best one's stream. Entry 0
// has to be the clock itself, and the records follow in best-first order.
TEST_F(FmtView, GetDescribesTheLocalClockThenEachRecord)
{
    /* leap61, currentUtcOffsetValid, ptpTimescale, timeTraceable */
    announce(0, 5, 100, 2, 0x0001 | 0x0004 | 0x0008 | 0x0010);
    announce(1, 6, 120);
    // lossSync is both flagged and masked, the lockout only flagged. This shows that the entry
    // reports flags and masks apart: a masked flag keeps its bit in ptsfFlags.
    kvt_PtsfFlagSet(streamH[0], KVT_PTSF_LOSS_SYNC, 1);
    kvt_PtsfMaskSet(streamH[0], KVT_PTSF_LOSS_SYNC, 1);
    kvt_PtsfFlagSet(streamH[0], KVT_PTSF_MANUAL_LOCKOUT, 1);

    // One slot more than the table holds, because the local clock takes the first. Count 0 asks
    // for the maximum, so the buffer must have room for that many entries.
    std::vector<kvt_PtpFmtEntryInfoS> e(KVT_PTP_FMT_DEFAULT_SIZE + 1);
    uint32_t count = 0;
    ASSERT_EQ(kvt_PtpFmtGet(0, &count, e.data()), KVT_OK);
    ASSERT_EQ(count, 3u);

    const kvt_PtpClockCreateS &cfg = clock->config;
    const kvt_PtpFmtEntryInfoS &local = e[0];
    // The clock itself has neither a stream nor a port; -1 in both handles marks its entry.
    EXPECT_EQ(local.streamHandle, -1);
    EXPECT_EQ(local.portHandle, -1);
    EXPECT_EQ(local.clockHandle, 0);
    EXPECT_EQ(0, memcmp(local.foreignPortIdentity.clockIdentity, cfg.defaultDS.clockIdentity, 8));
    EXPECT_EQ(local.foreignPortIdentity.portNumber, 0);
    // With no receiving port to name, the local entry repeats its own identity, with port number
    // 0, as the receiving one.
    EXPECT_EQ(kvt_PtpPortIdentityEqual(&local.receivePortIdentity, &local.foreignPortIdentity), KVT_TRUE);
    EXPECT_EQ(local.stepsRemoved, 0);
    EXPECT_EQ(0, memcmp(local.grandmasterIdentity, cfg.defaultDS.clockIdentity, 8));
    EXPECT_EQ(local.grandmasterPriority1, cfg.defaultDS.priority1);
    EXPECT_EQ(local.grandmasterPriority2, cfg.defaultDS.priority2);
    EXPECT_EQ(local.clockClass, cfg.defaultDS.clockQuality.clockClass);
    EXPECT_EQ(local.clockAccuracy, cfg.defaultDS.clockQuality.clockAccuracy);
    EXPECT_EQ(local.offsetScaledLogVariance, cfg.defaultDS.clockQuality.offsetScaledLogVariance);
    EXPECT_EQ(local.timeProperties.currentUtcOffset, cfg.timeProperties.currentUtcOffset);
    EXPECT_EQ(local.timeProperties.ptpTimescale, cfg.timeProperties.ptpTimescale);
    EXPECT_EQ(local.timeProperties.timeSource, cfg.timeProperties.timeSource);
    EXPECT_EQ(local.telecomPriority, 0);
    EXPECT_EQ(local.ptsf, 0u);
    EXPECT_EQ(local.ptsfFlags | local.ptsfMasks, 0u);

    const kvt_PtpFmtEntryInfoS &best = e[1]; /* priority1 100 orders first */
    EXPECT_EQ(best.streamHandle, static_cast<int32_t>(streamH[0]));
    EXPECT_EQ(best.portHandle, static_cast<int32_t>(portH[0]));
    EXPECT_EQ(best.clockHandle, 0);
    const kvt_PtpPortIdentityS s5 = senderId(5);
    EXPECT_EQ(kvt_PtpPortIdentityEqual(&best.foreignPortIdentity, &s5), KVT_TRUE);
    EXPECT_EQ(kvt_PtpPortIdentityEqual(&best.receivePortIdentity, &port(portH[0])->portDS.portIdentity), KVT_TRUE);
    // The entry counts the hop to this clock: 2 steps announced, 3 shown.
    EXPECT_EQ(best.stepsRemoved, 3);
    EXPECT_EQ(best.timeProperties.currentUtcOffset, 36);
    // The announced flag field is 0x001D. Its bits 0x0002 (leap59) and 0x0020 (frequencyTraceable)
    // are clear, so those two have to read false.
    EXPECT_EQ(best.timeProperties.leap61, KVT_TRUE);
    EXPECT_EQ(best.timeProperties.leap59, KVT_FALSE);
    EXPECT_EQ(best.timeProperties.currentUtcOffsetValid, KVT_TRUE);
    EXPECT_EQ(best.timeProperties.timeTraceable, KVT_TRUE);
    EXPECT_EQ(best.timeProperties.frequencyTraceable, KVT_FALSE);
    EXPECT_EQ(best.timeProperties.timeSource, 0x20u);
    EXPECT_EQ(0, memcmp(best.grandmasterIdentity, s5.clockIdentity, 8));
    EXPECT_EQ(best.grandmasterPriority1, 100);
    EXPECT_EQ(best.grandmasterPriority2, 127);
    EXPECT_EQ(best.clockClass, 6);
    EXPECT_EQ(best.clockAccuracy, 0x21u);
    EXPECT_EQ(best.offsetScaledLogVariance, 0x4E5D);
    EXPECT_EQ(best.telecomPriority, 0);
    // The bitmap is 64 bits wide and the shifted one must be as well, since flag numbers go beyond
    // 31.
    EXPECT_NE(best.ptsfFlags & (uint64_t{1} << KVT_PTSF_LOSS_SYNC), 0u);
    EXPECT_NE(best.ptsfFlags & (uint64_t{1} << KVT_PTSF_MANUAL_LOCKOUT), 0u);
    EXPECT_NE(best.ptsfMasks & (uint64_t{1} << KVT_PTSF_LOSS_SYNC), 0u);
    // Every bit is compared with the PTSF module's own answer, so flags the module derives from
    // the two set above are covered too.
    for (uint32_t f = 0; f < KVT_PTSF_NUM_FLAGS; ++f) {
        EXPECT_EQ((best.ptsfFlags >> f) & 1u, kvt_PtsfFlagGet(streamH[0], f)) << f;
        EXPECT_EQ((best.ptsfMasks >> f) & 1u, kvt_PtsfMaskGet(streamH[0], f)) << f;
    }
    // No bit may appear above the last flag. The shift is defined only while KVT_PTSF_NUM_FLAGS
    // stays below 64.
    EXPECT_EQ(best.ptsfFlags >> KVT_PTSF_NUM_FLAGS, 0u);
    // This field is the main flag after masking, unlike ptsfFlags, which holds the raw bits.
    EXPECT_EQ(best.ptsf, kvt_PtsfFlagGetAndMask(streamH[0], KVT_PTSF_MAIN));

    EXPECT_EQ(e[2].streamHandle, static_cast<int32_t>(streamH[1]));
    EXPECT_EQ(e[2].portHandle, static_cast<int32_t>(portH[1]));
    EXPECT_EQ(e[2].grandmasterPriority1, 120);
}

TEST_F(FmtView, GetCountsAndRefusals)
{
    announce(0, 5, 100);
    announce(1, 6, 120);
    struct Case {
        uint32_t asked;
        uint32_t filled;
    };
    // The table yields three entries, the clock and two records. Asking for 1 or 2 cuts the list
    // short; from 3 upwards the entries that exist set the count.
    const Case cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 3}, {0, 3}, {0xFFFE, 3}, {0xFFFF, 3}, {0xFFFFFFFF, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked);
        /* A count of 0 or above 0xFFFE takes the table's size + 1. */
        std::vector<kvt_PtpFmtEntryInfoS> e(KVT_PTP_FMT_DEFAULT_SIZE + 1);
        // The count is both input and output, so it is set afresh for each case.
        uint32_t count = c.asked;
        ASSERT_EQ(kvt_PtpFmtGet(0, &count, e.data()), KVT_OK);
        EXPECT_EQ(count, c.filled);
    }

    kvt_PtpFmtEntryInfoS one{};
    uint32_t count = 5;
    // A refused call still writes the count: 5 becomes 0, and a caller that ignores the status
    // finds no entries to read.
    EXPECT_EQ(kvt_PtpFmtGet(0, &count, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(kvt_PtpFmtGet(0, nullptr, &one), KVT_INVALID_POINTER);
    count = 1;
    // The fixture has only clock 0, so handle 1 fails at the clock lookup and the reason goes to
    // stdout.
    std::string out = capturedStdout([&] { EXPECT_EQ(kvt_PtpFmtGet(1, &count, &one), KVT_PARAMETER_INVALID); });
    EXPECT_THAT(out, HasSubstr("kvt_PtpFmtGet(): Call to kvt_PtpClockDataGet() failed!"));
}

TEST_F(FmtView, ShowPrintsOneLinePerEntry)
{
    announce(0, 5, 100, 2);
    announce(1, 6, 120);
    kvt_PtsfFlagSet(streamH[0], KVT_PTSF_MANUAL_LOCKOUT, 1);
    kvt_PtsfFlagSet(streamH[0], KVT_PTSF_LOSS_SYNC, 1);
    /* The bitmaps as the PTSF module reports each flag (derived flags included). */
    uint32_t flags[2] = {}, masks[2] = {};
    // Flag f goes to word f / 32, bit f % 32: flag 47 is bit 15 of word 1, or 0x8000. The display
    // prints word 1 first, as four hex digits, then word 0 as eight.
    for (uint32_t f = 0; f < KVT_PTSF_NUM_FLAGS; ++f) {
        flags[f / 32] |= kvt_PtsfFlagGet(streamH[0], f) << (f % 32);
        masks[f / 32] |= kvt_PtsfMaskGet(streamH[0], f) << (f % 32);
    }
    // Both words must hold a set bit, or a display that mixed them up could go unnoticed.
    ASSERT_NE(flags[1] & 0x8000u, 0u);
    ASSERT_NE(flags[0] & (1u << KVT_PTSF_LOSS_SYNC), 0u);
    const uint32_t ptsfMain = kvt_PtsfFlagGetAndMask(streamH[0], KVT_PTSF_MAIN);
    std::string out = capturedStdout([&] { EXPECT_EQ(kvt_PtpFmtShow(0), KVT_OK); });

    EXPECT_THAT(out, HasSubstr("---------------------------------------\r\n"
                               "FMT for PTP Clock (0) : Number of Entries (3) => Clock + 2 Others  \r\n"
                               "---------------------------------------\r\n"
                               "StrId | ClkId | rxPt# | foreignPortIdentity             | Steps | Grandmaster ClockId"
                               "     | P1 | P2 | CLS| ACC| VARNC | TpP | PTSF (FLAGS:MASKS) \r\n" +
                               std::string(147, '-') + "\r\n"));
    // The expected line of the best record. Steps read 3 for the 2 announced, and the flags come
    // before the masks, each with its high word first.
    char want[256];
    snprintf(want, sizeof want,
             "%5d |     0 | %5d |  aa:bb:cc:ff:fe:00:00:05: 0x0003 |      3 |  aa:bb:cc:ff:fe:00:00:05 |  "
             "100; 127;   6; 0x21; 0x4E5D|    0 |  %1u(%04x%08x:%04x%08x)\r\n",
             static_cast<int>(streamH[0]), portNumber(0), ptsfMain, flags[1], flags[0], masks[1], masks[0]);
    EXPECT_THAT(out, HasSubstr(want));
    // Only the start of the clock's own line is compared: stream -1, clock 0, receiving port 0.
    // The identity after it comes from the base fixture.
    snprintf(want, sizeof want, "   -1 |     0 |     0 |  ");
    EXPECT_THAT(out, HasSubstr(want));
    // Announced with 0 steps, shown with 1.
    EXPECT_THAT(out, HasSubstr("aa:bb:cc:ff:fe:00:00:06: 0x0003 |      1 |  "));
    EXPECT_THAT(out, testing::EndsWith("--------------- END -------------------\r\n"));

    // An unknown clock must not get as far as the closing line.
    out = capturedStdout([&] { EXPECT_EQ(kvt_PtpFmtShow(1), KVT_PARAMETER_INVALID); });
    EXPECT_THAT(out, Not(HasSubstr("END")));
}

/* The display stops at nine entries whatever the table holds. */
TEST_F(FmtView, ShowStopsAtNineEntries)
{
    {
        /* Qualification by windows: each Announce alone does not run a
         * pass that would drop the stream's other senders. */
        Lock l(clock);
        // The lock ends with this block, before announce() takes it for each message.
        clock->bmcaFlags |= 1u << KVT_PTP_BMCA_FLAG_FMT_QUALIFICATION;
    }
    // Odd senders go to stream 1 and even ones to stream 0. Priorities rise from 101, so no two
    // records tie. The uint8_t counter needs a table size below 255 for the loop to end.
    for (uint8_t n = 1; n <= KVT_PTP_FMT_DEFAULT_SIZE; ++n)
        announce(n % 2, n, static_cast<uint8_t>(100 + n));
    std::string out = capturedStdout([&] { EXPECT_EQ(kvt_PtpFmtShow(0), KVT_OK); });
    EXPECT_THAT(out, HasSubstr("Number of Entries (9) => Clock + 8 Others"));
    // The search text stops before the last hex digit and so matches senders up to 0x0F. Each
    // record line has it twice, as sender and as grandmaster: 8 records give 16 hits.
    size_t lines = 0;
    for (size_t pos = out.find("aa:bb:cc:ff:fe:00:00:0"); pos != std::string::npos;
         pos = out.find("aa:bb:cc:ff:fe:00:00:0", pos + 1))
        ++lines;
    EXPECT_EQ(lines, 16u) << "sender and grandmaster of each of the eight records";
}

TEST_F(FmtView, PathTraceDumpFiltersByReceivingPort)
{
    announce(0, 5, 100);
    announce(1, 6, 120);
    // Sixteen bytes make two clock identities of 8 bytes. The values 0x10 to 0x1F all differ, so a
    // wrong offset or order would show in the dump.
    uint8_t tlv[16] = {};
    for (size_t k = 0; k < sizeof tlv; ++k)
        tlv[k] = static_cast<uint8_t>(0x10 + k);
    {
        Lock l(clock);
        const kvt_PtpPortIdentityS s5 = senderId(5);
        // Only sender 5 gets a path; the record of sender 6 keeps an empty list, which the
        // filtered dump below relies on.
        ASSERT_EQ(kvt_PtpFmtPathTraceUpdate(clock->fmt, &s5, stream(streamH[0]), tlv, sizeof tlv, sizeof tlv),
                  KVT_OK);
    }
    const std::string ruler = "------+---------------------------------------+---------------------------------------";
    std::string out = capturedStdout([&] { EXPECT_EQ(kvt_PtpFmtPathTraceDump(0, nullptr), KVT_OK); });
    EXPECT_THAT(out, HasSubstr("Foreign Master Table: PATH TRACE Data for Clock(0)\r\n"
                               "Active Records:2     Max Records:8     Best Record:0\r\n" +
                               ruler + "\r\n"));
    char line[160];
    char rx[KVT_PTP_PORT_IDENTITY_STR_LEN];
    // %-30s pads but does not cut: the sender text has 38 characters and is printed whole, with no
    // padding.
    snprintf(line, sizeof line, "0     | %-30s| %-40s\r\n   Number of Entries: 2\r\n",
             "aa:bb:cc:ff:fe:00:00:05 (port: 0x0003)", kvt_PtpPortIdentityToStr(&port(portH[0])->portDS.portIdentity, rx));
    EXPECT_THAT(out, HasSubstr(line));
    EXPECT_THAT(out, HasSubstr("    pathTraceList[0] : 10:11:12:13:14:15:16:17\r\n"
                               "    pathTraceList[1] : 18:19:1a:1b:1c:1d:1e:1f\r\n" +
                               ruler));
    EXPECT_THAT(out, HasSubstr("aa:bb:cc:ff:fe:00:00:06"));

    // With a receiving port given, just the records heard on that port are dumped.
    const kvt_PtpPortIdentityS rxPort2 = port(portH[1])->portDS.portIdentity;
    out = capturedStdout([&] { EXPECT_EQ(kvt_PtpFmtPathTraceDump(0, &rxPort2), KVT_OK); });
    EXPECT_THAT(out, Not(HasSubstr("aa:bb:cc:ff:fe:00:00:05")));
    // The first column is the place in the table, not a line counter: the only record printed
    // still has number 1.
    EXPECT_THAT(out, HasSubstr("1     | aa:bb:cc:ff:fe:00:00:06"));
    EXPECT_THAT(out, HasSubstr("   Number of Entries: 0"));

    out = capturedStdout([&] { EXPECT_EQ(kvt_PtpFmtPathTraceDump(1, nullptr), KVT_PARAMETER_INVALID); });
    EXPECT_THAT(out, HasSubstr("kvt_PtpFmtPathTraceDump(): kvt_PtpClockDataGet(1) failed!\n"));
}
