/* Announce reception through the clock task's receive entry: the refusal
 * table (each crafted Announce: ignored or used, the counters, event 21,
 * PTSF-QLTooLow, the far-end data), the receipt timer, and TLV lengths that
 * lie about the message. */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cstring>
#include <functional>
#include <vector>

#include "kvt_PtpAnnc.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockDs.h"
#include "kvt_PtpClockTask.h"
#include "kvt_PtpFmt.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpProfiles.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpRx.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpUtil.h"
#include "kvt_TestLogFile.h"
#include "kvt_TestPtpPort.h"
#include "kvt_Trace.h"

namespace {

using Bytes = std::vector<uint8_t>;

const kvt_PtpPortIdentityS MASTER = {{0xAA, 0xBB, 0xCC, 0xFF, 0xFE, 0x00, 0x00, 0x01}, 1};
const kvt_PtpPortIdentityS OTHER = {{0xAA, 0xBB, 0xCC, 0xFF, 0xFE, 0x00, 0x00, 0x02}, 1};
const uint8_t OWN_ID[8] = {0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};
const uint8_t GM[8] = {0x10, 0x20, 0x30, 0xFF, 0xFE, 0x40, 0x50, 0x60};

struct Annc {
    kvt_PtpPortIdentityS source = MASTER;
    uint16_t stepsRemoved = 0;
    uint8_t clockClass = 248;
    uint16_t flags = KVT_PTP_FLAG_UTC_OFFSET_VALID | KVT_PTP_FLAG_PTP_TIMESCALE;
    Bytes tlvs;
    int lengthAdjust = 0; /* messageLength = 64 + tlvs + this */
    uint8_t domain = 0;
};

Bytes tlv(uint16_t type, const Bytes &value, int lengthField = -1)
{
    const uint16_t len = lengthField >= 0 ? static_cast<uint16_t>(lengthField) : static_cast<uint16_t>(value.size());
    Bytes t = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(len >> 8),
               static_cast<uint8_t>(len)};
    t.insert(t.end(), value.begin(), value.end());
    return t;
}

Bytes wire(const Annc &a, uint16_t seq)
{
    Bytes b(KVT_PTP_V2_ANNC_LEN, 0);
    kvt_PtpV2MsgHeaderS h{};
    h.messageType = KVT_PTP_V2_MSG_ANNOUNCE;
    h.versionPTP = 2;
    h.messageLength = static_cast<uint16_t>(KVT_PTP_V2_ANNC_LEN + a.tlvs.size() + a.lengthAdjust);
    h.flagField = a.flags;
    h.sourcePortIdentity = a.source;
    h.sequenceId = seq;
    h.logMessageInterval = 1;
    h.domainNumber = a.domain;
    kvt_PtpV2MsgHeaderPack(&h, b.data());
    kvt_PtpV2MsgAnncS body{};
    body.currentUtcOffset = 37;
    body.grandmasterPriority1 = 128;
    body.grandmasterPriority2 = 128;
    body.grandmasterClockQuality = {a.clockClass, 0xFE, 0xFFFF};
    memcpy(body.grandmasterIdentity, GM, 8);
    body.stepsRemoved = a.stepsRemoved;
    body.timeSource = 0xA0;
    kvt_PtpV2MsgAnncBodyPack(&body, b.data() + KVT_PTP_V2_HEADER_LEN);
    b.insert(b.end(), a.tlvs.begin(), a.tlvs.end());
    return b;
}

class PtpAnnc : public kvt_TestPtpClockFixture {
protected:
    kvt_PtpPortS *p = nullptr;
    kvt_PtpStreamS *s = nullptr;
    uint16_t seq = 0;

    void build()
    {
        kvt_PtpPortCreateS pc = kvt_TestPortRecord(1);
        const kvt_PtpPortHandleT ph = portCreate(pc);
        p = port(ph);
        ASSERT_NE(p, nullptr);
        s = stream(streamCreate(kvt_TestStreamRecord(ph, 1)));
        ASSERT_NE(s, nullptr);
        Lock l(clock);
        clock->parentDS.parentPortIdentity = MASTER;
        kvt_PtpV2PortFaultCleared(p);
        kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_IDLE, s, "TEST");
        kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_LISTENING, s, "TEST");
    }

    /* Injects the Announce; the bytes consumed by the handler are not
     * visible, the accepted counter is. */
    void inject(const Annc &a, const kvt_PtpPortAddressS *src = nullptr)
    {
        const Bytes b = wire(a, ++seq);
        kvt_PtpTaskMsgS m{};
        m.type = KVT_PTP_TASK_MSG_RECV_PKT;
        m.streamHandle = s->handle;
        m.portHandle = p->handle;
        m.srcAddr = src != nullptr ? *src : s->config.destAddr;
        m.destAddr = p->config.localAddr;
        memcpy(m.payload, b.data(), b.size());
        m.payloadLength = static_cast<uint16_t>(b.size());
        Lock l(clock);
        ASSERT_EQ(kvt_PtpTaskMsgRecvPkt(clock, &m), KVT_OK);
    }

    uint32_t accepted() { return s->counters.msg[KVT_PTP_V2_MSG_ANNOUNCE].accepted; }
};

/* The far end a stream learned goes with the stream: a new stream that
 * takes the handle of a deleted one starts without it. */
TEST_F(PtpAnnc, NewStreamOnAFreedHandleStartsWithoutFarEnd)
{
    build();
    {
        Lock l(clock);
        s->farEndPortIdentity = MASTER; /* the stream already follows MASTER */
    }
    inject(Annc{});
    ASSERT_EQ(kvt_PtpAnncFarEndGet(s)->valid, KVT_TRUE);
    const kvt_PtpStreamHandleT handle = s->handle;
    ASSERT_EQ(kvt_PtpStreamDelete(handle, nullptr), KVT_OK);
    kvt_PtpStreamCreateS again = kvt_TestStreamRecord(p->handle, 1);
    again.requestedHandle = static_cast<int32_t>(handle);
    s = stream(streamCreate(again));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->handle, handle);
    EXPECT_EQ(kvt_PtpAnncFarEndGet(s)->valid, KVT_FALSE);
    EXPECT_EQ(kvt_PtpAnncFarEndGet(s)->stepsRemoved, 0u);
    EXPECT_EQ(kvt_PtpAnncFarEndGet(nullptr), nullptr);
}

/* Each crafted Announce on a LISTENING multicast stream whose parent and
 * far end are MASTER: used or ignored, event 21, PTSF-QLTooLow and the stored class. */
TEST_F(PtpAnnc, RefusalTable)
{
    build();
    struct Case {
        const char *what;
        std::function<void(kvt_PtpClockS *, kvt_PtpPortS *, kvt_PtpStreamS *)> setup;
        Annc annc;
        bool used;
        size_t event21;
        uint32_t qlTooLow;
        uint8_t storedClass; /* when used */
    };
    auto none = [](kvt_PtpClockS *, kvt_PtpPortS *, kvt_PtpStreamS *) {};
    Annc loop;
    loop.tlvs = tlv(KVT_PTP_TLV_PATH_TRACE, Bytes{GM, GM + 8});
    loop.tlvs.insert(loop.tlvs.end(), OWN_ID, OWN_ID + 8);
    loop.tlvs[3] = 16;
    Annc steps;
    steps.stepsRemoved = 255;
    Annc atoi;
    atoi.tlvs = tlv(KVT_PTP_TLV_ALTERNATE_TIME_OFFSET_INDICATOR, Bytes(18, 0));
    Annc lowQl;
    lowQl.clockClass = 248;
    /* a PATH_TRACE whose lengthField runs far past the message, with our
     * identity in the bytes after messageLength */
    Annc lying;
    lying.tlvs = tlv(KVT_PTP_TLV_PATH_TRACE, Bytes(GM, GM + 8), 0xFFF0);
    Annc beyondLength;
    beyondLength.tlvs = tlv(KVT_PTP_TLV_PATH_TRACE, Bytes(OWN_ID, OWN_ID + 8));
    beyondLength.lengthAdjust = -12; /* the TLV lies after messageLength */

    auto pathTraceOn = [](kvt_PtpClockS *c, kvt_PtpPortS *, kvt_PtpStreamS *) { c->config.pathTraceEnabled = KVT_TRUE; };
    const Case cases[] = {
        {"plain", none, Annc{}, true, 0, 0, 248},
        {"path trace loop", pathTraceOn, loop, false, 0, 0, 0},
        {"own identity, path trace off", none, loop, true, 0, 0, 248},
        {"stream IDLE",
         [](kvt_PtpClockS *, kvt_PtpPortS *, kvt_PtpStreamS *st) { st->state = KVT_PTP_STREAM_STATE_IDLE; }, Annc{},
         false, 0, 0, 0},
        {"unicast, no contract",
         [](kvt_PtpClockS *, kvt_PtpPortS *pt, kvt_PtpStreamS *st) {
             st->config.unicast = KVT_TRUE;
             pt->config.unicastNegotiation.enabled = KVT_TRUE;
         },
         Annc{}, false, 0, 0, 0},
        {"unicast, Announce contract running",
         [](kvt_PtpClockS *, kvt_PtpPortS *pt, kvt_PtpStreamS *st) {
             st->config.unicast = KVT_TRUE;
             pt->config.unicastNegotiation.enabled = KVT_TRUE;
             st->unicastData.rx[KVT_PTP_CONTRACT_INDEX_ANNOUNCE].secondsRemaining = 10;
         },
         Annc{}, true, 0, 0, 248},
        {"unicast, only a Sync contract running",
         [](kvt_PtpClockS *, kvt_PtpPortS *pt, kvt_PtpStreamS *st) {
             st->config.unicast = KVT_TRUE;
             pt->config.unicastNegotiation.enabled = KVT_TRUE;
             st->unicastData.rx[KVT_PTP_CONTRACT_INDEX_SYNC].secondsRemaining = 10;
         },
         Annc{}, false, 0, 0, 0},
        {"MASTER_ONLY stream",
         [](kvt_PtpClockS *, kvt_PtpPortS *, kvt_PtpStreamS *st) { st->config.mode = KVT_PTP_STREAM_MODE_MASTER_ONLY; },
         Annc{}, false, 0, 0, 0},
        {"masterOnly port", [](kvt_PtpClockS *, kvt_PtpPortS *pt, kvt_PtpStreamS *) { pt->config.masterOnly = KVT_TRUE; },
         Annc{}, false, 0, 0, 0},
        {"stepsRemoved 255", none, steps, false, 1, 0, 0},
        {"ATOI required, none",
         [](kvt_PtpClockS *, kvt_PtpPortS *, kvt_PtpStreamS *st) { st->config.altTimeOffsetTlvRequired = KVT_TRUE; },
         Annc{}, false, 0, 0, 0},
        {"ATOI required, present",
         [](kvt_PtpClockS *, kvt_PtpPortS *, kvt_PtpStreamS *st) { st->config.altTimeOffsetTlvRequired = KVT_TRUE; },
         atoi, true, 0, 0, 248},
        {"ingress class 6 under max 248",
         [](kvt_PtpClockS *, kvt_PtpPortS *, kvt_PtpStreamS *st) {
             st->config.ingressClockClass = 6;
             st->config.maxClockClass = 248;
         },
         Annc{}, true, 0, 0, 6},
        {"clock ingress class 7", [](kvt_PtpClockS *c, kvt_PtpPortS *, kvt_PtpStreamS *) { c->config.ingressClockClass = 7; },
         Annc{}, true, 0, 0, 7},
        {"maxClockClass 100 exceeded (still used)",
         [](kvt_PtpClockS *, kvt_PtpPortS *, kvt_PtpStreamS *st) {
             st->config.maxClockClass = 100;
             st->config.unicast = KVT_TRUE; /* raised on a unicast stream */
         },
         lowQl, true, 0, 1, 248},
        {"PATH_TRACE length past the message", pathTraceOn, lying, true, 0, 0, 248},
        {"own identity after messageLength", pathTraceOn, beyondLength, true, 0, 0, 248},
    };

    const kvt_PtpClockCreateS clockCfg = clock->config;
    const kvt_PtpPortCreateS portCfg = p->config;
    const kvt_PtpStreamCreateS streamCfg = s->config;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            Lock l(clock);
            clock->config = clockCfg;
            p->config = portCfg;
            s->config = streamCfg;
            s->state = KVT_PTP_STREAM_STATE_LISTENING;
            s->unicastData = kvt_PtpStreamUnicastS{};
            *kvt_PtpAnncFarEndGet(s) = kvt_PtpAnncFarEndS{};
            s->farEndPortIdentity = MASTER; /* the stream already follows MASTER */
            c.setup(clock, p, s);
        }
        kvt_PtsfFlagSet(s->handle, KVT_PTSF_QL_TOO_LOW, 0);
        kvt_TestEvents::instance().clear();
        const uint32_t before = accepted();
        inject(c.annc);
        EXPECT_EQ(accepted() - before, c.used ? 1u : 0u);
        EXPECT_EQ(kvt_TestEvents::instance().of(KVT_PTP_EVENT_MAX_STEPS_REMOVED).size(), c.event21);
        EXPECT_EQ(kvt_PtsfFlagGet(s->handle, KVT_PTSF_QL_TOO_LOW), c.qlTooLow);
        const kvt_PtpAnncFarEndS *fe = kvt_PtpAnncFarEndGet(s);
        EXPECT_EQ(fe->valid, c.used ? KVT_TRUE : KVT_FALSE);
        if (c.used) {
            EXPECT_EQ(fe->grandmasterClockQuality.clockClass, c.storedClass);
            EXPECT_EQ(fe->stepsRemoved, c.annc.stepsRemoved + 1);
        }
    }
    Lock l(clock);
    clock->config = clockCfg;
    p->config = portCfg;
    s->config = streamCfg;
    s->unicastData = kvt_PtpStreamUnicastS{};
}

/* On a mixed-mode port the master's Announce messages arrive on the
 * multicast stream while the Delay_Req exchange runs on a unicast stream
 * toward the master's address. While the multicast stream is SLAVE, every
 * Announce it uses (for its far end or only for the foreign master table)
 * teaches that unicast stream the sender's port identity; nothing else
 * does. */
TEST_F(PtpAnnc, MixedModeUnicastStreamLearnsSender)
{
    build();
    const kvt_PtpPortAddressS masterAddr = kvt_TestIpv4(10, 0, 1, 9);
    const kvt_PtpPortAddressS elsewhere = kvt_TestIpv4(10, 0, 1, 10);
    kvt_PtpStreamCreateS uc = kvt_TestStreamRecord(p->handle, 9);
    uc.unicast = KVT_TRUE;
    uc.mode = KVT_PTP_STREAM_MODE_SLAVE_ONLY;
    kvt_PtpStreamS *u = stream(streamCreate(uc)); /* made before the port turns mixed-mode */
    ASSERT_NE(u, nullptr);
    const kvt_PtpPortIdentityS nobody{};
    const kvt_PtpPortCreateS portCfg = p->config;

    struct Case {
        const char *what;
        bool mixed;
        kvt_PtpStreamStateE state;
        const kvt_PtpPortAddressS *src;
        Annc annc;
        const kvt_PtpPortIdentityS *learned; /* the unicast stream's far end afterwards */
    };
    Annc fromOther;
    fromOther.source = OTHER;
    Annc tooFar;
    tooFar.stepsRemoved = 255;
    const Case cases[] = {
        {"SLAVE, parent's Announce", true, KVT_PTP_STREAM_STATE_SLAVE, &masterAddr, Annc{}, &MASTER},
        {"SLAVE, another master at that address", true, KVT_PTP_STREAM_STATE_SLAVE, &masterAddr, fromOther, &OTHER},
        {"LISTENING", true, KVT_PTP_STREAM_STATE_LISTENING, &masterAddr, Annc{}, &nobody},
        {"UNCALIBRATED", true, KVT_PTP_STREAM_STATE_UNCALIBRATED, &masterAddr, Annc{}, &nobody},
        {"port not mixed-mode", false, KVT_PTP_STREAM_STATE_SLAVE, &masterAddr, Annc{}, &nobody},
        {"sender at another address", true, KVT_PTP_STREAM_STATE_SLAVE, &elsewhere, Annc{}, &nobody},
        {"refused Announce", true, KVT_PTP_STREAM_STATE_SLAVE, &masterAddr, tooFar, &nobody},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            Lock l(clock);
            p->config = portCfg;
            p->config.mixedMode = c.mixed ? KVT_TRUE : KVT_FALSE;
            s->state = c.state;
            s->farEndPortIdentity = MASTER;
            u->farEndPortIdentity = nobody;
        }
        inject(c.annc, c.src);
        Lock l(clock);
        EXPECT_EQ(kvt_PtpPortIdentityEqual(&u->farEndPortIdentity, c.learned), KVT_TRUE);
        if (c.learned != &nobody) {
            EXPECT_EQ(kvt_PtpPortIdentityEqual(&kvt_PtpAnncFarEndGet(u)->portIdentity, c.learned), KVT_TRUE);
        }
        EXPECT_EQ(kvt_PtpPortIdentityEqual(&s->farEndPortIdentity, &MASTER), KVT_TRUE)
            << "the multicast stream keeps following its parent";
    }
    Lock l(clock);
    p->config = portCfg;
}

/* 802.1AS: an Announce from a sender that is not the port's best record
 * leaves the far end alone, but the unicast stream of a SLAVE stream on a
 * mixed-mode port still learns the sender. */
TEST_F(PtpAnnc, MixedModeLearnsSenderWhenNotBest8021as)
{
    build();
    const kvt_PtpPortAddressS masterAddr = kvt_TestIpv4(10, 0, 1, 9);
    kvt_PtpStreamCreateS uc = kvt_TestStreamRecord(p->handle, 9);
    uc.unicast = KVT_TRUE;
    uc.mode = KVT_PTP_STREAM_MODE_SLAVE_ONLY;
    kvt_PtpStreamS *u = stream(streamCreate(uc));
    ASSERT_NE(u, nullptr);
    const uint32_t profile = clock->config.profile;
    {
        Lock l(clock);
        clock->config.profile = KVT_PTP_PROFILE_802_1AS;
        p->config.mixedMode = KVT_TRUE;
        s->state = KVT_PTP_STREAM_STATE_SLAVE;
    }
    /* OTHER's record, qualified by hand: the port's best record. */
    Annc fromOther;
    fromOther.source = OTHER;
    inject(fromOther, &masterAddr);
    {
        Lock l(clock);
        kvt_PtpFmtS *fmt = kvt_PtpFmtOfClock(clock);
        ASSERT_NE(fmt, nullptr);
        int32_t pos = -1;
        ASSERT_EQ(kvt_PtpFmtRecordFind(fmt, &OTHER, s, &pos), KVT_TABLE_ENTRY_DUPLICATE);
        fmt->records[pos].qualified = 1;
        ASSERT_EQ(kvt_PtpFmtErbestCheck(fmt, &MASTER, s), KVT_TABLE_ENTRY_DUPLICATE);
        *kvt_PtpAnncFarEndGet(s) = kvt_PtpAnncFarEndS{};
        u->farEndPortIdentity = kvt_PtpPortIdentityS{};
        s->state = KVT_PTP_STREAM_STATE_SLAVE;
    }
    inject(Annc{}, &masterAddr);
    Lock l(clock);
    EXPECT_EQ(kvt_PtpAnncFarEndGet(s)->valid, KVT_FALSE) << "not the best record: no far-end update";
    EXPECT_EQ(kvt_PtpPortIdentityEqual(&u->farEndPortIdentity, &MASTER), KVT_TRUE);
    clock->config.profile = profile;
    p->config.mixedMode = KVT_FALSE;
}

/* A revertive clock's multicast stream takes its far end from its parent's
 * Announces (it took none once the foreign master table had a record, so
 * a SLAVE stream and its clock said stepsRemoved 0); another master's
 * Announce still leaves it alone. */
TEST_F(PtpAnnc, RevertiveClockTakesTheFarEndFromItsParent)
{
    build();
    const kvt_PtpPortIdentityS parentBefore = clock->parentDS.parentPortIdentity;
    {
        Lock l(clock);
        ASSERT_EQ(clock->config.bmca.revertiveEn, KVT_TRUE);
        s->farEndPortIdentity = kvt_PtpPortIdentityS{};
        *kvt_PtpAnncFarEndGet(s) = kvt_PtpAnncFarEndS{};
        s->currentDS.stepsRemoved = 0;
        clock->parentDS.parentPortIdentity = kvt_PtpPortIdentityS{};
    }
    Annc first;
    first.stepsRemoved = 0;
    inject(first); /* fills the foreign master table */
    {
        Lock l(clock);
        EXPECT_EQ(kvt_PtpAnncFarEndGet(s)->valid, KVT_FALSE) << "not yet the parent";
        clock->parentDS.parentPortIdentity = MASTER;
    }
    Annc other;
    other.source = OTHER;
    other.stepsRemoved = 5;
    inject(other);
    {
        Lock l(clock);
        EXPECT_EQ(kvt_PtpAnncFarEndGet(s)->valid, KVT_FALSE) << "another master";
    }
    inject(first);
    Lock l(clock);
    EXPECT_EQ(kvt_PtpAnncFarEndGet(s)->valid, KVT_TRUE);
    EXPECT_EQ(kvt_PtpAnncFarEndGet(s)->stepsRemoved, 1u);
    EXPECT_EQ(s->currentDS.stepsRemoved, 1u);
    EXPECT_EQ(kvt_PtpV2UseStreamForClockDS(clock, s), KVT_OK);
    EXPECT_EQ(clock->currentDS.stepsRemoved, 1u);
    EXPECT_EQ(kvt_PtpV2UseLocalForClockDS(clock), KVT_OK);
    clock->parentDS.parentPortIdentity = parentBefore;
}

/* An Announce without the alternate time offset TLV that the stream
 * requires is refused, counted, and said on the console once at the first
 * refusal (not again for the next ones within the minute). */
TEST_F(PtpAnnc, RequiredTlvRefusalsAreCountedAndSaidOnce)
{
    build();
    {
        Lock l(clock);
        s->config.altTimeOffsetTlvRequired = KVT_TRUE;
        s->counters = {};
    }
    fflush(stdout);
    kvt_TestFdCapture console(1);
    const uint32_t before = accepted();
    for (int i = 0; i < 3; ++i)
        inject(Annc{});
    EXPECT_EQ(accepted(), before);
    uint32_t refused = 0;
    ASSERT_EQ(kvt_PtpStreamAnncRequiredTlvRefusedGet(s->handle, &refused), KVT_OK);
    EXPECT_EQ(refused, 3u);
    EXPECT_EQ(kvt_PtpStreamAnncRequiredTlvRefusedGet(s->handle, nullptr), KVT_INVALID_POINTER);
    const std::string line = "Announce refused: ALTERNATE_TIME_OFFSET_INDICATOR TLV missing (messageLength 64); 1 refused";
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); /* the console task writes */
    fflush(stdout);
    const std::string text = console.text();
    const size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("Announce refused:", at + 1), std::string::npos) << "one line, not one per Announce";
    Lock l(clock);
    s->config.altTimeOffsetTlvRequired = KVT_FALSE;
}

/* A G.8275.1 (edition 1) clock that is not strict, with the rows of the
 * profiles registered. */
class PtpAnncG8275p1 : public PtpAnnc {
protected:
    void SetUp() override
    {
        kvt_PtpProfilesRegister();
        PtpAnnc::SetUp();
    }
    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override
    {
        cc.profile = KVT_PTP_PROFILE_G8275_1_V1;
        cc.profileStrict = KVT_FALSE;
        cc.defaultDS.domainNumber = 24;
    }
};

/* A flood of Announces whose grandmaster class the profile does not know:
 * each is taken with a warning, but the profile's line is bounded in rate
 * and every one is counted; the application's own check of the same
 * quality still says it, unbounded. */
TEST_F(PtpAnncG8275p1, AFloodOfNonStandardQualitiesIsSaidAtABoundedRate)
{
    build();
    ASSERT_FALSE(HasFatalFailure());
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1); /* the profile's level-1 line */
    Annc a;
    a.domain = 24;
    a.clockClass = 13;
    kvt_TestExpectBoundedFlood(
        "   (WARNING) G.8275.1 (edition 1) clockclass(%d) Using Non-Standard value.",
        "   (WARNING) G.8275.1 (edition 1) clockclass(13) Using Non-Standard value.", 200,
        [&](uint32_t n) {
            const uint32_t before = accepted();
            for (uint32_t i = 0; i < n; ++i)
                inject(a);
            return accepted() - before;
        },
        [] {
            kvt_PtpClockQualityS q = {13, 0xFE, 0xFFFF};
            return kvt_PtpProfileClockClassCheck(KVT_PTP_PROFILE_G8275_1_V1, KVT_FALSE, &q);
        },
        KVT_OK);
}

/* The far-end data of a used Announce, and the receipt timer: restarted by
 * the parent's Announce, not by another master's, which also leaves the
 * far-end data alone. */
TEST_F(PtpAnnc, FarEndAndReceiptTimer)
{
    build();
    {
        Lock l(clock);
        kvt_PtpTimerStop(&s->timers[ANNOUNCE_RECEIPT_TIMER]);
        s->farEndPortIdentity = MASTER;
    }
    Annc a;
    a.stepsRemoved = 3;
    a.flags = KVT_PTP_FLAG_UTC_OFFSET_VALID | KVT_PTP_FLAG_LEAP59 | KVT_PTP_FLAG_TIME_TRACEABLE |
              KVT_PTP_FLAG_SYNC_UNCERTAIN;
    inject(a);
    {
        Lock l(clock);
        const kvt_PtpAnncFarEndS *fe = kvt_PtpAnncFarEndGet(s);
        EXPECT_EQ(fe->valid, KVT_TRUE);
        EXPECT_EQ(fe->stepsRemoved, 4u);
        EXPECT_EQ(s->currentDS.stepsRemoved, 4u) << "the stream's current data set";
        EXPECT_EQ(memcmp(fe->grandmasterIdentity, GM, 8), 0);
        EXPECT_EQ(fe->currentUtcOffset, 37);
        EXPECT_EQ(fe->currentUtcOffsetValid, 1u);
        EXPECT_EQ(fe->leap59, 1u);
        EXPECT_EQ(fe->leap61, 0u);
        EXPECT_EQ(fe->timeTraceable, 1u);
        EXPECT_EQ(fe->frequencyTraceable, 0u);
        EXPECT_EQ(fe->ptpTimescale, 0u);
        EXPECT_EQ(fe->synchronizationUncertain, 1u);
        EXPECT_EQ(fe->timeSource, 0xA0u);
        EXPECT_EQ(s->farEndPortIdentity.portNumber, MASTER.portNumber);
        EXPECT_EQ(s->msgInterval[KVT_PTP_V2_MSG_ANNOUNCE].current, 1) << "learned interval";
        EXPECT_EQ(kvt_PtpTimerActive(&s->timers[ANNOUNCE_RECEIPT_TIMER]), KVT_TRUE);
        kvt_PtpTimerStop(&s->timers[ANNOUNCE_RECEIPT_TIMER]);
    }
    Annc other;
    other.source = OTHER;
    other.stepsRemoved = 9;
    const uint32_t before = accepted();
    inject(other);
    Lock l(clock);
    EXPECT_EQ(accepted(), before + 1) << "used for the foreign master table";
    EXPECT_EQ(kvt_PtpTimerActive(&s->timers[ANNOUNCE_RECEIPT_TIMER]), KVT_FALSE);
    EXPECT_EQ(kvt_PtpAnncFarEndGet(s)->stepsRemoved, 4u) << "another master's Announce does not replace the far end";
    EXPECT_EQ(s->currentDS.stepsRemoved, 4u);
    /* Mend: a clock that takes this stream as its grandmaster stream passes
     * the stepsRemoved on in its own Announce (it stayed 0 before). */
    ASSERT_EQ(kvt_PtpV2UseStreamForClockDS(clock, s), KVT_OK);
    EXPECT_EQ(clock->currentDS.stepsRemoved, 4u);
    kvt_PtpV2MsgAnncS egress{};
    ASSERT_EQ(kvt_PtpClockAnncEgressDataGet(clock, &egress), KVT_OK);
    EXPECT_EQ(egress.stepsRemoved, 4u);
    ASSERT_EQ(kvt_PtpV2UseLocalForClockDS(clock), KVT_OK);
    /* both senders are in the foreign master table */
    kvt_PtpFmtS *fmt = kvt_PtpFmtOfClock(clock);
    ASSERT_NE(fmt, nullptr);
    for (const kvt_PtpPortIdentityS &sender : {MASTER, OTHER}) {
        int32_t pos = -1;
        EXPECT_EQ(kvt_PtpFmtRecordFind(fmt, &sender, s, &pos), KVT_TABLE_ENTRY_DUPLICATE);
    }
}

TEST(PtpAnncTlv, FindIsBounded)
{
    struct Case {
        Bytes tlvs;
        uint32_t length;
        uint16_t type;
        bool found;
        uint16_t valueLength;
    };
    const Case cases[] = {
        {tlv(8, Bytes(16, 1)), 20, 8, true, 16},
        {tlv(8, Bytes(16, 1)), 19, 8, false, 0},                 /* cut short */
        {tlv(3, Bytes(6, 0)), 10, 8, false, 0},
        {[] { Bytes b = tlv(3, Bytes(6, 0)); Bytes t = tlv(8, Bytes(8, 2)); b.insert(b.end(), t.begin(), t.end()); return b; }(),
         22, 8, true, 8},
        {tlv(3, Bytes(6, 0), 0xFFFF), 10, 8, false, 0},          /* a lying length stops the walk */
        {Bytes{0x00, 0x08, 0x00}, 3, 8, false, 0},               /* no whole header */
        {Bytes{}, 0, 8, false, 0},
    };
    for (const Case &c : cases) {
        const uint8_t *v = nullptr;
        uint16_t l = 0;
        EXPECT_EQ(kvt_PtpAnncTlvFind(c.tlvs.data(), c.length, c.type, &v, &l), c.found ? KVT_TRUE : KVT_FALSE);
        if (c.found) {
            EXPECT_EQ(l, c.valueLength);
            EXPECT_LE(v + l, c.tlvs.data() + c.length);
        }
    }
    const uint8_t *v = nullptr;
    uint16_t l = 0;
    EXPECT_EQ(kvt_PtpAnncTlvFind(nullptr, 10, 8, &v, &l), KVT_FALSE);
}

} // namespace
