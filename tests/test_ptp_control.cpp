/* Local control commands: a parent chosen by the application from the
 * best-master update reaches the clock task and moves the streams (received
 * on a port, external, the local clock); the SET_PARENT_DATA refusals; clock
 * parameters and stream keep-alive through the task; messages the task
 * cannot use; posting failures; the clock time from a date string through
 * the hardware-command stand-in; intervals from rates; the path trace list
 * update; the deprecated stubs. */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvt_Error.h"
#include "kvt_OsMsgQ.h"
#include "kvt_OsShutdown.h"
#include "kvt_PtpAnnc.h"
#include "kvt_PtpBmc.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpClockSettings.h"
#include "kvt_PtpClockDs.h"
#include "kvt_PtpClockTask.h"
#include "kvt_PtpControl.h"
#include "kvt_PtpFmt.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpRx.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpUtil.h"
#include "kvt_TestLogFile.h"
#include "kvt_TestPtpPort.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

// Exercises the local control commands of a PTP clock along two routes. Some tests call the public
// senders, whose records travel over the clock's message queue to the clock task, and then wait
// for the result. Others build a record themselves and run the handler on the test thread, so the
// effect is in place on return. The fixture starts a clock with one port and two streams, and
// feeds it Announce messages that make MASTER a usable parent. Callbacks copy what the clock
// reports into one shared log with its own mutex, while clock state is read under the clock mutex.
const kvt_PtpPortIdentityS MASTER = {{0xAA, 0xBB, 0xCC, 0xFF, 0xFE, 0x00, 0x00, 0x01}, 1};
// Differs from the clock identity inside MASTER, so a test can tell the grandmaster from the port
// that sent the Announce.
const uint8_t GM[8] = {0x10, 0x20, 0x30, 0xFF, 0xFE, 0x40, 0x50, 0x60};
// The external identities are kept out of the Announce messages built here, so a lookup among the
// heard masters finds no record for them.
const uint8_t EXT_GM[8] = {0x70, 0x71, 0x72, 0xFF, 0xFE, 0x73, 0x74, 0x75};
const kvt_PtpPortIdentityS EXT_PARENT = {{0x60, 0x61, 0x62, 0xFF, 0xFE, 0x63, 0x64, 0x65}, 3};

/* ---- What the application sees ------------------------------------------------------------------ */

struct AppLog {
    // Guards all the vectors below. The callbacks run on whichever thread raises the event: the
    // clock task for posted commands, the test thread for direct calls.
    std::mutex lock;
    std::vector<uint32_t> ids;
    std::vector<kvt_PtpBmcaCandidateS> candidates; /* of the last event 9 */
    std::vector<kvt_PtpParentDS> parents;          /* event 14 */
    std::vector<kvt_TimeStampS> timeSets;          /* CLOCK_TIME_SET commands */

    // Takes the mutex itself, and std::mutex is not recursive, so a caller that still holds
    // app.lock would block here. Tests close the scope of their guard first.
    void clear()
    {
        std::lock_guard<std::mutex> l(lock);
        ids.clear();
        candidates.clear();
        parents.clear();
        timeSets.clear();
    }
};
AppLog app;

// The type behind data depends on id, so each branch casts to its own record. The contents are
// copied out under the lock, and no pointer into the event record is kept.
void appEvent(kvt_PtpEventE id, void *data)
{
    std::lock_guard<std::mutex> l(app.lock);
    app.ids.push_back(id);
    if (id == KVT_PTP_EVENT_BMCA_UPDATE) {
        const auto *r = static_cast<const kvt_PtpEventBmcaUpdateS *>(data);
        // assign replaces the earlier list, so a test sees the candidates of the latest update and
        // not a running total.
        app.candidates.assign(r->candidateArray, r->candidateArray + r->numCandidates);
    } else if (id == KVT_PTP_EVENT_PARENT_DS) {
        const auto *r = static_cast<const kvt_PtpEventParentDsS *>(data);
        app.parents.push_back(r->parentDS);
    }
}

// Answers KVT_OK to every command, so the code under test sees hardware that accepts everything.
// The one command whose data is kept is the time set.
kvt_StatusE appHwCmd(kvt_PtpHwCmdE command, void *data)
{
    if (command == KVT_PTP_HW_CMD_CLOCK_TIME_SET) {
        std::lock_guard<std::mutex> l(app.lock);
        app.timeSets.push_back(static_cast<const kvt_PtpHwCmdTimeSetS *>(data)->time);
    }
    return KVT_OK;
}

bool has(const std::string &text, const std::string &needle)
{
    return text.find(needle) != std::string::npos;
}

// Builds the Announce as it appears on the wire: a zeroed buffer of the full Announce length, the
// packed header at the start and the packed body right behind it. Apart from clockClass, the
// grandmaster fields carry the values of masterParent(). With class 6 a parent taken from this
// message therefore compares equal under sameParent().
Bytes announceWire(const kvt_PtpPortIdentityS &source, uint16_t seq, uint8_t clockClass)
{
    Bytes b(KVT_PTP_V2_ANNC_LEN, 0);
    kvt_PtpV2MsgHeaderS h{};
    h.messageType = KVT_PTP_V2_MSG_ANNOUNCE;
    h.versionPTP = 2;
    h.messageLength = KVT_PTP_V2_ANNC_LEN;
    h.flagField = KVT_PTP_FLAG_UTC_OFFSET_VALID | KVT_PTP_FLAG_PTP_TIMESCALE;
    h.sourcePortIdentity = source;
    h.sequenceId = seq;
    h.logMessageInterval = 1;
    // The header struct is in host form; packing writes the wire form into the buffer, and the
    // body follows at offset KVT_PTP_V2_HEADER_LEN.
    kvt_PtpV2MsgHeaderPack(&h, b.data());
    kvt_PtpV2MsgAnncS body{};
    body.currentUtcOffset = 37;
    body.grandmasterPriority1 = 100;
    body.grandmasterPriority2 = 128;
    body.grandmasterClockQuality = {clockClass, 0x21, 0x4E5D};
    memcpy(body.grandmasterIdentity, GM, 8);
    body.stepsRemoved = 0;
    body.timeSource = 0x20;
    kvt_PtpV2MsgAnncBodyPack(&body, b.data() + KVT_PTP_V2_HEADER_LEN);
    return b;
}

// Holds the same priorities, class and identities as the comparison data in
// ExternalParentMakesTheStreamsMasters. That test converts one form into the other and compares,
// so a change here has to be made there too.
kvt_PtpParentDS externalParent()
{
    kvt_PtpParentDS p{};
    p.parentPortIdentity = EXT_PARENT;
    p.observedParentOffsetScaledLogVariance = 0xFFFF;
    p.observedParentClockPhaseChangeRate = 0x7FFFFFFF;
    memcpy(p.grandmasterIdentity, EXT_GM, 8);
    p.grandmasterClockQuality = {6, 0x21, 0x4E5D};
    p.grandmasterPriority1 = 100;
    p.grandmasterPriority2 = 110;
    return p;
}

// Compares the parent port, the grandmaster identity, the clock class and both priorities.
// Accuracy, variance and the observed parent statistics are left out, so a test that depends on
// those has to check them itself.
bool sameParent(const kvt_PtpParentDS &a, const kvt_PtpParentDS &b)
{
    return kvt_PtpPortIdentityEqual(&a.parentPortIdentity, &b.parentPortIdentity) == KVT_TRUE &&
           memcmp(a.grandmasterIdentity, b.grandmasterIdentity, 8) == 0 &&
           a.grandmasterClockQuality.clockClass == b.grandmasterClockQuality.clockClass &&
           a.grandmasterPriority1 == b.grandmasterPriority1 && a.grandmasterPriority2 == b.grandmasterPriority2;
}

// Accepts both states, because a stream on its way to master can rest in PRE_MASTER and no timer
// runs here to carry it on to MASTER.
bool masterSide(uint32_t state)
{
    return state == KVT_PTP_STREAM_STATE_PRE_MASTER || state == KVT_PTP_STREAM_STATE_MASTER;
}

// Accepts UNCALIBRATED as well, since a stream that has just picked its master passes through it
// before SLAVE and no Sync traffic arrives in these tests.
bool slaveSide(uint32_t state)
{
    return state == KVT_PTP_STREAM_STATE_UNCALIBRATED || state == KVT_PTP_STREAM_STATE_SLAVE;
}

/* ---- Fixture: clock 0 with its task, one port and two streams ------------------------------------
 * Stream a hears Announce messages from MASTER; stream b hears nothing.
 * No signal task runs, so no timer moves a stream by itself. */
class PtpControl : public kvt_TestPtpClockFixture {
protected:
    // Trace output goes to this file from SetUp until TearDown closes it, so the member has to
    // outlive the clock that writes to it.
    kvt_TestLogFile log;
    kvt_PtpPortS *p = nullptr;
    // The port and stream pointers are borrowed from the node, not owned. A test that deletes a
    // stream must clear its pointer, as ClockParametersThroughTheTask does.
    kvt_PtpStreamS *a = nullptr;
    kvt_PtpStreamS *b = nullptr;
    // Incremented before use, so the first Announce carries 1 and repeated calls of masterHeard()
    // keep counting up instead of sending a sequenceId twice.
    uint16_t seq = 0;

    // Puts the recording callbacks into the clock's create record. Class 248 lets the clock follow
    // a parent; SetParentDataCases switches to 6, where the same commands give the clock its own
    // parent.
    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override
    {
        cc.eventCallback = appEvent;
        cc.hwCmdFn = appHwCmd;
        cc.defaultDS.clockQuality.clockClass = 248; /* may be a slave */
    }

    void SetUp() override
    {
        app.clear();
        // Tracing is started before the base fixture brings up the clock, so that messages from
        // the bring-up already have a destination.
        ASSERT_EQ(kvt_TraceInit(log.file()), KVT_OK);
        kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP_STATE, 1);
        kvt_TestTraceBufferText();
        kvt_TestPtpClockFixture::SetUp();
        // An ASSERT or skip inside the base SetUp returns from that function alone. Without this
        // test the code below would go on with a clock that may not exist.
        if (HasFatalFailure() || IsSkipped())
            return;
        const kvt_PtpPortHandleT ph = portCreate(kvt_TestPortRecord(1));
        p = port(ph);
        ASSERT_NE(p, nullptr);
        a = stream(streamCreate(kvt_TestStreamRecord(ph, 1)));
        b = stream(streamCreate(kvt_TestStreamRecord(ph, 2)));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // The clock task is already running, so the state changes below are made under the clock
        // mutex, which stays held until SetUp ends.
        Lock l(clock);
        kvt_PtpV2PortFaultCleared(p);
        // The port fault is cleared first; then both streams step through IDLE to LISTENING,
        // giving the tests a common starting state that is neither master nor slave.
        for (kvt_PtpStreamS *s : {a, b}) {
            kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_IDLE, s, "TEST");
            kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_LISTENING, s, "TEST");
        }
    }

    void TearDown() override
    {
        kvt_TestPtpClockFixture::TearDown();
        // This flag is global to the process. If it stayed set, the next test would run as if the
        // system were shutting down and would miss the second posting report.
        osShutdownInProgress = 0;
        // The trace levels and the trace file are dealt with after the base TearDown, so that
        // taking down the clock can still trace.
        kvt_TraceBufferLevelSetAll(0);
        log.openGate();
        kvt_TraceClose(log.file());
    }

    uint16_t portNumber() const { return p->portDS.portIdentity.portNumber; }

    kvt_PtpPortIdentityS ownPort(uint16_t number) const
    {
        kvt_PtpPortIdentityS id{};
        memcpy(id.clockIdentity, clock->defaultDS.clockIdentity, 8);
        id.portNumber = number;
        return id;
    }

    /* Two Announce messages from MASTER on stream a, then a closed
     * qualification window: MASTER's record is qualified. */
    void masterHeard(uint8_t clockClass = 6)
    {
        // Held across both messages and the qualification, so the clock task cannot act on a
        // half-built foreign master record.
        Lock l(clock);
        for (int i = 0; i < 2; ++i) {
            const Bytes w = announceWire(MASTER, ++seq, clockClass);
            // The message is filled in as for a received packet but handed straight to the receive
            // handler. No queue is involved, so the record exists when the call returns.
            kvt_PtpTaskMsgS m{};
            m.type = KVT_PTP_TASK_MSG_RECV_PKT;
            m.streamHandle = a->handle;
            m.portHandle = p->handle;
            // The packet comes from the far end, so the addresses are swround: the address the
            // stream sends to is the source, and the port's own address is the destination.
            m.srcAddr = a->config.destAddr;
            m.destAddr = p->config.localAddr;
            memcpy(m.payload, w.data(), w.size());
            m.payloadLength = static_cast<uint16_t>(w.size());
            ASSERT_EQ(kvt_PtpTaskMsgRecvPkt(clock, &m), KVT_OK);
        }
        // Closes the qualification window by hand, because without a signal task no timer would do
        // it.
        ASSERT_EQ(kvt_PtpFmtEntryQualify(kvt_PtpFmtOfClock(clock), a), KVT_OK);
        // Looks the record up by the parent data set that the tests send later. A failure here
        // ends this helper but not the test that called it.
        ASSERT_NE(kvt_PtpPortFindStreamForParentDS(p, &masterParent()), nullptr) << "MASTER's record is qualified";
    }

    /* The parent data set of MASTER's Announce. */
    const kvt_PtpParentDS &masterParent()
    {
        // One static object is refilled on each call and returned by reference, so callers can
        // take its address for the senders. Two results refer to the same object; a test that
        // changes a field has to copy it first.
        static kvt_PtpParentDS pds;
        pds = kvt_PtpParentDS{};
        pds.parentPortIdentity = MASTER;
        pds.observedParentOffsetScaledLogVariance = 0xFFFF;
        pds.observedParentClockPhaseChangeRate = 0x7FFFFFFF;
        memcpy(pds.grandmasterIdentity, GM, 8);
        pds.grandmasterClockQuality = {6, 0x21, 0x4E5D};
        pds.grandmasterPriority1 = 100;
        pds.grandmasterPriority2 = 128;
        return pds;
    }

    /* The best-master update as the clock raises it; the candidates the
     * application receives. */
    std::vector<kvt_PtpBmcaCandidateS> bmcaUpdate()
    {
        {
            // The event reaches appEvent during this call, which takes app.lock while the clock
            // mutex is held. The inner scope gives the clock mutex back before app.lock is taken
            // below, so the two are not acquired in the opposite order.
            Lock l(clock);
            kvt_PtpEventClockBmcaUpdate(clock, 1);
        }
        std::lock_guard<std::mutex> l(app.lock);
        // No wait is needed: the update is raised on this thread and the callback has filled the
        // list by the time the call returns.
        return app.candidates;
    }

    /* Reads under the clock mutex. */
    template <class Fn>
    auto read(Fn fn)
    {
        // The mutex is held for the whole of fn, so several fields read in one lambda belong to
        // the same moment. The lambdas return a value, which rules out ASSERT macros inside them;
        // they use EXPECT, with an if where a later check depends on an earlier one.
        Lock l(clock);
        return fn();
    }

    bool waitFor(std::function<bool()> done)
    {
        // The mutex is taken afresh for each poll. Holding it over the whole wait would keep the
        // clock task from making the change being waited for.
        return kvt_TestWaitUntil([&] { return read(done); });
    }

    /* Runs one control record in the task's place (clock mutex held). */
    void run(const void *record, uint32_t length, kvt_PtpStreamS *stream = nullptr)
    {
        // Copies length bytes of the record, which may be fewer than a full record; the tests for
        // truncated messages rely on that. Without a stream the handle is
        // KVT_PTP_TASK_STREAM_NONE.
        kvt_PtpTaskMsgS m{};
        m.type = KVT_PTP_TASK_MSG_CONTROL_CMD;
        m.streamHandle = stream != nullptr ? stream->handle : KVT_PTP_TASK_STREAM_NONE;
        memcpy(m.payload, record, length);
        m.payloadLength = static_cast<uint16_t>(length);
        // Taken last, after the message is complete, and held while the handler runs. Results can
        // be read as soon as run() returns, without drain().
        Lock l(clock);
        handleLocalCtrlMessages(stream, &m);
    }

    // Goes around the public sender, so a record can name a clock that does not exist or carry
    // upper bits in rxPortNumber. The low 16 bits select the source: 0 is the local clock, 0xFFFF
    // an external parent and another value a port of the clock.
    void runSetParent(const kvt_PtpParentDS &pds, uint32_t rxPortNumber, uint32_t clockHandle = 0)
    {
        kvt_PtpLocalCtrlParentDataS rec{};
        rec.command = KVT_PTP_LOCAL_CTRL_SET_PARENT_DATA;
        rec.clockHandle = clockHandle;
        rec.rxPortNumber = rxPortNumber;
        rec.parentDS = pds;
        run(&rec, sizeof rec);
    }

    /* Waits until the clock task has handled everything posted so far. */
    void drain()
    {
        ASSERT_TRUE(kvt_TestWaitUntil([&] { return osMsgQNumMsgs(clock->msgQ) == 0; }));
        Lock l(clock); /* the last message's handler has given the mutex */
    }
};

/* ---- SET_PARENT_DATA end to end ----------------------------------------------------------------------- */

TEST_F(PtpControl, ParentOnAPortFromTheBestMasterUpdateMakesItsStreamSlave)
{
    masterHeard();
    const std::vector<kvt_PtpBmcaCandidateS> candidates = bmcaUpdate();
    // Stream a alone has heard a master, so there is one candidate; stream b contributes none.
    ASSERT_EQ(candidates.size(), 1u);
    const kvt_PtpBmcaCandidateS &best = candidates[0];
    EXPECT_EQ(best.streamHandle, a->handle);

    /* The application answers with the candidate and its receiving port. */
    kvt_PtpParentDS chosen{};
    // Turns the comparison data back into a parent data set, as an application has to do before it
    // can send its choice to the clock.
    ASSERT_EQ(kvt_PtpBmcCompareDataToParentDs(&best.compareData, &chosen), KVT_OK);
    const kvt_PtpPortIdentityS rx = best.compareData.receiver;
    EXPECT_EQ(rx.portNumber, portNumber());
    // The call posts a record and returns. KVT_OK says that it was queued, not that the parent has
    // changed, hence the wait that follows.
    ASSERT_EQ(kvt_PtpClockParentDsSourceSet(0, &chosen, &rx), KVT_OK);

    ASSERT_TRUE(waitFor([&] { return clock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_STREAM; }));
    // One lock covers all these checks, so the source, the stream, the parent and the stream
    // states are seen as one consistent result.
    read([&] {
        EXPECT_EQ(clock->gmStream, a);
        EXPECT_EQ(clock->gmVirtualPort, nullptr);
        EXPECT_STREQ(clock->changeReason, "SET_PARENT_DATA");
        EXPECT_TRUE(sameParent(clock->parentDS, chosen));
        EXPECT_EQ(clock->clockState, KVT_PTP_CLOCK_STATE_S1);
        EXPECT_TRUE(slaveSide(a->state)) << a->state;
        // Stream b is on the same port but did not hear the chosen parent, so it must not become a
        // slave as well.
        EXPECT_FALSE(slaveSide(b->state)) << b->state;
        return 0;
    });
    {
        std::lock_guard<std::mutex> l(app.lock);
        // The handler holds the clock mutex while it works. Once waitFor() has seen the new source
        // under that mutex, the event has been logged too.
        ASSERT_FALSE(app.parents.empty());
        EXPECT_TRUE(sameParent(app.parents.back(), chosen)) << "event 14 carries the new parent";
    }

    /* Back to the local clock: every stream goes master. */
    ASSERT_EQ(kvt_PtpClockParentDsSourceSet(0, nullptr, nullptr), KVT_OK);
    // A null parent and a null receiving port ask for the clock's own data; the parent's
    // grandmaster identity then equals the clock's own identity.
    ASSERT_TRUE(waitFor([&] { return clock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_CLOCK; }));
    read([&] {
        EXPECT_EQ(clock->gmStream, nullptr);
        EXPECT_EQ(clock->clockState, KVT_PTP_CLOCK_STATE_M2);
        EXPECT_EQ(memcmp(clock->parentDS.grandmasterIdentity, clock->defaultDS.clockIdentity, 8), 0);
        EXPECT_TRUE(masterSide(a->state)) << a->state;
        EXPECT_TRUE(masterSide(b->state)) << b->state;
        return 0;
    });
}

TEST_F(PtpControl, ParentFoundClockWideWithoutAReceivingPort)
{
    masterHeard();
    {
        Lock l(clock);
        // With no receiving port given, the clock has to search the streams of all its ports for
        // the parent. This setting turns that search on.
        clock->config.parentDsClockWide = KVT_TRUE;
    }
    ASSERT_EQ(kvt_PtpClockParentDsSourceSet(0, &masterParent(), nullptr), KVT_OK);
    ASSERT_TRUE(waitFor([&] { return clock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_STREAM; }));
    read([&] {
        EXPECT_EQ(clock->gmStream, a);
        EXPECT_TRUE(slaveSide(a->state)) << a->state;
        return 0;
    });
}

TEST_F(PtpControl, ExternalParentMakesTheStreamsMasters)
{
    // These fields convert to the parent data set that externalParent() describes, and the
    // comparison below depends on it. For example, clockClass 6 and priorities 100 and 110 appear
    // in both.
    kvt_PtpBmcCompareDataS ext{};
    ext.grandmasterPriority1 = 100;
    ext.grandmasterPriority2 = 110;
    memcpy(ext.grandmasterIdentity, EXT_GM, 8);
    ext.clockClass = 6;
    ext.clockAccuracy = 0x21;
    ext.offsetScaledLogVariance = 0x4E5D;
    ext.stepsRemoved = 1;
    ext.currentUtcOffset = 37;
    ext.currentUtcOffsetValid = 1;
    ext.ptpTimescale = 1;
    ext.timeSource = 0x20;
    ext.sender = EXT_PARENT;
    ASSERT_EQ(kvt_PtpClockExternalParentDsSet(0, &ext), KVT_OK);

    ASSERT_TRUE(waitFor([&] { return clock->gmSource == KVT_PTP_GM_SOURCE_EXTERNAL; }));
    read([&] {
        // The parent is not reached through a stream, so there is no grandmaster stream and no
        // slave. The clock state is still S1, as with a received parent, because the clock follows
        // another grandmaster.
        EXPECT_EQ(clock->gmStream, nullptr);
        EXPECT_EQ(clock->clockState, KVT_PTP_CLOCK_STATE_S1);
        EXPECT_TRUE(sameParent(clock->parentDS, externalParent()));
        EXPECT_TRUE(masterSide(a->state)) << a->state;
        EXPECT_TRUE(masterSide(b->state)) << b->state;
        return 0;
    });
}

/* ---- SET_PARENT_DATA cases, run in the task's place --------------------------------------------------- */

TEST_F(PtpControl, SetParentDataCases)
{
    // One qualified MASTER record serves all the cases; the loop resets the parent state of the
    // clock but not the records it has heard.
    masterHeard();
    kvt_PtpParentDS badExt = externalParent();
    badExt.parentPortIdentity.portNumber = 0xFFFF; /* refused by the parent data set check */
    kvt_PtpParentDS unknownOnPort = externalParent(); /* nobody on the port sends it */

    // One command and its expected outcome. When changes is false, source and ownParent are not
    // looked at, so their values in such a row carry no meaning.
    struct Case {
        const char *what;
        // Written to the clock before the case runs: 248 lets it follow a parent, 6 makes it
        // master-only.
        uint8_t clockClass;
        kvt_PtpParentDS pds;
        // The real port number is not known when the table is built, so 1000 in the low 16 bits
        // marks the place for it. 0, 7 and 0xFFFF are sent as they stand.
        uint32_t rxPortNumber; /* 1000: the fixture's port */
        bool changes;
        kvt_PtpGmSourceE source; /* when it changes */
        bool ownParent;          /* the installed parent is the clock's own */
        const char *trace;       /* "" for none */
    };
    // The rows cover the port, external and local sources, each accepted; the refusals of the
    // first two; and the two replies of a master-only clock. The badExt row with class 6 shows
    // that such a clock installs its own parent, so the bad data set is not refused there.
    const Case cases[] = {
        {"received on the port", 248, masterParent(), 1000, true, KVT_PTP_GM_SOURCE_LOCAL_STREAM, false, ""},
        {"upper bits of rxPortNumber ignored", 248, masterParent(), 0x50000 + 1000, true,
         KVT_PTP_GM_SOURCE_LOCAL_STREAM, false, ""},
        {"port that does not exist", 248, masterParent(), 7, false, 0, false,
         "SetClockParentDS: rxPortNumber (7) no longer exists."},
        {"nobody on the port sends it", 248, unknownOnPort, 1000, false, 0, false,
         "does not match receiving Stream (-1)"},
        {"master-only clock on a port: own parent, source kept", 6, masterParent(), 1000, true,
         KVT_PTP_GM_SOURCE_LOCAL_CLOCK, true, ""},
        {"external", 248, externalParent(), 0xFFFF, true, KVT_PTP_GM_SOURCE_EXTERNAL, false, ""},
        {"external refused by the check", 248, badExt, 0xFFFF, false, 0, false, "parentPortIdentity.port ALL-ONES"},
        {"external on a master-only clock: own parent", 6, badExt, 0xFFFF, true, KVT_PTP_GM_SOURCE_EXTERNAL, true,
         ""},
        {"local clock", 248, externalParent(), 0, true, KVT_PTP_GM_SOURCE_LOCAL_CLOCK, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kvt_PtpParentDS before{};
        read([&] {
            // The class goes into both the live data set and the configuration, so the two agree
            // whichever one the handler consults.
            clock->defaultDS.clockQuality.clockClass = c.clockClass;
            clock->config.defaultDS.clockQuality.clockClass = c.clockClass;
            // The cases share one clock. Source, stream, reason and parent go back to the local
            // clock here, so that a result cannot be left over from the case before.
            clock->gmSource = KVT_PTP_GM_SOURCE_LOCAL_CLOCK;
            clock->gmStream = nullptr;
            clock->changeReason = nullptr;
            kvt_PtpClockLocalParentDataInit(&clock->defaultDS, &clock->parentDS);
            clock->parentDS.grandmasterPriority2 = 3; /* marks the set in place before the case */
            before = clock->parentDS;
            return 0;
        });
        kvt_TestTraceBufferText();
        // Replaces the marker and keeps the upper bits. With port number 1, 1000 becomes 1 and
        // 0x50000 + 1000 becomes 0x50001, which must select the same port.
        const uint32_t rx = (c.rxPortNumber & 0xFFFF) == 1000 ? ((c.rxPortNumber & ~0xFFFFu) | portNumber())
                                                               : c.rxPortNumber;
        runSetParent(c.pds, rx);
        const std::string text = kvt_TestTraceBufferText();
        read([&] {
            // Expected for the refused cases too: the reason is noted even when no new parent is
            // installed.
            EXPECT_STREQ(clock->changeReason, "SET_PARENT_DATA");
            if (!c.changes) {
                EXPECT_EQ(clock->gmSource, KVT_PTP_GM_SOURCE_LOCAL_CLOCK);
                // The marker priority 3 is in before, so the check also fails if the handler
                // writes the clock's own parent afresh instead of leaving the data set alone.
                EXPECT_TRUE(sameParent(clock->parentDS, before)) << "nothing installed";
            } else {
                EXPECT_EQ(clock->gmSource, c.source);
                kvt_PtpParentDS own{};
                kvt_PtpClockLocalParentDataInit(&clock->defaultDS, &own);
                // For the local clock with class 248 the data set sent is installed as given, even
                // though it names an external parent. The clock's own set replaces it in the two
                // class 6 rows.
                EXPECT_TRUE(sameParent(clock->parentDS, c.ownParent ? own : c.pds));
                EXPECT_EQ(clock->gmStream, c.source == KVT_PTP_GM_SOURCE_LOCAL_STREAM ? a : nullptr);
            }
            return 0;
        });
        if (c.trace[0] != '\0') {
            EXPECT_TRUE(has(text, c.trace)) << text;
        }
    }
}

TEST_F(PtpControl, LocalParentThroughAVirtualPort)
{
    kvt_PtpVirtualPortCreateS vp{};
    kvt_PtpVirtualPortCreateStructInit(&vp);
    vp.clockQuality = {6, 0x21, 0x4E5D};
    // Starts from a handle that is out of range for a port, so the lookup below gives the new port
    // only if the create call has written the handle.
    kvt_PtpPortHandleT vh = 9;
    ASSERT_EQ(kvt_PtpVirtualPortCreate(&vp, &vh), KVT_OK);
    kvt_PtpPortS *vport = kvt_PtpNodePortGet(vh);
    ASSERT_NE(vport, nullptr);
    read([&] {
        // rxPortNumber 0 says no more than that the parent is local. Which local source it is
        // follows from the receiver in localCompare: the virtual port if it names one, otherwise
        // the clock itself.
        clock->localCompare.receiver = vport->portDS.portIdentity;
        return 0;
    });
    runSetParent(externalParent(), 0);
    read([&] {
        EXPECT_EQ(clock->gmSource, KVT_PTP_GM_SOURCE_LOCAL_VIRTUAL_PORT);
        EXPECT_EQ(clock->gmVirtualPort, vport);
        EXPECT_EQ(clock->gmStream, nullptr);
        return 0;
    });

    /* A receiving portNumber that names no port, or a port that is not
     * virtual: the local clock. */
    for (uint16_t number : {uint16_t{77}, portNumber()}) {
        SCOPED_TRACE(number);
        // Puts the virtual port back as the source before each round, so that the handler has to
        // change it and clear gmVirtualPort. 77 names no port; the fixture's port exists but is
        // not virtual.
        read([&] {
            clock->localCompare.receiver.portNumber = number;
            clock->gmSource = KVT_PTP_GM_SOURCE_LOCAL_VIRTUAL_PORT;
            clock->gmVirtualPort = vport;
            return 0;
        });
        runSetParent(externalParent(), 0);
        read([&] {
            EXPECT_EQ(clock->gmSource, KVT_PTP_GM_SOURCE_LOCAL_CLOCK);
            EXPECT_EQ(clock->gmVirtualPort, nullptr);
            return 0;
        });
    }
}

TEST_F(PtpControl, DeletedPortChangesNothingThroughTheTask)
{
    masterHeard();
    const kvt_PtpPortHandleT gone = portCreate(kvt_TestPortRecord(2));
    ASSERT_NE(port(gone), nullptr);
    // Read before the delete, because the port object must not be used afterwards.
    const uint16_t number = port(gone)->portDS.portIdentity.portNumber;
    ASSERT_NE(number, portNumber());
    ASSERT_EQ(kvt_PtpPortDelete(gone, nullptr), KVT_OK);
    // The sender does not check that the port exists, so it reports KVT_OK. The task finds out
    // when it handles the record, and traces it.
    ASSERT_EQ(sendLocalControlMessage(0, &masterParent(), number), KVT_OK);
    drain();
    read([&] {
        EXPECT_EQ(clock->gmSource, KVT_PTP_GM_SOURCE_LOCAL_CLOCK);
        return 0;
    });
    EXPECT_TRUE(has(kvt_TestTraceBufferText(), "SetClockParentDS: rxPortNumber (" + std::to_string(number) +
                                           ") no longer exists."));
}

TEST_F(PtpControl, UnknownClockInTheRecordStops)
{
    kvt_TestTraceBufferText();
    // The last argument names clock 3, which does not exist, while the message itself is run for
    // clock 0.
    runSetParent(masterParent(), 0, 3);
    const std::string out = kvt_TestTraceBufferText();
    EXPECT_TRUE(has(out, "handleLocalCtrlMessages: kvt_PtpClockDataGet() failed with error = 2002")) << out;
    read([&] {
        // Stays null, unlike in the refused cases of SetParentDataCases: the handler gives up at
        // the clock lookup, before it notes a reason.
        EXPECT_EQ(clock->changeReason, nullptr);
        return 0;
    });
}

TEST_F(PtpControl, PathTraceFollowsTheParent)
{
    read([&] {
        // Switched on before MASTER is heard, so that it is in force for the whole sequence of
        // parents below.
        clock->config.pathTraceEnabled = KVT_TRUE;
        return 0;
    });
    masterHeard();
    /* MASTER's record keeps a path trace of two identities. */
    const kvt_PtpClockIdentityT trail[2] = {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}};
    read([&] {
        // The length 16 is two identities of 8 bytes. The trail is attached to MASTER's record on
        // stream a, from where the command has to copy it to the clock.
        EXPECT_EQ(kvt_PtpFmtPathTraceUpdate(kvt_PtpFmtOfClock(clock), &MASTER, a, trail[0], 16, 16), KVT_OK);
        return 0;
    });
    runSetParent(masterParent(), portNumber());
    read([&] {
        EXPECT_EQ(clock->gmSource, KVT_PTP_GM_SOURCE_LOCAL_STREAM);
        EXPECT_EQ(clock->pathTraceList.count, 2);
        // EXPECT does not stop the lambda, so this guard keeps memcmp from reading past a list
        // that is shorter than expected.
        if (clock->pathTraceList.count == 2) {
            EXPECT_EQ(memcmp(clock->pathTraceList.entries, trail, sizeof trail), 0);
        }
        return 0;
    });

    /* External: the list kept for the external parent. */
    const kvt_PtpClockIdentityT extTrail[1] = {{0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28}};
    read([&] {
        // Fills the external list directly. Its single entry differs in length and contents from
        // MASTER's trail, so a list left over from the previous parent would show.
        EXPECT_EQ(kvt_PtpClockPathTraceListUpdate(&clock->extPathTraceList, 1, extTrail), KVT_OK);
        return 0;
    });
    runSetParent(externalParent(), 0xFFFF);
    read([&] {
        EXPECT_EQ(clock->gmSource, KVT_PTP_GM_SOURCE_EXTERNAL);
        EXPECT_EQ(clock->pathTraceList.count, 1);
        if (clock->pathTraceList.count == 1) {
            EXPECT_EQ(memcmp(clock->pathTraceList.entries, extTrail, sizeof extTrail), 0);
        }
        return 0;
    });

    /* Local: emptied. */
    runSetParent(externalParent(), 0);
    read([&] {
        EXPECT_EQ(clock->pathTraceList.count, 0);
        EXPECT_EQ(clock->pathTraceList.entries, nullptr);
        return 0;
    });
}

/* ---- SET_CLOCK_PARAM and keep-alive --------------------------------------------------------------------- */

TEST_F(PtpControl, ClockParametersThroughTheTask)
{
    /* A clock without streams executes them too. */
    for (kvt_PtpStreamS *s : {a, b}) {
        kvt_PtpStreamDeleteS del{};
        ASSERT_EQ(kvt_PtpStreamDelete(s->handle, &del), KVT_OK);
    }
    // The streams are gone, so the fixture's pointers are cleared to keep them from being used.
    a = b = nullptr;
    const uint8_t ingress = 7;
    const uint8_t egress = 165;
    // The parameter decides the width read through the pointer: one byte for the two classes, four
    // for the trigger. The variables have to match.
    const uint32_t trigger = 1;
    ASSERT_EQ(kvt_PtpClockParamSend(0, KVT_PTP_CLOCK_PARAM_INGRESS_CLOCK_CLASS, &ingress), KVT_OK);
    ASSERT_EQ(kvt_PtpClockParamSend(0, KVT_PTP_CLOCK_PARAM_EGRESS_CLOCK_CLASS, &egress), KVT_OK);
    ASSERT_EQ(kvt_PtpClockParamSend(0, KVT_PTP_CLOCK_PARAM_EGRESS_CLASS_UPDATE_TRIGGER, &trigger), KVT_OK);
    drain();
    read([&] {
        EXPECT_EQ(clock->config.ingressClockClass, 7);
        EXPECT_EQ(clock->config.egressClockClass, 165);
        EXPECT_EQ(clock->config.egressClassUpdateTrigger, 1u);
        EXPECT_STREQ(clock->changeReason, "SET_CLOCK_PARAM");
        return 0;
    });

    /* An unknown parameter posts nothing. */
    const int before = osMsgQNumMsgs(clock->msgQ);
    // Both bad calls are refused in the sender, before a record is queued, which the unchanged
    // message count shows.
    EXPECT_EQ(kvt_PtpClockParamSend(0, 3, &trigger), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpClockParamSend(0, KVT_PTP_CLOCK_PARAM_EGRESS_CLOCK_CLASS, nullptr), KVT_PARAMETER_INVALID);
    EXPECT_EQ(osMsgQNumMsgs(clock->msgQ), before);
}

TEST(PtpControlParam, PackAndSetByParameter)
{
    struct Case {
        // size is the number of bytes packed for the parameter; 0 marks an id that is not known,
        // for which Set must answer KVT_PARAMETER_INVALID.
        kvt_PtpClockParamE id;
        uint32_t size;
    };
    const Case cases[] = {{KVT_PTP_CLOCK_PARAM_INGRESS_CLOCK_CLASS, 1},
                          {KVT_PTP_CLOCK_PARAM_EGRESS_CLOCK_CLASS, 1},
                          {KVT_PTP_CLOCK_PARAM_EGRESS_CLASS_UPDATE_TRIGGER, 4},
                          {3, 0},
                          {0xFFFFFFFF, 0}};
    // A bare clock object is enough, since packing and setting touch its configuration and need
    // neither a task nor a queue.
    kvt_PtpClockS *clock = kvt_PtpClockAlloc();
    ASSERT_NE(clock, nullptr);
    // Four different bytes show how many are taken. On a little-endian host the first byte in
    // memory is 0x04, so a one-byte class becomes 0x04 and the trigger the full 0x01020304.
    const uint32_t value = 0x01020304;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        uint8_t buffer[8];
        // The buffer is longer than the largest parameter and filled with a marker, so
        // buffer[c.size], the first byte past the value, shows whether the pack ran on. For an
        // unknown id that is byte 0.
        memset(buffer, 0xEE, sizeof buffer);
        EXPECT_EQ(kvt_PtpClockParamPack(c.id, &value, buffer), c.size);
        EXPECT_EQ(memcmp(buffer, &value, c.size), 0);
        EXPECT_EQ(buffer[c.size], 0xEE) << "nothing written past the parameter";
        EXPECT_EQ(kvt_PtpClockParamSet(clock, c.id, &value), c.size != 0 ? KVT_OK : KVT_PARAMETER_INVALID);
    }
    EXPECT_EQ(clock->config.ingressClockClass, 0x04);
    EXPECT_EQ(clock->config.egressClockClass, 0x04);
    EXPECT_EQ(clock->config.egressClassUpdateTrigger, 0x01020304u);
    // The clock serves merely as a non-null destination here; the call returns 0 for the null
    // value.
    EXPECT_EQ(kvt_PtpClockParamPack(0, nullptr, clock), 0u);
    EXPECT_EQ(kvt_PtpClockParamPack(0, &value, nullptr), 0u);
    EXPECT_EQ(kvt_PtpClockParamSet(nullptr, 0, &value), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpClockParamSet(clock, 0, nullptr), KVT_INVALID_POINTER);
    kvt_PtpClockFree(clock);
}

TEST_F(PtpControl, StreamKeepAliveThroughTheTask)
{
    read([&] {
        // A countdown that is already running, with a value unlike both the default and the new
        // one, shows whether the command reloads it.
        a->keepAliveCountdown = 5;
        return 0;
    });
    ASSERT_EQ(kvt_PtpStreamCtrlValueSend(a->handle, 90), KVT_OK);
    drain();
    read([&] {
        EXPECT_EQ(a->config.keepAlive, 90u);
        EXPECT_EQ(a->keepAliveCountdown, 90u);
        EXPECT_EQ(b->config.keepAlive, KVT_PTP_STREAM_DEFAULT_KEEP_ALIVE);
        // Set to 5 again so that sending 90 a second time can be told apart: a reload would bring
        // it back to 90. No timer task runs to count it down in the meantime.
        a->keepAliveCountdown = 5;
        return 0;
    });
    /* The same value leaves the running countdown alone. */
    ASSERT_EQ(kvt_PtpStreamCtrlValueSend(a->handle, 90), KVT_OK);
    drain();
    read([&] {
        EXPECT_EQ(a->keepAliveCountdown, 5u);
        return 0;
    });
    EXPECT_EQ(kvt_PtpStreamCtrlValueSend(100, 90), KVT_PARAMETER_INVALID) << "no stream 100";
    EXPECT_EQ(kvt_PtpStreamCtrlValueSend(500, 90), KVT_PARAMETER_INVALID) << "out of range";
}

/* ---- Messages the task cannot use ------------------------------------------------------------------------ */

TEST_F(PtpControl, UnusableMessagesAreReportedAndChangeNothing)
{
    // The first word of a record is the command and the second its argument: 3 is keep-alive with
    // 90, 9 is no known command, and 2 is a clock parameter, which lacks its value word here.
    const uint32_t keepAlive[2] = {3, 90};
    const uint32_t unknown[2] = {9, 0};
    const uint32_t shortParam[2] = {2, 1};
    kvt_PtpLocalCtrlParentDataS shortParent{};
    shortParent.command = 1;
    shortParent.rxPortNumber = 0xFFFF;
    shortParent.parentDS = externalParent();
    struct Case {
        const char *what;
        const void *record;
        // Bytes actually passed on. Full records take 8 bytes for keep-alive, 12 for a clock
        // parameter and 68 for parent data, so 6, 8 and 60 are cut short, and 2 does not even hold
        // the command word.
        uint32_t length;
        bool withStream;
        const char *report;
    };
    const Case cases[] = {
        {"keep-alive without stream", keepAlive, 8, false, "handleLocalCtrlMessages(): NULL clock stream"},
        {"unknown command without stream", unknown, 8, false, "handleLocalCtrlMessages(): NULL clock stream"},
        {"unknown command", unknown, 8, true, "Unrecognised local control message"},
        {"no command word", unknown, 2, true, "Unrecognised local control message"},
        {"keep-alive cut short", keepAlive, 6, true, "local control message too short"},
        {"clock parameter cut short", shortParam, 8, false, "local control message too short"},
        {"parent data cut short", &shortParent, 60, false, "local control message too short"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        run(c.record, c.length, c.withStream ? a : nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(has(err, c.report)) << err;
        read([&] {
            EXPECT_EQ(a->config.keepAlive, KVT_PTP_STREAM_DEFAULT_KEEP_ALIVE);
            EXPECT_EQ(clock->gmSource, KVT_PTP_GM_SOURCE_LOCAL_CLOCK);
            // Also null after the shortened parent data, so the length is checked before the
            // handler notes a reason or touches the parent.
            EXPECT_EQ(clock->changeReason, nullptr);
            return 0;
        });
    }

    /* Through the task: a message for a stream that has gone is dropped. */
    ASSERT_EQ(kvt_PtpSendControlMsg(0, 120, keepAlive, sizeof keepAlive), KVT_OK);
    // Unlike kvt_PtpStreamCtrlValueSend(), the general sender accepts the unknown stream 120. The
    // task has to consume the message without its stream, and the queue must run empty.
    drain();
}

/* ---- Posting failures --------------------------------------------------------------------------------------- */

TEST_F(PtpControl, PostingFailuresAreReported)
{
    const uint8_t value = 7;
    struct Case {
        const char *what;
        uint32_t shutdown;
        // Whether sendLocalControlMessage() adds its own report to that of the general sender.
        // During a shutdown it keeps quiet, since a failed post is then to be expected.
        bool secondReport;
    };
    for (const Case &c : {Case{"running", 0, true}, Case{"shutting down", 1, false}}) {
        SCOPED_TRACE(c.what);
        osShutdownInProgress = c.shutdown;
        testing::internal::CaptureStderr();
        // Clock 1 does not exist, so the post fails in both rounds and the shutdown flag alone
        // makes the difference.
        EXPECT_EQ(sendLocalControlMessage(1, &masterParent(), 0), KVT_PARAMETER_INVALID) << "clock 1";
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(has(err, "Problem sending local control message")) << err;
        EXPECT_EQ(has(err, "sendLocalControlMessage() failed."), c.secondReport) << err;
    }
    osShutdownInProgress = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(kvt_PtpClockParamSend(1, KVT_PTP_CLOCK_PARAM_INGRESS_CLOCK_CLASS, &value), KVT_PARAMETER_INVALID);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(err, "Problem sending local control message")) << err;
    // The parameter sender shares the general report but has no second one of its own, even while
    // the system is running.
    EXPECT_FALSE(has(err, "sendLocalControlMessage() failed.")) << err;
    EXPECT_EQ(sendLocalControlMessage(0, nullptr, 0), KVT_INVALID_POINTER);

    /* No route to the task. */
    ASSERT_EQ(kvt_PtpNodeMutexTake(), KVT_OK);
    // Remembers the route so it can be put back. The swaps are made under the node mutex, because
    // other tasks look up the same entry.
    const OsMsgQIdT saved = kvt_PtpNodeClockMsgQGet(0);
    kvt_PtpNodeClockMsgQSet(0, nullptr);
    kvt_PtpNodeMutexGive(KVT_OK);
    testing::internal::CaptureStderr();
    const kvt_StatusE status = kvt_PtpStreamCtrlValueSend(a->handle, 30);
    err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(kvt_PtpNodeMutexTake(), KVT_OK);
    // The route is restored before the status is checked, so that a failed expectation does not
    // leave the clock without its queue.
    kvt_PtpNodeClockMsgQSet(0, saved);
    kvt_PtpNodeMutexGive(KVT_OK);
    EXPECT_EQ(status, KVT_MSGQ_INVALID);
    EXPECT_TRUE(has(err, "Problem sending local control message")) << err;
}

TEST_F(PtpControl, PostedRecordsHaveTheirLayout)
{
    /* The clock's control route leads to a queue of the test for a while. */
    OsMsgQIdT queue = osMsgQCreate(4, KVT_PTP_TASK_MSG_SIZE);
    ASSERT_NE(queue, nullptr);
    ASSERT_EQ(kvt_PtpNodeMutexTake(), KVT_OK);
    const OsMsgQIdT saved = kvt_PtpNodeClockMsgQGet(0);
    // Only the route used by the senders is changed; the clock task goes on reading its own queue,
    // so it cannot take these records before the test does.
    kvt_PtpNodeClockMsgQSet(0, queue);
    kvt_PtpNodeMutexGive(KVT_OK);
    const uint8_t egress = 165;
    // Port 5 need not exist: the sender copies the number into the record and leaves the check to
    // the handler.
    EXPECT_EQ(sendLocalControlMessage(0, &masterParent(), 5), KVT_OK);
    EXPECT_EQ(kvt_PtpClockParamSend(0, KVT_PTP_CLOCK_PARAM_EGRESS_CLOCK_CLASS, &egress), KVT_OK);
    EXPECT_EQ(kvt_PtpStreamCtrlValueSend(a->handle, 90), KVT_OK);
    // The queue keeps the order of posting: parent data, clock parameter, keep-alive. The posts
    // are complete when the senders return, so the receives need not wait.
    std::vector<kvt_PtpTaskMsgS> got(3);
    for (kvt_PtpTaskMsgS &m : got)
        EXPECT_GT(osMsgQReceive(queue, &m, sizeof m, OS_CANT_WAIT), 0);
    ASSERT_EQ(kvt_PtpNodeMutexTake(), KVT_OK);
    // Restored before the queue is deleted; otherwise a sender could still find the deleted queue
    // through the route.
    kvt_PtpNodeClockMsgQSet(0, saved);
    kvt_PtpNodeMutexGive(KVT_OK);
    osMsgQDelete(queue);

    for (const kvt_PtpTaskMsgS &m : got)
        EXPECT_EQ(m.type, KVT_PTP_TASK_MSG_CONTROL_CMD);
    /* SET_PARENT_DATA: 68 bytes for no stream. */
    EXPECT_EQ(got[0].payloadLength, 68);
    EXPECT_EQ(got[0].streamHandle, KVT_PTP_TASK_STREAM_NONE);
    kvt_PtpLocalCtrlParentDataS parent{};
    // Copied instead of cast, because the payload is a byte array with no promise of alignment for
    // the record.
    memcpy(&parent, got[0].payload, sizeof parent);
    EXPECT_EQ(parent.command, 1u);
    EXPECT_EQ(parent.clockHandle, 0u);
    EXPECT_EQ(parent.rxPortNumber, 5u);
    EXPECT_EQ(parent.reserved1, 0u);
    EXPECT_EQ(parent.reserved2, 0u);
    EXPECT_TRUE(sameParent(parent.parentDS, masterParent()));
    /* SET_CLOCK_PARAM: 12 bytes, the one byte of the parameter, zeros after it. */
    EXPECT_EQ(got[1].payloadLength, 12);
    EXPECT_EQ(got[1].streamHandle, KVT_PTP_TASK_STREAM_NONE);
    // Command 2 and parameter 1, the egress class. Its value follows at offset 8 and takes a whole
    // word, although one byte is significant.
    const uint32_t paramWords[2] = {2, 1};
    EXPECT_EQ(memcmp(got[1].payload, paramWords, 8), 0);
    const uint8_t value[4] = {165, 0, 0, 0};
    EXPECT_EQ(memcmp(got[1].payload + 8, value, 4), 0);
    /* Keep-alive: 8 bytes for the stream. */
    EXPECT_EQ(got[2].payloadLength, 8);
    EXPECT_EQ(got[2].streamHandle, a->handle);
    const uint32_t keepAliveWords[2] = {3, 90};
    EXPECT_EQ(memcmp(got[2].payload, keepAliveWords, 8), 0);
}

/* ---- Clock time from text ---------------------------------------------------------------------------------------- */

time_t utcOf(int y, int mo, int d, int h, int mi, int s)
{
    // struct tm counts years from 1900 and months from 0, so 2006-04 is stored as 106 and 3.
    // timegm() reads the fields as UTC whatever TZ says, which makes it a fit reference for the
    // code under test.
    struct tm cal{};
    cal.tm_year = y - 1900;
    cal.tm_mon = mo - 1;
    cal.tm_mday = d;
    cal.tm_hour = h;
    cal.tm_min = mi;
    cal.tm_sec = s;
    return timegm(&cal);
}

/* Runs with the host's time zone set to tz, then puts the old one back. */
class TimeZone {
public:
    // Copies the old value before setenv(), which may invalidate the pointer from getenv().
    // tzset() makes the C library take up the change.
    explicit TimeZone(const char *tz)
    {
        const char *old = getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    // Runs at the end of the scope, also when an ASSERT leaves the test early, so the changed zone
    // does not reach later tests.
    ~TimeZone()
    {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells a TZ that was unset from one that was set to an empty string; the first has to be
    // removed again, not set.
    bool had_ = false;
    std::string old_;
};

TEST_F(PtpControl, ClockTimeFromText)
{
    /* The text is UTC: a time zone with summer time on the host changes
     * nothing. */
    const TimeZone eastern("EST5EDT");
    const time_t base = utcOf(2006, 4, 28, 13, 4, 59);
    // A fixed number checks the helper itself: 13266 days of 86400 s plus 47099 s for 13:04:59
    // make 1146229499.
    ASSERT_EQ(base, 1146229499);
    struct Case {
        const char *what;
        kvt_BooleanE offsetValid;
        int16_t offset;
        uint16_t versionNumber;
        // Seconds the clock must be ahead of UTC. The data set offers 35, unlike the fallback 37,
        // so the result shows which was used: 1146229499 becomes 1146229534 with the valid offset
        // and 1146229536 with the fallback.
        int64_t added;
    };
    const Case cases[] = {
        {"offset not valid", KVT_FALSE, 35, 2, 37},
        {"offset valid", KVT_TRUE, 35, 2, 35},
        {"version 1 port", KVT_TRUE, 35, 1, 37},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        read([&] {
            clock->timePropertiesDS.currentUtcOffsetValid = c.offsetValid;
            clock->timePropertiesDS.currentUtcOffset = c.offset;
            p->portDS.versionNumber = c.versionNumber;
            return 0;
        });
        // Empties the log so that the size check below counts this case alone.
        app.clear();
        ASSERT_EQ(kvt_PtpClockTimeSetFromString(p->handle, "2006-04-28 13:04:59"), KVT_OK);
        // Taken after the call, because the call runs appHwCmd, which needs the same mutex.
        std::lock_guard<std::mutex> l(app.lock);
        ASSERT_EQ(app.timeSets.size(), 1u);
        EXPECT_EQ(app.timeSets[0].secondsField.lo, static_cast<uint32_t>(base + c.added));
        EXPECT_EQ(app.timeSets[0].secondsField.hi, 0u);
        EXPECT_EQ(app.timeSets[0].nanosecondsField, 0u);
    }

    app.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(kvt_PtpClockTimeSetFromString(p->handle, "2006-04-28 13:04"), KVT_PARAMETER_INVALID);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(err, "Invalid date/time format.\nUse format \"YYYY-MM-DD hh:mm:ss\"")) << err;
    EXPECT_TRUE(has(err, "Example: 2006-04-28 13:04:59")) << err;
    testing::internal::CaptureStderr();
    EXPECT_EQ(kvt_PtpClockTimeSetFromString(p->handle, ""), KVT_PARAMETER_INVALID);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kvt_PtpClockTimeSetFromString(p->handle, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpClockTimeSetFromString(3, "2006-04-28 13:04:59"), KVT_PARAMETER_INVALID) << "no port 3";
    EXPECT_EQ(kvt_PtpClockTimeSetFromString(9, "2006-04-28 13:04:59"), KVT_PARAMETER_INVALID) << "out of range";
    {
        std::lock_guard<std::mutex> l(app.lock);
        EXPECT_TRUE(app.timeSets.empty());
    }

    /* Texts that name no real date and time, and times before 1970, are
     * refused and set nothing. */
    for (const char *text : {"2026-13-40 10:00:00", "2026-00-10 10:00:00", "2026-02-29 10:00:00", "2026-04-31 10:00:00",
                             "2026-03-00 10:00:00", "2026-03-01 24:00:00", "2026-03-01 10:60:00",
                             "2026-03-01 10:00:60", "2026-03-01 -1:00:00", "1969-12-31 23:59:59"}) {
        SCOPED_TRACE(text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(kvt_PtpClockTimeSetFromString(p->handle, text), KVT_PARAMETER_INVALID);
        err = testing::internal::GetCapturedStderr();
        // These texts have the right shape, so they pass the format check and fail in the
        // conversion. A plain timegm() would roll 2026-02-29 over to 1 March, so the fields have
        // to be checked and not just converted.
        EXPECT_TRUE(has(err, "Cannot convert date/time")) << err;
    }
    {
        std::lock_guard<std::mutex> l(app.lock);
        EXPECT_TRUE(app.timeSets.empty());
    }
    /* A real 29 February, and 2026-03-01 12:00:00 UTC with the offset 37 s. */
    read([&] {
        // Undoes the last table case, which left a valid offset of 35 and a version 1 port.
        clock->timePropertiesDS.currentUtcOffsetValid = KVT_FALSE;
        p->portDS.versionNumber = 2;
        return 0;
    });
    ASSERT_EQ(kvt_PtpClockTimeSetFromString(p->handle, "2024-02-29 23:59:59"), KVT_OK);
    ASSERT_EQ(kvt_PtpClockTimeSetFromString(p->handle, "2026-03-01 12:00:00"), KVT_OK);
    {
        std::lock_guard<std::mutex> l(app.lock);
        ASSERT_EQ(app.timeSets.size(), 2u);
        EXPECT_EQ(app.timeSets[0].secondsField.lo, static_cast<uint32_t>(utcOf(2024, 2, 29, 23, 59, 59) + 37));
        // 2026-03-01 12:00:00 UTC is 1772366400, and the fallback offset adds 37.
        EXPECT_EQ(app.timeSets[1].secondsField.lo, 1772366437u);
    }
    app.clear();

    /* The port form writes the 48-bit seconds as given. */
    ASSERT_EQ(kvt_PtpPortClockTimeSet(p->handle, 0x89ABCDEF, 0x1234), KVT_OK);
    std::lock_guard<std::mutex> l(app.lock);
    ASSERT_EQ(app.timeSets.size(), 1u);
    // Neither an offset nor a time scale is applied here: the second argument becomes the low 32
    // bits and the third the upper 16.
    EXPECT_EQ(app.timeSets[0].secondsField.lo, 0x89ABCDEFu);
    EXPECT_EQ(app.timeSets[0].secondsField.hi, 0x1234u);
}

/* ---- Intervals from rates ------------------------------------------------------------------------------------------ */

TEST_F(PtpControl, RatesOutsideOneTo1024AreRefused)
{
    using SetFn = kvt_StatusE (*)(kvt_PtpStreamHandleT, int16_t);
    // low and high are the reports expected for a rate below 1 and above 1024, worded for the unit
    // the function takes.
    struct Setter {
        const char *name;
        SetFn fn;
        const char *low;
        const char *high;
    };
    const Setter setters[] = {
        {"sync s/pkt", kvt_PtpStreamSyncSecPerPktSet, "Seconds per packet must be >= 1",
         "Seconds per packet must be <= 1024"},
        {"sync pkt/s", kvt_PtpStreamSyncPktPerSecSet, "Packets per second must be >= 1 per sec",
         "Packets per second must be <= 1024 per sec"},
        {"delay s/pkt", kvt_PtpStreamDelayReqSecPerPktSet, "Seconds per packet must be >= 1",
         "Seconds per packet must be <= 1024"},
        {"delay pkt/s", kvt_PtpStreamDelayReqPktPerSecSet, "Packets per second must be >= 1 per sec",
         "Packets per second must be <= 1024 per sec"},
    };
    for (const Setter &s : setters) {
        SCOPED_TRACE(s.name);
        // 0 and 1025 lie directly outside the range. 2048 is a power of two, so it must fail for
        // its size, and -4 checks that a negative rate is not taken for a large one.
        for (int16_t rate : {int16_t{0}, int16_t{-4}, int16_t{2048}, int16_t{1025}}) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(s.fn(a->handle, rate), KVT_PARAMETER_INVALID) << rate;
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(has(err, rate < 1 ? s.low : s.high)) << err;
        }
        /* 1 and 1024 are accepted. */
        for (int16_t rate : {int16_t{1}, int16_t{1024}}) {
            testing::internal::CaptureStderr();
            const kvt_StatusE status = s.fn(a->handle, rate);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(has(err, s.low) || has(err, s.high)) << err;
            EXPECT_EQ(status, KVT_OK) << rate;
        }
    }
}

TEST_F(PtpControl, RatesSetTheStreamIntervals)
{
    using SetFn = kvt_StatusE (*)(kvt_PtpStreamHandleT, int16_t);
    struct Case {
        const char *what;
        SetFn fn;
        int16_t rate;
        bool sync;
        // The interval is the base-2 logarithm of the seconds between messages: 16 a second is
        // 1/16 s, or -4, while one every 4 s gives 2. Packets per second and seconds per packet
        // thus have opposite signs.
        int8_t interval;
    };
    const Case cases[] = {
        {"16 Sync a second", kvt_PtpStreamSyncPktPerSecSet, 16, true, -4},
        {"a Sync every 4 s", kvt_PtpStreamSyncSecPerPktSet, 4, true, 2},
        {"8 Delay_Req a second", kvt_PtpStreamDelayReqPktPerSecSet, 8, false, -3},
        {"a Delay_Req every 2 s", kvt_PtpStreamDelayReqSecPerPktSet, 2, false, 1},
        {"1 Sync a second", kvt_PtpStreamSyncPktPerSecSet, 1, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.fn(a->handle, c.rate), KVT_OK);
        // Read straight after the call, with no drain(): these setters have changed the stream by
        // the time they return.
        read([&] {
            if (c.sync) {
                EXPECT_EQ(a->config.logSyncInterval, c.interval);
            } else {
                EXPECT_EQ(a->config.logMinDelayReqInterval, c.interval);
                // For Delay_Req the interval in use has to follow the configured one.
                EXPECT_EQ(a->msgInterval[KVT_PTP_V2_MSG_DELAY_REQ].current, c.interval);
            }
            EXPECT_EQ(b->config.logSyncInterval, 0) << "the other stream keeps its intervals";
            return 0;
        });
    }
    EXPECT_EQ(kvt_PtpStreamSyncPktPerSecSet(100, 4), KVT_PARAMETER_INVALID) << "no stream 100";

    /* A negotiated unicast stream renegotiates through its unicast master
     * table entry; without one it is refused and nothing changes. */
    read([&] {
        a->config.unicast = KVT_TRUE;
        p->config.unicastNegotiation.enabled = KVT_TRUE;
        return 0;
    });
    EXPECT_EQ(kvt_PtpStreamSyncPktPerSecSet(a->handle, 2), KVT_PARAMETER_INVALID);
    read([&] {
        // 0 is left from the last table case. Had the refused rate of 2 a second been stored, this
        // would be -1.
        EXPECT_EQ(a->config.logSyncInterval, 0);
        a->config.unicast = KVT_FALSE;
        p->config.unicastNegotiation.enabled = KVT_FALSE;
        return 0;
    });
}

/* ---- Path trace list update ------------------------------------------------------------------------------------------ */

TEST(PtpControlPathTrace, ListUpdate)
{
    kvt_PtpClockIdentityT ids[4];
    // Gives the four identities the fill bytes 0x10, 0x20, 0x30 and 0x40, so that a wrong entry or
    // offset shows in the comparisons.
    for (uint8_t i = 0; i < 4; ++i)
        memset(ids[i], 0x10 * (i + 1), 8);
    kvt_PtpPathTraceListS list{};
    EXPECT_EQ(kvt_PtpClockPathTraceListUpdate(&list, 0, nullptr), KVT_OK) << "empty stays empty";
    EXPECT_EQ(list.entries, nullptr);

    ASSERT_EQ(kvt_PtpClockPathTraceListUpdate(&list, 3, ids), KVT_OK);
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(list.capacity, 3);
    EXPECT_EQ(memcmp(list.entries, ids, 3 * 8), 0);
    // Kept to see from the address whether a later update allocates again.
    kvt_PtpClockIdentityT *storage = list.entries;

    // Passes the third and fourth identities. The count drops to 2 while the capacity stays 3, so
    // the block can serve a longer list later.
    ASSERT_EQ(kvt_PtpClockPathTraceListUpdate(&list, 2, ids + 2), KVT_OK) << "fewer reuse the storage";
    EXPECT_EQ(list.entries, storage);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(list.capacity, 3);
    EXPECT_EQ(memcmp(list.entries, ids + 2, 2 * 8), 0);

    ASSERT_EQ(kvt_PtpClockPathTraceListUpdate(&list, 2, ids + 2), KVT_OK) << "the same contents";
    EXPECT_EQ(list.entries, storage);

    // Four entries exceed the capacity of 3, so new storage is needed and the address saved above
    // must no longer be used.
    ASSERT_EQ(kvt_PtpClockPathTraceListUpdate(&list, 4, ids), KVT_OK) << "more allocate exactly";
    EXPECT_EQ(list.count, 4);
    EXPECT_EQ(list.capacity, 4);
    EXPECT_EQ(memcmp(list.entries, ids, 4 * 8), 0);

    testing::internal::CaptureStderr();
    // A null source is an error when entries are to be copied; with a count of 0, as in the first
    // call, it is accepted.
    EXPECT_EQ(kvt_PtpClockPathTraceListUpdate(&list, 2, nullptr), KVT_INVALID_POINTER);
    EXPECT_TRUE(has(testing::internal::GetCapturedStderr(), "Invalid pointer: pNewPtList"));
    EXPECT_EQ(list.count, 4) << "a refused update changes nothing";
    EXPECT_EQ(kvt_PtpClockPathTraceListUpdate(nullptr, 1, ids), KVT_INVALID_POINTER);

    // A count of 0 releases the storage and ignores the source pointer. It also leaves this test
    // with nothing to free.
    ASSERT_EQ(kvt_PtpClockPathTraceListUpdate(&list, 0, ids), KVT_OK);
    EXPECT_EQ(list.entries, nullptr);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.capacity, 0);
}

/* ---- Deprecated stubs --------------------------------------------------------------------------------------------------- */

TEST(PtpControlDeprecated, StubsTraceTheirNames)
{
    // The stubs print to standard output, unlike the error reports in the other tests, which go to
    // standard error.
    testing::internal::CaptureStdout();
    EXPECT_EQ(kvt_EnableTsPacketTransmit(), 0);
    EXPECT_EQ(kvt_ForcePtpMode(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(has(out, "kvt_EnableTsPacketTransmit: This function is deprecated.")) << out;
    EXPECT_TRUE(has(out, "kvt_ForcePtpMode: This function is deprecated.")) << out;
}

} // namespace

/* Forcing the parent: a stream that heard a master makes that master the
 * parent through the task; the local request makes the clock its own
 * parent again. */
TEST_F(PtpControl, ForceSlaveStreamAndBackToTheLocalClock)
{
    masterHeard();
    read([&] { /* what the stream learned of its far end */
        // The request takes its parent from what the stream knows of its far end. It is filled in
        // by hand, with statistics that differ from the cleared values, so that the clearing can
        // be seen below.
        a->farEndData = masterParent();
        a->farEndData.parentStats = KVT_TRUE;
        a->farEndData.observedParentClockPhaseChangeRate = 12;
        return 0;
    });
    ASSERT_EQ(kvt_PtpClockForceSlaveStreamSet(0, a->handle), KVT_OK);
    // Both the source and the stream are awaited, since forcing a stream has to select that very
    // stream and not just any received parent.
    ASSERT_TRUE(waitFor([&] { return clock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_STREAM && clock->gmStream == a; }));
    read([&] {
        EXPECT_TRUE(kvt_PtpPortIdentityEqual(&clock->parentDS.parentPortIdentity, &MASTER) == KVT_TRUE);
        EXPECT_EQ(memcmp(clock->parentDS.grandmasterIdentity, GM, 8), 0);
        EXPECT_STREQ(clock->changeReason, "SET_PARENT_DATA");
        // parentStats was true and the change rate 12 in the stream's data, so both must have been
        // reset on the way to the clock's parent data set.
        EXPECT_EQ(clock->parentDS.parentStats, KVT_FALSE) << "statistics cleared";
        EXPECT_EQ(clock->parentDS.observedParentClockPhaseChangeRate, 0x7FFFFFFF);
        EXPECT_EQ(clock->parentDS.observedParentOffsetScaledLogVariance, 0xFFFF);
        EXPECT_TRUE(slaveSide(a->state)) << a->state;
        return 0;
    });

    // The constant takes the place of a stream handle and asks for the clock itself.
    ASSERT_EQ(kvt_PtpClockForceSlaveStreamSet(0, KVT_PTP_FORCE_SLAVE_LOCAL), KVT_OK);
    ASSERT_TRUE(waitFor([&] { return clock->gmSource == KVT_PTP_GM_SOURCE_LOCAL_CLOCK && clock->gmStream == nullptr; }));
    read([&] {
        EXPECT_EQ(memcmp(clock->parentDS.grandmasterIdentity, clock->defaultDS.clockIdentity, 8), 0);
        return 0;
    });

    /* A MASTER_ONLY stream is still used (with a warning); an unknown
     * stream is refused with the lookup's status. */
    read([&] { return b->config.mode = KVT_PTP_STREAM_MODE_MASTER_ONLY; });
    // Checks the status alone: stream b has heard no master, so what the task makes of the request
    // is left open.
    EXPECT_EQ(kvt_PtpClockForceSlaveStreamSet(0, b->handle), KVT_OK);
    EXPECT_EQ(kvt_PtpClockForceSlaveStreamSet(0, 127), KVT_PARAMETER_INVALID);
    // Lets the task finish with the request for stream b before the fixture takes the clock down.
    drain();
}
