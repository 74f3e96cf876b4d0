/*
 * Checks how PTP streams are created, looked up, used and deleted on a running clock. Most cases
 * make a port, fill a stream record, adjust one or two fields and create the stream, then compare
 * the stream object, the port's list and multicast slots, the PTSF bits and the recorded events.
 * The stream objects, event recorder, trace level and profile hooks are shared state, so a test
 * that changes a hook or level puts it back before it goes on. Port and timer fields are written
 * under the clock lock. The last case runs creates, deletes and timer starts in three threads and
 * expects nothing to be left over.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "kvt_PtpAcceptTbl.h"

#include "kvt_PtpClockDs.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpStream.h"
#include "kvt_TestPtpPort.h"

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

::testing::Environment *const signalTaskEnv = ::testing::AddGlobalTestEnvironment(new kvt_TestSignalTaskEnv);



// Number of streams the node knows. The first two outputs are passed as null because just the
// third count matters here. Tests take it before a create that must fail and compare it
// afterwards, which reveals a stream that was registered and not taken back.
uint16_t registeredStreams()
{
    uint16_t n = 0;
    kvt_PtpNodeObjectCountGet(nullptr, nullptr, &n);
    return n;
}

/* ---- Create record ------------------------------------------------------------------------------------ */

TEST(PtpStreamRecord, StructInitWritesTheLibraryDefaults)
{
    kvt_PtpStreamCreateS sc;
    // Filling the record with 0xA5 first makes a field the init function forgets show up as
    // garbage rather than as a lucky zero.
    memset(&sc, 0xA5, sizeof(sc));
    ASSERT_EQ(kvt_PtpStreamCreateStructInit(&sc), KVT_OK);
    EXPECT_EQ(sc.portHandle, 0u);
    EXPECT_EQ(sc.destAddr.networkProtocol, 0u);
    EXPECT_EQ(sc.mode, KVT_PTP_STREAM_MODE_USE_BMC);
    EXPECT_EQ(sc.unicast, KVT_FALSE);
    EXPECT_EQ(sc.logAnnounceInterval, 1);
    EXPECT_EQ(sc.announceReceiptTimeout, 3u);
    EXPECT_EQ(sc.logSyncInterval, 0);
    EXPECT_EQ(sc.logMinDelayReqInterval, 0);
    EXPECT_EQ(sc.logMinPdelayReqInterval, 0);
    EXPECT_EQ(sc.syncReceiptTimeout, 0u);
    EXPECT_EQ(sc.timeRequired, KVT_FALSE);
    EXPECT_EQ(sc.contractDuration, 300u);
    EXPECT_EQ(sc.renewalWindow, -1);
    for (uint32_t t = 0; t < KVT_PTP_NUM_MSG_TYPES; ++t) {
        // Message types 0, 3, 9 and 11 start with a best-effort limit of 127 and the others with
        // 0, although best effort is disabled for each type. For t = 5 the expected limit is
        // therefore 0, for t = 9 it is 127.
        const bool open = t == 0 || t == 3 || t == 9 || t == 11;
        EXPECT_EQ(sc.bestEffort[t].enabled, KVT_FALSE) << t;
        EXPECT_EQ(sc.bestEffort[t].intervalMax, open ? 127 : 0) << t;
        EXPECT_EQ(sc.sequenceId[t], 0u) << t;
    }
    EXPECT_EQ(sc.retryDenial.retries, 0xFFFFFFFFu);
    EXPECT_EQ(sc.retryDenial.lockoutSec, 0u);
    EXPECT_EQ(sc.retryTimeout.retries, 0xFFFFFFFFu);
    EXPECT_EQ(sc.numTsRecords, 32u);
    EXPECT_EQ(sc.numTwoStepRecords, 32u);
    EXPECT_EQ(sc.keepAlive, 60u);
    EXPECT_EQ(sc.uncalibratedIntervals, 0u);
    EXPECT_EQ(sc.extData, nullptr);
    EXPECT_EQ(sc.requestedHandle, -1);
    EXPECT_EQ(sc.createFlags, 0u);
    for (uint32_t id = 0; id < KVT_PTP_STREAM_EGRESS_OVERRIDE_NUM; ++id)
        EXPECT_EQ(sc.egressOverride.enable[id], 0u);

    kvt_PtpStreamDeleteS del;
    // The delete record gets the same garbage fill, so a fireEvent of FALSE must have been written
    // by the init call.
    memset(&del, 0xA5, sizeof(del));
    ASSERT_EQ(kvt_PtpStreamDeleteStructInit(&del), KVT_OK);
    EXPECT_EQ(del.fireEvent, KVT_FALSE);

    // Null pointer reports go to stderr, whereas the range and state errors checked further down
    // go to stdout; the capture has to match the channel.
    CaptureStderr();
    EXPECT_EQ(kvt_PtpStreamCreateStructInit(nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpStreamDeleteStructInit(nullptr), KVT_INVALID_POINTER);
    const std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Invalid pointer: pStreamCreate"));
    EXPECT_THAT(err, HasSubstr("Invalid pointer: pStreamDelete"));
}

TEST(PtpStreamRecord, StateNames)
{
    const char *names[] = {"INITIALIZING", "IDLE",   "PASSIVE", "LISTENING", "PRE_MASTER",
                           "UNCALIBRATED", "MASTER", "SLAVE",   "INVALID"};
    // Index 8 is the explicit INVALID entry. The value 200 below lies beyond the table and has to
    // give the same text instead of reading past the end.
    for (uint32_t s = 0; s < 9; ++s)
        EXPECT_STREQ(kvt_PtpStreamStateToStr(s), names[s]);
    EXPECT_STREQ(kvt_PtpStreamStateToStr(200), "INVALID");
}

TEST(PtpStreamRecord, DataGetRefusals)
{
    // A non-null dummy pointer that is not dereferenced. A failed lookup must overwrite it with
    // null, so that a caller who ignores the status does not go on with a stale pointer.
    kvt_PtpStreamS *s = reinterpret_cast<kvt_PtpStreamS *>(0x1);
    CaptureStderr();
    EXPECT_EQ(kvt_PtpStreamDataGet(0, nullptr), KVT_INVALID_POINTER);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("Invalid pointer: ppStream"));
    CaptureStdout();
    EXPECT_EQ(kvt_PtpStreamDataGet(128, &s), KVT_PARAMETER_INVALID);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("kvt_PtpStreamDataGet: (ERROR) streamHandle=128 out of range (0-127)"));
    EXPECT_EQ(s, nullptr);
    // The dummy is set again because the previous call has cleared it. Handle 5 is within 0-127
    // but holds no stream, and it is refused with the same status as an out-of-range handle.
    s = reinterpret_cast<kvt_PtpStreamS *>(0x1);
    EXPECT_EQ(kvt_PtpStreamDataGet(5, &s), KVT_PARAMETER_INVALID);
    EXPECT_EQ(s, nullptr);
}

/* ---- Life cycle on a running clock ---------------------------------------------------------------------- */

class PtpStream : public kvt_TestPtpClockFixture {};

TEST_F(PtpStream, CreateBuildsAndRegistersTheStream)
{
    const kvt_PtpPortHandleT ph = portCreate(kvt_TestPortRecord(1));
    /* A flag left raised on the handle by an earlier stream is cleared. */
    kvt_PtsfFlagSet(0, KVT_PTSF_USER, 1);
    // The mask is raised together with the flag because create has to reset both; each is read
    // back separately further down.
    kvt_PtsfMaskSet(0, KVT_PTSF_USER, 1);

    kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph);
    sc.logMinDelayReqInterval = -2;
    sc.logMinPdelayReqInterval = -1;
    sc.keepAlive = 42;
    sc.extData = &sc;
    sc.sequenceId[5] = 9; /* types 4..7 do not exist */
    sc.sequenceId[0] = 100;
    // Starts at a value that is no valid handle, so the 0 expected below proves that create wrote
    // the output.
    kvt_PtpStreamHandleT h = 0xFFFFFFFFu;
    ASSERT_EQ(kvt_PtpStreamCreate(&sc, &h), KVT_OK);
    EXPECT_EQ(h, 0u);
    // Create corrects the caller's own record as well: the 9 given for the non-existent type 5
    // comes back as 0, while the 100 for type 0 is kept in the stream's configuration.
    EXPECT_EQ(sc.sequenceId[5], 0u);

    kvt_PtpStreamS *s = nullptr;
    ASSERT_EQ(kvt_PtpStreamDataGet(h, &s), KVT_OK);
    EXPECT_EQ(s->handle, 0u);
    EXPECT_EQ(s->port, port(ph));
    EXPECT_EQ(s->state, KVT_PTP_STREAM_STATE_INITIALIZING);
    EXPECT_EQ(s->config.sequenceId[0], 100u);
    EXPECT_EQ(s->config.extData, &sc);
    EXPECT_EQ(s->keepAliveCountdown, 42u);
    EXPECT_EQ(port(ph)->streamCount, 1u);
    EXPECT_EQ(port(ph)->firstMcastStream, s);
    EXPECT_EQ(kvt_DListIsMember(&port(ph)->streamList, &s->portLink), KVT_TRUE);
    // The handle's message queue entry depends on the clock: it is the clock's queue when rxEnable
    // is 1 and null otherwise, so both set-ups pass.
    EXPECT_EQ(kvt_PtpNodeStreamMsgQGet(h), clock->rxEnable == 1 ? clock->msgQ : nullptr);

    /* Interval records. */
    for (uint32_t t = 0; t < KVT_PTP_NUM_MSG_TYPES; ++t)
        EXPECT_EQ(s->msgInterval[t].reported, 127) << t;
    // Sync and announce start at 127 whatever the record says, while the two request types take
    // their current interval from logMinDelayReqInterval (-2) and logMinPdelayReqInterval (-1).
    EXPECT_EQ(s->msgInterval[KVT_PTP_V2_MSG_SYNC].current, 127);
    EXPECT_EQ(s->msgInterval[KVT_PTP_V2_MSG_ANNOUNCE].current, 127);
    EXPECT_EQ(s->msgInterval[KVT_PTP_V2_MSG_DELAY_REQ].current, -2);
    EXPECT_EQ(s->msgInterval[KVT_PTP_V2_MSG_PDELAY_REQ].current, -1);

    /* Far end: the clock itself. */
    kvt_PtpParentDS local{};
    // The expected values are built from the clock's default data set, because a new stream has
    // heard no remote master yet and describes the local clock as its far end.
    kvt_PtpClockLocalParentDataInit(&clock->defaultDS, &local);
    EXPECT_EQ(memcmp(s->farEndData.grandmasterIdentity, local.grandmasterIdentity, 8), 0);
    EXPECT_EQ(s->farEndData.grandmasterPriority1, local.grandmasterPriority1);
    EXPECT_EQ(s->farEndData.observedParentOffsetScaledLogVariance, 0xFFFFu);

    /* PTSF flags and masks clear. */
    EXPECT_EQ(kvt_PtsfFlagGet(h, KVT_PTSF_USER), 0u);
    EXPECT_EQ(kvt_PtsfMaskGet(h, KVT_PTSF_USER), 0u);

    /* Time-stamp rings. */
    EXPECT_EQ(s->ts.numRecords, 32u);
    // The masks are one less than the ring size: 32 records give 31, so a sequence number ANDed
    // with the mask lands on slot 0 to 31.
    EXPECT_EQ(s->ts.indexMask, 31u);
    EXPECT_EQ(s->ts.twoStepIndexMask, 31u);
    for (const kvt_PtpTsRecordS *ring : s->ts.record)
        EXPECT_NE(ring, nullptr);

    /* Timers named, bound and stopped. */
    const char *tags[] = {"ANNC_RX",   "SYNC_PPS",   "ANNC_PPS",  "FMT_QUAL", "PRE_MASTER", "UNCALIB",
                          "DELAY_PPS", "PDELAY_PPS", "UNI_QUERY", "ONE_SEC",  "SYNC_RX"};
    // The tags must stand in the order of the timer ids, since the id is the index. Each name is
    // the stream handle, a colon and the tag, for example "0:ANNC_RX" for the first timer of
    // stream 0.
    for (uint32_t id = 0; id < MAX_TIMER_SIZE; ++id) {
        EXPECT_EQ(std::string(s->timers[id].name), std::string("0:") + tags[id]);
        EXPECT_EQ(s->timers[id].callback, kvt_PtpStreamTimerCallbackGet(id));
        EXPECT_EQ(kvt_PtpTimerActive(&s->timers[id]), KVT_FALSE);
        EXPECT_EQ(s->timers[id].dropRemainder, 0u);
    }

    /* Newest first in the port's list. */
    const kvt_PtpStreamHandleT h2 = streamCreate(kvt_TestStreamRecord(ph, 2));
    EXPECT_EQ(h2, 1u);
    // The list links through the portLink member, so the head's next pointer is compared with the
    // address of that member, not of the stream. The second multicast stream is accepted although
    // the slot is already taken, unlike on the peer-to-peer port tested below.
    EXPECT_EQ(port(ph)->streamList.next, &stream(h2)->portLink);
    EXPECT_EQ(port(ph)->streamCount, 2u);
    EXPECT_EQ(port(ph)->firstMcastStream, s); /* an E2E port has one multicast slot */

    /* Delete with no record: event 6. */
    ASSERT_EQ(kvt_PtpStreamDelete(h, nullptr), KVT_OK);
    EXPECT_EQ(stream(h), nullptr);
    EXPECT_EQ(kvt_PtpNodeStreamMsgQGet(h), nullptr);
    EXPECT_EQ(port(ph)->streamCount, 1u);
    // The slot becomes empty on delete; the second multicast stream, still on the port, is not
    // moved up into it.
    EXPECT_EQ(port(ph)->firstMcastStream, nullptr);
    // The event has to carry its own picture of the configuration, since the handle no longer
    // leads to a stream by the time these fields are read.
    const auto deleted = kvt_TestEvents::instance().of(KVT_PTP_EVENT_STREAM_DELETE);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].handle, 0u);
    EXPECT_EQ(deleted[0].extData, &sc);
    EXPECT_EQ(deleted[0].streamConfig.keepAlive, 42u);
}

TEST_F(PtpStream, DeleteRecordGetsTheSequenceCountersAndChoosesTheEvent)
{
    const kvt_PtpPortHandleT ph = portCreate(kvt_TestPortRecord(1));
    kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph);
    // Two counters at both ends of the used range, type 0 and type 11, with different values, so a
    // copy that mixes up the indexes is noticed.
    sc.sequenceId[0] = 11;
    sc.sequenceId[11] = 22;
    const kvt_PtpStreamHandleT h = streamCreate(sc);

    /* Default record: no event 6, the counters copied out. */
    kvt_PtpStreamDeleteS del;
    // The init call leaves fireEvent FALSE, which silences the delete event. Passing a null record
    // instead makes the event fire, as the previous test shows.
    kvt_PtpStreamDeleteStructInit(&del);
    ASSERT_EQ(kvt_PtpStreamDelete(h, &del), KVT_OK);
    EXPECT_EQ(del.sequenceId[0], 11u);
    EXPECT_EQ(del.sequenceId[11], 22u);
    EXPECT_TRUE(kvt_TestEvents::instance().of(KVT_PTP_EVENT_STREAM_DELETE).empty());

    /* fireEvent TRUE: event 6. */
    const kvt_PtpStreamHandleT h2 = streamCreate(sc);
    // The same record is used again with its old counters; fireEvent alone is changed. The total
    // of one event below also confirms that the first delete sent none.
    del.fireEvent = KVT_TRUE;
    ASSERT_EQ(kvt_PtpStreamDelete(h2, &del), KVT_OK);
    EXPECT_EQ(kvt_TestEvents::instance().of(KVT_PTP_EVENT_STREAM_DELETE).size(), 1u);

    /* Empty and out-of-range handles. */
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    // Nothing between the two trace level calls can leave the test early, since the checks are
    // EXPECT and not ASSERT, so the level is put back to 0 even when one of them fails.
    CaptureStdout();
    // Deleting a handle that is in range but empty counts as success, so a delete may be repeated.
    // A handle beyond the range is an error.
    EXPECT_EQ(kvt_PtpStreamDelete(5, nullptr), KVT_OK);
    EXPECT_EQ(kvt_PtpStreamDelete(128, nullptr), KVT_PARAMETER_INVALID);
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("   No stream with handle=5 exists."));
    EXPECT_THAT(out, HasSubstr("   (ERROR) Invalid streamHandle=128.\r\n"));
}

TEST_F(PtpStream, MulticastSlotsOfPeerToPeerAndEndToEndPorts)
{
    // On this peer-to-peer port the first multicast stream goes to secondMcastStream and the next
    // one to firstMcastStream, so the slots fill in the reverse of what their names suggest.
    kvt_PtpPortCreateS p2p = kvt_TestPortRecord(1);
    p2p.delayMechanism = KVT_PTP_DELAY_MECHANISM_P2P;
    const kvt_PtpPortHandleT pp = portCreate(p2p);
    const kvt_PtpStreamHandleT first = streamCreate(kvt_TestStreamRecord(pp, 1));
    EXPECT_EQ(port(pp)->secondMcastStream, stream(first)); /* the peer-delay stream */
    EXPECT_EQ(port(pp)->firstMcastStream, nullptr);
    const kvt_PtpStreamHandleT second = streamCreate(kvt_TestStreamRecord(pp, 2));
    EXPECT_EQ(port(pp)->firstMcastStream, stream(second));

    kvt_PtpStreamCreateS third = kvt_TestStreamRecord(pp, 3);
    // A recognisable pattern in the output handle: a refused create must leave the caller's
    // variable as it was. The tests below rely on the same pattern.
    kvt_PtpStreamHandleT h = 0x5A5A5A5Au;
    CaptureStdout();
    EXPECT_EQ(kvt_PtpStreamCreate(&third, &h), KVT_TRANSMIT_FAILED);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("   (ERROR) Multicast clock streams already initialized for this port.\r\n"));
    EXPECT_EQ(h, 0x5A5A5A5Au);
    /* A unicast stream still fits. */
    kvt_PtpStreamCreateS uni = kvt_TestStreamRecord(pp, 4);
    uni.unicast = KVT_TRUE;
    streamCreate(uni);
    // Three streams are counted: the two multicast ones and the unicast one. The refused third
    // multicast stream has left no trace in the count.
    EXPECT_EQ(port(pp)->streamCount, 3u);

    /* Without a separate peer-delay stream a P2P port fills the first slot. */
    kvt_PtpPortCreateS p2pOne = kvt_TestPortRecord(2);
    p2pOne.delayMechanism = KVT_PTP_DELAY_MECHANISM_P2P;
    p2pOne.separatePdelayStream = KVT_FALSE;
    const kvt_PtpPortHandleT po = portCreate(p2pOne);
    const kvt_PtpStreamHandleT only = streamCreate(kvt_TestStreamRecord(po, 5));
    EXPECT_EQ(port(po)->firstMcastStream, stream(only));
    EXPECT_EQ(port(po)->secondMcastStream, nullptr);

    /* Deleting the peer-delay stream frees its slot for the next one. */
    ASSERT_EQ(kvt_PtpStreamDelete(first, nullptr), KVT_OK);
    EXPECT_EQ(port(pp)->secondMcastStream, nullptr);
    // The other multicast stream still holds firstMcastStream, so the new one has to go to the
    // freed peer-delay slot.
    const kvt_PtpStreamHandleT again = streamCreate(kvt_TestStreamRecord(pp, 6));
    EXPECT_EQ(port(pp)->secondMcastStream, stream(again));
}

TEST_F(PtpStream, ChecksOfTheRecord)
{
    kvt_PtpPortCreateS neg = kvt_TestPortRecord(1);
    neg.unicastNegotiation.enabled = KVT_TRUE;
    const kvt_PtpPortHandleT ph = portCreate(neg);
    // Takes handle 0 and stays alive through the whole test. The case "requested handle in use"
    // depends on that, and the last check confirms that the failed creates did not disturb it.
    const kvt_PtpStreamHandleT running = streamCreate(kvt_TestStreamRecord(ph, 9));
    const uint16_t before = registeredStreams();

    /* mode 3 and a bad renewal window: both reported, one failure. */
    kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph);
    sc.mode = 3;
    sc.unicast = KVT_TRUE;
    sc.renewalWindow = 1;
    kvt_PtpStreamHandleT h = 0x5A5A5A5Au;
    // Both messages are expected from a single call: checking goes on after the first bad field,
    // so the user sees each problem at once, and the failure is returned at the end.
    CaptureStdout();
    EXPECT_EQ(kvt_PtpStreamCreate(&sc, &h), KVT_PARAMETER_INVALID);
    std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("   (ERROR) Invalid value for mode=3."));
    EXPECT_THAT(out, HasSubstr("Invalid renewSecs=1 (valid range: 2 - 295)."));
    EXPECT_EQ(h, 0x5A5A5A5Au);

    // One bad field per case. The adjust function spoils a record that would otherwise be
    // accepted, so the refusal can be put down to that change; out and err are the texts expected
    // on the two channels.
    struct Case {
        const char *name;
        void (*adjust)(kvt_PtpStreamCreateS &);
        kvt_StatusE status;
        const char *out;
        const char *err;
    };
    const Case cases[] = {
        {"unicast boolean", [](kvt_PtpStreamCreateS &r) { r.unicast = 2; }, KVT_PARAMETER_INVALID, "",
         "Invalid boolean value: streamCreate->unicast"},
        {"far-end address", [](kvt_PtpStreamCreateS &r) { r.destAddr = kvt_PtpPortAddressS{}; },
         KVT_PARAMETER_INVALID, "", ""},
        {"zero contract duration", [](kvt_PtpStreamCreateS &r) {
             r.unicast = KVT_TRUE;
             r.contractDuration = 0;
         },
         KVT_PARAMETER_INVALID, "Invalid desiredAnnouncGrantSecs=0.\r\n", ""},
        {"zero time-stamp records", [](kvt_PtpStreamCreateS &r) { r.numTsRecords = 0; }, KVT_PARAMETER_INVALID,
         "   (ERROR) Invalid time stamp record count: numTsRecords=0 numTwoStepRecords=32.\r\n", ""},
        {"zero two-step records", [](kvt_PtpStreamCreateS &r) { r.numTwoStepRecords = 0; }, KVT_PARAMETER_INVALID,
         "numTwoStepRecords=0", ""},
        {"requested handle out of range", [](kvt_PtpStreamCreateS &r) { r.requestedHandle = 128; },
         KVT_PARAMETER_INVALID, "   Port (ERROR) requestedHandle=128 is out of range.\r\n", ""},
        {"requested handle in use", [](kvt_PtpStreamCreateS &r) { r.requestedHandle = 0; }, KVT_PARAMETER_INVALID,
         "   Port (ERROR) requestedHandle=0 is already in use.\r\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each case, because adjust and create may both change it and the
        // effect must not carry over to the next case.
        kvt_PtpStreamCreateS r = kvt_TestStreamRecord(ph, 2);
        c.adjust(r);
        h = 0x5A5A5A5Au;
        CaptureStdout();
        // Both channels are captured since the boolean check reports on stderr and the other
        // messages go to stdout.
        CaptureStderr();
        EXPECT_EQ(kvt_PtpStreamCreate(&r, &h), c.status);
        const std::string err = GetCapturedStderr();
        out = GetCapturedStdout();
        EXPECT_THAT(out, HasSubstr(c.out));
        EXPECT_THAT(err, HasSubstr(c.err));
        EXPECT_EQ(h, 0x5A5A5A5Au);
        // Holds for each case, including the refused handles, so no failure path leaves a
        // half-made stream registered.
        EXPECT_EQ(registeredStreams(), before);
    }

    /* A MASTER_ONLY stream needs no far-end address. */
    kvt_PtpStreamCreateS mo = kvt_TestStreamRecord(ph);
    mo.mode = KVT_PTP_STREAM_MODE_MASTER_ONLY;
    // The same empty address is refused in the table above for a stream that is not MASTER_ONLY,
    // so the mode alone makes the difference here.
    mo.destAddr = kvt_PtpPortAddressS{};
    streamCreate(mo);

    /* renewalWindow -1 on a negotiating port: 3 x 2^logQueryInterval (2) = 12. */
    kvt_PtpStreamCreateS rw = kvt_TestStreamRecord(ph, 3);
    rw.unicast = KVT_TRUE;
    kvt_PtpStreamHandleT hrw = 0;
    ASSERT_EQ(kvt_PtpStreamCreate(&rw, &hrw), KVT_OK);
    // The computed window is written back to the caller's record and also stored in the stream, so
    // -1 is replaced in both places.
    EXPECT_EQ(rw.renewalWindow, 12);
    EXPECT_EQ(stream(hrw)->config.renewalWindow, 12);

    /* Unicast streams may not be made by hand on a mixed-mode port. */
    kvt_PtpPortCreateS mixed = kvt_TestPortRecord(2);
    mixed.mixedMode = KVT_TRUE;
    const kvt_PtpPortHandleT pm = portCreate(mixed);
    kvt_PtpStreamCreateS um = kvt_TestStreamRecord(pm);
    um.unicast = KVT_TRUE;
    CaptureStdout();
    EXPECT_EQ(kvt_PtpStreamCreate(&um, &h), KVT_PARAMETER_INVALID);
    EXPECT_THAT(GetCapturedStdout(),
                HasSubstr("   (ERROR) Unicast streams may not be manually configured on a mixed-mode port.\r\n"));

    /* NULL arguments and an unknown port. */
    CaptureStderr();
    EXPECT_EQ(kvt_PtpStreamCreate(nullptr, nullptr), KVT_INVALID_POINTER);
    const std::string nulls = GetCapturedStderr();
    EXPECT_THAT(nulls, HasSubstr("Invalid pointer: pStreamCreate"));
    EXPECT_THAT(nulls, HasSubstr("Invalid pointer: pStreamHandle"));
    // No port has been made under handle 3 in this test, so the message comes from the port lookup
    // and not from a check of the record.
    kvt_PtpStreamCreateS noPort = kvt_TestStreamRecord(3);
    CaptureStdout();
    EXPECT_EQ(kvt_PtpStreamCreate(&noPort, &h), KVT_PARAMETER_INVALID);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("kvt_PtpPortDataGet: portHandle=3 not initialized"));
    EXPECT_EQ(stream(running)->port, port(ph));
}

TEST_F(PtpStream, TheStream129FailsAndTheRunningOnesStayUntouched)
{
    const kvt_PtpPortHandleT ph = portCreate(kvt_TestPortRecord(1));
    kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph);
    sc.unicast = KVT_TRUE;
    // Handles are given out in rising order, 0 to 127, which uses up the whole table. Unicast
    // streams are used because they claim no multicast slot.
    for (uint32_t i = 0; i < KVT_PTP_MAX_STREAMS; ++i)
        ASSERT_EQ(streamCreate(sc), i);
    {
        // The timer is started with the clock locked, and the inner block releases the lock before
        // the test goes on to the next calls.
        Lock l(clock);
        ASSERT_EQ(kvt_PtpStreamTimerStart(stream(5), ONE_SEC_TIMER), KVT_OK);
    }
    // A successful create clears the flag and mask of its handle. If these bits on handle 7 are
    // still set at the end, the failed create did not run that reset on a live stream.
    kvt_PtsfMaskSet(7, KVT_PTSF_USER, 1);
    kvt_PtsfFlagSet(7, KVT_PTSF_USER, 1);
    // Remembers the object addresses. Comparing them later shows that each handle still leads to
    // the very same object, not to a rebuilt one.
    std::vector<kvt_PtpStreamS *> objects;
    for (uint32_t i = 0; i < KVT_PTP_MAX_STREAMS; ++i)
        objects.push_back(stream(i));

    kvt_PtpStreamHandleT h = 0x5A5A5A5Au;
    CaptureStdout();
    EXPECT_EQ(kvt_PtpStreamCreate(&sc, &h), KVT_TABLE_FULL);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("   (ERROR) Maximum number of streams attached (128).\r\n"));
    EXPECT_EQ(h, 0x5A5A5A5Au);

    for (uint32_t i = 0; i < KVT_PTP_MAX_STREAMS; ++i)
        ASSERT_EQ(stream(i), objects[i]) << i;
    EXPECT_EQ(port(ph)->streamCount, 128u);
    EXPECT_EQ(kvt_PtpTimerActive(&stream(5)->timers[ONE_SEC_TIMER]), KVT_TRUE);
    EXPECT_EQ(kvt_PtsfFlagGet(7, KVT_PTSF_USER), 1u);
    EXPECT_EQ(kvt_PtsfMaskGet(7, KVT_PTSF_USER), 1u);
    EXPECT_TRUE(kvt_TestEvents::instance().of(KVT_PTP_EVENT_STREAM_DELETE).empty());
}

TEST_F(PtpStream, FailedPostCreateHookDeletesTheStreamAgain)
{
    const kvt_PtpPortHandleT ph = portCreate(kvt_TestPortRecord(1));
    const kvt_PtpStreamHandleT running = streamCreate(kvt_TestStreamRecord(ph, 1));
    const uint16_t before = registeredStreams();

    // Starts from the regular set of hooks and swaps just one of them. A stream whose port lookup
    // returns null makes the step after creation fail, at a point where the stream is already
    // registered.
    kvt_PtpProfileObjectOpsS links = kvt_PtpClockProfileOpsGet();
    links.streamPortGet = [](const kvt_PtpStreamS *) -> kvt_PtpPortS * { return nullptr; };
    kvt_PtpProfileObjectOpsSet(&links);
    kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph, 2);
    // Asks for the create event, so that the pairing of create and delete events can be checked
    // below.
    sc.createFlags = KVT_PTP_STREAM_CREATE_FLAG_EVENT;
    kvt_PtpStreamHandleT h = 0x5A5A5A5Au;
    // The status is kept in a variable so that the regular hooks are back in place before the
    // checks run; a failing check then cannot leave the broken hook to later tests.
    const kvt_StatusE status = kvt_PtpStreamCreate(&sc, &h);
    links = kvt_PtpClockProfileOpsGet();
    kvt_PtpProfileObjectOpsSet(&links);

    EXPECT_EQ(status, KVT_NOT_INITIALISED);
    EXPECT_EQ(h, 0x5A5A5A5Au);
    EXPECT_EQ(registeredStreams(), before);
    // The running stream has handle 0, so the failed one had been given handle 1.
    EXPECT_EQ(stream(1), nullptr);
    EXPECT_EQ(port(ph)->streamCount, 1u);
    EXPECT_EQ(stream(running)->port, port(ph));
    /* Its creation was reported, so its removal is too. */
    EXPECT_EQ(kvt_TestEvents::instance().order({KVT_PTP_EVENT_STREAM_CREATE, KVT_PTP_EVENT_STREAM_DELETE}),
              (std::vector<uint32_t>{KVT_PTP_EVENT_STREAM_CREATE, KVT_PTP_EVENT_STREAM_DELETE}));
    /* The handle is free again. */
    EXPECT_EQ(streamCreate(kvt_TestStreamRecord(ph, 2)), 1u);
}

TEST_F(PtpStream, CreateEventAnswerTakesFlagsAndSequenceIdsOnly)
{
    const kvt_PtpPortHandleT ph = portCreate(kvt_TestPortRecord(1));
    // Stands in for an application that answers the create event by editing the record it is
    // handed. The answer mixes accepted and ignored fields to show exactly which ones are taken
    // over.
    kvt_TestEvents::instance().streamCreateAnswer = [](kvt_PtpStreamCreateS *answer) {
        answer->sequenceId[0] = 1000;
        answer->sequenceId[1] = 2000;
        answer->sequenceId[6] = 77;   /* not a message type: forced to 0 */
        answer->mode = KVT_PTP_STREAM_MODE_MASTER_ONLY; /* ignored */
        answer->logSyncInterval = -5;                   /* ignored */
        answer->createFlags = KVT_PTP_STREAM_CREATE_FLAG_SYNC_DROP_REM | KVT_PTP_STREAM_CREATE_FLAG_PDELAY_DROP_REM |
                              KVT_PTP_STREAM_CREATE_FLAG_SYNC_RX; /* bit 4 ignored */
    };
    kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph);
    sc.createFlags = KVT_PTP_STREAM_CREATE_FLAG_EVENT | KVT_PTP_STREAM_CREATE_FLAG_DELAY_DROP_REM;
    sc.extData = &sc;
    const kvt_PtpStreamHandleT h = streamCreate(sc);
    // The recorder is shared between tests, so the answer is removed at once and cannot alter
    // later streams.
    kvt_TestEvents::instance().streamCreateAnswer = nullptr;

    const auto created = kvt_TestEvents::instance().of(KVT_PTP_EVENT_STREAM_CREATE);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].handle, h);
    EXPECT_EQ(created[0].clockHandle, 0u);
    EXPECT_EQ(created[0].portHandle, ph);
    // The event shows the record as requested, including the caller's extData pointer.
    EXPECT_EQ(created[0].streamConfig.extData, &sc);

    kvt_PtpStreamS *s = stream(h);
    EXPECT_EQ(s->config.sequenceId[0], 1000u);
    EXPECT_EQ(s->config.sequenceId[1], 2000u);
    EXPECT_EQ(s->config.sequenceId[6], 0u);
    EXPECT_EQ(s->config.mode, KVT_PTP_STREAM_MODE_USE_BMC);
    EXPECT_EQ(s->config.logSyncInterval, 0);
    // The drop-remainder bits of the answer replace those of the record, they are not added. The
    // record had EVENT and DELAY_DROP_REM, the answer SYNC_DROP_REM, PDELAY_DROP_REM and SYNC_RX;
    // the result keeps EVENT, loses DELAY_DROP_REM, gains the two new drop bits and leaves SYNC_RX
    // out.
    EXPECT_EQ(s->config.createFlags, KVT_PTP_STREAM_CREATE_FLAG_EVENT | KVT_PTP_STREAM_CREATE_FLAG_SYNC_DROP_REM |
                                         KVT_PTP_STREAM_CREATE_FLAG_PDELAY_DROP_REM);
    // The timers must follow the final flags, not the requested ones: the delay request timer has
    // 0 although the record asked for its bit.
    EXPECT_EQ(s->timers[SYNC_INTERVAL_TIMER].dropRemainder, 1u);
    EXPECT_EQ(s->timers[DELAY_REQ_TIMER].dropRemainder, 0u);
    EXPECT_EQ(s->timers[PEER_DELAY_REQ_TIMER].dropRemainder, 1u);

    /* Without bit 0 no event. */
    streamCreate(kvt_TestStreamRecord(ph, 2));
    EXPECT_EQ(kvt_TestEvents::instance().of(KVT_PTP_EVENT_STREAM_CREATE).size(), 1u);
}

TEST_F(PtpStream, UnicastStreamSetsAPortThatIsNotActiveInitializing)
{
    const kvt_PtpPortHandleT ph = portCreate(kvt_TestPortRecord(1));
    // State of the port before the create, kind of stream, and state expected afterwards. The last
    // row is the counter-example: a multicast stream leaves a faulty port as it is.
    struct Case {
        kvt_PtpPortOperStateE before;
        kvt_BooleanE unicast;
        kvt_PtpPortOperStateE after;
    };
    const Case cases[] = {{KVT_PTP_PORT_OPER_FAULTY, KVT_TRUE, KVT_PTP_PORT_OPER_INITIALIZING},
                          {KVT_PTP_PORT_OPER_DISABLED, KVT_TRUE, KVT_PTP_PORT_OPER_INITIALIZING},
                          {KVT_PTP_PORT_OPER_ACTIVE, KVT_TRUE, KVT_PTP_PORT_OPER_ACTIVE},
                          {KVT_PTP_PORT_OPER_FAULTY, KVT_FALSE, KVT_PTP_PORT_OPER_FAULTY}};
    uint8_t host = 1;
    for (const Case &c : cases) {
        {
            // The state is forced directly into the port, under the clock lock because the clock
            // is running. The lock is released before the create.
            Lock l(clock);
            port(ph)->operState = c.before;
        }
        kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph, host++);
        sc.unicast = c.unicast;
        streamCreate(sc);
        EXPECT_EQ(port(ph)->operState, c.after) << c.before << " " << c.unicast;
    }
}

TEST_F(PtpStream, RingSlotsStayInsideTheRings)
{
    const kvt_PtpPortHandleT ph = portCreate(kvt_TestPortRecord(1));
    kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph);
    sc.numTsRecords = 3; /* not a power of two: some slots go unused, none outside */
    sc.numTwoStepRecords = 1;
    kvt_PtpStreamS *s = stream(streamCreate(sc));
    // The counter is 32 bits wide on purpose. A 16-bit one would wrap from 0xFFFF to 0 and the
    // loop would not end. The walk covers all 65536 sequence numbers.
    for (uint32_t seq = 0; seq <= 0xFFFF; ++seq) {
        const kvt_PtpTsRecordS *r = kvt_PtpStreamTsRecordSlot(s, 3, static_cast<uint16_t>(seq));
        ASSERT_NE(r, nullptr);
        ASSERT_LT(r - s->ts.record[3], 3);
        // With a single record, each sequence number has to map to slot 0.
        ASSERT_EQ(kvt_PtpStreamTwoStepRecordSlot(s, static_cast<uint16_t>(seq)), &s->ts.twoStep[0]);
    }
    // Ring 3 worked above, while index 4 and the largest 32-bit value are both refused with null.
    // A null stream is accepted as an argument too, so callers get null back instead of a crash.
    EXPECT_EQ(kvt_PtpStreamTsRecordSlot(s, 4, 0), nullptr);
    EXPECT_EQ(kvt_PtpStreamTsRecordSlot(s, 0xFFFFFFFFu, 0), nullptr);
    EXPECT_EQ(kvt_PtpStreamTsRecordSlot(nullptr, 0, 0), nullptr);
    EXPECT_EQ(kvt_PtpStreamTwoStepRecordSlot(nullptr, 0), nullptr);
}

// Fixture whose clock is slave-only. The clock class is set along with the flag, because 255 is
// the class that IEEE 1588 reserves for slave-only clocks.
class PtpStreamSlaveOnlyClock : public kvt_TestPtpClockFixture {
    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override
    {
        cc.defaultDS.slaveOnly = KVT_TRUE;
        cc.defaultDS.clockQuality.clockClass = 255;
    }
};

TEST_F(PtpStreamSlaveOnlyClock, StreamsAreForcedToSlaveOnly)
{
    const kvt_PtpPortHandleT ph = portCreate(kvt_TestPortRecord(1));
    kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph);
    // Asks for the opposite of what the clock can do. The create still succeeds: the mode is
    // corrected with a message, both in the caller's record and in the stream.
    sc.mode = KVT_PTP_STREAM_MODE_MASTER_ONLY;
    kvt_PtpStreamHandleT h = 0;
    CaptureStdout();
    ASSERT_EQ(kvt_PtpStreamCreate(&sc, &h), KVT_OK);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("   Forcing stream to SLAVE_ONLY mode."));
    EXPECT_EQ(sc.mode, KVT_PTP_STREAM_MODE_SLAVE_ONLY);
    EXPECT_EQ(stream(h)->config.mode, KVT_PTP_STREAM_MODE_SLAVE_ONLY);
}

TEST_F(PtpStream, SlaveOnlyStreamOnAMasterOnlyClockIsWarned)
{
    // The test makes sense just for a clock class below 128, the range in which the clock counts
    // as master-only, so it stops here if the default ever changes.
    ASSERT_LT(clock->defaultDS.clockQuality.clockClass, 128u); /* the default 13 */
    const kvt_PtpPortHandleT ph = portCreate(kvt_TestPortRecord(1));
    kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph);
    sc.mode = KVT_PTP_STREAM_MODE_SLAVE_ONLY;
    CaptureStdout();
    const kvt_PtpStreamHandleT h = streamCreate(sc);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Clock is MASTER-ONLY but stream is SLAVE-ONLY."));
    EXPECT_THAT(out, HasSubstr("... Stream can only achieve LISTENING state."));
    // Unlike on the slave-only clock, the mode is not corrected: the stream is made as requested
    // and the user is merely warned.
    EXPECT_EQ(stream(h)->config.mode, KVT_PTP_STREAM_MODE_SLAVE_ONLY);
}

// Fixture whose clock runs the G.8265.1 telecom profile, which gives new streams a PTSF mask set
// of their own.
class PtpStreamTelecomClock : public kvt_TestPtpClockFixture {
    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override { cc.profile = KVT_PTP_PROFILE_G8265_1; }
};

TEST_F(PtpStreamTelecomClock, PtsfMasksOfTheG8265p1Profile)
{
    kvt_PtpPortCreateS pc = kvt_TestPortRecord(1);
    pc.unicastNegotiation.enabled = KVT_TRUE;
    const kvt_PtpPortHandleT ph = portCreate(pc);
    kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph);
    sc.unicast = KVT_TRUE;
    // Together with unicast this turns on the timing-related masks, the value called t below. The
    // multicast stream at the end has t = 0.
    sc.monitorTiming = KVT_TRUE;
    sc.logAnnounceInterval = 0;
    sc.logSyncInterval = -4;
    sc.logMinDelayReqInterval = -4;
    kvt_PtpStreamHandleT h = 0xFFFFFFFFu;
    ASSERT_EQ(kvt_PtpStreamCreate(&sc, &h), KVT_OK);
    // Expected mask per flag. The two peer-delay flags are 0 because the port measures end to end,
    // and QL_TOO_LOW is 0 as well; a mask of 1 is expected for the remaining ones.
    struct Bit {
        kvt_PtsfFlagE flag;
        uint32_t mask;
    };
    /* End-to-end port, unicast with monitorTiming: t = 1. */
    const Bit bits[] = {{KVT_PTSF_CONTRACT, 1},
                        {KVT_PTSF_NO_ACTIVE_CONTRACT_ANNOUNCE, 1},
                        {KVT_PTSF_NO_ACTIVE_CONTRACT_SYNC, 1},
                        {KVT_PTSF_TIMEOUT, 1},
                        {KVT_PTSF_LOSS_ANNOUNCE, 1},
                        {KVT_PTSF_LOSS_SYNC, 1},
                        {KVT_PTSF_LOSS_DELAY_RESP, 1},
                        {KVT_PTSF_NO_ACTIVE_CONTRACT_DELAY_RESP, 1},
                        {KVT_PTSF_NO_ACTIVE_CONTRACT_PEER_DELAY_RESP, 0},
                        {KVT_PTSF_LOSS_PDELAY_RESP, 0},
                        {KVT_PTSF_MAIN, 1},
                        {KVT_PTSF_USER, 1},
                        {KVT_PTSF_QL_TOO_LOW, 0}};
    for (const Bit &b : bits)
        EXPECT_EQ(kvt_PtsfMaskGet(h, b.flag), b.mask) << kvt_PtsfFlagToStr(b.flag);

    /* A multicast stream: t = 0. */
    const kvt_PtpStreamHandleT m = streamCreate(kvt_TestStreamRecord(ph, 2));
    // Loss of sync depends on t and drops to 0, whereas loss of announce stays masked for a
    // multicast stream too.
    EXPECT_EQ(kvt_PtsfMaskGet(m, KVT_PTSF_LOSS_SYNC), 0u);
    EXPECT_EQ(kvt_PtsfMaskGet(m, KVT_PTSF_LOSS_ANNOUNCE), 1u);
}

/* ---- Threads -------------------------------------------------------------------------------------------- */

TEST_F(PtpStream, CreatesDeletesAndTimersInSeveralThreads)
{
    // Reset and bound before any thread exists, so the timer work is in place when the first timer
    // starts.
    kvt_TestTimerWork::instance().reset();
    kvt_TestTimerWork::bind();
    const kvt_PtpPortHandleT p0 = portCreate(kvt_TestPortRecord(1));
    const kvt_PtpPortHandleT p1 = portCreate(kvt_TestPortRecord(2));
    // Both makers count into the same variables, hence the atomics.
    std::atomic<uint32_t> created{0}, refused{0};
    std::atomic<bool> stop{false};

    /* Makes streams with running timers and deletes them again. */
    auto maker = [&](kvt_PtpPortHandleT ph) {
        for (int i = 0; i < 60; ++i) {
            kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph, static_cast<uint8_t>(i + 1));
            sc.unicast = KVT_TRUE;
            // A log interval of -5 means 2^-5 s = 31.25 ms, much longer than the 3 ms pause below,
            // so streams are normally deleted while this timer is still pending.
            sc.logSyncInterval = -5;
            kvt_PtpStreamHandleT h = 0;
            if (kvt_PtpStreamCreate(&sc, &h) != KVT_OK) {
                ++refused;
                continue;
            }
            ++created;
            kvt_PtpStreamS *s = nullptr;
            // The stream may have been deleted since the create returned, so it is looked up again
            // by handle. On success the clock mutex is held, which keeps the pointer valid while
            // the timers are started, and it has to be given back; on failure there is nothing to
            // release.
            if (kvt_PtpStreamLockByHandle(h, &s) == KVT_OK) {
                kvt_PtpStreamTimerStart(s, SYNC_INTERVAL_TIMER);
                kvt_PtpStreamTimerStart(s, ONE_SEC_TIMER);
                kvt_PtpClockMutexGive(s->port->clock, KVT_OK);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            kvt_PtpStreamDelete(h, nullptr); /* may already be gone: the deleter races */
        }
    };
    /* Deletes whatever it finds and changes a table meanwhile. */
    auto deleter = [&] {
        kvt_PtpAcceptableMasterS am;
        kvt_PtpAcceptableMasterStructInit(&am);
        am.portAddress = kvt_TestIpv4(192, 168, 0, 1);
        while (!stop.load()) {
            // Two makers with one stream each keep the handles low, so scanning 0 to 7 is enough
            // to hit them. Most of these deletes meet an empty handle, which is not an error.
            for (kvt_PtpStreamHandleT h = 0; h < 8; ++h) {
                kvt_PtpStreamDeleteS del;
                kvt_PtpStreamDeleteStructInit(&del);
                kvt_PtpStreamDelete(h, &del);
            }
            // Adding and removing a table entry on the first port makes other port data change
            // while streams come and go there.
            kvt_PtpAcceptableMasterAdd(p0, &am);
            kvt_PtpAcceptableMasterDel(p0, &am.portAddress);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // The capture redirects stdout for the whole process, so it starts before the threads and ends
    // after the last join. The text is thrown away.
    CaptureStdout();
    std::thread a(maker, p0), b(maker, p1), c(deleter);
    a.join();
    b.join();
    // The deleter is stopped after both makers have finished, so it competes with them up to their
    // last stream.
    stop = true;
    c.join();
    GetCapturedStdout();

    // Two makers with 60 rounds each give 120, and each round counts exactly once, as created or
    // as refused.
    EXPECT_EQ(created.load() + refused.load(), 120u);
    EXPECT_GT(created.load(), 0u);
    // Each created stream is deleted by its maker or by the deleter, whichever comes first, so the
    // node count, the port counters and the list must all be back to empty. A double delete that
    // counted twice would show up here.
    EXPECT_EQ(registeredStreams(), 0u);
    EXPECT_EQ(port(p0)->streamCount, 0u);
    EXPECT_EQ(port(p1)->streamCount, 0u);
    EXPECT_EQ(kvt_DListIsEmpty(&port(p0)->streamList), KVT_TRUE);
}

} // namespace
