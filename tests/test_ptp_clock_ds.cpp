/* The clock's data sets: what create installs, the parent data set
 * requests and their checks, installing a parent data set, the clock state
 * audit, the data set sources and the advertised clock class. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kvt_PtpPort.h"
#include "kvt_PtpStream.h"
#include "kvt_TestPtpClock.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

::testing::Environment *const signalTaskEnv = ::testing::AddGlobalTestEnvironment(new kvt_TestSignalTaskEnv);

// Writes consecutive byte values, so 0xA0 gives A0 to A7 and 0xB0 gives B0 to B7. Neighbouring
// bytes differ, which means the result can be neither all zeros nor all ones, the two patterns the
// identity check refuses. The cast makes values above 255 wrap.
void identityFill(kvt_PtpClockIdentityT id, uint8_t first)
{
    for (uint32_t i = 0; i < KVT_PTP_CLOCK_IDENTITY_LEN; i++)
        id[i] = static_cast<uint8_t>(first + i);
}

/* A foreign grandmaster seen through port 5 of its clock. */
kvt_PtpParentDS foreignParent()
{
    kvt_PtpParentDS p{};
    identityFill(p.parentPortIdentity.clockIdentity, 0xA0);
    p.parentPortIdentity.portNumber = 5;
    // With parentStats left FALSE, these are the values that a request puts in when there are no
    // parent statistics. A posted copy can therefore be compared with this record without
    // adjusting it.
    p.observedParentOffsetScaledLogVariance = 0xFFFF;
    p.observedParentClockPhaseChangeRate = 0x7FFFFFFF;
    identityFill(p.grandmasterIdentity, 0xB0);
    // Class 6 and priority1 100 are better than the 13 and 128 of the test clock, as lower numbers
    // win. CheckParentDS thus has nothing to warn about until a case makes one of them worse.
    p.grandmasterClockQuality = {6, 0x21, 0x4E5D};
    p.grandmasterPriority1 = 100;
    p.grandmasterPriority2 = 110;
    return p;
}

// Compares member by member, because padding between members can differ in two records with equal
// content. A new member of kvt_PtpParentDS has to be added here, or the tests will not see it
// change.
bool sameParent(const kvt_PtpParentDS &a, const kvt_PtpParentDS &b)
{
    return memcmp(&a.parentPortIdentity, &b.parentPortIdentity, sizeof a.parentPortIdentity) == 0 &&
           a.parentStats == b.parentStats &&
           a.observedParentOffsetScaledLogVariance == b.observedParentOffsetScaledLogVariance &&
           a.observedParentClockPhaseChangeRate == b.observedParentClockPhaseChangeRate &&
           memcmp(a.grandmasterIdentity, b.grandmasterIdentity, 8) == 0 &&
           a.grandmasterClockQuality.clockClass == b.grandmasterClockQuality.clockClass &&
           a.grandmasterClockQuality.clockAccuracy == b.grandmasterClockQuality.clockAccuracy &&
           a.grandmasterClockQuality.offsetScaledLogVariance == b.grandmasterClockQuality.offsetScaledLogVariance &&
           a.grandmasterPriority1 == b.grandmasterPriority1 && a.grandmasterPriority2 == b.grandmasterPriority2;
}

/* Runs fn(clock) with the clock mutex held. */
template <class Fn>
void locked(kvt_PtpClockS *clock, Fn fn)
{
    // If the mutex cannot be taken, this returns without running fn and the calling test goes on.
    // A fatal assertion inside fn just ends fn, so the mutex is still given back below.
    ASSERT_EQ(kvt_PtpClockMutexTake(clock), KVT_OK);
    fn(clock);
    kvt_PtpClockMutexGive(clock, KVT_OK);
}

// Creates a virtual port with fixed priorities and returns the port object found under its new
// handle. The tests create their clock before calling this. Creation is checked with EXPECT
// because the function returns a value, so callers test the result for null themselves.
kvt_PtpPortS *virtualPortCreate(const kvt_PtpClockQualityS &quality, uint8_t localPriority = 128)
{
    kvt_PtpVirtualPortCreateS vp{};
    kvt_PtpVirtualPortCreateStructInit(&vp);
    vp.clockQuality = quality;
    vp.priority1 = 20;
    vp.priority2 = 30;
    vp.localPriority = localPriority;
    kvt_PtpPortHandleT handle = 9;
    EXPECT_EQ(kvt_PtpVirtualPortCreate(&vp, &handle), KVT_OK);
    return kvt_PtpNodePortGet(handle);
}

class PtpClockDs : public kvt_TestClockFixture {};

TEST_F(PtpClockDs, CreateInstallsTheLocalDataSets)
{
    kvt_PtpClockCreateS rec = kvt_TestClockRecord();
    // These settings differ from the generic defaults (128, 128, no limit, FALSE). A clock that
    // installed defaults instead of the caller's record would be found out by the checks below.
    rec.defaultDS.priority1 = 90;
    rec.defaultDS.priority2 = 91;
    rec.uniNegGrantLimit[KVT_PTP_UNI_NEG_GRANT_SYNC] = 12;
    rec.timeProperties.currentUtcOffsetValid = KVT_TRUE;
    kvt_PtpClockS *clock = createClock(rec);
    ASSERT_NE(clock, nullptr);
    locked(clock, [&](kvt_PtpClockS *c) {
        // The expected parent is computed from the record and then compared with what the clock
        // installed. A clock without an outside parent is its own parent: its identity appears
        // both as parent and as grandmaster, with port number 0.
        kvt_PtpParentDS local{};
        ASSERT_EQ(kvt_PtpClockLocalParentDataInit(&rec.defaultDS, &local), KVT_OK);
        EXPECT_EQ(memcmp(local.parentPortIdentity.clockIdentity, rec.defaultDS.clockIdentity, 8), 0);
        EXPECT_EQ(local.parentPortIdentity.portNumber, 0);
        EXPECT_EQ(local.parentStats, KVT_FALSE);
        EXPECT_EQ(local.observedParentOffsetScaledLogVariance, 0xFFFF);
        EXPECT_EQ(local.observedParentClockPhaseChangeRate, 0x7FFFFFFF);
        EXPECT_EQ(memcmp(local.grandmasterIdentity, rec.defaultDS.clockIdentity, 8), 0);
        EXPECT_EQ(local.grandmasterClockQuality.clockClass, rec.defaultDS.clockQuality.clockClass);
        EXPECT_EQ(local.grandmasterPriority1, 90);
        EXPECT_EQ(local.grandmasterPriority2, 91);
        EXPECT_TRUE(sameParent(c->parentDS, local));

        // The source and the two pointers belong together: with the local clock as the source,
        // neither a stream nor a virtual port is referenced.
        EXPECT_EQ(c->gmSource, KVT_PTP_GM_SOURCE_LOCAL_CLOCK);
        EXPECT_EQ(c->gmStream, nullptr);
        EXPECT_EQ(c->gmVirtualPort, nullptr);
        EXPECT_EQ(c->bmcaFlags, 63u);
        EXPECT_EQ(c->defaultDS.priority1, 90);
        EXPECT_EQ(c->clockType, rec.clockType);
        EXPECT_EQ(c->timePropertiesDS.currentUtcOffset, 37);
        EXPECT_EQ(c->timePropertiesDS.currentUtcOffsetValid, KVT_TRUE);
        EXPECT_EQ(c->currentDS.stepsRemoved, 0);
        EXPECT_EQ(kvt_PtpTimeStampIsZero(&c->currentDS.offsetFromMaster), KVT_TRUE);
        EXPECT_NE(c->profileInfo, nullptr);
        // Only the Sync limit was lowered in the record. The unlimited Announce entry next to it
        // shows that limits are carried over by index and not as one common value.
        EXPECT_EQ(c->uniNegGrant[KVT_PTP_UNI_NEG_GRANT_SYNC].limit, 12u);
        EXPECT_EQ(c->uniNegGrant[KVT_PTP_UNI_NEG_GRANT_ANNOUNCE].limit, KVT_PTP_UNI_NEG_NO_LIMIT);
        for (const kvt_PtpAltTimeOffsetS &e : c->altTimeOffset)
            EXPECT_EQ(e.keyField, KVT_PTP_ALT_TIME_OFFSET_UNUSED);
        // The comparison record repeats, in flat form, values from the default and time properties
        // data sets. It has to match them from creation on, since the state audit can take time
        // properties from it.
        EXPECT_EQ(memcmp(c->localCompare.grandmasterIdentity, rec.defaultDS.clockIdentity, 8), 0);
        EXPECT_EQ(c->localCompare.grandmasterPriority1, 90u);
        EXPECT_EQ(c->localCompare.currentUtcOffset, 37u);
        EXPECT_EQ(c->localCompare.currentUtcOffsetValid, 1u);
        EXPECT_EQ(c->localCompare.ptpTimescale, 1u);
        EXPECT_EQ(c->localCompare.timeSource, KVT_PTP_TIME_SOURCE_INTERNAL_OSCILLATOR);
        EXPECT_EQ(c->localCompare.sender.portNumber, 0);
        EXPECT_EQ(kvt_PtpClockIsGrandmaster(c), KVT_TRUE);
    });
}

/* ---- Requests ---------------------------------------------------------------------------------- */

TEST_F(PtpClockDs, SourceRequestsPostWhatTheTaskIsToInstall)
{
    kvt_PtpClockCreateS rec = kvt_TestClockRecord();
    kvt_PtpClockS *clock = createClock(rec);
    ASSERT_NE(clock, nullptr);
    kvt_PtpPortS *vport = virtualPortCreate({127, 0xFE, 0xFFFF});
    ASSERT_NE(vport, nullptr);
    // The number is assigned when the port is created, so the identity built from it below is read
    // from the port and not written as a constant.
    const uint16_t vportNumber = vport->portDS.portIdentity.portNumber;

    // The receiving ports vary in two ways: whether the clock identity is the clock's own, and
    // whether the port number is 0, an existing port, a missing one or all ones. The request
    // treats these combinations differently.
    kvt_PtpPortIdentityS ownPort0{};
    memcpy(ownPort0.clockIdentity, rec.defaultDS.clockIdentity, 8);
    kvt_PtpPortIdentityS ownPort1 = ownPort0;
    ownPort1.portNumber = 1;
    kvt_PtpPortIdentityS ownPortMissing = ownPort0;
    ownPortMissing.portNumber = 3;
    kvt_PtpPortIdentityS ownVport = ownPort0;
    ownVport.portNumber = vportNumber;
    kvt_PtpPortIdentityS otherPort{};
    identityFill(otherPort.clockIdentity, 0xC0);
    otherPort.portNumber = 2;
    kvt_PtpPortIdentityS otherPortAllOnes = otherPort;
    otherPortAllOnes.portNumber = 0xFFFF;

    kvt_PtpParentDS local{};
    kvt_PtpClockLocalParentDataInit(&rec.defaultDS, &local);
    // Parent data that names the clock itself but carries statistics. The request must reset the
    // three statistics members and keep the rest, which is why the changed priority1 of 7 has to
    // arrive in the posted copy.
    kvt_PtpParentDS ownWithStats = local;
    ownWithStats.parentStats = KVT_TRUE;
    ownWithStats.observedParentOffsetScaledLogVariance = 5;
    ownWithStats.observedParentClockPhaseChangeRate = 6;
    ownWithStats.grandmasterPriority1 = 7;
    kvt_PtpParentDS ownRequested = ownWithStats;
    ownRequested.parentStats = KVT_FALSE;
    ownRequested.observedParentOffsetScaledLogVariance = 0xFFFF;
    ownRequested.observedParentClockPhaseChangeRate = 0x7FFFFFFF;
    const kvt_PtpParentDS foreign = foreignParent();
    // Each of these spoils one identity member of the good foreign parent, so a refusal can be
    // traced to that member.
    kvt_PtpParentDS foreignPortAllOnes = foreign;
    foreignPortAllOnes.parentPortIdentity.portNumber = 0xFFFF;
    kvt_PtpParentDS foreignZeroId = foreign;
    memset(foreignZeroId.parentPortIdentity.clockIdentity, 0, 8);
    kvt_PtpParentDS foreignGmOnes = foreign;
    memset(foreignGmOnes.grandmasterIdentity, 0xFF, 8);

    struct Case {
        const char *what;
        const kvt_PtpParentDS *parent;
        const kvt_PtpPortIdentityS *rxId;
        kvt_StatusE status;
        // 0 stands for the clock itself, and 0xFFFF for a parent that was not found on any port of
        // the clock.
        uint16_t rxPortNumber;           /* when posted */
        const kvt_PtpParentDS *expected; /* when posted */
        const char *text;                /* on stdout, "" for none */
    };
    // Two rows look alike but end differently. If the caller names one of the clock's own ports
    // and the parent is not known there, the request fails with KVT_ERROR. If no port is named and
    // the search finds nothing, the parent counts as external and is posted with port 0xFFFF.
    const Case cases[] = {
        {"default restore", nullptr, nullptr, KVT_OK, 0, &local, ""},
        {"default restore, own port 0", nullptr, &ownPort0, KVT_OK, 0, &local, ""},
        {"default restore, own port 1", nullptr, &ownPort1, KVT_PARAMETER_INVALID, 0, nullptr,
         "kvt_PtpClockParentDsSourceSet: Invalid receivingPortIdentity for Default restore"},
        {"own parent data", &ownWithStats, nullptr, KVT_OK, 0, &ownRequested, ""},
        {"own parent data, another clock's port", &ownWithStats, &otherPort, KVT_PARAMETER_INVALID, 0, nullptr,
         "Invalid receivingPortIdentity for Default restore"},
        {"parent port all ones", &foreignPortAllOnes, nullptr, KVT_PARAMETER_INVALID, 0, nullptr, ""},
        {"parent identity all zero", &foreignZeroId, nullptr, KVT_PARAMETER_INVALID, 0, nullptr,
         "ClockIdentityCheck:  ALL-ZEROS"},
        {"grandmaster identity all ones", &foreignGmOnes, nullptr, KVT_PARAMETER_INVALID, 0, nullptr,
         "ClockIdentityCheck:  ALL-ONES"},
        {"own port 0 for an external parent", &foreign, &ownPort0, KVT_PARAMETER_INVALID, 0, nullptr,
         "kvt_PtpClockParentDsSourceSet: Invalid portNumber (0) for external ParentDS"},
        {"own port that does not exist", &foreign, &ownPortMissing, KVT_TABLE_ENTRY_NOT_FOUND, 0, nullptr,
         "kvt_PtpClockParentDsSourceSet: portNumber (3) not found: Status 2010"},
        {"own port without the parent", &foreign, &ownVport, KVT_ERROR, 0, nullptr,
         "kvt_PtpClockParentDsSourceSet: ParentDS not found on Port"},
        {"another clock's port", &foreign, &otherPort, KVT_OK, 0xFFFF, &foreign, ""},
        {"another clock's port, all ones", &foreign, &otherPortAllOnes, KVT_PARAMETER_INVALID, 0, nullptr,
         "kvt_PtpClockParentDsSourceSet: Invalid receivingPortIdentity"},
        {"no port given, not found on the clock", &foreign, nullptr, KVT_OK, 0xFFFF, &foreign, ""},
    };

    // Takes the place of the clock's task as the reader of control messages: next() hands over a
    // posted message, or returns false if there is none. It stays alive for the whole loop, so a
    // message left over from one case would show up in a later one.
    kvt_TestControlRoute route;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CaptureStdout();
        EXPECT_EQ(kvt_PtpClockParentDsSourceSet(0, c.parent, c.rxId), c.status);
        const std::string out = GetCapturedStdout();
        if (c.text[0] != '\0') {
            EXPECT_THAT(out, HasSubstr(c.text));
        }
        kvt_PtpLocalCtrlParentDataS posted{};
        kvt_PtpTaskMsgS msg{};
        if (c.status != KVT_OK) {
            // A refused request must not leave a message behind, as the task would install its
            // content later. The remaining checks need a message and are skipped.
            EXPECT_FALSE(route.next(&posted));
            continue;
        }
        ASSERT_TRUE(route.next(&posted, &msg));
        EXPECT_EQ(msg.type, KVT_PTP_TASK_MSG_CONTROL_CMD);
        EXPECT_EQ(msg.streamHandle, KVT_PTP_TASK_STREAM_NONE);
        // A literal and not a sizeof, so that a change of the payload's size is noticed here.
        EXPECT_EQ(msg.payloadLength, 68);
        EXPECT_EQ(posted.command, KVT_PTP_LOCAL_CTRL_SET_PARENT_DATA);
        EXPECT_EQ(posted.clockHandle, 0u);
        EXPECT_EQ(posted.rxPortNumber, c.rxPortNumber);
        EXPECT_TRUE(sameParent(posted.parentDS, *c.expected));
        // These hold for each posted request, including the one whose caller passed TRUE, 5 and 6:
        // statistics supplied by the caller are not handed on.
        EXPECT_EQ(posted.parentDS.parentStats, KVT_FALSE);
        EXPECT_EQ(posted.parentDS.observedParentOffsetScaledLogVariance, 0xFFFF);
        EXPECT_EQ(posted.parentDS.observedParentClockPhaseChangeRate, 0x7FFFFFFF);
    }

    /* Without a clock-wide search the answer is the same (no port finds
     * the parent); the by-port form builds the same request. */
    locked(clock, [](kvt_PtpClockS *c) { c->config.parentDsClockWide = KVT_FALSE; });
    EXPECT_EQ(kvt_PtpClockParentDsSourceSet(0, &foreign, nullptr), KVT_OK);
    kvt_PtpLocalCtrlParentDataS posted{};
    ASSERT_TRUE(route.next(&posted));
    EXPECT_EQ(posted.rxPortNumber, 0xFFFFu);
    EXPECT_EQ(kvt_PtpClockParentDsSourceSetByPort(0, &foreign, &otherPort), KVT_OK);
    ASSERT_TRUE(route.next(&posted));
    EXPECT_EQ(posted.rxPortNumber, 0xFFFFu);
    // Only clock 0 exists in this test, so handle 1 is refused. The empty queue on the next line
    // confirms that this call posted nothing either.
    EXPECT_EQ(kvt_PtpClockParentDsSourceSet(1, nullptr, nullptr), KVT_PARAMETER_INVALID);
    EXPECT_EQ(route.pending(), 0);
}

// Covers the step after the parameter checks. A default restore without a port passes those
// checks, as the previous test shows, so the failure here comes from the missing queue.
TEST_F(PtpClockDs, RequestThatCannotBePostedReportsIt)
{
    createClock();
    /* Control routing off: the post finds no queue. */
    ASSERT_EQ(kvt_PtpNodeMutexTake(), KVT_OK);
    // The queue table belongs to the node, so it is changed under the node mutex and not under the
    // clock's.
    kvt_PtpNodeClockMsgQSet(0, nullptr);
    kvt_PtpNodeMutexGive(KVT_OK);
    CaptureStderr();
    EXPECT_EQ(kvt_PtpClockParentDsSourceSet(0, nullptr, nullptr), KVT_MSGQ_INVALID);
    const std::string err = GetCapturedStderr();
    // One failure is expected to leave two reports: that the message could not be sent, and that
    // the send call failed.
    EXPECT_THAT(err, HasSubstr("Problem sending local control message"));
    EXPECT_THAT(err, HasSubstr("sendLocalControlMessage() failed."));
}

// Runs the parent check directly, without posting or installing anything. It separates refusals
// from warnings: a worse grandmaster than the local clock is merely reported, while malformed
// identities, ports or booleans are refused.
TEST_F(PtpClockDs, CheckParentDS)
{
    kvt_PtpClockS *clock = createClock();
    const kvt_PtpParentDS good = foreignParent();
    struct Case {
        const char *what;
        // The clock is passed along for the case that needs the clock's own identity. A plain
        // function pointer is enough because none of the lambdas captures anything.
        void (*change)(kvt_PtpParentDS &, const kvt_PtpClockS *);
        kvt_StatusE status;
        const char *stdoutText;
        const char *stderrText;
    };
    const Case cases[] = {
        {"accepted", [](kvt_PtpParentDS &, const kvt_PtpClockS *) {}, KVT_OK, "", ""},
        {"parentStats 2", [](kvt_PtpParentDS &p, const kvt_PtpClockS *) { p.parentStats = 2; },
         KVT_PARAMETER_INVALID, "", "Invalid boolean value: pParentDS->parentStats"},
        {"parent identity all ones",
         [](kvt_PtpParentDS &p, const kvt_PtpClockS *) { memset(p.parentPortIdentity.clockIdentity, 0xFF, 8); },
         KVT_PARAMETER_INVALID, "ClockIdentityCheck:  ALL-ONES", ""},
        {"port all ones", [](kvt_PtpParentDS &p, const kvt_PtpClockS *) { p.parentPortIdentity.portNumber = 0xFFFF; },
         KVT_PARAMETER_INVALID, "CheckParentDS:  parentPortIdentity.port ALL-ONES\r\n", ""},
        {"port 0 of another clock", [](kvt_PtpParentDS &p, const kvt_PtpClockS *) { p.parentPortIdentity.portNumber = 0; },
         KVT_PARAMETER_INVALID, "CheckParentDS:  parentPortIdentity.port == 0\r\n", ""},
        {"port 0 of the clock itself",
         [](kvt_PtpParentDS &p, const kvt_PtpClockS *c) {
             // Port 0 denotes a clock itself and not one of its ports. It is accepted together
             // with this clock's identity, while the case above shows it refused with a foreign
             // one.
             memcpy(p.parentPortIdentity.clockIdentity, c->defaultDS.clockIdentity, 8);
             p.parentPortIdentity.portNumber = 0;
         },
         KVT_OK, "", ""},
        {"grandmaster all zero", [](kvt_PtpParentDS &p, const kvt_PtpClockS *) { memset(p.grandmasterIdentity, 0, 8); },
         KVT_PARAMETER_INVALID, "ClockIdentityCheck:  ALL-ZEROS", ""},
        {"worse priority1: warning only", [](kvt_PtpParentDS &p, const kvt_PtpClockS *) { p.grandmasterPriority1 = 200; },
         KVT_OK, "CheckParentDS:  grandmasterPriority1 (200) > local priority (128)\r\n", ""},
        {"same priority1, worse class: warning only",
         [](kvt_PtpParentDS &p, const kvt_PtpClockS *) {
             // priority1 is raised from 100 to the local 128 so that it no longer decides. The
             // classes are then compared, and 248 against the local 13 gives the warning.
             p.grandmasterPriority1 = 128;
             p.grandmasterClockQuality.clockClass = 248;
         },
         KVT_OK, "CheckParentDS:  grandmaster clockClass (248) > local clockClass (13)\r\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that one change does not carry over into the next.
        kvt_PtpParentDS p = good;
        c.change(p, clock);
        CaptureStdout();
        CaptureStderr();
        EXPECT_EQ(CheckParentDS(clock, &p), c.status);
        const std::string err = GetCapturedStderr();
        const std::string out = GetCapturedStdout();
        if (c.stdoutText[0] != '\0') {
            EXPECT_THAT(out, HasSubstr(c.stdoutText));
        } else {
            // Other output is allowed here; what must be missing is a message from the parent
            // check itself.
            EXPECT_THAT(out, Not(HasSubstr("CheckParentDS")));
        }
        if (c.stderrText[0] != '\0') {
            EXPECT_THAT(err, HasSubstr(c.stderrText));
        }
    }
}

/* ---- Installing a parent data set -------------------------------------------------------------------- */

TEST_F(PtpClockDs, ConfigureParentDataSetRaisesEvent14)
{
    kvt_PtpClockCreateS rec = kvt_TestClockRecord();
    // Class 248 lets the audit at the end reach M2. With the default class 13 the clock would
    // enter M1 whatever its source.
    rec.defaultDS.clockQuality.clockClass = 248;
    kvt_PtpClockS *clock = createClock(rec);
    ASSERT_NE(clock, nullptr);
    const kvt_PtpParentDS foreign = foreignParent();

    struct Case {
        kvt_BooleanE onChangeOnly;
        // Without the on-change setting each install raises the event, so two calls give 2. With
        // it, installing what is already there is silent, giving 0.
        size_t sameTwice; /* events for installing the current one twice */
    };
    for (const Case &c : {Case{KVT_FALSE, 2}, Case{KVT_TRUE, 0}}) {
        SCOPED_TRACE(c.onChangeOnly);
        locked(clock, [&](kvt_PtpClockS *cl) { cl->config.parentDsEventOnChangeOnly = c.onChangeOnly; });
        kvt_TestEvents::clear();
        // A copy, so that the install does not read from the same record it is writing to.
        const kvt_PtpParentDS current = clock->parentDS;
        EXPECT_EQ(kvt_PtpClockConfigureParentDataSet(clock, &current, KVT_TRUE), KVT_OK);
        EXPECT_EQ(kvt_PtpClockConfigureParentDataSet(clock, &current, KVT_TRUE), KVT_OK);
        EXPECT_EQ(kvt_TestEvents::count(KVT_PTP_EVENT_PARENT_DS), c.sameTwice);
    }

    /* A new parent: stored, event 14 with the clock's identity, learned
     * alternate time offsets of the old grandmaster dropped. */
    locked(clock, [](kvt_PtpClockS *cl) {
        // Seeds one learned entry by hand so that there is something to drop. Such entries
        // describe the old grandmaster's time zones and mean nothing under a new one.
        cl->altTimeOffsetLearned[2].entry.keyField = 2;
        cl->altTimeOffsetLearned[2].entry.enabled = 1;
        cl->altTimeOffsetLearnedGmValid = KVT_TRUE;
    });
    // The on-change setting is still TRUE from the last pass of the loop. The single event
    // expected below therefore also shows that a real change gets past that filter.
    kvt_TestEvents::clear();
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_STATE, 3);
    CaptureStdout();
    EXPECT_EQ(kvt_PtpClockConfigureParentDataSet(clock, &foreign, KVT_TRUE), KVT_OK);
    const std::string out = GetCapturedStdout();
    // The class in the trace is the clock's configured 248, not the 6 of the new grandmaster. The
    // stream is printed as -1 because the clock follows none.
    EXPECT_THAT(out, HasSubstr("kvt_PtpClockConfigureParentDataSet: Clock Class (248); ParentDS Source (1); "
                               "Server Stream (-1)"));
    EXPECT_TRUE(sameParent(clock->parentDS, foreign));
    EXPECT_EQ(clock->altTimeOffsetLearned[2].entry.enabled, 0u);
    EXPECT_EQ(clock->altTimeOffsetLearnedGmValid, KVT_FALSE);
    ASSERT_EQ(kvt_TestEvents::count(KVT_PTP_EVENT_PARENT_DS), 1u);
    // Takes the first event of any kind, so the parent event has to come before anything else the
    // install may raise.
    const kvt_TestEvent e = kvt_TestEvents::all()[0];
    EXPECT_EQ(e.parent.clockHandle, 0u);
    EXPECT_EQ(memcmp(e.parent.clockIdentity, rec.defaultDS.clockIdentity, 8), 0);
    EXPECT_EQ(e.parent.hwContext, &kvt_TestHwContext);
    EXPECT_TRUE(sameParent(e.parent.parentDS, foreign));
    /* The audit ran: class 248 with the local source is M2. */
    EXPECT_EQ(clock->clockState, KVT_PTP_CLOCK_STATE_M2);
    // The audit above still saw the local clock as the source, yet the clock no longer counts as
    // grandmaster, because the installed parent data set now names another identity.
    EXPECT_EQ(kvt_PtpClockIsGrandmaster(clock), KVT_FALSE);

    CaptureStderr();
    EXPECT_EQ(kvt_PtpClockConfigureParentDataSet(nullptr, &foreign, KVT_TRUE), KVT_INVALID_POINTER);
    GetCapturedStderr();
}

/* ---- Audit ------------------------------------------------------------------------------------------- */

TEST_F(PtpClockDs, StateAuditChoosesTheClockState)
{
    kvt_PtpClockS *clock = createClock();
    kvt_PtpPortS *vport = virtualPortCreate({127, 0xFE, 0xFFFF}, 77);
    ASSERT_NE(vport, nullptr);
    struct Case {
        const char *what;
        uint8_t clockClass;
        kvt_BooleanE slaveOnly;
        kvt_PtpGmSourceE source;
        kvt_StatusE status;
        kvt_PtpClockStateE state;
        const char *text;
    };
    // The class and slaveOnly are looked at before the source. Class 6 leads to M1 with either
    // source tried, and slaveOnly leads to S0. For class 248 without slaveOnly the source decides:
    // local gives M2, a virtual port or an external parent gives S1.
    const Case cases[] = {
        {"class 6, local", 6, KVT_FALSE, KVT_PTP_GM_SOURCE_LOCAL_CLOCK, KVT_OK, KVT_PTP_CLOCK_STATE_M1,
         "kvt_PtpClockStateAudit: MASTER_ONLY clock (ID: 0) entering M1"},
        {"class 6, external", 6, KVT_FALSE, KVT_PTP_GM_SOURCE_EXTERNAL, KVT_OK, KVT_PTP_CLOCK_STATE_M1,
         "entering M1"},
        {"class 255", 255, KVT_TRUE, KVT_PTP_GM_SOURCE_LOCAL_CLOCK, KVT_OK, KVT_PTP_CLOCK_STATE_S0,
         "kvt_PtpClockStateAudit: SLAVE_ONLY clock (ID: 0) entering S0"},
        {"slave only", 248, KVT_TRUE, KVT_PTP_GM_SOURCE_LOCAL_CLOCK, KVT_OK, KVT_PTP_CLOCK_STATE_S0, "entering S0"},
        {"class 248, local", 248, KVT_FALSE, KVT_PTP_GM_SOURCE_LOCAL_CLOCK, KVT_OK, KVT_PTP_CLOCK_STATE_M2,
         "kvt_PtpClockStateAudit: Local Clock (0) entering M2 mode"},
        {"class 248, virtual port", 248, KVT_FALSE, KVT_PTP_GM_SOURCE_LOCAL_VIRTUAL_PORT, KVT_OK,
         KVT_PTP_CLOCK_STATE_S1, "kvt_PtpClockStateAudit: Local Clock (0) entering CLIENT mode; Virtual Port ("},
        {"class 248, external", 248, KVT_FALSE, KVT_PTP_GM_SOURCE_EXTERNAL, KVT_OK, KVT_PTP_CLOCK_STATE_S1,
         "kvt_PtpClockStateAudit: Local Clock (0) entering CLIENT mode; External Server"},
        {"class 248, stream source without stream", 248, KVT_FALSE, KVT_PTP_GM_SOURCE_LOCAL_STREAM, KVT_DATA_ERROR,
         KVT_PTP_CLOCK_STATE_S1, "kvt_PtpClockStateAudit: GM-Source location (2)"},
    };
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_STATE, 2);
    // The order of the rows matters at the end: the refused audit is expected to keep the S1
    // reached by the row before it, so that pair must stay together.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        locked(clock, [&](kvt_PtpClockS *cl) {
            // The audit takes the class and slaveOnly from the configuration, so the test sets
            // them there and not in the clock's own default data set.
            cl->config.defaultDS.clockQuality.clockClass = c.clockClass;
            cl->config.defaultDS.slaveOnly = c.slaveOnly;
            cl->gmSource = c.source;
            // The audit needs the port when it is the source; for the other sources the pointer is
            // cleared so that nothing remains from an earlier row.
            cl->gmVirtualPort = c.source == KVT_PTP_GM_SOURCE_LOCAL_VIRTUAL_PORT ? vport : nullptr;
            CaptureStdout();
            EXPECT_EQ(kvt_PtpClockStateAudit(cl), c.status);
            EXPECT_THAT(GetCapturedStdout(), HasSubstr(c.text));
            EXPECT_EQ(cl->clockState, c.state); /* a refused audit keeps the last state */
            EXPECT_EQ(cl->gmStream, nullptr);
        });
    }

    /* A stream source without a stream is traced every 51st audit. */
    locked(clock, [&](kvt_PtpClockS *cl) {
        cl->gmSource = KVT_PTP_GM_SOURCE_LOCAL_STREAM;
        CaptureStdout();
        // 102 is twice 51. Any 102 audits in a row contain exactly two that are traced, so it does
        // not matter that the table above has already run one such audit and moved the counter on.
        for (int i = 0; i < 102; i++)
            EXPECT_EQ(kvt_PtpClockStateAudit(cl), KVT_DATA_ERROR);
        const std::string out = GetCapturedStdout();
        size_t n = 0;
        for (size_t pos = out.find("ORV:::GM-Source location is STREAM(2): but pStream is NULL");
             pos != std::string::npos; pos = out.find("ORV:::GM-Source location is STREAM", pos + 1))
            ++n;
        EXPECT_EQ(n, 2u);
        // Leaves the clock with a source that needs no stream.
        cl->gmSource = KVT_PTP_GM_SOURCE_LOCAL_CLOCK;
    });
}

/* An external parent: the audit takes the current and time properties
 * data sets from the parent's record, and back from the clock's own
 * configuration when the local clock is the source again. */
TEST_F(PtpClockDs, DataSetSourcesFollowTheParent)
{
    kvt_PtpClockCreateS rec = kvt_TestClockRecord();
    rec.defaultDS.clockQuality.clockClass = 248;
    kvt_PtpClockS *clock = createClock(rec);
    ASSERT_NE(clock, nullptr);
    kvt_TestEvents::clear();
    locked(clock, [](kvt_PtpClockS *cl) {
        // Starts from the clock's own record, so just the members set below differ from the local
        // values.
        kvt_PtpBmcCompareDataS ext = cl->localCompare;
        ext.currentUtcOffset = 18;
        ext.currentUtcOffsetValid = 1;
        ext.leap61 = 1;
        ext.timeSource = 0x20;
        ext.timeTraceable = 1;
        ext.stepsRemoved = 3;
        // While the source is external, this record describes the external parent and the audit
        // copies the time properties out of it: the offset changes from 37 to 18 and leap61 is
        // switched on.
        cl->localCompare = ext;
        cl->gmSource = KVT_PTP_GM_SOURCE_EXTERNAL;
        ASSERT_EQ(kvt_PtpClockStateAudit(cl), KVT_OK);
        EXPECT_EQ(cl->clockState, KVT_PTP_CLOCK_STATE_S1);
        EXPECT_EQ(cl->timePropertiesDS.currentUtcOffset, 18);
        EXPECT_EQ(cl->timePropertiesDS.currentUtcOffsetValid, KVT_TRUE);
        EXPECT_EQ(cl->timePropertiesDS.leap61, KVT_TRUE);
        EXPECT_EQ(cl->timePropertiesDS.timeTraceable, KVT_TRUE);
        EXPECT_EQ(cl->timePropertiesDS.timeSource, 0x20u);
        EXPECT_EQ(cl->gmStream, nullptr); /* no stream of the clock is its grandmaster */
    });
    // The list must match completely and in order. The leap change is reported before the offset
    // change, and the changed time source and traceability raise no event of their own.
    EXPECT_THAT(kvt_TestEvents::ids(), ElementsAre(KVT_PTP_EVENT_LEAP_CHANGE, KVT_PTP_EVENT_UTC_OFFSET_CHANGE));
    const auto events = kvt_TestEvents::all();
    // Each event carries the old values of what changed together with the complete new data set,
    // so a receiver can compare them without keeping a history.
    EXPECT_EQ(events[0].time.previous.leap.leap61, 0u);
    EXPECT_EQ(events[0].time.currentTimeProperties.leap61, KVT_TRUE);
    EXPECT_EQ(events[1].time.previous.utc.currentUtcOffset, 37);
    EXPECT_EQ(events[1].time.previous.utc.currentUtcOffsetValid, 0u);
    EXPECT_EQ(events[1].time.currentTimeProperties.currentUtcOffset, 18);

    /* Local again: the configured time properties, an empty current data set. */
    kvt_TestEvents::clear();
    locked(clock, [](kvt_PtpClockS *cl) {
        // The test changes the source back but not the comparison record, which was given an
        // offset of 18. The 37 and the cleared leap flag must therefore come from the
        // configuration.
        cl->gmSource = KVT_PTP_GM_SOURCE_LOCAL_CLOCK;
        ASSERT_EQ(kvt_PtpClockStateAudit(cl), KVT_OK);
        EXPECT_EQ(cl->clockState, KVT_PTP_CLOCK_STATE_M2);
        EXPECT_EQ(cl->timePropertiesDS.currentUtcOffset, 37);
        EXPECT_EQ(cl->timePropertiesDS.leap61, KVT_FALSE);
        EXPECT_EQ(cl->currentDS.stepsRemoved, 0);
    });
    // Going back is a change as well, so both events are raised a second time.
    EXPECT_THAT(kvt_TestEvents::ids(), ElementsAre(KVT_PTP_EVENT_LEAP_CHANGE, KVT_PTP_EVENT_UTC_OFFSET_CHANGE));

    /* Installing the same time properties again reports nothing. */
    kvt_TestEvents::clear();
    locked(clock, [](kvt_PtpClockS *cl) {
        // Passing the current values shows that the events depend on a difference and not on the
        // call.
        const kvt_PtpTimePropertiesDS same = cl->timePropertiesDS;
        EXPECT_EQ(kvt_PtpClockTimePropertiesApply(cl, &same), KVT_OK);
    });
    EXPECT_TRUE(kvt_TestEvents::all().empty());
}

/* A stream as the grandmaster source: its current data set and the time
 * properties of its last Announce. */
TEST_F(PtpClockDs, StreamSourceTakesTheStreamsData)
{
    kvt_PtpClockS *clock = createClock();
    // make_unique value-initialises the object, so the members not set below have a defined start
    // value. The stream is not registered anywhere; the clock gets to know it through the pointer
    // passed in.
    auto stream = std::make_unique<kvt_PtpStreamS>();
    stream->handle = 5;
    stream->currentDS.stepsRemoved = 2;
    // Read as one 64-bit two's complement number, the words are 0xFFFFFFFFFFF00000, which is
    // -0x100000 or -1048576. Divided by 65536 this is -16.
    stream->currentDS.offsetFromMaster = {0xFFFFFFFFu, 0xFFF00000u}; /* -16 ns x 2^16 scaled: -16 ns */
    stream->currentDS.offsetFromMasterValid = KVT_TRUE;
    kvt_PtpV2MsgS &annc = stream->lastRxMsg[KVT_PTP_V2_MSG_ANNOUNCE];
    annc.header.messageType = KVT_PTP_V2_MSG_ANNOUNCE;
    // 64 bytes is the length of a PTPv2 Announce without TLVs: a 34-byte header and a 30-byte
    // body.
    annc.header.messageLength = 64;
    // The leap, validity and timescale properties travel as header flags, while the offset and
    // time source are in the Announce body. The function has to combine both parts to fill the
    // data set.
    annc.header.flagField = KVT_PTP_FLAG_UTC_OFFSET_VALID | KVT_PTP_FLAG_PTP_TIMESCALE | KVT_PTP_FLAG_LEAP59;
    annc.body.announce.currentUtcOffset = 37;
    annc.body.announce.timeSource = 0x20;
    locked(clock, [&](kvt_PtpClockS *cl) {
        ASSERT_EQ(kvt_PtpV2UseStreamForClockDS(cl, stream.get()), KVT_OK);
        EXPECT_EQ(cl->gmStream, stream.get());
        EXPECT_EQ(cl->currentDS.stepsRemoved, 2);
        EXPECT_EQ(kvt_PtpTimeStampIsNegative(&cl->currentDS.offsetFromMaster), 1u);
        // The clock keeps the offset as a magnitude with a separate sign. The sign is queried
        // above, and the mask leaves the plain 16 nanoseconds.
        EXPECT_EQ(cl->currentDS.offsetFromMaster.nanosecondsField & KVT_PTP_TS_NS_MASK, 16u);
        EXPECT_EQ(cl->offsetFromMasterValid, KVT_TRUE);
        EXPECT_EQ(cl->timePropertiesDS.leap59, KVT_TRUE);
        EXPECT_EQ(cl->timePropertiesDS.currentUtcOffsetValid, KVT_TRUE);
        EXPECT_EQ(cl->timePropertiesDS.timeSource, 0x20u);
        // The way back must undo all of it: the stream pointer, the steps and the offset's valid
        // flag. Otherwise the clock would go on reporting an offset from a master it no longer
        // follows.
        ASSERT_EQ(kvt_PtpV2UseLocalForClockDS(cl), KVT_OK);
        EXPECT_EQ(cl->gmStream, nullptr);
        EXPECT_EQ(cl->currentDS.stepsRemoved, 0);
        EXPECT_EQ(cl->offsetFromMasterValid, KVT_FALSE);
    });
}

/* ---- Advertised clock class ---------------------------------------------------------------------------- */

TEST_F(PtpClockDs, EgressClassKeepsThePreviousClassUntilTheStreamIsSlave)
{
    kvt_PtpClockCreateS rec = kvt_TestClockRecord();
    rec.defaultDS.clockQuality.clockClass = 248;
    kvt_PtpClockS *clock = createClock(rec);
    // Built by hand so that its state can be switched directly from UNCALIBRATED to SLAVE, without
    // running the protocol.
    auto stream = std::make_unique<kvt_PtpStreamS>();
    stream->state = KVT_PTP_STREAM_STATE_UNCALIBRATED;

    locked(clock, [&](kvt_PtpClockS *cl) {
        uint8_t cls = 0;
        /* previous unset: the configured class; a worse grandmaster is
         * advertised at once. */
        cl->parentDS.grandmasterClockQuality.clockClass = 248;
        ASSERT_EQ(kvt_PtpClockEgressClassGet(cl, &cls), KVT_OK);
        EXPECT_EQ(cls, 248);
        EXPECT_EQ(cl->prevClockClass, 248);

        /* A better grandmaster without usePrevClass: at once. */
        cl->parentDS.grandmasterClockQuality.clockClass = 6;
        ASSERT_EQ(kvt_PtpClockEgressClassGet(cl, &cls), KVT_OK);
        EXPECT_EQ(cls, 6);
        // Although 6 was advertised, the stored previous class remains 248. The next step depends
        // on this, because 248 is the class it falls back to.
        EXPECT_EQ(cl->prevClockClass, 248);

        /* With usePrevClass the previous class stays while the stream is
         * UNCALIBRATED ... */
        cl->config.uncalibrated.usePrevClass = KVT_TRUE;
        cl->gmStream = stream.get();
        // The parent's class is still 6 here; the stream's state alone holds it back.
        ASSERT_EQ(kvt_PtpClockEgressClassGet(cl, &cls), KVT_OK);
        EXPECT_EQ(cls, 248);
        /* ... and the new class comes with SLAVE. */
        stream->state = KVT_PTP_STREAM_STATE_SLAVE;
        ASSERT_EQ(kvt_PtpClockEgressClassGet(cl, &cls), KVT_OK);
        EXPECT_EQ(cls, 6);
        // Reaching SLAVE also stores 6 as the previous class, so it becomes the class kept during
        // a later change of grandmaster.
        EXPECT_EQ(cl->prevClockClass, 6);
        // The stream belongs to this test and is freed at its end, so the clock must not keep a
        // pointer to it.
        cl->gmStream = nullptr;
    });

    /* A virtual port as the parent also lets the new class through. */
    kvt_PtpPortS *vport = virtualPortCreate({127, 0xFE, 0xFFFF});
    ASSERT_NE(vport, nullptr);
    locked(clock, [&](kvt_PtpClockS *cl) {
        uint8_t cls = 0;
        // The SLAVE step above left 6 here. It is set back to 248 so that the new class 7 is again
        // an improvement that can be held back; usePrevClass is still on.
        cl->prevClockClass = 248;
        cl->parentDS.grandmasterClockQuality.clockClass = 7;
        ASSERT_EQ(kvt_PtpClockEgressClassGet(cl, &cls), KVT_OK);
        // There is neither a stream nor a matching port yet, so the previous class is kept.
        EXPECT_EQ(cls, 248);
        // The parent's virtual port is found through the receiving port in the comparison record;
        // gmVirtualPort is not set in this test. With the match in place the same query now
        // returns 7.
        cl->localCompare.receiver = vport->portDS.portIdentity;
        kvt_PtpPortS *parent = nullptr;
        EXPECT_EQ(kvt_PtpClockVirtualPortForParentGet(cl, &parent), KVT_TRUE);
        EXPECT_EQ(parent, vport);
        ASSERT_EQ(kvt_PtpClockEgressClassGet(cl, &cls), KVT_OK);
        EXPECT_EQ(cls, 7);
    });
}

/* ---- External parent ------------------------------------------------------------------------------------ */

TEST_F(PtpClockDs, RefusedExternalParentChangesNothing)
{
    kvt_PtpClockCreateS rec = kvt_TestClockRecord();
    rec.defaultDS.clockQuality.clockClass = 248;
    kvt_PtpClockS *clock = createClock(rec);
    ASSERT_NE(clock, nullptr);
    // Snapshots of the two records a request could alter. They are compared after each refusal and
    // again after the external parent is withdrawn.
    const kvt_PtpBmcCompareDataS ownCompare = clock->localCompare;
    const kvt_PtpParentDS ownParent = clock->parentDS;

    kvt_PtpBmcCompareDataS ext{};
    identityFill(ext.grandmasterIdentity, 0xB0);
    ext.grandmasterPriority1 = 100;
    ext.clockClass = 6;
    ext.stepsRemoved = 1;
    identityFill(ext.sender.clockIdentity, 0xA0);
    ext.sender.portNumber = 4;
    // The receiver is a port of the foreign clock and not one of this clock's ports, so the
    // accepted request is expected to carry port 0xFFFF.
    ext.receiver = ext.sender;

    struct Case {
        const char *what;
        void (*spoil)(kvt_PtpBmcCompareDataS &);
        const char *text;
    };
    const Case cases[] = {
        {"grandmaster all ones", [](kvt_PtpBmcCompareDataS &e) { memset(e.grandmasterIdentity, 0xFF, 8); },
         "ClockIdentityCheck:  ALL-ONES"},
        {"parent port all ones", [](kvt_PtpBmcCompareDataS &e) { e.sender.portNumber = 0xFFFF; }, ""},
        {"parent port 0 of another clock", [](kvt_PtpBmcCompareDataS &e) { e.sender.portNumber = 0; },
         "CheckParentDS:  parentPortIdentity.port == 0\r\n"},
    };
    kvt_TestControlRoute route;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case spoils its own copy, and the good record is left intact for the accepted call
        // after the loop.
        kvt_PtpBmcCompareDataS bad = ext;
        c.spoil(bad);
        CaptureStdout();
        EXPECT_EQ(kvt_PtpClockExternalParentDsSet(0, &bad), KVT_PARAMETER_INVALID);
        const std::string out = GetCapturedStdout();
        if (c.text[0] != '\0') {
            EXPECT_THAT(out, HasSubstr(c.text));
        }
        // A refusal has to come before the first write: neither record may change and no message
        // may be posted. Otherwise the clock would hold half of a parent it has turned down.
        EXPECT_EQ(memcmp(&clock->localCompare, &ownCompare, sizeof ownCompare), 0);
        EXPECT_TRUE(sameParent(clock->parentDS, ownParent));
        EXPECT_EQ(route.pending(), 0);
    }

    /* Accepted: posted as external, the record becomes the comparison record. */
    ASSERT_EQ(kvt_PtpClockExternalParentDsSet(0, &ext), KVT_OK);
    kvt_PtpLocalCtrlParentDataS posted{};
    ASSERT_TRUE(route.next(&posted));
    EXPECT_EQ(posted.rxPortNumber, 0xFFFFu);
    EXPECT_EQ(memcmp(posted.parentDS.grandmasterIdentity, ext.grandmasterIdentity, 8), 0);
    EXPECT_EQ(posted.parentDS.parentPortIdentity.portNumber, 4);
    EXPECT_EQ(posted.parentDS.grandmasterClockQuality.clockClass, 6);
    // The two records change at different times. The comparison record is replaced by the call
    // itself, whereas the parent data set waits for the posted message to be handled, and here the
    // test takes that message away.
    EXPECT_EQ(memcmp(&clock->localCompare, &ext, sizeof ext), 0);

    /* NULL: the comparison record is the clock's own again; the parent
     * data set stays. */
    ASSERT_EQ(kvt_PtpClockExternalParentDsSet(0, nullptr), KVT_OK);
    EXPECT_EQ(memcmp(&clock->localCompare, &ownCompare, sizeof ownCompare), 0);
    EXPECT_TRUE(sameParent(clock->parentDS, ownParent));
    // Withdrawing the external parent posts no message. This differs from
    // kvt_PtpClockParentDsSourceSet, where a null parent posts a default restore.
    EXPECT_EQ(route.pending(), 0);
}

// Follows a good external record into a failing post. The comparison record must then still be the
// clock's own, as the task will not learn of the new parent and the two would disagree.
TEST_F(PtpClockDs, ExternalRefusedWhenThePostFails)
{
    kvt_PtpClockCreateS rec = kvt_TestClockRecord();
    rec.defaultDS.clockQuality.clockClass = 248;
    kvt_PtpClockS *clock = createClock(rec);
    const kvt_PtpBmcCompareDataS ownCompare = clock->localCompare;
    ASSERT_EQ(kvt_PtpNodeMutexTake(), KVT_OK);
    kvt_PtpNodeClockMsgQSet(0, nullptr);
    kvt_PtpNodeMutexGive(KVT_OK);
    kvt_PtpBmcCompareDataS ext{};
    // Just what the checks look at is filled in: two well-formed identities and a usable port
    // number. The request thus gets as far as the post.
    identityFill(ext.grandmasterIdentity, 0xB0);
    identityFill(ext.sender.clockIdentity, 0xA0);
    ext.sender.portNumber = 4;
    CaptureStderr();
    EXPECT_EQ(kvt_PtpClockExternalParentDsSet(0, &ext), KVT_MSGQ_INVALID);
    GetCapturedStderr();
    EXPECT_EQ(memcmp(&clock->localCompare, &ownCompare, sizeof ownCompare), 0);
}

/* ---- Handle queries ---------------------------------------------------------------------------------------- */

TEST_F(PtpClockDs, GrandmasterQueriesAndAutoAudit)
{
    kvt_PtpClockS *clock = createClock();
    kvt_PtpPortS *vport = virtualPortCreate({127, 0xFE, 0xFFFF});
    ASSERT_NE(vport, nullptr);
    auto stream = std::make_unique<kvt_PtpStreamS>();
    stream->handle = 17;
    // For a stream source the reported port handle is that of the stream's port, so the stream
    // needs a real port behind it.
    stream->port = vport;
    stream->state = KVT_PTP_STREAM_STATE_SLAVE;

    struct Case {
        const char *what;
        kvt_PtpGmSourceE source;
        bool withStream;
        bool withPort;
        kvt_StatusE status;
        // 0xFFFFFFFF means that there is no such port or stream. The values in the KVT_ERROR row
        // are not compared.
        uint32_t port, stream;
        kvt_BooleanE external;
    };
    const Case cases[] = {
        {"local", KVT_PTP_GM_SOURCE_LOCAL_CLOCK, false, false, KVT_OK, 0xFFFFFFFFu, 0xFFFFFFFFu, KVT_FALSE},
        {"stream", KVT_PTP_GM_SOURCE_LOCAL_STREAM, true, false, KVT_OK, vport->handle, 17, KVT_FALSE},
        {"stream source, no stream", KVT_PTP_GM_SOURCE_LOCAL_STREAM, false, false, KVT_ERROR, 0, 0, KVT_FALSE},
        {"virtual port", KVT_PTP_GM_SOURCE_LOCAL_VIRTUAL_PORT, false, true, KVT_OK, vport->handle, 0xFFFFFFFFu,
         KVT_FALSE},
        {"external", KVT_PTP_GM_SOURCE_EXTERNAL, false, false, KVT_OK, 0xFFFFFFFFu, 0xFFFFFFFFu, KVT_TRUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        locked(clock, [&](kvt_PtpClockS *cl) {
            cl->gmSource = c.source;
            cl->gmStream = c.withStream ? stream.get() : nullptr;
            cl->gmVirtualPort = c.withPort ? vport : nullptr;
        });
        uint32_t port = 0, str = 0;
        // 9 is neither TRUE nor FALSE, so the comparison fails if the call does not write the
        // result.
        kvt_BooleanE external = 9;
        EXPECT_EQ(kvt_PtpClockExternalGrandmasterGet(0, &port, &str, &external), c.status);
        if (c.status == KVT_OK) {
            EXPECT_EQ(port, c.port);
            EXPECT_EQ(str, c.stream);
            EXPECT_EQ(external, c.external);
        }
        uint32_t slave = 0;
        EXPECT_EQ(kvt_PtpClockSlaveStreamGet(0, &slave), KVT_OK);
        // This query follows the stream pointer and not the source. It succeeds even in the row
        // where the source is a stream but none is set, and then answers 0xFFFFFFFF.
        EXPECT_EQ(slave, c.withStream ? 17u : 0xFFFFFFFFu);
    }
    // The stream is freed when the test ends, so the clock is returned to its local source before
    // the remaining steps, the last of which runs an audit.
    locked(clock, [](kvt_PtpClockS *cl) {
        cl->gmSource = KVT_PTP_GM_SOURCE_LOCAL_CLOCK;
        cl->gmStream = nullptr;
        cl->gmVirtualPort = nullptr;
    });

    uint32_t word = 0;
    kvt_BooleanE flag = 0;
    CaptureStderr();
    // Each output pointer is null in turn while the other two are valid, so each of the three has
    // to be checked by itself.
    EXPECT_EQ(kvt_PtpClockExternalGrandmasterGet(0, &word, nullptr, &flag), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpClockExternalGrandmasterGet(0, nullptr, &word, &flag), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpClockExternalGrandmasterGet(0, &word, &word, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpClockSlaveStreamGet(0, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpClockStreamStateUpdateAutoSet(0, 2), KVT_PARAMETER_INVALID);
    const std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Invalid pointer: pStreamHandle"));
    EXPECT_THAT(err, HasSubstr("Invalid pointer: pPortHandle"));
    EXPECT_THAT(err, HasSubstr("Invalid pointer: bIsExternal"));
    EXPECT_THAT(err, HasSubstr("Invalid boolean value: enabled"));

    /* Switching the automatic audit on runs it: class 13 is M1. */
    EXPECT_EQ(clock->clockState, KVT_PTP_CLOCK_STATE_NONE);
    // The clock has not been audited so far, hence the state NONE. Switching the setting off must
    // leave it so; the change to M1 then belongs to the switch-on call.
    EXPECT_EQ(kvt_PtpClockStreamStateUpdateAutoSet(0, KVT_FALSE), KVT_OK);
    EXPECT_EQ(clock->clockState, KVT_PTP_CLOCK_STATE_NONE);
    EXPECT_EQ(kvt_PtpClockStreamStateUpdateAutoSet(0, KVT_TRUE), KVT_OK);
    EXPECT_EQ(clock->clockState, KVT_PTP_CLOCK_STATE_M1);

    EXPECT_STREQ(kvt_PtpGmSourceToStr(KVT_PTP_GM_SOURCE_LOCAL_VIRTUAL_PORT), "LOCAL VIRTUAL PORT");
    // A value outside the known sources gives a fixed text, so the result can be printed without a
    // check.
    EXPECT_STREQ(kvt_PtpGmSourceToStr(9), "INVALID");
}

} // namespace
