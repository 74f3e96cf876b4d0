/* Reading and changing a running clock's configuration: whole-record round
 * trips with the settings a running clock keeps, the default data set
 * setters, the time properties and the egress overrides. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <string>

#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpTimer.h"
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

// Compares raw bytes, so padding, function pointers and whatever lies behind a string's terminator
// count too. That is stricter than comparing members: records passed in start zeroed with {} or as
// a copy of another record, since stray bytes would make equal settings look different.
bool sameRecord(const kvt_PtpClockCreateS &a, const kvt_PtpClockCreateS &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

// Compares member by member, so padding has no say. One side is often an expected value edited by
// hand, the other a copy read from the clock. A member added to the data set stays untested here
// until it is added to this chain.
bool sameDefaultDs(const kvt_PtpDefaultDS &a, const kvt_PtpDefaultDS &b)
{
    return a.twoStepFlag == b.twoStepFlag && memcmp(a.clockIdentity, b.clockIdentity, 8) == 0 &&
           a.numberPorts == b.numberPorts && a.clockQuality.clockClass == b.clockQuality.clockClass &&
           a.clockQuality.clockAccuracy == b.clockQuality.clockAccuracy &&
           a.clockQuality.offsetScaledLogVariance == b.clockQuality.offsetScaledLogVariance &&
           a.priority1 == b.priority1 && a.priority2 == b.priority2 && a.domainNumber == b.domainNumber &&
           a.slaveOnly == b.slaveOnly && a.sdoId == b.sdoId;
}

// Reads the configured data set of clock 0 through the public getter. EXPECT_EQ is used because
// the ASSERT macros return without a value and only compile in void functions; after a failed read
// the caller carries on with the record as it stands, zeroed at the start.
kvt_PtpDefaultDS defaultDs()
{
    kvt_PtpDefaultDS ds{};
    EXPECT_EQ(kvt_PtpClockDefaultDsGet(0, &ds), KVT_OK);
    return ds;
}

// Adds nothing to the shared fixture; the derived name groups these tests in a suite of their own.
// The tests address the clock they create by handle 0.
class PtpClockConfig : public kvt_TestClockFixture {};

TEST_F(PtpClockConfig, RoundTripChangesNothing)
{
    kvt_PtpClockS *clock = createClock();
    ASSERT_NE(clock, nullptr);
    kvt_PtpClockCreateS got{};
    ASSERT_EQ(kvt_PtpClockConfigGet(0, &got), KVT_OK);
    EXPECT_STREQ(got.taskName, "tPtpClock0kvt");
    // The copy is taken before the set call because that call may write into the caller's record.
    // Comparing got with itself later could not show such a change.
    const kvt_PtpClockCreateS before = got;

    // Drops the events recorded up to here, so that the exact list checked below holds only what
    // the set call raised.
    kvt_TestEvents::clear();
    CaptureStdout();
    ASSERT_EQ(kvt_PtpClockConfigSet(0, &got), KVT_OK);
    EXPECT_THAT(GetCapturedStdout(), Not(HasSubstr("denied")));
    EXPECT_TRUE(sameRecord(got, before));
    kvt_PtpClockCreateS again{};
    ASSERT_EQ(kvt_PtpClockConfigGet(0, &again), KVT_OK);
    EXPECT_TRUE(sameRecord(again, before));
    /* The change is announced with a best-master update; the time
     * properties did not change. */
    EXPECT_THAT(kvt_TestEvents::ids(), ElementsAre(KVT_PTP_EVENT_BMCA_UPDATE));

    // A null record is reported on stderr, whereas the output for an unknown handle is caught on
    // stdout. Handle 1 is invalid because only clock 0 was created; its text is thrown away and
    // just the status counts.
    CaptureStderr();
    EXPECT_EQ(kvt_PtpClockConfigGet(0, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpClockConfigSet(0, nullptr), KVT_INVALID_POINTER);
    const std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Invalid pointer: pClockConfig"));
    CaptureStdout();
    EXPECT_EQ(kvt_PtpClockConfigGet(1, &got), KVT_PARAMETER_INVALID);
    GetCapturedStdout();
}

// A change to a setting fixed at creation is not an error: the set call returns KVT_OK, prints the
// old and new value, and puts the clock's own value back into the caller's record. Each case
// changes one setting, then checks the message, the record and the clock.
TEST_F(PtpClockConfig, RunningSettingsAreKeptAndWrittenBack)
{
    kvt_PtpClockS *clock = createClock();
    ASSERT_NE(clock, nullptr);
    kvt_PtpClockCreateS base{};
    ASSERT_EQ(kvt_PtpClockConfigGet(0, &base), KVT_OK);

    struct Case {
        const char *what;
        std::function<void(kvt_PtpClockCreateS &)> change;
        const char *text; /* "" = nothing denied */
    };
    // The old values in the texts are those of the fixture's clock, such as priority 96 and queue
    // length 128. XOR with 0x55 alters the identity byte whatever it holds. Handle 3 is denied as
    // the clock has handle 0, while asking for 0 matches and must print nothing.
    const Case cases[] = {
        {"taskName", [](kvt_PtpClockCreateS &r) { strcpy(r.taskName, "tPtpClock"); },
         "   taskName change denied: tPtpClock0kvt -> tPtpClock"},
        {"taskPriority", [](kvt_PtpClockCreateS &r) { r.taskPriority = 50; },
         "   taskPriority change denied: 96 -> 50"},
        {"taskStackSize", [](kvt_PtpClockCreateS &r) { r.taskStackSize = 4096; },
         "   taskStackSize change denied: 16384 -> 4096"},
        {"msgQLength", [](kvt_PtpClockCreateS &r) { r.msgQLength = 7; }, "   msgQLength change denied: 128 -> 7"},
        {"clockIdentity", [](kvt_PtpClockCreateS &r) { r.defaultDS.clockIdentity[7] ^= 0x55; },
         "   clockIdentity change denied"},
        {"numberPorts", [](kvt_PtpClockCreateS &r) { r.defaultDS.numberPorts = 2; },
         "   numberPorts change denied: 0 -> 2"},
        {"requestedHandle 3", [](kvt_PtpClockCreateS &r) { r.requestedHandle = 3; },
         "   requestedHandle change denied: 0 -> 3"},
        {"requestedHandle 0", [](kvt_PtpClockCreateS &r) { r.requestedHandle = 0; }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps one case's change out of the next. In the first, strcpy
        // puts a terminator over the 0 of tPtpClock0kvt and leaves kvt behind it, so the byte
        // comparison below passes only if the full name is restored.
        kvt_PtpClockCreateS rec = base;
        c.change(rec);
        CaptureStdout();
        ASSERT_EQ(kvt_PtpClockConfigSet(0, &rec), KVT_OK);
        const std::string out = GetCapturedStdout();
        if (c.text[0] != '\0') {
            EXPECT_THAT(out, HasSubstr(c.text));
            EXPECT_TRUE(sameRecord(rec, base)); /* the clock's value written back */
        } else {
            EXPECT_THAT(out, Not(HasSubstr("denied")));
        }
        // Restoring the caller's record does not prove that the clock kept its settings, so they
        // are read again from the clock after each case.
        kvt_PtpClockCreateS now{};
        ASSERT_EQ(kvt_PtpClockConfigGet(0, &now), KVT_OK);
        EXPECT_STREQ(now.taskName, "tPtpClock0kvt");
        EXPECT_EQ(now.taskPriority, 96u);
        EXPECT_EQ(now.msgQLength, 128u);
        EXPECT_EQ(memcmp(now.defaultDS.clockIdentity, base.defaultDS.clockIdentity, 8), 0);
    }
    // After eight set calls exactly one thread carries the name: no call left a second clock task
    // behind and none ended with the task renamed or gone.
    EXPECT_EQ(kvt_TestThreadsNamed("tPtpClock0kvt").size(), 1u);
}

// Changes a value in several parts of the record and follows each to the place where the running
// clock uses it: its data sets, its compare data, its grant limits and its update timer.
TEST_F(PtpClockConfig, SetAppliesTheRecord)
{
    kvt_PtpClockS *clock = createClock();
    ASSERT_NE(clock, nullptr);
    kvt_PtpClockCreateS rec{};
    ASSERT_EQ(kvt_PtpClockConfigGet(0, &rec), KVT_OK);
    rec.defaultDS.priority1 = 60;
    rec.defaultDS.clockQuality.clockClass = 248;
    rec.defaultDS.domainNumber = 7;
    // With the periodic trigger the set call must also start the update timer. The 4 seconds given
    // here come back below as the seconds part of the timer's interval.
    rec.bmca.updateTrigger = KVT_PTP_BMCA_UPDATE_PERIODIC_TIMER;
    rec.bmca.updateTimerSec = 4;
    rec.timeProperties.currentUtcOffset = 36;
    rec.uniNegGrantLimit[KVT_PTP_UNI_NEG_GRANT_ANNOUNCE] = 3;
    kvt_TestEvents::clear();
    ASSERT_EQ(kvt_PtpClockConfigSet(0, &rec), KVT_OK);

    // The mutex keeps the clock's data still while several members are read directly. Only EXPECT
    // checks stand between take and give: a failing ASSERT would return from the test with the
    // mutex held.
    ASSERT_EQ(kvt_PtpClockMutexTake(clock), KVT_OK);
    EXPECT_EQ(clock->defaultDS.priority1, 60);
    EXPECT_EQ(clock->defaultDS.domainNumber, 7);
    // With no port attached the clock is its own grandmaster, so its new priority and class must
    // show up in the parent data set and in the local compare data as well, not just in the
    // default data set.
    EXPECT_EQ(clock->parentDS.grandmasterPriority1, 60);
    EXPECT_EQ(clock->parentDS.grandmasterClockQuality.clockClass, 248);
    EXPECT_EQ(clock->localCompare.grandmasterPriority1, 60u);
    EXPECT_EQ(clock->timePropertiesDS.currentUtcOffset, 36);
    EXPECT_EQ(clock->uniNegGrant[KVT_PTP_UNI_NEG_GRANT_ANNOUNCE].limit, 3u);
    EXPECT_EQ(kvt_PtpTimerActive(&clock->bmcaUpdateTimer), KVT_TRUE);
    EXPECT_EQ(clock->bmcaUpdateTimer.interval.secondsField.lo, 4u);
    kvt_PtpClockMutexGive(clock, KVT_OK);
    // ElementsAre checks number and order: the UTC offset event, raised by the step from 37 to 36,
    // comes before the best-master update.
    EXPECT_THAT(kvt_TestEvents::ids(), ElementsAre(KVT_PTP_EVENT_UTC_OFFSET_CHANGE, KVT_PTP_EVENT_BMCA_UPDATE));

    /* A record the create check refuses changes nothing. */
    kvt_PtpClockCreateS bad = rec;
    // The missing hardware callback makes the record invalid. Priority 1 is the marker: if the
    // call applied members before it had checked the whole record, the read below would give 1
    // instead of 60.
    bad.hwCmdFn = nullptr;
    bad.defaultDS.priority1 = 1;
    CaptureStdout();
    EXPECT_EQ(kvt_PtpClockConfigSet(0, &bad), KVT_PARAMETER_INVALID);
    GetCapturedStdout();
    EXPECT_EQ(defaultDs().priority1, 60);
}

// A single attached port, even a virtual one, is enough to block the whole-record set. Contrast
// this with the single data set setters, which can be used with a port attached, as the class test
// further down does.
TEST_F(PtpClockConfig, SetIsRefusedWhilePortsAreAttached)
{
    createClock();
    kvt_PtpVirtualPortCreateS vp{};
    kvt_PtpVirtualPortCreateStructInit(&vp);
    kvt_PtpPortHandleT handle = 9;
    ASSERT_EQ(kvt_PtpVirtualPortCreate(&vp, &handle), KVT_OK);
    kvt_PtpClockCreateS rec{};
    ASSERT_EQ(kvt_PtpClockConfigGet(0, &rec), KVT_OK);
    rec.defaultDS.priority1 = 1;
    CaptureStdout();
    EXPECT_EQ(kvt_PtpClockConfigSet(0, &rec), KVT_NOT_ALLOWED);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("kvt_PtpClockConfigSet: Clock 0 still has 1 port(s) attached.\r\n"));
    // 128 is the priority the clock was created with; the 1 in the refused record must not have
    // reached it.
    EXPECT_EQ(defaultDs().priority1, 128);
    EXPECT_EQ(kvt_PtpNodePortGet(handle)->clock, kvt_PtpNodeClockGet(0)); /* the port stays */
}

/* ---- Default data set setters ----------------------------------------------------------------------- */

TEST_F(PtpClockConfig, DefaultDataSetSetters)
{
    kvt_PtpClockS *clock = createClock();
    ASSERT_NE(clock, nullptr);
    // The cases build on each other, so their order matters: expect edits the data set left by the
    // case before. The class, for example, runs 100, 150, 255, 248, while accuracy 0x22 and
    // variance 0x1234 stay as the first case set them.
    struct Case {
        const char *what;
        std::function<kvt_StatusE()> set;
        std::function<void(kvt_PtpDefaultDS &)> expect; /* applied to the previous data set */
        const char *text;
    };
    // The priority setter takes pointers, and a null pointer leaves that priority as it is. Hence
    // the values need variables to point to, which the two lambdas capture by reference.
    const uint8_t p1 = 10, p2 = 20;
    const Case cases[] = {
        {"quality", [] {
             const kvt_PtpClockQualityS q{100, 0x22, 0x1234};
             return kvt_PtpClockQualitySet(0, &q);
         },
         [](kvt_PtpDefaultDS &d) { d.clockQuality = {100, 0x22, 0x1234}; }, ""},
        {"class only", [] { return kvt_PtpClockClassSet(0, 150); },
         [](kvt_PtpDefaultDS &d) { d.clockQuality.clockClass = 150; }, ""},
        {"two-step", [] { return kvt_PtpClockTwoStepFlagSet(0, KVT_TRUE); },
         [](kvt_PtpDefaultDS &d) { d.twoStepFlag = KVT_TRUE; }, ""},
        {"domain", [] { return kvt_PtpClockDomainNumberSet(0, 9); }, [](kvt_PtpDefaultDS &d) { d.domainNumber = 9; },
         ""},
        {"priority1 only", [&] { return kvt_PtpClockPrioritySet(0, &p1, nullptr); },
         [](kvt_PtpDefaultDS &d) { d.priority1 = 10; }, ""},
        {"priority2 only", [&] { return kvt_PtpClockPrioritySet(0, nullptr, &p2); },
         [](kvt_PtpDefaultDS &d) { d.priority2 = 20; }, ""},
        {"slave only forces class 255", [] { return kvt_PtpClockSlaveOnlySet(0, KVT_TRUE); },
         [](kvt_PtpDefaultDS &d) {
             // Slave only and class 255 go together. Turning the flag on replaces the class of 150
             // left by an earlier case, and the setter prints a line to say so.
             d.slaveOnly = KVT_TRUE;
             d.clockQuality.clockClass = 255;
         },
         "   Forcing clockClass=255 for slaveOnly=TRUE."},
        {"a class below 255 ends slave only", [] {
             // The opposite direction of the same rule: this case needs slaveOnly still set by the
             // previous one, otherwise nothing would be forced. Accuracy and variance repeat the
             // values in use, so only the class and the flag differ afterwards.
             const kvt_PtpClockQualityS q{248, 0x22, 0x1234};
             return kvt_PtpClockQualitySet(0, &q);
         },
         [](kvt_PtpDefaultDS &d) {
             d.slaveOnly = KVT_FALSE;
             d.clockQuality.clockClass = 248;
         },
         "   Forcing slaveOnly=FALSE for clockClass=248."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Must be read before the setter runs; expected is then the old data set plus the one
        // change, which also proves that the other members were left alone.
        kvt_PtpDefaultDS expected = defaultDs();
        c.expect(expected);
        kvt_TestEvents::clear();
        CaptureStdout();
        ASSERT_EQ(c.set(), KVT_OK);
        const std::string out = GetCapturedStdout();
        if (c.text[0] != '\0') {
            EXPECT_THAT(out, HasSubstr(c.text));
        }
        const kvt_PtpDefaultDS now = defaultDs();
        EXPECT_TRUE(sameDefaultDs(now, expected));
        EXPECT_TRUE(sameDefaultDs(clock->defaultDS, expected)); /* in use too */
        // Each accepted setter raises exactly one best-master update and no other event. This
        // works because the list is cleared at the start of each pass.
        EXPECT_THAT(kvt_TestEvents::ids(), ElementsAre(KVT_PTP_EVENT_BMCA_UPDATE));
        uint8_t cls = 0;
        EXPECT_EQ(kvt_PtpClockClassGet(0, &cls), KVT_OK);
        EXPECT_EQ(cls, expected.clockQuality.clockClass);
    }

    // Snapshot for the refused calls that follow. The value 2 is neither KVT_TRUE nor KVT_FALSE,
    // and must be turned down rather than treated as true.
    const kvt_PtpDefaultDS before = defaultDs();
    CaptureStderr();
    EXPECT_EQ(kvt_PtpClockTwoStepFlagSet(0, 2), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpClockSlaveOnlySet(0, 2), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpClockQualitySet(0, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpClockClassGet(0, nullptr), KVT_INVALID_POINTER);
    std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Invalid boolean value: twoStepFlag"));
    EXPECT_THAT(err, HasSubstr("Invalid boolean value: slaveOnly"));
    // Passing no priority at all is refused without a message, unlike the calls above. It needs a
    // capture of its own, because the earlier texts would otherwise hide that nothing was printed.
    CaptureStderr();
    EXPECT_EQ(kvt_PtpClockPrioritySet(0, nullptr, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(GetCapturedStderr(), "");
    const kvt_PtpDefaultDS after = defaultDs();
    EXPECT_TRUE(sameDefaultDs(before, after));

    /* The whole record: identity and port count stay the clock's. */
    kvt_PtpDefaultDS ds = defaultDs();
    // Flipping all bits guarantees a different identity. Identity and port count may not change,
    // priority2 may, so one call tests both: it succeeds, applies 77 and puts the two refused
    // members back into ds.
    ds.clockIdentity[0] ^= 0xFF;
    ds.numberPorts = 3;
    ds.priority2 = 77;
    CaptureStdout();
    ASSERT_EQ(kvt_PtpClockDefaultDsSetByHandle(0, &ds), KVT_OK);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("   clockIdentity change denied"));
    EXPECT_EQ(ds.clockIdentity[0], before.clockIdentity[0]);
    EXPECT_EQ(ds.numberPorts, before.numberPorts);
    EXPECT_EQ(defaultDs().priority2, 77);
    EXPECT_EQ(memcmp(defaultDs().clockIdentity, before.clockIdentity, 8), 0);
}

/* kvt_PtpClockClassSet changes the class and nothing else of the quality,
 * also while a virtual port (with its own quality) is the parent. */
TEST_F(PtpClockConfig, ClassSetKeepsTheConfiguredAccuracyAndVariance)
{
    kvt_PtpClockS *clock = createClock();
    ASSERT_NE(clock, nullptr);
    kvt_PtpVirtualPortCreateS vp{};
    kvt_PtpVirtualPortCreateStructInit(&vp);
    vp.clockQuality = {127, 0xFE, 0xFFFF};
    vp.priority1 = 3;
    vp.priority2 = 4;
    kvt_PtpPortHandleT handle = 9;
    ASSERT_EQ(kvt_PtpVirtualPortCreate(&vp, &handle), KVT_OK);
    // Makes the virtual port the parent by hand, by entering its identity as the receiver of the
    // local compare data, instead of waiting for a best-master decision. The mutex guards the
    // write against the clock's own use of that data.
    ASSERT_EQ(kvt_PtpClockMutexTake(clock), KVT_OK);
    clock->localCompare.receiver = kvt_PtpNodePortGet(handle)->portDS.portIdentity;
    kvt_PtpClockMutexGive(clock, KVT_OK);

    // The effective data set shows the parent port's quality and priorities, here 127, 0xFE, 3 and
    // 4. The configured one, read by defaultDs(), must not pick these up.
    kvt_PtpDefaultDS effective{};
    ASSERT_EQ(kvt_PtpClockDefaultDsEffectiveGet(0, &effective), KVT_OK);
    EXPECT_EQ(effective.clockQuality.clockClass, 127);
    EXPECT_EQ(effective.clockQuality.clockAccuracy, 0xFEu);
    EXPECT_EQ(effective.priority1, 3);
    EXPECT_EQ(effective.priority2, 4);

    // Guards against building the new quality from the effective values: in that case the port's
    // accuracy and variance would end up in the clock's configuration along with class 200.
    const kvt_PtpDefaultDS before = defaultDs();
    ASSERT_EQ(kvt_PtpClockClassSet(0, 200), KVT_OK);
    const kvt_PtpDefaultDS after = defaultDs();
    EXPECT_EQ(after.clockQuality.clockClass, 200);
    EXPECT_EQ(after.clockQuality.clockAccuracy, before.clockQuality.clockAccuracy);
    EXPECT_EQ(after.clockQuality.offsetScaledLogVariance, before.clockQuality.offsetScaledLogVariance);
    EXPECT_EQ(after.priority1, before.priority1);
    EXPECT_EQ(after.priority2, before.priority2);
}

/* The profile's check decides: strict refuses and changes nothing; not
 * strict corrects the value and the correction reaches the caller. */
TEST_F(PtpClockConfig, ProfileChecksOfTheDefaultDataSet)
{
    for (const kvt_BooleanE strict : {KVT_TRUE, KVT_FALSE}) {
        SCOPED_TRACE(strict);
        kvt_PtpClockCreateS rec = kvt_TestClockRecord();
        // The profile's defaults go in first. The domain, identity and callbacks are set
        // afterwards, so that the initialisation cannot replace them.
        ASSERT_EQ(kvt_PtpProfileClockStructInit(KVT_PTP_PROFILE_G8275_2, &rec), KVT_OK);
        rec.profile = KVT_PTP_PROFILE_G8275_2;
        rec.defaultDS.domainNumber = 44;
        for (uint32_t i = 0; i < 8; i++)
            rec.defaultDS.clockIdentity[i] = static_cast<uint8_t>(0x21 + i);
        rec.eventCallback = kvt_TestEvents::callback;
        rec.hwCmdFn = kvt_TestHwCmd;
        rec.profileStrict = strict;
        createClock(rec);
        const uint8_t domain = defaultDs().domainNumber;
        ASSERT_EQ(domain, 44);
        kvt_PtpDefaultDS ds = defaultDs();
        // Domain 5 fails the profile's check, while 44 was accepted at creation. The strict clock
        // answers with an error and stays at 44; the other one returns KVT_OK and changes the 5 in
        // ds to 44.
        ds.domainNumber = 5;
        CaptureStdout();
        const kvt_StatusE status = kvt_PtpClockDefaultDsSetByHandle(0, &ds);
        GetCapturedStdout();
        if (strict == KVT_TRUE) {
            EXPECT_EQ(status, KVT_PARAMETER_INVALID);
            EXPECT_EQ(defaultDs().domainNumber, domain);
        } else {
            EXPECT_EQ(status, KVT_OK);
            EXPECT_EQ(ds.domainNumber, 44); /* corrected in the caller's record */
            EXPECT_EQ(defaultDs().domainNumber, ds.domainNumber);
        }
        // The clock has to go before the next pass, which creates its own and again expects it at
        // handle 0.
        ASSERT_EQ(kvt_PtpClockDelete(0, nullptr), KVT_OK);
    }
}

/* ---- Time properties and the other data sets ------------------------------------------------------------ */

TEST_F(PtpClockConfig, TimePropertiesAndDataSetGetters)
{
    // Two sets are involved: the local time properties, which the setters change, and the time
    // properties data set in use. The test changes the first and checks that the second lags
    // behind.
    kvt_PtpClockS *clock = createClock();
    ASSERT_NE(clock, nullptr);
    kvt_PtpTimePropertiesDS tp{};
    ASSERT_EQ(kvt_PtpClockLocalTimePropertiesGet(0, &tp), KVT_OK);
    EXPECT_EQ(tp.currentUtcOffset, 37);
    tp.timeTraceable = KVT_TRUE;
    tp.currentUtcOffset = 40;
    kvt_TestEvents::clear();
    ASSERT_EQ(kvt_PtpClockLocalTimePropertiesSet(0, &tp), KVT_OK);
    // The offset goes from 37 to 40, yet no UTC offset event is raised, because the data set in
    // use still says 37. The whole-record set differs: there the value in use changes at once and
    // the event comes with it.
    EXPECT_THAT(kvt_TestEvents::ids(), ElementsAre(KVT_PTP_EVENT_BMCA_UPDATE));
    kvt_PtpTimePropertiesDS got{};
    ASSERT_EQ(kvt_PtpClockLocalTimePropertiesGet(0, &got), KVT_OK);
    EXPECT_EQ(got.currentUtcOffset, 40);
    EXPECT_EQ(got.timeTraceable, KVT_TRUE);
    /* The data set in use changes when the parent is configured next. */
    ASSERT_EQ(kvt_PtpClockTimePropertiesDsGet(0, &got), KVT_OK);
    EXPECT_EQ(got.currentUtcOffset, 37);

    ASSERT_EQ(kvt_PtpClockUtcOffsetSet(0, -5), KVT_OK);
    ASSERT_EQ(kvt_PtpClockLocalTimePropertiesGet(0, &got), KVT_OK);
    EXPECT_EQ(got.currentUtcOffset, -5);

    kvt_PtpBmcCompareDataS own{};
    ASSERT_EQ(kvt_PtpClockLocalCompareDataGet(clock, &own), KVT_OK);
    // The cast turns the offset in the compare data back into a signed number, so this checks that
    // a negative offset survives there. The traceable flag is still 1 from the earlier set, which
    // shows that the offset setter touched nothing else.
    EXPECT_EQ(static_cast<int32_t>(own.currentUtcOffset), -5);
    EXPECT_EQ(own.timeTraceable, 1u);
    EXPECT_EQ(memcmp(own.grandmasterIdentity, clock->defaultDS.clockIdentity, 8), 0);

    kvt_PtpParentDS parent{};
    // Without ports the clock is its own grandmaster, so the parent data set must carry the
    // clock's own identity.
    ASSERT_EQ(kvt_PtpClockParentDsGet(0, &parent), KVT_OK);
    EXPECT_EQ(memcmp(parent.grandmasterIdentity, clock->defaultDS.clockIdentity, 8), 0);

    CaptureStderr();
    EXPECT_EQ(kvt_PtpClockParentDsGet(0, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpClockTimePropertiesDsGet(0, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpClockLocalTimePropertiesSet(0, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpClockDefaultDsGet(0, nullptr), KVT_INVALID_POINTER);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("Invalid pointer: pParentDS"));

    // The complaint about a null clock is expected on stdout, not on stderr like the messages
    // above, and the module's trace level is set before the call that prints it.
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    CaptureStdout();
    EXPECT_EQ(kvt_PtpClockBmcaUpdateInitiate(nullptr), KVT_INVALID_POINTER);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("kvt_PtpClockBmcaUpdateInitiate: Invalid Clock Pointer"));
}

TEST_F(PtpClockConfig, EgressOverrides)
{
    kvt_PtpClockS *clock = createClock();
    ASSERT_NE(clock, nullptr);
    CaptureStdout();
    // The null value is not what is refused: for a valid ID it means "remove the override", as
    // used further down. The status is therefore that of a bad parameter, not of a bad pointer.
    EXPECT_EQ(kvt_PtpClockEgressOverrideSet(0, 13, nullptr), KVT_PARAMETER_INVALID);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("kvt_PtpClockEgressOverrideSet: Invalid ID (13)"));

    kvt_PtpEgressOverrideValueU value{};
    value.u16 = 0x1234;
    ASSERT_EQ(kvt_PtpClockEgressOverrideSet(0, KVT_PTP_EGRESS_OVERRIDE_OFFSET_SCALED_LOG_VARIANCE, &value), KVT_OK);
    // Reuses the same union, overwriting bytes of the 0x1234 passed before. Reading 0x1234 back
    // below shows that the clock holds its own copy of the value.
    value.boolean = KVT_TRUE;
    ASSERT_EQ(kvt_PtpClockEgressOverrideSet(0, KVT_PTP_EGRESS_OVERRIDE_SYNC_UNCERTAIN, &value), KVT_OK);
    kvt_PtpClockCreateS rec{};
    ASSERT_EQ(kvt_PtpClockConfigGet(0, &rec), KVT_OK);
    EXPECT_EQ(rec.egressOverride.enable[KVT_PTP_EGRESS_OVERRIDE_OFFSET_SCALED_LOG_VARIANCE], KVT_TRUE);
    EXPECT_EQ(rec.egressOverride.value[KVT_PTP_EGRESS_OVERRIDE_OFFSET_SCALED_LOG_VARIANCE].u16, 0x1234);
    EXPECT_EQ(rec.egressOverride.enable[KVT_PTP_EGRESS_OVERRIDE_SYNC_UNCERTAIN], KVT_TRUE);
    EXPECT_EQ(rec.egressOverride.enable[KVT_PTP_EGRESS_OVERRIDE_CLOCK_CLASS], KVT_FALSE);

    // Null switches off this one override; the enable flag read back is what tells an override in
    // force from one that is not.
    ASSERT_EQ(kvt_PtpClockEgressOverrideSet(0, KVT_PTP_EGRESS_OVERRIDE_OFFSET_SCALED_LOG_VARIANCE, nullptr), KVT_OK);
    ASSERT_EQ(kvt_PtpClockConfigGet(0, &rec), KVT_OK);
    EXPECT_EQ(rec.egressOverride.enable[KVT_PTP_EGRESS_OVERRIDE_OFFSET_SCALED_LOG_VARIANCE], KVT_FALSE);

    /* The write takes the clock mutex: it waits while someone holds it. */
    ASSERT_EQ(kvt_PtpClockMutexTake(clock), KVT_OK);
    // Atomic because the writer thread sets it while the test thread reads it.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        kvt_PtpEgressOverrideValueU v{};
        v.u32 = 0xA5A5A5A5u;
        EXPECT_EQ(kvt_PtpClockEgressOverrideSet(0, KVT_PTP_EGRESS_OVERRIDE_TIME_SOURCE, &v), KVT_OK);
        done = true;
    });
    // Gives the writer time to reach the mutex. If the thread starts late, done is false as well,
    // so the delay cannot make a correct clock fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    // Can be read directly because this thread holds the mutex. The flag must still be off: the
    // setter may not touch the configuration before it has the lock.
    EXPECT_EQ(clock->config.egressOverride.enable[KVT_PTP_EGRESS_OVERRIDE_TIME_SOURCE], KVT_FALSE);
    // The mutex must be given before join(); the other way round the writer would wait for the
    // mutex and this thread for the writer, forever.
    kvt_PtpClockMutexGive(clock, KVT_OK);
    writer.join();
    EXPECT_TRUE(done.load());
    ASSERT_EQ(kvt_PtpClockConfigGet(0, &rec), KVT_OK);
    EXPECT_EQ(rec.egressOverride.value[KVT_PTP_EGRESS_OVERRIDE_TIME_SOURCE].u32, 0xA5A5A5A5u);
}

} // namespace
