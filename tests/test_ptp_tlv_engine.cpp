/* The appended-TLV work of a running clock: the alternate time offset
 * tables (operations, announcing them as grandmaster, learning them from
 * the grandmaster), the walks over received TLVs (event and general
 * messages), the propagation of the parent's TLVs into the streams' own
 * Announce messages, the clock's custom handler registry, and crafted TLV
 * areas that lie about their lengths. Every TLV area is an exact-size heap
 * copy, so that a read past it is an ASan finding. */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "kvt_PtpClock.h"
#include "kvt_PtpClockDs.h"
#include "kvt_PtpClockSettings.h"
#include "kvt_PtpClockTask.h"
#include "kvt_PtpIssue.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpRx.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpStreamTimer.h"
#include "kvt_PtpSyncDelay.h"
#include "kvt_PtpTlv.h"
#include "kvt_TestPtpPort.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Used both as the source of the messages the tests make and, after build(), as the clock's parent
// port, so that an injected Announce counts as coming from the current parent.
const kvt_PtpPortIdentityS MASTER = {{0xAA, 0xBB, 0xCC, 0xFF, 0xFE, 0x00, 0x00, 0x01}, 1};
const uint8_t GM[8] = {0x10, 0x20, 0x30, 0xFF, 0xFE, 0x40, 0x50, 0x60};
// Differs from GM in the last byte only, so that a comparison of fewer than all 8 bytes would take
// the two grandmasters for one.
const uint8_t GM2[8] = {0x10, 0x20, 0x30, 0xFF, 0xFE, 0x40, 0x50, 0x61};

// Guards g_tx. The transmit callback takes it while the clock's lock is held, so code here must
// not take the clock's lock while holding this one; the opposite order could deadlock.
std::mutex g_lock;
std::vector<Bytes> g_tx;

// Stands in for the network send: copies the frame, as the buffer belongs to the caller, and
// reports success.
kvt_StatusE txCapture(const uint8_t *buffer, uint16_t length, const kvt_PtpTxInfoS *)
{
    std::lock_guard<std::mutex> l(g_lock);
    g_tx.emplace_back(buffer, buffer + length);
    return KVT_OK;
}

// Builds one TLV with a big-endian header. A lengthField of 0 or more replaces the true length
// without changing the bytes that follow: tlv(0x4001, {1, 2}, 40) gives 40 01 00 28 01 02, a
// header that claims 40 bytes where 2 exist.
Bytes tlv(uint16_t type, const Bytes &value, int lengthField = -1)
{
    const uint16_t len = lengthField >= 0 ? static_cast<uint16_t>(lengthField) : static_cast<uint16_t>(value.size());
    Bytes t = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(len >> 8),
               static_cast<uint8_t>(len)};
    t.insert(t.end(), value.begin(), value.end());
    return t;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Derives the fields from the key, so that entries of different slots can be told apart: key 2
// gives a currentOffset of -10800 and a low jump time of 0x2345678B.
kvt_PtpAltTimeOffsetS atoiEntry(uint8_t key, const char *name, uint32_t enabled = 1)
{
    kvt_PtpAltTimeOffsetS e{};
    e.keyField = key;
    e.enabled = enabled;
    e.currentOffset = -3600 * (key + 1);
    e.jumpSeconds = 3600;
    e.timeOfNextJump.hi = 0x0001;
    e.timeOfNextJump.lo = 0x23456789u + key;
    // Copying at most size - 1 bytes into the zeroed record leaves the last byte 0, so the name is
    // terminated however long it is.
    strncpy(e.displayName, name, sizeof e.displayName - 1);
    return e;
}

// Packs into a buffer of the largest size and cuts it to the length the codec returns: 20 bytes
// for an empty name, 22 for two characters, 30 for nine or ten.
Bytes atoiTlv(const kvt_PtpAltTimeOffsetS &e)
{
    Bytes b(KVT_PTP_ALT_TIME_OFFSET_MAX_LEN, 0);
    b.resize(kvt_PtpTlvAltTimeOffsetPack(&e, b.data()));
    return b;
}

/* An Announce from MASTER announcing grandmaster gm, with the TLVs. */
Bytes announce(const uint8_t *gm, const Bytes &tlvs, uint16_t seq, int lengthAdjust = 0)
{
    Bytes b(KVT_PTP_V2_ANNC_LEN, 0);
    kvt_PtpV2MsgHeaderS h{};
    h.messageType = KVT_PTP_V2_MSG_ANNOUNCE;
    h.versionPTP = 2;
    // The length field is counted from the TLVs actually appended, and lengthAdjust shifts only
    // this field, not the bytes of the message.
    h.messageLength = static_cast<uint16_t>(KVT_PTP_V2_ANNC_LEN + tlvs.size() + lengthAdjust);
    h.flagField = KVT_PTP_FLAG_UTC_OFFSET_VALID | KVT_PTP_FLAG_PTP_TIMESCALE;
    h.sourcePortIdentity = MASTER;
    h.sequenceId = seq;
    h.logMessageInterval = 1;
    kvt_PtpV2MsgHeaderPack(&h, b.data());
    kvt_PtpV2MsgAnncS body{};
    body.currentUtcOffset = 37;
    body.grandmasterPriority1 = 128;
    body.grandmasterPriority2 = 128;
    body.grandmasterClockQuality = {248, 0xFE, 0xFFFF};
    memcpy(body.grandmasterIdentity, gm, 8);
    body.timeSource = 0xA0;
    // The body goes directly behind the packed header. Both must be written before the TLVs are
    // appended, since they fill the fixed part of the buffer in place.
    kvt_PtpV2MsgAnncBodyPack(&body, b.data() + KVT_PTP_V2_HEADER_LEN);
    b.insert(b.end(), tlvs.begin(), tlvs.end());
    return b;
}

/* The unpacked form of a message of the given type and length. */
kvt_PtpV2MsgS rxOf(uint8_t messageType, uint16_t messageLength, const uint8_t *gm = GM)
{
    kvt_PtpV2MsgS m{};
    m.header.messageType = messageType;
    m.header.versionPTP = 2;
    m.header.messageLength = messageLength;
    m.header.sourcePortIdentity = MASTER;
    // Only an Announce carries a grandmaster identity, so gm has no effect for the other message
    // types.
    if (messageType == KVT_PTP_V2_MSG_ANNOUNCE)
        memcpy(m.body.announce.grandmasterIdentity, gm, 8);
    return m;
}

/* Calls of the custom handler below. */
struct CustomCalls {
    uint32_t calls = 0;
    uint32_t streamHandle = 0;
    // Starts at a value the walk is not expected to pass, so that a capacity of 0 seen by a test
    // must have come from a call of the handler.
    uint16_t capacity = 0xFFFF;
    uint16_t tlvType = 0;
} g_custom;

// Records its arguments for the tests to check. It reads the type from the first two bytes, so
// tlvBytes must point at the TLV's header and not at its value.
uint16_t customHandler(uint32_t streamHandle, const kvt_PtpV2MsgS *, const uint8_t *tlvBytes, uint8_t *,
                       uint16_t responseCapacity)
{
    g_custom.calls++;
    g_custom.streamHandle = streamHandle;
    g_custom.capacity = responseCapacity;
    g_custom.tlvType = static_cast<uint16_t>(tlvBytes[0] << 8 | tlvBytes[1]);
    // Claims 10 response bytes whatever the capacity, without writing any. AppendedWalkTable still
    // expects 12 walked bytes for the 12-byte organization TLV, so this result must not enter the
    // walked count.
    return 10;
}
// Only its address matters: the registry test uses it as a handler that differs from
// customHandler.
uint16_t otherHandler(uint32_t, const kvt_PtpV2MsgS *, const uint8_t *, uint8_t *, uint16_t) { return 0; }

// SetUp leaves a clock without port or streams. A test that needs p, s or m calls build() first;
// the offset table and registry tests do without it, and ClockEnqueue uses the state before
// build() as a case of its own.
class PtpTlvEngine : public kvt_TestPtpClockFixture {
protected:
    kvt_PtpPortS *p = nullptr;
    kvt_PtpStreamS *s = nullptr;  /* hears the parent */
    kvt_PtpStreamS *m = nullptr;  /* sends Announce messages (its interval timer runs) */
    uint16_t seq = 0;

    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> l(g_lock);
            g_tx.clear();
        }
        g_custom = CustomCalls{};
        kvt_TestPtpClockFixture::SetUp();
    }

    // Creates one port with two streams that differ in one point that matters here: the Announce
    // interval timer runs on m and is stopped on s. That decides which of them queues TLVs for
    // propagation. A failed ASSERT returns from build() only, not from the test that called it.
    void build()
    {
        kvt_PtpPortCreateS pc = kvt_TestPortRecord(1);
        // Must be set before portCreate takes the record, or the frames would not reach g_tx.
        pc.txMsgFn = txCapture;
        const kvt_PtpPortHandleT ph = portCreate(pc);
        p = port(ph);
        ASSERT_NE(p, nullptr);
        s = stream(streamCreate(kvt_TestStreamRecord(ph, 1)));
        ASSERT_NE(s, nullptr);
        kvt_PtpStreamCreateS mc = kvt_TestStreamRecord(ph, 2);
        // The interval is a power of two in seconds: 2^12 is 4096 s, more than an hour.
        mc.logAnnounceInterval = 12; /* the timer runs but does not expire during a test */
        m = stream(streamCreate(mc));
        ASSERT_NE(m, nullptr);
        Lock l(clock);
        kvt_PtpV2PortFaultCleared(p);
        // Both streams pass through IDLE to LISTENING, and the timer is then stopped on both.
        // Whatever the state changes did to the timers, the start below leaves it running on m
        // alone.
        for (kvt_PtpStreamS *st : {s, m}) {
            kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_IDLE, st, "TEST");
            kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_LISTENING, st, "TEST");
            kvt_PtpTimerStop(&st->timers[ANNOUNCE_INTERVAL_TIMER]);
        }
        ASSERT_EQ(kvt_PtpStreamTimerStart(m, ANNOUNCE_INTERVAL_TIMER), KVT_OK);
        ASSERT_EQ(kvt_PtpTimerActive(&m->timers[ANNOUNCE_INTERVAL_TIMER]), KVT_TRUE);
        // Makes MASTER and GM the clock's current parent and grandmaster, and MASTER the far end
        // of s. The learning and propagation tests rely on this match when they inject an
        // Announce.
        clock->parentDS.parentPortIdentity = MASTER;
        memcpy(clock->parentDS.grandmasterIdentity, GM, 8);
        s->farEndPortIdentity = MASTER;
    }

    // PTP describes a grandmaster by its own parent data set: the parent is the clock itself with
    // port number 0, and the grandmaster identity is its own clock identity. All three fields have
    // to change together.
    void becomeGrandmaster()
    {
        Lock l(clock);
        clock->parentDS.parentPortIdentity.portNumber = 0;
        memcpy(clock->parentDS.parentPortIdentity.clockIdentity, clock->defaultDS.clockIdentity, 8);
        memcpy(clock->parentDS.grandmasterIdentity, clock->defaultDS.clockIdentity, 8);
    }

    /* Through the clock task's receive entry, on stream s. */
    void inject(const Bytes &b)
    {
        kvt_PtpTaskMsgS msg{};
        msg.type = KVT_PTP_TASK_MSG_RECV_PKT;
        msg.streamHandle = s->handle;
        msg.portHandle = p->handle;
        // The addresses mirror the stream's own: the message comes from where s sends to and
        // arrives at the port's local address.
        msg.srcAddr = s->config.destAddr;
        msg.destAddr = p->config.localAddr;
        // The payload is a fixed array, so the size is checked before the copy.
        ASSERT_LE(b.size(), sizeof msg.payload);
        memcpy(msg.payload, b.data(), b.size());
        msg.payloadLength = static_cast<uint16_t>(b.size());
        // Held during the whole receive handling. The tests release their own lock before they
        // call inject().
        Lock l(clock);
        ASSERT_EQ(kvt_PtpTaskMsgRecvPkt(clock, &msg), KVT_OK);
    }

    /* The Announce stream st sends now. */
    Bytes announceOf(kvt_PtpStreamS *st)
    {
        {
            // Empties the capture, so that the search below finds only frames sent by this call.
            // The block ends before the clock's lock is taken, because txCapture needs g_lock
            // during the send.
            std::lock_guard<std::mutex> l(g_lock);
            g_tx.clear();
        }
        {
            Lock l(clock);
            kvt_PtpV2IssueAnnounce(st);
        }
        std::lock_guard<std::mutex> l(g_lock);
        // The low four bits of the first byte are the message type; frames of other types are
        // passed over. The search follows the send at once, so the frame must have been captured
        // before kvt_PtpV2IssueAnnounce returns.
        for (const Bytes &f : g_tx)
            if (f.size() >= KVT_PTP_V2_ANNC_LEN && (f[0] & 0x0F) == KVT_PTP_V2_MSG_ANNOUNCE)
                return f;
        // No Announce gives an empty vector, which fails the callers' size checks.
        return {};
    }

    // Counts since the event list was last cleared, so a test that wants the events of one action
    // clears the list just before it.
    size_t tlvEvents() { return kvt_TestEvents::instance().of(KVT_PTP_EVENT_TLV_RECEIVED).size(); }
};

/* ---- Alternate time offset tables ---------------------------------------------------------------------- */

TEST_F(PtpTlvEngine, AltTimeOffsetTableRefusalsAndEffects)
{
    const kvt_PtpAltTimeOffsetS a2 = atoiEntry(2, "EST");
    kvt_PtpAltTimeOffsetS bad = a2;
    // The table has slots 0 to 4, so 5 is the first key out of range.
    bad.keyField = 5;
    kvt_PtpAltTimeOffsetS out{};
    OsTimeS t{};

    /* Refusals: nothing changes. */
    struct Refusal {
        const char *what;
        kvt_StatusE got;
        kvt_StatusE want;
    };
    // All the calls run in this order while the array is built, before the first result is
    // compared. The loop over the clock's table afterwards therefore covers the side effects of
    // all of them together.
    const Refusal refusals[] = {
        {"add, no clock", kvt_PtpTlvAltTimeOffsetEntryAdd(1, &a2), KVT_PARAMETER_INVALID},
        {"add, NULL", kvt_PtpTlvAltTimeOffsetEntryAdd(0, nullptr), KVT_INVALID_POINTER},
        {"add, keyField 5", kvt_PtpTlvAltTimeOffsetEntryAdd(0, &bad), KVT_PARAMETER_INVALID},
        {"del, keyField 5", kvt_PtpTlvAltTimeOffsetEntryDel(0, 5), KVT_PARAMETER_INVALID},
        {"del, no clock", kvt_PtpTlvAltTimeOffsetEntryDel(1, 2), KVT_PARAMETER_INVALID},
        {"enable, keyField 5", kvt_PtpTlvAltTimeOffsetEntryEnable(0, 5, 1), KVT_PARAMETER_INVALID},
        {"enable, slot 0 of a new clock (marked unused)", kvt_PtpTlvAltTimeOffsetEntryEnable(0, 0, 1),
         KVT_TABLE_ENTRY_NOT_FOUND},
        {"get, absent", kvt_PtpTlvAltTimeOffsetEntryGet(0, 2, &out), KVT_TABLE_ENTRY_NOT_FOUND},
        {"get, keyField 5", kvt_PtpTlvAltTimeOffsetEntryGet(0, 5, &out), KVT_PARAMETER_INVALID},
        {"get, NULL", kvt_PtpTlvAltTimeOffsetEntryGet(0, 2, nullptr), KVT_INVALID_POINTER},
        {"learned, NULL", kvt_PtpTlvAltTimeOffsetLearnedGet(0, 2, nullptr, &t, KVT_FALSE), KVT_INVALID_POINTER},
        {"learned, keyField 5", kvt_PtpTlvAltTimeOffsetLearnedGet(0, 5, &out, &t, KVT_FALSE), KVT_PARAMETER_INVALID},
        {"learned, no clock", kvt_PtpTlvAltTimeOffsetLearnedGet(1, 0, &out, &t, KVT_FALSE), KVT_PARAMETER_INVALID},
        {"clock form, add NULL", kvt_PtpClockAltTimeOffsetEntryAdd(0, nullptr), KVT_INVALID_POINTER},
        {"clock form, get keyField 9", kvt_PtpClockAltTimeOffsetEntryGet(0, 9, &out), KVT_PARAMETER_INVALID},
    };
    for (const Refusal &r : refusals)
        EXPECT_EQ(r.got, r.want) << r.what;
    for (const kvt_PtpAltTimeOffsetS &e : clock->altTimeOffset)
        EXPECT_EQ(e.keyField, KVT_PTP_ALT_TIME_OFFSET_UNUSED);

    /* Add, replace, enable, get, delete. */
    EXPECT_EQ(kvt_PtpTlvAltTimeOffsetEntryAdd(0, &a2), KVT_OK);
    ASSERT_EQ(kvt_PtpTlvAltTimeOffsetEntryGet(0, 2, &out), KVT_OK);
    // Compares the whole record, including the bytes behind the name's terminator, which atoiEntry
    // leaves 0.
    EXPECT_EQ(memcmp(&out, &a2, sizeof out), 0);
    // Adding a key that is present overwrites its entry and is not refused as a duplicate. The new
    // entry is disabled so that the enable below has a visible effect. From here the two forms of
    // the calls are mixed, which shows that they work on the same table.
    kvt_PtpAltTimeOffsetS replaced = atoiEntry(2, "EDT", 0);
    EXPECT_EQ(kvt_PtpClockAltTimeOffsetEntryAdd(0, &replaced), KVT_OK);
    ASSERT_EQ(kvt_PtpClockAltTimeOffsetEntryGet(0, 2, &out), KVT_OK);
    EXPECT_STREQ(out.displayName, "EDT");
    EXPECT_EQ(out.enabled, 0u);
    EXPECT_EQ(kvt_PtpClockAltTimeOffsetEntryEnable(0, 2, 1), KVT_OK);
    ASSERT_EQ(kvt_PtpTlvAltTimeOffsetEntryGet(0, 2, &out), KVT_OK);
    EXPECT_EQ(out.enabled, 1u);
    EXPECT_EQ(kvt_PtpClockAltTimeOffsetEntryDel(0, 2), KVT_OK);
    EXPECT_EQ(kvt_PtpTlvAltTimeOffsetEntryGet(0, 2, &out), KVT_TABLE_ENTRY_NOT_FOUND);
    EXPECT_EQ(kvt_PtpTlvAltTimeOffsetEntryDel(0, 2), KVT_OK) << "deleting an absent entry is not an error";

    /* A name without its terminator is cut to 10 characters. */
    kvt_PtpAltTimeOffsetS longName = atoiEntry(4, "");
    // Fills the array to its last byte, so that no terminator is left in the input.
    memset(longName.displayName, 'X', sizeof longName.displayName);
    ASSERT_EQ(kvt_PtpTlvAltTimeOffsetEntryAdd(0, &longName), KVT_OK);
    ASSERT_EQ(kvt_PtpTlvAltTimeOffsetEntryGet(0, 4, &out), KVT_OK);
    EXPECT_EQ(strlen(out.displayName), KVT_PTP_ALT_TIME_OFFSET_NAME_MAX);

    /* Find: the lookup without a clock. */
    uint32_t slot = 99;
    // An entry that is present is reported as DUPLICATE, which here means found. The slot number
    // equals the key: 4 gives slot 4.
    EXPECT_EQ(kvt_PtpTlvAltTimeOffsetEntryFind(clock->altTimeOffset, 4, &slot), KVT_TABLE_ENTRY_DUPLICATE);
    EXPECT_EQ(slot, 4u);
    EXPECT_EQ(kvt_PtpTlvAltTimeOffsetEntryFind(clock->altTimeOffset, 1, &slot), KVT_TABLE_ENTRY_NOT_FOUND);
    EXPECT_EQ(kvt_PtpTlvAltTimeOffsetEntryFind(clock->altTimeOffset, 5, &slot), KVT_PARAMETER_INVALID);
}

/* As grandmaster a stream that appends alternate time offsets sends every
 * enabled entry in slot order, the same bytes as the codec packs; a clock
 * that is not the grandmaster sends none. */
TEST_F(PtpTlvEngine, GrandmasterAnnouncesItsEnabledEntries)
{
    build();
    const kvt_PtpAltTimeOffsetS e0 = atoiEntry(0, "ABCDEFGHIJ"); /* 30 bytes, no pad */
    const kvt_PtpAltTimeOffsetS e3 = atoiEntry(3, "ABCDEFGHI");  /* 29 + 1 pad */
    const kvt_PtpAltTimeOffsetS e4 = atoiEntry(4, "OFF", 0);
    // Added in the order 3, 4, 0, so that the expected order 0, 3 can only come from the slots and
    // not from the order of adding.
    for (const kvt_PtpAltTimeOffsetS *e : {&e3, &e4, &e0})
        ASSERT_EQ(kvt_PtpTlvAltTimeOffsetEntryAdd(0, e), KVT_OK);
    becomeGrandmaster();
    {
        Lock l(clock);
        m->config.altTimeOffsetTlvAppend = KVT_TRUE;
    }
    const uint32_t egressBefore = m->counters.anncTlvEgress;
    const Bytes f = announceOf(m);
    // Entries 0 and 3 take 30 bytes each; the disabled entry 4 adds nothing.
    ASSERT_EQ(f.size(), KVT_PTP_V2_ANNC_LEN + 60u);
    EXPECT_EQ(f[2] << 8 | f[3], static_cast<int>(f.size())) << "messageLength covers the TLVs";
    const Bytes want = cat({atoiTlv(e0), atoiTlv(e3)});
    EXPECT_EQ(Bytes(f.begin() + KVT_PTP_V2_ANNC_LEN, f.end()), want);
    // Goes up by one although two TLVs went out in this Announce.
    EXPECT_EQ(m->counters.anncTlvEgress, egressBefore + 1);

    /* Without the append flag, and when not the grandmaster: nothing. */
    {
        Lock l(clock);
        m->config.altTimeOffsetTlvAppend = KVT_FALSE;
    }
    EXPECT_EQ(announceOf(m).size(), KVT_PTP_V2_ANNC_LEN);
    {
        Lock l(clock);
        m->config.altTimeOffsetTlvAppend = KVT_TRUE;
        // With another port as parent the clock is no longer the grandmaster, so the append flag
        // alone is not enough.
        clock->parentDS.parentPortIdentity = MASTER;
    }
    EXPECT_EQ(announceOf(m).size(), KVT_PTP_V2_ANNC_LEN);
    uint8_t buf[64];
    EXPECT_EQ(kvt_PtpTlvAltTimeOffsetAppend(m, KVT_PTP_V2_MSG_SYNC, buf, sizeof buf), 0u);
    EXPECT_EQ(kvt_PtpTlvAltTimeOffsetAppend(nullptr, KVT_PTP_V2_MSG_ANNOUNCE, buf, sizeof buf), 0u);

    /* An entry that does not fit the room left is not written. */
    becomeGrandmaster();
    Lock l(clock);
    // The first entry takes 30 of the 45 bytes. The second also needs 30 but only 15 are left, so
    // it is left out whole and the result stays 30.
    EXPECT_EQ(kvt_PtpTlvAltTimeOffsetAppend(m, KVT_PTP_V2_MSG_ANNOUNCE, buf, 45), 30u);
}

/* The learned table: filled from the current grandmaster's Announce,
 * Announces of another grandmaster ignored, a change of grandmaster
 * disables the old entries at the first accepted TLV, keyField above 4
 * not stored; every accepted TLV is queued for propagation. */
TEST_F(PtpTlvEngine, LearnedFromTheGrandmasterOnly)
{
    build();
    const kvt_PtpAltTimeOffsetS k2 = atoiEntry(2, "CET");
    const kvt_PtpAltTimeOffsetS k1 = atoiEntry(1, "JST");
    kvt_PtpAltTimeOffsetS k7 = atoiEntry(0, "BAD");
    Bytes t7 = atoiTlv(k7);
    // Byte 4 is the keyField, directly behind the 4-byte header. The TLV is packed with key 0 and
    // patched afterwards, so it is well formed apart from the key.
    t7[4] = 7;
    kvt_PtpAltTimeOffsetS out{};
    OsTimeS rx{};

    // The steps build on each other and must run in order: the learned table, its source and the
    // queue on m carry over, so queued is a running total.
    struct Step {
        const char *what;
        const uint8_t *parentGm;  /* the clock's grandmaster now */
        const uint8_t *announced; /* the Announce's grandmaster */
        Bytes tlvs;
        uint32_t enabled[5];      /* learned slots afterwards */
        uint32_t queued;          /* TLVs on the Announce-sending stream afterwards */
    };
    // An accepted Announce replaces the set of enabled entries instead of adding to it. Step 3
    // brings key 1 only, so slot 2 goes off; step 5 brings key 7, which has no slot, so the old
    // entries go off and nothing takes their place. The ignored Announce of step 2 changes neither
    // the table nor the queue.
    const Step steps[] = {
        {"current grandmaster, keyField 2", GM, GM, atoiTlv(k2), {0, 0, 1, 0, 0}, 1},
        {"another grandmaster: ignored", GM, GM2, atoiTlv(k1), {0, 0, 1, 0, 0}, 1},
        {"same grandmaster again, keyField 1 only: 2 disabled", GM, GM, atoiTlv(k1), {0, 1, 0, 0, 0}, 2},
        {"grandmaster changed: old entries disabled", GM2, GM2, atoiTlv(k2), {0, 0, 1, 0, 0}, 3},
        {"keyField 7: not stored, still queued", GM2, GM2, t7, {0, 0, 0, 0, 0}, 4},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.what);
        {
            Lock l(clock);
            memcpy(clock->parentDS.grandmasterIdentity, st.parentGm, 8);
        }
        inject(announce(st.announced, st.tlvs, ++seq));
        for (uint8_t k = 0; k < 5; k++) {
            // Read without clearing, or the check itself would empty the slots the next step
            // depends on. A slot that was never learned also returns KVT_OK, with enabled 0.
            ASSERT_EQ(kvt_PtpTlvAltTimeOffsetLearnedGet(0, k, &out, &rx, KVT_FALSE), KVT_OK);
            EXPECT_EQ(out.enabled, st.enabled[k]) << "slot " << int(k);
        }
        EXPECT_EQ(m->anncTlvQueue.count, st.queued);
        EXPECT_EQ(s->anncTlvQueue.count, 0u) << "a stream whose Announce timer is stopped queues nothing";
    }
    {
        Lock l(clock);
        // The source is still GM2 after the last step, although that Announce left no entry
        // enabled.
        EXPECT_EQ(kvt_PtpTlvAltTimeOffsetLearnedFrom(clock, GM2), KVT_TRUE);
        EXPECT_EQ(kvt_PtpTlvAltTimeOffsetLearnedFrom(clock, GM), KVT_FALSE);
    }

    /* The learned entry with its receive time; clear empties the slot. */
    ASSERT_EQ(kvt_PtpClockAltTimeOffsetLearnedGet(0, 2, &out, &rx, KVT_TRUE), KVT_OK);
    EXPECT_EQ(out.currentOffset, k2.currentOffset);
    EXPECT_EQ(out.timeOfNextJump.lo, k2.timeOfNextJump.lo);
    EXPECT_STREQ(out.displayName, "CET");
    EXPECT_TRUE(rx.seconds != 0 || rx.nanoseconds != 0);
    // The receive time is optional: a null pointer is accepted for it.
    ASSERT_EQ(kvt_PtpTlvAltTimeOffsetLearnedGet(0, 2, &out, nullptr, KVT_FALSE), KVT_OK);
    EXPECT_EQ(out.enabled, 0u);
    EXPECT_EQ(out.displayName[0], '\0');

    /* A new parent data set forgets the source. */
    kvt_PtpParentDS other = clock->parentDS;
    // Going back to GM makes the new parent data set name a different grandmaster than the one the
    // table was learned from.
    memcpy(other.grandmasterIdentity, GM, 8);
    ASSERT_EQ(kvt_PtpClockConfigureParentDataSet(clock, &other, KVT_TRUE), KVT_OK);
    Lock l(clock);
    EXPECT_EQ(kvt_PtpTlvAltTimeOffsetLearnedFrom(clock, GM2), KVT_FALSE);
}

/* Short names are valid: a TLV of 20 bytes (empty name) and of 22 bytes
 * (two characters) is learned like any other. */
TEST_F(PtpTlvEngine, ShortNamesAreLearned)
{
    build();
    const kvt_PtpAltTimeOffsetS empty = atoiEntry(0, "");
    const kvt_PtpAltTimeOffsetS two = atoiEntry(4, "UT");
    // The 4-byte header and 16 bytes of fixed fields, with nothing behind the zero name length.
    ASSERT_EQ(atoiTlv(empty).size(), 20u);
    ASSERT_EQ(atoiTlv(two).size(), 22u);
    // Both entries come in one Announce and both must end up enabled. Old entries are thus
    // disabled once for an Announce and not again at its second TLV, which would switch slot 0
    // off.
    inject(announce(GM, cat({atoiTlv(empty), atoiTlv(two)}), ++seq));
    kvt_PtpAltTimeOffsetS out{};
    ASSERT_EQ(kvt_PtpTlvAltTimeOffsetLearnedGet(0, 0, &out, nullptr, KVT_FALSE), KVT_OK);
    EXPECT_EQ(out.enabled, 1u);
    EXPECT_EQ(out.displayName[0], '\0');
    ASSERT_EQ(kvt_PtpTlvAltTimeOffsetLearnedGet(0, 4, &out, nullptr, KVT_FALSE), KVT_OK);
    EXPECT_EQ(out.enabled, 1u);
    EXPECT_STREQ(out.displayName, "UT");
    EXPECT_EQ(m->anncTlvQueue.count, 2u);
}

/* ---- Walks --------------------------------------------------------------------------------------------- */

/* General-message TLVs of an Announce (walked directly, on stream s): the
 * bytes walked, the TLVs not processed, event 18, what is queued on the
 * Announce-sending stream and what the custom handler saw. */
TEST_F(PtpTlvEngine, AppendedWalkTable)
{
    build();
    // The handler is keyed by TLV type 3 and the organization's 3-byte identifier, which are the
    // first three value bytes of org below; orgOther has other ones and finds no handler.
    ASSERT_EQ(kvt_PtpTlvCustomHandlerSet(0, 3, 0x0080C2, customHandler), KVT_OK);
    const Bytes org = tlv(3, {0x00, 0x80, 0xC2, 0x00, 0x00, 0x01, 0xAB, 0xCD});
    const Bytes orgOther = tlv(3, {0x00, 0x1B, 0x19, 0x00, 0x00, 0x01});
    const Bytes pad = tlv(KVT_PTP_TLV_PAD, {});
    const Bytes pathTrace = tlv(KVT_PTP_TLV_PATH_TRACE, Bytes(GM, GM + 8));
    const Bytes exp = tlv(0x4001, {1, 2, 3, 4});
    const Bytes unknown = tlv(2, {9, 9});
    // walked counts the bytes of the complete TLVs from the start of the area, headers included.
    // support and propagate become the clock's two path trace settings.
    struct Case {
        const char *what;
        Bytes area;
        uint16_t maxTlvs;
        bool support;
        bool propagate;
        uint16_t walked;
        uint32_t notProcessed;
        size_t events;
        uint32_t queued;
        uint32_t customCalls;
    };
    // The combined row adds up 4 + 6 + 8 + 12 + 12 = 42 bytes; types 2 and 0x4001 are not
    // processed, 0x4001 and the path trace are queued. A maxTlvs of 0 sets no limit, while 2 stops
    // after 4 + 6 bytes. A TLV that claims more than the area holds ends the walk before it. With
    // lengthField 0xFFFC the total is 65536, which would wrap to 0 in 16 bits.
    const Case cases[] = {
        {"PAD only", pad, 0, false, true, 4, 0, 0, 0, 0},
        {"three bytes", Bytes{0, 12, 0}, 0, false, true, 0, 0, 0, 0, 0},
        {"unknown type 2", unknown, 0, false, true, 6, 1, 1, 0, 0},
        {"experimental 0x4001 queued", exp, 0, false, true, 8, 1, 1, 1, 0},
        {"registered organization TLV", org, 0, false, true, 12, 0, 0, 0, 1},
        {"unregistered organization TLV", orgOther, 0, false, true, 10, 0, 1, 0, 0},
        {"PATH_TRACE, support off, propagate on", pathTrace, 0, false, true, 12, 0, 0, 1, 0},
        {"PATH_TRACE, support on", pathTrace, 0, true, true, 12, 0, 0, 0, 0},
        {"PATH_TRACE, propagate off", pathTrace, 0, false, false, 12, 0, 0, 0, 0},
        {"all of them", cat({pad, unknown, exp, org, pathTrace}), 0, false, true, 42, 2, 2, 2, 1},
        {"maxTlvs 2", cat({pad, unknown, exp}), 2, false, true, 10, 1, 1, 0, 0},
        {"second TLV runs past the area", cat({unknown, tlv(0x4001, {1, 2}, 40)}), 0, false, true, 6, 1, 1, 0, 0},
        {"lengthField 0xFFFC", cat({tlv(2, {}, 0xFFFC), Bytes(8, 0)}), 0, false, true, 0, 0, 0, 0, 0},
        {"trailing bytes after a PAD", cat({pad, Bytes{0, 2}}), 0, false, true, 4, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Lock l(clock);
        clock->config.pathTraceEnabled = c.support ? KVT_TRUE : KVT_FALSE;
        clock->config.pathTracePropagate = c.propagate ? KVT_TRUE : KVT_FALSE;
        // Queue, counter, handler record and events would otherwise carry over from the row
        // before.
        m->anncTlvQueue = kvt_PtpTlvPropagateQueueS{};
        s->tlvNotProcessed = 0;
        g_custom = CustomCalls{};
        kvt_TestEvents::instance().clear();
        // 64 is the length of an Announce without TLVs, so messageLength agrees with the area in
        // each row.
        const kvt_PtpV2MsgS rx = rxOf(KVT_PTP_V2_MSG_ANNOUNCE, static_cast<uint16_t>(64 + c.area.size()));
        std::unique_ptr<uint8_t[]> heap(new uint8_t[c.area.size() + 1]);
        memcpy(heap.get(), c.area.data(), c.area.size());
        EXPECT_EQ(kvt_PtpTlvAppendedHandle(s, &rx, heap.get(), static_cast<uint32_t>(c.area.size()), c.maxTlvs),
                  c.walked);
        EXPECT_EQ(s->tlvNotProcessed, c.notProcessed);
        EXPECT_EQ(tlvEvents(), c.events);
        EXPECT_EQ(m->anncTlvQueue.count, c.queued);
        EXPECT_EQ(g_custom.calls, c.customCalls);
        if (c.customCalls != 0) {
            EXPECT_EQ(g_custom.streamHandle, s->handle);
            EXPECT_EQ(g_custom.capacity, 0u) << "no response area on an Announce";
        }
    }
    /* A Follow_Up's TLVs are not propagated. */
    Lock l(clock);
    m->anncTlvQueue = kvt_PtpTlvPropagateQueueS{};
    const kvt_PtpV2MsgS fu = rxOf(KVT_PTP_V2_MSG_FOLLOW_UP, static_cast<uint16_t>(44 + exp.size()));
    // The same TLV that an Announce queues is walked in full here, all 8 bytes, but the message
    // type keeps it out of the queue.
    EXPECT_EQ(kvt_PtpTlvAppendedHandle(s, &fu, exp.data(), static_cast<uint32_t>(exp.size()), 0), exp.size());
    EXPECT_EQ(m->anncTlvQueue.count, 0u);
    // A missing stream or message gives 0 bytes walked, even with a valid area.
    EXPECT_EQ(kvt_PtpTlvAppendedHandle(nullptr, &fu, exp.data(), 8, 0), 0u);
    EXPECT_EQ(kvt_PtpTlvAppendedHandle(s, nullptr, exp.data(), 8, 0), 0u);
}

/* Event-message TLVs: PAD raises no event, anything else event 18; the walk
 * stays within messageLength and within the bytes received. */
TEST_F(PtpTlvEngine, EventWalkTable)
{
    build();
    const Bytes pad = tlv(KVT_PTP_TLV_PAD, {});
    const Bytes unknown = tlv(0x2001, {1, 2, 3, 4});
    struct Case {
        const char *what;
        uint8_t messageType;
        Bytes area;
        int lengthAdjust; /* messageLength = body + area + this */
        uint16_t walked;
        size_t events;
    };
    // The walk ends at the smaller of two limits. For the Delay_Req the area has 4 + 8 = 12 bytes
    // but messageLength covers 4 of them, so only the PAD is seen. With 400 bytes too many in
    // messageLength, the 8 received bytes are the limit. The TLV that claims 30 bytes has 1, so
    // nothing is walked and no event is raised.
    const Case cases[] = {
        {"Sync with a 4-byte PAD", KVT_PTP_V2_MSG_SYNC, pad, 0, 4, 0},
        {"Sync with an unknown TLV", KVT_PTP_V2_MSG_SYNC, unknown, 0, 8, 1},
        {"Pdelay_Req with PAD and unknown", KVT_PTP_V2_MSG_PDELAY_REQ, cat({pad, unknown}), 0, 12, 1},
        {"messageLength shorter than the TLVs", KVT_PTP_V2_MSG_DELAY_REQ, cat({pad, unknown}), -8, 4, 0},
        {"messageLength longer than received", KVT_PTP_V2_MSG_SYNC, unknown, 400, 8, 1},
        {"TLV running past the bytes", KVT_PTP_V2_MSG_PDELAY_RESP, tlv(0x2001, {1}, 30), 0, 0, 0},
        {"Announce is not an event message", KVT_PTP_V2_MSG_ANNOUNCE, unknown, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Lock l(clock);
        kvt_TestEvents::instance().clear();
        // The fixed length differs between message types, so it is looked up; the rows then only
        // state how far messageLength is off.
        const uint16_t body = kvt_PtpV2MsgTypeLengthGet(c.messageType);
        const kvt_PtpV2MsgS rx =
            rxOf(c.messageType, static_cast<uint16_t>(body + static_cast<int>(c.area.size()) + c.lengthAdjust));
        std::unique_ptr<uint8_t[]> heap(new uint8_t[c.area.size()]);
        memcpy(heap.get(), c.area.data(), c.area.size());
        EXPECT_EQ(kvt_PtpTlvEventMsgHandle(s, &rx, heap.get(), static_cast<uint32_t>(c.area.size())), c.walked);
        EXPECT_EQ(tlvEvents(), c.events);
    }
}

/* Through the receive path: a Delay_Req answered by a MASTER stream hands
 * its TLVs to the event walk. */
TEST_F(PtpTlvEngine, DelayReqTlvsReachTheEventWalk)
{
    build();
    {
        Lock l(clock);
        // Set directly, without the steps of a state change, because a stream has to be MASTER to
        // answer a Delay_Req.
        s->state = KVT_PTP_STREAM_STATE_MASTER;
    }
    // A Delay_Req has the same fixed length as a Sync, a header and one timestamp. The timestamp
    // stays zero.
    Bytes b(KVT_PTP_V2_SYNC_LEN, 0);
    kvt_PtpV2MsgHeaderS h{};
    h.messageType = KVT_PTP_V2_MSG_DELAY_REQ;
    h.versionPTP = 2;
    const Bytes tlvs = cat({tlv(KVT_PTP_TLV_PAD, {0, 0}), tlv(0x2002, {7, 7})});
    h.messageLength = static_cast<uint16_t>(KVT_PTP_V2_SYNC_LEN + tlvs.size());
    h.sourcePortIdentity = MASTER;
    h.logMessageInterval = 0x7F;
    kvt_PtpV2MsgHeaderPack(&h, b.data());
    b.insert(b.end(), tlvs.begin(), tlvs.end());
    // Drops the events raised while the port and streams were set up.
    kvt_TestEvents::instance().clear();
    inject(b);
    // From the type 0x2002 TLV; the PAD before it is skipped without an event.
    EXPECT_EQ(tlvEvents(), 1u);
    EXPECT_EQ(s->tlvNotProcessed, 1u);
}

/* ---- Propagation ---------------------------------------------------------------------------------------- */

/* An Announce carrying a TLV of type 0x4001 is queued on the stream that
 * sends Announce messages; its next Announce carries it once, after the
 * PATH_TRACE, and the one after that does not. */
TEST_F(PtpTlvEngine, PropagatedTlvGoesOutOnceInTheNextAnnounce)
{
    build();
    const Bytes exp = tlv(0x4001, {0xDE, 0xAD, 0xBE, 0xEF});
    inject(announce(GM, exp, ++seq));
    // The arrival is counted on the receiving stream s, while the TLV itself waits in the queue of
    // m.
    EXPECT_EQ(s->counters.anncTlvIngressPropagated, 1u);
    ASSERT_EQ(m->anncTlvQueue.count, 1u);
    {
        Lock l(clock);
        // Switched on after the injection, so it affects only the Announces sent below.
        clock->config.pathTraceEnabled = KVT_TRUE;
    }
    const uint32_t egress = m->counters.anncTlvEgressPropagated;
    const Bytes f = announceOf(m);
    // The PATH_TRACE takes 12 bytes, a 4-byte header and one 8-byte clock identity, and the
    // propagated TLV 8 more.
    ASSERT_EQ(f.size(), KVT_PTP_V2_ANNC_LEN + 12u + exp.size());
    EXPECT_EQ(Bytes(f.end() - static_cast<long>(exp.size()), f.end()), exp);
    EXPECT_EQ(m->counters.anncTlvEgressPropagated, egress + 1);
    EXPECT_EQ(m->anncTlvQueue.count, 0u);
    // The PATH_TRACE is made anew for each Announce and is still there; the propagated TLV left
    // the queue with the first one.
    EXPECT_EQ(announceOf(m).size(), KVT_PTP_V2_ANNC_LEN + 12u);
}

/* The clock's enqueue: header written, queued on the streams that send
 * Announce messages; 2000 when none queued it. */
TEST_F(PtpTlvEngine, ClockEnqueue)
{
    // The caller leaves the first 4 bytes free for the header. The 0xEE filling shows which bytes
    // the call writes and that the value behind them stays untouched.
    Bytes buf(8, 0xEE);
    // Has to run before build(), while the clock has no stream that could queue the TLV.
    EXPECT_EQ(kvt_PtpClockAnncTlvPropagateEnqueue(0, 0x4002, 4, buf.data()), KVT_ERROR) << "no stream";
    EXPECT_EQ(kvt_PtpClockAnncTlvPropagateEnqueue(0, 0x4002, 4, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpClockAnncTlvPropagateEnqueue(1, 0x4002, 4, buf.data()), KVT_PARAMETER_INVALID);
    build();
    EXPECT_EQ(kvt_PtpClockAnncTlvPropagateEnqueue(0, 0x4002, 4, buf.data()), KVT_OK);
    EXPECT_EQ(buf, (Bytes{0x40, 0x02, 0x00, 0x04, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(m->anncTlvQueue.count, 1u);
    EXPECT_EQ(s->anncTlvQueue.count, 0u);
    Bytes big(4 + 1433, 0);
    EXPECT_EQ(kvt_PtpClockAnncTlvPropagateEnqueue(0, 0x4003, 1433, big.data()), KVT_ERROR) << "larger than any Announce";
    // The refused TLV leaves the queue as it was.
    EXPECT_EQ(m->anncTlvQueue.count, 1u);
    Lock l(clock);
    uint8_t out[16];
    // Preset to a wrong value to show that count is written even when no TLV is returned.
    uint16_t count = 9;
    EXPECT_EQ(kvt_PtpTlvAnnouncePropagateDequeueStream(m, out, 0, KVT_TRUE, &count), 0u);
    EXPECT_EQ(count, 0u);
    // The queued TLV takes 8 bytes with its header. It is neither cut to the 4 bytes offered nor
    // dropped.
    EXPECT_EQ(kvt_PtpTlvAnnouncePropagateDequeueStream(m, out, 4, KVT_TRUE, &count), 0u) << "does not fit: stays";
    EXPECT_EQ(m->anncTlvQueue.count, 1u);
    EXPECT_EQ(kvt_PtpTlvAnnouncePropagateDequeueStream(m, out, sizeof out, KVT_FALSE, &count), 8u);
    EXPECT_EQ(m->anncTlvQueue.count, 1u) << "peek leaves it";
    EXPECT_EQ(kvt_PtpTlvAnnouncePropagateDequeueStream(m, out, sizeof out, KVT_TRUE, &count), 8u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(m->anncTlvQueue.count, 0u);
    EXPECT_EQ(kvt_PtpTlvAnnouncePropagateEnqueue(nullptr, out, 1, 1), 0u);
}

/* ---- Custom handler registry of the clock ------------------------------------------------------------------ */

TEST_F(PtpTlvEngine, CustomHandlerRegistryOfTheClock)
{
    EXPECT_EQ(kvt_PtpTlvCustomHandlerSet(1, 3, 1, customHandler), KVT_PARAMETER_INVALID) << "no clock 1";
    EXPECT_EQ(kvt_PtpTlvCustomHandlerDel(1, 3, 1), KVT_PARAMETER_INVALID);
    // Fills all eight entries with two types in turn: odd ids get type 3 and even ids type 1. The
    // pair (3, 1) used below is therefore in the table.
    for (uint32_t id = 1; id <= KVT_PTP_TLV_CUSTOM_HANDLERS; id++)
        ASSERT_EQ(kvt_PtpTlvCustomHandlerSet(0, id % 2 == 0 ? 1 : 3, id, customHandler), KVT_OK) << id;
    EXPECT_EQ(kvt_PtpTlvCustomHandlerSet(0, 3, 99, otherHandler), KVT_TABLE_FULL) << "ninth";
    // The table is still full here, yet the answer is DUPLICATE and not TABLE_FULL, so the search
    // for the pair comes first. Type and id make the key; a different function does not make a new
    // entry.
    EXPECT_EQ(kvt_PtpTlvCustomHandlerSet(0, 3, 1, otherHandler), KVT_TABLE_ENTRY_DUPLICATE);
    EXPECT_EQ(kvt_PtpTlvCustomHandlerExists(&clock->customTlv, 3, 1), KVT_TRUE);
    EXPECT_EQ(kvt_PtpTlvCustomHandlerDel(0, 3, 1), KVT_OK);
    EXPECT_EQ(kvt_PtpTlvCustomHandlerExists(&clock->customTlv, 3, 1), KVT_FALSE);
    EXPECT_EQ(kvt_PtpTlvCustomHandlerSet(0, 3, 99, otherHandler), KVT_OK) << "the freed entry is used again";
}

/* ---- Crafted areas ----------------------------------------------------------------------------------------- */

/* Random TLV areas (lengths that lie, types of every kind) through both
 * walks on every message type: no finding, the bytes walked never exceed
 * the area, the queue stays within its buffer. */
TEST_F(PtpTlvEngine, CraftedAreasStayWithinTheirBytes)
{
    build();
    ASSERT_EQ(kvt_PtpTlvCustomHandlerSet(0, 3, 0x0080C2, customHandler), KVT_OK);
    // A fixed seed gives the same areas in each run, so a failure can be repeated.
    std::mt19937 rng(25);
    const uint16_t types[] = {0, 1, 2, 3, 8, 9, 12, 0x4000, 0x7FFF, 0x8000, 0xFFFF};
    for (int round = 0; round < 3000; round++) {
        const size_t size = rng() % 200;
        Bytes area(size);
        for (uint8_t &b : area)
            b = static_cast<uint8_t>(rng());
        /* Plant plausible headers now and then. */
        for (size_t off = 0; off + 4 <= size; off += 4 + rng() % 40) {
            const uint16_t t = types[rng() % (sizeof types / sizeof types[0])];
            area[off] = static_cast<uint8_t>(t >> 8);
            area[off + 1] = static_cast<uint8_t>(t);
            // About two in three planted headers get a length of 0 to 47, short enough for the
            // walk to go on. The others keep their random length bytes, which usually point far
            // past the area.
            if (rng() % 3 != 0) {
                area[off + 2] = 0;
                area[off + 3] = static_cast<uint8_t>(rng() % 48);
            }
        }
        // An empty area still needs a valid pointer, so one byte is allocated while the walks are
        // told a size of 0.
        std::unique_ptr<uint8_t[]> heap(new uint8_t[size == 0 ? 1 : size]);
        // The data pointer of an empty vector may be null, and memcpy must not be given one even
        // for 0 bytes.
        if (size != 0)
            memcpy(heap.get(), area.data(), size);
        const uint8_t type = static_cast<uint8_t>(rng() % 14);
        // The messageLength is random and has no relation to the area, so the walks must also
        // respect the size they are given.
        const kvt_PtpV2MsgS rx = rxOf(type, static_cast<uint16_t>(rng()), rng() % 2 == 0 ? GM : GM2);
        Lock l(clock);
        EXPECT_LE(kvt_PtpTlvAppendedHandle(s, &rx, heap.get(), static_cast<uint32_t>(size), 0), size);
        EXPECT_LE(kvt_PtpTlvEventMsgHandle(s, &rx, heap.get(), static_cast<uint32_t>(size)), size);
        // The queue is not reset between rounds, so TLVs pile up and the limit is tested on a
        // filled queue too.
        EXPECT_LE(m->anncTlvQueue.bytes, KVT_PTP_TLV_PROPAGATE_QUEUE_LEN);
        if (round % 50 == 0) {
            // Each 50th round takes TLVs out with a random capacity from 1 byte to the full
            // buffer, so that queueing also goes on after partial removals.
            uint8_t out[KVT_PTP_ANNC_TLV_ROOM];
            uint16_t n = 0;
            (void)kvt_PtpTlvAnnouncePropagateDequeueStream(m, out, static_cast<uint16_t>(rng() % sizeof out + 1),
                                                           KVT_TRUE, &n);
        }
    }
}

} // namespace
