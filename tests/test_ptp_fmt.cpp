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

// One callback invocation. The payload is held as a byte copy, so a test can examine it long after
// the callback has returned.
struct Recorded {
    uint32_t id;
    std::vector<uint8_t> bytes;
};
// Shared by the callback and the tests. SetUp empties it, and tests clear it again just before the
// step whose events they count.
std::vector<Recorded> events;

// Gives appEvent the number of bytes to copy for an event id. An id outside the three listed
// yields 0, so such an event is still recorded and counted, but with empty bytes.
size_t recordSize(uint32_t id)
{
    switch (id) {
    case KVT_PTP_EVENT_STREAM_KEEP_ALIVE: return sizeof(kvt_PtpEventKeepAliveS);
    case KVT_PTP_EVENT_BMCA_UPDATE: return sizeof(kvt_PtpEventBmcaUpdateS);
    case KVT_PTP_EVENT_STREAM_DISQUALIFIED: return sizeof(kvt_PtpEventStreamDisqualifiedS);
    default: return 0;
    }
}

// Installed as the clock's eventCallback in SetUp. It appends in call order, so the position in
// events is the order of reporting.
void appEvent(kvt_PtpEventE id, void *data)
{
    const auto *p = static_cast<const uint8_t *>(data);
    events.push_back({id, std::vector<uint8_t>(p, p + recordSize(id))});
}

// Extracts the stream handles from the recorded disqualification events in reporting order.
// Repeats are kept, so comparing with a one-element vector also proves that the event came exactly
// once.
std::vector<uint32_t> disqualifiedStreams()
{
    std::vector<uint32_t> out;
    for (const Recorded &r : events) {
        if (r.id != KVT_PTP_EVENT_STREAM_DISQUALIFIED)
            continue;
        kvt_PtpEventStreamDisqualifiedS d{};
        // Copying into a typed local avoids reading the struct through a byte buffer that has
        // neither its type nor a promised alignment.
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

// Identity shared by the clock and both of its ports. The ports differ in portNumber alone, which
// is what lets a flush or a lookup tell them apart.
const kvt_PtpClockIdentityT CLOCK_ID = {0x00, 0x1B, 0x19, 0xFF, 0xFE, 0x00, 0x00, 0x01};

/* Streams of the fixture by handle, for the profile's candidate lookup. */
std::map<uint32_t, kvt_PtpStreamS *> streamsByHandle;
// These four functions are the links the profile code uses to get from one object to another. They
// read the fixture's structs directly, and SetUp installs them before the clock is allocated.
kvt_PtpProfileE profileOf(const kvt_PtpClockS *c) { return c->config.profile; }
kvt_PtpClockS *portClock(const kvt_PtpPortS *p) { return p->clock; }
kvt_PtpPortS *streamPort(const kvt_PtpStreamS *s) { return s->port; }
// Resolves a candidate through its stream handle. A handle outside the fixture gives nullptr
// instead of creating a map entry, which operator[] would do.
kvt_PtpStreamS *candidateStream(const kvt_PtpBmcaCandidateS *c)
{
    auto it = streamsByHandle.find(c->streamHandle);
    return it == streamsByHandle.end() ? nullptr : it->second;
}

// Builds the identity of sender n, which differs from the other senders in the last identity byte.
// order() reads that same byte back, so expected orders can be written as sender numbers.
kvt_PtpPortIdentityS senderId(uint8_t n)
{
    kvt_PtpPortIdentityS id{};
    const kvt_PtpClockIdentityT base = {0xAA, 0xBB, 0xCC, 0xFF, 0xFE, 0x00, 0x00, 0x00};
    memcpy(id.clockIdentity, base, 8);
    id.clockIdentity[7] = n;
    id.portNumber = 1;
    return id;
}

// Network address of sender n, with n as its last part. It pairs with senderId(n), so a record can
// be looked up by address or by identity.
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
    // make_unique value-initialises the structs, so fields that SetUp doesn't touch start at zero.
    // The fixture owns ports and streams; the clock and the table just point at them.
    std::unique_ptr<kvt_PtpPortS> ports[2] = {std::make_unique<kvt_PtpPortS>(), std::make_unique<kvt_PtpPortS>()};
    std::vector<std::unique_ptr<kvt_PtpStreamS>> streams;
    // Filled by the first table() call and not in SetUp, which leaves a test room to change the
    // clock's configuration before the table is fetched.
    kvt_PtpFmtS *t = nullptr;

    // Order matters here: the object links are in place before the clock exists, the configuration
    // defaults are written before the test's own values, and the ports are set up before the
    // streams that point at them.
    void SetUp() override
    {
        events.clear();
        ASSERT_EQ(kvt_TraceInit(log.file()), KVT_OK);
        const kvt_PtpProfileObjectOpsS links{profileOf, portClock, streamPort, candidateStream, nullptr, nullptr};
        kvt_PtpProfileObjectOpsSet(&links);
        clock = kvt_PtpClockAlloc();
        ASSERT_NE(clock, nullptr);
        // Writes the defaults first; done later, it would overwrite the callback, record limit and
        // identity assigned below.
        kvt_PtpClockCreateStructInit(&clock->config);
        clock->handle = 0;
        clock->config.eventCallback = appEvent;
        clock->config.profile = 0;
        clock->config.maxForeignRecords = 8;
        clock->config.bmca.updateTrigger = KVT_PTP_BMCA_UPDATE_PERIODIC_ANNC;
        memcpy(clock->config.defaultDS.clockIdentity, CLOCK_ID, 8);
        // This is a struct copy, so the identity has to be in the configuration before it. A later
        // change to config.defaultDS would not reach clock->defaultDS.
        clock->defaultDS = clock->config.defaultDS;
        // With this bit set, a sender must prove itself in a qualification window. Tests that want
        // the first Announce to qualify clear bmcaFlags.
        clock->bmcaFlags = 1u << KVT_PTP_BMCA_FLAG_FMT_QUALIFICATION;
        for (uint16_t i = 0; i < 2; ++i) {
            ports[i]->handle = i;
            ports[i]->clock = clock;
            memcpy(ports[i]->portDS.portIdentity.clockIdentity, CLOCK_ID, 8);
            // Port numbers start at 1 while handles start at 0, so ports[1] is port 2 in the
            // expectations.
            ports[i]->portDS.portIdentity.portNumber = static_cast<uint16_t>(i + 1);
        }
        for (uint32_t h = 0; h < 4; ++h) {
            streams.push_back(std::make_unique<kvt_PtpStreamS>());
            kvt_PtpStreamS *s = streams.back().get();
            // Handles run from 10 to 13, so an expected handle of 11 means s(1) and 13 means s(3).
            s->handle = 10 + h;
            // Streams 0, 1 and 2 sit on port 1 and stream 3 on port 2. Tests use stream 3 when
            // they need a record received on the other port.
            s->port = ports[h < 3 ? 0 : 1].get();
            s->config.keepAlive = 60;
            streamsByHandle[s->handle] = s;
        }
    }
    void TearDown() override
    {
        kvt_PtpClockFree(clock);
        // The map holds raw pointers to streams that are destroyed with the fixture, and it
        // outlives them as a global, so it's emptied here.
        streamsByHandle.clear();
        // The links are process-wide, so they are withdrawn before the next test.
        kvt_PtpProfileObjectOpsSet(nullptr);
        log.openGate();
        kvt_TraceClose(log.file());
    }

    kvt_PtpFmtS *table()
    {
        // Fetches the clock's table once and caches the pointer. BestMasterUpdateStopsAtTwelve
        // depends on the late fetch: it raises maxForeignRecords to 16 first and then finds
        // maxRecords at 16.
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
        // The grandmaster identity is the sender's own, so two senders are distinct masters even
        // when their priorities and clock quality are equal.
        memcpy(a.grandmasterIdentity, h.sourcePortIdentity.clockIdentity, 8);
        // Sent as 0 and stored as 1: the record counts the hop to this clock, as the stepsRemoved
        // expectations further down show.
        a.stepsRemoved = 0;
        a.currentUtcOffset = 37;
        a.timeSource = 0xA0;
        const kvt_PtpPortAddressS addr = addrOf(n);
        // Only the status of the last repetition is returned. The message is identical in all of
        // them, so repeats raise the record's message count without changing its data.
        kvt_StatusE st = KVT_OK;
        for (int k = 0; k < count; ++k)
            st = kvt_PtpFmtEntryUpdate(table(), &h, &a, s(i), &addr);
        return st;
    }
    // Closes one qualification window for the records of stream i; other streams need their own
    // call. A failed ASSERT leaves this helper but doesn't end the calling test.
    void window(uint32_t i) { ASSERT_EQ(kvt_PtpFmtEntryQualify(table(), s(i)), KVT_OK); }

    /* The senders in table order, and whether each is qualified. */
    std::vector<std::pair<uint8_t, uint32_t>> order()
    {
        // Stops at activeCount, so unused slots don't appear and the vector's length equals the
        // number of records held.
        std::vector<std::pair<uint8_t, uint32_t>> out;
        for (uint16_t k = 0; k < table()->activeCount; ++k)
            out.push_back({table()->records[k].data.sender.clockIdentity[7], table()->records[k].qualified});
        return out;
    }
    int32_t find(uint32_t i, uint8_t n)
    {
        kvt_PtpPortIdentityS id = senderId(n);
        int32_t pos = -1;
        // The lookup reports a hit as KVT_TABLE_ENTRY_DUPLICATE and puts the index in pos. Other
        // results become -1, so the caller gets an index or a clear miss.
        return kvt_PtpFmtRecordFind(table(), &id, s(i), &pos) == KVT_TABLE_ENTRY_DUPLICATE ? pos : -1;
    }
    /* Table invariant: active records first with a stream, the rest zero. */
    void expectInvariant()
    {
        // Walks all slots and not just the active ones, because a careless removal would leave
        // stale data behind activeCount.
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

// Checks that a window judges the messages received since the previous one. In the last row, two
// messages qualify the sender in window 1; window 2 sees none and disqualifies it but keeps the
// record, because the window before had messages; window 3 is the second silent one in a row and
// removes it, so activeCount goes 1, 1, 0.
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
        // The rows share one fixture and one table, so the previous row's record and its counts
        // have to go first.
        ASSERT_EQ(kvt_PtpFmtFlush(table(), nullptr), KVT_OK);
        clock->bmcaFlags = c.fmQualification ? 1u << KVT_PTP_BMCA_FLAG_FMT_QUALIFICATION : 0;
        for (int w = 0; w < 3; ++w) {
            if (c.perWindow[w] > 0) {
                ASSERT_EQ(announce(0, 5, 128, c.perWindow[w]), KVT_OK);
            }
            window(0);
            EXPECT_EQ(table()->activeCount, c.activeAfter[w]) << "window " << w;
            // An empty table counts as not qualified, since slot 0 then holds no record to read.
            const uint32_t q = table()->activeCount > 0 ? table()->records[0].qualified : 0;
            EXPECT_EQ(q, c.qualifiedAfter[w]) << "window " << w;
            // With a single sender, the best index is 0 exactly while that sender is qualified.
            EXPECT_EQ(table()->bestIndex, q != 0 ? 0 : KVT_PTP_FMT_NO_BEST) << "window " << w;
            expectInvariant();
        }
    }
}

// With the flag off, the update itself qualifies and orders the record: no window is run here, yet
// bestIndex is set straight after one Announce.
TEST_F(Fmt, WithoutQualificationTheFirstAnnounceQualifies)
{
    clock->bmcaFlags = 0;
    ASSERT_EQ(announce(0, 5, 128), KVT_OK);
    ASSERT_EQ(table()->activeCount, 1);
    EXPECT_EQ(table()->records[0].qualified, 1u);
    EXPECT_EQ(table()->bestIndex, 0);
}

// Follows three senders through qualification, a priority change, loss of the best and a direct
// disqualification. The steps build on each other's table state, so inserting or reordering one
// changes the later expectations.
TEST_F(Fmt, OrderingFailoverAndEvents)
{
    /* A (128) and C (129) on stream 0, B (127) on stream 1. */
    ASSERT_EQ(announce(0, 0xA, 128, 2), KVT_OK);
    ASSERT_EQ(announce(1, 0xB, 127, 2), KVT_OK);
    ASSERT_EQ(announce(0, 0xC, 129, 2), KVT_OK);
    // Two messages each are enough, but they are judged when a window closes, not on arrival.
    EXPECT_EQ(table()->bestIndex, KVT_PTP_FMT_NO_BEST) << "nothing qualified yet";
    window(0);
    window(1);
    using V = std::vector<std::pair<uint8_t, uint32_t>>;
    // Lower priority1 comes first: 127, 128, 129. The position doesn't depend on arrival order or
    // on the receiving stream.
    EXPECT_EQ(order(), (V{{0xB, 1}, {0xA, 1}, {0xC, 1}}));
    EXPECT_EQ(table()->bestIndex, 0);
    // The question is put per port: s(0) is passed although B arrived on s(1), and both are on
    // port 1. OK means the sender is that port's best, and DUPLICATE means it's present but
    // beaten.
    EXPECT_EQ(kvt_PtpFmtErbestCheck(table(), &table()->records[0].data.sender, s(0)), KVT_OK);
    kvt_PtpPortIdentityS a = senderId(0xA);
    EXPECT_EQ(kvt_PtpFmtErbestCheck(table(), &a, s(0)), KVT_TABLE_ENTRY_DUPLICATE);
    EXPECT_EQ(kvt_PtpFmtErbestCheck(table(), &a, s(3)), KVT_TABLE_ENTRY_NOT_FOUND) << "nothing on port 2";

    /* The record keeps the Announce's data. */
    const kvt_PtpFmtRecordS &b = table()->records[0];
    EXPECT_EQ(b.stream, s(1));
    EXPECT_EQ(b.data.stepsRemoved, 1);
    EXPECT_EQ(b.data.currentUtcOffset, 37u);
    // The two flag bits that announce() sets appear as separate fields here; the flags it left out
    // must read as zero.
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
    // Changed data takes effect at once, without waiting for a window: priority 100 moves C ahead
    // of B (127) and A (128).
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
    // An unqualified record sorts behind the qualified ones whatever its priority, so B with 127
    // ends up last.
    EXPECT_EQ(order(), (V{{0xA, 1}, {0xC, 1}, {0xB, 0}}));
    EXPECT_EQ(table()->bestIndex, 0);
    // Handle 11 is s(1), the stream B was received on.
    EXPECT_EQ(disqualifiedStreams(), std::vector<uint32_t>{11});
    EXPECT_EQ(clock->fmtUpdateRequest, KVT_TRUE);
    window(1);
    // This window and the one before were both silent for B, which is the condition for removal.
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
    // Sender 4 sent a single message in its window, so it's held but unqualified and comes last.
    ASSERT_EQ(order(), (V{{1, 1}, {2, 1}, {3, 1}, {4, 0}}));
    s(1)->farEndData.grandmasterPriority1 = 77; /* marks the parent data each stream holds */
    s(2)->farEndData.grandmasterPriority1 = 78;
    events.clear();
    // Takes out sender 1 at index 0, so the remaining three records each move forward by one slot.
    ASSERT_EQ(kvt_PtpFmtStreamRemove(table(), s(0)), KVT_OK);
    EXPECT_EQ(order(), (V{{2, 1}, {3, 1}, {4, 0}}));
    // The index stays 0 but now means sender 2, which moved into the vacated slot.
    EXPECT_EQ(table()->bestIndex, 0);
    // After a window, the messages it judged are kept as previousCount, here the two from sender
    // 2. If this were lost in the move, the next silent window would remove the record too early.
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
    // Before these three lines the order is 2, 3, 4, and after them it is 2, 4, 3 with 3 qualified
    // again. Normal ordering puts an unqualified record last, so the gap in front of a qualified
    // record has to be arranged by hand.
    table()->records[1].qualified = 0; /* let 4's slot sit in front of 3 */
    kvt_PtpFmtRecordSwap(&table()->records[1], &table()->records[2]);
    table()->records[2].qualified = 1;
    events.clear();
    window(2); /* removes 4, 3 moves from index 2 to 1 */
    // Sender 4 was silent for two windows and goes; sender 3 had two messages in this one and
    // stays qualified.
    EXPECT_EQ(order(), (V{{2, 1}, {3, 1}}));
    EXPECT_NE(s(2)->farEndData.grandmasterPriority1, 78) << "4's removal resets its own stream's parent data";
    EXPECT_EQ(disqualifiedStreams(), std::vector<uint32_t>{12}) << "once, for the removed record";
    expectInvariant();
}

// Covers a table at its limit, lookup by identity and by address, and flushing one port or
// everything.
TEST_F(Fmt, FullTableFlushAndFind)
{
    // Odd senders arrive on stream 0 (port 1) and even ones on stream 3 (port 2), which fills all
    // 8 slots with four records per port.
    for (uint8_t n = 1; n <= 8; ++n)
        ASSERT_EQ(announce(n % 2 == 0 ? 3 : 0, n, 128), KVT_OK);
    // Priority 100 would beat every record held, but a full table doesn't evict a worse one to
    // make room.
    EXPECT_EQ(announce(0, 9, 100), KVT_TABLE_FULL) << "the ninth is discarded";
    EXPECT_EQ(table()->activeCount, 8);
    EXPECT_EQ(find(0, 9), -1);
    kvt_PtpPortAddressS addr = addrOf(4);
    // Address and identity of sender 4 have to lead to the same slot.
    EXPECT_EQ(kvt_PtpFmtEntryFind(table(), &addr), static_cast<uint16_t>(find(3, 4)));
    addr = addrOf(200);
    EXPECT_EQ(kvt_PtpFmtEntryFind(table(), &addr), KVT_PTP_FMT_NO_BEST);
    EXPECT_EQ(addr.addressLength, 0) << "no best: the caller's address is zeroed";

    /* Flush the records received on port 2 (even senders, stream 3). */
    kvt_PtpPortIdentityS rx = ports[1]->portDS.portIdentity;
    ASSERT_EQ(kvt_PtpFmtFlush(table(), &rx), KVT_OK);
    // Senders 1, 3, 5 and 7 remain, packed to the front although the removed records were
    // scattered among them.
    EXPECT_EQ(table()->activeCount, 4);
    for (auto [n, q] : order())
        EXPECT_EQ(n % 2, 1) << static_cast<int>(n);
    expectInvariant();
    // A null port identity means no filter, so the records of both ports go.
    ASSERT_EQ(kvt_PtpFmtFlush(table(), nullptr), KVT_OK);
    EXPECT_EQ(table()->activeCount, 0);
    EXPECT_EQ(table()->bestIndex, KVT_PTP_FMT_NO_BEST);
    EXPECT_EQ(kvt_PtpFmtFlush(nullptr, nullptr), KVT_INVALID_POINTER);
}

TEST_F(Fmt, CreateRefusals)
{
    // A table outside a clock. Zero-initialised, it has maxRecords 0, which is the first refused
    // size; 0xFFFF is refused at the other end.
    kvt_PtpFmtS tbl{};
    EXPECT_EQ(kvt_PtpFmtCreate(nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpFmtCreate(&tbl), KVT_PARAMETER_INVALID);
    tbl.maxRecords = 0xFFFF;
    EXPECT_EQ(kvt_PtpFmtCreate(&tbl), KVT_PARAMETER_INVALID);
    tbl.maxRecords = 3;
    ASSERT_EQ(kvt_PtpFmtCreate(&tbl), KVT_OK);
    // A table that already has its records is refused and remains usable, so creating twice can't
    // replace storage still in use.
    EXPECT_EQ(kvt_PtpFmtCreate(&tbl), KVT_MULTIPLE_INIT_ATTEMPT);
    EXPECT_EQ(tbl.bestIndex, KVT_PTP_FMT_NO_BEST);
    // Delete releases the records and clears the pointer, so the struct no longer refers to freed
    // memory.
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
    // Room for 40 identities of 8 bytes. All bytes of identity k hold the value k, so one byte of
    // a copied entry tells which identity landed there.
    std::vector<uint8_t> tlv(8 * 40);
    for (size_t k = 0; k < tlv.size(); ++k)
        tlv[k] = static_cast<uint8_t>(k / 8);
    // This reference is used to the end of the test. It stays good because nothing here adds,
    // removes or reorders records.
    const kvt_PtpFmtRecordS &r = table()->records[0];

    struct Case {
        const char *name;
        uint16_t length;
        uint32_t avail;
        kvt_StatusE status;
        // Expected count after the call. A refused update leaves the earlier list alone, so the
        // rows depend on their order: the 3 in the second and third rows comes from the first.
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
    // Accepted lengths are multiples of 8 within avail: 24 gives 3 identities, and 320 gives 40,
    // which is cut to the record's limit. 0xFFF8 is also a multiple of 8, so the only reason to
    // refuse it is that it exceeds the 320 bytes available.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kvt_PtpFmtPathTraceUpdate(table(), &id, s(0), tlv.data(), c.length, c.avail), c.status);
        EXPECT_EQ(r.pathTrace.count, c.count);
    }
    EXPECT_EQ(kvt_PtpFmtPathTraceUpdate(table(), &id, s(0), tlv.data(), 320, 320), KVT_OK);
    // The cut keeps the leading identities in order, so index 31 holds identity 31.
    EXPECT_EQ(r.pathTrace.list[31][0], 31);
    kvt_PtpPortIdentityS other = senderId(2);
    // The data is well formed, but sender 2 has no record, and a path trace doesn't create one.
    EXPECT_EQ(kvt_PtpFmtPathTraceUpdate(table(), &other, s(0), tlv.data(), 8, 8), KVT_TABLE_ENTRY_NOT_FOUND);

    /* Copy into a clock list of 4. */
    kvt_PtpClockIdentityT list[4] = {};
    clock->pathTraceList.entries = nullptr;
    // Without storage the copy still succeeds and reports zero entries, so a clock that keeps no
    // list isn't an error.
    EXPECT_EQ(kvt_PtpFmtPathTraceCopy(table(), s(0), &id), KVT_OK);
    EXPECT_EQ(clock->pathTraceList.count, 0) << "no list storage";
    clock->pathTraceList.entries = list;
    clock->pathTraceList.capacity = 4;
    EXPECT_EQ(kvt_PtpFmtPathTraceCopy(table(), s(0), &id), KVT_OK);
    // The record holds more than 4 identities, so the list's capacity sets the count, and the
    // first four are copied.
    EXPECT_EQ(clock->pathTraceList.count, 4);
    EXPECT_EQ(list[3][0], 3);
    clock->pathTraceList.entries = nullptr; /* not the clock's to free */
    clock->pathTraceList.capacity = 0;
    // Identities cut off at a limit are counted, so truncation can be noticed even though the
    // calls return OK.
    EXPECT_GT(table()->pathTraceDropped, 0u);
}

// Follows records from the table into the event handed to the application: which ones are
// included, in what order and with what data.
TEST_F(Fmt, BestMasterUpdateReportsCandidates)
{
    ASSERT_EQ(announce(0, 0xA, 128, 2), KVT_OK);
    // The better master is on port 2 and has clockClass 6, so a mix-up of streams, ports or
    // records would show in the fields checked below.
    ASSERT_EQ(announce(3, 0xB, 127, 2, 6), KVT_OK);
    ASSERT_EQ(announce(1, 0xC, 126, 1), KVT_OK); /* stays unqualified */
    window(0);
    window(3);
    window(1);
    // Nearly expired on purpose, so that a reload to the configured 60 is visible.
    s(0)->keepAliveCountdown = 1;
    events.clear();
    kvt_PtpEventClockBmcaUpdate(clock, 0);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].id, KVT_PTP_EVENT_BMCA_UPDATE);
    kvt_PtpEventBmcaUpdateS rec{};
    memcpy(&rec, events[0].bytes.data(), sizeof rec);
    // A and B are reported. C has the best priority, 126, but one message didn't qualify it.
    ASSERT_EQ(rec.numCandidates, 2);
    // The pointer was copied along with the event's bytes, so it's just tested for being set; the
    // entries are read from the array inside the copy.
    EXPECT_NE(rec.candidates, nullptr);
    const kvt_PtpBmcaCandidateS &c0 = rec.candidateArray[0];
    const kvt_PtpBmcaCandidateS &c1 = rec.candidateArray[1];
    // Table order carries over: B (127) on handle 13 comes before A (128) on handle 10.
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
    // The request raised when the table changed is cleared once the update has been delivered.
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
    // Has to come before the first table() call, because the table gets its size from this value
    // when it's fetched.
    clock->config.maxForeignRecords = 16;
    // Spreads 14 senders over the four streams, with priorities from 101 to 114 that rise with the
    // sender number.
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
    // All 14 are qualified but the event stops at 12. Because the table is sorted, the two left
    // out are the worst, priorities 113 and 114.
    ASSERT_EQ(rec.numCandidates, 12);
    for (uint8_t k = 0; k < 12; ++k)
        EXPECT_EQ(rec.candidateArray[k].compareData.grandmasterPriority1, 101 + k) << "table order";
}

/* ---- Telecom branches, through test-bound telecom operations ----------------------------------- */

namespace {

/* What the unicast master table would hold for one stream. */
struct UmtStub {
    bool entry = false;       /* has a unicast master entry with telecom data */
    bool bmcaAllow = true;
    uint8_t localPriority = 128;
    bool ptsfMain = false;
    // Armed and active are separate: arming allows a later start, and the start makes the wait
    // active. The stub leaves wtrArmed set after both start and clear.
    bool wtrArmed = false;
    bool wtrActive = false;
    uint32_t wtrRemaining = 0;
    int wtrStarts = 0;
    int wtrArms = 0;
    int wtrClears = 0;
};
// Keyed by stream handle. Map nodes don't move when others are added, so tests can hold references
// to entries while the operations look up more streams.
std::map<uint32_t, UmtStub> umt;

// An unknown handle gets a default entry with entry false, which makes it a stream without unicast
// master data.
UmtStub &umtOf(const kvt_PtpStreamS *s) { return umt[s->handle]; }

/* The G.8275 record as the stub builds it. */
struct StubG8275 {
    uint8_t localPriority;
    uint8_t clockClass;
};
// The build operation copies this struct into the raw bytes of the union, so it has to fit.
static_assert(sizeof(StubG8275) <= KVT_PTP_FMT_G8275_DATA_BYTES);

// The initialisers are positional and have to follow the member order of kvt_PtpFmtTelecomOpsS. In
// the comparisons a positive result means that the first record is better.
const kvt_PtpFmtTelecomOpsS STUB_OPS = {
    [](const kvt_PtpStreamS *s) -> kvt_BooleanE { return umtOf(s).entry ? KVT_TRUE : KVT_FALSE; },
    [](const kvt_PtpStreamS *s) -> kvt_BooleanE {
        // A stream without an entry is allowed; bmcaAllow counts once there is one.
        return !umtOf(s).entry || umtOf(s).bmcaAllow ? KVT_TRUE : KVT_FALSE;
    },
    /* PTSF-main raised loses; then the lower local priority wins. */
    [](const kvt_PtpClockS *, const kvt_PtpFmtRecordS *a, const kvt_PtpFmtRecordS *b) -> int32_t {
        const UmtStub &ua = umtOf(a->stream), &ub = umtOf(b->stream);
        // Checked before the local priority, so a master with PTSF-main raised loses even with the
        // better number.
        if (ua.ptsfMain != ub.ptsfMain)
            return ua.ptsfMain ? -1 : 1;
        if (ua.localPriority != ub.localPriority)
            return ua.localPriority < ub.localPriority ? 1 : -1;
        return 0;
    },
    [](const kvt_PtpStreamS *s) { return umtOf(s).localPriority; },
    [](const kvt_PtpFmtRecordS *r, kvt_PtpFmtG8275DataU *out) -> kvt_StatusE {
        const StubG8275 g{umtOf(r->stream).localPriority, static_cast<uint8_t>(r->data.clockClass)};
        // Clears the whole union first, so bytes beyond the small stub record don't carry old
        // values.
        memset(out, 0, sizeof *out);
        memcpy(out->raw, &g, sizeof g);
        // Not eligible stands for a record that can't be built, and the ordering then makes it
        // give way to one that can.
        return umtOf(r->stream).ptsfMain ? KVT_NOT_ELIGIBLE : KVT_OK;
    },
    /* clockClass, then the lower local priority wins. */
    [](const kvt_PtpFmtG8275DataU *a, const kvt_PtpFmtG8275DataU *b) -> int32_t {
        StubG8275 ga{}, gb{};
        memcpy(&ga, a->raw, sizeof ga);
        memcpy(&gb, b->raw, sizeof gb);
        if (ga.clockClass != gb.clockClass)
            return ga.clockClass < gb.clockClass ? 1 : -1;
        return ga.localPriority < gb.localPriority ? 1 : (ga.localPriority > gb.localPriority ? -1 : 0);
    },
    nullptr, /* the stream comparison keeps its default */
    [](const kvt_PtpStreamS *s) -> kvt_BooleanE { return umtOf(s).wtrActive ? KVT_TRUE : KVT_FALSE; },
    [](kvt_PtpStreamS *s, uint32_t seconds) {
        UmtStub &u = umtOf(s);
        // A start without prior arming does nothing. This lets a master that has never lost first
        // place become best without a wait.
        if (!u.wtrArmed)
            return;
        u.wtrStarts++;
        u.wtrActive = true;
        u.wtrRemaining = seconds;
    },
    [](const kvt_PtpStreamS *s) -> kvt_BooleanE {
        // An inactive wait counts as expired. A test lets time run out by setting wtrRemaining to
        // 0 while the wait is still active.
        return !umtOf(s).wtrActive || umtOf(s).wtrRemaining == 0 ? KVT_TRUE : KVT_FALSE;
    },
    [](kvt_PtpStreamS *s) {
        umtOf(s).wtrArmed = true;
        umtOf(s).wtrArms++;
    },
    [](kvt_PtpStreamS *s) {
        umtOf(s).wtrActive = false;
        umtOf(s).wtrClears++;
    },
    [](const kvt_PtpStreamS *s) { return umtOf(s).wtrRemaining; },
};

// Runs the fixture with the stub operations bound, so the telecom ordering can be driven through
// umt.
class FmtTelecom : public Fmt {
protected:
    void SetUp() override
    {
        // The base has to run first: it creates the clock and sets the qualification flag that is
        // cleared below.
        Fmt::SetUp();
        umt.clear();
        kvt_PtpFmtTelecomOpsSet(&STUB_OPS);
        clock->bmcaFlags = 0; /* the first Announce qualifies */
    }
    void TearDown() override
    {
        // The binding is process-wide. Tests on the plain fixture expect the default operations,
        // so it's undone even though the stub table itself lives on.
        kvt_PtpFmtTelecomOpsSet(nullptr);
        Fmt::TearDown();
    }
};

using Order = std::vector<std::pair<uint8_t, uint32_t>>;

} // namespace

/* The ordering of each profile family: who decides, who gives way. Sender n
 * arrives on stream n - 1 (its own stream, so its own unicast master data);
 * senders are added in number order. */
TEST_F(FmtTelecom, OrderingByProfile)
{
    struct Sender {
        uint8_t priority1;
        uint8_t clockClass;
        UmtStub umt;
    };
    // Builds the data of a stream that has a unicast master entry; a row using {} instead
    // describes a stream without one.
    auto withUmt = [](uint8_t localPriority, bool allow = true, bool ptsfMain = false) {
        UmtStub u;
        u.entry = true;
        u.localPriority = localPriority;
        u.bmcaAllow = allow;
        u.ptsfMain = ptsfMain;
        return u;
    };
    struct Case {
        const char *name;
        kvt_PtpProfileE profile;
        std::vector<Sender> senders;
        Order order;
        uint16_t best;
    };
    // In the second row the local priorities are 20, 10 and 30, so the order is 2, 1, 3, whereas
    // priority1 (100, 200, 150) would have given 1, 3, 2. Other rows likewise give the loser the
    // better priority1, so a fallback to the default comparison would show.
    const Case cases[] = {
        {"default: priority1 decides", 0, {{129, 248, {}}, {128, 248, {}}}, {{2, 1}, {1, 1}}, 0},
        {"G.8265.1: the unicast master comparison decides, not priority1",
         KVT_PTP_PROFILE_G8265_1,
         {{100, 248, withUmt(20)}, {200, 248, withUmt(10)}, {150, 248, withUmt(30)}},
         {{2, 1}, {1, 1}, {3, 1}},
         0},
        {"G.8265.1: PTSF-main raised loses",
         KVT_PTP_PROFILE_G8265_1,
         {{200, 248, withUmt(10, true, true)}, {100, 248, withUmt(20)}},
         {{2, 1}, {1, 1}},
         0},
        {"G.8265.1: a stream without unicast master data gives way",
         KVT_PTP_PROFILE_G8265_1,
         {{1, 6, {}}, {200, 248, withUmt(200)}},
         {{2, 1}, {1, 1}},
         0},
        {"G.8265.1: a later stream without unicast master data stays behind",
         KVT_PTP_PROFILE_G8265_1,
         {{200, 248, withUmt(200)}, {1, 6, {}}},
         {{1, 1}, {2, 1}},
         0},
        {"G.8265.1: an entry that does not allow selection never qualifies",
         KVT_PTP_PROFILE_G8265_1,
         {{200, 248, withUmt(200)}, {100, 248, withUmt(1, false)}},
         {{1, 1}, {2, 0}},
         0},
        {"G.8265.1: the only record, not allowed, is not best",
         KVT_PTP_PROFILE_G8265_1,
         {{100, 248, withUmt(1, false)}},
         {{1, 0}},
         KVT_PTP_FMT_NO_BEST},
        {"G.8275.1: the G.8275 comparison decides, not priority1",
         KVT_PTP_PROFILE_G8275_1_V1,
         {{100, 248, withUmt(20)}, {200, 248, withUmt(10)}},
         {{2, 1}, {1, 1}},
         0},
        {"G.8275.1 edition 2: clockClass first",
         KVT_PTP_PROFILE_G8275_1_V2,
         {{100, 248, withUmt(1)}, {200, 6, withUmt(200)}},
         {{2, 1}, {1, 1}},
         0},
        {"G.8275.2: a record that cannot be built gives way",
         KVT_PTP_PROFILE_G8275_2,
         {{100, 6, withUmt(1, true, true)}, {200, 248, withUmt(200)}},
         {{2, 1}, {1, 1}},
         0},
        {"G.8275.2: a later record that cannot be built stays behind",
         KVT_PTP_PROFILE_G8275_2,
         {{200, 248, withUmt(200)}, {100, 6, withUmt(1, true, true)}},
         {{1, 1}, {2, 1}},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(kvt_PtpFmtFlush(table(), nullptr), KVT_OK);
        umt.clear();
        // Changed while the table is empty, so no record ordered under one profile is carried into
        // the next.
        clock->config.profile = c.profile;
        for (size_t k = 0; k < c.senders.size(); ++k) {
            // Set before the Announce, because with qualification off that one message already
            // checks selection and orders the record.
            umt[s(static_cast<uint32_t>(k))->handle] = c.senders[k].umt;
            ASSERT_EQ(announce(static_cast<uint32_t>(k), static_cast<uint8_t>(k + 1), c.senders[k].priority1, 1,
                               c.senders[k].clockClass),
                      KVT_OK);
        }
        EXPECT_EQ(order(), c.order);
        EXPECT_EQ(table()->bestIndex, c.best);
        expectInvariant();
    }
}

/* With the default operations the G.8275 rows order as the default
 * comparison does, and G.8265.1 behaves as for streams without entries. */
TEST_F(Fmt, DefaultTelecomOperationsOrderAsTheDefaultComparison)
{
    clock->bmcaFlags = 0;
    // Priorities 130, 120 and 125 give 2, 3, 1 under each of these profiles as long as no telecom
    // operations are bound.
    for (kvt_PtpProfileE profile : std::vector<kvt_PtpProfileE>{0, KVT_PTP_PROFILE_G8265_1, KVT_PTP_PROFILE_G8275_1_V1,
                                                                KVT_PTP_PROFILE_G8275_2}) {
        SCOPED_TRACE(profile);
        ASSERT_EQ(kvt_PtpFmtFlush(table(), nullptr), KVT_OK);
        clock->config.profile = profile;
        ASSERT_EQ(announce(0, 1, 130), KVT_OK);
        ASSERT_EQ(announce(1, 2, 120), KVT_OK);
        ASSERT_EQ(announce(2, 3, 125), KVT_OK);
        EXPECT_EQ(order(), (Order{{2, 1}, {3, 1}, {1, 1}}));
        EXPECT_EQ(table()->bestIndex, 0);
        // Ordering an already sorted table must not disturb it, since the function may run again
        // without new data.
        kvt_PtpTelecomFmtEntriesOrder(table());
        EXPECT_EQ(order(), (Order{{2, 1}, {3, 1}, {1, 1}})) << "a second ordering changes nothing";
        EXPECT_EQ(kvt_PtpFmtWtrGate(table(), s(0)), KVT_TRUE);
    }
}

/* A qualified record whose unicast master entry stops allowing selection
 * is disqualified at its next window, in any profile. */
TEST_F(FmtTelecom, WindowDisqualifiesWhenTheEntryStopsAllowing)
{
    // FmtTelecom turns qualification off, and this test needs windows to decide.
    clock->bmcaFlags = 1u << KVT_PTP_BMCA_FLAG_FMT_QUALIFICATION;
    umt[s(0)->handle].entry = true;
    ASSERT_EQ(announce(0, 1, 128, 2), KVT_OK);
    window(0);
    ASSERT_EQ(order(), (Order{{1, 1}}));
    umt[s(0)->handle].bmcaAllow = false;
    events.clear();
    // Two messages would normally keep the record qualified, so the loss below can't be put down
    // to silence.
    ASSERT_EQ(announce(0, 1, 128, 2), KVT_OK);
    window(0);
    EXPECT_EQ(order(), (Order{{1, 0}}));
    EXPECT_EQ(table()->bestIndex, KVT_PTP_FMT_NO_BEST);
    EXPECT_EQ(disqualifiedStreams(), std::vector<uint32_t>{10});
    umt[s(0)->handle].bmcaAllow = true;
    ASSERT_EQ(announce(0, 1, 128, 2), KVT_OK);
    window(0);
    EXPECT_EQ(order(), (Order{{1, 1}})) << "allowed again: qualifies again";
}

/* G.8265.1 wait-to-restore: the master that loses first place is armed;
 * when it becomes the better one again, the gate starts its wait and holds
 * it back until the wait has run out. */
TEST_F(FmtTelecom, WaitToRestoreArmsGatesAndClears)
{
    clock->config.profile = KVT_PTP_PROFILE_G8265_1;
    clock->config.telecom.waitToRestoreSec = 60;
    // Both references write straight into the stub data. A change there has no effect on the table
    // until the next ordering.
    UmtStub &a = umt[s(0)->handle];
    UmtStub &b = umt[s(1)->handle];
    a.entry = b.entry = true;
    a.localPriority = 10;
    b.localPriority = 20;
    ASSERT_EQ(announce(0, 1, 128), KVT_OK);
    ASSERT_EQ(table()->bestIndex, 0);
    EXPECT_EQ(a.wtrStarts, 0) << "never armed: the gate starts nothing";
    ASSERT_EQ(announce(1, 2, 128), KVT_OK);
    EXPECT_EQ(order(), (Order{{1, 1}, {2, 1}}));
    EXPECT_EQ(a.wtrArms + b.wtrArms, 0) << "no change of first place";

    /* B becomes the better one: it takes first place, A is armed. */
    b.localPriority = 5;
    kvt_PtpTelecomFmtEntriesOrder(table());
    EXPECT_EQ(order(), (Order{{2, 1}, {1, 1}}));
    EXPECT_EQ(a.wtrArms, 1);
    EXPECT_EQ(b.wtrArms, 0);

    /* A is better again, but its wait starts and holds it back. */
    a.localPriority = 1;
    kvt_PtpTelecomFmtEntriesOrder(table());
    EXPECT_EQ(order(), (Order{{2, 1}, {1, 1}}));
    EXPECT_EQ(a.wtrStarts, 1);
    EXPECT_TRUE(a.wtrActive);
    EXPECT_EQ(a.wtrRemaining, 60u);
    EXPECT_EQ(table()->bestIndex, 0);
    kvt_PtpTelecomFmtEntriesOrder(table());
    EXPECT_EQ(a.wtrStarts, 1) << "a running wait is not restarted";

    /* The table display shows the wait of the record held back. */
    log.openGate();
    kvt_PtpFmtDump("wtr", table(), nullptr);
    // Pushes the dump out of the stream's buffer before the file is searched for it.
    fflush(log.file());
    EXPECT_TRUE(log.waitFor("      |WTR 60   |      |     |     |aa:bb:cc:ff:fe:00:00:01 (port: 0x0001)"));
    EXPECT_TRUE(log.waitFor("      |         |      |     |     |aa:bb:cc:ff:fe:00:00:02 (port: 0x0001)"));

    /* The held-back master is no candidate of the best-master update. */
    kvt_PtpBmcaCandidateS cand[4] = {};
    // Both records are qualified, but A is waiting, so one candidate is written: B on handle 11.
    EXPECT_EQ(kvt_PtpFmtCandidatesAdd(clock, cand, 4), 1u);
    EXPECT_EQ(cand[0].streamHandle, 11u);
    EXPECT_EQ(kvt_PtpFmtStreamCandidate(s(0), cand), KVT_FALSE);

    /* The wait runs out: A returns to first place and B is armed. */
    a.wtrRemaining = 0;
    kvt_PtpTelecomFmtEntriesOrder(table());
    EXPECT_EQ(order(), (Order{{1, 1}, {2, 1}}));
    EXPECT_EQ(b.wtrArms, 1);
    EXPECT_EQ(kvt_PtpFmtCandidatesAdd(clock, cand, 4), 2u);

    /* Disqualifying a record of the clock's G.8265.1 table ends its wait.
     * A leaves first place; B, armed when it lost it, now waits in turn,
     * and A is armed as the unqualified first place after a best. */
    a.wtrActive = true;
    a.wtrRemaining = 5;
    kvt_PtpPortIdentityS idA = senderId(1);
    ASSERT_EQ(kvt_PtpFmtDisqualifyForeignPort(table(), s(0), &idA), KVT_OK);
    EXPECT_EQ(a.wtrClears, 1);
    EXPECT_FALSE(a.wtrActive);
    // A is unqualified yet stays in front, because B is held back by its own wait. The first
    // record isn't eligible, so there's no best at all.
    EXPECT_EQ(order(), (Order{{1, 0}, {2, 1}}));
    EXPECT_EQ(table()->bestIndex, KVT_PTP_FMT_NO_BEST);
    EXPECT_EQ(b.wtrStarts, 1);
    EXPECT_EQ(a.wtrArms, 2);
    // Once B's wait is over it can pass the unqualified A and become best.
    b.wtrRemaining = 0;
    kvt_PtpTelecomFmtEntriesOrder(table());
    EXPECT_EQ(order(), (Order{{2, 1}, {1, 0}}));
    EXPECT_EQ(table()->bestIndex, 0);
}

/* The record in first place is best only while its gate is open; when the
 * first place is left unqualified after a best, its stream is armed. */
TEST_F(FmtTelecom, FirstPlaceGateAndArming)
{
    clock->config.profile = KVT_PTP_PROFILE_G8265_1;
    clock->config.telecom.waitToRestoreSec = 30;
    UmtStub &a = umt[s(0)->handle];
    a.entry = true;
    // Armed before its first Announce, so the record qualifies but has to wait before it can
    // become best.
    a.wtrArmed = true;
    ASSERT_EQ(announce(0, 1, 128), KVT_OK);
    EXPECT_EQ(table()->bestIndex, KVT_PTP_FMT_NO_BEST) << "an armed master waits first";
    EXPECT_EQ(a.wtrRemaining, 30u);
    a.wtrRemaining = 0;
    kvt_PtpTelecomFmtEntriesOrder(table());
    EXPECT_EQ(table()->bestIndex, 0);

    // Start from a clean state, so the count below belongs to the disqualification alone.
    a.wtrArmed = false;
    a.wtrArms = 0;
    kvt_PtpPortIdentityS idA = senderId(1);
    ASSERT_EQ(kvt_PtpFmtDisqualifyForeignPort(table(), s(0), &idA), KVT_OK);
    EXPECT_EQ(table()->bestIndex, KVT_PTP_FMT_NO_BEST);
    EXPECT_EQ(a.wtrArms, 1) << "first place lost its qualification after a best";
    // Arming is tied to the change from having a best to having none; the earlier ordering already
    // made that change.
    kvt_PtpTelecomFmtEntriesOrder(table());
    EXPECT_EQ(a.wtrArms, 1) << "no best before: not armed again";

    /* Without telecom data, another profile or a free-standing table the gate is open. */
    EXPECT_EQ(kvt_PtpFmtWtrGate(table(), s(1)), KVT_TRUE);
    // Refers to the same clock but isn't the clock's own table. Its gate stays open for the very
    // stream state that closes the gate of table().
    kvt_PtpFmtS loose{};
    loose.maxRecords = 2;
    loose.clock = clock;
    ASSERT_EQ(kvt_PtpFmtCreate(&loose), KVT_OK);
    a.wtrActive = true;
    a.wtrRemaining = 9;
    EXPECT_EQ(kvt_PtpFmtWtrGate(&loose, s(0)), KVT_TRUE);
    EXPECT_EQ(kvt_PtpFmtWtrGate(table(), s(0)), KVT_FALSE);
    clock->config.profile = KVT_PTP_PROFILE_G8275_2;
    EXPECT_EQ(kvt_PtpFmtWtrGate(table(), s(0)), KVT_TRUE);
    // Created by the test and not owned by the clock, so it's released here.
    EXPECT_EQ(kvt_PtpFmtDelete(&loose), KVT_OK);
}

/* Silent records of a G.8265.1 table stay (disqualified) where other
 * profiles remove them. */
TEST_F(FmtTelecom, SilentG8265RecordsStay)
{
    clock->bmcaFlags = 1u << KVT_PTP_BMCA_FLAG_FMT_QUALIFICATION;
    for (kvt_PtpProfileE profile : std::vector<kvt_PtpProfileE>{0, KVT_PTP_PROFILE_G8265_1}) {
        SCOPED_TRACE(profile);
        ASSERT_EQ(kvt_PtpFmtFlush(table(), nullptr), KVT_OK);
        clock->config.profile = profile;
        ASSERT_EQ(announce(0, 1, 128, 2), KVT_OK);
        window(0);
        window(0);
        window(0);
        EXPECT_EQ(table()->activeCount, profile == KVT_PTP_PROFILE_G8265_1 ? 1 : 0);
        expectInvariant();
    }
}

/* The qualified-foreign-master mark follows the qualified records. */
TEST_F(Fmt, CountsResetMarksStreamsWithQualifiedRecords)
{
    for (uint16_t i = 0; i < 2; ++i)
        kvt_DListInsertBefore(&clock->portList, &ports[i]->clockLink);
    // The list heads start out as zeroed memory and need to be initialised before a stream can be
    // inserted.
    for (uint16_t i = 0; i < 2; ++i)
        kvt_DListInit(&ports[i]->streamList);
    for (uint32_t h = 0; h < 4; ++h)
        kvt_DListInsertBefore(&s(h)->port->streamList, &s(h)->portLink);
    ASSERT_EQ(announce(0, 1, 128, 2), KVT_OK);
    ASSERT_EQ(announce(3, 2, 128, 2), KVT_OK);
    ASSERT_EQ(announce(1, 3, 128, 1), KVT_OK); /* stays unqualified */
    window(0);
    window(3);
    window(1);
    // Stream 2 has no record, so this mark is wrong on purpose and has to be cleared by the reset.
    s(2)->fmtQualified = KVT_TRUE; /* stale */
    EXPECT_EQ(kvt_PtpFmtCountsReset(clock), KVT_OK);
    // Streams 0 and 3 hold a qualified record, stream 1 an unqualified one and stream 2 none.
    const kvt_BooleanE want[4] = {KVT_TRUE, KVT_FALSE, KVT_FALSE, KVT_TRUE};
    for (uint32_t h = 0; h < 4; ++h)
        EXPECT_EQ(s(h)->fmtQualified, want[h]) << h;
    EXPECT_EQ(kvt_PtpFmtCountsReset(nullptr), KVT_INVALID_POINTER);
    // The links are embedded in objects the fixture owns. Taking them out here means the clock is
    // freed without list entries that point into those objects.
    for (uint32_t h = 0; h < 4; ++h)
        kvt_DListUnlink(&s(h)->portLink);
    for (uint16_t i = 0; i < 2; ++i)
        kvt_DListUnlink(&ports[i]->clockLink);
}
