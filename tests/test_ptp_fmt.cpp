/* Foreign master table: qualification windows, ordering with the default
 * comparison, failover, flush, compaction, PATH_TRACE bounds and the
 * best-master update candidates, seen through a recording event callback. */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "kvt_PtpAddr.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpFmt.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpUtil.h"
#include "kvt_TestLogFile.h"
#include "kvt_Trace.h"

namespace {

struct Recorded {
    uint32_t id;
    std::vector<uint8_t> bytes;
};
std::vector<Recorded> events;

size_t recordSize(uint32_t id)
{
    switch (id) {
    case KVT_PTP_EVENT_STREAM_KEEP_ALIVE: return sizeof(kvt_PtpEventKeepAliveS);
    case KVT_PTP_EVENT_BMCA_UPDATE: return sizeof(kvt_PtpEventBmcaUpdateS);
    case KVT_PTP_EVENT_STREAM_DISQUALIFIED: return sizeof(kvt_PtpEventStreamDisqualifiedS);
    default: return 0;
    }
}

void appEvent(kvt_PtpEventE id, void *data)
{
    const auto *p = static_cast<const uint8_t *>(data);
    events.push_back({id, std::vector<uint8_t>(p, p + recordSize(id))});
}

std::vector<uint32_t> disqualifiedStreams()
{
    std::vector<uint32_t> out;
    for (const Recorded &r : events) {
        if (r.id != KVT_PTP_EVENT_STREAM_DISQUALIFIED)
            continue;
        kvt_PtpEventStreamDisqualifiedS d{};
        memcpy(&d, r.bytes.data(), sizeof d);
        out.push_back(d.streamHandle);
    }
    return out;
}

size_t countOf(uint32_t id)
{
    size_t n = 0;
    for (const Recorded &r : events)
        n += r.id == id ? 1 : 0;
    return n;
}

const kvt_PtpClockIdentityT CLOCK_ID = {0x00, 0x1B, 0x19, 0xFF, 0xFE, 0x00, 0x00, 0x01};

/* Streams of the fixture by handle, for the profile's candidate lookup. */
std::map<uint32_t, kvt_PtpStreamS *> streamsByHandle;
kvt_PtpProfileE profileOf(const kvt_PtpClockS *c) { return c->config.profile; }
kvt_PtpClockS *portClock(const kvt_PtpPortS *p) { return p->clock; }
kvt_PtpPortS *streamPort(const kvt_PtpStreamS *s) { return s->port; }
kvt_PtpStreamS *candidateStream(const kvt_PtpBmcaCandidateS *c)
{
    auto it = streamsByHandle.find(c->streamHandle);
    return it == streamsByHandle.end() ? nullptr : it->second;
}

kvt_PtpPortIdentityS senderId(uint8_t n)
{
    kvt_PtpPortIdentityS id{};
    const kvt_PtpClockIdentityT base = {0xAA, 0xBB, 0xCC, 0xFF, 0xFE, 0x00, 0x00, 0x00};
    memcpy(id.clockIdentity, base, 8);
    id.clockIdentity[7] = n;
    id.portNumber = 1;
    return id;
}

kvt_PtpPortAddressS addrOf(uint8_t n)
{
    kvt_PtpPortAddressS a{};
    char text[32];
    snprintf(text, sizeof text, "10.0.0.%u", static_cast<unsigned>(n));
    kvt_PtpConvertIPv4ToPortAddress(text, &a);
    return a;
}

/* A clock with two ports and four streams built by the test (no node, no
 * task): what the table reads of them. */
class Fmt : public ::testing::Test {
protected:
    kvt_TestLogFile log;
    kvt_PtpClockS *clock = nullptr;
    std::unique_ptr<kvt_PtpPortS> ports[2] = {std::make_unique<kvt_PtpPortS>(), std::make_unique<kvt_PtpPortS>()};
    std::vector<std::unique_ptr<kvt_PtpStreamS>> streams;
    kvt_PtpFmtS *t = nullptr;

    void SetUp() override
    {
        events.clear();
        ASSERT_EQ(kvt_TraceInit(log.file()), KVT_OK);
        const kvt_PtpProfileObjectLinksS links{profileOf, portClock, streamPort, candidateStream, nullptr, nullptr};
        kvt_PtpProfileObjectLinksSet(&links);
        clock = kvt_PtpClockAlloc();
        ASSERT_NE(clock, nullptr);
        kvt_PtpClockCreateStructInit(&clock->config);
        clock->handle = 0;
        clock->config.eventCallback = appEvent;
        clock->config.profile = 0;
        clock->config.maxForeignRecords = 8;
        clock->config.bmca.updateTrigger = KVT_PTP_BMCA_UPDATE_PERIODIC_ANNC;
        memcpy(clock->config.defaultDS.clockIdentity, CLOCK_ID, 8);
        clock->defaultDS = clock->config.defaultDS;
        clock->bmcaFlags = 1u << KVT_PTP_BMCA_FLAG_FMT_QUALIFICATION;
        for (uint16_t i = 0; i < 2; ++i) {
            ports[i]->handle = i;
            ports[i]->clock = clock;
            memcpy(ports[i]->portDS.portIdentity.clockIdentity, CLOCK_ID, 8);
            ports[i]->portDS.portIdentity.portNumber = static_cast<uint16_t>(i + 1);
        }
        for (uint32_t h = 0; h < 4; ++h) {
            streams.push_back(std::make_unique<kvt_PtpStreamS>());
            kvt_PtpStreamS *s = streams.back().get();
            s->handle = 10 + h;
            s->port = ports[h < 3 ? 0 : 1].get();
            s->config.keepAlive = 60;
            streamsByHandle[s->handle] = s;
        }
    }
    void TearDown() override
    {
        kvt_PtpClockFree(clock);
        streamsByHandle.clear();
        kvt_PtpProfileObjectLinksSet(nullptr);
        log.openGate();
        kvt_TraceClose(log.file());
    }

    kvt_PtpFmtS *table()
    {
        if (t == nullptr)
            t = kvt_PtpFmtOfClock(clock);
        return t;
    }
    kvt_PtpStreamS *s(uint32_t i) { return streams[i].get(); }

    /* count Announce messages from sender n (its own grandmaster) on stream i. */
    kvt_StatusE announce(uint32_t i, uint8_t n, uint8_t priority1, int count = 1, uint8_t clockClass = 248)
    {
        kvt_PtpV2MsgHeaderS h{};
        h.messageType = KVT_PTP_V2_MSG_ANNOUNCE;
        h.sourcePortIdentity = senderId(n);
        h.flagField = 0x0004 | 0x0008; /* currentUtcOffsetValid, ptpTimescale */
        kvt_PtpV2MsgAnncS a{};
        a.grandmasterPriority1 = priority1;
        a.grandmasterPriority2 = 128;
        a.grandmasterClockQuality.clockClass = clockClass;
        a.grandmasterClockQuality.clockAccuracy = 0xFE;
        a.grandmasterClockQuality.offsetScaledLogVariance = 0xFFFF;
        memcpy(a.grandmasterIdentity, h.sourcePortIdentity.clockIdentity, 8);
        a.stepsRemoved = 0;
        a.currentUtcOffset = 37;
        a.timeSource = 0xA0;
        const kvt_PtpPortAddressS addr = addrOf(n);
        kvt_StatusE st = KVT_OK;
        for (int k = 0; k < count; ++k)
            st = kvt_PtpFmtEntryUpdate(table(), &h, &a, s(i), &addr);
        return st;
    }
    void window(uint32_t i) { ASSERT_EQ(kvt_PtpFmtEntryQualify(table(), s(i)), KVT_OK); }

    /* The senders in table order, and whether each is qualified. */
    std::vector<std::pair<uint8_t, uint32_t>> order()
    {
        std::vector<std::pair<uint8_t, uint32_t>> out;
        for (uint16_t k = 0; k < table()->activeCount; ++k)
            out.push_back({table()->records[k].data.sender.clockIdentity[7], table()->records[k].qualified});
        return out;
    }
    int32_t find(uint32_t i, uint8_t n)
    {
        kvt_PtpPortIdentityS id = senderId(n);
        int32_t pos = -1;
        return kvt_PtpFmtRecordFind(table(), &id, s(i), &pos) == KVT_TABLE_ENTRY_DUPLICATE ? pos : -1;
    }
    /* Table invariant: active records first with a stream, the rest zero. */
    void expectInvariant()
    {
        for (uint16_t k = 0; k < table()->maxRecords; ++k) {
            if (k < table()->activeCount) {
                EXPECT_NE(table()->records[k].stream, nullptr) << k;
            } else {
                EXPECT_TRUE(table()->records[k].stream == nullptr && table()->records[k].qualified == 0 &&
                            table()->records[k].currentCount == 0)
                    << k;
            }
        }
    }
};

} // namespace

TEST_F(Fmt, QualificationWindows)
{
    struct Case {
        const char *name;
        bool fmQualification;
        int perWindow[3];        /* Announce messages in windows 1..3 */
        uint32_t qualifiedAfter[3];
        uint16_t activeAfter[3];
    };
    const Case cases[] = {
        {"one per window never qualifies", true, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}},
        {"two per window qualify", true, {2, 2, 0}, {1, 1, 0}, {1, 1, 1}},
        {"silent windows remove", true, {2, 0, 0}, {1, 0, 0}, {1, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(kvt_PtpFmtFlush(table(), nullptr), KVT_OK);
        clock->bmcaFlags = c.fmQualification ? 1u << KVT_PTP_BMCA_FLAG_FMT_QUALIFICATION : 0;
        for (int w = 0; w < 3; ++w) {
            if (c.perWindow[w] > 0) {
                ASSERT_EQ(announce(0, 5, 128, c.perWindow[w]), KVT_OK);
            }
            window(0);
            EXPECT_EQ(table()->activeCount, c.activeAfter[w]) << "window " << w;
            const uint32_t q = table()->activeCount > 0 ? table()->records[0].qualified : 0;
            EXPECT_EQ(q, c.qualifiedAfter[w]) << "window " << w;
            EXPECT_EQ(table()->bestIndex, q != 0 ? 0 : KVT_PTP_FMT_NO_BEST) << "window " << w;
            expectInvariant();
        }
    }
}

TEST_F(Fmt, WithoutQualificationTheFirstAnnounceQualifies)
{
    clock->bmcaFlags = 0;
    ASSERT_EQ(announce(0, 5, 128), KVT_OK);
    ASSERT_EQ(table()->activeCount, 1);
    EXPECT_EQ(table()->records[0].qualified, 1u);
    EXPECT_EQ(table()->bestIndex, 0);
}

TEST_F(Fmt, OrderingFailoverAndEvents)
{
    /* A (128) and C (129) on stream 0, B (127) on stream 1. */
    ASSERT_EQ(announce(0, 0xA, 128, 2), KVT_OK);
    ASSERT_EQ(announce(1, 0xB, 127, 2), KVT_OK);
    ASSERT_EQ(announce(0, 0xC, 129, 2), KVT_OK);
    EXPECT_EQ(table()->bestIndex, KVT_PTP_FMT_NO_BEST) << "nothing qualified yet";
    window(0);
    window(1);
    using V = std::vector<std::pair<uint8_t, uint32_t>>;
    EXPECT_EQ(order(), (V{{0xB, 1}, {0xA, 1}, {0xC, 1}}));
    EXPECT_EQ(table()->bestIndex, 0);
    EXPECT_EQ(kvt_PtpFmtErbestCheck(table(), &table()->records[0].data.sender, s(0)), KVT_OK);
    kvt_PtpPortIdentityS a = senderId(0xA);
    EXPECT_EQ(kvt_PtpFmtErbestCheck(table(), &a, s(0)), KVT_TABLE_ENTRY_DUPLICATE);
    EXPECT_EQ(kvt_PtpFmtErbestCheck(table(), &a, s(3)), KVT_TABLE_ENTRY_NOT_FOUND) << "nothing on port 2";

    /* The record keeps the Announce's data. */
    const kvt_PtpFmtRecordS &b = table()->records[0];
    EXPECT_EQ(b.stream, s(1));
    EXPECT_EQ(b.data.stepsRemoved, 1);
    EXPECT_EQ(b.data.currentUtcOffset, 37u);
    EXPECT_EQ(b.data.currentUtcOffsetValid, 1u);
    EXPECT_EQ(b.data.ptpTimescale, 1u);
    EXPECT_EQ(b.data.leap59 | b.data.leap61 | b.data.timeTraceable, 0u);
    EXPECT_EQ(b.data.timeSource, 0xA0u);
    EXPECT_EQ(b.data.receiver.portNumber, 1);
    kvt_PtpPortAddressS want = addrOf(0xB);
    EXPECT_EQ(kvt_PtpPortAddressCompare(&b.foreignAddress, &want), 0);

    /* Same data again: no keep-alive; a priority change: one, and re-order. */
    events.clear();
    ASSERT_EQ(announce(0, 0xC, 129), KVT_OK);
    EXPECT_EQ(countOf(KVT_PTP_EVENT_STREAM_KEEP_ALIVE), 0u);
    ASSERT_EQ(announce(0, 0xC, 100), KVT_OK);
    EXPECT_EQ(countOf(KVT_PTP_EVENT_STREAM_KEEP_ALIVE), 1u);
    EXPECT_EQ(order(), (V{{0xC, 1}, {0xB, 1}, {0xA, 1}}));
    ASSERT_EQ(announce(0, 0xC, 129), KVT_OK);
    EXPECT_EQ(order(), (V{{0xB, 1}, {0xA, 1}, {0xC, 1}}));

    /* The best goes silent: its first window disqualifies it, A takes over;
     * its second removes it. */
    ASSERT_EQ(announce(0, 0xA, 128, 2), KVT_OK);
    ASSERT_EQ(announce(0, 0xC, 129, 2), KVT_OK);
    events.clear();
    window(1);
    EXPECT_EQ(order(), (V{{0xA, 1}, {0xC, 1}, {0xB, 0}}));
    EXPECT_EQ(table()->bestIndex, 0);
    EXPECT_EQ(disqualifiedStreams(), std::vector<uint32_t>{11});
    EXPECT_EQ(clock->fmtUpdateRequest, KVT_TRUE);
    window(1);
    EXPECT_EQ(order(), (V{{0xA, 1}, {0xC, 1}}));
    expectInvariant();

    /* A disqualified as a foreign port: C is best. */
    ASSERT_EQ(kvt_PtpFmtDisqualifyForeignPort(table(), s(0), &a), KVT_OK);
    EXPECT_EQ(order(), (V{{0xC, 1}, {0xA, 0}}));
    EXPECT_EQ(kvt_PtpFmtDisqualifyForeignPort(nullptr, s(0), &a), KVT_INVALID_POINTER);
}

/* Compaction moves kept records to the front: a still-qualified master keeps
 * its qualification, its stream keeps its parent data and is not reported
 * as disqualified. */
TEST_F(Fmt, CompactionKeepsQualifiedRecordsIntact)
{
    ASSERT_EQ(announce(0, 1, 120, 2), KVT_OK); /* best; its stream goes */
    ASSERT_EQ(announce(1, 2, 128, 2), KVT_OK);
    ASSERT_EQ(announce(2, 3, 129, 2), KVT_OK);
    ASSERT_EQ(announce(2, 4, 130, 1), KVT_OK); /* never qualifies */
    for (uint32_t i = 0; i < 3; ++i)
        window(i);
    using V = std::vector<std::pair<uint8_t, uint32_t>>;
    ASSERT_EQ(order(), (V{{1, 1}, {2, 1}, {3, 1}, {4, 0}}));
    s(1)->farEndData.grandmasterPriority1 = 77; /* marks the parent data each stream holds */
    s(2)->farEndData.grandmasterPriority1 = 78;
    events.clear();
    ASSERT_EQ(kvt_PtpFmtStreamRemove(table(), s(0)), KVT_OK);
    EXPECT_EQ(order(), (V{{2, 1}, {3, 1}, {4, 0}}));
    EXPECT_EQ(table()->bestIndex, 0);
    EXPECT_EQ(table()->records[0].previousCount, 2) << "moved with its counts";
    EXPECT_EQ(s(1)->farEndData.grandmasterPriority1, 77);
    EXPECT_EQ(s(2)->farEndData.grandmasterPriority1, 78);
    EXPECT_TRUE(disqualifiedStreams().empty());
    EXPECT_EQ(clock->fmtUpdateRequest, KVT_TRUE);
    expectInvariant();

    /* The same through a qualification pass: the silent record goes, the
     * qualified one behind it moves up untouched. */
    ASSERT_EQ(announce(2, 3, 129, 2), KVT_OK);
    window(2); /* 4 disqualified (no messages), 3 stays */
    ASSERT_EQ(announce(2, 3, 129, 2), KVT_OK);
    table()->records[1].qualified = 0; /* let 4's slot sit in front of 3 */
    kvt_PtpFmtRecordSwap(&table()->records[1], &table()->records[2]);
    table()->records[2].qualified = 1;
    events.clear();
    window(2); /* removes 4, 3 moves from index 2 to 1 */
    EXPECT_EQ(order(), (V{{2, 1}, {3, 1}}));
    EXPECT_NE(s(2)->farEndData.grandmasterPriority1, 78) << "4's removal resets its own stream's parent data";
    EXPECT_EQ(disqualifiedStreams(), std::vector<uint32_t>{12}) << "once, for the removed record";
    expectInvariant();
}

TEST_F(Fmt, FullTableFlushAndFind)
{
    for (uint8_t n = 1; n <= 8; ++n)
        ASSERT_EQ(announce(n % 2 == 0 ? 3 : 0, n, 128), KVT_OK);
    EXPECT_EQ(announce(0, 9, 100), KVT_TABLE_FULL) << "the ninth is discarded";
    EXPECT_EQ(table()->activeCount, 8);
    EXPECT_EQ(find(0, 9), -1);
    kvt_PtpPortAddressS addr = addrOf(4);
    EXPECT_EQ(kvt_PtpFmtEntryFind(table(), &addr), static_cast<uint16_t>(find(3, 4)));
    addr = addrOf(200);
    EXPECT_EQ(kvt_PtpFmtEntryFind(table(), &addr), KVT_PTP_FMT_NO_BEST);
    EXPECT_EQ(addr.addressLength, 0) << "no best: the caller's address is zeroed";

    /* Flush the records received on port 2 (even senders, stream 3). */
    kvt_PtpPortIdentityS rx = ports[1]->portDS.portIdentity;
    ASSERT_EQ(kvt_PtpFmtFlush(table(), &rx), KVT_OK);
    EXPECT_EQ(table()->activeCount, 4);
    for (auto [n, q] : order())
        EXPECT_EQ(n % 2, 1) << static_cast<int>(n);
    expectInvariant();
    ASSERT_EQ(kvt_PtpFmtFlush(table(), nullptr), KVT_OK);
    EXPECT_EQ(table()->activeCount, 0);
    EXPECT_EQ(table()->bestIndex, KVT_PTP_FMT_NO_BEST);
    EXPECT_EQ(kvt_PtpFmtFlush(nullptr, nullptr), KVT_INVALID_POINTER);
}

TEST_F(Fmt, CreateRefusals)
{
    kvt_PtpFmtS tbl{};
    EXPECT_EQ(kvt_PtpFmtCreate(nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpFmtCreate(&tbl), KVT_PARAMETER_INVALID);
    tbl.maxRecords = 0xFFFF;
    EXPECT_EQ(kvt_PtpFmtCreate(&tbl), KVT_PARAMETER_INVALID);
    tbl.maxRecords = 3;
    ASSERT_EQ(kvt_PtpFmtCreate(&tbl), KVT_OK);
    EXPECT_EQ(kvt_PtpFmtCreate(&tbl), KVT_MULTIPLE_INIT_ATTEMPT);
    EXPECT_EQ(tbl.bestIndex, KVT_PTP_FMT_NO_BEST);
    EXPECT_EQ(kvt_PtpFmtDelete(&tbl), KVT_OK);
    EXPECT_EQ(tbl.records, nullptr);
    EXPECT_EQ(kvt_PtpFmtDelete(nullptr), KVT_INVALID_POINTER);
}

/* PATH_TRACE identities are bounded by the message, by the record and by
 * the clock's list they are copied into. */
TEST_F(Fmt, PathTraceBounds)
{
    ASSERT_EQ(announce(0, 1, 128), KVT_OK);
    const kvt_PtpPortIdentityS id = senderId(1);
    std::vector<uint8_t> tlv(8 * 40);
    for (size_t k = 0; k < tlv.size(); ++k)
        tlv[k] = static_cast<uint8_t>(k / 8);
    const kvt_PtpFmtRecordS &r = table()->records[0];

    struct Case {
        const char *name;
        uint16_t length;
        uint32_t avail;
        kvt_StatusE status;
        uint16_t count;
    };
    const Case cases[] = {
        {"three identities", 24, 320, KVT_OK, 3},
        {"length beyond the message", 24, 16, KVT_PARAMETER_INVALID, 3},
        {"not whole identities", 20, 320, KVT_PARAMETER_INVALID, 3},
        {"more than the record holds", 320, 320, KVT_OK, KVT_PTP_FMT_PATH_TRACE_MAX},
        {"huge length in a short message", 0xFFF8, 320, KVT_PARAMETER_INVALID, KVT_PTP_FMT_PATH_TRACE_MAX},
        {"empty", 0, 0, KVT_OK, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kvt_PtpFmtPathTraceUpdate(table(), &id, s(0), tlv.data(), c.length, c.avail), c.status);
        EXPECT_EQ(r.pathTrace.count, c.count);
    }
    EXPECT_EQ(kvt_PtpFmtPathTraceUpdate(table(), &id, s(0), tlv.data(), 320, 320), KVT_OK);
    EXPECT_EQ(r.pathTrace.list[31][0], 31);
    kvt_PtpPortIdentityS other = senderId(2);
    EXPECT_EQ(kvt_PtpFmtPathTraceUpdate(table(), &other, s(0), tlv.data(), 8, 8), KVT_TABLE_ENTRY_NOT_FOUND);

    /* Copy into a clock list of 4. */
    kvt_PtpClockIdentityT list[4] = {};
    clock->pathTraceList.entries = nullptr;
    EXPECT_EQ(kvt_PtpFmtPathTraceCopy(table(), s(0), &id), KVT_OK);
    EXPECT_EQ(clock->pathTraceList.count, 0) << "no list storage";
    clock->pathTraceList.entries = list;
    clock->pathTraceList.capacity = 4;
    EXPECT_EQ(kvt_PtpFmtPathTraceCopy(table(), s(0), &id), KVT_OK);
    EXPECT_EQ(clock->pathTraceList.count, 4);
    EXPECT_EQ(list[3][0], 3);
    clock->pathTraceList.entries = nullptr; /* not the clock's to free */
    clock->pathTraceList.capacity = 0;
    EXPECT_GT(table()->pathTraceDropped, 0u);
}

TEST_F(Fmt, BestMasterUpdateReportsCandidates)
{
    ASSERT_EQ(announce(0, 0xA, 128, 2), KVT_OK);
    ASSERT_EQ(announce(3, 0xB, 127, 2, 6), KVT_OK);
    ASSERT_EQ(announce(1, 0xC, 126, 1), KVT_OK); /* stays unqualified */
    window(0);
    window(3);
    window(1);
    s(0)->keepAliveCountdown = 1;
    events.clear();
    kvt_PtpEventClockBmcaUpdate(clock, 0);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].id, KVT_PTP_EVENT_BMCA_UPDATE);
    kvt_PtpEventBmcaUpdateS rec{};
    memcpy(&rec, events[0].bytes.data(), sizeof rec);
    ASSERT_EQ(rec.numCandidates, 2);
    EXPECT_NE(rec.candidates, nullptr);
    const kvt_PtpBmcaCandidateS &c0 = rec.candidateArray[0];
    const kvt_PtpBmcaCandidateS &c1 = rec.candidateArray[1];
    EXPECT_EQ(c0.streamHandle, 13u);
    EXPECT_EQ(c1.streamHandle, 10u);
    kvt_PtpPortAddressS a0 = addrOf(0xB), a1 = addrOf(0xA);
    EXPECT_EQ(kvt_PtpPortAddressCompare(&c0.portAddress, &a0), 0);
    EXPECT_EQ(kvt_PtpPortAddressCompare(&c1.portAddress, &a1), 0);
    EXPECT_EQ(c0.compareData.grandmasterPriority1, 127);
    EXPECT_EQ(c0.compareData.clockClass, 6u);
    EXPECT_EQ(c0.compareData.stepsRemoved, 1);
    EXPECT_EQ(c0.compareData.receiver.portNumber, 2);
    const kvt_PtpPortIdentityS b = senderId(0xB);
    EXPECT_EQ(kvt_PtpPortIdentityEqual(&c0.compareData.sender, &b), KVT_TRUE);
    EXPECT_EQ(0, memcmp(c0.compareData.grandmasterIdentity, b.clockIdentity, 8));
    EXPECT_EQ(c1.compareData.grandmasterPriority1, 128);
    EXPECT_EQ(c1.compareData.clockClass, 248u);
    EXPECT_EQ(s(0)->keepAliveCountdown, 60u) << "a reported stream's keep-alive is reloaded";
    EXPECT_EQ(clock->fmtUpdateRequest, KVT_FALSE);

    /* Keep-alive (event 8) carries the stream's first record. */
    events.clear();
    kvt_PtpEventStreamKeepAlive(s(3));
    ASSERT_EQ(countOf(KVT_PTP_EVENT_STREAM_KEEP_ALIVE), 1u);
    kvt_PtpEventKeepAliveS ka{};
    memcpy(&ka, events[0].bytes.data(), sizeof ka);
    EXPECT_EQ(ka.candidate.streamHandle, 13u);
    EXPECT_EQ(ka.candidate.compareData.grandmasterPriority1, 127);
}

TEST_F(Fmt, BestMasterUpdateStopsAtTwelve)
{
    clock->config.maxForeignRecords = 16;
    for (uint8_t n = 1; n <= 14; ++n)
        ASSERT_EQ(announce(n % 4, n, static_cast<uint8_t>(100 + n), 2), KVT_OK);
    ASSERT_EQ(table()->maxRecords, 16);
    for (uint32_t i = 0; i < 4; ++i)
        window(i);
    ASSERT_EQ(table()->activeCount, 14);
    events.clear();
    kvt_PtpEventClockBmcaUpdate(clock, 1);
    ASSERT_EQ(events.size(), 1u);
    kvt_PtpEventBmcaUpdateS rec{};
    memcpy(&rec, events[0].bytes.data(), sizeof rec);
    ASSERT_EQ(rec.numCandidates, 12);
    for (uint8_t k = 0; k < 12; ++k)
        EXPECT_EQ(rec.candidateArray[k].compareData.grandmasterPriority1, 101 + k) << "table order";
}
