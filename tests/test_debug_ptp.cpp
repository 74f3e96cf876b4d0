/* Show commands of the PTP engine against a running clock: the counters a
 * stream holds are those printed (and written into a caller's buffer, whose
 * size is respected), the node's product texts are those shown, the foreign
 * master commands refuse handles out of range; with a live ptp4l exchange
 * the printed counters agree with tshark's count of the wire. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <time.h>

#include "kvt.h"
#include "kvt_DebugPtpDump.h"
#include "kvt_PtpStreamRecords.h"
#include "kvt_TestDiagOut.h"
#include "kvt_TestPtp4l.h"
#include "kvt_TestPtpHost.h"
#include "kvt_TestPtpPort.h"
#include "kvt_TestPtpStream.h"

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

/* Wall-clock seconds, to place the counted window among the captured frames. */
double realtimeNow()
{
    // tshark's frame.time_epoch counts seconds from the same epoch, so a value taken here can be
    // compared directly with a frame's time. A double still resolves well under a microsecond at
    // present-day values.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Builds one ingress row exactly as the commands must print it. The columns are left-aligned and
// 12 wide, so the last number is followed by padding blanks before the newline, and a comparison
// that trimmed them would fail.
std::string countLine(const char *name, uint32_t rx, uint32_t dropped, uint32_t lost)
{
    char line[96];
    snprintf(line, sizeof line, "%-21s : %-12u%-12u%-12u\n", name, rx, dropped, lost);
    return line;
}
// Builds the egress row, whose single number has no padding, so a match includes the newline right
// after the last digit.
std::string txLine(const char *name, uint32_t tx)
{
    char line[64];
    snprintf(line, sizeof line, "%-21s : %u\n", name, tx);
    return line;
}

// Reading diag.text() also takes the text out: tests below compare a second read with just what
// was printed since the first. A read left out would therefore mix the output of two commands.
class DebugPtp : public kvt_TestPtpStreamFixture {
protected:
    kvt_TestDiagOut diag;
};

TEST_F(DebugPtp, CountersAreThoseOfTheStream)
{
    {
        // The clock is running, so its counters are written under its lock. The inner braces
        // release the lock before the command under test is called.
        Lock l(clock);
        kvt_PtpStreamCountersS &c = stream(stream_)->counters;
        c = {};
        // The four values are received, accepted, lost and sent. The dropped column is not stored
        // but derived: 10 received less 8 accepted prints 2, giving the row 10, 2, 1 and an egress
        // value of 20.
        c.msg[0] = {10, 8, 1, 20};   /* SYNC */
        c.msg[11] = {30, 27, 2, 40}; /* ANNOUNCE */
        c.msg[5] = {99, 0, 0, 99};   /* reserved type: not shown */
        // Four different values, so that a mix-up of ingress with egress, or of plain with
        // propagated, shows up in the printed text.
        c.anncTlvIngress = 7;
        c.anncTlvEgress = 6;
        c.anncTlvIngressPropagated = 5;
        c.anncTlvEgressPropagated = 4;
    }
    EXPECT_EQ(kvt_DebugPtpStreamCounters(stream_, 0), KVT_OK);
    const std::string text = diag.text();
    const std::string h = std::to_string(stream_);
    // The heading's blanks are matched to the 21-wide name column. Starting with this text also
    // pins type 0 as the first row, with no other row ahead of it.
    EXPECT_THAT(text, testing::StartsWith("\nPTP Ingress Message Count for Stream: " + h + "\n" +
                                          std::string(21, ' ') + "   RX          Dropped     Lost\n" +
                                          countLine(kvt_PtpV2MsgTypeToStr(0), 10, 2, 1)));
    EXPECT_THAT(text, HasSubstr(countLine(kvt_PtpV2MsgTypeToStr(11), 30, 3, 2)));
    // Type 1 was left at zero by the reset above. A counted type without traffic still gets its
    // row, unlike a reserved one.
    EXPECT_THAT(text, HasSubstr(countLine(kvt_PtpV2MsgTypeToStr(1), 0, 0, 0)));
    EXPECT_THAT(text, HasSubstr("\nPTP Egress Message Count for Stream: " + h + "\n" + txLine(kvt_PtpV2MsgTypeToStr(0), 20)));
    EXPECT_THAT(text, HasSubstr(txLine(kvt_PtpV2MsgTypeToStr(11), 40)));
    EXPECT_THAT(text, Not(HasSubstr(kvt_PtpV2MsgTypeToStr(5))));
    EXPECT_THAT(text, HasSubstr("\nPTP TLV Count for Stream: " + h + "\nANNOUNCE TLV Ingress           : 7\n"
                                "ANNOUNCE TLV Ingress Propagate : 5\nANNOUNCE TLV Egress            : 6\n"
                                "ANNOUNCE TLV Egress Propagate  : 4\n"));
    /* Ten counted types, each once on either side. */
    size_t lines = 0;
    // Every counter row holds the separator " : " once, while the headings have a colon with no
    // blank before it and so are not counted. That makes separators a count of rows.
    for (size_t p = text.find(" : "); p != std::string::npos; p = text.find(" : ", p + 1))
        ++lines;
    // Ten ingress rows, ten egress rows and four TLV rows make 24. An extra or missing message
    // type changes the sum even where the substring checks above still match.
    EXPECT_EQ(lines, 10u + 10u + 4u);

    /* Printing leaves them; clearing prints them and zeroes them. */
    EXPECT_EQ(kvt_DebugPtpStreamCountersClear(stream_), KVT_OK);
    // The old values have to appear in the output of the clearing call itself, so the print must
    // come before the reset. The next call then shows the zeroes.
    EXPECT_THAT(diag.text(), HasSubstr(countLine(kvt_PtpV2MsgTypeToStr(0), 10, 2, 1)));
    EXPECT_EQ(kvt_DebugPtpStreamCounters(stream_, 0), KVT_OK);
    const std::string cleared = diag.text();
    EXPECT_THAT(cleared, HasSubstr(countLine(kvt_PtpV2MsgTypeToStr(0), 0, 0, 0)));
    EXPECT_THAT(cleared, HasSubstr(txLine(kvt_PtpV2MsgTypeToStr(11), 0)));

    // Neither handle names a usable stream. Both calls are refused before a heading is printed,
    // which the empty text afterwards confirms.
    EXPECT_EQ(kvt_DebugPtpStreamCounters(127, 0), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_DebugPtpStreamCounters(500, 1), KVT_PARAMETER_INVALID);
    EXPECT_EQ(diag.text(), "");
}

TEST_F(DebugPtp, CountersIntoACallersBufferOfItsSize)
{
    {
        Lock l(clock);
        stream(stream_)->counters = {};
        // All 12 received messages were accepted, so the dropped column must be 12 - 12 = 0, and 3
        // is the egress count.
        stream(stream_)->counters.msg[9] = {12, 12, 0, 3}; /* DELAY RESPONSE */
    }
    char buf[KVT_DEBUG_PTP_COUNTERS_TEXT_SIZE];
    ASSERT_EQ(kvt_DebugPtpStreamCountersToBuf(stream_, buf, sizeof buf), KVT_OK);
    const std::string text = buf;
    // The buffer form has its own layout: the heading is indented by 15 blanks instead of 21,
    // though the rows keep the same width.
    EXPECT_THAT(text, testing::StartsWith("\nPTP Ingress Message Count for Stream: " + std::to_string(stream_) + "\n" +
                                          std::string(15, ' ') + "   RX          Dropped     Lost\n"));
    EXPECT_THAT(text, HasSubstr(countLine(kvt_PtpV2MsgTypeToStr(9), 12, 0, 0)));
    EXPECT_THAT(text, HasSubstr(txLine(kvt_PtpV2MsgTypeToStr(9), 3)));
    // The TLV section belongs to the printed form and is absent here. Nothing may reach the
    // diagnostic output either, since the text goes to the caller alone.
    EXPECT_THAT(text, Not(HasSubstr("TLV")));
    EXPECT_EQ(diag.text(), "");

    /* Exactly its length plus the terminator fits; one byte less is refused
     * and leaves an empty text, nothing written past the size. */
    const size_t need = text.size() + 1;
    // The 8 extra characters are a guard area: they lie beyond the size passed to the call and
    // show any write past it.
    std::string room(need + 8, '#');
    EXPECT_EQ(kvt_DebugPtpStreamCountersToBuf(stream_, room.data(), need), KVT_OK);
    EXPECT_EQ(std::string(room.c_str()), text);
    room.assign(need + 8, '#');
    EXPECT_EQ(kvt_DebugPtpStreamCountersToBuf(stream_, room.data(), need - 1), KVT_TABLE_FULL);
    EXPECT_EQ(room[0], '\0');
    // The string has need + 8 characters, so from index need - 1 there are 9 left. These are the
    // bytes outside the stated size, and they must still hold the filler.
    EXPECT_EQ(room.substr(need - 1), std::string(9, '#'));
    EXPECT_EQ(kvt_DebugPtpStreamCountersToBuf(stream_, nullptr, 100), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_DebugPtpStreamCountersToBuf(stream_, buf, 0), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_DebugPtpStreamCountersToBuf(126, buf, sizeof buf), KVT_PARAMETER_INVALID);
    // The buffer held the full counter text from the first call. After the refused handle it must
    // be empty, so a caller that ignores the status does not read old counters as new ones.
    EXPECT_STREQ(buf, "");
}

TEST_F(DebugPtp, ForeignMasterTablesRefuseHandlesOutOfRange)
{
    // Port 4 and clock 1 are refused as parameters, for showing and for flushing alike, and
    // without output. This is a different answer from the one for a handle in range whose table is
    // absent.
    EXPECT_EQ(kvt_DebugPtpPortFmt(4), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_DebugPtpPortFmtFlush(4), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_DebugPtpClockFmt(1), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_DebugPtpClockFmtFlush(1), KVT_PARAMETER_INVALID);
    EXPECT_EQ(diag.text(), "");
    /* A clock without a foreign master table answers 2012, never a crash. */
    const kvt_StatusE want = clock->fmt != nullptr ? KVT_OK : KVT_NOT_INITIALISED;
    EXPECT_EQ(kvt_DebugPtpPortFmt(port_), want);
    EXPECT_EQ(kvt_DebugPtpClockFmt(0), want);
    EXPECT_EQ(kvt_DebugPtpPortFmtFlush(port_), want);
    EXPECT_EQ(kvt_DebugPtpClockFmtFlush(0), want);
    // The check asks just for a failure and leaves the exact status open.
    EXPECT_NE(kvt_DebugPtpPortFmt(port_ + 1), KVT_OK); /* no such port */
}

TEST_F(DebugPtp, EgressAnnounceShowsTheEnginesValues)
{
    // The expected numbers are read from the engine rather than written down, so the test follows
    // the clock's configuration. What it pins is the layout and that the command shows the same
    // values as the getter.
    kvt_PtpV2MsgAnncS a{};
    ASSERT_EQ(kvt_PtpStreamEgressAnncDataGet(stream_, &a), KVT_OK);
    EXPECT_EQ(kvt_DebugStreamEgressAnncShow(stream_), KVT_OK);
    const std::string text = diag.text();
    // Labels are right-aligned to 25 characters and each value is followed by a blank before the
    // newline. That blank is part of the expected text.
    auto row = [](const char *label, const std::string &v) {
        char line[96];
        snprintf(line, sizeof line, "%25s: %s \n", label, v.c_str());
        return std::string(line);
    };
    char quality[32];
    // Class is printed in decimal, accuracy and variance in fixed-width hexadecimal. For example
    // 248, 0xFE and 0xFFFF become 248:0xFE:0xFFFF.
    snprintf(quality, sizeof quality, "%u:0x%02X:0x%04X", a.grandmasterClockQuality.clockClass,
             a.grandmasterClockQuality.clockAccuracy, a.grandmasterClockQuality.offsetScaledLogVariance);
    // The whole text is compared, so the order of the rows counts as well. The origin timestamp is
    // shown as NA, with no value from the structure, and the identity ends in a colon after its
    // eighth octet.
    EXPECT_EQ(text, "\n-------- Stream Egress ANNOUNCE data fields --------\n" +
                        row("streamHandle", std::to_string(stream_)) + "          originTimestamp: NA \n" +
                        row("currentUtcOffset", std::to_string(a.currentUtcOffset)) +
                        row("grandmasterPriority1", std::to_string(a.grandmasterPriority1)) +
                        row("grandmasterPriority2", std::to_string(a.grandmasterPriority2)) +
                        row("grandmasterClockQuality", quality) +
                        row("grandmasterIdentity", "00:11:22:FF:FE:33:44:55:") +
                        row("stepsRemoved", std::to_string(a.stepsRemoved)) +
                        row("timeSource", std::to_string(a.timeSource)));
    EXPECT_EQ(kvt_DebugStreamEgressAnncShow(120), KVT_PARAMETER_INVALID);
    // A refused handle is reported in two ways: the text names the inner call and gives its status
    // as the number 2002, and the command returns the failure to its caller.
    EXPECT_THAT(diag.text(), HasSubstr("kvt_DebugStreamEgressAnncShow(): Call to kvt_PtpStreamEgressAnncDataGet() failed! 2002 \n"));
}

TEST_F(DebugPtp, ProductInformationIsTheNodes)
{
    kvt_PtpNodeProductDescS d{};
    // The structure is initialised before its fields are filled and handed over. Keep this order
    // when adding a field, for the user description below as well.
    ASSERT_EQ(kvt_PtpNodeProductDescriptionStructInit(&d), KVT_OK);
    d.manufacturerName = "Acme";
    d.modelNumber = "TG-9";
    d.instanceIdentifier = "unit7";
    ASSERT_EQ(kvt_PtpNodeProductDescriptionSet(&d), KVT_OK);
    kvt_PtpNodeUserDescS u{};
    ASSERT_EQ(kvt_PtpNodeUserDescriptionStructInit(&u), KVT_OK);
    u.deviceName = "edge-clock";
    u.location = "rack 4";
    ASSERT_EQ(kvt_PtpNodeUserDescriptionSet(&u), KVT_OK);
    // The getters are given no size, so these arrays must have the sizes the interface defines. A
    // smaller array could be overrun.
    char product[KVT_PTP_PRODUCT_DESC_SIZE], revision[KVT_PTP_REVISION_DATA_SIZE], user[KVT_PTP_USER_DESC_SIZE];
    ASSERT_EQ(kvt_PtpNodeProductDescriptionGet(product), KVT_OK);
    ASSERT_EQ(kvt_PtpNodeRevisionDataGet(revision), KVT_OK);
    ASSERT_EQ(kvt_PtpNodeUserDescriptionGet(user), KVT_OK);
    // The printed text is compared with what the getters return, which alone would also pass with
    // stale texts on both sides. These two checks tie the getters to the values set above.
    EXPECT_THAT(std::string(product), HasSubstr("TG-9"));
    EXPECT_THAT(std::string(user), HasSubstr("rack 4"));
    EXPECT_EQ(kvt_DebugPtpProductInfo(), KVT_OK);
    EXPECT_EQ(diag.text(), std::string("PTP Product Information\n=======================\nProduct Description: ") +
                               product + "\nRevision Data:       " + revision + "\nUser Description:    " + user + "\n");
}

// Needs no running clock, hence a plain test without the fixture. The return value is the number
// of characters printed, and the text is pinned literally, so a change of the build strings has to
// be made here too.
TEST(DebugPtpText, BuildInformation)
{
    kvt_TestDiagOut diag;
    const int n = kvt_DebugPtpBuildInfo();
    const std::string text = diag.text();
    EXPECT_EQ(n, static_cast<int>(text.size()));
    EXPECT_EQ(text, "PTP Build Information\n=====================\nRelease Version: 5.3.8\n"
                    "Release Date:    Fri Aug  6 2021\nRelease Time:    12:22:04\nRelease SW ID:   KVS20\n"
                    "Build Date:      Sep  1 2022\nBuild Time:      15:56:34\n");
}

TEST(DebugPtpText, TimeStampRecordFlagsIntoACallersBuffer)
{
    // Bits 0 to 4 stand for RV, TX, RX, RT and PR in that order, so 0x05, bits 0 and 2, reads
    // RV,RX. Unknown bits are ignored, as 0x1FF shows. EMPTY means a value of zero: 0xE0 has no
    // known bit but is not zero, and gives an empty text.
    const struct {
        uint32_t flags;
        const char *want;
    } cases[] = {{0, "EMPTY"}, {0x05, "RV,RX"}, {0x1F, "RV,TX,RX,RT,PR"}, {0x10, "PR"}, {0xE0, ""}, {0x1FF, "RV,TX,RX,RT,PR"}};
    for (const auto &c : cases) {
        // The buffer starts with other text so that a call which appends, or which writes nothing
        // for 0xE0, is noticed.
        char text[KVT_DEBUG_TS_FLAGS_TEXT_SIZE] = "junk";
        kvt_DebugTsRecordFlagsStr(c.flags, text, sizeof text);
        EXPECT_STREQ(text, c.want) << c.flags;
    }
    /* Cut to the caller's size, always terminated, nothing written beyond. */
    char small[6] = {'#', '#', '#', '#', '#', '#'};
    // A size of 4 leaves room for three characters and the terminator, so the text is cut after
    // "RV," in the middle of the list. The byte at index 4 is the first one outside the size and
    // must keep its filler.
    kvt_DebugTsRecordFlagsStr(0x1F, small, 4);
    EXPECT_STREQ(small, "RV,");
    EXPECT_EQ(small[4], '#');
    // With no room or no buffer there is nothing to compare. The calls just have to return without
    // writing to small or through the null pointer.
    kvt_DebugTsRecordFlagsStr(0x1F, small, 0);
    kvt_DebugTsRecordFlagsStr(0x1F, nullptr, 10);
}

TEST(DebugPtpText, TimeStampNames)
{
    // An index past the end of its kind, such as 1/2, and an unknown kind both give UNKN rather
    // than a null pointer, so the result can go straight into a format string. Kind 3 reuses two
    // of the names of kind 2.
    const struct {
        uint32_t kind, index;
        const char *name;
    } cases[] = {{0, 0, "Sync-T1"},  {0, 1, "Sync-T2"},   {1, 0, "DReq-T3"},  {1, 1, "DReq-T4"},
                 {2, 0, "PDreq-T1"}, {2, 1, "PDrsp-T4"},  {2, 2, "PDreq-T2"}, {2, 3, "PDrsp-T3"},
                 {2, 4, "PDrsp-T3c"}, {3, 0, "PDrsp-T3"}, {3, 1, "PDreq-T2"}, {1, 2, "UNKN"},
                 {4, 0, "UNKN"},     {0xFFFFFFFF, 0, "UNKN"}};
    for (const auto &c : cases)
        EXPECT_STREQ(kvt_DebugTsRecordTsName(c.kind, c.index), c.name) << c.kind << "/" << c.index;
}

TEST_F(DebugPtp, TimeStampRecordsOfTheStream)
{
    // The nanoseconds of the second stamp are smaller than those of the first, which forces a
    // borrow: 1001.000000250 - 1000.000000500 = 0.999999750. A delta taken field by field would
    // come out wrong.
    const kvt_TimeStampS t3{{0, 1000}, 500};
    const kvt_TimeStampS t4{{0, 1001}, 250};
    {
        Lock l(clock);
        kvt_PtpStreamS *s = stream(stream_);
        // The record for message type 1 and sequence id 7 is reserved first and then receives its
        // egress and ingress stamps. Type and sequence id are the same in the three calls, so they
        // meet in one record.
        ASSERT_EQ(kvt_PtpTsRecordReserve(s, 1, 7), KVT_OK);
        ASSERT_EQ(kvt_PtpTsRecordRegisterEgress(s, 1, 7, &t3), KVT_OK);
        ASSERT_EQ(kvt_PtpTsRecordRegisterIngress(s, nullptr, 1, 7, &t4, kvt_TimeIntervalT{0, 0x10000}), KVT_OK);
    }
    kvt_PtpTsRecordS recs[64]{};
    // The length goes in as the size of the array in bytes, not as a number of records. The index
    // of the newest record comes back through latest.
    uint32_t length = sizeof recs;
    uint16_t latest = 0;
    ASSERT_EQ(kvt_PtpStreamTsRecordGet(stream_, 1, recs, &length, &latest), KVT_OK);
    const kvt_PtpTsRecordS &r = recs[latest];
    ASSERT_EQ(r.sequenceId, 7u);
    // The flag texts are built from the record by the helper tested above, so this test fixes the
    // layout of the line and not which flags the engine sets.
    char flags[32], required[32];
    kvt_DebugTsRecordFlagsStr(r.flags, flags, sizeof flags);
    kvt_DebugTsRecordFlagsStr(r.required, required, sizeof required);
    char line[160];
    snprintf(line, sizeof line, "msgId 0x1, indx %02u, seqId 7, flags 0x%x/%x (%s / %s)    **** LATEST ****\n", latest,
             r.flags, r.required, flags, required);

    // 255 asks for every kind: the expected text runs from msgId 0x0 to 0x3, with kinds that have
    // no record marked EMPTY. The last argument turns the stamp lines on.
    EXPECT_EQ(kvt_DebugPtpStreamTsRecord(stream_, 255, 1), KVT_OK);
    const std::string text = diag.text();
    const std::string h = std::to_string(stream_);
    // The delta is the plain difference of the two stamps. The correction, which is 1 ns in PTP's
    // units of 1/65536 ns, is printed on its own line and not subtracted.
    EXPECT_THAT(text, StartsWith("kvt_DebugPtpStreamTsRecord stream " + h + "\nmsgId 0x0 (EMPTY)\n" + line +
                                 "        txTs 0:1000.000000500 (DReq-T3)\n"
                                 "        rxTs 0:1001.000000250 (DReq-T4)  delta +0:0.999999750\n"
                                 "        rxCorrection 0x0000000000010000\n"));
    EXPECT_THAT(text, testing::EndsWith("msgId 0x2 (EMPTY)\nmsgId 0x3 (EMPTY)\n"));

    /* One kind without the stamps; refusals. */
    EXPECT_EQ(kvt_DebugPtpStreamTsRecord(stream_, 1, 0), KVT_OK);
    EXPECT_EQ(diag.text(), "kvt_DebugPtpStreamTsRecord stream " + h + "\n" + line);
    // A kind out of range is refused without output, whereas an unknown stream returns KVT_OK and
    // reports its error in the text. Callers cannot rely on the status for the latter.
    EXPECT_EQ(kvt_DebugPtpStreamTsRecord(stream_, 4, 0), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_DebugPtpStreamTsRecord(127, 0, 0), KVT_OK);
    EXPECT_EQ(diag.text(), "kvt_DebugPtpStreamTsRecord stream 127\n"
                           "kvt_DebugPtpStreamTsRecord stream 127 got error 2002 for msgId 0\n");
}

TEST_F(DebugPtp, LastSentMessageOnStandardOutput)
{
    /* A two-step Sync of domain 4 as the stream would have sent it. */
    const uint8_t sent[44] = {0x00, 0x02, 0x00, 0x2C, 0x04, 0x00, 0x02, 0x08, 0, 0, 0, 0, 0, 0, 0, 0,
                              0,    0,    0,    0,    1,    2,    3,    4,    5, 6, 7, 8, 0, 9, 0x01, 0x02,
                              0x00, 0xFD, 0,    0,    0,    0,    0x10, 0x20, 0, 0, 0, 0x2A};
    {
        Lock l(clock);
        // The array is indexed by message type and holds the bytes in wire order. Read from the
        // start: type 0, version 2, length 0x002C = 44, domain 4, flags 0x0208, with the source
        // identity at byte 20, the sequence id at byte 30 and the interval at byte 33.
        memcpy(stream(stream_)->lastTxMsg[0], sent, sizeof sent);
    }
    // This command writes to standard output and not to the diagnostic output, so it needs gtest's
    // capture. Each capture must be ended before another is started.
    CaptureStdout();
    EXPECT_EQ(kvt_DebugPtpStreamLastMsgShow(stream_, 0, 0), KVT_OK);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(diag.text(), "");
    const std::string p = "stream[" + std::to_string(stream_) + "].lastTxMsg[0x0].";
    // Field names are padded to 60 characters after the stream prefix. The live test searches for
    // the same layout, so the two have to change together.
    auto line = [&](const char *field, const char *rest) {
        char buf[160];
        snprintf(buf, sizeof buf, "%s%-60s = %s\n", p.c_str(), field, rest);
        return std::string(buf);
    };
    EXPECT_THAT(out, StartsWith("Printing lastTxMsg for stream " + std::to_string(stream_) + ":\n" +
                                line("header.versionPTP", "2 (0x2)")));
    EXPECT_THAT(out, HasSubstr(line("header.domainNumber", "4 (0x4)")));
    // The two flag octets 0x02 and 0x08 are read as one big-endian number, 512 + 8 = 520. The
    // single flags below are tested by mask against that number.
    EXPECT_THAT(out, HasSubstr(line("header.flagField", "520 (0x208)")));
    EXPECT_THAT(out, HasSubstr(line("header.flagField.two_step", "1 (mask 0x0200)")));
    EXPECT_THAT(out, HasSubstr(line("header.flagField.ptp_timescale", "1 (mask 0x0008)")));
    EXPECT_THAT(out, HasSubstr(line("header.flagField.unicast", "0 (mask 0x0400)")));
    EXPECT_THAT(out, HasSubstr(line("header.sourcePortIdentity.clockIdentity", "01:02:03:04:05:06:07:08")));
    EXPECT_THAT(out, HasSubstr(line("header.sequenceId", "258 (0x102)")));
    // The interval is a signed octet: 0xFD is -3, and the hexadecimal form shows it sign-extended
    // to 32 bits.
    EXPECT_THAT(out, HasSubstr(line("header.logMessageInterval", "-3 (0xFFFFFFFD)")));
    // The timestamp's bytes 0x10 0x20 give 4128 seconds and 0x2A gives 42 ns. Matching at the end
    // proves that nothing is printed after the body of a Sync.
    EXPECT_THAT(out, testing::EndsWith(line("data.sync.originTimestamp.secondsField.hi", "0 (0x0)") +
                                       line("data.sync.originTimestamp.secondsField.lo", "4128 (0x1020)") +
                                       line("data.sync.originTimestamp.nanosecondsField", "42 (0x2A)")));

    CaptureStdout();
    EXPECT_EQ(kvt_DebugPtpStreamLastMsgShow(stream_, 14, 1), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_DebugPtpStreamLastMsgShow(127, 11, 1), KVT_PARAMETER_INVALID);
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(DebugPtp, UnicastMasterTableOfAPort)
{
    EXPECT_EQ(kvt_DebugPtpPortUmt(port_), KVT_OK);
    char heading[48];
    snprintf(heading, sizeof heading, "Port %u: Unicast Master Table\n", port_);
    EXPECT_THAT(diag.text(), StartsWith(heading));
    // Port 3 is reported as not existing, in the text as well as by the status. Here the failure
    // has a text of its own in place of the table heading.
    EXPECT_NE(kvt_DebugPtpPortUmt(3), KVT_OK);
    EXPECT_THAT(diag.text(), StartsWith("Port 3: (ERROR) Port does not exist.\n"
                                        "kvt_DebugPtpPortUmt: call to kvt_PtpUmtShow() failed="));
}

/* The printed counters of the slave's stream agree with tshark's count of a
 * ptp4l master's exchange with the stack. */
TEST(DebugPtpLive, PrintedCountersMatchTsharkOfAPtp4lExchange)
{
    using namespace kvt_test;
    if (!isRoot())
        GTEST_SKIP() << "needs root for network namespaces";
    if (!havePtp4l() || !tsharkAvailable())
        GTEST_SKIP() << "needs ptp4l and tshark";
    Ptp4lNetns net("dp");
    ASSERT_TRUE(net.ok());
    Ptp4lConfig pc;
    // In PTP's best master selection the lower priority wins, so 127 beats the usual 128 and helps
    // make ptp4l the master. The same number is looked for in the dumped Announce at the end.
    pc.priority1 = 127;
    TempFile conf("kvt_ptp4l_");
    ASSERT_TRUE(conf.writeAndClose(ptp4lConfigText(pc, net.ifTheirs())));
    Child ptp4l;
    // The -m option sends ptp4l's log to its output, from where it is printed should the test
    // fail.
    ASSERT_TRUE(ptp4l.start({PTP4L, "-S", "-m", "-q", "-f", conf.path(), "-i", net.ifTheirs()}, net.theirs().name()));
    PtpHost host;
    PtpHostConfig hc;
    hc.ifName = net.ifOurs();
    hc.localIp = net.localIp(Transport::UDP_IPV4);
    host.setMac(net.macOurs());
    ASSERT_TRUE(host.start(net.ours(), hc)) << host.error();
    // Counting starts after the stream has become slave, so that the exchange in both directions
    // is already under way.
    ASSERT_TRUE(host.waitState(host.mainStream(), KVT_PTP_STREAM_STATE_SLAVE, 30000));

    WireCapture wire;
    // The capture starts well before the counted window, so a slow start of the capture cannot
    // cost frames that the stream has counted.
    ASSERT_TRUE(wire.start(net, "debugptp"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // SIGSTOP freezes the master without ending it, so it keeps its state and can go on later. The
    // pause after it lets frames already on their way be received and counted.
    ASSERT_TRUE(ptp4l.signal(SIGSTOP));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    /* Our slave keeps sending Delay_Req while the master is stopped: its
     * messaging is off around the clear and the read, so no message counted
     * on one side of a window edge reaches the wire on the other. */
    kvt_TestDiagOut diag;
    ASSERT_EQ(kvt_PtpClockRxEnable(0, KVT_FALSE), KVT_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(kvt_DebugPtpStreamCountersClear(host.mainStream()), KVT_OK);
    // Throws away the text printed by the clear. Otherwise the old counters would stand in front
    // of the new ones and could satisfy the substring checks.
    diag.text();
    // Taken while both sides are silent, so the exact instant does not matter: no PTP frame should
    // lie close to the edge of the window.
    const double from = realtimeNow();
    // Our side is switched on before the master resumes, and at the end the master is stopped
    // before ours is switched off. In any other order the wire would carry master frames that the
    // stream did not count.
    ASSERT_EQ(kvt_PtpClockRxEnable(0, KVT_TRUE), KVT_OK);
    ASSERT_TRUE(ptp4l.signal(SIGCONT));
    std::this_thread::sleep_for(std::chrono::seconds(6));
    ASSERT_TRUE(ptp4l.signal(SIGSTOP));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(kvt_PtpClockRxEnable(0, KVT_FALSE), KVT_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kvt_PtpStreamMsgCountsS g[KVT_PTP_STREAM_COUNTER_GROUPS]{};
    // The raw counters are needed because the wire shows neither how many messages the stream
    // accepted nor how many it considers lost.
    ASSERT_EQ(kvt_PtpStreamCountersGet(host.mainStream(), g), KVT_OK);
    ASSERT_EQ(kvt_DebugPtpStreamCounters(host.mainStream(), 0), KVT_OK);
    const std::string text = diag.text();
    /* The kept messages: ptp4l is stopped, so the last received ones stay
     * what the wire last carried. */
    CaptureStdout();
    for (uint32_t type : {KVT_PTP_V2_MSG_ANNOUNCE, KVT_PTP_V2_MSG_FOLLOW_UP, KVT_PTP_V2_MSG_DELAY_RESP})
        EXPECT_EQ(kvt_DebugPtpStreamLastMsgShow(host.mainStream(), type, 1), KVT_OK);
    // Marks the moment before our own last message is dumped. One of our frames sent later could
    // not be the one in the dump and is skipped below.
    const double dumpAt = realtimeNow();
    EXPECT_EQ(kvt_DebugPtpStreamLastMsgShow(host.mainStream(), KVT_PTP_V2_MSG_DELAY_REQ, 0), KVT_OK);
    const std::string dump = GetCapturedStdout();
    const double to = realtimeNow();
    // Gives the capture time to take in the last frames before it is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    wire.stop();
    kvt_PtpClockRxEnable(0, KVT_TRUE);
    // A stopped process does not act on an ordinary termination signal until it is continued, so
    // ptp4l is resumed before the test cleans up.
    ptp4l.signal(SIGCONT);
    host.stop();

    std::map<std::pair<std::string, std::string>, uint32_t> wireCount; /* (source, type) */
    // The columns of a row come in the order in which the fields are asked for: time, source
    // address, message type.
    for (const auto &r : tsharkFields(wire.path(), {"frame.time_epoch", "ip.src", "ptp.v2.messagetype"}, "ptp")) {
        const double at = strtod(r[0].c_str(), nullptr);
        if (at > from && at < to)
            ++wireCount[{r[1], r[2]}];
    }
    const std::string us = Ptp4lNetns::ipv4A, peer = Ptp4lNetns::ipv4B;
    const struct {
        uint32_t type;
        const char *wireType;
    } types[] = {{0, "0x00"}, {1, "0x01"}, {8, "0x08"}, {9, "0x09"}, {11, "0x0b"}, {12, "0x0c"}, {13, "0x0d"}};
    for (const auto &t : types) {
        // Looking up a missing key in the map yields zero, so a type that was not seen on the wire
        // is expected to be printed with 0.
        const uint32_t in = wireCount[{peer, t.wireType}], out = wireCount[{us, t.wireType}];
        const char *name = kvt_PtpV2MsgTypeToStr(t.type);
        // The received count comes from the wire, and the drop count is that number less the
        // accepted ones: 50 frames with 48 accepted must print 50 and 2. The lost count is the
        // stream's own figure.
        EXPECT_THAT(text, HasSubstr(countLine(name, in, in - g[t.type].accepted, g[t.type].lost))) << name;
        EXPECT_THAT(text, HasSubstr(txLine(name, out))) << name;
    }
    const uint32_t syncs = wireCount[{peer, "0x00"}];
    // Guards against a pass in which both sides agree on nothing at all. More than 30 Syncs in
    // about six seconds means over five a second, so the master's rate has to stay above that.
    EXPECT_GT(syncs, 30u);

    /* Each dumped field against tshark's decode of the last such frame. */
    const std::string h = std::to_string(host.mainStream());
    std::map<std::string, std::vector<std::string>> last; /* by type */
    // The checks below address these columns by position, for example 3 for the sequence id and 16
    // for the requesting port. Add new fields at the end, or every index after them shifts.
    const std::vector<std::string> fields = {"frame.time_epoch", "ip.src", "ptp.v2.messagetype", "ptp.v2.sequenceid",
                                             "ptp.v2.domainnumber", "ptp.v2.flags", "ptp.v2.logmessageperiod",
                                             "ptp.v2.clockidentity", "ptp.v2.sourceportid", "ptp.v2.messagelength",
                                             "ptp.v2.an.priority1", "ptp.v2.an.grandmasterclockidentity",
                                             "ptp.v2.an.origincurrentutcoffset", "ptp.v2.an.localstepsremoved",
                                             "ptp.v2.fu.preciseorigintimestamp.seconds",
                                             "ptp.v2.fu.preciseorigintimestamp.nanoseconds",
                                             "ptp.v2.dr.requestingsourceportid"};
    for (const auto &r : tsharkFields(wire.path(), fields, "ptp")) {
        const bool ours = r[1] == us;
        if (ours && strtod(r[0].c_str(), nullptr) > dumpAt)
            continue;
        // Later frames overwrite earlier ones of the same direction and type, so the last one
        // remains. The key joins both, as in "rx0x0b" for a received Announce.
        last[(ours ? "tx" : "rx") + r[2]] = r;
    }
    // Finds a field by its full printed prefix, padding included, and reads the decimal number
    // after it. Parsing stops at the blank, so "520 (0x208)" gives 520. A missing field gives -1,
    // which no unsigned field can hold.
    auto dumped = [&](const char *dir, uint32_t type, const std::string &field) -> long long {
        char key[128];
        snprintf(key, sizeof key, "stream[%s].%s[0x%X].%-60s = ", h.c_str(), dir, type, field.c_str());
        const size_t at = dump.find(key);
        if (at == std::string::npos)
            return -1;
        return strtoll(dump.c_str() + at + strlen(key), nullptr, 10);
    };
    auto dumpedId = [&](const char *dir, uint32_t type, const std::string &field) -> std::string {
        char key[128];
        snprintf(key, sizeof key, "stream[%s].%s[0x%X].%-60s = ", h.c_str(), dir, type, field.c_str());
        const size_t at = dump.find(key);
        if (at == std::string::npos)
            return "";
        // Eight octets of two digits and seven colons make 23 characters. Without the colons,
        // 01:02:03:04:05:06:07:08 becomes 0x0102030405060708, the form tshark uses.
        std::string id = dump.substr(at + strlen(key), 23);
        id.erase(std::remove(id.begin(), id.end(), ':'), id.end());
        return "0x" + id;
    };
    // Base 0 lets the prefix decide, so hexadecimal flags and decimal sequence ids go through the
    // same conversion.
    auto wireNum = [](const std::string &v) { return strtoll(v.c_str(), nullptr, 0); };
    const auto &an = last["rx0x0b"];
    // A type that was never captured gives an empty row here, and indexing it would be out of
    // bounds. The test must stop at this point, as it does for the other three messages.
    ASSERT_FALSE(an.empty());
    EXPECT_EQ(dumped("lastRxMsg", 11, "header.sequenceId"), wireNum(an[3]));
    EXPECT_EQ(dumped("lastRxMsg", 11, "header.domainNumber"), wireNum(an[4]));
    EXPECT_EQ(dumped("lastRxMsg", 11, "header.flagField"), wireNum(an[5]));
    EXPECT_EQ(dumped("lastRxMsg", 11, "header.logMessageInterval"), wireNum(an[6]));
    EXPECT_EQ(dumpedId("lastRxMsg", 11, "header.sourcePortIdentity.clockIdentity"), an[7]);
    EXPECT_EQ(dumped("lastRxMsg", 11, "header.sourcePortIdentity.portNumber"), wireNum(an[8]));
    EXPECT_EQ(dumped("lastRxMsg", 11, "header.messageLength"), wireNum(an[9]));
    EXPECT_EQ(dumped("lastRxMsg", 11, "data.announce.grandmasterPriority1"), wireNum(an[10]));
    // Compared with the configured number as well, so the dump and tshark cannot merely agree on a
    // wrong value.
    EXPECT_EQ(dumped("lastRxMsg", 11, "data.announce.grandmasterPriority1"), 127);
    EXPECT_EQ(dumpedId("lastRxMsg", 11, "data.announce.grandmasterIdentity"), an[11]);
    EXPECT_EQ(dumped("lastRxMsg", 11, "data.announce.currentUtcOffset"), wireNum(an[12]));
    EXPECT_EQ(dumped("lastRxMsg", 11, "data.announce.stepsRemoved"), wireNum(an[13]));
    const auto &fu = last["rx0x08"];
    ASSERT_FALSE(fu.empty());
    EXPECT_EQ(dumped("lastRxMsg", 8, "header.sequenceId"), wireNum(fu[3]));
    // The dump splits the seconds into a high and a low part while tshark gives one number. The
    // low 32 bits equal it as long as the high part is zero, which holds until the year 2106.
    EXPECT_EQ(dumped("lastRxMsg", 8, "data.followUp.preciseOriginTimestamp.secondsField.lo"), wireNum(fu[14]));
    EXPECT_EQ(dumped("lastRxMsg", 8, "data.followUp.preciseOriginTimestamp.nanosecondsField"), wireNum(fu[15]));
    const auto &dresp = last["rx0x09"];
    ASSERT_FALSE(dresp.empty());
    EXPECT_EQ(dumped("lastRxMsg", 9, "header.sequenceId"), wireNum(dresp[3]));
    EXPECT_EQ(dumped("lastRxMsg", 9, "data.delayResp.requestingPortIdentity.portNumber"), wireNum(dresp[16]));
    const auto &dreq = last["tx0x01"];
    // The one message dumped from the sending side: it shows that the stream keeps what it really
    // put on the wire, down to length and source identity.
    ASSERT_FALSE(dreq.empty());
    EXPECT_EQ(dumped("lastTxMsg", 1, "header.sequenceId"), wireNum(dreq[3]));
    EXPECT_EQ(dumped("lastTxMsg", 1, "header.messageLength"), wireNum(dreq[9]));
    EXPECT_EQ(dumpedId("lastTxMsg", 1, "header.sourcePortIdentity.clockIdentity"), dreq[7]);
    if (HasFailure())
        printf("---- ptp4l output ----\n%s\n", ptp4l.output().c_str());
}

} // namespace
